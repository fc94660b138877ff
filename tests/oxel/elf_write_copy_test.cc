// Copying private ELF data: program headers kept or rebuilt, group
// shrinking, file-header fields, renumbered sh_link fields, and the printed
// private headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf-write-support.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// An executable input whose headers the test writes: .text in a first
// PT_LOAD with the file and program headers, .data in a second.
struct test_input
{
  // The file and its two sections, made by the constructor. A test that drops a section simply
  // skips copying it; the input itself stays whole.
  oxel *file;
  asection *text;
  asection *data;
  // Entry 0 stays zero as the null section header, so .text is section 1 and .data is section 2.
  Elf_Internal_Shdr headers[3] = {};
  // The file wants an array of pointers to headers, not an array of headers, so this table sits
  // between the two.
  Elf_Internal_Shdr *header_table[3];
  Elf_Internal_ProgramHeader phdrs[2] = {};

  // Builds the input in memory without reading a file. The ELF data ends up pointing into this
  // object's own arrays, so the object must not be copied or moved while the file is open.
  test_input (const test_elf_target &target, const std::string &path)
  {
    file = open_test_output (target, path, EXEC_P | D_PAGED);
    text = add_test_section (file, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE, 0x10000100, 0x100, 4);
    data = add_test_section (file, ".data", ALLOC | LOAD | CONTENTS, 0x10010000, 0x10, 3);
    // The initialisers are positional: name, type, flags, address, offset, size, link, info,
    // alignment, entry size, section, contents. Address, size and alignment repeat those given to
    // add_test_section, with 16 being 1 << 4.
    headers[1] = {0, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x10000100, 0x100, 0x100, 0, 0, 16, 0, text, nullptr};
    headers[2] = {0, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x10010000, 0x10000, 0x10, 0, 0, 8, 0, data, nullptr};
    for (int i = 0; i < 3; i++)
      header_table[i] = &headers[i];
    // Starts at offset 0, so it spans the headers, which end at 64 + 2 * 56 = 0xb0, and then .text
    // at offset 0x100. The file size is 0x100 + 0x100 = 0x200.
    phdrs[0] = {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x10000000, 0x200, 0x200, 0x10000};
    // Offset 0x10000 and address 0x10010000 agree modulo the 0x10000 alignment, as a loadable
    // segment requires.
    phdrs[1] = {PT_LOAD, PF_R | PF_W, 0x10000, 0x10010000, 0x10010000, 0x10, 0x10, 0x10000};
    elf_object_data *od = oxel_elf_object_data (file);
    od->section_headers = header_table;
    od->section_count = 3;
    od->program_headers = phdrs;
    od->file_header.e_phnum = 2;
    od->file_header.e_phoff = 64;
    od->file_header.e_phentsize = 56;
    od->file_header.e_ehsize = 64;
  }
  // Detaches the borrowed arrays before closing, because they are members of this object and not
  // storage that belongs to the file.
  ~test_input ()
  {
    elf_object_data *od = oxel_elf_object_data (file);
    od->section_headers = nullptr;
    od->program_headers = nullptr;
    oxel_close_without_writing (file);
  }
};

// Makes the output twin of an input section and links the two through output_section. That link is
// what marks the section as kept. The load address is not a parameter, so a test that wants a
// different one sets it on the result.
asection *
copy_section (oxel *out, asection *in)
{
  asection *o = add_test_section (out, in->name, in->flags, in->vma, in->size, in->align_log2);
  in->output_section = o;
  return o;
}
}

