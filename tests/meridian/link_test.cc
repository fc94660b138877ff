// The CTF link as the linker drives it: inputs are images opened as
// archive handles and registered by name, merged, and emitted as one
// dictionary or as an archive of ".ctf" and per-unit children.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "elf-common.h"
#include "meridian-internal.h"

namespace
{
// The two encodings differ in width alone. foo_struct picks one or the other, so two units can
// define a struct foo of 4 or of 8 bytes, and that difference is the conflict most tests here rest
// on.
const ctf_encoding_info_t int32 = {1, 0, 32};
const ctf_encoding_info_t int64 = {1, 0, 64};

// Reads eight bytes as a little-endian number whatever the host's byte order or the alignment of
// P. It runs from the last byte to the first: for 01 02 followed by six zeros, v is 0 down to i =
// 2, then 0x02, then 0x02 << 8 | 0x01 = 0x0201.
uint64_t
le64 (const unsigned char *p)
{
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
    v = v << 8 | p[i];
  return v;
}

// One link: inputs built by callbacks, written, reopened and registered.
struct link_run
{
  ctf_dictionary_t *out = nullptr;
  std::vector<std::string> images;  // the inputs' bytes, alive while linking
  // The emitted bytes, owned here. The handle in emitted is opened over them, so they have to stay
  // until that handle is gone.
  unsigned char *result = nullptr;
  size_t size = 0;
  ctf_archive_handle_t *emitted = nullptr;

  link_run ()
  {
    int err = 0;
    out = ctf_new_dict (&err);
    // The section views made in add point into these strings. Growing the vector would move the
    // strings, and a short one keeps its bytes inside the object, so its data would move too. Up
    // to 16 inputs fit without that; a test with more needs a larger number.
    images.reserve (16);
  }
  ~link_run ()
  {
    // The handle goes first because it was opened over result. Both pointers may still be null
    // when a test stops before link: the handle is tested for that, and free accepts null.
    if (emitted)
      ctf_archive_dispose (emitted);
    free (result);
    ctf_dict_close (out);
  }

  // A unit named UNIT whose types BUILD adds, registered under NAME.
  int
  add (const char *name, const char *unit, const std::function<void (ctf_dictionary_t *)> &build)
  {
    int err = 0;
    ctf_dictionary_t *fp = ctf_new_dict (&err);
    ctf_set_cuname (fp, unit);
    // BUILD runs before add returns, so a lambda may capture the caller's locals by reference. The
    // dictionary it fills is closed after writing, and the link sees just the bytes, as it would
    // with an object file.
    build (fp);
    size_t n = 0;
    unsigned char *image = ctf_write_mem (fp, &n, (size_t) -1);
    EXPECT_NE (image, nullptr) << ctf_last_error (fp);
    ctf_dict_close (fp);
    images.emplace_back (reinterpret_cast<char *> (image), n);
    free (image);
    // The view refers to the copy kept in images, not to the writer's buffer, which is already
    // freed.
    ctf_section_view_t sect = {".ctf", images.back ().data (), images.back ().size (), 1};
    ctf_archive_handle_t *arc = ctf_arc_bufopen (&sect, nullptr, nullptr, &err);
    EXPECT_NE (arc, nullptr) << err;
    return ctf_link_register_input (out, arc, name);
  }

  // Merges with FLAGS and emits; the result opened as a handle.
  void
  link (int flags = 0)
  {
    // Merging fills OUT and has to come before emitting. The function returns void because ASSERT
    // needs that; the results are left in the fields. On failure the message carries the link's
    // own diagnostics along with the error code.
    ASSERT_EQ (ctf_link_merge_inputs (out, flags), 0) << ctf_last_error (out) << diagnostics ();
    result = ctf_link_emit_archive (out, &size, 4096);
    ASSERT_NE (result, nullptr) << ctf_last_error (out) << diagnostics ();
    ctf_section_view_t sect = {".ctf", result, size, 1};
    int err = 0;
    // The output is reopened with the same call as the inputs. It takes a plain dictionary as well
    // as an archive, so tests can ask for the member ".ctf" in either case.
    emitted = ctf_arc_bufopen (&sect, nullptr, nullptr, &err);
    ASSERT_NE (emitted, nullptr) << err;
  }

