// The Itanium C++ demangler's parser: recursive descent over the mangling
// grammar with one character of look-ahead, building the tree of
// cxx-node.h in the caller's pool. The first routine that cannot go on
// returns null and every caller passes the null up.
//
// Names come from object files, so nothing here trusts them: the cursor
// never passes the end, numbers that overflow fail, and the nesting of the
// routines is bounded so that no name can exhaust the stack, even when the
// caller lifts the length limit.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "demangle/cxx-node.h"

namespace
{
using node = demangle_node;
using pstate = demangle_parse_state;

// The nesting bound of the parse routines. It stays in force when the
// caller lifts the length and function-type limits: it is what keeps the
// stack bounded whatever the name's length. Names within the length limit
// never come near it.
constexpr unsigned PARSE_DEPTH_LIMIT = 4096;
// The function-type depth the options may lift.
constexpr unsigned FUNCTION_DEPTH_LIMIT = 2048;

// Counts one level of nesting for the life of a local object. The routines through which the
// grammar recurses declare one first and give up when ok is false. The destructor takes the level
// off on each way out, early returns included, so depth is back at its old value even after a
// failed parse.
struct depth_guard
{
  pstate *st;
  bool ok;
  // The increment happens even when the limit is passed, to match the decrement in the destructor,
  // which has no condition. The 4096th nested guard is still ok; the 4097th is not.
  explicit depth_guard (pstate *s) : st (s) { ok = ++st->depth <= PARSE_DEPTH_LIMIT; }
  ~depth_guard () { --st->depth; }
  // A copy would also be destroyed and would take off a level that it had not added.
  depth_guard (const depth_guard &) = delete;
  depth_guard &operator= (const depth_guard &) = delete;
};

// Gives '\0' as an end mark, so callers compare against a letter without a bounds test of their
// own, and the text need not be NUL-terminated. A NUL inside the text looks the same as the end.
inline char
peek (const pstate *st)
{
  return st->n < st->send ? *st->n : '\0';
}

// Gives '\0' when fewer than two characters are left, so a two-letter test such as 'o' then 'n' is
// simply false at the end.
inline char
peek_next (const pstate *st)
{
  return st->n < st->send && st->n + 1 < st->send && *st->n ? st->n[1] : '\0';
}

// Compares K with the distance left instead of forming n + k, which could point outside the
// buffer. With 3 characters left and K = 5 the cursor lands on send. K must not be negative.
inline void
advance (pstate *st, ptrdiff_t k)
{
  st->n = k < st->send - st->n ? st->n + k : st->send;
}

// Does not move on '\0', so repeated calls at the end keep returning '\0' with the cursor in
// place.
inline char
next_char (pstate *st)
{
  char c = peek (st);
  if (c)
    st->n++;
  return c;
}

// The cursor moves only on a match, so after false the caller can try another form at the same
// position. C must not be '\0', because that is also what peek gives at the end.
inline bool
check_char (pstate *st, char c)
{
  if (peek (st) != c)
    return false;
  st->n++;
  return true;
}

inline node *
left (node *n)
{
  return demangle_left (n);
}

inline node *
right (node *n)
{
  return demangle_right (n);
}

inline node *
make (pstate *st, int kind, node *l, node *r)
{
  return cxx_demangle_make_node (st, kind, l, r);
}

// Hands out the pool in order, and next_comp is the only record of what is in use; that is why
// parse_type_1 can drop a trial's nodes by putting the index back. The kind and payload are not
// set, so the caller must fill both. Null when the pool is used up.
node *
make_empty (pstate *st)
{
  if (st->next_comp >= st->num_comps)
    return nullptr;
  node *p = &st->comps[st->next_comp++];
  p->print_guard = 0;
  p->count_guard = 0;
  return p;
}

node *
make_name (pstate *st, const char *s, int len)
{
  node *p = make_empty (st);
  if (!cxx_demangle_fill_name (p, s, len))
    return nullptr;
  return p;
}

// Stores the pointer, not a copy, so the text must outlive the tree; the callers pass strings from
// the static abbreviation table. The kind differs from that of a source name, but
// parse_ctor_dtor_name takes the length from either.
node *
make_sub (pstate *st, const char *s, int len)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = DN_SUB_STD;
      p->u.name.text = s;
      p->u.name.len = len;
    }
  return p;
}

node *
make_numbered (pstate *st, int kind, int64_t number)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = kind;
      p->u.number = number;
    }
  return p;
}

node *
make_operator (pstate *st, const demangle_operator_info *op)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = DN_OPERATOR;
      p->u.oper = op;
    }
  return p;
}

// INDEX is a code letter minus 'a' or one of the BUILTIN_ constants. The node points into the
// shared table, which lets parse_expr_primary recognize nullptr by comparing addresses. The name's
// length is added to the estimate here, and parse_parmlist and parse_expr_primary subtract it
// again where the type is not shown.
node *
make_builtin (pstate *st, int index)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = DN_BUILTIN_TYPE;
      p->u.builtin = &demangle_builtin_table[index];
      st->expansion += p->u.builtin->len;
    }
  return p;
}

node *
make_character (pstate *st, int c)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = DN_CHARACTER;
      p->u.character = c;
    }
  return p;
}

// Serves the kinds that carry a child and a number: lambdas and default-argument scopes. The child
// sits in u.unary_num.sub, not in the left/right pair, so code that walks the tree has to reach it
// there.
node *
make_unary_num (pstate *st, int kind, node *sub, int num)
{
  node *p = make_empty (st);
  if (p)
    {
      p->kind = kind;
      p->u.unary_num.sub = sub;
      p->u.unary_num.num = num;
    }
  return p;
}

// Entries are numbered in the order they are added, and a later 'S' reference picks one by that
// number. One candidate too many, too few or out of order therefore shifts the references that
// follow. A null node is refused, so a caller can pass a parse result unchecked and treat false as
// failure of either step.
bool
add_substitution (pstate *st, node *dc)
{
  if (!dc || st->next_sub >= st->num_subs)
    return false;
  st->subs[st->next_sub++] = dc;
  return true;
}

// A decimal number with an optional 'n' for negative; -1 when it does not
// fit in an int (so every caller that needs a non-negative value fails).
int
parse_number (pstate *st)
{
  bool negative = false;
  if (peek (st) == 'n')
    {
      negative = true;
      advance (st, 1);
    }
  int ret = 0;
  for (;;)
    {
      char c = peek (st);
      // Without any digit the loop ends at once and the result is 0, with no error. A caller that
      // needs a number has to refuse 0, as parse_source_name does, or look for a digit first.
      if (!char_is_digit (c))
        return negative ? -ret : ret;
      int digit = c - '0';
      // Tests before multiplying, since a signed overflow would be undefined. With a 32-bit int,
      // 214748364 followed by 7 still fits, because (2147483647 - 7) / 10 is 214748364; followed
      // by 8 the bound drops to 214748363 and the number fails.
      if (ret > (INT_MAX - digit) / 10)
        return -1;
      ret = ret * 10 + digit;
      advance (st, 1);
    }
}

node *
number_node (pstate *st)
{
  return make_numbered (st, DN_NUMBER, parse_number (st));
}

// '_' is 0, '<n>_' is n + 1; -1 on failure.
int
compact_number (pstate *st)
{
  int num;
  if (peek (st) == '_')
    num = 0;
  else if (peek (st) == 'n')
    return -1;
  else
    {
      num = parse_number (st);
      // INT_MAX is refused along with errors because the increment below would overflow. "4_" is
      // read as 4 and returned as 5.
      if (num < 0 || num == INT_MAX)
        return -1;
      num++;
    }
  if (!check_char (st, '_'))
    return -1;
  return num;
}

// Declared up front because the grammar is mutually recursive: a type can hold template arguments,
// these can hold expressions, and an expression can hold types or a whole encoding.
node *parse_type (pstate *st);
node *parse_encoding (pstate *st, bool top_level);
node *parse_name (pstate *st, bool substable);
node *parse_expression (pstate *st);
node *parse_expression_1 (pstate *st);
node *parse_template_args (pstate *st);
node *parse_template_args_1 (pstate *st);
node *parse_template_arg (pstate *st);
node *parse_unqualified_name (pstate *st, node *scope, node *module);
node *parse_prefix (pstate *st, bool substable);
node *parse_function_type (pstate *st);
node *parse_mangled_name (pstate *st, bool top_level);
node *parse_expr_primary (pstate *st);

node *
parse_identifier (pstate *st, int len)
{
  const char *name = st->n;
  // The length was read from the input, so it is checked against what is left before the cursor
  // moves or the characters are looked at.
  if (st->send - name < len)
    return nullptr;
  advance (st, len);
  // A Java name may carry a trailing '$'.
  if ((st->options & DEMANGLE_JAVA) && peek (st) == '$')
    advance (st, 1);
  // The compiler's names for anonymous namespaces.
  static const char anon[] = "(anonymous namespace)";
  // Matches names such as "_GLOBAL__N_1": the eight characters of "_GLOBAL_", a separator, then
  // 'N'. The minimum length of 10 is what makes s[0] and s[1] readable.
  if (len >= 10 && memcmp (name, "_GLOBAL_", 8) == 0)
    {
      const char *s = name + 8;
      if ((*s == '.' || *s == '_' || *s == '$') && s[1] == 'N')
        {
          // Corrects the estimate for printing a text of another length than the mangled one. The
          // array size is 22 with its NUL, so for a name of 12 characters the subtraction of -10
          // raises the estimate by 10.
          st->expansion -= len - (int) sizeof anon;
          return make_name (st, anon, (int) sizeof anon - 1);
        }
    }
  return make_name (st, name, len);
}

