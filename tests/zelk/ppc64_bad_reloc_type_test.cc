// 64-bit PowerPC objects with relocation types that no description knows
// (bytes patched into objects of llvm-mc): the link fails naming the file,
// section, offset and type, whatever the type's number means inside the
// linker, and leaves nothing in the output's folder. Kept in a file of its
// own so that the sanitizer build of the hostile-input tests compiles
// nothing else of the link tests.
#include <gtest/gtest.h>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "elf-headers.h"
#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

// A TOC load of an address constant (which the .toc edit turns into an
// address computation), an address in .data and one in the unallocated
// .info.
constexpr const char plain_source[] = "\t.text\n\t.globl _start\n_start:\n"
                                      "\taddis 3,2,.LC0@toc@ha\n\tld 3,.LC0@toc@l(3)\n\tblr\n"
                                      "\t.section .toc,\"aw\",@progbits\n.LC0:\t.quad x\n"
                                      "\t.data\n\t.p2align 3\nx:\t.quad _start\n"
                                      "\t.section .info,\"\",@progbits\n\t.quad x\n";

// The same with a TOC16_LO_DS of the .toc slot in .info, under no ld.
constexpr const char info_toc_source[] = "\t.text\n\t.globl _start\n_start:\n"
                                         "\taddis 3,2,.LC0@toc@ha\n\tld 3,.LC0@toc@l(3)\n\tblr\n"
                                         "\t.section .toc,\"aw\",@progbits\n.LC0:\t.quad x\n"
                                         "\t.data\n\t.p2align 3\nx:\t.quad _start\n"
                                         "\t.section .info,\"\",@progbits\n\t.long 0\n"
                                         "\t.reloc ., R_PPC64_TOC16_LO_DS, .LC0\n\t.long 0\n";

// Sets the type of relocation INDEX of the big-endian ELF64 section named
// SECTION (a .rela section) of BYTES, the contents of PATH, to TYPE.
void
patch_type (std::string &bytes, const std::string &path, const std::string &section, unsigned index, uint32_t type)
{
  elf_headers headers = read_elf_headers (path);
  if (const elf_section_header *h = headers.find (section))
    {
      uint64_t at = h->offset + index * 24 + 12;
      for (unsigned b = 0; b < 4; b++)
        bytes.at (at + b) = (char) (type >> (24 - 8 * b));
      return;
    }
  ADD_FAILURE () << "no section " << section;
}

std::vector<std::string>
entries_of (const std::string &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir (dir.c_str ()))
    {
      while (dirent *e = readdir (d))
        if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
          names.push_back (e->d_name);
      closedir (d);
    }
  return names;
}

TEST (zelk_ppc64_malformed_relocations, unknown_types_fail_naming_their_place)
{
  struct row
  {
    const char *source;
    const char *triple;
    const char *section;     // the relocation section patched
    unsigned index;
    uint32_t type;           // 0: left as assembled
    std::vector<std::string> options;
    std::string err;         // after the object's name
  };
  const std::string failed = zelk + ": final link failed: bad value\n";
  const row rows[] = {
    // 200 under an addis and under the ld it could be taken for.
    { plain_source, elfv2, ".rela.text", 0, 200, {},
      ": in function `_start':\n(.text+0x2): unsupported relocation type 0xc8\n" },
    { plain_source, elfv2, ".rela.text", 1, 200, {},
      ": in function `_start':\n(.text+0x6): unsupported relocation type 0xc8\n" },
    { plain_source, elfv1, ".rela.text", 1, 200, {},
      ": in function `_start':\n(.text+0x6): unsupported relocation type 0xc8\n" },
    // A gap in the numbering, the numbers past it, a number of 32 bits.
    { plain_source, elfv2, ".rela.data", 0, 18, {}, ": in function `x':\n(.data+0x0): unsupported relocation type 0x12\n" },
    { plain_source, elfv2, ".rela.data", 0, 199, {}, ": in function `x':\n(.data+0x0): unsupported relocation type 0xc7\n" },
    { plain_source, elfv2, ".rela.data", 0, 255, {}, ": in function `x':\n(.data+0x0): unsupported relocation type 0xff\n" },
    { plain_source, elfv2, ".rela.data", 0, 0x80000001, {},
      ": in function `x':\n(.data+0x0): unsupported relocation type 0x80000001\n" },
    // Unallocated sections are not scanned: relocating them finds it, and
    // so does the .toc edit when it runs.
    { plain_source, elfv2, ".rela.info", 0, 200, { "--no-toc-optimize" },
      ":(.info+0x0): unsupported relocation type 0xc8\n" + failed },
    { plain_source, elfv2, ".rela.info", 0, 200, {},
      ":(.info+0x0): unsupported relocation type 0xc8\n" + zelk + ": can not edit toc: bad value\n"
        + "t.o:(.info+0x0): unsupported relocation type 0xc8\n" + failed },
    // The .toc edit's own type for a TOC16_LO_DS under anything but an ld.
    { info_toc_source, elfv2, "", 0, 0, {},
      ":(.info+0x4): R_PPC64_TOC16_LO_DS reloc unsupported here\n" + failed },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (std::string (r.triple) + " " + r.section + " " + std::to_string (r.index) + " "
                    + std::to_string (r.type));
      fixture f;
      f.assemble ("t", r.source, r.triple);
      if (r.type != 0)
        {
          std::string bytes = read_file (f.dir.file ("t.o"));
          patch_type (bytes, f.dir.file ("t.o"), r.section, r.index, r.type);
          write_file (f.dir.file ("t.o"), bytes);
        }
      ASSERT_EQ (mkdir (f.dir.file ("out").c_str (), 0777), 0);
      std::vector<std::string> args = r.options;
      args.insert (args.end (), { "t.o", "-o", "out/t" });
      run_result linked = f.tool (zelk, args);
      EXPECT_EQ (linked.status, 1);
      EXPECT_EQ (linked.err, "t.o" + r.err);
      // Neither the output nor a temporary of it.
      EXPECT_EQ (entries_of (f.dir.file ("out")), std::vector<std::string> ());
    }
}
}  // namespace
