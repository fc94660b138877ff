// Argument types of stub methods, whose stabs carry only the mangled
// argument text: they come from demangling the method's physical name.
// Itanium names ("_Z") go through the demangler's component tree; the older
// mangling of the same compiler family is read here directly into model
// types. Class and template names met on the way become tagged types, so
// they join the reader's undefined tags until they are defined.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "demangle.h"
#include "demangle/cxx-node.h"
#include "stabs-internal.h"

namespace
{
// Prints only. The failure value stays with the caller: the bool readers return false, the two
// entry points a null list.
void
bad_mangled_name (const char *text)
{
  fprintf (stderr, "bad mangled name `%s'\n", text);
}

// Says TEXT is a bad mangled name; false, for the reader that met it.
bool
rejected (const char *text)
{
  bad_mangled_name (text);
  return false;
}

// TYPES, null-terminated, in the model's arena.
debug_type **
arena_type_list (debug_handle *handle, const std::vector<debug_type *> &types)
{
  // One slot more than there are types, for the terminator. An empty list is therefore a non-null
  // array that holds just a null, and callers can keep null itself for "the list could not be
  // read".
  auto **list = static_cast<debug_type **> (debug_alloc (handle, (types.size () + 1) * sizeof (debug_type *)));
  for (size_t i = 0; i < types.size (); i++)
    list[i] = types[i];
  list[types.size ()] = nullptr;
  return list;
}

// The field of CONTEXT whose type is named by LENGTH bytes of NAME: true
// with that type (null for a field without one), false when none is.
bool
find_field_type (debug_handle *handle, debug_type *context, const char *name, size_t length, debug_type **type)
{
  // No context is the usual case for the first part of a name. The caller then falls back to a tag
  // of that name.
  if (context == nullptr)
    return false;
  debug_field **fields = debug_get_fields (handle, context);
  if (fields == nullptr)
    return false;
  for (debug_field **f = fields; *f != nullptr; f++)
    {
      debug_type *field_type = debug_get_field_type (handle, *f);
      // A field without a type ends the search at once, even when a later field would match: the
      // answer is true with a null type, and callers treat that as failure instead of falling back
      // to a tag.
      if (field_type == nullptr)
        {
          *type = nullptr;
          return true;
        }
      const char *field_name = debug_get_type_name (handle, field_type);
      // NAME points into longer text and has no terminator at LENGTH. Comparing the lengths first
      // keeps memcmp inside the field's name and stops "Foo" from matching "Foobar".
      if (field_name != nullptr && strlen (field_name) == length && memcmp (field_name, name, length) == 0)
        {
          *type = field_type;
          return true;
        }
    }
  return false;
}

// Itanium names.

debug_type *v3_argument_type (debug_handle *handle, stabs_reader *reader, demangle_node *node,
                              debug_type *context, bool *varargs);

// Walks the right-linked chain of list nodes, each with one argument on its left. Null means
// failure; no arguments at all give an empty, non-null list. *VARARGS is cleared before the walk,
// so it has a value on failure too.
debug_type **
v3_argument_list (debug_handle *handle, stabs_reader *reader, demangle_node *node, bool *varargs)
{
  *varargs = false;
  std::vector<debug_type *> types;
  // A missing node and a node with nothing on its left both end the walk, which is how an empty
  // parameter list comes out as no types.
  for (demangle_node *n = node; n != nullptr && demangle_left (n) != nullptr; n = demangle_right (n))
    {
      if (n->kind != DN_ARGLIST)
        {
          fprintf (stderr, "Unexpected type in v3 arglist demangling\n");
          return nullptr;
        }
      bool is_varargs = false;
      // No context is passed: an argument's name starts from the outermost scope. The flag is
      // local, so that a null type can be told apart below as "..." or as an error.
      debug_type *type = v3_argument_type (handle, reader, demangle_left (n), nullptr, &is_varargs);
      if (type == nullptr)
        {
          // "..." has no type of its own: for (int, ...) the list holds just int and *varargs
          // becomes true. A null type without the flag drops the whole list.
          if (!is_varargs)
            return nullptr;
          *varargs = true;
          continue;
        }
      types.push_back (type);
    }
  return arena_type_list (handle, types);
}

// One spelling of a built-in type and what to make of it. SIZE is in bytes; IS_UNSIGNED counts for
// integers alone.
struct builtin_row
{
  const char *text;
  debug_type_kind kind;
  unsigned size;
  bool is_unsigned;
};

// The spelling has to equal the demangler's output to the letter, and a type that is not listed
// makes the whole argument list fail. The sizes are fixed here and not taken from the target:
// "long" gets 4 bytes, "long long" 8.
constexpr builtin_row builtin_rows[] = {
  {"signed char", DEBUG_KIND_INT, 1, false},     {"char", DEBUG_KIND_INT, 1, false},
  {"bool", DEBUG_KIND_BOOL, 1, false},           {"double", DEBUG_KIND_FLOAT, 8, false},
  {"long double", DEBUG_KIND_FLOAT, 8, false},   {"float", DEBUG_KIND_FLOAT, 4, false},
  {"__float128", DEBUG_KIND_FLOAT, 16, false},   {"unsigned char", DEBUG_KIND_INT, 1, true},
  {"int", DEBUG_KIND_INT, 4, false},             {"long", DEBUG_KIND_INT, 4, false},
  {"unsigned int", DEBUG_KIND_INT, 4, true},     {"unsigned long", DEBUG_KIND_INT, 4, true},
  {"__int128", DEBUG_KIND_INT, 16, false},       {"unsigned __int128", DEBUG_KIND_INT, 16, true},
  {"short", DEBUG_KIND_INT, 2, false},           {"unsigned short", DEBUG_KIND_INT, 2, true},
  {"void", DEBUG_KIND_VOID, 0, false},           {"wchar_t", DEBUG_KIND_INT, 4, true},
  {"long long", DEBUG_KIND_INT, 8, false},       {"unsigned long long", DEBUG_KIND_INT, 8, true},
};

// Renders the node to text and looks that text up in the table. Null has two meanings, told apart
// by *VARARGS: set for "...", left alone for an error.
debug_type *
v3_builtin_type (debug_handle *handle, demangle_node *node, bool *varargs)
{
  char *text = cxx_demangle_render (DEMANGLE_PARAMS | DEMANGLE_ANSI, node, 20, nullptr);
  if (text == nullptr)
    {
      fprintf (stderr, "Couldn't get demangled builtin type\n");
      return nullptr;
    }
  // Copied so that the rendered text can be freed here, once, ahead of the many returns below.
  std::string name = text;
  free (text);
  if (name == "...")
    {
      // Only an argument list passes a place for the flag. A "..." met as a return type, a pointer
      // target or a part of a qualified name arrives with null here and is reported.
      if (varargs != nullptr)
        *varargs = true;
      else
        fprintf (stderr, "Unexpected demangled varargs\n");
      return nullptr;
    }
  for (const builtin_row &row : builtin_rows)
    if (name == row.text)
      switch (row.kind)
        {
        case DEBUG_KIND_INT:
          return debug_make_int_type (handle, row.size, row.is_unsigned);
        case DEBUG_KIND_FLOAT:
          return debug_make_float_type (handle, row.size);
        case DEBUG_KIND_BOOL:
          return debug_make_bool_type (handle, row.size);
        // Void is the one remaining kind in the table.
        default:
          return debug_make_void_type (handle);
        }
  fprintf (stderr, "Unrecognized demangled builtin type\n");
  return nullptr;
}

// Turns one component of the tree into a model type by recursion. CONTEXT is the enclosing type
// whose fields are searched for a plain name; VARARGS may be null where "..." cannot stand. A null
// result makes every enclosing component null as well, so one unreadable part fails the whole
// argument.
debug_type *
v3_argument_type (debug_handle *handle, stabs_reader *reader, demangle_node *node, debug_type *context,
                  bool *varargs)
{
  if (node == nullptr)
    return nullptr;
  switch (node->kind)
    {
    case DN_NAME:
      {
        debug_type *type = nullptr;
        if (find_field_type (handle, context, node->u.name.text, (size_t) node->u.name.len, &type))
          return type;
        // The mangled name does not tell a struct from a union or an enum, so the kind is left
        // open. A later reference that knows the kind fills it in.
        return stabs_tagged_type_ref (handle, reader, node->u.name.text, (size_t) node->u.name.len,
                                      DEBUG_KIND_ILLEGAL);
      }
    case DN_QUAL_NAME:
      {
        // The left part is resolved first and becomes the scope for the right part. For
        // Outer::Inner, Inner is searched among the fields of Outer, and when it is not there it
        // becomes a tag named just "Inner".
        debug_type *outer = v3_argument_type (handle, reader, demangle_left (node), context, nullptr);
        if (outer == nullptr)
          return nullptr;
        return v3_argument_type (handle, reader, demangle_right (node), outer, nullptr);
      }
    case DN_TEMPLATE:
      {
        // A template's tag name is its whole printed form with the arguments, as in Vec<int>, so
        // each instantiation has a tag of its own.
        char *text = cxx_demangle_render (DEMANGLE_PARAMS | DEMANGLE_ANSI, node, 20, nullptr);
        if (text == nullptr)
          {
            fprintf (stderr, "Failed to print demangled template\n");
            return nullptr;
          }
        debug_type *type = stabs_tagged_type_ref (handle, reader, text, strlen (text), DEBUG_KIND_CLASS);
        free (text);
        return type;
      }
    case DN_SUB_STD:
      return stabs_tagged_type_ref (handle, reader, node->u.name.text, (size_t) node->u.name.len,
                                    DEBUG_KIND_ILLEGAL);
    case DN_RESTRICT:
    case DN_VOLATILE:
    case DN_CONST:
    case DN_POINTER:
    case DN_REFERENCE:
      {
        // One layer is peeled off for each call, and the inner type is complete before it is
        // wrapped. A pointer to const char thus makes char, then const char, then the pointer.
        debug_type *target = v3_argument_type (handle, reader, demangle_left (node), nullptr, nullptr);
        if (target == nullptr)
          return nullptr;
        switch (node->kind)
          {
          // Restrict leaves no trace in the result: the target is returned as it is.
          case DN_RESTRICT:
            return target;
          case DN_VOLATILE:
            return debug_make_volatile_type (handle, target);
          case DN_CONST:
            return debug_make_const_type (handle, target);
          case DN_POINTER:
            return debug_make_pointer_type (handle, target);
          default:
            return debug_make_reference_type (handle, target);
          }
      }
    case DN_FUNCTION_TYPE:
      {
        // A function type without a return type in the tree is taken to return void. This differs
        // from a return type that is there but cannot be read, which fails.
        debug_type *return_type = demangle_left (node) == nullptr
                                      ? debug_make_void_type (handle)
                                      : v3_argument_type (handle, reader, demangle_left (node), nullptr, nullptr);
        if (return_type == nullptr)
          return nullptr;
        // The inner function has a flag of its own. Its "..." must not mark the method whose
        // argument it is.
        bool function_varargs = false;
        debug_type **args = v3_argument_list (handle, reader, demangle_right (node), &function_varargs);
        if (args == nullptr)
          return nullptr;
        return debug_make_function_type (handle, return_type, args, function_varargs);
      }
    case DN_BUILTIN_TYPE:
      return v3_builtin_type (handle, node, varargs);
    default:
      fprintf (stderr, "Unrecognized demangle component %d\n", node->kind);
      return nullptr;
    }
}

// The older mangling.

struct classic_context
{
  // The state for one signature. It starts empty for each name, because back references count from
  // the first type remembered in that same name.
  debug_handle *handle = nullptr;
  stabs_reader *reader = nullptr;
  // The whole name: no list repeats a type more often than it has bytes.
  size_t name_size = 0;
  // The last argument list read at the top level of the signature.
  bool have_arguments = false;
  // Each list read at the top level replaces the one before, so the last one is the result. The
  // lists inside function and method types stay local to their readers.
  std::vector<debug_type *> arguments;
  bool varargs = false;
  // Texts of the types met, in order: back references name them by index.
  std::vector<std::pair<const char *, size_t>> remembered;
};

// These readers call one another, since types nest in names and templates and the reverse. They
// share one contract: the cursor moves past what was read, false means failure, and a null RESULT
// or TEXT means read without making anything. Reading to skip must keep to that, or names that are
// merely passed over would join the undefined tags.
bool classic_type (classic_context &c, const char **pp, debug_type **result);
bool classic_qualified_name (classic_context &c, const char **pp, debug_type **result);
bool classic_template (classic_context &c, const char **pp, std::string *text);

bool
is_digit (char c)
{
  return c >= '0' && c <= '9';
}

// All the digits at the cursor (0 when there are none), saturated far
// beyond any length a name can have.
size_t
classic_length (const char **pp)
{
  size_t value = 0;
  while (is_digit (**pp))
    {
      // Once the value has reached 2^32 it stays put, but the remaining digits are still consumed.
      // The cursor so ends behind the number, and the huge length then fails the comparison with
      // the text that is left.
      if (value < (size_t) 1 << 32)
        value = value * 10 + (size_t) (**pp - '0');
      ++*pp;
    }
  return value;
}

// A count: one digit, or a longer number when a '_' closes it.
bool
classic_count (const char **pp, size_t *count)
{
  if (!is_digit (**pp))
    return false;
  *count = (size_t) (**pp - '0');
  ++*pp;
  if (is_digit (**pp))
    {
      // A second cursor looks ahead, because the further digits belong to this count only if '_'
      // follows them. "12_i" gives 12 and leaves "i"; "12i" gives 1 and leaves "2i", whose 2 is
      // read as something else.
      const char *p = *pp;
      size_t value = *count;
      while (is_digit (*p))
        {
          if (value < (size_t) 1 << 32)
            value = value * 10 + (size_t) (*p - '0');
          p++;
        }
      if (*p == '_')
        {
          *count = value;
          *pp = p + 1;
        }
    }
  return true;
}

// Keeps a pointer into the mangled name, not a copy, so the name has to outlive the context. Text
// is kept and not a type, because many texts are read without making a type.
void
remember (classic_context &c, const char *start, const char *end)
{
  c.remembered.emplace_back (start, (size_t) (end - start));
}

// An argument list up to '_', 'e' or the end; an 'e' makes it varargs.
bool
classic_arguments (classic_context &c, const char **pp, bool want, std::vector<debug_type *> *types,
                   bool *varargs)
{
  const char *start = *pp;
  types->clear ();
  *varargs = false;
  // A '_' is left for the caller: function and method types require it before their return type,
  // while at the top level of a signature it is an error.
  while (**pp != '_' && **pp != '\0' && **pp != 'e')
    {
      if (**pp == 'N' || **pp == 'T')
        {
          size_t repeats = 1, index = 0;
          bool ok;
          if (**pp == 'N')
            {
              // 'N' is a repeat count followed by an index, 'T' an index alone. If entry 1 is
              // "Pc", then "N21" adds two arguments of type char pointer: the 2 is not closed by a
              // '_', so it stands alone and 1 is the index.
              ++*pp;
              ok = classic_count (pp, &repeats) && classic_count (pp, &index);
            }
          else
            {
              ++*pp;
              ok = classic_count (pp, &index);
            }
          // The index must name a type already met. The bound on the repeats keeps a short name
          // from asking for billions of arguments.
          if (!ok || index >= c.remembered.size () || repeats > c.name_size)
            return rejected (start);
          // Copied out, not held by reference: remember() in the loop appends to this same vector
          // and may move its elements.
          std::pair<const char *, size_t> text = c.remembered[index];
          for (size_t i = 0; i < repeats; i++)
            {
              // The old text is read again through a cursor of its own, so *pp stays behind the
              // back reference.
              const char *p = text.first;
              debug_type *type = nullptr;
              if (!classic_type (c, &p, want ? &type : nullptr))
                return false;
              // Every repeat gets its own entry. Later indexes count these arguments as if they
              // had been written out, so leaving one out would shift all that follow.
              remember (c, text.first, p);
              if (want)
                {
                  if (type == nullptr)
                    return false;
                  types->push_back (type);
                }
            }
          continue;
        }
      const char *type_start = *pp;
      debug_type *type = nullptr;
      if (!classic_type (c, pp, want ? &type : nullptr))
        return false;
      // Entered after the type has been read, so the arguments of a nested function type come
      // before the type that holds them. Starting from an empty list, "PFic_v" gives "i" index 0,
      // "c" index 1 and the whole text index 2.
      remember (c, type_start, *pp);
      if (want)
        {
          if (type == nullptr)
            return false;
          types->push_back (type);
        }
    }
  if (**pp == 'e')
    {
      *varargs = true;
      // Unlike '_', the 'e' belongs to the list and is consumed: "ie" is one int and then varargs.
      ++*pp;
    }
  return true;
}

// An argument list of the signature itself: it becomes the result.
bool
classic_signature_arguments (classic_context &c, const char **pp)
{
  // Read into locals first, so that a list which fails halfway does not disturb the one already
  // held.
  std::vector<debug_type *> types;
  bool varargs = false;
  if (!classic_arguments (c, pp, true, &types, &varargs))
    return false;
  c.arguments = std::move (types);
  c.varargs = varargs;
  c.have_arguments = true;
  return true;
}

// A class name: its length and text.
bool
classic_class_name (const char **pp, const char **name, size_t *length)
{
  *length = classic_length (pp);
  // Tested before the cursor moves, so a name never reaches past the terminator. There is no
  // message here; each caller reports the failure with the larger text it was reading.
  if (*length > strlen (*pp))
    return false;
  *name = *pp;
  *pp += *length;
  return true;
}

// The fundamental types of the older mangling by their letter: the type's
// name (and its name with 'U'), and what is made when no type has it.
struct fundamental_row
{
  char code;
  const char *name;
  // Null where 'U' has no name of its own; the plain name is then looked up, so "Ub" still finds
  // "bool".
  const char *unsigned_name;
  debug_type_kind kind;
  unsigned size;
  // Matters only when an integer has to be made because no type has the name.
  bool always_unsigned;
};

constexpr fundamental_row fundamental_rows[] = {
  {'v', "void", nullptr, DEBUG_KIND_VOID, 0, false},
  {'x', "long long int", "long long unsigned int", DEBUG_KIND_INT, 8, false},
  {'l', "long int", "long unsigned int", DEBUG_KIND_INT, 4, false},
  {'i', "int", "unsigned int", DEBUG_KIND_INT, 4, false},
  {'s', "short int", "short unsigned int", DEBUG_KIND_INT, 2, false},
  {'b', "bool", nullptr, DEBUG_KIND_BOOL, 4, false},
  {'c', "char", "unsigned char", DEBUG_KIND_INT, 1, false},
  {'w', "__wchar_t", nullptr, DEBUG_KIND_INT, 2, true},
  {'r', "long double", nullptr, DEBUG_KIND_FLOAT, 8, false},
  {'d', "double", nullptr, DEBUG_KIND_FLOAT, 8, false},
  {'f', "float", nullptr, DEBUG_KIND_FLOAT, 4, false},
};

const fundamental_row *
fundamental_row_of (char code)
{
  for (const fundamental_row &row : fundamental_rows)
    if (row.code == code)
      return &row;
  return nullptr;
}

// Reads modifiers in any order, then one base type: a class name, a template or a single letter. A
// leading 'C' is taken by classic_type before it gets here, so constp is set only by a 'C' behind
// another modifier, as in "VCi".
bool
classic_fundamental_type (classic_context &c, const char **pp, debug_type **result)
{
  const char *start = *pp;
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  for (;; ++*pp)
    {
      if (**pp == 'C')
        constp = true;
      else if (**pp == 'U')
        unsignedp = true;
      else if (**pp == 'S')
        signedp = true;
      else if (**pp == 'V')
        volatilep = true;
      else
        break;
    }
  debug_handle *handle = c.handle;
  debug_type *type = nullptr;
  char code = **pp;
  switch (code)
    {
    // This 'G' stands behind a modifier, since classic_type drops a leading one. Here it must be
    // followed by a class name's length.
    case 'G':
      ++*pp;
      if (!is_digit (**pp))
        return rejected (start);
      [[fallthrough]];
    case '0' ... '9':
      {
        const char *name;
        size_t length;
        if (!classic_class_name (pp, &name, &length))
          return rejected (start);
        if (result != nullptr)
          {
            // The name runs on into the rest of the mangled text, and the lookup takes a
            // terminated string. A type already known by this name is preferred; otherwise the
            // name becomes a tag of open kind.
            std::string copy (name, length);
            type = debug_find_named_type (handle, copy.c_str ());
            if (type == nullptr)
              type = stabs_tagged_type_ref (handle, c.reader, name, length, DEBUG_KIND_ILLEGAL);
          }
        break;
      }
    case 't':
      {
        std::string text;
        if (!classic_template (c, pp, result != nullptr ? &text : nullptr))
          return false;
        if (result != nullptr)
          type = stabs_tagged_type_ref (handle, c.reader, text.data (), text.size (), DEBUG_KIND_CLASS);
        break;
      }
    default:
      {
        const fundamental_row *row = fundamental_row_of (code);
        if (row == nullptr)
          return rejected (start);
        ++*pp;
        if (result != nullptr)
          {
            // The named type when there is one; only an int made anew takes
            // 'U'.
            const char *name = unsignedp && row->unsigned_name != nullptr ? row->unsigned_name
                               : code == 'c' && signedp                   ? "signed char"
                                                                          : row->name;
            // "Ui" looks for "unsigned int" and, when there is none, makes an unsigned integer of
            // 4 bytes. "Sc" looks for "signed char"; for other letters 'S' changes nothing.
            type = debug_find_named_type (handle, name);
            if (type == nullptr)
              switch (row->kind)
                {
                case DEBUG_KIND_INT:
                  type = debug_make_int_type (handle, row->size, row->always_unsigned || unsignedp);
                  break;
                case DEBUG_KIND_BOOL:
                  type = debug_make_bool_type (handle, row->size);
                  break;
                case DEBUG_KIND_FLOAT:
                  type = debug_make_float_type (handle, row->size);
                  break;
                default:
                  type = debug_make_void_type (handle);
                  break;
                }
          }
        break;
      }
    }
  if (result != nullptr)
    {
      // Const goes on first and volatile around it, whatever order the letters had. A null type is
      // passed on with true, and the callers test for it.
      if (type != nullptr && constp)
        type = debug_make_const_type (handle, type);
      if (type != nullptr && volatilep)
        type = debug_make_volatile_type (handle, type);
      *result = type;
    }
  return true;
}

// Reads one type. Prefix letters recurse for the type they apply to and wrap it on the way back;
// whatever no case here claims is left to classic_fundamental_type.
bool
classic_type (classic_context &c, const char **pp, debug_type **result)
{
  const char *start = *pp;
  debug_handle *handle = c.handle;
  debug_type *inner = nullptr;
  // The inner type is asked for only when the outer one is wanted, so a read that merely skips
  // stays free of side effects at every depth.
  debug_type **want = result != nullptr ? &inner : nullptr;
  switch (**pp)
    {
    case 'P':
    case 'p':
    case 'R':
    case 'C':
      {
        // "PCc" is read as pointer, const, char and built from the right: char, const char,
        // pointer to const char. 'P' and 'p' mean the same.
        char code = **pp;
        ++*pp;
        if (!classic_type (c, pp, want))
          return false;
        if (result != nullptr)
          {
            if (inner == nullptr)
              return false;
            *result = code == 'R'   ? debug_make_reference_type (handle, inner)
                      : code == 'C' ? debug_make_const_type (handle, inner)
                                    : debug_make_pointer_type (handle, inner);
          }
        return true;
      }
    case 'G':
      ++*pp;
      return classic_type (c, pp, result);
    case 'A':
      {
        ++*pp;
        if (!is_digit (**pp))
          return rejected (start);
        // The number is the upper bound itself, not a count: "A9_i" makes an array of int with
        // bounds 0 and 9.
        size_t upper = classic_length (pp);
        if (**pp != '_')
          return rejected (start);
        ++*pp;
        if (!classic_type (c, pp, want))
          return false;
        if (result != nullptr)
          {
            if (inner == nullptr)
              return false;
            debug_type *index = debug_find_named_type (handle, "int");
            if (index == nullptr)
              index = debug_make_int_type (handle, 4, false);
            *result = debug_make_array_type (handle, inner, index, 0, (int64_t) upper, false);
          }
        return true;
      }
    case 'T':
      {
        ++*pp;
        size_t index = 0;
        if (!classic_count (pp, &index) || index >= c.remembered.size ())
          return rejected (start);
        // Reads the earlier text through a local cursor, leaving *pp behind the index. An entry is
        // added only after its text was read, so a reference inside it points to a still earlier
        // entry and the chain comes to an end.
        const char *p = c.remembered[index].first;
        return classic_type (c, &p, result);
      }
    case 'F':
      {
        ++*pp;
        // Arguments, '_', then the return type: "Fic_v" is a function of int and char that returns
        // void. The argument texts join the shared list of remembered types although the types
        // stay local.
        std::vector<debug_type *> types;
        bool varargs = false;
        if (!classic_arguments (c, pp, result != nullptr, &types, &varargs))
          return false;
        // The list also stops at the end of the text or behind an 'e', so the '_' has to be
        // checked for.
        if (**pp != '_')
          return rejected (start);
        ++*pp;
        if (!classic_type (c, pp, want))
          return false;
        if (result != nullptr)
          *result = inner == nullptr ? nullptr
                                     : debug_make_function_type (handle, inner, arena_type_list (handle, types),
                                                                 varargs);
        return true;
      }
    case 'M':
    case 'O':
      {
        // Two forms share this case. "M3FooFi_v" is a method of Foo that takes int and returns
        // void; "O3Foo_i" is an int member of Foo. Both begin with the class and have '_' before
        // the last type.
        char code = **pp;
        ++*pp;
        debug_type *class_type = nullptr;
        if (is_digit (**pp))
          {
            const char *name;
            size_t length;
            if (!classic_class_name (pp, &name, &length))
              return rejected (start);
            if (result != nullptr)
              class_type = stabs_tagged_type_ref (handle, c.reader, name, length, DEBUG_KIND_CLASS);
          }
        else if (**pp == 'Q')
          {
            if (!classic_qualified_name (c, pp, result != nullptr ? &class_type : nullptr))
              return false;
          }
        else
          return rejected (start);
        std::vector<debug_type *> types;
        bool varargs = false;
        if (code == 'M')
          {
            // A const or volatile on the method itself is stepped over and does not appear in the
            // type made.
            if (**pp == 'C' || **pp == 'V')
              ++*pp;
            if (**pp != 'F')
              return rejected (start);
            ++*pp;
            if (!classic_arguments (c, pp, result != nullptr, &types, &varargs))
              return false;
          }
        if (**pp != '_')
          return rejected (start);
        ++*pp;
        if (!classic_type (c, pp, want))
          return false;
        if (result != nullptr)
          {
            if (inner == nullptr || class_type == nullptr)
              return false;
            *result = code == 'M' ? debug_make_method_type (handle, inner, class_type,
                                                            arena_type_list (handle, types), varargs)
                                  : debug_make_offset_type (handle, class_type, inner);
          }
        return true;
      }
    case 'Q':
      return classic_qualified_name (c, pp, result);
    default:
      return classic_fundamental_type (c, pp, result);
    }
}

// Reads 'Q', a count and that many class names or templates, outermost first. Each one is looked
// up inside the one before, and the last is the result.
bool
classic_qualified_name (classic_context &c, const char **pp, debug_type **result)
{
  const char *start = *pp;
  ++*pp;
  size_t count = 0;
  // A count of one digit may have a '_' behind it; a longer one stands between two, as in "Q_12_".
  // In "Q23Foo3Bar" the count is 2 and the names are Foo and Bar. A count that begins with 0 is
  // refused.
  if (**pp >= '1' && **pp <= '9')
    {
      count = (size_t) (**pp - '0');
      ++*pp;
      if (**pp == '_')
        ++*pp;
    }
  else if (**pp == '_' && (*pp)[1] >= '1' && (*pp)[1] <= '9')
    {
      ++*pp;
      count = classic_length (pp);
      if (**pp != '_')
        return rejected (start);
      ++*pp;
    }
  else
    return rejected (start);

  // The type reached so far. It is null for the first name, which therefore goes straight to the
  // tags.
  debug_type *context = nullptr;
  for (size_t i = 0; i < count; i++)
    {
      if (**pp == '_')
        ++*pp;
      if (**pp == 't')
        {
          std::string text;
          if (!classic_template (c, pp, result != nullptr ? &text : nullptr))
            return false;
          // A template is found by its printed text alone; the scope read before it is not
          // searched, just replaced.
          if (result != nullptr)
            context = stabs_tagged_type_ref (c.handle, c.reader, text.data (), text.size (), DEBUG_KIND_CLASS);
          continue;
        }
      const char *name;
      size_t length;
      if (!classic_class_name (pp, &name, &length))
        return rejected (start);
      if (result == nullptr)
        continue;
      debug_type *field_type = nullptr;
      if (find_field_type (c.handle, context, name, length, &field_type))
        {
          if (field_type == nullptr)
            return false;
          context = field_type;
          continue;
        }
      // The last name may be any sort of type, so named types are tried first and a new tag keeps
      // its kind open. The names before it enclose something and are entered as classes.
      if (i + 1 == count)
        {
          std::string copy (name, length);
          context = debug_find_named_type (c.handle, copy.c_str ());
          if (context == nullptr)
            context = stabs_tagged_type_ref (c.handle, c.reader, name, length, DEBUG_KIND_ILLEGAL);
        }
      else
        context = stabs_tagged_type_ref (c.handle, c.reader, name, length, DEBUG_KIND_CLASS);
    }
  if (result != nullptr)
    *result = context;
  return true;
}

// Skips an optional 'm' and then the digits of an integral value.
void
skip_integral (const char **pp)
{
  if (**pp == 'm')
    ++*pp;
  while (is_digit (**pp))
    ++*pp;
}

// Works in two steps. The parameters are walked first, without making types, to find where the
// template ends; then, if TEXT is wanted, the demangler prints exactly that stretch. "t3Vec1Zi" is
// the name Vec with one parameter, the type int.
bool
classic_template (classic_context &c, const char **pp, std::string *text)
{
  const char *start = *pp;
  ++*pp;
  size_t length = classic_length (pp);
  size_t count = 0;
  if (length == 0 || length > strlen (*pp))
    return rejected (start);
  *pp += length;
  if (!classic_count (pp, &count))
    return rejected (start);
  for (size_t i = 0; i < count; i++)
    {
      // 'Z' marks a type parameter, which has no value behind it.
      if (**pp == 'Z')
        {
          ++*pp;
          if (!classic_type (c, pp, nullptr))
            return false;
          continue;
        }
      // A value parameter: its type, then a value of that kind.
      const char *type_start = *pp;
      if (!classic_type (c, pp, nullptr))
        return false;
      // Steps over the modifiers to the letter that decides how the value is written.
      const char *kind = type_start;
      // strchr also finds the terminator of its own string, so the second test is what stops the
      // loop at the end of the text.
      while (strchr ("CSUVFMO", *kind) != nullptr && *kind != '\0')
        kind++;
      bool ok = true;
      switch (*kind)
        {
        case 'P':
        case 'p':
        case 'R':
          {
            // The value of a pointer or reference is a symbol: a length that is not zero and fits
            // in the text, then the name.
            size_t symbol_length = classic_length (pp);
            ok = symbol_length != 0 && symbol_length <= strlen (*pp);
            if (ok)
              *pp += symbol_length;
            break;
          }
        case 'c':
          if (**pp == 'm')
            ++*pp;
          // A character is written as its code, with 'm' allowed in front. Zero is refused, and so
          // is a missing number, which reads as zero.
          ok = classic_length (pp) != 0;
          break;
        case 'b':
          // 0 or 1; no digits at all count as 0.
          ok = classic_length (pp) <= 1;
          break;
        case 'r':
        case 'd':
        case 'f':
          // Sign, digits, fraction and exponent are each optional, so this form cannot fail.
          skip_integral (pp);
          if (**pp == '.')
            {
              ++*pp;
              while (is_digit (**pp))
                ++*pp;
            }
          if (**pp == 'e')
            {
              ++*pp;
              while (is_digit (**pp))
                ++*pp;
            }
          break;
        case 'T':
        case 'v':
          ok = false;
          break;
        default:
          skip_integral (pp);
          break;
        }
      if (!ok)
        return rejected (start);
    }
  // A caller that only skips is done here, before the demangler is asked for anything.
  if (text == nullptr)
    return true;
  // The template's printed name: the demangler given a function of a made-up
  // name in it, and its text before that name.
  std::string probe = "NoSuchStrinG__" + std::string (start, (size_t) (*pp - start));
  char *demangled = demangle_symbol (probe.c_str (), DEMANGLE_ANSI);
  // For "t3Vec1Zi" the probe is "NoSuchStrinG__t3Vec1Zi", and what is printed before the marker,
  // such as Vec<int>, is the name. The probe needs the exact end of the template, which is why the
  // walk above comes first.
  const char *marker = demangled != nullptr ? strstr (demangled, "::NoSuchStrinG") : nullptr;
  if (marker == nullptr)
    {
      free (demangled);
      bad_mangled_name (start);
      return false;
    }
  text->clear ();
  // Drops every space but the one between two '>': "Map<int, Vec<int> >" becomes "Map<int,Vec<int>
  // >". Tags are compared byte by byte, so another spacing here would give one template two tags.
  for (const char *p = demangled; p < marker; p++)
    if (*p != ' ' || (p > demangled && p[-1] == '>' && p[1] == '>'))
      *text += *p;
  free (demangled);
  return true;
}

// The text of a conversion operator's type in the method name: read, not
// kept.
bool
classic_function_name (classic_context &c, const char *name, size_t name_length)
{
  const char *p = nullptr;
  // "type$" or "type." and "__op" introduce the operator's type: "__opi" converts to int. The type
  // is only checked for being readable, and a bad one fails the signature. Any other name passes
  // unread.
  if (name_length >= 5 && strncmp (name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.'))
    p = name + 5;
  else if (name_length >= 4 && strncmp (name, "__op", 4) == 0)
    p = name + 4;
  return p == nullptr || classic_type (c, &p, nullptr);
}
}  // namespace

debug_type **
stabs_v3_method_arguments (debug_handle *handle, stabs_reader *reader, const char *physname, bool *varargs)
{
  // Holds the memory of the component tree, so it is freed only after the last node has been read.
  // The returned list is in the model's arena and is not affected.
  void *storage = nullptr;
  demangle_node *root = cxx_demangle_components (physname, DEMANGLE_PARAMS | DEMANGLE_ANSI, &storage);
  if (root == nullptr)
    {
      bad_mangled_name (physname);
      return nullptr;
    }
  debug_type **args = nullptr;
  // A function is a typed name with its function type on the right. Anything else, such as a
  // variable, leaves ARGS null.
  if (root->kind != DN_TYPED_NAME || demangle_right (root) == nullptr
      || demangle_right (root)->kind != DN_FUNCTION_TYPE)
    fprintf (stderr, "Demangled name is not a function\n");
  else
    args = v3_argument_list (handle, reader, demangle_right (demangle_right (root)), varargs);
  free (storage);
  return args;
}

// Splits PHYSNAME at the "__" between the method's name and its signature, then reads the
// signature item by item: the class first, where there is one, then the arguments. *VARARGS is
// written only on success.
debug_type **
stabs_classic_signature (debug_handle *handle, stabs_reader *reader, const char *physname, size_t name_length,
                         bool *varargs)
{
  classic_context c;
  c.handle = handle;
  c.reader = reader;
  c.name_size = strlen (physname);
  const char *separator;
  // With a known name length the separator is taken to follow the name directly; with 0 it is
  // searched for.
  if (name_length > 0)
    separator = physname + name_length;
  else
    {
      separator = strstr (physname, "__");
      if (separator == nullptr)
        {
          bad_mangled_name (physname);
          return nullptr;
        }
      // Of a longer run of underscores the last two are the separator and the others belong to the
      // name: "foo___3Bar" is the method "foo_" of Bar.
      size_t run = strspn (separator, "_");
      if (run > 2)
        separator += run - 2;
    }

  const char *signature;
  // "__" at the very start with a class behind it means there is no method name, so the signature
  // begins at once.
  if (separator == physname && (is_digit (separator[2]) || separator[2] == 'Q' || separator[2] == 't'))
    signature = separator + 2;
  else
    {
      const char *name = physname;
      if (separator == physname)
        {
          // The name itself starts with underscores, so the separator is the next "__" behind
          // them: in "__opi__3Foo" it is the one before 3Foo.
          name = physname + strspn (physname, "_");
          separator = strstr (name, "__");
          if (separator == nullptr || separator[2] == '\0')
            {
              bad_mangled_name (physname);
              return nullptr;
            }
        }
      else if (separator[2] == '\0')
        {
          bad_mangled_name (physname);
          return nullptr;
        }
      signature = separator + 2;
      // Given the name with its leading underscores, because "__op" is recognized by them.
      if (!classic_function_name (c, physname, (size_t) (separator - physname)))
        return nullptr;
    }

  const char *p = signature;
  // Where the modifiers before a class began. The class is remembered with them, so a reference
  // back to "C3Foo" gives const Foo.
  const char *mark = nullptr;
  // Once a class has been read, what follows is its argument list, even if that is empty.
  bool expect_arguments = false;
  while (*p != '\0')
    {
      const char *item = p;
      switch (*p)
        {
        case 'Q':
          // The class is read without making a type. Its text is still remembered, since arguments
          // may refer back to it: in "3FooiT0" the class is index 0, and the arguments are int and
          // Foo.
          if (!classic_qualified_name (c, &p, nullptr))
            return nullptr;
          remember (c, item, p);
          mark = nullptr;
          expect_arguments = true;
          break;
        case 'S':
        case 'C':
          if (mark == nullptr)
            mark = p;
          p++;
          break;
        case '0' ... '9':
          {
            const char *name;
            size_t length;
            if (!classic_class_name (&p, &name, &length))
              {
                bad_mangled_name (physname);
                return nullptr;
              }
            remember (c, mark != nullptr ? mark : item, p);
            mark = nullptr;
            expect_arguments = true;
            break;
          }
        case 'F':
          // A function outside any class: 'F' and the arguments. No class is remembered, so index
          // 0 is the first argument.
          mark = nullptr;
          p++;
          if (!classic_signature_arguments (c, &p))
            return nullptr;
          break;
        case 't':
          if (!classic_template (c, &p, nullptr))
            return nullptr;
          remember (c, mark != nullptr ? mark : item, p);
          mark = nullptr;
          expect_arguments = true;
          break;
        case '_':
          // No item starts with '_'. It is also where an argument list stops that was cut short by
          // one.
          bad_mangled_name (signature);
          return nullptr;
        default:
          if (!classic_signature_arguments (c, &p))
            return nullptr;
          break;
        }
      // Reads the arguments directly behind the class. "3Foo" with nothing after it gives an empty
      // list, not a failure.
      if (expect_arguments && !classic_signature_arguments (c, &p))
        return nullptr;
    }
  // Reached without a list when the signature is nothing but 'S' or 'C' letters. At the end of the
  // text this gives an empty list.
  if (!c.have_arguments && !classic_signature_arguments (c, &p))
    return nullptr;
  if (!c.have_arguments)
    {
      fprintf (stderr, "no argument types in mangled string\n");
      return nullptr;
    }
  *varargs = c.varargs;
  return arena_type_list (handle, c.arguments);
}
