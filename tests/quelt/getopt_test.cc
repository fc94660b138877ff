// The host's <unistd.h> declares the same scanner names; both headers must
// coexist in one translation unit.
#include <unistd.h>

#include "getopt.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using strings = std::vector<std::string>;

// Selects which of the three scanner functions scan calls.
enum class entry
{
  short_only,
  long_options,
  long_only,
};

// Everything one scan shows to its caller. In the trace, "b:z@6" means that the call returned 'b'
// with optarg "z" and left optind at 6.
struct scan_run
{
  std::string trace;  // one "result[:optarg]@optind" per call
  strings argv;       // the vector afterwards
  std::string err;
};

// Collects what is written to standard error while it lives. (Unlike the test
// framework's own capture, this also works inside a death test's child.)
class stderr_capture
{
public:
  stderr_capture ()
  {
    // Text buffered so far belongs to the real standard error, so it is flushed before descriptor
    // 2 is pointed at the temporary file.
    fflush (stderr);
    // Without this duplicate the original target of descriptor 2 would be lost at the dup2 below.
    saved_ = dup (2);
    file_ = tmpfile ();
    dup2 (fileno (file_), 2);
  }
  ~stderr_capture ()
  {
    // finish clears file_, so a capture already ended by hand is not ended a second time.
    if (file_)
      finish ();
  }
  // Ends the capture and returns its text. It may run once per object, because it closes the file
  // and leaves file_ null.
  std::string
  finish ()
  {
    // Flushing must come before dup2, or buffered text would go to the restored standard error and
    // be missing from the capture.
    fflush (stderr);
    dup2 (saved_, 2);
    close (saved_);
    std::string text;
    // Descriptor 2 shared its file offset with file_, so the offset now stands at the end of what
    // was written; reading starts from the beginning.
    rewind (file_);
    char buffer[256];
    size_t n;
    while ((n = fread (buffer, 1, sizeof buffer, file_)) > 0)
      text.append (buffer, n);
    fclose (file_);
    file_ = nullptr;
    return text;
  }

private:
  int saved_;
  // Null once finish has run; the destructor relies on this.
  FILE *file_;
};

// Printable characters appear as themselves and the rest as decimal numbers, so -1 reads "-1", and
// the results 0 and 1 cannot be taken for letters.
std::string
result_text (int c)
{
  if (c > ' ' && c < 127)
    return std::string (1, (char) c);
  return std::to_string (c);
}

// Scans ARGS from the start until the scanner returns -1.
scan_run
scan (const strings &args, const char *optstring, entry kind = entry::short_only,
      const long_option *longopts = nullptr, int *longindex = nullptr)
{
  // The scanner wants writable strings and may reorder the pointer array. storage owns the
  // characters and must stay alive, unchanged in size, as long as argv is used.
  strings storage = args;
  std::vector<char *> argv;
  for (std::string &s : storage)
    argv.push_back (s.data ());
  // As in main, argv[argc] is a null pointer and argc does not count it.
  argv.push_back (nullptr);
  int argc = (int) args.size ();

  scan_run r;
  // Zero makes the scanner start afresh, so no position inside an earlier argument carries over
  // from the previous scan.
  optind = 0;
  stderr_capture capture;
  // The limit ends a scan that never returns -1; its trace then lacks the final -1 and fails the
  // comparison.
  for (int calls = 0; calls < 40; calls++)
    {
      int c;
      switch (kind)
        {
        case entry::short_only:
          c = getopt (argc, argv.data (), optstring);
          break;
        case entry::long_options:
          c = getopt_long (argc, argv.data (), optstring, longopts, longindex);
          break;
        // long_only is handled as the default, so c is assigned on every path.
        default:
          c = getopt_long_only (argc, argv.data (), optstring, longopts, longindex);
          break;
        }
      if (!r.trace.empty ())
        r.trace += ' ';
      r.trace += result_text (c);
      // optarg is read after every call, so a value left over from an earlier option would show up
      // in the trace.
      if (optarg)
        r.trace += std::string (":") + optarg;
      r.trace += "@" + std::to_string (optind);
      if (c == -1)
        break;
    }
  // Standard error is restored before the caller checks anything, so failure messages are not
  // swallowed.
  r.err = capture.finish ();
  // Copied after the scan, since the order the scanner left behind is part of what is tested.
  for (int i = 0; i < argc; i++)
    r.argv.push_back (argv[i]);
  return r;
}

