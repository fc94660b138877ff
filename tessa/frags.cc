// Frags: each subsection's bytes in records with a fixed part, which grows
// directly in the subsection's chunk stack, and an optional variable tail
// (alignment, .org, .space, LEB128 ...) that relaxation sizes later.
#include <cstring>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"


// frag_obstack_allocate takes FRAG_HEADER_SIZE bytes for a frag, so literal has to begin exactly
// there for the next byte grown on the stack to be literal[0].
static_assert (offsetof (fragS, literal) == FRAG_HEADER_SIZE, "the literal bytes follow the 100-byte header");

namespace
{
chunk_stack *
frag_storage ()
{
  return &tessa_run.layout.frchain_now->frags;
}

// Data may not go into the absolute section (it has no bytes) nor follow
// an MRI common symbol.
void
check_data_allowed ()
{
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      tessa_error ("attempt to allocate data in absolute section");
      // Switches to the text section so that the data that follows has somewhere to go.
      subseg_enter (tessa_run.layout.text_section, 0);
    }
  if (tessa_run.layout.mri_common_symbol != nullptr)
    {
      tessa_error ("attempt to allocate data in common section");
      // Cleared so that the error is given once and not for every later item.
      tessa_run.layout.mri_common_symbol = nullptr;
    }
}

// The size of an fk_fill frag, where var_offset is a repeat count: 10 fixed bytes and 3 repeats of
// a 4-byte tail make 22.
offsetT
fill_size (const fragS *frag)
{
  return frag->fixed_size + frag->var_offset * frag->var_size;
}
}

void
frags_setup ()
{
  tessa_run.layout.zero_address_frag.kind = fk_fill;
  tessa_run.layout.predefined_address_frag.kind = fk_fill;
}

unsigned long
frag_count ()
{
  return tessa_run.layout.frags_made;
}

void
frag_count_reset ()
{
  tessa_run.layout.frags_made = 0;
}

fragS *
frag_obstack_allocate (chunk_stack *stack, size_t extra)
{
  // Closes the previous frag's growing bytes, so the new header starts a fresh object.
  chunk_stack_finish (stack);
  // No padding after the header: the literal bytes that follow it are the
  // stack's growing object.
  uintptr_t mask = stack->alignment_mask;
  stack->alignment_mask = 0;
  auto *frag = static_cast<fragS *> (chunk_stack_alloc (stack, FRAG_HEADER_SIZE + extra));
  stack->alignment_mask = mask;
  // Only the header is cleared, not the EXTRA bytes after it.
  memset (frag, 0, FRAG_HEADER_SIZE);
  ++tessa_run.layout.frags_made;
  return frag;
}

// Guarantees N contiguous bytes in the current frag. It may replace frag_now, so a caller must
// take pointers and offsets into the frag after this call, not before.
void
frag_ensure_room (size_t n)
{
  chunk_stack *stack = frag_storage ();
  if (chunk_stack_room (stack) >= n)
    return;
  size_t wished;
  // Asks for more than is needed so that new chunks stay rare: 10 bytes wish for 120. Large
  // requests add a fixed 65636 instead of doubling, with a check for overflow.
  if (n < 65536)
    wished = 2 * n + 100;
  else if (__builtin_add_overflow (n, size_t (65536 + 100), &wished))
    tessa_fatal_error (n == 1 ? "can't extend frag %lu char" : "can't extend frag %lu chars", (unsigned long) n);
  size_t old_size = stack->chunk_size;
  if (wished > old_size)
    stack->chunk_size = wished;
  while (chunk_stack_room (stack) < n)
    {
      // The full frag gets its kind before frag_new, which asserts that the frag it leaves is no
      // longer fk_dummy.
      frag_close_to_fill (tessa_run.layout.frag_now);
      frag_new (0);
    }
  // The larger chunk size was meant for this request only.
  stack->chunk_size = old_size;
}

void
frag_close_to_fill (fragS *frag)
{
  frag->kind = fk_fill;
  frag->var_size = 0;
  frag->var_offset = 0;
}

