// The position-keeping dispatchers through which every byte of a file is
// read or written, with archive members folded into the file that holds
// them, and the stream operations of memory files and caller streams.
#include "oxel-internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

namespace
{
// Sends reads, writes, seeks and queries to the io_ops table of the outermost file that holds the
// bytes. The dispatchers first call _oxel_outermost, which climbs through plain archives and adds
// up member offsets; it stops at a thin archive, whose members are files of their own. Position
// and last_io live in the outermost file, so an archive and its members share them, and code that
// moves between members has to seek before it reads. Memory and view operations use that position
// but leave advancing it after a read or write to the dispatcher.
bool
is_member_of_plain_archive (const oxel *file)
{
  return file->containing_archive != nullptr && !file->containing_archive->thin_archive;
}

// Rounds up to a multiple of 128: 0 stays 0, 1 gives 128, 129 gives 256. The mask works because
// 128 is a power of two.
constexpr oxel_size_type round128 (oxel_size_type n)
{
  return (n + 127) & ~oxel_size_type (127);
}

// Grows a memory file to NEW_SIZE, zero-filling what is new. False (with
// the file emptied) when the buffer cannot grow.
bool
memory_grow (memory_file *mf, oxel_size_type new_size)
{
  // The allocated size is not stored but worked out from size, so whoever creates the buffer has
  // to round the same way. Growing from 100 to 120 stays within 128 bytes and just changes size;
  // growing to 130 reallocates to 256.
  oxel_size_type old_alloc = round128 (mf->size);
  oxel_size_type new_alloc = round128 (new_size);
  if (new_alloc > old_alloc || mf->buffer == nullptr)
    {
      // Asks for at least one byte, because realloc with size 0 may return null, which would be
      // taken for failure.
      auto *buffer = static_cast<oxel_byte *> (realloc (mf->buffer, new_alloc == 0 ? 1 : new_alloc));
      if (buffer == nullptr)
        {
          // A failed realloc leaves the old block allocated, so it is freed here. Size drops to 0
          // with it, so that no length remains for a null buffer.
          free (mf->buffer);
          mf->buffer = nullptr;
          mf->size = 0;
          return false;
        }
      if (mf->buffer == nullptr)
        old_alloc = 0;
      // Clears up to the rounded size, not just to new_size, so later growth inside the same block
      // exposes zeros without another memset.
      memset (buffer + old_alloc, 0, new_alloc - old_alloc);
      mf->buffer = buffer;
    }
  mf->size = new_size;
  return true;
}

file_ptr
memory_read (oxel *file, void *buffer, file_ptr count)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  return _oxel_read_from_bytes (mf->buffer, mf->size, file->position, buffer, count);
}

file_ptr
memory_write (oxel *file, const void *buffer, file_ptr count)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  oxel_size_type position = file->position;
  oxel_size_type end = position + (oxel_size_type) count;
  // Unsigned addition wraps, so an end below the start means the sum did not fit.
  if (end < position)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  // Returns 0 and not -1 when memory runs out; oxel_file_write sees the short count and sets the
  // error.
  if (end > mf->size && !memory_grow (mf, end))
    return 0;
  if (count != 0)
    memcpy (mf->buffer + position, buffer, count);
  return count;
}

file_ptr
memory_tell (oxel *file)
{
  // Memory files have no second counter: the position the dispatchers maintain is the only one.
  return (file_ptr) file->position;
}

int
memory_seek (oxel *file, file_ptr offset, int whence)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  file_ptr target;
  if (whence == SEEK_CUR)
    target = (file_ptr) file->position + offset;
  else if (whence == SEEK_END)
    target = (file_ptr) mf->size + offset;
  else
    target = offset;
  if (target < 0)
    {
      // A failed seek moves the position too: to 0 here, and to the end of the file in the last
      // case below.
      file->position = 0;
      errno = EINVAL;
      return -1;
    }
  // Success leaves position alone, because oxel_file_seek stores the new one.
  if ((oxel_size_type) target <= mf->size)
    return 0;
  // Seeking past the end of a writable file extends it at once. A seek to 300 in a 100-byte file
  // makes its size 300, zero-filled, even if nothing is written afterwards.
  if ((file->direction & OXEL_DIRECTION_WRITE) != 0)
    {
      if (!memory_grow (mf, (oxel_size_type) target))
        {
          errno = EINVAL;
          return -1;
        }
      return 0;
    }
  // oxel_file_seek turns EINVAL into the short-file error; another errno would become a
  // system-call error.
  errno = EINVAL;
  oxel_set_error (OXEL_ERROR_SHORT_FILE);
  file->position = mf->size;
  return -1;
}