// "verbose" and "version" share "ver", which makes "--ver" ambiguous while "--verb" and "--vers"
// each fit one entry. The entry with a null name ends the table.
const long_option verbose_version[] = {
  {"verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {"output", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
  {"color", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'c'},
  {nullptr, 0, nullptr, 0},
};

class getopt_test : public testing::Test
{
protected:
  void
  SetUp () override
  {
    // The variable changes both the order of scanning and the wording of messages, so the expected
    // traces would not hold.
    if (getenv ("POSIXLY_CORRECT"))
      GTEST_SKIP () << "POSIXLY_CORRECT is set in the test environment";
    opterr = 1;
  }
  // opterr is global and some tests set it to 0; restoring it keeps later tests independent of the
  // order they run in.
  void TearDown () override { opterr = 1; }
};
}

TEST_F (getopt_test, permutes_operands_after_options)
{
  scan_run r = scan ({"prog", "x", "-a", "y", "-b", "z", "w"}, "ab:");
  // -a is element 2, so optind is 3 after it, and "-b z" ends at 6. Moving the options forward
  // puts "-a", "-b", "z" in elements 1 to 3, so the final optind 4 names the first operand, "x".
  EXPECT_EQ (r.trace, "a@3 b:z@6 -1@4");
  EXPECT_EQ (r.argv, (strings{"prog", "-a", "-b", "z", "x", "y", "w"}));
  EXPECT_EQ (r.err, "");
}

TEST_F (getopt_test, ordering_modes)
{
  const strings args = {"prog", "x", "-a", "y", "-b", "z", "w"};
  scan_run r = scan (args, "+ab:");
  // A leading '+' stops the scan at the first operand and leaves the vector alone.
  EXPECT_EQ (r.trace, "-1@1");
  EXPECT_EQ (r.argv, args);

  r = scan (args, "-ab:");
  // With a leading '-', each operand comes back in place as result 1 with its text in optarg, and
  // nothing is moved.
  EXPECT_EQ (r.trace, "1:x@2 a@3 1:y@4 b:z@6 1:w@7 -1@7");
  EXPECT_EQ (r.argv, args);

  // Under POSIXLY_CORRECT scanning stops at the first operand, and an unknown
  // option is "illegal".
  EXPECT_EXIT (
      {
        setenv ("POSIXLY_CORRECT", "", 1);
        scan_run in_order = scan (args, "ab:");
        scan_run bad = scan ({"prog", "-q"}, "ab");
        fprintf (stderr, "%s|%s|%s", in_order.trace.c_str (), bad.trace.c_str (), bad.err.c_str ());
        exit (0);
      },
      testing::ExitedWithCode (0), "^-1@1\\|\\?@2 -1@2\\|prog: illegal option -- q\n$");
}

TEST_F (getopt_test, double_dash_ends_options)
{
  scan_run r = scan ({"prog", "x", "-a", "--", "-b", "y"}, "ab");
  // The operand "x" moves behind "--", and "-b" after it stays an operand. optind 3 points at "x".
  EXPECT_EQ (r.trace, "a@3 -1@3");
  EXPECT_EQ (r.argv, (strings{"prog", "-a", "--", "x", "-b", "y"}));
  r = scan ({"prog", "-a", "--"}, "ab");
  EXPECT_EQ (r.trace, "a@2 -1@3");
  r = scan ({"prog", "-", "-a"}, "a");
  // A lone "-" is an operand and is moved behind the options like any other.
  EXPECT_EQ (r.trace, "a@3 -1@2");
  EXPECT_EQ (r.argv, (strings{"prog", "-a", "-"}));
}

