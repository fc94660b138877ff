// Far-branch stubs of an XCOFF link. A relative branch reaches 32 MB
// either way; a call to a global function farther off goes through a stub
// placed in a stub csect ("@FIX<n>") near the caller: the stub loads the
// target's descriptor address from the TOC (its first word's displacement
// is patched in the final link), loads the code address and branches
// through CTR. A stub to global linkage code, which belongs to another
// module, also saves the caller's TOC pointer and loads the callee's.
// Sizing repeats the layout until no pass adds a stub.
#include "xcoff-link.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace xcoff;

namespace
{
// The reach is not symmetric: a branch can go back by exactly 0x2000000 bytes, but forward only by
// less than that, as in_reach tests.
constexpr int64_t branch_reach = 0x2000000;

// The low half of the first word is zero here and is overwritten by xcoff_stub_patch_toc_offset,
// so the TOC load has to stay the first instruction in all four sequences.
constexpr uint32_t stub_local32[] = {
  0x81820000, // lwz r12,0(r2)
  0x800c0000, // lwz r0,0(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
};
// r12 keeps the descriptor's address while both the code address and the new r2 are loaded from
// it. The caller's r2 is stored before it is replaced, or it would be lost.
constexpr uint32_t stub_shared32[] = {
  0x81820000, // lwz r12,0(r2)
  0x90410014, // stw r2,20(r1)
  0x800c0000, // lwz r0,0(r12)
  0x804c0004, // lwz r2,4(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
};
constexpr uint32_t stub_local64[] = {
  0xe9820000, // ld r12,0(r2)
  0xe80c0000, // ld r0,0(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
};
constexpr uint32_t stub_shared64[] = {
  0xe9820000, // ld r12,0(r2)
  0xf8410028, // std r2,40(r1)
  0xe80c0000, // ld r0,0(r12)
  0xe84c0008, // ld r2,8(r12)
  0x7c0903a6, // mtctr r0
  0x4e800420, // bctr
};

struct stub_code
{
  const uint32_t *words;
  unsigned count;
};

// Each kind other than XSTUB_FAR_LOCAL gets the long sequence, so emit_one_stub checks the kind
// first. The counts, 4 and 6 instructions, must agree with the 16 and 24 bytes that size_pass
// reserves.
stub_code
code_of (int kind, bool is64)
{
  if (kind == XSTUB_FAR_LOCAL)
    return is64 ? stub_code {stub_local64, 4} : stub_code {stub_local32, 4};
  return is64 ? stub_code {stub_shared64, 6} : stub_code {stub_shared32, 6};
}

bool
in_reach (int64_t distance)
{
  return distance >= -branch_reach && distance < branch_reach;
}

// Reports the error and returns false, so that a caller can return its result directly.
bool
stub_failure (oxel *file, const char *name)
{
  _oxel_report_error ("%pB: Cannot create stub entry '%s'", file, name);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Brings back the target descriptor's csect when it was swept, keeps it,
// and gives the descriptor a TOC entry of the linker's when it has none.
bool
prepare_descriptor (oxel_link_info *info, xcoff_link_hash_entry *d)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  if ((d->flags & XSYM_KEPT) == 0 && is_defined (&d->root))
    {
      asection *s = d->root.u.defined.section;
      // A swept csect has lost its size and relocation count but still has prior_size. Both are
      // put back before the csect is kept, since a descriptor of size zero would take no room in
      // the output.
      if (s->size == 0 && s->relocation_count == 0 && s->prior_size != 0)
        {
          s->size = s->prior_size;
          s->relocation_count = 2;
        }
      if (!xcoff_keep_section (info, s))
        return false;
    }
  // The entry is shared: a second stub for the same function, in another stub csect, uses the one
  // already there.
  if (d->toc_section != nullptr)
    return true;
  // The entry is one address wide, 4 or 8 bytes depending on the output's magic. Another magic has
  // no known entry size and makes the stub fail.
  unsigned magic = xcoff_backend (info->output_file)->magic;
  unsigned size = magic == U802TOCMAGIC ? 4 : magic == U803XTOCMAGIC || magic == U64_TOCMAGIC ? 8 : 0;
  if (size == 0)
    return false;
  // The new entry goes at the end of the linker's TOC section, so its offset is the size before
  // the section grows: with 0x20 bytes in use, a 4-byte entry gets offset 0x20 and the size
  // becomes 0x24. Both the section and the loader section count one more relocation for it.
  d->toc_section = table->toc_section;
  d->u.toc_offset = table->toc_section->size;
  table->toc_section->size += size;
  table->toc_section->relocation_count++;
  table->ldinfo.ldrel_count++;
  d->output_index = -2;
  // This flag tells xcoff_stub_patch_toc_offset that the entry lies at u.toc_offset within the TOC
  // section and not at its start.
  d->flags |= XSYM_OWN_TOC;
  return xcoff_keep_section (info, table->toc_section);
}
}

