// Writing archives: exact bytes of the System V, 64-bit and BSD layouts,
// member names (15 and 16 characters, truncation rules, thin paths),
// odd-size padding, dates with and without SOURCE_DATE_EPOCH, the BSD
// index stamp, failures recorded against the member that caused them, and
// what LLVM's tools make of the result.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive-test-support.h"
#include "installed.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
const char llvm_nm[] = "/usr/bin/llvm-nm";
const char archive_lister[] = "/usr/bin/llvm-objdump";
const char clang[] = "/usr/bin/clang";

// Fixture that gives each test its own scratch directory and limits format probing to tobj_vec.
// Tests chain member files with begin, close the archive to make the library write it, and compare
// the bytes from written with what an ar_builder makes on its own.
class archive_write : public testing::Test
{
protected:
  // The variable belongs to the whole process, so a value left by one test would change the dates
  // in the headers that later tests write without the deterministic flag.
  void TearDown () override { unsetenv ("SOURCE_DATE_EPOCH"); }

  // A member file in the scratch directory.
  std::string member_file (const std::string &name, const std::string &bytes)
  {
    write_file (dir_.file (name), bytes);
    return dir_.file (name);
  }

  // Opens an archive output with the given members (paths) chained.
  oxel *begin (const std::string &name, const std::vector<std::string> &paths, flagword flags,
               bool index = true, const oxel_format_vector *vector = &tobj_vec)
  {
    oxel *archive = oxel_open_for_writing (dir_.file (name).c_str (), nullptr);
    EXPECT_NE (archive, nullptr);
    // The vector is set before the format is assigned, because the tests pick the archive layout
    // through it: the BSD tests differ from the System V ones in little more than this argument.
    archive->vector = vector;
    EXPECT_TRUE (oxel_assign_format (archive, OXEL_KIND_ARCHIVE));
    archive->flags |= flags;
    archive->has_index = index;
    oxel *previous = nullptr;
    // The first member goes in through oxel_archive_set_first_member and the rest hang off
    // next_member, so the order of paths is the order in the archive. With no paths first_member
    // is left alone and the caller can chain members itself. Nothing is written here; the tests
    // get the file by closing the archive.
    for (const std::string &path : paths)
      {
        oxel *m = oxel_open_for_reading (path.c_str (), nullptr);
        EXPECT_NE (m, nullptr);
        m->vector = vector;
        if (previous == nullptr)
          oxel_archive_set_first_member (archive, m);
        else
          previous->next_member = m;
        previous = m;
      }
    return archive;
  }

  // Gives the whole file as it is on disk, so it is called after oxel_close_file, or after a flush
  // where the archive stays open.
  std::string written (const std::string &name) { return read_file (dir_.file (name)); }

  probe_list_guard vectors_ {{&tobj_vec}};
  scratch_dir dir_;
};

// The members of the sample archive: one with symbols of every class, names
// of 15 and 16 characters, odd sizes, one member that is no object.
struct sample_member
{
  const char *name;
  const char *data;
};
// The data sizes are 38, 25, 21 and 14 bytes, so the second and third members need a padding byte
// and the others do not. The order matters: the symbol lists in the tests refer to members by
// their position here.
const sample_member samples[] = {
  {"a.o", "TOBJ\nG alpha\nL hidden\nU needed\nW weak\n"},
  {"fifteen_chars.o", "TOBJ\nC common\nI indirect\n"},
  {"sixteen_chars_.o", "TOBJ\nQ unique\nG beta\n"},
  {"notes.txt", "no object here"},
};

// Describes the archive expected from samples. Each symbol is paired with the position of its
// member, in member order and then in the order of the member's lines. The L and U symbols, hidden
// and needed, stay out of the index, and notes.txt adds none.
ar_builder
expected_sample (bool index)
{
  ar_builder b;
  for (const sample_member &m : samples)
    b.members.push_back ({m.name, m.data});
  if (index)
    {
      b.index = ar_index::sysv;
      b.symbols = {{"alpha", 0}, {"weak", 0}, {"common", 1}, {"indirect", 1}, {"unique", 2}, {"beta", 2}};
    }
  return b;
}

TEST_F (archive_write, deterministic_system_v_archive_is_exact)
{
  std::vector<std::string> paths;
  for (const sample_member &m : samples)
    paths.push_back (member_file (m.name, m.data));
  // Without the deterministic flag the headers would carry the date, owner and mode of the scratch
  // files, and could not be compared with fixed bytes.
  oxel *archive = begin ("lib.a", paths, OXEL_DETERMINISTIC_OUTPUT);
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());
  ar_builder expected = expected_sample (true);
  EXPECT_EQ (written ("lib.a"), expected.build ());

  ASSERT_TRUE (installed (llvm_nm));
  run_result r = run_program (llvm_nm, {"--print-armap", dir_.file ("lib.a")});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "Archive map\n"
                    "alpha in a.o\n"
                    "weak in a.o\n"
                    "common in fifteen_chars.o\n"
                    "indirect in fifteen_chars.o\n"
                    "unique in sixteen_chars_.o\n"
                    "beta in sixteen_chars_.o\n"
                    "\n");
}

