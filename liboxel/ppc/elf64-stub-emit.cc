// Writing what the 64-bit PowerPC stub sizing laid out.
//
// Lazy binding: a PLT slot starts out pointing into .glink, at a small
// entry that loads the slot's index into r0 and branches to
// __glink_PLTresolve, which finds the PLT and calls the dynamic linker's
// resolver (its address and the link map are the PLT's first words). ELFv2
// executables also get global-entry stubs in the second .glink section,
// the canonical address of a library function whose address the program
// takes. Then come the PLT slots the link resolves itself, the stubs, the
// .branch_lt words, the copies of the register save and restore routines
// that stub groups carry, the addresses in the stubs' .eh_frame and the
// packed relative relocations. Everything is checked against the sizes the
// sizing loop settled on; a difference fails the link.
#include "ppc/elf64-insns.h"
#include "ppc/elf64-stubs.h"

#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

using namespace ppc64_stub;

namespace
{

// __glink_PLTresolve, after the 8-byte PLT offset word.
constexpr uint32_t glink_v1[] = {
  MFLR_R12, BCL_20_31, MFLR_R11,
  0xe84bfff0, // ld r2,-16(r11)
  MTLR_R12,
  0x7d625a14, // add r11,r2,r11
  0xe98b0000, // ld r12,0(r11)
  0xe84b0008, // ld r2,8(r11)
  MTCTR_R12,
  0xe96b0010, // ld r11,16(r11)
  BCTR,
};
constexpr uint32_t glink_v2_tail[] = {
  0x7d8b6050, // sub r12,r12,r11
  0x7d605a14, // add r11,r0,r11
  0x380cffd4, // addi r0,r12,-44
  0xe98b0000, // ld r12,0(r11)
  0x7800f082, // srdi r0,r0,2
  MTCTR_R12,
  0xe96b0008, // ld r11,8(r11)
  BCTR,
};

// Slack past a stub section's sized end: a stub that comes out longer than
// sized lands there and is caught by the size check.
constexpr uint64_t stub_slack = 256;



bool
ensure_contents (asection *s, uint64_t extra = 0)
{
  if (s == nullptr || s->contents != nullptr || (s->flags & CONTENTS) == 0)
    return true;
  s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size + extra));
  return s->contents != nullptr || s->size + extra == 0;
}

// Appends one relocation to SECTION's written relocations; an assertion
// report (nothing written) when the sizing left no room for it.
void
append_reloc (oxel *output, asection *section, oxel_vma offset, unsigned type, int64_t addend, uint64_t symbol = 0)
{
  if (section == nullptr || !ensure_contents (section)
      || (uint64_t) (section->relocation_count + 1) * 24 > section->size || section->contents == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  Elf_Internal_Rela r {};
  r.r_offset = offset;
  r.r_info = elf64_class::r_info (symbol, type);
  r.r_addend = addend;
  oxel_elf_append_rela (output, section, &r);
}

struct emitter
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  oxel *output;
  bool failed = false;
};

// A PLT slot the link resolves itself: through .iplt and an indirect
// relocation for an indirect function, else through the local PLT (with a
// relocation when the output is position-independent).
void
resolve_local_slot (emitter &e, uint64_t offset, oxel_vma value, bool ifunc, oxel_vma toc_word)
{
  ppc_link_hash_table *table = e.table;
  asection *plt;
  asection *rela = nullptr;
  unsigned type;
  if (ifunc)
    {
      plt = table->elf.iplt_section;
      rela = table->elf.irelplt_section;
      type = elfv1 (table) ? R_PPC64_JMP_IREL : R_PPC64_IRELATIVE;
      table->elf.has_ifunc_resolvers = true;
    }
  else
    {
      plt = table->local_plt;
      if (oxel_output_is_pic (e.info) && (!e.info->pack_relative_relocs || elfv1 (table)))
        rela = table->rela_local_plt;
      type = elfv1 (table) ? R_PPC64_JMP_SLOT : R_PPC64_RELATIVE;
    }
  if (plt == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  oxel_vma slot = _oxel_output_address (plt) + offset;
  if (rela != nullptr)
    {
      append_reloc (e.output, rela, slot, type, (int64_t) value);
      return;
    }
  if (!ensure_contents (plt) || plt->contents == nullptr || offset > plt->size
      || plt->size - offset < (elfv1 (table) ? 16u : 8u))
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  e.output->vector->data_put64 (value, plt->contents + offset);
  if (elfv1 (table))
    e.output->vector->data_put64 (toc_word, plt->contents + offset + 8);
}

bool
global_step (oxel_link_hash_entry *entry, void *data)
{
  auto *e = static_cast<emitter *> (data);
  if (ppc64_global_entry_and_plt (entry, e->info))
    return true;
  e->failed = true;
  return false;
}

// The part of ppc64_global_entry_and_plt the threads may do: an entry
// whose every slot is a dynamic one, with its .rela.plt record written at
// the slot's own index and nothing to report. Anything else (local slots,
// whose relocations are appended in order, indirect functions, global-entry
// stubs, a slot the sizing left no room for) is left to the ordered walk.
bool
global_sieve (oxel_link_hash_entry *entry, void *data)
{
  auto *e = static_cast<emitter *> (data);
  if (entry->kind == LINK_SYM_INDIRECT || entry->kind == LINK_SYM_WARNING)
    return false;
  ppc_link_hash_table *table = e->table;
  ppc_link_hash_entry *h = ppc_entry (elf_entry (entry));
  asection *ge = table->global_entry;
  if (h->elf.needs_pointer_equality && !h->elf.def_by_object && ge != nullptr && ge->size != 0)
    return true;
  auto *list = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list);
  if (list == nullptr)
    return false;
  bool dynamic = h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made;
  asection *plt = table->elf.plt_section;
  asection *rela = table->elf.relplt_section;
  uint64_t first = elfv1 (table) ? 24 : 16;
  for (ppc_plt_entry *p = list; p != nullptr; p = p->next)
    {
      if (p->slot.offset == ~uint64_t (0))
        continue;
      if (!dynamic)
        {
          if (h->elf.def_by_object && elf_entry_is_defined (&h->elf))
            return true;
          continue;
        }
      uint64_t offset = p->slot.offset & ~uint64_t (1);
      uint64_t index = elfv1 (table) ? (offset - 24) / 24 : (offset - 16) / 8;
      if (h->elf.type == STT_GNU_IFUNC || plt == nullptr || rela == nullptr || rela->contents == nullptr
          || offset < first || (index + 1) * 24 > rela->size)
        return true;
    }
  if (!dynamic)
    return false;
  const elf_backend_data *backend = get_elf_backend_data (e->output);
  for (ppc_plt_entry *p = list; p != nullptr; p = p->next)
    {
      if (p->slot.offset == ~uint64_t (0))
        continue;
      uint64_t offset = p->slot.offset & ~uint64_t (1);
      uint64_t index = elfv1 (table) ? (offset - 24) / 24 : (offset - 16) / 8;
      Elf_Internal_Rela r {};
      r.r_offset = _oxel_output_address (plt) + offset;
      r.r_info = elf64_class::r_info ((uint64_t) h->elf.dynamic_index, R_PPC64_JMP_SLOT);
      r.r_addend = (int64_t) p->addend;
      backend->s->put_rela (e->output, &r, rela->contents + index * 24);
    }
  return false;
}