node *
parse_source_name (pstate *st)
{
  int len = parse_number (st);
  // A length of 0 also covers the case where no digit was there at all.
  if (len <= 0)
    return nullptr;
  node *ret = parse_identifier (st, len);
  // A constructor or destructor code that follows carries no name of its own and is named after
  // this node. Code that reads names which must not have that effect saves last_name before and
  // puts it back after.
  st->last_name = ret;
  return ret;
}

// "_" <number> or "__" <number> ["_" when the number has two digits].
bool
parse_discriminator (pstate *st)
{
  // A missing discriminator is valid, so this is success, not failure. When there is one, its
  // value is checked and dropped, and nothing of it reaches the tree.
  if (peek (st) != '_')
    return true;
  advance (st, 1);
  bool two = false;
  if (peek (st) == '_')
    {
      two = true;
      advance (st, 1);
    }
  int d = parse_number (st);
  if (d < 0)
    return false;
  // Only the double-underscore form with a value of 10 or more needs the closing '_': "__12_" has
  // one, "_5" and "__5" do not.
  if (two && d >= 10)
    return check_char (st, '_');
  return true;
}

node *
parse_abi_tags (pstate *st, node *dc)
{
  // The tag's source name must not become the name of a constructor.
  node *hold = st->last_name;
  // Tags nest from the inside out: with two tags, the outer DN_TAGGED_NAME has the inner one as
  // its left child. The loop also ends when a node could not be made, and that null goes back to
  // the caller.
  while (dc && peek (st) == 'B')
    {
      advance (st, 1);
      dc = make (st, DN_TAGGED_NAME, dc, parse_source_name (st));
    }
  st->last_name = hold;
  return dc;
}

// A chain of module names: "W" <source-name>, "WP" for a partition.
bool
parse_module_names (pstate *st, node **name)
{
  while (peek (st) == 'W')
    {
      advance (st, 1);
      int kind = DN_MODULE_NAME;
      if (peek (st) == 'P')
        {
          kind = DN_MODULE_PARTITION;
          advance (st, 1);
        }
      *name = make (st, kind, *name, parse_source_name (st));
      // Each link of the chain is a candidate of its own: "W3fooW3bar" adds foo first, then bar
      // with foo on its left. *NAME may already hold a module found through a substitution, and
      // the chain then grows from that one.
      if (!*name || !add_substitution (st, *name))
        return false;
    }
  return true;
}

node *
parse_substitution (pstate *st, bool prefix)
{
  if (!check_char (st, 'S'))
    return nullptr;
  char c = next_char (st);
  if (c == '_' || char_is_digit (c) || char_is_upper (c))
    {
      uint64_t id = 0;
      if (c != '_')
        {
          do
            {
              int digit;
              if (char_is_digit (c))
                digit = c - '0';
              else if (char_is_upper (c))
                digit = c - 'A' + 10;
              else
                return nullptr;
              // Base 36, offset by one because "S_" is entry 0: "S0_" is entry 1, and "S1A_" gives
              // 1, then 1 * 36 + 10 = 46, so entry 47. The 64-bit value is tested after each
              // digit, so it is below 2^32 before the next multiplication and cannot wrap.
              id = id * 36 + digit;
              if (id > UINT32_MAX)
                return nullptr;
              c = next_char (st);
            }
          while (c != '_');
          ++id;
        }
      // Only entries already in the table can be named, so a reference points back to something
      // parsed earlier and not to a node still being built.
      if (id >= (uint64_t) st->next_sub)
        return nullptr;
      return st->subs[id];
    }

  bool verbose = (st->options & DEMANGLE_VERBOSE) != 0;
  // The scope of a constructor or destructor is spelled out, so that the
  // class name matches the constructor's.
  if (!verbose && prefix)
    {
      char p = peek (st);
      if (p == 'C' || p == 'D')
        verbose = true;
    }
  for (const demangle_std_abbrev &a : demangle_std_abbrev_table)
    {
      if (c != a.code)
        continue;
      // A constructor after the abbreviation needs the bare class name, whichever form is printed,
      // so last_name gets a node of its own apart from the one returned. An abbreviation that
      // names no class leaves last_name as it was.
      if (a.last_name)
        st->last_name = make_sub (st, a.last_name, a.last_name_len);
      const char *s = verbose ? a.full : a.simple;
      int len = verbose ? a.full_len : a.simple_len;
      st->expansion += len;
      node *dc = make_sub (st, s, len);
      if (dc && peek (st) == 'B')
        {
          // A tagged abbreviation becomes a candidate of its own.
          dc = parse_abi_tags (st, dc);
          if (!add_substitution (st, dc))
            return nullptr;
        }
      // An abbreviation without tags is returned without being added, so it takes no number in the
      // substitution table.
      return dc;
    }
  return nullptr;
}

node *
parse_operator_name (pstate *st)
{
  char c1 = next_char (st);
  char c2 = next_char (st);
  // A vendor operator is 'v', one digit for the operand count, and a source name: "v13foo" takes
  // one operand and is called foo.
  if (c1 == 'v' && char_is_digit (c2))
    {
      node *name = parse_source_name (st);
      node *p = make_empty (st);
      if (!cxx_demangle_fill_extended_operator (p, c2 - '0', name))
        return nullptr;
      return p;
    }
  if (c1 == 'c' && c2 == 'v')
    {
      // The same code "cv" is a cast inside an expression and a conversion operator elsewhere. The
      // flag is set before the type is parsed because parse_type_1 uses it to decide who owns
      // template arguments after a template parameter. It is saved and restored since the type may
      // contain another "cv".
      int was_conversion = st->is_conversion;
      st->is_conversion = !st->is_expression;
      node *type = parse_type (st);
      node *res = make (st, st->is_conversion ? DN_CONVERSION : DN_CAST, type, nullptr);
      st->is_conversion = was_conversion;
      return res;
    }
  const demangle_operator_info *op = demangle_find_operator (c1, c2);
  return op ? make_operator (st, op) : nullptr;
}

node *
parse_ctor_dtor_name (pstate *st)
{
  // The constructor repeats the class name in the output, so its length is counted once more. Only
  // these two kinds are known here to keep their text in u.name.
  if (st->last_name)
    {
      if (st->last_name->kind == DN_NAME || st->last_name->kind == DN_SUB_STD)
        st->expansion += st->last_name->u.name.len;
    }
  char c = peek (st);
  if (c == 'C')
    {
      bool inheriting = false;
      if (peek_next (st) == 'I')
        {
          inheriting = true;
          advance (st, 1);
        }
      // With "C1" the cursor is on 'C'; with "CI1" it has moved to 'I'. The variant digit is the
      // next character in both cases, so advancing by 2 below lands just past it either way.
      char v = peek_next (st);
      if (v < '1' || v > '5')
        return nullptr;
      advance (st, 2);
      // An inheriting constructor names its base's type; it is not printed.
      if (inheriting && !parse_type (st))
        return nullptr;
      node *p = make_empty (st);
      if (!cxx_demangle_fill_ctor (p, v - '0', st->last_name))
        return nullptr;
      return p;
    }
  if (c == 'D')
    {
      int variant;
      // The stored variants are shifted against the digits, so that 0 stays free to mean "no
      // destructor" in xtor_kinds: D0 becomes 1, D1 becomes 2 and D2 becomes 3, while 4 and 5 keep
      // their value. The digit 3 is not accepted.
      switch (peek_next (st))
        {
        case '0': variant = 1; break;
        case '1': variant = 2; break;
        case '2': variant = 3; break;
        case '4': variant = 4; break;
        case '5': variant = 5; break;
        default: return nullptr;
        }
      advance (st, 2);
      node *p = make_empty (st);
      if (!cxx_demangle_fill_dtor (p, variant, st->last_name))
        return nullptr;
      return p;
    }
  return nullptr;
}

// One template-head parameter, or null (with *bad clear) when none starts
// here.
node *
parse_template_parm (pstate *st, bool *bad)
{
  depth_guard g (st);
  if (!g.ok)
    {
      *bad = true;
      return nullptr;
    }
  if (peek (st) != 'T')
    return nullptr;
  node *op = nullptr;
  int kind;
  switch (peek_next (st))
    {
    // Not an error: 'T' also begins an ordinary template parameter such as "T_". Nothing has been
    // read yet, so the caller's loop ends and the same text is parsed as a type.
    default:
      return nullptr;
    case 'p':
      advance (st, 2);
      op = parse_template_parm (st, bad);
      kind = DN_TEMPLATE_PACK_PARM;
      // After "Tp" a parameter is required, so "none starts here" from the inner call is turned
      // into a failure as well.
      if (!op)
        {
          *bad = true;
          return nullptr;
        }
      break;
    case 'y':
      advance (st, 2);
      kind = DN_TEMPLATE_TYPE_PARM;
      break;
    case 'n':
      advance (st, 2);
      op = parse_type (st);
      kind = DN_TEMPLATE_NON_TYPE_PARM;
      if (!op)
        {
          *bad = true;
          return nullptr;
        }
      break;
    case 't':
      {
        advance (st, 2);
        // The head of a template template parameter.
        node *first = nullptr, **slot = &first;
        while (node *p = parse_template_parm (st, bad))
          {
            *slot = p;
            // The parameters form a list through their right children, while the left child holds
            // a parameter's own type, packed parameter or inner head. SLOT points at the link to
            // fill next.
            slot = &p->u.pair.right;
          }
        // The loop ends both on a failure and on the first text that is no parameter, so *bad has
        // to be looked at. An empty head is refused too.
        if (*bad || !first || !check_char (st, 'E'))
          {
            *bad = true;
            return nullptr;
          }
        op = make (st, DN_TEMPLATE_HEAD, first, nullptr);
        kind = DN_TEMPLATE_TEMPLATE_PARM;
        if (!op)
          {
            *bad = true;
            return nullptr;
          }
        break;
      }
    }
  node *ret = make (st, kind, op, nullptr);
  if (!ret)
    *bad = true;
  return ret;
}

