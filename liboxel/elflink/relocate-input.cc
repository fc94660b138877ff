// Relocating and writing one ELF input of the final link: its local symbols
// go to .symtab, each of its sections contributed to the output passes
// through the back end's relocation step, relocation output gets the
// section's entries rewritten for the output's symbols and places, and the
// contents go to the output. Every buffer comes from the final link's
// scratch space, sized once for the largest input.
#include "elf/elf-local.h"
#include "elflink/eh-frame.h"
#include "elflink/final-link.h"
#include "elflink/complex-relocs.h"
#include "elflink/sframe-merge.h"
#include "elflink/merge.h"
#include "elflink/output-symbols.h"
#include "elflink/stabs.h"
#include "oxel-internal.h"

#include <algorithm>
#include <cstring>

namespace
{
using oxel_elf_local::section_discarded;

unsigned
symbol_type (const Elf_Internal_Sym &s)
{
  return s.st_info & 0xf;
}

unsigned
symbol_binding (const Elf_Internal_Sym &s)
{
  return s.st_info >> 4;
}

// What one call works on: the input, its symbol table's shape and the
// link's settings.
struct input_walk
{
  elf_final_link_info *flinfo;
  oxel *output;
  oxel_link_info *info;
  oxel *input;
  const elf_backend_data *out_record;
  const elf_backend_data *in_record;
  elf_object_data *in_data;
  bool relocatable;
  bool emit_relocs;
  bool unordered;
  uint64_t locals;
  uint64_t first_global;
  uint64_t symbol_count;
  Elf_Internal_Sym *local_symbols;
  bool file_symbol_seen;
  unsigned shift;
  uint64_t type_mask;
};

bool
from_plugin (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0;
}

// The base name of an input, for the made-up STT_FILE symbol.
const char *
base_name (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Whether the output section of SECTION was taken out of the output's list.
bool
output_section_removed (oxel *output, const asection *out)
{
  // The absolute section stands for a discarded input section here.
  if (out == nullptr || out->owner != output)
    return true;
  return out->next == nullptr ? output->last_section != out : out->next->prev != out;
}

// The section a local symbol's index names in INPUT.
asection *
local_symbol_section (oxel *input, const Elf_Internal_Sym &symbol)
{
  if (symbol.st_shndx == SHN_ABS)
    return &oxel_abs_section;
  if (symbol.st_shndx == SHN_COMMON)
    return &oxel_com_section;
  if (symbol.st_shndx == SHN_UNDEF)
    return &oxel_und_section;
  asection *section = symbol.st_shndx < SHN_LORESERVE ? oxel_elf_index_to_section (input, symbol.st_shndx) : nullptr;
  return section != nullptr ? section : &oxel_und_section;
}

// Gives a local symbol copied for .symtab its output section index and its
// output value; false (index SHN_BAD) when its section has no place.
bool
settle_local_copy (input_walk &w, Elf_Internal_Sym &copy, asection *section)
{
  asection *out = section->output_section;
  if (section == &oxel_abs_section)
    {
      out = section;
      copy.st_shndx = SHN_ABS;
    }
  else if (section == &oxel_und_section)
    {
      out = section;
      copy.st_shndx = SHN_UNDEF;
    }
  else if (section == &oxel_com_section)
    {
      out = section;
      copy.st_shndx = SHN_COMMON;
    }
  else
    copy.st_shndx = _oxel_elf_output_section_index (w.output, section);
  if (copy.st_shndx == SHN_BAD)
    return false;
  copy.st_value += section->offset_in_output;
  if (!w.relocatable)
    {
      copy.st_value += out->vma;
      if (symbol_type (copy) == STT_TLS)
        {
          elf_link_global_table *table = elf_link_table (w.info);
          asection *tls = table != nullptr ? table->tls_section : nullptr;
          if (tls != nullptr)
            copy.st_value -= tls->vma;
          else
            copy.st_info = (uint8_t) ((copy.st_info & 0xf0) | STT_NOTYPE);
        }
    }
  return true;
}

// Stages local symbol I now (a relocation or a group signature needs it):
// the result of the staging routine, or 0 on failure.
int
stage_local_now (input_walk &w, uint64_t i, oxel_vma extra)
{
  Elf_Internal_Sym copy = w.local_symbols[i];
  asection *section = w.flinfo->local_section_map[i];
  if (section == nullptr)
    section = &oxel_und_section;
  const char *name = oxel_elf_section_string_at (w.input, w.in_data->symtab_header.sh_link, (unsigned) copy.st_name);
  if (name == nullptr)
    return 0;
  if (!settle_local_copy (w, copy, section))
    {
      oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
      return 0;
    }
  copy.st_value += extra;
  int result = elf_link_stage_symbol (w.flinfo, name, &copy, section, nullptr);
  if (result == 1)
    w.flinfo->local_index_map[i] = (int64_t) w.output->symbol_count - 1;
  return result;
}

bool
stage_file_symbol (input_walk &w, const char *name)
{
  Elf_Internal_Sym file_symbol {};
  file_symbol.st_info = (uint8_t) (STB_LOCAL << 4 | STT_FILE);
  file_symbol.st_shndx = SHN_ABS;
  if (elf_link_stage_symbol (w.flinfo, name, &file_symbol, &oxel_abs_section, nullptr) == 0)
    return false;
  w.flinfo->file_sym_count++;
  w.file_symbol_seen = true;
  return true;
}

bool
kept_name (oxel_link_info *info, const char *name)
{
  return info->keep_names != nullptr && oxel_hash_lookup (info->keep_names, name, false, false) != nullptr;
}

bool
is_local_label (oxel *input, const char *name)
{
  return input->vector->is_local_label != nullptr && input->vector->is_local_label (input, name);
}

// The local symbols, in table order.
bool
output_locals (input_walk &w)
{
  elf_final_link_info *flinfo = w.flinfo;
  oxel_link_info *info = w.info;
  for (uint64_t i = 0; i < w.locals; i++)
    {
      Elf_Internal_Sym &symbol = w.local_symbols[i];
      flinfo->local_index_map[i] = -1;
      flinfo->local_section_map[i] = nullptr;
      if (w.unordered && symbol_binding (symbol) != STB_LOCAL)
        continue;

      // A symbol in merged contents is moved to its place in the merged
      // image, in the symbol array itself: the relocation pass and later
      // stagings read the value together with the section recorded here,
      // which may now be another input's copy of the contents.
      asection *section = local_symbol_section (w.input, symbol);
      if (section->info_kind == SEC_INFO_MERGE && symbol_type (symbol) != STT_SECTION && section->info != nullptr)
        symbol.st_value = _oxel_merge_translate_offset (w.output, &section,
                                                        static_cast<elf_merge_member *> (section->info), symbol.st_value);
      flinfo->local_section_map[i] = section;
      Elf_Internal_Sym copy = symbol;

      if (section == &oxel_und_section || symbol_type (symbol) == STT_SECTION)
        continue;
      if (info->strip_mode == 3 || info->discard_mode == 3)
        continue;
      bool real_index = symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE;
      if (real_index && output_section_removed (w.output, section->output_section))
        continue;

      const char *name = oxel_elf_section_string_at (w.input, w.in_data->symtab_header.sh_link, (unsigned) symbol.st_name);
      if (name == nullptr)
        return false;
      if (info->strip_mode == 2 && !kept_name (info, name))
        continue;
      if (is_local_label (w.input, name)
          && (info->discard_mode == 2
              || (info->discard_mode == 0 && !w.relocatable && (section->flags & MERGE) != 0)))
        continue;

      if (symbol_type (symbol) == STT_FILE)
        {
          if (from_plugin (w.input))
            continue;
          flinfo->file_sym_count++;
          w.file_symbol_seen = true;
        }
      else if (!w.file_symbol_seen && !stage_file_symbol (w, from_plugin (w.input) ? nullptr : base_name (w.input->filename)))
        return false;

      if (!settle_local_copy (w, copy, section))
        {
          oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
          return false;
        }
      int result = elf_link_stage_symbol (flinfo, name, &copy, section, nullptr);
      if (result == 0)
        return false;
      if (result == 1)
        flinfo->local_index_map[i] = (int64_t) w.output->symbol_count - 1;
    }
  return true;
}

// The link entry of global symbol INDEX, links followed; null when it has
// none.
elf_link_hash_entry *
global_entry (input_walk &w, uint64_t index)
{
  if (w.in_data->symbol_hash_entries == nullptr || index < w.first_global || index >= w.symbol_count)
    return nullptr;
  elf_link_hash_entry *entry = w.in_data->symbol_hash_entries[index - w.first_global];
  return entry != nullptr ? elf_follow_links (w.info, entry) : nullptr;
}

bool
is_global_index (const input_walk &w, uint64_t index)
{
  return index >= w.locals || (w.unordered && w.flinfo->local_section_map[index] == nullptr);
}

// The signature symbol of a section group of relocatable output.
bool
settle_group_signature (input_walk &w, asection *group)
{
  elf_section_data *data = oxel_elf_section_data (group);
  asection *out = group->output_section;
  if (out == nullptr || out == &oxel_abs_section)
    return true;
  Elf_Internal_Shdr *out_header = &oxel_elf_section_data (out)->this_hdr;
  uint64_t index = data->this_hdr.sh_info;
  if (index >= w.symbol_count)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (is_global_index (w, index))
    {
      elf_link_hash_entry *entry = global_entry (w, index);
      if (entry == nullptr)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      entry->output_index = -2;
      out_header->sh_info = (uint32_t) -2;
      return true;
    }
  const Elf_Internal_Sym &symbol = w.local_symbols[index];
  if (symbol_type (symbol) == STT_SECTION)
    {
      asection *section = w.flinfo->local_section_map[index];
      asection *target = section != nullptr ? section->output_section : nullptr;
      out_header->sh_info = target != nullptr ? (uint32_t) target->target_index : 0;
      return true;
    }
  if (w.flinfo->local_index_map[index] == -1)
    {
      // Its value counts from the group section's place.
      int result = stage_local_now (w, index, group->offset_in_output);
      if (result == 0)
        return false;
      if (result == 2)
        OXEL_ABORT ();
    }
  out_header->sh_info = (uint32_t) w.flinfo->local_index_map[index];
  return true;
}

// Where an input offset lands in the edited output form of SECTION: -1
// when the entry was deleted, -2 when the section's writer rewrites the
// place itself, ELF_OFFSET_INVALID when the edit data cannot map it.
int64_t
edited_offset (input_walk &w, asection *section, oxel_vma offset)
{
  if (section->info_kind == SEC_INFO_STABS)
    {
      oxel_vma moved = _oxel_stab_translate_offset (section, static_cast<elf_stab_section_info *> (section->info),
                                                    offset);
      return moved == ~(oxel_vma) 0 ? -1 : (int64_t) moved;
    }
  return _oxel_elf_map_section_offset (w.output, w.info, section, offset);
}

// The pre-scan of one section's relocations: every global symbol is known,
// and relocations against discarded definitions are reported or moved to
// the kept copy.
bool
prescan_relocs (input_walk &w, asection *section, Elf_Internal_Rela *relocs, uint64_t count)
{
  const elf_backend_data *bed = w.out_record;
  int action = -1;
  bool edited = section->info_kind == SEC_INFO_STABS || section->info_kind == SEC_INFO_EH_FRAME
                || section->info_kind == SEC_INFO_EH_FRAME_ENTRY || section->info_kind == SEC_INFO_SFRAME;
  if (!edited && (bed->discarded_relocs_handled == nullptr || !bed->discarded_relocs_handled (section)))
    action = (int) (bed->discarded_ref_policy != nullptr ? bed->discarded_ref_policy (section)
                                                          : _oxel_elf_discarded_section_policy (section));

  for (uint64_t r = 0; r < count; r++)
    {
      uint64_t index = relocs[r].r_info >> w.shift;
      if (index == 0)
        continue;
      if (index >= w.symbol_count)
        {
          // The reader has refused these; never index past the table.
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      asection *definition = nullptr;
      const char *name = nullptr;
      elf_link_hash_entry *entry = nullptr;
      if (is_global_index (w, index))
        {
          elf_link_hash_entry *raw = w.in_data->symbol_hash_entries != nullptr && index >= w.first_global
                                       ? w.in_data->symbol_hash_entries[index - w.first_global]
                                       : nullptr;
          entry = raw != nullptr ? elf_follow_links (w.info, raw) : nullptr;
          if (entry == nullptr)
            {
              _oxel_report_error ("error: %pB contains a reloc (%#lx) for section %pA that references a "
                                  "non-existent global symbol",
                                  w.input, (unsigned long) relocs[r].r_info, section);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          oxel_link_hash_entry &base = entry->base;
          if ((base.kind == LINK_SYM_DEFINED || base.kind == LINK_SYM_WEAK_DEFINED)
              && from_plugin (base.u.defined.section->owner)
              && (base.u.defined.section->owner->flags & OXEL_LINKER_CREATED) == 0 && !from_plugin (w.input))
            {
              base.kind = LINK_SYM_UNDEFINED;
              base.u.undefined.file = base.u.defined.section->owner;
            }
          if (base.kind == LINK_SYM_DEFINED || base.kind == LINK_SYM_WEAK_DEFINED)
            definition = base.u.defined.section;
          name = base.root.string;
        }
      else
        {
          definition = w.flinfo->local_section_map[index];
          name = oxel_elf_sym_display_name (w.input, &w.in_data->symtab_header, &w.local_symbols[index], definition);
        }

      unsigned type = is_global_index (w, index) ? entry->type : symbol_type (w.local_symbols[index]);
      if (!w.relocatable && (type == STT_RELC || type == STT_SRELC))
        {
          // The symbol's name is an expression; its value is what it
          // computes at this place.
          const char *text = entry != nullptr ? entry->base.root.string
                                              : oxel_elf_section_string_at (w.input, w.in_data->symtab_header.sh_link,
                                                                            (unsigned) w.local_symbols[index].st_name);
          if (text == nullptr)
            return false;
          oxel_vma dot = relocs[r].r_offset + section->offset_in_output
                         + (section->output_section != nullptr ? section->output_section->vma : 0);
          oxel_vma value;
          if (!oxel_elf_eval_complex_symbol (&value, &text, w.input, w.flinfo, dot, w.local_symbols, w.locals,
                                             type == STT_SRELC))
            return false;
          if (entry != nullptr)
            {
              entry->base.kind = LINK_SYM_DEFINED;
              entry->base.u.defined.section = &oxel_abs_section;
              entry->base.u.defined.value = value;
            }
          else if (symbol_binding (w.local_symbols[index]) == STB_LOCAL)
            {
              w.local_symbols[index].st_value = value;
              w.local_symbols[index].st_shndx = SHN_ABS;
              w.flinfo->local_section_map[index] = &oxel_abs_section;
            }
          else
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          continue;
        }

      if (action == -1 || definition == nullptr || !section_discarded (definition))
        continue;
      if ((action & ELF_DISCARDED_COMPLAIN) != 0)
        w.info->hooks->report_error (w.info,
                                     "%X`%s' referenced in section `%pA' of %pB: defined in discarded section "
                                     "`%pA' of %pB\n",
                                     name != nullptr ? name : "", section, w.input, definition, definition->owner);
      if ((action & ELF_DISCARDED_PRETEND) != 0)
        {
          asection *kept = _oxel_elf_resolve_kept_section (definition, w.info);
          if (kept != nullptr)
            {
              if (entry != nullptr)
                entry->base.u.defined.section = kept;
              else
                w.flinfo->local_section_map[index] = kept;
            }
        }
    }
  return true;
}

// The relocations of SECTION rewritten for relocation output, then handed
// to the back end's writer.
bool
rewrite_relocs (input_walk &w, asection *section, Elf_Internal_Rela *relocs)
{
  oxel *output = w.output;
  asection *out = section->output_section;
  elf_section_data *in_data = oxel_elf_section_data (section);
  elf_section_data *out_data = oxel_elf_section_data (out);
  const elf_backend_data *bed = w.out_record;
  unsigned per_external = bed->s->rels_per_external;

  Elf_Internal_Shdr *rel_header = in_data->rel.header;
  Elf_Internal_Shdr *rela_header = in_data->rela.header;
  uint64_t rel_count = rel_header != nullptr && rel_header->sh_entsize != 0 ? rel_header->sh_size / rel_header->sh_entsize : 0;
  uint64_t rela_count = rela_header != nullptr && rela_header->sh_entsize != 0 ? rela_header->sh_size / rela_header->sh_entsize : 0;

  // The REL part goes on from the output's REL record, the RELA part from
  // its RELA record; a part without a record there has nowhere to go.
  elf_link_hash_entry **rel_hashes = out_data->rel.hashes != nullptr ? out_data->rel.hashes + out_data->rel.count : nullptr;
  elf_link_hash_entry **rela_hashes = out_data->rela.hashes != nullptr ? out_data->rela.hashes + out_data->rela.count : nullptr;
  if ((rel_count != 0 && rel_hashes == nullptr) || (rela_count != 0 && rela_hashes == nullptr))
    {
      _oxel_report_error ("%pB: %pA: no output relocation section for the relocations of %pB section %pA", output,
                          out, w.input, section);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  elf_link_hash_entry **slot = rel_count != 0 ? rel_hashes : rela_hashes;

  bool adjust_addends = elf_has_feature (bed, ELF_FEATURE_RELA_ADJUSTED_GENERICALLY);
  oxel_vma last_offset = section->offset_in_output + (w.relocatable ? 0 : out->vma);
  uint64_t total = (rel_count + rela_count) * per_external;
  for (uint64_t r = 0; r < total; r++)
    {
      if (r == rel_count * per_external)
        slot = rela_hashes;
      bool in_rela_part = r >= rel_count * per_external;
      Elf_Internal_Rela &rel = relocs[r];
      elf_link_hash_entry **this_slot = slot;
      if ((r + 1) % per_external == 0)
        slot++;

      int64_t offset = edited_offset (w, section, rel.r_offset);
      if (offset == ELF_OFFSET_INVALID)
        return false;
      if (offset < 0)
        {
          rel.r_offset = last_offset;
          rel.r_info = 0;
          rel.r_addend = 0;
          continue;
        }
      rel.r_offset = (oxel_vma) offset + section->offset_in_output + (w.relocatable ? 0 : out->vma);
      last_offset = rel.r_offset;

      uint64_t index = rel.r_info >> w.shift;
      if (index == 0)
        continue;
      if (index >= w.symbol_count)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      uint64_t new_index = 0;
      if (is_global_index (w, index))
        {
          elf_link_hash_entry *entry = global_entry (w, index);
          if (entry == nullptr)
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          if (entry->output_index >= 0)
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          entry->output_index = -2;
          *this_slot = entry;
        }
      else if (symbol_type (w.local_symbols[index]) == STT_SECTION)
        {
          asection *target = w.flinfo->local_section_map[index];
          if (target == nullptr || (target != &oxel_abs_section && target->owner == nullptr))
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          if (target != &oxel_abs_section)
            {
              asection *target_out = target->output_section;
              if (target_out == &oxel_abs_section)
                {
                  asection *kept = _oxel_elf_resolve_kept_section (target, w.info);
                  if (kept != nullptr && kept->output_section != nullptr)
                    {
                      target_out = kept->output_section;
                      rel.r_addend -= (int64_t) kept->output_section->vma;
                    }
                }
              if (target_out != nullptr && target_out != &oxel_abs_section)
                {
                  new_index = (uint64_t) target_out->target_index;
                  if (new_index == 0)
                    {
                      rel.r_addend += (int64_t) target_out->vma;
                      asection *near = _oxel_pick_substitute_output_section (output, target_out, target_out->vma);
                      rel.r_addend -= (int64_t) near->vma;
                      new_index = (uint64_t) near->target_index;
                    }
                }
              if (adjust_addends && in_rela_part)
                rel.r_addend += (int64_t) target->offset_in_output;
            }
        }
      else
        {
          if (w.flinfo->local_index_map[index] == -1)
            {
              if (w.info->strip_mode == 3)
                {
                  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                  return false;
                }
              int result = stage_local_now (w, index, 0);
              if (result == 0)
                return false;
              if (result == 2)
                OXEL_ABORT ();
            }
          new_index = (uint64_t) w.flinfo->local_index_map[index];
        }
      rel.r_info = new_index << w.shift | (rel.r_info & w.type_mask);
    }

  auto write = bed->write_output_relocs != nullptr ? bed->write_output_relocs : _oxel_elf_emit_output_relocs;
  if (rel_count != 0 && !write (output, section, rel_header, relocs, rel_hashes))
    return false;
  if (rela_count != 0 && !write (output, section, rela_header, relocs + rel_count * per_external, rela_hashes))
    return false;
  return true;
}

// The contents of SECTION written to the output by its edit kind.
bool
write_contents (input_walk &w, asection *section, oxel_byte *contents)
{
  oxel *output = w.output;
  asection *out = section->output_section;
  if (w.out_record->write_special_contents != nullptr
      && w.out_record->write_special_contents (output, w.info, section, contents))
    return true;
  switch (section->info_kind)
    {
    case SEC_INFO_MERGE:
      return _oxel_write_merged_section (output, section, static_cast<elf_merge_member *> (section->info));
    case SEC_INFO_STABS:
      if (elf_link_global_table *table = elf_link_table (w.info); table != nullptr)
        return _oxel_stab_write_section (output, table->stab_state, section, &section->info, contents);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    case SEC_INFO_EH_FRAME:
      return _oxel_elf_emit_eh_frame_section (output, w.info, section, contents);
    case SEC_INFO_SFRAME:
      // Merged now, written by the final link's end.
      return _oxel_elf_merge_sframe (output, w.info, section, contents);
    case SEC_INFO_EH_FRAME_ENTRY:
      return _oxel_elf_emit_eh_frame_entry (output, w.info, section, contents);
    default:
      break;
    }
  if ((section->flags & EXCLUDE) != 0)
    return true;
  oxel_size_type octets = oxel_octets_per_unit (output, out);
  oxel_vma place = section->offset_in_output * octets;
  unsigned address_bytes = w.out_record->s->address_bits / 8;
  if (section->reverse_copy && section->size > address_bytes)
    {
      uint64_t relocs_times = (uint64_t) section->relocation_count * address_bytes;
      if (section->size % address_bytes != 0
          || (section->relocation_count != 0
              && section->size * w.out_record->s->rels_per_external != relocs_times))
        {
          _oxel_report_error ("error: %pB: size of section %pA is not multiple of address size", w.input, section);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      for (oxel_size_type at = section->size; at != 0; at -= address_bytes, place += address_bytes)
        if (!oxel_write_section_contents (output, out, contents + at - address_bytes, (file_ptr) place, address_bytes))
          return false;
      return true;
    }
  return oxel_write_section_contents (output, out, contents, (file_ptr) place, section->size);
}

// The relocations of SECTION applied without a back-end pass: the
// relocations whose description the generic code computes alone.
int
apply_generic (input_walk &w, asection *section, oxel_byte *contents, Elf_Internal_Rela *relocs, uint64_t count);
}

bool
elf_link_input_oxel (elf_final_link_info *flinfo, oxel *input)
{
  if (elf_input_is_shared (input))
    return true;
  oxel *output = flinfo->output_file;
  oxel_link_info *info = flinfo->link_info;
  input_walk w {};
  w.flinfo = flinfo;
  w.output = output;
  w.info = info;
  w.input = input;
  w.out_record = get_elf_backend_data (output);
  w.in_record = get_elf_backend_data (input);
  w.in_data = oxel_elf_object_data (input);
  w.relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  w.emit_relocs = w.relocatable || info->emit_relocs;
  bool elf32 = w.out_record->s->elf_class == ELFCLASS32;
  w.shift = elf32 ? 8 : 32;
  w.type_mask = elf32 ? 0xff : 0xffffffff;

  // The OS-ABI features the input uses carry over to the output.
  int osabi = w.out_record->osabi;
  if (osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD)
    {
      uint32_t bits = w.in_data->flag_word
                      & (ELF_OBJECT_USES_MBIND | ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE
                         | (w.relocatable ? ELF_OBJECT_USES_RETAIN : 0));
      oxel_elf_object_data (output)->flag_word |= bits;
    }

  Elf_Internal_Shdr *symtab = &w.in_data->symtab_header;
  uint64_t symbol_bytes = w.in_record->s->symbol_bytes;
  // A linker-made input has no symbol table of its own; the relocations a
  // back end made for it name entries of its symbol-hash array, whose
  // length the table header gives.
  bool named_entries = (input->flags & OXEL_LINKER_CREATED) != 0 && w.in_data->symbol_hash_entries != nullptr;
  w.symbol_count = (w.in_data->symtab_index != 0 || named_entries) && symbol_bytes != 0
                     ? symtab->sh_size / symbol_bytes
                     : 0;
  w.unordered = (w.in_data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0;
  if (w.unordered)
    {
      w.locals = w.symbol_count;
      w.first_global = 0;
    }
  else
    {
      w.locals = w.in_data->symtab_index != 0 ? std::min<uint64_t> (symtab->sh_info, w.symbol_count) : 0;
      w.first_global = w.locals;
    }
  // Local symbols a back end edited before layout are the cached ones.
  if (w.locals != 0 && !w.unordered && symtab->contents != nullptr && w.locals == symtab->sh_info)
    w.local_symbols = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
  else if (w.locals != 0)
    {
      w.local_symbols = oxel_elf_get_elf_syms (input, symtab, w.locals, 0, flinfo->int_sym_buffer,
                                               flinfo->ext_sym_buffer, flinfo->ext_shndx_buffer);
      if (w.local_symbols == nullptr)
        return false;
    }
  if (!output_locals (w))
    return false;

  for (asection *section = input->sections; section != nullptr; section = section->next)
    {
      if (!section->linker_mark)
        continue;
      if ((section->flags & GROUP) != 0 && (section->flags & LINKER_CREATED) == 0 && !info->resolve_section_groups)
        {
          if (!w.relocatable)
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          else if (!settle_group_signature (w, section))
            return false;
        }
      if ((section->flags & CONTENTS) == 0 || (section->size == 0 && section->relocation_count == 0)
          || (section->flags & LINKER_CREATED) != 0)
        continue;

      // The contents.
      oxel_byte *contents = nullptr;
      elf_section_data *section_data = oxel_elf_section_data (section);
      if (section_data->this_hdr.contents != nullptr)
        contents = section_data->this_hdr.contents;
      else if (elf_has_feature (w.in_record, ELF_FEATURE_CACHED_CONTENTS_PRIOR_SIZE) && section->prior_size != 0
               && section->prior_size < section->size)
        {
          if (!oxel_read_section_contents (input, section, flinfo->contents_buffer, 0, section->prior_size))
            return false;
          contents = flinfo->contents_buffer;
        }
      else if (section->info_kind == SEC_INFO_MERGE && (section->flags & RELOC) == 0
               && w.out_record->write_special_contents == nullptr)
        contents = nullptr;
      else
        {
          contents = flinfo->contents_buffer;
          if (!_oxel_elf_link_view_section_contents (input, section, &contents))
            return false;
        }
      struct release_view
      {
        asection *section;
        ~release_view () { _oxel_elf_link_munmap_section_contents (section); }
      } release {section};

      if ((section->flags & RELOC) != 0 && section->relocation_count != 0)
        {
          Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (input, info, section, flinfo->ext_reloc_buffer,
                                                                  flinfo->int_reloc_buffer, false);
          if (relocs == nullptr)
            return false;
          uint64_t count = (uint64_t) section->relocation_count * w.out_record->s->rels_per_external;
          if (!prescan_relocs (w, section, relocs, count))
            return false;
          int result;
          if (w.out_record->apply_section_relocs != nullptr)
            result = w.out_record->apply_section_relocs (output, info, input, section, contents, relocs,
                                                         w.local_symbols, flinfo->local_section_map);
          else
            result = apply_generic (w, section, contents, relocs, count);
          if (result == 0)
            return false;
          if ((result == 2 || w.emit_relocs) && !rewrite_relocs (w, section, relocs))
            return false;
        }

      if (!write_contents (w, section, contents))
        return false;
    }
  return true;
}

namespace
{
bool
generic_description (const reloc_howto_type *howto)
{
  return howto->special_handler == nullptr || howto->special_handler == oxel_elf_default_reloc_special;
}

int
apply_generic (input_walk &w, asection *section, oxel_byte *contents, Elf_Internal_Rela *relocs, uint64_t count)
{
  oxel_link_info *info = w.info;
  oxel *output = w.output;
  // In relocatable output the entries carry their addends and the
  // rewrite moves them; nothing goes into the contents.
  if (w.relocatable)
    {
      if (oxel_elf_section_data (section)->rel.header != nullptr)
        {
          _oxel_report_error ("%pB: %pA: REL relocations need the target's relocation pass", w.input, section);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return 0;
        }
      return 1;
    }
  if (contents == nullptr)
    {
      oxel_set_error (OXEL_ERROR_CONTENTS_ABSENT);
      return 0;
    }
  bool failed = false;
  for (uint64_t r = 0; r < count; r++)
    {
      Elf_Internal_Rela &rel = relocs[r];
      arelent entry {};
      bool rela = oxel_elf_section_data (section)->rela.header != nullptr;
      bool (*to_howto) (oxel *, arelent *, Elf_Internal_Rela *)
        = rela ? w.in_record->rela_to_howto : w.in_record->rel_to_howto;
      if (to_howto == nullptr || !to_howto (w.input, &entry, &rel) || entry.howto == nullptr)
        return 0;
      const reloc_howto_type *howto = entry.howto;
      if (howto->field_size == 0)
        continue;
      uint64_t index = rel.r_info >> w.shift;
      const char *name = nullptr;
      oxel_vma value = 0;
      oxel_vma addend = (oxel_vma) rel.r_addend;
      elf_link_hash_entry *entry_of_symbol = nullptr;
      if (!generic_description (howto))
        {
          _oxel_report_error ("%pB: %pA: relocation %s needs the target's relocation pass", w.input, section,
                              howto->howto_name);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return 0;
        }
      if (index != 0 && !is_global_index (w, index))
        {
          const Elf_Internal_Sym &symbol = w.local_symbols[index];
          asection *target = w.flinfo->local_section_map[index];
          if (target == nullptr)
            target = &oxel_und_section;
          oxel_vma offset = symbol.st_value;
          // Other local symbols in merged contents were translated with
          // the local symbols.
          if (target->info_kind == SEC_INFO_MERGE && target->info != nullptr && symbol_type (symbol) == STT_SECTION)
            {
              auto *member = static_cast<elf_merge_member *> (target->info);
              offset = _oxel_merge_translate_offset (output, &target, member, offset + addend);
              addend = 0;
            }
          if (target == &oxel_abs_section)
            value = offset;
          else if (target->output_section != nullptr)
            value = _oxel_output_address (target) + offset;
        }
      else if (index != 0)
        {
          entry_of_symbol = global_entry (w, index);
          if (entry_of_symbol == nullptr)
            return 0;
          oxel_link_hash_entry &base = entry_of_symbol->base;
          name = base.root.string;
          if (base.kind == LINK_SYM_DEFINED || base.kind == LINK_SYM_WEAK_DEFINED)
            {
              asection *target = base.u.defined.section;
              value = base.u.defined.value;
              if (target->output_section != nullptr)
                value += _oxel_output_address (target);
            }
          else if (base.kind == LINK_SYM_UNDEFINED)
            {
              // The linker hears of it and decides whether the link fails;
              // without a callback nobody would, so the link fails here.
              if (info->hooks->unresolved_reference != nullptr)
                info->hooks->unresolved_reference (info, name, w.input, section, rel.r_offset, true);
              else
                failed = true;
              continue;
            }
        }
      // A deleted place needs nothing; one the writer rewrites still
      // needs its value.
      int64_t place = edited_offset (w, section, rel.r_offset);
      if (place == ELF_OFFSET_INVALID)
        {
          failed = true;
          continue;
        }
      if (place == -1)
        continue;
      oxel_reloc_status_type status
        = _oxel_apply_final_reloc (howto, w.input, section, contents, rel.r_offset, value, addend);
      if (status == RELOC_OK)
        continue;
      if (status == RELOC_OVERFLOW && info->hooks->reloc_overflow != nullptr)
        {
          const char *shown = name;
          if (shown == nullptr && index != 0)
            shown = oxel_elf_sym_display_name (w.input, &w.in_data->symtab_header, &w.local_symbols[index],
                                               w.flinfo->local_section_map[index]);
          info->hooks->reloc_overflow (info, entry_of_symbol != nullptr ? &entry_of_symbol->base : nullptr,
                                       shown != nullptr ? shown : "*ABS*", howto->howto_name, addend, w.input,
                                       section, rel.r_offset);
          continue;
        }
      _oxel_report_error ("%pB: %pA+%#lx: relocation %s cannot be applied", w.input, section,
                          (unsigned long) rel.r_offset, howto->howto_name);
      failed = true;
    }
  if (failed)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return 0;
    }
  return 1;
}
}
