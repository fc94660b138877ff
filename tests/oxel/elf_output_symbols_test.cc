// The symbols a final ELF link writes: staged through one routine (names in
// the string builder, unique local names, shared objects' default versions
// written with one '@'), the walk over the link table in its locals and
// globals passes (which entries .symtab gets, their values against the
// output sections, their binding), the errors of that walk, and the
// .dynsym, .hash and .gnu.version entries of dynamic symbols. Inputs are
// llvm-mc objects (tests/oxel/fixtures/elfout/make-fixtures.sh) and the
// shared libraries of the symbol-input tests, placed in output sections of
// the same names as a linker script would place them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "elflink/output-symbols.h"
#include "oxel-test-support.h"
#include "parallel.h"
#include "test-files.h"

namespace
{
constexpr const char *freebsd = "elf64-powerpc-freebsd";
using lines = std::vector<std::string>;

std::string
input (const std::string &name)
{
  return fixture_path (name.find ('/') == std::string::npos ? "elfout/" + name : name);
}

// A link whose inputs are placed, ready for the symbol passes of its final
// link: every input section goes to an output section of its name (in the
// order first seen, each output section at its own 64 KiB boundary from
// 0x10000000), output sections numbered from 1, .symtab after them.
class symbol_link
{
public:
  explicit symbol_link (oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE) : link_ (freebsd, kind)
  {
    final_.link_info = &link_.info ();
    final_.output_file = link_.info ().output_file;
    final_.symbol_strings = _oxel_elf_strtab_create ();
  }

  ~symbol_link ()
  {
    _oxel_elf_strtab_destroy (final_.symbol_strings);
    if (link_.table () != nullptr)
      {
        free (link_.table ()->output_strings);
        link_.table ()->output_strings = nullptr;
      }
    if (unique_)
      oxel_hash_table_destroy (&final_.local_name_table);
  }

  symbol_link (const symbol_link &) = delete;
  symbol_link &operator= (const symbol_link &) = delete;

  elf_link_driver &driver () { return link_; }
  oxel_link_info &info () { return link_.info (); }
  oxel *output () { return link_.info ().output_file; }
  elf_final_link_info *final_link () { return &final_; }

  void unique_names ()
  {
    ASSERT_TRUE (oxel_hash_table_init (&final_.local_name_table, local_name_entry_new, sizeof (local_name_entry)));
    unique_ = true;
    info ().unique_symbol = 1;
  }

  bool add (const std::string &name) { return link_.add (input (name)); }

  void place ()
  {
    unsigned index = 0;
    for (oxel *file = info ().first_input; file != nullptr; file = file->link_next)
      {
        if ((file->flags & DYNAMIC) != 0)
          continue;
        for (asection *s = file->sections; s != nullptr; s = s->next)
          {
            if ((s->flags & ALLOC) == 0)
              continue;
            asection *out = oxel_lookup_section (output (), s->name);
            if (out == nullptr)
              {
                out = oxel_add_section_with_flags (output (), s->name, s->flags & ~RELOC);
                ASSERT_NE (out, nullptr);
                out->vma = 0x10000000 + 0x10000 * (oxel_vma) index;
                oxel_elf_section_data (out)->this_idx = ++index;
                out->target_index = (int) index;
              }
            oxel_vma align = (oxel_vma) 1 << s->align_log2;
            out->size = (out->size + align - 1) & ~(align - 1);
            s->output_section = out;
            s->offset_in_output = out->size;
            out->size += s->size;
            if ((s->flags & THREAD_LOCAL) != 0 && link_.table ()->tls_section == nullptr)
              link_.table ()->tls_section = out;
          }
      }
    oxel_elf_object_data (output ())->symtab_index = index + 1;
  }

  int stage (const char *name, unsigned bind, unsigned type, uint32_t shndx = SHN_ABS, oxel_vma value = 0)
  {
    Elf_Internal_Sym symbol {};
    symbol.st_info = elf_st_info (bind, type);
    symbol.st_shndx = shndx;
    symbol.st_value = value;
    return elf_link_stage_symbol (&final_, name, &symbol, &oxel_abs_section, nullptr);
  }

