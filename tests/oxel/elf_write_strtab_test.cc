// The ELF string-table builder: indices, reference counts, rollback, and
// the layout that stores tail strings inside longer ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "elf/backend.h"
#include "oxel-test-support.h"
#include "parallel.h"

namespace
{
struct builder_holder
{
  elf_string_table_builder *b = _oxel_elf_strtab_create ();
  ~builder_holder () { _oxel_elf_strtab_destroy (b); }
};

uint64_t
offset_of (elf_string_table_builder *b, size_t index)
{
  uint64_t offset = 0;
  EXPECT_NE (_oxel_elf_strtab_text_at (b, index, &offset), nullptr);
  return offset;
}
}

TEST (oxel_elf_strtab, empty_and_repeated_strings)
{
  builder_holder h;
  ASSERT_NE (h.b, nullptr);
  EXPECT_EQ (_oxel_elf_strtab_insert (h.b, "", false), 0u);
  EXPECT_EQ (_oxel_elf_strtab_entry_count (h.b), 1u);
  size_t a = _oxel_elf_strtab_insert (h.b, "alpha", false);
  EXPECT_EQ (a, 1u);
  EXPECT_EQ (_oxel_elf_strtab_insert (h.b, "alpha", true), a);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (h.b, a), 2u);
  _oxel_elf_strtab_drop_ref (h.b, a);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (h.b, a), 1u);
  _oxel_elf_strtab_take_ref (h.b, 0);
  _oxel_elf_strtab_take_ref (h.b, (size_t) -1);
  EXPECT_EQ (_oxel_elf_strtab_extent (h.b), 2u);
}

TEST (oxel_elf_strtab, tails_share_the_bytes_of_longer_strings)
{
  builder_holder h;
  size_t xyz = _oxel_elf_strtab_insert (h.b, "xyz", false);
  size_t yz = _oxel_elf_strtab_insert (h.b, "yz", false);
  size_t z = _oxel_elf_strtab_insert (h.b, "z", false);
  size_t xb = _oxel_elf_strtab_insert (h.b, "xb", false);
  size_t yb = _oxel_elf_strtab_insert (h.b, "yb", false);
  _oxel_elf_strtab_lay_out (h.b);
  EXPECT_EQ (offset_of (h.b, xyz), 1u);
  EXPECT_EQ (offset_of (h.b, yz), 2u);
  EXPECT_EQ (offset_of (h.b, z), 3u);
  // Equal lengths never share.
  EXPECT_EQ (offset_of (h.b, xb), 5u);
  EXPECT_EQ (offset_of (h.b, yb), 8u);
  EXPECT_EQ (_oxel_elf_strtab_extent (h.b), 11u);
  for (size_t i : {xyz, yz, z, xb, yb})
    EXPECT_EQ (_oxel_elf_strtab_final_offset (h.b, i), offset_of (h.b, i));
}

TEST (oxel_elf_strtab, unreferenced_strings_take_no_bytes)
{
  builder_holder h;
  size_t xyz = _oxel_elf_strtab_insert (h.b, "xyz", false);
  size_t yz = _oxel_elf_strtab_insert (h.b, "yz", false);
  size_t gone = _oxel_elf_strtab_insert (h.b, "gone", false);
  _oxel_elf_strtab_drop_ref (h.b, yz);
  _oxel_elf_strtab_drop_ref (h.b, gone);
  _oxel_elf_strtab_lay_out (h.b);
  EXPECT_EQ (_oxel_elf_strtab_text_at (h.b, yz, nullptr), nullptr);
  EXPECT_EQ (_oxel_elf_strtab_text_at (h.b, gone, nullptr), nullptr);
  EXPECT_EQ (_oxel_elf_strtab_text_at (h.b, 0, nullptr), nullptr);
  EXPECT_EQ (_oxel_elf_strtab_extent (h.b), 5u);
  EXPECT_EQ (_oxel_elf_strtab_final_offset (h.b, xyz), 1u);
}

TEST (oxel_elf_strtab, empty_builder_lays_out_one_nul)
{
  builder_holder h;
  _oxel_elf_strtab_lay_out (h.b);
  EXPECT_EQ (_oxel_elf_strtab_extent (h.b), 1u);
}

