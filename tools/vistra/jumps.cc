// Jump drawing: a block is disassembled once silently to collect its
// branches; branches to one target share a column; columns are handed out so
// that crossing jumps never share one, shorter jumps to the right; each
// line then prints its slice of the drawing.
#include "jumps.h"

#include <cstdlib>
#include <cstring>

#include "htab.h"
#include "xmem.h"

namespace
{
// Starts from the target, so the result covers the whole drawn extent: with starts 0x14 and 0x30
// and target 0x20 the minimum is 0x14. A backward jump yields its own target.
uint64_t
jump_min (const jump_info *j)
{
  uint64_t m = j->end;
  for (size_t i = 0; i < j->start_count; i++)
    if (j->start[i] < m)
      m = j->start[i];
  return m;
}

uint64_t
jump_max (const jump_info *j)
{
  uint64_t m = j->end;
  for (size_t i = 0; i < j->start_count; i++)
    if (j->start[i] > m)
      m = j->start[i];
  return m;
}

// Both ends count as part of a range, so jumps that merely touch intersect: 0x10..0x20 and
// 0x20..0x30 share the line at 0x20 and need separate columns.
bool
jumps_intersect (const jump_info *a, const jump_info *b)
{
  return jump_max (a) >= jump_min (b) && jump_max (b) >= jump_min (a);
}

// Handles the head through LIST, so callers must pass the variable that really holds the head. J's
// own links are cleared here, which is why loops that unlink read the next pointer beforehand.
void
unlink_jump (jump_info **list, jump_info *j)
{
  if (j->prev != nullptr)
    j->prev->next = j->next;
  else
    *list = j->next;
  if (j->next != nullptr)
    j->next->prev = j->prev;
  j->prev = j->next = nullptr;
}

// Puts J directly after AFTER.
void
insert_after (jump_info *after, jump_info *j)
{
  j->prev = after;
  j->next = after->next;
  if (after->next != nullptr)
    after->next->prev = j;
  after->next = j;
}

void
free_jump (jump_info *j)
{
  free (j->start);
  free (j);
}

bool
is_start (const jump_info *j, uint64_t address)
{
  for (size_t i = 0; i < j->start_count; i++)
    if (j->start[i] == address)
      return true;
  return false;
}

// Later jumps with the same target join the first one.
void
merge_by_target (jump_info **list)
{
  // The list arrives with the newest jump first, so the survivor of a group is the one at the
  // highest address, and its starts end up in descending order. Nothing later relies on that
  // order.
  for (jump_info *j = *list; j != nullptr; j = j->next)
    for (jump_info *k = j->next; k != nullptr;)
      {
        jump_info *next = k->next;
        if (k->end == j->end)
          {
            // A new jump has room for two starts, so the second branch to a target fits without
            // resizing; the third (2 + 1 > 2) raises the capacity to 4.
            if (j->start_count + k->start_count > j->start_capacity)
              {
                j->start_capacity += k->start_capacity;
                if (j->start_capacity < j->start_count + k->start_count)
                  j->start_capacity = j->start_count + k->start_count;
                j->start = static_cast<uint64_t *> (xmem_resize (j->start, j->start_capacity * sizeof (uint64_t)));
              }
            memcpy (j->start + j->start_count, k->start, k->start_count * sizeof (uint64_t));
            j->start_count += k->start_count;
            unlink_jump (list, k);
            free_jump (k);
          }
        k = next;
      }
}

// Stable selection sort: the smallest span first, ties by the smaller min.
void
sort_by_span (jump_info **list)
{
  // POSITION stays where it is while smaller jumps are moved in front of it, and advances only
  // once it is itself the smallest of the rest. Spans 8, 2, 4 become 2, 8, 4, then 2, 4, 8.
  for (jump_info *position = *list; position != nullptr;)
    {
      jump_info *best = position;
      for (jump_info *k = position->next; k != nullptr; k = k->next)
        {
          uint64_t span_k = jump_max (k) - jump_min (k), span_best = jump_max (best) - jump_min (best);
          // Strict comparisons leave the earlier jump as the best on a full tie, which keeps the
          // sort stable.
          if (span_k < span_best || (span_k == span_best && jump_min (k) < jump_min (best)))
            best = k;
        }
      if (best != position)
        {
          unlink_jump (list, best);
          // Put BEST in front of POSITION.
          best->next = position;
          best->prev = position->prev;
          if (position->prev != nullptr)
            position->prev->next = best;
          else
            *list = best;
          position->prev = best;
        }
      else
        position = position->next;
    }
}

// Fills one column per pass: BASE opens it, and each later jump that crosses none of its members
// joins it. Members are kept adjacent from BASE to LAST, so the next pass begins right after LAST.
// Returns the highest level used, or -1 for an empty list.
int
assign_levels (jump_info **list)
{
  int level = 0;
  for (jump_info *base = *list; base != nullptr; level++)
    {
      base->level = level;
      jump_info *last = base;
      for (jump_info *k = last->next; k != nullptr;)
        {
          jump_info *next = k->next;
          bool crosses = false;
          // K is tested against every member, not just the last, because members are ordered by
          // span and not by address.
          for (jump_info *member = base; member != nullptr; member = member == last ? nullptr : member->next)
            if (jumps_intersect (member, k))
              {
                crosses = true;
                break;
              }
          if (!crosses)
            {
              k->level = level;
              // Moving K up behind LAST keeps the column contiguous; if it is already there,
              // unlinking would only put it back.
              if (k != last->next)
                {
                  unlink_jump (list, k);
                  insert_after (last, k);
                }
              last = k;
            }
          k = next;
        }
      base = last->next;
    }
  return level - 1;
}
}  // namespace

