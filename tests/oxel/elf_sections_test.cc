// ELF recognition and sections from section headers, checked against what
// llvm-readelf said of the same files when the fixtures were made, and
// against copies edited here from bytes (the damaged ones are in
// elf_sections_damaged_test.cc).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf-sections-support.h"
#include "elf/backend.h"
#include "oxel-test-support.h"
#include "run.h"
#include "test-files.h"

namespace
{
using namespace elf_sections_support;

// One row of llvm-readelf's section table.
struct listed_row
{
  unsigned index;
  std::string name, type;
  uint64_t address, offset, size, entsize;
  std::string flags;
  unsigned link, info;
  uint64_t align;
};

std::vector<listed_row>
listed_sections (const std::string &name)
{
  std::vector<listed_row> rows;
  std::istringstream in (sections_fixture (name + ".sections.txt"));
  std::string line;
  while (std::getline (in, line))
    {
      size_t open = line.find ("  [");
      size_t close = line.find ("] ");
      if (open != 0 || close == std::string::npos || line.find ("[Nr]") != std::string::npos)
        continue;
      listed_row r {};
      r.index = (unsigned) std::stoul (line.substr (3, close - 3));
      std::istringstream fields (line.substr (close + 1));
      std::vector<std::string> f;
      for (std::string w; fields >> w;)
        f.push_back (w);
      if (r.index == 0)
        continue;
      // The flags column is empty for sections without flags.
      bool has_flags = f.size () == 10;
      EXPECT_TRUE (f.size () == 9 || f.size () == 10) << line;
      size_t i = 0;
      r.name = f[i++];
      r.type = f[i++];
      r.address = std::stoull (f[i++], nullptr, 16);
      r.offset = std::stoull (f[i++], nullptr, 16);
      r.size = std::stoull (f[i++], nullptr, 16);
      r.entsize = std::stoull (f[i++], nullptr, 16);
      r.flags = has_flags ? f[i++] : "";
      r.link = (unsigned) std::stoul (f[i++]);
      r.info = (unsigned) std::stoul (f[i++]);
      r.align = std::stoull (f[i++]);
      rows.push_back (r);
    }
  return rows;
}

uint32_t
type_number (const std::string &name)
{
  static const std::map<std::string, uint32_t> types = {
    {"PROGBITS", SHT_PROGBITS}, {"SYMTAB", SHT_SYMTAB},     {"STRTAB", SHT_STRTAB},         {"RELA", SHT_RELA},
    {"HASH", SHT_HASH},         {"DYNAMIC", SHT_DYNAMIC},   {"NOTE", SHT_NOTE},             {"NOBITS", SHT_NOBITS},
    {"REL", SHT_REL},           {"DYNSYM", SHT_DYNSYM},     {"INIT_ARRAY", SHT_INIT_ARRAY}, {"FINI_ARRAY", SHT_FINI_ARRAY},
    {"GROUP", SHT_GROUP},       {"GNU_HASH", SHT_GNU_HASH}, {"VERSYM", SHT_GNU_versym},    {"VERDEF", SHT_GNU_verdef},
    {"VERNEED", SHT_GNU_verneed}, {"LLVM_ADDRSIG", 0x6fff4c03},
  };
  auto it = types.find (name);
  EXPECT_NE (it, types.end ()) << name;
  return it == types.end () ? ~0u : it->second;
}

uint64_t
flag_bits (const std::string &letters)
{
  static const std::map<char, uint64_t> bits = {
    {'W', SHF_WRITE},       {'A', SHF_ALLOC}, {'X', SHF_EXECINSTR}, {'M', SHF_MERGE},
    {'S', SHF_STRINGS},     {'I', SHF_INFO_LINK}, {'L', SHF_LINK_ORDER}, {'O', SHF_OS_NONCONFORMING},
    {'G', SHF_GROUP},       {'T', SHF_TLS},   {'C', SHF_COMPRESSED}, {'E', SHF_EXCLUDE},
    {'R', SHF_GNU_RETAIN},
  };
  uint64_t value = 0;
  for (char c : letters)
    {
      auto it = bits.find (c);
      EXPECT_NE (it, bits.end ()) << c;
      if (it != bits.end ())
        value |= it->second;
    }
  return value;
}

const char *const real_files[] = {
  "code-be64.o", "code-le64.o", "code-be32.o", "comdat-be64.o", "comdat-be32.o", "libcode-be64.so",
  "libcode-be32.so", "prog-be64",
};
}

