// Section garbage collection, virtual-table slot use, once-only sections,
// stabs merging and complex relocations in ELF links, on clang, llvm-mc and
// tessa objects (tests/oxel/fixtures/elfgc/make-fixtures.sh). Inputs are
// added, checked and collected as the linker program does, through the
// output's vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elflink/complex-relocs.h"
#include "elflink/gc.h"
#include "elflink/stabs.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
// Loads small prebuilt ELF objects into a link and checks what section collection, once-only
// sections, stabs merging and complex relocations make of them. The gc_link fixture holds the
// state the tests share: add opens the objects and enters their symbols, scan may follow to read
// the relocations, and collect then drops what the roots don't reach. Some tests stop there and
// read section flags, sizes and messages straight from the inputs. Others go on to place and write
// the link through elf_test_layout and read the output file back. Expected results are spelled out
// in the tests or taken from stored ld.lld listings.
constexpr const char *freebsd = "elf64-powerpc-freebsd";

std::string
fixture (const char *name)
{
  return fixture_path (std::string ("elfgc/") + name);
}

// A link of fixture objects up to the point where sections are placed.
struct gc_link
{
  elf_link_driver driver;
  // Files in the order they were added. An object named twice gets two entries, and tests that
  // need the second copy index this vector, since section finds the first.
  std::vector<oxel *> inputs;

  explicit gc_link (const char *target = freebsd) : driver (target) {}
  // The call names no link, so the once-only table is not the driver's own. Closing it here lets
  // tests that build a link per row start without the sections an earlier link recorded. A
  // destructor body runs before the members go, so the driver still exists at this point.
  ~gc_link () { oxel_linked_once_table_close (); }

  oxel_link_info &info () { return driver.info (); }

  // Offers every section of each object to the once-only test and adds
  // its symbols, as the linker does while loading.
  bool add (std::initializer_list<const char *> names)
  {
    for (const char *name : names)
      {
        oxel *file = driver.open (fixture (name));
        if (file == nullptr)
          return false;
        // Recorded before its symbols are entered, so a file that enter refuses is still listed in
        // inputs.
        inputs.push_back (file);
        // This must come before enter, so that a repeated copy is already marked when the file's
        // symbols are read. The verdict is left on the section itself, in output_section and
        // kept_section, where the once-only tests look for it.
        for (asection *s = file->sections; s != nullptr; s = s->next)
          file->vector->keep_first_linked (file, s, &info ());
        if (!driver.enter (file))
          return false;
      }
    return true;
  }

  // Goes between add and collect. It gathers the virtual-table use that collect works from;
  // without it both slots of vtable.o keep their functions.
  bool scan () { return driver.examine_relocations (); }

  // Sets the root symbols first and then collects, because the roots are where the marking starts.
  // The default suits fixtures whose entry is main.
  bool collect (std::initializer_list<const char *> keep = {"main"})
  {
    driver.collect_from (keep);
    return driver.collect_garbage ();
  }

  // Gives the section of the first input with that file name, or null when no input has the name.
  asection *section (const char *file, const char *name)
  {
    for (oxel *f : inputs)
      if (elf_link_driver::name_of (f) == file)
        return oxel_lookup_section (f, name);
    return nullptr;
  }

  // "file:(section)" for every allocated section with contents that went.
  std::set<std::string> removed ()
  {
    // Collected sections are recognised by EXCLUDE. Asking for ALLOC as well leaves out .comment,
    // which is why the messages of a collection can name more sections than this set. Names repeat
    // when an object is added twice, and the set then holds them once.
    std::set<std::string> out;
    for (oxel *f : inputs)
      for (asection *s = f->sections; s != nullptr; s = s->next)
        if ((s->flags & (EXCLUDE | ALLOC)) == (EXCLUDE | ALLOC) && s->size != 0)
          out.insert (elf_link_driver::name_of (f) + ":(" + s->name + ")");
    return out;
  }
};

