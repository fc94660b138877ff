// The PowerPC instruction printer. Once per run it chooses the CPU dialect
// from the file's machine and the -M words; per instruction it fetches the
// word (two words for a prefixed instruction), finds the first table entry
// that matches under the dialect and prints the mnemonic and operands
// through the record's styled printer. pc-relative loads get their target
// in a comment and, in linked files, the symbol that the .got or .plt slot
// they load from stands for.

#include "ppc-dis.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Lookup acceleration for the main table. The segment index narrows a word
// to the entries of its primary opcode; the large segments (primary opcodes
// 4, 19, 31, 59, 60, 63 ...) are further split by the extended-opcode bits
// 1-10 of the word. Each bucket lists, in table order, exactly the entries
// of the segment whose fixed bits agree with the bucket's key bits, so a
// scan of the bucket finds the same first match as a scan of the segment.
constexpr uint64_t KEY_BITS = 0x7fe;
// Dropping bit 0 leaves ten key bits, 0x7fe >> 1 = 0x3ff, hence 1024 buckets for each split
// segment. KEY_BITS, KEY_SHIFT and KEY_BUCKETS must change together.
constexpr unsigned KEY_SHIFT = 1, KEY_BUCKETS = 1024;
constexpr unsigned LINEAR_LIMIT = 8;

// For a split segment whose first bucket is f, a word with key k has its candidates at
// entries[bucket_start[f + k]] up to, not including, entries[bucket_start[f + k + 1]].
struct main_lookup
{
  // Per primary opcode: the first bucket of the segment, or -1 for a
  // segment scanned directly.
  int32_t first_bucket[PPC_OPCODE_SEGMENTS];
  std::vector<uint32_t> bucket_start;   // one more than the buckets
  // Indexes into ppc_opcodes. Sixteen bits are enough because build_index asserts that a table has
  // fewer than 0x10000 rows.
  std::vector<uint16_t> entries;
};

// A counting sort: give each large segment its 1024 buckets, count the entries per bucket, turn
// the counts into start offsets, then place the entries.
main_lookup
build_main_lookup ()
{
  main_lookup lookup;
  std::vector<uint32_t> counts;
  for (unsigned seg = 0; seg < PPC_OPCODE_SEGMENTS; seg++)
    {
      unsigned begin = ppc_opcode_index[seg], end = ppc_opcode_index[seg + 1];
      if (end - begin <= LINEAR_LIMIT)
        {
          lookup.first_bucket[seg] = -1;
          continue;
        }
      // The size before the resize is the number of the segment's first bucket, so these two
      // statements must keep their order.
      lookup.first_bucket[seg] = counts.size ();
      counts.resize (counts.size () + KEY_BUCKETS, 0);
    }
  // Two passes over the entries in table order: count, then place. An
  // entry whose mask leaves some key bits free goes into every bucket that
  // those bits can name.
  auto for_each_bucket = [] (const ppc_opcode_entry &e, auto &&visit) {
    // Fixed and free bits never overlap, since the tables are checked to have no opcode bits
    // outside the mask. The loop walks the subsets of the free bits downwards: for free bits 101
    // it visits 5, 4, 1 and 0.
    uint64_t fixed = (e.opcode & KEY_BITS) >> KEY_SHIFT;
    uint64_t free_bits = (~e.mask & KEY_BITS) >> KEY_SHIFT;
    uint64_t sub = free_bits;
    for (;;)
      {
        visit (unsigned (fixed | sub));
        // Tested after the visit so that subset 0 is visited too; an entry with no free key bits
        // therefore lands in exactly one bucket.
        if (sub == 0)
          break;
        sub = (sub - 1) & free_bits;
      }
  };
  for (unsigned seg = 0; seg < PPC_OPCODE_SEGMENTS; seg++)
    if (lookup.first_bucket[seg] >= 0)
      for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
        for_each_bucket (ppc_opcodes[i], [&] (unsigned b) {
          counts[lookup.first_bucket[seg] + b]++;
        });
  lookup.bucket_start.resize (counts.size () + 1);
  uint32_t total = 0;
  for (size_t b = 0; b < counts.size (); b++)
    {
      lookup.bucket_start[b] = total;
      total += counts[b];
    }
  // The closing offset lets a reader of the last bucket use bucket + 1 like any other.
  lookup.bucket_start[counts.size ()] = total;
  lookup.entries.resize (total);
  // One write cursor per bucket, starting at the bucket's first position; the closing offset is
  // left out.
  std::vector<uint32_t> fill (lookup.bucket_start.begin (), lookup.bucket_start.end () - 1);
  for (unsigned seg = 0; seg < PPC_OPCODE_SEGMENTS; seg++)
    if (lookup.first_bucket[seg] >= 0)
      for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
        for_each_bucket (ppc_opcodes[i], [&] (unsigned b) {
          // Entries are placed by ascending table index, which keeps table order inside each
          // bucket. The first-match rule of the lookup depends on it.
          lookup.entries[fill[lookup.first_bucket[seg] + b]++] = i;
        });
  return lookup;
}

