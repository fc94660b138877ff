// The Itanium C++ demangler's constant tables, node making and the fillers.
#include <climits>
#include <cstring>

#include "demangle/cxx-node.h"

// Holds the fixed data and small helpers with which Itanium-mangled C++ names are turned into
// trees of nodes. The tables give the printed text and lengths for operator codes, builtin types
// and standard-library abbreviations, and the operator table is binary searched, so its order is
// checked at compile time. Parse state is reset first, then needs its node storage attached, and
// only then can two-child nodes be taken from that pool. Leaf kinds are refused there; some of
// them are written by the fillers into storage the caller supplies. Failure is reported as a null
// pointer or 0, never by an exception.
#define NL(s) s, (int) (sizeof (s) - 1)

// Rows must stay in byte order of the code, so capitals come before small letters: dV and dX
// precede da. The last number is the operand count, which tells apart codes that print alike: ad
// is unary & with 1, an is binary & with 2. Trailing spaces, as in "sizeof ", are part of the text
// and of its length. The null row ends the table and is not counted in DEMANGLE_OPERATOR_COUNT.
constexpr demangle_operator_info demangle_operator_table[DEMANGLE_OPERATOR_COUNT + 1] = {
  { "aN", NL ("&="), 2 },
  { "aS", NL ("="), 2 },
  { "aa", NL ("&&"), 2 },
  { "ad", NL ("&"), 1 },
  { "an", NL ("&"), 2 },
  { "at", NL ("alignof "), 1 },
  { "aw", NL ("co_await "), 1 },
  { "az", NL ("alignof "), 1 },
  { "cc", NL ("const_cast"), 2 },
  { "cl", NL ("()"), 2 },
  { "cm", NL (","), 2 },
  { "co", NL ("~"), 1 },
  { "dV", NL ("/="), 2 },
  { "dX", NL ("[...]="), 3 },
  { "da", NL ("delete[] "), 1 },
  { "dc", NL ("dynamic_cast"), 2 },
  { "de", NL ("*"), 1 },
  { "di", NL ("="), 2 },
  { "dl", NL ("delete "), 1 },
  { "ds", NL (".*"), 2 },
  { "dt", NL ("."), 2 },
  { "dv", NL ("/"), 2 },
  { "dx", NL ("]="), 2 },
  { "eO", NL ("^="), 2 },
  { "eo", NL ("^"), 2 },
  { "eq", NL ("=="), 2 },
  { "fL", NL ("..."), 3 },
  { "fR", NL ("..."), 3 },
  { "fl", NL ("..."), 2 },
  { "fr", NL ("..."), 2 },
  { "ge", NL (">="), 2 },
  { "gs", NL ("::"), 1 },
  { "gt", NL (">"), 2 },
  { "ix", NL ("[]"), 2 },
  { "lS", NL ("<<="), 2 },
  { "le", NL ("<="), 2 },
  { "li", NL ("operator\"\" "), 1 },
  { "ls", NL ("<<"), 2 },
  { "lt", NL ("<"), 2 },
  { "mI", NL ("-="), 2 },
  { "mL", NL ("*="), 2 },
  { "mi", NL ("-"), 2 },
  { "ml", NL ("*"), 2 },
  { "mm", NL ("--"), 1 },
  { "na", NL ("new[]"), 3 },
  { "ne", NL ("!="), 2 },
  { "ng", NL ("-"), 1 },
  { "nt", NL ("!"), 1 },
  { "nw", NL ("new"), 3 },
  { "nx", NL ("noexcept"), 1 },
  { "oR", NL ("|="), 2 },
  { "oo", NL ("||"), 2 },
  { "or", NL ("|"), 2 },
  { "pL", NL ("+="), 2 },
  { "pl", NL ("+"), 2 },
  { "pm", NL ("->*"), 2 },
  { "pp", NL ("++"), 1 },
  { "ps", NL ("+"), 1 },
  { "pt", NL ("->"), 2 },
  { "qu", NL ("?"), 3 },
  { "rM", NL ("%="), 2 },
  { "rS", NL (">>="), 2 },
  { "rc", NL ("reinterpret_cast"), 2 },
  { "rm", NL ("%"), 2 },
  { "rs", NL (">>"), 2 },
  { "sP", NL ("sizeof..."), 1 },
  { "sZ", NL ("sizeof..."), 1 },
  { "sc", NL ("static_cast"), 2 },
  { "ss", NL ("<=>"), 2 },
  { "st", NL ("sizeof "), 1 },
  { "sz", NL ("sizeof "), 1 },
  { "tr", NL ("throw"), 0 },
  { "tw", NL ("throw "), 1 },
  { nullptr, nullptr, 0, 0 },
};

