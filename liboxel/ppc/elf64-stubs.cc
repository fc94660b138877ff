// Grouping code sections for stubs, and sizing the stubs to a fixed point.
//
// A branch reaches 32 MiB either way (a conditional one 32 KiB), so the
// code sections of each output section are cut into groups small enough
// that one stub section, placed before the group's first section, is within
// reach of every call in the group. Every call is then looked at: one into
// a shared library goes through a PLT call stub, one that cannot reach its
// target through a long-branch stub, one to code with a different TOC
// pointer through a stub that saves and adjusts r2. Stubs change the
// layout, the layout changes which calls reach, so sizing repeats with a
// new layout until nothing moves. After iteration 20 sizes only grow (the
// loop must end); a generous bound on iterations stops a link that still
// does not settle.
#include "ppc/elf64-stubs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <vector>

#include "htab.h"
#include "object-arena.h"
#include "parallel.h"
#include "xmem.h"

using namespace ppc64_stub;

namespace
{
constexpr unsigned max_sizing_passes = 200;
// Relocations the scan of calls reads before it looks at them, and the
// fewest of a batch whose calls are told apart on the threads.
constexpr uint64_t call_batch_relocs = uint64_t (1) << 14;
constexpr uint64_t calls_apart_min = 4096;
// The relocations of the inputs of a block read and sifted on one thread
// (more when one input has more).
constexpr uint64_t call_block_relocs = uint64_t (1) << 13;

constexpr const char *thread_symbols[] = {
  "pthread_create", "_ZNSt6thread15_M_start_threadESt10shared_ptrINS_10_Impl_baseEE", "aio_init", "aio_read",
  "aio_write", "aio_fsync", "lio_listio", "mq_notify", "create_timer", "getaddrinfo_a", "GOMP_parallel",
  "GOMP_parallel_start", "GOMP_parallel_loop_static", "GOMP_parallel_loop_static_start",
  "GOMP_parallel_loop_dynamic", "GOMP_parallel_loop_dynamic_start", "GOMP_parallel_loop_guided",
  "GOMP_parallel_loop_guided_start", "GOMP_parallel_loop_runtime", "GOMP_parallel_loop_runtime_start",
  "GOMP_parallel_sections", "GOMP_parallel_sections_start", "__go_go",
};


ppc_section_info *
slot_of (ppc_link_hash_table *table, const asection *s)
{
  if (table->section_info == nullptr || s == nullptr || s->id < 0 || (uint64_t) s->id >= table->section_info_count)
    return nullptr;
  return &table->section_info[s->id];
}

bool
is_branch (unsigned type)
{
  switch (type)
    {
    case R_PPC64_REL24: case R_PPC64_REL24_NOTOC: case R_PPC64_REL24_P9NOTOC:
    case R_PPC64_REL14: case R_PPC64_REL14_BRTAKEN: case R_PPC64_REL14_BRNTAKEN:
      return true;
    default:
      return false;
    }
}

bool
is_short_branch (unsigned type)
{
  return type == R_PPC64_REL14 || type == R_PPC64_REL14_BRTAKEN || type == R_PPC64_REL14_BRNTAKEN;
}

// The PLT slot request of ADDEND on LIST that has a slot.
ppc_plt_entry *
allocated_plt (ppc_plt_entry *list, uint64_t addend)
{
  for (ppc_plt_entry *p = list; p != nullptr; p = p->next)
    if (p->addend == addend && p->slot.offset != ~uint64_t (0))
      return p;
  return nullptr;
}

bool
relr_append (ppc_link_hash_table *table, asection *section, oxel_vma offset)
{
  if (table->relr_used == table->relr_capacity)
    {
      uint64_t capacity = table->relr_capacity == 0 ? 4096 : table->relr_capacity * 2;
      auto *grown = static_cast<ppc_relr_place *> (realloc (table->relr_list, capacity * sizeof (ppc_relr_place)));
      if (grown == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      table->relr_list = grown;
      table->relr_capacity = capacity;
    }
  table->relr_list[table->relr_used++] = {section, offset};
  return true;
}

// What one branch needs: its target and which stub.
struct call_site
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  oxel *file;
  asection *section;
  const Elf_Internal_Rela *rel;
  unsigned type;
  ppc_link_hash_entry *h = nullptr;     // the entry the stub is made for
  Elf_Internal_Sym *sym = nullptr;
  asection *sym_section = nullptr;      // of the symbol (a descriptor's .opd)
  asection *code_section = nullptr;     // of the code the call reaches
  oxel_vma sym_value = 0;
  oxel_vma code_value = 0;
  oxel_vma destination = 0;
  bool valid = false;
  ppc_plt_entry *plt = nullptr;
  // Set for a look beside other work: find_target answers false rather
  // than read an .opd or define a dot symbol.
  bool apart = false;
};

}

// The calls of a sizing whose stub cannot change between its passes: a
// call through the PLT finds the same slot, stub name and kind in every
// pass (none of them depends on where sections lie), and once its stub is
// in the table a later pass only merges into it what it already holds. A
// call within reach of a target in its own section needs no stub in any
// pass: the distance stays as the sections move. The first pass notes
// them, one bit per relocation of the code sections the calls are scanned
// in; later passes leave them alone. The room is mapped when the first PLT
// call is noted (a static link has none), and before the first pass where
// the calls in reach are noted too, on the threads that tell calls apart:
// only where the code spans more than a branch reaches, as elsewhere a
// later pass is rare. It goes back to the system with the sizing.
struct ppc_settled_calls
{
  oxel_link_info *info;
  uint64_t *first = nullptr;    // by section id: 1 + its first bit, 0 none
  size_t first_count = 0;
  uint64_t *bits = nullptr;
  void *mapped = nullptr;
  size_t mapped_bytes = 0;
  bool noting = true;           // the first pass
  bool in_reach = false;        // the calls in reach are noted too
  bool refused = false;         // the room could not be had

  explicit ppc_settled_calls (oxel_link_info *link) : info (link) {}
  ppc_settled_calls (const ppc_settled_calls &) = delete;
  ppc_settled_calls &operator= (const ppc_settled_calls &) = delete;
  ~ppc_settled_calls ()
  {
    if (mapped != nullptr)
      munmap (mapped, mapped_bytes);
  }
  bool make_room ();
};

namespace
{
// The bit of call I of SECTION, or null when SECTION has none.
uint64_t *
settled_word (const ppc_link_hash_table *table, const asection *section, uint32_t i, uint64_t *mask)
{
  ppc_settled_calls *settled = table->settled_calls;
  if (settled == nullptr || settled->first == nullptr || section->id < 0
      || (uint64_t) section->id >= settled->first_count)
    return nullptr;
  uint64_t first = settled->first[section->id];
  if (first == 0 || i >= section->relocation_count)
    return nullptr;
  uint64_t bit = first - 1 + i;
  *mask = uint64_t (1) << (bit % 64);
  return &settled->bits[bit / 64];
}

// Whether a pass after the first may leave call I of SECTION alone.
bool
call_settled (const ppc_link_hash_table *table, const asection *section, uint32_t i)
{
  if (table->settled_calls == nullptr || table->settled_calls->noting)
    return false;
  uint64_t mask;
  const uint64_t *word = settled_word (table, section, i, &mask);
  return word != nullptr && (*word & mask) != 0;
}

// Notes, in the first pass, that call I of SECTION is settled. Each
// section's bits start a word of their own: the thread that looks at a
// section's calls writes words no other thread does.
void
note_settled_call (const ppc_link_hash_table *table, const asection *section, uint32_t i)
{
  ppc_settled_calls *settled = table->settled_calls;
  if (settled == nullptr || !settled->noting)
    return;
  if (settled->first == nullptr && (settled->refused || !settled->make_room ()))
    {
      settled->refused = true;
      return;
    }
  uint64_t mask;
  if (uint64_t *word = settled_word (table, section, i, &mask))
    *word |= mask;
}

// Notes call I, C, which needs no stub, as settled when its target lies
// in its own section (and so stays within reach).
void
note_call_in_reach (const call_site &c, uint32_t i)
{
  const ppc_settled_calls *settled = c.table->settled_calls;
  if (settled != nullptr && settled->in_reach && c.sym_section == c.section && c.code_section == c.section)
    note_settled_call (c.table, c.section, i);
}
}

