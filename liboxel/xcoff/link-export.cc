// Import, export and garbage collection of an XCOFF link. Keeping a symbol
// is where the linker supplies what the inputs lack: a function descriptor
// in ".ds" for a locally defined function whose descriptor nothing defines,
// or global linkage code in ".gl" (with a TOC entry in ".tc" for the
// descriptor's address) for a function called but defined only by the
// loader. Loader relocations are counted on the way, so that the loader
// section can be sized before the final link writes it.
#include "xcoff-link.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "filenames.h"

using namespace xcoff;

namespace
{
// Goes through the generic link hash table and views the result as an XCOFF entry, so it relies on
// the table's entries being xcoff_link_hash_entry objects that begin with the generic part.
// Callers that pass create as false must handle a null result.
xcoff_link_hash_entry *
lookup (oxel_link_info *info, const char *name, bool create, bool copy, bool follow)
{
  return reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (info->link_table, name, create, copy, follow));
}

// These four pseudo-sections are recognised by address and belong to no input file, so
// xcoff_keep_section returns before marking or queueing them.
bool
is_constant_section (const asection *s)
{
  return s == &oxel_abs_section || s == &oxel_und_section || s == &oxel_com_section || s == &oxel_ind_section;
}

// The section's "kept" mark is the garbage collector's mark bit.
bool
is_kept (const asection *s)
{
  return s->gc_marked != 0;
}

// The size of a TOC entry the linker makes, 0 for a magic it does not know.
unsigned
toc_entry_size (oxel *output)
{
  unsigned magic = xcoff_backend (output)->magic;
  return magic == U802TOCMAGIC ? 4 : magic == U803XTOCMAGIC || magic == U64_TOCMAGIC ? 8 : 0;
}

// Records where H is imported from by storing a one-based import file number in ldindx. Two
// symbols from one path, file and member followed by one from another get 1, 1 and 2. The record
// holds the caller's string pointers, not copies, so the strings must outlive the table.
bool
note_import_file (oxel *output, oxel_link_info *info, xcoff_link_hash_entry *h, const char *path,
                  const char *file, const char *member)
{
  OXEL_ASSERT (h->ldsym == nullptr && (h->flags & XSYM_LOADER_SYM_BUILT) == 0);
  // Without a path no import file is named, and -1 marks that in place of a number.
  if (path == nullptr)
    {
      h->ldindx = -1;
      return true;
    }
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  int64_t id = 1;
  // TAIL points at the link to fill in, not at a record, so when the search fails it is already
  // the place to append. Appending keeps the numbers handed out earlier valid.
  xcoff_import_file_record **tail = &table->imports;
  for (; *tail != nullptr; tail = &(*tail)->next, id++)
    if (file_name_compare ((*tail)->path, path) == 0 && file_name_compare ((*tail)->file, file) == 0
        && file_name_compare ((*tail)->member, member) == 0)
      break;
  if (*tail == nullptr)
    {
      auto *record = static_cast<xcoff_import_file_record *> (
        oxel_arena_zalloc (output, sizeof (xcoff_import_file_record)));
      if (record == nullptr)
        return false;
      record->path = path;
      record->file = file;
      record->member = member;
      *tail = record;
    }
  h->ldindx = id;
  return true;
}

// Gives H's descriptor a TOC entry in the linker's ".tc".
bool
make_own_toc_entry (oxel_link_info *info, xcoff_link_hash_entry *d)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  unsigned size = toc_entry_size (info->output_file);
  // An unknown magic fails before any count or size has been changed.
  if (size == 0)
    return false;
  d->toc_section = table->toc_section;
  // The entry takes the current end of the section as its offset, then the section grows: with
  // 4-byte entries in an empty section, successive descriptors get offsets 0, 4 and 8.
  d->u.toc_offset = table->toc_section->size;
  table->toc_section->size += size;
  // The entry holds an address fixed at load time, so it costs one relocation in ".tc" and one in
  // the loader section. Both counts must rise together with the size.
  table->toc_section->relocation_count++;
  table->ldinfo.ldrel_count++;
  d->output_index = -2;
  d->flags |= XSYM_OWN_TOC | XSYM_LOADER_RELOC;
  return xcoff_keep_section (info, table->toc_section);
}