// The sections ld.lld reported removing, those with bytes only (ours
// passes empty ones over silently).
std::set<std::string>
lld_removed (const char *listing, gc_link &link)
{
  // The link must have its inputs loaded already, because the sizes that decide which lines count
  // are looked up in it.
  std::set<std::string> out;
  std::istringstream in (fixture_bytes (std::string ("elfgc/") + listing));
  std::string line;
  const std::string lead = "removing unused section ";
  while (std::getline (in, line))
    {
      if (line.compare (0, lead.size (), lead) != 0)
        continue;
      std::string what = line.substr (lead.size ());
      // For "gc-a.o:(.text.used)", 19 characters, the colon is at 6: the file is the first 6
      // characters, and the name starts at 8 and runs for 19 - 6 - 3 = 10, which leaves out the
      // closing parenthesis.
      size_t colon = what.find (":(");
      std::string file = what.substr (0, colon);
      std::string name = what.substr (colon + 2, what.size () - colon - 3);
      asection *s = link.section (file.c_str (), name.c_str ());
      if (s != nullptr && s->size != 0)
        out.insert (what);
    }
  return out;
}

uint32_t
be32 (const std::string &bytes, size_t at)
{
  // Each byte goes through uint8_t first, since char may be signed: 0xa2 would otherwise widen to
  // 0xffffffa2 and overwrite the higher bytes. The caller makes sure that four bytes exist at AT.
  return (uint32_t) (uint8_t) bytes[at] << 24 | (uint32_t) (uint8_t) bytes[at + 1] << 16
         | (uint32_t) (uint8_t) bytes[at + 2] << 8 | (uint8_t) bytes[at + 3];
}

// How many symbols of the file at PATH have NAME.
size_t
symbols_named (const std::string &path, const char *name)
{
  // Reads the file back through the library itself. A file that can't be opened or isn't an object
  // also counts as 0, so a test expecting 0 should also look for a symbol that must be there, as
  // the f1 and f2 pair does.
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  size_t n = 0;
  if (file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      // The bound is in bytes. A zero or negative one gives an empty vector, and the read is then
      // skipped; a negative count from the read leaves the loop without a turn.
      long bound = oxel_symtab_bound (file);
      std::vector<asymbol *> symbols (bound > 0 ? (size_t) bound / sizeof (asymbol *) : 0);
      long count = symbols.empty () ? 0 : oxel_read_symtab (file, symbols.data ());
      for (long i = 0; i < count; i++)
        n += strcmp (symbols[i]->name, name) == 0;
    }
  if (file != nullptr)
    oxel_close_file (file);
  return n;
}

TEST (ElfGc, RemovesWhatLldRemovesAndSaysSo)
{
  gc_link link;
  ASSERT_TRUE (link.driver.ready ());
  ASSERT_TRUE (link.add ({"gc-a.o", "gc-b.o"}));
  link.info ().print_gc_sections = 1;
  captured_messages messages;
  ASSERT_TRUE (link.collect ());
  std::set<std::string> expected = lld_removed ("lld-gc.txt", link);
  // Guards the comparison below: with an empty listing, a collection that removed nothing would
  // pass.
  EXPECT_FALSE (expected.empty ());
  EXPECT_EQ (link.removed (), expected);
  EXPECT_FALSE (link.section ("gc-a.o", ".text.main")->flags & EXCLUDE);
  // gc-b.o keeps no code, so its unallocated .comment goes too.
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"removing unused section '.text.used' in file 'gc-a.o'",
                                        "removing unused section '.text.unused' in file 'gc-a.o'",
                                        "removing unused section '.data.unused_data' in file 'gc-a.o'",
                                        "removing unused section '.text.far_away' in file 'gc-b.o'",
                                        "removing unused section '.comment' in file 'gc-b.o'"}));
}

TEST (ElfGc, StartSymbolKeepsEverySectionOfItsNameUnlessStartStopGc)
{
  for (bool start_stop_gc : {false, true})
    {
      SCOPED_TRACE (start_stop_gc);
      gc_link link;
      ASSERT_TRUE (link.add ({"startstop.o", "startstop2.o"}));
      asection *first = link.section ("startstop.o", "foo");
      // The symbol is defined on the foo of the first file alone, yet the expected set below names
      // both files' sections: they stay or go together. It has to be defined after the inputs are
      // loaded and before the collection marks from it.
      ASSERT_NE (oxel_elf_define_start_stop_symbol (&link.info (), "__start_foo", first), nullptr);
      link.info ().start_stop_gc = start_stop_gc;
      ASSERT_TRUE (link.collect ());
      std::set<std::string> gone;
      if (start_stop_gc)
        gone = {"startstop.o:(foo)", "startstop2.o:(foo)"};
      EXPECT_EQ (link.removed (), gone);
    }
}

