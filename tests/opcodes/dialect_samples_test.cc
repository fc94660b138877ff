// Sample instructions of every table row a dialect enables, for the
// assembler's per-dialect tables.
//
// The disabled test print_dialect_samples lists, for each -m dialect word
// the assembler takes, every row of the main, prefixed, VLE, SPE2 and LSP
// tables that the dialect enables, with one word made from the row's fixed
// bits and chosen operand values, and this library's text for that word.
// tests/tessa/fixtures/make-dialect-tables.py turns the list into the
// assembler's tables (llvm-mc's word wherever llvm-mc takes the text).

#include "dis-driver.h"
#include "ppc-dis.h"
#include "ppc-opcode.h"
#include "sample-values.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// The dialect words of the assembler's tables, with the address size and
// the byte orders each is checked in.
const char *const dialect_words[] = {
  "power10", "power9", "power8", "altivec", "vsx", "booke", "e500", "spe", "spe2", "vle", "any",
};

const std::vector<int64_t> small_values = { 1, 2, 8, 16, 3, 4, 0, 5, 6, 7, -8, 12, 128, 268, -16, 4, 20 };

enum class table_kind { main, prefix, vle, spe2, lsp };

struct table_ref
{
  table_kind kind;
  const char *label;
  const ppc_opcode_entry *rows;
  uint32_t count;
};

// The words of VALUE as the printer reads them: a prefixed value is two
// words, a 16-bit VLE form sits in the high half of its word.
std::vector<uint32_t>
words_of (table_kind kind, const ppc_opcode_entry &row, uint64_t value)
{
  if (kind == table_kind::prefix)
    return { uint32_t (value >> 32), uint32_t (value) };
  if (kind == table_kind::vle && row.mask < 0x10000)
    return { uint32_t (value << 16) | 0x4400 };
  return { uint32_t (value) };
}

// Whether the assembler takes X for OP: inside the operand's bounds and a
// multiple of its lowest field bit (branch displacements, DS forms).
bool
in_range (const ppc_operand_entry &op, int64_t x)
{
  int64_t mask = int64_t (op.bitm);
  int64_t right = mask & -mask;
  int64_t min, max;
  if (op.flags & PPC_OPF_SIGNOPT)
    min = ~(mask >> 1) & -right, max = mask;
  else if (op.flags & PPC_OPF_SIGNED)
    max = (mask >> 1) & -right, min = ~max & -right;
  else
    min = (op.flags & PPC_OPF_PLUS1) ? 1 : 0, max = mask + min;
  if (op.flags & PPC_OPF_MAX_PLUS1)
    max++;
  if (op.flags & PPC_OPF_NEGATIVE)
    {
      int64_t t = min;
      min = -max;
      max = -t;
    }
  return min > max || (x >= min && x <= max && right != 0 && x % right == 0);
}

// Whether X survives OP, so that the text of X makes the word: a field
// without an insert function must hold X exactly.
bool
fits (const ppc_operand_entry &op, int64_t x)
{
  if (!in_range (op, x))
    return false;
  if (op.insert)
    return true;
  int64_t v = (op.flags & PPC_OPF_PLUS1) ? x - 1 : x;
  uint64_t field = uint64_t (v) & op.bitm;
  int64_t back = int64_t (field);
  if (op.flags & PPC_OPF_SIGNED)
    {
      uint64_t top = op.bitm & ~(op.bitm >> 1);
      if (field & top)
        back = int64_t (field) - int64_t (top << 1);
    }
  return back == v;
}

// The text an assembler takes for operand values VALUES of ROW: each value
// as a number, a relative target as ".+N", a displacement's base in
// parentheses.
std::string
source_of (const ppc_opcode_entry &row, const std::vector<int64_t> &values)
{
  std::string out = row.name;
  bool in_parens = false;
  for (int i = 0; row.operands[i]; i++)
    {
      const ppc_operand_entry &op = ppc_operands[row.operands[i]];
      out += in_parens ? "(" : i == 0 ? " " : ",";
      int64_t v = values[i];
      if (op.flags & PPC_OPF_RELATIVE)
        out += v < 0 ? ".-" + std::to_string (-v) : ".+" + std::to_string (v);
      else
        out += std::to_string (v);
      if (in_parens)
        out += ")";
      in_parens = (op.flags & PPC_OPF_PARENS) != 0;
    }
  return out;
}

