// The dynamic side of an ELF link on big-endian 64-bit PowerPC inputs:
// linker-made dynamic sections and .dynamic tags, symbol versions, the
// numbered dynamic symbols with .hash, .gnu.hash and .dynstr, the stack
// decision and the .dynamic values written after layout. Inputs come from
// llvm-mc and ld.lld (tests/oxel/fixtures/elfdyn/make-fixtures.sh); ld.lld's
// shared libraries of the same inputs are read back for comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elflink/dynamic.h"
#include "oxel-test-support.h"
#include "test-files.h"
#include "text-lines.h"

namespace
{
using lines = std::vector<std::string>;

std::string
input (const std::string &name)
{
  return fixture_path ("elfdyn/" + name);
}

uint64_t
be (const std::string &bytes, size_t at, unsigned size)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size; i++)
    v = v << 8 | (uint8_t) bytes.at (at + i);
  return v;
}

std::string
cstr (const std::string &strings, uint64_t offset)
{
  if (offset >= strings.size ())
    return "<bad " + std::to_string (offset) + ">";
  return std::string (strings.c_str () + offset);
}

// The version sections of an output as llvm-readelf -V lists them, one
// line per definition and per needed version.
lines
decode_versions (const std::string &verdef, const std::string &verneed, const std::string &strings)
{
  lines out;
  for (size_t off = 0; !verdef.empty ();)
    {
      uint64_t flags = be (verdef, off + 2, 2), index = be (verdef, off + 4, 2), count = be (verdef, off + 6, 2);
      uint64_t aux = be (verdef, off + 12, 4), next = be (verdef, off + 16, 4);
      std::string line = "def " + std::to_string (index) + " flags " + std::to_string (flags) + " "
                         + cstr (strings, be (verdef, off + aux, 4));
      for (uint64_t k = 1, a = off + aux; k < count; k++)
        {
          a += be (verdef, a + 4, 4);
          line += " parent " + cstr (strings, be (verdef, a, 4));
        }
      out.push_back (line);
      if (next == 0)
        break;
      off += next;
    }
  for (size_t off = 0; !verneed.empty ();)
    {
      uint64_t count = be (verneed, off + 2, 2), file = be (verneed, off + 4, 4);
      uint64_t aux = be (verneed, off + 8, 4), next = be (verneed, off + 12, 4);
      for (uint64_t k = 0, a = off + aux; k < count; k++)
        {
          out.push_back ("need " + cstr (strings, file) + " " + cstr (strings, be (verneed, a + 8, 4)) + " flags "
                         + std::to_string (be (verneed, a + 4, 2)) + " version "
                         + std::to_string (be (verneed, a + 6, 2)));
          a += be (verneed, a + 12, 4);
        }
      if (next == 0)
        break;
      off += next;
    }
  return out;
}

// The names of version indexes, from the version sections.
std::map<uint64_t, std::string>
version_names (const std::string &verdef, const std::string &verneed, const std::string &strings)
{
  std::map<uint64_t, std::string> names;
  for (size_t off = 0; !verdef.empty ();)
    {
      names[be (verdef, off + 4, 2)] = cstr (strings, be (verdef, off + be (verdef, off + 12, 4), 4));
      uint64_t next = be (verdef, off + 16, 4);
      if (next == 0)
        break;
      off += next;
    }
  for (size_t off = 0; !verneed.empty ();)
    {
      uint64_t count = be (verneed, off + 2, 2);
      for (uint64_t k = 0, a = off + be (verneed, off + 8, 4); k < count; k++, a += be (verneed, a + 12, 4))
        names[be (verneed, a + 6, 2) & 0x7fff] = cstr (strings, be (verneed, a + 8, 4));
      uint64_t next = be (verneed, off + 12, 4);
      if (next == 0)
        break;
      off += next;
    }
  return names;
}

// The contents of section NAME of FILE, empty when it has none.
std::string
section_bytes (oxel *file, const char *name)
{
  asection *s = oxel_lookup_section (file, name);
  if (s == nullptr || s->size == 0)
    return {};
  std::string bytes (s->size, '\0');
  if (!oxel_read_section_contents (file, s, bytes.data (), 0, s->size))
    return {};
  return bytes;
}

// One dynamic symbol as the comparison sees it: name with its version,
// binding and whether it is defined.
struct dynsym_line
{
  std::string name;
  bool weak;
  bool defined;
  bool operator< (const dynsym_line &o) const { return name < o.name; }
  bool operator== (const dynsym_line &o) const
  {
    return name == o.name && weak == o.weak && defined == o.defined;
  }
};

std::ostream &
operator<< (std::ostream &out, const dynsym_line &l)
{
  return out << l.name << (l.weak ? " weak" : " global") << (l.defined ? " def" : " undef");
}

// The dynamic symbols of a shared library ld.lld made, in .dynsym order.
std::vector<dynsym_line>
reference_dynsyms (const std::string &path, lines *versions = nullptr)
{
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  EXPECT_TRUE (file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT));
  std::string dynsym = section_bytes (file, ".dynsym"), dynstr = section_bytes (file, ".dynstr");
  std::string versym = section_bytes (file, ".gnu.version"), verdef = section_bytes (file, ".gnu.version_d");
  std::string verneed = section_bytes (file, ".gnu.version_r");
  oxel_close_without_writing (file);
  std::map<uint64_t, std::string> names = version_names (verdef, verneed, dynstr);
  if (versions != nullptr)
    *versions = decode_versions (verdef, verneed, dynstr);
  std::vector<dynsym_line> out;
  for (size_t i = 1; i < dynsym.size () / 24; i++)
    {
      std::string name = cstr (dynstr, be (dynsym, i * 24, 4));
      unsigned bind = (uint8_t) dynsym[i * 24 + 4] >> 4;
      bool defined = be (dynsym, i * 24 + 6, 2) != 0;
      if (!versym.empty ())
        {
          uint64_t v = be (versym, i * 2, 2);
          if ((v & 0x7fff) > 1)
            name += ((v & 0x8000) != 0 || !defined ? "@" : "@@") + names[v & 0x7fff];
        }
      out.push_back ({name, bind == STB_WEAK, defined});
    }
  return out;
}

// Version-script nodes built the way the linker hands them over.
struct script_node
{
  oxel_version_node node {};
  std::vector<oxel_version_expr> globals, locals;
};

oxel_version_expr *
match_pattern (oxel_version_expr_head *list, oxel_version_expr *previous, const char *name)
{
  for (oxel_version_expr *e = previous != nullptr ? previous->next : list->list; e != nullptr; e = e->next)
    if (fnmatch (e->pattern, name, 0) == 0)
      return e;
  return nullptr;
}

class version_script
{
public:
  // NODES: name, version number, global and local patterns.
  void add (const char *name, unsigned vernum, std::vector<const char *> globals, std::vector<const char *> locals)
  {
    auto n = std::make_unique<script_node> ();
    auto fill = [] (std::vector<oxel_version_expr> &to, const std::vector<const char *> &from,
                    oxel_version_expr_head &head) {
      to.resize (from.size ());
      for (size_t i = 0; i < from.size (); i++)
        {
          to[i].pattern = from[i];
          to[i].literal = strpbrk (from[i], "*?[") == nullptr;
          to[i].next = i + 1 < from.size () ? &to[i + 1] : nullptr;
        }
      head.list = to.empty () ? nullptr : &to[0];
    };
    fill (n->globals, globals, n->node.globals);
    fill (n->locals, locals, n->node.locals);
    n->node.name = name;
    n->node.vernum = vernum;
    n->node.match = match_pattern;
    n->node.name_indx = -1;
    if (!nodes_.empty ())
      nodes_.back ()->node.next = &n->node;
    nodes_.push_back (std::move (n));
  }
  oxel_version_node *first () { return nodes_.empty () ? nullptr : &nodes_[0]->node; }

private:
  std::vector<std::unique_ptr<script_node>> nodes_;
};

// A link of the fixtures through the library, up to the dynamic sizing and
// the numbering of the dynamic symbols. Every input section is given an
// output section of its name, as the linker's placement would.
class dynamic_link
{
public:
  explicit dynamic_link (oxel_output_kind kind = OXEL_OUTPUT_SHARED, const char *target = "elf64-powerpc-freebsd")
    : driver_ (target, kind)
  {
    oxel_link_info &info = driver_.info ();
    info.emit_hash = 1;
    info.emit_gnu_hash = 1;
    info.dynamic_undefined_weak = -1;
  }

  elf_link_driver &driver () { return driver_; }
  oxel_link_info &info () { return driver_.info (); }
  elf_link_global_table *table () { return driver_.table (); }
  oxel *output () { return info ().output_file; }

