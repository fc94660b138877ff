// The DWARF reading layer: units of linked clang output for DWARF 2 to 5 in
// both byte orders and both classes (names, directories, ranges and every
// DIE's attributes decoded to the symbol table's values), and hand-made
// units (the damaged ones are in dwarf_damaged_units_test.cc).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dwarf-hand-made.h"
#include "dwarf-test-support.h"
#include "dwarf2.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
using namespace dwarf_hand_made;

// ---------------------------------------------------------------------------
// Real units.

struct real_case
{
  // Fixture name, handed to dwarf_fixture; with its dashes turned into underscores it also names
  // the test instance.
  const char *file;
  int version;
  int address_size;
  uint64_t add_twice;           // symbol addresses and sizes from the fixture's listing
  uint64_t add_twice_size;
  uint64_t scale;
  uint64_t scale_size;
  uint64_t counter;
};

// What a walk over all DIEs of a unit finds.
struct unit_walk
{
  // Names in the order of their DIEs. The test compares the whole vector, so a function that is
  // missing, added or out of order fails it.
  std::vector<std::string> functions;
  // Filled only for variables with a nonzero address. A lookup with [] of a name that was not
  // found gives 0, which then differs from the expected symbol address.
  std::map<std::string, uint64_t> variable_addresses;
};

// Walks every DIE of UNIT with the library's abbreviations and attribute
// reader; a misread form derails the walk.
unit_walk
walk (comp_unit *unit)
{
  unit_walk seen;
  // Starts below the unit's own DIE, so the unit's name and attributes do not enter the result.
  // The walk is flat: it reads the DIEs one after another as they are stored and keeps no count of
  // the nesting.
  const oxel_byte *p = unit->first_child_die_ptr;
  const oxel_byte *end = unit->end_ptr;
  while (p < end)
    {
      // The number is a LEB128 of variable length, and the call moves p past it. A 0 closes a list
      // of siblings and has no attributes, so the loop goes straight on to the next number.
      uint64_t number = _oxel_read_leb128_bounded (unit->file, &p, false, end);
      if (number == 0)
        continue;
      // Without the abbreviation the length of the DIE is unknown and the next one cannot be
      // found. The walk therefore records a failure and ends with what it has seen so far.
      oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (number, unit->abbrevs);
      EXPECT_NE (abbrev, nullptr) << number;
      if (abbrev == nullptr)
        break;
      const char *name = nullptr;
      uint64_t address = 0;
      for (uint32_t i = 0; i < abbrev->attr_count; i++)
        {
          oxel_dwarf_attr attr;
          // The position returned is where the next attribute starts, so the attributes have to be
          // read in the order of the abbreviation and none may be left out, even those the walk
          // has no use for. A null return means there is no position to go on from.
          p = _oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[i], unit, p, end);
          EXPECT_NE (p, nullptr);
          if (p == nullptr)
            return seen;
          // The form is checked before attr.str is used, as a name in a form that is not a string
          // leaves no text there to read.
          if (attr.attribute == DW_AT_name && _oxel_dwarf2_form_is_str (&attr))
            name = attr.str;
          // Takes an expression that is exactly one DW_OP_addr and its operand: 9 bytes with
          // 8-byte addresses, 5 with 4-byte ones. Longer expressions, such as an address with
          // further operations, are passed over because the address alone would not be the
          // variable's location.
          if (attr.attribute == DW_AT_location && attr.blk != nullptr && attr.blk->size == unit->addr_size + 1u
              && attr.blk->data[0] == DW_OP_addr)
            {
              const oxel_byte *q = attr.blk->data + 1;
              address = read_address (unit, &q, attr.blk->data + attr.blk->size);
            }
          // Version 5 names the address by its index in ".debug_addr"
          // (DW_OP_addrx).
          if (attr.attribute == DW_AT_location && attr.blk != nullptr && attr.blk->size >= 2
              && attr.blk->data[0] == 0xa1)
            {
              // Skips the opcode byte. At least 2 bytes were asked for above, so there is one byte
              // or more of the LEB128 index, and its reading is bounded by the end of the block.
              const oxel_byte *q = attr.blk->data + 1;
              uint64_t index = _oxel_read_leb128_bounded (unit->file, &q, false, attr.blk->data + attr.blk->size);
              address = _oxel_dwarf2_indexed_address (index, unit);
            }
        }
      if (name != nullptr && abbrev->tag == DW_TAG_subprogram)
        seen.functions.push_back (name);
      // An address of 0 means that neither kind of location was met, as with a local variable kept
      // on the stack, so such a variable is left out of the map.
      if (name != nullptr && abbrev->tag == DW_TAG_variable && address != 0)
        seen.variable_addresses[name] = address;
    }
  return seen;
}

class dwarf_real_units : public ::testing::TestWithParam<real_case>
{
};

