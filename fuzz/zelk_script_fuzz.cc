// libFuzzer target for the linker's script parsers: the first byte picks
// the mode (linker script, command script, version script, section-ordering
// file, dynamic list or --defsym text), the rest is the text. A fatal
// message ends a run through the exit hooks, so the target registers one
// that throws back to here instead of exiting. Build with `make fuzz` and
// run from an empty directory with standard input closed, without leak
// detection (the linker keeps what it allocates until it exits) and with
// the linker's messages closed off:
//   ASAN_OPTIONS=detect_leaks=0 build-fuzz/fuzz/zelk_script_fuzz -detect_leaks=0 -close_fd_mask=3
//     -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "emul.h"
#include "script.h"
#include "state.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
struct fatal_stop
{
};

void
throw_instead_of_exit ()
{
  throw fatal_stop ();
}

void
init_once ()
{
  static bool done;
  if (done)
    return;
  done = true;
  oxel_library_init ();
  xquit_register_hook (throw_instead_of_exit);
  zelk_run.config.no_warnings = true;
  zelkemul_select ("elf64ppc_fbsd");
  ldexp_init (false);
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  init_once ();
  if (size < 1)
    return 0;
  static constexpr zelk_parser_mode modes[] = { PARSE_SCRIPT, PARSE_MRI, PARSE_VERSION, PARSE_SECTION_ORDERING,
                                                PARSE_DYNAMIC_LIST, PARSE_DEFSYM };
  zelk_parser_mode mode = modes[data[0] % 6];
  std::string text (reinterpret_cast<const char *> (data + 1), size - 1);
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
  zelk_mri_reset ();
  zelk_run.lang.reader.dynamic_list_target = &zelk_run.lang.dynamic_list;
  try
    {
      zelk_parse_string (text.c_str (), "fuzz", 1, mode);
    }
  catch (const fatal_stop &)
    {
    }
  return 0;
}
