// Character strings (.ascii, .asciz, .string and its wide forms), LEB128
// values (.uleb128, .sleb128) and bytes written as base64 text (.base64).
#include <cstring>
#include <string>

#include "char-tables.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"

// Turns string, LEB128 and base64 operands into bytes of the current section's frags. The string
// directive decodes one character at a time and passes it to the append routine, which pads it to
// the wanted width in target byte order. LEB128 values are measured first and then written into
// exactly reserved space, or left as a variable frag when the value is not yet known. Base64 text
// is read in blocks of four characters, each giving one to three bytes. The handlers share the
// reader's cursor and report errors at the point where they stop reading.
void
stringer_append_char (int c, int width)
{
  // Zero characters pass this check, so an empty terminated string or a run of zeros may still go
  // into a section that holds no file contents.
  if (c != 0 && section_is_bss_like (tessa_run.layout.now_seg))
    tessa_error ("attempt to store non-empty string in section `%s'", tessa_run.layout.now_seg->name);
  if (width != 8 && width != 16 && width != 32 && width != 64)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // The character supplies one byte and zeros fill the rest. At width 32 there are 32 / 8 - 1 = 3
  // zeros, so 'A' becomes 41 00 00 00 on a little-endian target and 00 00 00 41 on a big-endian
  // one.
  int zeros = width / 8 - 1;
  if (!tessa_run.ppc_options.ppc_big_endian)
    frag_put_byte (c);
  for (int i = 0; i < zeros; ++i)
    frag_put_byte (0);
  if (tessa_run.ppc_options.ppc_big_endian)
    frag_put_byte (c);
}

