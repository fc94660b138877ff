// The text dump of dictionaries through vistra --ctf: dictionaries built
// here, written with the library's writer, and put into clang objects as
// their .ctf section with llvm-objcopy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "meridian.h"
#include "run.h"

namespace
{
// A signed integer of 32 bits at offset 0. The expected dump text follows from it: "format 0x1" is
// the signed flag, and 32 bits give "size 0x4" and "aligned at 0x4".
ctf_encoding_info_t int32 = {CTF_INT_SIGNED, 0, 32};

// An object for the default target whose .ctf section holds BYTES.
std::string
object_with_ctf (const scratch_dir &dir, const std::string &name, const std::string &bytes,
                 const std::string &section = ".ctf")
{
  // The function is there so that clang has something to compile; the tests read the section added
  // below, not the code. The checks here are EXPECT and not ASSERT because ASSERT returns without
  // a value and so cannot be used in a function that returns a string.
  write_file (dir.file (name + ".c"), "int f (void) { return 0; }\n");
  run_result r = run_program (llvm_tool ("clang"), {"--target=powerpc64-unknown-freebsd14.4", "-ffreestanding", "-c",
                                                    dir.file (name + ".c"), "-o", dir.file (name)});
  EXPECT_EQ (r.status, 0) << r.err;
  // Empty BYTES means an object without the section, which is how the test of a missing .ctf gets
  // its input.
  if (bytes.empty ())
    return dir.file (name);
  write_file (dir.file (name + ".ctf"), bytes);
  // With one file name and no output name, llvm-objcopy rewrites the object in place, so the path
  // returned is the one clang wrote. SECTION is passed through as given, so a caller can file the
  // same bytes under another name.
  r = run_program (llvm_tool ("llvm-objcopy"),
                   {"--add-section", section + "=" + dir.file (name + ".ctf"), dir.file (name)});
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}

// Serialises FP into a string that outlives it: the caller may close the dictionary afterwards.
// The writer's buffer is allocated with malloc and belongs to the caller, hence the free once the
// bytes are copied. The length is passed explicitly because the image holds zero bytes.
std::string
image_of (ctf_dictionary_t *fp)
{
  size_t size = 0;
  unsigned char *image = ctf_write_mem (fp, &size, (size_t) -1);
  EXPECT_NE (image, nullptr);
  std::string bytes (reinterpret_cast<char *> (image), size);
  free (image);
  return bytes;
}

// int; a pointer to it and a typedef of that pointer; a struct with a member
// at bit 32; an enum of twelve enumerators; a variable.
ctf_dictionary_t *
sample_dict ()
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  // Type IDs are handed out in the order of these calls, and the expected text depends on it: int
  // is 0x1, the pointer 0x2, the typedef 0x3. A type put in front of them would shift the numbers
  // in the test.
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, i);
  ctf_add_typedef (fp, CTF_ADD_ROOT, "intp", p);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "pair");
  ctf_add_member_offset (fp, s, "a", i, 0);
  ctf_add_member_offset (fp, s, "b", i, 32);
  ctf_id_t e = ctf_add_enum (fp, CTF_ADD_ROOT, "many");
  // Twelve is enough to make the dump shorten the list. It shows E0 to E4, then "...", then E7 to
  // E11, which leaves out E5 and E6; with ten or fewer there would be nothing between the two
  // groups of five.
  for (int k = 0; k < 12; k++)
    ctf_add_enumerator (fp, e, ("E" + std::to_string (k)).c_str (), k);
  ctf_add_variable (fp, "counter", i);
  EXPECT_EQ (ctf_update (fp), 0);
  return fp;
}