TEST_F (archive_write, archive_without_object_members_gets_no_index)
{
  // begin asks for an index by default, yet the expected archive has none, since neither member
  // yields a symbol. The last member has 3 bytes, so the padding at the very end of the file is
  // checked too.
  oxel *archive = begin ("lib.a", {member_file ("notes.txt", "no object here"), member_file ("x", "odd")},
                         OXEL_DETERMINISTIC_OUTPUT);
  ASSERT_TRUE (oxel_close_file (archive));
  ar_builder expected;
  expected.members = {{"notes.txt", "no object here"}, {"x", "odd"}};
  EXPECT_EQ (written ("lib.a"), expected.build ());
}

TEST_F (archive_write, dates_follow_source_date_epoch)
{
  std::string path = member_file ("a.o", "TOBJ\nG alpha\n");
  struct stat st;
  ASSERT_EQ (stat (path.c_str (), &st), 0);
  // Must be set before the archive is closed, because the headers are written then. The value is
  // unlike the file's real modification time, so a date taken from stat would show up as a
  // difference.
  setenv ("SOURCE_DATE_EPOCH", "1700000000", 1);
  oxel *archive = begin ("lib.a", {path}, 0, false);
  ASSERT_TRUE (oxel_close_file (archive));
  char mode[16];
  snprintf (mode, sizeof mode, "%lo", (unsigned long) st.st_mode);
  ar_builder expected;
  expected.members = {{"a.o", "TOBJ\nG alpha\n"}};
  std::string bytes = expected.build ();
  // The only header starts at byte 8, after the archive magic, and is 60 bytes long. The size is
  // 13: 5 bytes for the first line and 8 for the second. Owner, group and octal mode come from
  // stat, because with flags 0 only the date is overridden.
  bytes.replace (8, 60, ar_header ("a.o/", 13, {"1700000000", std::to_string (st.st_uid),
                                                 std::to_string (st.st_gid), mode}));
  EXPECT_EQ (written ("lib.a"), bytes);
}

TEST_F (archive_write, names_and_the_truncation_rules)
{
  // Copies of the test vector that differ only in the truncation function. They are static because
  // the rows and the opened archives hold pointers to them.
  static constexpr oxel_format_vector bsd_names = [] {
    oxel_format_vector v = tobj::make_vector ("bsd-names", OXEL_ENDIAN_BIG);
    v.truncate_arname = oxel_bsd_truncate_arname;
    return v;
  }();
  static constexpr oxel_format_vector suffix_names = [] {
    oxel_format_vector v = tobj::make_vector ("suffix-names", OXEL_ENDIAN_BIG);
    v.truncate_arname = oxel_keep_suffix_truncate_arname;
    return v;
  }();
  struct row
  {
    const oxel_format_vector *vector;
    flagword flags;
    const char *name;
    const char *field;      // the 16-byte name field afterwards
  };
  // A name and its closing slash must fit in 16 bytes. With tobj_vec and no flags, 15 characters
  // fit, while 16 leave the field untouched. The BSD rule keeps 15 characters and adds no slash to
  // a name that fills them. The suffix rule saves a final .o: 13 characters, .o and the slash make
  // 16.
  const row rows[] = {
    {&tobj_vec, 0, "dir/fifteen_chars.o", "fifteen_chars.o/"},
    {&tobj_vec, 0, "sixteen_chars_.o", "                "},
    {&tobj_vec, OXEL_ARCHIVE_FULL_PATH, "d/a.o", "d/a.o/          "},
    {&tobj_vec, OXEL_TRADITIONAL_FORMAT, "a_long_member_name.o", "a_long_member_n "},
    {&bsd_names, 0, "a_long_member_name.o", "a_long_member_n "},
    {&bsd_names, 0, "fifteen_chars.o", "fifteen_chars.o "},
    {&bsd_names, 0, "short.o", "short.o/        "},
    {&suffix_names, 0, "a_long_member_name.o", "a_long_member.o/"},
    {&suffix_names, 0, "a_long_member_name", "a_long_member_n/"},
    {&suffix_names, 0, "x.o", "x.o/            "},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.name);
      oxel *archive = oxel_open_for_writing (dir_.file ("t.a").c_str (), nullptr);
      archive->vector = r.vector;
      ASSERT_TRUE (oxel_assign_format (archive, OXEL_KIND_ARCHIVE));
      archive->flags |= r.flags;
      char header[60];
      // Filling the header with blanks first makes an untouched field visible as 16 blanks, which
      // is what the row for sixteen_chars_.o expects.
      memset (header, ' ', sizeof header);
      r.vector->truncate_arname (archive, r.name, header);
      EXPECT_EQ (std::string (header, 16), r.field);
      oxel_close_without_writing (archive);
    }
}

