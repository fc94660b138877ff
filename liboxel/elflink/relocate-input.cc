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
#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unordered_map>
#include <vector>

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
  int64_t *index_map;             // .symtab index of each local symbol, -1 while it has none
  asection **section_map;         // the section of each local symbol, null for an unordered global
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
  asection *section = w.section_map[i];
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
    w.index_map[i] = (int64_t) w.output->symbol_count - 1;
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

// The section of local symbol I, recorded in the section map.
void
map_local (input_walk &w, uint64_t i)
{
  Elf_Internal_Sym &symbol = w.local_symbols[i];
  w.index_map[i] = -1;
  w.section_map[i] = nullptr;
  if (w.unordered && symbol_binding (symbol) != STB_LOCAL)
    return;

  // A symbol in merged contents is moved to its place in the merged
  // image, in the symbol array itself: the relocation pass and later
  // stagings read the value together with the section recorded here,
  // which may now be another input's copy of the contents.
  asection *section = local_symbol_section (w.input, symbol);
  if (section->info_kind == SEC_INFO_MERGE && symbol_type (symbol) != STT_SECTION && section->info != nullptr)
    symbol.st_value = _oxel_merge_translate_offset (w.output, &section, static_cast<elf_merge_member *> (section->info),
                                                    symbol.st_value);
  // Relocated beside other sections, a section only reads the lookups
  // of merged contents.
  if (_oxel_current_speculation () != nullptr && section->info_kind == SEC_INFO_MERGE)
    _oxel_merge_prepare_lookup (section);
  w.section_map[i] = section;
}

