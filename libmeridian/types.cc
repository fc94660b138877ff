// Read operations on the types of a dictionary, stored or dynamic alike:
// resolving, kinds, sizes, alignments, encodings, members, enumerators,
// iteration, comparison, the recursive visit and rendering a type as a C
// declaration.
//
// Stored data may describe cycles (a typedef of itself, a struct that holds
// itself as an unnamed member, a pointer to itself inside an array): every
// recursion here is bounded, and a chain that does not end is corruption.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "meridian-internal.h"

namespace
{
// Nesting beyond these depths only happens in data that loops.
constexpr int max_nesting = 64;
// Both decl_push and render test this bound. A function argument is rendered one level deeper than
// the rendering that holds it, so nested function types count towards it too.
constexpr int max_render_depth = 512;
// The most declaration nodes one rendering may make, and the most members
// one member search may visit.
constexpr size_t max_render_nodes = 1 << 20;
// The depth limit alone does not keep a search short: two unnamed members at each of 64 levels
// would give 2^64 paths. This count is shared by the whole search and cuts that off.
constexpr size_t max_member_visits = 1 << 20;

// Records the error on the dictionary and passes back the result of ctf_set_errno, so callers can
// return it directly as their int or long failure value.
int
set_corrupt (ctf_dictionary_t *fp)
{
  return ctf_set_errno (fp, CTF_ERR_CORRUPT);
}

// Looks up a type without disturbing the caller's dictionary pointer: ctf_type_view works on a
// local copy of it. Code that needs the dictionary behind the record, above all to resolve its
// strings, takes it from tv.fp.
bool
view (ctf_dictionary_t *fp, ctf_id_t id, ctf_type_view_t *tv)
{
  ctf_dictionary_t *tmp = fp;
  return ctf_type_view (&tmp, id, tv);
}

// These are the kinds ctf_type_resolve steps through. Pointers and slices also name another type
// but are left out, so resolving stops at them; ctf_referenced_type handles those two separately.
bool
is_reference_kind (uint32_t kind)
{
  return kind == CTF_K_TYPEDEF || kind == CTF_K_VOLATILE || kind == CTF_K_CONST || kind == CTF_K_RESTRICT;
}

// The most steps a chain of references can take without repeating a type.
unsigned long
chain_limit (ctf_dictionary_t *fp)
{
  // A chain may cross from a child into its parent, so the types of both count. With 20 types in
  // the child and 30 in the parent the limit is 52.
  unsigned long n = fp->ctf_typemax + 2;
  if (fp->ctf_parent)
    n += fp->ctf_parent->ctf_typemax;
  return n;
}

// Copies the slice out with memcpy, so the record data needs no particular alignment. On false the
// data is too short or absent and s is left untouched; callers report that as corruption.
bool
slice_at (const ctf_type_view_t &tv, ctf_slice_t *s)
{
  if (tv.vbytes < sizeof (ctf_slice_t) || !tv.vdata)
    return false;
  memcpy (s, tv.vdata, sizeof *s);
  return true;
}

bool
array_at (const ctf_type_view_t &tv, ctf_array_t *a)
{
  if (tv.vbytes < sizeof (ctf_array_t) || !tv.vdata)
    return false;
  memcpy (a, tv.vdata, sizeof *a);
  return true;
}

// Enumerators are 8-byte entries. The test against vlen comes first and keeps n + 1 from wrapping;
// the second test stops at the end of the data. False therefore also serves as the end condition
// of the lookup loops below.
bool
enumerator_at (const ctf_type_view_t &tv, uint32_t n, ctf_enum_t *e)
{
  if (n >= tv.vlen || (size_t) (n + 1) * 8 > tv.vbytes)
    return false;
  memcpy (e, tv.vdata + 8 * (size_t) n, 8);
  return true;
}
}

// In a child, ids up to ctf_parmax belong to the parent and higher ones to the child itself. The
// answer is null for a child whose parent is not attached.
ctf_dictionary_t *
ctf_owner_of_type (ctf_dictionary_t *fp, ctf_id_t id)
{
  if ((fp->ctf_flags & LCTF_CHILD) && id <= fp->ctf_parmax)
    return fp->ctf_parent;
  return fp;
}

// Reads member n from either of two layouts and always answers in the wide one. Dynamic types and
// structs of at least CTF_LSTRUCT_THRESH bytes use 16-byte entries with a split 64-bit offset; the
// rest use 12-byte entries, whose offset becomes the low half with a high half of 0. Member 2 thus
// starts at byte 32 or at byte 24.
bool
ctf_member_at (const ctf_type_view_t &tv, uint32_t n, ctf_lmember_t *out)
{
  ctf_dictionary_t *fp = tv.fp;
  if (!ctf_assert (fp, n < tv.vlen))
    return false;
  if (tv.dtd || tv.size >= CTF_LSTRUCT_THRESH)
    {
      if (!ctf_assert (fp, (size_t) (n + 1) * sizeof (ctf_lmember_t) <= tv.vbytes))
        return false;
      memcpy (out, tv.vdata + 16 * (size_t) n, 16);
      return true;
    }
  if (!ctf_assert (fp, (size_t) (n + 1) * sizeof (ctf_member_t) <= tv.vbytes))
    return false;
  ctf_member_t m;
  memcpy (&m, tv.vdata + 12 * (size_t) n, 12);
  *out = {m.ctm_name, 0, m.ctm_type, m.ctm_offset};
  return true;
}

// Judges by the number alone: it checks neither that the type exists nor that the dictionary is a
// child.
int
ctf_type_isparent (ctf_dictionary_t *fp, ctf_id_t id)
{
  return id <= fp->ctf_parmax;
}

int
ctf_type_ischild (ctf_dictionary_t *fp, ctf_id_t id)
{
  return id > fp->ctf_parmax;
}

// Follows typedefs and qualifiers until a type of another kind and returns its id, so a const
// typedef of int gives the int. Pointers and slices are returned as they are. Type 0 and
// CTF_K_UNKNOWN fail with CTF_ERR_NOT_REPRESENTABLE, which walk_type_tree tells apart from real
// corruption.
ctf_id_t
ctf_type_resolve (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_id_t start = type;
  unsigned long limit = chain_limit (fp);
  for (unsigned long steps = 0;; steps++)
    {
      if (type == 0)
        return ctf_set_typed_errno (fp, CTF_ERR_NOT_REPRESENTABLE);
      ctf_type_view_t tv;
      if (!view (fp, type, &tv))
        return CTF_ERR;
      if (tv.kind == CTF_K_UNKNOWN)
        return ctf_set_typed_errno (fp, CTF_ERR_NOT_REPRESENTABLE);
      if (!is_reference_kind (tv.kind))
        return type;
      // Two kinds of loop are caught here. One that returns to the first type is seen at once; one
      // entered later, such as 5 to 6 to 7 to 6, never meets 5 again and is ended by the step
      // limit.
      if (tv.type == start || steps > limit)
        {
          ctf_set_errno (fp, CTF_ERR_CORRUPT);
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "type %lx cycle detected", start);
          return CTF_ERR;
        }
      type = tv.type;
    }
}

