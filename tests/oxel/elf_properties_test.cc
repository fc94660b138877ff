// Program property notes: read from real objects as they are opened and
// from damaged descriptors, merged between link inputs with the lines the
// link map gets, written, and converted between ELF classes.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "installed.h"
#include "ppc-test-support.h"

namespace
{
std::string
properties_fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/elf-properties/" + name;
}

// V as eight big-endian bytes, high word first: be64 (0x100000) is be32 (0) followed by be32
// (0x100000).
std::string
be64 (uint64_t v)
{
  return be32 ((uint32_t) (v >> 32)) + be32 ((uint32_t) v);
}

// One property of a descriptor: type, size, data.
std::string
property (uint32_t type, uint32_t size, const std::string &data = "")
{
  // SIZE is written as given and never checked against DATA, so a caller can declare a wrong size,
  // and must add any padding itself. In the 64-bit class a 4-byte value needs be32 (0) after it to
  // fill 16 bytes: property (0xb0008000, 4, be32 (1) + be32 (0)).
  return be32 (type) + be32 (size) + data;
}

// FILE's list as "type=number" words; a state other than number follows
// the number after a slash.
std::string
listing (oxel *file)
{
  std::string text;
  // Entries are printed in list order, which the tests expect to be ascending by type whatever the
  // order in the descriptor: b0008000, b0000000, 2 is listed as 2, b0000000, b0008000.
  for (const elf_property_list *p = oxel_elf_object_data (file)->properties; p != nullptr; p = p->next)
    {
      char word[64];
      snprintf (word, sizeof word, "%s%x=%llx", text.empty () ? "" : " ", p->property.pr_type,
                (unsigned long long) p->property.number);
      text += word;
      // A row without a slash therefore also checks that the entry is still a plain number, not
      // one left in the list under another state.
      if (p->property.pr_kind != elf_property_number)
        text += "/" + std::to_string (p->property.pr_kind);
    }
  return text;
}

// Hands DESCRIPTOR to the property reader as one NT_GNU_PROPERTY_TYPE_0
// note of FILE.
bool
parse (oxel *file, const std::string &descriptor)
{
  // The note needs a pointer to writable bytes, which a const string does not give. The copy lives
  // only until this function returns.
  std::string copy = descriptor;
  char name[] = "GNU";
  // The name size 4 counts the NUL of "GNU". The descriptor size is the string's real length, so a
  // truncated descriptor reaches the reader as a short note.
  elf_parsed_note note {4, copy.size (), NT_GNU_PROPERTY_TYPE_0, name, copy.data (), 0, 8};
  return _oxel_elf_parse_properties (file, &note);
}

// The link map as the linker's map printer would write it: %W and %v as
// hexadecimal numbers, %pB as the file's name.
std::string &
map_text ()
{
  // One buffer serves the whole program, because the map hook has no argument through which a test
  // could hand it its own. It keeps its text between tests, so whoever compares it has to clear it
  // first.
  static std::string text;
  return text;
}

void
capture_map (oxel_link_info *, const char *format, ...)
{
  // Only the conversions %W, %v and %pB take an argument here. Any other would be skipped without
  // consuming its argument, and the ones after it would read the wrong values, so a new conversion
  // in the merge's map lines needs a branch in this loop.
  va_list args;
  va_start (args, format);
  for (const char *p = format; *p != '\0'; p++)
    {
      if (*p != '%')
        {
          map_text () += *p;
          continue;
        }
      p++;
      if (*p == 'W' || *p == 'v')
        {
          char digits[32];
          // No 0x is added: where an expected line shows one, as in "(0x3)", it comes from the
          // literal text of the format.
          snprintf (digits, sizeof digits, "%llx", (unsigned long long) va_arg (args, oxel_vma));
          map_text () += digits;
        }
      else if (*p == 'p' && p[1] == 'B')
        {
          // Steps onto the B, so that the loop's own increment moves past the whole
          // three-character conversion.
          p++;
          map_text () += va_arg (args, oxel *)->filename;
        }
    }
  va_end (args);
}
}