int
memory_close (oxel *file)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  if (mf != nullptr)
    {
      free (mf->buffer);
      free (mf);
    }
  // Cleared so that a second close finds null and frees nothing twice.
  file->stream = nullptr;
  return 0;
}

int
memory_flush (oxel *)
{
  return 0;
}

int
memory_stat (oxel *file, struct stat *record)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  // Fields other than the size stay zero, so the modification time of a memory file reads as 0
  // unless it was set beforehand.
  memset (record, 0, sizeof *record);
  record->st_size = (off_t) mf->size;
  return 0;
}

void *
memory_mmap (oxel *, void *, oxel_size_type, int, int, file_ptr, void **, oxel_size_type *)
{
  // This is the failure value of mmap, so callers have to fall back to reading.
  return reinterpret_cast<void *> (-1);
}

// A member view reads as an archive member does: a read from past the end
// is an invalid operation, and one across the end comes back short without
// an error of its own; any position from the start may be sought.
file_ptr
view_read (oxel *file, void *buffer, file_ptr count)
{
  auto *mf = static_cast<memory_file *> (file->stream);
  // Position equal to size is allowed and reads 0 bytes; one byte further is refused. The test
  // also keeps the subtraction below from wrapping.
  if (file->position > mf->size)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  uint64_t left = mf->size - file->position;
  uint64_t n = (uint64_t) count < left ? (uint64_t) count : left;
  if (n != 0)
    memcpy (buffer, mf->buffer + file->position, n);
  return (file_ptr) n;
}

file_ptr
view_write (oxel *, const void *, file_ptr)
{
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return -1;
}

int
view_seek (oxel *file, file_ptr offset, int whence)
{
  // The size matters for SEEK_END alone, so a target past the end is accepted and the next
  // view_read reports it.
  return _oxel_seek_in_bytes (file, offset, whence, static_cast<memory_file *> (file->stream)->size);
}

// The bytes are the caller's: only the record goes.
int
view_close (oxel *file)
{
  free (file->stream);
  file->stream = nullptr;
  return 0;
}

file_ptr
caller_read (oxel *file, void *buffer, file_ptr count)
{
  auto *cs = static_cast<caller_stream *> (file->stream);
  // The callback takes an explicit offset, so the stream record keeps its own position. It
  // advances here, while the dispatcher advances file->position by the same n.
  file_ptr n = cs->pread (file, cs->stream, buffer, count, cs->position);
  if (n >= 0)
    cs->position += n;
  return n;
}

file_ptr
caller_write (oxel *, const void *, file_ptr)
{
  return -1;
}

file_ptr
caller_tell (oxel *file)
{
  return static_cast<caller_stream *> (file->stream)->position;
}

int
caller_seek (oxel *file, file_ptr offset, int whence)
{
  auto *cs = static_cast<caller_stream *> (file->stream);
  if (whence == SEEK_SET)
    cs->position = offset;
  else if (whence == SEEK_CUR)
    cs->position += offset;
  else
    return -1;
  return 0;
}

int
caller_close (oxel *file)
{
  auto *cs = static_cast<caller_stream *> (file->stream);
  int result = 0;
  // The close callback is optional. Its result is passed on, but the stream is cleared even when
  // it fails, so it is not called again.
  if (cs != nullptr && cs->close != nullptr)
    result = cs->close (file, cs->stream);
  file->stream = nullptr;
  return result;
}

int
caller_flush (oxel *)
{
  return 0;
}

int
caller_stat (oxel *file, struct stat *record)
{
  auto *cs = static_cast<caller_stream *> (file->stream);
  memset (record, 0, sizeof *record);
  // Without a callback this succeeds with a zeroed record, which oxel_file_size reports as 0.
  return cs->stat != nullptr ? cs->stat (file, cs->stream, record) : 0;
}

void *
caller_mmap (oxel *, void *, oxel_size_type, int, int, file_ptr, void **, oxel_size_type *)
{
  return reinterpret_cast<void *> (-1);
}
}

int
_oxel_seek_in_bytes (oxel *file, file_ptr offset, int whence, uint64_t size)
{
  file_ptr base = whence == SEEK_CUR ? (file_ptr) file->position : whence == SEEK_END ? (file_ptr) size : 0;
  // Arranged so that neither test overflows. With base 100, an offset of -101 is refused, and so
  // is INT64_MAX - 99.
  if (offset < -base || offset > INT64_MAX - base)
    {
      errno = EINVAL;
      return -1;
    }
  // oxel_file_seek stores the position itself for the other two modes, and setting it here for
  // SEEK_CUR would count the offset twice. For SEEK_END it asks tell, which reads this field.
  if (whence == SEEK_END)
    file->position = (uint64_t) (base + offset);
  return 0;
}

