// The open-file record: creation, the ways of opening, naming, closing
// (which writes an output) and freeing with everything made for the file.
#include "oxel-internal.h"
#include "filenames.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Files may be opened on several threads at once.
std::atomic<uint32_t> next_serial;

// Only the first letter and a '+' anywhere in the mode count: "r" and "rb" give READ, "w" and "a"
// give WRITE, "r+" and "wb+" give BOTH.
oxel_direction
direction_of_mode (const char *mode)
{
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && strchr (mode, '+') != nullptr)
    return OXEL_DIRECTION_BOTH;
  if (mode[0] == 'r')
    return OXEL_DIRECTION_READ;
  return OXEL_DIRECTION_WRITE;
}

// Makes an executable or shared-library output executable for everyone the
// umask allows. Done through the open descriptor, so that the mode lands on
// the file just written even if its name now means something else.
void
make_output_executable (oxel *file)
{
  // A memory output or one read through callbacks has no descriptor whose mode could be changed.
  if (file->io_ops != &oxel_cache_io_ops || (file->flags & OXEL_IN_MEMORY) != 0)
    return;
  if (!_oxel_take_cache_lock ())
    return;
  FILE *stream = oxel_cache_lookup_worker (file, CACHE_FLAG_IGNORE_SEEK_ERROR);
  struct stat st;
  // The regular-file test keeps an output sent to a device such as /dev/null from having the
  // device's mode changed.
  if (stream != nullptr && fstat (fileno (stream), &st) == 0 && S_ISREG (st.st_mode))
    {
      // The umask can be read only by setting it, so it is put back at once. With a umask of 027
      // the bits added are 0111 & ~027 = 0110, and a file of mode 0640 becomes 0750. Masking with
      // 0777 leaves out set-id and sticky bits.
      mode_t mask = umask (0);
      umask (mask);
      if (fchmod (fileno (stream), (st.st_mode & 0777) | (0111 & ~mask)) != 0)
        _oxel_report_error ("%pB: cannot make the output executable: %s", file, strerror (errno));
    }
  _oxel_drop_cache_lock ();
}
}

