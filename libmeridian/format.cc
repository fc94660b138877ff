// The byte layout of a dictionary: decoding type records of every version,
// checking a header, widening the 40-byte header, flipping the byte order
// and upgrading version-1 type records to the layout of versions 2 to 4.
//
// Every walk over the type section stops at its end: a record, or the kind
// data after it, that would run past the end is corruption, never a read or
// a write beyond it.
#include <cerrno>
#include <initializer_list>
#include <cstdlib>

#include "meridian-internal.h"

namespace
{
// The info word of version 1 has 16 bits, with the kind in the top five, the root flag in bit 10
// and vlen below. 0x3402 gives kind 6 and root 1.
uint32_t v1_kind (uint32_t info) { return (info >> 11) & 0x1f; }
uint32_t v1_root (uint32_t info) { return (info >> 10) & 1; }
uint32_t v1_vlen (uint32_t info) { return info & CTF_V1_MAX_VLEN; }
// Here the word has 32 bits, with the kind from bit 26 up and the root flag in bit 25. 0x1a000002
// gives kind 6 and root 1.
uint32_t v2_kind (uint32_t info) { return info >> 26; }
uint32_t v2_root (uint32_t info) { return (info >> 25) & 1; }
uint32_t v2_vlen (uint32_t info) { return info & CTF_MAX_VLEN; }

// Reads a record's size and the length of its fixed part, without the kind data. For kinds that
// refer to another type, the size field holds that type's id. On false the outputs are not set.
bool
v1_size_and_step (const unsigned char *rec, size_t avail, uint64_t *size, size_t *step)
{
  if (avail < CTF_V1_STYPE_SIZE)
    return false;
  uint16_t s = ctf_get16 (rec + 6);
  if (s != CTF_V1_LSIZE_SENT)
    {
      *size = s;
      *step = CTF_V1_STYPE_SIZE;
      return true;
    }
  // The sentinel points to two more words, high half first, so the room left is checked again
  // before they are read.
  if (avail < CTF_V1_LTYPE_SIZE)
    return false;
  *size = (uint64_t) ctf_get32 (rec + 8) << 32 | ctf_get32 (rec + 12);
  *step = CTF_V1_LTYPE_SIZE;
  return true;
}

bool
v2_size_and_step (const unsigned char *rec, size_t avail, uint64_t *size, size_t *step)
{
  if (avail < CTF_STYPE_SIZE)
    return false;
  uint32_t s = ctf_get32 (rec + 8);
  if (s != CTF_LSIZE_SENT)
    {
      *size = s;
      *step = CTF_STYPE_SIZE;
      return true;
    }
  if (avail < CTF_LTYPE_SIZE)
    return false;
  *size = (uint64_t) ctf_get32 (rec + 12) << 32 | ctf_get32 (rec + 16);
  *step = CTF_LTYPE_SIZE;
  return true;
}

// Sets the errno as well as queuing the message. The -1 cannot be mistaken for a byte count, so
// callers test for a negative result.
ssize_t
invalid_kind (ctf_dictionary_t *fp, uint32_t kind)
{
  ctf_set_errno (fp, CTF_ERR_CORRUPT);
  ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "detected invalid CTF kind: %x", kind);
  return -1;
}

// Counts the bytes of kind data that follow the fixed part. Nothing is compared with the section
// here, so the caller must check the count against the room left before touching the data.
ssize_t
v1_vardata (ctf_dictionary_t *fp, uint32_t kind, uint64_t size, uint32_t vlen)
{
  switch (kind)
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      return 4;
    case CTF_K_ARRAY:
      return 8;
    case CTF_K_FUNCTION:
      // Arguments take two bytes each and are padded to an even number, which keeps the record
      // length a multiple of four: 3 arguments take 8 bytes.
      return 2 * ((ssize_t) vlen + (vlen & 1));
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // The size of the whole struct or union, not of a member, decides which member form is used.
      return (size < CTF_V1_LSTRUCT_THRESH ? 8 : 16) * (ssize_t) vlen;
    case CTF_K_ENUM:
      return 8 * (ssize_t) vlen;
    case CTF_K_SLICE:
      return 8;
    case CTF_K_UNKNOWN:
    case CTF_K_POINTER:
    case CTF_K_FORWARD:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      return 0;
    default:
      return invalid_kind (fp, kind);
    }
}

