// The stable sort by a 64-bit key that the map's listing and the cross
// references use for their big sorts: the order std::stable_sort gives,
// whatever the bits in which the keys differ, and the records left alone
// when they are too few for the passes their keys need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "radix-sort.h"

namespace
{
struct record
{
  uint64_t key;
  uint32_t at;
};

bool
operator== (const record &a, const record &b)
{
  return a.key == b.key && a.at == b.at;
}

std::vector<record>
records (size_t count, uint64_t (*key_of) (std::mt19937_64 &, size_t))
{
  std::mt19937_64 random (count);
  std::vector<record> made (count);
  for (size_t i = 0; i < count; i++)
    made[i] = {key_of (random, i), (uint32_t) i};
  return made;
}

TEST (radix_sort, gives_the_stable_order_of_the_keys)
{
  struct shape
  {
    const char *what;
    uint64_t (*key_of) (std::mt19937_64 &, size_t);
  };
  const shape shapes[] = {
    // One pass (the result is copied back from the room), then two, three
    // and four.
    {"few distinct keys", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () % 7); }},
    {"keys below 2^11", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () % 2048); }},
    {"keys below 2^22", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () % (1u << 22)); }},
    {"33 varying bits", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () & ((uint64_t (1) << 33) - 1)); }},
    {"44 varying bits", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () & ((uint64_t (1) << 44) - 1)); }},
    {"every bit varying", [] (std::mt19937_64 &r, size_t) { return (uint64_t) r (); }},
    // Addresses: a high base, aligned records, a few megabytes apart.
    {"aligned addresses", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (0x7f3a00000000ull + (r () % 40000) * 48); }},
    {"only high bits vary", [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () % 5000) << 50; }},
    {"already in order", [] (std::mt19937_64 &, size_t i) { return (uint64_t) i * 16; }},
    {"falling", [] (std::mt19937_64 &, size_t i) { return (uint64_t) (100000 - i); }},
    {"all one key", [] (std::mt19937_64 &, size_t) { return uint64_t (0xdead); }},
  };
  for (const shape &s : shapes)
    for (size_t count : {0u, 1u, 2u, 300u, 5000u, 70000u})
      {
        std::vector<record> sorted = records (count, s.key_of), given = sorted, expected = sorted;
        std::stable_sort (expected.begin (), expected.end (),
                          [] (const record &a, const record &b) { return a.key < b.key; });
        std::vector<record> room (count);
        bool done = stable_radix_sort (sorted.data (), count, room.data (), [] (const record &r) { return r.key; });
        // Six passes take all 64 bits.
        if (count >= 6 * 256)
          {
            EXPECT_TRUE (done) << s.what << ", " << count;
          }
        EXPECT_TRUE (done ? sorted == expected : sorted == given) << s.what << ", " << count << " records";
      }
}

// Keys of many varying bits need many passes, which a few records do not
// pay for; keys that are all one, or a record alone, are sorted already.
TEST (radix_sort, leaves_too_few_records_for_their_passes_alone)
{
  std::vector<record> given = records (1000, [] (std::mt19937_64 &r, size_t) { return (uint64_t) r (); });
  std::vector<record> kept = given, room (given.size ());
  EXPECT_FALSE (stable_radix_sort (kept.data (), kept.size (), room.data (), [] (const record &r) { return r.key; }));
  EXPECT_TRUE (kept == given);
  std::vector<record> few = records (100, [] (std::mt19937_64 &r, size_t) { return (uint64_t) (r () % 50); });
  kept = few;
  EXPECT_FALSE (stable_radix_sort (kept.data (), kept.size (), room.data (), [] (const record &r) { return r.key; }));
  EXPECT_TRUE (kept == few);
  std::vector<record> alike = records (10, [] (std::mt19937_64 &, size_t) { return uint64_t (3); });
  kept = alike;
  EXPECT_TRUE (stable_radix_sort (kept.data (), kept.size (), room.data (), [] (const record &r) { return r.key; }));
  EXPECT_TRUE (kept == alike);
}
}
