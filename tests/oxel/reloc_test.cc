// Relocation descriptions and generic relocation: overflow rules, field
// access, the three ways of applying a relocation, the generic relocated
// section contents with the link hooks it reports through, the default
// slots and the relocation-code names.
#include <bit>
#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "test-object.h"

namespace
{
// Builds a description from the fields the tests vary and leaves the rest neutral: no negation, no
// in-place addend, no special handler. pc_offset_included follows pc_relative, so a PC-relative
// description also subtracts the entry's own address. source_mask defaults to 0, meaning that
// whatever the field holds beforehand is not added to the value. Tests needing something else copy
// a description and change single members.
constexpr reloc_howto_type
howto (unsigned size, unsigned bits, unsigned shift, complain_overflow rule, bool pc_relative, uint64_t mask,
       const char *name, uint64_t source_mask = 0)
{
  return {.howto_type = 1,
          .field_size = size,
          .field_bits = bits,
          .right_shift = shift,
          .bit_position = 0,
          .overflow_rule = rule,
          .negate = 0,
          .pc_relative = pc_relative,
          .partial_in_place = 0,
          .pc_offset_included = pc_relative,
          .writes_addend = 0,
          .source_mask = source_mask,
          .destination_mask = mask,
          .special_handler = nullptr,
          .howto_name = name};
}

constexpr reloc_howto_type addr32 = howto (4, 32, 0, OVERFLOW_BITFIELD, false, 0xffffffff, "ADDR32");
constexpr reloc_howto_type addr16 = howto (2, 16, 0, OVERFLOW_SIGNED, false, 0xffff, "ADDR16");
// The mask 0x3fffffc leaves out the top six bits and the lowest two, so a branch word such as
// 0x48000001 keeps its opcode and its lowest bit whatever distance is written. The 26 signed bits
// reach from -0x2000000 to 0x1ffffff.
constexpr reloc_howto_type rel24 = howto (4, 26, 0, OVERFLOW_SIGNED, true, 0x3fffffc, "REL24");

// A relocatable object with .text at 0x1000 (output 0x10000000 + 0x100)
// and .data.
test_object
small_object ()
{
  // The order of the symbols matters: tests pick them by index, 0 for target up to 4 for fixed.
  // The contents are built with an explicit length because the bytes include NULs, which would
  // otherwise cut the string short. .text is 8 bytes long, the limit that the out-of-range cases
  // are measured against.
  return {
    .sections = {{".text", ALLOC | LOAD | CODE | CONTENTS, 0x1000, std::string ("\x48\x00\x00\x01\0\0\0\0", 8)},
                 {".data", ALLOC | LOAD | DATA | CONTENTS, 0x2000, std::string (16, '\0')}},
    .symbols = {{"target", ".text", 0x20, SYMBOL_GLOBAL},
                {"missing", "*UND*", 0, 0},
                {"weakling", "*UND*", 0, SYMBOL_WEAK},
                {"shared_pool", "*COM*", 64, SYMBOL_GLOBAL},
                {"fixed", "*ABS*", 0x4000, SYMBOL_GLOBAL}},
    .relocs = {},
  };
}

// Makes each section its own output section, so the vma set here serves as the output address.
// Afterwards target lies at 0x10000000 + 0x100 + 0x20 = 0x10000120, and the first byte of .text at
// 0x10000100. Tests that skip this call still see .text at 0x1000.
void
place_in_output (test_object_file &t)
{
  asection *text = t.section (".text");
  text->output_section = text;
  text->vma = 0x10000000;
  text->offset_in_output = 0x100;
  asection *data = t.section (".data");
  data->output_section = data;
  data->offset_in_output = 0;
}

// Takes the length explicitly, so that comparisons cover NUL bytes too.
std::string
bytes_of (const oxel_byte *p, size_t n)
{
  return std::string (reinterpret_cast<const char *> (p), n);
}
}

// ---------------------------------------------------------------------------
// Overflow rules.

TEST (oxel_reloc, overflow_rules_at_their_bounds)
{
  struct row
  {
    complain_overflow rule;
    unsigned bits, shift, address_bits;
    oxel_vma value;
    oxel_reloc_status_type expected;
  };
  // All ones, that is -1 in two's complement; minus - 0x1ffffff is then -0x2000000, the lowest
  // value a signed 26-bit field can hold.
  const oxel_vma minus = ~oxel_vma (0);
  // Most rules are tried on both sides of a limit. The bitfield rule takes a value whose bits
  // above the field are all clear or all set: 0xffffffffffff0000 passes, while 0xfffffffffffeffff
  // fails because bit 16 is clear and the bits above it are set. A field of zero bits accepts even
  // a huge value.
  const row rows[] = {
    {OVERFLOW_SIGNED, 16, 0, 64, 0x7fff, RELOC_OK},
    {OVERFLOW_SIGNED, 16, 0, 64, 0x8000, RELOC_OVERFLOW},
    {OVERFLOW_SIGNED, 16, 0, 64, 0xffffffffffff8000, RELOC_OK},
    {OVERFLOW_SIGNED, 16, 0, 64, 0xffffffffffff7fff, RELOC_OVERFLOW},
    {OVERFLOW_UNSIGNED, 16, 0, 64, 0xffff, RELOC_OK},
    {OVERFLOW_UNSIGNED, 16, 0, 64, 0x10000, RELOC_OVERFLOW},
    {OVERFLOW_UNSIGNED, 16, 0, 64, minus, RELOC_OVERFLOW},
    {OVERFLOW_BITFIELD, 16, 0, 64, 0xffff, RELOC_OK},
    {OVERFLOW_BITFIELD, 16, 0, 64, 0xffffffffffff8000, RELOC_OK},
    {OVERFLOW_BITFIELD, 16, 0, 64, 0x10000, RELOC_OVERFLOW},
    {OVERFLOW_BITFIELD, 16, 0, 64, 0xffffffffffff0000, RELOC_OK},
    {OVERFLOW_BITFIELD, 16, 0, 64, 0xfffffffffffeffff, RELOC_OVERFLOW},
    {OVERFLOW_NONE, 16, 0, 64, 0x123456789, RELOC_OK},
    {OVERFLOW_SIGNED, 0, 0, 64, minus << 40, RELOC_OK},
    // A high half: the field holds bits 16 to 31.
    {OVERFLOW_SIGNED, 16, 16, 64, 0x7fffffff, RELOC_OK},
    {OVERFLOW_SIGNED, 16, 16, 64, 0x80000000, RELOC_OVERFLOW},
    {OVERFLOW_SIGNED, 16, 16, 64, 0xffffffff80000000, RELOC_OK},
    // A 26-bit branch field.
    {OVERFLOW_SIGNED, 26, 0, 64, 0x1fffffc, RELOC_OK},
    {OVERFLOW_SIGNED, 26, 0, 64, 0x2000000, RELOC_OVERFLOW},
    {OVERFLOW_SIGNED, 26, 0, 64, minus - 0x1ffffff, RELOC_OK},
    {OVERFLOW_SIGNED, 26, 0, 64, minus - 0x2000000, RELOC_OVERFLOW},
    // With 32-bit addresses the bits above the address do not count.
    {OVERFLOW_SIGNED, 16, 0, 32, 0xffff8000, RELOC_OK},
    {OVERFLOW_SIGNED, 16, 0, 32, 0xffff7fff, RELOC_OVERFLOW},
    {OVERFLOW_UNSIGNED, 32, 0, 32, 0x1ffffffff, RELOC_OK},
    // Full-width fields never overflow.
    {OVERFLOW_SIGNED, 64, 0, 64, 0x8000000000000000, RELOC_OK},
    {OVERFLOW_UNSIGNED, 64, 0, 64, minus, RELOC_OK},
  };
  // std::hex comes last in the message, so only the value is printed in hexadecimal and the widths
  // stay decimal.
  for (const row &r : rows)
    EXPECT_EQ (oxel_check_overflow (r.rule, r.bits, r.shift, r.address_bits, r.value), r.expected)
      << "rule " << r.rule << " bits " << r.bits << " shift " << r.shift << " address bits " << r.address_bits
      << " value " << std::hex << r.value;
}

