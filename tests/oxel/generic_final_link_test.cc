// The generic final link: two raw binary inputs placed in one output section
// with a fill between them, written as raw binary and as S-records; the
// bytes follow the link orders. Also the writers of single orders and the
// once-only sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// Closes the files it holds.
struct linked
{
  // Being closed by the destructor, the files are released even when a failed ASSERT leaves the
  // test early. Declare this after the scratch directory, so that it is destroyed first.
  std::vector<oxel *> inputs;
  ~linked ()
  {
    for (oxel *f : inputs)
      oxel_close_without_writing (f);
  }
};

// Puts BYTES in a new file and opens that as raw binary. The target is named because raw bytes
// carry no mark to be recognised by. Null means that opening or probing failed.
oxel *
open_binary (const std::string &path, const std::string &bytes)
{
  write_file (path, bytes);
  oxel *file = oxel_open_for_reading (path.c_str (), "binary");
  if (file == nullptr || !oxel_probe_format (file, OXEL_KIND_OBJECT))
    return nullptr;
  return file;
}

// Fills in what the kinds of order have in common. The caller must still set the member of the
// union u that belongs to KIND, through the returned pointer.
oxel_link_order *
add_order (oxel *output, asection *section, oxel_link_order_kind kind, oxel_vma offset, oxel_size_type size)
{
  oxel_link_order *order = oxel_new_link_order (output, section);
  EXPECT_NE (order, nullptr);
  order->kind = kind;
  order->offset = offset;
  order->size = size;
  return order;
}

void
quiet_error (oxel_link_info *, const char *, ...)
{
}

