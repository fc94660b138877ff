// The symbol-table displays (-t, -T) and the relocation displays (-r, -R),
// with the relocation list and symbol name printers they share.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdio_ext.h>
#include <unistd.h>

#include "dis-context.h"
#include "filenames.h"
#include "line-buffer.h"
#include "parallel.h"
#include "vistra.h"
#include "xmem.h"

namespace
{
// Prints SYMBOL to OUT through the format's one-line printer, its name shown
// as NAME for that call only.
void
print_symbol_as (FILE *out, oxel *file, asymbol *symbol, const char *name)
{
  const char *saved = symbol->name;
  symbol->name = name;
  oxel_print_symbol (file, out, symbol, OXEL_PRINT_SYMBOL_ALL);
  symbol->name = saved;
}

// The line of SYMBOL, number N of its table, if it is listed, to OUT.
void
print_symbol_line (FILE *out, asymbol *symbol, long n)
{
  if (symbol == nullptr)
    {
      fprintf (out, "no information for symbol number %ld\n", n);
      return;
    }
  oxel *owner = symbol->owner;
  if (owner == nullptr)
    {
      fprintf (out, "could not determine the type of symbol number %ld\n", n);
      return;
    }
  if (dumper_options.only_sections != nullptr
      && (symbol->section == nullptr || !section_named_by_j (symbol->section->name)))
    return;
  if (!dumper_options.special_syms && oxel_is_special_symbol (owner, symbol))
    return;
  const char *name = symbol->name;
  char *demangled = nullptr;
  if (dumper_options.demangle && name != nullptr && name[0] != '\0')
    demangled = oxel_demangle_symbol (owner, name, dumper_options.demangle_flags);
  // Control bytes are escaped in every display mode, so that a name
  // cannot drive the terminal.
  const char *shown = name;
  if (demangled == nullptr && name != nullptr && name[0] != '\0')
    shown = sanitize_for_display (name);
  if (demangled != nullptr)
    {
      print_symbol_as (out, owner, symbol, sanitize_for_display (demangled));
      free (demangled);
    }
  else if (shown != name)
    print_symbol_as (out, owner, symbol, shown);
  else
    oxel_print_symbol (owner, out, symbol, OXEL_PRINT_SYMBOL_ALL);
  putc_unlocked ('\n', out);
}

// The lines of symbols [BEGIN, END) of TABLE to OUT; with ELF_ONLY, false as
// soon as a symbol of another format comes up, the lines before it printed.
bool
print_symbol_lines (FILE *out, asymbol **table, long begin, long end, bool elf_only)
{
  // Names lie in the string table in an order of their own: each is fetched
  // from memory a few lines before it is printed, rather than waited for.
  // The symbol that points to the name is fetched as far again ahead, so
  // that finding the name to fetch does not wait for memory either.
  constexpr long ahead = 16;
  for (long n = begin; n < end; n++)
    {
      if (n + 2 * ahead < end)
        __builtin_prefetch (table[n + 2 * ahead]);
      if (n + ahead < end && table[n + ahead] != nullptr)
        __builtin_prefetch (table[n + ahead]->name);
      if (elf_only && table[n] != nullptr && table[n]->owner != nullptr
          && table[n]->owner->vector->flavour != OXEL_FLAVOUR_ELF)
        return false;
      print_symbol_line (out, table[n], n);
    }
  return true;
}

// The symbol table of a listing when the file's symbols are read for
// nothing else: its entries are made one at a time, each into the scratch
// symbol of whoever prints it, rather than all at once into fresh memory
// that the listing then reads back.
oxel_quiet_symbols quiet {};

// How many scratch symbols a printer of quiet entries uses: each entry is
// made that many lines before it is printed, and its name fetched from
// memory meanwhile (see print_symbol_lines).
constexpr long quiet_ahead = 16;

// The lines of quiet entries [BEGIN, END) to OUT, made into the
// quiet_ahead symbols at SCRATCH in turn.
void
print_quiet_symbol_lines (FILE *out, asymbol *const *scratch, long begin, long end)
{
  const oxel_format_vector *vector = quiet.file->vector;
  asymbol *made[quiet_ahead];
  auto make = [&] (long n) {
    asymbol *symbol = vector->quiet_symbol (&quiet, n, scratch[n % quiet_ahead]);
    made[n % quiet_ahead] = symbol;
    if (symbol != nullptr)
      __builtin_prefetch (symbol->name);
  };
  for (long n = begin; n < end && n < begin + quiet_ahead - 1; n++)
    make (n);
  for (long n = begin; n < end; n++)
    {
      if (n + quiet_ahead - 1 < end)
        make (n + quiet_ahead - 1);
      print_symbol_line (out, made[n % quiet_ahead], n);
    }
}

// The scratch symbols of COUNT printers of quiet entries, printer I's
// quiet_ahead from I * quiet_stride, made on the caller (the file's memory
// is not to be taken on other threads); null when memory ran out. One more
// symbol is made after each printer's, unused, so that no two threads
// write the same cache line: the symbols lie next to each other.
constexpr long quiet_stride = quiet_ahead + 1;

std::unique_ptr<asymbol *[]>
make_quiet_scratch (oxel *file, size_t count)
{
  std::unique_ptr<asymbol *[]> scratch (new (std::nothrow) asymbol *[count * quiet_stride]);
  if (scratch == nullptr)
    return nullptr;
  for (size_t i = 0; i < count * quiet_stride; i++)
    if ((scratch[i] = file->vector->new_symbol (file)) == nullptr)
      return nullptr;
  return scratch;
}

// A table of at least twice this many symbols is formatted on several
// threads; below it, starting them costs about what they save.
constexpr size_t symbols_per_thread = 32768;

// The piece of a listing that one thread formats at a time: small enough
// that a few buffers of its size per thread stay in the cache and are
// reused, rather than the whole listing being held in fresh memory that the
// system must clear first.
constexpr size_t symbols_per_piece = 2048;

// Room for the lines of a piece of usual symbols; a piece of longer lines
// moves to a block of its own.
constexpr size_t piece_capacity = symbols_per_piece * 80;

// The lines of one piece at a time, written through a stream whose buffer
// is a stretch of a block shared with the other pieces' buffers (its memory
// taken in a few large pages rather than a small page and a trap at a
// time): a line is copied once, into its place. A piece that outgrows the
// stretch goes on in a block of its own.
struct piece_buffer
{
  char *stretch = nullptr;
  FILE *stream = nullptr;
  // What the stream handed back: the whole piece left in the stretch, or
  // what it spilled to the block of its own.
  size_t in_place = 0;
  char *spilled = nullptr;
  size_t spilled_size = 0;
  size_t spilled_capacity = 0;
  bool finishing = false;

