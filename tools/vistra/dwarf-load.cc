// The dumper side of the DWARF displays: walking a file's sections to the
// displays, loading section contents (relocated for relocatable files),
// finding separate debug files (split units, debug links, alternate links,
// .debug_sup, build ids), loading the unit table, and releasing it all
// after each main file.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "dwarf.h"
#include "filenames.h"
#include "xmem.h"

namespace
{
// The canonical path of the main file whose separate files are being
// looked for; a link back to it, or to a file already in the list, is not
// followed, so mutual links end.
char *main_canonical;

// Both buffers come from xmem_alloc or are null, so free takes either. A null start is what marks
// an entry as not loaded. The filename is left alone here; free_dwarf_state clears it.
void
release_entry (dwarf_section_info *section)
{
  free (section->start);
  free (section->reloc_info);
  section->start = nullptr;
  section->address = 0;
  section->size = 0;
  section->reloc_info = nullptr;
  section->num_relocs = 0;
}

// A null name never matches, not even another null, so an entry that has no file recorded is not
// mistaken for a loaded one.
bool
same_file_name (const char *a, const char *b)
{
  return a != nullptr && b != nullptr && strcmp (a, b) == 0;
}

// Fills the table entry for id from sec. Callers set section->name first, because the messages
// here print it. On success the entry owns its contents and relocations; on each failure it is
// released, so a half-loaded section is never left behind.
bool
dumper_load_specific_section (dwarf_section_id id, asection *sec, oxel *file)
{
  dwarf_display &entry = dwarf_display_table[id];
  dwarf_section_info *section = &entry.section;
  // The table has one slot per section kind, shared by all files. Contents from the same file are
  // reused; contents from a different file are dropped first, so pointers into them do not survive
  // this call.
  if (section->start != nullptr)
    {
      if (same_file_name (section->filename, file->filename))
        return true;
      release_entry (section);
    }
  // The name is borrowed from the file, not copied, so it must not be used once that file is
  // closed.
  section->filename = file->filename;
  section->reloc_info = nullptr;
  section->num_relocs = 0;
  section->address = sec->vma;
  section->size = sec->size;
  // An all-ones size would wrap to 0 in the size + 1 allocation below, so it is rejected before
  // any memory is requested, along with sizes the library finds implausible.
  if (section->size == ~uint64_t (0) || _oxel_section_size_implausible (file, sec))
    {
      printf ("\nSection '%s' has an invalid size: %#lx.\n", sanitize_for_display (section->name),
              static_cast<unsigned long> (section->size));
      release_entry (section);
      return false;
    }
  // Shared failure exit: it reports, frees whatever has been attached to the entry so far and
  // yields false.
  auto cannot_get = [&] () {
    printf ("\nCan't get contents for section '%s'.\n", sanitize_for_display (section->name));
    release_entry (section);
    return false;
  };
  if ((sec->flags & CONTENTS) == 0)
    return cannot_get ();

  // The extra byte holds a NUL, so a string that runs to the very end of the section still
  // terminates. section->size does not count it.
  unsigned char *buffer = static_cast<unsigned char *> (xmem_alloc (section->size + 1));
  buffer[section->size] = 0;
  // The buffer is attached to the entry before it is filled, so that cannot_get frees it if
  // reading fails.
  section->start = buffer;
  // A file that is neither executable nor dynamic is relocatable. Its debug sections hold
  // unresolved references, so they are read with relocations applied when the display asks for
  // that.
  if ((file->flags & (EXEC_P | DYNAMIC)) == 0 && entry.relocate)
    {
      if (oxel_fetch_section_with_relocs_applied (file, sec, buffer, syms) == nullptr)
        return cannot_get ();
      // The relocations are kept as well as applied, so that dumper_reloc_at can later tell which
      // offsets had one. A zero or negative bound, or an empty list, is not a failure: the section
      // loads with reloc_info null.
      long bound = oxel_reloc_bound (file, sec);
      if (bound > 0)
        {
          arelent **relocs = static_cast<arelent **> (xmem_alloc (bound));
          long count = oxel_read_relocs (file, sec, relocs, syms);
          if (count > 0)
            {
              section->reloc_info = relocs;
              section->num_relocs = static_cast<unsigned long> (count);
            }
          else
            free (relocs);
        }
      return true;
    }
  oxel_byte *contents = buffer;
  if (!oxel_read_entire_section (file, sec, &contents))
    return cannot_get ();
  return true;
}

// Returns an open object file that the caller must close or hand to add_separate_debug_file, or
// null if the path is missing, is not a regular file or is not an object. It prints nothing, so
// callers can probe many candidate paths quietly.
oxel *
dumper_open_debug_file (const char *path)
{
  // Only regular files: a FIFO or device named by a link would block or
  // never end.
  struct stat st;
  if (path == nullptr || stat (path, &st) != 0 || !S_ISREG (st.st_mode))
    return nullptr;
  oxel *file = oxel_open_for_reading (path, nullptr);
  if (file == nullptr)
    return nullptr;
  // Sections are decompressed except when raw contents are being dumped without a request to
  // decompress them.
  if (!dumper_options.dump_contents || dumper_options.decompress_dumps)
    file->flags |= OXEL_DECOMPRESS;
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      oxel_close_file (file);
      return nullptr;
    }
  return file;
}

