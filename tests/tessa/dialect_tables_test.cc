// Every mnemonic of every dialect: fixtures/dialects/WORD.txt holds, for the
// mnemonic table that -mWORD builds, one instruction per mnemonic with the
// word llvm-mc makes of it (for the matching LLVM CPU, where llvm-mc knows
// the mnemonic) and the opcode table's word for the same operand values
// (made by fixtures/make-dialect-tables.py). The assembler must make
// llvm-mc's word where there is one, apart from the differences named
// below, and the table's word elsewhere: VLE, SPE2, LSP, POWER and the 4xx
// families, which LLVM does not know.

#include "peer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

struct table_line
{
  std::string llvm_word;  // "-" when llvm-mc does not take the text
  std::string table_word;
  std::string text;
};

std::vector<table_line>
read_table (const std::string &word)
{
  std::string path = FIXTURE_DIR;
  path += "/dialects/";
  path += word;
  path += ".txt";
  std::ifstream in (path);
  std::vector<table_line> lines;
  std::string line;
  while (std::getline (in, line))
    {
      if (line.empty () || line[0] == '#')
        continue;
      std::istringstream fields (line);
      table_line l;
      std::getline (fields, l.llvm_word, '\t');
      std::getline (fields, l.table_word, '\t');
      std::getline (fields, l.text);
      lines.push_back (l);
    }
  return lines;
}

std::string
mnemonic_of (const std::string &text)
{
  return text.substr (0, text.find (' '));
}

// Where the assembler rightly differs from llvm-mc, the table's word holds.
bool
llvm_differs (const std::string &mnemonic, bool y_hints, bool book_e)
{
  // Book E: DEAR, ESR and TCR at their Book E numbers (61, 62, 340; LLVM
  // uses the 40x ones in every CPU), SPRG4-7 written through 276-279 (LLVM
  // writes the read-only 260-263), eieio as mbar 1, and on the e500 lwsync as
  // msync.
  static const char *const book_e_names[] = {"mfdear", "mtdear", "mfesr", "mtesr", "mftcr", "mttcr",
                                             "mtsprg4", "mtsprg5", "mtsprg6", "mtsprg7", "eieio", "lwsync"};
  if (book_e)
    for (const char *m : book_e_names)
      if (mnemonic == m)
        return true;
  // Without POWER4 a branch hint is the y bit of BO, with its sense flipped
  // for backward branches; LLVM always writes the at bits.
  if (y_hints && (mnemonic.back () == '+' || mnemonic.back () == '-'))
    return true;
  // Before POWER4 the time base is read with mftb's own extended opcode
  // (371); LLVM always writes the mfspr form.
  if (y_hints && mnemonic.rfind ("mftb", 0) == 0)
    return true;
  // bc with a hint: LLVM puts the at bits where a condition branch has them
  // even when BO tests only the counter (BO 16), where they belong in bits 1
  // and 4 of BO.
  static const char *const counter_hints[] = {"bc-", "bc+", "bcl-", "bcl+", "bca-", "bca+", "bcla-", "bcla+"};
  for (const char *m : counter_hints)
    if (mnemonic == m)
      return true;
  // LLVM 14 encodes evfscfui with extended opcode 650 (the SPE manual gives
  // 656) and icblq. without its record bit; under -many the first waitimpl
  // is the e500mc form (extended opcode 62), LLVM knows the ISA 3.0 one.
  return mnemonic == "evfscfui" || mnemonic == "icblq." || (book_e && mnemonic == "waitimpl");
}

// Load/store multiple and string forms, which little-endian code cannot use.
bool
big_endian_only (uint32_t word)
{
  unsigned primary = word >> 26, xo = (word >> 1) & 0x3ff;
  return primary == 46 || primary == 47
         || (primary == 31 && (xo == 533 || xo == 597 || xo == 661 || xo == 725));
}

struct dialect_run
{
  const char *word;
  std::vector<std::string> options;
  bool little;
  bool y_hints;  // the dialect lacks POWER4
  bool book_e;   // Book E's names come first (-mbooke, -me500, -many)
};

// The bytes of WORD_HEX as the assembler writes them: 32-bit words in the
// run's byte order, a prefixed instruction prefix word first.
std::string
bytes_of (const std::string &word_hex, bool little)
{
  std::string bytes;
  for (size_t i = 0; i + 8 <= word_hex.size () || i + 4 == word_hex.size (); i += 8)
    {
      std::string part = word_hex.substr (i, 8);
      uint32_t value = uint32_t (std::stoul (part, nullptr, 16));
      size_t n = part.size () / 2;
      for (size_t k = 0; k < n; k++)
        bytes += char (value >> (8 * (little ? k : n - 1 - k)));
    }
  return bytes;
}

std::string
hex_of (const std::string &bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes)
    out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The runs cover 64- and 32-bit output and both byte orders where the
