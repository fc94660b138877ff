// The DWARF expression decoder: one operation after another, names and
// operands separated by "; ". Used for location and value attributes,
// location-list entries and call-frame expressions (version -1).
#include "dwarf.h"
#include "dwarf2-names.h"

namespace
{
// Asks the optional lookup hook first and falls back to a plain "r" plus number, so the result is
// non-null even when no hook is set or the hook does not know the register.
const char *
register_name (uint64_t reg)
{
  // The fallback text lives in one static buffer that the next fallback overwrites. Use the
  // returned name before asking for another; two calls in one printf could show the same text
  // twice.
  static char buffer[64];
  const char *name = nullptr;
  // The range test comes before the narrowing cast. Without it a number such as 0x100000003 would
  // be cut to 3 and get the name of an unrelated register.
  if (dwarf_register_name_lookup != nullptr && reg <= UINT32_MAX)
    name = dwarf_register_name_lookup (static_cast<unsigned> (reg));
  if (name != nullptr)
    return name;
  snprintf (buffer, sizeof buffer, "r%d", static_cast<int> (reg));
  return buffer;
}

// Prints up to LENGTH bytes before END as "%lx " and moves past them.
void
print_bytes (const unsigned char *&p, uint64_t length, const unsigned char *end)
{
  // The length comes from the input and may claim more than is there: with a length of 5 and 3
  // bytes left, three are printed and the caller's cursor stops at end.
  while (length > 0 && p < end)
    {
      printf ("%lx ", static_cast<unsigned long> (*p++));
      length--;
    }
}
}  // namespace

