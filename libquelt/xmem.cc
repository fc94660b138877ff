#include "xmem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char *program_name = "";
void (*exit_hook) () = nullptr;

struct xquit_hook_block
{
  xquit_hook_block *next;
  int count;
  void (*hooks[32]) ();
};

xquit_hook_block first_block;
xquit_hook_block *newest_block = &first_block;

// Large enough for the fallback text of any int.
char error_text_buffer[48];
}

namespace
{
// A block to give back: SIZE bytes to unmap, or (SIZE 0) one to free.
struct release_job
{
  void *block;
  size_t size;
};

void
release (const release_job &job)
{
  if (job.size == 0)
    free (job.block);
  else
    munmap (job.block, job.size);
}

// The whole pages of ALIGNMENT bytes inside SIZE bytes at BLOCK, as [*START, *END).
bool
whole_pages (void *block, size_t size, uintptr_t alignment, uintptr_t *start, uintptr_t *end)
{
  *start = ((uintptr_t) block + alignment - 1) & ~(alignment - 1);
  *end = ((uintptr_t) block + size) & ~(alignment - 1);
  return *end > *start;
}
}

void
xmem_advise_large_pages (void *block, size_t size)
{
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t large = uintptr_t (2) << 20;
  uintptr_t start, end;
  if (block != nullptr && size >= 2 * large && whole_pages (block, size, large, &start, &end))
    madvise (reinterpret_cast<void *> (start), end - start, MADV_HUGEPAGE);
#else
  (void) block;
  (void) size;
#endif
}

void *
xmem_alloc_large_pages (size_t size)
{
  constexpr size_t large = size_t (2) << 20;
  if (size < large)
    return malloc (size);
  if (size > SIZE_MAX - large)
    return nullptr;
  size_t whole = (size + large - 1) & ~(large - 1);
  void *block = nullptr;
  if (posix_memalign (&block, large, whole) != 0)
    return nullptr;
#ifdef MADV_HUGEPAGE
  madvise (block, whole, MADV_HUGEPAGE);
#endif
  return block;
}

#ifdef MADV_POPULATE_WRITE
namespace
{
constexpr uintptr_t large_page = uintptr_t (2) << 20;

// Faults in the small pages of [START, END) for writing, up to the first
// large-page boundary after START; the end of the piece, or 0 when the
// range is gone. The request holds the process's address-space lock while
// it clears pages, and another thread's mmap, brk or madvise waits for the
// lock meanwhile: a long block is asked for in pieces that each take about
// one large page's clearing.
uintptr_t
fault_in_piece (uintptr_t start, uintptr_t end)
{
  uintptr_t stop = std::min (end, (start + large_page) & ~(large_page - 1));
  if (madvise (reinterpret_cast<void *> (start), stop - start, MADV_POPULATE_WRITE) != 0)
    return 0;
  return stop;
}

// The same done by touching each small page, for memory that stays mapped
// while this runs. A trap on a page takes only its own mapping's lock in the
// system (on kernels that have such locks), where the request above takes
// the whole address space's: another thread's mmap, brk or madvise then
// need not wait, for as long as the system takes to clear a large page,
// behind the faulting in of a block that is not theirs. Each touch is an
// atomic or of zero, a write that changes nothing even while another thread
// writes the same byte.
uintptr_t
touch_piece (uintptr_t start, uintptr_t end)
{
  uintptr_t stop = std::min (end, (start + large_page) & ~(large_page - 1));
  uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
  for (uintptr_t at = start; at < stop; at += page)
    __atomic_fetch_or (reinterpret_cast<unsigned char *> (at), (unsigned char) 0, __ATOMIC_RELAXED);
  return stop;
}

// Faults in the whole small pages of SIZE bytes at BLOCK for writing.
void
fault_in (void *block, size_t size)
{
  uintptr_t start, end;
  if (!whole_pages (block, size, (uintptr_t) sysconf (_SC_PAGESIZE), &start, &end))
    return;
  while (start != 0 && start < end)
    start = fault_in_piece (start, end);
}

// Whether BLOCK is big enough for its pages to be faulted in at once
// (smaller ones just take their traps); advises large pages when it is.
bool
advised_for_faulting (void *block, size_t size)
{
  if (block == nullptr || size < XMEM_PREFAULT_MIN)
    return false;
  xmem_advise_large_pages (block, size);
  return true;
}
}
#endif

