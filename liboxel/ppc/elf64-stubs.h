// What the stub files of the 64-bit PowerPC back end share: output
// addresses, the TOC pointer of a section, and where a stub's PLT slot is.
// Sizing and writing must agree on every one of these, so both take them
// from here.
#pragma once

#include "ppc/elf64-link.h"

// The walks of one sizing over the stub table, each giving every stub its
// place and size as ppc_size_one_stub does, stub by stub in the table's
// walk order. In a big table most stubs' sizes do not depend on where they
// land: those are worked out on the threads beside one another, then
// placed in order (only the stub sections' running sizes and the padding
// are done in turn); every other stub is sized by ppc_size_one_stub in its
// turn. The room for what the threads find is kept from one walk to the
// next.
class ppc64_stub_sizer
{
public:
  explicit ppc64_stub_sizer (oxel_link_info *info) : info_ (info) {}
  ppc64_stub_sizer (const ppc64_stub_sizer &) = delete;
  ppc64_stub_sizer &operator= (const ppc64_stub_sizer &) = delete;
  ~ppc64_stub_sizer ();

  // One walk; false where ppc_size_one_stub first fails (the stubs before
  // it sized, the ones after it left as they were).
  [[nodiscard]] bool size_all ();

  struct plan;

private:
  bool size_apart (ppc_link_hash_table *table, size_t parts, uint32_t part_buckets, size_t capacity, bool &done);

  oxel_link_info *info_;
  plan *room_ = nullptr;
  size_t room_bytes_ = 0;
};