  // The locals pass, then (when that succeeded) the globals pass; whether
  // both succeeded.
  bool walk (bool globals_too = true)
  {
    extsym_walk_state state {false, true, false, &final_};
    oxel_link_hash_walk (info ().link_table, elf_link_output_extsym, &state);
    if (state.walk_failed || !globals_too)
      return !state.walk_failed;
    first_global_ = output ()->symbol_count;
    state.locals_pass = false;
    oxel_link_hash_walk (info ().link_table, elf_link_output_extsym, &state);
    return !state.walk_failed;
  }

  uint32_t first_global () const { return first_global_; }

  // One line per staged symbol, in .symtab order:
  // "index name bind type visibility section value size".
  lines symtab ()
  {
    lines out;
    auto *staged = static_cast<elf_staged_symbol *> (link_.table ()->output_strings);
    for (uint32_t i = 0; i < output ()->symbol_count; i++)
      {
        const Elf_Internal_Sym &s = staged[i].symbol;
        // Until the final link enters them into the string builder, the
        // staged names are kept by address.
        const char *name
          = s.st_name == ELF_STAGED_NO_NAME ? "" : reinterpret_cast<const char *> ((uintptr_t) s.st_name);
        std::string section = s.st_shndx == SHN_UNDEF    ? "UND"
                              : s.st_shndx == SHN_ABS    ? "ABS"
                              : s.st_shndx == SHN_COMMON ? "COM"
                                                         : std::to_string (s.st_shndx);
        char text[200];
        snprintf (text, sizeof text, "%lu %s %u %u %u %s %#lx %lu", (unsigned long) i,
                  name != nullptr ? name : "?", elf_st_bind (s.st_info), elf_st_type (s.st_info),
                  elf_st_visibility (s.st_other), section.c_str (), (unsigned long) s.st_value,
                  (unsigned long) s.st_size);
        out.push_back (text);
      }
    return out;
  }

private:
  elf_link_driver link_;
  elf_final_link_info final_ {};
  bool unique_ = false;
  uint32_t first_global_ = 0;
};


// Binding and type numbers of the rows below.
// bind: 0 local, 1 global, 2 weak, 10 unique; type: 0 notype, 1 object,
// 2 func, 4 file, 6 TLS.

TEST (elf_output_symbols, locals_first_then_globals_with_values_in_output_sections)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("a.o"));
  ASSERT_TRUE (link.add ("b.o"));
  link.place ();
  // The dynamic step hides hd, as it does a hidden definition a shared
  // library sees.
  _oxel_elf_make_symbol_local (&link.info (), link.driver ().entry ("hd"), true);
  // The driver's null symbol and one input's file symbol come first.
  ASSERT_EQ (link.stage (nullptr, STB_LOCAL, STT_NOTYPE, SHN_UNDEF), 1);
  ASSERT_EQ (link.stage ("a.o", STB_LOCAL, STT_FILE), 1);
  link.final_link ()->file_sym_count = 1;
  ASSERT_TRUE (link.walk ());
  EXPECT_EQ (link.first_global (), 4u);
  // hd (made local) follows an unnamed file symbol; the
  // undefined ext is not dynamic and stays out of an executable's .symtab,
  // as does the weak wu that no output relocation uses. .data: a.o at 0,
  // b.o at 0x18 (section 2, 0x10010000); .tbss (section 3) is the first TLS
  // section, so tv's value is its offset there.
  lines expected = {
    "0  0 0 0 UND 0 0",
    "1 a.o 0 4 0 ABS 0 0",
    "2  0 4 0 ABS 0 0",
    "3 hd 0 1 0 2 0x10010028 8",
  };
  lines rows = link.symtab ();
  ASSERT_GE (rows.size (), 4u);
  EXPECT_EQ (lines (rows.begin (), rows.begin () + 4), expected);
  lines globals (rows.begin () + 4, rows.end ());
  std::sort (globals.begin (), globals.end (), [] (const std::string &x, const std::string &y) {
    return x.substr (x.find (' ')) < y.substr (y.find (' '));
  });
  for (std::string &row : globals)
    row = row.substr (row.find (' ') + 1);
  EXPECT_EQ (globals, (lines{
                        "bd 1 1 0 2 0x10010020 8",
                        "gd 1 1 0 2 0x10010008 8",
                        "main 1 2 0 1 0x10000000 12",
                        "tv 1 6 0 3 0 16",
                      }));
  EXPECT_EQ (link.driver ().entry ("main")->output_index, 4 + (int64_t) std::distance (
                                                                    rows.begin () + 4,
                                                                    std::find_if (rows.begin () + 4, rows.end (),
                                                                                  [] (const std::string &r) {
                                                                                    return r.find (" main ") != std::string::npos;
                                                                                  })));
  EXPECT_EQ (link.driver ().entry ("ext")->output_index, -1);
}

