// Symbol input of an XCOFF link. Each csect definition of an object becomes
// a section of its own, named by its storage-mapping class, and takes the
// relocations of its enclosing section that fall inside it, so that later
// passes keep and move csects one by one. Duplicate TOC entries of one
// global symbol are merged, the AIX redefinition rules are applied before
// the generic ones, and function code (".name") is paired with its
// descriptor ("name"). Shared objects contribute the exports of their
// loader section. Every index an input gives is checked against its symbol
// table before use.
#include "xcoff-link.h"

#include <cstring>
#include <memory>
#include <vector>
#include <algorithm>

using namespace xcoff;

namespace
{
struct heap_free
{
  // Memory from oxel_heap_alloc is released with free, so a unique_ptr holding it needs this
  // deleter instead of the default one, which would call delete.
  void operator() (void *p) const { free (p); }
};

bool
is_external_class (unsigned sclass, unsigned smclas)
{
  // Hidden symbols normally stay out of the global table; the thread-local classes XMC_TL and
  // XMC_UL are the exception and are entered even as C_HIDEXT.
  return sclass == C_EXT || sclass == C_WEAKEXT || (sclass == C_HIDEXT && (smclas == XMC_TL || smclas == XMC_UL));
}

xcoff_link_hash_entry *
lookup (oxel_link_info *info, const char *name, bool create, bool copy, bool follow)
{
  return reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (info->link_table, name, create, copy, follow));
}

bool
bad_value (oxel *file, const char *format, const char *name)
{
  _oxel_report_error (format, file, name);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// The sections the linker makes in the first input of the output's format.
bool
make_linker_sections (oxel *file, oxel_link_info *info)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  // A non-null linkage_section marks the work as done, so later inputs return here. It is stored
  // further down, after .gl, .tc and .ds have all been created.
  if (table->linkage_section != nullptr)
    return true;
  constexpr flagword made = ALLOC | LOAD | CONTENTS | IN_MEMORY;
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
    {
      table->loader_section = oxel_add_section_with_flags (file, ".loader", CONTENTS | IN_MEMORY);
      if (table->loader_section == nullptr)
        return false;
    }
  asection *gl = oxel_add_section_with_flags (file, ".gl", made);
  asection *tc = oxel_add_section_with_flags (file, ".tc", made);
  asection *ds = oxel_add_section_with_flags (file, ".ds", made);
  if (gl == nullptr || tc == nullptr || ds == nullptr)
    return false;
  gl->align_log2 = tc->align_log2 = ds->align_log2 = 2;
  table->linkage_section = gl;
  table->toc_section = tc;
  table->descriptor_section = ds;
  if (info->strip_mode != 3)
    {
      table->debug_section = oxel_add_section_with_flags (file, ".debug", CONTENTS | IN_MEMORY);
      if (table->debug_section == nullptr)
        return false;
    }
  return true;
}

// The taking rule of a shared object's export for entry E.
bool
shared_takes (const xcoff_link_hash_entry *e, bool is_new, bool weak)
{
  // An export is taken in three cases: the name is new, a strong export meets a name that so far
  // has just a weak one from another shared object, or a reference is still undefined, no shared
  // object has supplied it, and its visibility is neither internal nor hidden. Otherwise the
  // earlier state stands, so between two strong exports the first one wins.
  if (is_new)
    return true;
  if (!weak && (e->flags & XSYM_SHARED_DEF) != 0 && (e->flags & XSYM_DEFINED) == 0
      && (e->root.kind == LINK_SYM_WEAK_UNDEFINED || e->root.kind == LINK_SYM_WEAK_DEFINED))
    return true;
  return is_undefined (&e->root) && (e->flags & XSYM_SHARED_DEF) == 0
         && (e->visibility & SYM_V_MASK) != SYM_V_INTERNAL && (e->visibility & SYM_V_MASK) != SYM_V_HIDDEN;
}

void
take_shared (xcoff_link_hash_entry *e, oxel *file, unsigned smclas, uint64_t value, bool weak)
{
  // The entry stays undefined, with FILE as its source, unless the class is XMC_XO, whose value is
  // a fixed address and can be defined at once in the absolute section. XSYM_SHARED_DEF is what
  // tells such an entry from a reference nobody has met; shared_takes, enter_symbol and probe_name
  // all test it.
  e->flags |= XSYM_SHARED_DEF;
  e->smclas = uint8_t (smclas);
  if (smclas == XMC_XO)
    {
      e->root.kind = weak ? LINK_SYM_WEAK_DEFINED : LINK_SYM_DEFINED;
      e->root.u.defined.section = &oxel_abs_section;
      e->root.u.defined.value = value;
    }
  else
    {
      e->root.kind = weak ? LINK_SYM_WEAK_UNDEFINED : LINK_SYM_UNDEFINED;
      e->root.u.undefined.file = file;
    }
}

struct shared_walk
{
  oxel *file;
  oxel_link_info *info;
};

bool
add_shared_export (void *data, const internal_loader_symbol &s, const char *name)
{
  auto *walk = static_cast<shared_walk *> (data);
  bool weak = (s.l_smtype & L_WEAK) != 0;
  xcoff_link_hash_entry *e = lookup (walk->info, name, true, true, false);
  if (e == nullptr)
    return false;
  // An export that is not taken is no error: returning true lets the walk go on. False is kept for
  // a failed lookup or allocation.
  if (!shared_takes (e, e->root.kind == LINK_SYM_NEW, weak))
    return true;
  take_shared (e, walk->file, s.l_smclas, s.l_value, weak);
  // A descriptor, or an absolute symbol without a leading dot, also stands for function code, so
  // the dotted name is entered too. For an export "foo" of class XMC_DS, the entry ".foo" is made
  // with class XMC_PR.
  if (!(s.l_smclas == XMC_DS || (s.l_smclas == XMC_XO && name[0] != '.')))
    return true;
  e->flags |= XSYM_DESCRIPTOR;
  // Two extra bytes hold the leading dot and the terminating null: "foo" needs 5 bytes for ".foo".
  std::unique_ptr<char, heap_free> dotted (static_cast<char *> (oxel_heap_alloc (strlen (name) + 2)));
  if (dotted == nullptr)
    return false;
  dotted.get ()[0] = '.';
  strcpy (dotted.get () + 1, name);
  xcoff_link_hash_entry *code = lookup (walk->info, dotted.get (), true, true, false);
  if (code == nullptr)
    return false;
  // The two entries point at each other, and finish_sections relies on the link from code to
  // descriptor. An existing pairing is left alone.
  if (e->descriptor == nullptr)
    {
      e->descriptor = code;
      code->descriptor = e;
    }
  if (shared_takes (code, code->root.kind == LINK_SYM_NEW, weak))
    {
      take_shared (code, walk->file, s.l_smclas == XMC_XO ? XMC_XO : XMC_PR, s.l_value, weak);
      code->root.kind = e->root.kind;
    }
  return true;
}

