// Program properties: the ".note.gnu.property" note in which objects and
// programs describe what they need (a stack size, no copying of protected
// data, memory sealing, feature bits every part of a program must have or
// any part may ask for). Each NT_GNU_PROPERTY_TYPE_0 note of a file is read
// into a list sorted by type, one entry per type. A link merges the lists
// of its inputs into one holder by rules that depend on the type; the
// copier rewrites the note when a file changes class, because the
// properties are aligned to the class's word size.
//
// The note: namesz 4, descsz, type 5, "GNU" and NUL, then per property a
// 4-byte type, a 4-byte data size, the data, and fill to the next multiple
// of 8 (64-bit class) or 4 (32-bit class) counted from the note's start.
#include "elf/backend.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr oxel_size_type note_head_bytes = 16;
constexpr oxel_size_type property_head_bytes = 8;

bool
is_elf_file (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}

// The property alignment of FILE's class.
unsigned
class_alignment (oxel *file)
{
  return get_elf_backend_data (file)->s->elf_class == ELFCLASS64 ? 8 : 4;
}

oxel_size_type
align_up (oxel_size_type value, unsigned align)
{
  return (value + align - 1) & ~(oxel_size_type) (align - 1);
}

bool
in_and_range (uint32_t type)
{
  return type >= GNU_PROPERTY_UINT32_AND_LO && type <= GNU_PROPERTY_UINT32_AND_HI;
}

bool
in_or_range (uint32_t type)
{
  return type >= GNU_PROPERTY_UINT32_OR_LO && type <= GNU_PROPERTY_UINT32_OR_HI;
}

// A damaged property drops what the file's notes said so far: half a
// note must not take part in a merge.
bool
drop_list (oxel *file)
{
  oxel_elf_object_data (file)->properties = nullptr;
  return false;
}

void
warn_unsupported (oxel *file, uint64_t note_type, uint32_t type)
{
  _oxel_report_error ("warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", file, (long) note_type, type);
}

// The data size a property has in a note of ALIGN: a stack size is a word
// of the class.
uint32_t
written_datasz (const elf_property &p, unsigned align)
{
  return p.pr_type == GNU_PROPERTY_STACK_SIZE ? align : p.pr_datasz;
}

// The bytes of a note holding LIST in a class of ALIGN.
oxel_size_type
note_size (const elf_property_list *list, unsigned align)
{
  oxel_size_type size = note_head_bytes;
  for (; list != nullptr; list = list->next)
    if (list->property.pr_kind != elf_property_removed)
      size = align_up (size + property_head_bytes + written_datasz (list->property, align), align);
  return size;
}

}

elf_property *
_oxel_elf_get_property (oxel *file, unsigned type, unsigned datasz)
{
  if (!is_elf_file (file))
    OXEL_ABORT ();
  elf_object_data *data = oxel_elf_object_data (file);
  elf_property_list **link = &data->properties;
  for (; *link != nullptr && (*link)->property.pr_type <= type; link = &(*link)->next)
    if ((*link)->property.pr_type == type)
      {
        elf_property &p = (*link)->property;
        if (datasz > p.pr_datasz)
          p.pr_datasz = datasz;
        return &p;
      }
  auto *node = static_cast<elf_property_list *> (oxel_arena_zalloc (file, sizeof (elf_property_list)));
  if (node == nullptr)
    {
      _oxel_report_error ("%pB: out of memory in _oxel_elf_get_property", file);
      _exit (1);
    }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  node->next = *link;
  *link = node;
  return &node->property;
}

