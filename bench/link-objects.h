// The generated link inputs of the linking benchmarks: big-endian 64-bit
// PowerPC relocatable objects of 1,000 global symbols each (500 definitions
// in .data and 500 references to the next object's definitions), written
// byte by byte so that the figures measure the reader and the linker, not a
// compiler.
#pragma once

#include <cstdint>
#include <string>

namespace link_objects
{
constexpr int object_count = 1000;
constexpr int definitions = 500;
constexpr int references = 500;

inline void
put (std::string &b, size_t at, uint64_t v, unsigned size)
{
  for (unsigned i = 0; i < size; i++)
    b[at + i] = (char) (v >> (8 * (size - 1 - i)));
}

inline void
append (std::string &b, uint64_t v, unsigned size)
{
  b.append (size, '\0');
  put (b, b.size () - size, v, size);
}

inline std::string
symbol_name (int object, int index)
{
  return "sym_" + std::to_string (object) + "_" + std::to_string (index);
}

// One relocatable object: DEFINITIONS data symbols of its own and
// REFERENCES undefined ones of the next object.
inline std::string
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

}
