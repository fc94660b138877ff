// Error codes and their texts, the queues of warnings and errors, the debug
// channel, iterators, the intrusive list, ELF symbol conversion and the
// small helpers that every other file of the library leans on.
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "elf-common.h"
#include "meridian-internal.h"

namespace
{
// One pool of texts with a table of offsets into it, built when compiling.
#define CTF_ERROR_TEXTS(X)                                                     \
  X ("File is not in CTF or ELF format.")                                      \
  X ("OXEL error.")                                                            \
  X ("CTF dict version is too new for libmeridian.")                           \
  X ("Ambiguous OXEL target.")                                                 \
  X ("Symbol table uses invalid entry size.")                                  \
  X ("Symbol table data buffer is not valid.")                                 \
  X ("String table data buffer is not valid.")                                 \
  X ("File data structure corruption detected.")                               \
  X ("File does not contain CTF data.")                                        \
  X ("Buffer does not contain CTF data.")                                      \
  X ("Symbol table information is not available.")                             \
  X ("The parent CTF dictionary is needed but unavailable.")                   \
  X ("Data model mismatch.")                                                   \
  X ("File added to link too late.")                                           \
  X ("Failed to allocate (de)compression buffer.")                             \
  X ("Failed to decompress CTF data.")                                         \
  X ("External string table is not available.")                                \
  X ("String name offset is corrupt.")                                         \
  X ("Invalid type identifier.")                                               \
  X ("Type is not a struct or union.")                                         \
  X ("Type is not an enum.")                                                   \
  X ("Type is not a struct, union, or enum.")                                  \
  X ("Type is not an integer, float, or enum.")                                \
  X ("Type is not an array.")                                                  \
  X ("Type does not reference another type.")                                  \
  X ("Buffer is too small to hold type name.")                                 \
  X ("No type found corresponding to name.")                                   \
  X ("Syntax error in type name.")                                             \
  X ("Symbol table entry or type is not a function.")                          \
  X ("No function information available for function.")                        \
  X ("Symbol table entry does not refer to a data object.")                    \
  X ("No type information available for symbol.")                              \
  X ("No label found corresponding to name.")                                  \
  X ("File does not contain any labels.")                                      \
  X ("Feature not supported.")                                                 \
  X ("Enumerator name not found.")                                             \
  X ("Member name not found.")                                                 \
  X ("CTF container is read-only.")                                            \
  X ("CTF type is full (no more members allowed).")                            \
  X ("CTF container is full.")                                                 \
  X ("Duplicate member, enumerator, or variable name.")                        \
  X ("Conflicting type is already defined.")                                   \
  X ("Attempt to roll back past a ctf_update.")                                \
  X ("Failed to compress CTF data.")                                           \
  X ("Error creating CTF archive.")                                            \
  X ("Name not found in CTF archive.")                                         \
  X ("Overflow of type bitness or offset in slice.")                           \
  X ("Unknown section number in dump.")                                        \
  X ("Section changed in middle of dump.")                                     \
  X ("Feature not yet implemented.")                                           \
  X ("Internal error: assertion failure.")                                     \
  X ("Type not representable in CTF.")                                         \
  X ("End of iteration.")                                                      \
  X ("Wrong iteration function called.")                                       \
  X ("Iteration entity changed in mid-iterate.")                               \
  X ("CTF header contains flags unknown to libmeridian.")                      \
  X ("This feature needs a libmeridian with OXEL support.")                    \
  X ("Type is not a complete type.")                                           \
  X ("Type name must not be empty.")                                           \
  X ("Invalid CTF dict flag specified.")

// Each text brings its own closing NUL, so the pool is one long string that can be cut at its zero
// bytes. Text number i belongs to code CTF_ERR_FIRST + i, so the order of the list must follow the
// order of the codes.
#define CTF_POOL_TEXT(s) s "\0"
constexpr char error_pool[] = CTF_ERROR_TEXTS (CTF_POOL_TEXT);
#undef CTF_POOL_TEXT

constexpr size_t error_count = CTF_ERR_LAST - CTF_ERR_FIRST + 1;

// Walks the pool once and notes where each text starts. The first text has 33 characters, so the
// second starts at 34; that one has 11, so the third starts at 46. Offsets are kept in 16 bits,
// which limits the pool to 64 KiB.
constexpr std::array<uint16_t, error_count>
make_error_offsets ()
{
  std::array<uint16_t, error_count> offsets{};
  size_t at = 0;
  for (size_t i = 0; i < error_count; i++)
    {
      offsets[i] = (uint16_t) at;
      while (error_pool[at] != '\0')
        at++;
      at++;
    }
  return offsets;
}
constexpr std::array<uint16_t, error_count> error_offsets = make_error_offsets ();
// Counts the codes, not the texts: a new code also needs its text at the matching place in the
// list.
static_assert (error_count == 60);

// One queued message. The text is a separate heap block, which ctf_next_diagnostic passes on to
// its caller and ctf_free_diagnostics frees along with the entry.
struct ctf_diagnostic_t
{
  // Must stay the first member, because the list functions cast an element pointer straight to
  // ctf_list_t and their callers cast it back.
  ctf_list_t cew_list;
  int cew_is_warning;
  char *cew_text;
};

// Takes the messages recorded without a dictionary and those moved here by
// ctf_move_diagnostics_global.
ctf_list_t global_diagnostics;
int debug_initialised;
int library_version = CTF_VERSION;
}