void
xmem_prefault_for_writing (void *block, size_t size)
{
#ifdef MADV_POPULATE_WRITE
  if (advised_for_faulting (block, size))
    fault_in (block, size);
#else
  (void) block;
  (void) size;
#endif
}

#ifdef MADV_POPULATE_WRITE
namespace
{
// Blocks waiting for their pages to be faulted in by the helper thread. The
// state is never destroyed: the helper may be waiting when the process
// exits. Faulting pages in never changes what they hold, so a block freed
// (or even reused) before its turn comes is harmless to the request; a
// block faulted in by touching is cancelled before it is freed.
constexpr unsigned prefault_queue_size = 16;

// The whole small pages [START, END) left to fault in; TOUCHED for a block
// whose pages are faulted in by touching them. ORIGIN is the block's
// address for one that may be freed, whose job is cancelled first; null
// for the others.
struct prefault_job
{
  uintptr_t start;
  uintptr_t end;
  bool touched;
  void *origin;
};

constexpr unsigned release_queue_size = 32;

struct prefaulter
{
  std::mutex lock;
  std::condition_variable work;
  prefault_job jobs[prefault_queue_size];
  unsigned head = 0;
  unsigned count = 0;
  unsigned holds = 0;
  // The block whose piece the helper is faulting in now, if it may be
  // freed; a cancel waits on PIECE_DONE until the helper is past it.
  void *busy_origin = nullptr;
  std::condition_variable piece_done;
  release_job releases[release_queue_size];
  unsigned release_count = 0;
  bool started = false;
  bool failed = false;
};

prefaulter &
the_prefaulter ()
{
  static prefaulter *state = new prefaulter;
  return *state;
}

void
run_prefault_jobs (prefaulter *p)
{
  std::unique_lock<std::mutex> hold (p->lock);
  while (true)
    {
      // A piece at a time, so that a hold stops the faulting in soon. A
      // block faulted in by touching takes no lock a hold keeps free.
      // Memory to give back goes first, whatever the holds: until it is
      // gone it counts against the process.
      p->work.wait (hold, [p] {
        return p->release_count > 0 || (p->count > 0 && (p->holds == 0 || p->jobs[p->head].touched));
      });
      if (p->release_count > 0)
        {
          release_job job = p->releases[--p->release_count];
          hold.unlock ();
          release (job);
          hold.lock ();
          continue;
        }
      prefault_job &job = p->jobs[p->head];
      uintptr_t start = job.start;
      uintptr_t end = job.end;
      bool touched = job.touched;
      uintptr_t stop = end;
      if (start < end)
        {
          p->busy_origin = job.origin;
          hold.unlock ();
          stop = touched ? touch_piece (start, end) : fault_in_piece (start, end);
          hold.lock ();
          if (p->busy_origin != nullptr)
            {
              p->busy_origin = nullptr;
              p->piece_done.notify_all ();
            }
        }
      // A cancel meanwhile emptied the job.
      if (p->jobs[p->head].start >= p->jobs[p->head].end)
        stop = end;
      if (stop == 0 || stop == end)
        {
          p->head = (p->head + 1) % prefault_queue_size;
          p->count--;
        }
      else
        p->jobs[p->head].start = stop;
    }
}
}
#endif