// Stages mapped local symbol I for .symtab unless the link leaves it out.
bool
stage_local (input_walk &w, uint64_t i)
{
  elf_final_link_info *flinfo = w.flinfo;
  oxel_link_info *info = w.info;
  const Elf_Internal_Sym &symbol = w.local_symbols[i];
  asection *section = w.section_map[i];
  if (section == nullptr)
    return true;
  Elf_Internal_Sym copy = symbol;

  if (section == &oxel_und_section || symbol_type (symbol) == STT_SECTION)
    return true;
  if (info->strip_mode == 3 || info->discard_mode == 3)
    return true;
  bool real_index = symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE;
  if (real_index && output_section_removed (w.output, section->output_section))
    return true;

  const char *name = oxel_elf_section_string_at (w.input, w.in_data->symtab_header.sh_link, (unsigned) symbol.st_name);
  if (name == nullptr)
    return false;
  if (info->strip_mode == 2 && !kept_name (info, name))
    return true;
  if (is_local_label (w.input, name)
      && (info->discard_mode == 2 || (info->discard_mode == 0 && !w.relocatable && (section->flags & MERGE) != 0)))
    return true;

  if (symbol_type (symbol) == STT_FILE)
    {
      if (from_plugin (w.input))
        return true;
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
    w.index_map[i] = (int64_t) w.output->symbol_count - 1;
  return true;
}

// The local symbols, in table order.
bool
output_locals (input_walk &w)
{
  for (uint64_t i = 0; i < w.locals; i++)
    {
      map_local (w, i);
      if (!stage_local (w, i))
        return false;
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
  return index >= w.locals || (w.unordered && w.section_map[index] == nullptr);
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
      asection *section = w.section_map[index];
      asection *target = section != nullptr ? section->output_section : nullptr;
      out_header->sh_info = target != nullptr ? (uint32_t) target->target_index : 0;
      return true;
    }
  if (w.index_map[index] == -1)
    {
      // Its value counts from the group section's place.
      int result = stage_local_now (w, index, group->offset_in_output);
      if (result == 0)
        return false;
      if (result == 2)
        OXEL_ABORT ();
    }
  out_header->sh_info = (uint32_t) w.index_map[index];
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
          // Only a loaded plugin makes files of its symbols: without one
          // the defining file, far from anything else read here, is not
          // looked at.
          if (w.info->plugin_active && (base.kind == LINK_SYM_DEFINED || base.kind == LINK_SYM_WEAK_DEFINED)
              && from_plugin (base.u.defined.section->owner)
              && (base.u.defined.section->owner->flags & OXEL_LINKER_CREATED) == 0 && !from_plugin (w.input))
            {
              if (_oxel_speculation_refuses ())
                return false;
              base.kind = LINK_SYM_UNDEFINED;
              base.u.undefined.file = base.u.defined.section->owner;
            }
          if (base.kind == LINK_SYM_DEFINED || base.kind == LINK_SYM_WEAK_DEFINED)
            definition = base.u.defined.section;
          name = base.root.string;
        }
      else
        {
          definition = w.section_map[index];
        }

      // ENTRY is set exactly for a global index.
      unsigned type = entry != nullptr ? entry->type : symbol_type (w.local_symbols[index]);
      if (!w.relocatable && (type == STT_RELC || type == STT_SRELC))
        {
          if (_oxel_speculation_refuses ())
            return false;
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
              w.section_map[index] = &oxel_abs_section;
            }
          else
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          continue;
        }

      // The references to a discarded definition may move the definition:
      // that is for the sections in order.
      if (definition != nullptr && section_discarded (definition) && _oxel_speculation_refuses ())
        return false;
      if (action == -1 || definition == nullptr || !section_discarded (definition))
        continue;
      if ((action & ELF_DISCARDED_COMPLAIN) != 0)
        w.info->hooks->report_error (w.info,
                                     "%X`%s' referenced in section `%pA' of %pB: defined in discarded section "
                                     "`%pA' of %pB\n",
                                     name != nullptr    ? name
                                     : entry != nullptr ? ""
                                                        : oxel_elf_sym_display_name (w.input, &w.in_data->symtab_header,
                                                                                     &w.local_symbols[index], definition),
                                     section, w.input, definition, definition->owner);
      if ((action & ELF_DISCARDED_PRETEND) != 0)
        {
          asection *kept = _oxel_elf_resolve_kept_section (definition, w.info);
          if (kept != nullptr)
            {
              if (entry != nullptr)
                entry->base.u.defined.section = kept;
              else
                w.section_map[index] = kept;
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
          asection *target = w.section_map[index];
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
          if (w.index_map[index] == -1)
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
          new_index = (uint64_t) w.index_map[index];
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

namespace
{
// Sets W up for INPUT: its symbol table's shape and the link's settings,
// with the final link's own local symbol maps.
void
start_walk (input_walk &w, elf_final_link_info *flinfo, oxel *input)
{
  oxel *output = flinfo->output_file;
  oxel_link_info *info = flinfo->link_info;
  w = input_walk {};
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
  w.index_map = flinfo->local_index_map;
  w.section_map = flinfo->local_section_map;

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
}

// The OS-ABI features the input uses carry over to the output.
void
carry_osabi_features (input_walk &w)
{
  int osabi = w.out_record->osabi;
  if (osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD)
    {
      uint32_t bits = w.in_data->flag_word
                      & (ELF_OBJECT_USES_MBIND | ELF_OBJECT_USES_IFUNC | ELF_OBJECT_USES_UNIQUE
                         | (w.relocatable ? ELF_OBJECT_USES_RETAIN : 0));
      oxel_elf_object_data (w.output)->flag_word |= bits;
    }
}

// Whether the local symbols a back end edited before layout are cached
// with the symbol table.
bool
locals_cached (const input_walk &w)
{
  const Elf_Internal_Shdr *symtab = &w.in_data->symtab_header;
  return w.locals != 0 && !w.unordered && symtab->contents != nullptr && w.locals == symtab->sh_info;
}

// Whether SECTION of the input is relocated and written (a group section
// of relocatable output has its signature settled first).
bool
section_is_written (input_walk &w, asection *section, bool *failed)
{
  *failed = false;
  if (!section->linker_mark)
    return false;
  if ((section->flags & GROUP) != 0 && (section->flags & LINKER_CREATED) == 0 && !w.info->resolve_section_groups)
    {
      if (!w.relocatable)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      else if (!settle_group_signature (w, section))
        {
          *failed = true;
          return false;
        }
    }
  return (section->flags & CONTENTS) != 0 && !(section->size == 0 && section->relocation_count == 0)
         && (section->flags & LINKER_CREATED) == 0;
}

// VISIT (section) for every section of INPUT that is relocated and
// written, in order; false at the first failure of either.
template <typename Visit>
bool
each_written_section (input_walk &w, oxel *input, Visit visit)
{
  for (asection *section = input->sections; section != nullptr; section = section->next)
    {
      bool failed;
      if (!section_is_written (w, section, &failed))
        {
          if (failed)
            return false;
          continue;
        }
      if (!visit (section))
        return false;
    }
  return true;
}

// Relocates SECTION through the back end (or the generic pass); false
// when the section fails.
bool
apply_relocs (input_walk &w, asection *section, oxel_byte *contents, Elf_Internal_Rela *relocs, uint64_t count,
              int *result)
{
  if (w.out_record->apply_section_relocs != nullptr)
    *result = w.out_record->apply_section_relocs (w.output, w.info, w.input, section, contents, relocs,
                                                  w.local_symbols, w.section_map);
  else
    *result = apply_generic (w, section, contents, relocs, count);
  return *result != 0;
}

// SECTION's contents read, relocated and written, alone.
bool
link_section (input_walk &w, asection *section)
{
  elf_final_link_info *flinfo = w.flinfo;
  oxel *input = w.input;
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
      Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (input, w.info, section, flinfo->ext_reloc_buffer,
                                                              flinfo->int_reloc_buffer, false);
      if (relocs == nullptr)
        return false;
      uint64_t count = (uint64_t) section->relocation_count * w.out_record->s->rels_per_external;
      if (!prescan_relocs (w, section, relocs, count))
        return false;
      int result;
      if (!apply_relocs (w, section, contents, relocs, count, &result))
        return false;
      if ((result == 2 || w.emit_relocs) && !rewrite_relocs (w, section, relocs))
        return false;
    }
  return write_contents (w, section, contents);
}
}

bool
elf_link_input_oxel (elf_final_link_info *flinfo, oxel *input)
{
  if (elf_input_is_shared (input))
    return true;
  input_walk w;
  start_walk (w, flinfo, input);
  carry_osabi_features (w);
  if (locals_cached (w))
    w.local_symbols = reinterpret_cast<Elf_Internal_Sym *> (w.in_data->symtab_header.contents);
  else if (w.locals != 0)
    {
      w.local_symbols = oxel_elf_get_elf_syms (input, &w.in_data->symtab_header, w.locals, 0, flinfo->int_sym_buffer,
                                               flinfo->ext_sym_buffer, flinfo->ext_shndx_buffer);
      if (w.local_symbols == nullptr)
        return false;
    }
  if (!output_locals (w))
    return false;
  return each_written_section (w, input, [&] (asection *section) { return link_section (w, section); });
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
          asection *target = w.section_map[index];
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
                                               w.section_map[index]);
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

namespace
{
// What a batch holds at most in its room of the contents and relocations
// that outlive the thread reading them, before it is relocated and
// written: little next to a big link's own memory.
constexpr uint64_t batch_bytes = uint64_t (8) << 20;

// What a batch works on at most, in its room and in the buffers of the
// threads that keep sections aside (which need no room in it): enough
// inputs for every thread to have some while the largest are relocated.
constexpr uint64_t batch_work = uint64_t (24) << 20;

struct free_deleter
{
  void operator() (void *p) const { free (p); }
};

// One section of a batch relocated beside the others: its contents and
// relocations in buffers of its own, and the dynamic relocations it keeps
// for its turn.
struct batch_section
{
  asection *section = nullptr;
  oxel_byte *contents = nullptr;   // in the batch's room, or the section's mapped contents
  Elf_Internal_Rela *relocs = nullptr;  // in the batch's room, or the relocating thread's own buffer
  bool aside = false;              // read into buffers of the thread that relocates and writes it
  bool cached_relocs = false;      // a copy of the relocations the section keeps
  bool written = false;            // in the output already, written by the thread that made it
  bool write_failed = false;       // a write of it handed to the batch's writer failed (set by the writer)
  bool copy = false;               // copied from the input to the output as it is, a piece at a time
  uint64_t count = 0;
  elf_link_speculation speculation;
};

// The buffers of a batch, handed out from one block that every batch of
// the link reuses.
struct batch_room
{
  oxel *output = nullptr;
  std::unique_ptr<oxel_byte, free_deleter> block;
  uint64_t size = 0;
  uint64_t used = 0;
  uint64_t work = 0;               // the contents and relocations of the batch, in the room or aside

  static uint64_t rounded (uint64_t n) { return (n + 15) & ~uint64_t (15); }

  // Room for NEED bytes more, the block made larger if it is empty.
  bool reserve (uint64_t need)
  {
    if (used + need <= size)
      return true;
    if (used != 0)
      return false;
    uint64_t want = std::max (need, batch_bytes);
    block.reset (static_cast<oxel_byte *> (oxel_heap_alloc (want)));
    size = block != nullptr ? want : 0;
    return block != nullptr;
  }

  void *take (uint64_t n)
  {
    n = rounded (n);
    if (n > size - used)
      return nullptr;
    void *p = block.get () + used;
    used += n;
    return p;
  }
};

// Writes the sections a batch has made to the output, on a thread of its
// own while the pool relocates the next ones. A write to a file takes the
// file's lock (on tmpfs, and for buffered writes on most file systems), so
// threads that each write their own sections queue on it instead of
// relocating; one writer takes the writes as they come, in any order, each
// at its own place. What it holds is bounded: the contents it is handed
// are in a buffer of its own that the threads borrow from (they wait for
// room, or do waiting writes themselves, when it is full), or in a batch's
// room, which lasts until the batch's writes are done. The buffer lends
// its lowest free stretch first, so while the writer keeps up only the
// little at its start is ever touched.
class section_writer
{
public:
  // A stretch of the writer's buffer lent to a thread.
  struct lease
  {
    oxel_byte *bytes = nullptr;
    uint64_t start = 0;
    uint64_t size = 0;
  };

  section_writer () = default;
  section_writer (const section_writer &) = delete;
  section_writer &operator= (const section_writer &) = delete;

  ~section_writer ()
  {
    if (thread_.joinable ())
      {
        {
          std::lock_guard<std::mutex> lock (mutex_);
          stopping_ = true;
        }
        work_.notify_one ();
        thread_.join ();
      }
    // Given back on the helper, as the batch's other blocks are.
    xmem_unmap_in_background (buffer_, capacity);
  }

  bool running () const { return thread_.joinable (); }

  // The writer started for the writes of SHARING; false when its thread or
  // its buffer cannot be had (the threads then write themselves).
  bool start (const oxel_shared_writes &sharing)
  {
    if (running () || failed_)
      return running ();
    sharing_ = sharing;
    void *p = mmap (nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      {
        failed_ = true;
        return false;
      }
    buffer_ = static_cast<oxel_byte *> (p);
    free_[0] = capacity;
    try
      {
        thread_ = std::thread ([this] { run (); });
      }
    catch (...)
      {
        failed_ = true;
        munmap (buffer_, capacity);
        buffer_ = nullptr;
        free_.clear ();
        return false;
      }
    return true;
  }

  // The most one lease takes.
  static constexpr uint64_t largest_lease = uint64_t (1) << 20;

  // COUNT bytes of the buffer lent in *L, once there is room for them;
  // false when the writer does not run or COUNT is more than it lends.
  bool lend (uint64_t count, lease *l)
  {
    if (!running () || count > largest_lease)
      return false;
    uint64_t n = (std::max<uint64_t> (count, 1) + 63) & ~uint64_t (63);
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;)
      {
        for (auto it = free_.begin (); it != free_.end (); ++it)
          if (it->second >= n)
            {
              uint64_t start = it->first, left = it->second - n;
              free_.erase (it);
              if (left != 0)
                free_[start + n] = left;
              *l = {buffer_ + start, start, n};
              return true;
            }
        // A writer held off the processor leaves the writes to the
        // threads that wait for it.
        if (!ready_.empty ())
          write_one (lock);
        else
          {
            room_waiters_++;
            room_.wait (lock);
            room_waiters_--;
          }
      }
  }

  // The first COUNT bytes of lease L written at OFFSET (the rest of it
  // free again at once); *FAILED is set when the write fails.
  void write (const lease &l, uint64_t offset, size_t count, bool *failed)
  {
    uint64_t kept = std::min<uint64_t> (l.size, (count + 63) & ~uint64_t (63));
    std::lock_guard<std::mutex> lock (mutex_);
    give_back_locked (l.start + kept, l.size - kept);
    queue ({l.bytes, offset, count, failed, l.start, kept});
  }

  // Lease L given back unwritten.
  void give_back (const lease &l)
  {
    std::lock_guard<std::mutex> lock (mutex_);
    give_back_locked (l.start, l.size);
  }

  // COUNT bytes at BYTES, which stay as they are until the writes are all
  // done, written at OFFSET; *FAILED is set when the write fails.
  void write_kept (const void *bytes, uint64_t offset, size_t count, bool *failed)
  {
    std::lock_guard<std::mutex> lock (mutex_);
    queue ({bytes, offset, count, failed, 0, 0});
  }

  // Returns once every write handed over is done, doing those not yet
  // taken itself.
  void drain ()
  {
    if (!running ())
      return;
    std::unique_lock<std::mutex> lock (mutex_);
    while (!ready_.empty () || writing_ != 0)
      if (!ready_.empty ())
        write_one (lock);
      else
        {
          draining_ = true;
          idle_.wait (lock);
          draining_ = false;
        }
  }

private:
  // The buffer the threads borrow from.
  static constexpr uint64_t capacity = uint64_t (3) << 20;

  struct job
  {
    const void *bytes;
    uint64_t offset;
    size_t count;
    bool *failed;
    uint64_t start;    // the lease it came in, none when SIZE is 0
    uint64_t size;
  };

  // The mutex is held.
  void queue (const job &j)
  {
    ready_.push_back (j);
    // One wake for a waiting writer, however many writes come before it
    // runs.
    if (writer_waits_)
      {
        writer_waits_ = false;
        work_.notify_one ();
      }
  }

  // The stretch of SIZE bytes at START free again; the mutex is held.
  void give_back_locked (uint64_t start, uint64_t size)
  {
    if (size == 0)
      return;
    auto next = free_.lower_bound (start);
    if (next != free_.end () && next->first == start + size)
      {
        size += next->second;
        next = free_.erase (next);
      }
    if (next != free_.begin ())
      {
        auto before = std::prev (next);
        if (before->first + before->second == start)
          {
            before->second += size;
            size = 0;
          }
      }
    if (size != 0)
      free_.emplace_hint (next, start, size);
    if (room_waiters_ != 0)
      room_.notify_all ();
  }

  void run ()
  {
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;)
      {
        if (!ready_.empty ())
          write_one (lock);
        else if (stopping_)
          return;
        else
          {
            writer_waits_ = true;
            work_.wait (lock);
            writer_waits_ = false;
          }
      }
  }

  // The first write not yet taken, done on this thread; the mutex is held
  // by LOCK (and let go meanwhile).
  void write_one (std::unique_lock<std::mutex> &lock)
  {
    job j = ready_.front ();
    ready_.pop_front ();
    writing_++;
    lock.unlock ();
    bool ok = _oxel_write_shared (sharing_, j.offset, j.bytes, j.count);
    lock.lock ();
    writing_--;
    if (!ok)
      *j.failed = true;
    give_back_locked (j.start, j.size);
    if (draining_ && ready_.empty () && writing_ == 0)
      idle_.notify_one ();
  }

  oxel_shared_writes sharing_;
  oxel_byte *buffer_ = nullptr;
  bool failed_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_;       // the writer waits for writes
  std::condition_variable room_;       // threads wait for room in the buffer
  std::condition_variable idle_;       // the batch waits for its writes
  std::map<uint64_t, uint64_t> free_;  // the buffer's free stretches: start, size
  std::deque<job> ready_;              // the writes not yet taken, in the order they were handed over
  unsigned writing_ = 0;               // writes under way
  unsigned room_waiters_ = 0;
  bool writer_waits_ = false;
  bool draining_ = false;
  bool stopping_ = false;
};

// One step of a batch: an input with its local symbols and their maps
// of its own, or a piece of the output that is not an input.
struct batch_step
{
  std::function<bool ()> write;    // set for a piece of the output that is not an input
  oxel *input = nullptr;
  input_walk w {};
  bool by_itself = false;          // linked by elf_link_input_oxel in its turn
  bool cached_symbols = false;     // the symbols are a copy of the cached ones
  std::vector<Elf_Internal_Sym> symbols;
  std::vector<int64_t> index_map;
  std::vector<asection *> section_map;
  std::vector<batch_section> sections;
};

void
release_section (batch_section &j)
{
  _oxel_elf_link_munmap_section_contents (j.section);
  j.contents = nullptr;
  j.relocs = nullptr;
}

void
release_input (batch_step &b)
{
  for (batch_section &j : b.sections)
    release_section (j);
  b.sections.clear ();
}

// Whether SECTION has relocations to apply.
bool
has_relocs (const asection *section)
{
  return (section->flags & RELOC) != 0 && section->relocation_count != 0;
}

// The smallest stretch of a file that a thread reading beside others maps
// rather than reads: below it, a copy costs less than an unmapping. The
// contents of a section without relocations are read beside others only
// below it: mapped, they would stay so until the batch is written, where
// in its turn a section is unmapped as soon as it is written.
constexpr uintptr_t smallest_mapping_aside = uintptr_t (128) << 10;

// Where SECTION's contents go in OUTPUT when a thread other than the
// output's own may write them there: a plain copy to the output's file.
bool
place_aside (oxel *output, asection *section, const oxel_shared_writes &sharing, uint64_t *place)
{
  const elf_backend_data *record = get_elf_backend_data (output);
  if (sharing.fd < 0 || section->size == 0 || section->info_kind != SEC_INFO_NONE
      || (section->flags & EXCLUDE) != 0 || record->write_special_contents != nullptr)
    return false;
  if (section->reverse_copy && section->size > record->s->address_bits / 8)
    return false;
  asection *out = section->output_section;
  if (out == nullptr || out->owner != output)
    return false;
  oxel_size_type octets = oxel_octets_per_unit (output, out);
  if (octets == 0 || section->offset_in_output > (oxel_size_type) INT64_MAX / octets)
    return false;
  return _oxel_elf_plain_write_place (output, out, section->offset_in_output * octets, section->size, place);
}

// Whether the relocations of SECTION of INPUT take room in a batch: those
// that outlive the thread that reads them, which are relocated on another
// thread (an archive member's: the members of one archive are read by one
// thread, and relocated side by side) or go back to the section in its turn
// (cached with the section). The others may go to buffers of the reading
// thread's own, used again for its next section once this one is relocated
// and written.
bool
relocs_in_room (oxel *input, asection *section)
{
  uint64_t base;
  return _oxel_outermost (input, &base) != input || oxel_elf_section_data (section)->relocs != nullptr;
}

// Whether SECTION of INPUT, when read beside others, goes to buffers of the
// thread that reads it (or to a lease of the batch's writer) rather than
// to the batch's room: that thread relocates it and writes it to the
// output or hands it to the writer, after which nothing of it is needed (a
// failed write leaves it to be done again alone in its turn).
bool
kept_aside (oxel *output, oxel *input, asection *section, const oxel_shared_writes &sharing)
{
  uint64_t place;
  return (!has_relocs (section) || !relocs_in_room (input, section)) && place_aside (output, section, sharing, &place);
}

// The contents and relocations of SECTION: what the batch works on.
uint64_t
work_of (asection *section)
{
  return batch_room::rounded (std::max<uint64_t> ({section->size, section->prior_size, 1}))
         + (has_relocs (section) ? batch_room::rounded ((uint64_t) section->relocation_count * sizeof (Elf_Internal_Rela))
                                 : 0);
}

// The room SECTION's contents and relocations take in a batch.
uint64_t
room_of (oxel *input, asection *section)
{
  return batch_room::rounded (std::max<uint64_t> ({section->size, section->prior_size, 1}))
         + (has_relocs (section) && relocs_in_room (input, section)
              ? batch_room::rounded ((uint64_t) section->relocation_count * sizeof (Elf_Internal_Rela))
              : 0);
}

// Whether SECTION is read (and relocated, when it has relocations) beside
// others: plain contents that the walk reads itself.
bool
read_aside (const input_walk &w, asection *section)
{
  if (section->info_kind != SEC_INFO_NONE || oxel_elf_section_data (section)->this_hdr.contents != nullptr
      || (elf_has_feature (w.in_record, ELF_FEATURE_CACHED_CONTENTS_PRIOR_SIZE) && section->prior_size != 0
          && section->prior_size < section->size))
    return false;
  if (has_relocs (section))
    return true;
  return section->size != 0 && (section->flags & EXCLUDE) == 0
         && std::max (section->size, section->prior_size) < smallest_mapping_aside;
}

// The stretch of a section that a thread copying it from its input to the
// output reads and writes at a time.
constexpr oxel_size_type copy_piece = oxel_size_type (256) << 10;

// Whether SECTION goes from its input to the output as it is, copied beside
// others a piece at a time without room in the batch: large plain contents
// without relocations, which read_aside leaves out.
bool
copied_aside (const input_walk &w, asection *section)
{
  return section->info_kind == SEC_INFO_NONE && !has_relocs (section)
         && (section->flags & (EXCLUDE | IN_MEMORY)) == 0 && section->contents == nullptr
         && oxel_elf_section_data (section)->this_hdr.contents == nullptr && section->compression_state == 0
         && (section->prior_size == 0 || section->prior_size == section->size)
         && section->size >= smallest_mapping_aside && !section->reverse_copy
         && w.out_record->write_special_contents == nullptr;
}

// Whether the room of SECTION is counted before its input joins a batch: a
// few sections more than read_aside takes.
bool
may_be_read_aside (asection *section)
{
  if (!section->linker_mark || (section->flags & (CONTENTS | LINKER_CREATED)) != CONTENTS)
    return false;
  if (has_relocs (section))
    return true;
  return section->info_kind == SEC_INFO_NONE && section->size != 0
         && std::max (section->size, section->prior_size) < smallest_mapping_aside;
}

// J's buffers for SECTION's contents and relocations, taken from ROOM
// unless the section is kept aside.
bool
place_section (batch_section &j, oxel *input, asection *section, batch_room &room, const oxel_shared_writes &sharing)
{
  j.section = section;
  if (kept_aside (room.output, input, section, sharing))
    {
      j.aside = true;
      return true;
    }
  j.contents = static_cast<oxel_byte *> (room.take (std::max<uint64_t> ({section->size, section->prior_size, 1})));
  if (!has_relocs (section))
    return j.contents != nullptr;
  uint64_t count = section->relocation_count;
  j.relocs = static_cast<Elf_Internal_Rela *> (room.take (std::max<uint64_t> (count * sizeof (Elf_Internal_Rela), 1)));
  return j.contents != nullptr && j.relocs != nullptr;
}

// J's section's contents and relocations read into its buffers: on the
// thread that relocates it, which alone uses the input's file meanwhile.
bool
read_section (input_walk &w, batch_section &j)
{
  asection *section = j.section;
  if (!_oxel_elf_link_view_section_contents (w.input, section, &j.contents))
    return false;
  if (!has_relocs (section))
    return true;
  uint64_t count = section->relocation_count;
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (w.input, w.info, section, nullptr, j.relocs, false);
  if (relocs == nullptr)
    return false;
  if (relocs != j.relocs)
    {
      // Cached since the room was counted: they go back to the section in
      // its turn, which a thread's own buffer does not last for.
      if (j.aside)
        return false;
      memcpy (j.relocs, relocs, count * sizeof (Elf_Internal_Rela));
      j.cached_relocs = true;
    }
  j.count = count;
  return true;
}

// Reads B's local symbols and places its sections in ROOM; false when the
// input is to be linked alone in its turn.
bool
prepare_input (batch_step &b, elf_final_link_info *flinfo, batch_room &room, const oxel_shared_writes &sharing)
{
  input_walk &w = b.w;
  start_walk (w, flinfo, b.input);
  if (w.locals > SIZE_MAX / sizeof (Elf_Internal_Sym))
    return false;
  b.symbols.resize (w.locals);
  b.index_map.resize (w.locals);
  b.section_map.resize (w.locals);
  w.index_map = b.index_map.data ();
  w.section_map = b.section_map.data ();
  w.local_symbols = b.symbols.data ();
  Elf_Internal_Shdr *symtab = &w.in_data->symtab_header;
  if (locals_cached (w))
    {
      memcpy (b.symbols.data (), symtab->contents, w.locals * sizeof (Elf_Internal_Sym));
      b.cached_symbols = true;
    }
  else if (w.locals != 0
           && oxel_elf_get_elf_syms (b.input, symtab, w.locals, 0, b.symbols.data (), flinfo->ext_sym_buffer,
                                     flinfo->ext_shndx_buffer)
                != b.symbols.data ())
    return false;
  for (uint64_t i = 0; i < w.locals; i++)
    map_local (w, i);
  return each_written_section (w, b.input, [&] (asection *section) {
    if (copied_aside (w, section))
      {
        batch_section &j = b.sections.emplace_back ();
        j.section = section;
        j.copy = true;
        return true;
      }
    if (!read_aside (w, section))
      return true;
    batch_section &j = b.sections.emplace_back ();
    return place_section (j, b.input, section, room, sharing);
  });
}

// J's contents written to their place in the output by the thread that
// read (and relocated) them, where their turn would only copy them there,
// or handed to WRITER (when it runs) to be written so: true when written
// or handed over. The contents are in lease L of the writer's buffer when
// L is not null (given back when they are not written from there), else
// where J has them, which lasts until the batch's writes are done unless
// J is kept aside. Output sections that are kept in memory, sections whose
// writing does more, and any failed write are left to the turn, which
// reports in order what goes wrong.
bool
write_aside (const input_walk &w, batch_section &j, const oxel_shared_writes &sharing, section_writer &writer,
             const section_writer::lease *l)
{
  uint64_t place;
  bool placed = !j.speculation.refused && place_aside (w.output, j.section, sharing, &place);
  bool from_lease = l != nullptr && placed && j.contents == l->bytes;
  if (l != nullptr && !from_lease)
    writer.give_back (*l);
  if (!placed)
    return false;
  if (from_lease)
    writer.write (*l, place, j.section->size, &j.write_failed);
  else if (!j.aside && writer.running ())
    writer.write_kept (j.contents, place, j.section->size, &j.write_failed);
  else
    return j.written = _oxel_write_shared (sharing, place, j.contents, j.section->size);
  return j.written = true;
}

// J's section copied from its input to its place in the output, a piece
// at a time, on the thread that reads the input: each piece read into a
// lease of WRITER's buffer and handed to it, or, when it does not run,
// read into the buffer BUFFER () gives (of COPY_PIECE bytes at least, null
// when none could be made) and written here. Its turn then has nothing
// left to do. Where anything fails its turn does the section again, in
// order.
template <typename Buffer>
void
copy_aside (const input_walk &w, batch_section &j, const oxel_shared_writes &sharing, section_writer &writer,
            Buffer buffer)
{
  asection *section = j.section;
  uint64_t place;
  if (!place_aside (w.output, section, sharing, &place))
    {
      j.speculation.refused = true;
      return;
    }
  // A failed read says nothing now: the turn reports it.
  _oxel_set_speculation (&j.speculation);
  bool ok = true;
  oxel_byte *own = nullptr;
  for (oxel_size_type done = 0; ok && done < section->size;)
    {
      oxel_size_type n = std::min<oxel_size_type> (copy_piece, section->size - done);
      section_writer::lease l;
      bool lent = writer.lend (n, &l);
      if (!lent && own == nullptr && (own = buffer ()) == nullptr)
        {
          ok = false;
          break;
        }
      ok = oxel_read_section_contents (w.input, section, lent ? l.bytes : own, (file_ptr) done, n);
      if (lent && ok)
        writer.write (l, place + done, n, &j.write_failed);
      else if (lent)
        writer.give_back (l);
      else
        ok = ok && _oxel_write_shared (sharing, place + done, own, n);
      done += n;
    }
  _oxel_set_speculation (nullptr);
  j.written = ok && !j.speculation.refused;
  if (!j.written)
    j.speculation.refused = true;
}

// B's turn: its local symbols staged, its sections written in order, each
// relocated alone where its relocation beside the others was refused.
bool
finish_input (batch_step &b)
{
  input_walk &w = b.w;
  carry_osabi_features (w);
  if (b.cached_symbols)
    memcpy (w.in_data->symtab_header.contents, b.symbols.data (), w.locals * sizeof (Elf_Internal_Sym));
  for (uint64_t i = 0; i < w.locals; i++)
    if (!stage_local (w, i))
      return false;
  size_t next = 0;
  return each_written_section (w, b.input, [&] (asection *section) {
    batch_section *j = next < b.sections.size () && b.sections[next].section == section ? &b.sections[next++] : nullptr;
    if (j != nullptr && (j->speculation.refused || (j->copy && !j->written)))
      {
        release_section (*j);
        j = nullptr;
      }
    if (j == nullptr)
      return link_section (w, section);
    elf_link_append_deferred (w.output, j->speculation);
    if (j->cached_relocs)
      memcpy (oxel_elf_section_data (section)->relocs, j->relocs, j->count * sizeof (Elf_Internal_Rela));
    bool written = j->written || write_contents (w, section, j->contents);
    release_section (*j);
    return written;
  });
}
}

