// The compiler-plugin host. Plugins named with -plugin are loaded while the
// options are read and started once after them: each gets a transfer vector
// of values and callbacks through which it registers its hooks. Every input
// object is then offered to the plugins; a file a plugin claims is replaced
// in the link by a dummy object that holds only the symbols the plugin
// reports for it. When every symbol is read the plugins learn how their
// symbols were resolved; at exit their cleanup hooks run.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "elf-common.h"
#include "oxel-link.h"
#include "object-only.h"
#include "phases.h"
#include "plugin-api.h"
#include "plugin.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

// Both hooks take no arguments and answer 0 for success. A failing all_symbols_read makes
// zelkplugin_all_symbols_read return -1, while a failing cleanup is only printed.
typedef int (*all_symbols_read_handler) ();
typedef int (*cleanup_handler) ();

// One record per loaded plugin, linked in load order. That order is also the order in which
// plugins are started, offered files and cleaned up. The handler fields stay null until the plugin
// registers them, and callers test for null before calling.
struct plugin_record
{
  plugin_record *next;
  // The caller's path pointer, not a copy, so the string must outlive the record; later error
  // messages print it.
  const char *name;
  void *handle;
  // Option pointers exactly as given on the command line, also not copied. zelkplugin_start_all
  // turns each into one HOST_TAG_OPTION entry.
  std::vector<const char *> options;
  claim_handler claim_file;
  claim_handler_v2 claim_file_v2;
  all_symbols_read_handler all_symbols_read;
  cleanup_handler cleanup;
  // Set just before the cleanup hook is called, so a second pass through zelkplugin_cleanup, even
  // one started from inside the hook, does not run it again.
  bool cleanup_done;
};

