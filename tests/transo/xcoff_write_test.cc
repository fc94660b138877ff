// XCOFF objects written by the copier: clang's AIX objects and generated
// ones (fixtures/xcoff/make-write-inputs.py) copied as they are and read
// back with llvm-readobj, symbol order and name placement checked in the
// bytes, relocation counts that need an overflow header, and relocation-free
// PowerPC ELF objects converted to each XCOFF vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
std::vector<std::string>
lines_of (const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    lines.push_back (line);
  return lines;
}

uint64_t
be (const std::string &bytes, size_t at, unsigned width)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++)
    v = v << 8 | uint8_t (bytes.at (at + i));
  return v;
}

void
make_inputs (const scratch_dir &dir)
{
  run_result r = run_program ("/usr/bin/python3",
                              {std::string (FIXTURE_DIR) + "/xcoff/make-write-inputs.py", dir.path ()});
  ASSERT_EQ (r.status, 0) << r.err;
}

// llvm-readobj's sections, symbols and relocations without the file
// offsets. A relocatable object's sections with contents are padded to
// their alignment (2**2 for .text, 2**0 for the DWARF sections, 2**3 for
// the others), so the input's sizes are shown padded.
std::string
readobj_without_offsets (const std::string &path, bool pad_sizes)
{
  run_result r = run_program (llvm_tool ("llvm-readobj"), {"-S", "--symbols", "-r", path});
  EXPECT_EQ (r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of (r.out);
  std::string out, name;
  std::smatch m;
  for (size_t i = 0; i < lines.size (); i++)
    {
      const std::string &line = lines[i];
      if (line.rfind ("File:", 0) == 0
          || std::regex_search (line, std::regex ("RawDataOffset|RelocationPointer|LineNumberPointer|PointerToLineNum")))
        continue;
      if (std::regex_search (line, m, std::regex (R"(^    Name: (\S+))")))
        name = m[1];
      if (pad_sizes && std::regex_match (line, m, std::regex (R"(^    Size: 0x([0-9A-F]+))")) && i + 1 < lines.size ()
          && lines[i + 1].find ("RawDataOffset: 0x0") == std::string::npos)
        {
          unsigned power = name == ".text" ? 2 : name.rfind (".dw", 0) == 0 ? 0 : 3;
          uint64_t size = std::stoull (m[1], nullptr, 16);
          uint64_t align = uint64_t (1) << power;
          std::ostringstream padded;
          padded << "    Size: 0x" << std::uppercase << std::hex << (size + align - 1) / align * align;
          out += padded.str () + "\n";
          continue;
        }
      out += line + "\n";
    }
  return out;
}

class XcoffWrite : public ::testing::Test
{
protected:
  void SetUp () override
  {
    ASSERT_TRUE (installed ({llvm_tool ("llvm-readobj"), llvm_tool ("clang")}));
    make_inputs (dir);
  }
  std::string copy (const std::string &input, const std::vector<std::string> &options = {})
  {
    std::string output = dir.file ("copy-" + input.substr (input.rfind ('/') + 1));
    std::vector<std::string> args = options;
    args.push_back (input);
    args.push_back (output);
    run_result r = run_program ("transo", args);
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.err, "");
    return output;
  }
  scratch_dir dir;
};

