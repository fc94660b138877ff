// The open-file cache: host streams of open files are kept in a ring in use
// order, and the least recently used ones are closed (and later reopened by
// name at their remembered position) so that the process stays within its
// descriptor limit.
//
// Threads: the ring, the open count and the opening, closing and reopening
// of streams are guarded by the cache lock (taken together with the library
// lock). A read of a regular file opened for reading only holds it just
// long enough to find the file's stream (reopening it when the cache had
// closed it) and to mark the stream in use; the system call runs outside
// it, on the descriptor at the file's own offset, and the shared blocks of
// file bytes have a lock of their own that no system call runs under. So
// several threads may read distinct files at once. What a caller must guarantee: no two threads use one file record at
// the same time, counting the record that a read reaches: an archive
// member reads through the record of its archive, so the members of one
// archive belong to one thread at a time. A record's position and its
// other fields are not guarded.
#include "oxel-internal.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xmem.h"

namespace
{
// The most recently used record; its lru_newer is the least recently used.
oxel *ring_head;
unsigned open_count;
unsigned limit;

constexpr size_t read_piece = 0x800000;

// Writers write many small pieces (an archive writes a header and a member
// of a few kilobytes at a time): with the host's page-sized buffer each
// page becomes a system call of its own, which for a large output costs
// more than all the rest of the work.
constexpr size_t output_buffer_size = size_t (64) << 10;

std::mutex cache_mutex;

bool
take_cache_lock ()
{
  if (!oxel_take_lock ())
    return false;
  cache_mutex.lock ();
  return true;
}

bool
drop_cache_lock ()
{
  cache_mutex.unlock ();
  return oxel_drop_lock ();
}

bool
stream_in_use (oxel *file)
{
  return std::atomic_ref<bool> (file->stream_in_use).load (std::memory_order_acquire);
}

void
compute_limit ()
{
  if (limit != 0)
    return;
  struct rlimit rl;
  long n;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    n = (long) rl.rlim_cur;
  else
    n = sysconf (_SC_OPEN_MAX);
  n /= 8;
  // Not above a thousand however many descriptors the process may have:
  // closing a host stream costs a walk over every stream still open, and a
  // copy of an archive of many thousand members closes one per member.
  limit = n < 10 ? 10 : n > 1024 ? 1024 : (unsigned) n;
}

void
ring_insert (oxel *file)
{
  if (ring_head == nullptr)
    file->lru_newer = file->lru_older = file;
  else
    {
      oxel *oldest = ring_head->lru_newer;
      file->lru_older = ring_head;
      file->lru_newer = oldest;
      ring_head->lru_newer = file;
      oldest->lru_older = file;
    }
  ring_head = file;
}

void
ring_remove (oxel *file)
{
  if (file->lru_newer == nullptr)
    return;
  if (file->lru_newer == file)
    ring_head = nullptr;
  else
    {
      file->lru_newer->lru_older = file->lru_older;
      file->lru_older->lru_newer = file->lru_newer;
      if (ring_head == file)
        ring_head = file->lru_older;
    }
  file->lru_newer = file->lru_older = nullptr;
}

void
ring_touch (oxel *file)
{
  if (ring_head != file)
    {
      ring_remove (file);
      ring_insert (file);
    }
}

bool write_pending (oxel *file, FILE *stream);

// Closes the stream of FILE, after writing what FILE has pending, and takes
// it out of the ring.
bool
close_stream (oxel *file)
{
  auto *stream = static_cast<FILE *> (file->stream);
  bool ok = write_pending (file, stream);
  if (fclose (stream) != 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      ok = false;
    }
  ring_remove (file);
  file->stream = nullptr;
  if (open_count == 0)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  else
    open_count--;
  file->flags |= OXEL_CLOSED_BY_CACHE;
  return ok;
}

bool
close_lru ()
{
  if (ring_head == nullptr)
    return true;
  oxel *file = ring_head->lru_newer;
  // A stream another thread reads through right now stays open, and so
  // does one with writes pending: a failure to write them belongs to the
  // thread writing the file.
  while (!file->cacheable || stream_in_use (file) || file->pending_length != 0)
    {
      if (file == ring_head)
        return true;
      file = file->lru_newer;
    }
  // Block reads and writes by position never move a file's stream: the
  // position kept by the dispatcher is the one to reopen at.
  off_t position = file->read_by_blocks || file->write_by_position ? -1 : ftello (static_cast<FILE *> (file->stream));
  if (position >= 0)
    file->position = (uint64_t) position;
  return close_stream (file);
}

FILE *stream_for (oxel *file, int flags);

// Reads of a regular file opened for reading only go through a few blocks
// of file bytes that the process keeps for all its files, read with one
// pread each: probing a file and walking an archive's members then seek and
// read without system calls, and a sequential walk reads the file the way a
// plain copy does, through a buffer that stays in the cache. (Mapping the
// file instead costs a page-fault trap per page touched, which on some
// hosts is many times the copy.) Reads of a block or more go straight to
// the caller's buffer.
//
// The block table has a lock of its own, held to find a block; a block is
// copied from outside it, held by a count of its readers that keeps it from
// being refilled meanwhile (a copy into memory the caller has not touched
// yet takes page faults, which under the lock would stall every other
// reader), and filled outside it, marked so that no other thread
// takes it meanwhile.
constexpr size_t block_size = size_t (16) << 10;
constexpr int block_count = 16;

struct read_block
{
  uint64_t key;
  bool used;
  bool filling;          // being read into by the thread that took it
  std::atomic<int> readers;  // copying from it outside the lock
  uint64_t start;
  size_t length;
  uint64_t last_use;
  oxel_byte *bytes;
};

std::mutex block_mutex;
read_block blocks[block_count];
uint64_t use_clock;
bool block_memory_failed;
// The keys block reads start with; under the cache lock.
uint64_t last_block_key;
// The block the thread's last read used: the small reads of probing and of
// walking an archive mostly stay in one block, and finding it among all of
// them for each read would cost more than the read itself.
thread_local read_block *last_block;

// The memory of every block, one large page where the system gives them:
// taken once, on the first read, and kept for the life of the process. The
// block lock is held.
bool
have_block_memory ()
{
  if (blocks[0].bytes != nullptr)
    return true;
  if (block_memory_failed)
    return false;
  auto *memory = static_cast<oxel_byte *> (xmem_map_aligned_block (block_size * block_count));
  if (memory == nullptr)
    {
      block_memory_failed = true;
      return false;
    }
  for (int i = 0; i < block_count; i++)
    blocks[i].bytes = memory + i * block_size;
  return true;
}

// Reads up to COUNT bytes at OFFSET of descriptor FD into BUFFER, as many as
// the file gives; -1 when it can't be read.
file_ptr
read_at (int fd, uint64_t offset, void *buffer, size_t count)
{
  size_t done = 0;
  while (done < count)
    {
      ssize_t n = pread (fd, static_cast<char *> (buffer) + done, count - done, (off_t) (offset + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          return -1;
        }
      if (n == 0)
        break;
      done += (size_t) n;
    }
  return (file_ptr) done;
}

// Writes COUNT bytes of BUFFER at OFFSET of descriptor FD: 0, or the error
// number of the write that failed. The thread's error state is left alone.
int
write_all (int fd, uint64_t offset, const void *buffer, size_t count)
{
  size_t done = 0;
  while (done < count)
    {
      ssize_t n = pwrite (fd, static_cast<const char *> (buffer) + done, count - done, (off_t) (offset + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return errno != 0 ? errno : EIO;
      if (n == 0)
        return ENOSPC;
      done += (size_t) n;
    }
  return 0;
}

// Writes COUNT bytes of BUFFER at OFFSET of descriptor FD; false (with the
// error set) when not all of them could be written.
bool
write_at (int fd, uint64_t offset, const void *buffer, size_t count)
{
  int error = write_all (fd, offset, buffer, count);
  if (error == 0)
    return true;
  errno = error;
  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  return false;
}

// Writes the gathered writes of FILE, whose stream is STREAM. They are
// dropped either way, as a stream's buffer is when writing it fails.
bool
write_pending (oxel *file, FILE *stream)
{
  if (file->pending_length == 0)
    return true;
  size_t length = file->pending_length;
  file->pending_length = 0;
  return write_at (fileno (stream), file->pending_offset, file->output_buffer, length);
}

// Writes COUNT bytes of BUFFER at FILE's position: gathered after the
// pending writes when it follows them and fits, else after writing those
// (a write of a buffer's size or more goes straight to the file). A seek
// past the end followed by a write leaves a hole that reads as zeros, as
// with a stream. The cache lock is held.
file_ptr
positioned_write (oxel *file, FILE *stream, const void *buffer, file_ptr count)
{
  uint64_t position = file->position;
  if (position > (uint64_t) INT64_MAX - (uint64_t) count)
    {
      errno = EFBIG;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return -1;
    }
  if (count == 0)
    return 0;
  size_t n = (size_t) count;
  if (file->pending_length != 0
      && (position != file->pending_offset + file->pending_length
          || n > output_buffer_size - file->pending_length)
      && !write_pending (file, stream))
    return -1;
  if (n < output_buffer_size && file->output_buffer == nullptr)
    file->output_buffer = malloc (output_buffer_size);
  if (n >= output_buffer_size || file->output_buffer == nullptr)
    return write_at (fileno (stream), position, buffer, n) ? count : -1;
  if (file->pending_length == 0)
    file->pending_offset = position;
  memcpy (static_cast<char *> (file->output_buffer) + file->pending_length, buffer, n);
  file->pending_length += n;
  return count;
}

// Reads up to COUNT bytes of FILE at its position, after what it has
// pending; the cache lock is held.
file_ptr
positioned_read (oxel *file, FILE *stream, void *buffer, file_ptr count)
{
  if (!write_pending (file, stream))
    return -1;
  file_ptr done = read_at (fileno (stream), file->position, buffer, (size_t) count);
  if (done >= 0 && done < count)
    oxel_set_error (OXEL_ERROR_SHORT_FILE);
  return done;
}

// The descriptor of FILE's stream for one read outside the cache lock:
// found under the lock on first need (the stream reopened when the cache
// had closed it) and marked in use until the read is done.
struct stream_claim
{
  oxel *file;
  int fd = -1;
  bool failed = false;

  explicit stream_claim (oxel *f) : file (f) {}
  stream_claim (const stream_claim &) = delete;
  stream_claim &operator= (const stream_claim &) = delete;

  ~stream_claim ()
  {
    if (fd >= 0)
      std::atomic_ref<bool> (file->stream_in_use).store (false, std::memory_order_release);
  }

  int get ()
  {
    if (fd >= 0 || failed)
      return fd;
    failed = true;
    if (!take_cache_lock ())
      return -1;
    FILE *stream = stream_for (file, CACHE_FLAG_NO_SEEK);
    if (stream != nullptr)
      {
        std::atomic_ref<bool> (file->stream_in_use).store (true, std::memory_order_relaxed);
        fd = fileno (stream);
        failed = false;
      }
    if (!drop_cache_lock ())
      failed = true;
    return failed ? -1 : fd;
  }
};

// The block of FILE that starts at START, when one holds it; the block lock
// is held.
read_block *
find_block (oxel *file, uint64_t start)
{
  read_block *last = last_block;
  if (last != nullptr && last->used && last->key == file->block_key && last->start == start)
    return last;
  for (read_block &block : blocks)
    if (block.used && block.key == file->block_key && block.start == start)
      return &block;
  return nullptr;
}

// The block to fill next: an unused one, else the least recently used that
// no thread is filling or copying from; null when there is none. The block
// lock is held.
read_block *
free_block ()
{
  read_block *oldest = nullptr;
  for (read_block &block : blocks)
    {
      if (block.filling || block.readers.load (std::memory_order_acquire) != 0)
        continue;
      if (!block.used)
        return &block;
      if (oldest == nullptr || block.last_use < oldest->last_use)
        oldest = &block;
    }
  return oldest;
}

// Copies up to COUNT bytes of FILE from AT (within the block starting at
// START) to BUFFER, through the block of those bytes, read now when no block
// holds them (straight into BUFFER when no block is free): the bytes
// copied, 0 at the end of the file, -1 when they can't be read.
file_ptr
read_piece_through_block (stream_claim &claim, uint64_t start, uint64_t at, char *buffer, size_t count)
{
  oxel *file = claim.file;
  std::unique_lock<std::mutex> lock (block_mutex);
  read_block *block = find_block (file, start);
  if (block == nullptr)
    {
      block = free_block ();
      if (block == nullptr)
        {
          lock.unlock ();
          int fd = claim.get ();
          return fd < 0 ? -1 : read_at (fd, at, buffer, count);
        }
      block->used = false;
      block->filling = true;
      lock.unlock ();
      uint64_t left = file->read_file_size - start;
      int fd = claim.get ();
      file_ptr n = fd < 0 ? -1 : read_at (fd, start, block->bytes, left < block_size ? (size_t) left : block_size);
      lock.lock ();
      block->filling = false;
      if (n < 0)
        return -1;
      block->key = file->block_key;
      block->used = true;
      block->start = start;
      block->length = (size_t) n;
    }
  block->last_use = ++use_clock;
  last_block = block;
  size_t within = (size_t) (at - block->start);
  if (within >= block->length)
    return 0;
  size_t piece = block->length - within;
  if (piece > count)
    piece = count;
  block->readers.fetch_add (1, std::memory_order_relaxed);
  lock.unlock ();
  memcpy (buffer, block->bytes + within, piece);
  block->readers.fetch_sub (1, std::memory_order_release);
  return (file_ptr) piece;
}

// Whether the blocks have their memory, taken on the first call.
std::atomic<bool> blocks_ready;

bool
have_blocks ()
{
  if (blocks_ready.load (std::memory_order_acquire))
    return true;
  std::lock_guard<std::mutex> lock (block_mutex);
  bool ready = have_block_memory ();
  if (ready)
    blocks_ready.store (true, std::memory_order_release);
  return ready;
}

file_ptr
read_through_blocks (oxel *file, void *buffer, file_ptr count)
{
  uint64_t position = file->position;
  uint64_t left = position < file->read_file_size ? file->read_file_size - position : 0;
  uint64_t wanted = (uint64_t) count < left ? (uint64_t) count : left;
  stream_claim claim (file);
  file_ptr done = 0;
  if (wanted >= block_size || (wanted != 0 && !have_blocks ()))
    {
      int fd = claim.get ();
      done = fd < 0 ? -1 : read_at (fd, position, buffer, (size_t) wanted);
    }
  else
    while ((uint64_t) done < wanted)
      {
        uint64_t at = position + (uint64_t) done;
        file_ptr n = read_piece_through_block (claim, at & ~(uint64_t) (block_size - 1), at,
                                               static_cast<char *> (buffer) + done, (size_t) (wanted - (uint64_t) done));
        if (n < 0)
          {
            done = -1;
            break;
          }
        if (n == 0)
          break;
        done += n;
      }
  if (done >= 0 && done < count)
    oxel_set_error (OXEL_ERROR_SHORT_FILE);
  return done;
}

// Sends the reads of a regular file opened for reading only through the
// blocks; pipes and special files keep reading through the stream.
void
start_block_reads (oxel *file, FILE *stream)
{
  if (file->read_by_blocks || file->direction != OXEL_DIRECTION_READ || (file->flags & OXEL_IN_MEMORY) != 0)
    return;
  struct stat st;
  int fd = fileno (stream);
  if (fd < 0 || fstat (fd, &st) != 0 || !S_ISREG (st.st_mode) || st.st_size <= 0)
    return;
  file->read_by_blocks = true;
  file->read_file_size = (uint64_t) st.st_size;
  file->block_key = ++last_block_key;
}

// Forgets the blocks of FILE, whose record is going away (the next reads
// by blocks of the record have another key).
void
drop_blocks (oxel *file)
{
  if (!file->read_by_blocks)
    return;
  std::lock_guard<std::mutex> lock (block_mutex);
  for (read_block &block : blocks)
    if (block.used && block.key == file->block_key)
      block.used = false;
  file->read_by_blocks = false;
  file->read_file_size = 0;
}

// Sends the writes (and reads) of a regular file opened for writing or
// update to pwrite and pread at the file's position. A descriptor that
// appends, or one a caller passed in that is not at its start, keeps
// writing through the stream.
void
start_positioned_writes (oxel *file, FILE *stream)
{
  if (file->write_by_position || (file->direction & OXEL_DIRECTION_WRITE) == 0
      || (file->flags & OXEL_IN_MEMORY) != 0)
    return;
  struct stat st;
  int fd = fileno (stream);
  if (fd < 0 || fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    return;
  int mode = fcntl (fd, F_GETFL);
  if (mode < 0 || (mode & O_APPEND) != 0 || lseek (fd, 0, SEEK_CUR) != 0)
    return;
  file->write_by_position = true;
}

bool
cache_add (oxel *file)
{
  compute_limit ();
  if (open_count >= limit && !close_lru ())
    return false;
  start_block_reads (file, static_cast<FILE *> (file->stream));
  start_positioned_writes (file, static_cast<FILE *> (file->stream));
  file->io_ops = &oxel_cache_io_ops;
  ring_insert (file);
  file->flags &= ~OXEL_CLOSED_BY_CACHE;
  open_count++;
  return true;
}

bool
release_unlocked (oxel *file)
{
  if (file->io_ops == &oxel_cache_io_ops)
    drop_blocks (file);
  if (file->io_ops != &oxel_cache_io_ops || file->stream == nullptr)
    return true;
  return close_stream (file);
}

// The stream of FILE for one operation; the cache lock is held.
FILE *
stream_for (oxel *file, int flags)
{
  if (file == ring_head && file->stream != nullptr)
    return static_cast<FILE *> (file->stream);
  return oxel_cache_lookup_worker (file, flags);
}

file_ptr
cache_read (oxel *file, void *buffer, file_ptr count)
{
  // The dispatcher keeps the position; block reads need no stream position.
  if (file->read_by_blocks)
    return read_through_blocks (file, buffer, count);
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, 0);
  file_ptr done = -1;
  if (stream != nullptr && file->write_by_position)
    done = positioned_read (file, stream, buffer, count);
  else if (stream != nullptr)
    {
      done = 0;
      auto *p = static_cast<char *> (buffer);
      while (done < count)
        {
          size_t piece = (size_t) (count - done) < read_piece ? (size_t) (count - done) : read_piece;
          size_t n = fread (p + done, 1, piece, stream);
          done += (file_ptr) n;
          if (n < piece)
            {
              oxel_set_error (ferror (stream) ? OXEL_ERROR_SYSCALL_FAILED : OXEL_ERROR_SHORT_FILE);
              break;
            }
        }
    }
  if (!drop_cache_lock ())
    return -1;
  return done;
}

file_ptr
cache_write (oxel *file, const void *buffer, file_ptr count)
{
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, 0);
  file_ptr done = -1;
  if (stream != nullptr && file->write_by_position)
    done = positioned_write (file, stream, buffer, count);
  else if (stream != nullptr)
    {
      done = (file_ptr) fwrite (buffer, 1, (size_t) count, stream);
      if (done < count && ferror (stream))
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          done = -1;
        }
    }
  if (!drop_cache_lock ())
    return -1;
  return done;
}

file_ptr
cache_tell (oxel *file)
{
  if (file->read_by_blocks || file->write_by_position)
    return (file_ptr) file->position;
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, CACHE_FLAG_NO_REOPEN);
  file_ptr position = stream != nullptr ? (file_ptr) ftello (stream) : (file_ptr) file->position;
  if (!drop_cache_lock ())
    return -1;
  return position;
}

int
cache_seek (oxel *file, file_ptr offset, int whence)
{
  // Read by blocks, the file seeks as a stream of its size does.
  if (file->read_by_blocks)
    return _oxel_seek_in_bytes (file, offset, whence, file->read_file_size);
  // Written by position, the file seeks without touching it (the end
  // counting what is pending), and may seek past its end.
  if (file->write_by_position && whence != SEEK_END)
    return _oxel_seek_in_bytes (file, offset, whence, 0);
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, whence == SEEK_CUR ? 0 : CACHE_FLAG_NO_SEEK);
  int result = -1;
  if (stream != nullptr && file->write_by_position)
    {
      struct stat st;
      bool sized = write_pending (file, stream) && fstat (fileno (stream), &st) == 0;
      if (sized)
        result = _oxel_seek_in_bytes (file, offset, whence, (uint64_t) st.st_size);
      else
        oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
    }
  else if (stream != nullptr)
    result = fseeko (stream, offset, whence);
  if (!drop_cache_lock ())
    return -1;
  return result;
}