// Decides whether a branch needs a stub and which one. It works from the current output addresses,
// so the answer for the same branch can change after a new layout.
int
xcoff_link_stub_kind (asection *section, const internal_reloc *rel, oxel_vma destination,
                      xcoff_link_hash_entry *entry)
{
  if ((rel->r_type != R_BR && rel->r_type != R_RBR_26) || entry == nullptr)
    return XSTUB_NONE;
  // r_vaddr is an address in the input file. Taking off the section's own vma leaves the offset:
  // with vma 0x100, r_vaddr 0x140 and an output address of 0x10000000, the branch is at
  // 0x10000040. The unsigned difference is then read as signed, so a backward branch gives a
  // negative distance.
  oxel_vma from = output_address (section) + rel->r_vaddr - section->vma;
  if (in_reach (int64_t (destination - from)))
    return XSTUB_NONE;
  // A stub loads the target's address through its descriptor, so a symbol without one cannot have
  // a stub. Absolute symbols get none either.
  if (entry->descriptor == nullptr || (is_defined (&entry->root) && entry->root.u.defined.section == &oxel_abs_section))
    return XSTUB_NONE;
  return entry->smclas == XMC_GL ? XSTUB_FAR_SHARED : XSTUB_FAR_LOCAL;
}

// Finds the first stub csect that a branch anywhere in the section can reach, and makes one after
// the section when there is none and the caller asks for it. The number in "@FIX<n>" is the
// csect's position in the stub file's section list, so that list must hold the stub csects alone,
// in order of creation; otherwise the names looked up here would belong to other csects.
xcoff_link_hash_entry *
xcoff_stub_csect_in_reach (asection *section, oxel_link_info *info, bool create)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  if (table->params == nullptr || table->params->stub_file == nullptr)
    return nullptr;
  oxel_vma start = output_address (section), end = start + section->size;
  int count = 0;
  for (asection *stub = table->params->stub_file->sections; stub != nullptr; stub = stub->next, count++)
    {
      oxel_vma stub_start = output_address (stub), stub_end = stub_start + stub->size;
      // Measures the widest span on both sides: from the start of the section to the end of the
      // stubs, and from the start of the stubs to the end of the section. A section at 0x10000000
      // reaches stubs that end at 0x11fff010 (distance 0x1fff010), but not ones that end at
      // 0x12000000.
      if (in_reach (int64_t (stub_end - start)) && in_reach (int64_t (end - stub_start)))
        {
          char name[32];
          snprintf (name, sizeof name, "@FIX%d", count);
          return reinterpret_cast<xcoff_link_hash_entry *> (
            oxel_link_hash_lookup (info->link_table, name, false, false, true));
        }
    }
  // A plain lookup stops here, so it leaves the section list and the layout unchanged.
  if (!create)
    return nullptr;
  if (count >= 1000000)
    {
      OXEL_ASSERT (count < 1000000);
      return nullptr;
    }
  asection *stub = table->params->add_stub_section (".pr", section);
  if (stub == nullptr)
    return nullptr;
  stub->gc_marked = 1;
  stub->relocation_count = 0;
  stub->align_log2 = 2;
  // Gives the csect a provisional place right behind its caller, rounded up to the 4-byte
  // alignment set above: a section at 0x400 of size 0x1e gives 0x420. If the rounding would wrap
  // around, the offset becomes the highest address instead of a small one that would look near.
  oxel_vma offset = section->offset_in_output + section->size;
  stub->offset_in_output = offset + 3 < offset ? ~oxel_vma (0) : (offset + 3) & ~oxel_vma (3);
  char name[32];
  snprintf (name, sizeof name, "@FIX%d", count);
  oxel_link_hash_entry *h = nullptr;
  // The csect's symbol has value 0, and later searches find the csect through this name.
  if (!_oxel_generic_link_add_one_symbol (info, stub->owner, name, SYMBOL_GLOBAL, stub, 0, nullptr, true, true, &h)
      || h == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<xcoff_link_hash_entry *> (h);
  entry->smclas = XMC_PR;
  entry->flags |= XSYM_DEFINED | XSYM_KEPT;
  return entry;
}

