// The test link driver with the back end's relocation passes run one at a
// time, for tests of a back end: each input section's relocations read once
// (the test's own copy, which a test may retype, or the copy the library
// keeps on the section), the back end's scan over them, and a section
// relocated in memory by the back end's relocator. Reading relocations is
// the ELF linker's own service, not part of the link API.
#pragma once

#include <map>
#include <vector>

#include "elf-link-driver.h"
#include "elf/records.h"
#include "elflink/elf-link.h"

class elf_pass_driver : public elf_link_driver
{
public:
  using elf_link_driver::elf_link_driver;

  // Which relocations a pass reads: the test's own copy, or the library's
  // kept one (what a link that keeps memory reads, and what the library's
  // own passes later find on the section).
  enum class reloc_copy
  {
    own,
    kept
  };

  // SECTION's relocations, read once: the scan and the relocation see the
  // same (possibly retyped) copy.
  std::vector<Elf_Internal_Rela> &relocs (oxel *file, asection *section)
  {
    auto found = relocs_.find (section);
    if (found != relocs_.end ())
      return found->second;
    std::vector<Elf_Internal_Rela> &list = relocs_[section];
    if (section->relocation_count != 0)
      {
        Elf_Internal_Rela *read = _oxel_elf_link_load_relocs (file, &info (), section, nullptr, nullptr, false);
        EXPECT_NE (read, nullptr);
        if (read != nullptr)
          list.assign (read, read + section->relocation_count);
        _oxel_elf_free_relocs (section, read);
      }
    return list;
  }

  // The relocations the library keeps on SECTION, read on first use.
  Elf_Internal_Rela *kept_relocs (oxel *file, asection *section)
  {
    return _oxel_elf_link_load_relocs (file, &info (), section, nullptr, nullptr, true);
  }

  // Gives relocation INDEX of the test's copy for SECTION_NAME type TYPE.
  void retype (oxel *file, const char *section_name, unsigned index, unsigned type)
  {
    std::vector<Elf_Internal_Rela> &list = relocs (file, oxel_lookup_section (file, section_name));
    ASSERT_LT (index, list.size ());
    const elf_class_layout *layout = get_elf_backend_data (file)->s;
    list[index].r_info = elf_r_info (layout, elf_r_sym (layout, list[index].r_info), type);
  }

  // Runs the back end's scan over every allocated section of FILE that has
  // relocations, in section order; false at the first refusal.
  bool scan (oxel *file, reloc_copy from = reloc_copy::own)
  {
    auto scan_section = get_elf_backend_data (info ().output_file)->scan_section_relocs;
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (s->relocation_count != 0 && (s->flags & ALLOC) != 0)
        {
          const Elf_Internal_Rela *list = from == reloc_copy::kept ? kept_relocs (file, s) : relocs (file, s).data ();
          EXPECT_NE (list, nullptr) << s->name;
          if (list == nullptr || !scan_section (file, &info (), s, list))
            return false;
        }
    return true;
  }

  struct relocated
  {
    std::vector<uint8_t> bytes;
    int answer = 0;             // what the relocator answered
  };

  // SECTION of FILE relocated in memory by the back end's relocator, with
  // FILE's local symbols and their sections unless WITH_LOCALS is false
  // (the relocator then reads them itself).
  relocated relocate (oxel *file, asection *section, reloc_copy from = reloc_copy::own, bool with_locals = true)
  {
    relocated out;
    out.bytes.resize (section->size);
    EXPECT_TRUE (section->size == 0
                 || oxel_read_section_contents (file, section, out.bytes.data (), 0, section->size));
    Elf_Internal_Rela *list = nullptr;
    if (from == reloc_copy::kept)
      {
        list = kept_relocs (file, section);
        EXPECT_TRUE (list != nullptr || section->relocation_count == 0) << section->name;
      }
    else if (!relocs (file, section).empty ())
      list = relocs (file, section).data ();
    Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
    auto *cached = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
    Elf_Internal_Sym *locals = nullptr;
    std::vector<asection *> sections;
    if (with_locals)
      {
        // The symbol table's kept copy when there is one, else a read of
        // the locals alone.
        locals = cached;
        if (locals == nullptr)
          locals = oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, nullptr, nullptr, nullptr);
        EXPECT_TRUE (locals != nullptr || symtab->sh_info == 0);
        for (uint64_t i = 0; locals != nullptr && i < symtab->sh_info; i++)
          sections.push_back (oxel_elf_index_to_section (file, locals[i].st_shndx));
      }
    out.answer = get_elf_backend_data (info ().output_file)
                   ->apply_section_relocs (info ().output_file, &info (), file, section, out.bytes.data (), list,
                                           locals, with_locals ? sections.data () : nullptr);
    if (locals != cached)
      free (locals);
    return out;
  }

private:
  std::map<asection *, std::vector<Elf_Internal_Rela>> relocs_;
};