TEST (ElfGc, OneUsedMemberKeepsItsGroup)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"group.o"}));
  ASSERT_TRUE (link.collect ());
  EXPECT_EQ (link.removed (), (std::set<std::string> {"group.o:(.text.lonely)"}));
  oxel *file = link.inputs[0];
  // Looks at every section of the file, including empty and unallocated group members, which
  // removed passes over.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    EXPECT_TRUE ((s->flags & GROUP) == 0 || (s->flags & EXCLUDE) == 0) << s->name;
}

// ELFv1: the root main is a descriptor in .opd, whose relocations keep
// nothing; the roots hook keeps the code the descriptor names. (main has
// used inlined, so used's code goes with unused's.)
TEST (ElfGc, DescriptorRootKeepsItsCode)
{
  gc_link link ("elf64-powerpc");
  ASSERT_TRUE (link.add ({"gc-v1.o"}));
  ASSERT_TRUE (link.scan ());
  ASSERT_TRUE (link.collect ());
  EXPECT_EQ (link.removed (), (std::set<std::string> {"gc-v1.o:(.text.unused)", "gc-v1.o:(.text.used)",
                                                      "gc-v1.o:(.data.unused_data)"}));
  for (const char *kept : {".text.main", ".opd"})
    EXPECT_FALSE (link.section ("gc-v1.o", kept)->flags & EXCLUDE) << kept;
}

TEST (ElfGc, PatchableEntriesNeedTheirLinkedToSection)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"patchable.o"}));
  // The result is left unchecked on purpose of the test's subject, the report. It arrives in the
  // driver's own message list with its program prefix and newline, unlike the lines
  // captured_messages gives.
  link.collect ();
  EXPECT_EQ (link.driver.messages (),
             (std::vector<std::string> {
               "zelk: patchable.o(__patchable_function_entries): error: need linked-to section for --gc-sections\n"}));
}

TEST (ElfGc, UnusedVirtualTableSlotsKeepNothing)
{
  struct row
  {
    const char *object;
    // Whether scan runs between add and collect. The same object with and without it shows that
    // the slot use comes from the relocation scan.
    bool scanned;
    std::set<std::string> gone;
  } rows[] = {
    // Without the scan nothing is known of the table: both slots stay.
    {"vtable.o", false, {}},
    {"vtable.o", true, {"vtable.o:(.text.f2)"}},
    // Two tables that inherit from each other end; the child without slot
    // use of its own follows its parent.
    {"vtcycle.o", true, {"vtcycle.o:(.text.g1)", "vtcycle.o:(.text.g3)"}},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (std::string (r.object) + (r.scanned ? " scanned" : ""));
      gc_link link;
      ASSERT_TRUE (link.add ({r.object}));
      if (r.scanned)
        {
          ASSERT_TRUE (link.scan ());
        }
      ASSERT_TRUE (link.collect ());
      EXPECT_EQ (link.removed (), r.gone);
    }
}

TEST (ElfGc, CollectedLinkLeavesUnusedSlotEmpty)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"vtable.o"}));
  ASSERT_TRUE (link.scan ());
  ASSERT_TRUE (link.collect ());
  // The layout places and writes what the collection left, so it has to come after collect.
  ASSERT_TRUE (layout.link (link.driver)) << oxel_error_text (oxel_last_error ());
  // Slot 0 holds f1, the first code; slot 1's relocation was cleared.
  std::string table = section_contents (link.driver.output_path (), ".data.vtbl");
  ASSERT_EQ (table.size (), 16u);
  // be (0, 8) is eight zero bytes. Slot 0 must differ from it because f1 was given an address,
  // while slot 1 must equal it because f2 went.
  EXPECT_NE (table.substr (0, 8), be (0, 8));
  EXPECT_EQ (table.substr (8), be (0, 8));
  EXPECT_EQ (symbols_named (link.driver.output_path (), "f2"), 0u);
  EXPECT_EQ (symbols_named (link.driver.output_path (), "f1"), 1u);
}

