// The ELF code's own services: the generic back-end records, the readers
// and writers of headers, symbols, notes and attributes, and the services of
// the ELF linker and writer that the back ends share. The back-end record
// itself (elf_backend_data), whose slots reach each target's behaviour, is
// declared with the host-form records in the link API (oxel-link.h).
#pragma once

#include "elf/records.h"

struct elf_parsed_note;
struct elf_segment_entry;

// ---------------------------------------------------------------------------
// The generic records and vectors (any machine, no relocation processing).

extern const elf_backend_data oxel_elf64_generic_backend;
extern const elf_backend_data oxel_elf32_generic_backend;

// The generic records' relocation readers: every relocation gets the
// class's "UNKNOWN" placeholder description, whatever its type.
bool elf_generic_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
bool elf_generic_rel_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
bool elf32_generic_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
bool elf32_generic_rel_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);

// Defaults that records put in their slots.
bool _oxel_elf_same_target_vector (const oxel_format_vector *input, const oxel_format_vector *output);
void _oxel_elf_pick_no_index_sections (oxel *output, oxel_link_info *info);
int _oxel_elf_normal_reloc_class (oxel_link_info *info, asection *section, const Elf_Internal_Rela *rela);
unsigned _oxel_elf_fde_pointer_size (oxel *file, asection *section);
bool _oxel_elf_pcrel_allowed (oxel *file, oxel_link_info *info, asection *section);
bool _oxel_elf_is_common_definition (const Elf_Internal_Sym *symbol);
uint32_t _oxel_elf_common_section_index (asection *section);
asection *_oxel_elf_common_section (asection *section);
bool _oxel_elf_func_type_test (unsigned type);
unsigned _oxel_elf_default_got_entry_size (oxel *output);

// ---------------------------------------------------------------------------
// Object data.

[[nodiscard]] bool oxel_elf_alloc_tdata (oxel *file, size_t size);
[[nodiscard]] bool oxel_elf_new_object_data (oxel *file);
[[nodiscard]] bool oxel_elf_make_core (oxel *file);

// ---------------------------------------------------------------------------
// Version records, symbol hashes and string-table sections.

void _oxel_elf_get_verdef (oxel *file, const void *source, Elf_Internal_VersionDef *destination);
void _oxel_elf_put_verdef (oxel *file, const Elf_Internal_VersionDef *source, void *destination);
void _oxel_elf_get_verdaux (oxel *file, const void *source, Elf_Internal_VersionDefAux *destination);
void _oxel_elf_put_verdaux (oxel *file, const Elf_Internal_VersionDefAux *source, void *destination);
void _oxel_elf_get_verneed (oxel *file, const void *source, Elf_Internal_VersionNeed *destination);
void _oxel_elf_put_verneed (oxel *file, const Elf_Internal_VersionNeed *source, void *destination);
void _oxel_elf_get_vernaux (oxel *file, const void *source, Elf_Internal_VersionNeedAux *destination);
void _oxel_elf_put_vernaux (oxel *file, const Elf_Internal_VersionNeedAux *source, void *destination);
void _oxel_elf_get_versym (oxel *file, const void *source, Elf_Internal_VersionSym *destination);
void _oxel_elf_put_versym (oxel *file, const Elf_Internal_VersionSym *source, void *destination);

uint32_t oxel_elf_sysv_hash (const char *name);
uint32_t oxel_elf_djb2_hash (const char *name);

const char *oxel_elf_section_string_at (oxel *file, unsigned index, unsigned offset);

// ---------------------------------------------------------------------------
// Special sections and the new-section hook.

const elf_named_section_rule *_oxel_elf_match_special_section (const char *name,
                                                               const elf_named_section_rule *table,
                                                               bool uses_rela);
const elf_named_section_rule *_oxel_elf_special_section_for (oxel *file, asection *section);
bool _oxel_elf_init_new_section (oxel *file, asection *section);

// ---------------------------------------------------------------------------
// Object attributes and core-note writers.

