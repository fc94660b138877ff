// Input relocations in an ELF link: read as llvm-readelf -r lists them,
// cached on the section when kept, checked against the symbol table, and the
// rules for relocations against discarded sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "elf-link-driver.h"
#include "elf-readelf-listing.h"
#include "elflink/elf-link.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
// The tests on relocs.o open it through a driver for this big-endian ELF64 target. The ELF32 forms
// further down name their own target instead.
constexpr const char *freebsd = "elf64-powerpc-freebsd";

// The relocations llvm-readelf -r listed, by the section they apply to.
std::map<std::string, std::vector<Elf_Internal_Rela>>
listed_relocs ()
{
  std::map<std::string, std::vector<Elf_Internal_Rela>> out;
  // Dropping the first five characters turns ".rela.text" into ".text", the section the
  // relocations apply to and the key the tests look up. Entries keep the order of the listing, so
  // index i here can be compared with index i of the array the reader returns.
  for (const listed_reloc &r : parse_reloc_listing (fixture_bytes ("elflink/relocs.txt")))
    if (r.table.rfind (".rela", 0) == 0)
      out[r.table.substr (5)].push_back ({r.offset, r.info, r.addend});
  return out;
}

TEST (elf_link_relocs, read_as_the_llvm_peer_lists_them)
{
  auto expected = listed_relocs ();
  ASSERT_EQ (expected.size (), 4u);
  elf_link_driver link (freebsd);
  oxel *file = link.open (fixture_path ("elflink/relocs.o"));
  ASSERT_NE (file, nullptr);
  for (auto &[name, relocs] : expected)
    {
      SCOPED_TRACE (name);
      asection *section = oxel_lookup_section (file, name.c_str ());
      ASSERT_NE (section, nullptr);
      // The loop below indexes the array by the length of the listing, so the two counts must
      // agree before anything is compared.
      ASSERT_EQ (section->relocation_count, relocs.size ());
      // With keep true the array stays cached with the section, so it is not freed here. The tests
      // that pass false get an array of their own and release it with _oxel_elf_free_relocs.
      Elf_Internal_Rela *read = _oxel_elf_link_load_relocs (file, &link.info (), section, nullptr, nullptr, true);
      ASSERT_NE (read, nullptr);
      for (size_t i = 0; i < relocs.size (); i++)
        {
          EXPECT_EQ (read[i].r_offset, relocs[i].r_offset) << i;
          EXPECT_EQ (read[i].r_info, relocs[i].r_info) << i;
          EXPECT_EQ (read[i].r_addend, relocs[i].r_addend) << i;
        }
      // Kept: the second read answers the cached array.
      EXPECT_EQ (_oxel_elf_link_load_relocs (file, &link.info (), section, nullptr, nullptr, true), read);
    }
  EXPECT_GT (link.info ().cache_size, 0u);

  // A section without relocations has none to read.
  EXPECT_EQ (_oxel_elf_load_relocs (file, oxel_lookup_section (file, ".bss"), nullptr, nullptr, false), nullptr);
}

TEST (elf_link_relocs, a_damaged_symbol_index_is_reported_on_every_path)
{
  std::string bytes = fixture_bytes ("elflink/relocs.o");
  size_t header = elf64_be_section_header (bytes, ".rela.text");
  ASSERT_NE (header, 0u);
  // 0x18 into an ELF64 section header is sh_offset, here the file position of the .rela.text
  // entries.
  uint64_t table = get_be (bytes, header + 0x18, 8);
  // The third entry's symbol becomes 9999.
  uint64_t info = get_be (bytes, table + 2 * 24 + 8, 8);
  // An ELF64 RELA entry is 24 bytes with r_info at byte 8, so the third entry's r_info starts 2 *
  // 24 + 8 = 56 bytes into the table. The symbol index is its upper 32 bits. The lower half, the
  // relocation type, is put back unchanged so that the index is the one thing wrong.
  put_be (bytes, table + 2 * 24 + 8, (9999ull << 32) | (info & 0xffffffff), 8);
  scratch_dir dir;
  std::string path = dir.file ("x.o");
  write_file (path, bytes);

  // Each pass opens the file in a new link, so nothing the first pass read can affect the second.
  for (bool keep : {false, true})
    {
      // Capturing starts before the file is opened, so the count of one below also shows that
      // opening it reported nothing. That count is taken before the second read, which may report
      // again.
      captured_messages captured;
      elf_link_driver link (freebsd);
      oxel *file = link.open (path);
      ASSERT_NE (file, nullptr);
      asection *text = oxel_lookup_section (file, ".text");
      EXPECT_EQ (_oxel_elf_link_load_relocs (file, &link.info (), text, nullptr, nullptr, keep), nullptr);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      ASSERT_EQ (captured.lines ().size (), 1u);
      // 0x270f is the 9999 written above, 0xb is the number of symbols it is checked against, and
      // 0xa is the r_offset of the damaged entry.
      EXPECT_EQ (captured.lines ()[0], path + ": bad reloc symbol index (0x270f >= 0xb) for offset 0xa in section `.text'");
      // Nothing is cached after a failure; a second read fails the same way.
      EXPECT_EQ (_oxel_elf_link_load_relocs (file, &link.info (), text, nullptr, nullptr, keep), nullptr);
    }
}