bool
build_step (oxel_hash_entry *entry, void *data)
{
  auto *e = static_cast<emitter *> (data);
  if (ppc_build_one_stub (entry, e->info))
    return true;
  e->failed = true;
  return false;
}

// The stub walk of a big link, on the threads. What the walk decides in
// order (serial numbers, the growth of each stub section, the counts, the
// labels' entries in the link table and their order there) is checked and
// done on the caller in walk order; the code of each stub, which lies in its
// own bytes, is written on the threads, and the labels' names, hashes and
// lookups before them are made there in batches. A stub that cannot be
// written so, or anything the ordered build would report, sends the whole
// walk back to the ordered build, with the stub sections as they were.
// Parts small enough for the threads free to take the ones a thread held
// off its processor leaves (a busy machine).
// Each part of a pass over the stubs is one of some tens, of some hundreds
// of stubs at least; the stubs written after the threads are those within
// a stub's reach of the next part's.
constexpr size_t apart_min_stubs = 1024;
constexpr size_t apart_min_part = 512;
constexpr size_t apart_parts = 64;
constexpr size_t gather_part_buckets = 16384;
constexpr size_t label_batch_stubs = 32768;
constexpr size_t label_parts = 16;
// How far ahead the defining of labels brings in the buckets it adds to.
constexpr size_t label_ahead = 12;
// Longer than any stub written apart: a stub whose code could reach the
// bytes of a stub another thread writes is written after the threads.
constexpr uint64_t apart_stub_reach = 128;

// A stub in walk order: its section by its number, its offset and the
// length of its code once written.
struct stub_place
{
  ppc_stub_hash_entry *stub;
  uint32_t offset;
  uint32_t section_id;
  uint16_t name_length;
  uint8_t length;
  uint8_t kind;
  bool later;                           // written after the threads
};

struct apart_walk
{
  emitter &e;
  // In a mapping of their own, given back whole when the walk ends (from
  // the heap, the pages would stay with the process past the link's later
  // peak).
  ppc_apart_array<stub_place> places;
  std::vector<asection *> sections;     // by number
};

struct label_record
{
  const char *name;
  uint64_t hash;
  oxel_hash_entry *found;               // the name's entry before the batch
  oxel_hash_entry *head;                // the bucket's first entry before the batch
  uint32_t bucket;
  uint32_t tag;
  size_t bytes;                         // of the name, with its terminating zero
};

enum class apart_result
{
  done,
  not_taken,
  failed
};

// The stub sections by their numbers; false when a number does not fit.
bool
number_sections (apart_walk &w)
{
  int most = -1;
  for (ppc_stub_group *g = w.e.table->stub_groups; g != nullptr; g = g->next)
    if (asection *s = g->stub_section; s != nullptr)
      {
        if (s->id < 0 || s->prior_size > UINT32_MAX - stub_slack)
          return false;
        most = std::max (most, s->id);
      }
  w.sections.assign ((size_t) (most + 1), nullptr);
  for (ppc_stub_group *g = w.e.table->stub_groups; g != nullptr; g = g->next)
    if (asection *s = g->stub_section; s != nullptr)
      w.sections[(size_t) s->id] = s;
  return true;
}

