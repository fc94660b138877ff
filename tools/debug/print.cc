// The C-like printer. Type callbacks never print: they build the text of
// each type on a stack, with '|' where the declared name will go (int *|,
// int (*|) (char), int |[10]); the declaration callbacks substitute the
// name, pop the finished text and print it. The text of an aggregate being
// built ends with a newline and the current indentation, so members are
// appended as whole lines.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "print-internal.h"

namespace pr_detail
{
// Every callback gets the handle as an untyped pointer, so P must be the pr_handle given to
// debug_write_all; the cast checks nothing.
pr_handle *
pr_info (void *p)
{
  return static_cast<pr_handle *> (p);
}

// Puts a new entry on top, which the stack owns until pop_type or pr_free_handle deletes it. A
// null TEXT fails and leaves the stack as it was, so a missing name reaches the walk as an error.
bool
push_type (pr_handle *info, const char *text)
{
  if (text == nullptr)
    return false;
  auto *n = new pr_stack {};
  n->next = info->stack;
  n->type = text;
  // DEBUG_VISIBILITY_IGNORE marks an entry that is not an aggregate. The struct and class starters
  // overwrite it, and pr_fix_visibility refuses an entry that still has it.
  n->visibility = DEBUG_VISIBILITY_IGNORE;
  info->stack = n;
  return true;
}

bool
push_type (pr_handle *info, const std::string &text)
{
  return push_type (info, text.c_str ());
}

// The stack is empty between declarations; a callback that finds it empty
// where it needs an entry has met a walk that broke the protocol.
bool
prepend_type (pr_handle *info, const std::string &text)
{
  if (info->stack == nullptr)
    return false;
  info->stack->type.insert (0, text);
  return true;
}

bool
append_type (pr_handle *info, const std::string &text)
{
  if (info->stack == nullptr)
    return false;
  info->stack->type += text;
  return true;
}

// Fills the name slot of the top type: "int32 *|" with "p" gives "int32 *p". Only the first '|' is
// replaced, so a TEXT that holds its own '|' keeps the slot open for the next declarator. An empty
// TEXT closes the slot, turning "int32 *|" into "int32 *".
bool
substitute_type (pr_handle *info, const std::string &text)
{
  if (info->stack == nullptr)
    return false;
  std::string &top = info->stack->type;
  size_t bar = top.find ('|');
  if (bar != std::string::npos)
    {
      top.replace (bar, 1, text);
      return true;
    }
  // With no slot yet, a declarator goes after the whole type. A type holding a brace or
  // parenthesis is wrapped first, so "*|" on "range (int32):0:5" gives "(range (int32):0:5) *|". A
  // plain name has no '|' and adds no parentheses.
  if (text.find ('|') != std::string::npos
      && (top.find ('{') != std::string::npos || top.find ('(') != std::string::npos))
    top = "(" + top + ")";
  if (!text.empty ())
    top += " " + text;
  return true;
}

// Unlinks and deletes the top entry, moving its text to OUT. The entry's visibility and method
// name go with it. OUT is untouched when the stack is empty.
bool
pop_type (pr_handle *info, std::string *out)
{
  pr_stack *n = info->stack;
  if (n == nullptr)
    return false;
  *out = std::move (n->type);
  info->stack = n->next;
  delete n;
  return true;
}

bool
indent_type (pr_handle *info)
{
  return append_type (info, std::string (info->indent, ' '));
}

void
print_indent (pr_handle *info)
{
  // Pads an empty string to the indentation width, so an indentation of 0 prints nothing.
  fprintf (info->f, "%*s", (int) info->indent, "");
}

std::string
pr_signed (int64_t v)
{
  return std::to_string (v);
}

// FORMAT must consume exactly one uint64_t. The "%#" PRIx64 used by the callers needs at most 18
// characters and the terminator, which fits the buffer; it shows 4096 as "0x1000" but zero as
// plain "0".
std::string
pr_format (const char *format, uint64_t v)
{
  char buffer[32];
  snprintf (buffer, sizeof buffer, format, v);
  return buffer;
}

const char *
pr_visibility_word (debug_visibility visibility)
{
  switch (visibility)
    {
    case DEBUG_VISIBILITY_PUBLIC:
      return "public";
    case DEBUG_VISIBILITY_PROTECTED:
      return "protected";
    case DEBUG_VISIBILITY_PRIVATE:
      return "private";
    default:
      return "/* ignore */";
    }
}

// Starts a line holding the new visibility word when a member's visibility
// differs from the one before.
bool
pr_fix_visibility (pr_handle *info, debug_visibility visibility)
{
  pr_stack *top = info->stack;
  if (top == nullptr || top->visibility == DEBUG_VISIBILITY_IGNORE)
    return false;
  if (top->visibility == visibility)
    return true;
  // The text must end in the indentation left by the previous line, since the label is written
  // over its last blank.
  if (top->type.empty () || top->type.back () != ' ')
    return false;
  // Dropping one blank puts the label one column left of the members: at indentation 2 the line
  // becomes " public:". The indentation is then written again for the member that follows.
  top->type.pop_back ();
  top->type += pr_visibility_word (visibility);
  top->type += ":\n";
  top->visibility = visibility;
  return indent_type (info);
}

// Pops COUNT argument types (the last on top) into "a, b"; "/* unknown */"
// for a negative count.
bool
pr_pop_arguments (pr_handle *info, int count, bool varargs, std::string *out)
{
  if (count < 0)
    {
      *out = "/* unknown */";
      return true;
    }
  std::string args;
  for (int i = 0; i < count; i++)
    {
      std::string arg;
      if (!substitute_type (info, "") || !pop_type (info, &arg))
        return false;
      // Arguments come off last first, so each one goes in front of those already joined: with
      // int8 on top of int32, "int8" becomes "int32, int8". The empty substitution above removes
      // the unused name slot of each.
      args = i == 0 ? arg : arg + ", " + args;
    }
  if (varargs)
    args += count == 0 ? "..." : ", ...";
  *out = args;
  return true;
}

// A nonzero indentation means a block or aggregate is still open, and a new unit cannot start
// there.
bool
pr_start_compilation_unit (void *p, const char *filename)
{
  pr_handle *info = pr_info (p);
  if (info->indent != 0)
    return false;
  fprintf (info->f, "%s:\n", filename);
  return true;
}

bool
pr_start_source (void *p, const char *filename)
{
  pr_handle *info = pr_info (p);
  if (info->indent != 0)
    return false;
  fprintf (info->f, " %s:\n", filename);
  return true;
}

bool
pr_empty_type (void *p)
{
  return push_type (pr_info (p), "<undefined>");
}

bool
pr_void_type (void *p)
{
  return push_type (pr_info (p), "void");
}

// SIZE is in bytes and the name is in bits: 4 gives "int32", or "uint32" when unsigned.
bool
pr_int_type (void *p, unsigned size, bool is_unsigned)
{
  return push_type (pr_info (p), std::string (is_unsigned ? "u" : "") + "int" + std::to_string (size * 8));
}

// Sizes 4 and 8 get the C names; another size is spelled in bits, so 16 gives "float128".
std::string
pr_float_text (unsigned size)
{
  if (size == 4)
    return "float";
  if (size == 8)
    return "double";
  return "float" + std::to_string (size * 8);
}

bool
pr_float_type (void *p, unsigned size)
{
  return push_type (pr_info (p), pr_float_text (size));
}

bool
pr_complex_type (void *p, unsigned size)
{
  return push_type (pr_info (p), "complex " + pr_float_text (size));
}

bool
pr_bool_type (void *p, unsigned size)
{
  return push_type (pr_info (p), "bool" + std::to_string (size * 8));
}

// NAMES ends with a null pointer, and VALUES must hold one value for each name. A null NAMES means
// an enum whose members are not known, and VALUES is then not read.
bool
pr_enum_type (void *p, const char *tag, const char **names, const int64_t *values)
{
  std::string text = "enum ";
  if (tag != nullptr)
    text += std::string (tag) + " ";
  text += "{ ";
  if (names == nullptr)
    text += "/* undefined */";
  else
    {
      int64_t expected = 0;
      for (size_t i = 0; names[i] != nullptr; i++)
        {
          if (i > 0)
            text += ", ";
          text += names[i];
          // A value is written only where C would not assign it by itself: a, b, c with 0, 5, 6
          // reads "a, b = 5, c".
          if (values[i] != expected)
            text += " = " + pr_signed (values[i]);
          // The sum is done unsigned because adding 1 to the largest int64_t would be signed
          // overflow.
          expected = (int64_t) ((uint64_t) values[i] + 1);
        }
    }
  text += " }";
  return push_type (pr_info (p), text);
}

// Turns "int32" into "int32 *|" and a function type "int32 (|) (int8)" into "int32 (*|) (int8)".
// An array needs parentheses of its own, found by looking at the character right after the slot.
bool
pr_pointer_type (void *p)
{
  pr_handle *info = pr_info (p);
  if (info->stack == nullptr)
    return false;
  const std::string &top = info->stack->type;
  size_t bar = top.find ('|');
  // A pointer to an array binds tighter than the brackets: int (*|)[10].
  if (bar != std::string::npos && top[bar + 1] == '[')
    return substitute_type (info, "(*|)");
  return substitute_type (info, "*|");
}

// Expects the return type below its ARGCOUNT arguments. Once those are popped the return type is
// on top, and its slot receives the declarator: "int32 *|" with one int8 argument gives "int32
// *(|) (int8)". The slot stays open for a name or a pointer.
bool
pr_function_type (void *p, int argcount, bool varargs)
{
  pr_handle *info = pr_info (p);
  std::string args;
  if (!pr_pop_arguments (info, argcount, varargs, &args))
    return false;
  return substitute_type (info, "(|) (" + args + ")");
}

bool
pr_reference_type (void *p)
{
  return substitute_type (pr_info (p), "&|");
}

// Wraps the type on top, so int32 with bounds 0 and 5 reads "range (int32):0:5". The slot is
// closed first, since the result has no place for a name inside the parentheses.
bool
pr_range_type (void *p, int64_t lower, int64_t upper)
{
  pr_handle *info = pr_info (p);
  return substitute_type (info, "") && prepend_type (info, "range (")
         && append_type (info, "):" + pr_signed (lower) + ":" + pr_signed (upper));
}

// Expects the index type on top of the element type. The brackets go into the element's slot, so
// an array of 10 over "int32 |[3]" gives "int32 |[10][3]", with the outer bound first as in C.
bool
pr_array_type (void *p, int64_t lower, int64_t upper, bool stringp)
{
  pr_handle *info = pr_info (p);
  std::string range;
  if (!pop_type (info, &range))
    return false;
  std::string bracket;
  // Bounds 0 and -1 stand for an array of unknown length. Otherwise a lower bound of 0 is shown as
  // a count, so 0 to 9 reads [10], while 1 to 5 stays [1:5].
  if (lower == 0 && upper == -1)
    bracket = "|[]";
  else if (lower == 0)
    bracket = "|[" + pr_signed ((int64_t) ((uint64_t) upper + 1)) + "]";
  else
    bracket = "|[" + pr_signed (lower) + ":" + pr_signed (upper) + "]";
  if (!substitute_type (info, bracket))
    return false;
  // The index type follows the brackets unless its text is exactly "int": an int32 array of 10
  // indexed by int32 becomes "int32 |[10]:int32".
  if (range != "int" && !append_type (info, ":" + range))
    return false;
  return !stringp || append_type (info, " /* string */");
}

bool
pr_set_type (void *p, bool bitstringp)
{
  pr_handle *info = pr_info (p);
  return substitute_type (info, "") && prepend_type (info, "set { ") && append_type (info, " }")
         && (!bitstringp || append_type (info, "/* bitstring */"));
}

// Expects the member's type on top of the class it belongs to. The member type is popped and put
// in front of the class text: "int32" over "Foo" gives "int32 Foo::|".
bool
pr_offset_type (void *p)
{
  pr_handle *info = pr_info (p);
  std::string target;
  if (!substitute_type (info, "") || !pop_type (info, &target))
    return false;
  return substitute_type (info, "") && prepend_type (info, " ") && prepend_type (info, target)
         && append_type (info, "::|");
}

// A class's text as a method's domain: "class A" reads "A".
std::string
pr_domain_text (std::string text)
{
  for (const char *prefix : { "class ", "union class " })
    {
      std::string pre = prefix;
      if (text.compare (0, pre.size (), pre) == 0 && text.find (' ', pre.size ()) == std::string::npos)
        return text.substr (pre.size ());
    }
  return text;
}

// Takes its operands from the top down: the class, if DOMAIN is set, then the arguments, then the
// return type, which receives the result. Return type int32, class Foo and one int8 argument give
// "int32 Foo::| (int8)". Without DOMAIN nothing is popped for the class and the text starts at
// "::".
bool
pr_method_type (void *p, bool domain, int argcount, bool varargs)
{
  pr_handle *info = pr_info (p);
  std::string domain_text;
  if (domain)
    {
      if (!substitute_type (info, "") || !pop_type (info, &domain_text))
        return false;
      domain_text = pr_domain_text (domain_text);
    }
  std::string args;
  if (!pr_pop_arguments (info, argcount, varargs, &args))
    return false;
  return substitute_type (info, domain_text + "::| (" + args + ")");
}

// The qualifier goes into the slot, so the order of calls decides what it applies to: after
// pr_pointer_type "int32 *|" becomes "int32 *const |", a constant pointer, while before it the
// result is "int32 const *|".
bool
pr_const_type (void *p)
{
  return substitute_type (pr_info (p), "const |");
}

bool
pr_volatile_type (void *p)
{
  return substitute_type (pr_info (p), "volatile |");
}

const char *
pr_tag_keyword (debug_type_kind kind)
{
  switch (kind)
    {
    case DEBUG_KIND_STRUCT: return "struct ";
    case DEBUG_KIND_UNION: return "union ";
    case DEBUG_KIND_ENUM: return "enum ";
    case DEBUG_KIND_CLASS: return "class ";
    case DEBUG_KIND_UNION_CLASS: return "union class ";
    default: return nullptr;
    }
}

// An unnamed aggregate is known by its id, such as "%anon7". Definitions and later references both
// build the name here, so they agree.
std::string
pr_aggregate_name (const char *tag, unsigned id)
{
  return tag != nullptr ? std::string (tag) : "%anon" + std::to_string (id);
}

bool
pr_start_struct_type (void *p, const char *tag, unsigned id, bool structp, unsigned size)
{
  pr_handle *info = pr_info (p);
  info->indent += 2;
  std::string text = structp ? "struct " : "union ";
  text += pr_aggregate_name (tag, id) + " {";
  if (size != 0 || tag != nullptr)
    {
      text += " /*";
      if (size != 0)
        text += " size " + std::to_string (size);
      if (tag != nullptr)
        text += " id " + std::to_string (id);
      text += " */";
    }
  text += "\n";
  if (!push_type (info, text))
    return false;
  // Struct members are public by default, so no label is written until one differs.
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return indent_type (info);
}

// Pops the member text on top and appends it to the aggregate below.
bool
pr_append_member (pr_handle *info, debug_visibility visibility)
{
  std::string member;
  // The member has to be popped first: pr_fix_visibility works on the top entry, which must be the
  // aggregate by then.
  if (!pop_type (info, &member) || !pr_fix_visibility (info, visibility))
    return false;
  return append_type (info, member);
}

bool
pr_struct_field (void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  std::string tail = "; /* ";
  if (bitsize != 0)
    tail += "bitsize " + std::to_string (bitsize) + ", ";
  tail += "bitpos " + std::to_string (bitpos) + " */\n";
  return substitute_type (info, name) && append_type (info, tail) && indent_type (info)
         && pr_append_member (info, visibility);
}

bool
pr_end_struct_type (void *p)
{
  pr_handle *info = pr_info (p);
  if (info->indent < 2 || info->stack == nullptr)
    return false;
  info->indent -= 2;
  std::string &text = info->stack->type;
  // The last member, or the opening line, left the indentation of another member. Replacing its
  // last two blanks with the brace lines the brace up with the enclosing level: four blanks become
  // two and "}". The entry stays on the stack as a finished type.
  if (text.size () < 2 || text.compare (text.size () - 2, 2, "  ") != 0)
    return false;
  text.replace (text.size () - 2, 2, "}");
  return true;
}

// When the vtable pointer comes from another class, that class's type must be on top and is popped
// before the new entry is pushed. With OWNVPTR the comment says "self" and nothing is popped.
bool
pr_start_class_type (void *p, const char *tag, unsigned id, bool classp, unsigned size, bool vptr, bool ownvptr)
{
  pr_handle *info = pr_info (p);
  info->indent += 2;
  std::string vbase;
  if (vptr && !ownvptr && !pop_type (info, &vbase))
    return false;
  std::string text = classp ? "class " : "union class ";
  text += pr_aggregate_name (tag, id) + " {";
  if (size != 0 || vptr || tag != nullptr)
    {
      text += " /*";
      if (size != 0)
        text += " size " + std::to_string (size);
      if (vptr)
        text += " vtable " + (ownvptr ? std::string ("self ") : vbase + " ");
      if (tag != nullptr)
        text += " id " + std::to_string (id);
      text += " */";
    }
  text += "\n";
  if (!push_type (info, text))
    return false;
  // Class members are private by default, so a leading private member gets no label.
  info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  return indent_type (info);
}

bool
pr_class_static_member (void *p, const char *name, const char *physname, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  return substitute_type (info, name) && prepend_type (info, "static ")
         && append_type (info, std::string ("; /* ") + physname + " */\n") && indent_type (info)
         && pr_append_member (info, visibility);
}

const char *
pr_visibility_prefix (debug_visibility visibility)
{
  switch (visibility)
    {
    case DEBUG_VISIBILITY_PUBLIC:
      return "public ";
    case DEBUG_VISIBILITY_PROTECTED:
      return "protected ";
    case DEBUG_VISIBILITY_PRIVATE:
      return "private ";
    default:
      return "/* unknown visibility */ ";
    }
}

// Pops the base type and writes it into the header line of the class entry below, which is already
// on the stack. BITPOS is shown only when it is not 0.
bool
pr_class_baseclass (void *p, uint64_t bitpos, bool is_virtual, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  std::string base;
  if (!substitute_type (info, "") || !pop_type (info, &base))
    return false;
  if (base.compare (0, 6, "class ") == 0)
    base.erase (0, 6);
  if (is_virtual)
    base.insert (0, "virtual ");
  // Inserted after "virtual " but at the same place, so the visibility ends up first: "public
  // virtual Foo".
  base.insert (0, pr_visibility_prefix (visibility));
  if (bitpos != 0)
    base += " /* bitpos " + std::to_string (bitpos) + " */";

  if (info->stack == nullptr)
    return false;
  std::string &text = info->stack->type;
  size_t brace = text.find ('{');
  if (brace == std::string::npos || brace == 0)
    return false;
  // The bases go before the blank in front of the '{': class B : public A {.
  bool first = text.substr (0, brace - 1).find (':') == std::string::npos;
  text.insert (brace - 1, (first ? " : " : ", ") + base);
  return true;
}

bool
pr_end_class_type (void *p)
{
  return pr_end_struct_type (p);
}

// Keeps the name in the class entry, because the types of the variants are pushed above it. One
// start serves every variant until pr_class_end_method clears it.
bool
pr_class_start_method (void *p, const char *name)
{
  pr_handle *info = pr_info (p);
  if (info->stack == nullptr)
    return false;
  info->stack->has_method = true;
  // has_method is a separate flag so that a call with no method open can be told from a method
  // whose name is empty.
  info->stack->method = name;
  return true;
}

// Appends the qualifiers to the method type on top and puts the method name
// of the class entry DEPTH entries below it in its place.
bool
pr_method_declarator (pr_handle *info, bool constp, bool volatilep, int depth)
{
  if ((volatilep && !append_type (info, " volatile")) || (constp && !append_type (info, " const")))
    return false;
  // The top entry is the method type itself. The class is one below it, or two when a context type
  // lies between; running off the stack or finding no open method fails.
  pr_stack *entry = info->stack;
  for (int i = 0; i < depth && entry != nullptr; i++)
    entry = entry->next;
  if (entry == nullptr || !entry->has_method)
    return false;
  return substitute_type (info, entry->method);
}

bool
pr_class_method_variant (void *p, const char *physname, debug_visibility visibility, bool constp, bool volatilep,
                         uint64_t voffset, bool context)
{
  pr_handle *info = pr_info (p);
  std::string method, context_text;
  if (!pr_method_declarator (info, constp, volatilep, context ? 2 : 1) || !pop_type (info, &method))
    return false;
  if (context && !pop_type (info, &context_text))
    return false;
  // Must follow both pops, since the class entry has to be on top to compare and change its
  // visibility.
  if (!pr_fix_visibility (info, visibility))
    return false;
  std::string text = method + " /* " + physname + " ";
  if (context || voffset != 0)
    {
      if (context)
        text += "context " + context_text + " ";
      text += "voffset " + std::to_string (voffset);
    }
  text += " */;\n";
  return append_type (info, text) && indent_type (info);
}

// Like pr_class_method_variant but with no context or offset, so the class is directly below the
// method type. The qualifiers are appended here, and pr_method_declarator is told to add none.
bool
pr_class_static_method_variant (void *p, const char *physname, debug_visibility visibility, bool constp,
                                bool volatilep)
{
  pr_handle *info = pr_info (p);
  std::string method;
  if ((volatilep && !append_type (info, " volatile")) || (constp && !append_type (info, " const"))
      || !prepend_type (info, "static ") || !pr_method_declarator (info, false, false, 1)
      || !pop_type (info, &method) || !pr_fix_visibility (info, visibility))
    return false;
  return append_type (info, method + " /* " + physname + " */;\n") && indent_type (info);
}

bool
pr_class_end_method (void *p)
{
  pr_handle *info = pr_info (p);
  if (info->stack == nullptr)
    return false;
  info->stack->has_method = false;
  info->stack->method.clear ();
  return true;
}

// Pushes only the name, as a reference to a typedef made elsewhere; a null NAME fails in
// push_type.
bool
pr_typedef_type (void *p, const char *name)
{
  return push_type (pr_info (p), name);
}

bool
pr_tag_type (void *p, const char *name, unsigned id, debug_type_kind kind)
{
  const char *keyword = pr_tag_keyword (kind);
  if (keyword == nullptr)
    return false;
  std::string text = keyword + pr_aggregate_name (name, id);
  if (name != nullptr && kind != DEBUG_KIND_ENUM)
    text += " /* id " + std::to_string (id) + " */";
  return push_type (pr_info (p), text);
}

// The name goes into the slot rather than at the end, so "int32 (*|) (int8)" named cb prints
// "typedef int32 (*cb) (int8);".
bool
pr_typedef_decl (void *p, const char *name)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!substitute_type (info, name) || !pop_type (info, &text))
    return false;
  print_indent (info);
  fprintf (info->f, "typedef %s;\n", text.c_str ());
  return true;
}