#define BT(name, java, kind) { NL (name), NL (java), BUILTIN_PRINT_##kind }
// Fills the slot of a letter that has no builtin type here; the empty name and zero lengths keep
// later entries in their places.
#define BT_NONE { "", 0, "", 0, BUILTIN_PRINT_DEFAULT }

// The first 26 entries sit at their letter's distance from a, so i is at 8 and z at 25; the
// two-letter D codes follow from 26. Removing a BT_NONE row would shift every type after it.
const demangle_builtin_info demangle_builtin_table[DEMANGLE_BUILTIN_COUNT] = {
  /* a */ BT ("signed char", "signed char", DEFAULT),
  /* b */ BT ("bool", "boolean", BOOL),
  /* c */ BT ("char", "byte", DEFAULT),
  /* d */ BT ("double", "double", FLOAT),
  /* e */ BT ("long double", "long double", FLOAT),
  /* f */ BT ("float", "float", FLOAT),
  /* g */ BT ("__float128", "__float128", FLOAT),
  /* h */ BT ("unsigned char", "unsigned char", DEFAULT),
  /* i */ BT ("int", "int", INT),
  /* j */ BT ("unsigned int", "unsigned", UNSIGNED),
  /* k */ BT_NONE,
  /* l */ BT ("long", "long", LONG),
  /* m */ BT ("unsigned long", "unsigned long", UNSIGNED_LONG),
  /* n */ BT ("__int128", "__int128", DEFAULT),
  /* o */ BT ("unsigned __int128", "unsigned __int128", DEFAULT),
  /* p */ BT_NONE,
  /* q */ BT_NONE,
  /* r */ BT_NONE,
  /* s */ BT ("short", "short", DEFAULT),
  /* t */ BT ("unsigned short", "unsigned short", DEFAULT),
  /* u */ BT_NONE,
  /* v */ BT ("void", "void", VOID),
  /* w */ BT ("wchar_t", "char", DEFAULT),
  /* x */ BT ("long long", "long", LONG_LONG),
  /* y */ BT ("unsigned long long", "unsigned long long", UNSIGNED_LONG_LONG),
  /* z */ BT ("...", "...", DEFAULT),
  /* Df */ BT ("decimal32", "decimal32", DEFAULT),
  /* Dd */ BT ("decimal64", "decimal64", DEFAULT),
  /* De */ BT ("decimal128", "decimal128", DEFAULT),
  /* Dh */ BT ("half", "half", FLOAT),
  /* Du */ BT ("char8_t", "char8_t", DEFAULT),
  /* Ds */ BT ("char16_t", "char16_t", DEFAULT),
  /* Di */ BT ("char32_t", "char32_t", DEFAULT),
  /* Dn */ BT ("decltype(nullptr)", "decltype(nullptr)", DEFAULT),
  /* DF<N>_ */ BT ("_Float", "_Float", FLOAT),
  /* DF16b */ BT ("std::bfloat16_t", "std::bfloat16_t", FLOAT),
};

#define SA(c, simple, full, last) { c, NL (simple), NL (full), NL (last) }

