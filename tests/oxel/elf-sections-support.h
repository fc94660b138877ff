// What the ELF section tests share: their fixtures, a file opened and
// recognised as an object, the same for bytes written to a scratch file,
// and where a section header lies.
#pragma once

#include <memory>
#include <string>

#include "elf/backend.h"
#include "oxel-test-support.h"
#include "run.h"
#include "test-files.h"

// A namespace of their own: other test files of the folder have helpers of
// the same names.
namespace elf_sections_support
{
inline const std::string fixtures = std::string (FIXTURE_DIR) + "/elf/sections/";

// The bytes of fixture NAME.
inline std::string
sections_fixture (const std::string &name)
{
  return read_file (fixtures + name);
}

// Opens a file of the disk and recognises it as an object.
class opened
{
public:
  explicit opened (const std::string &path, const char *target = nullptr)
  {
    file_ = oxel_open_for_reading (path.c_str (), target);
    if (file_ != nullptr)
      recognised_ = oxel_probe_format (file_, OXEL_KIND_OBJECT);
  }
  ~opened ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  oxel *get () const { return file_; }
  bool recognised () const { return recognised_; }
  elf_object_data *data () const { return oxel_elf_object_data (file_); }

private:
  oxel *file_ = nullptr;
  bool recognised_ = false;
};

// Writes BYTES to a scratch file and opens it.
struct opened_bytes
{
  scratch_dir dir;
  std::string path;
  std::unique_ptr<opened> file;
  opened_bytes (const std::string &bytes)
  {
    path = dir.file ("input");
    write_file (path, bytes);
    file = std::make_unique<opened> (path);
  }
};

// Offset of section header INDEX in a big-endian ELF64 file.
inline size_t
shdr64 (const std::string &bytes, unsigned index)
{
  return get_be (bytes, 40, 8) + 64 * index;
}
}  // namespace elf_sections_support
