// ELF core files: a file header, program headers and no section headers.
// Recognition turns every segment into sections and reads the note
// segments, whose readers record the signal, process and thread ids,
// program name and command line that the core queries answer. A core may
// hold the image of the program that made it; its build-id identifies that
// program. One template over the ELF class traits.
#include "elf/backend.h"

#include <cstdio>
#include <cstring>

namespace
{
// No more program headers than this: their host form stays below 4 GiB.
constexpr uint64_t max_program_headers = (uint64_t) 1 << 26;
}

template <typename C>
oxel_cleanup
oxel_elf_recognise_core (oxel *file)
{
  constexpr unsigned ehsize = C::file_header_bytes;
  constexpr unsigned phsize = C::program_header_bytes;
  constexpr unsigned shsize = C::section_header_bytes;

  oxel_byte raw[ehsize];
  if (!_oxel_elf_read_exactly (file, raw, ehsize))
    return oxel_last_error () == OXEL_ERROR_SYSCALL_FAILED ? nullptr : _oxel_elf_wrong_format ();
  // Core writers have been known to leave EI_VERSION 0, so it is not
  // checked; the data byte order is what the notes are read in.
  if (!_oxel_elf_ident_matches (raw, C::elf_class, file->vector->data_byte_order, false))
    return _oxel_elf_wrong_format ();

  const elf_backend_data *record = get_elf_backend_data (file);
  if (record == nullptr || record->s->address_bits != C::address_bits)
    return _oxel_elf_wrong_format ();
  if (!file->vector->prepare[OXEL_KIND_CORE](file))
    return nullptr;
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_FileHeader *h = &data->file_header;
  oxel_elf_get_file_header<C> (file, raw, h);

  if (!_oxel_elf_machine_matches (record, h->e_machine))
    return _oxel_elf_wrong_format ();
  if (record->machine_code != EM_NONE && record->osabi != ELFOSABI_NONE
      && h->e_ident[EI_OSABI] != (unsigned char) record->osabi)
    return _oxel_elf_wrong_format ();
  if (h->e_phoff == 0 || h->e_type != ET_CORE || h->e_phentsize != phsize)
    return _oxel_elf_wrong_format ();

  // Extended numbering: more than 0xfffe segments are counted in section
  // header 0.
  if (h->e_shoff != 0 && h->e_phnum == 0xffff)
    {
      if (h->e_shoff < ehsize)
        return _oxel_elf_wrong_format ();
      oxel_byte raw_header[shsize];
      if (!_oxel_elf_seek_to (file, h->e_shoff) || !_oxel_elf_read_exactly (file, raw_header, shsize))
        return nullptr;
      Elf_Internal_Shdr header0;
      oxel_elf_get_section_header<C> (file, raw_header, &header0);
      if (header0.sh_info != 0)
        h->e_phnum = header0.sh_info;
    }

  // The last program header must be there before room for all of them is
  // taken: that bounds the allocation by the file's real size.
  if (h->e_phnum >= 2)
    {
      if (h->e_phnum >= max_program_headers)
        return _oxel_elf_wrong_format ();
      uint64_t last = h->e_phoff + (uint64_t) (h->e_phnum - 1) * phsize;
      if (last <= h->e_phoff)
        return _oxel_elf_wrong_format ();
      oxel_byte raw_phdr[phsize];
      if (!_oxel_elf_seek_to (file, last) || !_oxel_elf_read_exactly (file, raw_phdr, phsize))
        return nullptr;
    }

  if (!_oxel_elf_seek_to (file, h->e_phoff))
    return _oxel_elf_wrong_format ();
  if (h->e_phnum != 0)
    {
      auto *headers = static_cast<Elf_Internal_ProgramHeader *> (
        oxel_arena_alloc (file, (oxel_size_type) h->e_phnum * sizeof (Elf_Internal_ProgramHeader)));
      if (headers == nullptr)
        return nullptr;
      data->program_headers = headers;
      for (uint32_t i = 0; i < h->e_phnum; i++)
        {
          oxel_byte raw_phdr[phsize];
          if (!_oxel_elf_read_exactly (file, raw_phdr, phsize))
            return nullptr;
          oxel_elf_get_program_header<C> (file, raw_phdr, &headers[i]);
        }
    }

  if (!_oxel_generic_set_machine (file, record->arch, 0) && record->machine_code != EM_NONE)
    return nullptr;
  // The back end settles the machine before the notes are read under it.
  if (record->accept_object != nullptr && !record->accept_object (file))
    return _oxel_elf_wrong_format ();

  for (uint32_t i = 0; i < h->e_phnum; i++)
    if (!oxel_elf_sections_for_segment (file, &data->program_headers[i], (int) i))
      return nullptr;

  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound != 0)
    for (uint32_t i = 0; i < h->e_phnum; i++)
      {
        const Elf_Internal_ProgramHeader *p = &data->program_headers[i];
        if (p->p_filesz != 0 && (p->p_offset >= bound || p->p_filesz > bound - p->p_offset))
          {
            // A core cut short still tells what its notes say; the warning
            // is not held back by earlier ones.
            _oxel_report_error ("warning: %pB has a segment extending past end of file", file);
            file->damaged_input = 1;
            break;
          }
      }

  oxel_assign_start_address (file, h->e_entry);
  return _oxel_elf_no_cleanup;
}

