// Editing ELFv1 ".opd" sections before they are placed.
//
// Every function of an ELFv1 object has a descriptor in ".opd": an
// R_PPC64_ADDR64 naming the code at the entry's offset and an R_PPC64_TOC
// eight bytes further. A function whose code is not in the output (a
// link-once copy another file supplies, a section the script discards)
// leaves a descriptor nobody can call; the edit removes such entries,
// packs the rest forward and remembers, per 16 bytes of the old section,
// how far a symbol there moved (or -1 when its entry went), so that the
// relocation step and the symbol output follow.
//
// Entries are 24 bytes (code, TOC, environment) or 16 when the environment
// word overlaps the next entry's code word. A section whose relocations do
// not form such an array is reported and left as it is.
#include "ppc/elf64-link.h"

#include <algorithm>
#include <cstring>

namespace
{
using elf = elf64_class;

void
report_opd (const char *format, oxel *file)
{
  _oxel_report_error (format, file);
}

// Where the last ".opd" seen ends with a 16-byte entry, for the padding.
struct opd_tail
{
  oxel *file = nullptr;
  asection *section = nullptr;
};

// The check pass: whether the relocations form a regular array of
// entries, whether an entry needs editing, and how many entries are 16
// bytes long.
struct opd_shape
{
  bool broken = false;
  bool needs_edit = false;
  bool ends_short = false;
  uint64_t short_entries = 0;
};

opd_shape
check_opd (oxel *file, asection *opd, const Elf_Internal_Rela *relocs, Elf_Internal_Sym **locals, bool *failed)
{
  opd_shape shape;
  const uint32_t n = opd->relocation_count;
  const uint64_t size = opd->size;
  uint32_t i = 0;
  uint64_t offset = relocs[0].r_offset;
  auto not_regular = [&] {
    report_opd ("%pB: .opd is not a regular array of opd entries", file);
    shape.broken = true;
  };
  for (;;)
    {
      if (i + 1 >= n || relocs[i + 1].r_offset != offset + 8 || relocs[i].r_offset != offset)
        {
          not_regular ();
          return shape;
        }
      unsigned t0 = elf::r_type (relocs[i].r_info);
      unsigned t1 = elf::r_type (relocs[i + 1].r_info);
      if (t0 != R_PPC64_ADDR64 || t1 != R_PPC64_TOC)
        {
          _oxel_report_error ("%pB: unexpected reloc type %u in .opd section", file,
                              t0 != R_PPC64_ADDR64 ? t0 : t1);
          shape.broken = true;
          return shape;
        }
      ppc_link_hash_entry *h = nullptr;
      Elf_Internal_Sym *sym = nullptr;
      asection *target = nullptr;
      if (!ppc64_reloc_symbol (&h, &sym, &target, nullptr, locals, elf::r_sym (relocs[i].r_info), file))
        {
          *failed = true;
          return shape;
        }
      if (target == nullptr || target->owner == nullptr)
        {
          const char *name = h != nullptr ? h->elf.base.root.string
                                          : oxel_elf_section_string_at (file,
                                                                       oxel_elf_object_data (file)->symtab_header.sh_link,
                                                                       (unsigned) sym->st_name);
          _oxel_report_error ("%pB: undefined sym `%s' in .opd section", file, name != nullptr ? name : "");
          shape.broken = true;
          return shape;
        }
      if (target->owner != file || target->output_section == &oxel_abs_section)
        shape.needs_edit = true;

      i += 2;
      if (i == n - 1 || (i + 2 < n && elf::r_type (relocs[i + 2].r_info) == R_PPC64_TOC))
        i++;
      if (i >= n)
        {
          if (size >= 24 && size - 24 == offset)
            return shape;
          if (size >= 16 && size - 16 == offset)
            {
              shape.short_entries++;
              shape.ends_short = true;
              return shape;
            }
          not_regular ();
          return shape;
        }
      uint64_t next = relocs[i].r_offset;
      if (elf::r_type (relocs[i].r_info) != R_PPC64_ADDR64 || i + 1 >= n
          || elf::r_type (relocs[i + 1].r_info) != R_PPC64_TOC || (next != offset + 16 && next != offset + 24))
        {
          not_regular ();
          return shape;
        }
      if (next == offset + 16)
        shape.short_entries++;
      offset = next;
    }
}

// The descriptor of a ".name" code symbol, when it is defined.
ppc_link_hash_entry *
descriptor_of (oxel_link_info *info, ppc_link_hash_entry *h)
{
  if (h == nullptr || h->elf.base.root.string == nullptr || h->elf.base.root.string[0] != '.'
      || h->paired_entry == nullptr)
    return nullptr;
  elf_link_hash_entry *d = elf_follow_links (info, &h->paired_entry->elf);
  if (d == nullptr || !elf_entry_is_defined (d))
    return nullptr;
  return ppc_entry (d);
}

// Rewrites one ".opd" without its dead entries (and with its 16-byte
// entries widened when asked); false on a failure.
bool
edit_opd (oxel_link_info *info, oxel *file, asection *opd, Elf_Internal_Rela *relocs, const opd_shape &shape,
          bool widen, Elf_Internal_Sym **locals)
{
  const uint64_t old_size = opd->size;
  const uint32_t n = opd->relocation_count;
  // Readers bound their index by the larger of the old and new sizes.
  uint64_t new_capacity = old_size + (widen ? 8 * shape.short_entries : 0);
  auto *adjust = static_cast<int64_t *> (oxel_arena_zalloc (file, (new_capacity / 16 + 1) * sizeof (int64_t)));
  auto *contents = static_cast<oxel_byte *> (oxel_arena_alloc (file, old_size == 0 ? 1 : old_size));
  auto *out = widen ? static_cast<oxel_byte *> (oxel_arena_zalloc (file, new_capacity)) : contents;
  if (adjust == nullptr || contents == nullptr || out == nullptr)
    return false;
  if (opd->contents != nullptr && (opd->flags & IN_MEMORY) != 0)
    memcpy (contents, opd->contents, old_size);
  else if (!oxel_read_section_contents (file, opd, contents, 0, old_size))
    return false;

  ppc64_elf_section_data *data = ppc64_section_data (opd);
  data->section_kind = PPC64_SECTION_OPD;
  data->second.opd_adjust = adjust;

  uint64_t written = 0;
  uint32_t kept = 0;
  uint32_t i = 0;
  while (i < n)
    {
      // The entry's two relocations, and a third as the check pass
      // stepped over it.
      uint32_t end = std::min (i + 2, n);
      if (end == n - 1 || (end + 2 < n && elf::r_type (relocs[end + 2].r_info) == R_PPC64_TOC))
        end++;
      uint64_t offset = relocs[i].r_offset;
      uint64_t next = end < n ? relocs[end].r_offset : old_size;
      uint64_t entry_size = next - offset == 16 ? 16 : 24;
      if (offset > old_size || old_size - offset < entry_size)
        entry_size = old_size - std::min (offset, old_size);

      ppc_link_hash_entry *h = nullptr;
      Elf_Internal_Sym *sym = nullptr;
      asection *target = nullptr;
      if (!ppc64_reloc_symbol (&h, &sym, &target, nullptr, locals, elf::r_sym (relocs[i].r_info), file))
        return false;
      ppc_link_hash_entry *descriptor = descriptor_of (info, h);
      bool removed = target == nullptr || target->owner != file || target->output_section == &oxel_abs_section;
      if (removed)
        {
          if (descriptor != nullptr && target != nullptr && target->owner == file)
            {
              descriptor->elf.base.u.defined.section = target;
              descriptor->elf.base.u.defined.value = 0;
            }
          adjust[offset / 16] = -1;
          if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
            for (uint32_t k = i; k < end; k++)
              if (!ppc64_drop_dynreloc_count (&relocs[k], opd, info, locals, nullptr, nullptr))
                return false;
        }
      else
        {
          int64_t moved = (int64_t) written - (int64_t) offset;
          if (descriptor != nullptr)
            {
              descriptor->elf.base.u.defined.value = written;
              descriptor->value_moved = 1;
            }
          adjust[offset / 16] = moved;
          memmove (out + written, contents + offset, entry_size);
          for (uint32_t k = i; k < end; k++)
            {
              Elf_Internal_Rela r = relocs[k];
              r.r_offset += moved;
              relocs[kept++] = r;
            }
          written += entry_size;
          if (widen && entry_size == 16)
            {
              memset (out + written, 0, 8);
              written += 8;
            }
        }
      i = end;
    }

  opd->contents = out;
  opd->flags |= IN_MEMORY;
  oxel_elf_section_data (opd)->this_hdr.contents = out;
  oxel_elf_section_data (opd)->relocs = relocs;
  // A shrunk section keeps its old size beside the new one, as other
  // edited sections do; a widened one only grew.
  if (written < old_size)
    opd->prior_size = old_size;
  opd->size = written;
  opd->relocation_count = kept;
  // Descriptor lookups from now on take offsets in the edited section: they
  // must search the moved relocations, not the ones read from the file
  // (which an earlier lookup may have cached).
  data->third.opd_relocs = relocs;
  data->opd_reloc_count = kept;
  if (Elf_Internal_Shdr *header = _oxel_elf_sole_reloc_header (opd); header != nullptr)
    header->sh_size = (uint64_t) kept * get_elf_backend_data (file)->s->rela_bytes;
  return true;
}

// The last ".opd" ends with a 16-byte entry whose third word would be the
// start of whatever follows: eight zero bytes keep it a descriptor.
bool
pad_last_opd (oxel *file, asection *opd)
{
  oxel_size_type size = opd->size;
  auto *grown = static_cast<oxel_byte *> (oxel_arena_zalloc (file, size + 8));
  if (grown == nullptr)
    return false;
  if (opd->contents != nullptr && (opd->flags & IN_MEMORY) != 0)
    memcpy (grown, opd->contents, size);
  else if (!oxel_read_section_contents (file, opd, grown, 0, size))
    return false;
  opd->contents = grown;
  opd->flags |= IN_MEMORY;
  oxel_elf_section_data (opd)->this_hdr.contents = grown;
  opd->size = size + 8;
  return true;
}
}

