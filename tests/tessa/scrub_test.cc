// The scrubber on the edge cases of its state machine, each run whole and
// again with the output cut into every smaller size, which must give the same
// text: the machine resumes wherever a call ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "state.h"
#include "tessa.h"

namespace
{
// scrub_text takes its input through a callback that has no argument for context, so the text and
// the read position are shared here between scrub, which sets both, and string_source, which
// advances the position.
std::string source_text;
size_t source_pos;

size_t
string_source (char *buffer, size_t size)
{
  size_t n = std::min (size, source_text.size () - source_pos);
  memcpy (buffer, source_text.data () + source_pos, n);
  source_pos += n;
  return n;
}

// Scrubs IN with outputs of at most PIECE bytes; each call's output is one
// element of *CALLS when given.
std::string
scrub (const std::string &in, size_t piece, std::vector<std::string> *calls = nullptr)
{
  static bool ready = (scrub_setup (), true);
  (void) ready;
  source_text = in;
  source_pos = 0;
  scrub_save *outer = app_push ();
  std::string out;
  std::vector<char> buffer (piece);
  for (int guard = 0; guard < 100000; ++guard)
    {
      size_t n = scrub_text (string_source, buffer.data (), piece, false);
      // An empty result alone is not the end, since input may be consumed without output or text
      // may still be pending. All three conditions must hold to stop. The ending call is left out
      // of *CALLS, and the loop's guard keeps a scrubber that never finishes from hanging the
      // test.
      if (n == 0 && scrub_pending () == 0 && source_pos == source_text.size ())
        break;
      out.append (buffer.data (), n);
      if (calls)
        calls->emplace_back (buffer.data (), n);
    }
  app_pop (outer);
  return out;
}

struct scrub_case
{
  const char *name;
  std::string in;
  std::string out;
  const char *warning;  // expected on standard error, or null for none
};

const scrub_case cases[] = {
  {"blanks collapse", "  op   a, b\n", " op a,b\n", nullptr},
  // Compiler output: leading blanks, a mnemonic, blanks after commas.
  {"compiler lines", "\tld 3, .LC0@toc@l(3)\n\t\tbl foo\n\tnop\n", " ld 3,.LC0@toc@l(3)\n bl foo\n nop\n", nullptr},
  {"record form and blanks around commas", "\tadd. 3, 4 , 5\n\tmr 3 ,  4 ; mr 4,5\n", " add. 3,4,5\n mr 3,4; mr 4,5\n", nullptr},
  {"mnemonic then comment or end", "\tnop\t# c\n\tblr \n\tnop;nop\n", " nop\n blr\n nop;nop\n", nullptr},
  {"label before a mnemonic", "x:\tmr 3,4\n\t.long x + 1, 2\n", "x:mr 3,4\n .long x+1,2\n", nullptr},
  {"label and opcode join", "lab:   op\n", "lab:op\n", nullptr},
  {"blank between label and colon", "lab  : op\n", "lab:op\n", nullptr},
  {"numbers stay apart", " op 1   20\n", " op 1 20\n", nullptr},
  {"character constant", " .byte 'a\n", " .byte 97\n", nullptr},
  {"closing quote is dropped", " .byte 'a'\n", " .byte 97\n", nullptr},
  {"escaped newline constant", " .byte '\\n\n", " .byte 10\n", nullptr},
  {"one-digit constant", " .byte '\\b\n", " .byte 8\n", nullptr},
  {"constant after symbol", " op x 'a\n", " op x 97\n", nullptr},
  {"line marker", "# 123 \"f.c\" 1\n", "\t.linefile 123 \"f.c\"1\n", nullptr},
  {"hash line vanishes", "# not a marker\nop\n", "\nop\n", nullptr},
  {"hash comment after code", " op a # note\n", " op a\n", nullptr},
  {"multi-line comment keeps lines", "/* a\nb\nc */ op\nx\n", " op\n\n\nx\n", nullptr},
  {"backslash hash", " op \\#x\n", " op \\#x\n", nullptr},
  {"string kept", " .ascii \"a  # b\"\n", " .ascii \"a  # b\"\n", nullptr},
  {"string after symbol", " op x \"s\"\n", " op x \"s\"\n", nullptr},
  {"separator", " a ; b\n", " a; b\n", nullptr},
  {"end of file in string", " .ascii \"abc", " .ascii \"abc\"\n", "end of file in string; '\"' inserted"},
  {"backslash newline in string", " .ascii \"a\\\nb\"\n", " .ascii \"a\\\\nb\"\n\n", nullptr},
  {"end of file in comment", " op # x", " op\n", "end of file in comment; newline inserted"},
  {"end of file mid line", " op a", " op a\n", "end of file not at end of a line; newline inserted"},
  {"end of file in multi-line comment", " op /* x", " op \n", "end of file in multiline comment"},
  {"end of file after quote", " .byte '", " .byte 0\n", "end of file after a one-character quote; \\0 inserted"},
  {"end of file in escape", " .byte '\\", " .byte 92\n", "end of file in escape character"},
  {"char constant ends input", " .byte 'a", " .byte 97\n", "end of file not at end of a line"},
  {"macro parameter after symbol", " op x \\y\n", " op x \\y\n", nullptr},
};

class scrub_table : public testing::TestWithParam<scrub_case>
{
};

TEST_P (scrub_table, whole_and_resumed_at_every_split)
{
  const scrub_case &c = GetParam ();
  testing::internal::CaptureStderr ();
  std::string whole = scrub (c.in, 4096);
  std::string err = testing::internal::GetCapturedStderr ();
  EXPECT_EQ (whole, c.out);
  if (c.warning)
    EXPECT_NE (err.find (c.warning), std::string::npos) << err;
  else
    EXPECT_EQ (err, "");
  // Two bytes is the least output a call needs: a space held back before a
  // backslash comes out together with it.
  for (size_t piece = 2; piece < c.out.size () + 2; ++piece)
    {
      // The warnings were checked on the whole run, so here they are captured and dropped. Sizes
      // go up to one more than the length of the expected text: for a text of 4 bytes they are 2,
      // 3, 4 and 5.
      testing::internal::CaptureStderr ();
      std::string resumed = scrub (c.in, piece);
      testing::internal::GetCapturedStderr ();
      EXPECT_EQ (resumed, c.out) << "output size " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P (edges, scrub_table, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<scrub_case> &info) {
                            std::string n = info.param.name;
                            // googletest accepts just letters, digits and underscores in a
                            // parameter name, and the names must be unique, so two rows may not
                            // differ in punctuation alone. "one-digit constant" becomes
                            // one_digit_constant. The cast keeps a negative char out of isalnum.
                            std::replace_if (n.begin (), n.end (), [] (char ch) { return !isalnum ((unsigned char) ch); }, '_');
                            return n;
                          });

TEST (scrub, end_directive_ends_the_chunk)
{
  std::vector<std::string> calls;
  // The call that meets .end stops after its line even with room for 4096 bytes, and the text
  // behind it comes out of a later call, so the joined output still has both lines.
  EXPECT_EQ (scrub (" .end\n junk\n", 4096, &calls), " .end\n junk\n");
  ASSERT_GE (calls.size (), 2u);
  EXPECT_EQ (calls[0], " .end\n");

  calls.clear ();
  scrub (".end\tx\ny\n", 4096, &calls);
  EXPECT_EQ (calls[0], ".end x\n");

  // Directives that only begin with "end" do not stop the chunk.
  for (const char *text : {" .endm\n x\n", " .endif\n x\n", " .end1\n x\n"})
    {
      calls.clear ();
      scrub (text, 4096, &calls);
      EXPECT_EQ (calls.size (), 1u) << text;
    }
}

TEST (scrub, escape_values)
{
  EXPECT_EQ (scrub_escape_value ('b'), 8);
  EXPECT_EQ (scrub_escape_value ('f'), 12);
  EXPECT_EQ (scrub_escape_value ('n'), 10);
  EXPECT_EQ (scrub_escape_value ('r'), 13);
  EXPECT_EQ (scrub_escape_value ('t'), 9);
  EXPECT_EQ (scrub_escape_value ('q'), 'q');
}

TEST (text_buffer, growth_and_helpers)
{
  text_buffer b;
  text_buffer_init (&b);
  // The capacities seen in this test, 47, 111 and 239, are each 17 below a power of two. Adding 47
  // bytes fills the first buffer without growth; 64 more make a length of 111, which steps past
  // the capacity 111 to 239.
  EXPECT_EQ (b.capacity, 47u);
  EXPECT_STREQ (text_buffer_terminate (&b), "");
  char *before = b.data;
  text_buffer_add_bytes (&b, "", 0);
  EXPECT_EQ (b.data, before);
  text_buffer_add_string (&b, std::string (50, 'x').c_str ());
  EXPECT_EQ (b.capacity, 111u);
  text_buffer_release (&b);

  text_buffer_init (&b);
  text_buffer_add_string (&b, std::string (47, 'x').c_str ());
  EXPECT_EQ (b.capacity, 47u);
  text_buffer_add_string (&b, std::string (64, 'y').c_str ());
  EXPECT_EQ (b.capacity, 239u);
  EXPECT_EQ (b.length, 111u);
  text_buffer_release (&b);

  struct
  {
    const char *text;
    size_t from, want;
  } commas[] = {{"  ,  x", 0, 5}, {"x", 0, 0}, {",,x", 0, 1}, {"a , b", 1, 4}};
  for (auto &c : commas)
    {
      text_buffer t;
      text_buffer_init (&t);
      text_buffer_add_string (&t, c.text);
      // Blanks, at most one comma and the blanks after it are skipped: in "a , b" from 1 the
      // blank, the comma and the blank lead to 4, while ",,x" stops at the second comma. Without a
      // comma, "x" stays at 0.
      EXPECT_EQ (text_buffer_skip_comma (c.from, &t), c.want) << c.text;
      text_buffer_release (&t);
    }
}

TEST (text_buffer, size_that_wraps_is_fatal)
{
  text_buffer b;
  text_buffer_init (&b);
  text_buffer_add_string (&b, "abc");
  // The new length, 3 + SIZE_MAX - 8 = SIZE_MAX - 5, still fits a size_t, so the buffer must
  // refuse it before the sum of the lengths itself wraps. EXPECT_EXIT runs the call in a child
  // process, which leaves b usable for the release below.
  EXPECT_EXIT (text_buffer_add_bytes (&b, "x", SIZE_MAX - 8), testing::ExitedWithCode (1),
               "Fatal error: string buffer overflow");
  text_buffer_release (&b);
}

TEST (text_buffer, scrubbed_append_lengthens_text)
{
  static bool ready = (scrub_setup (), true);
  (void) ready;
  text_buffer src, dst;
  text_buffer_init (&src);
  text_buffer_init_sized (&dst, 1);
  std::string in;
  for (int i = 0; i < 40; ++i)
    in += "# 7 \"x\"\n .byte 'a\n";
  text_buffer_add_string (&src, in.c_str ());
  // Each pair of input lines has 18 bytes and turns into 27, so 720 bytes become 1080. The
  // destination starts at a requested size of 1 and has to grow well past the length of the
  // source.
  text_buffer_append_scrubbed (&dst, &src);
  std::string want;
  for (int i = 0; i < 40; ++i)
    want += "\t.linefile 7 \"x\"\n .byte 97\n";
  EXPECT_EQ (std::string (dst.data, dst.length), want);
  text_buffer_release (&src);
  text_buffer_release (&dst);
}
}
