// The PowerPC target's configuration: its command-line options and help, the
// CPU dialect, word size and byte order that choose the output format and
// machine, the ELF header flags, the opcode hash that instruction assembly
// looks mnemonics up in, the .machine directive with its stack, and the
// start, end and exit hooks the core calls by name.
//
// The dialect is a set of CPU flag bits from the opcode library's option
// table. Feature words given on the command line (-maltivec, -mvle, -many)
// are kept apart as sticky flags so that a later CPU choice keeps them.
#include "config/tc-ppc.h"

#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "state.h"
#include "xmem.h"

const char ppc_line_comment_characters[] = "#";
const char ppc_statement_separators[] = ";";
const char ppc_extra_symbol_characters[] = "%[";

namespace
{
// These ELF header bits gather in ppc_elf_flags as -memb, -mrelocatable, -mrelocatable-lib and -K
// PIC are read; ppc_setup_target stores the sum in the output.
constexpr uint32_t EF_PPC_EMB = 0x80000000;
constexpr uint32_t EF_PPC_RELOCATABLE = 0x10000;
constexpr uint32_t EF_PPC_RELOCATABLE_LIB = 0x8000;

// Must stay above the range of a character, because ppc_accept_cmdline_option switches on option
// letters and this code together.
constexpr int OPTION_NOPS = 0x200;

constexpr int machine_stack_size = 100;

// The VLE test here covers -mvle followed by a little-endian option; accept_m_option covers the
// opposite order. ppc_endian_given stops ppc_setup_target from applying its big-endian default.
void
set_little_endian ()
{
  tessa_run.ppc_options.ppc_big_endian = false;
  tessa_run.ppc_options.ppc_endian_given = true;
  if (tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE)
    tessa_error ("the use of -mvle requires big endian.");
}

void
set_big_endian ()
{
  tessa_run.ppc_options.ppc_big_endian = true;
  tessa_run.ppc_options.ppc_endian_given = true;
}

// A dialect of nothing but "any" becomes the output's natural one.
void
settle_default_dialect ()
{
  // PPC_CPU_ANY is masked out so that -many alone still counts as no CPU choice. The assignments
  // below OR into the dialect, so the ANY bit survives and ppc_setup_opcodes still makes its extra
  // passes.
  if ((tessa_run.ppc_options.ppc_dialect & ~(ppc_cpu_t) PPC_CPU_ANY) != 0)
    return;
  if (tessa_run.ppc_options.ppc_output_32bit)
    tessa_run.ppc_options.ppc_dialect |= PPC_CPU_PPC;
  else if (tessa_run.ppc_options.ppc_big_endian)
    tessa_run.ppc_options.ppc_dialect |= PPC_CPU_PPC | PPC_CPU_64;
  else
    tessa_run.ppc_options.ppc_dialect
      |= ppc_apply_cpu_option (tessa_run.ppc_options.ppc_dialect, &tessa_run.ppc_options.ppc_dialect_sticky, "power8");
}

// Tries ARG as a CPU or feature name first and only then as one of the words handled here. Returns
// 1 if the word was accepted, even when it conflicts with another option and an error was
// reported, and 0 for an unknown word.
int
accept_m_option (const char *arg)
{
  ppc_cpu_t cpu = ppc_apply_cpu_option (tessa_run.ppc_options.ppc_dialect, &tessa_run.ppc_options.ppc_dialect_sticky, arg);
  // Zero means that the name gave no dialect. A result with PPC_CPU_RAW set is not taken as a
  // dialect either, and goes on to the word comparisons below.
  if (cpu != 0 && (cpu & PPC_CPU_RAW) == 0)
    {
      tessa_run.ppc_options.ppc_dialect = cpu;
      if (strcmp (arg, "vle") == 0)
        {
          // Complains only if little endian was asked for explicitly; with no endianness option so
          // far, a later one is checked by set_little_endian.
          if (tessa_run.ppc_options.ppc_endian_given && !tessa_run.ppc_options.ppc_big_endian)
            tessa_error ("the use of -mvle requires big endian.");
          // The word size is tested as it stands when -mvle is read; a -a64 that comes afterwards
          // is caught under case 'a' of ppc_accept_cmdline_option.
          if (!tessa_run.ppc_options.ppc_output_32bit)
            tessa_error ("the use of -mvle requires -a32.");
        }
      return 1;
    }
  if (strcmp (arg, "no-vle") == 0)
    {
      // The sticky bit has to go first, since ppc_apply_cpu_option is handed the sticky set and a
      // VLE bit left there would outlive this option. The dialect then becomes that of booke, with
      // VLE masked out once more.
      tessa_run.ppc_options.ppc_dialect_sticky &= ~(ppc_cpu_t) PPC_CPU_VLE;
      tessa_run.ppc_options.ppc_dialect
        = ppc_apply_cpu_option (tessa_run.ppc_options.ppc_dialect, &tessa_run.ppc_options.ppc_dialect_sticky, "booke");
      tessa_run.ppc_options.ppc_dialect &= ~(ppc_cpu_t) PPC_CPU_VLE;
    }
  else if (strcmp (arg, "regnames") == 0)
    tessa_run.ppc_options.ppc_register_names = true;
  else if (strcmp (arg, "no-regnames") == 0)
    tessa_run.ppc_options.ppc_register_names = false;
  else if (strcmp (arg, "relocatable") == 0)
    {
      // Both relocatable words select the same shared-library mode and differ only in the header
      // bit they add.
      tessa_run.ppc_options.ppc_shlib_mode = PPC_SHLIB_RELOCATABLE;
      tessa_run.ppc_options.ppc_elf_flags |= EF_PPC_RELOCATABLE;
    }
  else if (strcmp (arg, "relocatable-lib") == 0)
    {
      tessa_run.ppc_options.ppc_shlib_mode = PPC_SHLIB_RELOCATABLE;
      tessa_run.ppc_options.ppc_elf_flags |= EF_PPC_RELOCATABLE_LIB;
    }
  else if (strcmp (arg, "emb") == 0)
    tessa_run.ppc_options.ppc_elf_flags |= EF_PPC_EMB;
  else if (strcmp (arg, "little") == 0 || strcmp (arg, "little-endian") == 0)
    set_little_endian ();
  else if (strcmp (arg, "big") == 0 || strcmp (arg, "big-endian") == 0)
    set_big_endian ();
  else if (strcmp (arg, "solaris") == 0)
    {
      // Besides making '!' start a comment as '#' does, this keeps ppc_setup_target from storing
      // the ELF header flags.
      tessa_run.ppc_options.ppc_solaris = true;
      tessa_run.ppc_options.ppc_comment_set = "#!";
    }
  else if (strcmp (arg, "no-solaris") == 0)
    {
      tessa_run.ppc_options.ppc_solaris = false;
      tessa_run.ppc_options.ppc_comment_set = "#";
    }
  else if (strcmp (arg, "spe2") == 0)
    tessa_run.ppc_options.ppc_dialect |= PPC_CPU_SPE2;
  else
    {
      tessa_error ("invalid switch -m%s", arg);
      return 0;
    }
  return 1;
}

namespace
{
// Cached entries were found under the dialect of the old table. Left in place, they would let
// ppc_opcode_lookup return instructions that a new dialect does not offer.
void
forget_recent_mnemonics ()
{
  for (recent_mnemonic &r : tessa_run.ppc_state.recent_mnemonics)
    r = {};
}
}

// The hash table's tuples live in the opcode_entries chunk stack, so the table is destroyed before
// their storage is released. The null pointer and the live flag make a call harmless before the
// first setup and when repeated.
void
release_opcode_table ()
{
  forget_recent_mnemonics ();
  if (tessa_run.ppc_state.ppc_opcode_table != nullptr)
    htab_destroy (tessa_run.ppc_state.ppc_opcode_table);
  tessa_run.ppc_state.ppc_opcode_table = nullptr;
  if (tessa_run.ppc_state.opcode_entries_live)
    chunk_stack_release_to (&tessa_run.ppc_state.opcode_entries, nullptr);
  tessa_run.ppc_state.opcode_entries_live = false;
}

// Inserts every entry of TABLE that the dialect offers (or, in the pass for
// -many, every entry), keeping the first entry of a mnemonic. A second entry
// of one mnemonic for the dialect is a fault of the tables, reported when
// CHECK is set.
bool
insert_opcodes (const ppc_opcode_entry *table, uint32_t count, bool all, bool check)
{
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i)
    {
      const ppc_opcode_entry *op = &table[i];
      // An entry is left out if it shares no flag with the dialect, and also if it does but is
      // marked deprecated for a bit of the dialect. ALL bypasses both tests.
      if (!all && ((op->flags & tessa_run.ppc_options.ppc_dialect) == 0 || (op->deprecated & tessa_run.ppc_options.ppc_dialect) != 0))
        continue;
      // Only the tuple is allocated here; its value points into TABLE itself, so an entry returned
      // by a lookup outlives a rebuild of the hash. A tuple refused as a duplicate stays unused in
      // the chunk stack until release_opcode_table.
      auto *entry = static_cast<string_tuple *> (chunk_stack_alloc (&tessa_run.ppc_state.opcode_entries, sizeof (string_tuple)));
      entry->key = op->name;
      entry->value = op;
      // With false as the last argument an existing tuple is kept and returned, so a non-null
      // result means that the mnemonic was already present.
      if (table_insert_entry (tessa_run.ppc_state.ppc_opcode_table, entry, false) != nullptr && check)
        {
          tessa_error ("duplicate %s", op->name);
          ok = false;
        }
    }
  return ok;
}