// Every header of the real files: name, type, flags, address, offset, size,
// link, info and alignment as llvm-readelf read them; and the library
// section made from it with the flags, size and address it implies.
TEST (oxel_elf_sections, real_files_match_llvm_listings)
{
  for (const char *name : real_files)
    {
      SCOPED_TRACE (name);
      opened f (fixtures + name);
      ASSERT_TRUE (f.recognised ()) << oxel_error_text (oxel_last_error ());
      bool is64 = std::string (name).find ("32") == std::string::npos;
      bool little = std::string (name).find ("le64") != std::string::npos;
      EXPECT_STREQ (f.get ()->vector->name,
                    is64 ? (little ? "elf64-little" : "elf64-powerpc-freebsd") : "elf32-powerpc-freebsd");
      elf_object_data *data = f.data ();
      std::vector<listed_row> rows = listed_sections (name);
      ASSERT_EQ (data->section_count, rows.size () + 1);
      unsigned sections_made = 0;
      for (const listed_row &r : rows)
        {
          SCOPED_TRACE (r.name);
          const Elf_Internal_Shdr *h = data->section_headers[r.index];
          const char *our_name = oxel_elf_section_string_at (f.get (), data->file_header.e_shstrndx, h->sh_name);
          ASSERT_NE (our_name, nullptr);
          EXPECT_EQ (our_name, r.name);
          EXPECT_EQ (h->sh_type, type_number (r.type));
          EXPECT_EQ (h->sh_flags, flag_bits (r.flags));
          EXPECT_EQ (h->sh_addr, r.address);
          EXPECT_EQ (h->sh_offset, r.offset);
          EXPECT_EQ (h->sh_size, r.size);
          EXPECT_EQ (h->sh_entsize, r.entsize);
          EXPECT_EQ (h->sh_link, r.link);
          EXPECT_EQ (h->sh_info, r.info);
          EXPECT_EQ (h->sh_addralign, r.align);

          // Symbol and string tables of the symbols, the section names
          // and relocations attached to their section have no section.
          bool dynamic = (f.get ()->flags & DYNAMIC) != 0;
          bool attached = (r.type == "RELA" || r.type == "REL") && r.info != 0 && r.link == data->symtab_index
                          && !(dynamic && r.flags.find ('A') != std::string::npos);
          bool table = r.type == "SYMTAB" || (r.type == "STRTAB" && r.flags.find ('A') == std::string::npos);
          asection *s = oxel_elf_index_to_section (f.get (), r.index);
          if (attached || table)
            {
              EXPECT_EQ (s, nullptr);
              continue;
            }
          ASSERT_NE (s, nullptr);
          sections_made++;
          EXPECT_EQ (s->name, r.name);
          EXPECT_EQ (s->size, r.size);
          EXPECT_EQ (s->vma, r.address);
          EXPECT_EQ (s->filepos, (file_ptr) r.offset);
          EXPECT_EQ (1ull << s->align_log2, r.align == 0 ? 1 : r.align);
          EXPECT_EQ (_oxel_elf_section_to_index (f.get (), s), r.index);
          auto has = [&] (char c) { return r.flags.find (c) != std::string::npos; };
          EXPECT_EQ ((s->flags & ALLOC) != 0, has ('A'));
          EXPECT_EQ ((s->flags & LOAD) != 0, has ('A') && r.type != "NOBITS");
          EXPECT_EQ ((s->flags & CONTENTS) != 0, r.type != "NOBITS");
          EXPECT_EQ ((s->flags & READONLY) != 0, !has ('W'));
          EXPECT_EQ ((s->flags & CODE) != 0, has ('X'));
          EXPECT_EQ ((s->flags & THREAD_LOCAL) != 0, has ('T'));
          EXPECT_EQ ((s->flags & MERGE) != 0, has ('M'));
          EXPECT_EQ ((s->flags & STRINGS) != 0, has ('S'));
          EXPECT_EQ ((s->flags & EXCLUDE) != 0, has ('E'));
          EXPECT_EQ ((s->flags & GROUP) != 0, r.type == "GROUP");
          bool debugging = r.name.rfind (".debug", 0) == 0;
          EXPECT_EQ ((s->flags & DEBUGGING) != 0, debugging);
          if (has ('M') || has ('S'))
            {
              EXPECT_EQ (s->entry_size, r.entsize);
            }
        }
      EXPECT_EQ (f.get ()->section_count, sections_made);
    }
}

