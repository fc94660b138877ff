// libFuzzer target for the XCOFF object reader: the input is opened as a
// 32-bit and as a 64-bit XCOFF object (through the caller-stream opener),
// and its sections, symbols with their printed form, relocations, line
// numbers, source positions and loader tables (dynamic symbols and
// relocations) are read the way the tools read them. It is also opened as
// an AIX archive: its member chain, their stat data and its symbol tables.
// An input of several pages is also read from a descriptor, where the
// reader maps its large tables instead of reading them.
// Build with `make fuzz`; run it seeded with a few XCOFF objects:
//   build-fuzz/fuzz/xcoff_fuzz -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz-input.h"
#include "oxel-internal.h"

using namespace fuzz_input;

namespace
{
size_t sink;

void
examine (oxel *file)
{
  if (file == nullptr)
    return;
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      oxel_close_without_writing (file);
      return;
    }
  const oxel_format_vector *v = file->vector;
  asymbol **symbols = nullptr;
  long bound = v->symtab_bound (file);
  if (bound > 0)
    {
      symbols = static_cast<asymbol **> (malloc (size_t (bound)));
      long count = symbols != nullptr ? v->read_symtab (file, symbols) : -1;
      if (count < 0)
        {
          free (symbols);
          symbols = nullptr;
        }
      FILE *null = fopen ("/dev/null", "w");
      for (long i = 0; null != nullptr && i < count; i++)
        {
          v->print_one_symbol (file, null, symbols[i], OXEL_PRINT_SYMBOL_ALL);
          oxel_symbol_info info;
          v->symbol_summary (file, symbols[i], &info);
          sink += info.type;
          if (v->get_lineno (file, symbols[i]) != nullptr)
            sink++;
        }
      if (null != nullptr)
        fclose (null);
    }
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      long rbound = v->reloc_bound (file, s);
      if (rbound > 0 && rbound < (1L << 26))
        {
          auto **relocs = static_cast<arelent **> (malloc (size_t (rbound)));
          long n = relocs != nullptr ? v->read_relocs (file, s, relocs, symbols) : -1;
          for (long i = 0; i < n; i++)
            sink += relocs[i]->address + (relocs[i]->howto != nullptr ? relocs[i]->howto->howto_type : 0);
          free (relocs);
        }
      const char *file_name, *function;
      unsigned line, discriminator;
      for (oxel_vma offset : {oxel_vma (0), oxel_vma (4), s->size / 2, s->size})
        if (v->source_position (file, symbols, s, offset, &file_name, &function, &line, &discriminator))
          sink += line;
    }
  // The loader tables of a shared object.
  long dbound = v->dynsym_bound (file);
  asymbol **dynamic = nullptr;
  long dcount = 0;
  if (dbound > 0 && dbound < (1L << 26))
    {
      dynamic = static_cast<asymbol **> (malloc (size_t (dbound)));
      dcount = dynamic != nullptr ? v->read_dynsym (file, dynamic) : -1;
      for (long i = 0; i < dcount; i++)
        sink += strlen (dynamic[i]->name) + dynamic[i]->flags;
    }
  long rbound = v->dynreloc_bound (file);
  if (rbound > 0 && rbound < (1L << 26))
    {
      auto **relocs = static_cast<arelent **> (malloc (size_t (rbound)));
      long n = relocs != nullptr ? v->read_dynrelocs (file, relocs, dcount > 0 ? dynamic : nullptr) : -1;
      for (long i = 0; i < n; i++)
        sink += relocs[i]->address + (*relocs[i]->symbol_slot != nullptr ? 1 : 0);
      free (relocs);
    }
  free (dynamic);
  free (symbols);
  oxel_close_without_writing (file);
}

void
read_one (const uint8_t *data, size_t size, const char *target)
{
  input in = {data, size};
  examine (open_from_memory ("fuzz.o", &in, target));
}

// Large tables of a file on disk are mapped rather than read: an input
// large enough for that is also opened from a descriptor of its own,
// a memory file holding its bytes.
void
read_mapped (const uint8_t *data, size_t size, const char *target)
{
  static int descriptor = memfd_create ("fuzz.o", 0);
  if (descriptor < 0 || size < 4 * size_t (getpagesize ()) || ftruncate (descriptor, 0) != 0
      || pwrite (descriptor, data, size, 0) != ssize_t (size))
    return;
  int own = dup (descriptor);
  if (own < 0)
    return;
  examine (oxel_fdopenr ("fuzz.o", target, own));
}

void
read_archive (const uint8_t *data, size_t size, const char *target)
{
  input in = {data, size};
  oxel *archive = open_from_memory ("fuzz.a", &in, target);
  if (archive == nullptr)
    return;
  if (oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    {
      int count = 0;
      for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr && count < 256;
           m = oxel_open_next_member (archive, m), count++)
        {
          struct stat st;
          if (archive->vector->stat_member (m, &st) == 0)
            sink += size_t (st.st_size);
          if (oxel_probe_format (m, OXEL_KIND_OBJECT))
            sink += m->section_count;
        }
      oxel_archive_symbol_entry *entry;
      count = 0;
      for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0 && count < 4096;
           i = oxel_archive_index_next (archive, i, &entry), count++)
        {
          sink += strlen (entry->name);
          if (oxel *m = archive->vector->member_at_index (archive, i))
            sink += m->member_offset;
        }
    }
  oxel_close_without_writing (archive);
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  read_one (data, size, "aixcoff-rs6000");
  read_one (data, size, "aixcoff64-rs6000");
  read_one (data, size, "aix5coff64-rs6000");
  read_mapped (data, size, "aixcoff-rs6000");
  read_mapped (data, size, "aix5coff64-rs6000");
  read_archive (data, size, "aixcoff-rs6000");
  read_archive (data, size, "aixcoff64-rs6000");
  return 0;
}
