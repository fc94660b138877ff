// String tables of a dictionary: resolving references, provisional offsets
// for strings that have none yet, the places that hold references (patched
// when the final table is written), strings adopted from an external table,
// and writing the final table: the existing strings first, then the new ones
// sorted by content.
#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <vector>

#include "meridian-internal.h"

namespace
{
// The string at OFFSET of TABLE, or null when the offset is outside it or no
// NUL ends the string inside the table.
const char *
string_in (const ctf_strs_t &table, uint32_t offset)
{
  // An offset equal to cts_len is already outside. The check also keeps the length passed to
  // memchr below from wrapping round.
  if (!table.cts_strs || offset >= table.cts_len)
    return nullptr;
  // The search stops at the end of the table, so a last string cut off before its NUL gives null
  // instead of a read past the buffer.
  if (!memchr (table.cts_strs + offset, '\0', table.cts_len - offset))
    return nullptr;
  return table.cts_strs + offset;
}

// The atoms table calls this when an entry is removed or the table is destroyed. It frees the
// reference records, not the places they point to, and leaves ctf_str_movable_refs alone. Movable
// records must therefore be dropped first, or that table destroyed before the atoms.
void
atom_free (void *p)
{
  auto *atom = static_cast<ctf_str_atom_t *> (p);
  for (ctf_list_t *list : {&atom->csa_refs, &atom->csa_movable_refs})
    while (auto *ref = static_cast<ctf_str_atom_ref_t *> (ctf_dlist_first (list)))
      {
        ctf_dlist_remove (list, ref);
        free (ref);
      }
  // A string that lies in the mapped file data was never copied and must not be freed here.
  if (atom->csa_owned)
    free (atom->csa_str);
  free (atom);
}

bool
is_provisional (const ctf_dictionary_t *fp, uint32_t offset)
{
  // Final offsets lie below cts_len and provisional ones start at cts_len + 1. With a table of 13
  // bytes the first provisional offset is 14; 13 passes this test but is given to no string, so
  // looking it up finds nothing.
  return offset >= fp->ctf_str_internal.cts_len && offset < fp->ctf_str_prov_offset;
}

enum intern_flags
{
  INTERN_ADD_REF = 1,
  INTERN_PROVISIONAL = 2,
  INTERN_MOVABLE = 4,
};

// Remembers REF as a holder of ATOM's reference; it holds the provisional
// offset until the table is written.
bool
add_ref (ctf_dictionary_t *fp, ctf_str_atom_t *atom, uint32_t *ref, int flags)
{
  ctf_put32 (ref, atom->csa_offset);
  auto *r = static_cast<ctf_str_atom_ref_t *> (calloc (1, sizeof (ctf_str_atom_ref_t)));
  if (!r)
    return false;
  r->caf_ref = ref;
  r->caf_atom = atom;
  if (flags & INTERN_MOVABLE)
    {
      // The table entry is made before the record joins the atom's list, so a failure here leaves
      // only the record itself to free.
      if (ctf_hash_insert (fp->ctf_str_movable_refs, ref, r) < 0)
        {
          free (r);
          return false;
        }
      r->caf_movable = true;
      ctf_dlist_push_back (&atom->csa_movable_refs, r);
    }
  else
    ctf_dlist_push_back (&atom->csa_refs, r);
  return true;
}

// Undoes add_ref: the record leaves the movable table, if it was there, and its atom's list, and
// is then freed. A loop over a list must fetch the next record before calling this, or start again
// from the first.
void
drop_ref (ctf_dictionary_t *fp, ctf_str_atom_ref_t *r)
{
  ctf_str_atom_t *atom = r->caf_atom;
  if (r->caf_movable)
    {
      ctf_hash_remove (fp->ctf_str_movable_refs, r->caf_ref);
      ctf_dlist_remove (&atom->csa_movable_refs, r);
    }
  else
    ctf_dlist_remove (&atom->csa_refs, r);
  free (r);
}

// Strings inside the mapping are used in place rather than copied, so the mapping has to outlive
// the atoms that point into it. Without a mapping the answer is false and str_add copies the
// string.
bool
within_mapping (const ctf_dictionary_t *fp, const char *str)
{
  auto *base = static_cast<const char *> (fp->ctf_data_mmapped);
  return base && str >= base && str < base + fp->ctf_data_mmapped_len;
}

// Finds or makes the single atom for a string's content; a null string counts as the empty one. A
// new atom gets an offset only with INTERN_PROVISIONAL. Without it the offset stays 0 and the
// caller fills in the internal or external one. On failure it sets ENOMEM and returns null.
ctf_str_atom_t *
str_add (ctf_dictionary_t *fp, const char *str, uint32_t *ref, int flags)
{
  if (!str)
    str = "";
  auto *atom = static_cast<ctf_str_atom_t *> (ctf_hash_lookup (fp->ctf_str_atoms, str));
  if (atom)
    {
      if ((flags & INTERN_ADD_REF) && ref)
        {
          // The empty string is offset 0 for good: its holders need no
          // patching, and remembering each of them made closing a
          // dictionary of many unnamed types quadratic.
          if (atom->csa_str[0] == '\0' && atom->csa_external_offset == 0)
            *ref = 0;
          else if (!is_provisional (fp, atom->csa_offset) || atom->csa_external_offset != 0)
            *ref = atom->csa_external_offset ? atom->csa_external_offset : atom->csa_offset;
          else if (!add_ref (fp, atom, ref, flags))
            {
              ctf_set_errno (fp, ENOMEM);
              return nullptr;
            }
        }
      return atom;
    }

  atom = static_cast<ctf_str_atom_t *> (calloc (1, sizeof (ctf_str_atom_t)));
  if (!atom)
    {
      ctf_set_errno (fp, ENOMEM);
      return nullptr;
    }
  if (within_mapping (fp, str))
    atom->csa_str = const_cast<char *> (str);
  else
    {
      atom->csa_str = strdup (str);
      atom->csa_owned = true;
      if (!atom->csa_str)
        {
          free (atom);
          ctf_set_errno (fp, ENOMEM);
          return nullptr;
        }
    }
  // The key is the atom's own string, so it lives exactly as long as the entry and does not depend
  // on the caller's buffer.
  if (ctf_hash_insert (fp->ctf_str_atoms, atom->csa_str, atom) < 0)
    {
      atom_free (atom);
      ctf_set_errno (fp, ENOMEM);
      return nullptr;
    }
  // ctf_str_roll_back compares this number with the snapshot's to find atoms made later.
  atom->csa_snapshot_id = fp->ctf_snapshots;
  if (flags & INTERN_PROVISIONAL)
    {
      // Offsets are spaced as if the strings lay one after another: if the next offset is 14,
      // "foo" takes 14 and the string after it gets 18.
      atom->csa_offset = fp->ctf_str_prov_offset;
      if (ctf_hash_insert (fp->ctf_prov_strtab, (void *) (uintptr_t) atom->csa_offset, atom->csa_str) < 0)
        goto fail;
      fp->ctf_str_prov_offset += (uint32_t) strlen (atom->csa_str) + 1;
      if ((flags & INTERN_ADD_REF) && ref && !add_ref (fp, atom, ref, flags))
        goto fail;
    }
  return atom;

fail:
  // A half-made atom goes again; the table frees it.
  if (flags & INTERN_PROVISIONAL)
    ctf_hash_remove (fp->ctf_prov_strtab, (void *) (uintptr_t) atom->csa_offset);
  // This frees the atom and perhaps its string, so it comes after the provisional entry, whose key
  // is read from the atom, has been removed.
  ctf_hash_remove (fp->ctf_str_atoms, atom->csa_str);
  ctf_set_errno (fp, ENOMEM);
  return nullptr;
}
}

