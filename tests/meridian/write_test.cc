// Writing dictionaries: images checked by a decoder written from the format
// alone (fixtures/decode-image.py), and written images opened again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "elf-common.h"
#include "meridian-internal.h"
#include "run.h"

namespace
{
// Owns the malloc'ed buffer that ctf_write_mem returns and frees it on leaving scope. It must not
// be copied, or two objects would free the same buffer.
struct image
{
  unsigned char *data = nullptr;
  size_t size = 0;
  ~image () { free (data); }
  std::string bytes () const { return std::string (reinterpret_cast<const char *> (data), size); }
};

// Passes the image through a scratch file to the Python decoder and returns its text. A failing
// decoder marks the test as failed but still returns, so the caller's own checks run too.
std::string
decode (const std::string &kind, const std::string &bytes)
{
  scratch_dir dir;
  write_file (dir.file ("image"), bytes);
  run_result r = run_program ("/usr/bin/python3", {std::string (FIXTURE_DIR) + "/decode-image.py", kind, dir.file ("image")});
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

// The value of one "field value" line of the decoder's output.
std::string
field (const std::string &decoded, const std::string &name)
{
  // The newline put in front lets the first line match like the others, and the space after the
  // name keeps "objt" from matching "objtidx".
  size_t at = ("\n" + decoded).find ("\n" + name + " ");
  if (at == std::string::npos)
    return "<none>";
  // The added newline shifts the text by one, so the match position is already the index of the
  // name in the original text. For "flags 0x0a" at the start, it is 0 and the value begins at 6.
  size_t start = at + name.size () + 1;
  return decoded.substr (start, decoded.find ('\n', start) - start);
}

// Sets the byte-order variable for the length of a scope. Switched off, it still removes the
// variable, so a setting inherited from the environment cannot change the result. The destructor
// unsets it rather than restoring an earlier value.
class foreign_order
{
public:
  explicit foreign_order (bool on)
  {
    if (on)
      setenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN", "1", 1);
    else
      unsetenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN");
  }
  ~foreign_order () { unsetenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN"); }
};

// Every type of FP with its rendered declaration, one line each.
std::string
declarations (ctf_dictionary_t *fp)
{
  // The text holds ids, visibility, names and sizes, so comparing two results shows whether types
  // kept their numbers as well as their shape.
  std::string out;
  ctf_iterator_t *it = nullptr;
  ctf_id_t t;
  int root;
  // The last argument asks for hidden types too, and root tells which kind was returned.
  while ((t = ctf_next_type (fp, &it, &root, 1)) != CTF_ERR)
    {
      char *s = ctf_type_render_name (fp, t);
      out += std::to_string (t) + (root ? " " : " (hidden) ") + (s ? s : "<error>") + " size "
             + std::to_string (ctf_type_byte_size (fp, t)) + "\n";
      free (s);
    }
  // CTF_ERR also ends the loop on a failure, so the error code must confirm that the walk was
  // complete. The finished iterator is null again and serves the variables next.
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_ITER_END);
  const char *name;
  while ((t = ctf_next_variable (fp, &it, &name)) != CTF_ERR)
    out += std::string ("var ") + name + " " + std::to_string (t) + "\n";
  return out;
}

// A dictionary with a type of every kind, members and enumerators, a large
// struct and variables.
ctf_dictionary_t *
populated ()
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  EXPECT_NE (fp, nullptr) << err;
  ctf_encoding_info_t i32 = {CTF_INT_SIGNED, 0, 32}, c8 = {CTF_INT_CHAR, 0, 8}, dbl = {CTF_FP_DOUBLE, 0, 64};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &i32);
  ctf_id_t c = ctf_add_integer (fp, CTF_ADD_ROOT, "char", &c8);
  ctf_id_t d = ctf_add_float (fp, CTF_ADD_ROOT, "double", &dbl);
  ctf_id_t cp = ctf_add_pointer (fp, CTF_ADD_ROOT, c);
  ctf_id_t cc = ctf_add_const (fp, CTF_ADD_ROOT, c);
  ctf_id_t ccp = ctf_add_pointer (fp, CTF_ADD_ROOT, cc);
  ctf_array_info_t ai = {i, i, 10};
  ctf_id_t arr = ctf_add_array (fp, CTF_ADD_ROOT, &ai);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "node");
  // The struct is added empty and given members afterwards, because its first member points back
  // to the struct itself.
  ctf_id_t sp = ctf_add_pointer (fp, CTF_ADD_ROOT, s);
  EXPECT_EQ (ctf_add_member (fp, s, "next", sp), 0);
  EXPECT_EQ (ctf_add_member (fp, s, "value", d), 0);
  EXPECT_EQ (ctf_add_member (fp, s, "tags", arr), 0);
  ctf_id_t u = ctf_add_union (fp, CTF_ADD_ROOT, "either");
  EXPECT_EQ (ctf_add_member (fp, u, "i", i), 0);
  EXPECT_EQ (ctf_add_member (fp, u, "p", ccp), 0);
  // The size is 2^32 bytes and the member's bit offset below is also beyond 32 bits, so both need
  // the wide forms of the format.
  ctf_id_t big = ctf_add_struct_with_size (fp, CTF_ADD_ROOT, "big", 0x100000000ULL);
  EXPECT_EQ (ctf_add_member_offset (fp, big, "far", i, 0x7fffffff0ULL), 0);
  ctf_id_t e = ctf_add_enum (fp, CTF_ADD_ROOT, "color");
  EXPECT_EQ (ctf_add_enumerator (fp, e, "RED", 0), 0);
  // A negative value shows whether the sign survives writing and reading.
  EXPECT_EQ (ctf_add_enumerator (fp, e, "BLUE", -3), 0);
  ctf_id_t args[] = {i, cp};
  ctf_function_info_t fi = {i, 2, CTF_FUNC_VARARG};
  ctf_id_t fn = ctf_add_function (fp, CTF_ADD_ROOT, &fi, args);
  ctf_id_t fnp = ctf_add_pointer (fp, CTF_ADD_ROOT, fn);
  ctf_add_typedef (fp, CTF_ADD_ROOT, "handler", fnp);
  ctf_add_forward (fp, CTF_ADD_ROOT, "opaque", CTF_K_STRUCT);
  // The one non-root type, so that the hidden mark is compared as well.
  ctf_add_volatile (fp, CTF_ADD_NONROOT, i);
  // A slice of five bits starting at bit 3 of an int.
  ctf_encoding_info_t bits = {CTF_INT_SIGNED, 3, 5};
  ctf_add_slice (fp, CTF_ADD_ROOT, i, &bits);
  EXPECT_EQ (ctf_add_variable (fp, "counter", i), 0);
  EXPECT_EQ (ctf_add_variable (fp, "head", sp), 0);
  return fp;
}