struct elf_input_batch::state
{
  elf_final_link_info *flinfo;
  std::vector<std::unique_ptr<batch_step>> inputs;
  batch_room room;

  // The output shared with the threads for their writes while the batch
  // lasts.
  oxel_shared_writes sharing;

  // The contents and relocations a thread reads for the sections kept
  // aside, one section at a time: made large enough for the largest on its
  // way, kept for the batches after.
  struct thread_buffers
  {
    // Mapped apart from the heap: the threads' heaps would keep what they
    // free when a buffer grows.
    struct block
    {
      void *bytes = nullptr;
      size_t size = 0;
      block () = default;
      block (const block &) = delete;
      block &operator= (const block &) = delete;
      block (block &&other) noexcept : bytes (other.bytes), size (other.size) { other.bytes = nullptr; other.size = 0; }
      ~block () { release (); }
      void release ()
      {
        if (bytes != nullptr)
          munmap (bytes, size);
        bytes = nullptr;
        size = 0;
      }
      // At least COUNT items of SIZE bytes; false when they cannot be had.
      bool grow (uint64_t count, size_t item)
      {
        if (count > SIZE_MAX / item - 4096)
          return false;
        size_t want = (size_t) count * item;
        if (want <= size)
          return true;
        release ();
        want = (want + 4095) & ~(size_t) 4095;
        void *p = mmap (nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
          return false;
        bytes = p;
        size = want;
        return true;
      }
    };
    block contents;
    block relocs;