// The external bit of REF is tested first, so TABLE matters only for internal references. Once a
// synthetic external table exists, external references are looked up there alone, by the whole
// value including the bit. A given TABLE also bypasses the provisional strings. Returns null when
// nothing matches.
const char *
ctf_str_resolve_in (ctf_dictionary_t *fp, uint32_t ref, const ctf_strs_t *table)
{
  if (ctf_name_is_external (ref))
    {
      if (fp->ctf_syn_ext_strtab)
        return static_cast<const char *> (ctf_hash_lookup (fp->ctf_syn_ext_strtab, (void *) (uintptr_t) ref));
      return string_in (fp->ctf_str_external, ctf_name_offset (ref));
    }
  if (!table && is_provisional (fp, ref))
    return static_cast<const char *> (ctf_hash_lookup (fp->ctf_prov_strtab, (void *) (uintptr_t) ref));
  return string_in (table ? *table : fp->ctf_str_internal, ref);
}

const char *
ctf_str_resolve_raw (ctf_dictionary_t *fp, uint32_t ref)
{
  return ctf_str_resolve_in (fp, ref, nullptr);
}

// For display: an unresolvable reference gives a placeholder instead of null, and no error is set.
const char *
ctf_str_resolve (ctf_dictionary_t *fp, uint32_t ref)
{
  const char *s = ctf_str_resolve_raw (fp, ref);
  return s ? s : "(?)";
}

