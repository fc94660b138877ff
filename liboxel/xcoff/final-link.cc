// The final link of an XCOFF output. After the emulation has sized the
// loader section, built it and placed every csect, this computes the file
// layout (with ".pad" sections for a file alignment), chooses the TOC
// anchor, links every XCOFF input (its symbols, line numbers, relocated
// csects and output relocations), then writes what the linker made itself:
// the global symbols no input wrote with their loader symbols, the global
// linkage code, the TOC entries and descriptors, the sorted relocations,
// the stub sections, the loader section and the string tables. Closing the
// output writes the headers. An output whose loader section was never
// built (an emulation that is not an XCOFF one) is refused: its tables
// would be missing.
#include "xcoff-final.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace xcoff;

namespace
{
// Positions are absolute and the seek is done on each call, so callers may write the parts of the
// output in whatever order they become known.
bool
write_at (oxel *file, uint64_t position, const void *bytes, size_t count)
{
  return oxel_file_seek (file, file_ptr (position), SEEK_SET) == 0
         && oxel_file_write (bytes, count, file) == file_ptr (count);
}

// The output's symbols: appended at the end of the symbol table.
struct symbol_buffer
{
  // Entries already in the output's byte form. Their number is the byte count divided by symesz,
  // because aux entries take a slot of the same size as symbols.
  std::vector<oxel_byte> bytes;
};

// Writes the entries at a given symbol index but leaves symbol_count alone. The caller must add
// the number of entries itself, or the next symbols will overwrite these.
bool
append_symbols (xcoff_final_link_info *flinfo, const symbol_buffer &buffer, uint64_t first_index)
{
  if (buffer.bytes.empty ())
    return true;
  const xcoff_backend_data *bd = xcoff_backend (flinfo->output);
  return write_at (flinfo->output, flinfo->symbol_filepos + first_index * bd->symesz, buffer.bytes.data (),
                   buffer.bytes.size ());
}

void
push_symbol (xcoff_final_link_info *flinfo, symbol_buffer &buffer, const internal_syment &sym)
{
  // The swap routine returns how many bytes it produced, and that many are kept from the scratch
  // array, so one function serves the 32-bit and 64-bit forms.
  const xcoff_backend_data *bd = xcoff_backend (flinfo->output);
  oxel_byte raw[32] = {};
  unsigned n = bd->swap_sym_out (flinfo->output, &sym, raw);
  buffer.bytes.insert (buffer.bytes.end (), raw, raw + n);
}

void
push_aux (xcoff_final_link_info *flinfo, symbol_buffer &buffer, const internal_auxent &aux, int type, int sclass,
          int index, int numaux)
{
  const xcoff_backend_data *bd = xcoff_backend (flinfo->output);
  oxel_byte raw[32] = {};
  unsigned n = bd->swap_aux_out (flinfo->output, &aux, type, sclass, index, numaux, raw);
  buffer.bytes.insert (buffer.bytes.end (), raw, raw + n);
}

// A C_HIDEXT/C_EXT symbol with one csect aux entry.
void
push_csect_symbol (xcoff_final_link_info *flinfo, symbol_buffer &buffer, internal_syment sym, unsigned smtyp,
                   unsigned smclas, uint64_t length)
{
  // Symbol and aux entry together take two slots, which is why callers add 2 to symbol_count or to
  // an index for each call. The symbol is passed by value, so the caller's copy can be changed and
  // pushed again.
  sym.n_numaux = 1;
  push_symbol (flinfo, buffer, sym);
  internal_auxent aux {};
  aux.x_csect.x_smtyp = uint8_t (smtyp);
  aux.x_csect.x_smclas = uint8_t (smclas);
  aux.x_csect.x_scnlen = length;
  push_aux (flinfo, buffer, aux, 0, sym.n_sclass, 0, 1);
}

bool
place_name (xcoff_final_link_info *flinfo, internal_syment *sym, const char *name)
{
  return xcoff_backend (flinfo->output)->loader->place_symbol_name (flinfo->info, flinfo->strtab, sym, name);
}

// The next output relocation of OUT, or null (with the error set) when the
// counted space is used up.
internal_reloc *
next_reloc (xcoff_final_link_info *flinfo, asection *out, xcoff_link_hash_entry *owner)
{
  // relocation_count serves as the fill cursor here: final_link first counts with it, sizes the
  // arrays from it and then sets it back to 0. An owner that is not null asks final_link to fill
  // in the symbol index once that symbol has been written.
  xcoff_output_section_relocs *r = xcoff_section_relocs (flinfo, out);
  if (r == nullptr || out->relocation_count >= r->capacity)
    {
      _oxel_report_error ("%pB: more relocations in %pA than counted", flinfo->output, out);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  internal_reloc *rel = &r->relocs[out->relocation_count];
  r->owners[out->relocation_count] = owner;
  out->relocation_count++;
  *rel = {};
  return rel;
}

unsigned
word_size (oxel *output)
{
  return xcoff_backend (output)->is64 ? 8 : 4;
}

// Chooses the TOC anchor and writes the "TOC" symbol.
bool
choose_toc_anchor (oxel *output, xcoff_final_link_info *flinfo)
{
  // The start values are the reverse of an empty range, so the first TOC section found replaces
  // both. Sections dropped by garbage collection, or without an output section, do not take part.
  oxel_vma start = ~oxel_vma (0), end = 0;
  std::vector<asection *> tocs;
  for (oxel *input = flinfo->info->first_input; input != nullptr; input = input->link_next)
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->gc_marked != 0 && s->output_section != nullptr
          && (strcmp (s->name, ".tc") == 0 || strcmp (s->name, ".tc0") == 0 || strcmp (s->name, ".td") == 0))
        {
          tocs.push_back (s);
          start = std::min (start, output_address (s));
          end = std::max (end, output_address (s) + s->size);
        }
  xcoff_file_data *data = xcoff_data (output);
  if (tocs.empty ())
    {
      // Without TOC sections the anchor is set to the all-ones value, and no "TOC" symbol is
      // written.
      data->toc = ~uint64_t (0);
      return true;
    }
  oxel_vma anchor = start;
  asection *giver = nullptr;
  // A TOC shorter than 0x8000 bytes can be reached with positive offsets from its start. A longer
  // one needs negative offsets too, so the anchor has to move up into it.
  if (end - start < 0x8000)
    {
      for (asection *s : tocs)
        if (output_address (s) == start)
          giver = s;
    }
  else
    {
      anchor = end;
      // Picks the lowest section start from which the end is within 0x8000. With sections at
      // offsets 0, 0x5000 and 0x9000 and the end at 0xc000, offset 0 is too far from the end,
      // 0x5000 leaves 0x7000 and wins over 0x9000. The start then lies 0x5000 below the anchor,
      // within the limit checked next.
      for (asection *s : tocs)
        if (output_address (s) < anchor && end - output_address (s) <= 0x8000)
          {
            anchor = output_address (s);
            giver = s;
          }
      if (giver == nullptr || anchor - start > 0x8000)
        {
          _oxel_report_error ("TOC overflow: %#lx > 0x10000; try -mminimal-toc when compiling",
                              (unsigned long) (end - start));
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
    }
  // The number of the output section holding the anchor is kept in sntoc, from which
  // write_global_symbol later finds the section for a descriptor's TOC word.
  int index = giver->output_section->target_index;
  data->toc = anchor;
  data->sntoc = index;
  flinfo->toc_symindx = int64_t (flinfo->symbol_count);
  internal_syment sym {};
  if (!place_name (flinfo, &sym, "TOC"))
    return false;
  sym.n_value = anchor;
  sym.n_scnum = int16_t (index);
  sym.n_sclass = C_HIDEXT;
  symbol_buffer buffer;
  push_csect_symbol (flinfo, buffer, sym, XTY_SD, XMC_TC0, 0);
  if (!append_symbols (flinfo, buffer, flinfo->symbol_count))
    return false;
  flinfo->symbol_count += 2;
  return true;
}

// The import file ID of the file that defines or owns H.
int64_t
import_file_of (oxel *output, xcoff_link_hash_entry *h)
{
  // The import file comes from the file that defines the symbol or, for an undefined one, from the
  // file recorded with the reference. The result is 0 when there is no such file, or when it has
  // another format or no link data.
  oxel *file = nullptr;
  if (is_defined (&h->root))
    file = h->root.u.defined.section->owner;
  else if (is_undefined (&h->root))
    file = h->root.u.undefined.file;
  if (file == nullptr || file->vector != output->vector || xcoff_data (file) == nullptr
      || xcoff_data (file)->link == nullptr)
    return 0;
  return xcoff_data (file)->link->import_file_id;
}

bool
write_loader_symbol (xcoff_final_link_info *flinfo, xcoff_link_hash_entry *h)
{
  oxel *output = flinfo->output;
  internal_loader_symbol *ldsym = h->ldsym;
  OXEL_ASSERT (h->ldindx >= 3);
  const xcoff_loader_layout *layout = xcoff_backend (output)->loader;
  // Loader symbol numbers 0 to 2 stand for sections and have no entry in the table, so number 3
  // goes to slot 0 and number 5 to slot 2. The slot is checked against l_nsyms before the write,
  // because the table lies in the middle of the loader section.
  uint64_t slot = uint64_t (h->ldindx - 3);
  if (h->ldindx < 3 || flinfo->ldsym == nullptr
      || slot >= xcoff_link_table (flinfo->info)->ldhdr.l_nsyms)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  layout->symbol_out (output, ldsym, flinfo->ldsym + slot * layout->symbol_size);
  // Clearing the pointer marks the loader symbol as written, so a second visit to the same entry
  // skips it.
  h->ldsym = nullptr;
  return true;
}

// State handed through the hash walks. The callbacks set failed, and final_link tests that flag
// and not what the walk returns.
struct global_walk
{
  xcoff_final_link_info *flinfo;
  bool failed;
};

// Writes what the linker owes one global symbol, in this order: its loader symbol, its linkage
// code, its TOC entry, its descriptor and last its own symbol-table entries. The field
// output_index steers it: a value of 0 or more means the symbol is already in the table, and -2
// means that a relocation needs it, so it must be written even where the name or usage tests would
// drop it.
bool
write_global_symbol (xcoff_link_hash_entry *h, xcoff_final_link_info *flinfo)
{
  oxel *output = flinfo->output;
  oxel_link_info *info = flinfo->info;
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  const bool is64 = xcoff_backend (output)->is64;
  // A warning entry stands in front of the real symbol, so the work is done on its target. A
  // target that is still new has nothing to write.
  if (h->root.kind == LINK_SYM_WARNING)
    {
      h = reinterpret_cast<xcoff_link_hash_entry *> (h->root.u.indirect.target);
      if (h == nullptr || h->root.kind == LINK_SYM_NEW)
        return true;
    }
  if (table->gc && (h->flags & XSYM_KEPT) == 0)
    return true;

  // Its loader symbol.
  if (h->ldsym != nullptr)
    {
      internal_loader_symbol *ldsym = h->ldsym;
      if (is_defined (&h->root))
        {
          asection *s = h->root.u.defined.section;
          ldsym->l_value = h->root.u.defined.value + output_address (s);
          // A symbol whose section has no output section is given the absolute section number,
          // since there is no index to name.
          ldsym->l_scnum = s->output_section != nullptr ? int16_t (s->output_section->target_index) : N_ABS;
          ldsym->l_smtype = XTY_SD;
        }
      else if (is_undefined (&h->root))
        {
          ldsym->l_value = 0;
          ldsym->l_scnum = N_UNDEF;
          ldsym->l_smtype = XTY_ER;
        }
      else
        _oxel_internal_abort (__FILE__, __LINE__, "xcoff_write_global_symbol");
      if (((h->flags & XSYM_SHARED_DEF) != 0 && (h->flags & XSYM_DEFINED) == 0) || (h->flags & XSYM_IMPORTED) != 0)
        ldsym->l_smtype |= L_IMPORT;
      if (((h->flags & XSYM_DEFINED) != 0 && (h->flags & XSYM_SHARED_DEF) != 0) || (h->flags & XSYM_EXPORTED) != 0)
        ldsym->l_smtype |= L_EXPORT;
      if ((h->flags & XSYM_ENTRY) != 0)
        ldsym->l_smtype |= L_ENTRY;
      // This comes after the import, export and entry bits are added and replaces them on purpose
      // of its plain assignment: such a symbol ends up as a bare XTY_SD.
      if ((h->flags & XSYM_RTINIT) != 0)
        ldsym->l_smtype = XTY_SD;
      ldsym->l_smclas = h->smclas;
      if ((h->flags & XSYM_IMPORTED) != 0)
        {
          // For an imported symbol the class from the link table is replaced where one of these
          // tests holds. The test for both system-call flags has to come before the tests for one
          // of them, which would match as well.
          if (is_defined (&h->root) && h->root.u.defined.value != 0)
            ldsym->l_smclas = XMC_XO;
          else if ((h->flags & (XSYM_SYSCALL32 | XSYM_SYSCALL64)) == (XSYM_SYSCALL32 | XSYM_SYSCALL64))
            ldsym->l_smclas = 18;
          else if ((h->flags & XSYM_SYSCALL32) != 0)
            ldsym->l_smclas = 8;
          else if ((h->flags & XSYM_SYSCALL64) != 0)
            ldsym->l_smclas = 17;
        }
      // The value -1 becomes 0 with no search for a file, while a plain 0 on an imported symbol is
      // looked up through import_file_of. Another value was chosen earlier and stays.
      if (int64_t (ldsym->l_ifile) == -1)
        ldsym->l_ifile = 0;
      else if (ldsym->l_ifile == 0 && (ldsym->l_smtype & L_IMPORT) != 0)
        ldsym->l_ifile = uint64_t (import_file_of (output, h));
      ldsym->l_parm = 0;
      if (!write_loader_symbol (flinfo, h))
        return false;
    }

  // Global linkage code.
  if (is_defined (&h->root) && h->root.u.defined.section == table->linkage_section)
    {
      asection *gl = table->linkage_section;
      // The linkage code loads the function's descriptor address from the TOC, so the entry to
      // reach belongs to the descriptor and not to this symbol.
      xcoff_link_hash_entry *d = h->descriptor;
      const uint32_t *code = is64 ? xcoff_glink_code64 : xcoff_glink_code32;
      size_t words = is64 ? std::size (xcoff_glink_code64) : std::size (xcoff_glink_code32);
      oxel_vma at = h->root.u.defined.value;
      // The test of at against the size comes first because the subtraction after it is unsigned
      // and would wrap to a huge room.
      if (d == nullptr || d->toc_section == nullptr || gl->contents == nullptr || at > gl->size
          || gl->size - at < words * 4)
        {
          OXEL_ASSERT (false);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      int64_t offset = int64_t (output_address (d->toc_section) - xcoff_data (output)->toc);
      // An entry made by the linker lies toc_offset bytes into its section. Without the flag the
      // union does not hold that offset, and the address of the section itself is used.
      if ((d->flags & XSYM_OWN_TOC) != 0)
        offset += int64_t (d->u.toc_offset);
      // The load's displacement is a signed 16-bit field: an entry it
      // cannot reach must fail the link, not patch other bits.
      if (offset < -0x8000 || offset >= 0x8000)
        {
          _oxel_report_error ("%pB: TOC entry of `%s' lies %#lx from the TOC anchor, beyond the reach of its "
                              "global linkage code",
                              output, d->root.root.string, (unsigned long) offset);
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      // The first instruction alone carries the displacement, in its low 16 bits. An entry 0x10
      // above the anchor adds 0x0010 and one 8 below it adds 0xfff8. The code goes into the
      // section's memory, which final_link writes out later.
      for (size_t i = 0; i < words; i++)
        {
          uint32_t w = code[i];
          if (i == 0)
            w |= uint32_t (offset) & 0xffff;
          oxel_put_32 (output, w, gl->contents + at + 4 * i);
        }
    }

  symbol_buffer buffer;
  // The buffer is written in one go, so the index of its first entry is remembered. It must be
  // renewed if part of the buffer is written early, as happens below.
  uint64_t buffer_first = flinfo->symbol_count;
  // A TOC entry the linker made.
  if ((h->flags & XSYM_OWN_TOC) != 0)
    {
      asection *tc = h->toc_section;
      asection *out = tc->output_section;
      unsigned size = word_size (output);
      // The offset is tested before it is subtracted, then the rest of the section must hold a
      // full word, as the value is stored straight into the section's memory.
      if (out == nullptr || tc->contents == nullptr || h->u.toc_offset > tc->size || tc->size - h->u.toc_offset < size)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      internal_reloc *rel = next_reloc (flinfo, out, nullptr);
      if (rel == nullptr)
        return false;
      rel->r_vaddr = out->vma + tc->offset_in_output + h->u.toc_offset;
      if (h->output_index >= 0)
        rel->r_symndx = int32_t (h->output_index);
      else
        {
          // Marks the symbol as needed, so that the tests further down on kept names and on usage
          // do not drop it.
          h->output_index = -2;
          rel->r_symndx = int32_t (flinfo->symbol_count);
        }
      rel->r_type = R_POS;
      // The field holds the length in bits less one: 31 for a 4-byte entry and 63 for an 8-byte
      // one.
      rel->r_size = uint8_t (size * 8 - 1);
      // With a loader relocation against the symbol, the system loader supplies the address and no
      // value is stored here. Otherwise the final address is stored and the loader relocation is
      // made against the symbol's section, so that it follows when the section is moved. An
      // undefined symbol has no section and stores 0.
      if ((h->flags & XSYM_LOADER_RELOC) != 0 && h->ldindx >= 0)
        {
          if (!xcoff_create_ldrel (output, flinfo, out, output, rel, nullptr, h))
            return false;
        }
      else
        {
          asection *s = is_defined (&h->root) ? h->root.u.defined.section : nullptr;
          oxel_vma value = s != nullptr ? h->root.u.defined.value + output_address (s) : 0;
          if (size == 8)
            oxel_put_64 (output, value, tc->contents + h->u.toc_offset);
          else
            oxel_put_32 (output, value, tc->contents + h->u.toc_offset);
          if (!xcoff_create_ldrel (output, flinfo, out, output, rel, s, nullptr))
            return false;
        }
      if (info->strip_mode != 3)
        {
          internal_syment sym {};
          if (!place_name (flinfo, &sym, h->root.root.string))
            return false;
          sym.n_value = rel->r_vaddr;
          sym.n_scnum = int16_t (out->target_index);
          sym.n_sclass = C_HIDEXT;
          push_csect_symbol (flinfo, buffer, sym, XTY_SD, XMC_TC, size);
          // The symbol itself was written earlier, so the end of the function will add nothing for
          // it. The entry for the TOC csect is therefore written now, and the buffer starts afresh
          // at the new count.
          if (h->output_index >= 0)
            {
              if (!append_symbols (flinfo, buffer, flinfo->symbol_count))
                return false;
              flinfo->symbol_count += 2;
              buffer.bytes.clear ();
              buffer_first = flinfo->symbol_count;
            }
        }
    }

  // A descriptor the linker made.
  if ((h->flags & XSYM_DESCRIPTOR) != 0 && is_defined (&h->root)
      && h->root.u.defined.section == table->descriptor_section)
    {
      // For a descriptor symbol, h->descriptor leads the other way, to the code it describes. The
      // linkage code above uses the same field to get from code to descriptor.
      xcoff_link_hash_entry *code = h->descriptor;
      OXEL_ASSERT (code != nullptr && is_defined (&code->root));
      asection *ds = table->descriptor_section;
      asection *out = ds->output_section;
      unsigned size = word_size (output);
      oxel_vma at = h->root.u.defined.value;
      asection *toc_out = coff_section_of_index (output, xcoff_data (output)->sntoc);
      // A descriptor is three words, 12 or 24 bytes, and the whole of it must fit behind at. The
      // code symbol must also have an output section, since its address goes into the first word.
      if (code == nullptr || !is_defined (&code->root) || out == nullptr || ds->contents == nullptr
          || at > ds->size || ds->size - at < 3 * size || code->root.u.defined.section->output_section == nullptr)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      asection *code_out = code->root.u.defined.section->output_section;
      oxel_vma address = out->vma + ds->offset_in_output + at;
      // The first word is the code address and the second the TOC anchor, and both change if the
      // program is loaded elsewhere, so both get a relocation. The third word is 0 and needs none.
      for (int k = 0; k < 2; k++)
        {
          asection *target = k == 0 ? code_out : toc_out;
          internal_reloc *rel = next_reloc (flinfo, out, nullptr);
          if (rel == nullptr)
            return false;
          rel->r_vaddr = address + k * size;
          rel->r_symndx = target != nullptr && target != &oxel_abs_section && target != &oxel_und_section
                            ? target->target_index
                            : 0;
          rel->r_type = R_POS;
          rel->r_size = uint8_t (size * 8 - 1);
          if (target != nullptr && target != &oxel_und_section && target != &oxel_abs_section
              && !xcoff_create_ldrel (output, flinfo, out, output, rel, target, nullptr))
            return false;
        }
      oxel_vma code_address = code->root.u.defined.value + output_address (code->root.u.defined.section);
      oxel_vma toc = xcoff_data (output)->toc;
      if (size == 8)
        {
          oxel_put_64 (output, code_address, ds->contents + at);
          oxel_put_64 (output, toc, ds->contents + at + 8);
          oxel_put_64 (output, 0, ds->contents + at + 16);
        }
      else
        {
          oxel_put_32 (output, code_address, ds->contents + at);
          oxel_put_32 (output, toc, ds->contents + at + 4);
          oxel_put_32 (output, 0, ds->contents + at + 8);
        }
    }

  // Its own symbol-table entries.
  bool skip = h->output_index >= 0 || info->strip_mode == 3;
  if (!skip && h->output_index != -2)
    {
      // In this strip mode a symbol goes into the table if its name is on the list of names to
      // keep. Without such a list it is left out.
      if (info->strip_mode == 2
          && (info->keep_names == nullptr
              || oxel_hash_lookup (info->keep_names, h->root.root.string, false, false) == nullptr))
        skip = true;
      else if ((h->flags & (XSYM_REFERENCED | XSYM_DEFINED)) == 0)
        skip = true;
    }
  if (skip)
    {
      if (!buffer.bytes.empty ())
        {
          if (!append_symbols (flinfo, buffer, buffer_first))
            return false;
          flinfo->symbol_count += buffer.bytes.size () / xcoff_backend (output)->symesz;
        }
      return true;
    }
  // Entries for a TOC csect may already be waiting in the buffer, so the symbol's own index comes
  // after them.
  uint64_t first = buffer_first + buffer.bytes.size () / xcoff_backend (output)->symesz;
  h->output_index = int64_t (first);
  internal_syment sym {};
  if (!place_name (flinfo, &sym, h->root.root.string))
    return false;
  unsigned smtyp;
  uint64_t length = 0;
  bool label = false;
  if (is_undefined (&h->root))
    {
      sym.n_sclass = C_EXT;
      smtyp = XTY_ER;
    }
  else if (is_defined (&h->root) && h->smclas == XMC_XO)
    {
      // A symbol of this class has a fixed address and no csect in the output, so it is written as
      // an external reference that carries a value, with the section number left at 0.
      OXEL_ASSERT (h->root.u.defined.section == &oxel_abs_section);
      sym.n_value = h->root.u.defined.value;
      sym.n_sclass = C_EXT;
      smtyp = XTY_ER;
    }
  else if (is_defined (&h->root))
    {
      asection *s = h->root.u.defined.section;
      sym.n_value = h->root.u.defined.value + output_address (s);
      sym.n_scnum = s->output_section == nullptr || s->output_section == &oxel_abs_section
                      ? int16_t (N_ABS)
                      : int16_t (s->output_section->target_index);
      // A defined symbol becomes two: a hidden csect here, and further down an external label
      // inside it that carries the visible linkage.
      sym.n_sclass = C_HIDEXT;
      smtyp = XTY_SD;
      // For a stub the length is that of its whole section. For other symbols it comes from the
      // list of explicitly set sizes, and it stays 0 when the symbol is not on that list.
      if (table->params != nullptr && s->owner == table->params->stub_file)
        length = s->size;
      else if ((h->flags & XSYM_HAS_SET_SIZE) != 0)
        for (const xcoff_set_size_record *r = table->size_list; r != nullptr; r = r->next)
          if (r->entry == h)
            {
              length = r->size;
              break;
            }
      label = true;
    }
  else if (h->root.kind == LINK_SYM_COMMON && h->root.u.common.info != nullptr)
    {
      asection *s = h->root.u.common.info->section;
      sym.n_value = output_address (s);
      sym.n_scnum = s->output_section != nullptr ? int16_t (s->output_section->target_index) : 0;
      sym.n_sclass = C_EXT;
      smtyp = XTY_CM;
      length = h->root.u.common.size;
    }
  else
    return true;
  push_csect_symbol (flinfo, buffer, sym, smtyp, h->smclas, length);
  if (label)
    {
      sym.n_sclass = C_EXT;
      // A label's aux entry holds the index of its csect where a csect would hold its length. With
      // first at 40, the csect takes entries 40 and 41, the label 42 and 43, the label's aux entry
      // says 40, and output_index becomes 42, so that relocations refer to the external name.
      push_csect_symbol (flinfo, buffer, sym, XTY_LD, h->smclas, first);
      h->output_index = int64_t (first + 2);
    }
  if (!append_symbols (flinfo, buffer, buffer_first))
    return false;
  flinfo->symbol_count += buffer.bytes.size () / xcoff_backend (output)->symesz;
  return true;
}

bool
global_symbol_walk (oxel_link_hash_entry *entry, void *data)
{
  auto *walk = static_cast<global_walk *> (data);
  if (!write_global_symbol (reinterpret_cast<xcoff_link_hash_entry *> (entry), walk->flinfo))
    {
      walk->failed = true;
      return false;
    }
  return true;
}

// Puts the now known TOC offset into a stub's code and adds the matching R_TOC relocation. It has
// to run after the walk over the global symbols, because it reads the output_index that the walk
// gives to hcode.
bool
stub_toc_relocation (oxel_hash_entry *entry, void *data)
{
  auto *walk = static_cast<global_walk *> (data);
  xcoff_final_link_info *flinfo = walk->flinfo;
  auto *stub = reinterpret_cast<xcoff_stub_entry *> (entry);
  asection *section = stub->hcsect != nullptr ? stub->hcsect->root.u.defined.section : nullptr;
  if (section == nullptr || section->output_section == nullptr || stub->hcode == nullptr
      || !xcoff_stub_patch_toc_offset (flinfo->info, stub, xcoff_data (flinfo->output)->toc))
    {
      walk->failed = true;
      return false;
    }
  internal_reloc *rel = next_reloc (flinfo, section->output_section, nullptr);
  if (rel == nullptr)
    {
      walk->failed = true;
      return false;
    }
  rel->r_vaddr = section->offset_in_output + stub->hcsect->root.u.defined.value + stub->stub_offset
                 + section->output_section->vma;
  rel->r_symndx = int32_t (stub->hcode->output_index);
  rel->r_type = R_TOC;
  // A 16-bit field, stored as its length less one.
  rel->r_size = 15;
  return true;
}

// Inserts ".pad" sections so that every loaded section with contents
// starts on a multiple of the file alignment, and sizes them.
bool
insert_pads (oxel *output, uint64_t align)
{
  bool saw_contents = true;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    {
      if (strcmp (s->name, ".pad") == 0)
        saw_contents = false;
      else if ((s->flags & CONTENTS) != 0 && (s->flags & LOAD) != 0)
        {
          if (!saw_contents)
            saw_contents = true;
          else
            {
              asection *pad = oxel_create_section (output, ".pad");
              if (pad == nullptr)
                return false;
              pad->flags = CONTENTS;
              pad->align_log2 = 0;
              // Move it from the end of the list to just before S.
              if (pad != s && pad->next == nullptr)
                {
                  // The new section is last in the list, so taking it out means moving
                  // last_section back and ending the list at its predecessor. After that it can be
                  // linked in before S, which may be the head of the list.
                  output->last_section = pad->prev;
                  if (pad->prev != nullptr)
                    pad->prev->next = nullptr;
                  pad->prev = s->prev;
                  pad->next = s;
                  if (s->prev != nullptr)
                    s->prev->next = pad;
                  else
                    output->sections = pad;
                  s->prev = pad;
                }
              saw_contents = false;
            }
        }
    }
  const xcoff_backend_data *bd = xcoff_backend (output);
  int number = 1;
  // The section contents start after the file header, the optional header and the section headers,
  // so these are added up first. This happens after the pads were inserted, as they have section
  // headers too.
  uint64_t offset = bd->filhsz + bd->aoutsz;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    {
      s->target_index = number++;
      // A section with more relocations or line numbers than its header can count takes a second
      // header. The counts must therefore be complete before this function is called.
      offset += bd->scnhsz;
      if (bd->loader->reloc_count_overflows (output, s->relocation_count)
          || bd->loader->line_count_overflows (output, s->lineno_count))
        offset += bd->scnhsz;
    }
  for (asection *s = output->sections; s != nullptr; s = s->next)
    {
      if (strcmp (s->name, ".pad") == 0)
        {
          OXEL_ASSERT (s->size == 0);
          // The mask works for an alignment that is a power of two. With align 4096 and offset
          // 672, the pad gets 3424 bytes and the next section starts at 4096. When the offset is
          // already a multiple, the pad stays empty.
          uint64_t rem = offset & (align - 1);
          if (rem != 0)
            {
              s->size = align - rem;
              s->flags |= CONTENTS;
              offset += s->size;
            }
        }
      else if ((s->flags & CONTENTS) != 0)
        {
          // The size is rounded up to the section's own alignment: 0x123 bytes at a power of 4
          // advance the offset by 0x130. Limiting the power to 63 keeps the shift defined.
          uint64_t a = uint64_t (1) << std::min (s->align_log2, 63u);
          offset += (s->size + a - 1) & ~(a - 1);
        }
    }
  return true;
}

// A relocation the link writes on its own, against a symbol named in the
// link table.
bool
reloc_link_order (oxel *output, xcoff_final_link_info *flinfo, asection *out, oxel_link_order *order)
{
  oxel_link_info *info = flinfo->info;
  if (order->kind == LINK_ORDER_SECTION_RELOC)
    _oxel_internal_abort (__FILE__, __LINE__, "xcoff_reloc_link_order");
  const oxel_reloc_order_payload *payload = order->u.reloc;
  const reloc_howto_type *howto = output->vector->howto_by_code (output, payload->code);
  if (howto == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  auto *h = reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup_with_wrapping (output, info, payload->target.name, false, false, true));
  // A name the link does not know is reported through the hook and skipped without failing the
  // link. The space counted for this relocation then stays unused.
  if (h == nullptr)
    {
      if (info->hooks->reloc_to_dropped_symbol != nullptr)
        info->hooks->reloc_to_dropped_symbol (info, payload->target.name, output, out, order->offset);
      return true;
    }
  // An undefined symbol leaves the section null, so just the given addend is stored. For a defined
  // symbol the address is added to it, and for a common symbol the address of the section that
  // holds it.
  asection *section = nullptr;
  oxel_vma value = 0;
  if (is_defined (&h->root))
    {
      section = h->root.u.defined.section;
      value = h->root.u.defined.value;
    }
  else if (h->root.kind == LINK_SYM_COMMON && h->root.u.common.info != nullptr)
    section = h->root.u.common.info->section;
  oxel_vma addend = payload->addend;
  if (section != nullptr)
    addend += output_address (section) + value;
  // A sum of 0 is not written, which leaves the field with the bytes it has.
  if (addend != 0)
    {
      unsigned size = howto->field_size;
      // The relocation is applied to zeros and the result replaces the field in the output, so it
      // does not mix with bytes already there. The size test keeps it within these 8 bytes.
      oxel_byte buffer[8] = {};
      if (size == 0 || size > sizeof buffer)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      oxel_reloc_status_type status = _oxel_relocate_contents (howto, output, addend, buffer);
      // An overflow goes to the hook and the work carries on with the bytes as computed. It is for
      // the hook to decide what becomes of the link.
      if (status == RELOC_OVERFLOW)
        {
          if (info->hooks->reloc_overflow != nullptr)
            info->hooks->reloc_overflow (info, nullptr, payload->target.name, howto->howto_name, addend, output,
                                         out, order->offset);
        }
      else if (status != RELOC_OK)
        _oxel_internal_abort (__FILE__, __LINE__, "xcoff_reloc_link_order");
      if (!oxel_write_section_contents (output, out, buffer, file_ptr (order->offset), size))
        return false;
    }
  internal_reloc *rel = next_reloc (flinfo, out, nullptr);
  if (rel == nullptr)
    return false;
  rel->r_vaddr = out->vma + order->offset;
  if (h->output_index >= 0)
    rel->r_symndx = int32_t (h->output_index);
  else
    {
      // The symbol has no index yet. The slot remembers it as owner and -2 makes the later symbol
      // walk write it, after which final_link fills in the number. next_reloc has already moved
      // the count, so the slot is the one before it.
      rel->r_symndx = 0;
      xcoff_section_relocs (flinfo, out)->owners[out->relocation_count - 1] = h;
      h->output_index = -2;
    }
  rel->r_type = uint16_t (howto->howto_type);
  // The low bits hold the length less one and 0x80 marks a signed field. A signed 16-bit
  // relocation gives 0x8f and an unsigned 32-bit one 0x1f.
  rel->r_size = uint8_t ((howto->field_bits - 1) | (howto->overflow_rule == OVERFLOW_SIGNED ? 0x80 : 0));
  if (xcoff_link_table (info)->loader_section != nullptr
      && !xcoff_create_ldrel (output, flinfo, out, output, rel, section, h))
    return false;
  return true;
}

bool
reloc_address_less (const internal_reloc &a, const internal_reloc &b)
{
  return a.r_vaddr < b.r_vaddr;
}

// The order of the steps matters: count the relocations, fix the file positions, choose the TOC
// anchor, link the inputs, walk the global symbols, walk the stubs, and then patch and sort the
// relocations. Each step uses numbers from the ones before it. Memory hung on flinfo is released
// by the caller on success and failure alike, so an early return here needs no cleanup.
bool
final_link (oxel *output, oxel_link_info *info, xcoff_final_link_info *flinfo)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  const xcoff_backend_data *bd = xcoff_backend (output);
  xcoff_file_data *data = xcoff_data (output);
  if (info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_PIE)
    output->flags |= DYNAMIC;
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
    output->flags |= EXEC_P;

  flinfo->info = info;
  flinfo->output = output;
  // The value -1 stands for "none yet" in both fields, as 0 is a valid symbol index.
  flinfo->last_file_index = -1;
  flinfo->toc_symindx = -1;
  if (asection *loader = table->loader_section; loader != nullptr && loader->contents != nullptr)
    {
      const xcoff_loader_layout *layout = bd->loader;
      // The loader section holds its header, the symbols, the relocations and then the import
      // strings at l_impoff. The relocation cursor starts after the last symbol, and l_impoff is
      // the limit it must reach exactly, which is asserted before the section is written.
      flinfo->ldsym = loader->contents + layout->header_size;
      flinfo->ldrel = flinfo->ldsym + table->ldhdr.l_nsyms * layout->symbol_size;
      flinfo->ldrel_end = loader->contents + table->ldhdr.l_impoff;
    }
  flinfo->strtab = _oxel_strtab_hash_new ();
  if (flinfo->strtab == nullptr)
    return false;

  // Count the relocations of every output section and mark its inputs.
  uint64_t max_contents = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      o->relocation_count = 0;
      for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
        if (p->kind == LINK_ORDER_INPUT_SECTION)
          {
            asection *s = p->u.input_section;
            s->linker_mark = 1;
            o->relocation_count += s->relocation_count;
            // Sections already in memory need no scratch space. For the others the larger of the
            // two sizes counts, so that the contents fit whichever of them is used.
            if ((s->flags & IN_MEMORY) == 0)
              max_contents = std::max<uint64_t> (max_contents, std::max<uint64_t> (s->size, s->prior_size));
          }
        else if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC)
          o->relocation_count++;
    }

  // Once output has started the file positions are fixed and pads can no longer be inserted, so a
  // file alignment is an internal error at this point.
  if (output->output_started)
    {
      if (table->file_align != 0)
        _oxel_internal_abort (__FILE__, __LINE__, "_oxel_xcoff_oxel_final_link");
    }
  else
    {
      if (table->file_align != 0 && !insert_pads (output, table->file_align))
        return false;
      if (!coff_compute_section_file_positions (output))
        return false;
    }

  // Relocation and line-number positions.
  flinfo->section_info_count = uint32_t (output->section_count) + 1;
  // The array is indexed by target_index, so its size follows the largest index found and not just
  // the number of sections. Slot 0 is not handed out by xcoff_section_relocs.
  for (asection *o = output->sections; o != nullptr; o = o->next)
    flinfo->section_info_count = std::max<uint32_t> (flinfo->section_info_count, uint32_t (o->target_index) + 1);
  flinfo->section_info = static_cast<xcoff_output_section_relocs *> (
    calloc (flinfo->section_info_count, sizeof (xcoff_output_section_relocs)));
  if (flinfo->section_info == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  // From here the file holds the relocations of the sections in turn, then the line numbers, then
  // the symbols and then the strings. Three relocations of 10 bytes at 0x5000 put the next part at
  // 0x501e.
  uint64_t position = data->reloc_base;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      if (o->relocation_count == 0)
        {
          o->rel_filepos = 0;
          continue;
        }
      xcoff_output_section_relocs &r = flinfo->section_info[o->target_index];
      // The arrays are made even when everything is stripped and no relocations reach the file,
      // because next_reloc still hands out slots and the loader relocations are derived from them.
      r.capacity = o->relocation_count;
      r.relocs = static_cast<internal_reloc *> (calloc (r.capacity, sizeof (internal_reloc)));
      r.owners = static_cast<xcoff_link_hash_entry **> (calloc (r.capacity, sizeof (xcoff_link_hash_entry *)));
      if (r.relocs == nullptr || r.owners == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      if (info->strip_mode != 3)
        {
          o->flags |= RELOC;
          o->rel_filepos = file_ptr (position);
          position += uint64_t (o->relocation_count) * bd->relsz;
        }
      else
        o->rel_filepos = 0;
    }
  flinfo->line_filepos = position;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      if (o->lineno_count == 0)
        {
          o->line_filepos = 0;
          continue;
        }
      o->line_filepos = o->moving_line_filepos = file_ptr (position);
      position += uint64_t (o->lineno_count) * bd->linesz;
    }
  // From counts of what will come, these fields turn into cursors for what has been written. The
  // positions above were computed from the full counts, so the reset must not come earlier.
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      o->relocation_count = 0;
      o->lineno_count = 0;
    }
  flinfo->symbol_filepos = position;
  data->sym_filepos = position;

