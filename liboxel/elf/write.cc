// Writing an ELF output when it is closed: relocations, the headers the
// layout left to the writer, every header's buffered contents, .shstrtab,
// the back end's fix-ups, and last the file header with the section header
// table, so that the fix-ups can still change header fields.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace oxel_elf_local;

namespace
{
bool
seek_to (oxel *file, uint64_t offset)
{
  // The limit is tested before the cast, since a larger offset would turn negative as a file_ptr.
  return offset <= (uint64_t) INT64_MAX && oxel_file_seek (file, (file_ptr) offset, SEEK_SET) == 0;
}

// Enters NAME, with PREFIX before it, in the section-name string table as
// the name of header H.
bool
enter_name (oxel *file, Elf_Internal_Shdr *h, const char *prefix, const char *name)
{
  // One byte more than the two texts, for the terminator.
  size_t length = strlen (prefix) + strlen (name) + 1;
  auto *full = static_cast<char *> (oxel_heap_alloc (length));
  if (full == nullptr)
    return false;
  strcpy (full, prefix);
  strcat (full, name);
  // The last argument is true here, where the text is freed on the next line, and false for the
  // literals in _oxel_elf_new_file_header, which stay valid.
  size_t index = _oxel_elf_strtab_insert (oxel_elf_object_data (file)->output->shstrtab, full, true);
  free (full);
  if (index == (size_t) -1)
    return false;
  // An index into the string table for now. _oxel_elf_write_object_file turns it into the final
  // offset once the table is laid out.
  h->sh_name = (uint32_t) index;
  return true;
}

// A debugging section whose name waited for its contents: the contents
// (a heap block the link filled in the header) are compressed, and a
// section that came out in the legacy form is named .zdebug_, its
// relocation sections with it.
bool
compress_and_name (oxel *file, Elf_Internal_Shdr *h, asection *s)
{
  // The name is entered after the compression because the outcome decides it. An empty section
  // skips the compression but still gets its name here.
  const char *name = s->name;
  if (s->size != 0)
    {
      // The header gives up the block before handing it over, so it keeps no pointer to it. The
      // caller picks up the result from the section.
      oxel_byte *plain = h->contents;
      h->contents = nullptr;
      if (!oxel_compress_section_buffer (file, s, plain))
        return false;
      // Renames when the section was compressed, the ELF compression header is not in use, and the
      // name begins with a dot and a d. A name that already starts with .z is left alone.
      if (s->compression_state == OXEL_SECTION_COMPRESSED_FOR_OUTPUT
          && (file->flags & OXEL_COMPRESS_ELF_HEADER) == 0 && name[1] == 'd')
        {
          name = oxel_elf_zdebug_name_for (file, name);
          if (name == nullptr)
            return false;
        }
    }
  if (!enter_name (file, h, "", name))
    return false;
  // Relocation sections repeat the final name, so .debug_info renamed to .zdebug_info gives
  // .rela.zdebug_info.
  const elf_section_data *d = oxel_elf_section_data (s);
  if (d->rel.header != nullptr && !enter_name (file, d->rel.header, ".rel", name))
    return false;
  if (d->rela.header != nullptr && !enter_name (file, d->rela.header, ".rela", name))
    return false;
  return true;
}

// Places the headers the layout left open, in index order from the next free
// position, then .shstrtab and the section header table.
bool
place_deferred_headers (oxel *file)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  // Neither an executable, a shared object nor a core file.
  bool relocatable = (file->flags & (EXEC_P | DYNAMIC)) == 0 && file->format != OXEL_KIND_CORE;
  uint64_t cap = (uint64_t) 1 << bed->s->file_align_log2;
  uint64_t off = (uint64_t) out->next_file_pos;