// Tells ppc_machine_directive whether anything was emitted yet: true as soon as one section's
// subsegment chains have left their initial state, false if there is no output file.
bool
any_section_has_output ()
{
  for (asection *s = tessa_run.program.tessa_output != nullptr ? tessa_run.program.tessa_output->sections : nullptr; s != nullptr;
       s = s->next)
    if (!subseg_chains_initial (s))
      return true;
  return false;
}
}

// A colon marks a letter that takes an argument, so -le and -be arrive as 'l' and 'b' with the
// argument "e", and -mvle as 'm' with "vle".
const char ppc_short_options[] = "b:l:usm:K:VQ:";

// The two workaround entries carry a pointer, so the option parser writes 1 or 0 into ppc_warn_476
// and reports code 0, while nops reports OPTION_NOPS. The null entry ends the table.
const long_option ppc_long_options[] = {
  {"nops", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_NOPS},
  {"ppc476-workaround", LONG_OPTION_NO_ARGUMENT, &tessa_run.ppc_options.ppc_warn_476, 1},
  {"no-ppc476-workaround", LONG_OPTION_NO_ARGUMENT, &tessa_run.ppc_options.ppc_warn_476, 0},
  {nullptr, 0, nullptr, 0},
};

// Returns 1 for an option that was taken and 0 for one that is not known here or has an unsuitable
// argument. A conflict between options is reported as an error but still counts as taken.
int
ppc_accept_cmdline_option (int code, const char *arg)
{
  switch (code)
    {
    case 0:
      // A long option that stored its value through its flag.
      return 1;
    case 'a':
      if (arg == nullptr)
        return 0;
      if (strcmp (arg, "32") == 0)
        tessa_run.ppc_options.ppc_output_32bit = true;
      else if (strcmp (arg, "64") == 0)
        {
          tessa_run.ppc_options.ppc_output_32bit = false;
          // The counterpart of the -a32 test in accept_m_option, for -mvle given before -a64.
          if (tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE)
            tessa_error ("the use of -mvle requires -a32.");
        }
      else
        return 0;
      return 1;
    case 'K':
      if (strcmp (arg, "PIC") != 0 && strcmp (arg, "pic") != 0)
        return 0;
      tessa_run.ppc_options.ppc_shlib_mode = PPC_SHLIB_PIC;
      tessa_run.ppc_options.ppc_elf_flags |= EF_PPC_RELOCATABLE_LIB;
      return 1;
    case 'V':
      print_version_banner ();
      return 1;
    // Accepted and ignored.
    case 'Q':
    case 'u':
    case 's':
      return 1;
    case 'l':
      if (strcmp (arg, "e") != 0)
        return 0;
      set_little_endian ();
      return 1;
    case 'b':
      if (strcmp (arg, "e") != 0)
        return 0;
      set_big_endian ();
      return 1;
    case 'm':
      return accept_m_option (arg);
    case OPTION_NOPS:
      {
        char *end;
        // Base 0 takes decimal, 0x-prefixed hexadecimal and 0-prefixed octal, so --nops=0x10 gives
        // 16. Text left over after the number, as in "12x", is reported, but the option still
        // counts as recognised.
        tessa_run.ppc_options.ppc_nop_limit = strtoull (arg, &end, 0);
        if (*end != '\0')
          tessa_error ("--nops needs a numeric argument");
        return 1;
      }
    default:
      return 0;
    }
}

