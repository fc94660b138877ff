// The ELF linker's symbol input: objects, shared libraries and archive
// members of big-endian 64-bit PowerPC entering an ELF link table, resolved
// by the ELF rules. Inputs come from llvm-mc, clang, ld.lld -shared and
// llvm-ar (tests/oxel/fixtures/elflink/make-fixtures.sh); every callback and
// message is recorded and compared as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "elflink/elf-link.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
using lines = std::vector<std::string>;

std::string
input (const std::string &name)
{
  return fixture_path ("elflink/" + name);
}

// The captured messages with the fixture folder taken out of file names.
lines
messages_of (const captured_messages &captured)
{
  // Every fixture path starts with this folder, so taking it out leaves bare file names and the
  // expected texts do not depend on where the tests are checked out.
  std::string folder = fixture_path ("elflink/");
  lines out;
  for (std::string line : captured.lines ())
    {
      // One message can name two files, as the TLS mismatches do, so the folder is erased until no
      // copy is left. The search may start again from the front each time because the line only
      // gets shorter.
      for (size_t at; (at = line.find (folder)) != std::string::npos;)
        line.erase (at, folder.size ());
      out.push_back (line);
    }
  return out;
}

// One link and what it must leave behind. The inputs are added in the order given, and the order
// is part of the case. File names in the expected texts are written without the vector's prefix;
// the test puts it in.
struct resolution_case
{
  const char *title;
  std::vector<const char *> inputs;
  // Concerns the last input alone: the inputs before it must load in either case.
  bool last_fails;
  lines events;
  lines messages;
  // Null where the last input is refused, since those cases check only the messages and the
  // events.
  const char *name;             // an entry to describe, or null
  // Compared as a prefix, so a case spells out only the fields it is about and the flags after
  // them stay open.
  const char *entry;            // its description's start
};

// Weak against strong and the first TLS mismatch are given in both orders, because the outcome
// must not depend on which file comes first. In a description "align" is a power of two: the
// common c of common_a.o has align 3, which is the 8 (2 to the 3rd) named in the alignment
// warning.
const resolution_case resolution_cases[] = {
  {"two strong definitions: one report, the first kept",
   {"strong_a.o", "strong_b.o"},
   false,
   {"multiple definition of dup in strong_b.o"},
   {},
   "dup",
   "dup def in strong_a.o(.data)+0 type 1 size 4"},
  {"a weak definition gives way to a strong one",
   {"weak_w.o", "strong_w.o"},
   false,
   {},
   {},
   "w",
   "w def in strong_w.o(.data)+0"},
  {"a weak definition never overrides a strong one",
   {"strong_w.o", "weak_w.o"},
   false,
   {},
   {},
   "w",
   "w def in strong_w.o(.data)+0"},
  {"a normal definition over commons: size and alignment warnings",
   {"common_a.o", "normal_b.o"},
   false,
   {"common x in normal_b.o kind 3 size 0", "common c in normal_b.o kind 3 size 0"},
   {"warning: size of symbol `x' changed from 4 in common_a.o to 8 in normal_b.o",
    "warning: NOTE: size discrepancies can cause real problems.  Investigation is advised.",
    "warning: alignment 2 of normal symbol `c' in normal_b.o is smaller than 8 used by the common definition in "
    "common_a.o",
    "warning: NOTE: alignment discrepancies can cause real problems.  Investigation is advised."},
   "c",
   "c def in normal_b.o(.data)+10 type 1 size 8"},
  {"commons keep the larger alignment",
   {"common_a.o"},
   false,
   {},
   {},
   "c",
   "c common size 8 align 3"},
  {"TLS definition against a non-TLS reference",
   {"tls_a.o", "tls_b.o"},
   true,
   {},
   {"t: TLS definition in tls_a.o section .tbss mismatches non-TLS reference in tls_b.o"},
   nullptr,
   nullptr},
  {"non-TLS reference, then the TLS definition",
   {"tls_b.o", "tls_a.o"},
   true,
   {},
   {"t: TLS definition in tls_a.o section .tbss mismatches non-TLS reference in tls_b.o"},
   nullptr,
   nullptr},
  {"TLS definition against a non-TLS definition",
   {"tls_a.o", "data_t.o"},
   true,
   {},
   {"t: TLS definition in tls_a.o section .tbss mismatches non-TLS definition in data_t.o section .data"},
   nullptr,
   nullptr},
  {"TLS reference against a non-TLS reference",
   {"tlsref.o", "tls_b.o"},
   true,
   {},
   {"t: TLS reference in tlsref.o mismatches non-TLS reference in tls_b.o"},
   nullptr,
   nullptr},
  {"TLS reference against a non-TLS definition",
   {"tlsref.o", "data_t.o"},
   true,
   {},
   {"t: TLS reference in tlsref.o mismatches non-TLS definition in data_t.o section .data"},
   nullptr,
   nullptr},
};