namespace
{
// Finds the call's target; false on a failure that ends sizing.
bool
find_target (call_site &c, Elf_Internal_Sym **locals)
{
  uint8_t *mask = nullptr;
  unsigned long index = elf64_class::r_sym (c.rel->r_info);
  if (!ppc64_reloc_symbol (&c.h, &c.sym, &c.sym_section, &mask, locals, index, c.file))
    return false;
  ppc_link_hash_entry *dot = nullptr;
  if (c.h == nullptr)
    {
      if (c.sym == nullptr)
        return true;
      c.valid = c.sym_section != nullptr && c.sym_section->output_section != nullptr;
      c.sym_value = c.sym->st_value;
    }
  else
    {
      elf_link_hash_entry &e = c.h->elf;
      if (elf_entry_is_defined (&e))
        {
          c.sym_section = e.base.u.defined.section;
          c.valid = c.sym_section != nullptr && c.sym_section->output_section != nullptr;
          c.sym_value = e.base.u.defined.value;
        }
      else if (elf_entry_is_undefined (&e))
        {
          c.sym_section = nullptr;
          if (e.base.root.string[0] == '.' && c.h->paired_entry != nullptr)
            {
              auto *desc = ppc_entry (elf_follow_links (c.info, &c.h->paired_entry->elf));
              if (desc != nullptr && elf_entry_is_defined (&desc->elf))
                {
                  dot = c.h;
                  c.sym_section = desc->elf.base.u.defined.section;
                  c.sym_value = desc->elf.base.u.defined.value;
                  c.valid = c.sym_section != nullptr && c.sym_section->output_section != nullptr;
                }
            }
        }
      else
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
    }
  if (!c.valid)
    return true;
  c.sym_value += c.rel->r_addend;
  c.code_section = c.sym_section;
  c.code_value = c.sym_value;
  c.destination = c.sym_value + _oxel_output_address (c.sym_section);
  if (c.sym_section->format_data != nullptr && ppc64_is_elf_file (c.sym_section->owner)
      && strcmp (c.sym_section->name, ".opd") == 0)
    {
      if (c.apart)
        return false;
      ppc64_elf_section_data *opd = ppc64_section_data (c.sym_section);
      uint64_t entries = (c.sym_section->prior_size != 0 ? c.sym_section->prior_size : c.sym_section->size) / 16;
      if (c.h == nullptr && opd->section_kind == PPC64_SECTION_OPD && opd->second.opd_adjust != nullptr
          && c.sym_value / 16 < entries)
        {
          int64_t adjust = opd->second.opd_adjust[c.sym_value / 16];
          if (adjust == -1)
            {
              c.valid = false;
              return true;
            }
          c.sym_value += adjust;
        }
      asection *code = nullptr;
      oxel_vma code_offset = 0;
      oxel_vma address = ppc64_opd_code_address (c.sym_section, c.sym_value, &code, &code_offset, false);
      if (address != no_value && code != nullptr)
        {
          c.code_section = code;
          c.code_value = code_offset;
          c.destination = address;
          if (dot != nullptr)
            {
              dot->elf.base.kind = LINK_SYM_WEAK_DEFINED;
              dot->elf.base.u.defined.section = code;
              dot->elf.base.u.defined.value = code_offset;
            }
        }
    }
  return true;
}

unsigned
target_other (const call_site &c)
{
  return c.h != nullptr ? c.h->elf.other : c.sym != nullptr ? c.sym->st_other : 0;
}

ppc_stub_kind
choose_stub_kind (call_site &c)
{
  if (c.h != nullptr)
    {
      if (c.h->paired_entry != nullptr)
        {
          auto *p = ppc_entry (elf_follow_links (c.info, &c.h->paired_entry->elf));
          if (p != nullptr && p->descriptor_entry)
            c.h = p;
        }
      c.plt = allocated_plt (reinterpret_cast<ppc_plt_entry *> (c.h->elf.plt.list), c.rel->r_addend);
      if (c.plt != nullptr)
        return PPC_STUB_PLT_CALL;
      auto in_output = [] (const ppc_link_hash_entry *e) {
        return e != nullptr && elf_entry_is_defined (&e->elf) && e->elf.base.u.defined.section != nullptr
               && e->elf.base.u.defined.section->output_section != nullptr;
      };
      if (!in_output (c.h) && !in_output (c.h->paired_entry))
        return PPC_STUB_NONE;
    }
  else if (ppc_plt_entry **lists = ppc64_local_plt_lists (c.file))
    {
      c.plt = allocated_plt (lists[elf64_class::r_sym (c.rel->r_info)], c.rel->r_addend);
      if (c.plt != nullptr)
        return PPC_STUB_PLT_CALL;
    }
  if (!c.valid)
    return PPC_STUB_NONE;
  uint64_t offset = c.destination - (_oxel_output_address (c.section) + c.rel->r_offset);
  uint64_t limit = is_short_branch (c.type) ? 0x8000 : 0x2000000;
  if (offset + limit >= 2 * limit - ppc64_local_entry_offset (target_other (c)))
    return PPC_STUB_LONG_BRANCH;
  return PPC_STUB_NONE;
}

bool
same_name (const oxel_hash_entry *a, const oxel_hash_entry *b)
{
  return a != nullptr && b != nullptr && a->hash == b->hash && strcmp (a->string, b->string) == 0;
}

// The stub a call to C's target needs (its kind PPC_STUB_NONE for none).
ppc_stub_type
call_stub_type (call_site &c, const ppc64_link_params &params)
{
  ppc_stub_type stub_type {};
  stub_type.kind = choose_stub_kind (c);
  unsigned other = target_other (c);
  unsigned type = c.type;
  if (type == R_PPC64_REL24_NOTOC || type == R_PPC64_REL24_P9NOTOC)
    {
      unsigned variant = params.use_prefixed_stubs == 0
                             || (type == R_PPC64_REL24_P9NOTOC && params.use_prefixed_stubs != 1)
                           ? PPC_STUB_P9NOTOC
                           : PPC_STUB_NOTOC;
      if (stub_type.kind == PPC_STUB_PLT_CALL)
        stub_type.variant = variant;
      else if (stub_type.kind == PPC_STUB_LONG_BRANCH
               || (c.code_section != nullptr && c.code_section->output_section != nullptr && (other >> 5) > 1))
        stub_type = {PPC_STUB_LONG_BRANCH, (uint8_t) variant, 0};
    }
  else if (stub_type.kind != PPC_STUB_PLT_CALL && c.code_section != nullptr
           && c.code_section->output_section != nullptr)
    {
      bool toc_user = c.code_section->toc_reloc_seen || c.code_section->calls_need_toc;
      if ((toc_user && toc_offset_of (c.table, c.code_section) != toc_offset_of (c.table, c.section))
          || (other >> 5) == 1)
        stub_type = {PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, 1};
    }
  return stub_type;
}

// Room on the stack for a stub's name: longer ones (of long symbol names)
// are made on the heap.
constexpr size_t stub_name_room = 256;

// The stub table's entry of NAME, whose hash is HASH; null for none.
oxel_hash_entry *
find_stub (oxel_hash_table *stubs, const char *name, uint64_t hash)
{
  uint32_t no_tag = 0;
  return _oxel_hash_find (stubs, _oxel_hash_bucket (stubs, hash), name, hash, &no_tag);
}

// A new entry of NAME (LENGTH bytes, hash HASH) in the stub table, which
// keeps a copy of the name; null when out of memory.
oxel_hash_entry *
add_stub (oxel_hash_table *stubs, const char *name, size_t length, uint64_t hash)
{
  auto *copy = static_cast<char *> (object_arena_new (stubs->arena, length + 1));
  if (copy == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  memcpy (copy, name, length + 1);
  return oxel_hash_add_entry (stubs, copy, hash);
}

bool enter_call_stub (call_site &c, ppc_stub_type stub_type, uint32_t i, Elf_Internal_Sym *&locals,
                      const uint64_t *hash);

// What the scan of calls does with relocation I of SECTION (FILE's, with
// RELOCS and the local symbols LOCALS read so far): a packed relative
// relocation is noted, a call that needs a stub enters the stub table.
// False on a failure that ends sizing.
bool
scan_one_reloc (oxel_link_info *info, ppc_link_hash_table *table, oxel *file, asection *section,
                const Elf_Internal_Rela *relocs, uint32_t i, Elf_Internal_Sym *&locals)
{
  ppc64_link_params &params = *table->link_params;
  bool code = (section->flags & CODE) != 0;
  const Elf_Internal_Rela *rel = &relocs[i];
  unsigned type = elf64_class::r_type (rel->r_info);
  if (type >= PPC64_RELOC_TYPE_LIMIT)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (info->pack_relative_relocs && (type == R_PPC64_ADDR64 || type == R_PPC64_TOC)
      && rel->r_offset % 8 == 0 && section->align_log2 > 2)
    {
      call_site c {info, table, file, section, rel, type};
      uint8_t *mask = nullptr;
      if (!ppc64_reloc_symbol (&c.h, &c.sym, &c.sym_section, &mask, &locals,
                               elf64_class::r_sym (rel->r_info), file))
        return false;
      bool candidate = (c.sym_section != nullptr && c.sym_section->output_section != nullptr)
                       || (c.h == nullptr && c.sym != nullptr && c.sym->st_shndx == 0)
                       || (c.h != nullptr && c.h->elf.base.linker_def);
      if (candidate && type == R_PPC64_ADDR64 && strcmp (section->name, ".opd") != 0)
        {
          if (c.h != nullptr)
            candidate = c.h->elf.type != STT_GNU_IFUNC && c.sym_section != &oxel_abs_section
                        && _oxel_elf_symbol_binds_locally (&c.h->elf, info, false);
          else
            candidate = c.sym != nullptr && elf_st_type (c.sym->st_info) != STT_GNU_IFUNC
                        && c.sym_section != &oxel_abs_section;
        }
      return !candidate || relr_append (table, section, rel->r_offset);
    }
  if (!code || !is_branch (type) || call_settled (table, section, i))
    return true;

  call_site c {info, table, file, section, rel, type};
  if (!find_target (c, &locals))
    return false;
  ppc_stub_type stub_type = call_stub_type (c, params);
  if (stub_type.kind == PPC_STUB_NONE)
    {
      note_call_in_reach (c, i);
      return true;
    }
  return enter_call_stub (c, stub_type, i, locals, nullptr);
}

// The stub C's call needs, of STUB_TYPE, entered into the stub table or
// merged with the one there, for relocation I of its section (the local
// symbols LOCALS read so far); HASH, when known, is that of the stub's
// name. False on a failure that ends sizing.
bool
enter_call_stub (call_site &c, ppc_stub_type stub_type, uint32_t i, Elf_Internal_Sym *&locals, const uint64_t *hash)
{
  oxel_link_info *info = c.info;
  ppc_link_hash_table *table = c.table;
  ppc64_link_params &params = *table->link_params;
  oxel *file = c.file;
  asection *section = c.section;
  const Elf_Internal_Rela *rel = c.rel;
  unsigned type = c.type;
  unsigned other = target_other (c);

  // The second call of a TLS sequence already optimised away.
  if (stub_type.kind != PPC_STUB_PLT_CALL && c.h != nullptr && section->tls_reloc_seen && i > 0
      && (c.h == table->tls_get_addr || c.h == table->tls_get_addr_fd
          || c.h == table->tls_get_addr_desc || c.h == table->tls_get_addr_desc_fd))
    {
      uint8_t *prev_mask = nullptr;
      if (ppc64_access_mask_of_reloc (&prev_mask, nullptr, nullptr, &locals, rel - 1, file) == 0)
        return false;
      if (prev_mask != nullptr && (*prev_mask & TLS_MASK_ANY) != 0
          && (*prev_mask & (TLS_MASK_GD | TLS_MASK_LD)) == 0)
        return true;
    }

  if (stub_type.kind == PPC_STUB_PLT_CALL && stub_type.variant == PPC_STUB_TOC)
    {
      if (!elfv1 (table) && params.plt_skip_toc_save > 0 && c.h != nullptr
          && ppc64_local_entry_is_global (c.h))
        table->flags |= PPC64_PLT_LOCALENTRY0_USED;
      else if (i + 1 < section->relocation_count
               && elf64_class::r_type (rel[1].r_info) == R_PPC64_TOCSAVE
               && rel[1].r_offset == rel->r_offset + 4)
        {
          if (ppc64_toc_save_lookup (table, true, &locals, rel + 1, file) == nullptr)
            return false;
        }
      else
        stub_type.r2save = 1;
    }

  ppc_section_info *mine = slot_of (table, section);
  ppc_stub_group *group = mine != nullptr ? mine->link.group : nullptr;
  if (group == nullptr)
    return true;
  char room[stub_name_room];
  size_t length = ppc64_format_stub_name (room, sizeof room, group->link_section, c.sym_section, c.h, rel);
  std::unique_ptr<char, decltype (&free)> made (nullptr, free);
  if (length >= sizeof room)
    {
      made.reset (ppc64_make_stub_name (group->link_section, c.sym_section, c.h, rel));
      if (made == nullptr)
        return false;
      length = strlen (made.get ());
    }
  char *name = made != nullptr ? made.get () : room;
  uint64_t name_hash = hash != nullptr ? *hash : oxel_hash_string (name, nullptr);
  auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (find_stub (&table->stub_table, name, name_hash));
  if (stub != nullptr)
    {
      if (!ppc_merge_stub (table, stub, stub_type, type))
        {
          info->hooks->report_error (info, "%X%P: %pB: cannot create stub entry %s\n", file, name);
          return false;
        }
      if (stub_type.kind == PPC_STUB_PLT_CALL)
        note_settled_call (table, section, i);
      return true;
    }
  if (group->stub_section == nullptr)
    {
      const char *link_name = group->link_section->name;
      size_t link_length = strlen (link_name);
      auto *stub_name = static_cast<char *> (oxel_arena_alloc (params.stub_file, link_length + 6));
      if (stub_name == nullptr || params.make_stub_section == nullptr)
        return false;
      memcpy (stub_name, link_name, link_length);
      memcpy (stub_name + link_length, ".stub", 6);
      group->stub_section = params.make_stub_section (stub_name, group->link_section);
      if (group->stub_section == nullptr)
        return false;
    }
  stub = reinterpret_cast<ppc_stub_hash_entry *> (add_stub (&table->stub_table, name, length, name_hash));
  if (stub == nullptr)
    {
      info->hooks->report_error (info, "%X%P: %pB: cannot create stub entry %s\n", file, name);
      return false;
    }
  stub->type = stub_type;
  stub->stub_group = group;
  stub->offset_in_section = 0;
  if (stub_type.kind == PPC_STUB_PLT_CALL)
    {
      stub->dest_offset = c.sym_value;
      stub->dest_section = c.sym_section;
    }
  else
    {
      stub->dest_offset = c.code_value;
      stub->dest_section = c.code_section;
    }
  stub->symbol = c.h;
  stub->plt_entry = c.plt;
  stub->symbol_type = c.h != nullptr ? c.h->elf.type
                                     : c.sym != nullptr ? elf_st_type (c.sym->st_info) : 0;
  stub->symbol_other = (uint8_t) other;
  if (c.h != nullptr && elf_entry_is_defined (&c.h->elf))
    table->stub_global_count++;
  if (stub_type.kind == PPC_STUB_PLT_CALL)
    note_settled_call (table, section, i);
  return true;
}

// A call the scan must look at in order, as told beside other work: when
// KNOWN, its target and stub kind as the look in order finds them (nothing
// they depend on changes while the calls are scanned), and when HASHED,
// NAME_HASH is the hash of its stub's name. Of the target only the place
// the stub leads to is kept: the symbol's for a PLT call, else the code's.
struct sifted_call
{
  uint32_t index;
  bool known;
  bool hashed;
  ppc_stub_type type;
  uint64_t name_hash;
  ppc_link_hash_entry *h;
  Elf_Internal_Sym *sym;
  asection *sym_section;
  asection *dest_section;
  oxel_vma dest_value;
  ppc_plt_entry *plt;
};

// Whether the scan must look at relocation I of SECTION in order, which
// it need not for a call that needs no stub. Told beside other sections
// under QUIET: whatever cannot be told without a change, a read or a
// message is left to the scan in order. With OUT, what was found of a call
// to look at is kept there.
bool
scan_in_order (oxel_link_info *info, ppc_link_hash_table *table, oxel *file, asection *section,
               const Elf_Internal_Rela *relocs, uint32_t i, oxel_speculation &quiet, sifted_call *out = nullptr)
{
  if (out != nullptr)
    {
      out->index = i;
      out->known = false;
      out->hashed = false;
    }
  unsigned type = elf64_class::r_type (relocs[i].r_info);
  if (type >= PPC64_RELOC_TYPE_LIMIT)
    return true;
  if ((section->flags & CODE) == 0 || !is_branch (type) || call_settled (table, section, i))
    return false;
  call_site c {info, table, file, section, &relocs[i], type};
  c.apart = true;
  // The local symbols the file keeps; reading them is refused.
  Elf_Internal_Sym *locals = nullptr;
  quiet.refused = false;
  if (!find_target (c, &locals) || quiet.refused)
    return true;
  ppc_stub_type stub_type = call_stub_type (c, *table->link_params);
  if (quiet.refused)
    return true;
  if (stub_type.kind == PPC_STUB_NONE)
    {
      note_call_in_reach (c, i);
      return false;
    }
  if (out != nullptr)
    {
      out->known = true;
      out->type = stub_type;
      out->h = c.h;
      out->sym = c.sym;
      out->sym_section = c.sym_section;
      bool plt_call = stub_type.kind == PPC_STUB_PLT_CALL;
      out->dest_section = plt_call ? c.sym_section : c.code_section;
      out->dest_value = plt_call ? c.sym_value : c.code_value;
      out->plt = c.plt;
      ppc_section_info *mine = slot_of (table, section);
      ppc_stub_group *group = mine != nullptr ? mine->link.group : nullptr;
      char room[stub_name_room];
      if (group != nullptr
          && ppc64_format_stub_name (room, sizeof room, group->link_section, c.sym_section, c.h, c.rel) < sizeof room
          && !quiet.refused)
        {
          out->hashed = true;
          out->name_hash = oxel_hash_string (room, nullptr);
        }
      quiet.refused = false;
    }
  return true;
}

// The relocations of one section the scan of calls looks at.
struct call_scan_section
{
  oxel *file;
  asection *section;
  Elf_Internal_Rela *relocs;
  bool lent;                            // in the batch's room (else the read's own)
  bool sifted = false;
  std::vector<uint32_t> in_order;       // when sifted, the relocations to look at
};

// Whether the scan of calls looks at FILE's relocations.
bool
calls_scanned_in (oxel *file)
{
  return ppc64_is_elf_file (file) && oxel_elf_object_data (file)->symtab_header.sh_info != 0;
}

// Whether the scan of calls looks at SECTION's relocations.
bool
calls_scanned_in (oxel_link_info *info, const asection *section)
{
  if ((section->flags & (ALLOC | LOAD | RELOC)) != (ALLOC | LOAD | RELOC) || section->relocation_count == 0
      || section->output_section == nullptr || section->output_section->owner != info->output_file)
    return false;
  return (section->flags & CODE) != 0 || info->pack_relative_relocs;
}

// A run of whole inputs whose relocations one thread reads and whose calls
// it tells apart, the inputs FIRST up to END (null: to the last).
struct call_block
{
  oxel *first;
  oxel *end;
  uint64_t relocs;
};

// One section of a block as the threads left it: RELOCS null for one to be
// read and looked at whole in order; else, when SIFTED, the calls at
// [FIRST, LAST) of the slot's list are the ones to look at, when not,
// every relocation is.
struct sifted_section
{
  oxel *file;
  asection *section;
  const Elf_Internal_Rela *relocs;
  bool sifted;
  size_t first, last;
};

// A list of items in room it is lent, as many as the room holds.
template <typename T>
struct lent_list
{
  T *items = nullptr;
  size_t count = 0;

  void clear () { count = 0; }
  void push_back (const T &item) { items[count++] = item; }
  size_t size () const { return count; }
  const T &operator[] (size_t i) const { return items[i]; }
  const T *begin () const { return items; }
  const T *end () const { return items + count; }
};

// What a block's thread hands over, in one of the few slots the pass
// reuses. The slots' room is mapped before the pass (pages are taken as
// they are first written) and goes back to the system after it: a thread
// allocates nothing, and leaves no memory in a heap of its own.
struct call_slot
{
  Elf_Internal_Rela *room = nullptr;    // the block's relocations
  lent_list<sifted_section> sections;
  lent_list<sifted_call> in_order;
};

// The most a block holds, which the room of each slot is made for.
struct call_block_bounds
{
  uint64_t relocs = 0;
  uint64_t sections = 0;
};

// The inputs cut into blocks of about call_block_relocs relocations, or
// false when the scan must read them on the calling thread: where a read
// keeps what it reads, where an input holds an .opd (whose contents the
// look at a call may read from its file while a thread reads that file),
// and where the link is small.
bool
cut_call_blocks (oxel_link_info *info, ppc_link_hash_table *table, std::vector<call_block> &blocks,
                 call_block_bounds &most)
{
  if (info->pack_relative_relocs || elfv1 (table) || xparallel_thread_count () < 2
      || _oxel_elf_link_keep_memory (info))
    return false;
  uint64_t total = 0;
  uint64_t block_sections = 0;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!calls_scanned_in (file))
        continue;
      uint64_t relocs = 0;
      uint64_t sections = 0;
      for (asection *section = file->sections; section != nullptr; section = section->next)
        {
          if (section->name != nullptr && strcmp (section->name, ".opd") == 0)
            return false;
          if (calls_scanned_in (info, section))
            {
              relocs += section->relocation_count;
              sections++;
            }
        }
      if (relocs == 0)
        continue;
      if (blocks.empty () || blocks.back ().relocs + relocs > call_block_relocs)
        {
          if (!blocks.empty ())
            blocks.back ().end = file;
          blocks.push_back ({file, nullptr, 0});
          block_sections = 0;
        }
      blocks.back ().relocs += relocs;
      block_sections += sections;
      most.relocs = std::max (most.relocs, blocks.back ().relocs);
      most.sections = std::max (most.sections, block_sections);
      total += relocs;
    }
  return blocks.size () > 1 && total >= 2 * calls_apart_min;
}

