// Sections and subsections: each output section carries an information
// record and a list of numbered subsections, each a frag chain with its own
// frag storage and fixups. Reading appends to the current subsection; the
// subsections are joined in number order only when the object is written.
#include <cstdlib>
#include <cstring>

#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{
// Hangs a zeroed record, with no chains and no section symbol, on the section. Call it only when
// the section has none: a second record would replace the first and lose its chains.
segment_info_type *
make_segment_info (segT section)
{
  auto *info = static_cast<segment_info_type *> (notes_calloc (1, sizeof (segment_info_type)));
  section->user_data = info;
  return info;
}
}

// Must run before any section is entered. The null current chain tells subseg_set_rest that there
// is no frag position to save on the first switch.
void
subsegs_setup ()
{
  chunk_stack_init (&tessa_run.layout.chain_storage, 0, 8, chunk_stack_pooled_alloc, chunk_stack_pooled_free);
  tessa_run.layout.frchain_now = nullptr;
  tessa_run.layout.frag_now = &tessa_run.layout.dummy_frag;
  tessa_run.layout.frags_chained = false;
  tessa_run.layout.mri_common_symbol = nullptr;
}

// Returns a null-terminated array of pointers to the frag storage of each chain. The pointers lead
// into the chain records themselves, so they hold only until chain_storage is released.
chunk_stack **
subsegs_collect_storage (oxel *file)
{
  // The absolute, undefined, register and expression sections hold frag
  // chains too but are not in the file's section list.
  asection *special[] = {tessa_run.layout.absolute_section, tessa_run.layout.undefined_section, tessa_run.layout.reg_section, tessa_run.layout.expr_section};
  // Keeps a special section that does appear in the file's list from being visited twice, which
  // would put its stacks in the array twice and release them twice.
  auto listed = [file] (asection *section) {
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (s == section)
        return true;
    return false;
  };
  // Run once to count and once to fill, so the chains must not change between the two passes.
  auto each_chain = [&] (auto &&visit) {
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (seg_info (s) != nullptr)
        for (frchain *c = seg_info (s)->first_chain; c != nullptr; c = c->next)
          visit (c);
    for (asection *s : special)
      if (s != nullptr && seg_info (s) != nullptr && !listed (s))
        for (frchain *c = seg_info (s)->first_chain; c != nullptr; c = c->next)
          visit (c);
  };
  size_t count = 0;
  each_chain ([&count] (frchain *) { ++count; });
  auto **list = static_cast<chunk_stack **> (xmem_alloc_zeroed (count + 1, sizeof (chunk_stack *)));
  size_t i = 0;
  each_chain ([&] (frchain *c) { list[i++] = &c->frags; });
  list[i] = nullptr;
  return list;
}

// Takes the array from subsegs_collect_storage; a null array is accepted. The array itself is not
// freed here.
void
subsegs_release (chunk_stack **stacks)
{
  // The frag stacks go first because their headers sit inside the chain records, which the release
  // of chain_storage takes away.
  for (chunk_stack **s = stacks; s != nullptr && *s != nullptr; ++s)
    chunk_stack_release_to (*s, nullptr);
  chunk_stack_release_to (&tessa_run.layout.chain_storage, nullptr);
  tessa_run.layout.frchain_now = nullptr;
  // Leaves no current chain and the dummy frag in place, as subsegs_setup does, so nothing points
  // into the released storage.
  tessa_run.layout.frag_now = &tessa_run.layout.dummy_frag;
  // The library's absolute and undefined sections outlive the output file.
  tessa_run.layout.absolute_section->user_data = nullptr;
  tessa_run.layout.undefined_section->user_data = nullptr;
}

// Records the pair as current and makes sure the section has its record. It does not touch the
// frag chains; subseg_set_rest does that.
void
subseg_note_current (segT section, subsegT subsection)
{
  tessa_run.layout.now_seg = section;
  tessa_run.layout.now_subseg = subsection;
  if (seg_info (section) == nullptr)
    make_segment_info (section);
}

