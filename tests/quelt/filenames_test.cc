/*
 * Checks file-name comparison, hashing, base names, splitting, link resolution and the relocation
 * of an install prefix relative to a running program. Functions that return allocated strings pass
 * through take, which turns the result into a std::string and frees it. Cases that need real files
 * build them in a scratch directory and derive the expected text from its resolved path. Cases
 * that change PATH or the working directory run in an EXPECT_EXIT child, so the other tests never
 * see the change.
 */
#include "filenames.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "exact-text.h"
#include "run.h"

namespace
{
// Takes ownership of s. Null becomes the text "(null)", so that a null result can be compared like
// any other; free accepts null.
std::string
take (char *s)
{
  std::string r = s ? s : "(null)";
  free (s);
  return r;
}

// With a caller's buffer, realpath writes at most PATH_MAX bytes and allocates nothing. A path
// that cannot be resolved gives "".
std::string
real_path (const std::string &path)
{
  char buffer[PATH_MAX];
  return realpath (path.c_str (), buffer) ? buffer : "";
}

// A failed ASSERT_EQ returns from this helper alone; the calling test goes on with its next line.
void
make_executable (const std::string &path)
{
  write_file (path, "#!/bin/sh\n");
  ASSERT_EQ (chmod (path.c_str (), 0755), 0);
}
}

TEST (filenames, compare_and_hash)
{
  EXPECT_EQ (file_name_compare ("a/b", "a/b"), 0);
  EXPECT_LT (file_name_compare ("a/B", "a/b"), 0);
  // The third argument limits the comparison: "ab" equals "ab", while at length 3 'c' and 'd'
  // differ.
  EXPECT_EQ (file_name_compare_n ("abc", "abd", 2), 0);
  EXPECT_NE (file_name_compare_n ("abc", "abd", 3), 0);
  EXPECT_EQ (file_name_equal ("x.o", "x.o"), 1);

  // '\' hashes like '/' and capitals like small letters, yet the names differ.
  EXPECT_EQ (file_name_hash ("A\\b"), file_name_hash ("a/b"));
  EXPECT_EQ (file_name_equal ("A\\b", "a/b"), 0);
  EXPECT_EQ (file_name_hash (""), 0u);
  // These values fit hash * 67 + (c - 113) per character, modulo 2^32. 'a' is 97, so the first
  // step gives -16, which is 0xfffffff0; 'b' is 98, so "ab" gives -16 * 67 - 15 = -1087.
  EXPECT_EQ (file_name_hash ("a"), 0xfffffff0u);
  EXPECT_EQ (file_name_hash ("ab"), (uint32_t) -1087);
}

TEST (filenames, base_names)
{
  struct row
  {
    const char *path;
    const char *base;
    // The DOS variant also cuts at '\' and after a drive prefix, so "c:x.o" becomes "x.o" here but
    // stays whole in base.
    const char *dos_base;
  };
  const row rows[] = {
    {"/usr/lib/crt1.o", "crt1.o", "crt1.o"},
    {"/usr/lib/", "", ""},
    {"name", "name", "name"},
    {"", "", ""},
    {"c:\\dir\\x.o", "c:\\dir\\x.o", "x.o"},
    {"c:x.o", "c:x.o", "x.o"},
    {"a/b\\c", "b\\c", "c"},
  };
  for (const row &r : rows)
    {
      EXPECT_STREQ (path_base_name (r.path), r.base) << r.path;
      EXPECT_STREQ (path_base_name_unix (r.path), r.base) << r.path;
      EXPECT_STREQ (path_base_name_dos (r.path), r.dos_base) << r.path;
    }
  const char *p = "/a/b";
  // EXPECT_EQ on two char pointers compares addresses, so this requires a pointer into the
  // argument and not a copy. The last '/' is at index 2, hence p + 3.
  EXPECT_EQ (path_base_name (p), p + 3);
}

