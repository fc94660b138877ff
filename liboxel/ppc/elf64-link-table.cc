// The link table of a 64-bit PowerPC link.
//
// Besides the generic ELF table it keeps what only this ABI needs: linker
// stubs (calls that cannot reach, calls through the PLT, calls that must
// switch TOC), the TOC groups of a link too large for one TOC, and, on each
// symbol, the pairing of an ELFv1 function's code symbol ".foo" with its
// descriptor "foo" plus a byte of TLS access marks. GOT and PLT fields of
// an entry hold lists of slot requests rather than counts, because one
// symbol may need several slots (one per addend, per TLS access kind and,
// for the GOT, per TOC group).
#include "ppc/elf64-link.h"

#include <cstdlib>
#include <cstring>

#include "htab.h"
#include "object-arena.h"

namespace
{
// Stands in for a missing parameter block. The designators have to follow the order in which
// ppc64_link_params declares its fields, so a field moved there must move here too.
constexpr ppc64_link_params default_params = {
  .stub_file = nullptr,
  .make_stub_section = nullptr,
  .relayout_sections = nullptr,
  .edit_sections = nullptr,
  .stub_group_bytes = 1,
  .tls_fast_path = -1,
  .tls_fast_path_no_saves = -1,
  .single_toc_only = 0,
  .plt_load_env = 0,
  .plt_barrier = -1,
  .plt_align_log2 = 5,
  .plt_skip_toc_save = -1,
  .use_prefixed_stubs = -1,
  .ignore_pcrel_opt = 0,
  .widen_opd_entries = 0,
  .label_stubs = -1,
  .provide_save_restore = -1,
  .toc_holds_object = 0,
};

// The cast holds only while the generic table is the first member at every level of
// ppc_link_hash_table, so that both addresses are the same.
ppc_link_hash_table *
table_of (oxel_hash_table *table)
{
  return reinterpret_cast<ppc_link_hash_table *> (table);
}

// The local arrays of FILE: n GOT-list heads, n PLT-list heads, n masks.
uint8_t *
local_block (oxel *file)
{
  // The tdata behind local_got has this layout only for a 64-bit PowerPC input, so the kind of
  // file is tested before the field is read.
  if (!ppc64_is_elf_file (file))
    return nullptr;
  return static_cast<uint8_t *> (oxel_elf_object_data (file)->local_got);
}
}

ppc_link_hash_table *
ppc64_link_table_of (oxel_link_info *info)
{
  return reinterpret_cast<ppc_link_hash_table *> (ppc64_elf_link_table (info));
}

// Returns a reference to static storage when there is no table or no block, so callers need no
// null test and may keep the result.
const ppc64_link_params &
ppc64_params_of (const ppc_link_hash_table *table)
{
  return table != nullptr && table->link_params != nullptr ? *table->link_params : default_params;
}

// A non-null ENTRY is storage that a larger, derived entry type has already allocated; only a null
// one is allocated here, at this type's full size.
oxel_hash_entry *
ppc64_elf_new_link_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (ppc_link_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  // The entry's own fields start zero with the ELF ones.
  auto *e = reinterpret_cast<ppc_link_hash_entry *> (entry);
  // Clearing must come before the chaining below, or it would wipe next_dot_symbol and cut the
  // chain.
  _oxel_elf_link_hash_clear (&e->elf, table, sizeof (ppc_link_hash_entry));
  if (name != nullptr && name[0] == '.')
    {
      // Pushed at the head, so the chain runs from the newest dot symbol to the oldest. The link
      // shares a union with the stub caches, so the chain is usable only until those are written.
      ppc_link_hash_table *t = table_of (table);
      e->next_dot_symbol = t->dot_symbols;
      t->dot_symbols = e;
    }
  return entry;
}

oxel_hash_entry *
ppc_stub_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (ppc_stub_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *e = reinterpret_cast<ppc_stub_hash_entry *> (entry);
  // An empty type reads as PPC_STUB_NONE with the TOC variant and no r2save; the fields are set
  // one by one because the allocation is not assumed to be zeroed.
  e->type = {};
  e->stub_group = nullptr;
  e->offset_in_section = 0;
  e->dest_offset = 0;
  e->dest_section = nullptr;
  e->symbol = nullptr;
  e->plt_entry = nullptr;
  e->symbol_type = 0;
  e->symbol_other = 0;
  e->serial = 0;
  return entry;
}

oxel_hash_entry *
ppc_branch_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (ppc_branch_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *e = reinterpret_cast<ppc_branch_hash_entry *> (entry);
  e->offset = 0;
  e->iteration = 0;
  return entry;
}