TEST (ElfGc, InheritanceWithoutTableSymbolFails)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"noinherit.o"}));
  captured_messages messages;
  // The inheritance is read during the scan, so the failure shows here and no collection is
  // needed. The message places the relocation at offset 8 of .data.
  EXPECT_FALSE (link.scan ());
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"noinherit.o: .data+0x8: no symbol found for INHERIT"}));
}

TEST (ElfGc, VirtualTableSlotsGrowAndKeepTheirFlags)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"vtable.o"}));
  oxel *file = link.inputs[0];
  elf_link_hash_entry *table = link.driver.entry ("vtbl");
  asection *data = link.section ("vtable.o", ".data.vtbl");
  // Slots are 8 bytes, so offset 8 is slot 1 and the record must cover (1 + 1) * 8 = 16 bytes.
  // Offsets 40 and 64 below are slots 5 and 8 and extend it to 48 and 72.
  ASSERT_TRUE (oxel_elf_gc_note_vtable_slot (&link.info (), file, data, table, 8));
  EXPECT_EQ (elf_entry_vtable_info (&link.info (), table)->covered_bytes, 16u);
  ASSERT_TRUE (oxel_elf_gc_note_vtable_slot (&link.info (), file, data, table, 40));
  EXPECT_EQ (elf_entry_vtable_info (&link.info (), table)->covered_bytes, 48u);
  ASSERT_TRUE (oxel_elf_gc_note_vtable_slot (&link.info (), file, data, table, 64));
  EXPECT_EQ (elf_entry_vtable_info (&link.info (), table)->covered_bytes, 72u);
  std::vector<int> used;
  // 72 covered bytes make 9 slots. Flags 1 and 5 were set before the record last grew, so finding
  // them beside 8 shows that growing keeps the old flags and starts the new ones at zero.
  for (unsigned i = 0; i < 9; i++)
    used.push_back (elf_entry_vtable_info (&link.info (), table)->slot_used[i]);
  EXPECT_EQ (used, (std::vector<int> {0, 1, 0, 0, 0, 1, 0, 0, 1}));
  captured_messages messages;
  // A slot use without a table entry is refused with a message that names the section, even at
  // offset 0.
  EXPECT_FALSE (oxel_elf_gc_note_vtable_slot (&link.info (), file, data, nullptr, 0));
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"vtable.o: section '.data.vtbl': corrupt VTENTRY entry"}));
  // The offset is 4 below the top of the 64-bit range, so adding one 8-byte slot would wrap round
  // to 4. The call must fail rather than record a tiny table.
  EXPECT_FALSE (oxel_elf_gc_note_vtable_slot (&link.info (), file, data, table, ~(oxel_vma) 0 - 3));
}

// ---------------------------------------------------------------------------
// Once-only sections.

TEST (ElfOnceOnly, SecondCopyGoesToTheFirst)
{
  struct row
  {
    const char *first, *second, *section;
  } rows[] = {
    {"inline1.o", "inline2.o", ".text._Z5twicei"},
    {"linkonce1.o", "linkonce2.o", ".gnu.linkonce.t.foo"},
    {"linkonce1.o", "linkonce2.o", ".gnu.linkonce.r.foo"},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.section);
      gc_link link;
      ASSERT_TRUE (link.add ({r.first, r.second}));
      asection *kept = link.section (r.first, r.section);
      asection *dropped = link.section (r.second, r.section);
      ASSERT_NE (kept, nullptr);
      ASSERT_NE (dropped, nullptr);
      // A dropped copy is marked by pointing its output_section at the absolute section. Nothing
      // has been placed yet, so the mark comes from add alone.
      EXPECT_NE (kept->output_section, &oxel_abs_section);
      EXPECT_EQ (dropped->output_section, &oxel_abs_section);
      ASSERT_NE (dropped->kept_section, nullptr);
      // A group member stands for the kept group; a link-once section for
      // the kept section.
      elf_section_data *esd = oxel_elf_section_data (kept);
      asection *expected = esd->group_section != nullptr ? esd->group_section : kept;
      EXPECT_EQ (dropped->kept_section, expected);
    }
}