// Ends the current frag and opens an empty one. TAIL_BYTES is how many of the bytes just grown
// belong to the variable tail: with 20 used and a tail of 4, fixed_size becomes 16.
void
frag_new (size_t tail_bytes)
{
  TESSA_ASSERT (tessa_run.layout.frchain_now != nullptr && tessa_run.layout.frchain_now->last_frag == tessa_run.layout.frag_now);
  chunk_stack *stack = frag_storage ();
  offsetT used;
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    used = static_cast<offsetT> (tessa_run.layout.absolute_location);
  else
    {
      // Must be measured before the new frag is allocated, as that finishes the growing object and
      // moves next_free.
      used = stack->next_free - tessa_run.layout.frag_now->literal;
      TESSA_ASSERT (used >= static_cast<offsetT> (tail_bytes));
      TESSA_ASSERT (tessa_run.layout.frag_now->kind != fk_dummy);
    }
  tessa_run.layout.frag_now->fixed_size = used - static_cast<offsetT> (tail_bytes);

  fragS *frag = frag_obstack_allocate (stack, 0);
  frag->file = tessa_source_position (&frag->line);
  frag->listing_line = tessa_run.listing_tail;
  tessa_run.layout.frag_now->next = frag;
  tessa_run.layout.frchain_now->last_frag = frag;
  tessa_run.layout.frag_now = frag;
}

addressT
frag_now_offset_octets ()
{
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    return tessa_run.layout.absolute_location;
  return static_cast<addressT> (frag_storage ()->next_free - tessa_run.layout.frag_now->literal);
}

addressT
frag_now_offset ()
{
  return frag_now_offset_octets ();
}

// Returns N bytes for the caller to fill; they already count as part of the frag.
char *
frag_reserve (size_t n)
{
  // Comes first because it may change the section, and with it the stack that the steps below use.
  check_data_allowed ();
  frag_ensure_room (n);
  chunk_stack *stack = frag_storage ();
  char *bytes = stack->next_free;
  stack->next_free += n;
  return bytes;
}

void
frag_put_byte (int byte)
{
  check_data_allowed ();
  // Opens a new frag while one byte is still free, so a chunk is never filled to its very end
  // here.
  if (chunk_stack_room (frag_storage ()) <= 1)
    {
      frag_close_to_fill (tessa_run.layout.frag_now);
      frag_new (0);
    }
  frag_ensure_room (1);
  *frag_storage ()->next_free++ = static_cast<char> (byte);
}

size_t
frag_room_left ()
{
  return chunk_stack_room (frag_storage ());
}

namespace
{
char *
finish_tail (char *tail, frag_kind kind, size_t max_bytes, offsetT var_size, unsigned subkind, symbolS *symbol,
             offsetT offset, char *opcode)
{
  // All of this describes the frag being closed, so it has to be set before frag_new replaces
  // frag_now. The returned tail still points into the closed frag.
  tessa_run.layout.frag_now->var_size = var_size;
  tessa_run.layout.frag_now->kind = kind;
  tessa_run.layout.frag_now->subkind = subkind;
  tessa_run.layout.frag_now->var_symbol = symbol;
  tessa_run.layout.frag_now->var_offset = offset;
  tessa_run.layout.frag_now->opcode = opcode;
  tessa_run.layout.frag_now->file = tessa_source_position (&tessa_run.layout.frag_now->line);
  frag_new (max_bytes);
  return tail;
}
}

// Reserves MAX_BYTES itself, whereas frag_finish_variant takes the last MAX_BYTES already written
// to the frag as its tail.
char *
frag_finish_variable (frag_kind kind, size_t max_bytes, offsetT var_size, unsigned subkind, symbolS *symbol,
                      offsetT offset, char *opcode)
{
  frag_ensure_room (max_bytes);
  chunk_stack *stack = frag_storage ();
  char *tail = stack->next_free;
  stack->next_free += max_bytes;
  return finish_tail (tail, kind, max_bytes, var_size, subkind, symbol, offset, opcode);
}

char *
frag_finish_variant (frag_kind kind, size_t max_bytes, offsetT var_size, unsigned subkind, symbolS *symbol,
                     offsetT offset, char *opcode)
{
  char *tail = frag_storage ()->next_free - max_bytes;
  return finish_tail (tail, kind, max_bytes, var_size, subkind, symbol, offset, opcode);
}