// Built by the first disassembly set-up (or lookup) of the process and
// kept: it depends only on the constant tables.
const main_lookup &
the_main_lookup ()
{
  static const main_lookup lookup = build_main_lookup ();
  return lookup;
}

// Only operands with an extract function can reject a word; a plain bit field accepts whatever it
// holds.
bool
operands_accept (const ppc_opcode_entry &e, uint64_t word, ppc_cpu_t dialect)
{
  for (const uint16_t *op = e.operands; *op; op++)
    {
      const ppc_operand_entry &operand = ppc_operands[*op];
      if (operand.extract)
        {
          int invalid = 0;
          operand.extract (word, dialect, &invalid);
          if (invalid)
            return false;
        }
    }
  return true;
}

// Without PPC_CPU_ANY an entry must share a CPU bit with the dialect and have none of the
// dialect's bits in its deprecated set. With it, the entry's CPU flags are ignored and only a
// deprecated RAW bit under a RAW dialect still excludes it.
bool
main_allowed (const ppc_opcode_entry &e, ppc_cpu_t dialect)
{
  if (dialect & PPC_CPU_ANY)
    return !((e.deprecated & PPC_CPU_RAW) && (dialect & PPC_CPU_RAW));
  return (e.flags & dialect) != 0 && (e.deprecated & dialect) == 0;
}

// The cheap mask test comes first, so the extract functions run only for entries whose fixed bits
// already agree.
bool
main_matches (const ppc_opcode_entry &e, uint64_t word, ppc_cpu_t dialect)
{
  return (word & e.mask) == e.opcode && main_allowed (e, dialect)
         && operands_accept (e, word, dialect);
}

// VLE, LSP and SPE2: only the deprecated set counts, and the operands are
// checked without a dialect.
const ppc_opcode_entry *
find_in_extra_table (const ppc_opcode_entry *table, unsigned begin, unsigned end,
                     uint64_t word, ppc_cpu_t dialect, bool vle)
{
  for (unsigned i = begin; i < end; i++)
    {
      const ppc_opcode_entry &e = table[i];
      // A 16-bit VLE form sits in the upper half of the word, while its table row describes the
      // low half: 0x12345678 is compared as 0x1234. The operand check gets the same shifted value.
      uint64_t w = vle && e.mask < 0x10000 ? word >> 16 : word;
      if ((w & e.mask) == e.opcode && (e.deprecated & dialect) == 0
          && operands_accept (e, w, 0))
        return &e;
    }
  return nullptr;
}

const ppc_opcode_entry *
find_vle (uint64_t word, ppc_cpu_t dialect)
{
  // The VLE table is sorted by primary opcode divided by 2, so two neighbouring opcodes share a
  // segment.
  unsigned seg = vle_primary (word) >> 1;
  return find_in_extra_table (vle_opcodes, vle_opcode_index[seg], vle_opcode_index[seg + 1], word,
                              dialect, true);
}

// The rows all have primary opcode 4 and the segment comes from other bits, so callers test for
// opcode 4 before coming here. The same holds for find_lsp.
const ppc_opcode_entry *
find_spe2 (uint64_t word, ppc_cpu_t dialect)
{
  unsigned seg = spe2_segment (word);
  return find_in_extra_table (spe2_opcodes, spe2_opcode_index[seg], spe2_opcode_index[seg + 1],
                              word, dialect, false);
}

const ppc_opcode_entry *
find_lsp (uint64_t word, ppc_cpu_t dialect)
{
  unsigned seg = lsp_segment (word);
  return find_in_extra_table (lsp_opcodes, lsp_opcode_index[seg], lsp_opcode_index[seg + 1], word,
                              dialect, false);
}

}

