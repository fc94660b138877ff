// transo --debugging: the stabs of an llvm-mc object (written entry by
// entry) read into the debugging model and written back as new .stab and
// .stabstr sections, checked with vistra -G and -g and llvm-readelf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "stabs-source.h"

namespace
{
// An object of one compilation unit whose .stab holds ENTRIES after their
// header entry; .text holds 24 bytes of code.
std::string
stabs_source (const std::vector<stab> &entries)
{
  return stabs_source (std::vector<std::vector<stab>> {entries}, "\t.text\nmain:\n\t.space 24\n");
}

run_options
in_dir (const scratch_dir &dir)
{
  run_options options;
  options.cwd = dir.path ();
  return options;
}

// What follows the unit's name in a -g listing: the declarations.
std::string
declarations (const std::string &listing)
{
  size_t start = listing.find ("typedef");
  return start == std::string::npos ? "" : listing.substr (start);
}

const std::vector<stab> program = {
  {0x64, 0, 0, "t.c"},
  {0x80, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
  {0x80, 0, 0, "unsigned char:t2=r2;0;255;"},
  {0x80, 0, 0, "long long unsigned int:t3=r3;0;-1;"},
  {0x80, 0, 0, "double:t4=r1;8;0;"},
  {0x80, 0, 0, "ip:t5=*1"},
  {0x20, 0, 0, "p:G5"},
  {0x20, 0, 0, "a:G7=ar1;0;3;2"},
  {0x80, 0, 0, "color:T6=ered:0,green:1,;"},
  {0x24, 0, 0, "main:F1"},
  {0x44, 3, 0, ""},
  {0x80, 0, 0, "x:1"},
  {0xc0, 0, 4, ""},
  {0x80, 0, 0, "y:4"},
  {0xc0, 0, 8, ""},
  {0x84, 0, 0, "b.h"},
  {0x44, 7, 12, ""},
  {0xe0, 0, 16, ""},
  {0xe0, 0, 20, ""},
  {0x24, 0, 24, ""},
};

TEST (TransoDebugging, StabsWrittenFromTheModel)
{
  scratch_dir dir;
  assemble_with_llvm_mc (dir, "st.o", stabs_source (program));
  run_result r = run_program ("transo", {"--debugging", "st.o", "out.o"}, in_dir (dir));
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");

  // Types are numbered afresh and defined once, an array names its index
  // type before its bounds and element, the string "b.h" is stored once;
  // an inner block's N_LBRAC follows what was declared in it.
  r = run_program ("vistra", {"-G", "out.o"}, in_dir (dir));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("Symnum n_type n_othr n_desc n_value  n_strx String\n"
                         "\n-1     HdrSym 0      0      00000000000000d4 0     "
                         "\n0      SO     0      0      0000000000000000 1      out.o"
                         "\n1      SOL    0      0      0000000000000000 7      st.o"
                         "\n2      SOL    0      0      0000000000000000 12     t.c"
                         "\n3      LSYM   0      0      0000000000000000 16     int:t1=r1;-2147483648;2147483647;"
                         "\n4      LSYM   0      0      0000000000000000 50     unsigned char:t2=r2;0;255;"
                         "\n5      LSYM   0      0      0000000000000000 77     long long unsigned int:t3=r3;0;-1;"
                         "\n6      LSYM   0      0      0000000000000000 112    double:t4=r1;8;0;"
                         "\n7      LSYM   0      0      0000000000000000 130    ip:t5=*1"
                         "\n8      GSYM   0      0      0000000000000000 139    p:G5"
                         "\n9      GSYM   0      0      0000000000000000 144    a:Gar1;0;3;2"
                         "\n10     LSYM   0      0      0000000000000000 157    color:T6=ered:0,green:1,;"
                         "\n11     LSYM   0      0      0000000000000000 183    color:T6"
                         "\n12     FUN    0      0      0000000000000000 192    main:F1"
                         "\n13     SLINE  0      3      0000000000000000 0      "
                         "\n14     LSYM   0      0      0000000000000000 200    x:1"
                         "\n15     LBRAC  0      0      0000000000000004 0      "
                         "\n16     LSYM   0      0      0000000000000000 204    y:4"
                         "\n17     SOL    0      0      000000000000000c 208    b.h"
                         "\n18     SLINE  0      7      000000000000000c 0      "
                         "\n19     LBRAC  0      0      0000000000000008 0      "
                         "\n20     RBRAC  0      0      0000000000000010 0      "
                         "\n21     RBRAC  0      0      0000000000000014 0      "
                         "\n22     SOL    0      0      0000000000000000 208    b.h"
                         "\n23     SO     0      0      0000000000000018 0      \n"),
             std::string::npos)
      << r.out;

  // What the model holds comes back unchanged.
  run_result before = run_program ("vistra", {"-g", "st.o"}, in_dir (dir));
  run_result after = run_program ("vistra", {"-g", "out.o"}, in_dir (dir));
  EXPECT_EQ (after.status, 0) << after.err;
  EXPECT_NE (declarations (before.out), "");
  EXPECT_EQ (declarations (after.out), declarations (before.out));

  // Not allocated, aligned to 4 and 1; the strings start with a NUL and
  // the header entry holds their size.
  r = run_program (llvm_tool ("llvm-readelf"), {"-S", "-x", ".stabstr", "out.o"}, in_dir (dir));
  ASSERT_EQ (r.status, 0) << r.err;
  size_t header = r.out.find ("[Nr]");
  ASSERT_NE (header, std::string::npos) << r.out;
  size_t flags_column = r.out.find ("Flg", header) - r.out.rfind ('\n', header) - 1;
  const std::pair<const char *, const char *> expected[] = {{"] .stab ", " 4"}, {"] .stabstr ", " 1"}};
  for (const auto &[name, alignment] : expected)
    {
      size_t line = r.out.find (name);
      ASSERT_NE (line, std::string::npos) << name << r.out;
      line = r.out.rfind ('\n', line) + 1;
      std::string text = r.out.substr (line, r.out.find ('\n', line) - line);
      EXPECT_EQ (text.substr (flags_column, 3).find ('A'), std::string::npos) << text;
      EXPECT_EQ (text.substr (text.size () - 2), alignment) << text;
      if (std::string (name) == "] .stabstr ")
        {
          EXPECT_NE (text.find (" 0000d4 "), std::string::npos) << text;
        }
    }
  EXPECT_NE (r.out.find ("0x00000000 006f7574 2e6f0073 742e6f00"), std::string::npos) << r.out;
}

TEST (TransoDebugging, FloatBeforeAnyIntegerAndFilesWithoutStabs)
{
  scratch_dir dir;
  // A second pointer to int is the first one's number.
  assemble_with_llvm_mc (dir, "ptr.o", stabs_source ({{0x64, 0, 0, "p.c"}, {0x80, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                                         {0x20, 0, 0, "a:G2=*1"}, {0x20, 0, 0, "b:G3=*1"}}));
  run_result r = run_program ("transo", {"--debugging", "ptr.o", "out.o"}, in_dir (dir));
  ASSERT_EQ (r.status, 0) << r.err;
  r = run_program ("vistra", {"-G", "out.o"}, in_dir (dir));
  EXPECT_NE (r.out.find (" a:G2=*1\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find (" b:G2\n"), std::string::npos) << r.out;

  // A float refers to the 4-byte integer, which it defines inside itself
  // when nothing defined that integer before.
  assemble_with_llvm_mc (dir, "f.o", stabs_source ({{0x64, 0, 0, "f.c"}, {0x80, 0, 0, "double:t2=r1;8;0;"}}));
  r = run_program ("transo", {"--debugging", "f.o", "out.o"}, in_dir (dir));
  ASSERT_EQ (r.status, 0) << r.err;
  r = run_program ("vistra", {"-G", "out.o"}, in_dir (dir));
  EXPECT_NE (r.out.find ("double:t2=r1=r1;-2147483648;2147483647;;8;0;"), std::string::npos) << r.out;

  // No stabs: the copy goes on without them.
  assemble_with_llvm_mc (dir, "plain.o", "\t.text\n\tnop\n");
  r = run_program ("transo", {"--debugging", "plain.o", "plain-out.o"}, in_dir (dir));
  EXPECT_EQ (r.status, 0) << r.err;
  r = run_program (llvm_tool ("llvm-readelf"), {"-S", "plain-out.o"}, in_dir (dir));
  EXPECT_EQ (r.out.find (".stab"), std::string::npos) << r.out;
}
}  // namespace
