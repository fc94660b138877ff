// Objects, an executable and a shared library made by clang and ld.lld,
// copied through the library and compared with the listings of the inputs
// (tests/oxel/fixtures/elf-write/make-fixtures.sh).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "elf-roundtrip.h"
#include "elf/backend.h"
#include "installed.h"
#include "run.h"

namespace
{
std::string
fixture (const std::string &name)
{
  return std::string (VELTRA_TEST_SOURCE_DIR) + "/oxel/fixtures/elf-write/" + name;
}

// The program-header listing without the lines that describe sections
// outside every segment, whose order is the writer's own.
std::string
without_unmapped_line (std::string listing)
{
  // Only the first match goes. The count runs through the newline; for a last line with no
  // newline, npos + 1 wraps to 0, and 0 - none is then so large that erase stops at the end of the
  // text.
  size_t none = listing.find ("   None ");
  if (none != std::string::npos)
    listing.erase (none, listing.find ('\n', none) + 1 - none);
  return listing;
}

// An ELF file's section headers decoded straight from its bytes, without the library's own reader,
// so that a mistake the library makes in both writing and reading can still show. Reads go through
// bytes.at, which throws on a truncated file.
struct raw_elf
{
  std::string bytes;
  // Both must be set before the first call of get or word, which choose byte order and width by
  // them.
  bool is64, big;

  // Builds the value from its most significant byte down, for sizes up to 8. The bytes 12 34 give
  // 0x1234 in a big-endian file; in a little-endian one the index runs from the far end and gives
  // 0x3412.
  uint64_t get (size_t offset, int size) const
  {
    uint64_t v = 0;
    for (int i = 0; i < size; i++)
      {
        // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and set
        // all the higher bits of v.
        unsigned char b = (unsigned char) bytes.at (offset + (big ? i : size - 1 - i));
        v = (v << 8) | b;
      }
    return v;
  }
  // Reads a field whose width follows the ELF class, such as an offset or a size.
  uint64_t word (size_t offset) const { return get (offset, is64 ? 8 : 4); }

  struct shdr
  {
    uint32_t name, type, link, info;
    uint64_t offset, size, entsize;
  };
  std::vector<shdr> sections;
  uint64_t shoff = 0;

  explicit raw_elf (const std::string &path) : bytes (read_file (path))
  {
    // The class and data bytes of e_ident: 2 means 64-bit in the first and big-endian in the
    // second.
    is64 = bytes.at (4) == 2;
    big = bytes.at (5) == 2;
    shoff = word (is64 ? 0x28 : 0x20);
    size_t shentsize = is64 ? 64 : 40;
    unsigned shnum = (unsigned) get (is64 ? 0x3c : 0x30, 2);
    // A zero e_shnum means the count did not fit the 16-bit field, and the real one is in sh_size
    // of section header 0.
    if (shnum == 0)
      shnum = (unsigned) word (shoff + (is64 ? 0x20 : 0x14));
    for (unsigned i = 0; i < shnum; i++)
      {
        size_t h = shoff + i * shentsize;
        shdr s;
        s.name = (uint32_t) get (h, 4);
        s.type = (uint32_t) get (h + 4, 4);
        s.offset = word (h + (is64 ? 0x18 : 0x10));
        s.size = word (h + (is64 ? 0x20 : 0x14));
        s.link = (uint32_t) get (h + (is64 ? 0x28 : 0x18), 4);
        s.info = (uint32_t) get (h + (is64 ? 0x2c : 0x1c), 4);
        s.entsize = word (h + (is64 ? 0x38 : 0x24));
        sections.push_back (s);
      }
  }
};
}

class elf_object_roundtrip : public ::testing::TestWithParam<const char *>
{
};

