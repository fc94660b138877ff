// The jump drawing over a fake instruction printer (the PowerPC printer
// marks no branches): detection inside a block, merging by target, levels
// of crossing jumps and the characters and colours of each line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jumps.h"

namespace
{
// Each instruction is 4 bytes; the map gives branches their type and target.
struct fake_branch
{
  uint32_t type;
  uint64_t target;
};
std::map<uint64_t, fake_branch> branches;

int
fake_printer (uint64_t address, dis_context *info)
{
  auto found = branches.find (address);
  info->insn_info_valid = found != branches.end ();
  if (found != branches.end ())
    {
      info->insn_type = found->second.type;
      info->target = found->second.target;
    }
  return 4;
}

// The drawing of each line from FIRST to LAST (step 4) after detection over
// [FIRST, LAST + 4).
std::vector<std::string>
draw (std::map<uint64_t, fake_branch> block, uint64_t first, uint64_t last, bool color = false)
{
  branches = std::move (block);
  dis_context info;
  dis_context_init (&info, nullptr, nullptr, nullptr);
  int max_level = -2;
  jump_info *jumps = detect_jumps (&info, fake_printer, 0x1000, first, last + 4, 1, [] (uint64_t, int) {}, &max_level);
  std::vector<std::string> lines;
  if (jumps == nullptr)
    {
      EXPECT_EQ (max_level, -1);
      return lines;
    }
  jump_art art{};
  jump_art_alloc (&art, max_level);
  for (uint64_t address = first; address <= last; address += 4)
    {
      char *text = nullptr;
      size_t size = 0;
      FILE *stream = open_memstream (&text, &size);
      print_jump_art (stream, 0x1000 + address, &jumps, &art, color, false);
      fclose (stream);
      lines.emplace_back (text, size);
      free (text);
    }
  jump_art_free (&art);
  jumps_free (jumps);
  return lines;
}

constexpr uint32_t branch = 2, conditional = 3, call = 4;

TEST (VistraJumps, BranchesToOneTargetShareAColumn)
{
  std::vector<std::string> expected = {"    ", ",-- ", "|   ", "+-- ", "|   ", "'-> ", "    "};
  EXPECT_EQ (draw ({{0x1004, {branch, 0x1014}}, {0x100c, {conditional, 0x1014}}}, 0, 0x18), expected);
}

TEST (VistraJumps, CrossingJumpsTakeTwoColumnsShorterOnTheRight)
{
  std::vector<std::string> expected = {"   ,-- ", ",--|-- ", "|  |   ", "|  '-> ", "|      ", "'----> "};
  EXPECT_EQ (draw ({{0x1004, {branch, 0x1010}}, {0x1008, {call, 0x1018}}}, 4, 0x18), expected);
}

TEST (VistraJumps, BackwardJumpsAndJumpsThatDoNotMeetShareALevel)
{
  // A backward jump: ',' at its topmost line, the apostrophe at its lowest.
  std::vector<std::string> backward = {",-> ", "|   ", "'-- "};
  EXPECT_EQ (draw ({{0x100c, {branch, 0x1004}}}, 4, 0xc), backward);
  // Two jumps whose ranges do not meet take one column.
  std::vector<std::string> apart = {",-> ", "'-- ", ",-- ", "'-> "};
  EXPECT_EQ (draw ({{0x1008, {branch, 0x1004}}, {0x100c, {branch, 0x1010}}}, 4, 0x10), apart);
}

TEST (VistraJumps, TargetsOutsideTheBlockAndPlainInstructionsDrawNothing)
{
  EXPECT_TRUE (draw ({{0x1004, {branch, 0x2000}}, {0x1008, {5, 0x0fff}}}, 0, 0xc).empty ());
  EXPECT_TRUE (draw ({{0x1004, {1, 0x1008}}}, 0, 0xc).empty ());
}

TEST (VistraJumps, ColoursFollowTheTarget)
{
  std::vector<std::string> lines = draw ({{0x1004, {branch, 0x100c}}}, 4, 0xc, true);
  ASSERT_EQ (lines.size (), 3u);
  // One colour for the jump, reset before the blank after the drawing.
  EXPECT_EQ (lines[0].compare (0, 2, "\033["), 0) << lines[0];
  EXPECT_NE (lines[0].find (",--\033[0m "), std::string::npos) << lines[0];
  EXPECT_EQ (lines[0].substr (0, lines[0].find ('m') + 1), lines[2].substr (0, lines[2].find ('m') + 1));
}
}  // namespace