// Finds a section by name or adds one, without making it current. force_new adds a section even
// when the name is already taken.
segT
section_lookup_or_create (const char *name, bool force_new)
{
  // Shortcut for the frequent request for the section already in use; the pointer comparison
  // spares the strcmp when the very same string is passed.
  if (!force_new && tessa_run.layout.now_seg != nullptr
      && (tessa_run.layout.now_seg->name == name || strcmp (tessa_run.layout.now_seg->name, name) == 0))
    return tessa_run.layout.now_seg;
  segT section
    = force_new ? oxel_add_section (tessa_run.program.tessa_output, name) : oxel_obtain_section (tessa_run.program.tessa_output, name);
  if (section == nullptr)
    tessa_fatal_error ("can't create section %s: %s", name, oxel_error_text (oxel_last_error ()));
  // A section found by name with its record in place is left as it is, so its existing subsections
  // are kept.
  if (seg_info (section) == nullptr)
    {
      section->output_section = section;
      make_segment_info (section);
    }
  return section;
}

segT
subseg_enter_named (const char *name, subsegT subsection)
{
  segT section = section_lookup_or_create (name, false);
  subseg_set_rest (section, subsection);
  return section;
}

// Unlike subseg_enter_named, makes a fresh section even if one of this name exists.
segT
subseg_enter_new_section (const char *name, subsegT subsection)
{
  segT section = section_lookup_or_create (name, true);
  subseg_set_rest (section, subsection);
  return section;
}

// Does nothing to the chains when the pair is already current, but still ends any MRI common block
// in progress.
void
subseg_enter (segT section, subsegT subsection)
{
  if (section != tessa_run.layout.now_seg || subsection != tessa_run.layout.now_subseg)
    subseg_set_rest (section, subsection);
  tessa_run.layout.mri_common_symbol = nullptr;
}

// Performs the full switch without asking whether the pair is already current: saves the position
// in the old chain, then finds or creates the new one and resumes at its open frag.
void
subseg_set_rest (segT section, subsegT subsection)
{
  tessa_run.layout.mri_common_symbol = nullptr;
  // The old chain must remember its open frag, because frag_now is about to be replaced and coming
  // back resumes from the saved pointer.
  if (tessa_run.layout.frchain_now != nullptr)
    {
      TESSA_ASSERT (tessa_run.layout.frchain_now->last_frag == tessa_run.layout.frag_now);
      tessa_run.layout.frchain_now->frag_now = tessa_run.layout.frag_now;
    }
  subseg_note_current (section, subsection);
  if (tessa_run.program.tessa_output->vector->keep_section_symbols && section->symbol != nullptr)
    section->symbol->flags |= SYMBOL_SECTION_USED;

  // The list is kept in rising subsection order. With 0 and 2 present, entering 1 stops with link
  // at the pointer to 2, and the new chain is spliced in there.
  frchain **link = &seg_info (section)->first_chain;
  while (*link != nullptr && (*link)->subsection < subsection)
    link = &(*link)->next;
  frchain *chain = *link;
  if (chain == nullptr || chain->subsection != subsection)
    {
      chain = static_cast<frchain *> (chunk_stack_alloc (&tessa_run.layout.chain_storage, sizeof (frchain)));
      memset (chain, 0, sizeof (frchain));
      chain->subsection = subsection;
      // Each chain has its own stack, so its open frag can go on growing after other subsections
      // have been written to in between.
      chunk_stack_init (&chain->frags, 0, 8, chunk_stack_pooled_alloc, chunk_stack_pooled_free);
      fragS *first = frag_obstack_allocate (&chain->frags, 0);
      first->kind = fk_fill;
      first->listing_line = tessa_run.listing_tail;
      // A chain starts with one empty fill frag, so first_frag and last_frag are not null once the
      // chain is linked.
      chain->first_frag = chain->last_frag = chain->frag_now = first;
      chain->next = *link;
      *link = chain;
    }
  tessa_run.layout.frchain_now = chain;
  tessa_run.layout.frag_now = chain->frag_now;
  TESSA_ASSERT (tessa_run.layout.frag_now == chain->last_frag);
}

