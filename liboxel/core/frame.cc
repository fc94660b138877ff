// The library frame: initialisation, the thread's error state, the error
// texts, the handlers, the host's locks and a few small per-file services.
#include "oxel-internal.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "xmem.h"

namespace
{
// Keeps a per-thread record of the last failure, turns it into text, routes messages to
// replaceable handlers, and forwards small per-file queries to the file's format vector. A failure
// is stored as a code in last_error; OXEL_ERROR_INPUT_FILE also needs the text in
// input_error_text, so the setters build that text first and set the code last. Setters and
// message routines first ask whether the current speculation refuses them, and then leave
// everything unchanged. Handlers, program name and lock callbacks are shared by the whole process,
// unlike the error state.
thread_local oxel_error_type last_error;
// Heap text owned by this thread, or null. Whoever replaces it must free the old one first.
thread_local char *input_error_text;

oxel_error_handler error_handler = _oxel_default_error_handler;
oxel_assert_handler assert_handler = _oxel_default_assert_handler;
const char *program_name;

// Both callbacks are null or both are set; oxel_install_lock_callbacks keeps them paired, so
// testing lock_fn alone tells whether locking is active.
oxel_lock_callback lock_fn;
oxel_lock_callback unlock_fn;
void *lock_data;

constexpr const char *error_texts[] = {
  "no error",
  "system call error",
  "invalid oxel target",
  "file in wrong format",
  "archive object file in wrong format",
  "invalid operation",
  "memory exhausted",
  "no symbols",
  "archive has no index; run tabbit to add one",
  "no more archived files",
  "malformed archive",
  "DSO missing from command line",
  "file format not recognized",
  "file format is ambiguous",
  "section has no contents",
  "nonrepresentable section on output",
  "symbol needs debug section which does not exist",
  "bad value",
  "file truncated",
  "file too big",
  "sorry, cannot handle this file",
  "error reading %s: %s",
  "#<invalid error code>",
};
// Checks the number of texts only, not their order: a new code needs its text at the matching
// index, with the out-of-range entry kept last.
static_assert (sizeof error_texts / sizeof error_texts[0] == OXEL_ERROR_CODE_OUT_OF_RANGE + 1);
}

namespace
{
thread_local oxel_speculation *current_speculation;
}

oxel_speculation *
_oxel_current_speculation ()
{
  return current_speculation;
}

void
_oxel_set_speculation (oxel_speculation *speculation)
{
  current_speculation = speculation;
}

namespace
{
// Points into the caller's oxel_detached_work between begin and end, and is null otherwise.
thread_local unsigned *detached_message_count;
}

unsigned *
_oxel_detached_message_count ()
{
  return detached_message_count;
}

// Parks the thread's error state in WORK and starts with a clean one. WORK must stay alive until
// oxel_detached_work_end, because the message count is written through a pointer into it. Pairs on
// one thread must not nest: the end call clears that pointer rather than restoring an earlier one.
void
oxel_detached_work_begin (oxel_detached_work *work)
{
  work->messages_dropped = 0;
  work->saved_error = last_error;
  // Ownership of the text moves into WORK, so the pointer is cleared below without freeing it.
  work->saved_error_text = input_error_text;
  last_error = OXEL_ERROR_NONE;
  input_error_text = nullptr;
  work->first_section_id = _oxel_section_id;
  work->end_section_id = _oxel_section_id;
  detached_message_count = &work->messages_dropped;
}

void
oxel_detached_work_end (oxel_detached_work *work)
{
  detached_message_count = nullptr;
  // The reached id has to be recorded before the counter is rewound. If the counter went from 40
  // to 43, WORK keeps 40 and 43 as its bounds and the counter returns to 40.
  work->end_section_id = _oxel_section_id;
  _oxel_section_id = work->first_section_id;
  // Frees only text produced during the detached work; the parked text then takes its place.
  free (input_error_text);
  last_error = work->saved_error;
  input_error_text = work->saved_error_text;
}

