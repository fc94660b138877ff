// Clang's own code as a corpus: every instruction word in the executable
// sections of objects that fixtures/corpus/make-corpus.sh compiled (POWER8,
// POWER9 and POWER10; 64-bit big- and little-endian, 32-bit big-endian)
// prints with the mnemonic llvm-objdump shows for it, and where the
// mnemonics agree with the same operands (register style aside), apart
// from the differences listed below.

#include "dis-driver.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct code_section
{
  std::string name;
  std::vector<uint8_t> bytes;
};

struct elf_file
{
  bool is64 = false, big_endian = false;
  std::vector<code_section> code;
};

uint64_t
read_uint (const std::vector<uint8_t> &b, size_t off, int size, bool big_endian)
{
  uint64_t v = 0;
  for (int i = 0; i < size; i++)
    v |= uint64_t (b.at (off + i)) << (8 * (big_endian ? size - 1 - i : i));
  return v;
}

// The executable sections of an ELF object, read through its section
// headers (the objects are the test's own fixtures).
elf_file
read_elf (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::vector<uint8_t> b ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  elf_file f;
  if (b.size () < 64 || b[0] != 0x7f || b[1] != 'E')
    return f;
  f.is64 = b[4] == 2;
  f.big_endian = b[5] == 2;
  auto u = [&] (size_t off, int size) { return read_uint (b, off, size, f.big_endian); };
  uint64_t shoff = f.is64 ? u (0x28, 8) : u (0x20, 4);
  unsigned shentsize = u (f.is64 ? 0x3a : 0x2e, 2), shnum = u (f.is64 ? 0x3c : 0x30, 2);
  unsigned shstrndx = u (f.is64 ? 0x3e : 0x32, 2);
  // Section header fields: name, type, flags, offset, size.
  auto field = [&] (unsigned i, int which) {
    static const int off64[] = { 0x00, 0x04, 0x08, 0x18, 0x20 }, off32[] = { 0x00, 0x04, 0x08, 0x10, 0x14 };
    size_t base = shoff + size_t (i) * shentsize;
    return f.is64 ? u (base + off64[which], which >= 2 ? 8 : 4) : u (base + off32[which], 4);
  };
  enum { NAME, TYPE, FLAGS, OFFSET, SIZE };
  uint64_t strings = field (shstrndx, OFFSET);
  for (unsigned i = 0; i < shnum; i++)
    {
      if (field (i, TYPE) != 1 || (field (i, FLAGS) & 0x4) == 0)
        continue;
      uint64_t offset = field (i, OFFSET), size = field (i, SIZE);
      code_section s;
      s.name = reinterpret_cast<const char *> (&b.at (strings + field (i, NAME)));
      s.bytes.assign (b.begin () + offset, b.begin () + offset + size);
      f.code.push_back (s);
    }
  return f;
}

// llvm-objdump's text per (section, address).
std::map<std::pair<std::string, uint64_t>, std::string>
read_listing (const std::string &path)
{
  std::map<std::pair<std::string, uint64_t>, std::string> m;
  std::ifstream in (path);
  for (std::string line; std::getline (in, line);)
    {
      std::istringstream s (line);
      std::string section, text;
      uint64_t address;
      s >> section >> std::hex >> address >> std::ws;
      std::getline (s, text);
      m[{ section, address }] = text;
    }
  return m;
}

std::string
mnemonic_of (const std::string &text)
{
  return text.substr (0, text.find_first_of (" \t"));
}

// Where the mnemonics differ, with the reason.
struct difference
{
  const char *llvm, *ours, *reason;
};

const char *const cr_bit = "llvm-objdump names a conditional branch by its CR bit (bt, bf, bclr); "
                           "the table's extended mnemonic names the condition and the CR field";
const char *const extended = "the table prefers the extended mnemonic";