// Resolves, strips one slice, then resolves what lay beneath it, since the sliced type may itself
// be a typedef. Only one slice is removed. The enumerator functions use this so that a sliced enum
// still finds its names.
ctf_id_t
ctf_resolve_through_slice (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return CTF_ERR;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return CTF_ERR;
  if (tv.kind != CTF_K_SLICE)
    return t;
  ctf_slice_t s;
  if (!slice_at (tv, &s))
    return ctf_set_typed_errno (fp, CTF_ERR_CORRUPT);
  return ctf_type_resolve (fp, s.cts_type);
}

// Reports the kind of the record itself, so a slice answers CTF_K_SLICE here.
int
ctf_raw_kind_of_type (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return -1;
  return (int) tv.kind;
}

// A slice answers with the kind of the type it is cut from, one level down. Typedefs and
// qualifiers are not followed: a typedef of a struct answers CTF_K_TYPEDEF, which callers testing
// for structs must keep in mind.
int
ctf_kind_of_type (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return -1;
  if (tv.kind != CTF_K_SLICE)
    return (int) tv.kind;
  ctf_slice_t s;
  if (!slice_at (tv, &s))
    return set_corrupt (fp);
  return ctf_raw_kind_of_type (fp, s.cts_type);
}

// A forward declaration keeps the kind it stands for in the type field of its record, so a forward
// of a struct answers CTF_K_STRUCT. Other kinds are returned unchanged.
int
ctf_forwarded_kind (ctf_dictionary_t *fp, ctf_id_t type)
{
  int kind = ctf_kind_of_type (fp, type);
  if (kind != (int) CTF_K_FORWARD)
    return kind;
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return -1;
  return (int) tv.type;
}

// Takes a single step and does not resolve the result. Arrays and functions hold type ids too, but
// they are not references here and fail with CTF_ERR_NOT_REFERENCE.
ctf_id_t
ctf_referenced_type (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return CTF_ERR;
  if (tv.kind == CTF_K_POINTER || is_reference_kind (tv.kind))
    return tv.type;
  if (tv.kind == CTF_K_SLICE)
    {
      ctf_slice_t s;
      if (!slice_at (tv, &s))
        return ctf_set_typed_errno (fp, CTF_ERR_CORRUPT);
      return s.cts_type;
    }
  return ctf_set_typed_errno (fp, CTF_ERR_NOT_REFERENCE);
}

// Tries the type as given first and its resolved form second. If T is a typedef of int and only a
// pointer to int is recorded, the first pass finds nothing for T and the second answers the int
// pointer; a pointer to T itself would have won. Failures are all reported as
// CTF_ERR_NO_TYPE_NAMED.
ctf_id_t
ctf_pointer_to_type (ctf_dictionary_t *fp, ctf_id_t type)
{
  for (int pass = 0; pass < 2; pass++)
    {
      // Set again on each pass, because ctf_type_view may move it to another dictionary and the
      // second pass may look up a type from elsewhere. The index and ctf_ptrtab below must come
      // from the same dictionary.
      ctf_dictionary_t *lfp = fp;
      ctf_type_view_t tv;
      if (!ctf_type_view (&lfp, type, &tv))
        return ctf_set_typed_errno (fp, CTF_ERR_NO_TYPE_NAMED);
      unsigned long idx = ctf_type_to_index (lfp, type);
      // An entry of 0 means that no pointer to this type is recorded.
      if (idx < lfp->ctf_ptrtab_len && lfp->ctf_ptrtab[idx] != 0)
        return ctf_index_to_type (lfp, lfp->ctf_ptrtab[idx]);
      if (pass == 0 && (type = ctf_type_resolve (fp, type)) == CTF_ERR)
        return ctf_set_typed_errno (fp, CTF_ERR_NO_TYPE_NAMED);
    }
  return ctf_set_typed_errno (fp, CTF_ERR_NO_TYPE_NAMED);
}

namespace
{
// Computes a size from the resolved type. Only arrays recurse, once per dimension, so depth counts
// array nesting and ends an array that contains itself; loops of typedefs are already stopped by
// ctf_type_resolve.
long
byte_size (ctf_dictionary_t *fp, ctf_id_t type, int depth)
{
  if (depth > max_nesting)
    return set_corrupt (fp);
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  switch (tv.kind)
    {
    // Pointer and enum sizes come from the data model of the dictionary asked, not from the
    // record.
    case CTF_K_POINTER:
      return (long) fp->ctf_dmodel->ctd_pointer;
    case CTF_K_ENUM:
      return (long) fp->ctf_dmodel->ctd_int;
    case CTF_K_FUNCTION:
      return 0;
    // A forward declaration has no size to give, which is a state callers can meet in sound data,
    // so it is not reported as corruption.
    case CTF_K_FORWARD:
      return ctf_set_errno (fp, CTF_ERR_INCOMPLETE);
    case CTF_K_ARRAY:
      {
        // A stored size is taken when it is positive and fits a long. Otherwise the size is the
        // element size times the count: for int[3][4] with 4-byte ints the inner array gives 4 * 4
        // = 16 and the outer one 3 * 16 = 48.
        if (tv.size > 0 && tv.size <= (uint64_t) LONG_MAX)
          return (long) tv.size;
        ctf_array_t a;
        if (!array_at (tv, &a))
          return set_corrupt (fp);
        long esize = byte_size (fp, a.cta_contents, depth + 1);
        if (esize < 0)
          return -1;
        long total;
        if (__builtin_mul_overflow (esize, (long) a.cta_nelems, &total))
          return set_corrupt (fp);
        return total;
      }
    default:
      // Sizes are stored unsigned. One above LONG_MAX would turn negative in the cast and look
      // like a failure without an errno.
      if (tv.size > (uint64_t) LONG_MAX)
        return set_corrupt (fp);
      return (long) tv.size;
    }
}

// Works like byte_size, but also recurses into members. Depth therefore ends structs that contain
// themselves as well as arrays that do.
long
required_alignment (ctf_dictionary_t *fp, ctf_id_t type, int depth)
{
  if (depth > max_nesting)
    return set_corrupt (fp);
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  switch (tv.kind)
    {
    case CTF_K_POINTER:
    case CTF_K_FUNCTION:
      return (long) fp->ctf_dmodel->ctd_pointer;
    // An array is aligned as its elements are; the count does not matter.
    case CTF_K_ARRAY:
      {
        ctf_array_t a;
        if (!array_at (tv, &a))
          return set_corrupt (fp);
        return required_alignment (fp, a.cta_contents, depth + 1);
      }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      {
        long align = 0;
        // A struct is judged by its first member alone, a union by the largest alignment among all
        // its members. With no members the loop does not run and the answer is 0.
        uint32_t n = tv.kind == CTF_K_STRUCT ? (tv.vlen ? 1 : 0) : tv.vlen;
        for (uint32_t i = 0; i < n; i++)
          {
            ctf_lmember_t m;
            if (!ctf_member_at (tv, i, &m))
              return -1;
            long a = required_alignment (fp, m.ctlm_type, depth + 1);
            if (a < 0)
              return -1;
            align = std::max (align, a);
          }
        return align;
      }
    case CTF_K_ENUM:
      return (long) fp->ctf_dmodel->ctd_int;
    case CTF_K_FORWARD:
      return ctf_set_errno (fp, CTF_ERR_INCOMPLETE);
    // The remaining kinds, such as integers and floats, are taken to be aligned to their own size.
    default:
      if (tv.size > (uint64_t) LONG_MAX)
        return set_corrupt (fp);
      return (long) tv.size;
    }
}
}

