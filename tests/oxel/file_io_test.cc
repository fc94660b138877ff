#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"

namespace
{
std::string
read_all (oxel *file, size_t n)
{
  std::string s (n, '\0');
  file_ptr got = oxel_file_read (s.data (), n, file);
  if (got < 0)
    return "<error>";
  s.resize (got);
  return s;
}

ino_t
inode_of (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0 ? st.st_ino : 0;
}

mode_t
mode_of (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Counts the seeks that reach the stream.
int seek_calls;
file_ptr
counting_read (oxel *, void *, file_ptr count)
{
  return count;
}
file_ptr
counting_write (oxel *, const void *, file_ptr count)
{
  return count;
}
file_ptr
counting_tell (oxel *file)
{
  return (file_ptr) file->position;
}
int
counting_seek (oxel *, file_ptr, int)
{
  seek_calls++;
  return 0;
}
const oxel_io_ops counting_ops = {
  counting_read, counting_write, counting_tell, counting_seek, nullptr, nullptr, nullptr, nullptr,
};
}

TEST (oxel_file, open_read_seek_close)
{
  scratch_dir dir;
  write_file (dir.file ("in"), "0123456789");
  oxel *a = oxel_open_for_reading (dir.file ("in").c_str (), nullptr);
  ASSERT_NE (a, nullptr);
  oxel *b = oxel_open_for_reading (dir.file ("in").c_str (), "elf32-big");
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (b->id, a->id + 1);
  EXPECT_TRUE (a->default_target_used);
  EXPECT_FALSE (b->default_target_used);
  EXPECT_STREQ (b->vector->name, "elf32-big");
  EXPECT_EQ (a->direction, OXEL_DIRECTION_READ);
  EXPECT_TRUE (a->cacheable);
  EXPECT_EQ (read_all (a, 4), "0123");
  EXPECT_EQ (oxel_file_tell (a), 4);
  EXPECT_EQ (oxel_file_seek (a, 8, SEEK_SET), 0);
  EXPECT_EQ (read_all (a, 4), "89");
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_file_size (a), 10u);
  EXPECT_EQ (oxel_file_size_bound (a), 10u);
  EXPECT_GT (oxel_modification_time (a), 0);
  EXPECT_TRUE (oxel_close_without_writing (a));
  EXPECT_TRUE (oxel_close_without_writing (b));
}