char *
xcoff_stub_symbol_name (const xcoff_link_hash_entry *target, const xcoff_link_hash_entry *csect)
{
  if (csect == nullptr)
    {
      OXEL_ASSERT (csect != nullptr);
      return nullptr;
    }
  const char *t = target->root.root.string;
  const char *c = csect->root.root.string;
  size_t length = strlen (c) + strlen (t) + 9;
  auto *name = static_cast<char *> (oxel_heap_alloc (length));
  if (name == nullptr)
    return nullptr;
  snprintf (name, length, t[0] == '.' ? ".%s.tramp%s" : ".%s.tramp.%s", c, t);
  return name;
}

// Repeats the search and the naming that size_pass used, without creating anything. It finds the
// same stub only while the layout is the one the last sizing pass saw. Null means that no csect is
// in reach, that the name could not be allocated or that the csect has no stub for the target.
xcoff_stub_entry *
xcoff_link_find_stub (asection *section, xcoff_link_hash_entry *target, oxel_link_info *info)
{
  xcoff_link_hash_entry *csect = xcoff_stub_csect_in_reach (section, info, false);
  if (csect == nullptr)
    return nullptr;
  char *name = xcoff_stub_symbol_name (target, csect);
  if (name == nullptr)
    return nullptr;
  auto *stub = reinterpret_cast<xcoff_stub_entry *> (
    oxel_hash_lookup (&xcoff_link_table (info)->stub_table, name, false, false));
  free (name);
  return stub;
}

