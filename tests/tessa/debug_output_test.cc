// What tessa writes beside the object for builds and debuggers: the make
// dependency file (--MD), compressed debugging sections (checked by
// decompressing them with llvm-objcopy and the zstd program), and the debug
// prefix map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "installed.h"
#include "peer.h"
#include "run.h"
#include "state.h"
#include "tessa.h"

namespace
{
TEST (tessa_dependencies, rule_for_the_object)
{
  scratch_dir dir;
  write_file (dir.file ("b.inc"), " .long 2\n");
  write_file (dir.file ("a.s"), " .include \"b.inc\"\n .long 1\n");
  run_result r = tessa ({"--MD", "a.d", "-o", "a.o", "a.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (read_file (dir.file ("a.d")), "a.o: b.inc a.s\n");

  // Names make would split, comment out, expand or end are escaped, so that
  // a file name cannot add rules; a name read twice is listed once; a long
  // name goes on a continuation line.
  write_file (dir.file ("n.s"), " .file \"x y#$z.c\"\n"
                                " .file \"tab\\tend\\\\\"\n"
                                " .file \"new\\nrule: evil\"\n"
                                " .include \"b.inc\"\n .include \"b.inc\"\n .incbin \"b.inc\"\n"
                                " .file \"a-long-directory-name/and-a-long-file-name-that-wraps.c\"\n");
  r = tessa ({"--MD", "n.d", "-o", "n.o", "n.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (read_file (dir.file ("n.d")), "n.o: a-long-directory-name/and-a-long-file-name-that-wraps.c b.inc \\\n"
                                           " new\\nrule:\\ evil tab\\\tend\\\\ x\\ y\\#$$z.c n.s\n");

  // A run with errors leaves the old file as it was.
  write_file (dir.file ("a.d"), "old\n");
  write_file (dir.file ("e.s"), " .include \"b.inc\"\n .long (\n");
  r = tessa ({"--MD", "a.d", "-o", "e.o", "e.s"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (read_file (dir.file ("a.d")), "old\n");

  r = tessa ({"--MD", dir.file ("missing/a.d"), "-o", "a.o", "a.s"}, dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_NE (r.err.find ("Warning: can't open `" + dir.file ("missing/a.d") + "' for writing\n"), std::string::npos)
    << r.err;
}

// The stored bytes of a section of a big-endian ELF64 file, or "" when
// the file has no section of that name.
std::string
section_bytes (const std::string &object, const std::string &name)
{
  elf_headers headers = read_elf_headers (object);
  const elf_section_header *h = headers.find (name);
  std::string d = read_file (object);
  return h != nullptr && h->offset <= d.size () ? d.substr (h->offset, h->size) : "";
}

std::string
listed_sections (const std::string &object)
{
  run_result r = run_program ("/usr/bin/llvm-readelf", {"-S", "-W", object});
  return r.out;
}

std::string
section_flags (const std::string &listing, const std::string &name)
{
  size_t at = listing.find (" " + name + " ");
  if (at == std::string::npos)
    return "missing";
  std::string line = listing.substr (at, listing.find ('\n', at) - at);
  // Name Type Address Off Size ES Flg Lk Inf Al: the flags, when any, are
  // the seventh word.
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size ();)
    {
      size_t j = line.find_first_not_of (' ', i);
      if (j == std::string::npos)
        break;
      size_t k = line.find (' ', j);
      words.push_back (line.substr (j, k - j));
      i = k == std::string::npos ? line.size () : k;
    }
  return words.size () == 10 ? words[6] : "";
}

const char debug_source[] = " .section .debug_str,\"MS\",@progbits,1\n"
                            " .rept 20\n .asciz \"a string of the table\"\n .endr\n"
                            // Too small to be worth it.
                            " .section .debug_abbrev,\"\",@progbits\n"
                            " .quad 1, 2, 3\n"
                            // Large enough, but incompressible.
                            " .section .debug_line,\"\",@progbits\n"
                            " .quad 0x8a3f19c2e6b04d57, 0x1f9e6c3a58d207b4, 0x6d2b8e05c94a1f73, 0xe40c7b9a2d5f3186\n"
                            " .quad 0x39f6a0d4b81e7c25\n";

TEST (tessa_compression, debug_sections_decompress_to_their_bytes)
{
  scratch_dir dir;
  write_file (dir.file ("d.s"), debug_source);
  run_result r = tessa ({"-o", "plain.o", "d.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  std::string plain = section_bytes (dir.file ("plain.o"), ".debug_str");
  ASSERT_EQ (plain.size (), 20u * 22);

  r = tessa ({"--compress-debug-sections=zlib", "-o", "z.o", "d.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  std::string sections = listed_sections (dir.file ("z.o"));
  EXPECT_EQ (section_flags (sections, ".debug_str"), "MSC") << sections;
  EXPECT_EQ (section_flags (sections, ".debug_abbrev"), "") << sections;
  EXPECT_EQ (section_flags (sections, ".debug_line"), "") << sections;
  std::string stored = section_bytes (dir.file ("z.o"), ".debug_str");
  EXPECT_LT (stored.size (), plain.size ());
  EXPECT_EQ (stored.substr (0, 4), std::string ("\0\0\0\1", 4));  // ELFCOMPRESS_ZLIB
  run_result copy = run_program ("/usr/bin/llvm-objcopy",
                                 {"--decompress-debug-sections", dir.file ("z.o"), dir.file ("back.o")});
  ASSERT_EQ (copy.status, 0) << copy.err;
  EXPECT_EQ (section_bytes (dir.file ("back.o"), ".debug_str"), plain);
  EXPECT_EQ (section_bytes (dir.file ("back.o"), ".debug_line"), section_bytes (dir.file ("plain.o"), ".debug_line"));

  // The legacy form: a renamed section starting with "ZLIB" and the size.
  r = tessa ({"--compress-debug-sections=zlib-veltra", "-o", "l.o", "d.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  std::string legacy = section_bytes (dir.file ("l.o"), ".zdebug_str");
  EXPECT_EQ (legacy.substr (0, 12), std::string ("ZLIB\0\0\0\0\0\0\1\xb8", 12));
  EXPECT_NE (section_bytes (dir.file ("l.o"), ".debug_abbrev"), "");

  // --nocompress-debug-sections takes back an earlier request.
  r = tessa ({"--compress-debug-sections", "--nocompress-debug-sections", "-o", "n.o", "d.s"}, dir.path ());
  EXPECT_EQ (section_bytes (dir.file ("n.o"), ".debug_str"), plain);

  r = tessa ({"--compress-debug-sections=zstd", "-o", "s.o", "d.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  sections = listed_sections (dir.file ("s.o"));
  EXPECT_EQ (section_flags (sections, ".debug_str"), "MSC") << sections;
  EXPECT_EQ (section_flags (sections, ".debug_abbrev"), "") << sections;
  std::string zstd = section_bytes (dir.file ("s.o"), ".debug_str");
  ASSERT_GT (zstd.size (), 24u);
  EXPECT_EQ (zstd.substr (0, 4), std::string ("\0\0\0\2", 4));  // ELFCOMPRESS_ZSTD
  ASSERT_TRUE (installed ("/usr/bin/zstd"));
  write_file (dir.file ("stream.zst"), zstd.substr (24));
  run_result unpacked = run_program ("/usr/bin/zstd", {"-d", "-c", dir.file ("stream.zst")});
  EXPECT_EQ (unpacked.status, 0) << unpacked.err;
  EXPECT_EQ (unpacked.out, plain);
}

TEST (tessa_compression, prefix_map_newest_mapping_first)
{
  // The mappings stay for the whole test program: their prefixes are ones
  // no other test uses.
  debug_prefix_map_add ("/pmt/build/src=/src");
  debug_prefix_map_add ("/pmt/build=/b");
  debug_prefix_map_add ("/pmt/drop/=");
  struct
  {
    const char *name;
    const char *mapped;
  } cases[] = {
    {"/pmt/build/src/x.c", "/b/src/x.c"},  // the newer mapping wins over the longer one
    {"/pmt/build/y.c", "/b/y.c"},
    {"/pmt/drop/z.c", "z.c"},              // an empty new prefix removes the old one
    {"/pmt/bui", "/pmt/bui"},              // shorter than every old prefix: copied
    {"/other/w.c", "/other/w.c"},
  };
  for (const auto &c : cases)
    {
      char *mapped = debug_path_remap (c.name);
      EXPECT_STREQ (mapped, c.mapped) << c.name;
      free (mapped);
    }
}
}

namespace
{
// The dependency file is for make: make reads every name back as written,
// '#' included (unescaped it would start a comment and drop the names after
// it from the rule).
TEST (tessa_dependencies, make_reads_the_names_back)
{
  ASSERT_TRUE (installed ("/usr/bin/make"));
  scratch_dir dir;
  write_file (dir.file ("c#d.inc"), "\n");
  write_file (dir.file ("e.inc"), "\n");
  write_file (dir.file ("a.s"), ".include \"c#d.inc\"\n.include \"e.inc\"\n");
  run_result r = tessa ({"--MD", "a.d", "-o", "a.o", "a.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (read_file (dir.file ("a.d")), "a.o: e.inc c\\#d.inc a.s\n");
  run_options options;
  options.cwd = dir.path ();
  run_result database = run_program ("/usr/bin/make", {"-R", "-r", "-p", "-q", "-f", "a.d"}, options);
  EXPECT_NE (database.out.find ("\na.o: e.inc c#d.inc a.s\n"), std::string::npos) << database.out.substr (0, 2000);
}
}