// The t row is written out because NL on a null pointer would take the pointer's size and yield a
// nonzero length. In the other rows the last field names the class template itself, so std::string
// has basic_string there, not string.
const demangle_std_abbrev demangle_std_abbrev_table[DEMANGLE_STD_ABBREV_COUNT] = {
  { 't', NL ("std"), NL ("std"), nullptr, 0 },
  SA ('a', "std::allocator", "std::allocator", "allocator"),
  SA ('b', "std::basic_string", "std::basic_string", "basic_string"),
  SA ('s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
      "basic_string"),
  SA ('i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"),
  SA ('o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"),
  SA ('d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"),
};

namespace
{
// The binary search relies on the byte order of the codes.
constexpr bool
operators_sorted ()
{
  // Compares each neighbouring pair; the >= on the second byte rejects duplicate codes as well as
  // misplaced ones.
  for (int i = 1; i < DEMANGLE_OPERATOR_COUNT; i++)
    {
      const char *a = demangle_operator_table[i - 1].code, *b = demangle_operator_table[i].code;
      if (a[0] > b[0] || (a[0] == b[0] && a[1] >= b[1]))
        return false;
    }
  // The null code must sit exactly at the count, so the count and the number of rows can't drift
  // apart.
  return demangle_operator_table[DEMANGLE_OPERATOR_COUNT].code == nullptr;
}
// A misplaced row stops the build here instead of making some lookups fail at run time.
static_assert (operators_sorted ());

// Says which children a node kind must have before it may be built.
enum kind_shape : unsigned char
{
  SHAPE_LEAF,        // made by the parser's leaf makers, never here
  SHAPE_PAIR,        // both children required
  SHAPE_RIGHT,       // right child required
  SHAPE_LEFT,        // left child required
  // Neither child is checked, so code that walks these nodes must accept null on both sides.
  SHAPE_MAY_BE_EMPTY,
};

// Kinds not listed fall to SHAPE_LEFT, and so do numbers that are no kind at all, which is why
// callers check the range first. A new kind that needs another shape must be added to a case.
constexpr kind_shape
shape_of (int kind)
{
  switch (kind)
    {
    case DN_NAME:
    case DN_TEMPLATE_PARAM:
    case DN_FUNCTION_PARAM:
    case DN_CTOR:
    case DN_DTOR:
    case DN_SUB_STD:
    case DN_BUILTIN_TYPE:
    case DN_FIXED_TYPE:
    case DN_OPERATOR:
    case DN_EXTENDED_OPERATOR:
    case DN_CHARACTER:
    case DN_NUMBER:
    case DN_LAMBDA:
    case DN_DEFAULT_ARG:
    case DN_UNNAMED_TYPE:
    case DN_EXTENDED_BUILTIN_TYPE:
      return SHAPE_LEAF;
    case DN_QUAL_NAME:
    case DN_LOCAL_NAME:
    case DN_TYPED_NAME:
    case DN_TEMPLATE:
    case DN_CONSTRUCTION_VTABLE:
    case DN_VENDOR_TYPE_QUAL:
    case DN_PTRMEM_TYPE:
    case DN_VECTOR_TYPE:
    case DN_UNARY:
    case DN_BINARY:
    case DN_BINARY_ARGS:
    case DN_TRINARY:
    case DN_TRINARY_ARG1:
    case DN_LITERAL:
    case DN_LITERAL_NEG:
    case DN_VENDOR_EXPR:
    case DN_COMPOUND_NAME:
    case DN_TAGGED_NAME:
    case DN_CLONE:
    case DN_MODULE_ENTITY:
    case DN_CONSTRAINTS:
      return SHAPE_PAIR;
    case DN_ARRAY_TYPE:
    case DN_INITIALIZER_LIST:
    case DN_MODULE_NAME:
    case DN_MODULE_PARTITION:
      return SHAPE_RIGHT;
    case DN_RESTRICT:
    case DN_VOLATILE:
    case DN_CONST:
    case DN_RESTRICT_THIS:
    case DN_VOLATILE_THIS:
    case DN_CONST_THIS:
    case DN_REFERENCE_THIS:
    case DN_RVALUE_REFERENCE_THIS:
    case DN_XOBJ_MEMBER_FN:
    case DN_FUNCTION_TYPE:
    case DN_ARGLIST:
    case DN_TEMPLATE_ARGLIST:
    case DN_TRANSACTION_SAFE:
    case DN_NOEXCEPT:
    case DN_THROW_SPEC:
    case DN_TEMPLATE_TYPE_PARM:
      return SHAPE_MAY_BE_EMPTY;
    default:
      return SHAPE_LEFT;
    }
}
}

// True means the node uses the left and right pair, not that either child is set. Constructors,
// destructors and extended operators give false although they hold a name node, so a tree walk
// must follow that name separately.
bool
demangle_kind_has_children (int kind)
{
  return kind > DN_NAME && kind < DN_KIND_COUNT && shape_of (kind) != SHAPE_LEAF;
}

// Stores pointers into the mangled text without copying it, so the text must outlive the state. A
// length of 10 gives limits of 20 nodes and 10 substitutions. Only the limits are set: comps and
// subs stay null, and the caller must attach arrays of those sizes before making nodes.
void
cxx_demangle_state_init (const char *mangled, unsigned options, size_t length,
                         demangle_parse_state *state)
{
  state->s = mangled;
  state->send = mangled + length;
  state->options = options;
  state->n = mangled;
  // The pool holds twice the length in nodes, the table the length in
  // entries; a length past what an int counts is clamped (the caller's
  // allocation of that much fails anyway).
  state->num_comps = length > (size_t) INT_MAX / 2 ? INT_MAX : (int) (2 * length);
  state->num_subs = length > (size_t) INT_MAX ? INT_MAX : (int) length;
  state->comps = nullptr;
  state->next_comp = 0;
  state->subs = nullptr;
  state->next_sub = 0;
  state->last_name = nullptr;
  state->expansion = 0;
  state->is_expression = 0;
  state->is_conversion = 0;
  state->unresolved_name_state = 0;
  state->recursion_level = 0;
  state->depth = 0;
}

// Takes the next node from the pool, or returns null for a bad kind, a missing required child or a
// full pool, leaving the pool untouched. Because a required child may not be null, a failed inner
// call makes the outer one fail too. Kinds that may be empty don't pass failure on this way, so
// there the caller must check the children itself.
demangle_node *
cxx_demangle_make_node (demangle_parse_state *state, int kind, demangle_node *left,
                        demangle_node *right)
{
  if (kind < 1 || kind > 94)
    return nullptr;
  switch (shape_of (kind))
    {
    case SHAPE_LEAF:
      return nullptr;
    case SHAPE_PAIR:
      if (!left || !right)
        return nullptr;
      break;
    case SHAPE_RIGHT:
      if (!right)
        return nullptr;
      break;
    case SHAPE_LEFT:
      if (!left)
        return nullptr;
      break;
    case SHAPE_MAY_BE_EMPTY:
      break;
    }
  if (state->next_comp >= state->num_comps)
    return nullptr;
  // Pool memory isn't assumed to be zeroed, so both guards are cleared along with the fields being
  // set.
  demangle_node *p = &state->comps[state->next_comp++];
  p->kind = kind;
  p->print_guard = 0;
  p->count_guard = 0;
  p->u.pair.left = left;
  p->u.pair.right = right;
  return p;
}

// Writes a name into the caller's node, keeping the text by pointer, so the text must live as long
// as the node. Empty or negative lengths are refused with 0, and the node is then left unchanged.
int
cxx_demangle_fill_name (demangle_node *node, const char *text, int length)
{
  if (!node || !text || length <= 0)
    return 0;
  node->kind = DN_NAME;
  node->print_guard = 0;
  node->count_guard = 0;
  node->u.name.text = text;
  node->u.name.len = length;
  return 1;
}

// An operand count of 0 is accepted; only negative counts are refused.
int
cxx_demangle_fill_extended_operator (demangle_node *node, int args, demangle_node *name)
{
  if (!node || args < 0 || !name)
    return 0;
  node->kind = DN_EXTENDED_OPERATOR;
  node->print_guard = 0;
  node->count_guard = 0;
  node->u.ext_oper.args = args;
  node->u.ext_oper.name = name;
  return 1;
}

// Shared by the constructor and destructor fillers, which differ only in the kind they pass.
// Variants outside 1 to 5 are refused before anything is written.
static int
fill_xtor (demangle_node *node, int kind, int variant, demangle_node *name)
{
  if (!node || !name || variant < 1 || variant > 5)
    return 0;
  node->kind = kind;
  node->print_guard = 0;
  node->count_guard = 0;
  node->u.xtor.variant = variant;
  node->u.xtor.name = name;
  return 1;
}

int
cxx_demangle_fill_ctor (demangle_node *node, int variant, demangle_node *name)
{
  return fill_xtor (node, DN_CTOR, variant, name);
}

int
cxx_demangle_fill_dtor (demangle_node *node, int variant, demangle_node *name)
{
  return fill_xtor (node, DN_DTOR, variant, name);
}

// Binary search over the half-open range from low to high, so the closing null row is never
// probed. With 73 operators, pl is compared with li at 36, pm at 55, ng at 46, oo at 51 and pL at
// 53, then found at 54.
const demangle_operator_info *
demangle_find_operator (char c1, char c2)
{
  // Compared as signed bytes, as the table is sorted.
  int low = 0, high = DEMANGLE_OPERATOR_COUNT;
  while (low < high)
    {
      int i = low + (high - low) / 2;
      const demangle_operator_info *p = &demangle_operator_table[i];
      signed char p1 = p->code[0], p2 = p->code[1];
      if ((signed char) c1 == p1 && (signed char) c2 == p2)
        return p;
      if ((signed char) c1 < p1 || ((signed char) c1 == p1 && (signed char) c2 < p2))
        high = i;
      else
        low = i + 1;
    }
  // The range is empty, so the code is no known operator; callers must handle null.
  return nullptr;
}
