// The Itanium C++ demangler's printer: walks a tree of cxx-node.h and
// writes C++ (or Java-style) text through a 256-byte buffer into the
// caller's callback.
//
// C++ declarators print inside out ("int (*) [10]"), so type modifiers wait
// on a modifier stack until the declarator they wrap is printed; template
// parameters print as the arguments of the innermost template on the
// template stack. Trees can share subtrees (substitutions) and refer back
// through template parameters, so the printer guards every node against a
// third entry on one path, bounds its depth, and bounds its total work so
// that shared subtrees cannot make it run for exponential time.
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "demangle/cxx-node.h"

namespace
{
using node = demangle_node;

// Depth of nested node printing; deeper trees fail.
constexpr int PRINT_DEPTH_LIMIT = 1024;
// Depth below which the counting pass does not descend.
constexpr int COUNT_DEPTH_LIMIT = 1024;
// Nodes entered plus characters written, over which a print fails: a base
// plus an allowance per node of the tree, far beyond any real name, reached
// only by trees whose shared subtrees multiply the output.
constexpr uint64_t PRINT_WORK_BASE = uint64_t (1) << 22;
constexpr uint64_t PRINT_WORK_PER_NODE = 256;

struct print_template
{
  print_template *next;
  const node *template_decl;
};

struct modifier_entry
{
  modifier_entry *next;
  node *mod;
  int printed;
  print_template *templates;
};

struct component_stack
{
  const node *dc;
  const component_stack *parent;
};

struct saved_scope
{
  const node *container;
  print_template *templates;
};

// Storage for the copies of template stacks kept with the saved scopes: a
// small block in the frame, then heap blocks that never move (the copies
// are linked to each other).
struct template_block
{
  template_block *next;
  int used;
  print_template items[256];
};

constexpr int INLINE_SCOPES = 16;
constexpr int INLINE_TEMPLATES = 64;

struct print_state
{
  char buf[256];
  size_t len;
  char last_char;
  demangle_callback callback;
  void *opaque;
  unsigned long flush_count;
  print_template *templates;
  modifier_entry *modifiers;
  int failure;
  int recursion;
  int lambda_tpl_parms;
  int pack_index;
  const component_stack *components;
  saved_scope *saved_scopes;
  int next_saved_scope;
  int num_saved_scopes;
  int scopes_capacity;
  uint64_t next_copy_template;
  uint64_t num_copy_templates;
  int inline_templates_used;
  template_block *blocks;
  const node *current_template;
  uint64_t work;
  uint64_t work_limit;
  uint64_t counted;  // node visits of the counting pass
  saved_scope inline_scopes[INLINE_SCOPES];
  print_template inline_templates[INLINE_TEMPLATES];
};

void print_node (print_state *ps, unsigned options, node *dc);

inline node *
left (const node *n)
{
  return demangle_left (n);
}

inline node *
right (const node *n)
{
  return demangle_right (n);
}

inline void
set_left (node *n, node *v)
{
  n->u.pair.left = v;
}

inline void
set_right (node *n, node *v)
{
  n->u.pair.right = v;
}

inline bool
failed (const print_state *ps)
{
  return ps->failure != 0;
}

inline void
fail (print_state *ps)
{
  ps->failure = 1;
}

void
flush (print_state *ps)
{
  ps->buf[ps->len] = '\0';
  ps->callback (ps->buf, ps->len, ps->opaque);
  ps->len = 0;
  ps->flush_count++;
}

inline void
append_char (print_state *ps, char c)
{
  if (ps->len == sizeof ps->buf - 1)
    flush (ps);
  ps->buf[ps->len++] = c;
  ps->last_char = c;
  ps->work++;
}

void
append_buffer (print_state *ps, const char *s, size_t len)
{
  for (size_t i = 0; i < len; i++)
    append_char (ps, s[i]);
}

void
append_string (print_state *ps, const char *s)
{
  append_buffer (ps, s, strlen (s));
}

void
append_num (print_state *ps, int64_t value)
{
  int v = (int) value;  // printed as an int
  char tmp[16];
  int n = 0;
  unsigned u = v < 0 ? 0u - (unsigned) v : (unsigned) v;
  do
    {
      tmp[n++] = (char) ('0' + u % 10);
      u /= 10;
    }
  while (u);
  if (v < 0)
    append_char (ps, '-');
  while (n > 0)
    append_char (ps, tmp[--n]);
}

inline char
last_char (const print_state *ps)
{
  return ps->last_char;
}

const char *
operator_code (const node *op)
{
  return op && op->kind == DN_OPERATOR ? op->u.oper->code : "";
}

bool
is_new_cast (const node *op)
{
  const char *code = operator_code (op);
  return code[1] == 'c' && (code[0] == 'd' || code[0] == 's' || code[0] == 'c' || code[0] == 'r');
}

// Java names spell characters as "__U" + hex digits + "_".
void
print_java_identifier (print_state *ps, const char *name, int len)
{
  const char *end = name + len;
  for (const char *p = name; p < end; ++p)
    {
      if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U')
        {
          unsigned long c = 0;
          const char *q;
          for (q = p + 3; q < end; ++q)
            {
              int dig = char_hex_value (*q);
              if (!char_is_xdigit (*q))
                break;
              if (c < 256)
                c = c * 16 + dig;
            }
          if (q < end && *q == '_' && c < 256)
            {
              append_char (ps, (char) c);
              p = q;
              continue;
            }
        }
      append_char (ps, *p);
    }
}

// The counting pass: templates and references to template parameters,
// which size the saved scopes and their template copies.
void
count_templates_scopes (print_state *ps, node *dc, int depth)
{
  if (!dc || dc->count_guard > 1 || depth > COUNT_DEPTH_LIMIT)
    return;
  ++dc->count_guard;
  ++ps->counted;
  switch (dc->kind)
    {
    case DN_NAME:
    case DN_TEMPLATE_PARAM:
    case DN_FUNCTION_PARAM:
    case DN_SUB_STD:
    case DN_BUILTIN_TYPE:
    case DN_FIXED_TYPE:
    case DN_OPERATOR:
    case DN_CHARACTER:
    case DN_NUMBER:
    case DN_UNNAMED_TYPE:
    case DN_STRUCTURED_BINDING:
    case DN_MODULE_NAME:
    case DN_MODULE_PARTITION:
    case DN_MODULE_INIT:
    case DN_TEMPLATE_HEAD:
    case DN_TEMPLATE_TYPE_PARM:
    case DN_TEMPLATE_NON_TYPE_PARM:
    case DN_TEMPLATE_TEMPLATE_PARM:
    case DN_TEMPLATE_PACK_PARM:
    case DN_EXTENDED_BUILTIN_TYPE:
      return;
    case DN_CTOR:
    case DN_DTOR:
      count_templates_scopes (ps, dc->u.xtor.name, depth + 1);
      return;
    case DN_EXTENDED_OPERATOR:
      count_templates_scopes (ps, dc->u.ext_oper.name, depth + 1);
      return;
    case DN_LAMBDA:
    case DN_DEFAULT_ARG:
      count_templates_scopes (ps, dc->u.unary_num.sub, depth + 1);
      return;
    case DN_GLOBAL_CONSTRUCTORS:
    case DN_GLOBAL_DESTRUCTORS:
    case DN_MODULE_ENTITY:
    case DN_FRIEND:
      count_templates_scopes (ps, left (dc), depth + 1);
      return;
    case DN_TEMPLATE:
      ps->num_copy_templates++;
      break;
    case DN_REFERENCE:
    case DN_RVALUE_REFERENCE:
      if (left (dc) && left (dc)->kind == DN_TEMPLATE_PARAM)
        ps->num_saved_scopes++;
      break;
    default:
      if (dc->kind < 0 || dc->kind >= DN_KIND_COUNT)
        return;
      break;
    }
  count_templates_scopes (ps, left (dc), depth + 1);
  count_templates_scopes (ps, right (dc), depth + 1);
}

print_template *
new_template_copy (print_state *ps)
{
  if (ps->next_copy_template >= ps->num_copy_templates)
    return nullptr;
  ps->next_copy_template++;
  if (ps->inline_templates_used < INLINE_TEMPLATES)
    return &ps->inline_templates[ps->inline_templates_used++];
  template_block *b = ps->blocks;
  if (!b || b->used == (int) (sizeof b->items / sizeof b->items[0]))
    {
      b = static_cast<template_block *> (malloc (sizeof *b));
      if (!b)
        return nullptr;
      b->next = ps->blocks;
      b->used = 0;
      ps->blocks = b;
    }
  return &b->items[b->used++];
}

// Keeps CONTAINER's template stack for later meetings of it.
void
save_scope (print_state *ps, const node *container)
{
  if (ps->next_saved_scope >= ps->num_saved_scopes)
    {
      fail (ps);
      return;
    }
  if (ps->next_saved_scope == ps->scopes_capacity)
    {
      int cap = ps->scopes_capacity * 2;
      saved_scope *s;
      if (ps->saved_scopes == ps->inline_scopes)
        {
          s = static_cast<saved_scope *> (malloc ((size_t) cap * sizeof *s));
          if (s)
            memcpy (s, ps->inline_scopes, sizeof ps->inline_scopes);
        }
      else
        s = static_cast<saved_scope *> (realloc (ps->saved_scopes, (size_t) cap * sizeof *s));
      if (!s)
        {
          fail (ps);
          return;
        }
      ps->saved_scopes = s;
      ps->scopes_capacity = cap;
    }
  saved_scope *scope = &ps->saved_scopes[ps->next_saved_scope++];
  scope->container = container;
  print_template **link = &scope->templates;
  for (print_template *src = ps->templates; src; src = src->next)
    {
      print_template *dst = new_template_copy (ps);
      if (!dst)
        {
          *link = nullptr;
          fail (ps);
          return;
        }
      dst->template_decl = src->template_decl;
      *link = dst;
      link = &dst->next;
    }
  *link = nullptr;
}

saved_scope *
get_saved_scope (print_state *ps, const node *container)
{
  for (int i = 0; i < ps->next_saved_scope; i++)
    if (ps->saved_scopes[i].container == container)
      return &ps->saved_scopes[i];
  return nullptr;
}

// Element I of an argument list; the whole list for a negative I.
node *
index_template_argument (node *args, int i)
{
  if (i < 0)
    return args;
  node *a;
  for (a = args; a; a = right (a))
    {
      if (a->kind != DN_TEMPLATE_ARGLIST)
        return nullptr;
      if (i <= 0)
        break;
      --i;
    }
  if (i != 0 || !a)
    return nullptr;
  return left (a);
}

node *
lookup_template_argument (print_state *ps, const node *dc)
{
  if (!ps->templates || !ps->templates->template_decl)
    {
      fail (ps);
      return nullptr;
    }
  int64_t index = dc->u.number;
  if (index > INT_MAX)
    return nullptr;
  return index_template_argument (right (ps->templates->template_decl), (int) index);
}

// The argument pack a pack expansion's pattern refers to.
node *
find_pack (print_state *ps, const node *dc, int depth)
{
  if (!dc || failed (ps))
    return nullptr;
  if (depth > PRINT_DEPTH_LIMIT || ++ps->work > ps->work_limit)
    {
      fail (ps);
      return nullptr;
    }
  switch (dc->kind)
    {
    case DN_TEMPLATE_PARAM:
      {
        node *a = lookup_template_argument (ps, dc);
        if (a && a->kind == DN_TEMPLATE_ARGLIST)
          return a;
        return nullptr;
      }
    case DN_PACK_EXPANSION:
    case DN_LAMBDA:
    case DN_NAME:
    case DN_TAGGED_NAME:
    case DN_OPERATOR:
    case DN_BUILTIN_TYPE:
    case DN_EXTENDED_BUILTIN_TYPE:
    case DN_SUB_STD:
    case DN_CHARACTER:
    case DN_FUNCTION_PARAM:
    case DN_UNNAMED_TYPE:
    case DN_FIXED_TYPE:
    case DN_DEFAULT_ARG:
    case DN_NUMBER:
      return nullptr;
    case DN_EXTENDED_OPERATOR:
      return find_pack (ps, dc->u.ext_oper.name, depth + 1);
    case DN_CTOR:
    case DN_DTOR:
      return find_pack (ps, dc->u.xtor.name, depth + 1);
    default:
      {
        node *a = find_pack (ps, left (dc), depth + 1);
        if (a)
          return a;
        return find_pack (ps, right (dc), depth + 1);
      }
    }
}

int
pack_length (const node *dc)
{
  int count = 0;
  while (dc && dc->kind == DN_TEMPLATE_ARGLIST && left (dc))
    {
      ++count;
      dc = right (dc);
    }
  return count;
}

// The length of an argument list, each pack expansion counting as its
// pack's length.
int
args_length (print_state *ps, const node *dc)
{
  int count = 0;
  for (; dc && dc->kind == DN_TEMPLATE_ARGLIST; dc = right (dc))
    {
      node *elt = left (dc);
      if (!elt)
        break;
      if (elt->kind == DN_PACK_EXPANSION)
        count += pack_length (find_pack (ps, left (elt), 0));
      else
        ++count;
    }
  return count;
}

void
print_subexpr (print_state *ps, unsigned options, node *dc)
{
  if (!dc)
    {
      fail (ps);
      return;
    }
  bool simple = dc->kind == DN_NAME || dc->kind == DN_QUAL_NAME
                || dc->kind == DN_INITIALIZER_LIST || dc->kind == DN_FUNCTION_PARAM;
  if (!simple)
    append_char (ps, '(');
  print_node (ps, options, dc);
  if (!simple)
    append_char (ps, ')');
}

void
print_expr_op (print_state *ps, unsigned options, node *dc)
{
  if (dc && dc->kind == DN_OPERATOR)
    append_buffer (ps, dc->u.oper->name, dc->u.oper->len);
  else
    print_node (ps, options, dc);
}

void print_mod_list (print_state *ps, unsigned options, modifier_entry *mods, bool suffix);

void
print_mod (print_state *ps, unsigned options, node *mod)
{
  switch (mod->kind)
    {
    case DN_RESTRICT:
    case DN_RESTRICT_THIS:
      append_string (ps, " restrict");
      return;
    case DN_VOLATILE:
    case DN_VOLATILE_THIS:
      append_string (ps, " volatile");
      return;
    case DN_CONST:
    case DN_CONST_THIS:
      append_string (ps, " const");
      return;
    case DN_TRANSACTION_SAFE:
      append_string (ps, " transaction_safe");
      return;
    case DN_NOEXCEPT:
      append_string (ps, " noexcept");
      if (right (mod))
        {
          append_char (ps, '(');
          print_node (ps, options, right (mod));
          append_char (ps, ')');
        }
      return;
    case DN_THROW_SPEC:
      append_string (ps, " throw");
      if (right (mod))
        {
          append_char (ps, '(');
          print_node (ps, options, right (mod));
          append_char (ps, ')');
        }
      return;
    case DN_VENDOR_TYPE_QUAL:
      append_char (ps, ' ');
      print_node (ps, options, right (mod));
      return;
    case DN_POINTER:
      // Java has no pointer symbol.
      if ((options & DEMANGLE_JAVA) == 0)
        append_char (ps, '*');
      return;
    case DN_REFERENCE_THIS:
      append_string (ps, " &");
      return;
    case DN_REFERENCE:
      append_char (ps, '&');
      return;
    case DN_RVALUE_REFERENCE_THIS:
      append_string (ps, " &&");
      return;
    case DN_RVALUE_REFERENCE:
      append_string (ps, "&&");
      return;
    case DN_XOBJ_MEMBER_FN:
      return;
    case DN_COMPLEX:
      append_string (ps, " _Complex");
      return;
    case DN_IMAGINARY:
      append_string (ps, " _Imaginary");
      return;
    case DN_PTRMEM_TYPE:
      if (last_char (ps) != '(')
        append_char (ps, ' ');
      print_node (ps, options, left (mod));
      append_string (ps, "::*");
      return;
    case DN_TYPED_NAME:
      print_node (ps, options, left (mod));
      return;
    case DN_VECTOR_TYPE:
      append_string (ps, " __vector(");
      print_node (ps, options, left (mod));
      append_char (ps, ')');
      return;
    default:
      // Anything else does not wait on the modifier stack.
      print_node (ps, options, mod);
      return;
    }
}

void
print_function_type (print_state *ps, unsigned options, node *dc, modifier_entry *mods)
{
  bool need_paren = false, need_space = false, xobj = false;
  for (modifier_entry *p = mods; p; p = p->next)
    {
      if (p->printed)
        break;
      switch (p->mod->kind)
        {
        case DN_POINTER:
        case DN_REFERENCE:
        case DN_RVALUE_REFERENCE:
          need_paren = true;
          break;
        case DN_RESTRICT:
        case DN_VOLATILE:
        case DN_CONST:
        case DN_VENDOR_TYPE_QUAL:
        case DN_COMPLEX:
        case DN_IMAGINARY:
        case DN_PTRMEM_TYPE:
          need_space = true;
          need_paren = true;
          break;
        case DN_XOBJ_MEMBER_FN:
          xobj = true;
          break;
        default:
          break;
        }
      if (need_paren)
        break;
    }

  if (need_paren)
    {
      if (!need_space && last_char (ps) != '(' && last_char (ps) != '*')
        need_space = true;
      if (need_space && last_char (ps) != ' ')
        append_char (ps, ' ');
      append_char (ps, '(');
    }

  modifier_entry *hold = ps->modifiers;
  ps->modifiers = nullptr;
  print_mod_list (ps, options, mods, false);
  if (need_paren)
    append_char (ps, ')');
  append_char (ps, '(');
  if (xobj)
    append_string (ps, "this ");
  if (right (dc))
    print_node (ps, options, right (dc));
  append_char (ps, ')');
  print_mod_list (ps, options, mods, true);
  ps->modifiers = hold;
}

void
print_array_type (print_state *ps, unsigned options, node *dc, modifier_entry *mods)
{
  bool need_space = true;
  if (mods)
    {
      bool need_paren = false;
      for (modifier_entry *p = mods; p; p = p->next)
        {
          if (!p->printed)
            {
              if (p->mod->kind == DN_ARRAY_TYPE)
                need_space = false;
              else
                {
                  need_paren = true;
                  need_space = true;
                }
              break;
            }
        }
      if (need_paren)
        append_string (ps, " (");
      print_mod_list (ps, options, mods, false);
      if (need_paren)
        append_char (ps, ')');
    }
  if (need_space)
    append_char (ps, ' ');
  append_char (ps, '[');
  if (left (dc))
    print_node (ps, options, left (dc));
  append_char (ps, ']');
}

void
print_qual_separator (print_state *ps, unsigned options)
{
  if ((options & DEMANGLE_JAVA) == 0)
    append_string (ps, "::");
  else
    append_char (ps, '.');
}

// Prints the waiting modifiers, innermost first; function qualifiers only
// when SUFFIX asks for them (they follow the parameter list).
void
print_mod_list (print_state *ps, unsigned options, modifier_entry *mods, bool suffix)
{
  for (; mods && !failed (ps); mods = mods->next)
    {
      if (mods->printed || (!suffix && demangle_is_fnqual (mods->mod->kind)))
        continue;
      mods->printed = 1;
      print_template *hold_dpt = ps->templates;
      ps->templates = mods->templates;
      node *mod = mods->mod;
      if (mod->kind == DN_FUNCTION_TYPE)
        {
          print_function_type (ps, options, mod, mods->next);
          ps->templates = hold_dpt;
          return;
        }
      if (mod->kind == DN_ARRAY_TYPE)
        {
          print_array_type (ps, options, mod, mods->next);
          ps->templates = hold_dpt;
          return;
        }
      if (mod->kind == DN_LOCAL_NAME)
        {
          // The qualifiers of the entity were taken off already; the
          // function part sees no modifiers.
          modifier_entry *hold_modifiers = ps->modifiers;
          ps->modifiers = nullptr;
          print_node (ps, options, left (mod));
          ps->modifiers = hold_modifiers;
          print_qual_separator (ps, options);
          node *dc = right (mod);
          if (dc && dc->kind == DN_DEFAULT_ARG)
            {
              append_string (ps, "{default arg#");
              append_num (ps, (int64_t) dc->u.unary_num.num + 1);
              append_string (ps, "}::");
              dc = dc->u.unary_num.sub;
            }
          while (dc && demangle_is_fnqual (dc->kind))
            dc = left (dc);
          print_node (ps, options, dc);
          ps->templates = hold_dpt;
          return;
        }
      print_mod (ps, options, mod);
      ps->templates = hold_dpt;
    }
}

void
print_lambda_parm_name (print_state *ps, int kind, int index)
{
  const char *str;
  switch (kind)
    {
    case DN_TEMPLATE_TYPE_PARM: str = "$T"; break;
    case DN_TEMPLATE_NON_TYPE_PARM: str = "$N"; break;
    case DN_TEMPLATE_TEMPLATE_PARM: str = "$TT"; break;
    default:
      fail (ps);
      str = "";
      break;
    }
  append_string (ps, str);
  append_num (ps, index);
}

void
print_typed_name (print_state *ps, unsigned options, node *dc)
{
  // The name travels down to the function type as a modifier, so that it
  // prints in the declarator's place, and so do its function qualifiers,
  // which print after the parameters.
  modifier_entry adpm[4];
  print_template dpt;
  modifier_entry *hold_modifiers = ps->modifiers;
  ps->modifiers = nullptr;
  unsigned i = 0;
  node *typed_name = left (dc);
  while (typed_name)
    {
      if (i >= 4)
        {
          fail (ps);
          return;
        }
      adpm[i].next = ps->modifiers;
      ps->modifiers = &adpm[i];
      adpm[i].mod = typed_name;
      adpm[i].printed = 0;
      adpm[i].templates = ps->templates;
      ++i;
      if (!demangle_is_fnqual (typed_name->kind))
        break;
      typed_name = left (typed_name);
    }
  if (!typed_name)
    {
      fail (ps);
      return;
    }

  // A class local to a function: qualifiers on its entity apply here.
  if (typed_name->kind == DN_LOCAL_NAME)
    {
      typed_name = right (typed_name);
      if (typed_name && typed_name->kind == DN_DEFAULT_ARG)
        typed_name = typed_name->u.unary_num.sub;
      while (typed_name && demangle_is_fnqual (typed_name->kind))
        {
          if (i >= 4)
            {
              fail (ps);
              return;
            }
          adpm[i] = adpm[i - 1];
          adpm[i].next = &adpm[i - 1];
          ps->modifiers = &adpm[i];
          adpm[i - 1].mod = typed_name;
          adpm[i - 1].printed = 0;
          adpm[i - 1].templates = ps->templates;
          ++i;
          typed_name = left (typed_name);
        }
      if (!typed_name)
        {
          fail (ps);
          return;
        }
    }

  // A template's arguments apply to the function type too.
  bool is_template = typed_name->kind == DN_TEMPLATE;
  if (is_template)
    {
      dpt.next = ps->templates;
      ps->templates = &dpt;
      dpt.template_decl = typed_name;
      // A requirement is mangled with the template arguments but prints
      // after the parameters; the argument lookup wants the plain list.
      node *tmpl_args = right (typed_name);
      if (tmpl_args && tmpl_args->kind == DN_CONSTRAINTS)
        {
          set_right (typed_name, left (tmpl_args));
          set_left (tmpl_args, right (dc));
          set_right (dc, tmpl_args);
        }
    }

  print_node (ps, options, right (dc));

  if (is_template)
    ps->templates = dpt.next;

  while (i > 0)
    {
      --i;
      if (!adpm[i].printed)
        {
          append_char (ps, ' ');
          print_mod (ps, options, adpm[i].mod);
        }
    }
  ps->modifiers = hold_modifiers;
}

void
print_array_node (print_state *ps, unsigned options, node *dc)
{
  // The qualifiers waiting above an array apply to its elements: move
  // them below the array.
  modifier_entry adpm[4];
  modifier_entry *hold_modifiers = ps->modifiers;
  adpm[0].next = hold_modifiers;
  ps->modifiers = &adpm[0];
  adpm[0].mod = dc;
  adpm[0].printed = 0;
  adpm[0].templates = ps->templates;
  unsigned i = 1;
  for (modifier_entry *p = hold_modifiers;
       p && (p->mod->kind == DN_RESTRICT || p->mod->kind == DN_VOLATILE || p->mod->kind == DN_CONST);
       p = p->next)
    {
      if (!p->printed)
        {
          if (i >= 4)
            {
              fail (ps);
              return;
            }
          adpm[i] = *p;
          adpm[i].next = ps->modifiers;
          ps->modifiers = &adpm[i];
          p->printed = 1;
          ++i;
        }
    }
  print_node (ps, options, right (dc));
  ps->modifiers = hold_modifiers;
  if (adpm[0].printed)
    return;
  while (i > 1)
    {
      --i;
      print_mod (ps, options, adpm[i].mod);
    }
  print_array_type (ps, options, dc, ps->modifiers);
}

void
print_function_node (print_state *ps, unsigned options, node *dc)
{
  unsigned inner = options & ~(DEMANGLE_RET_POSTFIX | DEMANGLE_RET_DROP);
  if (options & DEMANGLE_RET_POSTFIX)
    {
      print_function_type (ps, inner, dc, ps->modifiers);
      if (left (dc))
        print_node (ps, inner, left (dc));
      return;
    }
  if (left (dc) && (options & DEMANGLE_RET_DROP) == 0)
    {
      // The function waits as a modifier, so that a declarator inside the
      // return type (a pointer to function) wraps it.
      modifier_entry dpm;
      dpm.next = ps->modifiers;
      ps->modifiers = &dpm;
      dpm.mod = dc;
      dpm.printed = 0;
      dpm.templates = ps->templates;
      print_node (ps, inner, left (dc));
      ps->modifiers = dpm.next;
      if (dpm.printed)
        return;
      append_char (ps, ' ');
    }
  print_function_type (ps, inner, dc, ps->modifiers);
}

// Modifier kinds: the inner type first, then the modifier unless the inner
// type's declarator printed it. References to template parameters collapse.
void
print_modifier_node (print_state *ps, unsigned options, node *dc)
{
  node *mod_inner = nullptr;
  print_template *saved_templates = nullptr;
  bool need_template_restore = false;

  if (dc->kind == DN_RESTRICT || dc->kind == DN_VOLATILE || dc->kind == DN_CONST)
    {
      // An array may have put the same qualifier on the stack already.
      for (modifier_entry *p = ps->modifiers; p; p = p->next)
        {
          if (p->printed)
            continue;
          if (p->mod->kind != DN_RESTRICT && p->mod->kind != DN_VOLATILE
              && p->mod->kind != DN_CONST)
            break;
          if (p->mod->kind == dc->kind)
            {
              print_node (ps, options, left (dc));
              return;
            }
        }
    }
  else if (dc->kind == DN_REFERENCE || dc->kind == DN_RVALUE_REFERENCE)
    {
      node *sub = left (dc);
      if (!sub)
        {
          fail (ps);
          return;
        }
      if (!ps->lambda_tpl_parms && sub->kind == DN_TEMPLATE_PARAM)
        {
          saved_scope *scope = get_saved_scope (ps, sub);
          if (!scope)
            {
              // First meeting: keep the templates in force for when the
              // parameter is met again through a substitution.
              save_scope (ps, sub);
              if (failed (ps))
                return;
            }
          else
            {
              // Met again: outside the parameter and this node, print with
              // the templates of the first meeting.
              bool found = false;
              for (const component_stack *c = ps->components; c; c = c->parent)
                if (c->dc == sub || (c->dc == dc && c != ps->components))
                  {
                    found = true;
                    break;
                  }
              if (!found)
                {
                  saved_templates = ps->templates;
                  ps->templates = scope->templates;
                  need_template_restore = true;
                }
            }
          node *a = lookup_template_argument (ps, sub);
          if (a && a->kind == DN_TEMPLATE_ARGLIST)
            a = index_template_argument (a, ps->pack_index);
          if (!a)
            {
              if (need_template_restore)
                ps->templates = saved_templates;
              fail (ps);
              return;
            }
          sub = a;
        }
      // & & and && & give &, && && gives &&, & && gives &.
      if (sub->kind == DN_REFERENCE || sub->kind == dc->kind)
        dc = sub;
      else if (sub->kind == DN_RVALUE_REFERENCE)
        mod_inner = left (sub);
    }

  modifier_entry dpm;
  dpm.next = ps->modifiers;
  ps->modifiers = &dpm;
  dpm.mod = dc;
  dpm.printed = 0;
  dpm.templates = ps->templates;
  if (!mod_inner)
    mod_inner = left (dc);
  print_node (ps, options, mod_inner);
  if (!dpm.printed)
    print_mod (ps, options, dc);
  ps->modifiers = dpm.next;
  if (need_template_restore)
    ps->templates = saved_templates;
}

void
print_template_node (print_state *ps, unsigned options, node *dc)
{
  // A conversion operator in the name may need this template's arguments.
  const node *hold_current = ps->current_template;
  ps->current_template = dc;
  // The arguments are a scope of their own: no modifiers reach into them.
  modifier_entry *hold_dpm = ps->modifiers;
  ps->modifiers = nullptr;
  node *dcl = left (dc);
  if ((options & DEMANGLE_JAVA) && dcl && dcl->kind == DN_NAME && dcl->u.name.len == 6
      && strncmp (dcl->u.name.text, "JArray", 6) == 0)
    {
      print_node (ps, options, right (dc));
      append_string (ps, "[]");
    }
  else
    {
      print_node (ps, options, dcl);
      if (last_char (ps) == '<')
        append_char (ps, ' ');
      append_char (ps, '<');
      print_node (ps, options, right (dc));
      // "> >": two '>' in a row would read as a shift.
      if (last_char (ps) == '>')
        append_char (ps, ' ');
      append_char (ps, '>');
    }
  ps->modifiers = hold_dpm;
  ps->current_template = hold_current;
}

void
print_template_param (print_state *ps, unsigned options, node *dc)
{
  int64_t index = dc->u.number;
  if (ps->lambda_tpl_parms > index + 1)
    {
      // An explicit parameter of the lambda's template head.
      const node *a = ps->templates ? left (ps->templates->template_decl) : nullptr;
      for (int64_t c = index; a && c; c--)
        a = right (a);
      if (a && a->kind == DN_TEMPLATE_PACK_PARM)
        a = left (a);
      if (!a)
        fail (ps);
      else
        print_lambda_parm_name (ps, a->kind, (int) index);
      return;
    }
  if (ps->lambda_tpl_parms)
    {
      // An invented parameter of a generic lambda.
      append_string (ps, "auto:");
      append_num (ps, index + 1);
      return;
    }
  node *a = lookup_template_argument (ps, dc);
  if (a && a->kind == DN_TEMPLATE_ARGLIST)
    a = index_template_argument (a, ps->pack_index);
  if (!a)
    {
      fail (ps);
      return;
    }
  // The argument may itself name a parameter of an outer template.
  print_template *hold_dpt = ps->templates;
  ps->templates = hold_dpt->next;
  print_node (ps, options, a);
  ps->templates = hold_dpt;
}

void
print_lambda (print_state *ps, unsigned options, node *dc)
{
  append_string (ps, "{lambda");
  node *parms = dc->u.unary_num.sub;
  int saved_tpl_parms = ps->lambda_tpl_parms;
  ps->lambda_tpl_parms = 0;
  // A template head hangs on the template stack as if it were arguments.
  print_template dpt;
  dpt.template_decl = nullptr;
  dpt.next = ps->templates;
  ps->templates = &dpt;
  if (parms && parms->kind == DN_TEMPLATE_HEAD)
    {
      dpt.template_decl = parms;
      append_char (ps, '<');
      for (node *parm = left (parms); parm && !failed (ps); parm = right (parm))
        {
          if (ps->lambda_tpl_parms++)
            append_string (ps, ", ");
          print_node (ps, options, parm);
          append_char (ps, ' ');
          const node *named = parm;
          if (named->kind == DN_TEMPLATE_PACK_PARM)
            named = left (named);
          if (!named)
            {
              fail (ps);
              break;
            }
          print_lambda_parm_name (ps, named->kind, ps->lambda_tpl_parms - 1);
        }
      append_char (ps, '>');
      parms = right (parms);
    }
  ps->lambda_tpl_parms++;
  append_char (ps, '(');
  print_node (ps, options, parms);
  ps->lambda_tpl_parms = saved_tpl_parms;
  ps->templates = dpt.next;
  append_string (ps, ")#");
  append_num (ps, (int64_t) dc->u.unary_num.num + 1);
  append_char (ps, '}');
}

bool
maybe_print_fold (print_state *ps, unsigned options, node *dc)
{
  const char *fold_code = operator_code (left (dc));
  if (fold_code[0] != 'f')
    return false;
  node *ops = right (dc);
  node *op = left (ops);
  node *op1 = right (ops);
  node *op2 = nullptr;
  if (!op1)
    {
      fail (ps);
      return true;
    }
  if (op1->kind == DN_TRINARY_ARG2)
    {
      op2 = right (op1);
      op1 = left (op1);
    }
  // The whole pack.
  int save_idx = ps->pack_index;
  ps->pack_index = -1;
  switch (fold_code[1])
    {
    case 'l':
      append_string (ps, "(...");
      print_expr_op (ps, options, op);
      print_subexpr (ps, options, op1);
      append_char (ps, ')');
      break;
    case 'r':
      append_char (ps, '(');
      print_subexpr (ps, options, op1);
      print_expr_op (ps, options, op);
      append_string (ps, "...)");
      break;
    case 'L':
    case 'R':
      append_char (ps, '(');
      print_subexpr (ps, options, op1);
      print_expr_op (ps, options, op);
      append_string (ps, "...");
      print_expr_op (ps, options, op);
      print_subexpr (ps, options, op2);
      append_char (ps, ')');
      break;
    }
  ps->pack_index = save_idx;
  return true;
}

bool
is_designated_init (const node *dc)
{
  if (!dc || (dc->kind != DN_BINARY && dc->kind != DN_TRINARY))
    return false;
  const char *code = operator_code (left (dc));
  return code[0] == 'd' && (code[1] == 'i' || code[1] == 'x' || code[1] == 'X');
}

bool
maybe_print_designated_init (print_state *ps, unsigned options, node *dc)
{
  if (!is_designated_init (dc))
    return false;
  const char *code = operator_code (left (dc));
  node *operands = right (dc);
  node *op1 = left (operands);
  node *op2 = right (operands);
  if (code[1] == 'i')
    append_char (ps, '.');
  else
    append_char (ps, '[');
  print_node (ps, options, op1);
  if (code[1] == 'X')
    {
      append_string (ps, " ... ");
      print_node (ps, options, left (op2));
      op2 = right (op2);
    }
  if (code[1] != 'i')
    append_char (ps, ']');
  if (is_designated_init (op2))
    // Chained designators have no '=' between them.
    print_node (ps, options, op2);
  else
    {
      append_char (ps, '=');
      print_subexpr (ps, options, op2);
    }
  return true;
}

void
print_unary (print_state *ps, unsigned options, node *dc)
{
  node *op = left (dc);
  node *operand = right (dc);
  if (!op || !operand)
    {
      fail (ps);
      return;
    }
  const char *code = op->kind == DN_OPERATOR ? op->u.oper->code : nullptr;
  if (code)
    {
      if (strcmp (code, "ad") == 0)
        {
          // The address of a function: no parameter list.
          if (operand->kind == DN_TYPED_NAME && left (operand)
              && left (operand)->kind == DN_QUAL_NAME && right (operand)
              && right (operand)->kind == DN_FUNCTION_TYPE)
            operand = left (operand);
        }
      if (operand->kind == DN_BINARY_ARGS)
        {
          // A postfix ++ or --.
          print_subexpr (ps, options, left (operand));
          print_expr_op (ps, options, op);
          return;
        }
      if (strcmp (code, "sZ") == 0)
        {
          append_num (ps, pack_length (find_pack (ps, operand, 0)));
          return;
        }
      if (strcmp (code, "sP") == 0)
        {
          append_num (ps, args_length (ps, operand));
          return;
        }
    }
  if (op->kind != DN_CAST)
    print_expr_op (ps, options, op);
  else
    {
      append_char (ps, '(');
      print_node (ps, options, left (op));
      append_char (ps, ')');
    }
  if (code && strcmp (code, "gs") == 0)
    print_node (ps, options, operand);
  else if (code && (strcmp (code, "st") == 0 || strcmp (code, "nx") == 0))
    {
      append_char (ps, '(');
      print_node (ps, options, operand);
      append_char (ps, ')');
    }
  else
    print_subexpr (ps, options, operand);
}

void
print_binary (print_state *ps, unsigned options, node *dc)
{
  node *op = left (dc);
  node *args = right (dc);
  if (!op || !args || args->kind != DN_BINARY_ARGS)
    {
      fail (ps);
      return;
    }
  if (is_new_cast (op))
    {
      append_string (ps, op->u.oper->name);
      append_char (ps, '<');
      print_node (ps, options, left (args));
      append_string (ps, ">(");
      print_node (ps, options, right (args));
      append_char (ps, ')');
      return;
    }
  if (maybe_print_fold (ps, options, dc))
    return;
  if (maybe_print_designated_init (ps, options, dc))
    return;
  // An expression with '>' is parenthesized, lest it end the template
  // argument list.
  bool greater = op->kind == DN_OPERATOR && op->u.oper->len == 1 && op->u.oper->name[0] == '>';
  if (greater)
    append_char (ps, '(');
  const char *code = operator_code (op);
  node *first = left (args);
  if (strcmp (code, "cl") == 0 && first && first->kind == DN_TYPED_NAME)
    {
      // A call prints the argument values, not the parameter types.
      if (!right (first) || right (first)->kind != DN_FUNCTION_TYPE)
        fail (ps);
      print_subexpr (ps, options, left (first));
    }
  else
    print_subexpr (ps, options, first);
  if (strcmp (code, "ix") == 0)
    {
      append_char (ps, '[');
      print_node (ps, options, right (args));
      append_char (ps, ']');
    }
  else
    {
      if (strcmp (code, "cl") != 0)
        print_expr_op (ps, options, op);
      print_subexpr (ps, options, right (args));
    }
  if (greater)
    append_char (ps, ')');
}

void
print_trinary (print_state *ps, unsigned options, node *dc)
{
  node *arg1 = right (dc);
  node *arg2 = right (arg1);
  if (!left (dc) || !arg1 || arg1->kind != DN_TRINARY_ARG1 || !arg2
      || arg2->kind != DN_TRINARY_ARG2)
    {
      fail (ps);
      return;
    }
  if (maybe_print_fold (ps, options, dc))
    return;
  if (maybe_print_designated_init (ps, options, dc))
    return;
  node *op = left (dc);
  node *first = left (arg1);
  node *second = left (arg2);
  node *third = right (arg2);
  if (strcmp (operator_code (op), "qu") == 0)
    {
      print_subexpr (ps, options, first);
      print_expr_op (ps, options, op);
      print_subexpr (ps, options, second);
      append_string (ps, " : ");
      print_subexpr (ps, options, third);
    }
  else
    {
      append_string (ps, "new ");
      if (left (first))
        {
          print_subexpr (ps, options, first);
          append_char (ps, ' ');
        }
      print_node (ps, options, second);
      if (third)
        print_subexpr (ps, options, third);
    }
}

void
print_literal (print_state *ps, unsigned options, node *dc)
{
  node *type = left (dc);
  node *value = right (dc);
  builtin_print_kind tp = BUILTIN_PRINT_DEFAULT;
  if (type && type->kind == DN_BUILTIN_TYPE)
    {
      tp = type->u.builtin->print;
      switch (tp)
        {
        case BUILTIN_PRINT_INT:
        case BUILTIN_PRINT_UNSIGNED:
        case BUILTIN_PRINT_LONG:
        case BUILTIN_PRINT_UNSIGNED_LONG:
        case BUILTIN_PRINT_LONG_LONG:
        case BUILTIN_PRINT_UNSIGNED_LONG_LONG:
          if (value && value->kind == DN_NAME)
            {
              if (dc->kind == DN_LITERAL_NEG)
                append_char (ps, '-');
              print_node (ps, options, value);
              switch (tp)
                {
                case BUILTIN_PRINT_UNSIGNED: append_char (ps, 'u'); break;
                case BUILTIN_PRINT_LONG: append_char (ps, 'l'); break;
                case BUILTIN_PRINT_UNSIGNED_LONG: append_string (ps, "ul"); break;
                case BUILTIN_PRINT_LONG_LONG: append_string (ps, "ll"); break;
                case BUILTIN_PRINT_UNSIGNED_LONG_LONG: append_string (ps, "ull"); break;
                default: break;
                }
              return;
            }
          break;
        case BUILTIN_PRINT_BOOL:
          if (value && value->kind == DN_NAME && value->u.name.len == 1 && dc->kind == DN_LITERAL)
            {
              if (value->u.name.text[0] == '0')
                {
                  append_string (ps, "false");
                  return;
                }
              if (value->u.name.text[0] == '1')
                {
                  append_string (ps, "true");
                  return;
                }
            }
          break;
        default:
          break;
        }
    }
  append_char (ps, '(');
  print_node (ps, options, type);
  append_char (ps, ')');
  if (dc->kind == DN_LITERAL_NEG)
    append_char (ps, '-');
  if (tp == BUILTIN_PRINT_FLOAT)
    append_char (ps, '[');
  print_node (ps, options, value);
  if (tp == BUILTIN_PRINT_FLOAT)
    append_char (ps, ']');
}

void
print_pack_expansion (print_state *ps, unsigned options, node *dc)
{
  node *pattern = left (dc);
  node *a = nullptr;
  if (!ps->lambda_tpl_parms)
    a = find_pack (ps, pattern, 0);
  if (failed (ps))
    return;
  if (!a)
    {
      // Only function parameter packs, or inside a lambda's parameters.
      print_subexpr (ps, options, pattern);
      append_string (ps, "...");
      return;
    }
  int len = pack_length (a);
  for (int i = 0; i < len && !failed (ps); ++i)
    {
      ps->pack_index = i;
      print_node (ps, options, pattern);
      if (i < len - 1)
        append_string (ps, ", ");
    }
}

void
print_list (print_state *ps, unsigned options, node *dc)
{
  if (left (dc))
    print_node (ps, options, left (dc));
  if (right (dc))
    {
      // ", " must stay in the buffer to be taken back.
      if (ps->len >= sizeof ps->buf - 2)
        flush (ps);
      char hold_last = last_char (ps);
      append_string (ps, ", ");
      size_t len = ps->len;
      unsigned long flush_count = ps->flush_count;
      print_node (ps, options, right (dc));
      // An empty pack printed nothing: take the separator back, and with it
      // the last character, which decides whether "> >" needs its space.
      if (ps->flush_count == flush_count && ps->len == len)
        {
          ps->len -= 2;
          ps->last_char = hold_last;
        }
    }
}

void
print_conversion (print_state *ps, unsigned options, node *dc)
{
  append_string (ps, "operator ");
  // The enclosing template's parameters are in scope for the type.
  print_template dpt;
  bool pushed = ps->current_template != nullptr;
  if (pushed)
    {
      dpt.next = ps->templates;
      dpt.template_decl = ps->current_template;
      ps->templates = &dpt;
    }
  print_node (ps, options, left (dc));
  if (pushed)
    ps->templates = dpt.next;
}

// The fixed forms that print a text in front of their left child.
constexpr auto prefixed_forms = [] {
  std::array<const char *, DN_KIND_COUNT> texts {};
  texts[DN_TPARM_OBJ] = "template parameter object for ";
  texts[DN_MODULE_INIT] = "initializer for module ";
  texts[DN_VTABLE] = "vtable for ";
  texts[DN_VTT] = "VTT for ";
  texts[DN_TYPEINFO] = "typeinfo for ";
  texts[DN_TYPEINFO_NAME] = "typeinfo name for ";
  texts[DN_TYPEINFO_FN] = "typeinfo fn for ";
  texts[DN_THUNK] = "non-virtual thunk to ";
  texts[DN_VIRTUAL_THUNK] = "virtual thunk to ";
  texts[DN_COVARIANT_THUNK] = "covariant return thunk to ";
  texts[DN_JAVA_CLASS] = "java Class for ";
  texts[DN_GUARD] = "guard variable for ";
  texts[DN_TLS_INIT] = "TLS init function for ";
  texts[DN_TLS_WRAPPER] = "TLS wrapper function for ";
  texts[DN_HIDDEN_ALIAS] = "hidden alias for ";
  texts[DN_TRANSACTION_CLONE] = "transaction clone for ";
  texts[DN_NONTRANSACTION_CLONE] = "non-transaction clone for ";
  texts[DN_JAVA_RESOURCE] = "java resource ";
  texts[DN_GLOBAL_CONSTRUCTORS] = "global constructors keyed to ";
  texts[DN_GLOBAL_DESTRUCTORS] = "global destructors keyed to ";
  return texts;
} ();

// Names, special names and the small fixed forms. False: not one of them.
bool
print_name_form (print_state *ps, unsigned options, node *dc)
{
  switch (dc->kind)
    {
    case DN_NAME:
      if ((options & DEMANGLE_JAVA) == 0)
        append_buffer (ps, dc->u.name.text, dc->u.name.len);
      else
        print_java_identifier (ps, dc->u.name.text, dc->u.name.len);
      return true;

    case DN_TAGGED_NAME:
      print_node (ps, options, left (dc));
      append_string (ps, "[abi:");
      print_node (ps, options, right (dc));
      append_char (ps, ']');
      return true;

    case DN_STRUCTURED_BINDING:
      append_char (ps, '[');
      for (node *b = dc; b && !failed (ps); b = right (b))
        {
          if (b != dc)
            append_string (ps, ", ");
          print_node (ps, options, left (b));
        }
      append_char (ps, ']');
      return true;

    case DN_QUAL_NAME:
    case DN_LOCAL_NAME:
      {
        print_node (ps, options, left (dc));
        print_qual_separator (ps, options);
        node *local_name = right (dc);
        if (local_name && local_name->kind == DN_DEFAULT_ARG)
          {
            append_string (ps, "{default arg#");
            append_num (ps, (int64_t) local_name->u.unary_num.num + 1);
            append_string (ps, "}::");
            local_name = local_name->u.unary_num.sub;
          }
        print_node (ps, options, local_name);
        return true;
      }

    case DN_CTOR:
      print_node (ps, options, dc->u.xtor.name);
      return true;

    case DN_DTOR:
      append_char (ps, '~');
      print_node (ps, options, dc->u.xtor.name);
      return true;

    case DN_CONSTRUCTION_VTABLE:
      append_string (ps, "construction vtable for ");
      print_node (ps, options, left (dc));
      append_string (ps, "-in-");
      print_node (ps, options, right (dc));
      return true;

    case DN_REFTEMP:
      append_string (ps, "reference temporary #");
      print_node (ps, options, right (dc));
      append_string (ps, " for ");
      print_node (ps, options, left (dc));
      return true;

    case DN_SUB_STD:
      append_buffer (ps, dc->u.name.text, dc->u.name.len);
      return true;

    case DN_NUMBER:
      append_num (ps, dc->u.number);
      return true;

    case DN_COMPOUND_NAME:
      print_node (ps, options, left (dc));
      print_node (ps, options, right (dc));
      return true;

    case DN_CHARACTER:
      append_char (ps, (char) dc->u.character);
      return true;

    case DN_FUNCTION_PARAM:
      if (dc->u.number == 0)
        append_string (ps, "this");
      else
        {
          append_string (ps, "{parm#");
          append_num (ps, dc->u.number);
          append_char (ps, '}');
        }
      return true;

    case DN_UNNAMED_TYPE:
      append_string (ps, "{unnamed type#");
      append_num (ps, dc->u.number + 1);
      append_char (ps, '}');
      return true;

    case DN_CLONE:
      print_node (ps, options, left (dc));
      append_string (ps, " [clone ");
      print_node (ps, options, right (dc));
      append_char (ps, ']');
      return true;

    case DN_FRIEND:
      print_node (ps, options, left (dc));
      append_string (ps, "[friend]");
      return true;

    case DN_MODULE_NAME:
    case DN_MODULE_PARTITION:
      if (left (dc))
        print_node (ps, options, left (dc));
      if (dc->kind == DN_MODULE_PARTITION)
        append_char (ps, ':');
      else if (left (dc))
        append_char (ps, '.');
      print_node (ps, options, right (dc));
      return true;

    case DN_MODULE_ENTITY:
      print_node (ps, options, left (dc));
      append_char (ps, '@');
      print_node (ps, options, right (dc));
      return true;

    default:
      return false;
    }
}

// Types, their declarators and argument lists. False: not one of them.
bool
print_type_form (print_state *ps, unsigned options, node *dc)
{
  switch (dc->kind)
    {
    case DN_TYPED_NAME:
      print_typed_name (ps, options, dc);
      return true;

    case DN_RESTRICT:
    case DN_VOLATILE:
    case DN_CONST:
    case DN_RESTRICT_THIS:
    case DN_VOLATILE_THIS:
    case DN_CONST_THIS:
    case DN_REFERENCE_THIS:
    case DN_RVALUE_REFERENCE_THIS:
    case DN_XOBJ_MEMBER_FN:
    case DN_VENDOR_TYPE_QUAL:
    case DN_POINTER:
    case DN_REFERENCE:
    case DN_RVALUE_REFERENCE:
    case DN_COMPLEX:
    case DN_IMAGINARY:
    case DN_TRANSACTION_SAFE:
    case DN_NOEXCEPT:
    case DN_THROW_SPEC:
      print_modifier_node (ps, options, dc);
      return true;

    case DN_BUILTIN_TYPE:
      if ((options & DEMANGLE_JAVA) == 0)
        append_buffer (ps, dc->u.builtin->name, dc->u.builtin->len);
      else
        append_buffer (ps, dc->u.builtin->java_name, dc->u.builtin->java_len);
      return true;

    case DN_EXTENDED_BUILTIN_TYPE:
      append_buffer (ps, dc->u.ext_builtin.type->name, dc->u.ext_builtin.type->len);
      append_num (ps, dc->u.ext_builtin.bits);
      if (dc->u.ext_builtin.suffix)
        append_char (ps, dc->u.ext_builtin.suffix);
      return true;

    case DN_VENDOR_TYPE:
      print_node (ps, options, left (dc));
      return true;

    case DN_FUNCTION_TYPE:
      print_function_node (ps, options, dc);
      return true;

    case DN_ARRAY_TYPE:
      print_array_node (ps, options, dc);
      return true;

    case DN_PTRMEM_TYPE:
    case DN_VECTOR_TYPE:
      {
        modifier_entry dpm;
        dpm.next = ps->modifiers;
        ps->modifiers = &dpm;
        dpm.mod = dc;
        dpm.printed = 0;
        dpm.templates = ps->templates;
        print_node (ps, options, right (dc));
        if (!dpm.printed)
          print_mod (ps, options, dc);
        ps->modifiers = dpm.next;
        return true;
      }

    case DN_ARGLIST:
    case DN_TEMPLATE_ARGLIST:
      print_list (ps, options, dc);
      return true;

    default:
      return false;
    }
}

// Templates, their parameters and heads, lambdas and packs. False: not one of them.
bool
print_template_form (print_state *ps, unsigned options, node *dc)
{
  switch (dc->kind)
    {
    case DN_TEMPLATE:
      print_template_node (ps, options, dc);
      return true;

    case DN_TEMPLATE_PARAM:
      print_template_param (ps, options, dc);
      return true;

    case DN_PACK_EXPANSION:
      print_pack_expansion (ps, options, dc);
      return true;

    case DN_LAMBDA:
      print_lambda (ps, options, dc);
      return true;

    case DN_TEMPLATE_HEAD:
      {
        append_char (ps, '<');
        int count = 0;
        for (node *parm = left (dc); parm && !failed (ps); parm = right (parm))
          {
            if (count++)
              append_string (ps, ", ");
            print_node (ps, options, parm);
          }
        append_char (ps, '>');
        return true;
      }

    case DN_TEMPLATE_TYPE_PARM:
      append_string (ps, "typename");
      return true;

    case DN_TEMPLATE_NON_TYPE_PARM:
      print_node (ps, options, left (dc));
      return true;

    case DN_TEMPLATE_TEMPLATE_PARM:
      append_string (ps, "template");
      print_node (ps, options, left (dc));
      append_string (ps, " class");
      return true;

    case DN_TEMPLATE_PACK_PARM:
      print_node (ps, options, left (dc));
      append_string (ps, "...");
      return true;

    case DN_CONSTRAINTS:
      print_node (ps, options, left (dc));
      append_string (ps, " requires ");
      print_node (ps, options, right (dc));
      return true;

    default:
      return false;
    }
}

// Operators and expressions. False: not one of them.
bool
print_expression_form (print_state *ps, unsigned options, node *dc)
{
  switch (dc->kind)
    {
    case DN_INITIALIZER_LIST:
      if (left (dc))
        print_node (ps, options, left (dc));
      append_char (ps, '{');
      print_node (ps, options, right (dc));
      append_char (ps, '}');
      return true;

    case DN_OPERATOR:
      {
        const demangle_operator_info *op = dc->u.oper;
        int len = op->len;
        append_string (ps, "operator");
        // new, delete, sizeof and the like take a space.
        if (char_is_lower (op->name[0]))
          append_char (ps, ' ');
        if (len > 0 && op->name[len - 1] == ' ')
          --len;
        append_buffer (ps, op->name, len);
        return true;
      }

    case DN_EXTENDED_OPERATOR:
      append_string (ps, "operator ");
      print_node (ps, options, dc->u.ext_oper.name);
      return true;

    case DN_CONVERSION:
      print_conversion (ps, options, dc);
      return true;

    case DN_NULLARY:
      print_expr_op (ps, options, left (dc));
      return true;

    case DN_UNARY:
      print_unary (ps, options, dc);
      return true;

    case DN_BINARY:
      print_binary (ps, options, dc);
      return true;

    case DN_TRINARY:
      print_trinary (ps, options, dc);
      return true;

    case DN_LITERAL:
    case DN_LITERAL_NEG:
      print_literal (ps, options, dc);
      return true;

    case DN_DECLTYPE:
      append_string (ps, "decltype (");
      print_node (ps, options, left (dc));
      append_char (ps, ')');
      return true;

    case DN_VENDOR_EXPR:
      print_node (ps, options, left (dc));
      append_char (ps, '(');
      print_node (ps, options, right (dc));
      append_char (ps, ')');
      return true;

    default:
      return false;
    }
}

// The rule of one kind.
void
print_node_inner (print_state *ps, unsigned options, node *dc)
{
  if (failed (ps))
    return;
  if ((unsigned) dc->kind < DN_KIND_COUNT && prefixed_forms[dc->kind] != nullptr)
    {
      append_string (ps, prefixed_forms[dc->kind]);
      print_node (ps, options, left (dc));
      return;
    }
  if (print_name_form (ps, options, dc) || print_type_form (ps, options, dc) || print_template_form (ps, options, dc)
      || print_expression_form (ps, options, dc))
    return;
  // Printed only inside other kinds (default arguments, fixed types, casts,
  // operator arguments), or no kind at all.
  fail (ps);
}

void
print_node (print_state *ps, unsigned options, node *dc)
{
  if (!dc || dc->print_guard > 1 || ps->recursion > PRINT_DEPTH_LIMIT
      || ++ps->work > ps->work_limit)
    {
      fail (ps);
      return;
    }
  if (failed (ps))
    return;
  dc->print_guard++;
  ps->recursion++;
  component_stack self;
  self.dc = dc;
  self.parent = ps->components;
  ps->components = &self;
  print_node_inner (ps, options, dc);
  ps->components = self.parent;
  dc->print_guard--;
  ps->recursion--;
}
}

