// Hash tables and sets of the CTF library: thin wrappers over the utility
// library's open-addressing table that add ownership of keys and values and
// the library's iterators.
#include <cerrno>
#include <cstdlib>

#include "meridian-internal.h"
#include "xmem.h"

namespace
{
// Slot arrays come zeroed from the allocator that never fails; records and
// elements from malloc.
void *
slot_alloc (size_t count, size_t size)
{
  return xmem_alloc_zeroed (count, size);
}

// The utility table calls this when it drops an element. The destructors are reached through the
// owner, because the callback receives nothing but the element. A null owner means the hash has no
// destructors: key and value stay with the caller and just the element is freed.
void
helem_free (void *p)
{
  auto *e = static_cast<ctf_helem_t *> (p);
  if (e->owner)
    {
      if (e->owner->key_free)
        e->owner->key_free (e->key);
      if (e->owner->value_free)
        e->owner->value_free (e->value);
    }
  free (e);
}

// The utility table marks empty and deleted slots with 0 and 1: sets store
// those keys as values no pointer takes.
constexpr uintptr_t set_key_0 = 0xffffffffffffffc0ULL;
constexpr uintptr_t set_key_1 = 0xffffffffffffffc1ULL;

// Applied to keys on the way in for insertion, removal and lookup alike, so that 0 and 1 are found
// under the substitute they were stored as. Key 1 is stored as 0xffffffffffffffc1, and set_key_out
// turns it back into 1. Other keys pass unchanged.
const void *
set_key_in (const void *key)
{
  if (key == (const void *) 0)
    return (const void *) set_key_0;
  if (key == (const void *) 1)
    return (const void *) set_key_1;
  return key;
}

void *
set_key_out (void *key)
{
  if (key == (void *) set_key_0)
    return (void *) 0;
  if (key == (void *) set_key_1)
    return (void *) 1;
  return key;
}

// Code that walks the raw slot array needs this test, since both markers sit among the stored
// pointers.
bool
live (void *slot)
{
  return slot != HTAB_EMPTY_SLOT && slot != HTAB_DELETED_SLOT;
}
}

uint32_t
ctf_hash_integer (const void *element)
{
  return htab_pointer_hash (static_cast<const ctf_helem_t *> (element)->key);
}

// Keys are compared as pointer values and not dereferenced, so integers cast to pointers work as
// keys.
int
ctf_hash_eq_integer (const void *a, const void *b)
{
  return static_cast<const ctf_helem_t *> (a)->key == static_cast<const ctf_helem_t *> (b)->key;
}

uint32_t
ctf_hash_string (const void *element)
{
  return htab_str_hash (static_cast<const ctf_helem_t *> (element)->key);
}

int
ctf_hash_eq_string (const void *a, const void *b)
{
  return strcmp (static_cast<const char *> (static_cast<const ctf_helem_t *> (a)->key),
                 static_cast<const char *> (static_cast<const ctf_helem_t *> (b)->key))
         == 0;
}

// The pair is read through the key pointer, so a ctf_type_key_t must stay alive and unchanged
// while it is in the table. Scaling one of the two hashes makes the sum depend on which part
// contributed which hash.
uint32_t
ctf_hash_type_key (const void *element)
{
  auto *k = static_cast<const ctf_type_key_t *> (static_cast<const ctf_helem_t *> (element)->key);
  return htab_pointer_hash (k->fp) + 59 * htab_pointer_hash ((const void *) (uintptr_t) k->type);
}

int
ctf_hash_eq_type_key (const void *a, const void *b)
{
  auto *ka = static_cast<const ctf_type_key_t *> (static_cast<const ctf_helem_t *> (a)->key);
  auto *kb = static_cast<const ctf_type_key_t *> (static_cast<const ctf_helem_t *> (b)->key);
  return ka->fp == kb->fp && ka->type == kb->type;
}

// COUNT is raised to at least 7: 3 becomes 7, 100 stays 100. The utility table is given helem_free
// alone; the destructors for keys and values are kept in the ctf_hash_t, where helem_free finds
// them. Returns null when out of memory.
ctf_hash_t *
ctf_hash_create_sized (unsigned long count, htab_hash_fn hash, htab_equal_fn eq, ctf_hash_free_fn key_free,
                       ctf_hash_free_fn value_free)
{
  auto *h = static_cast<ctf_hash_t *> (calloc (1, sizeof (ctf_hash_t)));
  if (!h)
    return nullptr;
  h->htab = htab_new_typed_allocators (count < 7 ? 7 : count, hash, eq, helem_free, calloc, slot_alloc, free);
  if (!h->htab)
    {
      free (h);
      return nullptr;
    }
  h->key_free = key_free;
  h->value_free = value_free;
  return h;
}

