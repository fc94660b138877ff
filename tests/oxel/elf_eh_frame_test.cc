// .eh_frame editing and .eh_frame_hdr end to end on clang and llvm-mc
// objects (tests/oxel/fixtures/ehframe/make-fixtures.sh): the inputs are
// added and placed as the linker program would, each input .eh_frame is
// read and edited after placement, the output is written, and
// llvm-dwarfdump and llvm-readelf read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elf-readelf-listing.h"
#include "elflink/eh-frame.h"
#include "elflink/sframe-merge.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
constexpr const char *freebsd = "elf64-powerpc-freebsd";

std::string
fixture (const std::string &name)
{
  return fixture_path ("ehframe/" + name);
}

struct eh_link
{
  elf_link_driver driver;
  elf_test_layout layout;
  // The frames are read and edited as for a shared library; the output
  // is still written as an executable, since this final link does not
  // write position-independent output yet.
  bool edit_as_shared = false;

  explicit eh_link (oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE) : driver (freebsd, kind) {}

  bool add (std::initializer_list<const char *> names)
  {
    for (const char *name : names)
      if (!driver.add (fixture (name)))
        return false;
    return true;
  }

  // SECTION of input INDEX goes nowhere, as collection or a kept COMDAT
  // copy elsewhere decides.
  void discard (unsigned index, const char *name)
  {
    oxel *file = driver.input (index);
    ASSERT_NE (file, nullptr) << index;
    asection *s = oxel_lookup_section (file, name);
    ASSERT_NE (s, nullptr) << name;
    s->flags |= EXCLUDE;
    s->output_section = &oxel_abs_section;
  }

  // Reads and edits every input .eh_frame of the output's .eh_frame, pads
  // all but the last to the output's alignment, and sizes .eh_frame_hdr.
  bool edit_frames ()
  {
    oxel_link_info &info = driver.info ();
    if (edit_as_shared)
      info.output_kind = OXEL_OUTPUT_SHARED;
    bool ok = edit_frames_now ();
    info.output_kind = OXEL_OUTPUT_EXECUTABLE;
    return ok;
  }

  bool edit_frames_now ()
  {
    oxel_link_info &info = driver.info ();
    return _oxel_elf_keep_or_drop_eh_frame_hdr (&info)
           && oxel_elf_trim_frame_and_stab_sections (info.output_file, &info) >= 0;
  }

  // Collects the inputs' sections from the roots NAMES, each input's
  // .eh_frame kept as the linker's scripts keep it.
  bool collect (std::initializer_list<const char *> names)
  {
    oxel_link_info &info = driver.info ();
    driver.collect_from (names);
    for (oxel *input = info.first_input; input != nullptr; input = input->link_next)
      if (asection *frame = oxel_lookup_section (input, ".eh_frame"); frame != nullptr)
        frame->flags |= KEEP;
    if (!driver.examine_relocations () || !driver.collect_garbage ())
      return false;
    // The linker's placing sends what was collected to the absolute
    // section.
    for (oxel *input = info.first_input; input != nullptr; input = input->link_next)
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if ((s->flags & EXCLUDE) != 0 && s->output_section == nullptr)
          s->output_section = &oxel_abs_section;
    return true;
  }

  // Links with or without --eh-frame-hdr; the header section is made in
  // the first input as the linker makes it.
  bool link (bool header)
  {
    oxel_link_info &info = driver.info ();
    if (header)
      {
        info.eh_frame_hdr_kind = OXEL_EH_FRAME_HDR_DWARF;
        asection *hdr = oxel_add_section_with_flags (info.first_input, ".eh_frame_hdr",
                                                             ALLOC | LOAD | READONLY | CONTENTS | LINKER_CREATED);
        if (hdr == nullptr)
          return false;
        hdr->align_log2 = 2;
        oxel_elf_set_eh_frame_hdr_section (&info, hdr);
      }
    layout.edit = [this] { return edit_frames (); };
    return layout.place (driver) && driver.write_output ();
  }

  std::string path () const { return driver.output_path (); }
};

run_result
llvm (const std::string &tool, const std::vector<std::string> &args)
{
  return run_program ("/usr/bin/" + tool, args);
}

// How many CIEs and FDEs llvm-dwarfdump finds in the output's .eh_frame.
struct frame_counts
{
  int cies = 0, fdes = 0;
  std::string text;
};