// The same cases for both 64-bit big-endian vectors: FreeBSD and Linux.
struct vector_choice
{
  const char *target;
  // Put before each fixture name, so the same case reads strong_a.o for one vector and
  // linux-strong_a.o for the other.
  const char *prefix;
};

class elf_link_resolution : public ::testing::TestWithParam<vector_choice>
{
};

TEST_P (elf_link_resolution, cases)
{
  // Each case gets a new link and a new message capture, so nothing carries over. A failed ASSERT
  // leaves the whole test, and the remaining cases for that vector are then not run.
  for (const resolution_case &c : resolution_cases)
    {
      SCOPED_TRACE (c.title);
      // Declared before the link so that it is already capturing while the link is set up, and is
      // destroyed only after the link is gone.
      captured_messages captured;
      elf_link_driver link (GetParam ().target);
      ASSERT_TRUE (link.ready ());
      for (size_t i = 0; i < c.inputs.size (); i++)
        {
          std::string name = std::string (GetParam ().prefix) + c.inputs[i];
          bool last = i + 1 == c.inputs.size ();
          // With last_fails set and two inputs, i = 0 expects true and i = 1 expects false.
          // Without it, true is expected each time.
          EXPECT_EQ (link.add (input (name)), !(last && c.last_fails)) << name;
        }
      lines messages = messages_of (captured);
      lines expected = c.messages;
      // Adds the prefix to each file name in the expected messages, taking a match only at the
      // start of the line or after a space. The step covers both name and prefix so the same name
      // is not found again: in "t: TLS definition in tls_a.o ..." the name is at 21, "linux-"
      // moves it to 27, and the search goes on at 21 + 7 + 6 = 34, just past it.
      for (std::string &line : expected)
        for (const char *file : c.inputs)
          for (size_t at = 0; (at = line.find (file, at)) != std::string::npos; at += strlen (file) + strlen (GetParam ().prefix))
            if (at == 0 || line[at - 1] == ' ')
              line.insert (at, GetParam ().prefix);
      EXPECT_EQ (messages, expected);
      lines events = link.events ();
      lines expected_events = c.events;
      // One insertion per file is enough here, since no expected event names the same file twice.
      for (std::string &line : expected_events)
        for (const char *file : c.inputs)
          if (size_t at = line.find (file); at != std::string::npos)
            line.insert (at, GetParam ().prefix);
      EXPECT_EQ (events, expected_events);
      if (c.name != nullptr)
        {
          elf_link_hash_entry *e = link.entry (c.name);
          ASSERT_NE (e, nullptr);
          std::string text = elf_link_driver::describe (e);
          std::string want = c.entry;
          for (const char *file : c.inputs)
            if (size_t at = want.find (file); at != std::string::npos)
              want.insert (at, GetParam ().prefix);
          // A description shorter than the wanted text fails as well, because substr then returns
          // less than was asked for. The full description is printed on a mismatch.
          EXPECT_EQ (text.substr (0, want.size ()), want) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (vectors, elf_link_resolution,
                          ::testing::Values (vector_choice {"elf64-powerpc-freebsd", ""},
                                             vector_choice {"elf64-powerpc", "linux-"}));

// The target of all the tests below; its fixtures are the ones without a prefix.
constexpr const char *freebsd = "elf64-powerpc-freebsd";

TEST (elf_link_shared, a_second_library_of_one_soname_is_read_once)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("libdup1.so")));
  // Skipping the duplicate still counts as success, so add returns true. That the library was
  // passed over shows only in the missing only2 and in the list of one below.
  ASSERT_TRUE (link.add (input ("libdup2.so")));
  EXPECT_NE (link.entry ("only1"), nullptr);
  EXPECT_EQ (link.entry ("only2"), nullptr);
  ASSERT_NE (link.table ()->loaded_shared_list, nullptr);
  EXPECT_EQ (link.table ()->loaded_shared_list->next, nullptr);
  // The recorded name is the soname both files share, not the name of the file that was opened,
  // and it is what the second library is matched by.
  EXPECT_STREQ (oxel_elf_get_library_name (link.table ()->loaded_shared_list->file), "libdup.so");
}