  bool add (const char *name) { return driver_.add (input (name)); }
  // Adds a shared library that stays needed, as the linker's emulation
  // records it.
  bool add_needed (const char *name)
  {
    oxel *file = driver_.open (input (name));
    return file != nullptr && driver_.enter (file)
           && oxel_elf_record_needed_entry (file, &info ()) >= 0;
  }

  void place_sections ()
  {
    for (oxel *in = info ().first_input; in != nullptr; in = in->link_next)
      for (asection *s = in->sections; s != nullptr; s = s->next)
        if (s->output_section == nullptr)
          {
            asection *out = oxel_add_section_if_new_with_flags (output (), s->name, s->flags & ~LINKER_CREATED);
            ASSERT_NE (out, nullptr);
            s->output_section = out;
            out->linker_has_input = 1;
          }
  }

  bool size (const char *soname = "libfoo.so", const char *rpath = nullptr)
  {
    place_sections ();
    return driver_.size_dynamic (soname, rpath);
  }

  // Every entry with a dynamic index, by index.
  std::vector<elf_link_hash_entry *> dynamic_entries ()
  {
    std::vector<elf_link_hash_entry *> out;
    oxel_link_hash_walk (
      info ().link_table,
      [] (oxel_link_hash_entry *e, void *data) {
        if (elf_entry (e)->dynamic_index != -1 && e->kind != LINK_SYM_INDIRECT)
          static_cast<std::vector<elf_link_hash_entry *> *> (data)->push_back (elf_entry (e));
        return true;
      },
      &out);
    std::sort (out.begin (), out.end (),
               [] (auto *a, auto *b) { return a->dynamic_index < b->dynamic_index; });
    return out;
  }

  // The dynamic symbols as the comparison sees them, in .dynsym order.
  std::vector<dynsym_line> dynsyms ()
  {
    std::vector<dynsym_line> out;
    for (elf_link_hash_entry *h : dynamic_entries ())
      {
        std::string name = h->base.root.string;
        name = name.substr (0, name.find ('@'));
        bool defined = h->base.kind == LINK_SYM_DEFINED || h->base.kind == LINK_SYM_WEAK_DEFINED;
        if (h->def_by_shared && !h->def_by_object)
          defined = false;
        oxel_version_node *node = elf_entry_version_node (&info (), h);
        Elf_Internal_VersionDef *def = elf_entry_version_def (&info (), h);
        if (defined && node != nullptr && node->vernum != 0)
          name += "@@" + std::string (node->name);
        else if (!defined && def != nullptr && def->node_name != nullptr && def->vd_ndx > 1)
          name += "@" + std::string (def->node_name);
        bool weak = h->base.kind == LINK_SYM_WEAK_DEFINED || h->base.kind == LINK_SYM_WEAK_UNDEFINED;
        out.push_back ({name, weak, defined});
      }
    return out;
  }

  // The laid-out .dynstr as the final link writes it: the sizing leaves
  // its bytes in the section and no builder behind.
  std::string dynstr ()
  {
    EXPECT_EQ (table ()->dynamic_strings, nullptr);
    return contents (".dynstr");
  }

  std::string contents (const char *name)
  {
    asection *s = elf_owner_section (&info (), name);
    if (s == nullptr || s->contents == nullptr || (s->flags & EXCLUDE) != 0)
      return {};
    return std::string (reinterpret_cast<const char *> (s->contents), s->size);
  }

  // The .dynamic tags in order, with the values that are not placeholders.
  std::vector<std::pair<int64_t, uint64_t>> tags ()
  {
    std::vector<std::pair<int64_t, uint64_t>> out;
    asection *s = table ()->dynamic_section;
    for (oxel_size_type off = 0; s != nullptr && off + 16 <= s->size; off += 16)
      out.emplace_back ((int64_t) oxel_get_64 (output (), s->contents + off), oxel_get_64 (output (), s->contents + off + 8));
    return out;
  }

  std::vector<int64_t> tag_list ()
  {
    std::vector<int64_t> out;
    for (auto &t : tags ())
      out.push_back (t.first);
    return out;
  }

private:
  elf_link_driver driver_;
};

std::vector<dynsym_line>
sorted (std::vector<dynsym_line> v)
{
  std::sort (v.begin (), v.end ());
  return v;
}

// Finds NAME through .gnu.hash as the dynamic loader does: the bloom
// filter, the bucket and the chain; the index found, or 0.
uint64_t
gnu_hash_lookup (const std::string &gnu, const std::vector<std::string> &names_by_index, const char *name)
{
  uint32_t nbuckets = (uint32_t) be (gnu, 0, 4), offset = (uint32_t) be (gnu, 4, 4);
  uint32_t words = (uint32_t) be (gnu, 8, 4), shift = (uint32_t) be (gnu, 12, 4);
  uint32_t h = oxel_elf_djb2_hash (name);
  uint64_t word = be (gnu, 16 + ((h / 64) % words) * 8, 8);
  if (((word >> (h % 64)) & (word >> ((h >> shift) % 64)) & 1) == 0)
    return 0;
  size_t buckets_at = 16 + words * 8, chains_at = buckets_at + nbuckets * 4;
  uint64_t index = be (gnu, buckets_at + (h % nbuckets) * 4, 4);
  if (index == 0)
    return 0;
  for (;; index++)
    {
      uint32_t chain = (uint32_t) be (gnu, chains_at + (index - offset) * 4, 4);
      if ((chain | 1) == (h | 1) && names_by_index.at (index) == name)
        return index;
      if ((chain & 1) != 0)
        return 0;
    }
}
}

// ---------------------------------------------------------------------------
// Dynamic symbols and the hash sections against ld.lld.

TEST (elf_dynamic_symbols, a_shared_library_exports_what_ld_lld_exports)
{
  dynamic_link link;
  ASSERT_TRUE (link.add ("lib.o"));
  ASSERT_TRUE (link.add_needed ("libext.so"));
  ASSERT_TRUE (link.size ());
  std::vector<dynsym_line> ours = link.dynsyms (), theirs = reference_dynsyms (input ("ref-plain.so"));
  EXPECT_EQ (sorted (ours), sorted (theirs));
  // Undefined ones first, since .gnu.hash hashes only the defined ones.
  auto first_defined = std::find_if (ours.begin (), ours.end (), [] (auto &l) { return l.defined; });
  EXPECT_TRUE (std::none_of (first_defined, ours.end (), [] (auto &l) { return !l.defined; }));
  EXPECT_EQ (link.driver ().entry ("hid")->dynamic_index, -1);
  EXPECT_EQ (link.table ()->dynamic_symbol_count, theirs.size () + 1);

  // Every defined dynamic symbol is found through .gnu.hash, the others
  // lie below its symbol offset.
  std::vector<std::string> names (link.table ()->dynamic_symbol_count);
  for (elf_link_hash_entry *h : link.dynamic_entries ())
    names[(size_t) h->dynamic_index] = h->base.root.string;
  std::string gnu = link.contents (".gnu.hash");
  ASSERT_FALSE (gnu.empty ());
  EXPECT_EQ (be (gnu, 4, 4), 3u); // null, ext, wref
  for (elf_link_hash_entry *h : link.dynamic_entries ())
    {
      bool defined = h->base.kind == LINK_SYM_DEFINED && h->def_by_object;
      EXPECT_EQ (gnu_hash_lookup (gnu, names, h->base.root.string), defined ? (uint64_t) h->dynamic_index : 0)
        << h->base.root.string;
    }

  // .hash: its header, room for one chain word per .dynsym entry.
  std::string hash = link.contents (".hash");
  EXPECT_EQ (be (hash, 0, 4), 3u);
  EXPECT_EQ (be (hash, 4, 4), 6u);
  EXPECT_EQ (hash.size (), (2 + 3 + 6) * 4u);
}

namespace
{
// Defines COUNT function symbols s1... in the first input's .text and makes
// them dynamic.
void
add_exported (dynamic_link &link, unsigned count)
{
  link.place_sections ();
  asection *text = oxel_lookup_section (link.info ().first_input, ".text");
  for (unsigned i = 1; i <= count; i++)
    {
      std::string name = "s" + std::to_string (i);
      elf_link_hash_entry *h
        = elf_entry (oxel_link_hash_lookup (link.info ().link_table, name.c_str (), true, true, false));
      h->base.kind = LINK_SYM_DEFINED;
      h->base.u.defined.section = text;
      h->def_by_object = 1;
      h->type = STT_FUNC;
      ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), h));
    }
}
}