TEST_P (dwarf_real_units, units_match_the_symbol_table)
{
  const real_case &c = GetParam ();
  // Set up before the file is opened, so that the check for no messages at the end covers opening,
  // preparing and reading alike.
  captured_messages messages;
  dwarf_file f (dwarf_fixture (c.file));
  ASSERT_NE (f.file, nullptr);
  ASSERT_TRUE (f.prepare ());
  std::vector<comp_unit *> units = f.units ();
  ASSERT_EQ (units.size (), 2u);
  // units holds the order of the section. The stash's list starts at the unit read last, and
  // prev_unit leads from a unit to the one read after it: from units[0] to units[1] here.
  EXPECT_EQ (f.stash ()->main_file.all_units, units[1]);
  EXPECT_EQ (f.stash ()->main_file.oldest_unit, units[0]);
  EXPECT_EQ (units[0]->prev_unit, units[1]);

  // What the symbol table says about the two units. units-a.c has two subprogram DIEs, yet its
  // range has to be that of add_twice alone; the functions are listed in DIE order.
  struct expected
  {
    const char *name;
    uint64_t low;
    uint64_t size;
    std::vector<std::string> functions;
  } want[] = { { "units-a.c", c.add_twice, c.add_twice_size, { "twice", "add_twice" } },
               { "units-b.c", c.scale, c.scale_size, { "scale" } } };
  for (int i = 0; i < 2; i++)
    {
      comp_unit *u = units[i];
      SCOPED_TRACE (want[i].name);
      EXPECT_FALSE (u->error);
      EXPECT_EQ (u->version, c.version);
      EXPECT_EQ (u->addr_size, c.address_size);
      // Offsets take 4 bytes in the 64-bit fixtures too: the size of offsets follows the DWARF
      // format of the unit and not the ELF class, which shows in addr_size.
      EXPECT_EQ (u->offset_size, 4);
      ASSERT_NE (u->name, nullptr);
      EXPECT_STREQ (u->name, want[i].name);
      ASSERT_NE (u->comp_dir, nullptr);
      EXPECT_STREQ (u->comp_dir, "/src");
      EXPECT_EQ (u->lang, (int) DW_LANG_C99);
      EXPECT_TRUE (u->has_line_program);
      EXPECT_EQ (u->ranges.low, want[i].low);
      // The upper end is exclusive. In the big-endian 64-bit fixtures the first unit ends at
      // 0x10010214 + 0x30 = 0x10010244, which is where scale and the second unit begin.
      EXPECT_EQ (u->ranges.high, want[i].low + want[i].size);
      EXPECT_EQ (u->ranges.next, nullptr);
      EXPECT_EQ (u->base_address, want[i].low);
      // Goes the way back: the distance of the unit's header from the start of the info buffer has
      // to lead to the same comp_unit object, not to an equal copy.
      EXPECT_EQ (_oxel_dwarf2_unit_at_offset (&f.stash ()->main_file,
                                              (uint64_t) (u->info_ptr_unit - f.stash ()->main_file.info_buffer)),
                 u);
      unit_walk seen = walk (u);
      EXPECT_EQ (seen.functions, want[i].functions);
      if (i == 0)
        {
          // Only units-a.c is checked for the variable. For versions 2 to 4 the walk takes the
          // address from DW_OP_addr, for version 5 through the index into ".debug_addr".
          EXPECT_EQ (seen.variable_addresses["counter"], c.counter);
        }
    }
  // No unit has been left without ranges, and the trie finds both.
  EXPECT_EQ (f.stash ()->main_file.units_without_ranges, nullptr);
  EXPECT_TRUE (messages.lines ().empty ());
}

// Addresses and sizes differ between byte orders and classes but not between DWARF versions of one
// target, since the version changes the debugging sections and not the code. A rebuilt fixture
// needs its row checked against the new listing.
INSTANTIATE_TEST_SUITE_P (
  clang, dwarf_real_units,
  ::testing::Values (real_case { "units-be64-v2", 2, 8, 0x10010214, 0x30, 0x10010244, 0x4c, 0x100302a0 },
                     real_case { "units-be64-v3", 3, 8, 0x10010214, 0x30, 0x10010244, 0x4c, 0x100302a0 },
                     real_case { "units-be64-v4", 4, 8, 0x10010214, 0x30, 0x10010244, 0x4c, 0x100302a0 },
                     real_case { "units-be64-v5", 5, 8, 0x10010214, 0x30, 0x10010244, 0x4c, 0x100302a0 },
                     real_case { "units-le64-v4", 4, 8, 0x10010220, 0x30, 0x10010260, 0x6c, 0x100302e0 },
                     real_case { "units-le64-v5", 5, 8, 0x10010220, 0x30, 0x10010260, 0x6c, 0x100302e0 },
                     real_case { "units-be32-v4", 4, 4, 0x10010114, 0x18, 0x1001012c, 0x34, 0x10020160 },
                     real_case { "units-be32-v5", 5, 4, 0x10010114, 0x18, 0x1001012c, 0x34, 0x10020160 }),
  [] (const ::testing::TestParamInfo<real_case> &info) {
    // GoogleTest takes only letters, digits and underscores in the name of a parameterized test,
    // so "units-be64-v2" becomes "units_be64_v2". The names must also differ from one another,
    // which the file names do.
    std::string name = info.param.file;
    for (char &ch : name)
      if (ch == '-')
        ch = '_';
    return name;
  });

TEST (dwarf_state, is_reused_while_sections_stay_put_and_rebuilt_when_they_move)
{
  dwarf_file f (dwarf_fixture ("units-be64-v4"));
  ASSERT_NE (f.file, nullptr);
  ASSERT_TRUE (f.prepare ());
  void *first = f.state;
  // Reads one unit, so that the state holds something whose survival can be checked. The second
  // prepare must then give the same state pointer and still have that unit in its list.
  ASSERT_NE (stash_comp_unit (f.stash (), &f.stash ()->main_file), nullptr);
  ASSERT_TRUE (f.prepare ());
  EXPECT_EQ (f.state, first);
  EXPECT_NE (f.stash ()->main_file.all_units, nullptr);

  // A linker moving a section between queries invalidates what was read.
  f.file->sections->vma += 0x1000;
  ASSERT_TRUE (f.prepare ());
  // Preparing again does not read units by itself: the list is empty after the move, and the call
  // of units () below fills it anew with both.
  EXPECT_EQ (f.stash ()->main_file.all_units, nullptr);
  EXPECT_EQ (f.units ().size (), 2u);
  // Puts the first section back, so that the state built after the release starts from the
  // addresses the file came with.
  f.file->sections->vma -= 0x1000;

  // Released, the state is gone from the caller's pointer and is built anew.
  _oxel_dwarf2_release (f.file, &f.state);
  EXPECT_EQ (f.state, nullptr);
  ASSERT_TRUE (f.prepare ());
  EXPECT_EQ (f.units ().size (), 2u);
}