const ppc_opcode_entry *
ppc_find_opcode (uint64_t word, ppc_cpu_t dialect)
{
  // Drops anything above the 32-bit word, so that stray upper bits cannot disturb the comparison
  // with the masks.
  word &= 0xffffffff;
  unsigned seg = ppc_main_segment (word);
  const main_lookup &lookup = the_main_lookup ();
  if (lookup.first_bucket[seg] < 0)
    {
      for (unsigned i = ppc_opcode_index[seg]; i < ppc_opcode_index[seg + 1]; i++)
        if (main_matches (ppc_opcodes[i], word, dialect))
          return &ppc_opcodes[i];
      return nullptr;
    }
  // A word ending in 0x2a6 has key 0x2a6 >> 1 = 0x153, so it reads bucket 339 of its segment.
  unsigned bucket = lookup.first_bucket[seg] + ((word & KEY_BITS) >> KEY_SHIFT);
  for (uint32_t k = lookup.bucket_start[bucket]; k < lookup.bucket_start[bucket + 1]; k++)
    {
      const ppc_opcode_entry &e = ppc_opcodes[lookup.entries[k]];
      if (main_matches (e, word, dialect))
        return &e;
    }
  return nullptr;
}

// Scans its segment directly, without buckets. Unlike the main table, the whole deprecated set
// still excludes an entry here even under PPC_CPU_ANY.
const ppc_opcode_entry *
ppc_find_prefixed (uint64_t value, ppc_cpu_t dialect)
{
  unsigned seg = ppc_prefix_segment (value);
  for (unsigned i = ppc_prefix_index[seg]; i < ppc_prefix_index[seg + 1]; i++)
    {
      const ppc_opcode_entry &e = ppc_prefix_opcodes[i];
      if ((value & e.mask) == e.opcode
          && ((dialect & PPC_CPU_ANY) != 0 || (e.flags & dialect) != 0)
          && (e.deprecated & dialect) == 0 && operands_accept (e, value, dialect))
        return &e;
    }
  return nullptr;
}

namespace
{

struct machine_cpu
{
  uint64_t mach;
  // Must be a name from ppc_cpu_options: ppc_apply_cpu_option returns 0 for an unknown one, which
  // would leave an empty dialect.
  const char *cpu;
};

// Machine numbers of the PowerPC machine descriptions and the CPU each
// stands for (405 and 4030 have no description of their own).
constexpr machine_cpu machine_cpus[] = {
  { 83, "titan" }, { 84, "vle" },        { 403, "403" },        { 4030, "403" },
  { 405, "405" },  { 500, "e500" },      { 601, "601" },        { 750, "750cl" },
  { 5001, "e500mc" }, { 5005, "e500mc64" }, { 5006, "e5500" }, { 5007, "e6500" },
};

constexpr uint32_t ARCH_POWERPC = 16;

// Turns the file's machine number into a starting dialect. STICKY also receives feature bits:
// machine 84 selects "vle", whose VLE bit then survives a later CPU word among the options.
ppc_cpu_t
machine_dialect (const dis_context *info, ppc_cpu_t *sticky)
{
  uint64_t mach = info->mach;
  if (mach == 35 || mach == 642 || mach == 643)
    return ppc_apply_cpu_option (0, sticky, "pwr2") | PPC_CPU_64;
  for (const machine_cpu &m : machine_cpus)
    if (m.mach == mach)
      return ppc_apply_cpu_option (0, sticky, m.cpu);
  // PPC_CPU_ANY is added to the dialect but not to the sticky set, so a CPU word such as "power8"
  // replaces it. The option word "any" makes it sticky instead.
  if (info->arch == ARCH_POWERPC)
    return ppc_apply_cpu_option (0, sticky, "power11") | PPC_CPU_ANY;
  return ppc_apply_cpu_option (0, sticky, "pwr");
}

// Applies the comma-separated words from left to right, so a later CPU word replaces an earlier
// one while sticky features add up. An unknown word gives a warning and leaves the dialect
// unchanged.
ppc_cpu_t
apply_option_words (const dis_context *info, ppc_cpu_t dialect, ppc_cpu_t *sticky)
{
  for (const char *word = info->options; word && *word;)
    {
      size_t len = strcspn (word, ",");
      // "32" and "64" are also names in the CPU table, where each stands for a whole CPU set.
      // Testing them first makes them change just the 64-bit flag and keep the CPU already chosen.
      if (dis_option_compare (word, "32") == 0)
        dialect &= ~ppc_cpu_t (PPC_CPU_64);
      else if (dis_option_compare (word, "64") == 0)
        dialect |= PPC_CPU_64;
      else if (ppc_cpu_t applied = ppc_apply_cpu_option (dialect, sticky, word))
        dialect = applied;
      else
        dis_report (info, "warning: ignoring unknown -M%.*s option", int (len), word);
      word += len;
      if (*word == ',')
        word++;
    }
  return dialect;
}

// Name and section stay in place; only the cached bytes go. They are released with free, so
// read_section has to hand over memory from malloc. Clearing the pointer makes a second release
// harmless.
void
release_slot (ppc_section_slot &slot)
{
  free (slot.contents);
  slot.contents = nullptr;
  slot.contents_size = 0;
}

}