// Tries to define an undefined entry the way AIX links do.
bool
define_undefined (oxel_link_info *info, xcoff_link_hash_entry *h)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  const char *name = h->root.root.string;
  // An undefined "foo" may be the descriptor of a function whose code symbol ".foo" is defined.
  // The link is made only if that symbol has class XMC_PR, and it is set in both directions so
  // that either entry leads to the other.
  if ((h->flags & XSYM_DESCRIPTOR) == 0 && name[0] != '.')
    {
      // Two extra bytes hold the leading dot and the terminating NUL, so "foo" needs 5.
      std::unique_ptr<char, void (*) (void *)> dotted (static_cast<char *> (oxel_heap_alloc (strlen (name) + 2)),
                                                       free);
      if (dotted == nullptr)
        return false;
      dotted.get ()[0] = '.';
      strcpy (dotted.get () + 1, name);
      xcoff_link_hash_entry *code = lookup (info, dotted.get (), false, false, true);
      if (code != nullptr && is_defined (&code->root) && code->smclas == XMC_PR)
        {
          h->flags |= XSYM_DESCRIPTOR;
          h->descriptor = code;
          code->descriptor = h;
        }
    }
  if ((h->flags & XSYM_DESCRIPTOR) != 0 && h->descriptor != nullptr && is_defined (&h->descriptor->root))
    {
      // A descriptor the linker writes in ".ds": code address, TOC anchor
      // and environment, each with a relocation for the loader but the last.
      asection *ds = table->descriptor_section;
      h->root.kind = LINK_SYM_DEFINED;
      h->root.u.defined.section = ds;
      // The descriptor starts at the old end of ".ds"; the size must be read before it is
      // increased below.
      h->root.u.defined.value = ds->size;
      h->smclas = XMC_DS;
      h->flags |= XSYM_DEFINED;
      ds->size += xcoff_backend (h->descriptor->root.u.defined.section->owner != nullptr
                                   ? h->descriptor->root.u.defined.section->owner
                                   : info->output_file)
                    ->loader->descriptor_size;
      ds->relocation_count += 2;
      table->ldinfo.ldrel_count += 2;
      // The descriptor refers to the code and to the TOC anchor, so both must survive collection.
      // The section holding the descriptor itself is kept by xcoff_keep_symbol once this returns,
      // as H is defined by then.
      return xcoff_keep_symbol (info, h->descriptor) && xcoff_keep_section (info, table->toc_section);
    }
  // In a static link no loader will supply the symbol, so it is only flagged as undefined and
  // neither imported nor given linkage code.
  if (table->static_link)
    {
      h->flags |= XSYM_WAS_UNDEFINED;
      return true;
    }
  if ((h->flags & XSYM_CALLED) != 0)
    {
      xcoff_link_hash_entry *d = h->descriptor;
      OXEL_ASSERT (d != nullptr && is_undefined (&d->root) && (d->flags & XSYM_DEFINED) == 0);
      // The descriptor is kept first, so that it is imported or flagged before its flags are
      // copied. If it ends up XSYM_WAS_UNDEFINED, the called symbol must carry the flag too,
      // because defining it in ".gl" hides that it was undefined.
      if (d == nullptr || !xcoff_keep_symbol (info, d))
        return false;
      h->flags |= d->flags & XSYM_WAS_UNDEFINED;
      asection *gl = table->linkage_section;
      h->root.kind = LINK_SYM_DEFINED;
      h->root.u.defined.section = gl;
      // Calls to H now resolve to this stub at the old end of ".gl". The size added must match the
      // code array for the output's word size.
      h->root.u.defined.value = gl->size;
      h->smclas = XMC_GL;
      h->flags |= XSYM_DEFINED;
      gl->size += xcoff_backend (info->output_file)->is64 ? sizeof xcoff_glink_code64 : sizeof xcoff_glink_code32;
      // The stub loads the descriptor's address through the TOC. An entry that already exists is
      // reused, so a descriptor gets at most one from here.
      if (d->toc_section == nullptr && !make_own_toc_entry (info, d))
        return false;
      return true;
    }
  // Nothing supplies the symbol, so it is left to the loader: from the import file ".." under
  // runtime linking, otherwise with no import file named. A symbol with XSYM_SHARED_DEF falls
  // through unchanged.
  if ((h->flags & XSYM_SHARED_DEF) == 0)
    {
      h->flags |= XSYM_WAS_UNDEFINED | XSYM_IMPORTED;
      if (table->rtld)
        return note_import_file (info->output_file, info, h, "", "..", "");
      return note_import_file (info->output_file, info, h, nullptr, nullptr, nullptr);
    }
  return true;
}