namespace
{
// Transfer-vector tags this host hands out.
enum host_tag : int
{
  // These numbers are the contract with separately built plugins, so they must not be renumbered;
  // the gaps are tags this host does not offer. The null tag ends a vector.
  HOST_TAG_NULL = 0,
  HOST_TAG_API_VERSION = 1,
  HOST_TAG_OUTPUT_KIND = 3,
  HOST_TAG_OPTION = 4,
  HOST_TAG_REGISTER_CLAIM_FILE = 5,
  HOST_TAG_REGISTER_ALL_SYMBOLS_READ = 6,
  HOST_TAG_REGISTER_CLEANUP = 7,
  HOST_TAG_ADD_SYMBOLS = 8,
  HOST_TAG_GET_SYMBOLS = 9,
  HOST_TAG_ADD_INPUT_FILE = 10,
  HOST_TAG_MESSAGE = 11,
  HOST_TAG_GET_INPUT_FILE = 12,
  HOST_TAG_RELEASE_INPUT_FILE = 13,
  HOST_TAG_ADD_INPUT_LIBRARY = 14,
  HOST_TAG_OUTPUT_NAME = 15,
  HOST_TAG_SET_EXTRA_LIBRARY_PATH = 16,
  HOST_TAG_LINKER_VERSION = 17,
  HOST_TAG_GET_VIEW = 18,
  HOST_TAG_GET_SYMBOLS_V2 = 25,
  HOST_TAG_REGISTER_CLAIM_FILE_V2 = 35
};

enum resolution : int
{
  // The values go back to plugins and also index resolution_names, so the two must stay in step: 4
  // prints as PREEMPTED_REG.
  LDPR_UNKNOWN = 0,
  LDPR_UNDEF = 1,
  LDPR_PREVAILING_DEF = 2,
  LDPR_PREVAILING_DEF_IRONLY = 3,
  LDPR_PREEMPTED_REG = 4,
  LDPR_PREEMPTED_IR = 5,
  LDPR_RESOLVED_IR = 6,
  LDPR_RESOLVED_EXEC = 7,
  LDPR_RESOLVED_DYN = 8,
  LDPR_PREVAILING_DEF_IRONLY_EXP = 9
};

enum plugin_visibility : int
{
  // The plugin interface numbers visibility differently from ELF: hidden is 3 here but STV_HIDDEN
  // is 2. add_symbols therefore maps the values one by one instead of casting.
  LDPV_DEFAULT = 0,
  LDPV_PROTECTED = 1,
  LDPV_INTERNAL = 2,
  LDPV_HIDDEN = 3
};

// The host's record behind a claimed input's handle, in the dummy file's arena.
struct plugin_input
{
  oxel *dummy;
  // Null for a plain file. zelkplugin_maybe_claim closes a claimed plain file, so this record must
  // not keep a pointer to it.
  oxel *member;                 // the real input when it is an archive member
  // Null until the first successful get_view. Together with the size and offset below it forms the
  // cache key for later requests.
  void *view_address;
  uint64_t view_size;
  int64_t view_offset;
  // The descriptor for reading the input, or -1 when none is held. A view made earlier stays
  // usable after the descriptor is released.
  int fd;
  bool view_mapped;
  // munmap needs this address and length, not view_address, which may lie part of the way into the
  // first page.
  void *map_start;              // the mapping, from the page-aligned start
  size_t map_length;
  int64_t offset;
  int64_t size;
  const char *name;
};

// Indexed by the plugin's def value, so the order must follow the numbering of the PLUGIN_ kinds;
// get_symbols checks the upper bound before indexing.
const char *const kind_names[] = {"DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON"};
const char *const visibility_names[] = {"DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN"};
const char *const resolution_names[] = {"UNKNOWN", "UNDEF", "PREVAILING_DEF", "PREVAILING_DEF_IRONLY",
                                        "PREEMPTED_REG", "PREEMPTED_IR", "RESOLVED_IR", "RESOLVED_EXEC",
                                        "RESOLVED_DYN", "PREVAILING_DEF_IRONLY_EXP"};

// Registration callbacks carry no plugin argument, so the host notes whom it is calling in
// called_plugin around each call into a plugin. Registering a hook outside such a call finds null
// there and aborts.
plugin_record *
current_plugin ()
{
  if (zelk_run.lang.called_plugin == nullptr)
    ZELK_ABORT ();
  return zelk_run.lang.called_plugin;
}

// Prints through the message formatter: the plugin's text is passed as an
// argument, never as a format, so the linker's own directives never read
// the plugin's arguments.
void
print_formatted (FILE *stream, bool warning, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  vfinfo (stream, format, args, warning);
  va_end (args);
}

// The message callback. It expands the plugin's printf-style text first, then picks stream and
// prefix by level: 0 is plain text on stdout, 1 a warning on stdout, 3 an error reported with %F,
// and any other level an error with %X.
int
message (int level, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char *text = nullptr;
  // After a failed vasprintf the pointer's content is not defined, so it is reset to null; the
  // message then prints as empty and free gets a valid argument.
  if (vasprintf (&text, format != nullptr ? format : "", args) < 0)
    text = nullptr;
  va_end (args);
  const char *shown = text != nullptr ? text : "";
  switch (level)
    {
    case 0:
      print_formatted (stdout, false, "%s\n", shown);
      break;
    case 1:
      print_formatted (stdout, true, "%P: warning: %s\n", shown);
      break;
    default:
      // Flushing stdout first keeps earlier output ahead of the error when both streams go to the
      // same place.
      fflush (stdout);
      if (level == 3)
        {
          // The malloc'd buffer is released before the %F report, so this branch returns by itself
          // and must not reach the free at the end.
          std::string copy (shown);
          free (text);
          print_formatted (stderr, true, "%F%P: error: %s\n", copy.c_str ());
          return PLUGIN_OK;
        }
      print_formatted (stderr, true, "%X%P: error: %s\n", shown);
      fflush (stderr);
      break;
    }
  free (text);
  return PLUGIN_OK;
}

// Stores a hook a plugin registers in the plugin being called.
template <auto slot, typename Handler>
int
register_hook (Handler handler)
{
  // The slot is a template argument, so each registration tag gets its own plain function that can
  // be passed as a callback pointer. Registering twice replaces the earlier hook.
  current_plugin ()->*slot = handler;
  return PLUGIN_OK;
}

// Copies the text, terminator included, into the file's arena, so the copy lives as long as the
// file and is never freed alone. Returns null when the arena allocation fails.
char *
arena_copy (oxel *file, const char *text)
{
  size_t length = strlen (text);
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (copy != nullptr)
    memcpy (copy, text, length + 1);
  return copy;
}

// Finds or makes the link-once section for a comdat key: key "foo" gives ".gnu.linkonce.t.foo".
// Symbols of one dummy that share a key share the section, and the discard flag lets the linker
// keep one copy among several files.
asection *
comdat_section (oxel *dummy, asection *text, const char *key)
{
  std::string name = std::string (".gnu.linkonce.t.") + key;
  asection *s = oxel_lookup_section (dummy, name.c_str ());
  if (s != nullptr)
    return s;
  // The section name is built in a local string that dies on return, so the section gets a copy
  // from the dummy's arena.
  char *copy = arena_copy (dummy, name.c_str ());
  if (copy == nullptr)
    return nullptr;
  return oxel_add_section_with_flags (dummy, copy, text->flags | LINK_ONCE | LINK_DUPLICATES_DISCARD);
}

// The callback through which a claiming plugin lists its symbols. It turns each into a symbol
// record of the dummy's own format and installs the whole table at the end, so an error on the way
// leaves the dummy without a new table.
int
add_symbols (void *handle, int count, const plugin_symbol *symbols)
{
  auto *input = static_cast<plugin_input *> (handle);
  oxel *dummy = input->dummy;
  if (count < 0 || (count > 0 && symbols == nullptr))
    return PLUGIN_ERR;
  // One slot more than count holds the closing null. A count of 0 is valid and yields a table with
  // only that null.
  auto **table = static_cast<asymbol **> (oxel_arena_alloc (dummy, ((size_t) count + 1) * sizeof (asymbol *)));
  if (table == nullptr)
    return PLUGIN_ERR;
  // The section recognise created before asking the plugins; definitions without a comdat key are
  // placed in it.
  asection *text = oxel_lookup_section (dummy, ".text");
  bool elf = dummy->vector->flavour == OXEL_FLAVOUR_ELF;
  for (int i = 0; i < count; i++)
    {
      const plugin_symbol &ps = symbols[i];
      // The format's own symbol record: an ELF one carries the visibility.
      asymbol *sym = dummy->vector->new_symbol (dummy);
      if (sym == nullptr || ps.name == nullptr)
        return PLUGIN_ERR;
      // A versioned symbol is entered as name@version: "foo" with version "V1" becomes "foo@V1".
      std::string name = ps.name;
      if (ps.version != nullptr)
        name += std::string ("@") + ps.version;
      char *copy = arena_copy (dummy, name.c_str ());
      if (copy == nullptr)
        return PLUGIN_ERR;
      sym->name = copy;
      sym->value = 0;
      switch (ps.def)
        {
        case PLUGIN_WEAKDEF:
          // Sets the weak bit and falls through, so a weak definition gets SYMBOL_WEAK and
          // SYMBOL_GLOBAL as well as a section like a strong one. The next case must therefore add
          // its flag with |= and not assign it.
          sym->flags = SYMBOL_WEAK;
          [[fallthrough]];
        case PLUGIN_DEF:
          sym->flags |= SYMBOL_GLOBAL;
          sym->section = text;
          if (ps.comdat_key != nullptr)
            {
              sym->section = comdat_section (dummy, text, ps.comdat_key);
              if (sym->section == nullptr)
                return PLUGIN_ERR;
            }
          break;
        case PLUGIN_UNDEF:
          sym->section = &oxel_und_section;
          break;
        case PLUGIN_WEAKUNDEF:
          sym->flags = SYMBOL_WEAK;
          sym->section = &oxel_und_section;
          break;
        case PLUGIN_COMMON:
          sym->flags = SYMBOL_GLOBAL;
          sym->section = &oxel_com_section;
          // A common symbol has no address yet, so its value field carries the size.
          sym->value = ps.size;
          break;
        default:
          return PLUGIN_ERR;
        }
      if (elf)
        {
          Elf_Internal_Sym *record = _oxel_elf_symbol_record (sym);
          if (record == nullptr)
            zelk_report ("%F%P: %s: non-ELF symbol in ELF OXEL!\n", copy);
          if (ps.def == PLUGIN_COMMON)
            {
              // In ELF a common symbol's st_value is its alignment, so 1 asks for none; the size
              // is already in sym->value.
              record->st_shndx = SHN_COMMON;
              record->st_value = 1;
            }
          unsigned visibility;
          switch (ps.visibility)
            {
            case LDPV_DEFAULT: visibility = STV_DEFAULT; break;
            case LDPV_PROTECTED: visibility = STV_PROTECTED; break;
            case LDPV_INTERNAL: visibility = STV_INTERNAL; break;
            case LDPV_HIDDEN: visibility = STV_HIDDEN; break;
            default:
              zelk_report ("%F%P: unknown ELF symbol visibility: %d!\n", ps.visibility);
              return PLUGIN_ERR;
            }
          // ELF keeps visibility in the low two bits of st_other. Only these are replaced:
          // st_other 0x80 with hidden visibility becomes 0x82.
          record->st_other = (uint8_t) ((record->st_other & ~3u) | visibility);
        }
      table[i] = sym;
    }
  table[count] = nullptr;
  if (!oxel_assign_symbol_table (dummy, table, (unsigned) count))
    return PLUGIN_ERR;
  return PLUGIN_OK;
}

// Describes the claimed input again to a plugin that kept only the handle. The descriptor reads -1
// once it has been released.
int
get_input_file (const void *handle, plugin_input_file *file)
{
  auto *input = static_cast<const plugin_input *> (handle);
  file->name = input->name;
  file->offset = input->offset;
  file->filesize = input->size;
  file->handle = const_cast<void *> (handle);
  file->fd = input->fd;
  return PLUGIN_OK;
}

// Reads the input's bytes at its offset whole; false when the file ends
// early or a read fails, so that a partly filled view is never handed out.
bool
read_view (plugin_input *input, void *buffer)
{
  // The descriptor's position may have been moved by the plugin or an earlier read, so it is set
  // explicitly before reading.
  if (lseek (input->fd, (off_t) input->offset, SEEK_SET) == (off_t) -1)
    return false;
  auto *to = static_cast<char *> (buffer);
  uint64_t left = (uint64_t) input->size;
  while (left > 0)
    {
      ssize_t got = read (input->fd, to, left);
      // A read interrupted by a signal has moved no data and is simply tried again.
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      to += got;
      left -= (uint64_t) got;
    }
  return true;
}

// Gives the plugin the input's bytes in memory. A repeated call gets the cached address; otherwise
// the range is mapped, and if mapping is not possible it is read into the dummy's arena.
int
get_view (const void *handle, const void **view)
{
  auto *input = const_cast<plugin_input *> (static_cast<const plugin_input *> (handle));
  // This test comes before the descriptor check, so a view already made is still handed out after
  // release_input_file has set fd to -1.
  if (input->view_address != nullptr && input->view_size == (uint64_t) input->size
      && input->view_offset == input->offset)
    {
      *view = input->view_address;
      return PLUGIN_OK;
    }
  if (input->fd < 0 || input->offset < 0 || input->size < 0)
    return PLUGIN_ERR;
  // A view that would reach past the end of the file is refused: a mapping
  // there faults when read, and a read stops short.
  struct stat st;
  // The offset is compared first, so the subtraction cannot wrap. With a 1000-byte file and offset
  // 900, a size of 100 passes and 101 is refused.
  if (fstat (input->fd, &st) != 0 || (uint64_t) input->offset > (uint64_t) st.st_size
      || (uint64_t) input->size > (uint64_t) st.st_size - (uint64_t) input->offset)
    return PLUGIN_ERR;
  // mmap accepts only page-aligned file offsets, so the mapping starts at the page boundary below.
  // With 4096-byte pages, offset 5000 and size 100 give slack 904, start 4096 and length 1004, and
  // the view begins 904 bytes into the mapping.
  uint64_t slack = (uint64_t) input->offset % (uint64_t) zelk_run.lang.page_size;
  int64_t start = input->offset - (int64_t) slack;
  size_t length = (size_t) (input->size + (int64_t) slack);
  // mmap rejects a length of zero, so that case goes straight to the fallback.
  void *mapped = length != 0 ? mmap (nullptr, length, PROT_READ, MAP_PRIVATE, input->fd, (off_t) start) : MAP_FAILED;
  void *address;
  if (mapped != MAP_FAILED)
    {
      input->view_mapped = true;
      input->map_start = mapped;
      input->map_length = length;
      address = static_cast<char *> (mapped) + slack;
    }
  else
    {
      // An empty input still gets one byte, so its view is a real address and the cache test above
      // can tell that it exists.
      address = oxel_arena_alloc (input->dummy, input->size == 0 ? 1 : (uint64_t) input->size);
      if (address == nullptr || !read_view (input, address))
        return PLUGIN_ERR;
    }
  // The cache is filled only after success, so a failed attempt leaves nothing behind that a later
  // call could return.
  input->view_address = address;
  input->view_size = (uint64_t) input->size;
  input->view_offset = input->offset;
  *view = address;
  return PLUGIN_OK;
}

// Gives the descriptor back at most once: setting fd to -1 makes later calls do nothing. Both
// recognise and the plugin's own release callback may come here for the same input.
void
release_descriptor (plugin_input *input)
{
  if (input->fd >= 0)
    {
      oxel_plugin_release_descriptor (input->member, input->fd);
      input->fd = -1;
    }
}

int
release_input_file (const void *handle)
{
  release_descriptor (const_cast<plugin_input *> (static_cast<const plugin_input *> (handle)));
  return PLUGIN_OK;
}

// Both flags are required; recognise sets them together on each dummy it makes. A null file counts
// as not a dummy, which lets callers pass a section's missing owner.
bool
is_ir_dummy (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0 && (file->flags & OXEL_LINKER_CREATED) != 0;
}

// Whether an IR-only definition is seen from outside the output.
bool
visible_from_outside (const plugin_symbol &ps, oxel_link_hash_entry *entry)
{
  // Relocatable output will be linked again, and that later link may refer to any global symbol.
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    return true;
  // A program that is not a shared library exposes a symbol only if a shared object refers to it
  // or exporting was asked for. Otherwise the definition stays internal whatever its visibility.
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_SHARED && !entry->ref_shared && !zelk_run.link_info.export_dynamic
      && !zelk_run.link_extra.export_dynamic)
    return false;
  // A version script that hides the name overrides the visibility tests below.
  const char *name = entry->root.string;
  if (zelk_run.link_info.version_info != nullptr && oxel_version_hides_symbol (zelk_run.link_info.version_info, name))
    return false;
  if (zelk_run.link_info.link_table != nullptr && zelk_run.link_info.link_table->kind == OXEL_ELF_LINK_TABLE)
    {
      // For an ELF link table the visibility in the hash entry is used, not the one this single
      // plugin symbol declared.
      unsigned visibility = reinterpret_cast<elf_link_hash_entry *> (entry)->other & 3u;
      return visibility == STV_DEFAULT || visibility == STV_PROTECTED;
    }
  return ps.visibility == LDPV_DEFAULT || ps.visibility == LDPV_PROTECTED;
}