TEST (dwarf_state, a_file_without_dwarf_or_debug_link_is_refused)
{
  std::string path = temp_path ("dwarf-none");
  write_object (path, { { ".text", "abcd", CONTENTS | ALLOC | CODE } });
  dwarf_file g (path);
  ASSERT_NE (g.file, nullptr);
  EXPECT_FALSE (g.prepare ());
  // Asked a second time because the first refusal may leave a state behind; finding one must not
  // turn the answer into a success.
  EXPECT_FALSE (g.prepare ());
  unlink (path.c_str ());
}

TEST (dwarf_units, an_unterminated_string_at_the_end_is_no_name)
{
  // The unit's last bytes are a string without its NUL.
  hand_made h ("dwarf-open-string", { { ".debug_info", unit (4, byte_string ({ 1 }) + "abc") },
                                      { ".debug_abbrev", name_abbrev } });
  // The unit itself is kept. Only its name is missing, and no message is given for it.
  ASSERT_EQ (h.read.size (), 1u);
  EXPECT_EQ (h.read[0]->name, nullptr);
  EXPECT_TRUE (h.messages.lines ().empty ());
}

TEST (dwarf_units, string_index_before_its_base_uses_the_given_index)
{
  // DW_AT_name as strx1 index 1 comes before DW_AT_str_offsets_base = 8.
  std::string strings = cstr ("zero.c") + cstr ("one.c");
  // The table's header is a length of 12 (2 + 2 + 4 + 4), the version and 2 bytes of padding, 8
  // bytes in all with the length field. Entry 1 is therefore at 8 + 1 * 4 = 12 and holds 7, the
  // offset of "one.c" after the 7 bytes of "zero.c" and its NUL.
  std::string offsets = be (12, 4) + be (5, 2) + be (0, 2) + be (0, 4) + be (7, 4);
  hand_made h ("dwarf-strx", { { ".debug_info", unit (5, byte_string ({ 1, 1 }) + be (8, 4)) },
                               { ".debug_abbrev", abbrev_unit ({ 0x03, 0x25, 0x72, 0x17 }) },
                               { ".debug_str", strings },
                               { ".debug_str_offsets", offsets } });
  ASSERT_EQ (h.read.size (), 1u);
  ASSERT_NE (h.read[0]->name, nullptr);
  // Resolving the index at once, with a base of 0, would read the table at 1 * 4 = 4, inside the
  // header. The right text shows that the lookup waited until the base was known.
  EXPECT_STREQ (h.read[0]->name, "one.c");
  EXPECT_EQ (h.read[0]->dwarf_str_offset, 8u);
  EXPECT_TRUE (h.messages.lines ().empty ());
}

TEST (dwarf_units, string_index_outside_its_table_is_no_name)
{
  // A table with a single entry, 12 bytes long. Index 0x72 would be at 8 + 114 * 4 = 464, far past
  // its end, so the unit is kept without a name.
  std::string offsets = be (8, 4) + be (5, 2) + be (0, 2) + be (0, 4);
  hand_made h ("dwarf-strx-out", { { ".debug_info", unit (5, byte_string ({ 1, 0x72 }) + be (8, 4)) },
                                   { ".debug_abbrev", abbrev_unit ({ 0x03, 0x25, 0x72, 0x17 }) },
                                   { ".debug_str", cstr ("x.c") },
                                   { ".debug_str_offsets", offsets } });
  ASSERT_EQ (h.read.size (), 1u);
  EXPECT_EQ (h.read[0]->name, nullptr);
}

TEST (dwarf_units, host_prefix_of_the_compilation_directory_is_dropped)
{
  hand_made h ("dwarf-comp-dir", { { ".debug_info", unit (4, byte_string ({ 1 }) + cstr ("host.:/home/src")) },
                                   { ".debug_abbrev", abbrev_unit ({ 0x1b, 0x08 }) } });
  ASSERT_EQ (h.read.size (), 1u);
  ASSERT_NE (h.read[0]->comp_dir, nullptr);
  // The part up to and including the colon, "host.:", is cut off and the path starts at its slash.
  EXPECT_STREQ (h.read[0]->comp_dir, "/home/src");
}

TEST (dwarf_units, compilation_directory_with_a_number_is_reported)
{
  // The attribute has form data1 with value 5. Such a number must not be taken for a pointer to
  // text: the unit is still read, its directory stays null and exactly one message is given.
  hand_made h ("dwarf-comp-dir-num", { { ".debug_info", unit (4, byte_string ({ 1, 5 })) },
                                       { ".debug_abbrev", abbrev_unit ({ 0x1b, 0x0b }) } });
  ASSERT_EQ (h.read.size (), 1u);
  EXPECT_EQ (h.read[0]->comp_dir, nullptr);
  EXPECT_EQ (h.messages.lines (),
             std::vector<std::string> { "DWARF error: DW_AT_comp_dir attribute encountered with a non-string form" });
}

