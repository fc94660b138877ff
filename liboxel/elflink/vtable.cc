// Virtual-table slot use for section garbage collection. The relocation
// scans record which table inherits from which (VTINHERIT) and which slots
// code uses (VTENTRY); before marking, slot use flows from parents to
// children, and every relocation in a slot nobody uses is cleared, so that
// the function it points to keeps nothing alive. Inheritance chains are
// walked with an explicit list and a visited set, so a cycle ends.
#include "elf/elf-local.h"
#include "elflink/gc.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{
// The bytes one slot takes in FILE: an address of its class.
uint64_t
slot_bytes (const oxel *file)
{
  return (uint64_t) 1 << get_elf_backend_data (file)->s->file_align_log2;
}

elf_vtable_info *
vtable_of (oxel_link_info *info, oxel *file, elf_link_hash_entry *entry)
{
  elf_entry_extras *extras = _oxel_elf_entry_extras_made (elf_link_table (info), entry);
  if (extras == nullptr)
    return nullptr;
  if (extras->vtable_info == nullptr)
    extras->vtable_info = static_cast<elf_vtable_info *> (oxel_arena_zalloc (file, sizeof (elf_vtable_info)));
  return extras->vtable_info;
}

// Gives TABLE an array of its own covering SIZE bytes (a whole number of
// slots), on FILE's arena, with the flags it had; false when out of memory.
bool
grow_slots (oxel *file, elf_vtable_info *table, uint64_t size, uint64_t slot)
{
  uint64_t slots = size / slot;
  if (slots == ~(uint64_t) 0)
    return false;
  auto *bytes = static_cast<bool *> (oxel_arena_zalloc (file, slots + 1));
  if (bytes == nullptr)
    return false;
  if (table->slot_used != nullptr)
    {
      uint64_t old = table->covered_bytes / slot;
      memcpy (bytes, table->slot_used - 1, std::min (old, slots) + 1);
    }
  table->slot_used = bytes + 1;
  table->covered_bytes = size;
  table->array_owner = true;
  return true;
}

bool
waiting (const elf_vtable_info *table)
{
  return table != nullptr && table->parent_table != nullptr && table->parent_table != elf_vtable_no_parent;
}

bool
done (const elf_vtable_info *table)
{
  // A borrowed array is the parent's, finished before the child took it.
  return table->slot_used != nullptr && (!table->array_owner || table->slot_used[-1]);
}

// Passes the parent's slot use down to ENTRY's table.
bool
inherit_one (oxel_link_info *info, elf_link_hash_entry *entry)
{
  elf_vtable_info *table = elf_entry_vtable_info (info, entry);
  elf_vtable_info *parent = elf_entry_vtable_info (info, table->parent_table);
  if (table->parent_table->is_start_stop)
    parent = nullptr;
  if (table->slot_used == nullptr)
    {
      if (parent != nullptr && parent->slot_used != nullptr)
        {
          table->slot_used = parent->slot_used;
          table->covered_bytes = parent->covered_bytes;
          table->array_owner = false;
        }
      return true;
    }
  if (!table->array_owner)
    return true;
  table->slot_used[-1] = true;
  if (parent == nullptr || parent->slot_used == nullptr)
    return true;
  // The child may cover fewer bytes than the parent uses.
  uint64_t slot = slot_bytes (info->output_file);
  if (parent->covered_bytes > table->covered_bytes && !grow_slots (info->output_file, table, parent->covered_bytes, slot))
    return false;
  for (uint64_t i = 0; i < parent->covered_bytes / slot; i++)
    if (parent->slot_used[i])
      table->slot_used[i] = true;
  return true;
}
}

bool
oxel_elf_gc_note_vtable_parent (oxel_link_info *info, oxel *file, asection *section, elf_link_hash_entry *parent,
                                oxel_vma offset)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *bed = get_elf_backend_data (file);
  Elf_Internal_Shdr *symtab = &data->symtab_header;
  uint64_t count = bed->s->symbol_bytes != 0 ? symtab->sh_size / bed->s->symbol_bytes : 0;
  if ((data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) == 0)
    count = count > symtab->sh_info ? count - symtab->sh_info : 0;

  elf_link_hash_entry *child = nullptr;
  for (uint64_t i = 0; i < count && data->symbol_hash_entries != nullptr; i++)
    {
      elf_link_hash_entry *h = data->symbol_hash_entries[i];
      if (h != nullptr && elf_entry_is_defined (h) && h->base.u.defined.section == section
          && h->base.u.defined.value == offset)
        {
          child = h;
          break;
        }
    }
  if (child == nullptr)
    {
      _oxel_report_error ("%pB: %pA+%#lx: no symbol found for INHERIT", file, section, (unsigned long) offset);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  elf_vtable_info *table = vtable_of (info, file, child);
  if (table == nullptr)
    return false;
  table->parent_table = parent != nullptr ? parent : elf_vtable_no_parent;
  return true;
}

