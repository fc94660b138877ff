// libFuzzer target for the ELF reader: the input is opened through the
// caller-stream opener (no file is written) and recognised as an object,
// whose sections and their contents, symbols, dynamic symbols, relocations,
// dynamic relocations and synthetic symbols are read the way the tools read
// them (notes are parsed while the sections are made), and the source lines
// of a few addresses of each code section (with their inline callers) and of
// the first symbols are asked for as tracel and symra ask; failing that it is
// recognised as an archive whose members are treated the same way and whose
// symbol index is walked. Build with `make fuzz`; seed the corpus with the
// ELF fixtures and run it from an empty directory with standard input
// closed:
//   mkdir -p corpus && cp tests/oxel/fixtures/elf/*/*.o tests/oxel/fixtures/elf/*/*.so corpus/
//   build-fuzz/fuzz/elf_fuzz -max_total_time=600 -rss_limit_mb=4096 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz-input.h"
#include "oxel-internal.h"

using namespace fuzz_input;

namespace
{
size_t sink;

// Reads a symbol table through BOUND and READ; a heap array the caller
// frees (null when there is none), its count in COUNT.
asymbol **
read_symbols (oxel *file, long (*bound) (oxel *), long (*read) (oxel *, asymbol **), long *count)
{
  *count = 0;
  long bytes = bound (file);
  if (bytes <= 0)
    return nullptr;
  auto **symbols = static_cast<asymbol **> (malloc ((size_t) bytes));
  if (symbols == nullptr)
    return nullptr;
  long n = read (file, symbols);
  if (n < 0)
    {
      free (symbols);
      return nullptr;
    }
  for (long i = 0; i < n; i++)
    if (symbols[i]->name != nullptr)
      sink += strlen (symbols[i]->name) + symbols[i]->value;
  *count = n;
  return symbols;
}

void
add_text (const char *text)
{
  if (text != nullptr)
    sink += strlen (text);
}

// Line queries walk the DWARF, DWARF 1 and stabs readers.
void
ask_source_lines (oxel *file, asymbol **symbols, long symbol_count)
{
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if ((s->flags & CODE) == 0)
        continue;
      for (oxel_vma offset : { (oxel_vma) 0, s->size / 2, s->size > 0 ? s->size - 1 : 0 })
        {
          const char *file_name, *function_name;
          unsigned line, discriminator;
          if (!oxel_find_source_line (file, s, symbols, offset, &file_name, &function_name, &line, &discriminator))
            continue;
          add_text (file_name);
          add_text (function_name);
          for (int depth = 0; depth < 64 && oxel_find_inliner (file, &file_name, &function_name, &line); depth++)
            {
              add_text (file_name);
              add_text (function_name);
            }
        }
    }
  for (long i = 0; i < symbol_count && i < 16; i++)
    {
      const char *file_name;
      unsigned line;
      if (symbols[i]->section != nullptr && oxel_find_symbol_line (file, symbols, symbols[i], &file_name, &line))
        add_text (file_name);
    }
}

void
read_object (oxel *file)
{
  long symbol_count, dynamic_count;
  asymbol **symbols = read_symbols (file, oxel_symtab_bound, oxel_read_symtab, &symbol_count);
  asymbol **dynamic = read_symbols (file, oxel_dynsym_bound, oxel_read_dynsym, &dynamic_count);

  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      sink += s->size + (size_t) s->vma + strlen (s->name);
      if (const char *signature = file->vector->group_signature (file, s))
        sink += strlen (signature);
      // Sections with contents in the file: a damaged header may claim more
      // than the input holds, which the reader must refuse by itself.
      oxel_byte *contents = nullptr;
      if ((s->flags & CONTENTS) != 0 && oxel_malloc_and_get_section (file, s, &contents) && contents != nullptr
          && s->size != 0)
        sink += contents[s->size - 1];
      free (contents);

      long bytes = oxel_reloc_bound (file, s);
      if (bytes > 0 && symbols != nullptr)
        {
          auto **relocs = static_cast<arelent **> (malloc ((size_t) bytes));
          if (relocs != nullptr)
            {
              long n = oxel_read_relocs (file, s, relocs, symbols);
              for (long i = 0; i < n; i++)
                sink += relocs[i]->address + relocs[i]->addend;
              free (relocs);
            }
        }
    }

  long bytes = oxel_dynreloc_bound (file);
  if (bytes > 0 && dynamic != nullptr)
    {
      auto **relocs = static_cast<arelent **> (malloc ((size_t) bytes));
      if (relocs != nullptr)
        {
          long n = oxel_read_dynrelocs (file, relocs, dynamic);
          for (long i = 0; i < n; i++)
            sink += relocs[i]->address;
          free (relocs);
        }
    }

  ask_source_lines (file, symbols, symbol_count);

  asymbol *synthetic = nullptr;
  long n = oxel_make_synthetic_symbols (file, symbol_count, symbols, dynamic_count, dynamic, &synthetic);
  for (long i = 0; i < n; i++)
    sink += strlen (synthetic[i].name);
  free (synthetic);
  free (symbols);
  free (dynamic);
}

void
walk_archive (oxel *archive)
{
  int count = 0;
  for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr && count < 64;
       m = oxel_open_next_member (archive, m), count++)
    if (oxel_probe_format (m, OXEL_KIND_OBJECT))
      read_object (m);
  oxel_archive_symbol_entry *entry;
  count = 0;
  for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0 && count < 1024;
       i = oxel_archive_index_next (archive, i, &entry), count++)
    sink += strlen (entry->name);
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  input in = {data, size};
  oxel *file = open_from_memory ("fuzz.o", &in);
  if (file == nullptr)
    return 0;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    read_object (file);
  else if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    walk_archive (file);
  oxel_close_without_writing (file);
  return 0;
}
