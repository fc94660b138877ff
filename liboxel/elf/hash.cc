// The two symbol hash functions of ELF dynamic objects: the System V one of
// .hash and the one of .gnu.hash. Both read the name's bytes as unsigned.
#include "elf/backend.h"

uint32_t
oxel_elf_sysv_hash (const char *name)
{
  uint32_t h = 0;
  for (auto *p = reinterpret_cast<const unsigned char *> (name); *p != 0; p++)
    {
      h = (h << 4) + *p;
      uint32_t g = h & 0xf0000000;
      if (g != 0)
        h ^= g >> 24;
      h &= ~g;
    }
  return h;
}

uint32_t
oxel_elf_djb2_hash (const char *name)
{
  uint32_t h = 5381;
  for (auto *p = reinterpret_cast<const unsigned char *> (name); *p != 0; p++)
    h = h * 33 + *p;
  return h;
}
