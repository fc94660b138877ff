// A compiler plugin for the linker's tests. It claims inputs whose text
// starts with "ZELKIR\n" and reports one symbol per following line:
// "D name" (definition), "W name" (weak definition), "U name" (undefined),
// "w name" (weak undefined), "C name size" (common), "H name" (hidden
// definition). When every symbol is read it asks how each was resolved.
// Options:
//   symbols=2     ask through the second symbol query
//   message=N     send a level-N message "%s %zu %lld" when all symbols are
//                 read, before asking for the resolutions
//   view          read each claimed input through the view callback and
//                 tell whether it was handed out
//   fail-onload   answer an error from onload
//   add=PATH      add the object PATH to the link when all symbols are read
//   lib=NAME      add the library -lNAME to the link likewise
//   claim=SUFFIX  also claim every input whose name ends in SUFFIX, with
//                 no symbols of its own
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugin-api.h"

namespace
{
typedef int (*message_fn) (int, const char *, ...);
typedef int (*add_symbols_fn) (void *, int, const plugin_symbol *);
typedef int (*get_symbols_fn) (const void *, int, plugin_symbol *);
typedef int (*get_view_fn) (const void *, const void **);
typedef int (*register_fn) (void *);
typedef int (*add_input_fn) (const char *);

message_fn message;
add_symbols_fn add_symbols;
get_symbols_fn get_symbols_v1;
get_symbols_fn get_symbols_v2;
get_view_fn get_view;
int symbols_version = 1;
int message_level = -1;
bool use_view;
add_input_fn add_input_file;
add_input_fn add_input_library;
std::vector<std::string> added_files;
std::vector<std::string> added_libraries;
std::vector<std::string> claimed_suffixes;

bool
ends_with (const std::string &text, const std::string &suffix)
{
  return text.size () >= suffix.size () && text.compare (text.size () - suffix.size (), suffix.size (), suffix) == 0;
}

struct claimed_file
{
  void *handle;
  std::vector<std::string> names;
  std::vector<plugin_symbol> symbols;
};
std::vector<claimed_file *> claimed_files;

int
claim (const plugin_input_file *file, int *claimed)
{
  *claimed = 0;
  for (const std::string &suffix : claimed_suffixes)
    if (ends_with (file->name, suffix))
      {
        *claimed = 1;
        return add_symbols (file->handle, 0, nullptr);
      }
  if (file->filesize < 7)
    return 0;
  char head[7];
  if (pread (file->fd, head, sizeof head, file->offset) != (ssize_t) sizeof head || memcmp (head, "ZELKIR\n", 7) != 0)
    return 0;
  if (use_view)
    {
      const void *view = nullptr;
      if (get_view (file->handle, &view) != 0)
        message (0, "view of %s: error", file->name);
      else
        message (0, "view of %s: %.6s", file->name, static_cast<const char *> (view));
    }
  std::string text ((size_t) file->filesize, '\0');
  ssize_t got = pread (file->fd, text.data (), text.size (), file->offset);
  text.resize (got > 0 ? (size_t) got : 0);
  auto *cf = new claimed_file {};
  cf->handle = file->handle;
  size_t at = 7;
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
        case 'H': s.def = PLUGIN_DEF; s.visibility = 3; break;
        case 'C':
          s.def = PLUGIN_COMMON;
          s.size = strtoull (name.substr (name.find (' ') + 1).c_str (), nullptr, 10);
          name = name.substr (0, name.find (' '));
          break;
        default: continue;
        }
      cf->names.push_back (name);
      cf->symbols.push_back (s);
    }
  for (size_t i = 0; i < cf->symbols.size (); i++)
    cf->symbols[i].name = cf->names[i].data ();
  claimed_files.push_back (cf);
  *claimed = 1;
  return add_symbols (file->handle, (int) cf->symbols.size (), cf->symbols.data ());
}

int
all_symbols_read ()
{
  if (message_level >= 0)
    message (message_level, "%s %zu %lld", "plugin says %pB", (size_t) 42, (long long) -7);
  for (claimed_file *cf : claimed_files)
    {
      get_symbols_fn query = symbols_version == 2 ? get_symbols_v2 : get_symbols_v1;
      if (query (cf->handle, (int) cf->symbols.size (), cf->symbols.data ()) != 0)
        return 1;
    }
  for (const std::string &path : added_files)
    if (add_input_file (path.c_str ()) != 0)
      return 1;
  for (const std::string &name : added_libraries)
    if (add_input_library (name.c_str ()) != 0)
      return 1;
  return 0;
}

int
cleanup ()
{
  for (claimed_file *cf : claimed_files)
    delete cf;
  claimed_files.clear ();
  return 0;
}
} // namespace

extern "C" int
onload (transfer_vector *tv)
{
  register_fn register_claim = nullptr, register_read = nullptr, register_cleanup = nullptr;
  bool fail = false;
  for (; tv->tag != TAG_NULL; tv++)
    switch (tv->tag)
      {
      case 4:
        if (strcmp (tv->u.string, "symbols=2") == 0)
          symbols_version = 2;
        else if (strncmp (tv->u.string, "message=", 8) == 0)
          message_level = atoi (tv->u.string + 8);
        else if (strcmp (tv->u.string, "view") == 0)
          use_view = true;
        else if (strcmp (tv->u.string, "fail-onload") == 0)
          fail = true;
        else if (strncmp (tv->u.string, "add=", 4) == 0)
          added_files.emplace_back (tv->u.string + 4);
        else if (strncmp (tv->u.string, "lib=", 4) == 0)
          added_libraries.emplace_back (tv->u.string + 4);
        else if (strncmp (tv->u.string, "claim=", 6) == 0)
          claimed_suffixes.emplace_back (tv->u.string + 6);
        break;
      case TAG_REGISTER_CLAIM_FILE: register_claim = reinterpret_cast<register_fn> (tv->u.pointer); break;
      case 6: register_read = reinterpret_cast<register_fn> (tv->u.pointer); break;
      case 7: register_cleanup = reinterpret_cast<register_fn> (tv->u.pointer); break;
      case TAG_ADD_SYMBOLS: add_symbols = reinterpret_cast<add_symbols_fn> (tv->u.pointer); break;
      case 9: get_symbols_v1 = reinterpret_cast<get_symbols_fn> (tv->u.pointer); break;
      case 25: get_symbols_v2 = reinterpret_cast<get_symbols_fn> (tv->u.pointer); break;
      case 18: get_view = reinterpret_cast<get_view_fn> (tv->u.pointer); break;
      case 10: add_input_file = reinterpret_cast<add_input_fn> (tv->u.pointer); break;
      case 14: add_input_library = reinterpret_cast<add_input_fn> (tv->u.pointer); break;
      case TAG_MESSAGE: message = reinterpret_cast<message_fn> (tv->u.pointer); break;
      default: break;
      }
  if (fail)
    return 7;
  if (register_claim == nullptr || register_read == nullptr || register_cleanup == nullptr || add_symbols == nullptr
      || get_symbols_v1 == nullptr || get_symbols_v2 == nullptr || get_view == nullptr || message == nullptr
      || add_input_file == nullptr || add_input_library == nullptr)
    return 1;
  register_claim (reinterpret_cast<void *> (claim));
  register_read (reinterpret_cast<void *> (all_symbols_read));
  register_cleanup (reinterpret_cast<void *> (cleanup));
  return 0;
}