TEST (ElfOnceOnly, InlineFunctionLinksOnceAsLldLinksIt)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"inline1.o", "inline2.o"}));
  ASSERT_TRUE (layout.link (link.driver)) << oxel_error_text (oxel_last_error ());
  std::string theirs = fixture_bytes ("elfgc/lld-inline-nm.txt");
  // The leading space and the newline make this match the whole name at the end of a line, not a
  // longer name containing it.
  EXPECT_NE (theirs.find (" _Z5twicei\n"), std::string::npos);
  EXPECT_EQ (symbols_named (link.driver.output_path (), "_Z5twicei"), 1u);
}

TEST (ElfOnceOnly, ReferenceIntoDroppedCopyFails)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"comdat1.o", "comdat2.o"}));
  // The result is not looked at; the test is about the message, which is searched for among
  // whatever else the link reports.
  layout.link (link.driver);
  std::vector<std::string> messages = link.driver.messages ();
  EXPECT_NE (std::find (messages.begin (), messages.end (),
                        "`sym' referenced in section `.text' of comdat2.o: defined in discarded section "
                        "`.text.foo[foo]' of comdat2.o\n"),
             messages.end ())
    << ::testing::PrintToString (messages);
}

TEST (ElfOnceOnly, InputSectionFlagsFilter)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"gc-a.o"}));
  asection *text = link.section ("gc-a.o", ".text.main");
  asection *data = link.section ("gc-a.o", ".data.counter");
  ASSERT_NE (data, nullptr);
  oxel_format_vector const *vector = link.info ().output_file->vector;
  struct row
  {
    // A flag name and whether the section must have it (true) or must lack it (false). All
    // conditions of a row have to hold: .data.counter is allocated but also writable, so the first
    // row turns it down.
    std::vector<std::pair<const char *, bool>> flags;
    bool text, data;
  } rows[] = {
    {{{"SHF_ALLOC", true}, {"SHF_WRITE", false}}, true, false},
    {{{"SHF_WRITE", true}}, false, true},
    {{{"SHF_EXECINSTR", false}, {"SHF_ALLOC", true}}, false, true},
  };
  for (const row &r : rows)
    {
      std::vector<oxel_section_flag_item> items (r.flags.size ());
      // Chains the items through their next pointers, the last one ending in null. The vector has
      // its full size beforehand, so the addresses taken here stay valid.
      for (size_t i = 0; i < items.size (); i++)
        items[i] = {i + 1 < items.size () ? &items[i + 1] : nullptr, r.flags[i].first, r.flags[i].second, false};
      // A new filter for each row, used for both sections, so the second match also covers a
      // filter that has been through one match already.
      oxel_section_flag_filter filter {0, 0, items.data (), false};
      EXPECT_EQ (vector->match_section_flags (&link.info (), &filter, text), r.text) << r.flags[0].first;
      EXPECT_EQ (vector->match_section_flags (&link.info (), &filter, data), r.data) << r.flags[0].first;
    }
  // An unknown name is reported on every use, and nothing matches.
  oxel_section_flag_item foo {nullptr, "SHF_FOO", true, false};
  oxel_section_flag_filter filter {0, 0, &foo, false};
  EXPECT_FALSE (vector->match_section_flags (&link.info (), &filter, text));
  EXPECT_FALSE (vector->match_section_flags (&link.info (), &filter, data));
  // The filter is still not marked initialised after the bad name, which goes with the second call
  // reporting it again.
  EXPECT_FALSE (filter.initialised);
  EXPECT_EQ (link.driver.messages (), (std::vector<std::string> {"unrecognized INPUT_SECTION_FLAG SHF_FOO\n",
                                                                 "unrecognized INPUT_SECTION_FLAG SHF_FOO\n"}));
}

// ---------------------------------------------------------------------------
// Stabs.

