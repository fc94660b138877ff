// The C++ demangler's tree interface: node making and its checks, the
// fillers, printing a tree built by hand, the callback's chunks and the
// string entries' allocation reports.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "demangle.h"
#include "demangle/cxx-node.h"

namespace
{
// Couples a parse state with the arrays it works in. The state only points into the two vectors,
// so they must keep their size while it is in use, and a copy of a pool would still point at the
// original's arrays.
struct pool
{
  demangle_parse_state st;
  std::vector<demangle_node> nodes;
  std::vector<demangle_node *> subs;
  explicit pool (const char *text, unsigned options = DEMANGLE_PARAMS)
  {
    // Initialising comes first because it works out how many nodes and substitution slots the text
    // needs; the addresses are stored last, since a later resize could move the arrays.
    cxx_demangle_state_init (text, options, strlen (text), &st);
    nodes.resize (st.num_comps);
    subs.resize (st.num_subs);
    st.comps = nodes.data ();
    st.subs = subs.data ();
  }
};

// Records what a demangling callback is given, one string for each call. The member add is static
// so that it can be passed as a plain function pointer, and the object travels through the opaque
// argument.
struct chunks
{
  std::vector<std::string> pieces;
  static void add (const char *s, size_t len, void *opaque)
  {
    EXPECT_EQ (s[len], '\0');
    static_cast<chunks *> (opaque)->pieces.emplace_back (s, len);
  }
};
}

TEST (demangle_cxx_tree, state_init_sizes_the_arrays)
{
  demangle_parse_state st;
  cxx_demangle_state_init ("_Z1fv", DEMANGLE_PARAMS, 5, &st);
  // Two nodes and one substitution slot for each character: 5 characters give 10 and 5.
  EXPECT_EQ (st.num_comps, 10);
  EXPECT_EQ (st.num_subs, 5);
  EXPECT_EQ (st.next_comp, 0);
  EXPECT_EQ (st.next_sub, 0);
  EXPECT_EQ (st.last_name, nullptr);
  EXPECT_EQ (st.expansion, 0);
  EXPECT_EQ (st.n, st.s);
  EXPECT_EQ (st.send, st.s + 5);
}

TEST (demangle_cxx_tree, make_node_checks_children)
{
  // Ten characters make room for twenty nodes, so no refusal below can come from a full pool.
  pool p ("0123456789");
  demangle_node a, b;
  ASSERT_EQ (cxx_demangle_fill_name (&a, "a", 1), 1);
  ASSERT_EQ (cxx_demangle_fill_name (&b, "b", 1), 1);
  // Refused: pair kinds without a child, right-child kinds without the
  // right one, left-child kinds without the left, leaf kinds and kinds out
  // of range.
  EXPECT_EQ (cxx_demangle_make_node (&p.st, DN_QUAL_NAME, &a, nullptr), nullptr);
  EXPECT_EQ (cxx_demangle_make_node (&p.st, DN_ARRAY_TYPE, &a, nullptr), nullptr);
  EXPECT_EQ (cxx_demangle_make_node (&p.st, DN_POINTER, nullptr, nullptr), nullptr);
  // Both children are given here, so the kind alone must cause the refusal.
  for (int kind : { 0, 5, 6, 7, 8, 24, 40, 45, 51, 52, 67, 68, 72, 73, 74, 95, -1, 96 })
    EXPECT_EQ (cxx_demangle_make_node (&p.st, kind, &a, &b), nullptr) << kind;
  EXPECT_EQ (p.st.next_comp, 0);
  // Accepted: empty function types and lists, an array without dimension.
  EXPECT_NE (cxx_demangle_make_node (&p.st, DN_FUNCTION_TYPE, nullptr, nullptr), nullptr);
  EXPECT_NE (cxx_demangle_make_node (&p.st, DN_ARGLIST, nullptr, nullptr), nullptr);
  EXPECT_NE (cxx_demangle_make_node (&p.st, DN_ARRAY_TYPE, nullptr, &a), nullptr);
  // Children are linked, not copied: the accessors give back the addresses of a and b, which
  // therefore must outlive the node.
  demangle_node *q = cxx_demangle_make_node (&p.st, DN_QUAL_NAME, &a, &b);
  ASSERT_NE (q, nullptr);
  EXPECT_EQ (q->kind, DN_QUAL_NAME);
  EXPECT_EQ (q->print_guard, 0);
  EXPECT_EQ (q->count_guard, 0);
  EXPECT_EQ (demangle_left (q), &a);
  EXPECT_EQ (demangle_right (q), &b);
  // A leaf has no children to walk.
  EXPECT_EQ (demangle_left (&a), nullptr);
}

