// The records shared inside the CTF library: the dictionary, its hash tables
// and sets, string atoms, dynamic types and variables, iterators and the
// per-version decoding operations.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "htab.h"
#include "meridian.h"

// Intrusive doubly linked list: the head holds (last, first), each element
// begins with (previous, next).
struct ctf_list_t
{
  ctf_list_t *l_prev;
  ctf_list_t *l_next;
};

void ctf_dlist_push_back (ctf_list_t *list, void *element);
void ctf_dlist_push_front (ctf_list_t *list, void *element);
void ctf_dlist_remove (ctf_list_t *list, void *element);
bool ctf_dlist_is_empty (const ctf_list_t *list);
void ctf_dlist_splice (ctf_list_t *to, ctf_list_t *from);
inline void *ctf_dlist_first (const ctf_list_t *list) { return list->l_next; }
inline void *ctf_dlist_next (const void *element) { return static_cast<const ctf_list_t *> (element)->l_next; }

// Unaligned host-order access to the bytes of a dictionary.
inline uint32_t
ctf_get32 (const void *p)
{
  uint32_t v;
  memcpy (&v, p, 4);
  return v;
}
inline uint16_t
ctf_get16 (const void *p)
{
  uint16_t v;
  memcpy (&v, p, 2);
  return v;
}
inline void
ctf_put32 (void *p, uint32_t v)
{
  memcpy (p, &v, 4);
}

// Hash tables and sets over the utility library's table.
using ctf_hash_free_fn = void (*) (void *);
struct ctf_hash_t
{
  htab_table *htab;
  ctf_hash_free_fn key_free;
  ctf_hash_free_fn value_free;
};
// Elements begin with their key, so that the hash and equality callbacks
// read an element and a lookup key alike.
struct ctf_helem_t
{
  void *key;
  void *value;
  ctf_hash_t *owner;
};
struct ctf_set_t
{
  htab_table *htab;
  ctf_hash_free_fn key_free;
};
// Keys made of a dictionary and a type.
struct ctf_type_key_t
{
  ctf_dictionary_t *fp;
  ctf_id_t type;
};

uint32_t ctf_hash_integer (const void *element);
int ctf_hash_eq_integer (const void *a, const void *b);
uint32_t ctf_hash_string (const void *element);
int ctf_hash_eq_string (const void *a, const void *b);
uint32_t ctf_hash_type_key (const void *element);
int ctf_hash_eq_type_key (const void *a, const void *b);

ctf_hash_t *ctf_hash_create (htab_hash_fn hash, htab_equal_fn eq, ctf_hash_free_fn key_free,
                             ctf_hash_free_fn value_free);
ctf_hash_t *ctf_hash_create_sized (unsigned long count, htab_hash_fn hash, htab_equal_fn eq,
                                   ctf_hash_free_fn key_free, ctf_hash_free_fn value_free);
int ctf_hash_insert (ctf_hash_t *h, void *key, void *value);
void ctf_hash_remove (ctf_hash_t *h, const void *key);
void ctf_hash_empty (ctf_hash_t *h);
size_t ctf_hash_count (ctf_hash_t *h);
void *ctf_hash_lookup (ctf_hash_t *h, const void *key);
int ctf_hash_lookup_kv (ctf_hash_t *h, const void *key, const void **orig_key, const void **value);
void ctf_hash_walk (ctf_hash_t *h, void (*fn) (void *key, void *value, void *arg), void *arg);
void *ctf_hash_find_first (ctf_hash_t *h, int (*pred) (void *key, void *value, void *arg), void *arg);
void ctf_hash_remove_if (ctf_hash_t *h, int (*pred) (void *key, void *value, void *arg), void *arg);
struct ctf_next_hkv_t
{
  void *hkv_key;
  void *hkv_value;
};
using ctf_hash_sort_fn = int (*) (const ctf_next_hkv_t *, const ctf_next_hkv_t *, void *);
int ctf_hash_next (ctf_hash_t *h, ctf_iterator_t **it, void **key, void **value);
int ctf_hash_next_sorted (ctf_hash_t *h, ctf_iterator_t **it, void **key, void **value,
                          ctf_hash_sort_fn sort_fun, void *sort_arg);
void ctf_hash_destroy (ctf_hash_t *h);
int ctf_hash_insert_type (ctf_dictionary_t *fp, ctf_hash_t *h, uint32_t type, uint32_t name);
ctf_id_t ctf_hash_lookup_type (ctf_hash_t *h, const char *name);
int ctf_name_compare (const ctf_next_hkv_t *a, const ctf_next_hkv_t *b, void *arg);

