// ELF relocations read from real objects and shared libraries and compared
// with the llvm-readelf listings; the single-entry converters; and the
// reading of damaged tables.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"

namespace
{
// The name of a relocation's symbol as the listing shows it (without a
// version), or "" for the absolute section's symbol.
std::string
symbol_name_of (const arelent &r)
{
  // symbol_slot points at a pointer to the symbol, so two dereferences lead from the relocation to
  // its name.
  const asymbol *s = *r.symbol_slot;
  // Compared by address: a relocation without a usable symbol points at this one shared object,
  // whatever its name is.
  if (s == oxel_abs_section.symbol)
    return "";
  std::string name = s->name;
  return name;
}

// Cuts a listed name at its first '@', so "f@V1" and "f@@V1" both give "f". Without an '@', find
// returns npos and substr keeps the whole name.
std::string
listed_name (const std::string &name)
{
  return name.substr (0, name.find ('@'));
}

// The raw entries of a relocation section, through the class converters.
std::vector<Elf_Internal_Rela>
raw_entries (opened_elf &f, const Elf_Internal_Shdr &h)
{
  // Takes the bytes from the file on disk instead of the arrays read_reloc_table fills, which
  // gives the tests a second view of the same entries. substr throws if sh_offset lies past the
  // end of the file.
  std::string bytes = read_file (f.file->filename).substr (h.sh_offset, h.sh_size);
  // sh_entsize must not be 0 here. A table of 0xd8 bytes with 24-byte entries gives 9 elements.
  std::vector<Elf_Internal_Rela> out (h.sh_size / h.sh_entsize);
  for (size_t i = 0; i < out.size (); i++)
    if (h.sh_entsize == f.layout ()->rela_bytes)
      f.layout ()->get_rela (f.file, bytes.data () + i * h.sh_entsize, &out[i]);
    else
      f.layout ()->get_rel (f.file, bytes.data () + i * h.sh_entsize, &out[i]);
  return out;
}

// The parameter is a target tag such as "be64"; it selects both the fixture files and the format
// vector they are opened with.
class elf_relocs_of : public ::testing::TestWithParam<std::string>
{
};
}

