// The Ada decoder: turns the compiler's encoded names (lower-case
// components joined by "__", operators as "O" words, suffixes for bodies,
// stream attributes and finalisation) into Ada notation. A name outside the
// encoding comes back between angle brackets.

#include "demangle.h"

#include "char-tables.h"
#include "xmem.h"

#include <cstdlib>
#include <cstring>

namespace
{
struct ada_operator
{
  const char *code;
  const char *symbol;
};

// Searched in this order; the first code that begins the text wins.
constexpr ada_operator ada_operator_table[] = {
  {"Oabs", "abs"}, {"Oand", "and"}, {"Omod", "mod"}, {"Onot", "not"},
  {"Oor", "or"}, {"Orem", "rem"}, {"Oxor", "xor"}, {"Oeq", "="},
  {"One", "/="}, {"Olt", "<"}, {"Ole", "<="}, {"Ogt", ">"}, {"Oge", ">="},
  {"Oadd", "+"}, {"Osubtract", "-"}, {"Oconcat", "&"}, {"Omultiply", "*"},
  {"Odivide", "/"}, {"Oexpon", "**"}, {nullptr, nullptr},
};

// The decoded text. No step writes more than twice what it consumes, except
// that a stream attribute ("SO", 2 characters, gives "'Output", 7) or a
// finalisation suffix ("DF" gives ".Finalize", 9) may be up to 7 longer;
// an attribute is followed by "__" (2 characters giving 1) or ends the
// name, so twice the name plus 16 always suffices. The writer still checks.
struct ada_out
{
  char *buf;
  size_t len;
  size_t cap;
};

void
ada_put (ada_out *o, const char *s, size_t n)
{
  if (o->len + n + 1 > o->cap)
    {
      o->cap = (o->len + n + 1) * 2;
      o->buf = static_cast<char *> (xmem_resize (o->buf, o->cap));
    }
  memcpy (o->buf + o->len, s, n);
  o->len += n;
}

void
ada_puts (ada_out *o, const char *s)
{
  ada_put (o, s, strlen (s));
}

bool
ada_lower_or_digit (char c)
{
  return char_is_lower (c) || char_is_digit (c);
}

bool
ada_only_digits (const char *p)
{
  if (!char_is_digit (*p))
    return false;
  while (char_is_digit (*p))
    p++;
  return *p == '\0';
}

// P is after "__" and at a digit: a homonym number ("__2", "__1_3"),
// possibly followed by an X run and ".digits"; true when that ends the name.
bool
ada_homonym_suffix (const char *p)
{
  while (char_is_digit (*p) || (*p == '_' && char_is_digit (p[1]) && char_is_digit (p[-1])))
    p++;
  if (*p == 'X')
    {
      p++;
      while (*p == 'n' || *p == 'b')
        p++;
    }
  if (*p == '.')
    return ada_only_digits (p + 1);
  return *p == '\0';
}

enum class ada_step { done, fail, next_component };

// The text after a component at P. Writes what the suffix stands for and
// moves P to the next component when there is one.
ada_step
ada_after_component (ada_out *o, const char **pp)
{
  const char *p = *pp;
  bool after_x = false;
  for (;;)
    {
      char c = *p;
      if (c == '\0')
        return ada_step::done;
      if (!after_x)
        switch (c)
          {
          case 'N': case 'P':
            return p[1] == '\0' ? ada_step::done : ada_step::fail;
          case 'X':
            p++;
            while (*p == 'n' || *p == 'b')
              p++;
            after_x = true;
            continue;
          case 'T':
            if (strncmp (p, "TK__", 4) == 0)
              {
                ada_puts (o, ".");
                *pp = p + 4;
                return ada_step::next_component;
              }
            if (strcmp (p, "TKB") == 0)
              return ada_step::done;
            return ada_step::fail;
          }
      switch (c)
        {
        case 'S':
          {
            if (p[1] == '\0' || (p[2] != '_' && p[2] != '\0'))
              return ada_step::fail;
            const char *attribute;
            switch (p[1])
              {
              case 'I': attribute = "'Input"; break;
              case 'O': attribute = "'Output"; break;
              case 'R': attribute = "'Read"; break;
              case 'W': attribute = "'Write"; break;
              default: return ada_step::fail;
              }
            ada_puts (o, attribute);
            p += 2;
            after_x = false;
            continue;
          }
        case 'D':
          if (p[1] == 'F')
            {
              ada_puts (o, ".Finalize");
              return ada_step::done;
            }
          if (p[1] == 'A')
            {
              ada_puts (o, ".Adjust");
              return ada_step::done;
            }
          return ada_step::fail;
        case '.':
          return ada_only_digits (p + 1) ? ada_step::done : ada_step::fail;
        case '_':
          break;
        default:
          return ada_step::fail;
        }

      // At a '_'.
      if (p[1] == 'B' || p[1] == 'E')
        {
          // A protected-body or entry suffix: 'B' or 'E', digits, 's'.
          const char *q = p + 2;
          while (char_is_digit (*q))
            q++;
          return (q[0] == 's' && q[1] == '\0') ? ada_step::done : ada_step::fail;
        }
      if (p[1] != '_')
        return ada_step::fail;
      if (char_is_digit (p[2]))
        return ada_homonym_suffix (p + 2) ? ada_step::done : ada_step::fail;
      if (p[2] != '_')
        {
          ada_puts (o, ".");
          *pp = p + 2;
          return ada_step::next_component;
        }
      if (p[3] == '_')
        return ada_step::fail;
      struct internal { const char *word; const char *text; };
      static constexpr internal internals[] = {
        {"elabb", "'Elab_Body"}, {"elabs", "'Elab_Spec"}, {"size", "'Size"},
        {"alignment", "'Alignment"}, {"assign", ".\":=\""},
      };
      for (const internal &i : internals)
        if (strncmp (p + 3, i.word, strlen (i.word)) == 0)
          {
            ada_puts (o, i.text);
            return ada_step::done;
          }
      return ada_step::fail;
    }
}

// Decodes NAME into O; false when it is not in the encoding.
bool
ada_decode (ada_out *o, const char *name)
{
  const char *p = name;
  if (!char_is_lower (*p))
    return false;
  for (;;)
    {
      if (char_is_lower (*p))
        {
          const char *start = p;
          while (ada_lower_or_digit (*p) || (*p == '_' && ada_lower_or_digit (p[1])))
            p++;
          ada_put (o, start, p - start);
        }
      else if (*p == 'O')
        {
          const ada_operator *op = ada_operator_table;
          while (op->code && strncmp (p, op->code, strlen (op->code)) != 0)
            op++;
          if (!op->code)
            return false;
          ada_puts (o, "\"");
          ada_puts (o, op->symbol);
          ada_puts (o, "\"");
          p += strlen (op->code);
        }
      else
        return false;

      switch (ada_after_component (o, &p))
        {
        case ada_step::done: return true;
        case ada_step::fail: return false;
        case ada_step::next_component: break;
        }
    }
}
}

char *
ada_demangle_symbol (const char *mangled)
{
  const char *name = mangled;
  if (strncmp (name, "_ada_", 5) == 0)
    name += 5;
  size_t len = strlen (name);
  ada_out o = {static_cast<char *> (xmem_alloc (2 * len + 16)), 0, 2 * len + 16};
  if (!ada_decode (&o, name))
    {
      free (o.buf);
      return name[0] == '<' ? xstr_dup (name) : xstr_format ("<%s>", name);
    }
  o.buf[o.len] = '\0';
  return o.buf;
}