void
ppc_dialect_setup (dis_context *info)
{
  the_main_lookup ();
  // Replaces the default set by dis_context_init, so that function has to run before this one.
  info->symbol_is_valid = ppc_symbol_usable;
  // Zeroed memory gives both slots a null section and null contents, meaning not looked up yet.
  // The state is later released with plain free, so it must not gain members that need a
  // destructor.
  auto *state = static_cast<ppc_dialect_state *> (calloc (1, sizeof (ppc_dialect_state)));
  if (!state)
    return;
  state->got.name = ".got";
  state->plt.name = ".plt";
  // Shared by both calls below, so that features implied by the machine carry over into the option
  // words.
  ppc_cpu_t sticky = 0;
  ppc_cpu_t dialect = machine_dialect (info, &sticky);
  state->dialect = apply_option_words (info, dialect, &sticky);
  // A repeated set-up replaces the earlier state. Whatever private_data points to is taken to be a
  // ppc_dialect_state, so it must be null or come from this function.
  if (info->private_data)
    {
      ppc_dialect_free (info);
      free (info->private_data);
    }
  info->private_data = state;
}

// Frees the cached section contents but not the state itself; the callers free private_data
// afterwards, and the reverse order would read freed memory.
void
ppc_dialect_free (dis_context *info)
{
  auto *state = static_cast<ppc_dialect_state *> (info->private_data);
  if (!state)
    return;
  release_slot (state->got);
  release_slot (state->plt);
}

bool
ppc_symbol_usable (asymbol *symbol, dis_context *info)
{
  if (!symbol)
    return false;
  const dis_object_ops *ops = info ? info->object_ops : nullptr;
  if (!ops)
    return true;
  // Asked before the ELF test, so a synthetic symbol is accepted without its ELF bytes being
  // looked at.
  if (ops->symbol_is_synthetic && ops->symbol_is_synthetic (symbol))
    return true;
  // Hidden local symbols of no type are the compiler's own labels.
  uint8_t st_info, st_other;
  // In ELF, st_info holds the binding in its high four bits and the type in its low four, so 0
  // means local and untyped at once. The low two bits of st_other are the visibility, 2 being
  // hidden.
  if (ops->symbol_elf_bytes && ops->symbol_elf_bytes (symbol, &st_info, &st_other)
      && (st_other & 3) == 2 && st_info == 0)
    return false;
  return true;
}

// Printing.

