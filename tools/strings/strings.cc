// strings: prints the runs of printable characters in files (whole files by
// default, or only their loadable data sections), in 7-bit, 8-bit, 16-bit
// or 32-bit characters of either byte order, optionally with the file name
// and the offset of each run and with UTF-8 sequences shown by a chosen mode.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "argv.h"
#include "getopt.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
// Settings from the command line.
unsigned min_length = 4;
bool include_all_whitespace;
bool print_file_name;
bool print_offsets;
// Doubles as the base for the digits in print_prefix, so it must stay 8, 10 or 16.
int offset_radix = 8;
bool data_only;
const char *target_name;
// The letter given to -e. main derives char_size from it and builds byte_is_string with it, so a
// change after that point would leave the three in disagreement.
char encoding = 's';
int char_size = 1;
// Null stands for a newline; see print_separator.
const char *output_separator;
int unicode_display = UNICODE_DEFAULT;

// Which byte values are string characters with one byte per character.
bool byte_is_string[256];

// Each long option returns the letter of its short form, so main handles both spellings in one
// case.
const long_option long_options[] = {
  {"all", LONG_OPTION_NO_ARGUMENT, nullptr, 'a'},
  {"bytes", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'n'},
  {"data", LONG_OPTION_NO_ARGUMENT, nullptr, 'd'},
  {"encoding", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'e'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"include-all-whitespace", LONG_OPTION_NO_ARGUMENT, nullptr, 'w'},
  {"output-separator", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 's'},
  {"print-file-name", LONG_OPTION_NO_ARGUMENT, nullptr, 'f'},
  {"radix", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 't'},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'T'},
  {"unicode", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'U'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {nullptr, 0, nullptr, 0},
};

[[noreturn]] void
usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  fprintf (stream, " Display printable strings in [file(s)] (stdin by default)\n");
  fprintf (stream, " The options are:\n");
  fprintf (stream, "  -a - --all                Scan the entire file, not just the data section [default]\n"
                   "  -d --data                 Only scan the data sections in the file\n");
  fprintf (stream, "  -f --print-file-name      Print the name of the file before each string\n"
                   "  -n <number>               Locate & print any sequence of at least <number>\n"
                   "    --bytes=<number>         displayable characters.  (The default is 4).\n"
                   "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16\n"
                   "  -w --include-all-whitespace Include all whitespace as valid string characters\n"
                   "  -o                        An alias for --radix=o\n"
                   "  -T --target=<OXELNAME>     Specify the binary file format\n"
                   "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
                   "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
                   "  --unicode={default|locale|invalid|hex|escape|highlight}\n"
                   "  -U {d|l|i|x|e|h}          Specify how to treat UTF-8 encoded unicode characters\n"
                   "  -s --output-separator=<string> String used to separate strings in output.\n"
                   "  @<file>                   Read options from <file>\n"
                   "  -h --help                 Display this information\n"
                   "  -v -V --version           Print the program's version number\n");
  tool_list_targets (program_name, stream);
  if (status == 0)
    fprintf (stream, "Report bugs to %s\n", tool_bug_report_address);
  xquit (status);
}

unsigned
parse_min_length (const char *text)
{
  char *end;
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would otherwise be taken
  // for a failure of this call.
  errno = 0;
  // Base 0 accepts the C prefixes: "0x10" is 16 and "010" is 8. An empty text gives 0 and is
  // refused below as too small.
  unsigned long long value = strtoull (text, &end, 0);
  if (*end != '\0')
    tool_fatal ("invalid integer argument %s", text);
  if (errno == ERANGE || value > 0xffffffffull)
    tool_fatal ("minimum string length is too big: %s", text);
  // The largest unsigned value is refused too, so what is returned lies between 1 and 0xfffffffe.
  if (value == 0xffffffffull)
    tool_fatal ("minimum string length %s is too big", text);
  // A minimum of 0 would let scan_characters skip its collecting loop, the only place where it
  // notices the end of the data and returns, so it would go on for ever.
  if (value == 0)
    tool_fatal ("minimum string length is too small: %s", text);
  return (unsigned) value;
}


