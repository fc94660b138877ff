/*
 * Exercises splitting text into argument vectors, writing vectors back as quoted text, copying
 * them, and expanding "@file" arguments. The helpers turn null-terminated char ** vectors into
 * lists of strings, so a test compares plain values and the C vectors are freed before the
 * comparison. Splitting and expansion go through split and expand, which also settle who owns the
 * vector. Fatal errors are tested as exits of a child process, since the expansion ends the
 * program instead of returning an error.
 */
#include "argv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "exact-text.h"
#include "run.h"

namespace
{
using strings = std::vector<std::string>;

strings
to_strings (char **vector)
{
  strings out;
  for (char **p = vector; *p; p++)
    out.push_back (*p);
  return out;
}

strings
split (const char *text)
{
  char **v = argv_split_quoted (text);
  strings out = to_strings (v);
  argv_free_all (v);
  return out;
}

// A vector as main receives it, with storage that outlives the expansion.
struct main_vector
{
  // The pointers refer to the characters of these strings, so storage must not change once the
  // constructor has run, and a copied main_vector would still point into the original.
  strings storage;
  std::vector<char *> pointers;
  explicit main_vector (const strings &args) : storage (args)
  {
    for (std::string &s : storage)
      pointers.push_back (s.data ());
    // argv[argc] is null in main's vector too; to_strings relies on it to stop, and count ()
    // leaves it out.
    pointers.push_back (nullptr);
  }
  int count () const { return (int) storage.size (); }
  char **vector () { return pointers.data (); }
};

// Expands ARGS and returns the resulting vector; the caller's vector must stay as it was.
strings
expand (const strings &args)
{
  main_vector mv (args);
  int count = mv.count ();
  char **vector = mv.vector ();
  // Both arguments are in and out: the count and the vector pointer may be replaced.
  argv_expand_at_files (&count, &vector);
  strings out = to_strings (vector);
  EXPECT_EQ ((size_t) count, out.size ());
  EXPECT_EQ (to_strings (mv.vector ()), args);
  // Only a replaced vector is heap memory to free. An unchanged one still belongs to mv, whose
  // strings were never allocated one by one.
  if (vector != mv.vector ())
    argv_free_all (vector);
  return out;
}
}