// No test code calls the property reader here: opening and recognising the object must already
// have filled the list and the flag word. props32.o has neither type 2 nor type b0008000 and must
// end up with no property flag.
TEST (elf_properties, real_objects_read_when_opened)
{
  struct row
  {
    const char *name;
    const char *list;
    uint32_t flags;
  };
  const row rows[] = {
    {"props64.o", "1=100000 2=0 b0000000=3 b0008000=1",
     ELF_OBJECT_NO_COPY_ON_PROTECTED | ELF_OBJECT_INDIRECT_EXTERN_ACCESS},
    {"props64le.o", "1=100000 2=0 b0000000=3 b0008000=1",
     ELF_OBJECT_NO_COPY_ON_PROTECTED | ELF_OBJECT_INDIRECT_EXTERN_ACCESS},
    {"props32.o", "1=200000 b0000000=1", 0},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.name);
      ppc_opened f (properties_fixture (w.name));
      ASSERT_TRUE (f.recognised ());
      EXPECT_EQ (listing (f.get ()), w.list);
      // The mask leaves out flag bits that have nothing to do with properties.
      EXPECT_EQ (f.elf ()->flag_word & ELF_OBJECT_PROPERTY_FLAGS, w.flags);
    }
}

// Each row gives a descriptor to a fresh object and checks the result, the one message and the
// list left behind. Unsupported types are skipped with a warning and reading goes on; damage makes
// the reader return false.
TEST (elf_properties, damaged_and_unsupported_descriptors)
{
  struct row
  {
    const char *what;
    const oxel_format_vector *vector;
    std::string descriptor;
    bool result;
    const char *message;        // null for none
    const char *list;
  };
  // A valid 16-byte property for the 64-bit class. Placed before a damaged property it shows that
  // the list is dropped; placed after an unsupported one it shows that reading continued.
  const std::string stack = property (1, 8, be64 (0x100000));
  // The sizes in the messages follow from the descriptors. A property of type 1 with one data word
  // is 4 + 4 + 4 = 0xc bytes, not a multiple of 8. In the 32-bit class, property (2, 0) and one
  // more word are also 0xc bytes, which passes the multiple-of-4 check; the 4 bytes left are then
  // too few for a head of 8, and the property already read stays in the list. The (5) is the note
  // type, NT_GNU_PROPERTY_TYPE_0.
  const row rows[] = {
    {"stack size of 4 bytes in the 64-bit class", &oxel_elf64_powerpc_vec,
     stack + property (1, 4, be32 (0x1000) + be32 (0)), false, "warning: test.o: corrupt stack size: 0x4", ""},
    {"shorter than a property head", &oxel_elf32_powerpc_vec, be32 (1), false,
     "warning: test.o: corrupt GNU_PROPERTY_TYPE (5) size: 0x4", ""},
    {"size not a multiple of 8", &oxel_elf64_powerpc_vec, property (1, 4, be32 (1)), false,
     "warning: test.o: corrupt GNU_PROPERTY_TYPE (5) size: 0xc", ""},
    {"a partial property head at the end", &oxel_elf32_powerpc_vec, property (2, 0) + be32 (3), false,
     "warning: test.o: corrupt GNU_PROPERTY_TYPE (5) size: 0xc", "2=0"},
    {"data beyond the note", &oxel_elf64_powerpc_vec, stack + property (0xb0000000, 0xffffffff) + be32 (0) + be32 (0),
     false, "warning: test.o: corrupt GNU_PROPERTY_TYPE (5) type (0xb0000000) datasz: 0xffffffff", ""},
    {"memory sealing with data", &oxel_elf64_powerpc_vec, property (3, 8, be64 (1)), false,
     "warning: test.o: corrupt memory sealing size: 0x8", ""},
    {"no copy on protected with data", &oxel_elf32_powerpc_vec, property (2, 4, be32 (1)), false,
     "warning: test.o: corrupt no copy on protected size: 0x4", ""},
    {"feature bits of 8 bytes", &oxel_elf64_powerpc_vec, property (0xb0008001, 8, be64 (1)), false,
     "error: test.o: <corrupt property (0xb0008001) size: 0x8>", ""},
    {"an unknown generic type", &oxel_elf64_powerpc_vec, property (0x10, 0) + stack, true,
     "warning: test.o: unsupported GNU_PROPERTY_TYPE (5) type: 0x10", "1=100000"},
    {"a processor type without a reader", &oxel_elf64_powerpc_vec, property (0xc0000001, 0) + stack, true,
     "warning: test.o: unsupported GNU_PROPERTY_TYPE (5) type: 0xc0000001", "1=100000"},
    {"a user type", &oxel_elf32_powerpc_vec, property (0xe0000000, 4, be32 (7)), true,
     "warning: test.o: unsupported GNU_PROPERTY_TYPE (5) type: 0xe0000000", ""},
    {"a processor type under a generic vector", &oxel_elf64_big_vec, property (0xc0000001, 8, be64 (9)) + stack,
     true, nullptr, "1=100000"},
    {"memory sealing", &oxel_elf32_powerpc_vec, property (3, 0), true, nullptr, "3=0"},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.what);
      // A new object for every row, since properties of successive notes accumulate in one
      // object's list.
      ppc_detached f (w.vector);
      captured_messages messages;
      EXPECT_EQ (parse (f.get (), w.descriptor), w.result);
      // Null asks for silence, not just for an unchecked message: the generic vector passes over a
      // processor type without a word, while the PowerPC vector warns about it.
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
        }
      else
        {
          // Has to stop the test on failure, because the next line indexes the first message.
          ASSERT_EQ (messages.lines ().size (), 1u);
          EXPECT_EQ (messages.lines ()[0], w.message);
        }
      EXPECT_EQ (listing (f.get ()), w.list);
    }

  // Feature bits of several notes accumulate; a damaged note drops what
  // the earlier ones said.
  ppc_detached f (&oxel_elf64_powerpc_vec);
  // The two notes carry bits 1 and 4 of one type, and the list holds a single entry with 1 | 4 =
  // 5.
  EXPECT_TRUE (parse (f.get (), property (0xb0008000, 4, be32 (1) + be32 (0))));
  EXPECT_TRUE (parse (f.get (), property (0xb0008000, 4, be32 (4) + be32 (0))));
  EXPECT_EQ (listing (f.get ()), "b0008000=5");
  captured_messages messages;
  // A 4-byte stack size is wrong for the 64-bit class, although its padding makes the descriptor a
  // valid 16 bytes long. The failure also empties the list that the two good notes built.
  EXPECT_FALSE (parse (f.get (), property (1, 4, be32 (0) + be32 (0))));
  EXPECT_EQ (listing (f.get ()), "");
}

