// The compiler-plugin format. Objects made for link-time optimisation hold
// intermediate code that only the compiler understands; the programs that
// list or index symbols read them through a compiler plugin, a shared object
// outside the suite that claims the inputs it understands and reports their
// symbols. Plugins are loaded around each claim attempt and unloaded after
// it, so whatever a plugin hands over (its symbol array and the names in it)
// is copied into the claimed file's arena first. Plugins come only from the
// plugin directories beside the running program, or the one file named on
// the command line, and never from a place other users can write.
#include "core/generic-vector.h"

#include "filenames.h"
#include "plugin-api.h"
#include "xmem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The symbols a claimed file carries: copies in the file's arena.
struct oxel_plugin_data
{
  // Leaves out the zeroed record that add_symbols puts after the last symbol.
  long count;
  plugin_symbol *symbols;
  // Entries filled in extra, which may be fewer than the array has room for, since symbols that
  // plug_section_for refuses are skipped.
  long extra_count;
  asymbol **extra;
};

// One known plugin. The entry outlives the loaded library, so claim and claim_v2 may be called
// only inside the try_load call whose onload registered them. Entries are on the heap and stay for
// the life of the process.
struct oxel_plugin_entry
{
  claim_handler claim;
  claim_handler_v2 claim_v2;
  void *spare[2];
  // Set when the plugin reports its symbols through add_symbols_v2, which means that their
  // symbol_type and section_kind fields carry information.
  bool typed_symbols;
  oxel_plugin_entry *next;
  char *path;
};

// Telling "not looked yet" from "looked and found none" lets the directory scan run once and lets
// oxel_plugin_may_load answer before any scan has been made.
enum class list_state
{
  not_built,
  empty,
  filled
};

// Both strings are kept by pointer and not copied, so the callers of the setters below must keep
// them alive.
const char *program_name;
const char *chosen_file;
// While this is set it replaces the plugin list in recognition. The second argument is 1 from
// oxel_plugin_recognise and 0 from oxel_plugin_claims_for_link.
void *(*linker_recogniser) (oxel *, int);
// New entries go on the front, so the plugin found last is asked first.
oxel_plugin_entry *plugin_list;
list_state list_built = list_state::not_built;
// The entry being loaded. The registration callbacks get no argument that names their plugin, so
// they store their handlers through this pointer.
oxel_plugin_entry *current;
// The entry made for chosen_file, held apart from plugin_list once the first load_plugins call
// with it is done.
oxel_plugin_entry *chosen_entry;

// The fixed sections plugin symbols point to.
asection plug_text;
asection plug_data;
asection plug_bss;
asection plug_common;

// Fills the four static sections once, with the name of plug_text as the mark that it has been
// done. Both take_object_only_symbols and oxel_plugin_recognise call it, because symbols can be
// filed during a claim, before recognition has finished.
void
init_plug_sections ()
{
  if (plug_text.name != nullptr)
    return;
  plug_text.name = plug_data.name = plug_bss.name = "plug";
  plug_common.name = "COMMON";
  plug_text.flags = ALLOC | LOAD | CODE | CONTENTS;
  plug_data.flags = ALLOC | LOAD | DATA | CONTENTS;
  plug_bss.flags = ALLOC;
  plug_common.flags = IS_COMMON;
  // These sections are on no file's section list. Each is its own output section, so that code
  // following output_section from a plugin symbol finds a section there and not null.
  for (asection *s : {&plug_text, &plug_data, &plug_bss, &plug_common})
    {
      s->index = -1;
      s->output_section = s;
    }
}

// The severity level in the first argument is ignored: errors and notes alike go to standard
// output, and the plugin is told that all went well.
int
plugin_message (int, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  fputs ("oxel plugin: ", stdout);
  vprintf (format, args);
  putchar ('\n');
  va_end (args);
  return PLUGIN_OK;
}

// Called by the plugin from within its onload, which is why try_load must set current before it
// calls onload.
int
register_claim (claim_handler handler)
{
  current->claim = handler;
  return PLUGIN_OK;
}