  bool
  is_archive () const
  {
    // An archive starts with this eight-byte magic number, a plain dictionary with the two bytes
    // of 0xdff2. The size is tested first so that a shorter result is not read past its end.
    return size >= 8 && le64 (result) == 0x8b47f2a4d7623eebULL;
  }

  // The member names of the emitted archive, in entry order.
  std::string
  members ()
  {
    std::string names;
    ctf_iterator_t *it = nullptr;
    const char *name;
    int err = 0;
    // Each dictionary the iterator hands out is closed in the loop. The names are joined by single
    // blanks, as in ".ctf a.c b.c", and the parent is among them.
    while (ctf_dictionary_t *d = ctf_arc_iterate_dicts (emitted, &it, &name, 0, &err))
      {
        names += std::string (names.empty () ? "" : " ") + name;
        ctf_dict_close (d);
      }
    return names;
  }

  // Collects the pending messages of OUT, each on a new line behind "warning: " or "error: ". The
  // result is empty when there are none, so it can be appended to any failure text. The strings
  // returned by the iterator are freed here.
  std::string
  diagnostics ()
  {
    std::string text;
    ctf_iterator_t *it = nullptr;
    int warn, err;
    while (char *d = ctf_next_diagnostic (out, &it, &warn, &err))
      {
        text += std::string ("\n") + (warn ? "warning: " : "error: ") + d;
        free (d);
      }
    return text;
  }
};

// A member of the emitted result, closed with the holder.
struct member
{
  // Taken from the emitted handle of the link_run. Declare a member after its link_run: locals are
  // destroyed in reverse order, so the dictionary is then closed before the handle it came from.
  ctf_dictionary_t *fp;
  member (link_run &r, const char *name)
  {
    int err = 0;
    fp = ctf_arc_dict_by_name (r.emitted, name, &err);
    EXPECT_NE (fp, nullptr) << name << ": " << err;
  }
  ~member () { ctf_dict_close (fp); }
};

// Adds struct foo with one member and a pointer to it. WIDE changes the member from int to long,
// so foo grows from 4 to 8 bytes under the same name. The integers have different names on
// purpose: they do not conflict with each other, and only foo does.
void
foo_struct (ctf_dictionary_t *fp, bool wide)
{
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, wide ? "long" : "int", wide ? &int64 : &int32);
  ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "foo");
  ctf_add_member (fp, s, "a", i);
  ctf_add_pointer (fp, CTF_ADD_ROOT, s);
}

// Counts the types of one raw kind that FP itself holds; those of its parent are not included. The
// last argument of the iterator asks for hidden types too, which matters for a unit that keeps two
// structs of one name. Each comparison adds 0 or 1.
int
count_kind (ctf_dictionary_t *fp, int kind)
{
  int n = 0;
  ctf_iterator_t *it = nullptr;
  ctf_id_t id;
  while ((id = ctf_next_type (fp, &it, nullptr, 1)) != CTF_ERR)
    n += ctf_raw_kind_of_type (fp, id) == kind;
  return n;
}