TEST (elf_link_shared, an_unused_as_needed_library_leaves_the_table_as_it_was)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("strong_a.o")));
  ASSERT_TRUE (link.add (input ("main.o")));
  // Taken after both objects are in, so the comparison covers the whole table as it stood just
  // before the library was tried.
  std::string before = link.dump ();
  ASSERT_TRUE (link.add (input ("libunused.so"), LIB_AS_NEEDED));
  EXPECT_EQ (link.dump (), before);
  EXPECT_EQ (link.entry ("unused_sym"), nullptr);
  EXPECT_EQ (link.table ()->loaded_shared_list, nullptr);
  // Notice 0 comes first, then 1 when the library is dropped. A library that turns out to be
  // needed ends with 2 instead, as in the test with refs.o below.
  EXPECT_EQ (link.events (), (lines {"as-needed 0 libunused.so", "as-needed 1 libunused.so"}));
}

// The versions of an unneeded library's definitions, which live beside the
// table, go with its entries: nothing keeps them for an entry made later
// where one of those was.
TEST (elf_link_shared, an_unused_as_needed_library_leaves_no_versions_behind)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("strong_a.o")));
  ASSERT_TRUE (link.add (input ("libv.so"), LIB_AS_NEEDED));
  EXPECT_EQ (link.entry ("foo@@V2"), nullptr);
  // Checked before the second load, which fills in version data again.
  EXPECT_EQ (link.table ()->entry_extras, nullptr);
  // The same file, now without LIB_AS_NEEDED, must load in full: having been dropped once must not
  // make it count as already read.
  ASSERT_TRUE (link.add (input ("libv.so")));
  EXPECT_EQ (elf_entry_version_def (&link.info (), link.entry ("foo@@V2"))->node_name, std::string ("V2"));
}

TEST (elf_link_shared, an_as_needed_library_that_defines_a_reference_becomes_needed)
{
  elf_link_driver link (freebsd);
  // The reference has to be in the table before the library comes, since it is what makes the
  // library needed.
  ASSERT_TRUE (link.add (input ("refs.o")));
  ASSERT_TRUE (link.add (input ("libunused.so"), LIB_AS_NEEDED));
  EXPECT_EQ (link.events (), (lines {"as-needed 0 libunused.so", "map %! libunused.so refs.o unused_sym",
                                     "as-needed 2 libunused.so"}));
  elf_link_hash_entry *e = link.entry ("unused_sym");
  ASSERT_NE (e, nullptr);
  // ref_obj comes from refs.o and def_dyn from the library. The first dynamic symbol gets index 1,
  // because ELF reserves index 0 for the null symbol.
  EXPECT_EQ (elf_link_driver::describe (e),
             "unused_sym def in libunused.so(.data)+0 type 1 size 4 vis 0 ref_obj def_dyn dyn 1");
  ASSERT_NE (link.table ()->loaded_shared_list, nullptr);
  // The mode is a set of bits, so only this one is tested. It must be cleared once the library is
  // needed, although the library was added with it.
  EXPECT_EQ (oxel_elf_get_needed_mode (link.table ()->loaded_shared_list->file) & LIB_AS_NEEDED, 0u);
}

