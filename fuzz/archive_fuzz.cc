// libFuzzer target for the archive reader: the input is opened as an
// archive (through the caller-stream opener, so that no file is written),
// and its members, their stat data, nested archives and the symbol index
// are walked the way the tools walk them. Build with `make fuzz`, or by
// hand after make, from the top of the tree (one command line):
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -Iinclude -Iliboxel -Ilibquelt
//     fuzz/archive_fuzz.cc liboxel/*/*.cc libquelt/*.cc libquelt/demangle/*.cc -lz -lzstd
// and run it from an empty directory with standard input closed, seeded with
// a few archives:
//   build-fuzz/fuzz/archive_fuzz -max_total_time=300 corpus/ < /dev/null
// (a thin archive names its members by path; the empty directory keeps the
// relative ones from finding anything).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-input.h"
#include "oxel-internal.h"

using namespace fuzz_input;

namespace
{
size_t sink;

void
read_all (oxel *member)
{
  char buffer[512];
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    return;
  for (int i = 0; i < 64; i++)
    {
      file_ptr n = oxel_file_read (buffer, sizeof buffer, member);
      if (n <= 0)
        break;
      sink += buffer[0];
    }
}

void walk (oxel *archive, int depth);

void
visit_member (oxel *member, int depth)
{
  struct stat st;
  member->vector->stat_member (member, &st);
  sink += strlen (member->filename);
  read_all (member);
  if (depth < 2 && oxel_probe_format (member, OXEL_KIND_ARCHIVE))
    walk (member, depth + 1);
}

void
walk (oxel *archive, int depth)
{
  int count = 0;
  for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr && count < 256;
       m = oxel_open_next_member (archive, m), count++)
    visit_member (m, depth);
  oxel_archive_symbol_entry *entry;
  count = 0;
  for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0 && count < 4096;
       i = oxel_archive_index_next (archive, i, &entry), count++)
    {
      sink += strlen (entry->name);
      if (oxel *m = archive->vector->member_at_index (archive, i))
        sink += m->header_end_offset;
    }
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  input in = {data, size};
  oxel *archive = open_from_memory ("fuzz.a", &in);
  if (archive == nullptr)
    return 0;
  if (oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    walk (archive, 0);
  oxel_close_without_writing (archive);
  return 0;
}