TEST (dwarf_units, low_and_high_addresses_give_the_unit_range)
{
  // low_pc as an address, high_pc once relative (data4) and once absolute.
  std::string relative = unit (4, byte_string ({ 1 }) + be (0x1000, 8) + be (0x20, 4));
  std::string absolute = unit (4, byte_string ({ 2 }) + be (0x2000, 8) + be (0x2010, 8));
  // Both units use the one list at offset 0 and choose their entry by number. The entries differ
  // in the form of DW_AT_high_pc, data4 (0x06) against addr (0x01), and the extra 0 after the
  // second closes the list.
  std::string abbrevs = byte_string ({ 1, 0x11, 0, 0x11, 0x01, 0x12, 0x06, 0, 0 })
                        + byte_string ({ 2, 0x11, 0, 0x11, 0x01, 0x12, 0x01, 0, 0, 0 });
  hand_made h ("dwarf-pc", { { ".debug_info", relative + absolute }, { ".debug_abbrev", abbrevs } });
  ASSERT_EQ (h.read.size (), 2u);
  EXPECT_EQ (h.read[0]->ranges.low, 0x1000u);
  EXPECT_EQ (h.read[0]->ranges.high, 0x1020u);
  EXPECT_EQ (h.read[0]->base_address, 0x1000u);
  EXPECT_EQ (h.read[1]->ranges.low, 0x2000u);
  EXPECT_EQ (h.read[1]->ranges.high, 0x2010u);
}

TEST (dwarf_units, range_lists_of_both_layouts)
{
  // Version 4: base 0x100, [0x10, 0x20) and a base selection to 0x5000,
  // then [0, 8). Version 5: base address, offset pair, start-length.
  std::string ranges = be (0x10, 8) + be (0x20, 8) + be (~0ull, 8) + be (0x5000, 8) + be (0, 8) + be (8, 8)
                       + be (0, 8) + be (0, 8);
  // The base 0x7000 applies to the offset pair, giving [0x7004, 0x7008). The start-length entry
  // carries its own address and ignores the base: 0x9000 + 0x10 = 0x9010.
  std::string rnglists = byte_string ({ DW_RLE_base_address }) + be (0x7000, 8) + byte_string ({ DW_RLE_offset_pair, 4, 8 })
                         + byte_string ({ DW_RLE_start_length }) + be (0x9000, 8) + byte_string ({ 0x10, DW_RLE_end_of_list });
  // The unit's low address is the base of the version 4 list until an entry selects another: 0x10
  // and 0x20 become 0x110 and 0x120, while the pair after the selection of 0x5000 becomes [0x5000,
  // 0x5008).
  std::string v4 = unit (4, byte_string ({ 1 }) + be (0x100, 8) + be (0, 4));
  std::string v5 = unit (5, byte_string ({ 1 }) + be (0x100, 8) + be (0, 4));
  // One abbreviation serves both units. The same DW_AT_ranges of 0 leads the version 4 unit to
  // ".debug_ranges" and the version 5 unit to ".debug_rnglists", so mixing up the two sections or
  // their layouts shows in the spans.
  hand_made h ("dwarf-ranges", { { ".debug_info", v4 + v5 },
                                 { ".debug_abbrev", abbrev_unit ({ 0x11, 0x01, 0x55, 0x17 }) },
                                 { ".debug_ranges", ranges },
                                 { ".debug_rnglists", rnglists } });
  ASSERT_EQ (h.read.size (), 2u);
  auto spans = [] (comp_unit *u) {
    std::vector<std::pair<uint64_t, uint64_t>> all;
    // The first range is stored in the unit itself and only the further ones are linked behind it.
    // A unit without ranges would thus give one span of zeros and not an empty vector.
    for (oxel_address_range *r = &u->ranges; r != nullptr; r = r->next)
      all.push_back ({ r->low, r->high });
    return all;
  };
  using spans_t = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ (spans (h.read[0]), (spans_t { { 0x110, 0x120 }, { 0x5000, 0x5008 } }));
  EXPECT_EQ (spans (h.read[1]), (spans_t { { 0x7004, 0x7008 }, { 0x9000, 0x9010 } }));
}

TEST (dwarf_units, an_unterminated_range_list_fails_the_unit)
{
  // One valid pair and then the end of the section, without the pair of zeros that closes a list.
  // The pair already read does not save the unit: none is returned.
  std::string ranges = be (0x10, 8) + be (0x20, 8);
  hand_made h ("dwarf-ranges-open", { { ".debug_info", unit (4, byte_string ({ 1 }) + be (0, 4)) },
                                      { ".debug_abbrev", abbrev_unit ({ 0x55, 0x17 }) },
                                      { ".debug_ranges", ranges } });
  EXPECT_TRUE (h.read.empty ());
}

// ---------------------------------------------------------------------------
// Abbreviations and attribute values over buffers.

TEST (dwarf_abbrevs, an_unterminated_list_stops_at_a_repeated_number)
{
  // List at 0: abbreviations 1 and 2 without the closing 0, running into
  // the list at offset 9 that starts again with 1.
  std::string abbrevs = byte_string ({ 1, 0x11, 0, 0x03, 0x08, 0, 0 }) + byte_string ({ 2, 0x2e, 0, 0, 0 })
                        + byte_string ({ 1, 0x34, 0, 0x03, 0x08, 0, 0, 0 });
  // The unit uses abbreviation 1, so its name is read with the first meaning of that number. The 7
  // bytes of entry 1 and the 5 of entry 2 come before the number is repeated.
  hand_made h ("dwarf-abbrev-run", { { ".debug_info", unit (4, byte_string ({ 1 }) + cstr ("a.c")) },
                                     { ".debug_abbrev", abbrevs } });
  ASSERT_EQ (h.read.size (), 1u);
  oxel_dwarf_abbrev **table = h.read[0]->abbrevs;
  ASSERT_NE (_oxel_dwarf2_lookup_abbrev (1, table), nullptr);
  // Tag 0x11 is that of the first entry. Had the reading gone on, the later entry 1 with tag 0x34
  // would be in the same table and could hide it.
  EXPECT_EQ (_oxel_dwarf2_lookup_abbrev (1, table)->tag, 0x11u);
  ASSERT_NE (_oxel_dwarf2_lookup_abbrev (2, table), nullptr);
  EXPECT_EQ (_oxel_dwarf2_lookup_abbrev (2, table)->tag, 0x2eu);
  // The table is cached by its offset.
  EXPECT_EQ (_oxel_dwarf2_read_abbrevs (&h.opened->stash ()->main_file, 0, h.opened->stash ()), table);
}

