#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string
program_path (const std::string &name)
{
  std::string path = VELTRA_BIN_DIR;
  path += '/';
  path += name;
  return path;
}

std::string
llvm_tool (const std::string &name)
{
  return "/usr/bin/" + name;
}

bool
have_llvm_tool (const std::string &name)
{
  return access (llvm_tool (name).c_str (), X_OK) == 0;
}

namespace
{
void
drain (int out_fd, int err_fd, int in_fd, const std::string &input, run_result &res)
{
  size_t written = 0;
  if (in_fd >= 0 && input.empty ())
    {
      close (in_fd);
      in_fd = -1;
    }
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0)
    {
      pollfd fds[3];
      int n = 0;
      int io = -1, ie = -1, ii = -1;
      if (out_fd >= 0) { io = n; fds[n++] = {out_fd, POLLIN, 0}; }
      if (err_fd >= 0) { ie = n; fds[n++] = {err_fd, POLLIN, 0}; }
      if (in_fd >= 0) { ii = n; fds[n++] = {in_fd, POLLOUT, 0}; }
      if (poll (fds, n, -1) < 0)
        {
          if (errno == EINTR)
            continue;
          break;
        }
      auto pump = [&] (int idx, int &fd, std::string &dst) {
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
          return;
        ssize_t got = read (fd, buf, sizeof buf);
        if (got > 0)
          dst.append (buf, got);
        else
          {
            close (fd);
            fd = -1;
          }
      };
      pump (io, out_fd, res.out);
      pump (ie, err_fd, res.err);
      if (ii >= 0 && (fds[ii].revents & (POLLOUT | POLLERR | POLLHUP)))
        {
          ssize_t put = write (in_fd, input.data () + written, input.size () - written);
          if (put > 0)
            written += put;
          if (put <= 0 || written == input.size ())
            {
              close (in_fd);
              in_fd = -1;
            }
        }
    }
  if (in_fd >= 0)
    close (in_fd);
}
}

run_result
run_program (const std::string &program, const std::vector<std::string> &args,
             const run_options &opts)
{
  std::string path = program.find ('/') == std::string::npos ? program_path (program) : program;
  int out[2], err[2], in[2];
  if (pipe (out) != 0 || pipe (err) != 0 || pipe (in) != 0)
    throw std::runtime_error ("pipe failed");
  pid_t pid = fork ();
  if (pid < 0)
    throw std::runtime_error ("fork failed");
  if (pid == 0)
    {
      dup2 (in[0], 0);
      dup2 (out[1], 1);
      dup2 (err[1], 2);
      if (!opts.stdout_path.empty ())
        {
          int fd = open (opts.stdout_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || dup2 (fd, 1) < 0)
            _exit (126);
        }
      if (opts.timeout_seconds != 0)
        alarm (opts.timeout_seconds);
      if (opts.file_size_limit >= 0)
        {
          signal (SIGXFSZ, SIG_IGN);
          rlimit limit = {(rlim_t) opts.file_size_limit, (rlim_t) opts.file_size_limit};
          if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
            _exit (126);
        }
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close (fd);
      for (auto &[k, v] : opts.env)
        {
          if (v.empty ())
            unsetenv (k.c_str ());
          else
            setenv (k.c_str (), v.c_str (), 1);
        }
      if (!opts.cwd.empty () && chdir (opts.cwd.c_str ()) != 0)
        _exit (126);
      std::vector<char *> argv;
      argv.push_back (const_cast<char *> (path.c_str ()));
      for (auto &a : args)
        argv.push_back (const_cast<char *> (a.c_str ()));
      argv.push_back (nullptr);
      execv (path.c_str (), argv.data ());
      _exit (127);
    }
  close (in[0]);
  close (out[1]);
  close (err[1]);
  signal (SIGPIPE, SIG_IGN);
  run_result res;
  drain (out[0], err[0], in[1], opts.input, res);
  int st = 0;
  while (waitpid (pid, &st, 0) < 0 && errno == EINTR)
    ;
  if (WIFEXITED (st))
    res.status = WEXITSTATUS (st);
  else if (WIFSIGNALED (st))
    res.status = 128 + WTERMSIG (st);
  return res;
}

std::string
read_file (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf ();
  return ss.str ();
}

void
write_file (const std::string &path, const std::string &bytes)
{
  std::ofstream f (path, std::ios::binary | std::ios::trunc);
  f.write (bytes.data (), bytes.size ());
}

scratch_dir::scratch_dir ()
{
  std::string tmpl = (std::filesystem::temp_directory_path () / "veltra-test-XXXXXX").string ();
  if (!mkdtemp (tmpl.data ()))
    throw std::runtime_error ("mkdtemp failed");
  path_ = tmpl;
}

scratch_dir::~scratch_dir ()
{
  std::error_code ec;
  std::filesystem::remove_all (path_, ec);
}