void
dumper_close_debug_file (oxel *file)
{
  oxel_close_file (file);
}

// Whether PATH is the main file or a file already in the separate list.
bool
already_open (const char *path)
{
  char *canonical = path_resolve_dup (path);
  if (canonical == nullptr)
    return false;
  bool found = main_canonical != nullptr && strcmp (canonical, main_canonical) == 0;
  for (separate_info *i = first_separate_info; i != nullptr && !found; i = i->next)
    {
      char *other = path_resolve_dup (i->filename);
      found = other != nullptr && strcmp (canonical, other) == 0;
      free (other);
    }
  free (canonical);
  return found;
}

// Takes ownership of handle and keeps its own copy of path. New entries go to the head of the
// list, and check_for_and_load_links relies on this to find the file just added.
void
add_separate_debug_file (oxel *handle, const char *path)
{
  separate_info *info = static_cast<separate_info *> (xmem_alloc (sizeof *info));
  *info = {handle, xstr_dup (path), first_separate_info};
  first_separate_info = info;
}

// The name a link section names (at its start, NUL-terminated inside the
// section), or null.
const char *
link_name (const dwarf_section_info *section, size_t *length)
{
  if (section->start == nullptr)
    return nullptr;
  const char *name = reinterpret_cast<const char *> (section->start);
  // The search is bounded by the section size, so a name without a terminator gives null instead
  // of being read past the section. The returned pointer lies inside the section contents and is
  // valid only while they stay loaded.
  const void *nul = memchr (name, 0, section->size);
  if (nul == nullptr)
    return nullptr;
  *length = static_cast<size_t> (static_cast<const char *> (nul) - name);
  return name;
}

// Filled by a parse function and read by the matching check function. Only the fields for that
// kind of link are set, and build_id points into the loaded section.
struct link_data
{
  uint32_t crc;
  uint64_t build_id_length;
  const unsigned char *build_id;
};

const char *
parse_debuglink (const dwarf_section_info *section, link_data *data)
{
  size_t length;
  const char *name = link_name (section, &length);
  if (name == nullptr || length == 0)
    return nullptr;
  // The checksum follows the name and its NUL, rounded up to a multiple of 4. For the 9-character
  // name "foo.debug", (9 + 1 + 3) & ~3 is 12, so the section must hold at least 16 bytes.
  uint64_t crc_offset = (uint64_t (length) + 1 + 3) & ~uint64_t (3);
  // The offset is compared with the size first, so the subtraction cannot wrap.
  if (crc_offset > section->size || section->size - crc_offset < 4)
    return nullptr;
  data->crc = static_cast<uint32_t> (get_target_bytes (section->start + crc_offset, 4));
  return name;
}

