// The Itanium C++ demangler on hand-picked names: one row per construct,
// with the exact text a user sees.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "demangle.h"

namespace
{
// Asks for the parameter list. Without it only the bare name is printed and a clone suffix is
// ignored.
constexpr unsigned P = DEMANGLE_PARAMS;

struct example
{
  const char *mangled;
  unsigned options;
  const char *expected;  // null: rejected
};

// The demangler's result is heap memory owned by the caller, so it is copied and freed here. A
// rejected name becomes "<null>", because a std::string can't be built from a null pointer.
std::string
show (const char *mangled, unsigned options)
{
  char *r = cxx_demangle (mangled, options);
  std::string s = r ? r : "<null>";
  free (r);
  return s;
}

void
check (const example *rows, size_t n)
{
  // Failures don't stop the loop, so one run shows every wrong row along with its mangled name and
  // options.
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ (show (rows[i].mangled, rows[i].options),
               rows[i].expected ? rows[i].expected : "<null>")
      << rows[i].mangled << " options " << rows[i].options;
}

// A macro, because sizeof must see the array itself; inside check the rows are only a pointer and
// their number is lost.
#define CHECK_ROWS(rows) check (rows, sizeof rows / sizeof rows[0])
}

TEST (demangle_cxx, declarators)
{
  // Mangling goes from the outside in, while C++ declarators wrap around the name. In "PA10_i" the
  // pointer comes before the array, so the star needs parentheses: int (*) [10]. In "PFPFicEiE"
  // the outer function takes int and returns a pointer to a function from char to int, giving int
  // (*(*)(int))(char).
  static const example rows[] = {
    { "_Z3fooPFivE", P, "foo(int (*)())" },
    { "_Z1fPA10_i", P, "f(int (*) [10])" },
    { "_Z1fRA10_i", P, "f(int (&) [10])" },
    { "_Z1fM1AFivE", P, "f(int (A::*)())" },
    { "_Z1fRA2_A3_i", P, "f(int (&) [2][3])" },
    { "_Z1fPKA2_i", P, "f(int const (*) [2])" },
    { "_Z6arraysPA5_PA6_i", P, "arrays(int (* (*) [5]) [6])" },
    { "_Z9fptrs_retPFPFicEiE", P, "fptrs_ret(int (*(*)(int))(char))" },
    { "_Z1fRKPFvvE", P, "f(void (* const&)())" },
    { "_Z1fPVKi", P, "f(int const volatile*)" },
    { "_Z1fPrKi", P, "f(int const restrict*)" },
    { "_Z1fCd", P, "f(double _Complex)" },
    { "_Z1fGd", P, "f(double _Imaginary)" },
    { "_Z1fDv4_f", P, "f(float __vector(4))" },
    { "_Z1fU8__vectori", P, "f(int __vector)" },
    { "_Z1fDF16_", P, "f(_Float16)" },
    { "_Z1fDF32x", P, "f(_Float32x)" },
    { "_Z1fDF16b", P, "f(std::bfloat16_t)" },
    { "_Z5charsDuDsDiDn", P, "chars(char8_t, char16_t, char32_t, decltype(nullptr))" },
    { "_Z1fz", P, "f(...)" },
    { "_Z1fPKcz", P, "f(char const*, ...)" },
    // References collapse: & & is &, && & is &, && && is &&.
    { "_Z1fIRiEvOT_", P, "void f<int&>(int&)" },
    { "_Z1fIOiEvRT_", P, "void f<int&&>(int&)" },
    { "_Z1fIOiEvOT_", P, "void f<int&&>(int&&)" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, member_functions_and_qualifiers)
{
  // Qualifiers of a member function stand right after the N, before the class, but are printed
  // after the parameters: "NVK1A1fEi" gives A::f(int) const volatile. On function types they come
  // before the F and end up behind the parameter list. "Dw" opens a list of thrown types that must
  // belong to a function type, so "DwE" alone is rejected.
  static const example rows[] = {
    { "_ZNK1A1fEv", P, "A::f() const" },
    { "_ZNKR1A1fEv", P, "A::f() const &" },
    { "_ZNO1A1fEv", P, "A::f() &&" },
    { "_ZNVK1A1fEi", P, "A::f(int) const volatile" },
    { "_ZNH1A1fEi", P, "A::f(this int)" },
    { "_Z1fPKFvvE", P, "f(void (*)() const)" },
    { "_Z1fM1AKFvvE", P, "f(void (A::*)() const)" },
    { "_Z1fM1AFvvRE", P, "f(void (A::*)() &)" },
    { "_Z1fM1AFvvOE", P, "f(void (A::*)() &&)" },
    { "_Z1fPDxFvvE", P, "f(void (*)() transaction_safe)" },
    { "_Z1fPDoFvvE", P, "f(void (*)() noexcept)" },
    { "_Z1fPDOLb1EEFvvE", P, "f(void (*)() noexcept(true))" },
    { "_Z1fPDwiEFvvE", P, "f(void (*)() throw(int))" },
    { "_Z1fDwE", P, nullptr },
    // Without the parameters only the name is printed, qualifiers dropped.
    { "_Z3foov", 0, "foo" },
    { "_ZNK1A1fEv", 0, "A::f" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, templates)
{
  // A template function's mangling carries its return type ahead of the parameters: in
  // "_Z1fIiEvT_" the v is the return type and T_ refers back to int. Constructors carry none. The
  // two DEMANGLE_RET options leave the return type out or move it to the end. J...E holds an
  // argument pack, which Dp spreads over the parameters, so an empty pack leaves none.
  static const example rows[] = {
    { "_Z1fIiEvT_", P, "void f<int>(int)" },
    { "_ZN1AIiEC1Ev", P, "A<int>::A()" },
    { "_Z1fI1AIiEEvv", P, "void f<A<int> >()" },
    { "_Z1fIJidEEvDpT_", P, "void f<int, double>(int, double)" },
    { "_Z1fIJEEvDpT_", P, "void f<>()" },
    // An empty pack after a template argument keeps the space of "> >".
    { "_ZNO5outer5inner5OuterIiE4manyISaIiEJEEEmT_DpT0_", P,
      "unsigned long outer::inner::Outer<int>::many<std::allocator<int> >(std::allocator<int>) &&" },
    { "_Z6rewrapI3BoxiET_IT0_ES3_", P, "Box<int> rewrap<Box, int>(Box<int>)" },
    { "_ZN1AcvT_IiEEv", P, "A::operator int<int>()" },
    { "_Z1fIiEvT_", P | DEMANGLE_RET_DROP, "f<int>(int)" },
    { "_Z1fIiEvT_", P | DEMANGLE_RET_POSTFIX, "f<int>(int)void" },
    { "_ZZ16templated_lambdaIcEDavENKUlTyT_E_clIiEEDaS0_", P,
      "auto templated_lambda<char>()::{lambda<typename $T0>($T0)#1}::operator()<int>(int) const" },
    { "_ZZ14generic_lambdaIiEDaT_ENKUlS0_OT0_E_clIiRiEEDaS0_S2_", P,
      "auto generic_lambda<int>(int)::{lambda(auto:1, auto:2&&)#1}::operator()<int, int&>(int, int&) const" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, special_names)
{
  // Thunk offsets such as "h8_" must be read to reach the target but aren't printed. A
  // construction vtable prints its two classes in reverse: B is mangled first, yet the text is
  // A-in-B. In the Java resource the 8 counts "_a$Sb$_c"; the leading underscore is dropped, $S
  // stands for a slash and $_ for a dot. A count of 1 leaves no name and is rejected.
  static const example rows[] = {
    { "_ZTV1A", P, "vtable for A" },
    { "_ZTT1D", P, "VTT for D" },
    { "_ZTC1B0_1A", P, "construction vtable for A-in-B" },
    { "_ZTI1A", P, "typeinfo for A" },
    { "_ZTS1A", P, "typeinfo name for A" },
    { "_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()" },
    { "_ZTv0_n24_N1A1fEv", P, "virtual thunk to A::f()" },
    { "_ZTch0_h16_N1D5cloneEv", P, "covariant return thunk to D::clone()" },
    { "_ZGVZ1fvE1x", P, "guard variable for f()::x" },
    { "_ZTHN1A1xE", P, "TLS init function for A::x" },
    { "_ZTWN1A1xE", P, "TLS wrapper function for A::x" },
    { "_ZGR1x0", P, "reference temporary #0 for x" },
    { "_ZGAN1A1fEv", P, "hidden alias for A::f()" },
    { "_ZGTtN1A1fEv", P, "transaction clone for A::f()" },
    { "_ZGTnN1A1fEv", P, "non-transaction clone for A::f()" },
    { "_ZTJ1A", P, "java Class for A" },
    { "_ZGIW3mod", P, "initializer for module mod" },
    { "_ZTAXtl1AEE", P, "template parameter object for A{}" },
    { "_ZGr8_a$Sb$_c", P, "java resource a/b.c" },
    { "_ZGr1_", P, nullptr },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, local_and_unnamed_entities)
{
  // Numbering starts without a digit: "Ut_" is #1 and "Ut0_" is #2, and default arguments count
  // the same way with "d_" and "d0_". The number after a local name, "_1" or "__12_", tells equal
  // names apart and is read but not printed; the long form needs its closing underscore, so "__12"
  // is rejected.
  static const example rows[] = {
    { "_ZZ1fvENKUlvE_clEv", P, "f()::{lambda()#1}::operator()() const" },
    { "_ZN1AUt_E", P, "A::{unnamed type#1}" },
    { "_ZN1AUt0_E", P, "A::{unnamed type#2}" },
    // The unnamed type alone is no substitution: S2_ is T_.
    { "_ZN6HolderUt0_1hIiEET_S2_", P, "int Holder::{unnamed type#2}::h<int>(int)" },
    { "_ZZ1fvEs", P, "f()::string literal" },
    { "_ZZ1fvE1x_1", P, "f()::x" },
    { "_ZZ1fvE1x__12_", P, "f()::x" },
    { "_ZZ1fvE1x__12", P, nullptr },
    { "_ZZN1A1fEvEd_NKUlvE_clEv", P, "A::f()::{default arg#1}::{lambda()#1}::operator()() const" },
    { "_ZZN1A1fEvEd0_1x", P, "A::f()::{default arg#2}::x" },
    { "_ZN12_GLOBAL__N_13fooE", P, "(anonymous namespace)::foo" },
    { "_ZN1A1fB5cxx11Ev", P, "A::f[abi:cxx11]()" },
    { "_ZDC1a1bE", P, "[a, b]" },
    { "_ZW3mod1fv", P, "f@mod()" },
    { "_ZW3modWP4part1fv", P, "f@mod:part()" },
    // The enclosing function's return type is left out.
    { "_ZZ1fIiEvvE1x", P, "f<int>()::x" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, literals)
{
  // Integer types print with their C++ suffix, bool 0 and 1 as words, and other types as a cast in
  // front of the value. An n before the digits means minus, so "Lin5E" is -5 and "Lbn1E", being
  // neither true nor false, falls back to (bool)-1. The digits of a double stay as written, in
  // brackets. An int literal with no value is rejected.
  static const example rows[] = {
    { "_Z1fILi5EEvv", P, "void f<5>()" },
    { "_Z1fILin5EEvv", P, "void f<-5>()" },
    { "_Z1fILb1EEvv", P, "void f<true>()" },
    { "_Z1fILb0EEvv", P, "void f<false>()" },
    { "_Z1fILbn1EEvv", P, "void f<(bool)-1>()" },
    { "_Z1fILj5EEvv", P, "void f<5u>()" },
    { "_Z1fILl5EEvv", P, "void f<5l>()" },
    { "_Z1fILm5EEvv", P, "void f<5ul>()" },
    { "_Z1fILx5EEvv", P, "void f<5ll>()" },
    { "_Z1fILy5EEvv", P, "void f<5ull>()" },
    { "_Z1fILc65EEvv", P, "void f<(char)65>()" },
    { "_Z1fILd4000000000000000EEvv", P, "void f<(double)[4000000000000000]>()" },
    { "_Z1fILDnEEvv", P, "void f<decltype(nullptr)>()" },
    { "_Z6nvalueILDn0EEiv", P, "int nvalue<(decltype(nullptr))0>()" },
    { "_Z6pvalueIXadL_Z10global_intEEEPiv", P, "int* pvalue<&global_int>()" },
    { "_Z1fILiEEvv", P, nullptr },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, expressions)
{
  // Operators come before their operands, and "fp_" is parameter 1, "fp0_" parameter 2. So
  // "plfp_fp0_" is {parm#1}+{parm#2}. A greater-than gets an extra pair of parentheses, since it
  // could otherwise be read as closing a template list: "qugtT_T0_T_T0_" with 2 and 5 gives
  // (((2)>(5)))?(2) : (5). "sZ" on a pack prints the number of its elements, 3 for int, char and
  // long.
  static const example rows[] = {
    { "_Z4plusIilEDTplfp_fp0_ET_T0_", P, "decltype ({parm#1}+{parm#2}) plus<int, long>(int, long)" },
    { "_Z7greaterIiiEDTgtfp_fp0_ET_T0_", P,
      "decltype (({parm#1}>{parm#2})) greater<int, int>(int, int)" },
    { "_Z3incIiEDTppfp_ET_", P, "decltype ({parm#1}++) inc<int>(int)" },
    { "_Z6memberI3BoxIiEEDTcldtfp_3getEET_", P,
      "decltype (({parm#1}.get)()) member<Box<int> >(Box<int>)" },
    { "_Z11cast_staticIiEDTsclfp_ET_", P,
      "decltype (static_cast<long>({parm#1})) cast_static<int>(int)" },
    { "_Z8align_ofIdEDTatT_ES0_", P, "decltype (alignof (double)) align_of<double>(double)" },
    { "_Z7size_ofIcEDTplszfp_stT_ES0_", P,
      "decltype ((sizeof {parm#1})+(sizeof (char))) size_of<char>(char)" },
    { "_Z8make_newIiEDTnw_T_pifp_EES0_", P, "decltype (new int({parm#1})) make_new<int>(int)" },
    { "_Z3sumIJiiiEEDTfrplfp_EDpT_", P, "decltype (({parm#1}+...)) sum<int, int, int>(int, int, int)" },
    { "_Z8sum_initIJiiEEDTfLplLi0Efp_EDpT_", P,
      "decltype (((0)+...+{parm#1})) sum_init<int, int>(int, int)" },
    { "_Z9pack_sizeIJiclEEDTsZT_E4PackIJDpT_EE", P,
      "decltype (3) pack_size<int, char, long>(Pack<int, char, long>)" },
    { "_Z5maxofILi2ELi5EE3IntIXqugtT_T0_T_T0_EES0_IXT_EES0_IXT0_EE", P,
      "Int<(((2)>(5)))?(2) : (5)> maxof<2, 5>(Int<2>, Int<5>)" },
    { "_Z6scopedI3BoxIiEEDTplsrT_4sizedtfp_1vES2_", P,
      "decltype (Box<int>::size+({parm#1}.v)) scoped<Box<int> >(Box<int>)" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, operators)
{
  // A conversion operator ("cv") is named by the type that follows it, a literal operator ("li")
  // by a suffix name. In "v24mine" the 2 is the operand count of a vendor operator and "4mine" its
  // name, so the digits must not be read as a length of 24.
  static const example rows[] = {
    { "_ZN1AcviEv", P, "A::operator int()" },
    { "_ZN1AplERKS_", P, "A::operator+(A const&)" },
    { "_ZN1AnwEm", P, "A::operator new(unsigned long)" },
    { "_ZN1AdaEPv", P, "A::operator delete[](void*)" },
    { "_ZN1AclEv", P, "A::operator()()" },
    { "_ZN1AixEi", P, "A::operator[](int)" },
    { "_ZN1AssERKS_", P, "A::operator<=>(A const&)" },
    { "_Zli2_xy", P, "operator\"\" _x(unsigned long long)" },
    { "_ZN1Av24mineEv", P, "A::operator mine()" },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, clones_and_global_constructors)
{
  // Each suffix word takes the numbers behind it into one clone group: ".constprop.1.5" is a
  // single clone, ".cold.isra.0" two. A dot with nothing after it is an error when the parameters
  // are asked for. Behind the global constructor prefix a "_Z" name is demangled and other text,
  // such as file.cc, is copied as it stands; an empty rest is rejected.
  static const example rows[] = {
    { "_Z3foov.cold", P, "foo() [clone .cold]" },
    { "_Z3foov.isra.0", P, "foo() [clone .isra.0]" },
    { "_Z3foov.constprop.1.5", P, "foo() [clone .constprop.1.5]" },
    { "_Z3foov.cold.isra.0", P, "foo() [clone .cold] [clone .isra.0]" },
    // Without the parameters the suffix is not read.
    { "_Z3foov.cold", 0, "foo" },
    { "_Z3foov.isra.0", 0, "foo" },
    { "_Z3foov.constprop.1.5", 0, "foo" },
    { "_Z3foov.", P, nullptr },
    { "_GLOBAL__I__Z3foov", P, "global constructors keyed to foo()" },
    { "_GLOBAL__D__Z3foov", P, "global destructors keyed to foo()" },
    { "_GLOBAL_$I_file.cc", P, "global constructors keyed to file.cc" },
    { "_GLOBAL__sub_I_a.cc", P, nullptr },
    { "_GLOBAL__I_", P, nullptr },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, standard_abbreviations)
{
  constexpr unsigned V = DEMANGLE_PARAMS | DEMANGLE_VERBOSE;
  // The short form std::string is no use for a constructor, which must repeat the class name, so
  // "Ss" is written out in full before C1 or D0 even without the verbose option. In "_Z1fP1AS_"
  // the table holds A as S_ and A* as S0_, which makes S1_ the first entry that doesn't exist.
  static const example rows[] = {
    { "_ZNSs4sizeEv", P, "std::string::size()" },
    { "_ZNSs4sizeEv", V, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()" },
    { "_ZNSsC1Ev", P, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()" },
    { "_ZNSdD0Ev", P, "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()" },
    { "_ZNSaIcEC1Ev", P, "std::allocator<char>::allocator()" },
    { "_Z1fSaIcE", P, "f(std::allocator<char>)" },
    { "_Z1fSbIcE", P, "f(std::basic_string<char>)" },
    { "_Z1fSi", P, "f(std::istream)" },
    { "_Z1fSo", V, "f(std::basic_ostream<char, std::char_traits<char> >)" },
    { "_Z1fSd", P, "f(std::iostream)" },
    { "_Z1fSt9nullptr_t", P, "f(std::nullptr_t)" },
    { "_ZNSt6vectorIiSaIiEE9push_backERKi", P, "std::vector<int, std::allocator<int> >::push_back(int const&)" },
    { "_ZN1A1fEv", P, "A::f()" },
    // Substitutions count from S_; one past the table fails.
    { "_Z1fP1AS_", P, "f(A*, A)" },
    { "_Z1fP1AS0_", P, "f(A*, A*)" },
    { "_Z1fP1AS1_", P, nullptr },
  };
  CHECK_ROWS (rows);
}

TEST (demangle_cxx, constructors_and_destructors)
{
  static const example rows[] = {
    { "_ZN1AC2Ev", P, "A::A()" },
    { "_ZN1AD0Ev", P, "A::~A()" },
    { "_ZN1AC6Ev", P, nullptr },
    { "_ZN1AD3Ev", P, nullptr },
    // An inheriting constructor names the class whose type it carries.
    { "_ZN7DerivedCI24CtorEi", P, "Derived::Ctor(int)" },
  };
  CHECK_ROWS (rows);
  // A constructor's kind is the digit after the C. A destructor's is its digit plus one, D0 giving
  // 1 and D2 giving 3, because 0 has to mean "not a destructor". Names that can't be parsed, the
  // empty one included, give 0 as well.
  EXPECT_EQ (cxx_ctor_kind ("_ZN1AC2Ev"), 2);
  EXPECT_EQ (cxx_dtor_kind ("_ZN1AC2Ev"), 0);
  EXPECT_EQ (cxx_dtor_kind ("_ZN1AD0Ev"), 1);
  EXPECT_EQ (cxx_ctor_kind ("_ZN1AD0Ev"), 0);
  EXPECT_EQ (cxx_ctor_kind ("_ZN1AIiEC5Ev"), 5);
  EXPECT_EQ (cxx_dtor_kind ("_ZZ1fvEN1AD2Ev"), 3);
  EXPECT_EQ (cxx_ctor_kind ("_ZN1A1fEv"), 0);
  EXPECT_EQ (cxx_ctor_kind ("garbage"), 0);
  EXPECT_EQ (cxx_dtor_kind (""), 0);
}

TEST (demangle_cxx, types_and_java)
{
  // A bare type has no "_Z" prefix, so it is accepted only when the types option is set; with no
  // options the same text is rejected.
  static const example rows[] = {
    { "i", DEMANGLE_TYPES, "int" },
    { "PFivE", DEMANGLE_TYPES, "int (*)()" },
    { "N1A1BE", DEMANGLE_TYPES, "A::B" },
    { "i", 0, nullptr },
    { "1A", 0, nullptr },
  };
  CHECK_ROWS (rows);

  // Each result has to be freed before r is used for the next one.
  char *r = java_demangle ("_ZN4java4lang6String6lengthEv");
  EXPECT_STREQ (r, "java.lang.String.length()");
  free (r);
  // Java arrays, no pointer star, Java builtin names, escaped characters.
  r = java_demangle ("_ZN4java4lang6Object3cmpEP6JArrayIwEbx");
  // JArray<w> behind a pointer turns into char[], and b and x take the Java names boolean and
  // long.
  EXPECT_STREQ (r, "java.lang.Object.cmp(char[], boolean, long)");
  free (r);
  r = java_demangle ("_ZN3foo9b__U41_cdEv");
  // The length 9 covers "b__U41_cd"; "__U41_" spells the character with hex code 41, which is A.
  EXPECT_STREQ (r, "foo.bAcd()");
  free (r);
  EXPECT_EQ (java_demangle ("not mangled"), nullptr);
}
