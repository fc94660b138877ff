// Building a dictionary: the new empty dictionary, the adders of every kind
// of type, enumerators, members, variables and symbol types with their
// checks, and snapshots with rolling back.
//
// Types added after opening are dynamic: each lives in a record of its own
// whose kind data is always in the version-4 layout with 16-byte members;
// the writer chooses the stored forms later.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "meridian-internal.h"

// Struct, union and enum names each have a table of their own, so a struct and a union may share a
// name. All other kinds share the last table, together with the enumerators of root enums. For a
// forward, pass the kind it stands for.
ctf_hash_t *
ctf_name_table_for_kind (ctf_dictionary_t *fp, uint32_t kind)
{
  switch (kind)
    {
    case CTF_K_STRUCT:
      return fp->ctf_structs;
    case CTF_K_UNION:
      return fp->ctf_unions;
    case CTF_K_ENUM:
      return fp->ctf_enums;
    default:
      return fp->ctf_names;
    }
}

void
ctf_set_lookups (ctf_dictionary_t *fp)
{
  // The entries hold copies of the table pointers, so this must run again whenever a table is
  // replaced. The empty prefix comes last because it fits any name, and the null entry ends the
  // list.
  fp->ctf_lookups[0] = {"struct", 6, fp->ctf_structs};
  fp->ctf_lookups[1] = {"union", 5, fp->ctf_unions};
  fp->ctf_lookups[2] = {"enum", 4, fp->ctf_enums};
  fp->ctf_lookups[3] = {"", 0, fp->ctf_names};
  fp->ctf_lookups[4] = {nullptr, 0, nullptr};
}

int
ctf_grow_ptrtab (ctf_dictionary_t *fp)
{
  // Room for index 0 up to the index of the type about to be added. With 1024 slots and
  // ctf_typemax at 1023, 1025 are needed, and the table grows by a quarter to 1280.
  size_t need = fp->ctf_typemax + 2;
  size_t len = fp->ctf_ptrtab_len;
  if (fp->ctf_ptrtab && len >= 1024 && len >= need)
    return 0;
  size_t newlen = (!fp->ctf_ptrtab || len < 1024) ? 1024 : (size_t) ((double) len * 1.25);
  newlen = std::max (newlen, need);
  auto *p = static_cast<uint32_t *> (realloc (fp->ctf_ptrtab, newlen * sizeof (uint32_t)));
  if (!p)
    return ctf_set_errno (fp, ENOMEM);
  // Zero means that no pointer type is known, so the new part must be cleared. Without an earlier
  // table the old length is disregarded and everything is cleared.
  std::fill (p + (fp->ctf_ptrtab ? len : 0), p + newlen, 0);
  fp->ctf_ptrtab = p;
  fp->ctf_ptrtab_len = newlen;
  return 0;
}

ctf_dynamic_type_t *
ctf_dyn_type_lookup (ctf_dictionary_t *fp, ctf_id_t id)
{
  // The table of dynamic types is kept by the owner and keyed by the full id, not the index.
  // Stored types are not in it and give null.
  ctf_dictionary_t *owner = ctf_owner_of_type (fp, id);
  if (!owner || !owner->ctf_dthash)
    return nullptr;
  return static_cast<ctf_dynamic_type_t *> (ctf_hash_lookup (owner->ctf_dthash, (void *) (uintptr_t) id));
}

ctf_dynamic_type_t *
ctf_dyn_type_in_range (ctf_dictionary_t *fp, ctf_id_t id)
{
  ctf_dictionary_t *owner = ctf_owner_of_type (fp, id);
  // Refuses an index above the owner's last type before looking in the table.
  if (!owner || ctf_type_to_index (owner, id) > owner->ctf_typemax)
    return nullptr;
  return ctf_dyn_type_lookup (fp, id);
}

ctf_dynamic_variable_t *
ctf_dyn_var_lookup (ctf_dictionary_t *fp, const char *name)
{
  return static_cast<ctf_dynamic_variable_t *> (ctf_hash_lookup (fp->ctf_dvhash, name));
}

ctf_id_t
ctf_lookup_by_rawname (ctf_dictionary_t *fp, uint32_t kind, const char *name)
{
  // Searches the tables of this dictionary alone and not those of its parent; 0 means that the
  // name is not there.
  return ctf_hash_lookup_type (ctf_name_table_for_kind (fp, kind), name);
}