TEST (elf_dynamic_symbols, hash_bucket_counts_follow_the_symbol_count)
{
  struct bucket_case
  {
    unsigned symbols;
    uint64_t sysv;
    uint64_t gnu;
  };
  for (bucket_case c : {bucket_case {2, 1, 2}, {3, 3, 3}, {17, 17, 17}, {40000, 32771, 32771}})
    {
      dynamic_link link;
      ASSERT_TRUE (link.add ("nonote.o"));
      // The library's own g is dynamic already; the rest are made here.
      add_exported (link, c.symbols - 1);
      ASSERT_TRUE (link.size ());
      std::string hash = link.contents (".hash"), gnu = link.contents (".gnu.hash");
      EXPECT_EQ (be (hash, 0, 4), c.sysv) << c.symbols;
      EXPECT_EQ (be (hash, 4, 4), c.symbols + 1u) << c.symbols;
      EXPECT_EQ (be (gnu, 0, 4), c.gnu) << c.symbols;
    }
}

TEST (elf_dynamic_symbols, gnu_hash_layouts)
{
  // A position-independent executable that exports nothing.
  dynamic_link none (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (none.add ("nonote.o"));
  ASSERT_TRUE (none.size ());
  EXPECT_EQ (none.contents (".gnu.hash"), std::string ("\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\0", 16) + std::string (12, '\0'));

  // Four hashed symbols: one 64-bit bloom word, second shift 6.
  dynamic_link four;
  ASSERT_TRUE (four.add ("nonote.o"));
  add_exported (four, 3);
  ASSERT_TRUE (four.size ());
  std::string gnu = four.contents (".gnu.hash");
  EXPECT_EQ (be (gnu, 0, 4), 3u);  // buckets
  EXPECT_EQ (be (gnu, 4, 4), 1u);  // symbol offset
  EXPECT_EQ (be (gnu, 8, 4), 1u);  // bloom words
  EXPECT_EQ (be (gnu, 12, 4), 6u); // shift
  EXPECT_EQ (gnu.size (), (4 + 3 + 4) * 4 + 8u);
}

TEST (elf_dynamic_symbols, the_cost_search_stops_after_a_hundred_candidates_without_gain)
{
  dynamic_link link;
  ASSERT_TRUE (link.add ("nonote.o"));
  link.info ().optimize = 1;
  add_exported (link, 199);
  ASSERT_TRUE (link.size ());
  std::string hash = link.contents (".hash"), gnu = link.contents (".gnu.hash");
  // 200 names: candidates from 50; a bucket count of about the symbol count
  // wins, and .gnu.hash never takes a multiple of 32.
  EXPECT_GE (be (hash, 0, 4), 50u);
  EXPECT_LT (be (hash, 0, 4), 400u);
  EXPECT_NE (be (gnu, 0, 4) % 32, 0u);
}

// ---------------------------------------------------------------------------
// Versions against ld.lld.

TEST (elf_dynamic_versions, a_version_script_gives_a_base_and_its_versions)
{
  dynamic_link link;
  version_script script;
  script.add ("VERS_1", 1, {"foo"}, {"*"});
  link.info ().version_info = script.first ();
  ASSERT_TRUE (link.add ("lib.o"));
  ASSERT_TRUE (link.add_needed ("libext.so"));
  ASSERT_TRUE (link.size ());
  captured_messages captured;
  std::string strings = link.dynstr ();
  EXPECT_EQ (captured.lines (), lines ()); // every .dynstr reference settled
  lines theirs;
  std::vector<dynsym_line> their_syms = reference_dynsyms (input ("ref-vers.so"), &theirs);
  EXPECT_EQ (decode_versions (link.contents (".gnu.version_d"), link.contents (".gnu.version_r"), strings), theirs);
  EXPECT_EQ (theirs, (lines {"def 1 flags 1 libfoo.so", "def 2 flags 0 VERS_1", "need libext.so EXT_1 flags 0 version 3"}));

  // The same symbols and versions; the version's own absolute symbol is
  // this linker's addition.
  std::vector<dynsym_line> ours = link.dynsyms ();
  std::erase_if (ours, [] (const dynsym_line &l) { return l.name == "VERS_1@@VERS_1"; });
  EXPECT_EQ (sorted (ours), sorted (their_syms));
  EXPECT_EQ (link.driver ().entry ("bar")->dynamic_index, -1);
  elf_link_hash_entry *ext = elf_follow_links (&link.info (), link.driver ().entry ("ext"));
  ASSERT_NE (elf_entry_version_def (&link.info (), ext), nullptr);
  EXPECT_EQ (elf_entry_version_def (&link.info (), ext)->need_index + 1, 3u);
}

TEST (elf_dynamic_versions, one_need_per_library_with_each_version_once)
{
  dynamic_link link;
  ASSERT_TRUE (link.add ("refs.o"));
  ASSERT_TRUE (link.add_needed ("libext.so"));
  ASSERT_TRUE (link.size ());
  EXPECT_EQ (decode_versions ({}, link.contents (".gnu.version_r"), link.dynstr ()),
             (lines {"need libext.so EXT_1 flags 0 version 2"}));
  EXPECT_TRUE (link.contents (".gnu.version_d").empty ());
}

TEST (elf_dynamic_versions, a_node_without_patterns_that_nothing_used_is_weak)
{
  dynamic_link link;
  version_script script;
  script.add ("VERS_0", 1, {}, {});
  script.add ("VERS_1", 2, {"foo"}, {"*"});
  link.info ().version_info = script.first ();
  ASSERT_TRUE (link.add ("lib.o"));
  ASSERT_TRUE (link.size ());
  EXPECT_EQ (decode_versions (link.contents (".gnu.version_d"), {}, link.dynstr ()),
             (lines {"def 1 flags 1 libfoo.so", "def 2 flags 2 VERS_0", "def 3 flags 0 VERS_1"}));
}

TEST (elf_dynamic_versions, a_script_may_name_only_defined_symbols)
{
  for (bool allowed : {false, true})
    {
      dynamic_link link;
      version_script script;
      script.add ("VERS_1", 1, {"g", "bar"}, {"*"});
      link.info ().version_info = script.first ();
      link.info ().allow_undefined_version = allowed;
      ASSERT_TRUE (link.add ("nonote.o"));
      captured_messages captured;
      EXPECT_EQ (link.size (), allowed);
      EXPECT_EQ (captured.lines (), allowed ? lines () : lines {"bar: undefined version: VERS_1"});
    }
}

TEST (elf_dynamic_versions, a_version_written_with_symver)
{
  // An executable makes a node of its own for it.
  dynamic_link exe (OXEL_OUTPUT_PIE);
  exe.info ().export_dynamic = 1;
  ASSERT_TRUE (exe.add ("symver.o"));
  ASSERT_TRUE (exe.size (nullptr));
  ASSERT_NE (exe.info ().version_info, nullptr);
  EXPECT_STREQ (exe.info ().version_info->name, "V1");
  EXPECT_EQ (decode_versions (exe.contents (".gnu.version_d"), {}, exe.dynstr ()),
             (lines {"def 1 flags 1 a.out", "def 2 flags 0 V1"}));

  // A shared library defines only the versions its script names.
  dynamic_link lib;
  ASSERT_TRUE (lib.add ("symver.o"));
  captured_messages captured;
  EXPECT_FALSE (lib.size ());
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  ASSERT_EQ (captured.lines ().size (), 1u);
  EXPECT_NE (captured.lines ()[0].find ("a.out: version node not found for symbol foo@V1"), std::string::npos)
    << captured.lines ()[0];
}

TEST (elf_dynamic_versions, packed_relative_relocations_need_their_c_library_version)
{
  for (bool relr : {false, true})
    {
      dynamic_link link (OXEL_OUTPUT_PIE);
      link.info ().enable_dt_relr = relr;
      ASSERT_TRUE (link.add ("usec.o"));
      ASSERT_TRUE (link.add_needed ("libc.so.7"));
      ASSERT_TRUE (link.size (nullptr));
      lines expected = {"need libc.so.7 GLIBC_2.3 flags 0 version 2"};
      if (relr)
        expected.insert (expected.begin (), "need libc.so.7 GLIBC_ABI_DT_RELR flags 0 version 3");
      EXPECT_EQ (decode_versions ({}, link.contents (".gnu.version_r"), link.dynstr ()), expected);
    }
  // Without a C library nothing is added.
  dynamic_link other (OXEL_OUTPUT_PIE);
  other.info ().enable_dt_relr = 1;
  ASSERT_TRUE (other.add ("refs.o"));
  ASSERT_TRUE (other.add_needed ("libext.so"));
  ASSERT_TRUE (other.size (nullptr));
  EXPECT_EQ (decode_versions ({}, other.contents (".gnu.version_r"), other.dynstr ()),
             (lines {"need libext.so EXT_1 flags 0 version 2"}));
}

namespace
{
// What the numbering and the version needs made of a link: every entry's
// dynamic index by name, and the sections that follow from the order.
struct numbered_link
{
  std::map<std::string, int64_t> indexes;
  std::string gnu_hash, hash, verneed, dynstr;
  bool operator== (const numbered_link &) const = default;
};

// Links the inputs of CASE_NAME with 300 hidden definitions besides, so
// that the dynamic entries are few beside the table; the walks over just
// their buckets are checked against whole walks (WHOLE: the list given up,
// as when it could not grow).
numbered_link
number_link (const std::string &case_name, bool whole)
{
  bool shared = case_name == "library" || case_name == "versioned library";
  dynamic_link link (shared ? OXEL_OUTPUT_SHARED : case_name == "pie" ? OXEL_OUTPUT_PIE : OXEL_OUTPUT_EXECUTABLE);
  version_script script;
  if (case_name == "versioned library")
    {
      script.add ("VERS_1", 1, {"foo"}, {"*"});
      link.info ().version_info = script.first ();
    }
  if (case_name == "pie")
    link.info ().export_dynamic = 1;
  EXPECT_TRUE (link.add (shared ? "lib.o" : "refs.o"));
  EXPECT_TRUE (link.add_needed ("libext.so"));
  link.place_sections ();
  asection *text = oxel_lookup_section (link.info ().first_input, ".text");
  for (unsigned i = 0; i < 300; i++)
    {
      std::string name = "pad" + std::to_string (i);
      elf_link_hash_entry *h
        = elf_entry (oxel_link_hash_lookup (link.info ().link_table, name.c_str (), true, true, false));
      h->base.kind = LINK_SYM_DEFINED;
      h->base.u.defined.section = text;
      h->def_by_object = 1;
      h->other = STV_HIDDEN;
    }
  elf_entry_list &listed = link.table ()->dynamic_entries;
  if (whole)
    {
      _oxel_elf_entry_list_free (&listed);
      listed.lost = true;
    }
  else
    {
      // The sizing's walks go over just the listed buckets.
      EXPECT_FALSE (listed.lost);
      EXPECT_NE (listed.count, 0u);
      EXPECT_LE (listed.count * 4, link.info ().link_table->table.count);
    }
  EXPECT_TRUE (link.size (shared ? "libfoo.so" : nullptr));
  // Numbered, the entries need no list any more.
  EXPECT_TRUE (listed.lost);
  EXPECT_EQ (listed.entries, nullptr);
  numbered_link out;
  oxel_link_hash_walk (
    link.info ().link_table,
    [] (oxel_link_hash_entry *e, void *data) {
      if (e->kind != LINK_SYM_INDIRECT)
        (*static_cast<std::map<std::string, int64_t> *> (data))[e->root.string] = elf_entry (e)->dynamic_index;
      return true;
    },
    &out.indexes);
  out.gnu_hash = link.contents (".gnu.hash");
  out.hash = link.contents (".hash");
  out.verneed = link.contents (".gnu.version_r");
  out.dynstr = link.dynstr ();
  return out;
}
}

TEST (elf_dynamic_symbols, walks_over_the_dynamic_entries_buckets_number_as_whole_walks_do)
{
  for (const char *name : {"library", "versioned library", "pie", "executable"})
    {
      numbered_link listed = number_link (name, false), whole = number_link (name, true);
      EXPECT_TRUE (listed == whole) << name;
      EXPECT_FALSE (listed.verneed.empty ()) << name;
      EXPECT_TRUE (std::any_of (listed.indexes.begin (), listed.indexes.end (),
                                [] (const auto &p) { return p.second > 0; }))
        << name;
    }
}

// ---------------------------------------------------------------------------
// .dynamic tags.

namespace
{
std::string
dynstr_at (const std::string &strings, uint64_t offset)
{
  return cstr (strings, offset);
}
}

TEST (elf_dynamic_tags, a_shared_library_in_order)
{
  for (bool new_dtags : {true, false})
    {
      dynamic_link link;
      link.info ().new_dtags = new_dtags;
      ASSERT_TRUE (link.add ("lib.o"));
      ASSERT_TRUE (link.add_needed ("libext.so"));
      // Named twice, needed once.
      EXPECT_EQ (oxel_elf_record_needed_entry (link.info ().first_input->link_next, &link.info ()), 1);
      ASSERT_TRUE (link.size ("libfoo.so", "/x"));
      std::string strings = link.dynstr ();
      int64_t path_tag = new_dtags ? DT_RUNPATH : DT_RPATH;
      // DT_PPC64_OPT is the back end's: every ELFv2 dynamic output has it.
      EXPECT_EQ (link.tag_list (), (std::vector<int64_t> {DT_NEEDED, DT_SONAME, path_tag, DT_HASH, DT_GNU_HASH,
                                                          DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_PPC64_OPT,
                                                          DT_VERNEED, DT_VERNEEDNUM, DT_VERSYM, DT_NULL}));
      auto tags = link.tags ();
      EXPECT_EQ (dynstr_at (strings, tags[0].second), "libext.so");
      EXPECT_EQ (dynstr_at (strings, tags[1].second), "libfoo.so");
      EXPECT_EQ (dynstr_at (strings, tags[2].second), "/x");
      EXPECT_EQ (tags[7].second, strings.size ());
      EXPECT_EQ (tags[8].second, 24u);
      EXPECT_EQ (tags[9].second, 0u);
      EXPECT_EQ (tags[11].second, 1u);
    }
}

TEST (elf_dynamic_tags, flags_and_flags_1)
{
  struct flags_case
  {
    oxel_output_kind kind;
    bool new_dtags;
    uint32_t flags;
    uint32_t flags_1;
    std::vector<std::pair<int64_t, uint64_t>> expected; // the tags of this step
  };
  const flags_case cases[] = {
    // An executable keeps no DF_1_NODELETE, yet the tag stays.
    {OXEL_OUTPUT_PIE, false, 0, DF_1_NODELETE, {{DT_FLAGS_1, 0}}},
    {OXEL_OUTPUT_SHARED, false, 0, DF_1_NODELETE, {{DT_FLAGS_1, DF_1_NODELETE}}},
    // Without new tags only DF_STATIC_TLS makes DT_FLAGS; DT_BIND_NOW
    // stands in for DF_BIND_NOW.
    {OXEL_OUTPUT_SHARED, false, DF_BIND_NOW, 0, {{DT_BIND_NOW, 0}}},
    {OXEL_OUTPUT_SHARED, true, DF_BIND_NOW, 0, {{DT_FLAGS, DF_BIND_NOW}}},
    {OXEL_OUTPUT_SHARED, false, DF_STATIC_TLS, 0, {{DT_FLAGS, DF_STATIC_TLS}}},
  };
  for (const flags_case &c : cases)
    {
      dynamic_link link (c.kind);
      link.info ().new_dtags = c.new_dtags;
      link.info ().flags = c.flags;
      link.info ().flags_1 = c.flags_1;
      link.info ().emit_hash = 0;
      link.info ().emit_gnu_hash = 0;
      ASSERT_TRUE (link.add ("nonote.o"));
      ASSERT_TRUE (link.size (nullptr));
      auto tags = link.tags ();
      // Left out: the string and symbol tags, and the back end's own.
      std::erase_if (tags, [] (auto &t) {
        return t.first == DT_STRTAB || t.first == DT_SYMTAB || t.first == DT_STRSZ || t.first == DT_SYMENT
               || t.first == DT_NULL || t.first == DT_DEBUG || t.first == DT_PPC64_OPT;
      });
      EXPECT_EQ (tags, c.expected) << c.kind << " " << c.flags << " " << c.flags_1;
    }
}

TEST (elf_dynamic_tags, the_common_back_end_tags_and_an_empty_plt)
{
  dynamic_link link (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (link.add ("nonote.o"));
  link.place_sections ();
  ASSERT_TRUE (_oxel_elf_append_common_dynamic_tags (link.output (), &link.info (), true));
  // No PLT calls: no PLT tags.
  EXPECT_EQ (link.tag_list (), (std::vector<int64_t> {DT_DEBUG, DT_RELA, DT_RELASZ, DT_RELAENT}));
  EXPECT_TRUE (link.table ()->has_dynamic_relocs);

  dynamic_link plt (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (plt.add ("nonote.o"));
  plt.place_sections ();
  plt.table ()->jmprel_tags_required = true;
  ASSERT_TRUE (_oxel_elf_append_common_dynamic_tags (plt.output (), &plt.info (), false));
  EXPECT_EQ (plt.tag_list (), (std::vector<int64_t> {DT_DEBUG, DT_PLTRELSZ, DT_PLTREL, DT_JMPREL}));
  EXPECT_EQ (plt.tags ()[2].second, (uint64_t) DT_RELA);
  // The PLT stayed empty: it goes, with its relocations and their tags.
  auto listed = [&plt] (const char *name) {
    for (asection *s = plt.output ()->sections; s != nullptr; s = s->next)
      if (strcmp (s->name, name) == 0)
        return true;
    return false;
  };
  ASSERT_TRUE (listed (".plt"));
  unsigned count = plt.output ()->section_count;
  ASSERT_TRUE (_oxel_elf_strip_empty_dynamic_sections (&plt.info ()));
  EXPECT_FALSE (listed (".plt"));
  EXPECT_FALSE (listed (".rela.plt"));
  EXPECT_EQ (plt.output ()->section_count, count - 2);
  EXPECT_EQ (plt.tag_list (), (std::vector<int64_t> {DT_DEBUG}));
  EXPECT_TRUE ((plt.table ()->plt_section->flags & EXCLUDE) != 0);
}

namespace
{
// Link callbacks whose messages are formatted as the linker prints them.
lines reported;

std::string
linker_text (const char *format, va_list args)
{
  std::string f = format;
  for (size_t at; (at = f.find ("%P")) != std::string::npos;)
    f.replace (at, 2, "zelk");
  for (size_t at; (at = f.find ("%X")) != std::string::npos;)
    f.erase (at, 2);
  for (size_t at; (at = f.find ("%pT")) != std::string::npos;)
    f.replace (at, 3, "%s");
  std::string text;
  _oxel_doprnt (oxel_test_append, &text, f.c_str (), args);
  if (!text.empty () && text.back () == '\n')
    text.pop_back ();
  return text;
}

void
report_error (oxel_link_info *, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  reported.push_back (linker_text (format, args));
  va_end (args);
}

void
report_map (oxel_link_info *, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  reported.push_back ("map: " + linker_text (format, args));
  va_end (args);
}

constexpr oxel_link_hooks linker_hooks = {
  .archive_member_wanted = nullptr,
  .multiple_definition = nullptr,
  .common_clash = nullptr,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = nullptr,
  .unresolved_reference = nullptr,
  .reloc_overflow = nullptr,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr,
  .traced_symbol = nullptr,
  .report_error = report_error,
  .report_info = report_error,
  .report_map = report_map,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};
}

TEST (elf_dynamic_tags, text_relocations)
{
  dynamic_link link (OXEL_OUTPUT_PIE);
  link.info ().hooks = &linker_hooks;
  link.info ().textrel_check = 1;
  ASSERT_TRUE (link.add ("lib.o"));
  link.place_sections ();
  asection *text = oxel_lookup_section (link.info ().first_input, ".text");
  text->output_section->flags |= READONLY;
  elf_dyn_reloc_count count {nullptr, text, 1, 0};
  elf_link_hash_entry *ext = elf_follow_links (&link.info (), link.driver ().entry ("ext"));
  ext->dynamic_relocs = &count;
  reported.clear ();
  ASSERT_TRUE (_oxel_elf_append_common_dynamic_tags (link.output (), &link.info (), true));
  std::string folder = input ("");
  for (std::string &line : reported)
    if (size_t at = line.find (folder); at != std::string::npos)
      line.erase (at, folder.size ());
  EXPECT_EQ (reported, (lines {"map: lib.o: dynamic relocation against `ext' in read-only section `.text'",
                               "zelk: lib.o: warning: relocation against `ext' in read-only section `.text'"}));
  EXPECT_EQ (link.tag_list ().back (), DT_TEXTREL);
  EXPECT_TRUE ((link.info ().flags & DF_TEXTREL) != 0);

  // After layout, once.
  reported.clear ();
  for (asection *s = link.table ()->dynamic_owner->sections; s != nullptr; s = s->next)
    if ((s->flags & LINKER_CREATED) != 0)
      s->output_section = &oxel_abs_section;
  ASSERT_TRUE (oxel_elf_write_dynamic_owner_sections (link.output (), &link.info ()));
  EXPECT_EQ (reported, (lines {"zelk: warning: creating DT_TEXTREL in a PIE"}));
  ext->dynamic_relocs = nullptr;
}

TEST (elf_dynamic_tags, preinit_array_is_refused_in_a_shared_library)
{
  dynamic_link link;
  ASSERT_TRUE (link.add ("preinit.o"));
  captured_messages captured;
  EXPECT_FALSE (link.size ());
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNREPRESENTABLE);
  ASSERT_EQ (captured.lines ().size (), 1u);
  EXPECT_EQ (captured.lines ()[0], input ("preinit.o") + ": .preinit_array section is not allowed in DSO");

  dynamic_link executable (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (executable.add ("preinit.o"));
  ASSERT_TRUE (executable.size ());
  auto tags = executable.tag_list ();
  EXPECT_NE (std::find (tags.begin (), tags.end (), DT_PREINIT_ARRAYSZ), tags.end ());
}

// ---------------------------------------------------------------------------
// The stack.

TEST (elf_dynamic_stack, the_executable_stack_decision)
{
  struct stack_case
  {
    const char *title;
    const char *object;
    bool execstack;
    unsigned warn;
    bool error;
    int64_t stack_size;
    bool ok;
    uint64_t flags;
    lines messages;             // with the fixture folder taken out
  };
  const stack_case cases[] = {
    {"-z execstack, warned", "nonote.o", true, 1, false, 0, true, 7,
     {"warning: enabling an executable stack because of -z execstack command line option"}},
    {"-z execstack, warnings for inputs only", "nonote.o", true, 2, false, 0, true, 7, {}},
    {"an executable note", "execstack.o", false, 2, false, 0, true, 7,
     {"warning: execstack.o: requires executable stack (because the .note.GNU-stack section is executable)"}},
    {"an executable note, as an error", "execstack.o", false, 2, true, 0, false, 0,
     {"error: execstack.o: is triggering the generation of an executable stack (because it has an executable "
      ".note.GNU-stack section)"}},
    {"a plain note", "lib.o", false, 2, false, 0, true, 6, {}},
    // The 64-bit back end never asks for an executable stack by default,
    // and says so without a note too.
    {"no note", "nonote.o", false, 2, false, 0, true, 6, {}},
    {"no note with a stack size", "nonote.o", false, 2, false, 0x10000, true, 6, {}},
  };
  for (const stack_case &c : cases)
    {
      dynamic_link link (OXEL_OUTPUT_PIE);
      link.info ().execstack = c.execstack;
      link.info ().warn_execstack = c.warn;
      link.info ().error_execstack = c.error;
      link.info ().default_execstack = 1;
      link.info ().stack_size = c.stack_size;
      ASSERT_TRUE (link.add (c.object));
      captured_messages captured;
      EXPECT_EQ (link.size (), c.ok) << c.title;
      lines messages;
      for (std::string line : captured.lines ())
        {
          if (size_t at = line.find (input ("")); at != std::string::npos)
            line.erase (at, input ("").size ());
          messages.push_back (line);
        }
      EXPECT_EQ (messages, c.messages) << c.title;
      if (c.ok)
        {
          EXPECT_EQ (oxel_elf_object_data (link.output ())->output->stack_flags, c.flags) << c.title;
        }
    }
}

// ---------------------------------------------------------------------------
// The values written after layout.

TEST (elf_dynamic_finish, addresses_sizes_and_packed_relocations)
{
  dynamic_link link;
  link.info ().enable_dt_relr = 1;
  link.info ().spare_dynamic_tags = 3;
  ASSERT_TRUE (link.add ("lib.o"));
  link.place_sections ();
  asection *init = oxel_add_section_with_flags (link.output (), ".init_array", ALLOC | LOAD | DATA);
  ASSERT_NE (init, nullptr);
  init->linker_has_input = 1;
  init->vma = 0x20000;
  ASSERT_TRUE (link.size ());
  // Addresses for the owner's sections: each at its own output address.
  uint64_t address = 0x1000;
  for (asection *s = link.table ()->dynamic_owner->sections; s != nullptr; s = s->next)
    if ((s->flags & LINKER_CREATED) != 0 && s->output_section != nullptr)
      {
        s->output_section->vma = address;
        address += 0x100;
      }
  asection *relr = link.table ()->relr_section;
  relr->size = 16;
  captured_messages captured;
  ASSERT_TRUE (oxel_elf_finish_dynamic_entries (link.output (), &link.info (), nullptr));
  EXPECT_EQ (captured.lines (), (lines {"warning: .init_array section has zero size"}));
  auto tags = link.tags ();
  std::map<int64_t, uint64_t> values (tags.begin (), tags.end ());
  EXPECT_EQ (values[DT_INIT_ARRAY], 0x20000u);
  EXPECT_EQ (values[DT_INIT_ARRAYSZ], 0u);
  for (auto [tag, name] : {std::pair<int64_t, const char *> {DT_HASH, ".hash"}, {DT_GNU_HASH, ".gnu.hash"},
                           {DT_STRTAB, ".dynstr"}, {DT_SYMTAB, ".dynsym"}})
    EXPECT_EQ (values[tag], elf_owner_section (&link.info (), name)->output_section->vma) << name;
  EXPECT_EQ (values[DT_RELR], relr->output_section->vma);
  EXPECT_EQ (values[DT_RELRSZ], 16u);
  EXPECT_EQ (values[DT_RELRENT], 8u);
  // Four closing entries: the three packed-relocation tags and one DT_NULL.
  std::vector<int64_t> all = link.tag_list ();
  std::vector<int64_t> tail (all.end () - 4, all.end ());
  EXPECT_EQ (tail, (std::vector<int64_t> {DT_RELR, DT_RELRSZ, DT_RELRENT, DT_NULL}));
}

TEST (elf_dynamic_finish, relocation_tags_leave_the_plt_relocations_out)
{
  struct reloc_case
  {
    const char *title;
    std::vector<std::pair<uint64_t, uint64_t>> rela; // address and size of each allocated RELA section
    uint64_t relplt_size;                            // .rela.plt is the first one when non-zero
    uint64_t rela_address;
    uint64_t rela_size;
  };
  const reloc_case cases[] = {
    {"no PLT relocations", {{0x400, 0x30}}, 0, 0x400, 0x30},
    {".rela.plt first", {{0x400, 0x18}, {0x418, 0x30}}, 0x18, 0x418, 0x30},
    {".rela.plt alone", {{0x400, 0x18}}, 0x18, 0, 0},
  };
  for (const reloc_case &c : cases)
    {
      dynamic_link link;
      ASSERT_TRUE (link.add ("lib.o"));
      link.place_sections ();
      ASSERT_TRUE (_oxel_elf_append_common_dynamic_tags (link.output (), &link.info (), true));
      ASSERT_TRUE (link.size ());
      // The section headers the layout would have made.
      elf_object_data *data = oxel_elf_object_data (link.output ());
      auto **headers = static_cast<Elf_Internal_Shdr **> (
        oxel_arena_zalloc (link.output (), (c.rela.size () + 1) * sizeof (Elf_Internal_Shdr *)));
      for (size_t i = 0; i < c.rela.size (); i++)
        {
          auto *h = static_cast<Elf_Internal_Shdr *> (oxel_arena_zalloc (link.output (), sizeof (Elf_Internal_Shdr)));
          h->sh_type = SHT_RELA;
          h->sh_flags = SHF_ALLOC;
          h->sh_addr = c.rela[i].first;
          h->sh_size = c.rela[i].second;
          headers[i + 1] = h;
        }
      data->section_headers = headers;
      data->section_count = (uint32_t) c.rela.size () + 1;
      asection *relplt = link.table ()->relplt_section;
      relplt->size = c.relplt_size;
      relplt->output_section->vma = 0x400;
      for (asection *s = link.table ()->dynamic_owner->sections; s != nullptr; s = s->next)
        if (s != relplt && (s->flags & LINKER_CREATED) != 0)
          s->output_section->vma = 0x1000;
      ASSERT_TRUE (oxel_elf_finish_dynamic_entries (link.output (), &link.info (), nullptr)) << c.title;
      auto tags = link.tags ();
      std::map<int64_t, uint64_t> values (tags.begin (), tags.end ());
      EXPECT_EQ (values[DT_RELA], c.rela_address) << c.title;
      EXPECT_EQ (values[DT_RELASZ], c.rela_size) << c.title;
      EXPECT_EQ (values[DT_RELAENT], 24u) << c.title;
      data->section_headers = nullptr;
      data->section_count = 0;
    }
}

TEST (elf_dynamic_finish, the_relative_count_takes_the_first_spare_entry)
{
  dynamic_link link;
  link.info ().spare_dynamic_tags = 1;
  ASSERT_TRUE (link.add ("lib.o"));
  ASSERT_TRUE (link.size ());
  for (asection *s = link.table ()->dynamic_owner->sections; s != nullptr; s = s->next)
    if ((s->flags & LINKER_CREATED) != 0 && s->output_section != nullptr)
      s->output_section->vma = 0x1000;
  asection *reladyn = oxel_add_section_with_flags (link.output (), ".rela.dyn", ALLOC | LOAD | READONLY);
  ASSERT_TRUE (oxel_elf_request_section_type (reladyn, SHT_RELA));
  oxel_elf_section_data (reladyn)->this_hdr.sh_type = SHT_RELA;
  elf_dynamic_finish_input sorted_relocs {5, reladyn};
  ASSERT_TRUE (oxel_elf_finish_dynamic_entries (link.output (), &link.info (), &sorted_relocs));
  std::vector<int64_t> all = link.tag_list ();
  std::vector<int64_t> tail (all.end () - 2, all.end ());
  EXPECT_EQ (tail, (std::vector<int64_t> {DT_RELACOUNT, DT_NULL}));
  EXPECT_EQ (link.tags ()[all.size () - 2].second, 5u);
}

// ---------------------------------------------------------------------------
// Copy relocations.

TEST (elf_dynamic_copies, room_in_the_copy_area_keeps_the_symbols_alignment)
{
  dynamic_link link (OXEL_OUTPUT_PIE);
  link.info ().hooks = &linker_hooks;
  link.info ().extern_protected_data = 0;
  ASSERT_TRUE (link.add ("lib.o"));
  asection *copies = link.table ()->dynbss_section;
  ASSERT_NE (copies, nullptr);
  elf_link_hash_entry *h = link.driver ().entry ("data1");
  asection *data = h->base.u.defined.section;
  data->align_log2 = 3;
  // At an odd address the symbol's alignment is 1.
  h->base.u.defined.value = 0x11;
  copies->size = 3;
  ASSERT_TRUE (_oxel_elf_place_copy_reloc_symbol (&link.info (), h, copies));
  EXPECT_EQ (copies->align_log2, 0u);
  EXPECT_EQ (h->base.u.defined.section, copies);
  EXPECT_EQ (h->base.u.defined.value, 3u);
  EXPECT_EQ (copies->size, 3u + 8u);
  // An aligned one rounds the area up; a protected one is reported.
  elf_link_hash_entry *foo = link.driver ().entry ("foo");
  foo->base.u.defined.section = data;
  foo->base.u.defined.value = 0x20;
  foo->protected_in_shared = 1;
  reported.clear ();
  ASSERT_TRUE (_oxel_elf_place_copy_reloc_symbol (&link.info (), foo, copies));
  EXPECT_EQ (copies->align_log2, 3u);
  EXPECT_EQ (foo->base.u.defined.value, 16u);
  EXPECT_EQ (reported, (lines {"zelk: copy reloc against protected `foo' is dangerous"}));
}

// ---------------------------------------------------------------------------
// Whole dynamic outputs: placed, sized, laid out and written by the final
// link, then read by llvm-readelf beside ld.lld's output of the same inputs.

namespace
{
run_result
list_elf (const std::vector<std::string> &args)
{
  return run_program ("/usr/bin/llvm-readelf", args);
}

// The lines of TEXT between the line holding FROM and the next empty line.
lines
block_of (const std::string &text, const std::string &from)
{
  lines out;
  size_t at = text.find (from);
  if (at == std::string::npos)
    return out;
  std::istringstream in (text.substr (at));
  std::string line;
  std::getline (in, line);
  while (std::getline (in, line) && !line.empty ())
    out.push_back (line);
  return out;
}

// One file as llvm-readelf shows it: section addresses and sizes, .dynamic
// tags by type name, and the dynamic symbols (type, binding, visibility,
// UND or defined, name with version) with their values.
struct listing_view
{
  std::string all;
  std::map<std::string, std::pair<uint64_t, uint64_t>> sections; // name -> address, size
  std::map<std::string, std::string> tags;                       // type -> value text
  std::vector<std::string> tag_order;
  std::vector<std::string> dynsyms;
  std::map<std::string, uint64_t> dynsym_values, symtab_values;

  explicit listing_view (const std::string &path)
  {
    run_result r = list_elf ({"-S", "-d", "--dyn-syms", "-s", "-V", "-r", "-l", "--wide", path});
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.err, "") << path;
    all = r.out;
    for (const std::string &line : block_of (all, "Section Headers:"))
      {
        size_t close = line.find ("] ");
        if (close == std::string::npos)
          continue;
        std::vector<std::string> w = words_of (line.substr (close + 2));
        if (w.size () >= 5 && w[0] != "NULL")
          sections[w[0]] = {strtoull (w[2].c_str (), nullptr, 16), strtoull (w[4].c_str (), nullptr, 16)};
      }
    for (const std::string &line : block_of (all, "Dynamic section at"))
      {
        size_t open = line.find (" ("), close = line.find (") ");
        if (open == std::string::npos || close == std::string::npos || close < open)
          continue;
        std::string type = line.substr (open + 2, close - open - 2);
        std::string value = line.substr (close + 1);
        value.erase (0, value.find_first_not_of (' '));
        tags[type] = value;
        tag_order.push_back (type);
      }
    symbols ("Symbol table '.dynsym'", &dynsyms, &dynsym_values);
    symbols ("Symbol table '.symtab'", nullptr, &symtab_values);
  }

  void symbols (const std::string &title, std::vector<std::string> *listed, std::map<std::string, uint64_t> *values)
  {
    for (const std::string &line : block_of (all, title))
      {
        std::vector<std::string> w = words_of (line);
        if (w.size () < 8 || w[0] == "Num:")
          continue;
        std::string name = w[7];
        std::string where = w[6] == "UND" ? "UND" : w[6] == "ABS" ? "ABS" : "def";
        if (listed != nullptr)
          listed->push_back (w[3] + " " + w[4] + " " + w[5] + " " + where + " " + w[2] + " " + name);
        (*values)[name.substr (0, name.find ('@'))] = strtoull (w[1].c_str (), nullptr, 16);
      }
  }

  uint64_t tag (const std::string &type) const
  {
    auto it = tags.find (type);
    return it == tags.end () ? ~(uint64_t) 0 : strtoull (it->second.c_str (), nullptr, 0);
  }
  uint64_t address (const std::string &name) const
  {
    auto it = sections.find (name);
    return it == sections.end () ? ~(uint64_t) 0 : it->second.first;
  }
};

std::vector<std::string>
sorted_lines (std::vector<std::string> v)
{
  std::sort (v.begin (), v.end ());
  return v;
}

// What the linker's emulation does for a dynamic output, in its order.
bool
link_dynamic_output (dynamic_link &link, elf_test_layout &layout, const char *soname)
{
  return layout.assign (link.driver ()) && link.size (soname) && layout.lay_out (link.driver ())
         && link.driver ().write_output ();
}

// What a dynamic output is made of and compared with.
struct dynamic_output_case
{
  oxel_output_kind kind;        // a shared library with a version script, or a PIE
  const char *target;
  const char *object;           // dso.o or its 32-bit twin
  const char *library;          // libext.so or its 32-bit twin
  const char *reference;        // ld.lld's output of the same inputs
  // Tags ld.lld writes that come from the target back end's sizing hook,
  // which the 32-bit PowerPC back end has not yet (DT_PPC_GOT).
  std::vector<std::string> back_end_tags;
};

// Links the case's object against its library and compares the output
// with ld.lld's.
void
expect_as_ld_lld_writes (const dynamic_output_case &c)
{
  oxel_output_kind kind = c.kind;
  bool versioned = kind == OXEL_OUTPUT_SHARED;
  dynamic_link link (kind, c.target);
  // As the linker's emulation marks a position-independent executable;
  // with -z dynamic-undefined-weak its weak reference is dynamic as
  // ld.lld makes it.
  // ld.lld made its PIE without a dynamic linker, so ours has no .interp.
  if (kind == OXEL_OUTPUT_PIE)
    {
      link.info ().flags_1 |= DF_1_PIE;
      link.info ().dynamic_undefined_weak = 1;
      link.info ().no_interpreter = 1;
    }
  version_script script;
  if (versioned)
    {
      script.add ("VERS_1", 1, {"foo"}, {"*"});
      link.info ().version_info = script.first ();
    }
  elf_test_layout layout;
  ASSERT_TRUE (link.add (c.object));
  ASSERT_TRUE (link.add_needed (c.library));
  captured_messages captured;
  ASSERT_TRUE (link_dynamic_output (link, layout, kind == OXEL_OUTPUT_SHARED ? "libfoo.so" : nullptr))
    << ::testing::PrintToString (captured.lines ()) << ::testing::PrintToString (link.driver ().events ());
  listing_view ours (link.driver ().output_path ()), theirs (input (c.reference));

  // The same dynamic symbols, undefined ones first; the version node's
  // own absolute symbol is ours alone.
  std::vector<std::string> our_dynsyms;
  for (const std::string &line : ours.dynsyms)
    if (line.find (" ABS ") == std::string::npos)
      our_dynsyms.push_back (line);
  EXPECT_EQ (sorted_lines (our_dynsyms), sorted_lines (theirs.dynsyms));
  auto first_defined = std::find_if (ours.dynsyms.begin (), ours.dynsyms.end (),
                                     [] (const std::string &l) { return l.find (" UND ") == std::string::npos; });
  EXPECT_TRUE (std::none_of (first_defined, ours.dynsyms.end (),
                             [] (const std::string &l) { return l.find (" UND ") != std::string::npos; }));
  // A defined dynamic symbol has its .symtab value.
  for (const auto &[name, value] : ours.dynsym_values)
    if (value != 0 && name != "VERS_1")
      {
        EXPECT_EQ (value, ours.symtab_values[name]) << name;
      }

  // The same tags; the addresses and sizes are those of our sections.
  std::vector<std::string> their_tags;
  std::copy_if (theirs.tag_order.begin (), theirs.tag_order.end (), std::back_inserter (their_tags),
                [&] (const std::string &t) {
                  return std::find (c.back_end_tags.begin (), c.back_end_tags.end (), t) == c.back_end_tags.end ();
                });
  // Every ELFv2 dynamic output of ours carries DT_PPC64_OPT (0 here: no
  // optimised TLS calls); ld.lld writes it only when it has bits to set.
  std::vector<std::string> our_tags;
  std::copy_if (ours.tag_order.begin (), ours.tag_order.end (), std::back_inserter (our_tags),
                [] (const std::string &t) { return t != "<unknown:>0x70000003"; });
  EXPECT_EQ (sorted_lines (our_tags), sorted_lines (their_tags));
  for (const char *tag : {"NEEDED", "SONAME", "SYMENT", "INIT_ARRAYSZ", "VERDEFNUM", "VERNEEDNUM", "FLAGS_1"})
    EXPECT_EQ (ours.tags[tag], theirs.tags[tag]) << tag;
  for (auto [tag, section] : std::vector<std::pair<const char *, const char *>> {
         {"SYMTAB", ".dynsym"}, {"STRTAB", ".dynstr"}, {"HASH", ".hash"}, {"GNU_HASH", ".gnu.hash"},
         {"VERSYM", ".gnu.version"}, {"VERDEF", ".gnu.version_d"}, {"VERNEED", ".gnu.version_r"},
         {"INIT_ARRAY", ".init_array"}})
    if (theirs.tags.count (tag) != 0)
      {
        EXPECT_EQ (ours.tag (tag), ours.address (section)) << tag;
      }
  EXPECT_EQ (ours.tag ("STRSZ"), ours.sections[".dynstr"].second);

  // The same version definitions and needs, and no relocation at all.
  for (const char *title : {"Version definition section", "Version needs section"})
    {
      lines a = block_of (ours.all, title), b = block_of (theirs.all, title);
      // The address line differs.
      if (!a.empty ())
        a.erase (a.begin ());
      if (!b.empty ())
        b.erase (b.begin ());
      EXPECT_EQ (a, b) << title;
    }
  EXPECT_NE (ours.all.find ("There are no relocations in this file."), std::string::npos);

  // The same linker-made sections, and the loader finds .dynamic.
  for (const char *name :
       {".dynsym", ".dynstr", ".hash", ".gnu.hash", ".gnu.version", ".gnu.version_d", ".gnu.version_r", ".dynamic",
        ".rela.dyn", ".rela.plt", ".plt", ".interp"})
    EXPECT_EQ (ours.sections.count (name), theirs.sections.count (name)) << name;
  bool dynamic_segment = false;
  for (const std::string &line : block_of (ours.all, "Program Headers:"))
    if (std::vector<std::string> w = words_of (line); w.size () > 3 && w[0] == "DYNAMIC")
      dynamic_segment = strtoull (w[2].c_str (), nullptr, 16) == ours.address (".dynamic");
  EXPECT_TRUE (dynamic_segment);

  // Every dynamic symbol is found through .hash, the defined ones
  // through .gnu.hash too.
  run_result hashed = list_elf ({"--hash-symbols", link.driver ().output_path ()});
  EXPECT_EQ (hashed.err, "");
  lines through_hash = block_of (hashed.out, "Symbol table of .hash"),
        through_gnu = block_of (hashed.out, "Symbol table of .gnu.hash");
  size_t defined = std::count_if (ours.dynsyms.begin (), ours.dynsyms.end (),
                                  [] (const std::string &l) { return l.find (" UND ") == std::string::npos; });
  // Each list has a heading line.
  EXPECT_EQ (through_hash.size (), ours.dynsyms.size () + 1);
  EXPECT_EQ (through_gnu.size (), defined + 1);
}
}

TEST (elf_dynamic_output, a_shared_library_with_versions_reads_back_as_ld_lld_writes_it)
{
  expect_as_ld_lld_writes (
    {OXEL_OUTPUT_SHARED, "elf64-powerpc-freebsd", "dso.o", "libext.so", "ref-dso.so", {}});
}

TEST (elf_dynamic_output, a_pie_reads_back_as_ld_lld_writes_it)
{
  expect_as_ld_lld_writes (
    {OXEL_OUTPUT_PIE, "elf64-powerpc-freebsd", "dso.o", "libext.so", "ref-dso.pie", {}});
}

TEST (elf_dynamic_output, a_32_bit_shared_library_reads_back_as_ld_lld_writes_it)
{
  expect_as_ld_lld_writes (
    {OXEL_OUTPUT_SHARED, "elf32-powerpc-freebsd", "dso32.o", "libext32.so", "ref-dso32.so", {"PPC_GOT"}});
}

// ---------------------------------------------------------------------------
// What the linker's script and emulation hand over.

TEST (elf_dynamic_script, a_provided_symbol_only_a_library_defines_becomes_the_scripts)
{
  struct assignment_case
  {
    const char *title;
    const char *name;
    bool provide;
    bool hidden;
    oxel_link_sym_kind kind;
    bool dynamic;
    bool forced_local;
  };
  const assignment_case cases[] = {
    // The library's plain name stood for its versioned one; now the
    // script's value wins and the library's version goes.
    {"provide over a library's symbol", "ext", true, false, LINK_SYM_UNDEFINED, true, false},
    {"assignment over a library's symbol", "ext", false, false, LINK_SYM_UNDEFINED, true, false},
    // A new name is exported from a shared library, hidden ones are not.
    {"new name", "fresh", false, false, LINK_SYM_NEW, true, false},
    {"hidden new name", "fresh", false, true, LINK_SYM_NEW, false, true},
    {"hidden over a library's symbol", "ext", false, true, LINK_SYM_UNDEFINED, false, true},
  };
  for (const assignment_case &c : cases)
    {
      SCOPED_TRACE (c.title);
      dynamic_link link;
      ASSERT_TRUE (link.add ("refs.o"));
      ASSERT_TRUE (link.add_needed ("libext.so"));
      ASSERT_TRUE (oxel_elf_note_script_assignment (link.output (), &link.info (), c.name, c.provide, c.hidden));
      elf_link_hash_entry *h = link.driver ().entry (c.name);
      ASSERT_NE (h, nullptr);
      // Where the script provides, the library's definition goes and the
      // linker defines the symbol itself.
      EXPECT_EQ (h->base.kind, c.kind);
      EXPECT_TRUE (h->def_by_object);
      EXPECT_TRUE (h->gc_mark);
      if (std::string (c.name) == "ext")
        {
          EXPECT_EQ (elf_entry_version_def (&link.info (), h), nullptr);
          elf_link_hash_entry *versioned = link.driver ().entry ("ext@@EXT_1");
          ASSERT_NE (versioned, nullptr);
          EXPECT_EQ (versioned->base.kind, LINK_SYM_INDIRECT);
          EXPECT_EQ (versioned->base.u.indirect.target, &h->base);
        }
      EXPECT_EQ (h->dynamic_index != -1, c.dynamic);
      EXPECT_EQ ((bool) h->forced_local, c.forced_local);
      EXPECT_EQ (elf_st_visibility (h->other), c.hidden ? STV_HIDDEN : 0u);
    }
  // Providing a name nothing uses makes nothing.
  dynamic_link link;
  ASSERT_TRUE (link.add ("refs.o"));
  EXPECT_TRUE (oxel_elf_note_script_assignment (link.output (), &link.info (), "unused", true, false));
  EXPECT_EQ (link.driver ().entry ("unused"), nullptr);
}

TEST (elf_dynamic_script, the_first_tls_section_takes_the_largest_alignment_of_its_run)
{
  struct tls_case
  {
    const char *title;
    std::vector<std::pair<const char *, bool>> sections; // name, thread-local
    const char *first;
  };
  const tls_case cases[] = {
    {"a run of two", {{".text", false}, {".tdata", true}, {".tbss", true}, {".data", false}, {".late", true}}, ".tdata"},
    {"none", {{".text", false}, {".data", false}}, nullptr},
  };
  for (const tls_case &c : cases)
    {
      SCOPED_TRACE (c.title);
      dynamic_link link (OXEL_OUTPUT_PIE);
      unsigned power = 1;
      for (auto [name, tls] : c.sections)
        {
          asection *s = oxel_add_section_with_flags (link.output (), name, ALLOC | (tls ? THREAD_LOCAL : 0));
          ASSERT_NE (s, nullptr);
          // .tbss 4, .late 5 (outside the run), the others smaller.
          s->align_log2 = power++;
        }
      asection *first = _oxel_elf_locate_tls_section (link.output (), &link.info ());
      EXPECT_EQ (link.table ()->tls_section, first);
      if (c.first == nullptr)
        {
          EXPECT_EQ (first, nullptr);
          continue;
        }
      ASSERT_NE (first, nullptr);
      EXPECT_STREQ (first->name, c.first);
      EXPECT_EQ (first->align_log2, 3u);
    }
}

TEST (elf_dynamic_script, the_legacy_stack_size_symbol)
{
  struct stack_case
  {
    const char *title;
    const char *object;
    int64_t stack_size;         // set by the link before
    int64_t expected;
    lines messages;             // folders cut
    bool defined_absolute;      // the symbol afterwards
  };
  const stack_case cases[] = {
    {"an absolute definition gives the size", "stack.o", 0, 0x20000, {}, true},
    {"a size given too", "stack.o", 0x1000, 0x1000, {"a.out: stack size specified and __stacksize set"}, true},
    {"a definition in a section", "stackrel.o", 0, 0x8000, {"a.out: __stacksize not absolute"}, false},
    {"a reference gets the default", "stackref.o", 0, 0x8000, {}, true},
  };
  for (const stack_case &c : cases)
    {
      SCOPED_TRACE (c.title);
      dynamic_link link (OXEL_OUTPUT_PIE);
      link.info ().stack_size = c.stack_size;
      ASSERT_TRUE (link.add (c.object));
      captured_messages captured;
      ASSERT_TRUE (oxel_elf_stack_segment_size (link.output (), &link.info (), "__stacksize", 0x8000));
      EXPECT_EQ (link.info ().stack_size, c.expected);
      EXPECT_EQ (captured.lines_without_folders (), c.messages);
      elf_link_hash_entry *h = link.driver ().entry ("__stacksize");
      ASSERT_NE (h, nullptr);
      EXPECT_EQ (h->type, STT_OBJECT);
      EXPECT_TRUE (h->def_by_object);
      EXPECT_EQ (h->base.kind == LINK_SYM_DEFINED && h->base.u.defined.section == &oxel_abs_section,
                 c.defined_absolute);
      if (c.defined_absolute)
        {
          EXPECT_EQ (h->base.u.defined.value, (oxel_vma) (c.object == std::string ("stack.o") ? 0x20000 : c.expected));
        }
    }
  // Without the legacy name only the default applies.
  dynamic_link link (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (oxel_elf_stack_segment_size (link.output (), &link.info (), nullptr, 0x4000));
  EXPECT_EQ (link.info ().stack_size, 0x4000);
}

TEST (elf_dynamic_script, a_library_symbol_without_type_and_size_is_reported)
{
  dynamic_link link (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (link.add ("ntref.o"));
  ASSERT_TRUE (link.add_needed ("libnotype.so"));
  captured_messages captured;
  ASSERT_TRUE (link.size (nullptr));
  EXPECT_EQ (captured.lines (), (lines {"warning: type and size of dynamic symbol `nt' are not defined"}));
  // A library symbol with its type says nothing.
  dynamic_link typed (OXEL_OUTPUT_PIE);
  ASSERT_TRUE (typed.add ("refs.o"));
  ASSERT_TRUE (typed.add_needed ("libext.so"));
  captured_messages quiet;
  ASSERT_TRUE (typed.size (nullptr));
  EXPECT_EQ (quiet.lines (), lines {});
}
