// Copying a type, with every type it refers to, from one dictionary into a
// writable one: what the destination already has under the same name is
// reused when it is the same type and refused, as a conflict, when it
// clashes. Each copy is remembered as (source owner, source index) ->
// destination index in the destination owner's mapping table, so that a
// type copied again, or one that refers to a copied one, reuses it; the
// source's table of types being copied lets a struct that refers back to
// itself find the mapping made for it before its members are copied.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "meridian-internal.h"

namespace
{
// Deeper chains of references than this are not followed.
constexpr int max_copy_depth = 4096;

// The three kinds a forward can stand for. Only these may meet a forward of the same name without
// a conflict, and only for these is the vlen of an earlier copy compared.
bool
is_sue (uint32_t kind)
{
  return kind == CTF_K_STRUCT || kind == CTF_K_UNION || kind == CTF_K_ENUM;
}

// (owner, index) of a type id.
ctf_type_key_t
normalise (ctf_dictionary_t *fp, ctf_id_t type)
{
  // A type seen through a child may belong to its parent, so the key names the owner: one parent
  // type reached through two children gives the same key.
  ctf_dictionary_t *owner = ctf_owner_of_type (fp, type);
  if (!owner)
    owner = fp;
  return {owner, ctf_type_to_index (owner, type)};
}

// Carries the source's error over to the destination, where the caller of a copy looks for the
// reason. The iterators and describers called on the source leave their errors there.
ctf_id_t
copy_error (ctf_dictionary_t *dst, ctf_dictionary_t *src)
{
  return ctf_set_typed_errno (dst, ctf_last_error (src));
}

int
raw_vlen (ctf_dictionary_t *fp, ctf_id_t type)
{
  // The view call takes the dictionary by address, so it gets a local copy and the caller's
  // pointer stays as it was. The -1 on failure cannot equal the vlen of an earlier copy.
  ctf_dictionary_t *tmp = fp;
  ctf_type_view_t tv;
  if (!ctf_type_view (&tmp, type, &tv))
    return -1;
  return (int) tv.vlen;
}

// Declared ahead because it and copy_ref call each other.
ctf_id_t add_type_internal (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t type,
                            ctf_dictionary_t *proc_tracking, int depth);

// A referenced type copied, type 0 (void, or no index type) staying 0.
ctf_id_t
copy_ref (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t type, ctf_dictionary_t *proc, int depth)
{
  if (type == 0)
    return 0;
  // The one place where the depth grows, so it counts the references followed and not the types
  // copied: a struct with a thousand integer members goes only one level deeper.
  return add_type_internal (dst, src, type, proc, depth + 1);
}

// The members of struct or union SRC_TYPE against those of DST_TYPE: every
// named member must be at the same offset.
bool
members_agree (ctf_dictionary_t *dst, ctf_id_t dst_type, ctf_dictionary_t *src, ctf_id_t src_type)
{
  // Walks the source's members and looks each one up by name in the destination. Only presence and
  // offset are compared; a difference is recorded as a diagnostic in the destination and the
  // caller sets the error.
  ctf_iterator_t *it = nullptr;
  const char *name;
  long off;
  while ((off = ctf_next_member (src, src_type, &it, &name, nullptr, 0)) >= 0)
    {
      // An unnamed member cannot be looked up by name, so it is passed over.
      if (name[0] == '\0')
        continue;
      ctf_member_info_t mi;
      if (ctf_member_describe (dst, dst_type, name, &mi) < 0)
        {
          ctf_record_diagnostic (dst, 0, 0, "conflict due to struct member %s iteration error", name);
          ctf_iterator_free (it);
          return false;
        }
      // Offsets are in bits: a member at 32 in the source and at 64 in the destination makes the
      // two structs differ.
      if (mi.offset != (uint64_t) off)
        {
          ctf_record_diagnostic (dst, 1, 0, "conflict due to struct member %s offset change: %lx versus %lx", name,
                                 (unsigned long) mi.offset, (unsigned long) off);
          ctf_iterator_free (it);
          return false;
        }
    }
  return true;
}

// Whether every enumerator of enum A (in FA) is in enum B (in FB) with the
// same value.
bool
enumerators_in (ctf_dictionary_t *report, ctf_dictionary_t *fa, ctf_id_t a, ctf_dictionary_t *fb, ctf_id_t b)
{
  // Checks one direction only. The caller runs it both ways round to learn that the two enums are
  // equal; REPORT is the dictionary that gets the diagnostics in either case.
  ctf_iterator_t *it = nullptr;
  int val;
  while (const char *name = ctf_next_enumerator (fa, a, &it, &val))
    {
      int other;
      if (ctf_enumerator_value (fb, b, name, &other) < 0)
        {
          ctf_record_diagnostic (report, 0, 0, "conflict due to enum %s iteration error", name);
          ctf_iterator_free (it);
          return false;
        }
      if (other != val)
        {
          ctf_record_diagnostic (report, 1, 0, "conflict due to enum value change: %i versus %i", val, other);
          ctf_iterator_free (it);
          return false;
        }
    }
  // The walk gives null both at its end and on a failure, so only the end-of-iteration error means
  // that all enumerators were seen and matched.
  return ctf_last_error (fa) == CTF_ERR_ITER_END;
}

// Looks for an earlier copy, then for a destination type of the same name, marks the type as being
// copied, and then either checks the found type or adds a new one by kind. References are copied
// by recursion before the type that holds them, except for structs and unions, which are added
// first and filled afterwards.
ctf_id_t
add_type_internal (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t src_type, ctf_dictionary_t *proc,
                   int depth)
{
  // The recursion uses the stack, so a chain of references must have a limit. The first type is at
  // depth 0; one at depth 4096 is still copied and one at 4097 is refused.
  if (depth > max_copy_depth)
    {
      ctf_record_diagnostic (dst, 0, EOVERFLOW, "ctf_add_type: type %lx refers to types nested too deeply to copy",
                             src_type);
      return ctf_set_typed_errno (dst, EOVERFLOW);
    }
  ctf_dictionary_t *sfp = src;
  ctf_type_view_t tv;
  if (!ctf_type_view (&sfp, src_type, &tv))
    return copy_error (dst, src);
  // Only this error stops the copy here. Any other failure to resolve is let through, and the case
  // for the kind deals with it.
  if (ctf_type_resolve (src, src_type) == CTF_ERR && ctf_last_error (src) == CTF_ERR_NOT_REPRESENTABLE)
    return ctf_set_typed_errno (dst, CTF_ERR_NOT_REPRESENTABLE);

  const char *name = ctf_str_resolve_raw (sfp, tv.name);
  if (!name)
    name = "";
  uint32_t kind = tv.kind, vlen = tv.vlen;
  int flag = tv.root ? CTF_ADD_ROOT : CTF_ADD_NONROOT;

  // An earlier copy.
  if (ctf_id_t m = ctf_find_type_mapping (src, src_type, dst))
    {
      // A struct still being filled has fewer members than its source, say 1 of 3, so the vlen
      // test below would reject it. Types started in this run are therefore taken as mapped
      // without that test. Marks are not removed as types finish, so finished ones take this way
      // too.
      if (proc->ctf_add_processing && ctf_hash_lookup (proc->ctf_add_processing, (void *) (uintptr_t) src_type))
        return m;
      // A mapping from an earlier run counts only while the destination type still has the same
      // kind and, for a struct, union or enum, the same number of entries. Otherwise the search
      // goes on by name.
      if (ctf_raw_kind_of_type (dst, m) == (int) kind && (!is_sue (kind) || raw_vlen (dst, m) == (int) vlen))
        return m;
    }

  // The names of structs, unions and enums are in tables of their own, and a forward is filed
  // under the kind it stands for, which it keeps in its type field.
  uint32_t lookup_kind = kind == CTF_K_FORWARD ? tv.type : kind;
  ctf_id_t found = 0;      // the destination type of the same name
  bool exists = false;     // ... and it is not a forward to be completed
  // Non-root and nameless types are not searched for by name, so found stays 0 for them and they
  // are added anew unless a mapping was met above.
  if (tv.root && name[0] != '\0')
    if ((found = ctf_lookup_by_rawname (dst, lookup_kind, name)) != 0)
      {
        int fkind = ctf_raw_kind_of_type (dst, found);
        if (fkind != (int) kind)
          {
            // The destination already has the full type, so a forward from the source has nothing
            // to add and is mapped to it.
            if (kind == CTF_K_FORWARD && is_sue ((uint32_t) fkind))
              {
                if (ctf_record_type_mapping (src, src_type, dst, found) < 0)
                  return CTF_ERR;
                return found;
              }
            // The one difference of kind left to allow is a forward in the destination and the
            // full type in the source. Then exists stays false, and the adder called below turns
            // the forward into the full type under its old id.
            if (fkind != (int) CTF_K_FORWARD || !is_sue (kind))
              {
                ctf_record_diagnostic (dst, 1, CTF_ERR_CONFLICT,
                                       "ctf_add_type: conflict for type %s: kinds differ, new: %i; old (ID %lx): %i",
                                       name, (int) kind, found, fkind);
                return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
              }
          }
        else
          exists = true;
      }

  ctf_encoding_info_t enc = {};
  if (kind == CTF_K_INTEGER || kind == CTF_K_FLOAT || kind == CTF_K_SLICE)
    {
      if (ctf_describe_encoding (src, src_type, &enc) < 0)
        return copy_error (dst, src);
      if (exists)
        {
          ctf_encoding_info_t old;
          if (ctf_describe_encoding (dst, found, &old) < 0)
            return CTF_ERR;
          // An integer of 32 bits and one of 64 under the same name clash here. A matching integer
          // or float needs nothing more and is mapped at once; a slice goes on, as its underlying
          // type must still be copied.
          if (old.format != enc.format || old.offset != enc.offset || old.bits != enc.bits)
            return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
          if (kind != CTF_K_SLICE)
            {
              if (ctf_record_type_mapping (src, src_type, dst, found) < 0)
                return CTF_ERR;
              return found;
            }
        }
    }

  // Marked before any reference is followed, so that a way back to this type is recognised. The
  // value 1 only has to be non-null for the lookup to tell it from a missing key.
  if (!ctf_hash_lookup (proc->ctf_add_processing, (void *) (uintptr_t) src_type)
      && ctf_hash_insert (proc->ctf_add_processing, (void *) (uintptr_t) src_type, (void *) (uintptr_t) 1) < 0)
    return ctf_set_typed_errno (dst, ENOMEM);

  ctf_id_t result = CTF_ERR;
  switch (kind)
    {
    case CTF_K_INTEGER:
      result = ctf_add_integer (dst, flag, name, &enc);
      break;
    case CTF_K_FLOAT:
      result = ctf_add_float (dst, flag, name, &enc);
      break;

    case CTF_K_POINTER:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      {
        // The referenced type goes first because the adders look up the id they are given in the
        // destination and refuse one that is not there.
        ctf_id_t ref = copy_ref (dst, src, tv.type, proc, depth);
        if (ref == CTF_ERR)
          return CTF_ERR;
        result = kind == CTF_K_POINTER    ? ctf_add_pointer (dst, flag, ref)
                 : kind == CTF_K_VOLATILE ? ctf_add_volatile (dst, flag, ref)
                 : kind == CTF_K_CONST    ? ctf_add_const (dst, flag, ref)
                                          : ctf_add_restrict (dst, flag, ref);
        break;
      }

    case CTF_K_ARRAY:
      {
        ctf_array_info_t ai;
        if (ctf_array_describe (src, src_type, &ai) < 0)
          return copy_error (dst, src);
        ctf_array_info_t copied = ai;
        // Both ids are turned into destination ids before the comparison below, which would
        // otherwise set source ids against destination ones.
        if ((copied.contents = copy_ref (dst, src, ai.contents, proc, depth)) == CTF_ERR
            || (copied.index = copy_ref (dst, src, ai.index, proc, depth)) == CTF_ERR)
          return CTF_ERR;
        if (exists)
          {
            ctf_array_info_t old;
            if (ctf_array_describe (dst, found, &old) < 0)
              return CTF_ERR;
            if (old.contents != copied.contents || old.index != copied.index || old.count != copied.count)
              {
                ctf_record_diagnostic (dst, 1, CTF_ERR_CONFLICT,
                                       "conflict for type %s against ID %lx: array info differs, old %lx/%lx/%x; "
                                       "new: %lx/%lx/%x",
                                       name, found, old.contents, old.index, old.count, copied.contents, copied.index,
                                       copied.count);
                return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
              }
            result = found;
          }
        else
          result = ctf_add_array (dst, flag, &copied);
        break;
      }

    case CTF_K_FUNCTION:
      {
        // The return type, the argument types and the varargs flag.
        ctf_function_info_t fi;
        if (ctf_function_describe (src, src_type, &fi) < 0)
          return copy_error (dst, src);
        // The argument ids are read as source ids and replaced in place by the ids of their
        // copies. With no arguments the call for them is skipped.
        std::vector<ctf_id_t> args (fi.argc);
        if (fi.argc && ctf_function_arguments (src, src_type, fi.argc, args.data ()) < 0)
          return copy_error (dst, src);
        if ((fi.return_type = copy_ref (dst, src, fi.return_type, proc, depth)) == CTF_ERR)
          return CTF_ERR;
        for (ctf_id_t &a : args)
          if ((a = copy_ref (dst, src, a, proc, depth)) == CTF_ERR)
            return CTF_ERR;
        result = ctf_add_function (dst, flag, &fi, args.data ());
        break;
      }

    case CTF_K_STRUCT:
    case CTF_K_UNION:
      {
        // The size is passed on rather than worked out from the members, so padding after the last
        // one is kept: a struct of 24 bytes whose last member ends at byte 20 stays at 24.
        long size = ctf_type_byte_size (src, src_type);
        if (size < 0)
          return copy_error (dst, src);
        if (exists)
          {
            long old = ctf_type_byte_size (dst, found);
            if (old < 0)
              return CTF_ERR;
            if (old != size)
              {
                ctf_record_diagnostic (dst, 1, CTF_ERR_CONFLICT,
                                       "conflict for type %s against ID %lx: union size differs, old %li, new %li",
                                       name, found, old, size);
                return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
              }
            if (!members_agree (dst, found, src, src_type))
              {
                ctf_record_diagnostic (dst, 1, CTF_ERR_CONFLICT,
                                       "conflict for type %s against ID %lx: members differ, see above", name, found);
                return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
              }
            // The struct found is used as it stands, and no member is added to it.
            result = found;
            break;
          }
        result = kind == CTF_K_STRUCT ? ctf_add_struct_with_size (dst, flag, name, (uint64_t) size)
                                      : ctf_add_union_with_size (dst, flag, name, (uint64_t) size);
        if (result == CTF_ERR)
          return CTF_ERR;
        // Recorded before the members, which may refer back to it.
        if (ctf_record_type_mapping (src, src_type, dst, result) < 0)
          return CTF_ERR;
        ctf_iterator_t *it = nullptr;
        const char *mname;
        ctf_id_t mtype;
        long off;
        while ((off = ctf_next_member (src, src_type, &it, &mname, &mtype, 0)) >= 0)
          {
            // For a struct node with a member of type pointer to node, the pointer has no mapping
            // yet and is copied; that copy asks for node, finds the mapping recorded above and its
            // mark, and stops there. The pointer is then added and becomes the member's type.
            ctf_id_t copied = mtype == 0 ? 0 : ctf_find_type_mapping (src, mtype, dst);
            if (mtype != 0 && copied == 0)
              copied = copy_ref (dst, src, mtype, proc, depth);
            if (copied == CTF_ERR
                || ctf_add_member_offset (dst, result, mname[0] ? mname : nullptr, copied, (uint64_t) off) < 0)
              {
                ctf_iterator_free (it);
                return CTF_ERR;
              }
          }
        // Any other error means that the walk broke off and members may be lacking.
        if (ctf_last_error (src) != CTF_ERR_ITER_END)
          return copy_error (dst, src);
        break;
      }

    case CTF_K_ENUM:
      if (exists)
        {
          // Run both ways, so an enumerator that only one of the two enums has is a conflict as
          // well.
          if (!enumerators_in (dst, src, src_type, dst, found) || !enumerators_in (dst, dst, found, src, src_type))
            {
              ctf_record_diagnostic (dst, 1, CTF_ERR_CONFLICT,
                                     "conflict for enum %s against ID %lx: members differ, see above", name, found);
              return ctf_set_typed_errno (dst, CTF_ERR_CONFLICT);
            }
          result = found;
        }
      else
        {
          // An enum newly added here is taken back if one of its enumerators fails. Its mapping is
          // recorded only after the switch, so none is left pointing at an id that was rolled
          // back.
          ctf_snapshot_t snap = ctf_take_snapshot (dst);
          result = ctf_add_enum (dst, flag, name);
          ctf_iterator_t *it = nullptr;
          int val;
          bool ok = result != CTF_ERR;
          while (ok)
            {
              const char *en = ctf_next_enumerator (src, src_type, &it, &val);
              if (!en)
                {
                  if (ctf_last_error (src) != CTF_ERR_ITER_END)
                    {
                      ctf_set_errno (dst, ctf_last_error (src));
                      ok = false;
                    }
                  break;
                }
              if (ctf_add_enumerator (dst, result, en, val) < 0)
                ok = false;
            }
          if (!ok)
            {
              ctf_iterator_free (it);
              // Read before rolling back, which may set an error of its own.
              int err = ctf_last_error (dst);
              ctf_roll_back_to (dst, snap);
              return ctf_set_typed_errno (dst, err);
            }
        }
      break;

    case CTF_K_FORWARD:
      // A different kind under this name has been dealt with above, so a type found here is itself
      // a forward and serves as the copy.
      result = found ? found : ctf_add_forward (dst, flag, name, tv.type);
      break;

    case CTF_K_TYPEDEF:
      {
        // The target is copied even when a typedef of this name is there already, so it gets a
        // mapping of its own.
        ctf_id_t ref = copy_ref (dst, src, tv.type, proc, depth);
        if (ref == CTF_ERR)
          return CTF_ERR;
        result = found ? found : ctf_add_typedef (dst, flag, name, ref);
        break;
      }

    case CTF_K_SLICE:
      {
        // A slice keeps its byte size where other references keep their target, so the underlying
        // type has to be asked for. The encoding was read before the switch.
        ctf_id_t under = ctf_referenced_type (src, src_type);
        if (under == CTF_ERR)
          return copy_error (dst, src);
        ctf_id_t ref = copy_ref (dst, src, under, proc, depth);
        if (ref == CTF_ERR)
          return CTF_ERR;
        result = ctf_add_slice (dst, flag, ref, &enc);
        break;
      }

    default:
      return ctf_set_typed_errno (dst, CTF_ERR_CORRUPT);
    }
  if (result == CTF_ERR)
    return CTF_ERR;
  // For a newly added struct or union this records the same pair a second time.
  if (ctf_record_type_mapping (src, src_type, dst, result) < 0)
    return CTF_ERR;
  return result;
}
}