// Failure is -1 with the errno set, so 0 is a real answer: functions have size 0.
long
ctf_type_byte_size (ctf_dictionary_t *fp, ctf_id_t type)
{
  return byte_size (fp, type, 0);
}

long
ctf_type_required_alignment (ctf_dictionary_t *fp, ctf_id_t type)
{
  return required_alignment (fp, type, 0);
}

// The type itself is not resolved, so a typedef of int fails with CTF_ERR_NOT_SCALAR and callers
// must resolve first. Only the type beneath a slice is resolved here.
int
ctf_describe_encoding (ctf_dictionary_t *fp, ctf_id_t type, ctf_encoding_info_t *ep)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return -1;
  switch (tv.kind)
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      {
        if (tv.vbytes < 4 || !tv.vdata)
          return set_corrupt (fp);
        // A single 32-bit word packs the format, offset and bit width of an integer or float.
        uint32_t w = ctf_get32 (tv.vdata);
        *ep = {ctf_int_encoding (w), ctf_int_offset (w), ctf_int_bits (w)};
        return 0;
      }
    // Enums always read as signed with offset and bits 0; their width has to be taken from the
    // byte size.
    case CTF_K_ENUM:
      *ep = {CTF_INT_SIGNED, 0, 0};
      return 0;
    case CTF_K_SLICE:
      {
        ctf_slice_t s;
        if (!slice_at (tv, &s))
          return set_corrupt (fp);
        ctf_id_t under = ctf_type_resolve (fp, s.cts_type);
        if (under == CTF_ERR)
          return -1;
        ctf_type_view_t uv;
        if (!view (fp, under, &uv))
          return -1;
        // A slice of a slice would read its own format forever.
        if (uv.kind == CTF_K_SLICE)
          return set_corrupt (fp);
        // The format comes from the underlying type, the position and width from the slice: 3 bits
        // at offset 5 of a signed 32-bit int give signed, 5, 3. As slices were refused just above,
        // this recursion goes one level deep at most.
        ctf_encoding_info_t base;
        if (ctf_describe_encoding (fp, under, &base) < 0)
          return -1;
        *ep = {base.format, s.cts_offset, s.cts_bits};
        return 0;
      }
    default:
      return ctf_set_errno (fp, CTF_ERR_NOT_SCALAR);
    }
}

// Takes the array itself only: a typedef of an array is not resolved and fails with
// CTF_ERR_NOT_ARRAY.
int
ctf_array_describe (ctf_dictionary_t *fp, ctf_id_t type, ctf_array_info_t *arp)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return -1;
  if (tv.kind != CTF_K_ARRAY)
    return ctf_set_errno (fp, CTF_ERR_NOT_ARRAY);
  ctf_array_t a;
  if (!array_at (tv, &a))
    return set_corrupt (fp);
  *arp = {a.cta_contents, a.cta_index, a.cta_nelems};
  return 0;
}

// Resolves the type first, so a typedef of a function works, while a pointer to a function does
// not.
int
ctf_function_describe (ctf_dictionary_t *fp, ctf_id_t type, ctf_function_info_t *fip)
{
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_FUNCTION)
    return ctf_set_errno (fp, CTF_ERR_NOT_FUNCTION);
  // This check also covers ctf_function_arguments, which calls here before it reads the same
  // argument words.
  if ((size_t) tv.vlen * 4 > tv.vbytes)
    return set_corrupt (fp);
  fip->return_type = tv.type;
  fip->argc = tv.vlen;
  fip->flags = 0;
  // A last argument of 0 marks a variable argument list and is not counted. Stored arguments 7, 0
  // give argc 1 with CTF_FUNC_VARARG set.
  if (tv.vlen != 0 && ctf_get32 (tv.vdata + 4 * (size_t) (tv.vlen - 1)) == 0)
    {
      fip->argc--;
      fip->flags |= CTF_FUNC_VARARG;
    }
  return 0;
}

// Writes the smaller of argc and the real count and does not say how many that was; callers get
// the count from ctf_function_describe. The marker of a variable argument list is never copied,
// because fi.argc leaves it out.
int
ctf_function_arguments (ctf_dictionary_t *fp, ctf_id_t type, uint32_t argc, ctf_id_t *argv)
{
  ctf_function_info_t fi;
  if (ctf_function_describe (fp, type, &fi) < 0)
    return -1;
  ctf_id_t t = ctf_type_resolve (fp, type);
  ctf_type_view_t tv;
  if (t == CTF_ERR || !view (fp, t, &tv))
    return -1;
  for (uint32_t i = 0; i < fi.argc && i < argc; i++)
    argv[i] = ctf_get32 (tv.vdata + 4 * (size_t) i);
  return 0;
}

// Answers for enums as well, where it counts the enumerators. An unnamed struct or union member
// counts as one, whatever it holds.
int
ctf_count_members (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_STRUCT && tv.kind != CTF_K_UNION && tv.kind != CTF_K_ENUM)
    return ctf_set_errno (fp, CTF_ERR_NOT_AGGREGATE);
  return (int) tv.vlen;
}

namespace
{
// Searches members in order and enters unnamed structs and unions as it meets them, so the first
// match in that order wins. Offsets add up on the way out: a name at 32 inside an unnamed member
// at 64 answers 96. The result is written only on success.
int
member_describe (ctf_dictionary_t *fp, ctf_id_t type, const char *name, ctf_member_info_t *mip, int depth,
                 size_t *visits)
{
  if (depth > max_nesting)
    return set_corrupt (fp);
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_STRUCT && tv.kind != CTF_K_UNION)
    return ctf_set_errno (fp, CTF_ERR_NOT_STRUCT_UNION);
  for (uint32_t i = 0; i < tv.vlen; i++)
    {
      if (++*visits > max_member_visits)
        return set_corrupt (fp);
      ctf_lmember_t m;
      if (!ctf_member_at (tv, i, &m))
        return ctf_set_errno (fp, CTF_ERR_INTERNAL);
      uint64_t off = (uint64_t) m.ctlm_offsethi << 32 | m.ctlm_offsetlo;
      // The name is an offset into the strings of the dictionary that holds the record, so it is
      // resolved through tv.fp, while type ids keep being looked up through fp.
      const char *mname = ctf_str_resolve_raw (tv.fp, m.ctlm_name);
      if (!mname || mname[0] == '\0')
        {
          // The member's type is not resolved here, so an unnamed member is entered only if it is
          // directly a struct or union, or a slice of one.
          int k = ctf_kind_of_type (fp, m.ctlm_type);
          if (k == (int) CTF_K_STRUCT || k == (int) CTF_K_UNION)
            {
              ctf_member_info_t inner;
              if (member_describe (fp, m.ctlm_type, name, &inner, depth + 1, visits) == 0)
                {
                  *mip = {inner.type, inner.offset + off};
                  return 0;
                }
              // Not finding the name inside one unnamed member is no failure; the search goes on
              // with the next member. Any other error ends it.
              if (fp->ctf_errno != CTF_ERR_NO_MEMBER)
                return -1;
            }
        }
      else if (strcmp (mname, name) == 0)
        {
          *mip = {m.ctlm_type, off};
          return 0;
        }
    }
  return ctf_set_errno (fp, CTF_ERR_NO_MEMBER);
}
}