const char *
parse_debugaltlink (const dwarf_section_info *section, link_data *data)
{
  size_t length;
  const char *name = link_name (section, &length);
  // Rejects an empty name, and a name whose NUL is the last byte, which would leave no room for an
  // id.
  if (name == nullptr || length + 1 <= 1 || length + 1 >= section->size)
    return nullptr;
  // The id is everything after the name's NUL. A 12-character name in a 33-byte section leaves 33
  // - 13 = 20 bytes, the shortest length accepted.
  uint64_t id_length = section->size - (length + 1);
  if (id_length < 20)
    return nullptr;
  data->build_id_length = id_length;
  data->build_id = section->start + length + 1;
  return name;
}

// Accepts a candidate as soon as it opens as an object file. The second parameter is unused and is
// there to fit check_operation.
bool
check_debugaltlink (const char *path, const link_data *)
{
  oxel *file = dumper_open_debug_file (path);
  if (file == nullptr)
    return false;
  dumper_close_debug_file (file);
  return true;
}

bool
check_debuglink (const char *path, const link_data *data)
{
  // Opening it as an object first filters out directories, devices and files of other formats
  // before the whole file is read for the checksum.
  oxel *file = dumper_open_debug_file (path);
  if (file == nullptr)
    return false;
  FILE *stream = fopen (path, "rb");
  if (stream == nullptr)
    {
      dumper_close_debug_file (file);
      report_warning ("Unable to reopen separate debug info file: %s\n", path);
      return false;
    }
  // The checksum covers the whole file. It starts at 0 and each block's result is fed into the
  // next call, so the block size does not affect the outcome.
  uint32_t crc = 0;
  static unsigned char buffer[8192];
  size_t count;
  while ((count = fread (buffer, 1, sizeof buffer, stream)) > 0)
    crc = oxel_debuglink_crc32 (crc, buffer, static_cast<file_ptr> (count));
  fclose (stream);
  dumper_close_debug_file (file);
  if (crc != data->crc)
    {
      report_warning ("Separate debug info file %s found, but CRC does not match - ignoring\n", path);
      return false;
    }
  return true;
}

using parse_operation = const char *(*) (const dwarf_section_info *, link_data *);
using check_operation = bool (*) (const char *, const link_data *);

// Parses the link, builds the candidate paths, takes the first that passes check, then opens it
// and adds it to the separate list. A non-null result therefore means that the new file is at the
// head of that list. Null covers a corrupt link, no match, a failed open and a file that is
// already open.
oxel *
find_separate_debug_file (const char *main_name, const dwarf_section_info *link, parse_operation parse,
                          check_operation check, link_data *data)
{
  const char *name = parse (link, data);
  if (name == nullptr)
    {
      report_warning ("Corrupt debuglink section: %s\n", link->name != nullptr ? link->name : link->plain_name);
      return nullptr;
    }
  char *canonical = path_resolve_dup (main_name);
  if (canonical == nullptr)
    {
      report_warning ("Out of memory\n");
      return nullptr;
    }
  const char *slash = strrchr (canonical, '/');
  // The directory keeps its trailing slash: "/usr/bin/ls" gives length 9, "/usr/bin/". With the
  // name "ls.debug" the third candidate is then "/usr/bin/ls.debug" and the fourth
  // "/usr/bin/.debug/ls.debug".
  int dir_length = slash == nullptr ? 0 : static_cast<int> (slash - canonical + 1);
  const char *dir = canonical;

  // Exactly eight paths are added below and add does no bounds check, so another candidate needs a
  // larger array. The order is the search priority.
  char *candidates[8];
  int n = 0;
  auto add = [&] (char *path) { candidates[n++] = path; };
  add (xstr_format ("%s", name));
  add (xstr_format (".debug/%s", name));
  add (xstr_format ("%.*s%s", dir_length, dir, name));
  add (xstr_format ("%.*s.debug/%s", dir_length, dir, name));
  add (xstr_format ("%s/%s", "/usr/lib/debug", name));
  add (xstr_format ("%s/%.*s/%s", "/usr/lib/debug", dir_length, dir, name));
  add (xstr_format ("%s/%s", "/usr/lib/debug/usr", name));
  add (xstr_format ("/lib/debug/%s", name));

  int taken = -1;
  for (int i = 0; i < n && taken < 0; i++)
    if (check (candidates[i], data))
      taken = i;

  oxel *handle = nullptr;
  if (taken < 0)
    {
      if (dwarf_opt_links)
        {
          report_warning ("could not find separate debug file '%s'\n", name);
          for (int i = n - 1; i >= 0; i--)
            report_warning ("tried: %s\n", candidates[i]);
        }
    }
  else if (!file_name_equal_canonical (candidates[taken], main_name) && !already_open (candidates[taken]))
    {
      handle = dumper_open_debug_file (candidates[taken]);
      if (handle != nullptr)
        {
          if (dwarf_opt_links)
            printf ("\n%s: Found separate debug info file: %s\n", main_name, candidates[taken]);
          add_separate_debug_file (handle, candidates[taken]);
        }
      else
        report_warning ("failed to open separate debug file: %s\n", candidates[taken]);
    }
  for (int i = 0; i < n; i++)
    free (candidates[i]);
  free (canonical);
  return handle;
}