    // The buffer a copy goes through, null when it cannot be made.
    oxel_byte *copy_buffer ()
    {
      return contents.grow (copy_piece, 1) ? static_cast<oxel_byte *> (contents.bytes) : nullptr;
    }

    // J's buffers, taken from these; its contents from lease L of the
    // writer's buffer instead when L is not null.
    bool lend (batch_section &j, const section_writer::lease *l)
    {
      asection *section = j.section;
      if ((l == nullptr && !contents.grow (std::max<uint64_t> ({section->size, section->prior_size, 1}), 1))
          || (has_relocs (section) && !relocs.grow (section->relocation_count, sizeof (Elf_Internal_Rela))))
        return false;
      j.contents = l != nullptr ? l->bytes : static_cast<oxel_byte *> (contents.bytes);
      j.relocs = has_relocs (section) ? static_cast<Elf_Internal_Rela *> (relocs.bytes) : nullptr;
      return true;
    }
  };
  std::vector<thread_buffers> buffers;

  // Writes the sections as the threads finish them, once a batch writes
  // enough for it to pay; it then serves the batches after too.
  section_writer writer;
  static constexpr uint64_t smallest_written_apart = uint64_t (1) << 20;

  using job = std::pair<batch_step *, batch_section *>;

  // The sections of the inputs that read through one file record (an
  // archive's members read through the archive's), in batch order: one
  // thread reads them all, as a record serves one thread at a time.
  struct file_group
  {
    bool one_input;
    std::vector<job> jobs;
  };

