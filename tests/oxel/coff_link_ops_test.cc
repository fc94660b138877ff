// The link-time operations of the generic COFF layer, which no vector
// installs: the keys of link-once sections, and garbage collection with its
// sweep over a generated object (fixtures/xcoff/make-gc-inputs.py) read as
// a plain COFF input.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"
#include "xcoff/xcoff.h"

namespace
{
std::vector<std::string> link_errors;

void
record_error (oxel_link_info *, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  std::string text;
  _oxel_doprnt (oxel_test_append, &text, format, args);
  va_end (args);
  link_errors.push_back (text);
}

oxel_link_hooks
hooks ()
{
  oxel_link_hooks h {};
  h.report_error = record_error;
  return h;
}

// The XCOFF vector in the plain COFF flavour, which the collector and the
// group rule look for.
const oxel_format_vector &
plain_coff_vector ()
{
  static oxel_format_vector v = [] {
    oxel_format_vector copy = oxel_aixcoff_rs6000_vec;
    copy.flavour = OXEL_FLAVOUR_COFF;
    return copy;
  }();
  return v;
}

struct object_files
{
  scratch_dir dir;
  std::vector<oxel *> files;
  ~object_files ()
  {
    for (oxel *f : files)
      oxel_close_without_writing (f);
    oxel_linked_once_table_close ();
  }
  oxel *make (flagword flags = 0, bool plain = false)
  {
    std::string path = dir.file ("f" + std::to_string (files.size ()) + ".o");
    oxel *f = oxel_open_for_writing (path.c_str (), "aixcoff-rs6000");
    EXPECT_TRUE (f != nullptr && oxel_assign_format (f, OXEL_KIND_OBJECT));
    f->flags |= flags;
    if (plain)
      f->vector = &plain_coff_vector ();
    files.push_back (f);
    return f;
  }
};

asection *
section_in (oxel *file, const char *name, flagword flags, const char *group = nullptr)
{
  asection *s = oxel_add_section_with_flags (file, name, flags);
  if (group != nullptr)
    {
      auto *cache = static_cast<coff_section_cache *> (oxel_arena_zalloc (file, sizeof (coff_section_cache)));
      cache->group_name = group;
      s->format_data = cache;
    }
  return s;
}

// Which section of a link-once name, group or plugin file drops which.
TEST (CoffLinkOps, LinkOnceKeys)
{
  object_files objects;
  oxel_link_hooks h = hooks ();
  oxel_link_info info {};
  info.hooks = &h;
  oxel *a = objects.make ();
  oxel *b = objects.make ();
  oxel *plugin = objects.make (OXEL_PLUGIN);
  oxel *grouped = objects.make (0, true);
  oxel *grouped2 = objects.make (0, true);
  struct row
  {
    oxel *file;
    const char *name;
    flagword flags;
    const char *group;
    bool dropped;
    int kept;   // the row whose section is kept instead, or -1
  };
  const row rows[] = {
    {a, ".gnu.linkonce.t.foo", LINK_ONCE, nullptr, false, -1},
    // The same key, another name: both stay.
    {b, ".gnu.linkonce.r.foo", LINK_ONCE, nullptr, false, -1},
    {b, ".gnu.linkonce.t.foo", LINK_ONCE, nullptr, true, 0},
    // No '.' after the prefix: the whole name is the key.
    {a, ".gnu.linkonce.nodot", LINK_ONCE, nullptr, false, -1},
    {b, ".gnu.linkonce.nodot", LINK_ONCE, nullptr, true, 3},
    {a, "plain", 0, nullptr, false, -1},
    {b, "plain", 0, nullptr, false, -1},
    {a, "grouped", LINK_ONCE | GROUP, nullptr, false, -1},
    {b, "grouped", LINK_ONCE | GROUP, nullptr, false, -1},
    // A plugin file's section matches whatever was kept under its key: the
    // newest first.
    {plugin, ".gnu.linkonce.d.foo", LINK_ONCE, nullptr, true, 1},
    // Plain COFF sections of a group are keyed by the group's name and
    // match only sections of a group with their own name.
    {grouped, "sec1", LINK_ONCE, "grp", false, -1},
    {grouped2, "sec2", LINK_ONCE, "grp", false, -1},
    {grouped2, "sec1", LINK_ONCE, "grp", true, 10},
    {b, "grp", LINK_ONCE, nullptr, false, -1},
  };
  std::vector<asection *> sections;
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.name);
      asection *s = section_in (r.file, r.name, r.flags, r.group);
      sections.push_back (s);
      EXPECT_EQ (coff_keep_first_linked (r.file, s, &info), r.dropped);
      if (r.kept >= 0)
        {
          EXPECT_EQ (s->kept_section, sections[r.kept]);
          EXPECT_EQ (s->output_section, &oxel_abs_section);
        }
      EXPECT_STREQ (coff_section_group_name (r.file, s), r.group);
    }
  // A section already dropped is not looked at again.
  EXPECT_FALSE (coff_keep_first_linked (b, sections[2], &info));
  EXPECT_TRUE (link_errors.empty ());
}

