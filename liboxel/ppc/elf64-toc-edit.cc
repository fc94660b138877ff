// Editing the inputs' .toc sections before layout.
//
// Compilers put the addresses and constants that code loads through r2
// into .toc, one 8-byte slot each. Slots that only discarded code uses go,
// and so do slots holding an address that code near the TOC can compute
// instead of load; each .toc is compacted and every relocation and symbol
// pointing into it moves. GOT loads of addresses that bind locally and lie
// within reach lose their GOT slot request here; relocation then rewrites
// the instructions, guided by the relocation types left behind.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elf/backend.h"
#include "parallel.h"
#include "ppc/elf64-link.h"
#include "xmem.h"

namespace
{
using elf = elf64_class;

// A slot's state before the merge: flag bits, the .toc relocation index
// of an address constant above them. After it: the bytes removed before a
// kept slot, or the flags of a removed one.
constexpr uint64_t from_dropped_code = 1;
constexpr uint64_t address_constant = 2;
constexpr uint64_t removed_flags = from_dropped_code | address_constant;

// A section the output drops; merged and symbols-only sections stay.
bool
discarded (const asection *s)
{
  return s != nullptr && s != &oxel_abs_section && s->output_section == &oxel_abs_section
         && s->info_kind != SEC_INFO_MERGE && s->info_kind != SEC_INFO_JUST_SYMBOLS;
}

bool
is_opd (const asection *s)
{
  return s->format_data != nullptr && ppc64_section_data (s)->section_kind == PPC64_SECTION_OPD;
}

// A section whose references keep .toc slots alive: allocated code or
// data, with relocations, not unwind tables of dropped descriptors.
bool
referring_section (const asection *s)
{
  return s->relocation_count != 0 && (s->flags & ALLOC) != 0 && (s->flags & DEBUGGING) == 0 && !is_opd (s);
}

// A section whose size the file cannot hold, reported as the readers of
// whole sections do.
bool
section_too_large (oxel *file, asection *section)
{
  _oxel_report_error ("error: %pB(%pA) is too large (%#lx bytes)", file, section, (long) section->size);
  return false;
}

// By type number, whether the type has a row with a name: the edit checks
// every relocation of a file against it, made once.
const std::array<bool, 256> &
named_types ()
{
  static const std::array<bool, 256> named = [] {
    std::array<bool, 256> n {};
    for (unsigned type = 0; type < n.size (); type++)
      {
        const reloc_howto_type *howto = ppc64_howto_for_type (type);
        n[type] = howto != nullptr && howto->howto_name != nullptr;
      }
    return n;
  }();
  return named;
}

oxel_size_type
size_before_edit (const asection *s)
{
  return s->prior_size != 0 ? s->prior_size : s->size;
}

// The file's local symbols, cached in its symbol-table header so that
// what this pass changes is what the final link writes.
Elf_Internal_Sym *
cached_locals (oxel *file, bool *failed)
{
  Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
  *failed = false;
  if (symtab->contents != nullptr || symtab->sh_info == 0)
    return reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
  if ((oxel_elf_object_data (file)->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0)
    return nullptr;
  oxel_size_type bytes;
  if (__builtin_mul_overflow ((uint64_t) symtab->sh_info, (uint64_t) sizeof (Elf_Internal_Sym), &bytes))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      *failed = true;
      return nullptr;
    }
  auto *room = static_cast<Elf_Internal_Sym *> (oxel_arena_alloc (file, bytes));
  Elf_Internal_Sym *symbols
    = room != nullptr ? oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, room, nullptr, nullptr) : nullptr;
  if (symbols == nullptr)
    {
      *failed = true;
      return nullptr;
    }
  symtab->contents = reinterpret_cast<oxel_byte *> (symbols);
  return symbols;
}

// Memory for the buffers that one thread's edits run aside take and drop
// file by file (relocations, section contents): mapped for the pass and
// unmapped after it. From the thread's heap, they would leave holes there
// beside the files' lasting allocations, which the thread running the
// rest of the link never fills.
class edit_scratch
{
public:
  edit_scratch () = default;
  edit_scratch (const edit_scratch &) = delete;
  edit_scratch &operator= (const edit_scratch &) = delete;
  ~edit_scratch ()
  {
    for (const region &r : regions_)
      xmem_unmap_in_background (r.base, r.size);
  }

  // SIZE bytes until the next reset, or null when there is no room.
  void *take (size_t size)
  {
    size = (size + 15) & ~size_t (15);
    if (regions_.empty () || regions_.back ().size - used_ < size)
      {
        size_t page = (size_t) sysconf (_SC_PAGESIZE);
        size_t want = std::max<size_t> ({ size, regions_.empty () ? 0 : 2 * regions_.back ().size, size_t (1) << 20 });
        want = (want + page - 1) / page * page;
        void *base = mmap (nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
          return nullptr;
        regions_.push_back ({ static_cast<char *> (base), want });
        used_ = 0;
      }
    void *block = regions_.back ().base + used_;
    used_ += size;
    return block;
  }

  // Frees everything taken; the largest region is kept for the next file.
  void reset ()
  {
    while (regions_.size () > 1)
      {
        munmap (regions_.front ().base, regions_.front ().size);
        regions_.erase (regions_.begin ());
      }
    used_ = 0;
  }

private:
  struct region
  {
    char *base;
    size_t size;
  };
  std::vector<region> regions_;
  size_t used_ = 0;
};

// The global symbols defined in the .toc sections the edits may change,
// gathered by one walk of the link table when the first edit needs them
// (most links define none there): each edit moves its own in the order of
// a full walk, and an edit whose .toc holds none knows that a relocation
// against a global symbol cannot reach its slots. Where no global symbol
// entered the link in a .toc there is nothing to walk for.
class toc_globals
{
public:
  toc_globals (oxel_link_info *info, const std::vector<asection *> &tocs) : info_ (info)
  {
    if (const ppc_link_hash_table *table = ppc64_link_table_of (info); table != nullptr && !table->toc_globals_entered)
      gathered_.store (true, std::memory_order_relaxed);
    size_t room = 16;
    shift_ = 60;
    while (room < 2 * tocs.size ())
      {
        room *= 2;
        shift_--;
      }
    slots_.assign (room, { nullptr, 0 });
    for (size_t i = 0; i < tocs.size (); i++)
      {
        size_t at = home (tocs[i]);
        while (slots_[at].toc != nullptr)
          at = (at + 1) & (slots_.size () - 1);
        slots_[at] = { tocs[i], i };
      }
    lists_.resize (tocs.size ());
  }

  // Whether S is one of the sections the edits may change.
  bool edits (const asection *s) const { return find (s) >= 0; }

  // The entries defined in the INDEXth .toc when they were gathered, in
  // walk order; an entry a warning stands in front of may be listed twice.
  const std::vector<ppc_link_hash_entry *> &of (size_t index)
  {
    gather ();
    return lists_[index];
  }

  // Gathers the entries now, for edits that run beside one another and
  // only read them.
  void gather ()
  {
    if (!gathered_.load (std::memory_order_acquire))
      {
        _oxel_link_hash_walk_sifted (info_->link_table, defined_in_one, note, this);
        gathered_.store (true, std::memory_order_release);
      }
  }

  // Whether the entries are gathered: an edit beside the others reads them
  // only then, and stops when it would need them before.
  bool ready () const { return gathered_.load (std::memory_order_acquire); }

private:
  struct slot
  {
    asection *toc;
    size_t index;
  };

  size_t home (const asection *s) const
  {
    return (size_t) ((uint64_t) (uintptr_t) s * UINT64_C (0x9e3779b97f4a7c15) >> shift_);
  }

