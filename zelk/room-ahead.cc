// The room of a file written afresh, taken ahead: the map, and the
// temporary the output is written into. Every page of a new file costs the
// file system a page of its own when a write first reaches it, and on a
// file system in memory that is most of what a write into fresh room
// costs, paid under the file's lock that every other writer of the file
// waits for (on a disk the writes take fresh pages of the page cache all
// the same: blocks taken ahead gain nothing there). So once the inputs
// tell how long the file will about be, a thread of its own asks the file
// system for that room, piece by piece, past the file's end (the file's
// size and bytes are only ever what the writes make them) while the link
// goes on. The room is taken only when another processor can take it,
// when the file system keeps plenty free besides, and never past the
// file-size limit; whatever the file system refuses ends it without a
// word. However the link ends, the room past the file's real end is given
// back.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "cref.h"
#include "oxel-link.h"
#include "phases.h"
#include "state.h"
#include "zelk.h"

namespace
{
// Asked for in pieces: a write to the file waits for the piece in hand,
// and the thread stops between two.
constexpr uint64_t piece_bytes = uint64_t (2) << 20;

// Beyond what is taken and what else the link writes there, the file
// system keeps this much free (or an eighth of both, when that is more).
constexpr uint64_t spare_bytes = uint64_t (64) << 20;

// Whether another processor may take the room: on one the thread would
// only take turns with the link.
bool
another_processor ()
{
  cpu_set_t processors;
  return sched_getaffinity (0, sizeof processors, &processors) == 0 && CPU_COUNT (&processors) >= 2;
}

// Whether the pages of FD are its room: a file system in memory. On a
// disk the writes take fresh pages of the page cache all the same, and
// blocks taken ahead leave the writes no faster.
bool
room_in_memory (int fd)
{
  struct statfs fs;
  return fstatfs (fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Whether the file system of FD keeps room for WANTED bytes of the file
// and OTHER bytes written besides with plenty to spare.
bool
plenty_of_room (int fd, uint64_t wanted, uint64_t other)
{
  struct statvfs fs;
  if (fstatvfs (fd, &fs) != 0)
    return false;
  uint64_t free_bytes = (uint64_t) fs.f_bavail * fs.f_frsize;
  uint64_t needed = wanted + other;
  uint64_t spare = needed / 8 > spare_bytes ? needed / 8 : spare_bytes;
  return free_bytes > needed + spare;
}

// WANTED, held to the file-size limit: the file cannot reach beyond it.
uint64_t
within_size_limit (uint64_t wanted)
{
  rlimit limit;
  if (getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && wanted > limit.rlim_cur)
    return limit.rlim_cur;
  return wanted;
}

struct room_ahead
{
  // The descriptor of a file that was empty when it was opened.
  int fresh_fd = -1;
  // The file's descriptor once its room is being taken.
  int fd = -1;
  // Whether the descriptor is this record's to close.
  bool owned = false;
  std::thread thread;
  std::atomic<bool> stop {false};
  // How far the room was asked for: what may need giving back.
  std::atomic<uint64_t> reached {0};
  // How far the file system gave it: pages that a store can reach
  // without taking one.
  std::atomic<uint64_t> taken {0};
  // How far the room is to reach, and whether that is settled: a first
  // guess may be followed by a closer one, which the thread waits for.
  std::mutex lock;
  std::condition_variable changed;
  uint64_t wanted = 0;
  bool settled = true;

  // Takes the room up to what is wanted, while the file system can spare
  // it and OTHER bytes besides, and again each time a closer guess comes,
  // until the length is settled or the thread is stopped.
  void
  take (uint64_t other)
  {
    uint64_t at = 0, seen = 0;
    for (;;)
      {
        uint64_t goal;
        bool last;
        {
          std::unique_lock<std::mutex> hold (lock);
          changed.wait (hold, [&] { return stop.load (std::memory_order_relaxed) || settled || wanted != seen; });
          if (stop.load (std::memory_order_relaxed))
            return;
          goal = seen = wanted;
          last = settled;
        }
        // In whole pages: a page asked for twice (once as the end of one
        // length, once as the start of the next) would be cleared and made
        // part of the file's contents, no longer room that a write has yet
        // to reach.
        static const uint64_t page = (uint64_t) sysconf (_SC_PAGESIZE);
        goal = goal / page * page;
        // Too little room to matter is left to the writes.
        if (goal > at && (at != 0 || goal >= piece_bytes))
          {
            if (!plenty_of_room (fd, goal, other))
              return;
            while (at < goal && !stop.load (std::memory_order_relaxed))
              {
                uint64_t length = goal - at < piece_bytes ? goal - at : piece_bytes;
                // What is asked for counts as reached even when refused:
                // part of it may have been taken.
                reached.store (at + length, std::memory_order_relaxed);
                if (fallocate (fd, FALLOC_FL_KEEP_SIZE, (off_t) at, (off_t) length) != 0)
                  return;
                at += length;
                taken.store (at, std::memory_order_release);
              }
          }
        if (last)
          return;
      }
  }

  // Sets how far the room is to reach: a guess, or (LAST) the settled
  // length, which no guess replaces.
  void
  want (uint64_t bytes, bool last)
  {
    {
      std::lock_guard<std::mutex> hold (lock);
      if (settled && !last)
        return;
      wanted = within_size_limit (bytes);
      settled = last;
    }
    changed.notify_one ();
  }

  // Stops the taking; the piece in hand is not waited for.
  void
  halt ()
  {
    {
      std::lock_guard<std::mutex> hold (lock);
      stop.store (true, std::memory_order_relaxed);
    }
    changed.notify_one ();
  }

  void
  join ()
  {
    halt ();
    if (thread.joinable ())
      thread.join ();
  }

  // At the exit, after its hooks have given the room back.
  ~room_ahead () { join (); }
};

room_ahead &
map_room ()
{
  static room_ahead room;
  return room;
}

room_ahead &
output_room ()
{
  static room_ahead room;
  return room;
}

// Starts the thread taking the room of the file FD, when the file system
// can give it back. The thread runs GUESS first, which tells how far the
// room is to reach until a settled length replaces it (or is the settled
// length, when SETTLED); the file system is to keep plenty to spare for
// the room and OTHER bytes besides.
template <typename first_guess>
void
start_taking (room_ahead &room, int fd, uint64_t other, bool settled, first_guess guess)
{
  // The room is only taken where it can be given back: a hole punched
  // past the end, where nothing is written yet, tells.
  struct stat st;
  if (fstat (fd, &st) != 0 || fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, 1) != 0)
    return;
  room.fd = fd;
  room.settled = false;
  room.wanted = 0;
  try
    {
      room.thread = std::thread ([&room, other, settled, guess] {
        room.want (guess (), settled);
        room.take (other);
      });
    }
  catch (...)
    {
      // No thread: the writes find the room as they go.
      room.fd = -1;
    }
}

// Gives back the pages of the room of FD below END (and REACHED) that no
// write reached: they read as holes, and a file that leaves a gap
// unwritten (a long run of zeros) keeps it without pages, as it would
// without the room. Moves the file's offset.
void
give_back_unwritten (int fd, uint64_t end, uint64_t reached)
{
  off_t limit = (off_t) (end < reached ? end : reached);
  for (off_t at = 0; at < limit;)
    {
      off_t hole = lseek (fd, at, SEEK_HOLE);
      if (hole < 0 || hole >= limit)
        return;
      off_t data = lseek (fd, hole, SEEK_DATA);
      off_t stop = data < 0 || data > limit ? limit : data;
      if (stop > hole)
        fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole, stop - hole);
      at = stop > hole ? stop : hole + 1;
    }
}

// Gives back the room of ROOM past END (or, for a negative END, past the
// file's size), once its thread is done; with UNWRITTEN, the room no write
// reached below END as well.
void
give_back (room_ahead &room, int64_t end, bool unwritten)
{
  if (room.fd < 0)
    {
      if (room.owned && room.fresh_fd >= 0)
        close (room.fresh_fd);
      room.fresh_fd = -1;
      room.owned = false;
      return;
    }
  room.join ();
  int fd = room.fd;
  room.fd = -1;
  int kept_errno = errno;
  struct stat st;
  if (end < 0)
    end = fstat (fd, &st) == 0 ? (int64_t) st.st_size : -1;
  // The room comes in whole pages (or blocks): the hole reaches to a whole
  // piece past the last one asked for, where nothing else lies.
  uint64_t reached = room.reached.load (std::memory_order_relaxed);
  reached = (reached + piece_bytes - 1) / piece_bytes * piece_bytes;
  if (unwritten && end > 0)
    give_back_unwritten (fd, (uint64_t) end, reached);
  // The size stays; only the room past the end goes.
  if (end >= 0 && reached > (uint64_t) end)
    fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t) end, (off_t) (reached - (uint64_t) end));
  if (room.owned)
    close (fd);
  room.owned = false;
  errno = kept_errno;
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

