// The XCOFF loader records and the naming rules the back-end record
// offers: loader symbol names inline or in the loader string table (with
// the buffer's growth and the two-byte length limit), ordinary output
// symbol names, swaps of both layouts, the overflow tests, the csect
// sections by storage-mapping class, and the archive recognisers' choice
// of layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "run.h"
#include "xcoff/xcoff.h"

namespace
{
const xcoff_loader_layout &L32 = xcoff_loader_layout32;
const xcoff_loader_layout &L64 = xcoff_loader_layout64;

struct loader_state_owner
{
  xcoff_loader_state state {};
  ~loader_state_owner () { free (state.strings); }
};

TEST (XcoffLoaderRecords, LoaderSymbolNamesGoInlineOrToTheStringTable)
{
  loader_state_owner owner;
  xcoff_loader_state &st = owner.state;
  internal_loader_symbol sym {};

  // Eight bytes fit inline, without a NUL.
  ASSERT_TRUE (L32.place_loader_symbol_name (nullptr, &st, &sym, "abcdefgh"));
  EXPECT_EQ (std::string (sym.l_n.l_name, 8), "abcdefgh");
  EXPECT_EQ (st.string_size, 0u);
  EXPECT_EQ (st.strings, nullptr);

  // Nine go to the table: a length of 10, the name and its NUL; the
  // offset points past the length field; the first buffer has 32 bytes.
  ASSERT_TRUE (L32.place_loader_symbol_name (nullptr, &st, &sym, "abcdefghi"));
  EXPECT_EQ (sym.l_n.l_strtab.l_zeroes, 0u);
  EXPECT_EQ (sym.l_n.l_strtab.l_offset, 2u);
  EXPECT_EQ (st.string_size, 12u);
  EXPECT_EQ (st.string_capacity, 32u);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (st.strings), 12), std::string ("\0\x0a" "abcdefghi\0", 12));

  // A name needing more than twice the room doubles the buffer repeatedly.
  std::string long_name (200, 'x');
  ASSERT_TRUE (L32.place_loader_symbol_name (nullptr, &st, &sym, long_name.c_str ()));
  EXPECT_EQ (sym.l_n.l_strtab.l_offset, 14u);
  EXPECT_EQ (st.string_size, 12u + 203);
  EXPECT_EQ (st.string_capacity, 256u);

  // 64-bit names always go to the table.
  ASSERT_TRUE (L64.place_loader_symbol_name (nullptr, &st, &sym, "f"));
  EXPECT_EQ (sym.l_n.l_strtab.l_offset, 12u + 203 + 2);

  // The length field holds the length with its NUL: 65,534 bytes fit,
  // 65,535 are refused, and the table is left as it was.
  std::string longest (65534, 'y');
  ASSERT_TRUE (L32.place_loader_symbol_name (nullptr, &st, &sym, longest.c_str ()));
  uint64_t at = sym.l_n.l_strtab.l_offset;
  EXPECT_EQ (oxel_load_be16 (st.strings + at - 2), 65535u);
  uint64_t size = st.string_size;
  std::string too_long (65535, 'z');
  EXPECT_FALSE (L32.place_loader_symbol_name (nullptr, &st, &sym, too_long.c_str ()));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (st.string_size, size);
  EXPECT_FALSE (st.failed);
}