namespace
{
// The info word has the kind from bit 26 up, the root flag in bit 25 and the count of entries
// under the mask CTF_MAX_VLEN. These three readers must agree with ctf_type_info, which builds the
// word.
uint32_t
kind_of (const ctf_dynamic_type_t *dtd)
{
  return dtd->dtd_data.ctt_info >> 26;
}

bool
root_of (const ctf_dynamic_type_t *dtd)
{
  return (dtd->dtd_data.ctt_info >> 25) & 1;
}

uint32_t
vlen_of (const ctf_dynamic_type_t *dtd)
{
  return dtd->dtd_data.ctt_info & CTF_MAX_VLEN;
}

// Removes NAME -> ID from table H, but only when the name still means ID.
void
remove_name_if (ctf_hash_t *h, const char *name, ctf_id_t id)
{
  // A newer type may have taken over the name since; removing it then would hide that type.
  if (name && name[0] != '\0' && ctf_hash_lookup_type (h, name) == id)
    ctf_hash_remove (h, name);
}

// An id that must name a type; its lookup error is copied to FP.
bool
valid_type (ctf_dictionary_t *fp, ctf_id_t id)
{
  ctf_dictionary_t *tmp = fp;
  if (ctf_lookup_by_id (&tmp, id))
    return true;
  return false;
}

// Makes the record shared by all adders: it takes the next index, registers the name and enters
// the record in the table and the list. The info word and the size are left at zero, and the
// caller must fill them in, since the kind is read from there.
ctf_id_t
add_type_record (ctf_dictionary_t *fp, int flag, const char *name, uint32_t kind, size_t vbytes,
                 ctf_dynamic_type_t **rp)
{
  // The cast turns a negative flag into a large number, so this one test leaves just 0 and 1.
  if ((unsigned) flag > 1)
    return ctf_set_typed_errno (fp, EINVAL);
  // The last index with the child bit set on it. With a ctf_parmax of 0x7fffffff and a last index
  // of 0x7ffffffe this is 0xfffffffe, and the dictionary counts as full.
  uint64_t top = fp->ctf_typemax | ((uint64_t) fp->ctf_parmax + 1);
  // An index must stay below the child bit.
  if (top >= 0xfffffffe || top == 0x7ffffffe || fp->ctf_typemax + 1 > fp->ctf_parmax)
    return ctf_set_typed_errno (fp, CTF_ERR_DICT_FULL);
  if (flag == CTF_ADD_ROOT && name && name[0] != '\0')
    {
      ctf_id_t found = ctf_lookup_by_rawname (fp, kind, name);
      // Indexes up to ctf_stypes are types that were stored when the dictionary was opened. A root
      // name belonging to one of them may not be taken over, while the name of a dynamic type may.
      ctf_dictionary_t *owner = found ? ctf_owner_of_type (fp, found) : nullptr;
      if (owner && ctf_type_to_index (owner, found) <= owner->ctf_stypes)
        return ctf_set_typed_errno (fp, CTF_ERR_READ_ONLY);
    }
  // Done ahead of the new index, so that the table of pointers has a slot for it.
  if (ctf_grow_ptrtab (fp) < 0)
    return CTF_ERR;

  auto *dtd = static_cast<ctf_dynamic_type_t *> (calloc (1, sizeof (ctf_dynamic_type_t)));
  if (!dtd)
    return ctf_set_typed_errno (fp, EAGAIN);
  if (vbytes != 0)
    {
      dtd->dtd_vlen = static_cast<unsigned char *> (calloc (1, vbytes));
      if (!dtd->dtd_vlen)
        {
          free (dtd);
          return ctf_set_typed_errno (fp, EAGAIN);
        }
      dtd->dtd_vlen_alloc = vbytes;
    }
  ctf_id_t id = ctf_index_to_type (fp, ++fp->ctf_typemax);
  dtd->dtd_type = id;
  // The result 0 also stands for an absent or empty name, so it is a failure only when there was a
  // name to store. The address of ctt_name is handed over here, which is why the record must stay
  // where it is and the reference must be forgotten before the record is freed.
  if (ctf_str_intern_ref (fp, name, &dtd->dtd_data.ctt_name) == 0 && name && name[0] != '\0')
    {
      free (dtd->dtd_vlen);
      free (dtd);
      return ctf_set_typed_errno (fp, EAGAIN);
    }
  if (ctf_hash_insert (fp->ctf_dthash, (void *) (uintptr_t) id, dtd) < 0)
    {
      ctf_str_forget_ref (fp, name, &dtd->dtd_data.ctt_name);
      free (dtd->dtd_vlen);
      free (dtd);
      return ctf_set_typed_errno (fp, ENOMEM);
    }
  if (flag == CTF_ADD_ROOT && dtd->dtd_data.ctt_name != 0)
    {
      // The name table keeps the pointer it is given as its key, so it gets the dictionary's own
      // string and not the caller's.
      const char *str = ctf_str_resolve_raw (fp, dtd->dtd_data.ctt_name);
      if (str && str[0] != '\0'
          && ctf_hash_insert (ctf_name_table_for_kind (fp, kind), const_cast<char *> (str), (void *) (uintptr_t) id)
               < 0)
        {
          // The steps above are undone before the record is freed, or the table would keep a
          // pointer to freed memory.
          ctf_hash_remove (fp->ctf_dthash, (void *) (uintptr_t) id);
          ctf_str_forget_ref (fp, name, &dtd->dtd_data.ctt_name);
          free (dtd->dtd_vlen);
          free (dtd);
          return ctf_set_typed_errno (fp, ENOMEM);
        }
    }
  ctf_dlist_push_back (&fp->ctf_dtdefs, dtd);
  *rp = dtd;
  return id;
}

// Bytes of a type of BITS bits: whole bytes rounded up to a power of two.
uint32_t
size_of_bits (uint32_t bits)
{
  // For example 1 bit gives 1 byte, 24 bits give 3 bytes and so 4, 33 bits give 5 and so 8. Zero
  // bits give 0.
  uint32_t bytes = (bits + 7) / 8;
  if (bytes == 0)
    return 0;
  uint32_t p = 1;
  while (p < bytes)
    p <<= 1;
  return p;
}

ctf_id_t
add_encoded (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *ep, uint32_t kind)
{
  if (!ep)
    return ctf_set_typed_errno (fp, EINVAL);
  if (!name || name[0] == '\0')
    return ctf_set_typed_errno (fp, CTF_ERR_EMPTY_NAME);
  if (!ctf_assert (fp, kind == CTF_K_INTEGER || kind == CTF_K_FLOAT))
    return CTF_ERR;
  // The encoding word has eight bits of offset and sixteen of width.
  if (ep->offset > 0xff || ep->bits > 0xffff || ep->format > 0xff)
    return ctf_set_typed_errno (fp, EINVAL);
  ctf_dynamic_type_t *dtd;
  ctf_id_t id = add_type_record (fp, flag, name, kind, 4, &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (kind, flag, 0);
  dtd->dtd_data.ctt_size = size_of_bits (ep->bits);
  // Format in the top byte, offset in the next and width in the low sixteen bits: format 1, offset
  // 0 and 32 bits make 0x01000020.
  ctf_put32 (dtd->dtd_vlen, ep->format << 24 | ep->offset << 16 | ep->bits);
  return id;
}

ctf_id_t
add_reftype (ctf_dictionary_t *fp, int flag, const char *name, ctf_id_t ref, uint32_t kind)
{
  // The target is stored in the 32-bit size field, so an id that would not fit is refused before
  // the cast below can shorten it.
  if (ref >= 0xffffffff)
    return ctf_set_typed_errno (fp, EINVAL);
  if (kind == CTF_K_TYPEDEF && (!name || name[0] == '\0'))
    return ctf_set_typed_errno (fp, CTF_ERR_EMPTY_NAME);
  // Type 0 stands for void and is allowed without a lookup.
  if (ref != 0 && !valid_type (fp, ref))
    return CTF_ERR;
  ctf_dynamic_type_t *dtd;
  ctf_id_t id = add_type_record (fp, flag, name, kind, 0, &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (kind, flag, 0);
  dtd->dtd_data.ctt_size = (uint32_t) ref;
  if (kind == CTF_K_POINTER)
    {
      bool child = (fp->ctf_flags & LCTF_CHILD) != 0;
      bool ref_child = ref > fp->ctf_parmax;
      unsigned long ref_index = ctf_type_to_index (fp, ref);
      // Remembers the pointer under the index of its target: if type 7 points to type 3, slot 3
      // holds 7. The slots are plain indexes, so this is done only when pointer and target are
      // both in the child or both in the parent; otherwise equal indexes would be mixed up.
      if (ref_child == child && ref_index < fp->ctf_typemax)
        fp->ctf_ptrtab[ref_index] = (uint32_t) ctf_type_to_index (fp, id);
    }
  return id;
}

// Doubles the kind data of DTD until ENTRY more bytes fit, keeping the
// registered string references of the USED bytes.
bool
grow_vlen (ctf_dictionary_t *fp, ctf_dynamic_type_t *dtd, size_t used, size_t entry)
{
  // The comparison is strict, so the block grows already when the new entry would just fill it. A
  // struct starts with 256 bytes: fifteen members of 16 bytes make 240, and the sixteenth doubles
  // the block to 512.
  if (used + entry < dtd->dtd_vlen_alloc)
    return true;
  uint64_t cap = dtd->dtd_vlen_alloc ? dtd->dtd_vlen_alloc : 128;
  while (used + entry >= cap)
    cap *= 2;
  // A new block rather than realloc, because ctf_str_move_refs needs the old and the new address
  // while both blocks exist. Callers must take pointers into the kind data only after this call.
  auto *n = static_cast<unsigned char *> (malloc (cap));
  if (!n)
    {
      ctf_set_errno (fp, ENOMEM);
      return false;
    }
  if (dtd->dtd_vlen)
    memcpy (n, dtd->dtd_vlen, dtd->dtd_vlen_alloc);
  memset (n + dtd->dtd_vlen_alloc, 0, cap - dtd->dtd_vlen_alloc);
  ctf_str_move_refs (fp, dtd->dtd_vlen, used, n);
  free (dtd->dtd_vlen);
  dtd->dtd_vlen = n;
  dtd->dtd_vlen_alloc = cap;
  return true;
}

ctf_id_t
add_sue (ctf_dictionary_t *fp, int flag, const char *name, uint32_t kind, uint64_t size, size_t reserve)
{
  ctf_dynamic_type_t *dtd = nullptr;
  ctf_id_t id = 0;
  if ((unsigned) flag > 1)
    return ctf_set_typed_errno (fp, EINVAL);
  // The search runs for non-root types too, so a non-root definition can also complete a forward.
  if (name && name[0] != '\0')
    if (ctf_id_t found = ctf_lookup_by_rawname (fp, kind, name))
      {
        ctf_dictionary_t *owner = ctf_owner_of_type (fp, found);
        if (owner && ctf_type_to_index (owner, found) <= owner->ctf_stypes)
          return ctf_set_typed_errno (fp, CTF_ERR_READ_ONLY);
        // A dynamic forward is completed in place and keeps its id, so whatever refers to the
        // forward now refers to the full type. A full type of the same name is left alone and a
        // new record is added.
        if (ctf_kind_of_type (fp, found) == (int) CTF_K_FORWARD)
          {
            dtd = ctf_dyn_type_lookup (fp, found);
            id = found;
          }
      }
  if (dtd)
    {
      // A forward is added without kind data, so the block for the entries is made now.
      if (!dtd->dtd_vlen)
        {
          if (!(dtd->dtd_vlen = static_cast<unsigned char *> (calloc (1, reserve))))
            return ctf_set_typed_errno (fp, ENOMEM);
          dtd->dtd_vlen_alloc = reserve;
        }
    }
  else if ((id = add_type_record (fp, flag, name, kind, reserve, &dtd)) == CTF_ERR)
    return CTF_ERR;
  // On a completed forward this replaces the forward kind, and the size written below replaces the
  // number of the kind it stood for.
  dtd->dtd_data.ctt_info = ctf_type_info (kind, flag, 0);
  if (kind == CTF_K_ENUM)
    dtd->dtd_data.ctt_size = (uint32_t) fp->ctf_dmodel->ctd_int;
  else
    {
      // Struct and union sizes are held in the split 64-bit form even when small, with the marker
      // in ctt_size: 24 becomes a high half of 0 and a low half of 24.
      dtd->dtd_data.ctt_size = CTF_LSIZE_SENT;
      dtd->dtd_data.ctt_lsizehi = (uint32_t) (size >> 32);
      dtd->dtd_data.ctt_lsizelo = (uint32_t) size;
    }
  return id;
}

// Reads either form of size; the marker in ctt_size says that the two halves count.
uint64_t
dyn_size (const ctf_dynamic_type_t *dtd)
{
  if (dtd->dtd_data.ctt_size == CTF_LSIZE_SENT)
    return (uint64_t) dtd->dtd_data.ctt_lsizehi << 32 | dtd->dtd_data.ctt_lsizelo;
  return dtd->dtd_data.ctt_size;
}

void
set_dyn_size (ctf_dynamic_type_t *dtd, uint64_t size)
{
  dtd->dtd_data.ctt_size = CTF_LSIZE_SENT;
  dtd->dtd_data.ctt_lsizehi = (uint32_t) (size >> 32);
  dtd->dtd_data.ctt_lsizelo = (uint32_t) size;
}

const char *
member_name_or_unnamed (ctf_dictionary_t *fp, uint32_t ref)
{
  const char *s = ctf_str_resolve_raw (fp, ref);
  return s && s[0] ? s : "(unnamed member)";
}
}

ctf_dictionary_t *
ctf_new_dict (int *errp)
{
  // A header with every section empty.
  static const unsigned char empty[sizeof (ctf_header_t)] = {
    (unsigned char) (CTF_MAGIC & 0xff), (unsigned char) (CTF_MAGIC >> 8), CTF_VERSION_4, 0,
  };
  static unsigned char image[sizeof (ctf_header_t)];
  // The magic is written in host order.
  uint16_t magic = CTF_MAGIC;
  memcpy (image, empty, sizeof image);
  memcpy (image, &magic, 2);
  image[2] = CTF_VERSION_4;

  ctf_debug_init ();
  ctf_hash_t *tables[4];
  // The tables are made before the dictionary is opened, so a failure here needs no closing of a
  // dictionary.
  for (ctf_hash_t *&t : tables)
    t = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  if (!tables[0] || !tables[1] || !tables[2] || !tables[3])
    {
      for (ctf_hash_t *t : tables)
        ctf_hash_destroy (t);
      return ctf_fail_open (errp, EAGAIN);
    }
  ctf_section_view_t sect = {".ctf", image, sizeof image, 1};
  // A new dictionary is an image of just a header put through the ordinary opening code, so it is
  // set up the same way as one read from a file.
  ctf_dictionary_t *fp = ctf_bufopen (&sect, nullptr, nullptr, errp);
  if (!fp)
    {
      for (ctf_hash_t *t : tables)
        ctf_hash_destroy (t);
      return nullptr;
    }
  // The tables made while opening are destroyed before their pointers are overwritten with the new
  // ones.
  ctf_hash_destroy (fp->ctf_structs);
  ctf_hash_destroy (fp->ctf_unions);
  ctf_hash_destroy (fp->ctf_enums);
  ctf_hash_destroy (fp->ctf_names);
  fp->ctf_structs = tables[0];
  fp->ctf_unions = tables[1];
  fp->ctf_enums = tables[2];
  fp->ctf_names = tables[3];
  // Nothing has been updated yet, so discarding changes goes back to a dictionary without types.
  fp->ctf_dtoldid = 0;
  fp->ctf_snapshot_lu = 0;
  // Must follow the exchange of tables, as the lookup entries would otherwise point to the
  // destroyed ones.
  ctf_set_lookups (fp);
  if (ctf_grow_ptrtab (fp) < 0)
    {
      ctf_dict_close (fp);
      return ctf_fail_open (errp, ENOMEM);
    }
  return fp;
}

ctf_id_t
ctf_add_integer (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *ep)
{
  return add_encoded (fp, flag, name, ep, CTF_K_INTEGER);
}

ctf_id_t
ctf_add_float (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *ep)
{
  return add_encoded (fp, flag, name, ep, CTF_K_FLOAT);
}

// Pointers and qualifiers have no name, so the root flag puts nothing into a name table for them.
// Their target may be 0 for void.
ctf_id_t
ctf_add_pointer (ctf_dictionary_t *fp, int flag, ctf_id_t ref)
{
  return add_reftype (fp, flag, nullptr, ref, CTF_K_POINTER);
}

ctf_id_t
ctf_add_volatile (ctf_dictionary_t *fp, int flag, ctf_id_t ref)
{
  return add_reftype (fp, flag, nullptr, ref, CTF_K_VOLATILE);
}

ctf_id_t
ctf_add_const (ctf_dictionary_t *fp, int flag, ctf_id_t ref)
{
  return add_reftype (fp, flag, nullptr, ref, CTF_K_CONST);
}

ctf_id_t
ctf_add_restrict (ctf_dictionary_t *fp, int flag, ctf_id_t ref)
{
  return add_reftype (fp, flag, nullptr, ref, CTF_K_RESTRICT);
}

ctf_id_t
ctf_add_typedef (ctf_dictionary_t *fp, int flag, const char *name, ctf_id_t ref)
{
  return add_reftype (fp, flag, name, ref, CTF_K_TYPEDEF);
}

ctf_id_t
ctf_add_slice (ctf_dictionary_t *fp, int flag, ctf_id_t ref, const ctf_encoding_info_t *ep)
{
  if (!ep)
    return ctf_set_typed_errno (fp, EINVAL);
  // A slice has narrower limits than an integer, whose width may take sixteen bits: here both
  // width and offset end at 255.
  if (ep->bits > 255 || ep->offset > 255)
    return ctf_set_typed_errno (fp, CTF_ERR_SLICE_OVERFLOW);
  if (ref > 0xfffffffe)
    return ctf_set_typed_errno (fp, EINVAL);
  if (ref != 0)
    {
      if (!valid_type (fp, ref))
        return CTF_ERR;
      // The check is made on the type behind the reference, so a typedef of an integer can be
      // sliced. What is stored is still the reference as given.
      ctf_id_t resolved = ctf_type_resolve (fp, ref);
      if (resolved == CTF_ERR)
        return CTF_ERR;
      int kind = ctf_raw_kind_of_type (fp, resolved);
      if (kind != (int) CTF_K_INTEGER && kind != (int) CTF_K_FLOAT && kind != (int) CTF_K_ENUM)
        return ctf_set_typed_errno (fp, CTF_ERR_NOT_SCALAR);
    }
  ctf_dynamic_type_t *dtd;
  ctf_id_t id = add_type_record (fp, flag, nullptr, CTF_K_SLICE, sizeof (ctf_slice_t), &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_SLICE, flag, 0);
  // The size follows from the width of the slice and not from the underlying type: 3 bits of a
  // 4-byte integer give a size of 1.
  dtd->dtd_data.ctt_size = size_of_bits (ep->bits);
  ctf_slice_t slice = {(uint32_t) ref, (uint16_t) ep->offset, (uint16_t) ep->bits};
  memcpy (dtd->dtd_vlen, &slice, sizeof slice);
  return id;
}

ctf_id_t
ctf_add_array (ctf_dictionary_t *fp, int flag, const ctf_array_info_t *arp)
{
  if (!arp)
    return ctf_set_typed_errno (fp, EINVAL);
  if (arp->contents != 0 && !valid_type (fp, arp->contents))
    return CTF_ERR;
  // Only the contents may be type 0 without a lookup; the index type is looked up in every case
  // and must not be a forward.
  if (!valid_type (fp, arp->index))
    return CTF_ERR;
  if (ctf_kind_of_type (fp, arp->index) == (int) CTF_K_FORWARD)
    {
      ctf_record_diagnostic (fp, 1, CTF_ERR_INCOMPLETE, "ctf_add_array: index type %lx is incomplete", arp->index);
      return ctf_set_typed_errno (fp, CTF_ERR_INCOMPLETE);
    }
  ctf_dynamic_type_t *dtd;
  ctf_id_t id = add_type_record (fp, flag, nullptr, CTF_K_ARRAY, sizeof (ctf_array_t), &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_ARRAY, flag, 0);
  dtd->dtd_data.ctt_size = 0;
  // An array keeps its contents, index type and count in the kind data, and its size field stays
  // 0.
  ctf_array_t a = {(uint32_t) arp->contents, (uint32_t) arp->index, arp->count};
  memcpy (dtd->dtd_vlen, &a, sizeof a);
  return id;
}

int
ctf_set_array_info (ctf_dictionary_t *fp, ctf_id_t type, const ctf_array_info_t *arp)
{
  ctf_dictionary_t *owner = ctf_owner_of_type (fp, type);
  if (!owner)
    return ctf_set_errno (fp, CTF_ERR_NO_PARENT);
  // Stored types cannot be changed. Index 0 is let through so that it fails below as a bad type id
  // and not as a read-only type.
  if (ctf_type_to_index (owner, type) <= owner->ctf_stypes && ctf_type_to_index (owner, type) != 0)
    return ctf_set_errno (fp, CTF_ERR_READ_ONLY);
  ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, type);
  if (!dtd || kind_of (dtd) != CTF_K_ARRAY)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID);
  ctf_array_t a = {(uint32_t) arp->contents, (uint32_t) arp->index, arp->count};
  memcpy (dtd->dtd_vlen, &a, sizeof a);
  return 0;
}

