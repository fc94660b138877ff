/*
 * Checks how an ELF section gets its type and flags from its name. Adding a section to a file runs
 * the set-up step for new sections, which looks for a matching rule row and copies its type and
 * flags into the section's header; the tests then read that header and repeat the lookup to see
 * the row itself. A back end's own table is searched first and the generic one after it. Whether a
 * file uses RELA also matters, because it decides how loosely ".rel" matches.
 */
#include <gtest/gtest.h>
#include <string>

#include "elf/backend.h"
#include "elf-readelf-listing.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR;

// The names come in near pairs that mark the edges of the rules. ".bss.local" matches because a
// dot follows the prefix, while ".bssx" does not; ".notes" and ".relafoo" match rows that accept
// any ending. ".stab.indexstr" matches by its start and its "str" ending together, so
// ".stab.index" finds nothing.
struct expectation
{
  const char *name;
  // When false, no row may be found, and the type and flags must stay 0.
  bool found;
  uint32_t type;
  uint64_t flags;
};

// What a section of each name gets in a generic ELF file, whose new sections
// use RELA.
constexpr expectation generic_cases[] = {
  {".bss", true, SHT_NOBITS, W | A},
  {".bss.local", true, SHT_NOBITS, W | A},
  {".bssx", false, 0, 0},
  {".comment", true, SHT_PROGBITS, 0},
  {".data", true, SHT_PROGBITS, W | A},
  {".data.rel.ro", true, SHT_PROGBITS, W | A},
  {".data1", true, SHT_PROGBITS, W | A},
  {".datafoo", false, 0, 0},
  {".debug_info", true, SHT_PROGBITS, 0},
  {".debug_str", false, 0, 0},
  {".dynsym", true, SHT_DYNSYM, A},
  {".fini_array.00001", true, SHT_FINI_ARRAY, W | A},
  {".gnu.linkonce.b.x", true, SHT_NOBITS, W | A},
  {".gnu.lto_main.0", true, SHT_PROGBITS, SHF_EXCLUDE},
  {".gnu_object_only", true, 0x6ffffff9, SHF_EXCLUDE},
  {".gnu.version_r", true, SHT_GNU_verneed, 0},
  {".gnu.hash", true, SHT_GNU_HASH, A},
  {".hash", true, SHT_HASH, A},
  {".init", true, SHT_PROGBITS, A | X},
  {".interp", true, SHT_PROGBITS, 0},
  {".line", true, SHT_PROGBITS, 0},
  {".note.GNU-stack", true, SHT_PROGBITS, 0},
  {".note.ABI-tag", true, SHT_NOTE, 0},
  {".notes", true, SHT_NOTE, 0},
  {".persistent.bss", true, SHT_NOBITS, W | A},
  {".persistent.x", true, SHT_PROGBITS, W | A},
  {".plt", true, SHT_PROGBITS, A | X},
  {".rodata.str1.1", true, SHT_PROGBITS, A},
  {".relr.dyn", true, SHT_RELR, A},
  {".rela.dyn", true, SHT_RELA, 0},
  {".relafoo", true, SHT_RELA, 0},
  {".relro_padding", true, SHT_NOBITS, W | A},
  {".rel.foo", true, SHT_REL, 0},
  {".relfoo", false, 0, 0},
  {".symtab", true, SHT_SYMTAB, 0},
  {".stabstr", true, SHT_STRTAB, 0},
  {".stab.indexstr", true, SHT_STRTAB, 0},
  {".stab", false, 0, 0},
  {".stab.index", false, 0, 0},
  {".text", true, SHT_PROGBITS, A | X},
  {".text.unlikely", true, SHT_PROGBITS, A | X},
  {".tbss.x", true, SHT_NOBITS, W | A | SHF_TLS},
  {".tdata", true, SHT_PROGBITS, W | A | SHF_TLS},
  {".zdebug_line", true, SHT_PROGBITS, 0},
  {"text", false, 0, 0},
  {".Xdata", false, 0, 0},
  {".xdata", false, 0, 0},
  {".", false, 0, 0},
  {".ctors", false, 0, 0},
};