TEST (XcoffLoaderRecords, RecordsSwapInAndOut)
{
  internal_loader_header h {1, 3, 2, 20, 2, 100, 30, 120, 0, 0};
  oxel_byte raw32[32];
  L32.header_out (nullptr, &h, raw32);
  internal_loader_header back;
  L32.header_in (nullptr, raw32, &back);
  EXPECT_EQ (memcmp (&back, &h, sizeof h), 0);
  EXPECT_EQ (oxel_load_be32 (raw32 + 28), 120u);  // string table offset
  EXPECT_EQ (L32.symtab_position (nullptr, &h), 32u);
  EXPECT_EQ (L32.reltab_position (nullptr, &h), 32u + 3 * 24);

  internal_loader_header h64 {2, 3, 2, 20, 2, 200, 30, 220, 56, 128};
  oxel_byte raw64[56];
  L64.header_out (nullptr, &h64, raw64);
  L64.header_in (nullptr, raw64, &back);
  EXPECT_EQ (memcmp (&back, &h64, sizeof h64), 0);
  EXPECT_EQ (oxel_load_be64 (raw64 + 40), 56u);
  EXPECT_EQ (L64.reltab_position (nullptr, &h64), 128u);

  // A symbol whose first four name bytes are zero refers to the table.
  internal_loader_symbol s {};
  s.l_n.l_strtab.l_offset = 6;
  s.l_value = 0x1234;
  s.l_scnum = -1;
  s.l_smtype = xcoff::L_EXPORT | 1;
  s.l_smclas = 5;
  s.l_ifile = 2;
  oxel_byte sraw[24];
  L32.symbol_out (nullptr, &s, sraw);
  EXPECT_EQ (oxel_load_be32 (sraw), 0u);
  EXPECT_EQ (oxel_load_be32 (sraw + 4), 6u);
  internal_loader_symbol sback;
  L32.symbol_in (nullptr, sraw, &sback);
  EXPECT_EQ (sback.l_n.l_strtab.l_zeroes, 0u);
  EXPECT_EQ (sback.l_n.l_strtab.l_offset, 6u);
  EXPECT_EQ (sback.l_scnum, -1);
  EXPECT_EQ (sback.l_value, 0x1234u);
  EXPECT_EQ (sback.l_ifile, 2u);
  L64.symbol_out (nullptr, &s, sraw);
  EXPECT_EQ (oxel_load_be64 (sraw), 0x1234u);
  EXPECT_EQ (oxel_load_be32 (sraw + 8), 6u);

  internal_loader_reloc r {0x10, 0xffffffff, 0x1f00, 2};
  oxel_byte rraw[16];
  L64.reloc_out (nullptr, &r, rraw);
  EXPECT_EQ (oxel_load_be32 (rraw + 12), 0xffffffffu);
  internal_loader_reloc rback;
  L64.reloc_in (nullptr, rraw, &rback);
  EXPECT_EQ (rback.l_symndx, 0xffffffffu);
  EXPECT_EQ (rback.l_rtype, 0x1f00u);
  EXPECT_EQ (rback.l_rsecnm, 2);
  L32.reloc_out (nullptr, &r, rraw);
  EXPECT_EQ (oxel_load_be32 (rraw + 4), 0xffffffffu);
  EXPECT_EQ (oxel_load_be16 (rraw + 8), 0x1f00u);
}

TEST (XcoffLoaderRecords, LayoutEntriesAndOverflowTests)
{
  EXPECT_EQ (L32.header_size, 32u);
  EXPECT_EQ (L64.header_size, 56u);
  EXPECT_EQ (L32.reloc_size, 12u);
  EXPECT_EQ (L64.reloc_size, 16u);
  EXPECT_EQ (L32.rtinit_size, 64u);
  EXPECT_EQ (L64.rtinit_size, 88u);
  EXPECT_FALSE (L32.reloc_count_overflows (nullptr, 65534));
  EXPECT_TRUE (L32.reloc_count_overflows (nullptr, 65535));
  EXPECT_TRUE (L32.line_count_overflows (nullptr, 65535));
  EXPECT_FALSE (L64.reloc_count_overflows (nullptr, 1u << 20));
  EXPECT_EQ (xcoff_rs6000_backend.loader, &L32);
  EXPECT_EQ (xcoff64_aix_backend.loader, &L64);
}

TEST (XcoffLoaderRecords, OrdinarySymbolNames)
{
  oxel_strtab_hash *table = _oxel_strtab_hash_new ();
  ASSERT_NE (table, nullptr);
  internal_syment sym {};
  ASSERT_TRUE (L32.place_symbol_name (nullptr, table, &sym, "eight_ch"));
  EXPECT_EQ (std::string (sym.n_name, 8), "eight_ch");
  EXPECT_NE (sym.n_zeroes, 0u);
  ASSERT_TRUE (L32.place_symbol_name (nullptr, table, &sym, "nine_char"));
  EXPECT_EQ (sym.n_zeroes, 0u);
  EXPECT_EQ (sym.n_offset, 4u);
  // Equal long names share an entry; 64-bit names all go to the table.
  ASSERT_TRUE (L64.place_symbol_name (nullptr, table, &sym, "nine_char"));
  EXPECT_EQ (sym.n_offset, 4u);
  ASSERT_TRUE (L64.place_symbol_name (nullptr, table, &sym, "x"));
  EXPECT_EQ (sym.n_offset, 4u + 10);
  _oxel_strtab_hash_free (table);
}