  piece_buffer () = default;
  piece_buffer (const piece_buffer &) = delete;
  piece_buffer &operator= (const piece_buffer &) = delete;
  ~piece_buffer ()
  {
    if (stream != nullptr)
      fclose (stream);
    free (spilled);
  }

  // Ready for a new piece; the first time, a stream buffered in STRETCH.
  bool
  start (char *memory)
  {
    in_place = 0;
    spilled_size = 0;
    finishing = false;
    if (stream != nullptr)
      return true;
    stretch = memory;
    stream = fopencookie (this, "w", {nullptr, take, nullptr, nullptr});
    if (stream == nullptr)
      return false;
    __fsetlocking (stream, FSETLOCKING_BYCALLER);
    return setvbuf (stream, stretch, _IOFBF, piece_capacity) == 0;
  }

  // Ends the piece; false when some of its lines were lost.
  bool
  finish ()
  {
    finishing = true;
    return fflush (stream) == 0 && !ferror (stream);
  }

  const char *
  bytes () const
  {
    return spilled_size != 0 ? spilled : stretch;
  }

  size_t
  size () const
  {
    return spilled_size != 0 ? spilled_size : in_place;
  }

  // The stream's writes. Only the last, of a piece that fit, is left where
  // it lies: any other is the buffer emptied to be filled again, or lines
  // passed by, and is kept in the block of its own.
  static ssize_t
  take (void *cookie, const char *data, size_t length)
  {
    piece_buffer &buffer = *static_cast<piece_buffer *> (cookie);
    if (buffer.finishing && buffer.spilled_size == 0 && data == buffer.stretch)
      {
        buffer.in_place = length;
        return static_cast<ssize_t> (length);
      }
    if (length > buffer.spilled_capacity - buffer.spilled_size)
      {
        size_t wanted = buffer.spilled_size + length;
        if (wanted < 2 * buffer.spilled_capacity)
          wanted = 2 * buffer.spilled_capacity;
        if (wanted < 2 * piece_capacity)
          wanted = 2 * piece_capacity;
        char *grown = static_cast<char *> (realloc (buffer.spilled, wanted));
        if (grown == nullptr)
          return 0;
        buffer.spilled = grown;
        buffer.spilled_capacity = wanted;
      }
    memcpy (buffer.spilled + buffer.spilled_size, data, length);
    buffer.spilled_size += length;
    return static_cast<ssize_t> (length);
  }
};

// Writes the SIZE bytes at BYTES to standard output's descriptor: a piece
// of a listing is far bigger than the stream's buffer, and passing it
// through the stream would copy much of it for nothing. A failed write
// loses the rest of the piece, as the stream would.
void
write_out (const char *bytes, size_t size)
{
  int descriptor = fileno (stdout);
  while (size > 0)
    {
      ssize_t written = write (descriptor, bytes, size);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return;
      bytes += written;
      size -= static_cast<size_t> (written);
    }
}

// Whether the listing of COUNT symbols of FILE may be formatted in pieces,
// as far as the options and the file's format tell: the symbols of other
// formats than ELF go line by line, and need no threads or buffers made
// for them.
bool
listing_in_pieces (const oxel *file, long count)
{
  return !dumper_options.demangle && dumper_options.only_sections == nullptr && count > 0 && file != nullptr
         && file->vector->flavour == OXEL_FLAVOUR_ELF && xparallel_piece_count (count, symbols_per_thread) >= 2;
}

// The memory of the piece buffers for a listing of COUNT symbols.
size_t
pool_size (long count)
{
  return xparallel_ordered_slot_count (count, symbols_per_piece) * piece_capacity;
}

// A pool of piece buffers allocated before the symbols were read and
// faulted in by the helper thread meanwhile, the system clearing its pages
// then rather than under the threads that format the listing; or the pool
// of the last listing, kept for the next rather than given back (which
// would stop every processor that ran the threads to drop its mappings).
struct prepared_pool
{
  char *block = nullptr;
  size_t size = 0;
} prepared;

// Formats the lines of TABLE in pieces on several threads, each into one of
// a few buffers, and writes the pieces out in order as they come, handing
// each buffer back for a later piece. That holds only when every line is
// made by code without state of its own and without messages: no -C (the
// demangler keeps state), no -j (it marks the sections it found), and ELF
// symbols alone, whose printer never reports. Returns how many symbols'
// lines were written: all of them, or fewer when a piece could not be
// formatted so, the rest being left to the caller.
long
print_symbol_lines_in_pieces (asymbol **table, long count)
{
  const oxel *file = table == nullptr ? quiet.file : table[0] != nullptr ? table[0]->owner : nullptr;
  if (!listing_in_pieces (file, count))
    return 0;
  size_t slots = xparallel_ordered_slot_count (count, symbols_per_piece);
  // Without TABLE the quiet entries are listed, each slot's piece making
  // them into scratch symbols of its own.
  std::unique_ptr<asymbol *[]> scratch;
  if (table == nullptr && (scratch = make_quiet_scratch (quiet.file, slots)) == nullptr)
    return 0;
  std::unique_ptr<char, decltype (&free)> block (nullptr, free);
  size_t block_size = prepared.size;
  if (prepared.block != nullptr && prepared.size >= slots * piece_capacity)
    block.reset (prepared.block);
  else
    {
      free (prepared.block);
      block_size = slots * piece_capacity;
      block.reset (static_cast<char *> (xmem_alloc_large_pages (block_size)));
    }
  prepared = {};
  std::unique_ptr<piece_buffer[]> buffers (new (std::nothrow) piece_buffer[slots]);
  if (block == nullptr || buffers == nullptr)
    return 0;
  // The pieces go straight to the descriptor, after what the stream holds.
  xflush_standard_output ();
  size_t written = xparallel_ordered_pieces (
      count, symbols_per_piece,
      [&] (size_t slot, size_t begin, size_t end) {
        piece_buffer &buffer = buffers[slot];
        if (!buffer.start (block.get () + slot * piece_capacity))
          return false;
        if (table != nullptr)
          {
            if (!print_symbol_lines (buffer.stream, table, begin, end, true))
              return false;
          }
        else
          print_quiet_symbol_lines (buffer.stream, &scratch[slot * quiet_stride], begin, end);
        return buffer.finish ();
      },
      [&] (size_t slot, size_t, size_t) { write_out (buffers[slot].bytes (), buffers[slot].size ()); });
  buffers.reset ();
  prepared = {block.release (), block_size};
  return static_cast<long> (written);
}

bool
relocs_failed (oxel *file)
{
  printf ("\n");
  tool_message ("failed to read relocs in: %s", sanitize_for_display (oxel_get_archive_filename (file)));
  tool_report_library_error ("error message was");
  dumper_options.exit_status = 1;
  return false;
}

// Reads and prints one relocation list; SECTION is none for the dynamic one.
void
dump_reloc_list (oxel *file, asection *section)
{
  long bound = section != nullptr ? oxel_reloc_bound (file, section) : oxel_dynreloc_bound (file);
  if (bound == 0)
    {
      printf (" (none)\n\n");
      return;
    }
  if (bound < 0)
    {
      relocs_failed (file);
      return;
    }
  arelent **relocs = static_cast<arelent **> (malloc (bound));
  if (relocs == nullptr)
    tool_fatal ("out of memory reading relocations");
  long count = section != nullptr ? oxel_read_relocs (file, section, relocs, syms)
                                  : oxel_read_dynrelocs (file, relocs, dynsyms);
  if (count < 0)
    relocs_failed (file);
  else if (count == 0)
    printf (" (none)\n\n");
  else
    {
      printf ("\n");
      print_reloc_set (file, section, relocs, count);
      printf ("\n\n");
    }
  free (relocs);
}

// The source position of a relocation, for -l: the function when it
// changes, the file and line when either changes.
struct line_state
{
  char *last_function = nullptr;
  char *last_file = nullptr;
  unsigned last_line = 0;
  unsigned last_discriminator = 0;

