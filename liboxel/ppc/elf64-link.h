// The 64-bit PowerPC link: its link table and entries, the records the
// relocation scan hangs off symbols and inputs (GOT and PLT slot requests,
// dynamic-relocation counts, TLS access marks), the stub records, and the
// passes that scan and relocate input sections.
#pragma once

#include "elflink/elf-link.h"
#include "ppc/link-common.h"
#include "ppc/ppc-elf.h"

struct htab_table;
struct ppc_stub_group;
struct ppc_link_hash_entry;
struct object_arena;

// ---------------------------------------------------------------------------
// Access marks: how a TLS symbol is reached through the GOT or the TOC; for
// a symbol without TLS_MASK_ANY, what its PLT entry is for.

inline constexpr unsigned TLS_MASK_ANY = 1;
inline constexpr unsigned TLS_MASK_GD = 2;
inline constexpr unsigned TLS_MASK_LD = 4;
inline constexpr unsigned TLS_MASK_TPREL = 8;
inline constexpr unsigned TLS_MASK_DTPREL = 16;
inline constexpr unsigned TLS_MASK_MARKED = 32;
inline constexpr unsigned TLS_MASK_GD_TO_IE = 64;
inline constexpr unsigned TLS_MASK_EXPLICIT = 256;      // in .toc, not in code; never stored
inline constexpr unsigned PLT_MASK_IFUNC = 2;
inline constexpr unsigned PLT_MASK_KEEP = 4;

// One PLT slot request.
struct ppc_plt_entry
{
  ppc_plt_entry *next;
  uint64_t addend;
  union
  {
    int64_t refcount;
    uint64_t offset;                    // all ones: no slot
  } slot;
};

// Relocations against one global symbol in one input section that may
// become dynamic relocations. Starts as elf_dyn_reloc_count does, so that
// generic walks of an entry's list read it.
struct ppc_dyn_reloc_count
{
  ppc_dyn_reloc_count *next;
  asection *section;
  oxel_size_type count;
  oxel_size_type pc_count;
  oxel_size_type relative_count;        // could become packed relative relocations
};

// The same for the local symbols of one section, kept on that section.
struct ppc_local_dyn_reloc_count
{
  ppc_local_dyn_reloc_count *next;
  asection *section;
  uint32_t count;
  uint32_t ifunc : 1;
  uint32_t relative_count : 31;
};

// ---------------------------------------------------------------------------
// Stubs.

enum ppc_stub_kind : uint8_t
{
  PPC_STUB_NONE = 0,
  PPC_STUB_LONG_BRANCH = 1,
  PPC_STUB_PLT_BRANCH = 2,
  PPC_STUB_PLT_CALL = 3,
  PPC_STUB_GLOBAL_ENTRY = 4,
  PPC_STUB_SAVE_RES = 5,
};

enum ppc_stub_variant : uint8_t
{
  PPC_STUB_TOC = 0,
  PPC_STUB_NOTOC = 1,
  PPC_STUB_P9NOTOC = 2,
};

struct ppc_stub_type
{
  uint8_t kind : 3;
  uint8_t variant : 2;
  uint8_t r2save : 1;
};

// One per stub, and a big shared link has hundreds of thousands: the small
// fields share one word.
struct ppc_stub_hash_entry
{
  oxel_hash_entry root;
  ppc_stub_type type;
  uint8_t symbol_type;
  uint8_t symbol_other;
  uint32_t serial;
  ppc_stub_group *stub_group;
  uint64_t offset_in_section;
  uint64_t dest_offset;
  asection *dest_section;
  ppc_link_hash_entry *symbol;          // null for a local target
  ppc_plt_entry *plt_entry;
};
#if UINTPTR_MAX == UINT64_MAX
static_assert (sizeof (ppc_stub_hash_entry) == 80);
#endif

struct ppc_branch_hash_entry
{
  oxel_hash_entry root;
  uint32_t offset;                      // in .branch_lt
  uint32_t iteration;
};

