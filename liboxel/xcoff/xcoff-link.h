// The XCOFF link table: one entry per global symbol with the XCOFF
// bookkeeping the loader section, the linker-made sections (global linkage
// code in ".gl", TOC entries in ".tc", function descriptors in ".ds") and
// garbage collection need, and the records hanging off the table: import
// files, archive records, set sizes and the far-branch stub table. An
// XCOFF input's sections are split into csects, one section per csect
// definition, so that each csect can be kept or dropped on its own.
#pragma once

#include "xcoff.h"

#include "htab.h"

#include <array>

namespace xcoff
{
// Whether a link entry holds a definition, strong or weak; whether it is
// still undefined, strong or weak.
inline bool
is_defined (const oxel_link_hash_entry *e)
{
  return e->kind == LINK_SYM_DEFINED || e->kind == LINK_SYM_WEAK_DEFINED;
}

inline bool
is_undefined (const oxel_link_hash_entry *e)
{
  return e->kind == LINK_SYM_UNDEFINED || e->kind == LINK_SYM_WEAK_UNDEFINED;
}

// Where an input section's first byte lands in the output: its output
// section's address plus its offset there (the offset alone before it has
// an output section).
inline oxel_vma
output_address (const asection *s)
{
  return (s->output_section != nullptr ? s->output_section->vma : 0) + s->offset_in_output;
}

// Storage-mapping classes.
constexpr unsigned XMC_PR = 0;
constexpr unsigned XMC_RO = 1;
constexpr unsigned XMC_TC = 3;
constexpr unsigned XMC_UA = 4;
constexpr unsigned XMC_RW = 5;
constexpr unsigned XMC_GL = 6;
constexpr unsigned XMC_BS = 9;
constexpr unsigned XMC_DS = 10;
constexpr unsigned XMC_TC0 = 15;
constexpr unsigned XMC_TD = 16;
constexpr unsigned XMC_TL = 20;
constexpr unsigned XMC_UL = 21;

// Relocation types the linker looks at.
constexpr unsigned R_POS = 0;
constexpr unsigned R_NEG = 1;
constexpr unsigned R_TOC = 3;
constexpr unsigned R_TRL = 4;
constexpr unsigned R_GL = 5;
constexpr unsigned R_TCL = 6;
constexpr unsigned R_BR = 10;
constexpr unsigned R_RL = 12;
constexpr unsigned R_RLA = 13;
constexpr unsigned R_TRLA = 19;
constexpr unsigned R_RBR_26 = 26;
constexpr unsigned R_TLS = 32;
constexpr unsigned R_TLSM = 36;
constexpr unsigned R_TLSML = 37;

// Entry flags.
constexpr uint64_t XSYM_REFERENCED = 0x1;
constexpr uint64_t XSYM_DEFINED = 0x2;
constexpr uint64_t XSYM_SHARED_DEF = 0x4;
constexpr uint64_t XSYM_LOADER_RELOC = 0x8;
constexpr uint64_t XSYM_ENTRY = 0x10;
constexpr uint64_t XSYM_CALLED = 0x20;
constexpr uint64_t XSYM_OWN_TOC = 0x40;
constexpr uint64_t XSYM_IMPORTED = 0x80;
constexpr uint64_t XSYM_EXPORTED = 0x100;
constexpr uint64_t XSYM_LOADER_SYM_BUILT = 0x200;
constexpr uint64_t XSYM_KEPT = 0x400;
constexpr uint64_t XSYM_HAS_SET_SIZE = 0x800;
constexpr uint64_t XSYM_DESCRIPTOR = 0x1000;
constexpr uint64_t XSYM_MULTIPLY_DEFINED = 0x2000;
constexpr uint64_t XSYM_RTINIT = 0x4000;
constexpr uint64_t XSYM_SYSCALL32 = 0x8000;
constexpr uint64_t XSYM_SYSCALL64 = 0x10000;
constexpr uint64_t XSYM_WAS_UNDEFINED = 0x20000;
constexpr uint64_t XSYM_OUTPUT_CLAIMED = 0x40000;

// Symbol visibility bits of the symbol type.
constexpr unsigned SYM_V_INTERNAL = 0x1000;
constexpr unsigned SYM_V_HIDDEN = 0x2000;
constexpr unsigned SYM_V_MASK = 0x7000;

// Automatic export.
constexpr int XEXPORT_MOST = 1;
constexpr int XEXPORT_ALL = 2;

// Far-branch stub kinds.
constexpr int XSTUB_NONE = 0;
constexpr int XSTUB_FAR_LOCAL = 1;
constexpr int XSTUB_FAR_SHARED = 2;
}

struct xcoff_link_hash_entry
{
  oxel_link_hash_entry root;
  int64_t output_index;
  asection *toc_section;
  union
  {
    uint64_t toc_offset;
    int64_t toc_index;
  } u;
  xcoff_link_hash_entry *descriptor;
  internal_loader_symbol *ldsym;
  int64_t ldindx;
  uint64_t flags;
  uint16_t visibility;
  uint8_t smclas;
};