// The parameter types of a function or lambda: up to the end, 'E', '.',
// 'Q', or a ref-qualifier closing the function.
node *
parse_parmlist (pstate *st)
{
  // PTL points at the place where the next cell belongs, so appending needs no walk and the first
  // cell is no special case.
  node *tl = nullptr, **ptl = &tl;
  for (;;)
    {
      char c = peek (st);
      if (c == '\0' || c == 'E' || c == '.' || c == 'Q')
        break;
      // 'R' and 'O' also start reference types, and only the 'E' behind them tells the two apart:
      // "FvRiE" has a reference to int as its parameter, while "FviRE" stops before "RE", which
      // qualifies the function.
      if ((c == 'R' || c == 'O') && peek_next (st) == 'E')
        break;
      node *type = parse_type (st);
      if (!type)
        return nullptr;
      *ptl = make (st, DN_ARGLIST, type, nullptr);
      if (!*ptl)
        return nullptr;
      ptl = &(*ptl)->u.pair.right;
    }
  // A function without parameters is still mangled with a 'v', so finding no type at all is a
  // failure.
  if (!tl)
    return nullptr;
  // (void) is an empty list.
  node *first = tl->u.pair.left;
  // Applies only when void is the sole entry. The cell stays, with a null left child, so that an
  // empty list can be told from a failed parse.
  if (!tl->u.pair.right && first->kind == DN_BUILTIN_TYPE
      && first->u.builtin->print == BUILTIN_PRINT_VOID)
    {
      st->expansion -= first->u.builtin->len;
      tl->u.pair.left = nullptr;
    }
  return tl;
}

node *
parse_lambda (pstate *st)
{
  if (!check_char (st, 'U') || !check_char (st, 'l'))
    return nullptr;
  bool bad = false;
  node *first = nullptr, **slot = &first;
  while (node *p = parse_template_parm (st, &bad))
    {
      *slot = p;
      slot = &p->u.pair.right;
    }
  if (bad)
    return nullptr;
  node *head = nullptr;
  if (first)
    {
      head = make (st, DN_TEMPLATE_HEAD, first, nullptr);
      if (!head)
        return nullptr;
    }
  node *tl = parse_parmlist (st);
  if (!tl)
    return nullptr;
  if (head)
    {
      // For a generic lambda the head becomes the lambda's child, with the template parameters on
      // its left and the parameter list on its right. Otherwise the child is the parameter list
      // itself, so code reading the node has to check which kind it finds.
      head->u.pair.right = tl;
      tl = head;
    }
  if (!check_char (st, 'E'))
    return nullptr;
  // "UlvE_" is lambda number 0 and "UlvE0_" is number 1.
  int num = compact_number (st);
  if (num < 0)
    return nullptr;
  return make_unary_num (st, DN_LAMBDA, tl, num);
}

node *
parse_unnamed_type (pstate *st)
{
  if (!check_char (st, 'U') || !check_char (st, 't'))
    return nullptr;
  int num = compact_number (st);
  if (num < 0)
    return nullptr;
  // Like a lambda, the unnamed type is no candidate by itself; the prefix
  // or type it ends is.
  return make_numbered (st, DN_UNNAMED_TYPE, num);
}

node *
parse_unqualified_name (pstate *st, node *scope, node *module)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  // MODULE may come in set, when parse_prefix or parse_name found it through a substitution. Any
  // 'W' parts that follow here extend it.
  if (!parse_module_names (st, &module))
    return nullptr;

  bool friend_name = false;
  char c = peek (st);
  if (c == 'F')
    {
      friend_name = true;
      advance (st, 1);
      c = peek (st);
    }

  node *ret;
  if (char_is_digit (c))
    ret = parse_source_name (st);
  else if (char_is_lower (c))
    {
      int was_expression = st->is_expression;
      if (c == 'o' && peek_next (st) == 'n')
        {
          advance (st, 2);
          // "cv" after "on" names a conversion operator.
          st->is_expression = 0;
        }
      ret = parse_operator_name (st);
      // The flag is put back whether or not "on" cleared it, because the enclosing expression goes
      // on after this name.
      st->is_expression = was_expression;
      if (ret && ret->kind == DN_OPERATOR)
        {
          st->expansion += (int) sizeof "operator" + ret->u.oper->len - 2;
          if (strcmp (ret->u.oper->code, "li") == 0)
            ret = make (st, DN_UNARY, ret, parse_source_name (st));
        }
    }
  else if (c == 'D' && peek_next (st) == 'C')
    {
      // A structured binding: source names up to 'E'.
      advance (st, 2);
      // This branch is tested before the destructor one, since both begin with 'D'. At least one
      // name is read, and the names are linked through their right children: "DC1a1bE" gives two
      // cells.
      node *prev = nullptr;
      ret = nullptr;
      do
        {
          node *next = make (st, DN_STRUCTURED_BINDING, parse_source_name (st), nullptr);
          if (!next)
            return nullptr;
          if (prev)
            prev->u.pair.right = next;
          else
            ret = next;
          prev = next;
        }
      while (peek (st) != 'E');
      advance (st, 1);
    }
  else if (c == 'C' || c == 'D')
    ret = parse_ctor_dtor_name (st);
  else if (c == 'L')
    {
      advance (st, 1);
      ret = parse_source_name (st);
      if (!ret || !parse_discriminator (st))
        return nullptr;
    }
  else if (c == 'U')
    {
      switch (peek_next (st))
        {
        case 'l': ret = parse_lambda (st); break;
        case 't': ret = parse_unnamed_type (st); break;
        default: return nullptr;
        }
    }
  else
    return nullptr;

  // The wrappers go on from the inside out: module, tags, friend, then scope. The finished name is
  // the right child of DN_QUAL_NAME and the scope is the left, which is what
  // is_ctor_dtor_or_conversion and xtor_kinds rely on when they step right to reach the last
  // component.
  if (module)
    ret = make (st, DN_MODULE_ENTITY, ret, module);
  if (peek (st) == 'B')
    ret = parse_abi_tags (st, ret);
  if (friend_name)
    ret = make (st, DN_FRIEND, ret, nullptr);
  if (scope)
    ret = make (st, DN_QUAL_NAME, scope, ret);
  return ret;
}

node *
parse_template_param (pstate *st)
{
  if (!check_char (st, 'T'))
    return nullptr;
  // "T_" is parameter 0 and "T0_" is parameter 1.
  int param = compact_number (st);
  if (param < 0)
    return nullptr;
  return make_numbered (st, DN_TEMPLATE_PARAM, param);
}

node *
parse_prefix (pstate *st, bool substable)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  // RET is the scope read so far and grows to the right: "1A1B1fE" gives A, then A::B, then a
  // DN_QUAL_NAME with A::B on its left and f on its right. The closing 'E' is left for the caller
  // to read.
  node *ret = nullptr;
  for (;;)
    {
      char c = peek (st);
      if (c == 'D' && (peek_next (st) == 'T' || peek_next (st) == 't'))
        {
          // decltype may only start the prefix.
          if (ret)
            return nullptr;
          ret = parse_type (st);
        }
      else if (c == 'I')
        {
          // Arguments need a template in front of them, so a prefix cannot begin with 'I'.
          if (!ret)
            return nullptr;
          node *args = parse_template_args (st);
          if (!args)
            return nullptr;
          ret = make (st, DN_TEMPLATE, ret, args);
        }
      else if (c == 'T')
        {
          // Like decltype, a template parameter can only be the first component.
          if (ret)
            return nullptr;
          ret = parse_template_param (st);
        }
      else if (c == 'M')
        {
          // The initializer scope of a lambda, already a candidate.
          advance (st, 1);
          continue;
        }
      else
        {
          node *module = nullptr;
          if (c == 'S')
            {
              module = parse_substitution (st, true);
              if (!module)
                return nullptr;
              // A substitution for a module name belongs to the next component. Any other one
              // stands for a whole scope and so must come first; the continue skips the add below,
              // which would give an entry a second number.
              if (module->kind != DN_MODULE_NAME && module->kind != DN_MODULE_PARTITION)
                {
                  if (ret)
                    return nullptr;
                  ret = module;
                  continue;
                }
            }
          ret = parse_unqualified_name (st, ret, module);
        }
      if (!ret)
        break;
      // Stops before the add on purpose. In "N1A1fE" only A is added here; whether the complete
      // name is a candidate is for parse_name to decide, and adding it in both places would shift
      // the later numbers.
      if (peek (st) == 'E')
        break;
      if (substable && !add_substitution (st, ret))
        return nullptr;
    }
  return ret;
}