TEST (dwarf_abbrevs, implicit_constants_arrive_as_signed_data)
{
  // DW_AT_language as DW_FORM_implicit_const -3 (0x7d).
  hand_made h ("dwarf-implicit", { { ".debug_info", unit (5, byte_string ({ 1 })) },
                                   { ".debug_abbrev", abbrev_unit ({ 0x13, 0x21, 0x7d }) } });
  ASSERT_EQ (h.read.size (), 1u);
  oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (1, h.read[0]->abbrevs);
  ASSERT_NE (abbrev, nullptr);
  ASSERT_EQ (abbrev->attr_count, 1u);
  EXPECT_EQ (abbrev->attrs[0].implicit_const, -3);
  oxel_dwarf_attr attr;
  const oxel_byte *none = reinterpret_cast<const oxel_byte *> ("");
  // Start and end are the same, so there is no byte to read. The call must still succeed and
  // return the position unchanged, unlike a form that finds its data cut short.
  EXPECT_EQ (_oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[0], h.read[0], none, none), none);
  // The form is rewritten to sdata, so that code looking at the attribute can treat it as a signed
  // constant and need not know where the value was stored.
  EXPECT_EQ (attr.form, DW_FORM_sdata);
  EXPECT_EQ ((int64_t) attr.val, -3);
  EXPECT_EQ (h.read[0]->lang, -3);
}

struct form_case
{
  const char *label;
  uint32_t form;
  // The bytes of the value, in big-endian order to suit the unit the test reads them with.
  std::string data;
  // Expected attr.val; the rows with a block have 0 here and are checked through block_size.
  uint64_t value;
  // Distance from the start to the position returned. For data cut short it is the whole length of
  // the data.
  size_t consumed;
  int block_size;               // -1: no block expected
};

class dwarf_forms : public ::testing::TestWithParam<form_case>
{
};

TEST_P (dwarf_forms, read_their_bytes_and_no_more)
{
  const form_case &c = GetParam ();
  dwarf_file f (dwarf_fixture ("units-be64-v4"));
  ASSERT_NE (f.file, nullptr);
  ASSERT_TRUE (f.prepare ());
  // A real unit supplies what the forms depend on: big-endian order, 8-byte addresses, 4-byte
  // offsets and version 4. The rows below are written for these, for instance ref_addr with 4
  // bytes, which version 2 would read as an address of 8.
  comp_unit *u = stash_comp_unit (f.stash (), &f.stash ()->main_file);
  ASSERT_NE (u, nullptr);
  // The data lies at the end of a heap block, so that any read past it is
  // seen by the address checker.
  std::vector<oxel_byte> heap (c.data.begin (), c.data.end ());
  const oxel_byte *start = heap.data ();
  const oxel_byte *end = start + heap.size ();
  oxel_dwarf_attr attr;
  const oxel_byte *after = _oxel_dwarf2_read_form_value (&attr, c.form, -1, u, start, end);
  // Holds for the damaged rows as well: data cut short gives a value of 0 or an empty block and a
  // position at the end, not a null pointer.
  ASSERT_NE (after, nullptr);
  EXPECT_EQ ((size_t) (after - start), c.consumed);
  EXPECT_EQ (attr.val, c.value);
  if (c.block_size < 0)
    EXPECT_EQ (attr.blk, nullptr);
  else
    {
      ASSERT_NE (attr.blk, nullptr);
      EXPECT_EQ (attr.blk->size, (uint32_t) c.block_size);
      // A block of size 0 must have no data pointer and any other block must have one, so the two
      // sides are compared as truth values.
      EXPECT_EQ (attr.blk->data == nullptr, c.block_size == 0);
    }
}

// Fixed-size values cut short give 0 and use up the rest, as data4_short does with 3 bytes. An
// unterminated LEB128 keeps the bits it has: 0x81 0x81 is 1 + (1 << 7) = 0x81. Twenty bytes of
// 0xff fill the 64 bits, and the surplus bytes are still consumed. A block longer than its data
// becomes empty and ends at the end: block2_too_long asks for 9 bytes, has 1 and consumes 2 + 1 =
// 3. flag_present has the value 1 without using a byte, and indirect_data2 spends 1 byte on the
// form and 2 on the value.
INSTANTIATE_TEST_SUITE_P (
  buffers, dwarf_forms,
  ::testing::Values (
    form_case { "data1", DW_FORM_data1, byte_string ({ 0x85 }), 0x85, 1, -1 },
    form_case { "data2", DW_FORM_data2, byte_string ({ 0x12, 0x34 }), 0x1234, 2, -1 },
    form_case { "data4_short", DW_FORM_data4, byte_string ({ 1, 2, 3 }), 0, 3, -1 },
    form_case { "data8", DW_FORM_data8, be (0x0102030405060708ull, 8), 0x0102030405060708ull, 8, -1 },
    form_case { "strx3", DW_FORM_strx3, byte_string ({ 1, 2, 3, 4 }), 0x010203, 3, -1 },
    form_case { "addrx3_short", DW_FORM_addrx3, byte_string ({ 1, 2 }), 0, 2, -1 },
    form_case { "sdata", DW_FORM_sdata, byte_string ({ 0x7f }), ~0ull, 1, -1 },
    form_case { "udata_unterminated", DW_FORM_udata, byte_string ({ 0x81, 0x81 }), 0x81, 2, -1 },
    form_case { "huge_udata", DW_FORM_udata, std::string (20, (char) 0xff), ~0ull, 20, -1 },
    form_case { "flag_present", DW_FORM_flag_present, byte_string ({ 9 }), 1, 0, -1 },
    form_case { "ref_addr_offset", DW_FORM_ref_addr, be (0x44, 4), 0x44, 4, -1 },
    form_case { "addr", DW_FORM_addr, be (0x10010214, 8), 0x10010214, 8, -1 },
    form_case { "block1", DW_FORM_block1, byte_string ({ 2, 7, 8, 9 }), 0, 3, 2 },
    form_case { "block2_too_long", DW_FORM_block2, byte_string ({ 0, 9, 1 }), 0, 3, 0 },
    form_case { "block4_short_length", DW_FORM_block4, byte_string ({ 0, 1 }), 0, 2, 0 },
    form_case { "exprloc", DW_FORM_exprloc, byte_string ({ 1, 0x9c }), 0, 2, 1 },
    form_case { "block_huge_length", DW_FORM_block, std::string (10, (char) 0xff) + "x", 0, 11, 0 },
    form_case { "data16", DW_FORM_data16, std::string (16, 'a'), 0, 16, 16 },
    form_case { "data16_short", DW_FORM_data16, std::string (15, 'a'), 0, 15, 0 },
    form_case { "indirect_data2", DW_FORM_indirect, byte_string ({ DW_FORM_data2, 0xab, 0xcd }), 0xabcd, 3, -1 },
    form_case { "strp_short", DW_FORM_strp, byte_string ({ 0, 0 }), 0, 2, -1 }),
  [] (const ::testing::TestParamInfo<form_case> &info) { return info.param.label; });