TEST (elf_link_relocs, a_rela_size_not_a_multiple_of_24_reads_whole_entries)
{
  std::string bytes = fixture_bytes ("elflink/relocs.o");
  size_t header = elf64_be_section_header (bytes, ".rela.text");
  ASSERT_NE (header, 0u);
  // sh_size becomes 9 * 24 - 5 = 211 bytes, which holds 8 whole entries (192 bytes) and 19 bytes
  // of a ninth. The partial entry must not be counted or read.
  put_be (bytes, header + 0x20, 9 * 24 - 5, 8);
  scratch_dir dir;
  std::string path = dir.file ("short.o");
  write_file (path, bytes);
  elf_link_driver link (freebsd);
  oxel *file = link.open (path);
  ASSERT_NE (file, nullptr);
  asection *text = oxel_lookup_section (file, ".text");
  ASSERT_EQ (text->relocation_count, 8u);
  Elf_Internal_Rela *read = _oxel_elf_link_load_relocs (file, &link.info (), text, nullptr, nullptr, false);
  ASSERT_NE (read, nullptr);
  // The listing describes the undamaged table. Only the size in the header was changed, so its
  // first eight entries still apply.
  auto expected = listed_relocs ()[".text"];
  for (size_t i = 0; i < 8; i++)
    EXPECT_EQ (read[i].r_offset, expected[i].r_offset);
  _oxel_elf_free_relocs (text, read);
}

// Every size of entry a table may have, ELF64 and ELF32, RELA and REL (a
// REL table made from the RELA one in the bytes), reads into the same
// records as the entries decoded here from the bytes.
TEST (elf_link_relocs, every_entry_size_reads_into_the_same_records)
{
  // wide selects 8-byte fields (ELF64) over 4-byte ones (ELF32), and as_rel has the table
  // rewritten without addends before it is read.
  struct form
  {
    const char *fixture;
    const char *target;
    bool wide;
    bool as_rel;
  };
  for (const form &f : { form { "elflink/relocs.o", freebsd, true, false }, form { "elflink/relocs.o", freebsd, true, true },
                         form { "elf/sections/code-be32.o", "elf32-powerpc", false, false },
                         form { "elf/sections/code-be32.o", "elf32-powerpc", false, true } })
    {
      SCOPED_TRACE (std::string (f.fixture) + (f.as_rel ? " as REL" : ""));
      std::string path = fixture_path (f.fixture);
      elf_headers headers = read_elf_headers (path);
      ASSERT_TRUE (headers.ok);
      const elf_section_header *table = headers.find (".rela.text");
      ASSERT_NE (table, nullptr);
      unsigned word = f.wide ? 8 : 4;
      // A RELA entry is three fields of one word each, offset, info and addend: 24 bytes in ELF64
      // and 12 in ELF32.
      uint64_t count = table->size / (3 * word);
      ASSERT_GT (count, 2u);
      std::string bytes = fixture_bytes (f.fixture);
      std::vector<Elf_Internal_Rela> expected;
      for (uint64_t i = 0; i < count; i++)
        {
          size_t at = table->offset + i * 3 * word;
          // get_be gives the 32-bit field without its sign, so an ELF32 addend has to be
          // sign-extended: 0xfffffffc must become -4, not 4294967292.
          uint64_t addend = get_be (bytes, at + 2 * word, word);
          if (!f.wide)
            addend = (uint64_t) (int64_t) (int32_t) addend;
          // A REL entry has no addend field, so the reader is expected to give 0 there.
          expected.push_back ({ get_be (bytes, at, word), get_be (bytes, at + word, word), f.as_rel ? 0 : (int64_t) addend });
        }
      if (f.as_rel)
        {
          // The shorter entries overwrite the table from its start: in ELF64 entry 1 moves from
          // byte 24 to byte 16, over the addend of entry 0. This works because the values come
          // from the records decoded above, not from the bytes being replaced.
          for (uint64_t i = 0; i < count; i++)
            {
              put_be (bytes, table->offset + i * 2 * word, expected[i].r_offset, word);
              put_be (bytes, table->offset + i * 2 * word + word, expected[i].r_info, word);
            }
          // The section keeps its .rela.text name, while its type, size and entry size now
          // describe REL. Type is at offset 4 in both classes; size and entry size are at 0x20 and
          // 0x38 in ELF64, 0x14 and 0x24 in ELF32. Size over entry size still gives count.
          put_be (bytes, table->header_offset + 4, SHT_REL, 4);
          put_be (bytes, table->header_offset + (f.wide ? 0x20 : 0x14), count * 2 * word, word);
          put_be (bytes, table->header_offset + (f.wide ? 0x38 : 0x24), 2 * word, word);
        }
      scratch_dir dir;
      std::string copy = dir.file ("x.o");
      write_file (copy, bytes);
      elf_link_driver link (f.target);
      oxel *file = link.open (copy);
      ASSERT_NE (file, nullptr);
      asection *text = oxel_lookup_section (file, ".text");
      ASSERT_NE (text, nullptr);
      ASSERT_EQ (text->relocation_count, count);
      Elf_Internal_Rela *read = _oxel_elf_link_load_relocs (file, &link.info (), text, nullptr, nullptr, false);
      ASSERT_NE (read, nullptr);
      for (uint64_t i = 0; i < count; i++)
        {
          EXPECT_EQ (read[i].r_offset, expected[i].r_offset) << i;
          EXPECT_EQ (read[i].r_info, expected[i].r_info) << i;
          EXPECT_EQ (read[i].r_addend, expected[i].r_addend) << i;
        }
      _oxel_elf_free_relocs (text, read);
    }
}