ssize_t
v2_vardata (ctf_dictionary_t *fp, uint32_t kind, uint64_t size, uint32_t vlen)
{
  switch (kind)
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      return 4;
    case CTF_K_ARRAY:
      return sizeof (ctf_array_t);
    case CTF_K_FUNCTION:
      // Four bytes for each argument, again padded to an even number: 3 arguments take 16 bytes.
      return 4 * ((ssize_t) vlen + (vlen & 1));
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      return (ssize_t) (size < CTF_LSTRUCT_THRESH ? sizeof (ctf_member_t) : sizeof (ctf_lmember_t))
             * (ssize_t) vlen;
    case CTF_K_ENUM:
      return sizeof (ctf_enum_t) * (ssize_t) vlen;
    case CTF_K_SLICE:
      return sizeof (ctf_slice_t);
    case CTF_K_UNKNOWN:
    case CTF_K_POINTER:
    case CTF_K_FORWARD:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      return 0;
    default:
      return invalid_kind (fp, kind);
    }
}

uint32_t
record_info (unsigned version, const unsigned char *rec)
{
  return version == CTF_VERSION_1 ? ctf_get16 (rec + 4) : ctf_get32 (rec + 4);
}

void
swap16_at (unsigned char *p)
{
  uint16_t v;
  memcpy (&v, p, 2);
  v = __builtin_bswap16 (v);
  memcpy (p, &v, 2);
}

void
swap32_at (unsigned char *p)
{
  uint32_t v;
  memcpy (&v, p, 4);
  v = __builtin_bswap32 (v);
  memcpy (p, &v, 4);
}

void
swap32_range (unsigned char *p, size_t bytes)
{
  for (size_t i = 0; i + 4 <= bytes; i += 4)
    swap32_at (p + i);
}

// Unlike invalid_kind, this leaves the dictionary's errno alone and returns the code for the
// caller to pass on.
int
corrupt (ctf_dictionary_t *fp, const char *what)
{
  ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "%s", what);
  return CTF_ERR_CORRUPT;
}

