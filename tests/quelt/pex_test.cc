// Child processes: single programs, missing programs, two-stage pipelines
// through pipes and through intermediate files, and the misuse messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>

#include "pex.h"
#include "run.h"

namespace
{
// Loops until fread returns 0, so on a pipe it blocks until every write end is closed. A read
// error ends the text just as end of file does, and the stream stays open for its owner.
std::string
read_all (FILE *stream)
{
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread (buffer, 1, sizeof buffer, stream)) > 0)
    text.append (buffer, n);
  return text;
}

// Counts every entry but "." and "..", hidden files and subdirectories included. A directory that
// can't be opened gives -1, so it can't pass for an empty one where a test expects 0.
int
file_count (const std::string &directory)
{
  int count = 0;
  DIR *dir = opendir (directory.c_str ());
  if (dir == nullptr)
    return -1;
  while (struct dirent *d = readdir (dir))
    if (strcmp (d->d_name, ".") != 0 && strcmp (d->d_name, "..") != 0)
      count++;
  closedir (dir);
  return count;
}

TEST (pex, a_single_program_writes_its_output_file_and_gives_its_status)
{
  scratch_dir dir;
  std::string out = dir.file ("out.txt");
  char *argv[] = {const_cast<char *> ("sh"), const_cast<char *> ("-c"),
                  const_cast<char *> ("echo hello; exit 3"), nullptr};
  int status = 0, err = 0;
  const char *message = pex_run_single (PEX_FINAL | PEX_PATH_SEARCH, "sh", argv, "test", out.c_str (), nullptr,
                                        &status, &err);
  EXPECT_EQ (message, nullptr);
  // The status is in the form wait gives, so the exit code means something only once WIFEXITED
  // holds. A program's own failure is no error of the run: message stays null while the status
  // carries the 3.
  ASSERT_TRUE (WIFEXITED (status));
  EXPECT_EQ (WEXITSTATUS (status), 3);
  EXPECT_EQ (read_file (out), "hello\n");
}

TEST (pex, arguments_reach_the_program_unchanged)
{
  // No shell stands between: the characters a shell would act on arrive
  // as they are.
  scratch_dir dir;
  std::string out = dir.file ("out.txt");
  // printf applies its format again to each further argument, so every argument ends in one bar.
  // Had the space split "a b;c", an extra bar would show up in the output.
  char *argv[] = {const_cast<char *> ("printf"), const_cast<char *> ("%s|"), const_cast<char *> ("a b;c"),
                  const_cast<char *> ("$HOME`x`"), nullptr};
  int status = 0, err = 0;
  EXPECT_EQ (pex_run_single (PEX_FINAL | PEX_PATH_SEARCH, "printf", argv, "test", out.c_str (), nullptr, &status,
                             &err),
             nullptr);
  EXPECT_EQ (read_file (out), "a b;c|$HOME`x`|");
}

TEST (pex, a_missing_program_fails_and_leaves_no_file)
{
  scratch_dir dir;
  char *argv[] = {const_cast<char *> ("no-such-program-here"), nullptr};
  int status = 0, err = 0;
  // Without PEX_FINAL the output would go to a temporary file.
  std::string base = dir.file ("stage");   // the pipeline keeps the pointer
  pex_pipeline *p = pex_create (0, "test", base.c_str ());
  const char *message = pex_start (p, PEX_PATH_SEARCH, "no-such-program-here", argv, nullptr, nullptr, &err);
  ASSERT_NE (message, nullptr);
  EXPECT_STREQ (message, "posix_spawnp");
  EXPECT_EQ (err, ENOENT);
  // Both checks come before pex_destroy, so they show that the failed start itself counted no
  // child and left no temporary file behind.
  EXPECT_EQ (p->child_count, 0);
  EXPECT_EQ (file_count (dir.path ()), 0);
  pex_destroy (p);

  // Without PEX_PATH_SEARCH the name is taken as a path, and the message names posix_spawn instead
  // of posix_spawnp.
  message = pex_run_single (0, "/no/such/program", argv, "test", nullptr, nullptr, &status, &err);
  EXPECT_STREQ (message, "posix_spawn");
  EXPECT_EQ (err, ENOENT);
}