  // K's section read; into the buffers it was lent whatever its size
  // when LENT (a lease of the writer's buffer).
  static void read_job (const job &k, bool lent = false)
  {
    auto [b, j] = k;
    // Read into the batch's buffers unless large: mapping beside the other
    // threads costs them all more than the copy. Contents already mapped
    // and kept with their section are used where they are.
    uintptr_t mapping_size = _oxel_thread_mapping_size;
    if (j->section->contents == nullptr)
      _oxel_thread_mapping_size
        = lent ? UINTPTR_MAX : std::max<uintptr_t> (smallest_mapping_aside, _oxel_mapping_threshold);
    _oxel_set_speculation (&j->speculation);
    bool ok = read_section (b->w, *j);
    _oxel_set_speculation (nullptr);
    _oxel_thread_mapping_size = mapping_size;
    if (!ok)
      j->speculation.refused = true;
  }

  static void relocate_job (const job &k)
  {
    auto [b, j] = k;
    _oxel_set_speculation (&j->speculation);
    int result = 0;
    bool ok = prescan_relocs (b->w, j->section, j->relocs, j->count)
              && apply_relocs (b->w, j->section, j->contents, j->relocs, j->count, &result);
    _oxel_set_speculation (nullptr);
    if (!ok || result != 1)
      j->speculation.refused = true;
  }

