// The dependency file: one rule for the output with every file read, then
// an empty rule per file, each name written so that make reads it as one
// file name whatever characters it holds.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "run.h"
#include "zelk.h"

namespace
{
TEST (dependency_file, layout_and_names_make_reads_back)
{
  scratch_dir dir;
  const char *names[] = { "plain.o", "with blank.o", "hash#sign.ld", "dollar$sign.a" };
  for (const char *n : names)
    {
      write_file (dir.file (n), "");
      zelk_note_dependency_file ((dir.path () + "/" + n).c_str ());
    }
  std::string out = dir.file ("prog");
  lang_set_output_file_name (strdup (out.c_str ()), false);
  ASSERT_TRUE (zelk_write_dependency_file (dir.file ("prog.d").c_str ()));
  std::string d = read_file (dir.file ("prog.d"));
  const std::string p = dir.path () + "/";
  EXPECT_EQ (d, p + "prog: \\\n  " + p + "plain.o \\\n  " + p + "with\\ blank.o \\\n  " + p
                  + "hash\\#sign.ld \\\n  " + p + "dollar$$sign.a\n\n" + p + "plain.o:\n\n" + p
                  + "with\\ blank.o:\n\n" + p + "hash\\#sign.ld:\n\n" + p + "dollar$$sign.a:\n");

  // make finds each prerequisite as the one file it names: the rule alone,
  // without the empty rules that would hide a name split in two.
  std::string rule = d.substr (0, d.find ("\n\n") + 1);
  write_file (dir.file ("Makefile"), rule + "\t@touch prog\n");
  run_options opts;
  opts.cwd = dir.path ();
  run_result r = run_program ("/usr/bin/make", { "-s", "-f", "Makefile", p + "prog" }, opts);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
}

TEST (dependency_file, a_newline_cannot_start_a_rule)
{
  scratch_dir dir;
  zelk_note_dependency_file ("x\nevil: /etc/passwd\n\t@echo owned");
  lang_set_output_file_name (strdup (dir.file ("prog").c_str ()), false);
  ASSERT_TRUE (zelk_write_dependency_file (dir.file ("prog.d").c_str ()));
  std::string d = read_file (dir.file ("prog.d"));
  EXPECT_EQ (d.find ("\nevil"), std::string::npos);
  EXPECT_NE (d.find ("x\\nevil:\\ /etc/passwd\\n\\\t@echo\\ owned"), std::string::npos) << d;
}
}