ctf_id_t
ctf_add_function (ctf_dictionary_t *fp, int flag, const ctf_function_info_t *fip, const ctf_id_t *argv)
{
  if (!fip || fip->flags > 1 || (fip->argc != 0 && !argv))
    return ctf_set_typed_errno (fp, EINVAL);
  if (fip->return_type != 0 && !valid_type (fp, fip->return_type))
    return CTF_ERR;
  // Varargs take one more slot, which holds 0. The sum is made in 64 bits so that the largest argc
  // cannot wrap to 0, and the count must then fit the vlen field.
  uint64_t vlen = (uint64_t) fip->argc + (fip->flags & CTF_FUNC_VARARG ? 1 : 0);
  if (vlen >= 0x1000000)
    return ctf_set_typed_errno (fp, EOVERFLOW);
  ctf_dynamic_type_t *dtd;
  // The slots are padded to an even number: three arguments take four slots, or 16 bytes, while
  // the vlen stays at 3.
  ctf_id_t id = add_type_record (fp, flag, nullptr, CTF_K_FUNCTION, (size_t) (vlen + (vlen & 1)) * 4, &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_FUNCTION, flag, (uint32_t) vlen);
  dtd->dtd_data.ctt_size = (uint32_t) fip->return_type;
  for (uint32_t i = 0; i < fip->argc; i++)
    {
      if (argv[i] != 0 && !valid_type (fp, argv[i]))
        return CTF_ERR;
      ctf_put32 (dtd->dtd_vlen + 4 * i, (uint32_t) argv[i]);
    }
  // The closing slot of 0 marks the varargs, at the position after the last argument.
  if (fip->flags & CTF_FUNC_VARARG)
    ctf_put32 (dtd->dtd_vlen + 4 * fip->argc, 0);
  return id;
}