const char *
ctf_str_resolve_checked (ctf_dictionary_t *fp, uint32_t ref)
{
  const char *s = ctf_str_resolve_raw (fp, ref);
  if (!s)
    {
      // Having no external table at all is reported apart from an offset that a present table does
      // not contain.
      if (ctf_name_is_external (ref) && !fp->ctf_syn_ext_strtab && !fp->ctf_str_external.cts_strs)
        ctf_set_errno (fp, CTF_ERR_NO_EXT_STRTAB);
      else
        ctf_set_errno (fp, CTF_ERR_BAD_STR_OFFSET);
    }
  return s;
}

// Builds the tables and enters the strings of the internal table as atoms with their final
// offsets. Returns 0 or -ENOMEM, and does not set the dictionary's error itself.
int
ctf_str_init (ctf_dictionary_t *fp)
{
  bool made_prov = false;
  fp->ctf_str_atoms = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, atom_free);
  if (!fp->ctf_str_atoms)
    return -ENOMEM;
  // A provisional table that already exists is kept. made_prov records who created it, so that the
  // failure path destroys it only if it was made here.
  if (!fp->ctf_prov_strtab)
    {
      fp->ctf_prov_strtab = ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
      made_prov = true;
    }
  if (!fp->ctf_prov_strtab)
    goto fail;
  fp->ctf_str_movable_refs = ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
  if (!fp->ctf_str_movable_refs)
    goto fail;
  fp->ctf_str_prov_offset = 0;
  // The empty string takes offset 0 of a new dictionary.
  if (!str_add (fp, "", nullptr, INTERN_PROVISIONAL))
    goto fail;
  {
    // The inner scope is needed: C++ does not let the earlier jumps to fail pass the
    // initialisation of a reference in their own scope.
    const ctf_strs_t &t = fp->ctf_str_internal;
    if (t.cts_strs && t.cts_len > 0)
      {
        size_t at = 0;
        while (at < t.cts_len)
          {
            const char *s = t.cts_strs + at;
            const void *nul = memchr (s, '\0', t.cts_len - at);
            if (!nul)
              break;
            size_t len = (size_t) (static_cast<const char *> (nul) - s);
            // The first copy of a repeated string wins. In "\0foo\0bar\0foo\0" foo becomes an atom
            // at 1 and bar at 5, while the second foo at 9 is skipped. Empty strings are skipped
            // because offset 0 already serves them.
            if (len > 0 && !ctf_hash_lookup (fp->ctf_str_atoms, s))
              {
                ctf_str_atom_t *atom = str_add (fp, s, nullptr, 0);
                if (!atom)
                  goto fail;
                atom->csa_offset = (uint32_t) at;
              }
            at += len + 1;
          }
      }
    // Restarts provisional offsets beyond the internal table, so that the two ranges cannot be
    // confused: 13 bytes of strings give 14.
    fp->ctf_str_prov_offset = (uint32_t) t.cts_len + 1;
  }
  return 0;