struct ppc_toc_save_entry
{
  asection *section;
  uint64_t offset;
};

struct ppc_section_info
{
  uint64_t toc_offset;
  union
  {
    ppc_stub_group *group;
    asection *list_next;
  } link;
};

// A place that becomes a packed relative relocation.
struct ppc_relr_place
{
  asection *section;
  oxel_vma offset;
};

// ---------------------------------------------------------------------------
// The link table and its entries.

struct ppc_link_hash_entry
{
  elf_link_hash_entry elf;
  union
  {
    ppc_link_hash_entry *next_dot_symbol;       // while inputs' symbols are added
    ppc_stub_hash_entry *last_stub_found;
    uintptr_t remembered_stub;                  // while inputs are relocated
  };
  ppc_link_hash_entry *paired_entry;            // code symbol <-> descriptor
  uint8_t code_entry : 1;
  uint8_t descriptor_entry : 1;
  uint8_t made_up : 1;
  uint8_t value_moved : 1;
  uint8_t save_res : 1;
  uint8_t local_entry_seen : 1;
  uint8_t removed_descriptor : 1;               // left out of the output's symbols
  uint8_t access_mask;
};

// The table's word of link-wide flags.
enum ppc64_link_flag : uint16_t
{
  PPC64_ELFV1_DESCRIPTORS = 1u << 0,
  PPC64_MULTI_TOC_ALLOWED = 1u << 1,
  PPC64_TOC_GROUPS_USED = 1u << 2,
  PPC64_TOC_REGROUPING = 1u << 3,
  PPC64_TOC_OPTIMIZE = 1u << 4,
  PPC64_TLS_OPTIMIZE = 1u << 5,
  PPC64_INLINE_PLT_ALL_DIRECT = 1u << 6,
  PPC64_STUBS_MOVED = 1u << 7,
  PPC64_STUB_FAILED = 1u << 8,
  PPC64_FUNC_DESC_ADJUST_PENDING = 1u << 9,
  PPC64_PLT_LOCALENTRY0_USED = 1u << 10,
  PPC64_PLT_FROM_NOTOC = 1u << 11,
  PPC64_POWER10_RELOCS = 1u << 12,
  // Whole-table walks before output have work only when these are set; the
  // relocation scan is the only maker of the requests they stand for.
  PPC64_GLOBAL_REQUESTS = 1u << 13,             // a global entry may hold requests or needs_plt
  PPC64_GLOBAL_PLT_LISTS = 1u << 14,            // a global entry may hold PLT requests
  PPC64_POINTER_EQUALITY_SEEN = 1u << 15,       // a global entry needs pointer equality
};

// What the names of the sized stubs hold: by section id, whether some name
// starts with that section's (a group's first section); the global
// targets named, in address order; whether some stub has a local target.
struct ppc_stub_index
{
  uint8_t *group_ids;
  uint64_t group_id_count;
  const ppc_link_hash_entry **targets;
  uint64_t target_count;
  bool local_targets;
};

struct ppc_settled_calls;