// The laid-out table as bytes: every referenced string at its offset
// (tails inside the strings that hold them), unreferenced ones left out,
// and nothing but the table's own extent accepted.
TEST (oxel_elf_strtab, rendered_bytes_hold_each_string_at_its_offset)
{
  builder_holder h;
  const std::vector<std::string> texts = {"printf", "f", "intf", "puts", "dropped", "sprintf", "puts"};
  std::vector<size_t> indexes;
  for (const std::string &text : texts)
    indexes.push_back (_oxel_elf_strtab_insert (h.b, text.c_str (), false));
  _oxel_elf_strtab_drop_ref (h.b, indexes[4]);
  _oxel_elf_strtab_lay_out (h.b);
  uint64_t size = _oxel_elf_strtab_extent (h.b);
  EXPECT_EQ (size, 1u + 8 + 5);
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < texts.size (); i++)
    offsets.push_back (i == 4 ? 0 : _oxel_elf_strtab_final_offset (h.b, indexes[i]));
  std::vector<oxel_byte> bytes (size + 1, 0xee);
  EXPECT_FALSE (_oxel_elf_strtab_render (h.b, bytes.data (), size + 1));
  ASSERT_TRUE (_oxel_elf_strtab_render (h.b, bytes.data (), size));
  EXPECT_EQ (bytes[0], 0);
  EXPECT_EQ (bytes[size], 0xee);
  for (size_t i = 0; i < texts.size (); i++)
    if (i != 4)
      {
        EXPECT_EQ (std::string (reinterpret_cast<const char *> (bytes.data ()) + offsets[i]), texts[i]);
      }
  EXPECT_EQ (std::string (bytes.begin (), bytes.end () - 1).find ("dropped"), std::string::npos);

  builder_holder empty;
  _oxel_elf_strtab_lay_out (empty.b);
  oxel_byte one = 0xee;
  ASSERT_TRUE (_oxel_elf_strtab_render (empty.b, &one, 1));
  EXPECT_EQ (one, 0);
}

TEST (oxel_elf_strtab, rollback_to_a_snapshot)
{
  builder_holder h;
  _oxel_elf_strtab_insert (h.b, "a", false);
  _oxel_elf_strtab_insert (h.b, "b", false);
  size_t c = _oxel_elf_strtab_insert (h.b, "c", false);
  void *snap = _oxel_elf_strtab_snapshot (h.b);
  ASSERT_NE (snap, nullptr);
  _oxel_elf_strtab_take_ref (h.b, c);
  EXPECT_EQ (_oxel_elf_strtab_insert (h.b, "d", false), 4u);
  EXPECT_EQ (_oxel_elf_strtab_insert (h.b, "e", false), 5u);
  _oxel_elf_strtab_rollback (h.b, snap);
  free (snap);
  EXPECT_EQ (_oxel_elf_strtab_entry_count (h.b), 4u);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (h.b, c), 1u);
  EXPECT_EQ (_oxel_elf_strtab_insert (h.b, "e", false), 4u);
  EXPECT_EQ (_oxel_elf_strtab_entry_refs (h.b, 4), 1u);
  _oxel_elf_strtab_rollback (h.b, nullptr);
  EXPECT_EQ (_oxel_elf_strtab_entry_count (h.b), 1u);
}

TEST (oxel_elf_strtab, many_strings_grow_the_entry_array)
{
  builder_holder h;
  for (int i = 0; i < 1000; i++)
    EXPECT_EQ (_oxel_elf_strtab_insert (h.b, ("s" + std::to_string (i)).c_str (), true), (size_t) i + 1);
  _oxel_elf_strtab_lay_out (h.b);
  // No "sN" ends another one, so every string keeps its own bytes.
  uint64_t expected = 1;
  for (int i = 0; i < 1000; i++)
    expected += std::to_string (i).size () + 2;
  EXPECT_EQ (_oxel_elf_strtab_extent (h.b), expected);
}

namespace
{
// Lays out STRINGS (distinct) and checks that every string that ends
// another one lies inside it, the rest keep their own bytes, and the bytes
// at every offset spell the string.
void
expect_tails_shared (const std::vector<std::string> &strings)
{
  builder_holder h;
  std::vector<size_t> index;
  for (const std::string &s : strings)
    index.push_back (_oxel_elf_strtab_insert (h.b, s.c_str (), true));
  _oxel_elf_strtab_lay_out (h.b);

  uint64_t expected = 1;
  for (const std::string &s : strings)
    {
      bool tail = false;
      for (const std::string &t : strings)
        if (t.size () > s.size () && t.compare (t.size () - s.size (), s.size (), s) == 0)
          {
            tail = true;
            break;
          }
      if (!tail)
        expected += s.size () + 1;
    }
  ASSERT_EQ (_oxel_elf_strtab_extent (h.b), expected);

  std::string table (expected, '\x01');
  table[0] = '\0';
  for (size_t i = 0; i < strings.size (); i++)
    {
      uint64_t at = offset_of (h.b, index[i]);
      ASSERT_LE (at + strings[i].size () + 1, expected);
      std::string bytes = strings[i] + '\0';
      for (size_t k = 0; k < bytes.size (); k++)
        {
          char &slot = table[at + k];
          ASSERT_TRUE (slot == '\x01' || slot == bytes[k]) << strings[i];
          slot = bytes[k];
        }
    }
}
}

// Thousands of strings over a small alphabet, many the tails of others.
TEST (oxel_elf_strtab, every_tail_shares_among_many_strings)
{
  std::vector<std::string> strings;
  std::set<std::string> seen;
  std::mt19937 rng (7);
  while (strings.size () < 3000)
    {
      std::string s (1 + rng () % 10, 'a');
      for (char &c : s)
        c = char ('a' + rng () % 3);
      if (seen.insert (s).second)
        strings.push_back (s);
    }
  expect_tails_shared (strings);
}

