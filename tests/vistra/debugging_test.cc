// vistra -g and -e: stabs read from llvm-mc objects whose .stab and
// .stabstr sections are written entry by entry, printed as C-like text and
// as tag lines; damaged tables and refused stabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "stabs-source.h"

namespace
{
// Runs vistra on assembled objects that carry stabs and checks its -g text, its -e tag lines, its
// messages and its exit status. Each test makes its own scratch directory, turns a list of entries
// (type, desc, value, string) into assembler source, assembles that and compares what vistra
// prints. The unit below serves all tests but the last, which writes its raw sections by hand. Its
// strings refer to types by number: pair's members and counter use type 1 and g uses type 3, both
// defined by entries above them.
const std::vector<stab> c_unit = {
  {0x64, 0, 0, "t.c"},
  {0x80, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
  {0x80, 0, 0, "color:T2=egreen:5,blue:6,;"},
  {0x80, 0, 0, "pair:T3=s8a:1,0,32;b:1,32,32;;"},
  {0x20, 0, 0, "g:G3"},
  {0x26, 0, 0, "counter:S1"},
  {0x24, 0, 0, "main:F1"},
  {0xa0, 0, 8, "argc:p1"},
  {0xc0, 0, 0, ""},
  {0xe0, 0, 8, ""},
  {0x24, 0, 8, ""},
};

// main's code by clang, with DWARF that puts its start on line 12 of a.c.
std::string
main_code (const scratch_dir &dir)
{
  write_file (dir.file ("a.c"), std::string (11, '\n') + "int main (int argc) { return argc; }\n");
  run_result r = run_program (llvm_tool ("clang"), {"--target=powerpc64-unknown-freebsd14.4", "-g", "-S", "-o",
                                                    dir.file ("a.s"), dir.file ("a.c")});
  EXPECT_EQ (r.status, 0) << r.err;
  return read_file (dir.file ("a.s"));
}

TEST (VistraDebugging, StabsAsCLikeText)
{
  scratch_dir dir;
  std::string object = assemble_with_llvm_mc (dir, "st.o", stabs_source ({c_unit}));
  run_result r = run_program ("vistra", {"-g", object});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // The range -2147483648 to 2147483647 becomes int32. blue is printed without a value because its
  // 6 is one above green's 5, and b:1,32,32 reads as type 1, bit position 32, size 32.
  EXPECT_NE (r.out.find (object + ":\n"
                         "t.c:\n"
                         "typedef int32 int;\n"
                         "enum color { green = 5, blue };\n"
                         "struct pair { /* size 8 id 1 */\n"
                         "  int a; /* bitsize 32, bitpos 0 */\n"
                         "  int b; /* bitsize 32, bitpos 32 */\n"
                         "};\n"
                         "struct pair /* id 1 */ g /* 0 */;\n"
                         "static int counter /* 0 */;\n"
                         "int main (int argc /* 0x8 */)\n"),
             std::string::npos)
      << r.out;
}

TEST (VistraDebugging, StabsAsTagLines)
{
  scratch_dir dir;
  std::string object = assemble_with_llvm_mc (dir, "st.o", stabs_source ({c_unit}));
  run_result r = run_program ("vistra", {"-e", object});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
                    "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
                    "!_TAG_PROGRAM_AUTHOR\tVeltra Corvane\t//\n"
                    "!_TAG_PROGRAM_NAME\tvistra\t/From Veltra corvane/\n"
                    "int\tt.c\t0;\"\tkind:t\ttype:int32\n"
                    "color\tt.c\t0;\"\tkind:e\ttype:enum color { green = 5, blue }\n"
                    "green\tt.c\t0;\"\tkind:g\tenum:color\tvalue:5\n"
                    "blue\tt.c\t0;\"\tkind:g\tenum:color\tvalue:6\n"
                    "pair\tt.c\t0;\"\tkind:s\n"
                    "a\tt.c\t0;\"\tkind:m\ttype:int\tstruct:pair\taccess:public\n"
                    "b\tt.c\t0;\"\tkind:m\ttype:int\tstruct:pair\taccess:public\n"
                    "g\tt.c\t0;\"\tkind:v\ttype:struct pair\n"
                    "counter\tt.c\t0;\"\tkind:v\ttype:int\tfile:\n"
                    "main\tt.c\t??;\"\tkind:f\ttype:int main(int argc)\n")
      << r.out;

  // With a line table, a function's address field is the line of its start.
  std::string lined = assemble_with_llvm_mc (dir, "lined.o", stabs_source ({c_unit}, main_code (dir)));
  r = run_program ("vistra", {"-e", lined});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("main\tt.c\t12;\"\tkind:f\ttype:int main(int argc)\n"), std::string::npos) << r.out;
}

