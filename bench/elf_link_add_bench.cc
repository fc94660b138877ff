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
#include "link-objects.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace link_objects;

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
