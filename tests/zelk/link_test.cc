// Links through the generic linker: raw binary and S-record inputs placed
// by linker scripts into raw binary and S-record outputs. What these show
// is the placement, sizing, data statements, fills, regions, orphans and the
// search and loading of inputs; the messages a failed link prints, and that
// a failed link leaves the file at the output name alone.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
// Runs the linker as a separate process inside a scratch directory and compares exit status,
// standard error and output bytes with exact expected values. The table of cases goes through a
// single parameterized test, which seeds the inputs, writes the case's script and then picks its
// file check by the expected status. The tests after it build their own inputs with llvm-ar or
// llvm-mc, because they need an archive or ELF sections. Each test owns its scratch directory and
// makes it the linker's working directory, so the relative names in the arguments resolve there
// and no files carry over between tests.
const std::string zelk = program_path ("zelk");

// One row of the table. Rows are filled by position, so a change in the field order has to be
// carried through all of them.
struct link_case
{
  // Also becomes the test's name once punctuation is replaced, so two rows must differ in more
  // than punctuation.
  const char *name;
  // The output name must come last: the test takes the final argument as the file to check.
  std::vector<std::string> args;
  std::string script;     // written to s.ld when not empty
  // Bytes with a NUL among them need the std::string constructor with a length, since a plain
  // literal would end at the first NUL. Not compared when the link is expected to fail.
  std::string out;        // expected output bytes, when the link succeeds
  std::string err;        // expected standard error, "%P" standing for the program
  // Decides which file check applies. A warning goes with status 0, so a non-empty err does not
  // imply a failure.
  int status;
};

// Fills the scratch directory with the inputs the table shares; a case names just those it needs.
void
write_inputs (const scratch_dir &dir)
{
  write_file (dir.file ("a.bin"), "\x11\x22\x33\x44");
  // Three bytes, so that what follows starts unaligned: ALIGN(8) after it leaves a gap of 5 bytes,
  // which a two-byte fill covers two and a half times (12 34 12 34 12).
  write_file (dir.file ("b.bin"), "\x01\x02\x03");
  // Twice the 0x100 length of the rom region, hence the expected overflow of 0x200 - 0x100 = 256
  // bytes.
  write_file (dir.file ("big.bin"), std::string (0x200, '\0'));
  // Defines x as the absolute value 0x10, while x2.srec gives it 0x20. Linking both is a multiple
  // definition; naming this file twice repeats one value and is accepted.
  write_file (dir.file ("x1.srec"), "$$ x1\r\n  x $10\r\n$$ \r\n");
  write_file (dir.file ("x2.srec"), "$$ x2\r\n  x $20\r\n$$ \r\n");
  // Stands at the output name before the link, so a failed link can be shown to have left it
  // untouched.
  write_file (dir.file ("out"), "keep me");
  // A main script that places nothing, so that no built-in layout applies.
  write_file (dir.file ("none.ld"), "/* Every section is an orphan. */\n");
}

// Must stay above the table: objects in one source file are initialized in order, and the table
// copies this string. The LONG repeats the four bytes of a.bin, which is what big-endian order
// gives.
const std::string data_bytes ("\x11\x22\x33\x44\x11\x22\x33\x44\x55\x66\x77", 11);
// With -EL just the data statements turn round: LONG gives 44 33 22 11 and SHORT gives 66 55,
// while the bytes copied from a.bin keep their order.
const std::string data_bytes_le ("\x11\x22\x33\x44\x44\x33\x22\x11\x66\x55\x77", 11);
// Gives 4 input bytes + 4 + 2 + 1 = 11. The start at 0x1000 adds no padding, as the raw binary
// output begins with the first section's contents.
const char data_script[] = "SECTIONS { . = 0x1000; .data : { *(.data) LONG(0x11223344) SHORT(0x5566) BYTE(0x77) } }\n";

