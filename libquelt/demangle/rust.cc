// Rust demangler for the legacy ("_ZN...17h<hash>E") and v0 ("_R...")
// manglings. It prints through a callback while it parses and keeps no tree.
//
// Names come from untrusted files. Besides the nesting limit (1024, lifted
// by DEMANGLE_NO_RECURSE_LIMIT to a ceiling that still protects the stack),
// two rules hold whatever the options say: a back reference is followed
// only when it points before itself and lies before the back reference
// being expanded, so no expansion can reach itself again; and a work budget
// over everything printed and every nesting step stops names that expand
// exponentially through back references or claim absurd binder counts.

#include "demangle.h"

#include "char-tables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Deepest nesting of paths, types and constants allowed by default. rust_enter compares the
// current depth with it, so the 1024th nested step succeeds and the next one is an error.
constexpr unsigned rust_depth_limit = 1024;
// With the limit lifted the nesting may go deeper, but never deep enough to
// exhaust the stack.
constexpr unsigned rust_depth_ceiling = 4096;
// 1 << 20 is 1048576 units. A printed byte, a nesting step and a shifted code point in the
// Punycode decoder each cost one unit, and going over the total ends the name with an error.
constexpr uint64_t rust_work_max = uint64_t (1) << 20;
// Slack added to the remaining symbol length when rust_demangle_binder judges a lifetime count.
constexpr uint64_t rust_unused_lifetimes_max = 26;

// The parser and printer state for one name, built afresh by rust_demangle_callback and passed to
// each step. Cursor, back reference targets and limits are offsets from sym, not from the start of
// the mangled name.
struct rust_state
{
  const char *sym;            // the symbol proper, after its prefix
  size_t sym_len;
  size_t next;                // cursor
  // Sticky: once set, nothing here clears it. Printing stops, rust_eat and rust_next refuse to
  // move, and the loops test it to end, so a step need not report failure to its caller.
  bool errored;
  // While set, parsing goes on and moves the cursor, but the callback gets no text and back
  // references are read without being followed.
  bool skipping_printing;
  bool verbose;
  int version;                // -1 legacy, 0 v0
  // Number of lifetimes bound by the binders around the cursor. Function types and trait objects
  // save it before their binder and put it back afterwards.
  uint64_t bound_lifetime_depth;
  unsigned depth;
  unsigned depth_max;
  size_t backref_limit;       // offset of the back reference being expanded
  // Grows for the whole name and is never reset. While no error is set it stays at or below
  // rust_work_max, which the subtraction in rust_demangle_binder relies on.
  uint64_t work;
  rust_demangle_sink callback;
  void *opaque;
};

// An identifier as slices of the symbol, so it owns nothing and is not null-terminated. A plain
// name fills only the ascii part. A Punycode name has a non-empty punycode part, and an ascii part
// when it has basic characters.
struct rust_ident
{
  const char *ascii;
  size_t ascii_len;
  const char *punycode;
  size_t punycode_len;
};

// Names of the v0 basic types by letter, null for letters that are none.
const char *
rust_basic_type (char c)
{
  // Indexed by letter from 'a', so the order and the null gaps matter. For example 'l' is index 11
  // and gives "i32", while 'g' is index 6 and gives null.
  static constexpr const char *names[26] = {
    "i8", "bool", "char", "f64", "str", "f32", nullptr, "u8", "isize",
    "usize", nullptr, "i32", "u32", "i128", "u128", "_", nullptr, nullptr,
    "i16", "u16", "()", "...", nullptr, "i64", "u64", "!",
  };
  if (c < 'a' || c > 'z')
    return nullptr;
  return names[c - 'a'];
}

void
rust_error (rust_state *st)
{
  st->errored = true;
}

// The other print helpers all end here, so this is the one place where text is charged to the work
// budget and handed to the callback. Empty text never reaches the callback.
void
rust_print_n (rust_state *st, const char *s, size_t n)
{
  if (st->errored)
    return;
  // Charged even while printing is skipped: skipped parts cost time too.
  st->work += n;
  if (st->work > rust_work_max)
    {
      rust_error (st);
      return;
    }
  if (!st->skipping_printing && n)
    st->callback (s, n, st->opaque);
}

void
rust_print (rust_state *st, const char *s)
{
  rust_print_n (st, s, strlen (s));
}

void
rust_print_char (rust_state *st, char c)
{
  rust_print_n (st, &c, 1);
}

void
rust_print_u64 (rust_state *st, uint64_t v)
{
  // The largest 64-bit value has 20 decimal digits, so 24 bytes are enough. Digits are filled in
  // from the end, and the do loop makes zero print as "0".
  char buf[24];
  char *p = buf + sizeof buf;
  do
    *--p = (char) ('0' + v % 10);
  while (v /= 10);
  rust_print_n (st, p, buf + sizeof buf - p);
}

void
rust_print_u64_hex (rust_state *st, uint64_t v)
{
  char buf[24];
  char *p = buf + sizeof buf;
  do
    *--p = "0123456789abcdef"[v & 15];
  while (v >>= 4);
  rust_print_n (st, p, buf + sizeof buf - p);
}