TEST (demangle_cxx_tree, full_pool_refuses_nodes)
{
  pool p ("ab");  // four nodes
  demangle_node a;
  ASSERT_EQ (cxx_demangle_fill_name (&a, "a", 1), 1);
  // The four nodes share one child, which is allowed. The fifth call has the same arguments, so
  // only the used-up pool can make it fail.
  for (int i = 0; i < 4; i++)
    EXPECT_NE (cxx_demangle_make_node (&p.st, DN_POINTER, &a, nullptr), nullptr);
  EXPECT_EQ (cxx_demangle_make_node (&p.st, DN_POINTER, &a, nullptr), nullptr);
}

TEST (demangle_cxx_tree, fillers_validate)
{
  demangle_node n, name;
  // A known kind is set first so that the later checks can tell whether a refused filler left the
  // node alone.
  n.kind = DN_NUMBER;
  EXPECT_EQ (cxx_demangle_fill_name (&n, "x", 0), 0);
  EXPECT_EQ (cxx_demangle_fill_name (&n, nullptr, 3), 0);
  EXPECT_EQ (n.kind, DN_NUMBER);
  ASSERT_EQ (cxx_demangle_fill_name (&name, "Klass", 5), 1);
  EXPECT_EQ (cxx_demangle_fill_ctor (&n, 0, &name), 0);
  EXPECT_EQ (cxx_demangle_fill_ctor (&n, 6, &name), 0);
  EXPECT_EQ (cxx_demangle_fill_ctor (&n, 1, nullptr), 0);
  EXPECT_EQ (cxx_demangle_fill_dtor (&n, 6, &name), 0);
  EXPECT_EQ (cxx_demangle_fill_extended_operator (&n, -1, &name), 0);
  EXPECT_EQ (n.kind, DN_NUMBER);
  ASSERT_EQ (cxx_demangle_fill_dtor (&n, 3, &name), 1);
  EXPECT_EQ (n.kind, DN_DTOR);
  EXPECT_EQ (n.u.xtor.variant, 3);
}

TEST (demangle_cxx_tree, tables)
{
  // Operators are looked up by their two code letters. A code that is not in the table gives null,
  // and so does a byte such as 0x80, which is negative where char is signed.
  ASSERT_NE (demangle_find_operator ('p', 'l'), nullptr);
  EXPECT_STREQ (demangle_find_operator ('p', 'l')->name, "+");
  EXPECT_STREQ (demangle_find_operator ('a', 'N')->name, "&=");
  EXPECT_STREQ (demangle_find_operator ('t', 'w')->name, "throw ");
  EXPECT_EQ (demangle_find_operator ('l', 'i')->len, 11);
  EXPECT_EQ (demangle_find_operator ('z', 'z'), nullptr);
  EXPECT_EQ (demangle_find_operator ('\x80', 'a'), nullptr);
  EXPECT_EQ (demangle_operator_table[DEMANGLE_OPERATOR_COUNT].name, nullptr);
  // One-letter builtin codes index their table by distance from 'a', so 'j' is entry 9. The letter
  // 'k', entry 10, stands for no type and has length 0.
  EXPECT_STREQ (demangle_builtin_table['j' - 'a'].java_name, "unsigned");
  EXPECT_EQ (demangle_builtin_table['k' - 'a'].len, 0);
  EXPECT_STREQ (demangle_builtin_table[BUILTIN_BFLOAT16].name, "std::bfloat16_t");
  EXPECT_STREQ (demangle_std_abbrev_table[3].last_name, "basic_string");
}

