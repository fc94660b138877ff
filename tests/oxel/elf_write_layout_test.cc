// Output section numbering, the segment map, the file layout and the symbol
// table, on outputs whose sections the tests make.
#include <gtest/gtest.h>

#include <string>

#include "elf-write-support.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// Meaningful only once the sections have been numbered, which the tests do through
// prepare_test_headers or _oxel_elf_assign_file_layout.
unsigned
index_of (asection *s)
{
  return oxel_elf_section_data (s)->this_idx;
}

// Returns a reference, so a test can also set a field, such as the section type, before the layout
// runs.
Elf_Internal_Shdr &
header_of (asection *s)
{
  return oxel_elf_section_data (s)->this_hdr;
}
}

TEST (oxel_elf_segment_map, static_executable_splits_text_from_data)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P | D_PAGED);
  ASSERT_NE (out, nullptr);
  flagword code = ALLOC | LOAD | CONTENTS | READONLY | CODE;
  add_test_section (out, ".text", code, 0x10000000, 0x100, 4);
  // Read-only like .text and within the same 0x10000-byte page, so the gap from 0x10000100 to
  // 0x10000400 does not split the segment.
  add_test_section (out, ".rodata", ALLOC | LOAD | CONTENTS | READONLY, 0x10000400, 0x100, 3);
  add_test_section (out, ".data", ALLOC | LOAD | CONTENTS, 0x10010000, 0x100, 3);
  add_test_section (out, ".bss", ALLOC, 0x10010100, 0x200, 3);
  // Not allocated, so it takes part in no segment and is missing from the expected map.
  add_test_section (out, ".comment", CONTENTS | READONLY, 0, 0x10, 0);
  ASSERT_TRUE (prepare_test_headers (out));
  ASSERT_TRUE (_oxel_elf_build_segment_map (out, nullptr, nullptr));
  EXPECT_EQ (describe_map (out), "0x1 .text .rodata\n0x1 .data .bss\n");
  // Two map entries at 56 bytes each, the size of a 64-bit program header.
  EXPECT_EQ (oxel_elf_object_data (out)->output->program_header_size, 2u * 56);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_segment_map, overlays_and_contents_after_zero_fill_start_new_loads)
{
  scratch_dir dir;
  // The arguments choose the 64-bit format and a page size of one byte, so page rounding cannot
  // hide a gap between sections.
  test_elf_target target (true, 1);
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P);
  flagword code = ALLOC | LOAD | CONTENTS | READONLY | CODE;
  // Ends at 0x1100, exactly where .ov2 begins. Their addresses would allow one segment; what
  // separates them is the distance between address and load address, 0 here and 0x8000 there.
  add_test_section (out, ".ov1", code, 0x1000, 0x100, 2);
  // The next three load at 0x8000 above their addresses, unlike .ov1.
  asection *sections[] = {add_test_section (out, ".ov2", code, 0x1100, 0x100, 2),
                          add_test_section (out, ".bss", ALLOC, 0x1200, 0x100, 2),
                          add_test_section (out, ".late", ALLOC | LOAD | CONTENTS, 0x1300, 0x10, 2)};
  for (asection *s : sections)
    s->lma += 0x8000;
  ASSERT_TRUE (prepare_test_headers (out));
  ASSERT_TRUE (_oxel_elf_build_segment_map (out, nullptr, nullptr));
  // .bss can follow .ov2 because it is zero fill at the end of a load. .late has contents, and
  // joining it would force file space on .bss, so it opens a third load.
  EXPECT_EQ (describe_map (out), "0x1 .ov1\n0x1 .ov2 .bss\n0x1 .late\n");
  oxel_close_without_writing (out);
}

TEST (oxel_elf_segment_map, adjacent_notes_share_one_pt_note)
{
  struct row
  {
    oxel_vma second;
    const char *map;
  } rows[] = {
    {0x224, "0x1 .note.a .note.b\n0x4 .note.a .note.b\n"},
    // A byte of gap is a page of gap when pages are one byte.
    {0x228, "0x1 .note.a\n0x1 .note.b\n0x4 .note.a\n0x4 .note.b\n"},
  };
  for (const row &r : rows)
    {
      scratch_dir dir;
      test_elf_target target (true, 1);
      oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P);
      flagword note = ALLOC | LOAD | CONTENTS | READONLY;
      add_test_section (out, ".note.a", note, 0x200, 0x24, 2);
      add_test_section (out, ".note.b", note, r.second, 0x10, 2);
      ASSERT_TRUE (prepare_test_headers (out));
      // No type was passed for the section, so this checks that preparing the headers made it a
      // note. The PT_NOTE entries expected below rest on that.
      ASSERT_EQ (header_of (out->sections).sh_type, SHT_NOTE);
      ASSERT_TRUE (_oxel_elf_build_segment_map (out, nullptr, nullptr));
      EXPECT_EQ (describe_map (out), r.map) << std::hex << r.second;
      oxel_close_without_writing (out);
    }
}