TEST (Link, IdenticalStructsGiveOnePlainDictionary)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  ASSERT_EQ (r.add ("b.o", "b.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  r.link ();
  // Both units agree on every type, so nothing is left for a child and the output is a bare
  // dictionary.
  ASSERT_FALSE (r.is_archive ());
  uint16_t magic;
  memcpy (&magic, r.result, 2);
  EXPECT_EQ (magic, 0xdff2);
  member d (r, ".ctf");
  // Two inputs brought two structs and two pointers; one of each remains.
  EXPECT_EQ (count_kind (d.fp, CTF_K_STRUCT), 1);
  EXPECT_EQ (count_kind (d.fp, CTF_K_POINTER), 1);
  EXPECT_NE (ctf_lookup_by_name (d.fp, "struct foo *"), CTF_ERR);
}

TEST (Link, DifferentStructsGiveAnArchiveWithTheirUnits)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  ASSERT_EQ (r.add ("b.o", "b.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, true); }), 0);
  r.link ();
  ASSERT_TRUE (r.is_archive ());
  // Both definitions of struct foo lose the name: each stays in its unit.
  EXPECT_EQ (r.members (), ".ctf a.c b.c");
  member shared (r, ".ctf"), a (r, "a.c"), b (r, "b.c");
  ctf_id_t p = ctf_lookup_by_name (shared.fp, "struct foo *");
  ASSERT_NE (p, CTF_ERR);
  // The pointers of both units could be shared because they point at a forward of foo, which
  // stands for whichever definition a unit has. In the shared dictionary the name "struct foo"
  // leads to that forward as well.
  ctf_id_t fwd = ctf_referenced_type (shared.fp, p);
  EXPECT_EQ (ctf_raw_kind_of_type (shared.fp, fwd), (int) CTF_K_FORWARD);
  EXPECT_EQ (ctf_lookup_by_name (shared.fp, "struct foo"), fwd);
  ASSERT_NE (ctf_get_parent_dict (a.fp), nullptr);
  EXPECT_STREQ (ctf_get_parent_dict_name (a.fp), ".ctf");
  // Looked up in the child, the same name finds the unit's own definition: 4 bytes with int in
  // a.c, 8 bytes with long in b.c.
  EXPECT_EQ (ctf_type_byte_size (a.fp, ctf_lookup_by_name (a.fp, "struct foo")), 4);
  EXPECT_EQ (ctf_type_byte_size (b.fp, ctf_lookup_by_name (b.fp, "struct foo")), 8);
}

TEST (Link, ConflictsOfTypedefsAndEnumeratorsGoToTheLosingUnit)
{
  // One case: BUILD is called for each of four units with its number, and MEMBERS is what the
  // output should consist of.
  struct row
  {
    const char *name;
    std::function<void (ctf_dictionary_t *, int)> build;  // unit number 0..3
    const char *members;
  };
  const row rows[] = {
    {"typedef t",
     [] (ctf_dictionary_t *fp, int u) {
       // Units 0, 1 and 3 make t an int, unit 2 makes it a long. The definition used three times
       // stays shared, and the single odd one goes to a child, so u2 is the one unit listed.
       ctf_id_t base = u == 2 ? ctf_add_integer (fp, CTF_ADD_ROOT, "long", &int64)
                              : ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
       ctf_add_typedef (fp, CTF_ADD_ROOT, "t", base);
     },
     ".ctf u2"},
    {"RED",
     [] (ctf_dictionary_t *fp, int u) {
       // Leaving out unit 3 gives two votes against one: RED is 0 in units 0 and 1, and u == 2
       // makes it 1 in unit 2. The enum has no name, so the conflict can come from the enumerator
       // alone.
       if (u == 3)
         return;
       ctf_id_t e = ctf_add_enum (fp, CTF_ADD_ROOT, nullptr);
       ctf_add_enumerator (fp, e, "RED", u == 2);
     },
     ".ctf u2"},
    {"struct list",
     [] (ctf_dictionary_t *fp, int) {
       // The same self-referential struct in all four units. The cycle must not be taken for a
       // difference, so no child is expected.
       ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "list");
       ctf_add_member (fp, s, "next", ctf_add_pointer (fp, CTF_ADD_ROOT, s));
     },
     ".ctf"},
  };
  for (const row &c : rows)
    {
      // A fresh link for each case, since inputs cannot be registered once a link has merged.
      link_run r;
      for (int u = 0; u < 4; u++)
        {
          std::string n = "u" + std::to_string (u);
          ASSERT_EQ (r.add ((n + ".o").c_str (), n.c_str (), [&] (ctf_dictionary_t *fp) { c.build (fp, u); }), 0);
        }
      r.link ();
      EXPECT_EQ (r.members (), c.members) << c.name;
    }
}

TEST (Link, ASelfReferentialStructLinksOnce)
{
  link_run r;
  for (const char *n : {"x.o", "y.o"})
    ASSERT_EQ (r.add (n, n, [] (ctf_dictionary_t *fp) {
      // The struct comes first because the pointer needs its ID; the member that closes the circle
      // is added last.
      ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, "list");
      ctf_add_member (fp, s, "next", ctf_add_pointer (fp, CTF_ADD_ROOT, s));
    }),
               0);
  r.link ();
  member d (r, ".ctf");
  ctf_id_t s = ctf_lookup_by_name (d.fp, "struct list");
  ctf_member_info_t m;
  ASSERT_EQ (ctf_member_describe (d.fp, s, "next", &m), 0);
  // Going from the member through the pointer has to end at the very struct the walk began with,
  // not at a copy or a forward.
  EXPECT_EQ (ctf_referenced_type (d.fp, m.type), s);
  EXPECT_EQ (count_kind (d.fp, CTF_K_STRUCT), 1);
}