// Works out one symbol's fate from the link table. The order of tests matters: a missing or
// undefined entry first, then a definition owned by another file, and last a definition owned by
// this dummy, where it matters who refers to it. exported_answer is returned when only plugin code
// uses the definition but the outside can see it.
int
resolve (plugin_input *input, plugin_symbol &ps, resolution exported_answer)
{
  bool undefined_kind = ps.def == PLUGIN_UNDEF || ps.def == PLUGIN_WEAKUNDEF;
  oxel_link_hash_entry *entry;
  bool wrapper = false;
  bool wrapped = false;
  if (!undefined_kind)
    {
      entry = oxel_link_hash_lookup (zelk_run.link_info.link_table, ps.name, false, false, true);
      // A symbol involved in --wrap can be reached under another name, so its definition must not
      // be reported as used by plugin code only.
      if (entry != nullptr)
        wrapper = entry->wrapper_symbol
                  || (zelk_run.link_info.wrapped_names != nullptr
                      && oxel_link_hash_unwrap (&zelk_run.link_info, input->dummy, entry) != entry);
    }
  else
    {
      // References go through the wrapping rules, as they do for ordinary objects. If the plain
      // lookup finds a different entry, the reference was redirected.
      entry = oxel_link_hash_lookup_with_wrapping (input->dummy, &zelk_run.link_info, ps.name, false, false, true);
      wrapped = entry != oxel_link_hash_lookup (zelk_run.link_info.link_table, ps.name, false, false, true);
    }
  // No entry means that nothing in the link table knows the name: a reference stays undefined, and
  // a definition has no user outside the plugin's code.
  if (entry == nullptr)
    return undefined_kind ? LDPR_UNDEF : LDPR_PREVAILING_DEF_IRONLY;
  if (entry->kind == LINK_SYM_UNDEFINED || entry->kind == LINK_SYM_WEAK_UNDEFINED)
    return LDPR_UNDEF;
  if (entry->kind != LINK_SYM_DEFINED && entry->kind != LINK_SYM_WEAK_DEFINED && entry->kind != LINK_SYM_COMMON)
    zelk_report ("%F%P: %s: plugin symbol table corrupt (sym type %d)\n", ps.name, (int) entry->kind);
  // Commons keep their section in a separate info record, which may be missing; the owner is then
  // null and the symbol counts as held by another file.
  asection *section = entry->kind == LINK_SYM_COMMON
                        ? (entry->u.common.info != nullptr ? entry->u.common.info->section : nullptr)
                        : entry->u.defined.section;
  oxel *owner = section != nullptr ? section->owner : nullptr;
  bool in_this_file = owner == input->dummy;
  if (!in_this_file)
    {
      // A reference, or a common that lost to another file, is resolved by the owner. For example,
      // an undefined "foo" defined in a shared library gives RESOLVED_DYN, and one defined in
      // another dummy gives RESOLVED_IR.
      if (undefined_kind || ps.def == PLUGIN_COMMON)
        {
          if (owner == zelk_run.link_info.output_file)
            return LDPR_RESOLVED_EXEC;
          if (is_ir_dummy (owner))
            return LDPR_RESOLVED_IR;
          if (owner != nullptr && (owner->flags & DYNAMIC) != 0)
            return LDPR_RESOLVED_DYN;
          return LDPR_RESOLVED_EXEC;
        }
      // A real definition of this plugin symbol lost to another one; the answer tells whether the
      // winner is regular code or another plugin file. An owner that is null or a shared library
      // counts as regular.
      if (owner == zelk_run.link_info.output_file)
        return LDPR_PREEMPTED_REG;
      if (is_ir_dummy (owner))
        return LDPR_PREEMPTED_IR;
      return LDPR_PREEMPTED_REG;
    }
  // A regular object needs the symbol, or wrapping may reach it, so the plugin must emit the
  // definition and keep it visible.
  if (entry->ref_regular || entry->ref_real || wrapper)
    return LDPR_PREVAILING_DEF;
  if (wrapped)
    return LDPR_RESOLVED_IR;
  return visible_from_outside (ps, entry) ? exported_answer : LDPR_PREVAILING_DEF_IRONLY;
}

