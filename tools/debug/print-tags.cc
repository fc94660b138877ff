// Tag lines: the printer's second table writes one line per named thing in
// the extended tag-file format source browsers read (name, file, address
// field, then key:value attributes) instead of C-like declarations. The type
// callbacks are the C-like printer's; only declarations print differently,
// and an aggregate's entry holds just its name.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "print-internal.h"

using namespace pr_detail;

namespace
{
// The name, the current file and the address field of everything but a
// function: the digit 0 and the extended format's marker.
void
tg_line_head (pr_handle *info, const std::string &name)
{
  // Leaves the line open: the caller adds tab-led attributes and the newline. The name goes out as
  // given, so it must already be in the form to be shown.
  fprintf (info->f, "%s\t%s\t0;\"", name.c_str (), info->filename.c_str ());
}

// Members record the aggregate's current visibility; nothing is printed.
bool
tg_fix_visibility (pr_handle *info, debug_visibility visibility)
{
  pr_stack *top = info->stack;
  // Both aggregate start callbacks set a real visibility on their entry. An entry still at IGNORE
  // was not opened as an aggregate, and a member there stops the walk.
  if (top == nullptr || top->visibility == DEBUG_VISIBILITY_IGNORE)
    return false;
  top->visibility = visibility;
  return true;
}

// The demangled form of NAME through the printer's demangler, or none.
bool
tg_demangle (pr_handle *info, const char *name, std::string *out)
{
  // Failure here is not an error for the walk: callers go on with the raw name.
  if (info->demangler == nullptr || name == nullptr)
    return false;
  char *text = info->demangler (info->file, name, 3);
  if (text == nullptr)
    return false;
  *out = text;
  // The demangler's result is heap memory owned by this function; it may be freed now because the
  // text was copied into OUT first.
  free (text);
  return true;
}

// The entry DEPTH entries below the top, or none.
pr_stack *
tg_entry_below (pr_handle *info, int depth)
{
  pr_stack *entry = info->stack;
  // Depth 0 is the top itself. A stack that is too shallow gives null, not a read past its end.
  for (int i = 0; i < depth && entry != nullptr; i++)
    entry = entry->next;
  return entry;
}

bool
tg_start_compilation_unit (void *p, const char *filename)
{
  // Stays in force for the following lines until another unit or source starts. Assigning to a
  // std::string copies the text and needs a non-null pointer.
  pr_info (p)->filename = filename;
  return true;
}

bool
tg_start_source (void *p, const char *filename)
{
  pr_info (p)->filename = filename;
  return true;
}

bool
tg_enum_type (void *p, const char *tag, const char **names, const int64_t *values)
{
  pr_handle *info = pr_info (p);
  // Must come first: it puts the enum's text on the stack, which the type attribute below reads.
  // The entry stays there for whatever uses the enum.
  if (!pr_enum_type (p, tag, names, values))
    return false;
  if (tag != nullptr)
    {
      tg_line_head (info, tag);
      fprintf (info->f, "\tkind:e\ttype:%s\n", info->stack->type.c_str ());
    }
  // One line per constant after the tag's own. For tag "color" with RED 0 and BLUE 5 this gives
  // three lines, the last two with enum:color and values 0 and 5. An unnamed enum has no tag line
  // and its constants say enum:unknown.
  if (names != nullptr)
    for (size_t i = 0; names[i] != nullptr; i++)
      {
        tg_line_head (info, names[i]);
        fprintf (info->f, "\tkind:g\tenum:%s\tvalue:%s\n", tag != nullptr ? tag : "unknown",
                 pr_signed (values[i]).c_str ());
      }
  return true;
}

bool
tg_start_struct_type (void *p, const char *tag, unsigned id, bool structp, unsigned)
{
  pr_handle *info = pr_info (p);
  std::string name = pr_aggregate_name (tag, id);
  if (!push_type (info, name))
    return false;
  // The keyword stays on the entry because tg_struct_field later uses it as the attribute key, as
  // in struct:point.
  info->stack->has_keyword = true;
  info->stack->keyword = structp ? "struct" : "union";
  tg_line_head (info, name);
  // The kind letter is the keyword's first letter, s or u.
  fprintf (info->f, "\tkind:%c\n", info->stack->keyword[0]);
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return indent_type (info);
}

bool
tg_struct_field (void *p, const char *name, uint64_t, uint64_t, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  std::string member;
  // The order matters: the member's type lies above its aggregate, so after the pop the aggregate
  // is on top, where the visibility is set and the keyword is read.
  if (!pop_type (info, &member) || !tg_fix_visibility (info, visibility))
    return false;
  // An unnamed member gets no line, but its type has been popped all the same, which keeps the
  // stack level.
  if (name != nullptr && name[0] != '\0')
    {
      tg_line_head (info, name);
      fprintf (info->f, "\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", member.c_str (), info->stack->keyword.c_str (),
               info->stack->type.c_str (), pr_visibility_word (visibility));
    }
  return true;
}

bool
tg_end_struct_type (void *)
{
  // The struct's line was written at its start. Its entry stays on the stack as the finished type.
  return true;
}

// Unlike a struct, a class gets its line at the end, since its base classes are not known until
// their callbacks have run.
bool
tg_start_class_type (void *p, const char *tag, unsigned id, bool classp, unsigned, bool vptr, bool ownvptr)
{
  pr_handle *info = pr_info (p);
  std::string vbase;
  // Another class's table means that class's type was pushed before this call; it has to go before
  // the new entry is pushed.
  if (vptr && !ownvptr && !pop_type (info, &vbase))
    return false;
  std::string name = pr_aggregate_name (tag, id);
  // The table's owner becomes part of the type text: class Shape turns into "Shape vtable self "
  // with its own table, or "Shape vtable Base " when the popped text is "Base".
  if (vptr)
    name += " vtable " + (ownvptr ? std::string ("self ") : vbase + " ");
  if (!push_type (info, name))
    return false;
  info->stack->has_keyword = true;
  info->stack->keyword = classp ? "class" : "union class";
  info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

bool
tg_class_static_member (void *p, const char *name, const char *, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  // The member's type is on top and the class right below it.
  pr_stack *cls = tg_entry_below (info, 1);
  if (cls == nullptr)
    return false;
  std::string class_text = cls->type;
  std::string text;
  // Runs left to right: the qualified name, such as Shape::count, goes into the type, "static "
  // goes in front, and the pop then brings the class to the top for the visibility step.
  if (!substitute_type (info, class_text + "::" + name) || !prepend_type (info, "static ")
      || !pop_type (info, &text) || !tg_fix_visibility (info, visibility))
    return false;
  tg_line_head (info, name);
  fprintf (info->f, "\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", text.c_str (), class_text.c_str (),
           pr_visibility_word (visibility));
  return true;
}

bool
tg_class_baseclass (void *p, uint64_t, bool is_virtual, debug_visibility visibility)
{
  pr_handle *info = pr_info (p);
  std::string base;
  if (!pop_type (info, &base) || info->stack == nullptr)
    return false;
  // The list shows bare class names, so "class Base" becomes "Base"; text that starts otherwise is
  // left as it is.
  if (base.compare (0, 6, "class ") == 0)
    base.erase (0, 6);
  if (is_virtual)
    base.insert (0, "virtual ");
  // Inserted last so that it ends up first: the visibility, then "virtual ", then the name.
  base.insert (0, pr_visibility_prefix (visibility));
  pr_stack *cls = info->stack;
  // Bases gather on the class entry until tg_end_class_type prints them; two of them read "A, B",
  // each with its own prefixes.
  if (cls->has_parents && !cls->parents.empty ())
    cls->parents += ", ";
  cls->parents += base;
  cls->has_parents = true;
  return true;
}

// Appends the qualifiers to the method type on top and puts the method name
// of the class entry DEPTH entries below it in its place; the class entry.
pr_stack *
tg_method_declarator (pr_handle *info, bool constp, bool volatilep, bool is_static, int depth)
{
  // Must precede the name substitution. With both qualifiers the text ends in " volatile const".
  if ((volatilep && !append_type (info, " volatile")) || (constp && !append_type (info, " const")))
    return nullptr;
  if (is_static && !prepend_type (info, "static "))
    return nullptr;
  pr_stack *cls = tg_entry_below (info, depth);
  // A variant is accepted only between class_start_method and class_end_method, since the name
  // comes from the class entry.
  if (cls == nullptr || !cls->has_method)
    return nullptr;
  std::string method = cls->method;
  return substitute_type (info, method) ? cls : nullptr;
}

bool
tg_class_method_variant (void *p, const char *, debug_visibility visibility, bool constp, bool volatilep, uint64_t,
                         bool context)
{
  pr_handle *info = pr_info (p);
  // A context type sits between the method type and the class, so the class is then two entries
  // down instead of one.
  pr_stack *cls = tg_method_declarator (info, constp, volatilep, false, context ? 2 : 1);
  std::string method, context_text;
  // Pops in stack order, the method and then the context, if there is one. The class entry lies
  // below both, so cls stays valid and is on top for the visibility step.
  if (cls == nullptr || !pop_type (info, &method) || (context && !pop_type (info, &context_text))
      || !tg_fix_visibility (info, visibility))
    return false;
  tg_line_head (info, cls->method);
  fprintf (info->f, "\tkind:p\ttype:%s\tclass:%s\n", method.c_str (), cls->type.c_str ());
  return true;
}

bool
tg_class_static_method_variant (void *p, const char *, debug_visibility visibility, bool constp, bool volatilep)
{
  pr_handle *info = pr_info (p);
  // A static variant never brings a context type, so the class is always one entry down.
  pr_stack *cls = tg_method_declarator (info, constp, volatilep, true, 1);
  std::string method;
  if (cls == nullptr || !pop_type (info, &method) || !tg_fix_visibility (info, visibility))
    return false;
  tg_line_head (info, cls->method);
  fprintf (info->f, "\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", method.c_str (), cls->type.c_str (),
           pr_visibility_word (visibility));
  return true;
}

bool
tg_end_class_type (void *p)
{
  pr_handle *info = pr_info (p);
  pr_stack *cls = info->stack;
  if (cls == nullptr)
    return false;
  // The entry is read but not popped: the class goes on serving as the type for the next callback.
  tg_line_head (info, cls->type);
  fprintf (info->f, "\tkind:c\ttype:%s", cls->keyword.c_str ());
  if (cls->has_parents)
    {
      fprintf (info->f, "\tinherits:%s", cls->parents.c_str ());
      // The list has been printed; clearing it leaves an entry that is plain type text again.
      cls->has_parents = false;
      cls->parents.clear ();
    }
  fputc ('\n', info->f);
  return true;
}

bool
tg_tag_type (void *p, const char *name, unsigned id, debug_type_kind kind)
{
  const char *keyword = pr_tag_keyword (kind);
  if (keyword == nullptr)
    return false;
  // The keyword brings its own space, so "struct " and "point" give "struct point".
  return push_type (pr_info (p), keyword + pr_aggregate_name (name, id));
}

bool
tg_typedef_decl (void *p, const char *name)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!pop_type (info, &text))
    return false;
  tg_line_head (info, name);
  fprintf (info->f, "\tkind:t\ttype:%s\n", text.c_str ());
  return true;
}

