// The ".debug_info" of a relocatable object made by clang -g reads through a
// throw-away link (its string offsets and addresses are relocations until a
// link runs): every DIE sits at the offset llvm-dwarfdump gives and carries
// the name it shows, and the object is left without a link table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dwarf-test-support.h"
#include "dwarf2.h"
#include "regex-text.h"
#include "run.h"

namespace
{
using die_list = std::vector<std::pair<uint64_t, std::string>>;

// Offsets and names of the DIEs llvm-dwarfdump lists (NULL entries left
// out).
die_list
dumped_dies (const std::string &path)
{
  run_result r = run_program ("/usr/bin/llvm-dwarfdump", {"--debug-info", path});
  EXPECT_EQ (r.status, 0) << r.err;
  die_list dies;
  std::istringstream in (r.out);
  std::string line;
  const std::string tag = R"re(^0x([0-9a-f]+):\s+DW_TAG_)re";
  const std::string name = R"re(^\s+DW_AT_name\s+\("(.*)"\)$)re";
  regex_found m;
  while (std::getline (in, line))
    if (regex_find (line, tag, &m))
      dies.emplace_back (std::stoull (m[1], nullptr, 16), "");
    else if (regex_find (line, name, &m) && !dies.empty ())
      dies.back ().second = m[1];
  return dies;
}

// The same walk with the library's abbreviations and attribute reader.
die_list
read_dies (dwarf_file &f)
{
  die_list dies;
  const oxel_byte *base = f.stash ()->main_file.info_buffer;
  for (comp_unit *unit : f.units ())
    {
      // The unit's own DIE lies between its header and its first child.
      const oxel_byte *p = unit->info_ptr_unit + (unit->version >= 5 ? 12 : 11);
      const oxel_byte *end = unit->end_ptr;
      while (p < end)
        {
          const oxel_byte *die = p;
          uint64_t number = _oxel_read_leb128_bounded (unit->file, &p, false, end);
          if (number == 0)
            continue;
          oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (number, unit->abbrevs);
          EXPECT_NE (abbrev, nullptr) << number;
          if (abbrev == nullptr)
            return dies;
          std::string name;
          for (uint32_t i = 0; i < abbrev->attr_count; i++)
            {
              oxel_dwarf_attr attr;
              p = _oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[i], unit, p, end);
              EXPECT_NE (p, nullptr);
              if (p == nullptr)
                return dies;
              if (attr.attribute == DW_AT_name && _oxel_dwarf2_form_is_str (&attr) && attr.str != nullptr)
                name = attr.str;
            }
          dies.emplace_back ((uint64_t) (die - base), name);
        }
    }
  return dies;
}

TEST (relocated_debug_info, dies_match_the_llvm_listing)
{
  std::string path = dwarf_fixture ("units-a-be64-v5.o");
  captured_messages messages;
  dwarf_file f (path);
  ASSERT_NE (f.file, nullptr);
  // With the object's symbols the reader relocates what it reads.
  ASSERT_TRUE (oxel_link_load_symbol_table (f.file));
  ASSERT_TRUE (_oxel_dwarf2_prepare (f.file, nullptr, oxel_dwarf_section_names, f.file->output_symbols, &f.state,
                                     false));
  die_list ours = read_dies (f);
  die_list theirs = dumped_dies (path);
  ASSERT_FALSE (theirs.empty ());
  EXPECT_EQ (ours, theirs);
  // The names came through relocated string offsets.
  EXPECT_EQ (ours.front ().second, "units-a.c");
  EXPECT_FALSE (f.file->link_output);
  EXPECT_EQ (f.file->link_next, nullptr);
  EXPECT_TRUE (messages.lines ().empty ());
}
}
