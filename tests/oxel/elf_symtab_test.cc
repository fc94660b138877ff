// ELF symbol tables read from real objects, shared libraries and
// executables, compared with the llvm-readelf listings captured when the
// fixtures were made; dynamic symbols also of files whose section headers
// were cut off, which are read through the dynamic segment.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"

namespace
{
// Type flags are not exclusive, so the tests run from the more specific to the more general. A
// section or file symbol also carries SYMBOL_DEBUGGING, which is not looked at here, and a symbol
// with none of the tested flags is NOTYPE.
std::string
type_of (const asymbol *s)
{
  flagword f = s->flags;
  if (f & SYMBOL_FUNCTION)
    return "FUNC";
  if (f & SYMBOL_SECTION)
    return "SECTION";
  if (f & SYMBOL_FILE)
    return "FILE";
  if (f & SYMBOL_THREAD_LOCAL)
    return "TLS";
  // An STT_COMMON symbol carries SYMBOL_OBJECT as well, so this test has to come before the one
  // for OBJECT or such symbols would be listed as plain objects.
  if (f & SYMBOL_ELF_COMMON)
    return "COMMON";
  if (f & SYMBOL_OBJECT)
    return "OBJECT";
  if (f & SYMBOL_INDIRECT_FUNCTION)
    return "IFUNC";
  return "NOTYPE";
}

std::string
bind_of (const asymbol *s)
{
  flagword f = s->flags;
  if (f & SYMBOL_LOCAL)
    return "LOCAL";
  // Weak is decided before the section is looked at: an undefined weak symbol also lies in the
  // undefined section and would otherwise come out as GLOBAL.
  if (f & SYMBOL_WEAK)
    return "WEAK";
  if (f & SYMBOL_UNIQUE)
    return "UNIQUE";
  // Undefined and common globals carry no binding flag.
  if ((f & SYMBOL_GLOBAL) || s->section == &oxel_und_section || (s->section->flags & IS_COMMON) != 0)
    return "GLOBAL";
  // No listing binding is spelled this way, so a symbol that lost its binding flag in an ordinary
  // section fails the comparison instead of passing as GLOBAL.
  return "?";
}

// Visibility is the low two bits of st_other. The mask keeps the index within the four names
// whatever the upper bits hold; STV_HIDDEN, which is 2, gives "HIDDEN".
std::string
visibility_of (const elf_symbol *s)
{
  static const char *const names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
  return names[s->internal.st_other & 3];
}

// The undefined, absolute and common sections are single objects shared by all files, so comparing
// addresses is enough. They must be ruled out first, because only a section of the file has a
// section header number, which is what the listing prints.
std::string
index_of (const asymbol *s)
{
  if (s->section == &oxel_und_section)
    return "UND";
  if (s->section == &oxel_abs_section)
    return "ABS";
  if (s->section == &oxel_com_section)
    return "COM";
  return std::to_string (oxel_elf_section_data (s->section)->this_idx);
}

// The name as llvm-readelf shows it: with "@version" for a hidden or needed
// version and "@@version" for a default one.
std::string
versioned_name (oxel *file, asymbol *s)
{
  bool hidden = false;
  const char *version = oxel_elf_symbol_version_text (file, s, false, &hidden);
  std::string name = s->name;
  // An absent and an empty version are treated alike, so an unversioned symbol keeps its bare name
  // with no trailing "@".
  if (version != nullptr && *version != '\0')
    name += (hidden ? "@" : "@@") + std::string (version);
  return name;
}

// Compares what the library read with the listing; SECTIONS_KNOWN is false
// for a file without section headers, whose sections are made by symbol
// type.
void
expect_symbols_match (opened_elf &f, const std::vector<listed_symbol> &listed, bool sections_known)
{
  // With an empty listing the next check would expect a count of -1, the value a failed read
  // gives, so a missing listing could pass for a match.
  ASSERT_FALSE (listed.empty ());
  // The listing includes the null symbol and the library leaves it out: 23 listed symbols mean a
  // count of 22, and listed number N is found at index N - 1.
  ASSERT_EQ (f.count, (long) listed.size () - 1);
  EXPECT_EQ (f.symbols[f.count], nullptr);
  // In executables and shared libraries st_value is an address while the library's value is
  // relative to the section, so the section's vma is added back before comparing. In an object
  // st_value is already an offset into the section.
  bool is_exec = (f.file->flags & (EXEC_P | DYNAMIC)) != 0;
  for (const listed_symbol &l : listed)
    {
      if (l.number == 0)
        continue;
      SCOPED_TRACE ("symbol " + std::to_string (l.number) + " " + l.name);
      asymbol *s = f.symbols[l.number - 1];
      const auto *e = reinterpret_cast<const elf_symbol *> (s);
      EXPECT_EQ (versioned_name (f.file, s), l.name);
      EXPECT_EQ (e->internal.st_value, l.value);
      EXPECT_EQ (e->internal.st_size, l.size);
      EXPECT_EQ (type_of (s), l.type);
      EXPECT_EQ (bind_of (s), l.bind);
      EXPECT_EQ (visibility_of (e), l.visibility);
      // The two visibility bits were compared by name above; this compares what is left. An
      // st_other of 0x62 splits into HIDDEN and 0x60.
      EXPECT_EQ ((unsigned) (e->internal.st_other & ~3u), l.other);
      if (l.index == "COM")
        EXPECT_EQ (s->value, l.size);
      else
        EXPECT_EQ (s->value + (is_exec ? s->section->vma : 0), l.value);
      // Undefined symbols can be checked exactly even without section headers. Other symbols then
      // have no header number to compare, so the name of the section made for them is checked
      // instead.
      if (sections_known || l.index == "UND")
        EXPECT_EQ (index_of (s), l.index);
      else
        {
          // The section follows from the symbol type alone: functions go to .text and objects to
          // .data, and whatever else a fixture's dynamic table defines is expected in .tdata.
          const char *expected = l.type == "FUNC" ? ".text" : l.type == "OBJECT" ? ".data" : ".tdata";
          EXPECT_STREQ (s->section->name, expected);
        }
    }
}

std::string
file_bytes (const std::string &path)
{
  return read_file (path);
}

// The bytes of an ELF file with its section header table cut off: e_shoff,
// e_shnum and e_shstrndx become 0.
std::string
without_section_headers (std::string bytes, bool elf64, bool big)
{
  auto put = [&] (size_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; i++)
      bytes[at + (big ? width - 1 - i : i)] = (char) (value >> (8 * i));
  };
  if (elf64)
    {
      // The offsets differ between the classes because e_entry, e_phoff and e_shoff take 8 bytes
      // here and 4 in a 32-bit header. The table's own bytes stay in the file; only the header
      // stops pointing at them.
      put (0x28, 0, 8);
      put (0x3c, 0, 2);
      put (0x3e, 0, 2);
    }
  else
    {
      put (0x20, 0, 4);
      put (0x30, 0, 2);
      put (0x32, 0, 2);
    }
  return bytes;
}

