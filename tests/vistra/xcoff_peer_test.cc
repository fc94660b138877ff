// XCOFF objects read by the dumper, the symbol lister, size and tracel,
// compared with the LLVM tools: 32-bit objects that clang writes and a
// 64-bit object generated field by field (fixtures/xcoff/make-xcoff.py;
// LLVM reads magic 0x1F7, so the generated 64-bit files carry that one).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
const char *const source = R"(int counter;
static int hidden = 3;
extern int ext_var;
int add (int a, int b) { return a + b + hidden; }
int use (void)
{
  counter++;
  return add (ext_var, 2);
}
)";

std::vector<std::string>
lines_of (const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    lines.push_back (line);
  return lines;
}

// The objects of one run: clang's at -O0, -O2 and -g, and the 64-bit
// fixture.
class XcoffPeer : public ::testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    dir = new scratch_dir;
    write_file (dir->file ("a.c"), source);
    for (const char *flag : {"-O0", "-O2", "-g"})
      {
        std::string out = dir->file (std::string ("a") + flag + ".o");
        // Without -fintegrated-as clang would run a host assembler.
        run_result r = run_program ("/usr/bin/clang", {"--target=powerpc-ibm-aix", "-fintegrated-as", "-c", flag,
                                                       dir->file ("a.c"), "-o", out});
        ASSERT_EQ (r.status, 0) << r.err;
        objects.push_back (out);
      }
    run_result r = run_program ("/usr/bin/python3",
                                {std::string (FIXTURE_DIR) + "/xcoff/make-xcoff.py", dir->path (), "sixty.o"});
    ASSERT_EQ (r.status, 0) << r.err;
    objects.push_back (dir->file ("sixty.o"));
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
    objects.clear ();
  }
  void SetUp () override
  {
    ASSERT_TRUE (installed ({llvm_tool ("llvm-readobj"), llvm_tool ("llvm-nm")}));
  }
  static scratch_dir *dir;
  static std::vector<std::string> objects;
};

scratch_dir *XcoffPeer::dir;
std::vector<std::string> XcoffPeer::objects;

// Name, size, address and kind of every section.
TEST_F (XcoffPeer, SectionHeadersMatchReadobj)
{
  for (const std::string &object : objects)
    {
      run_result ours = run_program ("vistra", {"-f", "-h", object});
      ASSERT_EQ (ours.status, 0) << ours.err;
      run_result peer = run_program (llvm_tool ("llvm-readobj"), {"-S", object});
      ASSERT_EQ (peer.status, 0) << peer.err;

      std::vector<std::string> mine, theirs;
      std::regex row (R"(^\s+\d+ (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s.*)");
      std::vector<std::string> text = lines_of (ours.out);
      for (size_t i = 0; i < text.size (); i++)
        {
          std::smatch m;
          if (!std::regex_match (text[i], m, row) || i + 1 == text.size ())
            continue;
          const std::string &flags = text[i + 1];
          std::string kind = flags.find ("CODE") != std::string::npos        ? "STYP_TEXT"
                             : flags.find ("DATA") != std::string::npos      ? "STYP_DATA"
                             : flags.find ("DEBUGGING") != std::string::npos ? "STYP_DWARF"
                                                                              : "STYP_BSS";
          mine.push_back (m[1].str () + " " + std::to_string (std::stoull (m[2], nullptr, 16)) + " "
                          + std::to_string (std::stoull (m[3], nullptr, 16)) + " " + kind);
        }
      std::string name, size, address;
      for (const std::string &line : lines_of (peer.out))
        {
          std::smatch m;
          if (std::regex_search (line, m, std::regex (R"(^\s+Name: (\S+))")))
            name = m[1];
          else if (std::regex_search (line, m, std::regex (R"(^\s+VirtualAddress: (0x[0-9A-F]+))")))
            address = std::to_string (std::stoull (m[1], nullptr, 16));
          else if (std::regex_search (line, m, std::regex (R"(^\s+Size: (0x[0-9A-F]+))")))
            size = std::to_string (std::stoull (m[1], nullptr, 16));
          else if (std::regex_search (line, m, std::regex (R"(^\s+Type: (STYP_\w+))")))
            theirs.push_back (name + " " + size + " " + address + " " + m[1].str ());
        }
      EXPECT_EQ (mine, theirs) << object;
      EXPECT_NE (ours.out.find (object.find ("sixty") != std::string::npos ? "file format aix5coff64-rs6000"
                                                                          : "file format aixcoff-rs6000"),
                 std::string::npos);
    }
}