// The name argument is unused because the popped text already contains the tag.
bool
pr_tag_decl (void *p, const char *)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!pop_type (info, &text))
    return false;
  print_indent (info);
  fprintf (info->f, "%s;\n", text.c_str ());
  return true;
}

// Takes no type from the stack. The value is shown as signed, so one with all 64 bits set prints
// as -1.
bool
pr_int_constant (void *p, const char *name, uint64_t val)
{
  pr_handle *info = pr_info (p);
  print_indent (info);
  fprintf (info->f, "const int %s = %s;\n", name, pr_signed ((int64_t) val).c_str ());
  return true;
}

bool
pr_float_constant (void *p, const char *name, double val)
{
  pr_handle *info = pr_info (p);
  print_indent (info);
  fprintf (info->f, "const double %s = %g;\n", name, val);
  return true;
}

bool
pr_typed_constant (void *p, const char *name, uint64_t val)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!pop_type (info, &text))
    return false;
  print_indent (info);
  fprintf (info->f, "const %s %s = %s;\n", text.c_str (), name, pr_signed ((int64_t) val).c_str ());
  return true;
}

bool
pr_variable (void *p, const char *name, debug_var_kind kind, uint64_t val)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!substitute_type (info, name) || !pop_type (info, &text))
    return false;
  print_indent (info);
  if (kind == DEBUG_VAR_STATIC || kind == DEBUG_VAR_LOCAL_STATIC)
    fputs ("static ", info->f);
  else if (kind == DEBUG_VAR_REGISTER)
    fputs ("register ", info->f);
  fprintf (info->f, "%s /* %s */;\n", text.c_str (), pr_format ("%#" PRIx64, val).c_str ());
  return true;
}

