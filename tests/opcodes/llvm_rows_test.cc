// The main-table rows of primary opcodes 4 and 31 against LLVM's view of the
// same instructions (the families LLVM does not know, paired-single and the
// 4xx multiply-accumulate forms, are among the printer test's hand-encoded
// words).
//
// Every row gets a sample word: its fixed bits with operand values chosen so
// that the lookup lands on that row under one -M CPU. The disabled test
// print_sample_words lists them; fixtures/make-llvm-rows.py feeds each line
// to llvm-mc for the matching LLVM CPU, decodes every word llvm-mc made with
// llvm-objdump and keeps both in fixtures/llvm-rows.txt. The checks below
// disassemble those words and expect LLVM's text, register style aside.

#include "dis-driver.h"
#include "ppc-dis.h"
#include "ppc-opcode.h"
#include "regex-text.h"
#include "sample-values.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The -M CPUs tried for a row, in order; the first under which the row's
// sample word decodes to the row is the one recorded.
const char *const sample_cpus[] = {
  "power10", "power9", "power8", "power7", "power6", "power5", "power4", "ppc64", "e500",
  "e500mc", "e5500", "e6500", "a2", "440", "476", "405", "750cl", "7450", "titan", "cell",
  "601", "860", "e300", "403", "e200z4", "future", "pwr2", "pwr", "ppc64bridge", "ppc", "com",
};

const std::vector<int64_t> small_values = { 1, 2, -8, 8, 16, 3, 4, 0, 5, 6, 7 };

struct sample
{
  const ppc_opcode_entry *row;
  const char *cpu;
  uint32_t word;
};

// The sample word of ROW, or a null cpu when no tried CPU decodes any
// candidate word to the row (the row is shadowed or needs a CPU not tried).
sample
sample_of (const ppc_opcode_entry &row, const std::map<std::string, ppc_cpu_t> &dialects)
{
  std::mt19937 rng (uint32_t (row.opcode ^ row.mask));
  for (const char *cpu : sample_cpus)
    {
      ppc_cpu_t dialect = dialects.at (cpu) & ~PPC_CPU_ANY;
      if (!(row.flags & dialect) || (row.deprecated & dialect))
        continue;
      for (int attempt = 0; attempt < 300; attempt++)
        {
          uint64_t word = row.opcode;
          const char *err = nullptr;
          for (int i = 0; row.operands[i]; i++)
            {
              const ppc_operand_entry &op = ppc_operands[row.operands[i]];
              int64_t v = pick_value (op, i, rng, attempt, small_values);
              word = op.insert ? op.insert (word, v, dialect, &err) : plain_insert (op, word, v);
            }
          word &= 0xffffffff;
          if (!err && (word & row.mask) == row.opcode && ppc_find_opcode (word, dialect) == &row)
            return { &row, cpu, uint32_t (word) };
        }
    }
  return { &row, nullptr, 0 };
}

std::vector<sample>
samples ()
{
  std::map<std::string, ppc_cpu_t> dialects;
  for (const char *cpu : sample_cpus)
    {
      dis_run run;
      run.options = cpu;
      dialects[cpu] = dialect_of (run);
    }
  std::vector<sample> out;
  for (unsigned seg : { 4u, 31u })
    for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
      out.push_back (sample_of (ppc_opcodes[i], dialects));
  return out;
}

// Registers, condition-register bits and spacing as plain numbers, so that
// our "r3,4*cr1+eq" and LLVM's "3, 6" compare equal.
std::string
plain_text (const std::string &text)
{
  std::istringstream in (text);
  std::string mnemonic, rest, piece;
  in >> mnemonic;
  std::getline (in, rest);
  std::string ops;
  for (char c : rest)
    if (!std::isspace (static_cast<unsigned char> (c)))
      ops += c;
  static const std::string crbit = R"(4\*cr([0-7])\+(lt|gt|eq|so))";
  static const std::string bit = R"((^|[,(])(lt|gt|eq|so)(?=$|[,)]))";
  static const std::string reg = R"((^|[,(])%?(r|f|vs|v|cr|a|dm)([0-9]+)(?=$|[,)]))";
  const char *names[] = { "lt", "gt", "eq", "so" };
  std::string out;
  regex_found m;
  std::string s = ops;
  while (regex_find (s, crbit, &m))
    {
      int n = 4 * (m[1][0] - '0');
      for (int k = 0; k < 4; k++)
        if (m[2] == names[k])
          n += k;
      out += m.prefix + std::to_string (n);
      s = m.suffix;
    }
  s = out + s;
  out.clear ();
  while (regex_find (s, bit, &m))
    {
      int n = 0;
      for (int k = 0; k < 4; k++)
        if (m[2] == names[k])
          n = k;
      out += m.prefix + m[1] + std::to_string (n);
      s = m.suffix;
    }
  s = out + s;
  s = regex_replace_all (s, reg, "$1$3");
  return s.empty () ? mnemonic : mnemonic + " " + s;
}