// Hands the first PT_DYNAMIC segment to the library and returns its answer, or false if there is
// none. The whole program header table goes along because dynamic entries hold addresses, which
// have to be mapped to file offsets through the segments.
bool
read_dynamic_segment (opened_elf &f)
{
  const elf_object_data *d = f.data ();
  for (unsigned i = 0; i < d->file_header.e_phnum; i++)
    if (d->program_headers[i].p_type == PT_DYNAMIC)
      return _oxel_elf_read_dynamic_segment (f.file, &d->program_headers[i], d->program_headers,
                                             d->file_header.e_phnum, oxel_file_size (f.file));
  return false;
}

// The parameter is a tag such as "be64". It forms part of the fixture names and also selects the
// target, so a new tag needs both a set of fixtures and a target known to elf_vector_for.
class elf_symbols_of : public ::testing::TestWithParam<std::string>
{
};
}

TEST_P (elf_symbols_of, object_symbols_match_the_listing)
{
  const std::string tag = GetParam ();
  opened_elf f (elf_fixture ("objects-" + tag + ".o"), elf_vector_for (tag));
  ASSERT_NE (f.file, nullptr) << oxel_error_text (oxel_last_error ());
  // Capturing starts after the file is open, so the check for no messages at the end covers the
  // reading of symbols alone.
  captured_messages messages;
  ASSERT_GE (f.read_symbols (false), 0);
  expect_symbols_match (f, parse_symbol_listing (read_file (elf_fixture ("objects-" + tag + ".o.syms.txt"))), true);
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST_P (elf_symbols_of, dynamic_symbols_match_the_listing)
{
  const std::string tag = GetParam ();
  for (const char *stem : {"libdep-", "libver-", "libgnuhash-", "main-"})
    {
      // The executable's fixture has no extension: "main-be64" beside "libver-be64.so".
      std::string name = stem + tag + (std::string (stem) == "main-" ? "" : ".so");
      SCOPED_TRACE (name);
      opened_elf f (elf_fixture (name), elf_vector_for (tag));
      ASSERT_NE (f.file, nullptr) << oxel_error_text (oxel_last_error ());
      captured_messages messages;
      ASSERT_GE (f.read_symbols (true), 0);
      for (long i = 0; i < f.count; i++)
        EXPECT_NE (f.symbols[i]->flags & SYMBOL_DYNAMIC, 0u);
      expect_symbols_match (f, parse_symbol_listing (read_file (elf_fixture (name + ".dynsyms.txt"))), true);
      EXPECT_TRUE (messages.lines ().empty ());
    }
}

TEST_P (elf_symbols_of, dynamic_symbols_without_section_headers)
{
  const std::string tag = GetParam ();
  scratch_dir dir;
  for (const char *stem : {"libdep-", "libver-", "libgnuhash-", "main-"})
    {
      std::string name = stem + tag + (std::string (stem) == "main-" ? "" : ".so");
      SCOPED_TRACE (name);
      // The two conditions turn the tag into class and byte order: be64 gives 64-bit and big, le64
      // gives 64-bit and little, be32 gives 32-bit and big.
      write_file (dir.file (name),
                  without_section_headers (file_bytes (elf_fixture (name)), tag != "be32", tag != "le64"));
      opened_elf f (dir.file (name), elf_vector_for (tag));
      ASSERT_NE (f.file, nullptr) << oxel_error_text (oxel_last_error ());
      // Proves that the cut worked. If sections were still found, the symbols could come from the
      // .dynsym header and the dynamic segment would go untested.
      EXPECT_EQ (f.data ()->section_count, 0u);
      // The recogniser reads the dynamic segment; reading it again answers
      // at once.
      ASSERT_TRUE (read_dynamic_segment (f));
      EXPECT_NE (f.data ()->dt_symbol_count, 0u);
      captured_messages messages;
      ASSERT_GE (f.read_symbols (true), 0);
      expect_symbols_match (f, parse_symbol_listing (read_file (elf_fixture (name + ".dynsyms.txt"))), false);
      EXPECT_TRUE (messages.lines ().empty ());
    }
}

// A C++ object with COMDAT groups of inline functions and a template.
TEST (elf_symbols, cxx_object_symbols_match_the_listing)
{
  opened_elf f (elf_fixture ("inline-be64.o"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  ASSERT_GE (f.read_symbols (false), 0);
  expect_symbols_match (f, parse_symbol_listing (read_file (elf_fixture ("inline-be64.o.syms.txt"))), true);
}

INSTANTIATE_TEST_SUITE_P (targets, elf_symbols_of, ::testing::Values ("be64", "le64", "be32"));

// ---------------------------------------------------------------------------
// Single symbols, and damaged tables.


TEST (elf_symbols, symbol_converters_map_reserved_and_extended_indices)
{
  // The file is only 64 zero bytes and its format is never probed. The open handle serves to
  // supply the target's symbol layout and byte order to the converters.
  scratch_dir dir;
  write_file (dir.file ("x"), std::string (64, '\0'));
  for (const char *target : {"elf64-big", "elf32-little"})
    {
      SCOPED_TRACE (target);
      oxel *file = oxel_open_for_reading (dir.file ("x").c_str (), target);
      ASSERT_NE (file, nullptr);
      const elf_class_layout *layout = get_elf_backend_data (file)->s;
      // A symbol record takes 24 bytes in 64-bit ELF and 16 in 32-bit ELF, so one buffer serves
      // both targets.
      oxel_byte external[24] = {}, index[4] = {};
      Elf_Internal_Sym in {0x1000, 16, 5, (STB_GLOBAL << 4) | STT_FUNC, STV_HIDDEN, 0, 0x1fffe}, out {};

      // An index that does not fit 16 bits goes to the extended entry.
      layout->swap_symbol_out (file, &in, external, index);
      EXPECT_EQ (oxel_get_h32 (file, index), 0x1fffeu);
      // The 16-bit field now holds only the marker for an extended index. Without the extra entry
      // the real index is unknown, and the conversion must fail rather than return the marker as a
      // section.
      EXPECT_FALSE (layout->get_symbol (file, external, nullptr, &out));
      ASSERT_TRUE (layout->get_symbol (file, external, index, &out));
      EXPECT_EQ (out.st_shndx, 0x1fffeu);
      EXPECT_EQ (out.st_value, 0x1000u);
      EXPECT_EQ (out.st_size, 16u);
      EXPECT_EQ (out.st_name, 5u);
      EXPECT_EQ (out.st_info, in.st_info);
      EXPECT_EQ (out.st_other, STV_HIDDEN);

      // Reserved indices are held as 0xffffffxx and written back as 0xffxx.
      for (uint32_t reserved : {SHN_ABS, SHN_COMMON, 0xffffff00u})
        {
          // These indices fit the 16-bit field once shortened, so no extended entry is passed
          // either way. SHN_ABS is held as 0xfffffff1, written as 0xfff1 and must be widened again
          // on reading.
          in.st_shndx = reserved;
          memset (index, 0x55, 4);
          layout->swap_symbol_out (file, &in, external, nullptr);
          ASSERT_TRUE (layout->get_symbol (file, external, nullptr, &out));
          EXPECT_EQ (out.st_shndx, reserved);
        }
      oxel_close_without_writing (file);
    }
}

TEST (elf_symbols, extended_index_without_its_table)
{
  // Symbol 5 says its index is in the SHT_SYMTAB_SHNDX table, which the
  // object does not have.
  patched_elf p ("objects-be64.o", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    // A 64-bit symbol record is 24 bytes, with st_shndx at offset 6 after the 4-byte name, st_info
    // and st_other. Symbol 5's field therefore starts 126 bytes into the table, and 0xffff is the
    // marker for an extended index.
    patch (bytes, o.data ()->symtab_header.sh_offset + 5 * 24 + 6, 0xffff, 2, true);
  });
  ASSERT_NE (p.f->file, nullptr);
  captured_messages messages;
  // One unusable symbol fails the whole read; the symbols before it are not returned.
  EXPECT_EQ (p.f->read_symbols (false), -1);
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  p.prefix () + "objects-be64.o symbol number 5 references nonexistent "
                                                "SHT_SYMTAB_SHNDX section"}));
  // A run that stops before symbol 5 is read.
  Elf_Internal_Sym run[5];
  // Five symbols from index 0 are symbols 0 to 4, so the damaged record is not reached. On success
  // the caller's own buffer is returned.
  EXPECT_EQ (oxel_elf_get_elf_syms (p.f->file, &p.f->data ()->symtab_header, 5, 0, run, nullptr, nullptr), run);
  EXPECT_EQ (run[1].st_info & 0xf, STT_FILE);
}