fail:
  ctf_hash_destroy (fp->ctf_str_atoms);
  fp->ctf_str_atoms = nullptr;
  if (made_prov)
    {
      ctf_hash_destroy (fp->ctf_prov_strtab);
      fp->ctf_prov_strtab = nullptr;
    }
  ctf_hash_destroy (fp->ctf_str_movable_refs);
  fp->ctf_str_movable_refs = nullptr;
  return -ENOMEM;
}

void
ctf_str_fini (ctf_dictionary_t *fp)
{
  // The movable table goes first because its entries point to records that the atoms free. It has
  // no free function of its own, so nothing is freed twice.
  ctf_hash_destroy (fp->ctf_str_movable_refs);
  fp->ctf_str_movable_refs = nullptr;
  ctf_hash_destroy (fp->ctf_str_atoms);
  fp->ctf_str_atoms = nullptr;
  ctf_hash_destroy (fp->ctf_prov_strtab);
  fp->ctf_prov_strtab = nullptr;
  ctf_hash_destroy (fp->ctf_syn_ext_strtab);
  fp->ctf_syn_ext_strtab = nullptr;
  free (fp->ctf_written_strtab.cts_strs);
  fp->ctf_written_strtab = {};
}

// Returns the offset without remembering where the caller stores it, so a stored copy is not
// patched when the table is written. Such a call alone does not get a new string into the written
// table either. 0 means failure, but is also the offset of the empty string.
uint32_t
ctf_str_intern (ctf_dictionary_t *fp, const char *str)
{
  ctf_str_atom_t *atom = str_add (fp, str, nullptr, INTERN_PROVISIONAL);
  if (!atom)
    return 0;
  return atom->csa_external_offset ? atom->csa_external_offset : atom->csa_offset;
}

// Also stores the offset in REF. While the offset is provisional, REF is remembered and written to
// later, so it must stay valid until the table is written, the reference is forgotten or the atom
// is rolled back.
uint32_t
ctf_str_intern_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref)
{
  ctf_str_atom_t *atom = str_add (fp, str, ref, INTERN_ADD_REF | INTERN_PROVISIONAL);
  if (!atom)
    return 0;
  return atom->csa_external_offset ? atom->csa_external_offset : atom->csa_offset;
}

// As ctf_str_intern_ref, but the place is also indexed by address, so ctf_str_move_refs can follow
// it when its buffer moves.
uint32_t
ctf_str_intern_movable_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref)
{
  ctf_str_atom_t *atom = str_add (fp, str, ref, INTERN_ADD_REF | INTERN_PROVISIONAL | INTERN_MOVABLE);
  if (!atom)
    return 0;
  return atom->csa_external_offset ? atom->csa_external_offset : atom->csa_offset;
}

// Gives the string an external offset, which from then on takes precedence over any internal or
// provisional one. Returns 1 on success and 0 on failure, unlike ctf_str_init.
int
ctf_str_adopt_external (ctf_dictionary_t *fp, const char *str, uint32_t offset)
{
  ctf_str_atom_t *atom = str_add (fp, str, nullptr, 0);
  if (!atom)
    return 0;
  atom->csa_external_offset = offset | CTF_STRTAB_EXTERNAL;
  if (!fp->ctf_syn_ext_strtab)
    {
      fp->ctf_syn_ext_strtab = ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
      if (!fp->ctf_syn_ext_strtab)
        {
          ctf_set_errno (fp, ENOMEM);
          return 0;
        }
    }
  if (ctf_hash_insert (fp->ctf_syn_ext_strtab, (void *) (uintptr_t) atom->csa_external_offset, atom->csa_str)
      < 0)
    {
      ctf_set_errno (fp, ENOMEM);
      return 0;
    }
  return 1;
}