// Each search starts with its own visit count, so one call cannot use up the budget of the next.
int
ctf_member_describe (ctf_dictionary_t *fp, ctf_id_t type, const char *name, ctf_member_info_t *mip)
{
  size_t visits = 0;
  return member_describe (fp, type, name, mip, 0, &visits);
}

namespace
{
// The nesting depth of a member iterator lives in its flags above bit 8.
constexpr int depth_shift = 8;

// Creates the iterator state and stores it in the caller's pointer only on success. The type is
// kept resolved and the member count is fixed here, so members added during the walk are not
// visited.
int
member_iter_start (ctf_dictionary_t *fp, ctf_id_t type, int flags, ctf_iterator_t **it)
{
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    return -1;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_STRUCT && tv.kind != CTF_K_UNION)
    return ctf_set_errno (fp, CTF_ERR_NOT_STRUCT_UNION);
  ctf_iterator_t *i = ctf_iterator_alloc ();
  if (!i)
    return ctf_set_errno (fp, ENOMEM);
  // The function's own address marks the iterator, which lets each iteration function refuse an
  // iterator started by another.
  i->ctn_iter_fun = (const void *) ctf_next_member;
  i->cu_fp = fp;
  i->ctn_type = t;
  i->ctn_size = tv.vlen;
  i->ctn_flags = flags;
  *it = i;
  return 0;
}

// Frees the iterator and clears the caller's pointer, so that a later call starts afresh instead
// of using freed memory.
long
fail_member_iter (ctf_iterator_t **it)
{
  ctf_iterator_free (*it);
  *it = nullptr;
  return -1;
}
}

// Answers one member per call: its offset as the result, its name and type through the pointers,
// both of which may be null. With CTF_MN_RECURSE an unnamed struct or union is answered itself
// first, and the following calls answer its members through a nested iterator in ctn_next. At the
// end the iterator is freed and -1 is returned with CTF_ERR_ITER_END.
long
ctf_next_member (ctf_dictionary_t *fp, ctf_id_t type, ctf_iterator_t **it, const char **name, ctf_id_t *membtype,
                 int flags)
{
  // Type and flags are read only when the iterator is created; later calls go by what it stored.
  // The mask keeps callers from setting the bits that hold the nesting depth.
  if (!*it && member_iter_start (fp, type, flags & CTF_MN_RECURSE, it) < 0)
    return -1;
  ctf_iterator_t *i = *it;
  // Misuse leaves the iterator alive, here and in the dictionary check below, so the caller still
  // has to free it.
  if (i->ctn_iter_fun != (const void *) ctf_next_member)
    return ctf_set_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return ctf_set_errno (fp, CTF_ERR_ITER_CHANGED);
  if ((fp->ctf_flags & LCTF_CHILD) && i->ctn_type <= fp->ctf_parmax && !fp->ctf_parent)
    return ctf_set_errno (fp, CTF_ERR_NO_PARENT);

  if (i->ctn_next)
    {
      // Inside an unnamed member: its members, shifted by its offset.
      long off = ctf_next_member (fp, i->ctn_next->ctn_type, &i->ctn_next, name, membtype, i->ctn_next->ctn_flags);
      if (off >= 0)
        {
          // The inner offset is relative to the unnamed member, whose own offset is in
          // ctn_increment. Deeper levels have already added theirs, so each level adds just one.
          uint64_t total = (uint64_t) off + i->ctn_increment;
          if (total > (uint64_t) LONG_MAX)
            {
              fail_member_iter (it);
              return set_corrupt (fp);
            }
          return (long) total;
        }
      // An inner walk that ends has freed its iterator and cleared ctn_next, and this one moves on
      // to its next member. Any other error ends the whole walk.
      if (fp->ctf_errno != CTF_ERR_ITER_END)
        return fail_member_iter (it);
      // The end of the inner members is not the end of this walk, so its error must not remain set
      // when a member is answered.
      fp->ctf_errno = 0;
    }
  if (i->ctn_n >= i->ctn_size)
    {
      ctf_iterator_free (i);
      *it = nullptr;
      return ctf_set_errno (fp, CTF_ERR_ITER_END);
    }
  ctf_type_view_t tv;
  ctf_lmember_t m;
  // The record is looked up anew on each call, so no pointer into the dictionary is kept while the
  // caller is in control.
  if (!view (fp, i->ctn_type, &tv) || !ctf_member_at (tv, (uint32_t) i->ctn_n, &m))
    return fail_member_iter (it);
  i->ctn_n++;
  uint64_t off = (uint64_t) m.ctlm_offsethi << 32 | m.ctlm_offsetlo;
  // Offsets are answered as non-negative longs.
  if (off > (uint64_t) LONG_MAX)
    {
      fail_member_iter (it);
      return set_corrupt (fp);
    }
  const char *mname = ctf_str_resolve_raw (tv.fp, m.ctlm_name);
  if (!mname)
    mname = "";
  if ((i->ctn_flags & CTF_MN_RECURSE) && mname[0] == '\0')
    {
      int k = ctf_kind_of_type (fp, m.ctlm_type);
      if (k == (int) CTF_K_STRUCT || k == (int) CTF_K_UNION)
        {
          // The depth shares ctn_flags with CTF_MN_RECURSE: depth 3 is stored as 3 << 8 = 768 and
          // comes back by shifting down again.
          int depth = i->ctn_flags >> depth_shift;
          if (depth >= max_nesting)
            {
              fail_member_iter (it);
              return set_corrupt (fp);
            }
          // Only prepares the inner walk. This call still answers the unnamed member itself; its
          // own members follow from the next call on.
          if (member_iter_start (fp, m.ctlm_type, CTF_MN_RECURSE | (depth + 1) << depth_shift, &i->ctn_next) < 0)
            return fail_member_iter (it);
          i->ctn_increment = (size_t) off;
        }
    }
  if (name)
    *name = mname;
  if (membtype)
    *membtype = m.ctlm_type;
  return (long) off;
}

// Walks the direct members without entering unnamed ones. A nonzero result from fn stops the walk
// and is returned, so an fn that returns -1 looks like a failure.
int
ctf_walk_members (ctf_dictionary_t *fp, ctf_id_t type,
                  int (*fn) (const char *name, ctf_id_t membtype, unsigned long offset, void *arg), void *arg)
{
  ctf_iterator_t *it = nullptr;
  const char *name;
  ctf_id_t mt;
  long off;
  while ((off = ctf_next_member (fp, type, &it, &name, &mt, 0)) >= 0)
    if (int r = fn (name, mt, (unsigned long) off, arg))
      {
        // After an early stop the iterator is still live and must be freed here; at the normal end
        // ctf_next_member has already done it.
        ctf_iterator_free (it);
        return r;
      }
  return fp->ctf_errno == CTF_ERR_ITER_END ? 0 : -1;
}

// If several enumerators share the value, the first one stored is answered.
const char *
ctf_enumerator_name_of_value (ctf_dictionary_t *fp, ctf_id_t type, int value)
{
  ctf_id_t t = ctf_resolve_through_slice (fp, type);
  ctf_type_view_t tv;
  if (t == CTF_ERR || !view (fp, t, &tv))
    return nullptr;
  if (tv.kind != CTF_K_ENUM)
    {
      ctf_set_errno (fp, CTF_ERR_NOT_ENUM);
      return nullptr;
    }
  ctf_enum_t e;
  for (uint32_t i = 0; enumerator_at (tv, i, &e); i++)
    if (e.cte_value == value)
      return ctf_str_resolve (tv.fp, e.cte_name);
  ctf_set_errno (fp, CTF_ERR_NO_ENUMERATOR);
  return nullptr;
}

