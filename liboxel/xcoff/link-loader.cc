// The loader section of an XCOFF link, in two steps between symbol input
// and the final link. Sizing runs garbage collection, decides which
// entries get loader symbols (imports, exports, the entry point and the
// targets of loader relocations) and fixes the size of ".loader"; building
// fills its header, import-file strings and string table, gives the
// linker-made sections their contents and decides, for every input symbol,
// whether it reaches the output symbol table and under which ".debug"
// name. The loader symbols and relocations themselves are written by the
// final link, into the space this file leaves between the header and the
// import strings.
#include "xcoff-link.h"
#include "xcoff-final.h"

#include <cstdlib>
#include <cstring>

using namespace xcoff;

namespace
{
// Releases the name buffer and zeroes its size and capacity, so a repeated call is harmless. It
// runs when sizing fails and again once building has copied the names into the section contents;
// the buffer must be one that free accepts.
void
free_loader_strings (xcoff_link_symbol_table *table)
{
  free (table->ldinfo.strings);
  table->ldinfo.strings = nullptr;
  table->ldinfo.string_size = 0;
  table->ldinfo.string_capacity = 0;
}

// Gives H a loader symbol with the next loader index.
bool
make_loader_symbol (xcoff_loader_state *ldinfo, xcoff_link_hash_entry *h)
{
  // An entry gets at most one loader symbol. A second one would take another index and orphan the
  // first.
  OXEL_ASSERT (h->ldsym == nullptr && (h->flags & XSYM_LOADER_SYM_BUILT) == 0);
  auto *ldsym = static_cast<internal_loader_symbol *> (
    oxel_arena_zalloc (ldinfo->output, sizeof (internal_loader_symbol)));
  if (ldsym == nullptr)
    {
      // size_dynamic ignores what the table walk returns and tests this flag afterwards, so each
      // failure here has to set it.
      ldinfo->failed = true;
      return false;
    }
  if ((h->flags & XSYM_IMPORTED) != 0)
    {
      if ((h->flags & XSYM_DESCRIPTOR) != 0)
        h->smclas = XMC_DS;
      // Until a loader symbol is made, ldindx of an imported entry holds the number of its import
      // file. It must be read here, before the assignment below overwrites it with the loader
      // index.
      ldsym->l_ifile = uint64_t (h->ldindx);
    }
  h->ldsym = ldsym;
  // Loader indices 0, 1 and 2 stand for .text, .data and .bss (see xcoff_create_ldrel), so real
  // symbols start at 3. With "__rtinit" already counted, ldsym_count is 1 and the next symbol gets
  // 4.
  h->ldindx = int64_t (ldinfo->ldsym_count) + 3;
  ldinfo->ldsym_count++;
  if (!xcoff_backend (ldinfo->output)->loader->place_loader_symbol_name (ldinfo->output, ldinfo, ldsym,
                                                                          h->root.root.string))
    {
      ldinfo->failed = true;
      return false;
    }
  // Set only once the name is placed, so the flag implies a complete loader symbol.
  h->flags |= XSYM_LOADER_SYM_BUILT;
  return true;
}

// What garbage collection leaves for the loader, per entry.
bool
after_gc_symbol (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  xcoff_loader_state *ldinfo = &table->ldinfo;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (entry);
  // make_rtinit_symbol has already given this entry its loader symbol and index 3; going on could
  // trip the assertion in make_loader_symbol.
  if ((h->flags & XSYM_RTINIT) != 0)
    return true;
  // A defined symbol left unmarked by collection still counts as kept when its section has no
  // owning file or comes from a file of another format than the output.
  if (table->gc && (h->flags & XSYM_KEPT) == 0 && is_defined (&h->root))
    {
      oxel *owner = h->root.u.defined.section->owner;
      if (owner == nullptr || owner->vector != info->output_file->vector)
        h->flags |= XSYM_KEPT;
    }
  if ((h->flags & XSYM_KEPT) == 0)
    return true;
  // Common symbols get their space only here, after the kept test, so a collected one takes none.
  // A section that already has a size is left alone.
  if (h->root.kind == LINK_SYM_COMMON && h->root.u.common.info != nullptr)
    {
      asection *common = h->root.u.common.info->section;
      OXEL_ASSERT (common != nullptr && (common->flags & IS_COMMON) != 0);
      if (common != nullptr && common->size == 0)
        common->size = h->root.u.common.size;
    }
  // Without a loader section there is nothing to export, but the common sizing above is still
  // needed, so this test has to follow it.
  if (table->loader_section == nullptr)
    return true;
  if (xcoff_auto_exports (info, h, ldinfo->auto_export_flags))
    h->flags |= XSYM_EXPORTED;
  // Not fatal: the entry gets no loader symbol and the walk goes on.
  if ((h->flags & XSYM_EXPORTED) != 0 && (h->flags & XSYM_WAS_UNDEFINED) != 0)
    {
      _oxel_report_error ("warning: attempt to export undefined symbol `%s'", h->root.root.string);
      return true;
    }
  // A loader symbol is needed for the entry point, for exports, and for loader relocation targets
  // that are neither defined nor common. Other relocation targets need no symbol of their own,
  // since a relocation can name their section by index.
  bool wanted = ((h->flags & XSYM_LOADER_RELOC) != 0 && !is_defined (&h->root) && h->root.kind != LINK_SYM_COMMON)
                || (h->flags & (XSYM_ENTRY | XSYM_EXPORTED)) != 0;
  if (!wanted)
    return true;
  return make_loader_symbol (ldinfo, h);
}

// Lays the section out as header, symbols, relocations, import strings, string table. With a
// 32-byte header, two 24-byte symbols and three 12-byte relocations, relocations start at 80 and
// import strings at 116; 20 bytes of import strings and 10 of names then put the string table at
// 136 and the section size at 146.
void
size_loader (xcoff_link_symbol_table *table)
{
  xcoff_loader_state *ldinfo = &table->ldinfo;
  internal_loader_header &hdr = table->ldhdr;
  // A zero version means the header was never filled. Otherwise unchanged counts mean that the
  // layout still holds, so calling this again is cheap.
  if (hdr.l_version != 0 && hdr.l_nsyms == ldinfo->ldsym_count && hdr.l_nreloc == ldinfo->ldrel_count)
    return;
  const xcoff_loader_layout *layout = xcoff_backend (ldinfo->output)->loader;
  // The count is at least 1 once measured, so zero marks import strings not yet measured; a later
  // resizing reuses the first result.
  if (hdr.l_nimpid == 0)
    {
      // The 3 covers the terminators of the library path and of two empty strings, which form the
      // first import entry. With "/usr/lib" that is 8 + 3 = 11; a record with an empty path,
      // "libc.a" and "shr.o" adds 0 + 6 + 5 + 3 = 14, giving length 25 and count 2.
      // xcoff_link_build_dynamic must write exactly these bytes.
      uint64_t length = strlen (ldinfo->library_path != nullptr ? ldinfo->library_path : "") + 3;
      uint64_t count = 1;
      for (const xcoff_import_file_record *r = table->imports; r != nullptr; r = r->next, count++)
        length += strlen (r->path) + strlen (r->file) + strlen (r->member) + 3;
      hdr.l_istlen = length;
      hdr.l_nimpid = count;
    }
  hdr.l_version = layout->version;
  hdr.l_nsyms = ldinfo->ldsym_count;
  hdr.l_nreloc = ldinfo->ldrel_count;
  hdr.l_symoff = layout->header_size;
  hdr.l_rldoff = layout->header_size + hdr.l_nsyms * layout->symbol_size;
  hdr.l_impoff = hdr.l_rldoff + hdr.l_nreloc * layout->reloc_size;
  hdr.l_stlen = ldinfo->string_size;
  // An empty string table is recorded with offset 0 rather than the offset where it would have
  // begun.
  hdr.l_stoff = ldinfo->string_size != 0 ? hdr.l_impoff + hdr.l_istlen : 0;
  table->loader_section->size = hdr.l_impoff + hdr.l_istlen + hdr.l_stlen;
}

// Gives "__rtinit" the first loader symbol, at fixed index 3. It must therefore run after
// size_dynamic resets ldsym_count and before the table walk hands out further indices.
bool
make_rtinit_symbol (oxel_link_info *info)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (info->link_table, "__rtinit", false, false, true));
  if (h == nullptr)
    {
      _oxel_report_error ("error: undefined symbol __rtinit");
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return false;
    }
  if (!xcoff_keep_symbol (info, h))
    return false;
  // XSYM_RTINIT is what makes after_gc_symbol pass over this entry later.
  h->flags |= XSYM_DEFINED | XSYM_RTINIT;
  // In the output's arena, so that it goes with the output.
  auto *ldsym = static_cast<internal_loader_symbol *> (
    oxel_arena_zalloc (info->output_file, sizeof (internal_loader_symbol)));
  if (ldsym == nullptr)
    return false;
  ldsym->l_scnum = 2;
  ldsym->l_smtype = XTY_SD;
  ldsym->l_smclas = XMC_RW;
  OXEL_ASSERT (table->ldinfo.ldsym_count == 0);
  h->ldsym = ldsym;
  h->ldindx = 3;
  table->ldinfo.ldsym_count = 1;
  if (!xcoff_backend (info->output_file)->loader->place_loader_symbol_name (info->output_file, &table->ldinfo,
                                                                             h->ldsym, "__rtinit"))
    return false;
  h->flags |= XSYM_LOADER_SYM_BUILT;
  // If no input defines the symbol, it becomes an absolute one, so that the defined part of the
  // union is valid for the value stored next.
  if (!is_defined (&h->root))
    {
      h->root.kind = LINK_SYM_DEFINED;
      h->root.u.defined.section = &oxel_abs_section;
    }
  h->root.u.defined.value = 0;
  h->flags |= XSYM_DEFINED | XSYM_KEPT;
  return true;
}

