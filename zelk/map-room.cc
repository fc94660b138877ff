// The room of a map written into a fresh file, taken ahead. Every page of
// a new file's text costs the file system a page of its own when the write
// first reaches it, and on a file system in memory that is most of what
// the one long write of the listing costs (on a disk the writes take fresh
// pages of the page cache all the same: blocks taken ahead gain nothing
// there). So once the inputs tell how long the map will about be, a thread
// of its own asks the file system for that room, piece by piece, past the
// file's end (the file's size and bytes are only ever what the writes make
// them) while the link goes on. The room is taken only when another
// processor can take it, when the file system keeps plenty free for the
// output besides, and never past the file-size limit; whatever the file
// system refuses ends it without a word. However the link ends, the room
// past the map's real end is given back.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "cref.h"
#include "state.h"
#include "zelk.h"

namespace
{
// Asked for in pieces: a write to the file waits for the piece in hand,
// and the thread stops between two.
constexpr uint64_t piece_bytes = uint64_t (2) << 20;

// Beyond the map and the output, the file system keeps this much free (or
// an eighth of both, when that is more).
constexpr uint64_t spare_bytes = uint64_t (64) << 20;

struct room_ahead
{
  // The descriptor of a map file that was empty when it was opened.
  int fresh_fd = -1;
  // The map file's descriptor once its room is being taken.
  int fd = -1;
  std::thread thread;
  std::atomic<bool> stop {false};
  // How far the room was asked for: what may need giving back.
  std::atomic<uint64_t> reached {0};

  void
  take (uint64_t wanted)
  {
    for (uint64_t at = 0; at < wanted && !stop.load (std::memory_order_relaxed);)
      {
        uint64_t length = wanted - at < piece_bytes ? wanted - at : piece_bytes;
        // What is asked for counts as reached even when refused: part of it
        // may have been taken.
        reached.store (at + length, std::memory_order_relaxed);
        if (fallocate (fd, FALLOC_FL_KEEP_SIZE, (off_t) at, (off_t) length) != 0)
          return;
        at += length;
      }
  }

  void
  join ()
  {
    stop.store (true, std::memory_order_relaxed);
    if (thread.joinable ())
      thread.join ();
  }

