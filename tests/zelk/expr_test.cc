// Script expressions as the parser builds and folds them: numbers in every
// spelling, operators with their edge values, the built-in functions.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "emul.h"
#include "lang.h"
#include "script.h"
#include "state.h"

namespace
{
// Parses script expressions through the linker's own parser, then checks the tree that results,
// the value it folds to or the text it prints as. The parameterized cases and most of the single
// tests get their tree from a defsym assignment, which the parser appends to the statement list in
// zelk_run. That state is shared by the tests in one process, so set-up must run once before the
// first parse, and a test takes its assignment from the list's tail.
void
init_once ()
{
  static bool done;
  if (done)
    return;
  done = true;
  oxel_library_init ();
  zelkemul_select ("elf64ppc_fbsd");
  lang_start_statement_tree (false);
  ldexp_init (false);
}

// The source tree of "x = TEXT" parsed as a --defsym.
etree_type *
parse (const std::string &text)
{
  init_once ();
  std::string defsym = "x=" + text;
  zelk_parse_string (defsym.c_str (), "--defsym", 1, PARSE_DEFSYM);
  lang_statement_union_type *last = zelk_run.lang.statement_list.head;
  // Statements from earlier parses stay on the list, so the head may belong to another test; the
  // newest assignment is at the tail.
  while (last->header.next != nullptr)
    last = last->header.next;
  EXPECT_EQ (last->header.kind, lang_symbol_assign_enum);
  return last->assignment.exp->assign.src;
}

struct value_case
{
  const char *text;
  // Unsigned, so a negative result is listed as its 64-bit two's complement: -7 / 2 is (uint64_t)
  // -3.
  uint64_t value;
};

class expression_values : public testing::TestWithParam<value_case>
{
};

TEST_P (expression_values, fold_to_their_values)
{
  const value_case &c = GetParam ();
  etree_type *tree = parse (c.text);
  zelk_run.expld.phase = lang_allocating_phase_enum;
  // A location counter that is not aligned makes the one-argument forms visible: from 0x1003,
  // ALIGN(16) gives 0x1010, BLOCK(0x100) gives 0x1100 and ALIGN(1) leaves it alone.
  oxel_vma dot = 0x1003;
  exp_fold_tree (tree, nullptr, &oxel_abs_section, &dot);
  // Restored ahead of the ASSERT, which returns from the test on failure and would otherwise leave
  // the changed phase to later parses.
  zelk_run.expld.phase = lang_first_phase_enum;
  ASSERT_TRUE (zelk_run.expld.result.valid_p) << c.text;
  EXPECT_EQ (zelk_run.expld.result.value, c.value) << c.text;
}

// Division and remainder are signed, and the most negative value over -1 wraps to itself.
// Comparisons and right shifts are unsigned, so -1 > 1 holds and -1 >> 60 is 15. Shift counts wrap
// at 64: 1 << 65 acts as 1 << 1.
INSTANTIATE_TEST_SUITE_P (
  table, expression_values,
  testing::Values (
    value_case { "0x10K", 16384 }, value_case { "12h", 18 }, value_case { "$10K", 16384 },
    value_case { "$ff", 255 }, value_case { "101b", 5 }, value_case { "17o", 15 }, value_case { "99d", 99 },
    value_case { "eh", 14 }, value_case { "dx", 13 }, value_case { "1fH", 0x1f }, value_case { "2M", 2097152 },
    value_case { "010", 8 }, value_case { "09", 0 },
    value_case { "LOG2CEIL(0)", 0 }, value_case { "LOG2CEIL(1)", 0 }, value_case { "LOG2CEIL(2)", 1 },
    value_case { "LOG2CEIL(3)", 2 }, value_case { "LOG2CEIL(4)", 2 }, value_case { "LOG2CEIL(5)", 3 },
    value_case { "LOG2CEIL(0x8000000000000001)", 64 },
    value_case { "MAX(3, 7)", 7 }, value_case { "MIN(3, 7)", 3 }, value_case { "ALIGN(13, 8)", 16 },
    value_case { "ALIGN(16, 8)", 16 }, value_case { "ALIGN(13, 1)", 13 }, value_case { "ALIGN(16)", 0x1010 },
    value_case { "BLOCK(0x100)", 0x1100 }, value_case { "ALIGN(1)", 0x1003 },
    value_case { "17 % 5", 2 }, value_case { "-7 / 2", (uint64_t) -3 }, value_case { "-7 % 2", (uint64_t) -1 },
    value_case { "0x8000000000000000 / -1", 0x8000000000000000ull },
    value_case { "0x8000000000000000 % -1", 0 }, value_case { "1 << 65", 2 }, value_case { "1 << 64", 1 },
    value_case { "0x8000000000000000 >> 63", 1 }, value_case { "-1 >> 60", 15 },
    value_case { "-1 > 1", 1 }, value_case { "1 < -1", 1 }, value_case { "2 == 2", 1 }, value_case { "2 != 2", 0 },
    value_case { "1 + 2 * 3", 7 }, value_case { "(1 + 2) * 3", 9 }, value_case { "10 - 2 - 3", 5 },
    value_case { "~0", ~0ull }, value_case { "!5", 0 }, value_case { "- -3", 3 }, value_case { "+4", 4 },
    value_case { "1 ? 2 : 3", 2 }, value_case { "0 ? 2 : 0 ? 4 : 5", 5 }, value_case { "1 || 0 && 0", 1 },
    value_case { "6 & 3 | 8 ^ 1", 11 }, value_case { "DEFINED(never_defined)", 0 },
    value_case { "SEGMENT_START(\"unset-segment\", 0x4000)", 0x4000 }));

TEST (expressions, constant_operands_fold_while_parsing)
{
  etree_type *sum = parse ("1 + 2");
  EXPECT_EQ (sum->type.node_class, etree_value);
  EXPECT_EQ (sum->value.value, 3u);
  // ALIGN of one argument depends on '.', so it stays a node.
  etree_type *align = parse ("ALIGN(8)");
  EXPECT_EQ (align->type.node_class, etree_unary);
  // A long sum of constants never builds a deep tree.
  std::string text = "1";
  // 20000 additions to the initial 1 give 20001.
  for (int i = 0; i < 20000; i++)
    text += "+1";
  etree_type *many = parse (text);
  ASSERT_EQ (many->type.node_class, etree_value);
  EXPECT_EQ (many->value.value, 20001u);
}

TEST (expressions, compound_assignment_is_the_binary_form)
{
  init_once ();
  zelk_parse_string ("SECTIONS { a += 4; }", "s.ld", 1, PARSE_SCRIPT);
  lang_statement_union_type *last = zelk_run.lang.statement_list.head;
  while (last->header.next != nullptr)
    last = last->header.next;
  ASSERT_EQ (last->header.kind, lang_symbol_assign_enum);
  etree_type *e = last->assignment.exp;
  EXPECT_STREQ (e->assign.dst, "a");
  ASSERT_EQ (e->assign.src->type.node_class, etree_binary);
  EXPECT_EQ (e->assign.src->type.code, (uint32_t) '+');
  EXPECT_STREQ (e->assign.src->binary.lhs->name.name, "a");
  EXPECT_EQ (e->assign.src->binary.rhs->value.value, 4u);
}

TEST (expressions, print_in_map_form)
{
  // The undefined names keep the operators from folding, so the whole tree is there to print;
  // constants come out in hexadecimal.
  etree_type *tree = parse ("ALIGN(sym + 3, 8) ? SEGMENT_START(\"text-segment\", 0x10) : MAX(a, b)");
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream (&text, &size);
  zelk_run.config.map_file = f;
  exp_print_tree (tree);
  zelk_run.config.map_file = nullptr;
  // Closing flushes the stream and makes text and size final, so it must precede the comparison;
  // the buffer then belongs to the caller, who frees it.
  fclose (f);
  EXPECT_STREQ (text, "ALIGN ((sym + 0x3), 0x8)?SEGMENT_START (\"text-segment\", 0x10):MAX (a, b)");
  free (text);
}
}