// Strings whose last eight (or sixteen) bytes agree and differ only
// further in, or are tails of each other across the eighth (or sixteenth)
// byte from the end.
TEST (oxel_elf_strtab, tails_around_the_eighth_byte_from_the_end)
{
  const std::vector<std::vector<std::string>> cases = {
    {"abcdefgh", "xabcdefgh", "bcdefgh", "h"},
    {"xabcdefgh", "yabcdefgh", "abcdefgh"},
    {"sym_12_345", "ym_12_345", "m_12_345", "_12_345", "sym_13_345"},
    {"aaaaaaaaaaaaaaaaaaaa", "baaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaa", "aaaaaaaa", "aaaaaaa", "aaaaaaaaa"},
    {"long_common_suffix_x", "other_common_suffix_x", "common_suffix_x", "ommon_suffix_y"},
    // The same around the sixteenth byte from the end.
    {"abcdefghijklmnop", "xabcdefghijklmnop", "bcdefghijklmnop", "ijklmnop", "hijklmnop", "yhijklmnop"},
    {"u11_f1234", "u111_f1234", "u1_f1234", "_f1234", "1_f1234", "11_f1234", "u211_f1234"},
    {"0123456789abcdefg", "123456789abcdefg", "z123456789abcdefg", "x0123456789abcdefg", "y0123456789abcdefg"},
  };
  for (const auto &strings : cases)
    {
      SCOPED_TRACE (strings.front ());
      expect_tails_shared (strings);
    }
  // Every tail of a string of distinct bytes, each beside one that differs
  // from it in its first byte: the keys' bytes are read for every length
  // below, at and past a word and two.
  const std::string text = "0123456789abcdefghij";
  std::vector<std::string> tails;
  for (size_t n = 1; n <= text.size (); n++)
    {
      tails.push_back (text.substr (text.size () - n));
      tails.push_back ("#" + text.substr (text.size () - n + 1));
    }
  expect_tails_shared (tails);
}

namespace
{
// The layout as plainly stated: the referenced strings in index order,
// sorted by their reversed text, walked back from the end with the current
// owner; every other string is placed in index order, then the tails.
std::map<size_t, uint64_t>
model_offsets (const std::map<size_t, std::string> &referenced, uint64_t *size)
{
  std::vector<std::pair<std::string, size_t>> reversed;
  for (const auto &[index, text] : referenced)
    reversed.push_back ({std::string (text.rbegin (), text.rend ()), index});
  std::sort (reversed.begin (), reversed.end ());
  std::vector<size_t> order;
  for (const auto &[text, index] : reversed)
    order.push_back (index);
  std::map<size_t, size_t> owner_of;
  if (!order.empty ())
    for (size_t k = order.size () - 1, owner = order.back (); k-- > 0;)
      {
        const std::string &r = referenced.at (order[k]), &o = referenced.at (owner);
        if (r.size () < o.size () && o.compare (o.size () - r.size (), r.size (), r) == 0)
          owner_of[order[k]] = owner;
        else
          owner = order[k];
      }
  std::map<size_t, uint64_t> offsets;
  uint64_t next = 1;
  for (const auto &[index, text] : referenced)
    if (owner_of.count (index) == 0)
      {
        offsets[index] = next;
        next += text.size () + 1;
      }
  for (const auto &[index, owner] : owner_of)
    offsets[index] = offsets[owner] + referenced.at (owner).size () - referenced.at (index).size ();
  *size = next;
  return offsets;
}
}

// Random tables, some strings dropped again and some taken back by a
// rollback: every offset, and so the choice of the string a tail lives in,
// is the one the plain sort-and-walk gives.
TEST (oxel_elf_strtab, layout_matches_the_plain_sort_and_walk)
{
  std::mt19937 rng (11);
  for (int round = 0; round < 20; round++)
    {
      SCOPED_TRACE (round);
      builder_holder h;
      std::vector<std::string> texts (1);
      std::map<size_t, int> refs;
      auto add = [&] (const std::string &s) {
        size_t index = _oxel_elf_strtab_insert (h.b, s.c_str (), true);
        ASSERT_NE (index, (size_t) -1);
        if (index == texts.size ())
          texts.push_back (s);
        ASSERT_EQ (texts[index], s);
        refs[index]++;
      };
      auto random_string = [&] {
        std::string s (1 + rng () % 14, 'a');
        for (char &c : s)
          c = char ('a' + rng () % (round % 2 == 0 ? 2 : 4));
        return s;
      };
      for (int i = 0; i < 400; i++)
        add (random_string ());
      void *snapshot = _oxel_elf_strtab_snapshot (h.b);
      ASSERT_NE (snapshot, nullptr);
      auto kept_refs = refs;
      size_t kept_count = texts.size ();
      for (int i = 0; i < 100; i++)
        add (random_string ());
      _oxel_elf_strtab_rollback (h.b, snapshot);
      free (snapshot);
      texts.resize (kept_count);
      refs = kept_refs;
      for (int i = 0; i < 200; i++)
        add (random_string ());
      for (auto &[index, count] : refs)
        if (rng () % 4 == 0)
          while (count > 0)
            {
              _oxel_elf_strtab_drop_ref (h.b, index);
              count--;
            }
      _oxel_elf_strtab_lay_out (h.b);

      std::map<size_t, std::string> referenced;
      for (const auto &[index, count] : refs)
        if (count > 0)
          referenced[index] = texts[index];
      uint64_t size = 0;
      std::map<size_t, uint64_t> expected = model_offsets (referenced, &size);
      ASSERT_EQ (_oxel_elf_strtab_extent (h.b), size);
      for (size_t index = 1; index < texts.size (); index++)
        if (referenced.count (index) != 0)
          EXPECT_EQ (offset_of (h.b, index), expected[index]) << texts[index];
        else
          EXPECT_EQ (_oxel_elf_strtab_text_at (h.b, index, nullptr), nullptr) << texts[index];
    }
}

