// Synthetic symbols of 64-bit PowerPC files (the .glink resolver, the
// "name@plt" entries and ELFv1 code entry points) and their core notes.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ppc-test-support.h"

namespace
{
struct made_symbol
{
  std::string name;
  oxel_vma address;
  std::string section;
  flagword flags;

  bool operator== (const made_symbol &o) const
  {
    return name == o.name && address == o.address && section == o.section;
  }
};

std::ostream &
operator<< (std::ostream &out, const made_symbol &s)
{
  return out << s.name << "@" << std::hex << s.address << " in " << s.section;
}

std::vector<asymbol *>
read_symbols (oxel *file, bool dynamic)
{
  long bound = dynamic ? oxel_dynsym_bound (file) : oxel_symtab_bound (file);
  if (bound <= 0)
    return {};
  std::vector<asymbol *> symbols (bound / sizeof (asymbol *) + 1);
  long count = dynamic ? oxel_read_dynsym (file, symbols.data ()) : oxel_read_symtab (file, symbols.data ());
  symbols.resize (count < 0 ? 0 : count);
  return symbols;
}

// The synthetic symbols of FILE, made from its static and dynamic symbols.
std::vector<made_symbol>
synthetic_symbols (oxel *file, long *answer = nullptr)
{
  std::vector<asymbol *> statics = read_symbols (file, false);
  std::vector<asymbol *> dynamics = read_symbols (file, true);
  statics.push_back (nullptr);
  dynamics.push_back (nullptr);
  asymbol *made = nullptr;
  long count = oxel_make_synthetic_symbols (file, (long) statics.size () - 1, statics.data (),
                                            (long) dynamics.size () - 1, dynamics.data (), &made);
  if (answer != nullptr)
    *answer = count;
  std::vector<made_symbol> result;
  for (long i = 0; i < count; i++)
    {
      EXPECT_NE (made[i].flags & SYMBOL_SYNTHETIC, 0u);
      result.push_back ({made[i].name, made[i].value + made[i].section->vma, made[i].section->name, made[i].flags});
    }
  free (made);
  return result;
}

// The expectations the fixture script read from llvm-objdump.
std::vector<made_symbol>
glink_expectations ()
{
  std::vector<made_symbol> expected;
  std::ifstream in (ppc_fixture ("libplt.glink"));
  for (std::string line; std::getline (in, line);)
    {
      std::istringstream fields (line);
      std::string address, name;
      fields >> address >> name;
      expected.push_back ({name, std::stoull (address, nullptr, 16), ".glink", 0});
    }
  return expected;
}

// libplt.so with some bytes changed.
class patched_library
{
public:
  explicit patched_library (void (*patch) (std::string &bytes))
  {
    std::string bytes = read_file (ppc_fixture ("libplt.so"));
    patch (bytes);
    write_file (dir_.file ("libplt.so"), bytes);
    file_ = oxel_open_for_reading (dir_.file ("libplt.so").c_str (), nullptr);
    if (file_ != nullptr && !oxel_probe_format (file_, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file_);
        file_ = nullptr;
      }
  }
  ~patched_library ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }
  oxel *get () const { return file_; }

private:
  scratch_dir dir_;
  oxel *file_ = nullptr;
};

// The offset of the file's bytes that hold the value of the dynamic entry
// with TAG, of the first .rela.plt addend, and of the first .glink entry.
size_t
dynamic_value_offset (const std::string &bytes, uint64_t tag)
{
  // .dynamic lies at 0x4b8 in the file (llvm-readelf -d).
  for (size_t at = 0x4b8; at + 16 <= bytes.size (); at += 16)
    if (oxel_load_be64 (bytes.data () + at) == tag)
      return at + 8;
  return 0;
}
}