TEST (Write, EmptyDictionaryIsAHeaderAndOneByteOfStrings)
{
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  image im;
  // The last argument is the size from which the image is compressed; the largest size_t keeps it
  // plain.
  im.data = ctf_write_mem (fp, &im.size, (size_t) -1);
  ASSERT_NE (im.data, nullptr) << ctf_last_error (fp);
  // A header of 52 bytes and the single NUL that starts the string table, checked again at index
  // 52 below.
  EXPECT_EQ (im.size, 53u);
  std::string d = decode ("dict", im.bytes ());
  EXPECT_EQ (field (d, "flags"), "0x0a");
  EXPECT_EQ (field (d, "strlen"), "1");
  EXPECT_EQ (field (d, "version"), "4");
  EXPECT_EQ (im.data[52], 0);
  ctf_dict_close (fp);
}

// Each way of writing opens again with the same declarations; the decoder
// sees the flags, the byte order and (inflating with zlib) the body.
struct write_case
{
  const char *name;
  size_t threshold;
  bool foreign;
  const char *flags;
  const char *order;
};

class WriteAndOpen : public testing::TestWithParam<write_case>
{
};

TEST_P (WriteAndOpen, KeepsEveryDeclaration)
{
  const write_case &c = GetParam ();
  ctf_dictionary_t *fp = populated ();
  // Taken before writing, so that it can show both a faulty image and a dictionary changed by the
  // writer.
  std::string before = declarations (fp);
  image im;
  {
    // The inner scope ends the setting right after the write, before the decoder and the reader
    // run.
    foreign_order env (c.foreign);
    im.data = ctf_write_mem (fp, &im.size, c.threshold);
  }
  ASSERT_NE (im.data, nullptr) << ctf_last_error (fp);
  std::string d = decode ("dict", im.bytes ());
  EXPECT_EQ (field (d, "flags"), c.flags);
  EXPECT_EQ (field (d, "order"), c.order);
  EXPECT_EQ (field (d, "BODY"), "<none>") << d;
  if (c.foreign)
    {
      // The magic number 0xdff2 has its high byte first in the foreign order, given a
      // little-endian host.
      EXPECT_EQ (im.data[0], 0xdf);
      EXPECT_EQ (im.data[1], 0xf2);
    }

  int err = 0;
  // The image is opened as a bare section without symbol or string tables, so its names must come
  // from its own string table.
  ctf_section_view_t sect = {".ctf", im.data, im.size, 1};
  ctf_dictionary_t *again = ctf_bufopen (&sect, nullptr, nullptr, &err);
  ASSERT_NE (again, nullptr) << err;
  EXPECT_EQ (declarations (again), before);
  // The writer left the dictionary as it was: it writes the same again.
  EXPECT_EQ (declarations (fp), before);
  ctf_dict_close (again);
  ctf_dict_close (fp);
}