ctf_set_t *ctf_set_create (htab_hash_fn hash, htab_equal_fn eq, ctf_hash_free_fn key_free);
int ctf_set_insert (ctf_set_t *s, const void *key);
void ctf_set_remove (ctf_set_t *s, const void *key);
size_t ctf_set_count (ctf_set_t *s);
void ctf_set_destroy (ctf_set_t *s);
void *ctf_set_lookup (ctf_set_t *s, const void *key);
int ctf_set_exists (ctf_set_t *s, const void *key, const void **orig_key);
void *ctf_set_any (ctf_set_t *s);
int ctf_set_next (ctf_set_t *s, ctf_iterator_t **it, void **key);

// Iterators: one record for every iterator of the library, tagged with the
// function that made it and the object it walks.
struct ctf_iterator_t
{
  const void *ctn_iter_fun;
  ctf_dictionary_t *cu_fp;      // the dictionary walked, when it is one
  const void *ctn_walked;       // the table or queue walked otherwise
  ssize_t ctn_size;
  ssize_t ctn_n;
  const void *ctn_cursor;
  size_t ctn_increment;
  ctf_next_hkv_t *ctn_sorted;   // snapshot of the sorted hash iterator
  ctf_iterator_t *ctn_next;     // nested iterators, owned
  ctf_iterator_t *ctn_next_inner;
  ctf_id_t ctn_type;
  int ctn_flags;
};
ctf_iterator_t *ctf_iterator_alloc ();

// String atoms and the places that hold their references.
struct ctf_str_atom_t;
struct ctf_str_atom_ref_t
{
  ctf_list_t caf_list;
  uint32_t *caf_ref;
  ctf_str_atom_t *caf_atom;
  bool caf_movable;
};
struct ctf_str_atom_t
{
  char *csa_str;
  ctf_list_t csa_refs;
  ctf_list_t csa_movable_refs;
  uint32_t csa_offset;
  uint32_t csa_external_offset;
  unsigned long csa_snapshot_id;
  bool csa_owned;
};

int ctf_str_init (ctf_dictionary_t *fp);
void ctf_str_fini (ctf_dictionary_t *fp);
uint32_t ctf_str_intern (ctf_dictionary_t *fp, const char *str);
uint32_t ctf_str_intern_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref);
uint32_t ctf_str_intern_movable_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref);
int ctf_str_adopt_external (ctf_dictionary_t *fp, const char *str, uint32_t offset);
int ctf_str_move_refs (ctf_dictionary_t *fp, void *src, size_t len, void *dest);
void ctf_str_forget_ref (ctf_dictionary_t *fp, const char *str, uint32_t *ref);
void ctf_str_roll_back (ctf_dictionary_t *fp, ctf_snapshot_t snapshot);
struct ctf_strs_writable_t
{
  char *cts_strs;
  size_t cts_len;
};
const ctf_strs_writable_t *ctf_str_write_strtab (ctf_dictionary_t *fp);
const char *ctf_str_resolve_checked (ctf_dictionary_t *fp, uint32_t ref);
// The two string tables a reference can read.
struct ctf_strs_t
{
  const char *cts_strs;
  size_t cts_len;
};
const char *ctf_str_resolve_in (ctf_dictionary_t *fp, uint32_t ref, const ctf_strs_t *table);

// Per-version decoding.
struct ctf_version_ops_t
{
  uint32_t (*kind_of_info) (uint32_t info);
  uint32_t (*root_of_info) (uint32_t info);
  uint32_t (*vlen_of_info) (uint32_t info);
  // The record's size and its own length, reading at most AVAIL bytes;
  // false when the record does not fit.
  bool (*type_size_and_step) (const unsigned char *rec, size_t avail, uint64_t *size, size_t *step);
  ssize_t (*vardata_bytes) (ctf_dictionary_t *fp, uint32_t kind, uint64_t size, uint32_t vlen);
};
extern const ctf_version_ops_t ctf_version_ops[5];

// Header checks, byte-order flips and the version-1 upgrade.
int ctf_header_validate (ctf_dictionary_t *fp, const ctf_header_t *hp);
void ctf_header_widen (const unsigned char *v2, ctf_header_t *out);
void ctf_flip_header (ctf_header_t *hp);
int ctf_flip (ctf_dictionary_t *fp, ctf_header_t *hp, unsigned char *buf, int to_foreign);
int ctf_upgrade_types_v1 (ctf_dictionary_t *fp, ctf_header_t *hp);