// Decides for one value whether it may be part of a string. main asks it once for each byte value
// to fill byte_is_string, while the Unicode scan calls it directly.
bool
character_is_string (uint32_t c)
{
  // Wide characters come here with their full value; only those that fit in one byte can count.
  if (c > 255)
    return false;
  // A tab counts without -w, whereas a newline ends a string unless -w was given.
  if (c == '\t' || (c >= 0x20 && c <= 0x7e))
    return true;
  // Bytes from 128 up count only in 8-bit mode, which main also forces for the Unicode display
  // modes.
  if (c >= 128 && encoding == 'S')
    return true;
  return include_all_whitespace && (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r');
}

// ---------------------------------------------------------------------------
// Output of one string.

void
print_prefix (const char *file_name, uint64_t offset)
{
  if (print_file_name)
    {
      fputs (file_name, stdout);
      fputs (": ", stdout);
    }
  if (!print_offsets)
    return;
  // The offset right-aligned in 7 columns ("%7lo ", "%7ld " or "%7lx "),
  // formatted here: this runs once per string found.
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[32];
  char *end = buffer + sizeof buffer;
  char *p = end;
  *--p = ' ';
  unsigned base = (unsigned) offset_radix;
  // Only decimal shows a sign, and only when the top bit of the offset is set; octal and
  // hexadecimal print the same bits as unsigned.
  bool negative = base == 10 && (int64_t) offset < 0;
  // Negating the unsigned value gives the magnitude without overflow, even for the lowest 64-bit
  // number.
  uint64_t value = negative ? 0 - offset : offset;
  do
    {
      *--p = digits[value % base];
      value /= base;
    }
  while (value != 0);
  if (negative)
    *--p = '-';
  // 8 is the 7 columns plus the space already stored at the end. Offset 100 in octal is "144", so
  // four blanks go before it. Longer numbers are written in full.
  while (end - p < 8)
    *--p = ' ';
  fwrite (p, 1, end - p, stdout);
}

// A separator from -s takes the place of the newline, so with it the output has no line breaks
// unless the separator holds one.
void
print_separator ()
{
  if (output_separator != nullptr)
    fputs (output_separator, stdout);
  else
    putchar ('\n');
}

// ---------------------------------------------------------------------------
// Where the bytes come from: a buffer in memory (a section's contents) or a
// stream read in large blocks. A few bytes read ahead can be given back.

struct byte_source
{
  // Null for a source in memory, which sets data, length and offset instead and cannot be
  // refilled.
  FILE *stream = nullptr;
  const unsigned char *data = nullptr;
  size_t length = 0;
  size_t position = 0;
  uint64_t offset = 0;          // of the next byte handed out
  // Used as a stack. A reader gives back fewer bytes than it has just taken, and get empties this
  // store before it reads on, so no more than 3 bytes wait here at a time.
  unsigned char pushed[8];
  int pushed_count = 0;
  unsigned char *block = nullptr;

  int
  get ()
  {
    // Bytes given back come before new ones. The offset moves on in both branches, so it always
    // names the next byte to be handed out.
    if (pushed_count > 0)
      {
        offset++;
        return pushed[--pushed_count];
      }
    if (position == length && !refill ())
      return EOF;
    offset++;
    return data[position++];
  }

  // Gives back COUNT bytes so that the next get returns BYTES[0] first.
  void
  unget (const unsigned char *bytes, int count)
  {
    // Pushed last to first because get takes from the top: for the bytes A and B, B is stored
    // first and A lies above it, so A is returned first.
    for (int i = count - 1; i >= 0; i--)
      pushed[pushed_count++] = bytes[i];
    // Without this, the offsets of later strings would be too high by the bytes that are read
    // twice.
    offset -= count;
  }

  bool
  refill ()
  {
    if (stream == nullptr)
      return false;
    constexpr size_t block_size = 1 << 18;
    // Allocated at the first refill and used again for each later one.
    if (block == nullptr)
      block = static_cast<unsigned char *> (xmem_alloc (block_size));
    length = fread (block, 1, block_size, stream);
    data = block;
    position = 0;
    // A read error looks the same as the end of the file here: both give no bytes and end the
    // scan.
    return length != 0;
  }

  // Frees only the block the source allocated itself. The caller's data and the stream remain the
  // caller's to release.
  ~byte_source () { free (block); }
};

// One character of CHAR_SIZE bytes into *VALUE, its bytes into RAW; false
// at the end of the data (a partial character counts as the end).
bool
read_character (byte_source &source, uint32_t *value, unsigned char *raw)
{
  for (int i = 0; i < char_size; i++)
    {
      int byte = source.get ();
      if (byte == EOF)
        return false;
      raw[i] = (unsigned char) byte;
    }
  switch (encoding)
    {
    case 'b':
      *value = (uint32_t) raw[0] << 8 | raw[1];
      break;
    case 'l':
      *value = (uint32_t) raw[1] << 8 | raw[0];
      break;
    case 'B':
      *value = (uint32_t) raw[0] << 24 | (uint32_t) raw[1] << 16 | (uint32_t) raw[2] << 8 | raw[3];
      break;
    case 'L':
      *value = (uint32_t) raw[3] << 24 | (uint32_t) raw[2] << 16 | (uint32_t) raw[1] << 8 | raw[0];
      break;
    default:
      *value = raw[0];
      break;
    }
  return true;
}

// What reading one unit gave in the Unicode display modes.
enum class unit
{
  end,
  no_string,    // the byte (or sequence) does not belong to a string
  character,    // TEXT holds how to show it
};


void
append_escape (std::string &text, const unsigned char *bytes, int count)
{
  char buffer[16];
  text.append (buffer, tool_unicode_escape (buffer, bytes, count));
}

// Reads either one byte or one whole UTF-8 sequence and leaves its display form in TEXT. An
// invalid sequence uses up only its lead byte, a valid one all its bytes, whatever the result.
unit
read_unicode_unit (byte_source &source, std::string &text, bool highlight_on_terminal)
{
  text.clear ();
  int lead = source.get ();
  if (lead == EOF)
    return unit::end;
  // No multi-byte sequence starts below 0xc0. Stray continuation bytes, 0x80 to 0xbf, also come
  // this way and pass as 8-bit characters, since these modes run with encoding 'S'.
  if (lead < 0xc0)
    {
      if (!character_is_string ((uint32_t) lead))
        return unit::no_string;
      text += (char) lead;
      return unit::character;
    }

  // The length is read from the bits of the lead byte: 0xc3 has 0x20 clear and gives 2, 0xe2 has
  // 0x20 set but 0x10 clear and gives 3, 0xf0 gives 4. Values from 0xf8 up are also taken as 4.
  int count = (lead & 0x20) == 0 ? 2 : (lead & 0x10) == 0 ? 3 : 4;
  unsigned char bytes[4] = {(unsigned char) lead};
  int got = 1;
  bool valid = true;
  while (got < count)
    {
      int next = source.get ();
      if (next == EOF)
        {
          valid = false;
          break;
        }
      // Stored before it is checked, so that an unfitting byte is given back with the rest. In
      // 0xc3 0x41 the lead byte is dropped and 'A' is read again as a character.
      bytes[got++] = (unsigned char) next;
      if (next < 0x80 || next > 0xbf)
        {
          valid = false;
          break;
        }
    }
  if (!valid)
    {
      // Only the lead byte is used up; what was read after it is scanned again.
      source.unget (bytes + 1, got - 1);
      return unit::no_string;
    }
  // Here a valid sequence ends the string, and all of it stays used up, so its continuation bytes
  // are not scanned again as characters.
  if (unicode_display == UNICODE_INVALID)
    return unit::no_string;

  char buffer[8];
  switch (unicode_display)
    {
    case UNICODE_LOCALE:
      text.append (reinterpret_cast<const char *> (bytes), count);
      break;
    // The sequence appears as one number: the bytes 0xc3 0xa9 become "<0xc3a9>".
    case UNICODE_HEX:
      text += "<0x";
      for (int i = 0; i < count; i++)
        {
          snprintf (buffer, sizeof buffer, "%02x", bytes[i]);
          text += buffer;
        }
      text += ">";
      break;
    case UNICODE_HIGHLIGHT:
      // The colour codes, red on white and then a reset, are written only to a terminal. In a pipe
      // or a file the text is the same as in escape mode.
      if (highlight_on_terminal)
        {
          text += "\033[31;47m";
          append_escape (text, bytes, count);
          text += "\033[0m";
        }
      else
        append_escape (text, bytes, count);
      break;
    default:
      append_escape (text, bytes, count);
      break;
    }
  return unit::character;
}

// The character-by-character scan: any encoding, and the Unicode display
// modes. A character that does not belong to a string gives back all but
// its first byte, so that a string may start at any byte.
void
scan_characters (const char *file_name, byte_source &source)
{
  bool unicode = unicode_display != UNICODE_DEFAULT;
  // Asked once per scan, so that not every sequence costs a call to isatty.
  bool highlight_on_terminal = unicode_display == UNICODE_HIGHLIGHT && isatty (STDOUT_FILENO);
  std::string collected;
  std::string text;
  unsigned char raw[4];
  uint32_t value;

  for (;;)
    {
      // Taken before the first character is read, since the offset moves on with each byte. If the
      // attempt fails, the next one takes its own start.
      uint64_t start = source.offset;
      collected.clear ();
      unsigned count = 0;
      bool reset = false;
      // Holds characters back until there are enough of them. Reaching the end of the data here
      // returns without printing, which drops a run that is too short.
      while (count < min_length)
        {
          if (unicode)
            {
              unit u = read_unicode_unit (source, text, highlight_on_terminal);
              if (u == unit::end)
                return;
              if (u == unit::no_string)
                {
                  reset = true;
                  break;
                }
              collected += text;
            }
          else
            {
              if (!read_character (source, &value, raw))
                return;
              if (!character_is_string (value))
                {
                  source.unget (raw + 1, char_size - 1);
                  reset = true;
                  break;
                }
              collected += (char) value;
            }
          // Counts units, not bytes or output characters: a sequence shown as "<0xc3a9>" adds 1
          // toward the minimum.
          count++;
        }
      if (reset)
        continue;

      print_prefix (file_name, start);
      fwrite (collected.data (), 1, collected.size (), stdout);
      // From here on the string is long enough, so the rest is written as it is read and need not
      // be collected. The end of the data only leaves this loop; the separator is still written,
      // and the next attempt above returns.
      for (;;)
        {
          if (unicode)
            {
              unit u = read_unicode_unit (source, text, highlight_on_terminal);
              if (u != unit::character)
                break;
              fwrite (text.data (), 1, text.size (), stdout);
            }
          else
            {
              if (!read_character (source, &value, raw))
                break;
              if (!character_is_string (value))
                {
                  source.unget (raw + 1, char_size - 1);
                  break;
                }
              putchar ((int) value);
            }
        }
      print_separator ();
    }
}

// The scan of single-byte characters without Unicode display, the common
// case, over whole blocks: runs of string bytes are found with a table and
// written in one piece. A run may continue across blocks.
struct byte_run_scanner
{
  const char *file_name;
  std::string pending;          // a run not yet long enough to print
  // Offset of the first byte in pending, which may lie in an earlier block; it has no meaning
  // while pending is empty.
  uint64_t pending_start = 0;
  // Set once the prefix and the start of a string are out but its separator is not. While it is
  // set, pending is empty.
  bool printing = false;

  // Takes one block, where BASE is the offset of its first byte. Blocks must come in order and
  // without gaps, because a run left open at the end of one is continued at the start of the next.
  void
  feed (const unsigned char *data, size_t length, uint64_t base)
  {
    size_t i = 0;
    while (i < length)
      {
        // j stops at the first byte that is no string byte or at the end of the block. The run may
        // be empty, and then the writes below output nothing.
        size_t j = i;
        while (j < length && byte_is_string[data[j]])
          j++;
        size_t run = j - i;
        if (printing)
          fwrite (data + i, 1, run, stdout);
        else if (pending.size () + run >= min_length)
          {
            // With a minimum of 4, "ab" at the end of one block and "cd" at the start of the next
            // make a string here. It is reported at the offset of the 'a', which only
            // pending_start still knows.
            print_prefix (file_name, pending.empty () ? base + i : pending_start);
            fwrite (pending.data (), 1, pending.size (), stdout);
            fwrite (data + i, 1, run, stdout);
            pending.clear ();
            printing = true;
          }
        else if (j == length)
          {
            // Reached when the block ends inside a run that is still too short. The start is noted
            // only for the first piece, as a run can stretch over several small blocks.
            if (pending.empty ())
              pending_start = base + i;
            pending.append (reinterpret_cast<const char *> (data + i), run);
          }
        else
          pending.clear ();

        // A byte that belongs to no string ended the run: an open string gets its separator, and
        // the scan goes on after that byte. At the end of the block the state is kept for the next
        // call.
        if (j < length)
          {
            if (printing)
              print_separator ();
            printing = false;
            pending.clear ();
            i = j + 1;
          }
        else
          i = j;
      }
  }

  // Must follow the last block, or a string that reaches the end of the data would lack its
  // separator. A run still too short is dropped.
  void
  finish ()
  {
    if (printing)
      print_separator ();
    printing = false;
    pending.clear ();
  }
};

// The scan of two- and four-byte characters without Unicode display, over
// whole blocks: a string character moves on by a character, any other
// value by one byte, so that a string may start at any byte. What a block
// cannot finish (the bytes of a partial character) is handed back.
struct wide_run_scanner
{
  const char *file_name;
  std::string pending;          // characters not yet enough to print
  uint64_t pending_start = 0;
  bool printing = false;

  // Expects char_size bytes at P. The casts keep a first byte of 0x80 or more from being shifted
  // into the sign bit of an int.
  static uint32_t
  assemble (const unsigned char *p)
  {
    switch (encoding)
      {
      case 'b':
        return (uint32_t) p[0] << 8 | p[1];
      case 'l':
        return (uint32_t) p[1] << 8 | p[0];
      case 'B':
        return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
      // Only 'L' gets here, because this scanner is used only when char_size is 2 or 4.
      default:
        return (uint32_t) p[3] << 24 | (uint32_t) p[2] << 16 | (uint32_t) p[1] << 8 | p[0];
      }
  }

  // The number of bytes of DATA used up.
  size_t
  feed (const unsigned char *data, size_t length, uint64_t base)
  {
    size_t size = (size_t) char_size;
    size_t p = 0;
    // p never passes length, so the subtraction cannot wrap around. The loop stops with fewer than
    // char_size bytes left over.
    while (length - p >= size)
      {
        uint32_t c = assemble (data + p);
        // The range check has to come first, because the table has only 256 entries and a wide
        // value can be far larger.
        if (c <= 255 && byte_is_string[c])
          {
            if (printing)
              putchar ((int) c);
            else
              {
                if (pending.empty ())
                  pending_start = base + p;
                // Each character is kept and printed as a single byte, so the size of pending is
                // the number of characters, which is what min_length counts.
                pending += (char) c;
                if (pending.size () >= min_length)
                  {
                    print_prefix (file_name, pending_start);
                    fwrite (pending.data (), 1, pending.size (), stdout);
                    pending.clear ();
                    printing = true;
                  }
              }
            p += size;
          }
        else
          {
            if (printing)
              print_separator ();
            printing = false;
            pending.clear ();
            // One byte on, not one character: with encoding 'l', the bytes 00 41 00 first give
            // 0x4100, which is refused, and one byte later 0x0041, which is 'A'.
            p++;
          }
      }
    return p;
  }

  void
  finish ()
  {
    if (printing)
      print_separator ();
    printing = false;
    pending.clear ();
  }
};

// Scans data that is complete in memory, so one feed and one finish are enough. BASE is added to
// the offsets that are printed; DATA stays the caller's.
void
scan_buffer (const char *file_name, const unsigned char *data, size_t length, uint64_t base)
{
  if (unicode_display != UNICODE_DEFAULT)
    {
      byte_source source;
      source.data = data;
      source.length = length;
      source.offset = base;
      scan_characters (file_name, source);
    }
  else if (char_size == 1)
    {
      byte_run_scanner scanner;
      scanner.file_name = file_name;
      scanner.feed (data, length, base);
      scanner.finish ();
    }
  else
    {
      wide_run_scanner scanner;
      scanner.file_name = file_name;
      // The count returned is not needed: nothing follows this buffer, so a partial character at
      // its end is dropped.
      scanner.feed (data, length, base);
      scanner.finish ();
    }
}

// Reads to the end of STREAM in blocks and leaves it open for the caller to close. The Unicode
// scan does its own reading through byte_source.
void
scan_stream (const char *file_name, FILE *stream)
{
  if (unicode_display != UNICODE_DEFAULT)
    {
      byte_source source;
      source.stream = stream;
      scan_characters (file_name, source);
      return;
    }

  constexpr size_t block_size = 1 << 18;
  auto *block = static_cast<unsigned char *> (xmem_alloc (block_size));
  uint64_t base = 0;
  if (char_size == 1)
    {
      byte_run_scanner scanner;
      scanner.file_name = file_name;
      size_t got;
      while ((got = fread (block, 1, block_size, stream)) != 0)
        {
          scanner.feed (block, got, base);
          // Keeps base at the offset of the next block's first byte, also when fread returns less
          // than a full block.
          base += got;
        }
      scanner.finish ();
    }
  else
    {
      // Bytes of a partial character wait at the start of the block for
      // the rest of it.
      wide_run_scanner scanner;
      scanner.file_name = file_name;
      size_t kept = 0;
      size_t got;
      // At most 3 bytes are ever kept, so there is always room to read more, and a result of 0
      // means that the stream is at its end or failed.
      while ((got = fread (block + kept, 1, block_size - kept, stream)) != 0)
        {
          size_t length = kept + got;
          size_t used = scanner.feed (block, length, base);
          kept = length - used;
          // The two areas can overlap when a read was short, hence memmove. If 8 of 10 bytes were
          // used, 2 move to the front and base goes up by 8, so it still names the offset of the
          // block's first byte.
          memmove (block, block + used, kept);
          base += used;
        }
      scanner.finish ();
    }
  free (block);
}

// ---------------------------------------------------------------------------
// Files.

// Scans the loadable data sections of FILE_NAME; false when it is no object
// or has no such section, so that the caller scans the whole file instead.
// *READ_FAILED tells whether a section could not be read (the run fails).
bool
scan_data_sections (const char *file_name, bool *read_failed)
{
  oxel *file = oxel_open_for_reading (file_name, target_name);
  // No message here: the caller goes on to scan_whole_file, which reports a file that cannot be
  // opened.
  if (file == nullptr)
    return false;
  bool scanned = false;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    for (asection *section = file->sections; section != nullptr; section = section->next)
      {
        constexpr flagword wanted = ALLOC | LOAD | CONTENTS;
        // All three flags are needed. A bss section, for example, is allocated but has no contents
        // to scan.
        if ((section->flags & wanted) != wanted || section->size == 0)
          continue;
        oxel_byte *contents = nullptr;
        if (!oxel_malloc_and_get_section (file, section, &contents))
          {
            tool_message ("%s: Reading section %s failed: %s", file_name, section->name,
                          oxel_error_text (oxel_last_error ()));
            *read_failed = true;
            // The pointer starts as null and is freed on this path too, so a buffer left by a
            // failed read is not lost.
            free (contents);
            continue;
          }
        // The section's position in the file is the base, so the offsets match those of a
        // whole-file scan. Each section is a scan of its own, and no string runs from one into the
        // next.
        scan_buffer (file_name, contents, section->size, (uint64_t) section->filepos);
        free (contents);
        // Set only after a section was really scanned. If every read failed, the caller falls back
        // to the whole file but still learns of the failure through READ_FAILED.
        scanned = true;
      }
  if (!oxel_close_file (file))
    {
      tool_report_library_error (file_name);
      return false;
    }
  return scanned;
}

bool
scan_whole_file (const char *file_name)
{
  FILE *stream = fopen (file_name, "rb");
  if (stream == nullptr)
    {
      // Standard output is buffered, so it is flushed first to keep the message after the strings
      // already found.
      xflush_standard_output ();
      fprintf (stderr, "%s: ", program_name);
      perror (file_name);
      return false;
    }
  scan_stream (file_name, stream);
  if (fclose (stream) == EOF)
    {
      xflush_standard_output ();
      fprintf (stderr, "%s: ", program_name);
      perror (file_name);
      return false;
    }
  return true;
}

// False makes the exit status 1, also for the cases whose message is worded as a warning. main
// goes on with the next file either way.
bool
scan_file (const char *file_name)
{
  struct stat status;
  if (stat (file_name, &status) < 0)
    {
      if (errno == ENOENT)
        tool_message ("'%s': No such file", file_name);
      else
        tool_message ("Warning: could not locate '%s'.  reason: %s", file_name, strerror (errno));
      return false;
    }
  if (S_ISDIR (status.st_mode))
    {
      tool_message ("Warning: '%s' is a directory", file_name);
      return false;
    }
  bool read_failed = false;
  if (data_only && scan_data_sections (file_name, &read_failed))
    return !read_failed;
  // The scan stands first so that it runs even after a failed section read; with the operands
  // swapped, it would be skipped.
  return scan_whole_file (file_name) && !read_failed;
}
}

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");
  char **given_argv = argv;
  tool_begin (&argc, &argv);

  std::string number_text;      // the last bare number option, "-10"
  bool number_given = false;
  bool last_was_digit = false;
  int digit_element = -1;
  int option;
  for (;;)
    {
      // Read before the call, since getopt_long moves optind on once it has taken the last letter
      // of an argument. Both digits of "-10" therefore see the same value.
      int element = optind;
      option = getopt_long (argc, argv, "adfhHn:wot:e:T:s:U:Vv0123456789", long_options, nullptr);
      if (option == -1)
        break;
      bool digit = option >= '0' && option <= '9';
      if (digit)
        {
          // A digit from another argument, or one after a different option, starts a new number.
          // Thus "-10 -20" means 20 and not 1020.
          if (!last_was_digit || element != digit_element)
            number_text.clear ();
          number_text += (char) option;
          number_given = true;
          digit_element = element;
        }
      last_was_digit = digit;
      switch (option)
        {
        case 'a':
          data_only = false;
          break;
        case 'd':
          data_only = true;
          break;
        case 'f':
          print_file_name = true;
          break;
        case 'H':
        case 'h':
          usage (stdout, 0);
        case 'n':
          min_length = parse_min_length (optarg);
          break;
        case 'w':
          include_all_whitespace = true;
          break;
        case 'T':
          target_name = optarg;
          break;
        case 'o':
          print_offsets = true;
          offset_radix = 8;
          break;
        case 't':
          print_offsets = true;
          // The argument must be exactly one letter; the length is checked before the letter
          // itself.
          if (optarg[0] == '\0' || optarg[1] != '\0')
            usage (stderr, 1);
          switch (optarg[0])
            {
            case 'o':
              offset_radix = 8;
              break;
            case 'd':
              offset_radix = 10;
              break;
            case 'x':
              offset_radix = 16;
              break;
            default:
              usage (stderr, 1);
            }
          break;
        case 'e':
          if (optarg[0] == '\0' || optarg[1] != '\0')
            usage (stderr, 1);
          // Any single letter is accepted for now. The switch after the option loop refuses the
          // unknown ones.
          encoding = optarg[0];
          break;
        case 's':
          output_separator = optarg;
          break;
        case 'U':
          unicode_display = tool_parse_unicode_mode (optarg);
          break;
        case 'V':
        case 'v':
          tool_print_version ("strings");
        default:
          // Digits also arrive here, but they were dealt with before the switch; anything else is
          // an option that is not known.
          if (!digit)
            usage (stderr, 1);
          break;
        }
    }
  // Parsed after the loop, so a bare number wins over -n in whatever order they were given. It
  // follows the same prefix rules, which makes "-010" mean 8.
  if (number_given)
    min_length = parse_min_length (number_text.c_str ());

  // UTF-8 bytes lie above 127 and count as string characters only in 8-bit mode, so a Unicode
  // display mode overrides -e.
  if (unicode_display != UNICODE_DEFAULT)
    encoding = 'S';
  switch (encoding)
    {
    case 's':
    case 'S':
      char_size = 1;
      break;
    case 'b':
    case 'l':
      char_size = 2;
      break;
    case 'B':
    case 'L':
      char_size = 4;
      break;
    default:
      usage (stderr, 1);
    }
  // Has to wait until encoding and include_all_whitespace are final, because the table is not
  // brought up to date later.
  for (unsigned c = 0; c < 256; c++)
    byte_is_string[c] = character_is_string (c);

  tool_check_library_abi ();
  tool_set_default_target ();

  // One thread writes standard output: its stream needs no locking.
  static char output_buffer[1 << 16];
  // The buffer is static because the stream still uses it when it is flushed at exit, after main's
  // own variables are gone.
  setvbuf (stdout, output_buffer, _IOFBF, sizeof output_buffer);
  __fsetlocking (stdout, FSETLOCKING_BYCALLER);

  bool failed = false;
  if (optind >= argc)
    {
      data_only = false;
      scan_stream ("{standard input}", stdin);
    }
  else
    {
      bool scanned_any = false;
      for (int i = optind; i < argc; i++)
        {
          // A lone "-" does not name standard input: it switches to whole-file scanning for the
          // files after it. As the last argument with no file scanned before it, it leads to the
          // usage text.
          if (strcmp (argv[i], "-") == 0)
            {
              data_only = false;
              if (i + 1 == argc && !scanned_any)
                usage (stderr, 1);
              continue;
            }
          if (!scan_file (argv[i]))
            failed = true;
          scanned_any = true;
        }
    }

  // With a large buffer, a write error such as a full disk may show only at this flush, so its
  // result counts toward the exit status.
  if (xflush_standard_output () != 0)
    failed = true;
  // The vector made from response files goes before returning.
  if (argv != given_argv)
    argv_free_all (argv);
  return failed ? 1 : 0;
}