struct ppc_link_hash_table
{
  elf_link_global_table elf;
  oxel_hash_table stub_table;
  oxel_hash_table branch_table;
  htab_table *toc_save_table;
  ppc64_link_params *link_params;
  uint32_t section_info_count;
  ppc_section_info *section_info;
  ppc_stub_group *stub_groups;
  uint64_t toc_current;
  oxel *toc_file;
  asection *toc_first_section;
  ppc_link_hash_entry *dot_symbols;
  asection *glink;
  asection *global_entry;
  asection *sfpr;
  asection *local_plt;
  asection *rela_local_plt;
  asection *branch_lt;
  asection *rela_branch_lt;
  asection *glink_eh_frame;
  ppc_link_hash_entry *tls_get_addr;
  ppc_link_hash_entry *tls_get_addr_fd;
  ppc_link_hash_entry *tls_get_addr_desc;
  ppc_link_hash_entry *tls_get_addr_desc_fd;
  ppc_stub_group *tls_get_addr_group;
  uint64_t got_irel_size;
  uint64_t relr_capacity;
  uint64_t relr_used;
  ppc_relr_place *relr_list;
  uint64_t stub_counts[5];
  uint64_t stub_global_count;
  uint16_t flags;
  // Whether a global symbol entered the link defined in a section named
  // ".toc": only then does an edit of the .toc sections look for the
  // global symbols defined in them.
  bool toc_globals_entered;
  uint32_t stub_serial;
  uint32_t sizing_passes;
  // What the sized stubs are for, so that a call no stub can serve looks
  // up no name; null until the stubs are sized.
  ppc_stub_index *stub_index;
  // While the stubs are sized: the calls whose stub cannot change from one
  // sizing pass to the next (null outside the sizing).
  ppc_settled_calls *settled_calls;
  // The records of the global entries' dynamic relocation counts. Once the
  // sections are sized, relocating only asks of an entry whether it has
  // any and whether one is pc-relative: each list then becomes one of the
  // two summaries (without and with a pc-relative count) and the records
  // go back, long before the final link needs its memory.
  object_arena *dyn_reloc_records;
  ppc_dyn_reloc_count dyn_reloc_summaries[2];
  // The PLT requests on global entries that the relocation scan made on
  // its helper threads (the others are in their inputs' arenas).
  object_arena *scan_requests;
};

inline ppc_link_hash_entry *
ppc_entry (elf_link_hash_entry *entry)
{
  return reinterpret_cast<ppc_link_hash_entry *> (entry);
}

// The table of the link when it is a 64-bit PowerPC one, else null.
ppc_link_hash_table *ppc64_link_table_of (oxel_link_info *info);

oxel_link_symbol_table *ppc64_elf_link_table_new (oxel *output);
void ppc64_elf_link_table_free (oxel *output);
oxel_hash_entry *ppc64_elf_new_link_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
oxel_hash_entry *ppc_stub_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
oxel_hash_entry *ppc_branch_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
uint32_t ppc_toc_save_hash (const void *entry);
int ppc_toc_save_equal (const void *a, const void *b);

// The linker parameters of the link, or their defaults when the emulation
// handed none over.
const ppc64_link_params &ppc64_params_of (const ppc_link_hash_table *table);

// The local arrays of an input: GOT-list heads, PLT-list heads and access
// masks of its local symbols. Null until the scan makes them.
ppc_got_entry **ppc64_local_got_lists (oxel *file);
ppc_plt_entry **ppc64_local_plt_lists (oxel *file);
uint8_t *ppc64_local_access_masks (oxel *file);

// ---------------------------------------------------------------------------
// Relocation scan.

bool ppc64_elf_before_scan (oxel *file, oxel_link_info *info);
bool ppc64_elf_scan_relocs (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs);
bool ppc64_elf_scan_all_relocs (oxel_link_info *info);
ppc_plt_entry **ppc64_update_local_got (oxel *file, Elf_Internal_Shdr *symtab_header, unsigned long index,
                                        uint64_t addend, unsigned mask);
elf_link_hash_entry *ppc64_make_fake_descriptor (oxel_link_info *info, ppc_link_hash_entry *code);
bool ppc64_elf_as_needed_notice (oxel *file, oxel_link_info *info, int action);
// The st_other bits above the visibility follow the winning definition.
void ppc64_elf_merge_symbol_other (elf_link_hash_entry *entry, unsigned st_other, bool definition, bool dynamic);
// A new definition is no longer made up; one with a local entry is noted.
bool ppc64_elf_merge_definition (elf_link_hash_entry *entry, const Elf_Internal_Sym *symbol, asection **section,
                                 bool definition, bool dynamic, oxel *file);