// Reads the attribute section of HEADER into the file's attributes;
// damaged sections are reported or cut short, never fatal.
void _oxel_elf_parse_attributes (oxel *file, Elf_Internal_Shdr *header);
// Copies every attribute of INPUT to OUTPUT (both ELF, else nothing).
void _oxel_elf_copy_obj_attributes (oxel *input, oxel *output);
// One attribute's bytes in the section (0 when it is not written), and its
// writer, which answers the position after it.
oxel_size_type oxel_elf_attr_entry_size (unsigned tag, const elf_attribute *attribute);
oxel_byte *oxel_elf_attr_write_entry (oxel_byte *buffer, unsigned tag, const elf_attribute *attribute);
// Whether INPUT's compatibility tags (tag 32 of both vendors) agree with
// those of the link's output; false after the message.
bool _oxel_elf_check_attr_compatibility (oxel *input, oxel_link_info *info);
// Program properties. The entry of TYPE in FILE's list, made (state
// unknown) when missing, its data size grown to DATASZ when that is larger;
// out of memory ends the program.
elf_property *_oxel_elf_get_property (oxel *file, unsigned type, unsigned datasz);
// Reads one NT_GNU_PROPERTY_TYPE_0 note into FILE's list; false after a
// warning when the note is damaged (the corrupt cases drop the whole list).
bool _oxel_elf_parse_properties (oxel *file, elf_parsed_note *note);
// Merges one property of OTHER (B, or null) into the holder's (A, or
// null): whether B must be added (A null) or A changed.
bool elf_merge_veltra_properties (oxel_link_info *info, oxel *holder, oxel *other, elf_property *a,
                                  elf_property *b);
// Merges OTHER's LIST into HOLDER's list, taking the matched entries out
// of LIST; every change goes to the link map.
void elf_merge_veltra_property_list (oxel_link_info *info, oxel *holder, oxel *other, elf_property_list **list);
// Writes a whole note of SIZE bytes for LIST into BUFFER, properties
// aligned to ALIGN (8 or 4) in FILE's header byte order.
void elf_write_veltra_properties (oxel_link_info *info, oxel *file, oxel_byte *buffer, elf_property_list *list,
                                  oxel_size_type size, unsigned align);
// The default property set-up of a link: merges every input's list into
// one holder input, whose note section then carries the output's note;
// null when the output gets no note.
oxel *_oxel_elf_link_setup_properties (oxel_link_info *info);
// The property note of INPUT's list in OUTPUT's class: its size, and the
// rewrite of a copied note's contents (false when memory ran out or the
// output section cannot hold the note).
oxel_size_type _oxel_elf_converted_property_size (oxel *input, oxel *output);
bool _oxel_elf_rewrite_property_note (oxel *input, asection *section, oxel *output, oxel_byte **contents,
                                      oxel_size_type *size);
// Appends one note (owner NAME or none, TYPE, SIZE bytes of DATA) to the
// heap BUFFER of *SIZE bytes, which grows; the new buffer, or null with
// the old one left to the caller.
char *oxel_elfcore_append_note (oxel *file, char *buffer, int *size, const char *name, int type, const void *data,
                                int data_size);
// The process-status and process-information notes are the back end's to
// write; when it writes nothing the buffer is freed and null returned.
char *oxel_elfcore_append_process_info (oxel *file, char *buffer, int *size, const char *program,
                                        const char *arguments);
char *oxel_elfcore_append_process_status (oxel *file, char *buffer, int *size, long pid, int signal,
                                          const void *registers);

// What a Linux process-information note says of a process. The texts are
// copied into fixed fields of 16 and 80 bytes, cut short when longer.
struct elf_linux_process_info
{
  char state;
  char state_letter;
  char zombie;
  char nice;
  uint64_t flags;
  uint32_t uid;
  uint32_t gid;
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;
  int32_t sid;
  const char *program;
  const char *arguments;
};

char *oxel_elfcore_append_linux_info32 (oxel *file, char *buffer, int *size, const elf_linux_process_info *info);
char *oxel_elfcore_append_linux_info64 (oxel *file, char *buffer, int *size, const elf_linux_process_info *info);
// The note that carries the register-set pseudo-section named SECTION;
// null, with the buffer untouched, for a name no note carries.
char *oxel_elfcore_append_register_note (oxel *file, char *buffer, int *size, const char *section,
                                         const void *data, int data_size);
char *oxel_elfcore_append_file_map_note (oxel *file, char *buffer, int *size, const void *data, int data_size);

// ---------------------------------------------------------------------------
// File, section and program headers: recognition, reading and writing, and
// the helpers they share.

// Sets the format-mismatch error; the null cleanup of a file not taken.
oxel_cleanup _oxel_elf_wrong_format ();
// What a recognised ELF file hands back: everything it built lives on the
// file's arena, so there is nothing to undo.
void _oxel_elf_no_cleanup (oxel *file);
// Reads COUNT bytes at the current position; false on a short read.
[[nodiscard]] bool _oxel_elf_read_exactly (oxel *file, void *buffer, oxel_size_type count);
// Seeks to OFFSET; false (too large) where a file position cannot hold it.
[[nodiscard]] bool _oxel_elf_seek_to (oxel *file, uint64_t offset);
// Whether IDENT has the ELF magic, ELF_CLASS and the data encoding of
// ORDER, and (with CHECK_VERSION) the current version.
bool _oxel_elf_ident_matches (const oxel_byte *ident, unsigned elf_class, oxel_byte_order order, bool check_version);
// Whether E_MACHINE is a machine code of RECORD; any is, under EM_NONE.
bool _oxel_elf_machine_matches (const elf_backend_data *record, unsigned e_machine);