// Nesting of paths, types and constants.
bool
rust_enter (rust_state *st)
{
  // On false the depth was not raised, so the caller must return without rust_leave. On true it
  // must call rust_leave exactly once, on early returns too.
  if (st->errored)
    return false;
  if (st->depth >= st->depth_max || ++st->work > rust_work_max)
    {
      rust_error (st);
      return false;
    }
  st->depth++;
  return true;
}

void
rust_leave (rust_state *st)
{
  st->depth--;
}

// Returns a null character at the end and moves nothing. That character is never a digit or a tag,
// so callers can test the result without checking the length first.
char
rust_peek (const rust_state *st)
{
  return st->next < st->sym_len ? st->sym[st->next] : '\0';
}

// Consumes one character if it matches. A mismatch is no error, which makes this the test for
// optional parts and for list ends. It is also false after an error, so loops waiting for 'E' must
// test errored as well.
bool
rust_eat (rust_state *st, char c)
{
  if (st->errored || rust_peek (st) != c)
    return false;
  st->next++;
  return true;
}

// Consumes one character that has to be there: running out of input is an error, unlike in
// rust_peek.
char
rust_next (rust_state *st)
{
  if (st->errored || st->next >= st->sym_len)
    {
      rust_error (st);
      return '\0';
    }
  return st->sym[st->next++];
}

// A decimal number: "0" alone, or digits without a leading zero.
uint64_t
rust_parse_integer_10 (rust_state *st)
{
  char c = rust_peek (st);
  if (!char_is_digit (c))
    {
      rust_error (st);
      return 0;
    }
  st->next++;
  // A leading zero ends the number at once, so "03" reads as 0 and leaves the '3' for the next
  // step.
  if (c == '0')
    return 0;
  uint64_t x = c - '0';
  while (char_is_digit (rust_peek (st)))
    {
      unsigned d = rust_next (st) - '0';
      // Tests before multiplying: x * 10 + d fits in 64 bits exactly when x is at most (UINT64_MAX
      // - d) / 10.
      if (x > (UINT64_MAX - d) / 10)
        {
          rust_error (st);
          return 0;
        }
      x = x * 10 + d;
    }
  return x;
}

// Reads a base-62 number closed by '_', with digits 0-9, then a-z, then A-Z. The bare "_" is 0 and
// the others are one more than their digits: "0_" is 1, "a_" is 10 + 1 = 11, and "10_" is 62 + 1 =
// 63.
uint64_t
rust_parse_integer_62 (rust_state *st)
{
  if (rust_eat (st, '_'))
    return 0;
  uint64_t x = 0;
  while (!rust_eat (st, '_') && !st->errored)
    {
      char c = rust_next (st);
      unsigned d;
      if (char_is_digit (c))
        d = c - '0';
      else if (char_is_lower (c))
        d = 10 + (c - 'a');
      else if (char_is_upper (c))
        d = 36 + (c - 'A');
      else
        {
          rust_error (st);
          return 0;
        }
      if (x > (UINT64_MAX - d) / 62)
        {
          rust_error (st);
          return 0;
        }
      x = x * 62 + d;
    }
  // The final + 1 would wrap to 0 for the largest value, so that value is refused.
  if (st->errored || x == UINT64_MAX)
    {
      rust_error (st);
      return 0;
    }
  return x + 1;
}

// Reads an optional number introduced by TAG, shifted by one more so that 0 can mean the tag is
// absent. With tag 's', nothing gives 0, "s_" gives 1 and "s0_" gives 2.
uint64_t
rust_parse_opt_integer_62 (rust_state *st, char tag)
{
  if (!rust_eat (st, tag))
    return 0;
  uint64_t x = rust_parse_integer_62 (st);
  if (x == UINT64_MAX)
    {
      rust_error (st);
      return 0;
    }
  return st->errored ? 0 : x + 1;
}

uint64_t
rust_parse_disambiguator (rust_state *st)
{
  return rust_parse_opt_integer_62 (st, 's');
}

// Reads an optional 'u' for Punycode, a decimal length, an optional '_' and then that many bytes.
// The separator keeps a name that itself starts with a digit or '_' apart from the length. On an
// error the result is empty or partial, and errored tells.
rust_ident
rust_parse_ident (rust_state *st)
{
  rust_ident ident = {"", 0, "", 0};
  bool is_punycode = rust_eat (st, 'u');
  uint64_t len = rust_parse_integer_10 (st);
  rust_eat (st, '_');
  if (st->errored)
    return ident;
  // The cursor never passes sym_len, so the subtraction can't wrap. Comparing this way also avoids
  // adding a huge length to the cursor.
  if (len > st->sym_len - st->next)
    {
      rust_error (st);
      return ident;
    }
  const char *start = st->sym + st->next;
  st->next += len;
  if (!is_punycode)
    {
      ident.ascii = start;
      ident.ascii_len = len;
      return ident;
    }
  if (len == 0)
    {
      rust_error (st);
      return ident;
    }
  // The last '_' separates the basic characters from the encoded ones. In "gdel_5qa" split becomes
  // 5, so ascii is "gdel" with length 4 and punycode is "5qa". Without a '_' split is 0 and the
  // whole text is encoded.
  size_t split = len;
  while (split > 0 && start[split - 1] != '_')
    split--;
  if (split > 0)
    {
      ident.ascii = start;
      ident.ascii_len = split - 1;
    }
  ident.punycode = start + split;
  ident.punycode_len = len - split;
  if (ident.punycode_len == 0)
    rust_error (st);
  return ident;
}