// Rows where LLVM and these tables part on purpose, with the reason; a key
// "name@cpu" names one form of a mnemonic. Each must still differ, so that
// the list never outlives its cause.
const std::map<std::string, std::string> known_differences = {
  { "cmp", "LLVM prints L=1 as cmpd even for 32-bit cores, which have no cmpd" },
  { "cmpl", "LLVM prints L=1 as cmpld even for 32-bit cores, which have no cmpld" },
  { "wait", "LLVM 14 encodes wait in the ISA 3.0 form (extended opcode 30) for e500mc too" },
  { "mftb", "LLVM prints mftb only for its own opcode; the mfspr form with 268 stays mfspr" },
  { "evfscfui", "LLVM 14 encodes it with extended opcode 650; the SPE manual gives 656" },
  { "hwsync", "LLVM prints sync with L=0 as sync" },
  { "msync", "LLVM prints the Book E msync as sync" },
  { "mbar", "LLVM prints mbar 0 as eieio in every CPU" },
  { "mfdear", "LLVM uses the 40x number 981 in every CPU; Book E has DEAR at 61" },
  { "mtdear", "LLVM uses the 40x number 981 in every CPU; Book E has DEAR at 61" },
  { "mfesr", "LLVM uses the 40x number 980 in every CPU; Book E has ESR at 62" },
  { "mtesr", "LLVM uses the 40x number 980 in every CPU; Book E has ESR at 62" },
  { "mftcr", "LLVM uses the 40x number 986 in every CPU; Book E has TCR at 340" },
  { "mttcr", "LLVM uses the 40x number 986 in every CPU; Book E has TCR at 340" },
  { "mfdec", "LLVM encodes mfdec with 22 for the 601 too, whose decrementer reads as 6" },
  { "mfsprg", "LLVM decodes the SPRG numbers as plain mfspr" },
  { "mtsprg", "LLVM decodes the SPRG numbers as plain mtspr" },
  { "mftbu", "LLVM decodes SPR 269 as plain mfspr" },
  { "mfvrsave", "LLVM decodes SPR 256 as plain mfspr" },
  { "mtvrsave", "LLVM decodes SPR 256 as plain mtspr" },
  { "mfvrd", "LLVM prints the VSX form of the direct move" },
  { "mfvrwz", "LLVM prints the VSX form of the direct move" },
  { "mtvrd", "LLVM prints the VSX form of the direct move" },
  { "mtvrwa", "LLVM prints the VSX form of the direct move" },
  { "mtvrwz", "LLVM prints the VSX form of the direct move" },
  { "subf", "LLVM prefers sub with the operands swapped" },
  { "subf.", "LLVM prefers sub. with the operands swapped" },
  { "subfc", "LLVM prefers subc with the operands swapped" },
  { "subfc.", "LLVM prefers subc. with the operands swapped" },
  { "twlge", "LLVM has no extended name for TO 5 and prints tw" },
  { "twlle", "LLVM has no extended name for TO 6 and prints tw" },
  { "twge", "LLVM has no extended name for TO 12 and prints tw" },
  { "twle", "LLVM has no extended name for TO 20 and prints tw" },
  { "tdlge", "LLVM has no extended name for TO 5 and prints td" },
  { "tdlle", "LLVM has no extended name for TO 6 and prints td" },
  { "tdge", "LLVM has no extended name for TO 12 and prints td" },
  { "tdle", "LLVM has no extended name for TO 20 and prints td" },
  { "waitrsv@e500mc", "LLVM 14 encodes it in the ISA 3.0 wait (extended opcode 30); the e500mc and A2 wait is 62" },
  { "waitimpl", "LLVM 14 encodes it in the ISA 3.0 wait (extended opcode 30); the e500mc and A2 wait is 62" },
};

struct fixture_line
{
  std::string name, cpu;
  uint32_t sample = 0;
  bool accepted = false;        // llvm-mc assembled our text
  uint32_t llvm_word = 0;       // what llvm-mc made of it
  std::string llvm_text;        // llvm-objdump's text for that word
};

