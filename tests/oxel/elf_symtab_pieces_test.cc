// Big symbol tables are converted in pieces on several threads, with the
// symbols that need messages, string-table loading or new sections made
// afterwards by the caller. Whatever the split, the symbols, the messages
// and the result must be those of one pass from the front: each table here
// is read once split (the piece size lowered so that small tables split
// too) and once whole, from two openings of the same bytes, and the two
// readings are compared field by field. A table read in one pass is also
// checked against its records one by one, converted, named and placed by
// the library's single-symbol lookups.
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
constexpr size_t whole = SIZE_MAX;

// Sets the piece size for the life of the object.
struct piece_size
{
  size_t saved = _oxel_elf_symbols_per_piece;
  explicit piece_size (size_t size) { _oxel_elf_symbols_per_piece = size; }
  ~piece_size () { _oxel_elf_symbols_per_piece = saved; }
};

// How a symbol's name is given.
enum class name_kind
{
  own,       // a string of its own
  none,      // offset 0
  last_nul,  // the table's final NUL
  last,      // the last string of the table
  past_end,  // the table's size: reported
  far,       // far beyond the table: reported
};

struct symbol_kind
{
  const char *what;
  unsigned info;
  unsigned other;
  unsigned shndx;   // 16-bit field as written
  name_kind name;
};

constexpr unsigned global = STB_GLOBAL << 4, local = STB_LOCAL << 4, weak = STB_WEAK << 4,
                   unique = STB_GNU_UNIQUE << 4;

// Sections of the built file: 1 .text, 2 .data, 3 .bss.
constexpr symbol_kind kinds[] = {
  {"function", global | STT_FUNC, 0, 1, name_kind::own},
  {"section symbol", local | STT_SECTION, 0, 2, name_kind::none},
  {"section symbol of no section", local | STT_SECTION, 0, 0x4000, name_kind::none},
  {"common", global | STT_OBJECT, 0, SHN_COMMON & 0xffff, name_kind::own},
  {"STT_COMMON", global | STT_COMMON, 0, SHN_COMMON & 0xffff, name_kind::own},
  {"absolute", local | STT_NOTYPE, 0, SHN_ABS & 0xffff, name_kind::own},
  {"undefined", global | STT_NOTYPE, 0, 0, name_kind::own},
  {"weak undefined", weak | STT_FUNC, 0, 0, name_kind::own},
  {"index out of range", global | STT_OBJECT, 0, 0x3000, name_kind::own},
  {"reserved index", global | STT_OBJECT, 0, 0xff20, name_kind::own},
  {"name on the final NUL", local | STT_OBJECT, 0, 2, name_kind::last_nul},
  {"last name", global | STT_FUNC, 0, 1, name_kind::last},
  {"name at the table's size", local | STT_OBJECT, 0, 3, name_kind::past_end},
  {"name far past the table", global | STT_FUNC, 0, 1, name_kind::far},
  {"file", local | STT_FILE, 0, SHN_ABS & 0xffff, name_kind::own},
  {"thread-local", global | STT_TLS, 0, 2, name_kind::own},
  {"indirect function", global | STT_GNU_IFUNC, 0, 1, name_kind::own},
  {"unique", unique | STT_OBJECT, 0, 2, name_kind::own},
  {"hidden", global | STT_FUNC, STV_HIDDEN, 1, name_kind::own},
  {"extended index", global | STT_OBJECT, 0, SHN_XINDEX_EXTERNAL, name_kind::own},
};
constexpr unsigned plain = 0, section_symbol = 1, past_end = 12, extended = 19;
constexpr unsigned kind_count = sizeof kinds / sizeof kinds[0];

struct table_shape
{
  bool elf64;
  bool big;
  size_t symbols;          // with the null symbol
  bool index_table;        // a SHT_SYMTAB_SHNDX section
  bool shared_names;       // symbol and section names in one table
  bool corrupt_strings;    // the string table's last byte is not NUL
  std::vector<std::pair<size_t, unsigned>> placed; // kinds at given symbols
};

// Which of the symbols 1 .. COUNT - 1 lie within two of the start of a
// piece, for every piece count up to 8 (xparallel_pieces cuts [0, N) at
// N / P * p + N % P * p / P).
std::vector<bool>
near_piece_boundaries (size_t count)
{
  std::vector<bool> near (count + 2, false);
  size_t n = count - 1;
  for (size_t pieces = 2; pieces <= 8; pieces++)
    for (size_t p = 1; p < pieces; p++)
      {
        size_t at = 1 + n / pieces * p + n % pieces * p / pieces;
        for (size_t i = at - 2; i <= at + 2; i++)
          near[i] = true;
      }
  return near;
}