TEST_F (archive_write, long_names_go_to_the_table_and_traditional_cuts_them)
{
  std::vector<std::string> paths = {member_file ("a_rather_long_name.o", "TOBJ\n"),
                                    member_file ("fifteen_chars.o", "TOBJ\n"),
                                    member_file ("another_long_name.o", "x")};
  oxel *archive = begin ("lib.a", paths, OXEL_DETERMINISTIC_OUTPUT, false);
  ASSERT_TRUE (oxel_close_file (archive));
  ar_builder expected;
  expected.members = {{"a_rather_long_name.o", "TOBJ\n"}, {"fifteen_chars.o", "TOBJ\n"},
                      {"another_long_name.o", "x"}};
  EXPECT_EQ (written ("lib.a"), expected.build ());

  archive = begin ("short.a", paths, OXEL_DETERMINISTIC_OUTPUT | OXEL_TRADITIONAL_FORMAT, false);
  ASSERT_TRUE (oxel_close_file (archive));
  std::string bytes = written ("short.a");
  // The field starts right after the magic, so no name table comes before the first member. The
  // truncation function alone leaves byte 16 blank under this flag, as the rows of the previous
  // test show; in the finished file a slash stands there.
  EXPECT_EQ (bytes.substr (8, 16), "a_rather_long_n/");
  // Each of the first two members takes 60 bytes of header, 5 of data and 1 of padding, which is
  // 66, so the next headers start at 8 + 66 and 8 + 132.
  EXPECT_EQ (bytes.substr (8 + 66, 16), "fifteen_chars.o/");
  EXPECT_EQ (bytes.substr (8 + 132, 16), "another_long_na/");
}

TEST_F (archive_write, a_size_of_eleven_digits_is_too_big)
{
  std::string path = dir_.file ("big.bin");
  int fd = open (path.c_str (), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE (fd, 0);
  // Sparse: takes no room on disk.
  ASSERT_EQ (ftruncate (fd, 10000000000LL), 0);
  close (fd);
  // The size field of an ar header has 10 digits, so 9999999999 is the largest size it can hold
  // and this file is one byte over. The good member in front makes sure that the error names the
  // file that caused it and not just the first one.
  oxel *archive = begin ("lib.a", {member_file ("a.o", "TOBJ\n"), path}, OXEL_DETERMINISTIC_OUTPUT);
  EXPECT_FALSE (oxel_close_file (archive));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INPUT_FILE);
  EXPECT_EQ (std::string (oxel_error_text (oxel_last_error ())), "error reading " + path + ": file too big");
}

TEST_F (archive_write, a_member_open_for_writing_is_refused)
{
  oxel *archive = begin ("lib.a", {member_file ("a.o", "TOBJ\n")}, OXEL_DETERMINISTIC_OUTPUT);
  oxel *output = oxel_open_for_writing (dir_.file ("out.o").c_str (), nullptr);
  // The output is chained after a valid member, so the text must name out.o and not a.o.
  archive->first_member->next_member = output;
  EXPECT_FALSE (oxel_close_file (archive));
  EXPECT_EQ (std::string (oxel_error_text (oxel_last_error ())),
             "error reading " + dir_.file ("out.o") + ": invalid operation");
}

// Members with only a header whose data sizes put the last one past 4 GiB.
oxel *
fake_member (oxel_size_type size, const char *name)
{
  oxel *m = _oxel_make_file_record ();
  oxel_assign_file_name (m, name);
  // Zeroed memory leaves the fields not set here at 0 or null. The header text gives a size of 0
  // while parsed_size holds the wanted one, so the positions expected below come out only if the
  // index writer goes by parsed_size.
  auto *info = static_cast<oxel_archive_member_info *> (calloc (1, sizeof (oxel_archive_member_info)));
  info->parsed_size = size;
  memcpy (info->raw_header, ar_header (name, 0).data (), 60);
  m->member_header = info;
  return m;
}