TEST (ElfStabs, RepeatedHeaderBecomesOneExclusion)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"stab1.o", "stab2.o"}));
  ASSERT_TRUE (layout.link (link.driver)) << oxel_error_text (oxel_last_error ());
  std::string strings = section_contents (link.driver.output_path (), ".stabstr");
  constexpr char merged[] = "\0a.c\0h.h\0t:t(1,1)=r(1,1);0;127;\0main:F(0,1)\0other:F(0,1)";
  // sizeof counts the literal's closing null, which is the terminator of the last string, so it
  // belongs to the expected 57 bytes.
  EXPECT_EQ (strings, std::string (merged, sizeof merged));
  std::string stabs = section_contents (link.driver.output_path (), ".stab");
  // The first object's six entries, then the second's exclusion marker and
  // its function: its header, the header file's type and end are gone.
  ASSERT_EQ (stabs.size (), 9u * 12);
  std::vector<int> types;
  // An entry is 12 bytes: the string index in bytes 0 to 3, the type in byte 4, the description in
  // bytes 6 and 7, and the value in bytes 8 to 11.
  for (size_t at = 0; at < stabs.size (); at += 12)
    types.push_back ((uint8_t) stabs[at + 4]);
  // The first object's run 0x82, 0x80, 0xa2 doesn't recur. In its place the second object has the
  // single 0xc2 at entry 6, followed by its two 0x24 entries.
  EXPECT_EQ (types, (std::vector<int> {0, 0x82, 0x80, 0xa2, 0x24, 0x24, 0xc2, 0x24, 0x24}));
  EXPECT_EQ (be32 (stabs, 8), strings.size ());                 // the header's value: the strings
  // The description is two bytes, big-endian, so its low half is at offset 7. Nine entries less
  // the header make 8.
  EXPECT_EQ ((uint8_t) stabs[7], 8);                             // its description: the other entries
  // All characters of "t:t(1,1)=r(1,1);0;127;" add up to 1290. The expected 1192 is that sum
  // without the digit after each opening parenthesis, twice 49.
  EXPECT_EQ (be32 (stabs, 6 * 12 + 8), 1192u);                  // the character sum of h.h's stabs
  // The merged table starts with an empty string at 0, then "a.c" at 1 with its null at 4, so
  // "h.h" begins at 5. Likewise "main:F(0,1)" takes 32 to 42 and its null 43, which puts the next
  // string at 44.
  EXPECT_EQ (be32 (stabs, 6 * 12), 5u);                         // "h.h" in the merged strings
  EXPECT_EQ (be32 (stabs, 7 * 12), 44u);                        // "other:F(0,1)"
}

TEST (ElfStabs, StringIndexPastTheTableFails)
{
  gc_link link;
  captured_messages messages;
  // The stabs are read while the object is being added, so the messages are captured from before
  // add. Offset 0xc in the report is the second 12-byte entry.
  EXPECT_FALSE (link.add ({"stabbad.o"}));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"stabbad.o(.stab+0xc): stabs entry has invalid string index"}));
}

TEST (ElfStabs, StabsOfDroppedCodeGoAfterPlacement)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"stablo.o", "stablo.o"}));
  oxel *output = link.info ().output_file;
  asection *out = oxel_add_section_with_flags (output, ".stab", CONTENTS | DEBUGGING);
  ASSERT_NE (out, nullptr);
  asection *first = oxel_lookup_section (link.inputs[0], ".stab");
  asection *second = oxel_lookup_section (link.inputs[1], ".stab");
  // No layout runs in this test, so both sections are attached to the output section by hand
  // before the trimming, which works on placed sections.
  first->output_section = second->output_section = out;
  // The second header went when the stabs were linked.
  EXPECT_EQ (second->size, 24u);
  // Returns 1 when some section changed size and 0 when none did, as the repeated call at the end
  // shows.
  EXPECT_EQ (oxel_elf_trim_frame_and_stab_sections (output, &link.info ()), 1);
  EXPECT_EQ (first->size, 36u);
  EXPECT_EQ (second->size, 0u);
  EXPECT_TRUE (second->flags & EXCLUDE);
  auto *info = static_cast<elf_stab_section_info *> (second->info);
  // Offsets are those of the section as it was read, before any entry went. 12 + 8 is the value
  // field of the second entry, which was dropped, so the answer is the all-ones mark.
  EXPECT_EQ (_oxel_stab_translate_offset (second, info, 12 + 8), ~(oxel_vma) 0);
  // 36 is the end of the original three entries. With all of them gone, nothing lies before it and
  // it maps to 0.
  EXPECT_EQ (_oxel_stab_translate_offset (second, info, 36), 0u);
  // Nothing more to drop the second time.
  EXPECT_EQ (oxel_elf_trim_frame_and_stab_sections (output, &link.info ()), 0);
}

// ---------------------------------------------------------------------------
// Complex relocations.