// The stubs in the order of oxel_hash_walk: each piece of buckets counts
// its stubs, then puts them in place. False when one cannot be written
// apart or its serial number is not its place in the walk.
bool
gather_stubs (apart_walk &w)
{
  oxel_hash_table *t = &w.e.table->stub_table;
  size_t buckets = t->size;
  size_t pieces = xparallel_part_count (buckets, gather_part_buckets);
  std::vector<size_t> starts (pieces + 1, 0);
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    size_t count = 0;
    size_t end = buckets * (piece + 1) / pieces;
    for (size_t i = buckets * piece / pieces; i < end; i++)
      {
        _oxel_hash_prefetch_walk (t, (uint32_t) i);
        for (oxel_hash_entry *h = t->table[i]; h != nullptr; h = h->next)
          count++;
      }
    starts[piece + 1] = count;
  });
  for (size_t piece = 0; piece < pieces; piece++)
    starts[piece + 1] += starts[piece];
  if (!w.places.map (starts[pieces]))
    return false;
  w.places.shrink (starts[pieces]);
  std::atomic<bool> refused = false;
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    size_t at = starts[piece];
    size_t end = buckets * (piece + 1) / pieces;
    for (size_t i = buckets * piece / pieces; i < end; i++)
      {
        _oxel_hash_prefetch_walk (t, (uint32_t) i);
        for (oxel_hash_entry *h = t->table[i]; h != nullptr; h = h->next, at++)
          {
            auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (h);
            asection *s = stub->stub_group != nullptr ? stub->stub_group->stub_section : nullptr;
            size_t name_length = strlen (stub->root.string);
            if (s == nullptr || s->id < 0 || (size_t) s->id >= w.sections.size () || w.sections[(size_t) s->id] != s
                || name_length > UINT16_MAX
                || stub->serial != at + 1 || stub->offset_in_section > s->prior_size
                || !ppc64_stub_writes_apart (w.e.info, w.e.table, stub))
              {
                refused.store (true, std::memory_order_relaxed);
                return;
              }
            w.places[at] = {stub,  (uint32_t) stub->offset_in_section, (uint32_t) s->id, (uint16_t) name_length, 0,
                            stub->type.kind, false};
          }
      }
  });
  return !refused.load ();
}

// Whether the offsets rise in each section in walk order. Marks the stubs
// to be written after the threads: those whose code could reach the stubs
// of another of the PIECES.
bool
plan_apart (apart_walk &w, size_t pieces)
{
  size_t n = w.places.size ();
  // Walking back, for each section: the offset of its earliest stub seen,
  // the piece of that stub, and the offset of its first stub in a later
  // piece (or the end of its contents).
  struct section_state
  {
    uint64_t first;
    uint64_t boundary;
    size_t piece;
    bool seen;
  };
  std::vector<section_state> sections (w.sections.size (), section_state {0, 0, 0, false});
  size_t piece = pieces - 1;
  size_t piece_begin = n * piece / pieces;
  for (size_t i = n; i-- > 0;)
    {
      while (i < piece_begin)
        {
          piece--;
          piece_begin = n * piece / pieces;
        }
      stub_place &place = w.places[i];
      if (place.kind == PPC_STUB_SAVE_RES)
        continue;
      section_state &state = sections[place.section_id];
      if (!state.seen)
        state = {place.offset, w.sections[place.section_id]->prior_size + stub_slack, piece, true};
      else
        {
          if (place.offset >= state.first)
            return false;
          if (state.piece != piece)
            {
              state.boundary = state.first;
              state.piece = piece;
            }
          state.first = place.offset;
        }
      place.later = place.offset + apart_stub_reach > state.boundary;
    }
  return true;
}

// Writes the stub at PLACE; false when it cannot be written apart.
bool
write_place (apart_walk &w, stub_place &place)
{
  uint64_t end = place.offset;
  if (!ppc64_write_stub_apart (w.e.info, w.e.table, place.stub, &end) || end < place.offset
      || end - place.offset > apart_stub_reach)
    return false;
  place.length = (uint8_t) (end - place.offset);
  return true;
}

// Puts the stub sections back as the build found them.
void
undo_apart (emitter &e)
{
  for (ppc_stub_group *g = e.table->stub_groups; g != nullptr; g = g->next)
    if (asection *s = g->stub_section; s != nullptr && s->contents != nullptr)
      {
        memset (s->contents, 0, s->prior_size + stub_slack);
        s->size = 0;
      }
}

// What the build of the stub at PLACE does besides its code and label, in
// its turn.
void
stub_turn (apart_walk &w, const stub_place &place)
{
  ppc_link_hash_table *table = w.e.table;
  asection *s = w.sections[place.section_id];
  if (s->format_data != nullptr)
    {
      ppc64_elf_section_data *sdata = ppc64_section_data (s);
      sdata->section_kind = PPC64_SECTION_STUBS;
      sdata->first.last_stub = place.stub;
    }
  if (place.kind >= 1 && place.kind <= 5)
    table->stub_counts[place.kind - 1]++;
  if (elfv1 (table) && place.kind == PPC_STUB_PLT_CALL && place.stub->type.variant == PPC_STUB_TOC)
    ppc64_plt_call_weaken_code (w.e.info, place.stub);
}

