// XCOFF, the object format of AIX: the on-disk records of both layouts
// (32-bit files with magic 0x1DF, 64-bit files with 0x1EF or 0x1F7), the
// host forms the generic COFF layer works on, the per-file data and the
// back-end record that each XCOFF vector points at. Every multi-byte field
// is big-endian. The readers of these records see every file a program
// opens, so each count, offset and index is checked before use.
#pragma once

#include "oxel-internal.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Numeric vocabulary.

namespace xcoff
{
constexpr unsigned U802WRMAGIC = 0x1d8;
constexpr unsigned U802ROMAGIC = 0x1dd;
constexpr unsigned U802TOCMAGIC = 0x1df;
constexpr unsigned U803XTOCMAGIC = 0x1ef;
constexpr unsigned U64_TOCMAGIC = 0x1f7;

constexpr unsigned F_RELFLG = 0x1;
constexpr unsigned F_EXEC = 0x2;
constexpr unsigned F_LNNO = 0x4;
constexpr unsigned F_LSYMS = 0x8;
constexpr unsigned F_AR32WR = 0x100;
constexpr unsigned F_AR32W = 0x200;
constexpr unsigned F_DYNLOAD = 0x1000;
constexpr unsigned F_SHROBJ = 0x2000;

constexpr unsigned STYP_NOLOAD = 0x2;
constexpr unsigned STYP_PAD = 0x8;
constexpr unsigned STYP_DWARF = 0x10;
constexpr unsigned STYP_TEXT = 0x20;
constexpr unsigned STYP_DATA = 0x40;
constexpr unsigned STYP_BSS = 0x80;
constexpr unsigned STYP_EXCEPT = 0x100;
constexpr unsigned STYP_INFO = 0x200;
constexpr unsigned STYP_TDATA = 0x400;
constexpr unsigned STYP_TBSS = 0x800;
constexpr unsigned STYP_LOADER = 0x1000;
constexpr unsigned STYP_DEBUG = 0x2000;
constexpr unsigned STYP_TYPCHK = 0x4000;
constexpr unsigned STYP_OVRFLO = 0x8000;

// The COFF flag of a shared-library section.
constexpr flagword SEC_COFF_SHARED_LIBRARY = 0x4000000;

constexpr int N_DEBUG = -2;
constexpr int N_ABS = -1;
constexpr int N_UNDEF = 0;

constexpr unsigned C_NULL = 0;
constexpr unsigned C_EXT = 2;
constexpr unsigned C_STAT = 3;
constexpr unsigned C_LABEL = 6;
constexpr unsigned C_STRTAG = 10;
constexpr unsigned C_UNTAG = 12;
constexpr unsigned C_ENTAG = 15;
constexpr unsigned C_BLOCK = 100;
constexpr unsigned C_FCN = 101;
constexpr unsigned C_FILE = 103;
constexpr unsigned C_HIDEXT = 107;
constexpr unsigned C_BINCL = 108;
constexpr unsigned C_EINCL = 109;
constexpr unsigned C_INFO = 110;
constexpr unsigned C_WEAKEXT = 111;
constexpr unsigned C_DWARF = 112;
constexpr unsigned C_NT_WEAK = 127;
constexpr unsigned C_BSTAT = 143;
constexpr unsigned C_EFCN = 255;

constexpr unsigned XTY_ER = 0;
constexpr unsigned XTY_SD = 1;
constexpr unsigned XTY_LD = 2;
constexpr unsigned XTY_CM = 3;

constexpr unsigned AUX_FILE = 252;
constexpr unsigned AUX_CSECT = 251;
constexpr unsigned AUX_FCN = 254;
constexpr unsigned AUX_SYM = 253;
constexpr unsigned AUX_SECT = 250;

constexpr unsigned SYMESZ = 18;
constexpr unsigned AUXESZ = 18;
constexpr unsigned FILNMLEN = 14;
}

// ---------------------------------------------------------------------------
// Host forms.

struct internal_filehdr
{
  unsigned f_magic;
  unsigned f_nscns;
  uint64_t f_timdat;
  uint64_t f_symptr;
  uint64_t f_nsyms;
  unsigned f_opthdr;
  unsigned f_flags;
};