  // The index of TOC among the edited sections, or -1.
  ptrdiff_t find (const asection *toc) const
  {
    for (size_t at = home (toc); slots_[at].toc != nullptr; at = (at + 1) & (slots_.size () - 1))
      if (slots_[at].toc == toc)
        return (ptrdiff_t) slots_[at].index;
    return -1;
  }

  static asection *definition (oxel_link_hash_entry *base)
  {
    elf_link_hash_entry *h = elf_entry (base);
    return elf_entry_is_defined (h) ? h->base.u.defined.section : nullptr;
  }

  static bool defined_in_one (oxel_link_hash_entry *base, void *data)
  {
    asection *s = definition (base);
    return s != nullptr && static_cast<const toc_globals *> (data)->find (s) >= 0;
  }

  static bool note (oxel_link_hash_entry *base, void *data)
  {
    auto *self = static_cast<toc_globals *> (data);
    self->lists_[self->find (definition (base))].push_back (ppc_entry (elf_entry (base)));
    return true;
  }

  oxel_link_info *info_;
  std::vector<slot> slots_;             // open addressing, at most half full
  unsigned shift_;
  std::vector<std::vector<ppc_link_hash_entry *>> lists_;
  std::atomic<bool> gathered_ = false;
};

// What a relocation's symbol is: its entry or ELF symbol, its section and
// value (the ELF symbol's or the defined entry's; 0 for anything else).
// MOVING says that the entry is defined in a .toc whose edit may move it
// meanwhile: its value is left unread (0).
struct reloc_target
{
  ppc_link_hash_entry *entry;
  Elf_Internal_Sym *symbol;
  asection *section;
  uint64_t value;
  bool moving;
};

// ASIDE, when the edit runs beside the others, holds the sections whose
// global symbols they move; OWN is the one this edit moves itself.
bool
target_of (reloc_target *t, Elf_Internal_Sym **locals, const Elf_Internal_Rela &rel, oxel *file,
           const toc_globals *aside = nullptr, const asection *own = nullptr)
{
  if (!ppc64_reloc_symbol (&t->entry, &t->symbol, &t->section, nullptr, locals, elf::r_sym (rel.r_info), file))
    return false;
  t->moving = aside != nullptr && t->entry != nullptr && t->section != nullptr && t->section != own
              && aside->edits (t->section);
  t->value = t->symbol != nullptr ? t->symbol->st_value
             : t->entry != nullptr && !t->moving && elf_entry_is_defined (&t->entry->elf)
               ? t->entry->elf.base.u.defined.value
               : 0;
  return true;
}

// Refuses the edit that runs beside the others; false.
bool
refuse_aside ()
{
  _oxel_speculation_refuses ();
  return false;
}

bool
is_ifunc (const reloc_target &t)
{
  return t.entry != nullptr ? t.entry->elf.type == STT_GNU_IFUNC
                            : t.symbol != nullptr && elf_st_type (t.symbol->st_info) == STT_GNU_IFUNC;
}

// Whether a reference to T from FILE binds locally (protected symbols
// count as not local).
bool
binds_locally (const reloc_target &t, oxel_link_info *info)
{
  return t.entry == nullptr || _oxel_elf_symbol_binds_locally (&t.entry->elf, info, false);
}

// The relocations one edit reads, each section's read once, and the
// contents of the code sections that its .toc edit and GOT load edit look
// into (both would otherwise read them). What the edit
// changes stays on the section, so that later passes and the final link
// see it: the whole array when it was cached already or for the .toc
// (whose count changes), else only the changed relocations, which every
// later read applies. Unchanged relocations are cached only as the link's
// memory rule says, and are read again where they are needed.
//
// Reads made ASIDE serve an edit that runs beside the others: they refuse
// relocations cached on a section (which the edit would change in place),
// and what keep_changed hangs on the sections waits for keep_aside, in the
// file's turn.
class reloc_reads
{
public:
  // SCRATCH, for reads made aside, holds the relocations read.
  reloc_reads (oxel *file, oxel_link_info *info, edit_scratch *scratch = nullptr)
    : file_ (file), info_ (info), aside_ (scratch != nullptr), scratch_ (scratch)
  {
  }
  reloc_reads (const reloc_reads &) = delete;
  reloc_reads &operator= (const reloc_reads &) = delete;
  ~reloc_reads () { release (); }

  bool aside () const { return aside_; }

  // SECTION's relocations, or null on a read failure.
  Elf_Internal_Rela *of (asection *section)
  {
    auto at = reads_.find (section);
    if (at != reads_.end ())
      return at->second.relocs;
    if (aside_ && oxel_elf_section_data (section) != nullptr && oxel_elf_section_data (section)->relocs != nullptr)
      {
        refuse_aside ();
        return nullptr;
      }
    // Scratch room only for a table the file can hold; a larger one fails
    // in the read.
    Elf_Internal_Rela *room = nullptr;
    uint64_t bytes = (uint64_t) section->relocation_count * sizeof (Elf_Internal_Rela);
    if (scratch_ != nullptr && bytes <= oxel_file_size_bound (file_))
      room = static_cast<Elf_Internal_Rela *> (scratch_->take (bytes));
    Elf_Internal_Rela *relocs
      = _oxel_elf_link_load_relocs (file_, info_, section, nullptr, room, room == nullptr && _oxel_elf_link_keep_memory (info_));
    if (relocs == nullptr)
      return nullptr;
    reads_.emplace (section, read { relocs, oxel_elf_section_data (section)->relocs != relocs, {}, relocs == room });
    return relocs;
  }

  // SECTION's contents, read whole on first need and kept until release;
  // null when they cannot be read (the error set). For reads made aside
  // they lie in the scratch space.
  const oxel_byte *contents (asection *section)
  {
    if (auto at = contents_.find (section); at != contents_.end ())
      return at->second;
    oxel_byte *room;
    std::unique_ptr<oxel_byte[]> owned;
    if (scratch_ != nullptr)
      room = static_cast<oxel_byte *> (scratch_->take (section->size));
    else
      {
        owned.reset (new (std::nothrow) oxel_byte[section->size]);
        room = owned.get ();
      }
    if (room == nullptr)
      {
        oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
      }
    if (!oxel_read_section_contents (file_, section, room, 0, section->size))
      return nullptr;
    if (owned != nullptr)
      owned_contents_.push_back (std::move (owned));
    contents_.emplace (section, room);
    return room;
  }

  // Where the changes to SECTION's relocations (read through of) are
  // noted: a pass that changes many of them finds it once.
  std::vector<uint64_t> &changes_of (asection *section) { return reads_.at (section).indexes; }

  // Notes in CHANGES (those of a section) that the edit changed the type,
  // symbol or addend of its relocation INDEX, in ascending order.
  static void note_change (std::vector<uint64_t> &changes, uint64_t index)
  {
    if (changes.empty () || changes.back () != index)
      changes.push_back (index);
  }

  void changed (asection *section, uint64_t index) { note_change (changes_of (section), index); }

  // Notes that the edit changed SECTION's relocations as a whole, leaving
  // COUNT of them (where the section's own count is not set yet).
  void changed_all (asection *section, uint32_t count)
  {
    read &r = reads_.at (section);
    r.whole = true;
    r.count = count;
  }

