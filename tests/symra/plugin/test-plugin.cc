// A compiler plugin for the tests. It claims files that hold the text
// "TESTLTO\n" (at their start, or inside an object, up to a NUL byte) and
// reports one symbol per line after it: "D name" (definition),
// "W name" (weak definition), "U name" (undefined), "w name" (weak
// undefined), "C name size" (common). The names it hands over are freed and
// scribbled over as soon as the library has them, so a reader that kept the
// plugin's memory would show it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugin-api.h"

namespace
{
int (*add_symbols) (void *, int, const plugin_symbol *);
int (*message) (int, const char *, ...);

int
claim (const plugin_input_file *file, int *claimed)
{
  *claimed = 0;
  if (file->filesize < 8 || file->filesize > 65536)
    return 0;
  std::string text ((size_t) file->filesize, '\0');
  if (pread (file->fd, text.data (), text.size (), file->offset) != (ssize_t) text.size ())
    return 0;
  size_t start = text.find ("TESTLTO\n");
  if (start == std::string::npos)
    return 0;
  text = text.substr (start, text.find ('\0', start) - start);
  std::vector<plugin_symbol> symbols;
  size_t at = 8;
  while (at < text.size ())
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      std::string line = text.substr (at, end - at);
      at = end + 1;
      if (line.size () < 3)
        continue;
      plugin_symbol s {};
      std::string name = line.substr (2);
      switch (line[0])
        {
        case 'D': s.def = PLUGIN_DEF; break;
        case 'W': s.def = PLUGIN_WEAKDEF; break;
        case 'U': s.def = PLUGIN_UNDEF; break;
        case 'w': s.def = PLUGIN_WEAKUNDEF; break;
        case 'C':
          s.def = PLUGIN_COMMON;
          s.size = strtoull (name.substr (name.find (' ') + 1).c_str (), nullptr, 10);
          name = name.substr (0, name.find (' '));
          break;
        default: continue;
        }
      s.name = strdup (name.c_str ());
      symbols.push_back (s);
    }
  *claimed = 1;
  add_symbols (file->handle, (int) symbols.size (), symbols.data ());
  for (plugin_symbol &s : symbols)
    {
      memset (s.name, 'X', strlen (s.name));
      free (s.name);
    }
  message (0, "claimed %d symbols", (int) symbols.size ());
  return 0;
}
}

extern "C" int
onload (transfer_vector *tv)
{
  int (*register_claim) (claim_handler) = nullptr;
  for (; tv->tag != 0; tv++)
    switch (tv->tag)
      {
      case TAG_REGISTER_CLAIM_FILE:
        register_claim = reinterpret_cast<int (*) (claim_handler)> (tv->u.pointer);
        break;
      case TAG_ADD_SYMBOLS:
        add_symbols = reinterpret_cast<int (*) (void *, int, const plugin_symbol *)> (tv->u.pointer);
        break;
      case TAG_MESSAGE:
        message = reinterpret_cast<int (*) (int, const char *, ...)> (tv->u.pointer);
        break;
      }
  if (register_claim == nullptr || add_symbols == nullptr || message == nullptr)
    return 1;
  return register_claim (claim);
}
