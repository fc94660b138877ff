// libmeridian: reading, building and querying CTF dictionaries.
//
// Operations answer -1 (type ids: CTF_ERR as all ones) or null on failure and
// leave the reason as the dictionary's last error (ctf_last_error); openers,
// which have no dictionary yet, report it through an error out-argument.
// Codes are the CTF codes 1000 to 1059 below or system error numbers.
// Warnings and errors with text are queued for the caller to drain with
// ctf_next_diagnostic; the library never prints to the user by itself (the
// debug channel, LIBMERIDIAN_DEBUG, aside). Iterators are records that the
// caller holds through a pointer that starts null; each call yields one
// item, and the end is reported as CTF_ERR_ITER_END with the record freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctf.h"

using ctf_id_t = unsigned long;
inline constexpr ctf_id_t CTF_ERR = (ctf_id_t) -1;

enum ctf_error_code
{
  CTF_ERR_FIRST = 1000,
  CTF_ERR_NOT_CTF_OR_ELF = 1000,
  CTF_ERR_OBJLIB,
  CTF_ERR_VERSION_TOO_NEW,
  CTF_ERR_AMBIGUOUS_TARGET,
  CTF_ERR_SYMTAB_ENTSIZE,
  CTF_ERR_SYMTAB_BUFFER,
  CTF_ERR_STRTAB_BUFFER,
  CTF_ERR_CORRUPT,
  CTF_ERR_NO_CTF_IN_FILE,
  CTF_ERR_NO_CTF_IN_BUFFER,
  CTF_ERR_NO_SYMTAB,
  CTF_ERR_NO_PARENT,
  CTF_ERR_DATA_MODEL,
  CTF_ERR_LINK_TOO_LATE,
  CTF_ERR_ZBUF_ALLOC,
  CTF_ERR_DECOMPRESS,
  CTF_ERR_NO_EXT_STRTAB,
  CTF_ERR_BAD_STR_OFFSET,
  CTF_ERR_BAD_TYPE_ID,
  CTF_ERR_NOT_STRUCT_UNION,
  CTF_ERR_NOT_ENUM,
  CTF_ERR_NOT_AGGREGATE,
  CTF_ERR_NOT_SCALAR,
  CTF_ERR_NOT_ARRAY,
  CTF_ERR_NOT_REFERENCE,
  CTF_ERR_NAME_BUF_SMALL,
  CTF_ERR_NO_TYPE_NAMED,
  CTF_ERR_NAME_SYNTAX,
  CTF_ERR_NOT_FUNCTION,
  CTF_ERR_NO_FUNC_INFO,
  CTF_ERR_NOT_DATA_OBJECT,
  CTF_ERR_NO_SYMBOL_TYPE,
  CTF_ERR_NO_LABEL_NAMED,
  CTF_ERR_NO_LABELS,
  CTF_ERR_UNSUPPORTED,
  CTF_ERR_NO_ENUMERATOR,
  CTF_ERR_NO_MEMBER,
  CTF_ERR_READ_ONLY,
  CTF_ERR_TYPE_FULL,
  CTF_ERR_DICT_FULL,
  CTF_ERR_DUPLICATE,
  CTF_ERR_CONFLICT,
  CTF_ERR_ROLLBACK,
  CTF_ERR_COMPRESS,
  CTF_ERR_ARCHIVE_CREATE,
  CTF_ERR_ARCHIVE_NO_NAME,
  CTF_ERR_SLICE_OVERFLOW,
  CTF_ERR_DUMP_SECTION,
  CTF_ERR_DUMP_CHANGED,
  CTF_ERR_NOT_YET,
  CTF_ERR_INTERNAL,
  CTF_ERR_NOT_REPRESENTABLE,
  CTF_ERR_ITER_END,
  CTF_ERR_ITER_WRONG_FUNC,
  CTF_ERR_ITER_CHANGED,
  CTF_ERR_HEADER_FLAGS,
  CTF_ERR_NEEDS_OBJLIB,
  CTF_ERR_INCOMPLETE,
  CTF_ERR_EMPTY_NAME,
  CTF_ERR_DICT_FLAG,
  CTF_ERR_LAST = CTF_ERR_DICT_FLAG,
};

