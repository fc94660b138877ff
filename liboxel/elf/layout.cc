// The two class layouts, made from the class traits so that the sizes exist
// in one place. Each routine slot is filled by the part of the ELF template
// that reads or writes that record; until that code exists the slot is null.
#include "elf/backend.h"

namespace
{
template <typename C>
constexpr elf_class_layout
make_class_layout ()
{
  elf_class_layout layout {};
  layout.file_header_bytes = C::file_header_bytes;
  layout.program_header_bytes = C::program_header_bytes;
  layout.section_header_bytes = C::section_header_bytes;
  layout.rel_bytes = C::rel_bytes;
  layout.rela_bytes = C::rela_bytes;
  layout.symbol_bytes = C::symbol_bytes;
  layout.dyn_bytes = C::dyn_bytes;
  layout.note_header_bytes = 13;
  layout.hash_entry_bytes = 4;
  layout.rels_per_external = 1;
  layout.address_bits = C::address_bits;
  layout.file_align_log2 = C::file_align_log2;
  layout.elf_class = C::elf_class;
  layout.elf_version = EV_CURRENT;
  if constexpr (C::elf_class == ELFCLASS64)
    {
      layout.emit_phdrs = oxel_elf64_emit_phdrs;
      layout.emit_headers = oxel_elf64_emit_headers;
      layout.hash_contents = oxel_elf64_hash_contents;
    }
  else
    {
      layout.emit_phdrs = oxel_elf32_emit_phdrs;
      layout.emit_headers = oxel_elf32_emit_headers;
      layout.hash_contents = oxel_elf32_hash_contents;
    }
  layout.get_symbol = oxel_elf_get_symbol<C>;
  layout.swap_symbol_out = oxel_elf_swap_symbol_out<C>;
  layout.read_symbol_table = oxel_elf_read_symbol_table<C>;
  layout.read_reloc_table = oxel_elf_read_reloc_table<C>;
  layout.write_relocs = oxel_elf_write_relocs<C>;
  layout.get_dyn = oxel_elf_get_dyn<C>;
  layout.put_dyn = oxel_elf_put_dyn<C>;
  layout.get_rel = oxel_elf_get_rel<C>;
  layout.put_rel = oxel_elf_put_rel<C>;
  layout.get_rela = oxel_elf_get_rela<C>;
  layout.put_rela = oxel_elf_put_rela<C>;
  return layout;
}
}

constexpr elf_class_layout oxel_elf64_class_layout = make_class_layout<elf64_class> ();
constexpr elf_class_layout oxel_elf32_class_layout = make_class_layout<elf32_class> ();
