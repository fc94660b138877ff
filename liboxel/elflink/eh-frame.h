// Call-frame information in a link: each input .eh_frame is read into a
// table of records (CIEs, FDEs, the zero terminator), FDEs of discarded
// code are removed, identical CIEs merged across inputs, the records laid
// out anew and written with their pointers made pc-relative where a
// position-independent output needs it, and .eh_frame_hdr's sorted search
// table is built from the FDEs kept. The compact form instead concatenates
// the inputs' .eh_frame_entry tables.
#pragma once

#include "elflink/elf-link.h"
#include "elflink/gc.h"

struct htab_table;

// DW_EH_PE pointer encodings: the format in the low bits, the application
// in bits 4-6.
inline constexpr uint8_t DW_EH_PE_absptr = 0x00;
inline constexpr uint8_t DW_EH_PE_uleb128 = 0x01;
inline constexpr uint8_t DW_EH_PE_udata2 = 0x02;
inline constexpr uint8_t DW_EH_PE_udata4 = 0x03;
inline constexpr uint8_t DW_EH_PE_udata8 = 0x04;
inline constexpr uint8_t DW_EH_PE_signed = 0x08;
inline constexpr uint8_t DW_EH_PE_sdata2 = 0x0a;
inline constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
inline constexpr uint8_t DW_EH_PE_sdata8 = 0x0c;
inline constexpr uint8_t DW_EH_PE_pcrel = 0x10;
inline constexpr uint8_t DW_EH_PE_textrel = 0x20;
inline constexpr uint8_t DW_EH_PE_datarel = 0x30;
inline constexpr uint8_t DW_EH_PE_funcrel = 0x40;
inline constexpr uint8_t DW_EH_PE_aligned = 0x50;
inline constexpr uint8_t DW_EH_PE_omit = 0xff;

// Bytes of a pointer of ENCODING (0 for omit or an unknown size), and such
// a value at P in FILE's byte order, read or written (a width other than
// 2, 4 or 8 reads 0 and writes nothing).
unsigned eh_pointer_width (uint8_t encoding, unsigned address_size);
uint64_t eh_read_value (oxel *file, const oxel_byte *p, unsigned width, bool is_signed);
void eh_write_value (oxel *file, uint64_t value, oxel_byte *p, unsigned width);

// The words that open every record of .eh_frame: the length of the rest (0
// ends the section; all ones would announce a 64-bit length) and the CIE
// id (0 in a CIE; in an FDE the distance back to its CIE).
struct eh_record_offsets
{
  static constexpr unsigned length = 0;
  static constexpr unsigned cie_id = 4;
};

// The fields of .eh_frame_hdr after its version and three encoding bytes:
// the address of .eh_frame, the number of table rows and the rows (the
// start of a function and the address of its FDE).
struct eh_frame_hdr_offsets
{
  static constexpr unsigned eh_frame_ptr = 4;
  static constexpr unsigned fde_count = 8;
  static constexpr unsigned table = 12;
  static constexpr unsigned row_bytes = 8;
  static constexpr unsigned row_initial_location = 0;
  static constexpr unsigned row_fde_address = 4;
};

// The most instruction bytes of a CIE compared when merging.
inline constexpr unsigned EH_CIE_INSTRUCTION_PREFIX = 50;

struct eh_frame_record;

// What a CIE says, kept while its merging is undecided.
struct eh_cie_description
{
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  bool local_personality;
  char augmentation[20];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  union
  {
    elf_link_hash_entry *entry;
    struct
    {
      uint32_t file_id;
      uint64_t index;
    } local;
  } personality;
  asection *output_section;
  eh_frame_record *cie;
  uint64_t personality_reloc;   // index of the personality's relocation, all ones none
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t initial_insn_length;
  bool lsda_can_be_pcrel;
  uint8_t initial_instructions[EH_CIE_INSTRUCTION_PREFIX];
};

// One CIE, FDE or zero terminator of an input .eh_frame.
struct eh_frame_record
{
  union
  {
    struct
    {
      eh_frame_record *used_cie;        // null: the FDE is dropped
      eh_frame_record *next_in_code_section;
    } fde;
    struct
    {
      // Undecided: its description; merged: the record it went into; kept:
      // the input section that holds it.
      union
      {
        eh_cie_description *description;
        eh_frame_record *merged_into;
        asection *section;
      } state;
      unsigned pers_offset : 8;
      unsigned aug_string_len : 5;
      unsigned aug_data_len : 5;
      unsigned gc_marked : 1;
      unsigned lsda_to_pcrel : 1;
      unsigned pers_to_pcrel : 1;
      unsigned pers_is_pcrel : 1;
      unsigned pers_align8 : 1;
      unsigned insert_fde_encoding : 1;
      unsigned is_merged : 1;
    } cie;
  } u;
  uint32_t first_reloc;
  uint32_t size;
  uint32_t in_offset;
  uint32_t out_offset;
  unsigned fde_enc : 8;
  unsigned lsda_enc : 8;
  unsigned lsda_at : 8;
  unsigned is_cie : 1;
  unsigned is_removed : 1;
  unsigned insert_aug_size : 1;
  unsigned to_pcrel : 1;
  // Null, or the count n and then n offsets (from byte 8 of the FDE) of
  // its DW_CFA_set_loc operands.
  uint32_t *set_loc_offsets;
};

