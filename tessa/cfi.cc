// Call-frame information: the .cfi_* directives record, per procedure, how
// to find the caller's frame at every instruction; at the end of assembly
// the procedures become frame description entries (FDEs) in .eh_frame and/or
// .debug_frame, sharing a common information entry (CIE) whenever their
// initial state is the same. Advances between instructions that lie in
// different frags stay relaxable until addresses are known.
#include <cstring>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"

// One operand of .cfi_escape, written out as a single byte; the list keeps source order.
struct cfi_escape_data
{
  cfi_escape_data *next;
  expressionS exp;
};

// One recorded step of a procedure. KIND decides which of the other fields count: FROM and TO
// belong to an advance, ESCAPES to .cfi_escape, NAME to .cfi_label, ENCODING and EXP to
// .cfi_val_encoded_addr.
struct cfi_insn_data
{
  cfi_insn_data *next;
  unsigned kind;
  unsigned reg;
  unsigned reg2;
  offsetT offset;
  symbolS *from;
  symbolS *to;
  cfi_escape_data *escapes;
  unsigned encoding;
  expressionS exp;
  const char *name;
};

// One procedure, from .cfi_startproc to .cfi_endproc. It outlives the open state in the
// subsection, because the list of all FDEs is walked at the end of assembly.
struct fde_entry
{
  fde_entry *next;
  symbolS *start;
  // Null while the procedure is open, which is how a missing .cfi_endproc is noticed at output
  // time.
  symbolS *end;
  cfi_insn_data *data;
  // Points at the link that receives the next instruction, at first the entry's own DATA field, so
  // an entry must not be moved or copied while it is being filled.
  cfi_insn_data **last;
  unsigned char per_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  expressionS lsda;
  unsigned return_column;
  bool signal_frame;
  // Bit set of the sections this procedure goes into, fixed when it is opened.
  unsigned sections;
  symbolS *eh_loc;
};

// A CIE already written to the current section, with the properties an FDE must share to refer to
// it.
struct cie_entry
{
  cie_entry *next;
  symbolS *start;
  unsigned return_column;
  bool signal_frame;
  unsigned char per_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  // FIRST up to, but not including, END is a stretch of the instruction list of the FDE that
  // caused this CIE. Nothing is copied, so changes to those instructions also show here.
  cfi_insn_data *first;
  cfi_insn_data *end;
};

namespace
{

// Values below 256 are DWARF opcodes. 64, 128 and 192 use only the top two bits and leave the low
// six for a small operand. The pseudo kinds start at 256, so they cannot collide with an opcode
// byte.
enum : unsigned
{
  CFA_UNDEFINED = 7,
  CFA_SAME_VALUE = 8,
  CFA_REGISTER = 9,
  CFA_REMEMBER_STATE = 10,
  CFA_RESTORE_STATE = 11,
  CFA_DEF_CFA = 12,
  CFA_DEF_CFA_REGISTER = 13,
  CFA_DEF_CFA_OFFSET = 14,
  CFA_VAL_OFFSET = 20,
  CFA_NEGATE_RA_STATE_WITH_PC = 44,
  CFA_WINDOW_SAVE = 45,
  CFA_ADVANCE_LOC = 64,
  CFA_OFFSET = 128,
  CFA_RESTORE = 192,
  // Pseudo kinds of the directives that only change the state.
  CFI_ADJUST_CFA_OFFSET = 256,
  CFI_RETURN_COLUMN = 257,
  CFI_REL_OFFSET = 258,
  CFI_ESCAPE = 259,
  CFI_SIGNAL_FRAME = 260,
  CFI_VAL_ENCODED_ADDR = 261,
  CFI_LABEL = 262,
};

// DWARF's mark for an omitted pointer. It has to be tested before encoding_usable, which refuses
// it.
constexpr unsigned char ENCODING_NONE = 0xff;
constexpr unsigned char ENCODING_PCREL = 0x10;

// One level of .cfi_remember_state: the CFA offset to return to. The levels form a stack.
struct cfa_save
{
  cfa_save *next;
  offsetT offset;
};

// What a subsection keeps while a procedure is open in it.
struct cfi_frch_state
{
  fde_entry *fde;
  // Where the procedure's last recorded instruction applies; the next advance starts from here.
  symbolS *last_address;
  // The CFA offset in force at this point of the source, needed to turn relative directives into
  // absolute ones.
  offsetT cfa_offset;
  cfa_save *saves;
};


// State of the current subsection, made on first use. As each subsection has its own, a procedure
// may stay open in one while code is assembled into another.
cfi_frch_state *
frch_state ()
{
  if (tessa_run.layout.frchain_now->cfi_state == nullptr)
    tessa_run.layout.frchain_now->cfi_state = notes_calloc (1, sizeof (cfi_frch_state));
  return static_cast<cfi_frch_state *> (tessa_run.layout.frchain_now->cfi_state);
}

void
skip_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

// Appends an empty instruction of KIND to the open procedure. It does not check that one is open;
// the directive handlers do that first through require_open_fde.
cfi_insn_data *
new_insn (unsigned kind)
{
  fde_entry *fde = frch_state ()->fde;
  auto *insn = static_cast<cfi_insn_data *> (notes_calloc (1, sizeof (cfi_insn_data)));
  insn->kind = kind;
  *fde->last = insn;
  fde->last = &insn->next;
  return insn;
}

// Compares frag, offset and section, so the answer needs no final addresses.
bool
symbol_is_here (symbolS *symbol)
{
  fragS *frag;
  valueT value;
  symbol_get_frag_and_value (symbol, &frag, &value);
  return frag == tessa_run.layout.frag_now && value == frag_now_offset () && symbol_section_of (symbol) == tessa_run.layout.now_seg;
}

// An instruction recorded at the current place first moves the procedure's
// position there.
void
record_advance ()
{
  cfi_frch_state *state = frch_state ();
  // Directives at the same place share one advance; a second one of zero length would add nothing.
  if (state->last_address != nullptr && symbol_is_here (state->last_address))
    return;
  symbolS *here = temp_symbol_here ();
  cfi_insn_data *insn = new_insn (CFA_ADVANCE_LOC);
  insn->from = state->last_address;
  insn->to = here;
  state->last_address = here;
}

// The way in for directives that take effect at an address: the advance must enter the list before
// the instruction itself.
cfi_insn_data *
add_insn (unsigned kind)
{
  record_advance ();
  return new_insn (kind);
}

// Records an absolute offset and remembers it, so that later .cfi_adjust_cfa_offset and
// .cfi_rel_offset start from the right value.
void
add_cfa_offset (offsetT offset)
{
  add_insn (CFA_DEF_CFA_OFFSET)->offset = offset;
  frch_state ()->cfa_offset = offset;
}

// Adds an FDE to the end of the global list, so output follows source order. Only fields whose
// starting value is not zero are set here.
fde_entry *
new_fde (symbolS *start)
{
  auto *fde = static_cast<fde_entry *> (notes_calloc (1, sizeof (fde_entry)));
  fde->start = start;
  fde->last = &fde->data;
  fde->per_encoding = ENCODING_NONE;
  fde->lsda_encoding = ENCODING_NONE;
  fde->return_column = 65;
  *tessa_run.frames.last_fde = fde;
  tessa_run.frames.last_fde = &fde->next;
  return fde;
}

// Accepts a register name, with or without '%', or an expression with a non-negative value. After
// an error it returns 0, so the caller carries on with register 0.
unsigned
parse_register ()
{
  skip_blank ();
  char *saved = tessa_run.reader.read_cursor;
  char c = *tessa_run.reader.read_cursor;
  if (c == '%' && is_name_beginner (tessa_run.reader.read_cursor[1]))
    c = *++tessa_run.reader.read_cursor;
  if (is_name_beginner (c))
    {
      char *name;
      char delimiter = scan_symbol_name (&name);
      int number = ppc_dwarf_register_number (name);
      restore_name_delimiter (delimiter);
      if (number >= 0)
        return static_cast<unsigned> (number);
      // The name is not a register but may be a symbol with a value, so it is read again from the
      // start, '%' included, as an expression.
      tessa_run.reader.read_cursor = saved;
    }
  else
    tessa_run.reader.read_cursor = saved;
  expressionS e;
  expression (&e);
  if ((e.op == operatorT::constant || e.op == operatorT::register_) && e.addend >= 0)
    return static_cast<unsigned> (e.addend);
  tessa_error ("bad register expression");
  return 0;
}

bool
parse_separator ()
{
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("missing separator");
      return false;
    }
  ++tessa_run.reader.read_cursor;
  skip_blank ();
  return true;
}

