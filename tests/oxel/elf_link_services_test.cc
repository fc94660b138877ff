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

// A link of KIND with the llvm-mc object of SOURCE as its one input, and
// the symbol-table index of "loc" in that object.
struct services_link
{
  elf_link_driver driver;
  oxel *file = nullptr;
  uint64_t loc = 0;

  explicit services_link (oxel_output_kind kind) : driver ("elf64-powerpc-freebsd", kind)
  {
    file = driver.assemble ("s.o", source, {"-triple=powerpc64-unknown-freebsd14.4"});
    if (file != nullptr && !driver.enter (file))
      file = nullptr;
    run_result r = run_program (llvm_tool ("llvm-readelf"), {"-s", driver.dir ().file ("s.o")});
    std::istringstream lines (r.out);
    for (std::string line; std::getline (lines, line);)
      if (line.size () > 4 && line.compare (line.size () - 4, 4, " loc") == 0)
        loc = std::stoull (line.substr (0, line.find (':')));
    EXPECT_NE (loc, 0u) << r.out;
  }
};

TEST (ElfLinkServices, WeakUndefinedSymbolsOfAPieGetADynamicIndex)
{
  for (oxel_output_kind kind : {OXEL_OUTPUT_PIE, OXEL_OUTPUT_EXECUTABLE})
    {
      services_link link (kind);
      ASSERT_TRUE (link.driver.ready ());
      ASSERT_NE (link.file, nullptr);
      elf_link_hash_entry *w = link.driver.entry ("w");
      ASSERT_NE (w, nullptr);
      EXPECT_EQ (w->dynamic_index, -1);
      EXPECT_TRUE (_oxel_elf_make_pie_undefweak_dynamic (&link.driver.info (), w));
      EXPECT_EQ (w->dynamic_index != -1, kind == OXEL_OUTPUT_PIE) << kind;
      // A defined symbol is left alone.
      elf_link_hash_entry *g = link.driver.entry ("g");
      ASSERT_NE (g, nullptr);
      EXPECT_TRUE (_oxel_elf_make_pie_undefweak_dynamic (&link.driver.info (), g));
      EXPECT_EQ (g->dynamic_index, -1);
    }
}

TEST (ElfLinkServices, LocalDynamicSymbolsAreEnteredOnce)
{
  services_link link (OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (link.driver.ready ());
  ASSERT_NE (link.file, nullptr);
  oxel *file = link.file;
  uint64_t loc = link.loc;
  elf_link_global_table *table = link.driver.table ();
  uint64_t before = table->dynamic_symbol_count;

  EXPECT_EQ (_oxel_elf_local_dynamic_index (&link.driver.info (), file, loc), -1);
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.driver.info (), file, loc), 1);
  EXPECT_EQ (table->dynamic_symbol_count, before + 1);
  EXPECT_NE (_oxel_elf_local_dynamic_index (&link.driver.info (), file, loc), -1);
  // Asking again finds the record.
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.driver.info (), file, loc), 1);
  EXPECT_EQ (table->dynamic_symbol_count, before + 1);
  // An index past the symbol table fails.
  EXPECT_EQ (oxel_elf_enter_local_dynamic_symbol (&link.driver.info (), file, 100000), 0);
  EXPECT_EQ (_oxel_elf_local_dynamic_index (&link.driver.info (), file, 100000), -1);
}

TEST (ElfLinkServices, SectionSymbolsAndVersionHiding)
{
  services_link link (OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (link.driver.ready ());
  ASSERT_NE (link.file, nullptr);
  oxel_link_info &info = link.driver.info ();
  for (asection *s = link.file->sections; s != nullptr; s = s->next)
    EXPECT_TRUE (_oxel_elf_skip_all_section_dynsyms (info.output_file, &info, s)) << s->name;

  // A symbol no regular object defines counts as hidden; a regular
  // definition without a version script is not.
  elf_link_hash_entry *w = link.driver.entry ("w");
  elf_link_hash_entry *g = link.driver.entry ("g");
  ASSERT_NE (w, nullptr);
  ASSERT_NE (g, nullptr);
  EXPECT_TRUE (_oxel_elf_hide_symbol_by_version (&link.driver.info (), w));
  EXPECT_FALSE (_oxel_elf_hide_symbol_by_version (&link.driver.info (), g));
  EXPECT_FALSE (g->forced_local);
}
}  // namespace