// Fills in the resolution of each symbol in the plugin's own array. A null name stops the loop
// with an error, and entries before it keep their answers.
int
get_symbols (const void *handle, int count, plugin_symbol *symbols, resolution exported_answer)
{
  auto *input = const_cast<plugin_input *> (static_cast<const plugin_input *> (handle));
  if (count < 0 || (count > 0 && symbols == nullptr))
    return PLUGIN_ERR;
  for (int i = 0; i < count; i++)
    {
      plugin_symbol &ps = symbols[i];
      if (ps.name == nullptr)
        return PLUGIN_ERR;
      ps.resolution = resolve (input, ps, exported_answer);
      if (zelk_run.program.plugin_verbose_symbols)
        {
          char kind[64], visibility[64];
          if (ps.def < 5)
            snprintf (kind, sizeof kind, "%s", kind_names[ps.def]);
          else
            snprintf (kind, sizeof kind, "unknown LTO kind value %x", ps.def);
          if (ps.visibility >= 0 && ps.visibility < 4)
            snprintf (visibility, sizeof visibility, "%s", visibility_names[ps.visibility]);
          else
            snprintf (visibility, sizeof visibility, "unknown LTO visibility value %x", ps.visibility);
          zelk_report ("%P: %pB: symbol `%s' definition: %s, visibility: %s, resolution: %s\n", input->dummy,
                       ps.name, kind, visibility, resolution_names[ps.resolution]);
        }
    }
  return PLUGIN_OK;
}