// A link's holder H and two more inputs B and C, merged as the link's
// property set-up merges them, with the map lines each merge gives.
class property_merge : public ::testing::Test
{
protected:
  ppc_detached h {&oxel_elf64_powerpc_vec, "h.o"};
  ppc_detached b {&oxel_elf64_powerpc_vec, "b.o"};
  ppc_detached c {&oxel_elf64_powerpc_vec, "c.o"};
  // Only the map hook is filled in; the other hooks and the rest of the link info stay zero. The
  // info keeps a pointer to this member, so both live as long as the fixture.
  oxel_link_hooks hooks {};
  oxel_link_info info {};

  void SetUp () override
  {
    hooks.report_map = capture_map;
    info.hooks = &hooks;
    // The text is shared by all tests of the program and may still hold lines of the previous one.
    map_text ().clear ();
  }
  void merge (ppc_detached &other)
  {
    // The result goes into H's list. The other input's list is passed by address but must come out
    // unchanged, which what_the_holder_lacks checks for B.
    elf_merge_veltra_property_list (&info, h.get (), other.get (), &other.elf ()->properties);
  }
};

// An AND property survives only if every input has it. Merging B gives 3 & 1 = 1; C has no
// properties at all, so the entry goes. The map lines show H's value from before each merge, 0x3
// and then 0x1.
TEST_F (property_merge, and_bits_updated_then_removed)
{
  ASSERT_TRUE (parse (h.get (), property (0xb0000000, 4, be32 (3) + be32 (0))));
  ASSERT_TRUE (parse (b.get (), property (0xb0000000, 4, be32 (1) + be32 (0))));
  merge (b);
  EXPECT_EQ (listing (h.get ()), "b0000000=1");
  merge (c);
  EXPECT_EQ (listing (h.get ()), "");
  EXPECT_EQ (map_text (), "Updated property b0000000 (0x1) to merge h.o (0x3) and b.o (0x1)\n"
                          "Removed property b0000000 to merge h.o (0x1) and c.o (not found)\n");
}

