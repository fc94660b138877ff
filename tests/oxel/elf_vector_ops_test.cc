// The symbol and relocation operations every ELF vector answers through its
// slots: array sizes, reading into the caller's pointer arrays, the checks
// against tables that claim more than the file holds, local labels, machine
// setting and relocations adopted from another format.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"

namespace
{
// Relocation counts per table of a listing, keyed by the section the table
// applies to (".rela.text" -> ".text").
std::map<std::string, size_t>
listed_counts (const std::string &listing)
{
  // A missing key starts at zero when indexed, so the counting needs no set-up. A table with no
  // listed relocation gets no entry, and the test below has to leave empty sections out of its own
  // map for the two to compare equal.
  std::map<std::string, size_t> counts;
  for (const listed_reloc &r : parse_reloc_listing (listing))
    counts[r.table]++;
  return counts;
}
}

// Takes one object per vector through the order a caller must follow: ask for the size, allocate,
// read the symbols, then size and read the relocations of each section, passing the symbols just
// read.
TEST (elf_vector_ops, symbols_and_relocations_through_the_slots)
{
  for (const char *tag : {"be64", "le64", "be32"})
    {
      SCOPED_TRACE (tag);
      std::string name = std::string ("objects-") + tag + ".o";
      opened_elf f (elf_fixture (name), elf_vector_for (tag));
      ASSERT_NE (f.file, nullptr);

      // The count includes the null symbol that opens an ELF symbol table. It is not handed out,
      // and its slot pays for the terminator: with n = 10 entries the bound is 10 pointers, the
      // read returns 9 and slot 9 holds null.
      uint64_t n = f.data ()->symtab_header.sh_size / f.layout ()->symbol_bytes;
      long bytes = oxel_symtab_bound (f.file);
      ASSERT_EQ (bytes, (long) (n * sizeof (asymbol *)));
      // The slots start as the non-null pointer 1. A vector of nulls would make the terminator
      // check pass even if the read never wrote one.
      std::vector<asymbol *> symbols (bytes / sizeof (asymbol *), reinterpret_cast<asymbol *> (1));
      long count = oxel_read_symtab (f.file, symbols.data ());
      ASSERT_EQ (count, (long) n - 1);
      EXPECT_EQ (symbols[count], nullptr);
      EXPECT_EQ (f.file->symbol_count, (uint32_t) count);
      std::vector<listed_symbol> listed = parse_symbol_listing (read_file (elf_fixture (name + ".syms.txt")));
      // Comparing the last name catches an order or skipping mistake that the count alone would
      // not show, such as keeping the null symbol and dropping the final one.
      EXPECT_STREQ (symbols[count - 1]->name, listed.back ().name.c_str ());

      // An object has no dynamic symbols to size or relocate.
      oxel_set_error (OXEL_ERROR_NONE);
      // The error was cleared just before, so the code checked next cannot be a leftover from the
      // earlier reads.
      EXPECT_EQ (oxel_dynsym_bound (f.file), -1);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
      EXPECT_EQ (oxel_dynreloc_bound (f.file), -1);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);

      std::map<std::string, size_t> expected = listed_counts (read_file (elf_fixture (name + ".relocs.txt")));
      std::map<std::string, size_t> read;
      // Sections without relocations go through the same calls. Their bound is a single pointer,
      // the read returns 0 and the terminator lands in slot 0.
      for (asection *s = f.file->sections; s != nullptr; s = s->next)
        {
          long room = oxel_reloc_bound (f.file, s);
          ASSERT_EQ (room, (long) ((s->relocation_count + 1) * sizeof (arelent *))) << s->name;
          std::vector<arelent *> relocs (room / sizeof (arelent *), reinterpret_cast<arelent *> (1));
          long got = oxel_read_relocs (f.file, s, relocs.data (), symbols.data ());
          ASSERT_EQ (got, (long) s->relocation_count) << s->name;
          EXPECT_EQ (relocs[got], nullptr);
          // Keys are built to match the listing, ".rela" + ".text" giving ".rela.text". Comparing
          // whole maps afterwards catches a table that was missed as well as one that should not
          // be there.
          if (got != 0)
            read[std::string (".rela") + s->name] = (size_t) got;
        }
      EXPECT_EQ (read, expected);
    }
}

