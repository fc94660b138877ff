// The parts of the XCOFF writer a copy does not reach: the section types
// and alignments chosen by name and flags, the linker's header sizes, and
// the page-aligned layout of executables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"
#include "xcoff/xcoff.h"

namespace
{
TEST (XcoffWriter, SectionTypesByNameAndFlags)
{
  struct row
  {
    const char *name;
    flagword flags;
    uint32_t type;
  };
  // The known names decide the type even with no flags, and other names fall back on the flags:
  // LOAD alone gives 0x20, ALLOC without LOAD gives 0x80. Modifiers are added to the base type, so
  // DATA with NEVER_LOAD is 0x40 | 0x02 = 0x42. A DWARF section carries its subtype in the upper
  // half, as in 0x20010, while an unknown debugging name gives 0.
  const row rows[] = {
    {".text", 0, 0x20},
    {".data", 0, 0x40},
    {".bss", 0, 0x80},
    {".debug", 0, 0x2000},
    {".debug_info", DEBUGGING, 0x200},
    {".zdebug_info", DEBUGGING, 0x200},
    {".stab.index", 0, 0x200},
    {".tdata", 0, 0x400},
    {".tbss", 0, 0x800},
    {".pad", 0, 0x8},
    {".loader", 0, 0x1000},
    {".except", 0, 0x100},
    {".typchk", 0, 0x4000},
    {".dwline", DEBUGGING, 0x20010},
    {".dwmac", DEBUGGING, 0xb0010},
    {".mydebug", DEBUGGING, 0},
    {"code", CODE | ALLOC | LOAD, 0x20},
    {"rodata", READONLY | ALLOC | LOAD, 0x8020},
    {"loaded", LOAD, 0x20},
    {"zeros", ALLOC, 0x80},
    {"other", 0, 0},
    {"unloaded", DATA | NEVER_LOAD, 0x42},
    {".text", xcoff::SEC_COFF_SHARED_LIBRARY, 0x22},
  };
  for (const row &r : rows)
    EXPECT_EQ (xcoff_sec_to_styp_flags (r.name, r.flags), r.type) << r.name;
}

// An object opened for output whose state the tests inspect in memory. The destructor closes it
// without writing, so the sections may be incomplete, and does so while the scratch folder still
// exists.
struct output_file
{
  scratch_dir dir;
  oxel *file;
  explicit output_file (const char *target)
  {
    file = oxel_open_for_writing (dir.file ("out.o").c_str (), target);
    EXPECT_TRUE (file != nullptr && oxel_assign_format (file, OXEL_KIND_OBJECT));
  }
  ~output_file () { oxel_close_without_writing (file); }
  // Sets address and size directly on the new section. The defaults suffice for tests that look
  // only at names, flags or header counts.
  asection *add (const char *name, flagword flags, oxel_vma vma = 0, oxel_size_type size = 0)
  {
    asection *s = oxel_add_section_with_flags (file, name, flags);
    s->vma = s->lma = vma;
    s->size = size;
    return s;
  }
};

TEST (XcoffWriter, NewSectionsTakeTheirAlignmentByName)
{
  output_file out ("aixcoff-rs6000");
  struct row
  {
    const char *name;
    // The alignment is 2 to this power: 4 bytes for ".text", 8 for ".data" and for names without a
    // rule of their own.
    unsigned power;
    unsigned storage_class;
  };
  const row rows[] = {
    {".stab.index", 2, 3}, {".stabstr", 0, 3}, {".ctors", 2, 3}, {".dtors", 2, 3},
    {".text", 2, 3},       {".data", 3, 3},    {".dwline", 0, 112}, {"other", 3, 3},
  };
  for (const row &r : rows)
    {
      asection *s = out.add (r.name, 0);
      EXPECT_EQ (s->align_log2, r.power) << r.name;
      // The cast relies on the back end having made the section's symbol as the larger COFF
      // symbol. Its native entry is checked for null before the storage class is read through it.
      auto *symbol = reinterpret_cast<coff_symbol_type *> (s->symbol);
      ASSERT_NE (symbol->native, nullptr);
      EXPECT_EQ (symbol->native->u.syment.n_sclass, r.storage_class) << r.name;
    }
}

// The headers the linker reserves: overflow headers for the output
// sections whose inputs bring 65,535 relocations, unless every symbol is
// stripped; the 64-bit layout has none.
TEST (XcoffWriter, HeaderSizesForTheLinker)
{
  output_file out ("aixcoff-rs6000");
  asection *text = out.add (".text", CODE);
  out.add (".data", DATA);
  output_file in ("aixcoff-rs6000");
  asection *input = in.add (".text", CODE);
  // Only the count is set; no relocations exist, since the size is worked out from the counts of
  // the inputs and the output section each one maps to.
  input->relocation_count = 70000;
  input->output_section = text;
  oxel_link_info info {};
  info.first_input = in.file;
  // File header, short auxiliary header, two section headers and one overflow header for ".text":
  // 168 bytes. The next two cases drop the last 40, first by stripping and then by a count one
  // below the limit.
  EXPECT_EQ (xcoff_sizeof_headers (out.file, &info), 20 + 28 + 2 * 40 + 40);
  info.strip_mode = 3;
  EXPECT_EQ (xcoff_sizeof_headers (out.file, &info), 20 + 28 + 2 * 40);
  input->relocation_count = 65534;
  info.strip_mode = 0;
  EXPECT_EQ (xcoff_sizeof_headers (out.file, &info), 20 + 28 + 2 * 40);
  output_file wide ("aixcoff64-rs6000");
  wide.add (".text", CODE);
  EXPECT_EQ (xcoff64_sizeof_headers (wide.file, &info), 24 + 72);
}

// An executable's .text lands at the file offset whose page offset is its
// address's, the section before it growing by the gap; after .tdata it
// does not move.
TEST (XcoffWriter, ExecutableSectionsFollowTheirPageOffsets)
{
  for (bool after_tdata : {false, true})
    {
      SCOPED_TRACE (after_tdata);
      output_file out ("aixcoff-rs6000");
      // The test never sets EXEC_P itself; the flag is checked after the layout, once a start
      // address has been given.
      ASSERT_TRUE (oxel_assign_start_address (out.file, 0x10000180));
      // File header, full auxiliary header, two section headers: 0xac.
      asection *first = out.add (after_tdata ? ".tdata" : "first", CONTENTS | ALLOC | LOAD | DATA, 0x20000000, 0xf0);
      asection *text = out.add (".text", CONTENTS | ALLOC | LOAD | CODE, 0x10000180, 8);
      ASSERT_TRUE (coff_compute_section_file_positions (out.file));
      EXPECT_TRUE ((out.file->flags & EXEC_P) != 0);
      EXPECT_EQ (first->filepos, 0xb0);
      if (after_tdata)
        {
          EXPECT_EQ (text->filepos, 0x1a0);
          EXPECT_EQ (first->size, 0xf0u);
        }
      else
        {
          // The first section ends at 0xb0 + 0xf0 = 0x1a0. The address 0x10000180 has page offset
          // 0x180, already passed in this page, so the next fitting file offset is 0x1180. The gap
          // of 0xfe0 is added to the first section, whose size becomes 0x10d0.
          EXPECT_EQ (text->filepos, 0x1180);
          EXPECT_EQ (first->size, 0xf0u + 0x1180 - 0x1a0);
        }
    }
}
}