// Kept beside the older handler and not in place of it. When a plugin registers both, try_load
// calls this one.
int
register_claim_v2 (claim_handler_v2 handler)
{
  current->claim_v2 = handler;
  return PLUGIN_OK;
}

// Null in gives null out, so a null result means a failed allocation only when TEXT was not null.
// add_symbols relies on that difference.
char *
arena_copy (oxel *file, const char *text)
{
  return text != nullptr ? _oxel_arena_strdup (file, text) : nullptr;
}

// The section a symbol of an object-only section is filed under, or null
// when the symbol is not taken.
asection *
plug_section_for (const asymbol *symbol)
{
  // The order of the tests matters. Common and undefined symbols are taken whatever their binding;
  // only after that are defined symbols without a global, weak or unique flag dropped.
  const asection *section = symbol->section;
  if (section != nullptr && (section->flags & IS_COMMON) != 0)
    return &plug_common;
  if (section == nullptr || section == &oxel_und_section)
    return &oxel_und_section;
  if ((symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE)) == 0)
    return nullptr;
  if ((section->flags & CODE) != 0)
    return &plug_text;
  // Code has already been filed, so LOAD separates the rest: a section with ALLOC and LOAD counts
  // as data, one with ALLOC alone as bss.
  return (section->flags & LOAD) != 0 ? &plug_data : &plug_bss;
}

// A record opened here to look inside a claimed file. It is never offered
// to the plugins again: a plugin that claims the file would otherwise claim
// this record too, and the extraction would start over without end.
oxel *
open_unclaimable (const char *path)
{
  oxel *record = oxel_open_for_reading (path, nullptr);
  // Any value but 0 makes oxel_plugin_recognise skip load_plugins, and any value but 1 makes it
  // refuse the file, so the mark has to be in place before the record is probed.
  if (record != nullptr)
    record->plugin_claim = 3;
  return record;
}

// Reads the symbols of the object in the temporary file PATH into DATA's
// extra symbols, owned by FILE.
void
read_object_only_symbols (oxel *file, oxel_plugin_data *data, const char *path)
{
  // DATA is changed only at the end. An early return leaves extra null and extra_count 0, so a
  // failure here costs the extra symbols but not the claim.
  oxel *object = open_unclaimable (path);
  if (object == nullptr || !oxel_probe_format (object, OXEL_KIND_OBJECT))
    {
      _oxel_report_error ("%pB: failed to open object only section: %s", file,
                          oxel_error_text (oxel_last_error ()));
      if (object != nullptr)
        oxel_close_file (object);
      return;
    }
  long bound = oxel_symtab_bound (object);
  if (bound < 0)
    {
      _oxel_report_error ("%pB: failed to get symbol table in object only section: %s", file,
                          oxel_error_text (oxel_last_error ()));
      oxel_close_file (object);
      return;
    }
  // The bound is a size in bytes. The pointer array is freed on every way out, and a failed
  // allocation turns into a count of -1, which leaves extra null and the loop unentered.
  std::unique_ptr<asymbol *, decltype (&free)> symbols (static_cast<asymbol **> (oxel_heap_alloc (bound)), free);
  long n = symbols == nullptr ? -1 : oxel_read_symtab (object, symbols.get ());
  auto **extra = n > 0 ? static_cast<asymbol **> (oxel_arena_zalloc (file, (oxel_size_type) n * sizeof (asymbol *)))
                       : nullptr;
  long taken = 0;
  for (long i = 0; extra != nullptr && i < n; i++)
    {
      const asymbol *symbol = symbols.get ()[i];
      asection *section = plug_section_for (symbol);
      if (section == nullptr)
        continue;
      // Nothing of the object is kept by pointer: the record and its name are made in FILE's arena
      // and the section is one of the fixed ones, because the object is closed below.
      asymbol *s = file->vector->new_symbol (file);
      if (s == nullptr)
        break;
      s->owner = file;
      s->name = arena_copy (file, symbol->name != nullptr ? symbol->name : "");
      if (s->name == nullptr)
        break;
      // The address within the object is dropped, so these symbols list with value 0 like those
      // the plugin reports itself.
      s->value = 0;
      s->flags = symbol->flags;
      s->section = section;
      // The index moves only once a symbol is complete. If an allocation fails midway, the symbols
      // gathered so far are still handed over.
      extra[taken++] = s;
    }
  data->extra = extra;
  data->extra_count = taken;
  oxel_close_file (object);
}