// Resets the calling thread's error state and both handlers, but leaves the program name and lock
// callbacks alone. The returned section size lets a caller compare its own idea of the layout with
// the library's.
unsigned
oxel_library_init ()
{
  last_error = OXEL_ERROR_NONE;
  free (input_error_text);
  input_error_text = nullptr;
  error_handler = _oxel_default_error_handler;
  assert_handler = _oxel_default_assert_handler;
  return OXEL_ABI_SECTION_SIZE;
}

oxel_error_type
oxel_last_error ()
{
  return last_error;
}

void
oxel_set_error (oxel_error_type code)
{
  // An input-file error can't be set here because it needs a text too. The check precedes the
  // speculation test, so a wrong code aborts even while errors are being refused.
  if (code >= OXEL_ERROR_INPUT_FILE)
    OXEL_ABORT ();
  if (_oxel_speculation_refuses ())
    return;
  last_error = code;
}

// Replaces the thread's text and returns it; the thread keeps ownership, so callers must not free
// it. The old text is freed before formatting, so no argument may point into it. On success
// last_error is untouched and the caller sets the code.
char *
oxel_format_error_text (const char *format, ...)
{
  free (input_error_text);
  input_error_text = nullptr;
  va_list args;
  va_start (args, format);
  char *text = nullptr;
  int n = vasprintf (&text, format, args);
  va_end (args);
  // After a failed vasprintf the contents of text can't be relied on, so it is not stored.
  if (n < 0)
    {
      last_error = OXEL_ERROR_OUT_OF_MEMORY;
      return nullptr;
    }
  input_error_text = text;
  return text;
}

void
oxel_set_input_error (oxel *input, oxel_error_type code)
{
  _oxel_set_input_error_named (input->filename, code);
}

void
_oxel_set_input_error_text (const char *name, const char *text)
{
  if (_oxel_speculation_refuses ())
    return;
  last_error = OXEL_ERROR_NONE;
  // If formatting fails, the out-of-memory code it set must stand, hence the code is set only on
  // success.
  if (oxel_format_error_text ("error reading %s: %s", name, text) != nullptr)
    last_error = OXEL_ERROR_INPUT_FILE;
}

void
_oxel_set_input_error_named (const char *name, oxel_error_type code)
{
  if (_oxel_speculation_refuses ())
    return;
  // A system-call code is worded from errno, so errno is kept across the cleanup and put back
  // before the text is looked up.
  int saved_errno = errno;
  last_error = OXEL_ERROR_NONE;
  free (input_error_text);
  input_error_text = nullptr;
  if (code >= OXEL_ERROR_INPUT_FILE)
    OXEL_ABORT ();
  errno = saved_errno;
  const char *text = oxel_error_text (code);
  if (oxel_format_error_text ("error reading %s: %s", name, text) != nullptr)
    last_error = OXEL_ERROR_INPUT_FILE;
}

const char *
oxel_error_text (oxel_error_type code)
{
  // The unsigned cast sends negative codes to the out-of-range text as well.
  if ((unsigned) code >= OXEL_ERROR_CODE_OUT_OF_RANGE)
    return error_texts[OXEL_ERROR_CODE_OUT_OF_RANGE];
  // Uses errno as it is now, not as it was when the error was set, so callers must ask before
  // another call changes it.
  if (code == OXEL_ERROR_SYSCALL_FAILED)
    return xerror_text (errno);
  if (code == OXEL_ERROR_INPUT_FILE && input_error_text != nullptr)
    return input_error_text;
  return error_texts[code];
}

void
oxel_print_last_error (const char *prefix)
{
  fflush (stdout);
  const char *text = oxel_error_text (last_error);
  if (prefix == nullptr || *prefix == '\0')
    fprintf (stderr, "%s\n", text);
  else
    fprintf (stderr, "%s: %s\n", prefix, text);
  fflush (stderr);
}

oxel_error_handler
oxel_replace_error_handler (oxel_error_handler handler)
{
  oxel_error_handler previous = error_handler;
  error_handler = handler;
  return previous;
}