// Round trip: with both sections copied at the same place and size, the map entries must carry
// enough of the input headers for the layout to produce them again field by field.
TEST (oxel_elf_copy, unchanged_sections_keep_the_program_headers)
{
  scratch_dir dir;
  test_elf_target target;
  test_input in (target, dir.file ("in"));
  oxel *out = open_test_output (target, dir.file ("out"), EXEC_P | D_PAGED);
  copy_section (out, in.text);
  copy_section (out, in.data);
  ASSERT_TRUE (_oxel_elf_copy_segment_layout (in.file, out));
  // Called with one argument, describe_map prints just the type and the sections of an entry. The
  // header marks are left out, which is why they are checked separately below.
  EXPECT_EQ (describe_map (out), "0x1 .text\n0x1 .data\n");
  elf_segment_entry *m = oxel_elf_object_data (out)->output->segment_map;
  // The given marks record that flags and alignment came from the input, so the layout has to keep
  // them instead of working out its own.
  EXPECT_TRUE (m->has_file_header && m->has_phdrs && m->flags_given && m->align_given);
  EXPECT_EQ (m->p_flags, (uint64_t) (PF_R | PF_X));
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  ASSERT_EQ (od->file_header.e_phnum, 2u);
  for (int i = 0; i < 2; i++)
    {
      const Elf_Internal_ProgramHeader &p = od->program_headers[i], &q = in.phdrs[i];
      EXPECT_EQ (p.p_type, q.p_type) << i;
      EXPECT_EQ (p.p_flags, q.p_flags) << i;
      EXPECT_EQ (p.p_offset, q.p_offset) << i;
      EXPECT_EQ (p.p_vaddr, q.p_vaddr) << i;
      EXPECT_EQ (p.p_paddr, q.p_paddr) << i;
      EXPECT_EQ (p.p_filesz, q.p_filesz) << i;
      EXPECT_EQ (p.p_memsz, q.p_memsz) << i;
      EXPECT_EQ (p.p_align, q.p_align) << i;
    }
  oxel_close_without_writing (out);
}

// .data is not copied, so the second input segment has nothing left to hold. The copy still
// succeeds, with one warning that names the input file and the segment's address.
TEST (oxel_elf_copy, removing_the_only_section_of_a_load_warns)
{
  scratch_dir dir;
  test_elf_target target;
  test_input in (target, dir.file ("in"));
  oxel *out = open_test_output (target, dir.file ("out"), EXEC_P | D_PAGED);
  copy_section (out, in.text);
  captured_messages messages;
  ASSERT_TRUE (_oxel_elf_copy_segment_layout (in.file, out));
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_EQ (messages.lines ()[0],
             oxel_format ("%pB: warning: empty loadable segment detected at vaddr=0x10010000, is this intentional?",
                          in.file));
  // The emptied segment stays in the map as an entry with no sections. It is the layout below that
  // leaves it out, giving one program header.
  EXPECT_EQ (describe_map (out), "0x1 .text\n0x1\n");
  ASSERT_TRUE (_oxel_elf_assign_file_layout (out, nullptr));
  elf_object_data *od = oxel_elf_object_data (out);
  ASSERT_EQ (od->file_header.e_phnum, 1u);
  EXPECT_EQ (od->program_headers[0].p_vaddr, 0x10000000u);
  EXPECT_EQ (od->program_headers[0].p_paddr, 0x10000000u);
  EXPECT_EQ (od->program_headers[0].p_offset, 0u);
  // The segment still begins at offset 0 and address 0x10000000, so .text at 0x10000100 keeps
  // offset 0x100 even though a program header went away.
  EXPECT_EQ (oxel_elf_section_data (out->sections)->this_hdr.sh_offset, 0x100u);
  oxel_close_without_writing (out);
}

TEST (oxel_elf_copy, a_group_whose_only_member_went_is_excluded)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *in = open_test_output (target, dir.file ("in.o"), 0);
  // Eight bytes are a flag word plus one member index of four bytes.
  asection *group = add_test_section (in, ".group", GROUP | CONTENTS, 0, 8, 2);
  asection *member = add_test_section (in, ".text.f", ALLOC | LOAD | CONTENTS | CODE, 0, 8, 2);
  oxel_elf_section_data (group)->this_hdr.sh_type = SHT_GROUP;
  // The members form a ring: the group points at one member, and a single member points at itself.
  oxel_elf_section_data (group)->next_in_group = member;
  oxel_elf_section_data (member)->next_in_group = member;
  oxel *out = open_test_output (target, dir.file ("out.o"), 0);
  asection *group_out = copy_section (out, group);
  // A null output section stands for a member that was removed. Without it only the flag word
  // would remain, so the output group shrinks to size 0 and is excluded.
  member->output_section = nullptr;
  ASSERT_TRUE (_oxel_elf_shrink_group_sections (in, nullptr));
  EXPECT_EQ (group_out->size, 0u);
  EXPECT_NE (group_out->flags & EXCLUDE, 0u);
  oxel_close_without_writing (out);
  oxel_close_without_writing (in);
}