struct ctf_dictionary_t;
struct ctf_iterator_t;
struct ctf_archive_handle_t;
struct oxel;

// A section image handed to the openers.
struct ctf_section_view_t
{
  const char *name;
  const void *data;
  uint64_t size;
  uint64_t entsize;
};

struct ctf_encoding_info_t
{
  uint32_t format;
  uint32_t offset;
  uint32_t bits;
};

struct ctf_array_info_t
{
  ctf_id_t contents;
  ctf_id_t index;
  uint32_t count;
};

inline constexpr uint32_t CTF_FUNC_VARARG = 0x1;
struct ctf_function_info_t
{
  ctf_id_t return_type;
  uint32_t argc;
  uint32_t flags;
};

struct ctf_member_info_t
{
  ctf_id_t type;
  uint64_t offset;
};

struct ctf_snapshot_t
{
  uint64_t type_index;
  uint64_t snapshot;
};

// Flags of type adders.
inline constexpr int CTF_ADD_NONROOT = 0;
inline constexpr int CTF_ADD_ROOT = 1;
// Natural placement of a member.
inline constexpr uint64_t CTF_MEMBER_NATURAL = ~(uint64_t) 0;
// ctf_next_member: descend into unnamed struct and union members.
inline constexpr int CTF_MN_RECURSE = 0x1;
// ctf_dict_set_flag: duplicate enumerator names are errors.
inline constexpr int CTF_STRICT_NO_DUP_ENUMERATORS = 0x1;

// Link flags (ctf_link_merge_inputs): only types that occur in more than
// one input are shared; every output unit named in the unit mapping gets an
// output; no variables are linked; the writer does not filter symbol types
// against the symbols the linker reported.
inline constexpr uint32_t CTF_LINK_SHARE_ONLY_DUPLICATED = 0x1;
inline constexpr uint32_t CTF_LINK_EMPTY_CU_OUTPUTS = 0x4;
inline constexpr uint32_t CTF_LINK_OMIT_VARIABLES = 0x8;
inline constexpr uint32_t CTF_LINK_UNFILTERED_SYMBOLS = 0x10;

// Errors, diagnostics, debug output.
const char *ctf_error_text (int code);
int ctf_last_error (ctf_dictionary_t *fp);
void ctf_record_diagnostic (ctf_dictionary_t *fp, int is_warning, int code, const char *format, ...)
  __attribute__ ((format (printf, 4, 5)));
char *ctf_next_diagnostic (ctf_dictionary_t *fp, ctf_iterator_t **it, int *is_warning, int *errp);
void ctf_debug_set (int on);
int ctf_debug_get ();
int ctf_version (int version);
int ctf_dict_set_flag (ctf_dictionary_t *fp, uint64_t flag, int value);
int ctf_dict_get_flag (ctf_dictionary_t *fp, uint64_t flag);
void ctf_iterator_free (ctf_iterator_t *it);
ctf_iterator_t *ctf_iterator_copy (ctf_iterator_t *it);
void ctf_qsort_r (void *base, size_t count, size_t size, int (*compare) (const void *, const void *, void *),
                  void *arg);

// Opening and closing.
ctf_dictionary_t *ctf_bufopen (const ctf_section_view_t *ctfsect, const ctf_section_view_t *symsect,
                               const ctf_section_view_t *strsect, int *errp);
ctf_dictionary_t *ctf_open_from_buffers (const void *ctf, size_t ctf_size, const void *symtab,
                                         size_t symtab_size, size_t symtab_entsize, const void *strtab,
                                         size_t strtab_size, int *errp);
