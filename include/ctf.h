// CTF (Compact C Type Format) constants and on-disk records, shared by the
// CTF library, the dumper and the linker.
//
// A dictionary is a header followed by a body of eight sections in a fixed
// order: labels, data objects, function info, object index, function index,
// variables, types, strings. Versions 1 to 3 have a 40-byte header, version 4
// a 52-byte one; readers widen the short form. Offsets in the header count
// from the first byte of the body.
#pragma once

#include <cstdint>

inline constexpr uint16_t CTF_MAGIC = 0xdff2;
inline constexpr uint16_t CTF_MAGIC_SWAPPED = 0xf2df;

inline constexpr unsigned CTF_VERSION_1 = 1;
inline constexpr unsigned CTF_VERSION_2 = 2;
inline constexpr unsigned CTF_VERSION_3 = 3;
inline constexpr unsigned CTF_VERSION_4 = 4;
inline constexpr unsigned CTF_VERSION = CTF_VERSION_4;

// Header flags.
inline constexpr unsigned CTF_F_COMPRESS = 0x1;
inline constexpr unsigned CTF_F_NEWFUNCINFO = 0x2;
inline constexpr unsigned CTF_F_IDXSORTED = 0x4;
inline constexpr unsigned CTF_F_DYNSTR = 0x8;
inline constexpr unsigned CTF_F_MAX = CTF_F_COMPRESS | CTF_F_NEWFUNCINFO | CTF_F_IDXSORTED | CTF_F_DYNSTR;

struct ctf_preamble_t
{
  uint16_t ctp_magic;
  uint8_t ctp_version;
  uint8_t ctp_flags;
};

// The 52-byte header of version 4, the form every reader works with.
struct ctf_header_t
{
  ctf_preamble_t cth_preamble;
  uint32_t cth_parlabel;
  uint32_t cth_parname;
  uint32_t cth_cuname;
  uint32_t cth_lbloff;
  uint32_t cth_objtoff;
  uint32_t cth_funcoff;
  uint32_t cth_objtidxoff;
  uint32_t cth_funcidxoff;
  uint32_t cth_varoff;
  uint32_t cth_typeoff;
  uint32_t cth_stroff;
  uint32_t cth_strlen;
};
static_assert (sizeof (ctf_header_t) == 52);

// The 40-byte header of versions 1 to 3.
struct ctf_header_v2_t
{
  ctf_preamble_t cth_preamble;
  uint32_t cth_parlabel;
  uint32_t cth_parname;
  uint32_t cth_lbloff;
  uint32_t cth_objtoff;
  uint32_t cth_funcoff;
  uint32_t cth_varoff;
  uint32_t cth_typeoff;
  uint32_t cth_stroff;
  uint32_t cth_strlen;
};
static_assert (sizeof (ctf_header_v2_t) == 40);

// Type kinds.
inline constexpr unsigned CTF_K_UNKNOWN = 0;
inline constexpr unsigned CTF_K_INTEGER = 1;
inline constexpr unsigned CTF_K_FLOAT = 2;
inline constexpr unsigned CTF_K_POINTER = 3;
inline constexpr unsigned CTF_K_ARRAY = 4;
inline constexpr unsigned CTF_K_FUNCTION = 5;
inline constexpr unsigned CTF_K_STRUCT = 6;
inline constexpr unsigned CTF_K_UNION = 7;
inline constexpr unsigned CTF_K_ENUM = 8;
inline constexpr unsigned CTF_K_FORWARD = 9;
inline constexpr unsigned CTF_K_TYPEDEF = 10;
inline constexpr unsigned CTF_K_VOLATILE = 11;
inline constexpr unsigned CTF_K_CONST = 12;
inline constexpr unsigned CTF_K_RESTRICT = 13;
inline constexpr unsigned CTF_K_SLICE = 14;
inline constexpr unsigned CTF_K_MAX = 63;

// The info word of versions 2 to 4: kind in bits 26-31, root flag in bit 25,
// member count in bits 0-23.
constexpr uint32_t
ctf_type_info (unsigned kind, unsigned root, uint32_t vlen)
{
  return (uint32_t) kind << 26 | (uint32_t) (root ? 1 : 0) << 25 | (vlen & 0xffffff);
}
inline constexpr uint32_t CTF_MAX_VLEN = 0xffffff;