// The shift drops the low three bits, so offsets 0x10 and 0x14 of one section hash alike;
// ppc_toc_save_equal tells them apart by comparing section and full offset.
uint32_t
ppc_toc_save_hash (const void *entry)
{
  auto *e = static_cast<const ppc_toc_save_entry *> (entry);
  return (uint32_t) (((uintptr_t) e->section ^ e->offset) >> 3);
}

int
ppc_toc_save_equal (const void *a, const void *b)
{
  auto *x = static_cast<const ppc_toc_save_entry *> (a);
  auto *y = static_cast<const ppc_toc_save_entry *> (b);
  return x->section == y->section && x->offset == y->offset;
}

namespace
{
// Releases what the PowerPC part of TABLE holds; the generic part stays.
void
release_own_parts (ppc_link_hash_table *table, bool stubs_made, bool branches_made)
{
  free (table->relr_list);
  table->relr_list = nullptr;
  if (table->dyn_reloc_records != nullptr)
    object_arena_free (table->dyn_reloc_records);
  table->dyn_reloc_records = nullptr;
  if (table->scan_requests != nullptr)
    object_arena_free (table->scan_requests);
  table->scan_requests = nullptr;
  if (table->toc_save_table != nullptr)
    htab_destroy (table->toc_save_table);
  table->toc_save_table = nullptr;
  // The two hash tables are embedded, with no pointer to test for null, so the caller has to say
  // which of them were initialised.
  if (branches_made)
    oxel_hash_table_destroy (&table->branch_table);
  if (stubs_made)
    oxel_hash_table_destroy (&table->stub_table);
}
}