// Produces block K in SLOT: reads the relocations of its inputs and tells
// apart the calls that need no stub, touching nothing beyond the slot.
// An archive member's file is read through its archive, which another
// block may read meanwhile: its sections are left to the delivery, as is
// every read that fails or would report something.
void
sift_call_block (oxel_link_info *info, ppc_link_hash_table *table, const call_block &k, call_slot &slot,
                 bool sift)
{
  slot.sections.clear ();
  slot.in_order.clear ();
  uint64_t used = 0;
  oxel_speculation quiet;
  _oxel_set_speculation (&quiet);
  for (oxel *file = k.first; file != k.end; file = file->link_next)
    {
      if (!calls_scanned_in (file))
        continue;
      uint64_t base;
      bool own_record = _oxel_outermost (file, &base) == file;
      for (asection *section = file->sections; section != nullptr; section = section->next)
        {
          if (!calls_scanned_in (info, section))
            continue;
          sifted_section t {file, section, nullptr, false, 0, 0};
          if (own_record && slot.room != nullptr)
            {
              quiet.refused = false;
              Elf_Internal_Rela *lent = slot.room + used;
              Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, lent, false);
              if (relocs != nullptr && !quiet.refused)
                {
                  if (relocs == lent)
                    used += section->relocation_count;
                  t.relocs = relocs;
                }
            }
          if (t.relocs != nullptr && sift)
            {
              t.sifted = true;
              t.first = slot.in_order.size ();
              for (uint32_t i = 0; i < section->relocation_count; i++)
                {
                  sifted_call call;
                  if (scan_in_order (info, table, file, section, t.relocs, i, quiet, &call))
                    slot.in_order.push_back (call);
                }
              t.last = slot.in_order.size ();
            }
          slot.sections.push_back (t);
        }
    }
  _oxel_set_speculation (nullptr);
}