  // Keeps the changes on their sections; false when there is no room.
  bool keep_changed ()
  {
    for (auto &[section, read] : reads_)
      {
        if (!read.owned || (read.indexes.empty () && !read.whole))
          continue;
        elf_section_data *data = oxel_elf_section_data (section);
        uint64_t count = read.whole ? read.count : section->relocation_count;
        oxel_size_type whole = count * sizeof (Elf_Internal_Rela);
        oxel_size_type patches = read.indexes.size () * sizeof (elf_reloc_patch);
        if (!read.whole && data->reloc_patch_count == 0 && patches < whole)
          {
            auto *kept = static_cast<elf_reloc_patch *> (oxel_arena_alloc (file_, patches));
            if (kept == nullptr)
              return false;
            for (size_t i = 0; i < read.indexes.size (); i++)
              {
                const Elf_Internal_Rela &rel = read.relocs[read.indexes[i]];
                kept[i] = { read.indexes[i], rel.r_info, rel.r_addend };
              }
            keep ({ section, kept, read.indexes.size (), nullptr, patches });
            continue;
          }
        auto *kept = static_cast<Elf_Internal_Rela *> (oxel_arena_alloc (file_, whole != 0 ? whole : 1));
        if (kept == nullptr)
          return false;
        memcpy (kept, read.relocs, whole);
        keep ({ section, nullptr, 0, kept, whole });
        if (!read.in_scratch)
          free (read.relocs);
        read.relocs = kept;
        read.owned = false;
      }
    return true;
  }

  // Hangs what keep_changed kept aside on the sections.
  void keep_aside ()
  {
    for (const kept &k : kept_)
      apply (k);
    kept_.clear ();
  }

  // Frees the relocations and contents read (what was kept stays).
  void release ()
  {
    for (auto &[section, read] : reads_)
      if (read.owned && !read.in_scratch)
        free (read.relocs);
    std::unordered_map<asection *, read> ().swap (reads_);
    std::unordered_map<asection *, const oxel_byte *> ().swap (contents_);
    std::vector<std::unique_ptr<oxel_byte[]>> ().swap (owned_contents_);
  }

private:
  struct read
  {
    Elf_Internal_Rela *relocs;
    bool owned;       // a heap buffer of this edit's
    std::vector<uint64_t> indexes;    // of the changed relocations
    bool in_scratch = false;          // owned, in the scratch space
    bool whole = false;               // changed beyond single relocations
    uint32_t count = 0;               // of those left, when whole
  };

  // What keep_changed keeps for SECTION: patches or a whole array.
  struct kept
  {
    asection *section;
    elf_reloc_patch *patches;
    uint64_t patch_count;
    Elf_Internal_Rela *relocs;
    oxel_size_type bytes;
  };

  void keep (const kept &k)
  {
    if (aside_)
      kept_.push_back (k);
    else
      apply (k);
  }

  void apply (const kept &k)
  {
    elf_section_data *data = oxel_elf_section_data (k.section);
    info_->cache_size += k.bytes;
    if (k.relocs != nullptr)
      data->relocs = k.relocs;
    else
      {
        data->reloc_patches = k.patches;
        data->reloc_patch_count = k.patch_count;
      }
  }

  oxel *file_;
  oxel_link_info *info_;
  bool aside_;
  edit_scratch *scratch_;
  std::unordered_map<asection *, read> reads_;
  std::vector<kept> kept_;
  std::unordered_map<asection *, const oxel_byte *> contents_;
  std::vector<std::unique_ptr<oxel_byte[]>> owned_contents_;  // those not in the scratch space
};

// The .toc edit of one input. One that runs beside the others (its
// relocations read aside) changes only what is its own: what others read
// or change (its .toc's size, contents and relocation count, its local
// and global symbols, dynamic relocation counts, the relocations it keeps)
// waits for commit, in the file's turn.
class toc_edit
{
public:
  // TOC is the INDEXth of GLOBALS' sections; RELOCS reads FILE's.
  toc_edit (oxel_link_info *info, oxel *file, asection *toc, toc_globals *globals, size_t index,
            reloc_reads &relocs)
    : info_ (info), file_ (file), toc_ (toc), size_ (toc->size), slots_ (toc->size / 8), relocs_ (relocs),
      globals_ (globals), index_ (index), aside_ (relocs.aside () ? globals : nullptr)
  {
  }

  // False on a read or allocation failure.
  bool run ();

  // Whether the edit, run aside, has changes left for commit.
  bool pending () const { return contents_ != nullptr; }

  // Whether the edit, run aside, stopped for the global symbols of the
  // .toc sections, not gathered yet.
  bool wants_globals () const { return wants_globals_; }

  // The changes of an edit run aside, in its file's turn; false on a
  // failure, reported.
  bool commit ();

  // Frees what only the run needs.
  void trim ()
  {
    std::vector<uint8_t> ().swap (used_);
    std::vector<asection *> ().swap (local_sections_);
    if (state_.empty ())
      std::vector<uint64_t> ().swap (state_);
    std::vector<Elf_Internal_Rela> ().swap (toc_relocs_);
    std::vector<toc_reference> ().swap (references_);
    std::vector<referring_run> ().swap (referring_runs_);
    code_section_ = nullptr;
    code_bytes_ = nullptr;
  }

private:
  bool note_dropped_references ();
  bool note_address_constants ();
  bool mark_used ();
  bool merge ();
  bool compact ();
  bool adjust_relocs ();
  void plan_local_moves ();
  void move_locals ();
  void move_globals ();
  bool drop_toc_relocs ();
  void set_compacted ();

  // The slot a .toc-relative value reaches; values past the end count as
  // the end (the spare entry).
  uint64_t slot_of (uint64_t value) const { return std::min<uint64_t> (value, size_) / 8; }

  // Whether T lies in this .toc; its value + addend in *VALUE.
  bool in_toc (const reloc_target &t, const Elf_Internal_Rela &rel, uint64_t *value) const
  {
    if (t.section != toc_)
      return false;
    *value = t.value + rel.r_addend;
    return true;
  }

  // Whether REL's symbol may lie in this .toc: a global one only when a
  // global symbol is defined in it.
  bool may_be_here (const Elf_Internal_Rela &rel) const
  {
    return globals_here_ || elf::r_sym (rel.r_info) < local_count_;
  }

  bool big_endian () const { return file_->vector->data_byte_order == OXEL_ENDIAN_BIG; }

  // target_of for REL, the sections of the local symbols looked up once
  // for the passes over every relocation.
  bool target (reloc_target *t, const Elf_Internal_Rela &rel)
  {
    uint64_t index = elf::r_sym (rel.r_info);
    if (locals_ == nullptr || index >= local_sections_.size ())
      return target_of (t, &locals_, rel, file_, aside_, toc_);
    *t = { nullptr, &locals_[index], local_sections_[index], locals_[index].st_value, false };
    return true;
  }

  // Whether the instruction holding REL's low half is an ld: its primary
  // opcode byte lies before the field (big-endian) or after it.
  bool on_ld (asection *section, const Elf_Internal_Rela &rel);