void
frag_align_fill (int power, int fill, int max_skip)
{
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      // No frag is needed, as the location is known at once. Power 3 at location 13 gives 16, a
      // skip of 3; a max_skip of 2 would leave it at 13, and a max_skip of 0 means no limit.
      addressT step = addressT (1) << power;
      addressT aligned = (tessa_run.layout.absolute_location + step - 1) & ~(step - 1);
      if (max_skip == 0 || aligned - tessa_run.layout.absolute_location <= static_cast<addressT> (max_skip))
        tessa_run.layout.absolute_location = aligned;
      return;
    }
  // An alignment frag keeps the power in var_offset and the skip limit in subkind.
  char *p = frag_finish_variable (fk_align, 1, 1, static_cast<unsigned> (max_skip), nullptr, power, nullptr);
  *p = static_cast<char> (fill);
}

void
frag_align_with_pattern (int power, const char *pattern, size_t length, int max_skip)
{
  char *p = frag_finish_variable (fk_align, length, static_cast<offsetT> (length), static_cast<unsigned> (max_skip),
                                  nullptr, power, nullptr);
  memcpy (p, pattern, length);
}

void
frag_align_code_fill (int power, int max_skip)
{
  // The tail reserves four bytes, but only the first is set here, to the nop kind and not to a
  // fill byte.
  char *p = frag_finish_variable (fk_align_code, 4, 1, static_cast<unsigned> (max_skip), nullptr, power, nullptr);
  *p = static_cast<char> (ppc_select_nop_kind ());
}

// Succeeds only if nothing but fk_fill frags lie between the two, since other kinds may still
// change size. The result is the summed sizes corrected by the address fields: 0x10 bytes apart
// gives 0x10 while both addresses are 0, and 0 once the addresses already differ by 0x10.
bool
frag_distance_fixed (const fragS *from, const fragS *to, offsetT *distance)
{
  offsetT start = static_cast<offsetT> (from->address - to->address);
  if (from == to)
    {
      *distance = 0;
      return true;
    }
  offsetT sum = start;
  for (const fragS *f = from; f != nullptr && f->kind == fk_fill;)
    {
      sum += fill_size (f);
      f = f->next;
      if (f == to)
        {
          *distance = sum;
          return true;
        }
    }
  // TO was not found after FROM, so the walk is tried the other way round with the sizes
  // subtracted.
  sum = start;
  for (const fragS *f = to; f != nullptr && f->kind == fk_fill;)
    {
      sum -= fill_size (f);
      f = f->next;
      if (f == from)
        {
          *distance = sum;
          return true;
        }
    }
  return false;
}

bool
frag_distance_ignoring_align (const fragS *from, const fragS *to, offsetT *distance)
{
  offsetT sum = static_cast<offsetT> (from->address - to->address);
  if (from == to)
    {
      *distance = 0;
      return true;
    }
  // The range test depends on the order of frag_kind. Unlike frag_distance_fixed, this looks
  // forward only, and just the fk_fill frags add to the sum.
  for (const fragS *f = from; f != nullptr && f->kind >= fk_fill && f->kind <= fk_align_test;)
    {
      if (f->kind == fk_fill)
        sum += fill_size (f);
      f = f->next;
      if (f == to)
        {
          *distance = sum;
          return true;
        }
    }
  return false;
}

// Tells whether position 2 lies beyond position 1 in a later frag, counting fixed parts only. With
// offset1 4, offset2 2 and 10 fixed bytes in frag1, delta is 8 and adjust is -10, the fixed bytes
// passed over with the sign turned.
bool
frag_position_after (addressT offset2, const fragS *frag2, addressT offset1, const fragS *frag1, offsetT *adjust)
{
  if (frag1 == frag2 || static_cast<offsetT> (offset1) > frag1->fixed_size)
    return false;
  offsetT delta = static_cast<offsetT> (offset2 - offset1);
  const fragS *f = frag1;
  while (f != frag2)
    {
      if (f == nullptr)
        return false;
      delta += f->fixed_size;
      f = f->next;
    }
  // The end of one frag and the start of the next are the same place, so that does not count as
  // after.
  if (delta == 0)
    return false;
  *adjust = static_cast<offsetT> (offset2 - offset1) - delta;
  return true;
}
