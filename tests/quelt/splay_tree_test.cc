/*
 * Checks a splay tree with uintptr_t keys and values, both by the results of its calls and by the
 * shape of its nodes. Small trees pin down replacement, neighbours, visiting and erasing, and a
 * long seeded run compares the tree with std::map. check_shape follows the child links itself
 * while keys_in_order goes through splay_tree_visit, so a fault in one walk doesn't hide in the
 * other. The deletion callbacks take no context argument and so record into two shared vectors,
 * which a test must clear before relying on them.
 */
#include "splay-tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
std::vector<uintptr_t> deleted_keys, deleted_values;

void
record_key (uintptr_t k)
{
  deleted_keys.push_back (k);
}

void
record_value (uintptr_t v)
{
  deleted_values.push_back (v);
}

// Returning 0 keeps the visit going; any other value would stop it and become the result of
// splay_tree_visit.
int
collect (splay_tree_item *node, void *arg)
{
  static_cast<std::vector<uintptr_t> *> (arg)->push_back (node->key);
  return 0;
}

std::vector<uintptr_t>
keys_in_order (splay_tree_record *tree)
{
  std::vector<uintptr_t> keys;
  EXPECT_EQ (splay_tree_visit (tree, collect, &keys), 0);
  return keys;
}

// Counts nodes and checks the ordering invariant without recursion.
size_t
check_shape (const splay_tree_record *tree)
{
  // Each entry holds a node and the open range its key must lie in. Below a root 10 with right
  // child 20, that child's left subtree gets the range 10 to 20, so a stray 5 there is caught
  // although it is less than its parent. The explicit stack copes with very deep trees.
  std::vector<std::pair<const splay_tree_item *, std::pair<intptr_t, intptr_t>>> todo;
  if (tree->root)
    todo.push_back ({ tree->root, { INTPTR_MIN, INTPTR_MAX } });
  size_t count = 0;
  while (!todo.empty ())
    {
      auto [node, range] = todo.back ();
      todo.pop_back ();
      count++;
      // Keys are compared as signed numbers, so this suits only trees ordered that way. The bounds
      // are exclusive: a duplicate key fails, and so would INTPTR_MIN or INTPTR_MAX as a key.
      intptr_t k = node->key;
      EXPECT_TRUE (k > range.first && k < range.second) << k;
      if (node->left)
        todo.push_back ({ node->left, { range.first, k } });
      if (node->right)
        todo.push_back ({ node->right, { k, range.second } });
    }
  return count;
}

int
cmp_signed (splay_tree_key a, splay_tree_key b)
{
  // Compares the full width, unlike splay_tree_cmp_int, and avoids a subtraction, which could
  // overflow.
  intptr_t x = a, y = b;
  return x < y ? -1 : x > y ? 1 : 0;
}

struct tree_deleter
{
  void operator() (splay_tree_record *t) const { splay_tree_destroy (t); }
};
using tree_ptr = std::unique_ptr<splay_tree_record, tree_deleter>;

// Records and nodes are counted apart, but frees covers both, so after destruction it should equal
// their sum.
struct alloc_counts
{
  int records = 0, nodes = 0, frees = 0;
};

void *
count_record (size_t size, void *arg)
{
  static_cast<alloc_counts *> (arg)->records++;
  return malloc (size);
}

void *
count_node (size_t size, void *arg)
{
  static_cast<alloc_counts *> (arg)->nodes++;
  return malloc (size);
}

void
count_free (void *p, void *arg)
{
  static_cast<alloc_counts *> (arg)->frees++;
  free (p);
}
}