oxel_assert_handler
oxel_replace_assert_handler (oxel_assert_handler handler)
{
  oxel_assert_handler previous = assert_handler;
  assert_handler = handler;
  return previous;
}

// Keeps the pointer without copying, so the string must outlive every later message.
void
oxel_record_program_name (const char *name)
{
  program_name = name;
}

const char *
oxel_program_name_for_messages ()
{
  return program_name != nullptr ? program_name : "OXEL";
}

void
_oxel_call_error_handler (const char *format, va_list args)
{
  if (_oxel_message_dropped () || _oxel_speculation_refuses ())
    return;
  error_handler (format, args);
}

void
_oxel_report_assertion (const char *file, int line)
{
  if (_oxel_message_dropped () || _oxel_speculation_refuses ())
    return;
  assert_handler ("OXEL %s assertion fail %s:%d", OXEL_VERSION_TEXT, file, line);
}

void
_oxel_default_assert_handler (const char *format, const char *version, const char *file, int line)
{
  _oxel_report_error (format, version, file, line);
}

// Writes straight to stderr, bypassing the handlers and any speculation. _exit does not flush
// stdio, so both streams are flushed by hand.
void
_oxel_internal_abort (const char *file, int line, const char *function)
{
  fflush (stdout);
  if (function != nullptr)
    fprintf (stderr, "%s: OXEL %s internal error, aborting at %s:%d in %s\n",
             oxel_program_name_for_messages (), OXEL_VERSION_TEXT, file, line, function);
  else
    fprintf (stderr, "%s: OXEL %s internal error, aborting at %s:%d\n",
             oxel_program_name_for_messages (), OXEL_VERSION_TEXT, file, line);
  fprintf (stderr, "Please report this bug.\n");
  fflush (stderr);
  _exit (1);
}