  ~line_state ()
  {
    free (last_function);
    free (last_file);
  }

  void
  show (oxel *file, asection *section, oxel_vma address)
  {
    const char *file_name = nullptr;
    const char *function = nullptr;
    unsigned line = 0;
    unsigned discriminator = 0;
    if (!oxel_find_source_line (file, section, syms, address, &file_name, &function, &line, &discriminator))
      return;
    if (function != nullptr && (last_function == nullptr || strcmp (function, last_function) != 0))
      {
        printf ("%s():\n", sanitize_for_display (function));
        free (last_function);
        last_function = xstr_dup (function);
      }
    if ((line > 0 && line != last_line)
        || (file_name != nullptr && last_file != nullptr && file_name_compare (file_name, last_file) != 0)
        || discriminator != last_discriminator)
      {
        const char *shown = file_name != nullptr ? sanitize_for_display (file_name) : "???";
        if (discriminator > 0)
          printf ("%s:%u (discriminator %u)\n", shown, line, discriminator);
        else
          printf ("%s:%u\n", shown, line);
        last_line = line;
        last_discriminator = discriminator;
        free (last_file);
        last_file = file_name != nullptr ? xstr_dup (file_name) : nullptr;
      }
  }
};
// How a symbol's name is shown after relocations and in disassembly: the
// name (demangled with -C), made safe for display, then "@" or "@@" and its
// version when it has one.
struct symbol_name_text
{
  const char *shown;
  const char *at = "";
  const char *version = "";
  char *demangled = nullptr;

