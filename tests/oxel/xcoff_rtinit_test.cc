// The run-time initialisation object, written by the back end's generator
// into a file and read back byte by byte and (32-bit) with the LLVM tools;
// and the core-file slots of the AIX 5 vector, which take no file for a
// core.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"
#include "xcoff/xcoff.h"

namespace
{
// Builds the value most significant byte first: the bytes 0x01, 0xdf at width 2 give 0x1df. The
// cast to uint8_t keeps a byte above 0x7f from being sign-extended into the sum, and at () throws
// when an offset lies past the end, so a truncated object fails the test instead of being read out
// of bounds. WIDTH may be up to 8.
uint64_t
be (const std::string &bytes, size_t at, unsigned width)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++)
    v = v << 8 | uint8_t (bytes.at (at + i));
  return v;
}

// The object the generator of TARGET writes, or "" when it refuses.
std::string
rtinit (const scratch_dir &dir, const char *target, const char *init, const char *fini, bool rtld)
{
  // The name encodes every argument, with a null name left empty, so cases sharing one folder
  // don't overwrite each other. The LLVM test spells these names out by hand and must follow any
  // change here.
  std::string path = dir.file (std::string ("rtinit-") + target + "-" + (init ? init : "") + "-"
                               + (fini ? fini : "") + (rtld ? "-rtld" : "") + ".o");
  oxel *file = oxel_open_for_writing (path.c_str (), target);
  // ASSERT_NE can't be used in a function that returns a value, hence the expectation followed by
  // an explicit return.
  EXPECT_NE (file, nullptr);
  if (file == nullptr)
    return "";
  bool made = xcoff_backend (file)->make_rtinit (file, init, fini, rtld);
  EXPECT_TRUE (oxel_close_without_writing (file));
  // The file is read only after it has been closed. Callers tell a refusal from an object by the
  // empty string.
  return made ? read_file (path) : "";
}

struct symbol_row
{
  // Counts table entries, auxiliary ones included. With one auxiliary entry per symbol the indices
  // run 0, 2, 4 and so on, and relocations refer to symbols by the same numbers.
  unsigned index;
  std::string name;
  int scnum;
  unsigned storage_class;
};

// A 32-bit entry's name, inline or from the string table at STRTAB.
std::string
name_of (const std::string &bytes, size_t entry, size_t strtab, bool is64)
{
  // A nonzero first byte marks an inline name in the 32-bit layout. Such a name has no terminator
  // when it fills all eight bytes, as "init_eig" does, so its length is capped at 8. Otherwise the
  // entry holds an offset counted from the start of the string table, length word included.
  if (!is64 && bytes[entry] != 0)
    return std::string (bytes.c_str () + entry, strnlen (bytes.c_str () + entry, 8));
  return std::string (bytes.c_str () + strtab + be (bytes, entry + (is64 ? 8 : 4), 4));
}