// Flips one type record and its kind data; the record starts at P with
// AVAIL bytes left in the type section. Answers the bytes used, or 0 with
// *ERR set.
size_t
flip_record (ctf_dictionary_t *fp, unsigned version, unsigned char *p, size_t avail, int to_foreign, int *err)
{
  const ctf_version_ops_t &ops = ctf_version_ops[version == CTF_VERSION_1 ? 1 : 2];
  size_t fixed = version == CTF_VERSION_1 ? CTF_V1_STYPE_SIZE : CTF_STYPE_SIZE;
  if (avail < fixed)
    {
      *err = corrupt (fp, "CTF type record runs past the end of the type section");
      return 0;
    }
  auto swap_fixed = [&] {
    swap32_at (p);
    if (version == CTF_VERSION_1)
      {
        swap16_at (p + 4);
        swap16_at (p + 6);
      }
    else
      {
        swap32_at (p + 4);
        swap32_at (p + 8);
      }
  };
  // The info and size words make sense only in host order. A foreign record is therefore flipped
  // before it is read, and a host record only after it has been read.
  if (!to_foreign)
    swap_fixed ();
  uint32_t info = record_info (version, p);
  uint64_t size;
  size_t step;
  if (!ops.type_size_and_step (p, avail, &size, &step))
    {
      if (to_foreign)
        swap_fixed ();
      *err = corrupt (fp, "CTF type record runs past the end of the type section");
      return 0;
    }
  uint32_t kind = ops.kind_of_info (info), vlen = ops.vlen_of_info (info);
  // The large size words: read above in host order only when writing.
  if (step > fixed)
    {
      if (!to_foreign)
        {
          // The first call could recognise the sentinel, but it built the size from unswapped
          // words. The size is read again because it selects the member form below.
          swap32_at (p + fixed);
          swap32_at (p + fixed + 4);
          ops.type_size_and_step (p, avail, &size, &step);
        }
      else
        {
          swap32_at (p + fixed);
          swap32_at (p + fixed + 4);
        }
    }
  ssize_t vbytes = ops.vardata_bytes (fp, kind, size, vlen);
  if (vbytes < 0)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "unhandled CTF kind in endianness conversion: %x", kind);
      *err = CTF_ERR_CORRUPT;
      return 0;
    }
  // The step was checked against the room left, so this subtraction cannot wrap.
  if ((size_t) vbytes > avail - step)
    {
      *err = corrupt (fp, "CTF type data runs past the end of the type section");
      return 0;
    }
  unsigned char *d = p + step;
  switch (kind)
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      swap32_at (d);
      break;
    case CTF_K_ARRAY:
      if (version == CTF_VERSION_1)
        {
          swap16_at (d);
          swap16_at (d + 2);
          swap32_at (d + 4);
        }
      else
        swap32_range (d, 12);
      break;
    case CTF_K_FUNCTION:
      // The padding word is left as it is.
      for (uint32_t i = 0; i < vlen; i++)
        {
          if (version == CTF_VERSION_1)
            swap16_at (d + 2 * i);
          else
            swap32_at (d + 4 * i);
        }
      break;
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      if (version == CTF_VERSION_1)
        {
          // Must be the same test as in v1_vardata, since the bytes checked above were counted
          // with it.
          bool large = size >= CTF_V1_LSTRUCT_THRESH;
          for (uint32_t i = 0; i < vlen; i++)
            {
              unsigned char *m = d + (large ? 16 : 8) * (size_t) i;
              swap32_at (m);
              swap16_at (m + 4);
              swap16_at (m + 6);
              if (large)
                {
                  swap32_at (m + 8);
                  swap32_at (m + 12);
                }
            }
        }
      else
        swap32_range (d, (size_t) vbytes);
      break;
    case CTF_K_ENUM:
      swap32_range (d, (size_t) vbytes);
      break;
    case CTF_K_SLICE:
      swap32_at (d);
      swap16_at (d + 4);
      swap16_at (d + 6);
      break;
    default:
      // The kinds that arrive here have no data. A kind that gets a byte count in the vardata
      // functions but no case in this switch is reported instead of being left unflipped.
      if (vbytes != 0)
        {
          ctf_assert (fp, vbytes == 0);
          *err = CTF_ERR_INTERNAL;
          return 0;
        }
      break;
    }
  if (to_foreign)
    swap_fixed ();
  // The step is above zero, which is what lets 0 stand for failure.
  return step + (size_t) vbytes;
}
}

// Indexed by the version number itself. Entry 0 only fills the place and must not be called
// through; versions 2 to 4 share one set of functions.
const ctf_version_ops_t ctf_version_ops[5] = {
  {nullptr, nullptr, nullptr, nullptr, nullptr},
  {v1_kind, v1_root, v1_vlen, v1_size_and_step, v1_vardata},
  {v2_kind, v2_root, v2_vlen, v2_size_and_step, v2_vardata},
  {v2_kind, v2_root, v2_vlen, v2_size_and_step, v2_vardata},
  {v2_kind, v2_root, v2_vlen, v2_size_and_step, v2_vardata},
};