void ctf_dict_close (ctf_dictionary_t *fp);
void ctf_dict_add_ref (ctf_dictionary_t *fp);
void ctf_dict_release (ctf_dictionary_t *fp);
int ctf_attach_parent (ctf_dictionary_t *fp, ctf_dictionary_t *parent);
int ctf_attach_parent_unref (ctf_dictionary_t *fp, ctf_dictionary_t *parent);
ctf_dictionary_t *ctf_get_parent_dict (ctf_dictionary_t *fp);
const char *ctf_get_parent_dict_name (ctf_dictionary_t *fp);
int ctf_set_parent_dict_name (ctf_dictionary_t *fp, const char *name);
const char *ctf_get_cuname (ctf_dictionary_t *fp);
int ctf_set_cuname (ctf_dictionary_t *fp, const char *name);
int ctf_set_model (ctf_dictionary_t *fp, int model);
int ctf_get_model (ctf_dictionary_t *fp);
void ctf_symsect_endianness (ctf_dictionary_t *fp, int little_endian);
ctf_section_view_t ctf_get_data_section (ctf_dictionary_t *fp);
ctf_section_view_t ctf_get_symbol_section (ctf_dictionary_t *fp);
ctf_section_view_t ctf_get_string_section (ctf_dictionary_t *fp);
void ctf_set_specific (ctf_dictionary_t *fp, void *data);
void *ctf_get_specific (ctf_dictionary_t *fp);

// Strings.
const char *ctf_str_resolve_raw (ctf_dictionary_t *fp, uint32_t ref);
const char *ctf_str_resolve (ctf_dictionary_t *fp, uint32_t ref);

// Creating types and variables.
ctf_dictionary_t *ctf_new_dict (int *errp);
ctf_id_t ctf_add_integer (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *enc);
ctf_id_t ctf_add_float (ctf_dictionary_t *fp, int flag, const char *name, const ctf_encoding_info_t *enc);
ctf_id_t ctf_add_pointer (ctf_dictionary_t *fp, int flag, ctf_id_t ref);
ctf_id_t ctf_add_array (ctf_dictionary_t *fp, int flag, const ctf_array_info_t *arp);
ctf_id_t ctf_add_function (ctf_dictionary_t *fp, int flag, const ctf_function_info_t *fip,
                           const ctf_id_t *argv);
ctf_id_t ctf_add_struct_with_size (ctf_dictionary_t *fp, int flag, const char *name, uint64_t size);
ctf_id_t ctf_add_struct (ctf_dictionary_t *fp, int flag, const char *name);
ctf_id_t ctf_add_union_with_size (ctf_dictionary_t *fp, int flag, const char *name, uint64_t size);
ctf_id_t ctf_add_union (ctf_dictionary_t *fp, int flag, const char *name);
ctf_id_t ctf_add_enum (ctf_dictionary_t *fp, int flag, const char *name);
ctf_id_t ctf_add_enum_with_encoding (ctf_dictionary_t *fp, int flag, const char *name,
                                     const ctf_encoding_info_t *enc);
ctf_id_t ctf_add_forward (ctf_dictionary_t *fp, int flag, const char *name, unsigned kind);
ctf_id_t ctf_add_unknown (ctf_dictionary_t *fp, int flag, const char *name);
ctf_id_t ctf_add_typedef (ctf_dictionary_t *fp, int flag, const char *name, ctf_id_t ref);
ctf_id_t ctf_add_volatile (ctf_dictionary_t *fp, int flag, ctf_id_t ref);
ctf_id_t ctf_add_const (ctf_dictionary_t *fp, int flag, ctf_id_t ref);
ctf_id_t ctf_add_restrict (ctf_dictionary_t *fp, int flag, ctf_id_t ref);
ctf_id_t ctf_add_slice (ctf_dictionary_t *fp, int flag, ctf_id_t ref, const ctf_encoding_info_t *enc);
int ctf_add_enumerator (ctf_dictionary_t *fp, ctf_id_t enid, const char *name, int value);
int ctf_add_member_offset (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type,
                           uint64_t bit_offset);