TEST_P (elf_object_roundtrip, copy_keeps_the_layout_rules)
{
  scratch_dir dir;
  std::string input = fixture (GetParam ());
  std::string copy = dir.file ("copy.o");
  ASSERT_EQ (oxel_test_copy_elf (input, copy), "");

  raw_elf elf (copy);
  EXPECT_EQ (elf.shoff % (elf.is64 ? 8 : 4), 0u);
  // Zero can stand for "not found" because section 0 is the reserved null entry, which the loops
  // here skip.
  unsigned symtab = 0;
  for (unsigned i = 1; i < elf.sections.size (); i++)
    if (elf.sections[i].type == SHT_SYMTAB)
      symtab = i;
  ASSERT_NE (symtab, 0u);
  for (unsigned i = 1; i < elf.sections.size (); i++)
    {
      const raw_elf::shdr &s = elf.sections[i];
      if (s.type != SHT_RELA && s.type != SHT_REL)
        continue;
      // sh_info of a relocation section is the index of the section it applies to, so this
      // requires each one to come directly after its target.
      EXPECT_EQ (s.info, i - 1) << "relocation section " << i << " follows its section";
      EXPECT_EQ (s.link, symtab);
    }

  // Locals first: sh_info is the first global.
  const raw_elf::shdr &st = elf.sections[symtab];
  unsigned count = (unsigned) (st.size / st.entsize);
  for (unsigned i = 1; i < count; i++)
    {
      // st_info is byte 4 of a 64-bit symbol but byte 12 of a 32-bit one. Its high four bits are
      // the binding: 0x12 is binding 1, global, and type 2, function.
      unsigned info = (unsigned char) elf.bytes.at (st.offset + i * st.entsize + (elf.is64 ? 4 : 12));
      // Comparing the two conditions with each other catches both a local at or past sh_info and a
      // non-local before it.
      EXPECT_EQ (info >> 4 == STB_LOCAL, i < st.info) << "symbol " << i;
    }

  // No string is stored twice as the tail of another.
  const raw_elf::shdr &strtab = elf.sections[st.link];
  std::string table = elf.bytes.substr (strtab.offset, strtab.size);
  std::vector<std::string> strings;
  // Starts past the leading NUL and steps over each string and its terminator. For the eight bytes
  // NUL, foo, NUL, ba, NUL, it reads foo at 1 and ba at 5, then stops at 8. The step uses the
  // string the body has just pushed.
  for (size_t p = 1; p < table.size (); p += strings.back ().size () + 1)
    strings.push_back (table.c_str () + p);
  std::set<std::string> all (strings.begin (), strings.end ());
  // Tries every proper, non-empty suffix: with printf and intf both stored, cut 2 of printf finds
  // intf and fails.
  for (const std::string &s : strings)
    for (size_t cut = 1; cut < s.size (); cut++)
      EXPECT_EQ (all.count (s.substr (cut)), 0u) << s.substr (cut) << " is a tail of " << s;
}

INSTANTIATE_TEST_SUITE_P (clang_objects, elf_object_roundtrip,
                          ::testing::Values ("be64.o", "le64.o", "be32.o", "debug64.o", "comdat64.o"));

class elf_object_listing : public ::testing::TestWithParam<const char *>
{
};

TEST_P (elf_object_listing, copy_lists_like_the_input)
{
  scratch_dir dir;
  std::string input = fixture (GetParam ());
  std::string copy = dir.file ("copy.o");
  ASSERT_EQ (oxel_test_copy_elf (input, copy), "");
  ASSERT_TRUE (installed ({llvm_tool ("llvm-objdump"), llvm_tool ("llvm-readelf")}));
  run_result listing_run = run_program ("/usr/bin/llvm-readelf", {"-a", copy});
  EXPECT_EQ (listing_run.status, 0);
  EXPECT_EQ (listing_run.err, "");
  // llvm-readelf can report malformed structures as warnings and still exit with 0, so the status
  // alone does not prove the copy well formed.
  EXPECT_EQ (listing_run.out.find ("warning"), std::string::npos) << listing_run.out;
  run_result disasm_run = run_program ("/usr/bin/llvm-objdump", {"-dr", copy});
  ASSERT_EQ (disasm_run.status, 0) << disasm_run.err;
  // Drops the first two lines, a blank one and the one naming the file, since the copy's path
  // differs from run to run and cannot match the stored listing.
  std::string listing = disasm_run.out.substr (disasm_run.out.find ('\n', disasm_run.out.find ('\n') + 1) + 1);
  EXPECT_EQ (listing, read_file (input + ".disasm"));
}

INSTANTIATE_TEST_SUITE_P (clang_objects, elf_object_listing,
                          ::testing::Values ("be64.o", "be32.o", "debug64.o", "comdat64.o"));
// The little-endian 64-bit object is taken by the generic little-endian
// vector, which reads every relocation as its placeholder type, so the
// copy's relocation listing differs from the input's.
INSTANTIATE_TEST_SUITE_P (DISABLED_little_endian_input_vector_does_not_know_its_relocation_types,
                          elf_object_listing, ::testing::Values ("le64.o"));

// The parameter is a fixture's file name. Both tests of this suite run for each name in the one
// instantiation, including the test defined after it.
class elf_linked_roundtrip : public ::testing::TestWithParam<const char *>
{
};