void check_for_and_load_links (oxel *file, const char *name);

void
load_debug_sup_file (const char *main_name, oxel *file)
{
  if (!dumper_load_section (debug_sup, file))
    return;
  const dwarf_section_info &section = dwarf_display_table[debug_sup].section;
  // At least five bytes are needed, which makes the flag at offset 2 and the name from offset 3
  // readable.
  if (section.start == nullptr || section.size <= 4)
    {
      report_warning (".debug_sup section is corrupt/empty\n");
      return;
    }
  // A two-byte version comes first, then a flag that is nonzero in a file that is itself the
  // supplementary one. Such a file names nothing to follow.
  if (section.start[2] != 0)
    return;
  const char *name = reinterpret_cast<const char *> (section.start + 3);
  if (memchr (name, 0, section.size - 3) == nullptr)
    {
      report_warning ("filename in .debug_sup section is corrupt\n");
      return;
    }
  char *path;
  const char *slash = strrchr (main_name, '/');
  // A relative name is taken from the main file's directory: "x.sup" in "/a/b/prog" becomes
  // "/a/b/x.sup". If the main name has no slash, the name is used as it stands, relative to the
  // current directory.
  if (name[0] != '/' && slash != nullptr)
    path = xstr_format ("%.*s/%s", static_cast<int> (slash - main_name), main_name, name);
  else
    path = xstr_dup (name);
  oxel *handle = already_open (path) ? nullptr : dumper_open_debug_file (path);
  if (handle != nullptr)
    {
      printf ("%s: Found supplementary debug file: %s\n\n", main_name, path);
      add_separate_debug_file (handle, path);
    }
  else
    report_warning ("unable to open file '%s' referenced from .debug_sup section\n", path);
  free (path);
}

// Looks for a debug file by build id under several roots and stops at the first that opens.
// Finding none is normal and is not reported. Links inside the file found are not followed from
// here.
void
load_build_id_file (oxel *file)
{
  if (!dumper_load_section (note_gnu_build_id, file))
    return;
  const dwarf_section_info &section = dwarf_display_table[note_gnu_build_id].section;
  // 24 bytes is the 16 that precede the id plus the minimum id of 8. This also keeps section.size
  // - 16 below from wrapping.
  if (section.start == nullptr || section.size < 24)
    {
      report_warning (".note.gnu.build-id section is corrupt/empty\n");
      return;
    }
  // The second word of a note header is the length of its data, here the id. The data starts at
  // 16, after three 4-byte words and a 4-byte owner name.
  uint64_t n = get_target_bytes (section.start + 4, 4);
  if (n < 8)
    {
      report_warning (".note.gnu.build-id data size is too small\n");
      return;
    }
  if (n > section.size - 16)
    {
      report_warning (".note.gnu.build-id data size is too big\n");
      return;
    }
  const unsigned char *id = section.start + 16;
  static constexpr const char *prefixes[] = {"", ".debug/", "/usr/lib/debug/", "/usr/lib/debug/usr/",
                                             "/usr/lib64/debug/", "/usr/lib64/debug/usr/"};
  for (const char *prefix : prefixes)
    {
      // The first id byte names a directory and the rest the file, in hex: an id starting ab cd ef
      // gives ".build-id/ab/cdef..." with ".debug" at the end. The empty prefix searches from the
      // current directory.
      char *path = xstr_format ("%s.build-id/%02x/", prefix, id[0]);
      for (uint64_t i = 1; i < n; i++)
        {
          char *longer = xstr_format ("%s%02x", path, id[i]);
          free (path);
          path = longer;
        }
      char *full = xstr_format ("%s.debug", path);
      free (path);
      oxel *handle = already_open (full) ? nullptr : dumper_open_debug_file (full);
      if (handle != nullptr)
        {
          add_separate_debug_file (handle, full);
          free (full);
          return;
        }
      free (full);
    }
}

