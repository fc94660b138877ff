// Deduplicating the types of several dictionaries into a shared output with
// per-unit children: which types are shared, which conflict, and what the
// type mapping answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "meridian-internal.h"

namespace
{
// Deduplicates small hand-built unit dictionaries and checks where each type ends up. A dedup_run
// takes over the inputs, hashes them with ctf_dedup and writes the result with ctf_dedup_emit:
// types that agree go to the shared output, and conflicting ones to a child dictionary named after
// their unit. The tests then ask ctf_dedup_type_mapping which output id an input id became, with 0
// meaning that it has none in that dictionary. The mapping calls need the inputs, so these stay
// open until the dedup_run is destroyed.
const ctf_encoding_info_t int32 = {1, 0, 32};
const ctf_encoding_info_t int64 = {1, 0, 64};

// A unit dictionary with a name.
ctf_dictionary_t *
unit (const char *name)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  // This has to be EXPECT, because ASSERT returns without a value and only compiles in functions
  // that return void.
  EXPECT_NE (fp, nullptr) << err;
  // The name is what cu later matches to find the child output of this unit.
  ctf_set_cuname (fp, name);
  return fp;
}

// struct NAME { int a; } sized 4, or with a long member when WIDE.
ctf_id_t
add_foo (ctf_dictionary_t *fp, const char *name, bool wide = false)
{
  // WIDE changes the name of the integer as well as its width, so int and long don't conflict with
  // each other; only the two structs called NAME do.
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, wide ? "long" : "int", wide ? &int64 : &int32);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, name);
  EXPECT_EQ (ctf_add_member (fp, s, "a", i), 0);
  return s;
}

// One deduplication of the given inputs into a fresh output.
struct dedup_run
{
  ctf_dictionary_t *output = nullptr;
  std::vector<ctf_dictionary_t *> inputs;
  ctf_dictionary_t **outputs = nullptr;
  uint32_t noutputs = 0;

  // Takes the vector by value, so a test that passes a named vector can keep using its own copy of
  // the pointers. The dictionaries themselves are owned from here on and must not be closed by the
  // test.
  explicit dedup_run (std::vector<ctf_dictionary_t *> in, int flags = 0) : inputs (std::move (in))
  {
    int err = 0;
    output = ctf_new_dict (&err);
    // The flags are set before hashing, since the sharing rule affects how types are divided.
    output->ctf_link_flags = flags;
    std::vector<uint32_t> parents (inputs.size ());
    // Each input is listed as its own parent, meaning that none of them is a child of another
    // input.
    for (uint32_t i = 0; i < parents.size (); i++)
      parents[i] = i;
    EXPECT_EQ (ctf_dedup (output, inputs.data (), (uint32_t) inputs.size (), 0), 0) << ctf_last_error (output);
    // Must follow ctf_dedup on the same output with the same inputs in the same order. It returns
    // the array of outputs and stores their number in noutputs.
    outputs = ctf_dedup_emit (output, inputs.data (), (uint32_t) inputs.size (), parents.data (), &noutputs, 0);
    EXPECT_NE (outputs, nullptr) << ctf_last_error (output);
  }
  ~dedup_run ()
  {
    // The cleanup is given the output array and its count, so it runs while those dictionaries are
    // still open and before the array is freed.
    ctf_dedup_fini (output, outputs, noutputs);
    for (uint32_t i = 0; i < noutputs; i++)
      ctf_dict_close (outputs[i]);
    free (outputs);
    ctf_dict_close (output);
    // The inputs are closed last, so no output outlives a dictionary it was built from.
    for (ctf_dictionary_t *fp : inputs)
      ctf_dict_close (fp);
  }

  // The per-unit output named NAME, or null.
  ctf_dictionary_t *
  cu (const char *name)
  {
    // Starts at 1 because entry 0 is the shared output, not a unit.
    for (uint32_t i = 1; i < noutputs; i++)
      if (std::string (ctf_get_cuname (outputs[i])) == name)
        return outputs[i];
    return nullptr;
  }

  // Every type of FP rendered, one line each: "id kind name".
  static std::string
  types (ctf_dictionary_t *fp)
  {
    std::string out;
    ctf_iterator_t *it = nullptr;
    ctf_id_t id;
    int root;
    // Hidden types are included and marked with an "h" after the kind. A child lists only its own
    // types, not those of its parent.
    while ((id = ctf_next_type (fp, &it, &root, 1)) != CTF_ERR)
      {
        char *name = ctf_type_render_name (fp, id);
        char line[64];
        // Only the id and the kind go into the fixed buffer; the name, which can be long, is
        // appended separately. Type 2, a root-visible struct foo, gives "2 6 struct foo".
        snprintf (line, sizeof line, "%lx %d%s ", id, ctf_raw_kind_of_type (fp, id), root ? "" : "h");
        out += line + std::string (name ? name : "?") + "\n";
        free (name);
      }
    return out;
  }
};