// Walks the bytes once from start to end, printing to stdout without a final newline. The result
// tells whether DW_OP_fbreg was met, here or in a nested entry-value block; it does not report
// success, and an early stop returns what was found so far.
bool
display_location_expr (const unsigned char *data, unsigned pointer_size, unsigned offset_size, int dwarf_version,
                        uint64_t length, uint64_t cu_offset, const dwarf_section_info *section)
{
  bool uses_fb = false;
  // The signed view rejects zero as well as huge lengths with the top bit set, before the length
  // is added to the pointer.
  if (static_cast<int64_t> (length) <= 0 || data == nullptr)
    return false;
  const unsigned char *end = data + length;
  bool in_frame = dwarf_version == -1;
  // DWARF 2 gave references to other units the size of an address, later versions the size of an
  // offset. With 8-byte pointers and 4-byte offsets, version 2 reads 8 bytes and version 4 reads
  // 4.
  unsigned ref_size = dwarf_version == 2 ? pointer_size : offset_size;
  auto ul = [] (uint64_t v) { return static_cast<unsigned long> (v); };
  auto sl = [] (int64_t v) { return static_cast<long> (v); };
  while (data < end)
    {
      unsigned op = *data++;
      const char *name = dw_op_name (op);
      switch (op)
        {
        case 0x03:
          printf ("DW_OP_addr: %lx", ul (byte_get_inc (data, pointer_size, end)));
          break;
        case 0x08:
          printf ("DW_OP_const1u: %lu", ul (byte_get_inc (data, 1, end)));
          break;
        case 0x09:
          printf ("DW_OP_const1s: %ld", sl (byte_get_signed_inc (data, 1, end)));
          break;
        case 0x0a:
          printf ("DW_OP_const2u: %lu", ul (byte_get_inc (data, 2, end)));
          break;
        case 0x0b:
          printf ("DW_OP_const2s: %ld", sl (byte_get_signed_inc (data, 2, end)));
          break;
        case 0x0c:
          printf ("DW_OP_const4u: %lu", ul (byte_get_inc (data, 4, end)));
          break;
        case 0x0d:
          printf ("DW_OP_const4s: %ld", sl (byte_get_signed_inc (data, 4, end)));
          break;
        case 0x0e:
          printf ("DW_OP_const8u: %lu", ul (byte_get_inc (data, 8, end)));
          break;
        case 0x0f:
          printf ("DW_OP_const8s: %ld", sl (byte_get_signed_inc (data, 8, end)));
          break;
        case 0x10:
          printf ("DW_OP_constu: %lu", ul (read_uleb (data, end)));
          break;
        case 0x11:
          printf ("DW_OP_consts: %ld", sl (read_sleb (data, end)));
          break;
        case 0x15:
          printf ("DW_OP_pick: %lu", ul (byte_get_inc (data, 1, end)));
          break;
        case 0x23:
          printf ("DW_OP_plus_uconst: %lu", ul (read_uleb (data, end)));
          break;
        case 0x28:
          // Branch distances are only printed, never followed, so decoding stays linear whatever
          // the jump target is.
          printf ("DW_OP_bra: %ld", sl (byte_get_signed_inc (data, 2, end)));
          break;
        case 0x2f:
          printf ("DW_OP_skip: %ld", sl (byte_get_signed_inc (data, 2, end)));
          break;
        case 0x90:
          {
            uint64_t reg = read_uleb (data, end);
            printf ("DW_OP_regx: %lu (%s)", ul (reg), register_name (reg));
          }
          break;
        case 0x91:
          uses_fb = true;
          printf ("DW_OP_fbreg: %ld", sl (read_sleb (data, end)));
          break;
        case 0x92:
          {
            // The register is read in its own statement because C++ does not fix the order in
            // which printf arguments are evaluated, and the offset must be read after it.
            uint64_t reg = read_uleb (data, end);
            const char *reg_name = register_name (reg);
            printf ("DW_OP_bregx: %lu (%s) %ld", ul (reg), reg_name, sl (read_sleb (data, end)));
          }
          break;
        case 0x93:
          printf ("DW_OP_piece: %lu", ul (read_uleb (data, end)));
          break;
        case 0x94:
          printf ("DW_OP_deref_size: %lu", ul (byte_get_inc (data, 1, end)));
          break;
        case 0x95:
          printf ("DW_OP_xderef_size: %lu", ul (byte_get_inc (data, 1, end)));
          break;
        case 0x98:
          // The operand is relative to the unit, so cu_offset is added: 0x20 in a unit at 0x100
          // prints as <0x120>.
          printf ("DW_OP_call2: <%#lx>", ul (byte_get_signed_inc (data, 2, end) + cu_offset));
          break;
        case 0x99:
          printf ("DW_OP_call4: <%#lx>", ul (byte_get_signed_inc (data, 4, end) + cu_offset));
          break;
        case 0x9a:
          if (in_frame)
            {
              // The operand is left unread, so the following bytes can't be taken as operations
              // and decoding ends here.
              printf ("(DW_OP_call_ref in frame info)");
              return uses_fb;
            }
          printf ("DW_OP_call_ref: <%#lx>", ul (byte_get_inc (data, ref_size, end)));
          break;
        case 0x9d:
          printf ("DW_OP_bit_piece: ");
          // Two separate calls keep the reads in stream order, size before offset.
          printf ("size: %lu ", ul (read_uleb (data, end)));
          printf ("offset: %lu ", ul (read_uleb (data, end)));
          break;
        case 0x9e:
          {
            uint64_t size = read_uleb (data, end);
            printf ("DW_OP_implicit_value");
            // This shows the declared size; print_bytes may list fewer bytes if the expression
            // ends first.
            printf ("%c%lu byte block: ", ' ', ul (size));
            print_bytes (data, size, end);
          }
          break;
        case 0xa0:
        case 0xf2:
          if (in_frame)
            {
              printf ("(%s in frame info)", name);
              return uses_fb;
            }
          {
            uint64_t ref = byte_get_inc (data, ref_size, end);
            printf ("%s: <%#lx> %ld", name, ul (ref), sl (read_sleb (data, end)));
          }
          break;
        case 0xa1:
          printf ("DW_OP_addrx <%#lx>", ul (read_uleb (data, end)));
          break;
        case 0xa3:
        case 0xf3:
          {
            uint64_t size = read_uleb (data, end);
            // Clamping keeps both the nested decode and the later skip inside this expression: a
            // size of 10 with 4 bytes left becomes 4.
            if (size > static_cast<uint64_t> (end - data))
              size = static_cast<uint64_t> (end - data);
            printf ("%s: (", name);
            // The nested call works on its own copy of the pointer, hence the explicit skip below.
            // Even if it stops early at an unknown operation, the outer loop resumes right after
            // the block.
            if (display_location_expr (data, pointer_size, offset_size, dwarf_version, size, cu_offset, section))
              uses_fb = true;
            printf (")");
            data += size;
          }
          break;
        case 0xa4:
        case 0xf4:
          {
            uint64_t type = read_uleb (data, end);
            printf ("%s: <%#lx> ", name, ul (type + cu_offset));
            uint64_t size = byte_get_inc (data, 1, end);
            printf ("%c%lu byte block: ", ' ', ul (size));
            print_bytes (data, size, end);
          }
          break;
        case 0xa5:
        case 0xf5:
          {
            uint64_t reg = read_uleb (data, end);
            printf ("%s: %lu (%s)", name, ul (reg), register_name (reg));
            printf (" <%#lx>", ul (read_uleb (data, end) + cu_offset));
          }
          break;
        case 0xa6:
        case 0xf6:
          printf ("%s: %ld", name, sl (static_cast<int64_t> (byte_get_inc (data, 1, end))));
          printf (" <%#lx>", ul (read_uleb (data, end) + cu_offset));
          break;
        case 0xa8:
        case 0xf7:
        case 0xa9:
        case 0xf9:
          {
            uint64_t type = read_uleb (data, end);
            // Type 0 stands for the generic type, not an entry in the unit, so it must not be
            // shifted. With cu_offset 0x100, 0x2a prints as <0x12a> but 0 stays 0.
            printf ("%s <%#lx>", name, ul (type != 0 ? type + cu_offset : 0));
          }
          break;
        case 0xe0:
          printf ("DW_OP_GNU_push_tls_address or DW_OP_HP_unknown");
          break;
        case 0xf1:
          {
            int encoding = static_cast<int> (byte_get_inc (data, 1, end));
            uint64_t address = read_encoded_value (data, encoding, section, end);
            // Two hex digits per address byte, so 8-byte pointers give 16 digits; an unknown size
            // of 0 falls back to 4.
            int width = pointer_size == 0 ? 4 : static_cast<int> (2 * pointer_size);
            // Drops bits above the address size, so a 4-byte value sign-extended from -16 prints
            // as fffffff0. Size 8 is excluded because shifting by 64 is undefined, and size 0
            // because its mask would clear everything.
            if (pointer_size > 0 && pointer_size < 8)
              address &= (uint64_t (1) << (8 * pointer_size)) - 1;
            printf ("DW_OP_GNU_encoded_addr: fmt:%02x addr:", encoding);
            printf ("%0*lx", width, ul (address));
          }
          break;
        case 0xfa:
          printf ("DW_OP_GNU_parameter_ref: <%#lx>", ul (byte_get_inc (data, 4, end) + cu_offset));
          break;
        case 0xfb:
          printf ("DW_OP_GNU_addr_index <%#lx>", ul (read_uleb (data, end)));
          break;
        case 0xfc:
          printf ("DW_OP_GNU_const_index <%#lx>", ul (read_uleb (data, end)));
          break;
        case 0xfd:
          if (in_frame)
            {
              printf ("(DW_OP_GNU_variable_value in frame info)");
              return uses_fb;
            }
          printf ("DW_OP_GNU_variable_value: <%#lx>", ul (byte_get_inc (data, ref_size, end)));
          break;
        default:
          // These three ranges carry their number in the opcode itself: 0x35 is lit5, 0x53 is reg3
          // and 0x72 is breg2, the last followed by a signed offset.
          if (op >= 0x30 && op <= 0x4f)
            printf ("DW_OP_lit%d", op - 0x30);
          else if (op >= 0x50 && op <= 0x6f)
            printf ("DW_OP_reg%d (%s)", op - 0x50, register_name (op - 0x50));
          else if (op >= 0x70 && op <= 0x8f)
            {
              int64_t offset = read_sleb (data, end);
              printf ("DW_OP_breg%d (%s): %ld", op - 0x70, register_name (op - 0x70), sl (offset));
            }
          // Operations without operands print their name alone; 0xa2 and
          // 0xa7 have names but no decoding, so they count as unknown.
          else if (name != nullptr && op != 0xa2 && op != 0xa7 && op != 0xea)
            printf ("%s", name);
          else if (op <= 0xdf)
            {
              // The operand length of an unknown operation can't be known, so going on would
              // misread operands as operations.
              printf ("(Unknown location op %#x)", op);
              return uses_fb;
            }
          else
            {
              // Unnamed opcodes from 0xe0 up end here, and so does 0xea even when it has a name.
              printf ("(User defined location op %#x)", op);
              return uses_fb;
            }
          break;
        }
      // Separates operations only while bytes remain, so the output has no trailing "; ".
      if (data < end)
        printf ("; ");
    }
  return uses_fb;
}
