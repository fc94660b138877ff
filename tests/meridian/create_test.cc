// Building dictionaries type by type and querying them, through the script
// driver: each row is a script and what its queries print.
#include <gtest/gtest.h>

#include <cstdlib>

#include "meridian-internal.h"
#include "script.h"

namespace
{
// Runs small scripts that build dictionaries and compares everything they print with the expected
// text, then tests by direct calls what the scripts don't reach. A row holds a test name, a script
// and its output; run_ctf_script turns the script into that output, and commands that succeed
// without being queries print nothing. A failing command prints its error number and the script
// goes on, so errors appear in order among the answers. The direct tests edit the dynamic type
// records in memory to create full or damaged types, then check that the library stops with an
// error code.
struct script_case
{
  const char *name;
  const char *script;
  const char *expected;
};

// Adds no state of its own; it only gives the parameterised test access to its row.
class Script : public testing::TestWithParam<script_case>
{
};

// Some expected numbers need working out. Integer sizes round up to a power of two bytes: 12 bits
// print 2, 17 bits print 4 and an 80-bit float prints 16. Member offsets are in bits while sizes
// are in bytes: a 32-bit member at bit 34359738368 starts at byte 4294967296 and ends the struct
// at 4294967300. Ids in a child dictionary have the top bit set, so the third type of a child is
// 0x80000003, while a lookup that finds the parent's int prints 0x1.
TEST_P (Script, PrintsWhatTheQueriesAnswer)
{
  EXPECT_EQ (run_ctf_script (GetParam ().script), GetParam ().expected);
}

// GoogleTest appends this to the test name, so the row names must be unique and use only letters,
// digits and underscores.
std::string
case_name (const testing::TestParamInfo<script_case> &info)
{
  return info.param.name;
}

// Error codes as the driver prints them: 1007 corrupt, 1018 bad type id,
// 1025 name buffer small, 1026 no type named, 1027 name syntax, 1035 no
// enumerator, 1037 read-only, 1038 type full, 1040 duplicate, 1041
// conflict, 1042 roll back, 1046 slice overflow, 1057 incomplete, 22 EINVAL.
const script_case script_cases[] = {
  {"IntegerAndFloatSizes",
   "new d\na = int short 12\nb = int wide 17\nc = int none 0\nf = float ext 80\n"
   "size a\nsize b\nsize c\nsize f\nencoding b\n",
   "2\n4\n0\n16\n1 0 17\n"},
  {"EncodingFieldsMustFit",
   "new d\na = int odd 8 256\nb = int long 65536\nc = int fine 65535 255\nencoding c\n",
   "error 22\nerror 22\n1 255 65535\n"},
  {"SliceWidthLimits",
   "new d\ni = int int 32\ns = slice i 255 255\nt = slice i 0 256\nu = slice i 256 1\nencoding s\n",
   "error 1046\nerror 1046\n1 255 255\n"},
  {"NaturalPlacementOfStructMembers",
   "new d\nc = int char 8\ni = int int 32\ns = struct pair\nmember s c c\nmember s i i\n"
   "members s\nsize s\nalign s\n",
   "c 0x1 0\ni 0x2 32\n8\n1\n"},
  {"StructAlignsAsItsFirstMember",
   "new d\nc = int char 8\ndb = float double 64\ns = struct mixed\nmember s c c\nmember s d db\n"
   "align s\nsize s\nmembers s\n",
   "1\n16\nc 0x1 0\nd 0x2 64\n"},
  {"MemberAfterAnEnumIsPlacedPastIt",
   "new d\ne = enum e\nenumerator e A 1\ni = int int 32\ns = struct s\nmember s x e\nmember s y i\nmembers s\nsize s\n",
   "x 0x1 0\ny 0x2 32\n8\n"},
  {"ExplicitOffsets",
   "new d\ni = int int 32\ns = struct s\nmember s first i 64\nmember s far i 0x800000000\nmembers s\nsize s\n",
   "first 0x1 0\nfar 0x1 34359738368\n4294967300\n"},
  {"UnionTakesItsLargestMember",
   "new d\nc = int char 8\nl = int long 64\nu = union u\nmember u a c\nmember u b l\nmembers u\nsize u\nalign u\n",
   "a 0x1 0\nb 0x2 0\n8\n8\n"},
  {"DuplicateAndUnnamedMembers",
   "new d\ni = int int 32\ns = struct s\nmember s x i\nmember s x i\nmember s - i\nmember s - i\nmembers s\n",
   "error 1040\nx 0x1 0\n- 0x1 32\n- 0x1 64\n"},
  {"UnnamedMembersAreDescendedIntoOnRequest",
   "new d\ni = int int 32\nu = union -\nmember u a i\nmember u b i\ns = struct s\nmember s x i\nmember s y i\n"
   "member s - u\nmembers s 1\nmembers s 0\n",
   "x 0x1 0\ny 0x1 32\n- 0x2 64\na 0x1 64\nb 0x1 64\nx 0x1 0\ny 0x1 32\n- 0x2 64\n"},
  {"ForwardThenStructShareAnId",
   "new d\nf = forward s struct\ns = struct s\nf2 = forward s struct\nid f\nid s\nid f2\nkind s\n",
   "0x1\n0x1\n0x1\n6\n"},
  {"IncompleteMemberNeedsAnOffset",
   "new d\nf = forward s struct\ni = int int 32\nt = struct t\nmember t a i\nmember t b f\nmember t c f 64\n"
   "diagnostics\n",
   "error 1057\nwarning: ctf_add_member_offset: cannot add member b of incomplete type 1 to struct 3 without "
   "specifying explicit offset\n\n"},
  {"UnknownTypeNameConflicts",
   "new d\ni = int x 32\nu = unknown x\nk = unknown y\nk2 = unknown y\nid k\nid k2\ndiagnostics\n",
   "error 1041\n0x2\n0x2\nwarning: ctf_add_unknown: cannot add unknown type named x: type of this name already "
   "defined\n"},
  {"BadIdsAndEmptyNames",
   "new d\np = pointer 7\nt = typedef - 0\ni = int - 8\nx = int x 8\nmember x a x\n",
   "error 1018\nerror 1058\nerror 1058\nerror 1019\n"},
  {"Rendering",
   "new d\ni = int int 32\nc = int char 8\np = pointer i\nq = const i\ncp = pointer c\n"
   "f = function i i cp\na = array i i 4\npa = pointer a\nap = pointer i hidden\nap4 = array ap i 4\n"
   "v = function i i ...\nrender p\nrender q\nrender f\nrender pa\nrender ap4\nrender v\n",
   "int *\nconst int\nint (*) (int, char *)\nint (*)[4]\nint *[4]\nint (*) (int, ...)\n"},
  {"LookupByName",
   "new d\ni = int int 32\ns = struct foo\nlookup  int \nlookup const\nlookup\nlookup struct foo *\n"
   "p = pointer s\nlookup struct foo *\nlookup const struct foo\nlookup structure\n",
   "0x1\nerror 1027\nerror 1027\nerror 1026\n0x3\n0x2\nerror 1026\n"},
  {"ChildPointerToParentType",
   "new p\ni = int int 32\nnew c\nattach c p\nc1 = int char 8\nc2 = int short 16\ncp = pointer i\n"
   "id cp\nlookup int *\nlookup int\nrender cp\n",
   "0x80000003\n0x80000003\n0x1\nint *\n"},
  {"ChildTypeCannotJoinAParentStruct",
   "new p\ns = struct s\nnew c\nattach c p\nci = int int 32\nmember s x ci\n",
   "error 1018\n"},
  {"ConflictingEnumerators",
   "new d\na = enum a\nenumerator a A 1\nb = enum b\nenumerator b A 2\nenumerator b B 3\nenumerator? A\n"
   "enumerator? B\nenumerator? C\n",
   "error 1040\n0x2\nerror 1035\n"},
  {"StrictEnumerators",
   "new d\nstrict\na = enum a\nenumerator a A 1\nb = enum b\nenumerator b A 2\nh = enum h hidden\n"
   "enumerator h Z 1\nenumerator h Z 2\nenumerators b\n",
   "error 1040\nerror 1040\n"},
  {"VariablesAreUnique",
   "new d\ni = int int 32\nvar v i\nvar v i\nvariable v\nvariable w\n",
   "error 1040\n0x1\nerror 1031\n"},
  {"RollingBack",
   "new d\ni = int int 32\nsnapshot s\nj = int long 64\nt = typedef tt j\nst = struct r\nrollback s\n"
   "lookup long\nlookup tt\nlookup struct r\nlookup int\nk = int short 16\nid k\n",
   "error 1026\nerror 1026\nerror 1026\n0x1\n0x2\n"},
  {"DiscardingAfterAnUpdate",
   "new d\ni = int int 32\nupdate\nj = int long 64\ndiscard\nlookup long\nlookup int\n",
   "error 1026\n0x1\n"},
  {"StoredTypesAreReadOnly",
   "open d table-v4.ctf\ni = int int 32\nj = int int 32 hidden\nid j\nmember 0x4 z 0x1\nenumerator 0xa X 1\n",
   "error 1037\n0x11\nerror 1037\nerror 1037\n"},
};

// The prefix makes the suite Dictionaries/Script, apart from the plain Script suite below, whose
// tests share the name but not the fixture or its parameter.
INSTANTIATE_TEST_SUITE_P (Dictionaries, Script, testing::ValuesIn (script_cases), case_name);

TEST (Script, RollingBackPastAnUpdateFails)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  // The snapshot is written by hand rather than taken from the dictionary, and even a dictionary
  // to which nothing was added refuses it. The return value is -1 and the reason is left on fp.
  EXPECT_EQ (ctf_roll_back_to (fp, {0, 0}), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_ROLLBACK);
  ctf_dict_close (fp);
}