TEST (elf_output_symbols, relocatable_output_keeps_undefined_symbols_and_section_offsets)
{
  symbol_link link (OXEL_OUTPUT_RELOCATABLE);
  ASSERT_TRUE (link.add ("a.o"));
  ASSERT_TRUE (link.add ("b.o"));
  ASSERT_TRUE (link.add ("common.o"));
  link.place ();
  ASSERT_EQ (link.stage (nullptr, STB_LOCAL, STT_NOTYPE, SHN_UNDEF), 1);
  ASSERT_TRUE (link.walk ());
  lines rows = link.symtab ();
  lines names;
  for (std::string &row : rows)
    row = row.substr (row.find (' ') + 1);
  std::sort (rows.begin () + 1, rows.end ());
  // The hidden hd stays global for a later link; ext is written (a later
  // link resolves it), the weak wu is still left out: no output relocation
  // refers to it. Values are section offsets.
  EXPECT_EQ (rows, (lines{
                     " 0 0 0 UND 0 0",
                     "bd 1 1 0 2 0x20 8",
                     "cm 1 1 0 COM 0x10 24",
                     "ext 1 0 0 UND 0 0",
                     "gd 1 1 0 2 0x8 8",
                     "hd 1 1 2 2 0x28 8",
                     "main 1 2 0 1 0 12",
                     "tv 1 6 0 3 0 16",
                   }));
}

TEST (elf_output_symbols, an_undefined_weak_symbol_is_written_once_an_output_relocation_uses_it)
{
  symbol_link link (OXEL_OUTPUT_RELOCATABLE);
  ASSERT_TRUE (link.add ("a.o"));
  link.place ();
  link.driver ().entry ("wu")->has_output_reloc = 1;
  ASSERT_TRUE (link.walk ());
  bool found = false;
  for (const std::string &row : link.symtab ())
    found |= row.find (" wu 2 0 0 UND 0 0") != std::string::npos;
  EXPECT_TRUE (found);
}

struct strip_case
{
  const char *title;
  unsigned strip_mode;
  std::vector<const char *> keep;
  bool strip_discarded;
  lines written;                // sorted names of the globals pass
};

const strip_case strip_cases[] = {
  {"no stripping", 0, {}, false, {"bd", "gd", "hd", "main", "tv"}},
  {"strip all", 3, {}, false, {}},
  {"strip all but the keep set", 2, {"gd", "tv"}, false, {"gd", "tv"}},
  {"strip-discarded drops the symbols of a discarded section", 0, {}, true, {"gd", "main", "tv"}},
  {"a discarded section's symbols stay by default", 0, {}, false, {"bd", "gd", "hd", "main", "tv"}},
};

TEST (elf_output_symbols, strip_settings_filter_the_globals)
{
  for (const strip_case &c : strip_cases)
    {
      SCOPED_TRACE (c.title);
      symbol_link link;
      ASSERT_TRUE (link.add ("a.o"));
      ASSERT_TRUE (link.add ("b.o"));
      link.place ();
      link.info ().strip_mode = c.strip_mode;
      link.info ().strip_discarded = c.strip_discarded;
      oxel_hash_table keep;
      ASSERT_TRUE (oxel_hash_table_init (&keep, oxel_hash_make_entry, sizeof (oxel_hash_entry)));
      for (const char *name : c.keep)
        ASSERT_NE (oxel_hash_lookup (&keep, name, true, true), nullptr);
      link.info ().keep_names = &keep;
      // b.o's .data was a duplicate the link dropped.
        oxel_lookup_section (link.driver ().entry ("bd")->base.u.defined.section->owner, ".data")->output_section
          = &oxel_abs_section;
      ASSERT_TRUE (link.walk (false));
      uint32_t locals = link.output ()->symbol_count;
      ASSERT_TRUE (link.walk ());
      lines names;
      lines rows = link.symtab ();
      for (size_t i = locals; i < rows.size (); i++)
        {
          std::string row = rows[i].substr (rows[i].find (' ') + 1);
          names.push_back (row.substr (0, row.find (' ')));
        }
      std::sort (names.begin (), names.end ());
      EXPECT_EQ (names, c.written);
      link.info ().keep_names = nullptr;
      oxel_hash_table_destroy (&keep);
    }
}

