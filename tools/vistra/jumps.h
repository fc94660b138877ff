// Jump drawing beside the disassembly: the branches of one block, merged by
// target, given columns, and drawn line by line as ASCII art. The code knows
// nothing of the dumper's settings so that it can be tried over any printer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "dis-context.h"

struct jump_info
{
  uint64_t *start;              // addresses of the branches
  size_t start_count;
  size_t start_capacity;
  uint64_t end;                 // their target
  int level;                    // column; -1 until assigned
  jump_info *prev;
  jump_info *next;
};

// Runs PRINTER over [VMA + START, VMA + STOP) (offsets in octets / OPB) and
// collects each branch, conditional branch or call whose target lies inside
// the block. PREPARE sets up the context before each instruction (flags,
// relocation, stop address); it gets the previous instruction's length. The list comes back merged by target, sorted
// and with levels assigned; *MAX_LEVEL gets the highest level (-1 for none).
jump_info *detect_jumps (dis_context *info, dis_printer printer, uint64_t vma, uint64_t start, uint64_t stop,
                         unsigned opb, const std::function<void (uint64_t offset, int previous_length)> &prepare,
                         int *max_level);

// Merging, sorting and levels of a list built by detection (exposed for
// the detection above and for tests).
jump_info *jump_new (uint64_t start, uint64_t end, jump_info *list);
jump_info *jumps_arrange (jump_info *list, int *max_level);

// The drawing buffers of a block with MAX_LEVEL.
struct jump_art
{
  char *line;
  uint8_t *color;
  int max_level;
};
bool jump_art_alloc (jump_art *art, int max_level);
void jump_art_free (jump_art *art);

// Draws the slice for ADDRESS to STREAM; jumps no longer needed are unlinked
// from *LIST and freed. COLOR and EXTENDED choose terminal colours.
void print_jump_art (FILE *stream, uint64_t address, jump_info **list, jump_art *art, bool color, bool extended);

void jumps_free (jump_info *list);