// Type records of versions 2 to 4: 12 bytes, or 20 when the size word is
// CTF_LSIZE_SENT and the size follows as two words.
inline constexpr uint32_t CTF_LSIZE_SENT = 0xffffffff;
inline constexpr uint32_t CTF_MAX_SIZE = 0xfffffffe;
struct ctf_type_t
{
  uint32_t ctt_name;
  uint32_t ctt_info;
  uint32_t ctt_size;       // or ctt_type
  uint32_t ctt_lsizehi;
  uint32_t ctt_lsizelo;
};
inline constexpr unsigned CTF_STYPE_SIZE = 12;
inline constexpr unsigned CTF_LTYPE_SIZE = 20;

// Version 1: 8 bytes, or 16 with 0xffff as the size word.
inline constexpr uint16_t CTF_V1_LSIZE_SENT = 0xffff;
inline constexpr unsigned CTF_V1_STYPE_SIZE = 8;
inline constexpr unsigned CTF_V1_LTYPE_SIZE = 16;
inline constexpr unsigned CTF_V1_MAX_VLEN = 0x3ff;

// Struct members: the small form while the struct is below this size.
inline constexpr uint64_t CTF_LSTRUCT_THRESH = 0x20000000;
inline constexpr uint64_t CTF_V1_LSTRUCT_THRESH = 8192;

struct ctf_member_t
{
  uint32_t ctm_name;
  uint32_t ctm_offset;
  uint32_t ctm_type;
};
struct ctf_lmember_t
{
  uint32_t ctlm_name;
  uint32_t ctlm_offsethi;
  uint32_t ctlm_type;
  uint32_t ctlm_offsetlo;
};
static_assert (sizeof (ctf_member_t) == 12 && sizeof (ctf_lmember_t) == 16);

struct ctf_enum_t
{
  uint32_t cte_name;
  int32_t cte_value;
};
struct ctf_array_t
{
  uint32_t cta_contents;
  uint32_t cta_index;
  uint32_t cta_nelems;
};
struct ctf_slice_t
{
  uint32_t cts_type;
  uint16_t cts_offset;
  uint16_t cts_bits;
};
struct ctf_varent_t
{
  uint32_t ctv_name;
  uint32_t ctv_type;
};
struct ctf_lblent_t
{
  uint32_t ctl_label;
  uint32_t ctl_type;
};
static_assert (sizeof (ctf_slice_t) == 8 && sizeof (ctf_array_t) == 12);

// Encoding word of integers and floats.
constexpr uint32_t ctf_int_encoding (uint32_t word) { return word >> 24; }
constexpr uint32_t ctf_int_offset (uint32_t word) { return (word >> 16) & 0xff; }
constexpr uint32_t ctf_int_bits (uint32_t word) { return word & 0xffff; }

// Integer format flags and float codes as producers write them.
inline constexpr unsigned CTF_INT_SIGNED = 0x1;
inline constexpr unsigned CTF_INT_CHAR = 0x2;
inline constexpr unsigned CTF_INT_BOOL = 0x4;
inline constexpr unsigned CTF_FP_SINGLE = 1;
inline constexpr unsigned CTF_FP_DOUBLE = 2;
inline constexpr unsigned CTF_FP_LDOUBLE = 6;

// String references: bit 31 selects the external string table.
inline constexpr uint32_t CTF_STRTAB_EXTERNAL = 0x80000000;
constexpr bool ctf_name_is_external (uint32_t ref) { return (ref & CTF_STRTAB_EXTERNAL) != 0; }
constexpr uint32_t ctf_name_offset (uint32_t ref) { return ref & 0x7fffffff; }

// The largest type index of a parent: ids above it belong to a child.
inline constexpr uint32_t CTF_MAX_PTYPE = 0x7fffffff;
inline constexpr uint32_t CTF_V1_MAX_PTYPE = 0x7fff;

// Data models.
inline constexpr int CTF_MODEL_ILP32 = 1;
inline constexpr int CTF_MODEL_LP64 = 2;