// A null valp is allowed and turns this into a test of whether the name exists.
int
ctf_enumerator_value (ctf_dictionary_t *fp, ctf_id_t type, const char *name, int *valp)
{
  ctf_id_t t = ctf_resolve_through_slice (fp, type);
  ctf_type_view_t tv;
  if (t == CTF_ERR || !view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_ENUM)
    return ctf_set_errno (fp, CTF_ERR_NOT_ENUM);
  ctf_enum_t e;
  for (uint32_t i = 0; enumerator_at (tv, i, &e); i++)
    {
      const char *s = ctf_str_resolve_raw (tv.fp, e.cte_name);
      if (s && strcmp (s, name) == 0)
        {
          if (valp)
            *valp = e.cte_value;
          return 0;
        }
    }
  return ctf_set_errno (fp, CTF_ERR_NO_ENUMERATOR);
}

// Looks through a slice, then answers one enumerator per call. Null means either the end or a
// failure, and only the errno tells which. The type is read on the first call alone.
const char *
ctf_next_enumerator (ctf_dictionary_t *fp, ctf_id_t type, ctf_iterator_t **it, int *val)
{
  const void *fun = (const void *) ctf_next_enumerator;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      ctf_id_t t = ctf_resolve_through_slice (fp, type);
      ctf_type_view_t tv;
      if (t == CTF_ERR || !view (fp, t, &tv))
        return nullptr;
      if (tv.kind != CTF_K_ENUM)
        {
          ctf_set_errno (fp, CTF_ERR_NOT_ENUM);
          return nullptr;
        }
      if (!(i = ctf_iterator_alloc ()))
        {
          ctf_set_errno (fp, ENOMEM);
          return nullptr;
        }
      i->ctn_iter_fun = fun;
      i->cu_fp = fp;
      i->ctn_type = t;
      i->ctn_size = tv.vlen;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    {
      ctf_set_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
      return nullptr;
    }
  if (i->cu_fp != fp)
    {
      ctf_set_errno (fp, CTF_ERR_ITER_CHANGED);
      return nullptr;
    }
  ctf_type_view_t tv;
  ctf_enum_t e;
  if (i->ctn_n >= i->ctn_size || !view (fp, i->ctn_type, &tv) || !enumerator_at (tv, (uint32_t) i->ctn_n, &e))
    {
      // The reason is worked out before the iterator is freed, because telling the end from a
      // failure needs its position.
      int err = i->ctn_n >= i->ctn_size ? CTF_ERR_ITER_END : fp->ctf_errno;
      ctf_iterator_free (i);
      *it = nullptr;
      ctf_set_errno (fp, err ? err : CTF_ERR_ITER_END);
      return nullptr;
    }
  i->ctn_n++;
  if (val)
    *val = e.cte_value;
  return ctf_str_resolve (tv.fp, e.cte_name);
}

int
ctf_walk_enumerators (ctf_dictionary_t *fp, ctf_id_t type, int (*fn) (const char *name, int value, void *arg),
                      void *arg)
{
  ctf_iterator_t *it = nullptr;
  const char *name;
  int value;
  while ((name = ctf_next_enumerator (fp, type, &it, &value)))
    if (int r = fn (name, value, arg))
      {
        ctf_iterator_free (it);
        return r;
      }
  return fp->ctf_errno == CTF_ERR_ITER_END ? 0 : -1;
}

// Answers the types held by this dictionary itself and not those of its parent. Types that are not
// root are left out unless all is set. ctf_typemax is read on each call, so types added during the
// walk are reached as well.
ctf_id_t
ctf_next_type (ctf_dictionary_t *fp, ctf_iterator_t **it, int *is_root, int all)
{
  const void *fun = (const void *) ctf_next_type;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return ctf_set_typed_errno (fp, ENOMEM);
      i->ctn_iter_fun = fun;
      i->cu_fp = fp;
      // Type indexes start at 1, as index 0 stands for no type.
      i->ctn_n = 1;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_CHANGED);
  while ((unsigned long) i->ctn_n <= fp->ctf_typemax)
    {
      ctf_id_t id = ctf_index_to_type (fp, (unsigned long) i->ctn_n++);
      ctf_type_view_t tv;
      ctf_dictionary_t *lfp = fp;
      // An index whose addition failed has no record: it is skipped.
      if (!ctf_type_view (&lfp, id, &tv))
        continue;
      if (!all && !tv.root)
        continue;
      if (is_root)
        *is_root = (int) tv.root;
      // Skipped indexes may have left an error behind, which must not show once a type is found.
      fp->ctf_errno = 0;
      return id;
    }
  ctf_iterator_free (i);
  *it = nullptr;
  return ctf_set_typed_errno (fp, CTF_ERR_ITER_END);
}

int
ctf_walk_root_types (ctf_dictionary_t *fp, int (*fn) (ctf_id_t type, void *arg), void *arg)
{
  ctf_iterator_t *it = nullptr;
  ctf_id_t id;
  while ((id = ctf_next_type (fp, &it, nullptr, 0)) != CTF_ERR)
    if (int r = fn (id, arg))
      {
        ctf_iterator_free (it);
        return r;
      }
  return fp->ctf_errno == CTF_ERR_ITER_END ? 0 : -1;
}

int
ctf_walk_all_types (ctf_dictionary_t *fp, int (*fn) (ctf_id_t type, int is_root, void *arg), void *arg)
{
  ctf_iterator_t *it = nullptr;
  ctf_id_t id;
  int root;
  while ((id = ctf_next_type (fp, &it, &root, 1)) != CTF_ERR)
    if (int r = fn (id, root, arg))
      {
        ctf_iterator_free (it);
        return r;
      }
  return fp->ctf_errno == CTF_ERR_ITER_END ? 0 : -1;
}

// Answers the stored variables first and the added ones after them. In the second part ctn_size
// serves as a state, not a count: 0 before the list is entered, 1 while the cursor is in use, 2
// once the last entry has been handed out.
ctf_id_t
ctf_next_variable (ctf_dictionary_t *fp, ctf_iterator_t **it, const char **name)
{
  const void *fun = (const void *) ctf_next_variable;
  if ((fp->ctf_flags & LCTF_CHILD) && !fp->ctf_parent)
    return ctf_set_typed_errno (fp, CTF_ERR_NO_PARENT);
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return ctf_set_typed_errno (fp, ENOMEM);
      i->ctn_iter_fun = fun;
      i->cu_fp = fp;
      i->ctn_cursor = nullptr;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_CHANGED);
  if ((unsigned long) i->ctn_n < fp->ctf_nvars)
    {
      // Stored variables are pairs of 32-bit words, the name first and the type 4 bytes on.
      const unsigned char *v = fp->ctf_vars + 8 * (size_t) i->ctn_n++;
      if (name)
        *name = ctf_str_resolve (fp, ctf_get32 (v));
      return ctf_get32 (v + 4);
    }
  // Then the added ones, in order of addition.
  auto *dvd = static_cast<const ctf_dynamic_variable_t *> (
    i->ctn_size == 0 ? ctf_dlist_first (&fp->ctf_dvdefs) : i->ctn_cursor);
  // From here on the cursor is used; if this stayed 0, each call would answer the first added
  // variable again.
  i->ctn_size = 1;
  if (!dvd)
    {
      ctf_iterator_free (i);
      *it = nullptr;
      return ctf_set_typed_errno (fp, CTF_ERR_ITER_END);
    }
  // The following entry is noted before this one is handed out, so the walk does not read dvd
  // again on the next call.
  i->ctn_cursor = ctf_dlist_next (dvd);
  if (!i->ctn_cursor)
    i->ctn_size = 2;
  if (name)
    *name = dvd->dvd_name;
  return dvd->dvd_type;
}