// The turns of the stubs [BEGIN, END) with their labels, in order: the
// labels' names (written into one block of the table's for the batch, as
// the table keeps the names it is given), hashes and lookups made on the
// threads against the table as it stands, then each entered on the caller,
// which looks again only at what it entered since into the same bucket (or
// everywhere once the table grew). Where the turns stopped: END, or the
// stub whose label the table could not take.
size_t
define_labels (apart_walk &w, size_t begin, size_t end, std::vector<label_record> &records,
               std::vector<size_t> &starts)
{
  oxel_hash_table *t = &w.e.info->link_table->table;
  size_t count = end - begin;
  records.resize (count);
  size_t pieces = xparallel_part_count (count, std::max (apart_min_part, count / label_parts));
  starts.assign (pieces + 1, 0);
  for (size_t piece = 0; piece < pieces; piece++)
    {
      size_t bytes = 0;
      for (size_t i = count * piece / pieces; i < count * (piece + 1) / pieces; i++)
        if (const stub_place &place = w.places[begin + i]; place.kind != PPC_STUB_SAVE_RES)
          bytes += ppc64_stub_label_bytes (place.kind, place.name_length);
      starts[piece + 1] = starts[piece] + bytes;
    }
  // Without the block, each name is copied as the ordered build copies it
  // (and fails where it would).
  oxel_error_type error = oxel_last_error ();
  char *block = static_cast<char *> (oxel_hash_allocate (t, std::max<size_t> (starts[pieces], 1)));
  if (block == nullptr)
    oxel_set_error (error);
  std::vector<char> spare;
  if (block == nullptr)
    {
      spare.resize (std::max<size_t> (starts[pieces], 1));
      block = spare.data ();
    }
  uint32_t size = t->size;
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    char *next = block + starts[piece];
    for (size_t i = count * piece / pieces; i < count * (piece + 1) / pieces; i++)
      {
        label_record &r = records[i];
        const stub_place &place = w.places[begin + i];
        r.name = nullptr;
        if (place.kind == PPC_STUB_SAVE_RES)
          continue;
        r.name = next;
        next = ppc64_put_stub_label (place.stub, place.name_length, next) + 1;
        r.bytes = (size_t) (next - r.name);
        r.hash = oxel_hash_string_tagged (r.name, nullptr, &r.tag);
        r.bucket = _oxel_hash_bucket (t, r.hash);
        r.head = t->table[r.bucket];
        uint32_t tag = r.tag;
        r.found = _oxel_hash_find (t, r.bucket, r.name, r.hash, &tag);
      }
  });

  for (size_t i = 0; i < count; i++)
    {
      if (i + label_ahead < count && t->size == size && records[i + label_ahead].name != nullptr)
        __builtin_prefetch (&t->table[records[i + label_ahead].bucket], 1);
      const label_record &r = records[i];
      const stub_place &place = w.places[begin + i];
      stub_turn (w, place);
      if (r.name == nullptr)
        continue;
      oxel_hash_entry *found = r.found;
      uint32_t bucket = r.bucket;
      if (found == nullptr && t->size == size)
        {
          // Only entries added since the lookup can hold the name.
          uint32_t tag = r.tag;
          for (oxel_hash_entry *h = t->table[bucket]; h != r.head && found == nullptr; h = h->next)
            if (h->hash == r.hash && _oxel_hash_tag_may_match (t, h, r.name, &tag) && strcmp (h->string, r.name) == 0)
              found = h;
        }
      else if (found == nullptr)
        {
          bucket = _oxel_hash_bucket (t, r.hash);
          uint32_t tag = r.tag;
          found = _oxel_hash_find (t, bucket, r.name, r.hash, &tag);
        }
      if (found == nullptr)
        {
          const char *name = r.name;
          if (!spare.empty ())
            {
              auto *copy = static_cast<char *> (oxel_hash_allocate (t, r.bytes));
              if (copy != nullptr)
                memcpy (copy, r.name, r.bytes);
              name = copy;
            }
          if (name != nullptr)
            found = _oxel_hash_add_tagged_entry_at (t, bucket, name, r.hash, r.tag);
        }
      if (!ppc_define_local_entry (w.e.info, reinterpret_cast<oxel_link_hash_entry *> (found),
                                   w.sections[place.section_id], place.offset))
        return begin + i;
    }
  return end;
}