bool
shared_object_symbols (oxel *file, oxel_link_info *info)
{
  // The entries made here are XCOFF hash entries, so the output must have the same format before
  // the table is touched.
  if (file->vector != info->output_file->vector)
    {
      _oxel_report_error ("%pB: XCOFF shared object when not producing XCOFF output", file);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  asection *loader = oxel_lookup_section (file, ".loader");
  if (loader == nullptr || (loader->flags & CONTENTS) == 0)
    {
      _oxel_report_error ("%pB: dynamic object with no .loader section", file);
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return false;
    }
  shared_walk walk {file, info};
  if (!xcoff_walk_loader_symbols (file, add_shared_export, &walk))
    return false;
  // The exports are in the hash table by now, so the object's own sections are dropped and none of
  // its contents reach the output. This has to follow the walk, which reads .loader.
  oxel_section_list_reset (file);

  // The import file this object's symbols are loaded from.
  auto *record = static_cast<xcoff_import_file_record *> (
    oxel_arena_zalloc (info->output_file, sizeof (xcoff_import_file_record)));
  if (record == nullptr)
    return false;
  // A shared object that stands alone or sits in a thin archive is named by its own file name,
  // with an empty member. One inside a normal archive is named by the archive's path and file,
  // with its own name as the member; the split archive name is kept in the archive record, so
  // further members reuse it.
  oxel *archive = file->containing_archive;
  if (archive == nullptr || archive->thin_archive)
    {
      if (!xcoff_split_import_name (info->output_file, file->filename, &record->path, &record->file))
        return false;
      record->member = "";
    }
  else
    {
      xcoff_archive_record *ar = xcoff_archive_record_get (info, archive);
      if (ar == nullptr)
        return false;
      if (ar->impfile == nullptr
          && !xcoff_split_import_name (info->output_file, archive->filename, &ar->imppath, &ar->impfile))
        return false;
      record->path = ar->imppath;
      record->file = ar->impfile;
      record->member = file->filename;
    }
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  // The id is the record's position in the list, counted from 1: with two records already there,
  // the loop ends with id 3. The record is appended at the tail, so ids handed out earlier stay
  // valid.
  int64_t id = 1;
  xcoff_import_file_record **tail = &table->imports;
  for (; *tail != nullptr; tail = &(*tail)->next)
    id++;
  *tail = record;
  xcoff_link_file_data *ld = xcoff_link_data (file);
  if (ld == nullptr)
    return false;
  ld->import_file_id = id;
  return true;
}

// The csect aux entry of the symbol at slot I (its last aux entry).
const internal_auxent &
csect_aux (const xcoff_file_data *data, uint64_t i)
{
  // For a symbol in slot 10 with n_numaux 2, the aux entries are slots 11 and 12, and slot 12 is
  // the csect entry. The symbol must have at least one aux entry, since with none this would read
  // the symbol itself; walk_symbols checks that first.
  return data->raw_syments[i + data->raw_syments[i].u.syment.n_numaux].u.auxent;
}

// Everything one object's walk keeps between symbols.
struct object_walk
{
  oxel *file;
  oxel_link_info *info;
  xcoff_file_data *data;
  xcoff_link_file_data *ld;
  bool same_vector;
  bool is64;
  unsigned relsz;
  // Per real section (by target index): its relocations and, per
  // relocation, the csect it went to.
  std::vector<internal_reloc *> relocs;
  // An element is null while no csect has claimed the relocation, the claiming csect afterwards,
  // or the undefined section when the relocation belonged to a dropped TOC entry. finish_sections
  // treats a remaining null as an error.
  std::vector<std::vector<asection *>> reloc_csects;
  // The sections present before the walk begins, in list order. Csects are appended to the same
  // file list later, so this copy is what tells the two kinds apart.
  std::vector<asection *> real;
  // Per real section: its raw line-number entries, when they are kept.
  std::vector<std::vector<internal_lineno>> lines;
};

// Reads the line-number entries of SECTION into W.lines.
bool
read_lines (object_walk &w, asection *section)
{
  const xcoff_backend_data *bd = xcoff_backend (w.file);
  uint64_t count = section->lineno_count;
  uint64_t bytes = count * bd->linesz;
  ufile_ptr bound = oxel_file_size_bound (w.file);
  // The size is compared with what remains after the start offset rather than by adding the two,
  // so a huge offset cannot wrap round. With a bound of 1000 and an offset of 900, up to 100 bytes
  // pass. A bound of 0 skips this test and leaves the read below to detect a short file.
  if (section->line_filepos < 0
      || (bound != 0 && (uint64_t (section->line_filepos) > bound || bytes > bound - uint64_t (section->line_filepos))))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  std::unique_ptr<oxel_byte, heap_free> raw (static_cast<oxel_byte *> (oxel_heap_alloc (bytes)));
  if (raw == nullptr || oxel_file_seek (w.file, section->line_filepos, SEEK_SET) != 0
      || uint64_t (oxel_file_read (raw.get (), bytes, w.file)) != bytes)
    {
      // A failed system call keeps its own error; any other failed seek or incomplete read is
      // reported as a short file.
      if (raw != nullptr && oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  std::vector<internal_lineno> &lines = w.lines[size_t (section->target_index)];
  lines.resize (count);
  for (uint64_t k = 0; k < count; k++)
    bd->swap_lineno_in (w.file, raw.get () + k * bd->linesz, &lines[k]);
  return true;
}

// The line-number entries of function symbol I: from its line-0 entry up
// to the next function's, counted for the final link.
bool
count_function_lines (object_walk &w, uint64_t i, asection *csect)
{
  const internal_syment &s = w.data->raw_syments[i].u.syment;
  // Slot i + 1 is the function's own aux entry, because the caller has made sure there are at
  // least two and the csect entry is the last. A zero pointer means the function has no line
  // numbers.
  uint64_t pointer = w.data->raw_syments[i + 1].u.auxent.x_sym.x_lnnoptr;
  if (pointer == 0)
    return true;
  auto *cache = static_cast<coff_section_cache *> (csect->format_data);
  asection *enclosing = cache != nullptr && cache->csect != nullptr ? cache->csect->enclosing : nullptr;
  if (enclosing == nullptr || enclosing == &oxel_abs_section || enclosing == &oxel_und_section)
    {
      _oxel_report_error ("%pB: `%s' has line numbers but no enclosing section", w.file, s.n_ptr);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  int target = enclosing->target_index;
  if (target <= 0 || size_t (target) >= w.lines.size () || enclosing->line_filepos < 0)
    return true;
  const std::vector<internal_lineno> &lines = w.lines[size_t (target)];
  uint64_t start = uint64_t (enclosing->line_filepos);
  unsigned linesz = xcoff_backend (w.file)->linesz;
  // The pointer is a file offset and has to land exactly on an entry of the enclosing section.
  // With a table at 1000 and 6-byte entries, 1012 is entry 2, while 1013 is ignored. Ignored
  // pointers leave the zeroed count as it is and are not errors.
  if (pointer < start || (pointer - start) % linesz != 0 || (pointer - start) / linesz >= lines.size ())
    return true;
  uint64_t first = (pointer - start) / linesz;
  if (lines[first].l_lnno != 0 || lines[first].l_addr != i)
    return true;
  // The opening entry is part of the count. If entries 2 to 5 have line numbers 0, 1, 2 and 0, a
  // function starting at 2 ends at 5 and gets a count of 3.
  uint64_t end = first + 1;
  while (end < lines.size () && lines[end].l_lnno != 0)
    end++;
  w.ld->lineno_counts[i] = uint32_t (end - first);
  if (csect->line_filepos == 0)
    csect->line_filepos = file_ptr (pointer);
  return true;
}

xcoff_csect_data *
csect_data (oxel *file, asection *section)
{
  // Both levels are made on first use from the file's arena and start zeroed, so unset fields read
  // as null or 0. A null result means an allocation failed.
  if (section->format_data == nullptr)
    section->format_data = oxel_arena_zalloc (file, sizeof (coff_section_cache));
  auto *cache = static_cast<coff_section_cache *> (section->format_data);
  if (cache == nullptr)
    return nullptr;
  if (cache->csect == nullptr)
    cache->csect = static_cast<xcoff_csect_data *> (oxel_arena_zalloc (file, sizeof (xcoff_csect_data)));
  return cache->csect;
}

// The index of the raw slot of a relocation's symbol, or -1 with "bad
// value" when it names no symbol of the file.
int64_t
reloc_symbol (object_walk &w, const internal_reloc &rel)
{
  // Being inside the table is not enough: the slot must also hold a symbol, since an index
  // pointing at an aux entry would make callers read aux data as a name and class.
  if (rel.r_symndx < 0 || uint64_t (rel.r_symndx) >= w.data->raw_syment_count
      || (w.data->raw_syments[rel.r_symndx].flags & COMBINED_IS_SYM) == 0)
    {
      _oxel_report_error ("%pB: relocation symbol index %ld is out of range", w.file, long (rel.r_symndx));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return -1;
    }
  return rel.r_symndx;
}

// A C_HIDEXT XMC_TC entry at slot I whose first relocation points at a
// global symbol of its own name: the entry of that name, and whether this
// TOC entry duplicates one already made (then it is dropped).
bool
examine_toc_entry (object_walk &w, uint64_t i, asection *enclosing, xcoff_link_hash_entry **owner, bool *drop)
{
  const internal_syment &s = w.data->raw_syments[i].u.syment;
  int target = enclosing->target_index;
  if (target <= 0 || size_t (target) >= w.relocs.size () || w.relocs[target] == nullptr)
    return true;
  internal_reloc *rels = w.relocs[target];
  uint64_t count = enclosing->relocation_count;
  // The search gives the first relocation at or after the address, so the equality test below is
  // needed to know that one really lies on this entry.
  uint64_t k = xcoff_first_reloc_at (rels, count, s.n_value);
  if (k >= count || rels[k].r_vaddr != s.n_value)
    return true;
  const internal_reloc &rel = rels[k];
  // r_size holds the field length in bits less one, so 63 means a 64-bit and 31 a 32-bit address.
  // Entries with another type or width are kept as ordinary csects.
  unsigned want_size = w.is64 ? 63 : 31;
  if (!(rel.r_type == R_POS || rel.r_type == R_TLSML) || rel.r_size != want_size)
    return true;
  int64_t t = reloc_symbol (w, rel);
  if (t < 0)
    return false;
  const internal_syment &ts = w.data->raw_syments[t].u.syment;
  if (ts.n_sclass == C_EXT || ts.n_sclass == C_WEAKEXT)
    {
      if (strcmp (ts.n_ptr, s.n_ptr) != 0)
        return true;
      xcoff_link_hash_entry *e = lookup (w.info, s.n_ptr, true, true, false);
      if (e == nullptr)
        return false;
      // This is set before the duplicate test, so relocations that name a dropped entry still lead
      // to the global symbol and, through it, to the TOC entry that was kept.
      w.ld->sym_hashes[i] = e;
      if (e->toc_section != nullptr)
        {
          *drop = true;
          // Marking the relocation now keeps finish_sections from reporting it as lying in no
          // csect, and makes it skip the relocation.
          w.reloc_csects[target][k] = &oxel_und_section;
          return true;
        }
      *owner = e;
    }
  else if (rel.r_type == R_TLSML && uint64_t (t) != i)
    return bad_value (w.file, "%pB: TOC entry `%s' has a R_TLSMLrelocation not targeting itself", s.n_ptr);
  return true;
}

// Gives the csect the relocations of its enclosing section from its start
// up to its end that no earlier csect took.
void
assign_relocs (object_walk &w, asection *csect, asection *enclosing, xcoff_csect_data *cd)
{
  int target = enclosing->target_index;
  if (enclosing->owner != w.file || target <= 0 || size_t (target) >= w.relocs.size () || w.relocs[target] == nullptr)
    return;
  internal_reloc *rels = w.relocs[target];
  uint64_t count = enclosing->relocation_count;
  uint64_t first = xcoff_first_reloc_at (rels, count, csect->vma);
  // The offset is stored as a file position, and xcoff_csect_relocs turns it back into an index.
  // With a table at 1000, 10-byte entries and first equal to 3, it is 1030, and (1030 - 1000) / 10
  // gives 3 again.
  cd->rel_filepos = uint64_t (enclosing->rel_filepos) + first * w.relsz;
  // Both the search and this stop condition need the relocations in ascending address order. The
  // end is exclusive, so a csect of size 0 takes none, and a relocation at the boundary goes to
  // the csect that starts there.
  for (uint64_t k = first; k < count && rels[k].r_vaddr < csect->vma + csect->size; k++)
    if (w.reloc_csects[target][k] == nullptr)
      {
        w.reloc_csects[target][k] = csect;
        csect->relocation_count++;
        csect->flags |= RELOC;
      }
}

bool
enter_symbol (object_walk &w, uint64_t i, unsigned smtyp, asection *section, oxel_vma value, asection *csect)
{
  const internal_syment &s = w.data->raw_syments[i].u.syment;
  const internal_auxent &aux = csect_aux (w.data, i);
  const char *name = s.n_ptr;
  xcoff_link_symbol_table *table = xcoff_link_table (w.info);
  if (table->static_link && (smtyp == XTY_SD || smtyp == XTY_LD) && aux.x_csect.x_smclas == XMC_GL)
    {
      // Global linkage code of an input is ignored in a static link.
      section = &oxel_und_section;
      value = 0;
    }
  xcoff_link_hash_entry *e;
  // Symbol wrapping applies to references but not to definitions, so the wrapping lookup is used
  // just for undefined symbols. The static-link case above has to come first, because it can turn
  // a definition into a reference.
  if (section == &oxel_und_section)
    e = reinterpret_cast<xcoff_link_hash_entry *> (
      oxel_link_hash_lookup_with_wrapping (w.file, w.info, name, true, true, false));
  else
    e = lookup (w.info, name, true, true, false);
  if (e == nullptr)
    return false;
  w.ld->sym_hashes[i] = e;
  bool new_is_def = section != &oxel_und_section && smtyp != XTY_CM;
  if (new_is_def && is_defined (&e->root))
    {
      // An entry on the undefined list has been referenced at some time, even if it is defined
      // now. The tail of the list has no successor, so it needs the second test.
      bool referenced = e->root.undefined_next != nullptr || table->root.undefined_tail == &e->root;
      if ((e->flags & XSYM_SHARED_DEF) != 0 && (e->flags & XSYM_DEFINED) == 0)
        {
          // The object's definition replaces the shared object's.
          e->root.kind = LINK_SYM_UNDEFINED;
          e->root.u.undefined.file = e->root.u.defined.section->owner;
        }
      else if (w.file->containing_archive != nullptr)
        {
          // A member pulled in for some other symbol may define this one again. The earlier
          // definition stands, and the member's own is entered as a mere reference.
          section = &oxel_und_section;
          value = 0;
        }
      else if (s.n_sclass == C_WEAKEXT || e->root.kind == LINK_SYM_WEAK_DEFINED || referenced)
        ;
      else if (e->smclas == aux.x_csect.x_smclas)
        {
          // AIX tolerates a duplicate that nobody refers to. The first definition is kept, the
          // second becomes a reference, and the flag remembers the clash so that the branch below
          // can report it if a later undefined or common symbol names it. Duplicates that are weak
          // or already referenced go unchanged to the generic rules instead.
          e->flags |= XSYM_MULTIPLY_DEFINED;
          section = &oxel_und_section;
          value = 0;
        }
    }
  else if ((section == &oxel_und_section || smtyp == XTY_CM) && is_defined (&e->root)
           && (e->flags & XSYM_MULTIPLY_DEFINED) != 0)
    {
      if (w.info->hooks->multiple_definition != nullptr)
        w.info->hooks->multiple_definition (w.info, &e->root, w.file, section, value);
      // Clearing the flag after the report keeps further references to the same symbol from
      // reporting it again.
      e->flags &= ~XSYM_MULTIPLY_DEFINED;
    }
  unsigned vis = s.n_type & SYM_V_MASK;
  if ((e->flags & XSYM_SHARED_DEF) != 0 && (vis == SYM_V_HIDDEN || vis == SYM_V_INTERNAL))
    e->flags &= ~XSYM_SHARED_DEF;
  else if (vis != 0 && (e->visibility == 0 || e->visibility > vis))
    e->visibility = uint16_t (vis);

  flagword flags = s.n_sclass == C_EXT ? SYMBOL_GLOBAL : SYMBOL_WEAK;
  // The linker reads no csect line numbers: cut the list after the real
  // sections for the call.
  asection *last = w.file->last_section;
  asection *cut = w.real.empty () ? nullptr : w.real.back ();
  asection *rest = cut != nullptr ? cut->next : nullptr;
  if (cut != nullptr)
    {
      cut->next = nullptr;
      w.file->last_section = cut;
    }
  oxel_link_hash_entry *added = &e->root;
  bool ok = _oxel_generic_link_add_one_symbol (w.info, w.file, name, flags, section, value, nullptr, true, true,
                                                &added);
  // The section list is joined up again before the result is tested, so a failure does not leave
  // the file without its csects.
  if (cut != nullptr)
    {
      cut->next = rest;
      w.file->last_section = last;
    }
  if (!ok)
    return false;
  if (smtyp == XTY_CM && csect != nullptr)
    {
      // If the table's common entry uses this csect, the alignment of the csect aux entry is
      // carried over to it. Otherwise another definition or common prevailed, and this csect must
      // take up no space.
      if (e->root.kind == LINK_SYM_COMMON && e->root.u.common.info != nullptr
          && e->root.u.common.info->section == csect)
        e->root.u.common.info->align_log2 = csect->align_log2;
      else
        csect->size = 0;
    }
  if (w.same_vector)
    {
      // SECTION may have been changed to the undefined one above, so a definition that lost counts
      // as a reference here. A reference sets the storage class just when it is still XMC_UA,
      // while a definition replaces it.
      bool defines = !(smtyp == XTY_ER || smtyp == XTY_CM || section == &oxel_und_section);
      e->flags |= defines ? XSYM_DEFINED : XSYM_REFERENCED;
      if (defines || e->smclas == XMC_UA)
        e->smclas = aux.x_csect.x_smclas;
    }
  return true;
}

bool
walk_symbols (object_walk &w)
{
  xcoff_file_data *data = w.data;
  xcoff_link_symbol_table *table = xcoff_link_table (w.info);
  asection *current = nullptr;
  bool made_any = false;
  uint64_t count = data->raw_syment_count;
  for (uint64_t i = 0; i < count; i += 1 + data->raw_syments[i].u.syment.n_numaux)
    {
      const internal_syment &s = data->raw_syments[i].u.syment;
      const char *name = s.n_ptr;
      if (s.n_sclass != C_EXT && s.n_sclass != C_HIDEXT && s.n_sclass != C_WEAKEXT)
        {
          // A file or DWARF symbol ends the current csect, so symbols after it are not credited to
          // the csect before it. Such symbols, and others met before the first csect is made, are
          // mapped to the real section of their section number.
          bool ends = s.n_sclass == C_FILE || s.n_sclass == C_DWARF;
          if (ends)
            current = nullptr;
          if (current != nullptr)
            w.ld->csects[i] = current;
          else if (!made_any || ends)
            w.ld->csects[i] = coff_section_of_index (w.file, s.n_scnum);
          continue;
        }
      if (s.n_numaux == 0)
        {
          _oxel_report_error ("%pB: class %d symbol `%s' has no aux entries", w.file, int (s.n_sclass), name);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      bool lines_kept = w.info->strip_mode == 0 || w.info->strip_mode == 2;
      if ((s.n_type & 0x30) == 0x20 && s.n_numaux >= 2 && current != nullptr && lines_kept
          && !count_function_lines (w, i, current))
        return false;
      const internal_auxent &aux = csect_aux (data, i);
      // The low three bits are the csect type and the upper five the log2 of the alignment. A
      // value of 17 gives type 1, which is XTY_SD, and 17 >> 3 = 2, an alignment of 4 bytes.
      unsigned smtyp = aux.x_csect.x_smtyp & 7;
      unsigned smclas = aux.x_csect.x_smclas;
      bool external = is_external_class (s.n_sclass, smclas);
      asection *section = nullptr;
      oxel_vma value = 0;
      asection *csect = nullptr;
      switch (smtyp)
        {
        case XTY_ER:
          if (s.n_sclass == C_HIDEXT || s.n_scnum != 0 || aux.x_csect.x_scnlen != 0)
            {
              _oxel_report_error ("%pB: bad XTY_ER symbol `%s': class %d scnum %d scnlen %ld", w.file, name,
                                  int (s.n_sclass), int (s.n_scnum), long (aux.x_csect.x_scnlen));
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          // An external reference of class XMC_XO names a fixed address and needs no definition,
          // so it is entered as absolute with its value; other references are undefined with value
          // 0.
          section = smclas == XMC_XO ? &oxel_abs_section : &oxel_und_section;
          value = smclas == XMC_XO ? s.n_value : 0;
          break;
        case XTY_SD:
          {
            xcoff_link_hash_entry *toc_owner = nullptr;
            if (smclas == XMC_TC0)
              {
                if (s.n_sclass != C_HIDEXT || aux.x_csect.x_scnlen != 0)
                  {
                    _oxel_report_error ("%pB: XMC_TC0 symbol `%s' is class %d scnlen %lu", w.file, name,
                                        int (s.n_sclass), (unsigned long) aux.x_csect.x_scnlen);
                    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                    return false;
                  }
                w.ld->toc_value = s.n_value;
              }
            asection *enclosing = coff_section_of_index (w.file, s.n_scnum);
            bool drop = false;
            // The duplicate test runs before a section is made, so a dropped entry leaves no trace
            // in the section list. Just entries holding a single address qualify, 8 or 4 bytes by
            // format, and enclosing must be a real section because its relocations are searched.
            if (smclas == XMC_TC && s.n_sclass == C_HIDEXT && w.same_vector
                && aux.x_csect.x_scnlen == (w.is64 ? 8u : 4u) && enclosing != &oxel_und_section
                && enclosing != &oxel_abs_section
                && !examine_toc_entry (w, i, enclosing, &toc_owner, &drop))
              return false;
            // CSECT is still null here, so the slot's csect stays null and the current csect does
            // not change.
            if (drop)
              break;
            csect = xcoff_csect_section_for_class (w.file, &aux, name);
            if (csect == nullptr)
              return false;
            // The order of these tests keeps the unsigned subtractions from wrapping. For a
            // section at 0x100 of size 0x40, a csect at 0x120 of length 0x30 fails, as its offset
            // 0x20 exceeds 0x40 - 0x30 = 0x10. Absolute csects have no bounds to check.
            if (enclosing == &oxel_und_section
                || (enclosing != &oxel_abs_section
                    && (s.n_value < enclosing->vma || aux.x_csect.x_scnlen > enclosing->size
                        || s.n_value - enclosing->vma > enclosing->size - aux.x_csect.x_scnlen)))
              return bad_value (w.file, "%pB: csect `%s' not in enclosing section", name);
            csect->vma = s.n_value;
            csect->lma = s.n_value;
            csect->filepos = enclosing->filepos + file_ptr (s.n_value - enclosing->vma);
            csect->size = aux.x_csect.x_scnlen;
            csect->prior_size = aux.x_csect.x_scnlen;
            csect->flags = ALLOC | LOAD | CONTENTS;
            csect->align_log2 = aux.x_csect.x_smtyp >> 3;
            xcoff_csect_data *cd = csect_data (w.file, csect);
            if (cd == nullptr)
              return false;
            cd->enclosing = enclosing;
            cd->lineno_count = enclosing->lineno_count;
            cd->first_symndx = int64_t (i);
            // This needs the address and size set above, since they decide which relocations fall
            // inside the csect.
            assign_relocs (w, csect, enclosing, cd);
            if (external)
              {
                section = csect;
                value = 0;
              }
            // From here on, examine_toc_entry drops further entries for the same global symbol.
            if (toc_owner != nullptr)
              toc_owner->toc_section = csect;
            made_any = true;
            current = csect;
            break;
          }
        case XTY_LD:
          {
            // For a label, x_scnlen is not a length but the symbol index of its containing csect.
            // That index must be lower than the label's own, because csects are recorded as the
            // walk proceeds. An index of a dropped TOC entry or an aux slot finds null and is
            // rejected.
            uint64_t at = aux.x_csect.x_scnlen;
            asection *owner = at < i ? w.ld->csects[at] : nullptr;
            if (owner == nullptr || owner == &oxel_abs_section || owner == &oxel_und_section
                || (owner->flags & CONTENTS) == 0)
              return bad_value (w.file, "%pB: misplaced XTY_LD `%s'", name);
            section = owner;
            // Values are kept relative to the csect, so they stay right when it moves: a label at
            // 0x230 in a csect at 0x200 gets 0x30.
            value = s.n_value - owner->vma;
            csect = owner;
            break;
          }
        case XTY_CM:
          {
            const char *cname = smclas == XMC_TD ? ".td" : smclas == XMC_UL ? ".tbss" : ".bss";
            flagword cflags = ALLOC | (smclas == XMC_UL ? THREAD_LOCAL : 0);
            csect = oxel_add_section_with_flags (w.file, cname, cflags);
            xcoff_csect_data *cd = csect != nullptr ? csect_data (w.file, csect) : nullptr;
            if (cd == nullptr)
              return false;
            csect->vma = s.n_value;
            csect->size = aux.x_csect.x_scnlen;
            csect->align_log2 = aux.x_csect.x_smtyp >> 3;
            cd->first_symndx = int64_t (i);
            // The generic code takes a common symbol's size from its value, so the length goes
            // there and the section stays empty until the symbol is allocated. A local one is not
            // entered in the table and keeps its full size in the csect.
            if (external)
              {
                section = csect;
                csect->flags |= IS_COMMON;
                csect->size = 0;
                value = aux.x_csect.x_scnlen;
              }
            made_any = true;
            current = csect;
            break;
          }
        default:
          _oxel_report_error ("%pB: symbol `%s' has unrecognized csect type %d", w.file, name, int (smtyp));
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      if ((smtyp == XTY_SD || smtyp == XTY_CM) && smclas != XMC_TC && smclas != XMC_TD)
        {
          // The position in this list is the index into special_sections, so the order must not
          // change on its own. TOC classes are left out above because a TOC entry of such a name
          // holds an address and is not the named place itself.
          static constexpr const char *special[6] = {"_text", "_etext", "_data", "_edata", "_end", "end"};
          for (int k = 0; k < 6; k++)
            if (strcmp (name, special[k]) == 0)
              table->special_sections[k] = csect;
        }
      if (external && section != nullptr && !enter_symbol (w, i, smtyp, section, value, csect))
        return false;
      // Later labels find their csect through this slot. A reference stores the undefined or
      // absolute section instead, both of which the label case rejects.
      w.ld->csects[i] = smtyp == XTY_ER ? section : csect;
      // A label extends its owner's range as well, so first_symndx to last_symndx runs from the
      // csect's own symbol to the last label seen in it.
      if (csect != nullptr && csect->format_data != nullptr)
        {
          xcoff_csect_data *cd = static_cast<coff_section_cache *> (csect->format_data)->csect;
          if (cd != nullptr)
            cd->last_symndx = int64_t (i);
        }
    }
  return true;
}

// Whether a member is wanted: one of its definitions satisfies an
// undefined reference that the linker agrees to take from it.
struct member_probe
{
  oxel_link_info *info;
  oxel *member;
  bool *needed;
  bool check_shared;
};

// False once the member is needed, which stops the scan.
bool
probe_name (member_probe &p, const char *name)
{
  // The lookup does not create an entry, so probing a member that is not taken leaves the table
  // unchanged.
  xcoff_link_hash_entry *e = lookup (p.info, name, false, false, false);
  // Weak undefined and common entries do not pull in a member. With check_shared set, neither does
  // a reference that a shared object already supplies.
  if (e == nullptr || e->root.kind != LINK_SYM_UNDEFINED || (p.check_shared && (e->flags & XSYM_SHARED_DEF) != 0))
    return true;
  oxel *slot = p.member;
  if (p.info->hooks->archive_member_wanted != nullptr
      && !p.info->hooks->archive_member_wanted (p.info, p.member, name, &slot))
    return true;
  // The hook may name another file in place of the member, and xcoff_link_want_member then links
  // that one.
  p.member = slot;
  *p.needed = true;
  return false;
}

bool
probe_loader_symbol (void *data, const internal_loader_symbol &, const char *name)
{
  return probe_name (*static_cast<member_probe *> (data), name);
}

// Checks that every relocation found a csect, pairs called function code
// with its descriptor and empties the real sections.
bool
finish_sections (object_walk &w)
{
  for (asection *section : w.real)
    {
      if ((section->flags & DEBUGGING) != 0)
        continue;
      int target = section->target_index;
      internal_reloc *rels = target > 0 && size_t (target) < w.relocs.size () ? w.relocs[target] : nullptr;
      for (uint64_t k = 0; rels != nullptr && k < section->relocation_count; k++)
        {
          asection *csect = w.reloc_csects[target][k];
          if (csect == nullptr)
            {
              _oxel_report_error ("%pB: reloc %s:%ld not in csect", w.file, section->name, long (k));
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          // Relocations of dropped TOC entries have no csect left to act for, and descriptors are
          // paired just when the input has the output's format.
          if (!w.same_vector || csect == &oxel_und_section)
            continue;
          int64_t t = reloc_symbol (w, rels[k]);
          if (t < 0)
            return false;
          xcoff_link_hash_entry *h = w.ld->sym_hashes[t];
          // The hash slot is null for symbols that were not entered globally. A leading dot marks
          // function code, so a relocation against it counts as a call.
          if (h == nullptr || h->root.root.string[0] != '.')
            continue;
          if (h->descriptor == nullptr)
            {
              xcoff_link_hash_entry *d = lookup (w.info, h->root.root.string + 1, true, true, false);
              if (d == nullptr)
                return false;
              // A descriptor nobody has mentioned yet is entered as undefined, so that a later
              // input can define it. One that already has a state keeps it.
              if (d->root.kind == LINK_SYM_NEW)
                {
                  oxel_link_hash_entry *added = &d->root;
                  if (!_oxel_generic_link_add_one_symbol (w.info, w.file, d->root.root.string, 0, &oxel_und_section,
                                                          0, nullptr, false, false, &added))
                    return false;
                }
              d->flags |= XSYM_DESCRIPTOR;
              d->descriptor = h;
              h->descriptor = d;
            }
          h->flags |= XSYM_CALLED;
        }
      // The contents now belong to the csects, and a real section keeping its size would put them
      // in the output twice. The .debug section is not divided into csects in this way, so it
      // keeps its size.
      if (strcmp (section->name, ".debug") != 0)
        section->size = 0;
      section->lineno_count = 0;
      section->flags &= ~RELOC;
      section->relocation_count = 0;
    }
  return true;
}
}

bool
xcoff_link_define_common (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry)
{
  if (!_oxel_link_allocate_common_symbol (output, info, entry))
    return false;
  // The cast is valid just when the link table holds XCOFF entries. The allocated common then
  // counts as defined by a regular object.
  if (xcoff_link_output (info))
    reinterpret_cast<xcoff_link_hash_entry *> (entry)->flags |= XSYM_DEFINED;
  return true;
}

uint64_t
xcoff_first_reloc_at (const internal_reloc *relocs, uint64_t count, uint64_t address)
{
  uint64_t low = 0, high = count;
  // Everything below low is under the address and everything from high on is at or above it, so
  // equal addresses yield the first. For addresses 0, 8, 8, 12 a search for 8 gives 1, for 9 gives
  // 3, and for 20 gives the count, 4. The array must be sorted by address.
  while (low < high)
    {
      uint64_t mid = low + (high - low) / 2;
      if (relocs[mid].r_vaddr < address)
        low = mid + 1;
      else
        high = mid;
    }
  return low;
}

internal_reloc *
xcoff_csect_relocs (oxel *file, asection *section, bool cache, internal_reloc *copy)
{
  auto *sc = static_cast<coff_section_cache *> (section->format_data);
  xcoff_csect_data *cd = sc != nullptr ? sc->csect : nullptr;
  const xcoff_backend_data *bd = xcoff_backend (file);
  if (cd != nullptr && cd->enclosing != nullptr)
    {
      // A csect's relocations are a slice of its enclosing section's.
      asection *enclosing = cd->enclosing;
      auto *ec = static_cast<coff_section_cache *> (enclosing->format_data);
      internal_reloc *all = ec != nullptr ? ec->relocs : nullptr;
      // The enclosing section is read with caching on, so that its csects share a single array.
      // This has to happen before finish_sections sets its relocation count to 0, after which a
      // first read would fail.
      if (all == nullptr)
        all = xcoff_csect_relocs (file, enclosing, true, nullptr);
      if (all == nullptr)
        return nullptr;
      uint64_t first = (cd->rel_filepos - uint64_t (enclosing->rel_filepos)) / bd->relsz;
      internal_reloc *slice = all + first;
      // Without a copy buffer the caller gets a pointer into the shared array: it must not free
      // it, and changes to it show in the cached relocations.
      if (copy == nullptr)
        return slice;
      memcpy (copy, slice, section->relocation_count * sizeof (internal_reloc));
      return copy;
    }
  if (sc != nullptr && sc->relocs != nullptr)
    return sc->relocs;
  // A real section: read and swap its own entries.
  uint64_t count = section->relocation_count;
  ufile_ptr bound = oxel_file_size_bound (file);
  uint64_t bytes = count * bd->relsz;
  // A section without relocations is an error here, so callers must check the count first, as
  // xcoff_link_object_symbols does.
  if (count == 0 || (bound != 0 && (uint64_t (section->rel_filepos) > bound || bytes > bound - section->rel_filepos)))
    {
      oxel_set_error (count == 0 ? OXEL_ERROR_INVALID_VALUE : OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  std::unique_ptr<oxel_byte, heap_free> raw (static_cast<oxel_byte *> (oxel_heap_alloc (bytes)));
  if (raw == nullptr || oxel_file_seek (file, section->rel_filepos, SEEK_SET) != 0
      || uint64_t (oxel_file_read (raw.get (), bytes, file)) != bytes)
    {
      if (raw != nullptr && oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  auto *relocs = static_cast<internal_reloc *> (oxel_arena_zalloc (file, count * sizeof (internal_reloc)));
  if (relocs == nullptr)
    return nullptr;
  for (uint64_t k = 0; k < count; k++)
    bd->swap_reloc_in (file, raw.get () + k * bd->relsz, &relocs[k]);
  if (cache)
    {
      if (section->format_data == nullptr)
        section->format_data = oxel_arena_zalloc (file, sizeof (coff_section_cache));
      if (section->format_data != nullptr)
        static_cast<coff_section_cache *> (section->format_data)->relocs = relocs;
    }
  return relocs;
}

bool
xcoff_link_object_symbols (oxel *file, oxel_link_info *info)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  bool same_vector = file->vector == info->output_file->vector;
  if ((file->flags & DYNAMIC) != 0 && !table->static_link)
    {
      if (!shared_object_symbols (file, info))
        return false;
      // The linker's sections are made after the shared object's own list has been reset, as the
      // reset would otherwise discard them.
      return !same_vector || make_linker_sections (file, info);
    }
  // This comes before the section list is copied, so linker sections made in this file lie among
  // the real ones and ahead of the csects.
  if (same_vector && !make_linker_sections (file, info))
    return false;
  if (!xcoff_slurp_symbol_table (file))
    return oxel_last_error () == OXEL_ERROR_NONE || xcoff_data (file)->raw_syment_count == 0;
  object_walk w;
  w.file = file;
  w.info = info;
  w.data = xcoff_data (file);
  w.ld = xcoff_link_data (file);
  w.same_vector = same_vector;
  w.is64 = xcoff_backend (file)->is64;
  w.relsz = xcoff_backend (file)->relsz;
  if (w.ld == nullptr)
    return false;
  uint64_t count = w.data->raw_syment_count;
  w.ld->symbol_count = count;
  // The extra byte keeps the request above zero for an empty symbol table. The arrays start
  // zeroed, so a null or 0 slot means nothing has been recorded for that symbol.
  w.ld->sym_hashes = static_cast<xcoff_link_hash_entry **> (oxel_arena_zalloc (file, count * sizeof (void *) + 1));
  w.ld->csects = static_cast<asection **> (oxel_arena_zalloc (file, count * sizeof (void *) + 1));
  w.ld->lineno_counts = static_cast<uint32_t *> (oxel_arena_zalloc (file, count * sizeof (uint32_t) + 1));
  if (w.ld->sym_hashes == nullptr || w.ld->csects == nullptr || w.ld->lineno_counts == nullptr)
    return false;
  w.data->sym_hashes = reinterpret_cast<oxel_link_hash_entry **> (w.ld->sym_hashes);
  int highest = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      w.real.push_back (s);
      highest = std::max (highest, s->target_index);
    }
  // Target indices count from 1, so the highest index plus one gives every section a slot and
  // leaves slot 0 empty.
  w.relocs.assign (size_t (highest) + 1, nullptr);
  w.reloc_csects.resize (size_t (highest) + 1);
  w.lines.resize (size_t (highest) + 1);
  bool lines_kept = info->strip_mode == 0 || info->strip_mode == 2;
  for (asection *s : w.real)
    if ((s->flags & RELOC) != 0 && s->relocation_count != 0 && s->target_index > 0)
      {
        // Relocations are loaded before the symbol walk, which needs them both to examine TOC
        // entries and to hand them out to csects.
        internal_reloc *r = xcoff_csect_relocs (file, s, true, nullptr);
        if (r == nullptr)
          return false;
        w.relocs[s->target_index] = r;
        w.reloc_csects[s->target_index].assign (s->relocation_count, nullptr);
      }
  for (asection *s : w.real)
    if (lines_kept && s->lineno_count != 0 && s->target_index > 0 && !read_lines (w, s))
      return false;
  // The sections are emptied last, because the walk still uses their sizes, relocation counts and
  // line counts.
  return walk_symbols (w) && finish_sections (w);
}

bool
xcoff_link_want_member (oxel *member, oxel_link_info *info, oxel_link_hash_entry *, const char *, bool *needed)
{
  *needed = false;
  bool same_vector = member->vector == info->output_file->vector;
  member_probe p {info, member, needed, true};
  if ((member->flags & DYNAMIC) != 0 && !xcoff_link_table (info)->static_link && same_vector)
    {
      asection *loader = oxel_lookup_section (member, ".loader");
      // A shared member without loader contents exports nothing, so it is passed over without an
      // error.
      if (loader == nullptr || (loader->flags & CONTENTS) == 0)
        return true;
      // The walk also returns false when probe_loader_symbol stops it on a match, so it counts as
      // a failure just when the member has not been found needed.
      if (!xcoff_walk_loader_symbols (member, probe_loader_symbol, &p) && !*needed)
        return false;
    }
  else
    {
      if (!xcoff_slurp_symbol_table (member))
        return false;
      xcoff_file_data *data = xcoff_data (member);
      p.check_shared = same_vector;
      for (uint64_t i = 0; i < data->raw_syment_count; i += 1 + data->raw_syments[i].u.syment.n_numaux)
        {
          const internal_syment &s = data->raw_syments[i].u.syment;
          // Section number 0 marks an undefined symbol, which cannot satisfy a reference. The scan
          // ends at the first match, since one is enough to link the member.
          if ((s.n_sclass == C_EXT || s.n_sclass == C_WEAKEXT) && s.n_scnum != 0 && !probe_name (p, s.n_ptr))
            break;
        }
    }
  return !*needed || xcoff_link_object_symbols (p.member, info);
}

bool
xcoff_link_enter_symbols (oxel *file, oxel_link_info *info)
{
  if (!xcoff_link_output (info))
    {
      // Into another format's table XCOFF inputs enter as the generic
      // linker reads them; only shared objects need our loader view.
      if (file->format == OXEL_KIND_OBJECT && (file->flags & DYNAMIC) != 0)
        {
          _oxel_report_error ("%pB: XCOFF shared object when not producing XCOFF output", file);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      return _oxel_generic_enter_link_symbols (file, info);
    }
  switch (file->format)
    {
    case OXEL_KIND_OBJECT:
      return xcoff_link_object_symbols (file, info);
    case OXEL_KIND_ARCHIVE:
      {
        // The index scan comes first and calls xcoff_link_want_member for the members it proposes.
        // The loop below then visits the shared members, or all members of the output's format
        // when there is no index.
        if (file->has_index && !_oxel_link_scan_archive_index (file, info, xcoff_link_want_member))
          return false;
        for (oxel *member = oxel_open_next_member (file, nullptr); member != nullptr;
             member = oxel_open_next_member (file, member))
          {
            if (!oxel_probe_format (member, OXEL_KIND_OBJECT) || member->vector != info->output_file->vector)
              continue;
            if (file->has_index && (member->flags & DYNAMIC) == 0)
              continue;
            bool needed = false;
            // A needed member is linked inside this call, so the value of needed is not looked at
            // afterwards; false means an error and not an unwanted member.
            if (!xcoff_link_want_member (member, info, nullptr, nullptr, &needed))
              return false;
          }
        return true;
      }
    default:
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
}
