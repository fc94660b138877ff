// Message texts of the assembler core that no small source reaches yet: the
// range reports, the 2000-byte buffer, information lines, and the source
// stack's positions inside pushed texts.
#include <gtest/gtest.h>

#include <string>

#include "run.h"
#include "state.h"
#include "tessa.h"

namespace
{
std::string
captured (void (*emit) ())
{
  testing::internal::CaptureStderr ();
  emit ();
  return testing::internal::GetCapturedStderr ();
}

TEST (messages, range_reports)
{
  struct
  {
    offsetT value, min, max;
    bool error;
    const char *text;
  } cases[] = {
    {5, 0, 3, true, "f.s:7: Error: operand out of range (5 is not between 0 and 3)\n"},
    {2000, 0, 1023, false, "f.s:7: Warning: operand out of range (0x7d0 is not between 0x0 and 0x3ff)\n"},
    {-2000, -1024, 1023, true,
     "f.s:7: Error: operand out of range (0xfffffffffffff830 is not between 0xfffffffffffffc00 and 0x3ff)\n"},
    {6, 0, 8, true, "f.s:7: Error: operand out of domain (6 is not a multiple of 8)\n"},
  };
  tessa_warning ("header");  // the run's header line comes before the first message
  for (auto &c : cases)
    {
      testing::internal::CaptureStderr ();
      tessa_internal_value_out_of_range ("operand", c.value, c.min, c.max, "f.s", 7, c.error);
      EXPECT_EQ (testing::internal::GetCapturedStderr (), c.text);
    }
}

TEST (messages, long_texts_and_information_lines)
{
  static const std::string long_text (3000, 'x');
  std::string out = captured ([] { tessa_warning_at ("f.s", 2, "%s", long_text.c_str ()); });
  EXPECT_EQ (out.find ("f.s:2: Warning: " + std::string (1999, 'x') + "\n"), out.size () - (16 + 1999 + 1));

  out = captured ([] { tessa_info_at ("f.s", 3, 2, "macro invoked from here"); });
  EXPECT_EQ (out, "f.s:3:   Info: macro invoked from here\n");

  EXPECT_EQ (captured ([] { tessa_warning_at ("f.s", 0, "at no line"); }), "f.s: Warning: at no line\n");
}

// Messages inside macro expansions name the invocation, and each expansion
// on the stack adds one information line.
TEST (source_stack, positions_inside_pushed_texts)
{
  captured ([] { tessa_warning ("header"); });  // the run's header line comes first
  scratch_dir dir;
  static std::string path = dir.file ("a.s");
  write_file (path, "one\ntwo\n");
  source_stack_init ();
  char *start;
  source_open_file (path.c_str ());
  ASSERT_NE (source_next_chunk (&start), nullptr);
  source_count_line ();
  source_count_line ();

  text_buffer body;
  text_buffer_init (&body);
  text_buffer_add_string (&body, " inner\n");
  source_push_text (&body, start, EXPANSION_MACRO);
  ASSERT_NE (source_next_chunk (&start), nullptr);
  source_push_text (&body, start, EXPANSION_MACRO);
  ASSERT_NE (source_next_chunk (&start), nullptr);
  EXPECT_STREQ (start, " inner\n");
  source_count_line ();

  unsigned line = 0;
  EXPECT_EQ (std::string (physical_position (&line)), path);
  EXPECT_EQ (line, 2u);
  std::string out = captured ([] { tessa_error ("inside"); });
  EXPECT_EQ (out, path + ":2: Error: inside\n" + path + ":2:  Info: macro invoked from here\n" + path
                    + ":2:   Info: macro invoked from here\n");

  // Both expansions end; then the file has nothing more.
  EXPECT_NE (source_next_chunk (&start), nullptr);
  EXPECT_EQ (source_macro_nesting (), 1);
  EXPECT_NE (source_next_chunk (&start), nullptr);
  EXPECT_EQ (source_macro_nesting (), 0);
  EXPECT_EQ (source_next_chunk (&start), nullptr);
  EXPECT_EQ (captured ([] { report_macro_context (); }), "");
  text_buffer_release (&body);
  source_close_file ();
  source_stack_release ();
}

TEST (source_stack, macro_nesting_limit)
{
  EXPECT_EXIT (
    {
      source_stack_init ();
      text_buffer body;
      text_buffer_init (&body);
      text_buffer_add_string (&body, "x\n");
      char resume[] = "\n";
      for (int i = 0; i < 101; ++i)
        source_push_text (&body, resume, EXPANSION_MACRO);
      fprintf (stderr, "101 nested\n");
      // APP blocks do not count.
      source_push_text (&body, resume, EXPANSION_APP);
      source_push_text (&body, resume, EXPANSION_MACRO);
    },
    testing::ExitedWithCode (1), "101 nested\n(.|\n)*Fatal error: macros nested too deeply");
}
}