TEST (oxel_elf_copy, file_fields_and_renumbered_links)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *in = open_test_output (target, dir.file ("in"), DYNAMIC);
  oxel *out = open_test_output (target, dir.file ("out"), DYNAMIC);
  elf_object_data *id = oxel_elf_object_data (in);
  elf_object_data *od = oxel_elf_object_data (out);
  id->file_header.e_flags = 2;
  id->file_header.e_ident[EI_OSABI] = 9;
  // Zero in the input must not overwrite the 3 already set in the output, whereas the nonzero OS
  // ABI is carried over.
  id->file_header.e_ident[EI_ABIVERSION] = 0;
  od->file_header.e_ident[EI_ABIVERSION] = 3;

  // The input lists .dynsym then .gnu.version; the output the other way.
  Elf_Internal_Shdr dynsym {0, SHT_DYNSYM, SHF_ALLOC, 0x200, 0, 48, 0, 1, 8, 24, nullptr, nullptr};
  // Link 1 is the input index of .dynsym. In the output that index belongs to .gnu.version itself,
  // so copying the number unchanged would be wrong; the right value is 2.
  Elf_Internal_Shdr versym {0, SHT_GNU_versym, SHF_ALLOC, 0x300, 0, 4, 1, 0, 2, 2, nullptr, nullptr};
  Elf_Internal_Shdr null_header {};
  Elf_Internal_Shdr *in_headers[] = {&null_header, &dynsym, &versym};
  // The output headers are copies with the same type, address and size, which lets an output
  // header be matched to its input one although the order differs.
  Elf_Internal_Shdr out_versym = versym, out_dynsym = dynsym;
  out_versym.sh_link = 0;
  Elf_Internal_Shdr *out_headers[] = {&null_header, &out_versym, &out_dynsym};
  id->section_headers = in_headers;
  id->section_count = 3;
  od->section_headers = out_headers;
  od->section_count = 3;

  ASSERT_TRUE (_oxel_elf_copy_file_private (in, out));
  EXPECT_EQ (od->file_header.e_flags, 2u);
  EXPECT_EQ (od->file_header.e_ident[EI_OSABI], 9);
  EXPECT_EQ (od->file_header.e_ident[EI_ABIVERSION], 3);
  EXPECT_EQ (out_versym.sh_link, 2u);

  // These arrays and headers are locals of the test, so both files must let go of them before they
  // are closed.
  id->section_headers = nullptr;
  od->section_headers = nullptr;
  oxel_close_without_writing (out);
  oxel_close_without_writing (in);
}

TEST (oxel_elf_copy, printed_program_headers)
{
  scratch_dir dir;
  test_elf_target target;
  oxel *file = open_test_output (target, dir.file ("exe"), EXEC_P);
  // Addresses print in the width of the file's addresses.
  ASSERT_TRUE (oxel_set_machine (file, OXEL_ARCH_POWERPC, 64));
  // The second header covers two fallbacks: a type printed as a number instead of a name, and a
  // flag bit beyond read, write and execute, printed in hexadecimal after the three letters.
  Elf_Internal_ProgramHeader phdrs[] = {
    {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x10000000, 0x200, 0x200, 0x10000},
    {PT_GNU_PROPERTY, PF_R | 0x100, 0x190, 0x10000190, 0x10000190, 0x20, 0x20, 8},
  };
  elf_object_data *od = oxel_elf_object_data (file);
  od->program_headers = phdrs;
  od->file_header.e_phnum = 2;
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream (&text, &length);
  ASSERT_TRUE (_oxel_elf_dump_private_headers (file, stream));
  // Closing the stream flushes it and settles text and length, so neither may be read earlier. The
  // buffer then belongs to the test, which frees it.
  fclose (stream);
  EXPECT_EQ (std::string (text, length),
             "\nProgram Header:\n"
             "    LOAD off    0x0000000000000000 vaddr 0x0000000010000000 paddr 0x0000000010000000 align 2**16\n"
             "         filesz 0x0000000000000200 memsz 0x0000000000000200 flags r-x\n"
             "0x6474e553 off    0x0000000000000190 vaddr 0x0000000010000190 paddr 0x0000000010000190 align 2**3\n"
             "         filesz 0x0000000000000020 memsz 0x0000000000000020 flags r-- 100\n");
  free (text);
  od->program_headers = nullptr;
  oxel_close_without_writing (file);
}