// The bytes of a fixture with the tag of its first dynamic entry TAG made
// NEW_TAG (the .dynamic of an ld.lld library, big-endian 64-bit).
std::string
retagged (const std::string &name, std::vector<std::pair<int64_t, int64_t>> changes)
{
  // Works on a copy in memory, so the fixture itself is not changed. The offsets used below are
  // those of the 64-bit ELF header and section header: section table offset at 0x28, section count
  // at 0x3c, 64 bytes per section header.
  std::string bytes = fixture_bytes ("elflink/" + name);
  uint64_t shoff = get_be (bytes, 0x28, 8);
  unsigned shnum = (unsigned) get_be (bytes, 0x3c, 2);
  for (unsigned i = 0; i < shnum; i++)
    {
      size_t h = shoff + i * 64;
      if (get_be (bytes, h + 4, 4) != 6)        // SHT_DYNAMIC
        continue;
      uint64_t offset = get_be (bytes, h + 0x18, 8);
      uint64_t size = get_be (bytes, h + 0x20, 8);
      // A dynamic entry is an 8-byte tag and an 8-byte value. Only the tag is rewritten, so a
      // DT_SONAME turned into DT_RPATH still points at the soname's string, which is then read as
      // a path.
      for (uint64_t at = offset; at + 16 <= offset + size; at += 16)
        for (auto &[from, to] : changes)
          if ((int64_t) get_be (bytes, at, 8) == from)
            {
              put_be (bytes, at, (uint64_t) to, 8);
              // Uses the change up, so only the first entry with that tag is altered. The list was
              // passed by value and the caller's copy stays as it was. The tag is read again for
              // each change, so a change must not start from a tag that an earlier one in the list
              // produces.
              from = -1;
            }
    }
  return bytes;
}

std::vector<std::string>
names (const oxel_link_needed_node *list)
{
  // Keeps the order of the list; a null list gives an empty vector.
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next)
    out.push_back (list->name);
  return out;
}

TEST (elf_link_shared, run_paths_win_over_rpaths)
{
  scratch_dir dir;
  // An empty list of changes is the library as built, with its run path alone. In the last case
  // both strings are rpaths, so the soname's text, libpaths.so, shows up as a second path.
  struct
  {
    std::vector<std::pair<int64_t, int64_t>> changes;
    std::vector<std::string> expected;
  } cases[] = {
    {{}, {"/opt/run"}},
    // The soname entry turned into DT_RPATH: the run path still wins.
    {{{DT_SONAME, DT_RPATH}}, {"/opt/run"}},
    // Only DT_RPATH entries: they are kept.
    {{{DT_SONAME, DT_RPATH}, {DT_RUNPATH, DT_RPATH}}, {"/opt/run", "libpaths.so"}},
  };
  for (auto &c : cases)
    {
      // Each case overwrites the same scratch file and reads it with a new link, so no earlier
      // library of that soname is on record.
      std::string path = dir.file ("libpaths.so");
      write_file (path, retagged ("libpaths.so", c.changes));
      elf_link_driver link (freebsd);
      ASSERT_TRUE (link.add (path));
      EXPECT_EQ (names (oxel_elf_link_runpath_list (nullptr, &link.info ())), c.expected);
    }
}

TEST (elf_link_shared, a_default_version_makes_the_other_spellings_indirect)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("libv.so")));
  for (const char *line : {"foo indirect -> foo@@V2", "foo@V2 indirect -> foo@@V2",
                           "foo@@V2 def in libv.so(.text)+4 type 2", "foo@V1 def in libv.so(.text)+0 type 2"})
    {
      // The text up to the first space is the entry to look up, and the whole line is the start of
      // its description: "foo@V2 indirect -> foo@@V2" looks up foo@V2. V1 is not the default
      // version, so foo@V1 stays a definition of its own.
      std::string name = std::string (line).substr (0, std::string (line).find (' '));
      elf_link_hash_entry *e = link.entry (name.c_str ());
      ASSERT_NE (e, nullptr) << name << "\n" << link.dump ();
      std::string text = elf_link_driver::describe (e);
      EXPECT_EQ (text.substr (0, strlen (line)), line);
    }
  EXPECT_EQ (elf_entry_version_def (&link.info (), link.entry ("foo@@V2"))->node_name, std::string ("V2"));

  // Two versions of one name share one .dynstr string.
  elf_link_hash_entry *v2 = link.entry ("foo@@V2");
  elf_link_hash_entry *v1 = link.entry ("foo@V1");
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), v2));
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), v1));
  EXPECT_NE (v2->dynstr_offset, 0u);
  // The string is the bare name "foo" for both, so they share an offset and the string counts 2
  // references. They are still two dynamic symbols with an index each.
  EXPECT_EQ (v1->dynstr_offset, v2->dynstr_offset);
  EXPECT_NE (v1->dynamic_index, v2->dynamic_index);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (link.table ()->dynamic_strings, v1->dynstr_offset), 2u);
}

