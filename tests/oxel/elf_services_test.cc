// The generic ELF services: synthetic "@plt" symbols, secondary relocation
// sections, the final OS ABI check, the segment order, the function-extent
// default, the local-symbol cache and the default relocation special
// function, on real files and records made here.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf/backend.h"
#include "oxel-test-support.h"
#include "run.h"
#include "test-files.h"

namespace
{
// The trailing slash lets a test append a bare file name.
const std::string fixtures = std::string (FIXTURE_DIR) + "/elf/sections/";


// Opens BYTES (written to a scratch file) as an object of VECTOR alone.
class opened_as
{
public:
  // For the length of the probe, the library's global vector list is swapped for one that ends
  // after VECTOR, so no other format can claim the file. A failed open or probe is not reported
  // here, so tests must check recognised () before they use the file.
  opened_as (const std::string &bytes, const oxel_format_vector *vector)
  {
    std::string path = dir_.file ("input");
    write_file (path, bytes);
    const oxel_format_vector *const list[] = {vector, nullptr};
    // The replacement list is local to this constructor, so the saved pointer has to go back
    // before it returns; otherwise later probes would read a dead array.
    const oxel_format_vector *const *saved = _oxel_probe_vectors;
    _oxel_probe_vectors = list;
    file_ = oxel_open_for_reading (path.c_str (), nullptr);
    // Without an open file no probe is made, and recognised_ is false.
    recognised_ = file_ != nullptr && oxel_probe_format (file_, OXEL_KIND_OBJECT);
    _oxel_probe_vectors = saved;
  }
  ~opened_as ()
  {
    // This body runs before the members are destroyed, so the scratch directory still exists while
    // the file is closed.
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  oxel *get () const { return file_; }
  bool recognised () const { return recognised_; }
  std::string path () const { return dir_.file ("input"); }

  // The file's symbols (dynamic or not) through the class reader.
  std::vector<asymbol *> symbols (bool dynamic)
  {
    const elf_class_layout *s = get_elf_backend_data (file_)->s;
    // Called without an array, the reader gives the count; the second call fills the array and
    // must agree with it.
    long count = s->read_symbol_table (file_, nullptr, dynamic);
    std::vector<asymbol *> result (count > 0 ? count + 1 : 1);
    long n = s->read_symbol_table (file_, result.data (), dynamic);
    EXPECT_EQ (n, count);
    // The spare slot is dropped and a negative result becomes an empty vector, so the count stored
    // in the file next equals the vector's size.
    result.resize (n > 0 ? n : 0);
    (dynamic ? file_->dynamic_symbol_count : file_->symbol_count) = (uint32_t) result.size ();
    return result;
  }

private:
  scratch_dir dir_;
  oxel *file_ = nullptr;
  bool recognised_ = false;
};

// A 32-bit record and vector whose PLT entries are 4 bytes apart, skipping
// entry 2.
oxel_vma
test_plt_entry (unsigned index, const asection *plt, const arelent *)
{
  // The address is absolute, not an offset into the section: with .plt at 0x500, entry 1 gives
  // 0x504.
  return index == 2 ? (oxel_vma) -1 : plt->vma + 4 * index;
}

elf_backend_data
plt_record ()
{
  // Working on a copy leaves the library's own record without a PLT layout, which the last part of
  // plt_symbols relies on.
  elf_backend_data r = oxel_elf32_generic_backend;
  r.plt_entry_address = test_plt_entry;
  return r;
}

// This needs static storage because test_plt_vec keeps its address, and files opened with that
// vector use the record.
const elf_backend_data test_plt_backend = plt_record ();

oxel_format_vector
plt_vector ()
{
  oxel_format_vector v = oxel_elf32_big_vec;
  v.format_private = &test_plt_backend;
  return v;
}

const oxel_format_vector test_plt_vec = plt_vector ();
}

// Synthetic symbols of a shared library's PLT relocations: each name sized
// to fit, a negative 32-bit addend printed as 64 bits.
TEST (oxel_elf_services, plt_symbols)
{
  std::string bytes = read_file (fixtures + "libcode-be32.so");
  // .rela.plt at 0x364 holds __tls_get_addr and printf; give them addends.
  put_be (bytes, 0x364 + 8, 0x10, 4);
  // A 32-bit RELA entry is 12 bytes with the addend in its last 4, so the second addend lies at
  // 0x364 + 12 + 8 = 0x378. The value is -16, which must come out sign-extended to 64 bits in the
  // symbol's name.
  put_be (bytes, 0x364 + 12 + 8, 0xfffffff0, 4);
  opened_as f (bytes, &test_plt_vec);
  ASSERT_TRUE (f.recognised ());
  // PLT relocations refer to the dynamic symbol table, so the names are taken from the dynamic
  // symbols.
  std::vector<asymbol *> dynamic = f.symbols (true);
  ASSERT_FALSE (dynamic.empty ());

  asymbol *made = nullptr;
  // The call allocates the array and hands it to the caller, who releases it with one free and
  // does not free the names separately.
  long n = _oxel_elf_make_plt_symbols (f.get (), 0, nullptr, (long) dynamic.size (), dynamic.data (), &made);
  // Fatal on a mismatch, since both elements are read below.
  ASSERT_EQ (n, 2);
  asection *plt = oxel_lookup_section (f.get (), ".plt");
  EXPECT_STREQ (made[0].name, "__tls_get_addr+0x10@plt");
  EXPECT_STREQ (made[1].name, "printf+0xfffffffffffffff0@plt");
  for (long i = 0; i < n; i++)
    {
      EXPECT_EQ (made[i].section, plt);
      // The value is relative to .plt: test_plt_entry returns plt->vma + 4 * i, and taking the
      // section's address off leaves 0 for the first symbol and 4 for the second.
      EXPECT_EQ (made[i].value, 4u * i);
      EXPECT_EQ (made[i].flags, SYMBOL_GLOBAL | SYMBOL_SYNTHETIC);
    }
  free (made);

  // The same without addends: plain names; and the generic record, which
  // has no PLT layout, makes none.
  std::string plain = read_file (fixtures + "libcode-be32.so");
  // A zero addend leaves the "+0x..." part out of the name altogether.
  opened_as g (plain, &test_plt_vec);
  ASSERT_TRUE (g.recognised ());
  // Refilled from this file, so that no symbol of the first file is passed along with the second.
  dynamic = g.symbols (true);
  n = _oxel_elf_make_plt_symbols (g.get (), 0, nullptr, (long) dynamic.size (), dynamic.data (), &made);
  ASSERT_EQ (n, 2);
  EXPECT_STREQ (made[0].name, "__tls_get_addr@plt");
  EXPECT_STREQ (made[1].name, "printf@plt");
  free (made);
  opened_as h (plain, &oxel_elf32_big_vec);
  ASSERT_TRUE (h.recognised ());
  // Here made still holds the pointer freed above, so the null check that follows shows that the
  // call resets it even when it makes no symbols.
  EXPECT_EQ (_oxel_elf_make_plt_symbols (h.get (), 0, nullptr, 1, dynamic.data (), &made), 0);
  EXPECT_EQ (made, nullptr);
}

// A second RELA section for .text.bump becomes secondary relocations; an
// entry naming symbol 1000 of 19 is reported, the others are still read.
TEST (oxel_elf_services, secondary_relocations)
{
  std::string bytes = read_file (fixtures + "code-be64.o");
  uint64_t shoff = 0xcf8;
  // A 64-bit section header takes 64 bytes and has sh_info at offset 44, so this changes the word
  // at 0xcf8 + 384 + 44 = 0xea4. For a RELA section sh_info is the index of the section its
  // entries apply to, here 3.
  put_be (bytes, shoff + 64 * 6 + 44, 3, 4);      // .rela.text.message now targets .text.bump
  // In a 64-bit RELA entry r_info starts at offset 8, and in big-endian order its first 4 bytes
  // are the symbol index.
  put_be (bytes, 0x778 + 8, 1000, 4);              // its first entry names symbol 1000
  opened_as f (bytes, &oxel_elf64_big_vec);
  ASSERT_TRUE (f.recognised ());
  asection *text = oxel_elf_index_to_section (f.get (), 3);
  ASSERT_NE (text, nullptr);
  // Reading the headers has to leave two marks: the target section knows that it has secondary
  // relocations, and the extra section's host-form header gets a type of its own in place of
  // SHT_RELA.
  EXPECT_TRUE (oxel_elf_section_data (text)->has_secondary_relocs);
  asection *second = oxel_elf_index_to_section (f.get (), 6);
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (oxel_elf_section_data (second)->this_hdr.sh_type, SHT_SECONDARY_RELOC);

  std::vector<asymbol *> symbols = f.symbols (false);
  // The symbol table has 20 entries; the null entry at index 0 is not among the symbols returned.
  ASSERT_EQ (symbols.size (), 19u);
  captured_messages messages;
  // The result is false because of the one bad entry, yet the array is still attached to the
  // section, as the checks below show.
  EXPECT_FALSE (_oxel_elf_secondary_reloc_read (f.get (), text, symbols.data (), false));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {f.path () + "(.text.bump): relocation 0 has invalid symbol index 1000"}));
  ASSERT_NE (second->relocation, nullptr);
  EXPECT_EQ (second->relocation_count, 11u);
  // The bad entry is pointed at the absolute section's symbol, so code that walks the array finds
  // a valid slot there too.
  EXPECT_EQ (*second->relocation[0].symbol_slot, oxel_abs_section.symbol);
  for (unsigned i = 1; i < 11; i++)
    {
      ASSERT_NE (second->relocation[i].symbol_slot, nullptr);
      // A symbol used by a secondary relocation is flagged to be kept, since dropping it would
      // leave the relocation without a target.
      EXPECT_NE ((*second->relocation[i].symbol_slot)->flags & SYMBOL_KEEP, 0u);
      EXPECT_NE (second->relocation[i].howto, nullptr);
    }
}