  // The sections of the batch read and relocated side by side. The thread
  // that reads a file's sections relocates them too, while they are fresh
  // in its caches; the sections of a file shared by several inputs (an
  // archive) are relocated side by side once read.
  void relocate ()
  {
    std::vector<file_group> groups;
    std::unordered_map<oxel *, size_t> group_of;
    for (auto &b : inputs)
      {
        if (b->by_itself || b->write || b->sections.empty ())
          continue;
        uint64_t base;
        oxel *record = _oxel_outermost (b->input, &base);
        auto [found, added] = group_of.try_emplace (record, groups.size ());
        if (added)
          groups.push_back ({true, {}});
        file_group &g = groups[found->second];
        if (!g.jobs.empty () && g.jobs.back ().first != b.get ())
          g.one_input = false;
        for (batch_section &j : b->sections)
          g.jobs.emplace_back (b.get (), &j);
      }
    if (groups.empty ())
      return;
    if (sharing.fd >= 0 && !writer.running ())
      {
        uint64_t bytes = 0;
        for (const file_group &g : groups)
          for (const job &k : g.jobs)
            bytes += k.second->section->size;
        if (bytes >= smallest_written_apart)
          (void) writer.start (sharing);
      }
    relocate_groups (groups);
    writer.drain ();
    // A section whose write failed is written again in its turn; one kept
    // aside, whose contents are gone, is done again whole.
    for (auto &b : inputs)
      for (batch_section &j : b->sections)
        if (j.write_failed)
          {
            j.written = false;
            if (j.aside)
              j.speculation.refused = true;
          }
  }