// Delivers the block in SLOT: its calls looked at in order; false on a
// failure that ends sizing.
bool
scan_sifted_block (oxel_link_info *info, ppc_link_hash_table *table, const call_slot &slot)
{
  bool ok = true;
  oxel *file = nullptr;
  Elf_Internal_Sym *locals = nullptr;
  for (const sifted_section &t : slot.sections)
    {
      if (t.file != file)
        {
          if (file != nullptr)
            ppc64_free_locals (file, locals);
          file = t.file;
          locals = nullptr;
        }
      asection *section = t.section;
      if (t.relocs == nullptr)
        {
          Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (t.file, info, section, nullptr, nullptr, false);
          ok = relocs != nullptr;
          for (uint32_t i = 0; i < section->relocation_count && ok; i++)
            ok = scan_one_reloc (info, table, t.file, section, relocs, i, locals);
          _oxel_elf_free_relocs (section, relocs);
        }
      else if (t.sifted)
        for (size_t k = t.first; k < t.last && ok; k++)
          {
            // The stubs' buckets and entries, and the targets' entries and
            // names, are far apart: far ahead a call's bucket and target
            // entry are asked for, nearer (once they have come in) the
            // bucket's first entry and the target's name.
            constexpr size_t far = 16, near = far / 2;
            const oxel_hash_table *stubs = &table->stub_table;
            if (k + far < slot.in_order.size ())
              {
                const sifted_call &ahead = slot.in_order[k + far];
                if (ahead.hashed)
                  __builtin_prefetch (&stubs->table[_oxel_hash_bucket (stubs, ahead.name_hash)]);
                if (ahead.known && ahead.h != nullptr)
                  {
                    __builtin_prefetch (&ahead.h->elf.base.root.string);
                    __builtin_prefetch (&ahead.h->elf.other);
                  }
              }
            if (k + near < slot.in_order.size ())
              {
                const sifted_call &ahead = slot.in_order[k + near];
                if (ahead.hashed)
                  if (const oxel_hash_entry *e = stubs->table[_oxel_hash_bucket (stubs, ahead.name_hash)])
                    __builtin_prefetch (e);
                if (ahead.known && ahead.h != nullptr)
                  __builtin_prefetch (ahead.h->elf.base.root.string);
              }
            const sifted_call &call = slot.in_order[k];
            if (!call.known)
              {
                ok = scan_one_reloc (info, table, t.file, section, t.relocs, call.index, locals);
                continue;
              }
            const Elf_Internal_Rela *rel = &t.relocs[call.index];
            call_site c {info, table, t.file, section, rel, (unsigned) elf64_class::r_type (rel->r_info)};
            c.h = call.h;
            c.sym = call.sym;
            c.sym_section = call.sym_section;
            c.sym_value = c.code_value = call.dest_value;
            c.code_section = call.dest_section;
            c.plt = call.plt;
            ok = enter_call_stub (c, call.type, call.index, locals, call.hashed ? &call.name_hash : nullptr);
          }
      else
        for (uint32_t i = 0; i < section->relocation_count && ok; i++)
          ok = scan_one_reloc (info, table, t.file, section, t.relocs, i, locals);
      if (!ok)
        break;
    }
  if (file != nullptr)
    ppc64_free_locals (file, locals);
  return ok;
}

// The scan of calls of a big link: blocks of inputs are read and their
// calls told apart on the threads, each block's rest looked at in order on
// the calling thread as soon as it and the blocks before it are done.
bool
scan_calls_in_blocks (oxel_link_info *info, ppc_link_hash_table *table, const std::vector<call_block> &blocks,
                      std::vector<call_slot> &slots)
{
  std::atomic<bool> failed {false};
  // Where most calls need stubs (a shared library's calls through the
  // PLT), telling them apart only adds work: the blocks after the first
  // such one are only read.
  std::atomic<bool> sift {true};
  xparallel_ordered_pieces (
    blocks.size (), 1,
    [&] (size_t s, size_t begin, size_t) {
      if (failed.load (std::memory_order_relaxed))
        return false;
      sift_call_block (info, table, blocks[begin], slots[s], sift.load (std::memory_order_relaxed));
      return true;
    },
    [&] (size_t s, size_t begin, size_t) {
      if (failed.load (std::memory_order_relaxed))
        return;
      const call_slot &slot = slots[s];
      if (!scan_sifted_block (info, table, slot))
        failed.store (true, std::memory_order_relaxed);
      if (slot.in_order.size () > blocks[begin].relocs / 4)
        sift.store (false, std::memory_order_relaxed);
    });
  return !failed.load ();
}

// The room of the slots of a pass over BLOCKS, mapped for them; empty
// when it cannot be. The sizing passes after the first reuse it (its pages
// are in by then) as long as it fits.
struct call_rooms
{
  std::vector<call_slot> slots;
  void *mapped = nullptr;
  size_t bytes = 0;
  call_block_bounds made_for;

  call_rooms (const std::vector<call_block> &blocks, const call_block_bounds &most) : made_for (most)
  {
    size_t count = xparallel_ordered_slot_count (blocks.size (), 1);
    // Per slot: the relocations, a record for each (at most) and the
    // sections. Every part a multiple of 8 bytes, each starts aligned.
    static_assert (sizeof (Elf_Internal_Rela) % 8 == 0 && sizeof (sifted_call) % 8 == 0);
    size_t per_record = sizeof (Elf_Internal_Rela) + sizeof (sifted_call);
    size_t relocs_part, calls_part, sections_part, per_slot;
    if (__builtin_mul_overflow (most.relocs, sizeof (Elf_Internal_Rela), &relocs_part)
        || __builtin_mul_overflow (most.relocs, sizeof (sifted_call), &calls_part)
        || __builtin_mul_overflow (most.sections, sizeof (sifted_section), &sections_part)
        || __builtin_mul_overflow (most.relocs, per_record, &per_slot)
        || __builtin_add_overflow (per_slot, sections_part, &per_slot)
        || __builtin_mul_overflow (per_slot, count, &bytes))
      return;
    void *room = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
      return;
    mapped = room;
    slots.resize (count);
    auto *at = static_cast<char *> (room);
    for (call_slot &slot : slots)
      {
        slot.room = reinterpret_cast<Elf_Internal_Rela *> (at);
        slot.in_order.items = reinterpret_cast<sifted_call *> (at + relocs_part);
        slot.sections.items = reinterpret_cast<sifted_section *> (at + relocs_part + calls_part);
        at += per_slot;
      }
  }
  call_rooms (const call_rooms &) = delete;
  call_rooms &operator= (const call_rooms &) = delete;

