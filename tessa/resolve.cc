// Symbol values: lazy resolution of value expressions, checked reads,
// snapshots for folding, and the hidden names of numeric local labels.

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <type_traits>

#include "tessa.h"
#include "xmem.h"

bool symbols_finalising;

namespace
{
// Value expressions refer to other symbols, and a chain of definitions
// written by the input may be as long as the input. The walks follow it by
// recursion; every STACK_SEGMENT_DEPTH levels they go on on a thread with a
// fresh stack while the caller waits, so that the process stack never limits
// the depth. The limit only stops input that is all one chain.
constexpr int RESOLVE_DEPTH_LIMIT = SYMBOL_CHAIN_LIMIT;
constexpr int STACK_SEGMENT_DEPTH = 1000;
constexpr size_t STACK_SEGMENT_BYTES = size_t (32) << 20;
int resolve_depth;

// Runs FN on a new stack; false when no thread could be started.
template <typename F>
bool
run_on_fresh_stack (F &fn)
{
  pthread_attr_t attributes;
  if (pthread_attr_init (&attributes) != 0)
    return false;
  pthread_t thread;
  int status = pthread_attr_setstacksize (&attributes, STACK_SEGMENT_BYTES);
  if (status == 0)
    status = pthread_create (
      &thread, &attributes,
      [] (void *closure) -> void * {
        (*static_cast<F *> (closure)) ();
        return nullptr;
      },
      &fn);
  pthread_attr_destroy (&attributes);
  if (status != 0)
    return false;
  pthread_join (thread, nullptr);
  return true;
}

// Runs FN one level deeper in a walk along definitions; false, without
// running it, at the depth limit.
template <typename F>
bool
descend (F &&fn)
{
  if (resolve_depth >= RESOLVE_DEPTH_LIMIT)
    return false;
  ++resolve_depth;
  bool ran = true;
  if (resolve_depth % STACK_SEGMENT_DEPTH != 0)
    fn ();
  else
    ran = run_on_fresh_stack (fn);
  --resolve_depth;
  return ran;
}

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
  return section == expr_section || section == undefined_section;
}

valueT resolve_value (symbolS *symbol);
}

valueT
resolve_symbol_value (symbolS *symbol)
{
  valueT value = 0;
  if (!descend ([&] { value = resolve_value (symbol); }))
    {
      if (symbols_finalising && (symbol->flags & SF_RESOLVED) == 0)
        {
          symbol_error (symbol, "symbol `%s' is defined through too many other symbols", symbol->name);
          // The symbol keeps the absolute value 0 from now on, so that the
          // symbols defined through it become values too and do not walk the
          // rest of the chain again.
          if (!is_short (symbol))
            {
              symbol_store_value (symbol, 0);
              S_SET_SEGMENT (symbol, absolute_section);
            }
          symbol->flags |= SF_RESOLVED;
        }
      return 0;
    }
  return value;
}