  // Starts at 1 because entry 0 of an ELF section table is the reserved null header.
  for (unsigned i = 1; i < od->section_count; i++)
    {
      Elf_Internal_Shdr *h = od->section_headers[i];
      // .shstrtab has to wait: the loop may still add names to it, so its size is not yet known.
      if (h->sh_offset != placed_later || h == &od->shstrtab_header)
        continue;
      asection *s = h->section;
      // Relocation headers keep the size and contents they have; the other sections take theirs
      // from the section, after any compression.
      if (s != nullptr && h->sh_type != SHT_REL && h->sh_type != SHT_RELA)
        {
          if (!is_ctf_name (s->name) && h->sh_name == deferred_name && !compress_and_name (file, h, s))
            return false;
          h->sh_size = s->size;
          // The buffer moves to the header and the section lets go of it, so it has one owner. The
          // write loop later finds it through the header.
          h->contents = s->contents;
          s->contents = nullptr;
        }
      // Takes the largest power of two that divides the value, so 24 counts as 8. In a relocatable
      // file a larger alignment is cut to the cap: 64 becomes 8 when file_align_log2 is 3.
      uint64_t align = lowest_set_bit (h->sh_addralign);
      if (relocatable && align > cap)
        align = cap;
      off = align_up (off, align);
      h->sh_offset = off;
      if (s != nullptr)
        s->filepos = (file_ptr) off;
      // A section without file contents gets a position but takes no space, so the next one may
      // start at the same offset.
      if (h->sh_type != SHT_NOBITS)
        off += h->sh_size;
    }

  // No name may be entered after this point, because the extent and the final offsets are fixed
  // here.
  _oxel_elf_strtab_lay_out (out->shstrtab);
  Elf_Internal_Shdr *sh = &od->shstrtab_header;
  sh->sh_size = _oxel_elf_strtab_extent (out->shstrtab);
  off = align_up (off, lowest_set_bit (sh->sh_addralign));
  sh->sh_offset = off;
  off += sh->sh_size;

  od->file_header.e_shoff = align_up (off, cap);
  // The first free byte after the section header table. One operand is widened first so that the
  // product is formed in 64 bits.
  out->next_file_pos = (file_ptr) (od->file_header.e_shoff
                                   + (uint64_t) od->file_header.e_shnum * od->file_header.e_shentsize);
  return true;
}
}

bool
_oxel_elf_new_file_header (oxel *file, oxel_link_info *)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  // A table left from an earlier call is kept and added to.
  if (out->shstrtab == nullptr)
    {
      out->shstrtab = _oxel_elf_strtab_create ();
      if (out->shstrtab == nullptr)
        return false;
    }
  Elf_Internal_FileHeader *h = &od->file_header;
  h->e_ident[EI_MAG0] = 0x7f;
  h->e_ident[EI_MAG1] = 'E';
  h->e_ident[EI_MAG2] = 'L';
  h->e_ident[EI_MAG3] = 'F';
  h->e_ident[EI_CLASS] = bed->s->elf_class;
  h->e_ident[EI_DATA] = file->vector->data_byte_order == OXEL_ENDIAN_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  h->e_ident[EI_VERSION] = bed->s->elf_version;
  // DYNAMIC is tested first, so a file with both flags becomes ET_DYN, not ET_EXEC.
  if ((file->flags & DYNAMIC) != 0)
    h->e_type = ET_DYN;
  else if ((file->flags & EXEC_P) != 0)
    h->e_type = ET_EXEC;
  else if (file->format == OXEL_KIND_CORE)
    h->e_type = ET_CORE;
  else
    h->e_type = ET_REL;
  h->e_machine = oxel_arch_of (file) != OXEL_ARCH_UNKNOWN ? (uint16_t) bed->machine_code : 0;
  h->e_version = 1;
  h->e_entry = file->start_address;
  // No program headers are recorded at this stage.
  h->e_phoff = 0;
  h->e_phentsize = 0;
  h->e_phnum = 0;
  h->e_ehsize = bed->s->file_header_bytes;
  h->e_shentsize = bed->s->section_header_bytes;

  // These three names belong to headers held in the ELF data itself and are entered
  // unconditionally. The results are table indices, as in enter_name.
  size_t symtab = _oxel_elf_strtab_insert (out->shstrtab, ".symtab", false);
  size_t strtab = _oxel_elf_strtab_insert (out->shstrtab, ".strtab", false);
  size_t shstrtab = _oxel_elf_strtab_insert (out->shstrtab, ".shstrtab", false);
  if (symtab == (size_t) -1 || strtab == (size_t) -1 || shstrtab == (size_t) -1)
    return false;
  od->symtab_header.sh_name = (uint32_t) symtab;
  od->strtab_header.sh_name = (uint32_t) strtab;
  od->shstrtab_header.sh_name = (uint32_t) shstrtab;
  return true;
}