struct internal_aouthdr
{
  unsigned magic;
  unsigned vstamp;
  uint64_t tsize;
  uint64_t dsize;
  uint64_t bsize;
  uint64_t entry;
  uint64_t text_start;
  uint64_t data_start;
  uint64_t o_toc;
  unsigned o_snentry;
  unsigned o_sntext;
  unsigned o_sndata;
  unsigned o_sntoc;
  unsigned o_snloader;
  unsigned o_snbss;
  unsigned o_algntext;
  unsigned o_algndata;
  char o_modtype[2];
  unsigned o_cputype;
  uint64_t o_maxstack;
  uint64_t o_maxdata;
  // Written only.
  unsigned o_sntdata;
  unsigned o_sntbss;
  unsigned o_flags;
};

struct internal_scnhdr
{
  char s_name[8];
  uint64_t s_paddr;
  uint64_t s_vaddr;
  uint64_t s_size;
  uint64_t s_scnptr;
  uint64_t s_relptr;
  uint64_t s_lnnoptr;
  uint64_t s_nreloc;
  uint64_t s_nlnno;
  uint32_t s_flags;
};

struct internal_reloc
{
  uint64_t r_vaddr;
  int32_t r_symndx;
  uint16_t r_type;
  uint8_t r_size;
};

struct internal_lineno
{
  uint64_t l_addr;              // symbol index when l_lnno is 0
  uint32_t l_lnno;
};

// The host forms of symbol and auxiliary entries (internal_syment,
// internal_auxent) and the line-number cache entries (oxel_line_entry) are
// in oxel.h, for the readers of debugging information outside the library.
static_assert (xcoff::FILNMLEN == OXEL_COFF_FILNMLEN);

// One slot of the cached symbol table: a symbol entry or one of its
// auxiliary entries. Index fields that the fix-ups resolve keep the slot's
// index (never a host address) with the bit saying they were checked.
struct combined_entry_type
{
  uint32_t offset;
  uint8_t flags;
  union
  {
    internal_syment syment;
    internal_auxent auxent;
  } u;
};

constexpr uint8_t COMBINED_IS_SYM = 0x01;
constexpr uint8_t COMBINED_TAG_IS_INDEX = 0x02;
constexpr uint8_t COMBINED_END_IS_INDEX = 0x04;
constexpr uint8_t COMBINED_SCNLEN_IS_INDEX = 0x08;
constexpr uint8_t COMBINED_VALUE_IS_INDEX = 0x10;
constexpr uint8_t COMBINED_VALUE_IS_LINE = 0x20;

using alent = oxel_line_entry;

struct coff_symbol_type
{
  asymbol symbol;
  combined_entry_type *native;
  alent *lineno;
  bool done_lineno;
};

// Per-section COFF data: the line-lookup cache and the saved DWARF bias.
struct coff_section_cache
{
  internal_reloc *relocs;
  bool saved_bias;
  int64_t bias;
  oxel_vma offset;
  uint32_t index;
  const char *function;
  int line_base;
  // The ".loader" contents of a shared object, read once.
  oxel_byte *loader_contents;
  // The group a section of a plain COFF file belongs to (its name); never
  // set for XCOFF.
  const char *group_name;
  // A csect section of a link: where it lies (see xcoff-link.h).
  struct xcoff_csect_data *csect;
};