#ifdef MADV_POPULATE_WRITE
namespace
{
// The thread checker cannot know that an atomic or of zero beside a plain
// write is harmless: its builds fault the kept blocks in as the others.
#if defined(__SANITIZE_THREAD__)
constexpr bool touching_allowed = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool touching_allowed = false;
#else
constexpr bool touching_allowed = true;
#endif
#else
constexpr bool touching_allowed = true;
#endif

// Whether the helper runs, started now if need be; P's lock is held.
bool
helper_running (prefaulter &p)
{
  if (!p.started)
    {
      p.started = true;
      try
        {
          std::thread (run_prefault_jobs, &p).detach ();
        }
      catch (...)
        {
          p.failed = true;
        }
    }
  return !p.failed;
}

// Set once a block that may be freed has been queued: until then a cancel
// has nothing to look for.
std::atomic<bool> cancellable_queued {false};

void
queue_prefault (void *block, size_t size, bool touched, bool cancellable)
{
  // Advised here rather than by the helper, so that the caller's own first
  // touches already get large pages.
  if (!advised_for_faulting (block, size))
    return;
  prefaulter &p = the_prefaulter ();
  std::lock_guard<std::mutex> hold (p.lock);
  if (p.failed || p.count == prefault_queue_size || !helper_running (p))
    return;
  uintptr_t start, end;
  if (!whole_pages (block, size, (uintptr_t) sysconf (_SC_PAGESIZE), &start, &end))
    return;
  p.jobs[(p.head + p.count) % prefault_queue_size] = {start, end, touched && touching_allowed,
                                                       cancellable ? block : nullptr};
  p.count++;
  if (cancellable)
    cancellable_queued.store (true, std::memory_order_relaxed);
  p.work.notify_one ();
}
}
#else
namespace
{
// Without the request there is no helper to hand blocks to: their pages
// are faulted in by their first use.
void
queue_prefault (void *, size_t, bool, bool)
{
}
}
#endif

void
xmem_prefault_in_background (void *block, size_t size)
{
  queue_prefault (block, size, false, false);
}

void
xmem_prefault_kept_in_background (void *block, size_t size)
{
  queue_prefault (block, size, true, false);
}

void
xmem_prefault_touched_in_background (void *block, size_t size)
{
  queue_prefault (block, size, true, true);
}

void
xmem_touch_pages (void *block, size_t size)
{
#ifdef MADV_POPULATE_WRITE
  uintptr_t start, end;
  if (!touching_allowed || !whole_pages (block, size, (uintptr_t) sysconf (_SC_PAGESIZE), &start, &end))
    return;
  while (start < end)
    start = touch_piece (start, end);
#else
  (void) block;
  (void) size;
#endif
}

void
xmem_cancel_prefault (void *block)
{
#ifdef MADV_POPULATE_WRITE
  if (block == nullptr || !cancellable_queued.load (std::memory_order_relaxed))
    return;
  prefaulter &p = the_prefaulter ();
  std::unique_lock<std::mutex> hold (p.lock);
  for (unsigned i = 0; i < p.count; i++)
    {
      prefault_job &job = p.jobs[(p.head + i) % prefault_queue_size];
      if (job.origin == block)
        job.start = job.end;
    }
  p.piece_done.wait (hold, [&p, block] { return p.busy_origin != block; });
#else
  (void) block;
#endif
}

namespace
{
// Gives JOB's block back on the helper thread, or here when the helper has
// many waiting already or cannot run.
void
release_in_background (const release_job &job)
{
#ifdef MADV_POPULATE_WRITE
  {
    prefaulter &p = the_prefaulter ();
    std::lock_guard<std::mutex> hold (p.lock);
    if (p.release_count < release_queue_size && helper_running (p))
      {
        p.releases[p.release_count++] = job;
        p.work.notify_one ();
        return;
      }
  }
#endif
  release (job);
}
}

void
xmem_unmap_in_background (void *block, size_t size)
{
  xmem_cancel_prefault (block);
  if (block != nullptr && size != 0)
    release_in_background ({block, size});
}

void
xmem_free_in_background (void *block, size_t size)
{
  xmem_cancel_prefault (block);
  if (size < (size_t (1) << 20))
    free (block);
  else
    release_in_background ({block, 0});
}

