// What the archive reading tests share: members as (name, bytes), the
// member walk and the index as pairs, the fixture that writes and opens an
// archive, and the sample archive every layout holds.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "archive-test-support.h"
#include "oxel-test-support.h"
#include "run.h"

// A namespace of their own: other test files of the folder have helpers of
// the same names.
namespace archive_read_support
{
struct member_view
{
  std::string name;
  std::string data;
  bool operator== (const member_view &) const = default;
};

inline std::ostream &
operator<< (std::ostream &os, const member_view &m)
{
  return os << "{" << m.name << ", " << testing::PrintToString (m.data) << "}";
}

inline std::string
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
inline std::vector<member_view>
walk (oxel *archive, oxel_error_type *end = nullptr)
{
  std::vector<member_view> out;
  for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr; m = oxel_open_next_member (archive, m))
    out.push_back ({m->filename, read_member (m)});
  if (end != nullptr)
    *end = oxel_last_error ();
  return out;
}

// Every member as the walk over BYTES, the archive's file, finds it without
// opening it, and the error that walk ended with.
inline std::vector<member_view>
walk_places (oxel *archive, const std::string &bytes, oxel_error_type *end)
{
  std::vector<member_view> out;
  oxel_member_place place {};
  while (oxel_archive_next_place (archive, reinterpret_cast<const oxel_byte *> (bytes.data ()), bytes.size (), &place))
    out.push_back ({std::string (place.name, place.name_length), bytes.substr (place.offset, place.size)});
  *end = oxel_last_error ();
  return out;
}

// The walk over the bytes finds what opening the members finds: the same
// members with the same names and bytes, and the same end or fault.
inline void
expect_places_agree (oxel *archive, const std::string &bytes)
{
  oxel_error_type member_end, place_end;
  std::vector<member_view> members = walk (archive, &member_end);
  std::vector<member_view> places = walk_places (archive, bytes, &place_end);
  if (archive->thin_archive)
    {
      EXPECT_EQ (place_end, OXEL_ERROR_BAD_OPERATION);
      return;
    }
  EXPECT_EQ (places, members);
  EXPECT_EQ (place_end, member_end);
}

// The index as (symbol, name of the member that defines it).
inline std::vector<std::pair<std::string, std::string>>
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
inline ar_builder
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

inline const std::vector<member_view> sample_members = {{"a.o", "TOBJ\nG alpha\n"},
                                                        {"fifteen_chars.o", "TOBJ\nL local\n"},
                                                        {"sixteen_chars_.o", "TOBJ\nG beta\nG gamma\n"},
                                                        {"with space.o", "plain text"}};

// BYTES with TEXT written over them at AT.
inline void
set_at (std::string &bytes, size_t at, const std::string &text)
{
  bytes.replace (at, text.size (), text);
}
}  // namespace archive_read_support
