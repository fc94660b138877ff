#include "process-info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "exact-text.h"
#include "run.h"

// The working directory is found once per process, so its cases run in fresh
// copies of the test program ("threadsafe" death tests re-execute it).

namespace
{
// In a scratch directory holding real/ and link -> real, enters link and
// reports what current_directory_path makes of PWD.
std::string
directory_with_pwd (const char *pwd_kind)
{
  std::string out;
  scratch_dir d;
  std::string real = d.file ("real"), link = d.file ("link");
  mkdir (real.c_str (), 0755);
  if (symlink ("real", link.c_str ()) != 0 || chdir (link.c_str ()) != 0)
    return "setup failed";
  char resolved[PATH_MAX];
  std::string canonical = realpath (real.c_str (), resolved) ? resolved : "";

  if (strcmp (pwd_kind, "link") == 0)
    setenv ("PWD", link.c_str (), 1);
  else if (strcmp (pwd_kind, "stale") == 0)
    setenv ("PWD", d.path ().c_str (), 1);
  else if (strcmp (pwd_kind, "relative") == 0)
    setenv ("PWD", "link", 1);
  else
    unsetenv ("PWD");

  const char *path = current_directory_path ();
  if (!path)
    out = "null";
  else if (path == getenv ("PWD"))
    out = path == link ? "PWD itself" : "PWD, wrong value";
  else
    out = path == canonical ? "canonical" : std::string ("other: ") + path;
  if (current_directory_path () != path)
    out += ", not kept";
  chdir ("/");
  return out;
}
}

TEST (process_info, current_directory_from_pwd_or_getcwd)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  struct row
  {
    const char *pwd;
    const char *result;
  };
  const row rows[] = {
    {"link", "PWD itself"},
    {"stale", "canonical"},
    {"relative", "canonical"},
    {"unset", "canonical"},
  };
  for (const row &r : rows)
    EXPECT_EXIT (
        {
          fputs (directory_with_pwd (r.pwd).c_str (), stderr);
          exit (0);
        },
        testing::ExitedWithCode (0), exact_text (r.result))
        << r.pwd;
}

TEST (process_info, current_directory_failure_is_kept)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        char dir[] = "/tmp/process-info-XXXXXX";
        if (!mkdtemp (dir) || chdir (dir) != 0 || rmdir (dir) != 0)
          exit (2);
        unsetenv ("PWD");
        errno = 0;
        const char *first = current_directory_path ();
        int first_errno = errno;
        // Even from a directory that exists, the failure stands.
        if (chdir ("/") != 0)
          exit (2);
        errno = 0;
        const char *second = current_directory_path ();
        fprintf (stderr, "%s %s, %s %s", first ? first : "null", strerror (first_errno),
                 second ? second : "null", strerror (errno));
        exit (0);
      },
      testing::ExitedWithCode (0),
      exact_text (std::string ("null ") + strerror (ENOENT) + ", null " + strerror (ENOENT)));
}

TEST (process_info, cpu_time_grows)
{
  int64_t start = cpu_time_used_us ();
  EXPECT_GE (start, 0);
  // Spin until the clock moves; its granularity is coarse on some hosts.
  volatile uint64_t sink = 0;
  int64_t now = start;
  for (int round = 0; round < 2000 && now == start; round++)
    {
      for (int i = 0; i < 100000; i++)
        sink = sink + i;
      now = cpu_time_used_us ();
    }
  EXPECT_GT (now, start);
}