// The order matters: relocations come first because their contents must exist before sizes are
// placed, placement precedes the names and contents, and the file header goes out after the
// fix-ups. Any failing step ends the write and leaves a partly written file.
bool
_oxel_elf_write_object_file (oxel *file)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od != nullptr ? od->output : nullptr;
  if (out == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A file opened for update was laid out when it was opened and is not
  // written again.
  if ((file->direction & OXEL_DIRECTION_READ) != 0)
    {
      OXEL_ASSERT (file->output_started);
      return true;
    }
  // A file that received no section bytes may reach this point without a layout, so it gets one
  // now.
  if (!file->output_started && !_oxel_elf_assign_file_layout (file, nullptr))
    return false;

  // The callback reports through this flag, so it is looked at after the walk. A back end without
  // a relocation writer fails just when a section really has relocations.
  bool failed = false;
  if (bed->s->write_relocs != nullptr)
    oxel_map_over_sections (file, bed->s->write_relocs, &failed);
  else
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if ((s->flags & RELOC) != 0 && s->relocation_count != 0)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          failed = true;
        }
  if (failed)
    return false;

  bool with_headers = (file->flags & OXEL_NO_SECTION_HEADER) == 0;
  if (with_headers && !place_deferred_headers (file))
    return false;

  // Each name index must be converted exactly once, since a converted offset no longer means
  // anything to the string table.
  for (unsigned i = 1; i < od->section_count; i++)
    {
      Elf_Internal_Shdr *h = od->section_headers[i];
      if (with_headers)
        h->sh_name = (uint32_t) _oxel_elf_strtab_final_offset (out->shstrtab, h->sh_name);
      // Runs before the contents go out, so a change the hook makes to the header or its buffer
      // still reaches the file.
      if (bed->finish_section_header != nullptr && !bed->finish_section_header (file, h))
        return false;
      // Writes what is buffered in headers. Sections placed earlier had their bytes written
      // directly by _oxel_elf_write_section_bytes.
      if (h->contents != nullptr && h->sh_type != SHT_NOBITS && h->sh_size != 0)
        {
          if (!seek_to (file, h->sh_offset)
              || oxel_file_write (h->contents, h->sh_size, file) != (file_ptr) h->sh_size)
            return false;
        }
    }

  // Its text comes from the string table object and not from a contents buffer, so the loop above
  // does not cover it.
  if (with_headers && out->shstrtab != nullptr && od->shstrtab_header.sh_offset != placed_later)
    {
      if (!seek_to (file, od->shstrtab_header.sh_offset) || !_oxel_elf_strtab_write_out (file, out->shstrtab))
        return false;
    }

  if (bed->after_write_fixups != nullptr && !bed->after_write_fixups (file))
    return false;
  if (bed->s->emit_headers == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (!bed->s->emit_headers (file))
    return false;

  // Both writers run after the headers, so they find the file complete. The build ID comes first,
  // and a failure there skips the package note.
  if (out->after_write_build_id != nullptr && !out->after_write_build_id (file))
    return false;
  if (out->after_write_package_note != nullptr && !out->after_write_package_note (file))
    return false;
  return true;
}

namespace
{
// Null for anything that is not an ELF file with its data set up, and also for an ELF file that
// has no output data; the two setters turn either into an error.
elf_output_data *
output_data_of (oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF
      || file->format_data == nullptr)
    return nullptr;
  return oxel_elf_object_data (file)->output;
}
}

// Stores the function that _oxel_elf_write_object_file calls near its end. A null writer removes
// an earlier one.
bool
oxel_elf_set_build_id_writer (oxel *output, bool (*writer) (oxel *))
{
  elf_output_data *out = output_data_of (output);
  if (out == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  out->after_write_build_id = writer;
  return true;
}

// Same rules as for the build ID; the two slots are independent.
bool
oxel_elf_set_package_note_writer (oxel *output, bool (*writer) (oxel *))
{
  elf_output_data *out = output_data_of (output);
  if (out == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  out->after_write_package_note = writer;
  return true;
}

// Null tells the caller that the file has no such routine, and no error code is set here.
oxel_content_checksum
oxel_content_checksum_routine (oxel *file)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF)
    return nullptr;
  const elf_backend_data *bed = get_elf_backend_data (file);
  return bed != nullptr ? bed->s->hash_contents : nullptr;
}

bool
_oxel_elf_write_core_file (oxel *file)
{
  return _oxel_elf_write_object_file (file);
}