TEST (XcoffRtinit, ObjectsHoldTheTableTheirSymbolsAndRelocations)
{
  scratch_dir dir;
  struct row
  {
    const char *target;
    const char *init;
    const char *fini;
    bool rtld;
    // The fixed part (64 bytes, or 88 in 64-bit objects) plus the names with their terminators,
    // rounded up to a multiple of 8. For "init_nine" and "f" that is 64 + 10 + 2 = 76, giving 80,
    // and 88 + 12 = 100, giving 104.
    uint64_t data_size;
    std::vector<symbol_row> symbols;
    // (data offset, symbol index) of each relocation, in order.
    std::vector<std::pair<unsigned, unsigned>> relocs;
    // A 32-bit object needs a string table only for a name longer than eight characters; the
    // 64-bit rows have one even without init and fini, as their entries hold no inline names.
    bool string_table;
  };
  const row rows[] = {
    {"aixcoff-rs6000", nullptr, nullptr, false, 64, {{0, ".data", 1, 107}, {2, "__rtinit", 1, 2}}, {}, false},
    {"aixcoff-rs6000", nullptr, "my_fini", false, 72,
     {{0, ".data", 1, 107}, {2, "__rtinit", 1, 2}, {4, "my_fini", 0, 2}}, {{40, 4}}, false},
    {"aixcoff-rs6000", "init_eig", nullptr, false, 80,
     {{0, ".data", 1, 107}, {2, "__rtinit", 1, 2}, {4, "init_eig", 0, 2}}, {{16, 4}}, false},
    {"aixcoff-rs6000", "init_nine", "f", true, 80,
     {{0, ".data", 1, 107}, {2, "__rtinit", 1, 2}, {4, "init_nine", 0, 2}, {6, "f", 0, 2}, {8, "__rtld", 0, 2}},
     {{16, 4}, {40, 6}, {0, 8}}, true},
    {"aixcoff64-rs6000", nullptr, nullptr, false, 88, {{0, ".data", 2, 107}, {2, "__rtinit", 2, 2}}, {}, true},
    {"aix5coff64-rs6000", "init_nine", "f", true, 104,
     {{0, ".data", 2, 107}, {2, "__rtinit", 2, 2}, {4, "init_nine", 0, 2}, {6, "f", 0, 2}, {8, "__rtld", 0, 2}},
     {{24, 4}, {56, 6}, {0, 8}}, true},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (std::string (r.target) + " " + (r.init ? r.init : "-") + " " + (r.fini ? r.fini : "-"));
      std::string bytes = rtinit (dir, r.target, r.init, r.fini, r.rtld);
      ASSERT_FALSE (bytes.empty ());
      bool is64 = strstr (r.target, "64") != nullptr;
      // File header, then ".data" (the 64-bit object also has an empty
      // ".text" before it and ".bss" after it).
      EXPECT_EQ (be (bytes, 0, 2), is64 ? 0x1efu : 0x1dfu);
      EXPECT_EQ (be (bytes, 2, 2), is64 ? 3u : 1u);
      // The size of the auxiliary header, at the same offset in both layouts. Zero means the
      // section headers start right after the file header, which the offsets below depend on.
      EXPECT_EQ (be (bytes, 16, 2), 0u);
      size_t data_header = is64 ? 24 + 72 : 20;
      // The contents follow the last section header: 20 + 40 = 60 for one 32-bit section, 24 + 3 *
      // 72 = 240 for three 64-bit ones.
      size_t contents = is64 ? 240 : 60;
      unsigned relsz = is64 ? 14 : 10;
      EXPECT_EQ (bytes.substr (data_header, 6), std::string (".data\0", 6));
      EXPECT_EQ (be (bytes, data_header + (is64 ? 24 : 16), is64 ? 8 : 4), r.data_size);
      EXPECT_EQ (be (bytes, data_header + (is64 ? 32 : 20), is64 ? 8 : 4), contents);
      EXPECT_EQ (be (bytes, data_header + (is64 ? 40 : 24), is64 ? 8 : 4), contents + r.data_size);
      EXPECT_EQ (be (bytes, data_header + (is64 ? 56 : 32), is64 ? 4 : 2), r.relocs.size ());
      EXPECT_EQ (be (bytes, data_header + (is64 ? 64 : 36), 4), 0x40u);
      if (is64)
        {
          EXPECT_EQ (be (bytes, 24 + 64, 4), 0x20u);
          // The address of ".bss" equals the size of ".data", so the empty section begins where
          // the table ends.
          EXPECT_EQ (be (bytes, 168 + 16, 8), r.data_size);
          EXPECT_EQ (be (bytes, 168 + 64, 4), 0x80u);
        }

      // The table: descriptor offsets, descriptor size, names.
      size_t name_base = is64 ? 88 : 64;
      // An absent function leaves its offset zero. The spacing gives each list room for two
      // descriptors: 16 + 2 * 12 = 40 and 24 + 2 * 16 = 56.
      EXPECT_EQ (be (bytes, contents + (is64 ? 8 : 4), 4), r.init ? (is64 ? 24u : 16u) : 0u);
      EXPECT_EQ (be (bytes, contents + (is64 ? 12 : 8), 4), r.fini ? (is64 ? 56u : 40u) : 0u);
      EXPECT_EQ (be (bytes, contents + (is64 ? 16 : 12), 4), is64 ? 16u : 12u);
      if (r.init)
        {
          EXPECT_EQ (std::string (bytes.c_str () + contents + name_base), r.init);
        }
      if (r.fini)
        {
          // The fini name comes directly after the init name and its terminator, or takes the
          // first place when there is none. With "init_nine" in a 32-bit object it is at 64 + 10 =
          // 74. The descriptor stores this offset, relative to the table, just after its function
          // pointer.
          size_t at = name_base + (r.init ? strlen (r.init) + 1 : 0);
          EXPECT_EQ (be (bytes, contents + (is64 ? 64 : 44), 4), at);
          EXPECT_EQ (std::string (bytes.c_str () + contents + at), r.fini);
        }

      // Relocations: R_POS with the full width.
      size_t relptr = contents + r.data_size;
      for (size_t i = 0; i < r.relocs.size (); i++)
        {
          size_t at = relptr + i * relsz;
          EXPECT_EQ (be (bytes, at, is64 ? 8 : 4), r.relocs[i].first);
          EXPECT_EQ (be (bytes, at + (is64 ? 8 : 4), 4), r.relocs[i].second);
          // The size byte holds the number of bits less one.
          EXPECT_EQ (uint8_t (bytes[at + (is64 ? 12 : 8)]), is64 ? 63 : 31);
          EXPECT_EQ (uint8_t (bytes[at + (is64 ? 13 : 9)]), 0);
        }

      // Symbols, each with one auxiliary entry, and the string table.
      size_t symptr = relptr + r.relocs.size () * relsz;
      EXPECT_EQ (be (bytes, 8, is64 ? 8 : 4), symptr);
      // The count in the file header includes auxiliary entries, hence two for each symbol.
      EXPECT_EQ (be (bytes, is64 ? 20 : 12, 4), 2 * r.symbols.size ());
      size_t strtab = symptr + 18 * 2 * r.symbols.size ();
      EXPECT_EQ (bytes.size () > strtab, r.string_table);
      if (r.string_table)
        {
          EXPECT_EQ (be (bytes, strtab, 4), bytes.size () - strtab);
        }
      for (const symbol_row &s : r.symbols)
        {
          size_t entry = symptr + 18 * s.index;
          EXPECT_EQ (name_of (bytes, entry, strtab, is64), s.name);
          EXPECT_EQ (int16_t (be (bytes, entry + 12, 2)), s.scnum);
          EXPECT_EQ (uint8_t (bytes[entry + 16]), s.storage_class);
          EXPECT_EQ (uint8_t (bytes[entry + 17]), 1);
        }
      // The csect of the table: its length, XTY_SD aligned 2**3, XMC_RW;
      // __rtinit a label in it.
      size_t aux = symptr + 18;
      EXPECT_EQ (be (bytes, aux, 4), r.data_size);
      EXPECT_EQ (uint8_t (bytes[aux + 10]), 0x19);
      EXPECT_EQ (uint8_t (bytes[aux + 11]), 5);
      EXPECT_EQ (uint8_t (bytes[aux + 36 + 10]), 2);
      EXPECT_EQ (uint8_t (bytes[aux + 36 + 11]), 5);
      if (!is64 && r.init != nullptr && strlen (r.init) > 8)
        {
          // A 9-character name is the first string.
          EXPECT_EQ (be (bytes, symptr + 72, 4), 0u);
          EXPECT_EQ (be (bytes, symptr + 72 + 4, 4), 4u);
        }
      if (is64)
        {
          // Offsets start after the four-byte length word, and each name takes its length plus a
          // terminator: ".data" at 4, "__rtinit" at 4 + 6 = 10, the init name at 10 + 9 = 19.
          EXPECT_EQ (be (bytes, symptr + 8, 4), 4u);
          EXPECT_EQ (be (bytes, symptr + 36 + 8, 4), 10u);
          if (r.init)
            {
              EXPECT_EQ (be (bytes, symptr + 72 + 8, 4), 19u);
            }
          EXPECT_EQ (uint8_t (bytes[aux + 17]), 251);
        }
    }
}

