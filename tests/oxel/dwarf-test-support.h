// The DWARF reader tests' shared pieces: the fixtures made by
// fixtures/dwarf/make-units.sh, and an opened object with its DWARF state,
// both released at the end of the scope.
#pragma once

#include <string>
#include <vector>

#include "dwarf/dwarf2-reader.h"
#include "oxel-test-support.h"

inline std::string
dwarf_fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/dwarf/" + name;
}

struct dwarf_file
{
  oxel *file = nullptr;
  void *state = nullptr;

  explicit dwarf_file (const std::string &path)
  {
    file = oxel_open_for_reading (path.c_str (), nullptr);
    if (file != nullptr && !oxel_probe_format (file, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file);
        file = nullptr;
      }
  }
  ~dwarf_file ()
  {
    if (file != nullptr)
      {
        _oxel_dwarf2_release (file, &state);
        oxel_close_without_writing (file);
      }
  }
  dwarf_file (const dwarf_file &) = delete;
  dwarf_file &operator= (const dwarf_file &) = delete;

  bool prepare (bool place = false)
  {
    return _oxel_dwarf2_prepare (file, nullptr, oxel_dwarf_section_names, nullptr, &state, place);
  }
  dwarf2_debug *stash () { return static_cast<dwarf2_debug *> (state); }
  // Every unit the file holds, oldest first.
  std::vector<comp_unit *> units ()
  {
    std::vector<comp_unit *> all;
    while (comp_unit *unit = stash_comp_unit (stash (), &stash ()->main_file))
      all.push_back (unit);
    return all;
  }
};