  // Scratch for the largest input.
  uint64_t max_symbols = 6;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      // The index array is shared by the inputs of the output's format, so it is made large enough
      // for the one with the most symbols.
      if (input->vector == output->vector && xcoff_data (input) != nullptr)
        max_symbols = std::max<uint64_t> (max_symbols, xcoff_data (input)->raw_syment_count);
      // The flag is cleared on the inputs so that the loop below can use it to mark those it has
      // linked.
      input->output_started = 0;
    }
  flinfo->contents_size = max_contents;
  // A request for 0 bytes may return null, which would look like a lack of memory, so at least one
  // byte is asked for.
  flinfo->contents = static_cast<oxel_byte *> (malloc (max_contents == 0 ? 1 : max_contents));
  flinfo->sym_indices = static_cast<int64_t *> (calloc (max_symbols, sizeof (int64_t)));
  if (flinfo->contents == nullptr || flinfo->sym_indices == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  flinfo->symbol_count = 0;

  // With symbol_count just set to 0, the "TOC" symbol becomes entry 0 when there is a TOC. The
  // anchor must be known before the symbol walk, which computes the linkage code's offsets from
  // it.
  if (!choose_toc_anchor (output, flinfo))
    return false;

  // Every input, in the order of the output sections.
  oxel *stub_file = table->params != nullptr ? table->params->stub_file : nullptr;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      {
        if (p->kind == LINK_ORDER_INPUT_SECTION && p->u.input_section->owner != nullptr
            && p->u.input_section->owner->vector == output->vector)
          {
            oxel *input = p->u.input_section->owner;
            // An input is linked as a whole when its first section turns up, so its later sections
            // are passed over. The stub file is skipped because its sections are written from
            // memory further down.
            if (input->output_started || input == stub_file)
              continue;
            if (!xcoff_link_one_input (flinfo, input))
              {
                _oxel_report_error ("Unable to link input file: %s", input->filename);
                oxel_set_error (OXEL_ERROR_UNSUPPORTED_FILE);
                return false;
              }
            input->output_started = 1;
          }
        else if (p->kind == LINK_ORDER_SYMBOL_RELOC || p->kind == LINK_ORDER_SECTION_RELOC)
          {
            if (!reloc_link_order (output, flinfo, o, p))
              return false;
          }
        else if (!_oxel_default_link_order (output, info, o, p))
          return false;
      }

  // The last C_FILE ends the chain.
  if (flinfo->last_file_index >= 0)
    {
      // The value of a C_FILE entry leads to the next one, and the last has no next, so it gets
      // all ones. The entry is already in the file and is written over in place at its remembered
      // index.
      flinfo->last_file.n_value = ~uint64_t (0);
      symbol_buffer buffer;
      push_symbol (flinfo, buffer, flinfo->last_file);
      if (!write_at (output, flinfo->symbol_filepos + uint64_t (flinfo->last_file_index) * bd->symesz,
                     buffer.bytes.data (), bd->symesz))
        return false;
    }

  global_walk walk {flinfo, false};
  oxel_link_hash_walk (info->link_table,
                       [] (oxel_link_hash_entry *e, void *d) { return global_symbol_walk (e, d); }, &walk);
  if (walk.failed)
    return false;
  // The stubs are walked second, because their relocations need the symbol indexes assigned by the
  // walk above.
  oxel_hash_walk (&table->stub_table, stub_toc_relocation, &walk);
  if (walk.failed)
    return false;

  // The relocations, by address.
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      if (o->target_index <= 0 || uint32_t (o->target_index) >= flinfo->section_info_count)
        continue;
      xcoff_output_section_relocs &r = flinfo->section_info[o->target_index];
      if (info->strip_mode == 3)
        {
          // The slots were filled for the sake of the loader relocations. The count goes back to 0
          // so that it does not promise relocations that are not in the file.
          o->relocation_count = 0;
          continue;
        }
      if (o->relocation_count == 0)
        continue;
      // By now the owners that are to be written have their index. One that still has none is
      // reported through the hook, and its relocation is pointed at symbol 0.
      for (uint32_t k = 0; k < o->relocation_count; k++)
        if (xcoff_link_hash_entry *h = r.owners[k]; h != nullptr)
          {
            if (h->output_index < 0)
              {
                if (info->hooks->reloc_to_dropped_symbol != nullptr)
                  info->hooks->reloc_to_dropped_symbol (info, h->root.root.string, output, o, r.relocs[k].r_vaddr);
                r.relocs[k].r_symndx = 0;
              }
            else
              r.relocs[k].r_symndx = int32_t (h->output_index);
          }
      // These relocations wait for the index of a TOC entry and hold a pointer to their slot in
      // the array. They have to be resolved before the sort, which moves the contents of the
      // slots.
      for (xcoff_pending_toc_reloc *p = r.pending; p != nullptr; p = p->next)
        {
          if (p->entry->u.toc_index < 0)
            {
              if (info->hooks->reloc_to_dropped_symbol != nullptr)
                info->hooks->reloc_to_dropped_symbol (info, p->entry->root.root.string, output, o,
                                                      p->reloc->r_vaddr);
              p->reloc->r_symndx = 0;
            }
          else
            p->reloc->r_symndx = int32_t (p->entry->u.toc_index);
        }
      // The owners array is not sorted along with the relocations, so after this line the two no
      // longer match and owners must not be used.
      std::sort (r.relocs, r.relocs + o->relocation_count, reloc_address_less);
      std::vector<oxel_byte> raw (size_t (o->relocation_count) * bd->relsz);
      for (uint32_t k = 0; k < o->relocation_count; k++)
        bd->swap_reloc_out (output, &r.relocs[k], raw.data () + size_t (k) * bd->relsz);
      if (!write_at (output, uint64_t (o->rel_filepos), raw.data (), raw.size ()))
        return false;
    }

  // The stub sections, the loader section and the linker's sections.
  if (stub_file != nullptr)
    for (asection *s = stub_file->sections; s != nullptr; s = s->next)
      if ((s->flags & CONTENTS) != 0 && s->size != 0 && s->contents != nullptr && s->output_section != nullptr
          && !oxel_write_section_contents (output, s->output_section, s->contents, file_ptr (s->offset_in_output),
                                           s->size))
        return false;
  // This section is written after the walks and the inputs because they fill its symbols and
  // relocations in memory as they go.
  if (asection *loader = table->loader_section;
      loader != nullptr && loader->size != 0 && loader->output_section != nullptr
      && loader->output_section != &oxel_abs_section)
    {
      OXEL_ASSERT (flinfo->ldrel == flinfo->ldrel_end);
      if (!oxel_write_section_contents (output, loader->output_section, loader->contents,
                                        file_ptr (loader->offset_in_output), loader->size))
        return false;
    }
  // The contents of these sections were completed in memory by the symbol walk. A section the link
  // does not have is null and is passed over.
  for (asection *s : {table->linkage_section, table->toc_section, table->descriptor_section})
    if (s != nullptr && s->size != 0 && s->contents != nullptr && s->output_section != nullptr
        && !oxel_write_section_contents (output, s->output_section, s->contents, file_ptr (s->offset_in_output),
                                         s->size))
      return false;

  // The string table after the last symbol, then the ".debug" names.
  uint64_t strings_at = flinfo->symbol_filepos + flinfo->symbol_count * bd->symesz;
  oxel_byte length[4];
  // The stored length includes its own four bytes, so 20 bytes of strings are recorded as 24 and
  // an empty table as 4.
  oxel_store_be32 (uint32_t (_oxel_strtab_hash_size (flinfo->strtab) + 4), length);
  if (!write_at (output, strings_at, length, 4) || !_oxel_strtab_hash_write (output, flinfo->strtab))
    return false;
  // The names go to the place of this input part within its output section. A file position of 0
  // means the output section has no room in the file, and nothing is written.
  if (asection *debug = table->debug_section; debug != nullptr && debug->size != 0
                                              && debug->output_section != nullptr
                                              && debug->output_section->filepos != 0)
    {
      if (oxel_file_seek (output, debug->output_section->filepos + file_ptr (debug->offset_in_output), SEEK_SET) != 0
          || !_oxel_strtab_hash_write (output, table->debug_strtab))
        return false;
    }
  // The final count includes the aux entries, as symbol_count has counted slots throughout.
  data->raw_syment_count = flinfo->symbol_count;
  data->linked = true;
  return true;
}
}