TEST_F (archive_write, positions_past_four_gigabytes_take_the_64_bit_index)
{
  // The two rounds differ only in the size of the first member, and that alone moves the third one
  // across the 32-bit limit.
  for (bool big : {false, true})
    {
      SCOPED_TRACE (big);
      oxel *archive = oxel_open_for_writing (dir_.file ("big.a").c_str (), nullptr);
      ASSERT_TRUE (oxel_assign_format (archive, OXEL_KIND_ARCHIVE));
      archive->flags |= OXEL_DETERMINISTIC_OUTPUT;
      oxel *a = fake_member (big ? 0xc0000001ull : 1, "a.o");
      oxel *b = fake_member (0x40000000ull, "b.o");
      oxel *c = fake_member (10, "c.o");
      oxel_archive_set_first_member (archive, a);
      a->next_member = b;
      b->next_member = c;
      char one[] = "one", two[] = "two";
      // Each entry holds a name, its member and the offset of the name among the packed names:
      // "one" and its NUL take 4 bytes, so "two" starts at 4 and both together take the 8 bytes
      // passed below.
      oxel_archive_map_entry entries[] = {{one, a, 0}, {two, c, 4}};
      // The index writer is called directly, so the file holds the index alone, without magic or
      // members. The positions in it still count the 8 bytes of magic, as they would in a complete
      // archive.
      ASSERT_TRUE (archive->vector->write_archive_index (archive, 0, entries, 2, 8));
      // The archive stays open, so its output has to be flushed before the file is read back.
      oxel_file_flush (archive);
      std::string bytes = written ("big.a");
      std::string expected;
      if (big)
        {
          // 8 + 60 + 32: the index; a: 60 + 0xc0000002; b: 60 + 0x40000000.
          uint64_t c_at = 100 + 60 + 0xc0000002ull + 60 + 0x40000000ull;
          // 0xc0000001 is odd and is padded to 0xc0000002, which puts the last member at
          // 4294967518, above the 32-bit limit of 4294967295. The index data are 32 bytes: a count
          // of 8, two positions of 8 each and 8 bytes of names. The explicit length keeps the NULs
          // in the string.
          expected = ar_header ("/SYM64/", 32, {"0", "0", "0", "0"}) + ar_be64 (2) + ar_be64 (100) + ar_be64 (c_at)
                     + std::string ("one\0two\0", 8);
        }
      else
        {
          // Here the index data take 4 + 2 * 4 + 8 = 20 bytes, so the first member starts at 8 +
          // 60 + 20 = 88. Its single byte is padded to 2, and the last member lands at 1073742034,
          // which fits in 32 bits.
          uint64_t c_at = 88 + 60 + 2 + 60 + 0x40000000ull;
          expected = ar_header ("/", 20, {"0", "0", "0", "0"}) + ar_be32 (2) + ar_be32 (88) + ar_be32 (c_at)
                     + std::string ("one\0two\0", 8);
        }
      EXPECT_EQ (bytes, expected);
      oxel_close_without_writing (archive);
    }
}

TEST_F (archive_write, members_of_read_archives_are_written_with_their_data)
{
  // An archive with BSD 4.4 names and a BSD index becomes one in the
  // System V layout: the names move to the table and the sizes lose the
  // names they counted.
  ar_builder source;
  source.index = ar_index::bsd;
  source.names = ar_names::bsd44;
  for (const sample_member &m : samples)
    source.members.push_back ({m.name, m.data});
  source.members[3].name = "with space.txt";
  write_file (dir_.file ("old.a"), source.build ());
  oxel *old = oxel_open_for_reading (dir_.file ("old.a").c_str (), nullptr);
  ASSERT_TRUE (oxel_probe_format (old, OXEL_KIND_ARCHIVE));

  oxel *archive = begin ("new.a", {}, OXEL_DETERMINISTIC_OUTPUT);
  // tail points at the link to fill next: first_member at the start, then the next_member of the
  // member just added. The loop thus needs no special case for the first one.
  oxel **tail = &archive->first_member;
  for (oxel *m = oxel_open_next_member (old, nullptr); m != nullptr; m = oxel_open_next_member (old, m))
    {
      *tail = m;
      tail = &m->next_member;
    }
  // The old archive is closed only after this, because the data of the members written here come
  // from it.
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());
  oxel_close_without_writing (old);

  ar_builder expected = expected_sample (true);
  expected.members[3].name = "with space.txt";
  EXPECT_EQ (written ("new.a"), expected.build ());
}