  oxel_link_info *info_;
  oxel *file_;
  asection *toc_;
  uint64_t size_;
  uint64_t slots_;
  std::vector<uint64_t> state_;
  std::vector<uint8_t> used_;
  Elf_Internal_Sym *locals_ = nullptr;
  std::vector<Elf_Internal_Rela> toc_relocs_;
  // The relocations of the referring sections that reach this .toc, as
  // mark_used found them, for adjust_relocs: their targets do not change
  // in between.
  struct toc_reference
  {
    uint64_t value;                     // the target's value + addend
    uint32_t index;
    bool local_value;                   // a local symbol of nonzero value
    bool addend_moves;                  // a section symbol, or a local one of value 0
  };
  struct referring_run
  {
    asection *section;
    size_t begin, end;                  // of references_
  };
  std::vector<toc_reference> references_;
  std::vector<referring_run> referring_runs_;
  bool local_toc_symbols_ = false;
  reloc_reads &relocs_;
  toc_globals *globals_;
  size_t index_;
  asection *code_section_ = nullptr;   // the section on_ld read last
  const oxel_byte *code_bytes_ = nullptr;
  bool globals_here_ = true;            // whether a global symbol may be defined in this .toc
  uint64_t local_count_ = 0;            // of the file's symbols, set with globals_here_
  std::vector<asection *> local_sections_;  // of the local symbols, once looked up
  const toc_globals *aside_;            // GLOBALS while the edit runs aside
  bool wants_globals_ = false;
  // Left for commit by an edit run aside:
  oxel_byte *contents_ = nullptr;       // the compacted .toc
  uint64_t removed_ = 0;                // bytes it lost
  std::vector<asection *> tocaddr_;     // sections given R_PPC64_LO_DS_TOCADDR relocations
  std::vector<Elf_Internal_Rela> dropped_;  // the .toc's relocations of removed slots
  uint32_t toc_count_ = 0;              // of those kept
  struct local_move
  {
    uint64_t index;
    uint64_t value;
    bool on_removed;                    // it was defined on a removed slot
  };
  std::vector<local_move> local_moves_;
};

bool
toc_edit::on_ld (asection *section, const Elf_Internal_Rela &rel)
{
  uint64_t at;
  if (big_endian ())
    {
      if (rel.r_offset < 2)
        return false;
      at = rel.r_offset - 2;
    }
  else
    {
      if (rel.r_offset > UINT64_MAX - 3)
        return false;
      at = rel.r_offset + 3;
    }
  if (at >= section->size || section == toc_)
    return false;
  // The section is read whole the first time it is asked about (most of
  // its loads are); one that cannot be is read a byte at a time.
  if (section != code_section_)
    {
      code_section_ = section;
      code_bytes_ = (section->flags & CONTENTS) != 0 && !_oxel_section_size_implausible (file_, section)
                      ? relocs_.contents (section)
                      : nullptr;
    }
  oxel_byte byte;
  if (code_bytes_ != nullptr)
    byte = code_bytes_[at];
  else if (!oxel_read_section_contents (file_, section, &byte, at, 1))
    return false;
  return (byte & 0xfc) == 0xe8;
}

bool
toc_edit::note_dropped_references ()
{
  for (asection *s = file_->sections; s != nullptr; s = s->next)
    {
      if (s->relocation_count == 0 || !discarded (s) || is_opd (s) || (s->flags & ALLOC) == 0
          || (s->flags & DEBUGGING) != 0)
        continue;
      Elf_Internal_Rela *relocs = relocs_.of (s);
      if (relocs == nullptr)
        return false;
      bool ok = true;
      for (uint32_t i = 0; i < s->relocation_count && ok; i++)
        {
          if (!ppc64_is_toc16_type (elf::r_type (relocs[i].r_info)))
            continue;
          reloc_target t;
          uint64_t value;
          if (!target_of (&t, &locals_, relocs[i], file_, aside_, toc_))
            ok = false;
          else if (in_toc (t, relocs[i], &value) && value < size_ && value % 8 == 0)
            state_[value / 8] |= from_dropped_code;
        }
      if (!ok)
        return false;
    }
  return true;
}

bool
toc_edit::note_address_constants ()
{
  if (ppc64_elf_data (file_)->small_toc_seen || toc_->relocation_count == 0 || toc_->output_section == nullptr
      || size_before_edit (toc_->output_section) >= (uint64_t (1) << 31))
    return true;
  Elf_Internal_Rela *relocs = relocs_.of (toc_);
  if (relocs == nullptr)
    return false;
  oxel_vma toc_address = _oxel_output_address (toc_);
  for (uint32_t i = 0; i < toc_->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      if (elf::r_type (rel.r_info) != R_PPC64_ADDR64 || rel.r_offset % 8 != 0 || rel.r_offset / 8 >= slots_)
        continue;
      reloc_target t;
      if (!target_of (&t, &locals_, rel, file_, aside_, toc_))
        return false;
      // Another edit moves the symbol: only its turn knows where.
      if (t.moving)
        return refuse_aside ();
      asection *sec = t.section;
      if (sec == nullptr || sec->output_section == nullptr || discarded (sec) || !binds_locally (t, info_)
          || (oxel_output_is_pic (info_) && sec == &oxel_abs_section) || is_ifunc (t))
        continue;
      oxel_vma value = t.value + rel.r_addend + _oxel_output_address (sec);
      // Reachable from both ends of this .toc with a 32-bit offset.
      if (value - (toc_address + 0x8000) + 0x80008000 >= (uint64_t (1) << 32)
          || value - (toc_address + size_) + 0x80008000 >= (uint64_t (1) << 32))
        continue;
      state_[rel.r_offset / 8] |= address_constant | (uint64_t (i) << 2);
    }
  return true;
}

// Slots that kept code or data refers to are used; a .toc slot holding the
// address of another passes its use on (chains of TOC entries), through a
// work list so that each link is followed once.
bool
toc_edit::mark_used ()
{
  std::vector<asection *> order;
  for (asection *s = file_->sections; s != nullptr; s = s->next)
    if (s != toc_ && referring_section (s) && !discarded (s))
      order.push_back (s);
  if (referring_section (toc_))
    order.push_back (toc_);

  std::vector<std::pair<uint64_t, uint64_t>> links;     // .toc slot -> the slot it holds the address of
  references_.clear ();
  referring_runs_.clear ();
  for (asection *s : order)
    {
      Elf_Internal_Rela *relocs = relocs_.of (s);
      if (relocs == nullptr)
        return false;
      referring_runs_.push_back ({ s, references_.size (), references_.size () });
      for (uint32_t i = 0; i < s->relocation_count; i++)
        {
          const Elf_Internal_Rela &rel = relocs[i];
          unsigned type = elf::r_type (rel.r_info);
          if ((!ppc64_is_toc16_type (type) && type != R_PPC64_ADDR64) || !may_be_here (rel))
            continue;
          reloc_target t;
          uint64_t value;
          if (!target (&t, rel))
            return false;
          if (!in_toc (t, rel, &value))
            continue;
          references_.push_back ({ value, i, t.symbol != nullptr && t.symbol->st_value != 0,
                                   t.symbol != nullptr
                                     && (elf_st_type (t.symbol->st_info) == STT_SECTION || t.symbol->st_value == 0) });
          referring_runs_.back ().end = references_.size ();
          if (value >= size_)
            continue;
          uint64_t slot = value / 8;
          if ((state_[slot] & address_constant) != 0
              && !(type == R_PPC64_TOC16_HA || (type == R_PPC64_TOC16_LO_DS && on_ld (s, rel))))
            state_[slot] = 0;
          if (s != toc_)
            used_[slot] = 1;
          else if (rel.r_offset / 8 < slots_)
            links.emplace_back (rel.r_offset / 8, slot);
        }
    }

  std::sort (links.begin (), links.end ());
  std::vector<uint64_t> work;
  auto mark = [&] (uint64_t slot) {
    if (!used_[slot])
      {
        used_[slot] = 1;
        work.push_back (slot);
      }
  };
  for (const auto &[from, to] : links)
    if (used_[from] || (state_[from] & from_dropped_code) == 0)
      mark (to);
  while (!work.empty ())
    {
      uint64_t from = work.back ();
      work.pop_back ();
      auto at = std::lower_bound (links.begin (), links.end (), std::make_pair (from, uint64_t (0)));
      for (; at != links.end () && at->first == from; ++at)
        mark (at->second);
    }
  return true;
}

// Settles which slots go: an unused slot after one that goes goes too,
// one after a kept slot stays. True when something goes.
bool
toc_edit::merge ()
{
  bool some_removed = false;
  uint64_t carry = 0;
  for (uint64_t i = 0; i < slots_; i++)
    {
      if (used_[i])
        {
          if ((state_[i] & address_constant) != 0)
            some_removed = true;
          state_[i] &= ~from_dropped_code;
          carry = 0;
        }
      else if ((state_[i] & from_dropped_code) != 0)
        {
          some_removed = true;
          carry = from_dropped_code;
        }
      else
        state_[i] = carry;
    }
  return some_removed;
}

bool
toc_edit::compact ()
{
  // The compacted contents stay the section's until its file is closed.
  auto *contents = static_cast<oxel_byte *> (oxel_arena_alloc (file_, size_ != 0 ? size_ : 1));
  if (contents == nullptr || !oxel_read_section_contents (file_, toc_, contents, 0, size_))
    return false;
  uint64_t removed = 0;
  for (uint64_t i = 0; i < slots_; i++)
    {
      if ((state_[i] & removed_flags) != 0)
        {
          removed += 8;
          continue;
        }
      if (removed != 0)
        memmove (contents + i * 8 - removed, contents + i * 8, 8);
      state_[i] = removed;
    }
  state_[slots_] = removed;
  contents_ = contents;
  removed_ = removed;
  if (aside_ == nullptr)
    set_compacted ();
  return true;
}

void
toc_edit::set_compacted ()
{
  elf_section_data *data = oxel_elf_section_data (toc_);
  data->this_hdr.contents = contents_;
  toc_->flags |= IN_MEMORY;
  toc_->prior_size = size_;
  toc_->size = size_ - removed_;
}

bool
toc_edit::adjust_relocs ()
{
  // The .toc's own relocations as they were: an address constant's
  // references take the symbol and addend of the one that filled its slot.
  if (toc_->relocation_count != 0)
    {
      Elf_Internal_Rela *relocs = relocs_.of (toc_);
      if (relocs == nullptr)
        return false;
      toc_relocs_.assign (relocs, relocs + toc_->relocation_count);
    }
  // The scan saw only allocated sections: an unknown type elsewhere must
  // not pass for the one this edit gives out below.
  const std::array<bool, 256> &named = named_types ();
  for (asection *s = file_->sections; s != nullptr; s = s->next)
    {
      if (s->relocation_count == 0 || discarded (s))
        continue;
      const Elf_Internal_Rela *relocs = relocs_.of (s);
      if (relocs == nullptr)
        return false;
      for (uint32_t i = 0; i < s->relocation_count; i++)
        {
          unsigned type = elf::r_type (relocs[i].r_info);
          if (type >= named.size () || !named[type])
            {
              if (_oxel_speculation_refuses ())
                return false;
              info_->hooks->report_error (info_, "%X%H: unsupported relocation type 0x%x\n", file_, s,
                                          relocs[i].r_offset, type);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
        }
    }
  // Each reference to this .toc; false when the edit stops.
  auto adjust = [&] (asection *s, Elf_Internal_Rela *relocs, std::vector<uint64_t> &changes, const toc_reference &ref) {
    uint32_t i = ref.index;
    Elf_Internal_Rela &rel = relocs[i];
    unsigned type = elf::r_type (rel.r_info);
    if (ref.local_value)
      local_toc_symbols_ = true;
    uint64_t slot = slot_of (ref.value);
    uint64_t st = state_[slot];
    if (slot < slots_ && (st & from_dropped_code) != 0)
      return true;
    if (slot < slots_ && (st & address_constant) != 0)
      {
        uint64_t index = st >> 2;
        if (index < toc_relocs_.size () && (type == R_PPC64_TOC16_HA || type == R_PPC64_TOC16_LO_DS))
          {
            const Elf_Internal_Rela &source = toc_relocs_[index];
            unsigned new_type = type == R_PPC64_TOC16_HA ? type : R_PPC64_LO_DS_TOCADDR;
            if (new_type == R_PPC64_LO_DS_TOCADDR && aside_ == nullptr)
              ppc64_section_data (s)->has_tocaddr_relocs = 1;
            else if (new_type == R_PPC64_LO_DS_TOCADDR && (tocaddr_.empty () || tocaddr_.back () != s))
              tocaddr_.push_back (s);
            rel.r_info = elf::r_info (elf::r_sym (source.r_info), new_type);
            rel.r_addend = source.r_addend;
            reloc_reads::note_change (changes, i);
            return true;
          }
        if (_oxel_speculation_refuses ())
          return false;
        const reloc_howto_type *howto = ppc64_howto_for_type (type);
        info_->hooks->report_error (info_, "%H: %s references optimized away TOC entry\n", file_, s,
                                    rel.r_offset, howto != nullptr && howto->howto_name != nullptr ? howto->howto_name : "unknown");
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    if (ref.addend_moves && st != 0)
      {
        rel.r_addend -= (int64_t) st;
        reloc_reads::note_change (changes, i);
      }
    return true;
  };
  for (asection *s = file_->sections; s != nullptr; s = s->next)
    {
      if (s->relocation_count == 0 || discarded (s))
        continue;
      Elf_Internal_Rela *relocs = relocs_.of (s);
      if (relocs == nullptr)
        return false;
      std::vector<uint64_t> &changes = relocs_.changes_of (s);
      // A referring section's references are those mark_used found; the
      // other sections' relocations are looked at here.
      const referring_run *run = nullptr;
      for (const referring_run &r : referring_runs_)
        if (r.section == s)
          run = &r;
      if (run != nullptr)
        {
          for (size_t k = run->begin; k < run->end; k++)
            if (!adjust (s, relocs, changes, references_[k]))
              return false;
          continue;
        }
      for (uint32_t i = 0; i < s->relocation_count; i++)
        {
          const Elf_Internal_Rela &rel = relocs[i];
          unsigned type = elf::r_type (rel.r_info);
          if ((!ppc64_is_toc16_type (type) && type != R_PPC64_ADDR64) || !may_be_here (rel))
            continue;
          reloc_target t;
          toc_reference ref;
          if (!target (&t, rel))
            return false;
          if (!in_toc (t, rel, &ref.value))
            continue;
          ref.index = i;
          ref.local_value = t.symbol != nullptr && t.symbol->st_value != 0;
          ref.addend_moves = t.symbol != nullptr
                             && (elf_st_type (t.symbol->st_info) == STT_SECTION || t.symbol->st_value == 0);
          if (!adjust (s, relocs, changes, ref))
            return false;
        }
    }
  return true;
}

void
toc_edit::plan_local_moves ()
{
  Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file_)->symtab_header;
  if (locals_ == nullptr)
    return;
  for (uint64_t i = 1; i < symtab->sh_info; i++)
    {
      const Elf_Internal_Sym &sym = locals_[i];
      if (sym.st_value == 0
          || (i < local_sections_.size () ? local_sections_[i] : oxel_elf_index_to_section (file_, sym.st_shndx)) != toc_)
        continue;
      uint64_t value = sym.st_value;
      uint64_t slot = slot_of (value);
      bool on_removed = slot < slots_ && (state_[slot] & removed_flags) != 0;
      if (on_removed)
        {
          while (slot < slots_ && (state_[slot] & removed_flags) != 0)
            slot++;
          value = slot * 8;
        }
      value -= state_[slot];
      if (on_removed || value != sym.st_value)
        local_moves_.push_back ({ i, value, on_removed });
    }
}

void
toc_edit::move_locals ()
{
  Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file_)->symtab_header;
  for (const local_move &m : local_moves_)
    {
      Elf_Internal_Sym &sym = locals_[m.index];
      if (m.on_removed && local_toc_symbols_)
        _oxel_report_error ("%s defined on removed toc entry", oxel_elf_sym_display_name (file_, symtab, &sym, nullptr));
      sym.st_value = m.value;
    }
}

// Moves global symbol H when it is still defined in the edited .toc and
// has not moved yet.
void
move_global (ppc_link_hash_entry *h, asection *toc, const std::vector<uint64_t> &state, uint64_t slots,
             uint64_t size)
{
  if (!elf_entry_is_defined (&h->elf) || h->value_moved || h->elf.base.u.defined.section != toc)
    return;
  uint64_t slot = std::min<uint64_t> (h->elf.base.u.defined.value, size) / 8;
  if (slot < slots && (state[slot] & removed_flags) != 0)
    {
      _oxel_report_error ("%s defined on removed toc entry", h->elf.base.root.string);
      while (slot < slots && (state[slot] & removed_flags) != 0)
        slot++;
      h->elf.base.u.defined.value = slot * 8;
    }
  h->elf.base.u.defined.value -= state[slot];
  h->value_moved = 1;
}

void
toc_edit::move_globals ()
{
  for (ppc_link_hash_entry *h : globals_->of (index_))
    move_global (h, toc_, state_, slots_, size_);
}

bool
toc_edit::drop_toc_relocs ()
{
  if (toc_->relocation_count == 0)
    return true;
  Elf_Internal_Rela *relocs = relocs_.of (toc_);
  if (relocs == nullptr)
    return false;
  const bool relocatable = info_->output_kind == OXEL_OUTPUT_RELOCATABLE;
  Elf_Internal_Sym *locals = locals_;
  uint32_t kept = 0;
  bool moved = false;
  for (uint32_t i = 0; i < toc_->relocation_count; i++)
    {
      uint64_t slot = slot_of (relocs[i].r_offset);
      if (slot < slots_ && (state_[slot] & removed_flags) != 0)
        {
          // The dynamic relocation the scan reserved for the word is not
          // written either (the counts are shared: an edit run aside
          // leaves them for commit).
          if (relocatable)
            continue;
          int reserved = aside_ != nullptr ? ppc64_dynreloc_reserved (&relocs[i], toc_, info_, &locals) : 1;
          if (reserved > 0 && aside_ != nullptr)
            dropped_.push_back (relocs[i]);
          else if (reserved < 0
                   || (reserved > 0 && !ppc64_drop_dynreloc_count (&relocs[i], toc_, info_, &locals, nullptr, nullptr)))
            {
              ppc64_free_locals (file_, locals);
              return false;
            }
          continue;
        }
      relocs[kept] = relocs[i];
      relocs[kept].r_offset -= state_[slot];
      moved = moved || kept != i || state_[slot] != 0;
      kept++;
    }
  ppc64_free_locals (file_, locals);
  if (moved)
    relocs_.changed_all (toc_, kept);
  toc_count_ = kept;
  if (aside_ != nullptr)
    return true;
  toc_->relocation_count = kept;
  if (Elf_Internal_Shdr *header = _oxel_elf_sole_reloc_header (toc_))
    header->sh_size = kept * (header->sh_entsize != 0 ? header->sh_entsize : elf::rela_bytes);
  return true;
}

bool
toc_edit::commit ()
{
  if (contents_ == nullptr)
    return true;
  set_compacted ();
  for (asection *s : tocaddr_)
    ppc64_section_data (s)->has_tocaddr_relocs = 1;
  move_locals ();
  move_globals ();
  Elf_Internal_Sym *locals = locals_;
  for (const Elf_Internal_Rela &rel : dropped_)
    if (!ppc64_drop_dynreloc_count (&rel, toc_, info_, &locals, nullptr, nullptr))
      {
        ppc64_free_locals (file_, locals);
        return false;
      }
  ppc64_free_locals (file_, locals);
  if (toc_->relocation_count != 0)
    {
      toc_->relocation_count = toc_count_;
      if (Elf_Internal_Shdr *header = _oxel_elf_sole_reloc_header (toc_))
        header->sh_size = toc_count_ * (header->sh_entsize != 0 ? header->sh_entsize : elf::rela_bytes);
    }
  relocs_.keep_aside ();
  return true;
}

bool
toc_edit::run ()
{
  // A .toc whose size is not a whole number of slots is left as it is.
  if (size_ % 8 != 0)
    return true;
  state_.assign (slots_ + 1, 0);
  used_.assign (slots_, 0);
  bool failed;
  locals_ = cached_locals (file_, &failed);
  if (failed)
    return false;
  if (!note_dropped_references () || !note_address_constants ())
    return false;
  if (std::none_of (state_.begin (), state_.end (), [] (uint64_t s) { return s != 0; }))
    return true;
  if (aside_ != nullptr && !globals_->ready ())
    {
      wants_globals_ = true;
      return false;
    }
  globals_here_ = !globals_->of (index_).empty ();
  local_count_ = oxel_elf_object_data (file_)->symtab_header.sh_info;
  if (locals_ != nullptr)
    {
      local_sections_.resize (local_count_);
      for (uint64_t i = 0; i < local_count_; i++)
        local_sections_[i] = oxel_elf_index_to_section (file_, locals_[i].st_shndx);
    }
  if (!mark_used ())
    return false;
  if (!merge ())
    return true;
  if (!compact () || !adjust_relocs ())
    return false;
  plan_local_moves ();
  if (aside_ != nullptr)
    {
      bool done = drop_toc_relocs () && relocs_.keep_changed ();
      // What commit needs of the slots' state: the moves of global symbols.
      if (globals_->of (index_).empty ())
        state_.clear ();
      return done;
    }
  move_locals ();
  move_globals ();
  return drop_toc_relocs () && relocs_.keep_changed ();
}

// GOT loads whose address binds locally and lies within reach become TOC-
// or pc-relative address computations when the section is relocated; their
// GOT slot requests are given back here.
class got_load_edit
{
public:
  // RELOCS reads FILE's.
  got_load_edit (oxel_link_info *info, oxel *file, reloc_reads &relocs) : info_ (info), file_ (file), relocs_ (relocs)
  {
  }
  bool run ();