// The members of the ELF template over the class traits (elf64be, elf64le,
// elf32be, elf32le), built for all four.
template <typename C> oxel_cleanup oxel_elf_recognise_object (oxel *file);
template <typename C>
void oxel_elf_get_file_header (oxel *file, const void *external, Elf_Internal_FileHeader *internal);
template <typename C> void oxel_elf_get_section_header (oxel *file, const void *external, Elf_Internal_Shdr *internal);
template <typename C>
void oxel_elf_get_program_header (oxel *file, const void *external, Elf_Internal_ProgramHeader *internal);
template <typename C>
void oxel_elf_put_file_header (oxel *file, const Elf_Internal_FileHeader *internal, void *external);
template <typename C>
void oxel_elf_put_program_header (oxel *file, const Elf_Internal_ProgramHeader *internal, void *external);
template <typename C> int oxel_elf_emit_phdrs (oxel *file, const Elf_Internal_ProgramHeader *headers, unsigned count);
template <typename C> bool oxel_elf_emit_headers (oxel *file);
template <typename C>
bool oxel_elf_hash_contents (oxel *file, void (*feed) (const void *bytes, size_t count, void *state), void *state);
typedef int (*oxel_elf_memory_reader) (oxel_vma address, oxel_byte *buffer, oxel_size_type count);
template <typename C>
oxel *oxel_elf_image_from_memory (oxel *templ, oxel_vma header_address, oxel_size_type size, oxel_vma *load_base,
                                  oxel_elf_memory_reader reader);

// A routine for either byte order of one class: calls BIG or LITTLE,
// whichever build matches the byte order of the file it is given. The
// class layout's and back-end record's slots, shared by the vectors of both
// orders, hold these.
template <auto Big, auto Little> struct elf_by_order;

template <typename R, typename... A, R (*Big) (oxel *, A...), R (*Little) (oxel *, A...)>
struct elf_by_order<Big, Little>
{
  static R
  call (oxel *file, A... args)
  {
    return elf_big_endian (file) ? Big (file, args...) : Little (file, args...);
  }
};

// Calls F's member for the build of FILE's class and byte order, as
// f.template operator()<C> (): where code meets the class only at run time,
// it chooses once per table, not once per field.
template <typename F>
decltype (auto)
elf_with_traits (const oxel *file, F &&f)
{
  bool big = elf_big_endian (file);
  if (get_elf_backend_data (file)->s->elf_class == ELFCLASS64)
    return big ? f.template operator()<elf64be> () : f.template operator()<elf64le> ();
  return big ? f.template operator()<elf32be> () : f.template operator()<elf32le> ();
}

// ---------------------------------------------------------------------------
// Sections from section headers, groups and linked-to sections.

[[nodiscard]] bool oxel_elf_adopt_section_header (oxel *file, unsigned index);
[[nodiscard]] bool _oxel_elf_new_section_for_header (oxel *file, Elf_Internal_Shdr *header, const char *name,
                                                     int index);
asection *oxel_elf_index_to_section (oxel *file, unsigned index);
unsigned _oxel_elf_section_to_index (oxel *file, asection *section);
char *oxel_debug_name_from_zdebug (oxel *file, const char *name);

[[nodiscard]] bool _oxel_elf_resolve_links_and_groups (oxel *file);
bool oxel_elf_section_in_group (oxel *file, const asection *section);
const char *oxel_elf_group_signature_of (oxel *file, const asection *section);

// ---------------------------------------------------------------------------
// Services for linking, writing and section contents.

// The internal type a secondary RELA section carries while it is read.
inline constexpr uint32_t SHT_SECONDARY_RELOC = 0x60000004;

oxel_reloc_status_type oxel_elf_default_reloc_special (oxel *file, arelent *entry, asymbol *symbol, void *data,
                                                       asection *section, oxel *output, char **message);
Elf_Internal_Sym *oxel_elf_sym_cache_lookup (elf_local_sym_cache *cache, oxel *file, unsigned long index);
long _oxel_elf_make_plt_symbols (oxel *file, long count, asymbol **symbols, long dynamic_count,
                                 asymbol **dynamic_symbols, asymbol **result);
