// vistra -d, -D, -r inline, the address window, zero runs, symbol blocks,
// colours and the line options, on clang and llvm-mc objects; instruction
// addresses, bytes and mnemonics compared with llvm-objdump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "regex-text.h"
#include "run.h"

namespace
{
// Checks vistra's disassembly listings against llvm-objdump, against exact expected text and
// against line numbers from llvm-dwarfdump. Objects are either prepared fixture files, whose paths
// are built here, or are assembled or compiled from source in a test's own scratch directory. For
// the comparison with llvm-objdump, regular expressions split both listings into maps from address
// to instruction, so the differing column layouts do not matter. VistraDisassembly and
// VistraSourceLines build their object anew before each test, so a test may replace the object or
// delete its source without touching another.
std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/" + name;
}

// Assembles SOURCE for TRIPLE (with extra llvm-mc ARGS) into DIR/NAME.
std::string
assemble (const scratch_dir &dir, const std::string &name, const std::string &source,
          const std::string &triple = "powerpc64-unknown-freebsd14.4", std::vector<std::string> args = {})
{
  // The source is kept beside the object as NAME.s. The path is returned even when llvm-mc fails,
  // so a caller goes on after the recorded failure and vistra then meets a missing or incomplete
  // object.
  write_file (dir.file (name + ".s"), source);
  std::vector<std::string> all = {"-triple=" + triple, "-filetype=obj", dir.file (name + ".s"), "-o", dir.file (name)};
  all.insert (all.end (), args.begin (), args.end ());
  run_result r = run_program (llvm_tool ("llvm-mc"), all);
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}

// One instruction as text, in a form that both tools' listings can be brought to. The bytes keep
// the space after each pair, so "06 00 00 00 " and "38 60 03 e8 " can be joined without adding a
// separator.
struct insn
{
  std::string bytes;
  std::string mnemonic;
  std::string target;   // the "<symbol+offset>" of a branch, if any
};

// Cuts out the first <...> group, brackets included: "18 <f+0x18>" gives "<f+0x18>". Operands
// without one give an empty string, so two plain instructions compare equal whatever the spelling
// of their registers.
std::string
target_of (const std::string &rest)
{
  size_t open = rest.find ('<'), close = rest.find ('>', open);
  return open != std::string::npos && close != std::string::npos ? rest.substr (open, close - open + 1) : "";
}

// Address -> bytes and mnemonic of each instruction line of a vistra
// listing; continuation lines add their bytes to the instruction above.
std::map<uint64_t, insn>
vistra_insns (const std::string &listing)
{
  std::map<uint64_t, insn> result;
  // Groups 3 and 4 need a tab after the byte column. A data line such as the one for "ABCD..." has
  // only spaces before its characters, so it matches neither with nor without a mnemonic and is
  // skipped, as are "..." lines and headings.
  static const char *const line = "^ *([0-9a-f]+):\t((?:[0-9a-f]{2} )+) *(?:\t([^ \t]+)(.*))?$";
  std::istringstream in (listing);
  uint64_t last = 0;
  for (std::string text; std::getline (in, text);)
    {
      regex_found m;
      if (!regex_whole (text, line, &m))
        continue;
      std::string bytes = m[2];
      if (!m.matched (3))
        {
          // The second line of an 8-byte instruction has its own address, but its bytes belong to
          // the first. Joining them gives one entry with all eight bytes at the lower address,
          // which is how llvm-objdump lists it.
          result[last].bytes += bytes;
          continue;
        }
      last = std::stoull (m[1], nullptr, 16);
      result[last] = {bytes, m[3], target_of (m[4])};
    }
  return result;
}

std::map<uint64_t, insn>
llvm_insns (const std::string &listing)
{
  std::map<uint64_t, insn> result;
  // This layout has a space, not a tab, after the colon, and the mnemonic is required, so there
  // are no continuation lines to join.
  static const char *const line = "^ *([0-9a-f]+): ((?:[0-9a-f]{2} )+) *\t([^ \t]+)(.*)$";
  std::istringstream in (listing);
  for (std::string text; std::getline (in, text);)
    {
      regex_found m;
      if (regex_whole (text, line, &m))
        result[std::stoull (m[1], nullptr, 16)] = {m[2], m[3], target_of (m[4])};
    }
  return result;
}