// Records the link options, then works in a fixed order: "__rtinit" first, then collection, then
// the walk that makes loader symbols, and the section size last. Each step relies on marks or
// counts left by the ones before it.
bool
size_dynamic (oxel *output, oxel_link_info *info, const char *libpath, const char *entry, uint64_t file_align,
              uint64_t maxstack, uint64_t maxdata, bool gc, int modtype, bool textro, int auto_export,
              asection **special_sections, bool rtld)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  xcoff_loader_state *ldinfo = &table->ldinfo;
  ldinfo->output = output;
  ldinfo->info = info;
  ldinfo->auto_export_flags = auto_export;
  ldinfo->failed = false;
  ldinfo->ldsym_count = 0;
  ldinfo->library_path = libpath;
  xcoff_file_data *data = xcoff_data (output);
  data->maxstack = maxstack;
  data->maxdata = maxdata;
  // Two characters packed into an int, the first in the higher byte: 0x314C is stored as '1' and
  // 'L'.
  data->modtype[0] = char ((modtype >> 8) & 0xff);
  data->modtype[1] = char (modtype & 0xff);
  table->file_align = file_align;
  table->textro = textro;
  table->rtld = rtld;

  if (table->loader_section != nullptr
      && (info->init_function != nullptr || info->fini_function != nullptr || rtld) && !make_rtinit_symbol (info))
    return false;
  // A relocatable output is never collected, whatever the caller asked for.
  bool collect = gc && info->output_kind != OXEL_OUTPUT_RELOCATABLE;
  if (!xcoff_link_collect (info, entry, auto_export, collect))
    return false;
  // The caller's array needs room for six entries. Sections that collection left unmarked are
  // handed back as null.
  for (int i = 0; i < 6; i++)
    {
      asection *s = table->special_sections[i];
      special_sections[i] = s != nullptr && (!table->gc || s->gc_marked != 0) ? s : nullptr;
    }
  // With no inputs the loader section stays unsized here; the zero header version makes
  // xcoff_link_build_dynamic size it instead.
  if (info->first_input == nullptr)
    return true;
  oxel_link_hash_walk (info->link_table, after_gc_symbol, info);
  if (ldinfo->failed)
    return false;
  // Has to follow the walk, which settles both the number of loader symbols and the length of
  // their names.
  if (table->loader_section != nullptr)
    size_loader (table);
  return true;
}