  symbol_name_text (oxel *file, asymbol *symbol)
  {
    const char *name = symbol->name;
    if (dumper_options.demangle && name[0] != '\0')
      demangled = oxel_demangle_symbol (file, name, dumper_options.demangle_flags);
    if (demangled != nullptr)
      name = demangled;
    const char *text = nullptr;
    bool hidden = false;
    if ((symbol->flags & (SYMBOL_SECTION | SYMBOL_SYNTHETIC)) == 0)
      {
        text = oxel_symbol_version_text (file, symbol, true, &hidden);
        if (symbol->section == &oxel_und_section)
          hidden = true;
      }
    shown = sanitize_for_display (name);
    if (text != nullptr && text[0] != '\0')
      {
        at = hidden ? "@" : "@@";
        version = text;
      }
  }
  symbol_name_text (const symbol_name_text &) = delete;
  symbol_name_text &operator= (const symbol_name_text &) = delete;
  ~symbol_name_text () { free (demangled); }
};

// VALUE as the library's address printer shows it for FILE.
void
add_vma (line_buffer &line, oxel *file, oxel_vma value)
{
  char *at = line.room (17);
  oxel_vma_hex_sprint (file, at, value);
  line.used (strlen (at));
}
}  // namespace

void
prepare_symbol_listing (oxel *file, long count)
{
  if (!listing_in_pieces (file, count) || (prepared.block != nullptr && prepared.size >= pool_size (count)))
    return;
  free (prepared.block);
  prepared = {};
  size_t size = pool_size (count);
  prepared.block = static_cast<char *> (xmem_alloc_large_pages (size));
  if (prepared.block == nullptr)
    return;
  prepared.size = size;
  xmem_prefault_in_background (prepared.block, size);
}

bool
read_quiet_symbol_table (oxel *file, long count)
{
  quiet = {};
  oxel_quiet_symbols table {};
  if (!listing_in_pieces (file, count) || !file->vector->open_quiet_symbols (file, &table)
      || !listing_in_pieces (file, table.count))
    return false;
  quiet = table;
  symcount = table.count;
  return true;
}

