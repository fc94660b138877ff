// tessa's assembly listings end to end: the source lines with their
// addresses and bytes, continuation lines, page headers and titles, the
// on/off switches, omitted false conditionals and debugging lines, macro
// expansions, standard input, the symbol table and the general information;
// and the messages of the page-size directives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer.h"
#include "run.h"

namespace
{
const std::string header = "TESSA LISTING t.s \t\t\tpage 1\n\n\n";

TEST (tessa_listing, source_lines_and_their_bytes)
{
  struct
  {
    std::vector<std::string> options;
    std::string source;
    std::string listing;
  } cases[] = {
    {{"-al=t.lst"}, ".data\n.long 0x01020304\n",
     header + "   1              \t.data\n   2 0000 01020304 \t.long 0x01020304\n"},
    // Four bytes on the first line and on each of four continuation lines.
    {{"-aln=t.lst"}, " .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22\n .byte 23\n",
     "   1 0000 01020304 \t .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22\n"
     "   1      05060708 \n   1      090A0B0C \n   1      0D0E0F10 \n   1      11121314 \n"
     "   2 0016 17       \t .byte 23\n"},
    {{"-aln=t.lst", "--listing-lhs-width=2", "--listing-lhs-width2=3", "--listing-cont-lines=1"},
     " .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22\n",
     "   1 0000 01020304 05060708 \t .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22\n"
     "   1      090A0B0C 0D0E0F10 11121314 \n"},
    // Widths below 1 count as 1.
    {{"-aln=t.lst", "--listing-lhs-width=0", "--listing-lhs-width2=-4", "--listing-cont-lines=0",
      "--listing-rhs-width=0"},
     " .long 1, 2\n", "   1 0000 00000001 \t\n"},
    // Fill patterns, alignment and an include: the included file's lines
    // are listed with their own numbers.
    {{"-aln=t.lst"}, " .space 6, 0xaa\n .p2align 3,0x55\n .include \"b.inc\"\n .long 3\n",
     "   1 0000 AAAAAAAA \t .space 6, 0xaa\n   1      AAAA\n   2 0006 5555     \t .p2align 3,0x55\n"
     "   3              \t .include \"b.inc\"\n   1 0008 00000002 \t .long 2\n   4 000c 00000003 \t .long 3\n"},
    // Listing off and on again; the lines that switch it back on are listed.
    {{"-aln=t.lst"}, " .long 1\n .nolist\n .long 2\n .list\n .long 3\n",
     "   1 0000 00000001 \t .long 1\n   4              \t .list\n   5 0008 00000003 \t .long 3\n"},
    // Option c: the false block is left out, listing resumes at .else.
    {{"-alnc=t.lst"}, " .if 0\n .long 1\n .else\n .long 2\n .endif\n",
     "   1              \t .if 0\n   3              \t .else\n   4 0000 00000002 \t .long 2\n"
     "   5              \t .endif\n"},
    // Option d: debugging directives and the lines of .debug sections.
    // The line that leaves the debug section was read in it, so it goes too.
    {{"-alnd=t.lst"}, "a: .long 1\n .type a,@object\n .section .debug_info\n .long 2\n .text\n .long 3\n",
     "   1 0000 00000001 \ta: .long 1\n   6 0004 00000003 \t .long 3\n"},
    // Option m: the statements of an expansion under the line that invoked it.
    {{"-alnm=t.lst"}, " .macro two a\n .long \\a\n .long \\a+1\n .endm\n two 5\n",
     "   1              \t .macro two a\n   2              \t .long \\a\n   3              \t .long \\a+1\n"
     "   4              \t .endm\n   5              \t two 5\n   5 0000 00000005 \t>  .long 5\n"
     "   5 0004 00000006 \t>  .long 5+1\n"},
    {{"-aln=t.lst"}, " .macro two a\n .long \\a\n .long \\a+1\n .endm\n two 5\n",
     "   1              \t .macro two a\n   2              \t .long \\a\n   3              \t .long \\a+1\n"
     "   4              \t .endm\n   5 0000 00000005 \t two 5\n   5      00000006 \n"},
    // Option h: high-level lines named by DWARF-1 data, read forward, from the
    // cache of the last three, and read again backwards.
    {{"-alhn=t.lst"}, " .section .debug\n .short 0x11\n .short 0x12\n .long 0\n .short 0x38\n .string \"hll.c\"\n"
                      " .section .line\n .long 2\n .short 0xffff\n .long 5\n .short 0xffff\n .long 4\n"
                      " .short 0xffff\n .long 1\n .short 0xffff\n",
     "   1              \t .section .debug\n   2 0000 0011     \t .short 0x11\n   3 0002 0012     \t .short 0x12\n"
     "   4 0004 00000000 \t .long 0\n   5 0008 0038     \t .short 0x38\n   6 000a 686C6C2E \t .string \"hll.c\"\n"
     "   6      6300\n   7              \t .section .line\n   8 0000 00000002 \t .long 2\n"
     "   1:hll.c         **** one\n   2:hll.c         **** two\n   9 0004 FFFF     \t .short 0xffff\n"
     "  10 0006 00000005 \t .long 5\n   3:hll.c         **** three\n   4:hll.c         **** four\n"
     "   5:hll.c         **** five\n  11 000a FFFF     \t .short 0xffff\n  12 000c 00000004 \t .long 4\n"
     "   4:hll.c         **** four\n  13 0010 FFFF     \t .short 0xffff\n  14 0012 00000001 \t .long 1\n"
     "   1:hll.c         **** one\n  15 0016 FFFF     \t .short 0xffff\n"},
    // High-level lines named by .loc and by line and file stabs.
    {{"-alhn=t.lst"}, " .file 1 \"hll.c\"\n .loc 1 2\n nop\n .loc 1 4\n nop\n .stabs \"hll.c\",100,0,0,0\n"
                      " .stabn 68,0,1,0\n nop\n",
     "   1              \t .file 1 \"hll.c\"\n   1:hll.c         **** one\n   2:hll.c         **** two\n"
     "   2              \t .loc 1 2\n   3 0000 60000000 \t nop\n   3:hll.c         **** three\n"
     "   4:hll.c         **** four\n   4              \t .loc 1 4\n   5 0004 60000000 \t nop\n"
     "   6              \t .stabs \"hll.c\",100,0,0,0\n   1:hll.c         **** one\n"
     "   7              \t .stabn 68,0,1,0\n   8 0008 60000000 \t nop\n"},
    // After an error every address is unreliable; the message follows its line.
    {{"-aln=t.lst"}, " .long 1\n .long 2 3\n",
     "   1 ???? 00000001 \t .long 1\n   2 ???? 00000002 \t .long 2 3\n"
     "****  Error: junk at end of line, first unrecognized character is `3'\n"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("t.s"), c.source);
      write_file (dir.file ("b.inc"), " .long 2\n");
      write_file (dir.file ("hll.c"), "one\ntwo\nthree\nfour\nfive\n");
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "t.o", "t.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.out, "") << c.source;
      EXPECT_EQ (read_file (dir.file ("t.lst")), c.listing) << c.source << r.err;
    }
}

TEST (tessa_listing, pages_and_titles)
{
  scratch_dir dir;
  // Height 5: the header takes 3 lines, so each page holds two source lines.
  write_file (dir.file ("t.s"), " .psize 5\n .title \"Main\"\n .sbttl \"Part one\"\n .long 1\n"
                                " .eject\n .long 2\n");
  run_result r = tessa ({"-al", "-o", "t.o", "t.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  // The first page already takes the titles of the records it begins with.
  EXPECT_EQ (r.out, "TESSA LISTING t.s \t\t\tpage 1\nMain\nPart one\n"
                    "   1              \t .psize 5\n"
                    "   2              \t .title \"Main\"\n"
                    "\fTESSA LISTING t.s \t\t\tpage 2\nMain\nPart one\n"
                    "   3              \t .sbttl \"Part one\"\n"
                    "   4 0000 00000001 \t .long 1\n"
                    "\fTESSA LISTING t.s \t\t\tpage 3\nMain\nPart one\n"
                    "   5              \t .eject\n"
                    "\fTESSA LISTING t.s \t\t\tpage 4\nMain\nPart one\n"
                    "   6 0004 00000002 \t .long 2\n");

  // Option n, .psize 0 and .nopage all leave the headers out.
  for (const char *source : {" .long 1\n", " .psize 0\n .long 1\n", " .nopage\n .long 1\n"})
    {
      write_file (dir.file ("n.s"), source);
      std::vector<std::string> args = {"-al", "-o", "n.o", "n.s"};
      if (std::string (source) == " .long 1\n")
        args[0] = "-aln";
      run_result n = tessa (args, dir.path ());
      EXPECT_EQ (n.out.find ("TESSA LISTING"), std::string::npos) << source << n.out;
      EXPECT_NE (n.out.find (" 0000 00000001 \t .long 1\n"), std::string::npos) << n.out;
    }
}

TEST (tessa_listing, page_directive_messages)
{
  struct
  {
    const char *source;
    const char *message;
  } cases[] = {
    {" .psize 1001\n", "t.s:1: Warning: strange paper height, set to no form\n"},
    {" .llen 7\n", "t.s:1: Error: new paper width is too small\n"},
    {" .psize 50, 7\n", "t.s:1: Error: new paper width is too small\n"},
    {" .psize 50,\n", "t.s:1: Error: missing expression for paper width\n"},
    {" .llen undefined_width\n", "t.s:1: Error: bad or irreducible expression for paper width\n"},
  };
  scratch_dir dir;
  std::string all;
  for (const auto &c : cases)
    {
      write_file (dir.file ("t.s"), c.source);
      run_result r = tessa ({"-aln", "-o", "t.o", "t.s"}, dir.path ());
      EXPECT_NE (r.err.find (c.message), std::string::npos) << c.source << r.err;
      all += c.source;
    }
  // Without a listing the directives are read and nothing is said.
  write_file (dir.file ("t.s"), all);
  run_result quiet = tessa ({"-o", "t.o", "t.s"}, dir.path ());
  EXPECT_EQ (quiet.status, 0) << quiet.err;
  EXPECT_EQ (quiet.err, "");
  // A quoted title may not run past its line.
  write_file (dir.file ("t.s"), " .title \"unterminated\n");
  run_result bad = tessa ({"-aln", "-o", "t.o", "t.s"}, dir.path ());
  EXPECT_NE (bad.err.find ("t.s:1: Error: new line in title\n"), std::string::npos) << bad.err;

  write_file (dir.file ("t.s"), " .psize 100, 8\n .llen 300\n .plen 70\n .title plain words\n .ttl x\n");
  run_result r = tessa ({"-aln", "-o", "t.o", "t.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
}

TEST (tessa_listing, symbols_general_information_and_standard_input)
{
  scratch_dir dir;
  write_file (dir.file ("t.s"), "a: .long 1\n .globl g\ng: .long a\nc = 3\n");
  run_result r = tessa ({"-as", "-o", "t.o", "t.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, header + "DEFINED SYMBOLS\n"
                             "                 t.s:1      .text:0000000000000000 a\n"
                             "                 t.s:3      .text:0000000000000004 g\n"
                             "                 t.s:4      *ABS*:0000000000000003 c\n"
                             "\n"
                             "NO UNDEFINED SYMBOLS\n");

  write_file (dir.file ("u.s"), " .long u\n");
  r = tessa ({"-asn", "-o", "u.o", "u.s"}, dir.path ());
  EXPECT_EQ (r.out, "NO DEFINED SYMBOLS\n\nUNDEFINED SYMBOLS\nu\n");

  // -a alone is the source listing, the symbols and the high-level source.
  r = tessa ({"-a", "-o", "u.o", "u.s"}, dir.path ());
  EXPECT_NE (r.out.find ("   1 0000 00000000 \t .long u\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("UNDEFINED SYMBOLS\nu\n"), std::string::npos) << r.out;

  r = tessa ({"-agn", "-o", "u.o", "-v", "u.s"}, dir.path ());
  EXPECT_EQ (r.out.rfind (" Veltra assembler version 2.44 (powerpc64-unknown-freebsd14.4)\n"
                          "\t using OXEL version (Veltra Corvane) 2.44.\n"
                          " options passed\t: -agn \n"
                          " input file    \t: u.s\n"
                          " output file   \t: u.o\n"
                          " target        \t: powerpc64-unknown-freebsd14.4\n"
                          " time stamp    \t: ",
                          0),
             0u)
    << r.out;

  // Standard input cannot be read again: its lines are copied as they are read.
  r = tessa ({"-aln", "-o", "s.o"}, dir.path (), " .long 1, 2\n\t.byte 3 # note\n");
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "   1 0000 00000001 \t .long 1,2\n   1      00000002 \n   2 0008 03       \t .byte 3\n");
}

TEST (tessa_listing, unwritable_listing_file_falls_back_to_standard_output)
{
  scratch_dir dir;
  write_file (dir.file ("t.s"), " .long 1\n");
  run_result r = tessa ({"-aln=" + dir.file ("missing/t.lst"), "-o", "t.o", "t.s"}, dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_NE (r.err.find ("Warning: can't open " + dir.file ("missing/t.lst") + ": No such file or directory\n"),
             std::string::npos)
    << r.err;
  EXPECT_EQ (r.out, "   1 0000 00000001 \t .long 1\n");
}
}

namespace
{
// The listing splits frags at every statement; the object must not change.
TEST (tessa_listing, object_is_the_same_with_a_listing)
{
  scratch_dir dir;
  const std::string source = std::string (CPROG_BUILD_DIR) + "/powerpc64le-linux-gnu/vm.s";
  std::vector<std::string> target = {"-a64", "-mppc64", "-mlittle-endian", "-mpower8"};
  std::vector<std::string> plain = target, listed = target;
  plain.insert (plain.end (), {"-o", "plain.o", source});
  listed.insert (listed.end (), {"-almscd=vm.lst", "-o", "listed.o", source});
  run_result a = tessa (plain, dir.path ());
  run_result b = tessa (listed, dir.path ());
  ASSERT_EQ (a.status, 0) << a.err;
  ASSERT_EQ (b.status, 0) << b.err;
  EXPECT_EQ (read_file (dir.file ("plain.o")), read_file (dir.file ("listed.o")));
  std::string listing = read_file (dir.file ("vm.lst"));
  EXPECT_NE (listing.find ("DEFINED SYMBOLS\n"), std::string::npos);
  EXPECT_EQ (listing.find ("????"), std::string::npos);
}
}

namespace
{
// Whether a section is still empty is judged by what it holds: a listing,
// which starts a frag at every statement, changes nothing in the object,
// whichever listing option is given.
TEST (tessa_listing, listing_options_leave_the_object_unchanged)
{
  const std::vector<std::string> listings = {"-a", "-al", "-ah", "-as", "-ald"};
  struct
  {
    const char *name;
    std::vector<std::string> options;
    const char *source;
  } cases[] = {
    // The line table goes into the .debug_line section clang opens for it.
    {"debug line section opened by the compiler", {"-a64"},
     "\t.text\n\t.file 1 \"a.c\"\n\t.loc 1 1 0\n\tnop\n\t.section .debug_line,\"\",@progbits\n.Lline_table_start0:\n"},
    // A .machine before any output keeps the command line's features.
    {".machine at the top keeps -maltivec", {"-a64", "-maltivec"}, "\t.machine power5\n\tvaddubm 1,2,3\n"},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("t.s"), c.source);
      std::vector<std::string> plain = c.options;
      plain.insert (plain.end (), {"-o", "plain.o", "t.s"});
      run_result r = tessa (plain, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      for (const std::string &listing : listings)
        {
          std::vector<std::string> listed = c.options;
          listed.insert (listed.end (), {listing, "-o", "listed.o", "t.s"});
          run_result l = tessa (listed, dir.path ());
          EXPECT_EQ (l.status, 0) << listing << ": " << l.err;
          EXPECT_EQ (l.err, "") << listing;
          EXPECT_TRUE (read_file (dir.file ("listed.o")) == read_file (dir.file ("plain.o"))) << listing;
        }
    }
}

// The same for clang -g -S output of several files, for every target.
TEST (tessa_listing, compiler_output_with_debugging_is_the_same_with_a_listing)
{
  struct
  {
    const char *triple;
    std::vector<std::string> options;
  } targets[] = {
    {"powerpc64-unknown-freebsd14.4", {"-a64", "-mppc64", "-mbig-endian", "-many"}},
    {"powerpc64le-linux-gnu", {"-a64", "-mppc64", "-mlittle-endian", "-mpower8"}},
    {"powerpc-linux-gnu", {"-a32", "-mppc", "-mbig-endian", "-many"}},
    {"powerpc64-linux-gnu", {"-a64", "-mppc64", "-mbig-endian", "-many"}},
  };
  scratch_dir dir;
  for (const auto &target : targets)
    for (const char *stem : {"lex", "parse", "vm"})
      {
        SCOPED_TRACE (std::string (target.triple) + " " + stem);
        const std::string source = std::string (CPROG_BUILD_DIR) + "/" + target.triple + "/" + stem + ".g.s";
        std::vector<std::string> plain = target.options, listed = target.options;
        plain.insert (plain.end (), {"-o", "plain.o", source});
        listed.insert (listed.end (), {"-al=t.lst", "-o", "listed.o", source});
        run_result a = tessa (plain, dir.path ());
        ASSERT_EQ (a.status, 0) << a.err;
        run_result b = tessa (listed, dir.path ());
        ASSERT_EQ (b.status, 0) << b.err;
        EXPECT_EQ (b.err, "");
        EXPECT_TRUE (read_file (dir.file ("listed.o")) == read_file (dir.file ("plain.o")));
      }
}
}