// A value of ROW under DIALECT with its source text, preferring values that
// the printer also takes for the row; false when no tried value fits the
// row's fixed bits without an operand error.
bool
sample_of (table_kind kind, const ppc_opcode_entry &row, ppc_cpu_t dialect, uint64_t *value,
           std::string *source)
{
  std::mt19937 rng (uint32_t (row.opcode ^ row.mask));
  bool have = false;
  for (int attempt = 0; attempt < 200; attempt++)
    {
      uint64_t v = row.opcode;
      const char *err = nullptr;
      std::vector<int64_t> values;
      for (int i = 0; row.operands[i]; i++)
        {
          const ppc_operand_entry &op = ppc_operands[row.operands[i]];
          int64_t x = pick_value (op, i, rng, attempt, small_values);
          values.push_back (x);
          v = op.insert ? op.insert (v, x, dialect, &err) : plain_insert (op, v, x);
        }
      if (kind != table_kind::prefix)
        v &= 0xffffffff;
      for (int i = 0; row.operands[i]; i++)
        if (!fits (ppc_operands[row.operands[i]], values[i]))
          err = "value does not fit";
      if (err || (v & row.mask) != row.opcode)
        continue;
      bool printer_agrees = kind == table_kind::main ? ppc_find_opcode (v, dialect) == &row
                            : kind == table_kind::prefix ? ppc_find_prefixed (v, dialect) == &row
                            : true;
      if (!have || printer_agrees)
        {
          *value = v;
          *source = source_of (row, values);
          have = true;
        }
      if (printer_agrees)
        break;
    }
  return have;
}

} // namespace

TEST (dialect_samples, DISABLED_print_dialect_samples)
{
  const table_ref main_table = { table_kind::main, "main", ppc_opcodes, ppc_num_opcodes };
  const table_ref prefix_table = { table_kind::prefix, "prefix", ppc_prefix_opcodes, ppc_num_prefix_opcodes };
  const table_ref other_tables[] = {
    { table_kind::vle, "vle", vle_opcodes, vle_num_opcodes },
    { table_kind::lsp, "lsp", lsp_opcodes, lsp_num_opcodes },
    { table_kind::spe2, "spe2", spe2_opcodes, spe2_num_opcodes },
  };
  const ppc_cpu_t other_flags[] = { PPC_CPU_VLE, PPC_CPU_LSP, PPC_CPU_SPE2 };
  for (const char *word : dialect_words)
    {
      ppc_cpu_t sticky = 0;
      ppc_cpu_t dialect = ppc_apply_cpu_option (0, &sticky, word);
      // The assembler's mnemonic table: the first entry of a name wins, the
      // dialect's own main and prefixed entries first, every entry of them
      // next under "any", then the VLE, LSP and SPE2 tables.
      std::map<std::string, std::pair<const table_ref *, const ppc_opcode_entry *>> chosen;
      std::vector<std::string> order;
      auto offer = [&] (const table_ref &t, bool own_only) {
        for (uint32_t i = 0; i < t.count; i++)
          {
            const ppc_opcode_entry &row = t.rows[i];
            if (own_only && (!(row.flags & dialect) || (row.deprecated & dialect)))
              continue;
            if (chosen.emplace (row.name, std::make_pair (&t, &row)).second)
              order.push_back (row.name);
          }
      };
      for (const table_ref *t : { &main_table, &prefix_table })
        {
          offer (*t, true);
          if (dialect & PPC_CPU_ANY)
            offer (*t, false);
        }
      for (size_t k = 0; k < std::size (other_tables); k++)
        if (dialect & (other_flags[k] | PPC_CPU_ANY))
          offer (other_tables[k], false);
      for (const std::string &name : order)
        {
          const table_ref &t = *chosen[name].first;
          const ppc_opcode_entry &row = *chosen[name].second;
          uint64_t value;
          std::string text;
          if (!sample_of (t.kind, row, dialect, &value, &text))
            {
              std::printf ("NOSAMPLE\t%s\t%s\t%s\n", word, t.label, row.name);
              continue;
            }
          int digits = t.kind == table_kind::prefix ? 16 : t.kind == table_kind::vle && row.mask < 0x10000 ? 4 : 8;
          dis_run run;
          run.options = word;
          std::printf ("SAMPLE\t%s\t%s\t%s\t%0*llx\t%s\t%s\n", word, t.label, row.name, digits,
                       (unsigned long long) value, text.c_str (),
                       disassemble_one (run, words_of (t.kind, row, value)).c_str ());
        }
    }
}