namespace
{
// What the scan reserved for REL of SECTION: false on a read failure, else
// *RESERVED says whether it counted a dynamic relocation, and ENTRY,
// SYMBOL and *SYM_SECTION say what REL refers to. Reads only.
bool
find_dynreloc_reservation (const Elf_Internal_Rela *rel, asection *section, oxel_link_info *info,
                           Elf_Internal_Sym **locals, ppc_link_hash_entry *&entry, const Elf_Internal_Sym *&symbol,
                           asection **sym_section, bool *ifunc, bool *reserved)
{
  unsigned type = elf::r_type (rel->r_info);
  *sym_section = nullptr;
  *reserved = false;
  *ifunc = false;
  if (locals != nullptr)
    {
      Elf_Internal_Sym *found = nullptr;
      if (!ppc64_reloc_symbol (&entry, &found, sym_section, nullptr, locals, elf::r_sym (rel->r_info),
                               section->owner))
        return false;
      symbol = found;
    }
  else if (symbol != nullptr)
    *sym_section = oxel_elf_index_to_section (section->owner, symbol->st_shndx);
  else if (entry != nullptr && elf_entry_is_defined (&entry->elf))
    *sym_section = entry->elf.base.u.defined.section;

  if (ppc64_is_toc16_type (type))
    {
      if (entry == nullptr)
        return true;
    }
  else if (!ppc64_is_dynamic_data_type (type))
    return true;

  *ifunc = entry != nullptr ? entry->elf.type == STT_GNU_IFUNC
                            : symbol != nullptr && elf_st_type (symbol->st_info) == STT_GNU_IFUNC;
  if (entry != nullptr && !_oxel_elf_symbol_binds_locally (&entry->elf, info, false))
    *reserved = true;
  else if (oxel_output_is_pic (info))
    {
      bool absolute = entry != nullptr ? elf_entry_is_defined (&entry->elf)
                                           && entry->elf.base.u.defined.section == &oxel_abs_section
                                       : symbol != nullptr && *sym_section == &oxel_abs_section;
      *reserved = ppc64_reloc_needs_dynamic (info, type) && !absolute && (entry != nullptr || symbol != nullptr);
    }
  else
    *reserved = *ifunc;
  return true;
}
}