int
cache_close (oxel *file)
{
  return oxel_cache_release_file (file) ? 0 : -1;
}

int
cache_flush (oxel *file)
{
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, CACHE_FLAG_NO_REOPEN);
  int result = 0;
  if (stream != nullptr && !write_pending (file, stream))
    result = -1;
  else if (stream != nullptr && fflush (stream) != 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      result = -1;
    }
  if (!drop_cache_lock ())
    return -1;
  return result;
}

int
cache_stat (oxel *file, struct stat *record)
{
  if (!take_cache_lock ())
    return -1;
  FILE *stream = stream_for (file, CACHE_FLAG_IGNORE_SEEK_ERROR);
  int result = -1;
  // The size counts what is pending.
  if (stream != nullptr && write_pending (file, stream))
    {
      result = fstat (fileno (stream), record);
      if (result < 0)
        oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
    }
  if (!drop_cache_lock ())
    return -1;
  return result;
}

void *
cache_bmmap (oxel *file, void *address, oxel_size_type length, int protection, int flags, file_ptr offset,
             void **mapping_start, oxel_size_type *mapping_length)
{
  if ((file->flags & OXEL_IN_MEMORY) != 0)
    OXEL_ABORT ();
  void *failed = reinterpret_cast<void *> (-1);
  if (offset < 0 || !take_cache_lock ())
    return failed;
  void *result = failed;
  FILE *stream = stream_for (file, CACHE_FLAG_IGNORE_SEEK_ERROR);
  if (stream != nullptr && write_pending (file, stream))
    {
      file_ptr page_start = offset & ~(file_ptr) _oxel_pagesize_mask;
      oxel_size_type span = (oxel_size_type) (offset - page_start) + length;
      oxel_size_type rounded = (span + _oxel_pagesize_mask) & ~(oxel_size_type) _oxel_pagesize_mask;
      void *map = rounded < span ? MAP_FAILED
                                 : mmap (address, rounded, protection, flags, fileno (stream), page_start);
      if (map == MAP_FAILED)
        oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      else
        {
          *mapping_start = map;
          *mapping_length = rounded;
          result = static_cast<char *> (map) + (offset - page_start);
        }
    }
  if (!drop_cache_lock ())
    return failed;
  return result;
}
}