// The OS ABI check before writing.
TEST (oxel_elf_services, final_osabi_check)
{
  opened_as f (read_file (fixtures + "code-be64.o"), &oxel_elf64_big_vec);
  ASSERT_TRUE (f.recognised ());
  elf_object_data *data = oxel_elf_object_data (f.get ());
  // A reference into the file's header: assigning to it sets the input of a check, and reading it
  // afterwards shows what the check left there.
  unsigned char &osabi = data->file_header.e_ident[EI_OSABI];

  osabi = ELFOSABI_FREEBSD;
  // FreeBSD supports these features itself, so its ABI value must stay as it is.
  data->flag_word |= ELF_OBJECT_USES_IFUNC;
  EXPECT_TRUE (_oxel_elf_final_osabi_check (f.get ()));
  EXPECT_EQ (osabi, ELFOSABI_FREEBSD);

  osabi = ELFOSABI_NONE;
  // The mask first clears the IFUNC bit set above, so this case depends on the RETAIN bit alone.
  // An unspecified ABI is then raised to the GNU one.
  data->flag_word = (data->flag_word & ~ELF_OBJECT_OSABI_FEATURES) | ELF_OBJECT_USES_RETAIN;
  EXPECT_TRUE (_oxel_elf_final_osabi_check (f.get ()));
  EXPECT_EQ (osabi, ELFOSABI_GNU);

  // This value is none of NONE, GNU and FREEBSD, so the check can neither accept it nor replace
  // it.
  osabi = 6;
  // Sets all the feature bits at once; the check must go through them all and report each, not
  // stop at the first.
  data->flag_word |= ELF_OBJECT_OSABI_FEATURES;
  captured_messages messages;
  EXPECT_FALSE (_oxel_elf_final_osabi_check (f.get ()));
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  "GNU_MBIND section is supported only by Veltra and FreeBSD targets",
                                  "symbol type STT_GNU_IFUNC is supported only by Veltra and FreeBSD targets",
                                  "symbol binding STB_GNU_UNIQUE is supported only by Veltra and FreeBSD targets",
                                  "GNU_RETAIN section is supported only by Veltra and FreeBSD targets",
                                }));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "sorry, cannot handle this file");

  // The ABI value is still 6, so the refusal above came from the features and not from the value
  // alone.
  data->flag_word &= ~ELF_OBJECT_OSABI_FEATURES;
  EXPECT_TRUE (_oxel_elf_final_osabi_check (f.get ()));
}