// Only the two reporting hooks are filled in. A link using this table must not reach an event
// whose hook is null, such as a multiple definition, unless the library checks for it.
constexpr oxel_link_hooks hooks = {
  .archive_member_wanted = nullptr,
  .multiple_definition = nullptr,
  .common_clash = nullptr,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = nullptr,
  .unresolved_reference = nullptr,
  .reloc_overflow = nullptr,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr,
  .traced_symbol = nullptr,
  .report_error = quiet_error,
  .report_info = quiet_error,
  .report_map = nullptr,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

// Links the two inputs into PATH in TARGET: input 1 at 0, a fill of 10
// bytes with the pattern 01 02 03 04 at 4, input 2 at 14.
bool
link_two (const scratch_dir &dir, const std::string &path, const char *target)
{
  elf_link_driver driver (target, OXEL_OUTPUT_EXECUTABLE, path);
  if (!driver.ready ())
    return false;
  oxel_link_info &info = driver.info ();
  // Set before the inputs are entered, so that anything reported while their symbols are read
  // already finds the hooks.
  info.hooks = &hooks;
  oxel *output = info.output_file;
  oxel *first = open_binary (dir.file ("one.bin"), "\x11\x22\x33\x44");
  oxel *second = open_binary (dir.file ("two.bin"), "\x55\x66");
  if (first == nullptr || second == nullptr)
    return false;
  for (oxel *input : {first, second})
    {
      driver.chain (input);
      if (!driver.enter (input))
        return false;
    }

  // 16 is the sum of the three orders: 4 + 10 + 2.
  asection *out = oxel_add_section_with_flags (output, ".data", ALLOC | LOAD | DATA | CONTENTS);
  if (out == nullptr || !oxel_assign_section_size (out, 16))
    return false;
  // The S-record test sees this address in what it reads back. The raw binary output has no place
  // for it and begins directly with the section's first byte.
  out->vma = out->lma = 0x1000;
  asection *in1 = oxel_lookup_section (first, ".data");
  asection *in2 = oxel_lookup_section (second, ".data");
  // This is the placement a linker script would otherwise decide. Each input's offset has to agree
  // with the offset of its link order below, 0 and 14.
  in1->output_section = out;
  in1->offset_in_output = 0;
  in2->output_section = out;
  in2->offset_in_output = 14;
  add_order (output, out, LINK_ORDER_INPUT_SECTION, 0, 4)->u.input_section = in1;
  oxel_link_order *fill = add_order (output, out, LINK_ORDER_DATA, 4, 10);
  // The order takes a pointer to the pattern, so the array has to live at least until the output
  // is written.
  static oxel_byte pattern[] = {1, 2, 3, 4};
  fill->u.data.contents = pattern;
  fill->u.data.size = 4;
  add_order (output, out, LINK_ORDER_INPUT_SECTION, 14, 2)->u.input_section = in2;

  return driver.write_output ();
}

// The fill ends in the middle of its pattern: ten bytes are two whole copies of 01 02 03 04 and
// then 01 02, followed directly by the second input.
const std::string expected ("\x11\x22\x33\x44\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02\x55\x66", 16);

TEST (generic_final_link, raw_binary_output_follows_the_link_orders)
{
  scratch_dir dir;
  ASSERT_TRUE (link_two (dir, dir.file ("out.bin"), "binary"));
  EXPECT_EQ (read_file (dir.file ("out.bin")), expected);
}

TEST (generic_final_link, s_record_output_follows_the_link_orders)
{
  scratch_dir dir;
  ASSERT_TRUE (link_two (dir, dir.file ("out.srec"), "srec"));
  oxel *back = oxel_open_for_reading (dir.file ("out.srec").c_str (), "srec");
  ASSERT_NE (back, nullptr);
  ASSERT_TRUE (oxel_probe_format (back, OXEL_KIND_OBJECT));
  ASSERT_NE (back->sections, nullptr);
  // Adjoining records have to come back as a single section, whatever number of records the data
  // was split into; the check on next below confirms that there is no second one.
  asection *s = back->sections;
  EXPECT_EQ (s->vma, 0x1000u);
  ASSERT_EQ (s->size, 16u);
  std::string bytes (16, '\0');
  ASSERT_TRUE (oxel_read_section_contents (back, s, bytes.data (), 0, 16));
  EXPECT_EQ (bytes, expected);
  EXPECT_EQ (s->next, nullptr);
  oxel_close_without_writing (back);
}

// The data order on its own: whole and partial copies of a pattern, a
// pattern longer than the order, and the PowerPC nop fill of code.
TEST (generic_final_link, data_orders_fill_with_their_pattern)
{
  struct fill_case
  {
    std::string pattern;
    bool code;
    std::string bytes;
  } cases[] = {
    {std::string ("\x01\x02\x03\x04", 4), false, std::string ("\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02", 10)},
    {"0123456789abcdef", false, "0123456789"},
    {"\xaa", false, std::string (10, '\xaa')},
  };
  // Each pattern has to fill exactly 10 bytes: 4 bytes repeat two and a half times, 16 bytes are
  // cut off after "9", and a single byte repeats ten times.
  for (const fill_case &c : cases)
    {
      scratch_dir dir;
      oxel *output = oxel_open_for_writing (dir.file ("out.bin").c_str (), "binary");
      ASSERT_NE (output, nullptr);
      ASSERT_TRUE (oxel_assign_format (output, OXEL_KIND_OBJECT));
      asection *out = oxel_add_section_with_flags (output, ".data", ALLOC | LOAD | CONTENTS);
      ASSERT_TRUE (oxel_assign_section_size (out, 10));
      oxel_link_order *order = add_order (output, out, LINK_ORDER_DATA, 0, 10);
      // The order wants a pointer to writable bytes, hence the casts. It points into the case
      // table, which outlives the output.
      order->u.data.contents = reinterpret_cast<oxel_byte *> (const_cast<char *> (c.pattern.data ()));
      order->u.data.size = (unsigned) c.pattern.size ();
      oxel_link_info info {};
      info.output_file = output;
      info.hooks = &hooks;
      ASSERT_TRUE (_oxel_default_link_order (output, &info, out, order));
      // The file is read back only after the close, which completes the output.
      ASSERT_TRUE (oxel_close_file (output));
      EXPECT_EQ (read_file (dir.file ("out.bin")), c.bytes);
    }

  scratch_dir dir;
  oxel *output = oxel_open_for_writing (dir.file ("out.bin").c_str (), "binary");
  ASSERT_TRUE (oxel_assign_format (output, OXEL_KIND_OBJECT));
  // The fill depends on the machine and on the section being code. No pattern is given to this
  // order, so the bytes come from the architecture: 0x60000000 is the PowerPC nop, and 8 bytes
  // hold two of them.
  ASSERT_TRUE (oxel_set_machine (output, OXEL_ARCH_POWERPC, 0));
  asection *out = oxel_add_section_with_flags (output, ".text", ALLOC | LOAD | CODE | CONTENTS);
  ASSERT_TRUE (oxel_assign_section_size (out, 8));
  oxel_link_order *order = add_order (output, out, LINK_ORDER_DATA, 0, 8);
  oxel_link_info info {};
  info.output_file = output;
  info.hooks = &hooks;
  // The nop is a 32-bit word, so the byte order matters: high byte first gives 60 00 00 00.
  info.output_big_endian = 1;
  ASSERT_TRUE (_oxel_default_link_order (output, &info, out, order));
  ASSERT_TRUE (oxel_close_file (output));
  EXPECT_EQ (read_file (dir.file ("out.bin")), std::string ("\x60\x00\x00\x00\x60\x00\x00\x00", 8));
}

// The hook is a plain function with no argument for the test's own data, so it finds the vector
// through this pointer. A test has to point it at a live vector before anything is reported.
std::vector<std::string> *sink;

void
record_error (oxel_link_info *, const char *format, ...)
{
  // Keeps the format and not the finished text, which is why the expected messages still contain
  // %pB and %pA.
  sink->push_back (format);
}

// The first copy of a once-only section is kept; the next is discarded
// with the message of its duplicate mode.
TEST (generic_final_link, once_only_sections_keep_the_first_copy)
{
  std::vector<std::string> messages;
  sink = &messages;
  // The shared table is constant, so the recording hook goes into a copy.
  oxel_link_hooks recording = hooks;
  recording.report_error = record_error;
  oxel_link_info info {};
  info.hooks = &recording;

  scratch_dir dir;
  linked inputs;
  // The two contents have the same size and differ in the last byte, so the same-size mode stays
  // silent while the same-contents mode complains.
  oxel *a = open_binary (dir.file ("a.bin"), "abcd");
  oxel *b = open_binary (dir.file ("b.bin"), "abce");
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  inputs.inputs = {a, b};
  ASSERT_TRUE (oxel_linked_once_table_open ());
  struct mode_case
  {
    flagword mode;
    std::vector<std::string> messages;
  } cases[] = {
    {LINK_DUPLICATES_DISCARD, {}},
    {LINK_DUPLICATES_ONE_ONLY, {"%pB: ignoring duplicate section `%pA'\n"}},
    {LINK_DUPLICATES_SAME_SIZE, {}},
    {LINK_DUPLICATES_SAME_CONTENTS, {"%pB: duplicate section `%pA' has different contents\n"}},
  };
  for (const mode_case &c : cases)
    {
      messages.clear ();
      // A fresh table for each mode, since otherwise the first section would meet the entries of
      // the round before. The open ahead of the loop gives the first close something to close.
      oxel_linked_once_table_close ();
      ASSERT_TRUE (oxel_linked_once_table_open ());
      asection *first = oxel_lookup_section (a, ".data");
      asection *second = oxel_lookup_section (b, ".data");
      first->flags |= LINK_ONCE | c.mode;
      // The second section still carries the mode and the output section of the last round, so
      // both are reset here. The first has its bits removed at the end of the loop.
      second->flags = (second->flags & ~LINK_DUPLICATES) | LINK_ONCE | c.mode;
      second->output_section = nullptr;
      // False means the section is the first of its name and stays; true means it is a duplicate.
      // A duplicate is sent to the absolute section and remembers the copy that was kept.
      EXPECT_FALSE (_oxel_generic_keep_first_linked (a, first, &info));
      EXPECT_TRUE (_oxel_generic_keep_first_linked (b, second, &info));
      EXPECT_EQ (second->output_section, &oxel_abs_section);
      EXPECT_EQ (second->kept_section, first);
      EXPECT_EQ (messages, c.messages) << c.mode;
      first->flags &= ~(LINK_ONCE | LINK_DUPLICATES);
    }
  oxel_linked_once_table_close ();
}
}