[[nodiscard]] bool _oxel_elf_final_osabi_check (oxel *file);
oxel_size_type _oxel_elf_function_extent (asymbol *symbol, asection *section, oxel_vma *code_address);
bool _oxel_elf_secondary_reloc_init (oxel *file, Elf_Internal_Shdr *header, const char *name, unsigned index);
bool _oxel_elf_secondary_reloc_read (oxel *file, asection *section, asymbol **symbols, bool dynamic);
bool _oxel_elf_secondary_reloc_write (oxel *output, asection *section);
bool _oxel_elf_copy_link_info_fields (const oxel *input, oxel *output, const Elf_Internal_Shdr *input_header,
                                      Elf_Internal_Shdr *output_header);
int _oxel_elf_segment_order (const elf_segment_entry *a, const elf_segment_entry *b);
char *oxel_elf_zdebug_name_for (oxel *file, const char *name);
[[nodiscard]] bool elf_mmap_section_contents (oxel *file, asection *section, oxel_byte **buffer);
[[nodiscard]] bool _oxel_elf_view_section_contents (oxel *file, asection *section, oxel_byte **buffer);
[[nodiscard]] bool _oxel_elf_link_view_section_contents (oxel *file, asection *section, oxel_byte **buffer);
void _oxel_elf_munmap_section_contents (asection *section, oxel_byte *buffer);
void _oxel_elf_link_munmap_section_contents (asection *section);


// ---------------------------------------------------------------------------
// Writing: the string-table builder, output section headers and numbering,
// the segment map, the file layout, the symbol table, the writer and the
// copy of private ELF data.

// Indices are handed out by insertion; (size_t) -1 means failure.
// EXPECTED, when known, is about how many strings will be added: the
// builder is made that large at once instead of growing in steps.
elf_string_table_builder *_oxel_elf_strtab_create (uint64_t expected = 0);
void _oxel_elf_strtab_destroy (elf_string_table_builder *builder);
size_t _oxel_elf_strtab_insert (elf_string_table_builder *builder, const char *string, bool copy);
// Queues STRING (kept by the caller, not copied) to be inserted as
// _oxel_elf_strtab_insert would, with its index stored at *INDEX (0 until
// then): the queued strings are inserted in the order queued, before
// anything else looks at the builder or changes it, or earlier with
// _oxel_elf_strtab_settle. The room for them is made as they are queued
// (false when there is none), so that inserting them cannot fail; a
// rollback drops the strings queued since its snapshot.
[[nodiscard]] bool _oxel_elf_strtab_insert_later (elf_string_table_builder *builder, const char *string,
                                                  uint64_t *index);
// Inserts the queued strings now; for a caller about to read an index
// stored by a queued one. Nothing for a null builder.
void _oxel_elf_strtab_settle (elf_string_table_builder *builder);
// What entering a string reads of it, found ahead (on any thread, the
// builder untouched) by _oxel_elf_strtab_prepare, so that
// _oxel_elf_strtab_insert_prepared need not read the string again unless
// an entry of the same hash and length is there.
struct elf_strtab_prepared
{
  uint64_t hash;
  uint64_t key;
  uint64_t key2;
  size_t length;
};
void _oxel_elf_strtab_prepare (const char *string, elf_strtab_prepared *prepared);
size_t _oxel_elf_strtab_insert_prepared (elf_string_table_builder *builder, const char *string,
                                         const elf_strtab_prepared *prepared);
// Enters the names of the COUNT words from WORDS, STRIDE bytes apart (each
// a name's address, or NO_NAME for none, which stays), into a builder that
// nothing has been added to, each word replaced by its name's index: the
// same indexes, entries and references as inserting them in order, found
// on the threads. Returns -1, the words and builder as they were, where
// that does not apply (one thread, few names, a builder in use or sized for
// fewer strings), else 1.
int _oxel_elf_strtab_insert_words_apart (elf_string_table_builder *builder, uint64_t *words, size_t stride,
                                         uint64_t count, uint64_t no_name);
