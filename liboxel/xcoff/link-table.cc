// The XCOFF link table and its small records: entries start with no output
// index, TOC entry or import file, archive records answer once whether an
// archive holds a shared object, and import names split into the path and
// file the loader section records.
#include "xcoff-link.h"

#include <cstdlib>
#include <cstring>

#include "filenames.h"

using namespace xcoff;

namespace
{
// Hashes the archive pointer alone, so a temporary key with nothing but the archive filled in
// finds the stored record. It must look at the same field as xcoff_archive_record_equal.
uint32_t
xcoff_archive_record_hash (const void *record)
{
  return htab_pointer_hash (static_cast<const xcoff_archive_record *> (record)->archive);
}

int
xcoff_archive_record_equal (const void *a, const void *b)
{
  return static_cast<const xcoff_archive_record *> (a)->archive
         == static_cast<const xcoff_archive_record *> (b)->archive;
}
}

// The creation hook given to the link table. A null entry means the hook allocates the full XCOFF
// size itself; otherwise the caller has already done so. The generic part is made first and the
// XCOFF fields are filled in behind it.
oxel_hash_entry *
xcoff_link_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (xcoff_link_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = _oxel_link_hash_make_entry (entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  h->output_index = -1;
  h->toc_section = nullptr;
  h->u.toc_index = -1;
  h->descriptor = nullptr;
  h->ldsym = nullptr;
  h->ldindx = -1;
  h->flags = 0;
  h->visibility = 0;
  h->smclas = XMC_UA;
  return entry;
}

oxel_hash_entry *
xcoff_stub_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (xcoff_stub_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *stub = reinterpret_cast<xcoff_stub_entry *> (entry);
  stub->stub_type = XSTUB_NONE;
  stub->hcsect = nullptr;
  stub->stub_offset = 0;
  stub->target_section = nullptr;
  stub->hcode = nullptr;
  return entry;
}

// Serves both as the release hook and as the cleanup of a half-built table in
// xcoff_link_table_create, so each part is tested before it is destroyed. The generic release
// comes last because the parts are reached through the table.
void
xcoff_link_table_free (oxel *output)
{
  auto *table = reinterpret_cast<xcoff_link_symbol_table *> (output->link_table);
  if (table == nullptr)
    return;
  if (table->archive_records != nullptr)
    htab_destroy (table->archive_records);
  if (table->debug_strtab != nullptr)
    _oxel_strtab_hash_free (table->debug_strtab);
  // The table is allocated zeroed, so a null newfunc means that the stub table was never set up.
  if (table->stub_table.newfunc != nullptr)
    oxel_hash_table_destroy (&table->stub_table);
  free (table->ldinfo.strings);
  free (table->keep_pending);
  table->ldinfo.strings = nullptr;
  _oxel_link_hash_table_release (output);
}

oxel_link_symbol_table *
xcoff_link_table_create (oxel *output)
{
  auto *table = static_cast<xcoff_link_symbol_table *> (oxel_heap_zalloc (sizeof (xcoff_link_symbol_table)));
  if (table == nullptr)
    return nullptr;
  // Until the generic setup succeeds the table is freed directly, since xcoff_link_table_free
  // finds it through output->link_table.
  if (!_oxel_link_hash_table_setup (&table->root, output, xcoff_link_entry_new, sizeof (xcoff_link_hash_entry)))
    {
      free (table);
      return nullptr;
    }
  table->root.release = xcoff_link_table_free;
  bool made = oxel_hash_table_init (&table->stub_table, xcoff_stub_entry_new, sizeof (xcoff_stub_entry));
  if (made)
    {
      // A 4-byte length prefix in the 64-bit layout, 2 in the 32-bit one.
      table->debug_strtab = _oxel_strtab_hash_create_prefixed (xcoff_backend (output)->debug_string_prefix_length == 4);
      // No delete callback is given: the records live in the output file's arena and must not be
      // freed one by one.
      table->archive_records = htab_try_make (37, xcoff_archive_record_hash, xcoff_archive_record_equal, nullptr);
      made = table->debug_strtab != nullptr && table->archive_records != nullptr;
    }
  if (!made)
    {
      xcoff_link_table_free (output);
      return nullptr;
    }
  // Done after the last step that can fail, so a failed creation leaves the output's data
  // untouched.
  if (xcoff_data (output) != nullptr)
    xcoff_data (output)->full_aouthdr = true;
  return &table->root;
}

// Keeps the pointer and makes no copy, so the parameters must outlive their use through the table.
bool
xcoff_link_set_params (oxel_link_info *info, xcoff_stub_params *params)
{
  xcoff_link_table (info)->params = params;
  return true;
}

// Splits at the last slash: "/usr/lib/libc.a" gives "/usr/lib" and "libc.a", while "shr.o" gives
// "" and "shr.o". The base points into the name passed in, so that string must live as long as the
// result.
bool
xcoff_split_import_name (oxel *file, const char *name, const char **path, const char **base)
{
  const char *slash = strrchr (name, '/');
  if (slash == nullptr)
    {
      *path = "";
      *base = name;
      return true;
    }
  *base = slash + 1;
  // For "/shr.o" the general case would copy zero bytes and lose the root directory, making it
  // look like a name without a path.
  if (slash == name)
    {
      *path = "/";
      return true;
    }
  size_t length = size_t (slash - name);
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (copy == nullptr)
    return false;
  memcpy (copy, name, length);
  copy[length] = '\0';
  *path = copy;
  return true;
}

// Finds the record of an archive or makes a zeroed one, so later calls for the same archive share
// their answers.
xcoff_archive_record *
xcoff_archive_record_get (oxel_link_info *info, oxel *archive)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  xcoff_archive_record key {};
  key.archive = archive;
  void **slot = htab_slot_for (table->archive_records, &key, HTAB_ADD);
  if (slot == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  if (*slot == nullptr)
    {
      auto *record = static_cast<xcoff_archive_record *> (
        oxel_arena_zalloc (info->output_file, sizeof (xcoff_archive_record)));
      if (record == nullptr)
        {
          htab_erase_slot (table->archive_records, slot);
          return nullptr;
        }
      record->archive = archive;
      *slot = record;
    }
  return static_cast<xcoff_archive_record *> (*slot);
}

bool
xcoff_link_archive_import_path (oxel_link_info *info, oxel *archive, const char *import_path)
{
  xcoff_archive_record *record = xcoff_archive_record_get (info, archive);
  return record != nullptr
         && xcoff_split_import_name (info->output_file, import_path, &record->imppath, &record->impfile);
}

// Bit 2 of the record says that the members have been scanned and bit 1 holds the answer: 0 is
// unknown, 2 is no, 3 is yes. Without bit 2 an archive with no shared object would be scanned
// again on each call.
bool
xcoff_archive_has_shared_member (oxel_link_info *info, oxel *archive)
{
  xcoff_archive_record *record = xcoff_archive_record_get (info, archive);
  if (record == nullptr)
    return false;
  if ((record->shared & 2) == 0)
    {
      bool shared = false;
      for (oxel *member = oxel_open_next_member (archive, nullptr); member != nullptr && !shared;
           member = oxel_open_next_member (archive, member))
        if (oxel_probe_format (member, OXEL_KIND_OBJECT) && (member->flags & DYNAMIC) != 0)
          shared = true;
      record->shared = uint8_t (2 | (shared ? 1 : 0));
    }
  return (record->shared & 1) != 0;
}

// Made on first use. Null means that the file has no XCOFF data or that the allocation failed; in
// the latter case the next call tries again.
xcoff_link_file_data *
xcoff_link_data (oxel *file)
{
  xcoff_file_data *data = xcoff_data (file);
  if (data == nullptr)
    return nullptr;
  if (data->link == nullptr)
    data->link = static_cast<xcoff_link_file_data *> (oxel_arena_zalloc (file, sizeof (xcoff_link_file_data)));
  return data->link;
}