  // The edit done right after the file's .toc edit, while its relocations
  // are at hand, as long as it has nothing to report and depends on no
  // .toc edit still to come (GLOBALS' sections hold no symbol it reads):
  // true when done, false when nothing changed and the edit must run in
  // its turn, after every .toc edit. ALONE says that no other thread runs
  // meanwhile. Read aside, the edit runs beside the others and before its
  // file's .toc edit is committed: it reads nothing in any edited .toc.
  bool run_early (const toc_globals &globals, bool alone);

  // The slot requests an early edit gave back.
  std::vector<ppc_got_entry *> &taken () { return taken_; }

private:
  bool edit_section (asection *section);
  // Stops an early edit; false.
  bool refuse ()
  {
    refused_ = true;
    return false;
  }
  bool word (uint64_t offset, uint32_t *value) const
  {
    if (offset > size_ || size_ - offset < 4)
      return false;
    *value = (uint32_t) file_->vector->data_get32 (bytes_ + offset);
    return true;
  }

  oxel_link_info *info_;
  oxel *file_;
  Elf_Internal_Sym *locals_ = nullptr;
  const oxel_byte *bytes_ = nullptr;    // the section's contents, SIZE_ long
  uint64_t size_ = 0;
  oxel_vma got_base_ = 0;
  reloc_reads &relocs_;
  const toc_globals *early_ = nullptr;  // set while the edit runs early
  std::vector<ppc_got_entry *> taken_;  // the slot requests an early edit gave back
  bool refused_ = false;
};

bool
high_part_type (unsigned type)
{
  switch (type)
    {
    case R_PPC64_PLT16_HA: case R_PPC64_GOT_TLSLD16_HA: case R_PPC64_GOT_TLSGD16_HA: case R_PPC64_GOT_TPREL16_HA:
    case R_PPC64_GOT_DTPREL16_HA: case R_PPC64_GOT16_HA: case R_PPC64_TOC16_HA:
      return true;
    default:
      return false;
    }
}

bool
low_part_type (unsigned type)
{
  switch (type)
    {
    case R_PPC64_PLT16_LO: case R_PPC64_PLT16_LO_DS: case R_PPC64_GOT_TLSLD16_LO: case R_PPC64_GOT_TLSGD16_LO:
    case R_PPC64_GOT_TPREL16_LO_DS: case R_PPC64_GOT_DTPREL16_LO_DS: case R_PPC64_GOT16_LO:
    case R_PPC64_GOT16_LO_DS: case R_PPC64_TOC16_LO: case R_PPC64_TOC16_LO_DS:
      return true;
    default:
      return false;
    }
}

// Whether INSN can take the low half of a TOC or GOT offset in its
// displacement (and, later, r2 as its base).
bool
low_part_form (uint32_t insn, unsigned type)
{
  switch (insn >> 26)
    {
    case 12: case 14: case 32: case 34: case 36: case 38: case 40: case 42: case 44: case 46: case 47: case 48:
    case 50: case 52: case 54: case 56: case 60:
      return true;
    case 58: case 62:
      return (insn & 1) == 0;
    case 57: case 61:
      return type != R_PPC64_GOT16_LO && type != R_PPC64_TOC16_LO;
    default:
      return false;
    }
}

bool
got_load_edit::run ()
{
  ppc64_elf_file_data *data = ppc64_elf_data (file_);
  if (data->got != nullptr && data->got->output_section != nullptr)
    got_base_ = _oxel_output_address (data->got) + 0x8000;
  bool failed;
  locals_ = cached_locals (file_, &failed);
  if (failed)
    return false;
  for (asection *s = file_->sections; s != nullptr; s = s->next)
    if (s->relocation_count != 0 && !discarded (s) && s->format_data != nullptr
        && ppc64_section_data (s)->may_optimise && !edit_section (s))
      return false;
  return true;
}

bool
got_load_edit::run_early (const toc_globals &globals, bool alone)
{
  early_ = &globals;
  // Whatever would report something or set an error refuses instead.
  oxel_speculation quiet;
  quiet.alone = alone;
  oxel_speculation *outer = _oxel_current_speculation ();
  _oxel_set_speculation (&quiet);
  bool done = run ();
  _oxel_set_speculation (outer);
  early_ = nullptr;
  if (done && !refused_ && !quiet.refused)
    return true;
  for (ppc_got_entry *g : taken_)
    g->slot.refcount++;
  taken_.clear ();
  return false;
}

bool
got_load_edit::edit_section (asection *section)
{
  // An edited .toc of this file may wait for its commit.
  if (early_ != nullptr && relocs_.aside () && early_->edits (section))
    return refuse ();
  Elf_Internal_Rela *relocs = relocs_.of (section);
  if (relocs == nullptr)
    return false;
  bytes_ = nullptr;
  size_ = 0;
  if ((section->flags & CONTENTS) != 0 && section->size != 0)
    {
      elf_section_data *sdata = oxel_elf_section_data (section);
      if (sdata->this_hdr.contents != nullptr)
        bytes_ = sdata->this_hdr.contents;
      else
        {
          if (_oxel_section_size_implausible (file_, section))
            return section_too_large (file_, section);
          // The .toc edit may have read them already.
          bytes_ = relocs_.contents (section);
          if (bytes_ == nullptr)
            return false;
        }
      size_ = section->size;
    }
  ppc64_elf_file_data *fdata = ppc64_elf_data (file_);
  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      unsigned type = elf::r_type (rel.r_info);
      uint64_t at = rel.r_offset & ~uint64_t (3);
      if (high_part_type (type) || low_part_type (type))
        {
          uint32_t insn = 0;
          bool fits = word (at, &insn);
          bool good = fits
                      && (high_part_type (type) ? (insn & 0xfc1f0000) == 0x3c020000 : low_part_form (insn, type));
          if (!good)
            {
              if (early_ != nullptr)
                return refuse ();
              fdata->no_toc_code_rewrite = 1;
              char text[16];
              snprintf (text, sizeof text, "%#08x", insn);
              info_->hooks->report_error (info_, "%H: got/toc optimization is not supported for %s instruction\n",
                                          file_, section, (oxel_vma) at, text);
              continue;
            }
        }
      if (type != R_PPC64_GOT16_HA && type != R_PPC64_GOT16_LO_DS && type != R_PPC64_GOT_PCREL34)
        continue;
      reloc_target t;
      if (!target_of (&t, &locals_, rel, file_, early_))
        return false;
      asection *sec = t.section;
      if (sec == nullptr || sec->output_section == nullptr || discarded (sec) || is_ifunc (t)
          || !binds_locally (t, info_) || (oxel_output_is_pic (info_) && sec == &oxel_abs_section))
        continue;
      // A global symbol's value in a .toc moves when that .toc is edited
      // (and a local one in this file's own, read aside, is not moved yet).
      if (early_ != nullptr && (t.moving || (relocs_.aside () && early_->edits (sec))))
        return refuse ();
      oxel_vma value = t.value + rel.r_addend + _oxel_output_address (sec);
      uint32_t insn;
      if (type == R_PPC64_GOT_PCREL34)
        {
          oxel_vma place = rel.r_offset + section->offset_in_output
                           + (section->output_section != nullptr ? section->output_section->vma : 0);
          uint32_t next;
          if (value - place + 0x1e0000000 >= 0x3c0000000 || !word (rel.r_offset, &insn)
              || (insn & 0xfffc0000) != 0x04100000 || rel.r_offset > UINT64_MAX - 4 || !word (rel.r_offset + 4, &next)
              || (next & 0xfc000000) != 0xe4000000)
            continue;
        }
      else
        {
          // A sixteenth of the reach is kept back for layout to move things.
          if (value - got_base_ + 0x78007800 >= 0xf0000000 || !word (at, &insn))
            continue;
          if (type == R_PPC64_GOT16_HA ? (insn & 0xfc1f0000) != 0x3c020000 : (insn & 0xfc000003) != 0xe8000000)
            continue;
        }
      ppc_got_entry *list = nullptr;
      if (t.entry != nullptr)
        list = reinterpret_cast<ppc_got_entry *> (t.entry->elf.got.list);
      else if (ppc_got_entry **lists = ppc64_local_got_lists (file_))
        list = lists[elf::r_sym (rel.r_info)];
      ppc_got_entry *g = list;
      while (g != nullptr && !(g->addend == (uint64_t) rel.r_addend && g->owner == file_ && g->access_kind == 0))
        g = g->next;
      if (g == nullptr || g->slot.refcount <= 0)
        {
          if (early_ != nullptr)
            return refuse ();
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          continue;
        }
      // Only this file's edit changes its own slot requests.
      g->slot.refcount--;
      if (early_ != nullptr)
        taken_.push_back (g);
    }
  return true;
}

