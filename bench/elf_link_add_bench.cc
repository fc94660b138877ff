// Adding the symbols of ELF objects to an ELF link must take time linear in
// the input: 1,000 big-endian 64-bit PowerPC objects of 1,000 global symbols
// each (1 million symbols: 500 definitions and 500 references to the next
// object's definitions per object) are written once, and the benchmark
// times opening and adding the first 10, 100 and 1,000 of them to one link
// table, then the same links carried through the final link. The objects are written here byte by byte (.data, .symtab,
// .strtab, .shstrtab), so the figures measure the ELF reader and the link
// code, not a compiler.
//
// Built by `make bench` into build-bench/bench/elf_link_add_bench.

#include "elflink/elf-link.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int object_count = 1000;
constexpr int definitions = 500;
constexpr int references = 500;

void
put (std::string &b, size_t at, uint64_t v, unsigned size)
{
  for (unsigned i = 0; i < size; i++)
    b[at + i] = (char) (v >> (8 * (size - 1 - i)));
}

void
append (std::string &b, uint64_t v, unsigned size)
{
  b.append (size, '\0');
  put (b, b.size () - size, v, size);
}

std::string
symbol_name (int object, int index)
{
  return "sym_" + std::to_string (object) + "_" + std::to_string (index);
}

// One relocatable object: DEFINITIONS data symbols of its own and
// REFERENCES undefined ones of the next object.
std::string
make_object (int object)
{
  std::string strtab (1, '\0');
  std::string symtab (24, '\0');
  auto add_symbol = [&] (const std::string &name, bool defined, uint64_t value) {
    size_t name_offset = strtab.size ();
    strtab += name;
    strtab += '\0';
    append (symtab, name_offset, 4);
    append (symtab, (1u << 4) | 1u, 1);          // STB_GLOBAL, STT_OBJECT
    append (symtab, 0, 1);
    append (symtab, defined ? 1 : 0, 2);         // .data or undefined
    append (symtab, value, 8);
    append (symtab, defined ? 8 : 0, 8);
  };
  for (int i = 0; i < definitions; i++)
    add_symbol (symbol_name (object, i), true, 8 * (uint64_t) i);
  for (int i = 0; i < references; i++)
    add_symbol (symbol_name ((object + 1) % object_count, i), false, 0);
  std::string shstrtab = std::string ("\0.data\0.symtab\0.strtab\0.shstrtab\0", 34);

  std::string b (64, '\0');
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 2, b[6] = 1, b[7] = 9;
  put (b, 16, 1, 2);                            // ET_REL
  put (b, 18, 21, 2);                           // EM_PPC64
  put (b, 20, 1, 4);
  put (b, 48, 2, 4);                            // e_flags: ELFv2
  put (b, 52, 64, 2);
  put (b, 58, 64, 2);
  put (b, 60, 5, 2);
  put (b, 62, 4, 2);
  size_t data_at = b.size ();
  b.append (8 * definitions, '\0');
  size_t symtab_at = b.size ();
  b += symtab;
  size_t strtab_at = b.size ();
  b += strtab;
  size_t shstrtab_at = b.size ();
  b += shstrtab;
  while (b.size () % 8 != 0)
    b += '\0';
  put (b, 40, b.size (), 8);
  auto header = [&] (uint32_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size, uint32_t link,
                     uint32_t info, uint64_t align, uint64_t entsize) {
    append (b, name, 4);
    append (b, type, 4);
    append (b, flags, 8);
    append (b, 0, 8);
    append (b, offset, 8);
    append (b, size, 8);
    append (b, link, 4);
    append (b, info, 4);
    append (b, align, 8);
    append (b, entsize, 8);
  };
  header (0, 0, 0, 0, 0, 0, 0, 0, 0);
  header (1, 1, 3, data_at, 8 * definitions, 0, 0, 8, 0);
  header (7, 2, 0, symtab_at, symtab.size (), 3, 1, 8, 24);
  header (15, 3, 0, strtab_at, strtab.size (), 0, 0, 1, 0);
  header (23, 3, 0, shstrtab_at, shstrtab.size (), 0, 0, 1, 0);
  return b;
}

struct inputs
{
  std::string dir;

  inputs ()
  {
    char pattern[] = "/tmp/elf-link-bench-XXXXXX";
    dir = mkdtemp (pattern);
    for (int i = 0; i < object_count; i++)
      {
        std::string bytes = make_object (i);
        FILE *f = fopen (path (i).c_str (), "wb");
        fwrite (bytes.data (), 1, bytes.size (), f);
        fclose (f);
      }
  }

  ~inputs ()
  {
    for (int i = 0; i < object_count; i++)
      unlink (path (i).c_str ());
    unlink ((dir + "/out").c_str ());
    rmdir (dir.c_str ());
  }

  std::string path (int i) const { return dir + "/o" + std::to_string (i) + ".o"; }
};

