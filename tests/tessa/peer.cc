/*
 * Runs the programs the end-to-end tests compare and brings their output into a comparable form.
 * All helpers here except file_exists go through run_program. peer_object and tool_output report a
 * failed tool as a non-fatal expectation and still return, so a caller goes on with whatever was
 * produced. relocations_and_bytes builds on tool_output and rewrites the llvm-readelf listing line
 * by line.
 */
#include "peer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

run_result
tessa (const std::vector<std::string> &args, const std::string &cwd, const std::string &input)
{
  run_options options;
  options.cwd = cwd;
  options.input = input;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("tessa", args, options);
}

bool
file_exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

std::string
peer_object (scratch_dir &dir, const std::string &source, const std::string &name,
             const std::vector<std::string> &flags, const std::string &triple)
{
  std::vector<std::string> args = {"-triple=" + triple, "-filetype=obj", "-o", dir.file (name)};
  args.insert (args.end (), flags.begin (), flags.end ());
  args.push_back (source);
  run_result r = run_program ("/usr/bin/llvm-mc", args);
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}

std::string
tool_output (const std::string &tool, const std::vector<std::string> &args)
{
  run_result r = run_program (tool, args);
  EXPECT_EQ (r.status, 0) << tool << ": " << r.err;
  EXPECT_EQ (r.err, "") << tool;
  return r.out;
}

std::string
relocations_and_bytes (const std::string &object, const std::vector<std::string> &sections)
{
  std::vector<std::string> args = {"-r"};
  for (const std::string &s : sections)
    args.insert (args.end (), {"-x", s});
  args.push_back (object);
  std::string out = tool_output ("/usr/bin/llvm-readelf", args);
  std::string kept;
  size_t start = 0;
  while (start < out.size ())
    {
      size_t end = out.find ('\n', start);
      if (end == std::string::npos)
        end = out.size ();
      std::string line = out.substr (start, end - start);
      start = end + 1;
      // The heading loses the text from " at offset" up to " contains", where the file offset
      // stands. A 64-bit entry keeps columns 0 to 16 and resumes at 36, a 32-bit entry keeps 0 to
      // 8 and resumes at 18; blanks at fixed columns tell the two apart. Lines of other shapes
      // pass unchanged.
      if (line.rfind ("Relocation section", 0) == 0)
        line = line.substr (0, line.find (" at offset")) + line.substr (line.find (" contains"));
      else if (line.size () > 36 && line[16] == ' ' && line[17] == ' ')
        line = line.substr (0, 17) + line.substr (36);  // the info word holds the symbol index
      else if (line.size () > 20 && line[8] == ' ' && line[9] == ' ' && line[18] == ' ')
        line = line.substr (0, 9) + line.substr (18);  // the same for 32-bit entries
      kept += line + "\n";
    }
  return kept;
}