// Prepends to LIST and returns the new head, which the caller must keep. The level stays -1 until
// the list is arranged.
jump_info *
jump_new (uint64_t start, uint64_t end, jump_info *list)
{
  auto *j = static_cast<jump_info *> (xmem_alloc (sizeof (jump_info)));
  j->start = static_cast<uint64_t *> (xmem_alloc (2 * sizeof (uint64_t)));
  j->start[0] = start;
  j->start_count = 1;
  j->start_capacity = 2;
  j->end = end;
  j->level = -1;
  j->prev = nullptr;
  j->next = list;
  if (list != nullptr)
    list->prev = j;
  return j;
}

// Merging must come first because it can widen a span, and sorting must precede the levels because
// columns are filled in list order. The head may change, so only the returned pointer is valid
// afterwards.
jump_info *
jumps_arrange (jump_info *list, int *max_level)
{
  merge_by_target (&list);
  sort_by_span (&list);
  *max_level = assign_levels (&list);
  return list;
}

jump_info *
detect_jumps (dis_context *info, dis_printer printer, uint64_t vma, uint64_t start, uint64_t stop, unsigned opb,
              const std::function<void (uint64_t offset, int previous_length)> &prepare, int *max_level)
{
  // OPB divides the instruction length below, so zero has to be replaced.
  if (opb == 0)
    opb = 1;
  jump_info *list = nullptr;
  info->insn_info_valid = 0;
  int previous_length = 0;
  for (uint64_t offset = start; offset < stop;)
    {
      prepare (offset, previous_length);
      int length = printer (vma + offset, info);
      previous_length = length;
      // Both bounds are addresses and the upper one is exclusive: with VMA 0x1000, START 0 and
      // STOP 0x40, target 0x103f is kept and 0x1040 is dropped.
      if (info->insn_info_valid && info->insn_type >= 2 && info->insn_type <= 5 && info->target >= vma + start
          && info->target < vma + stop)
        list = jump_new (vma + offset, info->target, list);
      info->stop_vma = 0;
      // A printer that consumed nothing would never get further.
      if (length < static_cast<int> (opb))
        break;
      offset += length / opb;
    }
  return jumps_arrange (list, max_level);
}