bool
tg_tag_decl (void *p, const char *)
{
  std::string text;
  // The aggregate's line came from its type callbacks, so nothing is printed here, but the type
  // must still come off the stack.
  return pop_type (pr_info (p), &text);
}

bool
tg_int_constant (void *p, const char *name, uint64_t val)
{
  pr_handle *info = pr_info (p);
  print_indent (info);
  tg_line_head (info, name);
  // Shown as signed: a value with all 64 bits set prints as -1.
  fprintf (info->f, "\tkind:v\ttype:const int\tvalue:%s\n", pr_signed ((int64_t) val).c_str ());
  return true;
}

bool
tg_float_constant (void *p, const char *name, double val)
{
  pr_handle *info = pr_info (p);
  print_indent (info);
  tg_line_head (info, name);
  // %g keeps six significant digits, so 3.14159265 prints as 3.14159.
  fprintf (info->f, "\tkind:v\ttype:const double\tvalue:%g\n", val);
  return true;
}

bool
tg_typed_constant (void *p, const char *name, uint64_t val)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!pop_type (info, &text))
    return false;
  print_indent (info);
  tg_line_head (info, name);
  fprintf (info->f, "\tkind:v\ttype:const %s\tvalue:%s\n", text.c_str (), pr_signed ((int64_t) val).c_str ());
  return true;
}

