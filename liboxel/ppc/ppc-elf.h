// What the PowerPC ELF back ends share among their files and with the
// library: the relocation tables and lookups, the back-end records, the
// private file and section data, and the hooks the records point at.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <span>

#include "elf-ppc.h"
#include "elflink/generic-target.h"

// ---------------------------------------------------------------------------
// Relocation descriptions: one constant row per type, indexed by type number.

inline constexpr size_t PPC64_RELOC_ROWS = 162;
inline constexpr unsigned PPC64_RELOC_TYPE_LIMIT = 255;   // types 0 to 254
inline constexpr size_t PPC32_RELOC_ROWS = 107;
inline constexpr unsigned PPC32_RELOC_TYPE_LIMIT = 256;   // types 0 to 255

extern const std::array<reloc_howto_type, PPC64_RELOC_ROWS> oxel_ppc64_reloc_descriptions;
extern const std::array<reloc_howto_type, PPC32_RELOC_ROWS> oxel_ppc32_reloc_descriptions;

// One row of a PowerPC relocation table: every PowerPC field starts at bit 0,
// replaces only the bits of MASK, and a pc-relative one counts from the field.
constexpr reloc_howto_type
ppc_howto_row (unsigned type, const char *name, unsigned size, unsigned bits, unsigned shift,
               complain_overflow rule, bool pc_relative, uint64_t mask,
               decltype (reloc_howto_type::special_handler) handler)
{
  return {.howto_type = type,
          .field_size = size,
          .field_bits = bits,
          .right_shift = shift,
          .bit_position = 0,
          .overflow_rule = rule,
          .negate = 0,
          .pc_relative = pc_relative,
          .partial_in_place = 0,
          .pc_offset_included = pc_relative,
          .writes_addend = 0,
          .source_mask = 0,
          .destination_mask = mask,
          .special_handler = handler,
          .howto_name = name};
}

// Overflow rules under the short names the table rows use.
namespace ppc_row_names
{
constexpr complain_overflow no_check = OVERFLOW_NONE;
constexpr complain_overflow bitfield = OVERFLOW_BITFIELD;
constexpr complain_overflow signed_check = OVERFLOW_SIGNED;
}

// A relocation table indexed by type number, made at compile time from its
// rows; every type must fit below LIMIT and appear once.
template <std::size_t Limit>
struct ppc_howto_type_index
{
  std::array<const reloc_howto_type *, Limit> slot {};
};

template <std::size_t Limit, std::size_t N>
constexpr bool
ppc_howto_types_fit_and_differ (const std::array<reloc_howto_type, N> &rows)
{
  std::array<bool, Limit> seen {};
  for (const reloc_howto_type &r : rows)
    {
      if (r.howto_type >= Limit || seen[r.howto_type])
        return false;
      seen[r.howto_type] = true;
    }
  return true;
}

template <std::size_t Limit, std::size_t N>
constexpr ppc_howto_type_index<Limit>
ppc_make_howto_type_index (const std::array<reloc_howto_type, N> &rows)
{
  ppc_howto_type_index<Limit> index;
  for (const reloc_howto_type &r : rows)
    index.slot[r.howto_type] = &r;
  return index;
}

// The format-neutral codes that the assembler and generic code ask for,
// with the type each one stands for; and, made from such a list, the type
// of each code as a direct table (-1 for codes that no type answers).
struct ppc_code_to_type
{
  oxel_reloc_code_real_type code;
  unsigned type;
};

struct ppc_code_index
{
  std::array<int16_t, OXEL_RELOC_CODE_COUNT> type {};
};

template <std::size_t N>
constexpr ppc_code_index
ppc_make_code_index (const ppc_code_to_type (&map)[N])
{
  ppc_code_index index;
  for (int16_t &t : index.type)
    t = -1;
  for (const ppc_code_to_type &c : map)
    index.type[c.code] = (int16_t) c.type;
  return index;
}

// The row of each type number of the 64-bit rows.
extern const ppc_howto_type_index<PPC64_RELOC_TYPE_LIMIT> ppc64_howto_index;

// The row of a type number, null for a number without one. Inline: the
// relocation passes ask it once or twice per relocation.
inline const reloc_howto_type *
ppc64_howto_for_type (unsigned type)
{
  return type < PPC64_RELOC_TYPE_LIMIT ? ppc64_howto_index.slot[type] : nullptr;
}
const reloc_howto_type *ppc_howto_for_type (unsigned type);