TEST_F (archive_write, thin_archives_name_their_members_by_path)
{
  // Everything by relative paths, from the scratch directory.
  ASSERT_EQ (mkdir (dir_.file ("lib").c_str (), 0755), 0);
  ASSERT_EQ (mkdir (dir_.file ("src").c_str (), 0755), 0);
  ar_builder normal;
  normal.members = {{"n1.o", "TOBJ\nG nested\n"}, {"n2.o", "TOBJ\n"}};
  // build also records where each member starts. The expected thin archive below needs
  // positions[0], so this call has to come first.
  write_file (dir_.file ("src/n.a"), normal.build ());
  member_file ("src/x.o", "TOBJ\nG ex\n");
  member_file ("lib/y.o", "TOBJ\nG why\n");
  char here[4096];
  ASSERT_NE (getcwd (here, sizeof here), nullptr);
  ASSERT_EQ (chdir (dir_.path ().c_str ()), 0);
  // Goes back to the old directory even when an ASSERT leaves the test early. The test body ends
  // before the fixture is destroyed, so the process has left the scratch directory by the time
  // dir_ goes away.
  struct back_home
  {
    const char *dir;
    ~back_home () { EXPECT_EQ (chdir (dir), 0); }
  } home {here};

  oxel *archive = oxel_open_for_writing ("lib/t.a", nullptr);
  ASSERT_TRUE (oxel_assign_format (archive, OXEL_KIND_ARCHIVE));
  archive->flags |= OXEL_DETERMINISTIC_OUTPUT;
  archive->has_index = 1;
  archive->thin_archive = 1;
  oxel *x = oxel_open_for_reading ("src/x.o", nullptr);
  oxel *y = oxel_open_for_reading ("lib/y.o", nullptr);
  oxel_archive_set_first_member (archive, x);
  x->next_member = y;
  oxel *n = oxel_open_for_reading ("src/n.a", nullptr);
  ASSERT_TRUE (oxel_probe_format (n, OXEL_KIND_ARCHIVE));
  oxel *n1 = oxel_open_next_member (n, nullptr);
  // Only n1.o is chained, not its whole archive, so n2.o must not turn up in the result. n stays
  // open until the thin archive has been written.
  y->next_member = n1;
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());
  oxel_close_without_writing (n);

  ar_builder expected;
  expected.thin = true;
  expected.index = ar_index::sysv;
  // Names are relative to the directory of the thin archive, not to the current one: from lib,
  // src/x.o becomes ../src/x.o and lib/y.o becomes y.o. The nested member is named by its archive
  // together with its position in there.
  expected.members = {{"../src/x.o", "TOBJ\nG ex\n"}, {"y.o", "TOBJ\nG why\n"},
                      {"../src/n.a", "TOBJ\nG nested\n", -1, normal.positions[0]}};
  expected.symbols = {{"ex", 0}, {"why", 1}, {"nested", 2}};
  EXPECT_EQ (written ("lib/t.a"), expected.build ());

  // Read back: every member opens, from its file or from the nested archive.
  oxel *t = oxel_open_for_reading ("lib/t.a", nullptr);
  ASSERT_TRUE (oxel_probe_format (t, OXEL_KIND_ARCHIVE));
  std::vector<std::string> names;
  for (oxel *m = oxel_open_next_member (t, nullptr); m != nullptr; m = oxel_open_next_member (t, m))
    names.push_back (oxel_format ("%pB", m));
  // When read back, the directory of the thin archive is put in front of each stored name without
  // folding the "..", and a nested member is shown as its archive with the member in parentheses.
  EXPECT_EQ (names, (std::vector<std::string> {"lib/../src/x.o", "lib/y.o", "lib/../src/n.a(n1.o)"}));
  oxel_close_without_writing (t);

  // LLVM's tools know no members of nested archives ("/offset:origin"):
  // they read a thin archive of the two files.
  ASSERT_TRUE (installed (llvm_nm));
  archive = oxel_open_for_writing ("lib/files.a", nullptr);
  ASSERT_TRUE (oxel_assign_format (archive, OXEL_KIND_ARCHIVE));
  archive->has_index = 1;
  archive->thin_archive = 1;
  x = oxel_open_for_reading ("src/x.o", nullptr);
  x->next_member = oxel_open_for_reading ("lib/y.o", nullptr);
  oxel_archive_set_first_member (archive, x);
  ASSERT_TRUE (oxel_close_file (archive));
  run_result r = run_program (llvm_nm, {"--print-armap", "lib/files.a"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "Archive map\nex in ../src/x.o\nwhy in y.o\n\n");
}

TEST_F (archive_write, bsd_layout_with_bsd44_names)
{
  std::vector<std::string> paths;
  for (const sample_member &m : samples)
    paths.push_back (member_file (m.name, m.data));
  // Replaces notes.txt in the list by a name with a space, so that the BSD 4.4 naming is tried on
  // such a name as well.
  paths[3] = member_file ("with space.txt", "no object here");
  oxel *archive = begin ("lib.a", paths, OXEL_DETERMINISTIC_OUTPUT, true, &tobj_bsd_vec);
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());
  ar_builder expected = expected_sample (true);
  expected.members[3].name = "with space.txt";
  expected.index = ar_index::bsd;
  expected.names = ar_names::bsd44;
  expected.bsd_little_endian = true;
  expected.bsd44_round4 = true;
  // Date, owner and group of the index are 0 but its mode is left blank, whereas the System V
  // index headers above have a 0 there too.
  expected.index_fields = {"0", "0", "0", ""};
  EXPECT_EQ (written ("lib.a"), expected.build ());

  // Read back with the same vector.
  probe_list_guard bsd {{&tobj_bsd_vec}};
  oxel *back = oxel_open_for_reading (dir_.file ("lib.a").c_str (), nullptr);
  ASSERT_TRUE (oxel_probe_format (back, OXEL_KIND_ARCHIVE));
  oxel_archive_symbol_entry *entry;
  std::vector<std::string> index;
  // The walk starts from -1 and ends at the first negative result. Each position is also given to
  // member_at_index, so the test checks that the stored offsets lead to the right members and not
  // only that the names are there.
  for (int64_t i = oxel_archive_index_next (back, -1, &entry); i >= 0; i = oxel_archive_index_next (back, i, &entry))
    index.push_back (std::string (entry->name) + " in " + back->vector->member_at_index (back, i)->filename);
  EXPECT_EQ (index, (std::vector<std::string> {"alpha in a.o", "weak in a.o", "common in fifteen_chars.o",
                                               "indirect in fifteen_chars.o", "unique in sixteen_chars_.o",
                                               "beta in sixteen_chars_.o"}));
  oxel_close_without_writing (back);
}