bool
jump_art_alloc (jump_art *art, int max_level)
{
  // Three cells per column plus a terminator: MAX_LEVEL 2 gives 10 bytes. With -1, for no jumps,
  // only the terminator remains.
  size_t size = static_cast<size_t> (max_level + 1) * 3 + 1;
  art->line = static_cast<char *> (xmem_alloc (size));
  art->color = static_cast<uint8_t *> (xmem_alloc (size));
  art->line[size - 1] = '\0';
  art->color[size - 1] = 0;
  art->max_level = max_level;
  return true;
}

void
jump_art_free (jump_art *art)
{
  // Clearing the pointers makes a repeated free harmless and turns later drawing calls into
  // no-ops.
  free (art->line);
  free (art->color);
  art->line = nullptr;
  art->color = nullptr;
}

void
print_jump_art (FILE *stream, uint64_t address, jump_info **list, jump_art *art, bool color, bool extended)
{
  if (art->line == nullptr)
    return;
  int len = (art->max_level + 1) * 3;
  memset (art->line, ' ', len);
  memset (art->color, 0, len);
  for (jump_info *j = *list; j != nullptr;)
    {
      jump_info *next = j->next;
      uint64_t lo = jump_min (j), hi = jump_max (j);
      // A jump that ends above ADDRESS is dropped for good, so the lines of a block must be drawn
      // in ascending address order.
      if (hi < address)
        {
          unlink_jump (list, j);
          free_jump (j);
          j = next;
          continue;
        }
      if (lo <= address)
        {
          uint64_t end = j->end;
          // Hashing the target gives a jump the same colour on every line. Zero doubles as the
          // mark of an uncoloured cell.
          uint8_t hue = static_cast<uint8_t> (jenkins_hash_bytes (&end, sizeof end, 0));
          // Level 0 lands in the rightmost column: with MAX_LEVEL 1 it starts at cell 3 and level
          // 1 at cell 0.
          int c = (art->max_level - j->level) * 3;
          auto set = [&] (int p, char ch) {
            art->line[p] = ch;
            art->color[p] = hue;
          };
          auto dash_run = [&] {
            // Only blanks are filled, so the vertical bars of columns further right, drawn
            // earlier, stay visible through the dashes.
            for (int p = c + 1; p <= len - 2; p++)
              if (art->line[p] == ' ')
                set (p, '-');
          };
          if (is_start (j, address))
            {
              dash_run ();
              if (art->line[len - 1] == ' ')
                set (len - 1, '-');
              else if (art->line[len - 1] == '>')
                set (len - 1, 'X');
              // A comma marks the top end, an apostrophe the bottom end and a plus a start in
              // between. Starts 0x10 and 0x14 with target 0x20 give ',' then '+', and the target
              // line closes with an apostrophe.
              if (art->line[c] == ' ')
                {
                  if (address <= end)
                    set (c, address == lo ? ',' : '+');
                  else
                    set (c, address == hi ? '\'' : '+');
                }
            }
          else if (address == end)
            {
              dash_run ();
              if (art->line[len - 1] == ' ')
                set (len - 1, '>');
              else if (art->line[len - 1] == '-')
                set (len - 1, 'X');
              if (art->line[c] == ' ')
                set (c, lo >= address ? ',' : hi > address ? '>' : '\'');
            }
          else if (art->line[c] == ' ')
            set (c, '|');
        }
      j = next;
    }

  int previous = 0;
  // Runs one cell past the drawing: the extra blank has hue 0, so any colour still active is reset
  // before the caller prints further text.
  for (int p = 0; p <= len; p++)
    {
      int hue = p < len ? art->color[p] : 0;
      if (color && hue != previous)
        {
          if (hue == 0)
            fputs ("\033[0m", stream);
          else if (extended)
            fprintf (stream, "\033[38;5;%dm", 124 + hue % 108);
          else
            fprintf (stream, "\033[%dm", 31 + hue % 7);
          previous = hue;
        }
      fputc (p < len ? art->line[p] : ' ', stream);
    }
}

// Releases whatever drawing has not already unlinked, so it takes the current head and not the one
// first returned by detection.
void
jumps_free (jump_info *list)
{
  while (list != nullptr)
    {
      jump_info *next = list->next;
      free_jump (list);
      list = next;
    }
}
