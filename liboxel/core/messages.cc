// The library's message reporter, its printf engine with the "%pA" (section)
// and "%pB" (file) directives, and the holding back of messages while
// formats are probed.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

// Formats library messages and either sends them to the error handler or stores them for later.
// _oxel_report_error_va is the branching point: it consults the thread's holding pointer and hands
// the format to the handler, drops it, or renders it through _oxel_doprnt into a buffer and queues
// the text under the vector being tried. _oxel_doprnt scans the format twice, with an argument
// fetch between, so that positional arguments work, and emits pieces through a callback, which
// lets one engine serve streams and buffers. Begin and end of holding must be paired, with end
// given the pointer that begin returned.
void _oxel_call_error_handler (const char *format, va_list args);

namespace
{
constexpr int max_args = 9;
constexpr int max_held_per_vector = 5;
constexpr size_t message_buffer_size = 1024;

// Null sends messages straight to the handler, the address of discard_marker drops them, and
// another pointer is the head of the list that collects them. Being per thread, a probe in one
// thread does not capture messages of another.
thread_local oxel_message_list *holding;

// Compared by address alone. A list head whose vector is this marker has not been claimed by a
// format yet, so the first held message can use the head itself and needs no new record.
const oxel_format_vector none_yet_marker {};
oxel_message_list discard_marker {};

enum arg_kind : unsigned char
{
  ARG_NONE,
  ARG_INT,
  ARG_LONG,
  ARG_PTR,
  ARG_DOUBLE,
  ARG_LONG_DOUBLE
};

union arg_value
{
  int i;
  long long l;
  void *p;
  double d;
  long double ld;
};

// One parsed directive. The text pieces are NUL-terminated because scan_conversion zeroes the
// struct and stops one byte short of each array's size, which lets print_conversion join them with
// stpcpy.
struct conversion
{
  const char *start;        // the '%'
  const char *end;          // one past the conversion character
  char flags[8];
  int width_arg;            // -1: literal or none
  int precision_arg;
  char width[12];
  char precision[12];
  bool has_precision;
  char length[3];
  char conv;
  char p_extension;         // 'A', 'B' or 0
  int arg;
};

int
file_print (void *stream, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  int n = vfprintf (static_cast<FILE *> (stream), format, args);
  va_end (args);
  return n;
}

// Reads an optional "N$" at P; returns the position index or -1.
int
positional (const char *&p)
{
  // The single digit test means "10$" is not a position: the 10 is then read as a width and the
  // '$' aborts as an unknown conversion.
  if (*p >= '1' && *p <= '9' && p[1] == '$')
    {
      int n = *p - '1';
      p += 2;
      return n;
    }
  return -1;
}

void
set_kind (arg_kind *kinds, int index, arg_kind kind)
{
  // A position used twice keeps the kind of its last use, so the uses must agree on the type. A
  // tenth argument aborts here, before it can write past the array.
  if (index < 0 || index >= max_args)
    OXEL_ABORT ();
  kinds[index] = kind;
}

// Parses the conversion that starts at the '%' at P.
const char *
scan_conversion (const char *p, conversion &c, arg_kind *kinds, int &next_arg)
{
  memset (&c, 0, sizeof c);
  c.start = p;
  c.width_arg = c.precision_arg = -1;
  p++;
  int index = positional (p);
  size_t nflags = 0;
  // strchr also finds the terminating NUL, so without the second test a format ending here would
  // match and be read beyond its end.
  while (strchr ("-+ #0'I", *p) != nullptr && *p != '\0')
    {
      if (nflags + 1 >= sizeof c.flags)
        OXEL_ABORT ();
      c.flags[nflags++] = *p++;
    }
  if (*p == '*')
    {
      p++;
      int w = positional (p);
      // A star without a position takes the next argument in sequence, before the conversion's own
      // one is numbered at the end. For "%*d" the width is argument 0 and the value argument 1, as
      // printf orders them.
      c.width_arg = w >= 0 ? w : next_arg++;
      set_kind (kinds, c.width_arg, ARG_INT);
    }
  else
    {
      size_t n = 0;
      while (*p >= '0' && *p <= '9')
        {
          if (n + 1 >= sizeof c.width)
            OXEL_ABORT ();
          c.width[n++] = *p++;
        }
    }
  if (*p == '.')
    {
      p++;
      c.has_precision = true;
      if (*p == '*')
        {
          p++;
          int w = positional (p);
          c.precision_arg = w >= 0 ? w : next_arg++;
          set_kind (kinds, c.precision_arg, ARG_INT);
        }
      else
        {
          size_t n = 0;
          while (*p >= '0' && *p <= '9')
            {
              if (n + 1 >= sizeof c.precision)
                OXEL_ABORT ();
              c.precision[n++] = *p++;
            }
        }
    }
  bool h = false, l = false, big_l = false;
  size_t nlength = 0;
  while (*p == 'h' || *p == 'l' || *p == 'L')
    {
      if (nlength >= 2)
        OXEL_ABORT ();
      if (*p == 'h')
        h = true;
      else if (*p == 'l')
        l = true;
      else
        big_l = true;
      c.length[nlength++] = *p++;
    }
  if ((h && (l || big_l)) || (big_l && nlength > 1) || (h && nlength > 1 && c.length[1] != 'h'))
    OXEL_ABORT ();
  c.conv = *p;
  arg_kind kind;
  switch (c.conv)
    {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      if (big_l)
        OXEL_ABORT ();
      kind = l && !h ? ARG_LONG : ARG_INT;
      break;
    case 'e': case 'f': case 'g': case 'E': case 'G':
      if (h)
        OXEL_ABORT ();
      kind = (big_l || l) ? ARG_LONG_DOUBLE : ARG_DOUBLE;
      break;
    case 's':
      if (nlength != 0)
        OXEL_ABORT ();
      kind = ARG_PTR;
      break;
    case 'p':
      if (nlength != 0)
        OXEL_ABORT ();
      kind = ARG_PTR;
      if (p[1] == 'A' || p[1] == 'B')
        c.p_extension = *++p;
      break;
    // A lone '%' at the end of the format lands here with a NUL conversion character, so the scan
    // does not step past the terminator.
    default:
      OXEL_ABORT ();
    }
  c.arg = index >= 0 ? index : next_arg++;
  set_kind (kinds, c.arg, kind);
  c.end = p + 1;
  return c.end;
}

long long
int_of (const arg_value &v)
{
  return v.i < 0 ? -(long long) v.i : v.i;
}

// Prints one conversion through the callback.
int
print_conversion (oxel_print_callback print, void *stream, const conversion &c, const arg_value *args)
{
  if (c.p_extension == 'B')
    {
      auto *file = static_cast<oxel *> (args[c.arg].p);
      if (file == nullptr)
        OXEL_ABORT ();
      oxel *archive = file->containing_archive;
      if (archive != nullptr && !archive->thin_archive)
        return print (stream, "%s(%s)", archive->filename, file->filename);
      return print (stream, "%s", file->filename);
    }
  if (c.p_extension == 'A')
    {
      auto *section = static_cast<asection *> (args[c.arg].p);
      if (section == nullptr)
        OXEL_ABORT ();
      oxel *owner = section->owner;
      if (owner != nullptr && owner->vector != nullptr)
        {
          const char *group = nullptr;
          if ((section->flags & GROUP) == 0)
            group = owner->vector->section_group_name (section);
          if (group != nullptr)
            return print (stream, "%s[%s]", section->name, group);
        }
      return print (stream, "%s", section->name);
    }

  // Longest case: '%', 7 flags, 11 width digits, '.', 11 precision digits, 2 length letters, the
  // conversion and the NUL make 35 bytes, so 64 suffice. A width taken from an argument has at
  // most 10 digits.
  char format[64];
  char *f = format;
  *f++ = '%';
  // Rebuilds the directive without positions and stars, since the callback receives a single
  // argument: "%2$*1$d" with width 6 becomes "%6d".
  f = stpcpy (f, c.flags);
  if (c.width_arg >= 0)
    f += sprintf (f, "%lld", int_of (args[c.width_arg]));
  else
    f = stpcpy (f, c.width);
  if (c.has_precision)
    {
      *f++ = '.';
      if (c.precision_arg >= 0)
        f += sprintf (f, "%lld", int_of (args[c.precision_arg]));
      else
        f = stpcpy (f, c.precision);
    }
  f = stpcpy (f, c.length);
  *f++ = c.conv;
  *f = '\0';
  const arg_value &v = args[c.arg];
  switch (c.conv)
    {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      if (c.length[0] == 'l')
        return print (stream, format, v.l);
      return print (stream, format, v.i);
    case 'e': case 'f': case 'g': case 'E': case 'G':
      if (c.length[0] == 'l' || c.length[0] == 'L')
        {
          // Passing a long double needs the 'L' modifier.
          format[strlen (format) - 2] = 'L';
          return print (stream, format, v.ld);
        }
      return print (stream, format, v.d);
    default:
      return print (stream, format, v.p);
    }
}
}

