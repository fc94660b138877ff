// README.md names every program the build puts into bin/, and no other: the
// first thing a newcomer reads must match what they get.
#include <gtest/gtest.h>
#include <dirent.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>

#include "oxel.h"
#include "run.h"

namespace
{
std::set<std::string>
built_programs ()
{
  std::set<std::string> names;
  std::string dir = VELTRA_BIN_DIR;
  DIR *d = opendir (dir.c_str ());
  if (d == nullptr)
    return names;
  while (dirent *e = readdir (d))
    {
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode)
          && (st.st_mode & S_IXUSR) != 0)
        names.insert (e->d_name);
    }
  closedir (d);
  return names;
}

// The programs README.md describes: the backquoted name that opens each item
// of its "What each program does" list, and the variants those items name as
// built from them ("`strip` is ...", "`tabbit` (pakk built ...").
std::set<std::string>
readme_programs (const std::string &text)
{
  std::set<std::string> names;
  std::size_t start = text.find ("## What each program does");
  if (start == std::string::npos)
    return names;
  std::size_t end = text.find ("\nLibraries:", start);
  std::string section = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex item (R"(\n- `([a-z]+)`)");
  static const std::regex variant (R"(`([a-z]+)` (is the same program|\(\w+ built))");
  for (const std::regex *re : { &item, &variant })
    for (std::sregex_iterator i (section.begin (), section.end (), *re), e; i != e; ++i)
      names.insert ((*i)[1].str ());
  return names;
}
}

TEST (readme, names_exactly_the_programs_in_bin)
{
  std::set<std::string> built = built_programs ();
  ASSERT_FALSE (built.empty ()) << "no programs in " << VELTRA_BIN_DIR;
  std::set<std::string> described
      = readme_programs (read_file (std::string (VELTRA_TEST_SOURCE_DIR) + "/../README.md"));
  EXPECT_EQ (described, built);
}

// Every program carries the suite's one copyright and licence text after its
// version line, and its help sends reports to the suite's one address.
TEST (readme, every_program_has_the_suite_banner)
{
  for (const std::string &name : built_programs ())
    {
      SCOPED_TRACE (name);
      run_result v = run_program (name, { "--version" });
      EXPECT_EQ (v.status, 0);
      std::size_t eol = v.out.find ('\n');
      ASSERT_NE (eol, std::string::npos);
      EXPECT_EQ (v.out.compare (eol + 1, sizeof OXEL_COPYRIGHT_TEXT - 1, OXEL_COPYRIGHT_TEXT), 0) << v.out;
      run_result h = run_program (name, { "--help" });
      std::string all = h.out + h.err;
      std::size_t at = all.find ("Report bugs to ");
      if (at != std::string::npos)
        {
          EXPECT_EQ (all.compare (at + 15, sizeof OXEL_BUG_REPORT_ADDRESS - 1, OXEL_BUG_REPORT_ADDRESS), 0);
        }
    }
}

namespace
{
// The demonstration's addresses move whenever the linker's layout does; the
// rest of its text is what README.md promises.
std::string
without_addresses (const std::string &text)
{
  static const std::regex address ("[0-9a-f]{8,16}");
  return std::regex_replace (text, address, "ADDRESS");
}
}

// `make demo` prints what README.md shows, for both of its links.
TEST (readme, demo_prints_what_the_readme_shows)
{
  std::string readme = read_file (std::string (VELTRA_TEST_SOURCE_DIR) + "/../README.md");
  std::size_t start = readme.find ("```text\n", readme.find ("    make demo\n"));
  ASSERT_NE (start, std::string::npos);
  start += 8;
  std::string shown = readme.substr (start, readme.find ("```\n", start) - start);
  for (const char *kind : { "dynamic", "static" })
    {
      SCOPED_TRACE (kind);
      scratch_dir dir;
      run_result r = run_program ("/bin/sh", { std::string (VELTRA_TEST_SOURCE_DIR) + "/../examples/demo.sh", kind,
                                               VELTRA_BIN_DIR, dir.file ("work") });
      EXPECT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (without_addresses (r.out), without_addresses (shown));
    }
}