TEST (ElfComplexRelocs, ExpressionsEvaluate)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"gc-a.o"}));
  oxel *output = link.info ().output_file;
  asection *text = oxel_add_section_with_flags (output, ".text", ALLOC | CODE);
  ASSERT_NE (text, nullptr);
  // Fixed by hand so that the section symbols have known values: .text is 0x10000000 and .text.end
  // is 0x10000000 + 0x40.
  text->vma = 0x10000000;
  text->size = 0x40;
  elf_final_link_info final {};
  final.link_info = &link.info ();
  final.output_file = output;
  // An even number of complements cancels out, so the value is 5 again. With "#5" the text has
  // 4096 characters and must evaluate; the last row adds one character and must fail.
  std::string deep (4094, '~');
  deep += "#5";
  std::string chain;
  // Each round adds 5 characters and one more nested sum, stopping at 4090. With the closing "#1"
  // that is 4092 characters, (4092 - 2) / 5 = 818 additions and a value of 819.
  while (chain.size () + 8 < 4096)
    chain += "+:#1:";
  chain += "#1";
  size_t adds = (chain.size () - 2) / 5;
  struct row
  {
    std::string text;
    bool is_signed;
    bool ok;
    oxel_vma value;
    // Null means that no message may appear, whether the row succeeds or fails quietly.
    const char *message;
  } rows[] = {
    {"#10", false, true, 16, nullptr},
    {"+:#1:#2", false, true, 3, nullptr},
    {"-:#1:#2", false, true, ~(oxel_vma) 0, nullptr},
    {"0-#5", false, true, (oxel_vma) -5, nullptr},
    {"<<:#1:#40", false, true, 0, nullptr},
    {"<<:#1:#40", true, true, 0, nullptr},
    {">>:0-#1:#40", true, true, ~(oxel_vma) 0, nullptr},
    {">>:0-#1:#40", false, true, 0, nullptr},
    {"<:0-#1:#1", true, true, 1, nullptr},
    {"<:0-#1:#1", false, true, 0, nullptr},
    {"/:0-#8:#2", true, true, (oxel_vma) -4, nullptr},
    {"/:#1:#0", false, false, 0, "division by zero"},
    {"%:#1:#0", true, false, 0, "division by zero"},
    {".", false, true, 0x10000010, nullptr},
    {"S5:.text", false, true, 0x10000000, nullptr},
    {"s9:.text.end", false, true, 0x10000040, nullptr},
    {"s4:main", false, true, 0, nullptr},
    {"s7:nowhere", false, false, 0, "undefined symbol reference in complex symbol: nowhere"},
    {"s40:short", false, false, 0, nullptr},
    {"s-1:x", false, false, 0, nullptr},
    {"@", false, false, 0, "unknown operator '@' in complex symbol"},
    {"+:#1", false, false, 0, nullptr},
    {"", false, false, 0, nullptr},
    {deep, false, true, 5, nullptr},
    {chain, false, true, adds + 1, nullptr},
    {deep + "#", false, false, 0, nullptr},
  };
  for (const row &r : rows)
    {
      // Cut to 20 characters because some rows are about 4096 long.
      SCOPED_TRACE (r.text.substr (0, 20));
      captured_messages messages;
      const char *cursor = r.text.c_str ();
      oxel_vma value = 0;
      // 0x10000010 is the place being relocated, the value the "." row expects. The evaluator
      // takes the address of cursor and so can move it through the text, which r.text keeps alive.
      bool ok = oxel_elf_eval_complex_symbol (&value, &cursor, link.inputs[0], &final, 0x10000010, nullptr, 0,
                                              r.is_signed);
      EXPECT_EQ (ok, r.ok);
      // A failed evaluation promises nothing about value, so it is compared for successes alone.
      if (r.ok)
        {
          EXPECT_EQ (value, r.value);
        }
      std::vector<std::string> expected;
      if (r.message != nullptr)
        expected.push_back (r.message);
      EXPECT_EQ (messages.lines (), expected);
    }
}