// Splits a demangled name at the "::" before its parameters: the class (or
// namespace) part and the name itself.
bool
tg_split_class (const std::string &demangled, std::string *class_part, std::string *name)
{
  // Cutting at the first parenthesis keeps a "::" within the parameter types from being found:
  // "a::b::f(c::d)" splits into "a::b" and "f". Without a parenthesis, find returns npos and
  // substr takes the whole text.
  std::string head = demangled.substr (0, demangled.find ('('));
  size_t colons = head.rfind ("::");
  if (colons == std::string::npos)
    {
      *name = head;
      // False means that there is no class part; NAME has been filled in nevertheless.
      return false;
    }
  *class_part = head.substr (0, colons);
  *name = head.substr (colons + 2);
  return true;
}

bool
tg_variable (void *p, const char *name, debug_var_kind kind, uint64_t)
{
  pr_handle *info = pr_info (p);
  std::string text;
  if (!pop_type (info, &text))
    return false;
  std::string demangled, class_part, shown = name;
  bool has_class = false;
  // The raw name stays in place when demangling fails. When it succeeds, the split replaces it
  // even if no class part is found.
  if (tg_demangle (info, name, &demangled))
    has_class = tg_split_class (demangled, &class_part, &shown);
  tg_line_head (info, shown);
  fprintf (info->f, "\tkind:v\ttype:%s", text.c_str ());
  // The file attribute has no value; its presence marks a name local to its source file.
  if (kind == DEBUG_VAR_STATIC || kind == DEBUG_VAR_LOCAL_STATIC)
    fputs ("\tfile:", info->f);
  else if (kind == DEBUG_VAR_REGISTER)
    fputs ("\tregister:", info->f);
  if (has_class)
    fprintf (info->f, "\tclass:%s", class_part.c_str ());
  fputc ('\n', info->f);
  return true;
}