// Copies of clang's objects at -O0, -O2 and -g and of the generated 64-bit
// object (line numbers, a C_BSTAT slot reference, csect labels naming their
// csects) read back as their inputs do.
TEST_F (XcoffWrite, CopiesReadBackAsTheirInputs)
{
  write_file (dir.file ("a.c"), "int counter;\nstatic int hidden = 3;\nextern int ext_var;\n"
                                "int add (int a, int b) { return a + b + hidden; }\n"
                                "int use (void) { counter++; return add (ext_var, 2); }\n");
  std::vector<std::string> inputs;
  for (const char *flag : {"-O0", "-O2", "-g"})
    {
      std::string out = dir.file (std::string ("a") + flag + ".o");
      run_result r = run_program (llvm_tool ("clang"), {"--target=powerpc-ibm-aix", "-fintegrated-as", "-c", flag,
                                                        dir.file ("a.c"), "-o", out});
      ASSERT_EQ (r.status, 0) << r.err;
      inputs.push_back (out);
    }
  inputs.push_back (dir.file ("sixty.o"));
  for (const std::string &input : inputs)
    {
      SCOPED_TRACE (input);
      std::string output = copy (input);
      std::string expected = readobj_without_offsets (input, true);
      if (input.find ("sixty") != std::string::npos)
        {
          // A 64-bit name always leaves the entry: the unnamed C_BSTAT
          // symbol's goes to a new ".debug". The branch gets the signed bit
          // of its kind in its size byte.
          expected = std::regex_replace (expected, std::regex ("R_BR func2\\(4\\) 0x19"), "R_BR func2(4) 0x99");
          expected.replace (expected.find ("]\nRelocations"), 0,
                            "  Section {\n    Index: 4\n    Name: .debug\n    PhysicalAddress: 0x0\n"
                            "    VirtualAddress: 0x0\n    Size: 0x8\n    NumberOfRelocations: 0\n"
                            "    NumberOfLineNumbers: 0\n    Type: STYP_DEBUG (0x2000)\n  }\n");
        }
      EXPECT_EQ (readobj_without_offsets (output, false), expected);
      // The copy of a copy is the same file.
      std::string again = copy (output);
      EXPECT_EQ (read_file (again), read_file (output));
    }

  // The line numbers of the 64-bit object survive with their functions.
  run_result in = run_program ("vistra", {"-l", "-d", dir.file ("sixty.o")});
  run_result out = run_program ("vistra", {"-l", "-d", dir.file ("copy-sixty.o")});
  ASSERT_EQ (out.status, 0) << out.err;
  EXPECT_EQ (out.out.substr (out.out.find ("Disassembly")), in.out.substr (in.out.find ("Disassembly")));
  EXPECT_NE (out.out.find ("func():"), std::string::npos);
}

// Symbols in COFF's order (undefined ones last, global data after the
// functions), file symbols chained, names inline, in the string table or
// shared there, and relocations renumbered with their symbols.
TEST_F (XcoffWrite, SymbolsAreOrderedNamedAndRenumbered)
{
  std::string output = copy (dir.file ("order32.o"));
  run_result r = run_program (llvm_tool ("llvm-readobj"), {"--symbols", "-r", output});
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> rows;
  std::smatch m;
  std::string index;
  for (const std::string &line : lines_of (r.out))
    if (std::regex_match (line, m, std::regex (R"(^    Index: (\d+))")))
      index = m[1];
    else if (std::regex_match (line, m, std::regex (R"(^    Name: (\S+))")))
      rows.push_back (index + " " + m[1].str ());
    else if (std::regex_match (line, m, std::regex (R"(^    Value \(SymbolTableIndex\): (0x[0-9A-F]+))")))
      rows.back () += " -> " + m[1].str ();
    else if (std::regex_match (line, m, std::regex (R"(^      Name: (\S+))")))
      rows.back () += " " + m[1].str ();
    else if (std::regex_match (line, m, std::regex (R"(^\s+(0x[0-9A-F]+) R_POS (\S+) 0x1F)")))
      rows.push_back (m[1].str () + " " + m[2].str ());
  const std::vector<std::string> expected = {
    "0x0 undef_var(12)", "0x4 gdata(11)",
    // The last file symbol keeps the value it had.
    "0 .file -> 0x3 a.c", "2 eightchr", "3 .file -> 0x9 b.c", "5 ninechars", "6 func", "7 long_shared",
    "8 long_shared", "9 .file -> 0x61 fifteen_chars.c", "11 gdata", "12 undef_var",
  };
  EXPECT_EQ (rows, expected);

  std::string bytes = read_file (output);
  uint64_t symptr = be (bytes, 8, 4);
  uint64_t strtab = symptr + 18 * be (bytes, 12, 4);
  auto entry = [&] (unsigned i) { return bytes.substr (symptr + 18 * i, 18); };
  auto string_at = [&] (uint64_t offset) { return std::string (bytes.c_str () + strtab + offset); };
  EXPECT_EQ (entry (2).substr (0, 8), "eightchr");
  EXPECT_EQ (be (entry (5), 0, 4), 0u);
  EXPECT_EQ (be (entry (5), 4, 4), 4u);
  EXPECT_EQ (string_at (4), "ninechars");
  EXPECT_EQ (be (entry (7), 4, 4), be (entry (8), 4, 4));
  EXPECT_EQ (string_at (be (entry (7), 4, 4)), "long_shared");
  EXPECT_EQ (std::string (bytes.c_str () + symptr + 18 * 1, 3), "a.c");
  EXPECT_EQ (be (entry (10), 0, 4), 0u);
  EXPECT_EQ (string_at (be (entry (10), 4, 4)), "fifteen_chars.c");
  // ninechars, long_shared, fifteen_chars.c and undef_var, each once.
  EXPECT_EQ (be (bytes, strtab, 4), 4u + 10 + 12 + 16 + 10);
  EXPECT_EQ (bytes.size (), strtab + 4 + 10 + 12 + 16 + 10);
}

