// XCOFF files with damaged or unusual records, generated field by field by
// fixtures/xcoff/make-xcoff.py: each gets its message and status and never
// a crash; the unusual but valid ones read as they should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace
{
class XcoffDamaged : public ::testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    dir = new scratch_dir;
    run_result r = run_program ("/usr/bin/python3", {std::string (FIXTURE_DIR) + "/xcoff/make-xcoff.py", dir->path ()});
    ASSERT_EQ (r.status, 0) << r.err;
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }
  static scratch_dir *dir;
};

scratch_dir *XcoffDamaged::dir;

struct damaged_case
{
  const char *file;
  std::vector<std::string> args;  // before the file
  int status;
  std::string out_has;            // a line standard output must hold ("" for none)
  std::string err;                // standard error without the program's prefixes
};

std::string
strip_prefixes (const std::string &err, const std::string &path)
{
  std::string text = err;
  for (const std::string &prefix : {program_path ("vistra") + ": ", program_path ("symra") + ": ",
                                    program_path ("size") + ": ", path + ": "})
    for (size_t at; (at = text.find (prefix)) != std::string::npos;)
      text.erase (at, prefix.size ());
  return text;
}

TEST_F (XcoffDamaged, MalformedFilesAreReported)
{
  const damaged_case cases[] = {
    {"short.o", {"-h"}, 1, "", "file format not recognized\n"},
    {"sixty-auxtype.o", {"-t"}, 0, "[  0](sec -2)(fl 0x00)(ty    0)(scl 103) (nx 1) 0x0000000000000000 \nFile ",
     "wrong auxtype 0xfb for storage class 0x67\n"},
    {"class145.o", {"-t"}, 1, "",
     "unrecognized storage class 145 for .text symbol `x'\nfailed to read symbol table from: " + dir->file ("class145.o")
       + "\nerror message was: bad value\n"},
    {"strsize3.o", {"-t"}, 1, "",
     "bad string table size 3\nfailed to read symbol table from: " + dir->file ("strsize3.o")
       + "\nerror message was: bad value\n"},
    {"sixty-auxindex.o", {"-r"}, 0, "0000000000000000 R_POS_64          *ABS*",
     "warning: illegal symbol index 1 in relocs\n"},
    {"sixty-badtype.o", {"-r"}, 1, "",
     ".text: relocation entry 0 has type 0x32 and size byte 0x3f, which do not agree with any relocation kind\n"
     "failed to read relocs in: " + dir->file ("sixty-badtype.o") + "\nerror message was: bad value\n"},
    {"corrupt-name.o", {"-t"}, 0, "[  0](sec  1)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x00000000 <corrupt>", ""},
    {"inline8.o", {"-t"}, 0, "[  0](sec  1)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x00000000 abcdefgh", ""},
  };
  for (const damaged_case &c : cases)
    {
      std::string path = dir->file (c.file);
      std::vector<std::string> args = c.args;
      args.push_back (path);
      run_result r = run_program ("vistra", args);
      EXPECT_EQ (r.status, c.status) << c.file << "\n" << r.err;
      if (!c.out_has.empty ())
        {
          EXPECT_NE (r.out.find (c.out_has + "\n"), std::string::npos) << c.file << "\n" << r.out;
        }
      // The symbol table is read whole once; its messages come once.
      EXPECT_EQ (strip_prefixes (r.err, path), c.err) << c.file;
    }
}