ctf_id_t
ctf_add_struct_with_size (ctf_dictionary_t *fp, int flag, const char *name, uint64_t size)
{
  return add_sue (fp, flag, name, CTF_K_STRUCT, size, 256);
}

ctf_id_t
ctf_add_struct (ctf_dictionary_t *fp, int flag, const char *name)
{
  // The size starts at 0 and grows as members are added.
  return ctf_add_struct_with_size (fp, flag, name, 0);
}

ctf_id_t
ctf_add_union_with_size (ctf_dictionary_t *fp, int flag, const char *name, uint64_t size)
{
  return add_sue (fp, flag, name, CTF_K_UNION, size, 256);
}

ctf_id_t
ctf_add_union (ctf_dictionary_t *fp, int flag, const char *name)
{
  return ctf_add_union_with_size (fp, flag, name, 0);
}

ctf_id_t
ctf_add_enum (ctf_dictionary_t *fp, int flag, const char *name)
{
  // The size is not passed by the caller: it is that of an int in the data model. The 128 bytes
  // are room for entries of 8 bytes.
  return add_sue (fp, flag, name, CTF_K_ENUM, 0, 128);
}

ctf_id_t
ctf_add_enum_with_encoding (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *ep)
{
  ctf_id_t type = 0;
  if (name && name[0] != '\0')
    type = ctf_lookup_by_rawname (fp, CTF_K_ENUM, name);
  if (type != 0)
    {
      if (ctf_kind_of_type (fp, type) != (int) CTF_K_FORWARD && ctf_raw_kind_of_type (fp, type) != (int) CTF_K_ENUM)
        return ctf_set_typed_errno (fp, CTF_ERR_NOT_SCALAR);
      // A forward becomes the enum it stands for.
      if (ctf_raw_kind_of_type (fp, type) != (int) CTF_K_ENUM)
        type = 0;
    }
  // Reached with 0 both for an unused name and for a forward; ctf_add_enum turns the forward into
  // the enum under its old id.
  if (type == 0 && (type = ctf_add_enum (fp, flag, name)) == CTF_ERR)
    return CTF_ERR;
  // The result is the id of the slice and not of the enum. An enum already there is reused, and
  // each call adds another slice of it.
  return ctf_add_slice (fp, flag, type, ep);
}