TEST (dwarf_forms_text, strings_stop_inside_their_buffer)
{
  dwarf_file f (dwarf_fixture ("units-be64-v4"));
  ASSERT_TRUE (f.prepare ());
  comp_unit *u = stash_comp_unit (f.stash (), &f.stash ()->main_file);
  ASSERT_NE (u, nullptr);
  // No NUL before the end: the position stops at the end, 3 bytes on, and there is no text.
  std::vector<oxel_byte> open_text = { 'a', 'b', 'c' };
  oxel_dwarf_attr attr;
  const oxel_byte *after = _oxel_dwarf2_read_form_value (&attr, DW_FORM_string, -1, u, open_text.data (),
                                                         open_text.data () + open_text.size ());
  EXPECT_EQ (after, open_text.data () + 3);
  EXPECT_EQ (attr.str, nullptr);

  // An empty string is also given as a null pointer, but just its NUL is consumed. The 'x' behind
  // it shows that the position does not run on to the end of the buffer.
  std::vector<oxel_byte> empty_text = { 0, 'x' };
  after = _oxel_dwarf2_read_form_value (&attr, DW_FORM_string, -1, u, empty_text.data (), empty_text.data () + 2);
  EXPECT_EQ (after, empty_text.data () + 1);
  EXPECT_EQ (attr.str, nullptr);

  // An offset beyond ".debug_str" is reported and gives no text.
  captured_messages messages;
  // Read in big-endian order this is 0x7f000000, the 2130706432 of the message. The 4 bytes are
  // consumed although the offset is of no use, so reading could go on with the next attribute.
  std::vector<oxel_byte> far = { 0x7f, 0, 0, 0 };
  after = _oxel_dwarf2_read_form_value (&attr, DW_FORM_strp, -1, u, far.data (), far.data () + 4);
  EXPECT_EQ (after, far.data () + 4);
  EXPECT_EQ (attr.str, nullptr);
  ASSERT_EQ (messages.lines ().size (), 1u);
  // rfind with position 0 tests for a prefix. The size that follows in the message depends on the
  // fixture and is left out.
  EXPECT_EQ (messages.lines ()[0].rfind ("DWARF error: offset (2130706432) greater than or equal to .debug_str size (",
                                         0),
             0u);
}

// ---------------------------------------------------------------------------
// Provisional addresses, form classes, languages, the trie.

TEST (dwarf_placement, sections_of_an_object_get_distinct_addresses_until_restored)
{
  std::string path = temp_path ("dwarf-place");
  write_object (path, { { ".text", std::string (10, 'x'), CONTENTS | ALLOC | CODE | LOAD, 2 },
                        { ".data", std::string (4, 'd'), CONTENTS | ALLOC | DATA | LOAD, 3 },
                        { ".debug_info", good_unit },
                        { ".debug_abbrev", name_abbrev } });
  {
    // The inner block closes the file before its path is removed.
    dwarf_file f (path);
    ASSERT_NE (f.file, nullptr);
    asection *text = oxel_lookup_section (f.file, ".text");
    asection *data = oxel_lookup_section (f.file, ".data");
    ASSERT_NE (text, nullptr);
    ASSERT_NE (data, nullptr);
    // In a relocatable object the sections start at 0 and so overlap. An address alone could not
    // tell ".text" from ".data" until they are placed.
    EXPECT_EQ (data->vma, 0u);
    ASSERT_TRUE (f.prepare (true));
    EXPECT_EQ (text->vma, 0u);
    // ".text" takes 10 bytes from 0, and the next start is rounded up to the alignment of ".data",
    // 2 to the power 3: 10 becomes 16.
    EXPECT_EQ (data->vma, 16u);
    EXPECT_EQ (f.stash ()->adjusted_count, 3);
    _oxel_dwarf2_restore_addresses (f.stash ());
    EXPECT_EQ (data->vma, 0u);
    // The next query finds the state valid and places the sections again.
    ASSERT_TRUE (f.prepare (true));
    EXPECT_EQ (data->vma, 16u);
    _oxel_dwarf2_restore_addresses (f.stash ());
    // The units can still be read after the addresses have been put back.
    EXPECT_EQ (f.units ().size (), 1u);
  }
  unlink (path.c_str ());
}