bool
_oxel_elf_parse_properties (oxel *file, elf_parsed_note *note)
{
  const oxel_format_vector *vector = file->vector;
  const elf_backend_data *record = get_elf_backend_data (file);
  elf_object_data *data = oxel_elf_object_data (file);
  unsigned align = class_alignment (file);
  uint64_t size = note->descsz;
  if (size < property_head_bytes || size % align != 0)
    {
      _oxel_report_error ("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", file, (long) note->type,
                          (unsigned long) size);
      return false;
    }

  const oxel_byte *p = reinterpret_cast<const oxel_byte *> (note->descdata);
  const oxel_byte *end = p + size;
  while (p != end)
    {
      if (end - p < (ptrdiff_t) property_head_bytes)
        {
          _oxel_report_error ("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", file, (long) note->type,
                              (unsigned long) size);
          return false;
        }
      uint32_t type = (uint32_t) vector->header_get32 (p);
      uint32_t datasz = (uint32_t) vector->header_get32 (p + 4);
      p += property_head_bytes;
      if (datasz > (uint64_t) (end - p))
        {
          _oxel_report_error ("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x", file,
                              (long) note->type, type, datasz);
          return drop_list (file);
        }

      if (type >= GNU_PROPERTY_LOPROC)
        {
          // A generic vector leaves processor and user types to the
          // vector of the file's machine.
          if (record->machine_code != EM_NONE)
            {
              int state = type < GNU_PROPERTY_LOUSER && record->parse_property != nullptr
                            ? record->parse_property (file, type, p, datasz)
                            : (int) elf_property_ignored;
              if (state == elf_property_ignored)
                warn_unsupported (file, note->type, type);
              else if (state == elf_property_corrupt)
                return drop_list (file);
            }
        }
      else if (type == GNU_PROPERTY_MEMORY_SEAL || type == GNU_PROPERTY_NO_COPY_ON_PROTECTED)
        {
          if (datasz != 0)
            {
              _oxel_report_error (type == GNU_PROPERTY_MEMORY_SEAL ? "warning: %pB: corrupt memory sealing size: 0x%x"
                                                                   : "warning: %pB: corrupt no copy on protected size: 0x%x",
                                  file, datasz);
              return drop_list (file);
            }
          if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED)
            data->flag_word |= ELF_OBJECT_NO_COPY_ON_PROTECTED;
          _oxel_elf_get_property (file, type, 0)->pr_kind = elf_property_number;
        }
      else if (type == GNU_PROPERTY_STACK_SIZE)
        {
          if (datasz != align)
            {
              _oxel_report_error ("warning: %pB: corrupt stack size: 0x%x", file, datasz);
              return drop_list (file);
            }
          elf_property *prop = _oxel_elf_get_property (file, type, datasz);
          prop->number = align == 8 ? vector->header_get64 (p) : vector->header_get32 (p);
          prop->pr_kind = elf_property_number;
        }
      else if (in_and_range (type) || in_or_range (type))
        {
          if (datasz != 4)
            {
              _oxel_report_error ("error: %pB: <corrupt property (0x%x) size: 0x%x>", file, type, datasz);
              return drop_list (file);
            }
          uint32_t bits = (uint32_t) vector->header_get32 (p);
          elf_property *prop = _oxel_elf_get_property (file, type, datasz);
          prop->number |= bits;
          prop->pr_kind = elf_property_number;
          if (type == GNU_PROPERTY_1_NEEDED && (bits & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS) != 0)
            data->flag_word |= ELF_OBJECT_INDIRECT_EXTERN_ACCESS | ELF_OBJECT_NO_COPY_ON_PROTECTED;
        }
      else
        warn_unsupported (file, note->type, type);

      // The size is a multiple of the alignment and so is every property
      // start, so the aligned step never passes the end.
      p += align_up (datasz, align);
    }
  return true;
}

namespace
{
// Keeps MERGED as A's mask, removing A when no bit is left; whether A
// changed.
bool
store_mask (elf_property *a, uint32_t merged)
{
  bool changed = merged != a->number;
  a->number = merged;
  if (merged == 0)
    {
      a->pr_kind = elf_property_removed;
      changed = true;
    }
  return changed;
}
}

bool
elf_merge_veltra_properties (oxel_link_info *info, oxel *holder, oxel *other, elf_property *a, elf_property *b)
{
  uint32_t type = a != nullptr ? a->pr_type : b->pr_type;
  const elf_backend_data *record = get_elf_backend_data (holder);
  if (type >= GNU_PROPERTY_LOPROC && record->merge_property != nullptr)
    return record->merge_property (info, holder, other, a, b);

  if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED || type == GNU_PROPERTY_MEMORY_SEAL)
    return a == nullptr;
  if (type == GNU_PROPERTY_STACK_SIZE)
    {
      if (a == nullptr)
        return true;
      if (b != nullptr && b->number > a->number)
        {
          a->number = b->number;
          return true;
        }
      return false;
    }
  if (in_and_range (type))
    {
      if (a == nullptr)
        return false;
      if (b == nullptr)
        {
          a->pr_kind = elf_property_removed;
          return true;
        }
      uint32_t merged = (uint32_t) a->number & (uint32_t) b->number;
      return store_mask (a, merged);
    }
  if (in_or_range (type))
    {
      if (a == nullptr)
        return b->number != 0;
      uint32_t merged = (uint32_t) a->number | (b != nullptr ? (uint32_t) b->number : 0);
      return store_mask (a, merged);
    }
  OXEL_ABORT ();
}