TEST (elf_output_symbols, unique_local_names_count_in_hexadecimal)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("a.o"));
  link.place ();
  link.unique_names ();
  for (int i = 0; i < 11; i++)
    ASSERT_EQ (link.stage ("tmp", STB_LOCAL, STT_OBJECT), 1);
  ASSERT_EQ (link.stage ("tmp", STB_GLOBAL, STT_OBJECT), 1);
  ASSERT_EQ (link.stage ("x.c", STB_LOCAL, STT_FILE), 1);
  ASSERT_EQ (link.stage ("x.c", STB_LOCAL, STT_FILE), 1);
  lines names;
  for (const std::string &row : link.symtab ())
    {
      std::string rest = row.substr (row.find (' ') + 1);
      names.push_back (rest.substr (0, rest.find (' ')));
    }
  // Only locals get numbers; file symbols keep their names.
  EXPECT_EQ (names, (lines{"tmp.0", "tmp.1", "tmp.2", "tmp.3", "tmp.4", "tmp.5", "tmp.6", "tmp.7", "tmp.8", "tmp.9",
                           "tmp.a", "tmp", "x.c", "x.c"}));
}

TEST (elf_output_symbols, staging_grows_the_array_and_notes_ifunc_and_unique_symbols)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("a.o"));
  link.place ();
  // The builder keeps the names without copying them.
  std::vector<std::string> names;
  for (int i = 0; i < 100; i++)
    names.push_back ("s" + std::to_string (i));
  for (const std::string &name : names)
    ASSERT_EQ (link.stage (name.c_str (), STB_GLOBAL, STT_OBJECT), 1);
  EXPECT_EQ (link.output ()->symbol_count, 100u);
  EXPECT_GE (link.driver ().table ()->output_string_capacity, 100u);
  lines rows = link.symtab ();
  EXPECT_EQ (rows.front (), "0 s0 1 1 0 ABS 0 0");
  EXPECT_EQ (rows.back (), "99 s99 1 1 0 ABS 0 0");
  uint32_t &flags = oxel_elf_object_data (link.output ())->flag_word;
  EXPECT_EQ (flags & (ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE), 0u);
  ASSERT_EQ (link.stage ("f", STB_GLOBAL, STT_GNU_IFUNC), 1);
  EXPECT_EQ (flags & (ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE), ELF_OBJECT_USES_IFUNC);
  ASSERT_EQ (link.stage ("u", STB_GNU_UNIQUE, STT_OBJECT), 1);
  EXPECT_EQ (flags & (ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE),
             ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE);
}

TEST (elf_output_symbols, a_shared_objects_default_version_is_written_with_one_at)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("elflink/libv.so"));
  ASSERT_TRUE (link.add ("elflink/refs.o"));
  link.place ();
  elf_link_hash_entry *entry = link.driver ().entry ("foo@@V2");
  ASSERT_NE (entry, nullptr);
  ASSERT_TRUE (entry->def_by_shared);
  Elf_Internal_Sym symbol {};
  symbol.st_info = elf_st_info (STB_GLOBAL, STT_FUNC);
  ASSERT_EQ (elf_link_stage_symbol (link.final_link (), "foo@@V2", &symbol, &oxel_und_section, entry), 1);
  ASSERT_EQ (elf_link_stage_symbol (link.final_link (), "foo@V1", &symbol, &oxel_und_section, entry), 1);
  EXPECT_EQ (link.symtab (), (lines{"0 foo@V2 1 2 0 UND 0 0", "1 foo@V1 1 2 0 UND 0 0"}));
}

struct error_case
{
  const char *title;
  std::vector<const char *> inputs;
  const char *force_local;      // a symbol a version script makes local, or null
  oxel_output_kind kind;
  bool succeeds;
  lines messages;
  lines events;
};