TEST (elf_symbols, second_symbol_table_is_ignored)
{
  // The header of .debug_loc becomes a second SHT_SYMTAB over the same bytes.
  unsigned second = 0;
  // The warning may come while the file is being opened, so capturing has to begin before
  // patched_elf opens it.
  captured_messages messages;
  patched_elf p ("objects-be64.o", "elf64-big", [&] (std::string &bytes, opened_elf &o) {
    const elf_object_data *d = o.data ();
    second = oxel_elf_section_data (oxel_lookup_section (o.file, ".debug_loc"))->this_idx;
    uint64_t from = d->file_header.e_shoff + d->symtab_index * 64;
    uint64_t to = d->file_header.e_shoff + second * 64;
    // Section headers are 64 bytes here. The first 4 bytes, sh_name, are kept, so the section is
    // still called .debug_loc while its type, offset, size and link become those of the symbol
    // table.
    bytes.replace (to + 4, 60, bytes.substr (from + 4, 60));
  });
  ASSERT_NE (p.f->file, nullptr);
  ASSERT_GE (p.f->read_symbols (false), 0);
  // Both headers describe the same bytes, so the symbols read cannot show which table was used;
  // only the recorded index can.
  EXPECT_NE (p.f->data ()->symtab_index, second);
  std::vector<listed_symbol> listed = parse_symbol_listing (read_file (elf_fixture ("objects-be64.o.syms.txt")));
  ASSERT_EQ (p.f->count, (long) listed.size () - 1);
  EXPECT_STREQ (p.f->symbols[listed.back ().number - 1]->name, listed.back ().name.c_str ());
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {p.prefix () + "objects-be64.o: warning: multiple symbol tables detected - "
                                                      "ignoring the table in section " + std::to_string (second)}));
}