TEST_F (archive_write, bsd_index_is_dated_after_the_archive)
{
  // The index is stamped with the archive's modification time while it is
  // written, plus 60 s; on a busy machine the file's final time may be a
  // little later, so the stamp lies between the start of the write (less a
  // second for coarse file-system clocks) and the final time, plus 60 s.
  long started = (long) time (nullptr);
  oxel *archive = begin ("lib.a", {member_file ("a.o", "TOBJ\nG alpha\n")}, 0, true, &tobj_bsd_vec);
  ASSERT_TRUE (oxel_close_file (archive));
  struct stat st;
  ASSERT_EQ (stat (dir_.file ("lib.a").c_str (), &st), 0);
  std::string bytes = written ("lib.a");
  EXPECT_EQ (bytes.substr (8, 16), "__.SYMDEF       ");
  // The date field is 12 bytes at 8 + 16 = 24 and the owner field 6 bytes at 36. Cutting each one
  // out keeps atol from running on into the next field when there is no blank between them.
  long stamp = atol (bytes.substr (24, 12).c_str ());
  EXPECT_GE (stamp, started - 1 + 60);
  // 62 is the 60 seconds added to the stamp plus 2 seconds of slack.
  EXPECT_LE (stamp, (long) st.st_mtime + 62);
  EXPECT_EQ (atol (bytes.substr (36, 6).c_str ()), (long) getuid ());
}

// An archive record whose writes the test controls.
struct stamp_io
{
  // The operations table holds plain functions, so what they share with the test is static. It
  // outlives a test, which therefore sets all three values before the first call.
  static inline int64_t mtime;
  static inline file_ptr write_limit;
  static inline std::string written;

  static file_ptr read (oxel *, void *, file_ptr) { return 0; }
  // Accepts at most write_limit bytes and returns how many it took, so a limit below the requested
  // count acts as a short write.
  static file_ptr write (oxel *, const void *data, file_ptr count)
  {
    file_ptr n = count < write_limit ? count : write_limit;
    written.append (static_cast<const char *> (data), n);
    return n;
  }
  static file_ptr tell (oxel *file) { return (file_ptr) file->position; }
  // Reports success and records nothing, so the test sees which bytes are written but not at what
  // position.
  static int seek (oxel *, file_ptr, int) { return 0; }
  static int close (oxel *) { return 0; }
  static int flush (oxel *) { return 0; }
  static int stat (oxel *, struct stat *st)
  {
    memset (st, 0, sizeof *st);
    st->st_mtime = mtime;
    return 0;
  }
  static void *mmap (oxel *, void *, oxel_size_type, int, int, file_ptr, void **, oxel_size_type *)
  {
    return reinterpret_cast<void *> (-1);
  }
};

// The functions are matched to the table by position, so their order has to follow the declaration
// of oxel_io_ops.
constexpr oxel_io_ops stamp_ops = {stamp_io::read, stamp_io::write, stamp_io::tell, stamp_io::seek,
                                   stamp_io::close, stamp_io::flush, stamp_io::stat, stamp_io::mmap};

TEST_F (archive_write, refreshing_the_bsd_stamp)
{
  // The record is put together by hand with no file behind it, so it needs everything that the
  // stamp code relies on: vector, operations, direction, format and archive data.
  oxel *archive = _oxel_make_file_record ();
  archive->vector = &tobj_bsd_vec;
  archive->io_ops = &stamp_ops;
  archive->direction = OXEL_DIRECTION_WRITE;
  archive->format = OXEL_KIND_ARCHIVE;
  oxel_archive_data *data = _oxel_archive_new_data (archive);
  // The date field of an index that comes first in the file: 8 bytes of magic and 16 of name.
  data->index_date_position = 24;

  // The archive is newer than the stamp: a new stamp, and another look.
  data->index_timestamp = 1000;
  stamp_io::mtime = 2000;
  stamp_io::write_limit = 100;
  stamp_io::written.clear ();
  oxel_set_error (OXEL_ERROR_NONE);
  // False has two meanings, and only the error tells them apart: with no error it means the stamp
  // was rewritten and must be checked again. That is why the error is cleared first. The new stamp
  // is 2000 + 60, padded with blanks to the 12 bytes of the field.
  EXPECT_FALSE (_oxel_bsd_index_touch_timestamp (archive));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  EXPECT_EQ (stamp_io::written, "2060        ");
  EXPECT_EQ (data->index_timestamp, 2060);

  // Now the stamp is the newer one.
  EXPECT_TRUE (_oxel_bsd_index_touch_timestamp (archive));

  // A stamp written only in part is a failure.
  stamp_io::mtime = 5000;
  // The field is 12 bytes wide, so a limit of 5 cuts the write short. The result is false as
  // before, but this time with an error set.
  stamp_io::write_limit = 5;
  EXPECT_FALSE (_oxel_bsd_index_touch_timestamp (archive));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);

  // Deterministic archives keep their stamp of 0.
  archive->flags |= OXEL_DETERMINISTIC_OUTPUT;
  // The write limit is still 5, so an attempt to write a new stamp here would fail; true shows
  // that none was made.
  EXPECT_TRUE (_oxel_bsd_index_touch_timestamp (archive));
  archive->io_ops = nullptr;
  oxel_close_without_writing (archive);
}