frame_counts
frames_of (const std::string &path)
{
  run_result r = llvm ("llvm-dwarfdump", {"--eh-frame", path});
  EXPECT_EQ (r.status, 0) << r.err;
  frame_counts counts;
  counts.text = r.out;
  std::istringstream in (r.out);
  std::string line;
  while (std::getline (in, line))
    {
      if (line.find (" CIE") != std::string::npos && line.find ("ZERO") == std::string::npos)
        counts.cies++;
      if (line.find (" FDE cie=") != std::string::npos)
        counts.fdes++;
    }
  return counts;
}

// The bytes of the output's section NAME.
std::vector<uint8_t>
section_bytes (const std::string &path, const std::string &name)
{
  std::string dump = path + ".section";
  run_result r = llvm ("llvm-objcopy", {"-O", "binary", "--only-section=" + name, path, dump});
  EXPECT_EQ (r.status, 0) << r.err;
  std::ifstream in (dump, std::ios::binary);
  return std::vector<uint8_t> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
}

uint32_t
be32 (const std::vector<uint8_t> &b, size_t at)
{
  return (uint32_t) b[at] << 24 | (uint32_t) b[at + 1] << 16 | (uint32_t) b[at + 2] << 8 | b[at + 3];
}

// ld.lld's .eh_frame_hdr size for the same link (make-fixtures.sh).
uint64_t
lld_header_size (const char *listing)
{
  std::ifstream in (fixture (listing));
  std::string name, size;
  while (in >> name >> size)
    if (name == ".eh_frame_hdr")
      return strtoull (size.c_str (), nullptr, 16);
  return 0;
}

uint64_t symbol_address (const std::string &path, const std::string &name);

// The search table: 12 + 8n bytes, n as in ld.lld's output, code addresses
// ascending, each row's FDE inside .eh_frame.
void
expect_sorted_table (const std::string &path, uint64_t lld_size)
{
  std::vector<uint8_t> hdr = section_bytes (path, ".eh_frame_hdr");
  ASSERT_EQ (hdr.size (), lld_size);
  EXPECT_EQ (hdr[0], 1);
  EXPECT_EQ (hdr[1], 0x1b);
  EXPECT_EQ (hdr[2], 0x03);
  EXPECT_EQ (hdr[3], 0x3b);
  uint32_t count = be32 (hdr, 8);
  EXPECT_EQ (12 + 8 * (uint64_t) count, hdr.size ());
  for (uint32_t i = 1; i < count; i++)
    EXPECT_LT ((int32_t) be32 (hdr, 12 + 8 * (i - 1)), (int32_t) be32 (hdr, 12 + 8 * i)) << i;
}

TEST (ElfEhFrame, TwoObjectsShareOneCieAndTheHeaderListsEveryFde)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"a.o", "b.o"}));
  ASSERT_TRUE (link.link (true)) << testing::PrintToString (link.driver.events ());
  frame_counts counts = frames_of (link.path ());
  EXPECT_EQ (counts.cies, 1) << counts.text;
  EXPECT_EQ (counts.fdes, 4) << counts.text;
  expect_sorted_table (link.path (), lld_header_size ("lld-ab.txt"));
  // The unwinder finds the table through its segment.
  run_result r = llvm ("llvm-readelf", {"-l", link.path ()});
  EXPECT_NE (r.out.find ("GNU_EH_FRAME"), std::string::npos) << r.out;
}

TEST (ElfEhFrame, FdesOfCodeThatGoesAreDropped)
{
  // A function the collector removes, and the second copy of a COMDAT
  // function.
  struct drop_case
  {
    const char *what;
    const char *first, *second;
    const char *root;           // collect from this root, else discard
    unsigned input;
    const char *section;
    const char *lld_listing;
    int fdes;
  };
  const drop_case cases[] = {
    {"collected", "a.o", "b.o", "main", 0, ".text.unused_a", "lld-ab-gc.txt", 3},
    {"discarded copy", "dup1.o", "dup2.o", nullptr, 1, ".text.dup", "lld-dup.txt", 3},
  };
  for (const drop_case &c : cases)
    {
      eh_link link;
      ASSERT_TRUE (link.add ({c.first, c.second})) << c.what;
      if (c.root != nullptr)
        {
          ASSERT_TRUE (link.collect ({c.root})) << c.what;
          asection *gone = oxel_lookup_section (link.driver.info ().first_input, c.section);
          ASSERT_NE (gone, nullptr);
          EXPECT_NE (gone->flags & EXCLUDE, 0u) << c.what;
        }
      else
        link.discard (c.input, c.section);
      ASSERT_TRUE (link.link (true)) << c.what << testing::PrintToString (link.driver.events ());
      frame_counts counts = frames_of (link.path ());
      EXPECT_EQ (counts.fdes, c.fdes) << c.what << counts.text;
      EXPECT_EQ (counts.cies, 1) << c.what << counts.text;
      expect_sorted_table (link.path (), lld_header_size (c.lld_listing));
    }
}