// A claimed file may carry, besides the plugin's intermediate code, a
// complete object in an object-only section; its symbols are listed with
// the plugin's.
void
take_object_only_symbols (oxel *file, oxel_plugin_data *data)
{
  init_plug_sections ();
  oxel *object = file;
  // A stand-alone file with no sections yet is opened a second time by name, so the probe works on
  // a separate record. A file that has sections, or an archive member, is probed through its own
  // record.
  if (file->sections == nullptr && file->containing_archive == nullptr)
    {
      object = open_unclaimable (file->filename);
      if (object == nullptr)
        {
          _oxel_report_error ("%s: failed to open to extract object only section: %s", file->filename,
                              oxel_error_text (oxel_last_error ()));
          return;
        }
      if (!oxel_probe_format (object, OXEL_KIND_OBJECT))
        {
          // A claimed file that is no object is an ordinary case with nothing to add, so the error
          // left by the probe is cleared and nothing is reported.
          oxel_set_error (OXEL_ERROR_NONE);
          oxel_close_file (object);
          return;
        }
    }
  else if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      _oxel_report_error ("%pB: invalid file to extract object only section: %s", file,
                          oxel_error_text (oxel_last_error ()));
      return;
    }
  char *temporary = nullptr;
  if (object->lto_kind == OXEL_LTO_MIXED && (object->flags & HAS_SYMS) != 0)
    {
      // The result is the path of a temporary file. It belongs to this function, which has to
      // remove the file and free the string.
      temporary = oxel_dump_object_only_section (object);
      if (temporary == nullptr)
        _oxel_report_error ("%pB: failed to extract object only section: %s", file,
                            oxel_error_text (oxel_last_error ()));
    }
  // Only the temporary file is needed from here on. Closing before the test for null releases the
  // second record on both paths.
  if (object != file)
    oxel_close_file (object);
  if (temporary == nullptr)
    return;
  read_object_only_symbols (file, data, temporary);
  unlink (temporary);
  free (temporary);
}

// Runs inside the plugin's claim handler. HANDLE is the oxel that oxel_plugin_prepare_input put
// into the input record. A negative count, or a null array with a count above 0, is an error.
int
add_symbols (void *handle, int count, const plugin_symbol *symbols)
{
  auto *file = static_cast<oxel *> (handle);
  auto *data = static_cast<oxel_plugin_data *> (oxel_arena_zalloc (file, sizeof (oxel_plugin_data)));
  if (data == nullptr || count < 0 || (count != 0 && symbols == nullptr))
    return PLUGIN_ERR;
  // The plugin goes away after the claim: its array and names are copied,
  // and the copy ends with an empty record.
  auto *copy = static_cast<plugin_symbol *> (
    oxel_arena_zalloc (file, ((oxel_size_type) count + 1) * sizeof (plugin_symbol)));
  // A count of 0 still asks for one record, so null here means that memory ran out and not that
  // the list is empty.
  if (copy == nullptr)
    return PLUGIN_ERR;
  for (int i = 0; i < count; i++)
    {
      // Copying the whole record brings the plain fields along; the pointers that still lead into
      // the plugin's memory are then replaced one by one.
      copy[i] = symbols[i];
      copy[i].name = arena_copy (file, symbols[i].name != nullptr ? symbols[i].name : "");
      copy[i].version = arena_copy (file, symbols[i].version);
      copy[i].comdat_key = arena_copy (file, symbols[i].comdat_key);
      // A missing name was turned into an empty string, so a null name can only be a failed copy.
      // Version and comdat key may rightly be null and are compared with what the plugin gave.
      if (copy[i].name == nullptr || (symbols[i].version != nullptr && copy[i].version == nullptr)
          || (symbols[i].comdat_key != nullptr && copy[i].comdat_key == nullptr))
        return PLUGIN_ERR;
    }
  // The data is attached to the file only after every copy has succeeded, and it must be attached
  // before recognition ends, because the symbol table functions read it from format_data.
  data->count = count;
  data->symbols = copy;
  file->format_data = data;
  take_object_only_symbols (file, data);
  // Either kind of symbol is enough: a plugin that reports none while the object-only section
  // yields three still marks the file as having symbols.
  if (data->count + data->extra_count != 0)
    file->flags |= HAS_SYMS;
  return PLUGIN_OK;
}