oxel_link_symbol_table *
ppc64_elf_link_table_new (oxel *output)
{
  // Zeroed memory is relied on below: release_own_parts tests pointers that may never have been
  // set, and a null toc_save_table signals failure.
  auto *table = static_cast<ppc_link_hash_table *> (oxel_heap_zalloc (sizeof (ppc_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!_oxel_elf_link_hash_table_setup (&table->elf, output, ppc64_elf_new_link_entry, sizeof (ppc_link_hash_entry)))
    {
      free (table);
      return nullptr;
    }
  bool stubs = oxel_hash_table_init (&table->stub_table, ppc_stub_entry_new, sizeof (ppc_stub_hash_entry));
  // The short circuit keeps the order stubs, then branches, so a true value for branches implies
  // that both tables exist.
  bool branches
    = stubs && oxel_hash_table_init (&table->branch_table, ppc_branch_entry_new, sizeof (ppc_branch_hash_entry));
  if (branches)
    table->toc_save_table = htab_try_make (1024, ppc_toc_save_hash, ppc_toc_save_equal, nullptr);
  // One test covers three failures, since toc_save_table is set only after both hash tables were
  // made. The PowerPC parts go before the generic release because they are reached through the
  // table.
  if (table->toc_save_table == nullptr)
    {
      release_own_parts (table, stubs, branches);
      _oxel_elf_link_hash_table_release (output);
      return nullptr;
    }
  // Installed only once everything exists, because ppc64_elf_link_table_free releases both hash
  // tables unconditionally.
  table->elf.base.release = ppc64_elf_link_table_free;
  // GOT and PLT fields hold list heads in this back end, so they have to start as zero, an empty
  // list; a start value of -1 would be followed as a pointer.
  table->elf.initial_got.refcount = 0;
  table->elf.initial_plt.refcount = 0;
  table->elf.unset_got_offset.offset = 0;
  table->elf.unset_plt_offset.offset = 0;
  for (unsigned pc = 0; pc < 2; pc++)
    {
      // Gives {count 1, pc_count 0} at index 0 and {count 1, pc_count 1} at index 1. With next
      // left null by the zeroed allocation, each is a complete one-record list that many entries
      // can share.
      table->dyn_reloc_summaries[pc].count = 1;
      table->dyn_reloc_summaries[pc].pc_count = pc;
    }
  return &table->elf.base;
}

void
ppc64_elf_link_table_free (oxel *output)
{
  if (!output->link_output || output->link_table == nullptr)
    return;
  auto *table = reinterpret_cast<ppc_link_hash_table *> (output->link_table);
  release_own_parts (table, true, true);
  _oxel_elf_link_hash_table_release (output);
}

ppc_got_entry **
ppc64_local_got_lists (oxel *file)
{
  return reinterpret_cast<ppc_got_entry **> (local_block (file));
}

ppc_plt_entry **
ppc64_local_plt_lists (oxel *file)
{
  uint8_t *block = local_block (file);
  // Tested before the offset is added; otherwise a missing block would come back as a small
  // non-null pointer.
  if (block == nullptr)
    return nullptr;
  // In a symbol table header sh_info is the number of local symbols. With n = 10 and 8-byte
  // pointers the GOT heads fill bytes 0 to 79, the PLT heads 80 to 159, and the masks start at
  // 160.
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  return reinterpret_cast<ppc_plt_entry **> (block + n * sizeof (void *));
}

uint8_t *
ppc64_local_access_masks (oxel *file)
{
  uint8_t *block = local_block (file);
  if (block == nullptr)
    return nullptr;
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  return block + 2 * n * sizeof (void *);
}

bool
ppc64_local_entry_is_global (const ppc_link_hash_entry *entry)
{
  const elf_link_hash_entry &e = entry->elf;
  // Both st_other and the sticky local_entry_seen mark are checked, so one definition seen with a
  // local entry rules the symbol out even if the merged st_other no longer shows it.
  if (e.type != STT_FUNC
      || (e.base.kind != LINK_SYM_DEFINED && e.base.kind != LINK_SYM_WEAK_DEFINED)
      || (e.other & STO_PPC64_LOCAL_MASK) != 0 || entry->local_entry_seen)
    return false;
  asection *section = e.base.u.defined.section;
  oxel *owner = section != nullptr ? section->owner : nullptr;
  return ppc64_is_elf_file (owner) && (ppc64_abi_version (owner) & 2) != 0;
}

// CODE must be undefined, since its file is read from the undefined arm of the union, and its name
// must start with a dot, since the descriptor's name is the rest: ".foo" yields "foo".
elf_link_hash_entry *
ppc64_make_fake_descriptor (oxel_link_info *info, ppc_link_hash_entry *code)
{
  oxel *file = code->elf.base.u.undefined.file;
  // The descriptor takes over the weakness of the code symbol, so a weak reference to ".foo" does
  // not turn into a strong one to "foo".
  flagword flags = code->elf.base.kind == LINK_SYM_WEAK_UNDEFINED ? SYMBOL_WEAK : SYMBOL_GLOBAL;
  oxel_link_hash_entry *made = nullptr;
  if (!_oxel_generic_link_add_one_symbol (info, file, code->elf.base.root.string + 1, flags, &oxel_und_section, 0,
                                          nullptr, false, false, &made)
      || made == nullptr)
    return nullptr;
  ppc_link_hash_entry *descriptor = ppc_entry (elf_entry (made));
  descriptor->paired_entry = code;
  descriptor->descriptor_entry = 1;
  descriptor->made_up = 1;
  descriptor->elf.from_non_elf = 0;
  code->paired_entry = descriptor;
  code->code_entry = 1;
  return &descriptor->elf;
}

bool
ppc64_elf_as_needed_notice (oxel *file, oxel_link_info *info, int action)
{
  // Dropping a library rewinds the table's arena past entries that may be
  // on the dot-symbol chain.
  if (action == 1)
    if (ppc_link_hash_table *table = ppc64_link_table_of (info))
      table->dot_symbols = nullptr;
  return _oxel_elf_notify_asneeded (file, info, action);
}

void
ppc64_elf_merge_symbol_other (elf_link_hash_entry *entry, unsigned st_other, bool definition, bool dynamic)
{
  // The local-entry field travels with the definition that wins; a shared
  // object's only counts while no regular object defines the symbol.
  if (definition && (!dynamic || !entry->def_by_object))
    entry->other = (uint8_t) ((st_other & ~3u) | (entry->other & 3u));
}

bool
ppc64_elf_merge_definition (elf_link_hash_entry *entry, const Elf_Internal_Sym *symbol, asection **, bool, bool,
                            oxel *)
{
  ppc_link_hash_entry *e = ppc_entry (entry);
  e->made_up = 0;
  // 32 is the lowest bit of the three-bit local-entry field, so any non-zero field passes the
  // test. The mark is never cleared here.
  if (symbol->st_other >= 32)
    e->local_entry_seen = 1;
  return true;
}

// Pairs the code symbol with its descriptor, defines it through .opd if it can, and stops early if
// nothing dynamic or PLT-related is left to carry. Otherwise it makes a missing descriptor where
// one is needed, moves the state across and strips the code symbol. Returning false ends the walk
// as a failure; symbols that do not concern it return true.
bool
ppc64_move_to_descriptor (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  if (ppc64_link_table_of (info) == nullptr)
    return false;
  if (entry->kind == LINK_SYM_INDIRECT)
    return true;
  ppc_link_hash_entry *code = ppc_entry (elf_entry (entry));
  const char *name = entry->root.string;
  if (!code->code_entry || name[0] != '.' || name[1] == '\0')
    return true;

  ppc_link_hash_entry *desc = code->paired_entry;
  if (desc == nullptr)
    {
      // Looks up without creating, so a descriptor nobody mentioned is not invented here, and
      // without following links, which is done below for both ways of finding it.
      oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name + 1, false, false, false);
      if (found != nullptr)
        {
          desc = ppc_entry (elf_entry (found));
          desc->paired_entry = code;
          code->paired_entry = desc;
          desc->descriptor_entry = 1;
          code->code_entry = 1;
        }
    }
  // The pair may have become an alias since it was recorded; the tests and updates below have to
  // act on the symbol it finally stands for.
  if (desc != nullptr)
    desc = ppc_entry (elf_follow_links (info, &desc->elf));

  // An undefined code symbol whose descriptor is known: the code the
  // descriptor names.
  if (desc != nullptr && elf_entry_is_undefined (&code->elf) && elf_entry_is_defined (&desc->elf))
    {
      asection *opd = desc->elf.base.u.defined.section;
      asection *code_section = nullptr;
      oxel_vma code_offset = 0;
      // Only a descriptor in .opd names code. If "foo" is at .opd+0x18 and that entry holds the
      // address of .text+0x40, ".foo" becomes defined at .text+0x40; an all-ones result means no
      // code address was found.
      if (opd != nullptr && strcmp (opd->name, ".opd") == 0
          && ppc64_opd_code_address (opd, desc->elf.base.u.defined.value, &code_section, &code_offset, false)
               != ~oxel_vma (0)
          && code_section != nullptr)
        {
          code->elf.base.kind = desc->elf.base.kind;
          code->elf.base.u.defined.section = code_section;
          code->elf.base.u.defined.value = code_offset;
          // The definition was only derived from the descriptor, so the code symbol must not be
          // exported under its own name.
          elf_force_local (info, &code->elf);
          code->elf.def_by_object = desc->elf.def_by_object;
          code->elf.def_by_shared = desc->elf.def_by_shared;
        }
    }

  // A request whose count is zero or less stays on the list but no longer asks for a slot, so a
  // non-empty list alone proves nothing.
  bool plt_used = false;
  for (auto *p = reinterpret_cast<ppc_plt_entry *> (code->elf.plt.list); p != nullptr; p = p->next)
    plt_used |= p->slot.refcount > 0;
  if (!code->elf.forced_dynamic && !plt_used)
    {
      // With no live PLT request, a made-up descriptor serves no purpose and is kept out of the
      // dynamic symbols.
      if (desc != nullptr && desc->made_up)
        _oxel_elf_make_symbol_local (info, &desc->elf, true);
      return true;
    }

  if (desc == nullptr)
    {
      bool executable = oxel_output_is_executable (info);
      // Only a non-executable output with an undefined code symbol gets a made-up descriptor, to
      // import the function by; in the other cases the code symbol just becomes local.
      if (executable || !elf_entry_is_undefined (&code->elf))
        {
          _oxel_elf_make_symbol_local (info, &code->elf, true);
          return true;
        }
      elf_link_hash_entry *made = ppc64_make_fake_descriptor (info, code);
      if (made == nullptr)
        return false;
      desc = ppc_entry (made);
    }
  // A made-up descriptor for code that is defined here has no real .opd entry behind it, so other
  // modules must not bind to it.
  if (desc->made_up && elf_entry_is_defined (&code->elf))
    _oxel_elf_make_symbol_local (info, &desc->elf, true);

  // References, PLT requests and the dynamic symbol belong to the
  // descriptor, which is what other modules see.
  desc->elf.ref_by_object |= code->elf.ref_by_object;
  desc->elf.ref_by_shared |= code->elf.ref_by_shared;
  desc->elf.ref_by_object_nonweak |= code->elf.ref_by_object_nonweak;
  desc->elf.has_non_got_ref |= code->elf.has_non_got_ref;
  desc->elf.forced_dynamic |= code->elf.forced_dynamic;
  if (code->elf.needs_plt || code->elf.type == STT_FUNC || code->elf.type == STT_GNU_IFUNC)
    {
      desc->elf.needs_plt = 1;
      // Later whole-table walks are skipped when this flag is clear, so it must be set along with
      // needs_plt.
      ppc64_link_table_of (info)->flags |= PPC64_GLOBAL_REQUESTS;
    }
  ppc64_move_plt_entries (code, desc);
  // An index of -1 means the code symbol was not dynamic. A descriptor hidden above is forced
  // local and must not be entered again.
  if (!desc->elf.forced_local && code->elf.dynamic_index != -1
      && !oxel_elf_enter_dynamic_symbol (info, &desc->elf))
    return false;

  // Runs last, because the steps above still read the code symbol's requests and dynamic index. It
  // stays global only when regular objects define both symbols and the descriptor is not local; a
  // ".foo" defined only in a shared library is forced local, so this output does not export it
  // again.
  _oxel_elf_make_symbol_local (info, &code->elf,
                               !(code->elf.def_by_object && desc->elf.def_by_object && !desc->elf.forced_local));
  return true;
}