bool
_oxel_take_cache_lock ()
{
  return take_cache_lock ();
}

bool
_oxel_drop_cache_lock ()
{
  return drop_cache_lock ();
}

const oxel_io_ops oxel_cache_io_ops = {
  cache_read, cache_write, cache_tell, cache_seek, cache_close, cache_flush, cache_stat, cache_bmmap,
};

bool
oxel_cache_enter_file (oxel *file)
{
  if (!take_cache_lock ())
    return false;
  if (file->stream == nullptr)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  bool ok = cache_add (file);
  if (!drop_cache_lock ())
    return false;
  return ok;
}

bool
oxel_cache_release_file (oxel *file)
{
  if (!take_cache_lock ())
    return false;
  bool ok = release_unlocked (file);
  if (!drop_cache_lock ())
    return false;
  return ok;
}

bool
oxel_cache_release_all ()
{
  if (!take_cache_lock ())
    return false;
  bool ok = true;
  while (ring_head != nullptr)
    {
      oxel *head = ring_head;
      if (!release_unlocked (head))
        ok = false;
      if (ring_head == head)
        break;
    }
  if (!drop_cache_lock ())
    return false;
  return ok;
}

bool
oxel_cache_pin_stream (oxel *file, bool pinned, bool *previous)
{
  if (!take_cache_lock ())
    return false;
  bool ok = true;
  *previous = file->stream_pinned;
  if (pinned != (bool) file->stream_pinned && file->io_ops == &oxel_cache_io_ops
      && (file->flags & OXEL_IN_MEMORY) == 0
      && (file->containing_archive == nullptr || file->containing_archive->thin_archive))
    {
      if (pinned)
        {
          if (oxel_cache_lookup_worker (file, 0) == nullptr)
            ok = false;
          else
            {
              ring_remove (file);
              file->stream_pinned = 1;
            }
        }
      else
        {
          ring_insert (file);
          file->stream_pinned = 0;
        }
    }
  if (!drop_cache_lock ())
    return false;
  return ok;
}