TEST_F (getopt_test, short_option_arguments_and_errors)
{
  struct row
  {
    strings args;
    const char *optstring;
    const char *trace;
    const char *err;
  };
  // optind stays on a cluster until its last letter is used, so "-ab" gives a@1 b@2. A required
  // argument takes the next element even if it looks like an option, as in "-ac" "-b"; an optional
  // one must be attached. A leading ':' in optstring, also after '+', turns the missing-argument
  // result from '?' into ':', yet the message is still expected.
  const row rows[] = {
    {{"prog", "-ab", "-cfoo", "-c", "bar"}, "abc:", "a@1 b@2 c:foo@3 c:bar@5 -1@5", ""},
    {{"prog", "-ac", "-b"}, "abc:", "a@1 c:-b@3 -1@3", ""},
    {{"prog", "-afoo", "-a", "foo"}, "a::", "a:foo@2 a@3 -1@3", ""},
    {{"prog", "-a"}, "a:", "?@2 -1@2", "prog: option requires an argument -- a\n"},
    {{"prog", "-a"}, ":a:", ":@2 -1@2", "prog: option requires an argument -- a\n"},
    {{"prog", "-a"}, "+:a:", ":@2 -1@2", "prog: option requires an argument -- a\n"},
    {{"prog", "-q", "-:", "-a"}, "a", "?@2 ?@3 a@4 -1@4",
     "prog: invalid option -- q\nprog: invalid option -- :\n"},
    {{"prog", "-aqa"}, "a", "a@1 ?@1 a@2 -1@2", "prog: invalid option -- q\n"},
  };
  for (const row &r : rows)
    {
      scan_run got = scan (r.args, r.optstring);
      EXPECT_EQ (got.trace, r.trace) << r.optstring;
      EXPECT_EQ (got.err, r.err) << r.optstring;
    }

  scan ({"prog", "-q"}, "a");
  EXPECT_EQ (optopt, 'q');
  opterr = 0;
  scan_run quiet = scan ({"prog", "-q", "-a"}, "a:");
  // Clearing opterr removes the messages and leaves the results and optopt as they were.
  EXPECT_EQ (quiet.trace, "?@2 ?@3 -1@3");
  EXPECT_EQ (quiet.err, "");
  EXPECT_EQ (optopt, 'a');
}

TEST_F (getopt_test, long_options_and_abbreviations)
{
  struct row
  {
    strings args;
    const char *trace;
    const char *err;
  };
  // A required argument may follow "=" or be the next element, an optional one needs "=". So
  // "--color" leaves "x" as an operand, which ends up last and explains the final optind 3 after a
  // scan that had reached 4.
  const row rows[] = {
    {{"prog", "--ver"}, "?@2 -1@2", "prog: option `--ver' is ambiguous\n"},
    {{"prog", "--verb", "--vers", "--verbose"}, "v@2 V@3 v@4 -1@4", ""},
    {{"prog", "--verbose=1"}, "?@2 -1@2", "prog: option `--verbose' doesn't allow an argument\n"},
    {{"prog", "--output=f", "--out", "g", "x"}, "o:f@2 o:g@4 -1@4", ""},
    {{"prog", "--output"}, "?@2 -1@2", "prog: option `--output' requires an argument\n"},
    {{"prog", "--color", "x", "--col=red"}, "c@2 c:red@4 -1@3", ""},
    {{"prog", "--nope=3", "--"}, "?@2 -1@3", "prog: unrecognized option `--nope=3'\n"},
  };
  for (const row &r : rows)
    {
      scan_run got = scan (r.args, "", entry::long_options, verbose_version);
      EXPECT_EQ (got.trace, r.trace) << r.args[1];
      EXPECT_EQ (got.err, r.err) << r.args[1];
    }

  scan ({"prog", "--ver"}, "", entry::long_options, verbose_version);
  // An ambiguous name identifies no entry, so optopt is 0; a missing argument sets it to the value
  // of the entry, 'o'.
  EXPECT_EQ (optopt, 0);
  scan ({"prog", "--output"}, ":", entry::long_options, verbose_version);
  EXPECT_EQ (optopt, 'o');
  EXPECT_EQ (scan ({"prog", "--output"}, ":", entry::long_options, verbose_version).trace, ":@2 -1@2");

  // Silenced, a disallowed "=value" is dropped and the option returned.
  opterr = 0;
  scan_run quiet = scan ({"prog", "--verbose=1"}, "", entry::long_options, verbose_version);
  EXPECT_EQ (quiet.trace, "v@2 -1@2");
  EXPECT_EQ (quiet.err, "");
}

