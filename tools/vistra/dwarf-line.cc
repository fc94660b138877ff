// Line-number programs of .debug_line and .debug_line.dwo: the header
// reader, the raw listing (one line per opcode) and the decoded table (one
// row per line-table row). The library has its own decoder for -l and
// tracel; these displays share only its constants and LEB128 reader.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2.h"
#include "xmem.h"

namespace
{
// Fixed-size fields at the start of a unit, filled by line_read_header in the order the section
// stores them. Both displays keep a copy after a full unit, so the struct holds plain values and
// no pointers into the section.
struct line_header
{
  // Bytes that follow the length field itself. When a relocation covers the field and the stored
  // value is too large, line_read_header puts the bytes left in the section here instead.
  uint64_t unit_length;
  // 4 for the 32-bit format, 8 when the unit opens with the 0xffffffff escape. It sets the width
  // of header_length and of string offsets such as DW_FORM_line_strp.
  unsigned offset_size;
  unsigned version;
  // Stored in the unit from version 5 on; for older units it keeps the 0 that line_read_header
  // starts with.
  unsigned address_size;
  unsigned segment_selector_size;
  // Printed by the raw listing only. Neither display uses it to find the first statement; both get
  // there by walking the opcode lengths and the tables.
  uint64_t header_length;
  unsigned min_insn_length;
  // Above 1 only for VLIW targets, where op_index counts the operations inside one instruction.
  // Versions 2 and 3 do not store it and get 1. It is never 0 once the header has been accepted,
  // because apply_operation_advance divides by it.
  unsigned max_ops_per_insn;
  unsigned default_is_stmt;
  // Read as a signed byte, so a special opcode can move the line backwards.
  int line_base;
  unsigned line_range;
  // First special opcode. The lengths array after the header holds opcode_base - 1 bytes, one for
  // each standard opcode from 1 up.
  unsigned opcode_base;
};

// The registers of the line-number state machine. Opcodes change them, and a row shows their
// values at that moment; reset_line_state gives the start values for a unit and after each end of
// sequence.
struct line_state_registers
{
  uint64_t address;
  // Operation within the instruction at address. It is kept as a remainder by max_ops_per_insn, a
  // one-byte field, so it fits 8 bits.
  uint8_t op_index;
  // Number of rows already shown since the address last moved. The first row at an address has
  // view 0, which prints as blank; the next at the same address has view 1.
  uint32_t view;
  uint32_t file;
  // Signed and free to go below zero in bad input; add_to_line makes it wrap rather than overflow.
  int32_t line;
  int is_stmt;
  // Last number given out in the raw file table, so that a later DW_LNE_define_file carries on the
  // numbering.
  int last_file_entry;
};

// One set of registers shared by both displays and their helpers. They run one after the other,
// and each resets it before the first statement of a unit, so nothing carries over between them.
line_state_registers line_state;

// The header of the last full unit each form read, for fragment sections.
line_header raw_saved_header, decoded_saved_header;

void
reset_line_state (const line_header &header)
{
  line_state.address = 0;
  line_state.view = 0;
  line_state.op_index = 0;
  line_state.file = 1;
  line_state.line = 1;
  line_state.is_stmt = header.default_is_stmt != 0;
  line_state.last_file_entry = 0;
}

// Tells a per-function piece such as .debug_line.text.foo, which has statements but no header,
// from a full section. Plain .debug_line fails the 12-character test for want of the last dot, and
// .debug_line.dwo is excluded by name because it holds full units.
bool
is_fragment (const dwarf_section_info *section)
{
  return strncmp (section->name, ".debug_line.", 12) == 0 && strcmp (section->name, ".debug_line.dwo") != 0;
}

// A name at P bounded by END: its length up to the NUL or END.
size_t
bounded_length (const unsigned char *p, const unsigned char *end)
{
  size_t room = bytes_left (p, end);
  // The search stops at END, so a name that lacks its NUL gets the whole remaining room as its
  // length. Callers that then add 1 for the NUL can land one past END and must compare with >=
  // END.
  const void *nul = memchr (p, 0, room);
  return nul == nullptr ? room : static_cast<size_t> (static_cast<const unsigned char *> (nul) - p);
}

// A ULEB128 that must fit 32 bits; a larger one is reported and cut.
uint32_t
read_uleb32 (const unsigned char *&p, const unsigned char *end)
{
  uint64_t value = read_uleb (p, end);
  if (value > 0xffffffff)
    report_error ("read LEB value is too large to store in destination variable\n");
  // The cut keeps the low 32 bits: 0x100000002 is reported and becomes 2. The reading position is
  // past the whole number either way.
  return static_cast<uint32_t> (value);
}

// The signed partner of read_uleb32, used for line advances: a value outside the int32_t range is
// reported, then reduced to its low 32 bits.
int32_t
read_sleb32 (const unsigned char *&p, const unsigned char *end)
{
  int64_t value = read_sleb (p, end);
  if (value < INT32_MIN || value > INT32_MAX)
    report_error ("read LEB value is too large to store in destination variable\n");
  return static_cast<int32_t> (value);
}

void
add_to_line (int64_t advance)
{
  line_state.line = static_cast<int32_t> (static_cast<uint32_t> (line_state.line) + static_cast<uint32_t> (advance));
}

// Moves the address by an operation advance as every advancing opcode
// does; answers the address change. A non-zero change resets the view.
uint64_t
apply_operation_advance (const line_header &header, uint64_t advance)
{
  uint64_t change;
  // With one operation per instruction, the advance counts instructions and op_index stays 0.
  if (header.max_ops_per_insn == 1)
    change = advance * header.min_insn_length;
  else
    {
      // Otherwise the advance counts operations on top of op_index. With 3 per instruction, a
      // minimum length of 16, op_index 2 and an advance of 2, ops is 4: the address moves by 16
      // and op_index becomes 1.
      uint64_t ops = line_state.op_index + advance;
      change = (ops / header.max_ops_per_insn) * header.min_insn_length;
      line_state.op_index = static_cast<uint8_t> (ops % header.max_ops_per_insn);
    }
  line_state.address += change;
  // An advance that stays inside the same instruction leaves the view counting, as the address has
  // not changed.
  if (change != 0)
    line_state.view = 0;
  return change;
}

// The operand size of DW_LNE_set_address, length - 1: an empty operand
// is address 0, a size above 8 is reported and read as 8.
uint64_t
read_set_address (const unsigned char *p, uint64_t length, const unsigned char *end)
{
  if (length <= 1)
    return 0;
  uint64_t size = length - 1;
  // Only the decoded table gets here with such a length; the raw listing tests for it first and
  // shows address 0.
  if (size > 8)
    {
      report_error ("internal error: attempt to read %d bytes of data in to %d sized variable",
                    size > INT32_MAX ? INT32_MAX : static_cast<int> (size), 8);
      size = 8;
    }
  return byte_get_bounded (p, static_cast<unsigned> (size), end);
}

// Reads the header at DATA and answers the position of the standard opcode lengths, or null after
// a warning when the unit can't be decoded. On success *unit_end is where the next unit starts. A
// line_range of 0 is let through here; both callers replace it by 1 before any division.
const unsigned char *
line_read_header (const dwarf_section_info *section, const unsigned char *data, const unsigned char *end,
                  line_header *header, const unsigned char **unit_end)
{
  *header = {};
  // Kept because DATA moves on, while the relocation lookup below needs the offset of the length
  // field.
  const unsigned char *field = data;
  header->unit_length = byte_get_inc (data, 4, end);
  header->offset_size = 4;
  // This value is the escape for the 64-bit format: the real length follows in 8 bytes, and
  // offsets in the unit are 8 bytes wide too.
  if (header->unit_length == 0xffffffff)
    {
      header->unit_length = byte_get_inc (data, 8, end);
      header->offset_size = 8;
    }
  if (header->unit_length > bytes_left (data, end))
    {
      // In a relocatable file the length may still await its relocation, so the stored number
      // means nothing yet. The unit is then taken to fill the rest of the section; without a
      // relocation the length is simply wrong.
      if (dumper_reloc_at (section, static_cast<uint64_t> (field - section->start)))
        header->unit_length = bytes_left (data, end);
      else
        {
          report_warning ("The length field (%#lx) in the debug_line header is wrong - the section is too small\n",
                          static_cast<unsigned long> (header->unit_length));
          return nullptr;
        }
    }
  // From here on the fields are read against the unit's own end, so a short unit can't borrow
  // bytes from the next one.
  const unsigned char *limit = data + header->unit_length;
  *unit_end = limit;
  header->version = static_cast<unsigned> (byte_get_inc (data, 2, limit));
  if (header->version < 2 || header->version > 5)
    {
      report_warning ("Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n");
      return nullptr;
    }
  // Version 5 puts these two bytes before header_length. Reading them for an older unit would
  // shift every later field.
  if (header->version >= 5)
    {
      header->address_size = static_cast<unsigned> (byte_get_inc (data, 1, limit));
      header->segment_selector_size = static_cast<unsigned> (byte_get_inc (data, 1, limit));
      if (header->segment_selector_size != 0)
        {
          report_warning ("The %s section contains unsupported segment selector size: %d.\n", section->name,
                          header->segment_selector_size);
          return nullptr;
        }
    }
  header->header_length = byte_get_inc (data, header->offset_size, limit);
  header->min_insn_length = static_cast<unsigned> (byte_get_inc (data, 1, limit));
  if (header->version >= 4)
    {
      header->max_ops_per_insn = static_cast<unsigned> (byte_get_inc (data, 1, limit));
      // A zero would become a division by zero in apply_operation_advance, so the unit is refused
      // here.
      if (header->max_ops_per_insn == 0)
        {
          report_warning ("Invalid maximum operations per insn.\n");
          return nullptr;
        }
    }
  else
    header->max_ops_per_insn = 1;
  header->default_is_stmt = static_cast<unsigned> (byte_get_inc (data, 1, limit));
  // Needs the signed reader: the byte 0xfb is -5, not 251.
  header->line_base = static_cast<int> (byte_get_signed_inc (data, 1, limit));
  header->line_range = static_cast<unsigned> (byte_get_inc (data, 1, limit));
  header->opcode_base = static_cast<unsigned> (byte_get_inc (data, 1, limit));
  return data;
}

// Names the separate file the section came from only when links are followed and a file name is
// recorded.
void
print_raw_heading (const dwarf_section_info *section)
{
  if (dwarf_opt_follow_links && section->filename != nullptr)
    printf ("Raw dump of debug contents of section %s (loaded from %s):\n\n", section->name, section->filename);
  else
    printf ("Raw dump of debug contents of section %s:\n\n", section->name);
}

// "  Unknown opcode %d with operands: " and the operands the header
// declares for OPCODE (none when the lengths are unknown).
const unsigned char *
unknown_standard_opcode (unsigned opcode, const unsigned char *standard_opcodes, const unsigned char *data,
                         const unsigned char *end)
{
  printf ("  Unknown opcode %d with operands: ", opcode);
  // Callers pass only opcodes from 1 to opcode_base - 1, so the index stays inside the lengths
  // array. Fragment sections have no such array and pass null; their unknown opcodes are then
  // taken to have no operands.
  if (standard_opcodes != nullptr)
    for (unsigned i = standard_opcodes[opcode - 1]; i > 0; i--)
      printf ("%#lx%s", static_cast<unsigned long> (read_uleb (data, end)), i == 1 ? "" : ", ");
  printf ("\n");
  return data;
}

// Column heading for one content type of a version 5 table. Unknown types are formatted into a
// static buffer that the next unknown type overwrites, so the result has to be printed before
// another call.
const char *
content_type_title (uint64_t type)
{
  static char buffer[64];
  switch (type)
    {
    case DW_LNCT_path:
      return "\tName";
    case DW_LNCT_directory_index:
      return "\tDir";
    case DW_LNCT_timestamp:
      return "\tTime";
    case DW_LNCT_size:
      return "\tSize";
    case DW_LNCT_MD5:
      return "\tMD5\t\t\t";
    default:
      snprintf (buffer, sizeof buffer, "\t(Unknown format content type %lu)", static_cast<unsigned long> (type));
      return buffer;
    }
}

// Lists one version 5 table, directories or files, and answers the position after it. The table
// describes itself: pairs of content type and form come first, then the entry count, then the
// entries laid out by those pairs.
const unsigned char *
line_display_entry_table (const unsigned char *data, const unsigned char *start, const unsigned char *end,
                          const line_header &header, const dwarf_section_info *section, bool directories)
{
  const char *table_name = directories ? "Directory Table" : "File Name Table";
  unsigned format_count = static_cast<unsigned> (byte_get_inc (data, 1, end));
  if (dwarf_check && format_count > 5)
    report_warning ("Unexpectedly large number of columns in the %s (%u)\n", table_name, format_count);
  // Remembers where the pairs begin. They are decoded again for the headings and for each entry;
  // this first walk only finds their end and checks that they stop before END.
  const unsigned char *formats = data;
  for (unsigned i = 0; i < format_count; i++)
    {
      read_uleb (data, end);
      read_uleb (data, end);
      if (data >= end)
        {
          report_warning ("%s: Corrupt format description entry\n", table_name);
          return data;
        }
    }
  uint64_t count = read_uleb (data, end);
  if (count == 0)
    {
      printf ("\n The %s is empty.\n", table_name);
      return data;
    }
  // Takes an entry to need at least one byte, which rejects absurd counts before the loop starts.
  if (data >= end || count > bytes_left (data, end))
    {
      report_warning ("%s: Corrupt entry count %#lx\n", table_name, static_cast<unsigned long> (count));
      return data;
    }
  // Entries without columns can't be stepped over, so there is no way to find what follows.
  // Answering END gives up on the unit: raw_statements then finds nothing left before unit_end.
  if (format_count == 0)
    {
      report_warning ("%s: format count is zero, but the table is not empty\n", table_name);
      return end;
    }
  printf ("\n The %s (offset %#tx, lines %lu, columns %u):\n", table_name, data - start,
          static_cast<unsigned long> (count), format_count);
  printf ("  Entry");
  // Two passes put the name last, whatever its place in the format: pass 0 prints the headings of
  // all other columns, pass 1 that of DW_LNCT_path. The entries below use the same order, so
  // headings and values line up.
  for (int pass = 0; pass < 2; pass++)
    {
      const unsigned char *f = formats;
      for (unsigned i = 0; i < format_count; i++)
        {
          uint64_t type = read_uleb (f, end);
          read_uleb (f, end);
          if ((type == DW_LNCT_path) == (pass == 1))
            printf ("%s", content_type_title (type));
        }
    }
  printf ("\n");
  for (uint64_t entry = 0; entry < count; entry++)
    {
      printf ("  %d", static_cast<int> (entry));
      const unsigned char *entry_start = data;
      const unsigned char *after = data;
      for (int pass = 0; pass < 2; pass++)
        {
          const unsigned char *f = formats;
          // Each pass starts again at the entry's first byte. All values have to be stepped over
          // in both passes, since the place of one depends on the size of those before it; only
          // the printing is held back.
          const unsigned char *p = entry_start;
          for (unsigned i = 0; i < format_count; i++)
            {
              uint64_t type = read_uleb (f, end);
              uint64_t form = read_uleb (f, end);
              bool shown = (type == DW_LNCT_path) == (pass == 1);
              p = display_attr_value (0, form, 0, start, p, end, 0, header.address_size, header.offset_size,
                                      static_cast<int> (header.version), nullptr, !shown, section, nullptr, '\t',
                                      -1);
            }
          after = p;
        }
      data = after;
      // Running out of bytes is an error only while entries are still due; the last one may end
      // exactly at END.
      if (data >= end && entry + 1 < count)
        {
          report_warning ("\n%s: Corrupt entries list\n", table_name);
          return data;
        }
      printf ("\n");
    }
  return data;
}

// One extended opcode of the raw listing at DATA (just after the 0);
// answers the position after it.
const unsigned char *
raw_extended_op (const unsigned char *data, const unsigned char *end, const line_header &header)
{
  unsigned length_size;
  int status;
  uint64_t length = dwarf_read_leb128 (data, end, false, &length_size, &status);
  report_leb_status (status);
  const unsigned char *op = data + length_size;
  // A zero length leaves no room even for the sub-opcode. Answering the position after the length
  // lets the listing go on from there.
  if (length == 0 || op >= end || length > bytes_left (op, end))
    {
      report_warning ("Badly formed extended line op encountered!\n");
      return op;
    }
  // The length covers the sub-opcode and its operands. NEXT is the answer whatever a case below
  // has consumed, so an unknown or oddly sized operation can't put the listing out of step.
  const unsigned char *next = op + length;
  unsigned sub = *op++;
  printf ("  Extended opcode %d: ", sub);
  switch (sub)
    {
    case DW_LNE_end_sequence:
      printf ("End of Sequence\n\n");
      // What follows is a new sequence, which starts from the default registers and not from the
      // last row of this one.
      reset_line_state (header);
      break;
    case DW_LNE_set_address:
      {
        uint64_t address = 0;
        // Eight bytes are the most an address can hold. A longer operand is reported, and the
        // address is set to 0 without reading it.
        if (length - 1 > 8)
          report_warning ("Length (%zu) of DW_LNE_set_address op is too long\n", static_cast<size_t> (length - 1));
        else
          address = read_set_address (op, length, end);
        printf ("set Address to %#lx\n", static_cast<unsigned long> (address));
        line_state.address = address;
        // A new address starts a new count of views, even if it equals the old one.
        line_state.view = 0;
        line_state.op_index = 0;
      }
      break;
    case DW_LNE_define_file:
      {
        printf ("define new File Table entry\n");
        printf ("  Entry\tDir\tTime\tSize\tName\n");
        // Takes the number after the last entry listed, so the new file gets the index that
        // DW_LNS_set_file will use for it in versions 2 to 4.
        printf ("   %d\t", ++line_state.last_file_entry);
        // The name comes first in the data but last in the listing, so its start and length are
        // kept while the three numbers are read and printed.
        const unsigned char *name = op;
        size_t name_length = bounded_length (name, end);
        const unsigned char *p = name + name_length;
        if (p < end)
          p++;
        for (int i = 0; i < 3; i++)
          printf ("%lu\t", static_cast<unsigned long> (read_uleb (p, end)));
        printf ("%.*s\n\n", static_cast<int> (name_length), name);
        // Measures what was consumed from the start of the length field, hence the added
        // length_size. A mismatch is only reported; the listing still goes on at NEXT.
        if (static_cast<uint64_t> (p - data) != length + length_size || p >= end)
          report_warning ("DW_LNE_define_file: Bad opcode length\n");
      }
      break;
    case DW_LNE_set_discriminator:
      printf ("set Discriminator to %lu\n", static_cast<unsigned long> (read_uleb (op, next)));
      break;
    case 0x11:
      printf ("DW_LNE_HP_negate_is_UV_update\n");
      break;
    case 0x12:
      printf ("DW_LNE_HP_push_context\n");
      break;
    case 0x13:
      printf ("DW_LNE_HP_pop_context\n");
      break;
    case 0x14:
      printf ("DW_LNE_HP_set_file_line_column\n");
      break;
    case 0x15:
      printf ("DW_LNE_HP_set_routine_name\n");
      break;
    case 0x16:
      printf ("DW_LNE_HP_set_sequence\n");
      break;
    case 0x17:
      printf ("DW_LNE_HP_negate_post_semantics\n");
      break;
    case 0x18:
      printf ("DW_LNE_HP_negate_function_exit\n");
      break;
    case 0x19:
      printf ("DW_LNE_HP_negate_front_end_logical\n");
      break;
    case 0x20:
      printf ("DW_LNE_HP_define_proc\n");
      break;
    case DW_LNE_HP_source_file_correlation:
      printf ("DW_LNE_HP_source_file_correlation\n");
      // The operand is itself a list of small operations that fills the rest of the opcode.
      while (op < next)
        {
          uint64_t sfc = read_uleb (op, next);
          if (sfc == 1)
            printf ("    DW_LNE_HP_SFC_formfeed\n");
          else if (sfc == 2)
            printf ("    DW_LNE_HP_SFC_set_listing_line (%lu)\n", static_cast<unsigned long> (read_uleb (op, next)));
          else if (sfc == 3)
            {
              printf ("    DW_LNE_HP_SFC_associate ");
              printf ("(%lu", static_cast<unsigned long> (read_uleb (op, next)));
              printf (",%lu", static_cast<unsigned long> (read_uleb (op, next)));
              printf (",%lu)\n", static_cast<unsigned long> (read_uleb (op, next)));
            }
          else
            {
              printf ("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", static_cast<unsigned> (sfc));
              // Leaves the while loop: how many operands an unknown code has can't be told, so the
              // rest of the opcode is skipped.
              break;
            }
        }
      break;
    default:
      // DWARF reserves sub-opcodes from 0x80 up for vendors.
      printf ("%s", sub >= 0x80 ? "user defined: " : "UNKNOWN: ");
      // One less than the stored length, because that also counts the sub-opcode byte. The loop
      // below prints just as many bytes.
      printf ("length %d [", static_cast<int> (length - 1));
      for (; op < next; op++)
        printf (" %02x", *op);
      printf ("]\n");
      break;
    }
  return next;
}

// Ends the line of an opcode that makes a row and counts that row. Only special opcodes and
// DW_LNS_copy call it, so the view numbers agree with those print_row gives in the decoded table.
void
view_suffix ()
{
  if (line_state.view != 0)
    printf (" (view %u)\n", line_state.view);
  else
    printf ("\n");
  line_state.view++;
}

// The statements of one unit, raw, from DATA to UNIT_END.
void
raw_statements (const dwarf_section_info *section, const unsigned char *data, const unsigned char *unit_end,
                const unsigned char *end, const line_header &header, const unsigned char *standard_opcodes)
{
  // Also true when the tables ran past the unit's stated end, since they are read against the end
  // of the section.
  if (data >= unit_end)
    {
      printf (" No Line Number Statements.\n");
      return;
    }
  printf (" Line Number Statements:\n");
  while (data < unit_end)
    {
      // The offset counts from the start of the section, not of the unit.
      printf ("  [0x%08tx]", data - section->start);
      unsigned opcode = *data++;
      // Must be tested before the switch. opcode_base decides which numbers are standard, so with
      // a base of 10 the opcodes 10 to 12 are special ones and not the prologue, epilogue and ISA
      // cases below.
      if (opcode >= header.opcode_base)
        {
          unsigned adjusted = opcode - header.opcode_base;
          // One byte holds both advances. With opcode_base 13, line_range 14 and line_base -5,
          // opcode 75 gives 62: the operation advance is 62 / 14 = 4, and the line moves by 62 %
          // 14 - 5 = 1.
          uint64_t advance = adjusted / header.line_range;
          // With one operation per instruction the listing shows the address change in bytes;
          // otherwise it shows the operation advance, with op_index in brackets after the address.
          if (header.max_ops_per_insn == 1)
            {
              uint64_t change = apply_operation_advance (header, advance);
              printf ("  Special opcode %d: advance Address by %lu to %#lx", adjusted,
                      static_cast<unsigned long> (change), static_cast<unsigned long> (line_state.address));
            }
          else
            {
              apply_operation_advance (header, advance);
              printf ("  Special opcode %d: advance Address by %lu to %#lx[%d]", adjusted,
                      static_cast<unsigned long> (advance), static_cast<unsigned long> (line_state.address),
                      line_state.op_index);
            }
          int line_advance = static_cast<int> (adjusted % header.line_range) + header.line_base;
          add_to_line (line_advance);
          printf (" and Line by %d to %d", line_advance, line_state.line);
          view_suffix ();
          continue;
        }
      switch (opcode)
        {
        case 0:
          data = raw_extended_op (data, end, header);
          break;
        case DW_LNS_copy:
          printf ("  Copy");
          view_suffix ();
          break;
        case DW_LNS_advance_pc:
          {
            uint64_t operand = read_uleb (data, unit_end);
            uint64_t change = apply_operation_advance (header, operand);
            if (header.max_ops_per_insn == 1)
              printf ("  Advance PC by %lu to %#lx\n", static_cast<unsigned long> (change),
                      static_cast<unsigned long> (line_state.address));
            else
              printf ("  Advance PC by %lu to %#lx[%d]\n", static_cast<unsigned long> (operand),
                      static_cast<unsigned long> (line_state.address), line_state.op_index);
          }
          break;
        case DW_LNS_advance_line:
          {
            int32_t advance = read_sleb32 (data, unit_end);
            add_to_line (advance);
            printf ("  Advance Line by %d to %d\n", advance, line_state.line);
          }
          break;
        case DW_LNS_set_file:
          {
            uint64_t operand = read_uleb (data, unit_end);
            line_state.file = static_cast<uint32_t> (operand);
            printf ("  Set File Name to entry %lu in the File Name Table\n", static_cast<unsigned long> (operand));
          }
          break;
        case DW_LNS_set_column:
          printf ("  Set column to %lu\n", static_cast<unsigned long> (read_uleb (data, unit_end)));
          break;
        case DW_LNS_negate_stmt:
          // The header may store any non-zero byte as true, but the register holds only 0 or 1, so
          // this flips it cleanly.
          line_state.is_stmt = line_state.is_stmt == 0 ? 1 : 0;
          printf ("  Set is_stmt to %d\n", line_state.is_stmt);
          break;
        case DW_LNS_set_basic_block:
          printf ("  Set basic block\n");
          break;
        case DW_LNS_const_add_pc:
          {
            // The operation advance of special opcode 255, without its line change or row. With
            // opcode_base 13 and line_range 14 it is 242 / 14 = 17. The base is read from one
            // byte, so the subtraction can't go below zero.
            uint64_t advance = (255 - header.opcode_base) / header.line_range;
            uint64_t change = apply_operation_advance (header, advance);
            if (header.max_ops_per_insn == 1)
              printf ("  Advance PC by constant %lu to %#lx\n", static_cast<unsigned long> (change),
                      static_cast<unsigned long> (line_state.address));
            else
              printf ("  Advance PC by constant %lu to %#lx[%d]\n", static_cast<unsigned long> (advance),
                      static_cast<unsigned long> (line_state.address), line_state.op_index);
          }
          break;
        case DW_LNS_fixed_advance_pc:
          {
            // The operand is a plain 2-byte number, not LEB128, and is not scaled by
            // min_insn_length. Unlike the other advances it leaves the view counting on.
            uint64_t amount = byte_get_inc (data, 2, unit_end);
            line_state.address += amount;
            line_state.op_index = 0;
            printf ("  Advance PC by fixed size amount %lu to %#lx\n", static_cast<unsigned long> (amount),
                    static_cast<unsigned long> (line_state.address));
          }
          break;
        case 10:
          printf ("  Set prologue_end to true\n");
          break;
        case 11:
          printf ("  Set epilogue_begin to true\n");
          break;
        case 12:
          printf ("  Set ISA to %lu\n", static_cast<unsigned long> (read_uleb (data, unit_end)));
          break;
        default:
          // Opcodes the header declares but this listing has no case for. The lengths from the
          // header tell how many operands to step over.
          data = unknown_standard_opcode (opcode, standard_opcodes, data, unit_end);
          break;
        }
    }
  printf ("\n");
}

// A fragment section runs on with the header of the last full unit the
// form read; false after the warning when there was none.
bool
start_fragment (const line_header &saved, line_header *header)
{
  // Both saved headers start out zeroed, and a full unit stores 1 in place of a line_range of 0
  // before it is saved. A zero here therefore means that nothing was saved yet.
  if (saved.line_range == 0)
    {
      report_warning ("Partial .debug_line. section encountered without a prior full .debug_line section\n");
      return false;
    }
  *header = saved;
  reset_line_state (*header);
  return true;
}

// Lists each unit's header, opcode lengths, tables and statements in section order. False means
// that a header could not be used or that a fragment came before any full unit.
bool
display_lines_raw (dwarf_section_info *section, oxel *file)
{
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *data = start;
  bool fragment = is_fragment (section);
  print_raw_heading (section);
  while (data < end)
    {
      line_header header;
      const unsigned char *unit_end;
      // Stays null for a fragment, which tells unknown_standard_opcode that no operand counts are
      // known.
      const unsigned char *standard_opcodes = nullptr;
      if (fragment)
        {
          if (!start_fragment (raw_saved_header, &header))
            return false;
          // A fragment has no length field, so its statements take up the whole section and the
          // loop runs once.
          unit_end = end;
        }
      else
        {
          const unsigned char *unit_start = data;
          const unsigned char *after = line_read_header (section, data, end, &header, &unit_end);
          if (after == nullptr)
            return false;
          printf ("  Offset:                      %#tx\n", unit_start - start);
          printf ("  Length:                      %ld\n", static_cast<long> (header.unit_length));
          printf ("  DWARF Version:               %d\n", header.version);
          if (header.version >= 5)
            {
              printf ("  Address size (bytes):        %d\n", header.address_size);
              printf ("  Segment selector (bytes):    %d\n", header.segment_selector_size);
            }
          printf ("  Prologue Length:             %d\n", static_cast<int> (static_cast<uint32_t> (header.header_length)));
          printf ("  Minimum Instruction Length:  %d\n", header.min_insn_length);
          if (header.version >= 4)
            printf ("  Maximum Ops per Instruction: %d\n", header.max_ops_per_insn);
          printf ("  Initial value of 'is_stmt':  %d\n", header.default_is_stmt);
          printf ("  Line Base:                   %d\n", header.line_base);
          printf ("  Line Range:                  %d\n", header.line_range);
          printf ("  Opcode Base:                 %d\n", header.opcode_base);
          if (header.line_range == 0)
            {
              report_warning ("Line range of 0 is invalid, using 1 instead\n");
              // Special opcodes and DW_LNS_const_add_pc divide by this value. It is replaced after
              // the field has been printed, so the listing still shows what the section holds.
              header.line_range = 1;
            }
          reset_line_state (header);
          // The lengths take opcode_base - 1 bytes, so passing this test leaves at least one byte
          // after them for the tables to be read from.
          if (bytes_left (after, end) <= header.opcode_base)
            {
              report_warning ("Line Base extends beyond end of section\n");
              return false;
            }
          standard_opcodes = after;
          printf ("\n Opcodes:\n");
          for (unsigned i = 1; i < header.opcode_base; i++)
            printf (standard_opcodes[i - 1] == 1 ? "  Opcode %d has %d arg\n" : "  Opcode %d has %d args\n", i,
                    standard_opcodes[i - 1]);
          // A base of 0 is treated like 1: there are no lengths, and the subtraction must not wrap
          // round.
          data = standard_opcodes + (header.opcode_base == 0 ? 0 : header.opcode_base - 1);
          if (header.version >= 5)
            {
              // Has to come before the tables, whose names are usually offsets into
              // .debug_line_str.
              load_debug_section_follow (line_str, file);
              data = line_display_entry_table (data, start, end, header, section, true);
              data = line_display_entry_table (data, start, end, header, section, false);
            }
          else
            {
              if (*data == 0)
                printf ("\n The Directory Table is empty.\n");
              else
                {
                  printf ("\n The Directory Table (offset %#tx):\n", data - start);
                  // Numbers from 1, because in versions 2 to 4 directory 0 is the compilation
                  // directory and is not stored in the table.
                  int number = 0;
                  while (data < end && *data != 0)
                    {
                      size_t length = bounded_length (data, end);
                      printf ("  %d\t%.*s\n", ++number, static_cast<int> (length), data);
                      // Steps over the NUL as well. For a name that lacks one, this ends one past
                      // END, which the test after the loop allows for.
                      data += length + 1;
                    }
                  // Nothing can follow the table's closing NUL, so the listing stops here, still
                  // as a success.
                  if (data >= end - 1)
                    return true;
                }
              // Steps over the NUL that closes the directory table, or the single NUL that is all
              // there is of an empty one.
              data++;
              if (data >= end || *data == 0)
                printf ("\n The File Name Table is empty.\n");
              else
                {
                  printf ("\n The File Name Table (offset %#tx):\n", data - start);
                  printf ("  Entry\tDir\tTime\tSize\tName\n");
                  while (data < end && *data != 0)
                    {
                      // Entries count from 1, and the register keeps the last number for
                      // DW_LNE_define_file.
                      printf ("  %d\t", ++line_state.last_file_entry);
                      const unsigned char *name = data;
                      size_t length = bounded_length (data, end);
                      data += length;
                      if (data < end)
                        data++;
                      for (int i = 0; i < 3; i++)
                        printf ("%lu\t", static_cast<unsigned long> (read_uleb (data, end)));
                      printf ("%.*s\n", static_cast<int> (length), name);
                      if (data >= end)
                        {
                          report_warning ("Corrupt file name table entry\n");
                          break;
                        }
                    }
                }
              if (data < end)
                data++;
            }
          printf ("\n");
          // Saved only once the tables are through and line_range is known not to be 0, for
          // fragments that come later.
          raw_saved_header = header;
        }
      raw_statements (section, data, unit_end, end, header, standard_opcodes);
      // The next unit is found by the length in the header, wherever the statements stopped.
      data = unit_end;
    }
  return true;
}

// ---------------------------------------------------------------------------
// The decoded table.

struct line_file_entry
{
  // Not owned: points into a loaded section. Null when the entry had no usable path; or_unknown
  // and print_row put a text in its place.
  const char *name;
  // As stored. In versions 2 to 4, 0 is the compilation directory and 1 the first table entry; in
  // version 5 it is a plain index from 0. directory_of does the conversion.
  uint32_t directory_index;
  uint32_t modification_time;
  uint32_t length;
};

// The directory and file tables of one unit. It owns the two arrays but not the strings they point
// to, and it has to be passed by reference: a copy would free the same arrays twice.
struct unit_tables
{
  line_file_entry *files = nullptr;
  uint32_t file_count = 0;
  const char **directories = nullptr;
  uint32_t directory_count = 0;
  // Runs at the end of each turn of the loop in display_lines_decoded and on its early returns, so
  // no path there frees the tables by hand.
  ~unit_tables ()
  {
    free (files);
    free (directories);
  }
};

// Names can be null, and passing null to printf for %s is undefined.
const char *
or_unknown (const char *text)
{
  return text == nullptr ? "unknown" : text;
}

// A DW_LNCT_path value: inline text or an offset into .debug_line_str.
const char *
path_value (uint64_t form, const unsigned char *p, const unsigned char *end, const line_header &header)
{
  if (form == DW_FORM_string)
    return reinterpret_cast<const char *> (p);
  if (form == DW_FORM_line_strp)
    {
      unsigned size = header.offset_size;
      return fetch_line_str (byte_get_bounded (p, size, end));
    }
  // Other forms are not looked up; the entry then has no name and is shown as unknown.
  return nullptr;
}

// How reading a table ended, for display_lines_decoded. Both results other than ok end the display
// of the section; they differ only in whether it counts as a success.
enum class table_result
{
  ok,
  stop_success,
  fail
};

// Version 5 directory or file table of the decoded form.
table_result
read_v5_table (const unsigned char *&data, const unsigned char *end, const line_header &header,
               const dwarf_section_info *section, bool directories, unit_tables &tables)
{
  unsigned format_count = data < end ? *data++ : 0;
  if (dwarf_check && format_count > (directories ? 1u : 5u))
    report_warning (directories ? "Unexpectedly large number of columns in the directory name table (%u)\n"
                                : "Unexpectedly large number of columns in the file name table (%u)\n",
                    format_count);
  const unsigned char *formats = data;
  for (unsigned i = 0; i < format_count; i++)
    {
      read_uleb (data, end);
      read_uleb (data, end);
    }
  // Read after the format pairs, which the loop above only steps over; they are decoded again for
  // each entry.
  uint32_t count = read_uleb32 (data, end);
  const char *corrupt = directories ? "Corrupt directories list\n" : "Corrupt file name list\n";
  // An empty file table may end the section, but a directory table has at least the file table
  // after it.
  if (data >= end && (directories || count != 0))
    {
      report_warning ("%s", corrupt);
      return table_result::stop_success;
    }
  // Keeps a corrupt count from asking for a huge allocation below.
  if (count > section->size)
    {
      report_warning (directories ? "number of directories (0x%x) exceeds size of section %s\n"
                                  : "number of files (0x%x) exceeds size of section %s\n",
                      count, section->name);
      return table_result::fail;
    }
  if (directories)
    {
      // Zeroed, because reading can stop early or meet forms it does not handle. Entries left
      // unfilled then have a null name and directory 0 instead of stray values.
      tables.directories = static_cast<const char **> (alloc_zeroed_array (count, sizeof (const char *)));
      tables.directory_count = count;
    }
  else
    {
      tables.files = static_cast<line_file_entry *> (alloc_zeroed_array (count, sizeof (line_file_entry)));
      tables.file_count = count;
    }
  for (uint32_t entry = 0; entry < count; entry++)
    {
      const unsigned char *f = formats;
      for (unsigned i = 0; i < format_count; i++)
        {
          uint64_t type = read_uleb (f, end);
          uint64_t form = read_uleb (f, end);
          if (data >= end)
            {
              report_warning ("%s", corrupt);
              // Leaves only the column loop; the test after it ends the entry loop too. The result
              // is still ok, so the entries read so far are used.
              break;
            }
          if (type == DW_LNCT_path)
            {
              const char *name = path_value (form, data, end, header);
              if (name != nullptr)
                {
                  if (directories)
                    tables.directories[entry] = name;
                  else
                    tables.files[entry].name = name;
                }
            }
          else if (type == DW_LNCT_directory_index && !directories)
            {
              // Reads through a copy, because display_attr_value below has to start at the value
              // itself to step over it. Forms other than these three leave the index at 0.
              const unsigned char *q = data;
              if (form == DW_FORM_data1)
                tables.files[entry].directory_index = static_cast<uint32_t> (byte_get_inc (q, 1, end));
              else if (form == DW_FORM_data2)
                tables.files[entry].directory_index = static_cast<uint32_t> (byte_get_inc (q, 2, end));
              else if (form == DW_FORM_udata)
                tables.files[entry].directory_index = static_cast<uint32_t> (read_uleb (q, end));
            }
          // Called for its answer, the position after the value. It knows the size of each form,
          // so columns that are not kept are stepped over as well; the true argument keeps it from
          // printing.
          data = display_attr_value (0, form, 0, section->start, data, end, 0, header.address_size,
                                     header.offset_size, static_cast<int> (header.version), nullptr, true,
                                     section, nullptr, '\t', -1);
        }
      if (data >= end)
        {
          report_warning ("%s", corrupt);
          break;
        }
    }
  return table_result::ok;
}

// Versions 2 to 4: the directory names and the file entries.
table_result
read_old_tables (const unsigned char *&data, const unsigned char *end, unit_tables &tables)
{
  if (data < end && *data != 0)
    {
      uint32_t count = 0;
      // The first walk only counts the names and checks that the table closes before END; the
      // second fills an array of exactly that size.
      const unsigned char *p = data;
      while (p < end && *p != 0)
        {
          p += bounded_length (p, end) + 1;
          count++;
        }
      if (p >= end)
        {
          report_warning ("directory table ends unexpectedly\n");
          return table_result::stop_success;
        }
      tables.directories = static_cast<const char **> (alloc_array (count, sizeof (const char *)));
      tables.directory_count = count;
      for (uint32_t i = 0; i < count; i++)
        {
          tables.directories[i] = reinterpret_cast<const char *> (data);
          // The counting walk found a NUL before END for each of these names, so strlen can't run
          // out of the section.
          data += strlen (reinterpret_cast<const char *> (data)) + 1;
        }
    }
  // Past the NUL that closes the directory table. An empty table is just that NUL, so this step is
  // needed with or without entries.
  if (data < end)
    data++;
  if (data < end && *data != 0)
    {
      uint32_t count = 0;
      const unsigned char *p = data;
      while (p < end && *p != 0)
        {
          p += bounded_length (p, end) + 1;
          // Steps over directory, time and size without keeping them. The guard on P matters after
          // an unterminated name, which leaves it beyond END.
          for (int i = 0; i < 3 && p < end; i++)
            {
              unsigned used;
              int status;
              dwarf_read_leb128 (p, end, false, &used, &status);
              p += used;
            }
          count++;
        }
      if (p >= end)
        {
          report_warning ("file table ends unexpectedly\n");
          return table_result::stop_success;
        }
      // Not zeroed, unlike the version 5 array; the loop below sets all four fields of each entry.
      tables.files = static_cast<line_file_entry *> (alloc_array (count, sizeof (line_file_entry)));
      tables.file_count = count;
      for (uint32_t i = 0; i < count; i++)
        {
          line_file_entry &entry = tables.files[i];
          entry.name = reinterpret_cast<const char *> (data);
          data += strlen (entry.name) + 1;
          entry.directory_index = read_uleb32 (data, end);
          entry.modification_time = read_uleb32 (data, end);
          entry.length = read_uleb32 (data, end);
        }
    }
  if (data < end)
    data++;
  return table_result::ok;
}

// The directory of a file entry for the unit heading and the file changes;
// null when the index is out of range (after the warning).
const char *
directory_of (const unit_tables &tables, uint32_t index, unsigned version, bool *bad)
{
  *bad = false;
  // Versions 2 to 4 count stored directories from 1. Index 0 wraps to 0xffffffff and is reported
  // as out of range, so callers deal with the compilation directory before they call.
  uint32_t slot = version < 5 ? index - 1 : index;
  if (slot >= tables.directory_count)
    {
      report_warning ("directory index %u >= number of directories %u\n", slot, tables.directory_count);
      *bad = true;
      return nullptr;
    }
  return tables.directories[slot];
}

// Prints the registers as one table row and counts the row in the view. An end-of-sequence row
// shows a dash for the line and no view or statement mark, and then resets the registers for the
// next sequence.
void
print_row (const unit_tables &tables, const line_header &header, bool end_of_sequence)
{
  const char *name = "<unknown>";
  if (tables.file_count != 0)
    {
      // The file register counts from 1 before version 5 and from 0 since. File 0 in an old unit
      // wraps to 0xffffffff and is shown as <corrupt>. A fragment has no tables and shows
      // <unknown> unless it defines files itself.
      uint32_t index = header.version < 5 ? line_state.file - 1 : line_state.file;
      if (index >= tables.file_count)
        {
          report_warning ("file index %u >= number of files %u\n", index, tables.file_count);
          name = "<corrupt>";
        }
      else if (tables.files[index].name != nullptr)
        name = tables.files[index].name;
    }
  size_t length = strlen (name);
  // Keeps the end of a long name, which tells files apart better than its start: of 50 characters
  // the first 15 are dropped.
  if (length > 35 && !dumper_options.wide_output)
    name += length - 35;
  // LENGTH is still the full length here, so this picks out long names in wide output, which are
  // printed without padding.
  bool whole = length > 35 && dumper_options.wide_output;
  unsigned long address = static_cast<unsigned long> (line_state.address);
  if (end_of_sequence)
    printf (whole ? "%s  %11s  %#18lx" : "%-31s  %11s  %#18lx", name, "-", address);
  else
    printf (whole ? "%s  %11d  %#18lx" : "%-31s  %11d  %#18lx", name, line_state.line, address);
  if (header.max_ops_per_insn != 1)
    printf ("[%d]", line_state.op_index);
  if (!end_of_sequence)
    {
      // View 0, the first row at an address, is left blank, with the same width as a number so
      // that the last column stays in place.
      if (line_state.view != 0)
        printf ("  %6u", line_state.view);
      else
        printf ("        ");
      if (line_state.is_stmt)
        printf ("       x");
    }
  printf ("\n");
  line_state.view++;
  if (end_of_sequence)
    {
      reset_line_state (header);
      printf ("\n");
    }
}

// Announces the file chosen by DW_LNS_set_file on a line of its own between the rows, with as much
// of its path as the tables can give. A missing table or a bad index gets a text in place of the
// path, and decoding goes on.
void
print_file_change (const unit_tables &tables, const line_header &header)
{
  uint32_t index = header.version < 5 ? line_state.file - 1 : line_state.file;
  if (tables.files == nullptr || tables.file_count == 0)
    {
      printf ("\n [Use file table entry %d]\n", static_cast<int> (index));
      return;
    }
  if (index >= tables.file_count)
    {
      report_warning ("file index %u >= number of files %u\n", index, tables.file_count);
      printf ("\n <over large file table index %u>", index);
      return;
    }
  const line_file_entry &entry = tables.files[index];
  // Only in versions 2 to 4 does 0 stand for the compilation directory without a table entry. In
  // version 5 it is an ordinary index and goes through the lookup below.
  if (entry.directory_index == 0 && header.version < 5)
    {
      printf ("\n./%s:[++]\n", or_unknown (entry.name));
      return;
    }
  if (tables.directories == nullptr || tables.directory_count == 0)
    {
      printf ("\n [Use file %s in directory table entry %d]\n", or_unknown (entry.name),
              static_cast<int> (entry.directory_index));
      return;
    }
  bool bad;
  const char *directory = directory_of (tables, entry.directory_index, header.version, &bad);
  if (bad)
    {
      printf ("\n <over large directory table entry %u>\n", header.version < 5 ? entry.directory_index - 1
                                                                                 : entry.directory_index);
      return;
    }
  printf ("\n%s/%s:\n", or_unknown (directory), or_unknown (entry.name));
}

// Runs one unit's statements on the registers and prints only the rows they make, along with file
// changes and a few notes. The register changes match raw_statements, so a change to an opcode
// there usually belongs here too. TABLES can grow on the way through DW_LNE_define_file.
void
decoded_statements (const unsigned char *data, const unsigned char *unit_end, const line_header &header,
                    const unsigned char *standard_opcodes, unit_tables &tables)
{
  while (data < unit_end)
    {
      unsigned opcode = *data++;
      // Comes before the switch because opcode_base, not the opcode number, decides what is
      // special. A special opcode moves address and line first and then makes the row.
      if (opcode >= header.opcode_base)
        {
          unsigned adjusted = opcode - header.opcode_base;
          apply_operation_advance (header, adjusted / header.line_range);
          add_to_line (static_cast<int> (adjusted % header.line_range) + header.line_base);
          print_row (tables, header, false);
          continue;
        }
      switch (opcode)
        {
        case 0:
          {
            unsigned length_size;
            int status;
            uint64_t length = dwarf_read_leb128 (data, unit_end, false, &length_size, &status);
            report_leb_status (status);
            const unsigned char *op = data + length_size;
            if (length == 0 || op >= unit_end || length > bytes_left (op, unit_end))
              {
                report_warning ("Badly formed extended line op encountered!\n");
                break;
              }
            // As in the raw listing, decoding goes on at NEXT however much of the operation was
            // read. Here the operation has to fit the unit, not just the section.
            const unsigned char *next = op + length;
            unsigned sub = *op++;
            switch (sub)
              {
              case DW_LNE_end_sequence:
                print_row (tables, header, true);
                break;
              case DW_LNE_set_address:
                // The operand has no size of its own; it is the rest of the operation, so a length
                // of 9 means an 8-byte address.
                line_state.address = read_set_address (op, length, next);
                line_state.op_index = 0;
                line_state.view = 0;
                break;
              case DW_LNE_define_file:
                {
                  // The array may move, so pointers or references to entries taken earlier are no
                  // longer valid. It also works from a null array, as in a fragment, whose first
                  // defined file becomes entry 0.
                  tables.files = static_cast<line_file_entry *> (
                    realloc_array (tables.files, uint64_t (tables.file_count) + 1, sizeof (line_file_entry)));
                  line_file_entry &entry = tables.files[tables.file_count++];
                  line_state.last_file_entry++;
                  size_t name_length = bounded_length (op, next);
                  // The name is used only when its NUL lies inside the operation.
                  entry.name = op + name_length < next ? reinterpret_cast<const char *> (op) : nullptr;
                  op += name_length;
                  if (op < next)
                    op++;
                  entry.directory_index = static_cast<uint32_t> (read_uleb (op, next));
                  entry.modification_time = static_cast<uint32_t> (read_uleb (op, next));
                  entry.length = static_cast<uint32_t> (read_uleb (op, next));
                }
                break;
              case DW_LNE_set_discriminator:
              case 0x16:
                break;
              default:
                printf ("UNKNOWN (%u): length %ld\n", sub, static_cast<long> (length_size + 1));
                break;
              }
            data = next;
          }
          break;
        case DW_LNS_copy:
          print_row (tables, header, false);
          break;
        case DW_LNS_advance_pc:
          apply_operation_advance (header, read_uleb (data, unit_end));
          break;
        case DW_LNS_advance_line:
          add_to_line (read_sleb32 (data, unit_end));
          break;
        case DW_LNS_fixed_advance_pc:
          line_state.address += byte_get_inc (data, 2, unit_end);
          line_state.op_index = 0;
          break;
        case DW_LNS_set_file:
          line_state.file = read_uleb32 (data, unit_end);
          print_file_change (tables, header);
          break;
        case DW_LNS_set_column:
          read_uleb (data, unit_end);
          // The table has no column for it, but the operand has to be read or its bytes would be
          // taken for opcodes.
          break;
        case DW_LNS_negate_stmt:
          line_state.is_stmt = line_state.is_stmt == 0 ? 1 : 0;
          break;
        // These set flags the table does not show and have no operands, so there is nothing to
        // read.
        case DW_LNS_set_basic_block:
        case 10:
        case 11:
          break;
        case DW_LNS_const_add_pc:
          // The advance of special opcode 255 without a row; neither the line nor the statement
          // flag changes.
          apply_operation_advance (header, (255 - header.opcode_base) / header.line_range);
          break;
        case 12:
          printf ("  Set ISA to %lu\n", static_cast<unsigned long> (read_uleb (data, unit_end)));
          break;
        default:
          data = unknown_standard_opcode (opcode, standard_opcodes, data, unit_end);
          break;
        }
    }
}

// Names the unit by its first file entry, then prints the column titles. Wide output adds the
// directory and uses a longer title line; otherwise only the file name is shown, though a bad
// directory index is still reported.
void
print_unit_heading (const unit_tables &tables, const line_header &header)
{
  if (tables.file_count == 0)
    printf ("CU: No directory table\n");
  else if (tables.directory_count == 0)
    printf ("CU: %s:\n", or_unknown (tables.files[0].name));
  else
    {
      const char *directory;
      uint32_t index = tables.files[0].directory_index;
      // The compilation directory of versions 2 to 4, which has no entry to look up.
      if (index == 0 && header.version < 5)
        directory = ".";
      else if (tables.directory_count == 0)
        directory = "<unknown>";
      else
        {
          bool bad;
          directory = directory_of (tables, index, header.version, &bad);
          if (bad)
            directory = "<corrupt>";
        }
      if (dumper_options.wide_output)
        printf ("CU: %s/%s:\n", or_unknown (directory), or_unknown (tables.files[0].name));
      else
        printf ("%s:\n", or_unknown (tables.files[0].name));
    }
  if (tables.file_count > 0)
    printf (dumper_options.wide_output
              ? "File name                            Line number    Starting address    View    Stmt\n"
              : "File name                        Line number    Starting address    View    Stmt\n");
  else
    printf ("CU: Empty file name table\n");
}

// Prints each unit as a heading and a table of rows. Unlike the raw listing it collects the file
// and directory names first, because rows and file changes refer to them by index.
bool
display_lines_decoded (dwarf_section_info *section, oxel *file)
{
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *data = start;
  bool fragment = is_fragment (section);
  print_section_intro (section);
  while (data < end)
    {
      line_header header;
      const unsigned char *unit_end;
      const unsigned char *standard_opcodes = nullptr;
      // Declared inside the loop so that each unit starts with empty tables. For a fragment they
      // stay empty until a DW_LNE_define_file adds to them.
      unit_tables tables;
      if (fragment)
        {
          if (!start_fragment (decoded_saved_header, &header))
            return false;
          unit_end = end;
        }
      else
        {
          const unsigned char *after = line_read_header (section, data, end, &header, &unit_end);
          if (after == nullptr)
            return false;
          if (header.line_range == 0)
            {
              report_warning ("Line range of 0 is invalid, using 1 instead\n");
              header.line_range = 1;
            }
          reset_line_state (header);
          standard_opcodes = after;
          size_t skip = header.opcode_base == 0 ? 0 : header.opcode_base - 1;
          // With <= at least one byte is left after the opcode lengths, where the tables begin.
          if (bytes_left (after, end) <= skip)
            {
              report_warning ("opcode base of %d extends beyond end of section\n", header.opcode_base);
              return false;
            }
          data = after + skip;
          table_result result;
          if (header.version >= 5)
            {
              // path_value fetches names from .debug_line_str, so it has to be loaded before the
              // tables are read.
              load_debug_section_follow (line_str, file);
              result = read_v5_table (data, end, header, section, true, tables);
              // The file table starts where the directory table ended, so it can be read only if
              // that one was read through.
              if (result == table_result::ok)
                result = read_v5_table (data, end, header, section, false, tables);
            }
          else
            result = read_old_tables (data, end, tables);
          if (result == table_result::fail)
            return false;
          if (result == table_result::stop_success)
            return true;
          print_unit_heading (tables, header);
          // Kept apart from the raw listing's copy, so a fragment shown in this form relies on a
          // full unit that this form has read.
          decoded_saved_header = header;
        }
      decoded_statements (data, unit_end, header, standard_opcodes, tables);
      printf ("\n");
      data = unit_end;
    }
  return true;
}
}  // namespace

// Entry point for a line section: bit 1 of dwarf_opt_lines asks for the raw listing, bit 2 for the
// decoded table, and 3 gives both, raw first. Answers 1 only if each display that ran succeeded.
int
display_debug_line (dwarf_section_info *section, oxel *file)
{
  // Without a choice the raw listing is the default. It is stored in the global option, so later
  // sections see it too.
  if (dwarf_opt_lines == 0)
    dwarf_opt_lines = 1;
  bool ok = true;
  if ((dwarf_opt_lines & 1) != 0)
    ok = display_lines_raw (section, file) && ok;
  // The call stands before && ok on purpose: in the other order a failed raw listing would keep
  // the decoded table from being shown.
  if ((dwarf_opt_lines & 2) != 0)
    ok = display_lines_decoded (section, file) && ok;
  return ok ? 1 : 0;
}