TEST (oxel_elf_services, segment_order)
{
  // The index passed in records an entry's place in the map, which lets the sorted result be read
  // back as a list of indices. It also takes part in the comparison itself.
  auto entry = [] (uint64_t type, uint64_t paddr, uint32_t index) {
    elf_segment_entry e {};
    e.p_type = type;
    e.p_paddr = paddr;
    e.paddr_given = 1;
    e.phdr_index = index;
    return e;
  };
  std::vector<elf_segment_entry> map = {entry (PT_LOAD, 0x2000, 0), entry (PT_NULL, 0, 1),
                                        entry (PT_LOAD, 0x1000, 2), entry (PT_DYNAMIC, 0, 3)};
  std::vector<const elf_segment_entry *> order;
  for (const elf_segment_entry &e : map)
    order.push_back (&e);
  // A negative result means that the first argument goes first, so testing for < 0 turns the
  // three-way comparison into the strict ordering that the sort needs.
  std::stable_sort (order.begin (), order.end (), [] (const elf_segment_entry *a, const elf_segment_entry *b) {
    return _oxel_elf_segment_order (a, b) < 0;
  });
  std::vector<uint32_t> indices;
  for (const elf_segment_entry *e : order)
    indices.push_back (e->phdr_index);
  // The loadable segments lead by ascending physical address, 0x1000 (2) before 0x2000 (0);
  // PT_DYNAMIC (3) follows, and PT_NULL (1) goes last although its address is 0.
  EXPECT_EQ (indices, (std::vector<uint32_t> {2, 0, 3, 1}));

  // The file header and a kept order come first; then the header index.
  elf_segment_entry a = entry (PT_LOAD, 0x5000, 4), b = entry (PT_LOAD, 0x1000, 5);
  // The header bit outweighs the address: 0x5000 still sorts before 0x1000.
  a.has_file_header = 1;
  EXPECT_EQ (_oxel_elf_segment_order (&a, &b), -1);
  a.has_file_header = 0;
  b.keep_map_order = 1;
  EXPECT_EQ (_oxel_elf_segment_order (&a, &b), 1);
  // With both orders kept, the addresses no longer count and index 4 goes before index 5.
  a.keep_map_order = 1;
  EXPECT_EQ (_oxel_elf_segment_order (&a, &b), -1);
  // An entry must compare equal to itself, or the sort's ordering would not be a valid one.
  EXPECT_EQ (_oxel_elf_segment_order (&a, &a), 0);
}