TEST (elf_link_shared, a_reference_to_the_bare_name_reaches_the_default_version)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("refs.o")));
  ASSERT_TRUE (link.add (input ("libv.so")));
  // The entry that refs.o made for the bare name is still there, but it now only points on to the
  // versioned one.
  elf_link_hash_entry *foo = link.entry ("foo");
  ASSERT_NE (foo, nullptr);
  EXPECT_EQ (foo->base.kind, LINK_SYM_INDIRECT);
  elf_link_hash_entry *real = elf_follow_links (&link.info (), foo);
  EXPECT_STREQ (real->base.root.string, "foo@@V2");
  // The reference was recorded on foo before the library came. It has to move to the entry that
  // foo now leads to, otherwise the real symbol would look unused and get no dynamic index.
  EXPECT_TRUE (real->ref_by_object);
  EXPECT_NE (real->dynamic_index, -1);
}

TEST (elf_link_shared, a_hidden_definition_stays_local)
{
  {
    // A library refers to the object's hidden symbol: it is forced local,
    // never dynamic.
    elf_link_driver link (freebsd);
    ASSERT_TRUE (link.add (input ("hdef.o")));
    ASSERT_TRUE (link.add (input ("libhid.so")));
    elf_link_hash_entry *h = link.entry ("h");
    EXPECT_TRUE (h->forced_local);
    EXPECT_EQ (h->dynamic_index, -1);
    // The library's reference is still recorded, although it does not make the symbol dynamic.
    EXPECT_TRUE (h->ref_by_shared);
  }
  {
    // A hidden definition after a library's removes the library's.
    elf_link_driver link (freebsd);
    ASSERT_TRUE (link.add (input ("libdefh.so")));
    ASSERT_TRUE (link.add (input ("hdef.o")));
    elf_link_hash_entry *h = link.entry ("h");
    // The whole text is compared, so it also shows that def_dyn is absent: nothing of the
    // library's definition remains. Visibility 2 is STV_HIDDEN and -1 means no dynamic index.
    EXPECT_EQ (elf_link_driver::describe (h), "h def in hdef.o(.data)+0 type 1 size 4 vis 2 def_obj dyn -1");
  }
}

TEST (elf_link_shared, weak_data_and_its_strong_alias_become_dynamic_together)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("refs.o")));
  ASSERT_TRUE (link.add (input ("libweak.so")));
  elf_link_hash_entry *weak = link.entry ("wdata");
  elf_link_hash_entry *strong = link.entry ("sdata");
  ASSERT_NE (weak, nullptr);
  ASSERT_NE (strong, nullptr);
  EXPECT_TRUE (weak->is_weak_alias);
  // The aliases form a ring of two, weak to strong and back, so each can be reached from the
  // other; is_weak_alias tells which one is the weak name.
  EXPECT_EQ (weak->alias, strong);
  EXPECT_EQ (strong->alias, weak);
  // Both names must be dynamic. If an executable takes a copy of the data and only one name is
  // exported, the library goes on using its own copy through the other name.
  EXPECT_NE (weak->dynamic_index, -1);
  EXPECT_NE (strong->dynamic_index, -1);
}

TEST (elf_link_shared, a_shared_library_in_a_relocatable_link_is_refused)
{
  elf_link_driver link (freebsd, OXEL_OUTPUT_RELOCATABLE);
  EXPECT_FALSE (link.add (input ("libunused.so")));
  // The refusal shows as false from add, with the reason in the last error, which is read before
  // another library call can replace it.
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}