namespace
{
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

valueT
resolve_value (symbolS *S)
{
  if (is_short (S))
    {
      if ((S->flags & SF_RESOLVED) != 0)
        return S->value;
      valueT value = S->value + S->frag->address;
      if (symbols_finalising)
        {
          S->value = value;
          S->flags |= SF_RESOLVED;
        }
      return value;
    }

  if ((S->flags & SF_RESOLVED) != 0)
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

  expressionS &e = S->extension->value;
  segT final_section = symbol_section_of (S);
  valueT value = static_cast<valueT> (e.addend);
  bool resolved = false;
  bool store = true;

  if ((S->flags & SF_RESOLVING) != 0)
    {
      if (symbols_finalising)
        symbol_error (S, "symbol definition loop encountered at `%s'", S->name);
      value = 0;
      resolved = true;
    }
  else
    {
      S->flags |= SF_RESOLVING;
      symbolS *A = e.left_symbol;
      valueT left = 0;
      segT left_section = nullptr;
      bool symbol_case = false;
      switch (e.op)
        {
        case operatorT::illegal:
        case operatorT::big:
          break;
        case operatorT::absent:
          value = 0;
          [[fallthrough]];
        case operatorT::constant:
          value += S->frag->address;
          if (final_section == expr_section)
            final_section = absolute_section;
          resolved = true;
          break;
        case operatorT::register_:
          resolved = true;
          break;
        case operatorT::symbol:
        case operatorT::symbol_rva:
        case operatorT::section_index:
          left = resolve_symbol_value (A);
          left_section = symbol_section_of (A);
          if (symbols_finalising)
            e.right_symbol = nullptr;
          symbol_case = true;
          break;
        case operatorT::uminus:
        case operatorT::bit_not:
        case operatorT::logical_not:
          {
            left = resolve_symbol_value (A);
            segT section = symbol_section_of (A);
            if (symbols_finalising && section != absolute_section && e.op != operatorT::logical_not)
              report_op_error (S, nullptr, e.op, A);
            if (movable_section (final_section))
              final_section = absolute_section;
            valueT v = e.op == operatorT::uminus ? 0 - left : e.op == operatorT::bit_not ? ~left : left == 0;
            value += v + S->frag->address;
            resolved = symbol_is_resolved (A);
            break;
          }
        default:
          if (is_binary (e.op))
            {
              symbolS *B = e.right_symbol;
              left = resolve_symbol_value (A);
              valueT right = resolve_symbol_value (B);
              segT ls = symbol_section_of (A), rs = symbol_section_of (B);
              if (e.op == operatorT::add && rs == absolute_section)
                {
                  value += right;
                  left_section = ls;
                  symbol_case = true;
                  break;
                }
              if (e.op == operatorT::add && ls == absolute_section)
                {
                  value += left;
                  A = B;
                  left = right;
                  left_section = rs;
                  symbol_case = true;
                  break;
                }
              if (e.op == operatorT::subtract && rs == absolute_section)
                {
                  value -= right;
                  left_section = ls;
                  symbol_case = true;
                  break;
                }
              bool valid = (ls == absolute_section && rs == absolute_section) || e.op == operatorT::eq
                           || e.op == operatorT::ne
                           || ((e.op == operatorT::subtract || (e.op >= operatorT::lt && e.op <= operatorT::gt))
                               && ls == rs && (ls != undefined_section || A == B));
              bool movable = true;
              if (!valid)
                {
                  if (symbols_finalising)
                    report_op_error (S, A, e.op, B);
                  else
                    movable = false;
                }
              if (movable && movable_section (final_section))
                final_section = absolute_section;
              if ((e.op == operatorT::divide || e.op == operatorT::modulus) && right == 0)
                {
                  if (rs == absolute_section && symbols_finalising)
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
              if ((e.op == operatorT::lshift || e.op == operatorT::rshift) && right >= 64)
                {
                  const char *file = nullptr;
                  unsigned line = 0;
                  if (symbols_finalising && !expr_symbol_origin (S, &file, &line))
                    symbol_position (S, &file, &line);
                  tessa_value_out_of_range_warning ("shift count", static_cast<offsetT> (right), 0, 63, file, line);
                  left = right = 0;
                }
              valueT result;
              if (e.op == operatorT::eq || e.op == operatorT::ne)
                {
                  bool same = left == right && ls == rs && (ls != undefined_section || A == B);
                  result = same == (e.op == operatorT::eq) ? ~valueT (0) : 0;
                }
              else
                result = expr_apply_binary (e.op, left, right);
              value += result + S->frag->address;
              if (final_section == expr_section || final_section == undefined_section)
                final_section = (ls == undefined_section || rs == undefined_section) ? undefined_section
                                : ls == absolute_section                             ? rs
                                                                                     : ls;
              resolved = symbol_is_resolved (A) && symbol_is_resolved (B);
              break;
            }
          tessa_fatal_error ("Case value %ld unexpected at line %d of file \"%s\"\n", static_cast<long> (e.op),
                             __LINE__, __FILE__);
        }

      if (symbol_case)
        {
          // A symbol standing for another at the same address takes its
          // type, size and local entry; the equate may have been written
          // before its target was defined.
          if (symbols_finalising && value == 0 && A != nullptr)
            symbol_inherit_attributes (S, A);
          bool keep_equate = left_section == undefined_section || left_section == &oxel_com_section
                             || (symbols_finalising
                                 && ((final_section == expr_section && left_section != expr_section
                                      && left_section != absolute_section)
                                     || symbol_is_shadow (S)));
          if (keep_equate)
            {
              if (symbols_finalising)
                {
                  e.op = operatorT::symbol;
                  e.left_symbol = A;
                  e.addend = static_cast<offsetT> (value);
                  e.right_symbol = A;
                }
              final_section = left_section;
              valueT answer = value + S->frag->address + left;
              resolved = symbol_is_resolved (A);
              S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
              S_SET_SEGMENT (S, final_section);
              if (symbols_finalising && resolved)
                S->flags |= SF_RESOLVED;
              return answer;
            }
          value += S->frag->address + left;
          if (movable_section (final_section))
            final_section = left_section;
          resolved = symbol_is_resolved (A);
          // A weak reference keeps naming its target: storing the value
          // would make it a defined symbol of its own.
          if ((S->flags & SF_WEAKREFR) != 0)
            store = false;
        }
      S->flags &= static_cast<uint16_t> (~SF_RESOLVING);
    }

  if (symbols_finalising && store)
    symbol_store_value (S, value);
  S_SET_SEGMENT (S, final_section);
  if (symbols_finalising)
    {
      if (!resolved && final_section != expr_section)
        symbol_error (S, "can't resolve value for symbol `%s'", S->name);
      S->flags |= SF_RESOLVED;
    }
  return value;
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
      if (!symbols_finalising)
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

bool
symbol_capture_value (symbolS **symbol_p, valueT *value, segT *section, fragS **frag)
{
  symbolS *symbol = *symbol_p;
  if (is_short (symbol))
    {
      *value = symbol->value;
      *section = symbol->section;
      *frag = symbol->frag;
      return true;
    }
  expressionS copy = symbol->extension->value;
  if ((symbol->flags & SF_RESOLVED) == 0 && copy.op != operatorT::illegal)
    {
      if ((symbol->flags & SF_RESOLVING) != 0)
        return false;
      symbol->flags |= SF_RESOLVING;
      bool folded = false;
      descend ([&] { folded = expr_try_resolve (&copy); });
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
          *section = copy.op == operatorT::constant ? absolute_section : reg_section;
          *frag = &zero_address_frag;
          return true;
        case operatorT::symbol:
        case operatorT::symbol_rva:
          symbol = copy.left_symbol;
          break;
        default:
          return false;
        }
      *symbol_p = symbol;
    }
  if (is_short (symbol))
    {
      *value = symbol->value;
      *section = symbol->section;
      *frag = symbol->frag;
      return true;
    }
  *value = static_cast<valueT> (copy.addend);
  *section = symbol_section_of (symbol);
  *frag = symbol->frag;
  if (*section == expr_section)
    {
      if (copy.op == operatorT::constant)
        *section = absolute_section;
      else if (copy.op == operatorT::register_)
        *section = reg_section;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Numeric local labels.

namespace
{
struct
{
  long *number = nullptr;
  long *instance = nullptr;
  char *defined = nullptr;
  size_t count = 0, capacity = 0;
} dollar;

long fb_low[10];
struct
{
  long *number = nullptr;
  long *instance = nullptr;
  size_t count = 10, capacity = 0;
} fb;

char dollar_name[24], fb_name[24];

long
dollar_index (long n)
{
  for (size_t i = 0; i < dollar.count; ++i)
    if (dollar.number[i] == n)
      return static_cast<long> (i);
  return -1;
}

long
fb_instance (long n)
{
  if (n >= 0 && n < 10)
    return fb_low[n];
  for (size_t i = 10; i < fb.count; ++i)
    if (fb.number[i] == n)
      return fb.instance[i];
  return 0;
}
}

bool
dollar_label_is_defined (long n)
{
  long i = dollar_index (n);
  return i >= 0 && dollar.defined[i] != 0;
}

void
dollar_label_define (long n)
{
  long i = dollar_index (n);
  if (i >= 0)
    {
      ++dollar.instance[i];
      dollar.defined[i] = 1;
      return;
    }
  if (dollar.count == dollar.capacity)
    {
      dollar.capacity += 10;
      dollar.number = static_cast<long *> (xmem_resize (dollar.number, dollar.capacity * sizeof (long)));
      dollar.instance = static_cast<long *> (xmem_resize (dollar.instance, dollar.capacity * sizeof (long)));
      dollar.defined = static_cast<char *> (xmem_resize (dollar.defined, dollar.capacity));
    }
  dollar.number[dollar.count] = n;
  dollar.instance[dollar.count] = 1;
  dollar.defined[dollar.count] = 1;
  ++dollar.count;
}

void
dollar_labels_forget ()
{
  if (dollar.count != 0)
    memset (dollar.defined, 0, dollar.count);
}

const char *
dollar_label_make_name (long n, int augend)
{
  long i = dollar_index (n);
  long instance = (i >= 0 ? dollar.instance[i] : 0) + augend;
  snprintf (dollar_name, sizeof dollar_name, ".L%ld\001%ld", n, instance);
  return dollar_name;
}

// A negative number resets the counters (start of a run).
void
fb_label_advance (long n)
{
  if (n < 0)
    {
      memset (fb_low, 0, sizeof fb_low);
      fb.count = 10;
      return;
    }
  if (n < 10)
    {
      ++fb_low[n];
      return;
    }
  for (size_t i = 10; i < fb.count; ++i)
    if (fb.number[i] == n)
      {
        ++fb.instance[i];
        return;
      }
  if (fb.count >= fb.capacity)
    {
      fb.capacity += 16;
      fb.number = static_cast<long *> (xmem_resize (fb.number, fb.capacity * sizeof (long)));
      fb.instance = static_cast<long *> (xmem_resize (fb.instance, fb.capacity * sizeof (long)));
    }
  fb.number[fb.count] = n;
  fb.instance[fb.count] = 1;
  ++fb.count;
}

const char *
fb_label_make_name (long n, int augend)
{
  snprintf (fb_name, sizeof fb_name, ".L%ld\002%ld", n, fb_instance (n) + augend);
  return fb_name;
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

symbolS *
symbol_clone_for_forward_use (symbolS *symbol, bool is_forward)
{
  if (symbol == nullptr || is_short (symbol) || (symbol->flags & SF_FORWARD_DONE) != 0)
    return symbol;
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
  if ((symbol_section_of (symbol) == expr_section || (symbol->flags & SF_FORWARD_REFERENCE) != 0)
      && (symbol->flags & SF_RESOLVING) == 0)
    {
      symbol->flags |= SF_RESOLVING;
      descend ([&] {
        left = symbol_clone_for_forward_use (left, is_forward);
        right = symbol_clone_for_forward_use (right, is_forward);
      });
      symbol->flags &= static_cast<uint16_t> (~SF_RESOLVING);
    }
  if ((symbol->flags & SF_FORWARD_REFERENCE) != 0 || left != e.left_symbol || right != e.right_symbol)
    {
      if (symbol == &dot_symbol)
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