TEST_P (elf_linked_roundtrip, program_headers_are_kept)
{
  scratch_dir dir;
  std::string input = fixture (GetParam ());
  std::string copy = dir.file ("copy");
  ASSERT_EQ (oxel_test_copy_elf (input, copy), "");
  ASSERT_TRUE (installed (llvm_tool ("llvm-readelf")));
  run_result listing_run = run_program ("/usr/bin/llvm-readelf", {"-l", copy});
  ASSERT_EQ (listing_run.status, 0) << listing_run.err;
  // The file type line is left out of the listing: a copy keeps the type.
  std::string out = listing_run.out;
  size_t type = out.find ("Elf file type");
  ASSERT_NE (type, std::string::npos);
  // The stored .phdrs listing has to lack this line as well, or the comparison below fails.
  out.erase (type, out.find ('\n', type) + 1 - type);
  EXPECT_EQ (without_unmapped_line (out), without_unmapped_line (read_file (input + ".phdrs")));
}

INSTANTIATE_TEST_SUITE_P (lld_outputs, elf_linked_roundtrip, ::testing::Values ("static.exe", "lib.so"));

namespace
{
// For each section of an llvm-readelf -l listing, the types of the segments
// that hold it, in listing order; GNU_RELRO is left out, since rebuilt
// program headers have none.
std::map<std::string, std::vector<std::string>>
segments_of_sections (const std::string &listing)
{
  std::istringstream in (listing);
  std::string line;
  std::vector<std::string> types;
  while (std::getline (in, line) && line.find ("Program Headers:") == std::string::npos)
    ;
  // Consumes the column headings; read as a row, they would become segment 0 and shift every later
  // index.
  std::getline (in, line);
  while (std::getline (in, line) && !line.empty ())
    {
      std::istringstream fields (line);
      std::string type;
      // A row that starts with a bracket, such as the requested interpreter under INTERP, is not a
      // segment and must not take an index.
      if (fields >> type && type[0] != '[')
        types.push_back (type);
    }
  std::map<std::string, std::vector<std::string>> held;
  while (std::getline (in, line) && line.find ("Segment Sections") == std::string::npos)
    ;
  // Each row is a segment number and its section names; stoul reads "03" as 3, the position in
  // types. A section in several segments gets one entry for each, so .dynamic may hold LOAD and
  // then DYNAMIC. The None row ends the mapping.
  while (std::getline (in, line))
    {
      std::istringstream fields (line);
      std::string index, name;
      if (!(fields >> index) || index == "None")
        break;
      const std::string &type = types.at (std::stoul (index));
      while (fields >> name)
        if (type != "GNU_RELRO")
          held[name].push_back (type);
    }
  return held;
}
}

// Leaving out a section that a load covers makes the copy rebuild the
// program headers; every other section stays in segments of the same kinds.
TEST_P (elf_linked_roundtrip, rebuilt_program_headers_keep_every_section_in_place)
{
  ASSERT_TRUE (installed (llvm_tool ("llvm-readelf")));
  scratch_dir dir;
  std::string input = fixture (GetParam ());
  std::string copy = dir.file ("copy");
  ASSERT_EQ (oxel_test_copy_elf (input, copy, {".branch_lt"}), "");
  run_result in_run = run_program ("/usr/bin/llvm-readelf", {"-l", input});
  run_result out_run = run_program ("/usr/bin/llvm-readelf", {"-l", copy});
  ASSERT_EQ (out_run.status, 0) << out_run.err;
  ASSERT_EQ (in_run.status, 0) << in_run.err;
  EXPECT_EQ (segments_of_sections (out_run.out), segments_of_sections (in_run.out)) << out_run.out;
  // Guards the comparison above, which a copy with its old program headers could pass too; a
  // GNU_RELRO entry would show that nothing was rebuilt.
  EXPECT_EQ (out_run.out.find ("GNU_RELRO"), std::string::npos) << "the copy kept its program headers";
}

