// Symbol versions: the definition and need tables of real shared libraries,
// the version text of each symbol, the full symbol line the tools print,
// and damaged version tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"

namespace
{
// The stream's text pointer and length are dependable only after a flush or close, so the stream
// is closed before the string is built. The buffer then belongs to the caller and is freed here.
std::string
shown (oxel *file, asymbol *symbol, int how)
{
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream (&text, &length);
  oxel_elf_show_symbol (file, stream, symbol, how);
  fclose (stream);
  std::string result (text, length);
  free (text);
  return result;
}

std::string
hex (oxel *file, oxel_vma value)
{
  char buffer[32];
  oxel_vma_hex_sprint (file, buffer, value);
  return buffer;
}

// Folds the three results into one string: "<null>" for no text at all, which stays distinct from
// an empty text, and a "hidden " prefix when the flag was set.
std::string
version_of (oxel *file, asymbol *symbol, bool want_base)
{
  bool hidden = false;
  const char *text = oxel_elf_symbol_version_text (file, symbol, want_base, &hidden);
  if (text == nullptr)
    return "<null>";
  return std::string (hidden ? "hidden " : "") + text;
}

// Writes the high byte first, so 0xfff0 is stored as ff f0. That suits the big-endian library
// patched below and would be wrong for a little-endian one.
void
patch16 (std::string &bytes, uint64_t at, unsigned value)
{
  bytes[at] = (char) (value >> 8);
  bytes[at + 1] = (char) value;
}
}