namespace
{
// Lays out REFERENCED (index -> text, every text inserted once more for
// each REPEATS entry) in a fresh builder and compares every offset with
// the plain sort-and-walk. PREPARED: the texts are first entered as read
// ahead of their turn.
void
expect_model_layout (const std::vector<std::string> &texts, const std::vector<size_t> &repeats,
                     bool prepared = false)
{
  builder_holder h;
  std::map<size_t, std::string> referenced;
  for (const std::string &text : texts)
    {
      elf_strtab_prepared read;
      _oxel_elf_strtab_prepare (text.c_str (), &read);
      size_t index = prepared ? _oxel_elf_strtab_insert_prepared (h.b, text.c_str (), &read)
                              : _oxel_elf_strtab_insert (h.b, text.c_str (), false);
      ASSERT_NE (index, (size_t) -1);
      if (!text.empty ())
        referenced[index] = text;
    }
  for (size_t which : repeats)
    {
      size_t index = _oxel_elf_strtab_insert (h.b, texts[which].c_str (), true);
      ASSERT_TRUE (texts[which].empty () ? index == 0 : referenced.count (index) == 1) << texts[which];
    }
  ASSERT_EQ (_oxel_elf_strtab_entry_count (h.b), referenced.size () + 1);
  _oxel_elf_strtab_lay_out (h.b);
  uint64_t size = 0;
  std::map<size_t, uint64_t> expected = model_offsets (referenced, &size);
  ASSERT_EQ (_oxel_elf_strtab_extent (h.b), size);
  size_t wrong = 0;
  for (const auto &[index, text] : referenced)
    if (offset_of (h.b, index) != expected[index] && wrong++ < 10)
      ADD_FAILURE () << text << " at " << offset_of (h.b, index) << ", not " << expected[index];
  EXPECT_EQ (wrong, 0u);
}
}

// A string inserted again, the empty string, and a string that ends
// several others: it lives in the one the walk reaches first from the
// end, whatever else shares its last bytes.
TEST (oxel_elf_strtab, ties_and_strings_that_end_several_others)
{
  expect_model_layout ({"", "c", "abc", "bc", "xbc", "zc", "c", "bc", "", "yxbc", "ac"}, {1, 2, 0, 9, 9});
  expect_model_layout ({"common_tail_12345678", "a_common_tail_12345678", "b_common_tail_12345678", "12345678",
                        "2345678", "_12345678", "tail_12345678"},
                       {3, 3, 0});
  // The empty string alone, and a one-byte string alone.
  expect_model_layout ({""}, {0, 0});
  expect_model_layout ({"q"}, {0});
  expect_model_layout ({"", "c", "abc", "bc", "xbc", "zc", "c", "bc", "", "yxbc", "ac", "tail_12345678", "12345678"},
                       {1, 2, 0, 9, 9, 11}, true);
}