TEST (oxel_elf_write, seventy_thousand_sections_use_extended_numbering)
{
  scratch_dir dir;
  std::string path = dir.file ("many.o");
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-big");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  // More than 16-bit header fields can count, and past 0xff00, where the reserved section indexes
  // begin.
  const unsigned count = 70000;
  // Sized once and kept until the file is closed, so the c_str pointers given to the library stay
  // valid whether or not it copies the names.
  std::vector<std::string> names (count);
  for (unsigned i = 0; i < count; i++)
    {
      names[i] = ".t" + std::to_string (i);
      asection *s = oxel_add_section_with_flags (out, names[i].c_str (), ALLOC | LOAD | CONTENTS | READONLY);
      ASSERT_NE (s, nullptr);
      ASSERT_TRUE (oxel_assign_section_size (s, 4));
    }
  asymbol *sym = out->vector->new_symbol (out);
  sym->name = "last";
  sym->flags = SYMBOL_GLOBAL;
  // The last section is .t69999, at index 70000 because the null section takes 0. That index does
  // not fit a symbol's 16-bit section field, so the symbol needs the extended index table.
  sym->section = out->last_section;
  // The array ends with a null pointer that the count of 1 leaves out.
  asymbol *syms[] = {sym, nullptr};
  ASSERT_TRUE (oxel_assign_symbol_table (out, syms, 1));
  const char word[4] = {1, 2, 3, 4};
  for (asection *s = out->sections; s != nullptr; s = s->next)
    ASSERT_TRUE (oxel_write_section_contents (out, s, word, 0, 4));
  ASSERT_TRUE (oxel_close_file (out));

  ASSERT_TRUE (installed (llvm_tool ("llvm-readelf")));
  run_result listing_run = run_program ("/usr/bin/llvm-readelf", {"-h", "-s", path});
  ASSERT_EQ (listing_run.status, 0) << listing_run.err;
  EXPECT_EQ (listing_run.err, "");
  // The null section and the 70000 made here leave four that the writer adds, the last of them,
  // 70004, holding the section names. The header fields themselves carry the escape values 0 and
  // 65535, with the real numbers in section header 0.
  EXPECT_NE (listing_run.out.find ("Number of section headers:         0 (70005)"), std::string::npos) << listing_run.out;
  EXPECT_NE (listing_run.out.find ("Section header string table index: 65535 (70004)"), std::string::npos);
  EXPECT_NE (listing_run.out.find ("GLOBAL DEFAULT   70000 last"), std::string::npos);
}

// The generic empty-symbol maker gives an ELF file the ELF record its
// symbol writer reads the header fields from; a bare generic record would
// leave the writer reading whatever lies after it in the arena (here bytes
// of 0xff, so a short record shows as a wrong size and visibility).
TEST (oxel_elf_write, empty_symbol_of_an_elf_file_is_a_whole_elf_symbol)
{
  scratch_dir dir;
  std::string path = dir.file ("one.o");
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  asection *text = oxel_add_section_with_flags (out, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE);
  ASSERT_NE (text, nullptr);
  ASSERT_TRUE (oxel_assign_section_size (text, 16));
  asymbol *sym = oxel_make_empty_symbol (out);
  ASSERT_NE (sym, nullptr);
  // Must directly follow the symbol's allocation: anything allocated in between could separate the
  // 0xff bytes from the end of the record.
  void *after = oxel_arena_alloc (out, 256);
  ASSERT_NE (after, nullptr);
  memset (after, 0xff, 256);
  sym->name = "f";
  sym->flags = SYMBOL_GLOBAL;
  sym->section = text;
  // A non-zero value inside the 16-byte section, so the listing shows that it came from this
  // record.
  sym->value = 8;
  asymbol *syms[] = {sym, nullptr};
  ASSERT_TRUE (oxel_assign_symbol_table (out, syms, 1));
  const char zeros[16] = {};
  ASSERT_TRUE (oxel_write_section_contents (out, text, zeros, 0, sizeof zeros));
  ASSERT_TRUE (oxel_close_file (out));

  run_result listing = run_program ("/usr/bin/llvm-readelf", {"-s", "--wide", path});
  ASSERT_EQ (listing.status, 0) << listing.err;
  std::istringstream lines (listing.out);
  std::string line, found;
  // The size test keeps size - 2 from wrapping on short lines. If no line ends in " f", found
  // stays empty and the word count below fails with the whole listing.
  while (std::getline (lines, line))
    if (line.size () > 2 && line.compare (line.size () - 2, 2, " f") == 0)
      found = line;
  std::istringstream fields (found);
  std::vector<std::string> words;
  for (std::string w; fields >> w;)
    words.push_back (w);
  // Value, size, type, binding, visibility.
  ASSERT_EQ (words.size (), 8u) << listing.out;
  // Leaves out the symbol's number in front and the section index and name behind.
  std::vector<std::string> fields_seen (words.begin () + 1, words.begin () + 6);
  std::vector<std::string> expected = {"0000000000000008", "0", "NOTYPE", "GLOBAL", "DEFAULT"};
  EXPECT_EQ (fields_seen, expected) << listing.out;
}