int
add_symbols_v2 (void *handle, int count, const plugin_symbol *symbols)
{
  current->typed_symbols = true;
  return add_symbols (handle, count, symbols);
}

// Whether other users could change what PATH holds: the file or directory
// is group- or world-writable, or belongs to someone other than the user or
// the administrator.
bool
writable_by_others (const char *path)
{
  struct stat st;
  if (stat (path, &st) != 0)
    return false;
  // A directory of mode 0775 is refused even when the user owns it, because of the group bit. One
  // of mode 0755 owned by root or by the effective user passes.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != geteuid ());
}

// The refusal of a plugin that lies where others can write, or null.
const char *
unsafe_place (const char *path)
{
  // The very pointer PATH is returned for the file itself. try_load compares pointers to choose
  // its wording, so a copy of the string would not do.
  if (writable_by_others (path))
    return path;
  std::string directory (path);
  size_t slash = directory.rfind ('/');
  // "p.so" gives ".", "/p.so" gives "/" and "/a/b/p.so" gives "/a/b".
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr (0, slash);
  if (writable_by_others (directory.c_str ()))
    return "its directory";
  return nullptr;
}

// Finds the record whose filename can be opened on the host. The climb stops below a thin archive,
// whose members are files of their own; a member of an ordinary archive leads to the archive.
oxel *
outermost_container (oxel *file)
{
  while (file->containing_archive != nullptr && !file->containing_archive->thin_archive)
    file = file->containing_archive;
  return file;
}