TEST (elf_versions, full_symbol_lines_of_a_versioned_library)
{
  opened_elf f (elf_fixture ("libver-be64.so"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  // The exact count also guards the loop below, which uses the symbol number as an index into
  // eight expected lines.
  ASSERT_EQ (f.read_symbols (true), 8);
  oxel *file = f.file;
  // Value and size come in the file's address width.
  const std::string z = hex (file, 0);
  // Parentheses mark a hidden version. For ten-letter names they replace two blanks, so "
  // LIBVER_2.0  " and " (LIBVER_1.0) " take the same 14 columns. The library defines compute
  // twice, at different addresses, and the version tells the two apart.
  std::vector<std::string> expected = {
    z + "      DF *UND*\t" + z + " (DEP_1.0)  0x60 dep_call",
    z + "      D  *UND*\t" + z + "  Base        __tls_get_addr",
    z + "      DO *UND*\t" + z + " (DEP_1.0)  dep_value",
    z + " g    D  .tdata\t" + hex (file, 4) + "  LIBVER_2.0  lib_tls",
    hex (file, 0x10678) + " g    DF .text\t" + hex (file, 0x30) + "  LIBVER_2.0  0x60 lib_helper",
    hex (file, 0x308a8) + " g    DO .data\t" + hex (file, 0x10) + "  LIBVER_1.0  lib_data",
    hex (file, 0x105fc) + " g    DF .text\t" + hex (file, 0x10) + " (LIBVER_1.0) compute",
    hex (file, 0x1060c) + " g    DF .text\t" + hex (file, 0x6c) + "  LIBVER_2.0  0x60 compute",
  };
  for (long i = 0; i < f.count; i++)
    EXPECT_EQ (shown (file, f.symbols[i], OXEL_PRINT_SYMBOL_ALL), expected[i]) << i;

  EXPECT_EQ (shown (file, f.symbols[4], OXEL_PRINT_SYMBOL_NAME), "lib_helper");
  EXPECT_EQ (shown (file, f.symbols[4], OXEL_PRINT_SYMBOL_MORE),
             "elf " + hex (file, f.symbols[4]->value) + " " + oxel_format ("%x", (unsigned) f.symbols[4]->flags));
  // A symbol whose name could not be read prints as "<corrupt>".
  const char *name = f.symbols[4]->name;
  f.symbols[4]->name = oxel_symbol_error_name;
  EXPECT_EQ (shown (file, f.symbols[4], OXEL_PRINT_SYMBOL_NAME), "<corrupt>");
  // The symbol belongs to the open file, so its real name is put back after the check.
  f.symbols[4]->name = name;
}

// The line is put together in a buffer of its own: names that end inside
// it, fill it exactly or run far past it come out whole.
TEST (elf_versions, full_symbol_lines_with_long_names)
{
  opened_elf f (elf_fixture ("libver-be64.so"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  ASSERT_EQ (f.read_symbols (true), 8);
  oxel *file = f.file;
  // Symbol 6 is the hidden compute. Its line has no 0x60 field, so the name directly follows the
  // version and everything before it is a fixed prefix.
  asymbol *symbol = f.symbols[6];
  const std::string before = hex (file, 0x105fc) + " g    DF .text\t" + hex (file, 0x10) + " (LIBVER_1.0) ";
  const char *saved = symbol->name;
  // A name of this length ends the line at exactly 256 characters. With 16 digits per number the
  // prefix is 16 + 15 + 16 + 14 = 61, which leaves 195, and the lengths 194, 195 and 196 straddle
  // the edge.
  const size_t room = 256 - before.size ();
  for (size_t length : {size_t (1), size_t (200), room - 1, room, room + 1, size_t (255), size_t (256),
                        size_t (257), size_t (1000)})
    {
      std::string name (length, 'n');
      // A distinct last character makes a tail that is cut off or copied twice visible among the
      // repeated letters.
      name.back () = 'z';
      symbol->name = name.c_str ();
      EXPECT_EQ (shown (file, symbol, OXEL_PRINT_SYMBOL_ALL), before + name) << length;
    }
  // The symbol only borrowed the names built in the loop, and each of those strings is gone once
  // its round ends.
  symbol->name = saved;
}

TEST (elf_versions, version_texts)
{
  opened_elf f (elf_fixture ("libver-be64.so"), "elf64-big");
  ASSERT_NE (f.file, nullptr);
  ASSERT_EQ (f.read_symbols (true), 8);
  const elf_object_data *d = f.data ();
  // Reading the dynamic symbols has also loaded the version tables. The records sit in one array
  // and are linked through next in the same order, with null after the last.
  ASSERT_EQ (d->verdef_count, 3u);
  EXPECT_STREQ (d->verdefs[0].node_name, "libver.so.2");
  EXPECT_EQ (d->verdefs[0].vd_flags, VER_FLG_BASE);
  EXPECT_EQ (d->verdefs[0].next, &d->verdefs[1]);
  EXPECT_STREQ (d->verdefs[2].node_name, "LIBVER_2.0");
  EXPECT_EQ (d->verdefs[2].vd_cnt, 1);
  EXPECT_EQ (d->verdefs[2].next, nullptr);
  ASSERT_EQ (d->verref_count, 1u);
  EXPECT_STREQ (d->verrefs[0].file_name, "libdep.so.1");
  EXPECT_STREQ (d->verrefs[0].aux->name, "DEP_1.0");
  // Symbols refer to a needed version by this number, so a symbol with version 4 resolves to
  // DEP_1.0 and not to one of the three definitions.
  EXPECT_EQ (d->verrefs[0].aux->vna_other, 4);

  asymbol **s = f.symbols.data ();
  EXPECT_EQ (version_of (f.file, s[0], true), "hidden DEP_1.0");
  EXPECT_EQ (version_of (f.file, s[1], true), "Base");
  // The same symbol gives "Base" or an empty text depending on want_base alone.
  EXPECT_EQ (version_of (f.file, s[1], false), "");
  EXPECT_EQ (version_of (f.file, s[6], false), "hidden LIBVER_1.0");
  EXPECT_EQ (version_of (f.file, s[7], false), "LIBVER_2.0");

  // The generic symbol is viewed as the ELF one to reach its version number, which is changed in
  // place and restored before the name checks that rely on it.
  auto *e = reinterpret_cast<elf_symbol *> (s[7]);
  uint16_t kept = e->version;
  // Version 0 marks a local symbol in ELF. It yields an empty text even when the base is wanted.
  e->version = 0;
  EXPECT_EQ (version_of (f.file, s[7], true), "");
  // An index above every definition and need.
  e->version = 0x7fff;
  EXPECT_EQ (version_of (f.file, s[7], true), "<corrupt>");
  e->version = kept;
  // A symbol named like its own version shows no version unless the base is
  // wanted.
  const char *name = s[7]->name;
  s[7]->name = "LIBVER_2.0";
  EXPECT_EQ (version_of (f.file, s[7], false), "");
  EXPECT_EQ (version_of (f.file, s[7], true), "LIBVER_2.0");
  s[7]->name = name;

  // An object has no version data at all.
  opened_elf o (elf_fixture ("objects-be64.o"), "elf64-big");
  ASSERT_NE (o.file, nullptr);
  ASSERT_GT (o.read_symbols (false), 0);
  // Null, not an empty text, tells a caller that the file has no versions, as opposed to a symbol
  // without one.
  EXPECT_EQ (version_of (o.file, o.symbols[0], true), "<null>");
}

// Calls the table reader directly, without reading symbols first, so that the library name can be
// supplied between two attempts.
TEST (elf_versions, default_definition_is_the_library_name)
{
  opened_elf f (elf_fixture ("libdep-be32.so"), "elf32-big");
  ASSERT_NE (f.file, nullptr);
  elf_object_data *d = f.data ();
  // Without a recorded library name there is no default definition.
  EXPECT_FALSE (_oxel_elf_read_version_tables (f.file, true));
  EXPECT_EQ (d->verdefs, nullptr);
  d->dt_name = "libdep.so.1";
  ASSERT_TRUE (_oxel_elf_read_version_tables (f.file, true));
  // Base and DEP_1.0 from the file, then the default one.
  ASSERT_EQ (d->verdef_count, 3u);
  EXPECT_STREQ (d->verdefs[1].node_name, "DEP_1.0");
  // The added record takes the next index after the two from the file, and its flags are 0, so it
  // is not marked as the base.
  EXPECT_EQ (d->verdefs[2].vd_ndx, 3);
  EXPECT_EQ (d->verdefs[2].vd_flags, 0);
  EXPECT_STREQ (d->verdefs[2].node_name, "libdep.so.1");
  // Read once: a second call changes nothing.
  const Elf_Internal_VersionDef *first = d->verdefs;
  ASSERT_TRUE (_oxel_elf_read_version_tables (f.file, true));
  // An unchanged pointer shows that the table was not built again, so pointers into it stay
  // usable.
  EXPECT_EQ (d->verdefs, first);
}

TEST (elf_versions, invalid_tables_are_rejected)
{
  // Each row damages one 16-bit field of the first record. The "+ 2" reaches the low half of a
  // 32-bit big-endian field: vd_aux starts at 12, so bytes 14 and 15 are written, and 0xfff0 there
  // reads back as offset 65520.
  struct
  {
    const char *what;
    bool definitions;
    unsigned field;             // offset of the 16-bit field in the first record
    unsigned value;
    const char *message;
    const char *string_message;   // from the string lookup, before it
  } cases[] = {
    {"vd_ndx 0", true, 4, 0, ": .gnu.version_d invalid entry", nullptr},
    {"vd_aux past the end", true, 12 + 2, 0xfff0, ": .gnu.version_d invalid entry", nullptr},
    {"vn_aux past the end", false, 8 + 2, 0xfff0, ": .gnu.version_r invalid entry", nullptr},
    {"vn_file past the strings", false, 4 + 2, 0xfff0, ": .gnu.version_r invalid entry",
     ": invalid string offset 65520 >= 133 for section `.dynstr'"},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      scratch_dir dir;
      std::string bytes = read_file (elf_fixture ("libver-be64.so"));
      {
        // This handle on the undamaged library serves to find where the table lies in the file.
        // The inner scope closes it before the patched copy is written and opened.
        opened_elf o (elf_fixture ("libver-be64.so"), "elf64-big");
        ASSERT_NE (o.file, nullptr);
        const Elf_Internal_Shdr &h = c.definitions ? o.data ()->verdef_header : o.data ()->verneed_header;
        patch16 (bytes, h.sh_offset + c.field, c.value);
      }
      write_file (dir.file ("libver.so"), bytes);
      opened_elf f (dir.file ("libver.so"), "elf64-big");
      ASSERT_NE (f.file, nullptr);
      captured_messages messages;
      oxel_set_error (OXEL_ERROR_NONE);
      // Opening the damaged copy succeeds, and the fault surfaces when the dynamic symbols are
      // read, because that is when the version tables are parsed.
      EXPECT_EQ (f.read_symbols (true), -1);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      std::vector<std::string> expected;
      // A bad name offset is reported twice, first by the string lookup and then by the table
      // reader, and the comparison depends on that order.
      if (c.string_message != nullptr)
        expected.push_back (dir.file ("libver.so") + c.string_message);
      expected.push_back (dir.file ("libver.so") + c.message);
      EXPECT_EQ (messages.lines (), expected);
      // A rejected table must not stay attached to the file half read. The casts give both
      // branches one pointer type, which the conditional needs.
      EXPECT_EQ (c.definitions ? (void *) f.data ()->verdefs : (void *) f.data ()->verrefs, nullptr);
    }
}