// The narrower test behind XEXPORT_MOST. Names starting with an underscore are refused first, even
// when kept. A symbol from an archive member qualifies only if something has already kept it, so
// exporting alone does not pull in archive code.
bool
export_most_wants (xcoff_link_hash_entry *h)
{
  if (h->root.root.string[0] == '_')
    return false;
  if ((h->flags & XSYM_KEPT) != 0)
    return true;
  if (!is_defined (&h->root) || h->root.u.defined.section->owner == nullptr)
    return true;
  return h->root.u.defined.section->owner->containing_archive == nullptr;
}

// Whether H is exported automatically under the loader state's flags.
bool
auto_exports (oxel_link_info *info, xcoff_link_hash_entry *h, int flags)
{
  // Names starting with a dot are code symbols; the descriptor without the dot is what other
  // modules import.
  if ((h->flags & XSYM_DEFINED) == 0 || (h->flags & XSYM_EXPORTED) != 0 || h->root.root.string[0] == '.')
    return false;
  unsigned vis = h->visibility & SYM_V_MASK;
  if (vis == SYM_V_INTERNAL || vis == SYM_V_HIDDEN)
    return false;
  if (is_defined (&h->root) && h->root.u.defined.section->owner != nullptr)
    {
      // If the archive also has a shared member, its static symbols are not exported again from
      // this output.
      oxel *archive = h->root.u.defined.section->owner->containing_archive;
      if (archive != nullptr && xcoff_archive_has_shared_member (info, archive))
        return false;
    }
  return (flags & XEXPORT_ALL) != 0 || ((flags & XEXPORT_MOST) != 0 && export_most_wants (h));
}

// Hash walk callback. Returning false stops the walk but does not tell the caller why, so failure
// is also left in ldinfo.failed for xcoff_link_collect to test.
bool
keep_auto_export (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  if (auto_exports (info, h, table->ldinfo.auto_export_flags) && !xcoff_keep_symbol (info, h))
    {
      table->ldinfo.failed = true;
      return false;
    }
  return true;
}

// Keeps only the section that defines H, without setting XSYM_KEPT on H. An entry that is
// undefined or absolute has no section to keep and counts as success.
bool
keep_section_by_entry (oxel_link_info *info, xcoff_link_hash_entry *h)
{
  if (is_defined (&h->root) && h->root.u.defined.section != &oxel_abs_section
      && !is_kept (h->root.u.defined.section) && !xcoff_keep_section (info, h->root.u.defined.section))
    return false;
  return true;
}
}

// Decides whether a relocation must be repeated in the loader section. The answer depends on H's
// present state, so symbols should be kept, and possibly defined, before asking. H is null for a
// relocation against a symbol with no hash entry.
bool
xcoff_need_ldrel_p (oxel_link_info *info, unsigned type, xcoff_link_hash_entry *h, asection *section)
{
  if (xcoff_link_table (info)->loader_section == nullptr)
    return false;
  switch (type)
    {
    // These are offsets from the TOC anchor, which do not change when the module is loaded
    // elsewhere.
    case R_TOC:
    case R_TRL:
    case R_GL:
    case R_TCL:
    case R_TRLA:
      return false;
    case R_POS:
    case R_NEG:
    case R_RL:
    case R_RLA:
      // An absolute target does not move with the module, so the final link can settle the value.
      // Other targets, including local ones with a null H, need the loader to adjust the stored
      // address.
      if (h != nullptr && is_defined (&h->root)
          && (h->root.u.defined.section == &oxel_abs_section
              || (h->root.u.defined.section->output_section != nullptr
                  && h->root.u.defined.section->output_section == &oxel_abs_section)))
        return false;
      // The loader cannot patch a read-only output section, so no entry is counted for it.
      if (section->output_section != nullptr && (section->output_section->flags & READONLY) != 0)
        return false;
      return true;
    case R_TLS:
    case R_TLS + 1:
    case R_TLS + 2:
    case R_TLS + 3:
    case R_TLSM:
    case R_TLSML:
      return true;
    default:
      // Other types matter only when the target is still undefined. A target in this output is
      // resolved at link time, and a called function is reached through its linkage code.
      if (h == nullptr || is_defined (&h->root) || h->root.kind == LINK_SYM_COMMON || (h->flags & XSYM_CALLED) != 0)
        return false;
      return true;
    }
}