TEST (splay_tree, put_replaces_in_place)
{
  deleted_keys.clear ();
  deleted_values.clear ();
  tree_ptr t (splay_tree_make (splay_tree_cmp_int, record_key, record_value));
  splay_tree_put (t.get (), 10, 100);
  splay_tree_put (t.get (), 20, 200);
  splay_tree_item *node = splay_tree_put (t.get (), 30, 300);
  EXPECT_EQ (t->root, node);
  splay_tree_item *again = splay_tree_put (t.get (), 20, 222);
  // Putting 20 again hands the old value 200 and one 20 to the callbacks, while the count of 3
  // below shows that no second node was added.
  EXPECT_EQ (deleted_keys, std::vector<uintptr_t> ({ 20 }));
  EXPECT_EQ (deleted_values, std::vector<uintptr_t> ({ 200 }));
  EXPECT_EQ (again->value, 222u);
  EXPECT_EQ (check_shape (t.get ()), 3u);
  EXPECT_EQ (keys_in_order (t.get ()), std::vector<uintptr_t> ({ 10, 20, 30 }));

  deleted_keys.clear ();
  t.reset ();
  // Sorted because the order in which destruction reaches the nodes is not part of what is tested.
  std::sort (deleted_keys.begin (), deleted_keys.end ());
  EXPECT_EQ (deleted_keys, std::vector<uintptr_t> ({ 10, 20, 30 }));
}

TEST (splay_tree, find_brings_key_to_root)
{
  tree_ptr t (splay_tree_make (splay_tree_cmp_int, nullptr, nullptr));
  // The keys are the even numbers from 2 to 100, each with half its key as value, so the odd probe
  // 51 below must miss.
  for (int k = 1; k <= 50; k++)
    splay_tree_put (t.get (), k * 2, k);
  for (int k : { 2, 100, 50, 51, 74 })
    {
      splay_tree_item *n = splay_tree_find (t.get (), k);
      if (k % 2)
        EXPECT_EQ (n, nullptr);
      else
        {
          ASSERT_NE (n, nullptr);
          EXPECT_EQ (t->root, n);
          EXPECT_EQ (n->key, uintptr_t (k));
          EXPECT_EQ (n->value, uintptr_t (k / 2));
        }
      // Checked after misses too, since a failed search may also rearrange the tree.
      EXPECT_EQ (check_shape (t.get ()), 50u);
    }
}

TEST (splay_tree, neighbours)
{
  tree_ptr t (splay_tree_make (splay_tree_cmp_int, nullptr, nullptr));
  EXPECT_EQ (splay_tree_before (t.get (), 5), nullptr);
  EXPECT_EQ (splay_tree_after (t.get (), 5), nullptr);
  EXPECT_EQ (splay_tree_first (t.get ()), nullptr);
  EXPECT_EQ (splay_tree_last (t.get ()), nullptr);
  for (int k : { 30, 10, 50, 20, 40 })
    splay_tree_put (t.get (), k, 0);

  // Neighbours are strict and the key itself need not be present: 10 gives 20 after it, not 10,
  // and the absent 15 gives 10 and 20. Zero can stand for none because no key here is 0.
  struct
  {
    int key;
    int before, after;   // 0 for none
  } cases[] = { { 5, 0, 10 }, { 10, 0, 20 }, { 15, 10, 20 }, { 30, 20, 40 },
                { 45, 40, 50 }, { 50, 40, 0 }, { 99, 50, 0 } };
  for (auto c : cases)
    {
      splay_tree_item *b = splay_tree_before (t.get (), c.key);
      EXPECT_EQ (b ? int (b->key) : 0, c.before) << c.key;
      splay_tree_item *a = splay_tree_after (t.get (), c.key);
      EXPECT_EQ (a ? int (a->key) : 0, c.after) << c.key;
    }
  // Taken after the lookups above, which may move the root; splay_tree_first and splay_tree_last
  // must not.
  splay_tree_item *root = t->root;
  EXPECT_EQ (splay_tree_first (t.get ())->key, 10u);
  EXPECT_EQ (splay_tree_last (t.get ())->key, 50u);
  EXPECT_EQ (t->root, root);
}