ctf_id_t
ctf_add_forward (ctf_dictionary_t *fp, int flag, const char *name, unsigned kind)
{
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION && kind != CTF_K_ENUM)
    return ctf_set_typed_errno (fp, CTF_ERR_NOT_AGGREGATE);
  if (!name || name[0] == '\0')
    return ctf_set_typed_errno (fp, CTF_ERR_EMPTY_NAME);
  // Any type under this name will do, be it a forward or the full type, so a second forward is not
  // added beside it.
  if (ctf_id_t found = ctf_lookup_by_rawname (fp, kind, name))
    return found;
  ctf_dynamic_type_t *dtd;
  // The kind stood for is passed, not CTF_K_FORWARD, so that the name goes into the table where
  // the full type will be looked for. The record becomes a forward in the next lines, with that
  // kind in its size field.
  ctf_id_t id = add_type_record (fp, flag, name, kind, 0, &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_FORWARD, flag, 0);
  dtd->dtd_data.ctt_size = kind;
  return id;
}

ctf_id_t
ctf_add_unknown (ctf_dictionary_t *fp, int flag, const char *name)
{
  if (flag == CTF_ADD_ROOT && name && name[0] != '\0')
    if (ctf_id_t found = ctf_lookup_by_rawname (fp, CTF_K_UNKNOWN, name))
      {
        // An unknown type of the same name is reused, while a type of another kind is a conflict.
        // Non-root and nameless ones skip the search and are added each time.
        if (ctf_kind_of_type (fp, found) == (int) CTF_K_UNKNOWN)
          return found;
        ctf_record_diagnostic (fp, 1, CTF_ERR_CONFLICT,
                               "ctf_add_unknown: cannot add unknown type named %s: type of this name already defined",
                               name);
        return ctf_set_typed_errno (fp, CTF_ERR_CONFLICT);
      }
  ctf_dynamic_type_t *dtd;
  ctf_id_t id = add_type_record (fp, flag, name, CTF_K_UNKNOWN, 0, &dtd);
  if (id == CTF_ERR)
    return CTF_ERR;
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_UNKNOWN, flag, 0);
  dtd->dtd_data.ctt_size = 0;
  return id;
}

// The first use of a name enters it in the name table; a later use puts it in the set of
// conflicting names and leaves the table as it is. Failures come back as negative error numbers
// without being set in the dictionary, so the caller has to set them.
int
ctf_track_enumerator_name (ctf_dictionary_t *fp, ctf_id_t type, const char *name)
{
  const void *stored = nullptr;
  if (ctf_hash_lookup_kv (fp->ctf_names, name, &stored, nullptr))
    {
      if (ctf_set_exists (fp->ctf_conflicting_enums, name, nullptr))
        return 0;
      // The set keeps the pointer, so it is given a copy, which is freed here only if the
      // insertion fails.
      char *copy = strdup (name);
      if (!copy)
        return -ENOMEM;
      int err = ctf_set_insert (fp->ctf_conflicting_enums, copy);
      if (err < 0)
        free (copy);
      return err;
    }
  uint32_t ref = ctf_str_intern (fp, name);
  // An interned reference of 0 is right for an empty name and a failure for any other.
  const char *str = ref || name[0] == '\0' ? ctf_str_resolve_raw (fp, ref) : nullptr;
  if (!str)
    return -ENOMEM;
  return ctf_hash_insert (fp->ctf_names, const_cast<char *> (str), (void *) (uintptr_t) type);
}