int
ctf_walk_variables (ctf_dictionary_t *fp, int (*fn) (const char *name, ctf_id_t type, void *arg), void *arg)
{
  ctf_iterator_t *it = nullptr;
  const char *name;
  ctf_id_t id;
  while ((id = ctf_next_variable (fp, &it, &name)) != CTF_ERR)
    if (int r = fn (name, id, arg))
      {
        ctf_iterator_free (it);
        return r;
      }
  return fp->ctf_errno == CTF_ERR_ITER_END ? 0 : -1;
}

// Gives an order for sorting as well as equality. An id that belongs to a parent is compared as
// the parent's, so id 5 seen from two children of one parent is equal, while an id above
// ctf_parmax in each child is not.
int
ctf_type_compare (ctf_dictionary_t *lfp, ctf_id_t ltype, ctf_dictionary_t *rfp, ctf_id_t rtype)
{
  int r = ltype < rtype ? -1 : ltype > rtype ? 1 : 0;
  if (lfp == rfp)
    return r;
  if (ltype <= lfp->ctf_parmax && lfp->ctf_parent)
    lfp = lfp->ctf_parent;
  if (rtype <= rfp->ctf_parmax && rfp->ctf_parent)
    rfp = rfp->ctf_parent;
  // Different dictionaries are ordered by address, so the order holds within one run only.
  if (lfp != rfp)
    return lfp < rfp ? -1 : 1;
  return r;
}

// A looser test than ctf_type_compare: both sides are resolved and compared by shape, so typedefs
// and qualifiers make no difference. A type that cannot be resolved is compatible only with
// itself.
int
ctf_types_compatible (ctf_dictionary_t *lfp, ctf_id_t ltype, ctf_dictionary_t *rfp, ctf_id_t rtype)
{
  if (ctf_type_compare (lfp, ltype, rfp, rtype) == 0)
    return 1;
  ctf_id_t lt = ctf_type_resolve (lfp, ltype), rt = ctf_type_resolve (rfp, rtype);
  if (lt == CTF_ERR || rt == CTF_ERR)
    return 0;
  ctf_type_view_t lv, rv;
  if (!view (lfp, lt, &lv) || !view (rfp, rt, &rv))
    return 0;
  // Kinds are read through slices, so a sliced int reaches the integer case below, where a
  // differing offset or width tells it from the plain int.
  int lkind = ctf_kind_of_type (lfp, lt), rkind = ctf_kind_of_type (rfp, rt);
  const char *ln = ctf_str_resolve_raw (lv.fp, lv.name), *rn = ctf_str_resolve_raw (rv.fp, rv.name);
  bool same_name = ln && rn && strcmp (ln, rn) == 0;
  // An enum and an integer match whatever their sizes and names.
  if ((lkind == (int) CTF_K_ENUM && rkind == (int) CTF_K_INTEGER)
      || (rkind == (int) CTF_K_ENUM && lkind == (int) CTF_K_INTEGER))
    return 1;
  if (lkind != rkind)
    return 0;
  ctf_encoding_info_t le, re;
  switch (lkind)
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      return ctf_describe_encoding (lfp, lt, &le) == 0 && ctf_describe_encoding (rfp, rt, &re) == 0
             && le.format == re.format && le.offset == re.offset && le.bits == re.bits;
    case CTF_K_POINTER:
      {
        ctf_id_t lr = ctf_referenced_type (lfp, lt), rr = ctf_referenced_type (rfp, rt);
        // Pointers that point back at themselves compare as the same shape.
        if (lr == lt && rr == rt)
          return 1;
        return lr != CTF_ERR && rr != CTF_ERR && ctf_types_compatible (lfp, lr, rfp, rr);
      }
    case CTF_K_ARRAY:
      {
        ctf_array_info_t la, ra;
        return ctf_array_describe (lfp, lt, &la) == 0 && ctf_array_describe (rfp, rt, &ra) == 0
               && la.count == ra.count && ctf_types_compatible (lfp, la.contents, rfp, ra.contents)
               && ctf_types_compatible (lfp, la.index, rfp, ra.index);
      }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // Members are not compared: an equal name and an equal size are enough.
      return same_name && ctf_type_byte_size (lfp, lt) == ctf_type_byte_size (rfp, rt);
    case CTF_K_FORWARD:
      return same_name;
    case CTF_K_ENUM:
      {
        // A sliced enum reports the offset and width of its slice, while a plain one reports 0 for
        // both, so the two normally differ here.
        int lok = ctf_describe_encoding (lfp, lt, &le), rok = ctf_describe_encoding (rfp, rt, &re);
        if (!same_name)
          return 0;
        if (lok == 0 && rok == 0)
          return le.format == re.format && le.offset == re.offset && le.bits == re.bits;
        return lok != 0 && rok != 0;
      }
    default:
      return 0;
    }
}

namespace
{
using tree_fn = int (*) (const char *, ctf_id_t, unsigned long, int, void *);

// Calls fn for the type itself, then for each member in order, depth first. Fn receives the id as
// written, not the resolved one, with the offset from the outermost type. A nonzero result from fn
// ends the whole walk and is passed up.
int
walk_type_tree (ctf_dictionary_t *fp, ctf_id_t type, const char *name, unsigned long offset, int depth,
                tree_fn fn, void *arg, std::vector<ctf_id_t> &path)
{
  if (depth > max_nesting)
    return set_corrupt (fp);
  ctf_id_t t = ctf_type_resolve (fp, type);
  if (t == CTF_ERR)
    {
      // Type 0 and unknown types are still shown to fn, as leaves; other failures to resolve end
      // the walk.
      if (fp->ctf_errno != CTF_ERR_NOT_REPRESENTABLE)
        return -1;
      return fn (name, type, offset, depth, arg);
    }
  if (int r = fn (name, type, offset, depth, arg))
    return r;
  ctf_type_view_t tv;
  if (!view (fp, t, &tv))
    return -1;
  if (tv.kind != CTF_K_STRUCT && tv.kind != CTF_K_UNION)
    return 0;
  // A struct inside itself never ends.
  for (ctf_id_t p : path)
    if (p == t)
      return set_corrupt (fp);
  // The path holds only the structs and unions now open between the root and here, so two sibling
  // members of the same struct type are fine. Returning early without a pop is harmless, because a
  // nonzero result unwinds the entire walk and the path with it.
  path.push_back (t);
  for (uint32_t i = 0; i < tv.vlen; i++)
    {
      ctf_lmember_t m;
      // Taken again for each member, since fn has run in between and may have changed the
      // dictionary.
      if (!view (fp, t, &tv) || !ctf_member_at (tv, i, &m))
        return -1;
      uint64_t off = (uint64_t) m.ctlm_offsethi << 32 | m.ctlm_offsetlo;
      const char *mname = ctf_str_resolve (tv.fp, m.ctlm_name);
      if (int r = walk_type_tree (fp, m.ctlm_type, mname, offset + off, depth + 1, fn, arg, path))
        return r;
    }
  path.pop_back ();
  return 0;
}
}

