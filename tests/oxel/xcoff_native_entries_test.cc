// The raw entries behind the symbols of an XCOFF file as readers of
// debugging information get them: a function symbol read from bytes in
// both layouts, whose symbol-form auxiliary entry also reads as a type's
// size and an array's dimensions; the auxiliary count and the table's end
// bounding what can be asked for; and symbols of other files refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "xcoff/xcoff.h"

namespace
{
void
put (std::string &bytes, size_t at, uint64_t value, unsigned width)
{
  for (unsigned i = 0; i < width; i++)
    bytes[at + i] = char (value >> (8 * (width - 1 - i)));
}

// An object without sections holding one absolute external function "f"
// with a function-form and a csect auxiliary entry.
std::string
function_object (bool is64)
{
  unsigned header = is64 ? 24 : 20;
  std::string bytes (header + 3 * 18, '\0');
  put (bytes, 0, is64 ? 0x1f7 : 0x1df, 2);
  put (bytes, 8, header, is64 ? 8 : 4);
  put (bytes, is64 ? 20 : 12, 3, 4);
  size_t sym = header, fn = header + 18, csect = header + 36;
  if (is64)
    put (bytes, sym + 8, 4, 4);  // "f" in the string table
  else
    bytes[sym] = 'f';
  put (bytes, sym + 12, 0xffff, 2);  // absolute
  put (bytes, sym + 14, 0x24, 2);    // function returning int
  bytes[sym + 16] = 2;               // C_EXT
  bytes[sym + 17] = 2;
  // Function size 0x30008 (type size 8), line-number bytes 3, 4 (and in
  // 32-bit entries 5, 6 from the next-entry index).
  if (is64)
    {
      put (bytes, fn + 0, 0x0003000400000000, 8);
      put (bytes, fn + 8, 0x30008, 4);
      put (bytes, fn + 12, 0x50006, 4);
      bytes[fn + 17] = char (0xfe);
    }
  else
    {
      put (bytes, fn + 4, 0x30008, 4);
      put (bytes, fn + 8, 0x30004, 4);
      put (bytes, fn + 12, 0x50006, 4);
    }
  bytes[csect + 10] = 1;  // XTY_SD
  if (is64)
    bytes[csect + 17] = char (0xfb);
  bytes += std::string ("\0\0\0\6f\0", 6);
  return bytes;
}

struct read_object
{
  scratch_dir dir;
  oxel *file = nullptr;
  std::vector<asymbol *> symbols;
  explicit read_object (bool is64)
  {
    write_file (dir.file ("f.o"), function_object (is64));
    file = oxel_open_for_reading (dir.file ("f.o").c_str (), is64 ? "aix5coff64-rs6000" : "aixcoff-rs6000");
    if (file == nullptr || !oxel_probe_format (file, OXEL_KIND_OBJECT))
      {
        ADD_FAILURE () << oxel_error_text (oxel_last_error ());
        return;
      }
    long bound = oxel_symtab_bound (file);
    symbols.resize (bound > 0 ? size_t (bound) : 1);
    long count = oxel_read_symtab (file, symbols.data ());
    symbols.resize (count > 0 ? size_t (count) : 0);
  }
  ~read_object ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }
};

TEST (XcoffNativeEntries, FunctionSymbolInBothLayouts)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64 ? "64-bit" : "32-bit");
      read_object object (is64);
      ASSERT_EQ (object.symbols.size (), 1u);
      asymbol *f = object.symbols[0];

      internal_syment syment;
      ASSERT_TRUE (oxel_coff_get_syment (object.file, f, &syment));
      EXPECT_STREQ (syment.n_ptr, "f");
      EXPECT_EQ (syment.n_sclass, 2);
      EXPECT_EQ (syment.n_type, 0x24);
      EXPECT_EQ (syment.n_numaux, 2);

      internal_auxent aux;
      ASSERT_TRUE (oxel_coff_get_auxent (object.file, f, 0, &aux));
      EXPECT_EQ (aux.x_sym.x_fsize, 0x30008u);
      EXPECT_EQ (aux.x_sym.x_size, 8);
      EXPECT_EQ (aux.x_sym.x_endndx, 0x50006u);
      const uint16_t want_dims[2][4] = {{3, 4, 5, 6}, {3, 4, 0, 0}};
      for (int d = 0; d < 4; d++)
        EXPECT_EQ (aux.x_sym.x_dimen[d], want_dims[is64][d]) << d;
      ASSERT_TRUE (oxel_coff_get_auxent (object.file, f, 1, &aux));
      EXPECT_EQ (aux.x_csect.x_smtyp, 1);

      oxel_coff_type_codes codes;
      ASSERT_TRUE (oxel_coff_get_type_codes (object.file, &codes));
      EXPECT_EQ (codes.base_mask, 0xfu);
      EXPECT_EQ (codes.base_shift, 4u);
      EXPECT_EQ (codes.derived_mask, 0x30u);
      EXPECT_EQ (codes.derived_shift, 2u);
    }
}

// A count of auxiliary entries that runs past the table's end gives none
// of the entries beyond it; nor does an index outside the count.
TEST (XcoffNativeEntries, DamagedAuxiliaryCountStopsAtTheTableEnd)
{
  read_object object (false);
  ASSERT_EQ (object.symbols.size (), 1u);
  asymbol *f = object.symbols[0];
  xcoff_data (object.file)->raw_syments[0].u.syment.n_numaux = 200;
  internal_auxent aux;
  EXPECT_TRUE (oxel_coff_get_auxent (object.file, f, 1, &aux));
  for (int n : {2, 199, 200, -1})
    {
      oxel_set_error (OXEL_ERROR_NONE);
      EXPECT_FALSE (oxel_coff_get_auxent (object.file, f, n, &aux)) << n;
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION) << n;
    }
}

TEST (XcoffNativeEntries, SymbolsOfOtherFilesAreRefused)
{
  oxel *elf = oxel_create_detached ("elf.o", nullptr);
  ASSERT_NE (elf, nullptr);
  asymbol *symbol = oxel_make_empty_symbol (elf);
  internal_syment syment;
  internal_auxent aux;
  oxel_coff_type_codes codes;
  EXPECT_FALSE (oxel_coff_get_syment (elf, symbol, &syment));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_FALSE (oxel_coff_get_auxent (elf, symbol, 0, &aux));
  EXPECT_FALSE (oxel_coff_get_type_codes (elf, &codes));

  // An XCOFF file asked about a symbol it does not own.
  read_object object (false);
  EXPECT_FALSE (oxel_coff_get_syment (object.file, symbol, &syment));
  EXPECT_FALSE (oxel_coff_get_syment (object.file, nullptr, &syment));
  oxel_close_without_writing (elf);
}
}  // namespace