TEST (Link, ASecondInputOfOneNameIsNumbered)
{
  link_run r;
  // Two inputs with the same name and conflicting structs, so that each needs a child and the
  // child's name shows how the input was filed.
  ASSERT_EQ (r.add ("n", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  ASSERT_EQ (r.add ("n", "b.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, true); }), 0);
  // Units are mapped by input name: only an input filed as "n#1" joins "second".
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "n", "first"), 0);
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "n#1", "second"), 0);
  r.link ();
  EXPECT_EQ (r.members (), ".ctf first second");
}

TEST (Link, ANumberedNameAlreadyTakenIsNotReplaced)
{
  link_run r;
  ASSERT_EQ (r.add ("n", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  // This input occupies the name a plain count would give next. With one input registered, the
  // second "n" of the test above became "n#1"; here two are registered, "n#2" is taken, and the
  // third has to move on to "n#3".
  ASSERT_EQ (r.add ("n#2", "b.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, true); }), 0);
  // A third layout of foo, with a different member, so that this input too ends up in a child of
  // its own.
  ASSERT_EQ (r.add ("n", "c.c", [] (ctf_dictionary_t *fp) {
    ctf_id_t c = ctf_add_integer (fp, CTF_ADD_ROOT, "char", &int32);
    ctf_add_member (fp, ctf_add_struct (fp, CTF_ADD_ROOT, "foo"), "c", c);
  }),
             0);
  // The mapping takes effect only if the input is filed as "n#3". The other two have no mapping
  // and keep their unit names a.c and b.c.
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "n#3", "third"), 0);
  r.link ();
  EXPECT_EQ (r.members (), ".ctf a.c b.c third");
}

TEST (Link, RegisteringAfterMergingIsTooLate)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  // Merging alone closes the list of inputs; nothing needs to be emitted for that.
  ASSERT_EQ (ctf_link_merge_inputs (r.out, 0), 0);
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  // The handle is made directly around the dictionary, with no image in between. As both
  // registrations below are refused, it stays with the test, which disposes of it at the end.
  ctf_archive_handle_t *arc = ctf_new_archive_handle (0, 0, nullptr, 0, fp, nullptr, nullptr, &err);
  EXPECT_EQ (ctf_link_register_input (r.out, arc, "late.o"), -1);
  EXPECT_EQ (ctf_last_error (r.out), CTF_ERR_LINK_TOO_LATE);
  // A null name is reported as EINVAL even now that the link is merged, so the arguments are
  // checked before the state of the link. The error is read from the output dictionary in both
  // cases.
  EXPECT_EQ (ctf_link_register_input (r.out, arc, nullptr), -1);
  EXPECT_EQ (ctf_last_error (r.out), EINVAL);
  ctf_archive_dispose (arc);
}

TEST (Link, OneInputGivesItsUnitName)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "only.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  r.link ();
  member d (r, ".ctf");
  // With a single unit in the link, the shared dictionary takes over that unit's name.
  EXPECT_STREQ (ctf_get_cuname (d.fp), "only.c");
}