TEST (filenames, resolve_and_canonical_equality)
{
  scratch_dir d;
  // The scratch directory may itself lie behind a link, so expected results start from its
  // resolved path.
  std::string real = real_path (d.path ());
  ASSERT_EQ (mkdir (d.file ("dir").c_str (), 0755), 0);
  write_file (d.file ("dir/f"), "");
  // The relative target "dir" is looked up in the directory that holds the link.
  ASSERT_EQ (symlink ("dir", d.file ("link").c_str ()), 0);

  EXPECT_EQ (take (path_resolve_dup (d.file ("link/./f").c_str ())), real + "/dir/f");
  EXPECT_EQ (take (path_resolve_dup (d.file ("dir/../dir/f").c_str ())), real + "/dir/f");
  // What cannot be resolved comes back as given.
  EXPECT_EQ (take (path_resolve_dup (d.file ("missing/../x").c_str ())), d.file ("missing/../x"));
  EXPECT_EQ (path_resolve_dup (nullptr), nullptr);

  EXPECT_EQ (file_name_equal_canonical (d.file ("link/f").c_str (), d.file ("dir/f").c_str ()), 1);
  // Here the link resolves to the directory and not to the file in it, so the names stay
  // different.
  EXPECT_EQ (file_name_equal_canonical (d.file ("link").c_str (), d.file ("dir/f").c_str ()), 0);
}

TEST (filenames, split_components)
{
  struct row
  {
    const char *path;
    std::vector<std::string> parts;
  };
  // Each part keeps the whole run of slashes that follows it, so joining the parts gives back the
  // path: "/" + "usr//" + "lib/" + "x".
  const row rows[] = {
    {"/usr//lib/x", {"/", "usr//", "lib/", "x"}},
    {"name", {"name"}},
    {"a/", {"a/"}},
    {"//", {"//"}},
    {"../lib/", {"../", "lib/"}},
  };
  for (const row &r : rows)
    {
      // Starting at -1 shows up a call that never stores a count.
      int count = -1;
      char **parts = path_split_components (r.path, &count);
      ASSERT_NE (parts, nullptr) << r.path;
      std::vector<std::string> got;
      // A null pointer ends the array. Each part is an allocation of its own, freed by take; the
      // array is freed after the loop has read it.
      for (char **p = parts; *p; p++)
        got.push_back (take (*p));
      free (parts);
      EXPECT_EQ (got, r.parts) << r.path;
      EXPECT_EQ (count, (int) r.parts.size ()) << r.path;
    }
  int count = -1;
  EXPECT_EQ (path_split_components ("", &count), nullptr);
  EXPECT_EQ (count, 0);
}

TEST (filenames, prefix_relative_to_program)
{
  // The bin dir and this prefix share "/usr/local/". One component, "bin", is left over and costs
  // one "..", after which the rest of the prefix, "lib/oxel-plugins", is appended to the program's
  // own directory.
  const char *plugins = "/usr/local/lib/oxel-plugins";
  // The programs need not exist: an unresolvable path is taken as given.
  EXPECT_EQ (take (prefix_relative_to_program ("/opt/t/bin/zelk", "/usr/local/bin", plugins)),
             "/opt/t/bin/../lib/oxel-plugins");
  EXPECT_EQ (take (prefix_relative_to_program_no_links ("/opt/t/bin/zelk", "/usr/local/bin", plugins)),
             "/opt/t/bin/../lib/oxel-plugins");
  // A trailing slash on the bin dir changes nothing, while the one on the prefix is kept in the
  // result.
  EXPECT_EQ (take (prefix_relative_to_program ("/opt/t/bin/zelk", "/usr/local/bin/", "/usr/local/share/x/")),
             "/opt/t/bin/../share/x/");
  // A program in the bin dir itself is not relocated.
  EXPECT_EQ (take (prefix_relative_to_program ("/usr/local/bin/zelk", "/usr/local/bin/", plugins)), "(null)");
  // Nothing in common between bin dir and prefix.
  EXPECT_EQ (take (prefix_relative_to_program ("/opt/t/bin/zelk", "/usr/local/bin", "lib/x")), "(null)");
  EXPECT_EQ (take (prefix_relative_to_program (nullptr, "/usr/local/bin", plugins)), "(null)");
  EXPECT_EQ (take (prefix_relative_to_program ("/opt/zelk", nullptr, plugins)), "(null)");
  EXPECT_EQ (take (prefix_relative_to_program ("/opt/zelk", "/usr/local/bin", nullptr)), "(null)");
}