bool
wanted (oxel_link_info *, oxel *, const char *, oxel **)
{
  return true;
}

void
no_report (oxel_link_info *, const char *, ...)
{
}

void
duplicate (oxel_link_info *, oxel_link_hash_entry *, oxel *, asection *, oxel_vma)
{
}

const oxel_link_hooks hooks = {
  .archive_member_wanted = wanted,
  .multiple_definition = duplicate,
  .common_clash = nullptr,
  .set_element = nullptr,
  .ctor_entry = nullptr,
  .symbol_warning = nullptr,
  .unresolved_reference = nullptr,
  .reloc_overflow = nullptr,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr,
  .traced_symbol = nullptr,
  .report_error = no_report,
  .report_info = no_report,
  .report_map = no_report,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

// A fresh output and the link information of one benchmark round; false
// (the round's error set) when the output cannot be made.
bool
start_link (benchmark::State &state, const inputs &written, oxel_output_kind kind, oxel_link_info &info)
{
  oxel *output = oxel_open_for_writing ((written.dir + "/out").c_str (), "elf64-powerpc-freebsd");
  if (output == nullptr || !oxel_assign_format (output, OXEL_KIND_OBJECT))
    {
      state.SkipWithError ("could not make the output");
      return false;
    }
  info = oxel_link_info {};
  info.output_kind = kind;
  info.output_file = output;
  info.hooks = &hooks;
  info.max_cache_size = ~(uint64_t) 0;
  info.input_tail = &info.first_input;
  info.link_table = output->vector->new_link_table (output);
  return true;
}

void
bm_add_symbols (benchmark::State &state)
{
  static inputs written;
  oxel_library_init ();
  int count = (int) state.range (0);
  for (auto _ : state)
    {
      oxel_link_info info;
      if (!start_link (state, written, OXEL_OUTPUT_EXECUTABLE, info))
        break;
      oxel *output = info.output_file;
      std::vector<oxel *> files;
      bool ok = info.link_table != nullptr;
      for (int i = 0; ok && i < count; i++)
        {
          oxel *file = oxel_open_for_reading (written.path (i).c_str (), nullptr);
          ok = file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT) && oxel_link_enter_symbols (file, &info);
          if (file != nullptr)
            files.push_back (file);
        }
      if (!ok)
        state.SkipWithError (oxel_error_text (oxel_last_error ()));
      state.counters["entries"] = ok ? (double) info.link_table->table.count : 0;
      for (oxel *f : files)
        oxel_close_without_writing (f);
      oxel_close_without_writing (output);
      if (!ok)
        break;
    }
  state.SetComplexityN (count);
}

BENCHMARK (bm_add_symbols)->Arg (10)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);

// The same link carried through the final link into a relocatable output:
// every .data placed one after the other in one output section, the
// symbols staged and .symtab written.
void
bm_final_link (benchmark::State &state)
{
  static inputs written;
  oxel_library_init ();
  int count = (int) state.range (0);
  for (auto _ : state)
    {
      oxel_link_info info;
      if (!start_link (state, written, OXEL_OUTPUT_RELOCATABLE, info))
        break;
      oxel *output = info.output_file;
      std::vector<oxel *> files;
      bool ok = info.link_table != nullptr;
      asection *data = ok ? oxel_add_section_with_flags (output, ".data", ALLOC | LOAD | DATA | CONTENTS) : nullptr;
      ok = data != nullptr;
      oxel_vma at = 0;
      for (int i = 0; ok && i < count; i++)
        {
          oxel *file = oxel_open_for_reading (written.path (i).c_str (), nullptr);
          ok = file != nullptr && oxel_probe_format (file, OXEL_KIND_OBJECT) && oxel_link_enter_symbols (file, &info);
          if (file == nullptr)
            break;
          files.push_back (file);
          *info.input_tail = file;
          info.input_tail = &file->link_next;
          asection *in = ok ? oxel_lookup_section (file, ".data") : nullptr;
          oxel_link_order *order = in != nullptr ? oxel_new_link_order (output, data) : nullptr;
          ok = order != nullptr;
          if (!ok)
            break;
          in->output_section = data;
          in->offset_in_output = at;
          order->kind = LINK_ORDER_INPUT_SECTION;
          order->offset = at;
          order->size = in->size;
          order->u.input_section = in;
          at += in->size;
        }
      ok = ok && oxel_assign_section_size (data, at) && oxel_final_link (output, &info);
      if (!ok)
        state.SkipWithError (oxel_error_text (oxel_last_error ()));
      if (ok)
        ok = oxel_close_file (output);
      else
        oxel_close_without_writing (output);
      for (oxel *f : files)
        {
          f->link_next = nullptr;
          oxel_close_without_writing (f);
        }
      if (!ok)
        break;
    }
  state.SetComplexityN (count);
}

BENCHMARK (bm_final_link)->Arg (10)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}

BENCHMARK_MAIN ();