// Prints the head of the function as far as the opening parenthesis and leaves the line
// unfinished. pr_function_parameter continues it and the first pr_start_block closes it.
bool
pr_start_function (void *p, const char *name, bool global)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!substitute_type (info, name) || !pop_type (info, &text))
    return false;
  print_indent (info);
  if (!global)
    fputs ("static ", info->f);
  fprintf (info->f, "%s (", text.c_str ());
  // A positive value means the parameter list is open; 1 means no parameter has been printed yet,
  // so no comma is due.
  info->parameter = 1;
  return true;
}

bool
pr_function_parameter (void *p, const char *name, debug_param_kind kind, uint64_t val)
{
  pr_handle *info = pr_info (p);
  bool reference = kind == DEBUG_PARAM_REFERENCE || kind == DEBUG_PARAM_REFERENCE_REGISTER;
  std::string text;
  // The reference mark must go in before the name, while the slot is still open: "int32" becomes
  // "int32 &|" and then "int32 &x".
  if ((reference && !substitute_type (info, "&|")) || !substitute_type (info, name) || !pop_type (info, &text))
    return false;
  if (info->parameter != 1)
    fputs (", ", info->f);
  if (kind == DEBUG_PARAM_REGISTER || kind == DEBUG_PARAM_REFERENCE_REGISTER)
    fputs ("register ", info->f);
  fprintf (info->f, "%s /* %s */", text.c_str (), pr_format ("%#" PRIx64, val).c_str ());
  info->parameter++;
  return true;
}