// The threadsafe style runs each death test in a freshly started copy of the test program instead
// of continuing in a bare fork, so the code before each EXPECT_DEATH is run again in the child.
TEST (oxel_reloc_death, impossible_rules_and_sizes_abort)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_DEATH (oxel_check_overflow (static_cast<complain_overflow> (4), 16, 0, 64, 0), "internal error, aborting");
  test_object_file t (small_object ());
  // Five is none of the field sizes the other tests use (0, 1, 2, 3, 4 and 8). The buffer has 8
  // bytes, so the abort has to come from the size itself and not from a field running past its
  // storage.
  reloc_howto_type five = addr32;
  five.field_size = 5;
  oxel_byte field[8] = {};
  EXPECT_DEATH (_oxel_relocate_contents (&five, t.file (), 0, field), "internal error, aborting");
}

// ---------------------------------------------------------------------------
// Fields: sizes, byte orders, masks and addends in place.

TEST (oxel_reloc, fields_of_every_size_in_both_byte_orders)
{
  struct row
  {
    unsigned size;
    const oxel_format_vector *vector;
    std::string expected;
  };
  // The value written is 0x0102030405060708, so each expected byte shows which part of the value
  // landed there. A narrow field keeps the low-order bytes: three bytes give 06 07 08 in
  // big-endian order and 08 07 06 in little-endian order. The trailing 0xaa bytes show that
  // nothing past the field was written.
  const row rows[] = {
    {1, &test_object_format::big, std::string ("\x08\xaa\xaa\xaa\xaa\xaa\xaa\xaa", 8)},
    {2, &test_object_format::big, std::string ("\x07\x08\xaa\xaa\xaa\xaa\xaa\xaa", 8)},
    {2, &test_object_format::little, std::string ("\x08\x07\xaa\xaa\xaa\xaa\xaa\xaa", 8)},
    {3, &test_object_format::big, std::string ("\x06\x07\x08\xaa\xaa\xaa\xaa\xaa", 8)},
    {3, &test_object_format::little, std::string ("\x08\x07\x06\xaa\xaa\xaa\xaa\xaa", 8)},
    {4, &test_object_format::big, std::string ("\x05\x06\x07\x08\xaa\xaa\xaa\xaa", 8)},
    {4, &test_object_format::little, std::string ("\x08\x07\x06\x05\xaa\xaa\xaa\xaa", 8)},
    {8, &test_object_format::big, std::string ("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    {8, &test_object_format::little, std::string ("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
  };
  for (const row &r : rows)
    {
      test_object_file t (small_object (), r.vector);
      // The overflow check is off because the value does not fit any field narrower than 8 bytes,
      // and the mask is all ones so that no bit of the field is protected.
      reloc_howto_type h = howto (r.size, r.size * 8, 0, OVERFLOW_NONE, false, ~uint64_t (0), "FIELD");
      oxel_byte field[8];
      memset (field, 0xaa, sizeof field);
      EXPECT_EQ (_oxel_relocate_contents (&h, t.file (), 0x0102030405060708, field), RELOC_OK);
      EXPECT_EQ (bytes_of (field, 8), r.expected) << "size " << r.size << " " << r.vector->name;
    }
  // A zero-sized field is never touched.
  test_object_file t (small_object ());
  oxel_byte field[4] = {1, 2, 3, 4};
  EXPECT_EQ (_oxel_relocate_contents (&oxel_none_howto, t.file (), 0x55, field), RELOC_OK);
  EXPECT_EQ (bytes_of (field, 4), std::string ("\x01\x02\x03\x04", 4));
}

// Each row follows one word through the merge: the bits under the source mask are added to the
// value, the sum is checked for overflow, and the result replaces only the bits under the
// destination mask. The word is stored and read back big-endian, so the test relies on
// test_object_file defaulting to that byte order.
TEST (oxel_reloc, contents_merge_through_masks_and_check_the_sum)
{
  test_object_file t (small_object ());
  struct row
  {
    reloc_howto_type howto;
    uint32_t before;
    oxel_vma value;
    uint32_t after;
    oxel_reloc_status_type status;
  };
  // Negation happens before the merge: 5 becomes -5, whose low 16 bits are 0xfffb, and 0xabcd0000
  // turns into 0xabcdfffb.
  reloc_howto_type negated = howto (4, 16, 0, OVERFLOW_NONE, false, 0xffff, "NEG16");
  negated.negate = 1;
  // An 8-bit field in bits 8 to 15, with its addend in the same place. 0x10 moves up to 0x1000 and
  // meets the 0x0300 already there, giving 0x1300. With 0xff in the field, adding 1 makes 0x100,
  // which no longer fits, so the field wraps to 00 and the neighbouring bytes stay as they were.
  reloc_howto_type placed = howto (4, 8, 0, OVERFLOW_UNSIGNED, false, 0xff00, "BYTE1", 0xff00);
  placed.bit_position = 8;
  // In the signed rows with a source mask the old field is read as a signed number: 0x8000 is
  // -0x8000, so adding 1 stays in range, while adding -1 falls below the limit and wraps to
  // 0x7fff. The sum is checked, not just the incoming value: 0x1000 alone would fit in 16 bits,
  // but 0x7000 + 0x1000 = 0x8000 does not.
  const row rows[] = {
    // A branch keeps its opcode and link bit.
    {rel24, 0x48000001, 0x1fffffc, 0x49fffffd, RELOC_OK},
    // Out of reach: reported, and the field is still written.
    {rel24, 0x48000001, 0x2000000, 0x4a000001, RELOC_OVERFLOW},
    {howto (4, 16, 16, OVERFLOW_SIGNED, false, 0xffff, "HI16"), 0x3c600000, 0x12345678, 0x3c601234, RELOC_OK},
    // Addends in the field: the sum must fit as well.
    {howto (4, 16, 0, OVERFLOW_SIGNED, false, 0xffff, "S16", 0xffff), 0x7000, 0x0fff, 0x7fff, RELOC_OK},
    {howto (4, 16, 0, OVERFLOW_SIGNED, false, 0xffff, "S16", 0xffff), 0x7000, 0x1000, 0x8000, RELOC_OVERFLOW},
    {howto (4, 16, 0, OVERFLOW_SIGNED, false, 0xffff, "S16", 0xffff), 0x8000, 1, 0x8001, RELOC_OK},
    {howto (4, 16, 0, OVERFLOW_SIGNED, false, 0xffff, "S16", 0xffff), 0x8000, ~oxel_vma (0), 0x7fff,
     RELOC_OVERFLOW},
    {howto (4, 16, 0, OVERFLOW_UNSIGNED, false, 0xffff, "U16", 0xffff), 0xfff0, 0xf, 0xffff, RELOC_OK},
    {howto (4, 16, 0, OVERFLOW_UNSIGNED, false, 0xffff, "U16", 0xffff), 0xfff0, 0x10, 0x0000, RELOC_OVERFLOW},
    {negated, 0xabcd0000, 5, 0xabcdfffb, RELOC_OK},
    {placed, 0x11220344, 0x10, 0x11221344, RELOC_OK},
    {placed, 0x1122ff44, 0x01, 0x11220044, RELOC_OVERFLOW},
  };
  for (const row &r : rows)
    {
      oxel_byte field[4];
      oxel_store_be32 (r.before, field);
      EXPECT_EQ (_oxel_relocate_contents (&r.howto, t.file (), r.value, field), r.status)
        << r.howto.howto_name << " " << std::hex << r.before << " + " << r.value;
      EXPECT_EQ (oxel_load_be32 (field), r.after) << r.howto.howto_name << " " << std::hex << r.before;
    }
}

TEST (oxel_reloc, fields_must_lie_inside_the_section)
{
  test_object_file t (small_object ());
  asection *text = t.section (".text");
  // The field has to end no later than the section does: 4 + 4 = 8 is exactly the size of .text, 5
  // + 4 = 9 is one too many.
  EXPECT_TRUE (oxel_reloc_fits_in_section (&addr32, t.file (), text, 4));
  EXPECT_FALSE (oxel_reloc_fits_in_section (&addr32, t.file (), text, 5));
  // Adding the field size to this offset wraps round to 2, so a check that only compared the end
  // with the section size would accept it.
  EXPECT_FALSE (oxel_reloc_fits_in_section (&addr32, t.file (), text, ~oxel_size_type (0) - 1));
  // An empty field needs no room, so the offset just past the last byte is still accepted.
  EXPECT_TRUE (oxel_reloc_fits_in_section (&oxel_none_howto, t.file (), text, 8));
  // Before relaxation the section had another size, which a reader uses.
  text->prior_size = 16;
  // 12 + 4 = 16 reaches exactly to prior_size, although the current size is only 8.
  EXPECT_TRUE (oxel_reloc_fits_in_section (&addr32, t.file (), text, 12));
}

TEST (oxel_reloc, cleared_fields_keep_other_bits_and_debug_ranges_get_one)
{
  test_object_file t (small_object ());
  asection *text = t.section (".text");
  oxel_byte data[8];
  // Clearing removes only the bits under the destination mask: 0x4bfffffd loses its 0x3fffffc and
  // becomes 0x48000001.
  oxel_store_be32 (0x4bfffffd, data);
  EXPECT_EQ (_oxel_zero_reloc_field (&rel24, t.file (), text, data, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be32 (data), 0x48000001u);
  EXPECT_EQ (_oxel_zero_reloc_field (&rel24, t.file (), text, data, 6), RELOC_OUT_OF_RANGE);

  // Only the name and the size are filled in. The name is what makes the cleared value 1 instead
  // of 0: in DWARF a pair of zeros ends a range list, so zeroing a dropped entry would hide the
  // entries after it.
  asection ranges {};
  ranges.name = ".debug_ranges";
  ranges.size = 8;
  oxel_store_be32 (0xdeadbeef, data);
  EXPECT_EQ (_oxel_zero_reloc_field (&addr32, t.file (), &ranges, data, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be32 (data), 1u);
  oxel_store_be32 (0xdeadbeef, data + 4);
  // This mask does not cover bit 0, so the one goes into the lowest bit the mask does cover, which
  // is 4. Of 0xdeadbeef, 0xdc000003 lies outside the mask, and adding 4 gives 0xdc000007.
  EXPECT_EQ (_oxel_zero_reloc_field (&rel24, t.file (), &ranges, data, 4), RELOC_OK);
  EXPECT_EQ (oxel_load_be32 (data + 4), 0xdc000007u);
}

// ---------------------------------------------------------------------------
// Applying relocations.

TEST (oxel_reloc, final_link_relocation)
{
  // The value passed in is the symbol's final address; the function adds the addend and, for a
  // PC-relative description, subtracts the place. The first case gives 0x1fffff8 + 4 = 0x1fffffc,
  // the farthest forward multiple of four that still fits.
  test_object_file t (small_object ());
  place_in_output (t);
  asection *text = t.section (".text");
  oxel_byte contents[8];
  oxel_store_be32 (0x48000001, contents);
  // The place is 0x10000100: a target 0x2000000 bytes further is out of reach.
  EXPECT_EQ (_oxel_apply_final_reloc (&rel24, t.file (), text, contents, 0, 0x10000100 + 0x1fffff8, 4),
             RELOC_OK);
  EXPECT_EQ (oxel_load_be32 (contents), 0x49fffffdu);
  oxel_store_be32 (0x48000001, contents);
  EXPECT_EQ (_oxel_apply_final_reloc (&rel24, t.file (), text, contents, 0, 0x10000100 + 0x2000000, 0),
             RELOC_OVERFLOW);
  // An overflow does not hold back the write: the truncated distance is in the word, so a caller
  // has to look at the status and not at the contents.
  EXPECT_EQ (oxel_load_be32 (contents), 0x4a000001u);
  EXPECT_EQ (_oxel_apply_final_reloc (&addr32, t.file (), text, contents, 5, 0, 0), RELOC_OUT_OF_RANGE);
}

TEST (oxel_reloc, relocating_canonical_entries)
{
  test_object_file t (small_object ());
  place_in_output (t);
  asection *text = t.section (".text");
  asymbol **symbols = t.symbols ();
  oxel_byte data[8];

  // address is the entry's offset in .text, and symbol an index into the table from small_object.
  struct row
  {
    int symbol;
    oxel_vma address;
    oxel_vma addend;
    const reloc_howto_type *howto;
    oxel_reloc_status_type status;
    uint32_t word;              // the word at the entry's address afterwards
  };
  // The status and the word are separate results. The undefined symbol still gets its addend 0x10
  // written, as if its value were zero, and the overflowing 16-bit row still stores 0x8000. The
  // 0xaaaa in the ADDR16 rows is the half of the word that a two-byte field must not touch.
  // Without a howto nothing is written, and the status is the one used for undefined symbols.
  const row rows[] = {
    // S + A: 0x10000000 + 0x100 + 0x20 + 4.
    {0, 4, 4, &addr32, RELOC_OK, 0x10000124},
    // S + A - P, P = 0x10000100 + 0.
    {0, 0, 0, &rel24, RELOC_OK, 0x48000021},
    // An undefined symbol is reported; weak ones resolve to zero.
    {1, 4, 0x10, &addr32, RELOC_UNDEFINED, 0x10},
    {2, 4, 0x10, &addr32, RELOC_OK, 0x10},
    // A common symbol counts as zero.
    {3, 4, 8, &addr32, RELOC_OK, 8},
    {4, 4, 0x7fff - 0x4000, &addr16, RELOC_OK, 0x7fffaaaa},
    {4, 4, 0x8000 - 0x4000, &addr16, RELOC_OVERFLOW, 0x8000aaaa},
    // Past the end: nothing is computed or written.
    {0, 6, 0, &addr32, RELOC_OUT_OF_RANGE, 0xaaaaaaaa},
    {0, 4, 0, nullptr, RELOC_UNDEFINED, 0xaaaaaaaa},
  };
  for (const row &r : rows)
    {
      memset (data, 0, 4);
      oxel_store_be32 (0x48000001, data);
      memset (data + 4, 0xaa, 4);
      // The entry points at a slot of the symbol table, not at the symbol itself, hence the
      // address of the array element.
      arelent entry = {&symbols[r.symbol], r.address, r.addend, r.howto};
      char *message = nullptr;
      EXPECT_EQ (oxel_relocate_entry (t.file (), &entry, data, text, nullptr, &message), r.status)
        << "symbol " << r.symbol << " at " << r.address;
      // Rounds the address down to a multiple of four, so the row at address 6 looks at the word
      // at 4 and finds it untouched.
      EXPECT_EQ (oxel_load_be32 (data + (r.address & ~oxel_vma (3))), r.word) << "symbol " << r.symbol;
      // With no output file given, the entry keeps its address; only relocatable output moves it.
      EXPECT_EQ (entry.address, r.address);
    }
}

// Passing an output file instead of nullptr selects relocatable output. The entry is then
// rewritten for the output section: its address grows by 0x100, from 4 to 0x104, and its addend
// takes in the symbol's offset there, 0x100 + 0x20 + 4 = 0x124. The section's vma stays out of it,
// and the data is left alone unless the description keeps its addend in the field.
TEST (oxel_reloc, relocatable_output_moves_entries_and_carries_values)
{
  test_object_file t (small_object ());
  place_in_output (t);
  asection *text = t.section (".text");
  asymbol **symbols = t.symbols ();
  oxel_byte data[8] = {0x48, 0, 0, 1, 0, 0, 0, 0};

  arelent entry = {&symbols[0], 4, 4, &addr32};
  EXPECT_EQ (oxel_relocate_entry (t.file (), &entry, data, text, t.file (), nullptr), RELOC_OK);
  EXPECT_EQ (entry.address, 0x104u);
  EXPECT_EQ (entry.addend, 0x124u);        // the symbol's offset in the output plus the addend
  EXPECT_EQ (bytes_of (data, 8), std::string ("\x48\0\0\x01\0\0\0\0", 8));

  // The undefined symbol is no error here: the final link resolves it.
  arelent undefined = {&symbols[1], 4, 8, &addr32};
  EXPECT_EQ (oxel_relocate_entry (t.file (), &undefined, data, text, t.file (), nullptr), RELOC_OK);
  EXPECT_EQ (undefined.addend, 8u);

  // Against an absolute symbol only the address moves. The symbol's 0x4000 is not folded into the
  // addend, because the entry goes on referring to the symbol.
  arelent absolute = {&symbols[4], 0, 2, &addr32};
  EXPECT_EQ (oxel_relocate_entry (t.file (), &absolute, data, text, t.file (), nullptr), RELOC_OK);
  EXPECT_EQ (absolute.address, 0x100u);
  EXPECT_EQ (absolute.addend, 2u);

  // A field that holds its addend: the value, with the output address of
  // the symbol's section, goes into the field and the entry alike.
  reloc_howto_type in_place = addr32;
  // With partial_in_place set the vma does count: 0x10000000 + 0x100 + 0x20 + 4 = 0x10000124. The
  // field was zero beforehand, so the full source mask adds nothing further.
  in_place.partial_in_place = 1;
  in_place.source_mask = 0xffffffff;
  arelent partial = {&symbols[0], 4, 4, &in_place};
  EXPECT_EQ (oxel_relocate_entry (t.file (), &partial, data, text, t.file (), nullptr), RELOC_OK);
  EXPECT_EQ (partial.address, 0x104u);
  EXPECT_EQ (partial.addend, 0x10000124u);
  EXPECT_EQ (oxel_load_be32 (data + 4), 0x10000124u);
}

namespace
{
// Changes the entry and returns RELOC_CONTINUE, which tells oxel_relocate_entry to go on with its
// normal computation, now using the new addend.
oxel_reloc_status_type
add_eight (oxel *, arelent *entry, asymbol *, void *, asection *, oxel *, char **)
{
  entry->addend += 8;
  return RELOC_CONTINUE;
}

// Any status other than RELOC_CONTINUE is final, so returning RELOC_DANGEROUS ends the work on
// this entry. The message is a string literal cast to fit the parameter: receivers may read it but
// must neither change nor free it. The null check is needed because callers may pass no place for
// a message.
oxel_reloc_status_type
refuse (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **message)
{
  if (message != nullptr)
    *message = const_cast<char *> ("generic linker can't handle GOT16");
  return RELOC_DANGEROUS;
}
}

TEST (oxel_reloc, special_handlers_come_first)
{
  test_object_file t (small_object ());
  place_in_output (t);
  asection *text = t.section (".text");
  asymbol **symbols = t.symbols ();
  oxel_byte data[8] = {};

  reloc_howto_type adjusted = addr32;
  adjusted.special_handler = add_eight;
  arelent entry = {&symbols[0], 4, 0, &adjusted};
  EXPECT_EQ (oxel_relocate_entry (t.file (), &entry, data, text, nullptr, nullptr), RELOC_OK);
  // target at 0x10000120 plus the 8 that the handler put into the addend.
  EXPECT_EQ (oxel_load_be32 (data + 4), 0x10000128u);

  reloc_howto_type refused = addr32;
  refused.special_handler = refuse;
  arelent other = {&symbols[0], 4, 0, &refused};
  char *message = nullptr;
  // Clears the word written by the first half, so that the zero checked at the end proves that the
  // refused relocation wrote nothing.
  memset (data, 0, sizeof data);
  EXPECT_EQ (oxel_relocate_entry (t.file (), &other, data, text, nullptr, &message), RELOC_DANGEROUS);
  EXPECT_STREQ (message, "generic linker can't handle GOT16");
  EXPECT_EQ (oxel_load_be32 (data + 4), 0u);
}

// The argument after the buffer is the section offset of the buffer's first byte, so an entry at
// address 4 lands at frag[0]. place_in_output is not called here, and .text keeps its vma of
// 0x1000.
TEST (oxel_reloc, installing_while_assembling)
{
  test_object_file t (small_object ());
  asection *text = t.section (".text");       // vma 0x1000
  asymbol **symbols = t.symbols ();
  // The assembler's buffer holds the part of .text from offset 4.
  oxel_byte frag[4] = {0x11, 0x22, 0x33, 0x44};

  // RELA-style: the value goes into the addend only.
  arelent plain = {&symbols[0], 4, 4, &addr32};
  EXPECT_EQ (oxel_install_relocation (t.file (), &plain, frag, 4, text, nullptr), RELOC_OK);
  EXPECT_EQ (plain.addend, 0x24u);
  // The addend becomes the symbol's value less the section's vma, 0x20 - 0x1000, which wraps as an
  // unsigned number. Neither the vma of the symbol's section nor the entry's address takes part,
  // unlike in the in-place case below.
  arelent branch = {&symbols[0], 4, 0, &rel24};
  EXPECT_EQ (oxel_install_relocation (t.file (), &branch, frag, 4, text, nullptr), RELOC_OK);
  EXPECT_EQ (branch.addend, oxel_vma (0x20) - 0x1000);
  EXPECT_EQ (bytes_of (frag, 4), "\x11\x22\x33\x44");

  // REL-style: the field holds the value, the addend follows it.
  reloc_howto_type in_place = rel24;
  in_place.partial_in_place = 1;
  arelent partial = {&symbols[0], 4, 0, &in_place};
  oxel_store_be32 (0x48000001, frag);
  EXPECT_EQ (oxel_install_relocation (t.file (), &partial, frag, 4, text, nullptr), RELOC_OK);
  // symbol 0x20 + its section 0x1000 - section 0x1000 - address 4
  EXPECT_EQ (partial.addend, 0x1cu);
  // 0x1c placed between the opcode and the lowest bit of 0x48000001.
  EXPECT_EQ (oxel_load_be32 (frag), 0x4800001du);

  // Absolute symbols need nothing.
  arelent absolute = {&symbols[4], 4, 0, &in_place};
  EXPECT_EQ (oxel_install_relocation (t.file (), &absolute, frag, 4, text, nullptr), RELOC_OK);
  EXPECT_EQ (absolute.addend, 0u);
  EXPECT_EQ (oxel_load_be32 (frag), 0x4800001du);

  // A description that stores its addend as it stands.
  reloc_howto_type addend_only = addr32;
  addend_only.partial_in_place = 1;
  addend_only.writes_addend = 1;
  // Uses the same absolute symbol that left the field alone a moment ago. writes_addend takes
  // effect all the same and stores 0x55 without adding the symbol's 0x4000.
  arelent stored = {&symbols[4], 4, 0x55, &addend_only};
  oxel_store_be32 (0, frag);
  EXPECT_EQ (oxel_install_relocation (t.file (), &stored, frag, 4, text, nullptr), RELOC_OK);
  EXPECT_EQ (stored.addend, 0x55u);
  EXPECT_EQ (oxel_load_be32 (frag), 0x55u);

  reloc_howto_type narrow = addr16;
  narrow.partial_in_place = 1;
  // The symbol's 0x20 and the addend 0x8000 already make 0x8020, above the signed 16-bit limit of
  // 0x7fff.
  arelent far = {&symbols[0], 4, 0x8000, &narrow};
  EXPECT_EQ (oxel_install_relocation (t.file (), &far, frag, 4, text, nullptr), RELOC_OVERFLOW);
  // Address 8 is the end of .text, which leaves no room for a four-byte field.
  arelent past = {&symbols[0], 8, 0, &in_place};
  EXPECT_EQ (oxel_install_relocation (t.file (), &past, frag, 8, text, nullptr), RELOC_OUT_OF_RANGE);
}

// ---------------------------------------------------------------------------
// Generic relocated contents and the link hooks.

namespace
{
struct hook_log
{
  std::vector<std::string> events;
};
// Where the hooks write. They use it without a check, so it has to point at a live log before a
// link function runs, and it is reset to null once that log is done with. There is only one such
// pointer, so the log set last receives the events.
hook_log *log_now;

void
hook_overflow (oxel_link_info *, oxel_link_hash_entry *entry, const char *name, const char *reloc_name,
               oxel_vma addend, oxel *, asection *section, oxel_vma address)
{
  char text[200];
  snprintf (text, sizeof text, "overflow %s %s %s+%#lx in %s at %#lx", entry == nullptr ? "-" : "entry", name,
            reloc_name, (unsigned long) addend, section->name, (unsigned long) address);
  log_now->events.push_back (text);
}

void
hook_unresolved (oxel_link_info *, const char *name, oxel *, asection *section, oxel_vma address, bool error)
{
  char text[200];
  snprintf (text, sizeof text, "unresolved %s in %s at %#lx%s", name, section->name, (unsigned long) address,
            error ? " error" : "");
  log_now->events.push_back (text);
}

void
hook_risky (oxel_link_info *, const char *message, oxel *, asection *section, oxel_vma address)
{
  log_now->events.push_back (std::string ("risky ") + message + " in " + section->name + " at "
                             + std::to_string (address));
}

void
hook_error (oxel_link_info *, const char *format, ...)
{
  log_now->events.push_back (std::string ("error ") + format);
}

// Only the four hooks that the tests expect to be reached are set. A test that leads the code to
// another report needs a recording function for it here first.
const oxel_link_hooks recording_hooks = {
  .archive_member_wanted = nullptr,
  .multiple_definition = nullptr,
  .common_clash = nullptr,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = nullptr,
  .unresolved_reference = hook_unresolved,
  .reloc_overflow = hook_overflow,
  .risky_reloc = hook_risky,
  .reloc_to_dropped_symbol = nullptr,
  .traced_symbol = nullptr,
  .report_error = hook_error,
  .report_info = nullptr,
  .report_map = nullptr,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

// A named constant and not a temporary, because the relocation table below stores its address.
constexpr reloc_howto_type risky = [] {
  reloc_howto_type h = addr32;
  h.special_handler = refuse;
  h.howto_name = "GOT16";
  return h;
}();

// A relocatable object whose .data and .debug_ranges refer to code that
// the link kept, code it dropped, and symbols nobody defines.
test_object
linked_object ()
{
  // Each relocation names its section, the offset, the symbol's index, the addend and the
  // description. Each non-code section is filled with a byte of its own (0x11, 0x22, 0x33), so a
  // word that was never written can be told from one that was cleared. byte is given the value
  // 0x1000, which puts its address far out of reach of ADDR16.
  return {
    .sections = {{".text", ALLOC | LOAD | CODE | CONTENTS, 0, std::string (8, '\0')},
                 {".text.dropped", ALLOC | LOAD | CODE | CONTENTS, 0, std::string (8, '\0')},
                 {".data", ALLOC | LOAD | DATA | CONTENTS, 0, std::string (24, '\x11')},
                 {".debug_ranges", DEBUGGING | CONTENTS, 0, std::string (8, '\x22')},
                 {".debug_info", DEBUGGING | CONTENTS, 0, std::string (4, '\x33')}},
    .symbols = {{"kept", ".text", 4, SYMBOL_GLOBAL},
                {"gone", ".text.dropped", 4, SYMBOL_GLOBAL},
                {"nowhere", "*UND*", 0, SYMBOL_GLOBAL},
                {"byte", ".text", 0x1000, SYMBOL_GLOBAL}},
    .relocs = {{".data", 0, 0, 8, &addr32},
               {".data", 4, 1, 8, &addr32},
               {".data", 8, 2, 0, &addr32},
               {".data", 12, 3, 0, &addr16},
               {".data", 16, 0, 0, &risky},
               {".debug_ranges", 0, 1, 0, &addr32},
               {".debug_ranges", 4, 0, 0, &addr32},
               {".debug_info", 0, 2, 0, &addr32}},
  };
}

// A complete link of one input section. The constructor places the sections and points log_now at
// its own log, so an instance must not be copied, and when two exist, the one built later gets the
// events.
struct linked_setup
{
  test_object_file object {linked_object ()};
  oxel_link_info info {};
  oxel_link_order order {};
  hook_log log;

  explicit linked_setup (const char *section_name)
  {
    log_now = &log;
    asection *text = object.section (".text");
    text->output_section = text;
    text->vma = 0x10000000;
    text->offset_in_output = 0x40;
    // An input section whose output section is the absolute one counts as dropped; this is how the
    // code under test tells gone from kept.
    object.section (".text.dropped")->output_section = &oxel_abs_section;
    for (const char *name : {".data", ".debug_ranges", ".debug_info"})
      object.section (name)->output_section = object.section (name);
    info.hooks = &recording_hooks;
    info.output_file = object.file ();
    order.kind = LINK_ORDER_INPUT_SECTION;
    order.u.input_section = object.section (section_name);
    order.size = order.u.input_section->size;
  }
  ~linked_setup () { log_now = nullptr; }

  // Passes no buffer, so the function allocates the contents and the caller has to release them
  // with free.
  oxel_byte *run (bool relocatable = false)
  {
    return oxel_relocated_section_contents (object.file (), &info, &order, nullptr, relocatable, object.symbols ());
  }
};
}

TEST (oxel_reloc, relocated_contents_report_through_the_link_hooks)
{
  linked_setup link (".data");
  oxel_byte *contents = link.run ();
  ASSERT_NE (contents, nullptr);
  // kept lies at 0x10000000 + 0x40 + 4, and the addend 8 makes it 0x1000004c.
  EXPECT_EQ (oxel_load_be32 (contents + 0), 0x1000004cu);
  // A symbol of a dropped section leaves zeros.
  EXPECT_EQ (oxel_load_be32 (contents + 4), 0u);
  EXPECT_EQ (oxel_load_be32 (contents + 8), 0u);
  // byte is at 0x10000000 + 0x40 + 0x1000 = 0x10001040. That overflows, and the low 16 bits are
  // stored regardless.
  EXPECT_EQ (oxel_load_be16 (contents + 12), 0x1040u);
  // The refused relocation leaves its word as it was; the next word has no relocation at all.
  EXPECT_EQ (oxel_load_be32 (contents + 16), 0x11111111u);
  EXPECT_EQ (oxel_load_be32 (contents + 20), 0x11111111u);
  // The events come in the order of the relocations. The relocation against the dropped section is
  // missing from the list: it is resolved to zero without a report.
  EXPECT_EQ (link.log.events,
             (std::vector<std::string> {"unresolved nowhere in .data at 0x8 error",
                                        "overflow - byte ADDR16+0 in .data at 0xc",
                                        "risky generic linker can't handle GOT16 in .data at 16"}));
  free (contents);
}

TEST (oxel_reloc, relocated_debug_contents_without_a_link)
{
  linked_setup ranges (".debug_ranges");
  oxel_byte *contents = ranges.run ();
  ASSERT_NE (contents, nullptr);
  // The entry for dropped code holds 1, not 0, as in the test of cleared fields above.
  EXPECT_EQ (oxel_load_be32 (contents), 1u);
  EXPECT_EQ (oxel_load_be32 (contents + 4), 0x10000044u);
  free (contents);

  // A debugging section relocated on its own: undefined symbols clear the
  // field without a report.
  linked_setup info (".debug_info");
  // In the .data test first_input stays null, and there the same undefined symbol is reported as
  // unresolved.
  info.info.first_input = info.object.file ();
  contents = info.run ();
  ASSERT_NE (contents, nullptr);
  EXPECT_EQ (oxel_load_be32 (contents), 0u);
  EXPECT_TRUE (info.log.events.empty ());
  free (contents);
}

TEST (oxel_reloc, relocated_contents_for_relocatable_output)
{
  linked_setup link (".debug_ranges");
  asection *out = link.object.section (".debug_ranges");
  arelent *out_relocs[2] = {};
  // The function stores the rewritten entries through this pointer, so it has to be set before the
  // call, with a slot for each of the section's two relocations.
  out->out_relocs = out_relocs;
  oxel_byte buffer[8];
  oxel_byte *contents = oxel_relocated_section_contents (link.object.file (), &link.info, &link.order, buffer,
                                                         true, link.object.symbols ());
  // Given a buffer, the function returns that same buffer, so there is nothing to free here.
  ASSERT_EQ (contents, buffer);
  EXPECT_EQ (out->relocation_count, 2u);
  // The dropped one became an inert entry against the absolute section.
  EXPECT_EQ (out_relocs[0]->howto, &oxel_none_howto);
  EXPECT_EQ (*out_relocs[0]->symbol_slot, oxel_abs_section.symbol);
  // Relocatable output: the offset of kept in its output section.
  EXPECT_EQ (out_relocs[1]->addend, 0x44u);
  EXPECT_EQ (oxel_load_be32 (buffer + 4), 0x22222222u);
}

// A four-byte field at offset 2 ends at 6, past the four bytes of .debug_info. The whole call then
// fails with a null result instead of returning partly relocated contents. linked_setup always
// builds the unchanged object, so the link is put together by hand here, including setting and
// resetting log_now.
TEST (oxel_reloc, relocated_contents_fail_out_of_range)
{
  test_object broken = linked_object ();
  broken.relocs = {{".debug_info", 2, 0, 0, &addr32}};
  test_object_file object (broken);
  hook_log log;
  log_now = &log;
  oxel_link_info info {};
  info.hooks = &recording_hooks;
  oxel_link_order order {};
  order.kind = LINK_ORDER_INPUT_SECTION;
  order.u.input_section = object.section (".debug_info");
  EXPECT_EQ (oxel_relocated_section_contents (object.file (), &info, &order, nullptr, false, object.symbols ()),
             nullptr);
  EXPECT_EQ (log.events,
             (std::vector<std::string> {"error %X%P: %pB(%pA): relocation \"%pR\" goes out of range\n"}));
  log_now = nullptr;
}

// ---------------------------------------------------------------------------
// Default slots.

TEST (oxel_reloc, default_slots)
{
  test_object_file wide (small_object ());
  asection *text = wide.section (".text");
  arelent *relocs[1] = {};
  // The section takes over the array pointer itself, and its RELOC flag follows the count: set for
  // one entry, cleared again for none.
  _oxel_generic_replace_relocs (wide.file (), text, relocs, 1);
  EXPECT_EQ (text->out_relocs, relocs);
  EXPECT_EQ (text->relocation_count, 1u);
  EXPECT_TRUE (text->flags & RELOC);
  oxel_replace_relocs (wide.file (), text, nullptr, 0);
  EXPECT_FALSE (text->flags & RELOC);

  hook_log log;
  log_now = &log;
  oxel_link_info info {};
  info.hooks = &recording_hooks;
  // Starts as true so that the test can see the default slot clear it, which ends the caller's
  // relaxation loop.
  bool again = true;
  EXPECT_TRUE (_oxel_generic_relax_section (wide.file (), text, &info, &again));
  EXPECT_FALSE (again);
  EXPECT_TRUE (log.events.empty ());
  info.output_kind = OXEL_OUTPUT_RELOCATABLE;
  // Combining relaxation with relocatable output is reported through the hook, yet the return
  // value is still true. The report is the only sign of the conflict.
  EXPECT_TRUE (_oxel_generic_relax_section (wide.file (), text, &info, &again));
  EXPECT_EQ (log.events, (std::vector<std::string> {"error %P%F: --relax and -r may not be used together\n"}));
  log_now = nullptr;

  captured_messages messages;
  // No filter at all is accepted silently; any filter, even an empty one, is refused with a
  // message. That accounts for the first of the captured lines.
  EXPECT_TRUE (_oxel_generic_match_section_flags (&info, nullptr, text));
  oxel_section_flag_filter requirement {};
  EXPECT_FALSE (_oxel_generic_match_section_flags (&info, &requirement, text));
  // Resets the last error so that the value checked next can only come from the report.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (_oxel_report_unrecognized_reloc (wide.file (), 0x7f, text));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  // Formats the file name just as the message does, so the expected text does not depend on what
  // the test object is called.
  std::string name = oxel_format ("%pB", wide.file ());
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {"INPUT_SECTION_FLAGS are not supported",
                                        name + ": unrecognized relocation type 0x7f in section `.text'",
                                        "is this version of the linker - (Veltra Corvane) 2.44 - out of date ?"}));

  // Constructor tables of 32-bit files hold plain 32-bit addresses.
  EXPECT_EQ (_oxel_default_howto_by_code (wide.file (), OXEL_RELOC_CTOR), nullptr);
  // The last argument asks for a 32-bit file; the same lookup in the 64-bit one has just returned
  // null.
  test_object_file narrow (small_object (), &test_object_format::big, false);
  const reloc_howto_type *vrt = _oxel_default_howto_by_code (narrow.file (), OXEL_RELOC_CTOR);
  ASSERT_NE (vrt, nullptr);
  EXPECT_STREQ (vrt->howto_name, "VRT32");
  EXPECT_EQ (vrt->field_size, 4u);
  EXPECT_EQ (vrt->field_bits, 32u);
  EXPECT_TRUE (vrt->pc_offset_included);
  EXPECT_EQ (vrt->destination_mask, 0xffffffffu);
  // The default lookup knows the constructor code only; even a plain 32-bit code finds nothing.
  EXPECT_EQ (_oxel_default_howto_by_code (narrow.file (), OXEL_RELOC_32), nullptr);

  // Only objects have relocations.
  narrow.file ()->format = OXEL_KIND_CORE;
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_reloc_bound (narrow.file (), text), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (oxel_read_relocs (narrow.file (), text, relocs, nullptr), -1);
  // Puts the format back, so that narrow is destroyed as the object it was created as.
  narrow.file ()->format = OXEL_KIND_OBJECT;
}

TEST (oxel_reloc, description_packing)
{
  EXPECT_STREQ (oxel_none_howto.howto_name, "unused");
  EXPECT_EQ (oxel_none_howto.field_size, 0u);
  EXPECT_EQ (oxel_none_howto.destination_mask, 0u);
  // How small fields are packed into a word depends on the byte order, so the expected constant
  // holds only for little-endian hosts. Comparing the raw word catches a change in the packing
  // that reading the members one by one would not show.
  if constexpr (std::endian::native == std::endian::little)
    {
      uint32_t word;
      // Skips the first 32 bits of the description and copies the next word; memcpy avoids reading
      // the object through a pointer of the wrong type.
      memcpy (&word, reinterpret_cast<const char *> (&rel24) + sizeof (uint32_t), sizeof word);
      EXPECT_EQ (word, 0x150001a4u);
    }
}

// ---------------------------------------------------------------------------
// Relocation-code names.

TEST (oxel_reloc, code_names_and_labels)
{
  struct row
  {
    // A plain number, so that the table can also hold codes that have no enumerator.
    unsigned code;
    const char *label;
  };
  // Covers the edges of the table: the markers at 0 and 2532, numbers without a name of their own,
  // whose label is made from the number, and named codes next to such gaps, as with 608, 609 and
  // 610. From 2533 on the result is null.
  const row rows[] = {
    {0, "@@uninitialized@@"},
    {1, "OXEL_RELOC_64"},
    {2, "OXEL_RELOC_32"},
    {3, "OXEL_RELOC_26"},
    {4, "OXEL_RELOC_24"},
    {5, "OXEL_RELOC_16"},
    {6, "OXEL_RELOC_14"},
    {7, "OXEL_RELOC_8"},
    {8, "OXEL_RELOC_64_PCREL"},
    {9, "OXEL_RELOC_32_PCREL"},
    {72, "OXEL_RELOC_NONE"},
    {442, "OXEL_RELOC_PPC_B26"},
    {608, "OXEL_RELOC_PPC64_TLS_PCREL"},
    {609, "OXEL_RELOC_UNNAMED_609"},
    {610, "OXEL_RELOC_CTOR"},
    {1234, "OXEL_RELOC_UNNAMED_1234"},
    {2531, "OXEL_RELOC_UNNAMED_2531"},
    {2532, "@@overflow: OXEL_RELOC_UNUSED@@"},
  };
  for (const row &r : rows)
    EXPECT_STREQ (oxel_reloc_code_label (static_cast<oxel_reloc_code_real_type> (r.code)), r.label) << r.code;
  EXPECT_EQ (oxel_reloc_code_label (static_cast<oxel_reloc_code_real_type> (2533)), nullptr);
  EXPECT_EQ (oxel_reloc_code_label (static_cast<oxel_reloc_code_real_type> (~0u)), nullptr);

  // Every code has its own text.
  std::set<std::string> seen;
  for (unsigned code = 0; code < OXEL_RELOC_CODE_COUNT; code++)
    {
      const char *label = oxel_reloc_code_label (static_cast<oxel_reloc_code_real_type> (code));
      // Has to stop the test and not just record a failure, because the next line builds a
      // std::string from the label, which is undefined for a null pointer.
      ASSERT_NE (label, nullptr) << code;
      // insert reports false in second when the text is already in the set, so a label used for
      // two codes fails at the second one.
      EXPECT_TRUE (seen.insert (label).second) << label;
    }
  // These two go by enumerator instead of number, which ties the enum to the label table: if one
  // of them gained or lost an entry before this point, the names would no longer match.
  EXPECT_STREQ (oxel_reloc_code_label (OXEL_RELOC_PPC64_ADDR16_HIGHESTA34), "OXEL_RELOC_PPC64_ADDR16_HIGHESTA34");
  EXPECT_STREQ (oxel_reloc_code_label (OXEL_RELOC_PPC_VLE_SDAREL_HA16D), "OXEL_RELOC_PPC_VLE_SDAREL_HA16D");
}
