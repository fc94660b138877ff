// The Itanium C++ demangler's tree: node kinds, the node record, the shared
// operator, builtin-type and standard-abbreviation tables, and the parse
// state. The parser (cxx-parse.cc) builds a tree in a pool that the caller
// provides; the printer (cxx-print.cc) turns a tree into text. Callers may
// also build trees themselves with the fillers and print them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demangle.h"

enum demangle_node_kind : int
{
  DN_NAME,
  DN_QUAL_NAME,
  DN_LOCAL_NAME,
  DN_TYPED_NAME,
  DN_TEMPLATE,
  DN_TEMPLATE_PARAM,
  DN_FUNCTION_PARAM,
  DN_CTOR,
  DN_DTOR,
  DN_VTABLE,
  DN_VTT,
  DN_CONSTRUCTION_VTABLE,
  DN_TYPEINFO,
  DN_TYPEINFO_NAME,
  DN_TYPEINFO_FN,
  DN_THUNK,
  DN_VIRTUAL_THUNK,
  DN_COVARIANT_THUNK,
  DN_JAVA_CLASS,
  DN_GUARD,
  DN_TLS_INIT,
  DN_TLS_WRAPPER,
  DN_REFTEMP,
  DN_HIDDEN_ALIAS,
  DN_SUB_STD,
  DN_RESTRICT,
  DN_VOLATILE,
  DN_CONST,
  DN_RESTRICT_THIS,
  DN_VOLATILE_THIS,
  DN_CONST_THIS,
  DN_REFERENCE_THIS,
  DN_RVALUE_REFERENCE_THIS,
  DN_XOBJ_MEMBER_FN,
  DN_VENDOR_TYPE_QUAL,
  DN_POINTER,
  DN_REFERENCE,
  DN_RVALUE_REFERENCE,
  DN_COMPLEX,
  DN_IMAGINARY,
  DN_BUILTIN_TYPE,
  DN_VENDOR_TYPE,
  DN_FUNCTION_TYPE,
  DN_ARRAY_TYPE,
  DN_PTRMEM_TYPE,
  DN_FIXED_TYPE,
  DN_VECTOR_TYPE,
  DN_ARGLIST,
  DN_TEMPLATE_ARGLIST,
  DN_TPARM_OBJ,
  DN_INITIALIZER_LIST,
  DN_OPERATOR,
  DN_EXTENDED_OPERATOR,
  DN_CAST,
  DN_CONVERSION,
  DN_NULLARY,
  DN_UNARY,
  DN_BINARY,
  DN_BINARY_ARGS,
  DN_TRINARY,
  DN_TRINARY_ARG1,
  DN_TRINARY_ARG2,
  DN_LITERAL,
  DN_LITERAL_NEG,
  DN_VENDOR_EXPR,
  DN_JAVA_RESOURCE,
  DN_COMPOUND_NAME,
  DN_CHARACTER,
  DN_NUMBER,
  DN_DECLTYPE,
  DN_GLOBAL_CONSTRUCTORS,
  DN_GLOBAL_DESTRUCTORS,
  DN_LAMBDA,
  DN_DEFAULT_ARG,
  DN_UNNAMED_TYPE,
  DN_TRANSACTION_CLONE,
  DN_NONTRANSACTION_CLONE,
  DN_PACK_EXPANSION,
  DN_TAGGED_NAME,
  DN_TRANSACTION_SAFE,
  DN_CLONE,
  DN_FRIEND,
  DN_NOEXCEPT,
  DN_THROW_SPEC,
  DN_STRUCTURED_BINDING,
  DN_MODULE_NAME,
  DN_MODULE_PARTITION,
  DN_MODULE_ENTITY,
  DN_MODULE_INIT,
  DN_TEMPLATE_HEAD,
  DN_TEMPLATE_TYPE_PARM,
  DN_TEMPLATE_NON_TYPE_PARM,
  DN_TEMPLATE_TEMPLATE_PARM,
  DN_TEMPLATE_PACK_PARM,
  DN_CONSTRAINTS,
  DN_EXTENDED_BUILTIN_TYPE,
  DN_KIND_COUNT
};