// Function extents from the ELF sizes, and the local-symbol cache.
TEST (oxel_elf_services, function_extent_and_symbol_cache)
{
  opened_as f (read_file (fixtures + "code-be64.o"), &oxel_elf64_big_vec);
  ASSERT_TRUE (f.recognised ());
  std::vector<asymbol *> symbols = f.symbols (false);
  // Gives the first symbol of that name, or null, which the callers check before using it.
  auto find = [&] (const char *name) -> asymbol * {
    for (asymbol *s : symbols)
      if (strcmp (s->name, name) == 0)
        return s;
    return nullptr;
  };
  asymbol *bump = find ("bump");
  ASSERT_NE (bump, nullptr);
  // Starts at a value that is not the answer, so the 0 checked below must have been written by the
  // call.
  oxel_vma code = 99;
  EXPECT_EQ (_oxel_elf_function_extent (bump, bump->section, &code), 0x44u);
  EXPECT_EQ (code, 0u);
  // Zero is the answer when the symbol gives no function extent in the section asked about. Here
  // the symbol is right but the section is not; the two lookups after it use the symbol's own
  // section and still give 0.
  EXPECT_EQ (_oxel_elf_function_extent (bump, oxel_lookup_section (f.get (), ".text.message"), &code), 0u);
  asymbol *file_symbol = find ("code.c");
  ASSERT_NE (file_symbol, nullptr);
  EXPECT_EQ (_oxel_elf_function_extent (file_symbol, file_symbol->section, &code), 0u);
  asymbol *greeting = find ("greeting");
  ASSERT_NE (greeting, nullptr);
  EXPECT_EQ (_oxel_elf_function_extent (greeting, greeting->section, &code), 0u);

  // The cache starts zeroed, with no separate set-up call. The first lookup therefore has to mark
  // the unused slots with -1, as otherwise a slot holding 0 would look like a cached symbol 0.
  elf_local_sym_cache cache {};
  Elf_Internal_Sym *four = oxel_elf_sym_cache_lookup (&cache, f.get (), 4);
  ASSERT_NE (four, nullptr);
  EXPECT_EQ (four->st_size, 16u);
  // The same pointer comes back, so a repeated lookup is served from the slot already filled.
  EXPECT_EQ (oxel_elf_sym_cache_lookup (&cache, f.get (), 4), four);
  EXPECT_EQ (cache.indices[4], 4);
  EXPECT_EQ (cache.indices[5], -1);
  Elf_Internal_Sym *other = oxel_elf_sym_cache_lookup (&cache, f.get (), 36);
  EXPECT_EQ (other, nullptr);     // beyond the 20 symbols of the table
  // A failed lookup must not spoil the cache: the next valid index still reads correctly.
  Elf_Internal_Sym *twelve = oxel_elf_sym_cache_lookup (&cache, f.get (), 12);
  ASSERT_NE (twelve, nullptr);
  EXPECT_EQ (twelve->st_size, 0x44u);
}

