// The link table's name tags: a second hash of each name kept in its entry,
// by which a lookup passes over entries of its name's table hash that hold
// other names. Names of one shape share their full table hash (every
// three-letter name of the family below has the same one), so the tests
// enter whole families of them through every way an entry is made, renamed
// or replaced, and check that each name is still found as itself: a tag
// left behind by a change of name would hide the entry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "oxel-test-support.h"

namespace
{
// The largest family of three-character names (a letter first, as the
// assembler takes them) with one table hash.
std::vector<std::string>
one_hash_family ()
{
  static const std::vector<std::string> family = [] {
    const char letters[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
    std::map<uint64_t, std::vector<std::string>> by_hash;
    for (const char *a = letters; *a != '_'; a++)
      for (const char *b = letters; *b; b++)
        for (const char *c = letters; *c; c++)
          {
            std::string name {*a, *b, *c};
            by_hash[oxel_hash_string (name.c_str (), nullptr)].push_back (name);
          }
    std::vector<std::string> best;
    for (auto &[hash, names] : by_hash)
      if (names.size () > best.size ())
        best = names;
    return best;
  }();
  return family;
}

uint32_t
tag_of (oxel_link_hash_entry *entry)
{
  return entry->name_tag;
}

// The name's own tag, as the table should hold it.
uint32_t
expected_tag (const char *name)
{
  uint32_t tag = 0;
  oxel_hash_string_tagged (name, nullptr, &tag);
  return tag;
}
}

TEST (link_name_tag, tagged_hash_is_the_table_hash_and_tells_a_family_apart)
{
  std::vector<std::string> family = one_hash_family ();
  ASSERT_GE (family.size (), 30u);
  std::map<uint32_t, std::string> tags;
  for (const std::string &name : family)
    {
      size_t plain_length = 0, tagged_length = 0;
      uint32_t tag = 0;
      uint64_t hash = oxel_hash_string_tagged (name.c_str (), &tagged_length, &tag);
      EXPECT_EQ (hash, oxel_hash_string (name.c_str (), &plain_length)) << name;
      EXPECT_EQ (tagged_length, plain_length);
      EXPECT_NE (tag, 0u);
      EXPECT_EQ (tag, oxel_hash_name_tag (name.c_str ()));
      tags[tag] = name;
    }
  EXPECT_EQ (tags.size (), family.size ());
  for (const char *name : {"", "a", "__wrap_main", "._start", "x@@VERS_1.0"})
    {
      uint32_t tag = 0;
      EXPECT_EQ (oxel_hash_string_tagged (name, nullptr, &tag), oxel_hash_string (name, nullptr)) << name;
      EXPECT_EQ (tag, oxel_hash_name_tag (name)) << name;
      EXPECT_NE (tag, 0u);
    }
}

// Tables other than link tables hold plain entries, with no tag to read.
TEST (link_name_tag, only_link_tables_are_tagged)
{
  oxel_hash_table plain {};
  ASSERT_TRUE (oxel_hash_table_init (&plain, oxel_hash_make_entry, sizeof (oxel_hash_entry)));
  EXPECT_FALSE (plain.tagged);
  for (const std::string &name : one_hash_family ())
    ASSERT_NE (oxel_hash_lookup (&plain, name.c_str (), true, true), nullptr);
  for (const std::string &name : one_hash_family ())
    {
      oxel_hash_entry *e = oxel_hash_lookup (&plain, name.c_str (), false, false);
      ASSERT_NE (e, nullptr);
      EXPECT_EQ (std::string (e->string), name);
    }
  oxel_hash_table_destroy (&plain);
}

// Each link table (the generic one, the 64- and the 32-bit PowerPC ELF
// ones with their own entries) through each way an entry is made.
class link_name_tag_table : public ::testing::TestWithParam<const char *>
{
protected:
  void SetUp () override
  {
    ASSERT_TRUE (driver_.ready ());
    table_ = driver_.info ().link_table;
    ASSERT_TRUE (table_->table.tagged);
  }

  // Every name of NAMES found as itself, with its own tag; none of ABSENT.
  void expect_found (const std::vector<std::string> &names, const std::vector<std::string> &absent = {})
  {
    for (const std::string &name : names)
      {
        oxel_link_hash_entry *e = oxel_link_hash_lookup (table_, name.c_str (), false, false, false);
        ASSERT_NE (e, nullptr) << name;
        EXPECT_EQ (std::string (e->root.string), name);
        EXPECT_EQ (tag_of (e), expected_tag (name.c_str ())) << name;
      }
    for (const std::string &name : absent)
      EXPECT_EQ (oxel_link_hash_lookup (table_, name.c_str (), false, false, false), nullptr) << name;
  }

