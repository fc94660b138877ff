// CTF opened from files: clang objects and ld.lld shared libraries given a
// ".ctf" section by llvm-objcopy (written by fixtures/ctf-for-object.py from
// the symbol tables pyelftools reads), raw dictionaries and archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "installed.h"
#include "meridian-internal.h"
#include "oxel.h"
#include "run.h"

namespace
{
// use_hidden takes the address of the static so that clang keeps it in the object even though
// nothing else reads it. That function gets no type of its own: add_ctf asks for counter, label,
// twice and hidden alone.
const char source[] = R"C(
int counter = 1;
char *label;
static int hidden = 3;
int *use_hidden (void) { return &hidden; }
int twice (int x, char *p) { return 2 * x + (p != 0); }
)C";

// NAME -> symbol number, as the generator printed them.
std::map<std::string, unsigned long>
symbol_numbers (const std::string &printed)
{
  // Reads pairs of a word and a decimal number until one fails to parse, so empty output gives an
  // empty map. A name printed twice keeps its last number.
  std::map<std::string, unsigned long> out;
  std::istringstream in (printed);
  std::string name;
  unsigned long index;
  while (in >> name >> index)
    out[name] = index;
  return out;
}

std::string
rendered (ctf_dictionary_t *fp, ctf_id_t t)
{
  // A failed lookup becomes text with the error number, so the comparison in the caller shows the
  // cause instead of rendering a bad type. FP must be the dictionary that set the error.
  if (t == CTF_ERR)
    return "error " + std::to_string (ctf_last_error (fp));
  // The rendered name is heap memory owned by the caller. It is copied before the free, and a null
  // result goes through the same path.
  char *s = ctf_type_render_name (fp, t);
  std::string r = s ? s : "<null>";
  free (s);
  return r;
}

struct object_case
{
  // Suffix of the test's name, so letters and digits only.
  const char *name;
  const char *target;
};

class ObjectCtf : public testing::TestWithParam<object_case>
{
protected:
  // A fatal failure here keeps the test body from running, so a machine without the tools fails
  // with that message and not with a later one.
  void SetUp () override
  {
    oxel_library_init ();
    ASSERT_TRUE (installed ({llvm_tool ("clang"), llvm_tool ("llvm-objcopy"), llvm_tool ("ld.lld")}));
    write_file (dir.file ("a.c"), source);
  }

