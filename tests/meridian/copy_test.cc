// Copying types between dictionaries: reuse of earlier copies and of equal
// types of the same name, conflicts and their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "meridian-internal.h"

namespace
{
// Copies types from one in-memory dictionary into another with ctf_add_type and checks the result:
// the id returned, the layout of the copy, or the error and diagnostics left behind. The tests
// build a type in a source dictionary, often beside a type of the same name in the destination,
// then copy. A copy either reuses a destination id, adds new types along with what they refer to,
// or fails with CTF_ERR. The error number and the messages are read from the destination, not the
// source. Type ids belong to the dictionary that made them, so every check pairs an id with its
// own dictionary.
ctf_encoding_info_t int32 = {CTF_INT_SIGNED, 0, 32}, char8 = {CTF_INT_SIGNED | CTF_INT_CHAR, 0, 8};

// Owns both dictionaries, so a failing ASSERT, which returns from the test early, still closes
// them. Use it as a local and don't copy it: a copy would hold the same two pointers and close
// them a second time.
struct dicts
{
  ctf_dictionary_t *src, *dst;
  dicts ()
  {
    int err;
    src = ctf_new_dict (&err);
    dst = ctf_new_dict (&err);
  }
  ~dicts ()
  {
    ctf_dict_close (src);
    ctf_dict_close (dst);
  }
};

// Turns a failed lookup into text instead of stopping, so a comparison with a type name shows the
// error number when it breaks. That number is the last error of FP, so T must come from the latest
// call on FP.
std::string
render (ctf_dictionary_t *fp, ctf_id_t t)
{
  if (t == CTF_ERR)
    return "error " + std::to_string (ctf_last_error (fp));
  char *s = ctf_type_render_name (fp, t);
  std::string r = s ? s : "<null>";
  // The rendered name is the caller's to free. A null result also passes through here, since free
  // accepts null.
  free (s);
  return r;
}

// Joins the messages of FP into one string, one line each with its severity in front, so a test
// can compare both the text and the order. Each message is freed as soon as it has been appended.
std::string
diagnostics (ctf_dictionary_t *fp)
{
  std::string out;
  ctf_iterator_t *it = nullptr;
  int warning;
  while (char *m = ctf_next_diagnostic (fp, &it, &warning, nullptr))
    {
      out += std::string (warning ? "warning: " : "error: ") + m + "\n";
      free (m);
    }
  return out;
}

// Counts by walking the types until the iterator answers CTF_ERR. The last argument, 1, includes
// hidden types, so a stray copy added without root visibility would still raise the count.
int
type_count (ctf_dictionary_t *fp)
{
  int n = 0;
  ctf_iterator_t *it = nullptr;
  while (ctf_next_type (fp, &it, nullptr, 1) != CTF_ERR)
    n++;
  return n;
}

// struct NAME { int a; struct NAME *next; } in FP.
ctf_id_t
list_struct (ctf_dictionary_t *fp, const char *name)
{
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, name);
  // The pointer needs the id of the struct, and the struct needs the pointer as a member, so the
  // struct is created empty first and filled afterwards.
  ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, s);
  EXPECT_EQ (ctf_add_member (fp, s, "a", i), 0);
  EXPECT_EQ (ctf_add_member (fp, s, "next", p), 0);
  return s;
}

TEST (Copy, StructCopiedTwiceIsOneTypeAndRefersToItself)
{
  dicts d;
  ctf_id_t s = list_struct (d.src, "list");
  // The copy has to follow struct, pointer and back to the struct without starting over. The
  // second copy of the same type must then return the id of the first.
  ctf_id_t first = ctf_add_type (d.dst, d.src, s);
  ASSERT_NE (first, CTF_ERR) << ctf_last_error (d.dst);
  EXPECT_EQ (ctf_add_type (d.dst, d.src, s), first);
  // int, struct list, struct list *: each once.
  EXPECT_EQ (type_count (d.dst), 3);
  ctf_member_info_t mi;
  ASSERT_EQ (ctf_member_describe (d.dst, first, "next", &mi), 0);
  EXPECT_EQ (render (d.dst, mi.type), "struct list *");
  EXPECT_EQ (ctf_referenced_type (d.dst, mi.type), first);
  // The int ends at bit 32 and the pointer is aligned to 64, so it covers bits 64 to 127 and the
  // struct takes 128 bits, or 16 bytes.
  EXPECT_EQ (mi.offset, 64u);
  EXPECT_EQ (ctf_type_byte_size (d.dst, first), 16);
  // The pointer copied on its own maps onto the copy made with the struct.
  EXPECT_EQ (ctf_add_type (d.dst, d.src, ctf_pointer_to_type (d.src, s)), mi.type);
}