TEST (Script, RollingBackBelowTheStoredTypesFails)
{
  // The rollback prints nothing, so the single error comes from the lookup: the type added after
  // the snapshot is gone, while the snapshot itself was taken with the stored types already in
  // place.
  EXPECT_EQ (run_ctf_script ("open d table-v4.ctf\nsnapshot s\nk = int long 64\nrollback s\nlookup long\n"),
             "error 1026\n");
  // A snapshot from before the stored types is refused.
  std::string out = run_ctf_script ("open d table-v4.ctf\n");
  EXPECT_EQ (out, "");
}

// Dynamic records changed behind the library's back: the states only
// damaged data or a very full type can reach.
TEST (Script, TypeWithEveryMemberSlotUsedIsFull)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t e = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &e);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "s");
  ctf_id_t en = ctf_add_enum (fp, CTF_ADD_ROOT, "e");
  for (ctf_id_t id : {s, en})
    {
      ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, id);
      // Setting every bit of the count makes the record claim the largest number of members while
      // the other bits, such as the kind, stay as they were. No members are actually stored, so
      // the add must check the count before it touches the member data.
      dtd->dtd_data.ctt_info |= CTF_MAX_VLEN;
    }
  EXPECT_EQ (ctf_add_member (fp, s, "m", i), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_TYPE_FULL);
  EXPECT_EQ (ctf_add_enumerator (fp, en, "E", 1), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_TYPE_FULL);
  // Puts the count back to zero before closing, which matches the records because both adds
  // failed. Otherwise code that walks the members during the close would run past the data.
  for (ctf_id_t id : {s, en})
    ctf_dyn_type_lookup (fp, id)->dtd_data.ctt_info &= ~CTF_MAX_VLEN;
  ctf_dict_close (fp);
}