  // Whether the slots serve a pass over BLOCKS, whose largest holds MOST.
  bool fits (const std::vector<call_block> &blocks, const call_block_bounds &most) const
  {
    return !slots.empty () && slots.size () == xparallel_ordered_slot_count (blocks.size (), 1)
           && most.relocs <= made_for.relocs && most.sections <= made_for.sections;
  }
  ~call_rooms ()
  {
    if (mapped != nullptr)
      xmem_unmap_in_background (mapped, bytes);
  }
};

// One look at every call of every input; new stubs enter the stub table.
// A big link's inputs are read and their calls told apart in blocks on the
// threads (scan_calls_in_blocks), with the slots' room of ROOMS (made or
// remade here as needed). Otherwise the relocations are read in order on
// the calling thread, a batch at a time, and in a big batch the calls that
// need no stub (nearly all) are told apart on the threads; the rest are
// looked at in order.
bool
scan_calls (oxel_link_info *info, ppc_link_hash_table *table, std::unique_ptr<call_rooms> &rooms)
{
  {
    std::vector<call_block> blocks;
    call_block_bounds most;
    if (cut_call_blocks (info, table, blocks, most))
      {
        if (rooms == nullptr || !rooms->fits (blocks, most))
          {
            rooms.reset ();
            rooms = std::make_unique<call_rooms> (blocks, most);
          }
        if (!rooms->slots.empty ())
          return scan_calls_in_blocks (info, table, blocks, rooms->slots);
      }
  }
  std::vector<call_scan_section> batch;
  uint64_t batched = 0;
  bool sift = !info->pack_relative_relocs && xparallel_thread_count () > 1;
  // The batch's relocations share one block, which goes back to the system
  // afterwards: reads of their own would leave the heap the larger.
  const size_t room_bytes = call_batch_relocs * sizeof (Elf_Internal_Rela);
  void *mapped = mmap (nullptr, room_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::unique_ptr<Elf_Internal_Rela, std::function<void (Elf_Internal_Rela *)>> room (
    mapped != MAP_FAILED ? static_cast<Elf_Internal_Rela *> (mapped) : nullptr,
    [room_bytes] (Elf_Internal_Rela *p) { munmap (p, room_bytes); });
  auto release = [] (call_scan_section &b) {
    if (!b.lent)
      _oxel_elf_free_relocs (b.section, b.relocs);
    b.relocs = nullptr;
  };
  auto flush = [&] () {
    if (sift && batched >= calls_apart_min)
      {
        std::atomic<size_t> next {0};
        // Each thread takes sections while any are left: they differ in size.
        xparallel_pieces (std::min (batch.size (), xparallel_thread_count ()), 1, [&] (size_t, size_t, size_t) {
          oxel_speculation quiet;
          _oxel_set_speculation (&quiet);
          for (size_t k; (k = next.fetch_add (1, std::memory_order_relaxed)) < batch.size ();)
            {
              call_scan_section &b = batch[k];
              for (uint32_t i = 0; i < b.section->relocation_count; i++)
                if (scan_in_order (info, table, b.file, b.section, b.relocs, i, quiet))
                  b.in_order.push_back (i);
              b.sifted = true;
            }
          _oxel_set_speculation (nullptr);
        });
        // Where most calls need stubs (a shared library's calls through
        // the PLT), telling them apart only adds work: the rest of the
        // pass looks at every call in order.
        uint64_t left = 0;
        for (const call_scan_section &b : batch)
          left += b.in_order.size ();
        if (left > batched / 4)
          sift = false;
      }
    bool ok = true;
    oxel *file = nullptr;
    Elf_Internal_Sym *locals = nullptr;
    for (call_scan_section &b : batch)
      {
        if (b.file != file)
          {
            if (file != nullptr)
              ppc64_free_locals (file, locals);
            file = b.file;
            locals = nullptr;
          }
        if (b.sifted)
          for (size_t k = 0; k < b.in_order.size () && ok; k++)
            ok = scan_one_reloc (info, table, b.file, b.section, b.relocs, b.in_order[k], locals);
        else
          for (uint32_t i = 0; i < b.section->relocation_count && ok; i++)
            ok = scan_one_reloc (info, table, b.file, b.section, b.relocs, i, locals);
        release (b);
        if (!ok)
          break;
      }
    for (call_scan_section &b : batch)
      if (b.relocs != nullptr)
        release (b);
    if (file != nullptr)
      ppc64_free_locals (file, locals);
    batch.clear ();
    batched = 0;
    return ok;
  };

  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file) || oxel_elf_object_data (file)->symtab_header.sh_info == 0)
        continue;
      for (asection *section = file->sections; section != nullptr; section = section->next)
        {
          if ((section->flags & (ALLOC | LOAD | RELOC)) != (ALLOC | LOAD | RELOC) || section->relocation_count == 0
              || section->output_section == nullptr || section->output_section->owner != info->output_file)
            continue;
          bool code = (section->flags & CODE) != 0;
          if (!code && !info->pack_relative_relocs)
            continue;
          // A read that would report something, or that keeps what it
          // reads, comes after the scan of the batch before it.
          bool keep = _oxel_elf_link_keep_memory (info);
          if (batched + section->relocation_count > call_batch_relocs && !flush ())
            return false;
          Elf_Internal_Rela *relocs = nullptr;
          Elf_Internal_Rela *lent = nullptr;
          if (!keep)
            {
              if (room != nullptr && section->relocation_count <= call_batch_relocs - batched)
                lent = room.get () + batched;
              oxel_speculation quiet;
              quiet.alone = true;
              _oxel_set_speculation (&quiet);
              relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, lent, false);
              _oxel_set_speculation (nullptr);
              if (relocs != nullptr && quiet.refused)
                {
                  if (relocs != lent)
                    _oxel_elf_free_relocs (section, relocs);
                  relocs = nullptr;
                }
            }
          if (relocs == nullptr)
            {
              if (!flush ())
                return false;
              lent = nullptr;
              relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, keep);
              if (relocs == nullptr)
                return false;
            }
          batch.push_back ({file, section, relocs, relocs == lent && lent != nullptr, false, {}});
          batched += section->relocation_count;
          if (batched >= call_batch_relocs && !flush ())
            return false;
        }
    }
  return flush ();
}

// Packed relative relocations: the bytes .relr.dyn needs for the sorted
// ADDRESSES (a run starts with an address, then bitmap words of 63 slots).
uint64_t
relr_bytes (const oxel_vma *addresses, uint64_t count)
{
  uint64_t size = 0;
  uint64_t i = 0;
  while (i < count)
    {
      oxel_vma base = addresses[i] + 8;
      size += 8;
      i++;
      while (i < count && addresses[i] < base)
        i++;      // equal addresses count once
      for (;;)
        {
          bool any = false;
          while (i < count && addresses[i] >= base && addresses[i] - base < 63 * 8
                 && (addresses[i] - base) % 8 == 0)
            {
              any = true;
              i++;
              while (i < count && addresses[i] == addresses[i - 1])
                i++;
            }
          if (!any)
            break;
          size += 8;
          base += 63 * 8;
        }
    }
  return size;
}

// Runs STEP over every entry of the link table; false when a step fails.
bool
walk_globals (oxel_link_info *info, bool (*step) (oxel_link_hash_entry *, oxel_link_info *))
{
  struct state
  {
    oxel_link_info *info;
    bool (*step) (oxel_link_hash_entry *, oxel_link_info *);
    bool failed;
  } walk {info, step, false};
  oxel_link_hash_walk (
    info->link_table,
    [] (oxel_link_hash_entry *e, void *data) {
      auto *w = static_cast<state *> (data);
      if (w->step (e, w->info))
        return true;
      w->failed = true;
      return false;
    },
    &walk);
  return !walk.failed;
}

bool
collect_relr (oxel_link_info *info, ppc_link_hash_table *table)
{
  if (table->branch_lt != nullptr)
    for (oxel_vma at = 0; at + 8 <= table->branch_lt->size; at += 8)
      if (!relr_append (table, table->branch_lt, at))
        return false;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file))
        continue;
      ppc_got_entry **gots = ppc64_local_got_lists (file);
      if (gots == nullptr)
        continue;
      ppc_plt_entry **plts = ppc64_local_plt_lists (file);
      uint8_t *masks = ppc64_local_access_masks (file);
      uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
      Elf_Internal_Sym *locals = nullptr;
      bool ok = true;
      for (uint64_t i = 0; i < n && ok; i++)
        {
          asection *section = nullptr;
          Elf_Internal_Sym *sym = nullptr;
          if (!ppc64_reloc_symbol (nullptr, &sym, &section, nullptr, &locals, i, file))
            return false;
          bool absolute = section == &oxel_abs_section;
          for (ppc_got_entry *g = gots[i]; g != nullptr && ok; g = g->next)
            if (!g->shared_slot && g->access_kind == 0 && g->slot.offset != ~uint64_t (0) && !absolute
                && g->owner != nullptr && ppc64_elf_data (g->owner)->got != nullptr)
              ok = relr_append (table, ppc64_elf_data (g->owner)->got, g->slot.offset & ~uint64_t (1));
          if (!elfv1 (table) && table->local_plt != nullptr && (masks[i] & PLT_MASK_IFUNC) == 0)
            for (ppc_plt_entry *p = plts[i]; p != nullptr && ok; p = p->next)
              if (p->slot.offset != ~uint64_t (0))
                ok = relr_append (table, table->local_plt, p->slot.offset);
        }
      ppc64_free_locals (file, locals);
      if (!ok)
        return false;
    }
  if (!walk_globals (info, [] (oxel_link_hash_entry *e, oxel_link_info *i) { return ppc64_relr_for_global (e, i); }))
    {
      table->flags |= PPC64_STUB_FAILED;
      return false;
    }
  return true;
}

