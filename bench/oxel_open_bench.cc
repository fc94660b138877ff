// Opening and recognising a 100 MB file through the object-file library
// must cost about as much as reading its headers with plain system calls:
// recognition reads what the recognisers ask for, never the whole file.
// The recognisers here read a 64-byte header each, as format recognisers
// do; reading the whole file is measured for contrast.
//
// Built by `make bench` into build-bench/bench/ (not part of the test suite).

#include "core/generic-vector.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t file_size = 100 * 1024 * 1024;
constexpr size_t header_size = 64;

// Accepts a file whose header begins with the vector's name.
oxel_cleanup
header_recognise (oxel *file)
{
  char header[header_size];
  if (oxel_file_read (header, sizeof header, file) != (file_ptr) sizeof header)
    return nullptr;
  size_t n = strlen (file->vector->name);
  if (memcmp (header, file->vector->name, n) != 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  return [] (oxel *) {};
}

constexpr oxel_format_vector
bench_vector (const char *name)
{
  oxel_format_vector v = oxel_generic_vector (
    {name, OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, ~0u, ~0u, 0, '/', 15, 1, true}, nullptr,
    oxel_archive_slots::not_built);
  v.recognise[OXEL_KIND_OBJECT] = header_recognise;
  return v;
}

// Several candidates, as many as a real list has, the match among the last.
constexpr oxel_format_vector candidates[] = {
  bench_vector ("c00"), bench_vector ("c01"), bench_vector ("c02"), bench_vector ("c03"), bench_vector ("c04"),
  bench_vector ("c05"), bench_vector ("c06"), bench_vector ("c07"), bench_vector ("c08"), bench_vector ("c09"),
  bench_vector ("c10"), bench_vector ("c11"), bench_vector ("c12"), bench_vector ("c13"), bench_vector ("c14"),
  bench_vector ("c15"), bench_vector ("c16"), bench_vector ("c17"),
};
const oxel_format_vector *list[19];

struct big_file
{
  std::string path;
  big_file ()
  {
    char name[] = "/tmp/oxel-bench-XXXXXX";
    int fd = mkstemp (name);
    path = name;
    std::string header (header_size, '\0');
    memcpy (header.data (), "c16", 3);
    std::vector<char> block (1 << 20, 'x');
    memcpy (block.data (), header.data (), header.size ());
    for (size_t done = 0; done < file_size; done += block.size ())
      {
        if (write (fd, block.data (), block.size ()) != (ssize_t) block.size ())
          abort ();
        block[0] = 'x';
      }
    close (fd);
  }
  ~big_file () { unlink (path.c_str ()); }
};

const big_file &
input ()
{
  static big_file file;
  return file;
}

void
read_headers (benchmark::State &state)
{
  const char *path = input ().path.c_str ();
  char header[header_size];
  for (auto _ : state)
    {
      int fd = open (path, O_RDONLY);
      for (int i = 0; i < 18; i++)
        if (pread (fd, header, sizeof header, 0) != (ssize_t) sizeof header)
          abort ();
      close (fd);
      benchmark::DoNotOptimize (header);
    }
}

void
open_and_recognise (benchmark::State &state)
{
  const char *path = input ().path.c_str ();
  for (size_t i = 0; i < 18; i++)
    list[i] = &candidates[i];
  list[18] = nullptr;
  _oxel_probe_vectors = list;
  oxel_default_vector_ptr = &candidates[0];
  for (auto _ : state)
    {
      oxel *file = oxel_open_for_reading (path, nullptr);
      if (file == nullptr || !oxel_probe_format (file, OXEL_KIND_OBJECT)
          || strcmp (file->vector->name, "c16") != 0)
        abort ();
      oxel_close_without_writing (file);
    }
}

void
read_whole_file (benchmark::State &state)
{
  const char *path = input ().path.c_str ();
  std::vector<char> buffer (1 << 20);
  for (auto _ : state)
    {
      int fd = open (path, O_RDONLY);
      while (read (fd, buffer.data (), buffer.size ()) > 0)
        ;
      close (fd);
      benchmark::DoNotOptimize (buffer.data ());
    }
}
}

BENCHMARK (read_headers);
BENCHMARK (open_and_recognise);
BENCHMARK (read_whole_file)->Iterations (5);
BENCHMARK_MAIN ();
