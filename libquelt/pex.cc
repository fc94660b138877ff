// Pipelines of child processes, started with posix_spawn from an argument
// vector. The parent closes its copies of each child's descriptors, and the
// descriptor it keeps for the next stage is closed in the child, so that
// pipes see their end. Intermediate files are removed when the pipeline is
// destroyed, unless the caller asked to keep them.
#include "pex.h"

#include "tempfiles.h"
#include "xmem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a pipeline one stage at a time: each start picks the stage's input, output and error
// descriptors, spawns the child through a table of host operations and records its pid. What links
// one stage to the next is kept in the pipeline, either as a pipe's read end (next_input) or as a
// file name (next_input_name). Input streams must be asked for before the first start, and output
// streams after the last one. Children are waited for only when a status, a time or a finished
// file is needed, and at the latest on destruction, which also frees the pipeline.
extern char **environ;

namespace
{
int
posix_open_input (pex_pipeline *, const char *name, int)
{
  return open (name, O_RDONLY);
}

// The file is emptied unless APPEND is set; the mode 0666 is cut down by the process's umask.
int
posix_open_output (pex_pipeline *, const char *name, int, int append)
{
  return open (name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
}

// Spawns one child with IN, OUT and ERRDES as its standard descriptors and returns its pid, or -1
// with the failed call's name in MESSAGE and its error number in ERR. When the spawn itself fails,
// the descriptors are still open and are the caller's to close.
pid_t
posix_spawn_child (pex_pipeline *, int flags, const char *program, char *const *argv, char *const *env, int in,
                   int out, int errdes, int toclose, const char **message, int *err)
{
  *err = 0;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  // The posix_spawn family returns its error number instead of setting errno, so errors are taken
  // from ret up to the closing of the descriptors.
  int ret = posix_spawnattr_init (&attributes);
  if (ret != 0)
    {
      *err = ret;
      *message = "posix_spawnattr_init";
      return -1;
    }
  ret = posix_spawn_file_actions_init (&actions);
  if (ret != 0)
    {
      posix_spawnattr_destroy (&attributes);
      *err = ret;
      *message = "posix_spawn_file_actions_init";
      return -1;
    }

  // Names the first call that failed, while ret keeps its error number; each later step is skipped
  // once this is set.
  const char *failed = nullptr;
  // Queues, for the child, a copy of FROM onto TO and the closing of FROM: with in = 5, the child
  // does dup2 (5, 0) and then close (5). When both are equal nothing is queued, since the close
  // would take away the very descriptor wanted.
  auto move_to = [&] (int from, int to) {
    if (failed != nullptr || from == to)
      return;
    if ((ret = posix_spawn_file_actions_adddup2 (&actions, from, to)) != 0)
      failed = "posix_spawn_file_actions_adddup2";
    else if ((ret = posix_spawn_file_actions_addclose (&actions, from)) != 0)
      failed = "posix_spawn_file_actions_addclose";
  };
  move_to (in, STDIN_FILENO);
  move_to (out, STDOUT_FILENO);
  move_to (errdes, STDERR_FILENO);
  // This is the read end meant for the next stage. A child that kept it would count as a reader of
  // its own output pipe and would get no SIGPIPE when the next stage quits early.
  if (failed == nullptr && toclose >= 0 && (ret = posix_spawn_file_actions_addclose (&actions, toclose)) != 0)
    failed = "posix_spawn_file_actions_addclose";
  // Must come after the move of OUT, because the child runs the actions in order and descriptor 1
  // has to be the stage's output by the time it is copied onto 2.
  if (failed == nullptr && (flags & PEX_ERR_INTO_OUT) != 0
      && (ret = posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO)) != 0)
    failed = "posix_spawn_file_actions_adddup2";

  pid_t pid = -1;
  if (failed == nullptr)
    {
      // A null ENV lets the child inherit the parent's environment as it is now.
      char *const *environment = env != nullptr ? env : environ;
      if ((flags & PEX_PATH_SEARCH) != 0)
        {
          ret = posix_spawnp (&pid, program, &actions, &attributes, argv, environment);
          if (ret != 0)
            failed = "posix_spawnp";
        }
      else
        {
          ret = posix_spawn (&pid, program, &actions, &attributes, argv, environment);
          if (ret != 0)
            failed = "posix_spawn";
        }
    }
  // Both objects are released whether or not the spawn worked; ret and failed keep the outcome for
  // the test below.
  posix_spawn_file_actions_destroy (&actions);
  posix_spawnattr_destroy (&attributes);
  if (failed != nullptr)
    {
      *err = ret;
      *message = failed;
      return -1;
    }

  // The child has its copies; the parent lets go of its own.
  if ((in != STDIN_FILENO && close (in) < 0) || (out != STDOUT_FILENO && close (out) < 0)
      || (errdes != STDERR_FILENO && close (errdes) < 0))
    {
      *err = errno;
      *message = "close";
      return -1;
    }
  return pid;
}

int
posix_close (pex_pipeline *, int descriptor)
{
  return close (descriptor);
}

// Blocks until PID ends and stores its raw wait status. With DONE set the child is sent SIGTERM
// first, which is how pex_destroy gets rid of children nobody waited for.
int
posix_wait (pex_pipeline *, pid_t pid, int *status, pex_cpu_time *time, int done, const char **message, int *err)
{
  if (done)
    kill (pid, SIGTERM);
  pid_t result;
  if (time != nullptr)
    {
      // wait4 reports the usage of this one child, where getrusage would give a sum over all
      // children waited for.
      struct rusage usage;
      result = wait4 (pid, status, 0, &usage);
      time->user_seconds = usage.ru_utime.tv_sec;
      time->user_microseconds = usage.ru_utime.tv_usec;
      time->system_seconds = usage.ru_stime.tv_sec;
      time->system_microseconds = usage.ru_stime.tv_usec;
    }
  else
    result = waitpid (pid, status, 0);
  if (result < 0)
    {
      *err = errno;
      *message = "wait";
      return -1;
    }
  return 0;
}

int
posix_pipe (pex_pipeline *, int *pair, int)
{
  return pipe (pair);
}

FILE *
posix_stream_in (pex_pipeline *, int descriptor, int)
{
  return fdopen (descriptor, "r");
}

FILE *
posix_stream_out (pex_pipeline *, int descriptor, int)
{
  // Later children must not inherit the writing end, or the reader never
  // sees its end.
  if (fcntl (descriptor, F_SETFD, FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen (descriptor, "w");
}

// This host has nothing to undo, but pex_destroy calls the entry unconditionally, so the table
// needs a function here.
void
posix_cleanup (pex_pipeline *)
{
}

// Takes over NAME, which must come from the heap: pex_destroy deletes the file and frees the
// string, unless a failed start takes the entry off again.
void
add_to_remove (pex_pipeline *p, char *name)
{
  p->remove = static_cast<char **> (xmem_resize (p->remove, (p->remove_count + 1) * sizeof (char *)));
  p->remove[p->remove_count++] = name;
}

// The name of an intermediate file for a start; OWNED says whether the
// caller must free it, CREATED whether the file was made here.
char *
make_output_name (pex_pipeline *p, int flags, const char *name, bool *owned, bool *created)
{
  *owned = false;
  *created = false;
  // The caller's own string is passed through, so it must outlive its use as the next stage's
  // input name.
  if (name != nullptr && (flags & PEX_NAME_IS_SUFFIX) == 0)
    return const_cast<char *> (name);
  *owned = true;
  if (name != nullptr)
    {
      // Only a name is built here and no file is made, so CREATED stays false and a failed start
      // will not delete a file that may have been there before.
      if (p->temp_base != nullptr)
        return xstr_format ("%s%s", p->temp_base, name);
      *created = true;
      return temp_file_make (name);
    }
  if (p->temp_base != nullptr)
    {
      // mkstemps needs six X's at the end: a base of "ab" becomes "abXXXXXX", while "abXXXXXX" is
      // copied as it is. The length test keeps the comparison from starting before the string.
      size_t length = strlen (p->temp_base);
      char *pattern = length >= 6 && strcmp (p->temp_base + length - 6, "XXXXXX") == 0
                        ? xstr_dup (p->temp_base)
                        : xstr_format ("%sXXXXXX", p->temp_base);
      // Fills in the X's in place and creates the file, which reserves the name; the descriptor is
      // closed because users of the file open it again by name.
      int fd = mkstemps (pattern, 0);
      if (fd < 0)
        {
          free (pattern);
          *owned = false;
          return nullptr;
        }
      close (fd);
      *created = true;
      return pattern;
    }
  *created = true;
  return temp_file_make (nullptr);
}

// Waits for the children not yet waited for, in start order.
int
collect_children (pex_pipeline *p, bool done, const char **message, int *err)
{
  // With no child started this returns before the arrays are made, so statuses can still be null
  // after a successful call.
  if (p->waited_count == p->child_count)
    return 1;
  // Grown rather than replaced, so entries from earlier calls stay and index i in each array
  // belongs to children[i].
  p->statuses = static_cast<int *> (xmem_resize (p->statuses, p->child_count * sizeof (int)));
  if ((p->flags & PEX_KEEP_TIMES) != 0)
    p->times = static_cast<pex_cpu_time *> (xmem_resize (p->times, p->child_count * sizeof (pex_cpu_time)));
  int ok = 1;
  for (int i = p->waited_count; i < p->child_count; i++)
    {
      // Stays null unless times are kept, and so also decides between wait4 and waitpid in
      // posix_wait.
      pex_cpu_time *time = nullptr;
      if (p->times != nullptr)
        {
          time = &p->times[i];
          memset (time, 0, sizeof *time);
        }
      p->statuses[i] = 0;
      // A failed wait does not end the loop, so the remaining children are still reaped; MESSAGE
      // and ERR then describe the last failure.
      if (p->ops->wait (p, p->children[i], &p->statuses[i], time, done, message, err) < 0)
        ok = 0;
    }
  // Advanced even after a failure, so that no pid is waited for, or sent SIGTERM, a second time;
  // the system may have given it to another process.
  p->waited_count = p->child_count;
  return ok;
}
}

// The entries are matched by position, so their order must follow the fields of pex_host_ops.
const pex_host_ops pex_posix_ops = {
  posix_open_input, posix_open_output, posix_spawn_child, posix_close, posix_wait,
  posix_pipe,       posix_stream_in,   posix_stream_out,  posix_cleanup,
};

// The memory is zeroed, so pointers start null and counts at 0. The strings and OPS are kept as
// pointers, not copied, and must outlive the pipeline's use of them.
pex_pipeline *
pex_create_with_ops (int flags, const char *program_name, const char *temp_base, const pex_host_ops *ops)
{
  auto *p = static_cast<pex_pipeline *> (xmem_alloc_zeroed (1, sizeof (pex_pipeline)));
  p->flags = flags;
  p->program_name = program_name;
  p->temp_base = temp_base;
  // The first stage reads the parent's standard input unless one of the feed functions changes
  // this; -1 later means that no further stage can be attached.
  p->next_input = STDIN_FILENO;
  // Set by hand because 0 is a valid descriptor and cannot stand for "none".
  p->stderr_pipe = -1;
  p->ops = ops;
  return p;
}

pex_pipeline *
pex_create (int flags, const char *program_name, const char *temp_base)
{
  return pex_create_with_ops (flags, program_name, temp_base, &pex_posix_ops);
}

const char *
pex_start (pex_pipeline *p, int flags, const char *program, char *const *argv, const char *output_name,
           const char *error_name, int *err)
{
  return pex_start_with_environment (p, flags, program, argv, nullptr, output_name, error_name, err);
}

// Returns null once the child runs, else a message, with ERR holding an error number or 0 for a
// misuse of the interface. Input, output and error output are settled in that order before the
// spawn; from the output step on, failures go to the failed label, which uses the flags below to
// undo just what this start did.
const char *
pex_start_with_environment (pex_pipeline *p, int flags, const char *program, char *const *argv, char *const *env,
                            const char *output_name, const char *error_name, int *err)
{
  *err = 0;
  const char *message = nullptr;
  // -1 marks a descriptor not opened yet, which the cleanup at failed relies on.
  int in = -1, out = -1, errdes = -1;
  char *out_name = nullptr;
  bool out_owned = false;
  bool out_created = false;
  bool out_listed = false;                      // the remove list owns out_name
  bool out_added = false;                       // this start added to the remove list
  int toclose = -1;

  // The stream from pex_feed_file is closed first, so that its buffered text is in the file before
  // the child opens it.
  if (p->input_file != nullptr)
    {
      if (fclose (p->input_file) == EOF)
        {
          p->input_file = nullptr;
          *err = errno;
          return "closing pipeline input file";
        }
      p->input_file = nullptr;
    }

  // Input.
  if (p->next_input_name != nullptr)
    {
      // The previous stage must have finished writing the file before this one reads it. Stages
      // joined by files therefore run one after the other, while those joined by pipes run side by
      // side.
      if (!collect_children (p, false, &message, err))
        return message;
      in = p->ops->open_input (p, p->next_input_name, (flags & PEX_INPUT_BINARY) != 0);
      if (in < 0)
        {
          *err = errno;
          return "open temporary file";
        }
      // The flag is 0 for a name that the remove list or the caller owns; freeing such a name here
      // would free it twice.
      if (p->next_input_name_owned)
        free (p->next_input_name);
      p->next_input_name = nullptr;
      p->next_input_name_owned = 0;
    }
  else
    {
      in = p->next_input;
      // Reached after a PEX_FINAL start, or once pex_output_stream has taken the pipe's read end.
      if (in < 0)
        return "pipeline already complete";
    }

  // Output.
  if ((flags & PEX_FINAL) != 0)
    {
      if (output_name == nullptr)
        out = STDOUT_FILENO;
      else
        {
          // A final output is not put on the remove list, so it outlives the pipeline. Without a
          // temp_base the suffix itself serves as the name.
          if ((flags & PEX_NAME_IS_SUFFIX) != 0 && p->temp_base != nullptr)
            {
              out_name = xstr_format ("%s%s", p->temp_base, output_name);
              out_owned = true;
            }
          else
            out_name = const_cast<char *> (output_name);
        }
      p->next_input = -1;
    }
  else if ((p->flags & PEX_PIPES) != 0)
    {
      int pair[2];
      if (p->ops->pipe (p, pair, (flags & PEX_OUTPUT_BINARY) != 0) < 0)
        {
          *err = errno;
          message = "pipe";
          goto failed;
        }
      // The child gets the writing end; the reading end waits in the pipeline for the next start
      // or for pex_output_stream.
      out = pair[1];
      p->next_input = pair[0];
    }
  else
    {
      out_name = make_output_name (p, flags, output_name, &out_owned, &out_created);
      if (out_name == nullptr)
        {
          message = "could not create temporary file";
          goto failed;
        }
      if ((p->flags & PEX_KEEP_TEMPS) == 0)
        {
          // The list frees its entries, so it gets either the allocated name itself or a copy of
          // the caller's string.
          add_to_remove (p, out_owned ? out_name : xstr_dup (out_name));
          out_listed = out_owned;
          out_added = true;
        }
      p->next_input_name = out_name;
      // Keeps one owner for each allocated name: the remove list when it holds this very string,
      // otherwise next_input_name.
      p->next_input_name_owned = out_owned && !out_listed;
    }
  // OUT is already set for a pipe or for standard output; only a named file is left to open.
  if (out < 0 && out_name != nullptr)
    {
      out = p->ops->open_output (p, out_name, (flags & PEX_OUTPUT_BINARY) != 0, (flags & PEX_OUTPUT_APPEND) != 0);
      if (out < 0)
        {
          *err = errno;
          message = "open temporary output file";
          goto failed;
        }
    }

  // Error output.
  if ((flags & PEX_STDERR_TO_PIPE) != 0 && error_name != nullptr)
    {
      message = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
      goto failed;
    }
  // An error pipe holds one stage's messages, so no further stage may start while its read end is
  // still kept here.
  if (p->stderr_pipe != -1)
    {
      message = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
      goto failed;
    }
  if (error_name != nullptr)
    {
      errdes = p->ops->open_output (p, error_name, (flags & PEX_ERROR_BINARY) != 0, (flags & PEX_ERROR_APPEND) != 0);
      if (errdes < 0)
        {
          *err = errno;
          message = "open error file";
          goto failed;
        }
    }
  else if ((flags & PEX_STDERR_TO_PIPE) != 0)
    {
      int pair[2];
      if (p->ops->pipe (p, pair, (flags & PEX_ERROR_BINARY) != 0) < 0)
        {
          *err = errno;
          message = "pipe";
          goto failed;
        }
      // The child writes to one end; the other stays here until pex_error_stream or pex_destroy
      // takes it.
      errdes = pair[1];
      p->stderr_pipe = pair[0];
    }
  else
    errdes = STDERR_FILENO;

  // Only with pipes is next_input the read end just made, or -1 for the final stage. With files it
  // can still be 0, and passing that on would close the child's standard input.
  if ((p->flags & PEX_PIPES) != 0)
    toclose = p->next_input;

  {
    pid_t pid = p->ops->spawn (p, flags, program, argv, env, in, out, errdes, toclose, &message, err);
    if (pid < 0)
      goto failed;
    // Recorded only after a successful spawn, so collect_children sees real children only, in
    // start order.
    p->children = static_cast<pid_t *> (xmem_resize (p->children, (p->child_count + 1) * sizeof (pid_t)));
    p->children[p->child_count++] = pid;
    return nullptr;
  }

failed:
  // Descriptors 0, 1 and 2 are the parent's own and are left open.
  if (in > STDIN_FILENO)
    p->ops->close (p, in);
  if (out >= 0 && out != STDOUT_FILENO)
    p->ops->close (p, out);
  if (errdes >= 0 && errdes != STDERR_FILENO)
    p->ops->close (p, errdes);
  if (out_created)
    {
      // A file made for a program that never ran goes at once, even when
      // temporaries are kept; the pipeline forgets it.
      remove (out_name);
      if (p->next_input_name == out_name)
        {
          p->next_input_name = nullptr;
          p->next_input_name_owned = 0;
        }
      // The entry added by this start is the last one, so dropping the last is enough. When the
      // list held out_name itself this frees it, and the next test then leaves it alone.
      if (out_added)
        free (p->remove[--p->remove_count]);
      if (!out_listed)
        free (out_name);
    }
  else if (out_owned && !out_listed && p->next_input_name != out_name)
    free (out_name);
  return message;
}

// Gives a stream on a file that becomes the first child's input. It works only before any start
// and before any other feed, else errno is EINVAL. The pipeline keeps the stream and closes it at
// the first start or on destruction, so the caller must not close it.
FILE *
pex_feed_file (pex_pipeline *p, int flags, const char *name)
{
  if (p->child_count != 0 || p->next_input != STDIN_FILENO || p->next_input_name != nullptr)
    {
      errno = EINVAL;
      return nullptr;
    }
  bool owned, created;
  char *input_name = make_output_name (p, flags, name, &owned, &created);
  if (input_name == nullptr)
    return nullptr;
  FILE *stream = fopen (input_name, (flags & PEX_OUTPUT_BINARY) != 0 ? "wb" : "w");
  if (stream == nullptr)
    {
      // Freeing the name may change errno, and the caller should see the error from fopen.
      int saved = errno;
      if (owned)
        free (input_name);
      errno = saved;
      return nullptr;
    }
  p->input_file = stream;
  p->next_input_name = input_name;
  p->next_input_name_owned = owned;
  return stream;
}

// Gives a stream on a pipe into the first child, under the same conditions as pex_feed_file and
// only with PEX_PIPES. The pipeline does not record this stream: the caller must close it, or the
// child never reaches the end of its input. Writing more than the pipe holds before the first
// start blocks, as nothing reads yet.
FILE *
pex_feed_pipe (pex_pipeline *p, int binary)
{
  if (p->child_count != 0 || p->next_input != STDIN_FILENO || p->next_input_name != nullptr
      || (p->flags & PEX_PIPES) == 0)
    {
      errno = EINVAL;
      return nullptr;
    }
  int pair[2];
  if (p->ops->pipe (p, pair, binary) < 0)
    return nullptr;
  FILE *stream = p->ops->stream_out (p, pair[1], binary);
  if (stream == nullptr)
    {
      int saved = errno;
      p->ops->close (p, pair[0]);
      p->ops->close (p, pair[1]);
      errno = saved;
      return nullptr;
    }
  p->next_input = pair[0];
  return stream;
}

// Gives the last stage's output. With files it waits for the children and then opens the last
// file; with pipes it returns at once, while they may still be running. The stream is closed by
// pex_destroy, not by the caller.
FILE *
pex_output_stream (pex_pipeline *p, int binary)
{
  if (p->next_input_name != nullptr)
    {
      const char *message;
      int err;
      if (!collect_children (p, false, &message, &err))
        {
          errno = err;
          return nullptr;
        }
      p->read_output = fopen (p->next_input_name, binary ? "rb" : "r");
      if (p->next_input_name_owned)
        free (p->next_input_name);
      p->next_input_name = nullptr;
      p->next_input_name_owned = 0;
    }
  else
    {
      int descriptor = p->next_input;
      // Standard input here means that no stage has left a pipe behind; -1 means that the output
      // went elsewhere or was already handed out.
      if (descriptor == STDIN_FILENO || descriptor == -1)
        {
          errno = EINVAL;
          return nullptr;
        }
      p->read_output = p->ops->stream_in (p, descriptor, binary);
      if (p->read_output == nullptr)
        return nullptr;
      // The stream owns the descriptor from now on; leaving the number here would make pex_destroy
      // close it twice.
      p->next_input = -1;
    }
  return p->read_output;
}

// Hands out the read end of the error pipe once: after success the descriptor is forgotten, so a
// second call returns null. pex_destroy closes the stream.
FILE *
pex_error_stream (pex_pipeline *p, int binary)
{
  if (p->stderr_pipe < 0)
    return nullptr;
  p->read_error = p->ops->stream_in (p, p->stderr_pipe, binary);
  if (p->read_error != nullptr)
    p->stderr_pipe = -1;
  return p->read_error;
}

// Waits for the children and copies their raw wait statuses in start order, padding with 0: COUNT
// 3 with two children gives both statuses and then 0. Read piped output to its end first, since a
// child blocked on a full pipe never exits and this call would wait forever.
int
pex_get_status (pex_pipeline *p, int count, int *statuses)
{
  const char *message;
  int err;
  if (!collect_children (p, false, &message, &err))
    {
      errno = err;
      return 0;
    }
  int known = count < p->child_count ? count : p->child_count;
  // With no children p->statuses may be null, so the copy is skipped.
  if (known > 0)
    memcpy (statuses, p->statuses, known * sizeof (int));
  for (int i = known; i < count; i++)
    statuses[i] = 0;
  return 1;
}

int
pex_get_cpu_times (pex_pipeline *p, int count, pex_cpu_time *times)
{
  const char *message;
  int err;
  if (!collect_children (p, false, &message, &err))
    {
      errno = err;
      return 0;
    }
  // Children without a times array mean that PEX_KEEP_TIMES was not set; with no children at all
  // the call succeeds and gives zeros.
  if (p->times == nullptr && p->child_count != 0)
    {
      errno = EINVAL;
      return 0;
    }
  int known = count < p->child_count ? count : p->child_count;
  if (known > 0)
    memcpy (times, p->times, known * sizeof (pex_cpu_time));
  for (int i = known; i < count; i++)
    memset (&times[i], 0, sizeof times[i]);
  return 1;
}

// Ends the pipeline at any stage of its life. Descriptors and streams go first, then children not
// yet waited for are terminated and reaped, and only then are the intermediate files removed, when
// no child is left writing to them. Streams handed out by pex_feed_file, pex_output_stream and
// pex_error_stream are invalid afterwards.
void
pex_destroy (pex_pipeline *p)
{
  // Passes over both -1 and the parent's own standard input.
  if (p->next_input > STDIN_FILENO)
    p->ops->close (p, p->next_input);
  if (p->stderr_pipe > 0)
    p->ops->close (p, p->stderr_pipe);
  if (p->input_file != nullptr)
    fclose (p->input_file);
  if (p->read_output != nullptr)
    fclose (p->read_output);
  if (p->read_error != nullptr)
    fclose (p->read_error);
  if (p->statuses == nullptr || p->waited_count != p->child_count)
    {
      const char *message;
      int err;
      p->flags &= ~PEX_KEEP_TIMES;
      collect_children (p, true, &message, &err);
    }
  // An owned name is not on the remove list, so the loop below does not free it again.
  if (p->next_input_name_owned)
    free (p->next_input_name);
  free (p->children);
  free (p->statuses);
  free (p->times);
  for (int i = 0; i < p->remove_count; i++)
    {
      remove (p->remove[i]);
      free (p->remove[i]);
    }
  free (p->remove);
  p->ops->cleanup (p);
  free (p);
}

// Runs one program to its end in a pipeline without pipes. STATUS is written only when the start
// succeeds. Without PEX_FINAL in FLAGS the output goes to an intermediate file that is removed
// before this returns.
const char *
pex_run_single (int flags, const char *program, char *const *argv, const char *program_name,
                const char *output_name, const char *error_name, int *status, int *err)
{
  pex_pipeline *p = pex_create (0, program_name, nullptr);
  const char *message = pex_start (p, flags, program, argv, output_name, error_name, err);
  if (message == nullptr && !pex_get_status (p, 1, status))
    {
      *err = 0;
      message = "pex_get_status failed";
    }
  // The message stays valid after this, as it points to a string literal and not into the
  // pipeline.
  pex_destroy (p);
  return message;
}