// Global-entry stubs were sized before the final layout; once addresses
// are known, one whose PLT slot lies beyond 32 KiB needs its addis, so
// their section is sized again in every pass like the stub sections.
bool
resize_global_entry_stubs (oxel_link_info *info, ppc_link_hash_table *table)
{
  asection *ge = table->global_entry;
  if (ge == nullptr || (ge->size == 0 && ge->prior_size == 0))
    return true;
  ge->prior_size = ge->size;
  ge->size = 0;
  return walk_globals (info, [] (oxel_link_hash_entry *e, oxel_link_info *i) {
    return ppc64_size_entry_stub (reinterpret_cast<elf_link_hash_entry *> (e), i);
  });
}

// The call-frame outline of the stubs: CIE, one FDE per group with
// call-frame data and one for .glink; instructions follow later.
bool
outline_eh_frame (oxel_link_info *info, ppc_link_hash_table *table)
{
  asection *eh = table->glink_eh_frame;
  if (eh == nullptr || eh->size == 0)
    return true;
  oxel *file = eh->owner;
  eh->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, eh->size));
  if (eh->contents == nullptr)
    return false;
  static constexpr oxel_byte cie[20] = {0, 0, 0, 16, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x78, 65, 1, 0x1b, 0x0c, 1, 0};
  memcpy (eh->contents, cie, sizeof cie);
  file->vector->data_put32 (16, eh->contents);
  uint64_t at = 20;
  oxel_byte *last_length = nullptr;
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      if (g->cfi_bytes == 0 || g->stub_section == nullptr)
        continue;
      uint64_t length = ((g->cfi_bytes + 17 + 3) & ~uint64_t (3));
      if (at + length > eh->size)
        return false;
      g->fde_offset = (uint32_t) at;
      oxel_byte *p = eh->contents + at;
      file->vector->data_put32 (length - 4, p);
      file->vector->data_put32 (at + 4, p + 4);
      file->vector->data_put32 (g->stub_section->size, p + 12);
      p[16] = 0;
      p[17 + g->cfi_bytes - 1] = 0x41;
      last_length = p;
      at += length;
    }
  if (table->glink != nullptr && table->glink->size != 0)
    {
      if (at + 24 > eh->size)
        return false;
      oxel_byte *p = eh->contents + at;
      file->vector->data_put32 (20, p);
      file->vector->data_put32 (at + 4, p + 4);
      file->vector->data_put32 (table->glink->size - 8, p + 12);
      p[16] = 0;
      p[17] = 0x40 + ((table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0 ? 3 : 2);
      p[18] = 0x09;     // DW_CFA_register 65 to r12 (ELFv1) or r0
      p[19] = 65;
      p[20] = elfv1 (table) ? 12 : 0;
      p[21] = 0x40 + (elfv1 (table) ? 4 : 2);
      p[22] = 0x06;     // DW_CFA_restore_extended 65
      p[23] = 65;
      last_length = p;
      at += 24;
    }
  // The last FDE takes the padding to the output section's alignment.
  if (last_length != nullptr && at < eh->size)
    file->vector->data_put32 (file->vector->data_get32 (last_length) + (eh->size - at), last_length);
  (void) info;
  return true;
}

// Takes empty linker-made sections and their output sections out.
void
strip_if_empty (oxel *output, asection *s)
{
  if (s == nullptr || s->size != 0 || (s->flags & KEEP) != 0)
    return;
  asection *out = s->output_section;
  if (out == nullptr || out == &oxel_abs_section || out->size != 0 || (out->flags & KEEP) != 0)
    return;
  bool listed = false;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    listed |= o == out;
  if (!listed)
    return;
  out->flags |= EXCLUDE;
  _oxel_elf_unlink_section (output, out);
}
}

namespace
{
// VALUE in lower-case hexadecimal at P, at least WIDTH digits (zeros in
// front); the end of the digits.
char *
put_hex (char *p, unsigned value, int width)
{
  char digits[8];
  int n = 0;
  do
    {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    }
  while (value != 0);
  for (; width > n; width--)
    *p++ = '0';
  while (n > 0)
    *p++ = digits[--n];
  return p;
}
}

namespace
{
// The section id a stub name starts with ("%08x." of its group's first
// section), or -1 when the name does not start so.
int64_t
stub_name_group_id (const char *name)
{
  uint64_t id = 0;
  const char *p = name;
  for (; *p != '.'; p++)
    {
      int digit = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
      if (digit < 0 || p - name >= 8)
        return -1;
      id = id * 16 + (uint64_t) digit;
    }
  return p == name ? -1 : (int64_t) id;
}

// The most stubs whose groups and targets are noted: with more, a call
// mostly has a stub, and looking its target up among them costs about what
// looking up its stub does.
constexpr uint64_t most_noted_stubs = 65536;

struct stub_index_walk
{
  ppc_stub_index *index;
  std::vector<const ppc_link_hash_entry *> targets;
  bool unreadable;
};

bool
note_stub (oxel_hash_entry *entry, void *data)
{
  auto *w = static_cast<stub_index_walk *> (data);
  int64_t id = stub_name_group_id (entry->string);
  if (id < 0)
    w->unreadable = true;
  else if (w->index->group_ids == nullptr)
    {
      w->index->group_id_count = std::max (w->index->group_id_count, (uint64_t) id + 1);
      const ppc_link_hash_entry *target = reinterpret_cast<ppc_stub_hash_entry *> (entry)->symbol;
      if (target == nullptr)
        w->index->local_targets = true;
      else
        w->targets.push_back (target);
    }
  else
    w->index->group_ids[id] = 1;
  return true;
}

// Notes what the sized stubs are for. A stub's name starts with its
// group's first section and holds its global target's name, which only
// that entry has; with a name of another form (there is none), or with
// more than most_noted_stubs stubs, nothing is noted, and every call looks
// its name up.
void
note_stub_index (ppc_link_hash_table *table, oxel *owner)
{
  if (table->stub_table.count > most_noted_stubs)
    return;
  auto *index = static_cast<ppc_stub_index *> (oxel_arena_zalloc (owner, sizeof (ppc_stub_index)));
  if (index == nullptr)
    return;
  stub_index_walk w {index, {}, false};
  oxel_hash_walk (&table->stub_table, note_stub, &w);
  if (w.unreadable)
    return;
  std::sort (w.targets.begin (), w.targets.end (), std::less<const ppc_link_hash_entry *> ());
  w.targets.erase (std::unique (w.targets.begin (), w.targets.end ()), w.targets.end ());
  index->group_ids = static_cast<uint8_t *> (oxel_arena_zalloc (owner, index->group_id_count + 1));
  index->targets = static_cast<const ppc_link_hash_entry **> (
    oxel_arena_alloc (owner, (w.targets.size () + 1) * sizeof (const ppc_link_hash_entry *)));
  if (index->group_ids == nullptr || index->targets == nullptr)
    return;
  std::copy (w.targets.begin (), w.targets.end (), index->targets);
  index->target_count = w.targets.size ();
  oxel_hash_walk (&table->stub_table, note_stub, &w);
  table->stub_index = index;
}
}

bool
ppc64_stub_may_exist (const ppc_link_hash_table *table, const asection *link_section,
                      const ppc_link_hash_entry *target)
{
  const ppc_stub_index *index = table->stub_index;
  if (index == nullptr)
    return true;
  uint64_t id = (unsigned) link_section->id;
  if (id >= index->group_id_count || index->group_ids[id] == 0)
    return false;
  if (target == nullptr)
    return index->local_targets;
  return std::binary_search (index->targets, index->targets + index->target_count, target,
                             std::less<const ppc_link_hash_entry *> ());
}

void
ppc64_check_stub_addend (const Elf_Internal_Rela *rel)
{
  // A stub name holds 32 bits of the addend.
  if (rel->r_addend != (int32_t) rel->r_addend)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
}

// Made once for every branch relocation of the link, when stubs are sized
// and again when they are applied: written by hand rather than through the
// formatted printer, which costs more than the lookup the name is for.
size_t
ppc64_format_stub_name (char *out, size_t capacity, const asection *link_section, const asection *symbol_section,
                        const ppc_link_hash_entry *entry, const Elf_Internal_Rela *rel)
{
  // "%08x." then the symbol's name, or "%x:%x" of its section and index,
  // then "+%x" of the addend unless that is 0.
  constexpr size_t hex_digits = 8;
  const char *symbol = entry != nullptr ? entry->elf.base.root.string : nullptr;
  size_t symbol_length = symbol != nullptr ? strlen (symbol) : 0;
  size_t most = hex_digits + 1 + (symbol != nullptr ? symbol_length : 2 * hex_digits + 1) + 1 + hex_digits + 1;
  if (capacity < most)
    return most;
  int64_t addend = rel->r_addend;
  ppc64_check_stub_addend (rel);
  char *p = put_hex (out, (unsigned) link_section->id, (int) hex_digits);
  *p++ = '.';
  if (symbol != nullptr)
    {
      memcpy (p, symbol, symbol_length);
      p += symbol_length;
    }
  else
    {
      p = put_hex (p, symbol_section != nullptr ? (unsigned) symbol_section->id : 0u, 1);
      *p++ = ':';
      p = put_hex (p, (unsigned) elf64_class::r_sym (rel->r_info), 1);
    }
  if ((unsigned) addend != 0)
    {
      *p++ = '+';
      p = put_hex (p, (unsigned) addend, 1);
    }
  *p = '\0';
  return (size_t) (p - out);
}