// Qualifiers r, V, K and the "D" function qualifiers; returns where the
// qualified thing goes, or null on failure.
node **
parse_cv_qualifiers (pstate *st, node **pret, bool member_fn)
{
  // The qualifiers form a chain through their left children, and the result is the empty slot at
  // its end. For "VKi" that is volatile, then const, then the slot where the caller puts int.
  // Without any qualifier the slot is PRET itself, so callers can store through the result in both
  // cases.
  node **pstart = pret;
  for (;;)
    {
      char c = peek (st);
      if (!(c == 'r' || c == 'V' || c == 'K'
            || (c == 'D'
                && (peek_next (st) == 'x' || peek_next (st) == 'o' || peek_next (st) == 'O'
                    || peek_next (st) == 'w'))))
        break;
      advance (st, 1);
      int kind;
      node *r = nullptr;
      if (c == 'r')
        {
          kind = member_fn ? DN_RESTRICT_THIS : DN_RESTRICT;
          st->expansion += (int) sizeof "restrict";
        }
      else if (c == 'V')
        {
          kind = member_fn ? DN_VOLATILE_THIS : DN_VOLATILE;
          st->expansion += (int) sizeof "volatile";
        }
      else if (c == 'K')
        {
          kind = member_fn ? DN_CONST_THIS : DN_CONST;
          st->expansion += (int) sizeof "const";
        }
      else
        {
          // The 'D' has been read above, and this takes the second letter of the code.
          c = next_char (st);
          if (c == 'x')
            {
              kind = DN_TRANSACTION_SAFE;
              st->expansion += (int) sizeof "transaction_safe";
            }
          else if (c == 'o' || c == 'O')
            {
              kind = DN_NOEXCEPT;
              st->expansion += (int) sizeof "noexcept";
              if (c == 'O')
                {
                  // The operand of a computed noexcept goes on the right, because the left child
                  // is reserved for the qualified thing. The type list of a throw specification
                  // goes there too.
                  r = parse_expression (st);
                  if (!r || !check_char (st, 'E'))
                    return nullptr;
                }
            }
          else
            {
              kind = DN_THROW_SPEC;
              st->expansion += (int) sizeof "throw";
              r = parse_parmlist (st);
              if (!r || !check_char (st, 'E'))
                return nullptr;
            }
        }
      *pret = make (st, kind, nullptr, r);
      if (!*pret)
        return nullptr;
      pret = &(*pret)->u.pair.left;
    }

  // Before a function type the qualifiers apply to 'this'.
  if (!member_fn && peek (st) == 'F')
    {
      // Whether a function type follows is known only after the last qualifier, so the nodes are
      // changed in place from the first one to the slot. The kinds that belong to functions anyway
      // are left alone.
      for (; pstart != pret; pstart = &(*pstart)->u.pair.left)
        {
          switch ((*pstart)->kind)
            {
            case DN_RESTRICT: (*pstart)->kind = DN_RESTRICT_THIS; break;
            case DN_VOLATILE: (*pstart)->kind = DN_VOLATILE_THIS; break;
            case DN_CONST: (*pstart)->kind = DN_CONST_THIS; break;
            default: break;
            }
        }
    }
  return pret;
}

node *
parse_ref_qualifier (pstate *st, node *sub)
{
  // Without a qualifier SUB comes back unchanged. When SUB is null, a null result can therefore
  // mean "none" or "failed", and parse_nested_name looks at the letter first to tell them apart.
  char c = peek (st);
  if (c != 'R' && c != 'O')
    return sub;
  int kind;
  if (c == 'R')
    {
      kind = DN_REFERENCE_THIS;
      st->expansion += (int) sizeof "&";
    }
  else
    {
      kind = DN_RVALUE_REFERENCE_THIS;
      st->expansion += (int) sizeof "&&";
    }
  advance (st, 1);
  return make (st, kind, sub, nullptr);
}

node *
parse_nested_name (pstate *st)
{
  if (!check_char (st, 'N'))
    return nullptr;
  // The qualifiers stand before the name in the text but wrap it in the tree. PRET is the slot
  // inside the cv-qualifiers that the prefix fills, and the ref-qualifier becomes the outermost
  // node: "NKR1A1fE" gives a reference-this node around const-this around A::f.
  node *ret = nullptr, **pret, *rqual;
  if (peek (st) == 'H')
    {
      advance (st, 1);
      st->expansion += (int) sizeof "this";
      pret = &ret;
      // After 'H' neither cv- nor ref-qualifiers are read, so this node takes the place of the
      // ref-qualifier and wraps the name in the same way.
      rqual = make (st, DN_XOBJ_MEMBER_FN, nullptr, nullptr);
      if (!rqual)
        return nullptr;
    }
  else
    {
      pret = parse_cv_qualifiers (st, &ret, true);
      if (!pret)
        return nullptr;
      bool has_ref = peek (st) == 'R' || peek (st) == 'O';
      rqual = parse_ref_qualifier (st, nullptr);
      if (has_ref && !rqual)
        return nullptr;
    }
  *pret = parse_prefix (st, true);
  if (!*pret)
    return nullptr;
  if (rqual)
    {
      rqual->u.pair.left = ret;
      ret = rqual;
    }
  if (!check_char (st, 'E'))
    return nullptr;
  return ret;
}

node *
parse_local_name (pstate *st)
{
  if (!check_char (st, 'Z'))
    return nullptr;
  // Parsed as a nested encoding, so the function keeps its parameters even when only names are
  // wanted at the top. In "Z3foovE1x" the function is foo with an empty list, and x is the entity
  // after the 'E'.
  node *function = parse_encoding (st, false);
  if (!function || !check_char (st, 'E'))
    return nullptr;
  node *name;
  if (peek (st) == 's')
    {
      advance (st, 1);
      if (!parse_discriminator (st))
        return nullptr;
      static const char lit[] = "string literal";
      name = make_name (st, lit, (int) sizeof lit - 1);
    }
  else
    {
      // -1 stands for "no default argument", since 0 is a real number here: "d_" gives 0 and "d0_"
      // gives 1.
      int num = -1;
      if (peek (st) == 'd')
        {
          // A default argument's scope: d [<number>] _.
          advance (st, 1);
          num = compact_number (st);
          if (num < 0)
            return nullptr;
        }
      // The inner name is not added as a candidate. When a local name is used as a type, the outer
      // parse_name adds the whole DN_LOCAL_NAME instead.
      name = parse_name (st, false);
      if (!name)
        return nullptr;
      // Lambdas and unnamed types carry their own numbers.
      if (name->kind != DN_LAMBDA && name->kind != DN_UNNAMED_TYPE && !parse_discriminator (st))
        return nullptr;
      if (num >= 0)
        name = make_unary_num (st, DN_DEFAULT_ARG, name, num);
    }
  // The enclosing function's return type would read as the entity's.
  if (function->kind == DN_TYPED_NAME && right (function)
      && right (function)->kind == DN_FUNCTION_TYPE)
    right (function)->u.pair.left = nullptr;
  return make (st, DN_LOCAL_NAME, function, name);
}

node *
parse_name (pstate *st, bool substable)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  // SUBSTABLE says whether the caller wants the finished name in the substitution table:
  // parse_type_1 does, parse_encoding does not. SUBST records that the name came out of a
  // substitution unchanged and must not be added again.
  node *dc = nullptr;
  node *module = nullptr;
  bool subst = false;
  switch (peek (st))
    {
    case 'N':
      dc = parse_nested_name (st);
      break;
    case 'Z':
      dc = parse_local_name (st);
      break;
    case 'U':
      dc = parse_unqualified_name (st, nullptr, nullptr);
      break;
    case 'S':
      // "St" is read here as a plain scope, so "St6vector" becomes std::vector as a qualified
      // name. After it, a further 'S' can only name a module, since a whole entity cannot follow a
      // scope.
      if (peek_next (st) == 't')
        {
          advance (st, 2);
          dc = make_name (st, "std", 3);
          if (!dc)
            return nullptr;
          st->expansion += 3;
        }
      if (peek (st) == 'S')
        {
          module = parse_substitution (st, false);
          if (!module)
            return nullptr;
          if (module->kind != DN_MODULE_NAME && module->kind != DN_MODULE_PARTITION)
            {
              if (dc)
                return nullptr;
              subst = true;
              dc = module;
              module = nullptr;
            }
        }
      [[fallthrough]];
    default:
      if (!subst)
        dc = parse_unqualified_name (st, dc, module);
      if (peek (st) == 'I')
        {
          // An unscoped template name: a candidate before its arguments.
          if (!subst && !add_substitution (st, dc))
            return nullptr;
          dc = make (st, DN_TEMPLATE, dc, parse_template_args (st));
          // The template with its arguments is a new name even when the template itself was a
          // substitution, as in "S_IiE", so it is free to be added below. For the type
          // "St6vectorIiE" the table gets std::vector first, then the version with its arguments.
          subst = false;
        }
      break;
    }
  if (substable && !subst && !add_substitution (st, dc))
    return nullptr;
  return dc;
}

node *
parse_array_type (pstate *st)
{
  if (!check_char (st, 'A'))
    return nullptr;
  node *dim;
  char c = peek (st);
  if (c == '_')
    dim = nullptr;
  else if (char_is_digit (c))
    {
      // The bound is kept as the digits in the text and not converted, so its value cannot
      // overflow an int. An empty bound, as in "A_i", leaves the dimension null.
      const char *s = st->n;
      while (char_is_digit (peek (st)))
        advance (st, 1);
      dim = make_name (st, s, (int) (st->n - s));
      if (!dim)
        return nullptr;
    }
  else
    {
      dim = parse_expression (st);
      if (!dim)
        return nullptr;
    }
  if (!check_char (st, '_'))
    return nullptr;
  return make (st, DN_ARRAY_TYPE, dim, parse_type (st));
}

node *
parse_vector_type (pstate *st)
{
  node *dim;
  // A '_' in front marks a size given as an expression; otherwise it is a plain number, as in
  // "4_f" for four floats. Both forms need a '_' before the element type.
  if (peek (st) == '_')
    {
      advance (st, 1);
      dim = parse_expression (st);
    }
  else
    dim = number_node (st);
  if (!dim || !check_char (st, '_'))
    return nullptr;
  return make (st, DN_VECTOR_TYPE, dim, parse_type (st));
}

node *
parse_pointer_to_member_type (pstate *st)
{
  if (!check_char (st, 'M'))
    return nullptr;
  // The class comes first in the text and goes on the left; the member's type goes on the right.
  node *cl = parse_type (st);
  if (!cl)
    return nullptr;
  // A member function's type enters the table as a plain function type;
  // no later substitution can refer to it, so that is harmless.
  node *mem = parse_type (st);
  if (!mem)
    return nullptr;
  return make (st, DN_PTRMEM_TYPE, cl, mem);
}

bool
has_return_type (node *dc);