namespace
{
// Gives FILE's stream back to the cache as it was before it was shared.
bool
unshare_descriptor (oxel *file, bool was_pinned)
{
  if (!take_cache_lock ())
    return false;
  if (!was_pinned && file->stream_pinned)
    {
      ring_insert (file);
      file->stream_pinned = 0;
    }
  return drop_cache_lock ();
}

// Opens FILE's descriptor to writes from any thread. FILE must be a file of
// its own written by position; its stream is then kept out of the ring, so
// that the cache does not close it for another file's sake, and with FLUSH
// what the file has gathered is written first. *FD is the descriptor, or -1
// when FILE cannot share it; false when the cache's lock or the gathered
// write failed (no descriptor is left shared then).
bool
share_descriptor (oxel *file, bool flush, int *fd, bool *was_pinned)
{
  *fd = -1;
  *was_pinned = file->stream_pinned;
  if (file->io_ops != &oxel_cache_io_ops || !file->write_by_position || file->range_writes
      || file->containing_archive != nullptr || (file->flags & OXEL_IN_MEMORY) != 0)
    return true;
  if (!take_cache_lock ())
    return false;
  FILE *stream = stream_for (file, 0);
  bool ok = stream != nullptr && (!flush || write_pending (file, stream));
  if (ok)
    {
      if (!file->stream_pinned)
        {
          ring_remove (file);
          file->stream_pinned = 1;
        }
      *fd = fileno (stream);
    }
  if (!drop_cache_lock ())
    {
      if (*fd >= 0)
        (void) unshare_descriptor (file, *was_pinned);
      *fd = -1;
      return false;
    }
  return ok;
}
}

