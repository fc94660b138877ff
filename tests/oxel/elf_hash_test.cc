#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf/backend.h"
#include "run.h"

TEST (oxel_elf_hash, small_names)
{
  EXPECT_EQ (oxel_elf_sysv_hash (""), 0u);
  EXPECT_EQ (oxel_elf_djb2_hash (""), 5381u);
  EXPECT_EQ (oxel_elf_djb2_hash ("a"), 177670u);
  EXPECT_EQ (oxel_elf_sysv_hash ("a"), 0x61u);
  // Bytes above 0x7f count as unsigned values.
  EXPECT_EQ (oxel_elf_djb2_hash ("\xff"), 5381u * 33 + 255);
  EXPECT_EQ (oxel_elf_sysv_hash ("\xff"), 0xffu);
  // The System V hash keeps 28 bits, whatever the length.
  EXPECT_EQ (oxel_elf_sysv_hash (std::string (100, '\xff').c_str ()) >> 28, 0u);
}

namespace
{
// The parts of a little-endian ELF64 shared library that the hash sections
// are checked against, read straight from its bytes.
struct dynamic_image
{
  std::string bytes;
  std::vector<std::string> names;   // by dynamic symbol index
  uint64_t hash_offset = 0, hash_size = 0;
  uint64_t gnu_hash_offset = 0, gnu_hash_size = 0;

  uint32_t word (uint64_t offset) const { return (uint32_t) oxel_load_le32 (bytes.data () + offset); }
  uint64_t dword (uint64_t offset) const { return oxel_load_le64 (bytes.data () + offset); }
};

dynamic_image
load_fixture ()
{
  dynamic_image image;
  image.bytes = read_file (FIXTURE_DIR "/elf-hashes.so");
  const std::string &b = image.bytes;
  if (b.size () < 64 || b.compare (0, 4, "\x7f" "ELF") != 0 || b[4] != 2 || b[5] != 1)
    return image;
  uint64_t shoff = image.dword (0x28);
  unsigned shnum = oxel_load_le16 (b.data () + 0x3c);
  auto header = [&] (unsigned i) { return shoff + 64ull * i; };
  for (unsigned i = 0; i < shnum; i++)
    {
      uint64_t h = header (i);
      uint32_t type = image.word (h + 4);
      uint64_t offset = image.dword (h + 0x18), size = image.dword (h + 0x20);
      if (type == SHT_HASH)
        image.hash_offset = offset, image.hash_size = size;
      else if (type == SHT_GNU_HASH)
        image.gnu_hash_offset = offset, image.gnu_hash_size = size;
      else if (type == SHT_DYNSYM)
        {
          uint64_t strings = image.dword (header (image.word (h + 0x28)) + 0x18);
          for (uint64_t s = 0; s < size / 24; s++)
            image.names.push_back (b.c_str () + strings + image.word (offset + 24 * s));
        }
    }
  return image;
}
}

// Every dynamic symbol must sit in the .hash chain of the bucket that
// oxel_elf_sysv_hash gives its name, and nowhere else.
TEST (oxel_elf_hash, sysv_hash_places_the_symbols_of_a_linked_library)
{
  dynamic_image image = load_fixture ();
  ASSERT_GT (image.names.size (), 20u);
  ASSERT_NE (image.hash_size, 0u);
  uint32_t nbucket = image.word (image.hash_offset);
  uint32_t nchain = image.word (image.hash_offset + 4);
  ASSERT_EQ (nchain, image.names.size ());
  ASSERT_EQ (image.hash_size, 4ull * (2 + nbucket + nchain));
  auto bucket = [&] (uint32_t b) { return image.word (image.hash_offset + 8 + 4ull * b); };
  auto chain = [&] (uint32_t i) { return image.word (image.hash_offset + 8 + 4ull * (nbucket + i)); };

  std::vector<int> seen (nchain, 0);
  unsigned shared_buckets = 0;
  for (uint32_t b = 0; b < nbucket; b++)
    {
      unsigned length = 0;
      for (uint32_t i = bucket (b); i != 0 && length <= nchain; i = chain (i), length++)
        {
          ASSERT_LT (i, nchain);
          seen[i]++;
          // The ld.lld 14 that made the fixture added bytes above 0x7f
          // sign-extended (its char is signed on the host it ran on); the
          // System V ABI reads them unsigned, as small_names checks.
          const std::string &name = image.names[i];
          if (std::any_of (name.begin (), name.end (), [] (char c) { return (unsigned char) c > 0x7f; }))
            continue;
          EXPECT_EQ (oxel_elf_sysv_hash (name.c_str ()) % nbucket, b) << name;
        }
      shared_buckets += length > 1;
    }
  for (uint32_t i = 1; i < nchain; i++)
    EXPECT_EQ (seen[i], 1) << image.names[i];
  // The fixture is big enough that chains are really walked.
  EXPECT_GT (shared_buckets, 0u);
}

// .gnu.hash: each bucket starts the run of symbols whose hash falls in it,
// every chain word holds the symbol's hash with bit 0 marking the end of a
// run, and the Bloom filter has both of the symbol's bits set.
TEST (oxel_elf_hash, djb2_hash_places_the_symbols_of_a_linked_library)
{
  dynamic_image image = load_fixture ();
  ASSERT_GT (image.names.size (), 20u);
  ASSERT_NE (image.gnu_hash_size, 0u);
  uint64_t at = image.gnu_hash_offset;
  uint32_t nbuckets = image.word (at), symoffset = image.word (at + 4);
  uint32_t bloom_words = image.word (at + 8), shift = image.word (at + 12);
  uint32_t count = (uint32_t) image.names.size ();
  ASSERT_NE (nbuckets, 0u);
  ASSERT_NE (bloom_words, 0u);
  ASSERT_LT (symoffset, count);
  uint64_t buckets_at = at + 16 + 8ull * bloom_words;
  uint64_t chains_at = buckets_at + 4ull * nbuckets;
  ASSERT_EQ (image.gnu_hash_size, chains_at + 4ull * (count - symoffset) - at);

  std::vector<int> seen (count, 0);
  for (uint32_t b = 0; b < nbuckets; b++)
    {
      uint32_t i = image.word (buckets_at + 4ull * b);
      if (i == 0)
        continue;
      for (; i < count; i++)
        {
          ASSERT_GE (i, symoffset);
          uint32_t h = oxel_elf_djb2_hash (image.names[i].c_str ());
          uint32_t stored = image.word (chains_at + 4ull * (i - symoffset));
          EXPECT_EQ (h % nbuckets, b) << image.names[i];
          EXPECT_EQ (stored | 1, h | 1) << image.names[i];
          uint64_t bloom = image.dword (at + 16 + 8ull * ((h / 64) % bloom_words));
          EXPECT_TRUE ((bloom >> (h % 64)) & 1) << image.names[i];
          EXPECT_TRUE ((bloom >> ((h >> shift) % 64)) & 1) << image.names[i];
          seen[i]++;
          if (stored & 1)
            break;
        }
    }
  for (uint32_t i = symoffset; i < count; i++)
    EXPECT_EQ (seen[i], 1) << image.names[i];
}
