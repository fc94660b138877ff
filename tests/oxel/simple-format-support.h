// Helpers the tests of the simple formats (raw binary, Intel hex,
// S-records) share: writing an output from a list of sections, and reading
// a file back with its sections, contents and symbols.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"

struct section_spec
{
  std::string name;
  oxel_vma lma;
  std::string bytes;
  flagword flags = ALLOC | LOAD | CONTENTS;
};

struct symbol_spec
{
  std::string name;
  oxel_vma value;
  int section = -1;   // index into the sections, -1 for the absolute section
  flagword flags = SYMBOL_GLOBAL;
};

struct output_spec
{
  std::vector<section_spec> sections;
  oxel_vma start = 0;
  std::vector<symbol_spec> symbols;
  std::string name_in_file;   // the file name the output records, when set
};

// Writes PATH in TARGET from SPEC; false when any step fails (the library's
// error code says why).
inline bool
write_simple_output (const std::string &path, const char *target, const output_spec &spec)
{
  oxel *file = oxel_open_for_writing (path.c_str (), target);
  if (file == nullptr || !oxel_assign_format (file, OXEL_KIND_OBJECT))
    return false;
  if (!spec.name_in_file.empty () && oxel_assign_file_name (file, spec.name_in_file.c_str ()) == nullptr)
    return false;
  std::vector<asection *> sections;
  for (const section_spec &s : spec.sections)
    {
      asection *section = oxel_add_section_with_flags (file, s.name.c_str (), s.flags);
      if (section == nullptr || !oxel_assign_section_size (section, s.bytes.size ()))
        return false;
      section->vma = section->lma = s.lma;
      section->output_section = section;
      sections.push_back (section);
    }
  std::vector<asymbol *> symbols;
  for (const symbol_spec &s : spec.symbols)
    {
      asymbol *symbol = oxel_make_empty_symbol (file);
      symbol->name = s.name.c_str ();
      symbol->value = s.value;
      symbol->flags = s.flags;
      symbol->section = s.section < 0 ? &oxel_abs_section : sections[s.section];
      symbols.push_back (symbol);
    }
  symbols.push_back (nullptr);
  if (!spec.symbols.empty ()
      && !oxel_assign_symbol_table (file, symbols.data (), (unsigned) spec.symbols.size ()))
    return false;
  oxel_assign_start_address (file, spec.start);
  bool ok = true;
  for (size_t i = 0; i < sections.size () && ok; i++)
    if ((sections[i]->flags & CONTENTS) != 0)
      ok = oxel_write_section_contents (file, sections[i], spec.sections[i].bytes.data (), 0,
                                        spec.sections[i].bytes.size ());
  bool closed = oxel_close_file (file);
  return ok && closed;
}

// A file opened and recognised as an object, closed with the fixture.
class simple_format_reader
{
public:
  ~simple_format_reader ()
  {
    if (file_ != nullptr)
      oxel_close_file (file_);
  }

  // Opens PATH with TARGET (null: probe every format) and recognises it.
  bool open (const std::string &path, const char *target = nullptr)
  {
    file_ = oxel_open_for_reading (path.c_str (), target);
    return file_ != nullptr && oxel_probe_format (file_, OXEL_KIND_OBJECT);
  }

  oxel *file () const { return file_; }

  std::vector<asection *> sections () const
  {
    std::vector<asection *> all;
    for (asection *s = file_->sections; s != nullptr; s = s->next)
      all.push_back (s);
    return all;
  }

  std::string contents (asection *section) const
  {
    std::string bytes (section->size, '\0');
    if (!oxel_read_section_contents (file_, section, bytes.data (), 0, bytes.size ()))
      ADD_FAILURE () << "contents of " << section->name << " unreadable";
    return bytes;
  }

  std::vector<asymbol *> symbols () const
  {
    long bound = oxel_symtab_bound (file_);
    std::vector<asymbol *> table (bound > 0 ? (size_t) bound / sizeof (asymbol *) : 0);
    long count = table.empty () ? 0 : oxel_read_symtab (file_, table.data ());
    EXPECT_GE (count, 0);
    if (count < 0)
      return {};
    EXPECT_EQ (table[count], nullptr);
    return std::vector<asymbol *> (table.begin (), table.begin () + count);
  }

private:
  oxel *file_ = nullptr;
};

// Lines of TEXT split at "\r\n", each without it; a last piece without the
// ending is kept as it is.
inline std::vector<std::string>
crlf_lines (const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size ())
    {
      size_t end = text.find ("\r\n", at);
      if (end == std::string::npos)
        {
          lines.push_back (text.substr (at));
          break;
        }
      lines.push_back (text.substr (at, end - at));
      at = end + 2;
    }
  return lines;
}

// Runs the test body with the working directory set to DIR, so that files
// can be named as a user would name them.
class working_directory
{
public:
  explicit working_directory (const std::string &dir)
  {
    char buffer[4096];
    if (getcwd (buffer, sizeof buffer) != nullptr)
      previous_ = buffer;
    if (chdir (dir.c_str ()) != 0)
      ADD_FAILURE () << "cannot enter " << dir;
  }
  ~working_directory ()
  {
    if (!previous_.empty () && chdir (previous_.c_str ()) != 0)
      ADD_FAILURE () << "cannot return to " << previous_;
  }

private:
  std::string previous_;
};

// A damaged file of a text format, the message it must draw (after
// "FILE:", null for none) and the error it must leave.
struct damaged_text
{
  const char *text;
  const char *message;
  oxel_error_type error;
};

// Opens the damaged file at PATH, made from CASE's text, and checks that no
// format takes it and that it is reported as CASE says.
inline void
expect_damaged_refused (const std::string &path, const damaged_text &c)
{
  captured_messages messages;
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT)) << c.text;
  EXPECT_EQ (oxel_last_error (), c.error) << c.text;
  if (c.message != nullptr)
    EXPECT_EQ (messages.lines (), (std::vector<std::string> {path + ":" + c.message})) << c.text;
  else
    EXPECT_TRUE (messages.lines ().empty ()) << c.text;
  oxel_close_file (file);
}