int touch_calls;
bool
touch_twice_then_done (oxel *)
{
  // Counts before comparing, so calls 1 and 2 return false and call 3 returns true. It sets no
  // error, which the writer takes as a request to look again and not as a failure.
  return ++touch_calls > 2;
}

bool
touch_failing (oxel *)
{
  // The error set here is what makes the writer give up instead of calling again.
  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  return false;
}

TEST_F (archive_write, the_writer_looks_at_the_stamp_until_it_holds)
{
  static constexpr oxel_format_vector slow = [] {
    oxel_format_vector v = tobj::make_vector ("slow", OXEL_ENDIAN_BIG);
    v.touch_index_timestamp = touch_twice_then_done;
    return v;
  }();
  static constexpr oxel_format_vector failing = [] {
    oxel_format_vector v = tobj::make_vector ("failing", OXEL_ENDIAN_BIG);
    v.touch_index_timestamp = touch_failing;
    return v;
  }();
  captured_messages messages;
  // The counter is global, as the hook has no other place to keep it, and must start from 0 for
  // the third call to be the one that ends the loop.
  touch_calls = 0;
  // The archive is deterministic and the hook is still called three times: the early exit for such
  // archives is in the BSD hook, not in the writer's loop. Each false result brings one warning,
  // so two are expected.
  oxel *archive = begin ("lib.a", {member_file ("a.o", "TOBJ\nG a\n")}, OXEL_DETERMINISTIC_OUTPUT, true, &slow);
  EXPECT_TRUE (oxel_close_file (archive));
  EXPECT_EQ (touch_calls, 3);
  const std::string slow_warning = "warning: writing archive was slow: rewriting timestamp";
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {slow_warning, slow_warning}));

  archive = begin ("lib2.a", {member_file ("a.o", "TOBJ\nG a\n")}, OXEL_DETERMINISTIC_OUTPUT, true, &failing);
  EXPECT_FALSE (oxel_close_file (archive));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
}

TEST_F (archive_write, a_leading_symdef_member_is_replaced_and_slim_lto_is_reported)
{
  captured_messages messages;
  std::vector<std::string> paths = {member_file ("__.SYMDEF", "old index"),
                                    member_file ("lto.o", "TOBJ\nG __gnu_lto_slim\nG f\n"),
                                    member_file ("lto2.o", "TOBJ\nG __gnu_lto_slim\n")};
  oxel *archive = begin ("lib.a", paths, OXEL_DETERMINISTIC_OUTPUT);
  // The pointer is saved before closing because the writer takes this member out of the chain. The
  // test then closes it itself.
  oxel *symdef = archive->first_member;
  ASSERT_TRUE (oxel_close_file (archive));
  oxel_close_without_writing (symdef);
  ar_builder expected;
  expected.index = ar_index::sysv;
  expected.members = {{"lto.o", "TOBJ\nG __gnu_lto_slim\nG f\n"}, {"lto2.o", "TOBJ\nG __gnu_lto_slim\n"}};
  // The marker symbol is indexed like any other, once for each member that defines it.
  expected.symbols = {{"__gnu_lto_slim", 0}, {"f", 0}, {"__gnu_lto_slim", 1}};
  EXPECT_EQ (written ("lib.a"), expected.build ());
  // Both objects have the marker, but a single message is expected, and it names the first of
  // them.
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {dir_.file ("lto.o") + ": plugin needed to handle lto object"}));
}

// ---------------------------------------------------------------------------
// ELF members made by clang, with the real format vectors.

class archive_write_elf : public archive_write
{
protected:
  // A fatal failure in SetUp keeps the test body from running, so without clang these tests fail
  // here and not at the first compile.
  void SetUp () override
  {
    ASSERT_TRUE (installed (clang));
  }

