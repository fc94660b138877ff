// Reading archives: the three index layouts, long names (table and BSD
// 4.4), odd-size members, thin archives with their nested archives, the
// member cache, stat data, recognition, and damaged archives of every kind.
#include <cstdarg>
#include <cstdlib>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive-test-support.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
struct member_view
{
  std::string name;
  std::string data;
  bool operator== (const member_view &) const = default;
};

std::ostream &
operator<< (std::ostream &os, const member_view &m)
{
  return os << "{" << m.name << ", " << testing::PrintToString (m.data) << "}";
}

std::string
read_member (oxel *member)
{
  std::string data;
  char buffer[256];
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    return "<seek error>";
  for (;;)
    {
      file_ptr n = oxel_file_read (buffer, sizeof buffer, member);
      if (n <= 0)
        break;
      data.append (buffer, n);
    }
  return data;
}

// Every member in order, and the error the walk ended with.
std::vector<member_view>
walk (oxel *archive, oxel_error_type *end = nullptr)
{
  std::vector<member_view> out;
  for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr; m = oxel_open_next_member (archive, m))
    out.push_back ({m->filename, read_member (m)});
  if (end != nullptr)
    *end = oxel_last_error ();
  return out;
}

// The index as (symbol, name of the member that defines it).
std::vector<std::pair<std::string, std::string>>
index_of (oxel *archive)
{
  std::vector<std::pair<std::string, std::string>> out;
  oxel_archive_symbol_entry *entry;
  for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0;
       i = oxel_archive_index_next (archive, i, &entry))
    {
      oxel *m = archive->vector->member_at_index (archive, i);
      out.emplace_back (entry->name, m != nullptr ? m->filename : "<none>");
    }
  return out;
}

class archive_read : public testing::Test
{
protected:
  void TearDown () override
  {
    if (archive_ != nullptr)
      oxel_close_without_writing (archive_);
  }

  // Writes BYTES as NAME and opens it, recognised as an archive or not.
  oxel *open (const std::string &bytes, bool recognised = true, const std::string &name = "lib.a")
  {
    write_file (dir_.file (name), bytes);
    archive_ = oxel_open_for_reading (dir_.file (name).c_str (), nullptr);
    EXPECT_NE (archive_, nullptr);
    if (archive_ == nullptr)
      return nullptr;
    bool ok = oxel_probe_format (archive_, OXEL_KIND_ARCHIVE);
    EXPECT_EQ (ok, recognised) << oxel_error_text (oxel_last_error ());
    return ok ? archive_ : nullptr;
  }

  // The error the index reader itself gives (recognition turns most of them
  // into "file in wrong format").
  oxel_error_type read_index_directly (const std::string &bytes)
  {
    write_file (dir_.file ("direct.a"), bytes);
    oxel *file = oxel_open_for_reading (dir_.file ("direct.a").c_str (), nullptr);
    file->format = OXEL_KIND_ARCHIVE;
    oxel_archive_data *data = _oxel_archive_new_data (file);
    data->first_member_position = 8;
    oxel_set_error (OXEL_ERROR_NONE);
    oxel_error_type error = oxel_read_archive_index (file) ? OXEL_ERROR_NONE : oxel_last_error ();
    oxel_close_without_writing (file);
    return error;
  }

  probe_list_guard vectors_ {{&tobj_vec}};
  scratch_dir dir_;
  oxel *archive_ = nullptr;
};

// The members every layout test holds: an odd size, names of 15 and 16
// characters and one with a space.
ar_builder
sample (ar_index index, ar_names names)
{
  ar_builder b;
  b.index = index;
  b.names = names;
  b.members = {{"a.o", "TOBJ\nG alpha\n"},
               {"fifteen_chars.o", "TOBJ\nL local\n"},
               {"sixteen_chars_.o", "TOBJ\nG beta\nG gamma\n"},
               {"with space.o", "plain text"}};
  b.symbols = {{"alpha", 0}, {"beta", 2}, {"gamma", 2}, {"delta", 3}};
  return b;
}