int _libmeridian_debug;

// A code inside the CTF range is looked up in the constant pool; any other number is treated as an
// errno value. The caller must not free the result.
const char *
ctf_error_text (int code)
{
  if (code >= CTF_ERR_FIRST && code <= CTF_ERR_LAST)
    return error_pool + error_offsets[code - CTF_ERR_FIRST];
  const char *text = strerror (code);
  return text ? text : "Unknown error";
}

int
ctf_last_error (ctf_dictionary_t *fp)
{
  return fp->ctf_errno;
}

// Lets an open path store its error and return null in one statement, while there is no dictionary
// to carry the code. A null errp drops it.
ctf_dictionary_t *
ctf_fail_open (int *errp, int err)
{
  if (errp)
    *errp = err;
  return nullptr;
}

// Formats the message and appends it to the dictionary's queue, or to the global one when fp is
// null. The code serves only the debug line: it is not stored in the entry and does not become the
// dictionary's errno. When memory runs out, the message is dropped silently.
void
ctf_record_diagnostic (ctf_dictionary_t *fp, int is_warning, int code, const char *format, ...)
{
  auto *d = static_cast<ctf_diagnostic_t *> (calloc (1, sizeof (ctf_diagnostic_t)));
  if (!d)
    return;
  va_list ap;
  va_start (ap, format);
  int n = vasprintf (&d->cew_text, format, ap);
  va_end (ap);
  if (n < 0)
    {
      free (d);
      return;
    }
  d->cew_is_warning = is_warning;
  const char *label = is_warning ? "warning" : "error";
  if (code != 0)
    ctf_dprintf ("%s: %s (%s)\n", label, d->cew_text, ctf_error_text (code));
  else if (!is_warning && fp && fp->ctf_errno != 0)
    ctf_dprintf ("%s: %s (%s)\n", label, d->cew_text, ctf_error_text (fp->ctf_errno));
  else
    ctf_dprintf ("%s: %s\n", label, d->cew_text);
  ctf_dlist_push_back (fp ? &fp->ctf_errs_warnings : &global_diagnostics, d);
}

// Takes the oldest message off the queue and hands its text to the caller, who must free it. A
// loop starts with *it null and ends when null comes back with CTF_ERR_ITER_END; by then the
// iterator is freed and *it is null again. Reading removes the entries, so a second loop finds
// only newer messages.
char *
ctf_next_diagnostic (ctf_dictionary_t *fp, ctf_iterator_t **it, int *is_warning, int *errp)
{
  // Errors go to *errp if there is one, otherwise to the dictionary's errno. With neither, the
  // null result is the only sign.
  auto fail = [&] (int err) -> char * {
    if (errp)
      *errp = err;
    else if (fp)
      ctf_set_errno (fp, err);
    return nullptr;
  };
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return fail (ENOMEM);
      i->ctn_iter_fun = (const void *) ctf_next_diagnostic;
      i->cu_fp = fp;
      *it = i;
    }
  // An iterator started by another function or for another dictionary is refused but not freed; it
  // still belongs to the caller.
  if (i->ctn_iter_fun != (const void *) ctf_next_diagnostic)
    return fail (CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return fail (CTF_ERR_ITER_CHANGED);
  ctf_list_t *queue = fp ? &fp->ctf_errs_warnings : &global_diagnostics;
  // The iterator holds no position. The head of the queue is the next entry, so messages added
  // during the loop are returned too.
  auto *d = static_cast<ctf_diagnostic_t *> (ctf_dlist_first (queue));
  if (!d)
    {
      ctf_iterator_free (i);
      *it = nullptr;
      return fail (CTF_ERR_ITER_END);
    }
  ctf_dlist_remove (queue, d);
  if (is_warning)
    *is_warning = d->cew_is_warning;
  char *text = d->cew_text;
  free (d);
  return text;
}

