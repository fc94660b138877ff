// The callbacks through which the library reports link events, called the
// way the library calls them: the repetition limit of undefined references,
// the message budget of relocation overflows, and the user's
// error-handling script.
#include <dirent.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>

#include "oxel.h"
#include "phases.h"
#include "run.h"
#include "tempfiles.h"
#include "zelk.h"

namespace
{
// Opens a four-byte file in the "binary" format, which gives the callbacks a real input file and
// .data section to name in their messages.
struct fixture
{
  scratch_dir dir;
  oxel *file = nullptr;
  asection *section = nullptr;

  fixture ()
  {
    zelk_run.program.name = "zelk";
    write_file (dir.file ("a.bin"), "\x11\x22\x33\x44");
    file = oxel_open_for_reading (dir.file ("a.bin").c_str (), "binary");
    // The section is looked up only once the format is recognised. After any failure it stays
    // null, so each test asserts on it before calling a callback.
    if (file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT))
      section = oxel_lookup_section (file, ".data");
  }
  ~fixture ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }
  // Stops right after "0x": the caller appends the offset digits and the closing parenthesis, as
  // in where () + "5): ...".
  std::string where () const { return dir.file ("a.bin") + ":(.data+0x"; }
};

// An empty directory gives "." and "..", while one that cannot be opened gives an empty set, so
// the two cases stay distinct for the caller.
std::set<std::string>
entries (const std::string &path)
{
  std::set<std::string> names;
  DIR *d = opendir (path.c_str ());
  if (d == nullptr)
    return names;
  while (dirent *e = readdir (d))
    names.insert (e->d_name);
  closedir (d);
  return names;
}

// Seven calls at offsets 0 to 6 give five full messages; the sixth, at offset 5, gives the "more
// undefined references" line and the seventh prints nothing.
TEST (zelk_callbacks, undefined_references_stop_after_five)
{
  fixture f;
  ASSERT_NE (f.section, nullptr);
  testing::internal::CaptureStderr ();
  for (int i = 0; i < 7; i++)
    zelk_link_hooks.unresolved_reference (&zelk_run.link_info, "foo", f.file, f.section, (oxel_vma) i, true);
  // Another name restarts the count.
  zelk_link_hooks.unresolved_reference (&zelk_run.link_info, "bar", f.file, f.section, 0, true);
  // The last argument, false, turns the error into a warning. It is printed in full because "bar"
  // came between, so "foo" counts from the start again.
  zelk_link_hooks.unresolved_reference (&zelk_run.link_info, "foo", f.file, f.section, 0, false);
  std::string err = testing::internal::GetCapturedStderr ();
  std::string expected;
  for (int i = 0; i < 5; i++)
    expected += "zelk: " + f.where () + std::to_string (i) + "): undefined reference to `foo'\n";
  expected += "zelk: " + f.where () + "5): more undefined references to `foo' follow\n";
  expected += "zelk: " + f.where () + "0): undefined reference to `bar'\n";
  expected += "zelk: " + f.where () + "0): warning: undefined reference to `foo'\n";
  EXPECT_EQ (err, expected);
  EXPECT_TRUE (zelk_link_failed ());
}

TEST (zelk_callbacks, relocation_overflows_have_a_budget)
{
  fixture f;
  ASSERT_NE (f.section, nullptr);
  zelk_reset_overflow_budget (10);
  testing::internal::CaptureStderr ();
  // With a budget of ten, calls 0 to 9 print a line each, call 10 prints the omission notice and
  // call 11 is silent. Only call 0 has an addend, shown as "+4"; a zero addend is not printed.
  for (int i = 0; i < 12; i++)
    zelk_link_hooks.reloc_overflow (&zelk_run.link_info, nullptr, "foo", "R_PPC64_ADDR16", i == 0 ? 4 : 0, f.file,
                                    f.section, 0);
  std::string err = testing::internal::GetCapturedStderr ();
  std::string line = f.where () + "0): relocation truncated to fit: R_PPC64_ADDR16 against `foo'";
  std::string expected = line + "+4\n";
  for (int i = 1; i < 10; i++)
    expected += line + "\n";
  expected += f.where () + "0): additional relocation overflows omitted from the output\n";
  EXPECT_EQ (err, expected);
}

TEST (zelk_callbacks, error_handling_script_gets_two_arguments_and_leaves_no_file)
{
  fixture f;
  ASSERT_NE (f.section, nullptr);
  std::string script = f.dir.file ("handler.sh");
  std::string record = f.dir.file ("args");
  // The brackets show where each argument begins and ends, so a split, missing or extra one
  // changes the record.
  write_file (script, "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + record + "'\necho noise\n");
  chmod (script.c_str (), 0755);
  // The temporary directory is chosen once per process: a private one
  // when this test chooses it (as under ctest), else the shared one, where
  // other programs come and go and only the script's own file is looked at.
  std::string own_tmp = f.dir.file ("tmp");
  mkdir (own_tmp.c_str (), 0755);
  const char *old_tmpdir = getenv ("TMPDIR");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv ("TMPDIR", own_tmp.c_str (), 1);
  std::string tmp = temp_dir_choose ();
  if (old_tmpdir != nullptr)
    setenv ("TMPDIR", saved.c_str (), 1);
  else
    unsetenv ("TMPDIR");
  bool private_tmp = tmp == own_tmp + "/";
  zelk_run.command_line.error_handling_script = script.c_str ();
  testing::internal::CaptureStderr ();
  zelk_link_hooks.unresolved_reference (&zelk_run.link_info, "foo_for_script", f.file, f.section, 0, true);
  std::string err = testing::internal::GetCapturedStderr ();
  // Cleared before script goes out of scope, since the global would otherwise keep a pointer into
  // a destroyed string.
  zelk_run.command_line.error_handling_script = nullptr;
  EXPECT_EQ (read_file (record), "[undefined-symbol][foo_for_script]");
  EXPECT_EQ (err, "zelk: " + f.where () + "0): undefined reference to `foo_for_script'\n");
  if (private_tmp)
    {
      EXPECT_EQ (entries (tmp), (std::set<std::string> { ".", ".." }));
    }
}
}
