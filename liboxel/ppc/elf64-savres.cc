// Out-of-line register save and restore routines (.sfpr).
//
// Compilers optimising for size call "_savegpr0_N" in a prologue to store
// rN..r31 (and "_restgpr0_N" in the epilogue to reload them and return);
// the routines of one family run into each other, so entering at N stores
// N and every later register. The ABI leaves providing them to the linker:
// once any routine of a family is referenced, it and all later ones of the
// family are written to .sfpr and defined there. Groups of stubs whose
// calls cannot reach .sfpr carry a copy at the end of their stub section.
#include "ppc/elf64-insns.h"
#include "ppc/elf64-stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The .sfpr bytes when every family is written whole.
constexpr uint64_t sfpr_capacity = 872;


// A D- or DS-form access of register N at -(32-N)*8 from the base.
uint32_t
slot (uint32_t opcode, unsigned n)
{
  return opcode | (n << 21) | (uint32_t) ((-(int) (32 - n) * 8) & 0xffff);
}

template <uint32_t Opcode>
oxel_byte *
one (oxel *file, oxel_byte *p, unsigned n)
{
  return ppc64_stub::put_word (file, p, slot (Opcode, n));
}

template <uint32_t Opcode>
oxel_byte *
last_then_blr (oxel *file, oxel_byte *p, unsigned n)
{
  p = ppc64_stub::put_word (file, p, slot (Opcode, n));
  return ppc64_stub::put_word (file, p, BLR);
}

template <uint32_t Opcode>
oxel_byte *
save_then_lr (oxel *file, oxel_byte *p, unsigned n)
{
  p = ppc64_stub::put_word (file, p, slot (Opcode, n));
  p = ppc64_stub::put_word (file, p, STD_R0_16R1);
  return ppc64_stub::put_word (file, p, BLR);
}

// Restores r29 (or f29), r30 and r31 around reloading the link register.
template <uint32_t Opcode>
oxel_byte *
restore_29 (oxel *file, oxel_byte *p, unsigned)
{
  p = ppc64_stub::put_word (file, p, LD_R0_16R1);
  p = ppc64_stub::put_word (file, p, slot (Opcode, 29));
  p = ppc64_stub::put_word (file, p, MTLR_R0);
  p = ppc64_stub::put_word (file, p, slot (Opcode, 30));
  p = ppc64_stub::put_word (file, p, slot (Opcode, 31));
  return ppc64_stub::put_word (file, p, BLR);
}

template <uint32_t Opcode>
oxel_byte *
restore_31 (oxel *file, oxel_byte *p, unsigned)
{
  p = ppc64_stub::put_word (file, p, LD_R0_16R1);
  p = ppc64_stub::put_word (file, p, slot (Opcode, 31));
  p = ppc64_stub::put_word (file, p, MTLR_R0);
  return ppc64_stub::put_word (file, p, BLR);
}

template <uint32_t Opcode>
oxel_byte *
vector_one (oxel *file, oxel_byte *p, unsigned n)
{
  p = ppc64_stub::put_word (file, p, LI_R12 | (uint32_t) ((-(int) (32 - n) * 16) & 0xffff));
  return ppc64_stub::put_word (file, p, Opcode | (n << 21));
}

template <uint32_t Opcode>
oxel_byte *
vector_last (oxel *file, oxel_byte *p, unsigned n)
{
  p = vector_one<Opcode> (file, p, n);
  return ppc64_stub::put_word (file, p, BLR);
}

}

const ppc64_sfpr_row ppc64_sfpr_table[ppc64_sfpr_row_count] = {
  {"_savegpr0_", 14, 31, one<STD_R1>, save_then_lr<STD_R1>},
  {"_restgpr0_", 14, 29, one<LD_R1>, restore_29<LD_R1>},
  {"_restgpr0_", 30, 31, one<LD_R1>, restore_31<LD_R1>},
  {"_savegpr1_", 14, 31, one<STD_R12>, last_then_blr<STD_R12>},
  {"_restgpr1_", 14, 31, one<LD_R12>, last_then_blr<LD_R12>},
  {"_savefpr_", 14, 31, one<STFD_R1>, save_then_lr<STFD_R1>},
  {"_restfpr_", 14, 29, one<LFD_R1>, restore_29<LFD_R1>},
  {"_restfpr_", 30, 31, one<LFD_R1>, restore_31<LFD_R1>},
  {"._savef", 14, 31, one<STFD_R1>, last_then_blr<STFD_R1>},
  {"._restf", 14, 31, one<LFD_R1>, last_then_blr<LFD_R1>},
  {"_savevr_", 20, 31, vector_one<STVX_R12_R0>, vector_last<STVX_R12_R0>},
  {"_restvr_", 20, 31, vector_one<LVX_R12_R0>, vector_last<LVX_R12_R0>},
};

bool
ppc64_define_save_restore_row (oxel_link_info *info, const ppc64_sfpr_row *row, asection *stub_section)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || table->sfpr == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  asection *sfpr = table->sfpr;
  char name[32];
  bool writing = false;
  for (unsigned n = row->first; n <= row->last; n++)
    {
      snprintf (name, sizeof name, "%s%02u", row->prefix, n);
      if (stub_section != nullptr)
        {
          // A copy carried by a stub group: name it after that section.
          oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, name, false, false, true);
          if (e == nullptr || !elf_entry_is_defined (elf_entry (e)) || e->u.defined.section != sfpr)
            continue;
          char copy[48];
          snprintf (copy, sizeof copy, "%08x.%s", (unsigned) stub_section->id, name);
          if (!ppc_define_local_symbol (info, copy, stub_section,
                                        stub_section->size - sfpr->size + e->u.defined.value))
            return false;
          continue;
        }

      oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, name, writing, true, true);
      if (e == nullptr && writing)
        return false;
      if (e != nullptr)
        {
          ppc_link_hash_entry *h = ppc_entry (elf_entry (e));
          h->save_res = 1;
          if (!h->elf.def_by_object)
            {
              e->kind = LINK_SYM_DEFINED;
              e->u.defined.section = sfpr;
              e->u.defined.value = sfpr->size;
              h->elf.type = STT_FUNC;
              h->elf.def_by_object = 1;
              h->elf.from_non_elf = 0;
              h->elf.other = (uint8_t) ((h->elf.other & ~3u) | STV_HIDDEN);
              _oxel_elf_make_symbol_local (info, &h->elf, true);
              writing = true;
            }
        }
      if (!writing)
        continue;
      if (sfpr->contents == nullptr)
        {
          sfpr->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (table->elf.dynamic_owner != nullptr
                                                                          ? table->elf.dynamic_owner
                                                                          : sfpr->owner,
                                                                        sfpr_capacity));
          if (sfpr->contents == nullptr)
            return false;
        }
      // Never more than every family written whole.
      if (sfpr->size + 24 > sfpr_capacity)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      oxel *file = sfpr->owner;
      oxel_byte *p = sfpr->contents + sfpr->size;
      p = n == row->last ? row->tail (file, p, n) : row->entry (file, p, n);
      sfpr->size = (uint64_t) (p - sfpr->contents);
    }
  return true;
}
