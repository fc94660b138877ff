// The 32-bit PowerPC link: its link table and entries, the linker
// parameters the emulations hand over, the records the relocation scan
// hangs off symbols, inputs and sections (PLT slot requests, small-data
// pointers, dynamic-relocation counts, TLS access marks), the link columns
// of the relocation types, and the passes of the link.
//
// Calls from PIC code reach the PLT through r30, which the caller points
// at its own ".got2" plus 0x8000 (the addend of its PLTREL24 calls), or at
// _GLOBAL_OFFSET_TABLE_ when it uses the GOT directly; the call stubs
// in ".glink" of the secure PLT load the PLT word from there, so one
// symbol may need one stub per (".got2", addend) pair while it has only
// one PLT word. The older BSS PLT is code the dynamic linker writes.
#pragma once

#include "elflink/elf-link.h"
#include "ppc/link-common.h"
#include "ppc/ppc-elf.h"

// ---------------------------------------------------------------------------
// What the link passes do with a relocation type. The kind says what the
// value refers to and so which handler takes it; the flags refine it.

enum ppc32_reloc_kind : uint8_t
{
  PPC32_RK_UNKNOWN,          // no row, or applied only by passes not yet present: refused
  PPC32_RK_MARKER,           // no field: NONE, TLS, TLSGD, TLSLD
  PPC32_RK_VTABLE_PARENT,    // garbage-collection notes
  PPC32_RK_VTABLE_SLOT,
  PPC32_RK_BRANCH,           // REL24, the REL14 family
  PPC32_RK_VLE_BRANCH,       // VLE_REL8, VLE_REL15, VLE_REL24
  PPC32_RK_ABS_BRANCH,       // ADDR24, the ADDR14 family
  PPC32_RK_LOCAL24PC,        // a call that must stay within the output
  PPC32_RK_PLTREL24,         // a call through the PLT
  PPC32_RK_GOT,              // a GOT entry's offset from the GOT pointer
  PPC32_RK_PLT,              // PLT16_LO/HI/HA: a PLT word's address
  PPC32_RK_PLT_WORD,         // PLT32, PLTREL32: scanned as PLT uses, never applied
  PPC32_RK_PLT_SEQ,          // PLTSEQ: an instruction of an inline PLT call
  PPC32_RK_PLT_CALL,         // PLTCALL: the call of an inline PLT sequence
  PPC32_RK_ADDRESS,          // ADDR32, ADDR16*, UADDR*
  PPC32_RK_REL32,
  PPC32_RK_REL16,            // REL16, _LO, _HI, _HA
  PPC32_RK_REL16DX_HA,
  PPC32_RK_16DX_HA,
  PPC32_RK_TPREL,            // offsets from the thread pointer
  PPC32_RK_DTPREL,           // offsets in the module's TLS block
  PPC32_RK_DTPMOD,
  PPC32_RK_SDAREL16,
  PPC32_RK_SECTOFF,
  PPC32_RK_NADDR,            // EMB_NADDR*: A - S
  PPC32_RK_SDAI16,           // EMB_SDAI16: a small-data pointer off _SDA_BASE_
  PPC32_RK_SDA2I16,          // EMB_SDA2I16: the same off _SDA2_BASE_
  PPC32_RK_SDA2REL,
  PPC32_RK_SDA21,            // EMB_SDA21, EMB_RELSDA and the VLE small-data types
  PPC32_RK_VLE_SPLIT,        // VLE split-field types and VLE_ADDR20
  PPC32_RK_TOC16,
  PPC32_RK_DYNAMIC_ONLY,     // COPY, GLOB_DAT, JMP_SLOT, RELATIVE, IRELATIVE
  PPC32_RK_TRAMPOLINE,       // the relaxation's own types: a trampoline's code
};