// Encodes the code points as UTF-8 and prints them in one call. For example 246 is below 0x800 and
// becomes the bytes 0xc3 and 0xb6. The caller has already refused surrogates and values above
// 0x10ffff.
void
rust_print_utf8 (rust_state *st, const std::vector<uint32_t> &points)
{
  std::string text;
  text.reserve (points.size () * 4);
  for (uint32_t c : points)
    {
      if (c < 0x80)
        text += (char) c;
      else if (c < 0x800)
        {
          text += (char) (0xc0 | (c >> 6));
          text += (char) (0x80 | (c & 0x3f));
        }
      else if (c < 0x10000)
        {
          text += (char) (0xe0 | (c >> 12));
          text += (char) (0x80 | ((c >> 6) & 0x3f));
          text += (char) (0x80 | (c & 0x3f));
        }
      else
        {
          text += (char) (0xf0 | (c >> 18));
          text += (char) (0x80 | ((c >> 12) & 0x3f));
          text += (char) (0x80 | ((c >> 6) & 0x3f));
          text += (char) (0x80 | (c & 0x3f));
        }
    }
  rust_print_n (st, text.data (), text.size ());
}

// Punycode (RFC 3492) decoding of an identifier, printed as UTF-8.
void
rust_print_punycode (rust_state *st, const rust_ident &ident)
{
  constexpr uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
  // Decoding starts from the basic characters, and each round of the outer loop inserts one code
  // point among them. For "gdel" and "5qa", the round ends with i = 591 and count = 5: n becomes
  // 128 + 591 / 5 = 246 and i becomes 591 % 5 = 1, which gives "gödel".
  std::vector<uint32_t> out (ident.ascii, ident.ascii + ident.ascii_len);
  uint32_t n = 128, bias = 72, i = 0;
  const char *p = ident.punycode;
  const char *end = p + ident.punycode_len;
  while (p < end)
    {
      uint32_t old_i = i, w = 1;
      for (uint32_t k = base;; k += base)
        {
          // A variable-length number must end with a digit below its threshold. Input that stops
          // before one is cut short and is an error.
          if (p == end)
            return rust_error (st);
          char c = *p++;
          uint32_t d;
          if (c >= 'a' && c <= 'z')
            d = c - 'a';
          else if (c >= '0' && c <= '9')
            d = 26 + (c - '0');
          else
            return rust_error (st);
          if (d > (UINT32_MAX - i) / w)
            return rust_error (st);
          i += d * w;
          // The threshold for this digit, held between t_min and t_max. With the starting bias of
          // 72, k = 36 and k = 72 give 1 and k = 108 gives 26, so the 'a' (0) in "5qa" ends the
          // number.
          uint32_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
          if (d < t)
            break;
          if (w > UINT32_MAX / (base - t))
            return rust_error (st);
          w *= base - t;
        }
      uint32_t count = (uint32_t) out.size () + 1;
      // Bias adaptation.
      uint32_t delta = old_i == 0 ? (i - old_i) / damp : (i - old_i) / 2;
      delta += delta / count;
      uint32_t k = 0;
      while (delta > ((base - t_min) * t_max) / 2)
        {
          delta /= base - t_min;
          k += base;
        }
      bias = k + (base - t_min + 1) * delta / (delta + skew);

      // i now counts positions across code points: the quotient by count says how far n advances
      // and the remainder says where to insert. The test keeps n from wrapping.
      if (i / count > UINT32_MAX - n)
        return rust_error (st);
      n += i / count;
      i %= count;
      if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff))
        return rust_error (st);
      // An insertion moves the code points behind it, so many insertions near the front would take
      // quadratic time. Charging the number moved bounds that by the work budget.
      st->work += count - i;
      if (st->work > rust_work_max)
        return rust_error (st);
      out.insert (out.begin () + i, n);
      // Steps past the inserted code point, so the next delta counts from the position after it.
      i++;
    }
  rust_print_utf8 (st, out);
}

void
rust_print_ident (rust_state *st, const rust_ident &ident)
{
  // A skipped identifier is not decoded at all, so its Punycode is not checked and nothing is
  // charged for it.
  if (st->errored || st->skipping_printing)
    return;
  if (ident.punycode_len == 0)
    rust_print_n (st, ident.ascii, ident.ascii_len);
  else
    rust_print_punycode (st, ident);
}

bool
rust_ident_empty (const rust_ident &ident)
{
  return ident.ascii_len == 0 && ident.punycode_len == 0;
}

// Index 0 is the erased lifetime and prints '_. Others count outward from the innermost binding:
// with two lifetimes bound, 1 gives depth 1 and prints 'b, while 2 gives depth 0 and prints 'a.
// After 'z the names go on as '_26.
void
rust_print_lifetime_from_index (rust_state *st, uint64_t lt)
{
  rust_print (st, "'");
  if (lt == 0)
    {
      rust_print (st, "_");
      return;
    }
  // An index beyond the bound lifetimes names nothing, and the subtraction below would wrap.
  if (lt > st->bound_lifetime_depth)
    return rust_error (st);
  uint64_t depth = st->bound_lifetime_depth - lt;
  if (depth < 26)
    rust_print_char (st, (char) ('a' + depth));
  else
    {
      rust_print (st, "_");
      rust_print_u64 (st, depth);
    }
}