// The name of raw symbol I of FILE for the strip decisions: from its
// ".debug" contents (bounds-checked: the offset comes from the file) or the
// name the reader gave it. Null with "bad value" for an offset outside.
const char *
input_symbol_name (oxel *file, const internal_syment &s, const oxel_byte *debug, uint64_t debug_size)
{
  // The reader's name serves when .debug was not loaded, when the name is held inline (n_zeroes
  // not 0), when the offset is 0, or when the storage class lacks the 0x80 bit that marks names
  // kept in .debug.
  if (debug == nullptr || s.n_zeroes != 0 || s.n_offset == 0 || (s.n_sclass & 0x80) == 0)
    return s.n_ptr;
  if (s.n_offset >= debug_size)
    {
      _oxel_report_error ("%pB: symbol name offset %lu lies outside .debug", file, (unsigned long) s.n_offset);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  const char *start = reinterpret_cast<const char *> (debug + s.n_offset);
  // strnlen returning the whole remainder means no terminator was found. At offset 90 of a
  // 100-byte section, a result of 10 is refused, while 9 means the last byte ends the name.
  if (strnlen (start, size_t (debug_size - s.n_offset)) == debug_size - s.n_offset)
    {
      _oxel_report_error ("%pB: symbol name at .debug offset %lu is not terminated", file,
                          (unsigned long) s.n_offset);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  return start;
}

// Frees the .debug copy on every way out of decide_input_symbols. It must not be copied, as both
// objects would free the same pointer.
struct heap_bytes
{
  oxel_byte *p = nullptr;
  ~heap_bytes () { free (p); }
};

// Decides for every raw symbol of INPUT whether it reaches the output.
bool
decide_input_symbols (oxel_link_info *info, oxel *input)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  xcoff_file_data *data = xcoff_data (input);
  xcoff_link_file_data *ld = data != nullptr ? data->link : nullptr;
  if (ld == nullptr || ld->sym_hashes == nullptr)
    return true;
  uint64_t count = ld->symbol_count;
  // One slot per raw symbol: -2 for dropped symbols and auxiliary entries, -1 for a kept symbol
  // without a .debug name, otherwise the name's offset in the output .debug string table. The
  // extra slot avoids a request for zero bytes.
  ld->debug_index = static_cast<int64_t *> (oxel_arena_zalloc (input, (count + 1) * sizeof (int64_t)));
  if (ld->debug_index == nullptr)
    return false;
  heap_bytes debug;
  uint64_t debug_size = 0;
  asection *debug_section = oxel_lookup_section (input, ".debug");
  // The names are read only in modes that may use them. Otherwise debug.p stays null, and any
  // symbol that is still kept gets -1.
  if (info->strip_mode != 3 && info->strip_mode != 1 && info->discard_mode != 3 && debug_section != nullptr
      && (debug_section->flags & CONTENTS) != 0 && debug_section->size != 0)
    {
      // The section size comes from the file, so it is compared with the file's own size before
      // memory is requested. A bound of 0 skips the comparison.
      ufile_ptr bound = oxel_file_size_bound (input);
      if (bound != 0 && debug_section->size > bound)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      debug.p = static_cast<oxel_byte *> (oxel_heap_alloc (debug_section->size));
      if (debug.p == nullptr || !oxel_read_section_contents (input, debug_section, debug.p, 0, debug_section->size))
        return false;
      debug_size = debug_section->size;
    }
  // Steps from symbol to symbol over the auxiliary entries. A symbol at 4 with two of them marks
  // slots 5 and 6 with -2 and continues at 7.
  for (uint64_t i = 0; i < count; i += 1 + data->raw_syments[i].u.syment.n_numaux)
    {
      const internal_syment &s = data->raw_syments[i].u.syment;
      for (uint64_t k = 1; k <= s.n_numaux && i + k < count; k++)
        ld->debug_index[i + k] = -2;
      const internal_auxent *aux = nullptr;
      bool csect_class = s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT;
      if (csect_class)
        {
          OXEL_ASSERT (s.n_numaux != 0);
          // The csect data sits in the last auxiliary entry, which must lie inside the table. With
          // 10 entries, a symbol at 8 may have one (index 9); with two it would need index 10 and
          // is dropped.
          if (s.n_numaux == 0 || i + s.n_numaux >= count)
            {
              ld->debug_index[i] = -2;
              continue;
            }
          aux = &data->raw_syments[i + s.n_numaux].u.auxent;
        }
      const char *debug_name = nullptr;
      // Repeats the conditions of input_symbol_name, so that a null result there can only mean a
      // bad offset or an unterminated name.
      if (debug.p != nullptr && s.n_zeroes == 0 && s.n_offset != 0 && (s.n_sclass & 0x80) != 0)
        {
          debug_name = input_symbol_name (input, s, debug.p, debug_size);
          if (debug_name == nullptr)
            return false;
        }
      asection *csect = ld->csects[i];
      xcoff_link_hash_entry *h = ld->sym_hashes[i];
      bool strip = false;
      // The first matching rule decides. The null test leads because later rules and the line
      // count below dereference csect. External symbols need a hash entry that no earlier symbol
      // has claimed and for which this csect is final: if two files refer to an undefined symbol,
      // the first one processed that keeps it outputs it and the second is dropped.
      if (csect == nullptr)
        strip = true;
      else if (table->gc && csect != &oxel_abs_section && csect != &oxel_und_section && csect->gc_marked == 0)
        strip = true;
      else if (s.n_sclass == C_STAT || (s.n_sclass == C_HIDEXT && aux != nullptr && aux->x_csect.x_smclas == XMC_TC0))
        strip = true;
      else if (info->strip_mode == 3)
        strip = true;
      else if ((s.n_sclass == C_EXT || s.n_sclass == C_WEAKEXT)
               && (h == nullptr || (h->flags & XSYM_OUTPUT_CLAIMED) != 0 || !xcoff_final_definition_p (input, h, csect)))
        strip = true;
      else if (info->discard_mode == 3 && s.n_sclass != C_EXT && s.n_sclass != C_WEAKEXT
               && !(s.n_sclass == C_HIDEXT && aux != nullptr && (aux->x_csect.x_smtyp & 7) == XTY_SD))
        strip = true;
      else if (info->strip_mode == 1 && s.n_scnum == N_DEBUG)
        strip = true;
      else if (info->strip_mode == 2 || info->discard_mode == 2)
        {
          // Reached only in the modes that decide by name. A .debug name takes precedence over the
          // reader's.
          const char *name = debug_name != nullptr ? debug_name : s.n_ptr;
          if (name == nullptr)
            return false;
          if (info->strip_mode == 2
              && (info->keep_names == nullptr || oxel_hash_lookup (info->keep_names, name, false, false) == nullptr))
            strip = true;
          else if (info->discard_mode == 2 && s.n_sclass != C_EXT && s.n_sclass != C_WEAKEXT
                   && !(s.n_sclass == C_HIDEXT && aux != nullptr && (aux->x_csect.x_smtyp & 7) == XTY_SD)
                   && input->vector->is_local_label != nullptr && input->vector->is_local_label (input, name))
            strip = true;
        }
      if (strip)
        {
          ld->debug_index[i] = -2;
          continue;
        }
      if (debug_name != nullptr)
        {
          // debug_name points into the buffer freed on return, so the string table must not hold
          // on to that pointer.
          oxel_size_type at = _oxel_strtab_hash_add (table->debug_strtab, debug_name, true, true);
          if (at == (oxel_size_type) -1)
            return false;
          ld->debug_index[i] = int64_t (at);
        }
      else
        ld->debug_index[i] = -1;
      // Claimed only after the symbol has passed every rule, so a dropped occurrence leaves the
      // entry free for a later file.
      if (h != nullptr)
        h->flags |= XSYM_OUTPUT_CLAIMED;
      // Only kept symbols add their line numbers, which keeps the output section's count in step
      // with the symbols written.
      if (csect->output_section != nullptr && ld->lineno_counts != nullptr)
        csect->output_section->lineno_count += ld->lineno_counts[i];
    }
  // The names needed from here are now in the shared string table, so the input's own .debug takes
  // no space in the output.
  if (debug_section != nullptr)
    debug_section->size = 0;
  return true;
}
}