enum ppc32_reloc_flag : uint16_t
{
  PPC32_RF_BRANCH = 1u << 0,            // a branch: a local ifunc in a PIC link needs a PLT slot
  PPC32_RF_PLT_ADDEND = 1u << 1,        // in a PIC link the addend picks the ".got2" of the stub
  PPC32_RF_PC_RELATIVE = 1u << 2,       // binds locally without a dynamic relocation
  PPC32_RF_PIE_PC_RELATIVE = 1u << 3,   // the same in an executable
  PPC32_RF_STATIC_TLS = 1u << 4,        // a shared library using it needs static TLS
  PPC32_RF_TLS_SEEN = 1u << 5,          // marks the section for the TLS optimisation
  PPC32_RF_TLS = 1u << 6,               // a TLS type: against a section, the addend drops its address
  PPC32_RF_HA = 1u << 7,                // high adjusted always
  PPC32_RF_HA_WITH_SECTION = 1u << 8,   // high adjusted when the symbol has a section
  PPC32_RF_LOW_HALF = 1u << 9,          // a low 16-bit field a DS or DQ form may share
  PPC32_RF_SMALL_DATA = 1u << 10,       // reached through a small-data base
  PPC32_RF_ANY_BRANCH = 1u << 11,       // a branch of any kind: what a __tls_get_addr call may use
  PPC32_RF_PLT_SEQUENCE = 1u << 12,     // an instruction of an inline PLT call before the call itself
  PPC32_RF_HINT_TAKEN = 1u << 13,       // the branch's y bit says taken
  PPC32_RF_HINT_NOT_TAKEN = 1u << 14,   // the branch's y bit says not taken
};

// The part a relocation plays in a TLS access sequence: what the TLS
// optimisation decides on and the relocation pass rewrites.
enum ppc32_tls_form : uint8_t
{
  PPC32_TLS_NONE,
  PPC32_TLS_MARK,            // TLS: the add or indexed access of an IE sequence
  PPC32_TLS_GD_ARG,          // GOT_TLSGD16, _LO: the argument of a GD call
  PPC32_TLS_GD_HIGH,         // GOT_TLSGD16_HI, _HA
  PPC32_TLS_LD_ARG,          // GOT_TLSLD16, _LO
  PPC32_TLS_LD_HIGH,         // GOT_TLSLD16_HI, _HA
  PPC32_TLS_IE_LOW,          // GOT_TPREL16, _LO: the load of the offset
  PPC32_TLS_IE_HIGH,         // GOT_TPREL16_HI, _HA
  PPC32_TLS_GD_CALL,         // TLSGD: marks the call of a GD sequence
  PPC32_TLS_LD_CALL,         // TLSLD
  PPC32_TLS_LE_HA,           // TPREL16_HA
  PPC32_TLS_LE_HI,           // TPREL16_HI
  PPC32_TLS_LE_LO,           // TPREL16_LO
};

struct ppc32_reloc_traits
{
  ppc32_reloc_kind kind;
  uint8_t got_mask;          // GOT kind: the TLS_MASK_* bits of the entry it uses, 0 a plain one
  uint16_t flags;
  ppc32_tls_form tls = PPC32_TLS_NONE;

  constexpr bool has (uint16_t flag) const { return (flags & flag) != 0; }
};

extern const std::array<ppc32_reloc_traits, 256> ppc32_reloc_traits_by_type;

// The link columns of TYPE; unknown for a type without a row.
inline const ppc32_reloc_traits &
ppc32_traits (unsigned type)
{
  return ppc32_reloc_traits_by_type[type & 0xff];
}

// ---------------------------------------------------------------------------
// Access marks of a symbol: how a TLS symbol is reached through the GOT;
// for a symbol without TLS_MASK_ANY, what its PLT entry is for.

inline constexpr uint8_t TLS_MASK_ANY = 1;
inline constexpr uint8_t TLS_MASK_GD = 2;
inline constexpr uint8_t TLS_MASK_LD = 4;
inline constexpr uint8_t TLS_MASK_TPREL = 8;
inline constexpr uint8_t TLS_MASK_DTPREL = 16;
inline constexpr uint8_t TLS_MASK_MARKED = 32;
inline constexpr uint8_t TLS_MASK_GD_TO_IE = 64;
inline constexpr uint8_t PLT_MASK_IFUNC = 2;
inline constexpr uint8_t PLT_MASK_KEEP = 4;

// The PLT layouts.
inline constexpr uint32_t PPC32_PLT_UNSET = 0;
inline constexpr uint32_t PPC32_PLT_BSS = 1;
inline constexpr uint32_t PPC32_PLT_SECURE = 2;
inline constexpr uint32_t PPC32_PLT_VXWORKS = 3;

// Types only branch relaxation writes into an input's relocations: a
// trampoline to a symbol, to its PLT entry or call stub, and the same for
// a PLTREL24 call (its addend still picks the ".got2").
inline constexpr unsigned PPC_TRAMPOLINE = 48;
inline constexpr unsigned PPC_TRAMPOLINE_PLT = 49;
inline constexpr unsigned PPC_TRAMPOLINE_PLTREL24 = 50;

