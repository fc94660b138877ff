// Helpers of the PowerPC ELF back-end tests: fixture paths, files opened
// as objects under the library's own recognition, output files of a
// chosen vector, a link information record around an output, and section
// contents and big-endian words to compare bytes with.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "oxel-test-support.h"
#include "ppc/ppc-elf.h"
#include "run.h"
#include "test-files.h"

inline std::string
ppc_fixture (const std::string &name)
{
  return fixture_path ("ppc/" + name);
}

// A fixture (or, with a leading '/', any file) opened for reading and
// recognised as an object (under TARGET, or by the whole list), closed at
// the end.
class ppc_opened
{
public:
  explicit ppc_opened (const std::string &name, const char *target = nullptr)
  {
    std::string path = name[0] == '/' ? name : ppc_fixture (name);
    file_ = oxel_open_for_reading (path.c_str (), target);
    if (file_ != nullptr && !oxel_probe_format (file_, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file_);
        file_ = nullptr;
      }
  }
  ~ppc_opened ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  ppc_opened (const ppc_opened &) = delete;
  ppc_opened &operator= (const ppc_opened &) = delete;

  oxel *get () const { return file_; }
  bool recognised () const { return file_ != nullptr; }
  elf_object_data *elf () const { return oxel_elf_object_data (file_); }

private:
  oxel *file_ = nullptr;
};

// An object file of VECTOR made in memory (nothing is written), with its
// format data prepared.
class ppc_detached
{
public:
  explicit ppc_detached (const oxel_format_vector *vector, const char *name = "test.o")
  {
    const oxel_format_vector *saved = oxel_default_vector_ptr;
    oxel_default_vector_ptr = vector;
    file_ = oxel_create_detached (name, nullptr);
    oxel_default_vector_ptr = saved;
  }
  ~ppc_detached ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  ppc_detached (const ppc_detached &) = delete;
  ppc_detached &operator= (const ppc_detached &) = delete;

  oxel *get () const { return file_; }
  elf_object_data *elf () const { return oxel_elf_object_data (file_); }

private:
  oxel *file_ = nullptr;
};

// The output of a link: an object file of TARGET opened for writing, and
// the link information record the merge hooks read.
class ppc_link_output
{
public:
  explicit ppc_link_output (const char *target)
  {
    file_ = oxel_open_for_writing (dir_.file ("out").c_str (), target);
    if (file_ != nullptr && !oxel_assign_format (file_, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file_);
        file_ = nullptr;
      }
    info_.output_file = file_;
    info_.output_kind = OXEL_OUTPUT_EXECUTABLE;
  }
  ~ppc_link_output ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  ppc_link_output (const ppc_link_output &) = delete;
  ppc_link_output &operator= (const ppc_link_output &) = delete;

  oxel *get () const { return file_; }
  oxel_link_info *info () { return &info_; }
  // Writes the output and closes it; whether all went well.
  bool close ()
  {
    bool written = oxel_close_file (file_);
    file_ = nullptr;
    return written;
  }
  elf_object_data *elf () const { return oxel_elf_object_data (file_); }

private:
  scratch_dir dir_;
  oxel *file_ = nullptr;
  oxel_link_info info_ {};
};

// The contents of section NAME of FILE, or a marker when it is missing or
// cannot be read.
inline std::string
section_bytes (oxel *file, const char *name)
{
  asection *s = oxel_lookup_section (file, name);
  if (s == nullptr)
    return "(no section)";
  std::string bytes (s->size, '\0');
  if (!oxel_read_section_contents (file, s, bytes.data (), 0, s->size))
    return "(unreadable)";
  return bytes;
}

// V as four big-endian bytes.
inline std::string
be32 (uint32_t v)
{
  char b[4];
  oxel_store_be32 (v, b);
  return std::string (b, 4);
}