TEST (oxel_elf_segment_map, tls_sections_must_be_adjacent)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P | D_PAGED);
  add_test_section (out, ".tdata", ALLOC | LOAD | CONTENTS | THREAD_LOCAL, 0x10000, 0x10, 3);
  // A single PT_TLS segment has to cover one unbroken run of thread-local sections, and this
  // ordinary section sits in the middle of it.
  add_test_section (out, ".data", ALLOC | LOAD | CONTENTS, 0x10010, 0x10, 3);
  add_test_section (out, ".tbss", ALLOC | THREAD_LOCAL, 0x10020, 0x10, 3);
  ASSERT_TRUE (prepare_test_headers (out));
  captured_messages messages;
  EXPECT_FALSE (_oxel_elf_build_segment_map (out, nullptr, nullptr));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  // The heading is followed by one line per section from .tdata to .tbss, with the intruder marked
  // as non-TLS.
  std::vector<std::string> expected = {oxel_format ("%pB: TLS sections are not adjacent:", out),
                                       "\t    TLS: .tdata", "\tnon-TLS: .data", "\t    TLS: .tbss"};
  EXPECT_EQ (messages.lines (), expected);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_segment_map, lone_tbss_gets_no_load_but_counts_in_tls)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P | D_PAGED);
  add_test_section (out, ".data", ALLOC | LOAD | CONTENTS, 0x10000, 0x10, 3);
  // Zero-filled thread-local data is only a template for each thread's block and takes no room in
  // the loaded image. It therefore needs no PT_LOAD, though PT_TLS must still describe it.
  add_test_section (out, ".tbss", ALLOC | THREAD_LOCAL, 0x30000, 0x10, 3);
  ASSERT_TRUE (prepare_test_headers (out));
  ASSERT_TRUE (_oxel_elf_build_segment_map (out, nullptr, nullptr));
  EXPECT_EQ (describe_map (out), "0x1 .data\n0x7 .tbss\n");
  oxel_close_without_writing (out);
}