const reloc_howto_type *ppc64_elf_howto_by_code (oxel *file, oxel_reloc_code_real_type code);
const reloc_howto_type *ppc64_elf_howto_by_name (oxel *file, const char *name);
bool ppc64_elf_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
// Whether a relocation of TYPE against a symbol that the link cannot
// resolve must be passed on to the dynamic linker.
bool ppc64_reloc_needs_dynamic (const oxel_link_info *info, unsigned type);

// What the link passes (the scan, TLS optimisation, relocation) do with a
// relocation type: its kind says what the value refers to and so which
// handler takes it; the other columns refine that handler. Every type with
// a description has them in its row.
enum ppc64_reloc_kind : uint8_t
{
  PPC64_RK_UNKNOWN,          // no row: refused
  PPC64_RK_MARKER,           // no field: NONE and the markers of TLS and pc-relative code
  PPC64_RK_VTABLE_PARENT,    // garbage-collection notes
  PPC64_RK_VTABLE_SLOT,
  PPC64_RK_TOC_SAVE,         // the place of a call's r2 save
  PPC64_RK_GLOBAL_ENTRY,     // an ELFv2 global entry's TOC set-up
  PPC64_RK_CALL,             // pc-relative branches and inline-PLT calls
  PPC64_RK_ABS_BRANCH,       // absolute branch targets
  PPC64_RK_GOT,              // a GOT slot's address
  PPC64_RK_PLT,              // a PLT slot's address
  PPC64_RK_PLT_SEQ,          // an instruction of an inline PLT sequence
  PPC64_RK_SECTOFF,          // offset in the output section
  PPC64_RK_ADDR64_LOCAL,     // a function's local entry
  PPC64_RK_TOC_RELATIVE,     // offset from the TOC pointer
  PPC64_RK_TOC_BASE,         // the TOC pointer itself (.opd words)
  PPC64_RK_DTPMOD,           // a TLS module id
  PPC64_RK_TPREL,            // offset from the thread pointer
  PPC64_RK_DTPREL,           // offset in the module's TLS block
  PPC64_RK_DYNAMIC_ONLY,     // types only a dynamic linker applies
  PPC64_RK_PC_RELATIVE,      // offset from the place
  PPC64_RK_TOC_POINTER_HA,   // REL16_HA: also the high half of an ELFv2 TOC set-up
  PPC64_RK_ADDRESS,          // an absolute address in code or data
  PPC64_RK_ADDRESS64,        // ADDR64: a data word, a descriptor's code address
  PPC64_RK_DATA,             // other data words
  PPC64_RK_PLAIN,            // applied by the row alone
};

// The part a type plays in a TLS access, for the TLS optimisation and the
// rewrites of relocation.
enum ppc64_tls_form : uint8_t
{
  PPC64_TLS_NONE,
  PPC64_TLS_GD_ARG,          // sets the argument of a GD call
  PPC64_TLS_GD_PCREL,
  PPC64_TLS_GD_HIGH,         // the addis of a GD argument
  PPC64_TLS_LD_ARG,
  PPC64_TLS_LD_PCREL,
  PPC64_TLS_LD_HIGH,
  PPC64_TLS_IE_LOW,          // the load of an IE offset
  PPC64_TLS_IE_HIGH,
  PPC64_TLS_IE_PCREL,
  PPC64_TLS_MARKER_GD,       // marks a GD call of __tls_get_addr
  PPC64_TLS_MARKER_LD,
  PPC64_TLS_MARKER_TLS,      // marks the access that adds an IE offset
  PPC64_TLS_TOC_ARG,         // a TOC load that may be a GD or LD argument
  PPC64_TLS_TOC_IE,          // a TOC load that may load an IE offset
  PPC64_TLS_WORD_DTPMOD,     // TLS words of a .toc
  PPC64_TLS_WORD_DTPREL,
  PPC64_TLS_WORD_TPREL,
  PPC64_TLS_TPREL_HA,        // an LE addis
  PPC64_TLS_TPREL_HIGH,      // other high parts of an LE offset
};

// The GOT slot a GOT type asks for (values of ppc_got_entry::access_kind,
// TLS_MASK_* of elf64-link.h), or none.
enum ppc64_got_access : uint8_t
{
  PPC64_GOT_ADDRESS = 0,
  PPC64_GOT_GD = 3,
  PPC64_GOT_LD = 5,
  PPC64_GOT_TPREL = 9,
  PPC64_GOT_DTPREL = 17,
  PPC64_GOT_NONE = 0xff,
};