apart_result
build_stubs_apart (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  if (table->stub_table.count < apart_min_stubs || e.info->emit_relocs || table->tls_get_addr_group != nullptr
      || xparallel_thread_count () < 2)
    return apart_result::not_taken;
  apart_walk w {e, {}, {}};
  if (!number_sections (w) || !gather_stubs (w))
    return apart_result::not_taken;
  size_t n = w.places.size ();
  size_t pieces = xparallel_part_count (n, std::max (apart_min_part, n / apart_parts));
  if (!plan_apart (w, pieces))
    return apart_result::not_taken;

  std::atomic<bool> refused = false;
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    size_t end = n * (piece + 1) / pieces;
    for (size_t i = n * piece / pieces; i < end; i++)
      if (!w.places[i].later && !write_place (w, w.places[i]))
        {
          refused.store (true, std::memory_order_relaxed);
          return;
        }
  });
  if (!refused.load ())
    for (stub_place &place : w.places)
      if (place.later && !write_place (w, place))
        {
          refused = true;
          break;
        }
  // The sizes the ordered build would give the sections, and the checks it
  // would make on the way.
  if (!refused.load ())
    for (const stub_place &place : w.places)
      if (place.kind != PPC_STUB_SAVE_RES)
        {
          asection *s = w.sections[place.section_id];
          if (place.offset < s->size)
            {
              refused = true;
              break;
            }
          s->size = place.offset + place.length;
        }
  if (refused.load ())
    {
      undo_apart (e);
      return apart_result::not_taken;
    }

  std::vector<label_record> records;
  std::vector<size_t> starts;
  bool labels = ppc64_params_of (table).label_stubs > 0;
  for (size_t begin = 0; begin < n; begin += label_batch_stubs)
    {
      size_t end = std::min (n, begin + label_batch_stubs);
      size_t stopped = end;
      if (labels)
        stopped = define_labels (w, begin, end, records, starts);
      else
        for (size_t i = begin; i < end; i++)
          stub_turn (w, w.places[i]);
      if (stopped != end)
        {
          // The ordered build stops at the stub whose label failed: what
          // the stubs after it would have made goes again.
          table->stub_serial = (uint32_t) (stopped + 1);
          for (asection *s : w.sections)
            if (s != nullptr)
              s->size = 0;
          for (size_t i = 0; i < n; i++)
            if (const stub_place &place = w.places[i]; place.kind != PPC_STUB_SAVE_RES)
              {
                asection *s = w.sections[place.section_id];
                if (i <= stopped)
                  s->size = place.offset + place.length;
                else
                  memset (s->contents + place.offset, 0, place.length);
              }
          return apart_result::failed;
        }
    }
  table->stub_serial = (uint32_t) n;
  return apart_result::done;
}

// The relocations SECTION keeps for the output are those written: the
// final link sizes the output's relocation sections from the header.
void
settle_kept_relocs (asection *section)
{
  elf_section_data *data = section != nullptr ? oxel_elf_section_data (section) : nullptr;
  if (data == nullptr)
    return;
  if (data->relocs != nullptr && data->rela.header != nullptr)
    data->rela.header->sh_size = (uint64_t) section->relocation_count * elf64_class::rela_bytes;
  else
    section->relocation_count = 0;
}

// .glink: the PLT resolver call and one lazy entry per PLT slot.
void
write_glink (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *glink = table->glink;
  if (glink == nullptr || glink->size == 0)
    return;
  if (!ensure_contents (glink) || glink->contents == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel *file = glink->owner;
  const ppc64_link_params &params = ppc64_params_of (table);
  if (params.label_stubs > 0 && !ppc_define_local_symbol (e.info, "__glink_PLTresolve", glink, 8))
    {
      e.failed = true;
      return;
    }
  oxel_vma plt0 = _oxel_output_address (table->elf.plt_section) - 16;
  oxel_vma here = _oxel_output_address (glink);
  if (glink->size < 8)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  file->vector->data_put64 (plt0 - here, glink->contents);
  if (e.info->emit_relocs)
    {
      // .glink is linker-made: the final link writes this relocation as it
      // stands, so its offset is the output address.
      Elf_Internal_Rela *r = ppc64_stub_relocs_alloc (glink, 1);
      if (r == nullptr)
        {
          e.failed = true;
          return;
        }
      *r = {here, elf64_class::r_info (0, R_PPC64_REL64), (int64_t) plt0};
    }
  oxel_byte *p = glink->contents + 8;
  oxel_byte *end = glink->contents + glink->size;
  unsigned code_bytes;
  if (elfv1 (table))
    {
      code_bytes = 52;
      if (glink->size < code_bytes)
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return;
        }
      for (uint32_t w : glink_v1)
        p = put_word (file, p, w);
    }
  else
    {
      bool save = (table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0;
      code_bytes = save ? 64 : 60;
      if (glink->size < code_bytes)
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return;
        }
      if (save)
        p = put_word (file, p, STD_R2_24R1);
      p = put_word (file, p, MFLR_R0);
      p = put_word (file, p, BCL_20_31);
      p = put_word (file, p, MFLR_R11);
      p = put_word (file, p, MTLR_R0);
      p = put_word (file, p, save ? 0xe80bffec : 0xe80bfff0);   // ld r0,-20(r11) / ld r0,-16(r11)
      for (uint32_t w : glink_v2_tail)
        p = put_word (file, p, w);
    }
  if (p != glink->contents + code_bytes)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  // Lazy entries: the index in r0 (ELFv1), then back to the resolver call.
  for (uint64_t i = 0; p + 4 <= end; i++)
    {
      if (elfv1 (table))
        {
          if (i < 0x8000)
            p = put_word (file, p, LI_R0 | (uint32_t) i);
          else
            {
              p = put_word (file, p, LIS_R0 | (uint32_t) ((i >> 16) & 0xffff));
              if (p + 4 > end)
                break;
              p = put_word (file, p, ORI_R0_R0 | ppc_lo (i));
            }
          if (p + 4 > end)
            break;
        }
      uint64_t back = (uint64_t) 8 - (uint64_t) (p - glink->contents);
      p = put_word (file, p, B_DOT | (uint32_t) (back & 0x3fffffc));
    }
}