// The low bit of the flags marks compression, hence 0x0a against 0x0b. The threshold of 100000 is
// larger than this image, so it stays plain.
const write_case write_cases[] = {
  {"Uncompressed", (size_t) -1, false, "0x0a", "native"},
  {"ThresholdZeroCompresses", 0, false, "0x0b", "native"},
  {"BelowThresholdStaysPlain", 100000, false, "0x0a", "native"},
  {"ForeignOrder", (size_t) -1, true, "0x0a", "swapped"},
  {"ForeignOrderCompressed", 0, true, "0x0b", "swapped"},
};

INSTANTIATE_TEST_SUITE_P (Write, WriteAndOpen, testing::ValuesIn (write_cases),
                          [] (const testing::TestParamInfo<write_case> &i) { return i.param.name; });

TEST (Write, VariablesComeOutInNameOrder)
{
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t i32 = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &i32);
  // Added out of order, so the sorted list below can come only from the writer.
  for (const char *name : {"z", "a", "m"})
    ASSERT_EQ (ctf_add_variable (fp, name, i), 0);
  image im;
  im.data = ctf_write_mem (fp, &im.size, (size_t) -1);
  ASSERT_NE (im.data, nullptr);
  EXPECT_EQ (field (decode ("dict", im.bytes ()), "variables"), "a m z");
  ctf_section_view_t sect = {".ctf", im.data, im.size, 1};
  ctf_dictionary_t *again = ctf_bufopen (&sect, nullptr, nullptr, &err);
  ASSERT_NE (again, nullptr);
  // Finding the middle name with its old type id shows that the lookup works on the written order.
  EXPECT_EQ (ctf_lookup_variable (again, "m"), i);
  ctf_dict_close (again);
  ctf_dict_close (fp);
}

TEST (Write, SymbolTypesOutsideALinkAreIndexedByName)
{
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t i32 = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &i32);
  ctf_function_info_t fi = {i, 0, 0};
  ctf_id_t f = ctf_add_function (fp, CTF_ADD_ROOT, &fi, nullptr);
  // Again added out of order. Objects and functions have separate indexes, each sorted by name.
  ASSERT_EQ (ctf_add_object_symbol (fp, "zeta", i), 0);
  ASSERT_EQ (ctf_add_object_symbol (fp, "alpha", i), 0);
  ASSERT_EQ (ctf_add_function_symbol (fp, "main", f), 0);
  image im;
  im.data = ctf_write_mem (fp, &im.size, (size_t) -1);
  ASSERT_NE (im.data, nullptr);
  std::string d = decode ("dict", im.bytes ());
  EXPECT_EQ (field (d, "flags"), "0x0a");
  EXPECT_EQ (field (d, "objtidx names"), "alpha zeta");
  EXPECT_EQ (field (d, "funcidx names"), "main");
  ctf_section_view_t sect = {".ctf", im.data, im.size, 1};
  ctf_dictionary_t *again = ctf_bufopen (&sect, nullptr, nullptr, &err);
  ASSERT_NE (again, nullptr);
  // Type ids are the same in the reopened dictionary, so they can be compared with those of the
  // first.
  EXPECT_EQ (ctf_type_of_symbol_name (again, "zeta"), i);
  EXPECT_EQ (ctf_type_of_symbol_name (again, "main"), f);
  // Written again, the stored symbol types are carried over.
  image twice;
  twice.data = ctf_write_mem (again, &twice.size, (size_t) -1);
  ASSERT_NE (twice.data, nullptr);
  EXPECT_EQ (field (decode ("dict", twice.bytes ()), "objtidx names"), "alpha zeta");
  ctf_dict_close (again);
  ctf_dict_close (fp);
}

// The output of a link that filters symbol types against the symbols the
// linker reported: twelve data objects numbered 0 to 11, TYPED of them with
// a type; the padded form is chosen when it wastes at most a quarter.
struct filter_case
{
  const char *name;
  std::vector<int> typed;
  const char *objt, *objtidx, *types;
};

class FilteredLink : public testing::TestWithParam<filter_case>
{
};