// For another output format this succeeds with all six special sections null, so the caller need
// not tell the cases apart. On failure the loader names gathered so far are released.
bool
xcoff_link_size_dynamic (oxel *output, oxel_link_info *info, const char *libpath, const char *entry,
                         uint64_t file_align, uint64_t maxstack, uint64_t maxdata, bool gc, int modtype,
                         bool textro, int auto_export, asection **special_sections, bool rtld)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF || !xcoff_link_output (info))
    {
      for (int i = 0; i < 6; i++)
        special_sections[i] = nullptr;
      return true;
    }
  if (size_dynamic (output, info, libpath, entry, file_align, maxstack, maxdata, gc, modtype, textro, auto_export,
                    special_sections, rtld))
    return true;
  free_loader_strings (xcoff_link_table (info));
  return false;
}

bool
xcoff_link_build_dynamic (oxel *output, oxel_link_info *info)
{
  if (output->vector->flavour != OXEL_FLAVOUR_XCOFF || !xcoff_link_output (info))
    return true;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  xcoff_loader_state *ldinfo = &table->ldinfo;
  if (asection *loader = table->loader_section; loader != nullptr)
    {
      internal_loader_header &hdr = table->ldhdr;
      OXEL_ASSERT (ldinfo->ldsym_count == hdr.l_nsyms && hdr.l_nreloc == ldinfo->ldrel_count);
      // Sizing may not have run (no inputs); size it now so that the
      // header and the contents agree.
      if (hdr.l_version == 0 || ldinfo->ldsym_count != hdr.l_nsyms || hdr.l_nreloc != ldinfo->ldrel_count)
        size_loader (table);
      // Zeroed, so the gap for symbols and relocations is blank until the final link fills it. The
      // extra byte keeps the request above zero.
      auto *contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, loader->size + 1));
      if (contents == nullptr)
        return false;
      loader->contents = contents;
      xcoff_backend (output)->loader->header_out (output, &hdr, contents);
      oxel_byte *p = contents + hdr.l_impoff;
      // Writes one terminated string and moves p past it; a null pointer counts as empty, just as
      // in the length computed by size_loader.
      auto put = [&p] (const char *text) {
        size_t n = strlen (text != nullptr ? text : "");
        memcpy (p, text != nullptr ? text : "", n);
        p[n] = 0;
        p += n + 1;
      };
      // The first import entry is the library path followed by two empty strings. The records
      // after it use the same three-string form.
      put (ldinfo->library_path);
      put ("");
      put ("");
      for (const xcoff_import_file_record *r = table->imports; r != nullptr; r = r->next)
        {
          put (r->path);
          put (r->file);
          put (r->member);
        }
      OXEL_ASSERT (uint64_t (p - contents) == hdr.l_impoff + hdr.l_istlen);
      if (hdr.l_stlen != 0)
        memcpy (contents + hdr.l_stoff, ldinfo->strings, hdr.l_stlen);
      // The names now live in the section contents, so the working buffer is no longer needed.
      free_loader_strings (table);
    }
  // These sections get zero-filled memory of their present size, so they must not grow after this
  // point.
  for (asection *s : {table->linkage_section, table->toc_section, table->descriptor_section})
    if (s != nullptr && s->size != 0)
      {
        s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, s->size));
        if (s->contents == nullptr)
          return false;
      }
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      // Inputs of another format take no part, nor do shared objects unless the link is static.
      if (input->vector != output->vector || ((input->flags & DYNAMIC) != 0 && !table->static_link))
        continue;
      if (!decide_input_symbols (info, input))
        return false;
    }
  // Must follow the loop, since each input may add names to the string table.
  if (info->strip_mode != 3 && table->debug_section != nullptr)
    table->debug_section->size = _oxel_strtab_hash_size (table->debug_strtab);
  table->dynamic_built = true;
  return true;
}