// The __tls_get_addr_desc wrapper of its group.
void
write_tga_wrapper (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  ppc_stub_group *group = table->tls_get_addr_group;
  if (group == nullptr || group->stub_section == nullptr || group->stub_section->contents == nullptr)
    return;
  asection *s = group->stub_section;
  oxel *file = s->owner;
  group->link_restore_mark = 92;
  ppc_link_hash_entry *desc = table->tls_get_addr_desc_fd;
  if (desc == nullptr || !elf_entry_is_defined (&desc->elf) || desc->elf.base.u.defined.section != s
      || desc->elf.base.u.defined.value != 0)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  ppc_link_hash_entry *fd = table->tls_get_addr_fd;
  oxel_vma code = elf_entry_is_defined (&fd->elf)
                    ? fd->elf.base.u.defined.value + _oxel_output_address (fd->elf.base.u.defined.section)
                    : 0;
  uint64_t off = code - _oxel_output_address (s);
  if (off - 44 + 0x2000000 >= 0x4000000)
    {
      e.info->hooks->report_error (e.info, "%X%P: __tls_get_addr call offset overflow\n");
      table->flags |= PPC64_STUB_FAILED;
      e.failed = true;
      return;
    }
  bool v1 = elfv1 (table);
  oxel_byte *p = s->contents;
  p = put_word (file, p, MFLR_R0);
  p = put_word (file, p, 0xf8010010);        // std r0,16(r1)
  for (uint32_t w : v1 ? tls_saves_v1 : tls_saves_v2)
    p = put_word (file, p, w);
  p = put_word (file, p, v1 ? 0xf821ff81 : 0xf821ffa1);     // stdu r1,-128(r1) / stdu r1,-96(r1)
  p = put_word (file, p, BL_DOT | (uint32_t) ((off - 44) & 0x3fffffc));
  for (uint32_t w : v1 ? tls_restores_v1 : tls_restores_v2)
    p = put_word (file, p, w);
  p = put_word (file, p, v1 ? 0x38210080 : 0x38210060);     // addi r1,r1,128 / addi r1,r1,96
  p = put_word (file, p, 0xe8010010);        // ld r0,16(r1)
  p = put_word (file, p, MTLR_R0);
  p = put_word (file, p, BLR);
  s->size = (uint64_t) (p - s->contents);
  if (s->size != 96)
    {
      table->flags |= PPC64_STUB_FAILED;
      e.failed = true;
      return;
    }
  asection *eh = table->glink_eh_frame;
  if (eh != nullptr && eh->size != 0 && eh->contents != nullptr && group->fde_offset + 17 + 40 <= eh->size)
    {
      oxel_byte *q = eh->contents + group->fde_offset + 17;
      oxel_byte *start = q;
      *q++ = 0x40 + 11;                 // DW_CFA_advance_loc to the frame push
      *q++ = 0x0e;                      // DW_CFA_def_cfa_offset
      if (v1)
        {
          *q++ = 0x80;
          *q++ = 0x01;
        }
      else
        *q++ = 96;
      *q++ = 0x11;                      // DW_CFA_offset_extended_sf lr, -2
      *q++ = 65;
      *q++ = 0x7e;
      for (unsigned reg = 4; reg <= 11; reg++)
        {
          *q++ = (oxel_byte) (0x80 + reg);
          *q++ = (oxel_byte) ((v1 ? 13 : 12) - reg);
        }
      *q++ = 0x40 + 10;
      *q++ = 0x0e;
      *q++ = 0;
      for (unsigned reg = 4; reg <= 11; reg++)
        *q++ = (oxel_byte) (0xc0 + reg);
      *q++ = 0x40 + 2;
      *q++ = 0x06;
      *q++ = 65;
      group->cfi_bytes = (uint32_t) (q - start);
    }
}

// PLT slots of local symbols.
bool
write_local_slots (emitter &e)
{
  for (oxel *file = e.info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file))
        continue;
      ppc_plt_entry **plts = ppc64_local_plt_lists (file);
      if (plts == nullptr)
        continue;
      uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
      Elf_Internal_Sym *locals = nullptr;
      for (uint64_t i = 0; i < n; i++)
        {
          if (plts[i] == nullptr)
            continue;
          asection *section = nullptr;
          Elf_Internal_Sym *sym = nullptr;
          if (!ppc64_reloc_symbol (nullptr, &sym, &section, nullptr, &locals, i, file))
            return false;
          for (ppc_plt_entry *p = plts[i]; p != nullptr; p = p->next)
            {
              if (p->slot.offset == ~uint64_t (0))
                continue;
              oxel_vma value = sym->st_value + p->addend + _oxel_output_address (section);
              resolve_local_slot (e, p->slot.offset & ~uint64_t (1), value,
                                  elf_st_type (sym->st_info) == STT_GNU_IFUNC,
                                  toc_pointer (e.info, e.table, section));
            }
        }
      ppc64_free_locals (file, locals);
    }
  return true;
}

