// D symbol demangler: a recursive-descent parser over the mangled text that
// appends to growable texts. Symbols print as their qualified names with
// parameter lists; variable types and return types are parsed and dropped.
//
// Names come from untrusted files, so besides the grammar's own rules two
// bounds keep every call short: a nesting depth (no deep recursion, whatever
// the input) and a work budget over everything parsed and written (type back
// references may legally expand a short name into exponentially long text).

#include "demangle.h"

#include "char-tables.h"
#include "xmem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Nesting of types, values, templates and qualified names. Real symbols
// nest a few dozen levels; this keeps the stack small even with sanitizers.
constexpr unsigned dsym_depth_max = 1024;
// Parser entries plus bytes written or moved, over the whole call.
constexpr size_t dsym_work_max = size_t (1) << 20;

// Holds len bytes in a buffer of cap bytes, with no terminating NUL, so readers must go by len.
// Start stays null until the first write. The text owns its buffer and releases it in the
// destructor; copying is deleted because two owners would free the same memory twice.
struct dsym_text
{
  char *start = nullptr;
  size_t len = 0;
  size_t cap = 0;
  size_t *work = nullptr;   // the call's work counter, charged per byte

  dsym_text () = default;
  dsym_text (const dsym_text &) = delete;
  dsym_text &operator= (const dsym_text &) = delete;
  ~dsym_text () { free (start); }
};

// State for one dsym_demangle call, handed to the parsers that nest or resolve references.
// Positions are raw pointers into the NUL-terminated name, and offsets are counted from start.
struct dsym_context
{
  const char *start;         // the mangled name
  const char *end;           // its terminating NUL
  size_t last_backref;       // offset of the type back reference being expanded
  // Number of dsym_level guards now open; it falls again as they close, whereas work only grows.
  unsigned depth;
  size_t work;
};

void
dsym_reserve (dsym_text *t, size_t extra)
{
  size_t need = t->len + extra;
  if (need <= t->cap)
    return;
  // The first allocation takes at least 32 bytes and later ones double the need, so many small
  // appends cause few resizes. Appending 5 bytes to an empty text gives 32; 5 more at length 30
  // need 35 and give 70.
  size_t cap = t->cap ? need * 2 : (need < 32 ? 32 : need);
  t->start = static_cast<char *> (xmem_resize (t->start, cap));
  t->cap = cap;
}

// S must not point into T's own buffer, because the reserve step may move that buffer before the
// copy is made.
void
dsym_append_n (dsym_text *t, const char *s, size_t n)
{
  // An empty text has a null start, so this return keeps null pointers away from memcpy when an
  // unused scratch text is appended.
  if (n == 0)
    return;
  dsym_reserve (t, n);
  memcpy (t->start + t->len, s, n);
  t->len += n;
  if (t->work)
    *t->work += n;
}

void
dsym_append (dsym_text *t, const char *s)
{
  dsym_append_n (t, s, strlen (s));
}

void
dsym_append_text (dsym_text *t, const dsym_text &s)
{
  dsym_append_n (t, s.start, s.len);
}

// Shifts the present text up by the prefix length and writes the prefix into the gap. The areas
// overlap, hence memmove.
void
dsym_prepend (dsym_text *t, const char *s)
{
  size_t n = strlen (s);
  dsym_reserve (t, n);
  memmove (t->start + n, t->start, t->len);
  memcpy (t->start, s, n);
  t->len += n;
  // The moved bytes are charged along with the prefix, so repeated prepending to a long text uses
  // up the budget in step with the copying. A prefix of 11 before 20 bytes adds 11 + 31 = 42.
  if (t->work)
    *t->work += n + t->len;
}

// Scratch texts share the call's work counter.
struct dsym_scratch : dsym_text
{
  explicit dsym_scratch (dsym_context *ctx) { work = &ctx->work; }
};

// Counts one level of nesting and one unit of work; false when either bound
// is exhausted. Every successful entry is paired with dsym_leave.
bool
dsym_enter (dsym_context *ctx)
{
  // The budget is tested here and nowhere else. Appends merely raise the counter and cannot fail,
  // so an overrun takes effect at the next entry.
  if (ctx->depth >= dsym_depth_max || ctx->work >= dsym_work_max)
    return false;
  ctx->depth++;
  ctx->work++;
  return true;
}

// Scope guard around dsym_enter. The caller must test ok at once and give up when it is false. A
// refused entry did not raise the depth, so the destructor lowers it only when ok is set.
struct dsym_level
{
  dsym_context *ctx;
  bool ok;
  explicit dsym_level (dsym_context *c) : ctx (c), ok (dsym_enter (c)) {}
  ~dsym_level () { if (ok) ctx->depth--; }
};

// The parsers share one convention: they take a position, append to OUT and return the position
// after what they consumed, or null on failure. After a failure OUT may hold partial text, so a
// caller that tries something else must first cut it back to a saved length.
const char *dsym_parse_type (dsym_text *out, const char *p, dsym_context *ctx);
const char *dsym_parse_function_type (dsym_text *out, const char *p, dsym_context *ctx);
const char *dsym_parse_qualified (dsym_text *out, const char *p, dsym_context *ctx,
                                  bool suffix_modifiers);
const char *dsym_parse_identifier (dsym_text *out, const char *p, dsym_context *ctx);
const char *dsym_parse_value (dsym_text *out, const char *p, dsym_context *ctx,
                              const dsym_text *name, char type);