// In a 64-bit file every name leaves the entry, ".file" too.
TEST_F (XcoffWrite, SixtyFourBitNamesAreInTheStringTable)
{
  std::string bytes = read_file (copy (dir.file ("sixty.o")));
  ASSERT_EQ (be (bytes, 0, 2), 0x1f7u);
  uint64_t symptr = be (bytes, 8, 8);
  uint64_t strtab = symptr + 18 * be (bytes, 20, 4);
  EXPECT_EQ (uint8_t (bytes[symptr + 16]), 103);
  EXPECT_EQ (std::string (bytes.c_str () + strtab + be (bytes, symptr + 8, 4)), ".file");
  // The file name fits its auxiliary entry.
  EXPECT_EQ (std::string (bytes.c_str () + symptr + 18), "sixty.c");
}

// 65,535 relocations put 0xffff in both count fields and add an overflow
// header; 65,534 fit the header. A relocation against no symbol keeps -1.
TEST_F (XcoffWrite, RelocationCountsOverflowIntoTheirHeader)
{
  for (unsigned count : {65535u, 65534u})
    {
      SCOPED_TRACE (count);
      std::string bytes = read_file (copy (dir.file ("relocs" + std::to_string (count) + ".o")));
      const size_t text = 20 + 28;
      EXPECT_EQ (be (bytes, 16, 2), 28u);
      EXPECT_EQ (be (bytes, 2, 2), count == 65535 ? 2u : 1u);
      EXPECT_EQ (be (bytes, text + 32, 2), count == 65535 ? 0xffffu : 65534u);
      EXPECT_EQ (be (bytes, text + 34, 2), count == 65535 ? 0xffffu : 0u);
      uint64_t relptr = be (bytes, text + 24, 4);
      EXPECT_EQ (be (bytes, relptr + 4, 4), 0xffffffffu);
      EXPECT_EQ (be (bytes, relptr + 10 + 4, 4), 0u);
      if (count == 65535)
        {
          const size_t over = text + 40;
          EXPECT_EQ (bytes.substr (over, 8), std::string (".ovrflo\0", 8));
          EXPECT_EQ (be (bytes, over + 8, 4), 65535u);
          EXPECT_EQ (be (bytes, over + 12, 4), 0u);
          EXPECT_EQ (be (bytes, over + 24, 4), relptr);
          EXPECT_EQ (be (bytes, over + 32, 2), 1u);
          EXPECT_EQ (be (bytes, over + 34, 2), 1u);
          EXPECT_EQ (be (bytes, over + 36, 4), 0x8000u);
        }
      run_result r = run_program ("vistra", {"-r", dir.file ("copy-relocs" + std::to_string (count) + ".o")});
      ASSERT_EQ (r.status, 0) << r.err;
      size_t relocations = 0;
      for (const std::string &line : lines_of (r.out))
        relocations += line.find (" R_POS ") != std::string::npos;
      EXPECT_EQ (relocations, count);
    }
}