namespace
{
// One pass over the branches: false on failure; *added says whether it
// made a stub.
bool
size_pass (oxel_link_info *info, bool *added)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (file->vector->flavour != OXEL_FLAVOUR_XCOFF || xcoff_data (file) == nullptr)
        continue;
      xcoff_link_file_data *ld = xcoff_data (file)->link;
      if (ld == nullptr || ld->sym_hashes == nullptr)
        continue;
      for (asection *section = file->sections; section != nullptr; section = section->next)
        {
          // Sections that were swept or do not go into this output are passed over; stubs made for
          // them would be dead weight.
          if ((section->flags & RELOC) == 0 || section->relocation_count == 0 || section->output_section == nullptr
              || section->output_section->owner != info->output_file || section->gc_marked == 0)
            continue;
          internal_reloc *rels = xcoff_csect_relocs (file, section, true, nullptr);
          if (rels == nullptr)
            {
              _oxel_report_error ("%pB: the relocations of %pA cannot be read", file, section);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          for (uint32_t k = 0; k < section->relocation_count; k++)
            {
              const internal_reloc &rel = rels[k];
              if (rel.r_symndx == -1 || (rel.r_type != R_BR && rel.r_type != R_RBR_26))
                continue;
              // The index comes from the input file and is checked before it is used on
              // sym_hashes. The value -1, for no symbol, was skipped above.
              if (rel.r_symndx < 0 || uint64_t (rel.r_symndx) >= ld->symbol_count)
                {
                  _oxel_report_error ("%pB: relocation symbol index %ld is out of range", file, long (rel.r_symndx));
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              xcoff_link_hash_entry *h = ld->sym_hashes[rel.r_symndx];
              // Local targets never get stubs.
              if (h == nullptr)
                continue;
              // The distance to an undefined target cannot be computed, so the link stops here.
              if (!is_defined (&h->root))
                {
                  _oxel_report_error ("%pB: branch at %#lx to `%s', which nothing defines", file,
                                      (unsigned long) rel.r_vaddr, h->root.root.string);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              asection *target = h->root.u.defined.section;
              if (target == &oxel_abs_section)
                continue;
              oxel_vma destination = h->root.u.defined.value + output_address (target);
              int kind = xcoff_link_stub_kind (section, &rel, destination, h);
              if (kind == XSTUB_NONE)
                continue;
              xcoff_link_hash_entry *csect = xcoff_stub_csect_in_reach (section, info, true);
              if (csect == nullptr)
                {
                  _oxel_report_error ("%pB: Unable to find a stub csect in rangeof relocation at %#lx targeting'%s'",
                                      file, (unsigned long) rel.r_vaddr, h->root.root.string);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              std::unique_ptr<char, void (*) (void *)> name (xcoff_stub_symbol_name (h, csect), free);
              if (name == nullptr)
                return false;
              // Branches from several places to one target share the stub of their csect. This
              // test is also what lets the passes come to an end: a pass that finds all its stubs
              // already made leaves *added false.
              if (oxel_hash_lookup (&table->stub_table, name.get (), false, false) != nullptr)
                continue;
              asection *stub_section = csect->root.u.defined.section;
              auto *stub = reinterpret_cast<xcoff_stub_entry *> (
                oxel_hash_lookup (&table->stub_table, name.get (), true, true));
              if (stub == nullptr)
                return stub_failure (file, name.get ());
              // The stub goes at the current end of its csect. A local stub in an empty csect is
              // at 0, a shared one after it at 16, and the csect then has 40 bytes. Instructions
              // are 4 bytes wide in both modes, so the sizes do not depend on the word size.
              stub->stub_offset = stub_section->size;
              stub_section->size += kind == XSTUB_FAR_LOCAL ? 16 : 24;
              // Reserves one relocation for each stub, whichever its kind.
              stub_section->relocation_count++;
              stub->hcode = h->descriptor;
              if (!prepare_descriptor (info, h->descriptor))
                return stub_failure (file, name.get ());
              stub->target_section = target;
              stub->stub_type = kind;
              stub->hcsect = csect;
              *added = true;
            }
        }
    }
  return true;
}

// The state handed through the hash walk. A callback has no other way to pass its failure on to
// xcoff_link_build_stubs, hence the flag.
struct emit_walk
{
  oxel_link_info *info;
  bool failed;
};

// Copies the instructions of one stub to the offset that size_pass gave it. The TOC displacement
// stays zero until xcoff_stub_patch_toc_offset fills it in.
bool
emit_one_stub (oxel_hash_entry *entry, void *data)
{
  auto *walk = static_cast<emit_walk *> (data);
  auto *stub = reinterpret_cast<xcoff_stub_entry *> (entry);
  oxel_link_info *info = walk->info;
  if (stub->target_section->output_section == nullptr && info->non_contiguous_regions
      && info->hooks->report_error != nullptr)
    info->hooks->report_error (info,
                               "%F%P: Could not assign `%pA' to an output section. "
                               "Retry without --enable-non-contiguous-regions.\n",
                               stub->target_section);
  if ((stub->stub_type != XSTUB_FAR_LOCAL && stub->stub_type != XSTUB_FAR_SHARED) || stub->hcode == nullptr
      || stub->hcode->toc_section == nullptr)
    {
      OXEL_ASSERT (false);
      walk->failed = true;
      return false;
    }
  asection *section = stub->hcsect->root.u.defined.section;
  stub_code code = code_of (stub->stub_type, xcoff_backend (info->output_file)->is64);
  oxel_vma at = stub->hcsect->root.u.defined.value + stub->stub_offset;
  // The start is compared with the size first, so that the subtraction after it cannot wrap
  // around.
  if (section->contents == nullptr || at > section->size || section->size - at < code.count * 4u)
    {
      walk->failed = true;
      return false;
    }
  for (unsigned i = 0; i < code.count; i++)
    oxel_put_32 (section->owner, code.words[i], section->contents + at + 4 * i);
  return true;
}
}

bool
xcoff_link_size_stubs (oxel_link_info *info)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  // Adding stubs makes csects grow and moves what follows, which can push a branch or a whole stub
  // csect out of reach. So each pass that added a stub is followed by a new layout and another
  // pass, and the sizes are final only after a pass that added none.
  for (;;)
    {
      bool added = false;
      if (!size_pass (info, &added))
        return false;
      if (!added)
        return true;
      if (table->params != nullptr && table->params->layout_sections_again != nullptr)
        table->params->layout_sections_again ();
    }
}

// Must come after xcoff_link_size_stubs, whose sizes it uses to allocate the contents, and before
// the displacements are patched. Without a stub file there is nothing to build, and that is a
// success.
bool
xcoff_link_build_stubs (oxel_link_info *info)
{
  xcoff_link_symbol_table *table = xcoff_link_table (info);
  if (table->params == nullptr || table->params->stub_file == nullptr)
    return true;
  for (asection *s = table->params->stub_file->sections; s != nullptr; s = s->next)
    {
      // One byte is requested for an empty csect, so that its contents pointer need not depend on
      // how a request for zero bytes is answered.
      s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size == 0 ? 1 : s->size));
      if (s->contents == nullptr && s->size != 0)
        return false;
    }
  emit_walk walk {info, false};
  oxel_hash_walk (&table->stub_table, emit_one_stub, &walk);
  return !walk.failed;
}