// The 64-bit fixture's symbol table as vistra -t shows it: the file symbol
// with its aux line, a 16-byte XMC_PR csect, labels naming their csect's
// slot, functions with their lines in address order although the file
// lists them in decreasing order, a common and an undefined symbol, and a
// C_BSTAT entry whose value is a slot index.
TEST_F (XcoffDamaged, SymbolTableOfSixtyFourBitObject)
{
  run_result r = run_program ("vistra", {"-t", dir->file ("sixty.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::string expected = R"(SYMBOL TABLE:
[  0](sec -2)(fl 0x00)(ty    0)(scl 103) (nx 1) 0x0000000000000000 sixty.c
File 
[  2](sec  1)(fl 0x00)(ty    0)(scl 107) (nx 1) 0x0000000000000000 .text
AUX val    16 prmhsh 0 snhsh 0 typ 1 algn 2 clss 0 stb 0 snstb 0
[  4](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 2) 0x0000000000000008 func2
AUX tagndx 0 ttlsiz 0x8 lnnos 0 next 0
AUX indx    2 prmhsh 0 snhsh 0 typ 2 algn 2 clss 0 stb 0 snstb 0
func2 :
   1 : 0000000000000008
   2 : 000000000000000c
[  7](sec  1)(fl 0x00)(ty    0)(scl 101) (nx 1) 0x0000000000000008 .bf
AUX lnno 20 size 0x0 tagndx 0
[  9](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 2) 0x0000000000000000 func
AUX tagndx 0 ttlsiz 0x8 lnnos 0 next 0
AUX indx    2 prmhsh 0 snhsh 0 typ 2 algn 2 clss 0 stb 0 snstb 0
func :
   1 : 0000000000000000
   3 : 0000000000000004
[ 12](sec  1)(fl 0x00)(ty    0)(scl 101) (nx 1) 0x0000000000000000 .bf
AUX lnno 10 size 0x0 tagndx 0
[ 14](sec  2)(fl 0x00)(ty    0)(scl   2) (nx 1) 0x0000000000000010 data_var
AUX val     8 prmhsh 0 snhsh 0 typ 1 algn 2 clss 5 stb 0 snstb 0
[ 16](sec  0)(fl 0x00)(ty    0)(scl   2) (nx 1) 0x0000000000000008 common_var
AUX val     8 prmhsh 0 snhsh 0 typ 3 algn 2 clss 5 stb 0 snstb 0
[ 18](sec  0)(fl 0x00)(ty    0)(scl   2) (nx 1) 0x0000000000000000 undef_var
AUX val     0 prmhsh 0 snhsh 0 typ 0 algn 2 clss 5 stb 0 snstb 0
[ 20](sec -2)(fl 0x10)(ty    0)(scl 143) (nx 0) 0x000000000000000e 
)";
  EXPECT_NE (r.out.find (expected), std::string::npos) << r.out;

  run_result symbols = run_program ("symra", {dir->file ("sixty.o")});
  EXPECT_NE (symbols.out.find ("0000000000000008 C common_var\n"), std::string::npos) << symbols.out;
  EXPECT_NE (symbols.out.find ("                 U undef_var\n"), std::string::npos) << symbols.out;
}

// A string table of several pages is read where it lies in the file: the
// last name, which runs to the table's end, is whole with its NUL and
// without it, and a table cut short by the file's end fails the read.
TEST_F (XcoffDamaged, LargeStringTableWholeOrTruncated)
{
  std::string last = "last_" + std::string (2000, 'z');
  for (const char *file : {"long-strings.o", "long-strings-open.o"})
    {
      run_result r = run_program ("vistra", {"-t", dir->file (file)});
      ASSERT_EQ (r.status, 0) << file << "\n" << r.err;
      EXPECT_EQ (r.err, "") << file;
      for (const char *line : {"\n[703](sec  1)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x00000004 symbol_with_a_long_name_0699\n",
                               "\n[1000](sec  1)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x00000004 symbol_with_a_long_name_0996\n"})
        EXPECT_NE (r.out.find (line), std::string::npos) << file << ": " << line;
      EXPECT_NE (r.out.find (") 0x00000004 " + last + "\n\n\n"), std::string::npos) << file;
      run_result symbols = run_program ("symra", {dir->file (file)});
      EXPECT_NE (symbols.out.find ("00000004 T " + last + "\n"), std::string::npos) << file << "\n" << symbols.out;
    }
  std::string cut = dir->file ("long-strings-cut.o");
  run_result r = run_program ("vistra", {"-t", cut});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (strip_prefixes (r.err, cut),
             "failed to read symbol table from: " + cut + "\nerror message was: file truncated\n");
}

// 70,000 relocations of .text: the 32-bit header holds 0xffff and an
// overflow header the true count, which is no section of its own.
TEST_F (XcoffDamaged, OverflowHeaderCarriesRelocationCount)
{
  std::string path = dir->file ("overflow.o");
  run_result sizes = run_program ("size", {"-A", path});
  ASSERT_EQ (sizes.status, 0) << sizes.err;
  EXPECT_EQ (sizes.out, path + "  :\nsection   size   addr\n.text    256      0\n.data      8    256\nTotal    264\n\n\n");
  run_result relocs = run_program ("vistra", {"-r", path});
  ASSERT_EQ (relocs.status, 0) << relocs.err;
  size_t count = 0;
  for (size_t at = 0; (at = relocs.out.find (" R_POS ", at)) != std::string::npos; at++)
    count++;
  EXPECT_EQ (count, 70000u);
}
}