// The edit data of one input .eh_frame (special-contents kind .eh_frame).
struct eh_frame_section_info
{
  uint32_t count;
  uint32_t cie_count;
  eh_cie_description *cies;     // in the file's arena, read until the editing pass
  bool edited;
  eh_frame_record *records;
};

// One row of the search table: code start, code length, FDE address.
struct eh_frame_search_row
{
  uint64_t start;
  uint64_t length;
  uint64_t fde_address;
};

struct elf_eh_frame_hdr_state
{
  asection *hdr_section;
  bool is_compact;
  // The DWARF form.
  htab_table *cie_table;
  uint32_t fde_count;
  bool build_table;
  eh_frame_search_row *search_rows;
  uint32_t search_row_count;
  // The compact form.
  asection **entry_sections;
  uint32_t entry_count;
  uint32_t entry_capacity;
};

// Whether the relocation at OFFSET of the section under CURSOR refers to
// dropped code.
typedef bool (*elf_reloc_dropped_test) (oxel_vma offset, void *cursor);

// The link's .eh_frame_hdr state, made on first use; null when the link
// table is not an ELF one or memory runs out.
elf_eh_frame_hdr_state *elf_eh_frame_hdr_state_of (oxel_link_info *info);

// Marks what one relocation (the cursor's current) keeps alive; false
// stops the marking.
typedef bool (*elf_fde_reloc_marker) (void *data, elf_reloc_cursor *cursor);

// Reading and editing.
bool _oxel_elf_read_eh_frame (oxel *file, oxel_link_info *info, asection *section, elf_reloc_cursor *cursor);
// For garbage collection: hands MARK every relocation of the FDEs that
// describe CODE in EH_FRAME, and once per CIE those of the CIE they use
// (its personality routine). CURSOR holds EH_FRAME's relocations.
[[nodiscard]] bool _oxel_elf_mark_fde_targets (oxel_link_info *info, asection *code, asection *eh_frame,
                                               elf_reloc_cursor *cursor, elf_fde_reloc_marker mark, void *data);
bool _oxel_elf_edit_eh_frame (oxel *file, oxel_link_info *info, asection *section, elf_reloc_dropped_test dropped,
                              elf_reloc_cursor *cursor);
bool _oxel_elf_shift_eh_frame_symbol (elf_link_hash_entry *entry, void *info);
int64_t _oxel_elf_eh_frame_translate_offset (oxel *output, oxel_link_info *info, asection *section, oxel_vma offset);
bool _oxel_elf_has_unwind_frames (oxel_link_info *info);
bool _oxel_elf_has_eh_frame_entry (oxel_link_info *info);
// The compact form: registers the .eh_frame_entry table SECTION with the
// code section its first relocation (under CURSOR) names; false when it
// names none.
[[nodiscard]] bool _oxel_elf_note_eh_frame_entry (oxel_link_info *info, asection *section, elf_reloc_cursor *cursor);
// Drops the excluded tables, sorts the others by their code's output
// address and gives a table whose code does not run on into the next one's
// room for a terminating entry; true when a size changed.
bool _oxel_elf_order_eh_frame_entries (oxel_link_info *info);
// The code section an .eh_frame_entry table describes.
asection *_oxel_elf_eh_frame_entry_code (const asection *section);
bool _oxel_elf_keep_or_drop_eh_frame_hdr (oxel_link_info *info);
bool _oxel_elf_size_eh_frame_hdr (oxel_link_info *info);

// Writing.
[[nodiscard]] bool _oxel_elf_emit_eh_frame_section (oxel *output, oxel_link_info *info, asection *section,
                                                    oxel_byte *contents);
[[nodiscard]] bool _oxel_elf_emit_eh_frame_entry (oxel *output, oxel_link_info *info, asection *section,
                                                  oxel_byte *contents);
[[nodiscard]] bool _oxel_elf_fixup_eh_frame_hdr (oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_emit_eh_frame_hdr (oxel *output, oxel_link_info *info);
uint8_t _oxel_elf_eh_frame_address_encoder (oxel *output, oxel_link_info *info, asection *eh_frame, oxel_vma offset,
                                            asection *header, oxel_vma header_offset, oxel_vma *encoded);

// The offset translation's answer for a place in no record of an edited
// section: the link fails, the report names the file and section.
inline constexpr int64_t ELF_OFFSET_INVALID = -3;

// Where OFFSET of input SECTION lands in its edited output form; -1 for a
// deleted place, -2 for one the section's writer rewrites itself,
// ELF_OFFSET_INVALID (reported) for a place the edit data cannot map.
int64_t _oxel_elf_map_section_offset (oxel *output, oxel_link_info *info, asection *section, oxel_vma offset);