char *
ppc64_make_stub_name (const asection *link_section, const asection *symbol_section, const ppc_link_hash_entry *entry,
                      const Elf_Internal_Rela *rel)
{
  size_t most = ppc64_format_stub_name (nullptr, 0, link_section, symbol_section, entry, rel);
  char *name = static_cast<char *> (malloc (most));
  if (name == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  ppc64_format_stub_name (name, most, link_section, symbol_section, entry, rel);
  return name;
}

ppc_toc_save_entry *
ppc64_toc_save_lookup (ppc_link_hash_table *table, bool insert, Elf_Internal_Sym **locals,
                       const Elf_Internal_Rela *rel, oxel *file)
{
  ppc_link_hash_entry *h = nullptr;
  Elf_Internal_Sym *sym = nullptr;
  asection *section = nullptr;
  if (!ppc64_reloc_symbol (&h, &sym, &section, nullptr, locals, elf64_class::r_sym (rel->r_info), file))
    return nullptr;
  if (section == nullptr || section->output_section == nullptr)
    {
      _oxel_report_error ("%pB: undefined symbol on R_PPC64_TOCSAVE relocation", file);
      return nullptr;
    }
  oxel_vma value = (h != nullptr ? h->elf.base.u.defined.value : sym->st_value) + rel->r_addend;
  ppc_toc_save_entry key {section, value};
  void **slot = htab_slot_for (table->toc_save_table, &key, insert ? HTAB_ADD : HTAB_NO_ADD);
  if (slot == nullptr)
    return nullptr;
  if (*slot == nullptr)
    {
      auto *made = static_cast<ppc_toc_save_entry *> (oxel_arena_alloc (file, sizeof (ppc_toc_save_entry)));
      if (made == nullptr)
        return nullptr;
      *made = key;
      *slot = made;
    }
  return static_cast<ppc_toc_save_entry *> (*slot);
}

bool
ppc_merge_stub (ppc_link_hash_table *table, ppc_stub_hash_entry *stub, ppc_stub_type type, unsigned r_type)
{
  if (stub->type.kind == PPC_STUB_SAVE_RES)
    return true;
  ppc_stub_hash_entry *into = stub;
  if (ppc64_params_of (table).use_prefixed_stubs == -1)
    {
      // Callers of several kinds keep stubs of their own kind apart.
      unsigned want = r_type == R_PPC64_REL24_NOTOC ? PPC_STUB_NOTOC
                      : r_type == R_PPC64_REL24_P9NOTOC ? PPC_STUB_P9NOTOC
                                                        : PPC_STUB_TOC;
      into = nullptr;
      for (oxel_hash_entry *e = &stub->root; e != nullptr && same_name (e, &stub->root); e = e->next)
        if (reinterpret_cast<ppc_stub_hash_entry *> (e)->type.variant == want)
          {
            into = reinterpret_cast<ppc_stub_hash_entry *> (e);
            break;
          }
      if (into == nullptr)
        {
          auto *copy = static_cast<ppc_stub_hash_entry *> (
            oxel_hash_allocate (&table->stub_table, sizeof (ppc_stub_hash_entry)));
          if (copy == nullptr)
            return false;
          *copy = *stub;
          copy->root.next = stub->root.next;
          stub->root.next = &copy->root;
          // Each stub names its global target in the relocations it keeps
          // for the output, so the copy needs a symbol slot of its own.
          if (copy->symbol != nullptr && elf_entry_is_defined (&copy->symbol->elf))
            table->stub_global_count++;
          if (want == PPC_STUB_NOTOC)
            {
              stub->type = type;
            }
          else if (want == PPC_STUB_P9NOTOC && same_name (copy->root.next, &stub->root))
            {
              auto *after = reinterpret_cast<ppc_stub_hash_entry *> (copy->root.next);
              copy->type = after->type;
              after->type = type;
            }
          else
            copy->type = type;
          return true;
        }
    }
  auto plain = [] (unsigned kind) { return kind == PPC_STUB_PLT_BRANCH ? (unsigned) PPC_STUB_LONG_BRANCH : kind; };
  if (plain (into->type.kind) != plain (type.kind)
      || (into->type.variant != type.variant && into->type.variant != PPC_STUB_TOC && type.variant != PPC_STUB_TOC))
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  into->type.variant |= type.variant;
  into->type.r2save |= type.r2save;
  return true;
}

bool
ppc64_elf_form_stub_groups (oxel_link_info *info, oxel_size_type group_size, bool stubs_before)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || table->section_info == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  bool defaults = group_size == 1;
  if (defaults)
    group_size = stubs_before ? 0x1e00000 : 0x1c00000;
  oxel_size_type short_size = group_size >> 10;
  auto short_branch = [] (const asection *s) {
    return s->format_data != nullptr && ppc64_is_elf_file (s->owner) && ppc64_section_data (s)->has_short_branch;
  };
  auto previous = [&] (const asection *s) { return slot_of (table, s)->link.list_next; };

  for (asection *out = info->output_file->sections; out != nullptr; out = out->next)
    {
      ppc_section_info *head = slot_of (table, out);
      if (head == nullptr)
        continue;
      asection *tail = head->link.list_next;
      head->link.list_next = nullptr;
      while (tail != nullptr)
        {
          oxel_size_type limit = short_branch (tail) ? short_size : group_size;
          oxel_size_type total = tail->size;
          bool big = total > limit;
          if (big && !defaults)
            _oxel_report_error ("%pB section %pA exceeds stub group size", tail->owner, tail);
          uint64_t toc = slot_of (table, tail)->toc_offset;
          asection *curr = tail;
          asection *prev;
          while ((prev = previous (curr)) != nullptr)
            {
              total += curr->offset_in_output - prev->offset_in_output;
              if (short_branch (prev))
                limit = short_size;
              if (total >= limit || slot_of (table, prev)->toc_offset != toc)
                break;
              curr = prev;
            }
          auto *group = static_cast<ppc_stub_group *> (oxel_arena_zalloc (curr->owner, sizeof (ppc_stub_group)));
          if (group == nullptr)
            return false;
          group->link_section = curr;
          group->next = table->stub_groups;
          table->stub_groups = group;
          for (;;)
            {
              prev = previous (tail);
              slot_of (table, tail)->link.group = group;
              if (tail == curr)
                break;
              tail = prev;
            }
          if (!stubs_before && !big)
            {
              total = 0;
              while (prev != nullptr)
                {
                  total += tail->offset_in_output - prev->offset_in_output;
                  if (short_branch (prev))
                    limit = short_size;
                  if (total >= limit || slot_of (table, prev)->toc_offset != toc)
                    break;
                  tail = prev;
                  prev = previous (tail);
                  slot_of (table, tail)->link.group = group;
                }
            }
          tail = prev;
        }
    }
  return true;
}

bool
ppc64_relr_for_global (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  ppc_link_hash_entry *h = ppc_entry (elf_entry (entry));
  if (table == nullptr || entry->kind == LINK_SYM_INDIRECT || entry->kind == LINK_SYM_WARNING
      || h->elf.type == STT_GNU_IFUNC || !h->elf.def_by_object || !elf_entry_is_defined (&h->elf))
    return true;
  bool local = !table->elf.dynamic_sections_made || h->elf.dynamic_index == -1
               || _oxel_elf_symbol_binds_locally (&h->elf, info, false);
  if (!local || h->elf.base.u.defined.section == &oxel_abs_section)
    return true;
  for (auto *g = reinterpret_cast<ppc_got_entry *> (h->elf.got.list); g != nullptr; g = g->next)
    if (!g->shared_slot && g->access_kind == 0 && g->slot.offset != ~uint64_t (0) && g->owner != nullptr
        && ppc64_is_elf_file (g->owner) && ppc64_elf_data (g->owner)->got != nullptr)
      if (!relr_append (table, ppc64_elf_data (g->owner)->got, g->slot.offset & ~uint64_t (1)))
        {
          table->flags |= PPC64_STUB_FAILED;
          return false;
        }
  if (!elfv1 (table) && table->local_plt != nullptr
      && (h->elf.dynamic_index == -1 || !table->elf.dynamic_sections_made))
    for (auto *p = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list); p != nullptr; p = p->next)
      if (p->slot.offset != ~uint64_t (0) && !relr_append (table, table->local_plt, p->slot.offset))
        {
          table->flags |= PPC64_STUB_FAILED;
          return false;
        }
  return true;
}

oxel_vma *
ppc64_sorted_relr_addresses (ppc_link_hash_table *table)
{
  auto *addresses = static_cast<oxel_vma *> (malloc ((table->relr_used + 1) * sizeof (oxel_vma)));
  if (addresses == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  for (uint64_t i = 0; i < table->relr_used; i++)
    addresses[i] = _oxel_output_address (table->relr_list[i].section) + table->relr_list[i].offset;
  std::sort (addresses, addresses + table->relr_used);
  return addresses;
}

void
ppc64_elf_release_stub_table (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return;
  // A record and a name per stub, hundreds of thousands of them in a big
  // shared link, held until now only for the calls' lookups: they go before
  // the output symbols need their memory.
  _oxel_hash_table_release_pages (&table->stub_table);
  table->stub_index = nullptr;
}

bool
ppc_settled_calls::make_room ()
{
  uint64_t sections = 0, total = 0;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    if (calls_scanned_in (file))
      for (asection *section = file->sections; section != nullptr; section = section->next)
        if ((section->flags & CODE) != 0 && calls_scanned_in (info, section) && section->id >= 0)
          {
            sections = std::max<uint64_t> (sections, (uint64_t) section->id + 1);
            total += ((uint64_t) section->relocation_count + 63) / 64 * 64;
          }
  uint64_t words = sections + total / 64 + 1;
  if (words > SIZE_MAX / sizeof (uint64_t))
    return false;
  size_t bytes = (size_t) words * sizeof (uint64_t);
  void *block = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED)
    return false;
  mapped = block;
  mapped_bytes = bytes;
  first = static_cast<uint64_t *> (block);
  first_count = (size_t) sections;
  bits = first + sections;
  uint64_t next = 0;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    if (calls_scanned_in (file))
      for (asection *section = file->sections; section != nullptr; section = section->next)
        if ((section->flags & CODE) != 0 && calls_scanned_in (info, section) && section->id >= 0)
          {
            first[section->id] = next + 1;
            next += ((uint64_t) section->relocation_count + 63) / 64 * 64;
          }
  return true;
}