// The output takes about this share of what its object files hold (their
// relocations, a third of their symbols and the names only they use stay
// behind): a first guess from the files' sizes alone, meant to fall short
// rather than over, which the inputs' sections make closer once they are in.
constexpr uint64_t output_share_eighths = 3;

// How long the output will about be, from the inputs' sections once they
// are in: what their sections hold (no relocations: they are not sections
// here) and two thirds of their symbols and names, which is what their
// duplicates and references leave of them.
uint64_t
expected_output_length ()
{
  uint64_t length = 0, symbols = 0;
  for (const oxel *f = zelk_run.link_info.first_input; f != nullptr; f = f->link_next)
    {
      if ((f->flags & DYNAMIC) != 0)
        continue;
      for (const asection *s = f->sections; s != nullptr; s = s->next)
        if ((s->flags & (CONTENTS | EXCLUDE)) == CONTENTS)
          length += s->size;
      if (f->vector->flavour == OXEL_FLAVOUR_ELF && f->format_data != nullptr)
        {
          const elf_object_data *data = oxel_elf_object_data (f);
          symbols += data->symtab_header.sh_size;
          uint32_t names = data->symtab_header.sh_link;
          if (data->section_headers != nullptr && names != 0 && names < data->section_count
              && data->section_headers[names] != nullptr)
            symbols += data->section_headers[names]->sh_size;
        }
    }
  return length + symbols / 3 * 2;
}
}