file_ptr
_oxel_read_from_bytes (const oxel_byte *bytes, uint64_t size, uint64_t position, void *buffer, file_ptr count)
{
  // With size 10, position 8 and count 5, left is 2: two bytes are copied, the short-file error is
  // set and 2 is returned.
  uint64_t left = position < size ? size - position : 0;
  uint64_t n = (uint64_t) count;
  if (n > left)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      n = left;
    }
  if (n != 0)
    memcpy (buffer, bytes + position, n);
  return (file_ptr) n;
}

// Entries are matched by position, so their order must follow the members of oxel_io_ops.
const oxel_io_ops oxel_memory_io_ops = {
  memory_read, memory_write, memory_tell, memory_seek, memory_close, memory_flush, memory_stat, memory_mmap,
};

// Shares four operations with memory files, so the stream of a view has to be a memory_file record
// as well.
const oxel_io_ops oxel_member_view_io_ops = {
  view_read, view_write, memory_tell, view_seek, view_close, memory_flush, memory_stat, memory_mmap,
};

const oxel_io_ops oxel_caller_io_ops = {
  caller_read, caller_write, caller_tell, caller_seek, caller_close, caller_flush, caller_stat, caller_mmap,
};

bool
oxel_member_extent (const oxel *member, uint64_t *offset, uint64_t *size)
{
  const oxel *archive = member->containing_archive;
  // In a nested archive member_offset counts from the inner archive, not from the outermost file,
  // so such members are refused. The outputs are written only when the result is true.
  if (archive == nullptr || archive->thin_archive || archive->containing_archive != nullptr
      || member->member_header == nullptr)
    return false;
  // A compressed member's bytes are not its contents.
  const char *header = member->member_header->raw_header;
  if (header[58] == 'Z' && header[59] == '\n')
    return false;
  *offset = member->member_offset;
  *size = member->member_header->parsed_size;
  return true;
}

oxel *
_oxel_outermost (oxel *file, uint64_t *offset)
{
  uint64_t sum = 0;
  // A member at offset 100 of an archive that itself sits at 1000 in another plain archive gives
  // 1100. A file in no archive gives itself and 0.
  while (is_member_of_plain_archive (file))
    {
      sum += file->member_offset;
      file = file->containing_archive;
    }
  *offset = sum;
  return file;
}

file_ptr
oxel_file_read (void *buffer, oxel_size_type size, oxel *file)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  // Keeps a read from running into the next member. With base 1000, member size 50 and position
  // 1040, a request for 64 bytes is cut to 10; at 1050 it reads 0, and beyond that it is refused.
  if (is_member_of_plain_archive (file) && file->member_header != nullptr)
    {
      oxel_size_type member_size = file->member_header->parsed_size;
      if (outer->position < base || outer->position - base > member_size)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return -1;
        }
      oxel_size_type left = member_size - (outer->position - base);
      if (size > left)
        size = left;
    }
  if (outer->io_ops == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  if (size > (oxel_size_type) INT64_MAX)
    size = INT64_MAX;
  // C streams need a seek or flush between writing and reading. OXEL_IO_SWITCH stops
  // oxel_file_seek from skipping this zero move as a no-op.
  if (outer->last_io == OXEL_IO_WRITE)
    {
      outer->last_io = OXEL_IO_SWITCH;
      if (oxel_file_seek (file, 0, SEEK_CUR) != 0)
        return -1;
    }
  outer->last_io = OXEL_IO_READ;
  file_ptr n = outer->io_ops->read (outer, buffer, (file_ptr) size);
  if (n != -1)
    outer->position += n;
  return n;
}

