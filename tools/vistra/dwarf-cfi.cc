// Call-frame information of .debug_frame and .eh_frame, listed raw or run
// into a table of CFA and register rules per code location, and the search
// table of .eh_frame_hdr.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"

namespace
{
// Rule codes: the number of the operation that defines the rule.
constexpr int16_t rule_unreferenced = -1;
constexpr int16_t rule_undefined = 7;
constexpr int16_t rule_same_value = 8;
constexpr int16_t rule_register = 9;
constexpr int16_t rule_expression = 0x10;
constexpr int16_t rule_val_offset = 0x14;
constexpr int16_t rule_val_expression = 0x16;
// DW_CFA_offset and its extended, signed and negative variants are stored under this one code, so
// the row printer needs a single case for them.
constexpr int16_t rule_offset = 0x80;

// A run of DW_CFA_remember_state must not be able to exhaust memory.
constexpr unsigned max_remembered_states = 1024;

// Zero cannot serve as the mark for "not set", since a CIE may well start at offset 0.
constexpr uint64_t no_chunk = ~uint64_t (0);

// Used in three roles: a CIE kept for the FDEs that refer to it, the working state of the FDE
// being shown, and a copy saved by DW_CFA_remember_state. The structure and its two arrays come
// from the malloc family and are released with free.
struct frame_state
{
  frame_state *next;
  // Section offset of the CIE's length field. FDEs find their CIE by comparing against it.
  uint64_t chunk_start;
  uint32_t column_count;
  // The two column arrays run in parallel, indexed by register number, with column_count entries.
  // For an offset rule the value is the factored offset; for a register rule it is the other
  // register's number.
  int16_t *column_rule;
  int64_t *column_value;
  // Points into the section's bytes and is not owned, so free_state leaves it alone.
  const char *augmentation;
  uint32_t code_factor;
  int32_t data_factor;
  // Starts at the FDE's first address and moves with the location operations, so during the second
  // pass it is the address of the row being built.
  uint64_t pc_begin;
  uint64_t pc_range;
  uint32_t cfa_register;
  // Held unsigned, but signed operations store negative offsets here in two's complement. Printing
  // casts it back to a signed type.
  uint64_t cfa_offset;
  uint32_t return_column;
  unsigned char fde_encoding;
  unsigned char cfa_is_expression;
  unsigned char pointer_size;
  unsigned char segment_size;
};

void
free_state (frame_state *state)
{
  free (state->column_rule);
  free (state->column_value);
  free (state);
}

void
free_state_list (frame_state *list)
{
  while (list != nullptr)
    {
      // The link must be read before the state holding it is freed.
      frame_state *next = list->next;
      free_state (list);
      list = next;
    }
}

// Moves P by COUNT but not beyond END, so a corrupt length in the file ends the pass instead of
// taking it out of the record.
void
skip (const unsigned char *&p, uint64_t count, const unsigned char *end)
{
  p += count < bytes_left (p, end) ? count : bytes_left (p, end);
}

// LEB128 reads of the first pass: no reports, the second pass gives them.
uint64_t
quiet_uleb (const unsigned char *&p, const unsigned char *end)
{
  unsigned used;
  int status;
  uint64_t value = dwarf_read_leb128 (p, end, false, &used, &status);
  p += used;
  return value;
}

// A value above 32 bits is reported and its low half used all the same: 0x100000005 continues as
// 5.
uint32_t
checked_uleb32 (const unsigned char *&p, const unsigned char *end)
{
  uint64_t value = read_uleb (p, end);
  if (value > 0xffffffff)
    report_error ("read LEB value is too large to store in destination variable\n");
  return static_cast<uint32_t> (value);
}

// Makes sure a column for REG exists. Answers 0 when it was there already, 1 when the arrays grew,
// and -1 when the register is refused or memory runs out, so callers test for a negative result.
int
frame_grow_columns (frame_state *state, uint32_t reg)
{
  if (reg < state->column_count)
    return 0;
  if (dwarf_register_name_count != 0 && reg > dwarf_register_name_count)
    return -1;
  uint32_t previous = state->column_count;
  // Register 0xffffffff would wrap the count to zero, which the next test turns into a refusal.
  state->column_count = reg + 1;
  if (state->column_count == 0)
    return -1;
  // Without a register table nothing else bounds the number, so 1024 columns is the limit:
  // register 1023 is accepted and 1024 refused. The count is then zeroed so that no loop runs over
  // columns that were not allocated.
  if (state->column_count > 1024 && dwarf_register_name_count == 0)
    {
      report_error ("Unfeasibly large register number: %u\n", reg);
      state->column_count = 0;
      return -1;
    }
  // A successful realloc may have released the old block, so its result is stored at once, even if
  // the other array then fails. Otherwise the state would keep a dangling pointer.
  auto *rules = static_cast<int16_t *> (realloc (state->column_rule, state->column_count * sizeof (int16_t)));
  if (rules != nullptr)
    state->column_rule = rules;
  auto *values = static_cast<int64_t *> (realloc (state->column_value, state->column_count * sizeof (int64_t)));
  if (values != nullptr)
    state->column_value = values;
  if (rules == nullptr || values == nullptr)
    {
      report_error ("Out of memory allocating %u columns in dwarf frame arrays\n", state->column_count);
      state->column_count = 0;
      return -1;
    }
  // Just the new columns are set; rules already present must survive the growth.
  for (uint32_t i = previous; i < state->column_count; i++)
    {
      state->column_rule[i] = rule_unreferenced;
      state->column_value[i] = 0;
    }
  return 1;
}

// The text lives in one static buffer, so a second call overwrites the first result. Two registers
// cannot be named in the same printf.
const char *
register_text (uint32_t reg)
{
  static char buffer[64];
  const char *name = dwarf_register_name_lookup != nullptr ? dwarf_register_name_lookup (reg) : nullptr;
  if (name != nullptr)
    snprintf (buffer, sizeof buffer, "r%d (%s)", static_cast<int> (reg), name);
  else
    snprintf (buffer, sizeof buffer, "r%d", static_cast<int> (reg));
  return buffer;
}

// Shorter form for table cells: the bare name, or "r" and the number when there is none.
const char *
register_name_only (uint32_t reg)
{
  static char buffer[64];
  const char *name = dwarf_register_name_lookup != nullptr ? dwarf_register_name_lookup (reg) : nullptr;
  if (name != nullptr)
    return name;
  snprintf (buffer, sizeof buffer, "r%d", static_cast<int> (reg));
  return buffer;
}

// Prints the rules as they stand for the address in pc_begin, with a heading before the first row
// of a record. Also notes the column count, which sets the minimum width of the records that
// follow.
void
frame_print_row (const frame_state *state, bool *need_heading, uint32_t *max_columns)
{
  *max_columns = state->column_count;
  // An address size of zero is shown as two bytes, in the digit count here and in the mask below
  // alike.
  unsigned digits = eh_address_size == 0 ? 4 : 2 * eh_address_size;
  if (*need_heading)
    {
      *need_heading = false;
      printf ("%-*s CFA      ", static_cast<int> (2 * eh_address_size), "   LOC");
      for (uint32_t r = 0; r < *max_columns; r++)
        if (state->column_rule[r] != rule_unreferenced)
          {
            if (r == state->return_column)
              printf ("ra    ");
            else
              printf ("%-5s ", register_name_only (r));
          }
      printf ("\n");
    }
  printf ("%0*lx ", static_cast<int> (digits),
          static_cast<unsigned long> (state->pc_begin & address_mask (eh_address_size == 0 ? 2 : eh_address_size)));
  char text[128];
  // An expression has no register and offset to show. Otherwise register rsp with offset 8 gives
  // "rsp+8", the sign being printed for either direction.
  if (state->cfa_is_expression)
    strcpy (text, "exp");
  else
    snprintf (text, sizeof text, "%s%+d", register_name_only (state->cfa_register),
              static_cast<int32_t> (state->cfa_offset));
  printf ("%-8s ", text);
  for (uint32_t r = 0; r < state->column_count; r++)
    {
      // Leaves out the same columns as the heading did; if the two tests differed, cells would
      // stand under the wrong register.
      if (state->column_rule[r] == rule_unreferenced)
        continue;
      switch (state->column_rule[r])
        {
        case rule_undefined:
          strcpy (text, "u");
          break;
        case rule_same_value:
          strcpy (text, "s");
          break;
        // "c-16" says the register was saved at CFA-16, while "v-16" in the next case says its
        // value is CFA-16 itself.
        case rule_offset:
          snprintf (text, sizeof text, "c%+ld", static_cast<long> (state->column_value[r]));
          break;
        case rule_val_offset:
          snprintf (text, sizeof text, "v%+ld", static_cast<long> (state->column_value[r]));
          break;
        case rule_register:
          snprintf (text, sizeof text, "%s", register_text (static_cast<uint32_t> (state->column_value[r])));
          break;
        case rule_expression:
          strcpy (text, "exp");
          break;
        case rule_val_expression:
          strcpy (text, "vexp");
          break;
        default:
          strcpy (text, "n/a");
          break;
        }
      printf ("%-5s ", text);
    }
  printf ("\n");
}

// Gives a zeroed state with one-element arrays but a column count of 0, so no column is valid
// until frame_grow_columns has run. Running out of memory for the state ends the program.
frame_state *
new_state ()
{
  auto *state = static_cast<frame_state *> (calloc (1, sizeof (frame_state)));
  if (state == nullptr)
    {
      report_error ("Out of memory allocating %u columns in dwarf frame arrays\n", 1u);
      exit (1);
    }
  state->column_rule = static_cast<int16_t *> (calloc (1, sizeof (int16_t)));
  state->column_value = static_cast<int64_t *> (calloc (1, sizeof (int64_t)));
  state->chunk_start = no_chunk;
  return state;
}

// Parses a CIE body from START (after its id) to END; answers the state
// or null, and sets *INSTRUCTIONS to the first instruction (END on failure).
frame_state *
frame_read_cie (const unsigned char *start, const unsigned char *end, const unsigned char **instructions,
                int *version, uint64_t *augmentation_length, const unsigned char **augmentation_data)
{
  *instructions = end;
  *augmentation_length = 0;
  *augmentation_data = nullptr;
  if (start >= end)
    return nullptr;
  frame_state *fc = new_state ();
  // Common exit for a malformed CIE: the half-built state is released and the instruction pointer
  // set to the end, so a caller would find nothing to decode.
  auto fail = [&] () {
    free_state (fc);
    *instructions = end;
    return nullptr;
  };
  *version = *start++;
  const unsigned char *nul = static_cast<const unsigned char *> (memchr (start, 0, bytes_left (start, end)));
  // A NUL in the last byte is refused as well, since the alignment factors must still follow the
  // name.
  if (nul == nullptr || nul == end - 1)
    {
      report_warning ("No terminator for augmentation name\n");
      return fail ();
    }
  fc->augmentation = reinterpret_cast<const char *> (start);
  start = nul + 1;
  // This old augmentation puts one address-sized word after the name, which is stepped over
  // unread.
  if (strcmp (fc->augmentation, "eh") == 0)
    {
      if (bytes_left (start, end) < eh_address_size)
        return fail ();
      start += eh_address_size;
    }
  // From version 4 on the CIE states its own address and segment sizes; earlier ones take the size
  // currently in eh_address_size.
  if (*version >= 4)
    {
      if (bytes_left (start, end) < 2)
        return fail ();
      fc->pointer_size = *start++;
      if (fc->pointer_size == 0 || fc->pointer_size > 8)
        {
          report_warning ("Invalid pointer size (%d) in CIE data\n", fc->pointer_size);
          return fail ();
        }
      fc->segment_size = *start++;
      if (fc->segment_size > 8 || fc->segment_size + fc->pointer_size > 8)
        {
          report_warning ("Invalid segment size (%d) in CIE data\n", fc->segment_size);
          return fail ();
        }
      // Changes the shared address size for the reads of this record. The caller has to put the
      // old value back, as display_debug_frame does after each record.
      eh_address_size = fc->pointer_size;
    }
  else
    {
      fc->pointer_size = static_cast<unsigned char> (eh_address_size);
      fc->segment_size = 0;
    }
  fc->code_factor = checked_uleb32 (start, end);
  int64_t data_factor = read_sleb (start, end);
  if (data_factor < INT32_MIN || data_factor > INT32_MAX)
    report_error ("read LEB value is too large to store in destination variable\n");
  fc->data_factor = static_cast<int32_t> (data_factor);
  if (start >= end)
    return fail ();
  // Version 1 stores the return register in a single byte, later versions as a LEB128.
  if (*version == 1)
    fc->return_column = *start++;
  else
    fc->return_column = checked_uleb32 (start, end);
  // A leading 'z' means the length of the augmentation data is given, so the instructions can be
  // found even when some letters are not understood.
  if (fc->augmentation[0] == 'z')
    {
      if (start >= end)
        return fail ();
      uint64_t length = read_uleb (start, end);
      if (length > bytes_left (start, end))
        {
          report_warning ("Augmentation data too long: %#lx, expected at most %#tx\n",
                          static_cast<unsigned long> (length), end - start);
          return fail ();
        }
      *augmentation_data = start;
      *augmentation_length = length;
      start += length;
    }
  if (*augmentation_length != 0)
    {
      const unsigned char *q = *augmentation_data;
      const unsigned char *q_end = q + *augmentation_length;
      // Starts after the 'z' and takes the data in the order of the letters. For "zPLR" that is an
      // encoding byte and a pointer of that encoding, one byte for L, then the byte that becomes
      // fde_encoding. An unknown letter ends the loop because its data size is unknown.
      for (const char *letter = fc->augmentation + 1; *letter != '\0' && q < q_end; letter++)
        {
          if (*letter == 'L')
            q++;
          else if (*letter == 'P')
            {
              unsigned size = encoded_value_size (*q++);
              // The pointer's size comes from the file's own encoding byte, so the step is cut at
              // the end of the augmentation data.
              q += size < bytes_left (q, q_end) ? size : bytes_left (q, q_end);
            }
          else if (*letter == 'R')
            fc->fde_encoding = *q++;
          else if (*letter == 'S' || *letter == 'B')
            continue;
          else
            break;
        }
    }
  *instructions = start;
  return fc;
}

// Tells a CIE from an FDE by the field after the length. In .eh_frame a CIE has 0 there; in
// .debug_frame it has all ones in the width of the offset.
bool
is_cie_id (uint64_t id, unsigned offset_size, bool is_eh)
{
  if (is_eh)
    return id == 0;
  return offset_size == 4 ? id == 0xffffffff : id == ~uint64_t (0);
}

void
print_record_start (uint64_t offset, uint64_t length, unsigned pointer_size, uint64_t id, unsigned offset_size)
{
  printf ("\n%08lx ", static_cast<unsigned long> (offset));
  // A zero pointer size is shown as two bytes, like in frame_print_row. The id's width follows the
  // offset size instead, so a 4-byte id has 8 digits.
  unsigned size = pointer_size == 0 ? 2 : pointer_size;
  printf ("%0*lx ", static_cast<int> (2 * size), static_cast<unsigned long> (length & address_mask (size)));
  printf ("%0*lx ", static_cast<int> (2 * offset_size), static_cast<unsigned long> (id));
}

void
print_augmentation_data (const unsigned char *data, uint64_t length)
{
  printf ("  Augmentation data:    ");
  dump_hex_bytes (24, data, length);
  printf ("\n");
}

// The remembered states of one section, at most max_remembered_states.
struct remembered_stack
{
  frame_state *top = nullptr;
  unsigned count = 0;
  // Set by the first refused state, so a long run of them gives one warning.
  bool warned = false;
};

// Saves a full copy of the rules, since the walk goes on changing FC's arrays in place. When the
// stack is full or memory runs out nothing is pushed, and the walk continues.
void
push_state (remembered_stack &stack, const frame_state *fc)
{
  if (stack.count >= max_remembered_states)
    {
      if (!stack.warned)
        report_warning ("More than %u remembered frame states: further DW_CFA_remember_state ignored\n",
                        max_remembered_states);
      stack.warned = true;
      return;
    }
  auto *copy = static_cast<frame_state *> (calloc (1, sizeof (frame_state)));
  // calloc of zero elements may answer null, which would be taken for lack of memory, so at least
  // one is requested.
  size_t n = fc->column_count == 0 ? 1 : fc->column_count;
  int16_t *rules = static_cast<int16_t *> (calloc (n, sizeof (int16_t)));
  int64_t *values = static_cast<int64_t *> (calloc (n, sizeof (int64_t)));
  if (copy == nullptr || rules == nullptr || values == nullptr)
    {
      free (copy);
      free (rules);
      free (values);
      report_error ("Out of memory allocating %u columns in dwarf frame arrays\n", fc->column_count);
      return;
    }
  copy->column_rule = rules;
  copy->column_value = values;
  copy->column_count = fc->column_count;
  if (fc->column_count != 0)
    {
      memcpy (rules, fc->column_rule, fc->column_count * sizeof (int16_t));
      memcpy (values, fc->column_value, fc->column_count * sizeof (int64_t));
    }
  // Just the rules, the CFA and the return column are saved. The address is left out, so restoring
  // a state does not move the location back.
  copy->cfa_offset = fc->cfa_offset;
  copy->cfa_register = fc->cfa_register;
  copy->return_column = fc->return_column;
  copy->cfa_is_expression = fc->cfa_is_expression;
  copy->next = stack.top;
  stack.top = copy;
  stack.count++;
}

// Answers false when the stack was empty.
bool
pop_state (remembered_stack &stack, frame_state *fc)
{
  frame_state *entry = stack.top;
  if (entry == nullptr)
    return false;
  stack.top = entry->next;
  stack.count--;
  fc->cfa_offset = entry->cfa_offset;
  fc->cfa_register = entry->cfa_register;
  fc->return_column = entry->return_column;
  fc->cfa_is_expression = entry->cfa_is_expression;
  // Brings FC to at least the width of the saved state before copying. Columns that FC has beyond
  // that width keep their present rules.
  if (entry->column_count != 0 && frame_grow_columns (fc, entry->column_count - 1) < 0)
    {
      report_warning ("Invalid column number in saved frame state\n");
      fc->column_count = 0;
    }
  else if (entry->column_count != 0)
    {
      memcpy (fc->column_rule, entry->column_rule, entry->column_count * sizeof (int16_t));
      memcpy (fc->column_value, entry->column_value, entry->column_count * sizeof (int64_t));
    }
  // The entry was taken off the list above, so it is released here whether or not its rules could
  // be copied.
  free_state (entry);
  return true;
}

// What the records of one section share during the walk: the output mode, the saved states and the
// width of the table.
struct frame_walk
{
  const dwarf_section_info *section;
  bool interp;
  // Not emptied between records; what is left on it is released when display_debug_frame ends.
  remembered_stack remembered;
  // Column count of the last row printed, and so 0 throughout a raw listing. Later CIEs and FDEs
  // are widened to it before they are decoded.
  uint32_t max_columns = 0;
};

// The first pass: every register an operation names gets a column, with
// the reference state's rule or undefined.
void
first_pass (frame_state *fc, const frame_state *reference, const unsigned char *p, const unsigned char *end,
            unsigned pointer_size)
{
  // Giving registers their columns ahead of time is what lets the heading, printed with the first
  // row, name registers that appear later in the instructions. For a CIE the reference is FC
  // itself, so columns with a rule keep it and new ones become undefined.
  auto name = [&] (uint64_t reg) {
    if (reg == 0xffffffff || reg > 0xffffffff)
      return;
    uint32_t r = static_cast<uint32_t> (reg);
    if (frame_grow_columns (fc, r) >= 0)
      {
        if (r < reference->column_count && reference->column_rule[r] != rule_unreferenced)
          fc->column_rule[r] = reference->column_rule[r];
        else
          fc->column_rule[r] = rule_undefined;
      }
  };
  while (p < end)
    {
      unsigned op = *p++;
      if (op >= 0x40)
        {
          // From 0x80 up the register sits in the low six bits. Operations below 0xc0 also carry
          // an offset, which must be stepped over; those from 0xc0 have no operand.
          if (op >= 0x80)
            {
              name (op & 0x3f);
              if (op < 0xc0)
                quiet_uleb (p, end);
            }
          continue;
        }
      switch (op)
        {
        case 0x01:
          // The address operand has the width of the FDE's pointer encoding, which callers pass as
          // POINTER_SIZE, not the plain address size.
          skip (p, pointer_size, end);
          break;
        case 0x02:
          skip (p, 1, end);
          break;
        case 0x03:
          skip (p, 2, end);
          break;
        case 0x04:
          skip (p, 4, end);
          break;
        case 0x1d:
          skip (p, 8, end);
          break;
        case 0x05:
        case 0x11:
        case 0x14:
        case 0x15:
        case 0x2f:
          // Some of these operations have signed operands. Reading them as unsigned is enough to
          // step over them, since the continuation bits mark the same end in both kinds.
          name (quiet_uleb (p, end));
          quiet_uleb (p, end);
          break;
        case 0x06:
        case 0x07:
        case 0x08:
          name (quiet_uleb (p, end));
          break;
        case 0x09:
          // Just the register being described gets a column. The second one is merely named in its
          // cell.
          name (quiet_uleb (p, end));
          quiet_uleb (p, end);
          break;
        case 0x0c:
        case 0x12:
          quiet_uleb (p, end);
          quiet_uleb (p, end);
          break;
        case 0x0d:
        case 0x0e:
        case 0x13:
        case 0x2e:
          quiet_uleb (p, end);
          break;
        case 0x0f:
          // Reading the length also moves P, so the skip starts counting at the first byte of the
          // expression.
          skip (p, quiet_uleb (p, end), end);
          break;
        case 0x10:
        case 0x16:
          name (quiet_uleb (p, end));
          skip (p, quiet_uleb (p, end), end);
          break;
        default:
          // Operations without operands come here, such as remembering and restoring the state.
          // Unknown ones are passed over the same way.
          break;
        }
    }
}

int64_t
factored (uint64_t operand, int32_t factor)
{
  // Multiplies as unsigned so that huge operands wrap instead of overflowing a signed type.
  // Operand 2 with factor -8 gives the bit pattern of -16, which the cast turns back into -16.
  return static_cast<int64_t> (operand * static_cast<uint64_t> (static_cast<int64_t> (factor)));
}

// The second pass over the instructions of FC from P to END.
void
second_pass (frame_walk &walk, frame_state *fc, const frame_state *reference, const unsigned char *p,
             const unsigned char *end, unsigned encoded_size)
{
  const dwarf_section_info *section = walk.section;
  bool raw = !walk.interp;
  bool need_heading = true;
  bool seen = false;
  unsigned digits = 2 * fc->pointer_size;
  // In table mode the row is printed before the address moves, because the rules gathered so far
  // hold from the old address up to the new one. In raw mode the new address is shown instead.
  auto advance = [&] (const char *format, uint64_t delta) {
    if (raw)
      {
        printf (format, static_cast<long> (delta));
        printf ("%0*lx\n", static_cast<int> (digits), static_cast<unsigned long> (fc->pc_begin + delta));
      }
    else
      frame_print_row (fc, &need_heading, &walk.max_columns);
    fc->pc_begin += delta;
  };
  // An operation on register R: shown when raw or when R has no column.
  auto check = [&] (uint32_t r, const char **prefix) {
    bool bad = r >= fc->column_count;
    *prefix = bad ? "bad register: " : "";
    return bad;
  };
  // Goes back to the rule the CIE's initial instructions left for R, or to undefined when they
  // gave none. REFERENCE must therefore stay unchanged while an FDE is decoded.
  auto restore = [&] (uint32_t r) {
    if (r < reference->column_count && reference->column_rule[r] != rule_unreferenced)
      {
        fc->column_rule[r] = reference->column_rule[r];
        fc->column_value[r] = reference->column_value[r];
      }
    else
      {
        fc->column_rule[r] = rule_undefined;
        fc->column_value[r] = 0;
      }
  };
  while (p < end)
    {
      unsigned op = *p++;
      // Tells padding from content: a record made of DW_CFA_nop alone prints no table row.
      if (op != 0)
        seen = true;
      const char *prefix;
      if (op >= 0x40 && op < 0x80)
        {
          // The low six bits are the delta in code units: 0x44 with a code factor of 4 advances by
          // 16 bytes.
          advance ("  DW_CFA_advance_loc: %d to ", uint64_t (op & 0x3f) * fc->code_factor);
          continue;
        }
      if (op >= 0x80)
        {
          uint32_t r = op & 0x3f;
          if (op < 0xc0)
            {
              // Byte 0x86 with operand 2 and data factor -8 sets register 6 to offset -16, shown
              // as "c-16" in the table. The operand is read before the register is checked so that
              // decoding stays in step either way.
              int64_t n = factored (read_uleb (p, end), fc->data_factor);
              bool bad = check (r, &prefix);
              if (raw || bad)
                printf ("  DW_CFA_offset: %s%s at cfa%+ld\n", prefix, register_text (r), static_cast<long> (n));
              if (!bad)
                {
                  fc->column_rule[r] = rule_offset;
                  fc->column_value[r] = n;
                }
            }
          else
            {
              bool bad = check (r, &prefix);
              if (raw || bad)
                printf ("  DW_CFA_restore: %s%s\n", prefix, register_text (r));
              if (!bad)
                restore (r);
            }
          continue;
        }
      switch (op)
        {
        case 0x00:
          if (raw)
            printf ("  DW_CFA_nop\n");
          break;
        case 0x01:
          {
            // The operand is an address and not a delta, so pc_begin is replaced instead of
            // advanced. In table mode the old row still has to come out first.
            uint64_t address = read_encoded_value (p, fc->fde_encoding, section, end);
            if (raw)
              printf ("  DW_CFA_set_loc: %0*lx\n", static_cast<int> (digits), static_cast<unsigned long> (address));
            else
              frame_print_row (fc, &need_heading, &walk.max_columns);
            fc->pc_begin = address;
          }
          break;
        case 0x02:
          advance ("  DW_CFA_advance_loc1: %ld to ", byte_get_inc (p, 1, end) * fc->code_factor);
          break;
        case 0x03:
          advance ("  DW_CFA_advance_loc2: %ld to ", byte_get_inc (p, 2, end) * fc->code_factor);
          break;
        case 0x04:
          advance ("  DW_CFA_advance_loc4: %ld to ", byte_get_inc (p, 4, end) * fc->code_factor);
          break;
        case 0x1d:
          advance ("  DW_CFA_MIPS_advance_loc8: %ld to ", byte_get_inc (p, 8, end) * fc->code_factor);
          break;
        case 0x05:
        case 0x11:
        case 0x14:
        case 0x15:
        case 0x2f:
          {
            uint32_t r = checked_uleb32 (p, end);
            // Decides how the operand is decoded. A byte 0x7e is -2 when signed and 126 when
            // unsigned.
            bool is_signed = op == 0x11 || op == 0x15 || op == 0x2f;
            uint64_t operand = is_signed ? static_cast<uint64_t> (read_sleb (p, end)) : read_uleb (p, end);
            int64_t n = factored (operand, fc->data_factor);
            if (op == 0x2f)
              n = static_cast<int64_t> (0 - static_cast<uint64_t> (n));
            const char *format = op == 0x05   ? "  DW_CFA_offset_extended: %s%s at cfa%+ld\n"
                                 : op == 0x11 ? "  DW_CFA_offset_extended_sf: %s%s at cfa%+ld\n"
                                 : op == 0x14 ? "  DW_CFA_val_offset: %s%s is cfa%+ld\n"
                                 : op == 0x15 ? "  DW_CFA_val_offset_sf: %s%s is cfa%+ld\n"
                                              : "  DW_CFA_GNU_negative_offset_extended: %s%s at cfa%+ld\n";
            bool bad = check (r, &prefix);
            if (raw || bad)
              printf (format, prefix, register_text (r), static_cast<long> (n));
            if (!bad)
              {
                // The signed and extended spellings end here: what matters to the table is whether
                // the register was saved at the offset or equals the CFA plus it.
                fc->column_rule[r] = (op == 0x14 || op == 0x15) ? rule_val_offset : rule_offset;
                fc->column_value[r] = n;
              }
          }
          break;
        case 0x06:
        case 0x07:
        case 0x08:
          {
            uint32_t r = checked_uleb32 (p, end);
            const char *format = op == 0x06   ? "  DW_CFA_restore_extended: %s%s\n"
                                 : op == 0x07 ? "  DW_CFA_undefined: %s%s\n"
                                              : "  DW_CFA_same_value: %s%s\n";
            bool bad = check (r, &prefix);
            if (raw || bad)
              printf (format, prefix, register_text (r));
            if (!bad)
              {
                if (op == 0x06)
                  restore (r);
                else
                  {
                    fc->column_rule[r] = op == 0x07 ? rule_undefined : rule_same_value;
                    fc->column_value[r] = 0;
                  }
              }
          }
          break;
        case 0x09:
          {
            uint32_t r = checked_uleb32 (p, end);
            uint64_t other = read_uleb (p, end);
            bool bad = check (r, &prefix);
            if (raw || bad)
              {
                // Two printf calls are needed because register_text reuses one static buffer; in a
                // single call both names would come out the same.
                printf ("  DW_CFA_register: %s%s in ", prefix, register_text (r));
                printf ("%s\n", register_text (static_cast<uint32_t> (other)));
              }
            if (!bad)
              {
                fc->column_rule[r] = rule_register;
                fc->column_value[r] = static_cast<int64_t> (other);
              }
          }
          break;
        case 0x0a:
          if (raw)
            printf ("  DW_CFA_remember_state\n");
          // Done in raw mode as well, so that the matching restore finds its entry there too.
          push_state (walk.remembered, fc);
          break;
        case 0x0b:
          if (raw)
            printf ("  DW_CFA_restore_state\n");
          // With nothing saved the state is left as it is, and the message appears in table mode
          // only.
          if (!pop_state (walk.remembered, fc) && !raw)
            printf ("Mismatched DW_CFA_restore_state\n");
          break;
        case 0x0c:
          {
            fc->cfa_register = checked_uleb32 (p, end);
            fc->cfa_offset = read_uleb (p, end);
            fc->cfa_is_expression = 0;
            if (raw)
              printf ("  DW_CFA_def_cfa: %s ofs %d\n", register_text (fc->cfa_register),
                      static_cast<int32_t> (fc->cfa_offset));
          }
          break;
        case 0x0d:
          // Keeps the offset already set and turns an expression rule back into register plus
          // offset.
          fc->cfa_register = checked_uleb32 (p, end);
          fc->cfa_is_expression = 0;
          if (raw)
            printf ("  DW_CFA_def_cfa_register: %s\n", register_text (fc->cfa_register));
          break;
        case 0x0e:
          // The operand is in bytes and is not multiplied by the data factor, unlike in the signed
          // variant. The register stays as it was.
          fc->cfa_offset = read_uleb (p, end);
          if (raw)
            printf ("  DW_CFA_def_cfa_offset: %d\n", static_cast<int32_t> (fc->cfa_offset));
          break;
        case 0x12:
          {
            fc->cfa_register = checked_uleb32 (p, end);
            // Here the factor applies: operand -2 with data factor -8 makes an offset of 16.
            int64_t n = factored (static_cast<uint64_t> (read_sleb (p, end)), fc->data_factor);
            fc->cfa_offset = static_cast<uint64_t> (n);
            fc->cfa_is_expression = 0;
            if (raw)
              printf ("  DW_CFA_def_cfa_sf: %s ofs %ld\n", register_text (fc->cfa_register), static_cast<long> (n));
          }
          break;
        case 0x13:
          {
            int64_t n = factored (static_cast<uint64_t> (read_sleb (p, end)), fc->data_factor);
            fc->cfa_offset = static_cast<uint64_t> (n);
            if (raw)
              printf ("  DW_CFA_def_cfa_offset_sf: %ld\n", static_cast<long> (n));
          }
          break;
        case 0x0f:
        case 0x10:
        case 0x16:
          {
            const char *name = op == 0x0f ? "DW_CFA_def_cfa_expression"
                               : op == 0x10 ? "DW_CFA_expression"
                                            : "DW_CFA_val_expression";
            uint32_t r = op == 0x0f ? 0 : checked_uleb32 (p, end);
            uint64_t length = read_uleb (p, end);
            // The expression must lie inside the record before display_location_expr is given its
            // length.
            if (length > bytes_left (p, end))
              {
                printf ("  %s: <corrupt len %lu>\n", name, static_cast<unsigned long> (length));
                break;
              }
            if (op == 0x0f)
              {
                if (raw)
                  {
                    printf ("  DW_CFA_def_cfa_expression (");
                    display_location_expr (p, eh_address_size, 0, -1, length, 0, section);
                    printf (")\n");
                  }
                // The expression itself is not kept. The row shows "exp" until an operation that
                // names a CFA register clears the flag.
                fc->cfa_is_expression = 1;
              }
            else
              {
                bool bad = check (r, &prefix);
                if (raw || bad)
                  {
                    printf ("  %s: %s%s (", name, prefix, register_text (r));
                    display_location_expr (p, eh_address_size, 0, -1, length, 0, section);
                    printf (")\n");
                  }
                if (!bad)
                  fc->column_rule[r] = op == 0x10 ? rule_expression : rule_val_expression;
              }
            // Steps over the expression by its stated length, whether or not it was printed.
            p += length;
          }
          break;
        case 0x2c:
          if (raw)
            printf ("  DW_CFA_AARCH64_negate_ra_state_with_pc\n");
          break;
        case 0x2d:
          // The same operation number has a different meaning on AArch64, so the machine decides
          // the name.
          if (raw)
            printf ("  %s\n", dwarf_frame_is_aarch64 ? "DW_CFA_AARCH64_negate_ra_state" : "DW_CFA_GNU_window_save");
          break;
        case 0x2e:
          {
            uint64_t size = read_uleb (p, end);
            if (raw)
              printf ("  DW_CFA_GNU_args_size: %lu\n", static_cast<unsigned long> (size));
          }
          break;
        default:
          if (op >= 0x1c && op <= 0x3f)
            {
              if (raw)
                printf ("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
            }
          else
            report_warning ("Unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
          // The operands of an unknown operation have an unknown length, so nothing after it could
          // be decoded reliably and the rest of the record is given up.
          p = end;
          break;
        }
    }
  (void) encoded_size;
  // Rows otherwise come out when the location moves, so the rules set after the last move still
  // need theirs.
  if (walk.interp && seen)
    frame_print_row (fc, &need_heading, &walk.max_columns);
}

// The CIE at OFFSET read ahead for a forward reference; null when the
// bytes there are no CIE. *STOP is set when the walk must end.
frame_state *
read_cie_ahead (frame_walk &walk, frame_state **forward, uint64_t offset, bool is_eh, bool *stop)
{
  const dwarf_section_info *section = walk.section;
  const unsigned char *end = section->start + section->size;
  const unsigned char *p = section->start + offset;
  uint64_t length = byte_get_inc (p, 4, end);
  unsigned offset_size = 4;
  // This length value announces the 64-bit format: the real length follows in 8 bytes, and the id
  // is 8 bytes wide too.
  if (length == 0xffffffff)
    {
      length = byte_get_inc (p, 8, end);
      offset_size = 8;
    }
  // A terminator or a length reaching past the section is no CIE. Null without *STOP lets the
  // caller show the FDE with an invalid CIE and go on.
  if (length == 0 || length > bytes_left (p, end))
    return nullptr;
  const unsigned char *record_end = p + length;
  uint64_t id = byte_get_inc (p, offset_size, record_end);
  if (!is_cie_id (id, offset_size, is_eh))
    return nullptr;
  const unsigned char *instructions;
  int version;
  uint64_t aug_length;
  const unsigned char *aug_data;
  frame_state *cie = frame_read_cie (p, record_end, &instructions, &version, &aug_length, &aug_data);
  // Bytes that claim to be a CIE but cannot be parsed end the walk, as a bad CIE does in
  // display_debug_frame.
  if (cie == nullptr)
    {
      report_warning ("Failed to read CIE information\n");
      *stop = true;
      return nullptr;
    }
  // Linked before the columns are grown, so the list already owns the state and frees it even if
  // growing fails.
  cie->next = *forward;
  *forward = cie;
  cie->chunk_start = offset;
  uint32_t reg = walk.max_columns > 0 ? walk.max_columns - 1 : 0;
  if (reg < cie->return_column)
    reg = cie->return_column;
  if (frame_grow_columns (cie, reg) < 0)
    {
      report_warning ("Invalid max register\n");
      *stop = true;
      return nullptr;
    }
  return cie;
}
}  // namespace

// Walks the section record by record. A CIE is parsed, decoded and kept in a list; an FDE finds
// its CIE by offset, starts from a copy of its rules and is decoded against it. Answers 1 even
// when a bad record ended the walk early.
int
display_debug_frame (dwarf_section_info *section, oxel *)
{
  const unsigned char *section_start = section->start;
  const unsigned char *end = section_start + section->size;
  const unsigned char *start = section_start;
  bool is_eh = strcmp (section->name, ".eh_frame") == 0;
  // Parsing a CIE or using one for an FDE changes this global, so it is kept here and put back
  // after each record and after an early end.
  unsigned saved_eh_address_size = eh_address_size;
  frame_walk walk;
  walk.section = section;
  walk.interp = dwarf_opt_frames_interp != 0;
  // CIEs met in order go on this list. The forward list holds those read ahead of their place,
  // which are parsed again when the walk reaches them.
  frame_state *chunks = nullptr;
  frame_state *forward = nullptr;
  // The one working state for FDEs. It is set up afresh for each, with arrays of its own.
  frame_state scratch = {};

  print_section_intro (section);
  if (section->size == 0)
    {
      printf ("\n");
      return 1;
    }
  while (start < end)
    {
      const unsigned char *record = start;
      uint64_t offset = static_cast<uint64_t> (record - section_start);
      uint64_t length = byte_get_inc (start, 4, end);
      if (length == 0)
        {
          printf ("\n%08tx ZERO terminator\n\n", record - section_start);
          // Steps over the zero bytes after a terminator, so padding does not print a row of
          // further terminators.
          while (start < end && *start == 0)
            start++;
          continue;
        }
      unsigned offset_size = 4;
      if (length == 0xffffffff)
        {
          length = byte_get_inc (start, 8, end);
          offset_size = 8;
        }
      const unsigned char *block_end;
      // A record that claims more than the section holds is still decoded, up to the section end.
      if (length > bytes_left (start, end))
        {
          report_warning ("Invalid length %#lx in FDE at %#tx\n", static_cast<unsigned long> (length),
                          record - section_start);
          block_end = end;
        }
      else
        block_end = start + length;
      uint64_t id = byte_get_inc (start, offset_size, block_end);
      const unsigned char *instructions;
      if (is_cie_id (id, offset_size, is_eh))
        {
          int version;
          uint64_t aug_length;
          const unsigned char *aug_data;
          frame_state *fc = frame_read_cie (start, block_end, &instructions, &version, &aug_length, &aug_data);
          // Leaving the loop, instead of returning, makes sure the address size is restored and
          // the lists are freed below.
          if (fc == nullptr)
            break;
          fc->next = chunks;
          chunks = fc;
          fc->chunk_start = offset;
          // Wide enough for the last printed table and for the return column. With 17 columns so
          // far and return column 30, the CIE gets 31.
          uint32_t reg = walk.max_columns > 0 ? walk.max_columns - 1 : 0;
          if (reg < fc->return_column)
            reg = fc->return_column;
          if (frame_grow_columns (fc, reg) < 0)
            break;
          print_record_start (offset, length, fc->pointer_size, id, offset_size);
          if (walk.interp)
            printf ("CIE \"%s\" cf=%d df=%d ra=%d\n", fc->augmentation, static_cast<int> (fc->code_factor),
                    fc->data_factor, static_cast<int> (fc->return_column));
          else
            {
              printf ("CIE\n");
              printf ("  Version:               %d\n", version);
              printf ("  Augmentation:          \"%s\"\n", fc->augmentation);
              if (version >= 4)
                {
                  printf ("  Pointer Size:          %u\n", fc->pointer_size);
                  printf ("  Segment Size:          %u\n", fc->segment_size);
                }
              printf ("  Code alignment factor: %u\n", fc->code_factor);
              printf ("  Data alignment factor: %d\n", fc->data_factor);
              printf ("  Return address column: %d\n", static_cast<int> (fc->return_column));
              if (aug_length != 0)
                print_augmentation_data (aug_data, aug_length);
              printf ("\n");
            }
          // The first pass must come before the second, which refuses registers without a column.
          // The CIE serves as its own reference, and the rules its instructions leave in it become
          // the starting point of its FDEs.
          first_pass (fc, fc, instructions, block_end, encoded_value_size (fc->fde_encoding));
          second_pass (walk, fc, fc, instructions, block_end, encoded_value_size (fc->fde_encoding));
        }
      else
        {
          uint64_t cie_offset;
          // In .debug_frame the field is the CIE's offset in the section, so it is used directly.
          if (!is_eh)
            cie_offset = id;
          else
            {
              // In .eh_frame the field is the distance back from itself to the CIE. With the field
              // at 0x1c and holding 0x1c, START is 0x20 and the CIE lies at 0x20 - 4 - 0x1c = 0.
              // Sign extension lets a negative distance point to a CIE further on.
              uint64_t sign_extended = offset_size == 4 ? static_cast<uint64_t> (static_cast<int64_t> (
                                                            static_cast<int32_t> (static_cast<uint32_t> (id))))
                                                        : id;
              cie_offset = static_cast<uint64_t> (start - section_start) - 4 - sign_extended;
            }
          frame_state *cie = nullptr;
          bool stop = false;
          // A CIE at or before this record must have been met already, so the list is enough. If
          // it is not there, the FDE is shown with an invalid CIE.
          if (cie_offset <= offset)
            {
              for (frame_state *c = chunks; c != nullptr; c = c->next)
                if (c->chunk_start == cie_offset)
                  {
                    cie = c;
                    break;
                  }
            }
          else if (cie_offset < section->size)
            {
              // Later FDEs may name the same CIE ahead, so those already read are searched first.
              for (frame_state *c = forward; c != nullptr; c = c->next)
                if (c->chunk_start == cie_offset)
                  {
                    cie = c;
                    break;
                  }
              if (cie == nullptr)
                cie = read_cie_ahead (walk, &forward, cie_offset, is_eh, &stop);
              if (stop)
                break;
            }
          frame_state *fc = &scratch;
          free (fc->column_rule);
          free (fc->column_value);
          *fc = {};
          // Without a CIE the state is its own reference, and registers named by the instructions
          // start out undefined. Its factors stay zero, so advances are shown with a delta of 0.
          const frame_state *reference = fc;
          uint32_t grow_to = walk.max_columns > 0 ? walk.max_columns - 1 : 0;
          if (cie == nullptr)
            {
              fc->augmentation = "";
              fc->pointer_size = static_cast<unsigned char> (eh_address_size);
            }
          else
            {
              if (cie->column_count != 0)
                {
                  fc->column_rule = static_cast<int16_t *> (malloc (cie->column_count * sizeof (int16_t)));
                  fc->column_value = static_cast<int64_t *> (malloc (cie->column_count * sizeof (int64_t)));
                  if (fc->column_rule == nullptr || fc->column_value == nullptr)
                    {
                      report_error ("Out of memory allocating %u columns in dwarf frame arrays\n", cie->column_count);
                      exit (1);
                    }
                  // Copied, not shared: the FDE's instructions change these arrays, while restore
                  // operations still need the CIE's own.
                  memcpy (fc->column_rule, cie->column_rule, cie->column_count * sizeof (int16_t));
                  memcpy (fc->column_value, cie->column_value, cie->column_count * sizeof (int64_t));
                }
              fc->column_count = cie->column_count;
              fc->augmentation = cie->augmentation;
              fc->pointer_size = cie->pointer_size;
              // Address reads for this FDE must use the CIE's size; the saved size returns at the
              // end of the record.
              eh_address_size = cie->pointer_size;
              fc->segment_size = cie->segment_size;
              fc->code_factor = cie->code_factor;
              fc->data_factor = cie->data_factor;
              fc->cfa_register = cie->cfa_register;
              fc->cfa_offset = cie->cfa_offset;
              fc->return_column = cie->return_column;
              fc->fde_encoding = cie->fde_encoding;
              reference = cie;
            }
          if (frame_grow_columns (fc, grow_to) < 0)
            {
              report_warning ("Invalid max register\n");
              break;
            }
          unsigned encoded_size = encoded_value_size (fc->fde_encoding);
          uint64_t segment_selector = 0;
          if (fc->segment_size != 0)
            {
              if (fc->segment_size > 8)
                {
                  report_warning ("Probably corrupt segment size: %d - using 4 instead\n", fc->segment_size);
                  fc->segment_size = 4;
                }
              segment_selector = byte_get_inc (start, fc->segment_size, block_end);
            }
          fc->pc_begin = read_encoded_value (start, fc->fde_encoding, section, block_end);
          // The range has the width of the encoding but is a plain length, so it is read without
          // the base that may apply to the start address.
          fc->pc_range = byte_get_inc (start, encoded_size, block_end);
          const unsigned char *aug_data = nullptr;
          uint64_t aug_length = 0;
          if (fc->augmentation[0] == 'z')
            {
              aug_length = read_uleb (start, block_end);
              if (aug_length > bytes_left (start, block_end))
                {
                  report_warning ("Augmentation data too long: %#lx, expected at most %#tx\n",
                                  static_cast<unsigned long> (aug_length), block_end - start);
                  // With START at the end there are no instructions left to decode, but the FDE's
                  // heading is still printed.
                  start = block_end;
                  aug_length = 0;
                }
              else
                {
                  aug_data = start;
                  start += aug_length;
                }
            }
          print_record_start (offset, length, fc->pointer_size, id, offset_size);
          printf ("FDE ");
          if (cie != nullptr)
            printf ("cie=%08lx", static_cast<unsigned long> (cie->chunk_start));
          else
            printf ("cie=invalid ");
          printf (" pc=");
          if (fc->segment_size != 0)
            printf ("%04lx:", static_cast<unsigned long> (segment_selector));
          int digits = 2 * fc->pointer_size;
          printf ("%0*lx", digits, static_cast<unsigned long> (fc->pc_begin));
          printf ("..");
          // The second address is the first one past the range: a start of 0x1000 with range 0x20
          // shows 1000..1020, padded to the pointer size.
          printf ("%0*lx\n", digits, static_cast<unsigned long> (fc->pc_begin + fc->pc_range));
          if (!walk.interp && aug_length != 0)
            {
              print_augmentation_data (aug_data, aug_length);
              printf ("\n");
            }
          first_pass (fc, reference, start, block_end, encoded_size);
          second_pass (walk, fc, reference, start, block_end, encoded_size);
          free (fc->column_rule);
          free (fc->column_value);
          // Cleared because the same fields are freed again at the next FDE and after the loop.
          fc->column_rule = nullptr;
          fc->column_value = nullptr;
        }
      eh_address_size = saved_eh_address_size;
      // The next record is found by the stated length, not by where decoding stopped, so one
      // undecodable record does not shift those after it.
      start = block_end;
    }
  eh_address_size = saved_eh_address_size;
  free (scratch.column_rule);
  free (scratch.column_value);
  printf ("\n");
  // FDEs borrow from the CIEs only while they are decoded, so the lists can go in any order here.
  free_state_list (walk.remembered.top);
  free_state_list (chunks);
  free_state_list (forward);
  return 1;
}

// ---------------------------------------------------------------------------
// The .eh_frame_hdr search table.

const char *
eh_encoding_text (unsigned encoding)
{
  static char buffer[80];
  // Must be tested first, since split into its halves 0xff would come out as two unknown parts.
  if (encoding == 0xff)
    return "omit";
  static const char *const formats[16] = {
    "<unknown format>", "uleb128", "udata2", "udata4", "udata8", "<unknown format>", "<unknown format>",
    "<unknown format>", "<unknown format>", "sleb128", "sdata2", "sdata4", "sdata8", "<unknown format>",
    "<unknown format>", "<unknown format>",
  };
  static const char *const applications[16] = {
    "absolute", "pcrel", "textrel", "datarel", "funcrel", "aligned", nullptr, nullptr, "indirect",
  };
  // The low four bits give the format and the high four what the value is relative to: 0x1b reads
  // "sdata4, pcrel" and 0x3b "sdata4, datarel". Entries not listed above are null and get the
  // fallback text.
  const char *application = applications[(encoding >> 4) & 0x0f];
  snprintf (buffer, sizeof buffer, "%s, %s", formats[encoding & 0x0f],
            application == nullptr ? "<unknown application method>" : application);
  return buffer;
}

// Prints the header, then the table that maps code locations to FDEs. Answers 0 after a warning
// for what it cannot read or accept, and 1 when the table was shown in full or is empty.
int
display_eh_frame_hdr (dwarf_section_info *section, oxel *)
{
  print_section_intro (section);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  if (section->size <= 5)
    {
      report_warning (".eh_frame_hdr section is too small\n");
      return 0;
    }
  unsigned version = start[0];
  if (version != 1)
    {
      report_warning ("Unsupported .eh_frame_hdr version %u\n", version);
      return 0;
    }
  printf ("  Version:                 %u\n", version);
  unsigned pointer_encoding = start[1];
  unsigned count_encoding = start[2];
  unsigned table_encoding = start[3];
  printf ("  Pointer Encoding Format: %#x (%s)\n", pointer_encoding, eh_encoding_text (pointer_encoding));
  printf ("  Count Encoding Format:   %#x (%s)\n", count_encoding, eh_encoding_text (count_encoding));
  printf ("  Table Encoding Format:   %#x (%s)\n", table_encoding, eh_encoding_text (table_encoding));

  const unsigned char *p = start + 4;
  unsigned length;
  uint64_t frame_pointer = read_eh_encoded_value (static_cast<int> (pointer_encoding), p, end, &length);
  // A length of zero is how the reader reports failure here. The same test follows the other
  // encoded reads.
  if (length == 0)
    {
      report_warning ("unable to read eh_frame_ptr field in .eh_frame_hdr section\n");
      return 0;
    }
  p += length;
  printf ("  Start of frame section:  %#lx", static_cast<unsigned long> (frame_pointer));
  uint64_t frame_start = frame_pointer;
  // Makes the address absolute for display and for the FDE offsets below. A data-relative value
  // counts from the section's address, a pc-relative one from the field itself, 4 bytes in: 0x34
  // in a section at 0x2000 gives 0x2038.
  if ((pointer_encoding & 0x70) == 0x30)
    frame_start = frame_pointer + section->address;
  else if ((pointer_encoding & 0x70) == 0x10)
    frame_start = frame_pointer + section->address + 4;
  if (frame_start != frame_pointer)
    printf (" (offset: %#lx)", static_cast<unsigned long> (frame_start));
  printf ("\n");

  if (count_encoding == 0xff)
    {
      report_warning ("It is suspicious to have a .eh_frame_hdr section with an empty search table\n");
      return 0;
    }
  // A count is a plain number, so an encoding that makes it relative to something makes no sense.
  if ((count_encoding & 0xf0) != 0)
    {
      report_warning ("The count field format should be absolute, not relative to an address\n");
      return 0;
    }
  uint64_t count = read_eh_encoded_value (static_cast<int> (count_encoding), p, end, &length);
  if (length == 0)
    {
      report_warning ("unable to read fde_count field in .eh_frame_hdr section\n");
      return 0;
    }
  p += length;
  printf ("  Entries in search table: %#lx\n", static_cast<unsigned long> (count));
  if (table_encoding == 0xff && count != 0)
    {
      report_warning (
        "It is suspicious to have a .eh_frame_hdr section an empty table but a non empty count field\n");
      return 0;
    }
  // An empty table is valid, whatever its encoding.
  if (count == 0)
    {
      printf ("\n");
      return 1;
    }
  unsigned application = table_encoding & 0x70;
  // The count comes from the file and is not compared with the section size. A table that is too
  // short ends the loop through the failed read.
  for (uint64_t i = 0; i < count; i++)
    {
      // One field of the entry in the table encoding; false after the
      // warning when it cannot be read.
      auto read_field = [&] (const char *field, uint64_t *value, uint64_t *where) {
        *where = section->address + static_cast<uint64_t> (p - start);
        *value = read_eh_encoded_value (static_cast<int> (table_encoding), p, end, &length);
        if (length == 0)
          {
            report_warning ("Failed to read %s field for entry %#lx in the .eh_frame_hdr's search table\n", field,
                            static_cast<unsigned long> (i));
            return false;
          }
        p += length;
        return true;
      };
      uint64_t location, location_field, address, address_field;
      // The order matters: both reads move P, and || evaluates the location before the address and
      // skips the second after a failure.
      if (!read_field ("location", &location, &location_field) || !read_field ("address", &address, &address_field))
        return 0;
      uint64_t absolute_location = location, absolute_address = address;
      if (application == 0x30)
        {
          absolute_location += section->address;
          absolute_address += section->address;
        }
      else if (application == 0x10)
        {
          // Pc-relative values count from their own field, so the two halves of an entry have
          // different bases.
          absolute_location += location_field;
          absolute_address += address_field;
        }
      // The last number is the FDE's offset in the frame section. With the frames at 0x2038, a
      // data-relative 0x68 in a header at 0x2000 is address 0x2068, so 30 is shown.
      printf ("  %#lx (offset: %#lx) -> %#lx fde=[ %5lx]\n", static_cast<unsigned long> (location),
              static_cast<unsigned long> (absolute_location), static_cast<unsigned long> (address),
              static_cast<unsigned long> (absolute_address - frame_start));
    }
  printf ("\n");
  return 1;
}
