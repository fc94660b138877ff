// Services the ELF linker offers back ends that the PowerPC back ends do not
// call: the dynamic index of a weak undefined symbol in a PIE, local dynamic
// symbols, the skip-every-section-symbol hook and hiding by version.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "elf-link-driver.h"
#include "elflink/dynamic.h"
#include "elflink/elf-link.h"

namespace
{
const char source[] = "\t.data\nloc:\n\t.long 1\n\t.globl g\ng:\n\t.long 2\n\t.weak w\n\t.quad w\n\t.quad loc\n";

// An llvm-mc object of SOURCE in DIR, and the symbol-table index of "loc".
std::string
assemble (const scratch_dir &dir, uint64_t *loc_index)
{
  write_file (dir.file ("s.s"), source);
  run_result r = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                      dir.file ("s.s"), "-o", dir.file ("s.o")});
  EXPECT_EQ (r.status, 0) << r.err;
  r = run_program (llvm_tool ("llvm-readelf"), {"-s", dir.file ("s.o")});
  std::istringstream lines (r.out);
  std::string line;
  *loc_index = 0;
  while (std::getline (lines, line))
    if (line.size () > 4 && line.compare (line.size () - 4, 4, " loc") == 0)
      *loc_index = std::stoull (line.substr (0, line.find (':')));
  EXPECT_NE (*loc_index, 0u) << r.out;
  return dir.file ("s.o");
}

TEST (ElfLinkServices, WeakUndefinedSymbolsOfAPieGetADynamicIndex)
{
  scratch_dir dir;
  uint64_t loc = 0;
  std::string object = assemble (dir, &loc);
  for (oxel_output_kind kind : {OXEL_OUTPUT_PIE, OXEL_OUTPUT_EXECUTABLE})
    {
      elf_link_driver link ("elf64-powerpc-freebsd", kind);
      ASSERT_TRUE (link.ready ());
      ASSERT_TRUE (link.add (object));
      elf_link_hash_entry *w = link.entry ("w");
      ASSERT_NE (w, nullptr);
      EXPECT_EQ (w->dynamic_index, -1);
      EXPECT_TRUE (_oxel_elf_make_pie_undefweak_dynamic (&link.info (), w));
      EXPECT_EQ (w->dynamic_index != -1, kind == OXEL_OUTPUT_PIE) << kind;
      // A defined symbol is left alone.
      elf_link_hash_entry *g = link.entry ("g");
      ASSERT_NE (g, nullptr);
      EXPECT_TRUE (_oxel_elf_make_pie_undefweak_dynamic (&link.info (), g));
      EXPECT_EQ (g->dynamic_index, -1);
    }
}

TEST (ElfLinkServices, LocalDynamicSymbolsAreEnteredOnce)
{
  scratch_dir dir;
  uint64_t loc = 0;
  std::string object = assemble (dir, &loc);
  elf_link_driver link ("elf64-powerpc-freebsd", OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (link.ready ());
  oxel *file = link.open (object);
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (oxel_link_enter_symbols (file, &link.info ()));
  elf_link_global_table *table = link.table ();
  uint64_t before = table->dynamic_symbol_count;

  EXPECT_EQ (_oxel_elf_local_dynamic_index (&link.info (), file, loc), -1);
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.info (), file, loc), 1);
  EXPECT_EQ (table->dynamic_symbol_count, before + 1);
  EXPECT_NE (_oxel_elf_local_dynamic_index (&link.info (), file, loc), -1);
  // Asking again finds the record.
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.info (), file, loc), 1);
  EXPECT_EQ (table->dynamic_symbol_count, before + 1);
  // An index past the symbol table fails.
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.info (), file, 100000), 0);
  EXPECT_EQ (_oxel_elf_local_dynamic_index (&link.info (), file, 100000), -1);
}

TEST (ElfLinkServices, SectionSymbolsAndVersionHiding)
{
  scratch_dir dir;
  uint64_t loc = 0;
  std::string object = assemble (dir, &loc);
  elf_link_driver link ("elf64-powerpc-freebsd", OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (link.ready ());
  oxel *file = link.open (object);
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (oxel_link_enter_symbols (file, &link.info ()));
  for (asection *s = file->sections; s != nullptr; s = s->next)
    EXPECT_TRUE (_oxel_elf_skip_all_section_dynsyms (link.info ().output_file, &link.info (), s)) << s->name;

  // A symbol no regular object defines counts as hidden; a regular
  // definition without a version script is not.
  elf_link_hash_entry *w = link.entry ("w");
  elf_link_hash_entry *g = link.entry ("g");
  ASSERT_NE (w, nullptr);
  ASSERT_NE (g, nullptr);
  EXPECT_TRUE (_oxel_elf_hide_symbol_by_version (&link.info (), w));
  EXPECT_FALSE (_oxel_elf_hide_symbol_by_version (&link.info (), g));
  EXPECT_FALSE (g->forced_local);
}
}  // namespace