struct xcoff_file_data
{
  // COFF part.
  coff_symbol_type *symbols;
  uint32_t *conversion_table;
  uint64_t conv_table_size;
  uint64_t sym_filepos;
  combined_entry_type *raw_syments;
  uint64_t raw_syment_count;
  // How a symbol's type code splits into its base type and the derivation
  // steps above it (pointer, function, array), set when a file is read.
  uint32_t base_type_mask;
  uint32_t base_type_shift;
  uint32_t derived_type_mask;
  uint32_t derived_type_shift;
  uint32_t symbol_count;
  unsigned symesz, auxesz, linesz;
  const char *strings;
  uint64_t strings_len;
  bool strings_loaded;
  const char *debug_section;
  uint64_t debug_section_size;
  bool debug_section_loaded;
  uint64_t timestamp;
  asection **section_by_index;
  uint32_t section_by_index_count;
  void *dwarf2_state;
  stab_line_info *stab_state;
  // XCOFF part.
  bool xcoff64;
  bool full_aouthdr;
  uint64_t toc;
  int sntoc;
  int snentry;
  int text_align_power;
  int data_align_power;
  char modtype[2];
  int cputype;
  uint64_t maxdata;
  uint64_t maxstack;
  // Writing: where the relocation entries start (the layout sets it), and
  // the state of the symbol writer while the object writer runs.
  uint64_t reloc_base;
  struct coff_write_state *write_state;
  // A link's hash entry of each raw symbol-table index, or null.
  oxel_link_hash_entry **sym_hashes;
  // The rest of what a link keeps per input (see xcoff-link.h).
  struct xcoff_link_file_data *link;
  // An output of the final link: its symbols (raw_syment_count of them, at
  // sym_filepos), relocations and line numbers are written already.
  bool linked;
};

inline xcoff_file_data *
xcoff_data (const oxel *file)
{
  return static_cast<xcoff_file_data *> (file->format_data);
}

// ---------------------------------------------------------------------------
// The back-end record: what differs between the 32- and 64-bit layouts and
// between the vectors. Constant data, reached through the vector's last slot.

struct xcoff_backend_data
{
  void (*swap_aux_in) (oxel *, const void *, int, int, int, int, internal_auxent *);
  void (*swap_sym_in) (oxel *, const void *, internal_syment *);
  void (*swap_lineno_in) (oxel *, const void *, internal_lineno *);
  unsigned filhsz;
  unsigned aoutsz;
  unsigned scnhsz;
  unsigned symesz;
  unsigned auxesz;
  unsigned relsz;
  unsigned linesz;
  unsigned filnmlen;
  unsigned debug_string_prefix_length;
  unsigned max_section_count;
  void (*swap_filehdr_in) (oxel *, const void *, internal_filehdr *);
  void (*swap_aouthdr_in) (oxel *, const void *, internal_aouthdr *);
  void (*swap_scnhdr_in) (oxel *, const void *, internal_scnhdr *);
  void (*swap_reloc_in) (oxel *, const void *, internal_reloc *);
  bool (*bad_format_hook) (oxel *, const internal_filehdr *);
  bool (*set_arch_mach_hook) (oxel *, const internal_filehdr *);
  const reloc_howto_type *howto_table;
  unsigned size_mask;           // of the relocation size byte
  unsigned magic;
  uint32_t architecture;
  uint64_t machine;
  bool is64;
  const struct xcoff_loader_layout *loader;
  // Writing: the swap-out routines (each returns the bytes of its record,
  // 0 when a section header refuses a count), the short auxiliary header
  // (28 / 0 bytes), whether every symbol name leaves the entry (64-bit),
  // and the run-time initialisation object (0 bytes: none).
  unsigned (*swap_aux_out) (oxel *, const internal_auxent *, int, int, int, int, void *);
  unsigned (*swap_sym_out) (oxel *, const internal_syment *, void *);
  unsigned (*swap_lineno_out) (oxel *, const internal_lineno *, void *);
  unsigned (*swap_reloc_out) (oxel *, const internal_reloc *, void *);
  unsigned (*swap_filehdr_out) (oxel *, const internal_filehdr *, void *);
  unsigned (*swap_aouthdr_out) (oxel *, const internal_aouthdr *, void *);
  unsigned (*swap_scnhdr_out) (oxel *, const internal_scnhdr *, void *);
  unsigned small_aoutsz;
  bool force_long_names;
  unsigned rtinit_size;
  bool (*make_rtinit) (oxel *, const char *, const char *, bool);
  // The final link: applies one input csect's relocations to its contents
  // (output, link, input, csect, contents, relocations, the input's raw
  // symbols, its csect of each raw slot).
  bool (*relocate_section) (oxel *, oxel_link_info *, oxel *, asection *, oxel_byte *, internal_reloc *,
                            const combined_entry_type *, asection **);
};

inline const xcoff_backend_data *
xcoff_backend (const oxel *file)
{
  return static_cast<const xcoff_backend_data *> (file->vector->format_private);
}