int ctf_add_member (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type);
int ctf_add_member_with_encoding (ctf_dictionary_t *fp, ctf_id_t souid, const char *name, ctf_id_t type,
                                  uint64_t bit_offset, const ctf_encoding_info_t *enc);
int ctf_set_array_info (ctf_dictionary_t *fp, ctf_id_t type, const ctf_array_info_t *arp);
int ctf_add_variable (ctf_dictionary_t *fp, const char *name, ctf_id_t type);
int ctf_add_variable_unchecked (ctf_dictionary_t *fp, const char *name, ctf_id_t type);
int ctf_add_object_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type);
int ctf_add_function_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type);
int ctf_update (ctf_dictionary_t *fp);
ctf_snapshot_t ctf_take_snapshot (ctf_dictionary_t *fp);
int ctf_roll_back_to (ctf_dictionary_t *fp, ctf_snapshot_t snapshot);
int ctf_discard_changes (ctf_dictionary_t *fp);
// Copies SRC_TYPE of SRC, with the types it refers to, into DST; the
// destination's id, reusing equal types of the same name.
ctf_id_t ctf_add_type (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t src_type);

// Linking many dictionaries into one: the driver the linker calls and the
// type deduplicator under it.
struct ctf_archive_handle_t;
// An ELF symbol as the linker reports it: by name, or by the offset of its
// name in the string table imported with ctf_link_import_string_table
// (st_nameidx_set); st_type is the low four bits of the ELF info byte.
struct ctf_linker_symbol_t
{
  const char *st_name;
  size_t st_nameidx;
  int st_nameidx_set;
  uint32_t st_symidx;
  uint32_t st_shndx;
  int st_type;
  uint64_t st_value;
};
using ctf_link_strtab_fn = const char *(*) (uint32_t *offset, void *arg);
using ctf_link_variable_filter_fn = int (*) (ctf_dictionary_t *fp, const char *name, ctf_id_t type, void *arg);
using ctf_link_name_changer_fn = char *(*) (ctf_dictionary_t *fp, const char *name, void *arg);
int ctf_link_register_input (ctf_dictionary_t *fp, ctf_archive_handle_t *arc, const char *name);
int ctf_link_enter_input (ctf_dictionary_t *fp, ctf_archive_handle_t *arc, ctf_dictionary_t *input,
                          const char *name);
int ctf_link_add_cu_mapping (ctf_dictionary_t *fp, const char *from, const char *to);
int ctf_link_set_variable_filter (ctf_dictionary_t *fp, ctf_link_variable_filter_fn filter, void *arg);
void ctf_link_set_output_name_changer (ctf_dictionary_t *fp, ctf_link_name_changer_fn changer, void *arg);
int ctf_link_merge_inputs (ctf_dictionary_t *fp, int flags);
int ctf_link_import_string_table (ctf_dictionary_t *fp, ctf_link_strtab_fn next, void *arg);
int ctf_link_note_linker_symbol (ctf_dictionary_t *fp, const ctf_linker_symbol_t *sym);
int ctf_link_order_symbols (ctf_dictionary_t *fp);
unsigned char *ctf_link_emit_archive (ctf_dictionary_t *fp, size_t *size, size_t threshold);
const char *ctf_link_input_name (ctf_dictionary_t *fp);

int ctf_dedup_atoms_init (ctf_dictionary_t *fp);
int ctf_dedup (ctf_dictionary_t *output, ctf_dictionary_t **inputs, uint32_t ninputs, int cu_mapped);
ctf_dictionary_t **ctf_dedup_emit (ctf_dictionary_t *output, ctf_dictionary_t **inputs, uint32_t ninputs,
                                   const uint32_t *parents, uint32_t *noutputs, int cu_mapped);
ctf_id_t ctf_dedup_type_mapping (ctf_dictionary_t *fp, ctf_dictionary_t *input, ctf_id_t type);
void ctf_dedup_fini (ctf_dictionary_t *output, ctf_dictionary_t **outputs, uint32_t noutputs);

