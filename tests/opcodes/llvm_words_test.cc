// The main-table rows against an independent peer. fixtures/make-llvm-words.py
// assembles an operand set for every row with llvm-mc (newer CPUs first) and
// disassembles the words with llvm-objdump. For each word here:
// - the row that llvm-mc was asked for matches the word and its operands
//   extract to the values llvm-mc was given (the row's encoding is right);
// - our printer prints what llvm-mc was given or what llvm-objdump prints,
//   register style aside, unless an earlier row of the table takes the word
//   (the table's order prefers that extended mnemonic or alias: llvm-objdump
//   prints conditional branches as bt/bf/bclr/bcctr with a CR bit, we print
//   bne/beq/bnelr with a CR field, and of two aliases we print the first).
// Rows where these do not hold are listed below with the reason.

#include "dis-driver.h"
#include "ppc-opcode.h"

#include <bit>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct llvm_word
{
  uint64_t address;
  uint64_t word; // a 64-bit prefixed value in the prefixed file
  std::string cpu, row, input, llvm;
};

std::vector<llvm_word>
read_words (const char *file = FIXTURE_DIR "/llvm-words.txt")
{
  std::vector<llvm_word> words;
  std::ifstream in (file);
  for (std::string line; std::getline (in, line);)
    {
      if (line.empty () || line[0] == '#')
        continue;
      llvm_word w;
      std::istringstream s (line);
      std::string bar;
      s >> std::hex >> w.address >> w.word >> w.cpu >> w.row >> bar;
      std::string rest;
      std::getline (s, rest);
      size_t sep = rest.find (" | ");
      w.input = rest.substr (1, sep - 1);
      w.llvm = rest.substr (sep + 3);
      words.push_back (w);
    }
  return words;
}

// The dialect our printer uses for the words of each llvm CPU.
const char *
options_for (const std::string &cpu)
{
  static const std::map<std::string, const char *> m = {
    { "a2", "a2" }, { "e500", "e500" }, { "e500mc", "e500mc" }, { "440", "440" },
  };
  auto it = m.find (cpu);
  return it == m.end () ? nullptr : it->second;
}

// Rows whose word prints neither as llvm-mc's input nor as llvm-objdump's
// text, by row name, with the reason.
const char *const hinted_bo = "llvm writes the BO operand of a hinted bc without its hint bits, "
                              "the operand here is the whole BO field";
const std::map<std::string, const char *> known_differences = {
  { "bc-", hinted_bo }, { "bc+", hinted_bo }, { "bcl-", hinted_bo }, { "bcl+", hinted_bo },
  { "bca-", hinted_bo }, { "bca+", hinted_bo }, { "bcla-", hinted_bo }, { "bcla+", hinted_bo },
};

// An operand's value as the printer works it out, in llvm's notation:
// branch targets as addresses, everything else as a number.
std::string
operand_text (const ppc_operand_entry &op, uint64_t word, uint64_t address, ppc_cpu_t dialect)
{
  int64_t v;
  if (op.extract)
    {
      int invalid = 0;
      v = op.extract (word, dialect, &invalid);
    }
  else
    {
      uint64_t u = op.shift >= 0 ? (word >> op.shift) & op.bitm : (word << -op.shift) & op.bitm;
      if (op.flags & PPC_OPF_SIGNED)
        {
          uint64_t top = uint64_t (1) << (63 - std::countl_zero (op.bitm));
          u = (u ^ top) - top;
        }
      v = int64_t (u);
    }
  if (op.flags & PPC_OPF_PLUS1)
    v++;
  if (op.flags & PPC_OPF_RELATIVE)
    v = int64_t (address + uint64_t (v));
  else if (op.flags & PPC_OPF_ABSOLUTE)
    v &= 0xffffffff;
  return std::to_string (v);
}

// Whether ENTRY describes WORD with the operands of INPUT (all operands, or
// the required ones when INPUT left the optional ones out). Validity is the
// printer's business: subi and its kin are for the assembler only.
bool
entry_gives (const ppc_opcode_entry &e, const llvm_word &w, ppc_cpu_t dialect)
{
  if ((w.word & e.mask) != e.opcode)
    return false;
  std::string all = e.name, required = e.name;
  for (const uint16_t *op = e.operands; *op; op++)
    {
      const ppc_operand_entry &operand = ppc_operands[*op];
      std::string t = operand_text (operand, w.word, w.address, dialect);
      all += (op == e.operands ? " " : ",") + t;
      if (!(operand.flags & PPC_OPF_OPTIONAL))
        required += (required == e.name ? " " : ",") + t;
    }
  std::string want = llvm_canonical (w.input);
  return want == all || want == required;
}