std::vector<fixture_line>
read_fixture ()
{
  std::vector<fixture_line> lines;
  std::ifstream in (FIXTURE_DIR "/llvm-rows.txt");
  std::string line;
  while (std::getline (in, line))
    {
      if (line.empty () || line[0] == '#')
        continue;
      // name<TAB>cpu<TAB>sample<TAB>llvm word or -<TAB>llvm text
      std::vector<std::string> f;
      std::istringstream s (line);
      for (std::string part; std::getline (s, part, '\t');)
        f.push_back (part);
      if (f.size () < 4)
        continue;
      fixture_line l;
      l.name = f[0];
      l.cpu = f[1];
      l.sample = uint32_t (std::stoul (f[2], nullptr, 16));
      l.accepted = f[3] != "-";
      if (l.accepted)
        l.llvm_word = uint32_t (std::stoul (f[3], nullptr, 16));
      if (f.size () > 4)
        l.llvm_text = f[4];
      lines.push_back (l);
    }
  return lines;
}

TEST (llvm_rows, DISABLED_print_sample_words)
{
  for (const sample &s : samples ())
    {
      if (!s.cpu)
        {
          std::printf ("NOSAMPLE\t%s\n", s.row->name);
          continue;
        }
      dis_run run;
      run.options = s.cpu;
      std::printf ("SAMPLE\t%s\t%s\t%08x\t%s\n", s.row->name, s.cpu, s.word,
                   disassemble_one (run, { s.word }).c_str ());
    }
}

TEST (llvm_rows, plain_text_drops_register_style)
{
  EXPECT_EQ (plain_text ("isel    r3,r4,r5,4*cr1+eq"), "isel 3,4,5,6");
  EXPECT_EQ (plain_text ("lwzx\t3, 0, 5"), "lwzx 3,0,5");
  EXPECT_EQ (plain_text ("lxvp    vs34,32(r3)"), "lxvp 34,32(3)");
  EXPECT_EQ (plain_text ("cmpw    cr1,r3,r4"), "cmpw 1,3,4");
  EXPECT_EQ (plain_text ("xxmfacc a2"), "xxmfacc 2");
  EXPECT_EQ (plain_text ("tlbsync"), "tlbsync");
}

// Every word that llvm-mc made from our text disassembles to LLVM's own text
// for it, and llvm-mc reproduced the sample word.
TEST (llvm_rows, words_llvm_accepts_round_trip)
{
  std::vector<fixture_line> lines = read_fixture ();
  ASSERT_FALSE (lines.empty ());
  unsigned checked = 0;
  for (const fixture_line &l : lines)
    {
      if (!l.accepted || known_differences.count (l.name)
          || known_differences.count (l.name + "@" + l.cpu))
        continue;
      SCOPED_TRACE (l.name + " under " + l.cpu);
      dis_run run;
      run.options = l.cpu.c_str ();
      EXPECT_EQ (l.llvm_word, l.sample) << std::hex << l.llvm_word;
      EXPECT_EQ (plain_text (disassemble_one (run, { l.llvm_word })), plain_text (l.llvm_text))
        << std::hex << l.llvm_word;
      checked++;
    }
  EXPECT_GT (checked, 1000u);
}

TEST (llvm_rows, known_differences_still_differ)
{
  std::set<std::string> differing;
  for (const fixture_line &l : read_fixture ())
    {
      if (!l.accepted)
        continue;
      dis_run run;
      run.options = l.cpu.c_str ();
      if (l.llvm_word != l.sample
          || plain_text (disassemble_one (run, { l.llvm_word })) != plain_text (l.llvm_text))
        {
          differing.insert (l.name);
          differing.insert (l.name + "@" + l.cpu);
        }
    }
  for (const auto &[name, why] : known_differences)
    EXPECT_TRUE (differing.count (name)) << name << ": " << why;
}

// The fixture was made from the rows as they are: every row of the two
// groups has a line, in table order.
TEST (llvm_rows, fixture_covers_every_row)
{
  std::vector<fixture_line> lines = read_fixture ();
  std::vector<std::string> want;
  for (unsigned seg : { 4u, 31u })
    for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
      want.push_back (ppc_opcodes[i].name);
  std::vector<std::string> have;
  for (const fixture_line &l : lines)
    have.push_back (l.name);
  EXPECT_EQ (have, want);
}

}