// One input's work in the pass: the edit of its .toc (the INDEXth of the
// edited sections) when it has one to edit, and its GOT load edit when due.
struct edit_turn
{
  oxel *file;
  asection *toc;
  size_t index;
  bool got_loads;
};

// TURN's edits done in its turn; false when the pass stops. A GOT load
// edit that cannot run now goes to LATER. ALONE says that nothing runs
// beside.
bool
edit_in_turn (oxel_link_info *info, const edit_turn &turn, toc_globals &globals, bool alone, std::vector<oxel *> &later)
{
  reloc_reads reads (turn.file, info);
  if (turn.toc != nullptr)
    {
      // The edit keeps state per slot and a copy of the contents: a size
      // the file cannot hold stops here rather than in the allocator.
      if (_oxel_section_size_implausible (turn.file, turn.toc))
        return section_too_large (turn.file, turn.toc);
      toc_edit edit (info, turn.file, turn.toc, &globals, turn.index, reads);
      if (!edit.run ())
        return false;
    }
  if (turn.got_loads)
    {
      got_load_edit edit (info, turn.file, reads);
      if (!edit.run_early (globals, alone))
        later.push_back (turn.file);
    }
  return true;
}

// An input's edits run aside, beside the other inputs' (see toc_edit),
// and what they leave for its turn. DONE says that they ran through with
// nothing to report; otherwise they are done again in the input's turn.
struct aside_edit
{
  reloc_reads reads;
  std::optional<toc_edit> toc;
  bool done = false;
  bool wants_globals = false;           // stopped for the global symbols of the .toc sections
  bool got_loads_done = false;
  std::vector<ppc_got_entry *> taken;   // the slot requests the GOT load edit gave back