TEST (dwarf_info_sections, are_found_by_name_and_in_order)
{
  std::string path = temp_path ("dwarf-linkonce");
  write_object (path, { { ".gnu.linkonce.wi.one", good_unit },
                        { ".text", "abcd", CONTENTS | ALLOC | CODE },
                        { ".gnu.linkonce.wi.two", unit (4, byte_string ({ 1 }) + cstr ("b.c")) },
                        { ".debug_abbrev", name_abbrev } });
  {
    dwarf_file f (path);
    ASSERT_NE (f.file, nullptr);
    // A null previous section starts the search; passing the section found last continues it, and
    // null comes back when there are no more. The ".text" between the two must be stepped over.
    asection *first = _oxel_dwarf2_next_info_section (f.file, oxel_dwarf_section_names, nullptr);
    ASSERT_NE (first, nullptr);
    EXPECT_STREQ (first->name, ".gnu.linkonce.wi.one");
    asection *second = _oxel_dwarf2_next_info_section (f.file, oxel_dwarf_section_names, first);
    ASSERT_NE (second, nullptr);
    EXPECT_STREQ (second->name, ".gnu.linkonce.wi.two");
    EXPECT_EQ (_oxel_dwarf2_next_info_section (f.file, oxel_dwarf_section_names, second), nullptr);
    // Both are read as one buffer, one unit after the other.
    ASSERT_TRUE (f.prepare ());
    std::vector<comp_unit *> units = f.units ();
    ASSERT_EQ (units.size (), 2u);
    // The order of the units follows the order of the sections in the file, "a.c" from the first
    // and "b.c" from the second.
    EXPECT_STREQ (units[0]->name, "a.c");
    EXPECT_STREQ (units[1]->name, "b.c");
  }
  unlink (path.c_str ());
}

TEST (dwarf_languages, give_linkage_names_or_demangling_styles)
{
  // The result is 0 for C99 and likewise for 0x8765, so an unknown language code is no error. The
  // languages after these give a value with a single bit set.
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (DW_LANG_C99), 0);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x8765), 0);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (DW_LANG_C_plus_plus_14), 0x4000);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x000d), 0x8000);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x000b), 4);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x0013), 0x10000);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x9000), 0x20000);
  EXPECT_EQ (_oxel_dwarf2_language_demangle_style (0x0008), 0x100);
}

TEST (dwarf_trie, a_full_leaf_splits_or_grows)
{
  dwarf_file f (dwarf_fixture ("units-be64-v4"));
  ASSERT_NE (f.file, nullptr);
  // Bare units with nothing but their file set. The trie is given the ranges as arguments, and the
  // checks compare the addresses of these objects.
  comp_unit units[40] = {};
  for (comp_unit &u : units)
    u.file = f.file;

  // Seventeen units with small ranges in different 256-byte buckets: the
  // root leaf becomes an interior node.
  oxel_range_trie *root = _oxel_dwarf2_new_trie_leaf (f.file, OXEL_TRIE_LEAF_ROOM);
  for (int i = 0; i < 17; i++)
    {
      // The number i becomes the top byte of the address, and that byte chooses the child of the
      // root. The 17 ranges thus fall into children 0 to 16, one more range than a new leaf has
      // room for.
      oxel_vma low = (oxel_vma) i << 56;
      // The insertion may replace the node it is given, by an interior node or by a larger leaf.
      // The returned pointer has to take the place of the old one, here as in the loops below.
      root = _oxel_dwarf2_trie_insert (f.file, root, 0, 0, &units[i], low, low + 0x10);
      ASSERT_NE (root, nullptr);
    }
  // A room of 0 marks an interior node, and this is what tells the two kinds apart. The cast below
  // is valid only for a node so marked.
  EXPECT_EQ (root->room, 0u);
  auto *interior = reinterpret_cast<oxel_range_trie_interior *> (root);
  for (int i = 0; i < 17; i++)
    {
      ASSERT_NE (interior->children[i], nullptr) << i;
      auto *leaf = reinterpret_cast<oxel_range_trie_leaf *> (interior->children[i]);
      ASSERT_EQ (leaf->stored, 1u);
      EXPECT_EQ (leaf->entries[0].unit, &units[i]);
    }
  // Children are made when a range needs them; no range starts with byte 17, so this one stays
  // null.
  EXPECT_EQ (interior->children[17], nullptr);

  // Seventeen units that each cover the whole bucket of a second-level
  // leaf cannot be told apart by splitting: the leaf doubles instead.
  oxel_range_trie *wide = _oxel_dwarf2_new_trie_leaf (f.file, OXEL_TRIE_LEAF_ROOM);
  for (int i = 0; i < 17; i++)
    {
      // The node stands for the addresses whose top 8 bits are 1, from 1 << 56 up to 2 << 56. A
      // range from 0 to 3 << 56 covers it whole, so a split would put every unit into each child
      // again and make no room.
      wide = _oxel_dwarf2_trie_insert (f.file, wide, (oxel_vma) 1 << 56, 8, &units[20 + i], 0, (oxel_vma) 3 << 56);
      ASSERT_NE (wide, nullptr);
    }
  // 32 is twice the room of 16 that the leaf began with, and the 17 entries are all kept.
  EXPECT_EQ (wide->room, 32u);
  EXPECT_EQ (reinterpret_cast<oxel_range_trie_leaf *> (wide)->stored, 17u);

  // A range of the same unit touching one stored is merged into it.
  oxel_range_trie *merged = _oxel_dwarf2_new_trie_leaf (f.file, OXEL_TRIE_LEAF_ROOM);
  merged = _oxel_dwarf2_trie_insert (f.file, merged, 0, 0, &units[0], 0x100, 0x200);
  // The new range starts at 0x200, exactly where the stored one ends. With exclusive upper ends
  // nothing lies between them, so one entry from 0x100 to 0x280 takes both.
  merged = _oxel_dwarf2_trie_insert (f.file, merged, 0, 0, &units[0], 0x200, 0x280);
  auto *leaf = reinterpret_cast<oxel_range_trie_leaf *> (merged);
  ASSERT_EQ (leaf->stored, 1u);
  EXPECT_EQ (leaf->entries[0].low, 0x100u);
  EXPECT_EQ (leaf->entries[0].high, 0x280u);
}