TEST (Dedup, IdenticalStructsAreOneTypeWithOneMapping)
{
  ctf_dictionary_t *a = unit ("a"), *b = unit ("b");
  ctf_id_t fa = add_foo (a, "foo"), fb = add_foo (b, "foo");
  dedup_run r ({a, b});
  EXPECT_EQ (r.noutputs, 1u);
  // The member type is emitted before the struct that uses it, hence int as 1 and the struct as 2,
  // although each came from two inputs.
  EXPECT_EQ (dedup_run::types (r.output), "1 1 int\n2 6 struct foo\n");
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, a, fa), 2u);
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, b, fb), 2u);
  ctf_member_info_t m;
  ASSERT_EQ (ctf_member_describe (r.output, 2, "a", &m), 0);
  EXPECT_EQ (m.type, 1u);
}

TEST (Dedup, DifferentStructsGoToTheirUnitsBehindAForward)
{
  ctf_dictionary_t *a = unit ("a"), *b = unit ("b");
  ctf_id_t fa = add_foo (a, "foo");
  ctf_id_t pa = ctf_add_pointer (a, CTF_ADD_ROOT, fa);
  ctf_id_t fb = add_foo (b, "foo", true);
  ctf_id_t pb = ctf_add_pointer (b, CTF_ADD_ROOT, fb);
  dedup_run r ({a, b});
  // Three outputs are the shared one and a child for each of the two units, since neither version
  // of foo can be shared.
  ASSERT_EQ (r.noutputs, 3u);
  ctf_dictionary_t *ca = r.cu ("a"), *cb = r.cu ("b");
  ASSERT_TRUE (ca && cb);
  EXPECT_STREQ (ctf_get_parent_dict_name (ca), ".ctf");
  // Both pointers hash alike (they cite the stub of "s foo") and are shared;
  // in the shared output they point at a root-visible forward.
  ctf_id_t p = ctf_dedup_type_mapping (r.output, a, pa);
  EXPECT_EQ (p, ctf_dedup_type_mapping (r.output, b, pb));
  ctf_id_t target = ctf_referenced_type (r.output, p);
  EXPECT_EQ (ctf_raw_kind_of_type (r.output, target), (int) CTF_K_FORWARD);
  EXPECT_EQ (ctf_lookup_by_rawname (r.output, CTF_K_STRUCT, "foo"), target);
  // Each struct is in its own unit, mapped there and not in the output.
  ctf_id_t sa = ctf_dedup_type_mapping (ca, a, fa), sb = ctf_dedup_type_mapping (cb, b, fb);
  EXPECT_TRUE (ctf_type_ischild (ca, sa));
  EXPECT_EQ (ctf_type_byte_size (ca, sa), 4);
  EXPECT_EQ (ctf_type_byte_size (cb, sb), 8);
  // The shared output has only a forward for foo, and the struct of the unit is not mapped to that
  // forward: the answer there is 0.
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, a, fa), 0u);
}

TEST (Dedup, AForwardAndItsStructAreOneType)
{
  // Runs both orders, because the forward must merge into the struct whether it is met before or
  // after it.
  for (bool forward_first : {true, false})
    {
      ctf_dictionary_t *a = unit ("a"), *b = unit ("b");
      ctf_dictionary_t *fwd = forward_first ? a : b, *full = forward_first ? b : a;
      ctf_id_t f = ctf_add_forward (fwd, CTF_ADD_ROOT, "foo", CTF_K_STRUCT);
      ctf_id_t s = add_foo (full, "foo");
      dedup_run r ({a, b});
      EXPECT_EQ (r.noutputs, 1u);
      ctf_id_t mf = ctf_dedup_type_mapping (r.output, fwd, f), ms = ctf_dedup_type_mapping (r.output, full, s);
      EXPECT_EQ (mf, ms) << forward_first;
      EXPECT_EQ (ctf_raw_kind_of_type (r.output, ms), (int) CTF_K_STRUCT);
      EXPECT_EQ (ctf_count_members (r.output, ms), 1);
    }
}