// Values, letters and names of the symbols. llvm-nm differs where named:
// it lists the debugging symbols (the file symbol as 'f', a C_BSTAT entry as
// '?'), which symra leaves out as it does for every format, and it shows a
// common symbol (C_EXT in section 0 with its size as value) as undefined.
TEST_F (XcoffPeer, SymbolsMatchNm)
{
  for (const std::string &object : objects)
    {
      run_result ours = run_program ("symra", {object});
      ASSERT_EQ (ours.status, 0) << ours.err;
      EXPECT_EQ (ours.err, "");
      run_result peer = run_program (llvm_tool ("llvm-nm"), {object});
      ASSERT_EQ (peer.status, 0) << peer.err;

      std::multiset<std::string> mine, theirs;
      std::set<std::string> commons;
      for (const std::string &line : lines_of (ours.out))
        {
          if (line.size () > 19 && line[line.find (' ') + 1] == 'C')
            {
              std::string name = line.substr (line.rfind (' ') + 1);
              commons.insert (name);
              mine.insert ("U " + name);
              continue;
            }
          std::string value = line.substr (0, line.find (' '));
          std::string rest = line.substr (line.find (' ') + 1);
          mine.insert (value.empty () || value.find_first_not_of (' ') == std::string::npos
                         ? rest.substr (rest.find_first_not_of (' '))
                         : std::to_string (std::stoull (value, nullptr, 16)) + " " + rest);
        }
      for (const std::string &line : lines_of (peer.out))
        {
          std::string value = line.substr (0, line.find (' '));
          std::string rest = line.substr (line.find_first_not_of (' ', line.find (' ')));
          if (rest[0] == 'f' || rest[0] == '?')
            continue;
          theirs.insert (rest[0] == 'U' ? rest : std::to_string (std::stoull (value, nullptr, 16)) + " " + rest);
        }
      EXPECT_EQ (mine, theirs) << object;
    }
}

// Addresses, kind names and symbols of the relocations; vistra prints
// offsets within the section, llvm-readobj the addresses, and LLVM 14 lists
// no relocations of the DWARF sections.
TEST_F (XcoffPeer, RelocationsMatchReadobj)
{
  for (const std::string &object : objects)
    {
      run_result ours = run_program ("vistra", {"-h", "-r", object});
      ASSERT_EQ (ours.status, 0) << ours.err;
      run_result peer = run_program (llvm_tool ("llvm-readobj"), {"-r", object});
      ASSERT_EQ (peer.status, 0) << peer.err;

      std::vector<std::string> mine, theirs;
      std::map<std::string, unsigned long long> vma;
      std::string section;
      std::smatch m;
      for (const std::string &line : lines_of (ours.out))
        if (std::regex_match (line, m, std::regex (R"(\s+\d+ (\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s.*)")))
          vma[m[1]] = std::stoull (m[2], nullptr, 16);
        else if (std::regex_match (line, m, std::regex (R"(RELOCATION RECORDS FOR \[(\S+)\]:)")))
          section = m[1];
        else if (std::regex_match (line, m, std::regex (R"(([0-9a-f]+) (R_\w+)\s+([^-+ ]+).*)"))
                 && section.rfind (".dw", 0) != 0)
          {
            // LLVM names the 64-bit R_POS variants by their type alone.
            std::string kind = m[2] == "R_POS_64" || m[2] == "R_POS_32" ? "R_POS" : m[2].str ();
            mine.push_back (std::to_string (std::stoull (m[1], nullptr, 16) + vma.at (section)) + " " + kind + " "
                            + m[3].str ());
          }
      for (const std::string &line : lines_of (peer.out))
        if (std::regex_search (line, m, std::regex (R"(^\s+(0x[0-9A-F]+) (R_\w+) ([^( ]+)\()")))
          theirs.push_back (std::to_string (std::stoull (m[1], nullptr, 16)) + " " + m[2].str () + " "
                            + m[3].str ());
      EXPECT_FALSE (mine.empty ()) << object;
      EXPECT_EQ (mine, theirs) << object;
    }
}

TEST_F (XcoffPeer, SizeMatchesLlvmSize)
{
  ASSERT_TRUE (installed (llvm_tool ("llvm-size")));
  for (const std::string &object : objects)
    {
      run_result ours = run_program ("size", {object});
      run_result peer = run_program (llvm_tool ("llvm-size"), {object});
      ASSERT_EQ (ours.status, 0) << ours.err;
      ASSERT_EQ (peer.status, 0) << peer.err;
      EXPECT_EQ (lines_of (ours.out).at (1), lines_of (peer.out).at (1)) << object;
    }
}

// File and line of function addresses: DWARF in .dwinfo/.dwline for the
// -g object, the XCOFF line table (functions stored in decreasing address
// order) for the 64-bit fixture.
TEST_F (XcoffPeer, SourceLinesMatchSymbolizer)
{
  ASSERT_TRUE (installed (llvm_tool ("llvm-symbolizer")));
  std::string debug = objects[2];
  run_result ours = run_program ("tracel", {"-e", debug, "0x0", "0x40", "0x50"});
  run_result peer = run_program (llvm_tool ("llvm-symbolizer"), {"--obj=" + debug, "0x0", "0x40", "0x50"});
  ASSERT_EQ (ours.status, 0) << ours.err;
  std::vector<std::string> theirs;
  for (const std::string &line : lines_of (peer.out))
    if (line.find (':') != std::string::npos)
      theirs.push_back (line.substr (0, line.rfind (':')));
  EXPECT_EQ (lines_of (ours.out), theirs);

  run_result table = run_program ("tracel", {"-f", "-e", objects[3], "0", "4", "8", "0xc"});
  EXPECT_EQ (table.status, 0) << table.err;
  EXPECT_EQ (table.out, "func\nsixty.c:10\nfunc\nsixty.c:12\nfunc2\nsixty.c:20\nfunc2\nsixty.c:21\n");
}
}
