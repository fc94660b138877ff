// tracel end to end: function, file, line and inlined callers of clang-built
// PowerPC objects and ld.lld executables (fixtures/make-fixtures.sh), compared
// with what llvm-symbolizer said of the same addresses; the options, the
// symbol expressions, standard input, and damaged DWARF.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "regex-text.h"
#include "run.h"

namespace
{
const std::string fixtures = FIXTURE_DIR;

run_result
tracel (const std::vector<std::string> &args, const std::string &input = "")
{
  run_options options;
  options.cwd = fixtures;
  options.input = input;
  options.env = {{"LC_ALL", "C"}, {"COLUMNS", ""}};
  return run_program ("tracel", args, options);
}

std::vector<std::string>
split (const std::string &text, const std::string &separator)
{
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = text.find (separator, at)) != std::string::npos; at = next + separator.size ())
    parts.push_back (text.substr (at, next - at));
  if (at < text.size ())
    parts.push_back (text.substr (at));
  return parts;
}

// llvm-symbolizer's answer for one address as tracel -f -i prints it: the
// column dropped, line 0 of a known file shown as "?".
std::vector<std::string>
expected_frames (const std::string &block)
{
  std::vector<std::string> lines = split (block, "\n"), frames;
  static const char *const location = "(.*):([0-9]+):[0-9]+";
  for (size_t i = 0; i + 1 < lines.size (); i += 2)
    {
      regex_found m;
      EXPECT_TRUE (regex_whole (lines[i + 1], location, &m)) << lines[i + 1];
      std::string file = m[1], line = m[2];
      frames.push_back (lines[i]);
      frames.push_back (file + ":" + (line == "0" && file != "??" ? "?" : line));
    }
  return frames;
}

class TracelAgreesWithLlvmSymbolizer : public testing::TestWithParam<const char *>
{
};

