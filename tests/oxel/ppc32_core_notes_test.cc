// Core notes of 32-bit PowerPC files: the process status (signal, thread
// and 48 registers of 4 bytes) and the process information, written and read
// back in each byte order.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ppc-test-support.h"

namespace
{
struct byte_order_case
{
  const oxel_format_vector *vector;
  uint64_t (*load32) (const void *);
  uint64_t (*load16) (const void *);
};

class ppc32_core_notes : public ::testing::TestWithParam<byte_order_case>
{
};
}

TEST_P (ppc32_core_notes, written_and_read_back)
{
  const byte_order_case &c = GetParam ();
  ppc_detached f (c.vector, "core");
  const elf_backend_data *record = get_elf_backend_data (f.get ());
  std::vector<uint8_t> registers (192);
  for (size_t i = 0; i < registers.size (); i++)
    registers[i] = (uint8_t) (i + 1);
  int size = 0;
  char *notes = record->make_core_note (f.get (), nullptr, &size, (int) NT_PRSTATUS, 4242L, 11,
                                        (const void *) registers.data ());
  ASSERT_NE (notes, nullptr);
  ASSERT_EQ (size, 12 + 8 + 268);
  EXPECT_EQ (c.load32 (notes), 5u);
  EXPECT_EQ (c.load32 (notes + 4), 268u);
  EXPECT_EQ (c.load32 (notes + 8), 1u);
  EXPECT_EQ (std::string (notes + 12, 5), std::string ("CORE\0", 5));
  const char *status = notes + 20;
  EXPECT_EQ (c.load16 (status + 12), 11u);
  EXPECT_EQ (c.load32 (status + 24), 4242u);
  EXPECT_EQ (memcmp (status + 72, registers.data (), 192), 0);
  // Everything else stays zero.
  std::vector<char> rest (status, status + 268);
  memset (rest.data () + 12, 0, 2);
  memset (rest.data () + 24, 0, 4);
  memset (rest.data () + 72, 0, 192);
  EXPECT_EQ (std::vector<char> (268), rest);

  notes = record->make_core_note (f.get (), notes, &size, (int) NT_PRPSINFO, "a-long-program-name", "run --fast ");
  ASSERT_NE (notes, nullptr);
  ASSERT_EQ (size, 288 + 20 + 128);
  const char *info = notes + 288 + 20;
  EXPECT_EQ (std::string (info + 32, 16), "a-long-program-n");
  EXPECT_EQ (std::string (info + 48, 12), std::string ("run --fast \0", 12));
  int unchanged = size;
  EXPECT_EQ (record->make_core_note (f.get (), notes, &size, 2), nullptr);
  EXPECT_EQ (size, unchanged);

  // Read back into a core file's data: a 268-byte status gives a 192-byte
  // ".reg"; other sizes are not this hook's.
  auto *core = static_cast<elf_core_info *> (oxel_arena_zalloc (f.get (), sizeof (elf_core_info)));
  f.elf ()->core = core;
  elf_parsed_note note {5, 268, NT_PRSTATUS, notes + 12, notes + 20, 0x1000, 4};
  ASSERT_TRUE (record->read_core_prstatus (f.get (), &note));
  EXPECT_EQ (core->signal, 11);
  EXPECT_EQ (core->lwpid, 4242);
  asection *reg = oxel_lookup_section (f.get (), ".reg");
  ASSERT_NE (reg, nullptr);
  EXPECT_EQ (reg->size, 192u);
  EXPECT_EQ (reg->filepos, 0x1000 + 72);
  EXPECT_NE (oxel_lookup_section (f.get (), ".reg/4242"), nullptr);
  note.descsz = 200;
  EXPECT_FALSE (record->read_core_prstatus (f.get (), &note));

  elf_parsed_note psinfo {5, 128, NT_PRPSINFO, notes + 288 + 12, notes + 288 + 20, 0x2000, 4};
  ASSERT_TRUE (record->read_core_psinfo (f.get (), &psinfo));
  EXPECT_STREQ (core->program, "a-long-program-n");
  EXPECT_STREQ (core->command, "run --fast");
  psinfo.descsz = 136;
  EXPECT_FALSE (record->read_core_psinfo (f.get (), &psinfo));
  free (notes);
}

INSTANTIATE_TEST_SUITE_P (
  byte_orders, ppc32_core_notes,
  ::testing::Values (byte_order_case { &oxel_elf32_powerpc_vec, oxel_load_be32, oxel_load_be16 },
                     byte_order_case { &oxel_elf32_powerpcle_vec, oxel_load_le32, oxel_load_le16 }));

// A big-endian core file made from bytes: an ELF header, one PT_NOTE
// program header and a "CORE" process-status note of DESC_SIZE bytes
// (signal 11, thread 4242, register words counting up from 0x1048).
std::string
core_file (uint32_t desc_size)
{
  std::string desc (desc_size, '\0');
  if (desc_size >= 28)
    {
      desc.replace (12, 2, be (11, 2));
      desc.replace (24, 4, be (4242, 4));
    }
  for (uint32_t at = 72; at + 4 <= desc_size && at < 72 + 192; at += 4)
    desc.replace (at, 4, be (0x1000 + at, 4));
  std::string note = be (5, 4) + be (desc_size, 4) + be (1, 4) + std::string ("CORE\0\0\0\0", 8) + desc;
  note.resize ((note.size () + 3) & ~size_t (3), '\0');
  std::string file = std::string ("\177ELF\1\2\1", 7) + std::string (9, '\0');
  file += be (4, 2) + be (20, 2) + be (1, 4) + be (0, 4) + be (52, 4) + be (0, 4) + be (0, 4);
  file += be (52, 2) + be (32, 2) + be (1, 2) + be (40, 2) + be (0, 2) + be (0, 2);
  file += be (4, 4) + be (84, 4) + be (0, 4) + be (0, 4) + be (note.size (), 4) + be (0, 4) + be (0, 4) + be (0, 4);
  return file + note;
}

// Through the library's recognition of a core file: the 268-byte status
// gives the 192 bytes of registers as ".reg" (and ".reg/4242"); a 200-byte
// one gives none.
TEST (ppc32_core_file, process_status_note_gives_the_registers)
{
  scratch_dir dir;
  for (uint32_t size : { 268u, 200u })
    {
      SCOPED_TRACE (size);
      std::string path = dir.file ("core");
      write_file (path, core_file (size));
      oxel *f = oxel_open_for_reading (path.c_str (), "elf32-powerpc");
      ASSERT_NE (f, nullptr);
      ASSERT_TRUE (oxel_probe_format (f, OXEL_KIND_CORE));
      asection *reg = oxel_lookup_section (f, ".reg");
      if (size != 268)
        {
          EXPECT_EQ (reg, nullptr);
          EXPECT_EQ (oxel_lookup_section (f, ".reg/4242"), nullptr);
          oxel_close_without_writing (f);
          continue;
        }
      ASSERT_NE (reg, nullptr);
      EXPECT_EQ (reg->size, 192u);
      EXPECT_NE (oxel_lookup_section (f, ".reg/4242"), nullptr);
      std::vector<oxel_byte> words (192);
      ASSERT_TRUE (oxel_read_section_contents (f, reg, words.data (), 0, words.size ()));
      EXPECT_EQ (oxel_load_be32 (words.data ()), 0x1048u);
      EXPECT_EQ (oxel_load_be32 (words.data () + 188), 0x1000u + 72 + 188);
      oxel_close_without_writing (f);
    }
}