// default target has them (its 32-bit format is big-endian only).
const dialect_run dialect_runs[] = {
  {"power10", {"-a64", "-mbig"}, false, false, false},
  {"power10", {"-a64", "-mlittle"}, true, false, false},
  {"power10", {"-a32", "-mbig"}, false, false, false},
  {"power9", {"-a64", "-mbig"}, false, false, false},
  {"power9", {"-a64", "-mlittle"}, true, false, false},
  {"power8", {"-a64", "-mbig"}, false, false, false},
  {"power8", {"-a64", "-mlittle"}, true, false, false},
  {"altivec", {"-a64", "-mbig"}, false, true, false},
  {"altivec", {"-a32", "-mbig"}, false, true, false},
  {"vsx", {"-a64", "-mbig"}, false, true, false},
  {"vsx", {"-a64", "-mlittle"}, true, true, false},
  {"booke", {"-a32", "-mbig"}, false, true, true},
  {"e500", {"-a32", "-mbig"}, false, true, true},
  {"spe", {"-a32", "-mbig"}, false, true, false},
  {"spe2", {"-a32", "-mbig"}, false, true, false},
  {"vle", {"-a32", "-mbig"}, false, true, false},
  {"any", {"-a64", "-mbig"}, false, true, true},
  {"any", {"-a32", "-mbig"}, false, true, true},
  {"any", {"-a64", "-mlittle"}, true, true, true},
};

} // namespace

class tessa_dialects : public ::testing::TestWithParam<dialect_run>
{
};

TEST_P (tessa_dialects, every_mnemonic_makes_its_word)
{
  const dialect_run &run = GetParam ();
  std::vector<table_line> lines = read_table (run.word);
  ASSERT_GT (lines.size (), 500u) << run.word;
  std::string label = std::string ("-m") + run.word + " " + run.options[0] + " " + run.options[1];
  SCOPED_TRACE (label);
  // One statement a line; a prefixed instruction starts on an 8-byte
  // boundary, so that none is moved off a 64-byte one.
  std::string source, expected;
  std::vector<std::pair<size_t, const table_line *>> places;
  size_t offset = 0, llvm_checked = 0;
  for (const table_line &l : lines)
    {
      const std::string &word = l.table_word;
      // The 16-bit VLE forms are 16-bit only under -mvle.
      if (word.size () == 4 && std::string (run.word) != "vle")
        continue;
      if (run.little && word.size () == 8 && big_endian_only (uint32_t (std::stoul (word, nullptr, 16))))
        continue;
      if (word.size () == 16 && offset % 8)
        {
          source += " .p2align 3\n";
          expected += bytes_of ("60000000", run.little);
          offset += 4;
        }
      bool use_llvm = l.llvm_word != "-" && !llvm_differs (mnemonic_of (l.text), run.y_hints, run.book_e);
      llvm_checked += use_llvm;
      source += " " + l.text + "\n";
      places.emplace_back (offset, &l);
      std::string bytes = bytes_of (use_llvm ? l.llvm_word : word, run.little);
      expected += bytes;
      offset += bytes.size ();
    }
  if (std::string (run.word) != "vle")
    {
      EXPECT_GT (llvm_checked * 5, places.size () * 2) << "llvm-mc words cover much of the table";
    }

  scratch_dir dir;
  write_file (dir.file ("d.s"), source);
  std::vector<std::string> args = run.options;
  args.insert (args.end (), {std::string ("-m") + run.word, "-o", "d.o", "d.s"});
  run_result r = tessa (args, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err.substr (0, 2000);
  EXPECT_EQ (r.err, "");
  run_result dumped = run_program ("/usr/bin/llvm-objcopy",
                                   {"-O", "binary", "--only-section=.text", dir.file ("d.o"), dir.file ("t.bin")});
  ASSERT_EQ (dumped.status, 0) << dumped.err;
  std::string got = read_file (dir.file ("t.bin"));
  ASSERT_EQ (got.size (), expected.size ());
  int reported = 0;
  for (auto [at, l] : places)
    {
      size_t n = l->table_word.size () / 2;
      if (got.compare (at, n, expected, at, n) != 0 && reported++ < 400)
        ADD_FAILURE () << label << ": " << l->text << ": " << hex_of (got.substr (at, n)) << ", expected "
                       << hex_of (expected.substr (at, n)) << " (llvm-mc " << l->llvm_word << ", table "
                       << l->table_word << ")";
    }
}

INSTANTIATE_TEST_SUITE_P (all, tessa_dialects, ::testing::ValuesIn (dialect_runs),
                          [] (const ::testing::TestParamInfo<dialect_run> &info) {
                            const dialect_run &r = info.param;
                            return std::string (r.word) + "_" + r.options[0].substr (1) + (r.little ? "_le" : "_be");
                          });