TEST (elf_symbols, corrupt_string_table_is_reported_once)
{
  // The object's one string table holds the section names too, so the
  // damage is seen when the file is opened, and never again.
  captured_messages messages;
  patched_elf p ("objects-be64.o", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    const Elf_Internal_Shdr &strtab = *o.data ()->section_headers[o.data ()->symtab_header.sh_link];
    ASSERT_EQ (strtab.sh_type, SHT_STRTAB);
    // The last byte of a string table must be NUL to end its last string. Overwriting it damages
    // the table without changing its size or moving other names.
    bytes[strtab.sh_offset + strtab.sh_size - 1] = 'X';
  });
  ASSERT_NE (p.f->file, nullptr);
  // The table is read twice on purpose: a message repeated by the second reading would show up in
  // the exact list compared below.
  ASSERT_EQ (p.f->read_symbols (false), 22);
  ASSERT_EQ (p.f->read_symbols (false), 22);
  std::string strtab_index = std::to_string (p.f->data ()->symtab_header.sh_link);
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {p.prefix () + "objects-be64.o: string table [" + strtab_index + "] is corrupt"}));
  // Every other name reads as before.
  EXPECT_STREQ (p.f->symbols[12]->name, "entry_point");
}

TEST (elf_symbols, version_table_of_the_wrong_length)
{
  patched_elf p ("libver-be64.so", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    const elf_object_data *d = o.data ();
    // Offset 32 in a 64-bit section header is sh_size. Version entries are 2 bytes each, so taking
    // 2 off leaves 8 versions for 9 symbols.
    patch (bytes, d->file_header.e_shoff + d->versym_index * 64 + 32, d->versym_header.sh_size - 2, 8, true);
  });
  ASSERT_NE (p.f->file, nullptr);
  captured_messages messages;
  // The symbols are still delivered, 8 without the null symbol, whereas the message counts 9 with
  // it.
  ASSERT_EQ (p.f->read_symbols (true), 8);
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  p.prefix () + "libver-be64.so: version count (8) does not match symbol count (9)"}));
  // A table of the wrong length is dropped as a whole, so even symbols that still have an entry in
  // it get version 0.
  for (long i = 0; i < p.f->count; i++)
    EXPECT_EQ (reinterpret_cast<elf_symbol *> (p.f->symbols[i])->version, 0);
}