int
ctf_add_enumerator (ctf_dictionary_t *fp, ctf_id_t enid, const char *name, int value)
{
  if (!name)
    return ctf_set_errno (fp, EINVAL);
  ctf_dictionary_t *ofp = ctf_owner_of_type (fp, enid);
  if (!ofp)
    return ctf_set_errno (fp, CTF_ERR_NO_PARENT);
  if (ctf_type_to_index (ofp, enid) <= ofp->ctf_stypes && ctf_type_to_index (ofp, enid) != 0)
    return ctf_set_errno (fp, CTF_ERR_READ_ONLY);
  ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, enid);
  if (!dtd)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID);
  bool root = root_of (dtd);
  // Only root enums have their enumerators in the shared name table. A name already there,
  // whatever it means, is refused in strict mode and otherwise noted as conflicting.
  if (root && ctf_hash_lookup (ofp->ctf_names, name))
    {
      if (ofp->ctf_flags & LCTF_STRICT_NO_DUP_ENUMERATORS)
        return ctf_set_errno (fp, CTF_ERR_DUPLICATE);
      if (int err = ctf_track_enumerator_name (ofp, enid, name); err < 0)
        return ctf_set_errno (fp, -err);
    }
  if (kind_of (dtd) != CTF_K_ENUM)
    return ctf_set_errno (fp, CTF_ERR_NOT_ENUM);
  uint32_t vlen = vlen_of (dtd);
  if (vlen == CTF_MAX_VLEN)
    return ctf_set_errno (fp, CTF_ERR_TYPE_FULL);
  // Must come before the address of the new entry is taken, since the block may move.
  if (!grow_vlen (ofp, dtd, (size_t) vlen * 8, 8))
    return ctf_set_errno (fp, ofp->ctf_errno);
  // The names of a non-root enum are not in the table, so in strict mode its own entries are
  // searched instead. The same name in another enum is not noticed here.
  if ((ofp->ctf_flags & LCTF_STRICT_NO_DUP_ENUMERATORS) && !root)
    for (uint32_t i = 0; i < vlen; i++)
      {
        const char *s = ctf_str_resolve_raw (ofp, ctf_get32 (dtd->dtd_vlen + 8 * i));
        if (s && strcmp (s, name) == 0)
          return ctf_set_errno (fp, CTF_ERR_DUPLICATE);
      }
  unsigned char *en = dtd->dtd_vlen + 8 * (size_t) vlen;
  auto *ref = reinterpret_cast<uint32_t *> (en);
  // The reference lies in a block that grow_vlen may move, hence the movable form. An entry is
  // this reference followed by the value in the next four bytes.
  if (ctf_str_intern_movable_ref (ofp, name, ref) == 0 && name[0] != '\0')
    return ctf_set_errno (fp, ofp->ctf_errno);
  int32_t v = value;
  memcpy (en + 4, &v, 4);
  if (root && name[0] != '\0')
    {
      const char *str = ctf_str_resolve_raw (ofp, ctf_get32 (en));
      if (!str || ctf_hash_insert (ofp->ctf_names, const_cast<char *> (str), (void *) (uintptr_t) enid) < 0)
        return ctf_set_errno (fp, ENOMEM);
    }
  // The count goes up last, so an entry whose adding failed is not counted and the next one is
  // written over it.
  dtd->dtd_data.ctt_info = ctf_type_info (CTF_K_ENUM, root, vlen + 1);
  return 0;
}