// The kind of symbol I: the odd kinds around every piece boundary and at
// every fifth symbol, plain functions elsewhere; symbol 1 is a section
// symbol and symbol 2 has a bad name, so that the string table is loaded
// (and a message given) before any piece starts.
unsigned
kind_of (const table_shape &shape, const std::vector<bool> &near_boundary, size_t i)
{
  for (const auto &[at, kind] : shape.placed)
    if (at == i)
      return kind;
  if (i == 1)
    return section_symbol;
  if (i == 2)
    return past_end;
  unsigned odd_kinds = shape.index_table ? kind_count - 1 : kind_count - 2;
  if (near_boundary[i])
    return 1 + (unsigned) (i * 7 % odd_kinds);
  if (i % 5 == 0)
    return 1 + (unsigned) ((i / 5) % odd_kinds);
  return plain;
}

// The bytes of a relocatable PowerPC object of SHAPE.
std::string
build_object (const table_shape &shape)
{
  std::string out;
  auto put = [&] (std::string &to, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; i++)
      to += (char) (value >> (8 * (shape.big ? width - 1 - i : i)));
  };
  unsigned word = shape.elf64 ? 8 : 4;

  static constexpr char header_names[] = "\0.text\0.data\0.bss\0.symtab\0.strtab\0.shstrtab\0.symtab_shndx";
  std::string names ("\0", 1);
  std::string section_names (header_names, sizeof header_names);
  if (shape.shared_names)
    names = section_names;
  std::vector<uint32_t> own (shape.symbols, 0);
  for (size_t i = 1; i < shape.symbols; i++)
    {
      own[i] = (uint32_t) names.size ();
      names += "symbol_" + std::to_string (i) + '\0';
    }
  uint32_t last = own[shape.symbols - 1];
  if (shape.corrupt_strings)
    names.back () = 'X';
  if (shape.shared_names)
    section_names = names;

  std::vector<bool> near_boundary = near_piece_boundaries (shape.symbols);
  std::string symtab, shndx;
  for (size_t i = 0; i < shape.symbols; i++)
    {
      symbol_kind k {"null", 0, 0, 0, name_kind::none};
      if (i != 0)
        k = kinds[kind_of (shape, near_boundary, i)];
      uint32_t name = 0;
      switch (k.name)
        {
        case name_kind::own: name = own[i]; break;
        case name_kind::none: name = 0; break;
        case name_kind::last_nul: name = (uint32_t) names.size () - 1; break;
        case name_kind::last: name = last; break;
        case name_kind::past_end: name = (uint32_t) names.size (); break;
        case name_kind::far: name = 0xfffffff0u - (uint32_t) i; break;
        }
      uint64_t value = i == 0 ? 0 : 0x1000 + i * 16;
      uint64_t size = i % 7;
      if (shape.elf64)
        {
          put (symtab, name, 4);
          symtab += (char) k.info;
          symtab += (char) k.other;
          put (symtab, k.shndx, 2);
          put (symtab, value, 8);
          put (symtab, size, 8);
        }
      else
        {
          put (symtab, name, 4);
          put (symtab, value, 4);
          put (symtab, size, 4);
          symtab += (char) k.info;
          symtab += (char) k.other;
          put (symtab, k.shndx, 2);
        }
      // Extended indices alternate between .bss and a section that does
      // not exist.
      put (shndx, k.shndx == SHN_XINDEX_EXTERNAL ? (i % 2 == 0 ? 3 : 70000) : 0, 4);
    }

  // Header, then the contents, then the section headers.
  struct section
  {
    uint32_t name, type;
    uint64_t flags;
    std::string bytes;
    uint64_t size;
    uint32_t link, info;
    uint64_t align, entsize;
    uint64_t offset = 0;
  };
  std::string text (16, '\0'), data (16, '\x11');
  std::vector<section> sections = {
    {0, 0, 0, "", 0, 0, 0, 0, 0},
    {1, SHT_PROGBITS, 6, text, 16, 0, 0, 4, 0},
    {7, SHT_PROGBITS, 3, data, 16, 0, 0, 8, 0},
    {13, SHT_NOBITS, 3, "", 32, 0, 0, 8, 0},
    {18, SHT_SYMTAB, 0, symtab, symtab.size (), shape.shared_names ? 6u : 5u, 1, word, shape.elf64 ? 24u : 16u},
    {26, SHT_STRTAB, 0, names, names.size (), 0, 0, 1, 0},
    {34, SHT_STRTAB, 0, section_names, section_names.size (), 0, 0, 1, 0},
  };
  if (shape.shared_names)
    sections[5] = {26, SHT_PROGBITS, 0, "", 0, 0, 0, 1, 0};
  if (shape.index_table)
    sections.push_back ({44, SHT_SYMTAB_SHNDX, 0, shndx, shndx.size (), 4, 0, 4, 4});

  std::string body;
  size_t header_size = shape.elf64 ? 64 : 52;
  for (section &s : sections)
    {
      while ((header_size + body.size ()) % 8 != 0)
        body += '\0';
      s.offset = header_size + body.size ();
      body += s.bytes;
    }
  while ((header_size + body.size ()) % 8 != 0)
    body += '\0';
  uint64_t section_headers = header_size + body.size ();

  out = std::string ("\x7f" "ELF", 4);
  out += (char) (shape.elf64 ? 2 : 1);
  out += (char) (shape.big ? 2 : 1);
  out += (char) 1;
  out += std::string (9, '\0');
  put (out, 1, 2);                              // ET_REL
  put (out, shape.elf64 ? 21 : 20, 2);          // EM_PPC64, EM_PPC
  put (out, 1, 4);
  put (out, 0, word);
  put (out, 0, word);
  put (out, section_headers, word);
  put (out, 0, 4);
  put (out, header_size, 2);
  put (out, 0, 2);
  put (out, 0, 2);
  put (out, shape.elf64 ? 64 : 40, 2);
  put (out, sections.size (), 2);
  put (out, 6, 2);
  out += body;
  for (const section &s : sections)
    {
      put (out, s.name, 4);
      put (out, s.type, 4);
      put (out, s.flags, word);
      put (out, 0, word);
      put (out, s.offset, word);
      put (out, s.size, word);
      put (out, s.link, 4);
      put (out, s.info, 4);
      put (out, s.align, word);
      put (out, s.entsize, word);
    }
  return out;
}