TEST (oxel_file, open_failures)
{
  scratch_dir dir;
  EXPECT_EQ (oxel_open_for_reading (dir.file ("missing").c_str (), nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  write_file (dir.file ("in"), "x");
  EXPECT_EQ (oxel_open_for_reading (dir.file ("in").c_str (), "elf64-powerpcle"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNKNOWN_TARGET);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid oxel target");
}

TEST (oxel_file, descriptors)
{
  scratch_dir dir;
  write_file (dir.file ("f"), "abc");
  int fd = open (dir.file ("f").c_str (), O_RDWR);
  oxel *rw = oxel_fdopenr (dir.file ("f").c_str (), nullptr, fd);
  ASSERT_NE (rw, nullptr);
  EXPECT_EQ (rw->direction, OXEL_DIRECTION_BOTH);
  EXPECT_FALSE (rw->cacheable);
  EXPECT_EQ (read_all (rw, 3), "abc");
  EXPECT_TRUE (oxel_close_without_writing (rw));

  fd = open (dir.file ("f").c_str (), O_RDONLY);
  oxel *ro = oxel_fdopenr (dir.file ("f").c_str (), nullptr, fd);
  ASSERT_NE (ro, nullptr);
  EXPECT_EQ (ro->direction, OXEL_DIRECTION_READ);
  EXPECT_TRUE (oxel_close_without_writing (ro));

  fd = open (dir.file ("f").c_str (), O_RDONLY);
  EXPECT_EQ (oxel_fdopen_writable (dir.file ("f").c_str (), nullptr, fd), nullptr);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");
  EXPECT_EQ (fcntl (fd, F_GETFD), -1);

  fd = open (dir.file ("f").c_str (), O_RDWR);
  oxel *w = oxel_fdopen_writable (dir.file ("f").c_str (), "elf32-big", fd);
  ASSERT_NE (w, nullptr);
  EXPECT_EQ (w->direction, OXEL_DIRECTION_WRITE);
  EXPECT_TRUE (oxel_close_without_writing (w));

  fd = open (dir.file ("f").c_str (), O_RDONLY);
  EXPECT_EQ (oxel_fdopenr (dir.file ("f").c_str (), "no-such-target", fd), nullptr);
  EXPECT_EQ (fcntl (fd, F_GETFD), -1);
}

TEST (oxel_file, output_replaces_non_empty_file_and_writes_empty_one_in_place)
{
  scratch_dir dir;
  std::string out = dir.file ("out"), link = dir.file ("link");
  write_file (out, "old contents");
  ASSERT_EQ (::link (out.c_str (), link.c_str ()), 0);
  ino_t before = inode_of (out);
  oxel *file = oxel_open_for_writing (out.c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_NE (inode_of (out), before);
  EXPECT_EQ (oxel_file_write ("new", 3, file), 3);
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_EQ (read_file (out), "new");
  EXPECT_EQ (read_file (link), "old contents");

  write_file (dir.file ("empty"), "");
  before = inode_of (dir.file ("empty"));
  file = oxel_open_for_writing (dir.file ("empty").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (inode_of (dir.file ("empty")), before);
  EXPECT_EQ (oxel_file_write ("in place", 8, file), 8);
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_EQ (read_file (dir.file ("empty")), "in place");

  // A name that goes away before the output opens is made anew.
  file = oxel_open_for_writing (dir.file ("fresh").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (oxel_file_write ("made", 4, file), 4);
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_EQ (read_file (dir.file ("fresh")), "made");
}

TEST (oxel_file, executable_outputs_get_execute_permission)
{
  scratch_dir dir;
  mode_t old_mask = umask (022);
  oxel *exe = oxel_open_for_writing (dir.file ("prog").c_str (), nullptr);
  oxel *obj = oxel_open_for_writing (dir.file ("obj.o").c_str (), nullptr);
  ASSERT_NE (exe, nullptr);
  ASSERT_NE (obj, nullptr);
  exe->flags |= EXEC_P;
  EXPECT_TRUE (oxel_close_without_writing (exe));
  EXPECT_TRUE (oxel_close_without_writing (obj));
  umask (old_mask);
  EXPECT_EQ (mode_of (dir.file ("prog")), 0755u);
  EXPECT_EQ (mode_of (dir.file ("obj.o")), 0644u);
}

TEST (oxel_file, write_then_read_back)
{
  scratch_dir dir;
  oxel *file = oxel_open_for_writing (dir.file ("rw").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (oxel_file_write ("hello world", 11, file), 11);
  EXPECT_EQ (oxel_file_seek (file, 6, SEEK_SET), 0);
  EXPECT_EQ (read_all (file, 5), "world");
  EXPECT_EQ (oxel_file_seek (file, 0, SEEK_SET), 0);
  EXPECT_EQ (oxel_file_write ("HELLO", 5, file), 5);
  // A read right after a write goes through a seek to the same place.
  EXPECT_EQ (read_all (file, 6), " world");
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_EQ (read_file (dir.file ("rw")), "HELLO world");
}

TEST (oxel_file, seek_to_current_position_reaches_no_stream)
{
  oxel *file = _oxel_make_file_record ();
  file->io_ops = &counting_ops;
  seek_calls = 0;
  EXPECT_EQ (oxel_file_seek (file, 0, SEEK_SET), 0);
  EXPECT_EQ (oxel_file_seek (file, 0, SEEK_CUR), 0);
  EXPECT_EQ (seek_calls, 0);
  EXPECT_EQ (oxel_file_seek (file, 5, SEEK_SET), 0);
  EXPECT_EQ (seek_calls, 1);
  char buffer[4];
  EXPECT_EQ (oxel_file_write (buffer, 4, file), 4);
  EXPECT_EQ (oxel_file_read (buffer, 4, file), 4);
  EXPECT_EQ (seek_calls, 2);
  EXPECT_EQ (file->position, 13u);
  file->io_ops = nullptr;
  oxel_close_without_writing (file);
}

TEST (oxel_file, rename)
{
  scratch_dir dir;
  write_file (dir.file ("f"), "x");
  oxel *file = oxel_open_for_reading (dir.file ("f").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_STREQ (oxel_assign_file_name (file, "other"), "other");
  EXPECT_FALSE (file->cacheable);
  EXPECT_TRUE (oxel_close_without_writing (file));

  file = oxel_open_for_reading (dir.file ("f").c_str (), nullptr);
  ASSERT_TRUE (oxel_cache_release_file (file));
  EXPECT_TRUE (file->flags & OXEL_CLOSED_BY_CACHE);
  EXPECT_EQ (oxel_assign_file_name (file, "other"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // The cache reopens the file by name when it is read again.
  EXPECT_EQ (read_all (file, 1), "x");
  EXPECT_TRUE (oxel_close_without_writing (file));
}

// Bytes that differ from file to file and from place to place, so that a
// read served from the wrong place or the wrong file shows.
std::string patterned_bytes (size_t size, unsigned seed);

// An output written in pieces smaller and larger than its stream's buffer,
// with its stream closed by the cache in between (the reopened stream
// takes the same buffer), holds every byte in place.
TEST (oxel_file, buffered_output_survives_the_cache_closing_it)
{
  scratch_dir dir;
  const std::string bytes = patterned_bytes (300000, 7);
  oxel *file = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  size_t done = 0;
  for (size_t piece : {size_t (1), size_t (60), size_t (4000), size_t (70000), size_t (3), size_t (140000)})
    {
      ASSERT_EQ (oxel_file_write (bytes.data () + done, (oxel_size_type) piece, file), (file_ptr) piece);
      done += piece;
      ASSERT_TRUE (oxel_cache_release_file (file));
      ASSERT_TRUE (file->flags & OXEL_CLOSED_BY_CACHE);
    }
  ASSERT_EQ (oxel_file_write (bytes.data () + done, (oxel_size_type) (bytes.size () - done), file),
             (file_ptr) (bytes.size () - done));
  // A piece rewritten in the middle lands there.
  ASSERT_EQ (oxel_file_seek (file, 100, SEEK_SET), 0);
  ASSERT_EQ (oxel_file_write ("middle", 6, file), 6);
  EXPECT_TRUE (oxel_close_without_writing (file));
  std::string expected = bytes;
  expected.replace (100, 6, "middle");
  // Compared as a whole: a difference would print 300,000 bytes.
  EXPECT_TRUE (read_file (dir.file ("out")) == expected);
}

std::string
patterned_bytes (size_t size, unsigned seed)
{
  std::string s (size, '\0');
  for (size_t i = 0; i < size; i++)
    s[i] = char (((i * 2654435761u) >> 11) ^ (i >> 17) ^ seed);
  return s;
}

// Regular files are read through blocks of file bytes that the reading
// thread keeps for every open file: reads across block edges, reads bigger than a block, more places
// than there are blocks, two files read in turn, reads at and past the end.
TEST (oxel_file, reads_through_shared_blocks_return_the_file_bytes)
{
  scratch_dir dir;
  constexpr size_t block = 128 * 1024;
  const size_t size = 17 * block + 37;
  const std::string bytes[2] = {patterned_bytes (size, 0x5a), patterned_bytes (size, 0xa5)};
  write_file (dir.file ("a"), bytes[0]);
  write_file (dir.file ("b"), bytes[1]);
  oxel *files[2] = {oxel_open_for_reading (dir.file ("a").c_str (), nullptr),
                    oxel_open_for_reading (dir.file ("b").c_str (), nullptr)};
  ASSERT_NE (files[0], nullptr);
  ASSERT_NE (files[1], nullptr);
  struct read_case
  {
    uint64_t offset;
    size_t count;
  };
  std::vector<read_case> cases = {
    {0, 16},
    {block - 5, 10},
    {3 * block - 1, block - 1},
    {12345, 300000},
    {7 * block, block},
    {size - 7, 7},
    {block + 1, 1},
  };
  // Every block once and then again in the other order: more blocks than
  // the shared ones, so some are read again.
  for (uint64_t at = 0; at < size; at += block)
    cases.push_back ({at + 3, 5});
  for (uint64_t at = 0; at < size; at += block)
    cases.push_back ({size - 1 - at, 1});
  for (const read_case &c : cases)
    for (int f = 0; f < 2; f++)
      {
        SCOPED_TRACE (std::to_string (c.offset) + " " + std::to_string (c.count) + " file " + std::to_string (f));
        ASSERT_EQ (oxel_file_seek (files[f], (file_ptr) c.offset, SEEK_SET), 0);
        EXPECT_EQ (read_all (files[f], c.count), bytes[f].substr (c.offset, c.count));
        EXPECT_EQ (oxel_file_tell (files[f]), (file_ptr) (c.offset + c.count));
      }
  // Past the end: the bytes there, short, and the short-file error.
  ASSERT_EQ (oxel_file_seek (files[0], -3, SEEK_END), 0);
  EXPECT_EQ (oxel_file_tell (files[0]), (file_ptr) (size - 3));
  EXPECT_EQ (read_all (files[0], 10), bytes[0].substr (size - 3));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  ASSERT_EQ (oxel_file_seek (files[0], (file_ptr) size + 5, SEEK_SET), 0);
  EXPECT_EQ (read_all (files[0], 4), "");
  EXPECT_TRUE (oxel_close_without_writing (files[0]));

  EXPECT_TRUE (oxel_close_without_writing (files[1]));

  // A file opened after another was closed never sees the closed one's
  // blocks; one cut short by someone else while it is open reads short
  // where its bytes are gone, without a crash.
  write_file (dir.file ("c"), bytes[1]);
  oxel *c = oxel_open_for_reading (dir.file ("c").c_str (), nullptr);
  ASSERT_NE (c, nullptr);
  EXPECT_EQ (read_all (c, 64), bytes[1].substr (0, 64));
  ASSERT_EQ (truncate (dir.file ("c").c_str (), 1000), 0);
  for (size_t count : {size_t (50), block})
    {
      ASSERT_EQ (oxel_file_seek (c, (file_ptr) (5 * block + 100), SEEK_SET), 0);
      EXPECT_EQ (read_all (c, count), "");
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
    }
  EXPECT_TRUE (oxel_close_without_writing (c));
}

TEST (oxel_file, members_of_memory_archives_are_refused)
{
  oxel *archive = _oxel_make_file_record ();
  archive->vector = oxel_default_vector ();
  archive->direction = OXEL_DIRECTION_NONE;
  ASSERT_TRUE (oxel_begin_memory_output (archive));
  EXPECT_EQ (_oxel_make_member_record (archive), nullptr);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "malformed archive");
  oxel_close_without_writing (archive);
}

TEST (oxel_file, member_reads_stay_inside_the_member)
{
  scratch_dir dir;
  write_file (dir.file ("lib.a"), "0123456789abcdefghij");
  oxel *archive = oxel_open_for_reading (dir.file ("lib.a").c_str (), nullptr);
  ASSERT_NE (archive, nullptr);
  oxel *member = _oxel_make_member_record (archive);
  ASSERT_NE (member, nullptr);
  member->filename = "m.o";
  member->member_offset = 10;
  auto *info = static_cast<oxel_archive_member_info *> (calloc (1, sizeof (oxel_archive_member_info)));
  memcpy (info->raw_header + 58, "`\n", 2);
  info->parsed_size = 5;
  member->member_header = info;

  EXPECT_EQ (oxel_file_seek (member, 2, SEEK_SET), 0);
  EXPECT_EQ (read_all (member, 10), "cde");
  EXPECT_EQ (read_all (member, 1), "");
  EXPECT_EQ (oxel_file_tell (member), 5);
  EXPECT_EQ (oxel_file_seek (member, 7, SEEK_SET), 0);
  EXPECT_EQ (read_all (member, 1), "<error>");
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");

  EXPECT_EQ (oxel_file_size_bound (member), 5u);
  info->parsed_size = 100;
  EXPECT_EQ (oxel_file_size_bound (member), 20u);
  memcpy (info->raw_header + 58, "Z\n", 2);
  EXPECT_EQ (oxel_file_size_bound (member), 100u);

  member->filename = nullptr;
  member->io_ops = nullptr;
  EXPECT_TRUE (oxel_close_without_writing (member));
  EXPECT_TRUE (oxel_close_without_writing (archive));
}

TEST (oxel_file, memory_files)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = oxel_default_vector ();
  ASSERT_TRUE (oxel_begin_memory_output (file));
  EXPECT_FALSE (oxel_begin_memory_output (file));
  EXPECT_EQ (oxel_file_seek (file, 1000, SEEK_SET), 0);
  EXPECT_EQ (oxel_file_write ("x", 1, file), 1);
  auto *mf = static_cast<memory_file *> (file->stream);
  EXPECT_EQ (mf->size, 1001u);
  std::string expected (1000, '\0');
  expected += 'x';
  EXPECT_EQ (std::string (reinterpret_cast<char *> (mf->buffer), 1001), expected);
  EXPECT_EQ (oxel_file_size (file), 1001u);

  // Once it is read, seeking past the end is an error.
  file->direction = OXEL_DIRECTION_READ;
  EXPECT_NE (oxel_file_seek (file, 2000, SEEK_SET), 0);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file truncated");
  EXPECT_EQ (oxel_file_seek (file, 999, SEEK_SET), 0);
  EXPECT_EQ (read_all (file, 5), std::string ("\0x", 2));
  EXPECT_TRUE (oxel_close_without_writing (file));
}

namespace
{
struct source
{
  std::string bytes;
  bool closed = false;
};

void *
open_source (oxel *, void *data)
{
  return data;
}

file_ptr
pread_source (oxel *, void *stream, void *buffer, file_ptr count, file_ptr offset)
{
  auto *s = static_cast<source *> (stream);
  if (offset >= (file_ptr) s->bytes.size ())
    return 0;
  file_ptr n = std::min<file_ptr> (count, s->bytes.size () - offset);
  memcpy (buffer, s->bytes.data () + offset, n);
  return n;
}

int
close_source (oxel *, void *stream)
{
  static_cast<source *> (stream)->closed = true;
  return 0;
}

int
stat_source (oxel *, void *stream, struct stat *st)
{
  st->st_size = (off_t) static_cast<source *> (stream)->bytes.size ();
  return 0;
}
}

TEST (oxel_file, caller_callbacks)
{
  source src {"callback bytes"};
  oxel *file = oxel_open_with_callbacks ("cb", nullptr, open_source, &src, pread_source, close_source, stat_source);
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (read_all (file, 8), "callback");
  EXPECT_EQ (oxel_file_seek (file, 9, SEEK_SET), 0);
  EXPECT_EQ (read_all (file, 100), "bytes");
  EXPECT_EQ (oxel_file_size (file), 14u);
  EXPECT_EQ (oxel_file_write ("x", 1, file), -1);
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_TRUE (src.closed);
}

TEST (oxel_file, host_stream_is_never_cacheable)
{
  scratch_dir dir;
  write_file (dir.file ("s"), "stream");
  FILE *stream = fopen (dir.file ("s").c_str (), "r");
  oxel *file = oxel_open_stream ("s", nullptr, stream);
  ASSERT_NE (file, nullptr);
  EXPECT_FALSE (file->cacheable);
  EXPECT_EQ (read_all (file, 6), "stream");
  EXPECT_TRUE (oxel_close_without_writing (file));
}

TEST (oxel_file, source_date_epoch)
{
  const char *saved = getenv ("SOURCE_DATE_EPOCH");
  std::string keep = saved != nullptr ? saved : "";
  setenv ("SOURCE_DATE_EPOCH", "0x10", 1);
  EXPECT_EQ (oxel_current_time (1234), 16);
  setenv ("SOURCE_DATE_EPOCH", "010", 1);
  EXPECT_EQ (oxel_current_time (0), 8);
  unsetenv ("SOURCE_DATE_EPOCH");
  EXPECT_EQ (oxel_current_time (1234), 1234);
  EXPECT_GT (oxel_current_time (0), 1600000000);
  if (saved != nullptr)
    setenv ("SOURCE_DATE_EPOCH", keep.c_str (), 1);
}

TEST (oxel_file, release_all_and_pinning)
{
  scratch_dir dir;
  write_file (dir.file ("a"), "aaaa");
  write_file (dir.file ("b"), "bbbb");
  oxel *a = oxel_open_for_reading (dir.file ("a").c_str (), nullptr);
  oxel *b = oxel_open_for_reading (dir.file ("b").c_str (), nullptr);
  ASSERT_TRUE (a && b);
  EXPECT_EQ (read_all (a, 2), "aa");
  bool previous;
  ASSERT_TRUE (oxel_cache_pin_stream (b, true, &previous));
  EXPECT_FALSE (previous);
  EXPECT_TRUE (b->stream_pinned);
  unsigned open_before = oxel_cache_open_count ();
  EXPECT_TRUE (oxel_cache_release_all ());
  EXPECT_EQ (a->stream, nullptr);
  EXPECT_NE (b->stream, nullptr);
  EXPECT_EQ (oxel_cache_open_count (), open_before - 1);
  EXPECT_EQ (read_all (a, 2), "aa");
  EXPECT_EQ (read_all (b, 4), "bbbb");
  ASSERT_TRUE (oxel_cache_pin_stream (b, false, &previous));
  EXPECT_TRUE (previous);
  EXPECT_FALSE (b->stream_pinned);
  EXPECT_TRUE (oxel_close_without_writing (a));
  EXPECT_TRUE (oxel_close_without_writing (b));
}

// Distinct ranges of one output written from several threads at once land
// in place, around the writes gathered before them and after them; the
// cache closing every stream it holds meanwhile leaves the output's
// descriptor to the ranges, and the file's position is the one it had.
TEST (oxel_file, range_writes_from_threads_land_in_place)
{
  scratch_dir dir;
  const std::string bytes = patterned_bytes (400000, 3);
  oxel *file = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  // Small enough to wait gathered in the file's buffer.
  ASSERT_EQ (oxel_file_write ("head", 4, file), 4);
  bool started = false;
  ASSERT_TRUE (oxel_file_start_range_writes (file, &started));
  ASSERT_TRUE (started);
  EXPECT_EQ (file->pending_length, 0u);
  constexpr size_t threads = 4;
  constexpr size_t start = 1000;
  std::vector<std::thread> writers;
  std::vector<char> results (threads, 0);
  for (size_t t = 0; t < threads; t++)
    writers.emplace_back ([&, t] {
      bool ok = true;
      // Pieces of a thread lie every THREADS pieces, of uneven sizes.
      for (size_t at = t * 977; at < bytes.size (); at += threads * 977)
        {
          size_t n = std::min<size_t> (977, bytes.size () - at);
          ok &= oxel_file_write_range (file, bytes.data () + at, n, start + at);
        }
      results[t] = ok;
    });
  EXPECT_TRUE (oxel_cache_release_all ());
  EXPECT_NE (file->stream, nullptr);
  for (std::thread &w : writers)
    w.join ();
  for (char ok : results)
    EXPECT_TRUE (ok);
  EXPECT_TRUE (oxel_file_end_range_writes (file));
  EXPECT_FALSE (file->stream_pinned);
  EXPECT_EQ (file->position, 4u);
  ASSERT_EQ (oxel_file_write ("next", 4, file), 4);
  ASSERT_EQ (oxel_file_seek (file, (file_ptr) (start + bytes.size ()), SEEK_SET), 0);
  ASSERT_EQ (oxel_file_write ("tail", 4, file), 4);
  EXPECT_TRUE (oxel_close_without_writing (file));
  std::string expected = "headnext" + std::string (start - 8, '\0') + bytes + "tail";
  EXPECT_TRUE (read_file (dir.file ("out")) == expected);
}

// A file that is not written by position has no range writes: the caller
// writes in order. A failed range write is kept for the end, which reports
// it on its own thread; what was written before stays in the file.
TEST (oxel_file, range_writes_refused_and_failing)
{
  oxel *memory = _oxel_make_file_record ();
  memory->vector = oxel_default_vector ();
  ASSERT_TRUE (oxel_begin_memory_output (memory));
  bool started = true;
  EXPECT_TRUE (oxel_file_start_range_writes (memory, &started));
  EXPECT_FALSE (started);
  EXPECT_FALSE (oxel_file_write_range (memory, "x", 1, 0));
  EXPECT_TRUE (oxel_file_end_range_writes (memory));
  EXPECT_TRUE (oxel_close_without_writing (memory));

  scratch_dir dir;
  oxel *file = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  ASSERT_EQ (oxel_file_write ("kept", 4, file), 4);
  ASSERT_TRUE (oxel_file_start_range_writes (file, &started));
  ASSERT_TRUE (started);
  // A second start while the ranges are open opens nothing.
  bool again = true;
  EXPECT_TRUE (oxel_file_start_range_writes (file, &again));
  EXPECT_FALSE (again);
  EXPECT_TRUE (oxel_file_write_range (file, "ok", 2, 10));
  bool failed = true;
  // The failure belongs to the writing thread until the end reports it.
  std::thread ([&] {
    failed = oxel_file_write_range (file, "x", 1, (uint64_t) INT64_MAX);
    EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  }).join ();
  EXPECT_FALSE (failed);
  EXPECT_TRUE (oxel_file_write_range (file, "", 0, 20));
  oxel_set_error (OXEL_ERROR_NONE);
  errno = 0;
  EXPECT_FALSE (oxel_file_end_range_writes (file));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  EXPECT_EQ (errno, EFBIG);
  // Closed, the ranges take no more writes; the file goes on as before.
  EXPECT_FALSE (oxel_file_write_range (file, "y", 1, 0));
  EXPECT_TRUE (oxel_file_end_range_writes (file));
  EXPECT_TRUE (oxel_close_without_writing (file));
  EXPECT_EQ (read_file (dir.file ("out")), std::string ("kept\0\0\0\0\0\0ok", 12));
}

// The cache limit is computed once per process, so these run in a fresh
// process each.
namespace
{
int
round_robin_reads ()
{
  scratch_dir dir;
  for (int i = 0; i < 20; i++)
    write_file (dir.file (std::to_string (i)), std::string (64, char ('A' + i)) + std::string (64, char ('a' + i)));
  struct rlimit rl = {64, 64};
  if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 2;
  oxel *files[20];
  for (int i = 0; i < 20; i++)
    {
      files[i] = oxel_open_for_reading (dir.file (std::to_string (i)).c_str (), nullptr);
      if (files[i] == nullptr || oxel_cache_open_count () > 10)
        return 3;
    }
  if (oxel_cache_limit () != 10)
    return 4;
  for (int round = 0; round < 16; round++)
    for (int i = 0; i < 20; i++)
      {
        char c;
        if (oxel_file_read (&c, 1, files[i]) != 1 || c != 'A' + i || oxel_cache_open_count () > 10)
          return 5;
      }
  for (int i = 0; i < 20; i++)
    if (oxel_file_seek (files[i], 64, SEEK_SET) != 0 || oxel_file_tell (files[i]) != 64)
      return 6;
  for (int i = 19; i >= 0; i--)
    {
      char c;
      if (oxel_file_read (&c, 1, files[i]) != 1 || c != 'a' + i)
        return 7;
    }
  for (oxel *f : files)
    if (!oxel_close_without_writing (f))
      return 8;
  return oxel_cache_open_count () == 0 ? 0 : 9;
}

int
caller_descriptors_stay_open ()
{
  scratch_dir dir;
  write_file (dir.file ("f"), "data");
  struct rlimit rl = {64, 64};
  if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 2;
  oxel *files[12];
  for (oxel *&f : files)
    if ((f = oxel_fdopenr ("f", nullptr, open (dir.file ("f").c_str (), O_RDONLY))) == nullptr)
      return 3;
  if (oxel_cache_open_count () != 12)
    return 4;
  for (oxel *f : files)
    if (f->stream == nullptr)
      return 5;
  for (oxel *f : files)
    oxel_close_without_writing (f);
  return 0;
}
}

// Threads that read files of their own at once, with more files than the
// cache keeps streams for: each read gets its own file's bytes while the
// other threads' opens close and reopen streams, and the cache stays within
// its limit. Reads within a block are at most SMALL bytes long: long ones,
// by as many THREADS as there are blocks, keep copies going from blocks
// that the other threads look for room in.
namespace
{
int
threads_read_files_of_their_own (int threads = 6, size_t small = 600)
{
  scratch_dir dir;
  constexpr int files_per_thread = 4;
  const int files = threads * files_per_thread;
  constexpr size_t block = 16 * 1024;
  std::vector<std::string> bytes;
  for (int i = 0; i < files; i++)
    {
      bytes.push_back (patterned_bytes (5 * block + 77 * (size_t) i, (unsigned) i * 37));
      write_file (dir.file (std::to_string (i)), bytes.back ());
    }
  struct rlimit rl = {64, 64};
  if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 2;
  std::vector<oxel *> opened (files);
  for (int i = 0; i < files; i++)
    if ((opened[i] = oxel_open_for_reading (dir.file (std::to_string (i)).c_str (), nullptr)) == nullptr)
      return 3;
  std::vector<int> failures (threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back ([&, t] {
      uint64_t state = (uint64_t) t + 1;
      std::string got;
      for (int round = 0; round < 3000; round++)
        {
          state = state * 6364136223846793005u + 1442695040888963407u;
          int f = t * files_per_thread + (int) ((state >> 33) % files_per_thread);
          const std::string &want = bytes[f];
          size_t at = (size_t) ((state >> 13) % want.size ());
          // Mostly reads within a block, some of a block or more.
          size_t count = round % 16 == 0 ? block + (size_t) (state >> 50) % block
                                         : 1 + (size_t) (state >> (small <= 4096 ? 52 : 40)) % small;
          if (oxel_file_seek (opened[f], (file_ptr) at, SEEK_SET) != 0)
            {
              failures[t]++;
              continue;
            }
          got.assign (count, '\0');
          file_ptr n = oxel_file_read (got.data (), count, opened[f]);
          size_t expected = std::min (count, want.size () - at);
          if (n != (file_ptr) expected || got.compare (0, expected, want, at, expected) != 0)
            failures[t]++;
        }
      oxel_thread_release ();
    });
  for (std::thread &w : workers)
    w.join ();
  for (int failed : failures)
    if (failed != 0)
      return 4;
  if (oxel_cache_open_count () > oxel_cache_limit ())
    return 5;
  for (oxel *f : opened)
    if (!oxel_close_without_writing (f))
      return 6;
  return oxel_cache_open_count () == 0 ? 0 : 7;
}
}

TEST (oxel_cache_death, threads_read_files_of_their_own)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (threads_read_files_of_their_own ()), testing::ExitedWithCode (0), "");
}

TEST (oxel_cache_death, long_copies_from_blocks_see_their_own_bytes)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (threads_read_files_of_their_own (16, 16 * 1024 - 1)), testing::ExitedWithCode (0), "");
}

TEST (oxel_cache_death, round_robin_reads_stay_within_the_limit)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (round_robin_reads ()), testing::ExitedWithCode (0), "");
}

TEST (oxel_cache_death, descriptors_from_callers_are_never_closed)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (caller_descriptors_stay_open ()), testing::ExitedWithCode (0), "");
}

// An output written at places back and forth, past its end (leaving holes
// of zeros) and over what it holds, and read back while open: every read
// and the final file see each byte where it was last written, while the
// cache closes the output's stream to open other files and reopens it.
// Writes still gathered keep the stream open.
namespace
{
// Reads the first byte of each of FILES, so that the cache opens their
// streams (and closes others to stay within its limit).
bool
read_first_bytes (std::span<oxel *const> files)
{
  for (oxel *f : files)
    {
      char c;
      if (oxel_file_seek (f, 0, SEEK_SET) != 0 || oxel_file_read (&c, 1, f) != 1)
        return false;
    }
  return true;
}

int
outputs_written_at_places_survive_reopening ()
{
  scratch_dir dir;
  // More inputs than the cache has blocks of file bytes, so that reading
  // each in turn reopens their streams.
  constexpr int inputs = 20;
  for (int i = 0; i < inputs; i++)
    write_file (dir.file (std::to_string (i)), std::string (100, char ('a' + i)));
  struct rlimit rl = {64, 64};
  if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 2;
  oxel *out = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  if (out == nullptr)
    return 3;
  oxel *in[inputs];
  for (int i = 0; i < inputs; i++)
    if ((in[i] = oxel_open_for_reading (dir.file (std::to_string (i)).c_str (), nullptr)) == nullptr)
      return 4;
  auto touch_inputs = [&] { return read_first_bytes (in) && oxel_cache_open_count () <= oxel_cache_limit (); };
  struct step
  {
    size_t at, length;
    bool flush_and_close, read_back;
  };
  const step steps[] = {
    {0, 100, false, false},      {100, 3000, true, true},    // gathered, then written
    {90000, 10, true, true},                                 // past the end: a hole
    {40, 20, false, false},      {70, 5, false, true},       // back over what is there
    {89995, 70000, true, true},                              // across the end, larger than the buffer
    {300000, 1, false, false},   {1000, 4, true, true},      // far past the end, then back
    {159990, 20, false, true},
  };
  const std::string bytes = patterned_bytes (200000, 3);
  std::string expected;
  size_t from = 0;
  for (const step &s : steps)
    {
      // In two pieces, the second following the first.
      size_t first = s.length / 2;
      if (oxel_file_seek (out, (file_ptr) s.at, SEEK_SET) != 0
          || oxel_file_write (bytes.data () + from, first, out) != (file_ptr) first
          || oxel_file_write (bytes.data () + from + first, s.length - first, out) != (file_ptr) (s.length - first)
          || oxel_file_tell (out) != (file_ptr) (s.at + s.length))
        return 5;
      if (expected.size () < s.at + s.length)
        expected.resize (s.at + s.length, '\0');
      expected.replace (s.at, s.length, bytes, from, s.length);
      from = (from + s.length) % 100000;
      if (s.flush_and_close && oxel_file_flush (out) != 0)
        return 6;
      if (!touch_inputs ())
        return 7;
      if (s.flush_and_close != (out->stream == nullptr)
          || s.flush_and_close != ((out->flags & OXEL_CLOSED_BY_CACHE) != 0))
        return 8;
      if (!s.read_back)
        continue;
      // Around the write and across the end; the next write goes on from
      // wherever the read left the position.
      size_t start = s.at < 40 ? 0 : s.at - 40;
      size_t count = s.at + s.length + 40 - start;
      if (oxel_file_seek (out, (file_ptr) start, SEEK_SET) != 0)
        return 9;
      size_t want = std::min (count, expected.size () - start);
      if (read_all (out, count) != expected.substr (start, want))
        return 10;
      if (want < count && oxel_last_error () != OXEL_ERROR_SHORT_FILE)
        return 11;
      if (!touch_inputs ())
        return 12;
    }
  // A seek past the end with nothing written after it leaves the size.
  if (oxel_file_seek (out, 400000, SEEK_SET) != 0 || !oxel_close_without_writing (out))
    return 13;
  for (oxel *f : in)
    if (!oxel_close_without_writing (f))
      return 14;
  if (oxel_cache_open_count () != 0)
    return 15;
  return read_file (dir.file ("out")) == expected ? 0 : 16;
}
}

TEST (oxel_cache_death, outputs_written_at_places_survive_reopening)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (outputs_written_at_places_survive_reopening ()), testing::ExitedWithCode (0), "");
}