// Relocation-free ELF objects written as each XCOFF vector: headers, the
// padded last section, the symbols in COFF's order, and llvm-objdump
// reading the vectors LLVM 14 knows.
TEST_F (XcoffWrite, ElfObjectsBecomeXcoff)
{
  write_file (dir.file ("d.s"), "\t.file \"one.c\"\n\t.data\n\t.p2align 2\n\t.globl aaa_data\naaa_data:\n"
                                "\t.byte 1,2,3,4,5\n\t.globl bbb_undef\n\t.text\n\t.globl zzz_func\n"
                                "\t.type zzz_func,@function\nzzz_func:\n\tblr\n");
  struct row
  {
    const char *clang_target;
    const char *target;
    unsigned magic;
    unsigned opthdr;
    unsigned scnhsz;
    bool peer_reads_magic;  // the LLVM 14 tools know this magic
  };
  const row rows[] = {
    {"powerpc-unknown-freebsd", "aixcoff-rs6000", 0x1df, 28, 40, true},
    {"powerpc64-unknown-freebsd", "aixcoff64-rs6000", 0x1ef, 0, 72, false},
    {"powerpc64-unknown-freebsd", "aix5coff64-rs6000", 0x1f7, 0, 72, true},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.target);
      std::string elf = dir.file (std::string ("d-") + r.clang_target + ".o");
      run_result made = run_program (llvm_tool ("clang"), {std::string ("--target=") + r.clang_target, "-c",
                                                           dir.file ("d.s"), "-o", elf});
      ASSERT_EQ (made.status, 0) << made.err;
      std::string output = dir.file (std::string ("x-") + r.target + ".o");
      run_result copied = run_program ("transo", {"-O", r.target, elf, output});
      ASSERT_EQ (copied.status, 0) << copied.err;
      std::string bytes = read_file (output);
      bool is64 = r.magic != 0x1df;
      EXPECT_EQ (be (bytes, 0, 2), r.magic);
      EXPECT_EQ (be (bytes, 16, 2), r.opthdr);
      // Big-endian words, no line numbers; with symbols never "no
      // relocations".
      EXPECT_EQ (be (bytes, 18, 2), 0x204u);
      size_t headers = (is64 ? 24 : 20) + r.opthdr;
      size_t data = headers + r.scnhsz;
      EXPECT_EQ (bytes.substr (headers, 5), ".text");
      EXPECT_EQ (bytes.substr (data, 5), ".data");
      EXPECT_EQ (be (bytes, data + (is64 ? 64 : 36), 4), 0x40u);
      // The 5-byte .data, aligned 2**2, becomes 8 bytes ending in a 0
      // written at the end of the contents.
      EXPECT_EQ (be (bytes, data + (is64 ? 24 : 16), is64 ? 8 : 4), 8u);
      uint64_t scnptr = be (bytes, data + (is64 ? 32 : 20), is64 ? 8 : 4);
      EXPECT_EQ (bytes.substr (scnptr, 8), std::string ("\1\2\3\4\5\0\0\0", 8));

      run_result syms = run_program (llvm_tool ("llvm-readobj"), {"--symbols", output});
      if (r.peer_reads_magic)
        {
          std::vector<std::string> names;
          std::smatch m;
          for (const std::string &line : lines_of (syms.out))
            if (std::regex_match (line, m, std::regex (R"(^\s+Name: (\S+))")))
              names.push_back (m[1]);
          EXPECT_EQ (names, (std::vector<std::string> {".file", "one.c", "zzz_func", "aaa_data", "bbb_undef"}));
          run_result h = run_program (llvm_tool ("llvm-objdump"), {"-h", output});
          EXPECT_EQ (h.status, 0) << h.err;
          EXPECT_NE (h.out.find (std::string ("file format ") + r.target), std::string::npos);
          EXPECT_TRUE (std::regex_search (h.out, std::regex (R"(1 \.data\s+00000008 0+ DATA)"))) << h.out;
        }
      // Without symbols: "no relocations", "no local symbols" and no
      // symbol table.
      std::string stripped = dir.file (std::string ("s-") + r.target + ".o");
      ASSERT_EQ (run_program ("transo", {"--strip-all", "-O", r.target, elf, stripped}).status, 0);
      std::string s = read_file (stripped);
      EXPECT_EQ (be (s, 18, 2), 0x20du);
      EXPECT_EQ (be (s, 8, is64 ? 8 : 4), 0u);
      EXPECT_EQ (be (s, is64 ? 20 : 12, 4), 0u);
      // Our own reader takes every vector back.
      run_result t = run_program ("symra", {output});
      EXPECT_EQ (t.status, 0) << t.err;
      EXPECT_NE (t.out.find ("D aaa_data"), std::string::npos) << t.out;
      EXPECT_NE (t.out.find ("U bbb_undef"), std::string::npos) << t.out;
    }
}

// A relocation whose type has no kind (type 7 is a gap in the table) is
// copied with its type.
TEST_F (XcoffWrite, DamagedRelocationTypeIsCopied)
{
  std::string output = copy (dir.file ("reloc-type7.o"));
  std::string bytes = read_file (output);
  uint64_t relptr = be (bytes, 20 + 28 + 24, 4);
  EXPECT_EQ (uint8_t (bytes.at (relptr + 9)), 7);
  run_result r = run_program ("vistra", {"-r", output});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("00000000 7 "), std::string::npos) << r.out;
}
}
