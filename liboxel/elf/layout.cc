// The two class layouts, made from the class traits so that the sizes exist
// in one place. The routines are the ELF template's members; each slot
// picks the build of the file's byte order once per call, and the members
// then read every field inline.
#include "elf/backend.h"

namespace
{
// B is the big-endian traits type and L the little-endian one of the same class. Sizes, address
// width and class number are read from B alone, so the two must agree on them; L contributes
// nothing but its routines. Being constexpr, the function lets both tables below be built at
// compile time.
template <typename B, typename L>
constexpr elf_class_layout
make_class_layout ()
{
  elf_class_layout layout {};
  layout.file_header_bytes = B::file_header_bytes;
  layout.program_header_bytes = B::program_header_bytes;
  layout.section_header_bytes = B::section_header_bytes;
  layout.rel_bytes = B::rel_bytes;
  layout.rela_bytes = B::rela_bytes;
  layout.symbol_bytes = B::symbol_bytes;
  layout.dyn_bytes = B::dyn_bytes;
  layout.note_header_bytes = 13;
  layout.hash_entry_bytes = 4;
  layout.rels_per_external = 1;
  layout.address_bits = B::address_bits;
  layout.file_align_log2 = B::file_align_log2;
  layout.elf_class = B::elf_class;
  layout.elf_version = EV_CURRENT;
  // In this and the following slots the big-endian build is the first argument and the
  // little-endian build the second. Both have to be instances of the same routine, since callers
  // reach them through a single pointer. A new slot needs the same order, or files would be read
  // with their bytes reversed.
  layout.emit_phdrs = elf_by_order<oxel_elf_emit_phdrs<B>, oxel_elf_emit_phdrs<L>>::call;
  layout.emit_headers = elf_by_order<oxel_elf_emit_headers<B>, oxel_elf_emit_headers<L>>::call;
  layout.hash_contents = elf_by_order<oxel_elf_hash_contents<B>, oxel_elf_hash_contents<L>>::call;
  layout.get_symbol = elf_by_order<oxel_elf_get_symbol<B>, oxel_elf_get_symbol<L>>::call;
  layout.swap_symbol_out = elf_by_order<oxel_elf_swap_symbol_out<B>, oxel_elf_swap_symbol_out<L>>::call;
  layout.read_symbol_table = elf_by_order<oxel_elf_read_symbol_table<B>, oxel_elf_read_symbol_table<L>>::call;
  layout.open_quiet_symbols = elf_by_order<oxel_elf_open_quiet_symbols<B>, oxel_elf_open_quiet_symbols<L>>::call;
  layout.read_reloc_table = elf_by_order<oxel_elf_read_reloc_table<B>, oxel_elf_read_reloc_table<L>>::call;
  layout.write_relocs = elf_by_order<oxel_elf_write_relocs<B>, oxel_elf_write_relocs<L>>::call;
  layout.get_dyn = elf_by_order<oxel_elf_get_dyn<B>, oxel_elf_get_dyn<L>>::call;
  layout.put_dyn = elf_by_order<oxel_elf_put_dyn<B>, oxel_elf_put_dyn<L>>::call;
  layout.get_rel = elf_by_order<oxel_elf_get_rel<B>, oxel_elf_get_rel<L>>::call;
  layout.put_rel = elf_by_order<oxel_elf_put_rel<B>, oxel_elf_put_rel<L>>::call;
  layout.get_rela = elf_by_order<oxel_elf_get_rela<B>, oxel_elf_get_rela<L>>::call;
  layout.put_rela = elf_by_order<oxel_elf_put_rela<B>, oxel_elf_put_rela<L>>::call;
  return layout;
}
}

// The big-endian traits come first, matching the B and L parameters. Swapping them would leave the
// sizes intact but exchange the routines of the two byte orders.
constexpr elf_class_layout oxel_elf64_class_layout = make_class_layout<elf64be, elf64le> ();
constexpr elf_class_layout oxel_elf32_class_layout = make_class_layout<elf32be, elf32le> ();