namespace ppc64_stub
{
inline constexpr uint64_t no_value = ~uint64_t (0);
inline constexpr uint64_t toc_bias = 0x8000;

inline bool
elfv1 (const ppc_link_hash_table *table)
{
  return (table->flags & PPC64_ELFV1_DESCRIPTORS) != 0;
}

// The offset from the output TOC base that SECTION's code keeps in r2: the
// single TOC's until the TOC layout recorded one per section; 0 for a
// section the layout never saw.
inline uint64_t
toc_offset_of (const ppc_link_hash_table *table, const asection *s)
{
  if (table->section_info == nullptr)
    return toc_bias;
  if (s == nullptr || s->id < 0 || (uint64_t) s->id >= table->section_info_count)
    return 0;
  return table->section_info[s->id].toc_offset;
}

// The TOC pointer SECTION's code uses.
inline oxel_vma
toc_pointer (oxel_link_info *info, const ppc_link_hash_table *table, const asection *s)
{
  return _oxel_read_gp_value (info->output_file) + toc_offset_of (table, s);
}

inline oxel_vma
stub_address (const ppc_stub_hash_entry *stub, uint64_t offset)
{
  return _oxel_output_address (stub->stub_group->stub_section) + offset;
}

// Whether STUB calls __tls_get_addr through the special stub that skips
// the call when the offset is already known.
inline bool
tls_fast_call (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub)
{
  const ppc_link_hash_entry *h = stub->symbol;
  if (h == nullptr || ppc64_params_of (table).tls_fast_path == 0)
    return false;
  return h == table->tls_get_addr || h == table->tls_get_addr_fd || h == table->tls_get_addr_desc
         || h == table->tls_get_addr_desc_fd;
}

// The section holding STUB's PLT slot.
inline asection *
plt_section_of (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub)
{
  if (stub->symbol != nullptr && stub->symbol->elf.dynamic_index != -1 && table->elf.dynamic_sections_made)
    return table->elf.plt_section;
  if (stub->symbol_type == STT_GNU_IFUNC)
    return table->elf.iplt_section;
  return table->local_plt;
}

// The address of STUB's PLT slot; false when it has none (and nothing
// else done: a thread beside others may ask).
inline bool
plt_slot_address_of (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_vma *address)
{
  if (stub->plt_entry == nullptr || stub->plt_entry->slot.offset >= ~uint64_t (1))
    return false;
  asection *plt = plt_section_of (table, stub);
  if (plt == nullptr)
    return false;
  *address = _oxel_output_address (plt) + (stub->plt_entry->slot.offset & ~uint64_t (1));
  return true;
}

// The same, the error set when it has none.
inline bool
plt_slot_address (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_vma *address)
{
  if (plt_slot_address_of (table, stub, address))
    return true;
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Where STUB branches to, without the local-entry offset.
inline oxel_vma
target_address (const ppc_stub_hash_entry *stub)
{
  return stub->dest_offset + _oxel_output_address (stub->dest_section);
}

// Bytes of the pc-relative (prefixed) offset part of a notoc stub, ODD
// being 4 when its first word is at an address of 4 modulo 8.
inline unsigned
prefixed_offset_bytes (uint64_t off, unsigned odd)
{
  if (off - odd + (uint64_t (1) << 33) < (uint64_t (1) << 34))
    return odd + 8;
  if (off - (8 - odd) + (uint64_t (0x20002) << 32) < (uint64_t (0x40004) << 32))
    return 20;
  return 24;
}

// Bytes of the p9notoc sequence that finds the stub's own address and
// adds OFF to it.
inline unsigned
offset_seq_bytes (uint64_t off)
{
  unsigned size = 16;
  if (off + 0x8000 < 0x10000)
    return size + 4;
  if (off + 0x80008000 < (uint64_t (1) << 32))
    return size + 8;
  bool in_48 = off + (uint64_t (1) << 47) < (uint64_t (1) << 48);
  size += 4;
  if (!in_48 && ((off >> 32) & 0xffff) != 0)
    size += 4;
  if ((off >> 32) != 0)
    size += 4;
  if (ppc_hi (off) != 0)
    size += 4;
  if (ppc_lo (off) != 0)
    size += 4;
  return size + 4;
}

// Relocations kept for the output (--emit-relocs) by the pc-relative
// offset part of a notoc stub: one per instruction that carries a part of
// the offset.
inline unsigned
prefixed_offset_relocs (uint64_t off, unsigned odd)
{
  if (off - odd + (uint64_t (1) << 33) < (uint64_t (1) << 34))
    return 1;
  if (off - (8 - odd) + (uint64_t (0x20002) << 32) < (uint64_t (0x40004) << 32))
    return 2;
  return 3;
}

// The same for the p9notoc sequence that adds D to the stub's own address.
inline unsigned
offset_seq_relocs (uint64_t d)
{
  if (d + 0x8000 < 0x10000)
    return 1;
  if (d + 0x80008000 < (uint64_t (1) << 32))
    return 2;
  unsigned count = 1;
  if (d + (uint64_t (1) << 47) >= (uint64_t (1) << 48) && ppc_lo (d >> 32) != 0)
    count++;
  if (ppc_hi (d) != 0)
    count++;
  if (ppc_lo (d) != 0)
    count++;
  return count;
}

// The same for a TOC-based PLT call stub whose PLT slot is OFF from the TOC
// pointer: the loads of the slot's words (ELFv1 loads r2 and, with the
// static chain option, r11 from the descriptor too, unless an addi moves
// the base first) and an addis when the slot is far.
inline unsigned
toc_plt_call_relocs (const ppc_link_hash_table *table, uint64_t off)
{
  unsigned count = ppc_ha (off) != 0 ? 1 : 0;
  if (!elfv1 (table))
    return count + 1;
  bool env = ppc64_params_of (table).plt_load_env != 0;
  return count + 2 + (env && ppc_ha (off + 16) == ppc_ha (off) ? 1 : 0);
}

// Bytes of a DW_CFA_advance_loc of DELTA bytes of code.
inline unsigned
cfa_advance_bytes (uint64_t delta)
{
  if (delta < 256)
    return 1;
  if (delta < 1024)
    return 2;
  if (delta < 262144)
    return 3;
  return 5;
}

// Bytes of the __tls_get_addr wrapper around a PLT call.
inline unsigned
tls_wrapper_bytes (const ppc_link_hash_table *table, bool r2save)
{
  if (ppc64_params_of (table).tls_fast_path_no_saves == 0)
    return r2save ? 124 : 120;
  return r2save ? 52 : 28;
}
// Stores WORD at P in FILE's byte order; the position after it.
inline oxel_byte *
put_word (oxel *file, oxel_byte *p, uint32_t word)
{
  file->vector->data_put32 (word, p);
  return p + 4;
}

// The argument registers r4..r11 saved below the stack pointer around a
// call of __tls_get_addr (ELFv2, ELFv1), and reloaded after the frame.
inline constexpr uint32_t tls_saves_v2[] = {0xf881ffc0, 0xf8a1ffc8, 0xf8c1ffd0, 0xf8e1ffd8,
                                            0xf901ffe0, 0xf921ffe8, 0xf941fff0, 0xf961fff8};
inline constexpr uint32_t tls_saves_v1[] = {0xf881ffb8, 0xf8a1ffc0, 0xf8c1ffc8, 0xf8e1ffd0,
                                            0xf901ffd8, 0xf921ffe0, 0xf941ffe8, 0xf961fff0};
inline constexpr uint32_t tls_restores_v2[] = {0xe8810020, 0xe8a10028, 0xe8c10030, 0xe8e10038,
                                               0xe9010040, 0xe9210048, 0xe9410050, 0xe9610058};
inline constexpr uint32_t tls_restores_v1[] = {0xe8810038, 0xe8a10040, 0xe8c10048, 0xe8e10050,
                                               0xe9010058, 0xe9210060, 0xe9410068, 0xe9610070};
}

// Stubs written apart from one another, on any thread, by a build that
// does the ordered part (serial numbers, sizes, counts, labels) itself.
// Whether STUB's code lies in its own bytes alone and writing it can
// report nothing: no kept relocations, unwind data, .branch_lt slot or
// __tls_get_addr wrapper.
bool ppc64_stub_writes_apart (const oxel_link_info *info, const ppc_link_hash_table *table,
                              const ppc_stub_hash_entry *stub);
// Writes such a stub's code at its offset, *END the offset past it; false
// (nothing reported, nothing written outside the section's contents) when
// it cannot be written so.
bool ppc64_write_stub_apart (oxel_link_info *info, ppc_link_hash_table *table, ppc_stub_hash_entry *stub,
                             uint64_t *end);
// What a TOC-based PLT call stub's build does to the code symbol of an
// ELFv1 descriptor: an undefined one becomes weak.
void ppc64_plt_call_weaken_code (oxel_link_info *info, const ppc_stub_hash_entry *stub);
// The bytes (with the terminating zero) of the label of a stub of KIND
// whose name is NAME_LENGTH long, and the label written at OUT: the name's
// group prefix, the kind's name, the rest of the name. The position of the
// terminating zero.
size_t ppc64_stub_label_bytes (unsigned kind, size_t name_length);
char *ppc64_put_stub_label (const ppc_stub_hash_entry *stub, size_t name_length, char *out);