static_assert (DN_KIND_COUNT == 96);

// How a literal of a builtin type is printed.
enum builtin_print_kind : int
{
  BUILTIN_PRINT_DEFAULT,
  BUILTIN_PRINT_INT,
  BUILTIN_PRINT_UNSIGNED,
  BUILTIN_PRINT_LONG,
  BUILTIN_PRINT_UNSIGNED_LONG,
  BUILTIN_PRINT_LONG_LONG,
  BUILTIN_PRINT_UNSIGNED_LONG_LONG,
  BUILTIN_PRINT_BOOL,
  BUILTIN_PRINT_FLOAT,
  BUILTIN_PRINT_VOID,
};

struct demangle_operator_info
{
  const char *code;  // two letters
  const char *name;  // printed name, trailing space included
  int len;
  int args;
};

struct demangle_builtin_info
{
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  builtin_print_kind print;
};

struct demangle_std_abbrev
{
  char code;  // the letter after 'S'
  const char *simple;
  int simple_len;
  const char *full;
  int full_len;
  const char *last_name;  // null when the abbreviation names no class
  int last_name_len;
};

// 73 operators sorted by code, then an entry with a null code and name.
constexpr int DEMANGLE_OPERATOR_COUNT = 73;
extern const demangle_operator_info demangle_operator_table[DEMANGLE_OPERATOR_COUNT + 1];

// 26 entries indexed by the code letter minus 'a', then the "D" codes.
constexpr int DEMANGLE_BUILTIN_COUNT = 36;
enum : int
{
  BUILTIN_DECIMAL32 = 26,
  BUILTIN_DECIMAL64,
  BUILTIN_DECIMAL128,
  BUILTIN_HALF,
  BUILTIN_CHAR8,
  BUILTIN_CHAR16,
  BUILTIN_CHAR32,
  BUILTIN_NULLPTR,
  BUILTIN_FLOATN,
  BUILTIN_BFLOAT16,
};
extern const demangle_builtin_info demangle_builtin_table[DEMANGLE_BUILTIN_COUNT];

constexpr int DEMANGLE_STD_ABBREV_COUNT = 7;
extern const demangle_std_abbrev demangle_std_abbrev_table[DEMANGLE_STD_ABBREV_COUNT];

struct demangle_node
{
  int kind;
  // Raised while the printer is inside the node / on each counting visit;
  // a node whose guard is 2 is not entered again.
  int print_guard;
  int count_guard;
  union
  {
    struct
    {
      const char *text;  // not NUL-terminated
      int len;
    } name;
    const demangle_operator_info *oper;
    struct
    {
      int args;
      demangle_node *name;
    } ext_oper;
    struct
    {
      int variant;  // 1 to 5
      demangle_node *name;
    } xtor;
    const demangle_builtin_info *builtin;
    struct
    {
      const demangle_builtin_info *type;
      short bits;
      char suffix;  // 0 or 'x'
    } ext_builtin;
    int64_t number;
    int character;
    struct
    {
      demangle_node *sub;
      int num;
    } unary_num;
    struct
    {
      demangle_node *left;
      demangle_node *right;
    } pair;
  } u;
};

// The tree's node under the name other parts of the suite use for it.
using cxx_demangle_node = demangle_node;

// True for the kinds whose payload is a left/right pair.
bool demangle_kind_has_children (int kind);

// The children of a pair node; null for a missing node or a leaf kind, so
// that a walk never reads another kind's payload as pointers.
inline demangle_node *
demangle_left (const demangle_node *n)
{
  return n && demangle_kind_has_children (n->kind) ? n->u.pair.left : nullptr;
}