// Makes the record the openers here start from. calloc leaves every field not set below zero or
// null, which callers rely on: no vector, stream, io_ops or file name yet. The error paths use
// plain free, since _oxel_free_file_record would destroy a section table that does not exist until
// the last step.
oxel *
_oxel_make_file_record ()
{
  auto *file = static_cast<oxel *> (calloc (1, sizeof (oxel)));
  if (file == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  if (!oxel_take_lock ())
    {
      free (file);
      return nullptr;
    }
  file->id = next_serial++;
  if (!oxel_drop_lock ())
    {
      free (file);
      return nullptr;
    }
  // Most records (archive members above all) hold little more than a name.
  file->arena = object_arena_create_small ();
  if (file->arena == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      free (file);
      return nullptr;
    }
  file->machine_desc = &oxel_unknown_machine;
  // Room for the sections of a usual object without growing the table on
  // the way (it grows past three quarters full).
  if (!oxel_hash_table_init_sized (&file->section_table, _oxel_section_entry_new, sizeof (oxel_section_entry),
                                   31))
    {
      object_arena_free (file->arena);
      free (file);
      return nullptr;
    }
  // Zero is a valid descriptor, so "none" has to be set explicitly.
  file->plugin_fd = -1;
  return file;
}

// Makes a record for a member read through its archive's own I/O. It gets no file name here, and
// the archive must outlive it, as the member points back to it.
oxel *
_oxel_make_member_record (oxel *archive)
{
  if ((archive->flags & OXEL_IN_MEMORY) != 0)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  oxel *member = _oxel_make_file_record ();
  if (member == nullptr)
    return nullptr;
  member->vector = archive->vector;
  member->io_ops = archive->io_ops;
  // The caller's stream record lies in the archive's arena and is shared, not copied. For other
  // kinds of I/O the member's stream stays null.
  if (archive->io_ops == &oxel_caller_io_ops)
    member->stream = archive->stream;
  member->containing_archive = archive;
  member->direction = OXEL_DIRECTION_READ;
  member->default_target_used = archive->default_target_used;
  member->exclude_from_export = archive->exclude_from_export;
  member->lto_generated = archive->lto_generated;
  return member;
}

// Opens a member whose bytes are already in memory. They are not copied, so BYTES must stay valid
// until the returned file is closed. Unlike a member record, the view has no link back to the
// archive.
oxel *
oxel_open_member_view (oxel *archive, const char *name, const oxel_byte *bytes, oxel_size_type size)
{
  auto *view = static_cast<memory_file *> (oxel_heap_zalloc (sizeof (memory_file)));
  if (view == nullptr)
    return nullptr;
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    {
      // The view is not attached to a record yet, so it has to be freed by hand here.
      free (view);
      return nullptr;
    }
  // Never written through: the memory stays the caller's.
  view->buffer = const_cast<oxel_byte *> (bytes);
  view->size = size;
  file->stream = view;
  file->io_ops = &oxel_member_view_io_ops;
  file->vector = archive->vector;
  file->direction = OXEL_DIRECTION_READ;
  file->default_target_used = archive->default_target_used;
  file->exclude_from_export = archive->exclude_from_export;
  file->lto_generated = archive->lto_generated;
  file->linker_input = archive->linker_input;
  // Only the compression choices carry over; other flags describe the archive itself, not the
  // member.
  file->flags = archive->flags & (OXEL_COMPRESS | OXEL_DECOMPRESS | OXEL_COMPRESS_ELF_HEADER);
  if (oxel_assign_file_name (file, name) == nullptr)
    {
      // From here the view belongs to the record, so the failure goes through the full close,
      // which calls the view's own close operation.
      oxel_close_without_writing (file);
      return nullptr;
    }
  return file;
}

// Opens PATH by name when FD is -1, otherwise wraps FD and uses PATH as its name. FD is taken over
// in either outcome: each failure path closes it, so the caller must not close it again.
oxel *
oxel_open_path_or_descriptor (const char *path, const char *target, const char *mode, int fd)
{
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    {
      if (fd != -1)
        close (fd);
      return nullptr;
    }
  if (oxel_resolve_target_name (target, file) == nullptr)
    {
      if (fd != -1)
        close (fd);
      _oxel_free_file_record (file);
      return nullptr;
    }
  // Once fdopen succeeds the stream owns the descriptor, and later failures call fclose alone;
  // closing FD as well would close it twice.
  FILE *stream = fd == -1 ? oxel_fopen_cloexec (path, mode) : fdopen (fd, mode);
  if (stream == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      if (fd != -1)
        close (fd);
      _oxel_free_file_record (file);
      return nullptr;
    }
  file->stream = stream;
  file->filename = _oxel_arena_strdup (file, path);
  if (file->filename == nullptr)
    {
      fclose (stream);
      _oxel_free_file_record (file);
      return nullptr;
    }
  file->direction = direction_of_mode (mode);
  if (!oxel_cache_enter_file (file))
    {
      fclose (stream);
      _oxel_free_file_record (file);
      return nullptr;
    }
  file->opened_before = 1;
  // The cache may close a cacheable file and reopen it by name. A descriptor handed in by the
  // caller need not match what PATH names now, so such a file is left uncacheable.
  if (fd == -1)
    file->cacheable = 1;
  return file;
}

oxel *
oxel_open_for_reading (const char *path, const char *target)
{
  // Nothing here reads a device or a FIFO: one would be read for ever, the
  // other blocks the open until a writer comes (a thin archive can name
  // either).
  if (path_is_special_file (path))
    {
      _oxel_set_input_error_text (path, "not a regular file");
      return nullptr;
    }
  return oxel_open_path_or_descriptor (path, target, "r", -1);
}

// Derives the stdio mode from how the descriptor was opened, then hands it to
// oxel_open_path_or_descriptor. FD is consumed on failure here too.
oxel *
oxel_fdopenr (const char *path, const char *target, int fd)
{
  int flags = fcntl (fd, F_GETFL);
  if (flags == -1)
    {
      // close may change errno, and the caller needs the fcntl failure behind
      // OXEL_ERROR_SYSCALL_FAILED.
      int saved = errno;
      close (fd);
      errno = saved;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  const char *mode;
  switch (flags & O_ACCMODE)
    {
    case O_RDONLY:
      mode = "r";
      break;
    case O_WRONLY:
    case O_RDWR:
      mode = "r+";
      break;
    default:
      OXEL_ABORT ();
    }
  return oxel_open_path_or_descriptor (path, target, mode, fd);
}

oxel *
oxel_fdopen_writable (const char *path, const char *target, int fd)
{
  oxel *file = oxel_fdopenr (path, target, fd);
  if (file == nullptr)
    return nullptr;
  // A descriptor opened O_RDONLY ends up with direction READ and is refused. The error is set
  // after the close so that the close cannot replace it.
  if ((file->direction & OXEL_DIRECTION_WRITE) == 0)
    {
      oxel_close_without_writing (file);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  // Narrowed from BOTH to WRITE: oxel_assign_format refuses a file with the READ bit, and
  // oxel_close_without_writing makes an output executable only when the direction is exactly
  // WRITE.
  file->direction = OXEL_DIRECTION_WRITE;
  _oxel_buffer_output_stream (file);
  return file;
}

// Wraps a stream the caller already opened, for reading. On failure the stream is left open and
// remains the caller's. The record is not marked cacheable, as nothing ties the stream to PATH.
oxel *
oxel_open_stream (const char *path, const char *target, FILE *stream)
{
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    return nullptr;
  if (oxel_resolve_target_name (target, file) == nullptr
      || (file->filename = _oxel_arena_strdup (file, path)) == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  file->stream = stream;
  file->direction = OXEL_DIRECTION_READ;
  if (!oxel_cache_enter_file (file))
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  return file;
}

// Opens a file whose bytes come from the caller's functions. A null result from OPEN_CALLBACK
// means failure and is reported as OXEL_ERROR_SYSCALL_FAILED.
oxel *
oxel_open_with_callbacks (const char *path, const char *target, void *(*open_callback) (oxel *, void *),
                          void *open_data, file_ptr (*pread_callback) (oxel *, void *, void *, file_ptr, file_ptr),
                          int (*close_callback) (oxel *, void *),
                          int (*stat_callback) (oxel *, void *, struct stat *))
{
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    return nullptr;
  file->direction = OXEL_DIRECTION_READ;
  if (oxel_resolve_target_name (target, file) == nullptr
      || (file->filename = _oxel_arena_strdup (file, path)) == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  // At this point the record has its name, target and direction but no stream or io_ops, so the
  // callback cannot read through it.
  void *caller = open_callback (file, open_data);
  if (caller == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      _oxel_free_file_record (file);
      return nullptr;
    }
  // Kept in the file's arena, so it goes away with the record and needs no free of its own.
  auto *cs = static_cast<caller_stream *> (oxel_arena_alloc (file, sizeof (caller_stream)));
  if (cs == nullptr)
    {
      // The caller's open has succeeded, so it must be matched by a close even though the file was
      // never handed out.
      if (close_callback != nullptr)
        close_callback (file, caller);
      _oxel_free_file_record (file);
      return nullptr;
    }
  *cs = {caller, pread_callback, close_callback, stat_callback, 0};
  file->stream = cs;
  file->io_ops = &oxel_caller_io_ops;
  return file;
}

oxel *
oxel_open_for_writing (const char *path, const char *target)
{
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    return nullptr;
  if (oxel_resolve_target_name (target, file) == nullptr
      || (file->filename = _oxel_arena_strdup (file, path)) == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  // oxel_open_host_file is given nothing but the record, so the name and direction have to be in
  // it before the call.
  file->direction = OXEL_DIRECTION_WRITE;
  if (oxel_open_host_file (file) == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  return file;
}

// Makes a record with no stream behind it, taking TEMPL's vector or, when TEMPL is null, the
// default target. oxel_begin_memory_output can later give it somewhere to write.
oxel *
oxel_create_detached (const char *name, oxel *templ)
{
  oxel *file = _oxel_make_file_record ();
  if (file == nullptr)
    return nullptr;
  if (templ != nullptr)
    file->vector = templ->vector;
  else if (oxel_resolve_target_name ("default", file) == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  file->filename = _oxel_arena_strdup (file, name);
  // Direction NONE has no READ bit, so oxel_assign_format below accepts the file.
  file->direction = OXEL_DIRECTION_NONE;
  if (file->filename == nullptr)
    {
      _oxel_free_file_record (file);
      return nullptr;
    }
  // A vector that cannot make objects (the plugin vector of an archive
  // used as template) leaves the kind unknown; the caller chooses another
  // vector and sets the kind again.
  if (!oxel_assign_format (file, OXEL_KIND_OBJECT))
    oxel_set_error (OXEL_ERROR_NONE);
  return file;
}

// Turns a detached record into an output held in memory. Any direction but NONE is refused, so a
// second call on the same file fails instead of dropping the buffer of the first.
bool
oxel_begin_memory_output (oxel *file)
{
  if (file->direction != OXEL_DIRECTION_NONE)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  auto *mf = static_cast<memory_file *> (oxel_heap_zalloc (sizeof (memory_file)));
  if (mf == nullptr)
    return false;
  file->stream = mf;
  file->io_ops = &oxel_memory_io_ops;
  file->member_offset = 0;
  file->position = 0;
  file->flags |= OXEL_IN_MEMORY;
  file->direction = OXEL_DIRECTION_WRITE;
  return true;
}

// Writes the memory output out, then turns the same record into an input over the same bytes. If
// writing or releasing fails, the function returns false and the file still belongs to the caller,
// unlike in oxel_reopen_memory_output.
bool
oxel_reread_memory_output (oxel *file)
{
  if (file->direction != OXEL_DIRECTION_WRITE || (file->flags & OXEL_IN_MEMORY) == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The order matters: the vector writes from the data that release_on_close may let go. A failed
  // write skips the release.
  if (!file->vector->write[file->format](file) || !file->vector->release_on_close (file))
    return false;
  file->position = 0;
  file->member_offset = 0;
  file->containing_archive = nullptr;
  // Probing needs an unknown kind and the READ direction. With the old kind left in place,
  // oxel_probe_format would just compare kinds and never look at the bytes.
  file->format = OXEL_KIND_UNKNOWN;
  file->direction = OXEL_DIRECTION_READ;
  file->cacheable = 0;
  file->opened_before = 0;
  file->mtime_known = 0;
  file->output_started = 0;
  // Lets the probe go through the candidate vectors instead of first trying the one used for
  // writing.
  file->default_target_used = 1;
  file->section_count = 0;
  file->sections = nullptr;
  file->symbol_count = 0;
  file->output_symbols = nullptr;
  file->format_data = nullptr;
  file->user_data = nullptr;
  file->file_size = 0;
  file->machine_desc = &oxel_unknown_machine;
  oxel_section_list_reset (file);
  // Bytes no vector takes as an object (raw text written through "binary",
  // which recognition never probes) stay readable as they are: the record
  // keeps its vector and an unknown kind.
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    oxel_set_error (OXEL_ERROR_NONE);
  return true;
}

// Writes the memory output and passes its bytes to a new record for reading. FILE is consumed
// whatever happens, including on a wrong direction; a null result leaves the caller nothing to
// close. The new record is not probed here.
oxel *
oxel_reopen_memory_output (oxel *file)
{
  if (file->direction != OXEL_DIRECTION_WRITE || (file->flags & OXEL_IN_MEMORY) == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      oxel_close_without_writing (file);
      return nullptr;
    }
  bool written = file->vector->write[file->format](file);
  // Released even when the write failed, because the old record is freed on both paths.
  bool released = file->vector->release_on_close (file);
  oxel *copy = written && released ? _oxel_make_file_record () : nullptr;
  if (copy != nullptr && (copy->filename = _oxel_arena_strdup (copy, file->filename)) == nullptr)
    {
      _oxel_free_file_record (copy);
      copy = nullptr;
    }
  if (copy == nullptr)
    {
      // The bytes have found no new owner, so they are closed along with the old record.
      file->io_ops->close (file);
      _oxel_free_file_record (file);
      return nullptr;
    }
  // The bytes move to the new record; the old one goes with everything
  // its writing needed.
  copy->vector = file->vector;
  copy->stream = file->stream;
  copy->io_ops = file->io_ops;
  copy->flags = OXEL_IN_MEMORY;
  copy->direction = OXEL_DIRECTION_READ;
  copy->default_target_used = 1;
  file->stream = nullptr;
  file->io_ops = nullptr;
  _oxel_free_file_record (file);
  return copy;
}

oxel *
oxel_elf_from_target_memory (oxel *templ, oxel_vma header_address, oxel_size_type size, oxel_vma *load_base,
                             int (*read_memory) (oxel_vma, oxel_byte *, oxel_size_type))
{
  return templ->vector->from_target_memory (templ, header_address, size, load_base, read_memory);
}

// Gives the file a copy of NAME from its arena and returns that copy. The pointer does not outlast
// the arena: _oxel_generic_drop_caches frees it and puts a heap copy in the record.
const char *
oxel_assign_file_name (oxel *file, const char *name)
{
  // A stream the cache has closed must be reopened by its present name, so renaming is refused
  // while it is closed.
  if ((file->flags & OXEL_CLOSED_BY_CACHE) != 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  const char *copy = _oxel_arena_strdup (file, name);
  if (copy == nullptr)
    return nullptr;
  // The cache could no longer reopen the stream by the new name.
  if (file->filename != nullptr && file->stream != nullptr)
    file->cacheable = 0;
  file->filename = copy;
  return copy;
}

bool
oxel_assign_file_flags (oxel *file, flagword flags)
{
  if (file->format != OXEL_KIND_OBJECT)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  // Whether the file lives in memory is how it is stored, not one of the
  // flags a caller sets: a copy's flags taken from its input keep it.
  file->flags = flags | (file->flags & OXEL_IN_MEMORY);
  // The mask is tested against the caller's flags alone, so a retained OXEL_IN_MEMORY bit does not
  // count as unsupported.
  if (file->direction == OXEL_DIRECTION_READ || (flags & ~file->vector->file_flags_mask) != 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  return true;
}

bool
oxel_assign_start_address (oxel *file, oxel_vma address)
{
  file->start_address = address;
  return true;
}

// Writes an output, then closes it. FILE is freed even when writing fails, and the result is true
// only if both steps succeeded.
bool
oxel_close_file (oxel *file)
{
  bool written = true;
  if ((file->direction & OXEL_DIRECTION_WRITE) != 0)
    written = file->vector->write[file->format](file);
  bool closed = oxel_close_without_writing (file);
  return written && closed;
}

// Releases the vector's data, closes the stream and frees the record; no step's failure stops the
// ones after it from freeing. FILE must not be used after the call, even when it returns false.
bool
oxel_close_without_writing (oxel *file)
{
  bool ok = file->vector == nullptr || file->vector->release_on_close (file);
  // Has to come before the close below, since the mode is changed through the open stream. A
  // failed mode change is reported but does not alter the result.
  if (ok && file->direction == OXEL_DIRECTION_WRITE && (file->flags & (EXEC_P | DYNAMIC)) != 0)
    make_output_executable (file);
  // A detached record that never received a stream has no io_ops.
  if (file->io_ops != nullptr && file->io_ops->close (file) != 0)
    ok = false;
  _oxel_free_file_record (file);
  return ok;
}

// Frees the record's memory and mappings but does not close its stream; callers holding an open
// one close it first.
void
_oxel_free_file_record (oxel *file)
{
  // A link output that still holds its link table lets it go first.
  if (file->link_output && file->link_table != nullptr && file->link_table->release != nullptr)
    file->link_table->release (file);
  if (file->vector != nullptr && file->arena != nullptr)
    file->vector->unmap_section_contents (file);
  // This may free the arena and set it to null, as _oxel_generic_drop_caches does, which is why
  // the arena is tested again below.
  if (file->arena != nullptr && file->vector != nullptr)
    file->vector->drop_caches (file);
  // No arena means the name is a separate heap copy. Otherwise the name lies in the arena and goes
  // with it.
  if (file->arena == nullptr)
    free (const_cast<char *> (file->filename));
  else
    {
      oxel_hash_table_destroy (&file->section_table);
      object_arena_free (file->arena);
    }
  for (oxel_mapped_region_block *block = file->mapped_regions; block != nullptr;)
    {
      for (size_t i = 0; i < block->count; i++)
        munmap (block->regions[i].address, block->regions[i].length);
      // Each block is itself a mapped page holding the list of regions, so its link must be read
      // before the page is unmapped.
      oxel_mapped_region_block *next = block->next;
      munmap (block, _oxel_pagesize);
      block = next;
    }
  free (file->member_header);
  free (file->output_buffer);
  free (file);
}

// Frees the section table and arena but keeps the record usable by name. A second call finds no
// arena and does nothing.
bool
_oxel_generic_drop_caches (oxel *file)
{
  if (file->arena == nullptr)
    return true;
  char *name = nullptr;
  if (file->filename != nullptr)
    {
      // The name lies in the arena, so it is copied out before anything is freed. If the copy
      // fails, the record is still whole and _oxel_free_file_record frees the arena itself.
      name = strdup (file->filename);
      if (name == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
    }
  oxel_hash_table_destroy (&file->section_table);
  object_arena_free (file->arena);
  file->filename = name;
  file->arena = nullptr;
  // These may point into the freed arena, so they are cleared rather than left dangling.
  file->sections = nullptr;
  file->last_section = nullptr;
  file->output_symbols = nullptr;
  file->user_data = nullptr;
  file->format_data = nullptr;
  return true;
}

// Copies TEXT, which must not be null, into the file's arena. The length counts the terminator:
// "ab" takes 3 bytes and an empty string 1. The copy is not to be passed to free.
char *
_oxel_arena_strdup (oxel *file, const char *text)
{
  size_t length = strlen (text) + 1;
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, length));
  if (copy != nullptr)
    memcpy (copy, text, length);
  return copy;
}