// Threads that write places of their own in an output shared for writing,
// beside the output's own gathered writes, while opening other files makes
// the cache close streams: every byte lands, the shared stream is never
// closed meanwhile, and the cache has it back once the sharing ends.
namespace
{
int
threads_write_places_of_their_own ()
{
  scratch_dir dir;
  constexpr int inputs = 20, threads = 4, pieces = 50;
  constexpr size_t piece = 3000;
  for (int i = 0; i < inputs; i++)
    write_file (dir.file (std::to_string (i)), std::string (100, char ('a' + i)));
  struct rlimit rl = {64, 64};
  if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 2;
  oxel *out = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  if (out == nullptr)
    return 3;
  oxel *in[inputs];
  for (int i = 0; i < inputs; i++)
    if ((in[i] = oxel_open_for_reading (dir.file (std::to_string (i)).c_str (), nullptr)) == nullptr)
      return 4;
  // The threads' places lie between the output's own: each thread writes
  // every threads-th piece after the first.
  const std::string bytes = patterned_bytes (piece * (pieces + 1), 5);
  if (oxel_file_write (bytes.data (), 100, out) != 100)
    return 5;
  oxel_shared_writes sharing = _oxel_cache_share_writes (out);
  if (sharing.fd < 0 || !out->stream_pinned)
    return 6;
  int failures[threads] = {};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back ([&, t] {
      for (int p = 1 + t; p <= pieces; p += threads)
        if (!_oxel_write_shared (sharing, (uint64_t) p * piece, bytes.data () + p * piece, piece))
          failures[t]++;
    });
  bool touched = true;
  for (int round = 0; round < 20; round++)
    touched = touched && read_first_bytes (in);
  // The rest of the first piece, gathered after the first write.
  if (oxel_file_write (bytes.data () + 100, piece - 100, out) != (file_ptr) (piece - 100))
    return 7;
  for (std::thread &w : workers)
    w.join ();
  for (int failed : failures)
    if (failed != 0)
      return 8;
  if (!touched || out->stream == nullptr || oxel_cache_open_count () > oxel_cache_limit ())
    return 9;
  _oxel_cache_end_shared_writes (out, sharing);
  if (out->stream_pinned)
    return 10;
  // Back in the cache's hands: other files' opens may close it now, and
  // its writes go on where they were.
  if (!read_first_bytes (in))
    return 11;
  if (oxel_file_flush (out) != 0)
    return 12;
  if (!read_first_bytes (in))
    return 13;
  if (out->stream != nullptr || !oxel_close_without_writing (out))
    return 14;
  for (oxel *f : in)
    if (!oxel_close_without_writing (f))
      return 15;
  if (oxel_cache_open_count () != 0)
    return 16;
  return read_file (dir.file ("out")) == bytes ? 0 : 17;
}
}