// Prints an optional binder and leaves its lifetimes bound, so the caller must save and restore
// bound_lifetime_depth. "G_" reads as 1 and prints for<'a> at the outermost level; "G0_" reads as
// 2 and prints for<'a, 'b>.
void
rust_demangle_binder (rust_state *st)
{
  if (st->errored)
    return;
  uint64_t bound = rust_parse_opt_integer_62 (st, 'G');
  if (bound == 0)
    return;
  // The rest of the name can refer to at most one bound lifetime per
  // character; beyond those a binder may still declare a few unused ones
  // (the 26 that print as single letters). A larger count is refused before
  // printing, so a short name can't claim a binder that prints up to the
  // work budget: each name costs time linear in its length.
  if (bound > st->sym_len - st->next + rust_unused_lifetimes_max
      || bound > (rust_work_max - st->work) / 2)
    return rust_error (st);
  rust_print (st, "for<");
  for (uint64_t i = 0; i < bound && !st->errored; i++)
    {
      if (i > 0)
        rust_print (st, ", ");
      // Raising the depth first makes index 1 stand for the lifetime just added, so the names come
      // out in order: 'a, then 'b.
      st->bound_lifetime_depth++;
      rust_print_lifetime_from_index (st, 1);
    }
  rust_print (st, "> ");
}

void rust_demangle_path (rust_state *st, bool in_value);
void rust_demangle_type (rust_state *st);
void rust_demangle_const (rust_state *st);

// After a 'B': reads the position and, unless printing is skipped, moves the
// cursor there. True when the caller is to parse at the target and then
// call rust_end_backref with *SAVED.
struct rust_backref_save
{
  size_t next;
  size_t limit;
};

bool
rust_begin_backref (rust_state *st, rust_backref_save *saved)
{
  // The 'B' has already been consumed, so the cursor is one past it.
  size_t tag = st->next - 1;
  uint64_t target = rust_parse_integer_62 (st);
  // While skipping, the cursor is already past the reference, which is all a skipping caller
  // needs. The target is then neither checked nor visited.
  if (st->errored || st->skipping_printing)
    return false;
  // Strictly backwards, and before the reference being expanded: each
  // nested expansion starts earlier, so none can come back to itself.
  if (target >= tag || tag >= st->backref_limit)
    {
      rust_error (st);
      return false;
    }
  // Both values go back in rust_end_backref. Without the cursor, parsing would go on after the
  // target; without the limit, later references in the outer text would be refused.
  saved->next = st->next;
  saved->limit = st->backref_limit;
  st->next = (size_t) target;
  st->backref_limit = tag;
  return true;
}

void
rust_end_backref (rust_state *st, const rust_backref_save &saved)
{
  st->next = saved.next;
  st->backref_limit = saved.limit;
}

void
rust_demangle_generic_arg (rust_state *st)
{
  if (rust_eat (st, 'L'))
    rust_print_lifetime_from_index (st, rust_parse_integer_62 (st));
  else if (rust_eat (st, 'K'))
    rust_demangle_const (st);
  else
    rust_demangle_type (st);
}

// Generic arguments up to 'E', without the closing '>'.
void
rust_demangle_generic_args (rust_state *st)
{
  rust_print (st, "<");
  for (int i = 0; !st->errored && !rust_eat (st, 'E'); i++)
    {
      if (i > 0)
        rust_print (st, ", ");
      rust_demangle_generic_arg (st);
    }
}

// Parses and prints one path, chosen by its first letter. IN_VALUE is true for paths that name a
// value, where generic arguments are written with "::" before the '<', and is handed down to the
// prefix of nested and generic paths.
void
rust_demangle_path (rust_state *st, bool in_value)
{
  if (!rust_enter (st))
    return;
  char tag = rust_next (st);
  switch (tag)
    {
    case 'C':
      {
        uint64_t dis = rust_parse_disambiguator (st);
        rust_ident name = rust_parse_ident (st);
        rust_print_ident (st, name);
        if (st->verbose)
          {
            rust_print (st, "[");
            rust_print_u64_hex (st, dis);
            rust_print (st, "]");
          }
        break;
      }
    case 'N':
      {
        // The namespace letter decides the form. Upper case prints a special part such as
        // {closure#0}, with the disambiguator as its number. Lower case prints just the name, or
        // nothing when it is empty.
        char ns = rust_next (st);
        if (!char_is_alpha (ns))
          {
            rust_error (st);
            break;
          }
        rust_demangle_path (st, in_value);
        uint64_t dis = rust_parse_disambiguator (st);
        rust_ident name = rust_parse_ident (st);
        if (char_is_upper (ns))
          {
            rust_print (st, "::{");
            if (ns == 'C')
              rust_print (st, "closure");
            else if (ns == 'S')
              rust_print (st, "shim");
            else
              rust_print_char (st, ns);
            if (!rust_ident_empty (name))
              {
                rust_print (st, ":");
                rust_print_ident (st, name);
              }
            rust_print (st, "#");
            rust_print_u64 (st, dis);
            rust_print (st, "}");
          }
        else if (!rust_ident_empty (name))
          {
            rust_print (st, "::");
            rust_print_ident (st, name);
          }
        break;
      }
    case 'M':
    case 'X':
      {
        rust_parse_disambiguator (st);
        // The path of the impl block has to be parsed to get past it, but the printed form is
        // built from the type and trait that follow. The old flag is restored rather than cleared,
        // since this may run inside a part that is itself skipped.
        bool was_skipping = st->skipping_printing;
        st->skipping_printing = true;
        rust_demangle_path (st, false);
        st->skipping_printing = was_skipping;
        rust_print (st, "<");
        rust_demangle_type (st);
        if (tag == 'X')
          {
            rust_print (st, " as ");
            rust_demangle_path (st, false);
          }
        rust_print (st, ">");
        break;
      }
    case 'Y':
      rust_print (st, "<");
      rust_demangle_type (st);
      rust_print (st, " as ");
      rust_demangle_path (st, false);
      rust_print (st, ">");
      break;
    case 'I':
      rust_demangle_path (st, in_value);
      if (in_value)
        rust_print (st, "::");
      rust_demangle_generic_args (st);
      rust_print (st, ">");
      break;
    case 'B':
      {
        rust_backref_save saved;
        if (rust_begin_backref (st, &saved))
          {
            rust_demangle_path (st, in_value);
            rust_end_backref (st, saved);
          }
        break;
      }
    default:
      rust_error (st);
    }
  rust_leave (st);
}

