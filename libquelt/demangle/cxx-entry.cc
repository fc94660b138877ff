// The Itanium C++ demangler's entry points: classify a name, parse it into
// a node pool, print the tree through a callback or into a new string.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demangle/cxx-node.h"

namespace
{
// Names longer than this are refused unless the caller lifts the limits.
constexpr size_t NAME_LENGTH_LIMIT = 1024;

// The pool and the substitution table of short names live in the frame;
// longer names take them from the heap, so that the stack does not grow
// with the name.
constexpr int INLINE_NODES = 256;
constexpr int INLINE_SUBS = 128;

// The growable string of the string entries.
struct growable_string
{
  char *buf;
  size_t len;
  size_t alc;
  // Once set it stays set: later pieces are dropped and the buffer stays null.
  int allocation_failure;
};

// Doubles the capacity until NEED fits: from an empty string, a need of 100 gives 128. A size that
// cannot be doubled becomes 0 and is handled like a failed realloc.
void
growable_resize (growable_string *g, size_t need)
{
  if (g->allocation_failure)
    return;
  // From 2, so that a capacity is never the 1 that reports a failure.
  size_t newalc = g->alc > 0 ? g->alc : 2;
  while (newalc < need)
    {
      if (newalc > SIZE_MAX / 2)
        {
          newalc = 0;
          break;
        }
      newalc <<= 1;
    }
  char *newbuf = newalc ? static_cast<char *> (realloc (g->buf, newalc)) : nullptr;
  if (!newbuf)
    {
      // A failed realloc leaves the old block allocated, so it is released here; a partly written
      // text is never handed out.
      free (g->buf);
      g->buf = nullptr;
      g->len = 0;
      g->alc = 0;
      g->allocation_failure = 1;
      return;
    }
  g->buf = newbuf;
  g->alc = newalc;
}

// The print callback behind the string entries. The need counts the terminator: 5 characters held
// and 3 more ask for 9 bytes. Each piece is followed by a fresh terminator, so the buffer is a
// valid string after every call.
void
growable_append (const char *s, size_t l, void *opaque)
{
  growable_string *g = static_cast<growable_string *> (opaque);
  if (g->allocation_failure)
    return;
  size_t need = g->len + l + 1;
  if (need > g->alc)
    growable_resize (g, need);
  if (g->allocation_failure)
    return;
  memcpy (g->buf + g->len, s, l);
  g->len += l;
  g->buf[g->len] = '\0';
}

enum name_class
{
  NAME_MANGLED,
  NAME_GLOBAL_CTORS,
  NAME_GLOBAL_DTORS,
  NAME_TYPE,
};

// Handles what follows a global constructor or destructor prefix: a nested "_Z" name is parsed,
// and anything else is kept as plain text in a node from the pool. Null when the pool is full or
// the inner name fails.
demangle_node *
parse_global_xtors (demangle_parse_state *st, int kind)
{
  // The prefix is 11 characters: "_GLOBAL_" is 8, then the separator, the letter D or I, and an
  // underscore.
  st->n = st->s + 11;
  demangle_node *inner;
  if (st->send - st->n >= 2 && st->n[0] == '_' && st->n[1] == 'Z')
    inner = cxx_demangle_parse_name (st, 0);
  else
    {
      if (st->next_comp >= st->num_comps)
        return nullptr;
      demangle_node *p = &st->comps[st->next_comp++];
      ptrdiff_t rest = st->send - st->n;
      if (rest > INT32_MAX || !cxx_demangle_fill_name (p, st->n, (int) rest))
        return nullptr;
      inner = p;
    }
  demangle_node *dc = inner ? cxx_demangle_make_node (st, kind, inner, nullptr) : nullptr;
  // Counts the whole text as read, so the caller's check for unread characters does not refuse the
  // name.
  st->n = st->send;
  return dc;
}
}