TEST (Dedup, TheCommonestTypedefWinsItsName)
{
  std::vector<ctf_dictionary_t *> in;
  std::vector<ctf_id_t> t;
  for (const char *n : {"u1", "u2", "u3", "u4"})
    {
      ctf_dictionary_t *fp = unit (n);
      // Three units define t as int and only u3 defines it as long, so the int version wins by
      // three to one and u3 gets the single child.
      bool is_long = std::string (n) == "u3";
      ctf_id_t base = ctf_add_integer (fp, CTF_ADD_ROOT, is_long ? "long" : "int", is_long ? &int64 : &int32);
      t.push_back (ctf_add_typedef (fp, CTF_ADD_ROOT, "t", base));
      in.push_back (fp);
    }
  dedup_run r (in);
  ASSERT_EQ (r.noutputs, 2u);
  ctf_dictionary_t *cu = r.cu ("u3");
  ASSERT_NE (cu, nullptr);
  ctf_id_t shared = ctf_lookup_by_name (r.output, "t");
  EXPECT_EQ (ctf_type_byte_size (r.output, shared), 4);
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, in[0], t[0]), shared);
  ctf_id_t own = ctf_dedup_type_mapping (cu, in[2], t[2]);
  EXPECT_TRUE (ctf_type_ischild (cu, own));
  EXPECT_EQ (ctf_type_byte_size (cu, own), 8);
  // Only the typedef conflicts: long itself is shared and found in the parent.
  EXPECT_EQ (dedup_run::types (cu), "80000001 10 t\n");
  // Resolving starts at an id in the child and ends at one in the parent. It matches the parent's
  // id for long, so shared types keep their numbers when seen from a child.
  EXPECT_EQ (ctf_type_resolve (cu, own), ctf_lookup_by_name (r.output, "long"));
}

TEST (Dedup, AnEnumeratorWithAnUncommonValueConflicts)
{
  std::vector<ctf_dictionary_t *> in;
  std::vector<ctf_id_t> e;
  for (int value : {0, 0, 1})
    {
      // Names the units x, y and odd: the value 1 selects odd, and an empty list marks the first
      // of the others.
      ctf_dictionary_t *fp = unit (value ? "odd" : in.empty () ? "x" : "y");
      // The enums have no name, so the conflict can only come from the enumerator RED, which is 0
      // in two units and 1 in the third.
      ctf_id_t en = ctf_add_enum (fp, CTF_ADD_ROOT, nullptr);
      EXPECT_EQ (ctf_add_enumerator (fp, en, "RED", value), 0);
      e.push_back (en);
      in.push_back (fp);
    }
  dedup_run r (in);
  ASSERT_EQ (r.noutputs, 2u);
  ctf_dictionary_t *cu = r.cu ("odd");
  ASSERT_NE (cu, nullptr);
  int64_t v = -1;
  EXPECT_NE (ctf_lookup_enumerator (r.output, "RED", &v), CTF_ERR);
  EXPECT_EQ (v, 0);
  // The child has its own RED, and that must be found before the one in its parent, so the answer
  // is 1 and not 0.
  EXPECT_NE (ctf_lookup_enumerator (cu, "RED", &v), CTF_ERR);
  EXPECT_EQ (v, 1);
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, in[0], e[0]), ctf_dedup_type_mapping (r.output, in[1], e[1]));
}

TEST (Dedup, ASelfReferentialStructHashesOnceAndPointsAtItself)
{
  ctf_dictionary_t *a = unit ("a"), *b = unit ("b");
  for (ctf_dictionary_t *fp : {a, b})
    {
      ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "list");
      ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, s);
      ASSERT_EQ (ctf_add_member (fp, s, "next", p), 0);
    }
  dedup_run r ({a, b});
  EXPECT_EQ (r.noutputs, 1u);
  ctf_id_t s = ctf_lookup_by_name (r.output, "struct list");
  ctf_member_info_t m;
  ASSERT_EQ (ctf_member_describe (r.output, s, "next", &m), 0);
  EXPECT_EQ (ctf_referenced_type (r.output, m.type), s);
  // The struct gets its id before the pointer that refers to it, and the cycle is closed through
  // the member. One struct and one pointer remain from the four input types.
  EXPECT_EQ (dedup_run::types (r.output), "1 6 struct list\n2 3 struct list *\n");
}

TEST (Dedup, SharingOnlyDuplicatedTypesLeavesTheRestInTheirUnits)
{
  ctf_dictionary_t *a = unit ("a"), *b = unit ("b");
  ctf_id_t ia = ctf_add_integer (a, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t ib = ctf_add_integer (b, CTF_ADD_ROOT, "int", &int32);
  // The typedef occurs in one input only. It conflicts with nothing, so under this flag its
  // absence from the shared output comes from not being duplicated.
  ctf_id_t only = ctf_add_typedef (a, CTF_ADD_ROOT, "mine", ia);
  // struct s occurs in both inputs, differently: it stays named in the
  // output's view (both are conflicted by name, not by being unshared).
  ctf_id_t sa = ctf_add_struct (a, CTF_ADD_ROOT, "s");
  ctf_id_t sb = ctf_add_struct_with_size (b, CTF_ADD_ROOT, "s", 8);
  (void) sa;
  (void) sb;
  dedup_run r ({a, b}, CTF_LINK_SHARE_ONLY_DUPLICATED);
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, a, ia), ctf_dedup_type_mapping (r.output, b, ib));
  EXPECT_NE (ctf_dedup_type_mapping (r.output, a, ia), 0u);
  EXPECT_EQ (ctf_dedup_type_mapping (r.output, a, only), 0u);
  ctf_dictionary_t *ca = r.cu ("a");
  ASSERT_NE (ca, nullptr);
  EXPECT_TRUE (ctf_type_ischild (ca, ctf_dedup_type_mapping (ca, a, only)));
}