namespace
{
// Host forms through the swap-out and swap-in routines of one layout.
template <bool W64>
void
round_trip_records ()
{
  // Nearly every field gets a value of its own, so that two fields exchanged or written at the
  // wrong width show up in the comparison.
  internal_aouthdr a {};
  a.magic = 0x10b;
  a.vstamp = 2;
  a.tsize = 0x1111;
  a.dsize = 0x2222;
  a.bsize = 0x3333;
  a.entry = 0x4444;
  a.text_start = 0x5555;
  a.data_start = 0x6666;
  a.o_toc = 0x7777;
  a.o_snentry = 1;
  a.o_sntext = 2;
  a.o_sndata = 3;
  a.o_sntoc = 4;
  a.o_snloader = 5;
  a.o_snbss = 6;
  a.o_algntext = 7;
  a.o_algndata = 8;
  a.o_modtype[0] = '1';
  a.o_modtype[1] = 'L';
  a.o_cputype = 3;
  a.o_maxstack = 0x8888;
  a.o_maxdata = 0x9999;
  // Large enough for the longest record here, the 64-bit auxiliary header; each later record
  // overwrites it from the start.
  oxel_byte raw[120];
  EXPECT_EQ (xcoff_swap_aouthdr_out<W64> (nullptr, &a, raw), W64 ? 120u : 72u);
  internal_aouthdr b;
  xcoff_swap_aouthdr_in<W64> (nullptr, raw, &b);
  // The comparison ends before o_sntdata, so that field and those behind it are not covered.
  EXPECT_EQ (memcmp (&a, &b, offsetof (internal_aouthdr, o_sntdata)), 0);
  // The 64-bit sizes follow the section numbers; the 32-bit ones come
  // right after the version stamp.
  EXPECT_EQ (W64 ? oxel_load_be64 (raw + 56) : oxel_load_be32 (raw + 4), 0x1111u);

  // The index -1 must come back negative, not as a large unsigned number. The size byte 0x99 is
  // the sign bit 0x80 with 0x19, which has to survive whole.
  internal_reloc r {0x1234, -1, 10, 0x99};
  EXPECT_EQ (xcoff_swap_reloc_out<W64> (nullptr, &r, raw), W64 ? 14u : 10u);
  internal_reloc back;
  xcoff_swap_reloc_in<W64> (nullptr, raw, &back);
  EXPECT_EQ (back.r_vaddr, 0x1234u);
  EXPECT_EQ (back.r_symndx, -1);
  EXPECT_EQ (back.r_type, 10);
  EXPECT_EQ (back.r_size, 0x99);

  for (uint32_t line : {0u, 77u})
    {
      // With line number 0 the address field holds a symbol index instead of an address. The
      // 32-bit layout keeps only the low half, so the value is masked to 0x23456789 beforehand.
      internal_lineno l {line == 0 ? 12u : 0x123456789u & (W64 ? ~0ull : 0xffffffffu), line};
      EXPECT_EQ (xcoff_swap_lineno_out<W64> (nullptr, &l, raw), W64 ? 12u : 6u);
      internal_lineno m;
      xcoff_swap_lineno_in<W64> (nullptr, raw, &m);
      EXPECT_EQ (m.l_addr, l.l_addr);
      EXPECT_EQ (m.l_lnno, l.l_lnno);
    }
}
}