TEST (elf_link_archive, loads_the_members_ld_lld_traces)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("main.o")));
  ASSERT_TRUE (link.add (input ("libx.a")));
  // ld.lld --trace lists main.o and then the members it loaded.
  lines traced;
  // The expected list comes from a real linker's trace, so the members and their order are both
  // checked against it.
  std::string text = fixture_bytes ("elflink/trace.txt");
  for (size_t at = 0, end; (end = text.find ('\n', at)) != std::string::npos; at = end + 1)
    if (text.compare (at, end - at, "main.o") != 0)
      traced.push_back (text.substr (at, end - at));
  lines pulled;
  // Drops the first five characters of an event and everything from " for " on. With libx.a(m2.o)
  // starting at 5, " for " is at 17 and 17 - 5 = 12 characters remain, the member's name. This
  // needs every event of the link to have that form.
  for (const std::string &event : link.events ())
    pulled.push_back (event.substr (5, event.find (" for ") - 5));
  EXPECT_EQ (pulled, traced);
  // A member that is not loaded must leave no entry for its symbols.
  EXPECT_EQ (link.entry ("f3"), nullptr);
  // The 26 characters end inside the section's name, so the rest of that name and the offset are
  // left open.
  EXPECT_EQ (elf_link_driver::describe (link.entry ("f2")).substr (0, 26), "f2 def in libx.a(m2.o)(.te");
}

TEST (elf_link_archive, a_gnu_warning_section_reaches_the_linker)
{
  elf_link_driver link (freebsd);
  // The reference comes first, so the warning has to find a use that is already in the table. It
  // names wref.o, the file with the reference, and not warn.o, which carries the warning.
  ASSERT_TRUE (link.add (input ("wref.o")));
  ASSERT_TRUE (link.add (input ("warn.o")));
  EXPECT_EQ (link.events (), (lines {"warning \"f is deprecated\" for f in wref.o"}));
}

TEST (elf_link_table, hooks_act_on_single_entries)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.ready ());
  elf_link_global_table *table = link.table ();
  EXPECT_EQ (table->base.kind, OXEL_ELF_LINK_TABLE);
  // A new table already counts the null symbol, which is why the first real dynamic symbol below
  // gets index 1.
  EXPECT_EQ (table->dynamic_symbol_count, 1u);
  // Creates the entry if it is missing and does not follow links, so the test holds the very entry
  // it named even after that entry is made indirect.
  auto make = [&] (const char *name) {
    return elf_entry (oxel_link_hash_lookup (link.info ().link_table, name, true, true, false));
  };

  // Hiding an indirect-function symbol keeps its PLT state.
  elf_link_hash_entry *ifunc = make ("ifunc");
  ifunc->type = STT_GNU_IFUNC;
  ifunc->plt.refcount = 3;
  ifunc->needs_plt = 1;
  _oxel_elf_make_symbol_local (&link.info (), ifunc, true);
  EXPECT_EQ (ifunc->plt.refcount, 3);
  EXPECT_TRUE (ifunc->needs_plt);
  EXPECT_TRUE (ifunc->forced_local);

  // Folding an indirect entry whose GOT count is the initial one leaves the
  // direct entry's count alone; a larger one is added.
  elf_link_hash_entry *direct = make ("direct");
  elf_link_hash_entry *indirect = make ("indirect");
  // An indirect entry needs both its kind and its target set; the fold below is given the pair
  // directly.
  indirect->base.kind = LINK_SYM_INDIRECT;
  indirect->base.u.indirect.target = &direct->base;
  direct->got.refcount = 2;
  indirect->got = table->initial_got;
  _oxel_elf_copy_indirect_entry (&link.info (), direct, indirect);
  EXPECT_EQ (direct->got.refcount, 2);
  // The direct entry had 2, so it ends at 2 plus this whole count, not just the 5 by which it
  // exceeds the initial one. The indirect entry goes back to the initial count, so folding it
  // again would add nothing.
  indirect->got.refcount = table->initial_got.refcount + 5;
  // Set only for the second fold, to show that reference flags are passed on along with the
  // counts.
  indirect->ref_by_object = 1;
  _oxel_elf_copy_indirect_entry (&link.info (), direct, indirect);
  EXPECT_EQ (direct->got.refcount, 2 + table->initial_got.refcount + 5);
  EXPECT_EQ (indirect->got.refcount, table->initial_got.refcount);
  EXPECT_TRUE (direct->ref_by_object);

  // A hidden definition is never made dynamic; a hidden reference is.
  elf_link_hash_entry *hidden = make ("hidden");
  hidden->other = STV_HIDDEN;
  hidden->base.kind = LINK_SYM_DEFINED;
  hidden->base.u.defined.section = &oxel_abs_section;
  // True means that no error occurred, not that the symbol became dynamic: the hidden definition
  // is made local and keeps index -1.
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), hidden));
  EXPECT_EQ (hidden->dynamic_index, -1);
  EXPECT_TRUE (hidden->forced_local);
  elf_link_hash_entry *hidden_ref = make ("hidden_ref");
  hidden_ref->other = STV_HIDDEN;
  hidden_ref->base.kind = LINK_SYM_UNDEFINED;
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), hidden_ref));
  // The first index after the null symbol, so the hidden definition refused above used none up.
  EXPECT_EQ (hidden_ref->dynamic_index, 1);

  // Protected data of a shared library binds locally unless protected data
  // may be external; a protected function takes the caller's word.
  link.info ().output_kind = OXEL_OUTPUT_SHARED;
  elf_link_hash_entry *data = make ("pdata");
  data->other = STV_PROTECTED;
  data->def_by_object = 1;
  data->type = STT_OBJECT;
  data->base.kind = LINK_SYM_DEFINED;
  data->base.u.defined.section = &oxel_abs_section;
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), data));
  // The setting is changed between queries on the same entry, so the answer must be worked out
  // from the current link settings each time.
  link.info ().extern_protected_data = 0;
  EXPECT_TRUE (_oxel_elf_symbol_binds_locally (data, &link.info (), false));
  link.info ().extern_protected_data = 1;
  EXPECT_FALSE (_oxel_elf_symbol_binds_locally (data, &link.info (), false));
  // The same entry is now a function. With the setting back at 0, the last argument alone decides:
  // false gives false and true gives true.
  data->type = STT_FUNC;
  link.info ().extern_protected_data = 0;
  EXPECT_FALSE (_oxel_elf_symbol_binds_locally (data, &link.info (), false));
  EXPECT_TRUE (_oxel_elf_symbol_binds_locally (data, &link.info (), true));
}