// Handles a list of quoted strings and <nn> character codes. The argument packs two things: bit 0
// asks for a terminating zero and the bits from 3 upwards give the character width in bits, so 9
// means 8-bit characters with a terminator and 16 means 16-bit characters without one.
void
s_string_directive (int argument)
{
  bool terminate = (argument & 1) != 0;
  int width = argument & ~7;
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      tessa_error ("strings must be placed into a section");
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // Commas are stepped over rather than demanded, so "ab"<10> and "ab",<10> give the same bytes.
  while (*tessa_run.reader.read_cursor == ',' || *tessa_run.reader.read_cursor == '<' || *tessa_run.reader.read_cursor == '"')
    {
      if (*tessa_run.reader.read_cursor == '"')
        {
          ++tessa_run.reader.read_cursor;
          const char *text = tessa_run.reader.read_cursor;
          const char *text_end = nullptr;
          for (;;)
            {
              int c;
              // A result of 256 or more is no character but marks the end of the quoted text,
              // which is why c has to be an int.
              while ((c = string_next_char ()) < 256)
                stringer_append_char (c, width);
              // Fixed at the first closing quote, which lies one before the cursor, so the file
              // name noted below leaves out any strings joined on afterwards.
              if (text_end == nullptr)
                text_end = tessa_run.reader.read_cursor - 1;
              while (*tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t')
                ++tessa_run.reader.read_cursor;
              if (*tessa_run.reader.read_cursor != '"')
                break;
              // Adjacent strings join into one.
              ++tessa_run.reader.read_cursor;
            }
          // Written after the joining loop: "a" "b" gets one terminator, while "a","b" gets one
          // for each string.
          if (terminate)
            stringer_append_char (0, width);
          if (dwarf1_file_name_follows () && text_end >= text)
            {
              std::string name (text, static_cast<size_t> (text_end - text));
              listing_note_source_file (name.c_str ());
            }
        }
      else if (*tessa_run.reader.read_cursor == '<')
        {
          ++tessa_run.reader.read_cursor;
          // The code is cut to its low eight bits and then widened like any other character, so
          // <257> stores 1.
          stringer_append_char (static_cast<int> (expr_parse_single_number ()) & 0xff, width);
          if (*tessa_run.reader.read_cursor != '>')
            {
              tessa_error ("expected <nn>");
              skip_to_end_of_statement ();
              return;
            }
          ++tessa_run.reader.read_cursor;
        }
      else
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
    }
  expect_end_of_statement ();
}

// Returns the encoded length in bytes. With a null out it just counts, so a caller can reserve the
// space and then repeat the call with the same arguments. The shared bignum buffer is left
// unchanged because the shifting is done on the copy.
int
bignum_leb128_encode (char *out, int count, bool is_signed)
{
  // A working copy shifted right seven bits per byte: arithmetically for the
  // signed form (the top littlenum's sign fills in), logically otherwise.
  uint16_t digits[BIGNUM_LITTLENUMS + 6];
  TESSA_ASSERT (count > 0 && count <= BIGNUM_LITTLENUMS + 6);
  memcpy (digits, tessa_run.expressions.bignum_buffer, sizeof digits[0] * static_cast<size_t> (count));
  uint16_t sign = is_signed && (digits[count - 1] & 0x8000) != 0 ? 0xffff : 0;
  auto rest_is = [&] (uint16_t word) {
    for (int i = 0; i < count; ++i)
      if (digits[i] != word)
        return false;
    return true;
  };
  int n = 0;
  for (;;)
    {
      unsigned byte = digits[0] & 0x7f;
      for (int i = 0; i < count; ++i)
        {
          uint16_t above = i + 1 < count ? digits[i + 1] : sign;
          // The low seven bits of the next word move into the top of this one; the last word takes
          // the sign fill instead.
          digits[i] = static_cast<uint16_t> ((digits[i] >> 7) | (above << 9));
        }
      // The signed form may stop only when bit 6 of the last byte agrees with the sign, since a
      // decoder extends from that bit. Signed 64 gives 0x40 with nothing left over, but bit 6 is
      // set, so the output is c0 00; unsigned 64 ends at once as 40.
      bool done = is_signed ? (rest_is (0) && (byte & 0x40) == 0) || (rest_is (0xffff) && (byte & 0x40) != 0)
                            : rest_is (0);
      if (out != nullptr)
        out[n] = static_cast<char> (byte | (done ? 0 : 0x80));
      ++n;
      if (done)
        return n;
    }
}

// Picks one of three routes: a constant that fits the host word, a bignum, or a frag whose value
// is settled later. May rewrite both *e and the bignum buffer on the way.
void
emit_leb128_expr (expressionS *e, bool is_signed)
{
  data_operand_defaults (e);
  unsigned leb128_item = ~0u;
  if (eh_frame_scan_emitted_expr (e, &leb128_item))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // The sign of the 64-bit addend disagrees with the carry, so the true value needs a fifth 16-bit
  // word. With only the top bit of the addend set and no carry, the words are 0, 0, 0, 0x8000, 0,
  // which the signed encoder reads as positive.
  if (e->op == operatorT::constant && is_signed && (e->addend < 0) != (e->carry_bit != 0))
    {
      // A value that needed 65 bits.
      valueT value = static_cast<valueT> (e->addend);
      for (int i = 0; i < 4; ++i)
        tessa_run.expressions.bignum_buffer[i] = static_cast<uint16_t> (value >> (16 * i));
      tessa_run.expressions.bignum_buffer[4] = e->carry_bit ? 0xffff : 0;
      e->op = operatorT::big;
      e->addend = 5;
    }
  bool zero = e->op == operatorT::constant && e->addend == 0;
  // There are no frags to fill here, so the location just moves on by one byte, the length of an
  // encoded zero.
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      if (!zero)
        tessa_error ("attempt to store value in absolute section");
      tessa_run.layout.absolute_location += 1;
      return;
    }
  if (!zero && section_is_bss_like (tessa_run.layout.now_seg))
    tessa_error ("attempt to store non-zero value in section `%s'", tessa_run.layout.now_seg->name);

  if (e->op == operatorT::constant)
    {
      valueT value = static_cast<valueT> (e->addend);
      int size = leb128_length (value, is_signed);
      char *p = frag_reserve (static_cast<size_t> (size));
      TESSA_ASSERT (leb128_encode (p, value, is_signed) <= size);
      return;
    }
  if (e->op == operatorT::big)
    {
      int count = static_cast<int> (e->addend);
      // Without the added zero word the signed encoder would take the top 0xffff for a sign and
      // produce a negative number.
      if (e->is_unsigned && count < BIGNUM_LITTLENUMS && tessa_run.expressions.bignum_buffer[count - 1] == 0xffff)
        tessa_run.expressions.bignum_buffer[count++] = 0;
      int size = bignum_leb128_encode (nullptr, count, is_signed);
      char *p = frag_reserve (static_cast<size_t> (size));
      TESSA_ASSERT (bignum_leb128_encode (p, count, is_signed) <= size);
      return;
    }
  // Ten bytes are the most a 64-bit value can take at seven bits per byte. The subtype carries the
  // signedness to the later sizing.
  frag_finish_variable (fk_leb128, 10, 0, is_signed ? 1 : 0, symbol_for_expression (e), 0, nullptr);
}

