// libFuzzer target for the CTF library: the input is opened as a CTF
// dictionary twice, as it is and with the two magic bytes exchanged (so
// that both byte orders of every header and record are read), and once more
// with the input also standing in for an ELF symbol table of 24-byte
// entries and its string table. Every type, member (also descending into
// unnamed ones), enumerator, rendering, name lookup, variable and symbol
// type of each dictionary is walked; each dictionary is then copied type by
// type into a new one, written (compressed) and opened again. The input is
// also opened as a CTF archive (as it is, and with the archive magic in its
// first eight bytes), as the ".ctf" section of a small ELF object made
// around it, and as an object file of its own whose ".ctf" is read. Build
// with `make fuzz`, and run it seeded with the images of
// tests/meridian/fixtures:
//   mkdir corpus && cp tests/meridian/fixtures/*.ctf corpus/
//   build-fuzz/fuzz/ctf_fuzz -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz-input.h"
#include "meridian.h"

namespace
{
// Walks stop after this many steps: damaged data can describe member trees
// whose expansion is exponential, and the caller decides how far to go.
constexpr int step_limit = 2000;

int
count_tree (const char *, ctf_id_t, unsigned long, int, void *arg)
{
  return ++*static_cast<int *> (arg) > step_limit;
}

void
walk_type (ctf_dictionary_t *fp, ctf_id_t id)
{
  if (char *s = ctf_type_render_name (fp, id))
    {
      // What renders looks itself up again.
      ctf_lookup_by_name (fp, s);
      free (s);
    }
  const char *raw = ctf_type_raw_name (fp, id);
  if (raw && raw[0])
    {
      ctf_lookup_by_name (fp, raw);
      std::string tagged = std::string ("struct ") + raw + " *";
      ctf_lookup_by_name (fp, tagged.c_str ());
      ctf_lookup_enumerator (fp, raw, nullptr);
    }
  ctf_type_byte_size (fp, id);
  ctf_type_required_alignment (fp, id);
  ctf_kind_of_type (fp, id);
  ctf_forwarded_kind (fp, id);
  ctf_referenced_type (fp, id);
  ctf_pointer_to_type (fp, id);
  ctf_resolve_through_slice (fp, id);
  ctf_types_compatible (fp, id, fp, id + 1);
  ctf_encoding_info_t enc;
  ctf_describe_encoding (fp, id, &enc);
  ctf_array_info_t ar;
  ctf_array_describe (fp, id, &ar);
  ctf_function_info_t fi;
  if (ctf_function_describe (fp, id, &fi) == 0)
    {
      std::vector<ctf_id_t> args (fi.argc < 64 ? fi.argc : 64);
      ctf_function_arguments (fp, id, (uint32_t) args.size (), args.data ());
    }
  ctf_count_members (fp, id);
  ctf_member_info_t mi;
  ctf_member_describe (fp, id, "a", &mi);

  for (int flags : {0, CTF_MN_RECURSE})
    {
      ctf_iterator_t *it = nullptr;
      const char *name;
      ctf_id_t mt;
      int steps = 0;
      while (ctf_next_member (fp, id, &it, &name, &mt, flags) >= 0)
        {
          ctf_member_describe (fp, id, name, &mi);
          if (++steps > step_limit)
            break;
        }
      ctf_iterator_free (it);
    }
  ctf_iterator_t *it = nullptr;
  int value, steps = 0;
  while (const char *e = ctf_next_enumerator (fp, id, &it, &value))
    {
      ctf_enumerator_value (fp, id, e, &value);
      ctf_enumerator_name_of_value (fp, id, value);
      if (++steps > step_limit)
        break;
    }
  ctf_iterator_free (it);
  int visits = 0;
  ctf_walk_type_tree (fp, id, count_tree, &visits);
  char small[8];
  ctf_type_name_length_into (fp, id, small, sizeof small);
}

void
walk (ctf_dictionary_t *fp)
{
  ctf_iterator_t *it = nullptr;
  ctf_id_t id;
  int root;
  while ((id = ctf_next_type (fp, &it, &root, 1)) != CTF_ERR)
    walk_type (fp, id);
  const char *name;
  while ((id = ctf_next_variable (fp, &it, &name)) != CTF_ERR)
    {
      ctf_lookup_variable (fp, name);
      walk_type (fp, id);
    }
  for (int functions : {0, 1})
    while ((id = ctf_iter_symbol_types (fp, &it, &name, functions)) != CTF_ERR)
      ctf_type_of_symbol_name (fp, name);
  for (unsigned long i = 0; i < 8; i++)
    {
      ctf_type_of_symbol (fp, i);
      ctf_lookup_symbol_name (fp, i);
    }
  for (const char *n : {"int", "struct s *", "const char *", "unsigned long int"})
    ctf_lookup_by_name (fp, n);
  it = nullptr;
  while (char *d = ctf_next_diagnostic (fp, &it, nullptr, nullptr))
    free (d);
}

void drain_global ();

// Copies FP's types into a new dictionary, writes both and opens the images.
void
copy_and_write (ctf_dictionary_t *fp)
{
  int err;
  ctf_dictionary_t *dst = ctf_new_dict (&err);
  if (!dst)
    return;
  ctf_iterator_t *it = nullptr;
  ctf_id_t id;
  int steps = 0;
  while ((id = ctf_next_type (fp, &it, nullptr, 1)) != CTF_ERR)
    if (++steps <= step_limit)
      ctf_add_type (dst, fp, id);
  ctf_iterator_free (it);
  for (ctf_dictionary_t *d : {fp, dst})
    {
      size_t size;
      unsigned char *image = ctf_write_mem (d, &size, 0);
      if (!image)
        continue;
      ctf_dictionary_t *again = ctf_open_from_buffers (image, size, nullptr, 0, 0, nullptr, 0, &err);
      if (again)
        {
          int n = 0;
          while (ctf_next_type (again, &it, nullptr, 1) != CTF_ERR && ++n < step_limit)
            ;
          ctf_iterator_free (it);
          it = nullptr;
          ctf_dict_close (again);
        }
      free (image);
    }
  ctf_dict_close (dst);
}

// Every member of an opened archive handle, walked, and lookups across them.
void
walk_archive (ctf_archive_handle_t *arc)
{
  ctf_iterator_t *it = nullptr;
  const char *name;
  int err = 0;
  ctf_archive_count (arc);
  for (int skip : {0, 1})
    {
      int members = 0;
      while (ctf_dictionary_t *fp = ctf_arc_iterate_dicts (arc, &it, &name, skip, &err))
        {
          if (!skip)
            walk (fp);
          ctf_dict_close (fp);
          if (++members > 64)
            break;
        }
      ctf_iterator_free (it);
      it = nullptr;
    }
  for (const char *n : {(const char *) nullptr, "x", ".ctf"})
    if (ctf_dictionary_t *fp = ctf_arc_dict_by_name (arc, n, &err))
      ctf_dict_close (fp);
  ctf_archive_walk_raw (arc, [] (const char *, const void *, size_t, void *) { return 0; }, nullptr);
  for (unsigned long i = 0; i < 4; i++)
    {
      ctf_id_t t;
      if (ctf_dictionary_t *fp = ctf_arc_type_of_symbol (arc, i, &t, &err))
        ctf_dict_close (fp);
    }
  if (ctf_dictionary_t *fp = ctf_arc_type_of_symbol_name (arc, "a", nullptr, &err))
    ctf_dict_close (fp);
  int64_t v;
  ctf_dictionary_t *fp;
  int steps = 0;
  while (ctf_arc_next_enumerator (arc, "A", &it, &v, &fp, &err) != CTF_ERR)
    {
      ctf_dict_close (fp);
      if (++steps > step_limit)
        {
          ctf_iterator_free (it);
          break;
        }
    }
  ctf_arc_flush_caches (arc);
}

void
open_archive_and_walk (const std::vector<uint8_t> &bytes)
{
  size_t entries = bytes.size () / 24;
  ctf_section_view_t ctf = {".ctf", bytes.data (), bytes.size (), 1};
  ctf_section_view_t sym = {".symtab", bytes.data (), entries * 24, 24};
  ctf_section_view_t str = {".strtab", bytes.data (), bytes.size (), 1};
  int err = 0;
  if (ctf_archive_handle_t *arc = ctf_arc_bufopen (&ctf, entries ? &sym : nullptr, entries ? &str : nullptr, &err))
    {
      walk_archive (arc);
      ctf_archive_dispose (arc);
    }
  drain_global ();
}

// A little-endian 64-bit ELF relocatable object whose ".ctf" section holds
// CTF, with a symbol table of three symbols (an object, a function and an
// undefined one) and their string table.
std::vector<uint8_t>
elf_around (const std::vector<uint8_t> &ctf)
{
  static const char strtab[] = "\0obj\0fn\0undef";
  static const char shstrtab[] = "\0.ctf\0.symtab\0.strtab\0.shstrtab";
  std::vector<uint8_t> out (64, 0);
  auto put = [&] (size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++)
      out[at + i] = (uint8_t) (v >> (8 * i));
  };
  auto append = [&] (const void *p, size_t n) {
    while (out.size () % 8)
      out.push_back (0);
    size_t at = out.size ();
    out.insert (out.end (), static_cast<const uint8_t *> (p), static_cast<const uint8_t *> (p) + n);
    return at;
  };
  size_t ctf_at = append (ctf.data (), ctf.size ());
  uint8_t syms[4 * 24] = {};
  auto sym = [&] (int k, uint32_t name, uint8_t info, uint16_t shndx, uint64_t value) {
    memcpy (syms + 24 * k, &name, 4);
    syms[24 * k + 4] = info;
    memcpy (syms + 24 * k + 6, &shndx, 2);
    memcpy (syms + 24 * k + 8, &value, 8);
  };
  sym (1, 1, 0x11, 1, 16);
  sym (2, 5, 0x12, 1, 32);
  sym (3, 8, 0x10, 0, 0);
  size_t sym_at = append (syms, sizeof syms);
  size_t str_at = append (strtab, sizeof strtab);
  size_t shstr_at = append (shstrtab, sizeof shstrtab);
  while (out.size () % 8)
    out.push_back (0);
  size_t sh_at = out.size ();
  out.resize (sh_at + 5 * 64, 0);
  auto section = [&] (int k, uint32_t name, uint32_t type, uint64_t off, uint64_t size, uint32_t link, uint32_t info,
                      uint64_t entsize) {
    size_t h = sh_at + 64 * (size_t) k;
    put (h, name, 4);
    put (h + 4, type, 4);
    put (h + 24, off, 8);
    put (h + 32, size, 8);
    put (h + 40, link, 4);
    put (h + 44, info, 4);
    put (h + 48, 1, 8);
    put (h + 56, entsize, 8);
  };
  section (1, 1, 1, ctf_at, ctf.size (), 0, 0, 0);
  section (2, 6, 2, sym_at, sizeof syms, 3, 1, 24);
  section (3, 14, 3, str_at, sizeof strtab, 0, 0, 0);
  section (4, 22, 3, shstr_at, sizeof shstrtab, 0, 0, 0);
  memcpy (out.data (), "\x7f" "ELF\x02\x01\x01", 7);
  put (16, 1, 2);      // ET_REL
  put (18, 21, 2);     // EM_PPC64
  put (20, 1, 4);
  put (40, sh_at, 8);
  put (52, 64, 2);
  put (58, 64, 2);
  put (60, 5, 2);
  put (62, 4, 2);
  return out;
}

