// README.md names every program the build puts into bin/, and no other: the
// first thing a newcomer reads must match what they get.
#include <gtest/gtest.h>
#include <dirent.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>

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