namespace
{

// Reads one operand's value: through its extract function if it has one, otherwise by shift and
// mask with optional sign extension.
int64_t
operand_value (const ppc_operand_entry &operand, uint64_t insn, ppc_cpu_t dialect)
{
  int64_t value;
  if (operand.extract)
    {
      // The verdict is ignored here, because the lookup accepted the entry's operands before
      // printing began.
      int invalid = 0;
      value = operand.extract (insn, dialect, &invalid);
    }
  else if (operand.shift >= 64 || operand.shift <= -64)
    value = 0;  // a field placed by functions only, but without them
  else
    {
      // A negative shift moves the field left. Operand B8 has mask 0x1fe and shift -1, so a low
      // byte of 0xfe becomes 0x1fc, which sign extension turns into -4.
      uint64_t v = operand.shift >= 0 ? (insn >> operand.shift) & operand.bitm
                                      : (insn << -operand.shift) & operand.bitm;
      // An empty mask has no top bit, and the shift count below would become -1.
      if ((operand.flags & PPC_OPF_SIGNED) && operand.bitm != 0)
        {
          uint64_t top = uint64_t (1) << (63 - std::countl_zero (operand.bitm));
          // Flipping the sign bit and subtracting it extends the sign: with mask 0xffff, 0xfff8
          // becomes 0x7ff8 and then -8.
          v = (v ^ top) - top;
        }
      value = int64_t (v);
    }
  // Such a field stores one less than its meaning, so a stored 0 prints as 1.
  if (operand.flags & PPC_OPF_PLUS1)
    value++;
  return value;
}

// Whether the optional operand at OP and every optional operand after it
// hold their omitted values, so that none of them needs printing.
bool
optional_operands_omitted (const uint16_t *op, uint64_t insn, ppc_cpu_t dialect, bool *pcrel)
{
  int count = 0;
  for (; *op; op++)
    {
      const ppc_operand_entry &operand = ppc_operands[*op];
      // An operand marked NEXT is never left out, and neither are the optional ones before it in
      // this check.
      if (operand.flags & PPC_OPF_NEXT)
        return false;
      if ((operand.flags & PPC_OPF_OPTIONAL) == 0)
        continue;
      count++;
      int64_t value = operand_value (operand, insn, dialect);
      // In the operand table only the PCREL operands have shift 52. Their value is noted here
      // because print_entry does not reach its own check for an operand it leaves out.
      if (operand.shift == 52)
        *pcrel = value != 0;
      int64_t omitted = 0;
      if (operand.extract)
        {
          // A negative count on entry asks the extract function for the omitted value instead of a
          // verdict; the count says which optional operand this is, starting from OP. Without a
          // function the omitted value is 0.
          int invalid = -count;
          omitted = operand.extract (insn, dialect, &invalid);
        }
      if (value != omitted)
        return false;
    }
  return true;
}

// The tests run in order of precedence and the first flag that fits decides the form; an operand
// that fits none prints as a plain number.
void
print_operand (dis_context *info, const ppc_operand_entry &operand, int64_t value,
               uint64_t address, ppc_cpu_t dialect)
{
  static const char *const cr_bit_names[4] = { "lt", "gt", "eq", "so" };
  void *s = info->stream;
  long v = long (value);
  uint64_t flags = operand.flags;
  auto reg = [&] (const char *format) { info->print_styled (s, DIS_STYLE_REGISTER, format, v); };
  // Both bits are compared together, so an operand carrying both flags, such as BTF, matches
  // neither CR form and prints as a number.
  uint64_t cr = flags & (PPC_OPF_CR_REG | PPC_OPF_CR_BIT);
  bool cr_names = (dialect & (PPC_CPU_PPC | PPC_CPU_VLE)) != 0;
  // For a GPR_0 operand, 0 means the value zero and not r0, so it falls through to the plain
  // number at the end.
  if ((flags & PPC_OPF_GPR) || ((flags & PPC_OPF_GPR_0) && value != 0))
    reg ("r%ld");
  else if (flags & PPC_OPF_FPR)
    reg ("f%ld");
  else if (flags & PPC_OPF_VR)
    reg ("v%ld");
  else if (flags & PPC_OPF_VSR)
    reg ("vs%ld");
  else if (flags & PPC_OPF_DMR)
    reg ("dm%ld");
  else if (flags & PPC_OPF_ACC)
    reg ("a%ld");
  else if (flags & PPC_OPF_RELATIVE)
    info->print_address (address + uint64_t (value), info);
  else if (flags & PPC_OPF_ABSOLUTE)
    info->print_address (uint64_t (value) & 0xffffffff, info);
  else if (flags & PPC_OPF_FSL)
    reg ("fsl%ld");
  else if (flags & PPC_OPF_FCR)
    reg ("fcr%ld");
  else if (flags & PPC_OPF_UDI)
    reg ("%ld");
  else if (cr_names && cr == PPC_OPF_CR_REG)
    reg ("cr%ld");
  else if (cr_names && cr == PPC_OPF_CR_BIT)
    {
      // Each CR field has four bits: bit 6 is field 1, bit 2 and prints as 4*cr1+eq, while bit 2
      // is in field 0 and prints as just eq.
      if (value >= 4)
        {
          info->print_styled (s, DIS_STYLE_TEXT, "4*");
          info->print_styled (s, DIS_STYLE_REGISTER, "cr%d", int (value >> 2));
          info->print_styled (s, DIS_STYLE_TEXT, "+");
        }
      info->print_styled (s, DIS_STYLE_SUB_MNEMONIC, "%s", cr_bit_names[value & 3]);
    }
  else
    info->print_styled (s, (flags & PPC_OPF_PARENS) ? DIS_STYLE_ADDRESS_OFFSET : DIS_STYLE_IMMEDIATE,
                        "%ld", v);
}

// The .got or .plt slot whose section holds TARGET; it looks each section
// up once and forgets one that the file lacks.
ppc_section_slot *
slot_holding (dis_context *info, ppc_dialect_state *state, uint64_t target, uint64_t *vma,
              bool *has_contents)
{
  const dis_object_ops *ops = info->object_ops;
  for (ppc_section_slot *slot : { &state->got, &state->plt })
    {
      // A cleared name marks a section already given up on.
      if (!slot->name)
        continue;
      if (!slot->section)
        {
          slot->section = ops->find_section (info->section, slot->name);
          if (!slot->section)
            {
              slot->name = nullptr;
              continue;
            }
        }
      uint64_t size;
      ops->section_extent (slot->section, vma, &size, has_contents);
      // Comparing the distance from the start avoids an overflow of start plus size. VMA and
      // HAS_CONTENTS describe the returned slot and mean nothing after a null result.
      if (target >= *vma && target - *vma < size)
        return slot;
    }
  return nullptr;
}

// A binary search over the half-open range from lo to hi, which needs dyn_relocs sorted by
// ascending address. A relocation at TARGET without a symbol gives null, like no relocation at
// all.
const char *
dyn_reloc_symbol_name (dis_context *info, uint64_t target)
{
  const dis_object_ops *ops = info->object_ops;
  if (!info->dyn_relocs || info->dyn_reloc_count <= 0 || !ops->reloc_address || !ops->reloc_symbol)
    return nullptr;
  int64_t lo = 0, hi = info->dyn_reloc_count;
  while (lo < hi)
    {
      int64_t mid = lo + (hi - lo) / 2;
      uint64_t address = ops->reloc_address (info->dyn_relocs[mid]);
      if (address == target)
        {
          asymbol *sym = ops->reloc_symbol (info->dyn_relocs[mid]);
          return sym ? ops->symbol_name (sym) : nullptr;
        }
      if (address < target)
        lo = mid + 1;
      else
        hi = mid;
    }
  return nullptr;
}

uint64_t
read_u64 (const uint8_t *p, bool big_endian)
{
  uint64_t v = 0;
  for (int i = 0; i < 8; i++)
    v |= uint64_t (p[i]) << (big_endian ? 8 * (7 - i) : 8 * i);
  return v;
}

// In linked files a pc-relative pld loading from the .got or .plt names the
// symbol that the slot stands for: the dynamic relocation at the slot, or
// the symbol at the address the slot holds.
void
annotate_got_plt (dis_context *info, uint64_t target)
{
  auto *state = static_cast<ppc_dialect_state *> (info->private_data);
  const dis_object_ops *ops = info->object_ops;
  // Every callback used without a further test below is checked here; the others are optional and
  // tested where they are called.
  if (!state || !info->section || !ops || !ops->owner_is_linked || !ops->find_section
      || !ops->section_extent || !ops->symbol_name || !ops->owner_is_linked (info->section))
    return;
  uint64_t vma;
  bool has_contents;
  ppc_section_slot *slot = slot_holding (info, state, target, &vma, &has_contents);
  if (!slot)
    return;
  // The relocation is tried first; the slot's stored value is read only when that gives no name.
  const char *name = dyn_reloc_symbol_name (info, target);
  uint64_t slot_value = 0;
  if (!name && has_contents)
    {
      // The section is read at its first use and kept until release_slot, so later loads from it
      // cost no further read.
      if (!slot->contents)
        {
          if (!ops->read_section
              || !ops->read_section (slot->section, &slot->contents, &slot->contents_size))
            {
              // After a failed read the slot is given up for the rest of the run and no annotation
              // is printed.
              slot->contents = nullptr;
              slot->name = nullptr;
              return;
            }
        }
      // A slot that would run past the contents is not read.
      uint64_t offset = target - vma;
      if (offset <= slot->contents_size && slot->contents_size - offset >= 8)
        {
          bool big = ops->owner_big_endian ? ops->owner_big_endian (info->section) : true;
          slot_value = read_u64 (slot->contents + offset, big);
          if (asymbol *sym = info->symbol_at_address (slot_value, info))
            name = ops->symbol_name (sym);
        }
    }
  void *s = info->stream;
  info->print_styled (s, DIS_STYLE_TEXT, " [");
  // The finished text looks like [name@got]. Without a name the slot's value is shown in hex,
  // which is 0 if nothing could be read.
  if (name)
    info->print_styled (s, DIS_STYLE_SYMBOL, "%s", name);
  else
    info->print_styled (s, DIS_STYLE_ADDRESS, "%lx", (unsigned long) slot_value);
  info->print_styled (s, DIS_STYLE_TEXT, "@");
  // The + 1 skips the leading dot, so ".got" prints as got.
  info->print_styled (s, DIS_STYLE_SYMBOL, "%s", slot->name + 1);
  info->print_styled (s, DIS_STYLE_TEXT, "]");
}

// The mask fixes the top 14 bits of the prefix, including bit 52 that the PCREL operand reads, and
// the suffix's primary opcode, 0xe4000000 >> 26 = 57. Registers and displacement stay free.
constexpr uint64_t PLD_PCREL_MASK = 0xfffc0000fc000000, PLD_PCREL = 0x04100000e4000000;

void
print_entry (dis_context *info, const ppc_opcode_entry &entry, uint64_t value, uint64_t address,
             ppc_cpu_t dialect)
{
  void *s = info->stream;
  info->print_styled (s, DIS_STYLE_MNEMONIC, "%s", entry.name);
  // Pads the mnemonic to eight columns: "add" gets five blanks, and a name of seven or more
  // letters gets one.
  int blanks = 8 - int (strlen (entry.name));
  if (blanks < 1)
    blanks = 1;
  // What goes before the next operand. PAREN follows a displacement, so that the next operand is
  // wrapped, as in 8(r1).
  enum { FIRST, COMMA, PAREN } separator = FIRST;
  bool skip_optional = false, pcrel = false;
  int64_t displacement = 0;
  for (const uint16_t *op = entry.operands; *op; op++)
    {
      const ppc_operand_entry &operand = ppc_operands[*op];
      // Under RAW every optional operand is printed. Otherwise the check is repeated at each one
      // until it and all later ones hold their omitted values; from then on optional operands are
      // skipped, but required ones still print.
      if ((operand.flags & PPC_OPF_OPTIONAL) && (dialect & PPC_CPU_RAW) == 0)
        {
          if (skip_optional)
            continue;
          skip_optional = optional_operands_omitted (op, value, dialect, &pcrel);
          if (skip_optional)
            continue;
        }
      int64_t v = operand_value (operand, value, dialect);
      if (separator == PAREN)
        info->print_styled (s, DIS_STYLE_TEXT, "(");
      else if (separator == FIRST)
        info->print_styled (s, DIS_STYLE_TEXT, "%*s", blanks, " ");
      else
        info->print_styled (s, DIS_STYLE_TEXT, ",");
      print_operand (info, operand, v, address, dialect);
      // Collects the two parts of a pc-relative target while printing: the flag at bit 52 and the
      // 34-bit displacement, recognised by its mask.
      if (operand.shift == 52)
        pcrel = v != 0;
      else if (operand.bitm == 0x3ffffffff)
        displacement = v;
      if (separator == PAREN)
        info->print_styled (s, DIS_STYLE_TEXT, ")");
      separator = (operand.flags & PPC_OPF_PARENS) ? PAREN : COMMA;
    }
  if (!pcrel)
    return;
  // The displacement is signed; unsigned addition wraps, so a negative one correctly gives a lower
  // address.
  uint64_t target = address + uint64_t (displacement);
  info->print_styled (s, DIS_STYLE_COMMENT, "\t# %lx", (unsigned long) target);
  const dis_object_ops *ops = info->object_ops;
  if (asymbol *sym = info->symbol_at_address (target, info); sym && ops && ops->symbol_name)
    info->print_styled (s, DIS_STYLE_TEXT, " <%s>", ops->symbol_name (sym));
  if ((value & PLD_PCREL_MASK) == PLD_PCREL)
    annotate_got_plt (info, target);
}

uint32_t
word_from (const uint8_t *b, bool big_endian)
{
  return big_endian ? uint32_t (b[0]) << 24 | uint32_t (b[1]) << 16 | uint32_t (b[2]) << 8 | b[3]
                    : uint32_t (b[3]) << 24 | uint32_t (b[2]) << 16 | uint32_t (b[1]) << 8 | b[0];
}

}