// Writes the distance from the TOC anchor to the descriptor's TOC entry into the stub's first
// instruction. The stub's code must be in place already, because emit_one_stub would write the
// displacement back to zero.
bool
xcoff_stub_patch_toc_offset (oxel_link_info *info, xcoff_stub_entry *stub, oxel_vma toc_anchor)
{
  xcoff_link_hash_entry *d = stub->hcode;
  if ((stub->stub_type != XSTUB_FAR_LOCAL && stub->stub_type != XSTUB_FAR_SHARED) || d == nullptr
      || d->toc_section == nullptr)
    {
      OXEL_ASSERT (false);
      return false;
    }
  // For a TOC section at 0x20000000, an anchor at 0x20008000 and an entry of the linker's at
  // offset 0x24, the result is -0x7fdc, which is stored as the bytes 0x80 0x24. An entry that is
  // not the linker's starts its own section, so nothing is added for it.
  int64_t offset = int64_t (output_address (d->toc_section) - toc_anchor);
  if ((d->flags & XSYM_OWN_TOC) != 0)
    offset += int64_t (d->u.toc_offset);
  // The displacement of the stub's load is signed: an entry below the
  // anchor is reachable, one 32 KB or more above it is not.
  if (offset < -0x8000 || offset >= 0x8000)
    {
      _oxel_report_error ("TOC overflow during stub generation; try -mminimal-toc when compiling");
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  asection *section = stub->hcsect->root.u.defined.section;
  // The displacement is the low half of the first instruction, which in big-endian order is bytes
  // 2 and 3 of the stub.
  oxel_vma at = stub->hcsect->root.u.defined.value + stub->stub_offset + 2;
  if (section->contents == nullptr || at + 2 > section->size)
    return false;
  // In the 64-bit stub the two lowest bits of this half belong to the ld opcode, so the offset
  // must be a multiple of 4 there.
  section->contents[at] = oxel_byte (uint64_t (offset) >> 8);
  section->contents[at + 1] = oxel_byte (offset);
  (void) info;
  return true;
}
