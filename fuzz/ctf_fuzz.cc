// libFuzzer target for the CTF reader: the input is opened as a CTF
// dictionary twice, as it is and with the two magic bytes exchanged (so
// that both byte orders of every header and record are read), and once more
// with the input also standing in for an ELF symbol table of 24-byte
// entries and its string table. Every type, member (also descending into
// unnamed ones), enumerator, rendering, name lookup, variable and symbol
// type of each dictionary is walked. Build with `make fuzz`, and run it
// seeded with the images of tests/meridian/fixtures:
//   mkdir corpus && cp tests/meridian/fixtures/*.ctf corpus/
//   build-fuzz/fuzz/ctf_fuzz -max_total_time=600 corpus/ < /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  if (size >= 2)
    {
      std::swap (bytes[0], bytes[1]);
      open_and_walk (bytes, false);
    }
  return 0;
}