// Marks H first and then does the work, so cycles such as descriptor to code and back end at the
// first test. An undefined symbol may be defined here, and only after that is its section looked
// at, which is how a new descriptor or stub gets ".ds" or ".gl" kept. The mark stays set on
// failure, so a failure must end the link.
bool
xcoff_keep_symbol (oxel_link_info *info, xcoff_link_hash_entry *h)
{
  if ((h->flags & XSYM_KEPT) != 0)
    return true;
  h->flags |= XSYM_KEPT;
  // Relocatable output leaves undefined symbols alone. XSYM_DEFINED covers symbols that a script
  // assignment will define, and XSYM_IMPORTED those already given to the loader.
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && is_undefined (&h->root)
      && (h->flags & (XSYM_IMPORTED | XSYM_DEFINED)) == 0 && !define_undefined (info, h))
    return false;
  if (!keep_section_by_entry (info, h))
    return false;
  if (h->toc_section != nullptr && !is_kept (h->toc_section) && !xcoff_keep_section (info, h->toc_section))
    return false;
  return true;
}

namespace
{
// Keeps what a kept section reaches: its symbols and the targets of its
// relocations, counting the relocations the loader will need.
bool
follow_kept_section (oxel_link_info *info, asection *section)
{
  oxel *file = section->owner;
  // Sections without an owner, from another format or without XCOFF data have no csect tables to
  // follow. They stay marked, but nothing is reached through them.
  if (file == nullptr || file->vector != info->output_file->vector || section->format_data == nullptr)
    return true;
  xcoff_csect_data *cd = static_cast<coff_section_cache *> (section->format_data)->csect;
  xcoff_link_file_data *ld = xcoff_data (file) != nullptr ? xcoff_data (file)->link : nullptr;
  if (cd == nullptr || ld == nullptr || ld->sym_hashes == nullptr)
    return true;
  // The symbol range may include entries that belong to other csects, hence the comparison with
  // SECTION. The bound on symbol_count protects the table reads if the range runs past the end.
  for (int64_t i = cd->first_symndx; i >= 0 && i <= cd->last_symndx && uint64_t (i) < ld->symbol_count; i++)
    if (ld->csects[i] == section && ld->sym_hashes[i] != nullptr && (ld->sym_hashes[i]->flags & XSYM_KEPT) == 0
        && !xcoff_keep_symbol (info, ld->sym_hashes[i]))
      return false;
  if ((section->flags & RELOC) == 0 || section->relocation_count == 0)
    return true;
  internal_reloc *rels = xcoff_csect_relocs (file, section, true, nullptr);
  if (rels == nullptr)
    return false;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  for (uint32_t k = 0; k < section->relocation_count; k++)
    {
      const internal_reloc &rel = rels[k];
      // The index comes from the input file and is used on two arrays below, so it must be checked
      // first.
      if (rel.r_symndx < 0 || uint64_t (rel.r_symndx) >= ld->symbol_count)
        {
          _oxel_report_error ("%pB: relocation symbol index %ld is out of range", file, long (rel.r_symndx));
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      xcoff_link_hash_entry *h = ld->sym_hashes[rel.r_symndx];
      // A symbol with a hash entry is kept through that entry; a local one has none, so its csect
      // is kept directly.
      if (h != nullptr)
        {
          if (!xcoff_keep_symbol (info, h))
            return false;
        }
      else if (asection *csect = ld->csects[rel.r_symndx]; csect != nullptr && !is_kept (csect)
               && !xcoff_keep_section (info, csect))
        return false;
      // This must follow the keeping of H. A call to an undefined ".foo" has by now been pointed
      // at ".gl" and needs no loader relocation, whereas the state before that would have been
      // undefined. Debugging sections are not loaded, so theirs are not counted.
      if ((section->flags & DEBUGGING) == 0 && xcoff_need_ldrel_p (info, rel.r_type, h, section))
        {
          table->ldinfo.ldrel_count++;
          if (h != nullptr)
            h->flags |= XSYM_LOADER_RELOC;
        }
    }
  return true;
}
}

// Marks a section and puts it on a worklist that the outermost call drains. Since each section is
// marked before it is queued, it is followed once and its relocations are counted once. Using a
// list rather than recursion keeps the stack shallow on long chains of references.
bool
xcoff_keep_section (oxel_link_info *info, asection *section)
{
  if (is_constant_section (section) || is_kept (section))
    return true;
  section->gc_marked = 1;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  if (table->keep_pending_count == table->keep_pending_capacity)
    {
      // Capacity goes 0, 64, 128 and so on. The result of realloc goes to a separate variable so
      // that the old array is still held by the table if it fails.
      size_t capacity = table->keep_pending_capacity == 0 ? 64 : table->keep_pending_capacity * 2;
      auto *grown = static_cast<asection **> (realloc (table->keep_pending, capacity * sizeof (asection *)));
      if (grown == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      table->keep_pending = grown;
      table->keep_pending_capacity = capacity;
    }
  table->keep_pending[table->keep_pending_count++] = section;
  // An inner call leaves the section to the outermost one's loop.
  if (table->keep_running)
    return true;
  table->keep_running = true;
  bool ok = true;
  while (ok && table->keep_pending_count != 0)
    ok = follow_kept_section (info, table->keep_pending[--table->keep_pending_count]);
  // After a failure, sections may still be queued; they are dropped although their marks remain,
  // so the collection cannot be resumed.
  table->keep_pending_count = 0;
  table->keep_running = false;
  return ok;
}

// VALUE of all ones means that no address was given. With any other value the symbol becomes
// absolute at that address, as well as being flagged as imported.
bool
xcoff_link_import_symbol (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry, oxel_vma value,
                          const char *path, const char *file, const char *member, unsigned syscall_flags)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF)
    return true;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  // Importing ".foo" without an address really means importing its descriptor "foo", which is
  // created here if needed. The import moves to the descriptor only while that is undefined;
  // ".foo" can then get linkage code when it is kept.
  if (h->root.root.string[0] == '.' && is_undefined (&h->root) && value == ~oxel_vma (0))
    {
      if (h->descriptor == nullptr)
        {
          xcoff_link_hash_entry *d = lookup (info, h->root.root.string + 1, true, false, true);
          if (d == nullptr)
            return false;
          // A newly created entry has no kind yet. It becomes undefined, with the file that
          // referred to the code symbol as its origin.
          if (d->root.kind == LINK_SYM_NEW)
            {
              d->root.kind = LINK_SYM_UNDEFINED;
              d->root.u.undefined.file = h->root.u.undefined.file;
            }
          OXEL_ASSERT ((h->flags & XSYM_DESCRIPTOR) == 0);
          d->flags |= XSYM_DESCRIPTOR;
          d->descriptor = h;
          h->descriptor = d;
        }
      if (is_undefined (&h->descriptor->root))
        h = h->descriptor;
    }
  h->flags |= XSYM_IMPORTED | (syscall_flags & (XSYM_SYSCALL32 | XSYM_SYSCALL64));
  if (value != ~oxel_vma (0))
    {
      // The conflict is reported before the old definition is overwritten; the new value then
      // replaces it whatever the hook does.
      if (is_defined (&h->root) && info->hooks->multiple_definition != nullptr)
        info->hooks->multiple_definition (info, &h->root, output, &oxel_abs_section, value);
      h->root.kind = LINK_SYM_DEFINED;
      h->root.u.defined.section = &oxel_abs_section;
      h->root.u.defined.value = value;
      h->smclas = XMC_XO;
    }
  return note_import_file (output, info, h, path, file, member);
}