// With ENTRY the plugin is loaded again and PATH is ignored; without it a new entry is made from
// PATH. The result is true only when the plugin claimed FILE. In list mode the result is always
// false, the new entry is the only effect, and FILE may be null.
bool
try_load (const char *path, oxel_plugin_entry *entry, oxel *file, bool list_mode)
{
  if (entry != nullptr)
    {
      // Handlers left from an earlier load point into a library that has since been unloaded, so
      // they are cleared and only what onload registers this time can be called.
      entry->claim = nullptr;
      entry->claim_v2 = nullptr;
      entry->typed_symbols = false;
      path = entry->path;
    }
  // Checked at each load and before dlopen, because dlopen already runs the library's
  // initialisers.
  if (const char *where = unsafe_place (path))
    {
      _oxel_report_error ("refusing to load plugin '%s': %s can be written by other users", path,
                          where == path ? "the file" : where);
      return false;
    }
  void *handle = dlopen (path, RTLD_NOW);
  if (handle == nullptr)
    {
      // In list mode every regular file in a plugin directory is tried, so one that does not load
      // is passed over without a message.
      if (!list_mode)
        _oxel_report_error ("Failed to load plugin '%s', reason: %s\n", path, dlerror ());
      return false;
    }
  // The library stays mapped until the function returns, by whichever path, which covers the
  // onload and claim calls below.
  std::unique_ptr<void, int (*) (void *)> unload (handle, dlclose);

  // An entry is made only after dlopen has succeeded, so files that are no shared objects never
  // get onto the list.
  if (entry == nullptr)
    {
      entry = static_cast<oxel_plugin_entry *> (calloc (1, sizeof (oxel_plugin_entry)));
      if (entry == nullptr)
        return false;
      entry->path = strdup (path);
      if (entry->path == nullptr)
        {
          free (entry);
          return false;
        }
      // Linked in only when complete. load_plugins notices a new entry by the changed head of the
      // list.
      entry->next = plugin_list;
      plugin_list = entry;
    }
  current = entry;
  if (list_mode)
    return false;

  auto onload = reinterpret_cast<onload_function> (dlsym (handle, "onload"));
  if (onload == nullptr)
    return false;
  // The table ends with TAG_NULL. It lives on the stack, so the plugin can read it only while
  // onload runs and must take what it wants from it then.
  transfer_vector tv[] = {
    {TAG_MESSAGE, {.pointer = reinterpret_cast<void *> (plugin_message)}},
    {TAG_REGISTER_CLAIM_FILE, {.pointer = reinterpret_cast<void *> (register_claim)}},
    {TAG_REGISTER_CLAIM_FILE_V2, {.pointer = reinterpret_cast<void *> (register_claim_v2)}},
    {TAG_ADD_SYMBOLS, {.pointer = reinterpret_cast<void *> (add_symbols)}},
    {TAG_ADD_SYMBOLS_V2, {.pointer = reinterpret_cast<void *> (add_symbols_v2)}},
    {TAG_NULL, {.value = 0}},
  };
  if (onload (tv) != PLUGIN_OK)
    return false;

  // Marked as refused before the handler is called. The claim may come back through add_symbols to
  // probe this same record, and a value other than 0 keeps that probe from loading plugins again.
  file->plugin_claim = 3;
  if (current->claim == nullptr && current->claim_v2 == nullptr)
    return false;

  plugin_input_file input {};
  int claimed = 0;
  if (oxel_plugin_prepare_input (file, &input))
    {
      if (current->claim_v2 != nullptr)
        current->claim_v2 (&input, &claimed, 0);
      else
        current->claim (&input, &claimed);
      // An archive member is passed so that the archive's count of users goes down; for a
      // stand-alone file, null has the descriptor closed at once.
      oxel_plugin_release_descriptor (file->containing_archive != nullptr ? file : nullptr, input.fd);
    }
  if (!claimed)
    return false;
  file->plugin_claim = 1;
  return true;
}

bool
choose_plugin_named_explicitly ()
{
  return chosen_file != nullptr;
}

void
build_plugin_list ()
{
  // Both names are translated to match where the program really lies. They can lead to the same
  // directory, which the device and inode test below detects.
  static const char *const directories[] = {"/usr/local/lib/oxel-plugins", "/usr/local/bin/../lib/oxel-plugins"};
  struct stat first {};
  bool have_first = false;
  bool any = false;
  for (const char *configured : directories)
    {
      std::unique_ptr<char, decltype (&free)> directory (
        prefix_relative_to_program (program_name, "/usr/local/bin", configured), free);
      if (directory == nullptr)
        continue;
      struct stat st;
      if (stat (directory.get (), &st) != 0 || !S_ISDIR (st.st_mode))
        continue;
      if (have_first && st.st_ino != 0 && st.st_dev == first.st_dev && st.st_ino == first.st_ino)
        continue;
      if (!have_first)
        {
          // Remembered before the check for other writers, so a refused directory met again under
          // its second name is skipped and reported once.
          first = st;
          have_first = true;
        }
      if (writable_by_others (directory.get ()))
        {
          _oxel_report_error ("refusing to load plugins from '%s': it can be written by other users",
                              directory.get ());
          continue;
        }
      DIR *dir = opendir (directory.get ());
      if (dir == nullptr)
        continue;
      while (struct dirent *d = readdir (dir))
        {
          std::string path = std::string (directory.get ()) + "/" + d->d_name;
          struct stat entry_st;
          // stat follows links, so a link to a regular file counts as one, while "." and ".." drop
          // out here as directories.
          if (stat (path.c_str (), &entry_st) != 0 || !S_ISREG (entry_st.st_mode))
            continue;
          try_load (path.c_str (), nullptr, nullptr, true);
        }
      closedir (dir);
    }
  for (oxel_plugin_entry *e = plugin_list; e != nullptr; e = e->next)
    any = true;
  list_built = any ? list_state::filled : list_state::empty;
}

