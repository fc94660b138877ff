// Merging the inputs' .sframe sections. They are not concatenated: each
// input is decoded, the function entries of discarded code are dropped,
// every kept function's start address is re-based to the output .sframe
// section, and one encoder per link collects the functions with their rows
// and writes the output section at the end of the final link, sorted.
//
// Each function entry of an input has exactly one relocation, for its
// start-address field, in function order; an input whose relocations do
// not match its functions, or place one outside the section, is refused.
#include "elflink/sframe-merge.h"

#include "elf/elf-local.h"
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Always returns false, so a reader can report the input and give up in one return statement.
bool
refuse (oxel *file, asection *section)
{
  _oxel_report_error ("error in %pB(%pA); no .sframe will be created", file, section);
  return false;
}

// A null cursor counts as having no relocations. For such a section the notes stay zeroed and the
// edit step drops nothing.
bool
linker_made_without_relocs (const asection *section, const elf_reloc_cursor *cursor)
{
  return (section->flags & LINKER_CREATED) != 0 && (cursor == nullptr || cursor->relocs_start == cursor->relocs_end);
}

// Creates the state on first use, zeroed in the output file's arena, so the encoder and output
// section start out null. Returns null without a link table or when the allocation fails, which
// callers must check.
elf_sframe_state *
sframe_state_of (oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return nullptr;
  if (table->sframe_state == nullptr)
    table->sframe_state
      = static_cast<elf_sframe_state *> (oxel_arena_zalloc (info->output_file, sizeof (elf_sframe_state)));
  return table->sframe_state;
}
}

bool
_oxel_elf_has_sframe_input (oxel_link_info *info)
{
  oxel *output = info->output_file;
  asection *out = output != nullptr ? oxel_lookup_section (output, ".sframe") : nullptr;
  if (out == nullptr)
    return false;
  // An input no larger than the header holds no function entries, so it does not count.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->output_section == out && s->size > SFRAME_HEADER_SIZE)
        return true;
  return false;
}

