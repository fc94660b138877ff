// The PowerPC ELF vectors and back-end records: their place in the vector
// list, recognition of compiler output, relocation names as the LLVM tools
// print them, printed private flags, the section hooks, and the merging of
// e_flags, object attributes and APU information in a link.
#include <cstdio>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ppc-test-support.h"
#include "text-lines.h"

namespace
{
// The relocation type names of every section of FILE, in section order.
std::vector<std::string>
relocation_names (oxel *file)
{
  // An empty list is returned both for a file without symbols and for one whose symbols can't be
  // read, so callers that must tell these apart check the symbol bound first.
  std::vector<std::string> names;
  long bound = oxel_symtab_bound (file);
  if (bound <= 0)
    return names;
  // The bound is in bytes, not entries. With 8-byte pointers a bound of 40 gives 5 + 1 = 6 slots,
  // the last one spare.
  std::vector<asymbol *> symbols (bound / sizeof (asymbol *) + 1);
  if (oxel_read_symtab (file, symbols.data ()) < 0)
    return names;
  // The names are joined in the order of the section chain with no mark between sections, so the
  // .relocs fixtures must list them in that order too.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      long size = oxel_reloc_bound (file, s);
      // Zero means there are no relocations and a negative value is a failure. Both are passed
      // over, so a failure shows up as names missing from the list.
      if (size <= 0)
        continue;
      std::vector<arelent *> relocs (size / sizeof (arelent *) + 1);
      // The relocations refer to the symbols read above, which is why the symbol table comes
      // first. A negative count simply runs the loop below zero times.
      long count = oxel_read_relocs (file, s, relocs.data (), symbols.data ());
      for (long i = 0; i < count; i++)
        names.push_back (relocs[i]->howto != nullptr ? relocs[i]->howto->howto_name : "(none)");
    }
  return names;
}

// What print_file_private writes for FILE.
std::string
printed_private (oxel *file)
{
  // The printing routine wants a stdio stream, so the text goes through a temporary file, which
  // disappears when it is closed.
  FILE *stream = tmpfile ();
  EXPECT_TRUE (oxel_print_private_header (file, stream));
  std::string text;
  // C requires a repositioning call between writing to a stream and reading from it. It also takes
  // the reading back to the start of the text.
  rewind (stream);
  // The character is kept in an int so that a byte 0xff is not mistaken for EOF.
  for (int c; (c = fgetc (stream)) != EOF;)
    text += (char) c;
  fclose (stream);
  return text;
}

// The inputs of a link: fixtures opened and chained behind the output.
struct link_inputs
{
  // Keeps the opened files alive. The chain built by add holds plain pointers into them, so this
  // object has to exist for as long as a link walks its inputs.
  std::vector<std::unique_ptr<ppc_opened>> files;

  // Opens the fixture and appends it to the output's input chain. The order of the calls is
  // therefore the order of the link, on which the APU tests depend. A file that could not be
  // opened gives null and is left off the chain.
  oxel *
  add (ppc_link_output &out, const std::string &name)
  {
    files.push_back (std::make_unique<ppc_opened> (name));
    oxel *file = files.back ()->get ();
    if (file == nullptr)
      return nullptr;
    // tail points at the link field, not at a file, so an empty chain and a filled one are handled
    // alike: it stops at the field that holds null, and the new file is stored there.
    oxel **tail = &out.info ()->first_input;
    while (*tail != nullptr)
      tail = &(*tail)->link_next;
    *tail = file;
    return file;
  }
};

// Merges INPUT's private data into the link's output, as the linker does
// for every input.
bool
merge (oxel *input, oxel_link_info *info)
{
  // The routine is taken from the input's vector, not the output's, so an input of the other byte
  // order is judged by its own vector's routine.
  return input->vector->merge_file_private (input, info);
}

std::string
path_of (const char *name)
{
  // Messages name an input by its full path, so the expected texts are built with this and not
  // with the bare fixture name.
  return ppc_fixture (name);
}
}

// ---------------------------------------------------------------------------
// Vectors and records.