// A dynamic symbol's plain name waits to enter .dynstr until something
// reads the table or the entry's index there: a symbol made local before
// then gives its string up, an index moved from an indirect entry goes
// with its name, and the strings take the indexes they would have taken
// as the symbols were entered.
TEST (elf_link_table, dynamic_names_queued_for_dynstr)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.ready ());
  elf_link_global_table *table = link.table ();
  auto make = [&] (const char *name) {
    // The entries are made undefined references, the kind that can become dynamic without a
    // section or a file behind them.
    elf_link_hash_entry *e = elf_entry (oxel_link_hash_lookup (link.info ().link_table, name, true, true, false));
    e->base.kind = LINK_SYM_UNDEFINED;
    return e;
  };
  elf_link_hash_entry *alpha = make ("alpha");
  elf_link_hash_entry *beta = make ("beta");
  elf_link_hash_entry *versioned = make ("gamma@V1");
  elf_link_hash_entry *indirect = make ("delta");
  elf_link_hash_entry *direct = make ("epsilon");
  for (elf_link_hash_entry *e : {alpha, beta})
    ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), e));
  // Offset 0 means that the name is not in the string table yet, even though the symbol has been
  // entered.
  EXPECT_EQ (alpha->dynstr_offset, 0u) << "queued";
  // A versioned name enters at once, after those queued before it.
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), versioned));
  // These are string indexes, not byte offsets: alpha 1, beta 2 and then gamma 3, the order in
  // which the symbols were entered.
  EXPECT_EQ (alpha->dynstr_offset, 1u);
  EXPECT_EQ (beta->dynstr_offset, 2u);
  EXPECT_EQ (versioned->dynstr_offset, 3u);

  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), indirect));
  EXPECT_EQ (indirect->dynstr_offset, 0u) << "queued";
  // The move needs the string's index, so the queued "delta" enters now as 4. The direct entry
  // takes over index and string together, and the indirect one goes back to 0.
  _oxel_elf_take_dynamic_index (table, direct, indirect);
  EXPECT_EQ (direct->dynstr_offset, 4u);
  EXPECT_EQ (indirect->dynstr_offset, 0u);
  elf_link_hash_entry *local = make ("zeta");
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), local));
  // Zeta is made local while its name is still queued. Its place in the order is kept, as string 5
  // without references, so later names get the same indexes either way.
  _oxel_elf_make_symbol_local (&link.info (), local, true);
  EXPECT_EQ (local->dynamic_index, -1);
  EXPECT_EQ (local->dynstr_offset, 0u);
  elf_link_hash_entry *late = make ("eta");
  ASSERT_TRUE (oxel_elf_enter_dynamic_symbol (&link.info (), late));
  // Reading the count is what brings the queued "eta" in, so this must come before the check of
  // late's offset. Seven is the reserved entry 0 plus alpha, beta, gamma, delta, zeta and eta.
  EXPECT_EQ (_oxel_elf_strtab_entry_count (table->dynamic_strings), 7u);
  EXPECT_EQ (late->dynstr_offset, 6u);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (table->dynamic_strings, 5), 0u) << "zeta, made local";
  // Moving "delta" to another symbol changed its holder, not its number of references.
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (table->dynamic_strings, 4), 1u);
  uint64_t offset = 0;
  EXPECT_STREQ (_oxel_elf_strtab_text_at (table->dynamic_strings, 3, &offset), "gamma");
}