bool
is_ctor_dtor_or_conversion (node *dc)
{
  // Follows right children because the last component of a scoped name decides. The count is only
  // a stop for a walk that would not end by itself.
  for (int guard = 0; dc && guard < 100000; guard++)
    {
      switch (dc->kind)
        {
        case DN_QUAL_NAME:
        case DN_LOCAL_NAME:
          dc = right (dc);
          continue;
        case DN_CTOR:
        case DN_DTOR:
        case DN_CONVERSION:
          return true;
        default:
          return false;
        }
    }
  return false;
}

// Template functions other than constructors, destructors and conversions
// mangle their return type.
bool
has_return_type (node *dc)
{
  // Decides how the first type after the name is read. In "_Z1fIiEvT_" the 'v' is the return type
  // because f has template arguments, while in "_Z1fi" the 'i' is already a parameter. A local
  // name is judged by its entity on the right, and function qualifiers are looked through on the
  // left.
  for (int guard = 0; dc && guard < 100000; guard++)
    {
      if (dc->kind == DN_LOCAL_NAME)
        dc = right (dc);
      else if (dc->kind == DN_TEMPLATE)
        return !is_ctor_dtor_or_conversion (left (dc));
      else if (demangle_is_fnqual (dc->kind))
        dc = left (dc);
      else
        return false;
    }
  return false;
}

node *
parse_bare_function_type (pstate *st, bool has_return)
{
  // A 'J' says that a return type follows, whatever the name suggested to the caller.
  if (peek (st) == 'J')
    {
      advance (st, 1);
      has_return = true;
    }
  node *return_type = nullptr;
  if (has_return)
    {
      return_type = parse_type (st);
      if (!return_type)
        return nullptr;
    }
  node *tl = parse_parmlist (st);
  if (!tl)
    return nullptr;
  return make (st, DN_FUNCTION_TYPE, return_type, tl);
}

node *
parse_function_type (pstate *st)
{
  // Only function types are counted here, on top of the general nesting bound. The early return
  // below comes before the increment and needs no undoing; after it, failures go through RET
  // instead of returning, so that the decrement is reached.
  bool limited = (st->options & DEMANGLE_NO_RECURSE_LIMIT) == 0;
  if (limited)
    {
      if (st->recursion_level > FUNCTION_DEPTH_LIMIT)
        return nullptr;
      st->recursion_level++;
    }
  node *ret = nullptr;
  if (check_char (st, 'F'))
    {
      // C linkage is not shown.
      if (peek (st) == 'Y')
        advance (st, 1);
      ret = parse_bare_function_type (st, true);
      ret = parse_ref_qualifier (st, ret);
      if (!check_char (st, 'E'))
        ret = nullptr;
    }
  if (limited)
    st->recursion_level--;
  return ret;
}

node *
parse_type_1 (pstate *st)
{
  // The qualified type and the unqualified one are candidates, but not a
  // type with a strict subset of the qualifiers: take them all off first.
  char c = peek (st);
  if (c == 'r' || c == 'V' || c == 'K'
      || (c == 'D'
          && (peek_next (st) == 'x' || peek_next (st) == 'o' || peek_next (st) == 'O'
              || peek_next (st) == 'w')))
    {
      // The type without qualifiers is added by the inner call and the qualified one afterwards,
      // which fixes their numbers: for "K1A", A is entry 0 and const A is entry 1. For "Kc" only
      // the qualified type is added, because builtin types are not candidates.
      node *ret = nullptr;
      node **pret = parse_cv_qualifiers (st, &ret, false);
      if (!pret)
        return nullptr;
      if (peek (st) == 'F')
        // Qualifiers on a function type apply to 'this'; the unqualified
        // function type is no candidate.
        *pret = parse_function_type (st);
      else
        *pret = parse_type (st);
      if (!*pret)
        return nullptr;
      // For "KFvvRE" the parse gives const-this around reference-this around the function, and the
      // steps below turn it into reference-this around const-this. At least one qualifier was
      // read, so the slot lies inside the chain and is not RET itself.
      if ((*pret)->kind == DN_RVALUE_REFERENCE_THIS || (*pret)->kind == DN_REFERENCE_THIS)
        {
          // The ref-qualifier prints after the cv-qualifiers.
          node *fn = left (*pret);
          (*pret)->u.pair.left = ret;
          ret = *pret;
          *pret = fn;
        }
      if (!add_substitution (st, ret))
        return nullptr;
      return ret;
    }

  // Builtin types are not candidates, and the branches that make one clear this flag. Adding them
  // would change the numbers of the entries after them.
  bool can_subst = true;
  node *ret;
  switch (c)
    {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g':
    case 'h': case 'i': case 'j': case 'l': case 'm': case 'n': case 'o':
    case 's': case 't': case 'v': case 'w': case 'x': case 'y': case 'z':
      ret = make_builtin (st, c - 'a');
      can_subst = false;
      advance (st, 1);
      break;

    case 'u':
      advance (st, 1);
      ret = make (st, DN_VENDOR_TYPE, parse_source_name (st), nullptr);
      break;

    case 'F':
      ret = parse_function_type (st);
      break;

    case 'A':
      ret = parse_array_type (st);
      break;

    case 'M':
      ret = parse_pointer_to_member_type (st);
      break;

    case 'T':
      ret = parse_template_param (st);
      if (ret && peek (st) == 'I')
        {
          // A template template parameter with its arguments. In the type
          // of a conversion operator the arguments may instead belong to
          // the operator's template: keep them only when a second list
          // follows.
          if (!st->is_conversion)
            {
              if (!add_substitution (st, ret))
                return nullptr;
              ret = make (st, DN_TEMPLATE, ret, parse_template_args (st));
            }
          else
            {
              // A trial parse: the cursor, both fill counts and the length estimate are all that
              // has to be put back to undo it. If a second 'I' follows, the first list belonged to
              // the template parameter.
              const char *hold_n = st->n;
              int hold_comp = st->next_comp, hold_sub = st->next_sub;
              int hold_expansion = st->expansion;
              node *args = parse_template_args (st);
              if (peek (st) == 'I')
                {
                  if (!add_substitution (st, ret))
                    return nullptr;
                  ret = make (st, DN_TEMPLATE, ret, args);
                }
              else
                {
                  // The arguments belong to the operator's own template. With the cursor back on
                  // 'I' the caller reads them again, and the nodes and candidates of the trial are
                  // overwritten.
                  st->n = hold_n;
                  st->next_comp = hold_comp;
                  st->next_sub = hold_sub;
                  st->expansion = hold_expansion;
                }
            }
        }
      break;

    case 'O':
      advance (st, 1);
      ret = make (st, DN_RVALUE_REFERENCE, parse_type (st), nullptr);
      break;

    case 'P':
      advance (st, 1);
      // The inner type is parsed, and added, before the pointer to it: in "PPi" the pointer to int
      // is entry 0 and the pointer to that is entry 1.
      ret = make (st, DN_POINTER, parse_type (st), nullptr);
      break;

    case 'R':
      advance (st, 1);
      ret = make (st, DN_REFERENCE, parse_type (st), nullptr);
      break;

    case 'C':
      advance (st, 1);
      ret = make (st, DN_COMPLEX, parse_type (st), nullptr);
      break;

    case 'G':
      advance (st, 1);
      ret = make (st, DN_IMAGINARY, parse_type (st), nullptr);
      break;

    case 'U':
      {
        advance (st, 1);
        // The qualifier, with its optional arguments, comes before the type in the text but goes
        // on the right of the node; the type goes on the left.
        node *qual = parse_source_name (st);
        if (qual && peek (st) == 'I')
          qual = make (st, DN_TEMPLATE, qual, parse_template_args (st));
        ret = make (st, DN_VENDOR_TYPE_QUAL, parse_type (st), qual);
        break;
      }

    case 'D':
      // Most of the 'D' codes name builtin or placeholder types, which are not candidates.
      // Decltype, pack expansion and vector types set the flag again in their own cases.
      can_subst = false;
      advance (st, 1);
      switch (next_char (st))
        {
        case 'T':
        case 't':
          ret = make (st, DN_DECLTYPE, parse_expression (st), nullptr);
          if (ret && next_char (st) != 'E')
            ret = nullptr;
          can_subst = true;
          break;
        case 'p':
          ret = make (st, DN_PACK_EXPANSION, parse_type (st), nullptr);
          can_subst = true;
          break;
        case 'a':
          ret = make_name (st, "auto", 4);
          break;
        case 'c':
          ret = make_name (st, "decltype(auto)", 14);
          break;
        case 'f': ret = make_builtin (st, BUILTIN_DECIMAL32); break;
        case 'd': ret = make_builtin (st, BUILTIN_DECIMAL64); break;
        case 'e': ret = make_builtin (st, BUILTIN_DECIMAL128); break;
        case 'h': ret = make_builtin (st, BUILTIN_HALF); break;
        case 'u': ret = make_builtin (st, BUILTIN_CHAR8); break;
        case 's': ret = make_builtin (st, BUILTIN_CHAR16); break;
        case 'i': ret = make_builtin (st, BUILTIN_CHAR32); break;
        case 'n': ret = make_builtin (st, BUILTIN_NULLPTR); break;
        case 'F':
          {
            // DF<N>_ and DF<N>x are _Float<N> and _Float<N>x, DF16b is
            // std::bfloat16_t.
            int bits = parse_number (st);
            // The width is stored in a short below, hence the limit; a negative value is either an
            // overflow or a number written with 'n'.
            if (bits < 0 || bits > SHRT_MAX)
              return nullptr;
            if (peek (st) == 'b')
              {
                if (bits != 16)
                  return nullptr;
                advance (st, 1);
                ret = make_builtin (st, BUILTIN_BFLOAT16);
                break;
              }
            char suffix = 0;
            if (peek (st) == 'x')
              suffix = 'x';
            else if (peek (st) != '_')
              return nullptr;
            advance (st, 1);
            ret = make_empty (st);
            if (ret)
              {
                ret->kind = DN_EXTENDED_BUILTIN_TYPE;
                ret->u.ext_builtin.type = &demangle_builtin_table[BUILTIN_FLOATN];
                ret->u.ext_builtin.bits = (short) bits;
                ret->u.ext_builtin.suffix = suffix;
                // Counts the decimal digits of the width for the length estimate: 128 goes to 12
                // and then to 1, which makes three.
                int digits = 1;
                for (int b = bits; b >= 10; b /= 10)
                  digits++;
                st->expansion += ret->u.ext_builtin.type->len + digits + (suffix != 0);
              }
            break;
          }
        case 'v':
          ret = parse_vector_type (st);
          can_subst = true;
          break;
        default:
          return nullptr;
        }
      break;

    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '_': case 'N': case 'Z': case 'S': case 'W':
      // A class or enumeration name; the name routine adds the candidate.
      return parse_name (st, true);

    default:
      return nullptr;
    }

  // A null RET is refused by add_substitution, so this also catches a failed branch. When the type
  // is no candidate, a null is returned as it is.
  if (can_subst && !add_substitution (st, ret))
    return nullptr;
  return ret;
}

