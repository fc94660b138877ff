// The C-like printer's type texts, driven through its callbacks as a walk
// would call them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "print.h"

namespace
{
// The scripts reach the printer only through this table, whose functions take it as an untyped
// pointer; hence the void * parameter of a script.
const debug_write_callbacks &fns = pr_plain_callbacks;

// Runs SCRIPT on a fresh printer, then declares what it built as a typedef
// named x; the printed line.
std::string
declared (const std::function<bool (void *)> &script)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream (&text, &size);
  pr_handle *info = pr_new_handle (stream);
  // The first callback to answer false ends the script, and then no typedef is attempted.
  bool ok = script (info) && fns.typedef_decl (info, "x");
  pr_free_handle (info);
  // open_memstream brings text and size up to date only on a flush or close, so the string can be
  // built only after this.
  fclose (stream);
  std::string out (text, size);
  free (text);
  return ok ? out : "<failed>";
}

struct printer_case
{
  const char *name;
  std::function<bool (void *)> script;
  const char *out;
};

// The scripts work in postfix order: a call for a plain type leaves that type with the printer,
// and a call that builds on types takes the ones left before it.
const printer_case printer_cases[] = {
  { "pointer_to_function",
    [] (void *p) {
      // The return type comes first, then as many arguments as the count says, here 1. Sizes are
      // in bytes, so 4 prints as int32 and 1 as int8.
      return fns.int_type (p, 4, false) && fns.int_type (p, 1, false) && fns.function_type (p, 1, false)
             && fns.pointer_type (p);
    },
    "typedef int32 (*x) (int8);\n" },
  { "unknown_arguments_ignore_varargs",
    [] (void *p) { return fns.void_type (p) && fns.function_type (p, -1, true); },
    "typedef void (x) (/* unknown */);\n" },
  { "only_varargs",
    [] (void *p) { return fns.void_type (p) && fns.function_type (p, 0, true); },
    "typedef void (x) (...);\n" },
  { "unbounded_array",
    [] (void *p) { return fns.float_type (p, 8) && fns.typedef_type (p, "int") && fns.array_type (p, 0, -1, false); },
    "typedef double x[];\n" },
  { "array_with_bounds_and_index",
    [] (void *p) {
      // Element type first, index type second: bounds 1 and 5 print as [1:5], and the last flag
      // adds the string remark.
      return fns.bool_type (p, 1) && fns.int_type (p, 2, true) && fns.array_type (p, 1, 5, true);
    },
    "typedef bool8 x[1:5]:uint16 /* string */;\n" },
  { "const_volatile_reference",
    [] (void *p) {
      return fns.complex_type (p, 16) && fns.const_type (p) && fns.volatile_type (p) && fns.reference_type (p);
    },
    "typedef complex float128 const volatile &x;\n" },
  { "offset_and_set",
    [] (void *p) {
      return fns.tag_type (p, "A", 3, DEBUG_KIND_CLASS) && fns.int_type (p, 4, false) && fns.offset_type (p);
    },
    "typedef int32 class A /* id 3 */::x;\n" },
  { "anonymous_struct",
    [] (void *p) { return fns.start_struct_type (p, nullptr, 7, true, 0) && fns.end_struct_type (p); },
    "typedef struct %anon7 {\n} x;\n" },
  { "visibility_lines",
    [] (void *p) {
      // Each member takes the type given just before it. b shares the visibility of a, so no
      // second label is printed. The bases are added after the members yet appear in the heading,
      // where only a nonzero bit position is shown.
      return fns.start_class_type (p, "C", 1, true, 8, false, false) && fns.int_type (p, 4, false)
             && fns.struct_field (p, "a", 0, 32, DEBUG_VISIBILITY_PUBLIC) && fns.int_type (p, 4, false)
             && fns.struct_field (p, "b", 32, 32, DEBUG_VISIBILITY_PUBLIC) && fns.int_type (p, 4, false)
             && fns.class_static_member (p, "c", "_ZN1C1cE", DEBUG_VISIBILITY_PROTECTED)
             && fns.typedef_type (p, "A") && fns.class_baseclass (p, 0, false, DEBUG_VISIBILITY_PUBLIC)
             && fns.typedef_type (p, "B") && fns.class_baseclass (p, 32, true, DEBUG_VISIBILITY_PRIVATE)
             && fns.end_class_type (p);
    },
    "typedef class C : public A, private virtual B /* bitpos 32 */ { /* size 8 id 1 */\n"
    " public:\n"
    "  int32 a; /* bitsize 32, bitpos 0 */\n"
    "  int32 b; /* bitsize 32, bitpos 32 */\n"
    " protected:\n"
    "  static int32 c; /* _ZN1C1cE */\n"
    "} x;\n" },
  { "enum_values",
    [] (void *p) {
      // The null name ends the list. A value is left out when it is one more than the previous: b
      // is -1 + 1 = 0 and stays bare, while c would be 1 and so shows its 7.
      static const char *names[] = { "a", "b", "c", nullptr };
      static const int64_t values[] = { -1, 0, 7, 0 };
      return fns.enum_type (p, nullptr, names, values);
    },
    "typedef enum { a = -1, b, c = 7 } x;\n" },
  { "tag_of_a_kind_not_aggregate",
    [] (void *p) { return fns.tag_type (p, "t", 0, DEBUG_KIND_INT); },
    "<failed>" },
};

class printer_table : public testing::TestWithParam<printer_case>
{
};

TEST_P (printer_table, type_text)
{
  EXPECT_EQ (declared (GetParam ().script), GetParam ().out);
}

INSTANTIATE_TEST_SUITE_P (printer, printer_table, testing::ValuesIn (printer_cases),
                          [] (const testing::TestParamInfo<printer_case> &info) { return info.param.name; });
}