// The block headings ("ADDRESS <NAME>:") of a listing.
std::set<std::string>
headings (const std::string &listing)
{
  std::set<std::string> result;
  // A heading must fill its whole line, which keeps out branch operands that also contain <name>.
  // As the result is a set, the comparison covers which blocks exist, not their order.
  static const char *const line = "^([0-9a-f]+ <[^>]+>):$";
  std::istringstream in (listing);
  for (std::string text; std::getline (in, text);)
    {
      regex_found m;
      if (regex_whole (text, line, &m))
        result.insert (m[1]);
    }
  return result;
}

// One fixture file with the extra options each tool gets before the file name; -d is added for
// both by the test.
struct peer_case
{
  const char *file;
  std::vector<std::string> options;   // extra vistra options
  std::vector<std::string> llvm_options;
};

class VistraDisassemblyPeer : public testing::TestWithParam<peer_case>
{
};

TEST_P (VistraDisassemblyPeer, InstructionsAndBlocksMatchLlvmObjdump)
{
  const peer_case &c = GetParam ();
  ASSERT_TRUE (installed (llvm_tool ("llvm-objdump")));
  std::vector<std::string> args = {"-d"};
  args.insert (args.end (), c.options.begin (), c.options.end ());
  args.push_back (fixture (c.file));
  run_result ours = run_program ("vistra", args);
  ASSERT_EQ (ours.status, 0) << ours.err;
  std::vector<std::string> peer_args = {"-d"};
  peer_args.insert (peer_args.end (), c.llvm_options.begin (), c.llvm_options.end ());
  peer_args.push_back (fixture (c.file));
  run_result theirs = run_program (llvm_tool ("llvm-objdump"), peer_args);
  ASSERT_EQ (theirs.status, 0) << theirs.err;

  EXPECT_EQ (headings (ours.out), headings (theirs.out));
  std::map<uint64_t, insn> a = vistra_insns (ours.out), b = llvm_insns (theirs.out);
  // With an empty peer listing the loop below would compare nothing and the test would pass.
  ASSERT_FALSE (b.empty ());
  for (const auto &[address, expected] : b)
    {
      // llvm-objdump prints <unknown> for words it cannot decode; vistra's own reading of such a
      // word is left unchecked.
      if (expected.mnemonic == "<unknown>")
        continue;
      // The loop goes over the peer's addresses, so each instruction llvm-objdump decodes must be
      // in vistra's listing, while additional vistra lines go unnoticed. find is used so that a
      // missing address is reported as such instead of being inserted as an empty instruction.
      auto found = a.find (address);
      ASSERT_NE (found, a.end ()) << std::hex << address;
      EXPECT_EQ (found->second.bytes, expected.bytes) << std::hex << address;
      EXPECT_EQ (found->second.mnemonic, expected.mnemonic) << std::hex << address;
      EXPECT_EQ (found->second.target, expected.target) << std::hex << address;
    }
}

// The fixtures take in 64-bit and 32-bit big-endian files and one little-endian object, for which
// the machine is named with -m.
INSTANTIATE_TEST_SUITE_P (
  Fixtures, VistraDisassemblyPeer,
  testing::Values (peer_case{"prog-64be.o", {}, {}}, peer_case{"prog-32be.o", {}, {}},
                   peer_case{"shapes-64be.o", {}, {}}, peer_case{"prog-64be", {}, {}},
                   peer_case{"libhelper-64be.so", {}, {}},
                   peer_case{"prog-64le.o", {"-m", "powerpc:common64"}, {}}));
}  // namespace

namespace
{
// A function, a zero run, a data object and two callers: the shapes the
// block and line rules are about.
const char blocks_source[] = R"(
	.text
	.globl f
	.type f,@function
f:
	addi 3,3,1
	.long 0,0,0
	.byte 0,0,0,0
	b 1f
1:	blr
	.size f,.-f
	.type tbl,@object
tbl:
	.ascii "ABCDEFGHIJKLMNOPQRST"
	.size tbl,20
	.type g,@function
g:
	bl f
	bl f+8
	blr
	.size g,.-g
	.globl g2
	.type g2,@function
g2:	blr
	.byte 0,0
)";

// Follows the object's path at the start of a listing. Tests that compare a whole listing put "\n"
// and the path before it.
const char blocks_heading[] = ":     file format elf64-powerpc-freebsd\n\n\nDisassembly of section .text:\n";