// Asks for the cache line where a string of HASH (a prepared one's) will
// be looked up; a caller adding many strings asks some strings ahead. Only
// a hint.
void _oxel_elf_strtab_prefetch (elf_string_table_builder *builder, uint64_t hash);
void _oxel_elf_strtab_take_ref (elf_string_table_builder *builder, size_t index);
void _oxel_elf_strtab_drop_ref (elf_string_table_builder *builder, size_t index);
unsigned _oxel_elf_strtab_entry_refs (elf_string_table_builder *builder, size_t index);
void _oxel_elf_strtab_clear_refs (elf_string_table_builder *builder);
// A heap record the caller frees.
void *_oxel_elf_strtab_snapshot (elf_string_table_builder *builder);
void _oxel_elf_strtab_rollback (elf_string_table_builder *builder, void *snapshot);
uint64_t _oxel_elf_strtab_extent (elf_string_table_builder *builder);
uint64_t _oxel_elf_strtab_entry_count (elf_string_table_builder *builder);
void _oxel_elf_strtab_lay_out (elf_string_table_builder *builder);
uint64_t _oxel_elf_strtab_final_offset (elf_string_table_builder *builder, size_t index);
// The same, callable from several threads at once for one laid-out table
// (references given up atomically): instead of reporting an index that is
// out of range or has no reference left, it returns 0 and sets *BAD, for
// the caller to report once on its own thread.
uint64_t _oxel_elf_strtab_final_offset_shared (elf_string_table_builder *builder, size_t index, bool *bad);
// Asks for the entry of INDEX ahead of its final offset (only a hint).
void _oxel_elf_strtab_prefetch_index (elf_string_table_builder *builder, size_t index);
// Undoes a final offset of INDEX that gave up its reference, on one thread
// once the others are done.
void _oxel_elf_strtab_give_back_ref (elf_string_table_builder *builder, size_t index);
const char *_oxel_elf_strtab_text_at (elf_string_table_builder *builder, size_t index, uint64_t *offset);
[[nodiscard]] bool _oxel_elf_strtab_write_out (oxel *file, elf_string_table_builder *builder);
// The laid-out table's SIZE bytes (its extent) into OUT.
[[nodiscard]] bool _oxel_elf_strtab_render (elf_string_table_builder *builder, oxel_byte *out, uint64_t size);

// The state of the per-section header step.
struct elf_header_prep_state
{
  oxel_link_info *info;
  bool failed;
};

void _oxel_elf_prepare_section_header (oxel *file, asection *section, void *state);
[[nodiscard]] bool _oxel_elf_number_sections (oxel *file, oxel_link_info *info);
// Takes SECTION out of FILE's section list (its name stays known).
void _oxel_elf_unlink_section (oxel *file, asection *section);
void _oxel_elf_fill_group_section (oxel *file, asection *section, void *failed);
Elf_Internal_Shdr *_oxel_elf_sole_reloc_header (asection *section);
asection *_oxel_elf_reloc_section_target (oxel *file, const char *name);
// Whether numbering gives FILE a symbol table.
bool _oxel_elf_wants_symbol_table (oxel *file, oxel_link_info *info);
// The ELF index of SECTION in its (output) file, SHN_BAD when it has none.
unsigned _oxel_elf_output_section_index (oxel *file, asection *section);

// The page sizes segments are built and laid out by: the link's when it
// gives them, else the back end's.
uint64_t _oxel_elf_link_max_page_size (oxel *file, const oxel_link_info *info);
uint64_t _oxel_elf_link_common_page_size (oxel *file, const oxel_link_info *info);
oxel_size_type get_program_header_size (oxel *file, oxel_link_info *info);
int _oxel_elf_section_sort_order (const void *a, const void *b);
elf_segment_entry *_oxel_elf_new_dynamic_entry (oxel *file, asection *dynamic);
Elf_Internal_ProgramHeader *_oxel_elf_segment_of_section (oxel *file, asection *section);
// Appends a requested program header to an ELF output's segment map.
[[nodiscard]] bool _oxel_elf_record_phdr (oxel *file, unsigned long type, bool flags_valid, flagword flags,
                                          bool address_valid, oxel_vma physical_address,
                                          bool includes_file_header, bool includes_program_headers,
                                          unsigned int count, asection **sections);

[[nodiscard]] bool _oxel_elf_assign_file_layout (oxel *file, oxel_link_info *info);
file_ptr _oxel_elf_place_section_in_file (Elf_Internal_Shdr *header, file_ptr offset, bool align,
                                          unsigned char max_align_log2);
bool _oxel_elf_is_separate_debug_file (oxel *file);
bool _oxel_elf_exec_type_for_fixed_pie (oxel *file, oxel_link_info *info);
int _oxel_elf_headers_size (oxel *file, oxel_link_info *info);

[[nodiscard]] bool _oxel_elf_write_symbol_table (oxel *file, elf_string_table_builder **strings, bool relocatable,
                                                 oxel_link_info *info);
int _oxel_elf_symbol_index (oxel *file, asymbol **symbol);