TEST (ppc_vectors, list_places_twins_and_lookup)
{
  // One vector and what it must hold. A null twin means that the vector names no counterpart of
  // the other byte order.
  struct row
  {
    const oxel_format_vector *vector;
    const char *name;
    oxel_byte_order order;
    uint8_t rank;
    const oxel_format_vector *twin;
    const elf_backend_data *record;
    // Index in oxel_vector_list, or -1 for a vector that is not in the list.
    int list_position;
  };
  // Twins share one back-end record: elf64-powerpc and elf64-powerpcle, for example, both point to
  // oxel_elf64_powerpc_backend. A change to such a record therefore affects both byte orders.
  const row rows[] = {
    {&oxel_elf64_powerpc_freebsd_vec, "elf64-powerpc-freebsd", OXEL_ENDIAN_BIG, 0, &oxel_elf64_powerpcle_freebsd_vec,
     &oxel_elf64_powerpc_freebsd_backend, 0},
    {&oxel_elf64_powerpc_vec, "elf64-powerpc", OXEL_ENDIAN_BIG, 1, &oxel_elf64_powerpcle_vec,
     &oxel_elf64_powerpc_backend, 1},
    {&oxel_elf32_powerpc_vec, "elf32-powerpc", OXEL_ENDIAN_BIG, 1, &oxel_elf32_powerpcle_vec,
     &oxel_elf32_powerpc_backend, 2},
    {&oxel_elf32_powerpc_freebsd_vec, "elf32-powerpc-freebsd", OXEL_ENDIAN_BIG, 0, nullptr,
     &oxel_elf32_powerpc_freebsd_backend, 3},
    {&oxel_elf32_powerpcle_vec, "elf32-powerpcle", OXEL_ENDIAN_LITTLE, 1, &oxel_elf32_powerpc_vec,
     &oxel_elf32_powerpc_backend, 4},
    {&oxel_elf64_powerpcle_freebsd_vec, "elf64-powerpcle-freebsd", OXEL_ENDIAN_LITTLE, 0,
     &oxel_elf64_powerpc_freebsd_vec, &oxel_elf64_powerpc_freebsd_backend, -1},
    {&oxel_elf64_powerpcle_vec, "elf64-powerpcle", OXEL_ENDIAN_LITTLE, 1, &oxel_elf64_powerpc_vec,
     &oxel_elf64_powerpc_backend, -1},
    {&oxel_elf32_powerpc_vxworks_vec, "elf32-powerpc-vxworks", OXEL_ENDIAN_BIG, 1, nullptr,
     &oxel_elf32_powerpc_vxworks_backend, -1},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.name);
      const oxel_format_vector *v = w.vector;
      EXPECT_STREQ (v->name, w.name);
      EXPECT_EQ (v->flavour, OXEL_FLAVOUR_ELF);
      EXPECT_EQ (v->data_byte_order, w.order);
      EXPECT_EQ (v->header_byte_order, w.order);
      EXPECT_EQ (v->probe_rank, w.rank);
      EXPECT_EQ (v->other_endian, w.twin);
      EXPECT_EQ (v->format_private, w.record);
      // The masks and the member name limits don't depend on the row: the 32-bit and 64-bit
      // vectors of both byte orders must agree on them.
      EXPECT_EQ (v->file_flags_mask, 0xcec1ffu);
      EXPECT_EQ (v->section_flags_mask, 0x3c1a13fu);
      EXPECT_EQ (v->member_name_pad, '/');
      EXPECT_EQ (v->member_name_max, 15);
      EXPECT_TRUE (v->keep_section_symbols);
      // The data routines follow the byte order.
      oxel_byte two[2];
      v->data_put16 (0x1234, two);
      // Stored big endian, 0x1234 begins with 0x12, and stored little endian with 0x34, so the
      // first byte is enough to tell which routine was installed.
      EXPECT_EQ (two[0], w.order == OXEL_ENDIAN_BIG ? 0x12 : 0x34);
      // Position 0 is a valid place, so the test is for a negative number and not for zero.
      if (w.list_position >= 0)
        {
          EXPECT_EQ (oxel_vector_list[w.list_position], v);
          EXPECT_EQ (_oxel_find_target (w.name), v);
        }
      else
        {
          // Only the list is searched by name: the twins and the VxWorks
          // vector stay out of reach.
          EXPECT_EQ (_oxel_find_target (w.name), nullptr);
          // The failed lookup has to set the error as well as return null, since callers report
          // the reason from oxel_last_error.
          EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNKNOWN_TARGET);
        }
    }
  // The default is also the vector at position 0 of the list.
  EXPECT_EQ (oxel_default_vector (), &oxel_elf64_powerpc_freebsd_vec);
}

TEST (ppc_vectors, record_values)
{
  // Only what differs between the records is kept here. Values common to them all, such as the
  // page sizes, are written out in the loop.
  struct row
  {
    const elf_backend_data *record;
    uint32_t target_id, target_os;
    int machine, osabi;
    uint64_t got_header;
    uint32_t features;
  };
  // Each FreeBSD record differs from its generic one in these columns only by OSABI 9. The VxWorks
  // record differs from the plain 32-bit one in the target OS, the GOT header size and the
  // features.
  const row rows[] = {
    {&oxel_elf64_powerpc_backend, 30, 0, EM_PPC64, 0, 8, 0x803670f8},
    {&oxel_elf64_powerpc_freebsd_backend, 30, 0, EM_PPC64, 9, 8, 0x803670f8},
    {&oxel_elf32_powerpc_backend, 29, 0, EM_PPC, 0, 0, 0x833e5078},
    {&oxel_elf32_powerpc_freebsd_backend, 29, 0, EM_PPC, 9, 0, 0x833e5078},
    {&oxel_elf32_powerpc_vxworks_backend, 29, 2, EM_PPC, 0, 12, 0x833e4ef8},
  };
  for (const row &w : rows)
    {
      const elf_backend_data *r = w.record;
      // The sum is distinct for each row: 3000 and 3009 for the 64-bit records, 2900, 2909 and
      // 2902 for the 32-bit ones, so a failure can be traced to its record.
      SCOPED_TRACE (w.target_id * 100 + w.osabi + w.target_os);
      EXPECT_EQ (r->arch, (uint32_t) OXEL_ARCH_POWERPC);
      EXPECT_EQ (r->target_id, w.target_id);
      EXPECT_EQ (r->target_os, w.target_os);
      EXPECT_EQ (r->machine_code, w.machine);
      EXPECT_EQ (r->osabi, w.osabi);
      EXPECT_EQ (r->max_page_size, 0x10000u);
      EXPECT_EQ (r->min_page_size, 0x1000u);
      EXPECT_EQ (r->common_page_size, 0x1000u);
      EXPECT_EQ (r->dynamic_section_flags, ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED);
      EXPECT_EQ (r->got_header_size, w.got_header);
      EXPECT_EQ (r->attr_section_type, SHT_GNU_ATTRIBUTES);
      EXPECT_EQ (r->features, w.features);
      // These records supply a lookup only for relocations with addends, which is checked below as
      // rela_to_howto.
      EXPECT_EQ (r->rel_to_howto, nullptr);
      // The word size follows from the machine code, and the expectations below are chosen by it.
      // A new record needs no extra column for them.
      bool wide = w.machine == (int) EM_PPC64;
      EXPECT_EQ (r->s->elf_class, wide ? ELFCLASS64 : ELFCLASS32);
      EXPECT_EQ (r->rela_to_howto, wide ? ppc64_elf_rela_to_howto : ppc_elf_rela_to_howto);
      EXPECT_EQ (r->alt_machine_code_1, wide ? 0u : 0x9025u);
      EXPECT_EQ (r->alt_machine_code_2, wide ? 0u : 17u);
      // Only the 64-bit records bring a table of named sections.
      EXPECT_EQ (r->named_sections != nullptr, wide);
      // Hooks of the generic record that every record keeps.
      EXPECT_NE (r->special_section_lookup, nullptr);
      EXPECT_NE (r->fde_pointer_size, nullptr);
    }
}