TEST (oxel_elf_layout, relocatable_object_places_sections_then_writer_tables)
{
  // Runs in both ELF classes, because the header size and the alignment of file offsets differ
  // between them.
  for (bool elf64 : {true, false})
    {
      scratch_dir dir;
      test_elf_target target (elf64);
      oxel *out = open_test_output (target, dir.file ("obj.o"), 0);
      ASSERT_NE (out, nullptr);
      asection *text = add_test_section (out, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE | RELOC, 0, 0x14, 4);
      asection *data = add_test_section (out, ".data", ALLOC | LOAD | CONTENTS, 0, 0x8, 3);
      asection *bss = add_test_section (out, ".bss", ALLOC, 0, 0x40, 4);
      // Two zeroed entries are enough, since the test looks at where the relocation section goes
      // and what it links to, not at its contents.
      static arelent relocs[2];
      text->relocation = relocs;
      text->relocation_count = 2;
      ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
      ASSERT_TRUE (_oxel_elf_write_object_file (out));
      elf_object_data *od = oxel_elf_object_data (out);
      uint64_t ehsize = elf64 ? 64 : 52;
      // In a relocatable file the offset alignment is limited to the word size. .text asks for 16
      // bytes, yet in the 32-bit file it starts at 52, straight after the header.
      uint64_t cap = elf64 ? 8 : 4;
      // Rounds v up to a multiple of a, which must be a power of two: up (84, 8) is 88.
      auto up = [] (uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); };
      // No symbols, but relocations: .symtab and .strtab still exist.
      ASSERT_NE (od->symtab_index, 0u);
      EXPECT_EQ (header_of (text).sh_offset, up (ehsize, cap));
      // In the 64-bit file .text runs from 64 to 84, so .data starts at 88 and .bss at 96. In the
      // 32-bit file the three offsets are 52, 72 and 80.
      EXPECT_EQ (header_of (data).sh_offset, up (header_of (text).sh_offset + 0x14, 8 < cap ? 8 : cap));
      EXPECT_EQ (header_of (bss).sh_type, SHT_NOBITS);
      EXPECT_EQ (header_of (bss).sh_offset, up (header_of (data).sh_offset + 8, cap));
      Elf_Internal_Shdr *rela = oxel_elf_section_data (text)->rela.header;
      ASSERT_NE (rela, nullptr);
      // A relocation section names its symbol table in sh_link and the section it applies to in
      // sh_info. Its own index comes directly after that section.
      EXPECT_EQ (rela->sh_link, od->symtab_index);
      EXPECT_EQ (rela->sh_info, index_of (text));
      EXPECT_EQ (oxel_elf_section_data (text)->rela.header_index, index_of (text) + 1);
      // Equality is allowed here because .bss has an offset but takes no bytes in the file.
      EXPECT_GE (od->symtab_header.sh_offset, header_of (bss).sh_offset);
      EXPECT_GT (od->strtab_header.sh_offset, od->symtab_header.sh_offset);
      EXPECT_GT (rela->sh_offset, od->strtab_header.sh_offset);
      EXPECT_GT (od->shstrtab_header.sh_offset, rela->sh_offset);
      EXPECT_EQ (od->file_header.e_shoff % cap, 0u);
      EXPECT_GE (od->file_header.e_shoff, od->shstrtab_header.sh_offset + od->shstrtab_header.sh_size);
      // Eight headers: the null one, .text, its relocations, .data, .bss, .symtab, .strtab and
      // .shstrtab. The last one has index 7.
      EXPECT_EQ (od->file_header.e_shnum, 8u);
      EXPECT_EQ (od->file_header.e_shstrndx, 7u);
      oxel_close_without_writing (out);
    }
}

TEST (oxel_elf_layout, executable_headers_share_the_first_page)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P | D_PAGED);
  asection *text = add_test_section (out, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE, 0x10000100, 0x80, 4);
  asection *bss = add_test_section (out, ".bss", ALLOC, 0x10010000, 0x100, 4);
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  ASSERT_EQ (od->file_header.e_phnum, 2u);
  const Elf_Internal_ProgramHeader &p = od->program_headers[0];
  EXPECT_EQ (p.p_type, PT_LOAD);
  // The headers end at 64 + 2 * 56 = 0xb0, below the 0x100 where .text starts within its page. The
  // segment can thus begin at the page start and take them in, which makes its file size 0x100 +
  // 0x80 = 0x180.
  EXPECT_EQ (p.p_offset, 0u);
  EXPECT_EQ (p.p_vaddr, 0x10000000u);
  EXPECT_EQ (p.p_paddr, 0x10000000u);
  EXPECT_EQ (p.p_filesz, 0x180u);
  EXPECT_EQ (p.p_flags, (uint64_t) (PF_R | PF_X));
  EXPECT_EQ (p.p_align, 0x10000u);
  EXPECT_EQ (header_of (text).sh_offset, 0x100u);
  // A segment of zeros keeps its alignment but takes no file space.
  const Elf_Internal_ProgramHeader &q = od->program_headers[1];
  EXPECT_EQ (q.p_filesz, 0u);
  EXPECT_EQ (q.p_memsz, 0x100u);
  // Offset 0 agrees with address 0x10010000 modulo the 0x10000 alignment, so the header is valid
  // without any padding in the file.
  EXPECT_EQ (q.p_offset, 0u);
  EXPECT_EQ (q.p_flags, (uint64_t) (PF_R | PF_W));
  EXPECT_EQ (od->file_header.e_phoff, 64u);
  (void) bss;
  oxel_close_without_writing (out);
}