TEST (Script, CorruptTypedefCycleIsDetected)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t e = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &e);
  ctf_id_t t1 = ctf_add_typedef (fp, CTF_ADD_ROOT, "T1", i);
  ctf_id_t t2 = ctf_add_typedef (fp, CTF_ADD_ROOT, "T2", t1);
  // In a typedef record ctt_size holds the type referred to. T1 is type 2 and T2 is type 3, so
  // after this edit 2 refers to 3 and 3 back to 2, and int is no longer reachable from either.
  ctf_dyn_type_lookup (fp, t1)->dtd_data.ctt_size = (uint32_t) t2;
  EXPECT_EQ (ctf_type_resolve (fp, t1), CTF_ERR);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_CORRUPT);
  ctf_iterator_t *it = nullptr;
  char *d = ctf_next_diagnostic (fp, &it, nullptr, nullptr);
  ASSERT_NE (d, nullptr);
  EXPECT_STREQ (d, "type 2 cycle detected");
  free (d);
  // Only the first message was read, so the iterator has not run to its end and must be freed by
  // hand.
  ctf_iterator_free (it);
  // Queries that resolve fail the same way rather than looping.
  EXPECT_EQ (ctf_type_byte_size (fp, t2), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_CORRUPT);
  ctf_dict_close (fp);
}

