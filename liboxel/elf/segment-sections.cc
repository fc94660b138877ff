// Sections made from program headers. A core file has no section headers,
// so its users see one or two sections per segment, named after the
// segment's type and index: the part backed by file bytes ("load3a") and
// the zero-filled rest ("load3b"). Reading a core's note segments here is
// what makes its register pseudo-sections.
#include "elf/backend.h"

#include <cstdio>
#include <cstring>

namespace
{
// The base-2 logarithm of V rounded up; 0 for 0 and 1.
unsigned
log2_ceiling (uint64_t v)
{
  unsigned n = 0;
  while (n < 64 && ((uint64_t) 1 << n) < v)
    n++;
  return n;
}

asection *
new_segment_section (oxel *file, const char *type_name, int index, const char *suffix)
{
  char buffer[64];
  int length = snprintf (buffer, sizeof buffer, "%s%d%s", type_name, index, suffix);
  if (length < 0 || (size_t) length >= sizeof buffer)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  auto *name = static_cast<char *> (oxel_arena_alloc (file, (oxel_size_type) length + 1));
  if (name == nullptr)
    return nullptr;
  memcpy (name, buffer, (size_t) length + 1);
  return oxel_add_section_with_flags (file, name, 0);
}

bool
is_elf_file (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && (file->format == OXEL_KIND_OBJECT || file->format == OXEL_KIND_CORE) && file->format_data != nullptr;
}
}

bool
_oxel_elf_section_from_segment (oxel *file, Elf_Internal_ProgramHeader *header, int index, const char *type_name)
{
  unsigned octets = oxel_octets_per_unit (file, nullptr);
  if (octets == 0)
    octets = 1;
  bool split = header->p_filesz != 0 && header->p_memsz > header->p_filesz;
  bool load = header->p_type == PT_LOAD;
  flagword code = (header->p_flags & PF_X) != 0 ? CODE : 0;
  flagword readonly = (header->p_flags & PF_W) == 0 ? READONLY : 0;

  if (header->p_filesz != 0)
    {
      asection *section = new_segment_section (file, type_name, index, split ? "a" : "");
      if (section == nullptr)
        return false;
      section->vma = header->p_vaddr / octets;
      section->lma = header->p_paddr / octets;
      section->size = header->p_filesz;
      section->filepos = (file_ptr) header->p_offset;
      section->align_log2 = log2_ceiling (header->p_align);
      section->flags = CONTENTS | readonly;
      if (load)
        section->flags |= ALLOC | LOAD | code;
    }

  if (header->p_memsz > header->p_filesz)
    {
      asection *section = new_segment_section (file, type_name, index, split ? "b" : "");
      if (section == nullptr)
        return false;
      oxel_vma vma = (header->p_vaddr + header->p_filesz) / octets;
      section->vma = vma;
      section->lma = (header->p_paddr + header->p_filesz) / octets;
      section->size = header->p_memsz - header->p_filesz;
      section->filepos = (file_ptr) (header->p_offset + header->p_filesz);
      // The zero-filled tail starts where the file bytes end, so it can be
      // no more aligned than that address.
      uint64_t lowest = vma & (~vma + 1);
      section->align_log2 = lowest != 0 && lowest < header->p_align ? log2_ceiling (lowest)
                                                                    : log2_ceiling (header->p_align);
      section->flags = readonly;
      if (load)
        section->flags |= ALLOC | code;
    }
  return true;
}

bool
oxel_elf_sections_for_segment (oxel *file, Elf_Internal_ProgramHeader *header, int index)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  const char *type_name = nullptr;
  switch (header->p_type)
    {
    case PT_NULL:
      type_name = "null";
      break;
    case PT_LOAD:
      {
        if (!_oxel_elf_section_from_segment (file, header, index, "load"))
          return false;
        // The first loaded image of a core may be the program itself; its
        // build-id tells which executable made the core. Not finding one is
        // no fault.
        if (file->format == OXEL_KIND_CORE && file->build_id == nullptr
            && file->vector->flavour == OXEL_FLAVOUR_ELF && record->core_build_id_scan != nullptr)
          record->core_build_id_scan (file, header->p_offset);
        return true;
      }
    case PT_DYNAMIC:
      type_name = "dynamic";
      break;
    case PT_INTERP:
      type_name = "interp";
      break;
    case PT_NOTE:
      if (!_oxel_elf_section_from_segment (file, header, index, "note"))
        return false;
      return oxel_elf_load_note_area (file, (file_ptr) header->p_offset, header->p_filesz, header->p_align);
    case PT_SHLIB:
      type_name = "shlib";
      break;
    case PT_PHDR:
      type_name = "phdr";
      break;
    case PT_GNU_EH_FRAME:
      type_name = "eh_frame_hdr";
      break;
    case PT_GNU_STACK:
      type_name = "stack";
      break;
    case PT_GNU_RELRO:
      type_name = "relro";
      break;
    case PT_GNU_SFRAME:
      type_name = "sframe";
      break;
    default:
      if (record->make_section_for_segment != nullptr)
        return record->make_section_for_segment (file, header, index, "proc");
      return _oxel_elf_section_from_segment (file, header, index, "proc");
    }
  return _oxel_elf_section_from_segment (file, header, index, type_name);
}

long
oxel_elf_phdr_bytes_needed (oxel *file)
{
  if (!is_elf_file (file))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return -1;
    }
  return (long) oxel_elf_object_data (file)->file_header.e_phnum * (long) sizeof (Elf_Internal_ProgramHeader);
}

int
oxel_elf_copy_phdrs (oxel *file, void *buffer)
{
  if (!is_elf_file (file))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return -1;
    }
  const elf_object_data *data = oxel_elf_object_data (file);
  uint32_t count = data->file_header.e_phnum;
  if (count != 0 && data->program_headers != nullptr)
    memcpy (buffer, data->program_headers, (size_t) count * sizeof (Elf_Internal_ProgramHeader));
  return (int) count;
}