// Returns the number of bytes consumed (2, 4 or 8), or -1 after reporting a read error. Prefixed
// forms are tried first, then VLE, then SPE2 or LSP, then the main table; the narrower tables come
// first so that the main table cannot claim their words.
int
ppc_print_insn (uint64_t address, dis_context *info, bool big_endian, ppc_cpu_t dialect)
{
  uint8_t buf[4];
  int length = 4;
  int status = info->read_memory (address, buf, 4, info);
  if (status != 0 && (dialect & PPC_CPU_VLE))
    {
      // A 16-bit VLE instruction at the very end.
      buf[2] = buf[3] = 0;
      status = info->read_memory (address, buf, 2, info);
      length = 2;
    }
  if (status != 0)
    {
      info->memory_error (status, address, info);
      return -1;
    }
  uint64_t word;
  if (length == 2)
    {
      // The halfword goes where a 16-bit form is matched and printed, the
      // upper half, in either byte order.
      uint32_t half = big_endian ? uint32_t (buf[0]) << 8 | buf[1] : uint32_t (buf[1]) << 8 | buf[0];
      // The halfword 0x1234 becomes 0x12340000, which find_vle shifts back down for 16-bit forms.
      word = uint64_t (half) << 16;
    }
  else
    word = word_from (buf, big_endian);

  const ppc_opcode_entry *entry = nullptr;
  uint64_t value = word;

  if ((dialect & PPC_CPU_POWER10) && ppc_main_segment (word) == 1)
    {
      uint8_t buf2[4];
      // A suffix that cannot be read is no error; the word is then looked up as a single
      // instruction.
      if (info->read_memory (address + 4, buf2, 4, info) == 0)
        {
          uint64_t prefixed = word << 32 | word_from (buf2, big_endian);
          // The first try leaves out PPC_CPU_ANY, so a form of the chosen CPU wins over another
          // CPU's form of the same bits. The main table lookup below does the same.
          entry = ppc_find_prefixed (prefixed, dialect & ~ppc_cpu_t (PPC_CPU_ANY));
          if (!entry && (dialect & PPC_CPU_ANY))
            entry = ppc_find_prefixed (prefixed, dialect);
          if (entry)
            {
              value = prefixed;
              length = 8;
              if (info->flags & DIS_FLAG_WIDE_OUTPUT)
                info->bytes_per_line = 8;
            }
        }
    }

  if (!entry && (dialect & PPC_CPU_VLE))
    {
      entry = find_vle (word, dialect);
      // A 16-bit form consumes two bytes even though four were read, and its operands are
      // extracted from the halfword alone.
      if (entry && entry->mask < 0x10000)
        {
          length = 2;
          value = word >> 16;
        }
    }

  // Only two bytes exist here, so the search stops; the lookups below would take the zero padding
  // for instruction bits.
  if (!entry && length == 2)
    {
      info->print_styled (info->stream, DIS_STYLE_DIRECTIVE, ".word");
      info->print_styled (info->stream, DIS_STYLE_TEXT, " ");
      info->print_styled (info->stream, DIS_STYLE_IMMEDIATE, "0x%x", unsigned (word >> 16));
      return 2;
    }

  bool primary4 = ppc_main_segment (word) == 4;
  if (!entry && primary4)
    {
      if (dialect & PPC_CPU_SPE2)
        entry = find_spe2 (word, dialect);
      else if (dialect & PPC_CPU_LSP)
        entry = find_lsp (word, dialect);
    }
  if (!entry)
    {
      entry = ppc_find_opcode (word, dialect & ~ppc_cpu_t (PPC_CPU_ANY));
      if (!entry && (dialect & PPC_CPU_ANY))
        {
          entry = ppc_find_opcode (word, dialect);
          if (!entry && primary4)
            {
              // With PPC_CPU_ANY the SPE2 and LSP tables are a last resort, even when the dialect
              // names neither feature.
              entry = find_spe2 (word, dialect);
              if (!entry)
                entry = find_lsp (word, dialect);
            }
        }
    }

  // Unknown words still consume four bytes, so the caller can go on with the next one.
  if (!entry)
    {
      info->print_styled (info->stream, DIS_STYLE_DIRECTIVE, ".long");
      info->print_styled (info->stream, DIS_STYLE_TEXT, " ");
      info->print_styled (info->stream, DIS_STYLE_IMMEDIATE, "0x%x", unsigned (word));
      return 4;
    }
  print_entry (info, *entry, value, address, dialect);
  return length;
}