// File header, the auxiliary header unless the output is relocatable, and
// one header per section.
TEST (CoffLinkOps, HeaderSizes)
{
  object_files objects;
  oxel *file = objects.make ();
  section_in (file, ".text", 0);
  section_in (file, ".data", 0);
  oxel_link_info info {};
  info.output_kind = OXEL_OUTPUT_RELOCATABLE;
  EXPECT_EQ (coff_headers_size (file, &info), 20 + 2 * 40);
  info.output_kind = OXEL_OUTPUT_EXECUTABLE;
  EXPECT_EQ (coff_headers_size (file, &info), 20 + 72 + 2 * 40);
}

oxel_hash_entry *
make_coff_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (coff_link_hash_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    memset (reinterpret_cast<char *> (entry) + sizeof (oxel_hash_entry), 0,
            sizeof (coff_link_hash_entry) - sizeof (oxel_hash_entry));
  return entry;
}

// Roots by name and by symbol, marking through relocations (a chain of
// 20,000 sections too), the sweep and its report, and the symbols of swept
// sections hidden.
TEST (CoffLinkOps, GarbageCollectionSweeps)
{
  scratch_dir dir;
  std::string path = dir.file ("gc.o");
  run_result made = run_program ("/usr/bin/python3",
                                 {std::string (FIXTURE_DIR) + "/xcoff/make-gc-inputs.py", path, "20000"});
  ASSERT_EQ (made.status, 0) << made.err;
  oxel *input = oxel_open_for_reading (path.c_str (), "aixcoff-rs6000");
  ASSERT_TRUE (input != nullptr && oxel_probe_format (input, OXEL_KIND_OBJECT));
  input->vector = &plain_coff_vector ();
  ASSERT_GE (oxel_symtab_bound (input), 0);

  oxel *output = oxel_open_for_writing (dir.file ("out").c_str (), "aixcoff-rs6000");
  ASSERT_NE (output, nullptr);
  auto *table = static_cast<oxel_link_symbol_table *> (calloc (1, sizeof (oxel_link_symbol_table)));
  ASSERT_TRUE (_oxel_link_hash_table_setup (table, output, make_coff_entry, sizeof (coff_link_hash_entry)));
  auto define = [&] (const char *name, const char *section) {
    oxel_link_hash_entry *e = oxel_link_hash_lookup (table, name, true, false, false);
    e->kind = LINK_SYM_DEFINED;
    e->u.defined.section = oxel_lookup_section (input, section);
    return reinterpret_cast<coff_link_hash_entry *> (e);
  };
  coff_link_hash_entry *kept = define ("kept_sym", "byname");
  coff_link_hash_entry *swept = define ("swept_sym", "dropped");
  kept->symbol_class = swept->symbol_class = 2;

  oxel_link_hooks h = hooks ();
  oxel_symbol_name_list keep {nullptr, "kept_sym"};
  oxel_link_info info {};
  info.hooks = &h;
  info.link_table = table;
  info.first_input = input;
  info.gc_keep_symbols = &keep;
  info.print_gc_sections = 1;
  captured_messages messages;
  ASSERT_TRUE (coff_collect_garbage (output, &info));

  std::vector<std::string> excluded;
  unsigned chain_kept = 0;
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if (strncmp (s->name, "chain", 5) == 0)
      chain_kept += s->gc_marked && (s->flags & EXCLUDE) == 0;
    else if ((s->flags & EXCLUDE) != 0)
      excluded.push_back (s->name);
  EXPECT_EQ (excluded, (std::vector<std::string> {"dropped", "empty"}));
  EXPECT_EQ (chain_kept, 20000u);
  // An empty section goes without a word.
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"removing unused section 'dropped' in file 'gc.o'"}));
  EXPECT_EQ (kept->root.u.defined.section, oxel_lookup_section (input, "byname"));
  EXPECT_EQ (kept->symbol_class, 2);
  EXPECT_EQ (swept->root.u.defined.section, &oxel_und_section);
  EXPECT_EQ (swept->symbol_class, 106);
  EXPECT_TRUE (link_errors.empty ());

  oxel_close_without_writing (output);
  oxel_close_file (input);
}
}