node *
parse_type (pstate *st)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  return parse_type_1 (st);
}

node *
parse_template_arg (pstate *st)
{
  // The first letter settles the form, so nothing has to be undone. An expression is closed by its
  // own 'E', a literal reads its 'E' itself, and a pack comes back as a nested argument list that
  // counts as one argument.
  switch (peek (st))
    {
    case 'X':
      {
        advance (st, 1);
        node *ret = parse_expression (st);
        if (!check_char (st, 'E'))
          return nullptr;
        return ret;
      }
    case 'L':
      return parse_expr_primary (st);
    case 'J':
      // An argument pack.
      return parse_template_args (st);
    default:
      return parse_type (st);
    }
}

node *
parse_template_args (pstate *st)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  char c = peek (st);
  // 'I' opens the arguments of a template and 'J' an argument pack. What follows has the same
  // form, so both share the rest.
  if (c != 'I' && c != 'J')
    return nullptr;
  advance (st, 1);
  return parse_template_args_1 (st);
}

node *
parse_maybe_constraints (pstate *st, node *dc)
{
  // Without a 'Q' the node passes through unchanged, and a null stays null, so callers can hand
  // over an unchecked result and test once afterwards. The constraint expression goes on the
  // right.
  if (dc && peek (st) == 'Q')
    {
      advance (st, 1);
      node *expr = parse_expression (st);
      if (!expr)
        return nullptr;
      dc = make (st, DN_CONSTRAINTS, dc, expr);
    }
  return dc;
}

// The arguments after the opening 'I' or 'J', through the closing 'E'.
node *
parse_template_args_1 (pstate *st)
{
  // Names inside the arguments must not name a following constructor.
  node *hold_last_name = st->last_name;
  if (peek (st) == 'E')
    {
      // An empty argument pack.
      advance (st, 1);
      // The node with both sides null keeps an empty pack apart from a failed parse. No name was
      // read, so there is no last_name to restore.
      return make (st, DN_TEMPLATE_ARGLIST, nullptr, nullptr);
    }
  node *al = nullptr, **pal = &al;
  for (;;)
    {
      node *a = parse_template_arg (st);
      if (!a)
        return nullptr;
      *pal = make (st, DN_TEMPLATE_ARGLIST, a, nullptr);
      if (!*pal)
        return nullptr;
      pal = &(*pal)->u.pair.right;
      // A 'Q' ends the list too, because a constraint may stand between the last argument and the
      // closing 'E'.
      char c = peek (st);
      if (c == 'E' || c == 'Q')
        break;
    }
  al = parse_maybe_constraints (st, al);
  if (!al || !check_char (st, 'E'))
    return nullptr;
  // In "N1AI1BEC1Ev" the argument B was the latest source name; with the old value back, the
  // constructor is named after A.
  st->last_name = hold_last_name;
  return al;
}

// A literal or an external name: "L" ... "E".
node *
parse_expr_primary (pstate *st)
{
  if (!check_char (st, 'L'))
    return nullptr;
  node *ret;
  char c = peek (st);
  // The '_' is optional below the top level, so both "L_Z1fvE" and "LZ1fvE" are read as a
  // reference to f.
  if (c == '_' || c == 'Z')
    ret = parse_mangled_name (st, false);
  else
    {
      node *type = parse_type (st);
      if (!type)
        return nullptr;
      // A literal of a type printed by its value does not print the type.
      if (type->kind == DN_BUILTIN_TYPE && type->u.builtin->print != BUILTIN_PRINT_DEFAULT)
        st->expansion -= type->u.builtin->len;
      // nullptr: "LDnE".
      if (type->kind == DN_BUILTIN_TYPE
          && type->u.builtin == &demangle_builtin_table[BUILTIN_NULLPTR] && peek (st) == 'E')
        {
          // Reads the closing 'E' here because this return skips the common check at the end.
          advance (st, 1);
          return type;
        }
      // The value is kept as text, whatever its form.
      int kind = DN_LITERAL;
      // The sign is kept in the node kind and not in the text: "Lin5E" is a negative literal of
      // type int with the text "5".
      if (peek (st) == 'n')
        {
          kind = DN_LITERAL_NEG;
          advance (st, 1);
        }
      const char *s = st->n;
      while (peek (st) != 'E')
        {
          // The loop looks for an 'E', so it needs its own stop at the end of the text.
          if (peek (st) == '\0')
            return nullptr;
          advance (st, 1);
        }
      ret = make (st, kind, type, make_name (st, s, (int) (st->n - s)));
    }
  if (!ret || !check_char (st, 'E'))
    return nullptr;
  return ret;
}

// Expressions up to TERMINATOR, as an argument list.
node *
parse_exprlist (pstate *st, char terminator)
{
  // An empty list is a cell with a null left child, not a null pointer. The terminator is read
  // here in both cases: 'E' after call arguments and initializers, '_' after the placement
  // arguments of new.
  if (peek (st) == terminator)
    {
      advance (st, 1);
      return make (st, DN_ARGLIST, nullptr, nullptr);
    }
  node *list = nullptr, **p = &list;
  for (;;)
    {
      node *arg = parse_expression_1 (st);
      if (!arg)
        return nullptr;
      *p = make (st, DN_ARGLIST, arg, nullptr);
      if (!*p)
        return nullptr;
      p = &(*p)->u.pair.right;
      if (peek (st) == terminator)
        {
          advance (st, 1);
          break;
        }
      if (peek (st) == '\0')
        return nullptr;
    }
  return list;
}

node *
parse_unresolved_name (pstate *st)
{
  advance (st, 2);  // "sr"
  node *type;
  char c = peek (st);
  // A::x is "sr1AE1x" in the newer form and "sr1A1x" in the older one. Read the newer way, the
  // older text loses x to the prefix. The value -1 records that the choice was made, and 0 selects
  // the older reading, where parse_type takes just the one type.
  if (st->unresolved_name_state
      && (char_is_digit (c) || char_is_lower (c) || c == 'C' || c == 'U' || c == 'L'))
    {
      // The newer form (a prefix and 'E') reads some older names wrongly;
      // the entry parses again with the older one when this parse fails.
      st->unresolved_name_state = -1;
      type = parse_prefix (st, false);
      if (!type)
        return nullptr;
      if (peek (st) == 'E')
        advance (st, 1);
    }
  else
    {
      type = parse_type (st);
      if (!type)
        return nullptr;
    }
  node *name = parse_unqualified_name (st, type, nullptr);
  if (peek (st) == 'I')
    name = make (st, DN_TEMPLATE, name, parse_template_args (st));
  return name;
}

bool
op_code_is (const node *op, const char *code)
{
  return op && op->kind == DN_OPERATOR && strcmp (op->u.oper->code, code) == 0;
}