TEST (elf_symbols, dynamic_string_table_without_its_last_nul)
{
  scratch_dir dir;
  std::string bytes = read_file (elf_fixture ("libver-be64.so"));
  {
    // The undamaged file is opened just to find .dynstr, since the copy under test has no section
    // headers to look it up by.
    opened_elf o (elf_fixture ("libver-be64.so"), "elf64-big");
    ASSERT_NE (o.file, nullptr);
    asection *dynstr = oxel_lookup_section (o.file, ".dynstr");
    ASSERT_NE (dynstr, nullptr);
    bytes[dynstr->filepos + dynstr->size - 1] = 'X';
  }
  write_file (dir.file ("libver.so"), without_section_headers (bytes, true, true));
  // Opening the file already reads the dynamic segment and reports the damage. Capturing from here
  // on lets the list below show that the two further readings add nothing.
  captured_messages messages;
  opened_elf f (dir.file ("libver.so"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  ASSERT_TRUE (read_dynamic_segment (f));
  ASSERT_TRUE (read_dynamic_segment (f));
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {dir.file ("libver.so") + ": DT_STRTAB table is corrupt"}));
  ASSERT_EQ (f.read_symbols (true), 8);
  EXPECT_STREQ (f.symbols[7]->name, "compute");
}

TEST (elf_symbols, damaged_dynamic_segments_are_refused)
{
  // Each case damages the hash table that gives the symbol count of a file
  // without section headers.
  struct
  {
    const char *file;
    const char *section;
    // In .hash the word at 4 is the chain count, which equals the number of symbols. In .gnu.hash
    // the word at 0 is the bucket count and the word at 4 the index of the first hashed symbol.
    // For example, 0x10000000 chains of 4 bytes would need 1 GiB, far more than the file holds.
    unsigned at;                // byte offset of the 32-bit word in the section
    uint32_t value;
    oxel_error_type error;
  } cases[] = {
    {"libver-be64.so", ".hash", 4, 0x10000000, OXEL_ERROR_FILE_TOO_LARGE},
    {"libgnuhash-be64.so", ".gnu.hash", 4, 0x40, OXEL_ERROR_BAD_OPERATION},  // symbol offset above the buckets
    {"libgnuhash-be64.so", ".gnu.hash", 0, 0x7fffffff, OXEL_ERROR_FILE_TOO_LARGE},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::string (c.file) + " " + c.section + " " + std::to_string (c.at));
      std::string bytes = read_file (elf_fixture (c.file));
      {
        opened_elf o (elf_fixture (c.file), "elf64-big");
        ASSERT_NE (o.file, nullptr);
        asection *hash = oxel_lookup_section (o.file, c.section);
        ASSERT_NE (hash, nullptr);
        patch (bytes, hash->filepos + c.at, c.value, 4, true);
      }
      std::string good = without_section_headers (read_file (elf_fixture (c.file)), true, true);
      std::string bad = without_section_headers (bytes, true, true);

      // A file opened whole, whose bytes are then damaged under it and whose
      // dynamic data are read again (the recogniser, which reads them first,
      // refuses the damaged file outright).
      static std::string bytes_now;
      // The callbacks are lambdas without captures, as conversion to plain function pointers
      // requires. They can still use this string because it is static, and assigning to it later
      // changes what the open file reads.
      bytes_now = good;
      oxel *file = oxel_open_with_callbacks (
        "lib.so", "elf64-big", [] (oxel *, void *) -> void * { return &bytes_now; }, nullptr,
        [] (oxel *, void *, void *buffer, file_ptr count, file_ptr offset) -> file_ptr {
          // The sign is tested before the cast, since a negative offset would turn into a huge
          // unsigned one. Returning 0 means end of file.
          if (offset < 0 || (size_t) offset >= bytes_now.size ())
            return 0;
          // A read across the end is cut short: with 100 bytes, a request for 64 at offset 90
          // gives 10.
          size_t n = std::min ((size_t) count, bytes_now.size () - (size_t) offset);
          memcpy (buffer, bytes_now.data () + offset, n);
          return (file_ptr) n;
        },
        [] (oxel *, void *) { return 0; },
        [] (oxel *, void *, struct stat *st) {
          memset (st, 0, sizeof *st);
          st->st_size = (off_t) bytes_now.size ();
          return 0;
        });
      ASSERT_NE (file, nullptr);
      ASSERT_TRUE (oxel_probe_format (file, OXEL_KIND_OBJECT));
      opened_elf f (file);
      elf_object_data *d = f.data ();
      ASSERT_NE (d->dt_symbol_count, 0u);
      // Dynamic data already read would be answered at once without touching the file. Clearing
      // the pointers and counts makes the next call read the damaged bytes.
      d->dt_strtab = nullptr;
      d->dt_strtab_size = 0;
      d->dt_symbols = nullptr;
      d->dt_symbol_count = 0;
      bytes_now = bad;
      // Clears any earlier error, so the code checked below must come from this reading.
      oxel_set_error (OXEL_ERROR_NONE);
      EXPECT_FALSE (read_dynamic_segment (f));
      EXPECT_EQ (oxel_last_error (), c.error);
      // A refused segment must leave the count at zero, so that nothing later takes the symbols
      // for available.
      EXPECT_EQ (d->dt_symbol_count, 0u);
    }
}

TEST (elf_symbols, table_reaching_past_the_end_of_the_file)
{
  captured_messages messages;
  patched_elf p ("libver-be32.so", "elf32-big", [] (std::string &bytes, opened_elf &o) {
    const elf_object_data *d = o.data ();
    // A 32-bit section header is 40 bytes with sh_size at offset 20. The new size, 0x100000,
    // claims 65536 symbols of 16 bytes. The file still opens, and the damage shows only when the
    // symbols are read.
    patch (bytes, d->file_header.e_shoff + d->dynsym_index * 40 + 20, 0x100000, 4, true);
  });
  ASSERT_NE (p.f->file, nullptr);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (p.f->read_symbols (true), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
}