// Queries.
int ctf_type_isparent (ctf_dictionary_t *fp, ctf_id_t id);
int ctf_type_ischild (ctf_dictionary_t *fp, ctf_id_t id);
ctf_id_t ctf_type_resolve (ctf_dictionary_t *fp, ctf_id_t type);
ctf_id_t ctf_resolve_through_slice (ctf_dictionary_t *fp, ctf_id_t type);
int ctf_raw_kind_of_type (ctf_dictionary_t *fp, ctf_id_t type);
int ctf_kind_of_type (ctf_dictionary_t *fp, ctf_id_t type);
int ctf_forwarded_kind (ctf_dictionary_t *fp, ctf_id_t type);
ctf_id_t ctf_referenced_type (ctf_dictionary_t *fp, ctf_id_t type);
ctf_id_t ctf_pointer_to_type (ctf_dictionary_t *fp, ctf_id_t type);
long ctf_type_byte_size (ctf_dictionary_t *fp, ctf_id_t type);
long ctf_type_required_alignment (ctf_dictionary_t *fp, ctf_id_t type);
int ctf_describe_encoding (ctf_dictionary_t *fp, ctf_id_t type, ctf_encoding_info_t *ep);
int ctf_array_describe (ctf_dictionary_t *fp, ctf_id_t type, ctf_array_info_t *arp);
int ctf_function_describe (ctf_dictionary_t *fp, ctf_id_t type, ctf_function_info_t *fip);
int ctf_function_arguments (ctf_dictionary_t *fp, ctf_id_t type, uint32_t argc, ctf_id_t *argv);
int ctf_count_members (ctf_dictionary_t *fp, ctf_id_t type);
int ctf_member_describe (ctf_dictionary_t *fp, ctf_id_t type, const char *name, ctf_member_info_t *mip);
long ctf_next_member (ctf_dictionary_t *fp, ctf_id_t type, ctf_iterator_t **it, const char **name,
                      ctf_id_t *membtype, int flags);
int ctf_walk_members (ctf_dictionary_t *fp, ctf_id_t type,
                      int (*fn) (const char *name, ctf_id_t membtype, unsigned long offset, void *arg),
                      void *arg);
const char *ctf_enumerator_name_of_value (ctf_dictionary_t *fp, ctf_id_t type, int value);
int ctf_enumerator_value (ctf_dictionary_t *fp, ctf_id_t type, const char *name, int *valp);
const char *ctf_next_enumerator (ctf_dictionary_t *fp, ctf_id_t type, ctf_iterator_t **it, int *val);
int ctf_walk_enumerators (ctf_dictionary_t *fp, ctf_id_t type,
                          int (*fn) (const char *name, int value, void *arg), void *arg);
ctf_id_t ctf_next_type (ctf_dictionary_t *fp, ctf_iterator_t **it, int *is_root, int all);
int ctf_walk_root_types (ctf_dictionary_t *fp, int (*fn) (ctf_id_t type, void *arg), void *arg);
int ctf_walk_all_types (ctf_dictionary_t *fp, int (*fn) (ctf_id_t type, int is_root, void *arg), void *arg);
ctf_id_t ctf_next_variable (ctf_dictionary_t *fp, ctf_iterator_t **it, const char **name);
int ctf_walk_variables (ctf_dictionary_t *fp, int (*fn) (const char *name, ctf_id_t type, void *arg),
                        void *arg);
int ctf_type_compare (ctf_dictionary_t *lfp, ctf_id_t ltype, ctf_dictionary_t *rfp, ctf_id_t rtype);
int ctf_types_compatible (ctf_dictionary_t *lfp, ctf_id_t ltype, ctf_dictionary_t *rfp, ctf_id_t rtype);
int ctf_walk_type_tree (ctf_dictionary_t *fp, ctf_id_t type,
                        int (*fn) (const char *name, ctf_id_t type, unsigned long offset, int depth,
                                   void *arg),
                        void *arg);