// A trait bound of a trait object: its generic argument list may stay open
// for the associated-type bindings that follow. True when it was left open.
bool
rust_demangle_path_maybe_open_generics (rust_state *st)
{
  if (!rust_enter (st))
    return false;
  bool open = false;
  // A back reference may lead to a generic path, so the open state has to come back through it.
  // The bindings that follow are then read from the original position, after the cursor is
  // restored.
  if (rust_eat (st, 'B'))
    {
      rust_backref_save saved;
      if (rust_begin_backref (st, &saved))
        {
          open = rust_demangle_path_maybe_open_generics (st);
          rust_end_backref (st, saved);
        }
    }
  else if (rust_eat (st, 'I'))
    {
      rust_demangle_path (st, false);
      rust_demangle_generic_args (st);
      open = true;
    }
  else
    rust_demangle_path (st, false);
  rust_leave (st);
  return open;
}

// Prints one trait with its 'p' bindings, sharing one pair of angle brackets. An open list
// continues with ", " and otherwise the first binding opens it, as in Iterator<Item = u8>.
void
rust_demangle_dyn_trait (rust_state *st)
{
  bool open = rust_demangle_path_maybe_open_generics (st);
  while (!st->errored && rust_eat (st, 'p'))
    {
      rust_print (st, open ? ", " : "<");
      open = true;
      rust_ident name = rust_parse_ident (st);
      rust_print_ident (st, name);
      rust_print (st, " = ");
      rust_demangle_type (st);
    }
  if (open)
    rust_print (st, ">");
}

void
rust_demangle_fn_type (rust_state *st)
{
  uint64_t old_depth = st->bound_lifetime_depth;
  rust_demangle_binder (st);
  if (rust_eat (st, 'U'))
    rust_print (st, "unsafe ");
  if (rust_eat (st, 'K'))
    {
      rust_print (st, "extern \"");
      if (rust_eat (st, 'C'))
        rust_print (st, "C");
      else
        {
          rust_ident abi = rust_parse_ident (st);
          // An ABI name has to be plain ASCII. Its '_' stands for '-', so "C_unwind" prints as
          // "C-unwind".
          if (abi.punycode_len)
            rust_error (st);
          for (size_t i = 0; i < abi.ascii_len && !st->errored; i++)
            rust_print_char (st, abi.ascii[i] == '_' ? '-' : abi.ascii[i]);
        }
      rust_print (st, "\" ");
    }
  rust_print (st, "fn(");
  for (int i = 0; !st->errored && !rust_eat (st, 'E'); i++)
    {
      if (i > 0)
        rust_print (st, ", ");
      rust_demangle_type (st);
    }
  rust_print (st, ")");
  // A 'u' here is the unit return type, which is left out, so the arrow appears only for other
  // types.
  if (!rust_eat (st, 'u'))
    {
      rust_print (st, " -> ");
      rust_demangle_type (st);
    }
  st->bound_lifetime_depth = old_depth;
}

void
rust_demangle_dyn_type (rust_state *st)
{
  rust_print (st, "dyn ");
  uint64_t old_depth = st->bound_lifetime_depth;
  rust_demangle_binder (st);
  for (int i = 0; !st->errored && !rust_eat (st, 'E'); i++)
    {
      if (i > 0)
        rust_print (st, " + ");
      rust_demangle_dyn_trait (st);
    }
  // The lifetime bound after the traits lies outside the binder, so the depth is restored before
  // that index is resolved.
  st->bound_lifetime_depth = old_depth;
  // The 'L' is required even when there is no bound to print: index 0 then stands for an erased
  // lifetime and is left out.
  if (!rust_eat (st, 'L'))
    return rust_error (st);
  uint64_t lt = rust_parse_integer_62 (st);
  if (lt)
    {
      rust_print (st, " + ");
      rust_print_lifetime_from_index (st, lt);
    }
}