// Every function start and every line-table address of each fixture.
TEST_P (TracelAgreesWithLlvmSymbolizer, FunctionsFilesLinesAndInlineChains)
{
  const std::string name = GetParam ();
  std::istringstream addresses (read_file (fixtures + "/" + name + ".addr"));
  std::vector<std::string> args = { "-a", "-C", "-f", "-i", "-e", name };
  for (std::string address; addresses >> address;)
    args.push_back (address);
  std::vector<std::string> expected = split (read_file (fixtures + "/" + name + ".sym"), "\n\n");
  ASSERT_EQ (expected.size () + 6, args.size ());

  run_result r = tracel (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::vector<std::string>> answers;
  for (const std::string &line : split (r.out, "\n"))
    if (line.rfind ("0x", 0) == 0 && line.find (':') == std::string::npos)
      answers.emplace_back ();
    else if (!answers.empty ())
      answers.back ().push_back (regex_replace_all (line, " \\(discriminator [0-9]+\\)", ""));
  ASSERT_EQ (answers.size (), expected.size ());
  for (size_t i = 0; i < expected.size (); i++)
    {
      std::vector<std::string> frames = expected_frames (expected[i]);
      // Past the end of the last line sequence DWARF knows nothing; the
      // symbol table may still name the function before it, without a line.
      if (frames == std::vector<std::string>{ "??", "??:0" } && answers[i].size () == 2
          && answers[i][1].ends_with (":?"))
        continue;
      EXPECT_EQ (answers[i], frames) << name << " at " << args[i + 6];
    }
}

INSTANTIATE_TEST_SUITE_P (Fixtures, TracelAgreesWithLlvmSymbolizer,
                          testing::Values ("lines-be64-O0-v4", "lines-be64-O0-v4.o", "lines-be64-O2-v2",
                                           "lines-be64-O2-v2.o", "lines-be64-O2-v5", "lines-be64-O2-v5.o",
                                           "lines-be64-O2-v4-fs", "lines-be32-O0-v4", "lines-be32-O0-v4.o",
                                           "lines-be32-O2-v5", "lines-be32-O2-v5.o", "lines-le64-O0-v4",
                                           "lines-le64-O2-v5", "cxx-be64-O2.o"),
                          [] (const testing::TestParamInfo<const char *> &info) {
                            std::string name = info.param;
                            for (char &c : name)
                              if (!isalnum ((unsigned char) c))
                                c = '_';
                            return name;
                          });

TEST (TracelOutput, PrettyPrintedInlineChain)
{
  run_result r = tracel ({ "-f", "-i", "-p", "-e", "lines-be64-O2-v5", "0x10010288" });
  EXPECT_EQ (r.out, "square at /src/lines.c:10\n"
                    " (inlined by) sum_squares at /src/lines.c:16\n"
                    " (inlined by) use at /src/lines.c:22\n");
  // Without -i only the innermost function answers.
  r = tracel ({ "-f", "-e", "lines-be64-O2-v5", "0x10010288" });
  EXPECT_EQ (r.out, "square\n/src/lines.c:10\n");
}

// Symbol expressions, base names, 32-bit addresses with -a -p, and a
// demangled name found through the symbol table.
TEST (TracelOutput, SymbolExpressionsAndAddresses)
{
  run_result r = tracel ({ "-a", "-p", "-f", "-s", "-e", "lines-be32-O2-v5", "main", "use+4", "f00+4" });
  EXPECT_EQ (r.out, "0x10010198: main at lines.c:28\n"
                    "0x10010168: use at lines.c:23\n"
                    "0x00000000: ?? ??:0\n");
  // "deadbeef" is a number; an address outside every section is unknown.
  r = tracel ({ "-f", "-e", "lines-be32-O2-v5", "deadbeef" });
  EXPECT_EQ (r.out, "??\n??:0\n");
}

TEST (TracelOutput, SectionOffsetsAndStandardInput)
{
  // With -j the address is an offset into the section.
  run_result r = tracel ({ "-j", ".text", "-f", "-e", "lines-be64-O2-v5.o", "8" });
  EXPECT_EQ (r.out, "use\n/src/lines.c:22\n");
  // Lines longer than 99 characters come in pieces; each piece is an address.
  r = tracel ({ "-e", "lines-be64-O2-v5" }, "0x100102c4\n10010278\n" + std::string (120, ' ') + "\n");
  EXPECT_EQ (r.out, "/src/lines.c:28\n/src/lines.c:21\n??:0\n??:0\n");
}

TEST (TracelOutput, Refusals)
{
  scratch_dir dir;
  write_file (dir.file ("lib.a"), "!<arch>\n");
  run_result r = tracel ({ "-e", dir.file ("lib.a"), "0" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (dir.file ("lib.a") + ": cannot get addresses from archive"), std::string::npos) << r.err;

  r = tracel ({ "-j", ".nothing", "-e", "lines-be64-O2-v5", "0" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("lines-be64-O2-v5: cannot find section .nothing"), std::string::npos) << r.err;

  r = tracel ({ "-e", dir.file ("missing"), "0" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");

  r = tracel ({ "--demangle=klingon", "-e", "lines-be64-O2-v5", "0" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("unknown demangling style `klingon'"), std::string::npos) << r.err;
}

// The byte offset of section NAME in the 64-bit big-endian ELF file BYTES.
uint64_t
be (const std::string &bytes, size_t at, int size)
{
  uint64_t value = 0;
  for (int i = 0; i < size; i++)
    value = value << 8 | (unsigned char) bytes.at (at + i);
  return value;
}

size_t
section_offset (const std::string &bytes, const std::string &name)
{
  uint64_t shoff = be (bytes, 0x28, 8);
  unsigned entsize = be (bytes, 0x3a, 2), count = be (bytes, 0x3c, 2), strndx = be (bytes, 0x3e, 2);
  uint64_t strings = be (bytes, shoff + strndx * entsize + 0x18, 8);
  for (unsigned i = 0; i < count; i++)
    {
      size_t header = shoff + i * entsize;
      if (bytes.c_str () + strings + be (bytes, header, 4) == name)
        return be (bytes, header + 0x18, 8);
    }
  ADD_FAILURE () << "no section " << name;
  return 0;
}

struct damage
{
  const char *what;
  const char *file;
  void (*patch) (std::string &bytes);
  const char *message;   // expected on standard error, or null
  const char *address;
  const char *answer;    // tracel -f -i for the address after the damage
};

// Each damage leaves the program running and answering what it still can;
// the intact files answer these addresses from DWARF.
TEST (TracelDamagedDwarf, FewerAnswersNeverACrash)
{
  const damage cases[] = {
    { "address size 1 in the first unit", "lines-be64-O2-v5",
      [] (std::string &b) { b[section_offset (b, ".debug_info") + 7] = 1; },
      "DWARF error: found address size '1', this reader can only handle address sizes '2', '4' and '8'",
      "0x10010288", "use\nlines.c:?\n" },
    { "range list without its end", "lines-be64-O2-v5",
      [] (std::string &b) {
        size_t at = section_offset (b, ".debug_rnglists") + 0x26;
        ASSERT_EQ (b[at], 0);  // DW_RLE_end_of_list
        b[at] = 4;             // DW_RLE_offset_pair, running off the end
      },
      nullptr, "0x100102dc", "main\nlines.c:?\n" },
    { "second unit cut short", "lines-be64-O2-v5",
      [] (std::string &b) {
        size_t info = section_offset (b, ".debug_info");
        size_t second = info + 4 + be (b, info, 4);
        uint32_t length = be (b, second, 4) / 2;
        for (int i = 0; i < 4; i++)
          b[second + i] = (char) (length >> (24 - 8 * i));
      },
      nullptr, "0x10010288", "use\nlines.c:?\n" },
    { "specification naming its own DIE", "cxx-be64-O2.o",
      [] (std::string &b) {
        // The abstract instance of point::norm at unit offset 0x78: abbrev
        // code, then DW_AT_specification as a 4-byte unit offset.
        size_t at = section_offset (b, ".debug_info") + 0x79;
        ASSERT_EQ (be (b, at, 4), 0x50u);
        b[at + 3] = 0x78;
      },
      "DWARF error: abstract instance recursion detected", "0x4", "entry\ncxx.cc:?\n" },
  };
  scratch_dir dir;
  for (const damage &c : cases)
    {
      std::string bytes = read_file (fixtures + "/" + c.file);
      c.patch (bytes);
      std::string path = dir.file (c.file);
      write_file (path, bytes);
      run_result intact = tracel ({ "-f", "-i", "-e", c.file, c.address });
      run_result r = tracel ({ "-f", "-i", "-e", path, c.address });
      EXPECT_EQ (r.status, 0) << c.what << "\n" << r.err;
      EXPECT_NE (intact.out, r.out) << c.what;
      EXPECT_EQ (r.out, c.answer) << c.what;
      if (c.message != nullptr)
        {
          EXPECT_NE (r.err.find (c.message), std::string::npos) << c.what << "\n" << r.err;
        }
    }
}
}