void
open_object_and_walk (const std::vector<uint8_t> &file)
{
  fuzz_input::start_library ();
  fuzz_input::input in = {file.data (), file.size ()};
  oxel *obj = fuzz_input::open_from_memory ("fuzz.o", &in);
  if (!obj)
    return;
  int err = 0;
  if (oxel_probe_format (obj, OXEL_KIND_OBJECT))
    if (ctf_archive_handle_t *arc = ctf_oxelopen (obj, &err))
      {
        walk_archive (arc);
        ctf_archive_dispose (arc);
      }
  oxel_close_without_writing (obj);
  drain_global ();
}

void
drain_global ()
{
  ctf_iterator_t *it = nullptr;
  while (char *d = ctf_next_diagnostic (nullptr, &it, nullptr, nullptr))
    free (d);
}

void
open_and_walk (const std::vector<uint8_t> &bytes, bool with_symbols)
{
  int err = 0;
  size_t entries = bytes.size () / 24;
  ctf_dictionary_t *fp
    = ctf_open_from_buffers (bytes.data (), bytes.size (), with_symbols && entries ? bytes.data () : nullptr,
                             entries * 24, 24, with_symbols ? bytes.data () : nullptr, bytes.size (), &err);
  if (fp)
    {
      walk (fp);
      copy_and_write (fp);
      ctf_dict_close (fp);
    }
  drain_global ();
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  // Exactly the input's bytes on the heap, so that reading past them is
  // seen.
  std::vector<uint8_t> bytes (data, data + size);
  open_and_walk (bytes, false);
  open_and_walk (bytes, true);
  open_archive_and_walk (bytes);
  open_object_and_walk (elf_around (bytes));
  open_object_and_walk (bytes);
  if (size >= 8)
    {
      std::vector<uint8_t> arc = bytes;
      const uint8_t magic[8] = {0xeb, 0x3e, 0x62, 0xd7, 0xa4, 0xf2, 0x47, 0x8b};
      memcpy (arc.data (), magic, 8);
      open_archive_and_walk (arc);
    }
  if (size >= 2)
    {
      std::swap (bytes[0], bytes[1]);
      open_and_walk (bytes, false);
    }
  return 0;
}
