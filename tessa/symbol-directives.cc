// Giving symbols values and attributes from the source: assignments (.set,
// .equ, .equiv, .eqv; "x = e" behaves as .set, "x == e" as .eqv) and their
// redefinition rules, which make a .set symbol re-assignable while earlier
// uses keep the earlier value; weak references; common and local common
// symbols; .lsym and .global.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessa.h"
#include "config/tc-ppc.h"
#include "state.h"
#include "xmem.h"

namespace
{
void
store_elf_size (symbolS *symbol, addressT size)
{
  oxel_elf_store_symbol_size (symbol_object_sym (symbol), size);
}

// Skips the statement, leaving the cursor on its end character, as the
// callers that go on to demand the end expect.
void
skip_statement_keep_end ()
{
  skip_to_end_of_statement ();
  --tessa_run.reader.read_cursor;
}
}

// Points the symbol at the zero-address frag so that its value no longer depends on a position in
// a section. A symbol on an fk_dummy frag keeps that frag.
void
symbol_detach_frag (symbolS *symbol)
{
  if (symbol_frag_of (symbol)->kind != fk_dummy)
    symbol_store_frag (symbol, &tessa_run.layout.zero_address_frag);
}

// Parses the expression at the cursor and stores it as the symbol's value. The first switch
// reports bad operands and folds what can be folded; the second picks section, value and frag. The
// caller checks the end of the statement.
void
set_symbol_from_expression (symbolS *symbol)
{
  symbol_note_position (symbol, true);
  expressionS e;
  // For a forward-reference symbol evaluation is put off, including that of ".", so the expression
  // is worked out where the symbol is used.
  expr_parse_ranked (0, &e, symbol_is_forward_ref (symbol) ? expr_defer_incl_dot : expr_normal);

  switch (e.op)
    {
    case operatorT::illegal:
      tessa_error ("illegal expression");
      break;
    case operatorT::absent:
      tessa_error ("missing expression");
      break;
    case operatorT::big:
      tessa_error (e.addend > 0 ? "bignum invalid" : "floating point number invalid");
      break;
    case operatorT::subtract:
      {
        symbolS *left = e.left_symbol;
        symbolS *right = e.right_symbol;
        segT section = symbol_section_of (left);
        // Two labels in one frag keep their distance, so the difference can become a constant now.
        // With left at 12, right at 4 and an addend of 1 the result is 9.
        if (!symbol_is_forward_ref (symbol) && symbol_frag_of (left) == symbol_frag_of (right)
            && section != tessa_run.layout.absolute_section && section != tessa_run.layout.undefined_section
            && section != tessa_run.layout.reg_section && section != tessa_run.layout.expr_section)
          {
            offsetT difference
              = static_cast<offsetT> (resolve_symbol_value (left) - resolve_symbol_value (right)) + e.addend;
            e = {};
            e.op = operatorT::constant;
            e.addend = difference;
          }
      }
      break;
    default:
      break;
    }

  // Tested after parsing, so the operand has been consumed and the caller's end-of-statement check
  // does not add a second error.
  if (symbol_is_section_symbol (symbol))
    {
      tessa_error ("attempt to set value of section symbol");
      return;
    }

  switch (e.op)
    {
    case operatorT::illegal:
    case operatorT::absent:
    case operatorT::big:
      // The error is already reported; the symbol still becomes absolute zero, so later uses find
      // it defined.
      e.addend = 0;
      [[fallthrough]];
    case operatorT::constant:
      S_SET_SEGMENT (symbol, tessa_run.layout.absolute_section);
      symbol_store_value (symbol, static_cast<valueT> (e.addend));
      symbol_detach_frag (symbol);
      break;
    case operatorT::register_:
      if (S_IS_EXTERNAL (symbol))
        {
          tessa_error ("can't equate global symbol `%s' with register name", symbol_name_of (symbol));
          return;
        }
      {
        // The register is wrapped in an expression symbol, so the value is a plain reference to
        // that symbol rather than a register operand.
        expressionS value = {};
        value.op = operatorT::symbol;
        value.left_symbol = symbol_for_expression (&e);
        symbol_store_value_expr (symbol, &value);
      }
      S_SET_SEGMENT (symbol, tessa_run.layout.reg_section);
      symbol_detach_frag (symbol);
      break;
    case operatorT::symbol:
      {
        symbolS *added = e.left_symbol;
        segT section = symbol_section_of (added);
        // The expression refers to the symbol being set. Storing it would make the value point at
        // itself, so only the addend is adjusted.
        if (added == symbol
            && (section != tessa_run.layout.undefined_section || symbol_value_expr (symbol)->op != operatorT::constant))
          symbol_value_expr (symbol)->addend += e.addend;
        else if (!symbol_is_forward_ref (symbol) && section != tessa_run.layout.undefined_section)
          {
            if (symbol_is_common (added))
              tessa_error ("`%s' can't be equated to common symbol `%s'", symbol_name_of (symbol),
                           symbol_name_of (added));
            // The target is already placed, so section, offset and frag are copied and the symbol
            // becomes a second name for that spot. If the target is at 8 in its frag and the
            // addend is 4, the value is 12.
            S_SET_SEGMENT (symbol, section);
            symbol_store_value (symbol, static_cast<valueT> (e.addend) + symbol_value_of (added));
            symbol_store_frag (symbol, symbol_frag_of (added));
            symbol_inherit_attributes (symbol, added);
          }
        else
          {
            // The target is undefined or evaluation is deferred. The reference itself is kept as
            // the value, to be resolved later.
            S_SET_SEGMENT (symbol, tessa_run.layout.undefined_section);
            symbol_store_value_expr (symbol, &e);
            symbol_inherit_attributes (symbol, added);
            symbol_detach_frag (symbol);
          }
      }
      break;
    default:
      // Sums of symbols and other compound forms have no single section, so they go to the
      // expression section with the whole tree as value.
      S_SET_SEGMENT (symbol, tessa_run.layout.expr_section);
      symbol_store_value_expr (symbol, &e);
      symbol_detach_frag (symbol);
      break;
    }
}