void
elf_merge_veltra_property_list (oxel_link_info *info, oxel *holder, oxel *other, elf_property_list **list)
{
  const oxel_link_hooks *hooks = info != nullptr ? info->hooks : nullptr;
  auto map = hooks != nullptr ? hooks->report_map : nullptr;
  elf_object_data *data = oxel_elf_object_data (holder);

  for (elf_property_list **link = &data->properties; *link != nullptr;)
    {
      elf_property *a = &(*link)->property;
      if (a->pr_kind == elf_property_removed)
        {
          link = &(*link)->next;
          continue;
        }
      // B's entry of the same type leaves B's list: what stays there
      // afterwards is what the holder lacks.
      elf_property *b = nullptr;
      for (elf_property_list **other_link = list; *other_link != nullptr && (*other_link)->property.pr_type <= a->pr_type;
           other_link = &(*other_link)->next)
        if ((*other_link)->property.pr_type == a->pr_type)
          {
            b = &(*other_link)->property;
            *other_link = (*other_link)->next;
            break;
          }

      bool had_number = a->pr_kind == elf_property_number;
      uint64_t old_number = a->number;
      elf_merge_veltra_properties (info, holder, other, a, b);
      if (a->pr_kind == elf_property_removed)
        {
          *link = (*link)->next;
          if (map == nullptr)
            continue;
          oxel_vma type = a->pr_type;
          if (had_number && b != nullptr)
            map (info, "Removed property %W to merge %pB (0x%v) and %pB (0x%v)\n", type, holder, (oxel_vma) old_number,
                 other, (oxel_vma) b->number);
          else if (had_number)
            map (info, "Removed property %W to merge %pB (0x%v) and %pB (not found)\n", type, holder,
                 (oxel_vma) old_number, other);
          else if (b != nullptr)
            map (info, "Removed property %W to merge %pB and %pB\n", type, holder, other);
          else
            map (info, "Removed property %W to merge %pB and %pB (not found)\n", type, holder, other);
          continue;
        }
      if (had_number && map != nullptr)
        {
          oxel_vma type = a->pr_type;
          if (b != nullptr && (a->number != old_number || a->number != b->number))
            map (info, "Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n", type, (oxel_vma) a->number,
                 holder, (oxel_vma) old_number, other, (oxel_vma) b->number);
          else if (b == nullptr && a->number != old_number)
            map (info, "Updated property %W (%v) to merge %pB (0x%v) and %pB (not found)\n", type,
                 (oxel_vma) a->number, holder, (oxel_vma) old_number, other);
        }
      link = &(*link)->next;
    }

  // What the holder lacks.
  for (elf_property_list *node = *list; node != nullptr; node = node->next)
    {
      elf_property *b = &node->property;
      if (elf_merge_veltra_properties (info, holder, other, nullptr, b))
        {
          elf_property *added = _oxel_elf_get_property (holder, b->pr_type, b->pr_datasz);
          if (added->pr_kind != elf_property_unknown)
            OXEL_ABORT ();
          *added = *b;
          if (b->pr_type == GNU_PROPERTY_NO_COPY_ON_PROTECTED)
            data->flag_word |= ELF_OBJECT_NO_COPY_ON_PROTECTED;
          continue;
        }
      // Not added: the holder's entry, if any, was removed by the first
      // pass; a live one here means the lists were not sorted.
      const elf_property_list *own = data->properties;
      while (own != nullptr && own->property.pr_type != b->pr_type)
        own = own->next;
      if (own != nullptr)
        {
          if (own->property.pr_kind != elf_property_removed)
            OXEL_ABORT ();
          continue;
        }
      if (map == nullptr)
        continue;
      if (b->pr_kind == elf_property_number)
        map (info, "Removed property %W to merge %pB (not found) and %pB (0x%v)\n", (oxel_vma) b->pr_type, holder,
             other, (oxel_vma) b->number);
      else
        map (info, "Removed property %W to merge %pB and %pB\n", (oxel_vma) b->pr_type, holder, other);
    }
}