bool
pr_start_block (void *p, uint64_t addr)
{
  pr_handle *info = pr_info (p);
  // Only the first block after pr_start_function finds the list open. Resetting the counter keeps
  // nested blocks from printing another ')'.
  if (info->parameter > 0)
    {
      fputs (")\n", info->f);
      info->parameter = 0;
    }
  print_indent (info);
  fprintf (info->f, "{ /* %s */\n", pr_format ("%#" PRIx64, addr).c_str ());
  info->indent += 2;
  return true;
}

// Lowers the indentation before printing, so the brace lines up with the one that opened the
// block. An indentation below 2 means no block is open, and the call fails without printing.
bool
pr_end_block (void *p, uint64_t addr)
{
  pr_handle *info = pr_info (p);
  if (info->indent < 2)
    return false;
  info->indent -= 2;
  print_indent (info);
  fprintf (info->f, "} /* %s */\n", pr_format ("%#" PRIx64, addr).c_str ());
  return true;
}

// Nothing is left to print: pr_start_block closed the parameter list and pr_end_block the body.
bool
pr_end_function (void *)
{
  return true;
}

bool
pr_line_number (void *p, const char *filename, uint64_t lineno, uint64_t addr)
{
  pr_handle *info = pr_info (p);
  print_indent (info);
  fprintf (info->f, "/* file %s line %" PRIu64 " addr %s */\n", filename, lineno,
           pr_format ("%#" PRIx64, addr).c_str ());
  return true;
}
}  // namespace pr_detail

