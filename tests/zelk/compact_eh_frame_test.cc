// The compact .eh_frame_hdr: inputs that carry .eh_frame_entry tables (one
// 8-byte entry per unwind region: a self-relative code offset and an unwind
// word) get an 8-byte header followed by the tables in the order of their
// code, a closing entry where a table's code does not run on into the next
// one's, and no table for collected code. PowerPC has no compact-unwind
// encoding or can't-unwind word, so every such link also reports the two
// assertions that stand for them and fails unless forced. Inputs are
// llvm-mc objects; llvm-nm and llvm-objcopy read the outputs.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
class CompactEhFrame : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    const std::pair<const char *, const char *> sources[] = {
      // Two functions whose tables are named in the opposite order.
      { "zf.o", "  .section .text.z,\"ax\",@progbits\n  .globl z\nz: nop\n  blr\n"
                "  .section .text.f,\"ax\",@progbits\n  .globl f\nf: nop\n  nop\n  blr\n"
                "  .section .eh_frame_entry.a,\"a\",@progbits\n  .long z - .\n  .long 0x31\n"
                "  .section .eh_frame_entry.b,\"a\",@progbits\n  .long f - .\n  .long 0x11\n"
                "  .long f + 4 - .\n  .long 0x12\n" },
      { "g.o", "  .section .text.g,\"ax\",@progbits\n  .globl g\n  .globl _start\n_start:\ng: blr\n"
               "  .section .eh_frame_entry.g,\"a\",@progbits\n  .long g - .\n  .long 0x21\n" },
      { "norel.o", "  .text\n  .globl _start\n_start: blr\n"
                   "  .section .eh_frame_entry,\"a\",@progbits\n  .long 0\n  .long 1\n" },
      { "order.o", "  .section .text.f,\"ax\",@progbits\n  .globl _start\n_start: nop\n  blr\n"
                   "  .section .eh_frame_entry.f,\"a\",@progbits\n  .long _start + 4 - .\n  .long 1\n"
                   "  .long _start - .\n  .long 2\n" },
      { "past.o", "  .section .text.f,\"ax\",@progbits\n  .globl _start\n_start: nop\n  blr\n"
                  "  .section .eh_frame_entry.f,\"a\",@progbits\n  .long _start + 8 - .\n  .long 1\n" },
      { "dwarf.o", "  .text\n  .globl h\nh: .cfi_startproc\n  nop\n  blr\n  .cfi_endproc\n" },
    };
    for (const auto &[name, source] : sources)
      assemble (name, source);
    // The tables split over two output sections.
    write_file (file ("split.ld"), "SECTIONS { . = 0x10000000; .text : { *(.text*) }\n"
                                   "  .eh_frame_hdr : { *(.eh_frame_hdr) *(.eh_frame_entry.g) }\n"
                                   "  .other : { *(.eh_frame_entry.*) } }\n");
  }

  // The symbol addresses of OUTPUT by name.
  static std::map<std::string, uint64_t>
  symbols (const std::string &output)
  {
    std::istringstream listing (tool ("llvm-nm", { output }));
    std::map<std::string, uint64_t> result;
    std::string address, kind, name;
    while (listing >> address >> kind >> name)
      result[name] = std::stoull (address, nullptr, 16);
    return result;
  }

  // The .eh_frame_hdr output section of OUTPUT read as header and entries:
  // each entry as its code address (or 0 for a closing entry) and word.
  struct compact_table
  {
    std::vector<uint8_t> header;
    uint32_t count;
    std::vector<std::pair<uint64_t, uint32_t>> entries;
  };

  static compact_table
  table_of (const std::string &output)
  {
    tool ("llvm-objcopy", { "--dump-section", ".eh_frame_hdr=" + output + ".hdr", output, output + ".copy" });
    std::string bytes = read_file (file (output + ".hdr"));
    compact_table t {};
    if (bytes.size () < 8)
      return t;
    auto word = [&] (size_t at) {
      return (uint32_t) (uint8_t) bytes[at] << 24 | (uint32_t) (uint8_t) bytes[at + 1] << 16
             | (uint32_t) (uint8_t) bytes[at + 2] << 8 | (uint8_t) bytes[at + 3];
    };
    t.header.assign (bytes.begin (), bytes.begin () + 4);
    t.count = word (4);
    uint64_t base = symbols (output).at ("__GNU_EH_FRAME_HDR");
    for (size_t at = 8; at + 8 <= bytes.size (); at += 8)
      {
        int32_t offset = (int32_t) word (at);
        t.entries.push_back ({ offset == 0 ? 0 : base + at + (int64_t) offset, word (at + 4) });
      }
    return t;
  }

  // The run's messages without the two assertion reports, which must both
  // be there.
  static std::string
  without_assertions (const std::string &err)
  {
    std::istringstream lines (err);
    std::string line, rest;
    int assertions = 0;
    while (std::getline (lines, line))
      if (line.find ("assertion fail eh-frame-write.cc:") != std::string::npos)
        assertions++;
      else
        rest += line + "\n";
    EXPECT_EQ (assertions, 2) << err;
    return rest;
  }
};