const error_case error_cases[] = {
  {"a hidden symbol no input defines",
   {"hidref.o"},
   nullptr,
   OXEL_OUTPUT_EXECUTABLE,
   false,
   {"a.out: hidden symbol `f' isn't defined"},
   {}},
  {"relocatable output may leave it undefined", {"hidref.o"}, nullptr, OXEL_OUTPUT_RELOCATABLE, true, {}, {}},
  {"a hidden definition a shared library refers to",
   {"elflink/libhid.so", "elflink/hdef.o"},
   nullptr,
   OXEL_OUTPUT_EXECUTABLE,
   false,
   {"a.out: hidden symbol `h' in hdef.o is referenced by DSO"},
   {}},
  {"a definition a version script made local",
   {"elflink/libhid.so", "elflink/defh.o"},
   "h",
   OXEL_OUTPUT_EXECUTABLE,
   false,
   {"a.out: local symbol `h' in defh.o is referenced by DSO"},
   {}},
  {"a shared library may refer to a local of a shared output",
   {"elflink/libhid.so", "elflink/hdef.o"},
   nullptr,
   OXEL_OUTPUT_SHARED,
   true,
   {},
   {}},
  {"a shared library's reference nothing defines goes to the linker",
   {"elflink/libhid.so"},
   nullptr,
   OXEL_OUTPUT_EXECUTABLE,
   true,
   {},
   {"unresolved h by libhid.so error"}},
};

TEST (elf_output_symbols, errors_of_the_walk)
{
  for (const error_case &c : error_cases)
    {
      SCOPED_TRACE (c.title);
      symbol_link link (c.kind);
      for (const char *name : c.inputs)
        ASSERT_TRUE (link.add (name));
      link.place ();
      if (c.force_local != nullptr)
        _oxel_elf_make_symbol_local (&link.info (), link.driver ().entry (c.force_local), true);
      link.driver ().clear_events ();
      captured_messages captured;
      EXPECT_EQ (link.walk (), c.succeeds);
      EXPECT_EQ (captured.lines_without_folders (), c.messages);
      EXPECT_EQ (link.driver ().events (), c.events);
      if (!c.succeeds)
        {
          EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
        }
    }
}

TEST (elf_output_symbols, an_ignored_or_warned_shared_reference)
{
  for (int mode = 0; mode < 2; mode++)
    {
      symbol_link link;
      ASSERT_TRUE (link.add ("elflink/libhid.so"));
      link.place ();
      link.info ().ignore_unresolved_in_shared = mode == 0;
      link.info ().warn_unresolved = mode == 1;
      link.driver ().clear_events ();
      ASSERT_TRUE (link.walk ());
      EXPECT_EQ (link.driver ().events (), mode == 0 ? lines{} : lines{"unresolved h by libhid.so warning"});
      // Only a shared library refers to it: .symtab leaves it out.
      EXPECT_EQ (link.symtab (), lines{});
    }
}

TEST (elf_output_symbols, too_many_sections_for_dynsym)
{
  symbol_link link;
  Elf_Internal_Sym symbol {};
  for (uint32_t index : {1u, 0xfeffu, SHN_ABS, SHN_COMMON, SHN_UNDEF})
    {
      symbol.st_shndx = index;
      EXPECT_TRUE (elf_check_dynsym_section_index (link.output (), &symbol)) << index;
    }
  captured_messages captured;
  symbol.st_shndx = 0xff00;
  EXPECT_FALSE (elf_check_dynsym_section_index (link.output (), &symbol));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNREPRESENTABLE);
  EXPECT_EQ (captured.lines_without_folders ().size (), 1u);
  EXPECT_NE (captured.lines_without_folders ().front ().find ("a.out: too many sections: "), std::string::npos);
  EXPECT_NE (captured.lines_without_folders ().front ().find (" (>= 65280)"), std::string::npos);
}

// The dynamic symbol tables as the dynamic sizing step leaves them: .dynsym
// with room for the null symbol and the dynamic entries, .hash with
// BUCKETS buckets of WIDTH-byte words, .gnu.version.
struct dynamic_tables
{
  asection *dynsym, *hash, *versym;
};