  aside_edit (oxel *file, oxel_link_info *info, edit_scratch *scratch) : reads (file, info, scratch) {}

  // Undoes the GOT load edit of an input whose turn does not come.
  void give_back ()
  {
    for (ppc_got_entry *g : taken)
      g->slot.refcount++;
    taken.clear ();
  }
};

std::unique_ptr<aside_edit>
edit_aside (oxel_link_info *info, const edit_turn &turn, toc_globals &globals, edit_scratch *scratch)
{
  scratch->reset ();
  auto e = std::make_unique<aside_edit> (turn.file, info, scratch);
  if (turn.toc != nullptr && _oxel_section_size_implausible (turn.file, turn.toc))
    return e;
  oxel_speculation beside;
  _oxel_set_speculation (&beside);
  bool ran = true;
  if (turn.toc != nullptr)
    {
      e->toc.emplace (info, turn.file, turn.toc, &globals, turn.index, e->reads);
      ran = e->toc->run ();
      e->wants_globals = e->toc->wants_globals ();
    }
  if (ran && !beside.refused && turn.got_loads)
    {
      got_load_edit edit (info, turn.file, e->reads);
      e->got_loads_done = edit.run_early (globals, false);
      e->taken = std::move (edit.taken ());
    }
  _oxel_set_speculation (nullptr);
  e->done = ran && !beside.refused;
  e->reads.release ();
  if (e->toc)
    e->toc->trim ();
  return e;
}

