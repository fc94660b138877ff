// The parts of the XCOFF writer a copy does not reach: the section types
// and alignments chosen by name and flags, the linker's header sizes, and
// the page-aligned layout of executables.
#include <gtest/gtest.h>

#include <string>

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
  input->relocation_count = 70000;
  input->output_section = text;
  oxel_link_info info {};
  info.first_input = in.file;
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
          EXPECT_EQ (text->filepos, 0x1180);
          EXPECT_EQ (first->size, 0xf0u + 0x1180 - 0x1a0);
        }
    }
}
}