// Appends the dictionary's messages, in order, to the global queue, so that they can still be read
// once the dictionary is gone.
void
ctf_move_diagnostics_global (ctf_dictionary_t *fp)
{
  ctf_dlist_splice (&global_diagnostics, &fp->ctf_errs_warnings);
}

// Frees a dictionary's queue at close.
void
ctf_free_diagnostics (ctf_list_t *queue)
{
  while (auto *d = static_cast<ctf_diagnostic_t *> (ctf_dlist_first (queue)))
    {
      ctf_dlist_remove (queue, d);
      free (d->cew_text);
      free (d);
    }
}

// Sets the errno, queues the place and text of the failed expression, and returns. The program
// goes on, so the code behind a failed check has to handle the failure itself.
void
ctf_assert_fail (ctf_dictionary_t *fp, const char *file, size_t line, const char *expr)
{
  ctf_set_errno (fp, CTF_ERR_INTERNAL);
  ctf_record_diagnostic (fp, 0, CTF_ERR_INTERNAL, "%s: %lu: libmeridian assertion failed: %s", file,
                         (unsigned long) line, expr);
}

void
ctf_debug_init ()
{
  if (debug_initialised)
    return;
  debug_initialised = 1;
  // Being set is enough: an empty value or "0" also turns debugging on.
  _libmeridian_debug = getenv ("LIBMERIDIAN_DEBUG") != nullptr;
}

void
ctf_debug_set (int on)
{
  // Keeps a later ctf_debug_init from replacing this choice with the one from the environment.
  debug_initialised = 1;
  _libmeridian_debug = on;
  ctf_dprintf ("CTF debugging set to %i\n", on);
}

int
ctf_debug_get ()
{
  return _libmeridian_debug;
}

void
ctf_debug_print (const char *format, ...)
{
  if (!_libmeridian_debug)
    return;
  // Where both streams end in the same place, this puts earlier program output ahead of the debug
  // line.
  fflush (stdout);
  fputs ("libmeridian DEBUG: ", stderr);
  va_list ap;
  va_start (ap, format);
  vfprintf (stderr, format, ap);
  va_end (ap);
}

// Zero only asks for the current version, and a positive number must equal CTF_VERSION. No
// dictionary is involved, so failures return -1 through errno: EINVAL for a negative number,
// ENOTSUP for a different version.
int
ctf_version (int version)
{
  if (version < 0)
    {
      errno = EINVAL;
      return -1;
    }
  if (version > 0)
    {
      if (version != CTF_VERSION)
        {
          errno = ENOTSUP;
          return -1;
        }
      ctf_dprintf ("ctf_version: client using version %d\n", version);
      library_version = version;
    }
  return library_version;
}

int
ctf_dict_set_flag (ctf_dictionary_t *fp, uint64_t flag, int value)
{
  // The flag is compared as a whole, so a mask that combines it with other bits is refused. The
  // value must be exactly 0 or 1; 2 is an error, not another way to say true.
  if (flag != CTF_STRICT_NO_DUP_ENUMERATORS || (value != 0 && value != 1))
    return ctf_set_errno (fp, CTF_ERR_DICT_FLAG);
  if (value)
    fp->ctf_flags |= LCTF_STRICT_NO_DUP_ENUMERATORS;
  else
    fp->ctf_flags &= ~LCTF_STRICT_NO_DUP_ENUMERATORS;
  return 0;
}

int
ctf_dict_get_flag (ctf_dictionary_t *fp, uint64_t flag)
{
  if (flag != CTF_STRICT_NO_DUP_ENUMERATORS)
    return ctf_set_errno (fp, CTF_ERR_DICT_FLAG);
  return (fp->ctf_flags & LCTF_STRICT_NO_DUP_ENUMERATORS) != 0;
}

ctf_iterator_t *
ctf_iterator_alloc ()
{
  return static_cast<ctf_iterator_t *> (calloc (1, sizeof (ctf_iterator_t)));
}

// Frees the nested iterators by recursion, which ends at null, and then the snapshot that the
// iterator owns.
void
ctf_iterator_free (ctf_iterator_t *it)
{
  if (!it)
    return;
  ctf_iterator_free (it->ctn_next);
  ctf_iterator_free (it->ctn_next_inner);
  free (it->ctn_sorted);
  free (it);
}

