// CTF archives: the layout the writer produces (checked by the decoder in
// fixtures/decode-image.py), opening members by name with their parents,
// iteration, symbol and enumerator lookups across members, and damaged
// archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "elf-common.h"
#include "meridian-internal.h"
#include "run.h"

namespace
{
// Has a separate Python decoder describe BYTES, so that the layout is not judged by the library
// that wrote it. If the decoder fails, its standard error is reported and the caller still gets
// what it printed.
std::string
decode_archive (const std::string &bytes)
{
  scratch_dir dir;
  write_file (dir.file ("a"), bytes);
  run_result r = run_program ("/usr/bin/python3", {std::string (FIXTURE_DIR) + "/decode-image.py", "archive",
                                                   dir.file ("a")});
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

ctf_encoding_info_t int32 = {CTF_INT_SIGNED, 0, 32};

// The integer is the first type of a new dictionary and so gets id 1, which tests below use as a
// literal. The caller closes the dictionary.
ctf_dictionary_t *
dict_with_int (const char *name)
{
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  EXPECT_NE (ctf_add_integer (fp, CTF_ADD_ROOT, name, &int32), CTF_ERR);
  return fp;
}

// Writes an archive of DICTS under NAMES and answers its bytes.
std::string
archive_bytes (std::vector<ctf_dictionary_t *> dicts, std::vector<const char *> names)
{
  scratch_dir dir;
  // The last argument is the compression threshold: no image is larger, so members are stored
  // uncompressed and their sizes match those from ctf_write_mem.
  EXPECT_EQ (ctf_arc_write (dir.file ("a.ctfa").c_str (), dicts.data (), dicts.size (), names.data (), (size_t) -1),
             0);
  return read_file (dir.file ("a.ctfa"));
}

struct open_archive
{
  // The handle is opened on these bytes, so they must live as long as it does; the destructor body
  // disposes of the handle before the string is destroyed.
  std::string bytes;
  ctf_archive_handle_t *arc = nullptr;
  explicit open_archive (std::string b, const ctf_section_view_t *sym = nullptr, const ctf_section_view_t *str = nullptr)
    : bytes (std::move (b))
  {
    ctf_section_view_t v = {".ctf", bytes.data (), bytes.size (), 1};
    int err = 0;
    arc = ctf_arc_bufopen (&v, sym, str, &err);
    EXPECT_NE (arc, nullptr) << err;
  }
  ~open_archive () { ctf_archive_dispose (arc); }
};

TEST (Archive, EntriesAreSortedWhileDictionariesKeepTheirOrder)
{
  ctf_dictionary_t *b = dict_with_int ("b_int"), *p = dict_with_int ("p_int");
  std::string bytes = archive_bytes ({b, p}, {"b", ".ctf"});
  size_t bsize, psize;
  free (ctf_write_mem (b, &bsize, (size_t) -1));
  free (ctf_write_mem (p, &psize, (size_t) -1));
  // The header takes 40 bytes and each of the two entries 16, so the first member is at 72. A
  // member is an 8-byte length word and its image, rounded up to 8: an image of 131 bytes gives
  // 139, padded to 144.
  size_t pat = 72 + (bsize + 8 + 7) / 8 * 8;
  size_t names = (pat + psize + 8 + 7) / 8 * 8;
  // The name table holds b and .ctf, each with its null byte: 2 + 5 = 7 bytes. The entry of .ctf
  // sorts first, though b was written first and keeps offset 72.
  std::string expected = "bytes " + std::to_string (names + 7) + "\n"
                         "magic 0x8b47f2a4d7623eeb\n"
                         "model 2 count 2 names " + std::to_string (names) + " dicts 72\n"
                         "entry .ctf at " + std::to_string (pat) + " length " + std::to_string (psize + 8)
                         + " image-magic 0xdff2\n"
                         "entry b at 72 length " + std::to_string (bsize + 8) + " image-magic 0xdff2\n"
                         "name table b'b\\x00.ctf\\x00'\n";
  EXPECT_EQ (decode_archive (bytes), expected);

  open_archive a (bytes);
  EXPECT_EQ (ctf_archive_count (a.arc), 2u);
  int err = 0;
  ctf_dictionary_t *m = ctf_arc_dict_by_name (a.arc, "b", &err);
  ASSERT_NE (m, nullptr) << err;
  EXPECT_NE (ctf_lookup_by_name (m, "b_int"), CTF_ERR);
  EXPECT_EQ (ctf_get_archive (m), a.arc);
  ctf_dict_close (m);
  // A null name asks for the default member, .ctf, which is p here.
  m = ctf_arc_dict_by_name (a.arc, nullptr, &err);
  ASSERT_NE (m, nullptr);
  EXPECT_NE (ctf_lookup_by_name (m, "p_int"), CTF_ERR);
  ctf_dict_close (m);
  EXPECT_EQ (ctf_arc_dict_by_name (a.arc, "x", &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_ARCHIVE_NO_NAME);

  // Members come in entry order; the parent can be skipped.
  for (int skip : {0, 1})
    {
      std::string seen;
      ctf_iterator_t *it = nullptr;
      const char *name;
      // The iterator starts null, and the caller closes each member it gets. A null result can
      // mean the end or an error, so err is checked after the loop.
      while ((m = ctf_arc_iterate_dicts (a.arc, &it, &name, skip, &err)))
        {
          seen += std::string (name) + ";";
          ctf_dict_close (m);
        }
      EXPECT_EQ (err, CTF_ERR_ITER_END);
      EXPECT_EQ (seen, skip ? "b;" : ".ctf;b;");
    }
  // The raw walk hands over each member's image as it was written.
  std::vector<size_t> sizes;
  EXPECT_EQ (ctf_archive_walk_raw (
               a.arc,
               [] (const char *, const void *image, size_t size, void *arg) {
                 EXPECT_EQ (*static_cast<const uint16_t *> (image), CTF_MAGIC);
                 static_cast<std::vector<size_t> *> (arg)->push_back (size);
                 return 0;
               },
               &sizes),
             0);
  // The sizes leave out the 8-byte length word and come in entry order, .ctf before b.
  EXPECT_EQ (sizes, (std::vector<size_t>{psize, bsize}));
  ctf_dict_close (b);
  ctf_dict_close (p);
}

TEST (Archive, MembersArePaddedToEightBytes)
{
  // A dictionary whose image is 131 bytes: an int and one variable whose
  // name makes up the rest.
  ctf_dictionary_t *fp = dict_with_int ("int");
  ASSERT_EQ (ctf_add_variable (fp, std::string (49, 'v').c_str (), 1), 0);
  size_t size;
  free (ctf_write_mem (fp, &size, (size_t) -1));
  // The offsets below rest on this size, so the test stops if the image comes out different.
  ASSERT_EQ (size, 131u);
  int err;
  ctf_dictionary_t *empty = ctf_new_dict (&err);
  std::string d = decode_archive (archive_bytes ({fp, empty}, {"a", "b"}));
  // 131 + 8 = 139, and 72 + 139 = 211 is padded to 216, where b starts. The empty dictionary's
  // image takes 53 bytes, 61 with its length word.
  EXPECT_NE (d.find ("entry a at 72 length 139 "), std::string::npos) << d;
  EXPECT_NE (d.find ("entry b at 216 length 61 "), std::string::npos) << d;
  ctf_dict_close (fp);
  ctf_dict_close (empty);
}

TEST (Archive, EmptyArchiveIsItsHeader)
{
  std::string bytes = archive_bytes ({}, {});
  EXPECT_EQ (decode_archive (bytes), "bytes 40\nmagic 0x8b47f2a4d7623eeb\nmodel 0 count 0 names 40 dicts 40\n"
                                     "name table b''\n");
}

TEST (Archive, ChildrenGetTheirParentWhenTheArchiveHasIt)
{
  ctf_dictionary_t *parent = dict_with_int ("int");
  int err;
  ctf_dictionary_t *child = ctf_new_dict (&err);
  // The recorded name is how the parent is found among the members when the child is opened.
  ASSERT_EQ (ctf_set_parent_dict_name (child, ".ctf"), 0);
  ASSERT_EQ (ctf_attach_parent (child, parent), 0);
  // Type 1 is the parent's int, so rendering this pointer's name takes both dictionaries.
  ctf_id_t ptr = ctf_add_pointer (child, CTF_ADD_ROOT, 1);
  ASSERT_NE (ptr, CTF_ERR);

  for (bool with_parent : {true, false})
    {
      std::vector<ctf_dictionary_t *> dicts = {child};
      std::vector<const char *> names = {"unit.c"};
      if (with_parent)
        {
          dicts.insert (dicts.begin (), parent);
          names.insert (names.begin (), ".ctf");
        }
      open_archive a (archive_bytes (dicts, names));
      ctf_dictionary_t *m = ctf_arc_dict_by_name (a.arc, "unit.c", &err);
      // Opening must succeed in both rounds: a missing parent leaves the child without one instead
      // of failing.
      ASSERT_NE (m, nullptr) << err;
      if (with_parent)
        {
          ASSERT_NE (ctf_get_parent_dict (m), nullptr);
          char *s = ctf_type_render_name (m, ptr);
          EXPECT_STREQ (s, "int *");
          free (s);
        }
      else
        EXPECT_EQ (ctf_get_parent_dict (m), nullptr);
      ctf_dict_close (m);
    }
  ctf_dict_close (child);
  ctf_dict_close (parent);
}

TEST (Archive, SingleDictionaryHandle)
{
  ctf_dictionary_t *fp = dict_with_int ("int");
  size_t size;
  unsigned char *im = ctf_write_mem (fp, &size, (size_t) -1);
  // The string copies the image, so the written buffer can be freed right away.
  open_archive a (std::string (reinterpret_cast<char *> (im), size));
  free (im);
  EXPECT_EQ (ctf_archive_count (a.arc), 1u);
  int err = 0;
  ctf_iterator_t *it = nullptr;
  // Skipping the parent leaves out the only member, so the first step already reports the end.
  EXPECT_EQ (ctf_arc_iterate_dicts (a.arc, &it, nullptr, 1, &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_ITER_END);
  EXPECT_EQ (ctf_arc_dict_by_name (a.arc, "other", &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_ARCHIVE_NO_NAME);
  // The raw walk works on real archives; a handle on a single dictionary is answered with a
  // negative errno value.
  EXPECT_EQ (ctf_archive_walk_raw (a.arc, [] (const char *, const void *, size_t, void *) { return 0; }, nullptr),
             -EINVAL);
  ctf_dict_close (fp);
}

// Runs FN with the debug channel on and answers what it printed.
template <typename F>
std::string
debug_output (F fn)
{
  scratch_dir dir;
  // Text still buffered would otherwise land in the file once descriptor 2 points there. The flush
  // before the restore likewise keeps FN's output from ending up on the real standard error.
  fflush (stderr);
  int saved = dup (2);
  int fd = open (dir.file ("err").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2 (fd, 2);
  close (fd);
  ctf_debug_set (1);
  fn ();
  ctf_debug_set (0);
  fflush (stderr);
  dup2 (saved, 2);
  close (saved);
  return read_file (dir.file ("err"));
}

size_t
count_of (const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
    n++;
  return n;
}

TEST (Archive, SymbolLookupsAreCachedPerSymbol)
{
  // Eight 64-bit ELF symbols, data objects "s0" to "s7", none of them typed
  // in either member; symbol 2 typed in member "b".
  std::string strs ("\0s0\0s1\0s2\0s3\0s4\0s5\0s6\0s7\0", 25);
  std::string syms (24 * 8, '\0');
  for (int k = 0; k < 8; k++)
    {
      // The string table opens with a null byte and each name takes 3 bytes with its own, so s2
      // starts at 1 + 3 * 2 = 7.
      uint32_t name = 1 + 3 * k;
      memcpy (&syms[24 * k], &name, 4);
      syms[24 * k + 4] = STT_OBJECT | (STB_GLOBAL << 4);
      // A nonzero section index makes the symbol a defined one. Index and value are set through
      // their first byte, the low one in little-endian order.
      syms[24 * k + 6] = 1;
      syms[24 * k + 8] = 0x10;
    }
  ctf_dictionary_t *a = dict_with_int ("int"), *b = dict_with_int ("int");
  ASSERT_EQ (ctf_add_object_symbol (b, "s2", 1), 0);
  ctf_section_view_t symv = {".symtab", syms.data (), syms.size (), 24};
  ctf_section_view_t strv = {".strtab", strs.data (), strs.size (), 1};
  open_archive arc (archive_bytes ({a, b}, {"a", "b"}), &symv, &strv);

  ctf_id_t type = 0;
  int err = 0;
  std::string first = debug_output ([&] {
    EXPECT_EQ (ctf_arc_type_of_symbol (arc.arc, 5, &type, &err), nullptr);
  });
  EXPECT_EQ (err, CTF_ERR_NO_SYMBOL_TYPE);
  EXPECT_EQ (type, CTF_ERR);
  std::string second = debug_output ([&] {
    EXPECT_EQ (ctf_arc_type_of_symbol (arc.arc, 5, &type, &err), nullptr);
  });
  EXPECT_EQ (err, CTF_ERR_NO_SYMBOL_TYPE);
  // The library's debug text, matched word for word; it appears once for each member searched. The
  // first lookup tries both members, and a count of 0 for the second shows that the failure was
  // remembered.
  const char *tried = "Looking up type of object with symtab idx 5 in writable dict symtypetab";
  EXPECT_EQ (count_of (first, tried), 2u) << first;
  EXPECT_EQ (count_of (second, tried), 0u) << second;

  ctf_dictionary_t *m = ctf_arc_type_of_symbol_name (arc.arc, "s2", &type, &err);
  ASSERT_NE (m, nullptr) << err;
  EXPECT_EQ (type, 1u);
  ctf_dict_close (m);
  // The repeat comes after the first result was closed, so a remembered answer must still yield an
  // open dictionary.
  m = ctf_arc_type_of_symbol_name (arc.arc, "s2", &type, &err);
  ASSERT_NE (m, nullptr);
  ctf_dict_close (m);

  // A member shares the symbol-name caches of the first member the archive
  // opened, and keeps them usable when it outlives the archive.
  m = ctf_arc_dict_by_name (arc.arc, "b", &err);
  ASSERT_NE (m, nullptr);
  ASSERT_NE (m->ctf_symcache_fp, nullptr);
  ctf_archive_dispose (arc.arc);
  // Keeps the destructor of open_archive from disposing of the same handle again.
  arc.arc = nullptr;
  // s7 has no type, so the lookup fails, yet its name must be in the shared cache, as the check of
  // ctf_symhash_objt below demands.
  EXPECT_EQ (ctf_type_of_symbol_name (m, "s7"), CTF_ERR);
  EXPECT_EQ (ctf_last_error (m), CTF_ERR_NO_SYMBOL_TYPE);
  EXPECT_EQ (ctf_type_of_symbol_name (m, "s2"), 1u);
  EXPECT_NE (ctf_hash_lookup (m->ctf_symcache_fp->ctf_symhash_objt, "s7"), nullptr);
  ctf_dict_close (m);
  ctf_dict_close (a);
  ctf_dict_close (b);
}

TEST (Archive, EnumeratorsAcrossMembers)
{
  ctf_dictionary_t *dicts[2];
  for (int k = 0; k < 2; k++)
    {
      int err;
      dicts[k] = ctf_new_dict (&err);
      ctf_id_t e = ctf_add_enum (dicts[k], CTF_ADD_ROOT, k ? "second" : "first");
      // RED is 10 in one member and 11 in the other, so the values show which member a hit came
      // from.
      ASSERT_EQ (ctf_add_enumerator (dicts[k], e, "RED", 10 + k), 0);
    }
  open_archive a (archive_bytes ({dicts[0], dicts[1]}, {"one", "two"}));
  std::string seen;
  ctf_iterator_t *it = nullptr;
  int64_t val;
  ctf_dictionary_t *fp = nullptr;
  int err = 0;
  ctf_id_t t;
  // Each hit hands over its member in fp, and t is an id within that dictionary, so the name is
  // read before fp is closed.
  while ((t = ctf_arc_next_enumerator (a.arc, "RED", &it, &val, &fp, &err)) != CTF_ERR)
    {
      seen += std::string (ctf_type_raw_name (fp, t)) + "=" + std::to_string (val) + ";";
      ctf_dict_close (fp);
    }
  EXPECT_EQ (err, CTF_ERR_ITER_END);
  EXPECT_EQ (seen, "first=10;second=11;");
  ctf_dict_close (dicts[0]);
  ctf_dict_close (dicts[1]);
}

TEST (Archive, FailedWriteLeavesNoFile)
{
  // A link output whose reported symbol still has only a string-table
  // index cannot be written.
  ctf_dictionary_t *fp = dict_with_int ("int");
  // The table frees its values but not its keys: the symbol must come from calloc, while the key
  // may be a literal.
  fp->ctf_dynsyms = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, free);
  auto *sym = static_cast<ctf_linker_symbol_t *> (calloc (1, sizeof (ctf_linker_symbol_t)));
  *sym = {"x", 5, 1, 0, 1, STT_OBJECT, 8};
  ASSERT_EQ (ctf_hash_insert (fp->ctf_dynsyms, const_cast<char *> ("x"), sym), 0);
  fp->ctf_flags |= LCTF_LINKING;
  scratch_dir dir;
  const char *name = "m";
  EXPECT_EQ (ctf_arc_write (dir.file ("out").c_str (), &fp, 1, &name, (size_t) -1), CTF_ERR_INTERNAL);
  EXPECT_NE (access (dir.file ("out").c_str (), F_OK), 0);
  std::string messages;
  ctf_iterator_t *it = nullptr;
  while (char *m = ctf_next_diagnostic (fp, &it, nullptr, nullptr))
    {
      messages += std::string (m) + "\n";
      free (m);
    }
  EXPECT_NE (messages.find ("ctf_arc_write(): cannot write CTF file to archive\n"), std::string::npos) << messages;
  ctf_dict_close (fp);
}

// Every truncation of a real archive, and archives with one word damaged,
// are refused; the bytes lie in a block of exactly their size, so that a
// read beyond them is caught by the sanitizers.
TEST (Archive, TruncatedOrDamagedArchivesAreRefused)
{
  ctf_dictionary_t *p = dict_with_int ("int"), *c = dict_with_int ("long");
  std::string good = archive_bytes ({p, c}, {".ctf", "c"});
  ctf_dict_close (p);
  ctf_dict_close (c);
  auto refused = [] (const std::string &bytes) {
    // An empty input still gets a block of one byte, so the view has a valid pointer with size 0.
    std::unique_ptr<char[]> block (new char[bytes.size () ? bytes.size () : 1]);
    memcpy (block.get (), bytes.data (), bytes.size ());
    ctf_section_view_t v = {".ctf", block.get (), bytes.size (), 1};
    int err = 0;
    ctf_archive_handle_t *arc = ctf_arc_bufopen (&v, nullptr, nullptr, &err);
    if (!arc)
      return err != 0;
    // What opened must still not be read outside its bytes.
    ctf_iterator_t *it = nullptr;
    while (ctf_dictionary_t *fp = ctf_arc_iterate_dicts (arc, &it, nullptr, 0, &err))
      ctf_dict_close (fp);
    ctf_archive_dispose (arc);
    return false;
  };
  for (size_t len = 0; len < good.size (); len++)
    EXPECT_TRUE (refused (good.substr (0, len))) << len;

  // Works on a copy, so a damaged archive differs from the good one in just one 8-byte word.
  auto with_word = [&] (size_t at, uint64_t value) {
    std::string b = good;
    memcpy (&b[at], &value, 8);
    return b;
  };
  // This is 16 short of 2 to the 64th: adding 16 or more wraps around to a small number, so a
  // bounds check on the plain sum would let it through.
  const uint64_t huge = 0xfffffffffffffff0ULL;
  // Byte 16 holds the count, 24 the name table's offset and 32 that of the dictionary area; the
  // first entry's two offsets are at 40 and 48, and 72 is the first member's length word. That
  // word counts its own 8 bytes, so 3 is impossible, and a count of 3 exceeds the two entries
  // present.
  struct
  {
    const char *what;
    std::string bytes;
  } damaged[] = {
    {"count", with_word (16, huge)},
    {"count one too many", with_word (16, 3)},
    {"name table offset", with_word (24, huge)},
    {"dictionary area offset", with_word (32, huge)},
    {"name offset", with_word (40, huge)},
    {"dictionary offset", with_word (48, huge)},
    {"length word", with_word (72, huge)},
    {"length word below its own size", with_word (72, 3)},
  };
  for (auto &d : damaged)
    EXPECT_TRUE (refused (d.bytes)) << d.what;
}
}
