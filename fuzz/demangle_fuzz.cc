// libFuzzer target for the Itanium C++ demangler. `make fuzz` builds it as
// build-fuzz/fuzz/demangle_fuzz; by hand:
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I include -I libquelt
//     fuzz/demangle_fuzz.cc libquelt/demangle/cxx-*.cc libquelt/xmem.cc libquelt/char-tables.cc
// (one command line). Seed its corpus directory with the first column of
// tests/quelt/fixtures/cxx-corpus.txt, one name per file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "demangle/cxx-node.h"

namespace
{
void
discard (const char *, size_t, void *)
{
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  // Names are C strings: the input up to its first NUL.
  std::string name (reinterpret_cast<const char *> (data), size);
  name.resize (strlen (name.c_str ()));

  static const unsigned option_sets[] = {
    0,
    DEMANGLE_PARAMS,
    DEMANGLE_PARAMS | DEMANGLE_VERBOSE | DEMANGLE_TYPES,
    DEMANGLE_PARAMS | DEMANGLE_RET_DROP | DEMANGLE_NO_RECURSE_LIMIT,
    DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX,
  };
  for (unsigned options : option_sets)
    free (cxx_demangle (name.c_str (), options));
  cxx_demangle_callback (name.c_str (), DEMANGLE_PARAMS | DEMANGLE_TYPES, discard, nullptr);
  cxx_ctor_kind (name.c_str ());
  cxx_dtor_kind (name.c_str ());

  // The tree interface with the caller's own state, printed twice (the
  // printer moves requirement clauses, the second print must cope).
  demangle_parse_state st;
  cxx_demangle_state_init (name.c_str (), DEMANGLE_PARAMS, name.size (), &st);
  if (name.size () <= 4096)
    {
      demangle_node *nodes = new demangle_node[st.num_comps + 1];
      demangle_node **subs = new demangle_node *[st.num_subs + 1];
      st.comps = nodes;
      st.subs = subs;
      demangle_node *tree = name.size () >= 2 && name[0] == '_' && name[1] == 'Z'
                              ? cxx_demangle_parse_name (&st, 1)
                              : cxx_demangle_parse_type (&st);
      if (tree)
        for (int i = 0; i < 2; i++)
          {
            size_t alc;
            free (cxx_demangle_render (DEMANGLE_PARAMS, tree, st.expansion, &alc));
          }
      delete[] nodes;
      delete[] subs;
    }
  return 0;
}