TEST (Link, EmptyUnitOutputsAreKept)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
  // ghost.o was never registered: its output unit has no CTF at all.
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "ghost.o", "lonely"), 0);
  r.link (CTF_LINK_EMPTY_CU_OUTPUTS);
  // The input a.c has no conflict and so no child, while "lonely" is emitted because of the flag,
  // though no input belongs to it.
  EXPECT_EQ (r.members (), ".ctf lonely");
  member lonely (r, "lonely");
  EXPECT_STREQ (ctf_get_parent_dict_name (lonely.fp), ".ctf");
  // The struct foo of the parent is not counted, which shows that the child holds no struct
  // itself.
  EXPECT_EQ (count_kind (lonely.fp, CTF_K_STRUCT), 0);
}

TEST (Link, HeaderFlagsFollowSymbolFiltering)
{
  for (int flags : {0, (int) CTF_LINK_UNFILTERED_SYMBOLS})
    {
      link_run r;
      ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_struct (fp, false); }), 0);
      r.link (flags);
      // The byte tested next is counted from the start of a dictionary header, so the output must
      // not be an archive.
      ASSERT_FALSE (r.is_archive ());
      // Byte 3 holds the flags, after two bytes of magic number and one of version. The two values
      // differ in the bit 0x04, which is clear when symbols are left unfiltered.
      EXPECT_EQ (r.result[3], flags ? 0x0a : 0x0e) << flags;
    }
}

// The linker's string iterator: (string, offset) pairs, then null.
struct strtab_iter
{
  std::vector<std::pair<const char *, uint32_t>> entries;
  size_t at = 0;
  static const char *
  next (uint32_t *offset, void *arg)
  {
    auto *self = static_cast<strtab_iter *> (arg);
    // A null string ends the iteration; the offset is then left untouched. The state is passed in
    // through ARG because the callback is a plain function pointer.
    if (self->at == self->entries.size ())
      return nullptr;
    *offset = self->entries[self->at].second;
    return self->entries[self->at++].first;
  }
};

TEST (Link, LinkerStringsAndSymbolsTypeTheOutputSymbols)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) {
    ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
    // Symbol and variable share a name, so the test can tell which of the two the flag removes.
    ctf_add_object_symbol (fp, "counter", i);
    ctf_add_variable (fp, "counter", i);
  }),
             0);
  // Omitting variables keeps the symbol types.
  ASSERT_EQ (ctf_link_merge_inputs (r.out, CTF_LINK_OMIT_VARIABLES), 0) << r.diagnostics ();
  EXPECT_EQ (ctf_lookup_variable_here (r.out, "counter"), CTF_ERR);
  // No symbols reported: not a final link, no tables.
  EXPECT_EQ (ctf_link_order_symbols (r.out), 0);
  // Ordering without reported symbols succeeds but builds nothing, so the table pointer is still
  // null.
  EXPECT_EQ (r.out->ctf_dynsyms, nullptr);

  // The offsets are those of a real string table: "counter" starts at 1, its 7 letters and the
  // zero byte fill 1 to 8, and "other" starts at 9.
  strtab_iter strs{{{"counter", 1}, {"other", 9}}};
  ASSERT_EQ (ctf_link_import_string_table (r.out, strtab_iter::next, &strs), 0);
  // The top bit selects the linker's strings and the rest is the offset: 0x80000009 is offset 9
  // there.
  EXPECT_STREQ (ctf_str_resolve_raw (r.out, 0x80000009), "other");
  // One symbol by name index (resolved from the linker's strings), one
  // skippable (undefined), one of another type.
  ctf_linker_symbol_t syms[] = {
    {nullptr, 1, 1, 3, 1, STT_OBJECT, 0x100},
    {"undef", 0, 0, 4, 0, STT_OBJECT, 0},
    {"sect", 0, 0, 5, 1, STT_SECTION, 0},
  };
  for (const ctf_linker_symbol_t &s : syms)
    ASSERT_EQ (ctf_link_note_linker_symbol (r.out, &s), 0);
  ASSERT_EQ (ctf_link_order_symbols (r.out), 0);
  ASSERT_NE (r.out->ctf_dynsyms, nullptr);
  // This is the highest symbol index kept, not a count. The first symbol has index 3; those with 4
  // and 5 are skipped and do not raise it.
  EXPECT_EQ (r.out->ctf_dynsymmax, 3u);
  ASSERT_NE (r.out->ctf_dynsymidx[3], nullptr);
  EXPECT_STREQ (r.out->ctf_dynsymidx[3]->st_name, "counter");
  // With -1 as the index the symbol is found by name. Type 1 is int, the one type in the link.
  EXPECT_EQ (ctf_lookup_symbol_type (r.out, (unsigned long) -1, "counter", 0, 0), 1u);
}
}