TEST (XcoffWriter, RecordsRoundTrip)
{
  round_trip_records<false> ();
  round_trip_records<true> ();
}

// Counts a section header cannot hold, and auxiliary entries of classes
// without a form.
TEST (XcoffWriter, RecordsThatDoNotFit)
{
  output_file out ("aixcoff-rs6000");
  captured_messages messages;
  internal_scnhdr h {};
  memcpy (h.s_name, ".text", 5);
  // One more than 16 bits can hold. Too many line numbers only cause a warning: the field is
  // capped and the full header size returned. Too many relocations also cap the field but return 0
  // and set an error, so the line count is cleared before that case.
  h.s_nlnno = 0x10000;
  oxel_byte raw[72];
  EXPECT_EQ (xcoff_swap_scnhdr_out<false> (out.file, &h, raw), 40u);
  EXPECT_EQ (oxel_load_be16 (raw + 34), 0xffffu);
  h.s_nlnno = 0;
  h.s_nreloc = 0x10000;
  EXPECT_EQ (xcoff_swap_scnhdr_out<false> (out.file, &h, raw), 0u);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_load_be16 (raw + 32), 0xffffu);
  // The 64-bit fields hold 32 bits.
  h.s_nreloc = 0x10000;
  EXPECT_EQ (xcoff_swap_scnhdr_out<true> (out.file, &h, raw), 72u);
  EXPECT_EQ (oxel_load_be32 (raw + 56), 0x10000u);

  internal_auxent aux;
  // The nonzero fill shows that the zeros expected below are written by the routine and not copied
  // from the entry.
  memset (&aux, 0x5a, sizeof aux);
  EXPECT_EQ (xcoff_swap_aux_out<false> (out.file, &aux, 0, 140, 0, 1, raw), 18u);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (raw), 18), std::string (18, '\0'));
  // The returned size is the same 18 bytes as for a successful entry, so a caller learns of the
  // refusal only from the error.
  EXPECT_EQ (xcoff_swap_aux_out<true> (out.file, &aux, 0, 3, 0, 1, raw), 18u);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  // Messages gather over the whole test and are compared in order; the 64-bit header adds none.
  EXPECT_EQ (messages.lines_without_folders (),
             (std::vector<std::string> {"out.o: warning: .text: line number overflow: 0x10000 > 0xffff",
                                        "out.o: .text: reloc overflow: 0x10000 > 0xffff",
                                        "out.o: unsupported swap_aux_out for storage class 0x8c",
                                        "out.o: C_STAT isn't supported by XCOFF64"}));
}