TEST (filenames, prefix_relative_to_linked_program)
{
  scratch_dir d;
  std::string real = real_path (d.path ());
  ASSERT_EQ (mkdir (d.file ("inst").c_str (), 0755), 0);
  ASSERT_EQ (mkdir (d.file ("inst/bin").c_str (), 0755), 0);
  make_executable (d.file ("inst/bin/zelk"));
  ASSERT_EQ (symlink ("inst", d.file ("alias").c_str ()), 0);

  // The program is reached through a linked directory. Following links yields inst/bin, and the
  // no_links variant keeps alias/bin as written.
  std::string program = d.file ("alias/bin/zelk");
  EXPECT_EQ (take (prefix_relative_to_program (program.c_str (), "/usr/local/bin", "/usr/local/lib/p")),
             real + "/inst/bin/../lib/p");
  EXPECT_EQ (take (prefix_relative_to_program_no_links (program.c_str (), "/usr/local/bin", "/usr/local/lib/p")),
             d.file ("alias/bin/../lib/p"));
}

TEST (filenames, prefix_relative_to_program_searches_path)
{
  scratch_dir d;
  std::string real = real_path (d.path ());
  ASSERT_EQ (mkdir (d.file ("dir").c_str (), 0755), 0);
  ASSERT_EQ (mkdir (d.file ("dir/zelk").c_str (), 0755), 0);  // searchable, but no file
  ASSERT_EQ (mkdir (d.file ("plain").c_str (), 0755), 0);
  write_file (d.file ("plain/zelk"), "");  // a file, but not executable
  ASSERT_EQ (mkdir (d.file ("bin").c_str (), 0755), 0);
  make_executable (d.file ("bin/zelk"));
  ASSERT_EQ (mkdir (d.file ("cwd").c_str (), 0755), 0);
  ASSERT_EQ (mkdir (d.file ("cwd/tools").c_str (), 0755), 0);
  make_executable (d.file ("cwd/tools/zelk"));

  // The first three elements must be passed over: a missing directory, one where zelk is a
  // directory, and one where zelk lacks execute permission. The slash after bin must leave no
  // trace in the result.
  std::string search = "/nonexistent:" + d.file ("dir") + ":" + d.file ("plain") + ":" + d.path () + "/bin/";
  std::string expected = real + "/bin/../lib/p";
  // The child's standard error is matched as a regular expression, so exact_text escapes the dots
  // of "..". exit does not destroy d, which leaves the directory to the parent.
  EXPECT_EXIT (
      {
        setenv ("PATH", search.c_str (), 1);
        fputs (take (prefix_relative_to_program ("zelk", "/usr/local/bin", "/usr/local/lib/p")).c_str (),
               stderr);
        exit (0);
      },
      testing::ExitedWithCode (0), exact_text (expected));

  // An empty element stands for the current directory.
  std::string cwd_expected = real + "/cwd/tools/../lib/p";
  // Code 2 tells a failed chdir apart from a wrong result, since the parent accepts only code 0.
  EXPECT_EXIT (
      {
        setenv ("PATH", "/nonexistent::", 1);
        if (chdir (d.file ("cwd/tools").c_str ()) != 0)
          exit (2);
        fputs (take (prefix_relative_to_program ("zelk", "/usr/local/bin", "/usr/local/lib/p")).c_str (),
               stderr);
        exit (0);
      },
      testing::ExitedWithCode (0), exact_text (cwd_expected));
}