// Needs fde_count set beforehand. The notes live in the file's arena, so a failure here leaves
// only the decoder for the caller to dispose of.
bool
sframe_note_fde_relocs (oxel *file, asection *section, sframe_section_info *sec_info, elf_reloc_cursor *cursor)
{
  uint32_t count = sec_info->fde_count;
  sec_info->fdes = static_cast<sframe_fde_note *> (oxel_arena_zalloc (file, (uint64_t) count * sizeof (sframe_fde_note)));
  if (count != 0 && sec_info->fdes == nullptr)
    return false;
  if (linker_made_without_relocs (section, cursor))
    return true;
  // With no cursor the count is zero, which still matches an input without functions.
  uint64_t relocs = cursor != nullptr ? (uint64_t) (cursor->relocs_end - cursor->relocs_start) : 0;
  // Relocations pair with functions purely by position, so a differing count would tie starts to
  // the wrong functions.
  if (relocs != count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  for (uint32_t i = 0; i < count; i++)
    {
      // The first test keeps the unsigned subtraction from wrapping. With a section of 100 bytes,
      // offset 96 leaves exactly 4 and passes, while 97 leaves 3 and is refused.
      const Elf_Internal_Rela &rel = cursor->relocs_start[i];
      // The start address the relocation fills must lie in the section.
      if (rel.r_offset > section->size || section->size - rel.r_offset < 4)
        return false;
      sec_info->fdes[i].reloc_offset = (uint32_t) rel.r_offset;
      sec_info->fdes[i].reloc_index = i;
    }
  return true;
}

// False means either that the section is no candidate, which is silent, or that it was refused
// with a message. Only success attaches anything to the section.
bool
_oxel_elf_read_sframe (oxel *file, oxel_link_info *info, asection *section, elf_reloc_cursor *cursor)
{
  // Requiring SEC_INFO_NONE also stops a second read from replacing edit data that is already
  // attached.
  if (section->size == 0 || (section->flags & CONTENTS) == 0 || section->info_kind != SEC_INFO_NONE
      || (section->output_section != nullptr && section->output_section == &oxel_abs_section))
    return false;
  (void) info;
  oxel_byte *contents = nullptr;
  if (!_oxel_elf_view_section_contents (file, section, &contents))
    return refuse (file, section);
  auto *sec_info = static_cast<sframe_section_info *> (oxel_arena_zalloc (file, sizeof (sframe_section_info)));
  int error = 0;
  sframe_decoder_state *decoder
    = sec_info != nullptr ? sframe_decode (contents, section->size, &error) : nullptr;
  // The view is given back whether or not decoding worked, so nothing below may read contents.
  _oxel_elf_munmap_section_contents (section, contents);
  if (decoder == nullptr)
    return refuse (file, section);
  sec_info->decoder = decoder;
  sec_info->fde_count = sframe_decoder_function_count (decoder);
  if (!sframe_note_fde_relocs (file, section, sec_info, cursor))
    {
      // The section does not point to sec_info yet, so the later release of inputs would not find
      // this decoder.
      sframe_decoder_dispose (&sec_info->decoder);
      return refuse (file, section);
    }
  // Set only after every check has passed: SEC_INFO_SFRAME tells the other steps that info holds a
  // decoder and filled-in notes.
  section->info = sec_info;
  section->info_kind = SEC_INFO_SFRAME;
  return true;
}

// Only marks functions; the section's bytes and size stay as they are, and the merge skips what is
// marked. Returns true only when this call marked something new, so a repeated pass that finds
// nothing more returns false.
bool
_oxel_elf_edit_sframe (asection *section, elf_reloc_dropped_test dropped, elf_reloc_cursor *cursor)
{
  if (section->info_kind != SEC_INFO_SFRAME || section->info == nullptr || linker_made_without_relocs (section, cursor))
    return false;
  auto *sec_info = static_cast<sframe_section_info *> (section->info);
  if (sec_info->fde_count == 0 || cursor == nullptr)
    return false;
  uint64_t relocs = cursor->relocs_end - cursor->relocs_start;
  bool changed = false;
  for (uint32_t i = 0; i < sec_info->fde_count; i++)
    {
      sframe_fde_note &note = sec_info->fdes[i];
      if (note.reloc_index >= relocs)
        continue;
      // The test receives the cursor already placed on this function's own relocation.
      cursor->current = cursor->relocs_start + note.reloc_index;
      if (!note.is_deleted && dropped (note.reloc_offset, cursor))
        {
          note.is_deleted = 1;
          changed = true;
        }
    }
  return changed;
}

bool
_oxel_elf_note_output_sframe (oxel *output, oxel_link_info *info)
{
  asection *out = oxel_lookup_section (output, ".sframe");
  elf_sframe_state *state = sframe_state_of (info);
  if (out == nullptr || state == nullptr)
    return false;
  state->output_section = out;
  oxel_elf_object_data (output)->output->sframe_section = out;
  return true;
}

// Moves one input's kept functions into the link's shared encoder. Outside a relocatable link,
// start addresses are read from contents, not from the decoder, whose values date from when the
// input was read.
bool
_oxel_elf_merge_sframe (oxel *output, oxel_link_info *info, asection *section, oxel_byte *contents)
{
  if (section->info_kind != SEC_INFO_SFRAME || section->info == nullptr || contents == nullptr)
    return false;
  auto *sec_info = static_cast<sframe_section_info *> (section->info);
  elf_sframe_state *state = sframe_state_of (info);
  sframe_decoder_state *decoder = sec_info->decoder;
  if (state == nullptr || decoder == nullptr)
    return false;
  // The first input merged fixes the ABI and the fixed FP and RA offsets of the whole output.
  if (state->encoder == nullptr)
    {
      uint8_t abi = sframe_decoder_header_abi (decoder);
      if (abi == 0)
        return false;
      int error = 0;
      state->encoder = sframe_encoder_create (SFRAME_VERSION_2, 0, abi, sframe_decoder_header_fp_offset (decoder),
                                              sframe_decoder_header_ra_offset (decoder), &error);
      if (state->encoder == nullptr)
        return false;
      state->output_section = oxel_lookup_section (output, ".sframe");
      if (state->output_section == nullptr)
        return false;
    }
  if (sframe_decoder_header_abi (decoder) != sframe_encoder_header_abi (state->encoder))
    {
      _oxel_report_error ("input SFrame sections with different abi prevent .sframe generation");
      return false;
    }
  // Entries are read and appended through the version 2 calls below, so both sides must have that
  // format.
  if (sframe_decoder_header_version (decoder) != SFRAME_VERSION_2
      || sframe_encoder_header_version (state->encoder) != SFRAME_VERSION_2)
    {
      _oxel_report_error ("input SFrame sections with different format versions prevent .sframe generation");
      return false;
    }

  oxel *input = section->owner;
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  bool linker_made = (section->flags & LINKER_CREATED) != 0;
  if (linker_made && sec_info->fde_count > 2)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  // Functions from earlier inputs come first in the encoder. If it holds 5 and this input's
  // function 1 of 0, 1 and 2 is deleted, function 2 is the second appended and gets index 5 + 2 -
  // 1 = 6.
  uint32_t first = sframe_encoder_function_count (state->encoder);
  uint32_t appended = 0;
  unsigned header_size = sframe_decoder_header_size (decoder);
  for (uint32_t i = 0; i < sec_info->fde_count; i++)
    {
      uint32_t rows, size;
      int32_t start;
      uint8_t fde_info, rep_size;
      if (sframe_decoder_function_entry_v2 (decoder, i, &rows, &size, &start, &fde_info, &rep_size) != 0)
        continue;
      if (sec_info->fdes[i].is_deleted)
        continue;
      // A relocatable output keeps the start value as decoded.
      if (!relocatable)
        {
          // A linker-made section may have only zeroed notes, so its field is taken to be the
          // first entry's, right after the header.
          uint64_t field = linker_made ? header_size : sec_info->fdes[i].reloc_offset;
          if (field > section->size || section->size - field < 4)
            {
              _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
              continue;
            }
          int64_t value = oxel_get_signed_32 (input, contents + field);
          // The second linker-made entry adds its own stored start to the first one's: 0x1000 and
          // 0x10 give 0x1010, still re-based from the first entry's field.
          if (linker_made && i == 1)
            {
              uint64_t own = (uint64_t) header_size + SFRAME_FDE_SIZE;
              if (own + 4 <= section->size)
                value += oxel_get_signed_32 (input, contents + own);
            }
          // The stored value is relative to the field itself; adding the field's place in the
          // output makes it relative to the output section. A value of 0x1000 in a field at 0x1c,
          // in an input placed at 0x40, gives 0x105c.
          start = (int32_t) (value + (int64_t) field + (int64_t) section->offset_in_output);
        }
      if (sframe_encoder_append_function_v2 (state->encoder, start, size, fde_info, rep_size) != 0)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          continue;
        }
      // Counted only after a successful append, so skipped functions leave no gap in the indexes
      // used for the rows.
      appended++;
      for (uint32_t j = 0; j < rows; j++)
        {
          sframe_fre_record row;
          if (sframe_decoder_get_fre (decoder, i, j, &row) != 0)
            continue;
          if (sframe_encoder_add_fre (state->encoder, first + appended - 1, &row) != 0)
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
        }
    }
  // The encoder now has the functions. The early returns above leave the decoder to
  // _oxel_elf_release_sframe_inputs.
  sframe_decoder_dispose (&sec_info->decoder);
  return true;
}

