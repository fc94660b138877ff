// The by-offset sort of output relocation entries: stable, ordered tables
// untouched, any other order sorted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elflink/output-relocs.h"
#include "test-files.h"

namespace
{
// Entries of ENTRY_SIZE bytes: the offset, then a tag byte telling the
// entries apart, then zero bytes.
std::string
entries (const std::vector<std::pair<uint64_t, int>> &list, unsigned entry_size, unsigned offset_size, bool big)
{
  std::string out;
  for (auto [offset, tag] : list)
    {
      std::string e = big ? be (offset, offset_size) : le (offset, offset_size);
      e += (char) tag;
      e.resize (entry_size, '\0');
      out += e;
    }
  return out;
}

TEST (ElfOutputRelocs, SortByOffsetIsStable)
{
  struct
  {
    const char *what;
    std::vector<std::pair<uint64_t, int>> in, out;
  } const cases[] = {
    {"ordered", {{0, 1}, {4, 2}, {4, 3}, {8, 4}}, {{0, 1}, {4, 2}, {4, 3}, {8, 4}}},
    {"reversed", {{12, 1}, {8, 2}, {4, 3}, {0, 4}}, {{0, 4}, {4, 3}, {8, 2}, {12, 1}}},
    {"ties keep input order", {{8, 1}, {0, 2}, {8, 3}, {0, 4}, {4, 5}}, {{0, 2}, {0, 4}, {4, 5}, {8, 1}, {8, 3}}},
    {"two interleaved inputs", {{0, 1}, {16, 2}, {4, 3}, {20, 4}, {8, 5}}, {{0, 1}, {4, 3}, {8, 5}, {16, 2}, {20, 4}}},
    {"high offsets", {{0x100000000, 1}, {0xffffffff, 2}}, {{0xffffffff, 2}, {0x100000000, 1}}},
    {"empty", {}, {}},
  };
  struct
  {
    unsigned entry_size, offset_size;
    bool big;
  } const layouts[] = {{24, 8, true}, {16, 8, false}, {12, 4, true}, {8, 4, false}};
  for (const auto &l : layouts)
    for (const auto &c : cases)
      {
        if (l.offset_size == 4 && std::string (c.what) == "high offsets")
          continue;
        std::string bytes = entries (c.in, l.entry_size, l.offset_size, l.big);
        ASSERT_TRUE (_oxel_elf_sort_relocs_by_offset (reinterpret_cast<oxel_byte *> (bytes.data ()), c.in.size (),
                                                      l.entry_size, l.offset_size, l.big));
        EXPECT_EQ (bytes, entries (c.out, l.entry_size, l.offset_size, l.big)) << c.what << " " << l.entry_size;
      }
}

// A long reversed table, the worst order for a sort that moves runs.
TEST (ElfOutputRelocs, LongReversedTable)
{
  std::vector<std::pair<uint64_t, int>> in, out;
  for (int i = 0; i < 50000; ++i)
    in.push_back ({(uint64_t) (50000 - i) * 4, i & 0x7f});
  out.assign (in.rbegin (), in.rend ());
  std::string bytes = entries (in, 24, 8, true);
  ASSERT_TRUE (_oxel_elf_sort_relocs_by_offset (reinterpret_cast<oxel_byte *> (bytes.data ()), in.size (), 24, 8, true));
  EXPECT_TRUE (bytes == entries (out, 24, 8, true));
}
} // namespace