ctf_id_t
ctf_find_type_mapping (ctf_dictionary_t *src, ctf_id_t src_type, ctf_dictionary_t *dst)
{
  ctf_type_key_t key = normalise (src, src_type);
  // At most two rounds: the destination, then its parent. A mapping is kept by the owner of the
  // destination type, which may be either. The result 0 means no mapping.
  for (ctf_dictionary_t *fp = dst; fp; fp = fp == dst ? dst->ctf_parent : nullptr)
    {
      if (!fp->ctf_link_type_mapping)
        continue;
      const void *v;
      if (ctf_hash_lookup_kv (fp->ctf_link_type_mapping, &key, nullptr, &v))
        {
          auto index = (ctf_id_t) (uintptr_t) v;
          // The table holds a bare index, and an id in a child has the bit above ctf_parmax set as
          // well. With a ctf_parmax of 0x7fffffff, index 5 in a child becomes 0x80000005.
          return fp->ctf_parent ? index | ((ctf_id_t) fp->ctf_parmax + 1) : index;
        }
    }
  return 0;
}

int
ctf_record_type_mapping (ctf_dictionary_t *src, ctf_id_t src_type, ctf_dictionary_t *dst, ctf_id_t dst_type)
{
  // Both sides are reduced to their owners, so a copy that landed in the parent is recorded there
  // and is found again from any of its children.
  ctf_type_key_t skey = normalise (src, src_type), dkey = normalise (dst, dst_type);
  ctf_dictionary_t *owner = dkey.fp;
  // Made on first use. The table frees its keys with free, so each key must come from malloc; one
  // whose insertion fails is freed by hand below.
  if (!owner->ctf_link_type_mapping
      && !(owner->ctf_link_type_mapping = ctf_hash_create (ctf_hash_type_key, ctf_hash_eq_type_key, free, nullptr)))
    return ctf_set_errno (dst, ENOMEM);
  auto *key = static_cast<ctf_type_key_t *> (malloc (sizeof (ctf_type_key_t)));
  if (!key)
    return ctf_set_errno (dst, ENOMEM);
  *key = skey;
  if (ctf_hash_insert (owner->ctf_link_type_mapping, key, (void *) (uintptr_t) dkey.type) < 0)
    {
      free (key);
      return ctf_set_errno (dst, ENOMEM);
    }
  return 0;
}

// Entry for a caller that picks the dictionary holding the table of types being copied. The table
// is neither made nor emptied here, so its marks carry over from one call to the next.
ctf_id_t
ctf_add_type_internal (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t src_type,
                       ctf_dictionary_t *proc_tracking_fp)
{
  return add_type_internal (dst, src, src_type, proc_tracking_fp, 0);
}

ctf_id_t
ctf_add_type (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t src_type)
{
  if (!src->ctf_add_processing
      && !(src->ctf_add_processing = ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr)))
    return ctf_set_typed_errno (dst, ENOMEM);
  ctf_id_t id = add_type_internal (dst, src, src_type, src, 0);
  // Emptied on success and failure alike. A mark left behind would make the next run accept an old
  // mapping without comparing kind and vlen.
  ctf_hash_empty (src->ctf_add_processing);
  return id;
}