TEST (XcoffLoaderRecords, CsectSectionsByStorageMappingClass)
{
  scratch_dir dir;
  for (const char *target : {"aixcoff-rs6000", "aixcoff64-rs6000"})
    {
      bool is64 = strcmp (target, "aixcoff-rs6000") != 0;
      // An object of no sections and no symbols.
      std::string header = is64 ? std::string ("\x01\xf7", 2) + std::string (22, '\0')
                                : std::string ("\x01\xdf", 2) + std::string (18, '\0');
      write_file (dir.file ("empty.o"), header);
      oxel *file = oxel_open_for_reading (dir.file ("empty.o").c_str (), is64 ? "aix5coff64-rs6000" : target);
      ASSERT_NE (file, nullptr);
      ASSERT_TRUE (oxel_probe_format (file, OXEL_KIND_OBJECT)) << oxel_error_text (oxel_last_error ());
      struct
      {
        unsigned smclas;
        const char *name32, *name64;
      } cases[] = {
        {0, ".pr", ".pr"}, {8, ".sv", nullptr},  {12, ".ti", nullptr},      {15, ".tc0", ".tc0"},
        {17, nullptr, ".sv64"}, {14, nullptr, nullptr}, {22, ".te", ".te"}, {23, nullptr, nullptr},
      };
      for (const auto &c : cases)
        {
          internal_auxent aux {};
          aux.x_csect.x_smclas = uint8_t (c.smclas);
          const char *want = is64 ? c.name64 : c.name32;
          asection *section = xcoff_csect_section_for_class (file, &aux, "sym");
          if (want == nullptr)
            {
              EXPECT_EQ (section, nullptr) << target << " " << c.smclas;
              EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
            }
          else
            {
              ASSERT_NE (section, nullptr) << target << " " << c.smclas;
              EXPECT_STREQ (section->name, want);
            }
        }
      // A second section of a name is added even so.
      internal_auxent aux {};
      asection *again = xcoff_csect_section_for_class (file, &aux, "sym");
      ASSERT_NE (again, nullptr);
      EXPECT_NE (again, oxel_lookup_section (file, ".pr"));
      oxel_close_without_writing (file);
    }
}

TEST (XcoffLoaderRecords, ArchiveRecognisersChooseTheirLayouts)
{
  scratch_dir dir;
  // A small archive without members or symbol table.
  std::string small = "<aiaff>\n";
  for (const char *field : {"68", "0", "0", "0", "0"})
    small += std::string (field) + std::string (12 - strlen (field), ' ');
  write_file (dir.file ("small.a"), small);
  struct
  {
    const char *target;
    bool accepted;
  } cases[] = {{"aixcoff-rs6000", true}, {"aixcoff64-rs6000", false}, {"aix5coff64-rs6000", false}};
  for (const auto &c : cases)
    {
      oxel *file = oxel_open_for_reading (dir.file ("small.a").c_str (), c.target);
      ASSERT_NE (file, nullptr);
      file->format = OXEL_KIND_ARCHIVE;
      oxel_set_error (OXEL_ERROR_NONE);
      oxel_cleanup cleanup = file->vector->recognise[OXEL_KIND_ARCHIVE](file);
      EXPECT_EQ (cleanup != nullptr, c.accepted) << c.target;
      if (!c.accepted)
        EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file in wrong format") << c.target;
      else
        EXPECT_FALSE (file->has_index);
      file->format = OXEL_KIND_UNKNOWN;
      oxel_close_without_writing (file);
    }
}
}

namespace
{
// A thin archive that an XCOFF target hands on to an ELF vector's archive
// reader (found by the fuzzer): walking and closing it reads nothing of the
// archive's data as object data.
TEST (XcoffLoaderRecords, FuzzFoundThinArchiveClosesCleanly)
{
  std::string path = std::string (FIXTURE_DIR) + "/xcoff/fuzz-thin-xcoff.a";
  oxel *archive = oxel_open_for_reading (path.c_str (), "aixcoff-rs6000");
  ASSERT_NE (archive, nullptr);
  if (oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr; m = oxel_open_next_member (archive, m))
      (void) oxel_probe_format (m, OXEL_KIND_OBJECT);
  EXPECT_TRUE (oxel_close_without_writing (archive));
}
}