// Mode 0 marks the symbol as re-assignable, -1 marks it as evaluated at each use, and other modes
// add no mark, so a later assignment is refused. The cursor stands on the expression when this is
// called.
void
assign_symbol_value (char *name, int mode)
{
  // Assigning to "." moves the location counter and defines no symbol.
  if (name[0] == '.' && name[1] == '\0')
    {
      expressionS e;
      segT section = parse_address_expression (&e);
      set_location_counter (section, &e, 0);
      return;
    }
  symbolS *symbol = symbol_lookup (name);
  if (symbol == nullptr)
    {
      symbol = symbol_lookup_or_create (name);
      if ((tessa_run.settings.listing_options & LIST_OPT_SYMBOLS) != 0)
        {
          // A frag of no kind that only carries the listing line, so that
          // the symbol table of the listing shows where it was set.
          auto *placeholder = static_cast<fragS *> (notes_calloc (1, sizeof (fragS)));
          placeholder->listing_line = tessa_run.listing_tail;
          placeholder->var_symbol = symbol;
          symbol_store_frag (symbol, placeholder);
        }
    }

  if (symbol_is_defined (symbol) || symbol_is_equated (symbol))
    {
      // A second assignment passes only if this is mode 0 and the symbol was last set in mode 0,
      // or if the symbol names a register.
      if (!((mode == 0 && symbol_is_volatile (symbol)) || symbol_is_register (symbol)))
        {
          tessa_error ("symbol `%s' is already defined", name);
          skip_to_end_of_statement ();
          // The caller goes on to demand the end of the statement, so the cursor is put back on
          // the end character.
          --tessa_run.reader.read_cursor;
          return;
        }
      // The new value goes to a clone, so uses already recorded keep the old one. After .set x,1 /
      // .long x / .set x,2 the .long still holds 1.
      if (symbol_is_volatile (symbol))
        symbol = symbol_clone (symbol, true);
    }
  if (mode == 0)
    symbol_mark_volatile (symbol);
  else if (mode == -1)
    symbol_mark_forward_ref (symbol);
  set_symbol_from_expression (symbol);
}