// The symbol of relocation index INDEX of FILE: for a local one its ELF
// symbol (from *LOCALS, read on first need and handed back for the caller
// to free), for a global one its entry; its section and the address of
// its access mask. False only when local symbols cannot be read.
bool ppc64_reloc_symbol (ppc_link_hash_entry **entry, Elf_Internal_Sym **symbol, asection **section,
                         uint8_t **mask, Elf_Internal_Sym **locals, unsigned long index, oxel *file);
// Frees local symbols ppc64_reloc_symbol read for FILE.
void ppc64_free_locals (oxel *file, Elf_Internal_Sym *locals);
// Whether TYPE is one of the TOC16 relocations (TOC-relative 16-bit fields).
bool ppc64_is_toc16_type (unsigned type);
// The access mask of the .toc entry a relocation reaches: 0 on failure, 1
// normally, 2 for the first word of a GD pair, 3 of an LD pair.
int ppc64_access_mask_of_reloc (uint8_t **mask, unsigned long *toc_symbol, uint64_t *toc_addend,
                                Elf_Internal_Sym **locals, const Elf_Internal_Rela *rela, oxel *file);
// Whether ENTRY is an ELFv2 function whose local entry is its global entry.
bool ppc64_local_entry_is_global (const ppc_link_hash_entry *entry);

// ---------------------------------------------------------------------------
// Relocating a section.

// Once the inputs are relocated no call looks a stub up again: the stub
// table goes, its pages back to the system.
void ppc64_elf_release_stub_table (oxel_link_info *info);
int ppc64_elf_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                                oxel_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols,
                                asection **local_sections);
// Joins a pc-relative address load I1 and the access I2 that uses it into
// one prefixed pc-relative access; false when I2 has no such form.
bool ppc64_pcrel_opt_rewrite (uint64_t *i1, uint64_t *i2, int64_t *displacement);

// ---------------------------------------------------------------------------
// Linker stubs and the passes the 64-bit emulation drives: the stub file,
// the one-TOC layout the stub passes rely on, grouping and sizing of stubs,
// their code, and the emission of everything the linker makes itself.

// A run of input code sections close enough together that one stub
// section, placed before the first of them, serves every call in them.
struct ppc_stub_group
{
  asection *stub_section;               // null until a stub needs it
  asection *link_section;               // the first section of the group
  ppc_stub_group *next;
  int32_t carries_save_res;             // a copy of .sfpr ends the stub section
  uint32_t link_restore_mark;           // offset just past the last link-register restore
  uint32_t cfi_bytes;                   // call-frame instructions, without the FDE header
  uint32_t fde_offset;                  // of the group's FDE in the stubs' .eh_frame
};

// Stub grouping and sizing.
[[nodiscard]] bool ppc64_elf_form_stub_groups (oxel_link_info *info, oxel_size_type group_size, bool stubs_before);
[[nodiscard]] bool ppc_merge_stub (ppc_link_hash_table *table, ppc_stub_hash_entry *stub, ppc_stub_type type,
                                   unsigned r_type);
// "%08x.name+addend" for a global target, "%08x.section:index+addend" for
// a local one; a heap string, or null.
char *ppc64_make_stub_name (const asection *link_section, const asection *symbol_section,
                            const ppc_link_hash_entry *entry, const Elf_Internal_Rela *rel);
// The same name written to OUT when CAPACITY is enough: its length then;
// otherwise the capacity it needs (the terminating 0 included), and OUT
// is left alone.
size_t ppc64_format_stub_name (char *out, size_t capacity, const asection *link_section,
                               const asection *symbol_section, const ppc_link_hash_entry *entry,
                               const Elf_Internal_Rela *rel);
// The check on REL's addend that writing its stub name makes.
void ppc64_check_stub_addend (const Elf_Internal_Rela *rel);
// Whether a stub may exist for a call from the group that starts with
// LINK_SECTION to TARGET (null: a local symbol): false only when the sized
// stubs show that none does.
bool ppc64_stub_may_exist (const ppc_link_hash_table *table, const asection *link_section,
                           const ppc_link_hash_entry *target);