// Expected bytes follow from the layout. In the FILL case 4 bytes of a.bin, a 9-byte gap (aabbccdd
// twice, then aa) and 3 bytes of b.bin make 16. In the symbol case .data is at 0x2000 with 4
// bytes, so here is 0x2004. S-record outputs also show addresses and entry: with AT (0x8000) the
// data record carries 8000, not the region's 4000, and -e 0x1000 appears in the closing S9 record.
// Each record ends in the complement of its byte sum, so a changed address changes the checksum
// too.
const link_case cases[] = {
  { "data statements, big-endian", { "-b", "binary", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    data_script, data_bytes, "", 0 },
  { "data statements, -EL", { "-EL", "-b", "binary", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    data_script, data_bytes_le, "%P: warning: could not find any targets that match endianness requirement\n", 0 },
  { "FILL over a 9-byte gap",
    { "-b", "binary", "a.bin", "b.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .data 0x100 : { a.bin(.data) FILL(0xaabbccdd) . = . + 9; b.bin(.data) } }\n",
    std::string ("\x11\x22\x33\x44\xaa\xbb\xcc\xdd\xaa\xbb\xcc\xdd\xaa\x01\x02\x03", 16), "", 0 },
  { "alignment gap with a two-byte fill",
    { "-b", "binary", "b.bin", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .data : { b.bin(.data) . = ALIGN(8); a.bin(.data) } =0x1234 }\n",
    std::string ("\x01\x02\x03\x12\x34\x12\x34\x12\x11\x22\x33\x44", 12), "", 0 },
  { "sections in script order, not input order",
    { "-b", "binary", "a.bin", "b.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .data : { b.bin(.data) a.bin(.data) } }\n", std::string ("\x01\x02\x03\x11\x22\x33\x44", 7), "", 0 },
  { "EXCLUDE_FILE", { "-b", "binary", "a.bin", "b.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .data : { *(EXCLUDE_FILE (a.bin) .data) } /DISCARD/ : { *(.data) } }\n",
    std::string ("\x01\x02\x03", 3), "", 0 },
  { "symbols and PROVIDE in data",
    { "-b", "binary", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .data 0x2000 : { *(.data) } PROVIDE (unused = 1); here = .;"
    " .tab : { LONG(_binary_a_bin_start) LONG(_binary_a_bin_size) LONG(here) } }\n",
    std::string ("\x11\x22\x33\x44\x00\x00\x20\x00\x00\x00\x00\x04\x00\x00\x20\x04", 16), "", 0 },
  { "region overflow", { "-b", "binary", "big.bin", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x100 ram : ORIGIN = 0x8000, LENGTH = 0x100 }\n"
    "SECTIONS { .text : { big.bin(.data) } > rom .data : { a.bin(.data) } > ram }\n", "",
    "%P: out section `.text' will not fit in region `rom'\n%P: region `rom' overflowed by 256 bytes\n", 1 },
  { "INSERT after a missing section", { "-b", "binary", "a.bin", "-T", "s.ld", "--oformat", "binary", "-o", "out" },
    "SECTIONS { .x : { *(.data) } } INSERT AFTER .nosuch\n", "", "%P: .nosuch not found for insert\n", 1 },
  { "orphans warned about", { "-T", "none.ld", "-b", "binary", "a.bin", "--orphan-handling=warn", "--oformat", "binary", "-o", "out" },
    "", "\x11\x22\x33\x44",
    "%P: warning: orphan section `.data' from `a.bin' being placed in section `.data'\n", 0 },
  { "orphans refused", { "-T", "none.ld", "-b", "binary", "a.bin", "--orphan-handling=error", "--oformat", "binary", "-o", "out" },
    "", "", "%P: error: unplaced orphan section `.data' from `a.bin'\n", 1 },
  { "orphans discarded",
    { "-b", "binary", "a.bin", "b.bin", "-T", "s.ld", "--orphan-handling=discard", "--oformat", "binary", "-o",
      "out" },
    "SECTIONS { .d : { b.bin(.data) } }\n", "\x01\x02\x03", "", 0 },
  { "multiple definition",
    { "-T", "none.ld", "--accept-unknown-input-arch", "x1.srec", "x2.srec", "--oformat", "srec", "-o", "out" }, "", "",
    "%P: x2.srec:(*ABS*+0x20): multiple definition of `x'\n", 1 },
  { "the same absolute value twice is no multiple definition",
    { "-T", "none.ld", "--accept-unknown-input-arch", "x1.srec", "x1.srec", "-b", "binary", "a.bin", "--oformat", "binary", "-o",
      "out" },
    "", "\x11\x22\x33\x44",
    "", 0 },
  { "input file is the output", { "-b", "binary", "a.bin", "--oformat", "binary", "-o", "a.bin" }, "", "",
    "%P: input file 'a.bin' is the same as output file\n", 1 },
  { "input file is the output through a symlink",
    { "-b", "binary", "link.bin", "--oformat", "binary", "-o", "a.bin" }, "", "",
    "%P: input file 'link.bin' is the same as output file\n", 1 },
  // A second name of the output's file is another path: it is linked.
  { "input file is a hard link of the output",
    { "-T", "none.ld", "-b", "binary", "hard.bin", "--oformat", "binary", "-o", "a.bin" }, "", "\x11\x22\x33\x44", "", 0 },
  { "a script given as input with SECTIONS", { "-T", "none.ld", "-b", "binary", "a.bin", "-b", "default", "s.ld",
    "--oformat", "binary", "-o", "out" },
    "SECTIONS { .d 0x10 : { *(.data) BYTE(0x99) } }\n", "\x11\x22\x33\x44\x99",
    "%P: warning: s.ld contains output sections; did you forget -T?\n", 0 },
  { "missing library beside a file without the lib prefix",
    { "--accept-unknown-input-arch", "-Ld", "-Bstatic", "-lfoo", "--oformat", "binary", "-o", "out" },
    "", "",
    "%P: cannot find -lfoo: No such file or directory\n"
    "%P: have you installed the static version of the foo library ?\n"
    "%P: note to link with d/foo.a use -l:foo.a or rename it to libfoo.a\n",
    1 },
  // Without -T the emulation's built-in script lays the output out (its
  // ENTRY (_start) finds nothing here); a script given as an input adds to it.
  { "a script given as input adds to the built-in one",
    { "-b", "binary", "a.bin", "-b", "default", "s.ld", "--oformat", "srec", "-o", "out" }, "x = 1;\n",
    "S0060000" "6F7574" "A1\r\nS30910000000112233443C\r\nS70500000000FA\r\n",
    "%P: warning: cannot find entry symbol _start; not setting start address\n", 0 },
  { "-e sets the entry",
    { "-T", "none.ld", "-b", "binary", "a.bin", "-e", "0x1000", "--oformat", "srec", "-o", "out" }, "",
    "S0060000" "6F7574" "A1\r\nS1070000112233444E\r\nS9031000EC\r\n", "", 0 },
  { "a region without attributes", { "-b", "binary", "a.bin", "-T", "s.ld", "--oformat", "srec", "-o", "out" },
    "MEMORY { ram : ORIGIN = 0x4000, LENGTH = 0x100 } SECTIONS { .data : AT (0x8000) { *(.data) } > ram }\n",
    "S0060000" "6F7574" "A1\r\nS107800011223344CE\r\nS9030000FC\r\n", "", 0 },
};

class zelk_link : public testing::TestWithParam<link_case>
{
};

// Sets up a fresh directory, runs the linker once and checks messages, status and file. The checks
// after the run are EXPECTs, so one failing case reports all its differences together.
TEST_P (zelk_link, links_as_the_script_says)
{
  const link_case &c = GetParam ();
  scratch_dir dir;
  write_inputs (dir);
  ASSERT_EQ (mkdir (dir.file ("d").c_str (), 0755), 0);
  // Lies in the -Ld directory without the lib prefix, so -lfoo does not match it but the linker
  // can suggest -l:foo.a or a rename.
  write_file (dir.file ("d/foo.a"), "$$ foo\r\n  foo $1\r\n$$ \r\n");
  // The target is relative to the link's own directory, so it reaches the a.bin beside it. Both
  // links come after write_inputs because the hard link needs an existing file.
  ASSERT_EQ (symlink ("a.bin", dir.file ("link.bin").c_str ()), 0);
  ASSERT_EQ (link (dir.file ("a.bin").c_str (), dir.file ("hard.bin").c_str ()), 0);
  // Cases without a script use none.ld or the built-in layout, and s.ld then does not exist.
  if (!c.script.empty ())
    write_file (dir.file ("s.ld"), c.script);
  run_options opts;
  opts.cwd = dir.path ();
  run_result r = run_program (zelk, c.args, opts);
  // The whole text is compared, so a case with an empty err also proves that the link printed
  // nothing.
  EXPECT_EQ (r.err, zelk_test_expand (c.err));
  EXPECT_EQ (r.status, c.status);
  const std::string &out_name = c.args.back ();
  // After a failure the file at the output name must be unchanged: "keep me" for out, or the
  // original four bytes where the output name is the input a.bin itself.
  if (c.status == 0)
    EXPECT_EQ (read_file (dir.file (out_name)), c.out);
  else if (out_name == "out")
    EXPECT_EQ (read_file (dir.file ("out")), "keep me");
  else
    EXPECT_EQ (read_file (dir.file ("a.bin")), "\x11\x22\x33\x44");
}

INSTANTIATE_TEST_SUITE_P (cases, zelk_link, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<link_case> &info) {
                            // Test names may hold just letters, digits and underscores, so "FILL
                            // over a 9-byte gap" becomes FILL_over_a_9_byte_gap. The cast is
                            // needed because isalnum is undefined for negative char values.
                            std::string n;
                            for (const char *p = info.param.name; *p != '\0'; p++)
                              n += isalnum ((unsigned char) *p) ? *p : '_';
                            return n;
                          });

// --whole-archive pulls in members that no symbol asks for, so the text file is opened as an
// object and the link must fail, naming both archive and member.
TEST (zelk_link_archive, whole_archive_member_that_is_not_an_object)
{
  scratch_dir dir;
  write_file (dir.file ("t.txt"), "hello\n");
  run_options opts;
  opts.cwd = dir.path ();
  run_result ar = run_program ("/usr/bin/llvm-ar", { "rc", "libx.a", "t.txt" }, opts);
  ASSERT_EQ (ar.status, 0) << ar.err;
  write_file (dir.file ("out"), "keep me");
  run_result r = run_program (zelk, { "--whole-archive", "libx.a", "--oformat", "binary", "-o", "out" }, opts);
  EXPECT_EQ (r.err, zelk + ": libx.a: member libx.a(t.txt) in archive is not an object\n");
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (read_file (dir.file ("out")), "keep me");
}
}

namespace
{
// Objects without relocations read through the generic ELF format: SORT,
// SUBALIGN and KEEP over sections that llvm-mc made.
TEST (zelk_link_objects, generic_elf_sections_by_script)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  // .text.b is written before .text.a so that the sorted output differs from the input order.
  write_file (dir.file ("t.s"), ".section .text.b,\"ax\"\n.long 0xbbbbbbbb\n"
                                ".section .text.a,\"ax\"\n.long 0xaaaaaaaa\n"
                                ".data\n.byte 1\n.section .keep,\"aw\"\n.byte 2\n");
  run_result mc = run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                     "t.s", "-o", "t.o" }, opts);
  ASSERT_EQ (mc.status, 0) << mc.err;
  // SUBALIGN(8) raises the alignment of each input section in .data: the byte 1 lands at offset 8
  // of the output and the byte 2 from .keep at offset 16. The final /DISCARD/ takes the sections
  // not matched earlier, which would otherwise be placed as orphans.
  write_file (dir.file ("s.ld"), "SECTIONS { .text 0x1000 : { *(SORT_BY_NAME(.text.*)) }\n"
                                 " .data : SUBALIGN(8) { *(.data) KEEP(*(.keep)) } /DISCARD/ : { *(*) } }\n");
  run_result r = run_program (zelk, { "--accept-unknown-input-arch", "-b", "elf64-big", "t.o", "-T", "s.ld",
                                      "--oformat", "binary", "-o", "out" },
                              opts);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
  // 8 bytes of sorted .text, 01 with seven bytes of padding, then 02: 17 bytes, with the length
  // given because of the NULs.
  EXPECT_EQ (read_file (dir.file ("out")),
             std::string ("\xaa\xaa\xaa\xaa\xbb\xbb\xbb\xbb\x01\0\0\0\0\0\0\0\x02", 17));
}

TEST (zelk_link_search, error_handling_script_for_a_missing_library)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  ASSERT_EQ (mkdir (dir.file ("tmp").c_str (), 0755), 0);
  // Points temporary files at an empty directory of the test's own, so that leftovers can be seen
  // after the run.
  opts.env = { { "TMPDIR", dir.file ("tmp") } };
  // printf repeats its format for each argument, so args.txt shows where one argument ends and the
  // next begins. The echo would break the exact comparison of standard error if it ended up there.
  write_file (dir.file ("h.sh"), "#!/bin/sh\nprintf '[%s]' \"$@\" > args.txt\necho noise\n");
  chmod (dir.file ("h.sh").c_str (), 0755);
  run_result r = run_program (zelk, { "--error-handling-script=./h.sh", "-Bstatic", "-lnosuch", "--oformat", "binary",
                                      "-o", "out" }, opts);
  // The script itself exits with 0, yet the link must still fail.
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, zelk + ": cannot find -lnosuch: No such file or directory\n" + zelk
                      + ": have you installed the static version of the nosuch library ?\n");
  EXPECT_EQ (read_file (dir.file ("args.txt")), "[missing-lib][-lnosuch]");
  // -A lists dot files too but leaves out . and .., so empty output means that no temporary file
  // remained.
  EXPECT_EQ (run_program ("/bin/ls", { "-A", dir.file ("tmp") }).out, "");
}
}