const oxel_format_vector *const oxel_message_list_none_yet = &none_yet_marker;
oxel_message_list *const oxel_message_discard = &discard_marker;

int
_oxel_doprnt (oxel_print_callback print, void *stream, const char *format, va_list ap)
{
  // Pass 1: find every conversion and the kind of every argument.
  arg_kind kinds[max_args] = {};
  int next_arg = 0;
  for (const char *p = format; (p = strchr (p, '%')) != nullptr;)
    {
      if (p[1] == '%')
        {
          p += 2;
          continue;
        }
      conversion c;
      p = scan_conversion (p, c, kinds, next_arg);
    }

  // Pass 2: fetch the arguments in position order.
  arg_value args[max_args] = {};
  int used = 0;
  for (int i = 0; i < max_args; i++)
    if (kinds[i] != ARG_NONE)
      used = i + 1;
  va_list copy;
  // Reading from a copy leaves AP where the caller had it. The arguments are fetched in position
  // order because a va_list cannot go back, while "%2$s %1$d" needs the second one first.
  va_copy (copy, ap);
  for (int i = 0; i < used; i++)
    switch (kinds[i])
      {
      case ARG_INT:
        args[i].i = va_arg (copy, int);
        break;
      case ARG_LONG:
        args[i].l = va_arg (copy, long long);
        break;
      case ARG_PTR:
        args[i].p = va_arg (copy, void *);
        break;
      case ARG_DOUBLE:
        args[i].d = va_arg (copy, double);
        break;
      case ARG_LONG_DOUBLE:
        args[i].ld = va_arg (copy, long double);
        break;
      case ARG_NONE:
        // A gap between positional arguments leaves its type unknown.
        va_end (copy);
        OXEL_ABORT ();
      }
  va_end (copy);

  // Pass 3: print.
  int result = 0;
  int next_arg_again = 0;
  arg_kind scratch[max_args] = {};
  const char *p = format;
  while (*p != '\0')
    {
      const char *percent = strchr (p, '%');
      // Literal text goes out under "%s" or "%.*s" and not as a format itself, so its bytes are
      // not interpreted again. "at %d" gives "at " first, then the conversion on the next turn.
      if (percent != p)
        {
          if (percent == nullptr)
            result = print (stream, "%s", p);
          else
            result = print (stream, "%.*s", (int) (percent - p), p);
          if (result == -1)
            return -1;
          if (percent == nullptr)
            break;
          p = percent;
          continue;
        }
      if (p[1] == '%')
        {
          result = print (stream, "%%");
          if (result == -1)
            return -1;
          p += 2;
          continue;
        }
      // Scanning again in the same order gives the positions pass 1 gave.
      conversion c;
      p = scan_conversion (p, c, scratch, next_arg_again);
      result = print_conversion (print, stream, c, args);
      if (result == -1)
        return -1;
    }
  return result;
}

