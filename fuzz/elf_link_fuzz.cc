// libFuzzer target for the ELF linker's symbol input: the input is opened
// (through the caller-stream opener, so that no file is written) as an
// object or an archive and added to an ELF link of the 64-bit big-endian
// PowerPC vector, as a regular input or, with the first byte odd, as an
// as-needed library; then the relocations of its sections are read. Build
// with `make fuzz`, or by hand after make, from the top of the tree (one
// command line):
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -Iinclude -Iliboxel -Ilibquelt
//     fuzz/elf_link_fuzz.cc liboxel/*/*.cc libquelt/*.cc libquelt/demangle/*.cc -lz -lzstd
// and run it from an empty directory, seeded with the objects, libraries
// and archive of tests/oxel/fixtures/elflink:
//   build-fuzz/fuzz/elf_link_fuzz -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "elflink/elf-link.h"
#include "fuzz-input.h"

using namespace fuzz_input;

namespace
{
bool
member_wanted (oxel_link_info *, oxel *, const char *, oxel **)
{
  return true;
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

bool
traced (oxel_link_info *, oxel_link_hash_entry *, oxel_link_hash_entry *, oxel *, asection *, oxel_vma, flagword)
{
  return true;
}

void
report (oxel_link_info *, const char *, ...)
{
}

constexpr oxel_link_hooks hooks = {
  .archive_member_wanted = member_wanted,
  .multiple_definition = multiple_definition,
  .common_clash = common_clash,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = symbol_warning,
  .unresolved_reference = nullptr,
  .reloc_overflow = nullptr,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr,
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
  return std::string (dir != nullptr ? dir : "/tmp") + "/elf_link_fuzz.out";
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  if (size < 1)
    return 0;
  bool as_needed = (data[0] & 1) != 0;
  input in = {data + 1, size - 1};
  static const std::string path = output_path ();
  oxel *output = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
  if (output == nullptr)
    return 0;
  oxel *file = nullptr;
  if (oxel_assign_format (output, OXEL_KIND_OBJECT))
    {
      oxel_link_info info {};
      info.output_file = output;
      info.hooks = &hooks;
      info.keep_memory = 1;
      info.max_cache_size = ~(uint64_t) 0;
      info.input_tail = &info.first_input;
      info.link_table = output->vector->new_link_table (output);
      file = oxel_open_with_callbacks ("fuzz.o", "elf64-powerpc-freebsd", open_input, &in, pread_input, nullptr,
                                       stat_input);
      if (info.link_table != nullptr && file != nullptr
          && (oxel_probe_format (file, OXEL_KIND_OBJECT) || oxel_probe_format (file, OXEL_KIND_ARCHIVE)))
        {
          info.first_input = file;
          if (as_needed)
            oxel_elf_set_needed_mode (file, LIB_AS_NEEDED);
          oxel_link_enter_symbols (file, &info);
          if (file->format == OXEL_KIND_OBJECT)
            for (asection *s = file->sections; s != nullptr; s = s->next)
              {
                Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, &info, s, nullptr, nullptr, false);
                _oxel_elf_free_relocs (s, relocs);
              }
        }
    }
  if (file != nullptr)
    oxel_close_without_writing (file);
  oxel_close_without_writing (output);
  return 0;
}