// The first call fixes the layout. After that a section with a file position is written through,
// and one still waiting for its place is copied into its header's buffer for the final write.
bool
_oxel_elf_write_section_bytes (oxel *file, asection *section, const void *bytes, file_ptr offset,
                               oxel_size_type count)
{
  elf_object_data *od = oxel_elf_object_data (file);
  if (od == nullptr || od->output == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (!file->output_started && !_oxel_elf_assign_file_layout (file, nullptr))
    return false;
  // Tested after the layout, so even an empty write causes the file to be laid out.
  if (count == 0)
    return true;
  Elf_Internal_Shdr *h = &oxel_elf_section_data (section)->this_hdr;
  if (h->sh_offset == placed_later)
    {
      // Reports success without storing the bytes.
      if (is_ctf_name (section->name))
        return true;
      // Compares with the room left and not with a sum, which could overflow. With sh_size 100 and
      // offset 90, a count of 20 exceeds the 10 bytes left and is refused.
      if (offset < 0 || (uint64_t) offset > h->sh_size || count > h->sh_size - (uint64_t) offset)
        {
          _oxel_report_error ("%pB:%pA: error: attempting to write over the end of the section", file, section);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      // The buffer has to exist already; this function does not allocate it.
      if (h->contents == nullptr)
        {
          _oxel_report_error ("%pB:%pA: error: attempting to write section into an empty buffer", file, section);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      memcpy (h->contents + offset, bytes, count);
      return true;
    }
  return _oxel_plain_write_section_bytes (file, section, bytes, offset, count);
}

// Gives the file position where a write of this range would land. False means that no such direct
// place exists; it sets no error code and leaves place untouched.
bool
_oxel_elf_plain_write_place (oxel *file, asection *section, oxel_size_type offset, oxel_size_type count,
                             uint64_t *place)
{
  // The vector must use the writer above, since another one might put the bytes elsewhere. The
  // layout must be done, and a section held in memory does not qualify.
  if (file->vector->write_section_bytes != _oxel_elf_write_section_bytes || !file->output_started
      || (file->direction & OXEL_DIRECTION_WRITE) == 0 || (section->flags & CONTENTS) == 0
      || section->contents != nullptr || offset > section->size || count > section->size - offset)
    return false;
  elf_object_data *od = oxel_elf_object_data (file);
  // The last test keeps the sum below within a signed file position.
  if (od == nullptr || od->output == nullptr || oxel_elf_section_data (section) == nullptr
      || oxel_elf_section_data (section)->this_hdr.sh_offset == placed_later || section->filepos < 0
      || offset > (uint64_t) INT64_MAX - (uint64_t) section->filepos)
    return false;
  *place = (uint64_t) section->filepos + offset;
  return true;
}

bool
_oxel_elf_release_file_data (oxel *file)
{
  // The ELF members may be touched only under these conditions; any other file goes straight to
  // the generic cleanup.
  if ((file->format == OXEL_KIND_OBJECT || file->format == OXEL_KIND_CORE) && file->format_data != nullptr
      && file->vector->flavour == OXEL_FLAVOUR_ELF)
    {
      elf_object_data *od = oxel_elf_object_data (file);
      if (od->output != nullptr && od->output->shstrtab != nullptr)
        {
          _oxel_elf_strtab_destroy (od->output->shstrtab);
          // Cleared so that a second call does not destroy the table again.
          od->output->shstrtab = nullptr;
        }
      _oxel_dwarf1_release (file);
      _oxel_dwarf2_release (file, &od->dwarf2_info);
      _oxel_stab_lookup_release (file, static_cast<stab_line_info *> (od->line_info));
      if (const elf_backend_data *bed = get_elf_backend_data (file); bed != nullptr && bed->release_link_data != nullptr)
        bed->release_link_data (file);
      // Cleared after the release above, which still needed the pointer.
      od->line_info = nullptr;
      od->function_cache = nullptr;
      // Symbols read ahead for a link the file never entered.
      oxel_elf_link_drop_prepared_symbols (file);
      // The two pointers can name the same block, so it is freed once and both are cleared.
      // Contents from another source are left alone.
      if (od->symtab_header.contents != nullptr && od->symtab_header.contents == od->symbol_buffer)
        {
          free (od->symbol_buffer);
          od->symbol_buffer = nullptr;
          od->symtab_header.contents = nullptr;
        }
    }
  return _oxel_generic_drop_caches (file);
}