int
ctf_walk_type_tree (ctf_dictionary_t *fp, ctf_id_t type, tree_fn fn, void *arg)
{
  std::vector<ctf_id_t> path;
  return walk_type_tree (fp, type, "", 0, 0, fn, arg, path);
}

// An unnamed type answers an empty string; null means the type could not be looked up. The text is
// not a copy, so callers must not free it.
const char *
ctf_type_name_raw (ctf_dictionary_t *fp, ctf_id_t type)
{
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    return nullptr;
  const char *s = ctf_str_resolve_raw (tv.fp, tv.name);
  return s ? s : "";
}

const char *
ctf_type_raw_name (ctf_dictionary_t *fp, ctf_id_t type)
{
  return ctf_type_name_raw (fp, type);
}

// The copy belongs to the caller, who releases it with free.
char *
ctf_type_raw_name_copy (ctf_dictionary_t *fp, ctf_id_t type)
{
  const char *s = ctf_type_name_raw (fp, type);
  if (!s)
    return nullptr;
  char *c = strdup (s);
  if (!c)
    ctf_set_errno (fp, ENOMEM);
  return c;
}

// Rendering: the declaration stack of four precedence levels (base,
// pointer, array, function), each a list of nodes in print order.
namespace
{
// The values are both the order in which levels are printed and the positions render compares
// against decl_stack::order, so they cannot be reordered freely.
enum decl_level
{
  PREC_BASE,
  PREC_POINTER,
  PREC_ARRAY,
  PREC_FUNCTION,
  PREC_MAX
};

struct decl_node
{
  ctf_dictionary_t *owner;
  ctf_id_t id;
  uint32_t kind;
  // The element count of an array; other kinds carry 1 and do not use it.
  uint32_t count;
};

// One budget is passed through a whole rendering, including function arguments that build stacks
// of their own, so branching types cannot multiply the work without limit.
struct render_budget
{
  size_t nodes = 0;
};

struct decl_stack
{
  std::vector<decl_node> levels[PREC_MAX];
  // When each level first received a node, counted from 0, with -1 for a level not used. Render
  // decides on parentheses from these numbers.
  int order[PREC_MAX] = {-1, -1, -1, -1};
  // The level at which the next qualifier is placed. It is the base until a pointer is pushed and
  // the pointer level after that, so a qualifier stands beside the thing it qualifies.
  int qualifier_level = 0;
  int next_order = 0;
  // The first error met. Once it is set, further pushes do nothing and render gives up.
  int saved_error = 0;
  render_budget *budget;
};

char *render (ctf_dictionary_t *fp, ctf_id_t type, int depth, render_budget *budget);

// Pushes the referenced type before the type itself, so the innermost type lands first. For a
// pointer to const char the pushes are char, const, then the pointer, giving "const char *"; for a
// const pointer to char they are char, the pointer, then const, giving "char *const".
void
decl_push (ctf_dictionary_t *fp, decl_stack &cd, ctf_id_t type, int depth)
{
  if (cd.saved_error)
    return;
  if (depth > max_render_depth || ++cd.budget->nodes > max_render_nodes)
    {
      cd.saved_error = CTF_ERR_CORRUPT;
      return;
    }
  ctf_type_view_t tv;
  if (!view (fp, type, &tv))
    {
      cd.saved_error = fp->ctf_errno;
      return;
    }
  int level = PREC_BASE;
  uint32_t count = 1;
  bool qualifier = false;
  switch (tv.kind)
    {
    case CTF_K_POINTER:
      decl_push (fp, cd, tv.type, depth + 1);
      level = PREC_POINTER;
      break;
    case CTF_K_ARRAY:
      {
        ctf_array_t a;
        if (!array_at (tv, &a))
          {
            cd.saved_error = CTF_ERR_CORRUPT;
            return;
          }
        decl_push (fp, cd, a.cta_contents, depth + 1);
        level = PREC_ARRAY;
        count = a.cta_nelems;
      }
      break;
    case CTF_K_FUNCTION:
      decl_push (fp, cd, tv.type, depth + 1);
      level = PREC_FUNCTION;
      break;
    case CTF_K_TYPEDEF:
      {
        // A named typedef is printed by its name and ends the descent. An unnamed one is passed
        // over in favour of its target.
        const char *n = ctf_str_resolve_raw (tv.fp, tv.name);
        if (!n || n[0] == '\0')
          {
            decl_push (fp, cd, tv.type, depth + 1);
            return;
          }
      }
      break;
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      decl_push (fp, cd, tv.type, depth + 1);
      // Must be read after the push above, which may have raised it from the base to the pointer
      // level.
      level = cd.qualifier_level;
      qualifier = true;
      break;
    // A slice is printed as the type beneath it; its offset and width do not appear.
    case CTF_K_SLICE:
      {
        ctf_slice_t s;
        if (!slice_at (tv, &s))
          {
            cd.saved_error = CTF_ERR_CORRUPT;
            return;
          }
        decl_push (fp, cd, s.cts_type, depth + 1);
        return;
      }
    default:
      break;
    }
  // A recursive push may have failed, in which case adding this node would only extend a stack
  // that is to be dropped.
  if (cd.saved_error)
    return;
  decl_node node = {tv.fp, type, tv.kind, count};
  std::vector<decl_node> &list = cd.levels[level];
  if (list.empty ())
    cd.order[level] = cd.next_order++;
  // The first pointer raises the qualifier level. A qualifier at the base goes to the front of its
  // list, so the text reads "const int" and not "int const"; other nodes are appended.
  if ((level == PREC_BASE || level == PREC_POINTER) && level > cd.qualifier_level)
    {
      cd.qualifier_level = level;
      list.push_back (node);
    }
  else if (qualifier && level == PREC_BASE)
    list.insert (list.begin (), node);
  else
    list.push_back (node);
}

// Appends to TEXT; once an append fails the text is dropped for good.
struct text_builder
{
  // Null until the first successful append. Nothing frees it automatically, so render has to
  // release it on each error path.
  char *text = nullptr;
  bool failed = false;