const char *ctf_type_raw_name (ctf_dictionary_t *fp, ctf_id_t type);
char *ctf_type_raw_name_copy (ctf_dictionary_t *fp, ctf_id_t type);
char *ctf_type_render_name (ctf_dictionary_t *fp, ctf_id_t type);
long ctf_type_name_length_into (ctf_dictionary_t *fp, ctf_id_t type, char *buf, size_t len);
char *ctf_type_name_into (ctf_dictionary_t *fp, ctf_id_t type, char *buf, size_t len);

// Lookup.
ctf_id_t ctf_lookup_by_name (ctf_dictionary_t *fp, const char *name);
ctf_id_t ctf_lookup_variable (ctf_dictionary_t *fp, const char *name);
ctf_id_t ctf_lookup_variable_here (ctf_dictionary_t *fp, const char *name);
ctf_id_t ctf_lookup_enumerator (ctf_dictionary_t *fp, const char *name, int64_t *valp);
ctf_id_t ctf_next_enum_with_enumerator (ctf_dictionary_t *fp, const char *name, ctf_iterator_t **it,
                                        int64_t *valp);
const char *ctf_lookup_symbol_name (ctf_dictionary_t *fp, unsigned long symidx);
ctf_id_t ctf_type_of_symbol (ctf_dictionary_t *fp, unsigned long symidx);
ctf_id_t ctf_type_of_symbol_name (ctf_dictionary_t *fp, const char *symname);
ctf_id_t ctf_lookup_symbol_type (ctf_dictionary_t *fp, unsigned long symidx, const char *symname,
                                 int try_parent, int which);
int ctf_symbol_function_info (ctf_dictionary_t *fp, unsigned long symidx, ctf_function_info_t *fip);
int ctf_symbol_function_arguments (ctf_dictionary_t *fp, unsigned long symidx, uint32_t argc,
                                   ctf_id_t *argv);
ctf_id_t ctf_iter_symbol_types (ctf_dictionary_t *fp, ctf_iterator_t **it, const char **name,
                                int functions);

// Serialising and writing. Every returned image is the caller's to free;
// an image is compressed when its uncompressed size is at least THRESHOLD.
// LIBMERIDIAN_WRITE_FOREIGN_ENDIAN set in the environment writes images in
// the other byte order.
struct gzFile_s;
unsigned char *ctf_serialize (ctf_dictionary_t *fp, size_t *size);
unsigned char *ctf_write_mem (ctf_dictionary_t *fp, size_t *size, size_t threshold);
int ctf_compress_write (ctf_dictionary_t *fp, int fd, size_t threshold);
int ctf_compress_write_always (ctf_dictionary_t *fp, int fd);
int ctf_write_uncompressed (ctf_dictionary_t *fp, int fd);
int ctf_gzwrite (ctf_dictionary_t *fp, gzFile_s *stream);

// CTF archives: several named dictionaries in one image, the shared parent
// conventionally named ".ctf". A handle wraps an archive or one dictionary;
// dictionaries it hands out carry a reference the caller drops.
int ctf_arc_write (const char *path, ctf_dictionary_t **fps, size_t count, const char **names, size_t threshold);
int ctf_arc_write_fd (int fd, ctf_dictionary_t **fps, size_t count, const char **names, size_t threshold);
ctf_archive_handle_t *ctf_arc_bufopen (const ctf_section_view_t *ctfsect, const ctf_section_view_t *symsect,
                                       const ctf_section_view_t *strsect, int *errp);
void ctf_archive_teardown (ctf_archive_handle_t *arc);
void ctf_archive_dispose (ctf_archive_handle_t *arc);
ctf_archive_handle_t *ctf_get_archive (ctf_dictionary_t *fp);
ctf_dictionary_t *ctf_arc_dict_by_name (ctf_archive_handle_t *arc, const char *name, int *errp);
ctf_dictionary_t *ctf_arc_open_by_name (ctf_archive_handle_t *arc, const char *name, int *errp);
ctf_dictionary_t *ctf_arc_dict_by_name_with_sections (ctf_archive_handle_t *arc, const ctf_section_view_t *symsect,
                                                      const ctf_section_view_t *strsect, const char *name,
                                                      int *errp);