bool
xcoff_link_export_symbol (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF)
    return true;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  unsigned vis = h->visibility & SYM_V_MASK;
  // A hidden symbol is skipped without an error, while an internal one below fails the export.
  if (vis == SYM_V_HIDDEN)
    return true;
  if (vis == SYM_V_INTERNAL)
    {
      _oxel_report_error ("%pB: cannot export internal symbol `%s`.", output, h->root.root.string);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  h->flags |= XSYM_EXPORTED;
  if (!xcoff_keep_symbol (info, h))
    return false;
  // Exporting a descriptor is of use only with the function behind it, so the code symbol is kept
  // as well.
  return (h->flags & XSYM_DESCRIPTOR) == 0 || h->descriptor == nullptr || xcoff_keep_symbol (info, h->descriptor);
}

// Reserves a loader relocation against NAME for one that comes from the link itself and not from
// an input section. The symbol must already exist, because the lookup does not create it.
bool
xcoff_link_count_loader_reloc (oxel *output, oxel_link_info *info, const char *name)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF)
    return true;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup_with_wrapping (output, info, name, false, false, false));
  if (h == nullptr)
    {
      _oxel_report_error ("%s: no such symbol", name);
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return false;
    }
  h->flags |= XSYM_REFERENCED;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  // Without a loader section nothing is counted, but the symbol is still kept.
  if (table->loader_section != nullptr)
    {
      h->flags |= XSYM_LOADER_RELOC;
      table->ldinfo.ldrel_count++;
    }
  return xcoff_keep_symbol (info, h);
}