// The two versions differ only in the answer for a definition that plugin code alone uses but the
// outside can see: this one says PREVAILING_DEF, while v2 says PREVAILING_DEF_IRONLY_EXP, which
// tells the plugin more.
int
get_symbols_v1 (const void *handle, int count, plugin_symbol *symbols)
{
  return get_symbols (handle, count, symbols, LDPR_PREVAILING_DEF);
}

int
get_symbols_v2 (const void *handle, int count, plugin_symbol *symbols)
{
  return get_symbols (handle, count, symbols, LDPR_PREVAILING_DEF_IRONLY_EXP);
}

// The files a plugin makes are queued at the end of the statement list;
// the link sequence loads them and splices them into place.
int
add_input (const char *name, lang_input_file_kind kind)
{
  if (name == nullptr || *name == '\0')
    return PLUGIN_ERR;
  // The plugin's string is its own; the statement keeps a copy in the
  // statement pool, where its other names live.
  lang_input_statement_type *entry = lang_queue_input_file (lang_pool_strndup (name, strlen (name)), kind, nullptr);
  if (entry == nullptr)
    return PLUGIN_ERR;
  // Marks the statement as plugin output, so it can be told from the inputs the user named.
  entry->flags |= INPUT_LTO_OUTPUT;
  return PLUGIN_OK;
}

int
add_input_file (const char *path)
{
  return add_input (path, lang_input_file_is_file_enum);
}

int
add_input_library (const char *name)
{
  return add_input (name, lang_input_file_is_l_enum);
}

int
set_extra_library_path (const char *path)
{
  if (path == nullptr)
    return PLUGIN_ERR;
  // The path belongs to the plugin, so the search list gets its own copy.
  zelkfile_add_library_path (xstr_dup (path), false);
  return PLUGIN_OK;
}

template <typename F>
transfer_vector
entry (int tag, F function)
{
  transfer_vector tv {};
  tv.tag = tag;
  // Callbacks of different types share one generic pointer slot; the plugin picks the right type
  // back from the tag, so tag and function must match.
  tv.u.pointer = reinterpret_cast<void *> (function);
  return tv;
}

transfer_vector
value_entry (int tag, int value)
{
  transfer_vector tv {};
  tv.tag = tag;
  tv.u.value = value;
  return tv;
}

transfer_vector
string_entry (int tag, const char *text)
{
  transfer_vector tv {};
  tv.tag = tag;
  tv.u.string = text;
  return tv;
}

// Translates the linker's output kind to the plugin interface's numbers; anything not listed, such
// as a plain executable, is 1.
int
output_kind_value ()
{
  switch (zelk_run.link_info.output_kind)
    {
    case OXEL_OUTPUT_RELOCATABLE: return 0;
    case OXEL_OUTPUT_SHARED: return 2;
    case OXEL_OUTPUT_PIE: return 3;
    default: return 1;
    }
}

// Does nothing when called; its address is the non-null answer by which recognise says that a file
// is claimed.
void
no_cleanup (oxel *)
{
}

void
mark_referenced (oxel_link_hash_entry *entry, oxel *file)
{
  if (file != nullptr && (file->flags & DYNAMIC) != 0)
    entry->ref_shared = 1;
  else
    entry->ref_regular = 1;
}

// Takes a dummy's definition out of the way: with the entry weakly undefined, the definition now
// being read can take the name without a clash. Callers evaluate holder first, since it looks at
// the kind this function overwrites.
void
make_weak_undefined (oxel_link_hash_entry *entry, oxel *dummy)
{
  entry->kind = LINK_SYM_WEAK_UNDEFINED;
  entry->u.undefined.file = dummy;
}

// The file whose section holds the symbol's definition or common block; null for other kinds and
// for entries without a section.
oxel *
holder (oxel_link_hash_entry *entry)
{
  if (entry->kind == LINK_SYM_DEFINED || entry->kind == LINK_SYM_WEAK_DEFINED)
    return entry->u.defined.section != nullptr ? entry->u.defined.section->owner : nullptr;
  if (entry->kind == LINK_SYM_COMMON && entry->u.common.info != nullptr && entry->u.common.info->section != nullptr)
    return entry->u.common.info->section->owner;
  return nullptr;
}

