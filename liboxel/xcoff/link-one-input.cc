// The final link of one XCOFF input: its kept symbols get output indices
// and are written in output form with their aux entries and line numbers,
// the loader symbols it defines are filled, and every kept csect is
// relocated, its relocations turned into output relocations (far branches
// redirected to their stubs, TOC-relative ones to the symbol of the TOC
// entry that survived merging) and its contents written. Symbol indices
// and positions read from the input are checked before use.
#include "xcoff-final.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace xcoff;

namespace
{
bool
bad_value (oxel *input, const char *what, uint64_t value)
{
  _oxel_report_error ("%pB: bad value: %s %#lx", input, what, (unsigned long) value);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

struct heap_free
{
  void operator() (void *p) const { free (p); }
};

int
target_of (asection *csect)
{
  if (csect == nullptr || csect->output_section == nullptr)
    return 0;
  if (csect->output_section == &oxel_abs_section)
    return N_ABS;
  return csect->output_section->target_index;
}

// The output position of a value in CSECT.
oxel_vma
moved (asection *csect, oxel_vma value)
{
  return value + output_address (csect) - csect->vma;
}

struct input_link
{
  xcoff_final_link_info *flinfo;
  oxel *input;
  oxel *output;
  const xcoff_backend_data *bd;
  xcoff_file_data *data;
  xcoff_link_file_data *ld;
  uint64_t count;
  std::unique_ptr<oxel_byte, heap_free> raw;   // the raw symbol table
  std::vector<int64_t> index;                  // output index per raw slot, -1 none
  std::vector<oxel_byte> outsyms;              // this input's output symbols
  uint64_t first_index;
  uint64_t next_index;
  // Kept include symbols (C_BINCL, C_EINCL) whose line-number position is
  // still the input's.
  uint64_t pending_includes = 0;
};

void
put_symbol (input_link &w, uint64_t out_index, const internal_syment &sym)
{
  oxel_byte raw[32] = {};
  w.bd->swap_sym_out (w.output, &sym, raw);
  memcpy (w.outsyms.data () + (out_index - w.first_index) * w.bd->symesz, raw, w.bd->symesz);
}

// The output index of raw slot N, or 0 when it is stripped.
uint64_t
mapped (const input_link &w, uint64_t n)
{
  return n < w.count && w.index[n] >= 0 ? uint64_t (w.index[n]) : 0;
}

bool
fill_loader_symbol (input_link &w, uint64_t i, const internal_syment &s, unsigned smtyp, unsigned aux_class)
{
  xcoff_link_hash_entry *h = w.ld->sym_hashes[i];
  asection *csect = w.ld->csects[i];
  internal_loader_symbol *ldsym = h->ldsym;
  if (s.n_scnum > 0)
    {
      ldsym->l_scnum = int16_t (target_of (csect));
      ldsym->l_value = moved (csect, s.n_value);
    }
  else
    {
      ldsym->l_scnum = s.n_scnum;
      ldsym->l_value = s.n_value;
    }
  unsigned type = smtyp;
  if (((h->flags & XSYM_SHARED_DEF) != 0 && (h->flags & XSYM_DEFINED) == 0) || (h->flags & XSYM_IMPORTED) != 0)
    type |= L_IMPORT;
  if (((h->flags & XSYM_DEFINED) != 0 && (h->flags & XSYM_SHARED_DEF) != 0) || (h->flags & XSYM_EXPORTED) != 0)
    type |= L_EXPORT;
  if ((h->flags & XSYM_ENTRY) != 0)
    type |= L_ENTRY;
  if (s.n_sclass == C_WEAKEXT)
    type |= L_WEAK;
  ldsym->l_smtype = uint8_t (type);
  ldsym->l_smclas = uint8_t (aux_class);
  if (int64_t (ldsym->l_ifile) == -1)
    ldsym->l_ifile = 0;
  else if (ldsym->l_ifile == 0 && (type & L_IMPORT) != 0)
    {
      oxel *file = is_defined (&h->root) ? h->root.u.defined.section->owner
                   : is_undefined (&h->root) ? h->root.u.undefined.file
                                             : nullptr;
      ldsym->l_ifile = file != nullptr && file->vector == w.output->vector && xcoff_data (file) != nullptr
                           && xcoff_data (file)->link != nullptr
                         ? uint64_t (xcoff_data (file)->link->import_file_id)
                         : 0;
    }
  ldsym->l_parm = 0;
  xcoff_link_symbol_table *table = xcoff_link_table (w.flinfo->info);
  const xcoff_loader_layout *layout = w.bd->loader;
  if (h->ldindx < 3 || uint64_t (h->ldindx - 3) >= table->ldhdr.l_nsyms || w.flinfo->ldsym == nullptr)
    {
      OXEL_ASSERT (false);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  layout->symbol_out (w.output, ldsym, w.flinfo->ldsym + uint64_t (h->ldindx - 3) * layout->symbol_size);
  h->ldsym = nullptr;
  if ((h->flags & XSYM_ENTRY) != 0 && is_defined (&h->root) && h->root.u.defined.section->output_section != nullptr)
    xcoff_data (w.output)->snentry = h->root.u.defined.section->output_section->target_index;
  return true;
}

// Gives every kept symbol its output index and fills the loader symbols.
bool
index_pass (input_link &w)
{
  for (uint64_t i = 0; i < w.count; i += 1 + w.data->raw_syments[i].u.syment.n_numaux)
    {
      const internal_syment &s = w.data->raw_syments[i].u.syment;
      unsigned numaux = s.n_numaux;
      unsigned smtyp = 0, smclas = 0;
      bool csect_class = s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT;
      if (csect_class)
        {
          if (numaux == 0 || i + numaux >= w.count)
            return bad_value (w.input, "symbol without csect aux entry", i);
          const internal_auxent &aux = w.data->raw_syments[i + numaux].u.auxent;
          smtyp = aux.x_csect.x_smtyp & 7;
          smclas = aux.x_csect.x_smclas;
        }
      xcoff_link_hash_entry *h = w.ld->sym_hashes[i];
      if ((s.n_sclass == C_EXT || s.n_sclass == C_WEAKEXT) && h != nullptr && h->ldsym != nullptr
          && xcoff_final_definition_p (w.input, h, w.ld->csects[i]) && !fill_loader_symbol (w, i, s, smtyp, smclas))
        return false;
      for (uint64_t k = i; k <= i + numaux && k < w.count; k++)
        w.index[k] = -1;
      if (w.ld->debug_index == nullptr || w.ld->debug_index[i] == -2)
        continue;
      w.index[i] = int64_t (w.next_index);
      if (s.n_sclass == C_EXT || s.n_sclass == C_WEAKEXT)
        {
          OXEL_ASSERT (h != nullptr);
          if (h != nullptr)
            h->output_index = int64_t (w.next_index);
        }
      else if (s.n_sclass == C_HIDEXT && smclas == XMC_TC && h != nullptr)
        {
          OXEL_ASSERT ((h->flags & XSYM_OWN_TOC) == 0 && h->toc_section != nullptr);
          h->u.toc_index = int64_t (w.next_index);
        }
      w.next_index += 1 + numaux;
    }
  return true;
}

bool
string_name (input_link &w, uint64_t offset, const char **name)
{
  const char *strings = coff_load_string_table (w.input);
  xcoff_file_data *data = w.data;
  if (strings == nullptr || offset >= data->strings_len)
    *name = "<corrupt>";
  else
    {
      uint64_t left = data->strings_len - offset;
      *name = strnlen (strings + offset, size_t (left)) == left ? "<corrupt>" : strings + offset;
    }
  return true;
}

// Copies the line numbers of the function at raw slot I and returns their
// output position in *POSITION (0: none).
bool
copy_lines (input_link &w, uint64_t i, uint64_t lnnoptr, uint64_t *position)
{
  *position = 0;
  uint32_t lines = w.ld->lineno_counts != nullptr ? w.ld->lineno_counts[i] : 0;
  asection *csect = w.ld->csects[i];
  if (lines == 0 || csect == nullptr || csect->output_section == nullptr || csect->format_data == nullptr)
    return true;
  xcoff_csect_data *cd = static_cast<coff_section_cache *> (csect->format_data)->csect;
  if (cd == nullptr || cd->enclosing == nullptr)
    return true;
  unsigned linesz = w.bd->linesz;
  uint64_t start = uint64_t (cd->enclosing->line_filepos);
  uint64_t end = start + cd->lineno_count * linesz;
  if (lnnoptr < start || lnnoptr > end || (end - lnnoptr) / linesz < lines || (lnnoptr - start) % linesz != 0)
    return bad_value (w.input, "line-number pointer", lnnoptr);
  std::vector<oxel_byte> raw (size_t (lines) * linesz);
  if (oxel_file_seek (w.input, file_ptr (lnnoptr), SEEK_SET) != 0
      || uint64_t (oxel_file_read (raw.data (), raw.size (), w.input)) != raw.size ())
    return false;
  asection *out = csect->output_section;
  for (uint32_t k = 0; k < lines; k++)
    {
      internal_lineno l;
      w.bd->swap_lineno_in (w.input, raw.data () + size_t (k) * linesz, &l);
      if (k == 0)
        l.l_addr = uint64_t (w.index[i]);
      else
        l.l_addr = moved (csect, l.l_addr);
      w.bd->swap_lineno_out (w.output, &l, raw.data () + size_t (k) * linesz);
    }
  uint64_t at = uint64_t (out->line_filepos) + uint64_t (out->lineno_count) * linesz;
  if (oxel_file_seek (w.output, file_ptr (at), SEEK_SET) != 0
      || oxel_file_write (raw.data (), raw.size (), w.output) != file_ptr (raw.size ()))
    return false;
  out->lineno_count += lines;
  *position = at;
  // Include symbols that point into the range copied point into its copy.
  uint64_t range_end = lnnoptr + uint64_t (lines) * linesz;
  for (uint64_t k = 0; w.pending_includes != 0 && k < w.count; k += 1 + w.data->raw_syments[k].u.syment.n_numaux)
    {
      const internal_syment &inc = w.data->raw_syments[k].u.syment;
      if ((inc.n_sclass != C_BINCL && inc.n_sclass != C_EINCL) || w.index[k] < 0 || inc.n_value < lnnoptr
          || inc.n_value > range_end)
        continue;
      internal_syment sym;
      w.bd->swap_sym_in (w.output, w.outsyms.data () + (uint64_t (w.index[k]) - w.first_index) * w.bd->symesz, &sym);
      sym.n_value = inc.n_value - lnnoptr + at;
      sym.n_numaux = inc.n_numaux;
      put_symbol (w, uint64_t (w.index[k]), sym);
      w.pending_includes--;
    }
  return true;
}

// Writes every symbol that has an output index.
bool
symbol_pass (input_link &w)
{
  xcoff_final_link_info *flinfo = w.flinfo;
  oxel_link_info *info = flinfo->info;
  const xcoff_backend_data *bd = w.bd;
  w.outsyms.assign ((w.next_index - w.first_index) * bd->symesz, 0);
  for (uint64_t i = 0; i < w.count; i += 1 + w.data->raw_syments[i].u.syment.n_numaux)
    {
      if (w.index[i] < 0)
        continue;
      const internal_syment &host = w.data->raw_syments[i].u.syment;
      internal_syment s;
      bd->swap_sym_in (w.input, w.raw.get () + i * bd->symesz, &s);
      s.n_numaux = host.n_numaux;
      uint64_t out_index = uint64_t (w.index[i]);
      xcoff_link_hash_entry *h = w.ld->sym_hashes[i];
      asection *csect = w.ld->csects[i];
      if (s.n_zeroes == 0 && s.n_offset != 0)
        {
          if (w.ld->debug_index[i] >= 0)
            s.n_offset = uint32_t (w.ld->debug_index[i]);
          else
            {
              oxel_size_type at = _oxel_strtab_hash_add (flinfo->strtab, host.n_ptr != nullptr ? host.n_ptr : "",
                                                         !info->traditional_format, !info->keep_memory);
              if (at == (oxel_size_type) -1)
                return false;
              s.n_offset = uint32_t (at + 4);
            }
        }
      if (s.n_sclass == C_EXT && h != nullptr && (h->flags & XSYM_RTINIT) != 0)
        s.n_sclass = C_HIDEXT;
      if (s.n_sclass == C_FILE)
        {
          if (flinfo->last_file_index >= 0 && flinfo->last_file.n_value != out_index)
            {
              flinfo->last_file.n_value = out_index;
              if (uint64_t (flinfo->last_file_index) >= w.first_index)
                put_symbol (w, uint64_t (flinfo->last_file_index), flinfo->last_file);
              else
                {
                  oxel_byte raw[32] = {};
                  bd->swap_sym_out (w.output, &flinfo->last_file, raw);
                  if (oxel_file_seek (w.output,
                                      file_ptr (flinfo->symbol_filepos + uint64_t (flinfo->last_file_index) * bd->symesz),
                                      SEEK_SET) != 0
                      || oxel_file_write (raw, bd->symesz, w.output) != file_ptr (bd->symesz))
                    return false;
                }
            }
          flinfo->last_file_index = int64_t (out_index);
          flinfo->last_file = s;
        }
      else if (s.n_sclass == C_BINCL || s.n_sclass == C_EINCL)
        {
          s.n_value = flinfo->line_filepos;
          w.pending_includes++;
        }
      else if (s.n_sclass == C_BSTAT)
        {
          if (s.n_value < w.count)
            s.n_value = mapped (w, s.n_value);
        }
      else if (s.n_scnum > 0 && s.n_sclass != 144 && s.n_sclass != 140 && csect != nullptr)
        {
          if (h != nullptr && is_defined (&h->root) && h->root.u.defined.section == &oxel_abs_section)
            s.n_scnum = N_ABS;
          else
            s.n_scnum = int16_t (target_of (csect));
          s.n_value = moved (csect, s.n_value);
        }
      if (h != nullptr)
        h->visibility = uint16_t (s.n_type & ~0x0fffu);
      if (s.n_sclass == C_FILE)
        flinfo->last_file = s;
      put_symbol (w, out_index, s);

      // Its aux entries.
      for (unsigned j = 0; j < s.n_numaux; j++)
        {
          uint64_t slot = i + 1 + j;
          if (slot >= w.count)
            return bad_value (w.input, "aux entry count", s.n_numaux);
          internal_auxent aux;
          bd->swap_aux_in (w.input, w.raw.get () + slot * bd->symesz, s.n_type, s.n_sclass, int (j), s.n_numaux,
                           &aux);
          bool csect_aux = (s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT)
                           && j + 1 == s.n_numaux;
          if (s.n_sclass == C_FILE)
            {
              if (aux.x_file.x_zeroes == 0 && aux.x_file.x_offset != 0)
                {
                  const char *name;
                  if (aux.x_file.x_offset < 4 || !string_name (w, aux.x_file.x_offset, &name))
                    return bad_value (w.input, "C_FILE name offset", aux.x_file.x_offset);
                  oxel_size_type at = _oxel_strtab_hash_add (flinfo->strtab, name, !info->traditional_format, true);
                  if (at == (oxel_size_type) -1)
                    return false;
                  aux.x_file.x_offset = uint32_t (at + 4);
                }
            }
          else if (csect_aux)
            {
              aux.x_csect.x_parmhash = 0;
              aux.x_csect.x_snhash = 0;
              aux.x_csect.x_stab = 0;
              aux.x_csect.x_snstab = 0;
              if ((aux.x_csect.x_smtyp & 7) == XTY_LD && aux.x_csect.x_scnlen < w.count)
                aux.x_csect.x_scnlen = mapped (w, aux.x_csect.x_scnlen);
            }
          else if (!(s.n_sclass == C_STAT && s.n_type == 0))
            {
              bool function = (s.n_type & 0x30) == 0x20;
              bool tagged = s.n_sclass == C_STRTAG || s.n_sclass == C_UNTAG || s.n_sclass == C_ENTAG
                            || s.n_sclass == C_BLOCK || s.n_sclass == C_FCN;
              if ((function || tagged) && aux.x_sym.x_endndx > 0 && aux.x_sym.x_endndx < w.count)
                {
                  uint64_t k = aux.x_sym.x_endndx;
                  while (k < w.count && w.index[k] < 0)
                    k++;
                  aux.x_sym.x_endndx = uint32_t (k < w.count ? uint64_t (w.index[k]) : w.next_index);
                }
              if (aux.x_sym.x_tagndx > 0 && aux.x_sym.x_tagndx < w.count)
                aux.x_sym.x_tagndx = uint32_t (mapped (w, aux.x_sym.x_tagndx));
            }
          // Line numbers of a function csect.
          if (j == 0 && (s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT)
              && s.n_numaux >= 2 && (s.n_type & 0x30) == 0x20 && aux.x_sym.x_lnnoptr != 0)
            {
              uint64_t position;
              if (!copy_lines (w, i, aux.x_sym.x_lnnoptr, &position))
                return false;
              aux.x_sym.x_lnnoptr = position;
            }
          oxel_byte raw[32] = {};
          bd->swap_aux_out (w.output, &aux, s.n_type, s.n_sclass, int (j), s.n_numaux, raw);
          memcpy (w.outsyms.data () + (out_index + 1 + j - w.first_index) * bd->symesz, raw, bd->symesz);
        }
    }
  if (flinfo->last_file_index >= int64_t (w.first_index))
    {
      flinfo->last_file.n_value = w.next_index;
      put_symbol (w, uint64_t (flinfo->last_file_index), flinfo->last_file);
    }
  if (!w.outsyms.empty ()
      && (oxel_file_seek (w.output, file_ptr (flinfo->symbol_filepos + w.first_index * bd->symesz), SEEK_SET) != 0
          || oxel_file_write (w.outsyms.data (), w.outsyms.size (), w.output) != file_ptr (w.outsyms.size ())))
    return false;
  flinfo->symbol_count = w.next_index;
  return true;
}

// Relocates one kept csect and turns its relocations into output ones.
bool
link_csect (input_link &w, asection *s)
{
  xcoff_final_link_info *flinfo = w.flinfo;
  oxel_link_info *info = flinfo->info;
  oxel *output = w.output;
  asection *out = s->output_section;
  if (out == nullptr || out == &oxel_abs_section)
    return true;
  oxel_byte *contents = s->contents;
  if (contents == nullptr)
    {
      if (s->size > flinfo->contents_size)
        return bad_value (w.input, "section size", s->size);
      contents = flinfo->contents;
      if (!oxel_read_section_contents (w.input, s, contents, 0, s->size))
        return false;
    }
  if ((s->flags & RELOC) != 0 && s->relocation_count != 0)
    {
      xcoff_output_section_relocs *r = xcoff_section_relocs (flinfo, out);
      if (r == nullptr || out->relocation_count > r->capacity || r->capacity - out->relocation_count < s->relocation_count)
        return bad_value (w.input, "relocation count", s->relocation_count);
      internal_reloc *rels = r->relocs + out->relocation_count;
      if (xcoff_csect_relocs (w.input, s, false, rels) == nullptr)
        {
          _oxel_report_error ("%pB: the relocations of %pA cannot be read", w.input, s);
          return false;
        }
      // Every index and field is checked here, before anything reads
      // through it.
      for (uint32_t k = 0; k < s->relocation_count; k++)
        {
          if (rels[k].r_symndx != -1 && (rels[k].r_symndx < 0 || uint64_t (rels[k].r_symndx) >= w.count))
            return bad_value (w.input, "relocation symbol index", uint64_t (uint32_t (rels[k].r_symndx)));
          if (rels[k].r_vaddr < s->vma || rels[k].r_vaddr - s->vma >= s->size)
            return bad_value (w.input, "relocation address", rels[k].r_vaddr);
        }
      if (!w.bd->relocate_section (output, info, w.input, s, contents, rels, w.data->raw_syments, w.ld->csects))
        return false;
      for (uint32_t k = 0; k < s->relocation_count; k++)
        {
          internal_reloc *rel = &rels[k];
          xcoff_link_hash_entry **owner = &r->owners[out->relocation_count + k];
          const int32_t original = rel->r_symndx;
          *owner = nullptr;
          xcoff_link_hash_entry *h = rel->r_symndx == -1 ? nullptr : w.ld->sym_hashes[rel->r_symndx];
          if (h != nullptr && (rel->r_type == R_BR || rel->r_type == R_RBR_26))
            {
              if (!is_defined (&h->root))
                {
                  _oxel_report_error ("%pB: branch at %#lx to `%s', which nothing defines", w.input,
                                      (unsigned long) rel->r_vaddr, h->root.root.string);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              oxel_vma destination = h->root.u.defined.value + output_address (h->root.u.defined.section);
              if (xcoff_link_stub_kind (s, rel, destination, h) != XSTUB_NONE)
                {
                  xcoff_stub_entry *stub = xcoff_link_find_stub (s, h, info);
                  if (stub == nullptr)
                    return false;
                  h = stub->hcsect;
                }
            }
          rel->r_vaddr = moved (s, rel->r_vaddr);
          asection *symbol_section = nullptr;
          if (rel->r_symndx != -1 && info->strip_mode != 3)
            {
              unsigned t = rel->r_type;
              bool toc_relative = t == R_TOC || t == R_TRL || t == R_GL || t == R_TCL || t == R_TRLA;
              if (h != nullptr && h->smclas != XMC_TD && toc_relative)
                {
                  OXEL_ASSERT (h->toc_section != nullptr && (h->flags & XSYM_OWN_TOC) == 0);
                  if (h->u.toc_index >= 0)
                    rel->r_symndx = int32_t (h->u.toc_index);
                  else
                    {
                      auto *p = static_cast<xcoff_pending_toc_reloc *> (
                        oxel_arena_zalloc (output, sizeof (xcoff_pending_toc_reloc)));
                      if (p == nullptr)
                        return false;
                      p->entry = h;
                      p->reloc = rel;
                      p->next = r->pending;
                      r->pending = p;
                    }
                }
              else if (h != nullptr)
                {
                  if (h->output_index >= 0)
                    rel->r_symndx = int32_t (h->output_index);
                  else
                    {
                      *owner = h;
                      h->output_index = -2;
                    }
                }
              else
                {
                  int64_t n = w.index[rel->r_symndx];
                  const internal_syment &sym = w.data->raw_syments[rel->r_symndx].u.syment;
                  if (n < 0 && sym.n_sclass == C_HIDEXT && sym.n_numaux != 0
                      && uint64_t (rel->r_symndx) + sym.n_numaux < w.count)
                    {
                      const internal_auxent &aux = w.data->raw_syments[rel->r_symndx + sym.n_numaux].u.auxent;
                      if ((aux.x_csect.x_smtyp & 7) == XTY_SD && aux.x_csect.x_smclas == XMC_TC0)
                        n = flinfo->toc_symindx;
                    }
                  if (n < 0)
                    {
                      if (sym.n_sclass != C_DWARF && info->hooks->reloc_to_dropped_symbol != nullptr)
                        info->hooks->reloc_to_dropped_symbol (info, sym.n_ptr, w.input, s, rel->r_vaddr);
                      n = 0;
                    }
                  rel->r_symndx = int32_t (n);
                }
            }
          if ((s->flags & DEBUGGING) == 0 && xcoff_need_ldrel_p (info, rel->r_type, h, s))
            {
              // The symbol's own section: the input csect of a local
              // symbol, the definition of a global one.
              if (h == nullptr)
                symbol_section = original == -1 ? nullptr : w.ld->csects[original];
              else if (is_defined (&h->root))
                symbol_section = h->root.u.defined.section;
              else if (h->root.kind == LINK_SYM_COMMON && h->root.u.common.info != nullptr)
                symbol_section = h->root.u.common.info->section;
              if (!xcoff_create_ldrel (output, flinfo, out, w.input, rel, symbol_section, h))
                return false;
            }
        }
      out->relocation_count += s->relocation_count;
    }
  return oxel_write_section_contents (output, out, contents, file_ptr (s->offset_in_output), s->size);
}
}

bool
xcoff_link_one_input (xcoff_final_link_info *flinfo, oxel *input)
{
  xcoff_link_symbol_table *table = xcoff_link_table (flinfo->info);
  if ((input->flags & DYNAMIC) != 0 && !table->static_link)
    return true;
  input_link w;
  w.flinfo = flinfo;
  w.input = input;
  w.output = flinfo->output;
  w.bd = xcoff_backend (flinfo->output);
  w.data = xcoff_data (input);
  w.ld = w.data != nullptr ? w.data->link : nullptr;
  if (w.ld == nullptr || w.ld->sym_hashes == nullptr || w.data->raw_syments == nullptr)
    return true;
  OXEL_ASSERT (xcoff_backend (input)->relsz == w.bd->relsz);
  w.count = w.ld->symbol_count;
  // The raw symbol table, for the fields the reader's host form resolved.
  uint64_t bytes = w.count * w.bd->symesz;
  w.raw.reset (static_cast<oxel_byte *> (oxel_heap_alloc (bytes == 0 ? 1 : bytes)));
  if (w.raw == nullptr)
    return false;
  if (bytes != 0
      && (oxel_file_seek (input, file_ptr (w.data->sym_filepos), SEEK_SET) != 0
          || uint64_t (oxel_file_read (w.raw.get (), bytes, input)) != bytes))
    return false;
  w.index.assign (w.count, -1);
  w.first_index = w.next_index = flinfo->symbol_count;
  if (!index_pass (w) || !symbol_pass (w))
    return false;
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if (s->linker_mark && (s->flags & CONTENTS) != 0 && s->size != 0 && (s->flags & IN_MEMORY) == 0
        && !link_csect (w, s))
      return false;
  return true;
}
