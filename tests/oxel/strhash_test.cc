#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oxel-test-support.h"

namespace
{
struct table_guard
{
  oxel_hash_table table {};
  explicit table_guard (unsigned size = 31)
  {
    EXPECT_TRUE (oxel_hash_table_init_sized (&table, oxel_hash_make_entry, sizeof (oxel_hash_entry), size));
  }
  ~table_guard () { oxel_hash_table_destroy (&table); }
};

bool
count_until_second (oxel_hash_entry *, void *data)
{
  return ++*static_cast<int *> (data) < 2;
}
}

TEST (oxel_strhash, hash_function)
{
  EXPECT_EQ (oxel_hash_string ("a", nullptr), 0xC9A064u);
  size_t length;
  oxel_hash_string ("hello", &length);
  EXPECT_EQ (length, 5u);
}

TEST (oxel_strhash, lookup_create_and_copy)
{
  table_guard g;
  char name[] = "section";
  oxel_hash_entry *e = oxel_hash_lookup (&g.table, name, true, true);
  ASSERT_NE (e, nullptr);
  EXPECT_NE (e->string, name);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "section", false, false), e);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "other", false, false), nullptr);
  EXPECT_EQ (g.table.count, 1u);
  strcpy (name, "changed");
  EXPECT_EQ (oxel_hash_lookup (&g.table, "section", true, false), e);
}

TEST (oxel_strhash, null_key_is_refused)
{
  table_guard g;
  captured_messages messages;
  EXPECT_EQ (oxel_hash_lookup (&g.table, nullptr, true, true), nullptr);
  EXPECT_EQ (g.table.count, 0u);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("assertion fail"), std::string::npos);
}

TEST (oxel_strhash, growth_keeps_every_entry)
{
  table_guard g (31);
  std::vector<std::string> keys;
  for (int i = 0; i < 24; i++)
    keys.push_back ("key" + std::to_string (i));
  for (int i = 0; i < 23; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 31u);
  ASSERT_NE (oxel_hash_lookup (&g.table, keys[23].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 61u);
  for (const std::string &k : keys)
    EXPECT_NE (oxel_hash_lookup (&g.table, k.c_str (), false, false), nullptr) << k;
}

// The names in walk order.
static std::vector<std::string>
walk_order (oxel_hash_table *table)
{
  std::vector<std::string> names;
  oxel_hash_walk (
    table,
    [] (oxel_hash_entry *e, void *data) {
      static_cast<std::vector<std::string> *> (data)->push_back (e->string);
      return true;
    },
    &names);
  return names;
}

// Taking entries back after the table grew: the saved buckets and the
// entries' saved links give the old table, order included, and the grown
// bucket array is given back.
TEST (oxel_strhash, saved_buckets_put_a_grown_table_back)
{
  table_guard g (31);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; i++)
    keys.push_back ("key" + std::to_string (i));
  std::vector<oxel_hash_entry *> kept;
  for (int i = 0; i < 20; i++)
    kept.push_back (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false));
  std::vector<std::string> before = walk_order (&g.table);
  std::vector<oxel_hash_entry *> links;
  for (oxel_hash_entry *e : kept)
    links.push_back (e->next);
  oxel_hash_entry **saved = _oxel_hash_save_buckets (&g.table);
  ASSERT_NE (saved, nullptr);
  uint32_t size = g.table.size, count = g.table.count;

  for (int i = 20; i < 40; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  ASSERT_EQ (g.table.size, 61u);

  _oxel_hash_restore_buckets (&g.table, saved, size);
  g.table.count = count;
  for (size_t i = 0; i < kept.size (); i++)
    kept[i]->next = links[i];
  EXPECT_EQ (g.table.size, 31u);
  EXPECT_EQ (walk_order (&g.table), before);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "key25", false, false), nullptr);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "key7", false, false), kept[7]);
  // The table grows again from the restored array.
  for (int i = 20; i < 40; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 61u);
  EXPECT_EQ (walk_order (&g.table).size (), 40u);
}

TEST (oxel_strhash, walk_stops_when_asked)
{
  table_guard g;
  for (const char *k : {"a", "b", "c", "d"})
    oxel_hash_lookup (&g.table, k, true, false);
  int visited = 0;
  g.table.frozen = true;
  oxel_hash_walk (&g.table, count_until_second, &visited);
  EXPECT_EQ (visited, 2);
  EXPECT_FALSE (g.table.frozen);
}

TEST (oxel_strhash, rename_and_replace)
{
  table_guard g;
  oxel_hash_entry *e = oxel_hash_lookup (&g.table, "old", true, false);
  oxel_hash_rename (&g.table, "new", e);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "old", false, false), nullptr);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "new", false, false), e);
  auto *fresh = static_cast<oxel_hash_entry *> (oxel_hash_allocate (&g.table, sizeof (oxel_hash_entry)));
  *fresh = *e;
  oxel_hash_replace (&g.table, e, fresh);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "new", false, false), fresh);
}

TEST (oxel_strhash, default_size_choice)
{
  EXPECT_EQ (oxel_hash_choose_default_size (4051), 4093u);
  EXPECT_EQ (oxel_hash_choose_default_size (0), 31u);
  EXPECT_EQ (oxel_hash_choose_default_size (1000000000), 134217689u);
  EXPECT_EQ (oxel_hash_choose_default_size (4051), 4093u);
}

TEST (oxel_strhash, output_string_table_with_length_fields)
{
  oxel_strtab_hash *t = _oxel_strtab_hash_create_prefixed (false);
  ASSERT_NE (t, nullptr);
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", true, true), 2u);
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", true, true), 2u);
  EXPECT_EQ (_oxel_strtab_hash_size (t), 6u);
  // Unshared strings always get a place of their own.
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", false, false), 8u);
  EXPECT_EQ (_oxel_strtab_hash_size (t), 12u);

  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf64_little_vec;
  ASSERT_TRUE (oxel_begin_memory_output (file));
  ASSERT_TRUE (_oxel_strtab_hash_write (file, t));
  auto *mf = static_cast<memory_file *> (file->stream);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (mf->buffer), mf->size),
             std::string ("\x04\x00" "abc\0" "\x04\x00" "abc\0", 12));
  _oxel_strtab_hash_free (t);
  oxel_close_without_writing (file);

  oxel_strtab_hash *plain = _oxel_strtab_hash_new ();
  EXPECT_EQ (_oxel_strtab_hash_add (plain, "", true, false), 0u);
  EXPECT_EQ (_oxel_strtab_hash_add (plain, "x", true, false), 1u);
  EXPECT_EQ (_oxel_strtab_hash_size (plain), 3u);
  _oxel_strtab_hash_free (plain);
}