TEST (Dedup, AHundredThousandPointersInAChainLink)
{
  ctf_dictionary_t *a = unit ("a");
  ctf_id_t i = ctf_add_integer (a, CTF_ADD_ROOT, "int", &int32);
  // Each pointer points at the next one, the last at int: the first type
  // hashed and the first one emitted reach down the whole chain at once.
  const int n = 100000;
  std::vector<ctf_id_t> chain;
  // The pointers all start out at int, because an id can't be referred to before it exists. The
  // loop after this one rewires them.
  for (int k = 0; k < n; k++)
    chain.push_back (ctf_add_pointer (a, CTF_ADD_NONROOT, i));
  // Pointer k is redirected to pointer k + 1. The bound leaves the last pointer alone, so it still
  // ends the chain at int.
  for (int k = 0; k + 1 < n; k++)
    ctf_dyn_type_lookup (a, chain[k])->dtd_data.ctt_size = (uint32_t) chain[k + 1];
  ctf_id_t top = ctf_add_typedef (a, CTF_ADD_ROOT, "deep", chain[0]);
  dedup_run r ({a});
  ctf_id_t m = ctf_dedup_type_mapping (r.output, a, top);
  ASSERT_NE (m, 0u);
  ctf_id_t cur = ctf_referenced_type (r.output, m);
  int depth = 0;
  // Following the chain in the output must pass exactly 100000 pointers. A lower count would mean
  // that pointers were merged or lost.
  while (ctf_raw_kind_of_type (r.output, cur) == (int) CTF_K_POINTER)
    {
      cur = ctf_referenced_type (r.output, cur);
      depth++;
    }
  EXPECT_EQ (depth, n);
  EXPECT_EQ (cur, ctf_dedup_type_mapping (r.output, a, i));
}

TEST (Dedup, CorruptReferencesFailCleanly)
{
  // Pointers at each other, and a pointer at a type that does not exist:
  // hashing refuses them instead of looping or reading past the types.
  struct row
  {
    const char *name;
    // Chooses the damage: true makes the two pointers refer to each other, false sends the first
    // to an id that is not there.
    bool cycle;
    int err;
    const char *message;
  };
  const row rows[] = {
    {"cycle", true, CTF_ERR_CORRUPT,
     "error: a (0): error doing referenced type hashing: during type hashing for type 2, kind 3"},
    {"dangling", false, CTF_ERR_BAD_TYPE_ID, "error: a (0): lookup failure for type 7000: flags 1"},
  };
  for (const row &c : rows)
    {
      ctf_dictionary_t *a = unit ("a");
      ctf_id_t i = ctf_add_integer (a, CTF_ADD_ROOT, "int", &int32);
      ctf_id_t p1 = ctf_add_pointer (a, CTF_ADD_NONROOT, i);
      ctf_id_t p2 = ctf_add_pointer (a, CTF_ADD_NONROOT, p1);
      // The first pointer is type 2 and the second is type 3. In the cycle row, 2 refers to 3 and
      // 3 to 2; in the other row the target is 0x7000, far above the three ids in use, and the
      // message prints it in hexadecimal.
      ctf_dyn_type_lookup (a, p1)->dtd_data.ctt_size = c.cycle ? (uint32_t) p2 : 0x7000;
      int err = 0;
      ctf_dictionary_t *out = ctf_new_dict (&err);
      ctf_dictionary_t *in[] = {a};
      // The failure is reported by the hashing step, so nothing is emitted. The error code and the
      // message are both found on the output dictionary, not on the input.
      EXPECT_EQ (ctf_dedup (out, in, 1, 0), -1) << c.name;
      EXPECT_EQ (ctf_last_error (out), c.err) << c.name;
      ctf_iterator_t *it = nullptr;
      int warn;
      char *text = ctf_next_diagnostic (out, &it, &warn, &err);
      ASSERT_NE (text, nullptr) << c.name;
      EXPECT_EQ (std::string (warn ? "warning: " : "error: ") + text, c.message) << c.name;
      free (text);
      // Only the first message is read, so the iterator is still active and has to be freed here.
      ctf_iterator_free (it);
      // No outputs exist after a failed run, so the cleanup gets a null array with a count of 0,
      // but it is still called before the dictionaries are closed.
      ctf_dedup_fini (out, nullptr, 0);
      ctf_dict_close (out);
      ctf_dict_close (a);
    }
}
}