const difference listed_differences[] = {
  { "bt", "blt", cr_bit },         { "bt", "bgt", cr_bit },      { "bt", "beq", cr_bit },
  { "bf", "bge", cr_bit },         { "bf", "ble", cr_bit },      { "bf", "bne", cr_bit },
  { "bf-", "bne-", cr_bit },       { "bclr", "bltlr", cr_bit },  { "bclr", "bgtlr", cr_bit },
  { "bclr", "beqlr", cr_bit },     { "rldicl", "srdi", extended }, { "rldicr", "clrrdi", extended },
  { "xxlor", "xxmr", extended },   { "paddi", "pla", extended },
};

// A pc-relative prefixed instruction prints its displacement alone and the
// target as a comment; llvm-objdump writes the zero base and R = 1 instead.
bool
same_pc_relative (const std::string &ours, const std::string &theirs)
{
  size_t comment = ours.find ("\t# ");
  return comment != std::string::npos
         && llvm_canonical (ours.substr (0, comment)) + ",0,1" == llvm_canonical (theirs);
}

// Primary opcodes whose rows are still being written: their words are not
// compared yet. Whoever completes one takes it out.
const std::set<unsigned> waiting_primary_opcodes = { 4, 31 };

uint32_t
word_at (const std::vector<uint8_t> &b, uint64_t off, bool big_endian)
{
  return uint32_t (read_uint (b, off, 4, big_endian));
}

TEST (corpus, every_word_prints_as_llvm_shows_it)
{
  std::map<std::pair<std::string, std::string>, int> differences;
  unsigned words = 0;
  for (const char *cpu : { "pwr8", "pwr9", "pwr10" })
    for (const char *kind : { "64be", "64le", "32be" })
      {
        std::string name = std::string ("corpus-") + cpu + "-" + kind + ".o";
        SCOPED_TRACE (name);
        elf_file f = read_elf (FIXTURE_DIR "/corpus/" + name);
        ASSERT_FALSE (f.code.empty ());
        auto listing = read_listing (FIXTURE_DIR "/corpus/" + name + ".listing");
        size_t seen = 0;
        for (const code_section &s : f.code)
          {
            dis_run run;
            run.big_endian = f.big_endian;
            // Little-endian objects are read as the generic little-endian
            // format with the machine given as powerpc:common64.
            run.mach = f.big_endian ? 0 : 64;
            bool waiting_suffix = false;
            for (const dis_line &line : disassemble (run, s.bytes))
              {
                ASSERT_GT (line.length, 0);
                words++;
                unsigned primary = word_at (s.bytes, line.address, f.big_endian) >> 26;
                auto it = listing.find ({ s.name, line.address });
                if (it == listing.end ())
                  {
                    // llvm-objdump leaves runs of zero words (padding) out,
                    // and the suffix of a prefixed instruction that we could
                    // not print as one.
                    if (!waiting_suffix)
                      {
                        EXPECT_EQ (line.text, ".long 0x0") << s.name << " " << std::hex << line.address;
                      }
                    waiting_suffix = false;
                    continue;
                  }
                seen++;
                waiting_suffix = primary == 1 && line.length == 4;
                if (waiting_primary_opcodes.count (primary))
                  continue;
                std::string ours = mnemonic_of (line.text), theirs = mnemonic_of (it->second);
                if (ours != theirs)
                  differences[{ theirs, ours }]++;
                else if (llvm_canonical (line.text) != llvm_canonical (it->second)
                         && !same_pc_relative (line.text, it->second))
                  differences[{ it->second, line.text }]++;
              }
          }
        EXPECT_EQ (seen, listing.size ());
      }
  EXPECT_GT (words, 4000u);
  for (const difference &d : listed_differences)
    EXPECT_EQ (differences.erase ({ d.llvm, d.ours }), 1u)
      << "listed difference llvm-objdump " << d.llvm << ", ours " << d.ours << " (" << d.reason
      << ") no longer occurs";
  for (const auto &[pair, count] : differences)
    ADD_FAILURE () << "llvm-objdump " << pair.first << ", ours " << pair.second << " (" << count << " words)";
}

}