TEST (demangle_cxx_tree, prints_a_tree_built_by_hand)
{
  pool p ("xxxxxxxxxx");
  demangle_node ns, cls, ctor;
  ASSERT_EQ (cxx_demangle_fill_name (&ns, "ns", 2), 1);
  ASSERT_EQ (cxx_demangle_fill_name (&cls, "Klass", 5), 1);
  // Despite the variable's name this is a destructor node. It reuses cls, which also becomes the
  // right child of scope: a node may have several parents as long as no cycle arises.
  ASSERT_EQ (cxx_demangle_fill_dtor (&ctor, 2, &cls), 1);
  demangle_node *scope = cxx_demangle_make_node (&p.st, DN_QUAL_NAME, &ns, &cls);
  demangle_node *name = cxx_demangle_make_node (&p.st, DN_QUAL_NAME, scope, &ctor);
  demangle_node *params = cxx_demangle_make_node (&p.st, DN_ARGLIST, nullptr, nullptr);
  // The null left child means that there is no return type to print.
  demangle_node *fn = cxx_demangle_make_node (&p.st, DN_FUNCTION_TYPE, nullptr, params);
  demangle_node *root = cxx_demangle_make_node (&p.st, DN_TYPED_NAME, name, fn);
  ASSERT_NE (root, nullptr);

  size_t alc = 99;
  char *s = cxx_demangle_render (DEMANGLE_PARAMS, root, 0, &alc);
  ASSERT_NE (s, nullptr);
  EXPECT_STREQ (s, "ns::Klass::~Klass()");
  // The text has 19 characters and needs 20 bytes with its terminator: 16 is too small, 32 is the
  // next step.
  EXPECT_EQ (alc, 32u);  // doubled from 2 until the text fits
  free (s);
  // The estimate sets the first capacity: the power of two at or above it.
  s = cxx_demangle_render (DEMANGLE_PARAMS, root, 100, &alc);
  EXPECT_STREQ (s, "ns::Klass::~Klass()");
  EXPECT_EQ (alc, 128u);
  free (s);
  s = cxx_demangle_render (DEMANGLE_PARAMS | DEMANGLE_JAVA, root, 0, &alc);
  EXPECT_STREQ (s, "ns.Klass.~Klass()");
  free (s);

  // A kind printed only inside others fails the print.
  demangle_node *lone = cxx_demangle_make_node (&p.st, DN_BINARY_ARGS, &ns, &cls);
  ASSERT_NE (lone, nullptr);
  EXPECT_EQ (cxx_demangle_render (0, lone, 0, &alc), nullptr);
  EXPECT_EQ (alc, 0u);
  EXPECT_EQ (cxx_demangle_render (0, nullptr, 0, &alc), nullptr);
}

TEST (demangle_cxx_tree, a_cycle_fails_the_print)
{
  pool p ("xxxxxxxxxx");
  demangle_node n;
  ASSERT_EQ (cxx_demangle_fill_name (&n, "n", 1), 1);
  demangle_node *a = cxx_demangle_make_node (&p.st, DN_POINTER, &n, nullptr);
  demangle_node *b = cxx_demangle_make_node (&p.st, DN_CONST, a, nullptr);
  ASSERT_NE (b, nullptr);
  // The cycle has to be made by hand, since a node can only be given children that already exist.
  a->u.pair.left = b;  // a -> b -> a
  size_t alc;
  EXPECT_EQ (cxx_demangle_render (DEMANGLE_PARAMS, a, 0, &alc), nullptr);
  // The failed print must undo its marks on the way out; a guard left above zero could make a
  // later print of the same nodes fail.
  EXPECT_EQ (a->print_guard, 0);
  EXPECT_EQ (b->print_guard, 0);
}

