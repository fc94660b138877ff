// Helpers of the ELF writing tests: a target that is the generic ELF one
// with its page size chosen by the test, whose header and symbol writers
// record what they are given, so that the layout can be checked without the
// external record formats.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elf/backend.h"

struct test_elf_target
{
  elf_class_layout layout;
  elf_backend_data backend;
  oxel_format_vector vector;

  // What the fake writers saw, keyed by the external slot they were given.
  static std::map<const void *, Elf_Internal_Sym> &symbols ()
  {
    static std::map<const void *, Elf_Internal_Sym> seen;
    return seen;
  }
  static std::vector<Elf_Internal_ProgramHeader> &phdrs ()
  {
    static std::vector<Elf_Internal_ProgramHeader> seen;
    return seen;
  }

  explicit test_elf_target (bool elf64 = true, uint64_t page = 0x10000)
  {
    layout = elf64 ? oxel_elf64_class_layout : oxel_elf32_class_layout;
    backend = elf64 ? oxel_elf64_generic_backend : oxel_elf32_generic_backend;
    vector = elf64 ? oxel_elf64_big_vec : oxel_elf32_big_vec;
    layout.emit_phdrs = [] (oxel *file, const Elf_Internal_ProgramHeader *h, unsigned count) {
      phdrs ().assign (h, h + count);
      unsigned bytes = get_elf_backend_data (file)->s->program_header_bytes * count;
      std::string zeros (bytes, '\0');
      return oxel_file_write (zeros.data (), bytes, file) == (file_ptr) bytes ? 0 : -1;
    };
    layout.emit_headers = [] (oxel *) { return true; };
    layout.swap_symbol_out = [] (oxel *, const Elf_Internal_Sym *in, void *external, void *) {
      symbols ()[external] = *in;
    };
    layout.write_relocs = [] (oxel *file, asection *section, void *) {
      elf_section_data *d = oxel_elf_section_data (section);
      if (d->rela.header != nullptr)
        {
          d->rela.header->sh_size = (uint64_t) section->relocation_count * get_elf_backend_data (file)->s->rela_bytes;
          d->rela.header->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, d->rela.header->sh_size + 1));
        }
    };
    backend.s = &layout;
    backend.max_page_size = page;
    backend.common_page_size = page;
    vector.format_private = &backend;
    symbols ().clear ();
    phdrs ().clear ();
  }

  // The symbol written into slot INDEX of FILE's .symtab.
  Elf_Internal_Sym symbol (oxel *file, unsigned index) const
  {
    elf_object_data *od = oxel_elf_object_data (file);
    const void *slot = od->symtab_header.contents + (size_t) index * layout.symbol_bytes;
    return symbols ().at (slot);
  }
};

// An ELF output of the test target, written to PATH when closed.
inline oxel *
open_test_output (const test_elf_target &target, const std::string &path, flagword flags)
{
  oxel *file = oxel_open_for_writing (path.c_str (), target.vector.name);
  if (file == nullptr)
    return nullptr;
  file->vector = &target.vector;
  if (!oxel_assign_format (file, OXEL_KIND_OBJECT) || !oxel_assign_file_flags (file, flags))
    {
      oxel_close_without_writing (file);
      return nullptr;
    }
  return file;
}

inline asection *
add_test_section (oxel *file, const char *name, flagword flags, oxel_vma vma, oxel_size_type size,
                  unsigned align_log2)
{
  asection *s = oxel_add_section_with_flags (file, name, flags);
  if (s == nullptr)
    return nullptr;
  s->vma = s->lma = vma;
  s->size = size;
  s->align_log2 = align_log2;
  return s;
}

// Runs the header steps that come before the segment map.
inline bool
prepare_test_headers (oxel *file)
{
  if (!_oxel_elf_new_file_header (file, nullptr))
    return false;
  elf_header_prep_state state {nullptr, false};
  oxel_map_over_sections (file, _oxel_elf_prepare_section_header, &state);
  return !state.failed;
}

// The names of the sections of each map entry, one line per entry; with
// HEADER_MARKS, "F" and "P" after the type for an entry that holds the file
// header and the program headers.
inline std::string
describe_map (oxel *file, bool header_marks = false)
{
  std::string text;
  for (elf_segment_entry *m = oxel_elf_object_data (file)->output->segment_map; m != nullptr; m = m->next)
    {
      char type[32];
      snprintf (type, sizeof type, "%#lx", (unsigned long) m->p_type);
      text += type;
      if (header_marks && (m->has_file_header || m->has_phdrs))
        text += std::string (" ") + (m->has_file_header ? "F" : "") + (m->has_phdrs ? "P" : "");
      for (unsigned i = 0; i < m->nsections; i++)
        text += std::string (" ") + m->sections[i]->name;
      text += "\n";
    }
  return text;
}