bool _oxel_elf_new_file_header (oxel *file, oxel_link_info *info);
bool _oxel_elf_write_object_file (oxel *file);
bool _oxel_elf_write_core_file (oxel *file);
bool _oxel_elf_write_section_bytes (oxel *file, asection *section, const void *bytes, file_ptr offset,
                                    oxel_size_type count);
// Where COUNT bytes written at OFFSET of output section SECTION of FILE
// land in the file when the write is a plain copy there (the layout made,
// the section not kept in memory or placed later): true with *PLACE set;
// false when the write is for oxel_write_section_contents to do.
bool _oxel_elf_plain_write_place (oxel *file, asection *section, oxel_size_type offset, oxel_size_type count,
                                  uint64_t *place);
bool _oxel_elf_release_file_data (oxel *file);

// The format-vector operations for symbol and relocation arrays that every
// ELF vector shares.
long _oxel_elf_symtab_bound (oxel *file);
long _oxel_elf_dynsym_bound (oxel *file);
long _oxel_elf_reloc_bound (oxel *file, asection *section);
long _oxel_elf_read_relocs (oxel *file, asection *section, arelent **relocs, asymbol **symbols);
long _oxel_elf_read_symtab (oxel *file, asymbol **symbols);
long _oxel_elf_read_dynsym (oxel *file, asymbol **symbols);
long _oxel_elf_dynreloc_bound (oxel *file);
long _oxel_elf_read_dynrelocs (oxel *file, arelent **relocs, asymbol **symbols);
asymbol *_oxel_elf_new_symbol (oxel *file);
void _oxel_elf_symbol_summary (oxel *file, asymbol *symbol, oxel_symbol_info *info);
bool _oxel_elf_is_local_label (oxel *file, const char *name);
[[noreturn]] oxel_line_entry *_oxel_elf_get_lineno (oxel *file, asymbol *symbol);
bool _oxel_elf_set_machine (oxel *file, uint32_t architecture, uint64_t machine);
bool _oxel_elf_source_position (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                const char **file_name, const char **function_name, unsigned int *line,
                                unsigned int *discriminator);
bool _oxel_elf_source_position_alt (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                    const char **file_name, const char **function_name, unsigned int *line,
                                    unsigned int *discriminator, const char *alt_file_name);
bool _oxel_elf_symbol_line (oxel *file, asymbol **symbols, asymbol *symbol, const char **file_name,
                            unsigned int *line);
bool _oxel_elf_inline_caller (oxel *file, const char **file_name, const char **function_name, unsigned int *line);
[[noreturn]] bool _oxel_elf_no_info_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
// Gives a relocation made for another format's symbol this file's description
// of the same field; false with "unsupported" when the file has none.
bool _oxel_elf_adopt_foreign_reloc (oxel *file, arelent *entry);

bool _oxel_elf_inherit_section_fields (oxel *input, asection *isec, oxel *output, asection *osec,
                                       oxel_link_info *info);
bool _oxel_elf_copy_section_fields (oxel *input, asection *isec, oxel *output, asection *osec);
bool _oxel_elf_mark_copied_symbol (oxel *input, asymbol *isym, oxel *output, asymbol *osym);
bool _oxel_elf_copy_segment_layout (oxel *input, oxel *output);
bool _oxel_elf_shrink_group_sections (oxel *file, asection *discarded);
bool _oxel_elf_copy_file_private (oxel *input, oxel *output);
bool _oxel_elf_copy_link_and_info (oxel *input, oxel *output, const Elf_Internal_Shdr *input_header,
                                   Elf_Internal_Shdr *output_header, unsigned output_index);
unsigned _oxel_elf_find_matching_section (oxel *output, const Elf_Internal_Shdr *input_header, unsigned hint);
bool _oxel_elf_dump_private_headers (oxel *file, void *stream);

// What the format-neutral core asks of an ELF file (the vector slots of the
// same names).
int _oxel_elf_class_width (const oxel *file);
int _oxel_elf_sign_extends_vma (oxel *file);
unsigned _oxel_elf_gp_size (oxel *file);
void _oxel_elf_set_gp_size (oxel *file, unsigned value);
oxel_vma _oxel_elf_gp_value (oxel *file);
void _oxel_elf_set_gp_value (oxel *file, oxel_vma value);
bool _oxel_elf_use_alternate_machine_code (oxel *file, int choice);
oxel_size_type _oxel_elf_max_page_size (const oxel_format_vector *vector);
oxel_size_type _oxel_elf_common_page_size (const oxel_format_vector *vector);
asymbol *_oxel_elf_group_key_symbol (asection *group, asymbol **symbols);
const char *_oxel_elf_section_group_name (const asection *section);
void _oxel_elf_unmap_section_contents (oxel *file);
oxel *_oxel_elf_from_target_memory (oxel *templ, oxel_vma header_address, oxel_size_type size, oxel_vma *load_base,
                                    int (*read_memory) (oxel_vma, oxel_byte *, oxel_size_type));