file_ptr
oxel_file_write (const void *buffer, oxel_size_type size, oxel *file)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  if (outer->io_ops == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  // Refused, where oxel_file_read just shortens the request: a short read is normal, a clipped
  // write loses data.
  if (size > (oxel_size_type) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  if (outer->last_io == OXEL_IO_READ)
    {
      outer->last_io = OXEL_IO_SWITCH;
      if (oxel_file_seek (file, 0, SEEK_CUR) != 0)
        return -1;
    }
  outer->last_io = OXEL_IO_WRITE;
  file_ptr n = outer->io_ops->write (outer, buffer, (file_ptr) size);
  if (n != -1)
    outer->position += n;
  // A short write sets the error but still returns its count, so callers have to compare the
  // result with size and not just test for -1.
  if (n >= 0 && (oxel_size_type) n < size)
    {
      errno = ENOSPC;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
    }
  return n;
}

int
oxel_file_seek (oxel *file, file_ptr offset, int whence)
{
  if (whence != SEEK_SET && whence != SEEK_CUR)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  // The stored position mirrors the stream's, so a seek to where it already stands costs nothing.
  if (outer->last_io != OXEL_IO_SWITCH)
    {
      if (whence == SEEK_CUR && offset == 0)
        return 0;
      if (whence == SEEK_SET && outer->position == base + (uint64_t) offset)
        return 0;
    }
  outer->last_io = OXEL_IO_NONE;
  if (outer->io_ops == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  // SEEK_SET counts from the start of the member and needs the base; SEEK_CUR is a distance and
  // does not.
  file_ptr target = whence == SEEK_SET ? (file_ptr) (base + (uint64_t) offset) : offset;
  int result = outer->io_ops->seek (outer, target, whence);
  if (result != 0)
    {
      oxel_set_error (errno == EINVAL ? OXEL_ERROR_SHORT_FILE : OXEL_ERROR_SYSCALL_FAILED);
      return result;
    }
  if (whence == SEEK_SET)
    outer->position = (uint64_t) target;
  else if (whence == SEEK_CUR)
    outer->position += offset;
  else
    outer->position = outer->io_ops->tell (outer);
  return 0;
}

file_ptr
oxel_file_tell (oxel *file)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  if (outer->io_ops == nullptr)
    return 0;
  file_ptr position = outer->io_ops->tell (outer);
  // Brings the stored position back in line with the stream, then returns it relative to the
  // member.
  outer->position = (uint64_t) position;
  return position - (file_ptr) base;
}

int
oxel_file_flush (oxel *file)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  if (outer->io_ops == nullptr)
    return 0;
  return outer->io_ops->flush (outer);
}

int
oxel_stat (oxel *file, struct stat *record)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  if (outer->io_ops == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  // The record is that of the outermost file, so for a member st_size is the size of the whole
  // archive.
  int result = outer->io_ops->stat (outer, record);
  if (result < 0)
    oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  return result;
}

int64_t
oxel_modification_time (oxel *file)
{
  if (file->mtime_known)
    return file->mtime;
  struct stat st;
  if (oxel_stat (file, &st) != 0)
    return 0;
  file->mtime = st.st_mtime;
  return file->mtime;
}

ufile_ptr
oxel_file_size (oxel *file)
{
  bool writing = (file->direction & OXEL_DIRECTION_WRITE) != 0;
  // A file being written can still grow, so its cached size is not used.
  if (!writing)
    {
      if (file->file_size > 1)
        return file->file_size;
      if (file->file_size == 1)
        return 0;
    }
  struct stat st;
  if (oxel_stat (file, &st) != 0 || st.st_size <= 0)
    {
      // Marks a failed or empty stat, so that later calls on a file being read return 0 without
      // another one.
      file->file_size = 1;
      return 0;
    }
  file->file_size = (uint64_t) st.st_size;
  return file->file_size;
}

ufile_ptr
oxel_file_size_bound (oxel *file)
{
  if (!is_member_of_plain_archive (file) || file->member_header == nullptr)
    return oxel_file_size (file);
  // The size in the member header is capped by what the archive could hold. In a 1000-byte archive
  // a claim of 5000 gives 1000, or 5000 if compressed, where the cap is 8000.
  ufile_ptr archive_size = oxel_file_size (file->containing_archive);
  const char *header = file->member_header->raw_header;
  // A compressed member may unpack to more than the archive holds.
  if (header[58] == 'Z' && header[59] == '\n')
    archive_size = archive_size > UINT64_MAX / 8 ? UINT64_MAX : archive_size * 8;
  ufile_ptr member_size = file->member_header->parsed_size;
  return member_size < archive_size ? member_size : archive_size;
}

void *
oxel_file_mmap (oxel *file, void *address, oxel_size_type length, int protection, int flags, file_ptr offset,
                void **mapping_start, oxel_size_type *mapping_length)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  if (outer->io_ops == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return reinterpret_cast<void *> (-1);
    }
  return outer->io_ops->mmap (outer, address, length, protection, flags, offset + (file_ptr) base,
                              mapping_start, mapping_length);
}

FILE *
oxel_fopen_cloexec (const char *path, const char *mode)
{
  FILE *stream = fopen (path, mode);
  if (stream != nullptr)
    {
      // The present flags are read first so that they are kept. A failing fcntl is ignored and the
      // stream is returned all the same.
      int fd = fileno (stream);
      int flags = fcntl (fd, F_GETFD);
      if (flags >= 0)
        fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
    }
  return stream;
}

time_t
oxel_current_time (time_t now)
{
  const char *epoch = getenv ("SOURCE_DATE_EPOCH");
  // The environment wins even over a non-zero NOW, which keeps output repeatable. Base 0 accepts C
  // prefixes, so 0x10 means 16 and 010 means 8.
  if (epoch != nullptr)
    return (time_t) strtoull (epoch, nullptr, 0);
  if (now != 0)
    return now;
  return time (nullptr);
}