TEST (elf_link_table, a_loop_of_indirect_entries_ends)
{
  captured_messages captured;
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.ready ());
  auto make = [&] (const char *name) {
    return elf_entry (oxel_link_hash_lookup (link.info ().link_table, name, true, true, false));
  };
  elf_link_hash_entry *a = make ("a");
  elf_link_hash_entry *b = make ("b");
  // Two entries that point at each other are the shortest loop with more than one entry; following
  // them without a check would never end.
  a->base.kind = b->base.kind = LINK_SYM_INDIRECT;
  a->base.u.indirect.target = &b->base;
  b->base.u.indirect.target = &a->base;
  // Null is the answer for a loop, so callers that follow links have to allow for it.
  EXPECT_EQ (elf_follow_links (&link.info (), a), nullptr);
  // The table's own lookup ends the same way.
  EXPECT_EQ (oxel_link_hash_lookup (link.info ().link_table, "b", false, false, true), nullptr);
  // One message for each walk, naming the entry where that walk began: a for the first and b for
  // the lookup.
  EXPECT_EQ (messages_of (captured),
             (lines {"indirect symbol `a' leads round in a loop", "indirect symbol `b' leads round in a loop"}));
}

TEST (elf_link_table, start_and_stop_symbols)
{
  elf_link_driver link (freebsd);
  ASSERT_TRUE (link.add (input ("strong_a.o")));
  // Starts out null and receives the entry made for the reference, which is compared with the
  // result below.
  oxel_link_hash_entry *undefined = nullptr;
  ASSERT_TRUE (_oxel_generic_link_add_one_symbol (&link.info (), nullptr, "__start_sec", 0, &oxel_und_section, 0,
                                                  nullptr, true, false, &undefined));
  // The reference was added without a file, so the mark that an object refers to it is set by
  // hand.
  elf_entry (undefined)->ref_by_object = 1;
  // Borrows the section in which strong_a.o defines dup; any real input section would do for the
  // symbol to point at.
  asection *section = link.entry ("dup")->base.u.defined.section;
  oxel_link_hash_entry *start = oxel_elf_define_start_stop_symbol (&link.info (), "__start_sec", section);
  // The existing reference is turned into the definition in place, so pointers already held to
  // that entry stay good.
  ASSERT_EQ (start, undefined);
  EXPECT_TRUE (elf_entry (start)->is_start_stop);
  EXPECT_EQ (elf_entry_start_stop_section (&link.info (), elf_entry (start)), section);
  // Nothing refers to __stop_sec, so no symbol is made and null is returned. Here null means "not
  // wanted" and is not an error.
  EXPECT_EQ (oxel_elf_define_start_stop_symbol (&link.info (), "__stop_sec", section), nullptr);
}
}