dynamic_tables
make_dynamic_tables (symbol_link &link, unsigned width, unsigned buckets, unsigned symbols)
{
  oxel *output = link.output ();
  elf_link_global_table *table = link.driver ().table ();
  auto make = [&] (const char *name, oxel_size_type size) {
    asection *s = oxel_add_section_with_flags (output, name, ALLOC | LOAD | CONTENTS | IN_MEMORY);
    s->size = size;
    s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, size));
    s->output_section = s;
    return s;
  };
  dynamic_tables t;
  t.dynsym = make (".dynsym", 24 * symbols);
  t.hash = make (".hash", (oxel_size_type) width * (2 + buckets + symbols));
  oxel_elf_section_data (t.hash)->this_hdr.sh_entsize = width;
  t.versym = make (".gnu.version", 2 * symbols);
  table->dynamic_sections_made = true;
  table->dynsym_section = t.dynsym;
  table->hash_bucket_count = buckets;
  link.final_link ()->hash_section = t.hash;
  link.final_link ()->versym_section = t.versym;
  return t;
}

uint64_t
word (const oxel_byte *p, unsigned width)
{
  return oxel_get_bits (p, (int) width * 8, true);
}

TEST (elf_output_symbols, dynamic_symbols_fill_dynsym_hash_and_versions)
{
  for (unsigned width : {4u, 8u})
    {
      SCOPED_TRACE (width);
      symbol_link link;
      ASSERT_TRUE (link.add ("a.o"));
      ASSERT_TRUE (link.add ("b.o"));
      link.place ();
      dynamic_tables t = make_dynamic_tables (link, width, 3, 4);
      // gd and bd land in bucket 1, ext in bucket 2: bd is entered after gd
      // or before it, and the chain keeps both.
      struct
      {
        const char *name;
        int64_t index;
        uint64_t hash;
        uint64_t dynstr;
      } dynamic[] = {{"gd", 1, 4, 10}, {"bd", 2, 7, 20}, {"ext", 3, 5, 30}};
      for (auto &d : dynamic)
        {
          elf_link_hash_entry *e = link.driver ().entry (d.name);
          e->dynamic_index = d.index;
          e->name_hash = d.hash;
          e->dynstr_offset = d.dynstr;
        }
      ASSERT_TRUE (link.walk ());

      // .dynsym entry 1 is gd: name offset, info, section, value, size.
      const oxel_byte *gd = t.dynsym->contents + 24;
      EXPECT_EQ (oxel_get_bits (gd, 32, true), 10u);
      EXPECT_EQ (gd[4], elf_st_info (STB_GLOBAL, STT_OBJECT));
      EXPECT_EQ (oxel_get_bits (gd + 6, 16, true), 2u);
      EXPECT_EQ (oxel_get_bits (gd + 8, 64, true), 0x10010008u);
      EXPECT_EQ (oxel_get_bits (gd + 16, 64, true), 8u);
      const oxel_byte *ext = t.dynsym->contents + 3 * 24;
      EXPECT_EQ (oxel_get_bits (ext, 32, true), 30u);
      EXPECT_EQ (oxel_get_bits (ext + 6, 16, true), 0u);

      // .hash: buckets after the two count words, then one chain word per
      // symbol.
      const oxel_byte *h = t.hash->contents;
      auto bucket = [&] (unsigned b) { return word (h + (2 + b) * width, width); };
      auto chain = [&] (unsigned i) { return word (h + (2 + 3 + i) * width, width); };
      EXPECT_EQ (bucket (0), 0u);
      EXPECT_EQ (bucket (2), 3u);
      EXPECT_EQ (chain (3), 0u);
      uint64_t head = bucket (1);
      ASSERT_TRUE (head == 1 || head == 2);
      EXPECT_EQ (chain (head), 3 - head);
      EXPECT_EQ (chain (3 - head), 0u);

      // .gnu.version: regular definitions and the undefined ext get 1.
      for (unsigned i = 1; i <= 3; i++)
        EXPECT_EQ (oxel_get_bits (t.versym->contents + 2 * i, 16, true), 1u) << i;

      // The dynamic undefined ext is also written to .symtab.
      bool ext_in_symtab = false;
      for (const std::string &row : link.symtab ())
        ext_in_symtab |= row.find (" ext 1 0 0 UND 0 0") != std::string::npos;
      EXPECT_TRUE (ext_in_symtab);
    }
}