extern const xcoff_backend_data xcoff_rs6000_backend;
extern const xcoff_backend_data xcoff_powermac_backend;
extern const xcoff_backend_data xcoff64_backend;
extern const xcoff_backend_data xcoff64_aix_backend;

// ---------------------------------------------------------------------------
// Operations shared by the XCOFF files.

// Record swaps (records.cc).
template <bool W64> void xcoff_swap_filehdr_in (oxel *, const void *, internal_filehdr *);
template <bool W64> void xcoff_swap_aouthdr_in (oxel *, const void *, internal_aouthdr *);
template <bool W64> void xcoff_swap_scnhdr_in (oxel *, const void *, internal_scnhdr *);
template <bool W64> void xcoff_swap_sym_in (oxel *, const void *, internal_syment *);
template <bool W64> void xcoff_swap_aux_in (oxel *, const void *, int, int, int, int, internal_auxent *);
template <bool W64> void xcoff_swap_lineno_in (oxel *, const void *, internal_lineno *);
template <bool W64> void xcoff_swap_reloc_in (oxel *, const void *, internal_reloc *);
bool xcoff_bad_format_hook (oxel *, const internal_filehdr *);
bool xcoff64_bad_format_hook (oxel *, const internal_filehdr *);
template <bool W64> bool xcoff_set_arch_mach_hook (oxel *, const internal_filehdr *);

// Reading (read.cc).
oxel_cleanup coff_object_recognize (oxel *file);
asection *coff_section_of_index (oxel *file, int index);
// The string table of FILE, read once (null when it has none or it is
// unreadable); its length is in the file data.
const char *coff_load_string_table (oxel *file);
bool xcoff_slurp_symbol_table (oxel *file);
long xcoff_canonicalize_reloc (oxel *file, asection *section, arelent **relocs, asymbol **symbols);
long coff_reloc_bound (oxel *file, asection *section);
bool coff_drop_caches (oxel *file);
bool xcoff_release_on_close (oxel *file);
// The fixed empty name of symbols whose name offset lies outside its table.
extern const char coff_error_name[];

// Relocation descriptions (relocs.cc).
const reloc_howto_type *xcoff_reloc_type_lookup (oxel *file, oxel_reloc_code_real_type code);
const reloc_howto_type *xcoff64_reloc_type_lookup (oxel *file, oxel_reloc_code_real_type code);
const reloc_howto_type *xcoff_reloc_name_lookup (oxel *file, const char *name);
const reloc_howto_type *xcoff64_reloc_name_lookup (oxel *file, const char *name);

// Symbol queries (symbols.cc).
long coff_symtab_bound (oxel *file);
long coff_read_symtab (oxel *file, asymbol **symbols);
asymbol *coff_new_symbol (oxel *file);
asymbol *coff_new_debug_symbol (oxel *file);
void coff_print_one_symbol (oxel *file, void *stream, asymbol *symbol, int mode);
void coff_symbol_summary (oxel *file, asymbol *symbol, oxel_symbol_info *info);
oxel_line_entry *coff_symbol_line_numbers (oxel *file, asymbol *symbol);
bool coff_source_position (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                           const char **file_name, const char **function_name, unsigned int *line,
                           unsigned int *discriminator);
// The lookup of coff_source_position with NAMES as the DWARF section names;
// true when it found anything.
bool coff_source_position_with_sections (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                         const char **file_name, const char **function_name, unsigned int *line,
                                         const oxel_dwarf_section_name *names);
bool coff_inline_caller (oxel *file, const char **file_name, const char **function_name, unsigned int *line);
bool xcoff_is_local_label_name (oxel *file, const char *name);

// AIX archives (archive-read.cc, archive-write.cc).
oxel_cleanup xcoff_archive_recognize (oxel *archive);
oxel_cleanup xcoff64_archive_recognize (oxel *archive);
bool xcoff_read_archive_index (oxel *archive);
bool xcoff64_read_archive_index (oxel *archive);
oxel_archive_member_info *xcoff_read_member_header (oxel *archive);
oxel *xcoff_open_next_member (oxel *archive, oxel *previous);
oxel *xcoff64_open_next_member (oxel *archive, oxel *previous);
int xcoff_stat_member (oxel *member, struct stat *record);
bool xcoff_write_archive (oxel *archive);
bool xcoff_write_archive_index (oxel *archive, oxel_size_type ignored, oxel_archive_map_entry *entries,
                                oxel_size_type count, oxel_size_type name_total);

