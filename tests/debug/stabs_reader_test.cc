// The stabs reader end to end: tables of stab entries read into a model and
// printed as C-like text, with what the reader says on standard error.
#include <gtest/gtest.h>

#include <string>

#include "stabs-driver.h"

namespace
{
// The unit and the int type most tables start with.
#define UNIT_WITH_INT \
  "N_SO 0 0 0 t.c\n" \
  "N_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"

// One row of the table test. Texts are compared whole, so a change in the printer's spacing or
// remarks shows up here too.
struct stabs_case
{
  const char *name;
  // Rows that open with UNIT_WITH_INT can refer to int as type 1.
  const char *table;
  // The text printed from the model, also after a failed read: then it shows what was built before
  // the bad entry, in bad_stab just the unit's name. Addresses within a function come out
  // absolute: in function_with_line the function is at 0x10, its line at 0x4 prints as 0x14, and
  // the closing N_FUN with 0x30 puts the end at 0x40.
  const char *out;
  // All of standard error, newlines included. It can be filled while read_ok is true, since a
  // warning does not stop the read: in type_size_changed the attribute's 32 bits, which are 4
  // bytes, win over the 8 in the string, and the reader says so.
  const char *err;
  bool read_ok;
};

// In ar1;0;9;1 the index type is 1, the bounds are 0 and 9 and the element type is 1, hence v[10];
// ar2;1;5;1 starts at 1 with another index type and prints as b[1:5]:u. In the CLASS_K rows a name
// with _ZN is a complete mangled name, while a bare i holds only the arguments and is completed to
// get__1Ki. Bare arguments can refer back: in PciT2N22, Pc and i are the first two, T2 repeats the
// second and N22 repeats it twice more, five in all.
const stabs_case stabs_cases[] = {
  { "typedef_and_global",
    UNIT_WITH_INT "N_GSYM 0 0 0x10 g:G1\n",
    "t.c:\ntypedef int32 int;\nint g /* 0x10 */;\n", "", true },
  { "typed_constant",
    UNIT_WITH_INT "N_LSYM 0 0 0 b:c=e1,1\n",
    "t.c:\ntypedef int32 int;\nconst int b = 1;\n", "", true },
  { "constants",
    "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 i:c=i-7\nN_LSYM 0 0 0 r:c=r2.5\n",
    "t.c:\nconst int i = -7;\nconst double r = 2.5;\n", "", true },
  { "array",
    UNIT_WITH_INT "N_GSYM 0 0 0x20 v:G3=ar1;0;9;1\n",
    "t.c:\ntypedef int32 int;\nint v[10] /* 0x20 */;\n", "", true },
  { "adjustable_array_and_other_index",
    UNIT_WITH_INT "N_LSYM 0 0 0 u:t2=r1;0;255;\n"
    "N_GSYM 0 0 0x8 a:G3=ar1;0;A9;1\nN_GSYM 0 0 0xc b:G4=ar2;1;5;1\n",
    "t.c:\ntypedef int32 int;\ntypedef uint8 u;\nint a[] /* 0x8 */;\nint b[1:5]:u /* 0xc */;\n", "", true },
  { "enum",
    UNIT_WITH_INT "N_LSYM 0 0 0 color:T6=ered:0,green:5,blue:6,;\n",
    "t.c:\ntypedef int32 int;\nenum color { red, green = 5, blue };\n", "", true },
  { "pointer_to_array",
    UNIT_WITH_INT "N_GSYM 0 0 0x30 p:G7=*8=ar1;0;9;1\n",
    "t.c:\ntypedef int32 int;\nint (*p)[10] /* 0x30 */;\n", "", true },
  { "pointer_to_function",
    UNIT_WITH_INT "N_GSYM 0 0 0x30 fp:G2=*3=f1\n",
    "t.c:\ntypedef int32 int;\nint (*fp) (/* unknown */) /* 0x30 */;\n", "", true },
  { "ranges",
    "N_SO 0 0 0 t.c\n"
    "N_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"
    "N_LSYM 0 0 0 char:t2=r2;0;127;\n"
    "N_LSYM 0 0 0 float:t3=r1;4;0;\n"
    "N_LSYM 0 0 0 void:t4=r4;0;0;\n"
    "N_LSYM 0 0 0 ll:t5=r1;01000000000000000000000;0777777777777777777777;\n"
    "N_LSYM 0 0 0 self:t6=6\n"
    "N_LSYM 0 0 0 ull:t7=r1;0;01777777777777777777777;\n"
    "N_LSYM 0 0 0 long long unsigned int:t8=r1;0;-1;\n"
    "N_LSYM 0 0 0 r:t9=r1;0;9;\n",
    "t.c:\ntypedef int32 int;\ntypedef int8 char;\ntypedef float float;\ntypedef void void;\n"
    "typedef int64 ll;\ntypedef void self;\ntypedef uint32 ull;\ntypedef uint64 long long unsigned int;\n"
    "typedef range (int):0:9 r;\n",
    "", true },
  { "struct",
    UNIT_WITH_INT "N_LSYM 0 0 0 s:T4=s8a:1,0,32;b:1,32,32;;\n",
    "t.c:\ntypedef int32 int;\n"
    "struct s { /* size 8 id 1 */\n"
    "  int a; /* bitsize 32, bitpos 0 */\n"
    "  int b; /* bitsize 32, bitpos 32 */\n"
    "};\n",
    "", true },
  { "struct_pointing_to_itself",
    UNIT_WITH_INT "N_LSYM 0 0 0 s:T2=s8next:3=*2,0,64;;\n",
    "t.c:\ntypedef int32 int;\n"
    "struct s { /* size 8 id 1 */\n"
    "  struct s /* id 1 */ *next; /* bitsize 64, bitpos 0 */\n"
    "};\n",
    "", true },
  { "class_with_two_bases",
    UNIT_WITH_INT "N_LSYM 0 0 0 A:t8=s4x:1,0,32;;\n"
    "N_LSYM 0 0 0 B:t9=s4y:1,0,32;;\n"
    "N_LSYM 0 0 0 C:T10=s12!2,020,8;020,9;c:1,64,32;;\n",
    "t.c:\ntypedef int32 int;\n"
    "typedef struct %anon1 { /* size 4 */\n  int x; /* bitsize 32, bitpos 0 */\n} A;\n"
    "typedef struct %anon2 { /* size 4 */\n  int y; /* bitsize 32, bitpos 0 */\n} B;\n"
    "class C : public A, public B { /* size 12 id 3 */\n"
    " public:\n"
    "  int c; /* bitsize 32, bitpos 64 */\n"
    "};\n",
    "", true },
  { "vtable_pointer_member",
    UNIT_WITH_INT "N_LSYM 0 0 0 D:T11=s8$vf11:12=*1,0;;\n",
    "t.c:\ntypedef int32 int;\n"
    "struct D { /* size 8 id 1 */\n"
    " private:\n"
    "  int *_vptr$; /* bitpos 0 */\n"
    "};\n",
    "", true },
  { "class_owning_its_vtable",
    UNIT_WITH_INT "N_LSYM 0 0 0 E:T2=s8$vf2:3=*1,0;;~%2;\n",
    "t.c:\ntypedef int32 int;\n"
    "class E { /* size 8 vtable self  id 1 */\n"
    "  int *_vptr$; /* bitpos 0 */\n"
    "};\n",
    "", true },
  { "method_with_argument_list",
    UNIT_WITH_INT "N_LSYM 0 0 0 K:T2=s4x:1,0,32;get::3=#2,1,1,4=r4;0;0;;:_ZN1K3getEi;2A.;;\n",
    "t.c:\ntypedef int32 int;\n"
    "class K { /* size 4 id 1 */\n"
    " public:\n"
    "  int x; /* bitsize 32, bitpos 0 */\n"
    "  int class K /* id 1 */::get (int) /* _ZN1K3getEi  */;\n"
    "};\n",
    "", true },
  { "function_with_line",
    UNIT_WITH_INT "N_FUN 0 0 0x10 main:F1\nN_SLINE 0 3 0x4\nN_FUN 0 0 0x30\n",
    "t.c:\ntypedef int32 int;\nint main ()\n{ /* 0x10 */\n  /* file t.c line 3 addr 0x14 */\n} /* 0x40 */\n",
    "", true },
  { "function_with_parameters",
    UNIT_WITH_INT "N_FUN 0 0 0x10 f:f1\nN_PSYM 0 0 0x8 a:p1\nN_RSYM 0 0 3 b:R1\nN_FUN 0 0 0x30\n",
    "t.c:\ntypedef int32 int;\nstatic int f (int a /* 0x8 */, register int b /* 0x3 */)\n"
    "{ /* 0x10 */\n} /* 0x40 */\n",
    "", true },
  { "unit_name_in_two_parts",
    "N_SO 0 0 0x100 /src/\nN_SO 0 0 0x100 a.c\nN_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n",
    "/src/a.c:\ntypedef int32 int;\n", "", true },
  { "locals_before_first_block",
    UNIT_WITH_INT "N_FUN 0 0 0x10 f:F1\nN_LSYM 0 0 0x8 i:1\nN_LSYM 0 0 0xc j:1\n"
    "N_LBRAC 0 0 0x4\nN_RBRAC 0 0 0x20\nN_FUN 0 0 0x30\n",
    "t.c:\ntypedef int32 int;\nint f ()\n{ /* 0x10 */\n  { /* 0x14 */\n    int j /* 0xc */;\n"
    "    int i /* 0x8 */;\n  } /* 0x30 */\n} /* 0x40 */\n",
    "", true },
  { "include_file_types_reused",
    "N_SO 0 0 0 t.c\nN_BINCL 0 0 0x1234 h.h\n"
    "N_LSYM 0 0 0 int:t(1,1)=r(1,1);-2147483648;2147483647;\n"
    "N_EINCL 0 0 0\nN_EXCL 0 0 0x1234 h.h\nN_GSYM 0 0 0x10 g:G(2,1)\n",
    "t.c:\nint32 g /* 0x10 */;\n h.h:\ntypedef int32 int;\n", "", true },
  { "typedef_used_before_its_declaration",
    "N_SO 0 0 0 t.c\nN_GSYM 0 0 0x4 a:G1\nN_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"
    "N_GSYM 0 0 0x8 b:G1\n",
    "t.c:\nint32 a /* 0x4 */;\ntypedef int32 int;\nint b /* 0x8 */;\n", "", true },
  { "cross_reference_defined_later",
    UNIT_WITH_INT "N_GSYM 0 0 0x4 p:G2=*3=xsfoo:\nN_GSYM 0 0 0x8 q:G4=*3\n"
    "N_LSYM 0 0 0 foo:T5=s4a:1,0,32;;\n",
    "t.c:\ntypedef int32 int;\nstruct foo /* id 1 */ *p /* 0x4 */;\nstruct foo /* id 1 */ *q /* 0x8 */;\n"
    "struct foo { /* size 4 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n};\n",
    "", true },
  { "cross_reference_never_defined",
    UNIT_WITH_INT "N_GSYM 0 0 0x4 p:G2=*3=xsbar:\n",
    "t.c:\ntypedef int32 int;\nstruct bar /* id 0 */ *p /* 0x4 */;\nstruct bar { /* id 0 */\n};\n",
    "", true },
  { "line_at_all_ones_address_holds_nothing_back",
    "N_SO 0 0 0 t.c\nN_SLINE 0 1 0xffffffffffffffff\nN_SLINE 0 2 0x10\n",
    "t.c:\n/* file t.c line 2 addr 0x10 */\n", "", true },

  // What the reader says on standard error.
  { "bad_stab",
    "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 x:\n", "t.c:\n", "Bad stab: x:\n", false },
  { "type_file_number_out_of_range",
    "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 x:(1,3)\n", "t.c:\n", "Type file number 1 out of range\n", false },
  { "negative_type_file_number",
    "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 x:(-1,3)\n", "t.c:\n", "Type file number -1 out of range\n", false },
  { "type_size_changed",
    UNIT_WITH_INT "N_LSYM 0 0 0 s:T2=@s32;s8a:1,0,32;;\n",
    "t.c:\ntypedef int32 int;\nstruct s { /* size 4 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n};\n",
    "Warning: changing type size from 8 to 4\n", true },
  { "size_attribute_overflow",
    UNIT_WITH_INT "N_LSYM 0 0 0 s:T2=@s99999999999;s8a:1,0,32;;\n",
    "t.c:\ntypedef int32 int;\nstruct s { /* size 8 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n};\n",
    "Warning: numeric overflow: 99999999999;s8a:1,0,32;;\n", true },
  { "integer_constant_overflow",
    "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 big:c=i99999999999\n",
    "t.c:\nconst int big = 0;\n", "Warning: numeric overflow: 99999999999\n", true },
  { "top_level_block_closed",
    UNIT_WITH_INT "N_FUN 0 0 0x10 f:F1\nN_RBRAC 0 0 0x20\n",
    "t.c:\ntypedef int32 int;\nint f ()\n{ /* 0x10 */\n} /* 0xffffffffffffffff */\n",
    "debug_end_block: attempt to close top level block\n", false },
  { "undefined_n_excl",
    "N_SO 0 0 0 t.c\nN_EXCL 0 0 0x99 h.h\n", "t.c:\n", "Warning: Undefined N_EXCL: h.h\n", true },
  { "block_outside_function",
    "N_SO 0 0 0 t.c\nN_LBRAC 0 0 0x4\n", "t.c:\n", "N_LBRAC not within function\n", false },
  { "common_block",
    "N_SO 0 0 0 t.c\nN_BCOMM 0 0 0 blk\n", "t.c:\n", "debug_start_common_block: not implemented\n", false },

  // Stub methods: the argument types come from the physical name.
#define CLASS_K(args) UNIT_WITH_INT "N_LSYM 0 0 0 K:T2=s4x:1,0,32;get::3=##1;:" args ";2A.;;\n"
#define CLASS_K_OUT(decl) \
  "t.c:\ntypedef int32 int;\nclass K { /* size 4 id 1 */\n public:\n  int x; /* bitsize 32, bitpos 0 */\n" \
  "  int class K /* id 1 */::" decl ";\n};\n"
  { "stub_classic", CLASS_K ("i"), CLASS_K_OUT ("get (int) /* get__1Ki  */"), "", true },
  { "stub_classic_no_arguments", CLASS_K ("v"), CLASS_K_OUT ("get (void) /* get__1Kv  */"), "", true },
  { "stub_classic_varargs", CLASS_K ("ie"), CLASS_K_OUT ("get (int, ...) /* get__1Kie  */"), "", true },
  { "stub_classic_back_references", CLASS_K ("PciT2N22"),
    CLASS_K_OUT ("get (int8 *, int, int, int, int) /* get__1KPciT2N22  */"), "", true },
  { "stub_classic_reference_out_of_range", CLASS_K ("iT7"), "t.c:\ntypedef int32 int;\n",
    "bad mangled name `iT7'\n", false },
  { "stub_classic_type_at_the_end", CLASS_K ("P"), "t.c:\ntypedef int32 int;\n",
    "bad mangled name `'\n", false },
  { "stub_itanium_varargs", CLASS_K ("_ZN1K3getEiz"), CLASS_K_OUT ("get (int32, ...) /* _ZN1K3getEiz  */"), "",
    true },
  { "stub_itanium_not_a_function", CLASS_K ("_ZN1K1vE"), "t.c:\ntypedef int32 int;\n",
    "Demangled name is not a function\n", false },
};

class stabs_table : public testing::TestWithParam<stabs_case>
{
};

TEST_P (stabs_table, prints_the_model)
{
  const stabs_case &c = GetParam ();
  // A new model for each row keeps the numbering independent: the expected texts count class ids
  // from 1.
  stabs_run run = run_stabs_table (c.table);
  // These checks do not stop at the first mismatch, so a wrong result is shown together with the
  // text and messages that explain it.
  EXPECT_EQ (run.read_ok, c.read_ok);
  // Expected of the rows with a failed read as well: what was built up to then must still be
  // printable.
  EXPECT_TRUE (run.print_ok);
  EXPECT_EQ (run.out, c.out);
  EXPECT_EQ (run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P (stabs, stabs_table, testing::ValuesIn (stabs_cases),
                          [] (const testing::TestParamInfo<stabs_case> &info) { return info.param.name; });

// Three units: two classes with one tag and the same members share an id,
// one more member takes the next.
TEST (stabs_class_ids, same_tag_same_members_share_an_id)
{
  // Each unit defines types 1 and 2 anew, so the numbers say nothing about whether two classes are
  // the same. The closing ~%2 names type 2, the class itself, as the owner of its vtable, which
  // prints as vtable self. The third A keeps the tag but has size 8 and a second member y.
  stabs_run run = run_stabs_table ("N_SO 0 0 0 a.c\n" "N_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"
                                   "N_LSYM 0 0 0 A:T2=s4x:1,0,32;;~%2;\n"
                                   "N_SO 0 0 0x10 b.c\n" "N_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"
                                   "N_LSYM 0 0 0 A:T2=s4x:1,0,32;;~%2;\n"
                                   "N_SO 0 0 0x20 c.c\n" "N_LSYM 0 0 0 int:t1=r1;-2147483648;2147483647;\n"
                                   "N_LSYM 0 0 0 A:T2=s8x:1,0,32;y:1,32,32;;~%2;\n");
  ASSERT_TRUE (run.read_ok);
  const std::string text = run.out;
  // Each search starts with the unit's name, which ties the id to that unit; searching instead of
  // comparing the whole text leaves the order of the units open.
  EXPECT_NE (text.find ("b.c:\ntypedef int32 int;\nclass A { /* size 4 vtable self  id 1 */"), std::string::npos) << text;
  EXPECT_NE (text.find ("a.c:\ntypedef int32 int;\nclass A { /* size 4 vtable self  id 1 */"), std::string::npos) << text;
  EXPECT_NE (text.find ("c.c:\ntypedef int32 int;\nclass A { /* size 8 vtable self  id 2 */"), std::string::npos) << text;
}

// Nested definitions thousands deep stop at the depth bound with a message.
TEST (stabs_hostile, deeply_nested_definitions)
{
  // The global's type is one long chain, p:G1=*2=*3=* and so on: type 1 points to type 2, which is
  // defined on the spot as a pointer to type 3.
  std::string table = "N_SO 0 0 0 t.c\nN_GSYM 0 0 0 p:G";
  for (int i = 1; i < 20000; i++)
    table += std::to_string (i) + "=*";
  // Closes the chain: type 19999 points back to type 1.
  table += "1\n";
  stabs_run run = run_stabs_table (table.c_str ());
  EXPECT_FALSE (run.read_ok);
  // The global that failed leaves no trace; the unit's name comes from the entry before it.
  EXPECT_EQ (run.out, "t.c:\n");
  // Only the first 11 characters are compared. The message quotes the string from inside the
  // chain, at a type number starting with 4, so the exact depth bound is not fixed here. The
  // quoted rest can be very long, hence the cut to 40 characters when the check fails.
  EXPECT_EQ (run.err.compare (0, 11, "Bad stab: 4"), 0) << run.err.substr (0, 40);
}

// Types built of types used twice each would be written at a length
// exponential in their depth: the walk stops with a message instead.
TEST (stabs_hostile, types_exponential_to_write)
{
  std::string table = UNIT_WITH_INT "N_LSYM 0 0 0 x:2=#1,1,1,1;\n";
  // After the class and the return type, both arguments are the earlier type 2, so the text
  // doubles with each line: after 40 lines it would hold at least 2 to the 40th, about 10 to the
  // 12th, copies of the innermost arguments.
  for (int i = 0; i < 40; i++)
    table += "N_LSYM 0 0 0 x:2=#1,1,2,2;\n";
  stabs_run run = run_stabs_table (table.c_str ());
  // Reading succeeds because the model refers to the earlier type instead of copying it; only
  // writing expands it.
  EXPECT_TRUE (run.read_ok);
  EXPECT_FALSE (run.print_ok);
  // This one line is the whole of standard error although the table declares x 41 times: the walk
  // ends at the first type that is too large.
  EXPECT_EQ (run.err, "debug_write_type: the type of x is too large to write\n");
}

// Damaged strings end the read with a message, never a crash.
TEST (stabs_hostile, malformed_strings)
{
  // Among the defects are a count of bases far beyond what the string holds, an array cut off
  // before its upper bound, a type number left open at (0, and a reference (9,9) to a file number
  // the unit does not have.
  const char *const strings[] = {
    "s:T2=s4!99999999999999,",     "s:T2=s4!1,",           "e:T2=ea",            "a:G2=ar1;0",
    "x:t2=(0,",                    "x:t2=@s8",             "x:t2=r2;1",          "x:t2=xs",
    "m:T2=s4f::3=#2,1",            "m:T2=s4op$::",         "n:T2=s4$v",          "c:c=e(9,9),1",
    "y:Yxn0",                      "x:t2=-40",             "x:t2=bs;",             "x:t2=R3",
  };
  for (const char *s : strings)
    {
      // Each string gets a table of its own, since reading stops at the first bad entry and would
      // hide the rest.
      std::string table = "N_SO 0 0 0 t.c\nN_LSYM 0 0 0 ";
      table += s;
      table += "\n";
      // The run also prints the partly read model, so the walk over it is exercised too.
      stabs_run run = run_stabs_table (table.c_str ());
      EXPECT_FALSE (run.read_ok) << s;
      // Only the presence of a message is checked; stabs_cases fixes the wording for chosen cases.
      EXPECT_FALSE (run.err.empty ()) << s;
    }
}
}