const std::vector<member_view> sample_members = {{"a.o", "TOBJ\nG alpha\n"},
                                                 {"fifteen_chars.o", "TOBJ\nL local\n"},
                                                 {"sixteen_chars_.o", "TOBJ\nG beta\nG gamma\n"},
                                                 {"with space.o", "plain text"}};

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

TEST_F (archive_read, a_partial_header_after_the_last_member_is_a_truncated_file)
{
  for (std::string tail : {std::string (16, ' '), std::string ("x.o/            12345")})
    {
      ASSERT_NE (open (sample (ar_index::sysv, ar_names::gnu).build () + tail), nullptr);
      oxel_error_type end;
      EXPECT_EQ (walk (archive_, &end), sample_members);
      EXPECT_EQ (end, OXEL_ERROR_SHORT_FILE);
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

void
set_at (std::string &bytes, size_t at, const std::string &text)
{
  bytes.replace (at, text.size (), text);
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
// Damaged archives.

struct damage_case
{
  const char *label;
  ar_index index;
  // Changes the sample archive's bytes; positions are the members' headers.
  void (*damage) (std::string &bytes, const std::vector<uint64_t> &positions);
  // Where the damage shows: 0 recognition, 1 walking the members, 2 the
  // member of index entry 0.
  int stage;
  oxel_error_type error;
  oxel_error_type direct_error;   // what the index reader itself says (stage 0)
};

class archive_damage : public archive_read, public testing::WithParamInterface<damage_case>
{
};

TEST_P (archive_damage, is_refused_with_its_error)
{
  const damage_case &c = GetParam ();
  ar_builder b = sample (c.index, ar_names::gnu);
  std::string bytes = b.build ();
  c.damage (bytes, b.positions);
  if (c.stage == 0)
    {
      EXPECT_EQ (read_index_directly (bytes), c.direct_error);
      open (bytes, false);
      EXPECT_EQ (oxel_last_error (), c.error);
      return;
    }
  ASSERT_NE (open (bytes), nullptr);
  if (c.stage == 1)
    {
      oxel_error_type end;
      walk (archive_, &end);
      EXPECT_EQ (end, c.error);
      return;
    }
  EXPECT_EQ (archive_->vector->member_at_index (archive_, 0), nullptr);
  EXPECT_EQ (oxel_last_error (), c.error);
}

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
  return bytes;
}

file_ptr
memory_pread (oxel *, void *stream, void *buffer, file_ptr count, file_ptr offset)
{
  auto *bytes = static_cast<const std::string *> (stream);
  if (offset < 0 || (size_t) offset >= bytes->size ())
    return 0;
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
  oxel *archive = oxel_open_with_callbacks ("memory.a", nullptr, memory_open, const_cast<std::string *> (&bytes),
                                            memory_pread, nullptr, memory_stat);
  ASSERT_NE (archive, nullptr);
  if (oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    {
      int count = 0;
      for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr && count < 64;
           m = oxel_open_next_member (archive, m), count++)
        {
          struct stat st;
          archive->vector->stat_member (m, &st);
          read_member (m);
          if (oxel_probe_format (m, OXEL_KIND_ARCHIVE))
            walk (m);
        }
      oxel_archive_symbol_entry *entry;
      for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0;
           i = oxel_archive_index_next (archive, i, &entry))
        {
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
      for (size_t n = 0; n < good.size (); n++)
        exercise (good.substr (0, n));
      std::mt19937 random (42);
      for (int round = 0; round < 300; round++)
        {
          std::string bad = good;
          for (int k = 0; k < 4; k++)
            {
              size_t at = random () % bad.size ();
              bad[at] = "0123456789/ #`\n\377"[random () % 16];
            }
          exercise (bad);
        }
    }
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

TEST_F (archive_read, thin_archive_naming_itself_is_malformed)
{
  ar_builder b;
  b.thin = true;
  b.members = {{"t.a", "", 4, 8}};
  ASSERT_NE (open (b.build (), true, "t.a"), nullptr);
  EXPECT_EQ (oxel_open_next_member (archive_, nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_ARCHIVE_CORRUPT);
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
