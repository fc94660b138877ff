// vistra -G and --sframe on llvm-mc objects whose .stab, .stabstr and
// .sframe sections are written byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "stabs-source.h"

namespace
{
// Two compilation units: the first in .stab, the second in .stab.1 (25
// bytes: two entries and a stray byte); the second unit's string offsets
// start after the first unit's 10 bytes of strings.
const char stabs_source[] = R"(
	.text
	nop
	.section .stab,"",@progbits
	.long 1
	.byte 0, 0
	.short 3
	.long 10
	.long 1
	.byte 0x64, 0
	.short 0
	.long 0
	.long 5
	.byte 0x24, 0
	.short 2
	.long 0x10
	.long 0x999
	.byte 0x80, 0
	.short 0
	.long 0
	.section .stab.1,"",@progbits
	.long 0
	.byte 0, 0
	.short 1
	.long 5
	.long 1
	.byte 0x9, 1
	.short 7
	.long 4
	.byte 7
	.section .stabstr,"",@progbits
	.asciz ""
	.asciz "t.c"
	.asciz "f:F1"
	.asciz ""
	.asciz "u.c"
)";

// Checks that one -G run lists both sections and moves on in the shared string table between them.
// The second unit's entry has string offset 1; added to the 10 bytes of the first unit that is 11,
// where "u.c" starts.
TEST (VistraStabs, EntriesOfEverySectionOfThePair)
{
  scratch_dir dir;
  std::string object = assemble_with_llvm_mc (dir, "st.o", stabs_source);
  run_result r = run_program ("vistra", {"-G", object});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // The first entry of each section is shown as number -1, and its value is the size of that
  // unit's strings. Offset 0x999 (2457) lies beyond the strings and gives "*"; type 9 has no name
  // here and is shown as a number. The stray last byte of .stab.1 makes no entry.
  const std::string expected = "Contents of .stab section:\n\n"
                               "Symnum n_type n_othr n_desc n_value  n_strx String\n"
                               "\n-1     HdrSym 0      3      000000000000000a 1     "
                               "\n0      SO     0      0      0000000000000000 1      t.c"
                               "\n1      FUN    0      2      0000000000000010 5      f:F1"
                               "\n2      LSYM   0      0      0000000000000000 2457   *"
                               "\n\n"
                               "Contents of .stab.1 section:\n\n"
                               "Symnum n_type n_othr n_desc n_value  n_strx String\n"
                               "\n-1     HdrSym 0      1      0000000000000005 0     "
                               "\n0      9      1      7      0000000000000004 1      u.c"
                               "\n\n";
  // Searched for as one piece, so the two sections must follow each other directly, while other
  // output may surround them.
  EXPECT_NE (r.out.find (expected), std::string::npos) << r.out;
}

TEST (VistraStabs, MissingStringSectionFailsTheRun)
{
  scratch_dir dir;
  std::string source = stabs_source;
  // Cuts the source at the directive of the string section, which comes last, so both entry
  // sections stay whole.
  source = source.substr (0, source.find ("\t.section .stabstr"));
  std::string object = assemble_with_llvm_mc (dir, "nostr.o", source);
  run_result r = run_program ("vistra", {"-G", object});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("No .stabstr section present\n\n"), std::string::npos) << r.out;
  // Without strings not even the heading of the entries may come out.
  EXPECT_EQ (r.out.find ("Contents of .stab section"), std::string::npos) << r.out;
}

// Having no stabs at all is no error, unlike entries that lack their string section: the status
// stays 0.
TEST (VistraStabs, NoStabsSectionsPrintNothing)
{
  scratch_dir dir;
  std::string object = assemble_with_llvm_mc (dir, "plain.o", "\t.text\n\tnop\n");
  run_result r = run_program ("vistra", {"-G", object});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("Contents of"), std::string::npos) << r.out;
}

// One function at 0x10 of 32 bytes with two rows: CFA sp+16 from its start,
// and from 4 bytes in a return address stored 8 below the CFA.
std::string
sframe_source (int version, int flags, int info, int ra_fixed)
{
  // The counts must agree with the bytes below them: 1 function, 2 rows, 7 bytes of rows (3 + 4),
  // functions at offset 0 and rows at 20, just after the single 20-byte function entry. In the
  // last row 0xf8 is the signed byte -8. Anyone adding a row has to change the row counts and the
  // length too.
  return "\t.text\n\tnop\n\t.section .sframe,\"a\",@progbits\n"
         "\t.byte 0xde,0xe2," + std::to_string (version) + "," + std::to_string (flags) + ",3,0,"
         + std::to_string (ra_fixed) + ",0\n"
         "\t.long 1,2,7,0,20\n"
         "\t.long 0x10,0x20,0,2\n"
         "\t.byte " + std::to_string (info) + ",0,0,0\n"
         "\t.byte 0,0x03,0x10\n"
         "\t.byte 4,0x05,0x10,0xf8\n";
}