int
cxx_demangle_print_callback (unsigned options, demangle_node *tree, demangle_callback callback,
                             void *opaque)
{
  print_state ps;
  ps.len = 0;
  ps.last_char = '\0';
  ps.callback = callback;
  ps.opaque = opaque;
  ps.flush_count = 0;
  ps.templates = nullptr;
  ps.modifiers = nullptr;
  ps.failure = 0;
  ps.recursion = 0;
  ps.lambda_tpl_parms = 0;
  ps.pack_index = 0;
  ps.components = nullptr;
  ps.next_saved_scope = 0;
  ps.num_saved_scopes = 0;
  ps.next_copy_template = 0;
  ps.num_copy_templates = 0;
  ps.inline_templates_used = 0;
  ps.blocks = nullptr;
  ps.current_template = nullptr;
  ps.work = 0;
  ps.counted = 0;
  ps.saved_scopes = ps.inline_scopes;
  ps.scopes_capacity = INLINE_SCOPES;

  count_templates_scopes (&ps, tree, 0);
  if (ps.num_saved_scopes < 1)
    ps.num_saved_scopes = 1;
  if (ps.num_copy_templates < 1)
    ps.num_copy_templates = 1;
  ps.num_copy_templates *= (uint64_t) ps.num_saved_scopes;
  ps.work_limit = PRINT_WORK_BASE + PRINT_WORK_PER_NODE * ps.counted;

  print_node (&ps, options, tree);
  flush (&ps);

  if (ps.saved_scopes != ps.inline_scopes)
    free (ps.saved_scopes);
  while (ps.blocks)
    {
      template_block *next = ps.blocks->next;
      free (ps.blocks);
      ps.blocks = next;
    }
  return !failed (&ps);
}