namespace
{

int
print_with_state (uint64_t address, dis_context *info, bool big_endian)
{
  auto *state = static_cast<ppc_dialect_state *> (info->private_data);
  // Without a state the dialect is 0, which no main table entry accepts, so words come out as
  // .long.
  ppc_cpu_t dialect = state ? state->dialect : 0;
  // VLE code lives only in sections flagged as such.
  const dis_object_ops *ops = info->object_ops;
  if (!(info->section && ops && ops->section_is_vle && ops->section_is_vle (info->section)))
    dialect &= ~ppc_cpu_t (PPC_CPU_VLE);
  return ppc_print_insn (address, info, big_endian, dialect);
}

}

int
ppc_print_insn_big (uint64_t address, dis_context *info)
{
  return print_with_state (address, info, true);
}

int
ppc_print_insn_little (uint64_t address, dis_context *info)
{
  return print_with_state (address, info, false);
}

void
ppc_print_option_usage (FILE *stream)
{
  fprintf (stream, "\nThe following PPC specific disassembler options are supported for use with\n"
                   "the -M switch:\n");
  int column = 0;
  for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
    {
      // The longest name, "ppc64bridge", takes 13 columns with its blank and comma, so a line
      // started on at column 66 ends by column 79.
      if (column > 66)
        {
          fprintf (stream, "\n");
          column = 0;
        }
      column += fprintf (stream, " %s,", ppc_cpu_options[i].name);
    }
  fprintf (stream, "\n");
}

const ppc_option_list *
ppc_disassembler_option_list ()
{
  // Built at the first call and not changed afterwards, so the pointer that the list keeps into
  // the vector stays valid. The null entry ends the list for readers that get no count.
  static const std::vector<const char *> names = [] {
    std::vector<const char *> v;
    for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
      v.push_back (ppc_cpu_options[i].name);
    v.push_back (nullptr);
    return v;
  }();
  static const ppc_option_list list = { names.data (), nullptr };
  return &list;
}