namespace
{
// __start_/__stop_ for a section named like a C identifier (none for a name
// with a dot), and .sizeof. of an output section.
TEST (zelk_link_objects, start_stop_and_sizeof_symbols)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  write_file (dir.file ("t.s"), ".section my_data,\"aw\"\n.long 1\n.long 2\n.section other.data,\"aw\"\n.long 3\n");
  ASSERT_EQ (run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "t.s",
                                                 "-o", "t.o" }, opts).status, 0);
  // The assignments stand ahead of the SECTIONS that places my_data, yet must get its final
  // addresses: 8 bytes at 0x100 give s = 0x100, e = 0x108 and z = 8. Nothing defines
  // __start_other, so d is 0.
  write_file (dir.file ("s.ld"),
              "s = __start_my_data; e = __stop_my_data; z = .sizeof.my_data; d = DEFINED (__start_other);\n"
              "SECTIONS { my_data 0x100 : { *(my_data) } .t : { LONG(s) LONG(e) LONG(z) LONG(d) }"
              " /DISCARD/ : { *(*) } }\n");
  run_result r = run_program (zelk, { "--accept-unknown-input-arch", "-b", "elf64-big", "t.o", "-T", "s.ld",
                                      "--oformat", "binary", "-o", "out" },
                              opts);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
  // The two longs of my_data, then s, e, z and d as big-endian longs: 8 + 16 = 24 bytes.
  EXPECT_EQ (read_file (dir.file ("out")), std::string ("\0\0\0\1\0\0\0\2\0\0\1\0\0\0\1\x08\0\0\0\x08\0\0\0\0", 24));
}
}