// A table large enough to be sorted in buckets and to have its tails found
// on the threads: names like a link's (many sharing their last bytes or
// their last eight bytes, some in buckets of a few hundred names where
// runs of up to twenty share their last eight and hold tails of each
// other), strings over a two-letter alphabet (tails of each other in long
// chains, which cross the threads' pieces), long strings that differ only
// far from their end, and every string of one and two bytes (the buckets'
// edges).
TEST (oxel_elf_strtab, large_table_layout_matches_the_plain_sort_and_walk)
{
  std::vector<std::string> texts;
  std::set<std::string> seen;
  auto add = [&] (const std::string &s) {
    if (seen.insert (s).second)
      texts.push_back (s);
  };
  std::mt19937 rng (5);
  for (int object = 0; object < 200; object++)
    for (int i = 0; i < 300; i += 1 + (int) (rng () % 3))
      add ("d_" + std::to_string (object) + "_" + std::to_string (i));
  for (int copy = 0; copy < 20; copy++)
    for (int unit = 0; unit < 10; unit++)
      for (int i = 0; i < 120; i++)
        {
          std::string name = std::to_string (copy) + "_u" + std::to_string (unit) + "_d" + std::to_string (i);
          add ("c" + name);
          if (i % 3 == 0)
            add (name);
        }
  while (texts.size () < 90000)
    {
      std::string s (1 + rng () % 18, 'a');
      for (char &c : s)
        c = char ('a' + rng () % 2);
      add (s);
    }
  const std::string far_tail = "_shared_by_many_long_names_0123456789";
  for (int i = 0; i < 3000; i++)
    {
      std::string prefix = std::to_string (rng () % 100000);
      add (prefix + far_tail);
      add (prefix.substr (prefix.size () / 2) + far_tail);
    }
  add (far_tail);
  for (int c = 1; c < 256; c++)
    {
      add (std::string (1, (char) c));
      add (std::string (1, (char) (1 + rng () % 255)) + (char) c);
    }
  std::shuffle (texts.begin (), texts.end (), rng);
  std::vector<size_t> repeats;
  for (int i = 0; i < 1000; i++)
    repeats.push_back (rng () % texts.size ());
  expect_model_layout (texts, repeats);
  expect_model_layout (texts, repeats, true);
  // Cut among three threads, whatever the machine has, and in buckets on
  // one thread alone.
  for (size_t threads : {3, 1})
    {
      SCOPED_TRACE (threads);
      xparallel_set_thread_limit (threads);
      expect_model_layout (texts, repeats);
    }
  xparallel_set_thread_limit (0);
}

namespace
{
// A staged symbol's name word among other fields, as a final link keeps it.
struct staged_word
{
  uint64_t before;
  uint64_t word;
  uint64_t after;
};

constexpr uint64_t no_name_word = ~(uint64_t) 0;
}

// Names entered all at once on the threads get the indexes, references and
// layout of the same names inserted one at a time: repeated names near and
// far apart, names of no string and empty ones, names alike in form; the
// builder takes single inserts afterwards as before.
TEST (oxel_elf_strtab, names_entered_at_once_match_inserts_in_order)
{
  std::mt19937 rng (9);
  std::vector<std::string> texts;
  for (int i = 0; i < 60000; i++)
    switch (rng () % 6)
      {
      case 0:
        texts.push_back (texts.empty () ? "x" : texts[rng () % texts.size ()]);
        break;
      case 1:
        texts.push_back (i % 2 == 0 ? "" : "\x01");
        break;
      default:
        texts.push_back ("sym_" + std::to_string (rng () % 40000) + (i % 3 == 0 ? "_common_tail_12345678" : ""));
      }
  std::vector<staged_word> words (texts.size () + 1000);
  for (size_t i = 0; i < words.size (); i++)
    {
      bool none = i >= texts.size () || texts[i] == "\x01";
      words[i] = {i, none ? no_name_word : (uint64_t) (uintptr_t) texts[i % texts.size ()].c_str (), ~i};
    }
  for (size_t threads : {3, 8})
    {
      SCOPED_TRACE (threads);
      xparallel_set_thread_limit (threads);
      std::vector<staged_word> mine = words;
      elf_string_table_builder *at_once = _oxel_elf_strtab_create (mine.size ());
      elf_string_table_builder *in_order = _oxel_elf_strtab_create (mine.size ());
      ASSERT_EQ (_oxel_elf_strtab_insert_words_apart (at_once, &mine[0].word, sizeof (staged_word), mine.size (),
                                                      no_name_word),
                 1);
      size_t wrong = 0;
      for (size_t i = 0; i < words.size (); i++)
        {
          ASSERT_EQ (mine[i].before, i);
          ASSERT_EQ (mine[i].after, ~i);
          uint64_t expected = words[i].word == no_name_word
                                ? no_name_word
                                : _oxel_elf_strtab_insert (in_order, reinterpret_cast<const char *> (words[i].word),
                                                           false);
          if (mine[i].word != expected && wrong++ < 10)
            ADD_FAILURE () << i << ": " << mine[i].word << ", not " << expected;
        }
      EXPECT_EQ (wrong, 0u);
      uint64_t entries = _oxel_elf_strtab_entry_count (in_order);
      ASSERT_EQ (_oxel_elf_strtab_entry_count (at_once), entries);
      for (size_t index = 1; index < entries; index++)
        ASSERT_EQ (_oxel_elf_strtab_entry_refs (at_once, index), _oxel_elf_strtab_entry_refs (in_order, index));
      // Later inserts find the names entered and add new ones after them.
      for (const char *text : {"sym_17", "sym_17_common_tail_12345678", "entered_later", "entered_later"})
        EXPECT_EQ (_oxel_elf_strtab_insert (at_once, text, true), _oxel_elf_strtab_insert (in_order, text, true))
          << text;
      _oxel_elf_strtab_lay_out (at_once);
      _oxel_elf_strtab_lay_out (in_order);
      ASSERT_EQ (_oxel_elf_strtab_extent (at_once), _oxel_elf_strtab_extent (in_order));
      for (size_t index = 1; index < _oxel_elf_strtab_entry_count (in_order); index++)
        {
          uint64_t a = 0, b = 0;
          _oxel_elf_strtab_text_at (at_once, index, &a);
          _oxel_elf_strtab_text_at (in_order, index, &b);
          ASSERT_EQ (a, b) << index;
        }
      _oxel_elf_strtab_destroy (at_once);
      _oxel_elf_strtab_destroy (in_order);
    }

  // Where entering at once does not apply, nothing is touched.
  std::vector<staged_word> mine = words;
  auto untouched = [&] {
    for (size_t i = 0; i < words.size (); i++)
      if (mine[i].word != words[i].word)
        return false;
    return true;
  };
  xparallel_set_thread_limit (3);
  builder_holder small;  // sized for fewer strings
  EXPECT_EQ (_oxel_elf_strtab_insert_words_apart (small.b, &mine[0].word, sizeof (staged_word), mine.size (),
                                                  no_name_word),
             -1);
  elf_string_table_builder *used = _oxel_elf_strtab_create (mine.size ());
  EXPECT_EQ (_oxel_elf_strtab_insert (used, "already", false), 1u);
  EXPECT_EQ (_oxel_elf_strtab_insert_words_apart (used, &mine[0].word, sizeof (staged_word), mine.size (),
                                                  no_name_word),
             -1);
  EXPECT_EQ (_oxel_elf_strtab_entry_count (used), 2u);
  _oxel_elf_strtab_destroy (used);
  xparallel_set_thread_limit (1);
  elf_string_table_builder *alone = _oxel_elf_strtab_create (mine.size ());
  EXPECT_EQ (_oxel_elf_strtab_insert_words_apart (alone, &mine[0].word, sizeof (staged_word), mine.size (),
                                                  no_name_word),
             -1);
  _oxel_elf_strtab_destroy (alone);
  xparallel_set_thread_limit (0);
  EXPECT_TRUE (untouched ());
}

