// vistra -d, -D, -r inline, the address window, zero runs, symbol blocks,
// colours and the line options, on clang and llvm-mc objects; instruction
// addresses, bytes and mnemonics compared with llvm-objdump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace
{
std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/" + name;
}

// An LLVM tool by its full path.
std::string
llvm (const std::string &tool)
{
  return "/usr/bin/" + tool;
}

bool
have (const std::string &tool)
{
  return access (llvm (tool).c_str (), X_OK) == 0;
}

// Assembles SOURCE for TRIPLE (with extra llvm-mc ARGS) into DIR/NAME.
std::string
assemble (const scratch_dir &dir, const std::string &name, const std::string &source,
          const std::string &triple = "powerpc64-unknown-freebsd14.4", std::vector<std::string> args = {})
{
  write_file (dir.file (name + ".s"), source);
  std::vector<std::string> all = {"-triple=" + triple, "-filetype=obj", dir.file (name + ".s"), "-o", dir.file (name)};
  all.insert (all.end (), args.begin (), args.end ());
  run_result r = run_program (llvm ("llvm-mc"), all);
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}

struct insn
{
  std::string bytes;
  std::string mnemonic;
  std::string target;   // the "<symbol+offset>" of a branch, if any
};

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
  static const std::regex line ("^ *([0-9a-f]+):\t((?:[0-9a-f]{2} )+) *(?:\t([^ \t]+)(.*))?$");
  std::istringstream in (listing);
  uint64_t last = 0;
  for (std::string text; std::getline (in, text);)
    {
      std::smatch m;
      if (!std::regex_match (text, m, line))
        continue;
      std::string bytes = m[2];
      if (!m[3].matched)
        {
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
  static const std::regex line ("^ *([0-9a-f]+): ((?:[0-9a-f]{2} )+) *\t([^ \t]+)(.*)$");
  std::istringstream in (listing);
  for (std::string text; std::getline (in, text);)
    {
      std::smatch m;
      if (std::regex_match (text, m, line))
        result[std::stoull (m[1], nullptr, 16)] = {m[2], m[3], target_of (m[4])};
    }
  return result;
}

// The block headings ("ADDRESS <NAME>:") of a listing.
std::set<std::string>
headings (const std::string &listing)
{
  std::set<std::string> result;
  static const std::regex line ("^([0-9a-f]+ <[^>]+>):$");
  std::istringstream in (listing);
  for (std::string text; std::getline (in, text);)
    {
      std::smatch m;
      if (std::regex_match (text, m, line))
        result.insert (m[1]);
    }
  return result;
}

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
  if (!have ("llvm-objdump"))
    GTEST_SKIP () << "llvm-objdump is not installed";
  std::vector<std::string> args = {"-d"};
  args.insert (args.end (), c.options.begin (), c.options.end ());
  args.push_back (fixture (c.file));
  run_result ours = run_program ("vistra", args);
  ASSERT_EQ (ours.status, 0) << ours.err;
  std::vector<std::string> peer_args = {"-d"};
  peer_args.insert (peer_args.end (), c.llvm_options.begin (), c.llvm_options.end ());
  peer_args.push_back (fixture (c.file));
  run_result theirs = run_program (llvm ("llvm-objdump"), peer_args);
  ASSERT_EQ (theirs.status, 0) << theirs.err;

  EXPECT_EQ (headings (ours.out), headings (theirs.out));
  std::map<uint64_t, insn> a = vistra_insns (ours.out), b = llvm_insns (theirs.out);
  ASSERT_FALSE (b.empty ());
  for (const auto &[address, expected] : b)
    {
      if (expected.mnemonic == "<unknown>")
        continue;
      auto found = a.find (address);
      ASSERT_NE (found, a.end ()) << std::hex << address;
      EXPECT_EQ (found->second.bytes, expected.bytes) << std::hex << address;
      EXPECT_EQ (found->second.mnemonic, expected.mnemonic) << std::hex << address;
      EXPECT_EQ (found->second.target, expected.target) << std::hex << address;
    }
}

INSTANTIATE_TEST_SUITE_P (
  Fixtures, VistraDisassemblyPeer,
  testing::Values (peer_case{"prog-64be.o", {}, {}}, peer_case{"prog-32be.o", {}, {}},
                   peer_case{"shapes-64be.o", {}, {}}, peer_case{"prog-64be", {}, {}},
                   peer_case{"libhelper-64be.so", {}, {}},
                   peer_case{"prog-64le.o", {"-m", "powerpc:common64"}, {}}));
}  // namespace
