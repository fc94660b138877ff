// libFuzzer target for the linker's .eh_frame reading and editing: the
// input is opened (through the caller-stream opener, so that no file is
// written) as an object and added to an ELF link of the 64-bit big-endian
// PowerPC vector, first byte odd for a shared-library link (which makes
// pointers pc-relative); every .eh_frame section is then read, edited
// (every FDE whose first relocation's symbol is odd counts as dropped
// code), and every offset of it translated. Build with `make fuzz`, and run
// it from an empty directory seeded with the objects of
// tests/oxel/fixtures/ehframe:
//   build-fuzz/fuzz/eh_frame_fuzz -max_total_time=600 -timeout=20 corpus/ < /dev/null
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elflink/eh-frame.h"
#include "fuzz-input.h"

using namespace fuzz_input;

namespace
{
void
report (oxel_link_info *, const char *, ...)
{
}

bool
member_wanted (oxel_link_info *, oxel *, const char *, oxel **)
{
  return false;
}

void
multiple_definition (oxel_link_info *, oxel_link_hash_entry *, oxel *, asection *, oxel_vma)
{
}

void
common_clash (oxel_link_info *, oxel_link_hash_entry *, oxel *, oxel_link_sym_kind, oxel_size_type)
{
}

void
symbol_warning (oxel_link_info *, const char *, const char *, oxel *, asection *, oxel_vma)
{
}

void
unresolved (oxel_link_info *, const char *, oxel *, asection *, oxel_vma, bool)
{
}

void
dropped (oxel_link_info *, const char *, oxel *, asection *, oxel_vma)
{
}

void
overflow (oxel_link_info *, oxel_link_hash_entry *, const char *, const char *, oxel_vma, oxel *, asection *, oxel_vma)
{
}

bool
traced (oxel_link_info *, oxel_link_hash_entry *, oxel_link_hash_entry *, oxel *, asection *, oxel_vma, flagword)
{
  return true;
}

constexpr oxel_link_hooks hooks = {
  .archive_member_wanted = member_wanted,
  .multiple_definition = multiple_definition,
  .common_clash = common_clash,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = symbol_warning,
  .unresolved_reference = unresolved,
  .reloc_overflow = overflow,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = dropped,
  .traced_symbol = traced,
  .report_error = report,
  .report_info = report,
  .report_map = report,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

std::string
output_path ()
{
  const char *dir = getenv ("TMPDIR");
  return std::string (dir != nullptr ? dir : "/tmp") + "/eh_frame_fuzz.out";
}

bool
odd_symbol_dropped (oxel_vma offset, void *data)
{
  auto *c = static_cast<elf_reloc_cursor *> (data);
  for (const Elf_Internal_Rela *r = c->current; r < c->relocs_end && r->r_offset <= offset; r++)
    if (r->r_offset == offset)
      return ((r->r_info >> c->symbol_shift) & 1) != 0;
  return false;
}

// Reads, edits and translates one .eh_frame of FILE.
void
exercise (oxel_link_info *info, oxel *file, asection *section)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *bed = get_elf_backend_data (file);
  uint64_t symbols = bed->s->symbol_bytes != 0 ? data->symtab_header.sh_size / bed->s->symbol_bytes : 0;
  uint64_t locals = std::min<uint64_t> (data->symtab_header.sh_info, symbols);
  Elf_Internal_Sym *local_symbols = nullptr;
  if (locals != 0)
    {
      local_symbols = oxel_elf_get_elf_syms (file, &data->symtab_header, locals, 0, nullptr, nullptr, nullptr);
      if (local_symbols == nullptr)
        return;
    }
  Elf_Internal_Rela *relocs = nullptr;
  uint64_t count = 0;
  if (section->relocation_count != 0)
    {
      relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, false);
      if (relocs == nullptr)
        {
          free (local_symbols);
          return;
        }
      count = (uint64_t) section->relocation_count * bed->s->rels_per_external;
    }
  // The symbol-hash array covers the globals only when symbols were added.
  elf_link_hash_entry **entries = data->symbol_hash_entries;
  elf_reloc_cursor cursor {relocs, relocs, relocs + count, local_symbols, file, locals, locals, entries, 32, false};
  section->output_section = oxel_lookup_section (info->output_file, ".eh_frame");
  if (_oxel_elf_read_eh_frame (file, info, section, &cursor))
    {
      _oxel_elf_edit_eh_frame (file, info, section, odd_symbol_dropped, &cursor);
      uint64_t raw = section->prior_size != 0 ? section->prior_size : section->size;
      for (uint64_t at = 0; at <= raw + 8 && at < (uint64_t) 1 << 20; at++)
        _oxel_elf_eh_frame_translate_offset (info->output_file, info, section, at);
    }
  _oxel_elf_size_eh_frame_hdr (info);
  _oxel_elf_free_relocs (section, relocs);
  free (local_symbols);
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  if (size < 1)
    return 0;
  input in = {data + 1, size - 1};
  static const std::string path = output_path ();
  oxel *output = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
  if (output == nullptr)
    return 0;
  oxel *file = nullptr;
  if (oxel_assign_format (output, OXEL_KIND_OBJECT) && oxel_add_section (output, ".eh_frame") != nullptr)
    {
      oxel_link_info info {};
      info.output_file = output;
      info.output_kind = (data[0] & 1) != 0 ? OXEL_OUTPUT_SHARED : OXEL_OUTPUT_EXECUTABLE;
      info.eh_frame_hdr_kind = OXEL_EH_FRAME_HDR_DWARF;
      info.hooks = &hooks;
      info.max_cache_size = ~(uint64_t) 0;
      info.input_tail = &info.first_input;
      info.link_table = output->vector->new_link_table (output);
      file = oxel_open_with_callbacks ("fuzz.o", "elf64-powerpc-freebsd", open_input, &in, pread_input, nullptr,
                                       stat_input);
      if (info.link_table != nullptr && file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT))
        {
          info.first_input = file;
          if (oxel_link_enter_symbols (file, &info))
            for (asection *s = file->sections; s != nullptr; s = s->next)
              if (strcmp (s->name, ".eh_frame") == 0)
                exercise (&info, file, s);
        }
    }
  // The link table, released with the output, points into the input.
  oxel_close_without_writing (output);
  if (file != nullptr)
    oxel_close_without_writing (file);
  return 0;
}
