// The .dynamic values that only the final layout knows: section addresses
// and sizes, the relative-relocation count and the packed relative
// relocations, written over the placeholders the sizing step appended; then
// the linker-made sections of the dynamic owner go to the output.
#include "elflink/dynamic.h"

#include <cstring>

#include "oxel-internal.h"

namespace
{
// The output address of the dynamic owner's linker-made section NAME; false
// after the message when it has none.
bool
owner_section_address (oxel_link_info *info, const char *name, uint64_t *address)
{
  asection *s = elf_owner_section (info, name);
  // A section never placed, or mapped to the absolute section, has no address of its own in the
  // output, so it counts as missing just like an unknown name.
  if (s == nullptr || s->output_section == nullptr || s->output_section == &oxel_abs_section)
    {
      _oxel_report_error ("could not find section %s", name);
      return false;
    }
  elf_section_data *d = oxel_elf_section_data (s->output_section);
  // The type is read from the output section's header. A tag that pointed at a note would send the
  // loader to the wrong kind of data, so this ends the link with an error although the message is
  // worded as a warning.
  if (d != nullptr && d->this_hdr.sh_type == SHT_NOTE)
    {
      _oxel_report_error ("warning: section '%s' is being made into a note", name);
      oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
      return false;
    }
  *address = _oxel_output_address (s);
  return true;
}

// The output section NAME of an array tag; false after the message.
asection *
array_section (oxel *output, const char *name)
{
  asection *s = oxel_lookup_section (output, name);
  if (s == nullptr)
    _oxel_report_error ("could not find section %s", name);
  return s;
}

// The tags here must cover the case list in oxel_elf_finish_dynamic_entries that calls this: a tag
// added only there would hand a null name to the section lookup.
const char *
owner_section_name (int64_t tag)
{
  switch (tag)
    {
    case DT_HASH:
      return ".hash";
    case DT_GNU_HASH:
      return ".gnu.hash";
    case DT_STRTAB:
      return ".dynstr";
    case DT_SYMTAB:
      return ".dynsym";
    case DT_VERDEF:
      return ".gnu.version_d";
    case DT_VERNEED:
      return ".gnu.version_r";
    case DT_VERSYM:
      return ".gnu.version";
    default:
      return nullptr;
    }
}

// The address tag and the size tag of an array share one name, so both cases of the caller look up
// the same output section. A new array tag has to be added here as well as in the caller's switch.
const char *
array_name (int64_t tag)
{
  switch (tag)
    {
    case DT_INIT_ARRAY:
    case DT_INIT_ARRAYSZ:
      return ".init_array";
    case DT_FINI_ARRAY:
    case DT_FINI_ARRAYSZ:
      return ".fini_array";
    case DT_PREINIT_ARRAY:
    case DT_PREINIT_ARRAYSZ:
      return ".preinit_array";
    default:
      return nullptr;
    }
}

// The address and size of the allocated relocation sections of TYPE, less
// the PLT relocations where the back end counts them apart.
void
dynamic_reloc_extent (oxel *output, oxel_link_info *info, uint32_t type, uint64_t *address, uint64_t *size)
{
  elf_object_data *data = oxel_elf_object_data (output);
  uint64_t lowest = 0, total = 0;
  // Index 0 is the reserved null header of an ELF section table, so the scan starts at 1.
  for (uint32_t i = 1; i < data->section_count; i++)
    {
      Elf_Internal_Shdr *h = data->section_headers[i];
      // Relocation sections without SHF_ALLOC are not in the loaded image, so counting them would
      // make the loader read past the dynamic relocations.
      if (h == nullptr || h->sh_type != type || (h->sh_flags & SHF_ALLOC) == 0)
        continue;
      total += h->sh_size;
      // Zero stands for "none found yet", so a header at address 0 never becomes the lowest.
      // Sections of 0x60 bytes at 0x400 and 0x30 bytes at 0x460 give lowest 0x400 and total 0x90.
      if (h->sh_addr != 0 && (lowest == 0 || h->sh_addr < lowest))
        lowest = h->sh_addr;
    }
  elf_link_global_table *table = elf_link_table (info);
  asection *relplt = table->relplt_section;
  if (elf_has_feature (get_elf_backend_data (output), ELF_FEATURE_DYNAMIC_REL_SIZE_WITHOUT_PLT) && relplt != nullptr
      && relplt->output_section != nullptr && relplt->output_section != &oxel_abs_section)
    {
      // Taking out PLT relocations of 0x30 bytes from a total of 0x90 leaves 0x60. If they lie
      // first, at 0x400, the start moves on to 0x430; if they lie elsewhere, the start stays. The
      // comparison keeps the unsigned subtraction from wrapping, and an empty rest gets address 0.
      total = total > relplt->size ? total - relplt->size : 0;
      if (total == 0)
        lowest = 0;
      else if (lowest == _oxel_output_address (relplt))
        lowest += relplt->size;
    }
  *address = lowest;
  *size = total;
}
}