// Relocation sections attach to their targets with counts and positions.
TEST (oxel_elf_sections, relocations_attach_to_their_section)
{
  opened f (fixtures + "code-be64.o");
  ASSERT_TRUE (f.recognised ());
  asection *text = oxel_lookup_section (f.get (), ".text.bump");
  ASSERT_NE (text, nullptr);
  EXPECT_NE (text->flags & RELOC, 0u);
  EXPECT_EQ (text->relocation_count, 0xd8u / 24);
  EXPECT_EQ (text->rel_filepos, 0x6a0);
  const elf_section_data *esd = oxel_elf_section_data (text);
  ASSERT_NE (esd->rela.header, nullptr);
  EXPECT_EQ (esd->rela.header->sh_info, 3u);
  EXPECT_TRUE (esd->use_rela);
  EXPECT_EQ (esd->rel.header, nullptr);
  EXPECT_NE (f.get ()->flags & HAS_RELOC, 0u);
  EXPECT_NE (f.get ()->flags & HAS_SYMS, 0u);
  EXPECT_EQ (f.data ()->symtab_index, 28u);
  EXPECT_EQ (f.data ()->section_headers[28], &f.data ()->symtab_header);
  // Clang's objects keep symbol and section names in one table.
  EXPECT_EQ (f.data ()->file_header.e_shstrndx, 1u);
  EXPECT_EQ (f.data ()->section_headers[1], &f.data ()->shstrtab_header);
  // Relocations of debugging sections are debugging data too.
  EXPECT_EQ (oxel_lookup_section (f.get (), ".rela.debug_info"), nullptr);
}

// The shared library: allocated relocation sections stay sections, the
// dynamic tables are known, the entry and paging flags are set.
TEST (oxel_elf_sections, shared_library_tables)
{
  for (const char *name : {"libcode-be64.so", "libcode-be32.so"})
    {
      SCOPED_TRACE (name);
      opened f (fixtures + name);
      ASSERT_TRUE (f.recognised ());
      oxel *file = f.get ();
      EXPECT_EQ (file->flags & (DYNAMIC | EXEC_P | D_PAGED), DYNAMIC | D_PAGED);
      EXPECT_NE (oxel_lookup_section (file, ".rela.dyn"), nullptr);
      EXPECT_NE (oxel_lookup_section (file, ".dynsym"), nullptr);
      EXPECT_NE (oxel_lookup_section (file, ".dynstr"), nullptr);
      EXPECT_EQ (f.data ()->dynsym_index, 2u);
      EXPECT_EQ (f.data ()->dynstr_header.sh_size, oxel_lookup_section (file, ".dynstr")->size);
      EXPECT_NE (f.data ()->program_headers, nullptr);
    }
}

// The executable: entry, program headers and load addresses.
TEST (oxel_elf_sections, executable_headers)
{
  opened f (fixtures + "prog-be64");
  ASSERT_TRUE (f.recognised ());
  oxel *file = f.get ();
  std::string headers = sections_fixture ("prog-be64.headers.txt");
  size_t at = headers.find ("Entry point address:");
  ASSERT_NE (at, std::string::npos);
  uint64_t entry = std::stoull (headers.substr (headers.find ("0x", at)), nullptr, 16);
  EXPECT_EQ (file->start_address, entry);
  EXPECT_EQ (file->flags & (EXEC_P | DYNAMIC | D_PAGED), EXEC_P | D_PAGED);
  at = headers.find ("Number of program headers:");
  unsigned phnum = (unsigned) std::stoul (headers.substr (at + strlen ("Number of program headers:")));
  EXPECT_EQ (f.data ()->file_header.e_phnum, phnum);
  // LMA follows the segment's physical address, which equals its virtual one.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if ((s->flags & ALLOC) != 0)
        {
          EXPECT_EQ (s->lma, s->vma) << s->name;
        }
    }
}