// The rewrite that shortens an instruction once the value is known.
enum ppc64_shortening : uint8_t
{
  PPC64_SHORTEN_NONE,
  PPC64_SHORTEN_TOC_HA,      // addis off r2 -> nop when the value is near
  PPC64_SHORTEN_TOC_LO,      // its low part then addresses from r2
  PPC64_SHORTEN_TPREL_HA,    // addis off r13 -> nop
  PPC64_SHORTEN_TPREL_LO,    // its low part then addresses from r13
  PPC64_SHORTEN_INLINE_CALL, // an inline PLT call without a PLT slot -> bl
  PPC64_SHORTEN_PCREL_OPT,   // a pc-relative address load joined with its access
};

// Refinements of a kind, one bit each.
enum ppc64_reloc_flag : uint32_t
{
  PPC64_RF_PREFIXED = 1u << 0,        // a Power10 prefixed field
  PPC64_RF_MAY_OPTIMISE = 1u << 1,    // the instruction may be rewritten
  PPC64_RF_SMALL_MODEL = 1u << 2,     // a 16-bit TOC offset without a high part
  PPC64_RF_TLS = 1u << 3,             // belongs with TLS symbols
  PPC64_RF_LOADER = 1u << 4,          // the C library's loader applies it
  PPC64_RF_HA = 1u << 5,              // high adjusted, always
  PPC64_RF_HA_WITH_SECTION = 1u << 6, // high adjusted when the symbol has a section
  PPC64_RF_HA34_WITH_SECTION = 1u << 7,
  PPC64_RF_DYNAMIC_DATA = 1u << 8,    // may become (and reserves) a dynamic relocation
  PPC64_RF_BRANCH = 1u << 9,          // a call or branch
  PPC64_RF_PLT_SEQUENCE = 1u << 10,   // part of an inline PLT sequence
  PPC64_RF_TPREL16 = 1u << 11,        // a 16-bit thread-pointer offset
  PPC64_RF_NOTOC = 1u << 12,          // a call or PLT load from code without a TOC pointer
  PPC64_RF_SHORT_BRANCH = 1u << 13,   // 16-bit branch reach
  PPC64_RF_INLINE_PLT_CALL = 1u << 14,
  PPC64_RF_HINT_TAKEN = 1u << 15,     // sets a branch's prediction
  PPC64_RF_HINT_NOT_TAKEN = 1u << 16,
  PPC64_RF_TOC_VALUE = 1u << 17,      // the value counts from the TOC pointer
  PPC64_RF_RELATIVE_WORD = 1u << 18,  // a word a RELATIVE dynamic relocation may fill
};

struct ppc64_reloc_traits
{
  ppc64_reloc_kind kind;
  ppc64_tls_form tls;
  ppc64_got_access got;
  ppc64_shortening shortening;
  uint32_t flags;

  constexpr bool has (uint32_t flag) const { return (flags & flag) != 0; }
};

extern const std::array<ppc64_reloc_traits, 256> ppc64_reloc_traits_by_type;

// The traits of TYPE; all none for a type without a row.
inline const ppc64_reloc_traits &
ppc64_traits (unsigned type)
{
  return ppc64_reloc_traits_by_type[type < 256 ? type : 0xff];
}