// The addresses in the stubs' FDEs.
bool
fill_fde_addresses (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *eh = table->glink_eh_frame;
  if (eh == nullptr || eh->size == 0 || eh->contents == nullptr)
    return true;
  oxel *file = eh->owner;
  uint64_t at = 20;
  auto fill = [&] (oxel_vma target, const char *name) {
    if (at + 12 > eh->size)
      return false;
    oxel_vma field = _oxel_output_address (eh) + at + 8;
    int64_t delta = (int64_t) (target - field);
    if (delta != (int32_t) delta)
      {
        _oxel_report_error ("%s offset too large for .eh_frame sdata4 encoding", name);
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    file->vector->data_put32 ((uint32_t) delta, eh->contents + at + 8);
    return true;
  };
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      if (g->stub_section == nullptr || at != g->fde_offset || at + 4 > eh->size)
        continue;
      uint64_t length = file->vector->data_get32 (eh->contents + at);
      if (!fill (_oxel_output_address (g->stub_section), g->stub_section->name))
        return false;
      at += length + 4;
    }
  if (table->glink != nullptr && table->glink->size != 0 && !fill (_oxel_output_address (table->glink) + 8, ".glink"))
    return false;
  return true;
}

// .relr.dyn from the sorted places.
void
write_relr (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *relr = table->elf.relr_section;
  if (relr == nullptr || relr->size == 0)
    return;
  if (!ensure_contents (relr) || relr->contents == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel_vma *addresses = ppc64_sorted_relr_addresses (table);
  if (addresses == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel *file = relr->owner;
  uint64_t at = 0;
  auto word = [&] (uint64_t value) {
    if (at + 8 <= relr->size)
      file->vector->data_put64 (value, relr->contents + at);
    else
      table->flags |= PPC64_STUB_FAILED;
    at += 8;
  };
  uint64_t i = 0;
  uint64_t n = table->relr_used;
  while (i < n)
    {
      oxel_vma address = addresses[i++];
      if (address % 8 != 0)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      word (address);
      while (i < n && addresses[i] == address)
        {
          table->flags |= PPC64_STUB_FAILED;
          i++;
        }
      oxel_vma base = address + 8;
      for (;;)
        {
          uint64_t bits = 1;
          while (i < n && addresses[i] >= base && addresses[i] - base < 63 * 8 && (addresses[i] - base) % 8 == 0)
            {
              bits |= uint64_t (1) << ((addresses[i] - base) / 8 + 1);
              i++;
              while (i < n && addresses[i] == addresses[i - 1])
                i++;
            }
          if (bits == 1)
            break;
          word (bits);
          base += 63 * 8;
        }
    }
  free (addresses);
  while (at + 8 <= relr->size)
    word (1);
}
}

bool
ppc64_global_entry_and_plt (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (entry->kind == LINK_SYM_INDIRECT || entry->kind == LINK_SYM_WARNING)
    return true;
  ppc_link_hash_entry *h = ppc_entry (elf_entry (entry));
  emitter e {info, table, info->output_file};
  bool dynamic = h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made;
  for (auto *p = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list); p != nullptr; p = p->next)
    {
      if (p->slot.offset == ~uint64_t (0))
        continue;
      uint64_t offset = p->slot.offset & ~uint64_t (1);
      if (dynamic)
        {
          asection *plt = table->elf.plt_section;
          asection *rela = table->elf.relplt_section;
          uint64_t index = elfv1 (table) ? (offset - 24) / 24 : (offset - 16) / 8;
          if (plt == nullptr || rela == nullptr || !ensure_contents (rela) || rela->contents == nullptr
              || offset < (elfv1 (table) ? 24u : 16u) || (index + 1) * 24 > rela->size)
            {
              _oxel_report_assertion ("elf64-ppc", __LINE__);
              continue;
            }
          Elf_Internal_Rela r {};
          r.r_offset = _oxel_output_address (plt) + offset;
          r.r_info = elf64_class::r_info ((uint64_t) h->elf.dynamic_index, R_PPC64_JMP_SLOT);
          r.r_addend = (int64_t) p->addend;
          get_elf_backend_data (info->output_file)->s->put_rela (info->output_file, &r, rela->contents + index * 24);
          if (h->elf.type == STT_GNU_IFUNC && elf_entry_is_defined (&h->elf) && h->elf.base.u.defined.section != nullptr
              && h->elf.base.u.defined.section->output_section != nullptr)
            table->elf.has_ifunc_resolvers = true;
        }
      else if (h->elf.def_by_object && elf_entry_is_defined (&h->elf))
        {
          asection *section = h->elf.base.u.defined.section;
          oxel_vma value = h->elf.base.u.defined.value + p->addend + _oxel_output_address (section);
          resolve_local_slot (e, offset, value, h->elf.type == STT_GNU_IFUNC, toc_pointer (info, table, section));
        }
    }

  // The canonical address of a library function an executable takes the
  // address of.
  asection *ge = table->global_entry;
  if (h->elf.needs_pointer_equality && !h->elf.def_by_object && ge != nullptr && ge->size != 0)
    for (auto *p = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list); p != nullptr; p = p->next)
      {
        if (p->slot.offset == ~uint64_t (0) || p->addend != 0)
          continue;
        ppc_stub_hash_entry probe {};
        probe.symbol = h;
        probe.symbol_type = h->elf.type;
        probe.plt_entry = p;
        oxel_vma slot;
        if (!plt_slot_address (table, &probe, &slot))
          break;
        oxel_vma value = elf_entry_is_defined (&h->elf) ? h->elf.base.u.defined.value : 0;
        if (!ensure_contents (ge) || ge->contents == nullptr || value > ge->size || ge->size - value < 16)
          {
            _oxel_report_assertion ("elf64-ppc", __LINE__);
            break;
          }
        oxel_byte *at = ge->contents + value;
        uint64_t off = slot - (_oxel_output_address (ge) + value);
        if (off + 0x80008000 > 0xffffffff || (off & 3) != 0)
          {
            info->hooks->report_error (info, "%X%P: linkage table error against `%pT'\n", entry->root.string);
            oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            table->flags |= PPC64_STUB_FAILED;
            break;
          }
        table->stub_counts[PPC_STUB_GLOBAL_ENTRY - 1]++;
        if (ppc64_params_of (table).label_stubs > 0)
          {
            char *name = nullptr;
            if (asprintf (&name, "%08x.global_entry.%s", (unsigned) ge->id, entry->root.string) < 0)
              return false;
            bool made = ppc_define_local_symbol (info, name, ge, value);
            free (name);
            if (!made)
              return false;
          }
        oxel *file = ge->owner;
        if (ppc_ha (off) != 0)
          at = put_word (file, at, ADDIS_R12_R12 | ppc_ha (off));
        at = put_word (file, at, LD_R12_R12 | ppc_lo (off));
        at = put_word (file, at, MTCTR_R12);
        put_word (file, at, BCTR);
        break;
      }
  return true;
}