void
s_leb128_directive (int is_signed)
{
  do
    {
      expressionS e;
      expression (&e);
      emit_leb128_expr (&e, is_signed != 0);
    }
  while (*tessa_run.reader.read_cursor++ == ',');
  --tessa_run.reader.read_cursor;
  expect_end_of_statement ();
}

namespace
{
// Gives 0 to 63 for a digit of the alphabet and -1 otherwise. '=' and '"' also give -1, which the
// directive relies on to see that no further block follows.
int
base64_value (int c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Reads one block of up to four characters and emits its bytes; false after
// an error (the statement was skipped). *PADDED is set after '=' padding,
// *ENDED when the string ended early inside the block.
bool
base64_block (bool *padded, bool *ended)
{
  int values[4] = {0, 0, 0, 0};
  int used = 0;
  for (int i = 0; i < 4; ++i)
    {
      unsigned char c = static_cast<unsigned char> (*tessa_run.reader.read_cursor++);
      if (is_end_of_statement (c))
        {
          tessa_error ("end of line encountered inside .base64 string");
          // Steps back onto the end character so that the skip stops at this statement and does
          // not run into the next.
          --tessa_run.reader.read_cursor;
          skip_to_end_of_statement ();
          return false;
        }
      if (c == '"')
        {
          // One character carries six bits, less than a byte. From two on there is something to
          // emit, so that case only warns, and the quote is put back for the caller to find.
          if (i < 2)
            {
              tessa_error (".base64 string terminated unexpectedly");
              skip_to_end_of_statement ();
              return false;
            }
          tessa_warning (".base64 string terminated early");
          --tessa_run.reader.read_cursor;
          *ended = true;
          break;
        }
      if (c == '=')
        {
          if (i == 0)
            tessa_error ("the equals character cannot start a block of four base64 encoded bytes");
          else if (i == 1)
            tessa_error ("the equals character cannot be the second character in a block of four base64 encoded "
                         "bytes");
          else if (i == 2 && *tessa_run.reader.read_cursor != '=')
            tessa_error ("equals character only allowed at end of .base64 string");
          else
            {
              // With '=' in third place the fourth must be '=' too; it is consumed here so that
              // the cursor lands behind the padding.
              if (i == 2)
                ++tessa_run.reader.read_cursor;
              *padded = true;
              break;
            }
          skip_to_end_of_statement ();
          return false;
        }
      int v = base64_value (c);
      if (v < 0)
        {
          if (char_has (c, CC_PRINT))
            tessa_error ("invalid character '%c' found inside .base64 string", c);
          else
            tessa_error ("invalid character %#x found inside .base64 string", c);
          skip_to_end_of_statement ();
          return false;
        }
      values[used++] = v;
    }
  // Two digits give one byte, three give two, four give three. "TWFu" is 19, 22, 5, 46 and yields
  // 77, 97, 110; "TWE=" stops after 77, 97.
  frag_put_byte ((values[0] << 2 | values[1] >> 4) & 0xff);
  if (used >= 3)
    frag_put_byte (((values[1] & 15) << 4 | values[2] >> 2) & 0xff);
  if (used >= 4)
    frag_put_byte (((values[2] & 3) << 6 | values[3]) & 0xff);
  return true;
}
}

void
s_base64_directive (int)
{
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      tessa_error ("base64 strings must be placed into a section");
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      tessa_error ("a string must follow the .base64 pseudo-op");
      return;
    }
  for (;;)
    {
      while (*tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor != '"')
        {
          tessa_error ("expected double quote enclosed string as argument to .base64 pseudo-op");
          skip_to_end_of_statement ();
          return;
        }
      ++tessa_run.reader.read_cursor;
      bool padded = false;
      bool ended = false;
      for (;;)
        {
          if (!base64_block (&padded, &ended))
            return;
          // Another digit means another block, unless padding has already closed the data.
          if (base64_value (static_cast<unsigned char> (*tessa_run.reader.read_cursor)) >= 0 && !ended)
            {
              if (padded)
                {
                  tessa_error ("no base64 characters expected after '=' padding characters");
                  skip_to_end_of_statement ();
                  return;
                }
              continue;
            }
          break;
        }
      if (*tessa_run.reader.read_cursor != '"')
        {
          tessa_error (".base64 string must have a terminating double quote character");
          skip_to_end_of_statement ();
          return;
        }
      ++tessa_run.reader.read_cursor;
      while (*tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor != ',')
        break;
      ++tessa_run.reader.read_cursor;
    }
  expect_end_of_statement ();
}
