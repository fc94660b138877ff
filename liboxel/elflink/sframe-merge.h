// The linker's merging of .sframe inputs into one output section through
// the SFrame encoder.
#pragma once

#include "elflink/eh-frame.h"
#include "sframe.h"

// One link's encoder and the output .sframe it writes.
struct elf_sframe_state
{
  sframe_encoder_state *encoder;
  asection *output_section;
};

// Per function entry of an input: dropped, and its start-address
// relocation's offset and index.
struct sframe_fde_note
{
  uint8_t is_deleted;
  uint32_t reloc_offset;
  uint32_t reloc_index;
};

// The edit data of one input .sframe (special-contents kind .sframe).
struct sframe_section_info
{
  sframe_decoder_state *decoder;
  uint32_t fde_count;
  sframe_fde_note *fdes;
};

bool _oxel_elf_has_sframe_input (oxel_link_info *info);
bool _oxel_elf_read_sframe (oxel *file, oxel_link_info *info, asection *section, elf_reloc_cursor *cursor);
bool sframe_note_fde_relocs (oxel *file, asection *section, sframe_section_info *sec_info, elf_reloc_cursor *cursor);
bool _oxel_elf_edit_sframe (asection *section, elf_reloc_dropped_test dropped, elf_reloc_cursor *cursor);
bool _oxel_elf_note_output_sframe (oxel *output, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_merge_sframe (oxel *output, oxel_link_info *info, asection *section,
                                           oxel_byte *contents);
[[nodiscard]] bool _oxel_elf_emit_sframe (oxel *output, oxel_link_info *info);
// What a link that stopped before writing its .sframe, or an input never
// merged, still holds; with the link table and with the input file.
void _oxel_elf_sframe_state_release (elf_sframe_state *state);
void _oxel_elf_release_sframe_inputs (oxel *file);
