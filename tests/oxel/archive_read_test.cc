// Reading archives: the three index layouts, long names (table and BSD
// 4.4), odd-size members, thin archives with their nested archives, the
// member cache, stat data and recognition (damaged archives are in
// archive_damage_test.cc).
#include <cstdarg>
#include <cstdlib>
#include <gtest/gtest.h>
#include <algorithm>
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

struct layout_case
{
  const char *label;
  ar_index index;
  ar_names names;
};

class archive_layouts : public archive_read, public testing::WithParamInterface<layout_case>
{
};

TEST_P (archive_layouts, members_and_index_read_back)
{
  ar_builder b = sample (GetParam ().index, GetParam ().names);
  ASSERT_NE (open (b.build ()), nullptr);
  EXPECT_EQ (archive_->vector, &tobj_vec);
  oxel_error_type end;
  EXPECT_EQ (walk (archive_, &end), sample_members);
  EXPECT_EQ (end, OXEL_ERROR_MEMBERS_EXHAUSTED);
  expect_places_agree (archive_, b.build ());

  if (GetParam ().index == ar_index::none)
    {
      EXPECT_FALSE (archive_->has_index);
      oxel_archive_symbol_entry *entry;
      EXPECT_EQ (oxel_archive_index_next (archive_, -1, &entry), -1);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
      return;
    }
  EXPECT_TRUE (archive_->has_index);
  using entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ (index_of (archive_), (entries {{"alpha", "a.o"},
                                            {"beta", "sixteen_chars_.o"},
                                            {"gamma", "sixteen_chars_.o"},
                                            {"delta", "with space.o"}}));
  // Members are opened once and found again by position.
  oxel *first = oxel_open_next_member (archive_, nullptr);
  EXPECT_EQ (archive_->vector->member_at_index (archive_, 0), first);
  oxel_archive_symbol_entry *entry;
  ASSERT_EQ (oxel_archive_index_next (archive_, -1, &entry), 0);
  EXPECT_EQ (entry->member_offset, (file_ptr) b.positions[0]);
}