void
zelk_map_room_fresh_file (int fd)
{
  map_room ().fresh_fd = fd;
}

void
zelk_map_room_take_ahead ()
{
  room_ahead &room = map_room ();
  int fd = room.fresh_fd;
  room.fresh_fd = -1;
  if (fd < 0 || !another_processor () || !room_in_memory (fd))
    return;
  // Nothing here is the link's to report.
  int kept_errno = errno;
  uint64_t input_bytes;
  uint64_t wanted = within_size_limit (expected_map_length (&input_bytes));
  // What the map holds already needs no room.
  struct stat st;
  if (fstat (fd, &st) == 0 && (uint64_t) st.st_size + piece_bytes <= wanted && plenty_of_room (fd, wanted, input_bytes))
    start_taking (room, fd, input_bytes, true, [wanted] { return wanted; });
  errno = kept_errno;
}

bool
zelk_map_room_taken ()
{
  return map_room ().fd >= 0;
}

uint64_t
zelk_map_room_reserved ()
{
  room_ahead &room = map_room ();
  return room.fd >= 0 ? room.taken.load (std::memory_order_acquire) : 0;
}

void
zelk_map_room_give_back (uint64_t end)
{
  give_back (map_room (), (int64_t) end, false);
}

bool
zelk_output_room_fresh_file (int fd)
{
  if (!another_processor () || !room_in_memory (fd))
    return false;
  room_ahead &room = output_room ();
  room.fresh_fd = fd;
  room.owned = true;
  return true;
}

void
zelk_output_room_take_ahead ()
{
  room_ahead &room = output_room ();
  int fd = room.fresh_fd;
  if (fd < 0)
    return;
  room.fresh_fd = -1;
  int kept_errno = errno;
  // The object files named as they are, their names in one block that the
  // thread reads (the statements may change meanwhile).
  std::string names;
  size_t count = 0;
  try
    {
      for (auto *p = reinterpret_cast<const lang_input_statement_type *> (zelk_run.lang.input_file_chain.head);
           p != nullptr; p = p->next_real_file)
        if ((p->flags & (INPUT_REAL | INPUT_SEARCH_DIRS)) == INPUT_REAL && p->filename != nullptr)
          {
            names += p->filename;
            names += '\0';
            count++;
          }
    }
  catch (...)
    {
      names.clear ();
    }
  // The descriptor table grows as the inputs are opened, and once the
  // process has a second thread each growth waits for every processor:
  // it is grown first, while the process is alone.
  lang_reserve_descriptors (count);
  start_taking (room, fd, 0, false, [names = std::move (names)] {
    uint64_t input_bytes = 0;
    for (size_t at = 0; at < names.size (); at += strlen (names.c_str () + at) + 1)
      {
        struct stat st;
        if (stat (names.c_str () + at, &st) == 0 && S_ISREG (st.st_mode))
          input_bytes += (uint64_t) st.st_size;
      }
    return input_bytes / 8 * output_share_eighths;
  });
  if (room.fd < 0)
    {
      // Not taken: the descriptor goes.
      close (fd);
      room.owned = false;
    }
  errno = kept_errno;
}

void
zelk_output_room_inputs_in ()
{
  room_ahead &room = output_room ();
  if (room.fd < 0)
    return;
  room.want (expected_output_length (), true);
}

void
zelk_output_room_writes_start ()
{
  output_room ().halt ();
}

void
zelk_output_room_give_back ()
{
  give_back (output_room (), -1, true);
}