  void
  compile (const std::vector<std::string> &extra, const std::string &out)
  {
    std::vector<std::string> args = {std::string ("--target=") + GetParam ().target, "-O0", "-c", "-o", out,
                                     dir.file ("a.c")};
    args.insert (args.end (), extra.begin (), extra.end ());
    run_result r = run_program (llvm_tool ("clang"), args);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  // Gives FILE a .ctf section for its TABLE; answers the typed symbols.
  std::map<std::string, unsigned long>
  add_ctf (const std::string &file, const std::string &table, const std::string &out)
  {
    // The generator reads symbol table TABLE of FILE, writes the dictionary to the scratch file
    // "ctf" and prints the symbols it typed. This helper returns a value, so it can use EXPECT but
    // not ASSERT, which needs a void function.
    run_result g = run_program ("/usr/bin/python3",
                                {std::string (FIXTURE_DIR) + "/ctf-for-object.py", file, dir.file ("ctf"), table,
                                 "counter=int", "label=charp", "twice=func", "hidden=int"});
    EXPECT_EQ (g.status, 0) << g.err;
    // The result goes to OUT and FILE keeps its old content.
    run_result r = run_program (llvm_tool ("llvm-objcopy"), {"--add-section", ".ctf=" + dir.file ("ctf"), file, out});
    EXPECT_EQ (r.status, 0) << r.err;
    return symbol_numbers (g.out);
  }

  // Asks for each symbol's type by three routes: its number in the dictionary, its name in the
  // dictionary, and its number in the archive. All three must render alike. SYMTAB is the section
  // the dictionary is expected to have been paired with.
  void
  check_types (const std::string &path, const std::map<std::string, unsigned long> &numbers, const char *symtab)
  {
    int err = 0;
    ctf_archive_handle_t *arc = ctf_open_file (path.c_str (), nullptr, &err);
    ASSERT_NE (arc, nullptr) << err;
    // A null name asks for the default dictionary.
    ctf_dictionary_t *fp = ctf_arc_dict_by_name (arc, nullptr, &err);
    ASSERT_NE (fp, nullptr) << err;
    EXPECT_STREQ (ctf_get_symbol_section (fp).name, symtab);
    // Only names found in NUMBERS are compared, so one that the generator left out would pass
    // unseen here; the tests check the count for that reason. The function symbol renders as a
    // pointer to function.
    const std::map<std::string, std::string> expected = {
      {"counter", "int"}, {"label", "char *"}, {"twice", "int (*) (int, char *)"}, {"hidden", "int"}};
    for (auto &[name, index] : numbers)
      {
        SCOPED_TRACE (name);
        EXPECT_EQ (rendered (fp, ctf_type_of_symbol (fp, index)), expected.at (name));
        EXPECT_EQ (rendered (fp, ctf_type_of_symbol_name (fp, name.c_str ())), expected.at (name));
        ctf_id_t t = 0;
        // The type belongs to the dictionary this call returns, so it is rendered through M and
        // not FP. M is a reference of its own and needs its own close.
        ctf_dictionary_t *m = ctf_arc_type_of_symbol (arc, index, &t, &err);
        ASSERT_NE (m, nullptr) << err;
        EXPECT_EQ (rendered (m, t), expected.at (name));
        ctf_dict_close (m);
      }
    ctf_dict_close (fp);
    ctf_archive_dispose (arc);
  }

  // gtest builds a new fixture object for each test, so no two tests share these files.
  scratch_dir dir;
};

TEST_P (ObjectCtf, ObjectSymbolsGetTheirTypes)
{
  compile ({}, dir.file ("a.o"));
  int err = 0;
  // The plain object is a good ELF file that has no CTF yet, which is a different error from a
  // file of an unknown kind.
  EXPECT_EQ (ctf_open_file (dir.file ("a.o").c_str (), nullptr, &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_NO_CTF_IN_FILE);
  auto numbers = add_ctf (dir.file ("a.o"), "symtab", dir.file ("b.o"));
  EXPECT_EQ (numbers.size (), 4u);
  check_types (dir.file ("b.o"), numbers, ".symtab");
}

TEST_P (ObjectCtf, SharedLibraryDictionaryPairsWithTheDynamicSymbols)
{
  // The library is linked first and given its CTF afterwards, because the generator needs the
  // symbol numbers of the finished dynamic table and not those of a.o.
  compile ({"-fPIC"}, dir.file ("a.o"));
  run_result l = run_program (llvm_tool ("ld.lld"), {"-shared", "-o", dir.file ("lib.so"), dir.file ("a.o")});
  ASSERT_EQ (l.status, 0) << l.err;
  auto numbers = add_ctf (dir.file ("lib.so"), "dynsym", dir.file ("ctf.so"));
  // The static symbol is not in the dynamic table.
  EXPECT_EQ (numbers.count ("hidden"), 0u);
  EXPECT_EQ (numbers.size (), 3u);
  check_types (dir.file ("ctf.so"), numbers, ".dynsym");
}

// Both byte orders at 64 bits, and a 32-bit target for the smaller ELF symbol layout.
const object_case object_cases[] = {
  {"Ppc64BigEndian", "powerpc64-unknown-freebsd14.4"},
  {"Ppc64LittleEndian", "powerpc64le-unknown-freebsd14.4"},
  {"Ppc32", "powerpc-unknown-freebsd14.4"},
};

INSTANTIATE_TEST_SUITE_P (Open, ObjectCtf, testing::ValuesIn (object_cases),
                          [] (const testing::TestParamInfo<object_case> &i) { return i.param.name; });

// A dictionary with one type, a signed 32-bit "int" at bit offset 0. The caller closes it.
ctf_dictionary_t *
small_dict ()
{
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t e = {CTF_INT_SIGNED, 0, 32};
  ctf_add_integer (fp, CTF_ADD_ROOT, "int", &e);
  return fp;
}

TEST (OpenFile, RawDictionariesInEitherByteOrder)
{
  for (bool foreign : {false, true})
    {
      ctf_dictionary_t *fp = small_dict ();
      // The variable is set for this one write and removed right after, so the other dictionaries
      // written by this process keep the native order.
      if (foreign)
        setenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN", "1", 1);
      size_t size;
      unsigned char *im = ctf_write_mem (fp, &size, (size_t) -1);
      unsetenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN");
      scratch_dir dir;
      write_file (dir.file ("d.ctf"), std::string (reinterpret_cast<char *> (im), size));
      // The two bytes of the magic number swap places in foreign order. With 0xdf leading only in
      // the foreign image, the test expects a little-endian host.
      EXPECT_EQ (im[0] == 0xdf, foreign);
      free (im);
      int err = 0;
      ctf_archive_handle_t *arc = ctf_open_file (dir.file ("d.ctf").c_str (), nullptr, &err);
      ASSERT_NE (arc, nullptr) << err;
      // A raw dictionary is presented as an archive with a single member, which answers to the
      // name ".ctf".
      EXPECT_EQ (ctf_archive_count (arc), 1u);
      ctf_dictionary_t *d = ctf_arc_dict_by_name (arc, ".ctf", &err);
      ASSERT_NE (d, nullptr);
      EXPECT_EQ (rendered (d, ctf_lookup_by_name (d, "int")), "int");
      ctf_dict_close (d);
      ctf_archive_dispose (arc);
      ctf_dict_close (fp);
    }
}

TEST (OpenFile, ArchiveByDescriptorIsNotReopenedByName)
{
  ctf_dictionary_t *fp = small_dict ();
  scratch_dir dir;
  const char *name = ".ctf";
  ASSERT_EQ (ctf_arc_write (dir.file ("a.ctfa").c_str (), &fp, 1, &name, 0), 0);
  int fd = open (dir.file ("a.ctfa").c_str (), O_RDONLY);
  ASSERT_GE (fd, 0);
  // The name is gone and another file takes it: the descriptor still reads
  // the archive.
  unlink (dir.file ("a.ctfa").c_str ());
  write_file (dir.file ("a.ctfa"), "not an archive");
  int err = 0;
  // One descriptor serves both rounds, so opening and disposing the first archive must leave it
  // usable. The second round passes the path that now holds other text; reading by that name would
  // fail.
  for (const char *given : {(const char *) nullptr, "a.ctfa"})
    {
      std::string path = given ? dir.file (given) : "";
      ctf_archive_handle_t *arc = ctf_open_descriptor (fd, given ? path.c_str () : nullptr, nullptr, &err);
      ASSERT_NE (arc, nullptr) << err;
      ctf_dictionary_t *d = ctf_arc_dict_by_name (arc, nullptr, &err);
      ASSERT_NE (d, nullptr) << err;
      EXPECT_NE (ctf_lookup_by_name (d, "int"), CTF_ERR);
      ctf_dict_close (d);
      ctf_archive_dispose (arc);
    }
  close (fd);
  ctf_dict_close (fp);
}

TEST (OpenFile, ShortAndForeignFilesAreNotCtf)
{
  oxel_library_init ();
  scratch_dir dir;
  struct
  {
    // The size is given apart from the bytes because the strings are cut by length, not at a
    // terminator. In the third case the literal is split after \x7f: joined up, the E of "ELF"
    // would be read as one more hex digit.
    const char *bytes;
    size_t size;
    int err;
  } cases[] = {
    {"", 0, CTF_ERR_NOT_CTF_OR_ELF},
    {"abc", 3, CTF_ERR_NOT_CTF_OR_ELF},
    {"\x7f" "ELF but not really an ELF file at all", 38, CTF_ERR_NOT_CTF_OR_ELF},
    {"\xeb\x3e\x62\xd7\xa4\xf2\x47\x8b\x01", 9, CTF_ERR_CORRUPT},
  };
  for (auto &c : cases)
    {
      write_file (dir.file ("f"), std::string (c.bytes, c.size));
      int err = 0;
      EXPECT_EQ (ctf_open_file (dir.file ("f").c_str (), nullptr, &err), nullptr);
      EXPECT_EQ (err, c.err) << c.size;
    }
  int err = 0;
  EXPECT_EQ (ctf_open_file (dir.file ("missing").c_str (), nullptr, &err), nullptr);
  // A file that cannot be opened reports the system's errno value, not a CTF error.
  EXPECT_EQ (err, ENOENT);
}
}