// A big table's bytes are copied on the threads, each piece's strings
// after the ones before; the bytes are the ones one thread copies. With a
// reference left the copy goes in order and reports it there, once.
TEST (oxel_elf_strtab, large_table_renders_the_same_bytes_on_the_threads)
{
  std::mt19937 rng (17);
  std::vector<std::string> texts;
  std::set<std::string> seen;
  while (texts.size () < 100000)
    {
      std::string s = "s" + std::to_string (rng () % 1000000);
      if (rng () % 4 == 0)
        s = s.substr (1 + rng () % (s.size () - 1));
      if (seen.insert (s).second)
        texts.push_back (s);
    }
  auto render = [&] (size_t threads, bool leave_one) {
    xparallel_set_thread_limit (threads);
    builder_holder h;
    std::vector<size_t> indexes;
    for (const std::string &text : texts)
      indexes.push_back (_oxel_elf_strtab_insert (h.b, text.c_str (), false));
    // Every tenth string is dropped and takes no bytes.
    for (size_t i = 0; i < indexes.size (); i += 10)
      _oxel_elf_strtab_drop_ref (h.b, indexes[i]);
    _oxel_elf_strtab_lay_out (h.b);
    for (size_t i = 0; i < indexes.size (); i++)
      if (i % 10 != 0 && !(leave_one && i == 5001))
        _oxel_elf_strtab_final_offset (h.b, indexes[i]);
    std::vector<oxel_byte> bytes (_oxel_elf_strtab_extent (h.b));
    captured_messages messages;
    EXPECT_TRUE (_oxel_elf_strtab_render (h.b, bytes.data (), bytes.size ()));
    EXPECT_EQ (messages.lines ().size (), leave_one ? 1u : 0u);
    xparallel_set_thread_limit (0);
    return std::make_pair (bytes, messages.lines ());
  };
  for (bool leave_one : {false, true})
    {
      SCOPED_TRACE (leave_one);
      auto one = render (1, leave_one);
      auto three = render (3, leave_one);
      EXPECT_EQ (one.first, three.first);
      EXPECT_EQ (one.second, three.second);
      std::string text (one.first.begin (), one.first.end ());
      EXPECT_NE (text.find (texts[1]), std::string::npos);
      EXPECT_EQ (text.find (std::string (1, '\0') + texts[10] + '\0'), std::string::npos);
    }
}