int
_oxel_buffer_print (void *state_ptr, const char *format, ...)
{
  auto *state = static_cast<oxel_buffer_state *> (state_ptr);
  va_list args;
  va_start (args, format);
  // On truncation vsnprintf returns the length it wanted. With 10 bytes left and 25 wanted,
  // position moves by 10 and space drops to 0; later calls then write nothing, and the text stays
  // cut short.
  int n = vsnprintf (state->position, state->space, format, args);
  va_end (args);
  if (n < 0)
    return n;
  if ((size_t) n > state->space)
    {
      state->position += state->space;
      state->space = 0;
    }
  else
    {
      state->position += n;
      state->space -= n;
    }
  return n;
}

int
oxel_print_prefixed_message (oxel_print_callback print, void *stream, const char *format, va_list args)
{
  if (print (stream, "%s: ", oxel_program_name_for_messages ()) == -1)
    return -1;
  return _oxel_doprnt (print, stream, format, args);
}

void
_oxel_default_error_handler (const char *format, va_list args)
{
  fflush (stdout);
  fprintf (stderr, "%s: ", oxel_program_name_for_messages ());
  _oxel_doprnt (file_print, stderr, format, args);
  putc ('\n', stderr);
  fflush (stderr);
}

void
_oxel_report_error_va (const char *format, va_list args)
{
  if (_oxel_speculation_refuses ())
    return;
  oxel_message_list *list = holding;
  if (list == oxel_message_discard)
    return;
  if (list == nullptr)
    {
      _oxel_call_error_handler (format, args);
      return;
    }

  char buffer[message_buffer_size];
  oxel_buffer_state state = {buffer, sizeof buffer};
  buffer[0] = '\0';
  _oxel_doprnt (_oxel_buffer_print, &state, format, args);
  buffer[sizeof buffer - 1] = '\0';

  const oxel_format_vector *vector = list->file->vector;
  oxel_message_list *record = list;
  if (list->vector == oxel_message_list_none_yet)
    list->vector = vector;
  else
    {
      oxel_message_list *last = nullptr;
      for (record = list; record != nullptr; record = record->next)
        {
          last = record;
          if (record->vector == vector)
            break;
        }
      if (record == nullptr)
        {
          record = static_cast<oxel_message_list *> (calloc (1, sizeof *record));
          if (record == nullptr)
            return;
          record->file = list->file;
          record->vector = vector;
          last->next = record;
        }
    }

  // Walks to the tail so messages keep the order of arrival; LINK ends at the null pointer to
  // fill. A sixth message for one vector is dropped.
  int count = 0;
  oxel_held_message **link = &record->first;
  while (*link != nullptr)
    {
      count++;
      link = &(*link)->next;
    }
  if (count >= max_held_per_vector)
    return;
  size_t length = strlen (buffer);
  auto *message = static_cast<oxel_held_message *> (malloc (sizeof (oxel_held_message) + length));
  if (message == nullptr)
    return;
  message->next = nullptr;
  memcpy (message->text, buffer, length + 1);
  *link = message;
}

void
_oxel_report_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  _oxel_report_error_va (format, args);
  va_end (args);
}

oxel_message_list *
_oxel_hold_messages_begin (oxel_message_list *list)
{
  // The returned value must go back to _oxel_hold_messages_end, which restores it. That brings an
  // outer probe's list back into use, or null for direct reporting.
  oxel_message_list *previous = holding;
  // A probe inside a probe keeps nothing of its own.
  holding = previous == nullptr ? list : oxel_message_discard;
  return previous;
}

void
_oxel_hold_messages_end (oxel_message_list *previous)
{
  holding = previous;
}

// Releases the held texts and the records added behind the head. The head belongs to the caller
// and is not freed, just emptied and unlinked. NEXT is read first because the record may be gone
// by the end of the turn. A null list does nothing.
void
_oxel_free_held_messages (oxel_message_list *list)
{
  bool first = true;
  while (list != nullptr)
    {
      oxel_message_list *next = list->next;
      for (oxel_held_message *m = list->first; m != nullptr;)
        {
          oxel_held_message *n = m->next;
          free (m);
          m = n;
        }
      list->first = nullptr;
      if (!first)
        free (list);
      else
        list->next = nullptr;
      first = false;
      list = next;
    }
}