void
ppc_print_option_summary (FILE *stream)
{
  struct help_line
  {
    const char *form;
    const char *text;
  };
  static constexpr help_line lines[] = {
    {"-u", "ignored"},
    {"-mpwrx, -mpwr2", "generate code for POWER/2 (RIOS2)"},
    {"-mpwr", "generate code for POWER (RIOS1)"},
    {"-m601", "generate code for PowerPC 601"},
    {"-mppc, -mppc32, -m603, -m604", "generate code for PowerPC 603/604"},
    {"-m403", "generate code for PowerPC 403"},
    {"-m405", "generate code for PowerPC 405"},
    {"-m440", "generate code for PowerPC 440"},
    {"-m464", "generate code for PowerPC 464"},
    {"-m476", "generate code for PowerPC 476"},
    {"-m7400, -m7410, -m7450, -m7455", "generate code for PowerPC 7400/7410/7450/7455"},
    {"-m750cl, -mgekko, -mbroadway", "generate code for PowerPC 750cl/Gekko/Broadway"},
    {"-m821, -m850, -m860", "generate code for PowerPC 821/850/860"},
    {"-mppc64, -m620", "generate code for PowerPC 620/625/630"},
    {"-mppc64bridge", "generate code for PowerPC 64, including bridge insns"},
    {"-mbooke", "generate code for 32-bit PowerPC BookE"},
    {"-ma2", "generate code for A2 architecture"},
    {"-mpower4, -mpwr4", "generate code for Power4 architecture"},
    {"-mpower5, -mpwr5, -mpwr5x", "generate code for Power5 architecture"},
    {"-mpower6, -mpwr6", "generate code for Power6 architecture"},
    {"-mpower7, -mpwr7", "generate code for Power7 architecture"},
    {"-mpower8, -mpwr8", "generate code for Power8 architecture"},
    {"-mpower9, -mpwr9", "generate code for Power9 architecture"},
    {"-mpower10, -mpwr10", "generate code for Power10 architecture"},
    {"-mpower11, -mpwr11", "generate code for Power11 architecture"},
    {"-mlibresoc", "generate code for Libre-SOC architecture"},
    {"-mfuture", "generate code for 'future' architecture"},
    {"-mcell", "generate code for Cell Broadband Engine architecture"},
    {"-mcom", "generate code for Power/PowerPC common instructions"},
    {"-many", "generate code for any architecture (PWR/PWRX/PPC)"},
    {"-maltivec", "generate code for AltiVec"},
    {"-mvsx", "generate code for Vector-Scalar (VSX) instructions"},
    {"-me300", "generate code for PowerPC e300 family"},
    {"-me500, -me500x2", "generate code for Motorola e500 core complex"},
    {"-me500mc,", "generate code for Freescale e500mc core complex"},
    {"-me500mc64,", "generate code for Freescale e500mc64 core complex"},
    {"-me5500,", "generate code for Freescale e5500 core complex"},
    {"-me6500,", "generate code for Freescale e6500 core complex"},
    {"-mspe", "generate code for Motorola SPE instructions"},
    {"-mspe2", "generate code for Freescale SPE2 instructions"},
    {"-mvle", "generate code for Freescale VLE instructions"},
    {"-mtitan", "generate code for AppliedMicro Titan core complex"},
    {"-mregnames", "Allow symbolic names for registers"},
    {"-mno-regnames", "Do not allow symbolic names for registers"},
    {"-mrelocatable", "support for CALYX's -mrelocatble option"},
    {"-mrelocatable-lib", "support for CALYX's -mrelocatble-lib option"},
    {"-memb", "set PPC_EMB bit in ELF flags"},
    {"-mlittle, -mlittle-endian, -le", "generate code for a little endian machine"},
    {"-mbig, -mbig-endian, -be", "generate code for a big endian machine"},
    {"-msolaris", "generate code for Solaris"},
    {"-mno-solaris", "do not generate code for Solaris"},
    {"-K PIC", "set EF_PPC_RELOCATABLE_LIB in ELF flags"},
    {"-V", "print assembler version number"},
    {"-Qy, -Qn", "ignored"},
    {"-nops=count", "when aligning, more than COUNT nops uses a branch"},
    {"-ppc476-workaround", "warn if emitting data to code sections"},
  };
  // Descriptions start at column 24. "-a32" has 4 characters and gets 20 spaces of padding; a form
  // of 24 or more, such as "-mppc, -mppc32, -m603, -m604" with 28, stands on its own line with the
  // description below it.
  auto print = [stream] (const char *form, const char *text) {
    size_t n = strlen (form);
    if (n < 24)
      fprintf (stream, "%s%*s%s\n", form, (int) (24 - n), "", text);
    else
      fprintf (stream, "%s\n%24s%s\n", form, "", text);
  };
  fputs ("PowerPC options:\n", stream);
  print ("-a32", "generate ELF32/XCOFF32");
  // The -a64 line depends on the object library having a 64-bit PowerPC target. The 13 characters
  // compared match the big-endian and little-endian names alike, and the break prints the line
  // once. Only the array is freed here, not the strings it points to.
  if (const char **names = oxel_list_target_names ())
    {
      for (const char **n = names; *n != nullptr; ++n)
        if (strncmp (*n, "elf64-powerpc", 13) == 0)
          {
            print ("-a64", "generate ELF64/XCOFF64");
            break;
          }
      free (names);
    }
  for (const help_line &line : lines)
    print (line.form, line.text);
}