// Names queued to be entered later get the indexes, references and layout
// of the same names inserted where they were queued, whatever comes
// between: single inserts, references taken and dropped, reads of counts
// and texts, a snapshot and a rollback that drops what was queued since,
// and an insert of many at once (whose slot table is then rebuilt).
TEST (oxel_elf_strtab, queued_names_match_inserts_where_queued)
{
  std::mt19937 rng (17);
  std::vector<std::string> texts;
  for (int i = 0; i < 40000; i++)
    texts.push_back (rng () % 5 == 0 && !texts.empty () ? texts[rng () % texts.size ()]
                     : rng () % 97 == 0                 ? std::string ()
                                                        : "name_" + std::to_string (rng () % 30000) + "_tail");
  for (size_t threads : {1, 3, 8})
    {
      SCOPED_TRACE (threads);
      xparallel_set_thread_limit (threads);
      builder_holder queued, in_order;
      // Where each queued name's index goes, and the index inserting it
      // at once gave.
      std::vector<uint64_t> got (texts.size (), ~(uint64_t) 0), expected (texts.size (), 0);
      void *snap_q = nullptr, *snap_o = nullptr;
      size_t rolled_back_from = texts.size ();
      for (size_t i = 0; i < texts.size (); i++)
        {
          const char *text = texts[i].c_str ();
          ASSERT_TRUE (_oxel_elf_strtab_insert_later (queued.b, text, &got[i]));
          EXPECT_EQ (got[i], 0u);
          expected[i] = _oxel_elf_strtab_insert (in_order.b, text, false);
          switch (rng () % 1500)
            {
            case 0:
              EXPECT_EQ (_oxel_elf_strtab_insert (queued.b, "between", true),
                         _oxel_elf_strtab_insert (in_order.b, "between", true));
              break;
            case 1:
              if (expected[i] != 0)
                {
                  _oxel_elf_strtab_settle (queued.b);
                  _oxel_elf_strtab_drop_ref (queued.b, got[i]);
                  _oxel_elf_strtab_drop_ref (in_order.b, expected[i]);
                }
              break;
            case 2:
              EXPECT_EQ (_oxel_elf_strtab_entry_count (queued.b), _oxel_elf_strtab_entry_count (in_order.b));
              EXPECT_EQ (got[i], expected[i]);
              break;
            case 3:
              if (rolled_back_from == texts.size () && i < texts.size () / 2)
                {
                  snap_q = _oxel_elf_strtab_snapshot (queued.b);
                  snap_o = _oxel_elf_strtab_snapshot (in_order.b);
                  rolled_back_from = i + 1;
                }
              break;
            }
          if (snap_q != nullptr && i == rolled_back_from + 500)
            {
              _oxel_elf_strtab_rollback (queued.b, snap_q);
              _oxel_elf_strtab_rollback (in_order.b, snap_o);
              free (snap_q);
              free (snap_o);
              snap_q = nullptr;
            }
        }
      ASSERT_LT (rolled_back_from, texts.size () / 2);
      // An insert of many at once into a builder of its own, then names
      // queued after it.
      elf_string_table_builder *many_q = _oxel_elf_strtab_create (texts.size ());
      elf_string_table_builder *many_o = _oxel_elf_strtab_create (texts.size ());
      std::vector<uint64_t> words (texts.size ());
      for (size_t i = 0; i < texts.size (); i++)
        words[i] = (uint64_t) (uintptr_t) texts[i].c_str ();
      std::vector<uint64_t> words_o = words;
      int apart = _oxel_elf_strtab_insert_words_apart (many_q, words.data (), sizeof (uint64_t), words.size (), 0);
      for (size_t i = 0; i < texts.size (); i++)
        {
          uint64_t index = apart == 1 ? words[i] : _oxel_elf_strtab_insert (many_q, texts[i].c_str (), false);
          ASSERT_EQ (index, _oxel_elf_strtab_insert (many_o, texts[i].c_str (), false));
        }
      const char *late_texts[] = {"name_5_tail", "late_one", "late_one"};
      uint64_t late[3], late_expected[3];
      for (size_t k = 0; k < 3; k++)
        {
          ASSERT_TRUE (_oxel_elf_strtab_insert_later (many_q, late_texts[k], &late[k]));
          late_expected[k] = _oxel_elf_strtab_insert (many_o, late_texts[k], false);
        }
      _oxel_elf_strtab_lay_out (many_q);
      for (size_t k = 0; k < 3; k++)
        EXPECT_EQ (late[k], late_expected[k]) << late_texts[k];
      _oxel_elf_strtab_destroy (many_q);
      _oxel_elf_strtab_destroy (many_o);

      // Laying out enters what is still queued.
      _oxel_elf_strtab_lay_out (queued.b);
      _oxel_elf_strtab_lay_out (in_order.b);
      size_t wrong = 0;
      for (size_t i = 0; i < texts.size (); i++)
        {
          bool dropped = i >= rolled_back_from && i <= rolled_back_from + 500;
          uint64_t want = dropped ? ~(uint64_t) 0 : expected[i];
          if (!dropped && got[i] != want && wrong++ < 10)
            ADD_FAILURE () << i << ": " << got[i] << ", not " << want;
        }
      EXPECT_EQ (wrong, 0u);
      ASSERT_EQ (_oxel_elf_strtab_extent (queued.b), _oxel_elf_strtab_extent (in_order.b));
      for (size_t index = 1; index < _oxel_elf_strtab_entry_count (in_order.b); index++)
        {
          uint64_t a = 0, b = 0;
          const char *ta = _oxel_elf_strtab_text_at (queued.b, index, &a);
          const char *tb = _oxel_elf_strtab_text_at (in_order.b, index, &b);
          ASSERT_EQ (ta == nullptr, tb == nullptr) << index;
          ASSERT_EQ (a, b) << index;
        }
    }
  xparallel_set_thread_limit (0);
}