struct xcoff_stub_entry
{
  oxel_hash_entry root;
  int stub_type;
  xcoff_link_hash_entry *hcsect;
  uint64_t stub_offset;
  asection *target_section;
  xcoff_link_hash_entry *hcode;
};

struct xcoff_import_file_record
{
  xcoff_import_file_record *next;
  const char *path;
  const char *file;
  const char *member;
};

struct xcoff_archive_record
{
  oxel *archive;
  const char *imppath;
  const char *impfile;
  uint8_t shared;               // bit 0 holds a shared object, bit 1 computed
};

struct xcoff_set_size_record
{
  xcoff_set_size_record *next;
  xcoff_link_hash_entry *entry;
  uint64_t size;
};

// What the emulation gives for stubs: the file whose sections hold them,
// the maker of a stub section placed after an input section, and the
// request to lay the sections out again.
struct xcoff_stub_params
{
  oxel *stub_file;
  asection *(*add_stub_section) (const char *name, asection *after);
  void (*layout_sections_again) ();
};

struct xcoff_link_symbol_table
{
  oxel_link_symbol_table root;
  oxel_hash_table stub_table;
  xcoff_stub_params *params;
  oxel_strtab_hash *debug_strtab;
  asection *debug_section;
  asection *loader_section;
  xcoff_loader_state ldinfo;
  internal_loader_header ldhdr;
  asection *linkage_section;
  asection *toc_section;
  asection *descriptor_section;
  xcoff_import_file_record *imports;
  uint64_t file_align;
  bool textro;
  bool rtld;
  bool gc;
  // A static link: shared objects are read as objects, nothing is imported.
  bool static_link;
  xcoff_set_size_record *size_list;
  htab_table *archive_records;
  asection *special_sections[6];
  // Sections marked kept whose symbols and relocations are still to be
  // followed (heap), so that keeping never recurses per section.
  asection **keep_pending;
  size_t keep_pending_count;
  size_t keep_pending_capacity;
  bool keep_running;
  // The loader section and the output ".debug" have been built: only then
  // can the final link write this table's output.
  bool dynamic_built;
};

// Per csect section: where it came from, the symbols that lie in it and
// the position of its first relocation.
struct xcoff_csect_data
{
  asection *enclosing;
  uint64_t lineno_count;
  int64_t first_symndx;
  int64_t last_symndx;
  uint64_t rel_filepos;
};

// Per input file, one slot per raw symbol-table entry.
struct xcoff_link_file_data
{
  xcoff_link_hash_entry **sym_hashes;
  asection **csects;
  uint32_t *lineno_counts;
  uint64_t symbol_count;
  int64_t import_file_id;
  uint64_t toc_value;
  // Per raw slot, set by the loader build: -2 the symbol is stripped, -1
  // kept with its own name, n kept with its name at offset n of the
  // output's ".debug".
  int64_t *debug_index;
};

inline xcoff_link_symbol_table *
xcoff_link_table (oxel_link_info *info)
{
  return reinterpret_cast<xcoff_link_symbol_table *> (info->link_table);
}

// The table (link-table.cc).
oxel_link_symbol_table *xcoff_link_table_create (oxel *output);
void xcoff_link_table_free (oxel *output);
oxel_hash_entry *xcoff_link_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
oxel_hash_entry *xcoff_stub_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
bool xcoff_link_set_params (oxel_link_info *info, xcoff_stub_params *params);
[[nodiscard]] bool xcoff_split_import_name (oxel *file, const char *name, const char **path, const char **base);
xcoff_archive_record *xcoff_archive_record_get (oxel_link_info *info, oxel *archive);
bool xcoff_link_archive_import_path (oxel_link_info *info, oxel *archive, const char *import_path);
bool xcoff_archive_has_shared_member (oxel_link_info *info, oxel *archive);
xcoff_link_file_data *xcoff_link_data (oxel *file);

// Whether the link makes an XCOFF output through this table.
inline bool
xcoff_link_output (oxel_link_info *info)
{
  return info->output_file != nullptr && info->output_file->vector->flavour == OXEL_FLAVOUR_XCOFF
         && info->link_table != nullptr && info->link_table->release == xcoff_link_table_free;
}

// Symbol input (link-input.cc).
bool xcoff_link_enter_symbols (oxel *file, oxel_link_info *info);
bool xcoff_link_want_member (oxel *member, oxel_link_info *info, oxel_link_hash_entry *entry, const char *name,
                             bool *needed);
bool xcoff_link_object_symbols (oxel *file, oxel_link_info *info);
bool xcoff_link_define_common (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry);
uint64_t xcoff_first_reloc_at (const internal_reloc *relocs, uint64_t count, uint64_t address);
// The relocations of SECTION in host form (a csect's slice of its
// enclosing section's), or null with the error set.
internal_reloc *xcoff_csect_relocs (oxel *file, asection *section, bool cache, internal_reloc *copy);