struct ctf_dmodel_t
{
  const char *ctd_name;
  int ctd_code;
  size_t ctd_pointer;
  size_t ctd_char;
  size_t ctd_short;
  size_t ctd_int;
  size_t ctd_long;
};
extern const ctf_dmodel_t ctf_models[3];

struct ctf_lookup_t
{
  const char *ctl_prefix;
  size_t ctl_len;
  ctf_hash_t *ctl_hash;
};

// A type added since the dictionary was opened.
struct ctf_dynamic_type_t
{
  ctf_list_t dtd_list;
  ctf_id_t dtd_type;
  ctf_type_t dtd_data;
  uint64_t dtd_vlen_alloc;
  unsigned char *dtd_vlen;
};

struct ctf_dynamic_variable_t
{
  ctf_list_t dvd_list;
  char *dvd_name;
  ctf_id_t dvd_type;
  unsigned long dvd_snapshots;
};

inline constexpr unsigned LCTF_CHILD = 0x1;
inline constexpr unsigned LCTF_LINKING = 0x2;
inline constexpr unsigned LCTF_STRICT_NO_DUP_ENUMERATORS = 0x4;

struct ctf_linker_symbol_t;

struct ctf_dictionary_t
{
  // Format.
  const ctf_version_ops_t *ctf_vers_ops;
  ctf_header_t *ctf_header;
  unsigned ctf_openflags;
  unsigned ctf_version;
  uint32_t ctf_parmax;

  // Section views.
  ctf_section_view_t ctf_data;
  ctf_section_view_t ctf_symtab;
  ctf_section_view_t ctf_strtab;
  int ctf_symsect_little_endian;
  void *ctf_data_mmapped;
  size_t ctf_data_mmapped_len;

  // Data.
  const unsigned char *ctf_base;
  unsigned char *ctf_dynbase;
  const unsigned char *ctf_buf;
  size_t ctf_size;
  const unsigned char *ctf_vars;
  unsigned long ctf_nvars;

  // Strings.
  ctf_strs_t ctf_str_internal;
  ctf_strs_t ctf_str_external;
  ctf_hash_t *ctf_str_atoms;
  ctf_hash_t *ctf_prov_strtab;
  ctf_hash_t *ctf_str_movable_refs;
  ctf_hash_t *ctf_syn_ext_strtab;
  uint32_t ctf_str_prov_offset;
  ctf_strs_writable_t ctf_written_strtab;

  // Names.
  ctf_hash_t *ctf_structs;
  ctf_hash_t *ctf_unions;
  ctf_hash_t *ctf_enums;
  ctf_hash_t *ctf_names;
  ctf_lookup_t ctf_lookups[5];
  ctf_set_t *ctf_conflicting_enums;

  // Types.
  unsigned long ctf_typemax;
  unsigned long ctf_stypes;
  uint32_t *ctf_txlate;
  uint32_t *ctf_ptrtab;
  size_t ctf_ptrtab_len;
  uint32_t *ctf_pptrtab;
  size_t ctf_pptrtab_len;
  unsigned long ctf_pptrtab_typemax;

  // Symbols.
  uint32_t *ctf_sxlate;
  unsigned long ctf_nsyms;
  const unsigned char *ctf_objtidx_names;
  unsigned long ctf_nobjtidx;
  const unsigned char *ctf_funcidx_names;
  unsigned long ctf_nfuncidx;
  uint32_t *ctf_objtidx_sxlate;
  uint32_t *ctf_funcidx_sxlate;
  ctf_hash_t *ctf_objthash;
  ctf_hash_t *ctf_funchash;
  ctf_hash_t *ctf_symhash_func;
  ctf_hash_t *ctf_symhash_objt;
  unsigned long ctf_symhash_latest;

  // Family.
  ctf_dictionary_t *ctf_parent;
  bool ctf_parent_unreffed;
  const char *ctf_parlabel;
  const char *ctf_parname;
  const char *ctf_cuname;
  char *ctf_dynparname;
  char *ctf_dyncuname;
  void *ctf_archive;
  void *ctf_specific;

  // State.
  unsigned ctf_refcnt;
  unsigned ctf_flags;
  int ctf_errno;
  const ctf_dmodel_t *ctf_dmodel;
  ctf_list_t ctf_errs_warnings;
  ctf_hash_t *ctf_dthash;
  ctf_list_t ctf_dtdefs;
  ctf_hash_t *ctf_dvhash;
  ctf_list_t ctf_dvdefs;
  unsigned long ctf_dtoldid;
  unsigned long ctf_snapshots;
  unsigned long ctf_snapshot_lu;
  char *ctf_tmp_typeslice;
  size_t ctf_tmp_typeslicelen;

