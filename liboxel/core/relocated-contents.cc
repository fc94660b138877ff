// Section contents with their relocations applied, without a linker: the
// debugging readers of a relocatable object need references between
// debugging sections and into code resolved. A throw-away link around the
// one section runs the format's relocated-contents operation, with every
// debugging section (and every section that has no place in an output)
// standing as its own output at offset 0, so that references resolve to
// offsets within their targets. Link events are swallowed: a section that
// resolves only in part still comes back.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

namespace
{
void
quiet_multiple_definition (oxel_link_info *, oxel_link_hash_entry *, oxel *, asection *, oxel_vma)
{
}

void
quiet_common_clash (oxel_link_info *, oxel_link_hash_entry *, oxel *, oxel_link_sym_kind, oxel_size_type)
{
}

void
quiet_set_element (oxel_link_info *, oxel_link_hash_entry *, oxel_reloc_code_real_type, oxel *, asection *,
                   oxel_vma)
{
}

void
quiet_ctor_entry (oxel_link_info *, bool, const char *, oxel *, asection *, oxel_vma)
{
}

void
quiet_symbol_warning (oxel_link_info *, const char *, const char *, oxel *, asection *, oxel_vma)
{
}

void
quiet_unresolved_reference (oxel_link_info *, const char *, oxel *, asection *, oxel_vma, bool)
{
}

void
quiet_reloc_overflow (oxel_link_info *, oxel_link_hash_entry *, const char *, const char *, oxel_vma, oxel *,
                      asection *, oxel_vma)
{
}

void
quiet_risky_reloc (oxel_link_info *, const char *, oxel *, asection *, oxel_vma)
{
}

void
quiet_reloc_to_dropped_symbol (oxel_link_info *, const char *, oxel *, asection *, oxel_vma)
{
}

void
quiet_report_error (oxel_link_info *, const char *, ...)
{
}

constexpr oxel_link_hooks quiet_hooks = {
  .archive_member_wanted = nullptr,
  .multiple_definition = quiet_multiple_definition,
  .common_clash = quiet_common_clash,
  .set_element = quiet_set_element,
  .ctor_entry = quiet_ctor_entry,
  .symbol_warning = quiet_symbol_warning,
  .unresolved_reference = quiet_unresolved_reference,
  .reloc_overflow = quiet_reloc_overflow,
  .risky_reloc = quiet_risky_reloc,
  .reloc_to_dropped_symbol = quiet_reloc_to_dropped_symbol,
  .traced_symbol = nullptr,
  .report_error = quiet_report_error,
  .report_info = nullptr,
  .report_map = nullptr,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

// A vector without a relocation table for the machine (the generic ELF
// vectors) reads every relocation with a placeholder description that
// applies nothing: the debugging sections come back as the bytes stand in
// the file. Say so once per file, since names, ranges and locations read
// from them are then wrong.
void
report_unapplied_relocs (oxel *file, asection *section, asymbol **symbols)
{
  if (file->unapplied_debug_relocs_reported || (section->flags & DEBUGGING) == 0 || symbols == nullptr)
    return;
  long bound = oxel_reloc_bound (file, section);
  if (bound <= 0)
    return;
  auto **relocs = static_cast<arelent **> (oxel_heap_alloc (bound));
  if (relocs == nullptr)
    return;
  long count = oxel_read_relocs (file, section, relocs, symbols);
  bool unknown = false;
  for (long i = 0; i < count && !unknown; i++)
    unknown = relocs[i]->howto != nullptr && relocs[i]->howto->howto_name != nullptr
              && strcmp (relocs[i]->howto->howto_name, "UNKNOWN") == 0;
  free (relocs);
  if (!unknown)
    return;
  file->unapplied_debug_relocs_reported = 1;
  _oxel_report_error ("%pB: warning: debugging relocations of format %s could not be applied", file,
                      file->vector->name);
}

// Where a section stood in an output before the call.
struct saved_place
{
  oxel_vma offset;
  asection *output;
};
}

oxel_byte *
oxel_fetch_section_with_relocs_applied (oxel *file, asection *section, oxel_byte *buffer, asymbol **symbols)
{
  // Executables and shared libraries are used as they are linked.
  if ((file->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) != HAS_RELOC || (section->flags & RELOC) == 0)
    {
      oxel_byte *contents = buffer;
      if (!oxel_read_entire_section (file, section, &contents))
        return nullptr;
      return contents;
    }

  oxel *next = file->link_next;
  file->link_next = nullptr;
  oxel_link_info info {};
  info.output_file = file;
  info.first_input = file;
  info.input_tail = &file->link_next;
  info.hooks = &quiet_hooks;
  oxel_link_order order {};
  order.kind = LINK_ORDER_INPUT_SECTION;
  order.offset = 0;
  order.size = section->size;
  order.u.input_section = section;
  // The link table takes the place of the link-next field while it lives.
  info.link_table = _oxel_generic_link_table_create (file);
  if (info.link_table == nullptr)
    {
      file->link_next = next;
      return nullptr;
    }

  oxel_byte *result = nullptr;
  uint32_t count = file->section_count;
  auto *saved = static_cast<saved_place *> (oxel_heap_alloc ((oxel_size_type) count * sizeof (saved_place)));
  if (saved != nullptr)
    {
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->index >= 0 && (uint32_t) s->index < count)
            saved[s->index] = {s->offset_in_output, s->output_section};
          if ((s->flags & DEBUGGING) != 0 || s->output_section == nullptr)
            {
              s->offset_in_output = 0;
              s->output_section = s;
            }
        }
      bool loaded = symbols != nullptr || oxel_link_load_symbol_table (file);
      if (loaded)
        {
          asymbol **table = symbols != nullptr ? symbols : file->output_symbols;
          result = oxel_relocated_section_contents (file, &info, &order, buffer, false, table);
          report_unapplied_relocs (file, section, table);
        }
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (s->index >= 0 && (uint32_t) s->index < count)
          {
            s->offset_in_output = saved[s->index].offset;
            s->output_section = saved[s->index].output;
          }
      free (saved);
    }
  _oxel_link_hash_table_release (file);
  file->link_next = next;
  return result;
}