ppc_toc_save_entry *ppc64_toc_save_lookup (ppc_link_hash_table *table, bool insert, Elf_Internal_Sym **locals,
                                           const Elf_Internal_Rela *rel, oxel *file);
bool ppc64_relr_for_global (oxel_link_hash_entry *entry, void *info);
oxel_vma *ppc64_sorted_relr_addresses (ppc_link_hash_table *table);

// Stub sizes.
bool ppc_size_one_stub (oxel_hash_entry *entry, void *info);
unsigned ppc64_plt_call_stub_bytes (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_vma off,
                                    unsigned odd);
// The TOC difference a stub bridges; all ones when it cannot be found.
oxel_vma ppc64_stub_toc_delta (oxel_link_info *info, const ppc_stub_hash_entry *stub);

// Stub code.
bool ppc_build_one_stub (oxel_hash_entry *entry, void *info);
oxel_byte *ppc64_plt_call_stub_emit (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p,
                                     oxel_vma off, Elf_Internal_Rela *relocs);
oxel_byte *ppc64_tls_wrapper_head (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p);
oxel_byte *ppc64_tls_wrapper_tail (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p,
                                   oxel_byte *start);
void ppc64_print_stub (const char *label, const ppc_stub_hash_entry *stub, oxel_vma end);
// COUNT new slots of the relocations SECTION keeps for the output
// (--emit-relocs): the array is made on first use for the count the sizing
// gave the section; null (error set) when the slots would pass it.
Elf_Internal_Rela *ppc64_stub_relocs_alloc (asection *section, unsigned count);
// Turns the COUNT relocations of STUB ending at LAST into relocations
// against its target's symbol.
[[nodiscard]] bool ppc64_stub_relocs_by_symbol (oxel_link_info *info, const ppc_stub_hash_entry *stub,
                                                Elf_Internal_Rela *last, unsigned count);

oxel_byte *ppc64_put_cfa_advance (oxel *file, oxel_byte *p, uint64_t delta);

// Emission and the out-of-line register save and restore routines.
struct ppc64_sfpr_row
{
  const char *prefix;
  uint8_t first;
  uint8_t last;
  oxel_byte *(*entry) (oxel *file, oxel_byte *p, unsigned reg);
  oxel_byte *(*tail) (oxel *file, oxel_byte *p, unsigned reg);
};
// The twelve families of routines, in the order .sfpr holds them.
inline constexpr size_t ppc64_sfpr_row_count = 12;
extern const ppc64_sfpr_row ppc64_sfpr_table[ppc64_sfpr_row_count];
bool ppc64_global_entry_and_plt (oxel_link_hash_entry *entry, void *info);
[[nodiscard]] bool ppc64_define_save_restore_row (oxel_link_info *info, const ppc64_sfpr_row *row,
                                                  asection *stub_section);

// Carries an ELFv1 code symbol's references, PLT requests and dynamic
// index over to its descriptor symbol (a link-table walk step).
bool ppc64_move_to_descriptor (oxel_link_hash_entry *entry, void *info);

// ---------------------------------------------------------------------------
// Dynamic symbols, garbage-collection hooks, dynamic sizing and finishing.

// Whether the output uses ELFv1 function descriptors.
bool ppc64_output_is_elfv1 (const ppc_link_hash_table *table, const oxel *output);

// Call relocation types: the branches and the inline-PLT calls.
inline bool
ppc64_is_branch_type (unsigned type)
{
  return ppc64_traits (type).has (PPC64_RF_BRANCH);
}

// The relocation types of an inline PLT call sequence.
inline bool
ppc64_is_plt_sequence_type (unsigned type)
{
  return ppc64_traits (type).has (PPC64_RF_PLT_SEQUENCE);
}

// The data relocation types that may become (and so reserve) dynamic
// relocations.
inline bool
ppc64_is_dynamic_data_type (unsigned type)
{
  return ppc64_traits (type).has (PPC64_RF_DYNAMIC_DATA);
}