int
ppc64_dynreloc_reserved (const Elf_Internal_Rela *rel, asection *section, oxel_link_info *info,
                         Elf_Internal_Sym **locals)
{
  ppc_link_hash_entry *entry = nullptr;
  const Elf_Internal_Sym *symbol = nullptr;
  asection *sym_section;
  bool ifunc, reserved;
  if (!find_dynreloc_reservation (rel, section, info, locals, entry, symbol, &sym_section, &ifunc, &reserved))
    return -1;
  return reserved ? 1 : 0;
}

bool
ppc64_drop_dynreloc_count (const Elf_Internal_Rela *rel, asection *section, oxel_link_info *info,
                           Elf_Internal_Sym **locals, ppc_link_hash_entry *entry, const Elf_Internal_Sym *symbol)
{
  unsigned type = elf::r_type (rel->r_info);
  asection *sym_section;
  bool ifunc, reserved;
  if (!find_dynreloc_reservation (rel, section, info, locals, entry, symbol, &sym_section, &ifunc, &reserved))
    return false;
  if (!reserved)
    return true;

  bool relative = (type == R_PPC64_ADDR64 || type == R_PPC64_TOC) && rel->r_offset % 8 == 0 && section->align_log2 > 2;
  bool list_empty;
  if (entry != nullptr)
    {
      auto **link = reinterpret_cast<ppc_dyn_reloc_count **> (&entry->elf.dynamic_relocs);
      list_empty = *link == nullptr;
      for (; *link != nullptr; link = &(*link)->next)
        {
          ppc_dyn_reloc_count *p = *link;
          if (p->section != section)
            continue;
          if (p->count > 0)
            p->count--;
          if (!ppc64_reloc_needs_dynamic (info, type) && p->pc_count > 0)
            p->pc_count--;
          if (relative && p->relative_count > 0)
            p->relative_count--;
          if (p->count == 0)
            *link = p->next;
          return true;
        }
    }
  else
    {
      asection *home = sym_section;
      if (home == nullptr || home->format_data == nullptr || !ppc64_is_elf_file (home->owner))
        home = section;
      ppc_local_dyn_reloc_count **link = &ppc64_section_data (home)->local_dynamic_relocs;
      list_empty = *link == nullptr;
      for (; *link != nullptr; link = &(*link)->next)
        {
          ppc_local_dyn_reloc_count *p = *link;
          if (p->section != section || p->ifunc != (ifunc ? 1u : 0u))
            continue;
          if (p->count > 0)
            p->count--;
          if (relative && p->relative_count > 0)
            p->relative_count--;
          if (p->count == 0)
            *link = p->next;
          return true;
        }
    }
  if (list_empty && info->gc_enabled)
    return true;
  _oxel_report_error ("dynreloc miscount for %pB, section %pA", section->owner, section);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

bool
ppc64_move_opd_symbol (oxel_link_hash_entry *entry, void *)
{
  ppc_link_hash_entry *h = ppc_entry (elf_entry (entry));
  if (!elf_entry_is_defined (&h->elf) || h->value_moved)
    return true;
  asection *section = h->elf.base.u.defined.section;
  if (section == nullptr || section->owner == nullptr || section->format_data == nullptr
      || !ppc64_is_elf_file (section->owner))
    return true;
  ppc64_elf_section_data *data = ppc64_section_data (section);
  if (data->section_kind != PPC64_SECTION_OPD || data->second.opd_adjust == nullptr)
    return true;
  uint64_t old_size = section->prior_size != 0 ? section->prior_size : section->size;
  uint64_t value = h->elf.base.u.defined.value;
  if (value / 16 > old_size / 16)
    return true;
  int64_t amount = data->second.opd_adjust[value / 16];
  if (amount == -1)
    {
      oxel *file = section->owner;
      ppc64_elf_file_data *fdata = ppc64_elf_data (file);
      if (fdata->removed_entries_home == nullptr)
        for (asection *s = file->sections; s != nullptr; s = s->next)
          if (s->output_section == &oxel_abs_section && s->info_kind != SEC_INFO_MERGE
              && s->info_kind != SEC_INFO_JUST_SYMBOLS)
            {
              fdata->removed_entries_home = s;
              break;
            }
      // Without a discarded section of its own the symbol goes to the
      // absolute section and is left out of the output.
      h->elf.base.u.defined.section = fdata->removed_entries_home != nullptr ? fdata->removed_entries_home
                                                                             : &oxel_abs_section;
      h->removed_descriptor = fdata->removed_entries_home == nullptr;
      h->elf.base.u.defined.value = 0;
    }
  else
    h->elf.base.u.defined.value = value + amount;
  h->value_moved = 1;
  return true;
}

bool
ppc64_elf_prune_opd (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const bool widen_asked = ppc64_params_of (table).widen_opd_entries != 0;
  bool any_edited = false;
  opd_tail tail;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file))
        continue;
      asection *opd = oxel_lookup_section (file, ".opd");
      if (opd == nullptr || opd->size == 0 || (opd->flags & CONTENTS) == 0 || opd->info_kind == SEC_INFO_JUST_SYMBOLS
          || opd->relocation_count == 0 || opd->output_section == &oxel_abs_section || opd->format_data == nullptr)
        continue;
      Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, opd, nullptr, nullptr, true);
      if (relocs == nullptr)
        return false;
      Elf_Internal_Sym *locals = nullptr;
      bool failed = false;
      opd_shape shape = check_opd (file, opd, relocs, &locals, &failed);
      bool widen = widen_asked && shape.short_entries != 0;
      bool ok = !failed;
      if (ok && !shape.broken && (shape.needs_edit || widen))
        {
          ok = edit_opd (info, file, opd, relocs, shape, widen, &locals);
          any_edited = true;
        }
      ppc64_free_locals (file, locals);
      if (!ok)
        return false;
      if (!shape.broken && shape.ends_short && !widen)
        {
          // Whether the last entry is still a 16-byte one after the edit.
          const uint32_t n = opd->relocation_count;
          bool still_short = n != 0 && opd->size >= 16 && relocs[n - 1].r_offset < opd->size;
          uint32_t last = n;
          while (last > 0 && elf::r_type (relocs[last - 1].r_info) != R_PPC64_ADDR64)
            last--;
          still_short = still_short && last > 0 && opd->size - relocs[last - 1].r_offset == 16;
          tail = still_short ? opd_tail {file, opd} : opd_tail {};
        }
      else
        tail = {};
    }
  if (any_edited)
    oxel_link_hash_walk (info->link_table, ppc64_move_opd_symbol, nullptr);
  if (tail.section != nullptr && info->output_kind != OXEL_OUTPUT_RELOCATABLE && !pad_last_opd (tail.file, tail.section))
    return false;
  return true;
}