// The 32-bit objects as LLVM reads them.
TEST (XcoffRtinit, LlvmReadsThe32BitObject)
{
  ASSERT_TRUE (installed ({llvm_tool ("llvm-objdump"), llvm_tool ("llvm-readobj")}));
  scratch_dir dir;
  // The result is ignored because the tool reads the file itself. Null init and fini leave the two
  // adjacent hyphens in its name.
  rtinit (dir, "aixcoff-rs6000", nullptr, nullptr, false);
  run_result t = run_program (llvm_tool ("llvm-objdump"), {"-t", dir.file ("rtinit-aixcoff-rs6000--.o")});
  ASSERT_EQ (t.status, 0) << t.err;
  EXPECT_NE (t.out.find (" .data"), std::string::npos) << t.out;
  EXPECT_NE (t.out.find (" __rtinit"), std::string::npos) << t.out;

  rtinit (dir, "aixcoff-rs6000", "init_nine", "f", true);
  run_result r = run_program (llvm_tool ("llvm-readobj"), {"-r", dir.file ("rtinit-aixcoff-rs6000-init_nine-f-rtld.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  // The offsets 0x10 and 0x28 are the descriptors at 16 and 40, the number in parentheses is the
  // symbol index, and 0x1F is the size byte.
  EXPECT_NE (r.out.find ("0x10 R_POS init_nine(4) 0x1F"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("0x28 R_POS f(6) 0x1F"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("0x0 R_POS __rtld(8) 0x1F"), std::string::npos) << r.out;
}

// The powermac vector has no run-time initialisation object.
TEST (XcoffRtinit, PowermacRefuses)
{
  scratch_dir dir;
  std::string path = dir.file ("none.o");
  oxel *file = oxel_open_for_writing (path.c_str (), "aixcoff-rs6000");
  ASSERT_NE (file, nullptr);
  // The file is opened with another vector and switched by hand, then the generator is called
  // directly, so the refusal can only come from its look at the vector.
  file->vector = &oxel_xcoff_powermac_vec;
  EXPECT_FALSE (xcoff_make_rtinit_object (file, "i", "f", false));
  EXPECT_TRUE (oxel_close_without_writing (file));
}

// No file is ever an AIX 5 core dump, not even the vector's own objects.
TEST (XcoffRtinit, NoFileIsAnAix5Core)
{
  scratch_dir dir;
  std::string object = rtinit (dir, "aix5coff64-rs6000", "i", nullptr, false);
  ASSERT_FALSE (object.empty ());
  // The generator writes magic 0x1EF; the AIX 5 vector's own is 0x1F7.
  object[1] = char (0xf7);
  write_file (dir.file ("aix5.o"), object);
  // Once with the target named and once with none given, so that a search among targets doesn't
  // find a core either.
  for (const char *target : {"aix5coff64-rs6000", static_cast<const char *> (nullptr)})
    {
      oxel *file = oxel_open_for_reading (dir.file ("aix5.o").c_str (), target);
      ASSERT_NE (file, nullptr);
      EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_CORE));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN);
      EXPECT_TRUE (oxel_close_file (file));
      // Reopened as an object so that the core slots can be called directly on a recognised file.
      // The slot itself reports a mismatch, whereas the probe above reports an unknown format.
      file = oxel_open_for_reading (dir.file ("aix5.o").c_str (), "aix5coff64-rs6000");
      ASSERT_TRUE (oxel_probe_format (file, OXEL_KIND_OBJECT));
      EXPECT_EQ (file->vector->recognise[OXEL_KIND_CORE](file), nullptr);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
      EXPECT_EQ (file->vector->core_command (file), nullptr);
      EXPECT_EQ (file->vector->core_signal (file), 0);
      EXPECT_TRUE (oxel_close_file (file));
    }
}
}