// What collection marks through the FDEs of one code section: the
// relocations of those FDEs, and once those of the CIE they share.
TEST (ElfEhFrame, FdeTargetsAreHandedToTheMarker)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"dup1.o"}));
  oxel_link_info &info = link.driver.info ();
  oxel *file = info.first_input;
  asection *frame = oxel_lookup_section (file, ".eh_frame");
  asection *dup = oxel_lookup_section (file, ".text.dup");
  asection *text = oxel_lookup_section (file, ".text");
  ASSERT_NE (frame, nullptr);
  elf_reloc_cursor cursor;
  ASSERT_TRUE (elf_gc_open_reloc_cursor (&cursor, &info, frame, true));
  ASSERT_TRUE (_oxel_elf_read_eh_frame (file, &info, frame, &cursor));
  std::vector<uint64_t> offsets;
  auto collect = [] (void *data, elf_reloc_cursor *cursor) {
    static_cast<std::vector<uint64_t> *> (data)->push_back (cursor->current->r_offset);
    return true;
  };
  ASSERT_TRUE (_oxel_elf_mark_fde_targets (&info, dup, frame, &cursor, collect, &offsets));
  ASSERT_TRUE (_oxel_elf_mark_fde_targets (&info, text, frame, &cursor, collect, &offsets));
  elf_gc_close_reloc_cursor (&cursor, frame);
  // Each FDE's code address (byte 8 of the FDEs at 0x14 and 0x28); the CIE
  // has no relocation.
  EXPECT_EQ (offsets, (std::vector<uint64_t> {0x1c, 0x30}));
}

TEST (ElfEhFrame, SharedLinkMakesAbsoluteFdePointersPcRelative)
{
  eh_link link;
  link.edit_as_shared = true;
  ASSERT_TRUE (link.add ({"shared.o"}));
  ASSERT_TRUE (link.link (true)) << testing::PrintToString (link.driver.events ());
  frame_counts counts = frames_of (link.path ());
  ASSERT_EQ (counts.cies, 1) << counts.text;
  ASSERT_EQ (counts.fdes, 1) << counts.text;
  // The CIE gained "zR" with a pc-relative 8-byte FDE encoding, four bytes
  // more than the 16 it had, and the FDE still finds f.
  EXPECT_NE (counts.text.find ("Augmentation:          \"zR\""), std::string::npos) << counts.text;
  EXPECT_NE (counts.text.find ("Augmentation data:     1C"), std::string::npos) << counts.text;
  std::vector<uint8_t> frame = section_bytes (link.path (), ".eh_frame");
  ASSERT_GE (frame.size (), 8u);
  EXPECT_EQ (be32 (frame, 0) + 4, 24u);
  char pc[64];
  uint64_t f = symbol_address (link.path (), "f");
  snprintf (pc, sizeof pc, "pc=%08lx...%08lx", (unsigned long) f, (unsigned long) f + 8);
  EXPECT_NE (counts.text.find (pc), std::string::npos) << pc << "\n" << counts.text;
  expect_sorted_table (link.path (), 20);
}

TEST (ElfEhFrame, HeaderWithoutFdesHasNoTable)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"nofde.o"}));
  // An .eh_frame of a lone CIE is larger than 8 bytes, so the header stays.
  ASSERT_TRUE (link.link (true));
  std::vector<uint8_t> hdr = section_bytes (link.path (), ".eh_frame_hdr");
  ASSERT_EQ (hdr.size (), 8u);
  EXPECT_EQ (hdr[0], 1);
  EXPECT_EQ (hdr[2], 0xff);
  EXPECT_EQ (hdr[3], 0xff);
}

TEST (ElfEhFrame, OverlappingFdesFailTheHeader)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"overlap.o"}));
  captured_messages messages;
  EXPECT_FALSE (link.link (true));
  EXPECT_EQ (messages.lines (), std::vector<std::string> {".eh_frame_hdr refers to overlapping FDEs"});
}