TEST (ppc_vectors, special_sections)
{
  // The flags are those the section is created with, and they can decide the rule. A type of 0
  // says that no rule may be found, and sh_flags is then ignored.
  struct row
  {
    const oxel_format_vector *vector;
    const char *name;
    flagword flags;
    uint32_t type;
    uint64_t sh_flags;
  };
  // The three .plt rows show that a name alone does not settle the rule. The 64-bit one is NOBITS
  // without flags, the 32-bit one with CODE is executable NOBITS, and the 32-bit one with LOAD is
  // PROGBITS. The rows .sdata.x and .sdata2.y check that a suffix after the dot still matches.
  const row rows[] = {
    {&oxel_elf64_powerpc_vec, ".toc", DATA, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf64_powerpc_vec, ".toc1", DATA, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf64_powerpc_vec, ".tocbss", DATA, SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf64_powerpc_vec, ".plt", DATA, SHT_NOBITS, 0},
    {&oxel_elf64_powerpc_vec, ".sdata.x", DATA, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf64_powerpc_vec, ".sbss", DATA, SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf64_powerpc_vec, ".text", CODE, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
    {&oxel_elf32_powerpc_vec, ".plt", CODE, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR},
    {&oxel_elf32_powerpc_vec, ".plt", LOAD, SHT_PROGBITS, SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".sbss2", DATA, SHT_PROGBITS, SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".sdata2.y", DATA, SHT_PROGBITS, SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".sbss", DATA, SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".tags", DATA, SHT_ORDERED, SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".PPC.EMB.apuinfo", DATA, SHT_NOTE, 0},
    {&oxel_elf32_powerpc_vec, ".PPC.EMB.sdata0", DATA, SHT_PROGBITS, SHF_ALLOC},
    {&oxel_elf32_powerpc_vec, ".toc", DATA, 0, 0},
    {&oxel_elf32_powerpc_vec, ".data", DATA, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (std::string (w.vector->name) + " " + w.name);
      // Each row gets a new file, so the repeated names, such as .plt, never meet in the same one.
      ppc_detached f (w.vector);
      asection *s = oxel_add_section_with_flags (f.get (), w.name, w.flags);
      ASSERT_NE (s, nullptr);
      // The rule is looked up again with the flags the section has now.
      const elf_named_section_rule *rule = get_elf_backend_data (f.get ())->special_section_lookup (f.get (), s);
      // The 32-bit vector has no rule for .toc, although the 64-bit one does.
      if (w.type == 0)
        {
          EXPECT_EQ (rule, nullptr);
          continue;
        }
      ASSERT_NE (rule, nullptr);
      EXPECT_EQ (rule->type, w.type);
      EXPECT_EQ (rule->flags, w.sh_flags);
      // The back-end's own section data must be there as soon as the section has been added, for
      // rows of both word sizes.
      EXPECT_EQ (ppc64_section_data (s) != nullptr, true);
    }
}

TEST (ppc_vectors, section_hooks_of_the_32_bit_records)
{
  ppc_detached f (&oxel_elf32_powerpc_vec);
  asection *tags = oxel_add_section_with_flags (f.get (), ".tags", ALLOC | SORT_ENTRIES);
  Elf_Internal_Shdr header {};
  // The header starts with the ordinary type so that the change to SHT_ORDERED below can only come
  // from the hook, which edits the header in place.
  header.sh_type = SHT_PROGBITS;
  EXPECT_TRUE (ppc_elf_prepare_section_header (f.get (), &header, tags));
  EXPECT_EQ (header.sh_type, SHT_ORDERED);

  // Cleared first, so that the value compared below is exactly what the hook put in.
  uint64_t flags = 0;
  EXPECT_TRUE (ppc_elf_section_flag_by_name ("SHF_PPC_VLE", &flags));
  EXPECT_EQ (flags, 0x10000000u);
  // The hook knows only the processor's own flag names. For a general one such as SHF_WRITE it
  // answers false.
  EXPECT_FALSE (ppc_elf_section_flag_by_name ("SHF_WRITE", &flags));

  // The file holds only .tags so far, which needs no program header of its own.
  EXPECT_EQ (ppc_elf_extra_phdr_count (f.get (), nullptr), 0);
  oxel_add_section_with_flags (f.get (), ".sbss2", ALLOC);
  // Of the two sections added here only .sbss2 has ALLOC, and the count goes from 0 to 1, not to
  // 2.
  oxel_add_section_with_flags (f.get (), ".PPC.EMB.sbss0", 0);
  EXPECT_EQ (ppc_elf_extra_phdr_count (f.get (), nullptr), 1);

  arelent slot {};
  slot.address = 0x10024;
  // The answer is the address in the relocation itself. Neither the index 3 nor the section passed
  // along shifts it.
  EXPECT_EQ (ppc_elf_plt_entry_address (3, tags, &slot), 0x10024u);
}

TEST (ppc_vectors, sections_made_from_headers_get_target_flags)
{
  // All bits of set must be present and all bits of clear absent. Flags named in neither are not
  // checked.
  struct row
  {
    const char *file, *section;
    flagword set, clear;
  };
  const row rows[] = {
    {"flags-small.o", ".sdata", SMALL_DATA, 0},
    {"flags-small.o", ".sbss.x", SMALL_DATA, 0},
    {"flags-small.o", ".text", 0, SMALL_DATA},
    {"flags-ordered32.o", ".tags", SORT_ENTRIES | EXCLUDE, SMALL_DATA},
    {"flags-ordered32.o", ".PPC.EMB.sdata0", SORT_ENTRIES | SMALL_DATA, EXCLUDE},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (std::string (w.file) + " " + w.section);
      ppc_opened f (w.file);
      ASSERT_TRUE (f.recognised ());
      asection *s = oxel_lookup_section (f.get (), w.section);
      ASSERT_NE (s, nullptr);
      // Comparing with w.set, not with zero, demands every bit. For .text, whose set is 0, this
      // holds trivially and the clear mask does the work.
      EXPECT_EQ (s->flags & w.set, w.set);
      EXPECT_EQ (s->flags & w.clear, 0u);
    }
}

// ---------------------------------------------------------------------------
// Recognition of compiler output.

TEST (ppc_vectors, clang_objects_recognised_with_flags_printed)
{
  // A null machine means that a vector outside this back end takes the file, and then only the
  // vector's name is checked.
  struct row
  {
    const char *file;
    const char *vector;
    const char *machine;
    const char *flags_line;     // last line of the private printout, or none
  };
  const row rows[] = {
    {"code-powerpc64-unknown-freebsd14.4.o", "elf64-powerpc-freebsd", "powerpc:common64",
     "private flags = 0x2: [abiv2]"},
    {"code-powerpc64-linux-gnu.o", "elf64-powerpc", "powerpc:common64", nullptr},
    {"code-powerpc-unknown-freebsd14.4.o", "elf32-powerpc-freebsd", "powerpc:common", nullptr},
    {"code-powerpc-linux-gnu.o", "elf32-powerpc", "powerpc:common", nullptr},
    // Little-endian 64-bit PowerPC is reached only as a twin.
    {"code-powerpc64le-linux-gnu.o", "elf64-little", nullptr, nullptr},
    {"flags-v1.o", "elf64-powerpc-freebsd", "powerpc:common64", "private flags = 0x1: [abiv1]"},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.file);
      ppc_opened f (w.file);
      ASSERT_TRUE (f.recognised ()) << oxel_error_text (oxel_last_error ());
      EXPECT_STREQ (f.get ()->vector->name, w.vector);
      if (w.machine == nullptr)
        continue;
      EXPECT_STREQ (oxel_arch_info_of (f.get ())->display_name, w.machine);
      std::string printed = printed_private (f.get ());
      // Without an expected line the phrase must not occur at all. With one, everything from the
      // phrase to the end of the text must equal that line and its newline, so nothing may be
      // printed after it.
      if (w.flags_line == nullptr)
        EXPECT_EQ (printed.find ("private flags"), std::string::npos) << printed;
      else
        EXPECT_EQ (printed.substr (printed.find ("private flags")), std::string (w.flags_line) + "\n") << printed;
    }
}

TEST (ppc_vectors, twins_recognise_little_endian_files_through_their_records)
{
  // A probe list of a single vector, closed by null. Through the normal list this file would go to
  // elf64-little.
  const oxel_format_vector *const only[] = {oxel_elf64_powerpc_vec.other_endian, nullptr};
  const oxel_format_vector *const *saved = _oxel_probe_vectors;
  _oxel_probe_vectors = only;
  ppc_opened f ("code-powerpc64le-linux-gnu.o");
  // Put back before the first ASSERT, because a failed ASSERT leaves the function at once and
  // later tests would then probe with the short list.
  _oxel_probe_vectors = saved;
  ASSERT_TRUE (f.recognised ());
  EXPECT_STREQ (f.get ()->vector->name, "elf64-powerpcle");
  EXPECT_STREQ (oxel_arch_info_of (f.get ())->display_name, "powerpc:common64");
  // The file is printed twice, once for the text and once for the offset into it. The pointer
  // stays valid because the temporary string lives until the whole comparison is done.
  EXPECT_STREQ (printed_private (f.get ()).c_str () + printed_private (f.get ()).find ("private"),
                "private flags = 0x2: [abiv2]\n");
  // relocation_names turns a failed symbol read into an empty list, so the failure is caught here,
  // where its cause is plain.
  ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
  std::vector<std::string> names = relocation_names (f.get ());
  EXPECT_EQ (names, lines_of (read_file (ppc_fixture ("code-powerpc64le-linux-gnu.o.relocs"))));
}

TEST (ppc_vectors, relocation_names_as_llvm_lists_them)
{
  for (const char *name : {"code-powerpc64-unknown-freebsd14.4.o", "code-powerpc64-linux-gnu.o",
                           "code-powerpc-unknown-freebsd14.4.o", "code-powerpc-linux-gnu.o",
                           "code-pic-powerpc-unknown-freebsd14.4.o", "relocs64.o", "relocs32.o"})
    {
      SCOPED_TRACE (name);
      ppc_opened f (name);
      ASSERT_TRUE (f.recognised ());
      ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
      std::vector<std::string> expected = lines_of (read_file (ppc_fixture (std::string (name) + ".relocs")));
      // An empty expectation would equal the empty list that relocation_names gives on failure,
      // and the comparison below would then pass without testing anything.
      ASSERT_FALSE (expected.empty ());
      EXPECT_EQ (relocation_names (f.get ()), expected);
    }
}

TEST (ppc_vectors, machine_from_apu_information)
{
  struct row
  {
    const char *file;
    const char *machine;
  };
  // An APU note that points to no particular processor leaves the general machine, powerpc:common,
  // as the row with the unknown APU shows.
  const row rows[] = {
    {"flags-apu-ab32.o", "powerpc:e500"},
    {"flags-apu-e500mc32.o", "powerpc:e500mc"},
    {"flags-apu-vle32.o", "powerpc:vle"},
    {"flags-apu-unknown32.o", "powerpc:common"},
    {"flags-hard32.o", "powerpc:common"},
  };
  for (const row &w : rows)
    {
      ppc_opened f (w.file);
      ASSERT_TRUE (f.recognised ()) << w.file;
      EXPECT_STREQ (oxel_arch_info_of (f.get ())->display_name, w.machine) << w.file;
    }
}

TEST (ppc_vectors, vle_sections_make_a_big_endian_32_bit_file_vle)
{
  // The same object with SHF_PPC_VLE added to the flags of its .text.
  std::string bytes = read_file (ppc_fixture ("code-powerpc-unknown-freebsd14.4.o"));
  // Opened only to learn where the section header of .text lies. The change is made to the copy in
  // bytes.
  ppc_opened plain ("code-powerpc-unknown-freebsd14.4.o");
  ASSERT_TRUE (plain.recognised ());
  asection *text = oxel_lookup_section (plain.get (), ".text");
  ASSERT_NE (text, nullptr);
  unsigned index = oxel_elf_section_data (text)->this_idx;
  // A 32-bit ELF section header takes 40 bytes, so for index 2 it starts 80 bytes after e_shoff.
  // Its sh_flags field lies 8 bytes further on.
  uint64_t header = plain.elf ()->file_header.e_shoff + 40 * index;
  uint32_t flags = (uint32_t) oxel_load_be32 (bytes.data () + header + 8);
  // The flag is added to those already there, and stored big endian as the rest of this file is.
  oxel_store_be32 (flags | 0x10000000, bytes.data () + header + 8);
  scratch_dir dir;
  write_file (dir.file ("vle.o"), bytes);
  oxel *f = oxel_open_for_reading (dir.file ("vle.o").c_str (), nullptr);
  ASSERT_TRUE (oxel_probe_format (f, OXEL_KIND_OBJECT));
  EXPECT_STREQ (oxel_arch_info_of (f)->display_name, "powerpc:vle");
  // This file was opened without the ppc_opened wrapper, so the test has to close it, and does so
  // while the scratch directory still exists.
  oxel_close_without_writing (f);
}

// ---------------------------------------------------------------------------
// Function extents and descriptors of ELFv1 objects.

TEST (ppc_vectors, descriptor_symbols_lead_to_their_code)
{
  ppc_opened f ("code-powerpc64-linux-gnu.o");
  ASSERT_TRUE (f.recognised ());
  ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
  long bound = oxel_symtab_bound (f.get ());
  ASSERT_GT (bound, 0);
  std::vector<asymbol *> symbols (bound / sizeof (asymbol *) + 1);
  long count = oxel_read_symtab (f.get (), symbols.data ());
  asection *text = oxel_lookup_section (f.get (), ".text");
  // In ELFv1 a function's symbol points to a descriptor in .opd, not to its code. The tests below
  // follow that step to .text.
  asection *opd = oxel_lookup_section (f.get (), ".opd");
  ASSERT_NE (opd, nullptr);
  const elf_backend_data *record = get_elf_backend_data (f.get ());
  // Counts the two functions that were met. Without it the loop would also pass if their symbols
  // were missing.
  int found = 0;
  for (long i = 0; i < count; i++)
    {
      asymbol *s = symbols[i];
      // Preset to a value that no function has, because 0 is the right answer for "entry" and an
      // output left untouched must not look like it.
      oxel_vma code = ~oxel_vma (0);
      if (strcmp (s->name, "entry") == 0)
        {
          // The extent 168 is 0xa8, so this function ends just where the code of "wide" begins.
          EXPECT_EQ (record->function_extent (s, text, &code), 168u);
          EXPECT_EQ (code, 0u);
          found++;
        }
      else if (strcmp (s->name, "wide") == 0)
        {
          EXPECT_GT (record->function_extent (s, text, &code), 0u);
          EXPECT_EQ (code, 0xa8u);
          // The extent is given only for the section that holds the code. Asked about .opd, where
          // the descriptor itself lies, the hook answers 0.
          EXPECT_EQ (record->function_extent (s, opd, &code), 0u);
          found++;
        }
      else if (strcmp (s->name, "table") == 0)
        {
          // "table" is not a function, so it has no extent even though it is an ordinary symbol of
          // the file.
          EXPECT_EQ (record->function_extent (s, text, &code), 0u);
        }
    }
  EXPECT_EQ (found, 2);
  // Descriptor lookups: the last relocation never starts a pair, and an
  // offset between descriptors names nothing.
  asection *code_section = nullptr;
  oxel_vma offset = 0;
  // ELFv1 descriptors here are 24 bytes long, so 0x18 is the start of the second one, which
  // belongs to "wide".
  EXPECT_EQ (ppc64_opd_code_address (opd, 0x18, &code_section, &offset, false), 0xa8u);
  EXPECT_EQ (code_section, text);
  // Offset 0x8 is the TOC word inside the first descriptor, not the start of one. The two result
  // pointers may be null when only the address is wanted.
  EXPECT_EQ (ppc64_opd_code_address (opd, 0x8, nullptr, nullptr, false), ~oxel_vma (0));
  // 0x18 + 8 = 0x20 is the TOC word of the second descriptor, which carries the last relocation.
  EXPECT_EQ (ppc64_opd_code_address (opd, 0x20, nullptr, nullptr, false), ~oxel_vma (0));
  // A section that holds no descriptors gives the same all-ones answer as a bad offset.
  EXPECT_EQ (ppc64_opd_code_address (text, 0, nullptr, nullptr, false), ~oxel_vma (0));
}

// ---------------------------------------------------------------------------
// The TOC base and descriptor symbols of an output.

TEST (ppc_vectors, toc_base_from_the_output_sections)
{
  struct section_row
  {
    const char *name;
    flagword flags;
    oxel_vma vma;
  };
  // base is the expected TOC base for an output made of just these sections.
  struct row
  {
    std::vector<section_row> sections;
    oxel_vma base;
  };
  const flagword code = ALLOC | LOAD | CODE | READONLY;
  // The address of the chosen section is rounded down to 256 bytes, so 0x10020123 gives
  // 0x10020100. The rows go down the order of preference: .got, then .toc when .got is excluded,
  // writable small data, read-only small data, writable data, and last any allocated section. With
  // nothing allocated the base is 0.
  const row rows[] = {
    {{{".text", code, 0x10000000}, {".got", ALLOC | LOAD, 0x10020123}}, 0x10020100},
    {{{".got", ALLOC | LOAD | EXCLUDE, 0x10010000}, {".toc", ALLOC | LOAD, 0x10030080}}, 0x10030000},
    {{{".rodata", ALLOC | READONLY | SMALL_DATA, 0x10050000}, {".sdata", ALLOC | SMALL_DATA, 0x10040010}},
     0x10040000},
    {{{".text", code, 0x10000000}, {".rodata", ALLOC | READONLY | SMALL_DATA, 0x10050010}}, 0x10050000},
    {{{".text", code, 0x10000000}, {".rodata", ALLOC | READONLY, 0x10050000}, {".data", ALLOC, 0x10060044}},
     0x10060000},
    {{{".text", code, 0x10000f00}}, 0x10000f00},
    {{{".comment", 0, 0x1234}}, 0},
  };
  for (const row &w : rows)
    {
      ppc_detached f (&oxel_elf64_powerpc_freebsd_vec, "out");
      for (const section_row &r : w.sections)
        oxel_add_section_with_flags (f.get (), r.name, r.flags)->vma = r.vma;
      EXPECT_EQ (ppc64_elf_choose_toc_base (f.get ()), w.base) << w.sections[0].name;
      // The choice is also stored in the file's own data, so calling the function changes the
      // output and does not merely answer a question.
      EXPECT_EQ (f.elf ()->gp, w.base);
    }
}

TEST (ppc_vectors, symbols_of_edited_descriptors_move_or_go)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  asection *opd = oxel_add_section_with_flags (f.get (), ".opd", ALLOC | LOAD | DATA | CONTENTS);
  // 48 bytes are three slots of 16, one for each number in adjust below.
  opd->size = 48;
  opd->vma = 0x20000;
  // The section acts as its own output, so the addresses of the symbols are counted from its vma.
  opd->output_section = opd;
  ppc64_elf_section_data *data = ppc64_section_data (opd);
  // Indexed by the offset in .opd divided by 16: 0 leaves a symbol where it is, -1 marks a removed
  // descriptor, and another number is added to the symbol's value.
  static int64_t adjust[] = {0, -1, 16};
  // The kind tells the hook that the table set next is present and may be used.
  data->section_kind = PPC64_SECTION_OPD;
  data->second.opd_adjust = adjust;
  oxel_link_info info {};
  info.output_kind = OXEL_OUTPUT_EXECUTABLE;
  const elf_backend_data *record = get_elf_backend_data (f.get ());
  Elf_Internal_Sym removed {0x20000 + 16, 0, 0, 0, 0, 0, 0};
  // Offset 16 is slot 1, whose entry is -1. The answer 2 drops the symbol from the output, while 1
  // keeps it.
  EXPECT_EQ (record->on_output_symbol (&info, "f", &removed, opd, nullptr), 2);
  Elf_Internal_Sym moved {0x20000 + 32, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ (record->on_output_symbol (&info, "g", &moved, opd, nullptr), 1);
  // Offset 32 is slot 2, whose entry is 16, so the symbol ends up at offset 48.
  EXPECT_EQ (moved.st_value, 0x20000u + 48);
  Elf_Internal_Sym outside {0x20000 + 64, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ (record->on_output_symbol (&info, "h", &outside, opd, nullptr), 1);
  // Offset 64 lies beyond the 48 bytes of the section, where adjust has no entry, so the value
  // must stay as it was.
  EXPECT_EQ (outside.st_value, 0x20000u + 64);
  // A relocatable output counts from the section, not its address.
  info.output_kind = OXEL_OUTPUT_RELOCATABLE;
  // The value is now the bare offset 16, which again selects slot 1 and its -1.
  Elf_Internal_Sym relocatable {16, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ (record->on_output_symbol (&info, "f", &relocatable, opd, nullptr), 2);
  asection *text = oxel_add_section_with_flags (f.get (), ".text", ALLOC | CODE);
  // The same value 16 in .text is kept, because the table applies only to the section of
  // descriptors.
  EXPECT_EQ (record->on_output_symbol (&info, "t", &relocatable, text, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Merging in a link.

TEST (ppc_vectors, abi_versions_merge_into_a_64_bit_output)
{
  ppc_link_output out ("elf64-powerpc-freebsd");
  ASSERT_NE (out.get (), nullptr);
  // The output begins as ABI version 2, so the result does not hang on which input comes first.
  out.elf ()->file_header.e_flags = 2;
  link_inputs inputs;
  oxel *none = inputs.add (out, "flags-none.o");
  oxel *v1 = inputs.add (out, "flags-v1.o");
  oxel *v2 = inputs.add (out, "flags-v2.o");
  ASSERT_NE (v1, nullptr);
  captured_messages messages;
  // An input that states no ABI version fits any output.
  EXPECT_TRUE (merge (none, out.info ()));
  EXPECT_TRUE (merge (v2, out.info ()));
  EXPECT_FALSE (merge (v1, out.info ()));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  // Changed in the parsed header after opening. The value 4 lies outside the two low bits that
  // hold the ABI version.
  oxel_elf_object_data (none)->file_header.e_flags = 4;
  EXPECT_FALSE (merge (none, out.info ()));
  // One message for each of the two refusals, so the merges that succeeded printed nothing.
  ASSERT_EQ (messages.lines ().size (), 2u);
  EXPECT_EQ (messages.lines ()[0], path_of ("flags-v1.o") + ": ABI version 1 is not compatible with ABI version 2 output");
  EXPECT_EQ (messages.lines ()[1], path_of ("flags-none.o") + " uses unknown e_flags 0x4");

  // An input of the other byte order never merges.
  const oxel_format_vector *const only[] = {&oxel_elf64_powerpcle_vec, nullptr};
  const oxel_format_vector *const *saved = _oxel_probe_vectors;
  _oxel_probe_vectors = only;
  ppc_opened little ("code-powerpc64le-linux-gnu.o");
  _oxel_probe_vectors = saved;
  ASSERT_TRUE (little.recognised ());
  // With its flags cleared, only the byte order is left as a reason to refuse this file.
  oxel_elf_object_data (little.get ())->file_header.e_flags = 0;
  EXPECT_FALSE (merge (little.get (), out.info ()));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (messages.lines ().back (), path_of ("code-powerpc64le-linux-gnu.o")
                                          + ": compiled for a little endian system and target is big endian");

  // What the linker makes itself is not checked.
  little.get ()->flags |= OXEL_LINKER_CREATED;
  // The same file that was refused above is now accepted, because the mark is looked at before the
  // byte order.
  EXPECT_TRUE (merge (little.get (), out.info ()));
}

TEST (ppc_vectors, floating_point_attributes_merge)
{
  struct row
  {
    const char *target;
    const char *first, *second;
    // Marks the second input as a shared library, for which a mismatch is reported but does not
    // stop the link.
    bool second_shared;
    const char *message;        // with %1 the first file, %2 the second
    bool merges;
  };
  // A message names the hard-float file first whichever file came first in the link, so rows with
  // the inputs swapped have %1 and %2 swapped too. The two rows of flags-hard32.o and
  // flags-soft32.o differ only in second_shared: same message, other result.
  const row rows[] = {
    {"elf64-powerpc-freebsd", "flags-hard.o", "flags-soft.o", false, "%1 uses hard float, %2 uses soft float", false},
    {"elf64-powerpc-freebsd", "flags-soft.o", "flags-hard.o", false, "%2 uses hard float, %1 uses soft float", false},
    {"elf32-powerpc-freebsd", "flags-hard32.o", "flags-soft32.o", false, "%1 uses hard float, %2 uses soft float",
     false},
    {"elf32-powerpc-freebsd", "flags-hard32.o", "flags-soft32.o", true, "%1 uses hard float, %2 uses soft float",
     true},
    {"elf32-powerpc-freebsd", "flags-hard32.o", "flags-single32.o", false,
     "%1 uses double-precision hard float, %2 uses single-precision hard float", false},
    {"elf32-powerpc-freebsd", "flags-long64-32.o", "flags-ibm32.o", false,
     "%1 uses 64-bit long double, %2 uses 128-bit long double", false},
    {"elf32-powerpc-freebsd", "flags-ibm32.o", "flags-ieee32.o", false,
     "%1 uses IBM long double, %2 uses IEEE long double", false},
    {"elf32-powerpc-freebsd", "flags-hard32.o", "flags-ibm32.o", false, nullptr, true},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (std::string (w.first) + " then " + w.second);
      ppc_link_output out (w.target);
      link_inputs inputs;
      oxel *first = inputs.add (out, w.first);
      oxel *second = inputs.add (out, w.second);
      ASSERT_NE (second, nullptr);
      // Set by hand after opening, so an ordinary object can stand for a shared library.
      if (w.second_shared)
        second->flags |= DYNAMIC;
      captured_messages messages;
      // The first input meets an output without attributes and so can't clash with anything.
      EXPECT_TRUE (merge (first, out.info ()));
      EXPECT_EQ (merge (second, out.info ()), w.merges);
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
          continue;
        }
      std::string expected = w.message;
      // The markers are searched for by name, since %2 comes before %1 in some rows.
      expected.replace (expected.find ("%1"), 2, path_of (w.first));
      expected.replace (expected.find ("%2"), 2, path_of (w.second));
      ASSERT_EQ (messages.lines ().size (), 1u);
      EXPECT_EQ (messages.lines ()[0], expected);
      const elf_attribute &merged = out.elf ()->known_attributes[1][Tag_GNU_Power_ABI_FP];
      // Bit 8 of the kind marks the merged attribute as being in error. It is set when the merge
      // is refused and stays clear when a shared library only causes a message.
      EXPECT_EQ ((merged.kind & 8) != 0, !w.merges);
    }
}

TEST (ppc_vectors, vector_and_struct_return_attributes_merge)
{
  struct row
  {
    const char *first, *second;
    const char *message;
  };
  // AltiVec is named before SPE, and r3/r4 before memory, whichever input came first. The generic
  // vector ABI agrees with AltiVec in both orders and gives no message.
  const row rows[] = {
    {"flags-spe32.o", "flags-altivec32.o", "%2 uses AltiVec vector ABI, %1 uses SPE vector ABI"},
    {"flags-altivec32.o", "flags-spe32.o", "%1 uses AltiVec vector ABI, %2 uses SPE vector ABI"},
    {"flags-altivec32.o", "flags-generic32.o", nullptr},
    {"flags-generic32.o", "flags-altivec32.o", nullptr},
    {"flags-r3r4-32.o", "flags-memory32.o", "%1 uses r3/r4 for small structure returns, %2 uses memory"},
    {"flags-memory32.o", "flags-r3r4-32.o", "%2 uses r3/r4 for small structure returns, %1 uses memory"},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (std::string (w.first) + " then " + w.second);
      ppc_link_output out ("elf32-powerpc");
      link_inputs inputs;
      oxel *first = inputs.add (out, w.first);
      oxel *second = inputs.add (out, w.second);
      ASSERT_NE (second, nullptr);
      captured_messages messages;
      EXPECT_TRUE (merge (first, out.info ()));
      // There is no milder case here: a row with a message is always a refused merge.
      EXPECT_EQ (merge (second, out.info ()), w.message == nullptr);
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
          continue;
        }
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      std::string expected = w.message;
      expected.replace (expected.find ("%1"), 2, path_of (w.first));
      expected.replace (expected.find ("%2"), 2, path_of (w.second));
      ASSERT_EQ (messages.lines ().size (), 1u);
      EXPECT_EQ (messages.lines ()[0], expected);
    }
}

TEST (ppc_vectors, e_flags_merge_of_32_bit_inputs)
{
  // merged is the output's e_flags after both inputs. Where the second one is refused it equals
  // first.
  struct row
  {
    uint64_t first, second;
    const char *message;        // %2 the second file
    uint64_t merged;
  };
  // The library flag gives way: with EF_PPC_RELOCATABLE the output becomes plainly relocatable.
  // EF_PPC_EMB is added when only one input has it. The bits 0x1 and 0x2 have no merging rule, so
  // inputs that differ in them are refused.
  const row rows[] = {
    {0, EF_PPC_RELOCATABLE, "%2: compiled with -mrelocatable and linked with modules compiled normally", 0},
    {EF_PPC_RELOCATABLE, 0, "%2: compiled normally and linked with modules compiled with -mrelocatable",
     EF_PPC_RELOCATABLE},
    {EF_PPC_RELOCATABLE_LIB, EF_PPC_RELOCATABLE, nullptr, EF_PPC_RELOCATABLE},
    {EF_PPC_RELOCATABLE_LIB, EF_PPC_RELOCATABLE_LIB | EF_PPC_EMB, nullptr, EF_PPC_RELOCATABLE_LIB | EF_PPC_EMB},
    {0x1, 0x2, "%2: uses different e_flags (0x2) fields than previous modules (0x1)", 0x1},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.second);
      ppc_link_output out ("elf32-powerpc-freebsd");
      link_inputs inputs;
      oxel *first = inputs.add (out, "flags-hard32.o");
      oxel *second = inputs.add (out, "flags-soft32.o");
      ASSERT_NE (second, nullptr);
      // Equal attributes: only the flags differ.
      oxel_elf_object_data (second)->known_attributes[1][Tag_GNU_Power_ABI_FP] = {};
      // The flags are written into the parsed headers, so one pair of fixtures serves every row.
      oxel_elf_object_data (first)->file_header.e_flags = w.first;
      oxel_elf_object_data (second)->file_header.e_flags = w.second;
      captured_messages messages;
      EXPECT_TRUE (merge (first, out.info ()));
      // The first input's flags are taken over as they are, and the second input is measured
      // against them.
      EXPECT_EQ (out.elf ()->file_header.e_flags, w.first);
      EXPECT_EQ (merge (second, out.info ()), w.message == nullptr);
      EXPECT_EQ (out.elf ()->file_header.e_flags, w.merged);
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
          continue;
        }
      std::string expected = w.message;
      expected.replace (expected.find ("%2"), 2, path_of ("flags-soft32.o"));
      ASSERT_EQ (messages.lines ().size (), 1u);
      EXPECT_EQ (messages.lines ()[0], expected);
    }
}

TEST (ppc_vectors, apu_notes_merge_newest_first)
{
  ppc_link_output out ("elf32-powerpc");
  ASSERT_NE (out.get (), nullptr);
  // The output must have this section before the notes are collected, because the merged size is
  // stored in it.
  asection *note = oxel_add_section_with_flags (out.get (), ".PPC.EMB.apuinfo", CONTENTS);
  ASSERT_NE (note, nullptr);
  link_inputs inputs;
  inputs.add (out, "flags-apu-ab32.o");
  // An input without APU information in the middle of the chain adds nothing and must not stop the
  // collection.
  inputs.add (out, "flags-hard32.o");
  inputs.add (out, "flags-apu-bc32.o");
  const elf_backend_data *record = get_elf_backend_data (out.get ());
  captured_messages messages;
  record->before_layout (out.get (), out.info ());
  EXPECT_TRUE (messages.lines ().empty ());
  // Three header words make 12 bytes, the padded name 8 and three APU entries 12, which gives 32.
  EXPECT_EQ (note->size, 32u);
  EXPECT_TRUE (record->write_special_contents (out.get (), out.info (), note, nullptr));
  asection *text = oxel_add_section_with_flags (out.get (), ".text", CODE);
  // False says that the section is not one this hook writes, so its contents are left to the usual
  // path.
  EXPECT_FALSE (record->write_special_contents (out.get (), out.info (), text, nullptr));

  // Writing the output writes the merged note.
  std::string path = out.get ()->filename;
  // The file name was copied beforehand, because nothing of the output is used after it is closed.
  ASSERT_TRUE (out.close ());
  EXPECT_TRUE (messages.lines ().empty ()) << messages.lines ()[0];
  ppc_opened back (path);
  ASSERT_TRUE (back.recognised ());
  asection *merged = oxel_lookup_section (back.get (), ".PPC.EMB.apuinfo");
  ASSERT_NE (merged, nullptr);
  ASSERT_EQ (merged->size, 32u);
  oxel_byte bytes[32];
  ASSERT_TRUE (oxel_read_section_contents (back.get (), merged, bytes, 0, 32));
  // The sizes of name and data, the note type 2, the name "APUinfo" with its closing zero in two
  // words, and then three entries, 3 * 4 = 12 bytes of data.
  const uint32_t expected[] = {8, 12, 2, 0x41505569, 0x6e666f00, 0x01020001, 0x01010001, 0x01000001};
  for (unsigned i = 0; i < 8; i++)
    EXPECT_EQ (oxel_load_be32 (bytes + 4 * i), expected[i]) << i;
}

TEST (ppc_vectors, corrupt_apu_notes_end_the_collection)
{
  ppc_link_output out ("elf32-powerpc");
  asection *note = oxel_add_section_with_flags (out.get (), ".PPC.EMB.apuinfo", CONTENTS);
  link_inputs inputs;
  // The damaged note comes first on purpose: the sound one after it must then not be collected
  // either.
  inputs.add (out, "flags-apu-short32.o");
  inputs.add (out, "flags-apu-ab32.o");
  captured_messages messages;
  ppc_elf_apuinfo_collect (out.get (), out.info ());
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_EQ (messages.lines ()[0], "corrupt .PPC.EMB.apuinfo section in " + path_of ("flags-apu-short32.o"));
  // Nothing is kept from a collection that broke off, so the section stays empty.
  EXPECT_EQ (note->size, 0u);
  // With no entries collected there is nothing to write, and the function answers false even for
  // the note section itself.
  EXPECT_FALSE (ppc_elf_apuinfo_written (out.get (), out.info (), note, nullptr));
}

TEST (ppc_vectors, segments_that_mix_vle_and_classic_code_split)
{
  ppc_detached f (&oxel_elf32_powerpc_vec);
  elf_object_data *data = f.elf ();
  // The segment map hangs on the output data, so the test makes that by hand, zeroed, and attaches
  // it to the file.
  auto *output = static_cast<elf_output_data *> (oxel_arena_zalloc (f.get (), sizeof (elf_output_data)));
  data->output = output;
  // Adds a section and, if asked, sets the VLE flag in its ELF header, since the general section
  // flags have no bit for it here.
  auto section = [&] (const char *name, flagword flags, bool vle) {
    asection *s = oxel_add_section_with_flags (f.get (), name, flags);
    if (vle)
      oxel_elf_section_data (s)->this_hdr.sh_flags |= SHF_PPC_VLE;
    return s;
  };
  // Code changes kind once, between .text.vle2 and .text, so exactly one split is expected.
  asection *sections[] = {
    section (".rodata", ALLOC | READONLY, false), section (".text.vle", ALLOC | READONLY | CODE, true),
    section (".text.vle2", ALLOC | READONLY | CODE, true), section (".text", ALLOC | READONLY | CODE, false),
    section (".data", ALLOC, false),
  };
  // The section pointers sit at the end of the entry, so it is allocated with room for five of
  // them.
  auto *load = static_cast<elf_segment_entry *> (oxel_arena_zalloc (f.get (), elf_segment_entry_bytes (5)));
  load->p_type = PT_LOAD;
  load->nsections = 5;
  // Set beforehand so that the test can see the split clear it: a size given for five sections no
  // longer fits three.
  load->size_given = 1;
  memcpy (load->sections, sections, sizeof sections);
  output->segment_map = load;

  EXPECT_TRUE (ppc_elf_split_vle_segments (f.get (), nullptr));
  ASSERT_NE (load->next, nullptr);
  elf_segment_entry *rest = load->next;
  // .rodata stays with the VLE code after it, because a section without code does not force a
  // split.
  EXPECT_EQ (load->nsections, 3u);
  // No PF_W, as all three sections are read-only. flags_given must be set as well, so that these
  // flags are kept and not worked out again.
  EXPECT_EQ (load->p_flags, PF_R | PF_X | PF_PPC_VLE);
  EXPECT_TRUE (load->flags_given);
  EXPECT_FALSE (load->size_given);
  EXPECT_EQ (rest->p_type, PT_LOAD);
  ASSERT_EQ (rest->nsections, 2u);
  EXPECT_EQ (rest->sections[0], sections[3]);
  // PF_X comes from .text and PF_W from .data, the only writable section. Without VLE code the
  // segment lacks PF_PPC_VLE.
  EXPECT_EQ (rest->p_flags, PF_R | PF_W | PF_X);
  EXPECT_EQ (rest->next, nullptr);
}
