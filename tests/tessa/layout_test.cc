// Frags, subsections, relaxation and fixups, driven through the core's entry
// points. Each test works in sections of its own and returns to .text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/tc-ppc.h"
#include "core.h"
#include "state.h"
#include "tessa.h"

namespace
{
// Shared by the whole test process and raised before each use, so two tests that pass the same
// kind still get differently named sections.
int section_counter;

// A fresh section, current at subsection 0.
segT
fresh_section (const char *kind = "t")
{
  // Runs on every call, since a test may be the first in the process to need the core or come
  // after others that already started it.
  core_startup ();
  std::string name = std::string (".layout.") + kind + std::to_string (++section_counter);
  // The local string dies on return, so the section is given a copy made in the notes storage, not
  // a pointer into the string.
  return subseg_enter_new_section (notes_copy_string (name.c_str ()), 0);
}

// Closes, joins and relaxes SECTION as the writer does; the number of passes
// until it stopped changing.
int
lay_out (segT section)
{
  // Order matters: the subsections are closed first, then their chains are joined into one list,
  // and only then can relaxation walk the whole section from the first frag.
  section_finish_subsections (section);
  segment_info_type *info = seg_info (section);
  info->first_chain->last_frag = chain_frchains_together_1 (section, info->first_chain);
  int pass = 0;
  // The pass number goes up only after a pass that changed something, so a section stable at once
  // returns 0. The cap makes a layout that never settles return 50 instead of hanging the test.
  while (section_relax (info->first_chain->first_frag, section, pass) && pass < 50)
    ++pass;
  return pass;
}

// The symbol holds an offset inside the open frag, not an address, so it follows the frag when
// relaxation moves it.
symbolS *
label_here (const char *name)
{
  return symbol_create_unchained (name, tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset ());
}

// Wraps left minus right, with a zero addend, in an expression symbol. The operands are held as
// symbols, so a caller may still move them to their final places afterwards.
symbolS *
difference (symbolS *left, symbolS *right)
{
  expressionS e = {};
  e.op = operatorT::subtract;
  e.left_symbol = left;
  e.right_symbol = right;
  return symbol_for_expression (&e);
}

// Adds the symbol's offset to its frag's address, which means something only once relaxation has
// assigned addresses.
valueT
address_of (const symbolS *symbol)
{
  fragS *frag;
  valueT value;
  symbol_get_frag_and_value (symbol, &frag, &value);
  return frag->address + value;
}

// Declared first in each test so that its destructor runs last, and also runs when an ASSERT
// leaves the test early. The next test then starts from .text subsection 0.
struct back_to_text
{
  ~back_to_text () { subseg_enter (tessa_run.layout.text_section, 0); }
};

TEST (frags, a_large_reservation_grows_the_chunk_for_that_step_only)
{
  back_to_text restore;
  fresh_section ();
  size_t chunk_size = tessa_run.layout.frchain_now->frags.chunk_size;
  frag_reserve (10);
  char *big = frag_reserve (70000);
  memset (big, 0x5a, 70000);
  EXPECT_EQ (tessa_run.layout.frchain_now->frags.chunk_size, chunk_size);
  EXPECT_GE (frag_room_left (), 0u);
  // The 70000 bytes are contiguous in the frag that holds them.
  EXPECT_EQ (big, tessa_run.layout.frag_now->literal + frag_now_offset () - 70000);
  // The first byte of the frag is already the fill pattern, so the large block starts a frag of
  // its own and the 10 bytes reserved before it stay in an earlier one.
  EXPECT_EQ (tessa_run.layout.frag_now->literal[0], 0x5a);
}

TEST (frags, absolute_alignment_respects_the_maximum)
{
  back_to_text restore;
  core_startup ();
  subseg_enter (tessa_run.layout.absolute_section, 0);
  tessa_run.layout.absolute_location = 5;
  // The first argument is a power of two: 2 asks for a multiple of 4, so location 5 would move to
  // 8. The last argument is the most bytes that may be skipped, and a refused alignment leaves the
  // location as it was.
  frag_align_fill (2, 0, 2);  // a step of 3 exceeds 2
  EXPECT_EQ (tessa_run.layout.absolute_location, 5u);
  frag_align_fill (2, 0, 3);
  EXPECT_EQ (tessa_run.layout.absolute_location, 8u);
  // A maximum of 0 means no limit: 8 moves on to 16, a step of 8.
  frag_align_fill (4, 0, 0);
  EXPECT_EQ (tessa_run.layout.absolute_location, 16u);
}

TEST (frags, distances_across_alignment_and_position_tests)
{
  back_to_text restore;
  fresh_section ();
  fragS *first = tessa_run.layout.frag_now;
  frag_reserve (6);
  frag_align_fill (3, 0, 0);
  fragS *after_align = tessa_run.layout.frag_now;
  frag_reserve (4);
  // Closing the frag as a plain fill gives its 4 bytes a fixed size, so the distance to the next
  // frag is known before any relaxation.
  frag_close_to_fill (tessa_run.layout.frag_now);
  frag_new (0);
  fragS *last = tessa_run.layout.frag_now;

  offsetT distance = 99;
  EXPECT_FALSE (frag_distance_fixed (first, after_align, &distance));
  ASSERT_TRUE (frag_distance_ignoring_align (first, after_align, &distance));
  EXPECT_EQ (distance, 0);  // the alignment frag's 6 fixed bytes count, its padding does not
  EXPECT_TRUE (frag_distance_fixed (after_align, last, &distance));
  EXPECT_EQ (distance, 4);
  // Swapping the frags flips the sign, so the distance is found whichever of the two comes first
  // in the chain.
  EXPECT_TRUE (frag_distance_fixed (last, after_align, &distance));
  EXPECT_EQ (distance, -4);

  offsetT adjust;
  // The 4 fixed bytes between the two frags prove that one position lies strictly after the other,
  // whatever the addresses turn out to be.
  EXPECT_TRUE (frag_position_after (0, last, 0, after_align, &adjust));
  fresh_section ();
  fragS *a = tessa_run.layout.frag_now;
  frag_close_to_fill (a);
  frag_new (0);
  fragS *b = tessa_run.layout.frag_now;
  EXPECT_FALSE (frag_position_after (0, b, 0, a, &adjust));  // nothing but empty fixed parts between
}

TEST (sections, subsections_chain_in_number_order_and_switching_back_keeps_the_frag)
{
  back_to_text restore;
  segT section = fresh_section ();
  // Subsections are entered as 2, 0, 1, and 0 already exists from fresh_section. Three chains in
  // rising order show that a new one is inserted by number and an existing one is reused.
  subseg_enter (section, 2);
  frag_put_byte (2);
  subseg_enter (section, 0);
  frag_put_byte (0);
  subseg_enter (section, 1);
  frag_put_byte (1);
  int numbers[3], n = 0;
  for (frchain *c = seg_info (section)->first_chain; c != nullptr; c = c->next)
    numbers[n++] = c->subsection;
  ASSERT_EQ (n, 3);
  EXPECT_EQ (numbers[0], 0);
  EXPECT_EQ (numbers[1], 1);
  EXPECT_EQ (numbers[2], 2);

  fragS *current = tessa_run.layout.frag_now;
  symbolS *pending = label_here ("pending");
  tessa_run.layout.mri_common_symbol = pending;
  // Subsection 1 is already current, so the open frag must survive the switch, while the pending
  // common symbol is dropped all the same.
  subseg_enter (section, 1);
  EXPECT_EQ (tessa_run.layout.frag_now, current);
  EXPECT_EQ (tessa_run.layout.mri_common_symbol, nullptr);

  lay_out (section);
  fragS *f = seg_info (section)->first_chain->first_frag;
  std::string bytes;
  for (; f != nullptr; f = f->next)
    bytes.append (f->literal, static_cast<size_t> (f->fixed_size));
  // The length is passed explicitly because the expected bytes begin with a zero, which would end
  // a C string at once.
  EXPECT_EQ (bytes, std::string ("\0\1\2", 3));
}

TEST (sections, contents_alignment_and_same_named_sections)
{
  back_to_text restore;
  segT section = fresh_section ();
  EXPECT_FALSE (section_has_contents (section));
  frag_put_byte (7);
  EXPECT_TRUE (section_has_contents (section));  // only in the open frag

  // An alignment set directly on the section counts too: noting 3 afterwards leaves 4, noting 63
  // changes nothing, and noting 5 raises the record to 5.
  section->align_log2 = 4;
  section_note_alignment (section, 3);
  EXPECT_EQ (section_recorded_alignment (section), 4);
  section_note_alignment (section, 63);
  EXPECT_EQ (section_recorded_alignment (section), 4);
  section_note_alignment (section, 5);
  EXPECT_EQ (section_recorded_alignment (section), 5);

  // Reusing the name must still make a separate section with its own section symbol, so sections
  // cannot be told apart by name alone.
  segT twin = subseg_enter_new_section (section->name, 0);
  EXPECT_NE (twin, section);
  EXPECT_NE (section_symbol (twin), section_symbol (section));
}

TEST (relaxation, an_org_moving_backwards_is_reported_once_from_pass_two)
{
  back_to_text restore;
  segT section = fresh_section ();
  frag_reserve (8);
  frag_finish_variable (fk_org, 1, 1, 0, nullptr, 4, nullptr);  // to offset 4, behind the 8 bytes
  section_finish_subsections (section);
  segment_info_type *info = seg_info (section);
  info->first_chain->last_frag = chain_frchains_together_1 (section, info->first_chain);
  fragS *first = info->first_chain->first_frag;
  std::string messages;
  for (int pass = 0; pass < 4; ++pass)
    {
      testing::internal::CaptureStderr ();
      bool changed = section_relax (first, section, pass);
      messages += testing::internal::GetCapturedStderr ();
      if (pass < 2)
        {
          EXPECT_TRUE (changed) << pass;
        }
    }
  // Output from all four passes is joined before the comparison, so a message repeated in a later
  // pass would fail here.
  EXPECT_EQ (messages, "Error: attempt to move .org backwards\n");
}

TEST (relaxation, a_late_negative_space_warns_once_and_emits_nothing)
{
  back_to_text restore;
  segT section = fresh_section ();
  // The count is a symbol rather than a constant, so its sign is looked at during relaxation. The
  // cast stores -4 in the unsigned value type.
  symbolS *count
    = symbol_create_unchained ("count", tessa_run.layout.absolute_section, &tessa_run.layout.zero_address_frag, static_cast<valueT> (-4));
  frag_reserve (2);
  frag_finish_variable (fk_space, 1, 1, 0, count, 0, nullptr);
  section_finish_subsections (section);
  segment_info_type *info = seg_info (section);
  info->first_chain->last_frag = chain_frchains_together_1 (section, info->first_chain);
  std::string messages;
  for (int pass = 0; pass < 4; ++pass)
    {
      testing::internal::CaptureStderr ();
      section_relax (info->first_chain->first_frag, section, pass);
      messages += testing::internal::GetCapturedStderr ();
    }
  EXPECT_EQ (messages, "Warning: .space, .nops or .fill with negative value, ignored\n");
  size_seg (nullptr, section, nullptr);
  // Only the 2 reserved bytes remain: the negative count adds nothing and takes nothing away from
  // what precedes it.
  EXPECT_EQ (section->size, 2u);
}

TEST (relaxation, a_leb128_oscillating_with_an_alignment_settles)
{
  back_to_text restore;
  segT section = fresh_section ();
  // The LEB128 holds end - middle; the alignment between them shrinks by
  // one whenever the LEB128 grows by one, which moves the value back across
  // the 2/3-byte boundary: 16384 needs 3 bytes, 16383 only 2.
  symbolS *middle_holder = nullptr;
  // Both labels start at a placeholder position because the LEB128 frag needs their difference
  // before the code reaches the places they mark; symbol_set_here moves them there later.
  symbolS *end_holder = symbol_create_unchained ("end", section, &tessa_run.layout.zero_address_frag, 0);
  middle_holder = symbol_create_unchained ("middle", section, &tessa_run.layout.zero_address_frag, 0);
  // Ten bytes is the longest LEB128 form of a 64-bit value, at 7 bits a byte.
  frag_finish_variable (fk_leb128, 10, 0, 0, difference (end_holder, middle_holder), 0, nullptr);
  symbol_set_here (middle_holder);
  frag_align_fill (2, 0, 0);
  memset (frag_reserve (16382), 0, 16382);
  symbol_set_here (end_holder);

  int passes = lay_out (section);
  EXPECT_LT (passes, 50);
  size_seg (nullptr, section, nullptr);
  fragS *leb = seg_info (section)->first_chain->first_frag;
  valueT value = address_of (end_holder) - address_of (middle_holder);
  // After a 3-byte LEB128 at offset 0, the least padding to a multiple of 4 is 1 byte, giving 1 +
  // 16382 = 16383. A value of 16384 or more therefore means the alignment kept extra padding,
  // which is what stops the oscillation.
  EXPECT_GE (value, 16384u);
  // This has to be an ASSERT, since the decoding below reads the third byte.
  ASSERT_EQ (leb->fixed_size, 3);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *> (leb->literal);
  // Puts the 7-bit groups back together, lowest first. 16384 is stored as 80 80 01, and 1 << 14
  // restores it; the last byte has no continuation bit to mask.
  EXPECT_EQ ((bytes[0] & 0x7f) | (bytes[1] & 0x7f) << 7 | bytes[2] << 14, static_cast<int> (value));
}

TEST (relaxation, sections_whose_sizes_feed_each_other_end_with_the_loop_fatal)
{
  back_to_text restore;
  // Each section's .space is one more than the other's size: every pass of
  // the writer's loop changes both.
  segT a = fresh_section ("cycle");
  symbolS *a0 = label_here ("a0");
  segT b = fresh_section ("cycle");
  symbolS *b0 = label_here ("b0");
  // Builds end - start + 1. With each section sized from the other, a = b + 1 and b = a + 1 would
  // need a = a + 2, so no pair of sizes can satisfy both.
  auto size_plus_one = [] (symbolS *end, symbolS *start) {
    expressionS e = {};
    e.op = operatorT::subtract;
    e.left_symbol = end;
    e.right_symbol = start;
    e.addend = 1;
    return symbol_for_expression (&e);
  };
  symbolS *a1 = symbol_create_unchained ("a1", a, &tessa_run.layout.zero_address_frag, 0);
  symbolS *b1 = symbol_create_unchained ("b1", b, &tessa_run.layout.zero_address_frag, 0);
  frag_finish_variable (fk_space, 1, 1, 0, size_plus_one (a1, a0), 0, nullptr);
  symbol_set_here (b1);
  subseg_enter (a, 0);
  frag_finish_variable (fk_space, 1, 1, 0, size_plus_one (b1, b0), 0, nullptr);
  symbol_set_here (a1);
  // The chains are joined by hand here because lay_out would also relax each section, and that has
  // to happen inside the child process.
  for (segT s : {a, b})
    {
      section_finish_subsections (s);
      seg_info (s)->first_chain->last_frag = chain_frchains_together_1 (s, seg_info (s)->first_chain);
    }
  auto relax_the_two = [a, b] () {
    // In the child only: the other tests' sections are not the writer's.
    for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
      if (s != a && s != b && seg_info (s) != nullptr)
        seg_info (s)->first_chain = nullptr;
    relax_all_sections ();
  };
  // The fatal ends the process, so it runs in a child and the parent checks status 1 and the
  // message. The pattern stops before the counter, so either of the two sections may be the one
  // named.
  EXPECT_EXIT (relax_the_two (), testing::ExitedWithCode (1),
               "Fatal error: Infinite loop encountered whilst attempting to compute the addresses of symbols in "
               "section \\.layout\\.cycle");
  // Keep the later tests' relaxation away from the two sections.
  seg_info (a)->first_chain = seg_info (b)->first_chain = nullptr;
}

TEST (relaxation, only_the_final_frags_give_an_empty_section_without_contents)
{
  back_to_text restore;
  segT section = fresh_section ();
  lay_out (section);
  size_seg (nullptr, section, nullptr);
  EXPECT_EQ (section->size, 0u);
  EXPECT_EQ (section->flags & CONTENTS, 0u);
}

TEST (fixups, overflow_of_short_fields)
{
  back_to_text restore;
  struct
  {
    // Field width in bytes. An unsigned byte takes 255 and also -1 but not 256; a signed one takes
    // -128 to 127. An 8-byte field holds any offset, even INT64_MIN.
    unsigned size;
    bool is_signed;
    offsetT value;
    const char *message;
  } cases[] = {
    {1, false, 256, ": Error: value of 256 too large for field of 1 byte at 0000000000000000\n"},
    {1, false, -1, ""},
    {1, false, 255, ""},
    {1, true, 128, ": Error: value of 128 too large for field of 1 byte at 0000000000000000\n"},
    {1, true, -128, ""},
    {1, true, -129,
     ": Error: value of ffffffffffffff7f too large for field of 1 byte at 0000000000000000\n"},
    {2, false, 0x12345, ": Error: value of 0000000000012345 too large for field of 2 bytes at 0000000000000000\n"},
    {8, true, INT64_MIN, ""},
  };
  for (const auto &c : cases)
    {
      segT section = fresh_section ("f");
      char *place = frag_reserve (c.size);
      // The fixup's position is relative to the literal bytes of its frag, hence the subtraction.
      fixS *fixup = fixup_create (tessa_run.layout.frag_now, static_cast<addressT> (place - tessa_run.layout.frag_now->literal), c.size,
                                  nullptr, c.value, false,
                                  c.size == 1   ? OXEL_RELOC_8
                                  : c.size == 2 ? OXEL_RELOC_16
                                                : OXEL_RELOC_64);
      // Signedness is set after creation but before resolving, where it decides which range the
      // value is checked against.
      fixup->fx_signed = c.is_signed;
      fixup->fx_file = "";
      fixup->fx_line = 0;
      lay_out (section);
      testing::internal::CaptureStderr ();
      fixups_resolve_section (tessa_run.program.tessa_output, section, nullptr);
      EXPECT_EQ (testing::internal::GetCapturedStderr (), c.message) << c.value;
      // A fixup that overflowed is done as well: it has been reported and leaves no relocation
      // behind.
      EXPECT_TRUE (fixup->fx_done);
    }
}

TEST (fixups, same_section_differences_fold_and_symbols_rebase)
{
  back_to_text restore;
  segT section = fresh_section ("d");
  symbolS *start = label_here ("d_start");
  char *word = frag_reserve (4);
  // Created without symbols because the end label does not exist yet; both are filled in below,
  // before anything resolves the fixup.
  fixS *diff = fix_new_internal (tessa_run.layout.frag_now, static_cast<addressT> (word - tessa_run.layout.frag_now->literal), 4, nullptr,
                                 nullptr, 0, false, OXEL_RELOC_32, false);
  frag_align_fill (4, 0, 0);  // a variable frag between the two labels
  frag_reserve (3);
  symbolS *end = label_here ("d_end");
  diff->fx_add_symbol = end;
  diff->fx_sub_symbol = start;
  char *address = frag_reserve (8);
  fixS *absolute = fixup_create (tessa_run.layout.frag_now, static_cast<addressT> (address - tessa_run.layout.frag_now->literal), 8, end, 2,
                                 false, OXEL_RELOC_64);
  lay_out (section);
  size_seg (nullptr, section, nullptr);
  // Has to come after layout, which fixes the label offsets, and before resolving: it swaps a
  // label for its section symbol and moves the label's offset into the fixup.
  adjust_reloc_syms (tessa_run.program.tessa_output, section, nullptr);
  fixups_resolve_section (tessa_run.program.tessa_output, section, nullptr);

  EXPECT_TRUE (diff->fx_done);
  EXPECT_EQ (diff->fx_offset, 19);  // 4 bytes, padding to 16, 3 bytes
  // 19 is 0x13, stored with the most significant byte first.
  EXPECT_EQ (std::string (word, 4), std::string ("\0\0\0\x13", 4));
  // An address in the same section stays a relocation, against the section
  // symbol plus the label's offset.
  EXPECT_FALSE (absolute->fx_done);
  EXPECT_EQ (absolute->fx_add_symbol, section_symbol (section));
  // The label's offset 19 plus the original addend 2.
  EXPECT_EQ (absolute->fx_offset, 21);
}
}