TEST (ElfEhFrame, MalformedSectionsAreCopiedWithoutTable)
{
  const char *const inputs[] = {"bad-len64.o", "bad-aug.o", "bad-leb.o", "bad-tail.o"};
  for (const char *input : inputs)
    {
      eh_link link;
      ASSERT_TRUE (link.add ({input})) << input;
      captured_messages messages;
      EXPECT_TRUE (link.link (true)) << input;
      EXPECT_EQ (messages.lines_without_folders (),
                 std::vector<std::string> {std::string ("error in ") + input
                                           + "(.eh_frame); no .eh_frame_hdr table will be created"});
      // The section goes out as it came in.
      std::vector<uint8_t> out = section_bytes (link.path (), ".eh_frame");
      EXPECT_FALSE (out.empty ()) << input;
    }
}

// The functions of the output's .sframe: start address (absolute) and
// rows as "start=CFA offset".
std::vector<std::string>
sframe_functions (const std::string &path, uint64_t section_address)
{
  std::vector<uint8_t> bytes = section_bytes (path, ".sframe");
  int error = 0;
  sframe_decoder_state *d = sframe_decode (bytes.data (), bytes.size (), &error);
  EXPECT_NE (d, nullptr) << error;
  std::vector<std::string> out;
  if (d == nullptr)
    return out;
  EXPECT_EQ (d->header.flags & SFRAME_F_FDE_SORTED, SFRAME_F_FDE_SORTED);
  for (uint32_t i = 0; i < sframe_decoder_function_count (d); i++)
    {
      uint32_t rows, size;
      int32_t start;
      uint8_t info;
      EXPECT_EQ (sframe_decoder_function_entry (d, i, &rows, &size, &start, &info), 0);
      char text[80];
      snprintf (text, sizeof text, "%#lx/%u:", (unsigned long) (section_address + start), size);
      std::string line = text;
      for (uint32_t j = 0; j < rows; j++)
        {
          sframe_fre_record row;
          EXPECT_EQ (sframe_decoder_get_fre (d, i, j, &row), 0);
          line += " " + std::to_string (row.fre_start_addr) + "="
                  + std::to_string (sframe_fre_cfa_displacement (d, &row, &error));
        }
      out.push_back (line);
    }
  sframe_decoder_dispose (&d);
  return out;
}

// The address of global NAME in the output, from llvm-nm.
uint64_t
symbol_address (const std::string &path, const std::string &name)
{
  run_result r = llvm ("llvm-nm", {path});
  std::istringstream in (r.out);
  std::string value, kind, symbol;
  while (in >> value >> kind >> symbol)
    if (symbol == name)
      return strtoull (value.c_str (), nullptr, 16);
  return 0;
}

uint64_t
section_address (const std::string &path, const std::string &name)
{
  run_result r = llvm ("llvm-readelf", {"-S", "--wide", path});
  return section_of (r.out, name).address;
}

TEST (ElfSframeMerge, FunctionsOfAllInputsAreSortedWithEveryRow)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"sf1.o", "sf2.o"}));
  ASSERT_TRUE (link.link (false)) << testing::PrintToString (link.driver.events ());
  std::string path = link.path ();
  uint64_t base = section_address (path, ".sframe");
  char f1[80], f2[80];
  snprintf (f1, sizeof f1, "%#lx/16: 0=16 4=32", (unsigned long) symbol_address (path, "f1"));
  snprintf (f2, sizeof f2, "%#lx/16: 0=16 4=32", (unsigned long) symbol_address (path, "f2"));
  // f1 lies 16 bytes into the first input's code, f2 at the start of the
  // second's, which comes later.
  EXPECT_EQ (sframe_functions (path, base), (std::vector<std::string> {f1, f2}));
  // PT_GNU_SFRAME, which llvm-readelf 14 shows by number.
  run_result r = llvm ("llvm-readelf", {"-l", path});
  EXPECT_NE (r.out.find ("0x6474e554"), std::string::npos) << r.out;
}

TEST (ElfSframeMerge, CollectedFunctionGoesWithItsRows)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"sf1.o", "sf2.o"}));
  link.discard (0, ".text");
  ASSERT_TRUE (link.link (false)) << testing::PrintToString (link.driver.events ());
  std::string path = link.path ();
  char f2[80];
  snprintf (f2, sizeof f2, "%#lx/16: 0=16 4=32", (unsigned long) symbol_address (path, "f2"));
  EXPECT_EQ (sframe_functions (path, section_address (path, ".sframe")), (std::vector<std::string> {f2}));
}

TEST (ElfSframeMerge, DifferentAbisRefuseTheMerge)
{
  eh_link link;
  ASSERT_TRUE (link.add ({"sf2.o", "sf3.o"}));
  captured_messages messages;
  EXPECT_FALSE (link.link (false));
  EXPECT_EQ (messages.lines (),
             std::vector<std::string> {"input SFrame sections with different abi prevent .sframe generation"});
}
}