// The larger stack size is kept, 0x200000 over 0x100000, and OR bits combine as 1 | 4 = 5.
TEST_F (property_merge, or_bits_and_stack_sizes)
{
  ASSERT_TRUE (parse (h.get (), property (1, 8, be64 (0x100000)) + property (0xb0008001, 4, be32 (1) + be32 (0))));
  ASSERT_TRUE (parse (b.get (), property (1, 8, be64 (0x200000)) + property (0xb0008001, 4, be32 (4) + be32 (0))));
  merge (b);
  EXPECT_EQ (listing (h.get ()), "1=200000 b0008001=5");
  // Drops what merging B wrote, so that the last check sees only the merge of C.
  map_text ().clear ();
  // An input lacking both changes nothing and says nothing.
  merge (c);
  EXPECT_EQ (listing (h.get ()), "1=200000 b0008001=5");
  EXPECT_EQ (map_text (), "");
}

TEST_F (property_merge, what_the_holder_lacks)
{
  ASSERT_TRUE (parse (b.get (), property (0xb0008000, 4, be32 (2) + be32 (0)) + property (0xb0000000, 4, be32 (6) + be32 (0))
                                  + property (2, 0)));
  // An OR property with no bits set says nothing, so it is reported as removed instead of being
  // added to H, unlike B's b0008000 with value 2.
  ASSERT_TRUE (parse (c.get (), property (0xb0008002, 4, be32 (0) + be32 (0))));
  merge (b);
  merge (c);
  // OR bits and no-copy are added; AND bits the holder lacks are not.
  EXPECT_EQ (listing (h.get ()), "2=0 b0008000=2");
  // H never read a note of its own, so the flag can only have come from merging B's type 2.
  EXPECT_NE (h.elf ()->flag_word & ELF_OBJECT_NO_COPY_ON_PROTECTED, 0u);
  // The additions of types 2 and b0008000 leave no line in the map; only the two properties that
  // were not taken over do.
  EXPECT_EQ (map_text (), "Removed property b0000000 to merge h.o (not found) and b.o (0x6)\n"
                          "Removed property b0008002 to merge h.o (not found) and c.o (0x0)\n");
  EXPECT_EQ (listing (b.get ()), "2=0 b0000000=6 b0008000=2");
}