// Gives the copy its own snapshot and nested iterators, so that either iterator can be freed
// without the other. Null comes back for a null argument and also when memory runs out.
ctf_iterator_t *
ctf_iterator_copy (ctf_iterator_t *it)
{
  if (!it)
    return nullptr;
  ctf_iterator_t *c = ctf_iterator_alloc ();
  if (!c)
    return nullptr;
  *c = *it;
  // The struct copy brought over the original's pointers. Clearing them before anything can fail
  // keeps the error paths from freeing what the original still owns.
  c->ctn_next = c->ctn_next_inner = nullptr;
  c->ctn_sorted = nullptr;
  if (it->ctn_sorted)
    {
      // The snapshot holds as many pairs as the table had when it was taken.
      size_t n = it->ctn_size > 0 ? (size_t) it->ctn_size : 0;
      // With no pairs, room for one is requested, because malloc (0) may return null and would
      // look like a failure.
      c->ctn_sorted = static_cast<ctf_next_hkv_t *> (malloc ((n ? n : 1) * sizeof (ctf_next_hkv_t)));
      if (!c->ctn_sorted)
        {
          free (c);
          return nullptr;
        }
      memcpy (c->ctn_sorted, it->ctn_sorted, n * sizeof (ctf_next_hkv_t));
      if (it->ctn_cursor == it->ctn_sorted)
        c->ctn_cursor = c->ctn_sorted;
    }
  if ((it->ctn_next && !(c->ctn_next = ctf_iterator_copy (it->ctn_next)))
      || (it->ctn_next_inner && !(c->ctn_next_inner = ctf_iterator_copy (it->ctn_next_inner))))
    {
      ctf_iterator_free (c);
      return nullptr;
    }
  return c;
}

// The header has the shape of a node: l_next is the first element and l_prev the last, both null
// in an empty list. Elements are linked in place, not copied, so each must begin with a ctf_list_t
// and be on no other list.
void
ctf_dlist_push_back (ctf_list_t *list, void *element)
{
  auto *e = static_cast<ctf_list_t *> (element);
  ctf_list_t *last = list->l_prev;
  e->l_prev = last;
  e->l_next = nullptr;
  list->l_prev = e;
  if (last)
    last->l_next = e;
  else
    list->l_next = e;
}

void
ctf_dlist_push_front (ctf_list_t *list, void *element)
{
  auto *e = static_cast<ctf_list_t *> (element);
  ctf_list_t *first = list->l_next;
  e->l_next = first;
  e->l_prev = nullptr;
  list->l_next = e;
  if (first)
    first->l_prev = e;
  else
    list->l_prev = e;
}

// A missing neighbour means that the element is at that end, so the header is updated instead. The
// element must be on this very list: one with both links null passes for the sole element, and the
// header would be emptied.
void
ctf_dlist_remove (ctf_list_t *list, void *element)
{
  auto *e = static_cast<ctf_list_t *> (element);
  if (e->l_prev)
    e->l_prev->l_next = e->l_next;
  else
    list->l_next = e->l_next;
  if (e->l_next)
    e->l_next->l_prev = e->l_prev;
  else
    list->l_prev = e->l_prev;
  e->l_prev = e->l_next = nullptr;
}

bool
ctf_dlist_is_empty (const ctf_list_t *list)
{
  return list->l_next == nullptr;
}

// Joins the two chains at their ends without walking them. With a, b in one list and c, d in the
// other, the target becomes a, b, c, d and the source ends up empty.
void
ctf_dlist_splice (ctf_list_t *to, ctf_list_t *from)
{
  // An empty source has no first element to link, and a list spliced to itself would be cleared by
  // the last step.
  if (ctf_dlist_is_empty (from) || to == from)
    return;
  if (to->l_prev)
    {
      to->l_prev->l_next = from->l_next;
      from->l_next->l_prev = to->l_prev;
    }
  else
    to->l_next = from->l_next;
  to->l_prev = from->l_prev;
  from->l_next = from->l_prev = nullptr;
}

