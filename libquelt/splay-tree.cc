/*
 * Implements an ordered map as a self-adjusting binary tree. Lookup, insertion, removal and
 * neighbour queries first call splay_tree_bring_to_root, then need to look only at the root and
 * its subtrees. When the key is absent, the root is left as its direct neighbour in key order, and
 * insertion and the neighbour queries depend on that. The tree owns its nodes, and also the keys
 * and values when delete callbacks are given. Destruction and the full walk avoid recursion.
 */
#include "splay-tree.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xmem.h"

void *
splay_tree_default_alloc (size_t size, void *)
{
  return xmem_alloc (size);
}

void
splay_tree_default_free (void *block, void *)
{
  free (block);
}

// The record and the nodes may come from different allocators, but one free_fn releases both
// kinds, so it must accept blocks from either. Only the node allocator is kept, as the record is
// allocated just once.
splay_tree_record *
splay_tree_make_typed (splay_tree_order_fn compare, splay_tree_delete_fn delete_key,
                       splay_tree_delete_fn delete_value, splay_tree_alloc_fn record_alloc,
                       splay_tree_alloc_fn node_alloc, splay_tree_free_fn free_fn, void *arg)
{
  auto *tree = static_cast<splay_tree_record *> (record_alloc (sizeof (splay_tree_record), arg));
  tree->root = nullptr;
  tree->compare = compare;
  tree->delete_key = delete_key;
  tree->delete_value = delete_value;
  tree->alloc = node_alloc;
  tree->free_fn = free_fn;
  tree->alloc_arg = arg;
  return tree;
}

splay_tree_record *
splay_tree_make_custom (splay_tree_order_fn compare, splay_tree_delete_fn delete_key,
                        splay_tree_delete_fn delete_value, splay_tree_alloc_fn alloc,
                        splay_tree_free_fn free_fn, void *arg)
{
  return splay_tree_make_typed (compare, delete_key, delete_value, alloc, alloc, free_fn, arg);
}

splay_tree_record *
splay_tree_make (splay_tree_order_fn compare, splay_tree_delete_fn delete_key,
                 splay_tree_delete_fn delete_value)
{
  return splay_tree_make_typed (compare, delete_key, delete_value, splay_tree_default_alloc,
                                splay_tree_default_alloc, splay_tree_default_free, nullptr);
}

namespace
{
// Either callback may be null, which leaves that half to the caller. The node itself is not freed
// here.
void
delete_contents (const splay_tree_record *tree, const splay_tree_item *node)
{
  if (tree->delete_key)
    tree->delete_key (node->key);
  if (tree->delete_value)
    tree->delete_value (node->value);
}
}

void
splay_tree_destroy (splay_tree_record *tree)
{
  // Level by level rather than recursively, so that a degenerate tree cannot
  // exhaust the stack. A node's key field, once the key is deleted, links
  // the queue of the next level.
  if (splay_tree_item *root = tree->root)
    {
      delete_contents (tree, root);
      root->key = 0;
      splay_tree_item *level = root;
      while (level)
        {
          splay_tree_item *next_level = nullptr;
          for (splay_tree_item *node = level; node;)
            {
              // Read the link before the node is freed below.
              auto *next = reinterpret_cast<splay_tree_item *> (node->key);
              for (splay_tree_item *child : { node->left, node->right })
                if (child)
                  {
                    delete_contents (tree, child);
                    // The key must already be deleted, because this overwrites it. Children go on
                    // the front of the list: for a root with children 1 and 3, the next level is
                    // visited as 3, then 1.
                    child->key = reinterpret_cast<uintptr_t> (next_level);
                    next_level = child;
                  }
              tree->free_fn (node, tree->alloc_arg);
              node = next;
            }
          level = next_level;
        }
    }
  // The record goes last, since free_fn and alloc_arg are read from it.
  tree->free_fn (tree, tree->alloc_arg);
}