namespace
{
// Lends SETTLED to the passes of one sizing. Left out for ELFv1, whose
// look at a call may define its code symbol as it goes.
class settled_calls_scope
{
public:
  settled_calls_scope (ppc_link_hash_table *table, ppc_settled_calls &settled) : table_ (table)
  {
    if (!elfv1 (table))
      table->settled_calls = &settled;
  }
  settled_calls_scope (const settled_calls_scope &) = delete;
  settled_calls_scope &operator= (const settled_calls_scope &) = delete;
  ~settled_calls_scope () { table_->settled_calls = nullptr; }

private:
  ppc_link_hash_table *table_;
};
}

bool
ppc64_elf_compute_stub_sizes (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || table->link_params == nullptr || table->link_params->stub_file == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  ppc64_link_params &params = *table->link_params;
  // The stubs change below.
  table->stub_index = nullptr;

  // Automatic settings.
  if (params.use_prefixed_stubs == -1 && (table->flags & PPC64_POWER10_RELOCS) == 0)
    params.use_prefixed_stubs = 0;
  if (params.plt_barrier == -1 && info->output_kind == OXEL_OUTPUT_SHARED)
    params.plt_barrier = 1;
  if (!elfv1 (table))
    params.plt_barrier = 0;
  else if (params.plt_barrier == -1)
    {
      params.plt_barrier = 0;
      for (const char *name : thread_symbols)
        {
          oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, name, false, false, true);
          if (e != nullptr && elf_entry (e)->ref_by_object)
            {
              params.plt_barrier = 1;
              break;
            }
        }
    }

  int64_t bytes = params.stub_group_bytes;
  oxel_size_type group_size = bytes < 0 ? (oxel_size_type) 0 - (oxel_size_type) bytes : (oxel_size_type) bytes;
  if (!ppc64_elf_form_stub_groups (info, group_size, bytes < 0))
    return false;

  // The __tls_get_addr_desc wrapper, placed before __tls_get_addr's code.
  ppc_link_hash_entry *desc = table->tls_get_addr_desc_fd;
  ppc_link_hash_entry *fd = table->tls_get_addr_fd;
  if (params.tls_fast_path_no_saves == 0 && desc != nullptr && elf_entry_is_undefined (&desc->elf) && fd != nullptr
      && elf_entry_is_defined (&fd->elf) && fd->elf.base.u.defined.section != nullptr
      && fd->elf.base.u.defined.section->output_section != nullptr)
    {
      asection *code = fd->elf.base.u.defined.section;
      if (strcmp (code->name, ".opd") == 0)
        {
          asection *found = nullptr;
          if (ppc64_opd_code_address (code, fd->elf.base.u.defined.value, &found, nullptr, false) != no_value
              && found != nullptr)
            code = found;
        }
      ppc_section_info *slot = slot_of (table, code);
      ppc_stub_group *group = slot != nullptr ? slot->link.group : nullptr;
      if (group != nullptr && params.make_stub_section != nullptr)
        {
          group->stub_section = params.make_stub_section (".tga_desc.stub", group->link_section);
          if (group->stub_section == nullptr)
            return false;
          table->tls_get_addr_group = group;
          desc->elf.base.kind = LINK_SYM_DEFINED;
          desc->elf.base.u.defined.section = group->stub_section;
          desc->elf.base.u.defined.value = 0;
          desc->elf.type = STT_FUNC;
          desc->elf.def_by_object = 1;
          desc->elf.from_non_elf = 0;
          _oxel_elf_make_symbol_local (info, &desc->elf, true);
        }
    }

  asection *relr = table->elf.relr_section;
  oxel_size_type eh_before = table->glink_eh_frame != nullptr ? table->glink_eh_frame->size : 0;
  ppc_settled_calls settled (info);
  settled_calls_scope scope (table, settled);
  // Calls in reach are worth noting where the code spans more than a
  // branch reaches; without room no call is noted.
  if (table->settled_calls != nullptr)
    {
      oxel_vma low = ~(oxel_vma) 0, high = 0;
      for (asection *o = info->output_file->sections; o != nullptr; o = o->next)
        if ((o->flags & CODE) != 0 && o->size != 0)
          {
            low = std::min (low, o->vma);
            high = std::max (high, o->vma + o->size);
          }
      if (high > low && high - low >= (uint64_t (1) << 25))
        {
          settled.in_reach = true;
          settled.refused = !settled.make_room ();
        }
    }
  std::unique_ptr<call_rooms> rooms;
  ppc64_stub_sizer sizer (info);
  for (;;)
    {
      table->sizing_passes++;
      table->relr_used = 0;
      if (table->sizing_passes > max_sizing_passes)
        {
          info->hooks->report_error (info, "%X%P: linker stubs do not settle after %u sizing passes\n",
                                     max_sizing_passes);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      if (!scan_calls (info, table, rooms))
        return false;
      settled.noting = false;

      for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
        {
          g->link_restore_mark = 0;
          g->cfi_bytes = 0;
          if (g->stub_section != nullptr)
            {
              g->stub_section->prior_size = g->stub_section->size;
              g->stub_section->size = 0;
              g->stub_section->relocation_count = 0;
            }
        }
      if (ppc_stub_group *g = table->tls_get_addr_group)
        {
          g->cfi_bytes = elfv1 (table) ? 37 : 36;
          g->link_restore_mark = 92;
          g->stub_section->size = 96;
        }
      if (table->branch_lt != nullptr)
        {
          table->branch_lt->prior_size = table->branch_lt->size;
          table->branch_lt->size = 0;
          table->branch_lt->relocation_count = 0;
        }
      if (table->rela_branch_lt != nullptr)
        table->rela_branch_lt->size = 0;
      if (relr != nullptr)
        {
          relr->prior_size = relr->size;
          relr->size = 0;
        }
      table->flags &= ~PPC64_STUBS_MOVED;
      table->stub_serial = 0;
      if (!sizer.size_all ())
        return false;
      for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
        if (g->carries_save_res && g->stub_section != nullptr && table->sfpr != nullptr)
          g->stub_section->size += table->sfpr->size;
      // The lazy-binding glue keeps the relocation of its PLT offset word.
      if (info->emit_relocs && table->glink != nullptr && table->glink->size != 0)
        table->glink->relocation_count = 1;
      if (!resize_global_entry_stubs (info, table))
        return false;

      asection *eh = table->glink_eh_frame;
      if (eh != nullptr && eh->output_section != nullptr && eh->output_section != &oxel_abs_section
          && eh->output_section->size > 8)
        {
          uint64_t size = 0;
          for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
            if (g->cfi_bytes != 0)
              size += (g->cfi_bytes + 17 + 3) & ~uint64_t (3);
          if (table->glink != nullptr && table->glink->size != 0)
            size += 24;
          if (size != 0)
            size += 20;
          uint64_t align = uint64_t (1) << std::min<uint32_t> (eh->output_section->align_log2, 62);
          eh->size = (size + align - 1) & ~(align - 1);
        }

      if (params.plt_align_log2 != 0)
        {
          unsigned shift = (unsigned) std::min (std::abs (params.plt_align_log2), 62);
          uint64_t align = uint64_t (1) << shift;
          for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
            if (g->stub_section != nullptr)
              g->stub_section->size = (g->stub_section->size + align - 1) & ~(align - 1);
        }

      if (relr != nullptr)
        {
          if (!collect_relr (info, table))
            return false;
          oxel_vma *addresses = ppc64_sorted_relr_addresses (table);
          if (addresses == nullptr)
            return false;
          relr->size = relr_bytes (addresses, table->relr_used);
          free (addresses);
        }

      bool late = table->sizing_passes > 20;
      bool stable = true;
      auto settled = [&] (asection *s) {
        return s == nullptr || s->size == s->prior_size || (late && s->size < s->prior_size);
      };
      for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
        stable &= settled (g->stub_section);
      stable &= (table->flags & PPC64_STUBS_MOVED) == 0 || late;
      stable &= settled (table->branch_lt) && settled (relr) && settled (table->global_entry);
      oxel_size_type eh_now = eh != nullptr ? eh->size : 0;
      stable &= eh_now == eh_before;
      eh_before = eh_now;
      if (table->tls_get_addr_group != nullptr && table->sizing_passes < 2)
        stable = false;
      if (stable)
        break;
      if (late)
        {
          // Nothing shrinks any more: the loop must end.
          auto keep = [] (asection *s) {
            if (s != nullptr && s->size < s->prior_size)
              s->size = s->prior_size;
          };
          for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
            keep (g->stub_section);
          keep (table->branch_lt);
          keep (relr);
          keep (table->global_entry);
        }
      if (params.relayout_sections != nullptr)
        params.relayout_sections ();
    }

  if (!outline_eh_frame (info, table))
    return false;

  oxel *output = info->output_file;
  strip_if_empty (output, table->branch_lt);
  strip_if_empty (output, table->rela_branch_lt);
  strip_if_empty (output, table->glink_eh_frame);
  strip_if_empty (output, relr);
  note_stub_index (table, output);
  return true;
}