bool
tg_start_function (void *p, const char *name, bool global)
{
  pr_handle *info = pr_info (p);
  pr_stack *entry = info->stack;
  if (entry == nullptr)
    return false;
  // The return type's entry becomes the function's, and its aggregate members are reused: keyword
  // for "static", method for the class part, parents for the bare name. tg_start_block reads them
  // back.
  entry->has_keyword = !global;
  entry->keyword = global ? "" : "static";
  std::string demangled;
  bool is_demangled = tg_demangle (info, name, &demangled);
  if (!substitute_type (info, is_demangled ? demangled : std::string (name)))
    return false;
  std::string function_name = name;
  // Here has_method means that the name was demangled. Such a name already shows its parameters,
  // so no list is built for it.
  entry->has_method = is_demangled;
  entry->method.clear ();
  if (is_demangled)
    {
      std::string class_part;
      if (tg_split_class (demangled, &class_part, &function_name))
        entry->method = class_part;
    }
  entry->has_parents = true;
  entry->parents = function_name;
  if (!entry->has_method && !append_type (info, "("))
    return false;
  // One means that a function is open and has no parameter yet. The number grows with each
  // parameter and returns to 0 when the line is written.
  info->parameter = 1;
  return true;
}

bool
tg_function_parameter (void *p, const char *name, debug_param_kind kind, uint64_t)
{
  pr_handle *info = pr_info (p);
  bool reference = kind == DEBUG_PARAM_REFERENCE || kind == DEBUG_PARAM_REFERENCE_REGISTER;
  std::string text;
  // For a reference, the "&|" must go in before the name. The pop then leaves the function's entry
  // on top.
  if ((reference && !substitute_type (info, "&|")) || !substitute_type (info, name) || !pop_type (info, &text))
    return false;
  if (info->stack == nullptr)
    return false;
  if (!info->stack->has_method)
    {
      // Only the first parameter goes without a comma: "int a" followed by "char b" appends "int
      // a" and then ", char b".
      std::string piece = info->parameter != 1 ? ", " : "";
      if (kind == DEBUG_PARAM_REGISTER || kind == DEBUG_PARAM_REFERENCE_REGISTER)
        piece += "register ";
      if (!append_type (info, piece + text))
        return false;
    }
  info->parameter++;
  return true;
}