TEST (demangle_cxx_tree, parses_with_own_state)
{
  const char *text = "_ZN1A1BIiE1fEv";
  pool p (text);
  demangle_node *root = cxx_demangle_parse_name (&p.st, 1);
  ASSERT_NE (root, nullptr);
  EXPECT_EQ (root->kind, DN_TYPED_NAME);
  // A parse can succeed with text left over, so the caller has to compare n with send itself.
  EXPECT_EQ (p.st.n, p.st.send);
  EXPECT_GT (p.st.expansion, 0);
  size_t alc;
  char *s = cxx_demangle_render (DEMANGLE_PARAMS, root, p.st.expansion, &alc);
  EXPECT_STREQ (s, "A::B<int>::f()");
  free (s);

  pool t ("PKc");
  demangle_node *type = cxx_demangle_parse_type (&t.st);
  ASSERT_NE (type, nullptr);
  EXPECT_EQ (type->kind, DN_POINTER);
  s = cxx_demangle_render (DEMANGLE_PARAMS, type, 20, &alc);
  EXPECT_STREQ (s, "char const*");
  free (s);

  // Without the leading '_' a nested name parses only below the top level.
  pool z ("Z1fv");
  EXPECT_EQ (cxx_demangle_parse_name (&z.st, 1), nullptr);
  pool z2 ("Z1fv");
  EXPECT_NE (cxx_demangle_parse_name (&z2.st, 0), nullptr);
}

TEST (demangle_cxx_tree, callback_gets_chunks_of_255)
{
  // A name whose demangling is 600 characters long.
  std::string mangled = "_Z";
  std::string expected;
  mangled += "300";
  mangled += std::string (300, 'a');
  mangled += "300";
  mangled += std::string (300, 'b');
  // The "_Z" put in front at first is cut off and "_ZN" takes its place; "Ev" closes the nested
  // name and gives an empty parameter list. At 611 characters the name stays below the entries'
  // limit of 1024.
  mangled = "_ZN" + mangled.substr (2) + "Ev";
  expected = std::string (300, 'a') + "::" + std::string (300, 'b') + "()";
  chunks c;
  ASSERT_EQ (cxx_demangle_callback (mangled.c_str (), DEMANGLE_PARAMS, chunks::add, &c), 1);
  // Two names of 300, "::" and "()" make 604 characters, delivered as 255, 255 and 94. The count
  // is asserted first because the lines after it index the pieces.
  ASSERT_EQ (c.pieces.size (), 3u);
  EXPECT_EQ (c.pieces[0].size (), 255u);
  EXPECT_EQ (c.pieces[1].size (), 255u);
  EXPECT_EQ (c.pieces[0] + c.pieces[1] + c.pieces[2], expected);

  chunks j;
  EXPECT_EQ (java_demangle_callback ("_ZN1a1bEv", chunks::add, &j), 1);
  ASSERT_EQ (j.pieces.size (), 1u);
  EXPECT_EQ (j.pieces[0], "a.b()");

  chunks none;
  EXPECT_EQ (cxx_demangle_callback ("_Z1", DEMANGLE_PARAMS, chunks::add, &none), 0);
  EXPECT_TRUE (none.pieces.empty ());
  EXPECT_EQ (cxx_demangle_callback (nullptr, DEMANGLE_PARAMS, chunks::add, &none), 0);
}

TEST (demangle_cxx_tree, empty_pack_separator_taken_back_across_a_flush)
{
  // The ", " before an empty pack is taken back even when the buffer is
  // nearly full at that point.
  std::string name (250, 'q');
  // "void f<" and the 250 letters put the separator after character 257, close to the
  // 255-character chunk boundary. "JE" is the empty pack.
  std::string mangled = "_Z1fI" + std::to_string (name.size ()) + name + "JEEvv";
  char *r = cxx_demangle (mangled.c_str (), DEMANGLE_PARAMS);
  ASSERT_NE (r, nullptr);
  EXPECT_EQ (std::string (r), "void f<" + name + ">()");
  free (r);
}