// Checks the target and the name, writes type and name into the slot after the last member, works
// out the offset, and at the end updates size and count. BIT_OFFSET is in bits, sizes are in
// bytes.
int
ctf_add_member_offset (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type, uint64_t bit_offset)
{
  // A struct in the parent may not have a member of a type from the child, because the parent does
  // not know the child's ids.
  if ((fp->ctf_flags & LCTF_CHILD) && souid <= fp->ctf_parmax && type > fp->ctf_parmax)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID);
  ctf_dictionary_t *ofp = ctf_owner_of_type (fp, souid);
  if (!ofp)
    return ctf_set_errno (fp, CTF_ERR_NO_PARENT);
  if (ctf_type_to_index (ofp, souid) <= ofp->ctf_stypes && ctf_type_to_index (ofp, souid) != 0)
    return ctf_set_errno (fp, CTF_ERR_READ_ONLY);
  ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, souid);
  if (!dtd)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID);
  if (name && name[0] == '\0')
    name = nullptr;
  uint32_t kind = kind_of (dtd), vlen = vlen_of (dtd);
  bool root = root_of (dtd);
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION)
    return ctf_set_errno (fp, CTF_ERR_NOT_STRUCT_UNION);
  if (vlen == CTF_MAX_VLEN)
    return ctf_set_errno (fp, CTF_ERR_TYPE_FULL);
  if (!grow_vlen (ofp, dtd, (size_t) vlen * 16, 16))
    return ctf_set_errno (fp, ofp->ctf_errno);
  auto member = [&] (uint32_t i) {
    ctf_lmember_t m;
    memcpy (&m, dtd->dtd_vlen + 16 * (size_t) i, sizeof m);
    return m;
  };
  // Only named members must differ; any number may be unnamed.
  if (name)
    for (uint32_t i = 0; i < vlen; i++)
      {
        const char *s = ctf_str_resolve_raw (ofp, member (i).ctlm_name);
        if (s && strcmp (s, name) == 0)
          return ctf_set_errno (fp, CTF_ERR_DUPLICATE);
      }

  bool incomplete = false;
  long msize = ctf_type_byte_size (fp, type);
  long malign = msize < 0 ? -1 : ctf_type_required_alignment (fp, type);
  // Type sizes can fail for two tolerated reasons, and the member then counts as 0 bytes. One that
  // cannot be represented has its error cleared; an incomplete one is remembered, since it matters
  // only when the offset has to be computed. Other errors end the call.
  if (msize < 0 || malign < 0)
    {
      msize = malign = 0;
      if (fp->ctf_errno == CTF_ERR_NOT_REPRESENTABLE)
        fp->ctf_errno = 0;
      else if (fp->ctf_errno == CTF_ERR_INCOMPLETE)
        incomplete = true;
      else
        return -1;
    }

  unsigned char *slot = dtd->dtd_vlen + 16 * (size_t) vlen;
  ctf_lmember_t m = {};
  m.ctlm_type = (uint32_t) type;
  // The whole slot is written before the name is interned into it; the other way round, the zeroed
  // name field would wipe out the reference.
  memcpy (slot, &m, sizeof m);
  auto *name_ref = reinterpret_cast<uint32_t *> (slot);
  if (ctf_str_intern_movable_ref (ofp, name, name_ref) == 0 && name)
    return ctf_set_errno (fp, ofp->ctf_errno);

  uint64_t size = dyn_size (dtd);
  uint64_t offset;
  if (kind == CTF_K_UNION || vlen == 0)
    {
      // Union members all start at 0, as does the first member of a struct. The size grows to the
      // widest member and does not shrink below a size given beforehand.
      offset = 0;
      size = std::max (size, (uint64_t) msize);
    }
  else if (bit_offset == CTF_MEMBER_NATURAL)
    {
      // By now the name is registered at the slot, so giving up must forget that reference and
      // clear the slot as well as set the error.
      auto give_up = [&] (int err) {
        ctf_str_forget_ref (ofp, name, name_ref);
        memset (slot, 0, 16);
        return ctf_set_errno (fp, err);
      };
      if (incomplete)
        {
          ctf_record_diagnostic (fp, 1, CTF_ERR_INCOMPLETE,
                                 "ctf_add_member_offset: cannot add member %s of incomplete type %lx to struct %lx "
                                 "without specifying explicit offset\n",
                                 name ? name : "(unnamed member)", type, souid);
          return give_up (CTF_ERR_INCOMPLETE);
        }
      // Natural placement starts from the end of the last member added, which need not be the one
      // with the highest offset.
      ctf_lmember_t last = member (vlen - 1);
      uint64_t last_off = (uint64_t) last.ctlm_offsethi << 32 | last.ctlm_offsetlo;
      ctf_id_t ltype = ctf_type_resolve (fp, last.ctlm_type);
      if (ltype == CTF_ERR)
        return give_up (fp->ctf_errno);
      uint64_t end = last_off;
      ctf_encoding_info_t enc;
      long lsize;
      // An enum's encoding carries no width: its size says how far it reaches.
      if (ctf_describe_encoding (fp, ltype, &enc) == 0 && enc.bits != 0)
        end += enc.bits;
      else if ((lsize = ctf_type_byte_size (fp, ltype)) > 0)
        end += (uint64_t) lsize * 8;
      else if (lsize < 0 && fp->ctf_errno == CTF_ERR_INCOMPLETE)
        {
          ctf_record_diagnostic (fp, 1, CTF_ERR_INCOMPLETE,
                                 "ctf_add_member_offset: cannot add member %s of type %lx to struct %lx without "
                                 "specifying explicit offset after member %s of type %lx, which is an incomplete "
                                 "type\n",
                                 name ? name : "(unnamed member)", type, souid,
                                 member_name_or_unnamed (ofp, last.ctlm_name), ltype);
          return give_up (CTF_ERR_INCOMPLETE);
        }
      // An alignment of 0 counts as 1, which also keeps the division below from dividing by zero.
      uint64_t align = malign < 2 ? 1 : (uint64_t) malign;
      uint64_t byte = (end + 7) / 8;
      byte = (byte + align - 1) / align * align;
      offset = byte * 8;
      size = byte + (uint64_t) msize;
    }
  else
    {
      offset = bit_offset;
      // With the offset given, the size only grows: 4 bytes at bit 128 need 20, so a struct
      // declared with 24 keeps its 24.
      size = std::max (size, bit_offset / 8 + (uint64_t) msize);
    }
  // The two halves of the offset lie on either side of the type, at bytes 4 and 12, so they are
  // written singly and leave the name and type set above untouched.
  ctf_put32 (slot + 4, (uint32_t) (offset >> 32));
  ctf_put32 (slot + 12, (uint32_t) offset);
  set_dyn_size (dtd, size);
  dtd->dtd_data.ctt_info = ctf_type_info (kind, root, vlen + 1);
  return 0;
}

int
ctf_add_member (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type)
{
  return ctf_add_member_offset (fp, souid, name, type, CTF_MEMBER_NATURAL);
}

int
ctf_add_member_with_encoding (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type,
                              uint64_t bit_offset, const ctf_encoding_info_t *ep)
{
  // Only a dynamic type is found here; one that was stored when the dictionary was opened gives a
  // bad type id.
  ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, type);
  if (!dtd)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID);
  uint32_t kind = kind_of (dtd);
  if (kind != CTF_K_INTEGER && kind != CTF_K_FLOAT && kind != CTF_K_ENUM)
    return ctf_set_errno (fp, CTF_ERR_NOT_SCALAR);
  // The member gets a slice of the type, which carries the width and offset of the field. It is
  // added as non-root.
  ctf_id_t slice = ctf_add_slice (fp, CTF_ADD_NONROOT, type, ep);
  if (slice == CTF_ERR)
    return -1;
  return ctf_add_member_offset (fp, souid, name, slice, bit_offset);
}

// Does not look for an existing variable of the same name, so a caller who needs names to be
// unique must check first, as ctf_add_variable does.
int
ctf_add_variable_unchecked (ctf_dictionary_t *fp, const char *name, ctf_id_t ref)
{
  if (!valid_type (fp, ref))
    return -1;
  if (ctf_type_resolve (fp, ref) == CTF_ERR && fp->ctf_errno == CTF_ERR_NOT_REPRESENTABLE)
    return -1;
  auto *dvd = static_cast<ctf_dynamic_variable_t *> (calloc (1, sizeof (ctf_dynamic_variable_t)));
  if (!dvd)
    return ctf_set_errno (fp, EAGAIN);
  if (!(dvd->dvd_name = strdup (name ? name : "")))
    {
      free (dvd);
      return ctf_set_errno (fp, EAGAIN);
    }
  dvd->dvd_type = ref;
  // Ties the variable to the snapshot count. A snapshot taken at count 4 raises it to 5; a
  // variable added afterwards carries 5 and goes when rolling back to 4, while one with 4 or less
  // stays.
  dvd->dvd_snapshots = fp->ctf_snapshots;
  if (ctf_hash_insert (fp->ctf_dvhash, dvd->dvd_name, dvd) < 0)
    {
      free (dvd->dvd_name);
      free (dvd);
      return ctf_set_errno (fp, ENOMEM);
    }
  ctf_dlist_push_back (&fp->ctf_dvdefs, dvd);
  return 0;
}

int
ctf_add_variable (ctf_dictionary_t *fp, const char *name, ctf_id_t ref)
{
  if (ctf_lookup_variable_here (fp, name) != CTF_ERR)
    return ctf_set_errno (fp, CTF_ERR_DUPLICATE);
  // Not finding the variable is the result wanted here. Any other error means that the lookup
  // itself failed and is passed on.
  if (fp->ctf_errno != CTF_ERR_NO_SYMBOL_TYPE)
    return -1;
  return ctf_add_variable_unchecked (fp, name, ref);
}