namespace
{
// One input section of a rewrite case: where the input had it, whether the
// copy keeps it, and the load address its copy gets (0: unchanged).
struct rewrite_section
{
  const char *name;
  uint64_t vma, offset, size;
  unsigned align_log2;
  // A section with false here gets no output section. In most cases one such section is present to
  // make the input headers unusable as they stand, so that the map is rebuilt.
  bool copied = true;
  uint64_t out_lma = 0;
};

struct rewrite_case
{
  const char *what;
  // Makes the input a core file and opens both files without the executable and paged flags.
  bool core;
  std::vector<rewrite_section> sections;
  std::vector<Elf_Internal_ProgramHeader> phdrs;
  // Per map entry: type, "F" and "P" for the file and program headers,
  // then the sections.
  const char *map;
};

constexpr flagword loaded = ALLOC | LOAD | CONTENTS;

// Worked numbers: in the first case .a ends at 0x10001100, whose next page boundary is 0x10002000,
// and .b at 0x10002001 lies beyond it. In the second, .b sits exactly on that boundary and stays.
// In the merging case the first two loads do not touch each other, but the third, 0x10001080 to
// 0x10001190, overlaps both, so one merge has to lead to another.
const rewrite_case rewrite_cases[] = {
  {"a member past the page boundary after the previous end starts a segment",
   false,
   {{".a", 0x10001000, 0x1000, 0x100, 0}, {".gone", 0x10001100, 0x1100, 0x10, 0, false},
    {".b", 0x10002001, 0x2001, 0x10, 0}},
   {{PT_LOAD, PF_R, 0x1000, 0x10001000, 0, 0x1011, 0x1011, 0x1000}},
   "0x1 .a\n0x1 .b\n"},
  {"members that follow each other across a page boundary stay together",
   false,
   {{".a", 0x10001000, 0x1000, 0xff8, 3}, {".b", 0x10002000, 0x2000, 0x10, 3},
    {".gone", 0x10002010, 0x2010, 0x10, 0, false}},
   {{PT_LOAD, PF_R, 0x1000, 0x10001000, 0, 0x1020, 0x1020, 0x1000}},
   "0x1 .a .b\n"},
  {"only skipped members go to the next segment",
   false,
   {{".a", 0x10001000, 0x1000, 0x100, 0}, {".b", 0x10003000, 0x3000, 0x10, 0},
    {".c", 0x10001200, 0x1200, 0x10, 0}, {".gone", 0x10001100, 0x1100, 0x10, 0, false}},
   {{PT_LOAD, PF_R, 0x1000, 0x10001000, 0, 0x2010, 0x2010, 0x1000}},
   "0x1 .a .c\n0x1 .b\n"},
  {"the program headers go to the first load that covers them",
   false,
   {{".text", 0x10000100, 0x100, 0x100, 8}, {".data", 0x10010200, 0x200, 0x10, 0},
    {".gone", 0x10000300, 0x300, 0x10, 0, false}},
   {{PT_PHDR, PF_R, 0x40, 0x10000040, 0, 0xa8, 0xa8, 8},
    {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0, 0x1000, 0x1000, 0x1000},
    {PT_LOAD, PF_R | PF_W, 0, 0x10010000, 0, 0x1000, 0x1000, 0x1000}},
   "0x6 P\n0x1 FP .text\n0x1 F .data\n"},
  {"loads merged until no two overlap",
   false,
   {{".a", 0x10001000, 0x1000, 0x80, 0}, {".gone", 0x10001080, 0x1080, 0x10, 0, false},
    {".c", 0x10001180, 0x1180, 0x80, 0}},
   {{PT_LOAD, PF_R, 0x1000, 0x10001000, 0, 0x100, 0x100, 0x10000},
    {PT_LOAD, PF_R, 0x1180, 0x10001180, 0, 0x80, 0x80, 0x10000},
    {PT_LOAD, PF_R, 0x1080, 0x10001080, 0, 0x110, 0x110, 0x10000}},
   "0x1 .a .c\n"},
  {"the interpreter segment starts at the first section in its file range",
   false,
   {{".interp", 0x10000200, 0x200, 0x10, 0}, {".note.x", 0x10000210, 0x210, 0x10, 0}},
   {{PT_INTERP, PF_R, 0x200, 0, 0, 0x20, 0, 1}},
   "0x3 .interp .note.x\n"},
  {"in a core file a moved section is not placed",
   true,
   {{"load1", 0x10000, 0x1000, 0x1000, 0}, {"load2", 0x11000, 0x2000, 0x1000, 0, true, 0x8000}},
   {{PT_LOAD, PF_R | PF_W, 0x1000, 0x10000, 0, 0x2000, 0x2000, 1}},
   "0x1 load1\n0x1 load2\n"},
};

// GoogleTest finds this by argument-dependent lookup and prints the description of a failing case
// instead of its raw bytes.
void
PrintTo (const rewrite_case &c, std::ostream *out)
{
  *out << c.what;
}

class elf_copy_rewrite : public ::testing::TestWithParam<rewrite_case>
{
};
}