// An archive cut anywhere past its first member header ends the walk
// normally only where nothing at all follows a member; part of a header or
// of a BSD 4.4 name is a truncated file, never a quiet end.
TEST_P (archive_layouts, a_cut_archive_ends_normally_only_at_a_member_boundary)
{
  ar_builder b = sample (GetParam ().index, GetParam ().names);
  std::string good = b.build ();
  std::vector<uint64_t> ends;
  for (size_t i = 1; i < b.positions.size (); i++)
    ends.push_back (b.positions[i]);
  ends.push_back (good.size ());
  for (size_t n = b.positions[0]; n < good.size (); n++)
    {
      SCOPED_TRACE ("cut at " + std::to_string (n));
      // A cut inside the first member may already fail recognition: refused
      // is not silent either.
      write_file (dir_.file ("cut.a"), good.substr (0, n));
      archive_ = oxel_open_for_reading (dir_.file ("cut.a").c_str (), nullptr);
      ASSERT_NE (archive_, nullptr);
      if (!oxel_probe_format (archive_, OXEL_KIND_ARCHIVE))
        {
          EXPECT_NE (oxel_last_error (), OXEL_ERROR_NONE);
          oxel_close_without_writing (archive_);
          archive_ = nullptr;
          continue;
        }
      oxel_error_type end;
      walk (archive_, &end);
      expect_places_agree (archive_, good.substr (0, n));
      // One byte short of a boundary is the end of an odd member's data
      // without its padding byte, or a member cut by one byte: either way
      // the reader may tell; elsewhere it must.
      if (n == b.positions[0] || std::find (ends.begin (), ends.end (), n) != ends.end ())
        {
          EXPECT_EQ (end, OXEL_ERROR_MEMBERS_EXHAUSTED);
        }
      else if (std::find (ends.begin (), ends.end (), n + 1) == ends.end ())
        {
          EXPECT_NE (end, OXEL_ERROR_MEMBERS_EXHAUSTED);
        }
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P (
  layouts, archive_layouts,
  testing::Values (layout_case {"sysv_table", ar_index::sysv, ar_names::gnu},
                   layout_case {"sym64_table", ar_index::sym64, ar_names::gnu},
                   layout_case {"bsd_bsd44", ar_index::bsd, ar_names::bsd44},
                   layout_case {"bsd_sorted_bsd44", ar_index::bsd_sorted, ar_names::bsd44},
                   layout_case {"sysv_bsd44", ar_index::sysv, ar_names::bsd44},
                   layout_case {"none_table", ar_index::none, ar_names::gnu},
                   layout_case {"none_bsd44", ar_index::none, ar_names::bsd44}),
  [] (const testing::TestParamInfo<layout_case> &info) { return info.param.label; });

TEST_F (archive_read, magic_alone_is_an_empty_archive)
{
  ASSERT_NE (open ("!<arch>\n"), nullptr);
  EXPECT_FALSE (archive_->has_index);
  EXPECT_EQ (oxel_open_next_member (archive_, nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_MEMBERS_EXHAUSTED);
}

TEST_F (archive_read, other_files_are_no_archives)
{
  for (const char *bytes : {"", "!<arch>", "!<arcx>\n", "TOBJ\nG x\n"})
    {
      SCOPED_TRACE (bytes);
      open (bytes, false);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN);
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

TEST_F (archive_read, short_names_end_at_nul_slash_or_space_else_after_fifteen)
{
  std::string bytes = "!<arch>\n";
  for (const char *field : {"abcdefghijklmnop", "abc\0defg/       ", "abc def/        ", "x.o             "})
    bytes += ar_header (std::string (field, 16), 2) + "xy";
  ASSERT_NE (open (bytes), nullptr);
  std::vector<member_view> expected = {{"abcdefghijklmno", "xy"}, {"abc", "xy"}, {"abc def", "xy"}, {"x.o", "xy"}};
  EXPECT_EQ (walk (archive_), expected);
  expect_places_agree (archive_, bytes);
}

TEST_F (archive_read, long_name_tables_of_both_kinds)
{
  // "//" names end in "/\n", "ARFILENAMES/" names in "\n"; '\' reads as '/'.
  for (const char *table_name : {"//", "ARFILENAMES/"})
    {
      SCOPED_TRACE (table_name);
      std::string end = std::string (table_name) == "//" ? "/\n" : "\n";
      std::string table = "a_rather_long_member.o" + end + "dir\\sub\\member.o" + end;
      std::string bytes = "!<arch>\n" + ar_header (table_name, table.size (), {"", "", "", ""}) + table
                          + (table.size () % 2 ? "\n" : "") + ar_header ("/0", 3) + "abc\n"
                          + ar_header ("/" + std::to_string (22 + end.size ()), 1) + "z\n";
      ASSERT_NE (open (bytes), nullptr);
      std::vector<member_view> expected = {{"a_rather_long_member.o", "abc"}, {"dir/sub/member.o", "z"}};
      EXPECT_EQ (walk (archive_), expected);
      expect_places_agree (archive_, bytes);
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

TEST_F (archive_read, a_second_system_v_index_is_skipped)
{
  ar_builder b = sample (ar_index::sysv, ar_names::gnu);
  b.members.resize (1);
  b.symbols = {{"alpha", 0}};
  std::string bytes = b.build ();
  // Put a second "/" member (8 bytes) right after the first index; the
  // member behind it moves by 68 bytes.
  size_t after_index = 8 + 60 + 14;
  std::string second = ar_header ("/", 8, {"0", "0", "0", "0"}) + std::string (8, '\0');
  bytes.insert (after_index, second);
  bytes.replace (8 + 60 + 4, 4, ar_be32 (b.positions[0] + second.size ()));
  ASSERT_NE (open (bytes), nullptr);
  EXPECT_EQ (walk (archive_), (std::vector<member_view> {{"a.o", "TOBJ\nG alpha\n"}}));
  EXPECT_EQ (index_of (archive_), (std::vector<std::pair<std::string, std::string>> {{"alpha", "a.o"}}));
}

TEST_F (archive_read, system_v_names_that_run_out_are_empty)
{
  ar_builder b = sample (ar_index::sysv, ar_names::gnu);
  b.symbols = {{"alpha", 0}, {"beta", 2}, {"gamma", 2}};
  std::string bytes = b.build ();
  // Keep the count at 3 but leave "alpha" and one name that runs to the
  // end of the index member.
  std::string names = std::string ("alpha\0", 6) + std::string (12, 'b');
  bytes.replace (8 + 60 + 4 + 12, names.size (), names);
  ASSERT_NE (open (bytes), nullptr);
  oxel_archive_symbol_entry *entry;
  std::vector<std::string> seen;
  for (int64_t i = oxel_archive_index_next (archive_, -1, &entry); i >= 0;
       i = oxel_archive_index_next (archive_, i, &entry))
    seen.push_back (entry->name);
  EXPECT_EQ (seen, (std::vector<std::string> {"alpha", std::string (12, 'b'), ""}));
}

TEST_F (archive_read, bsd_index_names_stop_at_the_end_of_the_index)
{
  ar_builder b = sample (ar_index::bsd, ar_names::gnu);
  b.symbols = {{"alpha", 0}, {"omega", 1}};
  std::string bytes = b.build ();
  // The string area "alpha\0omega\0" loses its last NUL: the name must not
  // run on into the header after the index.
  size_t strings = 8 + 60 + 4 + 16 + 4;
  bytes[strings + 11] = 'X';
  ASSERT_NE (open (bytes), nullptr);
  using entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ (index_of (archive_), (entries {{"alpha", "a.o"}, {"omegaX", "fifteen_chars.o"}}));
}

// The index's entries are made when first asked for, from the member that
// recognition checked: asked for in the middle of a member walk, they leave
// the walk alone; when the file has changed since (its count no longer the
// one recognition found), they are refused rather than read past what the
// member holds.
TEST_F (archive_read, index_entries_are_made_when_first_asked_for)
{
  struct layout
  {
    ar_index index;
    std::string fewer;   // the first index word for one symbol less
  };
  for (const layout &l : {layout {ar_index::sysv, ar_be32 (3)}, layout {ar_index::sym64, ar_be64 (3)},
                          layout {ar_index::bsd, ar_be32 (3 * 8)}})
    {
      SCOPED_TRACE (int (l.index));
      std::string bytes = sample (l.index, ar_names::gnu).build ();
      ASSERT_NE (open (bytes), nullptr);
      oxel *first = oxel_open_next_member (archive_, nullptr);
      ASSERT_NE (first, nullptr);
      EXPECT_EQ (index_of (archive_).size (), 4u);
      std::vector<std::string> rest;
      for (oxel *m = oxel_open_next_member (archive_, first); m != nullptr; m = oxel_open_next_member (archive_, m))
        rest.push_back (m->filename);
      EXPECT_EQ (rest, (std::vector<std::string> {"fifteen_chars.o", "sixteen_chars_.o", "with space.o"}));
      oxel_close_without_writing (archive_);

      ASSERT_NE (open (bytes), nullptr);
      set_at (bytes, 68, l.fewer);
      write_file (dir_.file ("lib.a"), bytes);
      ASSERT_TRUE (oxel_cache_release_file (archive_));
      oxel_archive_symbol_entry *entry;
      EXPECT_EQ (oxel_archive_index_next (archive_, -1, &entry), -1);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_ARCHIVE_CORRUPT);
      EXPECT_EQ (archive_->vector->member_at_index (archive_, 0), nullptr);
      EXPECT_EQ (walk (archive_), sample_members);
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

// Recognition checks every member offset of a System V or 64-bit index
// against the file's end: an offset at or past it (one too large to be a
// file position among them) is a cut archive, warned about once, and the
// archive is still read. The offset changed is the first or the last one,
// so that every word counts, not the first.
TEST_F (archive_read, index_offsets_past_the_end_of_the_file_are_warned_about)
{
  enum class offset
  {
    last_byte,
    end,
    beyond_file_positions,
  };
  struct index_case
  {
    ar_index index;
    size_t entry;
    offset value;
    bool warned;
  };
  const index_case cases[] = {
    {ar_index::sysv, 0, offset::last_byte, false},
    {ar_index::sysv, 0, offset::end, true},
    {ar_index::sysv, 3, offset::end, true},
    {ar_index::sym64, 0, offset::last_byte, false},
    {ar_index::sym64, 3, offset::end, true},
    {ar_index::sym64, 0, offset::beyond_file_positions, true},
    {ar_index::sym64, 3, offset::beyond_file_positions, true},
  };
  for (const index_case &c : cases)
    {
      SCOPED_TRACE (testing::Message () << int (c.index) << " entry " << c.entry << " value " << int (c.value));
      std::string bytes = sample (c.index, ar_names::gnu).build ();
      unsigned width = c.index == ar_index::sym64 ? 8 : 4;
      uint64_t value = c.value == offset::last_byte ? bytes.size () - 1
                       : c.value == offset::end     ? bytes.size ()
                                                    : uint64_t (1) << 63;
      set_at (bytes, 68 + width + c.entry * width, width == 8 ? ar_be64 (value) : ar_be32 (value));
      captured_messages messages;
      ASSERT_NE (open (bytes), nullptr);
      EXPECT_TRUE (archive_->has_index);
      EXPECT_EQ (messages.lines_without_folders (),
                 c.warned ? std::vector<std::string> {"lib.a: archive index names a member past the end of the file"}
                          : std::vector<std::string> {});
      EXPECT_EQ (walk (archive_), sample_members);
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }
}

// An index whose words are in the other byte order than the vector's (an
// archiver that writes little-endian indexes for big-endian objects) is read
// in the order its counts fit; one that fits in neither is dropped, and the
// archive stays readable.
TEST_F (archive_read, bsd_index_is_read_in_the_byte_order_that_fits)
{
  for (ar_index kind : {ar_index::bsd, ar_index::bsd_sorted})
    {
      ar_builder b = sample (kind, ar_names::bsd44);
      b.bsd_little_endian = true;
      ASSERT_NE (open (b.build ()), nullptr);
      using entries = std::vector<std::pair<std::string, std::string>>;
      EXPECT_EQ (index_of (archive_), (entries {{"alpha", "a.o"},
                                                {"beta", "sixteen_chars_.o"},
                                                {"gamma", "sixteen_chars_.o"},
                                                {"delta", "with space.o"}}));
      EXPECT_EQ (walk (archive_), sample_members);
      oxel_close_without_writing (archive_);
      archive_ = nullptr;
    }

  ar_builder b = sample (ar_index::bsd, ar_names::bsd44);
  std::string bytes = b.build ();
  set_at (bytes, 68, ar_be32 (12));   // fits neither order
  ASSERT_NE (open (bytes), nullptr);
  EXPECT_FALSE (archive_->has_index);
  EXPECT_EQ (walk (archive_), sample_members);
}

TEST_F (archive_read, first_member_of_another_format_makes_a_weak_match)
{
  // "other" reads archives but no objects: the member belongs to tobj.
  static constexpr oxel_format_vector other = [] {
    oxel_format_vector v = tobj::make_vector ("other", OXEL_ENDIAN_BIG);
    v.recognise[OXEL_KIND_OBJECT] = _oxel_stub_wrong_format;
    return v;
  }();
  probe_list_guard list {{&other, &tobj_vec}};
  ASSERT_NE (open (sample (ar_index::sysv, ar_names::gnu).build ()), nullptr);
  EXPECT_EQ (archive_->vector, &tobj_vec);
}

TEST_F (archive_read, stat_data_comes_from_the_header)
{
  std::string bytes = "!<arch>\n" + ar_header ("a.o/", 5, {"1700000000", "1001", "27", "100640"}) + "hello\n"
                      + ar_header ("b.o/", 1, {"x", "0", "0", "644"}) + "z\n";
  ASSERT_NE (open (bytes), nullptr);
  oxel *a = oxel_open_next_member (archive_, nullptr);
  struct stat st;
  ASSERT_EQ (archive_->vector->stat_member (a, &st), 0);
  EXPECT_EQ (st.st_mtime, 1700000000);
  EXPECT_EQ (st.st_uid, 1001u);
  EXPECT_EQ (st.st_gid, 27u);
  EXPECT_EQ (st.st_mode, 0100640u);
  EXPECT_EQ (st.st_size, 5);
  oxel *b = oxel_open_next_member (archive_, a);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (archive_->vector->stat_member (b, &st), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  EXPECT_EQ (archive_->vector->stat_member (archive_, &st), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}

TEST_F (archive_read, closing_a_member_takes_it_out_of_the_cache)
{
  ASSERT_NE (open (sample (ar_index::sysv, ar_names::gnu).build ()), nullptr);
  oxel *first = oxel_open_next_member (archive_, nullptr);
  ASSERT_NE (first, nullptr);
  EXPECT_EQ (oxel_open_next_member (archive_, nullptr), first);
  EXPECT_TRUE (oxel_close_without_writing (first));
  oxel *again = oxel_open_next_member (archive_, nullptr);
  ASSERT_NE (again, nullptr);
  EXPECT_EQ (again->filename, std::string ("a.o"));
  EXPECT_EQ (read_member (again), "TOBJ\nG alpha\n");
  // The rest stay cached and go with the archive.
  EXPECT_EQ (walk (archive_).size (), 4u);
}

TEST_F (archive_read, members_of_a_nested_archive_open_as_files)
{
  ar_builder inner = sample (ar_index::none, ar_names::gnu);
  ar_builder outer;
  outer.members = {{"inner.a", inner.build ()}, {"b.o", "TOBJ\n"}};
  ASSERT_NE (open (outer.build ()), nullptr);
  oxel *nested = oxel_open_next_member (archive_, nullptr);
  ASSERT_NE (nested, nullptr);
  ASSERT_TRUE (oxel_probe_format (nested, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (walk (nested), sample_members);
  oxel *member = oxel_open_next_member (nested, nullptr);
  EXPECT_EQ (oxel_format ("%pB", member), "inner.a(a.o)");
  ASSERT_TRUE (oxel_probe_format (member, OXEL_KIND_OBJECT));
  EXPECT_EQ (member->vector, &tobj_vec);
}

// ---------------------------------------------------------------------------
// Member views: a member's bytes opened as a file of their own.

struct read_outcome
{
  file_ptr count;
  oxel_error_type error;
  std::string bytes;
  bool operator== (const read_outcome &) const = default;
};

std::ostream &
operator<< (std::ostream &os, const read_outcome &r)
{
  return os << r.count << " " << r.error << " " << testing::PrintToString (r.bytes);
}

// Eight bytes of FILE read from AT.
read_outcome
read_eight_at (oxel *file, file_ptr at)
{
  char buffer[8] = {};
  oxel_set_error (OXEL_ERROR_NONE);
  if (oxel_file_seek (file, at, SEEK_SET) != 0)
    return {-2, oxel_last_error (), ""};
  file_ptr n = oxel_file_read (buffer, sizeof buffer, file);
  return {n, oxel_last_error (), std::string (buffer, n > 0 ? (size_t) n : 0)};
}

// A view reads as its member does, up to and past the end; a view of the
// whole archive walks the same members, which lie at the same places.
TEST_F (archive_read, member_views_read_as_their_members_do)
{
  const std::string bytes = sample (ar_index::sysv, ar_names::gnu).build ();
  ASSERT_NE (open (bytes), nullptr);
  const auto *data = reinterpret_cast<const oxel_byte *> (bytes.data ());
  oxel *whole = oxel_open_member_view (archive_, "lib.a", data, bytes.size ());
  ASSERT_NE (whole, nullptr);
  ASSERT_TRUE (oxel_probe_format (whole, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (walk (whole), sample_members);

  oxel *member = oxel_open_next_member (archive_, nullptr);
  oxel *in_whole = oxel_open_next_member (whole, nullptr);
  for (; member != nullptr && in_whole != nullptr;
       member = oxel_open_next_member (archive_, member), in_whole = oxel_open_next_member (whole, in_whole))
    {
      SCOPED_TRACE (member->filename);
      uint64_t offset, size, whole_offset, whole_size;
      ASSERT_TRUE (oxel_member_extent (member, &offset, &size));
      ASSERT_TRUE (oxel_member_extent (in_whole, &whole_offset, &whole_size));
      EXPECT_EQ (whole_offset, offset);
      EXPECT_EQ (whole_size, size);
      EXPECT_EQ (bytes.substr (offset, size), read_member (member));

      oxel *view = oxel_open_member_view (archive_, member->filename, data + offset, size);
      ASSERT_NE (view, nullptr);
      EXPECT_STREQ (view->filename, member->filename);
      EXPECT_EQ (read_member (view), read_member (member));
      for (file_ptr at : {(file_ptr) 0, (file_ptr) size - 3, (file_ptr) size, (file_ptr) size + 5})
        EXPECT_EQ (read_eight_at (view, at), read_eight_at (member, at)) << "at " << at;
      bool member_object = oxel_probe_format (member, OXEL_KIND_OBJECT);
      EXPECT_EQ (oxel_probe_format (view, OXEL_KIND_OBJECT), member_object);
      EXPECT_EQ (view->vector, member->vector);
      EXPECT_TRUE (oxel_close_file (view));
    }
  EXPECT_EQ (member, nullptr);
  EXPECT_EQ (in_whole, nullptr);
  EXPECT_TRUE (oxel_close_file (whole));
}

// Only the members of a plain, outermost archive lie in its file as they
// are: not those of an archive nested in it.
TEST_F (archive_read, member_extents_only_of_plain_members)
{
  ar_builder inner = sample (ar_index::none, ar_names::gnu);
  ar_builder outer;
  outer.members = {{"inner.a", inner.build ()}, {"b.o", "TOBJ\n"}};
  std::string bytes = outer.build ();
  ASSERT_NE (open (bytes), nullptr);

  oxel *nested = oxel_open_next_member (archive_, nullptr);
  ASSERT_NE (nested, nullptr);
  uint64_t offset, size;
  EXPECT_TRUE (oxel_member_extent (nested, &offset, &size));
  EXPECT_EQ (bytes.substr (offset, size), inner.build ());
  ASSERT_TRUE (oxel_probe_format (nested, OXEL_KIND_ARCHIVE));
  oxel *inside = oxel_open_next_member (nested, nullptr);
  ASSERT_NE (inside, nullptr);
  EXPECT_FALSE (oxel_member_extent (inside, &offset, &size));

  oxel *plain = oxel_open_next_member (archive_, nested);
  ASSERT_NE (plain, nullptr);
  EXPECT_TRUE (oxel_member_extent (plain, &offset, &size));
  EXPECT_EQ (bytes.substr (offset, size), "TOBJ\n");
  EXPECT_FALSE (oxel_member_extent (archive_, &offset, &size));
}

// The walk over an archive's bytes reads only an outermost archive of the
// given size: a nested archive's members lie at places relative to it.
TEST_F (archive_read, member_places_only_of_the_outermost_archive_its_size)
{
  ar_builder inner = sample (ar_index::none, ar_names::gnu);
  ar_builder outer;
  outer.members = {{"inner.a", inner.build ()}};
  std::string bytes = outer.build ();
  ASSERT_NE (open (bytes), nullptr);
  oxel_error_type end;
  walk_places (archive_, bytes + "x", &end);
  EXPECT_EQ (end, OXEL_ERROR_BAD_OPERATION);

  oxel *nested = oxel_open_next_member (archive_, nullptr);
  ASSERT_NE (nested, nullptr);
  ASSERT_TRUE (oxel_probe_format (nested, OXEL_KIND_ARCHIVE));
  std::string inner_bytes = inner.build ();
  EXPECT_EQ (walk_places (nested, inner_bytes, &end), (std::vector<member_view> {}));
  EXPECT_EQ (end, OXEL_ERROR_BAD_OPERATION);
}

// ---------------------------------------------------------------------------
// Thin archives.

TEST_F (archive_read, thin_members_are_files_beside_the_archive)
{
  ASSERT_EQ (mkdir (dir_.file ("lib").c_str (), 0755), 0);
  ASSERT_EQ (mkdir (dir_.file ("lib/sub").c_str (), 0755), 0);
  write_file (dir_.file ("lib/sub/x.o"), "TOBJ\nG ex\n");
  write_file (dir_.file ("abs.o"), "TOBJ\nG absolute\n");
  ar_builder b;
  b.thin = true;
  b.index = ar_index::sysv;
  b.members = {{"sub/x.o", "TOBJ\nG ex\n"}, {dir_.file ("abs.o"), "TOBJ\nG absolute\n"}};
  b.symbols = {{"ex", 0}, {"absolute", 1}};
  ASSERT_NE (open (b.build (), true, "lib/t.a"), nullptr);
  EXPECT_TRUE (archive_->thin_archive);
  std::vector<member_view> expected = {{dir_.file ("lib/sub/x.o"), "TOBJ\nG ex\n"},
                                       {dir_.file ("abs.o"), "TOBJ\nG absolute\n"}};
  EXPECT_EQ (walk (archive_), expected);
  using entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ (index_of (archive_), (entries {{"ex", dir_.file ("lib/sub/x.o")}, {"absolute", dir_.file ("abs.o")}}));
  expect_places_agree (archive_, b.build ());
  oxel *m = oxel_open_next_member (archive_, nullptr);
  EXPECT_EQ (oxel_format ("%pB", m), dir_.file ("lib/sub/x.o"));
}

TEST_F (archive_read, thin_archives_list_members_of_normal_archives)
{
  ar_builder normal = sample (ar_index::none, ar_names::gnu);
  write_file (dir_.file ("n.a"), normal.build ());
  ar_builder b;
  b.thin = true;
  b.members = {{"n.a", "", 13, normal.positions[0]}, {"n.a", "", 20, normal.positions[2]}};
  ASSERT_NE (open (b.build (), true, "t.a"), nullptr);
  std::vector<member_view> expected = {{"a.o", "TOBJ\nG alpha\n"}, {"sixteen_chars_.o", "TOBJ\nG beta\nG gamma\n"}};
  EXPECT_EQ (walk (archive_), expected);
  ASSERT_NE (archive_->nested_archives, nullptr);
  EXPECT_EQ (archive_->nested_archives->next_member, nullptr);
  oxel *m = oxel_open_next_member (archive_, nullptr);
  EXPECT_EQ (oxel_format ("%pB", m), dir_.file ("n.a") + "(a.o)");
}

// Thin archives that list each other's members round a cycle: a.a names a
// member of b.a, which names one of c.a, ... which names one of a.a again.
class thin_cycles : public archive_read, public testing::WithParamInterface<std::pair<int, bool>>
{
};

TEST_P (thin_cycles, are_refused)
{
  auto [length, indexed] = GetParam ();
  // With an index, recognising each archive already opens its first member
  // and so walks the cycle.
  std::string first;
  for (int i = 0; i < length; i++)
    {
      ar_builder b;
      b.thin = true;
      if (indexed)
        {
          b.index = ar_index::sysv;
          b.symbols = {{"s", 0}};
        }
      std::string next = std::string (1, char ('a' + (i + 1) % length)) + ".a";
      // Every archive of the cycle has the same layout, so the header
      // position is the same in each.
      b.members = {{next, "", 5, 0}};
      b.build ();
      b.members[0].origin = b.positions[0];
      std::string bytes = b.build ();
      std::string name = std::string (1, char ('a' + i)) + ".a";
      if (i == 0)
        first = bytes;
      else
        write_file (dir_.file (name), bytes);
    }
  oxel *archive = open (first, true, "a.a");
  ASSERT_NE (archive, nullptr);
  EXPECT_EQ (oxel_open_next_member (archive, nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_ARCHIVE_CORRUPT);
}

INSTANTIATE_TEST_SUITE_P (lengths, thin_cycles,
                          testing::Values (std::pair {1, false}, std::pair {2, false}, std::pair {3, false},
                                           std::pair {2, true}, std::pair {3, true}));

struct report_capture
{
  std::string format;
  oxel *file = nullptr;
  std::string path;
};
report_capture reported;

void
capture_report (oxel_link_info *, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  reported.format = format;
  reported.file = va_arg (args, oxel *);
  reported.path = va_arg (args, const char *);
  va_end (args);
}

TEST_F (archive_read, missing_thin_member_is_reported_to_the_linker)
{
  ar_builder b;
  b.thin = true;
  b.members = {{"gone.o", "", 10}};
  ASSERT_NE (open (b.build (), true, "t.a"), nullptr);
  EXPECT_EQ (oxel_open_next_member (archive_, nullptr), nullptr);
  // Without a linker to tell, the error names the missing file.
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INPUT_FILE);
  EXPECT_EQ (std::string (oxel_error_text (oxel_last_error ())),
             "error reading " + dir_.file ("gone.o") + ": No such file or directory");

  oxel_link_hooks hooks {};
  hooks.report_error = capture_report;
  oxel_link_info info {};
  info.hooks = &hooks;
  reported = {};
  EXPECT_EQ (_oxel_archive_member_at (archive_, 8 + 60 + 8, &info), nullptr);
  EXPECT_EQ (reported.format, "%F%P: %pB(%s): error opening thin archive member: %E\n");
  EXPECT_EQ (reported.file, archive_);
  EXPECT_EQ (reported.path, dir_.file ("gone.o"));
}
}