using namespace pr_detail;

// The entries are matched to the members of debug_write_callbacks by position. Several share a
// signature, such as pr_const_type and pr_volatile_type, so swapping two of them still compiles
// and prints the wrong text.
const debug_write_callbacks pr_plain_callbacks = {
  pr_start_compilation_unit,
  pr_start_source,
  pr_empty_type,
  pr_void_type,
  pr_int_type,
  pr_float_type,
  pr_complex_type,
  pr_bool_type,
  pr_enum_type,
  pr_pointer_type,
  pr_function_type,
  pr_reference_type,
  pr_range_type,
  pr_array_type,
  pr_set_type,
  pr_offset_type,
  pr_method_type,
  pr_const_type,
  pr_volatile_type,
  pr_start_struct_type,
  pr_struct_field,
  pr_end_struct_type,
  pr_start_class_type,
  pr_class_static_member,
  pr_class_baseclass,
  pr_class_start_method,
  pr_class_method_variant,
  pr_class_static_method_variant,
  pr_class_end_method,
  pr_end_class_type,
  pr_typedef_type,
  pr_tag_type,
  pr_typedef_decl,
  pr_tag_decl,
  pr_int_constant,
  pr_float_constant,
  pr_typed_constant,
  pr_variable,
  pr_start_function,
  pr_function_parameter,
  pr_start_block,
  pr_end_block,
  pr_end_function,
  pr_line_number,
};