// On failure the whole statement has been skipped, so the caller must return without calling
// expect_end_of_statement, which would then look at the next statement.
bool
expect_comma_after_name (const char *name)
{
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after \"%s\"", name);
      skip_to_end_of_statement ();
      return false;
    }
  ++tessa_run.reader.read_cursor;
  return true;
}

void
s_set_directive (int mode)
{
  char *name = read_symbol_name_copy ();
  if (name == nullptr)
    return;
  if (!expect_comma_after_name (name))
    {
      free (name);
      return;
    }
  assign_symbol_value (name, mode);
  expect_end_of_statement ();
  free (name);
}

// Makes the first name an alias of the second. The alias stays in the undefined section, with a
// bare reference to the target as its value.
void
s_weakref (int)
{
  char *name = read_symbol_name_copy ();
  if (name == nullptr)
    return;
  symbolS *alias = symbol_lookup_or_create (name);
  if (symbol_is_defined (alias) || symbol_is_equated (alias))
    {
      if (!symbol_is_volatile (alias))
        {
          tessa_error ("symbol `%s' is already defined", name);
          skip_to_end_of_statement ();
          free (name);
          return;
        }
      // Earlier uses keep the assigned value, while the clone becomes the alias. It is no longer
      // re-assignable, because the alias is not a .set value.
      alias = symbol_clone (alias, true);
      symbol_clear_volatile (alias);
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (!expect_comma_after_name (name))
    {
      free (name);
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  char *target_name = read_symbol_name_copy ();
  if (target_name == nullptr)
    {
      free (name);
      return;
    }
  // A target first seen here is marked as known through a weak reference only. A symbol that
  // already exists is looked up without disturbing such a mark.
  symbolS *target = symbol_lookup_keeping_mark (target_name);
  if (target == nullptr)
    {
      target = symbol_lookup_or_create (target_name);
      symbol_set_weakref_target (target);
    }
  else
    {
      // A chain of aliases that leads back to this one would never end.
      // Bounded like every chain walk, so that a long chain cannot hang.
      symbolS *walk = target;
      int depth = 0;
      while (walk != alias && symbol_is_weakref_alias (walk) && depth++ < 100000)
        {
          expressionS *value = symbol_value_expr (walk);
          // Holds because an alias is given a bare symbol reference with zero addend at the end of
          // this function.
          TESSA_ASSERT (value->op == operatorT::symbol && value->addend == 0);
          walk = value->left_symbol;
        }
      // If b is already an alias of a, ".weakref a, b" walks from b to a and reports "a => b =>
      // a". Naming a symbol as its own target is caught before the first step.
      if (walk == alias)
        {
          std::string chain = symbol_name_of (alias);
          for (walk = target; walk != alias; walk = symbol_value_expr (walk)->left_symbol)
            chain.append (" => ").append (symbol_name_of (walk));
          chain.append (" => ").append (symbol_name_of (alias));
          tessa_error ("%s: would close weakref loop: %s", symbol_name_of (alias), chain.c_str ());
          skip_to_end_of_statement ();
          free (name);
          free (target_name);
          return;
        }
    }
  expressionS value = {};
  value.op = operatorT::symbol;
  value.left_symbol = target;
  S_SET_SEGMENT (alias, tessa_run.layout.undefined_section);
  symbol_store_value_expr (alias, &value);
  symbol_store_frag (alias, &tessa_run.layout.zero_address_frag);
  symbol_set_weakref_alias (alias);
  expect_end_of_statement ();
  free (name);
  free (target_name);
}

// Shared parser for "name, size" directives. With a null place the symbol becomes a global common
// symbol; otherwise place reads any further operands and allocates the space. Returns null when
// the statement was rejected.
symbolS *
common_symbol_directive (int parameter, symbolS *(*place) (int, symbolS *, addressT))
{
  char saved = '\0';
  char *cut = nullptr;
  // In MRI mode the trailing comment field is cut off while the operands are parsed. Each way out
  // after this point has to call restore.
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  auto restore = [&] () {
    if (cut != nullptr)
      mri_comment_field_skip (cut, saved);
  };
  char *name = read_symbol_name_copy ();
  if (name == nullptr)
    {
      restore ();
      return nullptr;
    }
  // The comma is optional here; a missing size is caught by the test for an absent expression.
  if (*tessa_run.reader.read_cursor == ',')
    ++tessa_run.reader.read_cursor;

  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  offsetT size = 0;
  if (e.op == operatorT::constant)
    size = e.addend;
  else if (e.op != operatorT::absent)
    tessa_error ("bad or irreducible absolute expression");
  if (e.op == operatorT::absent)
    {
      tessa_error ("missing size expression");
      skip_to_end_of_statement ();
      restore ();
      free (name);
      return nullptr;
    }
  unsigned bits = oxel_address_bits_of (tessa_run.program.tessa_output);
  // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined. For 32-bit
  // addresses the limit is 0xffffffff.
  valueT limit = bits >= 64 ? ~valueT (0) : (valueT (1) << bits) - 1;
  // A negative size is refused unless the parser marked the value unsigned, as a number with its
  // top bit set may be.
  if ((size < 0 && !e.is_unsigned) || static_cast<valueT> (size) > limit)
    {
      tessa_warning ("size (%ld) out of range, ignored", static_cast<long> (size));
      skip_to_end_of_statement ();
      restore ();
      free (name);
      return nullptr;
    }

  symbolS *symbol = symbol_lookup_or_create (name);
  // A symbol that is already common may be declared again; one that is defined otherwise is an
  // error unless it was re-assignable.
  if ((symbol_is_defined (symbol) || symbol_is_equated (symbol)) && !symbol_is_common (symbol))
    {
      if (!symbol_is_volatile (symbol))
        {
          tessa_error ("symbol `%s' is already defined", name);
          skip_to_end_of_statement ();
          restore ();
          free (name);
          return nullptr;
        }
      // The clone is reset to an undefined symbol of value 0, so the old assigned value is not
      // mistaken for an earlier common size below.
      symbol = symbol_clone (symbol, true);
      S_SET_SEGMENT (symbol, tessa_run.layout.undefined_section);
      symbol_store_value (symbol, 0);
      symbol_store_frag (symbol, &tessa_run.layout.zero_address_frag);
      symbol_clear_volatile (symbol);
    }

  valueT old_size = symbol_value_of (symbol);
  if (old_size != 0)
    {
      if (old_size != static_cast<valueT> (size))
        tessa_warning ("size of \"%s\" is already %ld; not changing to %ld", name, static_cast<long> (old_size),
                       static_cast<long> (size));
    }
  if (place != nullptr)
    symbol = place (parameter, symbol, static_cast<addressT> (size));
  else
    {
      // A common symbol holds its size as its value, and the first nonzero size stays: .comm x,8
      // followed by .comm x,16 warns and leaves 8.
      if (old_size == 0)
        symbol_store_value (symbol, static_cast<valueT> (size));
      symbol_make_global (symbol);
      S_SET_SEGMENT (symbol, &oxel_com_section);
    }
  expect_end_of_statement ();
  restore ();
  free (name);
  return symbol;
}

void
s_comm_directive (int)
{
  common_symbol_directive (0, nullptr);
}

// Outside MRI mode this is the ordinary .comm. In MRI mode it opens a common block and makes it
// the current one, which lasts until the next section switch clears mri_common_symbol.
void
s_common_mri_syntax (int)
{
  if (!tessa_run.settings.mri)
    {
      s_comm_directive (0);
      return;
    }
  mri_statement_cut cut;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  symbolS *label = reader_line_label ();
  char *name;
  // Digits 10 on a line labelled foo name the block "10foo", so equal numbers under different
  // labels give separate blocks.
  if (*tessa_run.reader.read_cursor >= '0' && *tessa_run.reader.read_cursor <= '9')
    {
      // A numbered common block is named by its digits and the line label.
      std::string text;
      while (*tessa_run.reader.read_cursor >= '0' && *tessa_run.reader.read_cursor <= '9')
        text += *tessa_run.reader.read_cursor++;
      if (label != nullptr)
        text += symbol_name_of (label);
      name = xstr_dup (text.c_str ());
    }
  else
    {
      name = read_symbol_name_copy ();
      if (name == nullptr)
        return;
    }
  symbolS *symbol = symbol_lookup_or_create (name);
  offsetT align = 0;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      align = parse_absolute_value ();
    }
  if (symbol_is_defined (symbol) && !symbol_is_common (symbol))
    {
      tessa_error ("symbol `%s' is already defined", name);
      free (name);
      skip_to_end_of_statement ();
      return;
    }
  free (name);
  symbol_make_global (symbol);
  S_SET_SEGMENT (symbol, &oxel_com_section);
  tessa_run.layout.mri_common_symbol = symbol;
  // The alignment travels in the ELF value of the common symbol; without one the value is left
  // alone.
  if (align != 0)
    obj_elf_set_symbol_elf_value (symbol, static_cast<valueT> (align));
  // The line label becomes an expression that refers to the block, so it follows the block
  // wherever that is finally placed.
  if (label != nullptr)
    {
      expressionS value = {};
      value.op = operatorT::symbol;
      value.left_symbol = symbol;
      symbol_store_value_expr (label, &value);
      symbol_store_frag (label, &tessa_run.layout.zero_address_frag);
      S_SET_SEGMENT (label, tessa_run.layout.expr_section);
    }
  // Up to two further fields (", x") are not used.
  for (int i = 0; i < 2 && *tessa_run.reader.read_cursor == ','; i++)
    {
      ++tessa_run.reader.read_cursor;
      if (!is_end_of_statement (*tessa_run.reader.read_cursor))
        ++tessa_run.reader.read_cursor;
    }
  expect_end_of_statement ();
}

// Reads ", alignment" and returns it as a power of two, or -1 after an error. On -1 the cursor is
// left on the end character, so the caller of the place hook can still check the end of the
// statement.
offsetT
parse_common_alignment (int byte_alignment)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected alignment after size");
      skip_statement_keep_end ();
      return -1;
    }
  ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  if (e.op == operatorT::absent)
    {
      tessa_error ("expected alignment after size");
      skip_statement_keep_end ();
      return -1;
    }
  offsetT alignment = 0;
  if (e.op == operatorT::constant)
    alignment = e.addend;
  else
    tessa_error ("bad or irreducible absolute expression");
  // A negative alignment is no error: it warns and counts as 0, so the symbol is still placed.
  if (alignment < 0 && !e.is_unsigned)
    {
      tessa_warning ("alignment negative; 0 assumed");
      return 0;
    }
  // Byte counts are converted to their logarithm: 16 gives 4, while 12 fails because 12 & 11 is 8.
  // Zero bypasses the test and is returned as 0. Without byte_alignment the number is taken as the
  // power itself.
  if (byte_alignment && alignment != 0)
    {
      valueT value = static_cast<valueT> (alignment);
      if ((value & (value - 1)) != 0)
        {
          tessa_error ("alignment not a power of 2");
          skip_statement_keep_end ();
          return -1;
        }
      return __builtin_ctzll (value);
    }
  return alignment;
}