TEST (oxel_elf_layout, data_then_bss_then_contents_gives_the_bss_file_space)
{
  scratch_dir dir;
  // With paged output and 0x1000-byte pages, the three sections lie in the one page at 0x1000 and
  // stay in a single load, even though contents come after zero fill.
  test_elf_target target (true, 0x1000);
  oxel *out = open_test_output (target, dir.file ("exe"), EXEC_P | D_PAGED);
  add_test_section (out, ".data", ALLOC | LOAD | CONTENTS, 0x1000, 0x10, 3);
  asection *bss = add_test_section (out, ".bss", ALLOC, 0x1010, 0x30, 3);
  asection *late = add_test_section (out, ".late", ALLOC | LOAD | CONTENTS, 0x1040, 0x8, 3);
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  ASSERT_EQ (od->file_header.e_phnum, 1u);
  const Elf_Internal_ProgramHeader &p = od->program_headers[0];
  EXPECT_EQ (p.p_memsz, 0x48u);
  // The load ends at 0x1048, which is 0x48 bytes from its start. File and memory size are equal
  // because .late needs its offset to match its address, so the 0x30 bytes of .bss have to exist
  // in the file.
  EXPECT_EQ (p.p_filesz, 0x48u);
  EXPECT_EQ (header_of (late).sh_offset - header_of (bss).sh_offset, 0x30u);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_symtab, locals_first_and_symbol_records)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("obj.o"), HAS_SYMS);
  asection *text = add_test_section (out, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE, 0, 0x20, 2);
  auto make = [&] (const char *name, flagword flags, asection *section, oxel_vma value) {
    asymbol *s = out->vector->new_symbol (out);
    s->name = name;
    s->flags = flags;
    s->section = section;
    s->value = value;
    return s;
  };
  // The section's own symbol enters the table marked as used; the rows below expect it as index 2.
  text->symbol->flags |= SYMBOL_SECTION_USED;
  // Globals and locals are mixed on purpose, so that the table has to be reordered. For the two
  // common symbols the value given here is the size.
  asymbol *syms[] = {make ("f", SYMBOL_GLOBAL | SYMBOL_FUNCTION, text, 8), make (".L1", SYMBOL_LOCAL, text, 4),
                     text->symbol, make ("x", SYMBOL_WEAK, &oxel_und_section, 0),
                     make ("c24", SYMBOL_GLOBAL, &oxel_com_section, 24), make ("c6", SYMBOL_GLOBAL, &oxel_com_section, 6)};
  ASSERT_TRUE (oxel_assign_symbol_table (out, syms, 6));
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  // sh_info is the index of the first symbol that is not local: the null symbol is 0, the two
  // locals are 1 and 2, and the rest start at 3.
  EXPECT_EQ (od->symtab_header.sh_info, 3u);
  std::vector<std::string> order;
  for (unsigned i = 0; i < out->symbol_count; i++)
    order.push_back (out->output_symbols[i]->name);
  EXPECT_EQ (order, (std::vector<std::string> {".L1", ".text", "f", "x", "c24", "c6"}));
  // The array passed in keeps its order, so syms[0] is still f. Its user_data holds the index it
  // received in the output table, counted with the null symbol.
  EXPECT_EQ ((uintptr_t) syms[0]->user_data, 3u);

  struct expect
  {
    unsigned index;
    // Binding in the high four bits and type in the low four: 0x12 is a global function, 0x20 a
    // weak symbol without a type, 0x03 a local section symbol.
    uint8_t info;
    uint32_t shndx;
    // For a common symbol the value field holds an alignment and the size moves to the size field.
    // A size of 6 gets alignment 8, while 24 gets 16 and not 32.
    uint64_t value, size;
  } rows[] = {
    {1, 0x00, index_of (text), 4, 0},  {2, 0x03, index_of (text), 0, 0}, {3, 0x12, index_of (text), 8, 0},
    {4, 0x20, SHN_UNDEF, 0, 0},        {5, 0x11, SHN_COMMON, 16, 24},    {6, 0x11, SHN_COMMON, 8, 6},
  };
  for (const expect &e : rows)
    {
      Elf_Internal_Sym s = target.symbol (out, e.index);
      EXPECT_EQ (s.st_info, e.info) << e.index;
      EXPECT_EQ (s.st_shndx, e.shndx) << e.index;
      EXPECT_EQ (s.st_value, e.value) << e.index;
      EXPECT_EQ (s.st_size, e.size) << e.index;
    }
  // The section symbol is unnamed; the others' names are offsets in .strtab.
  EXPECT_EQ (target.symbol (out, 2).st_name, 0u);
  EXPECT_NE (target.symbol (out, 1).st_name, 0u);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_symtab, symbols_of_missing_sections)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *in = open_test_output (target, dir.file ("in.o"), 0);
  asection *gone = add_test_section (in, ".gone", ALLOC | LOAD | CONTENTS, 0, 4, 0);
  asection *renamed = add_test_section (in, ".kept", ALLOC | LOAD | CONTENTS, 0, 4, 0);
  oxel *out = open_test_output (target, dir.file ("out.o"), 0);
  add_test_section (out, ".kept", ALLOC | LOAD | CONTENTS, 0, 4, 0);
  asymbol *a = in->vector->new_symbol (in);
  a->name = "a";
  a->flags = SYMBOL_GLOBAL;
  a->section = renamed;
  asymbol *b = in->vector->new_symbol (in);
  b->name = "b";
  b->flags = SYMBOL_GLOBAL;
  b->section = gone;
  asymbol *one[] = {a};
  ASSERT_TRUE (oxel_assign_symbol_table (out, one, 1));
  // .kept of the input has no output section, but one of its name exists.
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  // The link through output_section is missing, so the section is looked up by name and a lands in
  // the output's .kept, section 1.
  EXPECT_EQ (target.symbol (out, 1).st_shndx, 1u);
  oxel_close_without_writing (out);

  // A second output, because the first one already has its layout. Neither a link nor a section of
  // the same name exists for b, so this layout must fail.
  out = open_test_output (target, dir.file ("out2.o"), 0);
  add_test_section (out, ".kept", ALLOC | LOAD | CONTENTS, 0, 4, 0);
  asymbol *two[] = {b};
  ASSERT_TRUE (oxel_assign_symbol_table (out, two, 1));
  {
    // Captured in a block of its own, so that this capture ends before the next one starts and the
    // two sets of messages stay apart.
    captured_messages messages;
    EXPECT_FALSE (_oxel_elf_assign_file_layout (out, nullptr));
    ASSERT_EQ (messages.lines ().size (), 1u);
    EXPECT_EQ (messages.lines ()[0], "unable to find equivalent output section for symbol 'b' from section '.gone'");
    EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  }
  // This symbol was not in the table handed to the output, so it has no index there, and asking
  // for one gives -1 along with a message and an error.
  asymbol *stripped = out->vector->new_symbol (out);
  stripped->name = "stripped";
  stripped->section = &oxel_und_section;
  asymbol **slot = &stripped;
  captured_messages messages;
  EXPECT_EQ (_oxel_elf_symbol_index (out, slot), -1);
  EXPECT_EQ (messages.lines ()[0], oxel_format ("%pB: symbol `stripped' required but not present", out));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYMBOLS_ABSENT);
  oxel_close_without_writing (out);
  oxel_close_without_writing (in);
}

