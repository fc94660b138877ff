// libFuzzer target for vistra's stabs, SFrame, CTF and debugging-model
// displays (-G, --sframe, --ctf, -g and -e): the input is cut into the
// contents of .stab, .stabstr, .sframe and .ctf (its first four bytes give
// the first three sizes, in units of 12, 16 and 16 bytes, and the tag-line
// choice) of a small 64-bit big-endian relocatable object built in memory,
// so that every run reaches the decoders rather than the ELF reader. Build with `make fuzz` and run it
// with both output streams closed:
//   build-fuzz/fuzz/vistra_debug_fuzz -max_total_time=600 -close_fd_mask=3
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz-input.h"
#include "print.h"
#include "read-file.h"
#include "vistra-fuzz.h"
#include "vistra.h"

using namespace fuzz_input;

namespace
{
void
put_be (std::string &out, size_t at, uint64_t value, int size)
{
  for (int i = 0; i < size; i++)
    out[at + i] = (char) (value >> (8 * (size - 1 - i)));
}

// An ELF64 big-endian PowerPC relocatable object whose sections after the
// null one are NAMES with CONTENTS, then .shstrtab.
std::string
small_object (const std::vector<std::string> &names, const std::vector<std::string> &contents)
{
  std::string shstrtab (1, '\0');
  std::vector<size_t> name_offsets;
  for (const std::string &name : names)
    {
      name_offsets.push_back (shstrtab.size ());
      shstrtab += name + '\0';
    }
  size_t shstrtab_name = shstrtab.size ();
  shstrtab += ".shstrtab";
  shstrtab += '\0';

  std::string image (64, '\0');
  std::vector<size_t> offsets;
  for (const std::string &c : contents)
    {
      offsets.push_back (image.size ());
      image += c;
      image.resize ((image.size () + 7) & ~(size_t) 7, '\0');
    }
  size_t shstrtab_offset = image.size ();
  image += shstrtab;
  image.resize ((image.size () + 7) & ~(size_t) 7, '\0');
  size_t section_headers = image.size ();
  size_t count = names.size () + 2;
  image.resize (section_headers + count * 64, '\0');

  const char ident[] = "\177ELF\2\2\1";
  image.replace (0, 7, ident, 7);
  put_be (image, 16, 1, 2);   // ET_REL
  put_be (image, 18, 21, 2);  // EM_PPC64
  put_be (image, 20, 1, 4);
  put_be (image, 40, section_headers, 8);
  put_be (image, 52, 64, 2);
  put_be (image, 58, 64, 2);
  put_be (image, 60, count, 2);
  put_be (image, 62, count - 1, 2);
  for (size_t i = 0; i < names.size (); i++)
    {
      size_t h = section_headers + (i + 1) * 64;
      put_be (image, h, name_offsets[i], 4);
      put_be (image, h + 4, 1, 4);  // SHT_PROGBITS
      put_be (image, h + 8, names[i] == ".text" ? 6 : 0, 8);
      put_be (image, h + 24, offsets[i], 8);
      put_be (image, h + 32, contents[i].size (), 8);
      put_be (image, h + 48, 4, 8);
    }
  size_t h = section_headers + (count - 1) * 64;
  put_be (image, h, shstrtab_name, 4);
  put_be (image, h + 4, 3, 4);  // SHT_STRTAB
  put_be (image, h + 24, shstrtab_offset, 8);
  put_be (image, h + 32, shstrtab.size (), 8);
  put_be (image, h + 48, 1, 8);
  return image;
}
}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  start_library ();
  if (size < 4)
    return 0;
  size_t stab_size = (size_t) data[0] * 12, strings_size = (size_t) data[1] * 16;
  size_t sframe_size = (size_t) (data[2] >> 1) * 16;
  bool tags = (data[2] & 1) != 0;
  std::string rest (reinterpret_cast<const char *> (data + 4), size - 4);
  std::string stab = rest.substr (0, stab_size);
  std::string strings = rest.substr (stab.size (), strings_size);
  std::string sframe = rest.substr (stab.size () + strings.size (), sframe_size);
  std::string ctf = rest.substr (stab.size () + strings.size () + sframe.size ());
  std::string image = small_object ({".text", ".stab", ".stabstr", ".sframe", ".ctf"},
                                    {std::string (64, '\0'), stab, strings, sframe, ctf});

  input in = {reinterpret_cast<const uint8_t *> (image.data ()), image.size ()};
  oxel *file = open_from_memory ("fuzz.o", &in);
  if (file == nullptr)
    return 0;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      dump_stabs (file);
      dump_sframe (file);
      dump_ctf (file);
      debug_handle *handle = debug_read_from_file (file, nullptr, 0, true);
      if (handle != nullptr)
        (void) pr_write_debug_info (stdout, handle, file, nullptr, oxel_demangle_symbol, tags);
    }
  oxel_close_without_writing (file);
  return 0;
}