// Returns null on failure, having closed a file whose format could not be set. Otherwise the
// caller must close the file, and DIR has to outlive it.
oxel *
new_output (const scratch_dir &dir, const char *target)
{
  oxel *file = oxel_open_for_writing (dir.file ("out").c_str (), target);
  if (file != nullptr && !oxel_assign_format (file, OXEL_KIND_OBJECT))
    {
      oxel_close_without_writing (file);
      return nullptr;
    }
  return file;
}
}

TEST (oxel_elf_special_sections, new_sections_take_type_and_flags_from_their_names)
{
  scratch_dir dir;
  oxel *file = new_output (dir, "elf64-big");
  ASSERT_NE (file, nullptr);
  for (const expectation &e : generic_cases)
    {
      asection *section = oxel_add_section (file, e.name);
      ASSERT_NE (section, nullptr) << e.name;
      elf_section_data *data = oxel_elf_section_data (section);
      ASSERT_NE (data, nullptr) << e.name;
      // This mark is why ".relfoo" finds no row in the table above while ".rel.foo" does.
      EXPECT_TRUE (data->use_rela) << e.name;
      EXPECT_EQ (data->this_hdr.sh_type, e.type) << e.name;
      EXPECT_EQ (data->this_hdr.sh_flags, e.flags) << e.name;
      // The generic step still runs: the section has its section symbol.
      ASSERT_NE (section->symbol, nullptr) << e.name;
      EXPECT_EQ (section->symbol->section, section);
      // Asks for the row directly, because a type of 0 in the header cannot tell a missing match
      // from a row that was never applied.
      EXPECT_EQ (_oxel_elf_special_section_for (file, section) != nullptr, e.found) << e.name;
    }
  oxel_close_without_writing (file);
}

TEST (oxel_elf_special_sections, rel_prefix_depends_on_the_rela_mark)
{
  // The generic table for 'r': ".rodata" is its first row.
  const elf_named_section_rule *table = nullptr;
  {
    scratch_dir dir;
    oxel *file = new_output (dir, "elf32-little");
    ASSERT_NE (file, nullptr);
    // The row found is the first of its table, so its address also serves as the start of the
    // table for the matcher below. It is used after this file is closed, so the rows must not
    // belong to the file.
    table = _oxel_elf_special_section_for (file, oxel_add_section (file, ".rodata"));
    ASSERT_NE (table, nullptr);
    // Guards that assumption: starting from a later row, the matcher would miss the ones before
    // it.
    ASSERT_STREQ (table->prefix, ".rodata");
    oxel_close_without_writing (file);
  }
  struct
  {
    const char *name;
    bool rela;
    // The prefix of the row expected, or null for no match. ".rodata1" has to get past the
    // ".rodata" row, which needs an exact name or a dot next, and reach its own; ".rodata2" fits
    // neither.
    const char *row;
  } cases[] = {
    {".relfoo", false, ".rel"},  {".relfoo", true, nullptr}, {".rel.foo", true, ".rel"},
    {".rel", true, ".rel"},      {".rela.x", true, ".rela"}, {".relafoo", true, ".rela"},
    {".rodata1", false, ".rodata1"}, {".rodata2", false, nullptr},
  };
  for (const auto &c : cases)
    {
      const elf_named_section_rule *row = _oxel_elf_match_special_section (c.name, table, c.rela);
      if (c.row == nullptr)
        EXPECT_EQ (row, nullptr) << c.name << " rela " << c.rela;
      else
        {
          ASSERT_NE (row, nullptr) << c.name << " rela " << c.rela;
          EXPECT_STREQ (row->prefix, c.row) << c.name;
        }
    }
}