const ppc_opcode_entry *
printer_entry (uint32_t word, ppc_cpu_t dialect)
{
  const ppc_opcode_entry *e = ppc_find_opcode (word, dialect & ~ppc_cpu_t (PPC_CPU_ANY));
  if (!e && (dialect & PPC_CPU_ANY))
    e = ppc_find_opcode (word, dialect);
  return e;
}

// An earlier row takes a word in the table's order when it has the same
// branch hint and is an alias of the same encoding, or the CR-field
// extended mnemonic of a conditional branch that llvm-objdump prints as bt,
// bf, bclr or bcctr.
bool
earlier_row_may_take (const ppc_opcode_entry &chosen, const ppc_opcode_entry &row, const llvm_word &w)
{
  auto hint = [] (const char *name) {
    char last = name[strlen (name) - 1];
    return last == '+' || last == '-' ? last : 0;
  };
  if (hint (chosen.name) != hint (row.name))
    return false;
  if (chosen.opcode == row.opcode && chosen.mask == row.mask)
    return true;
  unsigned primary = w.word >> 26;
  std::string m = w.llvm.substr (0, w.llvm.find (' '));
  return (primary == 16 || primary == 19) && m[0] == 'b' && (m[1] == 't' || m[1] == 'f' || m[1] == 'c');
}

TEST (llvm_words, every_row_llvm_knows_encodes_and_prints_as_llvm_does)
{
  std::vector<llvm_word> words = read_words ();
  ASSERT_GT (words.size (), 1000u);
  std::set<std::string> differing;
  for (const llvm_word &w : words)
    {
      dis_run run;
      run.address = w.address;
      run.options = options_for (w.cpu);
      ppc_cpu_t dialect = dialect_of (run);
      std::string printed = disassemble_one (run, { uint32_t (w.word) });
      const ppc_opcode_entry *row = nullptr;
      for (uint32_t i = 0; i < ppc_num_opcodes && !row; i++)
        if (w.row == ppc_opcodes[i].name && entry_gives (ppc_opcodes[i], w, dialect))
          row = &ppc_opcodes[i];
      const ppc_opcode_entry *chosen = printer_entry (uint32_t (w.word), dialect);
      std::string ours = llvm_canonical (printed);
      bool prints_right = ours == llvm_canonical (w.input) || ours == llvm_canonical (w.llvm)
                          || (row && chosen && chosen < row && earlier_row_may_take (*chosen, *row, w));
      if (row && prints_right)
        continue;
      differing.insert (w.row);
      if (!known_differences.count (w.row))
        ADD_FAILURE () << std::hex << w.word << " row " << w.row
                       << (row ? "" : " (no row with these operands)") << ": ours \"" << printed
                       << "\", llvm-mc input \"" << w.input << "\", llvm-objdump \"" << w.llvm << "\"";
    }
  // The list holds only differences that still occur.
  for (const auto &[row, reason] : known_differences)
    EXPECT_TRUE (differing.count (row)) << row << " no longer differs: " << reason;
}

// The prefixed rows the same way, as 64-bit values (prefix word first). The
// printer leaves out an R operand of 0 that llvm-objdump prints; otherwise
// every word prints as llvm-mc's input or llvm-objdump's text, and as the row
// that llvm-mc was asked for (no two prefixed rows llvm knows share a word).
TEST (llvm_words, every_prefixed_row_llvm_knows_encodes_and_prints_as_llvm_does)
{
  std::vector<llvm_word> words = read_words (FIXTURE_DIR "/llvm-prefix-words.txt");
  ASSERT_GT (words.size (), 60u);
  for (const llvm_word &w : words)
    {
      dis_run run;
      run.address = w.address;
      ppc_cpu_t dialect = dialect_of (run);
      std::string printed = disassemble_one (run, { uint32_t (w.word >> 32), uint32_t (w.word) });
      const ppc_opcode_entry *row = nullptr;
      for (uint32_t i = 0; i < ppc_num_prefix_opcodes && !row; i++)
        if (w.row == ppc_prefix_opcodes[i].name && entry_gives (ppc_prefix_opcodes[i], w, dialect))
          row = &ppc_prefix_opcodes[i];
      EXPECT_TRUE (row) << std::hex << w.word << " row " << w.row << ": no row with these operands";
      const ppc_opcode_entry *chosen = ppc_find_prefixed (w.word, dialect & ~ppc_cpu_t (PPC_CPU_ANY));
      EXPECT_EQ (chosen, row) << w.row << " " << (chosen ? chosen->name : "(none)");
      std::string ours = llvm_canonical (printed), llvm = llvm_canonical (w.llvm);
      bool r_left_out = ours + ",0" == llvm;
      EXPECT_TRUE (ours == llvm_canonical (w.input) || ours == llvm || r_left_out)
        << std::hex << w.word << " row " << w.row << ": ours \"" << printed << "\", llvm-mc input \""
        << w.input << "\", llvm-objdump \"" << w.llvm << "\"";
    }
}

}