bool
ppc64_elf_emit_stubs (oxel_link_info *info, char **stats)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (stats != nullptr)
    *stats = nullptr;
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const ppc64_link_params &params = ppc64_params_of (table);
  emitter e {info, table, info->output_file};

  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      g->link_restore_mark = 0;
      g->cfi_bytes = 0;
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size + stub_slack));
      if (s->contents == nullptr)
        return false;
      s->prior_size = s->size;
      s->size = 0;
    }

  write_glink (e);
  if (e.failed)
    return false;
  write_tga_wrapper (e);
  if (e.failed)
    return false;
  // Only entries that kept a PLT list have slots or global-entry stubs.
  if ((table->flags & PPC64_GLOBAL_PLT_LISTS) != 0)
    {
      // Labels of global-entry stubs would enter the table during the walk.
      asection *ge = table->global_entry;
      if (ge != nullptr && ge->size != 0 && params.label_stubs > 0)
        oxel_link_hash_walk (info->link_table, global_step, &e);
      else
        _oxel_link_hash_walk_sifted (info->link_table, global_sieve, global_step, &e);
    }
  if (e.failed || !write_local_slots (e))
    return false;
  if (!ensure_contents (table->branch_lt) || !ensure_contents (table->rela_branch_lt))
    return false;

  table->stub_serial = 0;
  switch (build_stubs_apart (e))
    {
    case apart_result::done:
      break;
    case apart_result::failed:
      e.failed = true;
      break;
    case apart_result::not_taken:
      oxel_hash_walk (&table->stub_table, build_step, &e);
      break;
    }
  if (table->rela_branch_lt != nullptr)
    table->rela_branch_lt->relocation_count = 0;
  if (e.failed)
    return false;

  // Copies of the save and restore routines end the groups that call them.
  asection *sfpr = table->sfpr;
  unsigned shift = (unsigned) std::min (std::abs (params.plt_align_log2), 62);
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      if (g->carries_save_res && sfpr != nullptr)
        s->size += sfpr->size;
      if (params.plt_align_log2 != 0)
        {
          uint64_t align = uint64_t (1) << shift;
          s->size = (s->size + align - 1) & ~(align - 1);
        }
      if (g->carries_save_res && sfpr != nullptr && sfpr->size != 0)
        {
          if (sfpr->contents == nullptr || s->size < sfpr->size || s->size > s->prior_size + stub_slack)
            {
              table->flags |= PPC64_STUB_FAILED;
              continue;
            }
          memcpy (s->contents + s->size - sfpr->size, sfpr->contents, sfpr->size);
          if (params.label_stubs > 0)
            for (size_t row = 0; row < ppc64_sfpr_row_count; row++)
              if (!ppc64_define_save_restore_row (info, &ppc64_sfpr_table[row], s))
                return false;
        }
    }

  if (!fill_fde_addresses (e))
    return false;
  write_relr (e);
  if (e.failed)
    return false;
  settle_kept_relocs (table->glink);
  settle_kept_relocs (table->branch_lt);
  free (table->relr_list);
  table->relr_list = nullptr;
  table->relr_used = table->relr_capacity = 0;

  unsigned groups = 0;
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      groups++;
      settle_kept_relocs (s);
      if (s->size != s->prior_size && !(table->sizing_passes > 20 && s->size < s->prior_size))
        table->flags |= PPC64_STUB_FAILED;
    }
  if ((table->flags & PPC64_STUB_FAILED) != 0)
    {
      info->hooks->report_error (info, "%X%P: stubs don't match calculated size\n");
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }

  if (stats != nullptr)
    {
      char line[64];
      snprintf (line, sizeof line, groups == 1 ? "linker stubs in %u group" : "linker stubs in %u groups", groups);
      char *text = nullptr;
      if (asprintf (&text,
                    "%s, iter %u\n  branch         %lu\n  long branch    %lu\n  plt call       %lu\n"
                    "  global entry   %lu",
                    line, table->sizing_passes, (unsigned long) table->stub_counts[0],
                    (unsigned long) table->stub_counts[1], (unsigned long) table->stub_counts[2],
                    (unsigned long) table->stub_counts[3])
          >= 0)
        *stats = text;
    }
  return true;
}