node *
parse_expression_1 (pstate *st)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  char c = peek (st);
  char c2 = peek_next (st);
  // Forms with a syntax of their own are tested first. Whatever is left must begin with an
  // operator code, and the operand count of that operator then says how to read on.
  if (c == 'L')
    return parse_expr_primary (st);
  if (c == 'T')
    return parse_template_param (st);
  if (c == 's' && c2 == 'r')
    return parse_unresolved_name (st);
  if (c == 's' && c2 == 'p')
    {
      advance (st, 2);
      return make (st, DN_PACK_EXPANSION, parse_expression_1 (st), nullptr);
    }
  if (c == 'f' && c2 == 'p')
    {
      // A function parameter in a late-specified return type.
      advance (st, 2);
      // The parameters count from 1 because 0 is taken by "fpT", the this pointer: "fp_" gives 1
      // and "fp0_" gives 2. INT_MAX is refused below because of the increment.
      int index;
      if (peek (st) == 'T')
        {
          advance (st, 1);
          index = 0;
        }
      else
        {
          index = compact_number (st);
          if (index < 0 || index == INT_MAX)
            return nullptr;
          index++;
        }
      return make_numbered (st, DN_FUNCTION_PARAM, index);
    }
  if (char_is_digit (c) || (c == 'o' && c2 == 'n'))
    {
      // A name as an expression: a dependent call, or operator+(t).
      if (c == 'o')
        advance (st, 2);
      node *name = parse_unqualified_name (st, nullptr, nullptr);
      if (!name)
        return nullptr;
      if (peek (st) == 'I')
        return make (st, DN_TEMPLATE, name, parse_template_args (st));
      return name;
    }
  if ((c == 'i' || c == 't') && c2 == 'l')
    {
      // A braced initializer list, typed or not.
      node *type = nullptr;
      advance (st, 2);
      if (c == 't')
        {
          type = parse_type (st);
          if (!type)
            return nullptr;
        }
      if (!peek (st) || !peek_next (st))
        return nullptr;
      // TYPE stays null for an untyped list. The elements run up to an 'E', which parse_exprlist
      // reads.
      return make (st, DN_INITIALIZER_LIST, type, parse_exprlist (st, 'E'));
    }
  if (c == 'u')
    {
      // A vendor expression: u <source-name> <template-arg>* E.
      advance (st, 1);
      node *name = parse_source_name (st);
      if (!name)
        return nullptr;
      return make (st, DN_VENDOR_EXPR, name, parse_template_args_1 (st));
    }

  node *op = parse_operator_name (st);
  if (!op)
    return nullptr;
  const char *code = nullptr;
  if (op->kind == DN_OPERATOR)
    {
      code = op->u.oper->code;
      st->expansion += op->u.oper->len - 2;
      // sizeof and alignof of a type: the operand is a type, and so a
      // substitution candidate.
      if (strcmp (code, "st") == 0 || strcmp (code, "at") == 0)
        return make (st, DN_UNARY, op, parse_type (st));
    }

  int args;
  // A vendor operator brings its operand count in its code, and a cast has one operand. Any other
  // kind cannot start an expression.
  switch (op->kind)
    {
    case DN_OPERATOR: args = op->u.oper->args; break;
    case DN_EXTENDED_OPERATOR: args = op->u.ext_oper.args; break;
    case DN_CAST: args = 1; break;
    default: return nullptr;
    }

  switch (args)
    {
    case 0:
      return make (st, DN_NULLARY, op, nullptr);

    case 1:
      {
        // CODE is null for casts and vendor operators, so the checks on it below come after a test
        // for that. For "pp" and "mm" the '_' is read as part of the test: "pp_" is the prefix
        // form and "pp" alone the postfix one.
        bool suffix = false;
        // "pp_" and "mm_" are the prefix forms.
        if (code && (code[0] == 'p' || code[0] == 'm') && code[1] == code[0])
          suffix = !check_char (st, '_');
        node *operand;
        // A cast written with '_' takes a list of operands up to 'E'; without it, a single
        // expression follows.
        if (op->kind == DN_CAST && check_char (st, '_'))
          operand = parse_exprlist (st, 'E');
        else if (code && strcmp (code, "sP") == 0)
          operand = parse_template_args_1 (st);
        else
          operand = parse_expression_1 (st);
        // The pair with the operand on both sides marks the postfix form under DN_UNARY. Both
        // sides point at the same node, so this part of the result is not strictly a tree.
        if (suffix)
          operand = make (st, DN_BINARY_ARGS, operand, operand);
        return make (st, DN_UNARY, op, operand);
      }

    case 2:
      {
        // Vendor operators have no code and are read with at most one operand.
        if (!code)
          return nullptr;
        node *l, *r;
        // For the named C++ casts the first operand is the target type, so it goes through
        // parse_type and can become a substitution candidate.
        if (op_code_is (op, "dc") || op_code_is (op, "sc") || op_code_is (op, "cc")
            || op_code_is (op, "rc"))
          l = parse_type (st);
        else if (code[0] == 'f')
          // A fold: the operator comes first.
          l = parse_operator_name (st);
        else if (strcmp (code, "di") == 0)
          l = parse_unqualified_name (st, nullptr, nullptr);
        else
          l = parse_expression_1 (st);
        if (!l)
          return nullptr;
        // A call holds the callee first and then its arguments up to 'E': "cl1fLi1EE" is f with
        // the argument 1.
        if (strcmp (code, "cl") == 0)
          r = parse_exprlist (st, 'E');
        else if (strcmp (code, "dt") == 0 || strcmp (code, "pt") == 0)
          {
            // To the right of a member access stands a name and not an expression, so "1x" is read
            // as the member x. Only the "gs" and "sr" forms go back to the expression parser.
            char p = peek (st), p2 = peek_next (st);
            if ((p == 'g' && p2 == 's') || (p == 's' && p2 == 'r'))
              r = parse_expression_1 (st);
            else
              {
                // Older names have no "on" before operator names here.
                r = parse_unqualified_name (st, nullptr, nullptr);
                if (r && peek (st) == 'I')
                  r = make (st, DN_TEMPLATE, r, parse_template_args (st));
              }
          }
        else
          r = parse_expression_1 (st);
        // Two operands need a second node: the operator is on the left of DN_BINARY, and the pair
        // of operands is on its right.
        return make (st, DN_BINARY, op, make (st, DN_BINARY_ARGS, l, r));
      }

    case 3:
      {
        if (!code)
          return nullptr;
        node *first, *second, *third;
        if (strcmp (code, "qu") == 0 || strcmp (code, "dX") == 0)
          {
            first = parse_expression_1 (st);
            second = parse_expression_1 (st);
            third = parse_expression_1 (st);
            if (!first || !second || !third)
              return nullptr;
          }
        else if (code[0] == 'f')
          {
            // A binary fold.
            first = parse_operator_name (st);
            second = parse_expression_1 (st);
            third = parse_expression_1 (st);
            if (!first || !second || !third)
              return nullptr;
          }
        else if (code[0] == 'n')
          {
            // new and new[]: placement, type, initializer.
            if (code[1] != 'w' && code[1] != 'a')
              return nullptr;
            // "nw_iE" has no placement arguments, the type int and no initializer; "nw_ipiLi3EE"
            // adds the initializer (3). The placement list comes back as an empty cell, so a null
            // here does mean failure.
            first = parse_exprlist (st, '_');
            second = parse_type (st);
            if (!first || !second)
              return nullptr;
            if (peek (st) == 'E')
              {
                advance (st, 1);
                // A null third operand is valid here, which is why it is tested only in the
                // branches that parse one.
                third = nullptr;
              }
            else if (peek (st) == 'p' && peek_next (st) == 'i')
              {
                advance (st, 2);
                third = parse_exprlist (st, 'E');
                if (!third)
                  return nullptr;
              }
            else if (peek (st) == 'i' && peek_next (st) == 'l')
              {
                // The "il" is not skipped first, because parse_expression_1 needs it to recognize
                // the braced list.
                third = parse_expression_1 (st);
                if (!third)
                  return nullptr;
              }
            else
              return nullptr;
          }
        else
          return nullptr;
        return make (st, DN_TRINARY, op,
                     make (st, DN_TRINARY_ARG1, first, make (st, DN_TRINARY_ARG2, second, third)));
      }

    default:
      return nullptr;
    }
}

node *
parse_expression (pstate *st)
{
  // The old value is kept because expressions occur inside names and types. After an array bound
  // or a template argument, a "cv" must again be read according to the surroundings.
  int was_expression = st->is_expression;
  st->is_expression = 1;
  node *ret = parse_expression_1 (st);
  st->is_expression = was_expression;
  return ret;
}

bool
parse_call_offset (pstate *st, char c)
{
  // The offsets are read and dropped.
  if (c == '\0')
    c = next_char (st);
  // An 'h' offset is one number and a 'v' offset two, each closed by '_'. The callers for "Th" and
  // "Tv" have already read the letter and pass it; "Tc" passes '\0' twice, so that each of its two
  // offsets brings its own letter.
  if (c == 'h')
    parse_number (st);
  else if (c == 'v')
    {
      parse_number (st);
      if (!check_char (st, '_'))
        return false;
      parse_number (st);
    }
  else
    return false;
  return check_char (st, '_');
}

node *
parse_java_resource (pstate *st)
{
  int len = parse_number (st);
  if (len <= 1)
    return nullptr;
  // The count includes the '_'.
  if (next_char (st) != '_')
    return nullptr;
  len--;
  // Checked once for the whole text. The loop below counts LEN down with each step, so its reads
  // through STR stay inside the buffer.
  if (st->send - st->n < len)
    return nullptr;
  node *p = nullptr;
  // Splits the text at '$' escapes and joins the pieces to the left: "a$Sb" becomes a, then '/',
  // then b, in nested DN_COMPOUND_NAME nodes.
  while (len > 0)
    {
      const char *str = st->n;
      node *next;
      if (str[0] == '$')
        {
          if (len < 2)
            return nullptr;
          char ch;
          switch (str[1])
            {
            case 'S': ch = '/'; break;
            case '_': ch = '.'; break;
            case '$': ch = '$'; break;
            default: return nullptr;
            }
          next = make_character (st, ch);
          advance (st, 2);
          len -= 2;
        }
      else
        {
          int i = 0;
          while (i < len && str[i] && str[i] != '$')
            i++;
          // A NUL inside the text gives an empty piece; without this return the loop would not
          // advance.
          if (i == 0)
            return nullptr;
          next = make_name (st, str, i);
          advance (st, i);
          len -= i;
        }
      if (!next)
        return nullptr;
      if (!p)
        p = next;
      else
        {
          p = make (st, DN_COMPOUND_NAME, p, next);
          if (!p)
            return nullptr;
        }
    }
  return make (st, DN_JAVA_RESOURCE, p, nullptr);
}