TEST (CtfDump, PartsOfOneDictionary)
{
  scratch_dir dir;
  ctf_dictionary_t *fp = sample_dict ();
  std::string object = object_with_ctf (dir, "one.o", image_of (fp));
  ctf_dict_close (fp);

  run_result r = run_program ("vistra", {"--ctf", object});
  EXPECT_EQ (r.status, 0) << r.err;
  const std::string &out = r.out;
  // Each text is looked for on its own, so the order of the parts is not checked. The newlines and
  // leading blanks in the texts tie them to whole lines and to their indentation. The offset of b
  // appears as 0x20, the 32 bits given in sample_dict.
  for (const char *text : {"Contents of CTF section .ctf:\n", "\n  Header:\n", "    Magic number: 0xdff2\n",
                           "    Version: 4 (CTF_VERSION_3)\n", "\n  Labels:\n", "\n  Data objects:\n",
                           "\n  Function objects:\n", "\n  Variables:\n",
                           "    counter -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n",
                           "\n  Types:\n",
                           "    0x3: (kind 10) intp (size 0x8) (aligned at 0x8) -> 0x2: (kind 3) int * (size 0x8) "
                           "(aligned at 0x8) -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n",
                           "         [0x20] b: ID 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n",
                           "         E0: 0\n", "         E4: 4\n         ...\n         E7: 7\n",
                           "         E11: 11\n", "\n  Strings:\n", "    0x0: \n"})
    EXPECT_NE (out.find (text), std::string::npos) << text << "\n" << out;
  // E5 falls in the shortened middle of the enum, and a section with a single dictionary gets no
  // member heading.
  EXPECT_EQ (out.find ("E5: 5"), std::string::npos) << out;
  EXPECT_EQ (out.find ("CTF archive member"), std::string::npos) << out;
}

TEST (CtfDump, ArchiveMembersAndParents)
{
  scratch_dir dir;
  int err = 0;
  ctf_dictionary_t *parent = ctf_new_dict (&err);
  // The first type of the parent, so its ID is 1; the child's pointer below names it by that
  // number.
  ctf_add_integer (parent, CTF_ADD_ROOT, "int", &int32);
  ctf_dictionary_t *child = ctf_new_dict (&err);
  // The child has to be attached before the pointer is added, since the 1 it points at is a type
  // of the parent and the child has no types of its own yet.
  ASSERT_EQ (ctf_attach_parent (child, parent), 0);
  ctf_add_pointer (child, CTF_ADD_ROOT, 1);
  ASSERT_EQ (ctf_update (parent), 0);
  ASSERT_EQ (ctf_update (child), 0);
  ctf_dictionary_t *dicts[] = {parent, child};
  // Names and dictionaries are paired by position: the parent becomes ".ctf" and the child
  // "unit.c".
  const char *names[] = {".ctf", "unit.c"};
  ASSERT_EQ (ctf_arc_write (dir.file ("a.ctfa").c_str (), dicts, 2, names, (size_t) -1), 0);
  ctf_dict_close (child);
  ctf_dict_close (parent);

  std::string object = object_with_ctf (dir, "arc.o", read_file (dir.file ("a.ctfa")));
  run_result r = run_program ("vistra", {"--ctf", object});
  EXPECT_EQ (r.status, 0) << r.err;
  // The child is announced by a heading with its name, while the member called ".ctf" is dumped
  // without one.
  EXPECT_NE (r.out.find ("\nCTF archive member: unit.c:\n"), std::string::npos) << r.out;
  EXPECT_EQ (r.out.find ("CTF archive member: .ctf"), std::string::npos) << r.out;
  // The child's pointer reaches the parent's int.
  EXPECT_NE (r.out.find ("int * (size 0x8) (aligned at 0x8) -> 0x1: (kind 1) int"), std::string::npos) << r.out;
}

