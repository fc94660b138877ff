// What a build-id digest covers, made again from a linked ELF64 file alone:
// the file header, the program headers, the section headers with their
// file offsets as 0, then the contents of each section that has contents,
// in header order, the identifier's own bytes taken as zero. The layout
// comes from the library's reader; the bytes from the file.
#pragma once

#include <string>

#include "elf-headers.h"
#include "run.h"

inline std::string
build_id_digested_bytes (const std::string &path)
{
  std::string file = read_file (path);
  elf_headers headers = read_elf_headers (path);
  if (!headers.ok)
    return {};
  const Elf_Internal_FileHeader &h = headers.file;
  auto bytes = [&file] (uint64_t at, uint64_t size) { return at <= file.size () ? file.substr (at, size) : ""; };
  std::string out = bytes (0, h.e_ehsize) + bytes (h.e_phoff, (uint64_t) h.e_phnum * h.e_phentsize);
  for (const elf_section_header &s : headers.sections)
    {
      std::string header = bytes (s.header_offset, h.e_shentsize);
      if (header.size () >= 32)
        header.replace (24, 8, 8, '\0');   // sh_offset
      out += header;
    }
  for (const elf_section_header &s : headers.sections)
    {
      if (s.type == SHT_NOBITS || s.size == 0)
        continue;
      std::string body = bytes (s.offset, s.size);
      if (s.name == ".note.gnu.build-id" && body.size () > 16)
        body.replace (16, body.size () - 16, body.size () - 16, '\0');
      out += body;
    }
  return out;
}