// ---------------------------------------------------------------------------
// Records.

// One PLT slot request: one per (".got2", addend) a symbol is called with.
struct ppc_elf_plt_entry
{
  ppc_elf_plt_entry *next;
  uint64_t addend;                      // non-zero only for PIC calls
  asection *got2;                       // the caller's ".got2" when addend >= 0x8000
  union
  {
    int64_t refcount;
    uint64_t offset;                    // all ones: no slot
  } slot;
  uint64_t glink_stub_offset;           // all ones: no stub
};

// A linker-made small-data area: where its pointers go and its base symbol.
struct ppc_elf_link_entry;
struct ppc_elf_linker_section
{
  asection *section;
  const char *name;
  const char *bss_name;
  const char *base_name;
  ppc_elf_link_entry *base;
};

// A word of a small-data area holding a symbol's address.
struct ppc_elf_sda_pointer
{
  ppc_elf_sda_pointer *next;
  uint64_t offset;                      // in the area's section
  uint64_t addend;
  ppc_elf_linker_section *area;
};

// Relocations against the local symbols of one section that may become
// dynamic relocations, kept on the symbols' section per relocated section.
struct ppc_elf_local_dyn_relocs
{
  ppc_elf_local_dyn_relocs *next;
  asection *section;
  uint32_t count : 31;
  uint32_t ifunc : 1;
};

// The entry of a 32-bit link: the ELF entry, whose plt.list holds the
// ppc_elf_plt_entry requests, whose target_mask holds the access kinds and
// whose target_marks the marks below; the entry's small-data pointers are
// the target_list of its extras.
struct ppc_elf_link_entry
{
  elf_link_hash_entry elf;
};

enum : unsigned
{
  PPC_MARK_SDA_REFERENCED = 1,
  PPC_MARK_ADDR16_HA = 2,               // ADDR16_HA from code that is not PIC
  PPC_MARK_ADDR16_LO = 4
};

inline bool
ppc_entry_marked (const ppc_elf_link_entry *entry, unsigned mark)
{
  return (entry->elf.target_marks & mark) != 0;
}

inline void
ppc_entry_mark (ppc_elf_link_entry *entry, unsigned mark)
{
  entry->elf.target_marks |= mark;
}

struct ppc_elf_link_table
{
  elf_link_global_table elf;
  ppc32_link_params *link_params;
  asection *glink;
  asection *dynsbss_section;
  asection *reldynsbss_section;
  ppc_elf_linker_section sda_areas[2];  // ".sdata" with _SDA_BASE_, ".sdata2" with _SDA2_BASE_
  asection *sbss_commons;
  asection *glink_eh_frame;
  asection *local_plt;                  // ".branch_lt"
  asection *rela_local_plt;
  asection *vxworks_plt_relocs;
  ppc_elf_link_entry *tls_get_addr;
  oxel *bss_plt_cause;
  union
  {
    int64_t refcount;
    uint64_t offset;
  } module_slot;
  uint64_t glink_resolver_offset;
  uint32_t got_head_bytes;
  uint32_t got_head_gap;
  uint32_t plt_layout;
  uint8_t has_local_ifunc_reloc : 1;
  uint8_t may_have_local_ifunc_reloc : 1;
  uint8_t tls_optimize : 1;
  uint8_t all_inline_plt_convertible : 1;
  uint32_t plt_entry_bytes;
  uint32_t plt_slot_bytes;
  uint32_t plt_header_bytes;
  // The entries the sizing walk left with PLT requests, for the walk that
  // writes their PLT entries; not yet listed until that walk has run.
  elf_entry_list plt_entries;
  bool plt_entries_listed;
  // The entries it left with dynamic relocation counts, for the search for
  // text relocations that follows it.
  elf_entry_list dynamic_reloc_entries;
  // The record link_params points to until the emulation hands over its
  // own; one per link, as sizing may write to it.
  ppc32_link_params builtin_params;
};

inline ppc_elf_link_entry *
ppc_elf_entry (elf_link_hash_entry *entry)
{
  return reinterpret_cast<ppc_elf_link_entry *> (entry);
}

inline ppc_elf_plt_entry *
ppc_elf_plt_list (const elf_link_hash_entry *entry)
{
  return static_cast<ppc_elf_plt_entry *> (entry->plt.list);
}

// The table of the link when it is a 32-bit PowerPC one, else null.
ppc_elf_link_table *ppc_elf_link_table_of (oxel_link_info *info);

