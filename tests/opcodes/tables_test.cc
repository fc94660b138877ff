// The opcode tables: entry shape, segment order and indexes, the lookup
// accelerator against a plain scan, and the mnemonic checklist.

#include "ppc-dis.h"
#include "ppc-opcode.h"

#include <algorithm>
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

struct table_view
{
  const char *name;
  const ppc_opcode_entry *entries;
  uint32_t count;
  const uint16_t *index;
  unsigned segments;
  unsigned (*segment) (const ppc_opcode_entry &);
};

unsigned
main_seg (const ppc_opcode_entry &e)
{
  return ppc_main_segment (e.opcode);
}

unsigned
prefix_seg (const ppc_opcode_entry &e)
{
  return ppc_prefix_segment (e.opcode);
}

unsigned
vle_seg (const ppc_opcode_entry &e)
{
  return vle_entry_segment (e);
}

unsigned
lsp_seg (const ppc_opcode_entry &e)
{
  return lsp_segment (e.opcode);
}

unsigned
spe2_seg (const ppc_opcode_entry &e)
{
  return spe2_segment (e.opcode);
}

const table_view tables[] = {
  { "main", ppc_opcodes, ppc_num_opcodes, ppc_opcode_index.data (), PPC_OPCODE_SEGMENTS, main_seg },
  { "prefixed", ppc_prefix_opcodes, ppc_num_prefix_opcodes, ppc_prefix_index.data (),
    PPC_PREFIX_SEGMENTS, prefix_seg },
  { "vle", vle_opcodes, vle_num_opcodes, vle_opcode_index.data (), VLE_OPCODE_SEGMENTS, vle_seg },
  { "lsp", lsp_opcodes, lsp_num_opcodes, lsp_opcode_index.data (), LSP_OPCODE_SEGMENTS, lsp_seg },
  { "spe2", spe2_opcodes, spe2_num_opcodes, spe2_opcode_index.data (), SPE2_OPCODE_SEGMENTS,
    spe2_seg },
};

TEST (opcode_tables, entries_are_well_formed)
{
  for (const table_view &t : tables)
    for (uint32_t i = 0; i < t.count; i++)
      {
        const ppc_opcode_entry &e = t.entries[i];
        SCOPED_TRACE (std::string (t.name) + " " + e.name);
        EXPECT_EQ (e.opcode & ~e.mask, 0u);
        EXPECT_EQ (e.operands[7], 0);
        bool ended = false;
        for (uint16_t op : e.operands)
          {
            EXPECT_LT (op, ppc_num_operands);
            EXPECT_FALSE (ended && op != 0);
            ended = ended || op == 0;
          }
        EXPECT_EQ (e.flags & PPC_CPU_ANY, 0u);
        EXPECT_EQ (e.flags & PPC_CPU_RAW, 0u);
      }
}

TEST (opcode_tables, indexes_bound_each_segment)
{
  for (const table_view &t : tables)
    {
      SCOPED_TRACE (t.name);
      EXPECT_EQ (t.index[0], 0);
      EXPECT_EQ (t.index[t.segments], t.count);
      for (unsigned s = 0; s < t.segments; s++)
        {
          ASSERT_LE (t.index[s], t.index[s + 1]);
          for (unsigned i = t.index[s]; i < t.index[s + 1]; i++)
            EXPECT_EQ (t.segment (t.entries[i]), s) << t.entries[i].name;
        }
    }
}