// COMDAT groups: rings in the order the walk makes them, signatures from
// the symbol table, link-once group sections, and linked-to sections.
TEST (oxel_elf_sections, comdat_groups_and_linked_sections)
{
  for (const char *name : {"comdat-be64.o", "comdat-be32.o"})
    {
      SCOPED_TRACE (name);
      opened f (fixtures + name);
      ASSERT_TRUE (f.recognised ());
      oxel *file = f.get ();
      std::istringstream in (sections_fixture (std::string (name) + ".groups.txt"));
      std::string line;
      unsigned groups = 0;
      asection *group = nullptr;
      std::vector<asection *> members;
      auto check_group = [&] () {
        if (group == nullptr)
          return;
        // Members that have a section of their own form the ring.
        std::vector<asection *> ring_members;
        for (auto it = members.rbegin (); it != members.rend (); ++it)
          if (*it != nullptr)
            ring_members.push_back (*it);
        asection *first = oxel_elf_section_data (group)->next_in_group;
        ASSERT_FALSE (ring_members.empty ());
        EXPECT_EQ (first, ring_members[0]);
        asection *at = first;
        for (size_t i = 0; i < ring_members.size (); i++)
          {
            EXPECT_EQ (at, ring_members[i]);
            EXPECT_EQ (oxel_elf_section_data (at)->group_section, group);
            EXPECT_TRUE (file->vector->is_in_group (file, at));
            at = oxel_elf_section_data (at)->next_in_group;
          }
        EXPECT_EQ (at, first);
      };
      while (std::getline (in, line))
        {
          size_t g = line.find ("COMDAT group section [");
          if (g != std::string::npos)
            {
              check_group ();
              members.clear ();
              groups++;
              unsigned index = (unsigned) std::stoul (line.substr (line.find ('[') + 1));
              group = oxel_elf_index_to_section (file, index);
              ASSERT_NE (group, nullptr);
              EXPECT_NE (group->flags & LINK_ONCE, 0u);
              EXPECT_NE (group->flags & GROUP, 0u);
              std::string signature = line.substr (line.find ("' [") + 3);
              signature = signature.substr (0, signature.find (']'));
              asection *member = oxel_elf_section_data (group)->next_in_group;
              ASSERT_NE (member, nullptr);
              EXPECT_STREQ (file->vector->group_signature (file, member), signature.c_str ());
              EXPECT_EQ (file->vector->group_signature (file, group), nullptr);
              continue;
            }
          size_t open = line.find ("   [");
          if (group != nullptr && open == 0 && line.find ("[Index]") == std::string::npos)
            members.push_back (oxel_elf_index_to_section (file, (unsigned) std::stoul (line.substr (4))));
        }
      check_group ();
      EXPECT_EQ (groups, 3u);
      // Each .stack_sizes section is linked to the code it describes.
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (strcmp (s->name, ".stack_sizes") == 0)
          {
            const elf_section_data *esd = oxel_elf_section_data (s);
            ASSERT_NE (esd->linked_to, nullptr);
            EXPECT_EQ (oxel_elf_section_data (esd->linked_to)->this_idx, esd->this_hdr.sh_link);
          }
    }
}

// A link-order section whose sh_link names a header without a section is
// reported and the file rejected; one beyond the table is no ELF file.
TEST (oxel_elf_sections, bad_link_order_link)
{
  std::string bytes = sections_fixture ("comdat-be64.o");
  std::string beyond = bytes;
  put_be (bytes, shdr64 (bytes, 4) + 40, 1, 4);           // .stack_sizes -> .strtab
  {
    captured_messages messages;
    opened_bytes f (bytes);
    EXPECT_FALSE (f.file->recognised ());
    EXPECT_EQ (messages.lines (),
               (std::vector<std::string> {f.path + ": sh_link [1] in section `.stack_sizes' is incorrect"}));
  }
  put_be (beyond, shdr64 (beyond, 4) + 40, 99, 4);
  captured_messages messages;
  opened_bytes f (beyond);
  EXPECT_FALSE (f.file->recognised ());
  EXPECT_TRUE (messages.lines ().empty ());
}


// Two symbol tables: the second is reported and ignored. A loop through
// sh_link rejects the file with the loop warning.
TEST (oxel_elf_sections, second_symbol_table_and_loops)
{
  std::string bytes = sections_fixture ("code-be64.o");
  // .llvm_addrsig [27] becomes a second symbol table over the same bytes.
  std::string twice = bytes;
  size_t h27 = shdr64 (twice, 27);
  size_t h28 = shdr64 (twice, 28);
  twice.replace (h27 + 4, 60, twice.substr (h28 + 4, 60));
  {
    captured_messages messages;
    opened_bytes f (twice);
    ASSERT_TRUE (f.file->recognised ());
    // The relocation sections ask for their symbol table [28] first.
    EXPECT_EQ (f.file->data ()->symtab_index, 28u);
    EXPECT_EQ (messages.lines (),
               (std::vector<std::string> {
                 f.path + ": warning: multiple symbol tables detected - ignoring the table in section 27"}));
  }
  // Two string tables linked to each other, met before the symbol table:
  // making one needs the other first.
  std::string loop = bytes;
  for (unsigned i : {21u, 22u})
    {
      put_be (loop, shdr64 (loop, i) + 4, SHT_STRTAB, 4);
      put_be (loop, shdr64 (loop, i) + 40, i == 21 ? 22 : 21, 4);
    }
  captured_messages messages;
  opened_bytes f (loop);
  EXPECT_FALSE (f.file->recognised ());
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {f.path + ": warning: loop in section dependencies detected"}));
}