  void
  add (const char *format, ...) __attribute__ ((format (printf, 2, 3)))
  {
    if (failed)
      return;
    va_list ap;
    va_start (ap, format);
    char *piece = nullptr;
    int n = vasprintf (&piece, format, ap);
    va_end (ap);
    // On failure the old text is freed just below, and the failed flag makes later appends do
    // nothing. Callers can therefore append freely and test once at the end.
    char *grown = n < 0 ? nullptr : ctf_append_string (text, piece);
    free (piece);
    if (!grown)
      {
        free (text);
        text = nullptr;
        failed = true;
        return;
      }
    text = grown;
  }
};

// The text of one function node: "(*) (" arguments ")".
bool
function_text (ctf_dictionary_t *fp, const decl_node &node, text_builder &out, int depth, render_budget *budget,
               int *err)
{
  // The function's record is read through the dictionary that owns it, while its arguments are
  // rendered through fp. An error can thus sit on either one, which is why it is handed back
  // through err.
  ctf_dictionary_t *ofp = node.owner;
  ctf_function_info_t fi;
  if (ctf_function_describe (ofp, node.id, &fi) < 0)
    {
      *err = ofp->ctf_errno;
      return false;
    }
  std::vector<ctf_id_t> args (fi.argc);
  if (fi.argc && ctf_function_arguments (ofp, node.id, fi.argc, args.data ()) < 0)
    {
      *err = ofp->ctf_errno;
      return false;
    }
  out.add ("(*) (");
  for (uint32_t i = 0; i < fi.argc; i++)
    {
      // Each argument is a complete declaration with its own stack, but it draws on the same
      // budget.
      char *arg = render (fp, args[i], depth + 1, budget);
      if (!arg)
        {
          *err = fp->ctf_errno ? fp->ctf_errno : ofp->ctf_errno;
          return false;
        }
      out.add ("%s", arg);
      free (arg);
      // The comma is also needed after the last argument when "..." follows: two arguments and a
      // variable list give "(*) (int, char *, ...)".
      if (i + 1 < fi.argc || (fi.flags & CTF_FUNC_VARARG))
        out.add (", ");
    }
  if (fi.flags & CTF_FUNC_VARARG)
    out.add ("...");
  out.add (")");
  return true;
}

// Builds the declaration stack, then prints its levels in order. The text belongs to the caller,
// who must free it; on null the errno is set on fp, even if the error arose in another dictionary.
char *
render (ctf_dictionary_t *fp, ctf_id_t type, int depth, render_budget *budget)
{
  if (depth > max_render_depth)
    {
      ctf_set_errno (fp, CTF_ERR_CORRUPT);
      return nullptr;
    }
  decl_stack cd;
  cd.budget = budget;
  decl_push (fp, cd, type, depth);
  if (cd.saved_error)
    {
      ctf_set_errno (fp, cd.saved_error);
      return nullptr;
    }
  // A level first used later than its usual place needs parentheses. A pointer to int[3] uses base
  // 0, array 1, pointer 2; as 2 > PREC_POINTER the result is "int (*)[3]". An array of int
  // pointers uses base 0, pointer 1, array 2 and stays "int *[3]".
  bool ptr = cd.order[PREC_POINTER] > PREC_POINTER;
  bool arr = cd.order[PREC_ARRAY] > PREC_ARRAY;
  int open_level = ptr ? PREC_POINTER : arr ? PREC_ARRAY : -1;
  int close_level = arr ? PREC_ARRAY : ptr ? PREC_POINTER : -1;

  text_builder out;
  bool first = true;
  uint32_t prev_kind = 0;
  for (int level = PREC_BASE; level < PREC_MAX; level++)
    {
      const std::vector<decl_node> &list = cd.levels[level];
      for (size_t k = 0; k < list.size (); k++)
        {
          const decl_node &node = list[k];
          // Nodes are set apart by a space except after a pointer or an array, which keeps
          // "*const" and "[2][3]" together.
          if (!first && prev_kind != CTF_K_POINTER && prev_kind != CTF_K_ARRAY)
            out.add (" ");
          if (level == open_level && k == 0)
            out.add ("(");
          ctf_type_view_t tv;
          ctf_dictionary_t *ofp = node.owner;
          if (!view (ofp, node.id, &tv))
            {
              free (out.text);
              ctf_set_errno (fp, ofp->ctf_errno);
              return nullptr;
            }
          const char *name = ctf_str_resolve_raw (tv.fp, tv.name);
          if (!name)
            name = "";
          int err = 0;
          switch (node.kind)
            {
            case CTF_K_UNKNOWN:
              if (name[0])
                out.add ("(nonrepresentable type %s)", name);
              else
                out.add ("(nonrepresentable type)");
              break;
            case CTF_K_POINTER:
              out.add ("*");
              break;
            case CTF_K_ARRAY:
              out.add ("[%u]", node.count);
              break;
            case CTF_K_FUNCTION:
              if (!function_text (fp, node, out, depth, budget, &err))
                {
                  free (out.text);
                  ctf_set_errno (fp, err ? err : CTF_ERR_CORRUPT);
                  return nullptr;
                }
              break;
            case CTF_K_STRUCT:
              out.add ("struct %s", name);
              break;
            case CTF_K_UNION:
              out.add ("union %s", name);
              break;
            case CTF_K_ENUM:
              out.add ("enum %s", name);
              break;
            case CTF_K_FORWARD:
              if (tv.type == CTF_K_STRUCT)
                out.add ("struct %s", name);
              else if (tv.type == CTF_K_UNION)
                out.add ("union %s", name);
              else if (tv.type == CTF_K_ENUM)
                out.add ("enum %s", name);
              else
                err = CTF_ERR_CORRUPT;
              break;
            case CTF_K_VOLATILE:
              out.add ("volatile");
              break;
            case CTF_K_CONST:
              out.add ("const");
              break;
            case CTF_K_RESTRICT:
              out.add ("restrict");
              break;
            // Integers, floats and named typedefs print just their name. An empty name is corrupt
            // data, since decl_push has already passed over unnamed typedefs.
            default:
              if (name[0] == '\0')
                err = CTF_ERR_CORRUPT;
              else
                out.add ("%s", name);
              break;
            }
          if (err)
            {
              free (out.text);
              ctf_set_errno (fp, err);
              return nullptr;
            }
          // Closes after the last node of the chosen level, so everything from the opening
          // parenthesis up to there is enclosed.
          if (level == close_level && k + 1 == list.size ())
            out.add (")");
          first = false;
          prev_kind = node.kind;
        }
    }
  if (out.failed)
    {
      ctf_set_errno (fp, ENOMEM);
      return nullptr;
    }
  if (!out.text)
    out.text = strdup ("");
  return out.text;
}
}

// Starts a rendering with a fresh budget and returns text the caller must free. A null dictionary
// is accepted only together with CTF_ERR, for which the answer is null.
char *
ctf_type_render_name (ctf_dictionary_t *fp, ctf_id_t type)
{
  if (!fp && type == CTF_ERR)
    return nullptr;
  render_budget budget;
  return render (fp, type, 0, &budget);
}

// Returns the full length without the terminator, even when the text was cut. "const int" into 5
// bytes stores "cons", returns 9 and sets CTF_ERR_NAME_BUF_SMALL. With len 0 buf is not touched,
// so the call can be used just to measure.
long
ctf_type_name_length_into (ctf_dictionary_t *fp, ctf_id_t type, char *buf, size_t len)
{
  char *s = ctf_type_render_name (fp, type);
  if (!s)
    return -1;
  size_t slen = strlen (s);
  if (len > 0)
    {
      size_t n = slen < len - 1 ? slen : len - 1;
      memcpy (buf, s, n);
      buf[n] = '\0';
    }
  if (slen >= len)
    ctf_set_errno (fp, CTF_ERR_NAME_BUF_SMALL);
  free (s);
  return (long) slen;
}

// Answers null if the name did not fit, although buf then holds the shortened text. A name of 9
// characters needs a len of at least 10.
char *
ctf_type_name_into (ctf_dictionary_t *fp, ctf_id_t type, char *buf, size_t len)
{
  long n = ctf_type_name_length_into (fp, type, buf, len);
  return n < 0 || (size_t) n >= len ? nullptr : buf;
}