// Assembles blocks_source for each test. The addresses the tests rely on follow from it: f at 0
// with 16 zero bytes from 4 to 0x13, tbl's 20 bytes at 0x1c, g at 0x30 and g2 at 0x3c. Changing
// the source shifts them all.
class VistraDisassembly : public testing::Test
{
protected:
  void
  SetUp () override
  {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs vistra without an
    // object.
    ASSERT_TRUE (installed (llvm_tool ("llvm-mc")));
    object = assemble (dir, "blocks.o", blocks_source);
  }

  // The object goes last, after the options. It is read at the time of the call, so a test that
  // assigns another object to the member gets listings of that one.
  run_result
  vistra (std::vector<std::string> args)
  {
    args.push_back (object);
    return run_program ("vistra", args);
  }

  scratch_dir dir;
  std::string object;
};

TEST_F (VistraDisassembly, BlocksZeroRunsAndDataObjects)
{
  run_result r = vistra ({"-d"});
  ASSERT_EQ (r.status, 0) << r.err;
  // The zero run from 4 to 0x13 shrinks to one "..." line and the next address is 0x14; the two
  // zero bytes after g2 do the same. tbl, a data object, is dumped 16 bytes to a line with its
  // characters, so its 20 bytes take two lines. Both bl words hold displacement 0 until they are
  // relocated, which is why each seems to call itself.
  EXPECT_EQ (r.out, "\n" + object + blocks_heading
                      + "\n0000000000000000 <f>:\n"
                        "   0:\t38 63 00 01 \taddi    r3,r3,1\n"
                        "\t...\n"
                        "  14:\t48 00 00 04 \tb       18 <f+0x18>\n"
                        "  18:\t4e 80 00 20 \tblr\n"
                        "\n000000000000001c <tbl>:\n"
                        "  1c:\t41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     ABCDEFGHIJKLMNOP\n"
                        "  2c:\t51 52 53 54                                         QRST\n"
                        "\n0000000000000030 <g>:\n"
                        "  30:\t48 00 00 01 \tbl      30 <g>\n"
                        "  34:\t48 00 00 01 \tbl      34 <g+0x4>\n"
                        "  38:\t4e 80 00 20 \tblr\n"
                        "\n000000000000003c <g2>:\n"
                        "  3c:\t4e 80 00 20 \tblr\n"
                        "\t...\n");
}