TEST (oxel_elf_numbering, group_contents_list_the_ring_in_reverse)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("obj.o"), 0);
  // Sixteen bytes make four words: the flags, the two members, and the relocation section of
  // .text.f, which counts as a member too.
  asection *group = add_test_section (out, ".group", GROUP | LINK_ONCE | CONTENTS | READONLY, 0, 16, 2);
  asection *text = add_test_section (out, ".text.f", ALLOC | LOAD | CONTENTS | READONLY | CODE | RELOC, 0, 8, 2);
  asection *data = add_test_section (out, ".data.f", ALLOC | LOAD | CONTENTS, 0, 8, 2);
  static oxel_byte contents[16];
  group->contents = contents;
  elf_section_data *gd = oxel_elf_section_data (group);
  // The ring runs from the group to .text.f, then .data.f, then back to .text.f, so a walk ends
  // when it meets the first member again.
  gd->next_in_group = text;
  oxel_elf_section_data (text)->next_in_group = data;
  oxel_elf_section_data (data)->next_in_group = text;
  oxel_elf_section_data (text)->group_name = "f";
  oxel_elf_section_data (data)->group_name = "f";
  asymbol *key = out->vector->new_symbol (out);
  key->name = "f";
  key->flags = SYMBOL_LOCAL;
  key->section = text;
  // The symbol that identifies the group. It is the only one in the table, so the group header's
  // sh_info must be 1.
  gd->group_symbol = key;
  asymbol *syms[] = {key};
  ASSERT_TRUE (oxel_assign_symbol_table (out, syms, 1));
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  EXPECT_EQ (index_of (group), 1u);
  EXPECT_EQ (gd->this_hdr.sh_type, SHT_GROUP);
  EXPECT_EQ (gd->this_hdr.sh_entsize, 4u);
  EXPECT_EQ (gd->this_hdr.sh_info, 1u);
  EXPECT_EQ (gd->this_hdr.sh_link, oxel_elf_object_data (out)->symtab_index);
  unsigned rela_index = oxel_elf_section_data (text)->rela.header_index;
  uint32_t words[4];
  // The test target is big-endian, so the words are read in that order.
  for (int i = 0; i < 4; i++)
    words[i] = (uint32_t) oxel_load_be32 (contents + 4 * i);
  // 1 marks a group of which the linker keeps one copy, matching the LINK_ONCE flag. The other
  // words follow the ring when read from the end: .text.f's relocations, .text.f itself, then
  // .data.f.
  EXPECT_EQ (words[0], 1u);
  EXPECT_EQ (words[1], index_of (data));
  EXPECT_EQ (words[2], index_of (text));
  EXPECT_EQ (words[3], rela_index);
  EXPECT_NE (oxel_elf_section_data (text)->rela.header->sh_flags & SHF_GROUP, 0u);
  EXPECT_NE (header_of (text).sh_flags & SHF_GROUP, 0u);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_numbering, stabs_link_and_alignment_from_address)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("obj.o"), 0);
  // Stabs entries are 12 bytes long, so 24 bytes hold two. The link to the string section has to
  // be found from the name, as nothing here connects the two.
  asection *stab = add_test_section (out, ".stab", CONTENTS | READONLY | DEBUGGING, 0, 24, 2);
  asection *stabstr = add_test_section (out, ".stabstr", CONTENTS | READONLY | DEBUGGING, 0, 8, 0);
  asection *odd = add_test_section (out, ".odd", ALLOC | LOAD | CONTENTS, 0x1008, 8, 4);
  // The address was chosen by the user and is not a multiple of the 16 asked for. 0x1008 is
  // divisible by 8 at most, so the header must state 8 to agree with the address.
  odd->user_set_vma = 1;
  header_of (stabstr).sh_type = SHT_STRTAB;
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  EXPECT_EQ (header_of (stab).sh_link, index_of (stabstr));
  EXPECT_EQ (header_of (stab).sh_entsize, 12u);
  EXPECT_EQ (header_of (odd).sh_addralign, 8u);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_numbering, many_sections_get_an_extended_index_table)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *out = open_test_output (target, dir.file ("big.o"), 0);
  // Above 0xff00, where the reserved section indexes begin. A symbol record has only 16 bits for
  // its section, so larger indexes need a separate table.
  const unsigned count = 70000;
  // Sized once and alive until the file is closed, so the character pointers handed out below stay
  // valid; growing the vector could move short strings.
  std::vector<std::string> names (count);
  for (unsigned i = 0; i < count; i++)
    {
      names[i] = ".s" + std::to_string (i);
      ASSERT_NE (add_test_section (out, names[i].c_str (), ALLOC | LOAD | CONTENTS, 0, 4, 2), nullptr);
    }
  asection *first = out->sections;
  asymbol *sym = out->vector->new_symbol (out);
  sym->name = "x";
  sym->flags = SYMBOL_GLOBAL;
  // The last section has index 70000, which does not fit in 16 bits, so this symbol depends on the
  // extended table.
  sym->section = out->last_section;
  asymbol *syms[] = {sym};
  ASSERT_TRUE (oxel_assign_symbol_table (out, syms, 1));
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  ASSERT_NE (od->shndx_sections, nullptr);
  EXPECT_EQ (od->symtab_index, count + 1);
  // After the 70000 sections come .symtab, the index table, .strtab and .shstrtab, at count + 1 to
  // count + 4. With the null header that makes count + 5 headers.
  EXPECT_EQ (od->shndx_sections->index, count + 2);
  EXPECT_EQ (od->shndx_sections->header.sh_type, SHT_SYMTAB_SHNDX);
  EXPECT_EQ (od->shndx_sections->header.sh_link, count + 1);
  EXPECT_EQ (od->file_header.e_shnum, count + 5);
  EXPECT_EQ (od->file_header.e_shstrndx, count + 4);
  EXPECT_EQ (target.symbol (out, 1).st_shndx, count);
  EXPECT_EQ (header_of (first).sh_offset, 64u);
  oxel_close_without_writing (out);
}