// The linker parameters in force.
inline const ppc32_link_params &
ppc_elf_params_of (const ppc_elf_link_table *table)
{
  return *table->link_params;
}

// The local arrays of an input, null until the scan makes them: per local
// symbol a GOT count (later its GOT offset), a PLT-list head and an access
// mask.
int64_t *ppc_elf_local_got_counts (oxel *file);
ppc_elf_plt_entry **ppc_elf_local_plt_lists (oxel *file);
uint8_t *ppc_elf_local_access_masks (oxel *file);

// The request of LIST for (GOT2, ADDEND), or null. A non-PIC link and
// addends below 0x8000 share the (null, 0) request.
ppc_elf_plt_entry *ppc_elf_find_plt_entry (ppc_elf_plt_entry *list, const asection *got2, uint64_t addend);

// The stub size of ENTRY's requests, before rounding to the stub alignment.
unsigned ppc_elf_call_stub_bytes (const ppc_elf_link_table *table, const ppc_elf_link_entry *entry);

// ---------------------------------------------------------------------------
// The link table and the linker-made sections.

oxel_link_symbol_table *ppc_elf_link_table_new (oxel *output);
void ppc_elf_link_table_free (oxel *output);
oxel_hash_entry *ppc_elf_new_link_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
[[nodiscard]] bool ppc_elf_make_glink_sections (oxel *file, oxel_link_info *info);
[[nodiscard]] bool ppc_elf_make_sda_section (oxel *file, oxel_link_info *info, flagword extra_flags,
                                             ppc_elf_linker_section *area);
bool ppc_elf_make_dynamic_sections (oxel *file, oxel_link_info *info);
bool ppc_elf_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                            flagword *flags, asection **section, oxel_vma *value);
void ppc_elf_copy_symbol_dyn_info (oxel_link_info *info, elf_link_hash_entry *to, elf_link_hash_entry *from);
asection *ppc_elf_gc_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                                   elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol);
bool ppc_elf_goes_in_hash_sections (elf_link_hash_entry *entry);
int ppc_elf_reloc_class_of (oxel_link_info *info, asection *section, const Elf_Internal_Rela *rela);

// ---------------------------------------------------------------------------
// Relocation scan.

bool ppc_elf_scan_relocs (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs);

// ---------------------------------------------------------------------------
// PLT layouts, call stubs and PLT contents. The emulations call
// select_plt_layout after the scan, mark_inline_plt before sizing and
// complete_plt once addresses are assigned.

bool ppc_elf_write_global_plt (oxel_link_hash_entry *entry, void *info);
// Writes the call stub of REQUEST at P (inside ".glink"'s contents); ENTRY
// null for a local symbol.
void ppc_elf_emit_call_stub (ppc_elf_link_entry *entry, const ppc_elf_plt_entry *request, const asection *plt,
                             oxel_byte *p, oxel_link_info *info);
// Puts RELA at INDEX of the dynamic relocation section SECTION, or after
// the relocations written so far; false (error set) when sizing gave the
// section no room for it.
[[nodiscard]] bool ppc_elf_put_dynamic_reloc (oxel *output, asection *section, uint64_t index,
                                              const Elf_Internal_Rela *rela);
[[nodiscard]] bool ppc_elf_append_dynamic_reloc (oxel *output, asection *section, const Elf_Internal_Rela *rela);
// Writes the branch table, the page-end edits of the 476 workaround and
// the lazy-binding resolver at the end of ".glink"; false (error set) when
// ".glink" has no room for them.
[[nodiscard]] bool ppc_elf_write_glink_resolver (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// Dynamic symbols and sizing.

bool ppc_elf_settle_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry);
bool ppc_elf_allocate_dynrelocs (oxel_link_hash_entry *entry, void *info);
[[nodiscard]] bool ppc_elf_make_undef_dynamic (oxel_link_info *info, elf_link_hash_entry *entry);
uint64_t ppc_elf_reserve_got (ppc_elf_link_table *table, uint32_t need);
// The GOT bytes an access mask needs (with TLS_MASK_ANY), or 4.
uint32_t ppc_elf_got_need (uint8_t mask);
bool ppc_elf_size_sections_late (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// Relocating a section and finishing the dynamic output.

int ppc_elf_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                              oxel_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols,
                              asection **local_sections);
bool ppc_elf_complete_dynamic_symbol (oxel *output, oxel_link_info *info, elf_link_hash_entry *entry,
                                      Elf_Internal_Sym *symbol);