template <typename C>
bool
oxel_elf_core_find_build_id (oxel *core, uint64_t offset)
{
  constexpr unsigned ehsize = C::file_header_bytes;
  constexpr unsigned phsize = C::program_header_bytes;

  oxel_byte raw[ehsize];
  if (!_oxel_elf_seek_to (core, offset))
    return false;
  if (!_oxel_elf_read_exactly (core, raw, ehsize))
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  if (!_oxel_elf_ident_matches (raw, C::elf_class, core->vector->header_byte_order, true))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  Elf_Internal_FileHeader h;
  oxel_elf_get_file_header<C> (core, raw, &h);
  if (h.e_phentsize != phsize || h.e_phnum == 0)
    return false;

  // The image's program headers are read one at a time: nothing of them
  // is kept, only the build-id their notes may give the core.
  uint64_t position = offset + h.e_phoff;
  if (position < offset || !_oxel_elf_seek_to (core, position))
    return false;
  for (uint32_t i = 0; i < h.e_phnum; i++)
    {
      oxel_byte raw_phdr[phsize];
      if (!_oxel_elf_read_exactly (core, raw_phdr, phsize))
        return false;
      Elf_Internal_ProgramHeader p;
      oxel_elf_get_program_header<C> (core, raw_phdr, &p);
      if (p.p_type == PT_NOTE && p.p_filesz != 0)
        {
          uint64_t notes = offset + p.p_offset;
          if (notes >= offset && notes <= (uint64_t) INT64_MAX)
            (void) _oxel_elf_load_build_id_notes (core, (file_ptr) notes, p.p_filesz, p.p_align);
          if (!_oxel_elf_seek_to (core, position + (uint64_t) (i + 1) * phsize))
            return false;
        }
      if (core->build_id != nullptr)
        return true;
    }
  return false;
}

namespace
{

elf_core_info *
core_info (oxel *file)
{
  if (file->format_data == nullptr)
    return nullptr;
  return oxel_elf_object_data (file)->core;
}

bool
same_build_id (const void *a, const void *b)
{
  if (a == nullptr || b == nullptr)
    return false;
  const auto *x = static_cast<const oxel_build_id *> (a);
  const auto *y = static_cast<const oxel_build_id *> (b);
  return x->size == y->size && memcmp (x->data, y->data, x->size) == 0;
}
}

const char *
oxel_elf_core_command (oxel *file)
{
  elf_core_info *core = core_info (file);
  return core != nullptr ? core->command : nullptr;
}

int
oxel_elf_core_signal (oxel *file)
{
  elf_core_info *core = core_info (file);
  return core != nullptr ? core->signal : 0;
}

int
oxel_elf_core_pid (oxel *file)
{
  elf_core_info *core = core_info (file);
  return core != nullptr ? core->pid : 0;
}

bool
oxel_elf_core_matches_program (oxel *core, oxel *executable)
{
  if (core->vector != executable->vector)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return false;
    }
  if (same_build_id (core->build_id, executable->build_id))
    return true;
  elf_core_info *info = core_info (core);
  if (info == nullptr || info->program == nullptr || executable->filename == nullptr)
    return true;
  const char *slash = strrchr (executable->filename, '/');
  const char *name = slash != nullptr ? slash + 1 : executable->filename;
  return strcmp (info->program, name) == 0;
}

template oxel_cleanup oxel_elf_recognise_core<elf64be> (oxel *);
template oxel_cleanup oxel_elf_recognise_core<elf64le> (oxel *);
template oxel_cleanup oxel_elf_recognise_core<elf32be> (oxel *);
template oxel_cleanup oxel_elf_recognise_core<elf32le> (oxel *);
template bool oxel_elf_core_find_build_id<elf64be> (oxel *, uint64_t);
template bool oxel_elf_core_find_build_id<elf64le> (oxel *, uint64_t);
template bool oxel_elf_core_find_build_id<elf32be> (oxel *, uint64_t);
template bool oxel_elf_core_find_build_id<elf32le> (oxel *, uint64_t);