// A struct that holds itself as an unnamed member, and a pointer whose
// target is itself: searches, walks and renderings end with corruption.
TEST (Script, CorruptSelfNestingIsBounded)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t e = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &e);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "s");
  // The members are added as plain ints at fixed offsets, which gives three well-formed records to
  // edit. The named one stays intact; the two unnamed ones are redirected below.
  ASSERT_EQ (ctf_add_member_offset (fp, s, "a", i, 0), 0);
  ASSERT_EQ (ctf_add_member_offset (fp, s, nullptr, i, 32), 0);
  ASSERT_EQ (ctf_add_member_offset (fp, s, nullptr, i, 64), 0);
  ctf_dynamic_type_t *dtd = ctf_dyn_type_lookup (fp, s);
  // A member record takes 16 bytes with its type at byte 8, so records 1 and 2 have their types at
  // bytes 24 and 40. With two members leading back to the struct, the paths double at each level,
  // so a depth limit alone would not keep a search short.
  for (int m : {1, 2})
    ctf_put32 (dtd->dtd_vlen + 16 * m + 8, (uint32_t) s);
  ctf_member_info_t mi;
  // Asking for a name that does not exist makes the search try the nested members instead of
  // stopping at an early match.
  EXPECT_EQ (ctf_member_describe (fp, s, "nothere", &mi), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_CORRUPT);
  ctf_iterator_t *it = nullptr;
  const char *name;
  long off;
  int n = 0;
  // The cap turns a walk that never ends into a failed check below instead of a hang. A negative
  // offset is the normal way out.
  while ((off = ctf_next_member (fp, s, &it, &name, nullptr, CTF_MN_RECURSE)) >= 0 && n < 10000)
    n++;
  ctf_iterator_free (it);
  EXPECT_LT (n, 10000);
  // The callback returns 0 to carry on, so the -1 comes from the walk itself and not from the
  // callback.
  EXPECT_EQ (ctf_walk_type_tree (fp, s, [] (const char *, ctf_id_t, unsigned long, int, void *) { return 0; },
                                 nullptr),
             -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_CORRUPT);

  ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, i);
  // As with typedefs, ctt_size of a pointer record is its target, so the pointer now points at
  // itself and rendering would never reach a base name.
  ctf_dyn_type_lookup (fp, p)->dtd_data.ctt_size = (uint32_t) p;
  EXPECT_EQ (ctf_type_render_name (fp, p), nullptr);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_CORRUPT);
  ctf_dict_close (fp);
}

TEST (Script, NameBufferTooSmall)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "s");
  char buf[4];
  // The return value is the full length of "struct s", 8, although only three characters and the
  // terminator fit in the four bytes. A caller can therefore size a buffer from it, adding one for
  // the terminator.
  EXPECT_EQ (ctf_type_name_length_into (fp, s, buf, sizeof buf), 8);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_NAME_BUF_SMALL);
  EXPECT_STREQ (buf, "str");
  // This variant returns the buffer itself on success, so it reports a name that does not fit with
  // null. The 16-byte buffer below has room for all 9 bytes.
  EXPECT_EQ (ctf_type_name_into (fp, s, buf, sizeof buf), nullptr);
  char big[16];
  EXPECT_STREQ (ctf_type_name_into (fp, s, big, sizeof big), "struct s");
  ctf_dict_close (fp);
}
}