// Whether a procedure is open; reports the misuse and skips the statement
// when none is.
bool
require_open_fde ()
{
  if (frch_state ()->fde != nullptr)
    return true;
  tessa_error ("CFI instruction used without previous .cfi_startproc");
  skip_to_end_of_statement ();
  return false;
}

// Offsets are stored divided by the data alignment factor, so a remainder would be lost. The sign
// does not matter here, and a zero factor skips the test, which would otherwise divide by zero.
void
check_save_offset (offsetT offset)
{
  offsetT factor
    = tessa_run.ppc_options.ppc_cfi_data_alignment < 0 ? -tessa_run.ppc_options.ppc_cfi_data_alignment : tessa_run.ppc_options.ppc_cfi_data_alignment;
  if (factor != 0 && offset % factor != 0)
    tessa_error ("register save offset not a multiple of %u", static_cast<unsigned> (factor));
}

// Handles the directives whose operands are registers and offsets. Operands are parsed before the
// instruction is added, so a missing separator leaves nothing recorded.
void
dot_cfi (int kind)
{
  if (!require_open_fde ())
    return;
  cfi_frch_state *state = frch_state ();
  switch (kind)
    {
    case CFA_OFFSET:
    case CFA_VAL_OFFSET:
    case CFI_REL_OFFSET:
      {
        unsigned reg = parse_register ();
        if (!parse_separator ())
          break;
        offsetT offset = parse_absolute_value ();
        // The operand counts from the CFA register's current value, not from the CFA. With a CFA
        // offset of 32, an operand of 16 becomes -16, and the instruction is recorded as a plain
        // CFA_OFFSET.
        if (kind == CFI_REL_OFFSET)
          offset -= state->cfa_offset;
        check_save_offset (offset);
        cfi_insn_data *insn = add_insn (kind == CFA_VAL_OFFSET ? CFA_VAL_OFFSET : CFA_OFFSET);
        insn->reg = reg;
        insn->offset = offset;
      }
      break;
    case CFA_DEF_CFA:
      {
        unsigned reg = parse_register ();
        if (!parse_separator ())
          break;
        offsetT offset = parse_absolute_value ();
        cfi_insn_data *insn = add_insn (CFA_DEF_CFA);
        insn->reg = reg;
        insn->offset = offset;
        state->cfa_offset = offset;
      }
      break;
    case CFA_REGISTER:
      {
        unsigned reg = parse_register ();
        if (!parse_separator ())
          break;
        unsigned reg2 = parse_register ();
        cfi_insn_data *insn = add_insn (CFA_REGISTER);
        insn->reg = reg;
        insn->reg2 = reg2;
      }
      break;
    case CFA_DEF_CFA_REGISTER:
    case CFA_SAME_VALUE:
      add_insn (static_cast<unsigned> (kind))->reg = parse_register ();
      break;
    case CFA_UNDEFINED:
    case CFA_RESTORE:
      // A comma-separated list gives one instruction per register. All of them apply at the same
      // place, so at most the first brings an advance.
      for (;;)
        {
          add_insn (static_cast<unsigned> (kind))->reg = parse_register ();
          skip_blank ();
          if (*tessa_run.reader.read_cursor != ',')
            break;
          ++tessa_run.reader.read_cursor;
        }
      break;
    case CFA_DEF_CFA_OFFSET:
      add_cfa_offset (parse_absolute_value ());
      break;
    case CFI_ADJUST_CFA_OFFSET:
      // Output has no relative form here: with a current offset of 16, an operand of 8 is recorded
      // as 24.
      add_cfa_offset (parse_absolute_value () + state->cfa_offset);
      break;
    case CFA_REMEMBER_STATE:
      {
        // The consumer of the frame data keeps its own stack of states. The CFA offset is stacked
        // here as well, so that offsets computed after the matching restore are right.
        add_insn (CFA_REMEMBER_STATE);
        auto *save = static_cast<cfa_save *> (notes_calloc (1, sizeof (cfa_save)));
        save->offset = state->cfa_offset;
        save->next = state->saves;
        state->saves = save;
      }
      break;
    case CFA_RESTORE_STATE:
      add_insn (CFA_RESTORE_STATE);
      if (state->saves == nullptr)
        tessa_error ("CFI state restore without previous remember");
      else
        {
          state->cfa_offset = state->saves->offset;
          state->saves = state->saves->next;
        }
      break;
    case CFI_RETURN_COLUMN:
      // This and the signal-frame mark describe the whole procedure, so they set a field and
      // record neither an instruction nor an advance.
      state->fde->return_column = parse_register ();
      break;
    case CFI_SIGNAL_FRAME:
      state->fde->signal_frame = true;
      break;
    case CFA_WINDOW_SAVE:
    case CFA_NEGATE_RA_STATE_WITH_PC:
      add_insn (static_cast<unsigned> (kind));
      break;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
  expect_end_of_statement ();
}

// Collects the named sections into a bit set that replaces the earlier choice. An empty list
// chooses none.
void
dot_cfi_sections (int)
{
  unsigned choice = 0;
  skip_blank ();
  for (;;)
    {
      char *saved = tessa_run.reader.read_cursor;
      if (!is_name_beginner (*tessa_run.reader.read_cursor))
        break;
      char *name;
      char delimiter = scan_symbol_name (&name);
      unsigned bit = 0;
      // The check of the tenth character keeps names such as .eh_frame_entry from passing for
      // .eh_frame.
      if (strncmp (name, ".eh_frame", 9) == 0 && name[9] != '_')
        bit = CFI_EMIT_EH_FRAME;
      else if (strncmp (name, ".debug_frame", 12) == 0)
        bit = CFI_EMIT_DEBUG_FRAME;
      else if (strncmp (name, ".sframe", 7) == 0)
        bit = CFI_EMIT_SFRAME;
      restore_name_delimiter (delimiter);
      if (bit == 0)
        {
          // An unknown name is put back, so that the end-of-statement check finds it and reports
          // it.
          tessa_run.reader.read_cursor = saved;
          break;
        }
      choice |= bit;
      skip_blank ();
      if (*tessa_run.reader.read_cursor != ',')
        break;
      ++tessa_run.reader.read_cursor;
      skip_blank ();
    }
  // Once a procedure has been opened, the choice for .eh_frame can no longer be changed;
  // differences in the other sections are not reported.
  if (tessa_run.frames.cfi_sections_used && ((tessa_run.frames.cfi_sections_choice ^ choice) & CFI_EMIT_EH_FRAME) != 0)
    tessa_error ("inconsistent uses of .cfi_sections");
  tessa_run.frames.cfi_sections_choice = choice;
  expect_end_of_statement ();
}

// Opens a procedure at the current place. Unless "simple" is given, it begins with the target's
// initial CFA rule.
void
dot_cfi_startproc (int)
{
  cfi_frch_state *state = frch_state ();
  if (state->fde != nullptr)
    {
      tessa_error ("previous CFI entry not closed (missing .cfi_endproc)");
      skip_to_end_of_statement ();
      return;
    }
  symbolS *start = temp_symbol_here ();
  fde_entry *fde = new_fde (start);
  state->fde = fde;
  state->last_address = start;
  state->saves = nullptr;
  bool simple = false;
  skip_blank ();
  if (is_name_beginner (*tessa_run.reader.read_cursor))
    {
      char *saved = tessa_run.reader.read_cursor;
      char *name;
      char delimiter = scan_symbol_name (&name);
      simple = strcmp (name, "simple") == 0;
      restore_name_delimiter (delimiter);
      if (!simple)
        tessa_run.reader.read_cursor = saved;
    }
  expect_end_of_statement ();
  // The choices add up: a procedure goes into every section chosen for it or for an earlier
  // procedure since the last output.
  tessa_run.frames.cfi_sections_union |= tessa_run.frames.cfi_sections_choice;
  fde->sections = tessa_run.frames.cfi_sections_union;
  tessa_run.frames.cfi_sections_used = true;
  state->cfa_offset = 0;
  if (!simple)
    {
      // The target's initial state: the CFA is the stack pointer plus 0.
      cfi_insn_data *insn = add_insn (CFA_DEF_CFA);
      insn->reg = 1;
      insn->offset = 0;
      state->cfa_offset = 0;
    }
}

void
dot_cfi_endproc (int)
{
  cfi_frch_state *state = frch_state ();
  if (state->fde == nullptr)
    {
      tessa_error (".cfi_endproc without corresponding .cfi_startproc");
      skip_to_end_of_statement ();
      return;
    }
  // The end label must be set while the state still points at the procedure; after that only the
  // global list holds it.
  state->fde->end = temp_symbol_here ();
  state->fde = nullptr;
  state->last_address = nullptr;
  expect_end_of_statement ();
}

// WHICH is the index into the messages, given by the directive table.
void
dot_cfi_unsupported (int which)
{
  static const char *const messages[] = {".cfi_fde_data is not supported for this target",
                                         ".cfi_personality_id is not supported for this target",
                                         ".cfi_inline_lsda is not supported for this target"};
  tessa_error ("%s", messages[which]);
  skip_to_end_of_statement ();
}

// Whether ENCODING can be written: one byte, no application bits other
// than pc-relative, and a fixed size.
bool
encoding_usable (offsetT encoding)
{
  if (encoding < 0 || encoding > 0xff)
    return false;
  // Bits 0x60 select bases other than pc-relative. Bit 0x80 is allowed, so 0x9b passes: none of
  // the refused bits is set and its size code is 3.
  if ((encoding & 0x60) != 0)
    return false;
  // Codes 0, 2, 3 and 4 stand for an address, 2, 4 and 8 bytes. Code 1 is a LEB128 number, whose
  // length is not fixed.
  unsigned low = static_cast<unsigned> (encoding) & 7;
  return low != 1 && low <= 4;
}

// Reads the encoded pointer of .cfi_personality and .cfi_lsda.
void
dot_cfi_pointer (int is_lsda)
{
  if (!require_open_fde ())
    return;
  const char *name = is_lsda ? ".cfi_lsda" : ".cfi_personality";
  fde_entry *fde = frch_state ()->fde;
  // Both references lead into the open FDE, so the same code fills either pair of fields and a
  // later directive replaces an earlier one.
  unsigned char &encoding = is_lsda ? fde->lsda_encoding : fde->per_encoding;
  expressionS &target = is_lsda ? fde->lsda : fde->personality;
  offsetT value = parse_absolute_value ();
  if (value == ENCODING_NONE)
    {
      encoding = ENCODING_NONE;
      expect_end_of_statement ();
      return;
    }
  if (!encoding_usable (value))
    {
      tessa_error ("invalid or unsupported encoding in %s", name);
      skip_to_end_of_statement ();
      return;
    }
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("%s requires encoding and symbol arguments", name);
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  expressionS e;
  expression (&e);
  // A constant has no place to be relative to, so it is refused with a pc-relative encoding.
  bool usable = e.op == operatorT::symbol || (e.op == operatorT::constant && (value & ENCODING_PCREL) == 0);
  if (!usable)
    {
      tessa_error ("wrong second argument to %s", name);
      encoding = ENCODING_NONE;
    }
  else
    {
      encoding = static_cast<unsigned char> (value);
      target = e;
    }
  expect_end_of_statement ();
}

// Gathers all operands into a list first and then records them as one instruction, so the bytes
// stay together at one address.
void
dot_cfi_escape (int)
{
  if (!require_open_fde ())
    return;
  cfi_escape_data *head = nullptr;
  cfi_escape_data **tail = &head;
  do
    {
      auto *escape = static_cast<cfi_escape_data *> (notes_calloc (1, sizeof (cfi_escape_data)));
      ppc_parse_data_reloc (&escape->exp, 1);
      *tail = escape;
      tail = &escape->next;
      skip_blank ();
    }
  while (*tessa_run.reader.read_cursor++ == ',');
  // The loop test steps over the character it looks at, even when that is not a comma, so the
  // cursor goes back by one.
  --tessa_run.reader.read_cursor;
  add_insn (CFI_ESCAPE)->escapes = head;
  expect_end_of_statement ();
}

void
dot_cfi_val_encoded_addr (int)
{
  if (!require_open_fde ())
    return;
  unsigned reg = parse_register ();
  // Stays at the omitted mark unless every operand is accepted, so the one test below catches each
  // way to fail.
  unsigned encoding = ENCODING_NONE;
  expressionS e{};
  if (parse_separator ())
    {
      offsetT value = parse_absolute_value ();
      if (value != ENCODING_NONE && !encoding_usable (value))
        tessa_error ("invalid or unsupported encoding in %s", ".cfi_val_encoded_addr");
      else if (value != ENCODING_NONE && parse_separator ())
        {
          expression (&e);
          if (e.op == operatorT::symbol || (e.op == operatorT::constant && (value & ENCODING_PCREL) == 0))
            encoding = static_cast<unsigned> (value);
        }
    }
  if (encoding == ENCODING_NONE)
    {
      tessa_error ("wrong third argument to .cfi_val_encoded_addr");
      skip_to_end_of_statement ();
      return;
    }
  cfi_insn_data *insn = add_insn (CFI_VAL_ENCODED_ADDR);
  insn->reg = reg;
  insn->encoding = encoding;
  insn->exp = e;
  expect_end_of_statement ();
}

// Records a name to be defined inside the frame data itself, at the point where output_insn
// reaches this instruction.
void
dot_cfi_label (int)
{
  if (!require_open_fde ())
    return;
  skip_blank ();
  char *name;
  char delimiter = scan_symbol_name (&name);
  if (*name == '\0')
    {
      restore_name_delimiter (delimiter);
      tessa_error ("symbol name expected");
      skip_to_end_of_statement ();
      return;
    }
  // The name lies in the input buffer and ends only where the delimiter was replaced, so it is
  // copied before the delimiter goes back.
  const char *kept = notes_copy_string (name);
  restore_name_delimiter (delimiter);
  add_insn (CFI_LABEL)->name = kept;
  expect_end_of_statement ();
}

// ---------------------------------------------------------------------------
// Output.

void
put_byte (int byte)
{
  frag_put_byte (byte);
}

oxel_reloc_code_real_type
pcrel_code (unsigned size)
{
  switch (size)
    {
    case 2: return OXEL_RELOC_16_PCREL;
    case 4: return OXEL_RELOC_32_PCREL;
    default: return OXEL_RELOC_64_PCREL;
    }
}

// Looks at the low three bits, so signed and unsigned forms have the same size: 0x1b gives code 3,
// 4 bytes. The codes refused by encoding_usable end in the internal error.
unsigned
encoded_size (unsigned encoding)
{
  switch (encoding & 7)
    {
    case 0: return debug_address_size ();
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

// Writes a pointer in the given encoding. It works on a copy of the expression, because the same
// one may be written again for another CIE or section.
void
emit_encoded (expressionS *e, unsigned encoding)
{
  unsigned size = encoded_size (encoding);
  // The mask leaves out bit 0x80, so 0x9b counts as pc-relative just as 0x1b does.
  if ((encoding & 0x70) == ENCODING_PCREL)
    {
      expressionS copy = *e;
      char *p = frag_reserve (size);
      // The field holds zeros until the fixup supplies the pc-relative value.
      memset (p, 0, size);
      fixup_from_expression (tessa_run.layout.frag_now, static_cast<addressT> (p - tessa_run.layout.frag_now->literal), size, &copy, true,
                             pcrel_code (size));
      return;
    }
  expressionS copy = *e;
  emit_expression_reloc (&copy, size, OXEL_RELOC_NONE);
}

// The division must come out even, which check_save_offset tests for saved registers. With a data
// alignment of -8, an offset of -16 becomes 2.
offsetT
scaled (offsetT offset)
{
  return offset / tessa_run.ppc_options.ppc_cfi_data_alignment;
}

// Writes the move from one place to the next, in units of the shortest instruction. Within one
// frag the distance is known now; across frags it must wait for relaxation.
void
output_advance (cfi_insn_data *insn)
{
  fragS *from_frag, *to_frag;
  valueT from_value, to_value;
  symbol_get_frag_and_value (insn->from, &from_frag, &from_value);
  symbol_get_frag_and_value (insn->to, &to_frag, &to_value);
  if (from_frag == to_frag)
    {
      valueT delta = (to_value - from_value) / tessa_run.ppc_options.ppc_line_min_insn_length;
      if (delta == 0)
        return;
      // The smallest form that holds the distance is chosen. With a 4-byte unit, 8 bytes are 2
      // units and give the single byte 0x42; larger distances take an opcode of 2, 3 or 4 and a
      // field of 1, 2 or 4 bytes.
      if (delta <= 0x3f)
        put_byte (static_cast<int> (0x40 | delta));
      else if (delta <= 0xff)
        {
          put_byte (2);
          put_byte (static_cast<int> (delta));
        }
      else if (delta <= 0xffff)
        {
          put_byte (3);
          put_number (delta, 2);
        }
      else
        {
          put_byte (4);
          put_number (delta, 4);
        }
      return;
    }
  expressionS e{};
  e.op = operatorT::subtract;
  e.left_symbol = insn->to;
  e.right_symbol = insn->from;
  // Room for the largest form, one opcode and four operand bytes, is secured first so that both
  // stay in the same frag.
  frag_ensure_room (5);
  char *opcode = frag_reserve (1);
  *opcode = 4;  // DW_CFA_advance_loc4, until relaxation settles the form
  frag_finish_variable (fk_cfa, 4, 0, tessa_run.ppc_options.ppc_line_min_insn_length << 3, symbol_for_expression (&e),
                        static_cast<offsetT> (opcode - tessa_run.layout.frag_now->literal), opcode);
}

// Writes one instruction in DWARF form. The recorded kind is not always the opcode: sign and
// register number can call for another form.
void
output_insn (cfi_insn_data *insn)
{
  switch (insn->kind)
    {
    case CFA_ADVANCE_LOC:
      output_advance (insn);
      break;
    case CFA_UNDEFINED:
    case CFA_SAME_VALUE:
    case CFA_DEF_CFA_REGISTER:
      put_byte (static_cast<int> (insn->kind));
      put_leb128 (insn->reg, false);
      break;
    case CFA_REGISTER:
      put_byte (CFA_REGISTER);
      put_leb128 (insn->reg, false);
      put_leb128 (insn->reg2, false);
      break;
    case CFA_REMEMBER_STATE:
    case CFA_RESTORE_STATE:
    case CFA_NEGATE_RA_STATE_WITH_PC:
    case CFA_WINDOW_SAVE:
      put_byte (static_cast<int> (insn->kind));
      break;
    case CFA_DEF_CFA:
      // The ordinary form takes an unsigned, unscaled offset. A negative one needs the signed
      // form, whose operand is divided by the data alignment.
      if (insn->offset < 0)
        {
          put_byte (0x12);
          put_leb128 (insn->reg, false);
          put_leb128 (static_cast<valueT> (scaled (insn->offset)), true);
        }
      else
        {
          put_byte (CFA_DEF_CFA);
          put_leb128 (insn->reg, false);
          put_leb128 (static_cast<valueT> (insn->offset), false);
        }
      break;
    case CFA_DEF_CFA_OFFSET:
      if (insn->offset < 0)
        {
          put_byte (0x13);
          put_leb128 (static_cast<valueT> (scaled (insn->offset)), true);
        }
      else
        {
          put_byte (CFA_DEF_CFA_OFFSET);
          put_leb128 (static_cast<valueT> (insn->offset), false);
        }
      break;
    case CFA_VAL_OFFSET:
      {
        offsetT value = scaled (insn->offset);
        // The sign is judged after scaling. A save below the CFA with a negative data alignment is
        // positive here and takes the unsigned form.
        put_byte (value < 0 ? 0x15 : static_cast<int> (CFA_VAL_OFFSET));
        put_leb128 (insn->reg, false);
        put_leb128 (static_cast<valueT> (value), value < 0);
      }
      break;
    case CFA_OFFSET:
      {
        offsetT value = scaled (insn->offset);
        if (value < 0)
          {
            put_byte (0x11);
            put_leb128 (insn->reg, false);
            put_leb128 (static_cast<valueT> (value), true);
          }
        else if (insn->reg > 63)
          {
            put_byte (5);
            put_leb128 (insn->reg, false);
            put_leb128 (static_cast<valueT> (value), false);
          }
        else
          {
            put_byte (static_cast<int> (CFA_OFFSET | insn->reg));
            put_leb128 (static_cast<valueT> (value), false);
          }
      }
      break;
    case CFA_RESTORE:
      if (insn->reg <= 63)
        put_byte (static_cast<int> (CFA_RESTORE | insn->reg));
      else
        {
          put_byte (6);
          put_leb128 (insn->reg, false);
        }
      break;
    case CFI_ESCAPE:
      for (cfi_escape_data *e = insn->escapes; e != nullptr; e = e->next)
        {
          expressionS copy = e->exp;
          emit_expression_reloc (&copy, 1, OXEL_RELOC_NONE);
        }
      break;
    case CFI_VAL_ENCODED_ADDR:
      {
        unsigned encoding = insn->encoding;
        if (encoding == ENCODING_NONE)
          break;
        unsigned size = encoded_size (encoding);
        put_byte (0x16);
        put_leb128 (insn->reg, false);
        if (encoding != 0)
          {
            // The length counts the whole expression that follows: operator, encoding byte and
            // address. For encoding 0x1b that is 4 + 2 = 6.
            put_leb128 (size + 2, false);
            put_byte (0xf1);  // DW_OP_GNU_encoded_addr
            put_byte (static_cast<int> (encoding));
          }
        else
          {
            // An absolute address needs no encoding byte, so the length is one less than in the
            // other form.
            put_leb128 (size + 1, false);
            put_byte (3);  // DW_OP_addr
          }
        emit_encoded (&insn->exp, encoding);
      }
      break;
    case CFI_LABEL:
      define_label (insn->name);
      break;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

// Compares only symbols and constants. Any other pair counts as different, which costs an extra
// CIE at worst.
bool
same_expression (const expressionS &a, const expressionS &b)
{
  if (a.op != b.op)
    return false;
  if (a.op == operatorT::symbol)
    return a.left_symbol == b.left_symbol && a.addend == b.addend;
  if (a.op == operatorT::constant)
    return a.addend == b.addend;
  return false;
}

// Whether two instructions have the same effect, for matching an FDE against a CIE. It must cover
// each kind that initial_kind accepts: a kind missing here would keep a CIE that contains it from
// being shared.
bool
insn_matches (const cfi_insn_data *a, const cfi_insn_data *b)
{
  if (a->kind != b->kind)
    return false;
  switch (a->kind)
    {
    case CFA_UNDEFINED:
    case CFA_SAME_VALUE:
    case CFA_DEF_CFA_REGISTER:
    case CFA_RESTORE:
      return a->reg == b->reg;
    case CFA_REGISTER:
      return a->reg == b->reg && a->reg2 == b->reg2;
    case CFA_DEF_CFA:
    case CFA_VAL_OFFSET:
    case CFA_OFFSET:
      return a->reg == b->reg && a->offset == b->offset;
    case CFA_DEF_CFA_OFFSET:
      return a->offset == b->offset;
    default:
      return false;
    }
}

// Whether KIND may stand in a CIE. The CIE describes the state at the first instruction of a
// procedure, so an advance, and whatever depends on a position or on remembered state, ends the
// initial part.
bool
initial_kind (unsigned kind)
{
  switch (kind)
    {
    case CFA_UNDEFINED:
    case CFA_SAME_VALUE:
    case CFA_REGISTER:
    case CFA_DEF_CFA:
    case CFA_DEF_CFA_REGISTER:
    case CFA_DEF_CFA_OFFSET:
    case CFA_VAL_OFFSET:
    case CFA_OFFSET:
    case CFA_RESTORE:
      return true;
    default:
      return false;
    }
}

// Aligns to 8 or 4 bytes with zeros, which DWARF reads as no-operation instructions. It has to run
// before the end label is set, so that the record's length includes the padding.
void
pad_to (unsigned unit)
{
  frag_align_fill (unit == 8 ? 3 : 2, 0, 0);
}

// Writes a CIE and sets its start label, to which the FDEs refer. The augmentation letters, their
// data and the fields below must agree in order and size, or a reader loses its place.
void
output_cie (cie_entry *cie, bool eh_frame, unsigned unit)
{
  symbolS *after_size = symbol_make_undefined (FAKE_LABEL_NAME);
  symbolS *end = symbol_make_undefined (FAKE_LABEL_NAME);
  cie->start = temp_symbol_here ();
  // The length counts from behind the length field, hence a label after it and another at the end.
  emit_symbol_difference (end, after_size, 4);
  symbol_set_here (after_size);
  // This field tells a CIE from an FDE: 0 marks a CIE in .eh_frame, all ones in .debug_frame.
  put_number (eh_frame ? 0 : 0xffffffff, 4);
  // A negative setting means no version was chosen, and 1 is used.
  int version = tessa_run.settings.cie_version < 0 ? 1 : tessa_run.settings.cie_version;
  put_byte (version);
  if (eh_frame)
    {
      // 'z' announces the size of the augmentation data. 'P', 'L' and 'R' each have data further
      // down in this same order; 'S' has none.
      put_byte ('z');
      if (cie->per_encoding != ENCODING_NONE)
        put_byte ('P');
      if (cie->lsda_encoding != ENCODING_NONE)
        put_byte ('L');
      put_byte ('R');
    }
  if (cie->signal_frame)
    put_byte ('S');
  put_byte (0);
  // From version 4 on the header also gives the address size and the segment selector size, here
  // 0.
  if (version >= 4)
    {
      put_byte (static_cast<int> (debug_address_size ()));
      put_byte (0);
    }
  put_leb128 (tessa_run.ppc_options.ppc_line_min_insn_length, false);
  put_leb128 (static_cast<valueT> (static_cast<offsetT> (tessa_run.ppc_options.ppc_cfi_data_alignment)), true);
  // Version 1 has a single byte for the return column; later versions use LEB128 and have no such
  // limit.
  if (version == 1)
    {
      if (cie->return_column >= 256)
        tessa_error ("return column number %d overflows in CIE version 1", static_cast<int> (cie->return_column));
      put_byte (static_cast<int> (cie->return_column & 0xff));
    }
  else
    put_leb128 (cie->return_column, false);
  if (eh_frame)
    {
      // One byte for 'R', one for 'L', and for 'P' one plus the pointer. With a 4-byte personality
      // pointer and an LSDA encoding the sum is 1 + 1 + 1 + 4 = 7.
      unsigned augmentation_size = 1;
      if (cie->lsda_encoding != ENCODING_NONE)
        augmentation_size += 1;
      if (cie->per_encoding != ENCODING_NONE)
        augmentation_size += 1 + encoded_size (cie->per_encoding);
      put_leb128 (augmentation_size, false);
      if (cie->per_encoding != ENCODING_NONE)
        {
          put_byte (cie->per_encoding);
          emit_encoded (&cie->personality, cie->per_encoding);
        }
      if (cie->lsda_encoding != ENCODING_NONE)
        put_byte (cie->lsda_encoding);
      // This byte must agree with the encoding output_fde uses for the start address.
      put_byte (0x1b);  // FDE addresses: pc-relative, signed 4 bytes
    }
  for (cfi_insn_data *i = cie->first; i != cie->end; i = i->next)
    output_insn (i);
  pad_to (unit);
  symbol_set_here (end);
}

// The CIE FDE starts from (made and written when none fits); *FIRST gets
// the FDE's first instruction the CIE does not cover.
cie_entry *
select_cie (fde_entry *fde, bool eh_frame, unsigned unit, cfi_insn_data **first)
{
  for (cie_entry *cie = tessa_run.frames.cie_root; cie != nullptr; cie = cie->next)
    {
      if (cie->return_column != fde->return_column || cie->signal_frame != fde->signal_frame
          || cie->per_encoding != fde->per_encoding || cie->lsda_encoding != fde->lsda_encoding)
        continue;
      // The personality is stored in the CIE and must be equal. For the LSDA only the encoding
      // matters, as the pointer itself is stored in the FDE.
      if (cie->per_encoding != ENCODING_NONE && !same_expression (cie->personality, fde->personality))
        continue;
      cfi_insn_data *i = fde->data;
      cfi_insn_data *j = cie->first;
      bool match = true;
      // The CIE's instructions must be a prefix of the FDE's. A CIE with the initial CFA rule
      // alone also serves a procedure that saves a register at once; that save is then written in
      // the FDE. The reverse does not match.
      for (; j != cie->end; j = j->next, i = i->next)
        if (i == nullptr || !insn_matches (i, j))
          {
            match = false;
            break;
          }
      if (!match)
        continue;
      *first = i;
      return cie;
    }
  auto *cie = static_cast<cie_entry *> (notes_calloc (1, sizeof (cie_entry)));
  cie->next = tessa_run.frames.cie_root;
  tessa_run.frames.cie_root = cie;
  cie->return_column = fde->return_column;
  cie->signal_frame = fde->signal_frame;
  cie->per_encoding = fde->per_encoding;
  cie->lsda_encoding = fde->lsda_encoding;
  cie->personality = fde->personality;
  cie->first = fde->data;
  cfi_insn_data *i = fde->data;
  // The new CIE takes in as many leading instructions as may stand there, and the FDE continues
  // with the first one left.
  while (i != nullptr && initial_kind (i->kind))
    i = i->next;
  cie->end = i;
  *first = i;
  output_cie (cie, eh_frame, unit);
  return cie;
}

// Writes one FDE: length, reference to its CIE, address range, and the instructions from FIRST on.
// The CIE must already be written, since its start label is used here.
void
output_fde (fde_entry *fde, cie_entry *cie, bool eh_frame, cfi_insn_data *first, unsigned unit)
{
  symbolS *after_size = symbol_make_undefined (FAKE_LABEL_NAME);
  symbolS *end = symbol_make_undefined (FAKE_LABEL_NAME);
  emit_symbol_difference (end, after_size, 4);
  symbol_set_here (after_size);
  // In .eh_frame the reference is the distance back from this field to the CIE; in .debug_frame it
  // is the CIE's own address.
  if (eh_frame)
    emit_symbol_difference (after_size, cie->start, 4);
  else
    emit_symbol_address (cie->start, 4);
  if (eh_frame)
    {
      expressionS start{};
      start.op = operatorT::symbol;
      start.left_symbol = fde->start;
      emit_encoded (&start, 0x1b);
      emit_symbol_difference (fde->end, fde->start, 4);
      // The size is written even when it is 0, because the 'z' in the CIE promises it for each
      // FDE.
      unsigned lsda_size = fde->lsda_encoding != ENCODING_NONE ? encoded_size (fde->lsda_encoding) : 0;
      put_leb128 (lsda_size, false);
      if (fde->lsda_encoding != ENCODING_NONE)
        emit_encoded (&fde->lsda, fde->lsda_encoding);
    }
  else
    {
      emit_symbol_address (fde->start, debug_address_size ());
      emit_symbol_difference (fde->end, fde->start, debug_address_size ());
    }
  for (cfi_insn_data *i = first; i != nullptr; i = i->next)
    output_insn (i);
  pad_to (unit);
  symbol_set_here (end);
}

// Gives an unclosed procedure an empty range, so output can go on. As END is then set, a second
// section does not report it again.
void
close_open_fde (fde_entry *fde)
{
  if (fde->end != nullptr)
    return;
  tessa_error ("open CFI at the end of file; missing .cfi_endproc directive");
  fde->end = fde->start;
}

// Maps the register numbers recorded by the directives to those used in .debug_frame; a number not
// listed stays as it is.
unsigned
debug_frame_register (unsigned reg)
{
  if (reg == 65)
    return 108;
  if (reg == 66)
    return 109;
  // Must come before the range test below, which would turn 70 into 88.
  if (reg == 70)
    return 64;
  if (reg >= 68 && reg <= 75)
    return 86 + (reg - 68);
  if (reg == 76)
    return 101;
  if (reg >= 77 && reg <= 108)
    return 1124 + (reg - 77);
  if (reg == 109)
    return 356;
  if (reg == 110)
    return 67;
  if (reg == 111)
    return 99;
  if (reg == 112)
    return 612;
  return reg;
}

// Rewrites the instructions in place, so it may run only once per FDE: 65 becomes 108, and a
// second pass would turn that into 1155. Nothing may need the old numbers afterwards.
void
renumber_for_debug_frame (fde_entry *fde)
{
  for (cfi_insn_data *i = fde->data; i != nullptr; i = i->next)
    switch (i->kind)
      {
      case CFA_UNDEFINED:
      case CFA_SAME_VALUE:
      case CFA_DEF_CFA:
      case CFA_DEF_CFA_REGISTER:
      case CFA_VAL_OFFSET:
      case CFA_OFFSET:
      case CFA_RESTORE:
      case CFI_VAL_ENCODED_ADDR:
        i->reg = debug_frame_register (i->reg);
        break;
      case CFA_REGISTER:
        i->reg = debug_frame_register (i->reg);
        i->reg2 = debug_frame_register (i->reg2);
        break;
      default:
        break;
      }
}

// Writes the chosen FDEs to one section, each preceded by a new CIE if no earlier one fits.
void
write_frame_section (bool eh_frame)
{
  unsigned unit = eh_frame ? 4 : debug_address_size ();
  segT section = eh_frame ? enter_debug_section (".eh_frame", ALLOC | LOAD | READONLY | DATA)
                          : enter_debug_section (".debug_frame", DEBUGGING | READONLY);
  section_note_alignment (section, unit == 8 ? 3 : 2);
  // CIEs are shared within one section only, so the list starts empty for each.
  tessa_run.frames.cie_root = nullptr;
  unsigned bit = eh_frame ? CFI_EMIT_EH_FRAME : CFI_EMIT_DEBUG_FRAME;
  for (fde_entry *fde = tessa_run.frames.all_fdes; fde != nullptr; fde = fde->next)
    {
      if ((fde->sections & bit) == 0)
        continue;
      close_open_fde (fde);
      // Has to happen before select_cie, which compares with CIEs whose instructions are already
      // renumbered.
      if (!eh_frame)
        renumber_for_debug_frame (fde);
      cfi_insn_data *first;
      cie_entry *cie = select_cie (fde, eh_frame, unit, &first);
      // Set after select_cie, which may have written a CIE first, so the label marks the FDE
      // itself.
      if (eh_frame)
        fde->eh_loc = temp_symbol_here ();
      output_fde (fde, cie, eh_frame, first, unit);
    }
}

} // namespace

// Links directive names to handlers; the number is passed to the handler, so dot_cfi gets the kind
// to record. Some names share a kind and are recorded alike. The row of nulls ends the table.
const pseudo_op_entry cfi_directive_table[] = {
  {"cfi_sections", dot_cfi_sections, 0},
  {"cfi_startproc", dot_cfi_startproc, 0},
  {"cfi_endproc", dot_cfi_endproc, 0},
  {"cfi_fde_data", dot_cfi_unsupported, 0},
  {"cfi_def_cfa", dot_cfi, CFA_DEF_CFA},
  {"cfi_def_cfa_register", dot_cfi, CFA_DEF_CFA_REGISTER},
  {"cfi_def_cfa_offset", dot_cfi, CFA_DEF_CFA_OFFSET},
  {"cfi_adjust_cfa_offset", dot_cfi, CFI_ADJUST_CFA_OFFSET},
  {"cfi_offset", dot_cfi, CFA_OFFSET},
  {"cfi_rel_offset", dot_cfi, CFI_REL_OFFSET},
  {"cfi_register", dot_cfi, CFA_REGISTER},
  {"cfi_return_column", dot_cfi, CFI_RETURN_COLUMN},
  {"cfi_restore", dot_cfi, CFA_RESTORE},
  {"cfi_undefined", dot_cfi, CFA_UNDEFINED},
  {"cfi_same_value", dot_cfi, CFA_SAME_VALUE},
  {"cfi_remember_state", dot_cfi, CFA_REMEMBER_STATE},
  {"cfi_restore_state", dot_cfi, CFA_RESTORE_STATE},
  {"cfi_window_save", dot_cfi, CFA_WINDOW_SAVE},
  {"cfi_negate_ra_state", dot_cfi, CFA_WINDOW_SAVE},
  {"cfi_negate_ra_state_with_pc", dot_cfi, CFA_NEGATE_RA_STATE_WITH_PC},
  {"cfi_escape", dot_cfi_escape, 0},
  {"cfi_signal_frame", dot_cfi, CFI_SIGNAL_FRAME},
  {"cfi_personality", dot_cfi_pointer, 0},
  {"cfi_personality_id", dot_cfi_unsupported, 1},
  {"cfi_lsda", dot_cfi_pointer, 1},
  {"cfi_val_encoded_addr", dot_cfi_val_encoded_addr, 0},
  {"cfi_inline_lsda", dot_cfi_unsupported, 2},
  {"cfi_label", dot_cfi_label, 0},
  {"cfi_val_offset", dot_cfi, CFA_VAL_OFFSET},
  {nullptr, nullptr, 0},
};

// Writes all recorded procedures and then resets the lists, so a second call finds nothing to do.
// The section that was current before is entered again at the end.
void
cfi_output_frames ()
{
  if (tessa_run.frames.all_fdes == nullptr)
    return;
  segT saved_section = tessa_run.layout.now_seg;
  subsegT saved_subsection = tessa_run.layout.now_subseg;
  tessa_run.cfi_writing_frames = true;
  // .eh_frame must be written before .debug_frame, because the latter renumbers the registers of
  // the shared instructions in place.
  if ((tessa_run.frames.cfi_sections_union & CFI_EMIT_EH_FRAME) != 0)
    write_frame_section (true);
  if ((tessa_run.frames.cfi_sections_union & CFI_EMIT_SFRAME) != 0 || tessa_run.settings.sframe)
    tessa_error (".sframe not supported for target");
  if ((tessa_run.frames.cfi_sections_union & CFI_EMIT_DEBUG_FRAME) != 0)
    write_frame_section (false);
  tessa_run.cfi_writing_frames = false;
  tessa_run.frames.all_fdes = nullptr;
  // The tail pointer still points into the last old entry and must go back to the list head, or
  // new procedures would be linked where nobody looks.
  tessa_run.frames.last_fde = &tessa_run.frames.all_fdes;
  tessa_run.frames.cfi_sections_union = 0;
  tessa_run.frames.cfi_sections_choice = CFI_EMIT_EH_FRAME;
  // There may have been no current section at all, and then there is nothing to return to.
  if (saved_section != nullptr)
    subseg_enter (saved_section, saved_subsection);
}