  void relocate_groups (std::vector<file_group> &groups)
  {
    std::atomic<size_t> next {0};
    // Each piece takes files while any are left: they differ in size.
    size_t pieces = std::min (groups.size (), xparallel_thread_count ());
    if (buffers.size () < pieces)
      buffers.resize (pieces);
    xparallel_pieces (pieces, 1, [&] (size_t piece, size_t, size_t) {
      for (size_t i; (i = next.fetch_add (1, std::memory_order_relaxed)) < groups.size ();)
        for (const job &k : groups[i].jobs)
          {
            batch_section &j = *k.second;
            if (j.copy)
              {
                copy_aside (k.first->w, j, sharing, writer, [&] { return buffers[piece].copy_buffer (); });
                continue;
              }
            bool relocated = has_relocs (j.section);
            if (j.aside && relocated && !groups[i].one_input)
              {
                j.speculation.refused = true;
                continue;
              }
            section_writer::lease lease;
            bool lent = j.aside
                        && writer.lend (std::max<uint64_t> ({j.section->size, j.section->prior_size, 1}), &lease);
            if (j.aside && !buffers[piece].lend (j, lent ? &lease : nullptr))
              {
                if (lent)
                  writer.give_back (lease);
                j.speculation.refused = true;
                continue;
              }
            read_job (k, lent);
            if (groups[i].one_input && relocated && !j.speculation.refused)
              relocate_job (k);
            if (groups[i].one_input || !relocated)
              write_aside (k.first->w, j, sharing, writer, lent ? &lease : nullptr);
            else if (lent)
              writer.give_back (lease);
            if (j.aside)
              {
                // The buffers go to the thread's next section: a section
                // not written is done again in its turn.
                if (!j.written)
                  j.speculation.refused = true;
                release_section (j);
              }
          }
    });
    std::vector<job> shared;
    for (const file_group &g : groups)
      if (!g.one_input)
        for (const job &k : g.jobs)
          if (has_relocs (k.second->section) && !k.second->speculation.refused)
            shared.push_back (k);
    if (shared.empty ())
      return;
    next = 0;
    xparallel_pieces (std::min (shared.size (), xparallel_thread_count ()), 1, [&] (size_t, size_t, size_t) {
      for (size_t i; (i = next.fetch_add (1, std::memory_order_relaxed)) < shared.size ();)
        {
          relocate_job (shared[i]);
          write_aside (shared[i].first->w, *shared[i].second, sharing, writer, nullptr);
        }
    });
  }