namespace
{
bool
host_little_endian ()
{
  return std::endian::native == std::endian::little;
}

// Reads one field of a raw symbol and swaps its bytes if the table's order is not the host's. The
// bytes 00 03 of a big-endian table load as 0x0300 on a little-endian host and come out as 3. T
// must have the width of the field in the file.
template <typename T>
T
symbol_field (const ctf_dictionary_t *fp, const unsigned char *p)
{
  T v;
  // The record may lie at an address that is not aligned for T.
  memcpy (&v, p, sizeof v);
  if ((fp->ctf_symsect_little_endian != 0) != host_little_endian ())
    {
      if constexpr (sizeof (T) == 2)
        v = __builtin_bswap16 (v);
      else if constexpr (sizeof (T) == 4)
        v = __builtin_bswap32 (v);
      else
        v = __builtin_bswap64 (v);
    }
  return v;
}

// Returns a pointer into the external table, not a copy, so the name lasts only as long as the
// table. A missing table or an offset at or past its end gives an empty string, never null.
const char *
external_name (const ctf_dictionary_t *fp, uint32_t st_name)
{
  const ctf_strs_t &ext = fp->ctf_str_external;
  if (!ext.cts_strs || st_name >= ext.cts_len)
    return "";
  // A table without a final NUL resolves only inside itself.
  if (!memchr (ext.cts_strs + st_name, '\0', ext.cts_len - st_name))
    return "";
  return ext.cts_strs + st_name;
}
}

ctf_linker_symbol_t *
ctf_elf32_to_linker_symbol (ctf_dictionary_t *fp, ctf_linker_symbol_t *dst, const void *src, uint32_t symidx)
{
  // Elf32_Sym: name, value, size (u32), info, other (u8), shndx (u16).
  auto *p = static_cast<const unsigned char *> (src);
  dst->st_name = external_name (fp, symbol_field<uint32_t> (fp, p));
  // The name is already resolved to text, so the symbol is marked as having no name index.
  dst->st_nameidx = 0;
  dst->st_nameidx_set = 0;
  dst->st_symidx = symidx;
  dst->st_shndx = symbol_field<uint16_t> (fp, p + 14);
  // The low four bits of the info byte are the type and the high four the binding, so 0x12 gives
  // type 2.
  dst->st_type = p[12] & 0xf;
  dst->st_value = symbol_field<uint32_t> (fp, p + 4);
  return dst;
}

ctf_linker_symbol_t *
ctf_elf64_to_linker_symbol (ctf_dictionary_t *fp, ctf_linker_symbol_t *dst, const void *src, uint32_t symidx)
{
  // Elf64_Sym: name (u32), info, other (u8), shndx (u16), value, size (u64).
  auto *p = static_cast<const unsigned char *> (src);
  dst->st_name = external_name (fp, symbol_field<uint32_t> (fp, p));
  dst->st_nameidx = 0;
  dst->st_nameidx_set = 0;
  dst->st_symidx = symidx;
  dst->st_shndx = symbol_field<uint16_t> (fp, p + 6);
  dst->st_type = p[4] & 0xf;
  uint64_t value = symbol_field<uint64_t> (fp, p + 8);
  // The skippable test asks whether the value is zero; a value whose low
  // half is zero must not read as zero there.
  if (value != 0 && (uint32_t) value == 0)
    value = 1;
  // A value of 0x100000000 arrives here as 1, so st_value tells zero from non-zero but is no
  // dependable address.
  dst->st_value = value;
  return dst;
}

bool
ctf_symbol_is_skippable (ctf_dictionary_t *, const char *name, const ctf_linker_symbol_t *sym)
{
  // A symbol known by its name index is kept before the name is looked at, so the name may be null
  // in that case.
  if (sym->st_nameidx_set)
    return false;
  return !name || name[0] == '\0' || sym->st_shndx == SHN_UNDEF || strcmp (name, "_START_") == 0
         || strcmp (name, "_END_") == 0
         || (sym->st_type == STT_OBJECT && sym->st_shndx == 0xfff1 && sym->st_value == 0);
}

// Extends a heap string; a null s counts as empty. On failure null is returned and s is still
// valid and owned by the caller, so its only pointer must not be overwritten with the result. The
// appended text must not lie inside s, because realloc may move the block before the copy.
char *
ctf_append_string (char *s, const char *append)
{
  if (!append)
    return s;
  size_t old = s ? strlen (s) : 0;
  size_t more = strlen (append);
  auto *n = static_cast<char *> (realloc (s, old + more + 1));
  if (!n)
    return nullptr;
  // The closing NUL is copied too: "ab" plus "cd" takes 5 bytes, 3 of them copied to offset 2.
  memcpy (n + old, append, more + 1);
  return n;
}

// Falls back to the old string when memory runs out, so the result can be assigned straight to s.
char *
ctf_grow_string (char *s, const char *append)
{
  char *n = ctf_append_string (s, append);
  return n ? n : s;
}