bool
xcoff_link_note_assignment (oxel *output, oxel_link_info *info, const char *name)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF)
    return true;
  xcoff_link_hash_entry *h = lookup (info, name, true, true, false);
  if (h == nullptr)
    return false;
  // The flag makes xcoff_keep_symbol pass over the symbol while it is still undefined, so it must
  // be set before collection or the symbol could be imported instead.
  h->flags |= XSYM_DEFINED;
  return true;
}

bool
xcoff_link_note_set_size (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry, uint64_t size)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF)
    return true;
  auto *record = static_cast<xcoff_set_size_record *> (oxel_arena_zalloc (output, sizeof (xcoff_set_size_record)));
  if (record == nullptr)
    return false;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  record->entry = h;
  record->size = size;
  // Records are pushed on the front, so the list runs from the latest to the earliest.
  // XSYM_HAS_SET_SIZE tells that an entry has a record to search for.
  record->next = table->size_list;
  table->size_list = record;
  h->flags |= XSYM_HAS_SET_SIZE;
  return true;
}

// Marks from the roots (entry point, init and fini functions, automatic exports), then sweeps what
// was not reached. Symbols kept earlier by explicit exports have already marked their sections.
// The flags are stored first because keep_auto_export reads them from the table.
bool
xcoff_link_collect (oxel_link_info *info, const char *entry_name, int auto_export, bool gc)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  table->ldinfo.auto_export_flags = auto_export;
  table->ldinfo.info = info;
  table->ldinfo.output = info->output_file;
  oxel *output = info->output_file;
  if (!gc || info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    {
      // Everything stays; keeping it counts the loader relocations.
      table->gc = false;
      for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
        for (asection *s = file->sections; s != nullptr; s = s->next)
          if (s != table->toc_section && !xcoff_keep_section (info, s))
            return false;
      return true;
    }
  if (entry_name != nullptr)
    if (xcoff_link_hash_entry *h = lookup (info, entry_name, false, false, true); h != nullptr)
      {
        h->flags |= XSYM_ENTRY;
        if (!keep_section_by_entry (info, h))
          return false;
      }
  for (const char *name : {info->init_function, info->fini_function})
    if (name != nullptr)
      if (xcoff_link_hash_entry *h = lookup (info, name, false, false, true); h != nullptr && is_defined (&h->root)
          && !keep_section_by_entry (info, h))
        return false;
  if (auto_export != 0)
    {
      oxel_link_hash_walk (info->link_table, keep_auto_export, info);
      if (table->ldinfo.failed)
        return false;
    }
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (file->vector != output->vector)
        {
          // Sections of other formats are never followed, so nothing could show them to be unused;
          // all of them stay.
          for (asection *s = file->sections; s != nullptr; s = s->next)
            s->gc_marked = 1;
          continue;
        }
      // Taken before the sweep marks anything in this file, so that debugging sections do not
      // count as a reason to keep themselves.
      bool any = false;
      for (asection *s = file->sections; s != nullptr && !any; s = s->next)
        any = is_kept (s);
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (is_kept (s))
            continue;
          bool linker_made = s == table->debug_section || s == table->loader_section || s == table->linkage_section
                             || s == table->descriptor_section;
          // Debugging data stays only beside something that was reached. In a file with ".text"
          // kept, an unreached ".data" is emptied but ".debug" stays; if nothing was kept,
          // ".debug" is emptied too.
          if (any && (linker_made || (s->flags & DEBUGGING) != 0 || strcmp (s->name, ".debug") == 0))
            {
              s->gc_marked = 1;
              continue;
            }
          // A dropped section remains in the file's list, but adds no bytes and no relocations to
          // the output.
          s->size = 0;
          s->relocation_count = 0;
        }
    }
  table->gc = true;
  return true;
}

// Gives code outside this file the same test that the collection walk uses, so that both agree on
// what is exported. It changes nothing in H.
bool
xcoff_auto_exports (oxel_link_info *info, xcoff_link_hash_entry *h, int flags)
{
  return auto_exports (info, h, flags);
}