TEST (elf_properties, converted_between_classes)
{
  // One stack size grows from 16 + 12 to 16 + 16 bytes.
  ppc_detached in32 (&oxel_elf32_powerpc_vec, "in.o");
  ASSERT_TRUE (parse (in32.get (), property (1, 4, be32 (0x200000))));
  ppc_detached out64 (&oxel_elf64_powerpc_vec, "out.o");
  // The 16 bytes are the three header words and the name "GNU" with its NUL. The property is an
  // 8-byte head plus a stack size as wide as the class's addresses, 4 or 8 bytes.
  EXPECT_EQ (_oxel_elf_converted_property_size (in32.get (), out64.get ()), 32u);
  EXPECT_EQ (_oxel_elf_converted_property_size (in32.get (), in32.get ()), 28u);

  ppc_opened in (properties_fixture ("props32.o"));
  ASSERT_TRUE (in.recognised ());
  asection *note = oxel_lookup_section (in.get (), ".note.gnu.property");
  ASSERT_NE (note, nullptr);
  // Two properties of 16 bytes after the 16-byte note head: the stack size widens to 8 bytes, and
  // the 4-byte b0000000 value gets 4 bytes of padding.
  EXPECT_EQ (_oxel_elf_converted_property_size (in.get (), out64.get ()), 48u);
  asection *out = oxel_add_section_with_flags (out64.get (), ".note.gnu.property", ALLOC | LOAD | CONTENTS);
  ASSERT_TRUE (oxel_assign_section_size (out, 48));
  // The rewrite is handed the input section, not OUT, so the two must be tied together before the
  // call.
  note->output_section = out;
  std::string original = section_bytes (in.get (), ".note.gnu.property");
  // The buffer is sized for the 32-bit note, and the longer result is read through the same
  // pointer. The rewrite takes the pointer's address and may replace the buffer, so it must come
  // from malloc and be freed through the pointer as it stands after the call.
  auto *contents = static_cast<oxel_byte *> (malloc (original.size ()));
  memcpy (contents, original.data (), original.size ());
  oxel_size_type size = 0;
  ASSERT_TRUE (_oxel_elf_rewrite_property_note (in.get (), note, out64.get (), &contents, &size));
  EXPECT_EQ (size, 48u);
  // 2 to the power 3: notes of the 64-bit class are aligned to 8 bytes.
  EXPECT_EQ (out->align_log2, 3u);
  // The descriptor size 32 covers the two 16-byte properties, padding included. The explicit
  // length 4 keeps the NUL of the name, which a plain C string conversion would lose.
  EXPECT_EQ (std::string (reinterpret_cast<char *> (contents), size),
             be32 (4) + be32 (32) + be32 (5) + std::string ("GNU\0", 4) + property (1, 8, be64 (0x200000))
               + property (0xb0000000, 4, be32 (1) + be32 (0)));
  free (contents);

  // Back to the 32-bit class in place; an output section too small for
  // the note is refused.
  ppc_opened in64 (properties_fixture ("props64.o"));
  ASSERT_TRUE (in64.recognised ());
  ppc_detached out32 (&oxel_elf32_powerpc_vec, "out32.o");
  oxel_size_type small = _oxel_elf_converted_property_size (in64.get (), out32.get ());
  // Note head, stack size, type 2 without data, then two 4-byte values, 60 bytes in all. With
  // 4-byte alignment none of them needs padding, so the note shrinks.
  EXPECT_EQ (small, 16u + 12 + 8 + 12 + 12);
  asection *note64 = oxel_lookup_section (in64.get (), ".note.gnu.property");
  asection *out_small = oxel_add_section_with_flags (out32.get (), ".note.gnu.property", ALLOC | LOAD | CONTENTS);
  note64->output_section = out_small;
  std::string bytes64 = section_bytes (in64.get (), ".note.gnu.property");
  contents = static_cast<oxel_byte *> (malloc (bytes64.size ()));
  memcpy (contents, bytes64.data (), bytes64.size ());
  // Four bytes short of the note. The refused call must leave the buffer as it was, since the same
  // contents go into the second attempt.
  ASSERT_TRUE (oxel_assign_section_size (out_small, small - 4));
  EXPECT_FALSE (_oxel_elf_rewrite_property_note (in64.get (), note64, out32.get (), &contents, &size));
  ASSERT_TRUE (oxel_assign_section_size (out_small, small));
  ASSERT_TRUE (_oxel_elf_rewrite_property_note (in64.get (), note64, out32.get (), &contents, &size));
  EXPECT_EQ (size, small);
  EXPECT_EQ (out_small->align_log2, 2u);
  // The descriptor size is the 60 bytes less the 16 of the note head, 44. The stack size is now a
  // single word.
  EXPECT_EQ (std::string (reinterpret_cast<char *> (contents), size),
             be32 (4) + be32 (small - 16) + be32 (5) + std::string ("GNU\0", 4) + property (1, 4, be32 (0x100000))
               + property (2, 0) + property (0xb0000000, 4, be32 (3)) + property (0xb0008000, 4, be32 (1)));
  free (contents);
}