TEST (oxel_elf_special_sections, a_back_end_table_is_searched_first)
{
  // The third column says what may follow the prefix: with -2 the name may end there or go on with
  // a dot, so ".toc.x" matches, while 0 demands the exact name, so ".data.rel" does not. The row
  // with a null prefix ends the table.
  static const elf_named_section_rule target_rules[] = {
    {".toc", 4, -2, SHT_PROGBITS, W | A},
    {".data", 5, 0, SHT_NOBITS, A},
    {nullptr, 0, 0, 0, 0},
  };
  // The record and the vector are local copies, so the file that points to them has to be closed
  // before the test returns.
  elf_backend_data record = oxel_elf64_generic_backend;
  record.named_sections = target_rules;
  oxel_format_vector vector = oxel_elf64_big_vec;
  vector.format_private = &record;

  // A bare record with no disk file behind it, so the vector and the ELF data, which opening a
  // file would otherwise supply, are set up by hand before a section is added.
  oxel *file = _oxel_make_file_record ();
  file->vector = &vector;
  ASSERT_TRUE (oxel_elf_new_object_data (file));
  struct
  {
    const char *name;
    uint32_t type;
    uint64_t flags;
  } cases[] = {
    {".toc", SHT_PROGBITS, W | A},
    {".toc.x", SHT_PROGBITS, W | A},
    {".data", SHT_NOBITS, A},                    // the target's row wins
    {".data.rel", SHT_PROGBITS, W | A},          // no target row: the generic one
    {".text", SHT_PROGBITS, A | X},
  };
  for (const auto &c : cases)
    {
      asection *section = oxel_add_section (file, c.name);
      ASSERT_NE (section, nullptr);
      EXPECT_EQ (oxel_elf_section_data (section)->this_hdr.sh_type, c.type) << c.name;
      EXPECT_EQ (oxel_elf_section_data (section)->this_hdr.sh_flags, c.flags) << c.name;
    }
  oxel_close_without_writing (file);
}

TEST (oxel_elf_special_sections, existing_section_data_is_kept)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf32_big_vec;
  asection section {};
  section.name = ".bss";
  elf_section_data own {};
  own.this_idx = 7;
  // Stands for a back end that has attached its own, possibly larger, section data before the
  // generic step runs.
  section.format_data = &own;
  ASSERT_TRUE (_oxel_elf_init_new_section (file, &section));
  // The step must neither replace this data nor clear it, but it still fills in the RELA mark and
  // the type from the name.
  EXPECT_EQ (section.format_data, &own);
  EXPECT_EQ (own.this_idx, 7u);
  EXPECT_TRUE (own.use_rela);
  EXPECT_EQ (own.this_hdr.sh_type, SHT_NOBITS);

  // A section without a name matches nothing.
  asection unnamed {};
  EXPECT_EQ (_oxel_elf_special_section_for (file, &unnamed), nullptr);
  oxel_close_without_writing (file);
}

TEST (oxel_elf_special_sections, sections_added_to_a_file_read_from_disk_take_their_rules)
{
  // The sections read from the file take their headers' types and flags;
  // one added afterwards still takes its name's.
  oxel *file = oxel_open_for_reading (elf_fixture ("objects-be64.o").c_str (), "elf64-powerpc");
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (oxel_probe_format (file, OXEL_KIND_OBJECT));
  asection *text = oxel_lookup_section (file, ".text");
  ASSERT_NE (text, nullptr);
  EXPECT_EQ (oxel_elf_section_data (text)->this_hdr.sh_type, SHT_PROGBITS);
  // Index 0 is reserved in ELF, so a nonzero index shows that the section was numbered from the
  // file's header table.
  EXPECT_NE (oxel_elf_section_data (text)->this_idx, 0u);
  for (const char *name : {".bss.added", ".init_array.5", ".tbss.x"})
    {
      asection *added = oxel_add_section (file, name);
      ASSERT_NE (added, nullptr) << name;
      // The expected values come from the row found and not from constants, so the test also holds
      // for a target with rows of its own.
      const elf_named_section_rule *row = _oxel_elf_special_section_for (file, added);
      ASSERT_NE (row, nullptr) << name;
      EXPECT_EQ (oxel_elf_section_data (added)->this_hdr.sh_type, row->type) << name;
      EXPECT_EQ (oxel_elf_section_data (added)->this_hdr.sh_flags, row->flags) << name;
      // Makes sure the row gives a real type; two zeros would otherwise compare equal and prove
      // nothing.
      EXPECT_NE (row->type, (uint32_t) SHT_NULL) << name;
    }
  oxel_close_without_writing (file);
}
