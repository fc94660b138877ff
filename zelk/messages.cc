// One formatter for every linker message, map line and informational line.
// Its language: printf-like numbers and strings plus %P (program name), %E
// (the library's last error), %F (fatal), %X (the link fails), %pA, %pB,
// %pI, %pR, %pS, %pU, %pT (section, file, input statement, relocation,
// script position, script file, symbol name), %V, %W, %v (target values) and
// %C, %D, %G, %H (source positions).
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "char-tables.h"
#include "demangle.h"
#include "filenames.h"
#include "lang.h"
#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

// A warning held back until zelk_flush_deferred_warnings. The text is already formatted and must
// fit 255 characters plus the terminator; zelk_defer_warning prints anything longer at once
// instead of queueing it.
struct deferred_warning
{
  deferred_warning *next;
  char text[256];
};

namespace
{
// Tells vfinfo which type to hand to va_arg for a slot. A wrong kind would misread that argument
// and the ones after it, since a va_list can only be walked in order with the right types.
enum arg_kind : uint8_t
{
  ARG_NONE,
  ARG_INT,
  ARG_LONG,
  ARG_PTR,
  ARG_VMA,
  ARG_TRIPLE
};

// The three arguments behind one %C, %D, %G or %H. They are passed separately, in this order, but
// fill a single slot.
struct triple
{
  oxel *file;
  asection *section;
  oxel_vma offset;
};

union arg_value
{
  int i;
  long l;
  void *p;
  oxel_vma v;
  triple t;
};

// A position such as %3$s is one digit from 1 to 9, so nine slots are as many as a format can
// name.
constexpr int MAX_ARGS = 9;

// Drops the record of the function named last, so that the next %C or %H prints its "in function"
// heading again. Both strings are heap copies owned by zelk_run.program and are freed here; the
// pointers are cleared because they are compared and freed again later.
void
forget_last_function ()
{
  zelk_run.program.last_file = nullptr;
  free (zelk_run.program.last_source_file);
  zelk_run.program.last_source_file = nullptr;
  free (zelk_run.program.last_function);
  zelk_run.program.last_function = nullptr;
}

// Decides the width of %V. Before an output file exists the answer is false, and addresses print
// with 16 digits.
bool
output_is_32bit ()
{
  oxel *out = zelk_run.link_info.output_file;
  return out != nullptr && oxel_arch_size_of (out) == 32;
}

void print_source_position (FILE *stream, char directive, const triple &t);

// Prints the demangled form of NAME when demangling is on.
void
print_symbol_name (FILE *stream, const char *name)
{
  if (name == nullptr || *name == '\0')
    {
      fputs ("no symbol", stream);
      return;
    }
  // The demangler returns a heap string that is freed here. A null result means the name had no
  // demangled form, and the raw name is printed below.
  if (zelk_run.command_line.demangling)
    {
      char *text = oxel_demangle_symbol (zelk_run.link_info.output_file, name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
      if (text != nullptr)
        {
          fputs (text, stream);
          free (text);
          return;
        }
    }
  fputs (name, stream);
}

void
print_file (FILE *stream, oxel *file)
{
  fputs (zelk_file_text (file).c_str (), stream);
}

void
print_section (FILE *stream, asection *section)
{
  fputs (section->name, stream);
  oxel *owner = section->owner;
  // A section that belongs to a group is followed by the group's signature, as in .text[sig]. The
  // hook is optional and may give null, in which case the bare section name stands alone.
  if (owner != nullptr && owner->vector != nullptr && owner->vector->group_signature != nullptr)
    {
      const char *sig = owner->vector->group_signature (owner, section);
      if (sig != nullptr)
        fprintf (stream, "[%s]", sig);
    }
}

// Prints FILE:LINE for %pS or just FILE for %pU. With no node it falls back to where the script
// reader stands now, which suits errors raised while parsing. Without a file name it prints
// nothing.
void
print_script_position (FILE *stream, etree_type *node, bool with_line)
{
  const char *file;
  unsigned line;
  if (node != nullptr)
    {
      file = node->type.filename;
      line = (unsigned) node->type.lineno;
    }
  else
    {
      file = ldlex_filename ();
      line = (unsigned) zelk_run.lang.reader.lineno;
    }
  if (file == nullptr)
    return;
  if (with_line)
    fprintf (stream, "%s:%u", file, line);
  else
    fputs (file, stream);
}

// Reads a file's symbol table once and keeps it in symbol_cache, which owns the array, so many
// messages about one file don't reread it. Returns null when the size or the symbols can't be
// read; failures are not cached, so a later call tries again.
asymbol **
symbols_of (oxel *file)
{
  auto it = zelk_run.program.symbol_cache.find (file);
  if (it != zelk_run.program.symbol_cache.end ())
    return it->second.get ();
  long bound = oxel_symtab_bound (file);
  if (bound < 0)
    return nullptr;
  // The unique_ptr frees the array when the read below fails. One pointer more than the reported
  // bound is allocated.
  std::unique_ptr<asymbol *, decltype (&free)> symbols (
    static_cast<asymbol **> (xmem_alloc ((size_t) bound + sizeof (asymbol *))), free);
  if (oxel_read_symtab (file, symbols.get ()) < 0)
    return nullptr;
  return zelk_run.program.symbol_cache.emplace (file, std::move (symbols)).first->second.get ();
}

// Prints where an offset in a section comes from. %C and %H first name the function on a line of
// its own, once for a run of messages about the same function; %D and %G start with the file
// instead. %C and %D then give source:line, %H adds (section+0xoffset), and %G gives
// source:function. Without a line, the section and offset take its place.
void
print_source_position (FILE *stream, char directive, const triple &t)
{
  // The lookup and the nested prints may change the library's last error. It is put back at the
  // end so that a %E later in the same message still reports the original failure.
  oxel_error_type saved = oxel_last_error ();
  const char *source = nullptr, *function = nullptr;
  unsigned line = 0;
  bool found = false;
  if (t.file != nullptr)
    {
      asymbol **symbols = symbols_of (t.file);
      // This message carries %F, so it ends the program and the lookup below does not run with a
      // null table.
      if (symbols == nullptr)
        zelk_report ("%F%P: %pB: could not read symbols: %E\n", t.file);
      unsigned discriminator = 0;
      found = oxel_find_source_line (t.file, t.section, symbols, t.offset, &source, &function, &line,
                                     &discriminator);
    }
  if (found)
    {
      bool keep = false;
      if (function != nullptr && (directive == 'C' || directive == 'H'))
        {
          // Two missing source names count as equal; otherwise a function without source
          // information would get its heading again for each message.
          bool same_source = (source == nullptr && zelk_run.program.last_source_file == nullptr)
                             || (source != nullptr && zelk_run.program.last_source_file != nullptr
                                 && file_name_compare (source, zelk_run.program.last_source_file) == 0);
          if (t.file != zelk_run.program.last_file || !same_source || zelk_run.program.last_function == nullptr
              || strcmp (function, zelk_run.program.last_function) != 0)
            {
              zelk_print_to_stream (stream, "%pB: in function `%pT':\n", t.file, function);
              // The old strings are freed before the new ones are stored. The names are copied
              // because the record has to outlast this call.
              forget_last_function ();
              zelk_run.program.last_file = t.file;
              zelk_run.program.last_source_file = source != nullptr ? xstr_dup (source) : nullptr;
              zelk_run.program.last_function = xstr_dup (function);
            }
          // A heading was printed now or by an earlier message, so the record stays valid for the
          // next one. The other paths print a file prefix that breaks the run, and they forget it.
          keep = true;
        }
      else
        zelk_print_to_stream (stream, "%pB:", t.file);
      if (source != nullptr)
        fprintf (stream, "%s:", source);
      if (function != nullptr && directive == 'G')
        print_symbol_name (stream, function);
      else if (source != nullptr && line != 0)
        {
          fprintf (stream, "%u", line);
          if (directive == 'H')
            {
              fputc (':', stream);
              zelk_print_to_stream (stream, "(%pA+0x%v)", t.section, t.offset);
            }
        }
      else
        zelk_print_to_stream (stream, "(%pA+0x%v)", t.section, t.offset);
      if (!keep)
        forget_last_function ();
    }
  else
    {
      zelk_print_to_stream (stream, "%pB:(%pA+0x%v)", t.file, t.section, t.offset);
      forget_last_function ();
    }
  oxel_set_error (saved);
}

// Learns the kind of each argument slot; false when a slot has none.
int
scan_kinds (const char *fmt, arg_kind kinds[MAX_ARGS], bool *fatal, bool *error)
{
  // Counts the directives that take an argument, which vfinfo uses as the number of slots to read.
  // For "%2$s %1$d" the result is 2 with kinds[0] = ARG_INT and kinds[1] = ARG_PTR. Each slot
  // below the count needs a kind, so positions must run from 1 without gaps or repeats.
  int count = 0;
  for (const char *s = fmt; *s != '\0'; s++)
    {
      if (*s != '%')
        continue;
      s++;
      if (*s == '\0')
        break;
      int slot = count;
      // A position is written %N$, so '3' becomes slot 2. Without one, the slot is the number of
      // arguments seen so far.
      if (*s >= '1' && *s <= '9' && s[1] == '$')
        {
          slot = *s - '1';
          s += 2;
        }
      arg_kind kind = ARG_NONE;
      switch (*s)
        {
        case 'F':
          *fatal = true;
          break;
        case 'X':
          *error = true;
          break;
        case 'd': case 'u': case 'x':
          kind = ARG_INT;
          break;
        // A lone %l takes no argument; vfinfo prints it as it stands. The two functions must agree
        // on this, or later arguments would shift.
        case 'l':
          if (s[1] == 'd' || s[1] == 'u' || s[1] == 'x')
            {
              kind = ARG_LONG;
              s++;
            }
          break;
        case 's':
          kind = ARG_PTR;
          break;
        case 'p':
          kind = ARG_PTR;
          // The letter after %p is part of the directive. Stepping over it here matches vfinfo,
          // which does the same whether or not it knows the letter.
          if (s[1] != '\0')
            s++;
          break;
        case 'V': case 'W': case 'v':
          kind = ARG_VMA;
          break;
        case 'C': case 'D': case 'G': case 'H':
          kind = ARG_TRIPLE;
          break;
        default:
          break;
        }
      if (kind == ARG_NONE)
        continue;
      if (slot >= MAX_ARGS)
        zelk_internal_abort (__FILE__, __LINE__, "vfinfo");
      kinds[slot] = kind;
      count++;
    }
  return count;
}
}

// vfinfo sets this flag for a message with %X, and for a warning when warnings are fatal.
bool
zelk_link_failed ()
{
  return zelk_run.program.link_failed;
}

// Formats one message in two passes. scan_kinds first learns the type of each slot, then the
// arguments are read in slot order, and only then is the text printed. Positions need this,
// because "%2$s" may be printed before argument 1 but cannot be fetched before it. The effects of
// %X and %F come last, after the text is out.
void
vfinfo (FILE *stream, const char *fmt, va_list ap, bool is_warning)
{
  arg_kind kinds[MAX_ARGS] = {};
  arg_value args[MAX_ARGS];
  bool fatal = false, error = false;
  int count = scan_kinds (fmt, kinds, &fatal, &error);
  // Directives with positions can push the count past nine while each slot stays in range, which
  // the check inside scan_kinds does not catch.
  if (count > MAX_ARGS)
    zelk_internal_abort (__FILE__, __LINE__, "vfinfo");
  for (int i = 0; i < count; i++)
    switch (kinds[i])
      {
      case ARG_INT: args[i].i = va_arg (ap, int); break;
      case ARG_LONG: args[i].l = va_arg (ap, long); break;
      case ARG_PTR: args[i].p = va_arg (ap, void *); break;
      case ARG_VMA: args[i].v = va_arg (ap, oxel_vma); break;
      case ARG_TRIPLE:
        args[i].t.file = va_arg (ap, oxel *);
        args[i].t.section = va_arg (ap, asection *);
        args[i].t.offset = va_arg (ap, oxel_vma);
        break;
      default:
        // Reached when a slot below the count has no directive naming it. Its type is unknown, so
        // the arguments after it could not be read.
        zelk_internal_abort (__FILE__, __LINE__, "vfinfo");
      }

  // -w hides warnings only: a fatal or failing message still prints.
  bool quiet = is_warning && zelk_run.config.no_warnings && !fatal && !error;
  int next = 0;
  for (const char *s = fmt; !quiet && *s != '\0'; s++)
    {
      if (*s != '%')
        {
          // Writes the whole run up to the next directive in one call. For "ab%d", n is 2 and s
          // moves on by 1, so that the loop's own step lands on the '%'.
          const char *end = strchr (s, '%');
          size_t n = end != nullptr ? (size_t) (end - s) : strlen (s);
          fwrite (s, 1, n, stream);
          s += n - 1;
          continue;
        }
      s++;
      if (*s == '\0')
        {
          fputc ('%', stream);
          break;
        }
      // Hands out the argument for the current directive: the slot named by a position, or else
      // the next in turn. Directives that print no argument must not call it, since each call
      // advances the turn.
      int slot = -1;
      auto take = [&] () -> arg_value & {
        int index = slot >= 0 ? slot : next;
        next++;
        return args[index];
      };
      if (*s >= '1' && *s <= '9' && s[1] == '$')
        {
          slot = *s - '1';
          s += 2;
        }
      switch (*s)
        {
        case '%':
          fputc ('%', stream);
          break;
        case '0':
          fputs ("%0", stream);
          break;
        case 'P':
          fputs (zelk_run.program.name, stream);
          break;
        case 'E':
          fputs (oxel_error_text (oxel_last_error ()), stream);
          break;
        // Both were noted by scan_kinds and print nothing; they act after the loop.
        case 'F':
        case 'X':
          break;
        case 'd':
          fprintf (stream, "%d", take ().i);
          break;
        case 'u':
          fprintf (stream, "%u", (unsigned) take ().i);
          break;
        case 'x':
          fprintf (stream, "%x", (unsigned) take ().i);
          break;
        case 'l':
          if (s[1] == 'd')
            fprintf (stream, "%ld", take ().l);
          else if (s[1] == 'u')
            fprintf (stream, "%lu", (unsigned long) take ().l);
          else if (s[1] == 'x')
            fprintf (stream, "%lx", (unsigned long) take ().l);
          else
            {
              fputs ("%l", stream);
              break;
            }
          s++;
          break;
        case 's':
          fputs (static_cast<const char *> (take ().p), stream);
          break;
        case 'v':
          fprintf (stream, "%" PRIx64, (uint64_t) take ().v);
          break;
        // Zero-padded to the target's full address width: 0x1000 prints as 00001000 for a 32-bit
        // output and 0000000000001000 otherwise. The mask drops the upper half, which a
        // sign-extended 32-bit address may have set.
        case 'V':
          if (output_is_32bit ())
            fprintf (stream, "%08" PRIx64, (uint64_t) take ().v & 0xffffffffu);
          else
            fprintf (stream, "%016" PRIx64, (uint64_t) take ().v);
          break;
        // The 0x prefix counts towards the width, so the value is built first and then
        // right-aligned in ten columns: 0x1000 gets four spaces before it. Longer values are not
        // cut.
        case 'W':
          {
            char buf[32];
            snprintf (buf, sizeof buf, "0x%" PRIx64, (uint64_t) take ().v);
            fprintf (stream, "%10s", buf);
          }
          break;
        case 'p':
          {
            char which = s[1];
            if (which == '\0')
              {
                fprintf (stream, "%p", take ().p);
                break;
              }
            s++;
            void *p = take ().p;
            switch (which)
              {
              case 'A':
                print_section (stream, static_cast<asection *> (p));
                break;
              case 'B':
                print_file (stream, static_cast<oxel *> (p));
                break;
              case 'I':
                {
                  auto *input = static_cast<lang_input_statement_type *> (p);
                  oxel *file = input->the_oxel;
                  // A member of an ordinary archive prints as (archive)member. A thin archive only
                  // refers to files outside it, so its members print under their own file name.
                  if (file != nullptr && file->containing_archive != nullptr
                      && !file->containing_archive->thin_archive)
                    fprintf (stream, "(%s)%s", file->containing_archive->filename, input->local_sym_name);
                  else
                    fputs (input->filename, stream);
                }
                break;
              case 'R':
                {
                  auto *rel = static_cast<arelent *> (p);
                  // A relocation may lack a symbol or a howto; an empty string stands in for each
                  // so that the rest of the line still prints.
                  const char *name = rel->symbol_slot != nullptr && *rel->symbol_slot != nullptr
                                     ? (*rel->symbol_slot)->name : "";
                  fprintf (stream, "%s+0x%" PRIx64 " (type %s)", name, (uint64_t) rel->addend,
                           rel->howto != nullptr && rel->howto->howto_name != nullptr
                           ? rel->howto->howto_name : "");
                }
                break;
              case 'S':
                print_script_position (stream, static_cast<etree_type *> (p), true);
                break;
              case 'U':
                print_script_position (stream, static_cast<etree_type *> (p), false);
                break;
              case 'T':
                print_symbol_name (stream, static_cast<const char *> (p));
                break;
              // An unknown letter prints the pointer and then the letter itself, so "%p," gives
              // the address followed by a comma.
              default:
                fprintf (stream, "%p", p);
                fputc (which, stream);
                break;
              }
          }
          break;
        case 'C': case 'D': case 'G': case 'H':
          print_source_position (stream, *s, take ().t);
          break;
        default:
          fputc ('%', stream);
          fputc (*s, stream);
          break;
        }
    }

  // This runs even when the text was hidden: with -w and fatal warnings both set, a silenced
  // warning still fails the link. The output is also marked as not executable.
  if (error || (is_warning && zelk_run.config.fatal_warnings))
    {
      zelk_run.config.make_executable = false;
      zelk_run.program.link_failed = true;
    }
  if (fatal)
    xquit (1);
}

// Messages for the user, on stderr. Standard output is flushed first so that text already printed
// there appears before the message when both go to one place. All of these count as warnings for
// -w and fatal warnings, unless %F or %X says more.
void
zelk_report (const char *fmt, ...)
{
  fflush (stdout);
  va_list ap;
  va_start (ap, fmt);
  vfinfo (stderr, fmt, ap, true);
  va_end (ap);
  fflush (stderr);
}

// Informational text on stdout. It is not a warning, so neither -w nor fatal warnings touch it.
void
zelk_inform (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  vfinfo (stdout, fmt, ap, false);
  va_end (ap);
}

// The display name of an input file: archive(member) for a member of an ordinary archive, and the
// plain file name otherwise. A null file stands for something the linker made itself and gives the
// program's name followed by "generated".
std::string
zelk_file_text (const oxel *file)
{
  if (file == nullptr)
    return std::string (zelk_run.program.name) + " generated";
  if (file->containing_archive != nullptr && !file->containing_archive->thin_archive)
    return std::string (file->containing_archive->filename) + "(" + file->filename + ")";
  return file->filename;
}

void
zelk_print_to_stream (FILE *stream, const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  vfinfo (stream, fmt, ap, false);
  va_end (ap);
}

// One as-needed library, with the file and symbol that pulled it in. The strings are kept as
// pointers, so the caller's text must last until zelk_map_as_needed_libraries prints it.
struct needed_note
{
  needed_note *next;
  const char *library;
  oxel *file;
  const char *symbol;
};

// Writes a note to the map file, or does nothing when no map is wanted. The exact format "%!"
// prints nothing now: it takes a library, a file and a symbol and queues them for the table
// printed later.
void
zelk_map_note (const char *fmt, ...)
{
  if (zelk_run.config.map_file == nullptr)
    return;
  va_list ap;
  va_start (ap, fmt);
  if (strcmp (fmt, "%!") == 0)
    {
      auto *n = static_cast<needed_note *> (xmem_alloc_zeroed (1, sizeof (needed_note)));
      n->library = va_arg (ap, const char *);
      n->file = va_arg (ap, oxel *);
      n->symbol = va_arg (ap, const char *);
      *zelk_run.program.needed_tail = n;
      // The tail points at the last next field, or at the head while the list is empty, so
      // appending keeps the order of the calls without a special case.
      zelk_run.program.needed_tail = &n->next;
    }
  else
    vfinfo (zelk_run.config.map_file, fmt, ap, false);
  va_end (ap);
}

namespace
{
// Why the first failed write to the map file failed: by the link's end the
// stream only says that one did.
int map_write_errno;
}

// Writes raw bytes to a stream and remembers the first failure if the stream is the map file. When
// errno says nothing, EIO is stored, so that a nonzero value always means a failed write.
void
zelk_map_write (const void *data, size_t size, FILE *stream)
{
  if (size == 0)
    return;
  if (fwrite (data, 1, size, stream) != size && stream == zelk_run.config.map_file && map_write_errno == 0)
    map_write_errno = errno != 0 ? errno : EIO;
}

int
zelk_map_write_error ()
{
  return map_write_errno;
}

namespace
{
// The window open now, for an exit while its text is copied in; the lock
// keeps an exit from meeting the window's pages half let go of.
zelk_map_window *open_window;
std::mutex window_lock;

uint64_t
page_size ()
{
  static const uint64_t page = (uint64_t) sysconf (_SC_PAGESIZE);
  return page;
}
}

// Maps the free room at the end of the map file so that text can be stored there directly instead
// of written through the stream. Needs at least LEAST bytes between the present end and the limit.
// On false the window was not set up and the caller writes as usual. Just one window can be open
// at a time.
bool
zelk_map_window_open (FILE *stream, uint64_t least, zelk_map_window &window)
{
  if (stream != zelk_run.config.map_file || stream == stdout || open_window != nullptr || !zelk_map_room_taken ()
      || map_write_errno != 0 || ferror (stream))
    return false;
  // Nothing here is the link's to report: a window not opened leaves the
  // text to the writes, which report what fails.
  int kept_errno = errno;
  bool opened = false;
  // Only the room the file system gave: a store into a page it has yet to
  // give would take one, and on a full file system that raises a signal
  // where a write reports the failure.
  uint64_t limit = zelk_map_room_reserved ();
  rlimit size_limit;
  // Growing a file past the process's size limit raises a signal, so the window ends at the last
  // whole page below it: with 4096-byte pages, a limit of 10000 becomes 8192.
  if (getrlimit (RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY
      && limit > size_limit.rlim_cur)
    limit = size_limit.rlim_cur / page_size () * page_size ();
  int fd = fileno (stream);
  struct stat st;
  off_t here;
  // The flush puts the stream's buffered text into the file first, so that the descriptor's offset
  // is the true end of the text. The window must begin exactly at the file's end, or it would
  // cover text already written.
  if (fflush (stream) == 0 && (here = lseek (fd, 0, SEEK_CUR)) >= 0 && fstat (fd, &st) == 0
      && st.st_size == here && (uint64_t) here + least <= limit)
    {
      // The map is open for writing only, and a mapping to store into
      // needs the file open for reading too.
      std::string self = "/proc/self/fd/" + std::to_string (fd);
      int both = open (self.c_str (), O_RDWR | O_CLOEXEC);
      if (both >= 0)
        {
          // A mapping has to start on a page boundary. With 4096-byte pages and the text ending at
          // 5000, it starts at 4096 and the first new byte goes 904 bytes into it.
          uint64_t from = (uint64_t) here / page_size () * page_size ();
          void *mapping = mmap (nullptr, limit - from, PROT_READ | PROT_WRITE, MAP_SHARED, both, (off_t) from);
          // The mapping stays valid after its descriptor is closed; later size changes go through
          // the stream's own descriptor.
          close (both);
          // A store past the file's end raises a signal: the file reaches
          // over the whole window before the first one.
          if (mapping != MAP_FAILED && ftruncate (fd, (off_t) limit) != 0)
            {
              munmap (mapping, limit - from);
              mapping = MAP_FAILED;
            }
          if (mapping != MAP_FAILED)
            {
              window.fd = fd;
              window.mapping = static_cast<char *> (mapping);
              // mapped_from stays fixed as the file offset of the mapping's first byte, while
              // let_go moves up as pages are released. Both are page multiples.
              window.mapped_from = window.let_go = from;
              window.start = (uint64_t) here;
              window.limit = limit;
              open_window = &window;
              opened = true;
            }
        }
    }
  errno = kept_errno;
  return opened;
}

// Unmaps the pages that lie wholly below a file offset, to keep a long map from holding all its
// pages. The caller must be done storing below OFFSET. A partly filled page stays: with 4096-byte
// pages, offset 10000 releases up to 8192. An offset that frees no new page does nothing.
void
zelk_map_window_let_go (zelk_map_window &window, uint64_t offset)
{
  uint64_t below = offset / page_size () * page_size ();
  std::lock_guard<std::mutex> hold (window_lock);
  if (below <= window.let_go)
    return;
  munmap (window.mapping + (window.let_go - window.mapped_from), below - window.let_go);
  window.let_go = below;
}

// Ends the window and sets the file to its real length, since opening it stretched the file to the
// limit. END is where the text in the window stops; WRITTEN_PAST says that the stream's writes
// have already carried on from there.
void
zelk_map_window_close (FILE *stream, zelk_map_window &window, uint64_t end, bool written_past)
{
  int kept_errno = errno;
  {
    std::lock_guard<std::mutex> hold (window_lock);
    // The pages go and open_window is cleared under one lock, so that zelk_map_window_abandon sees
    // either a whole window or none.
    munmap (window.mapping + (window.let_go - window.mapped_from), window.limit - window.let_go);
    open_window = nullptr;
  }
  int fd = window.fd;
  window.mapping = nullptr;
  window.fd = -1;
  if (written_past)
    {
      // The writes went on from END, and what reached the file is where
      // they stopped: the file ends there unless they went further. A
      // write that fails here fails as one made by zelk_map_write.
      if (fflush (stream) != 0 && map_write_errno == 0)
        map_write_errno = errno != 0 ? errno : EIO;
      // With a limit of 8192, a descriptor that stopped at 6000 cuts the file to 6000. One that
      // reached 9000 has already outgrown the window, and nothing is cut.
      off_t reached = lseek (fd, 0, SEEK_CUR);
      if (reached >= 0 && (uint64_t) reached < window.limit)
        ftruncate (fd, reached);
    }
  else
    {
      // The text ends at END, and the stream goes on from there.
      if ((ftruncate (fd, (off_t) end) != 0 || fseeko (stream, (off_t) end, SEEK_SET) != 0) && map_write_errno == 0)
        map_write_errno = errno != 0 ? errno : EIO;
    }
  errno = kept_errno;
}

// For an exit in the middle of a window: puts the map file back to its length before the window
// opened.
void
zelk_map_window_abandon (FILE *stream)
{
  // The text copied in so far is not known to be whole, nor is what the
  // stream holds to write after it: the file keeps what came before the
  // window.
  std::lock_guard<std::mutex> hold (window_lock);
  zelk_map_window *window = open_window;
  if (window == nullptr)
    return;
  open_window = nullptr;
  // Text still buffered in the stream would otherwise be flushed at exit, after the cut, and land
  // in the file on its own.
  __fpurge (stream);
  // Other threads may still be copying text in (an exit on a fatal error
  // does not wait for them): the pages of the window become private ones
  // first, so that their stores land there and not past the file's new
  // end, where a store into a mapping of the file raises a signal. Should
  // that fail, the file keeps its length rather than risk it.
  if (window->limit > window->let_go
      && mmap (window->at (window->let_go), window->limit - window->let_go, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
           == MAP_FAILED)
    return;
  ftruncate (window->fd, (off_t) window->start);
  lseek (window->fd, (off_t) window->start, SEEK_SET);
}

// Prints the table queued by "%!" notes, with the reason starting at column 30. A 12-character
// library gets 18 spaces after it; one longer than 28 goes on its own line with 30 spaces below,
// so at least two spaces separate the columns.
void
zelk_map_as_needed_libraries ()
{
  if (zelk_run.config.map_file == nullptr || zelk_run.program.needed_head == nullptr)
    return;
  zelk_map_note ("\nAs-needed library included to satisfy reference by file (symbol)\n\n");
  for (needed_note *n = zelk_run.program.needed_head; n != nullptr; n = n->next)
    {
      int len = fprintf (zelk_run.config.map_file, "%s", n->library);
      if (len > 28)
        {
          zelk_map_newline ();
          len = 0;
        }
      zelk_map_spaces (30 - len);
      if (n->file != nullptr)
        zelk_map_note ("%pB ", n->file);
      zelk_map_note ("(%pT)\n", n->symbol);
    }
}

void
zelk_map_spaces (int n)
{
  fprintf (zelk_run.config.map_file, "%*s", n, "");
}

void
zelk_map_newline ()
{
  fputc ('\n', zelk_run.config.map_file);
}

// Reports a broken internal rule and exits with status 1. The place goes out in a first message
// without %F, because %F would end the program before the request to report the bug.
void
zelk_internal_abort (const char *file, int line, const char *function)
{
  if (function != nullptr)
    zelk_report ("%P: internal error: aborting at %s:%d in %s\n", file, line, function);
  else
    zelk_report ("%P: internal error: aborting at %s:%d\n", file, line);
  zelk_report ("%F%P: please report this bug\n");
  xquit (1);
}

void
zelk_internal_error (const char *file, int line)
{
  zelk_report ("%F%P: internal error %s %d\n", path_base_name (file), line);
  xquit (1);
}

// Queues a warning for zelk_flush_deferred_warnings. The text is formatted by vsnprintf, so FMT
// must keep to directives that mean the same there and in vfinfo; %P or %pB would not.
void
zelk_defer_warning (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  auto *w = static_cast<deferred_warning *> (xmem_alloc_zeroed (1, sizeof (deferred_warning)));
  va_list copy;
  // vsnprintf uses up the list it is given. The copy leaves ap at the first argument for the
  // vfinfo call below.
  va_copy (copy, ap);
  int n = vsnprintf (w->text, sizeof w->text, fmt, copy);
  va_end (copy);
  // vsnprintf returns the full length wanted: 255 fits the buffer, while 256 would lose its last
  // character. Such a message is printed now in full rather than later cut short.
  if (n < 0 || n >= (int) sizeof w->text)
    {
      free (w);
      fflush (stdout);
      vfinfo (stderr, fmt, ap, true);
      fflush (stderr);
    }
  else
    {
      *zelk_run.program.deferred_tail = w;
      zelk_run.program.deferred_tail = &w->next;
    }
  va_end (ap);
}

// Prints the queued warnings in order and empties the queue. Waiting until now lets fatal_warnings
// choose the wording, and the text goes in as a %s argument so that a '%' inside it is not taken
// for a directive.
void
zelk_flush_deferred_warnings ()
{
  if (zelk_run.program.deferred_head == nullptr)
    return;
  fflush (stdout);
  for (deferred_warning *w = zelk_run.program.deferred_head, *next; w != nullptr; w = next)
    {
      next = w->next;
      if (zelk_run.config.fatal_warnings)
        zelk_report ("%P: error: unsupported option: %s\n", w->text);
      else
        zelk_report ("%P: warning: %s ignored\n", w->text);
      free (w);
    }
  zelk_run.program.deferred_head = nullptr;
  // The tail must point back at the head, as the field it pointed into was just freed. More
  // warnings can then be queued.
  zelk_run.program.deferred_tail = &zelk_run.program.deferred_head;
  fflush (stderr);
}

// Decodes %XX hex pairs and bracketed names: "%41" becomes 'A' (4 * 16 + 1 = 65) and "%[comma]"
// becomes ','. Each escape shrinks, so OUT needs no more than the length of TEXT plus the
// terminator.
void
zelk_unescape_percent (const char *text, char *out)
{
  static constexpr struct { const char *word; char c; } names[] = {
    { "[comma]", ',' }, { "[lbrace]", '{' }, { "[quot]", '"' }, { "[rbrace]", '}' }, { "[space]", ' ' },
  };
  while (*text != '\0')
    {
      if (*text != '%')
        {
          *out++ = *text++;
          continue;
        }
      // The second digit is read only if the first is valid, so a '%' at the very end doesn't read
      // past the terminator.
      int hi = char_hex_digit (text[1]), lo = hi >= 0 ? char_hex_digit (text[2]) : -1;
      if (hi >= 0 && lo >= 0)
        {
          *out++ = (char) (hi * 16 + lo);
          text += 3;
          continue;
        }
      bool done = false;
      for (const auto &n : names)
        if (strncmp (text + 1, n.word, strlen (n.word)) == 0)
          {
            *out++ = n.c;
            text += 1 + strlen (n.word);
            done = true;
            break;
          }
      // Not an escape: just the '%' is copied, and what follows is handled as ordinary text, so
      // "%zz" comes out unchanged.
      if (!done)
        *out++ = *text++;
    }
  *out = '\0';
}