// Tells whether INPUT's symbol in CSECT is the one to output for H. A definition must match the
// very section recorded in H and not be absolute; a common must have its space in INPUT. An
// undefined symbol qualifies in every file, leaving XSYM_OUTPUT_CLAIMED to pick one. Other kinds
// abort.
bool
xcoff_final_definition_p (oxel *input, xcoff_link_hash_entry *h, asection *csect)
{
  switch (h->root.kind)
    {
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      return csect != &oxel_abs_section && h->root.u.defined.section == csect;
    case LINK_SYM_COMMON:
      return h->root.u.common.info != nullptr && h->root.u.common.info->section != nullptr
             && h->root.u.common.info->section->owner == input;
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      return true;
    default:
      _oxel_internal_abort (__FILE__, __LINE__, "xcoff_final_definition_p");
    }
}

// Writes one loader relocation at flinfo->ldrel and advances it. The target is SECTION when given,
// otherwise H, which must already have its loader index from sizing.
bool
xcoff_create_ldrel (oxel *output, xcoff_final_link_info *flinfo, asection *output_section, oxel *reference,
                    const internal_reloc *rel, asection *section, xcoff_link_hash_entry *h)
{
  internal_loader_reloc ldrel {};
  ldrel.l_vaddr = rel->r_vaddr;
  if (section != nullptr)
    {
      // The output section's name decides, since input sections may be named differently. The
      // negative indices wrap in the unsigned field: .tdata becomes 0xFFFFFFFF and .tbss
      // 0xFFFFFFFE.
      const char *name = section->output_section != nullptr ? section->output_section->name : section->name;
      static constexpr struct
      {
        const char *name;
        int32_t index;
      } by_name[] = {{".text", 0}, {".data", 1}, {".bss", 2}, {".tdata", -1}, {".tbss", -2}};
      bool found = false;
      for (const auto &row : by_name)
        if (strcmp (name, row.name) == 0)
          {
            ldrel.l_symndx = uint32_t (row.index);
            found = true;
          }
      if (!found)
        {
          _oxel_report_error ("%pB: loader reloc in unrecognized section `%s'", reference, name);
          oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
          return false;
        }
    }
  else
    {
      if (h == nullptr)
        {
          OXEL_ASSERT (h != nullptr);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // A negative index means that sizing gave the symbol no place in the loader table, so there
      // is nothing to refer to.
      if (h->ldindx < 0)
        {
          _oxel_report_error ("%pB: `%s' in loader reloc but not loader sym", reference, h->root.root.string);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      ldrel.l_symndx = uint32_t (h->ldindx);
    }
  // The size byte goes above the type byte: size 0x1F with type 0 gives 0x1F00.
  ldrel.l_rtype = uint16_t ((unsigned (rel->r_size) << 8) | rel->r_type);
  ldrel.l_rsecnm = int16_t (output_section->target_index);
  // With textro set, .text may not be changed at load time, so a relocation there fails the link.
  if (xcoff_link_table (flinfo->info)->textro && strcmp (output_section->name, ".text") == 0)
    {
      _oxel_report_error ("%pB: loader reloc in read-only section %pA", reference, output_section);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const xcoff_loader_layout *layout = xcoff_backend (output)->loader;
  if (flinfo->ldrel == nullptr || flinfo->ldrel + layout->reloc_size > flinfo->ldrel_end)
    {
      // More loader relocations than sizing counted: never write past the
      // space the header gives them.
      _oxel_report_error ("%pB: more loader relocations than counted", reference);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  layout->reloc_out (output, &ldrel, flinfo->ldrel);
  flinfo->ldrel += layout->reloc_size;
  return true;
}

// Builds the run-time initialization object in memory and leaves FILE ready to be read as a link
// input. On failure FILE may be left partly set up.
bool
xcoff_link_make_rtinit_file (oxel *file, const char *init, const char *fini, bool rtld)
{
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_XCOFF)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A memory file: the object is written into its buffer, then read back
  // as an input of the link.
  file->direction = OXEL_DIRECTION_NONE;
  if (!oxel_begin_memory_output (file))
    return false;
  file->flags = OXEL_IN_MEMORY;
  file->position = 0;
  file->link_next = nullptr;
  if (!xcoff_backend (file)->make_rtinit (file, init, fini, rtld))
    return false;
  // The format is cleared and the position rewound so that the file can be recognized from its
  // first byte like any other input.
  file->format = OXEL_KIND_UNKNOWN;
  file->direction = OXEL_DIRECTION_READ;
  file->position = 0;
  return true;
}
