// Runs a built program the way a user would and captures what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct run_result
{
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number when killed by a signal
};

struct run_options
{
  std::string input;                                     // fed to standard input
  std::vector<std::pair<std::string, std::string>> env;  // set (or, with an empty value, unset) in the child
  std::string cwd;                                       // working directory, empty for the current one
  std::string stdout_path = {};                          // opened for writing as standard output instead of
                                                         // the captured pipe (/dev/full, say)
  long long file_size_limit = -1;                        // RLIMIT_FSIZE of the child in bytes, with SIGXFSZ
                                                         // ignored so that a write past it fails with EFBIG
  unsigned timeout_seconds = 0;                          // when not 0, the child is killed by SIGALRM after
                                                         // that long (status 128 + 14): a hang fails a test
};

// Path of a program built into the build tree's bin/ folder.
std::string program_path (const std::string &name);

// Path of an LLVM tool (a test tool and peer), and whether it is installed.
std::string llvm_tool (const std::string &name);
bool have_llvm_tool (const std::string &name);

// Runs PROGRAM (a path, or a name looked up in bin/) with ARGS.
run_result run_program (const std::string &program, const std::vector<std::string> &args,
                        const run_options &opts = {});

// Small file helpers for tests.
std::string read_file (const std::string &path);
void write_file (const std::string &path, const std::string &bytes);

// A fresh directory below the system temporary directory, removed with its contents
// when the object goes away.
class scratch_dir
{
public:
  scratch_dir ();
  ~scratch_dir ();
  scratch_dir (const scratch_dir &) = delete;
  scratch_dir &operator= (const scratch_dir &) = delete;
  const std::string &path () const { return path_; }
  std::string file (const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};
