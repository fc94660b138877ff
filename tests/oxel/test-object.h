// A small object format for the symbol and relocation tests: the test
// describes sections (with contents), symbols and relocations; the file on
// disk holds the section contents one after the other, and the format's
// recogniser, symbol reader and relocation reader serve the description.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/generic-vector.h"
#include "run.h"

struct test_section
{
  std::string name;
  flagword flags;
  oxel_vma vma;
  std::string contents;
};

// The name is handed to the library as a pointer into this string, so the description must outlive
// the symbols that were read from it.
struct test_symbol
{
  std::string name;
  std::string section;          // a section of the object or "*UND*", "*ABS*", "*COM*"
  oxel_vma value;
  flagword flags;
};

// The section is the one the relocation applies to, matched by name. The symbol index counts in
// the order of test_object::symbols, which is also the order of the table that read_symtab fills.
struct test_reloc
{
  std::string section;
  oxel_vma address;
  int symbol;                   // index into the symbols, -1 for none
  oxel_vma addend;
  const reloc_howto_type *howto;
};

struct test_object
{
  std::vector<test_section> sections;
  std::vector<test_symbol> symbols;
  std::vector<test_reloc> relocs;
};

// The format's functions have fixed signatures with no room for a description, so they find it
// here. It must be set before a file is probed and stay set while symbols or relocations are read,
// which allows one test_object_file at a time.
inline const test_object *test_object_now;

namespace test_object_format
{
// Stands for success: recognise must return a cleanup that isn't null, and there is nothing to
// undo.
inline void
forget (oxel *)
{
}

// Nothing in the file is examined, so any file is accepted. The positions are running sums and
// match the order in which test_object_file joins the contents: sections of 8 and 4 bytes start at
// 0 and 8.
inline oxel_cleanup
recognise (oxel *file)
{
  file_ptr position = 0;
  for (const test_section &s : test_object_now->sections)
    {
      asection *section = oxel_add_section_with_flags (file, s.name.c_str (), s.flags);
      if (section == nullptr)
        return nullptr;
      section->vma = s.vma;
      section->size = s.contents.size ();
      section->filepos = position;
      position += s.contents.size ();
    }
  return forget;
}

inline asection *
section_named (oxel *file, const std::string &name)
{
  if (name == "*UND*")
    return &oxel_und_section;
  if (name == "*ABS*")
    return &oxel_abs_section;
  if (name == "*COM*")
    return &oxel_com_section;
  return oxel_lookup_section (file, name.c_str ());
}

inline long
symtab_bound (oxel *)
{
  return (test_object_now->symbols.size () + 1) * sizeof (asymbol *);
}

inline long
read_symtab (oxel *file, asymbol **symbols)
{
  long n = 0;
  for (const test_symbol &t : test_object_now->symbols)
    {
      asymbol *s = oxel_make_empty_symbol (file);
      s->name = t.name.c_str ();
      s->section = section_named (file, t.section);
      s->value = t.value;
      s->flags = t.flags;
      symbols[n++] = s;
    }
  symbols[n] = nullptr;
  return n;
}

// The count starts at 1 for the closing null that read_relocs stores, so a section without
// relocations still asks for one slot.
inline long
reloc_bound (oxel *, asection *section)
{
  long n = 1;
  for (const test_reloc &r : test_object_now->relocs)
    n += r.section == section->name;
  return n * sizeof (arelent *);
}

inline long
read_relocs (oxel *file, asection *section, arelent **relocs, asymbol **symbols)
{
  long n = 0;
  for (const test_reloc &r : test_object_now->relocs)
    if (r.section == section->name)
      {
        auto *e = static_cast<arelent *> (oxel_arena_zalloc (file, sizeof (arelent)));
        // The relocation points at a slot of the caller's array, not at the symbol itself. That
        // array must not move or go away while the relocations are in use.
        e->symbol_slot = r.symbol >= 0 ? &symbols[r.symbol] : nullptr;
        e->address = r.address;
        e->addend = r.addend;
        e->howto = r.howto;
        relocs[n++] = e;
      }
  relocs[n] = nullptr;
  return n;
}

// Starts from the generic vector and replaces only the five slots that serve the description; the
// others keep their generic behaviour. Being constexpr, it lets the vectors below exist before any
// test runs.
constexpr oxel_format_vector
make (const char *name, oxel_byte_order order, char prefix)
{
  oxel_format_vector v = oxel_generic_vector (
    {name, OXEL_FLAVOUR_UNKNOWN, order, order, ~0u, ~0u, prefix, '/', 15, 0, true}, nullptr,
    oxel_archive_slots::not_built);
  v.recognise[OXEL_KIND_OBJECT] = recognise;
  v.symtab_bound = symtab_bound;
  v.read_symtab = read_symtab;
  v.reloc_bound = reloc_bound;
  v.read_relocs = read_relocs;
  return v;
}

inline constexpr oxel_format_vector big = make ("test-big", OXEL_ENDIAN_BIG, 0);
inline constexpr oxel_format_vector little = make ("test-little", OXEL_ENDIAN_LITTLE, 0);
inline constexpr oxel_format_vector underscored = make ("test-underscored", OXEL_ENDIAN_BIG, '_');
}

// Opens DESCRIPTION as an object of VECTOR for a 64-bit (or 32-bit)
// PowerPC machine, with its symbol table read; closes it at the end.
class test_object_file
{
public:
  test_object_file (const test_object &description, const oxel_format_vector *vector = &test_object_format::big,
                    bool wide = true)
    : description_ (description)
  {
    // Points at the member copy, since the argument may be a temporary that is gone after the
    // constructor. It comes before the probe, which already reads the sections through it.
    test_object_now = &description_;
    std::string bytes;
    for (const test_section &s : description_.sections)
      bytes += s.contents;
    write_file (dir_.file ("object"), bytes);
    // Recognition runs over this one vector, the default for the moment.
    const oxel_format_vector *saved_default = oxel_default_vector_ptr;
    const oxel_format_vector *const *saved_list = _oxel_probe_vectors;
    const oxel_format_vector *const list[] = {vector, nullptr};
    oxel_default_vector_ptr = vector;
    _oxel_probe_vectors = list;
    file_ = oxel_open_for_reading (dir_.file ("object").c_str (), nullptr);
    bool recognised = file_ != nullptr && oxel_probe_format (file_, OXEL_KIND_OBJECT);
    // Both globals are put back before the result is looked at, so that the early return below
    // can't leave the library with a list that dies with this constructor.
    oxel_default_vector_ptr = saved_default;
    _oxel_probe_vectors = saved_list;
    if (!recognised)
      {
        ADD_FAILURE () << "test object not opened";
        return;
      }
    oxel_assign_arch_info (file_, &oxel_powerpc_machines[wide ? 0 : 1]);
    // One slot more for the closing null. The vector is not resized again, because relocations
    // keep pointers into it.
    symbols_.resize (description_.symbols.size () + 1);
    oxel_read_symtab (file_, symbols_.data ());
  }
  ~test_object_file ()
  {
    // The file is null if opening failed. It is closed while the description is still set and
    // before the members, among them the scratch directory, are destroyed.
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
    test_object_now = nullptr;
  }

  oxel *file () const { return file_; }
  asymbol **symbols () { return symbols_.data (); }
  asection *section (const char *name) const { return oxel_lookup_section (file_, name); }

private:
  test_object description_;
  scratch_dir dir_;
  oxel *file_ = nullptr;
  std::vector<asymbol *> symbols_;
};
