// The loader tables of XCOFF shared objects as vistra shows them: dynamic
// symbols (-T) with their binding from the loader flags, dynamic
// relocations (-R) against sections and loader symbols, all described as
// R_POS of the file's width. The objects are generated field by field by
// fixtures/xcoff/make-loader.py, in both layouts, with damaged variants.
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace
{
class XcoffLoader : public ::testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    dir = new scratch_dir;
    run_result r
      = run_program ("/usr/bin/python3", {std::string (FIXTURE_DIR) + "/xcoff/make-loader.py", dir->path ()});
    ASSERT_EQ (r.status, 0) << r.err;
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }
  static scratch_dir *dir;
};

scratch_dir *XcoffLoader::dir;

// The table part of vistra's output, from its heading on.
std::string
from (const std::string &out, const std::string &heading)
{
  size_t at = out.find (heading);
  return at == std::string::npos ? out : out.substr (at);
}

TEST_F (XcoffLoader, DynamicSymbolsTakeTheirBindingFromTheLoaderFlags)
{
  // foo is exported, bar exported and weak, baz imported (no binding);
  // the long name comes from the loader string table, whose last entry
  // ends with the table rather than with a NUL.
  struct
  {
    const char *file;
    const char *table;
  } cases[] = {
    {"shr.o", "DYNAMIC SYMBOL TABLE:\n"
              "00000004 g       .text g   foo\n"
              "00000014  w      .data g   bar\n"
              "00000000         *UND* g   baz\n"
              "00000018 g       .data g   a_long_exported_name\n\n\n"},
    {"shr64.o", "DYNAMIC SYMBOL TABLE:\n"
                "0000000000000004 g       .text g   foo\n"
                "0000000000000014  w      .data g   bar\n"
                "0000000000000000         *UND* g   baz\n"
                "0000000000000018 g       .data g   a_long_exported_name\n\n\n"},
  };
  for (const auto &c : cases)
    {
      run_result r = run_program ("vistra", {"-T", dir->file (c.file)});
      EXPECT_EQ (r.status, 0) << c.file << r.err;
      EXPECT_EQ (r.err, "") << c.file;
      EXPECT_EQ (from (r.out, "DYNAMIC SYMBOL TABLE"), c.table) << c.file;
    }
}

TEST_F (XcoffLoader, DynamicRelocationsNameSectionsAndLoaderSymbols)
{
  // Index -1 is .tdata, 0 .text, 5 the third loader symbol; 99 lies past
  // the symbols and falls back to *ABS* with a warning.
  struct
  {
    const char *file;
    const char *table;
  } cases[] = {
    {"shr.o", "OFFSET   TYPE              VALUE\n"
              "00000010 R_POS             .tdata\n"
              "00000014 R_POS             .text\n"
              "00000018 R_POS             baz\n"
              "0000001c R_POS             *ABS*\n\n\n"},
    {"shr64.o", "OFFSET           TYPE              VALUE\n"
                "0000000000000010 R_POS_64          .tdata\n"
                "0000000000000014 R_POS_64          .text\n"
                "0000000000000018 R_POS_64          baz\n"
                "000000000000001c R_POS_64          *ABS*\n\n\n"},
  };
  for (const auto &c : cases)
    {
      std::string path = dir->file (c.file);
      run_result r = run_program ("vistra", {"-R", path});
      EXPECT_EQ (r.status, 0) << c.file << r.err;
      EXPECT_EQ (r.err, program_path ("vistra") + ": " + path + ": warning: illegal symbol index 99 in relocs\n");
      EXPECT_EQ (from (r.out, "OFFSET"), c.table) << c.file;
    }
}

// Counts, offsets and name offsets are checked against the section: an
// entry outside it is a bad value and is never read. A file that is no
// shared object has no loader tables to show.
TEST_F (XcoffLoader, DamagedLoaderTablesAreRefused)
{
  struct
  {
    const char *file;
    const char *symbols_error;  // what -T reports
    const char *relocs_error;   // what -R reports after "error message was: "
  } cases[] = {
    {"noshr.o", "not a dynamic object", "invalid operation"},
    {"shr-count.o", "bad value", "bad value"},
    {"shr-short.o", "bad value", "bad value"},
  };
  for (const auto &c : cases)
    {
      std::string path = dir->file (c.file);
      run_result t = run_program ("vistra", {"-T", path});
      EXPECT_EQ (t.status, 1) << c.file;
      EXPECT_NE (t.err.find (path + ": " + c.symbols_error + "\n"), std::string::npos) << c.file << t.err;
      run_result r = run_program ("vistra", {"-R", path});
      EXPECT_EQ (r.status, 1) << c.file;
      EXPECT_NE (r.err.find (std::string ("error message was: ") + c.relocs_error + "\n"), std::string::npos)
        << c.file << r.err;
    }
  // A name offset past the string table fails the symbols; the relocations
  // still read, their symbol references falling back to *ABS*.
  std::string path = dir->file ("shr-nameoff.o");
  run_result t = run_program ("vistra", {"-T", path});
  EXPECT_EQ (t.status, 1);
  EXPECT_NE (t.err.find (path + ": bad value\n"), std::string::npos) << t.err;
}
}