// A chosen plugin rules out the directories altogether: if it does not claim the file, no other
// plugin is asked. Otherwise the list is built on first use and the first plugin to claim the file
// ends the search.
bool
load_plugins (oxel *file)
{
  if (chosen_file != nullptr)
    {
      if (chosen_entry != nullptr)
        return try_load (nullptr, chosen_entry, file, false);
      // try_load can fail before or after it makes an entry. Comparing the head of the list
      // afterwards shows whether there is one to keep.
      oxel_plugin_entry *before = plugin_list;
      bool claimed = try_load (chosen_file, nullptr, file, false);
      if (plugin_list != before && chosen_entry == nullptr)
        {
          // The chosen plugin's entry is kept for the next file and is the
          // only one ever tried.
          chosen_entry = plugin_list;
          plugin_list = before;
          chosen_entry->next = nullptr;
        }
      return claimed;
    }
  if (program_name == nullptr)
    return false;
  if (list_built == list_state::not_built)
    build_plugin_list ();
  for (oxel_plugin_entry *e = plugin_list; e != nullptr; e = e->next)
    if (try_load (nullptr, e, file, false))
      return true;
  return false;
}

void
nothing_to_undo (oxel *)
{
}

oxel_cleanup
oxel_plugin_recognise (oxel *file)
{
  if (linker_recogniser != nullptr)
    {
      if (linker_recogniser (file, 1) != nullptr)
        return nothing_to_undo;
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  // When there was no plugin to ask, the claim is still 0 after the attempt. Setting it to 3 keeps
  // later probes of the file from trying again.
  if (file->plugin_claim == 0 && !load_plugins (file) && file->plugin_claim == 0)
    file->plugin_claim = 3;
  if (file->plugin_claim != 1)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  init_plug_sections ();
  return nothing_to_undo;
}

// format_data holds this format's data only in a claimed file, so the claim is checked before the
// cast.
oxel_plugin_data *
plugin_data (oxel *file)
{
  return file->plugin_claim == 1 ? static_cast<oxel_plugin_data *> (file->format_data) : nullptr;
}

// The result is in bytes and includes the closing null: 3 plugin symbols and 2 extra ones with
// 8-byte pointers give 6 * 8 = 48.
long
oxel_plugin_symtab_bound (oxel *file)
{
  oxel_plugin_data *data = plugin_data (file);
  long total = data != nullptr ? data->count + data->extra_count : 0;
  OXEL_ASSERT (total >= 0);
  return (total + 1) * (long) sizeof (asymbol *);
}

long
oxel_plugin_read_symtab (oxel *file, asymbol **symbols)
{
  oxel_plugin_data *data = plugin_data (file);
  if (data == nullptr)
    {
      symbols[0] = nullptr;
      return 0;
    }
  bool typed = current != nullptr && current->typed_symbols;
  for (long i = 0; i < data->count; i++)
    {
      const plugin_symbol &p = data->symbols[i];
      asymbol *s = file->vector->new_symbol (file);
      if (s == nullptr)
        {
          OXEL_ASSERT (s != nullptr);
          return -1;
        }
      s->owner = file;
      s->name = p.name;
      s->value = 0;
      switch (p.def)
        {
        // A weak definition sets its own flags and then shares the choice of section with a plain
        // one; the test after the fallthrough keeps those flags from being overwritten.
        case PLUGIN_WEAKDEF:
          s->flags = SYMBOL_GLOBAL | SYMBOL_WEAK;
          [[fallthrough]];
        case PLUGIN_DEF:
          if (p.def == PLUGIN_DEF)
            s->flags = SYMBOL_GLOBAL;
          // A typed variable outside bss goes to plug_data and whatever is marked as bss to
          // plug_bss. All other definitions, functions among them, go to plug_text.
          if (typed && p.symbol_type == PLUGIN_SYMBOL_TYPE_VARIABLE && p.section_kind != PLUGIN_SECTION_KIND_BSS)
            s->section = &plug_data;
          else if (p.section_kind == PLUGIN_SECTION_KIND_BSS)
            s->section = &plug_bss;
          else
            s->section = &plug_text;
          break;
        case PLUGIN_UNDEF:
          s->flags = SYMBOL_GLOBAL;
          s->section = &oxel_und_section;
          break;
        case PLUGIN_WEAKUNDEF:
          s->flags = SYMBOL_GLOBAL | SYMBOL_WEAK;
          s->section = &oxel_und_section;
          break;
        case PLUGIN_COMMON:
          s->flags = SYMBOL_GLOBAL;
          s->section = &plug_common;
          break;
        default:
          OXEL_ASSERT (false);
          s->flags = 0;
          s->section = &oxel_und_section;
          break;
        }
      symbols[i] = s;
    }
  // These records were finished during the claim, so only pointers are copied. With 3 plugin
  // symbols and 2 extra ones they take places 3 and 4, and the null goes to place 5.
  for (long i = 0; i < data->extra_count; i++)
    symbols[data->count + i] = data->extra[i];
  long total = data->count + data->extra_count;
  symbols[total] = nullptr;
  return total;
}

void
oxel_plugin_symbol_info (oxel *, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
}

// Operations a plugin-claimed file never takes part in.
bool
_oxel_plugin_stub_true_copy (oxel *, oxel *)
{
  OXEL_ASSERT (false);
  return true;
}

bool
_oxel_plugin_stub_true_section (oxel *, asection *, oxel *, asection *)
{
  OXEL_ASSERT (false);
  return true;
}

bool
_oxel_plugin_stub_true_symbol (oxel *, asymbol *, oxel *, asymbol *)
{
  OXEL_ASSERT (false);
  return true;
}

bool
_oxel_plugin_stub_true_print (oxel *, void *)
{
  OXEL_ASSERT (false);
  return true;
}

const char *
_oxel_plugin_stub_core_command (oxel *)
{
  OXEL_ASSERT (false);
  return nullptr;
}

int
_oxel_plugin_stub_core_number (oxel *)
{
  OXEL_ASSERT (false);
  return 0;
}

void
_oxel_plugin_stub_print (oxel *, void *, asymbol *, int)
{
  OXEL_ASSERT (false);
}

int
_oxel_plugin_stub_headers (oxel *, oxel_link_info *)
{
  OXEL_ASSERT (false);
  return 0;
}

// Starts from the generic vector and replaces the slots that differ. Being constexpr, it is worked
// out at compile time, so the vector can be used before any run-time set-up.
constexpr oxel_format_vector
make_plugin_vector ()
{
  oxel_format_vector v = oxel_generic_vector ({"plugin", OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_LITTLE,
                                               OXEL_ENDIAN_LITTLE, 0x1ff, 0x177, 0, '/', 15, 255, true},
                                              nullptr, oxel_archive_slots::with_archives);
  v.recognise[OXEL_KIND_OBJECT] = oxel_plugin_recognise;
  v.symtab_bound = oxel_plugin_symtab_bound;
  v.read_symtab = oxel_plugin_read_symtab;
  v.symbol_summary = oxel_plugin_symbol_info;
  v.copy_file_private = _oxel_plugin_stub_true_copy;
  v.copy_section_private = _oxel_plugin_stub_true_section;
  v.copy_symbol_private = _oxel_plugin_stub_true_symbol;
  v.print_file_private = _oxel_plugin_stub_true_print;
  v.core_command = _oxel_plugin_stub_core_command;
  v.core_signal = _oxel_plugin_stub_core_number;
  v.core_process_id = _oxel_plugin_stub_core_number;
  v.print_one_symbol = _oxel_plugin_stub_print;
  v.headers_size = _oxel_plugin_stub_headers;
  return v;
}
}