TEST (opcode_tables, main_index_examples)
{
  // Primary opcode 0 holds attn alone; primary opcode 1 (the prefix) none.
  ASSERT_EQ (ppc_opcode_index[1] - ppc_opcode_index[0], 1);
  EXPECT_STREQ (ppc_opcodes[ppc_opcode_index[0]].name, "attn");
  EXPECT_EQ (ppc_opcode_index[1], ppc_opcode_index[2]);
  // A 16-bit VLE form is filed under bits 11-15 of its halfword.
  bool found = false;
  for (unsigned i = vle_opcode_index[4]; i < vle_opcode_index[5]; i++)
    found = found || std::string (vle_opcodes[i].name) == "se_addi";
  EXPECT_TRUE (found);
  // Extended mnemonics come before the form they specialise.
  auto position = [] (const char *name) {
    for (uint32_t i = 0; i < ppc_num_opcodes; i++)
      if (std::string (ppc_opcodes[i].name) == name)
        return int (i);
    return -1;
  };
  EXPECT_LT (position ("nop"), position ("ori"));
  EXPECT_LT (position ("mr"), position ("or"));
  EXPECT_LT (position ("bdnz-"), position ("bc-"));
}

TEST (opcode_tables, cpu_option_table)
{
  ASSERT_EQ (ppc_num_cpu_options, 73u);
  EXPECT_STREQ (ppc_cpu_options[0].name, "403");
  EXPECT_STREQ (ppc_cpu_options[72].name, "vsx");
  for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
    EXPECT_EQ (ppc_cpu_options[i].cpu & ppc_cpu_options[i].sticky, 0u) << ppc_cpu_options[i].name;
}

// The first mnemonics of the main table, in table order, whose rows carry a
// CPU bit: the examples that the CPU flag table gives for each bit.
TEST (opcode_tables, first_rows_of_each_cpu_bit)
{
  struct first_rows
  {
    ppc_cpu_t bit;
    std::vector<std::string> names;
  };
  const first_rows want[] = {
    { PPC_CPU_PPC, { "twlgti", "twllti", "tweqi" } },
    { PPC_CPU_POWER, { "tlgti", "tllti", "teqi" } },
    { PPC_CPU_POWER2, { "lfqx", "lfqux", "stfqx" } },
    { PPC_CPU_64, { "tdlgti", "tdllti", "tdeqi" } },
    { PPC_CPU_601, { "tlgti", "tllti", "teqi" } },
    { PPC_CPU_COMMON, { "twlgti", "tlgti", "twllti" } },
    { PPC_CPU_64_BRIDGE, { "tdlgti", "tdllti", "tdeqi" } },
    { PPC_CPU_ALTIVEC, { "vaddubm", "vmaxub", "vrlb" } },
    { PPC_CPU_403, { "rfci", "dlmzb", "dlmzb." } },
    { PPC_CPU_BOOKE, { "rfci", "icbt", "wrtee" } },
    { PPC_CPU_POWER4, { "attn", "bdnzlr-", "bdnzlrl-" } },
    { PPC_CPU_SPE, { "evaddw", "evaddiw", "evsubw" } },
    { PPC_CPU_ISEL, { "isellt", "iselgt", "iseleq" } },
    { PPC_CPU_EFS, { "efsadd", "evsadd", "efssub" } },
    { PPC_CPU_BRBUF, { "mfbbear", "mfbbtar", "mtbbear" } },
    { PPC_CPU_PMREG, { "mfpmr", "mfivor35", "mtpmr" } },
    { PPC_CPU_CACHELOCK, { "dcbtstls", "dcbtstlse", "dcbtls" } },
    { PPC_CPU_MCHECK, { "rfmci", "mfmcsrr0", "mfmcsrr1" } },
    { PPC_CPU_440, { "mulhhwu", "mulhhwu.", "machhwu" } },
    { PPC_CPU_POWER5, { "hrfid", "icbt", "dcbfl" } },
    { PPC_CPU_E300, { "rfci", "icbt", "mfpmr" } },
    { PPC_CPU_POWER6, { "doze", "nap", "sleep" } },
    { PPC_CPU_CELL, { "hrfid", "cctpl", "cctpm" } },
    { PPC_CPU_PPCPS, { "ps_cmpu0", "psq_lx", "psq_stx" } },
    { PPC_CPU_E500MC, { "efdcfuid", "efdcfsid", "efdctuidz" } },
    { PPC_CPU_405, { "mulhhwu", "mulhhwu.", "machhwu" } },
    { PPC_CPU_VSX, { "lxvdsx", "lxsdx", "stxsdx" } },
    { PPC_CPU_POWER7, { "dcbtstt", "bpermd", "dcbtt" } },
    { PPC_CPU_A2, { "attn", "rfmci", "rfci" } },
    { PPC_CPU_476, { "mulhhwu", "mulhhwu.", "machhwu" } },
    { PPC_CPU_TITAN, { "mulhhwu", "mulhhwu.", "machhwu" } },
    { PPC_CPU_E500, { "efdcfuid", "efdcfsid", "efdctuidz" } },
    { PPC_CPU_E6500, { "vpermxor", "vaddeuqm", "vaddecuq" } },
    { PPC_CPU_THREADMGMT, { "mftmr", "mttmr" } },
    { PPC_CPU_POWER8, { "vpermxor", "vaddeuqm", "vaddecuq" } },
    { PPC_CPU_750, { "mfhid2", "mfwpar", "mfdmau" } },
    { PPC_CPU_7450, { "dcba" } },
    { PPC_CPU_860, { "mfcmpa", "mfcmpb", "mfcmpc" } },
    { PPC_CPU_POWER9, { "vmul10cuq", "vcmpneb", "vmsumudm" } },
    { PPC_CPU_E200Z, { "lbdcbx", "lbdx", "lhdcbx" } },
    { PPC_CPU_EFS2, { "evfssqrt", "evfscfh", "evfscth" } },
    { PPC_CPU_POWER10, { "vrlq", "vdivuq", "vstribl" } },
    { PPC_CPU_LIBRESOC, { "svstep", "svstep.", "svshape" } },
    { PPC_CPU_FUTURE, { "subwus", "subwus.", "subdus" } },
  };
  for (const first_rows &w : want)
    {
      std::vector<std::string> names;
      for (uint32_t i = 0; i < ppc_num_opcodes && names.size () < w.names.size (); i++)
        if ((ppc_opcodes[i].flags & w.bit)
            && std::find (names.begin (), names.end (), ppc_opcodes[i].name) == names.end ())
          names.push_back (ppc_opcodes[i].name);
      EXPECT_EQ (names, w.names) << std::hex << w.bit;
    }
}