// The dynamic calls take the file and no section, so one array receives the relocations of the
// whole library, resolved against the dynamic symbols read first.
TEST (elf_vector_ops, dynamic_symbols_and_relocations)
{
  for (const char *tag : {"be64", "le64", "be32"})
    {
      SCOPED_TRACE (tag);
      std::string name = std::string ("libver-") + tag + ".so";
      opened_elf f (elf_fixture (name), elf_vector_for (tag));
      ASSERT_NE (f.file, nullptr);

      long bytes = oxel_dynsym_bound (f.file);
      ASSERT_GT (bytes, 0);
      std::vector<asymbol *> symbols (bytes / sizeof (asymbol *));
      long count = oxel_read_dynsym (f.file, symbols.data ());
      // The listing also shows the null symbol, hence one less than its size.
      ASSERT_EQ (count, (long) parse_symbol_listing (read_file (elf_fixture (name + ".dynsyms.txt"))).size () - 1);
      EXPECT_EQ (f.file->dynamic_symbol_count, (uint32_t) count);

      std::vector<listed_reloc> listed = parse_reloc_listing (read_file (elf_fixture (name + ".relocs.txt")));
      long room = oxel_dynreloc_bound (f.file);
      // One slot per listed relocation plus the terminator: 5 relocations would need 6 pointers.
      ASSERT_EQ (room, (long) ((listed.size () + 1) * sizeof (arelent *)));
      std::vector<arelent *> relocs (room / sizeof (arelent *), reinterpret_cast<arelent *> (1));
      long got = oxel_read_dynrelocs (f.file, relocs.data (), symbols.data ());
      ASSERT_EQ (got, (long) listed.size ());
      EXPECT_EQ (relocs[got], nullptr);
      // In section order, as the listing shows them.
      for (size_t i = 0; i < listed.size (); i++)
        EXPECT_EQ (relocs[i]->address, listed[i].offset) << i;
    }
}

TEST (elf_vector_ops, symbol_table_sizes_checked_against_the_file)
{
  // Only the null symbol (one local): one terminator slot, nothing read.
  patched_elf only_null ("objects-be64.o", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    // ELF64 section headers are 64 bytes each, so this is where the symbol table's own header
    // starts. Within it, offset 32 is sh_size and offset 44 is sh_info.
    uint64_t header = o.data ()->file_header.e_shoff + o.data ()->symtab_index * 64;
    // 24 bytes is exactly one ELF64 symbol. The next patch sets sh_info, which counts the local
    // symbols, to 1 so that it does not exceed the shrunken table.
    patch (bytes, header + 32, 24, 8, true);
    patch (bytes, header + 44, 1, 4, true);
  });
  ASSERT_NE (only_null.f->file, nullptr);
  EXPECT_EQ (oxel_symtab_bound (only_null.f->file), (long) sizeof (asymbol *));
  asymbol *none[1] = {reinterpret_cast<asymbol *> (1)};
  EXPECT_EQ (oxel_read_symtab (only_null.f->file, none), 0);
  EXPECT_EQ (none[0], nullptr);

  // A 5 KB file claiming a 1 MB table: the pointer array alone would be
  // larger than the file.
  patched_elf huge ("objects-be64.o", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    // 0x100000 bytes divided by 24 claims 43690 symbols, which at 8 bytes a pointer asks for about
    // 340 KB.
    patch (bytes, o.data ()->file_header.e_shoff + o.data ()->symtab_index * 64 + 32, 0x100000, 8, true);
  });
  ASSERT_NE (huge.f->file, nullptr);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_symtab_bound (huge.f->file), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);

  // A relocation table claiming more than the file holds.
  patched_elf long_relocs ("objects-be64.o", "elf64-big", [] (std::string &bytes, opened_elf &o) {
    // A SHT_RELA header names the section it applies to by index in sh_info, so the table for .toc
    // is found by comparing against the index of .toc.
    unsigned toc = oxel_elf_section_data (oxel_lookup_section (o.file, ".toc"))->this_idx;
    // Index 0 is the reserved null header in ELF. The search starts at 1, which leaves 0 free to
    // mean that no table was found.
    unsigned index = 0;
    for (unsigned i = 1; i < o.data ()->section_count; i++)
      if (o.data ()->section_headers[i]->sh_type == SHT_RELA && o.data ()->section_headers[i]->sh_info == toc)
        index = i;
    ASSERT_NE (index, 0u);
    // ELF64 relocations with addend take 24 bytes, so this claims 0x100000 whole entries, about 24
    // MB.
    patch (bytes, o.data ()->file_header.e_shoff + index * 64 + 32, 0x100000 * 24, 8, true);
  });
  // The file still opens with the oversized table. The claim is refused when the bound is asked
  // for, before a caller allocates anything from it.
  ASSERT_NE (long_relocs.f->file, nullptr);
  asection *toc = oxel_lookup_section (long_relocs.f->file, ".toc");
  ASSERT_NE (toc, nullptr);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_reloc_bound (long_relocs.f->file, toc), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
}

TEST (elf_vector_ops, archives_under_an_elf_vector_have_no_symbol_table)
{
  scratch_dir dir;
  // The eight magic bytes alone make a valid archive with no members.
  write_file (dir.file ("empty.a"), "!<arch>\n");
  oxel *archive = oxel_open_for_reading (dir.file ("empty.a").c_str (), "elf64-big");
  ASSERT_NE (archive, nullptr);
  // The probe has to succeed first, so that the refusals below concern a file recognised as an
  // archive and not one of unknown kind.
  ASSERT_TRUE (oxel_probe_format (archive, OXEL_KIND_ARCHIVE));
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_symtab_bound (archive), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (oxel_dynsym_bound (archive), -1);
  oxel_close_without_writing (archive);
}