int
ctf_header_validate (ctf_dictionary_t *fp, const ctf_header_t *hp)
{
  // Added in 64 bits, because the sum of two 32-bit fields may not fit in 32. cth_varoff is not in
  // the list below, but the order check bounds it by cth_typeoff.
  uint64_t body = (uint64_t) hp->cth_stroff + hp->cth_strlen;
  for (uint32_t off : {hp->cth_lbloff, hp->cth_objtoff, hp->cth_funcoff, hp->cth_objtidxoff, hp->cth_funcidxoff,
                       hp->cth_typeoff, hp->cth_stroff})
    if (off > body)
      return corrupt (fp, "header offset exceeds CTF size");
  if (hp->cth_lbloff > hp->cth_objtoff || hp->cth_objtoff > hp->cth_funcoff
      || hp->cth_funcoff > hp->cth_objtidxoff || hp->cth_objtidxoff > hp->cth_funcidxoff
      || hp->cth_funcidxoff > hp->cth_varoff || hp->cth_varoff > hp->cth_typeoff
      || hp->cth_typeoff > hp->cth_stroff)
    return corrupt (fp, "overlapping CTF sections");
  if ((hp->cth_lbloff & 3) || (hp->cth_varoff & 3) || (hp->cth_typeoff & 3) || (hp->cth_objtoff & 2)
      || (hp->cth_funcoff & 2) || (hp->cth_objtidxoff & 2) || (hp->cth_funcidxoff & 2))
    return corrupt (fp, "CTF sections not properly aligned");
  // The order checked above keeps these subtractions from wrapping. With 40 bytes of objects, an
  // index of 0 or 40 bytes is accepted and one of 36 is refused.
  uint32_t objt_len = hp->cth_funcoff - hp->cth_objtoff;
  uint32_t objtidx_len = hp->cth_funcidxoff - hp->cth_objtidxoff;
  uint32_t func_len = hp->cth_objtidxoff - hp->cth_funcoff;
  uint32_t funcidx_len = hp->cth_varoff - hp->cth_funcidxoff;
  if (objtidx_len != 0 && objtidx_len != objt_len)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT,
                             "Object index section is neither empty nor the same length as the object "
                             "section: %u versus %u bytes",
                             objt_len, objtidx_len);
      return CTF_ERR_CORRUPT;
    }
  // The length of the function index is compared only when the header carries this flag.
  if ((hp->cth_preamble.ctp_flags & CTF_F_NEWFUNCINFO) && funcidx_len != 0 && funcidx_len != func_len)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT,
                             "Function index section is neither empty nor the same length as the function "
                             "section: %u versus %u bytes",
                             func_len, funcidx_len);
      return CTF_ERR_CORRUPT;
    }
  return 0;
}

void
ctf_header_widen (const unsigned char *v2, ctf_header_t *out)
{
  // The old header is copied out before anything is written, so v2 needs no alignment and may
  // overlap the output.
  ctf_header_v2_t old;
  memcpy (&old, v2, sizeof old);
  out->cth_preamble = old.cth_preamble;
  out->cth_parlabel = old.cth_parlabel;
  out->cth_parname = old.cth_parname;
  out->cth_cuname = 0;
  out->cth_lbloff = old.cth_lbloff;
  out->cth_objtoff = old.cth_objtoff;
  out->cth_funcoff = old.cth_funcoff;
  // The old header knows no index sections. Starting both at cth_varoff makes them empty, so
  // ctf_header_validate finds lengths of 0 and the function section still ends where the variables
  // begin.
  out->cth_objtidxoff = old.cth_varoff;
  out->cth_funcidxoff = old.cth_varoff;
  out->cth_varoff = old.cth_varoff;
  out->cth_typeoff = old.cth_typeoff;
  out->cth_stroff = old.cth_stroff;
  out->cth_strlen = old.cth_strlen;
}

// Swapping twice restores the header, so one function serves both directions. Within the preamble
// only the magic number is swapped.
void
ctf_flip_header (ctf_header_t *hp)
{
  hp->cth_preamble.ctp_magic = __builtin_bswap16 (hp->cth_preamble.ctp_magic);
  for (uint32_t *w : {&hp->cth_parlabel, &hp->cth_parname, &hp->cth_cuname, &hp->cth_lbloff, &hp->cth_objtoff,
                      &hp->cth_funcoff, &hp->cth_objtidxoff, &hp->cth_funcidxoff, &hp->cth_varoff,
                      &hp->cth_typeoff, &hp->cth_stroff, &hp->cth_strlen})
    *w = __builtin_bswap32 (*w);
}

// Flips the body BUF described by the (host-order) header HP. TO_FOREIGN:
// the data is in host order and is being made foreign.
int
ctf_flip (ctf_dictionary_t *fp, ctf_header_t *hp, unsigned char *buf, int to_foreign)
{
  // The offsets are used as they stand, so the header must have passed ctf_header_validate; with
  // sections out of order, the lengths below would wrap.
  unsigned version = hp->cth_preamble.ctp_version;
  // Labels, the symbol-type and index sections, and variables are runs of
  // 32-bit words; an incomplete trailing word is left alone.
  swap32_range (buf + hp->cth_lbloff, (hp->cth_objtoff - hp->cth_lbloff) & ~(size_t) 7);
  swap32_range (buf + hp->cth_objtoff, hp->cth_varoff - hp->cth_objtoff);
  // The length is rounded down to whole 8-byte units, so 20 bytes of variables would have 16
  // swapped.
  swap32_range (buf + hp->cth_varoff, (hp->cth_typeoff - hp->cth_varoff) & ~(size_t) 7);

  // Records differ in length, so each has to be decoded to find the next. The strings from
  // cth_stroff on are single bytes and need no flipping.
  unsigned char *p = buf + hp->cth_typeoff, *end = buf + hp->cth_stroff;
  while (p < end)
    {
      int err = 0;
      size_t used = flip_record (fp, version, p, (size_t) (end - p), to_foreign, &err);
      // The sections and records before this one are already flipped, so after a failure the body
      // is in mixed order and must not be used.
      if (used == 0)
        return err ? err : CTF_ERR_CORRUPT;
      p += used;
    }
  return 0;
}