// Basic types are one letter and return before rust_enter, so they add no nesting. The other tags
// print around their parts as they recurse. A letter that is no type tag is put back, so that
// rust_demangle_path can read it as its own tag.
void
rust_demangle_type (rust_state *st)
{
  if (st->errored)
    return;
  char tag = rust_next (st);
  if (const char *basic = rust_basic_type (tag))
    return rust_print (st, basic);
  if (!rust_enter (st))
    return;
  switch (tag)
    {
    case 'R':
    case 'Q':
      rust_print (st, "&");
      if (rust_eat (st, 'L'))
        {
          uint64_t lt = rust_parse_integer_62 (st);
          if (lt)
            {
              rust_print_lifetime_from_index (st, lt);
              rust_print (st, " ");
            }
        }
      if (tag == 'Q')
        rust_print (st, "mut ");
      rust_demangle_type (st);
      break;
    case 'P':
      rust_print (st, "*const ");
      rust_demangle_type (st);
      break;
    case 'O':
      rust_print (st, "*mut ");
      rust_demangle_type (st);
      break;
    case 'A':
    case 'S':
      rust_print (st, "[");
      rust_demangle_type (st);
      if (tag == 'A')
        {
          rust_print (st, "; ");
          rust_demangle_const (st);
        }
      rust_print (st, "]");
      break;
    case 'T':
      {
        rust_print (st, "(");
        int i = 0;
        for (; !st->errored && !rust_eat (st, 'E'); i++)
          {
            if (i > 0)
              rust_print (st, ", ");
            rust_demangle_type (st);
          }
        // A tuple of one element keeps a trailing comma, as in (i32,), which sets it apart from a
        // type in parentheses.
        if (i == 1)
          rust_print (st, ",");
        rust_print (st, ")");
        break;
      }
    case 'F':
      rust_demangle_fn_type (st);
      break;
    case 'D':
      rust_demangle_dyn_type (st);
      break;
    case 'B':
      {
        rust_backref_save saved;
        if (rust_begin_backref (st, &saved))
          {
            rust_demangle_type (st);
            rust_end_backref (st, saved);
          }
        break;
      }
    default:
      // A path in type position.
      st->next--;
      rust_demangle_path (st, false);
    }
  rust_leave (st);
}

// Lower-case hexadecimal digits up to '_' (consumed); null when there are
// none or one is not such a digit.
const char *
rust_parse_hex_nibbles (rust_state *st, size_t *count)
{
  // The result points into the symbol and is not null-terminated, so callers must use the count.
  // "1f_" gives a count of 2 and leaves the cursor after the '_'.
  const char *start = st->sym + st->next;
  size_t n = 0;
  for (;;)
    {
      char c = rust_next (st);
      if (st->errored)
        return nullptr;
      if (c == '_')
        break;
      if (!char_is_digit (c) && !(c >= 'a' && c <= 'f'))
        {
          rust_error (st);
          return nullptr;
        }
      n++;
    }
  if (n == 0)
    {
      rust_error (st);
      return nullptr;
    }
  *count = n;
  return start;
}

// Needs at most 16 digits, since older digits are shifted out beyond 64 bits. Callers check the
// count first. "1f" gives 1 * 16 + 15 = 31.
uint64_t
rust_hex_value (const char *digits, size_t n)
{
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++)
    v = (v << 4) | char_hex_value (digits[i]);
  return v;
}

void
rust_demangle_const_uint (rust_state *st)
{
  size_t n;
  const char *digits = rust_parse_hex_nibbles (st, &n);
  if (!digits)
    return;
  // Sixteen digits fill 64 bits and print in decimal. Longer values, possible for the 128-bit
  // types, are copied as hexadecimal instead of being converted.
  if (n <= 16)
    rust_print_u64 (st, rust_hex_value (digits, n));
  else
    {
      rust_print (st, "0x");
      rust_print_n (st, digits, n);
    }
}

void
rust_demangle_const_bool (rust_state *st)
{
  size_t n;
  const char *digits = rust_parse_hex_nibbles (st, &n);
  if (!digits)
    return;
  if (n != 1 || (digits[0] != '0' && digits[0] != '1'))
    return rust_error (st);
  rust_print (st, digits[0] == '1' ? "true" : "false");
}

void
rust_demangle_const_char (rust_state *st)
{
  size_t n;
  const char *digits = rust_parse_hex_nibbles (st, &n);
  if (!digits)
    return;
  // Keeps the value within 32 bits before it is converted.
  if (n > 8)
    return rust_error (st);
  uint64_t c = rust_hex_value (digits, n);
  rust_print (st, "'");
  if (c == '\t')
    rust_print (st, "\\t");
  else if (c == '\r')
    rust_print (st, "\\r");
  else if (c == '\n')
    rust_print (st, "\\n");
  else if (c >= 0x21 && c <= 0x7d)
    rust_print_char (st, (char) c);
  else
    {
      rust_print (st, "\\u{");
      rust_print_u64_hex (st, c);
      rust_print (st, "}");
    }
  rust_print (st, "'");
}