// Follows each kind of link in file, recursing into files found through the alternate and debug
// links, so chains are followed to their end. The recursion ends because files already in the list
// are not added again.
void
check_for_and_load_links (oxel *file, const char *name)
{
  link_data data{};
  if (dumper_load_section (gnu_debugaltlink, file)
      && find_separate_debug_file (name, &dwarf_display_table[gnu_debugaltlink].section, parse_debugaltlink,
                                   check_debugaltlink, &data)
           != nullptr)
    check_for_and_load_links (first_separate_info->handle, first_separate_info->filename);
  // The recursion above may have put another file's sections in the shared table. Loading by file
  // here brings this file's own link section back before it is parsed.
  if (dumper_load_section (gnu_debuglink, file)
      && find_separate_debug_file (name, &dwarf_display_table[gnu_debuglink].section, parse_debuglink,
                                   check_debuglink, &data)
           != nullptr)
    check_for_and_load_links (first_separate_info->handle, first_separate_info->filename);
  load_debug_sup_file (name, file);
  load_build_id_file (file);
}

// Reports the DWO links collected from the skeleton units and opens the
// split-unit files they name.
void
follow_dwo_links (const char *main_name)
{
  const char *name = nullptr;
  const char *dir = nullptr;
  const unsigned char *id = nullptr;
  bool introduced = false;
  // The count can be 0 or -1 when there are no units, and then there is no first entry to read.
  int first_version = dwarf_unit_count > 0 ? dwarf_unit_table[0].dwarf_version : 0;
  for (dwo_link *link = first_dwo_link; link != nullptr; link = link->next)
    {
      switch (link->kind)
        {
        case DWO_NAME:
          if (name != nullptr)
            report_warning ("Multiple DWO_NAMEs encountered for the same CU\n");
          name = link->value;
          break;
        case DWO_DIR:
          dir = link->value;
          break;
        case DWO_ID:
          if (id != nullptr)
            report_warning ("multiple DWO_IDs encountered for the same CU\n");
          id = reinterpret_cast<const unsigned char *> (link->value);
          break;
        default:
          report_error ("Unexpected DWO INFO type");
          break;
        }
      // Records for one unit are adjacent and share cu_offset, so the link is handled only at the
      // unit's last record. With name, directory and id at 0x40 and a name at 0x90, the first
      // three are gathered and reported together at the third.
      if (name == nullptr || (link->next != nullptr && link->next->cu_offset == link->cu_offset))
        continue;
      if (dwarf_opt_links)
        {
          if (!introduced)
            {
              printf ("The %s section contains link(s) to dwo file(s):\n\n", ".debug_info");
              introduced = true;
            }
          printf ("  Name:      %s\n", name);
          printf ("  Directory: %s\n", dir != nullptr ? dir : "<not-found>");
          if (id != nullptr)
            {
              printf ("  ID:       ");
              dump_hex_bytes (12, id, 8);
            }
          else if (first_version != 5)
            printf ("  ID:        <not specified>\n");
          printf ("\n\n");
        }
      id = nullptr;
      if (dwarf_opt_follow_links)
        {
          char *path;
          if (name[0] == '/')
            path = xstr_dup (name);
          else if (dir != nullptr)
            path = xstr_format ("%s/%s", dir, name);
          else
            path = xstr_dup ("");
          oxel *handle = already_open (path) ? nullptr : dumper_open_debug_file (path);
          if (handle != nullptr)
            {
              printf ("%s: Found separate debug object file: %s\n\n", main_name, path);
              add_separate_debug_file (handle, path);
            }
          else
            report_warning ("Unable to load dwo file: %s\n", path);
          free (path);
        }
      name = nullptr;
      dir = nullptr;
    }
}
}  // namespace