// A note written by the library into an output through the ELF writer
// reads back the same, and llvm-readelf says of it what it said of the
// note llvm-mc assembled.
TEST (elf_properties, written_through_the_elf_writer)
{
  for (const char *name : {"props64.o", "props64le.o", "props32.o"})
    {
      SCOPED_TRACE (name);
      ppc_opened in (properties_fixture (name));
      ASSERT_TRUE (in.recognised ());
      scratch_dir dir;
      std::string path = dir.file ("out.o");
      // The output uses the input's own vector, so class and byte order match and the two notes
      // can be compared byte for byte.
      oxel *out = oxel_open_for_writing (path.c_str (), in.get ()->vector->name);
      ASSERT_NE (out, nullptr);
      ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
      // The little-endian PowerPC vectors stand outside the list: that
      // object is read and written by the generic vector, machine and all.
      if (get_elf_backend_data (in.get ())->machine_code != EM_NONE)
        {
          ASSERT_TRUE (oxel_set_machine (out, oxel_arch_of (in.get ()), oxel_mach_of (in.get ())));
        }
      // Alignment in bytes, as the property writer takes it; the section below stores the same
      // value as a power of two, 3 for 8 and 2 for 4.
      unsigned align = get_elf_backend_data (out)->s->elf_class == ELFCLASS64 ? 8 : 4;
      oxel_size_type size = _oxel_elf_converted_property_size (in.get (), out);
      asection *s = oxel_add_section_with_flags (out, ".note.gnu.property", ALLOC | LOAD | READONLY | DATA | CONTENTS);
      ASSERT_NE (s, nullptr);
      oxel_elf_section_data (s)->this_hdr.sh_type = SHT_NOTE;
      s->align_log2 = align == 8 ? 3 : 2;
      ASSERT_TRUE (oxel_assign_section_size (s, size));
      ASSERT_TRUE (oxel_assign_symbol_table (out, nullptr, 0));
      // Filled with a byte other than zero, so that padding the writer fails to clear shows up in
      // the comparison with the input's section.
      std::string contents (size, 'x');
      // The null link info means the writer must also work outside a link.
      elf_write_veltra_properties (nullptr, out, reinterpret_cast<oxel_byte *> (contents.data ()),
                                   in.elf ()->properties, size, align);
      EXPECT_EQ (contents, section_bytes (in.get (), ".note.gnu.property"));
      ASSERT_TRUE (oxel_write_section_contents (out, s, contents.data (), 0, size));
      // The file has to be closed, and so completed, before it is opened again below.
      ASSERT_TRUE (oxel_close_file (out));

      ppc_opened back (path);
      ASSERT_TRUE (back.recognised ());
      EXPECT_EQ (listing (back.get ()), listing (in.get ()));

      ASSERT_TRUE (installed ("/usr/bin/llvm-readelf"));
      run_result r = run_program ("/usr/bin/llvm-readelf", {"--notes", path});
      EXPECT_EQ (r.status, 0) << r.err;
      // Leaves out the first line of the output. Without any newline, find gives npos, and npos +
      // 1 wraps to 0, so the whole text would be compared.
      std::string listed = r.out.substr (r.out.find ('\n') + 1);
      EXPECT_EQ (listed, read_file (properties_fixture (std::string (name) + ".notes")));
    }
}

// A core file's "GNU" notes of the property type go to the same reader.
TEST (elf_properties, notes_of_a_core_file)
{
  scratch_dir dir;
  write_file (dir.file ("core"), std::string (64, '\0'));
  oxel *core = oxel_open_for_reading (dir.file ("core").c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (core, nullptr);
  // The file holds nothing but zero bytes, so it cannot be recognised as a core file. The format
  // and the ELF data that the property list hangs on are set up by hand before any note is walked.
  core->format = OXEL_KIND_CORE;
  ASSERT_TRUE (oxel_elf_make_core (core));
  // A complete note as it lies in a file: name size, descriptor size, type, padded name,
  // descriptor. Unlike parse above, this goes through the note walker, which has to pick the
  // property reader from the name and type itself.
  auto note = [] (const std::string &descriptor) {
    return be32 (4) + be32 ((uint32_t) descriptor.size ()) + be32 (NT_GNU_PROPERTY_TYPE_0) + std::string ("GNU\0", 4)
           + descriptor;
  };
  std::string area = note (property (1, 8, be64 (0x8000)));
  EXPECT_TRUE (oxel_elf_walk_notes (core, area.data (), area.size (), 0, 4));
  EXPECT_EQ (listing (core), "1=8000");
  captured_messages messages;
  // Again a 4-byte stack size in the 64-bit class. The reader's failure must come back through the
  // walker, and the 0x8000 read before must be gone.
  area = note (property (1, 4, be32 (1) + be32 (0)));
  EXPECT_FALSE (oxel_elf_walk_notes (core, area.data (), area.size (), 0, 4));
  EXPECT_EQ (listing (core), "");
  oxel_close_without_writing (core);
}