TEST (dwarf_ranges, adding_extends_neighbours_and_ignores_empty_ones)
{
  dwarf_file f (dwarf_fixture ("units-be64-v4"));
  ASSERT_NE (f.file, nullptr);
  comp_unit u = {};
  u.file = f.file;
  oxel_address_range first = {};
  // An empty range counts as success but is not stored. The high end stays 0, which leaves this
  // first element free for the next range.
  ASSERT_TRUE (_oxel_dwarf2_add_range (&u, &first, nullptr, 5, 5));
  EXPECT_EQ (first.high, 0u);
  ASSERT_TRUE (_oxel_dwarf2_add_range (&u, &first, nullptr, 0x10, 0x20));
  // Starts where the stored range ends and moves its upper end to 0x30. The next call ends where
  // it starts and moves its lower end to 0x8.
  ASSERT_TRUE (_oxel_dwarf2_add_range (&u, &first, nullptr, 0x20, 0x30));
  ASSERT_TRUE (_oxel_dwarf2_add_range (&u, &first, nullptr, 0x8, 0x10));
  // Leaves a gap after 0x30, so it cannot be joined and gets an element of its own behind the
  // first.
  ASSERT_TRUE (_oxel_dwarf2_add_range (&u, &first, nullptr, 0x100, 0x110));
  EXPECT_EQ (first.low, 0x8u);
  EXPECT_EQ (first.high, 0x30u);
  ASSERT_NE (first.next, nullptr);
  EXPECT_EQ (first.next->low, 0x100u);
  EXPECT_EQ (first.next->high, 0x110u);
}
}

namespace
{
TEST (dwarf_relocatable, an_object_is_read_with_its_relocations_and_provisional_addresses)
{
  captured_messages messages;
  dwarf_file f (dwarf_fixture ("units-a-be64-v5.o"));
  ASSERT_NE (f.file, nullptr);
  // The symbols have to be loaded before the state is prepared: output_symbols is passed on below,
  // and relocations are resolved against symbols.
  ASSERT_TRUE (oxel_link_load_symbol_table (f.file));
  ASSERT_TRUE (_oxel_dwarf2_prepare (f.file, nullptr, oxel_dwarf_section_names, f.file->output_symbols, &f.state,
                                     true));
  asection *text = oxel_lookup_section (f.file, ".text");
  ASSERT_NE (text, nullptr);
  std::vector<comp_unit *> units = f.units ();
  ASSERT_EQ (units.size (), 1u);
  comp_unit *u = units[0];
  // The string offsets and addresses come from relocated sections.
  ASSERT_NE (u->name, nullptr);
  EXPECT_STREQ (u->name, "units-a.c");
  ASSERT_NE (u->comp_dir, nullptr);
  EXPECT_STREQ (u->comp_dir, "/src");
  // Compared with the section's present address and not with a constant, since that address is a
  // provisional one. The length of 0x30 is that of add_twice in the linked 64-bit files.
  EXPECT_EQ (u->ranges.low, text->vma);
  EXPECT_EQ (u->ranges.high, text->vma + 0x30);
  EXPECT_EQ (walk (u).functions, (std::vector<std::string> { "twice", "add_twice" }));
  // Changes the section addresses back, so the range checks against text->vma have to come before
  // it.
  _oxel_dwarf2_restore_addresses (f.stash ());
  EXPECT_TRUE (messages.lines ().empty ());
}
}

namespace
{
TEST (dwarf_separate, a_debug_link_leads_to_the_units_of_the_debug_file)
{
  // The process number keeps test runs at the same time out of each other's directory.
  std::string dir = "/tmp/dwarf-link-" + std::to_string (getpid ());
  ASSERT_EQ (system (("mkdir -p " + dir + " && cp " + dwarf_fixture ("units-be64-v4") + " " + dir + "/units.debug").c_str ()),
             0);
  std::string debug_path = dir + "/units.debug";
  std::string main_path = dir + "/main.o";
  {
    oxel *out = oxel_open_for_writing (main_path.c_str (), "elf64-powerpc-freebsd");
    ASSERT_NE (out, nullptr);
    ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
    // Adding makes the section and filling writes its contents, the name of the debug file and a
    // checksum over it. The copy made above must therefore exist by now and must not change
    // afterwards.
    asection *link = oxel_add_debuglink_section (out, debug_path.c_str ());
    ASSERT_NE (link, nullptr);
    ASSERT_TRUE (oxel_fill_debuglink_section (out, link, debug_path.c_str ()));
    // Closing completes the object on disk, so it has to happen before the file is opened for
    // reading below.
    ASSERT_TRUE (oxel_close_file (out));
  }
  {
    dwarf_file f (main_path);
    ASSERT_NE (f.file, nullptr);
    ASSERT_TRUE (f.prepare ());
    // The debug file was opened by the state and not by the caller, so the state has to close it
    // on release. main_file then refers to that second file, with symbols of its own.
    EXPECT_TRUE (f.stash ()->close_on_release);
    ASSERT_NE (f.stash ()->main_file.file, f.file);
    EXPECT_NE (f.stash ()->main_file.symbols, nullptr);
    std::vector<comp_unit *> units = f.units ();
    ASSERT_EQ (units.size (), 2u);
    EXPECT_STREQ (units[0]->name, "units-a.c");
  }
  // Comes after the block above, whose end lets go of the files in this directory.
  ASSERT_EQ (system (("rm -rf " + dir).c_str ()), 0);
}
}