ctf_hash_t *
ctf_hash_create (htab_hash_fn hash, htab_equal_fn eq, ctf_hash_free_fn key_free, ctf_hash_free_fn value_free)
{
  return ctf_hash_create_sized (7, hash, eq, key_free, value_free);
}

// On success the hash owns KEY and VALUE as far as it has destructors for them. On -ENOMEM neither
// was taken over and the caller must still release them. If an equal key was present, KEY itself
// may already be freed on return.
int
ctf_hash_insert (ctf_hash_t *h, void *key, void *value)
{
  // The element is made first: a slot handed out for adding must be filled.
  auto *fresh = static_cast<ctf_helem_t *> (malloc (sizeof (ctf_helem_t)));
  if (!fresh)
    return -ENOMEM;
  *fresh = {key, nullptr, nullptr};
  void **slot = htab_slot_for (h->htab, fresh, HTAB_ADD);
  if (!slot)
    {
      free (fresh);
      return -ENOMEM;
    }
  auto *e = static_cast<ctf_helem_t *> (*slot);
  if (!live (e))
    {
      e = fresh;
      *slot = e;
    }
  else
    {
      free (fresh);
      // An equal key exists: keep the stored key, let go of the new one and
      // of the old value.
      if (h->key_free && e->key != key)
        h->key_free (key);
      // Comparing the pointers lets a caller store the same value again without losing it.
      if (h->value_free && e->value != value)
        h->value_free (e->value);
    }
  e->value = value;
  if (h->key_free || h->value_free)
    e->owner = h;
  return 0;
}

// The probe carries just a key, since the hash and equality callbacks read no other field. If the
// hash owns its keys and KEY is the stored pointer, it must not be used afterwards.
void
ctf_hash_remove (ctf_hash_t *h, const void *key)
{
  ctf_helem_t probe = {const_cast<void *> (key), nullptr, nullptr};
  htab_remove (h->htab, &probe);
}

void
ctf_hash_empty (ctf_hash_t *h)
{
  htab_clear_all (h->htab);
}

size_t
ctf_hash_count (ctf_hash_t *h)
{
  return htab_live_count (h->htab);
}

// A missing key and a key stored with a null value both give null; ctf_hash_lookup_kv tells them
// apart.
void *
ctf_hash_lookup (ctf_hash_t *h, const void *key)
{
  ctf_helem_t probe = {const_cast<void *> (key), nullptr, nullptr};
  auto *e = static_cast<ctf_helem_t *> (htab_lookup (h->htab, &probe));
  return e ? e->value : nullptr;
}

// Returns 1 if the key is present, else 0 with the outputs left untouched. The key handed out is
// the stored pointer, which may differ from KEY while being equal to it.
int
ctf_hash_lookup_kv (ctf_hash_t *h, const void *key, const void **orig_key, const void **value)
{
  ctf_helem_t probe = {const_cast<void *> (key), nullptr, nullptr};
  auto *e = static_cast<ctf_helem_t *> (htab_lookup (h->htab, &probe));
  if (!e)
    return 0;
  if (orig_key)
    *orig_key = e->key;
  if (value)
    *value = e->value;
  return 1;
}

// Elements come in slot order, not in order of insertion. FN must not insert: a rehash in the
// middle of the walk would move elements across the index, so some could be missed or seen twice.
void
ctf_hash_walk (ctf_hash_t *h, void (*fn) (void *key, void *value, void *arg), void *arg)
{
  htab_table *t = h->htab;
  for (size_t i = 0; i < t->size; i++)
    if (live (t->slots[i]))
      {
        auto *e = static_cast<ctf_helem_t *> (t->slots[i]);
        fn (e->key, e->value, arg);
      }
}

void *
ctf_hash_find_first (ctf_hash_t *h, int (*pred) (void *key, void *value, void *arg), void *arg)
{
  htab_table *t = h->htab;
  for (size_t i = 0; i < t->size; i++)
    if (live (t->slots[i]))
      {
        auto *e = static_cast<ctf_helem_t *> (t->slots[i]);
        if (pred (e->key, e->value, arg))
          return e->key;
      }
  return nullptr;
}

// Erasing by slot address spares a second search by key. Keys and values owned by the hash go with
// the element, so PRED must not keep pointers to them.
void
ctf_hash_remove_if (ctf_hash_t *h, int (*pred) (void *key, void *value, void *arg), void *arg)
{
  htab_table *t = h->htab;
  for (size_t i = 0; i < t->size; i++)
    if (live (t->slots[i]))
      {
        auto *e = static_cast<ctf_helem_t *> (t->slots[i]);
        if (pred (e->key, e->value, arg))
          htab_erase_slot (t, &t->slots[i]);
      }
}

