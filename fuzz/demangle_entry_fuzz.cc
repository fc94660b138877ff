// Fuzz target for the Rust, D and Ada decoders. Build by hand, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I include -I libquelt \
//     fuzz/demangle_entry_fuzz.cc libquelt/xmem.cc libquelt/char-tables.cc \
//     libquelt/demangle/rust.cc libquelt/demangle/dlang.cc libquelt/demangle/ada.cc
// Every call must return (a string or null) without a sanitizer report, a
// hang or runaway memory.

#include "demangle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr unsigned option_sets[] = {
  0,
  DEMANGLE_PARAMS | DEMANGLE_VERBOSE,
  DEMANGLE_NO_RECURSE_LIMIT,
  DEMANGLE_PARAMS | DEMANGLE_VERBOSE | DEMANGLE_NO_RECURSE_LIMIT,
};

void
check_and_free (char *result)
{
  if (result)
    {
      // Touch the whole text so that a short or unterminated one shows.
      volatile size_t n = strlen (result);
      (void) n;
      free (result);
    }
}
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string name (reinterpret_cast<const char *> (data), size);
  const char *s = name.c_str ();   // stops at the first NUL, as a symbol name would

  for (unsigned options : option_sets)
    {
      char *r = rust_demangle_symbol (s, options);
      // The callback form must deliver exactly the same text.
      std::string pieces;
      int ok = rust_demangle_callback (s, options,
                                       [] (const char *text, size_t len, void *o) {
                                         static_cast<std::string *> (o)->append (text, len);
                                       },
                                       &pieces);
      if ((r != nullptr) != (ok != 0) || (r && pieces != r))
        abort ();
      check_and_free (r);
      check_and_free (dsym_demangle (s, options));
    }
  char *ada = ada_demangle_symbol (s);
  if (!ada)
    abort ();
  check_and_free (ada);
  return 0;
}