// Keeps the link table honest about what regular objects need of symbols
// that so far only plugin dummies define or reference.
bool
notice (oxel_link_info *info, oxel_link_hash_entry *entry, oxel_link_hash_entry *target, oxel *file,
        asection *section, oxel_vma value, flagword flags)
{
  if (entry != nullptr)
    {
      // A warning entry only wraps the real symbol, so the chain is followed to the entry whose
      // state counts.
      oxel_link_hash_entry *h = entry;
      while (h->kind == LINK_SYM_WARNING && h->u.indirect.target != nullptr)
        h = h->u.indirect.target;
      bool referenced = false;
      // What a dummy defines or references must not count as a regular use, or resolve would
      // answer PREVAILING_DEF for symbols that only plugin code needs.
      if (is_ir_dummy (file))
        ;
      else if (section == &oxel_ind_section || (flags & SYMBOL_INDIRECT) != 0)
        {
          if (target != nullptr && !(h->kind == LINK_SYM_NEW && target->kind != LINK_SYM_NEW))
            mark_referenced (target, file);
          referenced = h->kind != LINK_SYM_NEW;
        }
      else if ((flags & (SYMBOL_WARNING | SYMBOL_CONSTRUCTOR)) != 0)
        ;
      else if (section == &oxel_und_section)
        {
          // The first reference may have come from a dummy; a real file takes over as the recorded
          // referrer.
          if ((h->kind == LINK_SYM_UNDEFINED || h->kind == LINK_SYM_WEAK_UNDEFINED)
              && (h->u.undefined.file == nullptr || is_ir_dummy (h->u.undefined.file)))
            h->u.undefined.file = file;
          referenced = true;
        }
      else if ((section->flags & IS_COMMON) != 0)
        {
          // A real common replaces a dummy's common and also counts as a reference, so the plugin
          // learns that regular code uses the name.
          if (h->kind == LINK_SYM_COMMON && is_ir_dummy (holder (h)))
            make_weak_undefined (h, holder (h));
          referenced = true;
        }
      else if ((info->loading_lto_outputs || file == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF)
               && (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED || h->kind == LINK_SYM_COMMON)
               && is_ir_dummy (holder (h)))
        make_weak_undefined (h, holder (h));
      if (referenced)
        mark_referenced (h, file);
    }
  // zelkplugin_start_all turns notices on for every symbol. This test passes on only those the
  // linker would have seen without plugins: all of them if that was already asked for, otherwise
  // the traced names.
  if (entry == nullptr || zelk_run.lang.notice_all_before
      || (info->traced_names != nullptr && oxel_hash_lookup (info->traced_names, entry->root.string, false, false) != nullptr))
    return zelk_link_hooks.traced_symbol (info, entry, target, file, section, value, flags);
  return true;
}

// Decides whether a plugin claims FILE; a claimed file gets its dummy.
void *
recognise (oxel *file, int known_used)
{
  if (is_ir_dummy (file))
    return nullptr;
  // plugin_claim is 0 before any answer, 1 for a final claim, 2 for a claim made while it was not
  // known whether the file is used, and 3 for a refusal. State 2 is asked again once the file is
  // known to be used; the other answers are reused.
  if (file->plugin_claim != 0 && !(file->plugin_claim == 2 && known_used))
    return file->plugin_claim != 3 ? reinterpret_cast<void *> (no_cleanup) : nullptr;

  // A file in the "plugin" format has no object format of its own to copy, so the dummy is
  // modelled on the output file. Other files serve as their own template.
  bool plugin_format = strcmp (file->vector->name, "plugin") == 0;
  oxel *templ = plugin_format ? zelk_run.link_info.output_file : file;
  std::string dummy_name = std::string (file->filename) + " (symbol from plugin)";
  oxel *dummy = templ != nullptr ? oxel_create_detached (dummy_name.c_str (), templ) : nullptr;
  if (dummy == nullptr || !oxel_begin_memory_output (dummy))
    zelk_report ("%F%P: could not create dummy IR oxel: %E\n");
  // Set before the dummy is read back, so that recognise passes over it instead of offering it to
  // the plugins.
  dummy->flags |= OXEL_LINKER_CREATED | OXEL_PLUGIN;
  if (templ == zelk_run.link_info.output_file)
    {
      // The dummy is read back through format recognition, which must find
      // the output's own format again: it carries the output's machine.
      oxel_assign_arch_info (dummy, oxel_arch_info_of (templ));
    }
  else
    {
      oxel_assign_arch_info (dummy, file->machine_desc);
      oxel_store_gp_size (dummy, oxel_read_gp_size (file));
      if (!oxel_copy_private_header_data (file, dummy))
        zelk_report ("%F%P: could not create dummy IR oxel: %E\n");
    }
  // Must exist before the plugins are asked, because add_symbols looks it up from inside the claim
  // hook. EXCLUDE keeps this placeholder out of the output.
  if (oxel_add_section_with_flags (dummy, ".text", ALLOC | LOAD | READONLY | CODE | CONTENTS | KEEP | EXCLUDE)
      == nullptr)
    zelk_report ("%F%P: could not create dummy IR oxel: %E\n");

  auto *input = static_cast<plugin_input *> (oxel_arena_alloc (dummy, sizeof (plugin_input)));
  if (input == nullptr)
    zelk_report ("%F%P: plugin failed to allocate memory for input: %s\n", oxel_error_text (oxel_last_error ()));
  memset (input, 0, sizeof *input);
  input->dummy = dummy;
  input->member = file->containing_archive != nullptr ? file : nullptr;
  input->fd = -1;
  plugin_input_file record {};
  if (!oxel_plugin_prepare_input (file, &record))
    {
      // The file could not be prepared for reading, so it is remembered as refused and the dummy
      // is dropped along with the record in its arena.
      file->plugin_claim = 3;
      oxel_close_without_writing (dummy);
      return nullptr;
    }
  input->fd = record.fd;
  input->offset = record.offset;
  input->size = record.filesize;
  // The name is copied because the record outlives a plain file, which is closed after it is
  // claimed.
  input->name = arena_copy (dummy, record.name != nullptr ? record.name : file->filename);
  if (input->name == nullptr)
    zelk_report ("%F%P: plugin_strdup failed to allocate memory: %s\n", oxel_error_text (oxel_last_error ()));
  record.name = input->name;
  record.handle = input;

  int claimed = 0;
  bool asked_with_flag = false;
  // The first plugin to claim the file ends the search, so load order decides between plugins. A
  // plugin without a claim hook is passed over, and the v2 hook is preferred when both are
  // registered.
  for (plugin_record *p = zelk_run.lang.plugin_list; p != nullptr && !claimed; p = p->next)
    {
      if (p->claim_file == nullptr && p->claim_file_v2 == nullptr)
        continue;
      zelk_run.lang.called_plugin = p;
      int status;
      if (p->claim_file_v2 != nullptr)
        {
          asked_with_flag = true;
          status = p->claim_file_v2 (&record, &claimed, known_used);
        }
      else
        status = p->claim_file (&record, &claimed);
      zelk_run.lang.called_plugin = nullptr;
      if (status != 0)
        zelk_run.lang.error_plugin = p->name;
    }
  if (zelk_run.lang.error_plugin != nullptr)
    zelk_report ("%F%P: %s: plugin reported error claiming file\n", zelk_run.lang.error_plugin);

  // A refused file gives its descriptor back at once, as does a file in a real object format even
  // when claimed. Only a claimed file in the "plugin" format keeps it open for later use.
  if ((input->fd >= 0 && !claimed) || !plugin_format)
    release_descriptor (input);
  if (claimed)
    {
      // The claim is provisional only if a v2 hook was asked and the file was not yet known to be
      // used; a plain claim hook never sees that flag, so asking again would not tell it more.
      file->plugin_claim = known_used || !asked_with_flag ? 1 : 2;
      file->plugin_peer = dummy;
      if (!oxel_reread_memory_output (dummy))
        zelk_report ("%F%P: could not create dummy IR oxel: %E\n");
      dummy->exclude_from_export = file->exclude_from_export;
      return reinterpret_cast<void *> (no_cleanup);
    }
  // The mapping is undone before the dummy is closed, because its address and length are stored in
  // the dummy's arena. A claimed file keeps its mapping.
  if (input->view_mapped)
    munmap (input->map_start, input->map_length);
  file->plugin_claim = 3;
  oxel_close_without_writing (dummy);
  return nullptr;
}
} // namespace