// The plain lookup: the first allowed entry of the segment whose fixed bits
// match and whose operands all accept the word.
const ppc_opcode_entry *
plain_find (uint32_t word, ppc_cpu_t dialect)
{
  unsigned seg = word >> 26;
  for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
    {
      const ppc_opcode_entry &e = ppc_opcodes[i];
      if ((word & e.mask) != e.opcode)
        continue;
      bool allowed = (dialect & PPC_CPU_ANY)
                       ? !((e.deprecated & PPC_CPU_RAW) && (dialect & PPC_CPU_RAW))
                       : (e.flags & dialect) && !(e.deprecated & dialect);
      if (!allowed)
        continue;
      bool ok = true;
      for (const uint16_t *op = e.operands; *op && ok; op++)
        if (ppc_operands[*op].extract)
          {
            int invalid = 0;
            ppc_operands[*op].extract (word, dialect, &invalid);
            ok = invalid == 0;
          }
      if (ok)
        return &e;
    }
  return nullptr;
}

TEST (opcode_lookup, accelerated_lookup_finds_what_a_plain_scan_finds)
{
  const ppc_cpu_t dialects[] = {
    PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_ANY,
    PPC_CPU_PPC,
    PPC_CPU_POWER | PPC_CPU_POWER2,
    PPC_CPU_PPC | PPC_CPU_RAW | PPC_CPU_ANY,
    PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_VSX | PPC_CPU_POWER10,
  };
  std::mt19937 rng (12345);
  std::vector<uint32_t> words;
  // Every entry's own pattern with random free bits, and random words.
  for (uint32_t i = 0; i < ppc_num_opcodes; i++)
    for (int k = 0; k < 8; k++)
      words.push_back (uint32_t (ppc_opcodes[i].opcode | (rng () & ~ppc_opcodes[i].mask)));
  for (int k = 0; k < 20000; k++)
    words.push_back (rng ());
  for (ppc_cpu_t d : dialects)
    for (uint32_t w : words)
      ASSERT_EQ (ppc_find_opcode (w, d), plain_find (w, d)) << std::hex << w << " " << d;
}