// Prints a constant whose first letter is its type. The placeholder and back reference cases
// return early and call rust_leave themselves; they add no type suffix, as the target of a back
// reference has already printed its own.
void
rust_demangle_const (rust_state *st)
{
  if (!rust_enter (st))
    return;
  char ty = rust_next (st);
  switch (ty)
    {
    case 'p':
      rust_print (st, "_");
      rust_leave (st);
      return;
    case 'B':
      {
        rust_backref_save saved;
        if (rust_begin_backref (st, &saved))
          {
            rust_demangle_const (st);
            rust_end_backref (st, saved);
          }
        rust_leave (st);
        return;
      }
    case 'h': case 't': case 'm': case 'y': case 'o': case 'j':
      rust_demangle_const_uint (st);
      break;
    case 'a': case 's': case 'l': case 'x': case 'n': case 'i':
      // The sign comes after the type letter, so "in5_" is an isize of -5. For 'n' itself, "nn5_"
      // has the type first and then the sign.
      if (rust_eat (st, 'n'))
        rust_print (st, "-");
      rust_demangle_const_uint (st);
      break;
    case 'b':
      rust_demangle_const_bool (st);
      break;
    case 'c':
      rust_demangle_const_char (st);
      break;
    default:
      rust_error (st);
    }
  // Unknown letters set errored in the default case, so the type lookup below can't return null.
  if (!st->errored && st->verbose)
    {
      rust_print (st, ": ");
      rust_print (st, rust_basic_type (ty));
    }
  rust_leave (st);
}

// Legacy identifiers: '$' escapes and ".." for "::".
void
rust_print_legacy_ident (rust_state *st, const char *s, size_t len)
{
  struct escape { const char *code; char c; };
  static constexpr escape escapes[] = {
    {"C", ','}, {"SP", '@'}, {"BP", '*'}, {"RF", '&'},
    {"LT", '<'}, {"GT", '>'}, {"LP", '('}, {"RP", ')'},
  };
  // An underscore in front of a leading escape is not part of the name, so "_$LT$" prints as "<".
  if (len >= 2 && s[0] == '_' && s[1] == '$')
    {
      s++;
      len--;
    }
  while (len > 0 && !st->errored)
    {
      if (s[0] == '.')
        {
          if (len >= 2 && s[1] == '.')
            {
              rust_print (st, "::");
              s += 2;
              len -= 2;
            }
          else
            {
              rust_print (st, ".");
              s++;
              len--;
            }
          continue;
        }
      if (s[0] != '$')
        {
          // Copies plain text up to the next '$' or '.' in one piece. The first character is known
          // to be neither, so the run is at least 1 and the loop moves on.
          size_t run = 1;
          while (run < len && s[run] != '$' && s[run] != '.')
            run++;
          rust_print_n (st, s, run);
          s += run;
          len -= run;
          continue;
        }
      const char *close = static_cast<const char *> (memchr (s + 1, '$', len - 1));
      char decoded = 0;
      if (close)
        {
          size_t n = close - (s + 1);
          const char *code = s + 1;
          for (const escape &e : escapes)
            if (strlen (e.code) == n && memcmp (e.code, code, n) == 0)
              decoded = e.c;
          // "$u20$" style escapes carry two lower-case hex digits: "u20" gives 2 * 16 + 0 = 32, a
          // space. Values outside printable ASCII stay undecoded.
          if (n == 3 && code[0] == 'u' && char_hex_p (code[1]) && char_hex_p (code[2])
              && !char_is_upper (code[1]) && !char_is_upper (code[2]))
            {
              int c = char_hex_value (code[1]) * 16 + char_hex_value (code[2]);
              if (c >= 0x20 && c < 0x7f)
                decoded = (char) c;
            }
        }
      if (!decoded)
        {
          // Not an escape this decoder knows: the rest stays as it is.
          rust_print_n (st, s, len);
          return;
        }
      rust_print_char (st, decoded);
      // The length has to be reduced before s moves, as it is computed from the old s.
      len -= close + 1 - s;
      s = close + 1;
    }
}

// Tells a Rust hash from a C++ name of the same shape: 'h', 16 lower-case hex digits, and at least
// 5 different ones among them. A component such as 'h' followed by 16 zeros has one distinct digit
// and is refused.
bool
rust_is_legacy_hash (const char *s, size_t len)
{
  if (len != 17 || s[0] != 'h')
    return false;
  unsigned seen = 0;
  for (size_t i = 1; i < 17; i++)
    {
      char c = s[i];
      if (!char_is_digit (c) && !(c >= 'a' && c <= 'f'))
        return false;
      seen |= 1u << char_hex_value (c);
    }
  return __builtin_popcount (seen) >= 5;
}

// Works in two passes over the length-prefixed components: the first checks them and finds the
// last, the second prints. A name refused in the first pass has therefore sent nothing to the
// callback.
bool
rust_demangle_legacy (rust_state *st)
{
  // The path ends at the last 'E' that ends the name or precedes a '.'.
  size_t path_len = st->sym_len;
  for (;;)
    {
      if (path_len == 0)
        return false;
      path_len--;
      if (st->sym[path_len] == 'E'
          && (path_len + 1 == st->sym_len || st->sym[path_len + 1] == '.'))
        break;
    }
  // The hash component takes 19 characters, "17" plus 17 more, and something must come before it.
  // For "3foo17h<16 digits>E" path_len is 23, so "17h" has to start at 23 - 19 = 4.
  if (path_len < 20 || memcmp (st->sym + path_len - 19, "17h", 3) != 0)
    return false;

  // Check every component before printing anything.
  st->sym_len = path_len;
  size_t components = 0;
  const char *last = nullptr;
  size_t last_len = 0;
  while (st->next < path_len)
    {
      uint64_t len = rust_parse_integer_10 (st);
      if (st->errored || len == 0 || len > path_len - st->next)
        return false;
      last = st->sym + st->next;
      last_len = len;
      st->next += len;
      components++;
    }
  if (!last || !rust_is_legacy_hash (last, last_len))
    return false;
  // The hash is the last component, so lowering the count hides it. Verbose output keeps it.
  if (!st->verbose)
    components--;

  st->next = 0;
  for (size_t i = 0; i < components && !st->errored; i++)
    {
      uint64_t len = rust_parse_integer_10 (st);
      if (i > 0)
        rust_print (st, "::");
      rust_print_legacy_ident (st, st->sym + st->next, len);
      st->next += len;
    }
  return !st->errored;
}
}

