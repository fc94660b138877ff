// Damaged archives: each damage refused with its error, partial headers and
// thin archives naming themselves, and truncated and scrambled archives
// that never crash. Kept apart from the other reading tests so that the
// sanitizer build of the hostile-input tests compiles only these.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive-read-support.h"
#include "archive-test-support.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
using namespace archive_read_support;

TEST_F (archive_read, a_partial_header_after_the_last_member_is_a_truncated_file)
{
  // Both tails are shorter than a 60-byte member header, 16 and 21 bytes. The second starts like a
  // real one, with a name field and part of a date, so content that looks right must not make up
  // for the missing length.
  for (std::string tail : {std::string (16, ' '), std::string ("x.o/            12345")})
    {
      ASSERT_NE (open (sample (ar_index::sysv, ar_names::gnu).build () + tail), nullptr);
      oxel_error_type end;
      // The members in front of the stray bytes are still all delivered; only the end of the walk
      // reports the error.
      EXPECT_EQ (walk (archive_, &end), sample_members);
      EXPECT_EQ (end, OXEL_ERROR_SHORT_FILE);
      // Each round opens its own archive, so this one is closed here and the pointer cleared, lest
      // it go on naming a closed file.
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

TEST_F (archive_read, thin_archive_naming_itself_is_malformed)
{
  ar_builder b;
  b.thin = true;
  // The last value is the origin, the position of a header inside the named archive: here 8, just
  // behind the magic. The name has to match the file name given to open below, or the archive
  // would not refer to itself.
  b.members = {{"t.a", "", 4, 8}};
  ASSERT_NE (open (b.build (), true, "t.a"), nullptr);
  // Without an index, recognition succeeds, and the loop shows only when the member is opened.
  EXPECT_EQ (oxel_open_next_member (archive_, nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_ARCHIVE_CORRUPT);
}

// One row of the table below: the sample is built with this index and GNU names, its bytes are
// damaged, and reading must then fail at the given stage with the given error.
struct damage_case
{
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char *label;
  // Also decides what lies at byte 8: the index's header, or with none the header of the long name
  // table.
  ar_index index;
  // Changes the sample archive's bytes; positions are the members' headers.
  void (*damage) (std::string &bytes, const std::vector<uint64_t> &positions);
  // Where the damage shows: 0 recognition, 1 walking the members, 2 the
  // member of index entry 0.
  int stage;
  oxel_error_type error;
  // Compared at stage 0 only. A row there may still have OXEL_ERROR_NONE: with a bad long name
  // table and no index, the index reader has nothing to refuse, yet recognition fails.
  oxel_error_type direct_error;   // what the index reader itself says (stage 0)
};

class archive_damage : public archive_read, public testing::WithParamInterface<damage_case>
{
};

TEST_P (archive_damage, is_refused_with_its_error)
{
  const damage_case &c = GetParam ();
  ar_builder b = sample (c.index, ar_names::gnu);
  // build fills in b.positions, so it has to run before the damage is done.
  std::string bytes = b.build ();
  c.damage (bytes, b.positions);
  if (c.stage == 0)
    {
      // The index reader is asked first, because recognition reports its ARCHIVE_CORRUPT as
      // FORMAT_UNKNOWN and the cause could not be told apart afterwards.
      EXPECT_EQ (read_index_directly (bytes), c.direct_error);
      open (bytes, false);
      EXPECT_EQ (oxel_last_error (), c.error);
      return;
    }
  // From stage 1 on, the damage must not keep the archive from being recognised.
  ASSERT_NE (open (bytes), nullptr);
  if (c.stage == 1)
    {
      oxel_error_type end;
      walk (archive_, &end);
      EXPECT_EQ (end, c.error);
      expect_places_agree (archive_, bytes);
      return;
    }
  EXPECT_EQ (archive_->vector->member_at_index (archive_, 0), nullptr);
  EXPECT_EQ (oxel_last_error (), c.error);
}

// Positions add up from the 8-byte magic and the 60-byte header: 68 is the index's first word, 72
// the word behind a 4-byte count, 76 the one behind an 8-byte count. Within a header the name is
// at 0, the size at 48 and the terminator at 58. Replacement names and sizes are padded to their
// full 16 or 10 characters so that no old ones remain. The overflowing count is 2^62 - 1: (count +
// 1) * 8 wraps to 0 in 64 bits, so a check made after multiplying could pass.
INSTANTIATE_TEST_SUITE_P (
  damage, archive_damage,
  testing::Values (
    damage_case {"sym64_count_past_the_member", ar_index::sym64,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 68, ar_be64 (1u << 28)); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"sym64_count_overflowing", ar_index::sym64,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 68, ar_be64 (~0ull / 4)); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"sysv_count_past_the_member", ar_index::sysv,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 68, ar_be32 (0x40000000)); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"index_size_past_the_file", ar_index::sysv,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 8 + 48, "9999999   "); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"bsd_name_offset_past_the_strings", ar_index::bsd,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 72, ar_be32 (5000)); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"index_header_terminator", ar_index::sysv,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 8 + 58, "x\n"); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_ARCHIVE_CORRUPT},
    damage_case {"long_name_table_past_the_file", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 8 + 48, "99999     "); }, 0,
                 OXEL_ERROR_FORMAT_UNKNOWN, OXEL_ERROR_NONE},
    damage_case {"member_terminator", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[1] + 58, "`x"); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"member_size_not_a_number", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[1] + 48, "12a       "); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"member_size_negative", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[1] + 48, "-1        "); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"member_data_past_the_file", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[3] + 48, "9999999999"); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"long_name_past_the_table", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[2], "/400            "); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"long_name_without_a_table", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) {
                   // No member needs the table: turn it into an ordinary member.
                   set_at (b, 8, "plain/          ");
                   // The walk first meets the renamed table as a member, then this one, whose name
                   // refers to offset 0 of a table that is gone.
                   set_at (b, p[1], "/0              ");
                 },
                 1, OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"long_name_offset_huge", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[2], "/999999999999999"); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"bsd44_name_longer_than_the_member", ar_index::none,
                 [] (std::string &b, const std::vector<uint64_t> &p) { set_at (b, p[1], "#1/100          "); }, 1,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"index_entry_past_the_file", ar_index::sysv,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 72, ar_be32 (0x7fffff00)); }, 2,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE},
    damage_case {"sym64_entry_negative", ar_index::sym64,
                 [] (std::string &b, const std::vector<uint64_t> &) { set_at (b, 76, ar_be64 (~0ull)); }, 2,
                 OXEL_ERROR_ARCHIVE_CORRUPT, OXEL_ERROR_NONE}),
  [] (const testing::TestParamInfo<damage_case> &info) { return info.param.label; });