// Gives the symbol size bytes in subsection 1 of the bss section, aligned to 2 to the power, and
// then returns to the section that was current before.
void
bss_place_symbol (symbolS *symbol, addressT size, int power)
{
  segT old_section = tessa_run.layout.now_seg;
  subsegT old_subsection = tessa_run.layout.now_subseg;
  subseg_enter (tessa_run.layout.bss_section, 1);
  if (power > 0)
    {
      // Both steps are needed: the section as a whole must be aligned at least this strictly for
      // the padding inside it to give an aligned address.
      section_note_alignment (tessa_run.layout.bss_section, power);
      frag_align_fill (power, 0, 0);
    }
  // The symbol was placed in bss before. Its old frag must stop referring to it, or that frag
  // would be sized from the symbol's new position.
  if (symbol_section_of (symbol) == tessa_run.layout.bss_section)
    symbol_frag_of (symbol)->var_symbol = nullptr;
  // Has to come before the org frag is finished, since that closes the frag in which the symbol
  // starts.
  symbol_store_frag (symbol, tessa_run.layout.frag_now);
  // An org to symbol plus size reserves the space: what follows starts size bytes after the
  // symbol, without storing those bytes.
  char *p = frag_finish_variable (fk_org, 1, 1, 0, symbol, static_cast<offsetT> (size), nullptr);
  *p = 0;
  store_elf_size (symbol, size);
  S_SET_SEGMENT (symbol, tessa_run.layout.bss_section);
  subseg_enter (old_section, old_subsection);
}