// What one reading of a table gave: each symbol's fields, the section named
// and, for the file's own sections, numbered.
struct made_symbol
{
  std::string name;
  oxel_vma value;
  flagword flags;
  std::string section;
  int section_index;
  bool owned;
  void *user_data;
  Elf_Internal_Sym internal;
  uint16_t version;

  bool
  operator== (const made_symbol &o) const
  {
    const Elf_Internal_Sym &a = internal, &b = o.internal;
    return name == o.name && value == o.value && flags == o.flags && section == o.section
           && section_index == o.section_index && owned == o.owned && user_data == o.user_data
           && a.st_value == b.st_value && a.st_size == b.st_size && a.st_name == b.st_name && a.st_info == b.st_info
           && a.st_other == b.st_other && a.st_target_internal == b.st_target_internal && a.st_shndx == b.st_shndx
           && version == o.version;
  }
};

std::ostream &
operator<< (std::ostream &out, const made_symbol &s)
{
  const Elf_Internal_Sym &i = s.internal;
  return out << '"' << s.name << "\" value " << std::hex << s.value << " flags " << s.flags << " section " << s.section
             << "/" << std::dec << s.section_index << " owned " << s.owned << " user " << s.user_data << " | "
             << std::hex << i.st_value << " " << i.st_size << " " << i.st_name << " " << (unsigned) i.st_info << " "
             << (unsigned) i.st_other << " " << (unsigned) i.st_target_internal << " " << i.st_shndx << " | version "
             << s.version << std::dec;
}

struct reading
{
  long count = -1;
  std::vector<made_symbol> symbols;
  std::vector<std::string> messages;
};

// Opens PATH as TARGET and reads one of its tables with the given piece size.
reading
read_table (const std::string &path, const char *target, bool dynamic, size_t per_piece, bool plugin = false)
{
  reading r;
  captured_messages messages;
  opened_elf f (path, target);
  EXPECT_NE (f.file, nullptr) << path;
  if (f.file == nullptr)
    return r;
  if (plugin)
    f.file->flags |= OXEL_PLUGIN;
  {
    piece_size size (per_piece);
    r.count = f.read_symbols (dynamic);
  }
  for (long i = 0; i < r.count; i++)
    {
      asymbol *s = f.symbols[i];
      const auto *e = reinterpret_cast<const elf_symbol *> (s);
      r.symbols.push_back ({s->name, s->value, s->flags, s->section->name,
                            s->section->owner == f.file ? s->section->index : -1, s->owner == f.file, s->user_data,
                            e->internal, e->version});
    }
  if (r.count >= 0)
    {
      EXPECT_EQ (f.symbols[r.count], nullptr);
    }
  r.messages = messages.lines_without_folders ();
  return r;
}