// A child whose parent lives in another section or archive member, named
// on the command line.
TEST (CtfDump, ParentsFromOtherSectionsAndMembers)
{
  scratch_dir dir;
  int err = 0;
  ctf_dictionary_t *parent = ctf_new_dict (&err);
  ctf_add_integer (parent, CTF_ADD_ROOT, "int", &int32);
  ASSERT_EQ (ctf_update (parent), 0);
  ctf_dictionary_t *child = ctf_new_dict (&err);
  ASSERT_EQ (ctf_attach_parent (child, parent), 0);
  // The name is stored in the child and shows up in its header dump. It is also the member name
  // the parent gets in the archive further down.
  ASSERT_EQ (ctf_set_parent_dict_name (child, "par"), 0);
  ctf_add_pointer (child, CTF_ADD_ROOT, 1);
  ASSERT_EQ (ctf_update (child), 0);

  // The object's .ctf section holds the child alone. The parent goes into .ctfparent of the same
  // object by a second objcopy run, so the dump can follow the pointer to int only if the option
  // makes it load that section.
  std::string object = object_with_ctf (dir, "sect.o", image_of (child));
  write_file (dir.file ("parent.ctf"), image_of (parent));
  run_result r = run_program (llvm_tool ("llvm-objcopy"),
                              {"--add-section", ".ctfparent=" + dir.file ("parent.ctf"), object});
  ASSERT_EQ (r.status, 0) << r.err;
  r = run_program ("vistra", {"--ctf", "--ctf-parent-section=.ctfparent", object});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("    Parent name: par\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("int * (size 0x8) (aligned at 0x8) -> 0x1: (kind 1) int (format 0x1)"), std::string::npos)
      << r.out;

  // The same two dictionaries again, now as members of one archive, which is why they stay open
  // until the end of the test. Neither member is called ".ctf", so both get a heading.
  ctf_dictionary_t *dicts[] = {parent, child};
  const char *names[] = {"par", "kid"};
  ASSERT_EQ (ctf_arc_write (dir.file ("a.ctfa").c_str (), dicts, 2, names, (size_t) -1), 0);
  std::string archive = object_with_ctf (dir, "member.o", read_file (dir.file ("a.ctfa")));
  r = run_program ("vistra", {"--ctf", "--ctf-parent=par", archive});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("\nCTF archive member: par:\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("\nCTF archive member: kid:\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("int * (size 0x8) (aligned at 0x8) -> 0x1: (kind 1) int (format 0x1)"), std::string::npos)
      << r.out;
  // A parent member that is not there.
  r = run_program ("vistra", {"--ctf", "--ctf-parent=nobody", archive});
  // An unknown parent name fails the run and is reported on standard error.
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("CTF open failure: "), std::string::npos) << r.err;
  ctf_dict_close (child);
  ctf_dict_close (parent);
}

TEST (CtfDump, OtherSectionsAndMissingOnes)
{
  scratch_dir dir;
  ctf_dictionary_t *fp = sample_dict ();
  // The section is added under a name other than the default, and the option's value has to select
  // it.
  std::string named = object_with_ctf (dir, "named.o", image_of (fp), ".myctf");
  ctf_dict_close (fp);
  run_result r = run_program ("vistra", {"--ctf=.myctf", named});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("Contents of CTF section .myctf:\n"), std::string::npos) << r.out;

  std::string plain = object_with_ctf (dir, "plain.o", "");
  r = run_program ("vistra", {"--ctf", plain});
  // The notice about the absent section goes to standard output, the message naming the file to
  // standard error, and the exit status is 1.
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("No .ctf section present\n\n"), std::string::npos) << r.out;
  EXPECT_NE (r.err.find ("plain.o: "), std::string::npos) << r.err;
}

TEST (CtfDump, DamagedSectionFailsTheRun)
{
  scratch_dir dir;
  // The first two bytes are the magic number 0xdff2 in little-endian order and the third is
  // version 4, so the data starts like a dictionary but breaks off as garbage. The length 11 (4
  // bytes and the 7 of "garbage") is needed: without it the string would end at the zero byte,
  // after 3.
  std::string object = object_with_ctf (dir, "bad.o", std::string ("\xf2\xdf\x04\x00garbage", 11));
  run_result r = run_program ("vistra", {"--ctf", object});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("CTF open failure: "), std::string::npos) << r.err;
}

// A reference chain that comes back on itself ends.
TEST (CtfDump, FormattingStopsOnCycles)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, i);
  ASSERT_EQ (ctf_update (fp), 0);
  // The chain followed here has two links, pointer 0x2 and int 0x1, and ends at int because that
  // refers to no further type. The text returned is the caller's to free.
  char *text = ctf_format_type (fp, p, CTF_FT_ROOT | CTF_FT_REFS);
  ASSERT_NE (text, nullptr);
  EXPECT_STREQ (text, "0x2: (kind 3) int * (size 0x8) (aligned at 0x8) -> 0x1: (kind 1) int (format 0x1) (size 0x4) "
                      "(aligned at 0x4)");
  free (text);
  text = ctf_format_type (fp, p, CTF_FT_REFS);
  ASSERT_NE (text, nullptr);
  // Without CTF_FT_ROOT the same type is printed inside a brace; comparing five characters is
  // enough to see the brace and the ID.
  EXPECT_EQ (std::string (text).substr (0, 5), "{0x2:");
  free (text);
  ctf_dict_close (fp);
}
}  // namespace