xcoff_output_section_relocs *
xcoff_section_relocs (xcoff_final_link_info *flinfo, asection *output_section)
{
  // Sections that belong to another file, and those without a valid index, have no record and give
  // null. next_reloc turns that into an error instead of writing outside the array.
  if (output_section == nullptr || output_section->owner != flinfo->output || output_section->target_index <= 0
      || uint32_t (output_section->target_index) >= flinfo->section_info_count)
    return nullptr;
  return &flinfo->section_info[output_section->target_index];
}

bool
_oxel_xcoff_oxel_final_link (oxel *output, oxel_link_info *info)
{
  if (!xcoff_link_output (info) || !xcoff_link_table (info)->dynamic_built)
    {
      _oxel_report_error ("%pB: an XCOFF output needs an XCOFF link: its loader section was never built", output);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The structure starts as zeros, so the cleanup below works however early final_link returns,
  // because freeing a null pointer does nothing.
  xcoff_final_link_info flinfo {};
  bool ok = final_link (output, info, &flinfo);
  // The count is set before the array is allocated, so after a failed allocation it is not 0 while
  // the pointer is null. Testing the pointer keeps the loop off it.
  if (flinfo.section_info != nullptr)
    for (uint32_t i = 0; i < flinfo.section_info_count; i++)
      {
        free (flinfo.section_info[i].relocs);
        free (flinfo.section_info[i].owners);
      }
  free (flinfo.section_info);
  free (flinfo.contents);
  free (flinfo.sym_indices);
  if (flinfo.strtab != nullptr)
    _oxel_strtab_hash_free (flinfo.strtab);
  return ok;
}