void **_oxel_elf_dwarf1_state (oxel *file);
int _oxel_elf_compression_header_size (oxel *file, asection *section);
bool _oxel_elf_read_compression_header (oxel *file, const oxel_byte *header, asection *section, unsigned *type,
                                        oxel_size_type *size, unsigned *alignment_power);
bool _oxel_elf_write_compression_header (oxel *file, oxel_byte *bytes, asection *section);
void _oxel_elf_clear_compression_mark (oxel *file, asection *section);
bool _oxel_elf_converted_section_size (oxel *input, asection *section, oxel *output, oxel_size_type *size);
bool _oxel_elf_convert_section_bytes (oxel *input, asection *section, oxel *output, oxel_byte **bytes,
                                      oxel_size_type *size);

// ---------------------------------------------------------------------------
// Symbol tables, symbol versions, dynamic symbols without section headers,
// notes and relocations. The class-dependent routines are one template each,
// built over the four class traits.

// The fewest symbols a thread of its own converts when a symbol table is
// read: smaller tables are read by the caller alone. Tests lower it to split
// small tables.
extern size_t _oxel_elf_symbols_per_piece;

// Whether SIZE bytes at OFFSET lie inside FILE, as far as its size is known.
bool _oxel_elf_range_in_file (oxel *file, uint64_t offset, uint64_t size);

template <typename C>
bool oxel_elf_get_symbol (oxel *file, const void *external, const void *shndx_external, Elf_Internal_Sym *out);
template <typename C>
void oxel_elf_swap_symbol_out (oxel *file, const Elf_Internal_Sym *in, void *external, void *shndx_external);
template <typename C> long oxel_elf_read_symbol_table (oxel *file, asymbol **symbols, bool dynamic);
template <typename C> bool oxel_elf_open_quiet_symbols (oxel *file, oxel_quiet_symbols *table);
bool _oxel_elf_open_quiet_symbols (oxel *file, oxel_quiet_symbols *table);
asymbol *_oxel_elf_quiet_symbol (const oxel_quiet_symbols *table, long n, asymbol *scratch);
// The printable name of an ELF symbol of the table HEADER; SECTION (may be
// null) names an unnamed symbol.
const char *oxel_elf_sym_display_name (oxel *file, Elf_Internal_Shdr *header, Elf_Internal_Sym *symbol,
                                       asection *section);

[[nodiscard]] bool _oxel_elf_read_version_tables (oxel *file, bool want_default);
const char *oxel_elf_symbol_version_text (oxel *file, asymbol *symbol, bool want_base, bool *hidden);
void oxel_elf_show_symbol (oxel *file, void *stream, asymbol *symbol, int how);
[[nodiscard]] bool _oxel_elf_read_dynamic_segment (oxel *file, const Elf_Internal_ProgramHeader *dynamic,
                                                   const Elf_Internal_ProgramHeader *headers, unsigned count,
                                                   ufile_ptr file_size);
file_ptr _oxel_elf_vma_to_file_offset (const Elf_Internal_ProgramHeader *headers, unsigned count, oxel_vma address,
                                       oxel_size_type size, oxel_size_type *available);
uint64_t *_oxel_elf_read_hash_words (oxel *file, uint64_t count, unsigned entry_size, ufile_ptr file_size);
asection *_oxel_elf_dynamic_symbol_section (oxel *file, const Elf_Internal_Sym *symbol);

// One note of a note area, pointing into the buffer being walked.
struct elf_parsed_note
{
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  char *namedata;
  char *descdata;
  file_ptr descpos;
  uint64_t alignment;
};

// A "stapsdt" probe note of an object: a copy of its descriptor.
struct elf_sdt_note
{
  elf_sdt_note *next;
  uint64_t size;
  oxel_byte data[1];
};

[[nodiscard]] bool oxel_elf_walk_notes (oxel *file, char *buffer, oxel_size_type size, file_ptr offset,
                                        uint64_t alignment);
[[nodiscard]] bool oxel_elf_load_note_area (oxel *file, file_ptr offset, oxel_size_type size, uint64_t alignment);
[[nodiscard]] bool _oxel_elfcore_add_pseudo_section (oxel *file, const char *name, oxel_size_type size,
                                                     file_ptr position);