TEST (ElfComplexRelocs, FieldStoresFollowTheLayout)
{
  gc_link link;
  ASSERT_TRUE (link.add ({"gc-a.o"}));
  oxel *input = link.inputs[0];
  asection *data = link.section ("gc-a.o", ".data.counter");
  struct row
  {
    uint64_t start, length, word, chunk;
    bool lsb0, is_signed, truncate;
    // The value to store. Where 0x1abcd doesn't fit 16 bits, the field still receives the low bits
    // 0xabcd, and the status tells the cases apart: overflow normally, fine with truncate set. A
    // signed -2 fits and is stored as 0xfffe.
    oxel_vma value;
    std::string before, after;
    oxel_reloc_status_type status;
  } rows[] = {
    // Bit 0 most significant: bits 16-31 of a 4-byte word.
    {16, 16, 4, 4, false, false, false, 0xabcd, be (0x12345678, 4), be (0x1234abcd, 4), RELOC_OK},
    // Two 2-byte chunks, high half first.
    {16, 16, 4, 2, false, false, false, 0xabcd, be (0x12345678, 4), be (0x1234abcd, 4), RELOC_OK},
    // Bit 0 least significant: bits 15 down to 8.
    {15, 8, 4, 4, true, false, false, 0x99, be (0x12345678, 4), be (0x12349978, 4), RELOC_OK},
    {16, 16, 4, 4, false, false, false, 0x1abcd, be (0, 4), be (0xabcd, 4), RELOC_OVERFLOW},
    {16, 16, 4, 4, false, false, true, 0x1abcd, be (0, 4), be (0xabcd, 4), RELOC_OK},
    {16, 16, 4, 4, false, true, false, (oxel_vma) -2, be (0, 4), be (0xfffe, 4), RELOC_OK},
  };
  for (const row &r : rows)
    {
      std::string bytes = r.before;
      Elf_Internal_Rela rel {};
      // Packs the field's layout into the addend: start from bit 0, length from bit 6, word size
      // from 18, chunk size from 22, and the three flags at 27, 28 and 29. The first row gives
      // 0x10 + 0x400 + 0x100000 + 0x1000000 = 0x1100410. Start and length must stay below 64 to
      // keep clear of their neighbours.
      rel.r_addend = (int64_t) (r.start | r.length << 6 | r.word << 18 | r.chunk << 22 | (uint64_t) r.lsb0 << 27
                                | (uint64_t) r.is_signed << 28 | (uint64_t) r.truncate << 29);
      // The offset in rel is zero, so the field is at the start of the row's own bytes, which are
      // changed in place; the section's contents are not what is compared.
      EXPECT_EQ (oxel_elf_apply_complex_reloc (input, data, reinterpret_cast<oxel_byte *> (bytes.data ()), &rel,
                                               r.value),
                 r.status);
      EXPECT_EQ (bytes, r.after);
    }
}

// A weak definition that gives way to a strong one still takes the
// file's references there.
TEST (ElfOnceOnly, ReferenceToSkippedWeakDefinitionReachesTheStrongOne)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"weak1.o", "weak2.o"}));
  ASSERT_TRUE (layout.link (link.driver)) << testing::PrintToString (link.driver.messages ());
  oxel *out = oxel_open_for_reading (link.driver.output_path ().c_str (), nullptr);
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_probe_format (out, OXEL_KIND_OBJECT));
  std::vector<asymbol *> symbols ((size_t) oxel_symtab_bound (out) / sizeof (asymbol *));
  long count = oxel_read_symtab (out, symbols.data ());
  uint64_t f = 0;
  // Symbol values are relative to their section, so its address is added to get what a relocated
  // word holds.
  for (long i = 0; i < count; i++)
    if (strcmp (symbols[i]->name, "f") == 0)
      f = symbols[i]->section->vma + symbols[i]->value;
  oxel_close_file (out);
  // Without this, a symbol that was not found would leave f at 0 and could match a .data left at
  // zero.
  EXPECT_NE (f, 0u);
  EXPECT_EQ (section_contents (link.driver.output_path (), ".data"), be (f, 8));
}

TEST (ElfComplexRelocs, ExpressionSymbolLinks)
{
  elf_test_layout layout;
  gc_link link;
  ASSERT_TRUE (link.add ({"relc.o"}));
  ASSERT_TRUE (layout.link (link.driver)) << oxel_error_text (oxel_last_error ());
  std::string data = section_contents (link.driver.output_path (), ".data");
  // Here the expression is evaluated as part of a whole link, and its result 0x12 must arrive in
  // the output as one 8-byte word.
  EXPECT_EQ (data, be (0x12, 8));
}
}