// Updates the records only; the bytes themselves are not copied here. LEN is in bytes, and each
// byte address is tried because a reference may start at any of them. Plain references are not in
// this table and so are not found.
int
ctf_str_move_refs (ctf_dictionary_t *fp, void *src, size_t len, void *dest)
{
  if (src == dest)
    return 0;
  auto *s = static_cast<unsigned char *> (src);
  auto *d = static_cast<unsigned char *> (dest);
  for (size_t i = 0; i < len; i++)
    {
      auto *r = static_cast<ctf_str_atom_ref_t *> (ctf_hash_lookup (fp->ctf_str_movable_refs, s + i));
      if (!r)
        continue;
      ctf_hash_remove (fp->ctf_str_movable_refs, s + i);
      r->caf_ref = reinterpret_cast<uint32_t *> (d + i);
      int out_of_memory = ctf_hash_insert (fp->ctf_str_movable_refs, r->caf_ref, r);
      ctf_assert (fp, out_of_memory == 0);
    }
  return 0;
}

void
ctf_str_forget_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref)
{
  if (!str)
    return;
  auto *atom = static_cast<ctf_str_atom_t *> (ctf_hash_lookup (fp->ctf_str_atoms, str));
  if (!atom)
    return;
  for (ctf_list_t *list : {&atom->csa_refs, &atom->csa_movable_refs})
    for (auto *r = static_cast<ctf_str_atom_ref_t *> (ctf_dlist_first (list)); r;)
      {
        // Fetched first, since drop_ref frees the record.
        auto *next = static_cast<ctf_str_atom_ref_t *> (ctf_dlist_next (r));
        if (r->caf_ref == ref)
          drop_ref (fp, r);
        r = next;
      }
}

// Removes the atoms made after SNAPSHOT, except those with an external offset. Provisional offsets
// are not handed out again: ctf_str_prov_offset stays where it was.
void
ctf_str_roll_back (ctf_dictionary_t *fp, ctf_snapshot_t snapshot)
{
  // Collected first, so that the table is not changed while it is being walked.
  std::vector<ctf_str_atom_t *> doomed;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  while (ctf_hash_next (fp->ctf_str_atoms, &it, &k, &v) == 0)
    {
      auto *atom = static_cast<ctf_str_atom_t *> (v);
      if (atom->csa_snapshot_id > snapshot.snapshot && atom->csa_external_offset == 0)
        doomed.push_back (atom);
    }
  for (ctf_str_atom_t *atom : doomed)
    {
      // Has to precede the removal of the atom, which would free the records but leave their
      // addresses in the movable table.
      for (ctf_list_t *list : {&atom->csa_refs, &atom->csa_movable_refs})
        while (auto *r = static_cast<ctf_str_atom_ref_t *> (ctf_dlist_first (list)))
          drop_ref (fp, r);
      if (is_provisional (fp, atom->csa_offset))
        ctf_hash_remove (fp->ctf_prov_strtab, (void *) (uintptr_t) atom->csa_offset);
      ctf_hash_remove (fp->ctf_str_atoms, atom->csa_str);
    }
}