namespace
{
int
add_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type, bool function)
{
  if (!name)
    return ctf_set_errno (fp, EINVAL);
  // The lookup below is expected to fail and sets an error when it does, so the earlier one is
  // kept and put back.
  int saved = fp->ctf_errno;
  if (ctf_lookup_symbol_type (fp, (unsigned long) -1, name, 0, function ? 1 : 0) != CTF_ERR)
    return ctf_set_errno (fp, CTF_ERR_DUPLICATE);
  fp->ctf_errno = saved;
  if (!valid_type (fp, type))
    return -1;
  if (function && ctf_kind_of_type (fp, type) != (int) CTF_K_FUNCTION)
    return ctf_set_errno (fp, CTF_ERR_NOT_FUNCTION);
  // The table is given a copy of the name as its key, so the caller's string may go away.
  char *copy = strdup (name);
  if (!copy)
    return ctf_set_errno (fp, ENOMEM);
  if (ctf_hash_insert (function ? fp->ctf_funchash : fp->ctf_objthash, copy, (void *) (uintptr_t) type) < 0)
    {
      free (copy);
      return ctf_set_errno (fp, ENOMEM);
    }
  return 0;
}
}

int
ctf_add_object_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type)
{
  return add_symbol (fp, name, type, false);
}

int
ctf_add_function_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type)
{
  return add_symbol (fp, name, type, true);
}

// Writes nothing out: it moves the mark that ctf_discard_changes goes back to, so the types added
// so far are kept by a later discard.
int
ctf_update (ctf_dictionary_t *fp)
{
  fp->ctf_dtoldid = fp->ctf_typemax;
  return 0;
}

ctf_snapshot_t
ctf_take_snapshot (ctf_dictionary_t *fp)
{
  // Gives out the current count and raises it, so that things added from now on carry a higher
  // number than the snapshot.
  return {fp->ctf_typemax, fp->ctf_snapshots++};
}

// Undoes what adding the type did: its id, the names of its entries, its slot in the pointer
// table, its own name and its place in the list. Names must be resolved and references forgotten
// before the memory that holds them is freed.
void
ctf_dyn_type_delete (ctf_dictionary_t *fp, ctf_dynamic_type_t *dtd)
{
  uint32_t kind = kind_of (dtd), vlen = vlen_of (dtd);
  ctf_hash_remove (fp->ctf_dthash, (void *) (uintptr_t) dtd->dtd_type);
  if ((kind == CTF_K_STRUCT || kind == CTF_K_UNION || kind == CTF_K_ENUM) && dtd->dtd_vlen)
    {
      size_t entry = kind == CTF_K_ENUM ? 8 : 16;
      // Bounded by the count and by the allocated size, so no entry beyond the block is read.
      for (uint32_t i = 0; i < vlen && (i + 1) * entry <= dtd->dtd_vlen_alloc; i++)
        {
          auto *ref = reinterpret_cast<uint32_t *> (dtd->dtd_vlen + entry * i);
          const char *s = ctf_str_resolve_raw (fp, ctf_get32 (ref));
          // Enumerator names of a root enum that still mean it go too.
          if (kind == CTF_K_ENUM && root_of (dtd))
            remove_name_if (fp->ctf_names, s, dtd->dtd_type);
          ctf_str_forget_ref (fp, s, ref);
        }
    }
  if (kind == CTF_K_POINTER)
    {
      unsigned long target = ctf_type_to_index (fp, dtd->dtd_data.ctt_size);
      // Cleared only if the slot still names this pointer, as a later pointer to the same target
      // may have replaced it.
      if (target < fp->ctf_ptrtab_len && fp->ctf_ptrtab[target] == ctf_type_to_index (fp, dtd->dtd_type))
        fp->ctf_ptrtab[target] = 0;
    }
  free (dtd->dtd_vlen);
  const char *name = ctf_str_resolve_raw (fp, dtd->dtd_data.ctt_name);
  // A forward was filed under the kind it stands for, which is in its size field, so it must be
  // removed from that table.
  if (root_of (dtd))
    remove_name_if (ctf_name_table_for_kind (fp, kind == CTF_K_FORWARD ? dtd->dtd_data.ctt_size : kind), name,
                    dtd->dtd_type);
  ctf_str_forget_ref (fp, name, &dtd->dtd_data.ctt_name);
  ctf_dlist_remove (&fp->ctf_dtdefs, dtd);
  free (dtd);
}

void
ctf_dyn_var_delete (ctf_dictionary_t *fp, ctf_dynamic_variable_t *dvd)
{
  // The name is the key in the table, so the entry has to go before the name is freed.
  ctf_hash_remove (fp->ctf_dvhash, dvd->dvd_name);
  free (dvd->dvd_name);
  ctf_dlist_remove (&fp->ctf_dvdefs, dvd);
  free (dvd);
}

int
ctf_roll_back_to (ctf_dictionary_t *fp, ctf_snapshot_t id)
{
  // A snapshot numbered at or below ctf_snapshot_lu can no longer be gone back to.
  if (fp->ctf_snapshot_lu >= id.snapshot)
    return ctf_set_errno (fp, CTF_ERR_ROLLBACK);
  // The stored types cannot be taken back.
  if (id.type_index < fp->ctf_stypes)
    return ctf_set_errno (fp, CTF_ERR_READ_ONLY);
  for (auto *dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_first (&fp->ctf_dtdefs)); dtd;)
    {
      // Taken before the record may be freed, since the link to the next one is in it.
      auto *next = static_cast<ctf_dynamic_type_t *> (ctf_dlist_next (dtd));
      if (ctf_type_to_index (fp, dtd->dtd_type) > id.type_index)
        ctf_dyn_type_delete (fp, dtd);
      dtd = next;
    }
  for (auto *dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_first (&fp->ctf_dvdefs)); dvd;)
    {
      auto *next = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_next (dvd));
      if (dvd->dvd_snapshots > id.snapshot)
        ctf_dyn_var_delete (fp, dvd);
      dvd = next;
    }
  // The strings come after the types and variables, because deleting a type still resolves its
  // names and forgets its references.
  ctf_str_roll_back (fp, id);
  // The indexes and snapshot numbers above the snapshot become free and are given out again, so
  // ids of the types removed must not be used any more.
  fp->ctf_typemax = id.type_index;
  fp->ctf_snapshots = id.snapshot;
  return 0;
}

int
ctf_discard_changes (ctf_dictionary_t *fp)
{
  // Takes the type index of the last update and the lowest snapshot number that rolling back
  // accepts, for example 1 when ctf_snapshot_lu is 0.
  return ctf_roll_back_to (fp, {fp->ctf_dtoldid, fp->ctf_snapshot_lu + 1});
}
