// libFuzzer target for the assembler, end to end: the input is a source
// file that tessa_main assembles into an object, as the program would. The
// assembler keeps its state in the process until it exits, so each input
// runs in a child process; the child's coverage counters are handed back
// through shared memory when it ends, and a child that a checker stopped or
// a signal killed is a crash here, so that libFuzzer keeps the input.
// Build with `make fuzz` and run from an empty directory seeded with
// assembly sources (the .s files the test suite assembles, for instance),
// with the assembler's messages closed off and UndefinedBehaviorSanitizer
// stopping at its first report:
//   ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 build-fuzz/fuzz/tessa_fuzz
//     -close_fd_mask=3 -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessa.h"

// The inline 8-bit coverage counters of every instrumented file, laid out
// by the linker between these two symbols.
extern "C" uint8_t __start___sancov_cntrs[] __attribute__ ((weak, visibility ("hidden")));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__ ((weak, visibility ("hidden")));
extern "C" void __sanitizer_set_death_callback (void (*callback) ());

namespace
{
// A child stopped by a checker leaves with this status.
constexpr int checker_stopped = 77;

uint8_t *shared_counters;
size_t counter_bytes;
std::string work_dir;

size_t
counters_size ()
{
  if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs <= __start___sancov_cntrs)
    return 0;
  return (size_t) (__stop___sancov_cntrs - __start___sancov_cntrs);
}

void
hand_back_counters ()
{
  if (shared_counters != nullptr)
    memcpy (shared_counters, __start___sancov_cntrs, counter_bytes);
}

// The child's exit: the fuzzer's own exit handler, which the child
// inherited, would take any exit for a fault of the target.
void
child_exit ()
{
  hand_back_counters ();
  _exit (0);
}

void
checker_stopped_child ()
{
  hand_back_counters ();
  _exit (checker_stopped);
}

void
set_up_once ()
{
  if (!work_dir.empty ())
    return;
  char pattern[] = "/tmp/tessa-fuzz-XXXXXX";
  if (mkdtemp (pattern) == nullptr)
    abort ();
  work_dir = pattern;
  counter_bytes = counters_size ();
  if (counter_bytes != 0)
    {
      void *shared = mmap (nullptr, counter_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (shared == MAP_FAILED)
        abort ();
      shared_counters = static_cast<uint8_t *> (shared);
    }
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  set_up_once ();
  std::string source = work_dir + "/in.s";
  std::string object = work_dir + "/out.o";
  FILE *stream = fopen (source.c_str (), "wb");
  if (stream == nullptr)
    abort ();
  if (size != 0)
    fwrite (data, 1, size, stream);
  fclose (stream);
  unlink (object.c_str ());

  // What a child that dies without handing its counters back leaves is
  // the coverage the parent had.
  if (shared_counters != nullptr)
    memcpy (shared_counters, __start___sancov_cntrs, counter_bytes);
  pid_t child = fork ();
  if (child < 0)
    abort ();
  if (child == 0)
    {
      // A child outliving a parent stopped by libFuzzer's timeout would
      // go on running.
      prctl (PR_SET_PDEATHSIG, SIGKILL);
      __sanitizer_set_death_callback (checker_stopped_child);
      atexit (child_exit);
      char program[] = "tessa";
      char output_option[] = "-o";
      char *argv[] = { program, output_option, object.data (), source.data (), nullptr };
      tessa_main (4, argv);
    }

  int status = 0;
  while (waitpid (child, &status, 0) < 0)
    ;
  if (shared_counters != nullptr)
    memcpy (__start___sancov_cntrs, shared_counters, counter_bytes);
  if (WIFSIGNALED (status) || (WIFEXITED (status) && WEXITSTATUS (status) == checker_stopped))
    {
      fprintf (stderr, "tessa_fuzz: the assembler %s %d\n", WIFSIGNALED (status) ? "died of signal" : "exited with",
               WIFSIGNALED (status) ? WTERMSIG (status) : WEXITSTATUS (status));
      abort ();
    }
  return 0;
}