  elf_link_driver driver_ {GetParam ()};
  oxel_link_symbol_table *table_ = nullptr;
};

TEST_P (link_name_tag_table, lookups_and_additions_keep_each_name)
{
  std::vector<std::string> family = one_hash_family ();
  std::vector<std::string> first (family.begin (), family.begin () + family.size () / 2);
  std::vector<std::string> second (family.begin () + family.size () / 2, family.end ());
  // Made by lookups (copied names), then by additions with the tag worked
  // out by the table and with the caller's.
  for (const std::string &name : first)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  expect_found (first, second);
  oxel_hash_table &t = table_->table;
  for (size_t i = 0; i < second.size (); i++)
    {
      const char *name = second[i].c_str ();
      uint64_t hash = oxel_hash_string (name, nullptr);
      oxel_hash_entry *e = i % 2 == 0 ? oxel_hash_add_entry (&t, name, hash)
                                      : oxel_hash_add_tagged_entry (&t, name, hash, expected_tag (name));
      ASSERT_NE (e, nullptr);
    }
  expect_found (family);
  // A second lookup of each name finds its entry, never a new one.
  uint32_t count = t.count;
  for (const std::string &name : family)
    EXPECT_EQ (oxel_link_hash_lookup (table_, name.c_str (), true, false, false),
               oxel_link_hash_lookup (table_, name.c_str (), false, false, false));
  EXPECT_EQ (t.count, count);

  // The batched lookup finds them too, and misses the absent member of
  // the family as well as a name of another hash.
  std::vector<const char *> names;
  for (const std::string &name : family)
    names.push_back (name.c_str ());
  names.push_back ("not_there");
  std::vector<oxel_link_hash_entry *> found (names.size ());
  oxel_link_hash_lookup_many (table_, names.data (), names.size (), found.data ());
  for (size_t i = 0; i < family.size (); i++)
    EXPECT_EQ (found[i], oxel_link_hash_lookup (table_, names[i], false, false, false)) << names[i];
  EXPECT_EQ (found.back (), nullptr);
}

// The filter is in force (an entry whose tag is not its name's is passed
// over) and an entry whose tag is not known (0) is compared by name.
TEST_P (link_name_tag_table, unknown_tags_are_compared_by_name)
{
  std::vector<std::string> family = one_hash_family ();
  for (const std::string &name : family)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  oxel_link_hash_entry *e = oxel_link_hash_lookup (table_, family[3].c_str (), false, false, false);
  ASSERT_NE (e, nullptr);
  uint32_t own = e->name_tag;
  e->name_tag = own ^ 1;
  EXPECT_EQ (oxel_link_hash_lookup (table_, family[3].c_str (), false, false, false), nullptr);
  e->name_tag = 0;
  EXPECT_EQ (oxel_link_hash_lookup (table_, family[3].c_str (), false, false, false), e);
  e->name_tag = own;
  expect_found (family);
}

TEST_P (link_name_tag_table, renamed_entries_take_their_new_names_tag)
{
  std::vector<std::string> family = one_hash_family ();
  std::vector<std::string> kept (family.begin () + 2, family.end ());
  for (const std::string &name : kept)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  // Renamed within the family (one hash, another tag) and out of it.
  oxel_link_hash_entry *a = oxel_link_hash_lookup (table_, kept[0].c_str (), false, false, false);
  oxel_link_hash_entry *b = oxel_link_hash_lookup (table_, kept[1].c_str (), false, false, false);
  oxel_hash_rename (&table_->table, family[0].c_str (), &a->root);
  oxel_hash_rename (&table_->table, "elsewhere", &b->root);
  EXPECT_EQ (oxel_link_hash_lookup (table_, family[0].c_str (), false, false, false), a);
  EXPECT_EQ (oxel_link_hash_lookup (table_, "elsewhere", false, false, false), b);
  EXPECT_EQ (tag_of (b), expected_tag ("elsewhere"));
  std::vector<std::string> now (kept.begin () + 2, kept.end ());
  now.push_back (family[0]);
  expect_found (now, {kept[0], kept[1], family[1]});
  // Renamed back into the family under a name of its own again.
  oxel_hash_rename (&table_->table, kept[1].c_str (), &b->root);
  now.push_back (kept[1]);
  expect_found (now, {"elsewhere", kept[0]});
}

// A warning entry takes its symbol's place in the chain as a copy of it,
// under the same name or a copy of the name; an entry put in a place with
// another tag than its name's gets its own.
TEST_P (link_name_tag_table, replacing_entries_keep_their_names_tags)
{
  std::vector<std::string> family = one_hash_family ();
  for (const std::string &name : family)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  oxel_hash_table &t = table_->table;
  for (size_t which : {size_t (0), size_t (5)})
    {
      oxel_link_hash_entry *warned = oxel_link_hash_lookup (table_, family[which].c_str (), false, false, false);
      auto *warning = reinterpret_cast<oxel_link_hash_entry *> (t.newfunc (nullptr, &t, warned->root.string));
      ASSERT_NE (warning, nullptr);
      memcpy (warning, warned, sizeof (oxel_link_hash_entry));
      if (which == 5)
        {
          // The name copied apart, the tag meant for another name.
          auto *copy = static_cast<char *> (oxel_hash_allocate (&t, family[which].size () + 1));
          memcpy (copy, family[which].c_str (), family[which].size () + 1);
          warning->root.string = copy;
          warning->name_tag = expected_tag (family[0].c_str ());
        }
      warning->kind = LINK_SYM_WARNING;
      warning->u.indirect.target = warned;
      oxel_hash_replace (&t, &warned->root, &warning->root);
      EXPECT_EQ (oxel_link_hash_lookup (table_, family[which].c_str (), false, false, false), warning);
      EXPECT_EQ (oxel_link_hash_lookup (table_, family[which].c_str (), false, false, true), warned);
    }
  expect_found (family);
}

// Buckets saved and put back after the table grew (an as-needed library
// not needed after all) leave every earlier entry findable by name.
TEST_P (link_name_tag_table, restored_buckets_find_every_earlier_name)
{
  std::vector<std::string> family = one_hash_family ();
  for (const std::string &name : family)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  oxel_hash_table &t = table_->table;
  std::vector<std::pair<oxel_hash_entry *, oxel_hash_entry *>> links;
  for (uint32_t i = 0; i < t.size; i++)
    for (oxel_hash_entry *e = t.table[i]; e != nullptr; e = e->next)
      links.push_back ({e, e->next});
  oxel_hash_entry **saved = _oxel_hash_save_buckets (&t);
  ASSERT_NE (saved, nullptr);
  uint32_t size = t.size, count = t.count;
  std::vector<std::string> later;
  for (int i = 0; i < 5000; i++)
    later.push_back ("later" + std::to_string (i));
  for (const std::string &name : later)
    ASSERT_NE (oxel_link_hash_lookup (table_, name.c_str (), true, true, false), nullptr);
  ASSERT_GT (t.size, size);
  _oxel_hash_restore_buckets (&t, saved, size);
  t.count = count;
  for (auto &[entry, next] : links)
    entry->next = next;
  expect_found (family, {later[0], later[4999]});
}

// Names made by wrapping ("__wrap_" before a wrapped name, "__real_" taken
// off) are entered under the name made, with its tag.
TEST_P (link_name_tag_table, wrapped_names_carry_their_own_tags)
{
  oxel_link_info &info = driver_.info ();
  oxel_hash_table wrapped {};
  ASSERT_TRUE (oxel_hash_table_init (&wrapped, oxel_hash_make_entry, sizeof (oxel_hash_entry)));
  std::vector<std::string> family = one_hash_family ();
  for (size_t i = 0; i < 4; i++)
    ASSERT_NE (oxel_hash_lookup (&wrapped, family[i].c_str (), true, true), nullptr);
  info.wrapped_names = &wrapped;
  std::vector<std::string> made;
  for (size_t i = 0; i < 4; i++)
    {
      oxel_link_hash_entry *w = oxel_link_hash_lookup_with_wrapping (
        info.output_file, &info, family[i].c_str (), true, false, false);
      ASSERT_NE (w, nullptr);
      EXPECT_EQ (std::string (w->root.string), "__wrap_" + family[i]);
      made.push_back ("__wrap_" + family[i]);
      std::string real = "__real_" + family[i];
      oxel_link_hash_entry *r
        = oxel_link_hash_lookup_with_wrapping (info.output_file, &info, real.c_str (), true, false, false);
      ASSERT_NE (r, nullptr);
      EXPECT_EQ (std::string (r->root.string), family[i]);
      made.push_back (family[i]);
    }
  expect_found (made, {"__real_" + family[0]});
  info.wrapped_names = nullptr;
  oxel_hash_table_destroy (&wrapped);
}

INSTANTIATE_TEST_SUITE_P (targets, link_name_tag_table,
                          ::testing::Values ("srec", "elf64-powerpc", "elf32-powerpc"));

namespace
{
// A family of names of one hash defined in one object and referred to
// from another (with two more members only referred to), as a link meets
// them, for a back end: the assembler's triple, the output's target and
// the directive for an address.
struct family_link
{
  std::string triple;
  std::string target;
  std::string word;
};

std::string
definitions (const std::vector<std::string> &names)
{
  std::string s = "\t.data\n";
  for (size_t i = 0; i < names.size (); i++)
    s += "\t.globl " + names[i] + "\n" + names[i] + ":\n\t.long " + std::to_string (1000 + i) + "\n";
  return s;
}

std::string
references (const std::vector<std::string> &names, const family_link &link)
{
  std::string s = "\t.data\n";
  for (const std::string &name : names)
    s += "\t" + link.word + " " + name + "\n";
  return s;
}

// The table as the link left it: each name with its kind and value.
std::string
resolved (elf_link_driver &driver, const std::vector<std::string> &names)
{
  std::string out;
  for (const std::string &name : names)
    {
      elf_link_hash_entry *e = driver.entry (name.c_str ());
      if (e == nullptr)
        {
          out += name + " missing\n";
          continue;
        }
      out += name + " kind " + std::to_string (e->base.kind);
      if (e->base.kind == LINK_SYM_DEFINED)
        out += " value " + std::to_string (e->base.u.defined.value) + " in "
               + elf_link_driver::name_of (e->base.u.defined.section->owner);
      out += e->base.name_tag == expected_tag (name.c_str ()) ? "\n" : " stale tag\n";
    }
  return out;
}

// A taker of memory from a block of the test's, as the linker's read-ahead
// hands out its slots.
struct block_taker
{
  std::vector<char> block = std::vector<char> (size_t (1) << 20);
  size_t used = 0;
  static void *take (void *data, size_t size)
  {
    auto *t = static_cast<block_taker *> (data);
    size = (size + 15) & ~size_t (15);
    if (size > t->block.size () - t->used)
      return nullptr;
    void *at = t->block.data () + t->used;
    t->used += size;
    return at;
  }
};
}

class link_name_tag_entering : public ::testing::TestWithParam<family_link>
{
};

// The family entered by the ELF linker: with the names' hashes and tags
// read ahead (into a caller's block, or the heap) and without, every name
// resolves to its own definition, the two only referred to stay undefined,
// and each entry has its name's tag.
TEST_P (link_name_tag_entering, each_name_meets_its_own_definition)
{
  const family_link &link = GetParam ();
  std::vector<std::string> family = one_hash_family ();
  std::vector<std::string> defined (family.begin (), family.end () - 2);
  std::string expected;
  for (int ahead = 0; ahead < 3; ahead++)
    {
      elf_link_driver driver (link.target.c_str ());
      ASSERT_TRUE (driver.ready ());
      oxel *refs = driver.assemble ("refs.o", references (family, link), {"-triple=" + link.triple});
      oxel *defs = driver.assemble ("defs.o", definitions (defined), {"-triple=" + link.triple});
      ASSERT_NE (refs, nullptr);
      ASSERT_NE (defs, nullptr);
      block_taker taker;
      if (ahead != 0)
        for (oxel *f : {refs, defs})
          {
            ASSERT_TRUE (oxel_elf_link_prepare_symbols (f, ahead == 1 ? block_taker::take : nullptr, &taker));
          }
      ASSERT_TRUE (driver.enter (refs));
      ASSERT_TRUE (driver.enter (defs));
      std::string now = resolved (driver, family);
      if (ahead == 0)
        {
          expected = now;
          for (const std::string &name : defined)
            EXPECT_NE (now.find (name + " kind " + std::to_string (LINK_SYM_DEFINED) + " value "
                                 + std::to_string (4 * (&name - defined.data ())) + " in defs.o\n"),
                       std::string::npos)
              << now;
          for (size_t i = family.size () - 2; i < family.size (); i++)
            EXPECT_NE (now.find (family[i] + " kind " + std::to_string (LINK_SYM_UNDEFINED) + "\n"), std::string::npos)
              << now;
        }
      else
        EXPECT_EQ (now, expected) << "read ahead " << ahead;
    }
}

INSTANTIATE_TEST_SUITE_P (
  back_ends, link_name_tag_entering,
  ::testing::Values (family_link {"powerpc64-unknown-freebsd14.4", "elf64-powerpc", ".quad"},
                     family_link {"powerpc-unknown-freebsd14.4", "elf32-powerpc", ".long"}),
  [] (const ::testing::TestParamInfo<family_link> &info) {
    std::string name = info.param.target;
    for (char &c : name)
      if (c == '-')
        c = '_';
    return name;
  });