namespace
{
TEST (Link, InputsRegisteredWithoutAHandleAreOpenedByFileName)
{
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/ctf-link-XXXXXX";
  ASSERT_NE (mkdtemp (dir), nullptr);
  std::string dict_path = std::string (dir) + "/unit.ctf", junk_path = std::string (dir) + "/junk.txt";
  {
    int err = 0;
    ctf_dictionary_t *fp = ctf_new_dict (&err);
    ctf_set_cuname (fp, "file.c");
    ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
    size_t n = 0;
    unsigned char *image = ctf_write_mem (fp, &n, (size_t) -1);
    FILE *f = fopen (dict_path.c_str (), "wb");
    fwrite (image, 1, n, f);
    fclose (f);
    free (image);
    ctf_dict_close (fp);
    f = fopen (junk_path.c_str (), "wb");
    fputs ("no CTF in here\n", f);
    fclose (f);
  }
  link_run r;
  // A null handle means the name is a path. Registering does not open the file: the junk file
  // below is accepted here too and fails only when the inputs are merged.
  ASSERT_EQ (ctf_link_register_input (r.out, nullptr, dict_path.c_str ()), 0);
  r.link ();
  member d (r, ".ctf");
  EXPECT_NE (ctf_lookup_by_name (d.fp, "int"), CTF_ERR);
  EXPECT_STREQ (ctf_get_cuname (d.fp), "file.c");

  link_run bad;
  ASSERT_EQ (ctf_link_register_input (bad.out, nullptr, junk_path.c_str ()), 0);
  EXPECT_EQ (ctf_link_merge_inputs (bad.out, 0), -1);
  // The whole text is compared, so this must be the sole message. The newline at its start comes
  // from diagnostics.
  EXPECT_EQ (bad.diagnostics (), "\nerror: opening CTF " + junk_path + " failed");
  // The files go first because rmdir removes only an empty directory.
  unlink (dict_path.c_str ());
  unlink (junk_path.c_str ());
  rmdir (dir);
}
}

