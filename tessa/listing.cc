// Assembly listings. While the sources are assembled each statement gets a
// record, and the statement's bytes go into frags of its own that point back
// at it; directives attach titles, page breaks and on/off switches, and
// messages attach to the record of their statement. At the end of the run
// the listing is written once: the sources are read again line by line and
// each record's line shows the final bytes of its frags.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "filenames.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// One node exists for each distinct source name, made on first use by file_info. Assembly sources
// and high-level sources share the list, and the read state in the node lets the listing alternate
// between files without losing its place.
struct listing_file_info
{
  listing_file_info *next;
  char *name;
  // Byte offset saved by make_open when another file takes over the single open stream; 0 for a
  // file that has not been opened yet.
  long position;
  // Number of the last line handed out by read_source_line; 0 means nothing has been read, which
  // listing_listing also uses as a test.
  unsigned lines_read;
  // Also set when the file cannot be opened, so the loops that read up to a target line stop
  // instead of spinning.
  bool at_end;
};

namespace
{
// A record has room for one edict, so a later directive on the same statement replaces or cancels
// the earlier one.
enum list_edict
{
  LIST_EDICT_NONE = 0,
  LIST_EDICT_SUBTITLE = 1,
  LIST_EDICT_TITLE = 2,
  LIST_EDICT_OFF = 3,
  LIST_EDICT_ON = 4,
  // The record's own line is still printed, even if listing was off, and listing is off after it.
  LIST_EDICT_OFF_NEXT = 5,
  LIST_EDICT_EJECT = 6,
};

struct listing_message
{
  char *text;
  listing_message *next;
};
}

// Records form a singly linked list in statement order, from listing_head to listing_tail.
// Directives and messages are stored in the tail, so they belong to the newest statement.
struct list_info_type
{
  // Starting point for calc_hex, which walks forward from here to the first frag whose
  // listing_line is this record.
  fragS *frag;
  unsigned line;
  listing_file_info *file;
  // Owned copy of the statement text, null when the line is to be read back from the file. It is
  // freed once printed.
  char *line_contents;
  list_info_type *next;
  listing_file_info *hll_file;
  // 0 means that no high-level line was noted for this statement.
  unsigned hll_line;
  listing_message *first_message;
  listing_message *last_message;
  // Set for statements in a debug section and for the statement that switched into one;
  // is_debug_line then leaves them out.
  bool debugging;
  list_edict edict;
  // Owned copy of the title text, set only together with the title and subtitle edicts.
  char *edict_arg;
};