// e_shnum 0 with the count in section header 0: 70000 sections.
TEST (oxel_elf_sections, extended_section_count)
{
  const unsigned count = 70000;
  std::string bytes (64, '\0');
  bytes.replace (0, 8, std::string ("\x7f" "ELF\x02\x02\x01\x00", 8));
  put_be (bytes, 16, ET_REL, 2);
  put_be (bytes, 18, EM_PPC64, 2);
  put_be (bytes, 20, 1, 4);
  put_be (bytes, 40, 64, 8);                  // e_shoff
  put_be (bytes, 52, 64, 2);
  put_be (bytes, 58, 64, 2);                  // e_shentsize
  put_be (bytes, 60, 0, 2);                   // e_shnum: see header 0
  put_be (bytes, 62, 0xffff, 2);              // e_shstrndx: see header 0
  std::string names = std::string ("\0.shstrtab\0.s\0.last\0", 21);
  uint64_t names_at = 64 + 64ull * count;
  bytes.resize (names_at + names.size (), '\0');
  size_t h = 64;
  put_be (bytes, h + 32, count, 8);           // header 0: sh_size = count
  put_be (bytes, h + 40, 1, 4);               // sh_link = string table index
  for (unsigned i = 1; i < count; i++)
    {
      h = 64 + 64ull * i;
      bool strings = i == 1, last = i == count - 1;
      put_be (bytes, h + 0, strings ? 1 : last ? 14 : 11, 4);
      put_be (bytes, h + 4, strings ? SHT_STRTAB : SHT_PROGBITS, 4);
      put_be (bytes, h + 24, strings ? names_at : 0, 8);
      put_be (bytes, h + 32, strings ? names.size () : 0, 8);
    }
  bytes.replace (names_at, names.size (), names);
  opened_bytes f (bytes);
  ASSERT_TRUE (f.file->recognised ()) << oxel_error_text (oxel_last_error ());
  EXPECT_EQ (f.file->data ()->section_count, count);
  EXPECT_EQ (f.file->data ()->file_header.e_shnum, count);
  EXPECT_EQ (f.file->data ()->file_header.e_shstrndx, 1u);
  EXPECT_EQ (f.file->get ()->section_count, count - 2);
  asection *last = oxel_elf_index_to_section (f.file->get (), count - 1);
  ASSERT_NE (last, nullptr);
  EXPECT_STREQ (last->name, ".last");
  EXPECT_EQ (_oxel_elf_section_to_index (f.file->get (), last), count - 1);

  // The same with a count of 0 in header 0 is no ELF file.
  put_be (bytes, 64 + 32, 0, 8);
  opened_bytes zero (bytes);
  EXPECT_FALSE (zero.file->recognised ());
}

// Header checks of recognition: wrong class, machine or OS ABI, relocatable
// without section headers, a non-zero e_shstrndx without sections.
TEST (oxel_elf_sections, recognition_rules)
{
  std::string bytes = sections_fixture ("code-be64.o");
  struct row
  {
    const char *what;
    size_t offset;
    uint64_t value;
    unsigned size;
    bool accepted;
  } rows[] = {
    {"valid", 0, 0x7f, 1, true},
    {"bad magic", 1, 'X', 1, false},
    {"bad version", 6, 2, 1, false},
    {"relocatable without section headers", 40, 0, 8, false},
    {"section header size", 58, 40, 2, false},
    {"e_shoff inside the file header", 40, 32, 8, false},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.what);
      std::string copy = bytes;
      put_be (copy, r.offset, r.value, r.size);
      opened_bytes f (copy);
      EXPECT_EQ (f.file->recognised (), r.accepted);
    }

  // An executable without section headers (e_shoff, e_shnum and
  // e_shstrndx 0) is still an ELF file; with e_shstrndx set it is not.
  std::string exe = sections_fixture ("prog-be64");
  put_be (exe, 40, 0, 8);
  put_be (exe, 60, 0, 2);
  put_be (exe, 62, 0, 2);
  {
    opened_bytes f (exe);
    ASSERT_TRUE (f.file->recognised ());
    EXPECT_EQ (f.file->get ()->section_count, 0u);
    EXPECT_EQ (f.file->data ()->section_count, 0u);
  }
  put_be (exe, 62, 5, 2);
  opened_bytes f (exe);
  EXPECT_FALSE (f.file->recognised ());
}