  std::string compile (const std::string &name, const std::string &source)
  {
    std::string c = member_file (name + ".c", source);
    std::string o = dir_.file (name);
    // The fixed target makes the object format the same on every host, which the expected
    // "elf64-powerpc" depends on.
    run_result r = run_program (clang, {"--target=powerpc64-unknown-freebsd14.4", "-c", c, "-o", o});
    EXPECT_EQ (r.status, 0) << r.err;
    return o;
  }

  // Being a member of the derived class, this guard is built after the fixture's tobj_vec one and
  // destroyed before it, so the full list of vectors is in force during the test.
  probe_list_guard real_ {std::vector<const oxel_format_vector *> (oxel_vector_list,
                                                                   oxel_vector_list + OXEL_VECTOR_COUNT)};
};

TEST_F (archive_write_elf, llvm_reads_the_member_headers)
{
  ASSERT_TRUE (installed (archive_lister));
  std::string a = compile ("a.o", "int foo (void) { return 1; }\nint bar;\n");
  std::string b = compile ("a_long_object_name.o", "int baz (void) { return 2; }\n");
  oxel *archive = begin ("lib.a", {a, b}, OXEL_DETERMINISTIC_OUTPUT, false, oxel_default_vector ());
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());

  struct stat sa, sb;
  ASSERT_EQ (stat (a.c_str (), &sa), 0);
  ASSERT_EQ (stat (b.c_str (), &sb), 0);
  // The listing prints dates in local time; with UTC the deterministic date of 0 reads as midnight
  // on 1 January 1970 wherever the test runs.
  run_result r = run_program (archive_lister, {"-a", dir_.file ("lib.a")}, {"", {{"TZ", "UTC"}}, ""});
  EXPECT_EQ (r.status, 0) << r.err;
  char expected[512];
  snprintf (expected, sizeof expected,
            "\n%s(a.o):\tfile format elf64-powerpc\n"
            "rw-r--r-- 0/0 %6ld Thu Jan  1 00:00:00 1970 a.o\n"
            "\n%s(a_long_object_name.o):\tfile format elf64-powerpc\n"
            "rw-r--r-- 0/0 %6ld Thu Jan  1 00:00:00 1970 a_long_object_name.o\n",
            dir_.file ("lib.a").c_str (), (long) sa.st_size, dir_.file ("lib.a").c_str (), (long) sb.st_size);
  EXPECT_EQ (r.out, expected);

  // The members come back byte for byte.
  oxel *back = oxel_open_for_reading (dir_.file ("lib.a").c_str (), nullptr);
  ASSERT_TRUE (oxel_probe_format (back, OXEL_KIND_ARCHIVE));
  std::vector<std::string> originals = {read_file (a), read_file (b)};
  size_t i = 0;
  for (oxel *m = oxel_open_next_member (back, nullptr); m != nullptr; m = oxel_open_next_member (back, m), i++)
    {
      // Stops before originals is read out of range, should the archive return more members than
      // went in; the count after the loop catches too few.
      ASSERT_LT (i, originals.size ());
      // The buffer is one byte larger than the member and the read asks for all of it. Getting
      // back exactly the original size shows that reading stops at the member's end and does not
      // run into padding or the next header.
      std::string data (originals[i].size () + 1, '\0');
      ASSERT_EQ (oxel_file_seek (m, 0, SEEK_SET), 0);
      EXPECT_EQ (oxel_file_read (data.data (), data.size (), m), (file_ptr) originals[i].size ());
      data.resize (originals[i].size ());
      EXPECT_EQ (data, originals[i]);
    }
  EXPECT_EQ (i, 2u);
  oxel_close_without_writing (back);
}

TEST_F (archive_write_elf, llvm_reads_the_index_of_elf_members)
{
  ASSERT_TRUE (installed (llvm_nm));
  // Of these three names only foo and bar belong in the index, since hidden is static. In b.o, foo
  // is just a reference, so it must not be listed a second time.
  std::string a = compile ("a.o", "int foo (void) { return 1; }\nint bar;\nstatic int hidden;\n");
  std::string b = compile ("b.o", "extern int foo (void);\nint baz (void) { return foo (); }\n");

  oxel *archive = begin ("lib.a", {a, b}, OXEL_DETERMINISTIC_OUTPUT, true, oxel_default_vector ());
  ASSERT_TRUE (oxel_close_file (archive)) << oxel_error_text (oxel_last_error ());
  run_result ours = run_program (llvm_nm, {"--print-armap", dir_.file ("lib.a")});
  EXPECT_EQ (ours.status, 0) << ours.err;
  // llvm-nm goes on to print the symbols of each member after the map. Only the text up to and
  // including the first blank line is compared.
  EXPECT_EQ (ours.out.substr (0, ours.out.find ("\n\n") + 2), "Archive map\nfoo in a.o\nbar in a.o\nbaz in b.o\n\n");
}
}