// Finds the section under its plain, compressed or XCOFF name, in that order, and loads it. False
// means that debug dumping is off, that the file has no such section or that its contents could
// not be read.
bool
dumper_load_section (dwarf_section_id id, oxel *file)
{
  if (!dumper_options.dump_any_debugging)
    return false;
  dwarf_section_info *section = &dwarf_display_table[id].section;
  if (section->start != nullptr && same_file_name (section->filename, file->filename))
    return true;
  asection *sec = oxel_lookup_section (file, section->plain_name);
  const char *name = section->plain_name;
  if (sec == nullptr && section->compressed_name[0] != '\0')
    {
      sec = oxel_lookup_section (file, section->compressed_name);
      name = section->compressed_name;
    }
  if (sec == nullptr && section->xcoff_name[0] != '\0')
    {
      sec = oxel_lookup_section (file, section->xcoff_name);
      name = section->xcoff_name;
    }
  if (sec == nullptr)
    return false;
  // Records the name actually found, so that messages and displays show the file's own spelling.
  section->name = name;
  return dumper_load_specific_section (id, sec, file);
}

void
dumper_free_section (dwarf_section_id id)
{
  release_entry (&dwarf_display_table[id].section);
}

// A linear scan that stops at the null pointer ending the list, not at num_relocs. It gives false
// for sections loaded without relocations, which includes those of executables and shared objects.
bool
dumper_reloc_at (const dwarf_section_info *section, uint64_t offset)
{
  if (section->reloc_info == nullptr)
    return false;
  for (arelent **r = section->reloc_info; *r != nullptr; r++)
    if ((*r)->address == offset)
      return true;
  return false;
}

// Returns true only if at least one separate file is now open. With link display on but following
// off, the split-unit links are still collected and printed, but nothing is opened.
bool
load_separate_debug_files (oxel *file, const char *filename)
{
  if (!dwarf_opt_follow_links && !dwarf_opt_links)
    return false;
  free (main_canonical);
  main_canonical = path_resolve_dup (filename);
  if (dumper_load_section (str, file) && dumper_load_section (abbrev, file) && dumper_load_section (info, file))
    {
      // These are optional tables that unit attributes can index into, so a failure to load one is
      // ignored. They are loaded before the units are processed.
      for (dwarf_section_id id : {debug_addr, str_index, loclists, rnglists})
        dumper_load_section (id, file);
      // Old links are dropped first, so follow_dwo_links sees only those collected from this file.
      free_dwo_links ();
      if (process_debug_info (&dwarf_display_table[info].section, file, abbrev, true, false))
        follow_dwo_links (filename);
    }
  if (!dwarf_opt_follow_links)
    return false;
  check_for_and_load_links (file, filename);
  if (first_separate_info != nullptr)
    return true;
  dwarf_opt_follow_links = 0;
  return false;
}