// Having nothing to write counts as success. The state is read straight from the table, so a link
// without .sframe does not create one here.
bool
_oxel_elf_emit_sframe (oxel *output, oxel_link_info *info)
{
  elf_sframe_state *state = elf_link_table (info) != nullptr ? elf_link_table (info)->sframe_state : nullptr;
  if (state == nullptr || state->output_section == nullptr || state->encoder == nullptr)
    return true;
  asection *out = state->output_section;
  size_t size = 0;
  int error = 0;
  const uint8_t *bytes = sframe_encoder_write_sframe (state->encoder, &size, &error);
  bool ok = bytes != nullptr;
  if (ok)
    {
      // The final size is known only once the encoder has produced its bytes, and it must be set
      // before they are written to the section.
      out->size = size;
      ok = oxel_write_section_contents (output, out, bytes, 0, size);
      if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && oxel_elf_section_data (out) != nullptr)
        oxel_elf_section_data (out)->this_hdr.sh_size = size;
    }
  else
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  // Disposal waits until the bytes have been written, and happens after a failure too.
  sframe_encoder_dispose (&state->encoder);
  return ok;
}

// Accepts a null state. The state's own memory belongs to the output file's arena and is not freed
// here.
void
_oxel_elf_sframe_state_release (elf_sframe_state *state)
{
  if (state != nullptr)
    sframe_encoder_dispose (&state->encoder);
}

void
_oxel_elf_release_sframe_inputs (oxel *file)
{
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (s->info_kind == SEC_INFO_SFRAME && s->info != nullptr)
      sframe_decoder_dispose (&static_cast<sframe_section_info *> (s->info)->decoder);
}