TEST (pex, two_stage_pipelines_give_both_statuses)
{
  // The same two programs are joined first by a pipe, then by an intermediate file under base, and
  // must behave alike.
  for (int flags : {PEX_PIPES, 0})
    {
      SCOPED_TRACE (flags);
      scratch_dir dir;
      std::string base = dir.file ("stage");
      pex_pipeline *p = pex_create (flags, "test", base.c_str ());
      // The lines come out in the wrong order so that only a working sort gives "a\nb\n", and exit
      // 1 tells this stage's status from the second one's 0.
      char *first[] = {const_cast<char *> ("sh"), const_cast<char *> ("-c"),
                       const_cast<char *> ("printf 'b\\na\\n'; exit 1"), nullptr};
      char *second[] = {const_cast<char *> ("sort"), nullptr};
      int err = 0;
      ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH, "sh", first, nullptr, nullptr, &err), nullptr);
      ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH | PEX_FINAL | PEX_STDERR_TO_PIPE, "sort", second, dir.file ("sorted").c_str (),
                            nullptr, &err),
                 nullptr);
      // After the last program nothing more starts.
      EXPECT_STREQ (pex_start (p, PEX_PATH_SEARCH, "sort", second, nullptr, nullptr, &err),
                    "pipeline already complete");
      EXPECT_EQ (err, 0);
      FILE *errors = pex_error_stream (p, 0);
      ASSERT_NE (errors, nullptr);
      // Reading to the end waits until sort has closed its error output, which it leaves empty on
      // success.
      EXPECT_EQ (read_all (errors), "");
      // Three statuses are asked of two children: the spare slot must change from -1 to 0. The 1
      // returned means success, not a count.
      int statuses[3] = {-1, -1, -1};
      ASSERT_EQ (pex_get_status (p, 3, statuses), 1);
      EXPECT_EQ (WEXITSTATUS (statuses[0]), 1);
      EXPECT_EQ (WEXITSTATUS (statuses[1]), 0);
      EXPECT_EQ (statuses[2], 0);
      EXPECT_EQ (read_file (dir.file ("sorted")), "a\nb\n");
      pex_destroy (p);
      // The intermediate file went with the pipeline.
      EXPECT_EQ (file_count (dir.path ()), 1);
    }
}

TEST (pex, output_streams_read_the_last_program)
{
  pex_pipeline *p = pex_create (PEX_PIPES | PEX_KEEP_TIMES, "test", nullptr);
  // The feed has to be requested before the first program starts; a later request fails with
  // EINVAL.
  FILE *feed = pex_feed_pipe (p, 0);
  ASSERT_NE (feed, nullptr);
  char *argv[] = {const_cast<char *> ("tr"), const_cast<char *> ("a-z"), const_cast<char *> ("A-Z"), nullptr};
  int err = 0;
  // PEX_FINAL is left out so that the output of tr stays available to pex_output_stream.
  ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH, "tr", argv, nullptr, nullptr, &err), nullptr);
  fputs ("piped text\n", feed);
  // tr reads until end of file, so with the feed still open read_all would wait forever.
  fclose (feed);
  FILE *out = pex_output_stream (p, 0);
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (read_all (out), "PIPED TEXT\n");
  pex_cpu_time times[1];
  EXPECT_EQ (pex_get_cpu_times (p, 1, times), 1);
  pex_destroy (p);
}

TEST (pex, misuse_is_refused_with_its_message)
{
  scratch_dir dir;
  char *argv[] = {const_cast<char *> ("true"), nullptr};
  // Starts at -1 so that the 0 expected below must have been written by the refused call.
  int err = -1;
  pex_pipeline *p = pex_create (PEX_PIPES, "test", nullptr);
  EXPECT_STREQ (pex_start (p, PEX_PATH_SEARCH | PEX_STDERR_TO_PIPE, "true", argv, nullptr,
                           dir.file ("err").c_str (), &err),
                "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ (err, 0);
  EXPECT_EQ (p->child_count, 0);
  ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH | PEX_STDERR_TO_PIPE, "true", argv, nullptr, nullptr, &err), nullptr);
  // The flag on the first program becomes wrong only when another follows, so it is this second
  // start that is refused.
  EXPECT_STREQ (pex_start (p, PEX_PATH_SEARCH | PEX_FINAL, "true", argv, nullptr, nullptr, &err),
                "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  pex_destroy (p);

  // Feeding once a program has started is refused.
  p = pex_create (PEX_PIPES, "test", nullptr);
  ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH | PEX_FINAL, "true", argv, nullptr, nullptr, &err), nullptr);
  // Cleared first so that EINVAL can only come from the call below.
  errno = 0;
  EXPECT_EQ (pex_feed_pipe (p, 0), nullptr);
  EXPECT_EQ (errno, EINVAL);
  pex_destroy (p);
}

TEST (pex, kept_temporaries_stay)
{
  scratch_dir dir;
  std::string base = dir.file ("stage");
  pex_pipeline *p = pex_create (PEX_KEEP_TEMPS, "test", base.c_str ());
  char *argv[] = {const_cast<char *> ("echo"), const_cast<char *> ("kept"), nullptr};
  int err = 0;
  // With neither PEX_PIPES, PEX_FINAL nor an output name, the text goes to a temporary file under
  // base, the one file counted after pex_destroy.
  ASSERT_EQ (pex_start (p, PEX_PATH_SEARCH, "echo", argv, nullptr, nullptr, &err), nullptr);
  int status;
  ASSERT_EQ (pex_get_status (p, 1, &status), 1);
  pex_destroy (p);
  EXPECT_EQ (file_count (dir.path ()), 1);
}
}