TEST (VistraDebugging, TablesOfSeveralObjectsAndContinuedStrings)
{
  scratch_dir dir;
  // The second unit's string offsets count from its own strings; "in\" and
  // "t:t1=..." are one stab.
  std::vector<stab> second = {
    {0x64, 0, 0, "u.c"},
    {0x80, 0, 0, "in\\"},
    {0x80, 0, 0, "t:t1=r1;-2147483648;2147483647;"},
    {0x20, 0, 0, "h:G1"},
  };
  std::string object = assemble_with_llvm_mc (dir, "two.o", stabs_source ({c_unit, second}));
  run_result r = run_program ("vistra", {"-g", object});
  EXPECT_EQ (r.status, 0) << r.err;
  // The trailing backslash joins two entries into "int:t1=...", and h, of type 1, prints as int.
  // Offsets counted from the first unit's strings would give other names here.
  EXPECT_NE (r.out.find ("u.c:\ntypedef int32 int;\nint h /* 0 */;\n"), std::string::npos) << r.out;
}

TEST (VistraDebugging, DamagedTablesAndRefusedStabs)
{
  scratch_dir dir;
  // A string offset past the strings: reported, the entry skipped.
  std::string corrupt = assemble_with_llvm_mc (dir, "corrupt.o", stabs_source ({c_unit}, "\t.text\n\tnop\n", 1));
  run_result r = run_program ("vistra", {"-g", corrupt});
  EXPECT_EQ (r.status, 0) << r.err;
  // Type 100 is 0x64 in decimal, the t.c entry. It is entry 1 because the table's header entry
  // counts as 0.
  EXPECT_NE (r.err.find (corrupt + ": .stab: stab entry 1 is corrupt, strx = 0x999, type = 100\n"),
             std::string::npos)
      << r.err;
  // This typedef comes from the entry after the damaged one, so it appears only if reading went
  // on.
  EXPECT_NE (r.out.find ("typedef int32 int;"), std::string::npos) << r.out;

  // A stab the parser refuses: the last entries before it, and a failed run.
  std::vector<stab> bad = {{0x64, 0, 0, "t.c"}};
  // Each value equals the index in the name, so a listed line shows which turn of the loop made
  // it.
  for (int i = 0; i < 20; i++)
    bad.push_back ({0x80, 0, static_cast<unsigned> (i), "v" + std::to_string (i) + ":t1=r1;0;255;"});
  bad.push_back ({0x80, 0, 0, "x:t2=Z"});
  std::string refused = assemble_with_llvm_mc (dir, "refused.o", stabs_source ({bad}));
  r = run_program ("vistra", {"-g", refused});
  EXPECT_EQ (r.status, 1);
  size_t ring = r.err.find ("Last stabs entries before error:\nn_type n_desc n_value  string\n");
  // A missing heading has to end the test here, since substr would throw when given npos.
  ASSERT_NE (ring, std::string::npos) << r.err;
  std::string listed = r.err.substr (ring);
  size_t lines = 0;
  for (char c : listed)
    lines += c == '\n';
  // Two heading lines and sixteen entries: the refused x and the fifteen before it, v19 down to
  // v5, which makes v4 the newest one to drop out. The text runs to the end of the error output,
  // so a line printed after the entries would also break the count.
  EXPECT_EQ (lines, 2u + 16u) << listed;
  EXPECT_NE (listed.find ("LSYM   0      00000005 v5:t1=r1;0;255;\n"), std::string::npos) << listed;
  EXPECT_EQ (listed.find ("v4:"), std::string::npos) << listed;
  EXPECT_NE (listed.find ("LSYM   0      00000000 x:t2=Z\n"), std::string::npos) << listed;
}

TEST (VistraDebugging, ShortTablesAndFilesWithoutStabs)
{
  scratch_dir dir;
  // 11 bytes are no table; 12 are a header entry alone.
  for (int size : {11, 12})
    {
      std::string source = "\t.text\n\tnop\n\t.section .stab,\"\",@progbits\n\t.zero " + std::to_string (size)
                           + "\n\t.section .stabstr,\"\",@progbits\n\t.byte 0\n";
      std::string object = assemble_with_llvm_mc (dir, "short.o", source);
      run_result r = run_program ("vistra", {"-e", object});
      EXPECT_EQ (r.status, 0) << size << ": " << r.err;
      bool tags = r.out.find ("!_TAG_FILE_FORMAT") != std::string::npos;
      // Both sizes succeed, but only 12 bytes bring out the opening tag lines: a header entry
      // without a single stab still counts as a table.
      EXPECT_EQ (tags, size == 12) << size << ":\n" << r.out;
    }
}
}  // namespace
