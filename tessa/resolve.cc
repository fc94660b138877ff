// Symbol values: lazy resolution of value expressions, checked reads,
// snapshots for folding, and the hidden names of numeric local labels.

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{
constexpr int RESOLVE_DEPTH_LIMIT = SYMBOL_CHAIN_LIMIT;

bool
is_short (const symbolS *symbol)
{
  return (symbol->flags & SF_SHORT_FORM) != 0;
}

const char *
operator_text (operatorT op)
{
  switch (op)
    {
    case operatorT::uminus: return "-";
    case operatorT::bit_not: return "~";
    case operatorT::logical_not: return "!";
    case operatorT::multiply: return "*";
    case operatorT::divide: return "/";
    case operatorT::modulus: return "%";
    case operatorT::lshift: return "<<";
    case operatorT::rshift: return ">>";
    case operatorT::bit_ior: return "|";
    case operatorT::bit_or_not: return "|~";
    case operatorT::bit_xor: return "^";
    case operatorT::bit_and: return "&";
    case operatorT::add: return "+";
    case operatorT::subtract: return "-";
    case operatorT::eq: return "==";
    case operatorT::ne: return "!=";
    case operatorT::lt: return "<";
    case operatorT::le: return "<=";
    case operatorT::ge: return ">=";
    case operatorT::gt: return ">";
    case operatorT::logical_and: return "&&";
    case operatorT::logical_or: return "||";
    default: tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

bool
is_binary (operatorT op)
{
  return op >= operatorT::multiply && op <= operatorT::logical_or;
}

}

// Messages given while values are made final name the statement that
// defined the symbol, when it is known: the input has been read by then.
void
symbol_error (const symbolS *symbol, const char *format, ...)
{
  char text[2000];
  va_list args;
  va_start (args, format);
  vsnprintf (text, sizeof text, format, args);
  va_end (args);
  const char *file;
  unsigned line;
  if (symbol_position (symbol, &file, &line))
    tessa_error_at (file, line, "%s", text);
  else
    tessa_error ("%s", text);
}

valueT
expr_apply_binary (operatorT op, valueT left, valueT right)
{
  offsetT sl = static_cast<offsetT> (left), sr = static_cast<offsetT> (right);
  switch (op)
    {
    case operatorT::multiply: return left * right;
    case operatorT::divide:
      if (sr == 1)
        return left;
      if (sr == -1)
        return 0 - left;
      return static_cast<valueT> (sl / sr);
    case operatorT::modulus:
      if (sr == 1 || sr == -1)
        return 0;
      return static_cast<valueT> (sl % sr);
    case operatorT::lshift: return right >= 64 ? 0 : left << right;
    case operatorT::rshift: return right >= 64 ? 0 : left >> right;
    case operatorT::bit_ior: return left | right;
    case operatorT::bit_or_not: return left | ~right;
    case operatorT::bit_xor: return left ^ right;
    case operatorT::bit_and: return left & right;
    case operatorT::add: return left + right;
    case operatorT::subtract: return left - right;
    case operatorT::lt: return sl < sr ? ~valueT (0) : 0;
    case operatorT::le: return sl <= sr ? ~valueT (0) : 0;
    case operatorT::ge: return sl >= sr ? ~valueT (0) : 0;
    case operatorT::gt: return sl > sr ? ~valueT (0) : 0;
    case operatorT::logical_and: return left != 0 && right != 0;
    case operatorT::logical_or: return left != 0 || right != 0;
    default: tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

namespace
{
bool
movable_section (segT section)
{
  return section == tessa_run.layout.expr_section || section == tessa_run.layout.undefined_section;
}

// Kept between walks so that its storage is reused; a walk uses the part
// above the height it found, which lets a message hook start another walk.

// What a symbol whose walk cannot start for the depth limit gets.
valueT
chain_too_long (symbolS *symbol)
{
  if (tessa_run.symbol_chain.symbols_finalising && (symbol->flags & SF_RESOLVED) == 0)
    {
      symbol_error (symbol, "symbol `%s' is defined through too many other symbols", symbol->name);
      // The symbol keeps the absolute value 0 from now on, so that the
      // symbols defined through it become values too and do not walk the
      // rest of the chain again.
      if (!is_short (symbol))
        {
          symbol_store_value (symbol, 0);
          S_SET_SEGMENT (symbol, tessa_run.layout.absolute_section);
        }
      symbol->flags |= SF_RESOLVED;
    }
  return 0;
}

// Equates kept for relocations through a chain of others, from FIRST up to
// LAST, which is their end: each is made to refer to LAST directly, with
// the addends it passed, so that each later read of a value is one step
// rather than a walk of the rest of the chain. Relocations follow the chain
// to its end all the same, so they do not change.
void
shorten_equate_chain (symbolS *first, symbolS *last, valueT sum)
{
  for (symbolS *at = first; at != last;)
    {
      expressionS &e = at->extension->value;
      if (e.right_symbol != e.left_symbol || (at->flags & SF_WEAKREFR) != 0)
        return;
      symbolS *next = e.left_symbol;
      valueT own = static_cast<valueT> (e.addend);
      e.addend = static_cast<offsetT> (sum);
      e.left_symbol = e.right_symbol = last;
      sum -= own;
      at = next;
    }
}

// The value of a symbol already resolved: its own, or the end of the chain
// of resolved equates it names.
valueT
resolved_value (symbolS *S)
{
  valueT sum = 0;
  symbolS *at = S;
  int links = 0;
  for (; links < RESOLVE_DEPTH_LIMIT; ++links)
    {
      if (is_short (at))
        break;
      if ((at->flags & SF_RESOLVED) == 0)
        return 0;
      const expressionS &e = at->extension->value;
      if (e.op == operatorT::constant)
        break;
      if (e.op != operatorT::symbol)
        return 0;
      sum += static_cast<valueT> (e.addend);
      at = e.left_symbol;
    }
  if (links == RESOLVE_DEPTH_LIMIT)
    return 0;
  valueT end = is_short (at) ? at->value : static_cast<valueT> (at->extension->value.addend);
  if (links > 1)
    shorten_equate_chain (S, at, sum);
  return sum + end;
}

// The last step of every resolution: the value and section are stored and,
// once values are final, the symbol is marked resolved.
valueT
resolve_store (symbolS *S, valueT value, segT final_section, bool resolved, bool store)
{
  if (tessa_run.symbol_chain.symbols_finalising && store)
    symbol_store_value (S, value);
  S_SET_SEGMENT (S, final_section);
  if (tessa_run.symbol_chain.symbols_finalising)
    {
      if (!resolved && final_section != tessa_run.layout.expr_section)
        symbol_error (S, "can't resolve value for symbol `%s'", S->name);
      S->flags |= SF_RESOLVED;
    }
  return value;
}

// Starts resolving S. True with its value in *VALUE when no operand is
// needed; otherwise S waits on the stack and *NEXT is the operand to
// resolve first.
bool
resolve_begin (symbolS *S, valueT *value, symbolS **next)
{
  if (is_short (S))
    {
      if ((S->flags & SF_RESOLVED) != 0)
        {
          *value = S->value;
          return true;
        }
      *value = S->value + S->frag->address;
      if (tessa_run.symbol_chain.symbols_finalising)
        {
          S->value = *value;
          S->flags |= SF_RESOLVED;
        }
      return true;
    }

  if ((S->flags & SF_RESOLVED) != 0)
    {
      *value = resolved_value (S);
      return true;
    }

  expressionS &e = S->extension->value;
  segT final_section = symbol_section_of (S);
  valueT v = static_cast<valueT> (e.addend);

  if ((S->flags & SF_RESOLVING) != 0)
    {
      if (tessa_run.symbol_chain.symbols_finalising)
        symbol_error (S, "symbol definition loop encountered at `%s'", S->name);
      *value = resolve_store (S, 0, final_section, true, true);
      return true;
    }

  S->flags |= SF_RESOLVING;
  bool resolved = false;
  switch (e.op)
    {
    case operatorT::illegal:
    case operatorT::big:
      break;
    case operatorT::absent:
      v = 0;
      [[fallthrough]];
    case operatorT::constant:
      v += S->frag->address;
      if (final_section == tessa_run.layout.expr_section)
        final_section = tessa_run.layout.absolute_section;
      resolved = true;
      break;
    case operatorT::register_:
      resolved = true;
      break;
    case operatorT::symbol:
    case operatorT::symbol_rva:
    case operatorT::section_index:
    case operatorT::uminus:
    case operatorT::bit_not:
    case operatorT::logical_not:
      tessa_run.resolve_stack.push_back ({S, e.left_symbol, v, 0, final_section, e.op, AWAIT_LEFT});
      *next = e.left_symbol;
      return false;
    default:
      if (is_binary (e.op))
        {
          tessa_run.resolve_stack.push_back ({S, e.left_symbol, v, 0, final_section, e.op, AWAIT_LEFT});
          *next = e.left_symbol;
          return false;
        }
      tessa_fatal_error ("Case value %ld unexpected at line %d of file \"%s\"\n", static_cast<long> (e.op), __LINE__,
                         __FILE__);
    }
  S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
  *value = resolve_store (S, v, final_section, resolved, true);
  return true;
}

// A symbol standing for symbol A plus an offset: A's value is LEFT and its
// section LEFT_SECTION.
valueT
resolve_symbol_case (symbolS *S, symbolS *A, valueT value, valueT left, segT left_section, segT final_section)
{
  expressionS &e = S->extension->value;
  // A symbol standing for another at the same address takes its type, size
  // and local entry; the equate may have been written before its target
  // was defined.
  if (tessa_run.symbol_chain.symbols_finalising && value == 0 && A != nullptr)
    symbol_inherit_attributes (S, A);
  bool keep_equate = left_section == tessa_run.layout.undefined_section || left_section == &oxel_com_section
                     || (tessa_run.symbol_chain.symbols_finalising
                         && ((final_section == tessa_run.layout.expr_section && left_section != tessa_run.layout.expr_section
                              && left_section != tessa_run.layout.absolute_section)
                             || symbol_is_shadow (S)));
  if (keep_equate)
    {
      if (tessa_run.symbol_chain.symbols_finalising)
        {
          e.op = operatorT::symbol;
          e.left_symbol = A;
          e.addend = static_cast<offsetT> (value);
          e.right_symbol = A;
        }
      valueT answer = value + S->frag->address + left;
      bool resolved = symbol_is_resolved (A);
      S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
      S_SET_SEGMENT (S, left_section);
      if (tessa_run.symbol_chain.symbols_finalising && resolved)
        S->flags |= SF_RESOLVED;
      return answer;
    }
  value += S->frag->address + left;
  if (movable_section (final_section))
    final_section = left_section;
  bool resolved = symbol_is_resolved (A);
  S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
  // A weak reference keeps naming its target: storing the value would make
  // it a defined symbol of its own.
  return resolve_store (S, value, final_section, resolved, (S->flags & SF_WEAKREFR) == 0);
}

// Both operands of a binary operator are known.
valueT
resolve_binary (const resolve_frame &f, valueT right)
{
  symbolS *S = f.symbol;
  expressionS &e = S->extension->value;
  symbolS *A = f.left_symbol, *B = e.right_symbol;
  operatorT op = f.op;
  valueT value = f.value, left = f.left;
  segT final_section = f.final_section;
  segT ls = symbol_section_of (A), rs = symbol_section_of (B);
  if (op == operatorT::add && rs == tessa_run.layout.absolute_section)
    return resolve_symbol_case (S, A, value + right, left, ls, final_section);
  if (op == operatorT::add && ls == tessa_run.layout.absolute_section)
    return resolve_symbol_case (S, B, value + left, right, rs, final_section);
  if (op == operatorT::subtract && rs == tessa_run.layout.absolute_section)
    return resolve_symbol_case (S, A, value - right, left, ls, final_section);
  bool valid = (ls == tessa_run.layout.absolute_section && rs == tessa_run.layout.absolute_section) || op == operatorT::eq
               || op == operatorT::ne
               || ((op == operatorT::subtract || (op >= operatorT::lt && op <= operatorT::gt)) && ls == rs
                   && (ls != tessa_run.layout.undefined_section || A == B));
  bool movable = true;
  if (!valid)
    {
      if (tessa_run.symbol_chain.symbols_finalising)
        report_op_error (S, A, op, B);
      else
        movable = false;
    }
  if (movable && movable_section (final_section))
    final_section = tessa_run.layout.absolute_section;
  if ((op == operatorT::divide || op == operatorT::modulus) && right == 0)
    {
      if (rs == tessa_run.layout.absolute_section && tessa_run.symbol_chain.symbols_finalising)
        {
          const char *file;
          unsigned line;
          if (expr_symbol_origin (S, &file, &line))
            tessa_error_at (file, line, "division by zero");
          else
            symbol_error (S, "division by zero when setting `%s'", S->name);
        }
      right = 1;
    }
  if ((op == operatorT::lshift || op == operatorT::rshift) && right >= 64)
    {
      const char *file = nullptr;
      unsigned line = 0;
      if (tessa_run.symbol_chain.symbols_finalising && !expr_symbol_origin (S, &file, &line))
        symbol_position (S, &file, &line);
      tessa_value_out_of_range_warning ("shift count", static_cast<offsetT> (right), 0, 63, file, line);
      left = right = 0;
    }
  valueT result;
  if (op == operatorT::eq || op == operatorT::ne)
    {
      bool same = left == right && ls == rs && (ls != tessa_run.layout.undefined_section || A == B);
      result = same == (op == operatorT::eq) ? ~valueT (0) : 0;
    }
  else
    result = expr_apply_binary (op, left, right);
  value += result + S->frag->address;
  if (final_section == tessa_run.layout.expr_section || final_section == tessa_run.layout.undefined_section)
    final_section = (ls == tessa_run.layout.undefined_section || rs == tessa_run.layout.undefined_section) ? tessa_run.layout.undefined_section
                    : ls == tessa_run.layout.absolute_section                             ? rs
                                                                         : ls;
  bool resolved = symbol_is_resolved (A) && symbol_is_resolved (B);
  S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
  return resolve_store (S, value, final_section, resolved, true);
}

// The symbol on top of the stack gets the value OPERAND of the operand it
// waited for. True, with the frame gone and its symbol's value in *VALUE,
// when it is resolved; otherwise *NEXT is the operand to resolve next.
bool
resolve_continue (valueT operand, valueT *value, symbolS **next)
{
  resolve_frame &top = tessa_run.resolve_stack.back ();
  symbolS *S = top.symbol;
  expressionS &e = S->extension->value;
  if (top.stage == AWAIT_LEFT && is_binary (top.op))
    {
      top.left = operand;
      top.stage = AWAIT_RIGHT;
      *next = e.right_symbol;
      return false;
    }
  resolve_frame f = top;
  tessa_run.resolve_stack.pop_back ();
  if (f.stage == AWAIT_RIGHT)
    {
      *value = resolve_binary (f, operand);
      return true;
    }
  symbolS *A = f.left_symbol;
  if (f.op == operatorT::symbol || f.op == operatorT::symbol_rva || f.op == operatorT::section_index)
    {
      segT left_section = symbol_section_of (A);
      if (tessa_run.symbol_chain.symbols_finalising)
        e.right_symbol = nullptr;
      *value = resolve_symbol_case (S, A, f.value, operand, left_section, f.final_section);
      return true;
    }
  // A unary operator.
  segT section = symbol_section_of (A);
  if (tessa_run.symbol_chain.symbols_finalising && section != tessa_run.layout.absolute_section && f.op != operatorT::logical_not)
    report_op_error (S, nullptr, f.op, A);
  segT final_section = f.final_section;
  if (movable_section (final_section))
    final_section = tessa_run.layout.absolute_section;
  valueT v = f.op == operatorT::uminus ? 0 - operand : f.op == operatorT::bit_not ? ~operand : operand == 0;
  bool resolved = symbol_is_resolved (A);
  S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
  *value = resolve_store (S, f.value + v + S->frag->address, final_section, resolved, true);
  return true;
}
}

valueT
resolve_symbol_value (symbolS *symbol)
{
  const size_t base = tessa_run.resolve_stack.size ();
  symbolS *next = symbol;
  valueT value = 0;
  for (;;)
    {
      // Resolve NEXT, or find that it must wait for an operand.
      if (next != nullptr)
        {
          symbolS *operand = nullptr;
          if (tessa_run.resolve_stack.size () - base >= RESOLVE_DEPTH_LIMIT)
            value = chain_too_long (next);
          else if (!resolve_begin (next, &value, &operand))
            {
              next = operand;
              continue;
            }
          next = nullptr;
        }
      // VALUE belongs to the symbol the one on top of the stack waited for.
      if (tessa_run.resolve_stack.size () == base)
        return value;
      resolve_continue (value, &value, &next);
    }
}

void
report_op_error (symbolS *symbol, symbolS *left, operatorT op, symbolS *right)
{
  const char *text = operator_text (op);
  const char *file;
  unsigned line;
  const char *right_name = symbol_section_of (right)->name;
  if (expr_symbol_origin (symbol, &file, &line))
    {
      if (left != nullptr)
        tessa_error_at (file, line, "invalid operands (%s and %s sections) for `%s'",
                        symbol_section_of (left)->name, right_name, text);
      else
        tessa_error_at (file, line, "invalid operand (%s section) for `%s'", right_name, text);
    }
  else if (left != nullptr)
    symbol_error (symbol, "invalid operands (%s and %s sections) for `%s' when setting `%s'",
                  symbol_section_of (left)->name, right_name, text, symbol->name);
  else
    symbol_error (symbol, "invalid operand (%s section) for `%s' when setting `%s'", right_name, text,
                  symbol->name);
}

valueT
symbol_value_for_output (symbolS *symbol, const char *file, unsigned line)
{
  if (is_short (symbol))
    return resolve_symbol_value (symbol);
  if ((symbol->flags & SF_RESOLVED) == 0)
    {
      valueT value = resolve_symbol_value (symbol);
      if (!tessa_run.symbol_chain.symbols_finalising)
        return value;
    }
  if ((symbol->flags & SF_WEAKREFR) != 0)
    return symbol_value_of (symbol->extension->value.left_symbol);
  const expressionS &e = symbol->extension->value;
  if (e.op != operatorT::constant
      && ((symbol->flags & SF_RESOLVED) == 0 || e.op != operatorT::symbol
          || (symbol_is_defined (symbol) && !symbol_is_common (symbol))))
    {
      bool fake = strcmp (symbol->name, FAKE_LABEL_NAME) == 0;
      if (file != nullptr)
        {
          if (fake)
            tessa_error_at (file, line, "expression is too complex to be resolved or converted into relocations");
          else
            tessa_error_at (file, line, "attempt to get value of unresolved symbol `%s'", symbol->name);
        }
      else if (fake)
        tessa_error ("expression is too complex to be resolved or converted into relocations");
      else
        tessa_error ("attempt to get value of unresolved symbol `%s'", symbol->name);
    }
  return static_cast<valueT> (e.addend);
}

valueT
symbol_value_of (symbolS *symbol)
{
  return symbol_value_for_output (symbol, nullptr, 0);
}

namespace
{
// Capturing a symbol's value for folding may first need its own expression
// folded, which may need other symbols captured: the expressions waiting on
// the way are kept on an explicit stack, as in resolve_symbol_value.
enum capture_outcome
{
  CAPTURE_FAILED,
  CAPTURE_DONE,
  CAPTURE_NEEDS_FOLD,   // fold the copy, then capture_finish
};

void
capture_from (symbolS *symbol, const expressionS &copy, valueT *value, segT *section, fragS **frag)
{
  if (is_short (symbol))
    {
      *value = symbol->value;
      *section = symbol->section;
      *frag = symbol->frag;
      return;
    }
  *value = static_cast<valueT> (copy.addend);
  *section = symbol_section_of (symbol);
  *frag = symbol->frag;
  if (*section == tessa_run.layout.expr_section)
    {
      if (copy.op == operatorT::constant)
        *section = tessa_run.layout.absolute_section;
      else if (copy.op == operatorT::register_)
        *section = tessa_run.layout.reg_section;
    }
}

// The first half of a capture: done, or *COPY (the symbol's expression) is
// to be folded first, with the symbol marked as being resolved meanwhile.
capture_outcome
capture_begin (symbolS *symbol, expressionS *copy, valueT *value, segT *section, fragS **frag)
{
  if (is_short (symbol))
    {
      *value = symbol->value;
      *section = symbol->section;
      *frag = symbol->frag;
      return CAPTURE_DONE;
    }
  *copy = symbol->extension->value;
  if ((symbol->flags & SF_RESOLVED) == 0 && copy->op != operatorT::illegal)
    {
      if ((symbol->flags & SF_RESOLVING) != 0)
        return CAPTURE_FAILED;
      symbol->flags |= SF_RESOLVING;
      return CAPTURE_NEEDS_FOLD;
    }
  capture_from (symbol, *copy, value, section, frag);
  return CAPTURE_DONE;
}

// The second half, once COPY was folded (FOLDED) or not.
bool
capture_finish (symbolS **symbol_p, const expressionS &copy, bool folded, valueT *value, segT *section,
                fragS **frag)
{
  symbolS *symbol = *symbol_p;
  symbol->flags &= static_cast<uint16_t> (~SF_RESOLVING);
  if (!folded)
    return false;
  switch (copy.op)
    {
    case operatorT::constant:
    case operatorT::register_:
      if (symbol->extension->value.op != operatorT::symbol)
        break;
      // An equate that folds to a number: the folded copy no longer
      // names a symbol, and the number is all the caller needs.
      *value = static_cast<valueT> (copy.addend);
      *section = copy.op == operatorT::constant ? tessa_run.layout.absolute_section : tessa_run.layout.reg_section;
      *frag = &tessa_run.layout.zero_address_frag;
      return true;
    case operatorT::symbol:
    case operatorT::symbol_rva:
      symbol = copy.left_symbol;
      break;
    default:
      return false;
    }
  *symbol_p = symbol;
  capture_from (symbol, copy, value, section, frag);
  return true;
}

// Kept between folds so that its storage is reused; a fold uses the part
// above the height it found.

void
fold_constant (expressionS *e, offsetT value)
{
  *e = {};
  e->op = operatorT::constant;
  e->addend = value;
}

// Captures the frame's operand; true when the frame now waits for the
// fold pushed above it (the frame reference is then stale).
bool
fold_capture (fold_frame &f, size_t base)
{
  expressionS copy;
  switch (capture_begin (f.operand, &copy, &f.value, &f.section, &f.frag))
    {
    case CAPTURE_FAILED:
      f.captured = false;
      return false;
    case CAPTURE_DONE:
      f.captured = true;
      return false;
    case CAPTURE_NEEDS_FOLD:
      break;
    }
  if (tessa_run.fold_stack.size () - base - 1 >= size_t (RESOLVE_DEPTH_LIMIT))
    {
      f.captured = capture_finish (&f.operand, copy, false, &f.value, &f.section, &f.frag);
      return false;
    }
  tessa_run.fold_stack.push_back ({copy, FOLD_START, false, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr});
  return true;
}

// Runs the frame on top of the stack: true when it is done (its result in
// *RESULT), false when it pushed a fold to wait for.
bool
fold_step (size_t base, bool *result)
{
  fold_frame &f = tessa_run.fold_stack.back ();
  expressionS *e = &f.expr;
  for (;;)
    switch (f.stage)
      {
      case FOLD_START:
        switch (e->op)
          {
          case operatorT::constant:
          case operatorT::register_:
            *result = true;
            return true;
          case operatorT::symbol:
          case operatorT::symbol_rva:
          case operatorT::uminus:
          case operatorT::bit_not:
          case operatorT::logical_not:
            break;
          default:
            if (!is_binary (e->op))
              {
                *result = false;
                return true;
              }
            break;
          }
        f.operand = e->left_symbol;
        f.stage = FOLD_LEFT;
        if (fold_capture (f, base))
          return false;
        break;

      case FOLD_LEFT:
        {
          if (!f.captured)
            {
              *result = false;
              return true;
            }
          symbolS *A = f.operand;
          valueT lv = f.value;
          segT ls = f.section;
          if (e->op == operatorT::symbol || e->op == operatorT::symbol_rva)
            {
              if (ls == tessa_run.layout.absolute_section)
                fold_constant (e, static_cast<offsetT> (lv + static_cast<valueT> (e->addend)));
              else if (ls == tessa_run.layout.reg_section && e->addend == 0)
                {
                  fold_constant (e, static_cast<offsetT> (lv));
                  e->op = operatorT::register_;
                }
              else if (A != e->left_symbol)
                {
                  e->addend += static_cast<offsetT> (lv);
                  e->left_symbol = A;
                }
              *result = true;
              return true;
            }
          if (e->op == operatorT::uminus || e->op == operatorT::bit_not || e->op == operatorT::logical_not)
            {
              if (ls != tessa_run.layout.absolute_section)
                {
                  *result = false;
                  return true;
                }
              valueT v = e->op == operatorT::uminus ? 0 - lv : e->op == operatorT::bit_not ? ~lv : lv == 0;
              fold_constant (e, static_cast<offsetT> (v));
              *result = true;
              return true;
            }
          f.A = A;
          f.lv = lv;
          f.ls = ls;
          f.lf = f.frag;
          f.operand = e->right_symbol;
          f.stage = FOLD_RIGHT;
          if (fold_capture (f, base))
            return false;
          break;
        }

      case FOLD_RIGHT:
        {
          if (!f.captured)
            {
              *result = false;
              return true;
            }
          symbolS *A = f.A, *B = f.operand;
          valueT lv = f.lv, rv = f.value;
          segT ls = f.ls, rs = f.section;
          fragS *lf = f.lf, *rf = f.frag;
          operatorT op = e->op;
          if ((op == operatorT::add && rs == tessa_run.layout.absolute_section)
              || (op == operatorT::subtract && rs == tessa_run.layout.absolute_section)
              || (op == operatorT::add && ls == tessa_run.layout.absolute_section))
            {
              expressionS folded = {};
              folded.op = operatorT::symbol;
              if (op == operatorT::add && rs != tessa_run.layout.absolute_section)
                {
                  folded.left_symbol = B;
                  folded.addend = e->addend + static_cast<offsetT> (lv);
                }
              else
                {
                  folded.left_symbol = A;
                  folded.addend = op == operatorT::add ? e->addend + static_cast<offsetT> (rv)
                                                       : e->addend - static_cast<offsetT> (rv);
                }
              // Folded to a symbol and an offset: fold that in turn.
              *e = folded;
              f.stage = FOLD_START;
              break;
            }
          offsetT distance = 0;
          bool ok = (ls == tessa_run.layout.absolute_section && rs == tessa_run.layout.absolute_section) || op == operatorT::eq
                    || op == operatorT::ne;
          if (!ok && (op == operatorT::subtract || (op >= operatorT::lt && op <= operatorT::gt)) && ls == rs
              && (ls != tessa_run.layout.reg_section || lv == rv) && (ls != tessa_run.layout.undefined_section || A == B))
            ok = tessa_run.symbol_chain.symbols_finalising || frag_distance_fixed (lf, rf, &distance);
          if (!ok)
            {
              *result = false;
              return true;
            }
          if (!tessa_run.symbol_chain.symbols_finalising && lf != rf)
            rv += static_cast<valueT> (distance);
          if ((op == operatorT::divide || op == operatorT::modulus) && rv == 0)
            {
              *result = false;
              return true;
            }
          valueT folded;
          if (op == operatorT::eq || op == operatorT::ne)
            {
              bool same = lv == rv && ls == rs && (tessa_run.symbol_chain.symbols_finalising || lf == rf)
                          && (ls != tessa_run.layout.undefined_section || A == B);
              folded = same == (op == operatorT::eq) ? ~valueT (0) : 0;
            }
          else
            folded = expr_apply_binary (op, lv, rv);
          fold_constant (e, static_cast<offsetT> (folded + static_cast<valueT> (e->addend)));
          *result = true;
          return true;
        }
      }
}
}

bool
expr_try_resolve (expressionS *e)
{
  const size_t base = tessa_run.fold_stack.size ();
  tessa_run.fold_stack.push_back ({*e, FOLD_START, false, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr});
  for (;;)
    {
      bool result;
      if (!fold_step (base, &result))
        continue;
      // The fold on top is done: it answers its caller or the capture of
      // the frame below.
      expressionS done = tessa_run.fold_stack.back ().expr;
      tessa_run.fold_stack.pop_back ();
      if (tessa_run.fold_stack.size () == base)
        {
          *e = done;
          return result;
        }
      fold_frame &below = tessa_run.fold_stack.back ();
      below.captured = capture_finish (&below.operand, done, result, &below.value, &below.section, &below.frag);
    }
}

bool
symbol_capture_value (symbolS **symbol_p, valueT *value, segT *section, fragS **frag)
{
  expressionS copy;
  switch (capture_begin (*symbol_p, &copy, value, section, frag))
    {
    case CAPTURE_FAILED: return false;
    case CAPTURE_DONE: return true;
    case CAPTURE_NEEDS_FOLD: break;
    }
  bool folded = expr_try_resolve (&copy);
  return capture_finish (symbol_p, copy, folded, value, section, frag);
}

// ---------------------------------------------------------------------------
// Numeric local labels.

namespace
{

long
dollar_index (long n)
{
  for (size_t i = 0; i < tessa_run.labels.dollar.count; ++i)
    if (tessa_run.labels.dollar.number[i] == n)
      return static_cast<long> (i);
  return -1;
}

long
fb_instance (long n)
{
  if (n >= 0 && n < 10)
    return tessa_run.labels.fb_low[n];
  for (size_t i = 10; i < tessa_run.labels.fb.count; ++i)
    if (tessa_run.labels.fb.number[i] == n)
      return tessa_run.labels.fb.instance[i];
  return 0;
}
}

bool
dollar_label_is_defined (long n)
{
  long i = dollar_index (n);
  return i >= 0 && tessa_run.labels.dollar.defined[i] != 0;
}

void
dollar_label_define (long n)
{
  long i = dollar_index (n);
  if (i >= 0)
    {
      ++tessa_run.labels.dollar.instance[i];
      tessa_run.labels.dollar.defined[i] = 1;
      return;
    }
  if (tessa_run.labels.dollar.count == tessa_run.labels.dollar.capacity)
    {
      auto &d = tessa_run.labels.dollar;
      d.capacity += 10;
      d.number = static_cast<long *> (xmem_resize (d.number, d.capacity * sizeof (long)));
      d.instance = static_cast<long *> (xmem_resize (d.instance, d.capacity * sizeof (long)));
      d.defined = static_cast<char *> (xmem_resize (d.defined, d.capacity));
    }
  tessa_run.labels.dollar.number[tessa_run.labels.dollar.count] = n;
  tessa_run.labels.dollar.instance[tessa_run.labels.dollar.count] = 1;
  tessa_run.labels.dollar.defined[tessa_run.labels.dollar.count] = 1;
  ++tessa_run.labels.dollar.count;
}

void
dollar_labels_forget ()
{
  if (tessa_run.labels.dollar.count != 0)
    memset (tessa_run.labels.dollar.defined, 0, tessa_run.labels.dollar.count);
}

const char *
dollar_label_make_name (long n, int augend)
{
  long i = dollar_index (n);
  long instance = (i >= 0 ? tessa_run.labels.dollar.instance[i] : 0) + augend;
  snprintf (tessa_run.labels.dollar_name, sizeof tessa_run.labels.dollar_name, ".L%ld\001%ld", n, instance);
  return tessa_run.labels.dollar_name;
}

// A negative number resets the counters (start of a run).
void
fb_label_advance (long n)
{
  if (n < 0)
    {
      memset (tessa_run.labels.fb_low, 0, sizeof tessa_run.labels.fb_low);
      tessa_run.labels.fb.count = 10;
      return;
    }
  if (n < 10)
    {
      ++tessa_run.labels.fb_low[n];
      return;
    }
  for (size_t i = 10; i < tessa_run.labels.fb.count; ++i)
    if (tessa_run.labels.fb.number[i] == n)
      {
        ++tessa_run.labels.fb.instance[i];
        return;
      }
  if (tessa_run.labels.fb.count >= tessa_run.labels.fb.capacity)
    {
      tessa_run.labels.fb.capacity += 16;
      tessa_run.labels.fb.number = static_cast<long *> (xmem_resize (tessa_run.labels.fb.number, tessa_run.labels.fb.capacity * sizeof (long)));
      tessa_run.labels.fb.instance = static_cast<long *> (xmem_resize (tessa_run.labels.fb.instance, tessa_run.labels.fb.capacity * sizeof (long)));
    }
  tessa_run.labels.fb.number[tessa_run.labels.fb.count] = n;
  tessa_run.labels.fb.instance[tessa_run.labels.fb.count] = 1;
  ++tessa_run.labels.fb.count;
}

const char *
fb_label_make_name (long n, int augend)
{
  snprintf (tessa_run.labels.fb_name, sizeof tessa_run.labels.fb_name, ".L%ld\002%ld", n, fb_instance (n) + augend);
  return tessa_run.labels.fb_name;
}

const char *
local_label_display_name (const char *name)
{
  const char *p = name;
  if (*p == '.')
    ++p;
  if (*p != 'L')
    return name;
  ++p;
  if (*p < '0' || *p > '9')
    return name;
  char *end;
  unsigned long number = strtoul (p, &end, 10);
  const char *kind;
  if (*end == '\001')
    kind = "dollar";
  else if (*end == '\002')
    kind = "fb";
  else
    return name;
  p = end + 1;
  if (*p < '0' || *p > '9')
    return name;
  unsigned long instance = strtoul (p, &end, 10);
  if (*end != '\0')
    return name;
  char *text = static_cast<char *> (notes_allocate (69));
  snprintf (text, 69, "\"%u\" (instance number %u of a %s label)", static_cast<unsigned> (number),
            static_cast<unsigned> (instance), kind);
  return text;
}

namespace
{

// The last step for SYMBOL with its operands LEFT and RIGHT as cloned.
symbolS *
clone_finish (symbolS *symbol, symbolS *left, symbolS *right)
{
  expressionS &e = symbol->extension->value;
  if ((symbol->flags & SF_FORWARD_REFERENCE) != 0 || left != e.left_symbol || right != e.right_symbol)
    {
      if (symbol == &tessa_run.symbol_chain.dot_symbol)
        symbol = temp_symbol_here ();
      else
        {
          symbol = symbol_clone (symbol, false);
          symbol->flags &= static_cast<uint16_t> (~SF_RESOLVING);
        }
    }
  symbol->extension->value.left_symbol = left;
  symbol->extension->value.right_symbol = right;
  symbol->flags |= SF_FORWARD_DONE;
  return symbol;
}

// Starts on SYMBOL: true with the answer in *RESULT, or false when it waits
// on the stack for its operands (the left one is then *NEXT).
bool
clone_begin (symbolS *symbol, bool is_forward, size_t base, symbolS **result, symbolS **next)
{
  if (symbol == nullptr || is_short (symbol) || (symbol->flags & SF_FORWARD_DONE) != 0)
    {
      *result = symbol;
      return true;
    }
  if ((symbol->flags & SF_FORWARD_REFERENCE) != 0)
    is_forward = true;
  expressionS &e = symbol->extension->value;
  symbolS *left = e.left_symbol, *right = e.right_symbol;
  if (is_forward)
    {
      if (left != nullptr && symbol_is_volatile (left))
        left = symbol_lookup_exact (left->name);
      if (right != nullptr && symbol_is_volatile (right))
        right = symbol_lookup_exact (right->name);
    }
  // At the depth limit the operands stay as they are.
  if ((symbol_section_of (symbol) == tessa_run.layout.expr_section || (symbol->flags & SF_FORWARD_REFERENCE) != 0)
      && (symbol->flags & SF_RESOLVING) == 0 && tessa_run.clone_stack.size () - base < size_t (RESOLVE_DEPTH_LIMIT))
    {
      symbol->flags |= SF_RESOLVING;
      tessa_run.clone_stack.push_back ({symbol, left, right, is_forward, true});
      *next = left;
      return false;
    }
  *result = clone_finish (symbol, left, right);
  return true;
}
}

symbolS *
symbol_clone_for_forward_use (symbolS *symbol, bool is_forward)
{
  // Most operands have no symbol, or one that needs no clone.
  if (symbol == nullptr || is_short (symbol) || (symbol->flags & SF_FORWARD_DONE) != 0)
    return symbol;
  const size_t base = tessa_run.clone_stack.size ();
  symbolS *next = symbol, *result = nullptr;
  bool start = true;   // NEXT is to be started
  for (;;)
    {
      if (start)
        {
          bool next_forward = tessa_run.clone_stack.size () == base ? is_forward : tessa_run.clone_stack.back ().is_forward;
          if (!clone_begin (next, next_forward, base, &result, &next))
            continue;
          start = false;
        }
      if (tessa_run.clone_stack.size () == base)
        return result;
      // RESULT is the clone of an operand of the symbol on top.
      clone_frame &top = tessa_run.clone_stack.back ();
      if (top.right_pending)
        {
          top.left = result;
          top.right_pending = false;
          next = top.right;
          start = true;
          continue;
        }
      top.right = result;
      clone_frame f = top;
      tessa_run.clone_stack.pop_back ();
      f.symbol->flags &= static_cast<uint16_t> (~SF_RESOLVING);
      result = clone_finish (f.symbol, f.left, f.right);
    }
}