// Walks the sized .dynamic contents once, reading each entry, replacing its value and writing it
// back in place. In the switch, break leads to the write at the foot of the loop, while continue
// leaves the entry's bytes as they were. The table never grows: new tags only take over spare
// DT_NULL entries. Output addresses and section sizes must be final before the call. A link
// without dynamic sections, or with an empty .dynamic, succeeds with nothing done.
bool
oxel_elf_finish_dynamic_entries (oxel *output, oxel_link_info *info, const elf_dynamic_finish_input *input)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || !table->dynamic_sections_made)
    return true;
  asection *dyn = table->dynamic_section;
  if (dyn == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  if (dyn->size == 0)
    return true;
  const elf_class_layout *layout = get_elf_backend_data (output)->s;

  // The packed relative relocations, when there are any.
  uint64_t relr_entry = 0;
  asection *relr = table->relr_section;
  if (relr != nullptr && relr->output_section != nullptr && relr->output_section != &oxel_abs_section
      && relr->size != 0)
    if (elf_section_data *d = oxel_elf_section_data (relr->output_section))
      {
        // An entry is one address wide: 64 / 8 = 8 bytes or 32 / 8 = 4. Storing it in the header
        // keeps sh_entsize and DT_RELRENT equal.
        if (d->this_hdr.sh_entsize == 0)
          d->this_hdr.sh_entsize = layout->address_bits / 8;
        // A nonzero relr_entry also means that the three packed-relocation tags are still to be
        // written.
        relr_entry = d->this_hdr.sh_entsize;
      }
  uint64_t relative = input != nullptr ? input->relative_count : 0;
  uint32_t relative_type = 0;
  if (input != nullptr && input->dynamic_relocs != nullptr)
    if (elf_section_data *d = oxel_elf_section_data (input->dynamic_relocs))
      relative_type = d->this_hdr.sh_type;

  // The bound asks for a whole entry, so a shorter tail of the section is neither read nor
  // written.
  for (oxel_size_type off = 0; off + layout->dyn_bytes <= dyn->size; off += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (output, dyn->contents + off, &entry);
      switch (entry.d_tag)
        {
        case DT_NULL:
          {
            // The spare entries from here on; the last DT_NULL always stays
            // to end the table, and the packed-relocation tags, which the
            // loader cannot do without, go before the optional count.
            uint64_t spare = (dyn->size - off) / layout->dyn_bytes - 1;
            // With five DT_NULL entries left, spare is 4: the count takes the first, and the next
            // round finds spare 3, just enough for the three packed tags and the closing DT_NULL.
            // With four left, spare is 3, so the packed tags are written and the count is dropped.
            bool relr_fits = relr_entry != 0 && spare >= 3;
            if (relative != 0 && (relative_type == SHT_REL || relative_type == SHT_RELA)
                && spare >= (relr_fits ? 4u : 1u))
              {
                entry.d_tag = relative_type == SHT_REL ? DT_RELCOUNT : DT_RELACOUNT;
                entry.d_val = relative;
                // Cleared so that the next DT_NULL does not become a second count.
                relative = 0;
                break;
              }
            if (relr_fits)
              {
                Elf_Internal_DynamicEntry relr_tags[3] = {
                  {DT_RELR, _oxel_output_address (relr)},
                  {DT_RELRSZ, relr->size},
                  {DT_RELRENT, relr_entry},
                };
                for (const Elf_Internal_DynamicEntry &t : relr_tags)
                  {
                    layout->put_dyn (output, &t, dyn->contents + off);
                    off += layout->dyn_bytes;
                  }
                // The continue below still runs the loop's increment, so without this step back
                // the entry after the three tags would be passed over.
                off -= layout->dyn_bytes;
              }
            relative = 0;
            relr_entry = 0;
            continue;
          }
        case DT_RELA:
        case DT_RELASZ:
        case DT_REL:
        case DT_RELSZ:
          {
            bool rela = entry.d_tag == DT_RELA || entry.d_tag == DT_RELASZ;
            uint64_t address, size;
            // The address and size tags of one form each compute the same extent afresh, so they
            // agree whichever order they stand in.
            dynamic_reloc_extent (output, info, rela ? SHT_RELA : SHT_REL, &address, &size);
            entry.d_val = entry.d_tag == DT_RELASZ || entry.d_tag == DT_RELSZ ? size : address;
            break;
          }
        case DT_INIT:
        case DT_FINI:
          {
            const char *name = entry.d_tag == DT_INIT ? info->init_function : info->fini_function;
            // With no function name, or no definition of it in the link, the entry keeps the value
            // it already has.
            if (name == nullptr)
              continue;
            oxel_link_hash_entry *h = oxel_link_hash_lookup (info->link_table, name, false, false, true);
            if (h == nullptr || (h->kind != LINK_SYM_DEFINED && h->kind != LINK_SYM_WEAK_DEFINED))
              continue;
            asection *home = h->u.defined.section;
            // A function whose section has no place in the output gets 0; otherwise offset 0x10 in
            // a section at 0x401000 gives 0x401010.
            if (home == nullptr || home->output_section == nullptr)
              entry.d_val = 0;
            else
              entry.d_val = h->u.defined.value + _oxel_output_address (home);
            break;
          }
        case DT_HASH:
        case DT_GNU_HASH:
        case DT_STRTAB:
        case DT_SYMTAB:
        case DT_VERDEF:
        case DT_VERNEED:
        case DT_VERSYM:
          if (!owner_section_address (info, owner_section_name (entry.d_tag), &entry.d_val))
            return false;
          break;
        case DT_INIT_ARRAY:
        case DT_FINI_ARRAY:
        case DT_PREINIT_ARRAY:
          {
            // The arrays are looked up in the output file itself, whereas the tables above are
            // sections of the dynamic owner whose address comes through their output section.
            asection *s = array_section (output, array_name (entry.d_tag));
            if (s == nullptr)
              return false;
            elf_section_data *d = oxel_elf_section_data (s);
            if (d != nullptr && d->this_hdr.sh_type == SHT_NOTE)
              {
                _oxel_report_error ("warning: section '%s' is being made into a note", s->name);
                oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
                return false;
              }
            entry.d_val = s->vma;
            break;
          }
        case DT_INIT_ARRAYSZ:
        case DT_FINI_ARRAYSZ:
        case DT_PREINIT_ARRAYSZ:
          {
            asection *s = array_section (output, array_name (entry.d_tag));
            if (s == nullptr)
              return false;
            // An empty array is only worth a warning; the size tag is still written, with value 0.
            if (s->size == 0)
              _oxel_report_error ("warning: %s section has zero size", s->name);
            entry.d_val = s->size;
            break;
          }
        default:
          continue;
        }
      layout->put_dyn (output, &entry, dyn->contents + off);
    }
  return true;
}