// The component interface: a name parsed into a tree the caller walks, and
// the builders of hand-made nodes.
TEST (demangle_components, parse_into_a_tree)
{
  void *storage = nullptr;
  // The tree's nodes live in the block handed back through storage. The caller frees that block,
  // not the root, and only after the last use of the tree; rendered text is a separate allocation.
  demangle_node *root = cxx_demangle_components ("_ZN3foo3barEiz", DEMANGLE_PARAMS | DEMANGLE_ANSI, &storage);
  ASSERT_NE (root, nullptr);
  EXPECT_EQ (root->kind, DN_TYPED_NAME);
  ASSERT_NE (demangle_right (root), nullptr);
  EXPECT_EQ (demangle_right (root)->kind, DN_FUNCTION_TYPE);
  char *text = cxx_demangle_render (DEMANGLE_PARAMS, root, 20, nullptr);
  EXPECT_STREQ (text, "foo::bar(int, ...)");
  free (text);
  free (storage);

  // A bare type only with the types bit; text left over only without the
  // parameters bit.
  EXPECT_EQ (cxx_demangle_components ("Pi", DEMANGLE_PARAMS, &storage), nullptr);
  // The variable still held the block freed above, so this shows that a failing call resets it to
  // null. Without that, a caller who frees it after a failure would free the block twice.
  EXPECT_EQ (storage, nullptr);
  root = cxx_demangle_components ("Pi", DEMANGLE_PARAMS | DEMANGLE_TYPES, &storage);
  ASSERT_NE (root, nullptr);
  EXPECT_EQ (root->kind, DN_POINTER);
  free (storage);
  EXPECT_EQ (cxx_demangle_components ("_Z1fvjunk", DEMANGLE_PARAMS, &storage), nullptr);
  root = cxx_demangle_components ("_Z1fvjunk", 0, &storage);
  EXPECT_NE (root, nullptr);
  free (storage);
}

TEST (demangle_components, node_builders)
{
  demangle_node name {}, node {};
  ASSERT_EQ (cxx_demangle_fill_name (&name, "x", 1), 1);
  struct row
  {
    int kind;
    bool right;
    int result;
  };
  // The left child is given in each row, and right adds a second. A pointer is refused with one
  // child too many, and a name or builtin type cannot be made this way.
  const row rows[] = {
    {DN_POINTER, false, 1}, {DN_POINTER, true, 0}, {DN_QUAL_NAME, true, 1}, {DN_ARGLIST, true, 1},
    {DN_NAME, false, 0},    {DN_BUILTIN_TYPE, false, 0}, {64, false, 0},   {-1, false, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ (cxx_demangle_set_node (&node, r.kind, &name, r.right ? &name : nullptr), r.result) << r.kind;
  EXPECT_EQ (cxx_demangle_set_node (nullptr, DN_POINTER, &name, nullptr), 0);

  EXPECT_EQ (cxx_demangle_set_builtin_node (&node, "unsigned int"), 1);
  EXPECT_EQ (node.kind, DN_BUILTIN_TYPE);
  char *text = cxx_demangle_render (DEMANGLE_PARAMS, &node, 20, nullptr);
  EXPECT_STREQ (text, "unsigned int");
  free (text);
  // Only a whole type name matches: "unsigned" is refused although "unsigned int" begins with it.
  EXPECT_EQ (cxx_demangle_set_builtin_node (&node, "unsigned"), 0);
  EXPECT_EQ (cxx_demangle_set_builtin_node (&node, nullptr), 0);

  // The last argument is the operand count and has to fit the operator: "+" is accepted with 2 but
  // not with 3, and "+=" not with 1.
  EXPECT_EQ (cxx_demangle_set_operator_node (&node, "+", 2), 1);
  EXPECT_EQ (node.kind, DN_OPERATOR);
  EXPECT_EQ (cxx_demangle_set_operator_node (&node, "+", 3), 0);
  EXPECT_EQ (cxx_demangle_set_operator_node (&node, "+=", 1), 0);
}