TEST_F (getopt_test, exact_names_flags_and_indexes)
{
  int flag = 0, index = -1;
  // The second "keep-locals" shows that the first of two equal names is returned, 'L' and not 'X'.
  // For "--keep-l" both count as matches, so it is ambiguous.
  const long_option table[] = {
    {"keep", LONG_OPTION_NO_ARGUMENT, nullptr, 'k'},
    {"keep-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'L'},
    {"keep-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'X'},
    {"set", LONG_OPTION_NO_ARGUMENT, &flag, 7},
    {nullptr, 0, nullptr, 0},
  };
  // An exact name wins even though longer names start with it; any two prefix
  // matches are ambiguous, whatever they return.
  EXPECT_EQ (scan ({"prog", "--keep", "--keep-locals"}, "", entry::long_options, table).trace,
             "k@2 L@3 -1@3");
  scan_run r = scan ({"prog", "--keep-l"}, "", entry::long_options, table);
  EXPECT_EQ (r.err, "prog: option `--keep-l' is ambiguous\n");

  r = scan ({"prog", "--se"}, "", entry::long_options, table, &index);
  // The entry has a flag pointer, so 7 is stored through it and the call returns 0. longindex
  // receives the position of "set" in the table, 3.
  EXPECT_EQ (r.trace, "0@2 -1@2");
  EXPECT_EQ (flag, 7);
  EXPECT_EQ (index, 3);
}

TEST_F (getopt_test, long_only)
{
  const long_option table[] = {
    {"verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
    {"output", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
  };
  struct row
  {
    strings args;
    const char *trace;
    const char *err;
  };
  // The optstring is "vx". "-v" is a known letter and wins over the abbreviation, "-ve" can only
  // be "verbose", and "-vx" fits no long name and is read as two letters. 'o' is no short option,
  // so "-o=f" is looked up as "output".
  const row rows[] = {
    {{"prog", "-v"}, "v@2 -1@2", ""},
    {{"prog", "-ve"}, "V@2 -1@2", ""},
    {{"prog", "-vx"}, "v@1 x@2 -1@2", ""},
    {{"prog", "-verbose", "--verbose", "-out", "f"}, "V@2 V@3 o:f@5 -1@5", ""},
    {{"prog", "-o=f", "-q"}, "o:f@2 ?@3 -1@3", "prog: unrecognized option `-q'\n"},
    {{"prog", "-verbose=1"}, "?@2 -1@2", "prog: option `-verbose' doesn't allow an argument\n"},
    {{"prog", "-vq"}, "v@1 ?@2 -1@2", "prog: unrecognized option `-q'\n"},
  };
  for (const row &r : rows)
    {
      scan_run got = scan (r.args, "vx", entry::long_only, table);
      EXPECT_EQ (got.trace, r.trace) << r.args[1];
      EXPECT_EQ (got.err, r.err) << r.args[1];
    }
}

TEST_F (getopt_test, w_semicolon_names_long_options)
{
  struct row
  {
    strings args;
    const char *trace;
    const char *err;
  };
  // "W;" makes "-W name" act like "--name", with the name attached or in the next element. An
  // unknown name comes back as 'W' with the name in optarg and no message, and the other errors
  // leave their text in optarg too.
  const row rows[] = {
    {{"prog", "-W", "verbose", "-Wvers"}, "v@3 V@4 -1@4", ""},
    {{"prog", "-W", "output=f", "-W", "output", "g"}, "o:f@3 o:g@6 -1@6", ""},
    {{"prog", "-Wnosuch", "-a"}, "W:nosuch@2 a@3 -1@3", ""},
    {{"prog", "-W", "ver"}, "?:ver@3 -1@3", "prog: option `-W ver' is ambiguous\n"},
    {{"prog", "-Wverbose=2"}, "?:verbose=2@2 -1@2", "prog: option `-W verbose' doesn't allow an argument\n"},
    {{"prog", "-W", "output"}, "?:output@3 -1@3", "prog: option `output' requires an argument\n"},
    {{"prog", "-W"}, "?@2 -1@2", "prog: option requires an argument -- W\n"},
  };
  for (const row &r : rows)
    {
      scan_run got = scan (r.args, "aW;", entry::long_options, verbose_version);
      EXPECT_EQ (got.trace, r.trace) << r.args[1];
      EXPECT_EQ (got.err, r.err) << r.args[1];
    }
  // Without a table to look names up in, W is an ordinary letter.
  EXPECT_EQ (scan ({"prog", "-W", "x"}, "W;").trace, "W@2 -1@2");
}

TEST_F (getopt_test, restart_and_index_outside_the_vector)
{
  // The vector is built by hand because scan would reset optind before each run, and here optind
  // itself is what the caller changes.
  strings storage = {"prog", "-a", "x"};
  std::vector<char *> argv;
  for (std::string &s : storage)
    argv.push_back (s.data ());
  argv.push_back (nullptr);
  optind = 0;
  EXPECT_EQ (getopt (3, argv.data (), "a"), 'a');
  optind = 1;  // moved back by the caller: the same element again
  EXPECT_EQ (getopt (3, argv.data (), "a"), 'a');
  // Positions past the end or below zero must give -1 without an element being read there.
  optind = 7;
  EXPECT_EQ (getopt (3, argv.data (), "a"), -1);
  optind = -2;
  EXPECT_EQ (getopt (3, argv.data (), "a"), -1);
  EXPECT_EQ (scan ({"prog", "-\xff"}, "a").trace, "?@2 -1@2");
  // The byte has to be read as unsigned. As a signed char it would be -1, the same as the
  // end-of-options result.
  EXPECT_EQ (optopt, 0xff);
}