TEST (splay_tree, visit_degenerate_tree)
{
  tree_ptr t (splay_tree_make (splay_tree_cmp_int, nullptr, nullptr));
  for (int k = 0; k < 1000; k++)
    splay_tree_put (t.get (), k, 0);
  // Ascending insertion leaves every old root as the new root's left child.
  int depth = 0;
  // Following only left links from 999 at the root reaches all 1000 nodes, which proves the tree
  // is a single chain.
  for (splay_tree_item *n = t->root; n; n = n->left)
    depth++;
  EXPECT_EQ (depth, 1000);

  std::vector<uintptr_t> expected (1000);
  for (int k = 0; k < 1000; k++)
    expected[k] = k;
  EXPECT_EQ (keys_in_order (t.get ()), expected);

  std::vector<uintptr_t> seen;
  auto third = [] (splay_tree_item *node, void *arg) {
    auto *seen = static_cast<std::vector<uintptr_t> *> (arg);
    seen->push_back (node->key);
    // The third node returns 5, which must end the visit before key 3 and come back unchanged to
    // the caller.
    return seen->size () == 3 ? 5 : 0;
  };
  EXPECT_EQ (splay_tree_visit (t.get (), third, &seen), 5);
  EXPECT_EQ (seen, std::vector<uintptr_t> ({ 0, 1, 2 }));
}

TEST (splay_tree, erase)
{
  tree_ptr t (splay_tree_make (splay_tree_cmp_int, nullptr, nullptr));
  splay_tree_put (t.get (), 7, 0);
  // Erasing an absent key must leave the only node alone, and the last call of this group erases
  // from an empty tree.
  splay_tree_erase (t.get (), 8);
  EXPECT_EQ (check_shape (t.get ()), 1u);
  splay_tree_erase (t.get (), 7);
  EXPECT_EQ (t->root, nullptr);
  splay_tree_erase (t.get (), 7);

  for (int k : { 5, 3, 8, 1, 4, 7, 9 })
    splay_tree_put (t.get (), k, 0);
  splay_tree_erase (t.get (), 6);
  EXPECT_EQ (keys_in_order (t.get ()), std::vector<uintptr_t> ({ 1, 3, 4, 5, 7, 8, 9 }));
  // 5 has keys on both sides, so 1, 3, 4 and 7, 8, 9 must all survive in one tree.
  splay_tree_erase (t.get (), 5);
  EXPECT_EQ (keys_in_order (t.get ()), std::vector<uintptr_t> ({ 1, 3, 4, 7, 8, 9 }));
  EXPECT_EQ (check_shape (t.get ()), 6u);
}

TEST (splay_tree, comparisons)
{
  // Only the low 32 bits count, as a signed number.
  EXPECT_EQ (splay_tree_cmp_int (0xffffffffu, 0), -1);
  EXPECT_EQ (splay_tree_cmp_int (uintptr_t (1) << 32, 0), 0);
  EXPECT_EQ (splay_tree_cmp_int (5, 3), 1);
  // Pointers compare as unsigned, so all bits set is the largest value here, where
  // splay_tree_cmp_int would see -1.
  EXPECT_EQ (splay_tree_cmp_pointer (~uintptr_t (0), 0), 1);
  EXPECT_EQ (splay_tree_cmp_pointer (1, 2), -1);
  EXPECT_LT (splay_tree_cmp_string (reinterpret_cast<uintptr_t> ("abc"),
                                    reinterpret_cast<uintptr_t> ("abd")),
             0);

  // The tree owns its keys and values and frees them, so each must be a separate strdup copy. The
  // literals passed to find and erase are only compared and match by content, not address.
  tree_ptr t (splay_tree_make (splay_tree_cmp_string, splay_tree_free_pointer,
                               splay_tree_free_pointer));
  for (const char *s : { "pear", "apple", "fig" })
    splay_tree_put (t.get (), reinterpret_cast<uintptr_t> (strdup (s)),
                    reinterpret_cast<uintptr_t> (strdup (s)));
  splay_tree_item *n = splay_tree_find (t.get (), reinterpret_cast<uintptr_t> ("fig"));
  ASSERT_NE (n, nullptr);
  EXPECT_STREQ (reinterpret_cast<const char *> (n->value), "fig");
  splay_tree_erase (t.get (), reinterpret_cast<uintptr_t> ("apple"));
  EXPECT_STREQ (reinterpret_cast<const char *> (splay_tree_first (t.get ())->key), "fig");
}