bool
oxel_elf_write_dynamic_owner_sections (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->dynamic_owner == nullptr)
    return true;
  const elf_backend_data *record = get_elf_backend_data (output);
  // The back end may still change section contents here, so its hook has to run before the loop
  // below copies them to the output.
  if (record->complete_dynamic_sections != nullptr && !record->complete_dynamic_sections (output, info))
    return false;

  asection *dyn = table->dynamic_section;
  if (info->textrel_check != 0 && dyn != nullptr && dyn->size != 0 && info->hooks->report_error != nullptr)
    {
      const elf_class_layout *layout = record->s;
      for (oxel_size_type off = 0; off + layout->dyn_bytes <= dyn->size; off += layout->dyn_bytes)
        {
          Elf_Internal_DynamicEntry entry;
          layout->get_dyn (output, dyn->contents + off, &entry);
          if (entry.d_tag != DT_TEXTREL)
            continue;
          // A textrel_check of 2 picks the first message; other nonzero values pick a warning
          // worded for the kind of output.
          if (info->textrel_check == 2)
            info->hooks->report_error (info, "%P%X: read-only segment has dynamic relocations\n");
          else if (info->output_kind == OXEL_OUTPUT_EXECUTABLE)
            info->hooks->report_error (info, "%P: warning: creating DT_TEXTREL in a PDE\n");
          else if (info->output_kind == OXEL_OUTPUT_SHARED)
            info->hooks->report_error (info, "%P: warning: creating DT_TEXTREL in a shared object\n");
          else
            info->hooks->report_error (info, "%P: warning: creating DT_TEXTREL in a PIE\n");
          // One report per link is enough, however many DT_TEXTREL entries there are.
          break;
        }
    }

  for (asection *s = table->dynamic_owner->sections; s != nullptr; s = s->next)
    {
      // Both flags are required: the dynamic owner can also hold sections that came from a file,
      // and these are not this loop's to write.
      if ((s->flags & (CONTENTS | LINKER_CREATED)) != (CONTENTS | LINKER_CREATED) || s->size == 0)
        continue;
      asection *out = s->output_section;
      if (out == nullptr || out == &oxel_abs_section)
        continue;
      // Their own writers run later.
      if (s->info_kind == SEC_INFO_STABS || strcmp (s->name, ".eh_frame_hdr") == 0)
        continue;
      if (strcmp (s->name, ".dynstr") == 0 && table->dynamic_strings != nullptr)
        {
          // The bytes of .dynstr come from the string table, not from the section's contents, so
          // they go straight to the file offset in the output section's header.
          elf_section_data *d = oxel_elf_section_data (out);
          if (d == nullptr || oxel_file_seek (output, (file_ptr) d->this_hdr.sh_offset, SEEK_SET) != 0
              || !_oxel_elf_strtab_write_out (output, table->dynamic_strings))
            return false;
          continue;
        }
      if (s->contents == nullptr)
        continue;
      // The offset counts address units while the file counts octets: with two octets to a unit,
      // offset 0x10 becomes 0x20.
      file_ptr at = (file_ptr) (s->offset_in_output * oxel_octets_per_unit (output, out));
      if (!oxel_write_section_contents (output, out, s->contents, at, s->size))
        return false;
    }
  return true;
}