TEST (elf_link_relocs, keeping_memory_stops_at_the_cache_limit)
{
  elf_link_driver link (freebsd);
  ASSERT_NE (link.open (fixture_path ("elflink/relocs.o")), nullptr);
  oxel_link_info &info = link.info ();
  info.keep_memory = 1;
  EXPECT_TRUE (_oxel_elf_link_keep_memory (&info));
  info.max_cache_size = 1;
  EXPECT_FALSE (_oxel_elf_link_keep_memory (&info));
  // With the largest possible limit the cache cannot be over it, so a refusal here can only come
  // from the earlier one having been remembered.
  info.max_cache_size = ~(uint64_t) 0;
  EXPECT_FALSE (_oxel_elf_link_keep_memory (&info)) << "switched off for the rest of the link";
}

TEST (elf_link_relocs, discarded_section_rules)
{
  elf_link_driver link (freebsd);
  oxel *file = link.open (fixture_path ("elflink/relocs.o"));
  ASSERT_NE (file, nullptr);
  // The .eh_frame and .eh_frame.more rows show that the name must match in full: the longer name
  // gets the same policy as an ordinary section such as .text.f.
  struct
  {
    const char *name;
    flagword flags;
    unsigned policy;
  } cases[] = {
    {".debug_info", DEBUGGING, ELF_DISCARDED_PRETEND},
    {".eh_frame", 0, 0},
    {".eh_frame.more", 0, ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND},
    {".sframe", 0, 0},
    {".gcc_except_table", 0, 0},
    {".text.f", 0, ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND},
  };
  for (auto &c : cases)
    {
      asection section {};
      section.name = c.name;
      section.flags = c.flags;
      section.owner = file;
      EXPECT_EQ (_oxel_elf_discarded_section_policy (&section), c.policy) << c.name;
    }

  // A discarded copy maps to its kept one only when the sizes agree, and
  // the chain of kept copies is followed to its end.
  asection *text = oxel_lookup_section (file, ".text");
  asection *data = oxel_lookup_section (file, ".data");
  asection *toc = oxel_lookup_section (file, ".toc");
  // The first case below needs a kept section of another size, so the fixture must provide two
  // that differ.
  ASSERT_NE (text->size, data->size);
  // The copy has the size of .text, so it disagrees with .data and agrees with .text. Working on
  // local copies also keeps these kept_section settings off the file's own sections.
  asection copy = *text;
  copy.kept_section = data;
  EXPECT_EQ (_oxel_elf_resolve_kept_section (&copy, &link.info ()), nullptr);
  EXPECT_EQ (copy.kept_section, nullptr);
  asection middle = *text;
  middle.kept_section = text;
  // The failed lookup cleared kept_section, so it is set again here. The chain is now copy,
  // middle, .text, and afterwards copy points straight at .text.
  copy.kept_section = &middle;
  EXPECT_EQ (_oxel_elf_resolve_kept_section (&copy, &link.info ()), text);
  EXPECT_EQ (copy.kept_section, text);
  (void) toc;
}

TEST (elf_link_relocs, output_relocations_are_sorted_by_class_then_symbol_then_offset)
{
  // The first value of each record has the upper 32 bits set, the half of an ELF64 r_info that
  // holds the symbol index.
  elf_reloc_sort_record records[] = {
    {{~0ull << 32}, ELF_RELOC_NORMAL, {0x30, 2ull << 32, 0}},
    {{~0ull << 32}, ELF_RELOC_RELATIVE, {0x40, 0, 0}},
    {{~0ull << 32}, ELF_RELOC_NORMAL, {0x10, 1ull << 32, 0}},
    {{~0ull << 32}, ELF_RELOC_RELATIVE, {0x20, 0, 0}},
  };
  // Relative records come first, and as both have symbol 0 their offsets decide: 0x20, 0x40. Of
  // the normal ones symbol 1 at 0x10 precedes symbol 2 at 0x30. No two records compare equal,
  // which matters because qsort does not promise to keep the order of equal elements.
  qsort (records, 4, sizeof records[0], elf_sort_relocs_by_class);
  std::vector<uint64_t> offsets;
  for (auto &r : records)
    offsets.push_back (r.rela.r_offset);
  EXPECT_EQ (offsets, (std::vector<uint64_t> {0x20, 0x40, 0x10, 0x30}));
}
}