const char *dsym_parse_symbol (dsym_text *out, const char *p, dsym_context *ctx);

// A decimal number of at most 2^32 - 1.
const char *
dsym_parse_number (const char *p, unsigned long *value)
{
  if (!char_is_digit (*p))
    return nullptr;
  uint64_t v = 0;
  while (char_is_digit (*p))
    {
      v = v * 10 + (*p - '0');
      // Testing after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
      // arithmetic cannot wrap. It also makes the result fit an unsigned long of 32 bits.
      if (v > 0xffffffffu)
        return nullptr;
      p++;
    }
  *value = (unsigned long) v;
  return p;
}

// The base-26 number after a 'Q': upper-case digits, then a lower-case last digit.
const char *
dsym_parse_backref_number (const char *p, uint64_t *value)
{
  uint64_t v = 0;
  while (char_is_upper (*p))
    {
      // Largest v for which v * 26 + 25 still fits in 64 bits. The same test is repeated before
      // the last digit is added.
      if (v > (UINT64_MAX - 25) / 26)
        return nullptr;
      v = v * 26 + (*p - 'A');
      p++;
    }
  // The change to lower case marks the end of the number, so no separator is needed. "Bc" is 1 *
  // 26 + 2 = 28, and a lone "c" is 2.
  if (!char_is_lower (*p))
    return nullptr;
  if (v > (UINT64_MAX - 25) / 26)
    return nullptr;
  *value = v * 26 + (*p - 'a');
  return p + 1;
}

// P is at a 'Q': sets *TARGET to the text it refers back to and returns the
// position after the number.
const char *
dsym_parse_backref (const char *p, const dsym_context *ctx, const char **target)
{
  uint64_t distance;
  const char *after = dsym_parse_backref_number (p + 1, &distance);
  // The distance counts back from the 'Q' itself. At least 1 puts the target strictly before the
  // reference, and at most p - start keeps it inside the name. "Qc" at offset 20 refers to offset
  // 18.
  if (!after || distance < 1 || distance > (uint64_t) (p - ctx->start))
    return nullptr;
  *target = p - distance;
  return after;
}

// Tells whether another component of a qualified name starts at P. Nothing is consumed, so it
// serves as lookahead for the loop in dsym_parse_qualified and for choosing between alternatives.
bool
dsym_is_symbol_name (const char *p, const dsym_context *ctx)
{
  if (char_is_digit (*p))
    return true;
  if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U'))
    return true;
  if (*p != 'Q')
    return false;
  const char *target;
  // A 'Q' may stand for an identifier or for a type. Identifiers start with their length, so a
  // digit at the target tells the two apart.
  return dsym_parse_backref (p, ctx, &target) && char_is_digit (*target);
}