bool ppc64_elf_settle_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry);
bool ppc64_elf_settles_dynamic_symbol_alone (const oxel_link_info *info, const elf_link_hash_entry *entry);
void ppc64_move_plt_entries (ppc_link_hash_entry *from, ppc_link_hash_entry *to);
void ppc64_elf_hide_entry (oxel_link_info *info, elf_link_hash_entry *entry, bool force_local);
[[nodiscard]] bool ppc64_make_undef_dynamic (oxel_link_info *info, ppc_link_hash_entry *entry);
[[nodiscard]] bool ppc64_elf_collect_garbage (oxel *output, oxel_link_info *info);
bool ppc64_elf_gc_roots (oxel_link_info *info, elf_gc_mark_hook mark);
bool ppc64_elf_gc_mark_dynamic (elf_link_hash_entry *entry, void *info);
asection *ppc64_elf_gc_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                                     elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol);

bool ppc64_elf_size_sections_early (oxel *output, oxel_link_info *info);
bool ppc64_elf_late_size_sections (oxel *output, oxel_link_info *info);
bool allocate_dynrelocs (elf_link_hash_entry *entry, oxel_link_info *info);
void ppc64_assign_got_slot (ppc_link_hash_entry *entry, oxel_link_info *info, ppc_got_entry *request);
bool ppc64_size_entry_stub (elf_link_hash_entry *entry, oxel_link_info *info);

bool ppc64_elf_finish_dynamic_symbol (oxel *output, oxel_link_info *info, elf_link_hash_entry *entry,
                                      Elf_Internal_Sym *symbol);
bool ppc64_elf_finish_dynamic_symbol_apart (oxel *output, oxel_link_info *info, const elf_link_hash_entry *entry,
                                            Elf_Internal_Sym *symbol);
bool ppc64_elf_finish_dynamic_sections (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// .opd editing, TLS set-up and optimisation.

// The symbol lookup of a relocation gives back one dynamic-relocation
// reservation the scan made for it; false after "dynreloc miscount".
[[nodiscard]] bool ppc64_drop_dynreloc_count (const Elf_Internal_Rela *rel, asection *section, oxel_link_info *info,
                                              Elf_Internal_Sym **locals, ppc_link_hash_entry *entry,
                                              const Elf_Internal_Sym *symbol);
// Whether the scan reserved a dynamic relocation for REL of SECTION (its
// symbol looked up through LOCALS): 1 or 0, -1 on a read failure. Changes
// nothing.
int ppc64_dynreloc_reserved (const Elf_Internal_Rela *rel, asection *section, oxel_link_info *info,
                             Elf_Internal_Sym **locals);
bool ppc64_move_opd_symbol (oxel_link_hash_entry *entry, void *ignored);

// The back end's merge of symbol information when FROM becomes an alias of
// TO (or TO takes over FROM's references).
void ppc64_copy_symbol_info (oxel_link_info *info, elf_link_hash_entry *to, elf_link_hash_entry *from);
bool ppc64_branch_targets_tls_get_addr (oxel *file, const Elf_Internal_Rela *rel, ppc_link_hash_entry *const tga[4]);

// Editing the inputs' .toc sections, and several TOC groups.

// The type the .toc edit gives a TOC16_LO_DS whose ld loaded an address
// the .toc no longer holds; relocation turns the ld into an addi.
inline constexpr unsigned R_PPC64_LO_DS_TOCADDR = 200;

// Removes unused .toc slots and address constants code can compute,
// moving what points into each .toc; gives back GOT slot requests of GOT
// loads that become address computations. Sets the table's TOC-optimise
// flag first.
// Whether calls from SECTION may need TOC-adjusting stubs: -1 error, 0 no,
// 1 yes, 2 undecided (a section it calls is still being analysed).
int toc_adjusting_stub_needed (oxel_link_info *info, asection *section);