node *
parse_special_name (pstate *st)
{
  // A flat allowance for the words that describe such a name; some of the cases below correct it
  // up or down.
  st->expansion += 20;
  if (check_char (st, 'T'))
    {
      switch (next_char (st))
        {
        case 'V':
          st->expansion -= 5;
          return make (st, DN_VTABLE, parse_type (st), nullptr);
        case 'T':
          st->expansion -= 10;
          return make (st, DN_VTT, parse_type (st), nullptr);
        case 'I':
          return make (st, DN_TYPEINFO, parse_type (st), nullptr);
        case 'S':
          return make (st, DN_TYPEINFO_NAME, parse_type (st), nullptr);
        case 'h':
          if (!parse_call_offset (st, 'h'))
            return nullptr;
          return make (st, DN_THUNK, parse_encoding (st, false), nullptr);
        case 'v':
          if (!parse_call_offset (st, 'v'))
            return nullptr;
          return make (st, DN_VIRTUAL_THUNK, parse_encoding (st, false), nullptr);
        case 'c':
          if (!parse_call_offset (st, '\0') || !parse_call_offset (st, '\0'))
            return nullptr;
          return make (st, DN_COVARIANT_THUNK, parse_encoding (st, false), nullptr);
        case 'C':
          {
            // The text has the derived type, the offset and then the base, while the node takes
            // the base on the left and the derived type on the right. Separate statements keep the
            // reads in the order of the text.
            node *derived = parse_type (st);
            int offset = parse_number (st);
            if (!derived || offset < 0 || !check_char (st, '_'))
              return nullptr;
            node *base = parse_type (st);
            // The offset is not shown.
            st->expansion += 5;
            return make (st, DN_CONSTRUCTION_VTABLE, base, derived);
          }
        case 'F':
          return make (st, DN_TYPEINFO_FN, parse_type (st), nullptr);
        case 'J':
          return make (st, DN_JAVA_CLASS, parse_type (st), nullptr);
        case 'H':
          return make (st, DN_TLS_INIT, parse_name (st, false), nullptr);
        case 'W':
          return make (st, DN_TLS_WRAPPER, parse_name (st, false), nullptr);
        case 'A':
          return make (st, DN_TPARM_OBJ, parse_template_arg (st), nullptr);
        default:
          return nullptr;
        }
    }
  if (check_char (st, 'G'))
    {
      switch (next_char (st))
        {
        case 'V':
          return make (st, DN_GUARD, parse_name (st, false), nullptr);
        case 'R':
          {
            // Parsed into a variable first because the number follows the name in the text, and
            // C++ does not fix the order in which function arguments are evaluated.
            node *name = parse_name (st, false);
            return make (st, DN_REFTEMP, name, number_node (st));
          }
        case 'A':
          return make (st, DN_HIDDEN_ALIAS, parse_encoding (st, false), nullptr);
        case 'T':
          // The letter is consumed in either case: 'n' selects the non-transactional clone and any
          // other the transactional one.
          if (next_char (st) == 'n')
            return make (st, DN_NONTRANSACTION_CLONE, parse_encoding (st, false), nullptr);
          return make (st, DN_TRANSACTION_CLONE, parse_encoding (st, false), nullptr);
        case 'r':
          return parse_java_resource (st);
        case 'I':
          {
            node *module = nullptr;
            // At least one module name is required. The helper reports success even when it finds
            // none, so MODULE has to be tested as well.
            if (!parse_module_names (st, &module) || !module)
              return nullptr;
            return make (st, DN_MODULE_INIT, module, nullptr);
          }
        default:
          return nullptr;
        }
    }
  return nullptr;
}

node *
parse_encoding (pstate *st, bool top_level)
{
  depth_guard g (st);
  if (!g.ok)
    return nullptr;
  char c = peek (st);
  if (c == 'G' || c == 'T')
    return parse_special_name (st);

  node *dc = parse_name (st, false);
  if (!dc)
    return nullptr;
  if (top_level && (st->options & DEMANGLE_PARAMS) == 0)
    {
      // Only the name is wanted: drop the function qualifiers, also from
      // the entity of a local name.
      while (dc && demangle_is_fnqual (dc->kind))
        dc = left (dc);
      if (dc && dc->kind == DN_LOCAL_NAME)
        {
          node *dcr = right (dc);
          while (dcr && demangle_is_fnqual (dcr->kind))
            dcr = left (dcr);
          if (!dcr)
            return nullptr;
          dc->u.pair.right = dcr;
        }
      // The parameter types have not been read, so the cursor can be short of the end here
      // although the parse succeeded.
      return dc;
    }
  c = peek (st);
  // A name with nothing after it, or only the 'E' of an enclosing name, is a variable or the like
  // and is returned without a DN_TYPED_NAME.
  if (c == '\0' || c == 'E')
    return dc;
  // The name has to be complete by now, since its shape decides whether the first type is a return
  // type.
  node *ftype = parse_bare_function_type (st, has_return_type (dc));
  if (!ftype)
    return nullptr;
  // Below the top level a local name's return type would mislead.
  if (!top_level && dc->kind == DN_LOCAL_NAME && ftype->kind == DN_FUNCTION_TYPE)
    ftype->u.pair.left = nullptr;
  ftype = parse_maybe_constraints (st, ftype);
  return make (st, DN_TYPED_NAME, dc, ftype);
}

node *
parse_clone_suffix (pstate *st, node *encoding)
{
  const char *suffix = st->n;
  // Looks ahead with a pointer of its own and moves the cursor only once the whole suffix is
  // known.
  const char *pend = suffix;
  const char *end = st->send;
  auto at = [end] (const char *p) -> char { return p < end ? *p : '\0'; };
  if (at (pend) == '.'
      && (char_is_lower (at (pend + 1)) || char_is_digit (at (pend + 1)) || at (pend + 1) == '_'))
    {
      pend += 2;
      while (char_is_lower (at (pend)) || char_is_digit (at (pend)) || at (pend) == '_')
        pend++;
    }
  // Numbers are taken into the same suffix as the word before them: ".constprop.1.5" is one clone
  // node, while ".isra.0.cold" gives ".isra.0" here and ".cold" on the next call.
  while (at (pend) == '.' && char_is_digit (at (pend + 1)))
    {
      pend += 2;
      while (char_is_digit (at (pend)))
        pend++;
    }
  if (pend - suffix > INT_MAX)
    return nullptr;
  // The caller has checked the '.' and the character after it, so at least two characters are
  // passed and its loop makes progress. Each further suffix wraps the node of the one before.
  advance (st, pend - suffix);
  node *n = make_name (st, suffix, (int) (pend - suffix));
  return make (st, DN_CLONE, encoding, n);
}

node *
parse_mangled_name (pstate *st, bool top_level)
{
  // The '_' is read if it is there, but its absence is an error only at the top level.
  if (!check_char (st, '_') && top_level)
    return nullptr;
  if (!check_char (st, 'Z'))
    return nullptr;
  node *p = parse_encoding (st, top_level);
  // Clone suffixes such as ".cold", ".isra.0" or ".constprop.1.5".
  if (top_level && (st->options & DEMANGLE_PARAMS))
    while (p && peek (st) == '.'
           && (char_is_lower (peek_next (st)) || peek_next (st) == '_'
               || char_is_digit (peek_next (st))))
      p = parse_clone_suffix (st, p);
  return p;
}

// The variants of the constructor or destructor NAME denotes.
void
xtor_kinds (const char *mangled, int *ctor, int *dtor)
{
  *ctor = 0;
  *dtor = 0;
  size_t len = strlen (mangled);
  demangle_parse_state st;
  cxx_demangle_state_init (mangled, DEMANGLE_STYLE_ITANIUM, len, &st);
  // The sizes follow from the length, so an empty name asks for no nodes and leaves both results
  // 0.
  if (st.num_comps <= 0 || st.num_subs <= 0)
    return;
  demangle_node *comps
    = static_cast<demangle_node *> (malloc ((size_t) st.num_comps * sizeof (demangle_node)));
  demangle_node **subs
    = static_cast<demangle_node **> (malloc ((size_t) st.num_subs * sizeof (demangle_node *)));
  // Both allocations are tested together. Freeing both at the end is right in any case, because
  // free accepts null.
  if (comps && subs)
    {
      st.comps = comps;
      st.subs = subs;
      node *dc = cxx_demangle_parse_name (&st, 1);
      // Each step moves to a node made earlier, so the walk ends; the count
      // bounds it all the same.
      for (int steps = 0; dc && steps < st.next_comp; steps++)
        {
          // For a typed name or a template the name is on the left, and for a scoped or local name
          // the last component is on the right. "_ZN1AC1Ev" thus leads from A::A to the
          // constructor node with variant 1.
          switch (dc->kind)
            {
            case DN_TYPED_NAME:
            case DN_TEMPLATE:
              dc = left (dc);
              continue;
            case DN_QUAL_NAME:
            case DN_LOCAL_NAME:
              dc = right (dc);
              continue;
            case DN_CTOR:
              *ctor = dc->u.xtor.variant;
              break;
            case DN_DTOR:
              *dtor = dc->u.xtor.variant;
              break;
            default:
              break;
            }
          // Reached when the switch was left by a break, with a result or at a kind that cannot
          // lead to one. The other cases continue the loop instead.
          break;
        }
    }
  free (comps);
  free (subs);
}
}

// The state must have been set up by cxx_demangle_state_init, with comps and subs pointing at
// arrays of the sizes it gave. The tree's nodes lie in that array, so it has to outlive the tree.
demangle_node *
cxx_demangle_parse_name (demangle_parse_state *state, int top_level)
{
  return parse_mangled_name (state, top_level != 0);
}

demangle_node *
cxx_demangle_parse_type (demangle_parse_state *state)
{
  return parse_type (state);
}

// Gives the digit of the constructor code, 1 to 5, or 0 when the name is no constructor, does not
// parse or memory runs out. Those cases cannot be told apart.
int
cxx_ctor_kind (const char *mangled)
{
  int ctor, dtor;
  xtor_kinds (mangled, &ctor, &dtor);
  return ctor;
}

// Gives 1 for D0, 2 for D1 and 3 for D2, not the digit itself; 4 and 5 are unchanged, and 0 means
// that no destructor was found.
int
cxx_dtor_kind (const char *mangled)
{
  int ctor, dtor;
  xtor_kinds (mangled, &ctor, &dtor);
  return dtor;
}