// Program headers with alignments 24 and 6 become 8 and 2, warned once; a
// section extending past the end of the file is warned about once.
TEST (oxel_elf_sections, program_header_alignment_and_short_sections)
{
  std::string exe = sections_fixture ("prog-be64");
  uint64_t phoff = get_be (exe, 32, 8);
  put_be (exe, phoff + 48, 24, 8);
  put_be (exe, phoff + 56 + 48, 6, 8);
  {
    captured_messages messages;
    opened_bytes f (exe);
    ASSERT_TRUE (f.file->recognised ());
    EXPECT_EQ (f.file->data ()->program_headers[0].p_align, 8u);
    EXPECT_EQ (f.file->data ()->program_headers[1].p_align, 2u);
    EXPECT_EQ (messages.lines (),
               (std::vector<std::string> {"warning: " + f.path + " has a program header with invalid alignment"}));
  }
  std::string bytes = sections_fixture ("code-be64.o");
  put_be (bytes, shdr64 (bytes, 16) + 32, 0x100000, 8);    // .debug_info
  put_be (bytes, shdr64 (bytes, 20) + 32, 0x100000, 8);    // .debug_str
  captured_messages messages;
  opened_bytes f (bytes);
  ASSERT_TRUE (f.file->recognised ());
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {"warning: " + f.path + " has a section extending past end of file"}));
  oxel_byte *contents = nullptr;
  asection *info = oxel_lookup_section (f.file->get (), ".debug_info");
  ASSERT_NE (info, nullptr);
  EXPECT_FALSE (oxel_malloc_and_get_section (f.file->get (), info, &contents));
  EXPECT_EQ (contents, nullptr);
}

// Header writing: the file header with extended numbering, and the digest
// walk over a real file.
TEST (oxel_elf_sections, file_header_extended_numbering)
{
  opened f (fixtures + "code-be64.o");
  ASSERT_TRUE (f.recognised ());
  Elf_Internal_FileHeader h = f.data ()->file_header;
  h.e_shnum = 70000;
  h.e_shstrndx = 0xff10;
  h.e_phnum = 0x12345;
  oxel_byte raw[64];
  oxel_elf_put_file_header<elf64be> (f.get (), &h, raw);
  std::string out (reinterpret_cast<char *> (raw), 64);
  EXPECT_EQ (get_be (out, 60, 2), 0u);
  EXPECT_EQ (get_be (out, 62, 2), 0xffffu);
  EXPECT_EQ (get_be (out, 56, 2), 0xffffu);
  EXPECT_EQ (out.substr (0, 16), sections_fixture ("code-be64.o").substr (0, 16));
  EXPECT_EQ (get_be (out, 40, 8), h.e_shoff);
}

TEST (oxel_elf_sections, digest_walk_covers_headers_and_contents)
{
  opened f (fixtures + "code-be32.o");
  ASSERT_TRUE (f.recognised ());
  std::vector<size_t> pieces;
  auto feed = [] (const void *, size_t count, void *state) {
    static_cast<std::vector<size_t> *> (state)->push_back (count);
  };
  ASSERT_TRUE (oxel_elf_hash_contents<elf32be> (f.get (), feed, &pieces));
  // The file header, every section header, then the bytes of every section
  // that has some in the file (the symbol and string tables too), in header
  // order.
  std::vector<size_t> expected = {52, 40};
  for (size_t i = 0; i < listed_sections ("code-be32.o").size (); i++)
    expected.push_back (40);
  for (const listed_row &r : listed_sections ("code-be32.o"))
    if (r.type != "NOBITS" && r.size != 0)
      expected.push_back (r.size);
  EXPECT_EQ (pieces, expected);
}

TEST (oxel_elf_sections, zdebug_names)
{
  opened f (fixtures + "code-be64.o");
  ASSERT_TRUE (f.recognised ());
  EXPECT_STREQ (oxel_debug_name_from_zdebug (f.get (), ".zdebug_info"), ".debug_info");
  EXPECT_STREQ (oxel_elf_zdebug_name_for (f.get (), ".debug_info"), ".zdebug_info");
}

// Note sections are parsed while the sections are made: the build-id of a
// linked file is known as soon as it is recognised.
TEST (oxel_elf_sections, build_id_from_note_section)
{
  for (const char *name : {"libcode-be64.so", "libcode-be32.so", "prog-be64"})
    {
      SCOPED_TRACE (name);
      std::string notes = sections_fixture (std::string (name) + ".notes.txt");
      size_t at = notes.find ("Build ID: ");
      ASSERT_NE (at, std::string::npos);
      std::string expected = notes.substr (at + 10, notes.find ('\n', at) - at - 10);
      opened f (fixtures + name);
      ASSERT_TRUE (f.recognised ());
      auto *record = static_cast<const oxel_byte *> (f.get ()->build_id);
      ASSERT_NE (record, nullptr);
      uint64_t length;
      memcpy (&length, record, sizeof length);
      std::string hex;
      for (uint64_t i = 0; i < length; i++)
        {
          char two[3];
          snprintf (two, sizeof two, "%02x", record[sizeof length + i]);
          hex += two;
        }
      EXPECT_EQ (hex, expected);
    }
}