const char *
ppc_output_target_name ()
{
  if (tessa_run.ppc_options.ppc_output_32bit)
    return tessa_run.ppc_options.ppc_big_endian ? "elf32-powerpc-freebsd" : "elf32-powerpcle-freebsd";
  return tessa_run.ppc_options.ppc_big_endian ? "elf64-powerpc-freebsd" : "elf64-powerpcle-freebsd";
}

// Asking for the architecture also settles the dialect. Calling settle_default_dialect again from
// ppc_setup_target is harmless, since it returns early once a CPU bit is set.
uint32_t
ppc_output_arch ()
{
  settle_default_dialect ();
  return OXEL_ARCH_POWERPC;
}

uint64_t
ppc_output_mach ()
{
  constexpr uint64_t mach_common64 = 64, mach_common = 32, mach_titan = 83, mach_vle = 84;
  if (!tessa_run.ppc_options.ppc_output_32bit)
    return mach_common64;
  // A plain assignment, so a lone ANY bit is dropped here, whereas settle_default_dialect keeps
  // it. If that function has already filled in the 32-bit default, PPC_CPU_PPC is set and this
  // step is skipped.
  if ((tessa_run.ppc_options.ppc_dialect & ~(ppc_cpu_t) PPC_CPU_ANY) == 0)
    tessa_run.ppc_options.ppc_dialect = PPC_CPU_PPC;
  // Titan is tested before VLE, so a dialect with both bits yields the Titan machine.
  if (tessa_run.ppc_options.ppc_dialect & PPC_CPU_TITAN)
    return mach_titan;
  if (tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE)
    return mach_vle;
  return mach_common;
}