// dwarf_unit_count doubles as a cache state: positive means loaded, 0 not tried yet, and -1 tried
// without finding units, so a file without units is not scanned again for each display.
unsigned
load_unit_table (oxel *file)
{
  if (dwarf_unit_count == -1)
    return 0;
  if (dwarf_unit_count > 0)
    return static_cast<unsigned> (dwarf_unit_count);
  unit_index_load_all (file);
  if (load_debug_section_follow (info, file)
      && process_debug_info (&dwarf_display_table[info].section, file, abbrev, true, false))
    return static_cast<unsigned> (dwarf_unit_count);
  // The split-unit sections are tried only when the ordinary ones yield nothing, and they are
  // paired with their own abbreviation table.
  if (load_debug_section_follow (info_dwo, file)
      && process_debug_info (&dwarf_display_table[info_dwo].section, file, abbrev_dwo, true, false))
    return static_cast<unsigned> (dwarf_unit_count);
  dwarf_unit_count = -1;
  return 0;
}

// Goes through the sections in file order and passes each to the first enabled display whose
// plain, compressed or XCOFF name matches. For a separate file, sections not flagged as debugging
// are skipped unless link processing is on.
void
dump_dwarf_sections (oxel *file, bool is_main)
{
  if (get_target_bytes == nullptr)
    {
      report_warning ("File %s does not contain any dwarf debug information\n", file->filename);
      return;
    }
  // The library gives the address width in bits, so 64 becomes 8 bytes.
  eh_address_size = static_cast<unsigned> (oxel_address_bits_of (file) / 8);
  dwarf_register_table_for_architecture (oxel_arch_of (file), oxel_mach_of (file));
  for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
    {
      if (sec->name == nullptr || sec->name[0] == '\0')
        continue;
      if (!is_main && !dumper_options.process_links && (sec->flags & DEBUGGING) == 0)
        continue;
      // Line-table fragments of per-function sections (".debug_line.NAME")
      // go to the line display under their own name.
      bool line_fragment = strncmp (sec->name, ".debug_line.", 12) == 0 && strcmp (sec->name, ".debug_line.dwo") != 0;
      const char *match = strncmp (sec->name, ".gnu.linkonce.wi.", 17) == 0 ? ".debug_info"
                          : line_fragment                                 ? ".debug_line"
                                                                          : sec->name;
      for (int i = 0; i < max_dwarf_section; i++)
        {
          dwarf_display &entry = dwarf_display_table[i];
          dwarf_section_info *section = &entry.section;
          bool plain = strcmp (section->plain_name, match) == 0;
          bool compressed = !plain && strcmp (section->compressed_name, match) == 0;
          bool xcoff = !plain && !compressed && strcmp (section->xcoff_name, match) == 0;
          if (!plain && !compressed && !xcoff)
            continue;
          // A disabled entry does not end the search, so a later enabled entry with the same name
          // can still take the section.
          if (entry.enabled == nullptr || *entry.enabled == 0)
            continue;
          dwarf_section_id id = static_cast<dwarf_section_id> (i);
          section->name = line_fragment ? sec->name
                          : plain       ? section->plain_name
                          : compressed  ? section->compressed_name
                                        : section->xcoff_name;
          if (dumper_load_specific_section (id, sec, file))
            {
              entry.display (section, file);
              // These two stay loaded after display, so later loads from the same file find them
              // in place. They are released when another file needs the slot or by
              // free_dwarf_state.
              if (id != abbrev && id != info)
                dumper_free_section (id);
            }
          break;
        }
    }
}

// Must run before the next main file, since the table, unit data and separate list are global.
// Sections are released before the separate files are closed, because their filename pointers are
// borrowed from those files.
void
free_dwarf_state ()
{
  free_abbrev_cache ();
  free_unit_index_state ();
  memset (level_type_signed, 0, sizeof level_type_signed);
  for (int i = 0; i < max_dwarf_section; i++)
    {
      dumper_free_section (static_cast<dwarf_section_id> (i));
      dwarf_display_table[i].section.filename = nullptr;
    }
  free_unit_table ();
  while (first_separate_info != nullptr)
    {
      // The next pointer is read before the node is freed. Each node owns its handle and its copy
      // of the path.
      separate_info *next = first_separate_info->next;
      dumper_close_debug_file (first_separate_info->handle);
      free (first_separate_info->filename);
      free (first_separate_info);
      first_separate_info = next;
    }
  free_dwo_links ();
  free (main_canonical);
  main_canonical = nullptr;
}