namespace
{
// The memory of a process that loaded prog-be64 at its link addresses.
const std::string *loaded_program;

int
read_loaded (oxel_vma address, oxel_byte *buffer, oxel_size_type count)
{
  // (file offset, address, size) of its PT_LOAD segments.
  static const uint64_t loads[][3] = {
    {0x000000, 0x10000000, 0x2e4}, {0x2e4, 0x100102e4, 0xd8}, {0x3bc, 0x100203bc, 0xc}, {0x3c8, 0x100303c8, 8}};
  for (const auto &l : loads)
    if (address >= l[1] && address - l[1] <= l[2] && count <= l[2] - (address - l[1]))
      {
        memcpy (buffer, loaded_program->data () + l[0] + (address - l[1]), count);
        return 0;
      }
  return EFAULT;
}
}

// A file rebuilt from a process's memory: the segments' bytes at their file
// offsets; the section headers, which lie past the last segment whose
// memory size exceeds its file size, are dropped from the header.
TEST (oxel_elf_sections, image_from_memory)
{
  std::string program = sections_fixture ("prog-be64");
  loaded_program = &program;
  opened templ (fixtures + "code-be64.o");
  ASSERT_TRUE (templ.recognised ());
  oxel_vma base = 1;
  oxel *image = oxel_elf_image_from_memory<elf64be> (templ.get (), 0x10000000, 0, &base, read_loaded);
  ASSERT_NE (image, nullptr);
  EXPECT_EQ (base, 0u);
  EXPECT_STREQ (image->filename, "<in-memory>");
  EXPECT_EQ (image->flags & OXEL_IN_MEMORY, OXEL_IN_MEMORY);
  auto *stream = static_cast<memory_file *> (image->stream);
  ASSERT_EQ (stream->size, 0x3d0u);
  std::string bytes (reinterpret_cast<const char *> (stream->buffer), stream->size);
  std::string expected = program.substr (0, 0x3d0);
  put_be (expected, 40, 0, 8);
  put_be (expected, 60, 0, 4);
  EXPECT_EQ (bytes, expected);
  EXPECT_TRUE (oxel_probe_format (image, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_elf_object_data (image)->file_header.e_phnum, 9u);
  oxel_close_without_writing (image);

  // A reader error stops it with the reader's errno.
  auto failing = [] (oxel_vma, oxel_byte *, oxel_size_type) { return EIO; };
  errno = 0;
  EXPECT_EQ (oxel_elf_image_from_memory<elf64be> (templ.get (), 0x10000000, 0, &base, failing), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  EXPECT_EQ (errno, EIO);
  // No ELF header there.
  EXPECT_EQ (oxel_elf_image_from_memory<elf64be> (templ.get (), 0x10000010, 0, &base, read_loaded), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
}

// Writing the header table of an output with extended numbering: the
// counts go into section header 0.
TEST (oxel_elf_sections, headers_written_with_extended_numbering)
{
  scratch_dir dir;
  oxel *out = oxel_open_for_writing (dir.file ("out.o").c_str (), "elf64-big");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  elf_object_data *data = oxel_elf_object_data (out);
  const unsigned count = 70000;
  std::vector<Elf_Internal_Shdr> headers (count);
  std::vector<Elf_Internal_Shdr *> pointers (count);
  for (unsigned i = 0; i < count; i++)
    {
      headers[i].sh_type = i == 0 ? SHT_NULL : SHT_PROGBITS;
      headers[i].sh_name = i;
      pointers[i] = &headers[i];
    }
  Elf_Internal_FileHeader &h = data->file_header;
  memcpy (h.e_ident, "\x7f" "ELF\x02\x02\x01", 7);
  h.e_type = ET_REL;
  h.e_shoff = 64;
  h.e_shentsize = 64;
  h.e_shnum = count;
  h.e_shstrndx = 0xff10;
  data->section_headers = pointers.data ();
  data->section_count = count;
  ASSERT_TRUE (oxel_elf_emit_headers<elf64be> (out));
  data->section_headers = nullptr;
  data->section_count = 0;
  ASSERT_TRUE (oxel_close_without_writing (out));
  std::string bytes = read_file (dir.file ("out.o"));
  ASSERT_EQ (bytes.size (), 64 + 64ull * count);
  EXPECT_EQ (get_be (bytes, 60, 2), 0u);
  EXPECT_EQ (get_be (bytes, 62, 2), 0xffffu);
  EXPECT_EQ (get_be (bytes, 64 + 32, 8), count);           // header 0 sh_size
  EXPECT_EQ (get_be (bytes, 64 + 40, 4), 0xff10u);         // header 0 sh_link
  EXPECT_EQ (get_be (bytes, 64 + 64 * 69999ull, 4), 69999u);
}

namespace
{
// A generic record whose processor-specific section hook accepts nothing.
bool
refuse_header (oxel *, Elf_Internal_Shdr *, const char *, int)
{
  return false;
}

elf_backend_data
refusing_record ()
{
  elf_backend_data r = oxel_elf64_generic_backend;
  r.make_section_for_header = refuse_header;
  return r;
}

const elf_backend_data refusing_backend = refusing_record ();

oxel_format_vector
refusing_vector ()
{
  oxel_format_vector v = oxel_elf64_big_vec;
  v.format_private = &refusing_backend;
  return v;
}

const oxel_format_vector refusing_vec = refusing_vector ();
}

// Single header changes and what they make of the section.
TEST (oxel_elf_sections, header_variants)
{
  const std::string original = sections_fixture ("code-be64.o");
  {
    // sh_addralign 24: alignment of its lowest set bit, 8.
    std::string bytes = original;
    put_be (bytes, shdr64 (bytes, 7) + 48, 24, 8);
    opened_bytes f (bytes);
    ASSERT_TRUE (f.file->recognised ());
    EXPECT_EQ (oxel_elf_index_to_section (f.file->get (), 7)->align_log2, 3u);
  }
  {
    // A relocation section linked to no symbol table stays a section.
    std::string bytes = original;
    put_be (bytes, shdr64 (bytes, 4) + 40, 0, 4);
    opened_bytes f (bytes);
    ASSERT_TRUE (f.file->recognised ());
    asection *plain = oxel_lookup_section (f.file->get (), ".rela.text.bump");
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (oxel_lookup_section (f.file->get (), ".text.bump")->relocation_count, 0u);
  }
  {
    // An empty symbol table with a local count: accepted, count cleared.
    std::string bytes = original;
    put_be (bytes, shdr64 (bytes, 28) + 32, 0, 8);
    opened_bytes f (bytes);
    ASSERT_TRUE (f.file->recognised ());
    // Met again through the relocation sections, the corrected header is
    // the (empty) symbol table.
    EXPECT_EQ (f.file->data ()->symtab_index, 28u);
    EXPECT_EQ (f.file->data ()->symtab_header.sh_info, 0u);
    EXPECT_EQ (f.file->data ()->symtab_header.sh_size, 0u);
  }
  {
    // A processor-specific type: a section for the generic record, the
    // "unknown type" report where the back end's hook refuses it.
    std::string bytes = original;
    put_be (bytes, shdr64 (bytes, 22) + 4, 0x70000001, 4);
    opened_bytes f (bytes);
    ASSERT_TRUE (f.file->recognised ());
    EXPECT_NE (oxel_lookup_section (f.file->get (), ".note.GNU-stack"), nullptr);
    scratch_dir dir;
    write_file (dir.file ("input"), bytes);
    const oxel_format_vector *const list[] = {&refusing_vec, nullptr};
    const oxel_format_vector *const *saved = _oxel_probe_vectors;
    _oxel_probe_vectors = list;
    captured_messages messages;
    oxel *file = oxel_open_for_reading (dir.file ("input").c_str (), nullptr);
    ASSERT_NE (file, nullptr);
    EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT));
    _oxel_probe_vectors = saved;
    oxel_close_without_writing (file);
    EXPECT_EQ (messages.lines (),
               (std::vector<std::string> {dir.file ("input") + ": unknown type [0x70000001] section `.note.GNU-stack'"}));
  }
}

// LMA from the program headers: physical addresses that say something are
// followed; all of them 0 in a file of several segments leaves LMA = VMA.
TEST (oxel_elf_sections, load_addresses_from_program_headers)
{
  const std::string original = sections_fixture ("prog-be64");
  uint64_t phoff = get_be (original, 32, 8);
  for (uint64_t shift : {0x100000ull, 0ull})
    {
      SCOPED_TRACE (shift);
      std::string bytes = original;
      for (unsigned i = 0; i < 9; i++)
        {
          size_t p = phoff + 56 * i;
          put_be (bytes, p + 24, shift == 0 ? 0 : get_be (bytes, p + 16, 8) + shift, 8);
        }
      opened_bytes f (bytes);
      ASSERT_TRUE (f.file->recognised ());
      for (asection *s = f.file->get ()->sections; s != nullptr; s = s->next)
        {
          if ((s->flags & ALLOC) != 0)
            {
              EXPECT_EQ (s->lma, s->vma + shift) << s->name;
            }
        }
    }
}