inline demangle_node *
demangle_right (const demangle_node *n)
{
  return n && demangle_kind_has_children (n->kind) ? n->u.pair.right : nullptr;
}

// Function qualifiers: they wrap a function or its name and print after the
// parameter list.
inline bool
demangle_is_fnqual (int kind)
{
  return (kind >= DN_RESTRICT_THIS && kind <= DN_XOBJ_MEMBER_FN) || kind == DN_TRANSACTION_SAFE
         || kind == DN_NOEXCEPT || kind == DN_THROW_SPEC;
}

struct demangle_parse_state
{
  const char *s;     // the mangled text
  const char *send;  // its end
  unsigned options;
  const char *n;  // the cursor
  demangle_node *comps;
  int next_comp;
  int num_comps;
  demangle_node **subs;
  int next_sub;
  int num_subs;
  // The most recent source name or abbreviation: names constructors and
  // destructors.
  demangle_node *last_name;
  int expansion;  // estimate of the printed length
  int is_expression;
  int is_conversion;
  int unresolved_name_state;  // 1, 0 or -1
  unsigned recursion_level;   // function-type depth
  unsigned depth;             // nesting of the parse routines, for the stack
};

// Sets the bounds, the cursor and the array sizes the parse needs (nodes:
// twice the length, substitutions: the length); the caller then points
// comps and subs at arrays of those sizes.
void cxx_demangle_state_init (const char *mangled, unsigned options, size_t length,
                              demangle_parse_state *state);

[[nodiscard]] demangle_node *cxx_demangle_make_node (demangle_parse_state *state, int kind,
                                                     demangle_node *left, demangle_node *right);

// Fillers for callers that build trees themselves: 1 and the node filled,
// or 0 and the node untouched.
int cxx_demangle_fill_name (demangle_node *node, const char *text, int length);
int cxx_demangle_fill_extended_operator (demangle_node *node, int args, demangle_node *name);
int cxx_demangle_fill_ctor (demangle_node *node, int variant, demangle_node *name);
int cxx_demangle_fill_dtor (demangle_node *node, int variant, demangle_node *name);

// Finds an operator by its two code letters; null when there is none.
const demangle_operator_info *demangle_find_operator (char c1, char c2);

// The parser: "_Z" + encoding (at the top level the '_' is required), and
// one bare type.
[[nodiscard]] demangle_node *cxx_demangle_parse_name (demangle_parse_state *state, int top_level);
[[nodiscard]] demangle_node *cxx_demangle_parse_type (demangle_parse_state *state);

// The printer: 1 on success, 0 on failure (what was passed to the callback
// stays passed).
[[nodiscard]] int cxx_demangle_print_callback (unsigned options, demangle_node *tree,
                                               demangle_callback callback, void *opaque);

// Prints a tree into a new string (freed with free), or null on failure.
// *allocated receives the capacity, 1 after an allocation failure, 0 after a
// printing failure.
[[nodiscard]] char *cxx_demangle_render (unsigned options, demangle_node *tree, int estimate,
                                         size_t *allocated);

// A mangled name ("_Z...", or with DEMANGLE_TYPES a bare type) parsed into a
// tree for the caller to walk: its root, with the node array in *STORAGE
// for the caller to free; null when the name does not parse (or, with
// DEMANGLE_PARAMS, is not read to its end).
[[nodiscard]] demangle_node *cxx_demangle_components (const char *mangled, unsigned options, void **storage);

// Builders of hand-made trees: 1 and the node set, or 0. A node takes the
// operands its kind has (left only, or both); a builtin type is named by its
// printed text, an operator by its printed name and operand count.
int cxx_demangle_set_node (demangle_node *node, int kind, demangle_node *left, demangle_node *right);
int cxx_demangle_set_builtin_node (demangle_node *node, const char *name);
int cxx_demangle_set_operator_node (demangle_node *node, const char *name, int args);
