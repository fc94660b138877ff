// The component interface of the Itanium demangler: a mangled name parsed
// into a tree its caller walks itself (the stabs reader takes argument types
// from it), and builders for trees made by hand.
#include <cstdlib>
#include <cstring>

#include "cxx-node.h"

// Parses a "_Z" name as a name even when DEMANGLE_TYPES is set; other text is taken as a type, and
// only with that option. On success the caller gets the node array through STORAGE and releases it
// with free once done with the tree. On failure both the result and STORAGE are null.
demangle_node *
cxx_demangle_components (const char *mangled, unsigned options, void **storage)
{
  *storage = nullptr;
  if (mangled == nullptr)
    return nullptr;
  bool is_type;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    is_type = false;
  else if ((options & DEMANGLE_TYPES) != 0)
    is_type = true;
  else
    return nullptr;

  demangle_parse_state st;
  cxx_demangle_state_init (mangled, options, strlen (mangled), &st);
  // The extra byte keeps the request above zero, so a null result means only that memory ran out.
  auto *comps = static_cast<demangle_node *> (malloc ((size_t) st.num_comps * sizeof (demangle_node) + 1));
  auto **subs = static_cast<demangle_node **> (malloc ((size_t) st.num_subs * sizeof (demangle_node *) + 1));
  if (comps == nullptr || subs == nullptr)
    {
      free (comps);
      free (subs);
      return nullptr;
    }
  st.comps = comps;
  st.subs = subs;
  demangle_node *root = is_type ? cxx_demangle_parse_type (&st) : cxx_demangle_parse_name (&st, 1);
  // The substitution table serves the parser alone, so it goes here on success and failure alike.
  free (subs);
  // With the parameters wanted, all of the name must have been read.
  if ((options & DEMANGLE_PARAMS) != 0 && st.n < st.send)
    root = nullptr;
  if (root == nullptr)
    {
      free (comps);
      return nullptr;
    }
  *storage = comps;
  return root;
}

namespace
{
// The kinds a hand-built node may take: those with a left operand only, and
// those with both.
bool
takes_left_only (int kind)
{
  switch (kind)
    {
    case 9:
    case 10:
    case 12 ... 19:
    case 22:
    case 25 ... 30:
    case 35 ... 39:
    case 41:
    case 53:
    case 54:
      return true;
    default:
      return false;
    }
}

bool
takes_both (int kind)
{
  switch (kind)
    {
    case 1 ... 4:
    case 11:
    case 34:
    case 42 ... 44:
    case 47:
    case 48:
    case 56 ... 63:
      return true;
    default:
      return false;
    }
}
}  // namespace

// Returns 1 once the node is filled. It returns 0 and leaves the node untouched for a kind in
// neither list, such as 5, or for a left-only kind such as 9 given a right operand. A null left
// operand is accepted.
int
cxx_demangle_set_node (demangle_node *node, int kind, demangle_node *left, demangle_node *right)
{
  if (node == nullptr || kind < 0 || kind >= 64)
    return 0;
  if (takes_left_only (kind))
    {
      if (right != nullptr)
        return 0;
    }
  else if (!takes_both (kind))
    return 0;
  node->kind = kind;
  node->u.pair.left = left;
  node->u.pair.right = right;
  node->print_guard = 0;
  node->count_guard = 0;
  return 1;
}

// Matches the whole spelling: lengths are compared first, so a prefix of an entry does not count.
// The node points at the table entry and keeps no pointer to NAME.
int
cxx_demangle_set_builtin_node (demangle_node *node, const char *name)
{
  if (node == nullptr || name == nullptr)
    return 0;
  size_t length = strlen (name);
  for (const demangle_builtin_info &entry : demangle_builtin_table)
    if (entry.name != nullptr && (size_t) entry.len == length && memcmp (name, entry.name, length) == 0)
      {
        node->kind = DN_BUILTIN_TYPE;
        node->u.builtin = &entry;
        node->print_guard = 0;
        node->count_guard = 0;
        return 1;
      }
  return 0;
}

// The spelling alone does not settle the operator, since C++ has both a unary and a binary minus;
// ARGS must match the entry's operand count as well.
int
cxx_demangle_set_operator_node (demangle_node *node, const char *name, int args)
{
  if (node == nullptr || name == nullptr)
    return 0;
  size_t length = strlen (name);
  for (int i = 0; i < DEMANGLE_OPERATOR_COUNT; i++)
    {
      const demangle_operator_info &entry = demangle_operator_table[i];
      if ((size_t) entry.len == length && entry.args == args && memcmp (name, entry.name, length) == 0)
        {
          node->kind = DN_OPERATOR;
          node->u.oper = &entry;
          node->print_guard = 0;
          node->count_guard = 0;
          return 1;
        }
    }
  return 0;
}