  void release ()
  {
    for (auto &b : inputs)
      release_input (*b);
    inputs.clear ();
    room.used = 0;
    room.work = 0;
  }
};

elf_input_batch::elf_input_batch (elf_final_link_info *flinfo) : s (std::make_unique<state> ())
{
  s->flinfo = flinfo;
  s->room.output = flinfo->output_file;
  // The threads (or the batch's writer) write what they made, each
  // section at its own place in the output.
  s->sharing = _oxel_cache_share_writes (flinfo->output_file);
  // The room is made now, with the final link's other big blocks (and,
  // when no memory is left for it, by the first input).
  (void) s->room.reserve (1);
  elf_link_prefault_dynamic_relocs (flinfo->output_file, flinfo->link_info);
}

elf_input_batch::~elf_input_batch ()
{
  s->release ();
  _oxel_cache_end_shared_writes (s->flinfo->output_file, s->sharing);
  // The room and the threads' buffers are given back on the helper:
  // unmapping them clears the records of every page they used, which the
  // walk over the globals would wait for.
  xmem_free_in_background (s->room.block.release (), s->room.size);
  for (state::thread_buffers &mine : s->buffers)
    for (state::thread_buffers::block *b : {&mine.contents, &mine.relocs})
      {
        xmem_unmap_in_background (b->bytes, b->size);
        b->bytes = nullptr;
        b->size = 0;
      }
}

bool
elf_input_batch::wanted (const elf_final_link_info *flinfo)
{
  const oxel_link_info *info = flinfo->link_info;
  const elf_backend_data *bed = get_elf_backend_data (flinfo->output_file);
  return elf_has_feature (bed, ELF_FEATURE_RELOCS_APPLIED_SPECULATIVELY) && bed->apply_section_relocs != nullptr
         && bed->s->rels_per_external == 1 && info->output_kind != OXEL_OUTPUT_RELOCATABLE && !info->emit_relocs
         && xparallel_thread_count () > 1;
}

bool
elf_input_batch::add (oxel *input)
{
  if (elf_input_is_shared (input))
    return true;
  // The room the input's sections take, the batch written first when it
  // has not enough left.
  uint64_t need = 0;
  uint64_t work = 0;
  for (asection *section = input->sections; section != nullptr; section = section->next)
    if (may_be_read_aside (section))
      {
        work += work_of (section);
        if (!kept_aside (s->flinfo->output_file, input, section, s->sharing))
          need += room_of (input, section);
      }
  if ((s->room.work != 0 && work > batch_work - std::min (batch_work, s->room.work)) || !s->room.reserve (need))
    {
      if (!flush ())
        return false;
      // Without the room, the input is linked by itself with the final
      // link's own buffers.
      if (!s->room.reserve (need))
        return elf_link_input_oxel (s->flinfo, input);
    }
  s->room.work += work;
  auto &b = *s->inputs.emplace_back (std::make_unique<batch_step> ());
  b.input = input;
  // Read alone, in order: whatever would reach beyond the input's own
  // buffers leaves the input to be linked alone in its turn.
  elf_link_speculation reading;
  reading.alone = true;
  _oxel_set_speculation (&reading);
  bool prepared = prepare_input (b, s->flinfo, s->room, s->sharing);
  _oxel_set_speculation (nullptr);
  if (!prepared || reading.refused || !reading.relocs.empty ())
    {
      // The inputs after it are read once it has had its turn.
      release_input (b);
      b.by_itself = true;
      return flush ();
    }
  return true;
}

bool
elf_input_batch::add (std::function<bool ()> write)
{
  if (s->inputs.empty ())
    return write ();
  s->inputs.emplace_back (std::make_unique<batch_step> ())->write = std::move (write);
  return true;
}

bool
elf_input_batch::flush ()
{
  s->relocate ();
  bool ok = true;
  for (auto &b : s->inputs)
    {
      if (b->write)
        ok = b->write ();
      else if (b->by_itself)
        ok = elf_link_input_oxel (s->flinfo, b->input);
      else
        ok = finish_input (*b);
      release_input (*b);
      if (!ok)
        break;
    }
  s->release ();
  return ok;
}