// The result belongs to the dictionary and is freed by the next write or by ctf_str_fini, so
// callers must not free it. Returns null with the error set on failure.
const ctf_strs_writable_t *
ctf_str_write_strtab (ctf_dictionary_t *fp)
{
  size_t existing = fp->ctf_str_internal.cts_len;
  // Even a dictionary without strings gets one byte, the NUL of the empty string at offset 0.
  size_t len = existing < 2 ? 1 : existing;
  std::vector<ctf_str_atom_t *> fresh;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  while ((err = ctf_hash_next (fp->ctf_prov_strtab, &it, &k, &v)) == 0)
    {
      auto *atom = static_cast<ctf_str_atom_t *> (ctf_hash_lookup (fp->ctf_str_atoms, v));
      if (!ctf_assert (fp, atom))
        {
          ctf_iterator_free (it);
          return nullptr;
        }
      // Left out are the empty string, which is already at offset 0, strings found in the external
      // table, and strings that no remembered place refers to.
      if (atom->csa_str[0] == '\0' || atom->csa_external_offset != 0
          || (ctf_dlist_is_empty (&atom->csa_refs) && ctf_dlist_is_empty (&atom->csa_movable_refs)))
        continue;
      fresh.push_back (atom);
      len += strlen (atom->csa_str) + 1;
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_dprintf ("ctf_str_write_strtab: error counting strtab entries: %s\n", ctf_error_text (err));
      ctf_set_errno (fp, err);
      return nullptr;
    }
  ctf_dprintf ("%lu bytes of strings in strtab: %lu pre-existing.\n", (unsigned long) len,
               (unsigned long) existing);
  // Sorting by content makes the layout independent of the hash table's order. Atoms are unique by
  // content, so there are no ties.
  std::sort (fresh.begin (), fresh.end (),
             [] (const ctf_str_atom_t *a, const ctf_str_atom_t *b) { return strcmp (a->csa_str, b->csa_str) < 0; });
  auto *strs = static_cast<char *> (malloc (len));
  if (!strs)
    {
      ctf_set_errno (fp, ENOMEM);
      return nullptr;
    }
  size_t at;
  if (existing == 0)
    {
      strs[0] = '\0';
      at = 1;
    }
  else
    {
      // Existing strings keep their offsets, which is why references to them were never remembered
      // for patching.
      memcpy (strs, fp->ctf_str_internal.cts_strs, existing);
      at = existing;
      if (existing < 2)
        at = 1;
    }
  // With "\0foo\0" existing and apple and bar new, len is 5 + 6 + 4 = 15: apple lands at 5 and bar
  // at 11. This must finish before the patching below, which reads csa_offset.
  for (ctf_str_atom_t *atom : fresh)
    {
      size_t n = strlen (atom->csa_str) + 1;
      memcpy (strs + at, atom->csa_str, n);
      atom->csa_offset = (uint32_t) at;
      at += n;
    }

  // Patch every remembered reference and forget it.
  bool any_external = false;
  it = nullptr;
  while ((err = ctf_hash_next (fp->ctf_str_atoms, &it, &k, &v)) == 0)
    {
      auto *atom = static_cast<ctf_str_atom_t *> (v);
      bool referenced = !ctf_dlist_is_empty (&atom->csa_refs) || !ctf_dlist_is_empty (&atom->csa_movable_refs);
      if (!referenced)
        continue;
      uint32_t value = atom->csa_external_offset ? atom->csa_external_offset : atom->csa_offset;
      if (atom->csa_external_offset)
        any_external = true;
      for (ctf_list_t *list : {&atom->csa_refs, &atom->csa_movable_refs})
        while (auto *r = static_cast<ctf_str_atom_ref_t *> (ctf_dlist_first (list)))
          {
            ctf_put32 (r->caf_ref, value);
            // Taking the record off the list is what lets this loop end.
            drop_ref (fp, r);
          }
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_dprintf ("ctf_str_write_strtab: error iterating over atoms while updating refs: %s\n",
                   ctf_error_text (err));
      free (strs);
      ctf_set_errno (fp, err);
      return nullptr;
    }
  if (!any_external)
    {
      ctf_hash_destroy (fp->ctf_syn_ext_strtab);
      fp->ctf_syn_ext_strtab = nullptr;
    }
  // After an earlier write the internal table is this same buffer, so it may be freed only now
  // that its bytes have been copied, and ctf_str_internal has to be redirected at once.
  free (fp->ctf_written_strtab.cts_strs);
  fp->ctf_written_strtab = {strs, len};
  fp->ctf_str_internal = {strs, len};
  // The written strings now resolve through the internal table, and new provisional offsets start
  // beyond it: 15 bytes give 16.
  ctf_hash_empty (fp->ctf_prov_strtab);
  fp->ctf_str_prov_offset = (uint32_t) len + 1;
  return &fp->ctf_written_strtab;
}
