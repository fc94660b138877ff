// Allocation that never fails, the orderly exit with its hooks, and a few
// helpers that every program uses for messages.
#pragma once

#include <cstdarg>
#include <cstddef>

// Set in builds with the address checker, gcc's or clang's (clang 14 names
// it only through __has_feature): their allocator is left in charge, and
// memory it does not hand out is memory it cannot check or scan for leaks.
#if defined(__SANITIZE_ADDRESS__)
#define XMEM_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XMEM_ADDRESS_CHECKED 1
#endif
#endif

// Allocation: each of these either succeeds or prints the out-of-memory
// message and leaves through xquit (1). A size of 0 is treated as 1.
void *xmem_alloc (size_t size);
void *xmem_alloc_zeroed (size_t count, size_t size);
void *xmem_resize (void *block, size_t size);
void *xmem_dup_padded (const void *source, size_t len, size_t size);
char *xstr_dup (const char *s);
char *xstr_dup_n (const char *s, size_t n);

// Asks the system to back the whole large pages inside a big block of new
// memory by large pages (blocks under a few megabytes are left alone): the
// first touch of each small page costs a trap, which on some hosts is most
// of the time spent filling big tables. Only advice: nothing fails.
void xmem_advise_large_pages (void *block, size_t size);
// A block for a big table that starts and ends on large-page boundaries, so
// that all of it, its first and last pages too, can be backed by large pages
// (asked for here); blocks under a large page come from malloc as they are.
// Null when no memory is left; free releases it.
void *xmem_alloc_large_pages (size_t size);
// The same for a block of a megabyte or more (XMEM_PREFAULT_MIN) that is
// about to be written whole, whose pages are then faulted in with one
// system call instead of a trap each (kernels without the request just
// take the traps); smaller blocks are left as they are.
constexpr size_t XMEM_PREFAULT_MIN = size_t (1) << 20;
void xmem_prefault_for_writing (void *block, size_t size);
// The same done by a helper thread while the caller goes on, for a block
// that will be written from its start: the caller's writes then mostly find
// their pages ready. Only advice: the job is dropped when the helper is busy
// with many others or cannot be started.
void xmem_prefault_in_background (void *block, size_t size);
// The same for a block that stays mapped for the rest of the process (its
// pages may still be given back with madvise): the helper faults its pages
// in by touching them, without holding the address-space lock, so that the
// caller's mmap, brk or madvise never wait for it.
void xmem_prefault_kept_in_background (void *block, size_t size);
// The same for a block that may be freed or resized before the helper is
// done with it: its pages are faulted in by touching them, without the
// address-space lock, and xmem_cancel_prefault (BLOCK) must come before
// the block is freed or resized, so that the helper never touches memory
// that is gone. xmem_free_in_background and xmem_unmap_in_background
// cancel by themselves.
void xmem_prefault_touched_in_background (void *block, size_t size);
// Faults in the whole small pages of SIZE bytes at BLOCK on the caller, by
// touching them as the helper does: for threads that share out the pages
// of a block another thread is about to write, while it may be writing
// them (or the helper touching them) already. Nothing in builds that check
// threads.
void xmem_touch_pages (void *block, size_t size);
// Drops what is left of the faulting in of BLOCK queued with the call
// above, and waits for the helper to finish the piece of it that it may be
// touching; nothing for a null block or one without such a job.
void xmem_cancel_prefault (void *block);
// Holds back the helper's faulting in (HOLD true) until as many calls let
// it go (false): faulting pages in holds the process's address-space lock,
// which every mmap, brk or madvise of the caller then waits for, so a caller
// about to make several big blocks holds the helper until they are made.
// The blocks queued meanwhile wait for their turn; kept blocks, faulted in
// without the lock, are not held back.
void xmem_hold_prefaults (bool hold);

// Gives back a mapping of SIZE bytes at BLOCK (munmap), or a block of SIZE
// bytes from malloc (free), on the helper thread, soon, while the caller
// goes on: unmapping a big block clears the system's records of all its
// pages, and the caller's own mmap, brk and madvise would wait for the
// helper's faulting in meanwhile. Done at once on the caller when the
// helper cannot take it, and for a block from malloc under a megabyte
// (which the allocator keeps, or gives back cheaply). Null blocks are
// passed over. The memory counts against the process a little longer: a
// caller about to make other big blocks at once gives it back itself.
void xmem_unmap_in_background (void *block, size_t size);
void xmem_free_in_background (void *block, size_t size);

// A new block of SIZE bytes (a power of two, a multiple of the page size)
// from the system, aligned to its size so that the system can back it by
// large pages, which it is asked to do; null when no memory is left. It
// goes back with munmap.
void *xmem_map_aligned_block (size_t size);

// printf-style formatting into a new block.
char *xstr_format (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
char *xstr_vformat (const char *format, va_list args) __attribute__ ((format (printf, 1, 0)));
// An upper bound of the formatted length, terminator included.
int xstr_format_length (const char *format, va_list args);

// strerror, or "undocumented error #N" in a static buffer.
const char *xerror_text (int errnum);

// The name the out-of-memory message starts with; the pointer is kept, not copied.
void xmem_set_program_name (const char *name);
const char *xmem_program_name ();
[[noreturn]] void xmem_fail (size_t size);

// Orderly exit: runs the registered hooks, newest first, then exit (status).
[[noreturn]] void xquit (int status);
int xquit_register_hook (void (*fn) ());
void xquit_run_hooks ();
// Makes the exit check standard output: it is closed when the process ends,
// and output that could not all be written (a full disk, a closed pipe)
// prints "PROGRAM: write error: REASON" and ends the process with status 1,
// so that a failure never passes for success. Called once, early in main.
void xquit_check_standard_output ();
// fflush (stdout), remembering why it failed for that message: a failed
// flush drops what it could not write, and with it the reason.
int xflush_standard_output ();

// Removes PATH only when it is a regular file or a symbolic link: 1 when it is
// neither (or missing), else the result of unlink.
int remove_if_regular_file (const char *path);