namespace
{
// Adds two variables on top of foo_struct, which has to run first as the types are looked up by
// name. VAR has the conflicting type foo; "shared_count" has the same name in every unit but is an
// int in one and a long in the other.
void
foo_with_variable (ctf_dictionary_t *fp, bool wide, const char *var)
{
  foo_struct (fp, wide);
  ctf_add_variable (fp, var, ctf_lookup_by_name (fp, "struct foo"));
  ctf_add_variable (fp, "shared_count", ctf_lookup_by_name (fp, wide ? "long" : "int"));
}

TEST (Link, VariablesFollowTheirTypes)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, false, "va"); }), 0);
  ASSERT_EQ (r.add ("b.o", "b.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, true, "vb"); }), 0);
  r.link ();
  member shared (r, ".ctf"), a (r, "a.c"), b (r, "b.c");
  // A variable of a conflicted type goes to its unit; "shared_count" is
  // shared with the first input's type, the second one's is inexpressible
  // there and goes to its unit.
  EXPECT_EQ (ctf_lookup_variable_here (shared.fp, "va"), CTF_ERR);
  EXPECT_EQ (ctf_lookup_variable_here (a.fp, "va"), ctf_lookup_by_name (a.fp, "struct foo"));
  EXPECT_EQ (ctf_lookup_variable_here (b.fp, "vb"), ctf_lookup_by_name (b.fp, "struct foo"));
  EXPECT_EQ (ctf_lookup_variable_here (shared.fp, "shared_count"), ctf_lookup_by_name (shared.fp, "int"));
  // The type long conflicts with nothing and so lives in the shared dictionary. The child's
  // variable refers to it there, which is why the ID is looked up in shared and not in b.
  EXPECT_EQ (ctf_lookup_variable_here (b.fp, "shared_count"), ctf_lookup_by_name (shared.fp, "long"));
}

TEST (Link, InputsMappedOntoOneUnitAreLinkedAsOne)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, false, "va"); }), 0);
  ASSERT_EQ (r.add ("b.o", "b.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, true, "vb"); }), 0);
  // The mapping goes by the input names a.o and b.o, not by the unit names a.c and b.c.
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "a.o", "combined"), 0);
  ASSERT_EQ (ctf_link_add_cu_mapping (r.out, "b.o", "combined"), 0);
  r.link ();
  // The unit's two structs foo are both kept (hidden from name lookup in
  // the unit) and still conflict by name: they go to the unit's child with
  // the variables of their types. Of the two shared_count variables, the
  // unit keeps the first: the second is inexpressible and dropped.
  EXPECT_EQ (r.members (), ".ctf combined");
  member d (r, ".ctf"), unit (r, "combined");
  EXPECT_STREQ (ctf_get_cuname (d.fp), "combined");
  // Both structs are hidden here, and count_kind sees them because it asks for hidden types.
  EXPECT_EQ (count_kind (unit.fp, CTF_K_STRUCT), 2);
  EXPECT_EQ (ctf_lookup_variable_here (d.fp, "va"), CTF_ERR);
  // As the name "struct foo" cannot tell the two apart, the variables are used to reach them: va
  // leads to the one with int, 4 bytes, and vb to the one with long, 8 bytes.
  ctf_id_t va = ctf_lookup_variable_here (unit.fp, "va"), vb = ctf_lookup_variable_here (unit.fp, "vb");
  EXPECT_EQ (ctf_type_byte_size (unit.fp, va), 4);
  EXPECT_EQ (ctf_type_byte_size (unit.fp, vb), 8);
  EXPECT_EQ (ctf_lookup_variable_here (d.fp, "shared_count"), ctf_lookup_by_name (d.fp, "int"));
}
}