// Rewrites the version-1 type records of FP's body in the layout of
// versions 2 to 4; the body is already in host order.
int
ctf_upgrade_types_v1 (ctf_dictionary_t *fp, ctf_header_t *hp)
{
  // Works in two passes: the first checks the records and adds up their growth, the second writes
  // them into a new buffer of that size. The header and the body in use change only after both
  // have succeeded, so a failure leaves the old body in place.
  const ctf_version_ops_t &oldops = ctf_version_ops[1];
  const unsigned char *obuf = fp->ctf_buf;
  const unsigned char *ostart = obuf + hp->cth_typeoff, *oend = obuf + hp->cth_stroff;

  // First pass: how much every record grows (or shrinks: a large version-1
  // record or member can take the small form).
  int64_t growth = 0;
  for (const unsigned char *p = ostart; p < oend;)
    {
      uint64_t size;
      size_t step;
      if (!oldops.type_size_and_step (p, (size_t) (oend - p), &size, &step))
        return corrupt (fp, "CTF type record runs past the end of the type section");
      uint32_t info = ctf_get16 (p + 4);
      uint32_t kind = v1_kind (info), vlen = v1_vlen (info);
      if (step == CTF_V1_LTYPE_SIZE && (size >> 63))
        return corrupt (fp, "CTF type size out of range");
      ssize_t ov = v1_vardata (fp, kind, size, vlen);
      ssize_t nv = v2_vardata (fp, kind, size, vlen);
      if (ov < 0 || nv < 0)
        return CTF_ERR_CORRUPT;
      if ((size_t) ov > (size_t) (oend - p) - step)
        return corrupt (fp, "CTF type data runs past the end of the type section");
      size_t nstep = size > CTF_MAX_SIZE ? CTF_LTYPE_SIZE : CTF_STYPE_SIZE;
      // Two small struct members grow from 16 to 24 bytes, and the data of three function
      // arguments from 8 to 16. The sum is signed because records can also shrink.
      growth += ((int64_t) nstep - (int64_t) step) + (nv - ov);
      p += step + (size_t) ov;
    }

  int64_t olen = (int64_t) hp->cth_stroff + hp->cth_strlen;
  int64_t nstroff = (int64_t) hp->cth_stroff + growth;
  // cth_stroff has only 32 bits, so the string table must still start within their range.
  if (nstroff > 0xffffffffLL || nstroff < (int64_t) hp->cth_typeoff)
    return corrupt (fp, "upgraded CTF type section out of range");
  // The extra byte stays zero and ends the string table even if its last string has no NUL. The
  // zeroed buffer also provides the padding after an odd number of arguments.
  auto *nbuf = static_cast<unsigned char *> (calloc (1, (size_t) (olen + growth) + 1));
  if (!nbuf)
    return ENOMEM;
  // Everything before the types keeps its place, and the strings move as one block, so string
  // offsets can be copied unchanged.
  memcpy (nbuf, obuf, hp->cth_typeoff);
  memcpy (nbuf + nstroff, obuf + hp->cth_stroff, hp->cth_strlen);

  // Second pass: rewrite every record.
  unsigned char *q = nbuf + hp->cth_typeoff;
  for (const unsigned char *p = ostart; p < oend;)
    {
      uint64_t size = 0;
      size_t step = CTF_V1_STYPE_SIZE;
      // The first pass has already accepted this record, so the result needs no test. The choices
      // of form in this pass must match those of the first, or the output would not end where the
      // strings begin.
      oldops.type_size_and_step (p, (size_t) (oend - p), &size, &step);
      uint32_t info = ctf_get16 (p + 4);
      uint32_t kind = v1_kind (info), vlen = v1_vlen (info);
      ssize_t ov = v1_vardata (fp, kind, size, vlen);
      ctf_put32 (q, ctf_get32 (p));
      // The word is rebuilt from its parts, because kind, root flag and vlen sit at different bits
      // in the new layout.
      ctf_put32 (q + 4, ctf_type_info (kind, v1_root (info), vlen));
      if (size > CTF_MAX_SIZE)
        {
          ctf_put32 (q + 8, CTF_LSIZE_SENT);
          ctf_put32 (q + 12, (uint32_t) (size >> 32));
          ctf_put32 (q + 16, (uint32_t) size);
          q += CTF_LTYPE_SIZE;
        }
      else
        {
          // The size, or the referenced type of reference kinds.
          ctf_put32 (q + 8, (uint32_t) size);
          q += CTF_STYPE_SIZE;
        }
      const unsigned char *d = p + step;
      switch (kind)
        {
        case CTF_K_ARRAY:
          ctf_put32 (q, ctf_get16 (d));
          ctf_put32 (q + 4, ctf_get16 (d + 2));
          ctf_put32 (q + 8, ctf_get32 (d + 4));
          q += 12;
          break;
        case CTF_K_FUNCTION:
          for (uint32_t i = 0; i < vlen; i++)
            ctf_put32 (q + 4 * i, ctf_get16 (d + 2 * i));
          q += 4 * ((size_t) vlen + (vlen & 1));
          break;
        case CTF_K_STRUCT:
        case CTF_K_UNION:
          {
            // The two limits differ, so a struct may have large members in the old form and small
            // ones in the new. Its members then shrink from 16 to 12 bytes.
            bool olarge = size >= CTF_V1_LSTRUCT_THRESH, nlarge = size >= CTF_LSTRUCT_THRESH;
            for (uint32_t i = 0; i < vlen; i++)
              {
                const unsigned char *m = d + (olarge ? 16 : 8) * (size_t) i;
                uint32_t name = ctf_get32 (m), type = ctf_get16 (m + 4);
                uint64_t off = olarge ? (uint64_t) ctf_get32 (m + 8) << 32 | ctf_get32 (m + 12) : ctf_get16 (m + 6);
                ctf_put32 (q, name);
                if (nlarge)
                  {
                    // In the large form the type sits between the two halves of the offset, high
                    // half first.
                    ctf_put32 (q + 4, (uint32_t) (off >> 32));
                    ctf_put32 (q + 8, type);
                    ctf_put32 (q + 12, (uint32_t) off);
                    q += 16;
                  }
                else
                  {
                    ctf_put32 (q + 4, (uint32_t) off);
                    ctf_put32 (q + 8, type);
                    q += 12;
                  }
              }
          }
          break;
        default:
          // The remaining kinds have the same data in both layouts, or none at all.
          memcpy (q, d, (size_t) ov);
          q += ov;
          break;
        }
      p += step + (size_t) ov;
    }
  // Both passes must agree to the byte. Otherwise the new buffer is dropped before the header or
  // the body has been touched.
  if (!ctf_assert (fp, q == nbuf + nstroff))
    {
      free (nbuf);
      return CTF_ERR_INTERNAL;
    }

  hp->cth_stroff = (uint32_t) nstroff;
  hp->cth_preamble.ctp_version = CTF_VERSION_2;
  fp->ctf_version = CTF_VERSION_2;
  fp->ctf_vers_ops = &ctf_version_ops[CTF_VERSION_2];
  // Type ids were copied with their values unchanged, so the version-1 limit must stay in force
  // although the version now reads 2.
  fp->ctf_parmax = CTF_V1_MAX_PTYPE;
  // The old body may lie in this block, so it is freed only after both passes have read it. The
  // header must not lie in it, as ctf_set_base still receives it. The new buffer now belongs to
  // the dictionary.
  free (fp->ctf_dynbase);
  fp->ctf_dynbase = nbuf;
  fp->ctf_size = (size_t) (olen + growth);
  ctf_set_base (fp, hp, nbuf);
  return 0;
}