// Works from the root downwards, two levels per round, so it needs neither parent links nor
// recursion. Each round lifts grandchild g to the root, and the tree is complete and ordered again
// before the next comparison. Searching for 1 in the left chain 3, 2, 1 makes 1 the root, with 3
// on its right and 2 as the left child of 3.
void
splay_tree_bring_to_root (splay_tree_record *tree, splay_tree_key key)
{
  splay_tree_item *n = tree->root;
  if (!n)
    return;
  int c1 = tree->compare (key, n->key);
  while (c1 != 0)
    {
      splay_tree_item *c = c1 < 0 ? n->left : n->right;
      // The search path ends at n, which is already the root.
      if (!c)
        return;
      int c2 = tree->compare (key, c->key);
      // Either c matches or the path ends at c, so a single rotation finishes the job.
      if (c2 == 0 || (c2 < 0 && !c->left) || (c2 > 0 && !c->right))
        {
          if (c1 < 0)
            {
              n->left = c->right;
              c->right = n;
            }
          else
            {
              n->right = c->left;
              c->left = n;
            }
          tree->root = c;
          return;
        }

      // Two rotations, the lower pair first, whichever sides they are on.
      splay_tree_item *g = c2 < 0 ? c->left : c->right;
      if (c2 < 0)
        {
          c->left = g->right;
          g->right = c;
        }
      else
        {
          c->right = g->left;
          g->left = c;
        }
      if (c1 < 0)
        {
          n->left = g->right;
          g->right = n;
        }
      else
        {
          n->right = g->left;
          g->left = n;
        }
      tree->root = n = g;
      c1 = tree->compare (key, n->key);
    }
}

splay_tree_item *
splay_tree_put (splay_tree_record *tree, splay_tree_key key, splay_tree_value value)
{
  splay_tree_bring_to_root (tree, key);
  splay_tree_item *root = tree->root;
  // The arguments are in the opposite order to those in splay_tree_bring_to_root: here a negative
  // result means the root is below KEY. The 0 for an empty tree is only a filler, so root is
  // tested as well.
  int r = root ? tree->compare (root->key, key) : 0;
  if (root && r == 0)
    {
      // An equal key reuses the node, so its address stays valid, but the old key and value are
      // deleted first. With delete callbacks set, KEY and VALUE must not be the very objects the
      // node already holds.
      delete_contents (tree, root);
      root->key = key;
      root->value = value;
      return root;
    }

  auto *node = static_cast<splay_tree_item *> (tree->alloc (sizeof (splay_tree_item),
                                                            tree->alloc_arg));
  node->key = key;
  node->value = value;
  if (!root)
    node->left = node->right = nullptr;
  else if (r < 0)
    {
      // The root is the neighbour just below KEY, so everything in its right subtree is above KEY.
      // The tree splits there without further comparisons; the other branch mirrors this.
      node->left = root;
      node->right = root->right;
      root->right = nullptr;
    }
  else
    {
      node->right = root;
      node->left = root->left;
      root->left = nullptr;
    }
  tree->root = node;
  return node;
}

// An absent key deletes nothing, though the search still reshapes the tree.
void
splay_tree_erase (splay_tree_record *tree, splay_tree_key key)
{
  splay_tree_bring_to_root (tree, key);
  splay_tree_item *root = tree->root;
  if (!root || tree->compare (root->key, key) != 0)
    return;
  // Taken now because the root is freed before its subtrees are joined.
  splay_tree_item *left = root->left, *right = root->right;
  delete_contents (tree, root);
  tree->free_fn (root, tree->alloc_arg);
  if (left)
    {
      tree->root = left;
      if (right)
        {
          // The greatest node on the left has no right child, so the whole right subtree can hang
          // there and stay in order.
          while (left->right)
            left = left->right;
          left->right = right;
        }
    }
  else
    tree->root = right;
}

splay_tree_item *
splay_tree_find (splay_tree_record *tree, splay_tree_key key)
{
  splay_tree_bring_to_root (tree, key);
  if (tree->root && tree->compare (tree->root->key, key) == 0)
    return tree->root;
  return nullptr;
}