oxel_shared_writes
_oxel_cache_share_writes (oxel *file)
{
  oxel_shared_writes sharing;
  // Nothing is written here: what the file gathered stays its own thread's
  // to write (and to report).
  if (!share_descriptor (file, false, &sharing.fd, &sharing.was_pinned))
    sharing.fd = -1;
  return sharing;
}

void
_oxel_cache_end_shared_writes (oxel *file, const oxel_shared_writes &sharing)
{
  if (sharing.fd >= 0)
    (void) unshare_descriptor (file, sharing.was_pinned);
}

bool
_oxel_write_shared (const oxel_shared_writes &sharing, uint64_t offset, const void *buffer, size_t count)
{
  return sharing.fd >= 0 && offset <= (uint64_t) INT64_MAX && count <= (uint64_t) INT64_MAX - offset
         && write_all (sharing.fd, offset, buffer, count) == 0;
}

bool
oxel_file_start_range_writes (oxel *file, bool *started)
{
  *started = false;
  int fd;
  bool was_pinned;
  bool ok = share_descriptor (file, true, &fd, &was_pinned);
  if (fd >= 0)
    {
      file->range_pinned_before = was_pinned;
      file->range_fd = fd;
      file->range_errno = 0;
      file->range_writes = true;
      *started = true;
    }
  return ok;
}