// With a link, the linker is to learn where the GNU_PROPERTY_1_NEEDED word
// lies; the link record has no place for that yet, and the link set-up
// that passes one is not part of the library yet either.
void
elf_write_veltra_properties (oxel_link_info *, oxel *file, oxel_byte *buffer, elf_property_list *list,
                             oxel_size_type size, unsigned align)
{
  // A size that cannot hold the list is the caller's inconsistency; it
  // stops the program before anything is written past the buffer.
  if (size < note_size (list, align))
    OXEL_ABORT ();
  const oxel_format_vector *vector = file->vector;
  memset (buffer, 0, size);
  vector->header_put32 (4, buffer);
  vector->header_put32 (size - note_head_bytes, buffer + 4);
  vector->header_put32 (NT_GNU_PROPERTY_TYPE_0, buffer + 8);
  memcpy (buffer + 12, "GNU", 4);

  oxel_size_type offset = note_head_bytes;
  for (; list != nullptr; list = list->next)
    {
      const elf_property &p = list->property;
      if (p.pr_kind == elf_property_removed)
        continue;
      if (p.pr_kind != elf_property_number)
        OXEL_ABORT ();
      uint32_t datasz = written_datasz (p, align);
      vector->header_put32 (p.pr_type, buffer + offset);
      vector->header_put32 (datasz, buffer + offset + 4);
      offset += property_head_bytes;
      if (datasz == 4)
        vector->header_put32 (p.number, buffer + offset);
      else if (datasz == 8)
        vector->header_put64 (p.number, buffer + offset);
      else if (datasz != 0)
        OXEL_ABORT ();
      offset = align_up (offset + datasz, align);
    }
}

oxel_size_type
_oxel_elf_converted_property_size (oxel *input, oxel *output)
{
  return note_size (oxel_elf_object_data (input)->properties, class_alignment (output));
}

bool
_oxel_elf_rewrite_property_note (oxel *input, asection *section, oxel *output, oxel_byte **contents,
                                 oxel_size_type *size)
{
  unsigned align = class_alignment (output);
  asection *out = section->output_section;
  elf_property_list *list = oxel_elf_object_data (input)->properties;
  // The output section must hold the note; a smaller one (its size set by
  // hand) is refused rather than overrun.
  if (out == nullptr || (uint32_t) out->size < note_size (list, align))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  out->align_log2 = align == 8 ? 3 : 2;
  oxel_size_type new_size = (uint32_t) out->size;
  if (new_size > section->size || *contents == nullptr)
    {
      auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (new_size));
      if (buffer == nullptr)
        return false;
      free (*contents);
      *contents = buffer;
    }
  elf_write_veltra_properties (nullptr, output, *contents, list, new_size, align);
  *size = new_size;
  return true;
}

namespace
{
constexpr const char property_section_name[] = ".note.gnu.property";

// The holder's note leaves the output.
void
discard_note (oxel *holder)
{
  if (asection *s = oxel_lookup_section (holder, property_section_name); s != nullptr)
    s->output_section = &oxel_abs_section;
}

// Whether the merged list keeps the indirect-extern-access bit: with no
// option about it, the inputs' notes turn the request on.
bool
has_indirect_access_bit (const elf_property_list *list)
{
  for (; list != nullptr; list = list->next)
    if (list->property.pr_type == GNU_PROPERTY_1_NEEDED && list->property.pr_kind == elf_property_number)
      return (list->property.number & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS) != 0;
  return false;
}

bool
has_live_property (const elf_property_list *list)
{
  for (; list != nullptr; list = list->next)
    if (list->property.pr_kind != elf_property_removed)
      return true;
  return false;
}
}