namespace
{
// The shared start and checks of the table iterators.
int
iterator_start (ctf_iterator_t **it, const void *fun, htab_table *t)
{
  // A null *IT starts a walk. Later calls must come with the same function and the same table;
  // otherwise the iterator is refused and left for the caller to free.
  ctf_iterator_t *i = *it;
  if (!i)
    {
      ssize_t size = (ssize_t) htab_slot_count (t);
      if (size < 0)
        return EDOM;
      if (!(i = ctf_iterator_alloc ()))
        return ENOMEM;
      i->ctn_iter_fun = fun;
      i->ctn_walked = t;
      i->ctn_size = size;
      // The slot array and its size are captured once, so the table must not be resized until the
      // walk ends.
      i->ctn_cursor = t->slots;
      i->ctn_n = 0;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return CTF_ERR_ITER_WRONG_FUNC;
  if (i->ctn_walked != t)
    return CTF_ERR_ITER_CHANGED;
  return 0;
}

// Resetting *IT lets the next call start a new walk. A caller that stops before the end has to
// free the iterator itself.
int
iterator_end (ctf_iterator_t **it)
{
  ctf_iterator_free (*it);
  *it = nullptr;
  return CTF_ERR_ITER_END;
}

// The next live slot of the table the iterator walks, or null at the end.
void *
iterator_slot (ctf_iterator_t *i)
{
  auto *slots = static_cast<void *const *> (i->ctn_cursor);
  while (i->ctn_n < i->ctn_size)
    {
      void *s = slots[i->ctn_n++];
      if (live (s))
        return s;
    }
  return nullptr;
}
}

int
ctf_hash_next (ctf_hash_t *h, ctf_iterator_t **it, void **key, void **value)
{
  if (int err = iterator_start (it, (const void *) ctf_hash_next, h->htab))
    return err;
  auto *e = static_cast<ctf_helem_t *> (iterator_slot (*it));
  if (!e)
    return iterator_end (it);
  if (key)
    *key = e->key;
  if (value)
    *value = e->value;
  return 0;
}

namespace
{
struct sort_context
{
  ctf_hash_sort_fn fn;
  void *arg;
};

int
sort_trampoline (const void *a, const void *b, void *arg)
{
  auto *c = static_cast<sort_context *> (arg);
  return c->fn (static_cast<const ctf_next_hkv_t *> (a), static_cast<const ctf_next_hkv_t *> (b), c->arg);
}
}

// The first call copies the pairs into an array, sorts it and gives it to the iterator; later
// calls read from that array. The pairs hold the hash's own pointers, so an element removed during
// the walk leaves a stale pair behind. SORT_FUN must be null in all calls of a walk or in none, as
// the iterator remembers which function began it.
int
ctf_hash_next_sorted (ctf_hash_t *h, ctf_iterator_t **it, void **key, void **value, ctf_hash_sort_fn sort_fun,
                      void *sort_arg)
{
  if (!sort_fun)
    return ctf_hash_next (h, it, key, value);
  const void *fun = (const void *) ctf_hash_next_sorted;
  if (!*it)
    {
      size_t n = ctf_hash_count (h);
      // Room for at least one pair is requested, so a null result means out of memory even for an
      // empty hash.
      auto *pairs = static_cast<ctf_next_hkv_t *> (malloc ((n ? n : 1) * sizeof (ctf_next_hkv_t)));
      if (!pairs)
        return ENOMEM;
      ctf_iterator_t *inner = nullptr;
      size_t k = 0;
      void *ik, *iv;
      int err;
      while ((err = ctf_hash_next (h, &inner, &ik, &iv)) == 0)
        pairs[k++] = {ik, iv};
      if (err != CTF_ERR_ITER_END)
        {
          ctf_iterator_free (inner);
          free (pairs);
          return err;
        }
      sort_context c = {sort_fun, sort_arg};
      ctf_qsort_r (pairs, k, sizeof (ctf_next_hkv_t), sort_trampoline, &c);
      ctf_iterator_t *i = ctf_iterator_alloc ();
      if (!i)
        {
          free (pairs);
          return ENOMEM;
        }
      i->ctn_iter_fun = fun;
      i->ctn_walked = h->htab;
      i->ctn_sorted = pairs;
      i->ctn_cursor = pairs;
      i->ctn_size = (ssize_t) k;
      *it = i;
    }
  ctf_iterator_t *i = *it;
  if (i->ctn_iter_fun != fun)
    return CTF_ERR_ITER_WRONG_FUNC;
  if (i->ctn_walked != h->htab)
    return CTF_ERR_ITER_CHANGED;
  if (i->ctn_n >= i->ctn_size)
    return iterator_end (it);
  const ctf_next_hkv_t &p = i->ctn_sorted[i->ctn_n++];
  if (key)
    *key = p.hkv_key;
  if (value)
    *value = p.hkv_value;
  return 0;
}

void
ctf_hash_destroy (ctf_hash_t *h)
{
  if (!h)
    return;
  htab_destroy (h->htab);
  free (h);
}

// The type number is stored in the value pointer itself. Type 0 is refused because
// ctf_hash_lookup_type returns 0 for a missing name. An empty name gets no entry and counts as
// success. The key is the resolved string, not a copy, so it must outlive the entry.
int
ctf_hash_insert_type (ctf_dictionary_t *fp, ctf_hash_t *h, uint32_t type, uint32_t name)
{
  if (type == 0)
    return EINVAL;
  const char *str = ctf_str_resolve_checked (fp, name);
  if (!str)
    return -fp->ctf_errno;
  if (str[0] == '\0')
    return 0;
  int err = ctf_hash_insert (h, const_cast<char *> (str), (void *) (uintptr_t) type);
  if (err != 0)
    ctf_set_errno (fp, -err);
  return err;
}

ctf_id_t
ctf_hash_lookup_type (ctf_hash_t *h, const char *name)
{
  return (ctf_id_t) (uintptr_t) ctf_hash_lookup (h, name);
}

int
ctf_name_compare (const ctf_next_hkv_t *a, const ctf_next_hkv_t *b, void *)
{
  return strcmp (static_cast<const char *> (a->hkv_key), static_cast<const char *> (b->hkv_key));
}

// Slots of a set hold the keys directly, without elements, so KEY_FREE serves as the table's
// delete callback.
ctf_set_t *
ctf_set_create (htab_hash_fn hash, htab_equal_fn eq, ctf_hash_free_fn key_free)
{
  auto *s = static_cast<ctf_set_t *> (calloc (1, sizeof (ctf_set_t)));
  if (!s)
    return nullptr;
  s->htab = htab_new_typed_allocators (7, hash, eq, key_free, calloc, slot_alloc, free);
  if (!s->htab)
    {
      free (s);
      return nullptr;
    }
  s->key_free = key_free;
  return s;
}

// Unlike ctf_hash_insert, this stores the new pointer when an equal key exists, and frees the old
// one if it is a different pointer.
int
ctf_set_insert (ctf_set_t *s, const void *key)
{
  key = set_key_in (key);
  void **slot = htab_slot_for (s->htab, key, HTAB_ADD);
  if (!slot)
    return -ENOMEM;
  if (live (*slot) && *slot != key && s->key_free)
    s->key_free (*slot);
  *slot = const_cast<void *> (key);
  return 0;
}

void
ctf_set_remove (ctf_set_t *s, const void *key)
{
  htab_remove (s->htab, set_key_in (key));
}

size_t
ctf_set_count (ctf_set_t *s)
{
  return htab_live_count (s->htab);
}

void
ctf_set_destroy (ctf_set_t *s)
{
  if (!s)
    return;
  htab_destroy (s->htab);
  free (s);
}

// Null can mean a missing key or a stored key of 0; ctf_set_exists separates the two.
void *
ctf_set_lookup (ctf_set_t *s, const void *key)
{
  void *found = htab_lookup (s->htab, set_key_in (key));
  return found ? set_key_out (found) : nullptr;
}

int
ctf_set_exists (ctf_set_t *s, const void *key, const void **orig_key)
{
  void *found = htab_lookup (s->htab, set_key_in (key));
  if (!found)
    return 0;
  if (orig_key)
    *orig_key = set_key_out (found);
  return 1;
}

void *
ctf_set_any (ctf_set_t *s)
{
  htab_table *t = s->htab;
  for (size_t i = 0; i < t->size; i++)
    if (live (t->slots[i]))
      return set_key_out (t->slots[i]);
  return nullptr;
}

// The end is tested on the stored form, in which a key of 0 is not null, so such a key does not
// cut the walk short.
int
ctf_set_next (ctf_set_t *s, ctf_iterator_t **it, void **key)
{
  if (int err = iterator_start (it, (const void *) ctf_set_next, s->htab))
    return err;
  void *k = iterator_slot (*it);
  if (!k)
    return iterator_end (it);
  if (key)
    *key = set_key_out (k);
  return 0;
}