[[nodiscard]] bool _oxel_elfcore_make_section_once (oxel *file, const char *name, asection *model);
// A section of its own (duplicates allowed) named "BASE/NUMBER", 4-byte
// aligned, covering SIZE bytes at POSITION; null on failure.
asection *_oxel_elfcore_add_numbered_section (oxel *file, const char *base, long number, oxel_size_type size,
                                              file_ptr position);
char *_oxel_elfcore_copy_note_string (oxel *file, const char *bytes, size_t limit);
[[nodiscard]] bool _oxel_elfcore_add_auxv_section (oxel *file, elf_parsed_note *note, oxel_size_type skip);

// The readers of the operating systems' own core notes, chosen by owner.
[[nodiscard]] bool _oxel_elfcore_read_freebsd_note (oxel *file, elf_parsed_note *note);
[[nodiscard]] bool _oxel_elfcore_read_netbsd_note (oxel *file, elf_parsed_note *note);
[[nodiscard]] bool _oxel_elfcore_read_openbsd_note (oxel *file, elf_parsed_note *note);
[[nodiscard]] bool _oxel_elfcore_read_qnx_note (oxel *file, elf_parsed_note *note);
// The size-keyed layouts of "CORE" notes; the default reader runs after.
[[nodiscard]] bool _oxel_elfcore_read_core_owner_note (oxel *file, elf_parsed_note *note);
[[nodiscard]] bool _oxel_elfcore_read_default_note (oxel *file, elf_parsed_note *note);
[[nodiscard]] bool _oxel_elfcore_add_qnx_thread_section (oxel *file, elf_parsed_note *note, long thread,
                                                         const char *base);
void _oxel_elfcore_read_core_owner_psinfo (oxel *file, elf_parsed_note *note, size_t program_offset,
                                           size_t command_offset);
[[nodiscard]] bool _oxel_elfcore_read_core_owner_lwpstatus (oxel *file, elf_parsed_note *note,
                                                            size_t gregs_size, size_t gregs_offset,
                                                            size_t fpregs_size, size_t fpregs_offset);
// Reads the note area only for a "GNU" build-id note, which becomes the
// file's build-id; every other note is passed over.
[[nodiscard]] bool _oxel_elf_load_build_id_notes (oxel *file, file_ptr offset, oxel_size_type size,
                                                  uint64_t alignment);

// Sections from program headers, and the program headers in host form.
[[nodiscard]] bool oxel_elf_sections_for_segment (oxel *file, Elf_Internal_ProgramHeader *header, int index);
[[nodiscard]] bool _oxel_elf_section_from_segment (oxel *file, Elf_Internal_ProgramHeader *header, int index,
                                                   const char *type_name);
// Bytes needed for FILE's host-form program headers; -1 for a non-ELF file.
long oxel_elf_phdr_bytes_needed (oxel *file);
// Copies them into BUFFER; their count, or -1 for a non-ELF file.
int oxel_elf_copy_phdrs (oxel *file, void *buffer);

// Core files: recognition, the core queries and the build-id scan of a
// program image held in a core's segment.
template <typename C> oxel_cleanup oxel_elf_recognise_core (oxel *file);
const char *oxel_elf_core_command (oxel *file);
int oxel_elf_core_signal (oxel *file);
int oxel_elf_core_pid (oxel *file);
bool oxel_elf_core_matches_program (oxel *core, oxel *executable);
template <typename C> bool oxel_elf_core_find_build_id (oxel *core, uint64_t offset);

template <typename C> void oxel_elf_get_rel (oxel *file, const void *external, Elf_Internal_Rela *out);
template <typename C> void oxel_elf_get_rela (oxel *file, const void *external, Elf_Internal_Rela *out);
template <typename C> void oxel_elf_put_rel (oxel *file, const Elf_Internal_Rela *in, void *external);
template <typename C> void oxel_elf_put_rela (oxel *file, const Elf_Internal_Rela *in, void *external);
template <typename C> void oxel_elf_get_dyn (oxel *file, const void *external, Elf_Internal_DynamicEntry *out);
template <typename C> void oxel_elf_put_dyn (oxel *file, const Elf_Internal_DynamicEntry *in, void *external);
template <typename C> bool oxel_elf_read_reloc_table (oxel *file, asection *section, asymbol **symbols, bool dynamic);
// Map-over-sections step writing one section's relocations; FAILED is a
// bool that is set on failure.
template <typename C> void oxel_elf_write_relocs (oxel *file, asection *section, void *failed);