struct checklist_group
{
  unsigned entries;
  std::vector<std::string> names;
};

struct checklist_table
{
  unsigned entries = 0;
  std::map<unsigned, checklist_group> groups;
};

std::map<std::string, checklist_table>
read_checklist ()
{
  std::map<std::string, checklist_table> tables;
  std::ifstream in (FIXTURE_DIR "/mnemonics.txt");
  std::string line, current;
  while (std::getline (in, line))
    {
      if (line.empty () || line[0] == '#')
        continue;
      std::istringstream s (line);
      if (line.compare (0, 6, "table ") == 0)
        {
          std::string word;
          s >> word >> current;
          s >> tables[current].entries;
          continue;
        }
      unsigned segment, entries;
      char colon;
      s >> segment >> entries >> colon;
      checklist_group &g = tables[current].groups[segment];
      g.entries = entries;
      for (std::string name; s >> name;)
        g.names.push_back (name);
    }
  return tables;
}

// Per segment: the names in table order, each once, and the entry count.
std::map<unsigned, checklist_group>
groups_of (const table_view &t)
{
  std::map<unsigned, checklist_group> have;
  for (uint32_t i = 0; i < t.count; i++)
    {
      checklist_group &g = have[t.segment (t.entries[i])];
      g.entries++;
      std::string name = t.entries[i].name;
      if (std::find (g.names.begin (), g.names.end (), name) == g.names.end ())
        g.names.push_back (name);
    }
  return have;
}

// Until every row is in: the rows present sit in their checklist segment
// and in checklist order.
TEST (opcode_tables, present_rows_follow_the_checklist_order)
{
  std::map<std::string, checklist_table> checklist = read_checklist ();
  for (const table_view &t : tables)
    for (const auto &[segment, g] : groups_of (t))
      {
        SCOPED_TRACE (std::string (t.name) + " segment " + std::to_string (segment));
        const checklist_group &want = checklist[t.name].groups[segment];
        EXPECT_LE (g.entries, want.entries);
        size_t pos = 0;
        for (const std::string &name : g.names)
          {
            while (pos < want.names.size () && want.names[pos] != name)
              pos++;
            EXPECT_LT (pos, want.names.size ()) << name << " missing or out of order";
          }
      }
}

// Groups whose rows are still being written, as (table, segment); segment
// -1 stands for every segment of the table. Whoever completes a group takes
// its entry out; the checklist test then holds the group to the list.
const std::set<std::pair<std::string, int>> waiting_for_rows = {
  { "main", 4 },
  { "main", 31 },
  { "lsp", -1 },
  { "spe2", -1 },
};

bool
waiting (const std::string &table, unsigned segment)
{
  return waiting_for_rows.count ({ table, -1 }) || waiting_for_rows.count ({ table, int (segment) });
}

// Every segment of both the checklist and the table, so that a segment with
// rows but no list (or a list but no rows) is seen too.
std::set<unsigned>
segments_of (const std::map<unsigned, checklist_group> &a, const std::map<unsigned, checklist_group> &b)
{
  std::set<unsigned> all;
  for (const auto &[s, g] : a)
    all.insert (s);
  for (const auto &[s, g] : b)
    all.insert (s);
  return all;
}