void
expect_same (const reading &split, const reading &one_pass)
{
  EXPECT_EQ (split.count, one_pass.count);
  EXPECT_EQ (split.messages, one_pass.messages);
  ASSERT_EQ (split.symbols.size (), one_pass.symbols.size ());
  for (size_t i = 0; i < split.symbols.size (); i++)
    ASSERT_EQ (split.symbols[i], one_pass.symbols[i]) << "symbol " << i + 1;
}

struct table_case
{
  const char *name;
  const char *target;
  table_shape shape;
  size_t per_piece;
  bool plugin;
};
}

TEST (elf_symtab_pieces, split_tables_read_as_one_pass)
{
  const table_case cases[] = {
    {"64-bit big-endian with extended indices", "elf64-big", {true, true, 3001, true, false, false, {}}, 64, false},
    {"64-bit little-endian, names shared with sections", "elf64-little", {true, false, 3001, false, true, false, {}}, 64,
     false},
    {"32-bit big-endian, corrupt string table", "elf32-big", {false, true, 2999, true, false, true, {}}, 64, false},
    {"32-bit little-endian plugin file", "elf32-little", {false, false, 3000, false, false, false, {}}, 64, true},
    {"at the usual piece size", "elf64-big", {true, true, 70001, true, false, false, {}}, _oxel_elf_symbols_per_piece,
     false},
  };
  for (const table_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      scratch_dir dir;
      std::string path = dir.file ("table.o");
      write_file (path, build_object (c.shape));
      reading split = read_table (path, c.target, false, c.per_piece, c.plugin);
      reading one_pass = read_table (path, c.target, false, whole, c.plugin);
      ASSERT_EQ (one_pass.count, (long) c.shape.symbols - 1);
      // The bad names are reported, one message each, the first before
      // any piece starts.
      ASSERT_FALSE (one_pass.messages.empty ());
      EXPECT_NE (one_pass.messages[c.shape.corrupt_strings ? 1 : 0].find ("invalid string offset"), std::string::npos);
      expect_same (split, one_pass);
    }
}

TEST (elf_symtab_pieces, missing_extended_index_is_the_first_one_reported)
{
  // Two symbols need the SHT_SYMTAB_SHNDX table the file lacks, the first
  // in a later piece than the bad names before it: only it is reported, as
  // when the table is read in one pass, and no symbols are made. With the
  // names shared with the sections, the pieces look for such symbols
  // themselves.
  const std::pair<const char *, table_shape> cases[] = {
    {"elf64-big", {true, true, 2001, false, false, false, {{1500, extended}, {1900, extended}}}},
    {"elf32-little", {false, false, 2001, false, true, false, {{1500, extended}, {1900, extended}}}},
    {"elf64-little", {true, false, 2001, false, true, false, {{1500, extended}, {1900, extended}}}},
  };
  for (const auto &[target, shape] : cases)
    {
      SCOPED_TRACE (target);
      scratch_dir dir;
      std::string path = dir.file ("table.o");
      write_file (path, build_object (shape));
      reading split = read_table (path, target, false, 64);
      reading one_pass = read_table (path, target, false, whole);
      EXPECT_EQ (one_pass.count, -1);
      EXPECT_EQ (one_pass.messages, (std::vector<std::string> {"table.o symbol number 1500 references nonexistent "
                                                               "SHT_SYMTAB_SHNDX section"}));
      expect_same (split, one_pass);
    }
}

TEST (elf_symtab_pieces, real_tables_read_as_one_pass)
{
  // Executables (values made section-relative), shared libraries with
  // version tables, and objects, each table cut into pieces of one symbol.
  const char *const files[] = {"objects-be64.o", "objects-le64.o", "objects-be32.o", "inline-be64.o",
                               "main-be64",      "main-le64",      "main-be32",      "libver-be64.so",
                               "libver-le64.so", "libver-be32.so", "libdep-be64.so", "libgnuhash-le64.so"};
  for (const char *name : files)
    for (bool dynamic : {false, true})
      {
        std::string n = name;
        if (dynamic && n.ends_with (".o"))
          continue;
        SCOPED_TRACE (n + (dynamic ? " dynamic" : ""));
        std::string tag = n.find ("be64") != std::string::npos   ? "be64"
                          : n.find ("le64") != std::string::npos ? "le64"
                                                                 : "be32";
        reading split = read_table (elf_fixture (n), elf_vector_for (tag), dynamic, 1);
        reading one_pass = read_table (elf_fixture (n), elf_vector_for (tag), dynamic, whole);
        EXPECT_GT (one_pass.count, 0);
        expect_same (split, one_pass);
      }
}