oxel *
_oxel_elf_link_setup_properties (oxel_link_info *info)
{
  oxel *output = info->output_file;
  const elf_backend_data *out_record = get_elf_backend_data (output);
  unsigned align = out_record->s->elf_class == ELFCLASS64 ? 8 : 4;

  // The holder carries the output's note: the first input of the
  // output's machine and class that has both a list and the section.
  oxel *holder = nullptr;
  oxel *carrier = nullptr;
  bool has_properties = false;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!is_elf_file (file) || (file->flags & DYNAMIC) != 0
          || get_elf_backend_data (file)->machine_code != out_record->machine_code
          || get_elf_backend_data (file)->s->elf_class != out_record->s->elf_class)
        continue;
      if (oxel_elf_object_data (file)->properties != nullptr)
        {
          has_properties = true;
          if (oxel_lookup_section (file, property_section_name) != nullptr)
            {
              holder = file;
              break;
            }
        }
      carrier = file;
    }

  // The link asks for no memory sealing (no option of this linker's
  // reaches the library): an input's request is not carried over.
  if (oxel *owner = holder != nullptr ? holder : carrier; owner != nullptr)
    for (elf_property_list **link = &oxel_elf_object_data (owner)->properties; *link != nullptr;
         link = &(*link)->next)
      if ((*link)->property.pr_type == GNU_PROPERTY_MEMORY_SEAL)
        {
          *link = (*link)->next;
          break;
        }

  if (!has_properties || holder == nullptr)
    return nullptr;

  if (info->hooks != nullptr && info->hooks->report_map != nullptr)
    {
      info->hooks->report_map (info, "\n");
      info->hooks->report_map (info, "Merging program properties\n");
      info->hooks->report_map (info, "\n");
    }

  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (file == holder || (file->flags & (DYNAMIC | OXEL_LINKER_CREATED | OXEL_PLUGIN)) != 0)
        continue;
      elf_property_list *list = nullptr;
      if (is_elf_file (file) && get_elf_backend_data (file)->machine_code == out_record->machine_code)
        {
          elf_object_data *data = oxel_elf_object_data (file);
          list = data->properties;
          if (list != nullptr)
            // Its properties are in the holder's note now.
            if (asection *s = oxel_lookup_section (file, property_section_name); s != nullptr)
              s->output_section = &oxel_abs_section;
        }
      // The merge takes the other's entries out of its list as it goes.
      elf_merge_veltra_property_list (info, holder, file, &list);
      if (is_elf_file (file))
        oxel_elf_object_data (file)->properties = list;
    }

  elf_object_data *data = oxel_elf_object_data (holder);
  if (info->stack_size > 0)
    {
      elf_property *p = _oxel_elf_get_property (holder, GNU_PROPERTY_STACK_SIZE, align);
      if (p->pr_kind == elf_property_unknown || (uint64_t) info->stack_size > p->number)
        p->number = (uint64_t) info->stack_size;
      p->pr_kind = elf_property_number;
    }
  else if (!has_live_property (data->properties))
    {
      discard_note (holder);
      return nullptr;
    }

  if (out_record->fixup_properties != nullptr)
    out_record->fixup_properties (info, &data->properties);
  if (!has_live_property (data->properties))
    {
      discard_note (holder);
      return nullptr;
    }

  asection *section = oxel_lookup_section (holder, property_section_name);
  oxel_size_type size = note_size (data->properties, align);
  auto *contents = static_cast<oxel_byte *> (oxel_arena_zalloc (holder, size));
  if (section == nullptr || contents == nullptr)
    {
      info->hooks->report_error (info, "%F%P: failed to create Veltra property section\n");
      return nullptr;
    }

  elf_write_veltra_properties (info, holder, contents, data->properties, size, align);
  section->size = size;
  section->contents = contents;
  section->flags |= IN_MEMORY;
  oxel_elf_section_data (section)->this_hdr.contents = contents;
  // Protected data that must not be copied, or an input that reaches
  // external data only indirectly, rules out copying protected data.
  if ((data->flag_word & (ELF_OBJECT_NO_COPY_ON_PROTECTED | ELF_OBJECT_INDIRECT_EXTERN_ACCESS)) != 0
      || has_indirect_access_bit (data->properties))
    info->extern_protected_data = 0;
  return holder;
}
