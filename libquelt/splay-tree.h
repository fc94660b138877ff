// Splay trees: an ordered map from caller keys to caller values.
//
// Every search brings the node it finds (or the last node it visited) to the
// root, so repeated lookups of nearby keys are cheap. Keys and values are
// opaque machine words ordered by a comparison callback. Searches modify the
// tree: a tree must not be searched by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

using splay_tree_key = uintptr_t;
using splay_tree_value = uintptr_t;

struct splay_tree_item
{
  splay_tree_key key;
  splay_tree_value value;
  splay_tree_item *left;
  splay_tree_item *right;
};

using splay_tree_order_fn = int (*) (splay_tree_key a, splay_tree_key b);
using splay_tree_delete_fn = void (*) (uintptr_t key_or_value);
using splay_tree_alloc_fn = void *(*) (size_t size, void *arg);
using splay_tree_free_fn = void (*) (void *block, void *arg);
// Visit callback: a node and the visit's argument; nonzero stops the walk.
using splay_tree_visit_fn = int (*) (splay_tree_item *node, void *arg);

struct splay_tree_record
{
  splay_tree_item *root;
  splay_tree_order_fn compare;
  splay_tree_delete_fn delete_key;
  splay_tree_delete_fn delete_value;
  splay_tree_alloc_fn alloc;
  splay_tree_free_fn free_fn;
  void *alloc_arg;
};

// Node allocation that ends the program when memory runs out, and free.
void *splay_tree_default_alloc (size_t size, void *arg);
void splay_tree_default_free (void *block, void *arg);

splay_tree_record *splay_tree_make (splay_tree_order_fn compare, splay_tree_delete_fn delete_key,
                                    splay_tree_delete_fn delete_value);
// The custom allocators must not return null: the tree does not test them.
splay_tree_record *splay_tree_make_custom (splay_tree_order_fn compare,
                                           splay_tree_delete_fn delete_key,
                                           splay_tree_delete_fn delete_value,
                                           splay_tree_alloc_fn alloc, splay_tree_free_fn free_fn,
                                           void *arg);
splay_tree_record *splay_tree_make_typed (splay_tree_order_fn compare,
                                          splay_tree_delete_fn delete_key,
                                          splay_tree_delete_fn delete_value,
                                          splay_tree_alloc_fn record_alloc,
                                          splay_tree_alloc_fn node_alloc,
                                          splay_tree_free_fn free_fn, void *arg);
void splay_tree_destroy (splay_tree_record *tree);

// Brings the node with KEY, or the last node on its search path, to the root.
void splay_tree_bring_to_root (splay_tree_record *tree, splay_tree_key key);

splay_tree_item *splay_tree_put (splay_tree_record *tree, splay_tree_key key,
                                 splay_tree_value value);
void splay_tree_erase (splay_tree_record *tree, splay_tree_key key);
splay_tree_item *splay_tree_find (splay_tree_record *tree, splay_tree_key key);
// Greatest key below KEY, smallest key above KEY; null when there is none.
splay_tree_item *splay_tree_before (splay_tree_record *tree, splay_tree_key key);
splay_tree_item *splay_tree_after (splay_tree_record *tree, splay_tree_key key);
// Smallest and greatest key; these leave the tree's shape alone.
splay_tree_item *splay_tree_first (const splay_tree_record *tree);
splay_tree_item *splay_tree_last (const splay_tree_record *tree);

// In-order walk; the first nonzero callback result stops it and is returned.
int splay_tree_visit (splay_tree_record *tree, splay_tree_visit_fn callback, void *arg);

// Ready-made callbacks.
int splay_tree_cmp_int (splay_tree_key a, splay_tree_key b);
int splay_tree_cmp_pointer (splay_tree_key a, splay_tree_key b);
int splay_tree_cmp_string (splay_tree_key a, splay_tree_key b);
void splay_tree_free_pointer (uintptr_t p);