TEST (elf_output_symbols, version_indexes_of_regular_definitions)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("a.o"));
  link.place ();
  dynamic_tables t = make_dynamic_tables (link, 4, 1, 2);
  oxel_version_tree node {};
  node.vernum = 2;
  elf_link_hash_entry *gd = link.driver ().entry ("gd");
  gd->dynamic_index = 1;
  elf_entry_set_version_node (&link.info (), gd, &node);
  gd->version_state = ELF_VERSION_HIDDEN;
  link.info ().create_default_symver = 1;
  ASSERT_TRUE (link.walk ());
  // Node 2 + 1, one more for the default definition, and the hidden bit.
  EXPECT_EQ (oxel_get_bits (t.versym->contents + 2, 16, true), 0x8004u);
}

TEST (elf_output_symbols, a_dynamic_index_past_the_tables_fails_the_walk)
{
  symbol_link link;
  ASSERT_TRUE (link.add ("a.o"));
  link.place ();
  make_dynamic_tables (link, 4, 1, 2);
  link.driver ().entry ("gd")->dynamic_index = 2;
  captured_messages captured;
  EXPECT_FALSE (link.walk ());
  EXPECT_EQ (captured.lines_without_folders (),
             lines{"a.out: dynamic symbol `gd' (index 2) does not fit in section .dynsym"});
}

TEST (elf_output_symbols, a_versioned_name_without_version_section)
{
  symbol_link link (OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (link.add ("vref.o"));
  link.place ();
  make_dynamic_tables (link, 4, 1, 2);
  elf_link_hash_entry *e = link.driver ().entry ("bar@V9");
  ASSERT_NE (e, nullptr);
  e->dynamic_index = 1;
  captured_messages captured;
  EXPECT_FALSE (link.walk ());
  EXPECT_EQ (captured.lines_without_folders (),
             lines{"a.out: no symbol version section for versioned symbol `bar@V9'"});
}
// The globals pass made ahead on the threads stages what the walk in order
// stages, in its order, and gives the entries the same indexes: with room
// for every symbol, where whole pieces take their places at once, and with
// room for few, where the staged array grows while such pieces still wait
// for their symbols.
TEST (elf_output_symbols, the_globals_made_ahead_are_those_of_the_walk_in_order)
{
  constexpr int globals = 70000;
  std::string source = "\t.data\n";
  for (int i = 0; i < globals; i++)
    source += "\t.globl g" + std::to_string (i) + "\ng" + std::to_string (i) + ":\n\t.quad " + std::to_string (i) + "\n";
  struct staged
  {
    lines rows;
    std::vector<int64_t> indexes;
  };
  // The symbols a link of the object stages, with the globals pass made
  // ahead in staged symbols of ROOM entries, or in order.
  auto link_globals = [&] (bool ahead, uint64_t room) {
    staged out;
    symbol_link link;
    oxel *many = link.driver ().assemble ("many.o", source, {"-triple=powerpc64-unknown-freebsd14.4"});
    EXPECT_TRUE (many != nullptr && link.driver ().enter (many));
    link.place ();
    EXPECT_EQ (link.stage (nullptr, STB_LOCAL, STT_NOTYPE, SHN_UNDEF), 1);
    elf_link_global_table *table = link.driver ().table ();
    void *grown = realloc (table->output_strings, room * sizeof (elf_staged_symbol));
    EXPECT_NE (grown, nullptr);
    table->output_strings = grown;
    table->output_string_capacity = room;
    extsym_walk_state state {false, false, false, link.final_link ()};
    if (ahead)
      {
        EXPECT_GT (_oxel_link_hash_walk_ahead_slots (link.info ().link_table), 0u);
        EXPECT_TRUE (elf_link_output_globals (&state));
      }
    else
      {
        oxel_link_hash_walk (link.info ().link_table, elf_link_output_extsym, &state);
        EXPECT_FALSE (state.walk_failed);
      }
    out.rows = link.symtab ();
    for (int i = 0; i < globals; i++)
      out.indexes.push_back (link.driver ().entry (("g" + std::to_string (i)).c_str ())->output_index);
    return out;
  };
  xparallel_set_thread_limit (3);
  staged in_order = link_globals (false, globals + 1);
  ASSERT_EQ (in_order.rows.size (), (size_t) globals + 1);
  for (uint64_t room : {uint64_t (globals + 1), uint64_t (1000)})
    {
      SCOPED_TRACE (room);
      staged made = link_globals (true, room);
      EXPECT_TRUE (made.rows == in_order.rows);
      EXPECT_TRUE (made.indexes == in_order.indexes);
    }
  xparallel_set_thread_limit (0);
}
} // namespace