// Builds the mnemonic table from scratch for the current dialect, so it must run again after each
// change of dialect, as ppc_machine_directive does. The chunk stack has to be initialised before
// insert_opcodes allocates from it.
void
ppc_setup_opcodes ()
{
  release_opcode_table ();
  chunk_stack_init (&tessa_run.ppc_state.opcode_entries, 0, 0, chunk_stack_pooled_alloc, chunk_stack_pooled_free);
  tessa_run.ppc_state.opcode_entries_live = true;
  tessa_run.ppc_state.ppc_opcode_table = string_tuple_table_new (5000);

  bool any = (tessa_run.ppc_options.ppc_dialect & PPC_CPU_ANY) != 0;
  // The dialect's own entries go in first, because the first entry of a mnemonic wins; the pass
  // for ANY then only adds names still missing. That pass meets the same entries again, so its
  // duplicates are expected and not checked.
  bool ok = insert_opcodes (ppc_opcodes, ppc_num_opcodes, false, true);
  if (any)
    insert_opcodes (ppc_opcodes, ppc_num_opcodes, true, false);
  ok &= insert_opcodes (ppc_prefix_opcodes, ppc_num_prefix_opcodes, false, true);
  if (any)
    insert_opcodes (ppc_prefix_opcodes, ppc_num_prefix_opcodes, true, false);
  // These three tables are inserted whole, without a test of each entry's flags, and after the
  // main ones, so a mnemonic found in both keeps its earlier entry.
  if (tessa_run.ppc_options.ppc_dialect & (PPC_CPU_VLE | PPC_CPU_ANY))
    insert_opcodes (vle_opcodes, vle_num_opcodes, true, false);
  if (tessa_run.ppc_options.ppc_dialect & (PPC_CPU_LSP | PPC_CPU_ANY))
    insert_opcodes (lsp_opcodes, lsp_num_opcodes, true, false);
  if (tessa_run.ppc_options.ppc_dialect & (PPC_CPU_SPE2 | PPC_CPU_ANY))
    insert_opcodes (spe2_opcodes, spe2_num_opcodes, true, false);
  if (!ok)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// Looks a mnemonic up through a small direct-mapped cache in front of the hash table. Returns null
// for an unknown mnemonic, and also while no table has been set up.
const ppc_opcode_entry *
ppc_opcode_lookup (const char *mnemonic)
{
  if (tessa_run.ppc_state.ppc_opcode_table == nullptr)
    return nullptr;
  // The mnemonic padded with zeros, compared as two words.
  char text[sizeof tessa_run.ppc_state.recent_mnemonics[0].text] = {};
  size_t length = 0;
  unsigned hash = 0;
  while (length < sizeof text && mnemonic[length] != '\0')
    {
      text[length] = mnemonic[length];
      hash = hash * 31 + static_cast<unsigned char> (mnemonic[length++]);
    }
  // False when the name filled the buffer without reaching its end. Longer names could agree in
  // all the bytes kept, so they bypass the cache and go to the hash table each time.
  bool cacheable = length < sizeof text;
  // Folding the second byte of the hash into the first picks one of 256 slots. For "or" the hash
  // is 111 * 31 + 114 = 3555, or 0xDE3, and 0xE3 ^ 0x0D gives slot 238.
  recent_mnemonic &recent = tessa_run.ppc_state.recent_mnemonics[(hash ^ (hash >> 8)) & 255];
  // The two words cover 16 bytes, so the text field must be exactly that long for the comparison
  // to see the whole name.
  uint64_t words[2], recent_words[2];
  memcpy (words, text, sizeof words);
  memcpy (recent_words, recent.text, sizeof recent_words);
  // The null test matters because a cleared slot holds only zeros and would otherwise match an
  // empty mnemonic.
  if (cacheable && recent.entry != nullptr && words[0] == recent_words[0] && words[1] == recent_words[1])
    return recent.entry;
  auto *entry = static_cast<const ppc_opcode_entry *> (string_tuple_find (tessa_run.ppc_state.ppc_opcode_table, mnemonic));
  // Failed lookups are not remembered. A new name simply replaces whatever occupied its slot.
  if (cacheable && entry != nullptr)
    {
      memcpy (recent.text, text, sizeof text);
      recent.entry = entry;
    }
  return entry;
}

// The dialect is settled first, since the minimum instruction length and the opcode table are both
// derived from it.
void
ppc_setup_target ()
{
  settle_default_dialect ();
  tessa_run.ppc_options.ppc_cfi_data_alignment = tessa_run.ppc_options.ppc_output_32bit ? -4 : -8;
  // VLE has 16-bit instructions, so line-number advances must be able to count in steps of 2 bytes
  // instead of 4.
  tessa_run.ppc_options.ppc_line_min_insn_length = (tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE) ? 2 : 4;
  // With no flags gathered, or for Solaris, nothing is stored. A failure to store them ends the
  // run.
  if (tessa_run.ppc_options.ppc_elf_flags != 0 && !tessa_run.ppc_options.ppc_solaris
      && !oxel_store_private_flags (tessa_run.program.tessa_output, tessa_run.ppc_options.ppc_elf_flags))
    tessa_fatal_error ("%s: %s", tessa_run.settings.output_name, oxel_error_text (oxel_last_error ()));
  ppc_setup_opcodes ();
  if (!tessa_run.ppc_options.ppc_endian_given)
    {
      tessa_run.ppc_options.ppc_big_endian = true;
      tessa_run.ppc_options.ppc_endian_given = true;
    }
}

// Folds the ABI version into the stored header flags at the end of assembly, then clears the
// dialect for every output, whether or not the flags changed. The opcode table is not rebuilt by
// that.
void
ppc_final_abi_flags ()
{
  // Only 64-bit output with a non-zero ABI version is changed. Flags of 0x8000 with version 2
  // become 0x8002.
  if (!tessa_run.ppc_options.ppc_output_32bit && tessa_run.ppc_options.ppc_abi_version != 0)
    {
      // The flags stored at start-up are the header's; only the ABI bits change.
      tessa_run.ppc_options.ppc_elf_flags = (tessa_run.ppc_options.ppc_elf_flags & ~3u) | (tessa_run.ppc_options.ppc_abi_version & 3);
      if (!oxel_store_private_flags (tessa_run.program.tessa_output, tessa_run.ppc_options.ppc_elf_flags))
        tessa_error ("%s: %s", tessa_run.settings.output_name, oxel_error_text (oxel_last_error ()));
    }
  tessa_run.ppc_options.ppc_dialect = 0;
}

void
ppc_teardown_target ()
{
  release_opcode_table ();
}

// Handles push, pop or a CPU name, in any letter case. Push leaves the dialect alone; the other
// two may change it, and the opcode table then follows.
void
ppc_machine_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  char *start;
  char delimiter = scan_symbol_name (&start);
  // The name is copied before the delimiter goes back into the input, because the text at start is
  // a terminated string only until then. Lowering the copy also leaves the input line unaltered.
  char *name = xstr_dup (start);
  restore_name_delimiter (delimiter);
  for (char *p = name; *p; ++p)
    *p = (char) char_tables.lower[(unsigned char) *p];

  ppc_cpu_t old = tessa_run.ppc_options.ppc_dialect;
  if (strcmp (name, "push") == 0)
    {
      // The stack is allocated at the first push. machine_depth is the number of saved dialects
      // and the index of the next free slot: the first push writes slot 0 and makes the depth 1,
      // and at depth 100 a push is refused.
      if (tessa_run.ppc_state.machine_stack == nullptr)
        tessa_run.ppc_state.machine_stack = static_cast<ppc_cpu_t *> (xmem_alloc (machine_stack_size * sizeof (ppc_cpu_t)));
      if (tessa_run.ppc_state.machine_depth == machine_stack_size)
        tessa_error (".machine stack overflow");
      else
        tessa_run.ppc_state.machine_stack[tessa_run.ppc_state.machine_depth++] = tessa_run.ppc_options.ppc_dialect;
    }
  else if (strcmp (name, "pop") == 0)
    {
      // With nothing saved, the current dialect stays in force after the error.
      if (tessa_run.ppc_state.machine_depth == 0)
        tessa_error (".machine stack underflow");
      else
        tessa_run.ppc_options.ppc_dialect = tessa_run.ppc_state.machine_stack[--tessa_run.ppc_state.machine_depth];
    }
  else
    {
      // Near the top of a file a .machine keeps the command line's feature
      // options; once something was emitted it starts from a clean set.
      ppc_cpu_t fresh = 0;
      // Feature flags that ppc_apply_cpu_option stores through the pointer vanish with fresh once
      // output exists; before that they join the sticky set of the command line.
      ppc_cpu_t *sticky = any_section_has_output () ? &fresh : &tessa_run.ppc_options.ppc_dialect_sticky;
      ppc_cpu_t cpu = ppc_apply_cpu_option (tessa_run.ppc_options.ppc_dialect, sticky, name);
      // Zero means an unknown name; the dialect then stays as it was and no rebuild follows.
      if (cpu != 0)
        tessa_run.ppc_options.ppc_dialect = cpu;
      else
        tessa_error ("invalid machine `%s'", name);
    }
  // The table holds what the old dialect offered, so it is rebuilt, which also empties the cache
  // of recent mnemonics. Comparing with the saved value avoids that work when the directive names
  // the dialect already in force.
  if (tessa_run.ppc_options.ppc_dialect != old)
    ppc_setup_opcodes ();
  free (name);
  expect_end_of_statement ();
}

// Names are given without their leading dot. The number is the argument passed to the handler,
// such as the 8-byte size for llong; ppc_machine_directive ignores its own. The null entry ends
// the table.
const pseudo_op_entry ppc_directive_table[] = {
  {"byte", ppc_byte_directive, 0},
  {"llong", s_integer_data_directive, 8},
  {"rdata", ppc_rodata_directive, 0},
  {"rodata", ppc_rodata_directive, 0},
  {"lcomm", ppc_lcomm_directive, 0},
  {"localentry", ppc_elf_localentry, 0},
  {"abiversion", ppc_abiversion_directive, 0},
  {"gnu_attribute", ppc_gnu_attribute_directive, 0},
  {"tc", ppc_tc_directive, 0},
  {"machine", ppc_machine_directive, 0},
  {nullptr, nullptr, 0},
};