TEST (ppc64_synthetic, glink_resolver_and_plt_entries_of_an_elfv2_library)
{
  ppc_opened f ("libplt.so");
  ASSERT_TRUE (f.recognised ());
  ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
  EXPECT_STREQ (f.get ()->vector->name, "elf64-powerpc-freebsd");
  std::vector<made_symbol> made = synthetic_symbols (f.get ());
  EXPECT_EQ (made, glink_expectations ());
  ASSERT_EQ (made.size (), 4u);
  EXPECT_EQ (made[0].flags, SYMBOL_GLOBAL | SYMBOL_SYNTHETIC);
  EXPECT_NE (made[1].flags & SYMBOL_GLOBAL, 0u);
}

TEST (ppc64_synthetic, plt_names_carry_their_addends)
{
  patched_library f ([] (std::string &bytes) {
    // The second .rela.plt entry (at 0x320 + 24) gets the addend 0x10.
    oxel_store_be64 (0x10, bytes.data () + 0x320 + 24 + 16);
  });
  ASSERT_NE (f.get (), nullptr);
  ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
  std::vector<made_symbol> made = synthetic_symbols (f.get ());
  ASSERT_EQ (made.size (), 4u);
  EXPECT_EQ (made[2].name, "beta+0x0000000000000010@plt");
  EXPECT_EQ (made[3].name, "gamma_@plt");
}

TEST (ppc64_synthetic, an_entry_without_a_symbol_keeps_its_glink_slot)
{
  // The caller's dynamic symbol of the second PLT entry is missing: that
  // entry gets no name, and the entries after it stay at their own slots.
  ppc_opened f ("libplt.so");
  ASSERT_TRUE (f.recognised ());
  std::vector<asymbol *> dynamics = read_symbols (f.get (), true);
  bool dropped = false;
  for (asymbol *&s : dynamics)
    if (s != nullptr && strcmp (s->name, "beta") == 0)
      {
        s = nullptr;
        dropped = true;
      }
  ASSERT_TRUE (dropped);
  dynamics.push_back (nullptr);
  asymbol *no_statics[] = {nullptr};
  asymbol *made = nullptr;
  long count
    = oxel_make_synthetic_symbols (f.get (), 0, no_statics, (long) dynamics.size () - 1, dynamics.data (), &made);
  std::vector<made_symbol> got;
  for (long i = 0; i < count; i++)
    got.push_back ({made[i].name, made[i].value + made[i].section->vma, made[i].section->name, made[i].flags});
  free (made);
  std::vector<made_symbol> expected;
  for (const made_symbol &s : glink_expectations ())
    if (s.name != "beta@plt")
      expected.push_back (s);
  EXPECT_EQ (got, expected);
}

TEST (ppc64_synthetic, glink_words_outside_their_section_make_nothing)
{
  // DT_PPC64_GLINK far away: no section covers the entries.
  patched_library away ([] (std::string &bytes) {
    oxel_store_be64 (0x7fff0000, bytes.data () + dynamic_value_offset (bytes, DT_PPC64_GLINK));
  });
  ASSERT_NE (away.get (), nullptr);
  ASSERT_GE (oxel_symtab_bound (away.get ()), 0);
  long count = -1;
  EXPECT_TRUE (synthetic_symbols (away.get (), &count).empty ());
  EXPECT_EQ (count, 0);

  // Entries 4 bytes before the end of .glink: the first word is read, the
  // word after it would lie outside and is not; the branch reaches outside
  // .glink, so there is no resolver, but the entries are named.
  patched_library tail ([] (std::string &bytes) {
    oxel_store_be64 (0x104b0 - 32, bytes.data () + dynamic_value_offset (bytes, DT_PPC64_GLINK));
    oxel_store_be32 (0x48100000, bytes.data () + 0x4b0);
  });
  ASSERT_NE (tail.get (), nullptr);
  std::vector<made_symbol> made = synthetic_symbols (tail.get ());
  ASSERT_EQ (made.size (), 3u);
  EXPECT_EQ (made[0], (made_symbol {"alpha@plt", 0x104b0, ".glink", 0}));
  EXPECT_EQ (made[2].address, 0x104b8u);
}

