// The printer's state and its type stack, shared by the C-like text and the
// tag-line callbacks: the type callbacks are the same for both tables.
#pragma once

#include <cstdio>
#include <string>

#include "print.h"

struct pr_stack
{
  pr_stack *next;
  std::string type;
  debug_visibility visibility;
  // The method whose variants are being written (on a class entry); tag
  // lines keep a function's class here.
  bool has_method;
  std::string method;
  // Tag lines: the aggregate's keyword ("struct", "class", "static" for a
  // static function) and the list of base classes (a function's name).
  bool has_keyword;
  std::string keyword;
  bool has_parents;
  std::string parents;
};

struct pr_handle
{
  FILE *f;
  unsigned indent;
  pr_stack *stack;
  int parameter;
  // Tag lines only: the current source file, the file the model came from
  // (for line lookups and demangling) and its symbols.
  std::string filename;
  oxel *file;
  asymbol **syms;
  pr_demangler demangler;
};

namespace pr_detail
{
pr_handle *pr_info (void *p);
bool push_type (pr_handle *info, const char *text);
bool push_type (pr_handle *info, const std::string &text);
bool prepend_type (pr_handle *info, const std::string &text);
bool append_type (pr_handle *info, const std::string &text);
bool substitute_type (pr_handle *info, const std::string &text);
bool pop_type (pr_handle *info, std::string *out);
bool indent_type (pr_handle *info);
void print_indent (pr_handle *info);
std::string pr_signed (int64_t v);
const char *pr_visibility_word (debug_visibility visibility);
const char *pr_visibility_prefix (debug_visibility visibility);
std::string pr_aggregate_name (const char *tag, unsigned id);
// The keyword, with its space, that a tagged type of KIND is written with;
// null for a kind that has none.
const char *pr_tag_keyword (debug_type_kind kind);

// The type callbacks both tables share.
bool pr_empty_type (void *p);
bool pr_void_type (void *p);
bool pr_int_type (void *p, unsigned size, bool is_unsigned);
bool pr_float_type (void *p, unsigned size);
bool pr_complex_type (void *p, unsigned size);
bool pr_bool_type (void *p, unsigned size);
bool pr_enum_type (void *p, const char *tag, const char **names, const int64_t *values);
bool pr_pointer_type (void *p);
bool pr_function_type (void *p, int argcount, bool varargs);
bool pr_reference_type (void *p);
bool pr_range_type (void *p, int64_t lower, int64_t upper);
bool pr_array_type (void *p, int64_t lower, int64_t upper, bool stringp);
bool pr_set_type (void *p, bool bitstringp);
bool pr_offset_type (void *p);
bool pr_method_type (void *p, bool domain, int argcount, bool varargs);
bool pr_const_type (void *p);
bool pr_volatile_type (void *p);
bool pr_class_start_method (void *p, const char *name);
bool pr_class_end_method (void *p);
bool pr_typedef_type (void *p, const char *name);
bool pr_end_function (void *p);
}  // namespace pr_detail

// The tag-line table.
extern const debug_write_callbacks pr_tag_callbacks;