// Returns 0 when the name is not recognised, is too long, cannot be parsed or memory runs out;
// otherwise the printer's own result.
int
cxx_demangle_callback (const char *mangled, unsigned options, demangle_callback callback,
                       void *opaque)
{
  if (!mangled || !callback)
    return 0;

  name_class type;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    type = NAME_MANGLED;
  else if (strncmp (mangled, "_GLOBAL_", 8) == 0
           && (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$')
           && (mangled[9] == 'D' || mangled[9] == 'I') && mangled[10] == '_')
    type = mangled[9] == 'I' ? NAME_GLOBAL_CTORS : NAME_GLOBAL_DTORS;
  else if (options & DEMANGLE_TYPES)
    type = NAME_TYPE;
  else
    return 0;

  size_t len = strlen (mangled);
  if ((options & DEMANGLE_NO_RECURSE_LIMIT) == 0 && len > NAME_LENGTH_LIMIT)
    return 0;

  demangle_parse_state st;
  // This first setup only supplies the array sizes; the loop sets the state up again for each
  // attempt.
  cxx_demangle_state_init (mangled, options, len, &st);
  demangle_node inline_nodes[INLINE_NODES];
  demangle_node *inline_subs[INLINE_SUBS];
  demangle_node *comps = inline_nodes;
  demangle_node **subs = inline_subs;
  if (st.num_comps > INLINE_NODES)
    comps = static_cast<demangle_node *> (malloc ((size_t) st.num_comps * sizeof *comps));
  if (st.num_subs > INLINE_SUBS)
    subs = static_cast<demangle_node **> (malloc ((size_t) st.num_subs * sizeof *subs));

  int status = 0;
  if (comps && subs)
    {
      // The first attempt runs with 1. If it fails and the parser has left -1 in the state, the
      // name is parsed again from the start with 0, reusing the same arrays.
      int unresolved_name_state = 1;
      demangle_node *dc;
      for (;;)
        {
          cxx_demangle_state_init (mangled, options, len, &st);
          st.comps = comps;
          st.subs = subs;
          st.unresolved_name_state = unresolved_name_state;
          switch (type)
            {
            case NAME_MANGLED:
              dc = cxx_demangle_parse_name (&st, 1);
              break;
            case NAME_TYPE:
              dc = cxx_demangle_parse_type (&st);
              break;
            case NAME_GLOBAL_CTORS:
              dc = parse_global_xtors (&st, DN_GLOBAL_CONSTRUCTORS);
              break;
            default:
              dc = parse_global_xtors (&st, DN_GLOBAL_DESTRUCTORS);
              break;
            }
          // With the parameters wanted, all of the name must be read.
          if ((options & DEMANGLE_PARAMS) && st.n < st.send)
            dc = nullptr;
          // Try the older mangling of unresolved names.
          if (!dc && st.unresolved_name_state == -1)
            {
              unresolved_name_state = 0;
              continue;
            }
          break;
        }
      // The tree lies in the node pool, so it is printed before the arrays are freed.
      if (dc)
        status = cxx_demangle_print_callback (options, dc, callback, opaque);
    }

  if (comps != inline_nodes)
    free (comps);
  if (subs != inline_subs)
    free (subs);
  return status;
}

// DEMANGLE_TYPES is not passed, so bare types are refused, and the length limit applies.
int
java_demangle_callback (const char *mangled, demangle_callback callback, void *opaque)
{
  return cxx_demangle_callback (mangled, DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX,
                                callback, opaque);
}

// The caller frees the returned string. Text gathered before a failed print is discarded, and
// running out of memory while appending also gives null.
char *
cxx_demangle (const char *mangled, unsigned options)
{
  growable_string g = { nullptr, 0, 0, 0 };
  if (!cxx_demangle_callback (mangled, options, growable_append, &g))
    {
      free (g.buf);
      return nullptr;
    }
  return g.buf;
}

char *
java_demangle (const char *mangled)
{
  return cxx_demangle (mangled, DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX);
}

// Prints a tree the caller already has. ALLOCATED, which may be null, tells the outcomes apart: 0
// for a failed print, 1 for exhausted memory, otherwise the buffer's capacity, not the text's
// length. An estimate of 20 starts the buffer at 32 bytes; zero or less leaves allocation to the
// first piece.
char *
cxx_demangle_render (unsigned options, demangle_node *tree, int estimate, size_t *allocated)
{
  growable_string g = { nullptr, 0, 0, 0 };
  if (estimate > 0)
    growable_resize (&g, (size_t) estimate);
  if (!cxx_demangle_print_callback (options, tree, growable_append, &g))
    {
      free (g.buf);
      if (allocated)
        *allocated = 0;
      return nullptr;
    }
  if (allocated)
    *allocated = g.allocation_failure ? 1 : g.alc;
  return g.buf;
}