splay_tree_item *
splay_tree_before (splay_tree_record *tree, splay_tree_key key)
{
  if (!tree->root)
    return nullptr;
  splay_tree_bring_to_root (tree, key);
  // After the search no key lies between the root and KEY, so a smaller root is the answer.
  // Otherwise it is the greatest node of the left subtree: among 10, 20 and 30, asking before 25
  // gives 20 and asking before 20 gives 10.
  if (tree->compare (tree->root->key, key) < 0)
    return tree->root;
  splay_tree_item *node = tree->root->left;
  if (node)
    while (node->right)
      node = node->right;
  return node;
}

splay_tree_item *
splay_tree_after (splay_tree_record *tree, splay_tree_key key)
{
  if (!tree->root)
    return nullptr;
  splay_tree_bring_to_root (tree, key);
  // Mirror image of splay_tree_before: a greater root is the answer, otherwise the smallest node
  // of the right subtree.
  if (tree->compare (tree->root->key, key) > 0)
    return tree->root;
  splay_tree_item *node = tree->root->right;
  if (node)
    while (node->left)
      node = node->left;
  return node;
}

splay_tree_item *
splay_tree_first (const splay_tree_record *tree)
{
  splay_tree_item *node = tree->root;
  if (node)
    while (node->left)
      node = node->left;
  return node;
}

splay_tree_item *
splay_tree_last (const splay_tree_record *tree)
{
  splay_tree_item *node = tree->root;
  if (node)
    while (node->right)
      node = node->right;
  return node;
}

int
splay_tree_visit (splay_tree_record *tree, splay_tree_visit_fn callback, void *arg)
{
  // An explicit stack: a degenerate tree is as deep as it is large.
  size_t capacity = 100, depth = 0;
  splay_tree_item **stack
    = static_cast<splay_tree_item **> (xmem_alloc (capacity * sizeof (splay_tree_item *)));
  // Stacks a node and its chain of left children, leaving the smallest on top. A stacked node is
  // visited once everything in its left subtree has been.
  auto push_left_spine = [&] (splay_tree_item *node) {
    for (; node; node = node->left)
      {
        if (depth == capacity)
          {
            size_t bytes;
            // Computes the doubled size in bytes with an overflow check; with 8-byte pointers, a
            // capacity of 100 asks for 1600 bytes, room for 200.
            if (__builtin_mul_overflow (capacity, 2 * sizeof *stack, &bytes))
              xmem_fail (SIZE_MAX);
            stack = static_cast<splay_tree_item **> (xmem_resize (stack, bytes));
            capacity *= 2;
          }
        stack[depth++] = node;
      }
  };

  int result = 0;
  push_left_spine (tree->root);
  while (depth > 0)
    {
      splay_tree_item *node = stack[--depth];
      result = callback (node, arg);
      if (result != 0)
        break;
      // The right link is read after the callback returns, so the callback must not free the node
      // or reshape the tree, which even a lookup does.
      push_left_spine (node->right);
    }
  free (stack);
  return result;
}

// Compares the low 32 bits as signed numbers, so a key made from -1 sorts below 1. Comparing
// instead of subtracting avoids overflow.
int
splay_tree_cmp_int (splay_tree_key a, splay_tree_key b)
{
  int32_t x = static_cast<int32_t> (static_cast<uint32_t> (a));
  int32_t y = static_cast<int32_t> (static_cast<uint32_t> (b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// Orders by unsigned address value, not by what the pointers refer to.
int
splay_tree_cmp_pointer (splay_tree_key a, splay_tree_key b)
{
  return a < b ? -1 : a > b ? 1 : 0;
}

// Both keys must point to null-terminated strings, which have to stay unchanged while they are in
// the tree or its order breaks.
int
splay_tree_cmp_string (splay_tree_key a, splay_tree_key b)
{
  return strcmp (reinterpret_cast<const char *> (a), reinterpret_cast<const char *> (b));
}

// A delete callback for keys or values obtained from malloc; zero is harmless, as free ignores
// null.
void
splay_tree_free_pointer (uintptr_t p)
{
  free (reinterpret_cast<void *> (p));
}