TEST (ppc64_synthetic, elfv1_code_entry_points)
{
  ppc_opened f ("code-powerpc64-linux-gnu.o");
  ASSERT_TRUE (f.recognised ());
  ASSERT_GE (oxel_symtab_bound (f.get ()), 0);
  std::vector<made_symbol> made = synthetic_symbols (f.get ());
  std::vector<made_symbol> expected = {{".entry", 0, ".text", 0}, {".wide", 0xa8, ".text", 0}};
  EXPECT_EQ (made, expected);

  // ELFv2 objects have no descriptors and no PLT.
  ppc_opened v2 ("code-powerpc64-unknown-freebsd14.4.o");
  ASSERT_TRUE (v2.recognised ());
  long count = -1;
  EXPECT_TRUE (synthetic_symbols (v2.get (), &count).empty ());
  EXPECT_EQ (count, 0);
}

// ---------------------------------------------------------------------------
// Core notes.

TEST (ppc64_synthetic, core_notes_written_and_read_back)
{
  ppc_detached f (&oxel_elf64_powerpc_vec, "core");
  const elf_backend_data *record = get_elf_backend_data (f.get ());
  std::vector<uint8_t> registers (384);
  for (size_t i = 0; i < registers.size (); i++)
    registers[i] = (uint8_t) i;
  int size = 0;
  char *notes = record->make_core_note (f.get (), nullptr, &size, (int) NT_PRSTATUS, 4242L, 11,
                                        (const void *) registers.data ());
  ASSERT_NE (notes, nullptr);
  ASSERT_EQ (size, 12 + 8 + 504);
  EXPECT_EQ (oxel_load_be32 (notes), 5u);
  EXPECT_EQ (oxel_load_be32 (notes + 4), 504u);
  EXPECT_EQ (oxel_load_be32 (notes + 8), 1u);
  EXPECT_EQ (std::string (notes + 12, 5), std::string ("CORE\0", 5));
  const char *status = notes + 20;
  EXPECT_EQ (oxel_load_be16 (status + 12), 11u);
  EXPECT_EQ (oxel_load_be32 (status + 32), 4242u);
  EXPECT_EQ (memcmp (status + 112, registers.data (), 384), 0);

  notes = record->make_core_note (f.get (), notes, &size, (int) NT_PRPSINFO, "a-long-program-name", "run --fast");
  ASSERT_NE (notes, nullptr);
  ASSERT_EQ (size, 524 + 20 + 136);
  const char *info = notes + 524 + 20;
  EXPECT_EQ (std::string (info + 40, 16), "a-long-program-n");
  EXPECT_EQ (std::string (info + 56, 11), std::string ("run --fast\0", 11));
  int unchanged = size;
  EXPECT_EQ (record->make_core_note (f.get (), notes, &size, 2), nullptr);
  EXPECT_EQ (size, unchanged);

  // Reading them back into a core file's data.
  auto *core = static_cast<elf_core_info *> (oxel_arena_zalloc (f.get (), sizeof (elf_core_info)));
  f.elf ()->core = core;
  elf_parsed_note note {5, 504, NT_PRSTATUS, notes + 12, notes + 20, 0x1000, 4};
  ASSERT_TRUE (record->read_core_prstatus (f.get (), &note));
  EXPECT_EQ (core->signal, 11);
  EXPECT_EQ (core->lwpid, 4242);
  asection *reg = oxel_lookup_section (f.get (), ".reg");
  ASSERT_NE (reg, nullptr);
  EXPECT_EQ (reg->size, 384u);
  EXPECT_EQ (reg->filepos, 0x1000 + 112);
  EXPECT_NE (oxel_lookup_section (f.get (), ".reg/4242"), nullptr);
  note.descsz = 500;
  EXPECT_FALSE (record->read_core_prstatus (f.get (), &note));

  elf_parsed_note psinfo {5, 136, NT_PRPSINFO, notes + 524 + 12, notes + 524 + 20, 0x2000, 4};
  ASSERT_TRUE (record->read_core_psinfo (f.get (), &psinfo));
  EXPECT_STREQ (core->program, "a-long-program-n");
  EXPECT_STREQ (core->command, "run --fast");
  psinfo.descsz = 132;
  EXPECT_FALSE (record->read_core_psinfo (f.get (), &psinfo));
  free (notes);
}
