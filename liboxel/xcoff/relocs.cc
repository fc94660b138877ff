// XCOFF relocation kinds. An entry's type indexes the table of its width;
// a 16-bit size byte on the 26-bit branch types (and a 32-bit one on the
// 64-bit R_POS and R_NEG) picks the narrower variants kept at the table's
// otherwise unused rows. The dumper prints names from these rows, and the
// linker checks values with the overflow rules below.
#include "xcoff-relocs.h"

#include <strings.h>

namespace
{
constexpr uint64_t all = ~uint64_t (0);

constexpr reloc_howto_type
howto (uint32_t type, unsigned bytes, unsigned bits, unsigned shift, complain_overflow rule, bool pcrel,
       bool negate, uint64_t src, uint64_t dst, const char *name, bool in_place = true)
{
  reloc_howto_type h {};
  h.howto_type = type;
  h.field_size = bytes;
  h.field_bits = bits;
  h.right_shift = shift;
  h.bit_position = 0;
  h.overflow_rule = rule;
  h.negate = negate;
  h.pc_relative = pcrel;
  h.partial_in_place = in_place;
  h.source_mask = src;
  h.destination_mask = dst;
  h.howto_name = name;
  return h;
}

// An empty row has no name, so name lookup passes over it, and a zero destination mask, so
// xcoff_rtype2howto returns it whatever the size byte says.
constexpr reloc_howto_type
empty (uint32_t type)
{
  return howto (type, 0, 0, 0, OVERFLOW_NONE, false, false, 0, 0, nullptr, false);
}

constexpr auto B = OVERFLOW_BITFIELD;
constexpr auto S = OVERFLOW_SIGNED;
constexpr auto N = OVERFLOW_NONE;

// Rows 3 to 11, equal in both widths. A row's position is its index, so the order and the empty
// rows matter. The TOC rows have source mask 0 because the old field is replaced, not added to;
// 0x3fffffc spares the opcode and the low two bits of a branch.
#define XCOFF_COMMON_ROWS                                                                          \
  howto (3, 2, 16, 0, B, false, false, 0, 0xffff, "R_TOC"),                                                 \
    howto (4, 2, 16, 0, B, false, false, 0, 0xffff, "R_TRL"),                                               \
    howto (5, 2, 16, 0, B, false, false, 0, 0xffff, "R_GL"),                                                \
    howto (6, 2, 16, 0, B, false, false, 0, 0xffff, "R_TCL"), empty (7),                                    \
    howto (8, 4, 26, 0, B, false, false, 0x3fffffc, 0x3fffffc, "R_BA_26"), empty (9),                       \
    howto (10, 4, 26, 0, S, true, false, 0x3fffffc, 0x3fffffc, "R_BR"), empty (11)

// Rows 28 to 30 hold the 16-bit forms of types 8, 26 and 24, so the type in a row may differ from
// its index. xcoff_rtype2howto and the code lookup reach them by fixed numbers.
constexpr reloc_howto_type table32[50] = {
  howto (0, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_POS"),
  howto (1, 4, 32, 0, B, false, true, 0xffffffff, 0xffffffff, "R_NEG"),
  howto (2, 4, 32, 0, S, true, false, 0xffffffff, 0xffffffff, "R_REL"),
  XCOFF_COMMON_ROWS,
  howto (12, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_RL"),
  howto (13, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_RLA"),
  empty (14),
  howto (15, 1, 1, 0, N, false, false, 0, 0, "R_REF", false),
  empty (16), empty (17), empty (18),
  howto (19, 2, 16, 0, B, false, false, 0, 0xffff, "R_TRLA"),
  howto (20, 4, 32, 1, B, false, false, 0xffffffff, 0xffffffff, "R_RRTBI"),
  howto (21, 4, 32, 1, B, false, false, 0xffffffff, 0xffffffff, "R_RRTBA"),
  howto (22, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_CAI"),
  howto (23, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_CREL"),
  howto (24, 4, 26, 0, B, false, false, 0x3fffffc, 0x3fffffc, "R_RBA"),
  howto (25, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_RBAC"),
  howto (26, 4, 26, 0, S, false, false, 0x3fffffc, 0x3fffffc, "R_RBR_26"),
  howto (27, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_RBRC"),
  howto (8, 2, 16, 0, B, false, false, 0xfffc, 0xfffc, "R_BA_16"),
  howto (26, 2, 16, 0, S, true, false, 0xfffc, 0xfffc, "R_RBR_16"),
  howto (24, 2, 16, 0, S, false, false, 0xffff, 0xffff, "R_RBA_16"),
  empty (31),
  howto (32, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLS"),
  howto (33, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLS_IE"),
  howto (34, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLS_LD"),
  howto (35, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLS_LE"),
  howto (36, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLSM"),
  howto (37, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_TLSML"),
  empty (38), empty (39), empty (40), empty (41), empty (42), empty (43), empty (44), empty (45), empty (46),
  empty (47),
  howto (48, 2, 16, 16, B, false, false, 0, 0xffff, "R_TOCU"),
  howto (49, 2, 16, 0, N, false, false, 0, 0xffff, "R_TOCL"),
};

// The rows are not parallel to table32: 28 holds the 32-bit R_POS, which moves the 16-bit branch
// forms to 29 to 31, and the 32-bit R_NEG sits at 38, past the TLS rows.
constexpr reloc_howto_type table64[50] = {
  howto (0, 8, 64, 0, B, false, false, all, all, "R_POS_64"),
  howto (1, 8, 64, 0, B, false, true, all, all, "R_NEG"),
  howto (2, 8, 64, 0, S, true, false, all, all, "R_REL"),
  XCOFF_COMMON_ROWS,
  howto (12, 8, 64, 0, B, false, false, all, all, "R_RL"),
  howto (13, 8, 64, 0, B, false, false, all, all, "R_RLA"),
  empty (14),
  howto (15, 1, 1, 0, N, false, false, 0, 0, "R_REF", false),
  empty (16), empty (17), empty (18),
  howto (19, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_TRLA"),
  howto (20, 4, 32, 1, B, false, false, 0xffffffff, 0xffffffff, "R_RRTBI"),
  howto (21, 4, 32, 1, B, false, false, 0xffffffff, 0xffffffff, "R_RRTBA"),
  howto (22, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_CAI"),
  howto (23, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_CREL"),
  howto (24, 4, 26, 0, B, false, false, 0x3fffffc, 0x3fffffc, "R_RBA"),
  howto (25, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_RBAC"),
  howto (26, 4, 26, 0, S, false, false, 0x3fffffc, 0x3fffffc, "R_RBR_26"),
  howto (27, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_RBRC"),
  howto (0, 4, 32, 0, B, false, false, 0xffffffff, 0xffffffff, "R_POS_32"),
  howto (8, 2, 16, 0, B, false, false, 0xfffc, 0xfffc, "R_BA_16"),
  howto (26, 2, 16, 0, S, true, false, 0xfffc, 0xfffc, "R_RBR_16"),
  howto (24, 2, 16, 0, B, false, false, 0xffff, 0xffff, "R_RBA_16"),
  howto (32, 8, 64, 0, B, false, false, all, all, "R_TLS"),
  howto (33, 8, 64, 0, B, false, false, all, all, "R_TLS_IE"),
  howto (34, 8, 64, 0, B, false, false, all, all, "R_TLS_LD"),
  howto (35, 8, 64, 0, B, false, false, all, all, "R_TLS_LE"),
  howto (36, 8, 64, 0, B, false, false, all, all, "R_TLSM"),
  howto (37, 8, 64, 0, B, false, false, all, all, "R_TLSML"),
  howto (1, 4, 32, 0, B, false, true, all, all, "R_NEG_32"),
  empty (39), empty (40), empty (41), empty (42), empty (43), empty (44), empty (45), empty (46), empty (47),
  howto (48, 2, 16, 16, B, false, false, 0, 0xffff, "R_TOCU"),
  howto (49, 2, 16, 0, N, false, false, 0, 0xffff, "R_TOCL"),
};

// These catch a row added or dropped above, which would shift the indexes after it.
static_assert (table32[29].howto_type == 26 && table64[30].howto_type == 26);
static_assert (table32[49].howto_type == 49 && table64[49].howto_type == 49);
static_assert (table64[38].howto_type == 1 && table64[28].howto_type == 0);

// A linear search that ignores case and returns the first match, or null. Nameless rows must be
// skipped because strcasecmp cannot take a null pointer.
const reloc_howto_type *
name_lookup (const reloc_howto_type *table, const char *name)
{
  for (unsigned i = 0; i < 50; i++)
    if (table[i].howto_name != nullptr && strcasecmp (table[i].howto_name, name) == 0)
      return &table[i];
  return nullptr;
}
}

const reloc_howto_type *const xcoff_howto_table = table32;
const reloc_howto_type *const xcoff64_howto_table = table64;

// Returns a pointer into the shared table, or null when the type is out of range or the size byte
// does not fit the row. The row is first taken from the type, then redirected by width, then
// verified.
const reloc_howto_type *
xcoff_rtype2howto (bool is64, const internal_reloc *rel)
{
  if (rel->r_type >= 50)
    return nullptr;
  const reloc_howto_type *table = is64 ? table64 : table32;
  // n is the width minus one, so 15 below means 16 bits and 31 means 32.
  unsigned n = rel->r_size & (is64 ? 0x3f : 0x1f);
  unsigned index = rel->r_type;
  if (n == 15)
    {
      if (rel->r_type == 8)
        index = is64 ? 29 : 28;
      else if (rel->r_type == 26)
        index = is64 ? 30 : 29;
      else if (rel->r_type == 24)
        index = is64 ? 31 : 30;
    }
  else if (is64 && n == 31)
    {
      // Rows 0 and 1 of table64 are 64 bits wide, so their 32-bit forms need rows of their own. In
      // table32 the same size byte already matches rows 0 and 1.
      if (rel->r_type == 0)
        index = 28;
      else if (rel->r_type == 1)
        index = 38;
    }
  const reloc_howto_type *h = &table[index];
  // Type 10 with a 16-bit size byte has no narrower row, keeps row 10 and fails here, 26 against
  // 16. Rows with destination mask 0 store nothing and are exempt, which lets R_REF through with
  // any size.
  if (h->destination_mask != 0 && h->field_bits != n + 1)
    return nullptr;
  return h;
}

// Maps generic codes to rows by number, so the numbers must follow table32's layout. A code with
// no case here, such as OXEL_RELOC_64, gives null.
const reloc_howto_type *
xcoff_reloc_type_lookup (oxel *, oxel_reloc_code_real_type code)
{
  switch (code)
    {
    case OXEL_RELOC_PPC_B26: return &table32[10];
    case OXEL_RELOC_PPC_BA26: return &table32[8];
    case OXEL_RELOC_PPC_TOC16: return &table32[3];
    case OXEL_RELOC_PPC_TOC16_LO: return &table32[49];
    case OXEL_RELOC_PPC_TOC16_HI: return &table32[48];
    case OXEL_RELOC_PPC_B16: return &table32[29];
    case OXEL_RELOC_PPC_BA16: return &table32[28];
    case OXEL_RELOC_32:
    case OXEL_RELOC_CTOR: return &table32[0];
    case OXEL_RELOC_NONE: return &table32[15];
    case OXEL_RELOC_PPC_NEG: return &table32[1];
    case OXEL_RELOC_PPC_TLSGD: return &table32[32];
    case OXEL_RELOC_PPC_TLSIE: return &table32[33];
    case OXEL_RELOC_PPC_TLSLD: return &table32[34];
    case OXEL_RELOC_PPC_TLSLE: return &table32[35];
    case OXEL_RELOC_PPC_TLSM: return &table32[36];
    case OXEL_RELOC_PPC_TLSML: return &table32[37];
    default: return nullptr;
    }
}

// The 16-bit branches are one row further on than in table32, and the plain 32-bit code takes row
// 28 because row 0 is the 64-bit form.
const reloc_howto_type *
xcoff64_reloc_type_lookup (oxel *, oxel_reloc_code_real_type code)
{
  switch (code)
    {
    case OXEL_RELOC_PPC_B26: return &table64[10];
    case OXEL_RELOC_PPC_BA26: return &table64[8];
    case OXEL_RELOC_PPC_TOC16: return &table64[3];
    case OXEL_RELOC_PPC_TOC16_LO: return &table64[49];
    case OXEL_RELOC_PPC_TOC16_HI: return &table64[48];
    case OXEL_RELOC_PPC_B16: return &table64[30];
    case OXEL_RELOC_PPC_BA16: return &table64[29];
    case OXEL_RELOC_32:
    case OXEL_RELOC_CTOR: return &table64[28];
    case OXEL_RELOC_64: return &table64[0];
    case OXEL_RELOC_NONE: return &table64[15];
    case OXEL_RELOC_PPC_NEG: return &table64[1];
    case OXEL_RELOC_PPC64_TLSGD: return &table64[32];
    case OXEL_RELOC_PPC64_TLSIE: return &table64[33];
    case OXEL_RELOC_PPC64_TLSLD: return &table64[34];
    case OXEL_RELOC_PPC64_TLSLE: return &table64[35];
    case OXEL_RELOC_PPC64_TLSM: return &table64[36];
    case OXEL_RELOC_PPC64_TLSML: return &table64[37];
    default: return nullptr;
    }
}

const reloc_howto_type *
xcoff_reloc_name_lookup (oxel *, const char *name)
{
  return name_lookup (table32, name);
}

const reloc_howto_type *
xcoff64_reloc_name_lookup (oxel *, const char *name)
{
  return name_lookup (table64, name);
}

// ---------------------------------------------------------------------------
// Overflow rules. B is the address width of the input's machine, X the
// computed value, V the contents' field holding the addend.

namespace
{
uint64_t
low_bits (unsigned k)
{
  return k >= 64 ? ~uint64_t (0) : (uint64_t (1) << k) - 1;
}
}

bool
xcoff_overflow_dont (unsigned, uint64_t, uint64_t, const reloc_howto_type *)
{
  return false;
}

// Accepts a value that fits the field either as unsigned or as signed. The field must be at least
// one bit wide because of the shift by k - 1.
bool
xcoff_overflow_bitfield (unsigned address_bits, uint64_t v, uint64_t x, const reloc_howto_type *h)
{
  unsigned k = h->field_bits, r = h->right_shift, p = h->bit_position;
  uint64_t field = low_bits (k);
  uint64_t a = x >> r;
  uint64_t b = (v & h->source_mask) >> p;
  uint64_t s = uint64_t (1) << (k - 1);
  if ((a & ~field) != 0)
    {
      // High bits are allowed when they merely extend the sign. For 16 bits 0xffffffffffff8000
      // passes and is cut to 0x8000, while 0x12345 and 0xffffffffffff7fff overflow.
      if ((x | ((s << r) - 1)) != ~uint64_t (0))
        return true;
      a &= field;
    }
  // A field that reaches the top of the address space may wrap, as address arithmetic does.
  if (k + r == address_bits)
    return false;
  uint64_t sum = a + b;
  // A sum that spills out of the field still fits when the operands have opposite signs: 0xfff0 +
  // 0x20 is -16 + 32. 0x9000 + 0x9000 has two negative operands and a positive 16-bit sum, so it
  // overflows.
  if (sum < a || (sum & ~field) != 0)
    return (~(a ^ b) & (a ^ sum) & s) != 0;
  return false;
}

bool
xcoff_overflow_signed (unsigned address_bits, uint64_t v, uint64_t x, const reloc_howto_type *h)
{
  unsigned k = h->field_bits, r = h->right_shift, p = h->bit_position;
  uint64_t address_mask = low_bits (std::max (k, address_bits));
  uint64_t a = (x & address_mask) >> r;
  uint64_t m = ~low_bits (k - 1);
  // The bits from the sign bit up must be all 0 or all 1 within the address width. For a 16-bit
  // field in 32-bit input 0xffff8000 passes and 0x8000 fails; for 26 bits 0x2000000 is the first
  // positive value to fail.
  if ((a & m) != 0 && (a & m) != ((address_mask >> r) & m))
    return true;
  uint64_t src = h->source_mask;
  // t is the top bit of the source mask, so 0xffff gives 0x8000. Subtracting twice that
  // sign-extends the addend: 0xfffc becomes -4. A full 64-bit mask gives t = 0 and needs no
  // extension.
  uint64_t t = (~src >> 1) & src;
  uint64_t b = v & src;
  if ((b & t) != 0)
    b -= 2 * t;
  b = (b & address_mask) >> p;
  uint64_t sum = a + b;
  // Overflow means equal signs going in and the other sign coming out: 0x7ff0 + 0x20 is 0x8010,
  // negative in 16 bits.
  return (~(a ^ b) & (a ^ sum) & (uint64_t (1) << (k - 1))) != 0;
}

// No sign is recognised here. ORing the operands with the sum catches a stray high bit in any of
// the three: for 16 bits 0xfff0 + 0x20 gives 0x10010 and overflows, though the bitfield rule
// accepts it.
bool
xcoff_overflow_unsigned (unsigned address_bits, uint64_t v, uint64_t x, const reloc_howto_type *h)
{
  unsigned k = h->field_bits, r = h->right_shift, p = h->bit_position;
  uint64_t address_mask = low_bits (std::max (k, address_bits));
  uint64_t a = (x & address_mask) >> r;
  uint64_t b = (v & h->source_mask & address_mask) >> p;
  uint64_t sum = (a + b) & address_mask;
  return ((a | b | sum) & ~low_bits (k)) != 0;
}

// Indexed by a description's overflow_rule, so the order must follow the values of that
// enumeration.
const xcoff_overflow_check xcoff_overflow_table[4] = {
  xcoff_overflow_dont, xcoff_overflow_bitfield, xcoff_overflow_signed, xcoff_overflow_unsigned};