// Opens a plugin and appends its record, but runs none of its registration code yet;
// zelkplugin_start_all does that. RTLD_NOW makes unresolved symbols show up here and not in the
// middle of the link.
void
zelkplugin_load (const char *path)
{
  void *handle = dlopen (path, RTLD_NOW);
  if (handle == nullptr)
    zelk_report ("%F%P: %s: error loading plugin: %s\n", path, dlerror ());
  // dlopen returns the same handle when the same library is opened again, even under another path,
  // so comparing handles finds duplicates that names would miss.
  for (plugin_record *p = zelk_run.lang.plugin_list; p != nullptr; p = p->next)
    if (p->handle == handle)
      {
        // The loader counts the second opening; one close balances it.
        dlclose (handle);
        zelk_report ("%P: %s: duplicated plugin\n", path);
        return;
      }
  auto *record = new plugin_record {};
  record->name = path;
  record->handle = handle;
  *zelk_run.lang.plugin_tail = record;
  // The tail points at the last record's next field, so appending needs no special case for an
  // empty list.
  zelk_run.lang.plugin_tail = &record->next;
  zelk_run.lang.last_loaded_plugin = record;
}

// Gives the option to the plugin loaded last, so it must follow that plugin on the command line.
// Returns -1 when there is none to take it.
int
zelkplugin_add_option (const char *argument)
{
  if (zelk_run.lang.last_loaded_plugin == nullptr)
    return -1;
  const char *word = argument;
  // Up to two leading dashes are skipped for the comparison only, so "--pass-through=-lc" is
  // recognised and dropped with success. Other options are stored with their dashes.
  for (int dashes = 0; dashes < 2 && *word == '-'; dashes++)
    word++;
  if (strncmp (word, "pass-through=", 13) == 0)
    return 0;
  zelk_run.lang.last_loaded_plugin->options.push_back (argument);
  return 0;
}

bool
zelkplugin_active ()
{
  return zelk_run.lang.plugin_list != nullptr;
}

// Turns false for good once zelkplugin_all_symbols_read has begun, so objects the plugins add are
// linked as ordinary input.
bool
zelkplugin_claiming ()
{
  return zelk_run.lang.plugin_list != nullptr && !zelk_run.lang.no_more_claiming;
}

