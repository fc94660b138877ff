// The assembler keeps its state in one record, tessa_run: the writable data
// of its core library (.data and .bss; the constant tables of pointers are
// read-only once relocated) holds that record and the few tables built on
// first use, which are const afterwards. A module that gains a variable of its own fails here;
// its state belongs in a field of tessa_state.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "run.h"

namespace
{
// Whether SECTION is writable data the program may change while it runs.
bool
is_writable_data (const std::string &section)
{
  if (section.rfind (".data.rel.ro", 0) == 0)
    return false;
  return section == ".data" || section == ".bss" || section.rfind (".data.", 0) == 0
         || section.rfind (".bss.", 0) == 0;
}

std::string
trim (const std::string &s)
{
  size_t begin = s.find_first_not_of (' ');
  size_t end = s.find_last_not_of (' ');
  return begin == std::string::npos ? "" : s.substr (begin, end - begin + 1);
}

TEST (tessa_state, writable_data_is_the_state_record_and_tables_built_once)
{
  std::string library = program_path ("../libtessacore.a");
  run_result listed = run_program ("symra", {"-C", "-f", "sysv", library});
  ASSERT_EQ (listed.status, 0) << listed.err;
  // The lines are "name|value|class|type|size|line|section".
  std::set<std::string> objects;
  std::istringstream lines (listed.out);
  for (std::string line; std::getline (lines, line);)
    {
      std::vector<std::string> fields;
      std::istringstream row (line);
      for (std::string field; std::getline (row, field, '|');)
        fields.push_back (trim (field));
      if (fields.size () != 7 || fields[3] != "OBJECT" || !is_writable_data (fields[6]))
        continue;
      const std::string &name = fields[0];
      // What the compiler and the sanitizers add: one-time guards, the
      // personality routine's reference, and their own records.
      if (name.rfind ("guard variable for ", 0) == 0 || name.rfind ("DW.ref.", 0) == 0 || name.empty ()
          || name[0] == '_' || name[0] == '.')
        continue;
      objects.insert (name);
    }
  const std::set<std::string> expected = {
    "tessa_run",
    // Built once on first use, const afterwards.
    "(anonymous namespace)::register_table()::table",
    "(anonymous namespace)::tables()::t",
    "(anonymous namespace)::read_reloc_suffix_at(char**, char*, expressionS*)::by_first",
  };
  EXPECT_EQ (objects, expected);
}
}