TEST (elf_vector_ops, local_labels)
{
  // Near misses sit beside the matches: ".L12" is local but "L12" is not, "_.L_1" is but "_.L"
  // without the second underscore is not, and "L0" counts when the byte 1 follows it. "L" and "."
  // check names shorter than the prefixes.
  struct row
  {
    const char *name;
    bool local;
  } rows[] = {
    {".L12", true},   {"..x", true},     {"_.L_1", true},  {"L0\001", true}, {"L12", false},
    {"L1\002", false}, {"L3", false},     {"Lfoo", false},  {"L", false},     {".text", false},
    {"_.L", false},    {"main", false},   {".", false},
  };
  for (const row &r : rows)
    EXPECT_EQ (oxel_elf64_big_vec.is_local_label (nullptr, r.name), r.local) << r.name;
}

TEST (elf_vector_ops, machine_of_a_powerpc_file)
{
  opened_elf f (elf_fixture ("objects-be64.o"), "elf64-powerpc-freebsd");
  ASSERT_NE (f.file, nullptr);
  // The refusal comes first, and the accepted call after it shows that a failed attempt does not
  // block a later one.
  EXPECT_FALSE (oxel_set_machine (f.file, OXEL_ARCH_RS6000, 0));
  EXPECT_TRUE (oxel_set_machine (f.file, OXEL_ARCH_POWERPC, 64));
  EXPECT_EQ (oxel_arch_of (f.file), OXEL_ARCH_POWERPC);

  // The generic vector names no architecture and takes any.
  opened_elf g (elf_fixture ("objects-be64.o"), "elf64-big");
  ASSERT_NE (g.file, nullptr);
  EXPECT_TRUE (oxel_set_machine (g.file, OXEL_ARCH_RS6000, 0));
}

TEST (elf_vector_ops, relocations_from_another_format_take_this_targets_descriptions)
{
  // Both handles open the same object, so what differs is the vector. The symbol a relocation
  // points at carries that difference: one made by the other file marks the relocation as foreign.
  opened_elf out (elf_fixture ("objects-be64.o"), "elf64-powerpc-freebsd");
  opened_elf other (elf_fixture ("objects-be64.o"), "elf64-big");
  ASSERT_NE (out.file, nullptr);
  ASSERT_NE (other.file, nullptr);
  asymbol *foreign = other.file->vector->new_symbol (other.file);
  asymbol *own = out.file->vector->new_symbol (out.file);

  // These descriptions belong to no target. The static storage keeps their addresses fixed, which
  // matters because the checks compare howto pointers and not contents.
  static constexpr reloc_howto_type abs32 = {1, 4, 32, 0, 0, OVERFLOW_BITFIELD, 0, 0, 0, 0, 0,
                                              0xffffffff, 0xffffffff, nullptr, "ABS32"};
  static constexpr reloc_howto_type pc32 = {2, 4, 32, 0, 0, OVERFLOW_SIGNED, 0, 1, 0, 0, 0,
                                             0xffffffff, 0xffffffff, nullptr, "PC32"};
  static constexpr reloc_howto_type abs20 = {3, 4, 20, 0, 0, OVERFLOW_BITFIELD, 0, 0, 0, 0, 0,
                                              0xfffff, 0xfffff, nullptr, "ABS20"};

  // With a symbol of the output's own format nothing is translated, so even the 20-bit description
  // is accepted and kept. The same description under a foreign symbol fails at the end of this
  // test.
  arelent mine {&own, 0x10, 0, &abs20};
  EXPECT_TRUE (_oxel_elf_adopt_foreign_reloc (out.file, &mine));
  EXPECT_EQ (mine.howto, &abs20);

  // An absolute 32-bit description maps to the target's own one, and the addend of 4 passes
  // through unchanged.
  arelent a {&foreign, 0x10, 4, &abs32};
  ASSERT_TRUE (_oxel_elf_adopt_foreign_reloc (out.file, &a));
  EXPECT_EQ (a.howto, oxel_find_howto_by_code (out.file, OXEL_RELOC_32));
  EXPECT_STREQ (a.howto->howto_name, "R_PPC64_ADDR32");
  EXPECT_EQ (a.addend, 4u);

  // The PowerPC pc-relative description includes the place in the addend
  // where the foreign one did not: the addend moves by the address.
  arelent p {&foreign, 0x10, 4, &pc32};
  ASSERT_TRUE (_oxel_elf_adopt_foreign_reloc (out.file, &p));
  const reloc_howto_type *rel32 = oxel_find_howto_by_code (out.file, OXEL_RELOC_32_PCREL);
  EXPECT_EQ (p.howto, rel32);
  // When the place is included, 4 + 0x10 gives 0x14. Otherwise the addend stays 4.
  EXPECT_EQ (p.addend, rel32->pc_offset_included ? 0x14u : 4u);

  // Capturing starts right before the one call expected to complain, so the count of one line
  // below covers that call alone.
  captured_messages messages;
  arelent odd {&foreign, 0x10, 0, &abs20};
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (_oxel_elf_adopt_foreign_reloc (out.file, &odd));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNSUPPORTED_FILE);
  // A refused relocation keeps the description it came with.
  EXPECT_EQ (odd.howto, &abs20);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("objects-be64.o: ABS20 unsupported"), std::string::npos)
    << messages.lines ()[0];
}