namespace
{
constexpr const char listing_header_name[] = "TESSA LISTING";
// Marks a source line that has no bytes; print_lines then leaves the address and hex columns
// blank.
constexpr addressT no_address = ~addressT (0);
// A word of hex is 4 bytes: 8 digits and a blank.
constexpr size_t word_columns = 9;


bool
listing_on ()
{
  return tessa_run.settings.listing_options != 0;
}

bool
option (unsigned bit)
{
  return (tessa_run.settings.listing_options & bit) != 0;
}

// Widths the options give; anything below 1 counts as 1.
size_t
at_least_one (int width)
{
  return width < 1 ? 1 : static_cast<size_t> (width);
}

bool
is_debug_section (segT section)
{
  return strncmp (section->name, ".debug", 6) == 0 || strncmp (section->name, ".line", 5) == 0;
}

// Finds the node for NAME or puts a new one at the head of the list. Records keep the returned
// pointer, so statements from the same file share one read position.
listing_file_info *
file_info (const char *name)
{
  for (listing_file_info *p = tessa_run.listing.file_info_head; p != nullptr; p = p->next)
    if (file_name_compare (p->name, name) == 0)
      return p;
  auto *p = static_cast<listing_file_info *> (xmem_alloc (sizeof (listing_file_info)));
  *p = {tessa_run.listing.file_info_head, xstr_dup (name), 0, 0, false};
  tessa_run.listing.file_info_head = p;
  return p;
}

// The statement at the read cursor, for input that cannot be read again:
// up to its newline (not one inside a string), without control characters.
char *
copy_current_statement ()
{
  text_buffer copy;
  text_buffer_init (&copy);
  bool in_string = false;
  for (const char *p = tessa_run.reader.read_cursor; *p != '\0'; ++p)
    {
      char c = *p;
      if (c == '\n' && !in_string)
        break;
      if (c == '"')
        in_string = !in_string;
      // The backslash and the character after it are taken together, so an escaped quote does not
      // flip in_string and an escaped newline does not end the statement.
      if (c == '\\' && p[1] != '\0')
        {
          text_buffer_add_char (&copy, c);
          c = *++p;
        }
      // Drops tabs too, as well as newlines inside a string, so the copy stays on one listing
      // line.
      if (static_cast<unsigned char> (c) >= ' ')
        text_buffer_add_char (&copy, c);
    }
  return text_buffer_terminate (&copy);
}

// Closes the current frag so that what follows goes into a new one.
void
new_frag ()
{
  frag_close_to_fill (tessa_run.layout.frag_now);
  frag_new (0);
}

// Appends a message to the newest record, with KIND and TEXT joined in one owned string. Order of
// arrival is kept by linking through last_message.
void
attach_message (const char *kind, const char *text)
{
  // While the listing is being written the records are already being printed, so a warning raised
  // then, for example by reread_line, is not attached.
  if (!listing_on () || tessa_run.listing_tail == nullptr || tessa_run.listing.writing)
    return;
  auto *message = static_cast<listing_message *> (xmem_alloc (sizeof (listing_message)));
  message->text = static_cast<char *> (xmem_alloc (strlen (kind) + strlen (text) + 1));
  strcpy (message->text, kind);
  strcat (message->text, text);
  message->next = nullptr;
  if (tessa_run.listing_tail->last_message != nullptr)
    tessa_run.listing_tail->last_message->next = message;
  else
    tessa_run.listing_tail->first_message = message;
  tessa_run.listing_tail->last_message = message;
}

// Output.

void
page_header (list_info_type *record)
{
  // A height of 0 turns paging off altogether, even when a break was asked for, so no header is
  // printed at all.
  if ((!tessa_run.listing.page_break_wanted && tessa_run.listing.lines_on_page < tessa_run.listing.paper_height) || tessa_run.listing.paper_height == 0)
    return;
  ++tessa_run.listing.page;
  bool have_title = false, have_subtitle = false;
  list_info_type *r = record;
  // Looks at the current record and up to nine after it, so a title directive near the top of the
  // new page already applies to that page's header. The first one of each kind wins; with a null
  // record the old titles stay.
  for (int i = 0; i < 10 && r != nullptr; ++i, r = r->next)
    {
      if (r->edict == LIST_EDICT_SUBTITLE && !have_subtitle)
        {
          tessa_run.listing.subtitle = r->edict_arg;
          have_subtitle = true;
        }
      if (r->edict == LIST_EDICT_TITLE && !have_title)
        {
          tessa_run.listing.title = r->edict_arg;
          have_title = true;
        }
    }
  if (tessa_run.listing.page > 1)
    fputc ('\f', tessa_run.listing.list_file);
  fprintf (tessa_run.listing.list_file, "%s %s \t\t\tpage %d\n", listing_header_name, tessa_run.listing.header_file_name, tessa_run.listing.page);
  fprintf (tessa_run.listing.list_file, "%s\n", tessa_run.listing.title);
  fprintf (tessa_run.listing.list_file, "%s\n", tessa_run.listing.subtitle);
  // The three header lines count as part of the page. With a height of 60, 57 more counted lines
  // fit before the next header.
  tessa_run.listing.lines_on_page = 3;
  tessa_run.listing.page_break_wanted = false;
}

void emit_line (list_info_type *record, const char *format, ...) __attribute__ ((format (printf, 2, 3)));

// Prints and counts exactly one listing line, then starts a new page if that line filled the
// current one. FORMAT should therefore end one line, and whatever is written with fprintf before
// it on the same line is not counted separately.
void
emit_line (list_info_type *record, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  vfprintf (tessa_run.listing.list_file, format, args);
  va_end (args);
  ++tessa_run.listing.lines_on_page;
  page_header (record);
}

void
put_blanks (size_t n)
{
  for (size_t i = 0; i < n; ++i)
    fputc (' ', tessa_run.listing.list_file);
}

// Makes FILE the one open for reading back, at its saved position; false
// when it cannot be read (it then counts as read to its end).
bool
make_open (listing_file_info *file)
{
  // The same file is not opened a second time. If its fopen failed before, the stream is null and
  // the answer is false again without another attempt.
  if (file == tessa_run.listing.open_info)
    return tessa_run.listing.open_stream != nullptr;
  if (tessa_run.listing.open_stream != nullptr)
    {
      // The outgoing file's offset must be saved before its stream is closed, or its next read
      // would start at an old position.
      tessa_run.listing.open_info->position = ftell (tessa_run.listing.open_stream);
      fclose (tessa_run.listing.open_stream);
    }
  // Set before the open is tried, so that a failure is remembered for this file too.
  tessa_run.listing.open_info = file;
  tessa_run.listing.open_stream = fopen (file->name, "r");
  if (tessa_run.listing.open_stream == nullptr || fseek (tessa_run.listing.open_stream, file->position, SEEK_SET) != 0)
    {
      file->at_end = true;
      return false;
    }
  return true;
}

// Reads the next line of FILE into BUFFER (at most SIZE - 1 bytes kept).
char *
read_source_line (listing_file_info *file, char *buffer, size_t size)
{
  // The buffer is a valid empty string on the early return as well; SIZE must be at least 1.
  buffer[0] = '\0';
  if (file->at_end || !make_open (file))
    return buffer;
  size_t count = 0;
  int c;
  while ((c = getc (tessa_run.listing.open_stream)) != EOF)
    {
      if (c == '\n' || c == '\r')
        {
          // Looks one character ahead so that CR LF or LF CR counts as one line end. Two equal
          // characters, as in an empty line, are two line ends, so the second is pushed back.
          int next = getc (tessa_run.listing.open_stream);
          if (next != EOF && !((c == '\n' && next == '\r') || (c == '\r' && next == '\n')))
            ungetc (next, tessa_run.listing.open_stream);
          break;
        }
      // The rest of a line that is too long is still consumed, only not stored, so the next call
      // starts at a real line start and lines_read stays in step with the file.
      if (count + 1 < size)
        buffer[count++] = static_cast<char> (c);
    }
  if (c == EOF)
    {
      // Meeting the end of the file is marked with dots if they fit. A last line "ret" without a
      // newline comes out as "ret...", while after a final newline the next read yields just
      // "...".
      file->at_end = true;
      if (count + 3 < size)
        {
          memcpy (buffer + count, "...", 3);
          count += 3;
        }
    }
  ++file->lines_read;
  buffer[count] = '\0';
  return buffer;
}

// Line LINE of FILE, a line before the ones read so far: the file is read
// backwards from where it stands, in blocks, counting line ends until the
// line's start; the read position is kept.
void
reread_line (listing_file_info *file, unsigned line, char *buffer, size_t size)
{
  buffer[0] = '\0';
  if (size <= 1 || !make_open (file))
    return;
  // Kept so that the sequential reading of read_source_line can go on from the same place
  // afterwards.
  long position = ftell (tessa_run.listing.open_stream);
  if (position < 3)
    return;
  // Going back from the start of the next line to read, the line ends of
  // lines_read, lines_read - 1, ... down to LINE - 1 are passed.
  unsigned wanted = file->lines_read - line + 2;
  unsigned found = 0;
  long start = 0;
  size_t block = size - 1;
  char *data = static_cast<char *> (xmem_alloc (block));
  bool ok = true;
  for (long where = position; where > 0 && found < wanted;)
    {
      // Blocks do not overlap. With a block of 99 and the position at 250 the reads cover bytes
      // 151 to 249, then 52 to 150, then 0 to 51.
      long from = where > static_cast<long> (block) ? where - static_cast<long> (block) : 0;
      size_t n = static_cast<size_t> (where - from);
      if (fseek (tessa_run.listing.open_stream, from, SEEK_SET) != 0 || fread (data, 1, n, tessa_run.listing.open_stream) != n)
        {
          tessa_warning ("unable to rebuffer file: %s\n", file->name);
          ok = false;
          break;
        }
      // Goes from the end of the block to its start, so line ends are met in reverse order.
      for (size_t i = n; i-- > 0;)
        if (data[i] == '\n' && ++found == wanted)
          {
            start = from + static_cast<long> (i) + 1;
            break;
          }
      where = from;
    }
  free (data);
  if (ok && fseek (tessa_run.listing.open_stream, start, SEEK_SET) == 0)
    {
      size_t count = 0;
      int c;
      while ((c = getc (tessa_run.listing.open_stream)) != EOF && c != '\n' && c != '\r')
        if (count + 1 < size)
          buffer[count++] = static_cast<char> (c);
      buffer[count] = '\0';
    }
  // Restores the position on the failure path too, since lines_read has not changed.
  fseek (tessa_run.listing.open_stream, position, SEEK_SET);
}

// Hands out the three cache slots in turn, overwriting the oldest. The buffer only grows and is
// reused. The caller must fill in file and line, as the slot still carries those of its former
// text.
hll_line_cache *
next_cache_slot (size_t width)
{
  hll_line_cache *slot = &tessa_run.listing.hll_cache[tessa_run.listing.hll_next_slot];
  tessa_run.listing.hll_next_slot = (tessa_run.listing.hll_next_slot + 1) % 3;
  if (slot->size < width)
    {
      slot->buffer = static_cast<char *> (xmem_resize (slot->buffer, width));
      slot->size = width;
    }
  slot->buffer[0] = '\0';
  return slot;
}

void
print_hll_line (list_info_type *record, unsigned number, listing_file_info *file, const char *text)
{
  emit_line (record, "%4u:%-13s **** %s\n", number, file->name, text);
}

// The high-level source lines up to RECORD's, from the current high-level file.
void
print_source (list_info_type *record, size_t width)
{
  listing_file_info *file = tessa_run.listing.current_hll_file;
  if (file == nullptr)
    return;
  unsigned line = record->hll_line;
  // The line lies before the last one read, so going forward cannot reach it. It is taken from the
  // cache if it was printed recently, otherwise reread_line fetches it without moving the read
  // position.
  if (line < file->lines_read)
    {
      for (const hll_line_cache &c : tessa_run.listing.hll_cache)
        if (c.file == file && c.line == line && c.buffer != nullptr)
          {
            print_hll_line (record, line, file, c.buffer);
            return;
          }
      hll_line_cache *slot = next_cache_slot (width);
      slot->file = file;
      slot->line = line;
      reread_line (file, line, slot->buffer, width);
      print_hll_line (record, line, file, slot->buffer);
      return;
    }
  while (line > file->lines_read && !file->at_end)
    {
      hll_line_cache *slot = next_cache_slot (width);
      read_source_line (file, slot->buffer, width);
      slot->file = file;
      slot->line = file->lines_read;
      print_hll_line (record, file->lines_read, file, slot->buffer);
    }
}

// Fills the hex buffer with the bytes of RECORD's frags; the address of the
// first byte shown, or all ones when there is none.
addressT
calc_hex (list_info_type *record)
{
  size_t used = 0;
  tessa_run.listing.hex_buffer[0] = '\0';
  addressT address = no_address;
  // Two digits and the terminating NUL must fit, so put can write without a check of its own.
  // Bytes beyond the buffer are silently left out.
  auto room = [&] { return tessa_run.listing.hex_size - used >= 3; };
  auto put = [&] (unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    tessa_run.listing.hex_buffer[used++] = digits[byte >> 4];
    tessa_run.listing.hex_buffer[used++] = digits[byte & 15];
    tessa_run.listing.hex_buffer[used] = '\0';
  };
  // The frag stored in the record was opened before the record became the tail, so frags that
  // point elsewhere are skipped first.
  fragS *frag = record->frag;
  while (frag != nullptr && frag->listing_line != record)
    frag = frag->next;
  for (; frag != nullptr && frag->listing_line == record && room (); frag = frag->next)
    {
      if (frag->fixed_size > 0 && address == no_address)
        address = frag->address;
      for (offsetT i = 0; i < frag->fixed_size && room (); ++i)
        put (static_cast<unsigned char> (frag->literal[i]));
      // A fill repeats a pattern of var_size bytes var_offset times; the pattern lies right behind
      // the fixed bytes. With fixed_size 2, var_size 1 and var_offset 3, five bytes are shown.
      if (frag->kind == fk_fill && frag->var_size > 0 && frag->var_offset > 0)
        {
          // Without fixed bytes in this or an earlier frag the first byte shown comes from the
          // pattern, so the address is taken here.
          if (address == no_address)
            address = frag->address + static_cast<addressT> (frag->fixed_size);
          const char *pattern = frag->literal + frag->fixed_size;
          for (offsetT n = 0; n < frag->var_offset && room (); ++n)
            for (offsetT i = 0; i < frag->var_size && room (); ++i)
              put (static_cast<unsigned char> (pattern[i]));
        }
      else if (frag->kind == fk_fill_nop && frag->opcode != nullptr)
        {
          // For this kind var_offset is a count of bytes, and the bytes themselves are in opcode
          // rather than in literal.
          if (address == no_address && frag->var_offset > 0)
            address = frag->address + static_cast<addressT> (frag->fixed_size);
          for (offsetT i = 0; i < frag->var_offset && room (); ++i)
            put (static_cast<unsigned char> (frag->opcode[i]));
          free (frag->opcode);
          // The buffer is given up once formatted; the null keeps a later calc_hex on the same
          // frag from reading or freeing it again.
          frag->opcode = nullptr;
        }
    }
  return address;
}

// Pairs of hex digits from *SOURCE while the column stays below LIMIT, a
// blank after each fourth byte; answers the columns written.
size_t
put_hex (const char **source, size_t limit, int *byte_in_word)
{
  size_t column = 0;
  const char *src = *source;
  // The limit is tested before a pair, so a word begun below it may end past it by its trailing
  // blank. A limit of 9 and a limit of 8 both give one word of four bytes.
  while (column < limit && src[0] != '\0' && src[1] != '\0')
    {
      fputc (src[0], tessa_run.listing.list_file);
      fputc (src[1], tessa_run.listing.list_file);
      src += 2;
      column += 2;
      if (++*byte_in_word == 4)
        {
          fputc (' ', tessa_run.listing.list_file);
          ++column;
          *byte_in_word = 0;
        }
    }
  *source = src;
  return column;
}

// Prints one source line with its address and bytes, then the record's messages, then further rows
// with the bytes that did not fit. The bytes come from the shared hex buffer, so calc_hex must
// have run for this record just before.
void
print_lines (list_info_type *record, unsigned number, const char *text, addressT address)
{
  // Takes care of a break that was requested since the last line, such as by an eject; emit_line
  // checks only after printing.
  page_header (record);
  size_t columns = word_columns * at_least_one (tessa_run.settings.listing_lhs_width);
  if (address == no_address)
    {
      fprintf (tessa_run.listing.list_file, "% 4d     ", static_cast<int> (number));
      put_blanks (columns);
      emit_line (record, "\t%s\n", text);
      return;
    }
  // After errors the addresses are not shown, only question marks in their place.
  if (tessa_error_count () != 0)
    fprintf (tessa_run.listing.list_file, "% 4d ???? ", static_cast<int> (number));
  else
    fprintf (tessa_run.listing.list_file, "% 4d %04llx ", static_cast<int> (number), static_cast<unsigned long long> (address));
  const char *src = tessa_run.listing.hex_buffer;
  int byte_in_word = 0;
  size_t written = put_hex (&src, columns, &byte_in_word);
  // Pads a short hex field so that the source text starts in the same column on every first row.
  if (written < columns)
    put_blanks (columns - written);
  emit_line (record, "\t%s\n", text);
  for (listing_message *m = record->first_message; m != nullptr; m = m->next)
    emit_line (record, "****  %s\n", m->text);
  size_t continuation = word_columns * at_least_one (tessa_run.settings.listing_lhs_width2) - 1;
  // Stops when the bytes run out or at the configured number of rows, whichever comes first; bytes
  // after that do not appear. byte_in_word carries over, so the grouping by four goes on across
  // rows.
  for (int lines = 0; lines < tessa_run.settings.listing_cont_lines && *src != '\0'; ++lines)
    {
      fprintf (tessa_run.listing.list_file, "% 4d      ", static_cast<int> (number));
      put_hex (&src, continuation, &byte_in_word);
      emit_line (record, "\n");
    }
}

bool
starts_with (const char *text, const char *prefix)
{
  return strncmp (text, prefix, strlen (prefix)) == 0;
}

// Whether a line belongs to debugging information and is left out under
// option d.
bool
is_debug_line (list_info_type *record, const char *text)
{
  if (record->debugging)
    {
      // Remembered for the next line, so that a blank line between debugging statements can be
      // recognised.
      tessa_run.listing.in_debug = true;
      return true;
    }
  bool was_in_debug = tessa_run.listing.in_debug;
  tessa_run.listing.in_debug = false;
  while (*text == ' ' || *text == '\t')
    ++text;
  if (*text != '.')
    {
      // A blank line is left out only if debugging lines stand on both sides of it.
      if (*text == '\0' && was_in_debug && record->next != nullptr && record->next->debugging)
        {
          tessa_run.listing.in_debug = true;
          return true;
        }
      return false;
    }
  ++text;
  static const char *const words[] = {"def", "val", "scl", "line", "endef", "ln", "type",
                                      "size", "dim", "tag", "stabs", "stabn"};
  // Compared as prefixes, so a longer directive that begins with one of these words counts as
  // well, for example .value through "val".
  for (const char *word : words)
    if (starts_with (text, word))
      return true;
  return false;
}

bool
omitted (list_info_type *record, const char *text)
{
  return option (LIST_OPT_NODEBUG) && is_debug_line (record, text);
}

// Walks the records and moves each source file forward to the record's line. The variable show is
// a nesting count: lines are printed while it is above 0, and below that they are read and dropped
// so that the file position stays right.
void
listing_listing ()
{
  size_t rhs = at_least_one (tessa_run.settings.listing_rhs_width);
  char *buffer = static_cast<char *> (xmem_alloc (rhs + 1));
  tessa_run.listing.page_break_wanted = true;
  int show = 1;
  for (list_info_type *record = tessa_run.listing.listing_head != nullptr ? tessa_run.listing.listing_head->next : nullptr; record != nullptr;
       record = record->next)
    {
      size_t width = rhs;
      // The narrower of the two widths applies. With 100 from the options and a paper width of 80,
      // at most 79 characters of a line are kept.
      if (tessa_run.listing.paper_width > 0 && static_cast<size_t> (tessa_run.listing.paper_width) < width)
        width = static_cast<size_t> (tessa_run.listing.paper_width);
      unsigned target = record->line;
      switch (record->edict)
        {
        case LIST_EDICT_ON:
          --target;
          break;
        case LIST_EDICT_OFF:
          // Lowered before the skip below, so the line with the "off" directive is not printed
          // either.
          --show;
          break;
        case LIST_EDICT_OFF_NEXT:
          if (show == 0)
            --target;
          break;
        case LIST_EDICT_TITLE:
          tessa_run.listing.title = record->edict_arg;
          break;
        case LIST_EDICT_SUBTITLE:
          tessa_run.listing.subtitle = record->edict_arg;
          break;
        case LIST_EDICT_NONE:
        case LIST_EDICT_EJECT:
          break;
        }
      listing_file_info *file = record->file;
      if (show <= 0)
        while (file->lines_read < target && !file->at_end)
          read_source_line (file, buffer, width);
      if (record->edict == LIST_EDICT_ON || (record->edict == LIST_EDICT_OFF_NEXT && show == 0))
        {
          ++target;
          ++show;
        }
      if (show > 0)
        {
          if (record->hll_file != nullptr)
            tessa_run.listing.current_hll_file = record->hll_file;
          if (option (LIST_OPT_HLL) && record->hll_line != 0)
            print_source (record, width);
          // Text saved in the record needs no reading back. The file is caught up only if it is
          // being read already, so input kept solely as saved text is not opened.
          if (record->line_contents == nullptr || file->lines_read != 0)
            while (file->lines_read < target && !file->at_end)
              {
                char *text = read_source_line (file, buffer, width);
                addressT address = file->lines_read < target ? no_address : calc_hex (record);
                if (!omitted (record, text))
                  print_lines (record, file->lines_read, text, address);
              }
          if (record->line_contents != nullptr)
            {
              if (!omitted (record, record->line_contents))
                print_lines (record, record->line, record->line_contents, calc_hex (record));
              free (record->line_contents);
              record->line_contents = nullptr;
            }
          // Takes effect at the next page_header call, so the break comes after this record's
          // line.
          if (record->edict == LIST_EDICT_EJECT)
            tessa_run.listing.page_break_wanted = true;
        }
      // Ends the one-line exception: the line has been shown, and from the next record on listing
      // is off.
      if (record->edict == LIST_EDICT_OFF_NEXT && show == 1)
        --show;
    }
  free (buffer);
}

// Lists the arguments that begin with a dash, wrapped to the paper width. An option that would
// reach the width starts a new line: with 80, a running width of 79 still fits and 80 does not.
void
print_options (int argc, char **argv)
{
  size_t width = 19;
  for (int i = 1; i < argc; ++i)
    {
      const char *arg = argv[i];
      if (arg == nullptr || arg[0] != '-')
        continue;
      // The output name is printed separately by the caller, so the option is skipped along with
      // its argument.
      if (strcmp (arg, "-o") == 0)
        {
          ++i;
          continue;
        }
      if (strcmp (arg, "-v") == 0)
        continue;
      size_t length = strlen (arg);
      width += length;
      if (width < static_cast<size_t> (tessa_run.listing.paper_width > 0 ? tessa_run.listing.paper_width : 0))
        fprintf (tessa_run.listing.list_file, "%s ", arg);
      else
        {
          fprintf (tessa_run.listing.list_file, "\n\t%s ", arg);
          width = length;
        }
    }
}

void
listing_general_info (int argc, char **argv)
{
  tessa_run.listing.page_break_wanted = true;
  page_header (nullptr);
  fprintf (tessa_run.listing.list_file, " Veltra assembler version %s (%s)\n\t using OXEL version %s.", TESSA_VERSION,
           TESSA_TARGET_TRIPLE, OXEL_VERSION_TEXT);
  fprintf (tessa_run.listing.list_file, "\n options passed\t: ");
  print_options (argc, argv);
  fprintf (tessa_run.listing.list_file, "\n input file    \t: %s", tessa_run.listing.header_file_name);
  fprintf (tessa_run.listing.list_file, "\n output file   \t: %s", tessa_run.settings.output_name);
  fprintf (tessa_run.listing.list_file, "\n target        \t: %s", TESSA_TARGET_TRIPLE);
  time_t now = time (nullptr);
  struct tm local;
  char stamp[64] = "";
  // If the local time cannot be had, the stamp stays empty and the line is printed without a time.
  if (localtime_r (&now, &local) != nullptr)
    strftime (stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000%z", &local);
  fprintf (tessa_run.listing.list_file, "\n time stamp    \t: %s\n\n", stamp);
}

// Decides which symbols count as defined. Absolute ones are accepted first; undefined, register,
// expression and common sections are refused.
bool
is_listed_section (segT section)
{
  return section == tessa_run.layout.absolute_section
         || (section != tessa_run.layout.undefined_section && section != tessa_run.layout.reg_section && section != tessa_run.layout.expr_section
             && section != &oxel_com_section && (section->flags & IS_COMMON) == 0);
}

// Goes through the symbol chain twice, first for defined symbols and then for undefined ones. Each
// heading is printed only when the first match turns up, otherwise a line says that there are
// none.
void
list_symbol_table ()
{
  tessa_run.listing.page_break_wanted = true;
  page_header (nullptr);
  bool any = false;
  char value[40];
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    {
      segT section = symbol_section_of (s);
      const char *name = symbol_name_of (s);
      if (!is_listed_section (section) || symbol_is_section_symbol (s) || name == nullptr || *name == '\0')
        continue;
      if (!any)
        {
          fprintf (tessa_run.listing.list_file, "DEFINED SYMBOLS\n");
          ++tessa_run.listing.lines_on_page;
          any = true;
        }
      oxel_vma_hex_sprint (tessa_run.program.tessa_output, value, symbol_value_of (s));
      fragS *frag = symbol_frag_of (s);
      // The frag leads back to the statement that produced it, which gives the file and line of
      // the definition.
      auto *record = frag != nullptr ? static_cast<list_info_type *> (frag->listing_line) : nullptr;
      if (record != nullptr)
        fprintf (tessa_run.listing.list_file, "%20s:%-5d  %s:%s %s\n", record->file->name, static_cast<int> (record->line),
                 section->name, value, name);
      else
        fprintf (tessa_run.listing.list_file, "%33s:%s %s\n", section->name, value, name);
      ++tessa_run.listing.lines_on_page;
      page_header (nullptr);
    }
  if (!any)
    {
      fprintf (tessa_run.listing.list_file, "NO DEFINED SYMBOLS\n");
      ++tessa_run.listing.lines_on_page;
    }
  emit_line (nullptr, "\n");
  any = false;
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    {
      const char *name = symbol_name_of (s);
      if (symbol_section_of (s) != tessa_run.layout.undefined_section || name == nullptr || *name == '\0')
        continue;
      if (!any)
        {
          fprintf (tessa_run.listing.list_file, "UNDEFINED SYMBOLS\n");
          ++tessa_run.listing.lines_on_page;
          any = true;
        }
      fprintf (tessa_run.listing.list_file, "%s\n", name);
      ++tessa_run.listing.lines_on_page;
    }
  if (!any)
    fprintf (tessa_run.listing.list_file, "NO UNDEFINED SYMBOLS\n");
}

// The hex buffer: (first width + second width x continuation lines) words
// and some slack, computed without overflow.
void
allocate_hex_buffer ()
{
  // Example: widths of 1 and 1 with 4 continuation lines give 5 words, 45 columns and, with the
  // slack, 65 bytes.
  size_t first = at_least_one (tessa_run.settings.listing_lhs_width);
  size_t second = at_least_one (tessa_run.settings.listing_lhs_width2);
  size_t lines = tessa_run.settings.listing_cont_lines > 0 ? static_cast<size_t> (tessa_run.settings.listing_cont_lines) : 0;
  size_t words, size;
  if (__builtin_mul_overflow (second, lines, &words) || __builtin_add_overflow (words, first, &words)
      || __builtin_mul_overflow (words, word_columns, &size) || __builtin_add_overflow (size, size_t (20), &size))
    tessa_fatal_error ("listing data-column widths are too large");
  tessa_run.listing.hex_size = size;
  tessa_run.listing.hex_buffer = static_cast<char *> (xmem_alloc (tessa_run.listing.hex_size));
  tessa_run.listing.hex_buffer[0] = '\0';
}
}

// Starts a new record for the statement about to be assembled. Must be called before its bytes are
// produced, since they are tied to the record through the frags opened here.
void
listing_note_line (const char *text)
{
  if (!listing_on () || tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    return;
  bool nodebug = option (LIST_OPT_NODEBUG);
  // The statement that switches into a debug section got its record while the old section was
  // still current, so it can be marked only now, on the next call.
  if (nodebug && tessa_run.listing_tail != nullptr && !tessa_run.listing_tail->debugging && is_debug_section (tessa_run.layout.now_seg))
    tessa_run.listing_tail->debugging = true;
  unsigned line;
  const char *file = option (LIST_OPT_HLL) ? tessa_source_position (&line) : physical_position (&line);
  char *contents = nullptr;
  if (text == nullptr)
    {
      bool same_file = file == nullptr || tessa_run.listing.last_file == nullptr || file_name_compare (file, tessa_run.listing.last_file) == 0;
      // Further statements on the same line add no record; their bytes stay with the record made
      // for the first one.
      if (line == tessa_run.listing.last_line && same_file)
        return;
      // Standard input cannot be opened again by name at the end, so its text is saved now.
      if (file != nullptr && strcmp (file, "{standard input}") == 0 && tessa_run.reader.read_cursor != nullptr)
        contents = copy_current_statement ();
    }
  else
    contents = xstr_dup (text);
  tessa_run.listing.last_line = line;
  tessa_run.listing.last_file = file;

  // Closes off the bytes of the previous statement before the tail changes. The second call, after
  // the record has become the tail, opens the frag for the new statement's bytes.
  new_frag ();
  auto *record = static_cast<list_info_type *> (xmem_alloc_zeroed (1, sizeof (list_info_type)));
  record->frag = tessa_run.layout.frag_now;
  record->line = line;
  record->file = file_info (file != nullptr ? file : "");
  record->line_contents = contents;
  record->edict = LIST_EDICT_NONE;
  if (tessa_run.listing_tail != nullptr)
    tessa_run.listing_tail->next = record;
  else
    tessa_run.listing.listing_head = record;
  tessa_run.listing_tail = record;
  new_frag ();
  if (nodebug && is_debug_section (tessa_run.layout.now_seg))
    record->debugging = true;
}

void
listing_note_source_line (unsigned line)
{
  // A record holds one high-level line, so a second note for the same statement replaces the
  // first.
  if (!listing_on () || tessa_run.listing_tail == nullptr || tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    return;
  new_frag ();
  tessa_run.listing_tail->hll_line = line;
  new_frag ();
}

void
listing_note_source_file (const char *name)
{
  if (!listing_on () || tessa_run.listing_tail == nullptr)
    return;
  // Stays in force for later records too, until a printed record names another file.
  tessa_run.listing_tail->hll_file = file_info (name);
}

void
listing_note_warning (const char *text)
{
  attach_message ("Warning: ", text);
}

void
listing_note_error (const char *text)
{
  attach_message ("Error: ", text);
}

// Keeps the pointer and makes no copy, so the name must stay valid until the listing has been
// written.
void
listing_set_file_name (const char *name)
{
  if (listing_on ())
    tessa_run.listing.header_file_name = name;
}

// ON is 0 for off, 1 for on and 2 for off after this line. Opposite requests on the same statement
// cancel out instead of leaving the last one in force.
void
listing_list (int on)
{
  if (!listing_on () || tessa_run.listing_tail == nullptr)
    return;
  list_edict &edict = tessa_run.listing_tail->edict;
  switch (on)
    {
    case 0:
      edict = edict == LIST_EDICT_ON ? LIST_EDICT_NONE : LIST_EDICT_OFF;
      break;
    case 1:
      edict = edict == LIST_EDICT_OFF || edict == LIST_EDICT_OFF_NEXT ? LIST_EDICT_NONE : LIST_EDICT_ON;
      break;
    case 2:
      edict = LIST_EDICT_OFF_NEXT;
      break;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

void
listing_eject (int)
{
  if (listing_on () && tessa_run.listing_tail != nullptr)
    tessa_run.listing_tail->edict = LIST_EDICT_EJECT;
}

void
listing_nopage (int)
{
  if (listing_on ())
    tessa_run.listing.paper_height = 0;
}

// Reads "height, width", or just the width if WIDTH_ONLY is nonzero. The width after the height is
// optional.
void
listing_psize (int width_only)
{
  if (!listing_on ())
    {
      // The operands must be passed over even when there is no listing, so that the reader stands
      // at the next statement.
      skip_to_end_of_statement ();
      return;
    }
  if (!width_only)
    {
      offsetT height = parse_absolute_value ();
      // Heights from 0 to 1000 are accepted; 1001, for instance, gives a warning and 0, which
      // means no paging.
      if (height < 0 || height > 1000)
        {
          height = 0;
          tessa_warning ("strange paper height, set to no form");
        }
      tessa_run.listing.paper_height = static_cast<int> (height);
      if (*tessa_run.reader.read_cursor != ',')
        {
          expect_end_of_statement ();
          return;
        }
      ++tessa_run.reader.read_cursor;
    }
  expressionS e;
  expression (&e);
  // On each of these errors the former paper width is kept.
  if (e.op == operatorT::absent)
    tessa_error ("missing expression for paper width");
  else if (e.op != operatorT::constant)
    tessa_error ("bad or irreducible expression for paper width");
  else if (e.addend < 8)
    tessa_error ("new paper width is too small");
  else
    tessa_run.listing.paper_width = e.addend > INT_MAX ? INT_MAX : static_cast<int> (e.addend);
  expect_end_of_statement ();
}

// Stores the text as a title, or as a subtitle if DEPTH is nonzero. It takes effect when the
// listing is written, as page_header or listing_listing reaches the record.
void
listing_title (int depth)
{
  if (!listing_on ())
    {
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  bool quoted = *tessa_run.reader.read_cursor == '"';
  if (quoted)
    ++tessa_run.reader.read_cursor;
  char *start = tessa_run.reader.read_cursor;
  // A NUL ends the scan of a quoted title. In an unquoted one it does so only from chunk_limit on,
  // and is otherwise tested like any other character.
  for (; *tessa_run.reader.read_cursor != '\0' || (!quoted && tessa_run.reader.read_cursor < tessa_run.reader.chunk_limit); ++tessa_run.reader.read_cursor)
    {
      char c = *tessa_run.reader.read_cursor;
      if (quoted ? c == '"' : is_end_of_statement (c))
        {
          // Without a record the text is still read and checked for its end, only not stored.
          if (tessa_run.listing_tail != nullptr)
            {
              size_t length = static_cast<size_t> (tessa_run.reader.read_cursor - start);
              char *copy = static_cast<char *> (xmem_alloc (length + 1));
              memcpy (copy, start, length);
              copy[length] = '\0';
              tessa_run.listing_tail->edict = depth != 0 ? LIST_EDICT_SUBTITLE : LIST_EDICT_TITLE;
              tessa_run.listing_tail->edict_arg = copy;
            }
          if (quoted)
            ++tessa_run.reader.read_cursor;
          expect_end_of_statement ();
          return;
        }
      if (c == '\n')
        {
          tessa_error ("new line in title");
          expect_end_of_statement ();
          return;
        }
    }
}

// Writes the parts chosen by the options in a fixed order: general information, source listing,
// symbols. It belongs after the last frag has its final address and bytes, and it releases the
// buffers and streams used for writing.
void
listing_write (const char *name, int argc, char **argv)
{
  if (!listing_on ())
    return;
  // Set first, so that messages raised from here on are not attached to records.
  tessa_run.listing.writing = true;
  tessa_run.listing.title = "";
  tessa_run.listing.subtitle = "";
  // Standard output is used when no name is given and also when the named file cannot be opened.
  tessa_run.listing.list_file = stdout;
  if (name != nullptr)
    {
      FILE *f = fopen (name, "w");
      if (f == nullptr)
        tessa_warning ("can't open %s: %s", name, strerror (errno));
      else
        tessa_run.listing.list_file = f;
    }
  if (option (LIST_OPT_NOFORM))
    tessa_run.listing.paper_height = 0;
  // Must come before listing_listing, because calc_hex writes to this buffer without checking that
  // it exists.
  allocate_hex_buffer ();
  if (option (LIST_OPT_GENERAL))
    listing_general_info (argc, argv);
  if (option (LIST_OPT_SOURCE))
    listing_listing ();
  if (option (LIST_OPT_SYMBOLS))
    list_symbol_table ();
  if (tessa_run.listing.list_file != stdout)
    {
      // Buffered output may fail only when it is flushed here, so the result of the close is
      // checked as well.
      if (fclose (tessa_run.listing.list_file) != 0)
        tessa_warning ("can't close %s: %s", name, strerror (errno));
    }
  else
    fflush (stdout);
  tessa_run.listing.list_file = nullptr;
  if (tessa_run.listing.open_stream != nullptr)
    fclose (tessa_run.listing.open_stream);
  tessa_run.listing.open_stream = nullptr;
  tessa_run.listing.open_info = nullptr;
  free (tessa_run.listing.hex_buffer);
  tessa_run.listing.hex_buffer = nullptr;
  for (hll_line_cache &c : tessa_run.listing.hll_cache)
    {
      free (c.buffer);
      // Clears the pointer and size along with the file and line, so no slot refers to freed text.
      c = {};
    }
}
