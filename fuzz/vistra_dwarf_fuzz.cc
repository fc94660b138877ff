// libFuzzer target for vistra's DWARF displays: the input is opened from
// memory as an object file and every -W display runs over its sections
// (line tables raw and decoded; call frames raw or interpreted and the
// wide-output forms chosen by the input's size), as the dumper runs them
// for a main file, without looking for separate debug files. The target
// links the dumper's sources without its main file, so the settings that
// file holds are defined here. Build with `make fuzz`; seed the corpus with
// the dumper's fixtures and run it with both output streams closed:
//   mkdir -p corpus && cp tests/vistra/fixtures/*.o tests/vistra/fixtures/*-64be corpus/
//   build-fuzz/fuzz/vistra_dwarf_fuzz -max_total_time=600 -timeout=20 -close_fd_mask=3 corpus/
#include <cstddef>
#include <cstdint>

#include "dwarf.h"
#include "fuzz-input.h"
#include "vistra-fuzz.h"
#include "vistra.h"

using namespace fuzz_input;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  input in = {data, size};
  oxel *file = open_from_memory ("fuzz.o", &in);
  if (file == nullptr)
    return 0;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      choose_target_bytes (file);
      dwarf_select_all ();
      dwarf_opt_lines = 3;
      dwarf_opt_frames_interp = size & 1;
      dumper_options.wide_output = (size & 2) != 0;
      dump_dwarf_sections (file, true);
      free_dwarf_state ();
    }
  oxel_close_without_writing (file);
  return 0;
}