TEST (argv, split_quoting_rules)
{
  struct row
  {
    const char *text;
    strings args;
  };
  // A backslash is plain text in single quotes, escapes only certain characters in double quotes
  // ("a\qb" keeps it), and outside quotes vanishes before any character (a\qb gives aqb).
  // Backslash and line feed together disappear, and an unclosed quote ends with the text.
  const row rows[] = {
    {"a 'b c' \"d\\\"e\" f\\ g", {"a", "b c", "d\"e", "f g"}},
    {"", {}},
    {" \t\n\v\f\r ", {}},
    {"''", {""}},
    {"\"\" x", {"", "x"}},
    {"\"a\\qb\"", {"a\\qb"}},
    {"a\\qb", {"aqb"}},
    {"ab\\\ncd", {"abcd"}},
    {"\"ab\\\ncd\"", {"abcd"}},
    {"'x\\y' \"\\$\\`\\\\\"", {"x\\y", "$`\\"}},
    {"'a\"b' \"c'd\"", {"a\"b", "c'd"}},
    {"pre'mid dle'post", {"premid dlepost"}},
    {"'unterminated here", {"unterminated here"}},
    {"  lead\t\ttrail  \n", {"lead", "trail"}},
    {"end\\", {"end"}},
    {"\"end\\", {"end"}},
    {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"}},
  };
  for (const row &r : rows)
    EXPECT_EQ (split (r.text), r.args) << r.text;
  // Null text gives a null vector, unlike empty text, which gives a vector with no arguments. It
  // can't go through split, because to_strings would read through the null.
  EXPECT_EQ (argv_split_quoted (nullptr), nullptr);
}

TEST (argv, write_quoted_and_read_back)
{
  scratch_dir d;
  std::string path = d.file ("out");
  const char *v[] = {"a b", "", "x'y", nullptr};
  FILE *f = fopen (path.c_str (), "w");
  ASSERT_NE (f, nullptr);
  EXPECT_EQ (argv_write_quoted (v, f), 0);
  fclose (f);
  EXPECT_EQ (read_file (path), "a\\ b\n\"\"\nx\\'y\n");

  // Everything but a line feed inside an argument survives the round trip.
  const char *tricky[] = {"tab\there", "q\"uote", "back\\slash", "", "new\nline", "  ", nullptr};
  f = fopen (path.c_str (), "w");
  ASSERT_EQ (argv_write_quoted (tricky, f), 0);
  fclose (f);
  EXPECT_EQ (split (read_file (path).c_str ()),
             (strings{"tab\there", "q\"uote", "back\\slash", "", "newline", "  "}));
}

TEST (argv, write_quoted_reports_failure)
{
  const char *v[] = {"a", nullptr};
  EXPECT_EQ (argv_write_quoted (v, nullptr), 1);
  FILE *full = fopen ("/dev/full", "w");
  if (!full)
    GTEST_SKIP () << "no /dev/full";
  // Without a buffer the write itself fails; with one, the error could stay hidden until fclose,
  // after the result was returned.
  setvbuf (full, nullptr, _IONBF, 0);
  EXPECT_EQ (argv_write_quoted (v, full), 1);
  fclose (full);
}

TEST (argv, copy_length_free)
{
  EXPECT_EQ (argv_copy (nullptr), nullptr);
  EXPECT_EQ (argv_length (nullptr), 0);
  argv_free_all (nullptr);

  const char *v[] = {"one", "two", "", nullptr};
  char **c = argv_copy (v);
  ASSERT_NE (c, nullptr);
  EXPECT_EQ (argv_length (c), 3);
  EXPECT_EQ (to_strings (c), (strings{"one", "two", ""}));
  // Different addresses show that the strings were copied too, so freeing the copy leaves the
  // literals in v alone.
  for (int i = 0; i < 3; i++)
    EXPECT_NE (c[i], v[i]);
  argv_free_all (c);
}

TEST (argv, response_files_expand_in_order)
{
  scratch_dir d;
  // The nested file is expanded in place: "-x @other -y" becomes -x, -z, -y, between the caller's
  // own -a and -b.
  write_file (d.file ("rsp"), "-x @" + d.file ("other") + " -y\n");
  write_file (d.file ("other"), "-z");
  write_file (d.file ("quoted"), "'a b' c\\ d \"e\"\n");
  write_file (d.file ("empty"), "");
  std::string rsp = "@" + d.file ("rsp");

  EXPECT_EQ (expand ({"prog", "-a", rsp, "-b"}), (strings{"prog", "-a", "-x", "-z", "-y", "-b"}));
  EXPECT_EQ (expand ({"prog", "@" + d.file ("quoted")}), (strings{"prog", "a b", "c d", "e"}));
  EXPECT_EQ (expand ({"prog", "@" + d.file ("empty"), "x", "@" + d.file ("empty")}),
             (strings{"prog", "x"}));
  // The program name is never expanded; missing files and a bare '@' stay for the program.
  EXPECT_EQ (expand ({rsp, "@" + d.file ("missing"), "@", "plain"}),
             (strings{rsp, "@" + d.file ("missing"), "@", "plain"}));
}

TEST (argv, response_file_budget)
{
  // A chain of 1999 files, each naming the next, is still expanded; one more
  // "@" argument is too many.
  scratch_dir d;
  auto name = [&] (int i) { return d.file ("f" + std::to_string (i)); };
  for (int i = 1; i < 1999; i++)
    write_file (name (i), "@" + name (i + 1));
  write_file (name (1999), "end");
  EXPECT_EQ (expand ({"prog", "@" + name (1)}), (strings{"prog", "end"}));

  // Now 2000 files are named in a row. The last one exists, so the exit comes from the count and
  // not from a missing file.
  write_file (name (1999), "@" + name (2000));
  write_file (name (2000), "end");
  EXPECT_EXIT (expand ({"prog", "@" + name (1)}), testing::ExitedWithCode (1),
               exact_text ("prog: error: too many @-files encountered\n"));
}

TEST (argv, response_file_errors_stop_the_program)
{
  scratch_dir d;
  // A file naming itself would expand forever; the same budget ends it.
  write_file (d.file ("self"), "@" + d.file ("self") + " x");
  EXPECT_EXIT (expand ({"zelk", "@" + d.file ("self")}), testing::ExitedWithCode (1),
               exact_text ("zelk: error: too many @-files encountered\n"));
  EXPECT_EXIT (expand ({"zelk", "ok", "@" + d.path ()}), testing::ExitedWithCode (1),
               exact_text ("zelk: error: @-file refers to a directory\n"));
}
