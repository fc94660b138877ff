// Constructor sets, driven as the library's set-element and constructor
// callbacks drive them (ELF inputs report no set elements, so a link of
// real objects never shows them): the statements a set becomes, their
// order under SORT (CONSTRUCTORS), and the priorities read from names.
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <vector>

#include "ctor.h"
#include "elf-link-driver.h"
#include "emul.h"
#include "phases.h"
#include "run.h"
#include "script.h"

namespace
{
// Priorities read from element names: digits after _GLOBAL_?I? or ?D?, the
// same character on both sides of the letter.
TEST (zelk_ctor, priorities)
{
  const struct
  {
    const char *name;
    long priority;
  } cases[] = {
    { "_GLOBAL_$I$00100_f", 100 },
    { "__GLOBAL_.D.65535_g", 65535 },
    { "GLOBAL_$I$7", 7 },
    { "_GLOBAL_.I$5x", -1 },          // the characters around the letter differ
    { "_GLOBAL_$X$5", -1 },
    { "_GLOBAL_$I$x5", -1 },
    { "_GLOBAL_$I$", -1 },
    { "_GLOBAL_", -1 },
    { "main", -1 },
    { "", -1 },
    { nullptr, -1 },
    // Thirty digits: the largest priority, not an overflow.
    { "_GLOBAL_$I$123456789012345678901234567890", LONG_MAX },
  };
  for (const auto &c : cases)
    EXPECT_EQ (zelkctor_priority (c.name), c.priority) << (c.name != nullptr ? c.name : "(none)");
}

struct statement_view
{
  std::vector<std::string> kinds;   // "assign NAME" or "data BYTES"
  unsigned bytes = 0;
};

statement_view
view (lang_statement_union_type *s)
{
  statement_view v;
  for (; s != nullptr; s = s->header.next)
    if (s->header.kind == lang_symbol_assign_enum)
      v.kinds.push_back (std::string ("assign ") + s->assignment.exp->assign.dst);
    else if (s->header.kind == lang_data_enum)
      {
        unsigned size = lang_data_size (s->data.type);
        v.bytes += size;
        std::string text = "data " + std::to_string (size);
        if (s->data.exp->type.node_class == etree_value)
          text += " =" + std::to_string (s->data.exp->value.value);
        else if (s->data.exp->type.node_class == etree_rel)
          text += " @" + std::to_string (s->data.exp->rel.value);
        v.kinds.push_back (text);
      }
    else
      v.kinds.push_back ("other");
  return v;
}

// One build of the sets of a link (it runs once per link): a plain set of
// three 8-byte elements, a sorted set of named constructors, and a set
// whose symbol the user defined.
TEST (zelk_ctor, sets_become_statements)
{
  oxel_library_init ();
  // The linker's own link record, with an output and its link table.
  elf_link_driver driver ("elf64-powerpc-freebsd", OXEL_OUTPUT_EXECUTABLE, zelk_run.link_info);
  ASSERT_TRUE (driver.ready ());
  zelkemul_select ("elf64ppc_fbsd");
  lang_start_statement_tree (false);
  auto entry = [] (const char *name) {
    oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, name, true, true, false);
    h->kind = LINK_SYM_UNDEFINED;
    return h;
  };
  oxel_link_hash_entry *plain = entry ("__plain_set"), *sorted = entry ("__sorted_set"), *taken = entry ("__taken");

  for (oxel_vma v : { 0x10, 0x20, 0x30 })
    zelkctor_add_set_entry (plain, OXEL_RELOC_64, nullptr, &oxel_abs_section, v);
  zelkctor_add_set_entry (sorted, OXEL_RELOC_64, "_GLOBAL_$I$00100_f", &oxel_abs_section, 1);
  zelkctor_add_set_entry (sorted, OXEL_RELOC_64, "_GLOBAL_$I$5x", &oxel_abs_section, 2);
  zelkctor_add_set_entry (sorted, OXEL_RELOC_64, "_GLOBAL_.I$5x", &oxel_abs_section, 3);
  zelkctor_add_set_entry (sorted, OXEL_RELOC_64, "_GLOBAL_$I$65535_g", &oxel_abs_section, 4);
  zelkctor_add_set_entry (sorted, OXEL_RELOC_64, "_GLOBAL_$I$999999999999999999999999999999_h", &oxel_abs_section,
                          5);
  zelkctor_add_set_entry (taken, OXEL_RELOC_64, nullptr, &oxel_abs_section, 9);
  taken->kind = LINK_SYM_DEFINED;
  taken->u.defined.section = &oxel_abs_section;
  // Another relocation in one set is refused (and fails the link).
  zelkctor_add_set_entry (plain, OXEL_RELOC_32, nullptr, &oxel_abs_section, 0x40);
  EXPECT_TRUE (zelk_link_failed ());

  zelk_run.lang.ctor_sorted = true;
  zelkctor_build_sets ();
  statement_view v = view (zelk_run.lang.constructor_list.head);
  // Newest set first; within the sorted set the higher priority first and
  // equal ones (both -1) in their order.
  const std::vector<std::string> expect {
    "assign .", "assign __sorted_set", "data 8 =5", "data 8 @5", "data 8 @4", "data 8 @1", "data 8 @2", "data 8 @3",
    "data 8 =0",
    "assign .", "assign __plain_set", "data 8 =3", "data 8 @16", "data 8 @32", "data 8 @48", "data 8 =0",
  };
  EXPECT_EQ (v.kinds, expect);
  // The first statement of a set aligns dot; the three-element set takes
  // 40 bytes: the count, three addresses and a zero.
  EXPECT_EQ (view (zelk_run.lang.constructor_list.head).bytes, 7u * 8 + 5u * 8);
  // A second build adds nothing.
  zelkctor_build_sets ();
  EXPECT_EQ (view (zelk_run.lang.constructor_list.head).kinds.size (), expect.size ());
  zelk_run.link_info.link_table = nullptr;
  zelk_run.link_info.output_file = nullptr;
}
}