// ---------------------------------------------------------------------------
// The loader section (loader.cc): what the system loader reads of an
// executable or shared object, in host form.

struct internal_loader_header
{
  uint64_t l_version;
  uint64_t l_nsyms;
  uint64_t l_nreloc;
  uint64_t l_istlen;
  uint64_t l_nimpid;
  uint64_t l_impoff;
  uint64_t l_stlen;
  uint64_t l_stoff;
  uint64_t l_symoff;            // 0 in the 32-bit form, whose tables follow the header
  uint64_t l_rldoff;
};

struct internal_loader_symbol
{
  // Eight inline name bytes, or a zero word and the string-table offset.
  union
  {
    char l_name[8];
    struct
    {
      uint64_t l_zeroes;
      uint64_t l_offset;
    } l_strtab;
  } l_n;
  uint64_t l_value;
  int16_t l_scnum;
  uint8_t l_smtype;
  uint8_t l_smclas;
  uint64_t l_ifile;
  uint64_t l_parm;
};

struct internal_loader_reloc
{
  uint64_t l_vaddr;
  uint32_t l_symndx;
  uint16_t l_rtype;             // size and sign bits in the high byte
  int16_t l_rsecnm;
};

namespace xcoff
{
constexpr unsigned L_WEAK = 0x08;
constexpr unsigned L_EXPORT = 0x10;
constexpr unsigned L_ENTRY = 0x20;
constexpr unsigned L_IMPORT = 0x40;
constexpr unsigned XMC_XO = 7;
// A loader string-table entry's two-byte length field counts the NUL too:
// names of this length or longer do not fit.
constexpr uint64_t loader_name_limit = 65535;
}

// What a link keeps while it builds its loader section.
struct xcoff_loader_state
{
  bool failed;
  oxel *output;
  oxel_link_info *info;
  int auto_export_flags;
  uint64_t ldsym_count;
  uint64_t ldrel_count;
  uint64_t string_size;
  oxel_byte *strings;
  uint64_t string_capacity;
  const char *library_path;
};

// The loader-section entries of the back-end record, one per layout.
struct xcoff_loader_layout
{
  unsigned header_size;
  unsigned symbol_size;
  unsigned reloc_size;
  unsigned version;
  unsigned descriptor_size;
  unsigned small_aouthdr_size;
  unsigned rtinit_size;
  const char *dynamic_reloc_name;
  void (*header_in) (oxel *, const void *, internal_loader_header *);
  void (*header_out) (oxel *, const internal_loader_header *, void *);
  void (*symbol_in) (oxel *, const void *, internal_loader_symbol *);
  void (*symbol_out) (oxel *, const internal_loader_symbol *, void *);
  void (*reloc_in) (oxel *, const void *, internal_loader_reloc *);
  void (*reloc_out) (oxel *, const internal_loader_reloc *, void *);
  bool (*place_symbol_name) (oxel_link_info *, oxel_strtab_hash *, internal_syment *, const char *);
  bool (*place_loader_symbol_name) (oxel *, xcoff_loader_state *, internal_loader_symbol *, const char *);
  bool (*line_count_overflows) (oxel *, uint64_t);
  bool (*reloc_count_overflows) (oxel *, uint64_t);
  uint64_t (*symtab_position) (oxel *, const internal_loader_header *);
  uint64_t (*reltab_position) (oxel *, const internal_loader_header *);
};

extern const xcoff_loader_layout xcoff_loader_layout32;
extern const xcoff_loader_layout xcoff_loader_layout64;

asection *xcoff_csect_section_for_class (oxel *file, const internal_auxent *aux, const char *symbol_name);
// Calls VISIT with each exported loader symbol of a shared object and its
// name; false with the error set when the loader tables are unreadable or
// VISIT fails.
bool xcoff_walk_loader_symbols (oxel *file, bool (*visit) (void *, const internal_loader_symbol &, const char *),
                                void *data);