// Place hook for common_symbol_directive. A parameter of 0 derives the alignment from the size, 1
// reads an explicit power of two and 2 reads a byte count.
symbolS *
lcomm_place (int needs_alignment, symbolS *symbol, addressT size)
{
  int power;
  if (needs_alignment != 0)
    {
      offsetT alignment = parse_common_alignment (needs_alignment - 1);
      // The message is already out and nothing has been allocated; null tells the caller that
      // there is no symbol.
      if (alignment == -1)
        return nullptr;
      power = static_cast<int> (alignment);
    }
  else
    power = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
  // Without an explicit alignment the size decides, up to 8 bytes: size 5 gives power 2 and size
  // 100 gives power 3.
  bss_place_symbol (symbol, size, power);
  return symbol;
}

void
s_lcomm_directive (int needs_alignment)
{
  common_symbol_directive (needs_alignment, lcomm_place);
}

// Defines a symbol once from a constant or a register. Unlike .set it takes no relocatable value
// and never redefines.
void
s_lsym_directive (int)
{
  char *name = read_symbol_name_copy ();
  if (name == nullptr)
    return;
  if (!expect_comma_after_name (name))
    {
      free (name);
      return;
    }
  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  if (e.op != operatorT::constant && e.op != operatorT::register_)
    {
      tessa_error ("bad expression");
      skip_to_end_of_statement ();
      free (name);
      return;
    }
  symbolS *symbol = symbol_lookup_or_create (name);
  // The undefined section is the sign that the name is still free; a constant then goes to the
  // absolute section and a register number to the register section.
  if (symbol_section_of (symbol) == tessa_run.layout.undefined_section)
    {
      S_SET_SEGMENT (symbol, e.op == operatorT::constant ? tessa_run.layout.absolute_section : tessa_run.layout.reg_section);
      symbol_store_value (symbol, static_cast<valueT> (e.addend));
    }
  else
    tessa_error ("symbol `%s' is already defined", name);
  expect_end_of_statement ();
  free (name);
}

// Makes each listed name global, creating those not seen yet, so a name may be declared before it
// is defined.
void
s_global_directive (int)
{
  char saved = '\0';
  char *cut = nullptr;
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  for (;;)
    {
      char *name = read_symbol_name_copy ();
      if (name == nullptr)
        {
          // The statement was skipped.
          if (cut != nullptr)
            mri_comment_field_skip (cut, saved);
          return;
        }
      symbol_make_global (symbol_lookup_or_create (name));
      free (name);
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor != ',')
        break;
      ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      // A trailing comma before the end of the statement is accepted instead of being read as a
      // missing name.
      if (is_end_of_statement (*tessa_run.reader.read_cursor))
        break;
    }
  expect_end_of_statement ();
  // Done after the end check, because until then the cut has to hide the comment field from the
  // reader.
  if (cut != nullptr)
    mri_comment_field_skip (cut, saved);
}