namespace
{
// The flags a symbol of ST_INFO gets, a global one defined in a section.
flagword
expected_flags (unsigned st_info, unsigned shndx)
{
  flagword flags = 0;
  switch (st_info >> 4)
    {
    case STB_LOCAL: flags |= SYMBOL_LOCAL; break;
    case STB_GLOBAL: flags |= shndx == SHN_UNDEF || shndx == SHN_COMMON ? 0 : SYMBOL_GLOBAL; break;
    case STB_WEAK: flags |= SYMBOL_WEAK; break;
    case STB_GNU_UNIQUE: flags |= SYMBOL_UNIQUE; break;
    }
  switch (st_info & 0xf)
    {
    case STT_OBJECT: flags |= SYMBOL_OBJECT; break;
    case STT_FUNC: flags |= SYMBOL_FUNCTION; break;
    case STT_SECTION: flags |= SYMBOL_SECTION | SYMBOL_DEBUGGING | SYMBOL_SECTION_USED; break;
    case STT_FILE: flags |= SYMBOL_FILE | SYMBOL_DEBUGGING; break;
    case STT_COMMON: flags |= SYMBOL_ELF_COMMON | SYMBOL_OBJECT; break;
    case STT_TLS: flags |= SYMBOL_THREAD_LOCAL; break;
    case STT_GNU_IFUNC: flags |= SYMBOL_INDIRECT_FUNCTION; break;
    }
  return flags;
}

// Each symbol of PATH's table as its record alone says, with the messages
// that naming them one by one gives.
reading
symbols_from_records (const std::string &path, const char *target, bool plugin)
{
  reading r;
  captured_messages messages;
  opened_elf f (path, target);
  EXPECT_NE (f.file, nullptr) << path;
  if (f.file == nullptr)
    return r;
  if (plugin)
    f.file->flags |= OXEL_PLUGIN;
  Elf_Internal_Shdr *header = &f.data ()->symtab_header;
  long count = (long) (header->sh_size / f.layout ()->symbol_bytes) - 1;
  for (long i = 1; i <= count; i++)
    {
      Elf_Internal_Sym isym;
      EXPECT_NE (oxel_elf_get_elf_syms (f.file, header, 1, (size_t) i, &isym, nullptr, nullptr), nullptr);
      const char *name = oxel_elf_sym_display_name (f.file, header, &isym, nullptr);
      asection *section;
      if (isym.st_shndx == SHN_UNDEF)
        section = &oxel_und_section;
      else if (isym.st_shndx == SHN_COMMON)
        section = plugin ? oxel_lookup_section (f.file, "COMMON") : &oxel_com_section;
      else
        section = oxel_elf_index_to_section (f.file, isym.st_shndx);
      if (section == nullptr && plugin && isym.st_shndx == SHN_COMMON)
        section = oxel_add_section_with_flags (f.file, "COMMON", ALLOC | IS_COMMON | KEEP | EXCLUDE);
      if (section == nullptr)
        section = &oxel_abs_section;
      oxel_vma value = isym.st_shndx == SHN_COMMON ? isym.st_size : isym.st_value;
      r.symbols.push_back ({name, value, expected_flags (isym.st_info, isym.st_shndx), section->name,
                            section->owner == f.file ? section->index : -1, true, nullptr, isym, 0});
    }
  r.count = count;
  r.messages = messages.lines_without_folders ();
  return r;
}
}

TEST (elf_symtab_pieces, one_pass_gives_each_symbol_what_its_record_says)
{
  // Small tables, read by the caller alone: every kind of symbol appears
  // several times, the bad names among them.
  const table_case cases[] = {
    {"64-bit big-endian with extended indices", "elf64-big", {true, true, 121, true, false, false, {}}, whole, false},
    {"64-bit little-endian, names shared with sections", "elf64-little", {true, false, 120, false, true, false, {}},
     whole, false},
    {"32-bit big-endian, corrupt string table", "elf32-big", {false, true, 119, true, false, true, {}}, whole, false},
    {"32-bit little-endian plugin file", "elf32-little", {false, false, 122, false, false, false, {}}, whole, true},
  };
  for (const table_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      scratch_dir dir;
      std::string path = dir.file ("table.o");
      write_file (path, build_object (c.shape));
      reading one_pass = read_table (path, c.target, false, c.per_piece, c.plugin);
      reading records = symbols_from_records (path, c.target, c.plugin);
      ASSERT_EQ (one_pass.count, (long) c.shape.symbols - 1);
      EXPECT_NE (one_pass.messages[c.shape.corrupt_strings ? 1 : 0].find ("invalid string offset"), std::string::npos);
      expect_same (one_pass, records);
    }
}