long xcoff_dynsym_bound (oxel *file);
long xcoff_read_dynsym (oxel *file, asymbol **symbols);
long xcoff_dynreloc_bound (oxel *file);
long xcoff_read_dynrelocs (oxel *file, arelent **relocs, asymbol **symbols);
// Record swaps out (records-write.cc).
template <bool W64> unsigned xcoff_swap_filehdr_out (oxel *, const internal_filehdr *, void *);
template <bool W64> unsigned xcoff_swap_aouthdr_out (oxel *, const internal_aouthdr *, void *);
template <bool W64> unsigned xcoff_swap_scnhdr_out (oxel *, const internal_scnhdr *, void *);
template <bool W64> unsigned xcoff_swap_sym_out (oxel *, const internal_syment *, void *);
template <bool W64> unsigned xcoff_swap_aux_out (oxel *, const internal_auxent *, int, int, int, int, void *);
template <bool W64> unsigned xcoff_swap_lineno_out (oxel *, const internal_lineno *, void *);
template <bool W64> unsigned xcoff_swap_reloc_out (oxel *, const internal_reloc *, void *);

// Writing an object (write.cc).
bool xcoff_mkobject (oxel *file);
bool xcoff_new_section_hook (oxel *file, asection *section);
bool xcoff_set_arch_mach (oxel *file, uint32_t architecture, uint64_t machine);
bool coff_compute_section_file_positions (oxel *file);
bool xcoff_set_section_contents (oxel *file, asection *section, const void *data, file_ptr offset,
                                 oxel_size_type count);
int xcoff_sizeof_headers (oxel *file, oxel_link_info *info);
int xcoff64_sizeof_headers (oxel *file, oxel_link_info *info);
bool coff_write_object_contents (oxel *file);
bool xcoff_copy_private_file_data (oxel *input, oxel *output);
// The section type written for SECTION.
uint32_t xcoff_sec_to_styp_flags (const char *name, flagword flags);

// Symbols, line numbers and strings of a file being written
// (symbols-write.cc).
uint64_t coff_count_line_entries (oxel *file);
[[nodiscard]] bool coff_order_output_symbols (oxel *file, uint32_t *first_undefined);
void coff_resolve_symbol_links (oxel *file);
[[nodiscard]] bool coff_write_symbol_table (oxel *file);
[[nodiscard]] bool coff_write_line_numbers (oxel *file);
bool coff_assign_storage_class (oxel *file, asymbol *symbol, unsigned storage_class);
// The entry index a symbol of the output table was written at, or -1.
int64_t coff_written_index (oxel *file, const asymbol *symbol);
// Whether SYMBOL is an XCOFF symbol with a raw slot.
coff_symbol_type *coff_native_symbol (asymbol *symbol);

// The run-time initialisation object and the core-file slots of the AIX 5
// vector (rtinit.cc).
bool xcoff_make_rtinit_object (oxel *file, const char *init, const char *fini, bool rtld);
bool xcoff64_make_rtinit_object (oxel *file, const char *init, const char *fini, bool rtld);
oxel_cleanup xcoff64_aix5_core_recognize (oxel *file);
const char *xcoff64_aix5_core_command (oxel *file);
int xcoff64_aix5_core_signal (oxel *file);
bool xcoff64_aix5_core_matches_program (oxel *core, oxel *executable);

// The link-table entry of a COFF link: the generic entry with the storage
// class and auxiliary entry of the symbol that made it (a weak external
// names its alternative through the auxiliary entry's tag index).
struct coff_link_hash_entry
{
  oxel_link_hash_entry root;
  uint8_t symbol_class;
  uint8_t numaux;
  oxel *aux_file;
  internal_auxent *aux;
};

// Link-time operations of the generic COFF layer, in no vector
// (link-ops.cc).
int coff_headers_size (oxel *file, oxel_link_info *info);
bool coff_keep_first_linked (oxel *file, asection *section, oxel_link_info *info);
const char *coff_section_group_name (oxel *file, asection *section);
bool coff_collect_garbage (oxel *file, oxel_link_info *info);
bool coff_gc_mark_section (oxel_link_info *info, asection *section);
bool coff_gc_hide_swept_symbol (oxel_link_hash_entry *entry, void *data);
