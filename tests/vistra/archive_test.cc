// vistra on archives (built here from bytes); damaged inputs are in
// damaged_test.cc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "test-files.h"

namespace
{

// A common-format archive of the members, without a symbol index.
std::string
make_archive (const std::vector<std::pair<std::string, std::string>> &members)
{
  std::string out = "!<arch>\n";
  for (const auto &[name, data] : members)
    {
      char header[61];
      snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str (), "0", "0", "0", "644",
                data.size ());
      out.append (header, 60);
      out += data;
      if (data.size () % 2 != 0)
        out += '\n';
    }
  return out;
}

TEST (VistraArchive, MembersWithHeadings)
{
  scratch_dir dir;
  std::string path = dir.file ("lib.a");
  write_file (path, make_archive ({{"a.o", fixture_bytes ("prog-64be.o")}, {"b.o", fixture_bytes ("prog-32be.o")}}));
  run_result r = run_program ("vistra", {"-a", "-h", "-j", ".data", path});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::string a_heading = "In archive " + path + ":\n\na.o:     file format ";
  ASSERT_EQ (r.out.rfind (a_heading, 0), 0u) << r.out;
  size_t member_line = r.out.find ("\nrw-r--r-- 0/0   1776 Jan  1 00:00 1970 a.o\n");
  EXPECT_NE (member_line, std::string::npos) << r.out;
  size_t b = r.out.find ("\n\nb.o:     file format ");
  ASSERT_NE (b, std::string::npos);
  EXPECT_NE (r.out.find ("\nrw-r--r-- 0/0   1160 Jan  1 00:00 1970 b.o\n", b), std::string::npos);
  EXPECT_NE (r.out.find ("  1 .data         00000004  00000000  00000000  00000090  2**2\n", b), std::string::npos)
    << r.out;
}

// Messages about a member name it inside its archive; a thin archive's
// missing member file is named itself.
TEST (VistraArchive, MessagesNameTheMember)
{
  scratch_dir dir;
  std::string object = fixture_bytes ("prog-64be.o");
  std::string lib = dir.file ("lib.a");
  write_file (lib, make_archive ({{"a.o", object}, {"junk.o", "not an object"}}));
  const std::string me = program_path ("vistra");
  run_result r = run_program ("vistra", {"-t", lib});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": " + lib + "(junk.o): file format not recognized\n");

  // A thin archive holds only the member headers, each with its file's size.
  std::string thin = make_archive ({{"a.o", ""}, {"gone.o", ""}});
  thin.replace (0, 8, "!<thin>\n");
  char size[11];
  snprintf (size, sizeof size, "%-10zu", object.size ());
  thin.replace (8 + 48, 10, size);
  thin.replace (8 + 60 + 48, 10, size);
  write_file (dir.file ("thin.a"), thin);
  write_file (dir.file ("a.o"), object);
  r = run_program ("vistra", {"-t", dir.file ("thin.a")});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("\n" + dir.file ("a.o") + ":     file format elf64-powerpc-freebsd\n"), std::string::npos)
    << r.out;
  EXPECT_EQ (r.err, me + ": " + dir.file ("thin.a") + ": error reading " + dir.file ("gone.o")
                      + ": No such file or directory\n");
}

TEST (VistraArchive, EmptyArchive)
{
  scratch_dir dir;
  std::string path = dir.file ("empty.a");
  write_file (path, "!<arch>\n");
  run_result r = run_program ("vistra", {"-t", path});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "In archive " + path + ":\n");
  EXPECT_EQ (r.err, "");
}

// An archive holding an archive, LEVELS archives deep in all, the innermost
// holding an object.
std::string
nested_archive (int levels)
{
  std::string inner = make_archive ({{"x.o", fixture_bytes ("prog-64be.o")}});
  for (int level = 1; level < levels; level++)
    inner = make_archive ({{"n" + std::to_string (level) + ".a", inner}});
  return inner;
}

TEST (VistraArchive, NestingDepthIsBounded)
{
  scratch_dir dir;
  std::string program = program_path ("vistra");

  // The outermost archive is depth 0; one at depth 100 is still dumped.
  std::string path = dir.file ("deep.a");
  write_file (path, nested_archive (101));
  run_result r = run_program ("vistra", {"-f", path});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  size_t nested = 0;
  for (size_t at = r.out.find ("In nested archive "); at != std::string::npos; at = r.out.find ("In nested archive ", at + 1))
    nested++;
  EXPECT_EQ (nested, 100u);
  EXPECT_NE (r.out.find ("\nx.o:     file format "), std::string::npos);

  // One more level is refused with a message, and nothing inside it shown.
  write_file (path, nested_archive (102));
  r = run_program ("vistra", {"-f", path});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, program + ": Archive nesting is too deep\n");
  nested = 0;
  for (size_t at = r.out.find ("In nested archive "); at != std::string::npos; at = r.out.find ("In nested archive ", at + 1))
    nested++;
  EXPECT_EQ (nested, 100u);
  EXPECT_EQ (r.out.find ("x.o:"), std::string::npos);
}
}  // namespace