TEST_P (elf_relocs_of, object_relocations_match_the_listing)
{
  const std::string tag = GetParam ();
  opened_elf f (elf_fixture ("objects-" + tag + ".o"), elf_vector_for (tag));
  ASSERT_NE (f.file, nullptr);
  // The symbols have to be read first: read_reloc_table is handed this array, and the relocations'
  // symbols are checked by name below.
  ASSERT_GT (f.read_symbols (false), 0);
  captured_messages messages;

  // Grouping by table keeps the listing's order within each table, so listed[i] can be compared
  // with entry i of the section.
  std::map<std::string, std::vector<listed_reloc>> tables;
  for (const listed_reloc &r : parse_reloc_listing (read_file (elf_fixture ("objects-" + tag + ".o.relocs.txt"))))
    tables[r.table].push_back (r);
  // An empty listing would skip the loop and let the test pass without comparing anything.
  ASSERT_FALSE (tables.empty ());
  for (const auto &[table, listed] : tables)
    {
      SCOPED_TRACE (table);
      ASSERT_EQ (table.rfind (".rela", 0), 0u);
      // In an object the relocations belong to the section they apply to. Dropping the five
      // characters of ".rela" turns ".rela.text" into ".text", the section to look up.
      asection *target = oxel_lookup_section (f.file, table.substr (5).c_str ());
      ASSERT_NE (target, nullptr);
      ASSERT_TRUE (f.layout ()->read_reloc_table (f.file, target, f.symbols.data (), false));
      // This has to stop the test on a mismatch, because the loop below indexes the relocation
      // array up to the listing's length.
      ASSERT_EQ (target->relocation_count, listed.size ());
      std::vector<Elf_Internal_Rela> raw = raw_entries (f, *oxel_elf_section_data (target)->rela.header);
      for (size_t i = 0; i < listed.size (); i++)
        {
          SCOPED_TRACE (i);
          const arelent &r = target->relocation[i];
          EXPECT_EQ (r.address, listed[i].offset);
          EXPECT_EQ (symbol_name_of (r), listed[i].symbol);
          EXPECT_EQ ((int64_t) r.addend, listed[i].addend);
          // The howto has the same name for each type here, so it cannot reveal a wrong type; the
          // r_info comparison does that.
          EXPECT_STREQ (r.howto->howto_name, "UNKNOWN");
          // Types by number: the converter's r_info is the listed one.
          EXPECT_EQ (raw[i].r_info, listed[i].info);
          EXPECT_EQ (raw[i].r_offset, listed[i].offset);
        }
      // A second read keeps the array it has.
      arelent *first = target->relocation;
      // Replacing the array would leave earlier pointers to its entries dangling, so the address
      // is compared and not just the contents.
      EXPECT_TRUE (f.layout ()->read_reloc_table (f.file, target, f.symbols.data (), false));
      EXPECT_EQ (target->relocation, first);
    }
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST_P (elf_relocs_of, dynamic_relocations_match_the_listing)
{
  const std::string tag = GetParam ();
  for (const char *stem : {"libver-", "main-"})
    {
      // Gives "libver-be64.so" for the library and "main-be64", without a suffix, for the
      // executable.
      std::string name = stem + tag + (std::string (stem) == "main-" ? "" : ".so");
      SCOPED_TRACE (name);
      opened_elf f (elf_fixture (name), elf_vector_for (tag));
      ASSERT_NE (f.file, nullptr);
      // The true here and in the read_reloc_table call below belong together: dynamic relocations
      // index the dynamic symbol table, not the ordinary one.
      ASSERT_GT (f.read_symbols (true), 0);
      std::map<std::string, std::vector<listed_reloc>> tables;
      for (const listed_reloc &r : parse_reloc_listing (read_file (elf_fixture (name + ".relocs.txt"))))
        tables[r.table].push_back (r);
      ASSERT_FALSE (tables.empty ());
      for (const auto &[table, listed] : tables)
        {
          SCOPED_TRACE (table);
          // Unlike in the object test, the relocation section itself is looked up under its full
          // name and holds the entries, since a dynamic table is not tied to one target section.
          asection *section = oxel_lookup_section (f.file, table.c_str ());
          ASSERT_NE (section, nullptr);
          ASSERT_TRUE (f.layout ()->read_reloc_table (f.file, section, f.symbols.data (), true));
          ASSERT_NE (section->relocation, nullptr);
          for (size_t i = 0; i < listed.size (); i++)
            {
              SCOPED_TRACE (i);
              const arelent &r = section->relocation[i];
              // Dynamic relocations keep their absolute addresses.
              EXPECT_EQ (r.address, listed[i].offset);
              // Dynamic symbols can be listed with a version, which the name read from the file
              // lacks, so the listed side is trimmed first.
              EXPECT_EQ (symbol_name_of (r), listed_name (listed[i].symbol));
              EXPECT_EQ ((int64_t) r.addend, listed[i].addend);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (targets, elf_relocs_of, ::testing::Values ("be64", "le64", "be32"));

TEST (elf_relocs, entry_converters_pack_symbol_and_type_by_class)
{
  scratch_dir dir;
  write_file (dir.file ("x"), std::string (64, '\0'));
  struct
  {
    const char *target;
    bool elf64;
    // Symbol 1 and type 1 in each class's packing: (1 << 8) | 1 = 0x101 for ELF32 and (1 << 32) |
    // 1 = 0x100000001 for ELF64.
    uint64_t info;
  } cases[] = {{"elf32-big", false, 0x101}, {"elf32-little", false, 0x101},
               {"elf64-big", true, 0x100000001}, {"elf64-little", true, 0x100000001}};
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.target);
      oxel *file = oxel_open_for_reading (dir.file ("x").c_str (), c.target);
      ASSERT_NE (file, nullptr);
      const elf_class_layout *layout = c.elf64 ? &oxel_elf64_class_layout : &oxel_elf32_class_layout;
      Elf_Internal_Rela in {0x1234, c.info, -8};
      // Sized for ELF64 entries, 24 and 16 bytes; the ELF32 ones take 12 and 8 and use just the
      // front of the buffers.
      oxel_byte rela[24] = {}, rel[16] = {};
      layout->put_rela (file, &in, rela);
      layout->put_rel (file, &in, rel);
      Elf_Internal_Rela out {};
      layout->get_rela (file, rela, &out);
      EXPECT_EQ (out.r_offset, 0x1234u);
      EXPECT_EQ (out.r_info, c.info);
      EXPECT_EQ (out.r_addend, -8);
      // out still holds the addend -8 from get_rela. REL entries have no addend field, so the 0
      // expected below shows that get_rel clears it rather than leaving the old value.
      layout->get_rel (file, rel, &out);
      EXPECT_EQ (out.r_info, c.info);
      EXPECT_EQ (out.r_addend, 0);
      // Symbol index 1 and type 1 in either packing.
      uint64_t symbol = c.elf64 ? out.r_info >> 32 : out.r_info >> 8;
      uint64_t type = c.elf64 ? out.r_info & 0xffffffff : out.r_info & 0xff;
      EXPECT_EQ (symbol, 1u);
      EXPECT_EQ (type, 1u);

      Elf_Internal_DynamicEntry dyn_in {DT_VERNEED, 0xfedc}, dyn_out {};
      oxel_byte dyn[16] = {};
      layout->put_dyn (file, &dyn_in, dyn);
      layout->get_dyn (file, dyn, &dyn_out);
      EXPECT_EQ (dyn_out.d_tag, DT_VERNEED);
      EXPECT_EQ (dyn_out.d_val, 0xfedcu);
      oxel_close_without_writing (file);
    }

  // The ELF32 layout: 12-byte RELA entries, the addend sign-extended.
  oxel *file = oxel_open_for_reading (dir.file ("x").c_str (), "elf32-big");
  ASSERT_NE (file, nullptr);
  // Three big-endian words: offset 0x100, info 0x50a (symbol 5, type 10) and 0xfffffffc, which
  // must widen to -4 and not to 4294967292.
  const oxel_byte bytes[12] = {0, 0, 1, 0, 0, 0, 0x05, 0x0a, 0xff, 0xff, 0xff, 0xfc};
  Elf_Internal_Rela out {};
  oxel_elf_get_rela<elf32be> (file, bytes, &out);
  EXPECT_EQ (out.r_offset, 0x100u);
  EXPECT_EQ (out.r_info, 0x50au);
  EXPECT_EQ (out.r_addend, -4);
  oxel_close_without_writing (file);
}

TEST (elf_relocs, out_of_range_symbol_index_is_reported_and_read_on)
{
  // Entry 1 of .rela.text.entry_point names symbol 22 (the last one, still
  // valid), entry 2 symbol 23 (one past the end).
  scratch_dir dir;
  std::string bytes = read_file (elf_fixture ("objects-be64.o"));
  uint64_t table = 0;
  {
    opened_elf o (elf_fixture ("objects-be64.o"), "elf64-big");
    ASSERT_NE (o.file, nullptr);
    asection *text = oxel_lookup_section (o.file, ".text.entry_point");
    ASSERT_NE (text, nullptr);
    // This first open serves to find the table's file offset; the scope closes the file before the
    // edited copy is made.
    table = oxel_elf_section_data (text)->rela.header->sh_offset;
  }
  // Overwrites the symbol half of r_info, the four bytes at offset 8 of a 24-byte big-endian
  // entry, and leaves the type in the next four alone. For entry 2 that is table + 56 to table +
  // 59, and symbol 23 becomes 00 00 00 17.
  auto put_symbol = [&] (unsigned entry, uint32_t symbol) {
    for (int i = 0; i < 4; i++)
      bytes[table + entry * 24 + 8 + i] = (char) (symbol >> (24 - 8 * i));
  };
  put_symbol (1, 22);
  put_symbol (2, 23);
  write_file (dir.file ("objects-be64.o"), bytes);

  opened_elf f (dir.file ("objects-be64.o"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  // The null symbol at index 0 is not counted, so 22 symbols mean that indexes 1 to 22 are valid
  // and index 22 is the last element, f.symbols[21].
  ASSERT_EQ (f.read_symbols (false), 22);
  asection *text = oxel_lookup_section (f.file, ".text.entry_point");
  captured_messages messages;
  // Cleared first because the read below succeeds and still sets an error; a stale value could
  // otherwise pass for it.
  oxel_set_error (OXEL_ERROR_NONE);
  ASSERT_TRUE (f.layout ()->read_reloc_table (f.file, text, f.symbols.data (), false));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {dir.file ("objects-be64.o")
                                        + "(.text.entry_point): relocation 2 has invalid symbol index 23"}));
  EXPECT_STREQ ((*text->relocation[1].symbol_slot)->name, "outside_value");
  // The bad entry falls back to the absolute section's symbol, so symbol_slot can still be
  // dereferenced.
  EXPECT_EQ (*text->relocation[2].symbol_slot, oxel_abs_section.symbol);
  // The bad entry is neither dropped nor the end of the read: the count still covers the whole
  // table.
  EXPECT_EQ (text->relocation_count, 18u);
}

TEST (elf_relocs, counts_that_disagree_with_the_tables_are_not_read)
{
  opened_elf f (elf_fixture ("objects-be32.o"), "elf32-big");
  ASSERT_NE (f.file, nullptr);
  ASSERT_GT (f.read_symbols (false), 0);
  asection *got2 = oxel_lookup_section (f.file, ".got2");
  ASSERT_NE (got2, nullptr);
  // The count now says 6 while the table holds 5 entries. The read must refuse without setting an
  // error or leaving an array behind, and must work again once the count is restored.
  got2->relocation_count++;
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (f.layout ()->read_reloc_table (f.file, got2, f.symbols.data (), false));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  EXPECT_EQ (got2->relocation, nullptr);
  got2->relocation_count--;
  EXPECT_TRUE (f.layout ()->read_reloc_table (f.file, got2, f.symbols.data (), false));
  EXPECT_EQ (got2->relocation_count, 5u);
}

// ---------------------------------------------------------------------------
// Writing: an object with relocations written and read back.

namespace
{
// A description that only gives the writer its type number and width.
constexpr reloc_howto_type addr64 = {38, 8, 64, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, ~0ull, ~0ull, nullptr, "ADDR64"};
// The mask 0x3fffffc covers bits 2 to 25, which are the 24 bits of the field. The type number 10
// is what the read-back test expects in the low byte of r_info.
constexpr reloc_howto_type rel24 = {10, 4, 24, 0, 0, OVERFLOW_NONE, 0, 1, 0, 0, 0, 0, 0x3fffffc, nullptr, "REL24"};

struct written_object
{
  std::string path;
  // Stays false if a step before the close fails as well; in that case messages is empty, which
  // tells such a failure from one reported while closing.
  bool closed = false;
  std::vector<std::string> messages;
};

// Writes a relocatable object with .text (16 bytes) and three relocations of
// it: against an undefined symbol, a defined one and no symbol.
written_object
write_object (const scratch_dir &dir, const char *target, const reloc_howto_type *howto, int64_t addend)
{
  written_object w;
  w.path = dir.file (std::string (target) + ".o");
  oxel *out = oxel_open_for_writing (w.path.c_str (), target);
  if (out == nullptr || !oxel_assign_format (out, OXEL_KIND_OBJECT) || !oxel_assign_file_flags (out, HAS_RELOC | HAS_SYMS))
    return w;
  asection *text = oxel_add_section_with_flags (out, ".text", ALLOC | LOAD | CODE | READONLY | CONTENTS);
  if (text == nullptr || !oxel_assign_section_size (text, 16))
    return w;
  text->align_log2 = 2;

  // The entries below point at slots of this array, not at the symbols themselves. Being static,
  // the arrays are refilled by each call, so one object has to be finished before the next is
  // started.
  static asymbol *symbols[3];
  symbols[0] = out->vector->new_symbol (out);
  symbols[0]->name = "callee";
  symbols[0]->section = &oxel_und_section;
  symbols[1] = out->vector->new_symbol (out);
  symbols[1]->name = "start";
  symbols[1]->section = text;
  symbols[1]->value = 4;
  symbols[1]->flags = SYMBOL_GLOBAL | SYMBOL_FUNCTION;
  // A terminating null after the two symbols; the count passed below leaves it out.
  symbols[2] = nullptr;
  if (!oxel_assign_symbol_table (out, symbols, 2))
    return w;

  static arelent entries[3];
  static arelent *pointers[3];
  entries[0] = {&symbols[0], 4, 0, howto};
  // The caller's addend goes into this entry alone. A negative one is stored as its unsigned two's
  // complement value, so -8 becomes 0xfffffffffffffff8.
  entries[1] = {&symbols[1], 8, (oxel_vma) addend, howto};
  entries[2] = {&oxel_abs_section.symbol, 12, 0x10, howto};
  for (int i = 0; i < 3; i++)
    pointers[i] = &entries[i];
  oxel_replace_relocs (out, text, pointers, 3);
  const std::string bytes (16, '\x60');
  if (!oxel_write_section_contents (out, text, bytes.data (), 0, 16))
    return w;
  // Capturing starts just before the close, so the messages returned are those of the close
  // itself.
  captured_messages messages;
  w.closed = oxel_close_file (out);
  w.messages = messages.lines ();
  return w;
}
}

TEST (elf_relocs, written_relocations_read_back)
{
  for (const char *target : {"elf64-big", "elf64-little", "elf32-big"})
    {
      SCOPED_TRACE (target);
      scratch_dir dir;
      // The fourth character tells the classes apart: '6' in "elf64-big", '3' in "elf32-big".
      bool elf64 = target[3] == '6';
      written_object w = write_object (dir, target, elf64 ? &addr64 : &rel24, -8);
      ASSERT_TRUE (w.closed);
      EXPECT_TRUE (w.messages.empty ());

      opened_elf f (w.path, target);
      ASSERT_NE (f.file, nullptr);
      // At least two, not exactly two, so that symbols added by the writer would not fail the
      // test.
      ASSERT_GE (f.read_symbols (false), 2);
      asection *text = oxel_lookup_section (f.file, ".text");
      ASSERT_NE (text, nullptr);
      ASSERT_EQ (text->relocation_count, 3u);
      ASSERT_TRUE (f.layout ()->read_reloc_table (f.file, text, f.symbols.data (), false));
      std::vector<Elf_Internal_Rela> raw = raw_entries (f, *oxel_elf_section_data (text)->rela.header);
      unsigned type = elf64 ? 38 : 10;
      // Packs the expected r_info for the class: symbol 2 gives 0x200000026 with type 38 in ELF64,
      // and 0x20a with type 10 in ELF32.
      auto info = [&] (uint64_t symbol) { return elf64 ? (symbol << 32) | type : (symbol << 8) | type; };
      // The indexes are found by name, so the test does not depend on the order of the written
      // table. Element i has index i + 1 because of the null symbol, which leaves 0 free to mean
      // not found.
      unsigned callee = 0, start = 0;
      for (long i = 0; i < f.count; i++)
        {
          if (strcmp (f.symbols[i]->name, "callee") == 0)
            callee = (unsigned) i + 1;
          if (strcmp (f.symbols[i]->name, "start") == 0)
            start = (unsigned) i + 1;
        }
      ASSERT_NE (callee, 0u);
      ASSERT_NE (start, 0u);
      EXPECT_EQ (raw[0].r_info, info (callee));
      EXPECT_EQ (raw[1].r_info, info (start));
      EXPECT_EQ (raw[1].r_addend, -8);
      // The absolute section's symbol is written as symbol index 0 and comes back as the same
      // shared symbol when read.
      EXPECT_EQ (raw[2].r_info, info (0));
      EXPECT_EQ (raw[2].r_addend, 0x10);
      EXPECT_EQ (text->relocation[0].address, 4u);
      EXPECT_STREQ ((*text->relocation[1].symbol_slot)->name, "start");
      EXPECT_EQ (*text->relocation[2].symbol_slot, oxel_abs_section.symbol);
    }
}

TEST (elf_relocs, elf32_addend_too_large_for_a_64_bit_field)
{
  scratch_dir dir;
  // 0x100000000 needs 33 bits, one more than an ELF32 addend field has, even though the howto
  // describes a 64-bit field. The message names .text+8, the address of the entry that gets this
  // addend, and prints the value in hexadecimal.
  written_object w = write_object (dir, "elf32-big", &addr64, 0x100000000);
  EXPECT_FALSE (w.closed);
  EXPECT_EQ (w.messages,
             (std::vector<std::string> {w.path + ": .text+8: relocation addend 100000000 too large"}));
}
