#include "tempfiles.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "exact-text.h"
#include "run.h"

// The temporary directory is chosen once per process, so every test here runs
// its calls in a fresh copy of the test program (the "threadsafe" death-test
// style re-executes it) with the environment it sets up there.

namespace
{
// How one of TMPDIR, TMP and TEMP is set for a case.
enum class env_value
{
  unset,
  dir,      // a usable directory of its own
  file,     // a regular file
  missing,  // a name that does not exist
};

// Sets the three variables in this process, chooses the directory and names
// the variable it came from (or prints the fixed fallback as it is).
std::string
choose_with (env_value tmpdir, env_value tmp, env_value temp)
{
  scratch_dir d;
  const char *names[] = {"TMPDIR", "TMP", "TEMP"};
  env_value values[] = {tmpdir, tmp, temp};
  std::string paths[3];
  for (int i = 0; i < 3; i++)
    {
      paths[i] = d.file (names[i]);
      switch (values[i])
        {
        case env_value::unset:
          unsetenv (names[i]);
          continue;
        case env_value::dir:
          mkdir (paths[i].c_str (), 0755);
          break;
        case env_value::file:
          write_file (paths[i], "");
          break;
        case env_value::missing:
          break;
        }
      setenv (names[i], paths[i].c_str (), 1);
    }
  const char *chosen = temp_dir_choose ();
  std::string result = chosen;
  for (int i = 0; i < 3; i++)
    if (result == paths[i] + "/")
      result = std::string (names[i]) + "/";
  // Later calls keep the first choice.
  unsetenv ("TMPDIR");
  if (temp_dir_choose () != chosen)
    result += " (not kept)";
  return result;
}
}

TEST (tempfiles, directory_order)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  using enum env_value;
  struct row
  {
    env_value tmpdir, tmp, temp;
    const char *chosen;
  };
  const row rows[] = {
    {dir, dir, dir, "TMPDIR/"},
    {missing, dir, dir, "TMP/"},
    {unset, file, dir, "TEMP/"},
    {file, missing, unset, "/tmp//"},
    {unset, unset, unset, "/tmp//"},
  };
  for (const row &r : rows)
    EXPECT_EXIT (
        {
          fputs (choose_with (r.tmpdir, r.tmp, r.temp).c_str (), stderr);
          exit (0);
        },
        testing::ExitedWithCode (0), exact_text (r.chosen));
}

namespace
{
// Makes three files in a fresh TMPDIR and describes each name, with the
// directory and the six random characters replaced, and what was made; then
// removes them.
std::string
make_three_files ()
{
  std::string out;
  scratch_dir d;
  setenv ("TMPDIR", d.path ().c_str (), 1);
  std::string dir = d.path () + "/";
  char *names[] = {temp_file_make (".o"), temp_file_make (nullptr),
                   temp_file_make_with_prefix ("zz", ".obj-only.o")};
  for (char *name : names)
    {
      std::string n = name;
      if (n.compare (0, dir.size (), dir) == 0)
        n.replace (0, dir.size (), "DIR/");
      const size_t x = 6;  // after "DIR/" and the two-letter prefix
      bool random_ok = n.size () >= x + 6;
      for (size_t i = x; random_ok && i < x + 6; i++)
        random_ok = isalnum ((unsigned char) n[i]);
      if (random_ok)
        n.replace (x, 6, "XXXXXX");
      struct stat st;
      bool empty_file = stat (name, &st) == 0 && S_ISREG (st.st_mode) && st.st_size == 0;
      out += n + (empty_file ? " empty\n" : " not made\n");
    }
  if (strcmp (names[0], names[1]) == 0)
    out += "same names\n";
  for (char *name : names)
    {
      if (unlink (name) != 0)
        out += "not removed\n";
      free (name);
    }
  return out;
}
}

TEST (tempfiles, make_and_remove)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        fputs (make_three_files ().c_str (), stderr);
        exit (0);
      },
      testing::ExitedWithCode (0),
      exact_text ("DIR/ccXXXXXX.o empty\nDIR/ccXXXXXX empty\nDIR/zzXXXXXX.obj-only.o empty\n"));
}

TEST (tempfiles, failure_aborts_with_message)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // The directory is usable when chosen and gone when the file is made.
  EXPECT_EXIT (
      {
        char dir[] = "/tmp/tempfiles-gone-XXXXXX";
        if (!mkdtemp (dir))
          exit (2);
        setenv ("TMPDIR", dir, 1);
        temp_dir_choose ();
        rmdir (dir);
        (void) temp_file_make (".o");
        exit (3);
      },
      testing::KilledBySignal (SIGABRT),
      "^Cannot create temporary file in /tmp/tempfiles-gone-[A-Za-z0-9]{6}/: No such file or directory\n$");
}