// Returns 1 for a demangled name and 0 otherwise. Text goes out while parsing, so the callback may
// already have received part of a name when 0 comes back, and the caller must then discard it.
int
rust_demangle_callback (const char *mangled, unsigned options,
                        rust_demangle_sink callback, void *opaque)
{
  if (!mangled)
    return 0;
  rust_state st = {};
  st.verbose = (options & DEMANGLE_VERBOSE) != 0;
  st.depth_max = (options & DEMANGLE_NO_RECURSE_LIMIT) ? rust_depth_ceiling : rust_depth_limit;
  st.callback = callback;
  st.opaque = opaque;

  // The prefix "_R" is dropped but the upper-case letter stays, as it is the tag of the first
  // path. The && chain stops at the terminator, so short names are not read past their end.
  if (mangled[0] == '_' && mangled[1] == 'R' && char_is_upper (mangled[2]))
    {
      st.sym = mangled + 2;
      st.version = 0;
    }
  else if (strncmp (mangled, "_ZN", 3) == 0 && mangled[3] != '\0')
    {
      st.sym = mangled + 3;
      st.version = -1;
    }
  else
    return 0;

  for (const char *p = st.sym; *p; p++)
    {
      char c = *p;
      if (c == '_' || char_is_alnum (c))
        continue;
      // A v0 symbol ends at its first '.', so a suffix behind it is neither checked nor printed.
      // Legacy names may hold dots inside, so there the scan goes on.
      if (st.version == 0 && c == '.')
        break;
      if (st.version == -1 && (c == '$' || c == '.' || c == ':' || c == '@'))
        continue;
      return 0;
    }
  st.sym_len = st.version == 0 ? strcspn (st.sym, ".") : strlen (st.sym);
  // Equal to the length, this allows a back reference at any position until the first one is
  // expanded.
  st.backref_limit = st.sym_len;

  if (st.version == -1)
    return rust_demangle_legacy (&st) ? 1 : 0;

  rust_demangle_path (&st, true);
  if (!st.errored && st.next < st.sym_len)
    {
      // The instantiating crate.
      st.skipping_printing = true;
      rust_demangle_path (&st, false);
    }
  // Leftover characters after the optional second path mean the name was not understood, so the
  // whole of it is refused.
  return !st.errored && st.next == st.sym_len;
}

namespace
{
// A growing buffer for the callback. After a failed allocation buf is null and failed stays set,
// so later pieces are dropped and freeing buf does no harm.
struct rust_string
{
  char *buf;
  size_t len;
  size_t cap;
  bool failed;
};

void
rust_string_append (const char *s, size_t n, void *opaque)
{
  rust_string *str = static_cast<rust_string *> (opaque);
  if (str->failed)
    return;
  if (n > SIZE_MAX - str->len)
    {
      free (str->buf);
      *str = {nullptr, 0, 0, true};
      return;
    }
  size_t need = str->len + n;
  if (need > str->cap)
    {
      // Capacity starts at 4 and doubles, so building the text takes time linear in its length. A
      // need of 5 with a capacity of 4 gives 8.
      size_t cap = str->cap ? str->cap : 4;
      while (cap < need)
        {
          if (cap > SIZE_MAX / 2)
            {
              free (str->buf);
              *str = {nullptr, 0, 0, true};
              return;
            }
          cap *= 2;
        }
      // The result goes to a separate pointer because realloc leaves the old block allocated on
      // failure, and it must still be freed.
      char *grown = static_cast<char *> (realloc (str->buf, cap));
      if (!grown)
        {
          free (str->buf);
          *str = {nullptr, 0, 0, true};
          return;
        }
      str->buf = grown;
      str->cap = cap;
    }
  memcpy (str->buf + str->len, s, n);
  str->len += n;
}
}

// Collects the callback's pieces into one string that the caller owns and releases with free.
// Returns null when the name is not a Rust one, breaks a limit or memory runs out.
char *
rust_demangle_symbol (const char *mangled, unsigned options)
{
  rust_string str = {nullptr, 0, 0, false};
  if (!rust_demangle_callback (mangled, options, rust_string_append, &str))
    {
      free (str.buf);
      return nullptr;
    }
  // The one byte copied from "" is its terminator, which the pieces from the callback do not
  // carry. This append can fail too, so failed is checked after it.
  rust_string_append ("", 1, &str);
  if (str.failed)
    return nullptr;
  return str.buf;
}