// These letters must stay the same as the ones dsym_parse_linkage accepts, since callers use this
// test to decide whether to start parsing a function.
bool
dsym_is_call_convention (char c)
{
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

// True when N characters follow P.
bool
dsym_has_chars (const char *p, const dsym_context *ctx, unsigned long n)
{
  // Compares against the remaining length instead of forming p + n, which for a huge n would point
  // outside the string.
  return (size_t) (ctx->end - p) >= n;
}

// A compiler-generated name that stands for the whole symbol so far: the
// text becomes "PREFIX" and what was parsed, without its trailing '.'.
void
dsym_special_prefix (dsym_text *out, const char *prefix)
{
  // The dot was added by dsym_parse_qualified before it read this name. "foo.Bar." with the vtable
  // prefix becomes "vtable for foo.Bar".
  if (out->len > 0 && out->start[out->len - 1] == '.')
    out->len--;
  dsym_prepend (out, prefix);
}

// Prints one plain name of LEN characters, replacing the names the D compiler reserves. The caller
// must have checked that LEN characters are there; each length test comes before its memcmp so
// that the comparison stays inside the name.
const char *
dsym_parse_name_piece (dsym_text *out, const char *p, unsigned long len)
{
  struct prefixed { unsigned long len; const char *mangled; const char *text; };
  static constexpr prefixed prefixed_names[] = {
    {6, "__init", "initializer for "},
    {6, "__vtbl", "vtable for "},
    {7, "__Class", "ClassInfo for "},
    {11, "__Interface", "Interface for "},
    {12, "__ModuleInfo", "ModuleInfo for "},
  };
  if (len == 6 && memcmp (p, "__ctor", 6) == 0)
    {
      dsym_append (out, "this");
      return p + len;
    }
  if (len == 6 && memcmp (p, "__dtor", 6) == 0)
    {
      dsym_append (out, "~this");
      return p + len;
    }
  // These names count as special only when the symbol ends right after them. The 'Z' is looked at
  // but not consumed, because dsym_parse_symbol needs it to see that no type follows. Reading
  // p[len] is at worst reading the terminating NUL.
  for (const prefixed &n : prefixed_names)
    if (len == n.len && memcmp (p, n.mangled, len) == 0 && p[len] == 'Z')
      {
        dsym_special_prefix (out, n.text);
        return p + len;
      }
  // The "MFZ" is consumed with the name, so dsym_parse_qualified does not take it for a parameter
  // list and print a second pair of parentheses.
  if (len == 10 && memcmp (p, "__postblit", 10) == 0 && strncmp (p + 10, "MFZ", 3) == 0)
    {
      dsym_append (out, "this(this)");
      return p + 13;
    }
  dsym_append_n (out, p, len);
  return p + len;
}

// Calling conventions.
const char *
dsym_parse_linkage (dsym_text *out, const char *p)
{
  switch (*p)
    {
    case 'F': break;
    case 'U': dsym_append (out, "extern(C) "); break;
    case 'W': dsym_append (out, "extern(Windows) "); break;
    case 'V': dsym_append (out, "extern(Pascal) "); break;
    case 'R': dsym_append (out, "extern(C++) "); break;
    case 'Y': dsym_append (out, "extern(Objective-C) "); break;
    default: return nullptr;
    }
  return p + 1;
}

// Reads a run of two-character attributes. Each text ends in a space so that the word "function"
// or "delegate" can follow directly.
const char *
dsym_parse_attributes (dsym_text *out, const char *p)
{
  while (*p == 'N')
    {
      const char *text;
      switch (p[1])
        {
        case 'a': text = "pure "; break;
        case 'b': text = "nothrow "; break;
        case 'c': text = "ref "; break;
        case 'd': text = "@property "; break;
        case 'e': text = "@trusted "; break;
        case 'f': text = "@safe "; break;
        case 'i': text = "@nogc "; break;
        case 'j': text = "return "; break;
        case 'l': text = "scope "; break;
        case 'm': text = "@live "; break;
        // Type modifiers and parameter markers: not attributes.
        case 'g': case 'h': case 'k': case 'n': return p;
        default: return nullptr;
        }
      dsym_append (out, text);
      p += 2;
    }
  return p;
}

// Texts begin with a space because they are appended after ")" or "delegate". Const and immutable
// end the run, while shared and inout may be followed by more: "Ox" gives " shared const".
const char *
dsym_parse_modifiers (dsym_text *out, const char *p)
{
  for (;;)
    switch (*p)
      {
      case 'x':
        dsym_append (out, " const");
        return p + 1;
      case 'y':
        dsym_append (out, " immutable");
        return p + 1;
      case 'O':
        dsym_append (out, " shared");
        p++;
        break;
      case 'N':
        if (p[1] != 'g')
          return nullptr;
        dsym_append (out, " inout");
        p += 2;
        break;
      default:
        return p;
      }
}

// Reads parameters up to the closing letter: 'Z' for a plain list, 'X' for a variadic whose dots
// join the last parameter, 'Y' for one whose dots stand as an extra item. "AiX" gives "int[]..."
// and "iY" gives "int, ...".
const char *
dsym_parse_parameters (dsym_text *out, const char *p, dsym_context *ctx)
{
  int n = 0;
  for (;;)
    {
      switch (*p)
        {
        case '\0':
          // Running out of input is not reported as an error here. dsym_parse_function_type then
          // fails on the absent return type, and dsym_parse_qualified checks for the NUL itself.
          return p;
        case 'X':
          dsym_append (out, "...");
          return p + 1;
        case 'Y':
          if (n)
            dsym_append (out, ", ");
          dsym_append (out, "...");
          return p + 1;
        case 'Z':
          return p + 1;
        }
      if (n++)
        dsym_append (out, ", ");
      // The markers have a fixed order: scope, then return, then one of in, out, ref or lazy,
      // where in may be joined by ref. Each is optional and they are printed in that order before
      // the type.
      if (*p == 'M')
        {
          dsym_append (out, "scope ");
          p++;
        }
      if (p[0] == 'N' && p[1] == 'k')
        {
          dsym_append (out, "return ");
          p += 2;
        }
      switch (*p)
        {
        case 'I':
          dsym_append (out, "in ");
          p++;
          if (*p == 'K')
            {
              dsym_append (out, "ref ");
              p++;
            }
          break;
        case 'J': dsym_append (out, "out "); p++; break;
        case 'K': dsym_append (out, "ref "); p++; break;
        case 'L': dsym_append (out, "lazy "); p++; break;
        }
      p = dsym_parse_type (out, p, ctx);
      if (!p)
        return nullptr;
    }
}

// Convention, attributes and parameters of a function; the return type, if
// any, is left for the caller. The convention goes to OUT, the attributes
// to ATTRS and the parameters to ARGS.
const char *
dsym_parse_function_head (dsym_text *out, dsym_text *attrs, dsym_text *args,
                          const char *p, dsym_context *ctx)
{
  p = dsym_parse_linkage (out, p);
  if (p)
    p = dsym_parse_attributes (attrs, p);
  if (p)
    p = dsym_parse_parameters (args, p, ctx);
  return p;
}

const char *
dsym_parse_function_type (dsym_text *out, const char *p, dsym_context *ctx)
{
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  // The mangled order is convention, attributes, parameters, return type, but the return type
  // prints before the parameters and the attributes last. Scratch texts hold the parts until they
  // can be put in order; the convention prints first and goes straight to OUT.
  dsym_scratch attrs (ctx), args (ctx), ret (ctx);
  p = dsym_parse_function_head (out, &attrs, &args, p, ctx);
  if (p)
    p = dsym_parse_type (&ret, p, ctx);
  if (!p)
    return nullptr;
  dsym_append_text (out, ret);
  dsym_append (out, "(");
  dsym_append_text (out, args);
  // The space is left for the caller's closing word. "PFNaZi" becomes "int() pure function".
  dsym_append (out, ") ");
  dsym_append_text (out, attrs);
  return p;
}

// P is at a 'Q' standing for a type; AS_FUNCTION when a delegate expects a
// function type there.
const char *
dsym_parse_type_backref (dsym_text *out, const char *p, dsym_context *ctx, bool as_function)
{
  size_t here = p - ctx->start;
  // Only references that point before the one being expanded are followed,
  // so an expansion can never come back to itself.
  if (here >= ctx->last_backref)
    return nullptr;
  const char *target;
  const char *after = dsym_parse_backref (p, ctx, &target);
  if (!after)
    return nullptr;
  size_t saved = ctx->last_backref;
  // Each expansion lowers the limit to its own offset. While the reference at 40 is expanded, one
  // met at 12 is followed and sets the limit to 12, but one at 40 or beyond is refused. The limit
  // falls strictly with each nested step, so the recursion ends.
  ctx->last_backref = here;
  const char *r = as_function ? dsym_parse_function_type (out, target, ctx)
                              : dsym_parse_type (out, target, ctx);
  // Restored on failure too, since callers such as dsym_parse_template_symbol go on to try another
  // reading after a failed one.
  ctx->last_backref = saved;
  // Parsing goes on after the reference; where the target's own text ended does not matter.
  return r ? after : nullptr;
}

const char *
dsym_parse_tuple (dsym_text *out, const char *p, dsym_context *ctx)
{
  unsigned long count;
  p = dsym_parse_number (p, &count);
  if (!p)
    return nullptr;
  dsym_append (out, "Tuple!(");
  // The count may be far larger than the input, but each element must consume at least one
  // character, so a false count fails at the end of the name or when the budget runs out.
  for (unsigned long i = 0; i < count; i++)
    {
      if (i)
        dsym_append (out, ", ");
      p = dsym_parse_type (out, p, ctx);
      if (!p)
        return nullptr;
    }
  dsym_append (out, ")");
  return p;
}

const char *
dsym_wrapped_type (dsym_text *out, const char *p, dsym_context *ctx, const char *open)
{
  dsym_append (out, open);
  p = dsym_parse_type (out, p, ctx);
  if (p)
    dsym_append (out, ")");
  return p;
}

const char *
dsym_parse_type (dsym_text *out, const char *p, dsym_context *ctx)
{
  static constexpr const char *basic_types[] = {
    "char", "bool", "creal", "double", "real", "float", "byte", "ubyte",
    "int", "ireal", "uint", "long", "ulong", "typeof(null)", "ifloat",
    "idouble", "cfloat", "cdouble", "short", "ushort", "wchar", "void", "dchar",
  };
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  char c = *p;
  // The letters 'a' to 'w' index the 23 table entries directly, so the order of the table is part
  // of the format. 'x', 'y' and 'z' have other meanings and are handled in the switch.
  if (c >= 'a' && c <= 'w')
    {
      dsym_append (out, basic_types[c - 'a']);
      return p + 1;
    }
  switch (c)
    {
    case 'O':
      return dsym_wrapped_type (out, p + 1, ctx, "shared(");
    case 'x':
      return dsym_wrapped_type (out, p + 1, ctx, "const(");
    case 'y':
      return dsym_wrapped_type (out, p + 1, ctx, "immutable(");
    case 'N':
      switch (p[1])
        {
        case 'g': return dsym_wrapped_type (out, p + 2, ctx, "inout(");
        case 'h': return dsym_wrapped_type (out, p + 2, ctx, "__vector(");
        case 'n':
          dsym_append (out, "typeof(*null)");
          return p + 2;
        }
      return nullptr;
    case 'A':
      p = dsym_parse_type (out, p + 1, ctx);
      if (p)
        dsym_append (out, "[]");
      return p;
    case 'G':
      {
        const char *digits = p + 1;
        unsigned long n;
        // The number is parsed to validate it and find its end; the digits themselves are copied
        // after the element type. "G4i" gives "int[4]".
        p = dsym_parse_number (digits, &n);
        if (!p)
          return nullptr;
        size_t ndigits = p - digits;
        p = dsym_parse_type (out, p, ctx);
        if (!p)
          return nullptr;
        dsym_append (out, "[");
        dsym_append_n (out, digits, ndigits);
        dsym_append (out, "]");
        return p;
      }
    case 'H':
      {
        // The key type is mangled first but printed last, so it waits in a scratch text. "HAyai"
        // gives "int[immutable(char)[]]".
        dsym_scratch key (ctx);
        p = dsym_parse_type (&key, p + 1, ctx);
        if (p)
          p = dsym_parse_type (out, p, ctx);
        if (!p)
          return nullptr;
        dsym_append (out, "[");
        dsym_append_text (out, key);
        dsym_append (out, "]");
        return p;
      }
    case 'P':
      // A pointer to a function prints with the word "function" and no "*", so it has to be
      // recognised before the general pointer case.
      if (dsym_is_call_convention (p[1]))
        {
          p = dsym_parse_function_type (out, p + 1, ctx);
          if (p)
            dsym_append (out, "function");
          return p;
        }
      p = dsym_parse_type (out, p + 1, ctx);
      if (p)
        dsym_append (out, "*");
      return p;
    case 'F': case 'U': case 'W': case 'V': case 'R': case 'Y':
      p = dsym_parse_function_type (out, p, ctx);
      if (p)
        dsym_append (out, "function");
      return p;
    case 'C': case 'E': case 'S': case 'T':
      return dsym_parse_qualified (out, p + 1, ctx, false);
    case 'D':
      {
        // Modifiers come before the function type but print after the word "delegate": "DxFZv"
        // gives "void() delegate const".
        dsym_scratch mods (ctx);
        p = dsym_parse_modifiers (&mods, p + 1);
        if (!p)
          return nullptr;
        // A reference is expanded as a bare function type here. Going through dsym_parse_type
        // would add the word "function" in front of "delegate".
        if (*p == 'Q')
          p = dsym_parse_type_backref (out, p, ctx, true);
        else
          p = dsym_parse_function_type (out, p, ctx);
        if (!p)
          return nullptr;
        dsym_append (out, "delegate");
        dsym_append_text (out, mods);
        return p;
      }
    case 'B':
      return dsym_parse_tuple (out, p + 1, ctx);
    case 'Q':
      return dsym_parse_type_backref (out, p, ctx, false);
    case 'z':
      if (p[1] == 'i')
        {
          dsym_append (out, "cent");
          return p + 2;
        }
      if (p[1] == 'k')
        {
          dsym_append (out, "ucent");
          return p + 2;
        }
      return nullptr;
    }
  return nullptr;
}

// TYPE is the letter of the value's type and selects the notation: character literal, boolean, or
// digits with a suffix. Elements of literals arrive with '\0' and print without a suffix.
const char *
dsym_parse_integer_value (dsym_text *out, const char *p, char type)
{
  char buf[32];
  unsigned long v;
  switch (type)
    {
    case 'a': case 'u': case 'w':
      p = dsym_parse_number (p, &v);
      if (!p)
        return nullptr;
      // Printable codes appear as themselves and others in hexadecimal: 97 gives 'a' and 10 gives
      // '\x0a'. dsym_parse_number limits v to eight hexadecimal digits, so the longest form has 12
      // characters and fits buf.
      if (type == 'a' && v >= 32 && v <= 126)
        snprintf (buf, sizeof buf, "'%c'", (char) v);
      else if (type == 'a')
        snprintf (buf, sizeof buf, "'\\x%02lx'", v);
      else if (type == 'u')
        snprintf (buf, sizeof buf, "'\\u%04lx'", v);
      else
        snprintf (buf, sizeof buf, "'\\U%08lx'", v);
      dsym_append (out, buf);
      return p;
    case 'b':
      p = dsym_parse_number (p, &v);
      if (p)
        dsym_append (out, v ? "true" : "false");
      return p;
    }
  // The value itself does not matter: the digits print as mangled.
  const char *digits = p;
  // Scans the digits without dsym_parse_number because its 32-bit limit would reject large long
  // and ulong values. With type 'm', "42" prints as "42uL".
  while (char_is_digit (*p))
    p++;
  if (p == digits)
    return nullptr;
  dsym_append_n (out, digits, p - digits);
  switch (type)
    {
    case 'h': case 'k': case 't': dsym_append (out, "u"); break;
    case 'l': dsym_append (out, "L"); break;
    case 'm': dsym_append (out, "uL"); break;
    }
  return p;
}

const char *
dsym_parse_real_value (dsym_text *out, const char *p)
{
  // The special words must be tested before the 'N' sign. "NAN" would otherwise be read as a minus
  // sign and the hexadecimal digit A, and then fail.
  if (strncmp (p, "NAN", 3) == 0)
    {
      dsym_append (out, "NaN");
      return p + 3;
    }
  if (strncmp (p, "INF", 3) == 0)
    {
      dsym_append (out, "Inf");
      return p + 3;
    }
  if (strncmp (p, "NINF", 4) == 0)
    {
      dsym_append (out, "-Inf");
      return p + 4;
    }
  if (*p == 'N')
    {
      dsym_append (out, "-");
      p++;
    }
  if (!char_is_xdigit (*p))
    return nullptr;
  // The first digit is the integer part and the rest the fraction, with the exponent after 'P':
  // "18P1" prints as "0x1.8p1". A leading 'N' in either part is a minus sign.
  dsym_append (out, "0x");
  dsym_append_n (out, p, 1);
  dsym_append (out, ".");
  p++;
  const char *digits = p;
  while (char_is_xdigit (*p))
    p++;
  dsym_append_n (out, digits, p - digits);
  if (*p != 'P')
    return nullptr;
  dsym_append (out, "p");
  p++;
  if (*p == 'N')
    {
      dsym_append (out, "-");
      p++;
    }
  digits = p;
  while (char_is_digit (*p))
    p++;
  dsym_append_n (out, digits, p - digits);
  return p;
}

// P is after the kind letter ('a', 'd' or 'w').
const char *
dsym_parse_string_literal (dsym_text *out, const char *p, char kind)
{
  unsigned long n;
  p = dsym_parse_number (p, &n);
  if (!p || *p != '_')
    return nullptr;
  p++;
  dsym_append (out, "\"");
  // N counts bytes, each written as two hexadecimal digits, so "3_616263" after the kind letter
  // gives "abc" in quotes. Bytes that are not printable keep the two digits as they were mangled.
  for (unsigned long i = 0; i < n; i++)
    {
      if (!char_hex_p (p[0]) || !char_hex_p (p[1]))
        return nullptr;
      int c = char_hex_value (p[0]) * 16 + char_hex_value (p[1]);
      switch (c)
        {
        case '\t': dsym_append (out, "\\t"); break;
        case '\n': dsym_append (out, "\\n"); break;
        case '\v': dsym_append (out, "\\v"); break;
        case '\f': dsym_append (out, "\\f"); break;
        case '\r': dsym_append (out, "\\r"); break;
        default:
          if (char_is_print (c))
            {
              char ch = (char) c;
              dsym_append_n (out, &ch, 1);
            }
          else
            {
              dsym_append (out, "\\x");
              dsym_append_n (out, p, 2);
            }
        }
      p += 2;
    }
  dsym_append (out, "\"");
  // Plain char strings have no suffix; the other two kinds print their letter after the closing
  // quote.
  if (kind != 'a')
    dsym_append_n (out, &kind, 1);
  return p;
}

const char *
dsym_parse_array_literal (dsym_text *out, const char *p, dsym_context *ctx)
{
  unsigned long n;
  p = dsym_parse_number (p, &n);
  if (!p)
    return nullptr;
  dsym_append (out, "[");
  for (unsigned long i = 0; i < n; i++)
    {
      if (i)
        dsym_append (out, ", ");
      // An element does not carry its type, so neither a type letter nor a struct name can be
      // passed down.
      p = dsym_parse_value (out, p, ctx, nullptr, '\0');
      if (!p)
        return nullptr;
    }
  dsym_append (out, "]");
  return p;
}

// The count is of pairs, so each round reads two values, the key and then its element.
const char *
dsym_parse_assoc_literal (dsym_text *out, const char *p, dsym_context *ctx)
{
  unsigned long n;
  p = dsym_parse_number (p, &n);
  if (!p)
    return nullptr;
  dsym_append (out, "[");
  for (unsigned long i = 0; i < n; i++)
    {
      if (i)
        dsym_append (out, ", ");
      p = dsym_parse_value (out, p, ctx, nullptr, '\0');
      if (!p)
        return nullptr;
      dsym_append (out, ":");
      p = dsym_parse_value (out, p, ctx, nullptr, '\0');
      if (!p)
        return nullptr;
    }
  dsym_append (out, "]");
  return p;
}

const char *
dsym_parse_struct_literal (dsym_text *out, const char *p, dsym_context *ctx,
                           const dsym_text *name)
{
  unsigned long n;
  p = dsym_parse_number (p, &n);
  if (!p)
    return nullptr;
  // NAME is the printed type of the value, known only directly under a template argument. "S2i1i2"
  // with the name Foo gives "Foo(1, 2)"; a struct nested in another literal prints just "(1, 2)".
  if (name)
    dsym_append_text (out, *name);
  dsym_append (out, "(");
  for (unsigned long i = 0; i < n; i++)
    {
      if (i)
        dsym_append (out, ", ");
      p = dsym_parse_value (out, p, ctx, nullptr, '\0');
      if (!p)
        return nullptr;
    }
  dsym_append (out, ")");
  return p;
}

// The first character picks the kind of literal. TYPE is needed where that is not enough: for the
// notation of integers, and to tell an associative array from a plain one, as both start with 'A'.
const char *
dsym_parse_value (dsym_text *out, const char *p, dsym_context *ctx,
                  const dsym_text *name, char type)
{
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  switch (*p)
    {
    case 'n':
      dsym_append (out, "null");
      return p + 1;
    case 'N':
      dsym_append (out, "-");
      return dsym_parse_integer_value (out, p + 1, type);
    case 'i':
      p++;
      if (!char_is_digit (*p))
        return nullptr;
      return dsym_parse_integer_value (out, p, type);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return dsym_parse_integer_value (out, p, type);
    case 'e':
      return dsym_parse_real_value (out, p + 1);
    case 'c':
      p = dsym_parse_real_value (out, p + 1);
      // A complex number is two reals, each introduced by 'c'; they print joined by "+" with an
      // "i" at the end.
      if (!p || *p != 'c')
        return nullptr;
      dsym_append (out, "+");
      p = dsym_parse_real_value (out, p + 1);
      if (p)
        dsym_append (out, "i");
      return p;
    case 'A':
      if (type == 'H')
        return dsym_parse_assoc_literal (out, p + 1, ctx);
      return dsym_parse_array_literal (out, p + 1, ctx);
    case 'S':
      return dsym_parse_struct_literal (out, p + 1, ctx, name);
    case 'a': case 'd': case 'w':
      return dsym_parse_string_literal (out, p + 1, *p);
    case 'f':
      p++;
      if (p[0] == '_' && p[1] == 'D' && dsym_is_symbol_name (p + 2, ctx))
        return dsym_parse_symbol (out, p, ctx);
      return nullptr;
    }
  return nullptr;
}

// Candidate parse of a template symbol argument: a qualified name or a
// nested "_D" symbol at P, null when neither starts there.
const char *
dsym_parse_symbol_candidate (dsym_text *out, const char *p, dsym_context *ctx)
{
  if (dsym_is_symbol_name (p, ctx))
    return dsym_parse_qualified (out, p, ctx, false);
  if (p[0] == '_' && p[1] == 'D' && dsym_is_symbol_name (p + 2, ctx))
    return dsym_parse_symbol (out, p, ctx);
  return nullptr;
}

const char *
dsym_parse_template_symbol (dsym_text *out, const char *p, dsym_context *ctx)
{
  if (p[0] == '_' && p[1] == 'D' && dsym_is_symbol_name (p + 2, ctx))
    return dsym_parse_symbol (out, p, ctx);
  if (*p == 'Q')
    return dsym_parse_qualified (out, p, ctx, false);
  unsigned long len;
  const char *number_end = dsym_parse_number (p, &len);
  if (!number_end || len == 0 || !dsym_has_chars (number_end, ctx, len))
    return nullptr;
  // Older compilers wrote the symbol's length right before a name that
  // itself starts with a length, so the digits of both run together: try
  // each split from the end of the digits backwards and keep the first whose
  // name is exactly as long as the digits before the split say.
  size_t saved = out->len;
  const char *candidate = number_end;
  // Dropping the last digit of the length and stepping the candidate back by one go together. Once
  // the length check has passed, "43foo" is tried as 43 at "foo", where no symbol starts, then as
  // 4 at "3foo", which is exactly 4 characters long.
  for (unsigned long expected = len; expected > 0; expected /= 10, candidate--)
    {
      const char *r = dsym_parse_symbol_candidate (out, candidate, ctx);
      if (r && (unsigned long) (r - candidate) == expected)
        return r;
      // Removes what a failed or wrongly sized attempt appended. The work it spent stays charged,
      // so repeated attempts count towards the budget.
      out->len = saved;
    }
  // Same position as the first try, but now a name of whatever length is accepted.
  const char *r = dsym_parse_symbol_candidate (out, number_end, ctx);
  if (!r)
    out->len = saved;
  return r;
}

// The letter of a value's type, looking through a type back reference.
char
dsym_value_type_letter (const char *p, const dsym_context *ctx)
{
  if (*p != 'Q')
    return *p;
  const char *target;
  if (!dsym_parse_backref (p, ctx, &target))
    return '\0';
  return *target;
}

const char *
dsym_parse_template_args (dsym_text *out, const char *p, dsym_context *ctx)
{
  int n = 0;
  // Each argument starts with a kind letter: symbol, type, value or raw text. 'Z' closes the list,
  // and reaching the NUL first is an error.
  while (*p != 'Z')
    {
      if (*p == '\0')
        return nullptr;
      if (n++)
        dsym_append (out, ", ");
      // An 'H' before an argument is a marker with no printed form, so it is skipped.
      if (*p == 'H')
        p++;
      switch (*p)
        {
        case 'S':
          p = dsym_parse_template_symbol (out, p + 1, ctx);
          break;
        case 'T':
          p = dsym_parse_type (out, p + 1, ctx);
          break;
        case 'V':
          {
            p++;
            char type = dsym_value_type_letter (p, ctx);
            // A value is preceded by its type, which is not printed with it. The text is kept
            // because a struct literal uses it as its name.
            dsym_scratch name (ctx);
            p = dsym_parse_type (&name, p, ctx);
            if (p)
              p = dsym_parse_value (out, p, ctx, &name, type);
            break;
          }
        case 'X':
          {
            unsigned long len;
            p = dsym_parse_number (p + 1, &len);
            if (!p || !dsym_has_chars (p, ctx, len))
              return nullptr;
            // Raw text is copied without being parsed, so it must be measured by its length prefix
            // alone.
            dsym_append_n (out, p, len);
            p += len;
            break;
          }
        default:
          return nullptr;
        }
      if (!p)
        return nullptr;
    }
  return p + 1;
}

// P is at "__T" or "__U"; EXPECTED, when not 0, is the instance's length.
const char *
dsym_parse_template (dsym_text *out, const char *p, dsym_context *ctx, unsigned long expected)
{
  // A template is its name, then the arguments up to 'Z'. "__T3fooTiVii5Z" gives "foo!(int, 5)".
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  const char *start = p;
  p += 3;
  // A leading zero is refused because dsym_is_symbol_name accepts it as a digit, though it stands
  // for an anonymous part and not for a template's name.
  if (!dsym_is_symbol_name (p, ctx) || *p == '0')
    return nullptr;
  p = dsym_parse_identifier (out, p, ctx);
  if (!p)
    return nullptr;
  // With a text of their own, arguments that call dsym_special_prefix put the prefix inside the
  // parentheses and not before the template's name.
  dsym_scratch args (ctx);
  p = dsym_parse_template_args (&args, p, ctx);
  if (!p)
    return nullptr;
  dsym_append (out, "!(");
  dsym_append_text (out, args);
  dsym_append (out, ")");
  // The length covers everything from "__T" up to and including the 'Z', 14 for the example above.
  // A mismatch means the digits or the arguments were misread.
  if (expected && (unsigned long) (p - start) != expected)
    return nullptr;
  return p;
}

const char *
dsym_parse_identifier (dsym_text *out, const char *p, dsym_context *ctx)
{
  for (;;)
    {
      if (*p == 'Q')
        {
          const char *target;
          const char *after = dsym_parse_backref (p, ctx, &target);
          if (!after)
            return nullptr;
          unsigned long len;
          const char *name = dsym_parse_number (target, &len);
          if (!name || !dsym_has_chars (name, ctx, len))
            return nullptr;
          // The returned position lies in the earlier text and is dropped; parsing resumes after
          // the reference. The target is copied as a plain name and never parsed, so it needs no
          // last_backref check.
          dsym_parse_name_piece (out, name, len);
          return after;
        }
      if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U'))
        return dsym_parse_template (out, p, ctx, 0);
      unsigned long len;
      p = dsym_parse_number (p, &len);
      if (!p || len == 0 || !dsym_has_chars (p, ctx, len))
        return nullptr;
      // Has to come before the plain-name case, or the mangled instance would be printed as it
      // stands. The length goes along so that dsym_parse_template can check it.
      if (len >= 5 && p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U'))
        return dsym_parse_template (out, p, ctx, len);
      // A length of at least 4 guarantees a digit after "__S". "4__S13foo" skips "__S1" and goes
      // on to print "foo"; a name such as "__Sx" is printed like others.
      if (len >= 4 && memcmp (p, "__S", 3) == 0)
        {
          unsigned long i = 3;
          while (i < len && char_is_digit (p[i]))
            i++;
          if (i == len)
            {
              // A fake parent: the identifier after it takes its place.
              p += len;
              continue;
            }
        }
      return dsym_parse_name_piece (out, p, len);
    }
}

// Joins components with dots for as long as dsym_is_symbol_name sees another one. SUFFIX_MODIFIERS
// is set by dsym_parse_symbol, so "const" and the like print after a symbol's parameters but not
// inside type names.
const char *
dsym_parse_qualified (dsym_text *out, const char *p, dsym_context *ctx, bool suffix_modifiers)
{
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  int n = 0;
  do
    {
      // Zeros carry no text and are passed over before the dot is written, so they leave no empty
      // component behind.
      if (*p == '0')
        {
          // Anonymous symbols.
          while (*p == '0')
            p++;
          continue;
        }
      if (n++)
        dsym_append (out, ".");
      p = dsym_parse_identifier (out, p, ctx);
      if (!p)
        return nullptr;
      // An enclosing function keeps its parameters in the path: "3foo3barFZ3bazFZv" prints
      // "foo.bar().baz()". Convention and attributes are parsed just to get past them.
      if (*p == 'M' || dsym_is_call_convention (*p))
        {
          // Possibly a function: its parameters (and "this" modifiers)
          // belong to the component. If the rest does not fit, it was not one.
          const char *resume = p;
          size_t saved = out->len;
          dsym_scratch mods (ctx), convention (ctx), attrs (ctx), args (ctx);
          if (*p == 'M')
            p = dsym_parse_modifiers (&mods, p + 1);
          if (p)
            p = dsym_parse_function_head (&convention, &attrs, &args, p, ctx);
          // A function must be followed by a return type or a further component, so ending at the
          // NUL means this was not one.
          if (p && *p != '\0')
            {
              dsym_append (out, "(");
              dsym_append_text (out, args);
              dsym_append (out, ")");
              if (suffix_modifiers)
                dsym_append_text (out, mods);
            }
          else
            {
              out->len = saved;
              // Rewinding leaves the letters for the caller. In the parameters "C3FooMiZ" the 'M'
              // marks the next parameter as scope; 'i' is no calling convention, so the attempt
              // fails and dsym_parse_parameters reads the 'M'.
              p = resume;
            }
        }
    }
  while (dsym_is_symbol_name (p, ctx));
  return p;
}

// P is at "_D": a qualified name, then 'Z' or the symbol's type (dropped).
const char *
dsym_parse_symbol (dsym_text *out, const char *p, dsym_context *ctx)
{
  dsym_level level (ctx);
  if (!level.ok)
    return nullptr;
  p = dsym_parse_qualified (out, p + 2, ctx, true);
  if (!p)
    return nullptr;
  if (*p == 'Z')
    return p + 1;
  // For a function only the return type is left here, for a variable its whole type. It is parsed
  // although nothing prints it, because the callers need the exact end of the symbol.
  // "_D3foo3barFiZv" gives "foo.bar(int)".
  dsym_scratch type (ctx);
  return dsym_parse_type (&type, p, ctx);
}
}

// Returns a newly allocated string that the caller owns, or null when the name is not a D symbol,
// does not parse to its very end, or exceeds a bound. OPTIONS has no effect.
char *
dsym_demangle (const char *mangled, unsigned options)
{
  (void) options;
  if (!mangled || mangled[0] != '_' || mangled[1] != 'D')
    return nullptr;
  // The program's entry point has no length-prefixed name, so the parser would reject it.
  if (strcmp (mangled, "_Dmain") == 0)
    return xstr_dup ("D main");

  dsym_context ctx = {mangled, mangled + strlen (mangled), 0, 0, 0};
  // No reference is being expanded yet, so the limit is the name's length, which lies beyond the
  // offset of each possible 'Q'.
  ctx.last_backref = ctx.end - mangled;
  dsym_text out;
  out.work = &ctx.work;
  const char *p = dsym_parse_symbol (&out, mangled, &ctx);
  // Leftover characters make the whole result invalid, so partial text is never returned. A name
  // made of anonymous parts alone, such as "_D0Z", parses but prints nothing and also gives null.
  if (!p || *p != '\0' || out.len == 0)
    return nullptr;
  // The working buffer has no NUL and is freed when out goes out of scope, so the text is copied
  // into a block of its exact size.
  char *result = static_cast<char *> (xmem_alloc (out.len + 1));
  memcpy (result, out.start, out.len);
  result[out.len] = '\0';
  return result;
}