// A file in memory, read through the caller-stream opener.
void *
memory_open (oxel *, void *bytes)
{
  // The string itself serves as the stream. It stays the caller's and must outlive the archive.
  return bytes;
}

file_ptr
memory_pread (oxel *, void *stream, void *buffer, file_ptr count, file_ptr offset)
{
  auto *bytes = static_cast<const std::string *> (stream);
  // Checked before the subtraction below, which would wrap for an offset past the end. Reading at
  // the end gives 0 bytes, not an error.
  if (offset < 0 || (size_t) offset >= bytes->size ())
    return 0;
  // A read across the end is cut short: 16 bytes wanted at 96 of 100 give 4.
  size_t n = std::min (bytes->size () - (size_t) offset, (size_t) count);
  memcpy (buffer, bytes->data () + offset, n);
  return (file_ptr) n;
}

int
memory_stat (oxel *, void *stream, struct stat *st)
{
  st->st_size = (off_t) static_cast<const std::string *> (stream)->size ();
  return 0;
}

// Opens BYTES and does everything a program may do with an archive: walk
// the members, read and stat them, go through the index.
void
exercise (const std::string &bytes)
{
  // The const_cast only fits the callback's parameter type; the callbacks here just read the
  // string.
  oxel *archive = oxel_open_with_callbacks ("memory.a", nullptr, memory_open, const_cast<std::string *> (&bytes),
                                            memory_pread, nullptr, memory_stat);
  ASSERT_NE (archive, nullptr);
  // Being refused is a good outcome for damaged bytes, so there is no expectation here.
  if (oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    {
      int count = 0;
      // The sample has four members; the limit of 64 keeps a scrambled archive from drawing out
      // the walk.
      for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr && count < 64;
           m = oxel_open_next_member (archive, m), count++)
        {
          struct stat st;
          archive->vector->stat_member (m, &st);
          // Results are ignored here and in the stat call above, since damaged members may fail in
          // either.
          read_member (m);
          if (oxel_probe_format (m, OXEL_KIND_ARCHIVE))
            walk (m);
        }
      expect_places_agree (archive, bytes);
      oxel_archive_symbol_entry *entry;
      for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0;
           i = oxel_archive_index_next (archive, i, &entry))
        {
          // strlen also reads the name up to its NUL, so an unterminated one shows up in a
          // sanitizer build.
          EXPECT_LT (strlen (entry->name), bytes.size ());
          archive->vector->member_at_index (archive, i);
        }
    }
  oxel_close_without_writing (archive);
}

TEST_F (archive_read, truncated_and_scrambled_archives_never_crash)
{
  for (auto [index, names] : {std::pair {ar_index::sysv, ar_names::gnu}, std::pair {ar_index::sym64, ar_names::gnu},
                              std::pair {ar_index::bsd_sorted, ar_names::bsd44}})
    {
      std::string good = sample (index, names).build ();
      // Tries each shorter length, from the empty file to one byte missing.
      for (size_t n = 0; n < good.size (); n++)
        exercise (good.substr (0, n));
      // The fixed seed gives the same damage in each run, so a failure can be repeated.
      std::mt19937 random (42);
      for (int round = 0; round < 300; round++)
        {
          std::string bad = good;
          // Up to four bytes change; fewer when a position repeats or the byte drawn is already
          // there.
          for (int k = 0; k < 4; k++)
            {
              size_t at = random () % bad.size ();
              // Sixteen characters, mostly those that headers are made of, so that damage tends to
              // yield plausible fields rather than plain rubbish. The modulus leaves out the
              // literal's closing NUL.
              bad[at] = "0123456789/ #`\n\377"[random () % 16];
            }
          exercise (bad);
        }
    }
}
}