bool
oxel_install_lock_callbacks (oxel_lock_callback lock, oxel_lock_callback unlock, void *data)
{
  // Callbacks can be installed once only; a second attempt fails and keeps the first pair.
  if (lock == nullptr || unlock == nullptr || lock_fn != nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  lock_fn = lock;
  unlock_fn = unlock;
  lock_data = data;
  return true;
}

// Frees the text a thread still owns; being a plain pointer, it is not released by thread exit.
void
oxel_thread_release ()
{
  free (input_error_text);
  input_error_text = nullptr;
}

// Without callbacks this succeeds at once, so callers need no separate single-threaded path.
bool
oxel_take_lock ()
{
  return lock_fn == nullptr || lock_fn (lock_data);
}

bool
oxel_drop_lock ()
{
  return unlock_fn == nullptr || unlock_fn (lock_data);
}

bool
_oxel_thread_locks_active ()
{
  return lock_fn != nullptr;
}

// ---------------------------------------------------------------------------
// Small per-file services.

int
_oxel_generic_class_width (const oxel *file)
{
  return file->machine_desc->address_bits <= 32 ? 32 : 64;
}

int
_oxel_generic_sign_extends_vma (oxel *)
{
  return -1;
}

int
oxel_arch_size_of (oxel *file)
{
  return file->vector != nullptr ? file->vector->class_width (file) : _oxel_generic_class_width (file);
}

int
oxel_sign_extends_vma (oxel *file)
{
  // A negative answer means the format has no view of its own, and the name is tried next; zero or
  // more is final.
  int own = file->vector->sign_extends_vma (file);
  if (own >= 0)
    return own;
  static constexpr const char *extending[] = {
    "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64", "pe-aarch64-little", "pei-aarch64-little",
    "pe-arm-wince-little", "pei-arm-wince-little", "pei-loongarch64", "pei-riscv64-little",
    "aixcoff-rs6000", "aix5coff64-rs6000",
  };
  const char *name = file->vector->name;
  // Compares a prefix, so longer names beginning this way match too.
  if (strncmp (name, "coff-go32", 9) == 0)
    return 1;
  for (const char *n : extending)
    if (strcmp (name, n) == 0)
      return 1;
  if (strncmp (name, "mach-o", 6) == 0)
    return 0;
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  return -1;
}

#if !(defined(__SSE2__) && defined(__x86_64__))
namespace
{
// The eight hex digits of HALF in the order they are printed, as the bytes
// of a word in memory: each nibble is spread to a byte of its own, and all
// eight bytes become digits at once.
uint64_t
eight_hex_digits (uint32_t half)
{
  constexpr uint64_t ones = 0x0101010101010101;
  uint64_t x = half;
  // Each step halves the groups and spreads them apart: 0x1234abcd becomes 0x000012340000abcd,
  // then 0x0012003400ab00cd, then 0x010203040a0b0c0d.
  x = (x | x << 16) & 0x0000ffff0000ffff;
  x = (x | x << 8) & 0x00ff00ff00ff00ff;
  x = (x | x << 4) & 0x0f0f0f0f0f0f0f0f;
  // Nibbles from 10 up (those that carry into bit 4 when 6 is added) are
  // letters, 'a' - '0' - 10 further on.
  uint64_t letters = ((x + 6 * ones) >> 4) & ones;
  // The largest byte is 15 + 48 + 39 = 102, 'f', so no byte carries into its neighbour.
  x += '0' * ones + letters * ('a' - '0' - 10);
  // The first digit is in the top byte, which must come first in memory.
  if constexpr (std::endian::native == std::endian::little)
    x = __builtin_bswap64 (x);
  return x;
}
}  // namespace
#endif

unsigned
_oxel_vma_digit_count (oxel *file)
{
  return oxel_arch_size_of (file) == 32 ? 8 : 16;
}

// Writes lower-case digits, zero-padded, with no terminator, and returns COUNT. COUNT must be 8 or
// 16; with 8 the upper half of VALUE is dropped.
size_t
_oxel_hex_digits (char *buffer, oxel_vma value, unsigned count)
{
  // Symbol and relocation listings print this for every line: the digits
  // are made here rather than through the formatted-output machinery.
#if defined(__SSE2__) && defined(__x86_64__)
  // All the digits at once in a vector register: the value's bytes, the
  // highest first, each split into its two nibbles, every nibble then made
  // a digit or a letter.
  uint64_t ordered = __builtin_bswap64 (count == 16 ? value : value << 32);
  __m128i bytes = _mm_cvtsi64_si128 (static_cast<long long> (ordered));
  __m128i nibble = _mm_set1_epi8 (0x0f);
  // The shift works on 16-bit lanes, so bits from the neighbouring byte slip in and the mask
  // removes them. Interleaving puts each high nibble before its low one.
  __m128i nibbles = _mm_unpacklo_epi8 (_mm_and_si128 (_mm_srli_epi16 (bytes, 4), nibble), _mm_and_si128 (bytes, nibble));
  __m128i letters = _mm_and_si128 (_mm_cmpgt_epi8 (nibbles, _mm_set1_epi8 (9)), _mm_set1_epi8 ('a' - '0' - 10));
  __m128i digits = _mm_add_epi8 (_mm_add_epi8 (nibbles, _mm_set1_epi8 ('0')), letters);
  if (count == 16)
    _mm_storeu_si128 (reinterpret_cast<__m128i *> (buffer), digits);
  else
    _mm_storel_epi64 (reinterpret_cast<__m128i *> (buffer), digits);
  return count;
#else
  uint64_t low = eight_hex_digits (static_cast<uint32_t> (value));
  if (count == 16)
    {
      uint64_t high = eight_hex_digits (static_cast<uint32_t> (value >> 32));
      memcpy (buffer, &high, 8);
      buffer += 8;
    }
  memcpy (buffer, &low, 8);
  return count;
#endif
}

size_t
_oxel_vma_hex_digits (oxel *file, char *buffer, oxel_vma value)
{
  return _oxel_hex_digits (buffer, value, _oxel_vma_digit_count (file));
}

// BUFFER needs room for the terminator: 9 bytes for a 32-bit file, 17 for a 64-bit one.
void
oxel_vma_hex_sprint (oxel *file, char *buffer, oxel_vma value)
{
  buffer[_oxel_vma_hex_digits (file, buffer, value)] = '\0';
}

void
oxel_vma_hex_fprint (oxel *file, FILE *stream, oxel_vma value)
{
  // Sixteen bytes suffice because fwrite takes a length and no terminator is stored.
  char buffer[16];
  fwrite (buffer, 1, _oxel_vma_hex_digits (file, buffer, value), stream);
}

// Follows strtoull: without digits the result is 0 and *END equals TEXT; on overflow it is the
// largest value with errno set to ERANGE. The library's error state is not touched.
oxel_vma
oxel_parse_vma (const char *text, const char **end, int base)
{
  char *stop;
  oxel_vma value = strtoull (text, &stop, base);
  if (end != nullptr)
    *end = stop;
  return value;
}

unsigned
oxel_read_gp_size (oxel *file)
{
  if (file->vector != nullptr && file->format == OXEL_KIND_OBJECT)
    return file->vector->gp_size (file);
  return 0;
}

// Silently does nothing unless FILE has a vector and is an object, the same condition under which
// the value can be read back.
void
oxel_store_gp_size (oxel *file, unsigned value)
{
  if (file->vector != nullptr && file->format == OXEL_KIND_OBJECT)
    file->vector->set_gp_size (file, value);
}

oxel_vma
_oxel_read_gp_value (oxel *file)
{
  if (file != nullptr && file->vector != nullptr && file->format == OXEL_KIND_OBJECT)
    return file->vector->gp_value (file);
  return 0;
}

void
_oxel_set_gp_value (oxel *file, oxel_vma value)
{
  // Reading tolerates a null file and yields 0, but setting on one aborts.
  if (file == nullptr)
    OXEL_ABORT ();
  if (file->vector != nullptr && file->format == OXEL_KIND_OBJECT)
    file->vector->set_gp_value (file, value);
}

bool
oxel_record_phdr (oxel *file, unsigned long type, bool flags_valid, flagword flags, bool address_valid,
                  oxel_vma physical_address, bool includes_file_header, bool includes_program_headers,
                  unsigned int count, asection **sections)
{
  return file->vector->record_phdr (file, type, flags_valid, flags, address_valid, physical_address,
                                    includes_file_header, includes_program_headers, count, sections);
}

bool
oxel_use_alternate_machine_code (oxel *file, int choice)
{
  if (file->vector == nullptr)
    return false;
  return file->vector->use_alternate_machine_code (file, choice);
}

// Returns 0 when no target is found for NAME, so callers must check before dividing or aligning by
// it.
oxel_size_type
oxel_target_max_page_size (const char *name)
{
  const oxel_format_vector *vector = _oxel_find_target (name);
  return vector != nullptr ? vector->max_page_size (vector) : 0;
}

oxel_size_type
oxel_target_common_page_size (const char *name)
{
  const oxel_format_vector *vector = _oxel_find_target (name);
  return vector != nullptr ? vector->common_page_size (vector) : 0;
}

asymbol *
oxel_group_key_symbol (asection *group, asymbol **symbols)
{
  if (group->owner == nullptr || group->owner->vector == nullptr || symbols == nullptr)
    return nullptr;
  return group->owner->vector->group_key_symbol (group, symbols);
}

oxel_byte *
oxel_relocated_section_contents (oxel *output, oxel_link_info *info, oxel_link_order *order, oxel_byte *buffer,
                                 bool relocatable, asymbol **symbols)
{
  // An input section is relocated by its own file's format, which may differ from the output's;
  // other link orders, or a section without an owner, use the output's vector.
  oxel *owner = output;
  if (order->kind == LINK_ORDER_INPUT_SECTION && order->u.input_section != nullptr
      && order->u.input_section->owner != nullptr)
    owner = order->u.input_section->owner;
  return owner->vector->relocated_contents (output, info, order, buffer, relocatable, symbols);
}