// Each case varies the header or function bytes over the same two rows and compares the section's
// display from its heading to the last row.
TEST (VistraSframe, HeaderFunctionsAndRows)
{
  struct row
  {
    const char *name;
    // In the order of the parameters of sframe_source.
    int version, flags, info, ra_fixed;
    std::string expected;
  };
  const std::string header = "Contents of the SFrame section .sframe:\n  Header :\n\n";
  // Shared by the version 2 cases; for version 1 the display ends after the header.
  const std::string index = "\n  Function Index :\n\n    func idx [0]: pc = 0x10, size = 32 bytes";
  // The same row bytes read differently by case. With the mask type the rows start at 0 and 4
  // instead of 0x10 and 0x14. With a fixed return address the second offset of the last row
  // belongs to FP, so c-8 moves there and RA shows "f"; the line with the fixed offset appears
  // only in that case.
  const row rows[] = {
    {"version 2", 2, 1, 0, 0,
     header + "    Version: SFRAME_VERSION_2\n    Flags: SFRAME_F_FDE_SORTED\n    Num FDEs: 1\n    Num FREs: 2\n" + index
         + "\n    STARTPC         CFA       FP        RA           "
           "\n    0000000000000010  sp+16     u         u            "
           "\n    0000000000000014  sp+16     u         c-8          \n"},
    {"both flags, mask type", 2, 3, 0x10, 0,
     header + "    Version: SFRAME_VERSION_2\n    Flags: SFRAME_F_FDE_SORTED,SFRAME_F_FRAME_POINTER\n"
              "    Num FDEs: 1\n    Num FREs: 2\n" + index
         + "\n    STARTPC[m]      CFA       FP        RA           "
           "\n    0000000000000000  sp+16     u         u            "
           "\n    0000000000000004  sp+16     u         c-8          \n"},
    {"fixed return address", 2, 0, 0, -8,
     header + "    Version: SFRAME_VERSION_2\n    Flags: NONE\n    CFA fixed RA offset: -8\n"
              "    Num FDEs: 1\n    Num FREs: 2\n" + index
         + "\n    STARTPC         CFA       FP        RA           "
           "\n    0000000000000010  sp+16     u         f            "
           "\n    0000000000000014  sp+16     c-8       f            \n"},
    {"version 1", 1, 1, 0, 0,
     header + "    Version: SFRAME_VERSION_1\n    Flags: SFRAME_F_FDE_SORTED\n    Num FDEs: 1\n    Num FREs: 2\n"
              "\n No further information can be displayed.  SFrame version not supported\n"},
  };
  scratch_dir dir;
  for (const row &r : rows)
    {
      // Each case overwrites the same sf.o, so the object must be displayed before the next one is
      // assembled.
      std::string object = assemble_with_llvm_mc (dir, "sf.o", sframe_source (r.version, r.flags, r.info, r.ra_fixed));
      run_result result = run_program ("vistra", {"--sframe", object});
      // This holds for version 1 as well: a version that cannot be shown further is reported in
      // the output but does not fail the run.
      EXPECT_EQ (result.status, 0) << r.name << ": " << result.err;
      EXPECT_NE (result.out.find (r.expected), std::string::npos) << r.name << ":\n" << result.out;
    }
}

// Covers two failures that both end with status 1 and name the file on the error stream: no
// section at all, and one cut short.
TEST (VistraSframe, MissingOrDamagedSectionFailsTheRun)
{
  scratch_dir dir;
  std::string plain = assemble_with_llvm_mc (dir, "plain.o", "\t.text\n\tnop\n");
  run_result r = run_program ("vistra", {"--sframe", plain});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("No .sframe section present\n\n"), std::string::npos) << r.out;
  EXPECT_NE (r.err.find ("plain.o: "), std::string::npos) << r.err;

  // A header that promises more rows than the section holds.
  std::string source = sframe_source (2, 1, 0, 0);
  // The last ".byte 4" is the second row. Dropping it leaves 3 bytes of rows where the header
  // still announces 7 bytes and 2 rows.
  source = source.substr (0, source.rfind ("\t.byte 4"));
  std::string damaged = assemble_with_llvm_mc (dir, "damaged.o", source);
  r = run_program ("vistra", {"--sframe", damaged});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("damaged.o: "), std::string::npos) << r.err;
  // The first row is intact, yet nothing of the section is shown, so the damage has to be found
  // before the heading is printed.
  EXPECT_EQ (r.out.find ("Contents of the SFrame section"), std::string::npos) << r.out;
}

TEST (VistraSframe, OtherSectionName)
{
  scratch_dir dir;
  std::string source = sframe_source (2, 1, 0, 0);
  // The name occurs once in the source, in the section directive; 7 is the length of ".sframe".
  source.replace (source.find (".sframe"), 7, ".myframe");
  std::string object = assemble_with_llvm_mc (dir, "named.o", source);
  run_result r = run_program ("vistra", {"--sframe=.myframe", object});
  EXPECT_EQ (r.status, 0) << r.err;
  // The heading must carry the name given with the option, not the default one.
  EXPECT_NE (r.out.find ("Contents of the SFrame section .myframe:"), std::string::npos) << r.out;
}
}  // namespace