  // At the exit, after its hooks have given the room back.
  ~room_ahead () { join (); }
};

room_ahead &
the_room ()
{
  static room_ahead room;
  return room;
}

// The length of "%pB" of FILE, without making the text.
size_t
file_text_length (const oxel *file)
{
  if (file->containing_archive != nullptr && !file->containing_archive->thin_archive)
    return strlen (file->containing_archive->filename) + strlen (file->filename) + 2;
  return strlen (file->filename);
}

// The mean length of the names of TABLE, from entries spread over its
// buckets.
size_t
mean_name_length (const oxel_hash_table &table)
{
  constexpr uint32_t samples = 64;
  if (table.size == 0 || table.table == nullptr)
    return 0;
  size_t names = 0, bytes = 0;
  uint32_t step = table.size < samples ? 1 : table.size / samples;
  for (uint32_t b = 0; b < table.size; b += step)
    for (const oxel_hash_entry *e = table.table[b]; e != nullptr; e = e->next)
      if (e->string != nullptr)
        {
          names++;
          bytes += strlen (e->string);
        }
  return names == 0 ? 0 : bytes / names;
}

// How long the map of this link will about be, from what the inputs tell
// once they are in: a line per input and per input section, one per
// global symbol in the listing, and one per symbol of each file in the
// cross references. *INPUT_BYTES is what the inputs hold, a bound for the
// output's size.
uint64_t
expected_map_length (uint64_t *input_bytes)
{
  // The script's lines and the headings.
  uint64_t length = 16384;
  // The listing's lines before the file: a section's name, address and
  // size; a symbol's address and name.
  constexpr uint64_t section_line = 48, symbol_line = 51;
  uint64_t file_text_bytes = 0;
  *input_bytes = 0;
  for (const oxel *f = zelk_run.link_info.first_input; f != nullptr; f = f->link_next)
    {
      uint64_t text = file_text_length (f);
      length += (8 + text) + f->section_count * (section_line + text);
      uint64_t size = f->file_size > 1 ? f->file_size : 0;
      *input_bytes += size;
      file_text_bytes += size * text;
    }
  const oxel_link_symbol_table *table = zelk_run.link_info.link_table;
  if (table == nullptr)
    return length;
  uint64_t names = table->table.count;
  size_t name_length = mean_name_length (table->table);
  length += names * (symbol_line + name_length);
  const cref_table *cref = zelk_run.program.cref.get ();
  if (zelk_run.command_line.cref && cref != nullptr && *input_bytes != 0)
    {
      // A line per file of a symbol, the file's text after the column of
      // names; the files weighed by their size, which goes with their
      // symbols.
      constexpr uint64_t file_column = 51;
      length += cref->notice_count () * (file_column + file_text_bytes / *input_bytes);
      if (name_length >= file_column - 1)
        length += names * (name_length + 1);
    }
  return length;
}

// Whether the pages of FD are its room: a file system in memory. On a
// disk the writes take fresh pages of the page cache all the same, and
// blocks taken ahead leave the listing no faster.
bool
room_in_memory (int fd)
{
  struct statfs fs;
  return fstatfs (fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Whether the file system of FD keeps room for WANTED bytes of the map and
// OUTPUT bytes of output with plenty to spare.
bool
plenty_of_room (int fd, uint64_t wanted, uint64_t output)
{
  struct statvfs fs;
  if (fstatvfs (fd, &fs) != 0)
    return false;
  uint64_t free_bytes = (uint64_t) fs.f_bavail * fs.f_frsize;
  uint64_t needed = wanted + output;
  uint64_t spare = needed / 8 > spare_bytes ? needed / 8 : spare_bytes;
  return free_bytes > needed + spare;
}

// Starts the thread taking the room of the map file FD, when another
// processor can take it, the file lives in memory, the map is long enough
// for it to matter and the file system can spare the room.
void
start_taking (room_ahead &room, int fd)
{
  // On one processor the thread would only take turns with the link.
  cpu_set_t processors;
  if (sched_getaffinity (0, sizeof processors, &processors) != 0 || CPU_COUNT (&processors) < 2
      || !room_in_memory (fd))
    return;
  uint64_t input_bytes;
  uint64_t wanted = expected_map_length (&input_bytes);
  // Never past the file-size limit: the map cannot reach beyond it.
  rlimit limit;
  if (getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && wanted > limit.rlim_cur)
    wanted = limit.rlim_cur;
  // What the map holds already needs no room. The room is only taken
  // where it can be given back: a hole punched past the end, where nothing
  // is written yet, tells.
  struct stat st;
  if (fstat (fd, &st) != 0 || (uint64_t) st.st_size + piece_bytes > wanted
      || !plenty_of_room (fd, wanted, input_bytes)
      || fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, 1) != 0)
    return;
  room.fd = fd;
  try
    {
      room.thread = std::thread ([&room, wanted] { room.take (wanted); });
    }
  catch (...)
    {
      // No thread: the writes find the room as they go.
      room.fd = -1;
    }
}
}

void
zelk_map_room_fresh_file (int fd)
{
  the_room ().fresh_fd = fd;
}

void
zelk_map_room_take_ahead ()
{
  room_ahead &room = the_room ();
  int fd = room.fresh_fd;
  room.fresh_fd = -1;
  if (fd < 0)
    return;
  // Nothing here is the link's to report.
  int kept_errno = errno;
  start_taking (room, fd);
  errno = kept_errno;
}

bool
zelk_map_room_taken ()
{
  return the_room ().fd >= 0;
}

void
zelk_map_room_give_back (uint64_t end)
{
  room_ahead &room = the_room ();
  if (room.fd < 0)
    return;
  room.join ();
  int fd = room.fd;
  room.fd = -1;
  // The room comes in whole pages (or blocks): the hole reaches to a whole
  // piece past the last one asked for, where nothing else lies.
  uint64_t reached = room.reached.load (std::memory_order_relaxed);
  reached = (reached + piece_bytes - 1) / piece_bytes * piece_bytes;
  // The size stays; only the room past the end goes.
  int kept_errno = errno;
  if (reached > end)
    fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t) end, (off_t) (reached - end));
  errno = kept_errno;
}