bool
oxel_elf_gc_note_vtable_slot (oxel_link_info *info, oxel *file, asection *section, elf_link_hash_entry *entry,
                              oxel_vma addend)
{
  if (entry == nullptr)
    {
      _oxel_report_error ("%pB: section '%pA': corrupt VTENTRY entry", file, section);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  elf_vtable_info *table = vtable_of (info, file, entry);
  if (table == nullptr)
    return false;
  uint64_t slot = slot_bytes (file);
  if (addend >= table->covered_bytes || table->slot_used == nullptr)
    {
      bool undefined = entry->base.kind == LINK_SYM_UNDEFINED || entry->base.kind == LINK_SYM_WEAK_UNDEFINED;
      uint64_t size = !undefined && addend < entry->size ? entry->size : addend + slot;
      // Whole slots; an addend near the top of the address space cannot be
      // a slot of any table.
      if (size < addend || size > ~(uint64_t) 0 - slot)
        {
          _oxel_report_error ("%pB: section '%pA': corrupt VTENTRY entry", file, section);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      size = (size + slot - 1) / slot * slot;
      if (!grow_slots (file, table, size, slot))
        return false;
    }
  table->slot_used[addend / slot] = true;
  return true;
}

bool
gc_vtable_inherit_used_slots (elf_link_hash_entry *entry, void *data)
{
  auto *state = static_cast<elf_link_walk_state *> (data);
  oxel_link_info *info = state->info;
  if (entry->is_start_stop || !waiting (elf_entry_vtable_info (info, entry))
      || done (elf_entry_vtable_info (info, entry)))
    return true;
  // The chain of tables from ENTRY up to the first finished or root one;
  // parents are done before their children.
  std::vector<elf_link_hash_entry *> chain;
  std::unordered_set<elf_link_hash_entry *> seen;
  for (elf_link_hash_entry *t = entry; t != nullptr && !t->is_start_stop && waiting (elf_entry_vtable_info (info, t))
                                       && !done (elf_entry_vtable_info (info, t)) && seen.insert (t).second;
       t = elf_entry_vtable_info (info, t)->parent_table)
    chain.push_back (t);
  for (auto it = chain.rbegin (); it != chain.rend (); ++it)
    if (!inherit_one (state->info, *it))
      {
        state->failed = true;
        return false;
      }
  return true;
}

bool
gc_vtable_clear_unused_relocs (elf_link_hash_entry *entry, void *data)
{
  auto *state = static_cast<elf_link_walk_state *> (data);
  elf_vtable_info *table = elf_entry_vtable_info (state->info, entry);
  if (entry->is_start_stop || table == nullptr || table->parent_table == nullptr)
    return true;
  if (!elf_entry_is_defined (entry))
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return true;
    }
  asection *section = entry->base.u.defined.section;
  oxel *file = section->owner;
  if (file == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF || (section->flags & RELOC) == 0
      || section->relocation_count == 0)
    return true;
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, state->info, section, nullptr, nullptr, true);
  if (relocs == nullptr)
    {
      state->failed = true;
      return false;
    }
  uint64_t slot = slot_bytes (file);
  oxel_vma start = entry->base.u.defined.value;
  oxel_vma end = start + entry->size < start ? ~(oxel_vma) 0 : start + entry->size;
  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      Elf_Internal_Rela &rel = relocs[i];
      if (rel.r_offset < start || rel.r_offset >= end)
        continue;
      oxel_vma at = rel.r_offset - start;
      bool used = table->slot_used != nullptr && at < table->covered_bytes && table->slot_used[at / slot];
      if (!used)
        rel.r_offset = rel.r_info = rel.r_addend = 0;
    }
  return true;
}