  // Link state the writer reads: the link flags, and the symbols the linker
  // reported, by name (the table owns the records) and by number (pointers
  // into the table's records, ctf_dynsymmax + 1 of them).
  uint32_t ctf_link_flags;
  ctf_hash_t *ctf_dynsyms;
  ctf_linker_symbol_t **ctf_dynsymidx;
  uint32_t ctf_dynsymmax;

  // Copying types from other dictionaries: (source, index) -> destination
  // index, and the source types a running copy is processing.
  ctf_hash_t *ctf_link_type_mapping;
  ctf_hash_t *ctf_add_processing;

  // A member of an archive shares the symbol-name caches of the archive's
  // cross-dictionary cache dictionary, of which it holds a reference.
  ctf_dictionary_t *ctf_symcache_fp;
  // Linking. An output holds its link state and, while deduplicating, the
  // deduplicator's; every dictionary that receives deduplicated types holds
  // its emission tables; inputs and per-unit outputs remember each other.
  struct ctf_link_state_t *ctf_link;
  struct ctf_dedup_state_t *ctf_dedup;
  ctf_set_t *ctf_dedup_atoms;         // the atom table in use (owned or the output's)
  ctf_set_t *ctf_dedup_atoms_owned;
  ctf_hash_t *ctf_dedup_emission;     // hash -> emitted type id
  ctf_hash_t *ctf_dedup_synthetic_fwds; // decorated name -> forward id
  ctf_dictionary_t *ctf_link_in_cu_output;  // an input: its per-unit output
  ctf_dictionary_t *ctf_link_in_out;        // a per-unit output: its link output
};