TEST (oxel_cache_death, threads_write_places_of_their_own)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (threads_write_places_of_their_own ()), testing::ExitedWithCode (0), "");
}

TEST (oxel_file, only_outputs_written_at_places_are_shared)
{
  scratch_dir dir;
  write_file (dir.file ("in"), "input");
  oxel *in = oxel_open_for_reading (dir.file ("in").c_str (), nullptr);
  ASSERT_NE (in, nullptr);
  oxel_shared_writes none = _oxel_cache_share_writes (in);
  EXPECT_EQ (none.fd, -1);
  EXPECT_FALSE (in->stream_pinned);
  EXPECT_FALSE (_oxel_write_shared (none, 0, "x", 1));
  _oxel_cache_end_shared_writes (in, none);
  EXPECT_TRUE (oxel_close_without_writing (in));

  // An output already pinned stays pinned when its sharing ends.
  oxel *out = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  ASSERT_NE (out, nullptr);
  bool previous;
  ASSERT_TRUE (oxel_cache_pin_stream (out, true, &previous));
  oxel_shared_writes sharing = _oxel_cache_share_writes (out);
  ASSERT_GE (sharing.fd, 0);
  EXPECT_TRUE (_oxel_write_shared (sharing, 4, "tail", 4));
  // A place beyond what a file offset holds is refused.
  EXPECT_FALSE (_oxel_write_shared (sharing, (uint64_t) INT64_MAX - 1, "xy", 2));
  _oxel_cache_end_shared_writes (out, sharing);
  EXPECT_TRUE (out->stream_pinned);
  EXPECT_EQ (oxel_file_write ("head", 4, out), 4);
  ASSERT_TRUE (oxel_cache_pin_stream (out, false, &previous));
  EXPECT_TRUE (oxel_close_without_writing (out));
  EXPECT_EQ (read_file (dir.file ("out")), "headtail");
}
