/*
 * Runs the PowerPC printer over a byte buffer and collects what it prints, and rewrites operands
 * so that two notations of one instruction compare equal. Each entry point fills a fresh context
 * whose stream is a capture, runs target set-up, reads or prints what it needs and then frees the
 * target. The print callbacks append pieces to that capture, which disassemble empties before each
 * instruction and copies into the finished line.
 */
#include "dis-driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{

// Text beyond 1023 characters is cut off, and the callbacks then return the shortened length.
std::string
vformat (const char *format, va_list ap)
{
  char buf[1024];
  vsnprintf (buf, sizeof buf, format, ap);
  return buf;
}

int
print_plain (void *stream, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  std::string s = vformat (format, ap);
  va_end (ap);
  static_cast<capture *> (stream)->pieces.push_back ({ DIS_STYLE_TEXT, s, true });
  return int (s.size ());
}

int
print_styled (void *stream, dis_style style, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  std::string s = vformat (format, ap);
  va_end (ap);
  static_cast<capture *> (stream)->pieces.push_back ({ style, s, false });
  return int (s.size ());
}

// The context keeps pointers to the capture and the bytes, so both must outlive its use.
void
fill (dis_context &info, capture &out, const dis_run &run, const std::vector<uint8_t> &bytes,
      char *options)
{
  dis_context_init (&info, &out, print_plain, print_styled);
  info.arch = run.arch;
  info.mach = run.mach;
  info.options = dis_options_normalize (options);
  info.flags = run.flags;
  info.buffer = bytes.data ();
  info.buffer_vma = run.address;
  info.buffer_length = bytes.size ();
  info.object_ops = run.ops;
  info.section = run.section;
  info.dyn_relocs = run.dyn_relocs;
  info.dyn_reloc_count = run.dyn_reloc_count;
  // Assigned only when the run supplies one, so a null does not overwrite what initialisation left
  // there.
  if (run.symbol_at)
    info.symbol_at_address = run.symbol_at;
  info.byte_order = info.code_byte_order = run.big_endian ? DIS_ENDIAN_BIG : DIS_ENDIAN_LITTLE;
}

}

std::string
capture::text () const
{
  std::string s;
  for (const styled_piece &p : pieces)
    s += p.text;
  return s;
}

// Plain pieces also carry DIS_STYLE_TEXT, so the flag is what keeps them out of a query for that
// style.
std::string
capture::text_of (dis_style style) const
{
  std::string s;
  for (const styled_piece &p : pieces)
    if (p.style == style && !p.plain)
      s += p.text;
  return s;
}

void
capture::clear ()
{
  pieces.clear ();
}

// 0x4e800020 becomes 4e 80 00 20 in big-endian order and 20 00 80 4e in little-endian order.
std::vector<uint8_t>
words_to_bytes (const std::vector<uint32_t> &words, bool big_endian)
{
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++)
      bytes.push_back (uint8_t (w >> (big_endian ? 24 - 8 * i : 8 * i)));
  return bytes;
}

std::vector<dis_line>
disassemble (const dis_run &run, const std::vector<uint8_t> &bytes)
{
  // A local copy gives the normaliser a writable string and leaves the caller's option text
  // unchanged.
  std::string options = run.options ? run.options : "";
  dis_context info;
  capture out;
  fill (info, out, run, bytes, run.options ? options.data () : nullptr);
  dis_target_init (&info);
  dis_printer printer = dis_choose_printer (run.arch, run.big_endian, run.mach, nullptr);
  std::vector<dis_line> lines;
  uint64_t address = run.address;
  // With no printer for the run, or an empty buffer, the result is an empty list.
  while (printer && address < run.address + bytes.size ())
    {
      out.clear ();
      info.bytes_per_line = 0;
      int n = printer (address, &info);
      lines.push_back ({ address, n, out.text (), info.bytes_per_line, out });
      // The line is already stored, so a failure stays visible as the last entry; going on with a
      // zero length would never advance.
      if (n <= 0)
        break;
      address += n;
    }
  dis_target_free (&info);
  return lines;
}

std::string
disassemble_one (const dis_run &run, const std::vector<uint32_t> &words)
{
  std::vector<dis_line> lines = disassemble (run, words_to_bytes (words, run.big_endian));
  return lines.empty () ? std::string () : lines.front ().text;
}

ppc_cpu_t
dialect_of (const dis_run &run)
{
  std::string options = run.options ? run.options : "";
  dis_context info;
  capture out;
  std::vector<uint8_t> none;
  fill (info, out, run, none, run.options ? options.data () : nullptr);
  dis_target_init (&info);
  auto *state = static_cast<ppc_dialect_state *> (info.private_data);
  // Read before the target is freed; without private data the dialect is reported as 0.
  ppc_cpu_t dialect = state ? state->dialect : 0;
  dis_target_free (&info);
  return dialect;
}

// Passes null options, so run.options has no influence on the answer.
bool
styled_output_of (const dis_run &run)
{
  dis_context info;
  capture out;
  std::vector<uint8_t> none;
  fill (info, out, run, none, nullptr);
  dis_target_init (&info);
  bool styled = info.styled_output;
  dis_target_free (&info);
  return styled;
}

// Register prefixes and condition-register bit names fold to numbers, and
// numbers to decimal, so that "4*cr1+eq" and "6", "r3" and "3", "0x00001008"
// and "0x1008" compare equal.
static std::string
llvm_canonical_operand (std::string t)
{
  static const char *const bits[] = { "lt", "gt", "eq", "so", "un" };
  for (int i = 0; i < 5; i++)
    if (t == bits[i])
      return std::to_string (i == 4 ? 3 : i);
  // For "4*cr1+eq" the field digit is 1 and eq is bit 2, giving 4 * 1 + 2 = 6; "un" shares bit 3
  // with "so".
  if (t.compare (0, 4, "4*cr") == 0 && t.size () > 6 && t[5] == '+')
    for (int i = 0; i < 5; i++)
      if (t.substr (6) == bits[i])
        return std::to_string (4 * (t[4] - '0') + (i == 4 ? 3 : i));
  for (const char *prefix : { "vs", "dm", "cr", "r", "f", "v", "a" })
    {
      size_t n = strlen (prefix);
      if (t.size () > n && t.compare (0, n, prefix) == 0
          && t.find_first_not_of ("0123456789", n) == std::string::npos)
        return t.substr (n);
    }
  // Base 0 accepts decimal and 0x forms, so "0x1008" becomes "4104"; text with anything left over
  // is returned unchanged.
  char *end;
  long long v = strtoll (t.c_str (), &end, 0);
  if (!t.empty () && *end == 0)
    return std::to_string (v);
  return t;
}

std::string
llvm_canonical (const std::string &text)
{
  std::istringstream in (text);
  std::string mnemonic, rest, token, out;
  in >> mnemonic;
  std::getline (in, rest);
  for (char &c : rest)
    if (c == '(' || c == ')')
      c = ',';
  std::istringstream ops (rest);
  while (std::getline (ops, token, ','))
    {
      size_t b = token.find_first_not_of (" \t"), e = token.find_last_not_of (" \t");
      // "8(r4),1" turns into "8,r4,,1", and skipping the empty piece yields "8,4,1".
      if (b == std::string::npos)
        continue;
      out += (out.empty () ? " " : ",") + llvm_canonical_operand (token.substr (b, e - b + 1));
    }
  return mnemonic + out;
}