TEST (splay_tree, random_operations_match_ordered_map)
{
  // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
  std::mt19937 rng (12345);
  tree_ptr t (splay_tree_make (cmp_signed, nullptr, nullptr));
  std::map<intptr_t, uintptr_t> model;
  for (int i = 0; i < 20000; i++)
    {
      // Keys run from -1000 to 999, few enough for 20000 rounds to hit existing keys often. The
      // cast comes before the subtraction because rng gives unsigned numbers, which would wrap
      // below zero.
      intptr_t k = static_cast<intptr_t> (rng () % 2000) - 1000;
      switch (rng () % 5)
        {
        case 0:
        case 1:
          splay_tree_put (t.get (), k, i);
          model[k] = i;
          break;
        case 2:
          splay_tree_erase (t.get (), k);
          model.erase (k);
          break;
        case 3:
          {
            splay_tree_item *n = splay_tree_find (t.get (), k);
            auto it = model.find (k);
            // ASSERT stops at the first disagreement, as later ones would only follow from it.
            ASSERT_EQ (n != nullptr, it != model.end ());
            if (n)
              {
                ASSERT_EQ (n->value, it->second);
              }
          }
          break;
        default:
          {
            splay_tree_item *b = splay_tree_before (t.get (), k);
            // lower_bound finds the first key not below k, so the entry before it is the greatest
            // key strictly below. INTPTR_MIN lies outside the key range and marks none.
            auto lb = model.lower_bound (k);
            ASSERT_EQ (b ? intptr_t (b->key) : INTPTR_MIN,
                       lb == model.begin () ? INTPTR_MIN : std::prev (lb)->first);
            splay_tree_item *a = splay_tree_after (t.get (), k);
            // upper_bound finds the first key strictly above k, so k itself is skipped when
            // present.
            auto ub = model.upper_bound (k);
            ASSERT_EQ (a ? intptr_t (a->key) : INTPTR_MAX,
                       ub == model.end () ? INTPTR_MAX : ub->first);
          }
          break;
        }
    }
  EXPECT_EQ (check_shape (t.get ()), model.size ());
  std::vector<uintptr_t> expected;
  for (auto &[k, v] : model)
    expected.push_back (k);
  EXPECT_EQ (keys_in_order (t.get ()), expected);
}

TEST (splay_tree, custom_allocators_and_deep_destroy)
{
  // Must outlive the tree, because count_free still writes to it during destruction. The raw
  // pointer lets the test destroy the tree first and read the counts afterwards.
  alloc_counts counts;
  splay_tree_record *t = splay_tree_make_typed (splay_tree_cmp_int, nullptr, nullptr,
                                                count_record, count_node, count_free, &counts);
  // A spine of 100000 nodes: destroying it must not recurse.
  for (int k = 0; k < 100000; k++)
    splay_tree_put (t, k, 0);
  EXPECT_EQ (counts.records, 1);
  EXPECT_EQ (counts.nodes, 100000);
  splay_tree_destroy (t);
  // One free for each of the 100000 nodes and one for the tree record.
  EXPECT_EQ (counts.frees, 100001);

  alloc_counts same;
  t = splay_tree_make_custom (splay_tree_cmp_int, nullptr, nullptr, count_node, count_free, &same);
  splay_tree_put (t, 1, 0);
  splay_tree_destroy (t);
  // Here a single allocator serves both, so one record and one node make 2.
  EXPECT_EQ (same.nodes, 2);
  EXPECT_EQ (same.frees, 2);
}