// A queue long enough to be entered on the threads, into a builder that
// already holds strings the queue names again, gets the indexes,
// references and layout of the same names inserted in order, and the
// builder's lookups find what it entered.
TEST (oxel_elf_strtab, long_queue_enters_as_inserts_would)
{
  std::mt19937 rng (29);
  std::vector<std::string> held, texts;
  for (int i = 0; i < 3000; i++)
    held.push_back ("held_" + std::to_string (i));
  // Most queued names are new, so that the slot table ends up near half
  // full and some names' probes run into the slots of the names after
  // theirs.
  for (int i = 0; i < 126000; i++)
    {
      uint32_t pick = rng () % 40;
      texts.push_back (pick < 2                      ? held[rng () % held.size ()]
                       : pick < 4 && !texts.empty () ? texts[rng () % texts.size ()]
                       : pick == 4 && i % 3 == 0     ? std::string ()
                                                     : "q_" + std::to_string (i) + "_x");
    }
  for (size_t threads : {1, 3, 8})
    {
      SCOPED_TRACE (threads);
      xparallel_set_thread_limit (threads);
      builder_holder queued, in_order;
      std::vector<size_t> held_index;
      for (size_t i = 0; i < held.size (); i++)
        {
          held_index.push_back (_oxel_elf_strtab_insert (in_order.b, held[i].c_str (), i % 2 == 0));
          ASSERT_EQ (_oxel_elf_strtab_insert (queued.b, held[i].c_str (), i % 2 == 0), held_index.back ());
        }
      std::vector<uint64_t> got (texts.size (), ~(uint64_t) 0), expected (texts.size ());
      for (size_t i = 0; i < texts.size (); i++)
        {
          ASSERT_TRUE (_oxel_elf_strtab_insert_later (queued.b, texts[i].c_str (), &got[i]));
          expected[i] = _oxel_elf_strtab_insert (in_order.b, texts[i].c_str (), false);
        }
      _oxel_elf_strtab_settle (queued.b);
      ASSERT_EQ (got, expected);
      ASSERT_EQ (_oxel_elf_strtab_entry_count (queued.b), _oxel_elf_strtab_entry_count (in_order.b));
      // The same names queued again all meet entries: some of them lie in
      // slots past the ends of the parts their probes begin in.
      std::vector<uint64_t> again (texts.size (), ~(uint64_t) 0);
      for (size_t i = 0; i < texts.size (); i++)
        {
          ASSERT_TRUE (_oxel_elf_strtab_insert_later (queued.b, texts[i].c_str (), &again[i]));
          ASSERT_EQ (_oxel_elf_strtab_insert (in_order.b, texts[i].c_str (), false), expected[i]);
        }
      _oxel_elf_strtab_settle (queued.b);
      ASSERT_EQ (again, expected);
      // Inserts after it find the names entered, held or queued, and add
      // a new one where the in-order builder does.
      for (size_t i = 0; i < texts.size (); i += 97)
        ASSERT_EQ (_oxel_elf_strtab_insert (queued.b, texts[i].c_str (), false),
                   _oxel_elf_strtab_insert (in_order.b, texts[i].c_str (), false))
          << texts[i];
      ASSERT_EQ (_oxel_elf_strtab_insert (queued.b, "after", false), _oxel_elf_strtab_insert (in_order.b, "after", false));
      // Each held string loses the reference of its own insert, every
      // seventh queued name its own: a string left without any takes no
      // bytes, so a reference counted apart shows in the layout.
      for (size_t index : held_index)
        {
          _oxel_elf_strtab_drop_ref (queued.b, index);
          _oxel_elf_strtab_drop_ref (in_order.b, index);
        }
      for (size_t i = 0; i < texts.size (); i += 7)
        if (got[i] != 0)
          {
            _oxel_elf_strtab_drop_ref (queued.b, got[i]);
            _oxel_elf_strtab_drop_ref (in_order.b, expected[i]);
          }
      _oxel_elf_strtab_lay_out (queued.b);
      _oxel_elf_strtab_lay_out (in_order.b);
      ASSERT_EQ (_oxel_elf_strtab_extent (queued.b), _oxel_elf_strtab_extent (in_order.b));
      size_t vanished = 0;
      for (size_t index = 1; index < _oxel_elf_strtab_entry_count (in_order.b); index++)
        {
          uint64_t a = 0, b = 0;
          const char *ta = _oxel_elf_strtab_text_at (queued.b, index, &a);
          const char *tb = _oxel_elf_strtab_text_at (in_order.b, index, &b);
          ASSERT_EQ (ta == nullptr, tb == nullptr) << index;
          ASSERT_EQ (a, b) << index;
          vanished += tb == nullptr;
        }
      EXPECT_GT (vanished, 100u);
    }
  xparallel_set_thread_limit (0);
}