TEST_P (elf_copy_rewrite, segment_map)
{
  const rewrite_case &c = GetParam ();
  scratch_dir dir;
  test_elf_target target;
  flagword file_flags = c.core ? 0 : EXEC_P | D_PAGED;
  oxel *in = open_test_output (target, dir.file ("in"), file_flags);
  oxel *out = open_test_output (target, dir.file ("out"), file_flags);
  ASSERT_TRUE (in != nullptr && out != nullptr);
  if (c.core)
    in->format = OXEL_KIND_CORE;
  // Sized once, with a spare entry 0 for the null header. The pointer table refers into this
  // vector, so it must not grow afterwards.
  std::vector<Elf_Internal_Shdr> headers (c.sections.size () + 1);
  std::vector<Elf_Internal_Shdr *> table;
  table.push_back (&headers[0]);
  for (size_t i = 0; i < c.sections.size (); i++)
    {
      const rewrite_section &r = c.sections[i];
      asection *s = add_test_section (in, r.name, loaded, r.vma, r.size, r.align_log2);
      Elf_Internal_Shdr &h = headers[i + 1];
      h.sh_type = SHT_PROGBITS;
      h.sh_flags = SHF_ALLOC;
      h.sh_addr = r.vma;
      h.sh_offset = r.offset;
      h.sh_size = r.size;
      h.sh_addralign = (uint64_t) 1 << r.align_log2;
      h.section = s;
      table.push_back (&h);
      if (r.copied)
        {
          asection *o = copy_section (out, s);
          // Set after the copy, since copy_section does not take a load address. In the core case
          // it moves load2 from 0x11000 to 0x8000, below load1.
          if (r.out_lma != 0)
            o->lma = r.out_lma;
        }
    }
  // The case is const while the file needs a writable pointer, so it gets a copy of its own.
  std::vector<Elf_Internal_ProgramHeader> phdrs = c.phdrs;
  elf_object_data *id = oxel_elf_object_data (in);
  id->section_headers = table.data ();
  id->section_count = (unsigned) table.size ();
  id->program_headers = phdrs.data ();
  id->file_header.e_phnum = (unsigned) phdrs.size ();
  id->file_header.e_phoff = 64;
  id->file_header.e_phentsize = 56;
  id->file_header.e_ehsize = 64;

  // Uses EXPECT and not ASSERT, so that a failing case still reaches the lines below, which detach
  // the vectors and close both files.
  EXPECT_TRUE (_oxel_elf_copy_segment_layout (in, out)) << c.what << ": " << oxel_error_text (oxel_last_error ());
  EXPECT_EQ (describe_map (out, true), c.map) << c.what;

  id->section_headers = nullptr;
  id->program_headers = nullptr;
  oxel_close_without_writing (out);
  oxel_close_without_writing (in);
}

INSTANTIATE_TEST_SUITE_P (cases, elf_copy_rewrite, ::testing::ValuesIn (rewrite_cases),
                          [] (const ::testing::TestParamInfo<rewrite_case> &info) {
                            // Test names may hold only letters, digits and underscores, so the
                            // descriptions with their spaces cannot serve; the index does.
                            return "case_" + std::to_string (info.index);
                          });