// The source line of ADDRESS from the first allocated section that holds it.
bool
tg_find_line (pr_handle *info, uint64_t address, unsigned *line)
{
  if (info->file == nullptr)
    return false;
  for (asection *section = info->file->sections; section != nullptr; section = section->next)
    {
      // The lower bound is tested before the subtraction, which therefore cannot wrap, and
      // comparing the offset with the size avoids overflow in vma + size. With vma 0x1000 and size
      // 0x200, 0x11ff is inside and 0x1200 is not.
      if ((section->flags & ALLOC) == 0 || address < section->vma || address - section->vma >= section->size)
        continue;
      const char *file_name = nullptr, *function_name = nullptr;
      unsigned discriminator = 0;
      // A lookup that finds the function but no line table answers line 0:
      // that is no line either.
      return oxel_find_source_line (info->file, section, info->syms, address - section->vma, &file_name,
                                    &function_name, line, &discriminator)
             && *line != 0;
    }
  return false;
}

bool
tg_start_block (void *p, uint64_t address)
{
  pr_handle *info = pr_info (p);
  // Only a function's outermost block gets past this point; nested blocks find the counter already
  // at 0.
  if (info->parameter <= 0)
    return true;
  info->parameter = 0;
  pr_stack *entry = info->stack;
  if (entry == nullptr)
    return false;
  fprintf (info->f, "%s\t%s\t", entry->parents.c_str (), info->filename.c_str ());
  unsigned line = 0;
  if (tg_find_line (info, address, &line))
    fprintf (info->f, "%u", line);
  else
    fputs ("??", info->f);
  // A demangled name without a class part is still a plain function, so both conditions are needed
  // for kind m.
  bool is_method = entry->has_method && !entry->method.empty ();
  // Closes the parenthesis opened in tg_start_function; a demangled name already has its own.
  if (!entry->has_method)
    entry->type += ")";
  std::string text = entry->type;
  // Taken before the pop, because entry must not be used once it is off the stack.
  std::string class_part = entry->method;
  bool is_static = entry->has_keyword && entry->keyword == "static";
  if (!pop_type (info, &text))
    return false;
  fprintf (info->f, ";\"\tkind:%c\ttype:%s", is_method ? 'm' : 'f', text.c_str ());
  if (is_static)
    fputs ("\tfile:", info->f);
  if (is_method)
    fprintf (info->f, "\tclass:%s", class_part.c_str ());
  fputc ('\n', info->f);
  return true;
}

bool
tg_end_block (void *, uint64_t)
{
  return true;
}

bool
tg_line_number (void *, const char *, uint64_t, uint64_t)
{
  // Not needed: a function's line is looked up from its address.
  return true;
}
}  // namespace

// Slots are matched by position, so the order must follow debug_write_callbacks exactly. The pr_
// entries keep the same stack as the tg_ ones, so both kinds can be mixed in one table. The extern
// declaration in the header gives this const object external linkage.
const debug_write_callbacks pr_tag_callbacks = {
  tg_start_compilation_unit,
  tg_start_source,
  pr_empty_type,
  pr_void_type,
  pr_int_type,
  pr_float_type,
  pr_complex_type,
  pr_bool_type,
  tg_enum_type,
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
  tg_start_struct_type,
  tg_struct_field,
  tg_end_struct_type,
  tg_start_class_type,
  tg_class_static_member,
  tg_class_baseclass,
  pr_class_start_method,
  tg_class_method_variant,
  tg_class_static_method_variant,
  pr_class_end_method,
  tg_end_class_type,
  pr_typedef_type,
  tg_tag_type,
  tg_typedef_decl,
  tg_tag_decl,
  tg_int_constant,
  tg_float_constant,
  tg_typed_constant,
  tg_variable,
  tg_start_function,
  tg_function_parameter,
  tg_start_block,
  tg_end_block,
  pr_end_function,
  tg_line_number,
};