namespace
{
// A nonzero result drops the variable. ARG points at a counter, so the test can see how often the
// filter was consulted.
int
drop_va (ctf_dictionary_t *, const char *name, ctf_id_t, void *arg)
{
  ++*static_cast<int *> (arg);
  return strcmp (name, "va") == 0;
}

// Returns a string allocated with strdup. ".ctf" becomes "shared" and any other name gets a
// prefix, as in "unit-a.c".
char *
rename_member (ctf_dictionary_t *, const char *name, void *)
{
  return strdup ((std::string (name) == ".ctf" ? "shared" : std::string ("unit-") + name).c_str ());
}

TEST (Link, TheFilterDropsVariablesAndTheChangerNamesMembers)
{
  link_run r;
  ASSERT_EQ (r.add ("a.o", "a.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, false, "va"); }), 0);
  ASSERT_EQ (r.add ("b.o", "b.c", [] (ctf_dictionary_t *fp) { foo_with_variable (fp, true, "vb"); }), 0);
  int asked = 0;
  ASSERT_EQ (ctf_link_set_variable_filter (r.out, drop_va, &asked), 0);
  ctf_link_set_output_name_changer (r.out, rename_member, nullptr);
  r.link ();
  // Two inputs with two variables each, so four questions. The filter also sees those it lets
  // through.
  EXPECT_EQ (asked, 4);
  EXPECT_EQ (r.members (), "shared unit-a.c unit-b.c");
  member a (r, "unit-a.c"), b (r, "unit-b.c");
  // The children record the parent's new name, not ".ctf"; a reader needs the two to agree to find
  // the parent.
  EXPECT_STREQ (ctf_get_parent_dict_name (a.fp), "shared");
  EXPECT_EQ (ctf_lookup_variable_here (a.fp, "va"), CTF_ERR);
  EXPECT_NE (ctf_lookup_variable_here (b.fp, "vb"), CTF_ERR);
}
}

namespace
{
// An archive input as a compiler that shares types within one object
// writes it: a ".ctf" parent and a child unit whose types use the parent's.
TEST (Link, AnArchiveInputLinksItsChildThroughItsParent)
{
  int err = 0;
  ctf_dictionary_t *parent = ctf_new_dict (&err), *child = ctf_new_dict (&err);
  ctf_set_cuname (parent, "lib.c");
  ctf_id_t pint = ctf_add_integer (parent, CTF_ADD_ROOT, "int", &int32);
  // The child must be attached before its types are added, since both the member and the pointer
  // use the parent's int by its ID.
  ASSERT_EQ (ctf_attach_parent (child, parent), 0);
  ctf_set_parent_dict_name (child, ".ctf");
  ctf_set_cuname (child, "part.c");
  ctf_id_t s = ctf_add_struct (child, CTF_ADD_ROOT, "local");
  ASSERT_EQ (ctf_add_member (child, s, "n", pint), 0);
  ctf_id_t p = ctf_add_pointer (child, CTF_ADD_ROOT, pint);
  // The pointer belongs to the child even though its target is in the parent, so the link has to
  // bring the two together.
  ASSERT_TRUE (ctf_type_ischild (child, p));
  FILE *tmp = tmpfile ();
  ctf_dictionary_t *dicts[] = {parent, child};
  const char *names[] = {".ctf", "part.c"};
  ASSERT_EQ (ctf_arc_write_fd (fileno (tmp), dicts, 2, names, (size_t) -1), 0);
  std::string bytes;
  rewind (tmp);
  // The character is held in an int so that a byte 0xff is not mistaken for EOF.
  for (int c; (c = fgetc (tmp)) != EOF;)
    bytes += (char) c;
  fclose (tmp);
  ctf_dict_close (child);
  ctf_dict_close (parent);

  link_run r;
  // The link_run keeps the bytes, as it does for inputs made by add, because the view and handle
  // below are opened over them.
  r.images.push_back (bytes);
  ctf_section_view_t sect = {".ctf", r.images.back ().data (), r.images.back ().size (), 1};
  ctf_archive_handle_t *arc = ctf_arc_bufopen (&sect, nullptr, nullptr, &err);
  ASSERT_NE (arc, nullptr) << err;
  ASSERT_EQ (ctf_link_register_input (r.out, arc, "lib.o"), 0);
  // A separate unit with its own int and int *, which should merge with the parent's int and the
  // child's pointer.
  ASSERT_EQ (r.add ("other.o", "other.c", [] (ctf_dictionary_t *fp) {
    ctf_add_pointer (fp, CTF_ADD_ROOT, ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32));
  }),
             0);
  r.link ();
  ASSERT_FALSE (r.is_archive ());
  member d (r, ".ctf");
  // The int came from two dictionaries and the pointer from two others, yet one of each is left.
  // The checks below confirm that the member and the pointer refer to that same int.
  EXPECT_EQ (count_kind (d.fp, CTF_K_INTEGER), 1);
  EXPECT_EQ (count_kind (d.fp, CTF_K_POINTER), 1);
  ctf_member_info_t m;
  ASSERT_EQ (ctf_member_describe (d.fp, ctf_lookup_by_name (d.fp, "struct local"), "n", &m), 0);
  EXPECT_EQ (m.type, ctf_lookup_by_name (d.fp, "int"));
  EXPECT_EQ (ctf_referenced_type (d.fp, ctf_lookup_by_name (d.fp, "int *")), m.type);
}
}
