// Expressions, symbol resolution and numeric local labels, driven through
// the core's entry points over a real (never written) output file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "run.h"
#include "state.h"
#include "tessa.h"

namespace
{
// The result of one call of parse, copied out of the reader. Symbols that E points to belong to
// the core and are used by the tests after later parses.
struct parsed
{
  expressionS e;
  segT section;
  std::string rest;    // the input left at the read cursor
  std::string errors;  // standard error of the parse
};

// Outlives the call because the reader's cursor still points into it after parse returns. The next
// parse overwrites it, which is why the unread input is copied into REST.
std::vector<char> line_buffer;

parsed
parse (const std::string &text, expr_mode mode = expr_evaluate)
{
  // Called on each parse, also after a test has set up symbols. The tests rely on those surviving:
  // "kay" is given a value before "kay+2" is parsed.
  core_startup ();
  line_buffer.assign (text.begin (), text.end ());
  // The newline ends the statement for the reader, and the NUL behind it bounds the string
  // searches below.
  line_buffer.push_back ('\n');
  line_buffer.push_back ('\0');
  // Set only after the last push_back, since growing the vector may move its storage.
  tessa_run.reader.read_cursor = line_buffer.data ();
  parsed p;
  testing::internal::CaptureStderr ();
  p.section = expr_parse_ranked (0, &p.e, mode);
  p.errors = testing::internal::GetCapturedStderr ();
  // REST runs up to the newline and does not include it. If the reader has already gone past the
  // newline, REST ends at the NUL.
  const char *start = tessa_run.reader.read_cursor;
  const char *end = strchr (start, '\n');
  p.rest.assign (start, end != nullptr ? end : start + strlen (start));
  return p;
}

// WORK is a plain function pointer, so a lambda passed here can capture nothing and has to reach
// its data through globals, statics or a symbol lookup.
std::string
captured_stderr (void (*work) ())
{
  testing::internal::CaptureStderr ();
  work ();
  return testing::internal::GetCapturedStderr ();
}

TEST (expressions, constants_and_folding)
{
  // A true comparison is -1, while && and || give 1. "1+2==3" is -1 because the sum is taken
  // first; the other grouping would give 1. "6!3" is 6 | ~3, which is -2. "08" stops before the 8,
  // since a leading 0 starts an octal number.
  struct
  {
    const char *text;
    offsetT value;
    const char *rest;
    const char *message;  // a part of standard error, or "" for none
  } cases[] = {
    {"1+2*3", 7, "", ""},
    {"(1+2)*3", 9, "", ""},
    {"[1+2]*3", 9, "", ""},
    {"0x1F", 31, "", ""},
    {"0X10", 16, "", ""},
    {"017", 15, "", ""},
    {"0b101", 5, "", ""},
    {"0B11", 3, "", ""},
    {"08", 0, "8", ""},
    {"123UL", 123, "", ""},
    {"'a", 97, "", ""},
    {"'\\", 92, "", ""},
    {"-1", -1, "", ""},
    {"~0", -1, "", ""},
    {"!0", 1, "", ""},
    {"!7", 0, "", ""},
    {"6!!3", 5, "", ""},
    {"6!3", -2, "", ""},
    {"6^3", 5, "", ""},
    {"1<>2", -1, "", ""},
    {"2<>2", 0, "", ""},
    {"1==1", -1, "", ""},
    {"1!=1", 0, "", ""},
    {"1<2", -1, "", ""},
    {"-1<2", -1, "", ""},
    {"3>=4", 0, "", ""},
    {"2&&0", 0, "", ""},
    {"2||0", 1, "", ""},
    {"1|2&3", 3, "", ""},
    {"1<<4>>2", 4, "", ""},
    {"1+2==3", -1, "", ""},
    {"7%3", 1, "", ""},
    {"-7/2", -3, "", ""},
    {"(-9223372036854775807-1)/-1", (offsetT) 0x8000000000000000ull, "", ""},
    {"1=2", 1, "=2", ""},
    {"5/0", 5, "", "Warning: division by zero"},
    {"5%0", 0, "", "Warning: division by zero"},
    {"1<<64", 0, "", "Warning: shift count out of range (64 is not between 0 and 63)"},
    {"1+", 1, "", "Warning: missing operand; zero assumed"},
    {"(1+2", 3, "", "Error: missing ')'"},
    {"(1+2]", 3, "]", "Error: found ']', expected: ')'"},
    {"@", 0, "", "Error: bad expression"},
    {"0x00000001_00000000_00000000_00000002", 0, "", "Warning: left operand"},
    {"0x1_2", 0x100000002ll, "", "Error: a bignum with underscores must have exactly 4 words"},
    {"0x0_0_1_2", 0x100000002ll, "", ""},
    {"0x123456789_0_0_0", 0, "", "may not have more than 8 hex digits in any word"},
  };
  // Except for the oversized word, each case has to end as a constant in the absolute section,
  // even after an error: "5/0" keeps its left operand, 5, and "(1+2" still gives 3.
  for (auto &c : cases)
    {
      std::string text = c.text;
      // A bignum on the left of an operator is replaced by 0.
      if (text.rfind ("0x00000001_", 0) == 0)
        text += "+0";
      parsed p = parse (text);
      SCOPED_TRACE (c.text);
      // Only the message is checked for this input; the value and rest in its row are not used.
      if (std::string (c.text) == "0x123456789_0_0_0")
        {
          EXPECT_NE (p.errors.find (c.message), std::string::npos) << p.errors;
          continue;
        }
      EXPECT_EQ (p.e.op, operatorT::constant);
      EXPECT_EQ (p.e.addend, c.value);
      EXPECT_EQ (p.section, tessa_run.layout.absolute_section);
      EXPECT_EQ (p.rest, c.rest);
      if (*c.message == '\0')
        EXPECT_EQ (p.errors, "");
      else
        EXPECT_NE (p.errors.find (c.message), std::string::npos) << p.errors;
    }
}

// Plain decimal numbers, the commonest operands, around the limits of the
// short reading: its value, mark and stopping place are the general
// reader's, in every mode.
TEST (expressions, plain_numbers_at_their_limits)
{
  // A literal is marked unsigned and an addition keeps the mark ("5 +1"), while a binary or unary
  // minus clears it. One blank after a number is skipped, but with two the reader stops at the
  // second, so "5  +1" leaves " +1" unread.
  struct
  {
    const char *text;
    operatorT op;
    offsetT value;
    unsigned is_unsigned;
    const char *rest;
  } cases[] = {
    {"7", operatorT::constant, 7, 1, ""},
    {"12345678901234567", operatorT::constant, 12345678901234567, 1, ""},
    {"123456789012345678", operatorT::constant, 123456789012345678, 1, ""},
    {"1234567890123456789", operatorT::constant, 1234567890123456789, 1, ""},
    {"18446744073709551616", operatorT::big, 5, 0, ""},
    {"42,", operatorT::constant, 42, 1, ","},
    {"8(1)", operatorT::constant, 8, 1, "(1)"},
    {"3)", operatorT::constant, 3, 1, ")"},
    {"5 ,", operatorT::constant, 5, 1, ","},
    {"5  +1", operatorT::constant, 5, 1, " +1"},
    {"5 +1", operatorT::constant, 6, 1, ""},
    {"5-1", operatorT::constant, 4, 0, ""},
    {"5u", operatorT::constant, 5, 1, ""},
    {"5L", operatorT::constant, 5, 1, ""},
    {"-5", operatorT::constant, -5, 0, ""},
    {" 9", operatorT::constant, 9, 1, ""},
    {"5;x", operatorT::constant, 5, 1, ";x"},
  };
  for (expr_mode mode : {expr_evaluate, expr_normal, expr_defer})
    for (auto &c : cases)
      {
        parsed p = parse (c.text, mode);
        SCOPED_TRACE (std::string (c.text) + " in mode " + std::to_string (mode));
        EXPECT_EQ (p.e.op, c.op);
        EXPECT_EQ (p.e.addend, c.value);
        // For a bignum the addend is its length and not a value, so the mark and the section are
        // compared for constants alone.
        if (c.op == operatorT::constant)
          {
            EXPECT_EQ (p.e.is_unsigned, c.is_unsigned);
            EXPECT_EQ (p.section, tessa_run.layout.absolute_section);
          }
        EXPECT_EQ (p.e.left_symbol, nullptr);
        EXPECT_EQ (p.rest, c.rest);
        EXPECT_EQ (p.errors, "");
      }
}

TEST (expressions, bignums)
{
  parsed p = parse ("0x123456789abcdef0123");
  ASSERT_EQ (p.e.op, operatorT::big);
  // The addend of a bignum counts its 16-bit pieces: 19 hex digits are 76 bits, which need 5.
  EXPECT_EQ (p.e.addend, 5);
  // bignum_low_quad takes no argument and answers for the number read last, so it has to be asked
  // before the next parse.
  EXPECT_EQ (bignum_low_quad (), 0x456789abcdef0123ull);
  parsed q = parse ("0x00000001_00000000_00000000_00000002");
  ASSERT_EQ (q.e.op, operatorT::big);
  // The leading 1 stands above three 32-bit words, at bit 96, so 97 bits need 7 pieces.
  EXPECT_EQ (q.e.addend, 7);
  EXPECT_EQ (bignum_low_quad (), 2u);
  // 2^64 - 1 is the largest value that still fits a constant; the number after it is the bignum in
  // the table of plain numbers.
  parsed r = parse ("18446744073709551615");
  EXPECT_EQ (r.e.op, operatorT::constant);
  EXPECT_EQ (static_cast<valueT> (r.e.addend), ~valueT (0));
  parsed bad = parse ("-,");
  EXPECT_EQ (bad.e.op, operatorT::absent);
  EXPECT_EQ (bad.rest, ",");
  EXPECT_NE (bad.errors.find ("Warning: Unary operator - ignored because bad operand follows"), std::string::npos);
  // A non-zero bignum is true, so its negation folds to the constant 0.
  parsed n = parse ("!0x100000000000000000000");
  EXPECT_EQ (n.e.op, operatorT::constant);
  EXPECT_EQ (n.e.addend, 0);
}

TEST (expressions, symbols_stay_symbolic_or_fold)
{
  parsed u = parse ("undef_a+4");
  ASSERT_EQ (u.e.op, operatorT::symbol);
  EXPECT_STREQ (symbol_name_of (u.e.left_symbol), "undef_a");
  EXPECT_EQ (u.e.addend, 4);
  EXPECT_EQ (u.section, tessa_run.layout.undefined_section);

  // Both operands are the same symbol, so the difference is 0 whatever its value turns out to be,
  // and it folds although the symbol is undefined.
  parsed d = parse ("undef_a-undef_a");
  EXPECT_EQ (d.e.op, operatorT::constant);
  EXPECT_EQ (d.e.addend, 0);

  // A product with an unknown factor cannot be written as symbol plus addend, so the operator
  // itself is kept.
  parsed m = parse ("undef_a*2");
  EXPECT_EQ (m.e.op, operatorT::multiply);
  EXPECT_EQ (symbol_section_of (m.e.left_symbol), tessa_run.layout.undefined_section);

  // A name equated to a constant is used by value.
  symbolS *k = symbol_lookup_or_create ("kay");
  S_SET_SEGMENT (k, tessa_run.layout.absolute_section);
  symbol_store_value (k, 40);
  parsed v = parse ("kay+2");
  EXPECT_EQ (v.e.op, operatorT::constant);
  EXPECT_EQ (v.e.addend, 42);

  // Neighbouring quoted strings are joined into one symbol name: the blank inside the quotes stays
  // and the one between the strings goes.
  parsed q = parse ("\"a b\" \"c\"+1");
  ASSERT_EQ (q.e.op, operatorT::symbol);
  EXPECT_STREQ (symbol_name_of (q.e.left_symbol), "a bc");
}

TEST (local_labels, names_and_references)
{
  core_startup ();
  // 1f before any definition names instance 1; after the definition 1b
  // names it and 1f the next one.
  parsed f = parse ("1f");
  ASSERT_EQ (f.e.op, operatorT::symbol);
  // The octal escape ends after three digits, so this is ".L1", the byte 2 and then "1", the
  // instance. Dollar labels have the byte 1 in that place.
  EXPECT_STREQ (symbol_name_of (f.e.left_symbol), ".L1\0021");
  parsed missing = parse ("2b");
  EXPECT_EQ (missing.e.op, operatorT::constant);
  EXPECT_NE (missing.errors.find ("Error: backward ref to unknown label \"2:\""), std::string::npos);
  // Defining a label takes two steps here: the instance count moves on, and the symbol that the
  // earlier 1f created gets a section. 1b must then return that same symbol.
  fb_label_advance (1);
  S_SET_SEGMENT (f.e.left_symbol, tessa_run.layout.text_section);
  parsed b = parse ("1b");
  ASSERT_EQ (b.e.op, operatorT::symbol);
  EXPECT_EQ (b.e.left_symbol, f.e.left_symbol);
  parsed next = parse ("1f");
  EXPECT_STREQ (symbol_name_of (next.e.left_symbol), ".L1\0022");
  // "0b" with no binary digit after it is the backward reference to label 0.
  parsed zero = parse ("0b");
  EXPECT_NE (zero.errors.find ("backward ref to unknown label \"0:\""), std::string::npos);

  fb_label_advance (1234);
  fb_label_advance (1234);
  // An offset of 0 asks for the current instance, which is 2 after two advances.
  EXPECT_STREQ (fb_label_make_name (1234, 0), ".L1234\0022");
  dollar_label_define (5);
  dollar_label_define (5);
  EXPECT_STREQ (dollar_label_make_name (5, 0), ".L5\0012");
  EXPECT_STREQ (local_label_display_name (dollar_label_make_name (5, 0)),
                "\"5\" (instance number 2 of a dollar label)");
  EXPECT_STREQ (local_label_display_name (".L7\0023"), "\"7\" (instance number 3 of a fb label)");
  EXPECT_STREQ (local_label_display_name ("plain"), "plain");
  EXPECT_TRUE (dollar_label_is_defined (5));
  // Forgetting ends the scope but not the count: after two definitions of 5 the next reference
  // names instance 3, so it cannot be joined to an older label.
  dollar_labels_forget ();
  EXPECT_FALSE (dollar_label_is_defined (5));
  parsed dollar = parse ("5$");
  EXPECT_STREQ (symbol_name_of (dollar.e.left_symbol), ".L5\0013");
  // Generated names are local label names: short records until needed.
  EXPECT_TRUE (symbol_is_local (dollar.e.left_symbol));
}

// Resolution once values are final.
symbolS *
equate (const char *name, const char *text)
{
  // Defines NAME by the parsed text. Anything beyond a constant or a lone symbol is filed under
  // expr_section, which marks its value as one that still has to be worked out.
  parsed p = parse (text, expr_normal);
  symbolS *symbol = symbol_lookup_or_create (name);
  symbol_store_value_expr (symbol, &p.e);
  S_SET_SEGMENT (symbol, p.section == tessa_run.layout.absolute_section && p.e.op != operatorT::constant ? tessa_run.layout.expr_section
                                                                                         : p.section);
  if (p.e.op != operatorT::constant && p.e.op != operatorT::symbol)
    S_SET_SEGMENT (symbol, tessa_run.layout.expr_section);
  return symbol;
}

TEST (resolution, final_values_and_errors)
{
  core_startup ();
  // Two symbols in different sections, at 8 and 4. They must be entered in the hash before equate
  // is called, or the parser would not find them by name and would create new ones.
  symbolS *t = symbol_create_chained ("tsym", tessa_run.layout.text_section, &tessa_run.layout.zero_address_frag, 8);
  symbol_hash_enter (t);
  symbolS *dsym = symbol_create_chained ("dsym", tessa_run.layout.data_section, &tessa_run.layout.zero_address_frag, 4);
  symbol_hash_enter (dsym);
  symbolS *a = equate ("loop_a", "loop_b+1");
  equate ("loop_b", "loop_a+1");
  symbolS *d = equate ("diff_d", "dsym-tsym");
  // xk and yk get their values only after this equate and before resolution. Had they been
  // constants already, the parser would have folded the division and the resolver's error would
  // not be reached.
  symbolS *q = equate ("quot_q", "xk/yk");
  symbolS *xk = symbol_lookup_or_create ("xk");
  S_SET_SEGMENT (xk, tessa_run.layout.absolute_section);
  symbol_store_value (xk, 12);
  symbolS *yk = symbol_lookup_or_create ("yk");
  S_SET_SEGMENT (yk, tessa_run.layout.absolute_section);
  symbol_store_value (yk, 0);
  symbolS *c = equate ("cmp_c", "xk<yk");
  symbolS *kept = equate ("kept", "undef_e+3");

  // While reading nothing is stored or reported.
  std::string quiet = captured_stderr ([] { resolve_symbol_value (symbol_lookup ("loop_a")); });
  EXPECT_EQ (quiet, "");

  // With this set, resolve_symbol_value reports errors. It is state shared with the other tests,
  // so it is put back to false once the values are read.
  tessa_run.symbol_chain.symbols_finalising = true;
  testing::internal::CaptureStderr ();
  valueT av = resolve_symbol_value (a);
  valueT dv = resolve_symbol_value (d);
  valueT qv = resolve_symbol_value (q);
  valueT cv = resolve_symbol_value (c);
  resolve_symbol_value (kept);
  std::string errors = testing::internal::GetCapturedStderr ();
  tessa_run.symbol_chain.symbols_finalising = false;

  EXPECT_NE (errors.find ("Error: symbol definition loop encountered at `loop_a'"), std::string::npos) << errors;
  EXPECT_NE (errors.find ("Error: invalid operands (.data and .text sections) for `-' when setting `diff_d'"),
             std::string::npos)
    << errors;
  EXPECT_NE (errors.find ("Error: division by zero when setting `quot_q'"), std::string::npos) << errors;
  // A division by zero leaves the left operand, 12, as it does in the parser.
  EXPECT_EQ (qv, 12u);
  EXPECT_EQ (cv, 0u);
  // The error does not suppress the value: the plain difference of the two offsets is still
  // returned.
  EXPECT_EQ (dv, static_cast<valueT> (4 - 8));
  (void) av;
  // The equate of an undefined symbol is kept for a relocation.
  EXPECT_TRUE (symbol_is_equated_for_reloc (kept));
  EXPECT_EQ (symbol_value_expr (kept)->addend, 3);
  EXPECT_EQ (symbol_section_of (kept), tessa_run.layout.undefined_section);
}

TEST (mends, deep_equate_chain_and_nesting)
{
  core_startup ();
  // 300,000 symbols each equated to the next, past the depth limit: a value
  // or an error, no crash.
  symbolS *previous = symbol_lookup_or_create ("chain_end");
  S_SET_SEGMENT (previous, tessa_run.layout.absolute_section);
  symbol_store_value (previous, 1);
  for (int i = 0; i < 300000; ++i)
    {
      std::string name = "chain_" + std::to_string (i);
      symbolS *s = symbol_lookup_or_create (name.c_str ());
      // Each link is the previous symbol plus 1, stored directly without parsing. The loop runs
      // from the known end, so the last symbol made is the one furthest from the constant.
      expressionS e = {};
      e.op = operatorT::symbol;
      e.left_symbol = previous;
      e.addend = 1;
      symbol_store_value_expr (s, &e);
      S_SET_SEGMENT (s, tessa_run.layout.expr_section);
      previous = s;
    }
  // Static because captured_stderr takes a lambda without captures.
  static symbolS *head;
  head = previous;
  tessa_run.symbol_chain.symbols_finalising = true;
  std::string errors = captured_stderr ([] { resolve_symbol_value (head); });
  tessa_run.symbol_chain.symbols_finalising = false;
  EXPECT_NE (errors.find ("is defined through too many other symbols"), std::string::npos) << errors;

  std::string deep (100000, '(');
  deep += "1";
  deep += std::string (100000, ')');
  parsed p = parse (deep);
  EXPECT_EQ (p.e.op, operatorT::constant);
  EXPECT_NE (p.errors.find ("Error: expression nested too deeply"), std::string::npos);
  // One error, not one per level.
  EXPECT_EQ (p.errors.find ("Error:"), p.errors.rfind ("Error:"));
  parsed minus = parse (std::string (100000, '-') + "1");
  EXPECT_NE (minus.errors.find ("expression nested too deeply"), std::string::npos);
  // Ordinary nesting must stay below the limit: 500 levels give the value and no message.
  parsed fine = parse (std::string (500, '(') + "2" + std::string (500, ')'));
  EXPECT_EQ (fine.e.addend, 2);
  EXPECT_EQ (fine.errors, "");
}
}