// The caller owns the result and releases it with pr_free_handle. The stream is only borrowed and
// is not closed there.
pr_handle *
pr_new_handle (FILE *stream)
{
  return new pr_handle {stream, 0, nullptr, 0, {}, nullptr, nullptr, nullptr};
}

void
pr_free_handle (pr_handle *info)
{
  // A walk that failed midway can leave entries behind, so they are deleted here; next is read
  // before its entry is gone.
  while (info->stack != nullptr)
    {
      pr_stack *next = info->stack->next;
      delete info->stack;
      info->stack = next;
    }
  delete info;
}

// Runs one complete walk with a handle that lives only for this call. TAGS picks the callback
// table and adds the tag file header. The result is that of the walk, and a failed walk may
// already have printed part of its output.
bool
pr_write_debug_info (FILE *stream, debug_handle *handle, oxel *file, asymbol **syms, pr_demangler demangler,
                     bool tags)
{
  pr_handle *info = pr_new_handle (stream);
  info->file = file;
  info->syms = syms;
  info->demangler = demangler;
  if (tags)
    {
      // The header has to precede the entries the walk writes. The 0 for sorting tells tag readers
      // that they cannot binary-search the file.
      fputs ("!_TAG_FILE_FORMAT\t2\t/extended format/\n", stream);
      fputs ("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", stream);
      fputs ("!_TAG_PROGRAM_AUTHOR\tVeltra Corvane\t//\n", stream);
      fputs ("!_TAG_PROGRAM_NAME\tvistra\t/From Veltra corvane/\n", stream);
    }
  bool ok = debug_write_all (handle, tags ? &pr_tag_callbacks : &pr_plain_callbacks, info);
  // Freed before returning whether or not the walk succeeded, which is why the result is kept in a
  // variable.
  pr_free_handle (info);
  return ok;
}
