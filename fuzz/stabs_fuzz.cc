// libFuzzer target for the stabs reader, the write walk and the C-like
// printer. The input is a list of stab entries, one a line: the first byte
// picks the stab type from the table below, the second is the desc, the rest
// of the line is the string; values count up by 4 from one line to the
// next. The entries build a model, which is then printed (to /dev/null).
// Build with `make fuzz`; run with standard error closed, the reader's
// messages being many:
//   build-fuzz/fuzz/stabs_fuzz -max_total_time=600 -close_fd_mask=2 corpus/
// Seed the corpus with a few tables such as "\x03\x00t.c", "\x04\x00int:t1=
// r1;-2147483648;2147483647;", "\x01\x00main:F1", "\x05\x03" (one entry a
// file, lines joined by newlines).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz-input.h"
#include "print.h"
#include "stabs.h"

namespace
{
constexpr int stab_types[] = {
  N_GSYM, N_FUN, N_STSYM, N_SO, N_LSYM, N_SLINE, N_BINCL, N_EINCL, N_EXCL, N_LBRAC, N_RBRAC,
  N_PSYM, N_RSYM, N_OPT, N_SOL, N_LCSYM,
};
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_input::start_library ();
  static FILE *sink = fopen ("/dev/null", "w");

  oxel *file = oxel_create_detached ("stabs.o", nullptr);
  if (file == nullptr)
    return 0;
  debug_handle *handle = debug_init (file);
  stabs_reader *reader = stabs_reader_create (handle, file, true, nullptr, 0);

  std::string text (reinterpret_cast<const char *> (data), size);
  size_t start = 0;
  uint64_t value = 0;
  bool ok = true;
  while (ok && start < text.size ())
    {
      size_t end = text.find ('\n', start);
      if (end == std::string::npos)
        end = text.size ();
      std::string line = text.substr (start, end - start);
      start = end + 1;
      if (line.size () < 2)
        continue;
      int type = stab_types[(unsigned char) line[0] % (sizeof stab_types / sizeof stab_types[0])];
      int desc = (unsigned char) line[1];
      // Strings are C strings: up to the first NUL.
      std::string string = line.substr (2);
      ok = stabs_read_entry (handle, reader, type, desc, value, string.c_str ());
      value += 4;
    }
  ok = stabs_reader_finish (handle, reader, ok) && ok;
  if (sink != nullptr)
    (void) pr_write_debug_info (sink, handle);
  oxel_close_without_writing (file);
  return 0;
}