constexpr oxel_format_vector oxel_plugin_vec = make_plugin_vector ();

bool (*_oxel_plugin_named_explicitly) () = choose_plugin_named_explicitly;

void
oxel_plugin_note_program_name (const char *name)
{
  program_name = name;
}

// To be called before the first file is probed: once chosen_entry exists it is used for every
// later file, and a new path does not replace it.
void
oxel_plugin_choose_file (const char *path)
{
  chosen_file = path;
}

void
oxel_plugin_set_linker_recogniser (void *(*recogniser) (oxel *, int))
{
  linker_recogniser = recogniser;
}

bool
oxel_plugin_claims_for_link (oxel *file)
{
  return linker_recogniser != nullptr && linker_recogniser (file, 0) != nullptr;
}

bool
oxel_plugin_list_loaded ()
{
  return plugin_list != nullptr;
}

// A list not yet built counts as "may load". The answer turns to no only when there is no
// recogniser, no chosen file, and either no program name or a finished scan that found nothing.
bool
oxel_plugin_may_load ()
{
  return linker_recogniser != nullptr || chosen_file != nullptr
         || (program_name != nullptr && list_built != list_state::empty);
}

// Fills the plugin_input_file that RECORD points to. After success the caller must give the
// descriptor back through oxel_plugin_release_descriptor; after failure there is none to give
// back.
bool
oxel_plugin_prepare_input (oxel *file, void *record)
{
  auto *input = static_cast<plugin_input_file *> (record);
  oxel *outer = outermost_container (file);
  input->name = outer->filename;
  // Only a closed stream is opened: a second stream would replace the one
  // whose position the reads of the file rely on. A fresh one starts where
  // the file's reads left off.
  if (outer->stream == nullptr)
    {
      FILE *stream = oxel_open_host_file (outer);
      if (stream == nullptr || fseeko (stream, (off_t) outer->position, SEEK_SET) != 0)
        return false;
    }
  // Members of one archive share the descriptor kept in the archive's record, while a stand-alone
  // file gets a new one each time. It is opened apart from the stream, so a plugin's reads do not
  // move the stream's position.
  int fd = file != outer && outer->plugin_fd >= 0 ? outer->plugin_fd : -1;
  if (fd < 0)
    {
      fd = open (outer->filename, O_RDONLY | O_CLOEXEC);
      // When the process has run out of descriptors, the soft limit is raised to the hard limit
      // and the open is tried once more before giving up.
      if (fd < 0 && errno == EMFILE)
        {
          struct rlimit limit;
          if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
            {
              limit.rlim_cur = limit.rlim_max;
              if (setrlimit (RLIMIT_NOFILE, &limit) == 0)
                fd = open (outer->filename, O_RDONLY | O_CLOEXEC);
            }
          if (fd < 0)
            {
              _oxel_report_error ("plugin framework: out of file descriptors. Try using fewer objects/archives\n");
              return false;
            }
        }
      if (fd < 0)
        return false;
    }
  input->fd = fd;
  input->handle = file;
  if (file == outer)
    {
      struct stat st;
      if (fstat (fd, &st) != 0)
        {
          close (fd);
          return false;
        }
      input->offset = 0;
      input->filesize = st.st_size;
    }
  else
    {
      // Each prepared member counts as one user, and the descriptor may not be closed while the
      // count is above 0. The plugin finds the member by its offset within the archive.
      outer->plugin_fd = fd;
      outer->plugin_fd_users++;
      input->offset = (int64_t) file->member_offset;
      input->filesize = file->member_header != nullptr ? (int64_t) file->member_header->parsed_size : 0;
    }
  return true;
}

void
oxel_plugin_release_descriptor (oxel *file, int descriptor)
{
  if (file == nullptr)
    {
      close (descriptor);
      return;
    }
  oxel *outer = outermost_container (file);
  // No shared descriptor is recorded, as for a member of a thin archive, which is its own
  // outermost container; the descriptor is simply closed.
  if (outer->plugin_fd == -1)
    {
      close (descriptor);
      return;
    }
  // With descriptor 5 and one user, the count drops to 0, dup may give 6, and 5 is closed while
  // plugin_fd becomes 6. If dup fails, plugin_fd is -1 and the next member opens the archive anew.
  if (--outer->plugin_fd_users == 0)
    {
      // The archive keeps a duplicate for its later members; it goes when
      // the archive is closed.
      outer->plugin_fd = dup (descriptor);
      close (descriptor);
    }
}