TEST (Copy, StructOfAnotherSizeConflicts)
{
  dicts d;
  ctf_id_t s = list_struct (d.src, "s");
  ctf_id_t i = ctf_add_integer (d.dst, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t small = ctf_add_struct (d.dst, CTF_ADD_ROOT, "s");
  ASSERT_EQ (ctf_add_member (d.dst, small, "a", i), 0);
  EXPECT_EQ (ctf_add_type (d.dst, d.src, s), CTF_ERR);
  EXPECT_EQ (ctf_last_error (d.dst), CTF_ERR_CONFLICT);
  // The message names the id of the type already in the destination. The old size, 4, is that
  // type's single int; the new size, 16, is the source struct's.
  EXPECT_EQ (diagnostics (d.dst),
             "warning: conflict for type s against ID " + std::to_string (small)
               + ": union size differs, old 4, new 16\n");
}

// Both structs are 8 bytes with the same two names, so only the member offsets tell them apart.
TEST (Copy, StructWithMovedMemberConflicts)
{
  dicts d;
  ctf_id_t si = ctf_add_integer (d.src, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t s = ctf_add_struct (d.src, CTF_ADD_ROOT, "pair");
  ctf_add_member (d.src, s, "x", si);
  ctf_add_member (d.src, s, "y", si);
  ctf_id_t di = ctf_add_integer (d.dst, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t t = ctf_add_struct (d.dst, CTF_ADD_ROOT, "pair");
  ctf_add_member (d.dst, t, "y", di);
  ctf_add_member (d.dst, t, "x", di);
  EXPECT_EQ (ctf_add_type (d.dst, d.src, s), CTF_ERR);
  EXPECT_EQ (ctf_last_error (d.dst), CTF_ERR_CONFLICT);
  // The offsets are printed in hexadecimal, destination first: x sits at bit 32 (0x20) there and
  // at bit 0 in the source. The member y has moved too, but only the first mismatch is reported.
  EXPECT_EQ (diagnostics (d.dst), "warning: conflict due to struct member x offset change: 20 versus 0\n"
                                  "warning: conflict for type pair against ID "
                                    + std::to_string (t) + ": members differ, see above\n");
}

TEST (Copy, ForwardsAndStructsMeetByName)
{
  {
    // A forward copied beside the struct of its name is the struct.
    dicts d;
    ctf_id_t fwd = ctf_add_forward (d.src, CTF_ADD_ROOT, "node", CTF_K_STRUCT);
    ctf_id_t s = list_struct (d.dst, "node");
    EXPECT_EQ (ctf_add_type (d.dst, d.src, fwd), s);
  }
  {
    // A struct copied beside a forward of its name completes it.
    dicts d;
    ctf_id_t s = list_struct (d.src, "node");
    ctf_id_t fwd = ctf_add_forward (d.dst, CTF_ADD_ROOT, "node", CTF_K_STRUCT);
    // The completed struct keeps the id of the forward, so types in the destination that already
    // refer to that id now reach the full struct.
    EXPECT_EQ (ctf_add_type (d.dst, d.src, s), fwd);
    EXPECT_EQ (ctf_kind_of_type (d.dst, fwd), (int) CTF_K_STRUCT);
    EXPECT_EQ (ctf_type_byte_size (d.dst, fwd), 16);
  }
}

TEST (Copy, IntegersOfTheSameNameMustAgree)
{
  dicts d;
  ctf_id_t same = ctf_add_integer (d.dst, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t src_int = ctf_add_integer (d.src, CTF_ADD_ROOT, "int", &int32);
  EXPECT_EQ (ctf_add_type (d.dst, d.src, src_int), same);
  ctf_encoding_info_t int16 = {CTF_INT_SIGNED, 0, 16};
  int err;
  // A separate dictionary supplies the 16-bit int, because src already defines int with 32 bits.
  ctf_dictionary_t *other = ctf_new_dict (&err);
  ctf_id_t narrow = ctf_add_integer (other, CTF_ADD_ROOT, "int", &int16);
  EXPECT_EQ (ctf_add_type (d.dst, other, narrow), CTF_ERR);
  EXPECT_EQ (ctf_last_error (d.dst), CTF_ERR_CONFLICT);
  // Kinds that differ under one name.
  ctf_id_t td = ctf_add_typedef (other, CTF_ADD_ROOT, "word", narrow);
  ctf_add_integer (d.dst, CTF_ADD_ROOT, "word", &int32);
  EXPECT_EQ (ctf_add_type (d.dst, other, td), CTF_ERR);
  EXPECT_EQ (ctf_last_error (d.dst), CTF_ERR_CONFLICT);
  // Searching for a part of the text leaves room for the messages of the earlier int conflict and
  // for the id that follows. Kind 10 is the typedef being copied.
  EXPECT_NE (diagnostics (d.dst).find ("ctf_add_type: conflict for type word: kinds differ, new: 10; old (ID "),
             std::string::npos);
  ctf_dict_close (other);
}

TEST (Copy, FunctionKeepsItsArgumentsAndVarargs)
{
  dicts d;
  ctf_id_t i = ctf_add_integer (d.src, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t c = ctf_add_integer (d.src, CTF_ADD_ROOT, "char", &char8);
  ctf_id_t cp = ctf_add_pointer (d.src, CTF_ADD_ROOT, c);
  ctf_id_t args[] = {i, cp};
  // The two functions differ only in the varargs flag, so reusing the first copy for the second
  // would show up in the flags and in the rendering.
  for (uint32_t flags : {0u, CTF_FUNC_VARARG})
    {
      ctf_function_info_t fi = {i, 2, flags};
      ctf_id_t f = ctf_add_function (d.src, CTF_ADD_ROOT, &fi, args);
      ctf_id_t g = ctf_add_type (d.dst, d.src, f);
      ASSERT_NE (g, CTF_ERR) << ctf_last_error (d.dst);
      ctf_function_info_t out;
      ASSERT_EQ (ctf_function_describe (d.dst, g, &out), 0);
      EXPECT_EQ (out.argc, 2u);
      EXPECT_EQ (out.flags, flags);
      EXPECT_EQ (render (d.dst, out.return_type), "int");
      ctf_id_t copied[2];
      ASSERT_EQ (ctf_function_arguments (d.dst, g, 2, copied), 0);
      EXPECT_EQ (render (d.dst, copied[0]), "int");
      EXPECT_EQ (render (d.dst, copied[1]), "char *");
      EXPECT_EQ (render (d.dst, g), render (d.src, f));
    }
}

TEST (Copy, EnumsMustHaveTheSameEnumerators)
{
  dicts d;
  ctf_id_t e = ctf_add_enum (d.src, CTF_ADD_ROOT, "color");
  ctf_add_enumerator (d.src, e, "RED", 0);
  ctf_add_enumerator (d.src, e, "BLUE", 2);
  ctf_id_t copy = ctf_add_type (d.dst, d.src, e);
  ASSERT_NE (copy, CTF_ERR);
  int v;
  ASSERT_EQ (ctf_enumerator_value (d.dst, copy, "BLUE", &v), 0);
  EXPECT_EQ (v, 2);
  int err;
  ctf_dictionary_t *other = ctf_new_dict (&err);
  ctf_id_t same = ctf_add_enum (other, CTF_ADD_ROOT, "color");
  // The enumerators are added in the opposite order on purpose: equality depends on names and
  // values, not on position, so the earlier copy is reused.
  ctf_add_enumerator (other, same, "BLUE", 2);
  ctf_add_enumerator (other, same, "RED", 0);
  EXPECT_EQ (ctf_add_type (d.dst, other, same), copy);
  ctf_dictionary_t *third = ctf_new_dict (&err);
  ctf_id_t changed = ctf_add_enum (third, CTF_ADD_ROOT, "color");
  ctf_add_enumerator (third, changed, "RED", 0);
  ctf_add_enumerator (third, changed, "BLUE", 3);
  EXPECT_EQ (ctf_add_type (d.dst, third, changed), CTF_ERR);
  EXPECT_EQ (ctf_last_error (d.dst), CTF_ERR_CONFLICT);
  // The new value comes first, 3 from the third dictionary, then the 2 already in the destination.
  EXPECT_EQ (diagnostics (d.dst), "warning: conflict due to enum value change: 3 versus 2\n"
                                  "warning: conflict for enum color against ID "
                                    + std::to_string (copy) + ": members differ, see above\n");
  ctf_dict_close (other);
  ctf_dict_close (third);
}

TEST (Copy, TypesFromAStoredDictionaryAndVoidReferences)
{
  dicts d;
  // Type 0 stands for void, so this is a void pointer, and its copy must still refer to 0.
  ctf_id_t vp = ctf_add_pointer (d.src, CTF_ADD_ROOT, 0);
  ctf_id_t s = list_struct (d.src, "list");
  ctf_id_t td = ctf_add_typedef (d.src, CTF_ADD_ROOT, "list_t", s);
  size_t size;
  unsigned char *im = ctf_write_mem (d.src, &size, (size_t) -1);
  ctf_section_view_t v = {".ctf", im, size, 1};
  int err;
  ctf_dictionary_t *stored = ctf_bufopen (&v, nullptr, nullptr, &err);
  ASSERT_NE (stored, nullptr);
  // The ids obtained from src are used on the reopened dictionary, so this also relies on writing
  // keeping the type numbers.
  ctf_id_t copied = ctf_add_type (d.dst, stored, vp);
  ASSERT_NE (copied, CTF_ERR) << ctf_last_error (d.dst);
  EXPECT_EQ (ctf_kind_of_type (d.dst, copied), (int) CTF_K_POINTER);
  EXPECT_EQ (ctf_referenced_type (d.dst, copied), 0u);
  ctf_id_t t = ctf_add_type (d.dst, stored, td);
  EXPECT_EQ (render (d.dst, t), "list_t");
  EXPECT_EQ (render (d.dst, ctf_type_resolve (d.dst, t)), "struct list");
  // The dictionary is closed before its image is freed, so nothing it may still hold into the
  // buffer can dangle.
  ctf_dict_close (stored);
  free (im);
}
}