// Tells whether nothing has been put into the section yet. A section without a record, or with
// nothing but empty fill frags, counts as initial.
bool
subseg_chains_initial (segT section)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return true;
  // Judged by what the frags hold, not by how many there are: a listing
  // starts a new frag at every statement.
  for (frchain *c = info->first_chain; c != nullptr; c = c->next)
    for (const fragS *f = c->first_frag;; f = f->next)
      {
        if (f == c->last_frag)
          {
            // The open frag: its bytes so far end at the chain's free pointer.
            if ((f->kind != fk_fill && f->kind != fk_dummy) || c->frags.next_free != f->literal)
              return false;
            break;
          }
        // The variable part of a closed fill counts only when both its size and its repeat count
        // are nonzero; if either is zero it adds no bytes.
        if (f->kind != fk_fill || f->fixed_size != 0 || (f->var_size != 0 && f->var_offset != 0))
          return false;
      }
  return true;
}

// Returns the one symbol that stands for the section, creating it on first use and keeping it in
// the section's record. The record must exist already.
symbolS *
section_symbol (segT section)
{
  segment_info_type *info = seg_info (section);
  TESSA_ASSERT (info != nullptr);
  if (info->section_symbol != nullptr)
    return info->section_symbol;

  const char *name = section->symbol->name;
  symbolS *symbol;
  // Once the table is frozen no symbol may be added to the chain, so this one is made outside it.
  if (symbol_table_frozen ())
    symbol = symbol_create_unchained (name, section, &tessa_run.layout.zero_address_frag, 0);
  else
    {
      symbol = symbol_lookup (name);
      // A symbol of this name defined in another section is left alone and a new one is made. One
      // that is still undefined is taken over, so references to the name made earlier reach the
      // section.
      if (symbol == nullptr
          || (symbol_section_of (symbol) != section && symbol_section_of (symbol) != tessa_run.layout.undefined_section))
        symbol = symbol_create_chained (name, section, &tessa_run.layout.zero_address_frag, 0);
      else if (symbol_section_of (symbol) == tessa_run.layout.undefined_section)
        {
          S_SET_SEGMENT (symbol, section);
          symbol_store_frag (symbol, &tessa_run.layout.zero_address_frag);
        }
    }
  symbol_make_local_binding (symbol);
  // A section with an owner lends its own object symbol; otherwise the symbol just made is flagged
  // as a section symbol.
  if (section->owner != nullptr)
    symbol_store_object_sym (symbol, section->symbol);
  else
    symbol_object_sym (symbol)->flags |= SYMBOL_SECTION;
  info->section_symbol = symbol;
  return symbol;
}

bool
section_is_code (segT section)
{
  return (section->flags & CODE) != 0;
}

bool
section_has_contents (segT section)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return false;
  for (frchain *c = info->first_chain; c != nullptr; c = c->next)
    {
      // The walk ends at last_frag instead of trusting its next pointer.
      for (const fragS *f = c->first_frag; f != nullptr; f = f == c->last_frag ? nullptr : f->next)
        if (f->fixed_size != 0)
          return true;
      // Bytes in the open frag are not yet counted in its fixed_size; they show as a free pointer
      // that has moved past the start of the literal.
      if (c->frags.next_free != c->last_frag->literal)
        return true;
    }
  return false;
}

// The power is a base-two logarithm, and the recorded value only grows: after 4 (16 bytes) a
// request for 2 leaves it at 4.
void
section_note_alignment (segT section, int power)
{
  if (section == tessa_run.layout.absolute_section || power > 62 || power < 0)
    return;
  if (static_cast<uint32_t> (power) > section->align_log2)
    section->align_log2 = static_cast<uint32_t> (power);
}

int
section_recorded_alignment (segT section)
{
  return section == tessa_run.layout.absolute_section ? 0 : static_cast<int> (section->align_log2);
}

void
subsegs_statistics (FILE *stream)
{
  fputs ("frag chains:\n", stream);
  for (asection *s = tessa_run.program.tessa_output != nullptr ? tessa_run.program.tessa_output->sections : nullptr; s != nullptr;
       s = s->next)
    {
      segment_info_type *info = seg_info (s);
      // Sections whose name starts with '*' are left out, as are those without a record.
      if (s->name[0] == '*' || info == nullptr)
        continue;
      for (frchain *c = info->first_chain; c != nullptr; c = c->next)
        {
          int count = 0;
          for (const fragS *f = c->first_frag; f != nullptr; f = f == c->last_frag ? nullptr : f->next)
            ++count;
          fprintf (stream, "\n\t%p %-10s\t%10d frags\n", static_cast<void *> (c), s->name, count);
        }
    }
}