void
forget_quiet_symbol_table ()
{
  quiet = {};
}

void
print_symbol_table (bool dynamic)
{
  asymbol **table = dynamic ? dynsyms : syms;
  long count = dynamic ? dynsymcount : symcount;
  printf (dynamic ? "DYNAMIC SYMBOL TABLE:\n" : "SYMBOL TABLE:\n");
  if (count == 0)
    printf ("no symbols\n");
  if (!dynamic && quiet.file != nullptr)
    {
      long written = print_symbol_lines_in_pieces (nullptr, count);
      if (written < count)
        {
          std::unique_ptr<asymbol *[]> scratch = make_quiet_scratch (quiet.file, 1);
          if (scratch == nullptr)
            tool_fatal ("out of memory listing symbols");
          print_quiet_symbol_lines (stdout, scratch.get (), written, count);
        }
    }
  else
    {
      long written = print_symbol_lines_in_pieces (table, count);
      print_symbol_lines (stdout, table, written, count, false);
    }
  printf ("\n\n");
}

void
dump_section_relocs (oxel *file, asection *section)
{
  if (section == &oxel_abs_section || section == &oxel_und_section || (section->flags & IS_COMMON) != 0
      || (section->flags & RELOC) == 0 || !section_is_selected (section))
    return;
  printf ("RELOCATION RECORDS FOR [%s]:", sanitize_for_display (section->name));
  dump_reloc_list (file, section);
}

void
dump_dynamic_relocs (oxel *file)
{
  printf ("DYNAMIC RELOCATION RECORDS");
  dump_reloc_list (file, nullptr);
}

void
print_reloc_set (oxel *file, asection *section, arelent **relocs, long count)
{
  // The heading is sized once per run, from the first file that shows
  // relocations, so that every listing of the run has the same heading.
  static int width = -1;
  if (width < 0)
    {
      char digits[32];
      oxel_vma_hex_sprint (file, digits, ~static_cast<oxel_vma> (0));
      width = static_cast<int> (strlen (digits)) - 7;
    }
  printf ("OFFSET %*s TYPE %*s VALUE\n", width, "", 12, "");

  const dumper_options_type &o = dumper_options;
  line_state lines;
  // The lines are put together here and written in large pieces: a listing
  // of many relocations would otherwise spend its time in the
  // formatted-output machinery, several calls a line.
  line_buffer line (stdout);
  for (long i = 0; i < count && relocs[i] != nullptr; i++)
    {
      arelent *reloc = relocs[i];
      if ((o.start_address != VMA_UNSET && reloc->address < o.start_address)
          || (o.stop_address != VMA_UNSET && reloc->address > o.stop_address))
        continue;
      if (o.line_numbers && section != nullptr)
        {
          line.flush ();
          lines.show (file, section, reloc->address);
        }
      add_vma (line, file, reloc->address);
      if (reloc->howto == nullptr)
        line.add (" *unknown*         ");
      else if (reloc->howto->howto_name != nullptr)
        {
          line.add (' ');
          line.add_padded (reloc->howto->howto_name, 16);
          line.add ("  ");
        }
      else
        {
          char number[24];
          snprintf (number, sizeof number, " %-16d  ", static_cast<int> (reloc->howto->howto_type));
          line.add (number);
        }
      asymbol *symbol = reloc->symbol_slot != nullptr ? *reloc->symbol_slot : nullptr;
      if (symbol != nullptr && symbol->name != nullptr && symbol->name[0] != '\0')
        {
          symbol_name_text name (file, symbol);
          line.add (name.shown);
          line.add (name.at);
          line.add (name.version);
        }
      else
        {
          line.add ('[');
          line.add (symbol == nullptr ? "*unknown*"
                                      : sanitize_for_display (symbol->section != nullptr ? symbol->section->name : nullptr));
          line.add (']');
        }
      if (reloc->addend != 0)
        {
          oxel_vma magnitude = reloc->addend;
          if (static_cast<int64_t> (reloc->addend) < 0)
            {
              line.add ("-0x");
              magnitude = -reloc->addend;
            }
          else
            line.add ("+0x");
          add_vma (line, file, magnitude);
        }
      line.add ('\n');
    }
}

void
print_symbol_name (oxel *file, dis_context *info, asymbol *symbol)
{
  symbol_name_text name (file, symbol);
  if (info != nullptr)
    info->print_styled (info->stream, DIS_STYLE_SYMBOL, "%s%s%s", name.shown, name.at, name.version);
  else
    printf ("%s%s%s", name.shown, name.at, name.version);
}