size_t ctf_archive_count (const ctf_archive_handle_t *arc);
ctf_dictionary_t *ctf_arc_iterate_dicts (ctf_archive_handle_t *arc, ctf_iterator_t **it, const char **name,
                                         int skip_parent, int *errp);
int ctf_archive_walk (ctf_archive_handle_t *arc, int (*fn) (ctf_dictionary_t *fp, const char *name, void *arg),
                      void *arg);
int ctf_archive_walk_raw (ctf_archive_handle_t *arc,
                          int (*fn) (const char *name, const void *image, size_t size, void *arg), void *arg);
ctf_dictionary_t *ctf_arc_type_of_symbol (ctf_archive_handle_t *arc, unsigned long symidx, ctf_id_t *typep,
                                          int *errp);
ctf_dictionary_t *ctf_arc_type_of_symbol_name (ctf_archive_handle_t *arc, const char *symname, ctf_id_t *typep,
                                               int *errp);
ctf_id_t ctf_arc_next_enumerator (ctf_archive_handle_t *arc, const char *name, ctf_iterator_t **it, int64_t *valp,
                                  ctf_dictionary_t **dictp, int *errp);
void ctf_arc_flush_caches (ctf_archive_handle_t *arc);
void ctf_arc_set_symbol_order (ctf_archive_handle_t *arc, int little_endian);
const void *ctf_arc_first_dict_image (const ctf_section_view_t *ctfsect);

// CTF from object files: the ".ctf" section of an open object file with its
// symbol and string tables, or a path or descriptor naming an object file,
// a raw dictionary or an archive. TARGET names the object-file format to
// read with, null for the default.
ctf_archive_handle_t *ctf_oxelopen (oxel *file, int *errp);
ctf_archive_handle_t *ctf_oxelopen_ctfsect (oxel *file, const ctf_section_view_t *ctfsect, int *errp);
ctf_archive_handle_t *ctf_open_descriptor (int fd, const char *filename, const char *target, int *errp);
ctf_archive_handle_t *ctf_open_file (const char *path, const char *target, int *errp);
ctf_archive_handle_t *ctf_open_archive_file (const char *path, int *errp);

// The text dump of a dictionary, one part at a time: the header, labels,
// data objects, function objects, variables, types and strings.
enum ctf_dump_part
{
  CTF_DUMP_HEADER = 0,
  CTF_DUMP_LABELS,
  CTF_DUMP_DATA_OBJECTS,
  CTF_DUMP_FUNCTIONS,
  CTF_DUMP_VARIABLES,
  CTF_DUMP_TYPES,
  CTF_DUMP_STRINGS,
};
struct ctf_dump_state_t;
// The next line of PART (a new text the caller frees), each of its
// '\n'-separated pieces passed through FUNC when given; null at the end (the
// error cleared, the state freed) or after an error.
char *ctf_dump_next_line (ctf_dictionary_t *fp, ctf_dump_state_t **statep, int part,
                          char *(*func) (int part, const char *line, void *arg), void *arg);

// The one-line description of a type: a root type as is, another in braces;
// along its reference chain with CTF_FT_REFS, bit-field widths with
// CTF_FT_BITFIELD, "ID " before the id with CTF_FT_ID. A new text, or null.
inline constexpr int CTF_FT_ROOT = 0x1;
inline constexpr int CTF_FT_REFS = 0x2;
inline constexpr int CTF_FT_BITFIELD = 0x4;
inline constexpr int CTF_FT_ID = 0x8;
char *ctf_format_type (ctf_dictionary_t *fp, ctf_id_t type, int flags);

// Calls FN with each label's name and type: its first non-zero result, 0 at
// the end, -1 without labels (CTF_ERR_NO_LABELS) or with a damaged one.
int ctf_iterate_labels (ctf_dictionary_t *fp, int (*fn) (const char *name, ctf_id_t type, void *arg), void *arg);