// Errors, diagnostics and debug output.
inline ctf_id_t
ctf_set_typed_errno (ctf_dictionary_t *fp, int err)
{
  fp->ctf_errno = err;
  return CTF_ERR;
}
inline int
ctf_set_errno (ctf_dictionary_t *fp, int err)
{
  fp->ctf_errno = err;
  return -1;
}
ctf_dictionary_t *ctf_fail_open (int *errp, int err);
void ctf_move_diagnostics_global (ctf_dictionary_t *fp);
void ctf_assert_fail (ctf_dictionary_t *fp, const char *file, size_t line, const char *expr);
#define ctf_assert(fp, expr) \
  ((expr) ? true : (ctf_assert_fail ((fp), __FILE__, __LINE__, #expr), false))
void ctf_debug_init ();
void ctf_debug_print (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
extern int _libmeridian_debug;
#define ctf_dprintf(...) \
  do                                \
    {                               \
      if (_libmeridian_debug)       \
        ctf_debug_print (__VA_ARGS__); \
    }                               \
  while (0)
char *ctf_append_string (char *s, const char *append);
char *ctf_grow_string (char *s, const char *append);
void *ctf_map_file (size_t length, off_t offset, int fd);
void ctf_unmap_file (void *addr, size_t length);
ssize_t ctf_read_fully (int fd, void *buf, size_t count, off_t offset);

ctf_linker_symbol_t *ctf_elf32_to_linker_symbol (ctf_dictionary_t *fp, ctf_linker_symbol_t *dst,
                                                 const void *src, uint32_t symidx);
ctf_linker_symbol_t *ctf_elf64_to_linker_symbol (ctf_dictionary_t *fp, ctf_linker_symbol_t *dst,
                                                 const void *src, uint32_t symidx);
bool ctf_symbol_is_skippable (ctf_dictionary_t *fp, const char *name, const ctf_linker_symbol_t *sym);

// Ids, owners and type records.
inline unsigned long
ctf_type_to_index (const ctf_dictionary_t *fp, ctf_id_t id)
{
  return id & fp->ctf_parmax;
}
inline ctf_id_t
ctf_index_to_type (const ctf_dictionary_t *fp, unsigned long index)
{
  return (fp->ctf_flags & LCTF_CHILD) ? index | ((ctf_id_t) fp->ctf_parmax + 1) : index;
}
ctf_dictionary_t *ctf_owner_of_type (ctf_dictionary_t *fp, ctf_id_t id);

// A type record decoded, stored or dynamic alike.
struct ctf_type_view_t
{
  ctf_dictionary_t *fp;      // the owner
  ctf_id_t id;
  uint32_t name;
  uint32_t kind;
  uint32_t root;
  uint32_t vlen;
  uint32_t type;             // the size-or-type word
  uint64_t size;             // the size, small or large form
  const unsigned char *vdata;
  size_t vbytes;
  ctf_dynamic_type_t *dtd;
};
// Finds the record of ID; *FPP moves to the owner. False with the error set
// on the dictionary first passed.
bool ctf_type_view (ctf_dictionary_t **fpp, ctf_id_t id, ctf_type_view_t *out);
const void *ctf_lookup_by_id (ctf_dictionary_t **fpp, ctf_id_t id);
// Kind-data member N of a struct or union, in the 16-byte form.
bool ctf_member_at (const ctf_type_view_t &tv, uint32_t n, ctf_lmember_t *out);

ctf_dynamic_type_t *ctf_dyn_type_lookup (ctf_dictionary_t *fp, ctf_id_t id);
ctf_dynamic_type_t *ctf_dyn_type_in_range (ctf_dictionary_t *fp, ctf_id_t id);
ctf_dynamic_variable_t *ctf_dyn_var_lookup (ctf_dictionary_t *fp, const char *name);
void ctf_dyn_type_delete (ctf_dictionary_t *fp, ctf_dynamic_type_t *dtd);
void ctf_dyn_var_delete (ctf_dictionary_t *fp, ctf_dynamic_variable_t *dvd);
ctf_hash_t *ctf_name_table_for_kind (ctf_dictionary_t *fp, uint32_t kind);
int ctf_track_enumerator_name (ctf_dictionary_t *fp, ctf_id_t type, const char *name);
ctf_id_t ctf_lookup_by_rawname (ctf_dictionary_t *fp, uint32_t kind, const char *name);
void ctf_set_lookups (ctf_dictionary_t *fp);
int ctf_grow_ptrtab (ctf_dictionary_t *fp);
void ctf_set_base (ctf_dictionary_t *fp, const ctf_header_t *hp, const unsigned char *base);
const char *ctf_type_name_raw (ctf_dictionary_t *fp, ctf_id_t type);

// An opened CTF archive, or a single dictionary wrapped as one.
inline constexpr uint64_t CTFA_MAGIC = 0x8b47f2a4d7623eeb;
struct ctf_archive_handle_t
{
  bool ctfi_is_archive;
  bool ctfi_unmap_on_close;
  ctf_dictionary_t *ctfi_dict;
  const unsigned char *ctfi_archive;
  size_t ctfi_archive_size;
  // Member name -> opened member; the cache holds one reference of each.
  ctf_hash_t *ctfi_dicts;
  ctf_dictionary_t *ctfi_crossdict_cache;
  // By symbol number and by name: the member that types the symbol, or
  // the not-found marker.
  ctf_dictionary_t **ctfi_symdicts;
  size_t ctfi_nsymdicts;
  ctf_hash_t *ctfi_symnamedicts;
  ctf_section_view_t ctfi_symsect;
  ctf_section_view_t ctfi_strsect;
  int ctfi_symsect_little_endian;
  bool ctfi_free_symsect;
  bool ctfi_free_strsect;
  void *ctfi_data;
  // An object file opened on the caller's behalf, closed with the handle.
  void *ctfi_file;
  void (*ctfi_file_close) (void *file);
};

ctf_archive_handle_t *ctf_new_archive_handle (int is_archive, int unmap_on_close, const unsigned char *image,
                                              size_t size, ctf_dictionary_t *fp, const ctf_section_view_t *symsect,
                                              const ctf_section_view_t *strsect, int *errp);
// Maps the archive file open on FD (NAME for messages) privately; the image
// and its length, or null with the error.
unsigned char *ctf_arc_open_fd (int fd, const char *name, size_t *size, int *errp);
unsigned char *ctf_arc_open (const char *path, size_t *size, int *errp);
// The first member's image inside an archive section (or the section's own
// data) and the bytes it has.
const unsigned char *ctf_arc_first_dict_image_sized (const ctf_section_view_t *ctfsect, size_t *size);

// Copying types: the worker of ctf_add_type, with the dictionary whose table
// of types being copied it uses; the mapping of a source type to the
// destination (0 when none) and recording one (-1 with ENOMEM on failure).
ctf_id_t ctf_add_type_internal (ctf_dictionary_t *dst, ctf_dictionary_t *src, ctf_id_t src_type,
                                ctf_dictionary_t *proc_tracking_fp);
ctf_id_t ctf_find_type_mapping (ctf_dictionary_t *src, ctf_id_t src_type, ctf_dictionary_t *dst);
int ctf_record_type_mapping (ctf_dictionary_t *src, ctf_id_t src_type, ctf_dictionary_t *dst, ctf_id_t dst_type);
// What a dictionary holds of a link and of a deduplication, freed as it closes.
void ctf_dedup_release (ctf_dictionary_t *fp);
void ctf_link_release (ctf_dictionary_t *fp);