void
xmem_hold_prefaults (bool hold)
{
#ifdef MADV_POPULATE_WRITE
  prefaulter &p = the_prefaulter ();
  std::lock_guard<std::mutex> lock (p.lock);
  if (hold)
    p.holds++;
  else if (p.holds > 0 && --p.holds == 0)
    p.work.notify_one ();
#else
  (void) hold;
#endif
}

void *
xmem_map_aligned_block (size_t size)
{
  // Twice the size, then the parts before and after the aligned block go
  // back.
  void *map = mmap (nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t> (map);
  uintptr_t aligned = (start + size - 1) & ~(uintptr_t (size) - 1);
  if (aligned > start)
    munmap (map, aligned - start);
  uintptr_t end = start + 2 * size;
  if (end > aligned + size)
    munmap (reinterpret_cast<void *> (aligned + size), end - (aligned + size));
#ifdef MADV_HUGEPAGE
  madvise (reinterpret_cast<void *> (aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void *> (aligned);
}

void
xmem_set_program_name (const char *name)
{
  program_name = name;
}

const char *
xmem_program_name ()
{
  return program_name;
}

void
xmem_fail (size_t size)
{
  fprintf (stderr, "\n%s%sout of memory allocating %lu bytes\n", program_name,
           *program_name ? ": " : "", (unsigned long) size);
  xquit (1);
}

void *
xmem_alloc (size_t size)
{
  if (size == 0)
    size = 1;
  void *p = malloc (size);
  if (!p)
    xmem_fail (size);
  return p;
}

void *
xmem_alloc_zeroed (size_t count, size_t size)
{
  if (count == 0 || size == 0)
    count = size = 1;
  void *p = calloc (count, size);
  if (!p)
    xmem_fail (count * size);
  return p;
}

void *
xmem_resize (void *block, size_t size)
{
  if (size == 0)
    size = 1;
  void *p = block ? realloc (block, size) : malloc (size);
  if (!p)
    xmem_fail (size);
  return p;
}

void *
xmem_dup_padded (const void *source, size_t len, size_t size)
{
  char *p = static_cast<char *> (xmem_alloc (size));
  memcpy (p, source, len);
  memset (p + len, 0, size - len);
  return p;
}

char *
xstr_dup (const char *s)
{
  size_t len = strlen (s) + 1;
  return static_cast<char *> (memcpy (xmem_alloc (len), s, len));
}

char *
xstr_dup_n (const char *s, size_t n)
{
  size_t len = strnlen (s, n);
  char *p = static_cast<char *> (xmem_alloc (len + 1));
  memcpy (p, s, len);
  p[len] = '\0';
  return p;
}

int
xstr_format_length (const char *format, va_list args)
{
  va_list ap;
  va_copy (ap, args);
  const char *p = format;
  int total = strlen (format) + 1;
  while (*p)
    {
      if (*p++ != '%')
        continue;
      while (*p && strchr ("-+ #0", *p))
        p++;
      if (*p == '*')
        {
          p++;
          total += abs (va_arg (ap, int));
        }
      else
        total += strtoul (p, const_cast<char **> (&p), 10);
      if (*p == '.')
        {
          p++;
          if (*p == '*')
            {
              p++;
              total += abs (va_arg (ap, int));
            }
          else
            total += strtoul (p, const_cast<char **> (&p), 10);
        }
      total += 30;
      int mods = 0;
      for (;; p++)
        {
          if (*p == 'h')
            continue;
          if (*p == 'l' || *p == 'L')
            mods++;
          else if (*p == 'z')
            mods = 3;
          else if (*p == 't')
            mods = 4;
          else
            break;
        }
      if (!*p)
        break;
      switch (*p)
        {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
          if (mods == 0)
            (void) va_arg (ap, int);
          else if (mods == 3)
            (void) va_arg (ap, size_t);
          else if (mods == 4)
            (void) va_arg (ap, ptrdiff_t);
          else if (mods == 1)
            (void) va_arg (ap, long);
          else
            (void) va_arg (ap, long long);
          break;
        case 'c':
          (void) va_arg (ap, int);
          break;
        case 'n': case 'p':
          (void) va_arg (ap, void *);
          break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
          if (mods == 0)
            {
              (void) va_arg (ap, double);
              total += 308;
            }
          else
            {
              (void) va_arg (ap, long double);
              total += 4932;
            }
          break;
        case 's':
          total += strlen (va_arg (ap, const char *));
          break;
        default:
          break;
        }
      p++;
    }
  va_end (ap);
  return total;
}

char *
xstr_vformat (const char *format, va_list args)
{
  int size = xstr_format_length (format, args);
  char *buf = static_cast<char *> (xmem_alloc (size));
  // Bounded by the computed size, so a format the estimate gets wrong can only
  // truncate, never overrun.
  vsnprintf (buf, size, format, args);
  return buf;
}

char *
xstr_format (const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  char *s = xstr_vformat (format, ap);
  va_end (ap);
  return s;
}

const char *
xerror_text (int errnum)
{
  const char *s = strerror (errnum);
  if (s)
    return s;
  snprintf (error_text_buffer, sizeof error_text_buffer, "undocumented error #%d", errnum);
  return error_text_buffer;
}

void
xquit (int status)
{
  if (exit_hook)
    exit_hook ();
  exit (status);
}

int
xquit_register_hook (void (*fn) ())
{
  if (!exit_hook)
    exit_hook = xquit_run_hooks;
  if (newest_block->count == 32)
    {
      auto *b = static_cast<xquit_hook_block *> (malloc (sizeof (xquit_hook_block)));
      if (!b)
        return -1;
      b->next = newest_block;
      b->count = 0;
      newest_block = b;
    }
  newest_block->hooks[newest_block->count++] = fn;
  return 0;
}

void
xquit_run_hooks ()
{
  for (xquit_hook_block *b = newest_block; b; b = b->next)
    for (int i = b->count - 1; i >= 0; i--)
      b->hooks[i] ();
}

namespace
{
int standard_output_error;

void
close_standard_output ()
{
  // Nothing written to a standard output that was never open is no error.
  bool pending = __fpending (stdout) != 0;
  bool earlier_failure = ferror (stdout) != 0;
  errno = 0;
  bool close_failure = fclose (stdout) != 0;
  int error = close_failure ? errno : standard_output_error;
  if (!earlier_failure && !(close_failure && (pending || error != EBADF)))
    return;
  if (error != 0)
    fprintf (stderr, "%s: write error: %s\n", program_name, xerror_text (error));
  else
    fprintf (stderr, "%s: write error\n", program_name);
  // The status can no longer be changed by returning: leave now, after
  // the other streams (a map file, say) have their last bytes.
  fflush (nullptr);
  _exit (1);
}
}

int
xflush_standard_output ()
{
  int result = fflush (stdout);
  if (result != 0)
    standard_output_error = errno;
  return result;
}

void
xquit_check_standard_output ()
{
  static bool registered;
  if (!registered)
    registered = atexit (close_standard_output) == 0;
}

int
remove_if_regular_file (const char *path)
{
  struct stat st;
  if (lstat (path, &st) != 0 || !(S_ISREG (st.st_mode) || S_ISLNK (st.st_mode)))
    return 1;
  return unlink (path);
}

// The C++ allocations of the programs (containers, strings, new) fail the
// way the allocation helpers do: one message and status 1, never an
// uncaught exception and an abort. The forms that promise no exception
// still answer null. The sanitizers bring allocators of their own, and
// their reports are what a checking build wants.
#ifndef XMEM_ADDRESS_CHECKED
void *
operator new (size_t size)
{
  void *block = malloc (size != 0 ? size : 1);
  if (block == nullptr)
    xmem_fail (size != 0 ? size : 1);
  return block;
}

void *
operator new (size_t size, const std::nothrow_t &) noexcept
{
  return malloc (size != 0 ? size : 1);
}

void *
operator new[] (size_t size, const std::nothrow_t &) noexcept
{
  return malloc (size != 0 ? size : 1);
}
#endif