// Must run after all options are read, since the vector carries the output kind, the output name
// and each plugin's options. Once every plugin has started, it installs the symbol notice hook and
// the file recogniser.
void
zelkplugin_start_all ()
{
  if (zelk_run.lang.plugin_list == nullptr)
    return;
  std::vector<transfer_vector> fixed {
    entry (HOST_TAG_MESSAGE, message),
    value_entry (HOST_TAG_API_VERSION, 1),
    value_entry (HOST_TAG_LINKER_VERSION, 244),
    value_entry (HOST_TAG_OUTPUT_KIND, output_kind_value ()),
    string_entry (HOST_TAG_OUTPUT_NAME, zelk_run.program.output_filename),
    entry (HOST_TAG_REGISTER_CLAIM_FILE, register_hook<&plugin_record::claim_file, claim_handler>),
    entry (HOST_TAG_REGISTER_CLAIM_FILE_V2, register_hook<&plugin_record::claim_file_v2, claim_handler_v2>),
    entry (HOST_TAG_REGISTER_ALL_SYMBOLS_READ,
           register_hook<&plugin_record::all_symbols_read, all_symbols_read_handler>),
    entry (HOST_TAG_REGISTER_CLEANUP, register_hook<&plugin_record::cleanup, cleanup_handler>),
    entry (HOST_TAG_ADD_SYMBOLS, add_symbols),
    entry (HOST_TAG_GET_INPUT_FILE, get_input_file),
    entry (HOST_TAG_GET_VIEW, get_view),
    entry (HOST_TAG_RELEASE_INPUT_FILE, release_input_file),
    entry (HOST_TAG_GET_SYMBOLS, get_symbols_v1),
    entry (HOST_TAG_GET_SYMBOLS_V2, get_symbols_v2),
    entry (HOST_TAG_ADD_INPUT_FILE, add_input_file),
    entry (HOST_TAG_ADD_INPUT_LIBRARY, add_input_library),
    entry (HOST_TAG_SET_EXTRA_LIBRARY_PATH, set_extra_library_path),
  };
  for (plugin_record *p = zelk_run.lang.plugin_list; p != nullptr; p = p->next)
    {
      auto onload = reinterpret_cast<onload_function> (dlsym (p->handle, "onload"));
      if (onload == nullptr)
        onload = reinterpret_cast<onload_function> (dlsym (p->handle, "_onload"));
      if (onload == nullptr)
        zelk_report ("%F%P: %s: error loading plugin: %s\n", p->name, dlerror ());
      // Each plugin gets its own copy: the shared entries, then its options, then the closing null
      // tag. The copy ends with this loop pass, so a plugin must take what it needs during onload.
      std::vector<transfer_vector> tv = fixed;
      for (const char *option : p->options)
        tv.push_back (string_entry (HOST_TAG_OPTION, option));
      tv.push_back (value_entry (HOST_TAG_NULL, 0));
      zelk_run.lang.called_plugin = p;
      int status = onload (tv.data ());
      zelk_run.lang.called_plugin = nullptr;
      if (status != 0)
        zelk_report ("%F%P: %s: plugin error: %d\n", p->name, status);
    }
  // The original hook table is copied and only traced_symbol replaced, so other hooks work as
  // before. The copy lives in zelk_run because link_info keeps a pointer to it.
  zelk_run.lang.plugin_hooks = zelk_link_hooks;
  zelk_run.lang.plugin_hooks.traced_symbol = notice;
  // Saved before the flag is forced on, since notice uses the old value to decide what to pass on.
  zelk_run.lang.notice_all_before = zelk_run.link_info.notice_all_symbols;
  zelk_run.link_info.notice_all_symbols = 1;
  zelk_run.link_info.plugin_active = 1;
  zelk_run.link_info.hooks = &zelk_run.lang.plugin_hooks;
  oxel_plugin_set_linker_recogniser (recognise);
  // get_view aligns its mappings to this size; if sysconf fails, the value already there stays.
  long size = sysconf (_SC_PAGESIZE);
  if (size > 0)
    zelk_run.lang.page_size = size;
}

// Offers an input that is certain to be used, hence the 1, and on a claim swaps the dummy into the
// statement. Without a claim the statement is left as it was.
void
zelkplugin_maybe_claim (lang_input_statement_type *entry)
{
  if (entry == nullptr || entry->header.kind != lang_input_file_enum)
    ZELK_ABORT ();
  oxel *file = entry->the_oxel;
  if (file == nullptr || recognise (file, 1) == nullptr)
    return;
  // This looks at the real file, so it must come before that file is closed below.
  cmdline_check_object_only_section (file, true);
  // The dummy is taken before a plain file's record is freed.
  entry->the_oxel = file->plugin_peer;
  // An archive member is left open, since it belongs to its archive and the plugin record still
  // refers to it.
  if (file->containing_archive == nullptr)
    oxel_close_without_writing (file);
  entry->flags |= INPUT_CLAIMED;
}

int
zelkplugin_all_symbols_read ()
{
  // Set before the hooks run, because they may add new input files, which must not be offered to
  // the plugins again.
  zelk_run.lang.no_more_claiming = true;
  // From now on a regular definition replaces a dummy's (the notice hook).
  zelk_run.link_info.loading_lto_outputs = 1;
  // A failure does not stop the loop: the remaining plugins still run, and error_plugin ends up
  // naming the last one that failed. The result is -1 if an error is recorded there.
  for (plugin_record *p = zelk_run.lang.plugin_list; p != nullptr; p = p->next)
    if (p->all_symbols_read != nullptr)
      {
        zelk_run.lang.called_plugin = p;
        int status = p->all_symbols_read ();
        zelk_run.lang.called_plugin = nullptr;
        if (status != 0)
          zelk_run.lang.error_plugin = p->name;
      }
  return zelk_run.lang.error_plugin != nullptr ? -1 : 0;
}

// May be called more than once: the done flag guards the hook and the nulled handle guards
// dlclose. With plugin_save_temps set, the hooks are skipped so that the plugins' temporary files
// stay, but the libraries are still closed.
void
zelkplugin_cleanup ()
{
  for (plugin_record *p = zelk_run.lang.plugin_list; p != nullptr; p = p->next)
    {
      if (p->cleanup != nullptr && !p->cleanup_done && !zelk_run.config.plugin_save_temps)
        {
          p->cleanup_done = true;
          zelk_run.lang.called_plugin = p;
          int status = p->cleanup ();
          zelk_run.lang.called_plugin = nullptr;
          if (status != 0)
            print_formatted (stdout, false, "%P: %s: error in plugin cleanup: %d (ignored)\n", p->name, status);
        }
      if (p->handle != nullptr)
        {
          // Closed only after the hook has returned, since the hook's code lives in this library.
          dlclose (p->handle);
          p->handle = nullptr;
        }
    }
}

// Returns a printable name in every case, so the caller can put it in a message without a null
// test.
const char *
zelkplugin_error_name ()
{
  return zelk_run.lang.error_plugin != nullptr ? zelk_run.lang.error_plugin : "<no plugin>";
}

