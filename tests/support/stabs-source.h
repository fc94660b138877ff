// Objects for the stabs tests: llvm-mc assembles them (llvm-mc 14 has no
// .stabs directive), so their .stab and .stabstr sections are written entry
// by entry here.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

struct stab
{
  int type;
  int desc;
  unsigned value;
  std::string text;
};

// The assembly of an object whose .stab holds UNITS, each opened by its
// header entry (its entry count and the size of its strings) and with
// strings of its own. CORRUPT_STRX, when not 0, names the table entry whose
// string offset becomes 0x999. CODE is the assembly of the rest.
inline std::string
stabs_source (const std::vector<std::vector<stab>> &units, const std::string &code = "\t.text\n\tnop\n",
              size_t corrupt_strx = 0)
{
  std::string entries, strings;
  size_t number = 0;
  for (const std::vector<stab> &unit : units)
    {
      std::string unit_strings (1, '\0');
      std::string unit_entries;
      number++;
      for (const stab &s : unit)
        {
          unsigned strx = s.text.empty () ? 0 : static_cast<unsigned> (unit_strings.size ());
          if (number++ == corrupt_strx)
            strx = 0x999;
          if (!s.text.empty ())
            unit_strings += s.text + '\0';
          unit_entries += "\t.long " + std::to_string (strx) + "\n\t.byte " + std::to_string (s.type)
                          + ", 0\n\t.short " + std::to_string (s.desc) + "\n\t.long " + std::to_string (s.value)
                          + "\n";
        }
      entries += "\t.long 1\n\t.byte 0, 0\n\t.short " + std::to_string (unit.size ()) + "\n\t.long "
                 + std::to_string (unit_strings.size ()) + "\n" + unit_entries;
      strings += unit_strings;
    }
  std::string bytes;
  for (unsigned char c : strings)
    bytes += (bytes.empty () ? "" : ",") + std::to_string (c);
  return code + "\t.section .stab,\"\",@progbits\n" + entries + "\t.section .stabstr,\"\",@progbits\n\t.byte "
         + bytes + "\n";
}

// DIR/NAME assembled by llvm-mc from SOURCE (kept as NAME.s).
inline std::string
assemble_with_llvm_mc (const scratch_dir &dir, const std::string &name, const std::string &source,
                       const std::string &triple = "powerpc64-unknown-freebsd14.4")
{
  write_file (dir.file (name + ".s"), source);
  run_result r = run_program (llvm_tool ("llvm-mc"),
                              {"-triple=" + triple, "-filetype=obj", dir.file (name + ".s"), "-o", dir.file (name)});
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}