// Import, export and garbage collection (link-export.cc).
bool xcoff_link_import_symbol (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry, oxel_vma value,
                               const char *path, const char *file, const char *member, unsigned syscall_flags);
bool xcoff_link_export_symbol (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry);
bool xcoff_link_count_loader_reloc (oxel *output, oxel_link_info *info, const char *name);
bool xcoff_link_note_assignment (oxel *output, oxel_link_info *info, const char *name);
bool xcoff_link_note_set_size (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry, uint64_t size);
bool xcoff_keep_symbol (oxel_link_info *info, xcoff_link_hash_entry *entry);
bool xcoff_keep_section (oxel_link_info *info, asection *section);
// Garbage collection from the entry symbol and the automatic exports, or
// (GC false) keeping everything so that loader relocations are counted.
bool xcoff_link_collect (oxel_link_info *info, const char *entry_name, int auto_export, bool gc);
// Whether H is exported automatically under the auto-export FLAGS.
bool xcoff_auto_exports (oxel_link_info *info, xcoff_link_hash_entry *h, int flags);
// Far-branch stubs (stubs.cc).
int xcoff_link_stub_kind (asection *section, const internal_reloc *rel, oxel_vma destination,
                          xcoff_link_hash_entry *entry);
xcoff_link_hash_entry *xcoff_stub_csect_in_reach (asection *section, oxel_link_info *info, bool create);
// A heap string, or null.
char *xcoff_stub_symbol_name (const xcoff_link_hash_entry *target, const xcoff_link_hash_entry *csect);
xcoff_stub_entry *xcoff_link_find_stub (asection *section, xcoff_link_hash_entry *target, oxel_link_info *info);
bool xcoff_link_size_stubs (oxel_link_info *info);
bool xcoff_link_build_stubs (oxel_link_info *info);
// Stores the displacement from TOC_ANCHOR to the stub target's TOC entry
// in the stub's first instruction; fails when the load cannot reach it.
bool xcoff_stub_patch_toc_offset (oxel_link_info *info, xcoff_stub_entry *stub, oxel_vma toc_anchor);

// The loader section (link-loader.cc).
struct xcoff_final_link_info;
bool xcoff_link_size_dynamic (oxel *output, oxel_link_info *info, const char *libpath, const char *entry,
                              uint64_t file_align, uint64_t maxstack, uint64_t maxdata, bool gc, int modtype,
                              bool textro, int auto_export, asection **special_sections, bool rtld);
bool xcoff_link_build_dynamic (oxel *output, oxel_link_info *info);
bool xcoff_create_ldrel (oxel *output, xcoff_final_link_info *flinfo, asection *output_section, oxel *reference,
                         const internal_reloc *rel, asection *section, xcoff_link_hash_entry *h);
bool xcoff_final_definition_p (oxel *input, xcoff_link_hash_entry *h, asection *csect);
// Turns the fresh file record FILE into a memory file holding the
// run-time initialisation object, ready to be read as an input.
bool xcoff_link_make_rtinit_file (oxel *file, const char *init, const char *fini, bool rtld);

// What each relocation type computes (relocs-link.cc): input file, input
// section, output file, relocation, symbol, the caller's copy of the
// type's description, the symbol's value, the addend, where the result
// goes, the section's contents and the link; false when the relocation
// fails.
typedef bool (*xcoff_reloc_calculator) (oxel *, asection *, oxel *, internal_reloc *, internal_syment *,
                                        reloc_howto_type *, oxel_vma, oxel_vma, oxel_vma *, oxel_byte *,
                                        oxel_link_info *);
// Indexed by relocation type.
extern const std::array<xcoff_reloc_calculator, 50> xcoff_calc_table;
extern const std::array<xcoff_reloc_calculator, 50> xcoff64_calc_table;

// Whether a relocation of TYPE against H in SECTION goes to the loader.
bool xcoff_need_ldrel_p (oxel_link_info *info, unsigned type, xcoff_link_hash_entry *h, asection *section);

// Global linkage code: one copy in ".gl" per called function that only the
// loader resolves. It loads the function's descriptor address from the TOC
// (the final link patches the offset into the first word), saves the
// caller's TOC pointer, loads the code address and the callee's TOC and
// branches through CTR; a short traceback table follows.
inline constexpr uint32_t xcoff_glink_code32[] = {
  0x81820000, // lwz r12,0(r2)
  0x90410014, // stw r2,20(r1)
  0x800c0000, // lwz r0,0(r12)
  0x804c0004, // lwz r2,4(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
  0x00000000, // traceback table
  0x000c8000,
  0x00000000,
};
inline constexpr uint32_t xcoff_glink_code64[] = {
  0xe9820000, // ld r12,0(r2)
  0xf8410028, // std r2,40(r1)
  0xe80c0000, // ld r0,0(r12)
  0xe84c0008, // ld r2,8(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
  0x00000000, // traceback table
  0x000ca000,
  0x00000000,
  0x00000018,
};