TEST (oxel_elf_services, default_reloc_special)
{
  static constexpr reloc_howto_type plain = {1, 4, 32, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0, nullptr, "plain"};
  asection output_section {};
  output_section.vma = 0x1000;
  asection debug {};
  debug.flags = DEBUGGING;
  // The relocation's address is moved by this offset: 8 + 0x40 = 0x48.
  debug.offset_in_output = 0x40;
  debug.output_section = &output_section;
  asymbol named {};
  named.section = &debug;
  arelent entry {};
  entry.howto = &plain;
  entry.address = 8;
  entry.addend = 0x1010;
  oxel dummy {};
  // Relocatable output: a named symbol's relocation only moves.
  EXPECT_EQ (oxel_elf_default_reloc_special (&dummy, &entry, &named, nullptr, &debug, &dummy, nullptr), RELOC_OK);
  EXPECT_EQ (entry.address, 0x48u);
  // A section symbol is not settled here even for relocatable output; RELOC_CONTINUE hands the
  // relocation on to the general code.
  named.flags = SYMBOL_SECTION;
  EXPECT_EQ (oxel_elf_default_reloc_special (&dummy, &entry, &named, nullptr, &debug, &dummy, nullptr),
             RELOC_CONTINUE);
  // Final link: between debugging sections the addend becomes relative.
  EXPECT_EQ (oxel_elf_default_reloc_special (&dummy, &entry, &named, nullptr, &debug, nullptr, nullptr),
             RELOC_CONTINUE);
  // The output section's address is taken off the addend: 0x1010 - 0x1000 = 0x10.
  EXPECT_EQ (entry.addend, 0x10u);
}