// Same names in the same order and the same number of entries, group by
// group, and the table's total once no group of it is waiting.
void
check_groups (bool waiting_ones)
{
  std::map<std::string, checklist_table> checklist = read_checklist ();
  ASSERT_EQ (checklist.size (), 5u);
  for (const table_view &t : tables)
    {
      const checklist_table &want = checklist[t.name];
      std::map<unsigned, checklist_group> have = groups_of (t);
      bool any_waiting = false;
      for (unsigned segment : segments_of (have, want.groups))
        {
          SCOPED_TRACE (std::string (t.name) + " segment " + std::to_string (segment));
          any_waiting = any_waiting || waiting (t.name, segment);
          if (waiting (t.name, segment) != waiting_ones)
            continue;
          const checklist_group &g = want.groups.count (segment) ? want.groups.at (segment) : checklist_group{};
          EXPECT_EQ (have[segment].entries, g.entries);
          EXPECT_EQ (have[segment].names, g.names);
        }
      if (!any_waiting || waiting_ones)
        {
          EXPECT_EQ (t.count, want.entries) << t.name;
        }
    }
}

TEST (opcode_tables, mnemonics_match_the_checklist)
{
  check_groups (false);
}

// A group on the waiting list that already matches its list belongs off it.
TEST (opcode_tables, waiting_list_holds_only_incomplete_groups)
{
  std::map<std::string, checklist_table> checklist = read_checklist ();
  for (const auto &[table, segment] : waiting_for_rows)
    {
      const table_view *t = nullptr;
      for (const table_view &v : tables)
        if (table == v.name)
          t = &v;
      ASSERT_TRUE (t) << table;
      std::map<unsigned, checklist_group> have = groups_of (*t);
      const checklist_table &want = checklist[table];
      bool complete = true;
      for (unsigned s : segments_of (have, want.groups))
        if (segment == -1 || int (s) == segment)
          {
            const checklist_group &g = want.groups.count (s) ? want.groups.at (s) : checklist_group{};
            complete = complete && have[s].entries == g.entries && have[s].names == g.names;
          }
      EXPECT_FALSE (complete) << table << " segment " << segment
                              << " has all its rows: take it off the waiting list";
    }
}

// The groups still waiting for their rows (primary opcodes 4 and 31 of the
// main table, the prefixed, VLE, LSP and SPE2 tables): disabled until those
// rows are written, when their entries leave the waiting list.
TEST (opcode_tables, DISABLED_groups_waiting_for_their_rows)
{
  check_groups (true);
}


// The assembler looks mnemonics up by name: under every CPU option, as the
// assembler forms its dialect (the option's flags, with and without the
// 64-bit flag), at most one entry of each name may be offered.
TEST (opcode_tables, one_entry_per_mnemonic_under_every_cpu_option)
{
  struct table
  {
    const ppc_opcode_entry *rows;
    uint32_t count;
  };
  const table tables[] = {{ppc_opcodes, ppc_num_opcodes}, {ppc_prefix_opcodes, ppc_num_prefix_opcodes}};
  for (uint32_t o = 0; o < ppc_num_cpu_options; o++)
    for (ppc_cpu_t extra : {ppc_cpu_t (0), ppc_cpu_t (PPC_CPU_64)})
      {
        ppc_cpu_t sticky = 0;
        ppc_cpu_t dialect = ppc_apply_cpu_option (extra, &sticky, ppc_cpu_options[o].name);
        if (dialect == 0 || (dialect & PPC_CPU_ANY) != 0)
          continue;
        for (const table &t : tables)
          {
            std::set<std::string> seen;
            for (uint32_t i = 0; i < t.count; i++)
              {
                const ppc_opcode_entry &e = t.rows[i];
                if ((e.flags & dialect) == 0 || (e.deprecated & dialect) != 0)
                  continue;
                EXPECT_TRUE (seen.insert (e.name).second)
                  << e.name << " offered twice under -m" << ppc_cpu_options[o].name << (extra ? " (64-bit)" : "");
              }
          }
      }
}
}