bool
oxel_file_write_range (oxel *file, const void *buffer, oxel_size_type size, uint64_t offset)
{
  if (!file->range_writes)
    {
      errno = EBADF;
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  std::atomic_ref<int> failure (file->range_errno);
  int error = 0;
  if (offset > (uint64_t) INT64_MAX || size > (uint64_t) INT64_MAX - offset)
    error = EFBIG;
  else if (size != 0)
    error = write_all (file->range_fd, offset, buffer, (size_t) size);
  if (error == 0)
    return true;
  int none = 0;
  failure.compare_exchange_strong (none, error, std::memory_order_relaxed);
  errno = error;
  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  return false;
}

bool
oxel_file_end_range_writes (oxel *file)
{
  if (!file->range_writes)
    return true;
  int error = std::atomic_ref<int> (file->range_errno).load (std::memory_order_acquire);
  bool ok = unshare_descriptor (file, file->range_pinned_before);
  file->range_writes = false;
  file->range_fd = -1;
  file->range_errno = 0;
  if (error != 0)
    {
      errno = error;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return false;
    }
  return ok;
}

FILE *
_oxel_open_host_file_unlocked (oxel *file)
{
  // Set once: a reopening thread leaves the record's bit fields alone
  // while other threads read them.
  if (!file->cacheable)
    file->cacheable = 1;
  compute_limit ();
  if (open_count >= limit && !close_lru ())
    return nullptr;
  FILE *stream;
  if ((file->direction & OXEL_DIRECTION_WRITE) == 0)
    stream = oxel_fopen_cloexec (file->filename, "r");
  else if (file->opened_before)
    {
      stream = oxel_fopen_cloexec (file->filename, "r+");
      if (stream == nullptr)
        stream = oxel_fopen_cloexec (file->filename, "w+");
    }
  else
    {
      // Writing over a non-empty file replaces it rather than rewriting
      // its contents, so other names (hard links) of the old file keep it.
      struct stat st;
      bool exists = stat (file->filename, &st) == 0;
      if (exists && st.st_size != 0)
        remove_if_regular_file (file->filename);
      // An empty regular file (a temporary made for this output) is written
      // in place without truncating it: a truncation, even to the size the
      // file has, makes ext4 push the whole file out to the disk when it is
      // closed, on the writer's thread.
      stream = nullptr;
      if (exists && st.st_size == 0 && S_ISREG (st.st_mode))
        stream = oxel_fopen_cloexec (file->filename, "r+");
      if (stream == nullptr)
        stream = oxel_fopen_cloexec (file->filename, "w+");
      file->opened_before = 1;
    }
  if (stream == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  file->stream = stream;
  if (!cache_add (file))
    {
      fclose (stream);
      file->stream = nullptr;
      return nullptr;
    }
  _oxel_buffer_output_stream (file);
  return stream;
}

// Set before the stream's first use; the buffer is kept for the streams the
// cache reopens for the same file. A file written by position gathers its
// writes in it itself.
void
_oxel_buffer_output_stream (oxel *file)
{
  if (file->direction != OXEL_DIRECTION_WRITE || file->stream == nullptr || file->write_by_position)
    return;
  if (file->output_buffer == nullptr)
    file->output_buffer = malloc (output_buffer_size);
  if (file->output_buffer != nullptr)
    (void) setvbuf (static_cast<FILE *> (file->stream), static_cast<char *> (file->output_buffer), _IOFBF,
                    output_buffer_size);
}

FILE *
oxel_open_host_file (oxel *file)
{
  if (!take_cache_lock ())
    return nullptr;
  FILE *stream = _oxel_open_host_file_unlocked (file);
  if (!drop_cache_lock ())
    return nullptr;
  return stream;
}

FILE *
oxel_cache_lookup_worker (oxel *file, int flags)
{
  if ((file->flags & OXEL_IN_MEMORY) != 0
      || (file->containing_archive != nullptr && !file->containing_archive->thin_archive))
    OXEL_ABORT ();
  if (file->stream_pinned)
    {
      if (file->stream == nullptr)
        OXEL_ABORT ();
      return static_cast<FILE *> (file->stream);
    }
  if (file->stream != nullptr)
    {
      ring_touch (file);
      return static_cast<FILE *> (file->stream);
    }
  if ((flags & CACHE_FLAG_NO_REOPEN) != 0)
    return nullptr;
  // A file written by position never uses its stream's position.
  FILE *stream = _oxel_open_host_file_unlocked (file);
  if (stream != nullptr && (flags & CACHE_FLAG_NO_SEEK) == 0 && !file->write_by_position
      && fseeko (stream, (off_t) file->position, SEEK_SET) != 0)
    {
      if ((flags & CACHE_FLAG_IGNORE_SEEK_ERROR) == 0)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          stream = nullptr;
        }
    }
  if (stream == nullptr)
    {
      _oxel_report_error ("reopening %pB: %s", file, oxel_error_text (oxel_last_error ()));
      return nullptr;
    }
  return stream;
}

unsigned
oxel_cache_open_count ()
{
  return open_count;
}

unsigned
oxel_cache_limit ()
{
  compute_limit ();
  return limit;
}