TEST_F (VistraDisassembly, DisassembleAllPrintsDataAsInstructionsAndZeroesWithZ)
{
  // -D turns tbl into instructions of four bytes each, and -z prints zero words in full. -j keeps
  // other sections out, so that the search for "..." below looks at .text alone.
  run_result r = vistra ({"-D", "-z", "-j", ".text"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("   4:\t00 00 00 00 \t.long 0x0\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("  1c:\t41 42 43 44 \t"), std::string::npos) << r.out;
  EXPECT_EQ (r.out.find ("..."), std::string::npos) << r.out;
}

TEST_F (VistraDisassembly, RelocationsFollowTheirInstruction)
{
  // The stop address is exclusive: 0x30 to 0x3c covers g's three instructions and leaves out g2.
  // The relocations name the real callees, f and f+8, which the bl operands cannot show.
  run_result r = vistra ({"-dr", "--start-address=0x30", "--stop-address=0x3c"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "\n" + object + blocks_heading
                      + "\n0000000000000030 <g>:\n"
                        "  30:\t48 00 00 01 \tbl      30 <g>\n"
                        "\t\t\t30: R_PPC64_REL24\tf\n"
                        "  34:\t48 00 00 01 \tbl      34 <g+0x4>\n"
                        "\t\t\t34: R_PPC64_REL24\tf+0x8\n"
                        "  38:\t4e 80 00 20 \tblr\n");
  // -w keeps a relocation on its instruction's line.
  r = vistra ({"-drw", "--start-address=0x30", "--stop-address=0x34"});
  EXPECT_NE (r.out.find ("  30:\t48 00 00 01 \tbl      30 <g>\t30: R_PPC64_REL24\tf\n"), std::string::npos)
    << r.out;
}

TEST_F (VistraDisassembly, AddressWindowStartsInsideABlock)
{
  run_result r = vistra ({"-d", "--start-address=0x34", "--stop-address=0x38"});
  ASSERT_EQ (r.status, 0) << r.err;
  // The window opens four bytes into g, so the heading gives the offset, <g+0x4>, in place of the
  // bare symbol. One instruction fits before 0x38.
  EXPECT_EQ (r.out, "\n" + object + blocks_heading
                      + "\n0000000000000034 <g+0x4>:\n"
                        "  34:\t48 00 00 01 \tbl      34 <g+0x4>\n");
}

TEST_F (VistraDisassembly, DisassembleOneSymbol)
{
  // A function with a size stops at its end.
  run_result r = vistra ({"--disassemble=g"});
  ASSERT_EQ (r.status, 0) << r.err;
  // g's size is 12, so the listing ends before 0x30 + 12 = 0x3c, where g2 begins. The option
  // starts disassembly without -d.
  EXPECT_EQ (r.out, "\n" + object + blocks_heading
                      + "\n0000000000000030 <g>:\n"
                        "  30:\t48 00 00 01 \tbl      30 <g>\n"
                        "  34:\t48 00 00 01 \tbl      34 <g+0x4>\n"
                        "  38:\t4e 80 00 20 \tblr\n");
}

// Options and the line they should produce. The expected text starts and ends with a newline, so a
// search for it matches a whole line and stray columns on either side make it fail.
struct layout_case
{
  std::vector<std::string> options;
  std::string line;   // the line of the instruction at 0x38
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from VistraDisassembly.
class VistraDisassemblyLayout : public VistraDisassembly, public testing::WithParamInterface<layout_case>
{
};

TEST_P (VistraDisassemblyLayout, LineOfOneInstruction)
{
  std::vector<std::string> args = GetParam ().options;
  // The window holds only the blr at 0x38, four bytes long, so the options act on a single known
  // instruction.
  args.insert (args.end (), {"-d", "--start-address=0x38", "--stop-address=0x3c"});
  run_result r = vistra (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find (GetParam ().line), std::string::npos) << r.out;
}

// Two of the lines can be worked out. With a width of 8 the byte column is 8 * 3 = 24 characters,
// so the 12 of "4e 80 00 20 " are followed by 12 spaces. The file offset is 0x40 + 0x38 = 0x78, as
// .text starts right after the 64-byte ELF header.
INSTANTIATE_TEST_SUITE_P (
  Options, VistraDisassemblyLayout,
  testing::Values (layout_case{{"--no-show-raw-insn"}, "\n  38:\tblr\n"},
                   layout_case{{"--insn-width=8"}, "\n  38:\t4e 80 00 20             \tblr\n"},
                   layout_case{{"--no-addresses"}, "\n\t4e 80 00 20 \tblr\n"},
                   layout_case{{"--prefix-addresses"}, "\n0000000000000038 <g+0x8> blr\n"},
                   layout_case{{"--prefix-addresses", "--show-raw-insn"}, "\n0000000000000038 <g+0x8> 4e 80 00 20 \tblr\n"},
                   layout_case{{"-F"}, "\n0000000000000038 <g+0x8> (File Offset: 0x78):\n"},
                   layout_case{{"--disassembler-color=on"},
                               "\n  38:\t4e 80 00 20 \t\033[33mblr\033[0m\n"}));

TEST_F (VistraDisassembly, ColouredOperandsAndPlainHeadings)
{
  run_result r = vistra ({"-d", "--disassembler-color=on", "--start-address=0x30", "--stop-address=0x34"});
  ASSERT_EQ (r.status, 0) << r.err;
  // The heading is searched for without escape codes, so it has to stay plain while the mnemonic
  // and the symbol in the operand are coloured.
  EXPECT_NE (r.out.find ("\n0000000000000030 <g>:\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("\033[33mbl\033[0m"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("\033[32mg\033[0m"), std::string::npos) << r.out;
  // The extended mode picks the mnemonic's colour from the 256-colour palette (38;5;N) instead of
  // the basic codes.
  r = vistra ({"-d", "--disassembler-color=extended", "--start-address=0x30", "--stop-address=0x34"});
  EXPECT_NE (r.out.find ("\033[38;5;142mbl\033[0m"), std::string::npos) << r.out;
}

TEST (VistraDisassemblyPrefixed, EightByteInstructionsContinueOnASecondLine)
{
  ASSERT_TRUE (installed (llvm_tool ("llvm-mc")));
  scratch_dir dir;
  // pwr10 is needed for llvm-mc to accept the prefixed paddi. With register 0 as its base it is
  // shown as pli, and the low half of its second word, 0x03e8, is the 1000.
  std::string object = assemble (dir, "p.o", "\t.text\nh:\n\tpaddi 3, 0, 1000, 0\n\tblr\n",
                                 "powerpc64-unknown-freebsd14.4", {"-mcpu=pwr10"});
  run_result r = run_program ("vistra", {"-d", object});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("   0:\t06 00 00 00 \tpli     r3,1000\n   4:\t38 60 03 e8 \n   8:\t4e 80 00 20 \tblr\n"),
             std::string::npos)
    << r.out;
  // -w puts all eight bytes on one line and widens the byte column to match, so the 4-byte blr
  // after it is padded.
  r = run_program ("vistra", {"-dw", object});
  EXPECT_NE (r.out.find ("   0:\t06 00 00 00 38 60 03 e8 \tpli     r3,1000\n   8:\t4e 80 00 20             \tblr\n"),
             std::string::npos)
    << r.out;
}

// A section flagged SHF_PPC_VLE in a 32-bit file holds VLE code: its 16-bit
// forms decode there, and only there (the same words in a plain section
// are not VLE, whatever -M says).
TEST (VistraDisassemblyVle, FlaggedSectionsDecodeAsVle)
{
  run_result r = run_program ("vistra", {"-d", fixture ("vle-32be.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The addresses show the lengths decoded: two 16-bit se_blr at 0 and 2, then the 32-bit mflr at
  // 4.
  EXPECT_NE (r.out.find ("   0:\t00 04       \tse_blr\n   2:\t00 04       \tse_blr\n   4:\t7c 08 02 a6 \tmflr    r0\n"),
             std::string::npos)
    << r.out;
  r = run_program ("vistra", {"-d", "-M", "vle", fixture ("prog-32be.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("se_"), std::string::npos) << r.out;
}

TEST (VistraDisassemblyRelocs, EveryRelocationSitsUnderItsInstruction)
{
  // The offsets llvm-readelf lists for .rela.text, each under the
  // instruction that holds it.
  std::string listing = read_file (fixture ("prog-64be.o.relocs"));
  run_result r = run_program ("vistra", {"-dr", fixture ("prog-64be.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  std::istringstream in (listing);
  bool in_text = false;
  int seen = 0;
  for (std::string line; std::getline (in, line);)
    {
      // Each section title switches the state on or off. The quotes belong to the search, so a
      // title such as '.rela.text.x' does not count as .rela.text.
      if (line.rfind ("Relocation section '", 0) == 0)
        in_text = line.find ("'.rela.text'") != std::string::npos;
      std::istringstream fields (line);
      std::string offset, info, type;
      // Titles, column headings and blank lines lack a third field that starts with R_PPC64_ and
      // drop out here.
      if (!in_text || !(fields >> offset >> info >> type) || type.rfind ("R_PPC64_", 0) != 0)
        continue;
      // Reading the offset as a number and printing it again drops the leading zeroes:
      // 0000000000000030 becomes 30, as vistra writes it.
      uint64_t value = std::stoull (offset, nullptr, 16);
      char text[64];
      snprintf (text, sizeof text, "\t\t\t%lx: %s\t", static_cast<unsigned long> (value), type.c_str ());
      EXPECT_NE (r.out.find (text), std::string::npos) << text;
      seen++;
    }
  // Guards against a listing in which no relocation was recognised, for which the loop would check
  // nothing.
  EXPECT_GT (seen, 5);
}
}  // namespace

namespace
{
// A function whose statements sit on chosen lines of another file, so that
// the source display moves forward a little, back, and far forward.
class VistraSourceLines : public testing::Test
{
protected:
  void
  SetUp () override
  {
    ASSERT_TRUE (installed (llvm_tool ("clang")));
    std::string text;
    // The file has 31 lines, each naming its own number except the last, so the expected output
    // shows directly which lines were picked.
    for (int i = 1; i <= 30; i++)
      text += "line " + std::to_string (i) + "\n";
    // The last line has no newline and is still shown.
    text += "tail without newline";
    mkdir (dir.file ("a").c_str (), 0755);
    mkdir (dir.file ("a/b").c_str (), 0755);
    source = dir.file ("a/b/src.c");
    write_file (source, text);
    // A #line directive numbers the line after it, so each statement in m.c is recorded as coming
    // from the chosen line of src.c. The order 10, 13, 11, 29, 31 gives the moves the tests look
    // for.
    auto at = [&] (int line) { return "#line " + std::to_string (line) + " \"" + source + "\"\n"; };
    write_file (dir.file ("m.c"), "int g;\nvoid f (void)\n{\n" + at (10) + "  g = 1;\n" + at (13) + "  g = 2;\n"
                                    + at (11) + "  g = 3;\n" + at (29) + "  g = 4;\n" + at (31) + "}\n");
    object = dir.file ("m.o");
    // The source must not be newer than the object.
    run_result r = run_program (llvm_tool ("clang"), {"--target=powerpc64-unknown-freebsd14.4", "-O0", "-g", "-c",
                                                 dir.file ("m.c"), "-o", object});
    ASSERT_EQ (r.status, 0) << r.err;
  }

  scratch_dir dir;
  std::string source;
  std::string object;
};

// Returns the text from the first FROM, which is included, up to the next TO, which is not.
// Without FROM the result is empty; without TO it runs to the end.
std::string
between (const std::string &text, const std::string &from, const std::string &to)
{
  size_t start = text.find (from);
  if (start == std::string::npos)
    return "";
  size_t end = text.find (to, start);
  return text.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F (VistraSourceLines, SourceContextMovesWithTheLines)
{
  run_result r = run_program ("vistra", {"-S", "-l", object});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (between (r.out, source + ":10\n", "   8:"),
             source + ":10\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n");
  EXPECT_EQ (between (r.out, source + ":13\n", "  18:"), source + ":13\nline 11\nline 12\nline 13\n");
  EXPECT_EQ (between (r.out, source + ":11\n", "  28:"), source + ":11\nline 11\n");
  EXPECT_EQ (between (r.out, source + ":29\n", "  38:"),
             source + ":29\nline 24\nline 25\nline 26\nline 27\nline 28\nline 29\n");
  EXPECT_EQ (between (r.out, source + ":31\n", "  48:"), source + ":31\nline 30\ntail without newline\n");
  EXPECT_NE (r.out.find ("<f>:\nf():\n"), std::string::npos) << r.out;
}

TEST_F (VistraSourceLines, FileStartContextAndComment)
{
  run_result r = run_program ("vistra", {"--source-comment=// ", "--file-start-context", object});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("// line 1\n// line 2\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("// line 10\n   8:"), std::string::npos) << r.out;
}

TEST_F (VistraSourceLines, PrefixStripAndSearchDirectories)
{
  // The prefix replaces all directories of the scratch path, keeping a/b.
  int levels = 0;
  // Counts the slashes after the first, so /tmp/x gives 1. Adding 1 below yields the number of
  // directories, 2, and stripping those from /tmp/x/a/b/src.c leaves a/b/src.c to go under the new
  // prefix.
  for (size_t i = 1; i < dir.path ().size (); i++)
    levels += dir.path ()[i] == '/';
  std::string moved = dir.file ("moved");
  mkdir (moved.c_str (), 0755);
  mkdir ((moved + "/a").c_str (), 0755);
  mkdir ((moved + "/a/b").c_str (), 0755);
  write_file (moved + "/a/b/src.c", "moved 1\nmoved 2\nmoved 3\nmoved 4\nmoved 5\nmoved 6\nmoved 7\nmoved 8\n"
                                    "moved 9\nmoved 10\n");
  // The original source still exists at this point, so the "moved" text proves that the prefixed
  // path was the one read.
  run_result r = run_program ("vistra", {"-S", "--prefix=" + moved + "/", "--prefix-strip=" + std::to_string (levels + 1),
                                         object});
  EXPECT_NE (r.out.find ("moved 10\n   8:"), std::string::npos) << r.out;

  // A file that is not where the line table says is found by its last
  // component in an -I directory.
  unlink (source.c_str ());
  std::string elsewhere = dir.file ("elsewhere");
  mkdir (elsewhere.c_str (), 0755);
  write_file (elsewhere + "/src.c", "other 1\nother 2\nother 3\nother 4\nother 5\nother 6\nother 7\nother 8\n"
                                    "other 9\nother 10\nother 11\nother 12\nother 13\n");
  r = run_program ("vistra", {"-S", "-I", elsewhere, object});
  EXPECT_NE (r.out.find ("other 10\n   8:"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("other 13\n  18:"), std::string::npos) << r.out;
}

TEST_F (VistraSourceLines, NewerSourceWarnsAndDevicesAreNotRead)
{
  // Leaves the access time alone and sets the modification time 1000 seconds ahead, well beyond
  // the object's, whatever the resolution of the file system's clock.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time (nullptr) + 1000, 0}};
  utimensat (AT_FDCWD, source.c_str (), times, 0);
  run_result r = run_program ("vistra", {"-S", object});
  EXPECT_NE (r.err.find ("Warning: source file " + source + " is more recent than object file\n"),
             std::string::npos)
    << r.err;
  // A line table naming a directory (or a device) shows no source.
  unlink (source.c_str ());
  mkdir (source.c_str (), 0755);
  r = run_program ("vistra", {"-S", object});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.find ("line 10"), std::string::npos);
}

// The line of each is_stmt row of llvm-dwarfdump --debug-line.
std::map<uint64_t, unsigned>
statement_rows (const std::string &listing)
{
  std::map<uint64_t, unsigned> rows;
  std::set<uint64_t> repeated;
  std::istringstream in (listing);
  for (std::string line; std::getline (in, line);)
    {
      // An end_sequence row marks the address after the last instruction, so it has no instruction
      // to compare with.
      if (line.rfind ("0x", 0) != 0 || line.find ("is_stmt") == std::string::npos
          || line.find ("end_sequence") != std::string::npos)
        continue;
      std::istringstream fields (line);
      std::string address;
      unsigned number;
      fields >> address >> number;
      uint64_t value = std::stoull (address, nullptr, 16);
      // An address with several rows has no single expected line and is left out. It is erased
      // only after the loop, since erasing it here would let a third row for that address put it
      // back.
      if (rows.count (value))
        repeated.insert (value);
      rows[value] = number;
    }
  for (uint64_t value : repeated)
    rows.erase (value);
  return rows;
}

TEST (VistraLineNumbers, LinesMatchTheStatementRows)
{
  ASSERT_TRUE (installed (llvm_tool ("llvm-dwarfdump")));
  run_result dump = run_program (llvm_tool ("llvm-dwarfdump"), {"--debug-line", fixture ("prog-g-64be.o")});
  std::map<uint64_t, unsigned> rows = statement_rows (dump.out);
  // Makes sure enough rows survived the filtering for the comparison to mean something.
  ASSERT_GE (rows.size (), 3u);
  run_result r = run_program ("vistra", {"-d", "-l", fixture ("prog-g-64be.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The line shown last before each instruction.
  std::map<uint64_t, unsigned> shown;
  static const char *const file_line = "^.*prog\\.c:([0-9]+)$";
  static const char *const instruction = "^ *([0-9a-f]+):\t.*$";
  std::istringstream in (r.out);
  unsigned current = 0;
  for (std::string line; std::getline (in, line);)
    {
      regex_found m;
      // A file line sets the number that holds for the instructions after it, until the next such
      // line.
      if (regex_whole (line, file_line, &m))
        current = std::stoul (m[1]);
      else if (regex_whole (line, instruction, &m))
        shown[std::stoull (m[1], nullptr, 16)] = current;
    }
  // An address vistra did not list reads as 0 here, because the map creates the entry.
  for (const auto &[address, number] : rows)
    EXPECT_EQ (shown[address], number) << std::hex << address;
  EXPECT_NE (r.out.find ("<bump>:\nbump():\n"), std::string::npos);
}
}  // namespace

namespace
{
TEST_F (VistraDisassembly, PowerPcBranchesDrawNoJumpColumns)
{
  // The PowerPC printer marks no branches, so drawing adds nothing.
  run_result plain = vistra ({"-d"});
  run_result drawn = vistra ({"-d", "--visualize-jumps=extended-color"});
  EXPECT_EQ (drawn.status, 0);
  EXPECT_EQ (drawn.out, plain.out);
}

TEST_F (VistraDisassembly, ShowAllSymbolsNamesEveryValidSymbol)
{
  // Replaces the object made by SetUp. The nop puts a and b together at 4, away from c at 0, so
  // two names share one address.
  object = assemble (dir, "two.o", "\t.text\n\t.globl a\n\t.globl b\n\t.type a,@function\n"
                                   "c:\n\tnop\na:\nb:\n\tbl a\n\tblr\n");
  run_result r = vistra ({"-d", "--show-all-symbols"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("\n0000000000000004 <a>:\n0000000000000004 <b>:\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("bl      4 <a>,\n\t<b>\n"), std::string::npos) << r.out;
  r = vistra ({"-d", "--show-all-symbols", "-w"});
  EXPECT_NE (r.out.find ("bl      4 <a>, <b>\n"), std::string::npos) << r.out;
  // Without the option only a, the one marked as a function, heads the block, and the instruction
  // follows it directly.
  r = vistra ({"-d"});
  EXPECT_NE (r.out.find ("\n0000000000000004 <a>:\n   4:"), std::string::npos) << r.out;
}

TEST_F (VistraDisassembly, BranchIntoASectionWithoutSymbols)
{
  // The only defined symbol lies in another section; a relocatable file
  // names addresses only by symbols of their own section.
  object = assemble (dir, "bare.o", "\t.section .text.bare,\"ax\",@progbits\n\tb .+8\n\tnop\n\tblr\n"
                                    "\t.data\nd:\t.long ext\n");
  run_result r = vistra ({"-d"});
  ASSERT_EQ (r.status, 0) << r.err;
  // The word 48 00 00 08 at address 0 jumps 8 bytes ahead. With no symbol in the section, both the
  // heading and the target are named after the section itself, not after d, which lies at 0 in
  // .data.
  EXPECT_NE (r.out.find ("\n0000000000000000 <.text.bare>:\n   0:\t48 00 00 08 \tb       8 <.text.bare+0x8>\n"),
             std::string::npos)
    << r.out;
}
}  // namespace

namespace
{
TEST (VistraDisassemblySynthetic, PltStubsAreNamedBySyntheticSymbols)
{
  ASSERT_TRUE (installed ({llvm_tool ("clang"), llvm_tool ("ld.lld")}));
  scratch_dir dir;
  // ext stays undefined in the shared library, so the call has to go through the PLT, and that
  // makes the linker create the stubs looked for below.
  write_file (dir.file ("sh.c"), "extern int ext (int);\nint call (int x) { return ext (x) + 1; }\n");
  run_result r = run_program (llvm_tool ("clang"), {"--target=powerpc64-unknown-freebsd14.4", "-O1", "-fPIC", "-c",
                                               dir.file ("sh.c"), "-o", dir.file ("sh.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  r = run_program (llvm_tool ("ld.lld"), {"-shared", dir.file ("sh.o"), "-o", dir.file ("libsh.so")});
  ASSERT_EQ (r.status, 0) << r.err;
  r = run_program ("vistra", {"-d", dir.file ("libsh.so")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The call stub, the lazy resolver and the PLT entry each head a block,
  // and the entry branches to the resolver by name.
  EXPECT_TRUE (regex_find (r.out, "\tbl      [0-9a-f]+ <__plt_ext>\n")) << r.out;
  EXPECT_TRUE (regex_find (r.out, "\n[0-9a-f]{16} <__glink_PLTresolve>:\n")) << r.out;
  // The branch word 4b ff ff c4 holds the displacement -0x3c, so the resolver starts 60 bytes
  // before this entry. Changing the expected bytes means the linker's layout has changed.
  EXPECT_TRUE (regex_find (r.out, "\n[0-9a-f]{16} <ext@plt>:\n +[0-9a-f]+:\t4b ff ff c4 \tb       [0-9a-f]+ <__glink_PLTresolve>\n"))
    << r.out;
}
}  // namespace

namespace
{
TEST (VistraDisassemblyDynamicRelocs, DynamicRelocationsFollowTheirBytesWithR)
{
  ASSERT_TRUE (installed ({llvm_tool ("llvm-mc"), llvm_tool ("ld.lld")}));
  scratch_dir dir;
  // The .quad puts the address of an undefined symbol into .text itself. A shared library can hold
  // that only as a dynamic relocation in a read-only section, which ld.lld refuses unless given -z
  // notext.
  std::string object = assemble (dir, "tr.o", "\t.text\n\t.globl f\n\t.type f,@function\nf:\n\tblr\n"
                                              "\t.p2align 3\n\t.quad ext\n");
  run_result r = run_program (llvm_tool ("ld.lld"), {"-shared", "-z", "notext", object, "-o", dir.file ("libtr.so")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The word the loader patches is a zero run; its relocation follows it.
  r = run_program ("vistra", {"-dR", dir.file ("libtr.so")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The end of the pattern is a tab and then the symbol name ext.
  EXPECT_TRUE (regex_find (r.out, "\t\\.\\.\\.\n\t\t\t[0-9a-f]+: R_PPC64_ADDR64\text\n")) << r.out;
  // With plain -d the same file must not mention the relocation, which ties it to -R.
  r = run_program ("vistra", {"-d", dir.file ("libtr.so")});
  EXPECT_EQ (r.out.find ("R_PPC64_ADDR64"), std::string::npos) << r.out;
}
}  // namespace