TEST_P (FilteredLink, ChoosesThePaddedOrTheIndexedForm)
{
  const filter_case &c = GetParam ();
  int err;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t i32 = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &i32);
  std::vector<std::string> names;
  // All names are built before pointers into them are taken below, since a growing vector would
  // move its short strings and leave those pointers dangling.
  for (int k = 0; k < 12; k++)
    names.push_back ("sym" + std::string (1, (char) ('a' + k)));
  // The table frees the symbols but not the keys, which belong to the names vector.
  fp->ctf_dynsyms = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, free);
  // This is the highest symbol number, not a count, so the array below has one entry more.
  fp->ctf_dynsymmax = 11;
  fp->ctf_dynsymidx = static_cast<ctf_linker_symbol_t **> (calloc (12, sizeof (ctf_linker_symbol_t *)));
  for (int k = 0; k < 12; k++)
    {
      // Allocated with calloc because the table releases it with free.
      auto *sym = static_cast<ctf_linker_symbol_t *> (calloc (1, sizeof (ctf_linker_symbol_t)));
      *sym = {names[k].c_str (), 0, 0, (uint32_t) k, 1, STT_OBJECT, 0x1000};
      ASSERT_EQ (ctf_hash_insert (fp->ctf_dynsyms, const_cast<char *> (names[k].c_str ()), sym), 0);
      // The same symbol is reachable by name and by number. The table owns it and this array
      // merely points to it.
      fp->ctf_dynsymidx[k] = sym;
    }
  for (int k : c.typed)
    ASSERT_EQ (ctf_add_object_symbol (fp, names[k].c_str (), i), 0);
  // A symbol the linker did not report is dropped.
  ASSERT_EQ (ctf_add_object_symbol (fp, "unreported", i), 0);
  // Set once the symbols are in place, this makes the writer filter by the linker's list. The
  // flags become 0x0e, where the writes outside a link give 0x0a.
  fp->ctf_flags |= LCTF_LINKING;
  image im;
  im.data = ctf_write_mem (fp, &im.size, (size_t) -1);
  ASSERT_NE (im.data, nullptr) << ctf_last_error (fp);
  std::string d = decode ("dict", im.bytes ());
  EXPECT_EQ (field (d, "flags"), "0x0e");
  EXPECT_EQ (field (d, "objt"), c.objt);
  EXPECT_EQ (field (d, "objtidx"), c.objtidx);
  EXPECT_EQ (field (d, "objt types"), c.types);
  ctf_dict_close (fp);
}

// Padded, twelve 4-byte entries take 48 bytes, with zeros for the untyped symbols 3 and 5; no
// index is needed. With two typed symbols, padding would waste 40 of the 48 bytes, so two types
// and two index entries of 4 bytes each are written instead.
const filter_case filter_cases[] = {
  {"TenTypedTwoTypelessArePadded", {0, 1, 2, 4, 6, 7, 8, 9, 10, 11}, "48", "0", "1 1 1 0 1 0 1 1 1 1 1 1"},
  {"TwoTypedTenTypelessAreIndexed", {10, 11}, "8", "8", "1 1"},
};

INSTANTIATE_TEST_SUITE_P (Write, FilteredLink, testing::ValuesIn (filter_cases),
                          [] (const testing::TestParamInfo<filter_case> &i) { return i.param.name; });

TEST (Write, DescriptorAndGzipWritersWriteTheImage)
{
  ctf_dictionary_t *fp = populated ();
  image plain;
  // The plain image in memory is the reference for the writers below.
  plain.data = ctf_write_mem (fp, &plain.size, (size_t) -1);
  ASSERT_NE (plain.data, nullptr);
  scratch_dir dir;
  int fd = open (dir.file ("out.ctf").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE (fd, 0);
  // Closing the descriptor is left to the caller.
  EXPECT_EQ (ctf_write_uncompressed (fp, fd), 0);
  close (fd);
  EXPECT_EQ (read_file (dir.file ("out.ctf")), plain.bytes ());
  fd = open (dir.file ("z.ctf").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Compresses whatever the size, which the low bit of the flags confirms.
  EXPECT_EQ (ctf_compress_write_always (fp, fd), 0);
  close (fd);
  EXPECT_EQ (field (decode ("dict", read_file (dir.file ("z.ctf"))), "flags"), "0x0b");
  gzFile gz = gzopen (dir.file ("g.gz").c_str (), "wb");
  ASSERT_NE (gz, nullptr);
  // The gzip stream wraps the plain image, so unpacking it must give the reference bytes back,
  // with no compression flag inside.
  EXPECT_EQ (ctf_gzwrite (fp, gz), 0);
  // Closing writes out what zlib still holds; the file is not complete before this.
  gzclose (gz);
  // Python unpacks the file, so the result does not depend on the library's own reader.
  run_result r = run_program ("/usr/bin/python3", {"-c", "import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())",
                                          dir.file ("g.gz")});
  EXPECT_EQ (r.out, plain.bytes ());
  // A descriptor that takes no writes fails with the system's error.
  EXPECT_EQ (ctf_write_uncompressed (fp, -1), -1);
  EXPECT_EQ (ctf_last_error (fp), EBADF);
  ctf_dict_close (fp);
}
}
