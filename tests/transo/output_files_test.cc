// Which file a copy writes: a link given as the file to edit in place, an
// output that is the input under another name, and an existing output when
// the copy fails before writing anything.
#include "transo-fixture.h"

namespace
{
struct copy_row
{
  const char *program;
  std::vector<std::string> args;
};

bool
is_symbolic_link (const std::string &path)
{
  struct stat st;
  return lstat (path.c_str (), &st) == 0 && S_ISLNK (st.st_mode);
}
}

// Editing a symbolic link in place edits the file it names; the link stays.
TEST_F (transo_test, InPlaceEditsGoThroughSymbolicLinks)
{
  const copy_row rows[] = {
    {"strip", {"link.o"}},
    {"transo", {"--strip-all", "link.o"}},
    {"strip", {"-o", "link.o", "link.o"}},
  };
  for (const copy_row &row : rows)
    {
      SCOPED_TRACE (row.program + (" " + row.args.front ()));
      std::string in = put ("be64.o", "a.o");
      unlink (dir_.file ("link.o").c_str ());
      ASSERT_EQ (symlink ("a.o", dir_.file ("link.o").c_str ()), 0);
      struct stat before;
      ASSERT_EQ (stat (in.c_str (), &before), 0);
      ASSERT_FALSE (list (in).symbols.empty ());

      run_result r = run (row.program, row.args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_TRUE (is_symbolic_link (dir_.file ("link.o")));
      struct stat after;
      ASSERT_EQ (stat (in.c_str (), &after), 0);
      EXPECT_EQ (after.st_ino, before.st_ino);
      EXPECT_TRUE (list (in).symbols.empty ());
      EXPECT_TRUE (leftovers ().empty ());
    }
}

// An output that is the input by another name (a hard or a symbolic link)
// would rewrite the input: the copy is refused and both stay as they were.
TEST_F (transo_test, OutputThatIsTheInputIsRefused)
{
  std::string in = put ("be64.o", "a.o");
  const std::string original = read_file (in);
  ASSERT_EQ (link (in.c_str (), dir_.file ("hard.o").c_str ()), 0);
  ASSERT_EQ (symlink ("a.o", dir_.file ("soft.o").c_str ()), 0);
  const copy_row rows[] = {
    {"transo", {"a.o", "hard.o"}},
    {"transo", {"a.o", "soft.o"}},
    {"strip", {"-o", "hard.o", "a.o"}},
    {"strip", {"-o", "soft.o", "a.o"}},
  };
  for (const copy_row &row : rows)
    {
      SCOPED_TRACE (row.program + (" " + row.args.front () + " " + row.args[1]));
      run_result r = run (row.program, row.args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, said ("input file 'a.o' is the same as output file", row.program));
      EXPECT_EQ (read_file (in), original);
      EXPECT_TRUE (is_symbolic_link (dir_.file ("soft.o")));
      struct stat st;
      ASSERT_EQ (stat (in.c_str (), &st), 0);
      EXPECT_EQ (st.st_nlink, 2u);
      EXPECT_TRUE (leftovers ().empty ());
    }
}

// A copy that fails before it opens its output (the input is missing,
// empty, a directory or damaged) leaves an existing output alone.
TEST_F (transo_test, DamagedInputsLeaveAnExistingOutput)
{
  write_file (dir_.file ("empty.o"), "");
  write_file (dir_.file ("junk.o"), "this is not an object file\n");
  ASSERT_EQ (mkdir (dir_.file ("dir.o").c_str (), 0755), 0);
  // An ELF header that claims more section headers than the file holds.
  std::string damaged = fixture ("be64.o").substr (0, 64);
  write_file (dir_.file ("short.o"), damaged);
  for (const char *input : {"missing.o", "empty.o", "junk.o", "dir.o", "short.o"})
    for (const char *program : {"transo", "strip"})
      {
        SCOPED_TRACE (std::string (program) + " " + input);
        write_file (dir_.file ("out.o"), "an output of an earlier run");
        std::vector<std::string> args = std::string (program) == "transo"
                                          ? std::vector<std::string> {input, "out.o"}
                                          : std::vector<std::string> {"-o", "out.o", input};
        run_result r = run (program, args);
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (read_file (dir_.file ("out.o")), "an output of an earlier run");
        EXPECT_TRUE (leftovers ().empty ());
      }
}

// A copy made in place that cannot be written (a file-size limit below the
// copy's size) names the file the user gave, never the temporary that
// stood for it, and leaves that file as it was.
TEST_F (transo_test, InPlaceWriteFailuresNameTheUsersFile)
{
  const struct
  {
    const char *program;
    std::vector<std::string> args;
    const char *said;
  } rows[] = {
    {"strip", {"a.o"}, ": a.o: File too large\n"},
    {"transo", {"a.o"}, ": a.o[.text]: File too large\n"},
    {"transo", {"--strip-debug", "a.o", "a.o"}, ": a.o[.text]: File too large\n"},
  };
  for (const auto &row : rows)
    {
      SCOPED_TRACE (row.program + (" " + row.args.front ()));
      std::string in = put ("be64.o", "a.o");
      const std::string original = read_file (in);
      run_options options;
      options.cwd = dir_.path ();
      options.env = {{"LC_ALL", "C"}};
      options.file_size_limit = 256;
      run_result r = run_program (row.program, row.args, options);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, program_path (row.program) + row.said);
      EXPECT_EQ (read_file (in), original);
      EXPECT_TRUE (leftovers ().empty ());
    }
}