// TURN's edits, run aside as E, committed in its turn; false when the
// pass stops.
bool
commit_aside (aside_edit &e, const edit_turn &turn, std::vector<oxel *> &later)
{
  if (e.toc && !e.toc->commit ())
    {
      e.give_back ();
      return false;
    }
  if (turn.got_loads && !e.got_loads_done)
    later.push_back (turn.file);
  return true;
}

// The relocations below which the inputs are edited in turn only: fewer
// cost less than handing inputs to other threads.
constexpr uint64_t aside_least_relocations = 10000;
}

bool
ppc64_elf_prune_toc (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  table->flags |= PPC64_TOC_OPTIMIZE;
  // A file whose scan was refused has been reported and recorded nothing
  // to edit against.
  std::vector<asection *> tocs;
  std::vector<oxel *> owners;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file) || ppc64_elf_data (file)->scan_refused)
        continue;
      asection *toc = oxel_lookup_section (file, ".toc");
      if (toc == nullptr || toc->size == 0 || (toc->flags & CONTENTS) == 0 || toc->info_kind == SEC_INFO_JUST_SYMBOLS
          || discarded (toc))
        continue;
      tocs.push_back (toc);
      owners.push_back (file);
    }
  toc_globals globals (info, tocs);
  std::vector<edit_turn> turns;
  uint64_t relocations = 0;
  size_t next = 0;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      edit_turn turn { file, nullptr, 0, false };
      if (next < tocs.size () && owners[next] == file)
        {
          turn.toc = tocs[next];
          turn.index = next++;
        }
      turn.got_loads
        = ppc64_is_elf_file (file) && ppc64_elf_data (file)->may_optimise && !ppc64_elf_data (file)->scan_refused;
      if (turn.toc == nullptr && !turn.got_loads)
        continue;
      turns.push_back (turn);
      for (asection *s = file->sections; s != nullptr; s = s->next)
        relocations += s->relocation_count;
    }
  // Each file's GOT load edit follows its .toc edit where it can, reading
  // the same relocations; the others run in order once every .toc is done.
  std::vector<oxel *> later;
  // Many relocations are edited file by file beside one another (each
  // file's relocations read and freed by the thread that edits it), then
  // committed in order; the files that read through another's record (an
  // archive's members) and those whose edits would report something are
  // edited in their turn. Relocations that are kept for the whole link are
  // changed in place, in turn.
  if (xparallel_thread_count () > 1 && turns.size () > 1 && relocations >= aside_least_relocations
      && !_oxel_elf_link_keep_memory (info))
    {
      // Runs of files of about equal relocation counts, some sixteen for
      // each thread: each run handed over costs a wake-up.
      std::vector<size_t> runs { 0 };
      uint64_t per_run = std::max<uint64_t> (relocations / (xparallel_thread_count () * 16), 1);
      uint64_t in_run = 0;
      for (size_t i = 0; i < turns.size (); i++)
        {
          for (asection *s = turns[i].file->sections; s != nullptr; s = s->next)
            in_run += s->relocation_count;
          if (in_run >= per_run || i + 1 == turns.size ())
            {
              runs.push_back (i + 1);
              in_run = 0;
            }
        }
      std::vector<std::unique_ptr<aside_edit>> aside (turns.size ());
      std::atomic<bool> failed = false;
      // One scratch space for each thread that edits aside.
      std::mutex scratch_lock;
      std::vector<std::pair<std::thread::id, std::unique_ptr<edit_scratch>>> scratches;
      auto scratch_of_thread = [&] {
        std::lock_guard<std::mutex> hold (scratch_lock);
        std::thread::id me = std::this_thread::get_id ();
        for (auto &[thread, scratch] : scratches)
          if (thread == me)
            return scratch.get ();
        scratches.emplace_back (me, std::make_unique<edit_scratch> ());
        return scratches.back ().second.get ();
      };
      // The global symbols of the .toc sections are gathered only once an
      // edit needs them (most links never do): the first edit run aside
      // that does stops the pass at its run, and once they are gathered the
      // pass goes on from there, keeping the edits already made aside.
      size_t start = 0;
      for (bool again = false; start < runs.size () - 1 && !failed; again = true)
        {
          if (again)
            globals.gather ();
          start += xparallel_ordered_pieces (
            runs.size () - 1 - start, 1,
            [&] (size_t, size_t first, size_t) {
              edit_scratch *scratch = scratch_of_thread ();
              for (size_t i = runs[start + first]; i < runs[start + first + 1]; i++)
                {
                  uint64_t base;
                  if (aside[i] != nullptr || _oxel_outermost (turns[i].file, &base) != turns[i].file)
                    continue;
                  aside[i] = edit_aside (info, turns[i], globals, scratch);
                  if (aside[i]->wants_globals)
                    {
                      aside[i] = nullptr;
                      return false;
                    }
                }
              return !failed.load (std::memory_order_relaxed);
            },
            [&] (size_t, size_t first, size_t) {
              for (size_t i = runs[start + first]; i < runs[start + first + 1]; i++)
                {
                  std::unique_ptr<aside_edit> e = std::move (aside[i]);
                  if (failed.load (std::memory_order_relaxed))
                    {
                      if (e != nullptr)
                        e->give_back ();
                      continue;
                    }
                  bool going = e != nullptr && e->done ? commit_aside (*e, turns[i], later)
                                                        : edit_in_turn (info, turns[i], globals, false, later);
                  if (!going)
                    failed.store (true, std::memory_order_relaxed);
                }
            });
        }
      for (std::unique_ptr<aside_edit> &e : aside)
        if (e != nullptr)
          e->give_back ();
      if (failed)
        return false;
    }
  else
    for (const edit_turn &turn : turns)
      if (!edit_in_turn (info, turn, globals, true, later))
        return false;
  for (oxel *file : later)
    {
      reloc_reads reads (file, info);
      got_load_edit edit (info, file, reads);
      if (!edit.run ())
        return false;
    }
  return true;
}

bool
ppc64_is_toc16_type (unsigned type)
{
  return ppc64_traits (type).kind == PPC64_RK_TOC_RELATIVE;
}