bool ppc_elf_complete_dynamic_sections (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// Branch relaxation: trampolines for branches that cannot reach, and the
// space at a code section's end for pic fixups and the 476 workaround.

// What relaxation added to an input section, on its info (kind target).
struct ppc_elf_section_growth
{
  uint32_t workaround_bytes;            // the last bytes: the 476 page-end patches
  uint32_t picfixup_bytes;              // before them: the pic-fixup code
  uint64_t contents_room;               // bytes allocated for the contents it keeps
  oxel_byte *contents;                  // the contents with the branches redirected
};

inline ppc_elf_section_growth *
ppc_elf_growth_of (const asection *section)
{
  return section->info_kind == SEC_INFO_TARGET ? static_cast<ppc_elf_section_growth *> (section->info) : nullptr;
}

// The value of _GLOBAL_OFFSET_TABLE_ (GOT_SYMBOL, which may be null) in the
// output; 0 while it is not defined.
inline oxel_vma
ppc_elf_got_pointer (const elf_link_hash_entry *got_symbol)
{
  return got_symbol != nullptr && elf_entry_is_defined (got_symbol)
           ? got_symbol->base.u.defined.value + ppc_output_address_of (got_symbol->base.u.defined.section)
           : 0;
}

bool ppc_elf_relax_branches (oxel *file, asection *section, oxel_link_info *info, bool *again);

// The relocation pass's side: writes the trampoline of the relocation at
// INDEX of RELOCS (COUNT entries, the last ones spare R_PPC_NONE) to VALUE
// and turns its relocation into the ADDR16_HA/ADDR16_LO pair; false (error
// set, reported) when the trampoline or the pair does not fit.
struct ppc_elf_grown_section
{
  oxel_link_info *info;
  oxel *input;
  asection *section;
  oxel_byte *contents;
  Elf_Internal_Rela *relocs;
  uint32_t count;
  bool pic;
  bool relocatable;
};
[[nodiscard]] bool ppc_elf_write_trampoline (const ppc_elf_grown_section &g, uint32_t index, oxel_vma value);
// The end of a section relaxation grew: the branch over the added space
// in ".init"/".fini" and the 476 page-end patches; false (error set,
// reported) when a patch does not fit its space.
[[nodiscard]] bool ppc_elf_finish_grown_section (const ppc_elf_grown_section &g);

// ---------------------------------------------------------------------------
// The VxWorks variant: its link table, hooks and its steps of the sizing,
// PLT writing and finishing passes.

oxel_link_symbol_table *ppc_elf_vxworks_link_table_new (oxel *output);
const elf_named_section_rule *ppc_elf_vxworks_section_rule_for (oxel *file, asection *section);
bool vxworks_gott_symbol_hook (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                               flagword *flags);
bool ppc_elf_vxworks_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                                    flagword *flags, asection **section, oxel_vma *value);
int vxworks_on_output_symbol (oxel_link_info *info, const char *name, Elf_Internal_Sym *symbol, asection *section,
                              elf_link_hash_entry *entry);
// Makes ".rela.plt.unloaded" of an executable (handed back in UNLOADED)
// and marks the GOT and PLT symbols for the output.
[[nodiscard]] bool vxworks_make_dynamic_sections (oxel *owner, oxel_link_info *info, asection **unloaded);
// A dynamic PLT entry's ".got.plt" word and unloaded relocations.
[[nodiscard]] bool ppc_elf_vxworks_size_plt_entry (ppc_elf_link_table *table, oxel_link_info *info);
[[nodiscard]] bool ppc_elf_vxworks_write_plt_entry (oxel *output, oxel_link_info *info, ppc_elf_link_table *table,
                                                    elf_link_hash_entry *h, const ppc_elf_plt_entry *request);
[[nodiscard]] bool vxworks_add_dynamic_tags (oxel *output, oxel_link_info *info);
bool vxworks_complete_dynamic_entry (oxel *output, Elf_Internal_DynamicEntry *entry);
// The first PLT entry and the symbol indexes of the unloaded relocations.
[[nodiscard]] bool ppc_elf_vxworks_write_plt_header (oxel *output, oxel_link_info *info, ppc_elf_link_table *table);
bool vxworks_output_relocs (oxel *output, asection *input_section, Elf_Internal_Shdr *input_header,
                            Elf_Internal_Rela *relocs, elf_link_hash_entry **entries);
bool vxworks_final_write (oxel *output);
bool ppc_elf_vxworks_final_write (oxel *output);