oxel_reloc_status_type ppc64_special_ha (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_branch (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_branch_hint (oxel *, arelent *, asymbol *, void *, asection *, oxel *,
                                                  char **);
// A conditional branch with its static prediction set: the "a" bit of its
// BO field when the branch tests only the condition, the "t" bit when it
// tests only the counter; bit 0x200000 says which way.
uint32_t ppc64_hinted_branch (uint32_t insn, bool taken);
oxel_reloc_status_type ppc64_special_sectoff (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_sectoff_ha (oxel *, arelent *, asymbol *, void *, asection *, oxel *,
                                                 char **);
oxel_reloc_status_type ppc64_special_toc (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_toc_ha (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_toc64 (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
oxel_reloc_status_type ppc64_special_prefix (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);

bool ppc_elf_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
const reloc_howto_type *ppc_elf_howto_by_code (oxel *file, oxel_reloc_code_real_type code);
const reloc_howto_type *ppc_elf_howto_by_name (oxel *file, const char *name);
oxel_reloc_status_type ppc_elf_ha_adjust_reloc (oxel *, arelent *, asymbol *, void *, asection *, oxel *,
                                                char **);

// Hands COUNT synthetic symbols out in one heap block: the records, then
// NAME_BYTES bytes of their names. FILL (i, record, text) sets record I
// (its name pointing at TEXT), writes the name with its terminator at TEXT
// and returns the byte past it. The count, or -1 when the block cannot be
// had.
template <typename Fill>
long
ppc_synthetic_symbol_block (size_t count, size_t name_bytes, asymbol **result, Fill fill)
{
  size_t records = count * sizeof (asymbol);
  auto *block = static_cast<asymbol *> (oxel_heap_alloc (records + name_bytes));
  if (block == nullptr)
    return -1;
  char *text = reinterpret_cast<char *> (block) + records;
  for (size_t i = 0; i < count; i++)
    text = fill (i, block[i], text);
  *result = block;
  return (long) count;
}

// The fields of addpcis that hold the high 16 bits of its offset: d0 (10
// bits) at bit 6, d1 (5 bits) at bit 16, d2 (1 bit) at bit 0 of the word.
// D (the offset shifted down by 16) scattered into INSN, and whether D
// overflows the 16 bits.
inline constexpr uint64_t ppc_addpcis_fields = 0x1fffc1;

inline constexpr uint32_t
ppc_scatter_addpcis (uint64_t insn, int64_t d)
{
  return (uint32_t) ((insn & ~ppc_addpcis_fields) | (d & 0xffc1) | ((d & 0x3e) << 15));
}

inline constexpr bool
ppc_addpcis_overflows (int64_t d)
{
  return (uint64_t) d + 0x8000 > 0xffff;
}

// The 16-bit parts of a value that an instruction pair builds: the high
// part adjusted for the sign of the low one (@ha), the plain high part (@h)
// and the low part (@l).
inline constexpr uint32_t
ppc_ha (uint64_t v)
{
  return (uint32_t) (((v + 0x8000) >> 16) & 0xffff);
}

inline constexpr uint32_t
ppc_hi (uint64_t v)
{
  return (uint32_t) ((v >> 16) & 0xffff);
}

inline constexpr uint32_t
ppc_lo (uint64_t v)
{
  return (uint32_t) (v & 0xffff);
}

// The generic relocation path of both classes. Output addresses: of a
// section (0 for none), of a symbol (0 for a common one) and of the field an
// entry relocates.
inline oxel_vma
ppc_output_address_of (const asection *section)
{
  if (section == nullptr)
    return 0;
  oxel_vma base = section->offset_in_output;
  if (section->output_section != nullptr)
    base += section->output_section->vma;
  return base;
}
oxel_vma ppc_symbol_address (const asymbol *symbol);
oxel_vma ppc_place_of (const arelent *entry, const asection *section);
// Where the entry's field lies in DATA, or null when it would reach outside
// the section.
oxel_byte *ppc_field_in_section (oxel *file, const arelent *entry, void *data, asection *section);
// Puts the high-adjusted distance to the entry's target into the three
// fields of an addpcis (the REL16DX_HA types), the entry's addend already
// adjusted; RELOC_OVERFLOW when it does not fit in 16 signed bits.
oxel_reloc_status_type ppc_scatter_dx_ha (oxel *file, const arelent *entry, const asymbol *symbol, void *data,
                                          asection *section);
// The special function of the types only the ELF linker computes: moves the
// entry into relocatable output, refuses the generic final link.
oxel_reloc_status_type ppc_elf_refuse_reloc (oxel *, arelent *, asymbol *, void *, asection *, oxel *, char **);
// The row of ROWS named NAME (in any case), or null.
const reloc_howto_type *ppc_howto_by_name (std::span<const reloc_howto_type> rows, const char *name);

// ---------------------------------------------------------------------------
// 64-bit file and section data.

// One GOT slot request of a symbol (or of a file's TLS module): the scan
// counts references, sizing turns the count into the slot's offset.
struct ppc_got_entry
{
  ppc_got_entry *next;
  uint64_t addend;
  oxel *owner;                          // the input whose TOC group holds the slot
  uint8_t access_kind;                  // 0 address, 3 GD pair, 5 LD pair, 9 TPREL, 17 DTPREL
  uint8_t shared_slot;                  // the slot is SHARED's, an equal one in the same TOC group
  union
  {
    int64_t refcount;
    uint64_t offset;                    // all ones: no slot; bit 0: written
    ppc_got_entry *shared;
  } slot;
};

// The ELF data of a 64-bit PowerPC file: the generic record, then what the
// back end keeps per file.
struct ppc64_elf_file_data
{
  elf_object_data elf;
  asection *got;                        // this input's own .got and .rela.got
  asection *rela_got;
  ppc_got_entry module_slot;            // the file's local-dynamic TLS module slot
  asection *removed_entries_home;       // home of symbols of removed .opd entries
  // Indexes into output_symbols (the array it was made from, of
  // symbols_by_name_count entries) sorted by name, for the generic path's
  // lookups of a definition by name; made on first need.
  uint32_t *symbols_by_name;
  asymbol **symbols_by_name_of;
  uint32_t symbols_by_name_count;
  uint32_t symbols_by_name_entries;
  uint8_t small_toc_seen : 1;           // small-model TOC or GOT relocations seen
  uint8_t no_toc_code_rewrite : 1;
  uint8_t may_optimise : 1;
  uint8_t scan_refused : 1;             // the relocation scan failed: relocations left unscanned
};

// What a section of a 64-bit PowerPC file is to the back end.
enum ppc64_section_kind : uint8_t
{
  PPC64_SECTION_ORDINARY = 0,
  PPC64_SECTION_OPD = 1,
  PPC64_SECTION_TOC = 2,
  PPC64_SECTION_STUBS = 3,
};

struct ppc64_elf_section_data
{
  elf_section_data elf;
  union
  {
    asection **opd_func_sections;       // .opd: the code section of each 16-byte entry
    uint32_t *toc_symbol_indexes;       // .toc: one per 8-byte entry, and one more
    void *last_stub;                    // stub section: the stub built last into it
  } first;
  union
  {
    int64_t *opd_adjust;                // .opd: how far a symbol at each entry moves, -1 removed
    uint64_t *toc_addends;              // .toc: one per 8-byte entry
  } second;
  union
  {
    oxel_byte *opd_contents;            // .opd without relocations: its contents
    Elf_Internal_Rela *opd_relocs;      // .opd with relocations: them, sorted as in the file
  } third;
  uint64_t opd_reloc_count;
  // Relocations against local symbols of this section that may become
  // dynamic relocations, per relocated section.
  struct ppc_local_dyn_reloc_count *local_dynamic_relocs;
  uint8_t section_kind : 2;             // ppc64_section_kind
  uint8_t has_short_branch : 1;
  uint8_t has_inline_plt_call : 1;
  uint8_t may_optimise : 1;
  uint8_t has_tocaddr_relocs : 1;       // the .toc edit left R_PPC64_LO_DS_TOCADDR here
};

inline ppc64_elf_file_data *
ppc64_elf_data (const oxel *file)
{
  return static_cast<ppc64_elf_file_data *> (file->format_data);
}

inline ppc64_elf_section_data *
ppc64_section_data (const asection *section)
{
  return static_cast<ppc64_elf_section_data *> (section->format_data);
}

// The GP value an ELF file records (for 64-bit PowerPC its TOC base), and
// its setter; 0 and nothing for files of other formats.
inline oxel_vma
ppc_elf_gp_of (const oxel *file)
{
  if (file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF || file->format_data == nullptr)
    return 0;
  return oxel_elf_object_data (file)->gp;
}

inline void
ppc_elf_set_gp (oxel *file, oxel_vma value)
{
  if (file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF && file->format_data != nullptr)
    oxel_elf_object_data (file)->gp = value;
}

// Whether FILE is a 64-bit PowerPC ELF file with this back end's data.
bool ppc64_is_elf_file (const oxel *file);

// The ABI version of a 64-bit PowerPC file: 1 ELFv1, 2 ELFv2, 0 unstated.
inline unsigned
ppc64_abi_version (const oxel *file)
{
  return (unsigned) (oxel_elf_object_data (file)->file_header.e_flags & EF_PPC64_ABI);
}

[[nodiscard]] bool ppc64_elf_new_file_data (oxel *file);
[[nodiscard]] bool ppc64_elf_new_section_data (oxel *file, asection *section);
bool ppc64_elf_drop_caches (oxel *file);
bool ppc64_elf_accept_object (oxel *file);
bool ppc64_elf_merge_private_data (oxel *input, oxel_link_info *info);
bool ppc64_elf_print_private_data (oxel *file, void *stream);
bool ppc64_elf_section_flags_from_name (const Elf_Internal_Shdr *header, flagword *flags);
int ppc64_elf_on_output_symbol (oxel_link_info *info, const char *name, Elf_Internal_Sym *symbol,
                                asection *section, elf_link_hash_entry *entry);
oxel_size_type ppc64_elf_function_extent (asymbol *symbol, asection *section, oxel_vma *code_offset);

// How input symbols enter a 64-bit PowerPC link: symbols-only sections,
// the archive-index lookup that also finds ELFv1 code symbols, the check
// of each added symbol, and which symbols go into the hash sections.
void ppc64_elf_symbols_only_section (asection *section, oxel_link_info *info);
elf_link_hash_entry *ppc64_elf_find_archive_symbol (oxel *archive, oxel_link_info *info, const char *name);
bool ppc64_elf_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                              flagword *flags, asection **section, oxel_vma *value);
bool ppc64_elf_symbol_in_hash (elf_link_hash_entry *entry);

// The code address an ELFv1 descriptor at OFFSET of the .opd section OPD
// holds, all ones when there is none. CODE_SECTION, when given, receives
// the code's section (or, with ONLY_IN_GIVEN, names the section the code
// must lie in); CODE_OFFSET receives the code's offset in it.
oxel_vma ppc64_opd_code_address (asection *opd, oxel_vma offset, asection **code_section, oxel_vma *code_offset,
                                 bool only_in_given);

// The TOC base of OUTPUT chosen from its sections (".got" first), rounded
// down to 256 and recorded as its GP value.
oxel_vma ppc64_elf_choose_toc_base (oxel *output);

// Synthetic symbols and core notes.
long ppc64_elf_make_synthetic_symbols (oxel *file, long static_count, asymbol **static_symbols,
                                       long dynamic_count, asymbol **dynamic_symbols, asymbol **result);
bool ppc64_section_covers (oxel *file, asection *section, void *address);
bool ppc64_elf_read_prstatus (oxel *file, elf_parsed_note *note);
bool ppc64_elf_read_psinfo (oxel *file, elf_parsed_note *note);
char *ppc64_elf_make_core_note (oxel *file, char *buffer, int *size, int type, ...);
// Where the fields of the prstatus and prpsinfo notes lie: the 32- and 64-bit
// layouts differ only in these numbers.
struct ppc_core_note_layout
{
  size_t prstatus_size, prstatus_signal, prstatus_thread, prstatus_registers, registers_size;
  size_t psinfo_size, psinfo_pid, psinfo_program, program_size, psinfo_command, command_size;
  // The 32-bit kernel leaves a blank after the last argument of the command line.
  bool command_ends_in_blank;
};
// The note of TYPE from the make_core_note arguments in ARGS, appended to BUFFER.
char *ppc_append_core_note (oxel *file, char *buffer, int *size, int type, va_list args,
                            const ppc_core_note_layout &layout);
// The signal, thread and ".reg" pseudo section of a prstatus note; the pid,
// program and command line of a prpsinfo note.
bool ppc_read_core_prstatus (oxel *file, elf_parsed_note *note, const ppc_core_note_layout &layout);
bool ppc_read_core_psinfo (oxel *file, elf_parsed_note *note, const ppc_core_note_layout &layout);
long ppc_elf_make_synthetic_symbols (oxel *file, long static_count, asymbol **static_symbols, long dynamic_count,
                                     asymbol **dynamic_symbols, asymbol **result);
bool ppc_elf_read_core_prstatus (oxel *file, elf_parsed_note *note);
bool ppc_elf_read_core_psinfo (oxel *file, elf_parsed_note *note);
char *ppc_elf_make_core_note (oxel *file, char *buffer, int *size, int type, ...);

extern const elf_backend_data oxel_elf64_powerpc_backend;
extern const elf_backend_data oxel_elf64_powerpc_freebsd_backend;

// ---------------------------------------------------------------------------
// 32-bit file data, flags, attributes and APU information.

struct ppc_elf_sda_pointer;
struct ppc_elf_local_dyn_relocs;

struct ppc_elf_file_data
{
  elf_object_data elf;
  ppc_elf_sda_pointer **sda_pointers;   // per local symbol: its small-data pointer list
  uint8_t plt_call_seen : 1;            // a PLTREL24 call was seen
  uint8_t rel16_seen : 1;               // a REL16 type was seen: the code sets up its own GOT pointer
};

inline ppc_elf_file_data *
ppc_elf_data (const oxel *file)
{
  return static_cast<ppc_elf_file_data *> (file->format_data);
}

struct ppc_elf_section_data
{
  elf_section_data elf;
  // Relocations against local symbols of this section that may become
  // dynamic relocations, per relocated section.
  ppc_elf_local_dyn_relocs *local_dyn_relocs;
  uint8_t tls_reloc_seen : 1;
  uint8_t unmarked_tls_call : 1;        // a __tls_get_addr call without its TLSGD/TLSLD marker
  uint8_t has_inline_plt_call : 1;      // a PLTCALL was seen
};

inline ppc_elf_section_data *
ppc_elf_section_data_of (const asection *section)
{
  return static_cast<ppc_elf_section_data *> (section->format_data);
}

bool ppc_is_elf_file (const oxel *file);

[[nodiscard]] bool ppc_elf_new_file_data (oxel *file);
[[nodiscard]] bool ppc_elf_new_section_data (oxel *file, asection *section);
bool ppc_elf_accept_object (oxel *file);
bool ppc_elf_set_machine_from_contents (oxel *file);
bool ppc_elf_section_from_header (oxel *file, Elf_Internal_Shdr *header, const char *name, int index);
const elf_named_section_rule *ppc_elf_section_rule_for (oxel *file, asection *section);
bool ppc_elf_prepare_section_header (oxel *file, Elf_Internal_Shdr *header, asection *section);
bool ppc_elf_section_flag_by_name (const char *name, uint64_t *flags);
bool ppc_elf_merge_private_data (oxel *input, oxel_link_info *info);
bool ppc_elf_merge_fp_attributes (oxel *input, oxel_link_info *info);
bool ppc_elf_store_private_flags (oxel *file, flagword flags);
int ppc_elf_extra_phdr_count (oxel *output, oxel_link_info *info);
bool ppc_elf_split_vle_segments (oxel *output, oxel_link_info *info);
void ppc_elf_apuinfo_collect (oxel *output, oxel_link_info *info);
void ppc_elf_apuinfo_write (oxel *output);
bool ppc_elf_apuinfo_written (oxel *file, oxel_link_info *info, asection *section, oxel_byte *contents);
bool ppc_elf_final_write (oxel *output);
oxel_vma ppc_elf_plt_entry_address (unsigned index, const asection *plt, const arelent *reloc);

extern const elf_backend_data oxel_elf32_powerpc_backend;
extern const elf_backend_data oxel_elf32_powerpc_freebsd_backend;
extern const elf_backend_data oxel_elf32_powerpc_vxworks_backend;

// ---------------------------------------------------------------------------
// The vectors of both classes: the generic ELF vector of the class traits C
// under the PowerPC name and probe rank, with the relocation lookups of the
// class's table. Linking goes through the ELF linker, not the generic one.
// Each back end then fills its own slots.
template <typename C>
constexpr oxel_format_vector
ppc_make_vector (const char *name, uint8_t probe_rank, const oxel_format_vector *twin,
                 const elf_backend_data *record)
{
  oxel_format_vector v = oxel_elf_generic_vector<C> (name, twin, record);
  v.probe_rank = probe_rank;
  if constexpr (C::elf_class == ELFCLASS64)
    {
      v.howto_by_code = ppc64_elf_howto_by_code;
      v.howto_by_name = ppc64_elf_howto_by_name;
    }
  else
    {
      v.howto_by_code = ppc_elf_howto_by_code;
      v.howto_by_name = ppc_elf_howto_by_name;
    }
  v.new_link_table = _oxel_elf_link_hash_table_make;
  v.enter_link_symbols = oxel_elf_link_enter_symbols;
  v.scan_link_relocs = _oxel_elf_link_scan_relocs;
  v.scan_all_link_relocs = _oxel_elf_link_scan_all_relocs;
  v.copy_link_symbol_type = _oxel_elf_copy_entry_type;
  v.hide_from_dynamic = _oxel_elf_link_hide_entry;
  v.make_start_stop = oxel_elf_define_start_stop_symbol;
  v.merge_like_sections = oxel_elf_merge_sections;
  v.collect_garbage = oxel_elf_sweep_unused_sections;
  v.keep_first_linked = _oxel_elf_note_once_only_section;
  v.match_section_flags = oxel_elf_section_flags_match;
  v.final_link = oxel_elf_final_link;
  return v;
}