// Writing secondary relocations into an output: entries packed with the
// symbols' output indices, and each malformed section reported.
TEST (oxel_elf_services, secondary_relocations_written)
{
  scratch_dir dir;
  oxel *out = oxel_open_for_writing (dir.file ("out.o").c_str (), "elf64-big");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  asection *text = oxel_add_section_with_flags (out, ".text", CONTENTS | CODE);
  asection *empty = oxel_add_section_with_flags (out, ".rela.empty", CONTENTS);
  asection *second = oxel_add_section_with_flags (out, ".rela.second", CONTENTS);
  ASSERT_TRUE (text != nullptr && empty != nullptr && second != nullptr);
  // No section numbering has run on this file, so the index is set by hand; sh_info = 1 below ties
  // both relocation sections to it.
  oxel_elf_section_data (text)->this_idx = 1;
  for (asection *s : {empty, second})
    {
      Elf_Internal_Shdr &h = oxel_elf_section_data (s)->this_hdr;
      h.sh_type = SHT_RELA;
      h.sh_info = 1;
      h.sh_entsize = 24;
      // 53 bytes hold two entries of 24 and 5 bytes over, so 48 should be left.
      h.sh_size = s == second ? 48 + 5 : 0;   // cut to whole entries
    }
  static constexpr reloc_howto_type type7 = {7, 4, 32, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0, nullptr, "seven"};
  asymbol *known = out->vector->new_symbol (out);
  known->name = "known";
  known->section = text;
  // For a symbol being written, user_data carries its index in the output table; the 5 turns up in
  // the first entry's r_info.
  known->user_data = (void *) (uintptr_t) 5;
  // Gets no output index, which is what makes the second relocation refer to a missing symbol.
  asymbol *missing = out->vector->new_symbol (out);
  missing->name = "missing";
  missing->section = text;
  // The relocations store the addresses of these slots, not the symbols, so the slots must live as
  // long as the relocations are used.
  static asymbol *slots[2];
  slots[0] = known;
  slots[1] = missing;
  static arelent relocs[2];
  relocs[0] = {&slots[0], 0x10, (oxel_vma) -8, &type7};
  relocs[1] = {&slots[1], 0x20, 0, &type7};
  second->relocation = relocs;
  second->relocation_count = 2;

  captured_messages messages;
  // One call handles both sections: the empty one is reported without keeping the next from being
  // written.
  EXPECT_FALSE (_oxel_elf_secondary_reloc_write (out, text));
  std::string name = dir.file ("out.o");
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  name + "(.rela.empty): error: secondary reloc section is empty!",
                                  name + ": symbol `missing' required but not present",
                                  name + "(.rela.second): error: secondary reloc 1 references a missing symbol",
                                }));
  const Elf_Internal_Shdr &h = oxel_elf_section_data (second)->this_hdr;
  EXPECT_EQ (h.sh_size, 48u);
  ASSERT_NE (h.contents, nullptr);
  std::string bytes (reinterpret_cast<const char *> (h.contents), 48);
  // Each entry is three big-endian 8-byte words: the address, the symbol index and type packed
  // together, and the addend, where -8 appears as ff...f8. The missing symbol is packed as index
  // 0. The explicit length is needed because the string starts with a NUL.
  std::string expected ("\0\0\0\0\0\0\0\x10" "\0\0\0\x05\0\0\0\x07" "\xff\xff\xff\xff\xff\xff\xff\xf8"
                        "\0\0\0\0\0\0\0\x20" "\0\0\0\0\0\0\0\x07" "\0\0\0\0\0\0\0\0",
                        48);
  EXPECT_EQ (bytes, expected);
  // A second pass over the same section is refused.
  EXPECT_FALSE (_oxel_elf_secondary_reloc_write (out, text));
  // The array is static and not the file's, so it is detached before the file is closed.
  second->relocation = nullptr;
  oxel_close_without_writing (out);
}