// The tables follow their code, whatever order the script put them in; a
// table whose code runs on into the next one's needs no closing entry.
TEST_F (CompactEhFrame, TablesFollowTheirCode)
{
  run_result r = link ({ "-o", "sorted", "--noinhibit-exec", "--sort-section=name", "-e", "g", "zf.o", "g.o" });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (without_assertions (r.err), "");
  std::map<std::string, uint64_t> at = symbols ("sorted");
  ASSERT_LT (at.at ("f"), at.at ("g"));
  ASSERT_LT (at.at ("g"), at.at ("z"));
  compact_table t = table_of ("sorted");
  EXPECT_EQ (t.header, (std::vector<uint8_t> { 2, 0, 0, 0 }));
  EXPECT_EQ (t.count, 5u);
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
    { at.at ("f"), 0x11 }, { at.at ("f") + 4, 0x12 }, { at.at ("g"), 0x21 }, { at.at ("z"), 0x31 }, { 0, 0 },
  };
  EXPECT_EQ (t.entries, expected);
  // Unforced, the assertions fail the link and no output is left.
  r = link ({ "-o", "unforced", "-e", "g", "zf.o", "g.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (without_assertions (r.err), "");
  EXPECT_FALSE (std::filesystem::exists (file ("unforced")));
}

// Collected code takes its table with it.
TEST_F (CompactEhFrame, CollectedCodeLeavesNoTable)
{
  run_result r = link ({ "-o", "gc", "--noinhibit-exec", "--gc-sections", "-e", "g", "zf.o", "g.o" });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (without_assertions (r.err), "");
  compact_table t = table_of ("gc");
  EXPECT_EQ (t.count, 2u);
  const std::vector<std::pair<uint64_t, uint32_t>> expected = { { symbols ("gc").at ("g"), 0x21 }, { 0, 0 } };
  EXPECT_EQ (t.entries, expected);
}

// Tables that cannot be placed or do not fit their code stop the link.
TEST_F (CompactEhFrame, BadTablesStopTheLink)
{
  struct row
  {
    std::vector<std::string> inputs;
    const char *err;
  };
  const row rows[] = {
    { { "norel.o" }, "%P: failed to parse EH frame entries\n" },
    { { "order.o" }, "%P: order.o: .eh_frame_entry.f not in order\n%P: final link failed: bad value\n" },
    { { "past.o" }, "%P: past.o: .eh_frame_entry.f points past end of text section\n"
                    "%P: final link failed: bad value\n" },
    { { "g.o", "dwarf.o" }, "%P: compact frame descriptions incompatible with DWARF2 .eh_frame from dwarf.o\n" },
    { { "dwarf.o", "g.o" }, "%P: compact frame descriptions incompatible with DWARF2 .eh_frame from dwarf.o\n" },
    { { "-T", "split.ld", "-e", "g", "zf.o", "g.o" },
      "%P: invalid output section for .eh_frame_entry: .eh_frame_hdr\n%P: final link failed: bad value\n" },
  };
  for (const row &row : rows)
    {
      SCOPED_TRACE (row.inputs.back ());
      std::vector<std::string> args = { "-o", "bad" };
      args.insert (args.end (), row.inputs.begin (), row.inputs.end ());
      run_result r = link (args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, zelk_test_expand (row.err));
      EXPECT_FALSE (std::filesystem::exists (file ("bad")));
    }
}
}