// Turns MAP_FAILED into null, which ctf_unmap_file accepts. mmap itself wants a length above zero
// and an offset that is a multiple of the page size.
void *
ctf_map_file (size_t length, off_t offset, int fd)
{
  void *p = mmap (nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
  return p == MAP_FAILED ? nullptr : p;
}

void
ctf_unmap_file (void *addr, size_t length)
{
  if (addr)
    munmap (addr, length);
}

// Repeats pread until the buffer is full or the file ends, without moving the descriptor's own
// position. A short count is not an error: asking for 100 bytes with 60 left returns 60, so
// callers must compare the result with count.
ssize_t
ctf_read_fully (int fd, void *buf, size_t count, off_t offset)
{
  size_t done = 0;
  while (done < count)
    {
      ssize_t n = pread (fd, static_cast<char *> (buf) + done, count - done, offset + (off_t) done);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          return -1;
        }
      if (n == 0)
        break;
      done += (size_t) n;
    }
  return (ssize_t) done;
}

namespace
{
using qsort_cmp = int (*) (const void *, const void *, void *);

void
swap_bytes (char *a, char *b, size_t size)
{
  while (size--)
    {
      char t = *a;
      *a++ = *b;
      *b++ = t;
    }
}
}

// Quicksort with the caller's context: median-of-three pivots, the larger
// partition pushed on an explicit stack and the smaller taken next (so the
// stack stays logarithmic), partitions of four or fewer elements left for a
// final insertion sort.
void
ctf_qsort_r (void *vbase, size_t count, size_t size, qsort_cmp compare, void *arg)
{
  // With count 0 the address of the last element would wrap, and size is a divisor below.
  if (count < 2 || size == 0)
    return;
  char *base = static_cast<char *> (vbase);
  constexpr size_t small = 4;
  struct range
  {
    char *lo, *hi;  // first and last element
  };
  // One slot for each bit of a size_t is enough, because the part worked on after a push is at
  // most half of the range before it.
  range stack[8 * sizeof (size_t)];
  size_t top = 0;
  stack[top++] = {base, base + (count - 1) * size};
  while (top > 0)
    {
      range r = stack[--top];
      while ((size_t) (r.hi - r.lo) / size + 1 > small)
        {
          char *lo = r.lo, *hi = r.hi;
          char *mid = lo + size * (((size_t) (hi - lo) / size + 1) / 2);
          // Three compares leave the median in the middle. In 5 1 4 2 3 the candidates 5, 4 and 3
          // end up as 3, 4 and 5, and 4 becomes the pivot.
          if (compare (mid, lo, arg) < 0)
            swap_bytes (mid, lo, size);
          if (compare (hi, mid, arg) < 0)
            swap_bytes (hi, mid, size);
          if (compare (mid, lo, arg) < 0)
            swap_bytes (mid, lo, size);
          // lo <= mid <= hi: lo and hi bound the scans below.
          char *pivot = hi - size;
          // Parks the pivot beside hi. The upward scan stops there at the latest and the downward
          // scan at lo, so neither needs a bounds test. This holds only if compare is consistent
          // and returns 0 for an element against itself.
          swap_bytes (mid, pivot, size);
          char *i = lo, *j = pivot;
          for (;;)
            {
              // Both scans stop at elements equal to the pivot, which splits an array of equal
              // elements near its middle instead of at one end.
              do
                i += size;
              while (compare (i, pivot, arg) < 0);
              do
                j -= size;
              while (compare (pivot, j, arg) < 0);
              if (i >= j)
                break;
              swap_bytes (i, j, size);
            }
          // The pivot reaches its final place here and belongs to neither part.
          swap_bytes (i, pivot, size);
          range left = {lo, i - size}, right = {i + size, hi};
          bool left_smaller = (left.hi - left.lo) < (right.hi - right.lo);
          range larger = left_smaller ? right : left;
          r = left_smaller ? left : right;
          if (larger.hi > larger.lo)
            stack[top++] = larger;
          if (r.hi <= r.lo)
            break;
        }
    }
  // Insertion sort finishes the short runs the partitions left.
  char *end = base + count * size;
  // The parts are already in order among themselves, so an element moves at most three places
  // here. Equal elements may have changed their order during partitioning: the sort is not stable.
  for (char *p = base + size; p < end; p += size)
    for (char *q = p; q > base && compare (q, q - size, arg) < 0; q -= size)
      swap_bytes (q, q - size, size);
}
