// What the 32- and 64-bit PowerPC links share on top of the ELF linker:
// when a weak undefined symbol stays out of the dynamic relocations, entries
// looked up by name, when __tls_get_addr calls may take the fast path, which
// input sections the output drops, linker-made sections and local labels,
// the value and entry of a relocation's symbol, kept relocations the back
// end removed, the loader's name, and error reports.
#pragma once

#include "elflink/dynamic.h"
#include "elflink/elf-link.h"
#include "ppc/ppc-elf.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "xmem.h"

// An array in a mapping of its own, given back with its pass (on the
// helper thread): memory from the heap taken on a pool thread would stay
// with that thread's part of the heap, out of the caller's reach for the
// rest of the link. The mapping holds what the largest use can need; only
// the pages written count.
template <typename T>
class ppc_apart_array
{
public:
  ppc_apart_array () = default;
  ppc_apart_array (const ppc_apart_array &) = delete;
  ppc_apart_array &operator= (const ppc_apart_array &) = delete;
  ~ppc_apart_array ()
  {
    if (base_ != nullptr && owned_)
      xmem_unmap_in_background (base_, capacity_ * sizeof (T));
  }

  // Room for CAPACITY items; false when the mapping cannot be had.
  bool
  map (size_t capacity)
  {
    capacity_ = capacity == 0 ? 1 : capacity;
    void *block = mmap (nullptr, capacity_ * sizeof (T), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = block != MAP_FAILED ? static_cast<T *> (block) : nullptr;
    return base_ != nullptr;
  }
  // The CAPACITY items at BASE, a part of another array's room, empty.
  void
  place (T *base, size_t capacity)
  {
    if (base_ != nullptr && owned_)
      xmem_unmap_in_background (base_, capacity_ * sizeof (T));
    base_ = base;
    capacity_ = capacity;
    size_ = 0;
    owned_ = false;
  }
  void push_back (const T &item) { base_[size_++] = item; }
  // False when the room is full.
  bool
  push_back_within (const T &item)
  {
    if (size_ == capacity_)
      return false;
    push_back (item);
    return true;
  }
  void shrink (size_t size) { size_ = size; }
  // Gives the written pages of items [FIRST, FIRST + COUNT) back to the
  // system, keeping the mapping (whose later unmapping then has little to
  // clear). Unmapping clears a mapping's pages while holding the address
  // space for writing, so that every other thread's page fault waits; giving
  // them back first only reads it, and threads may give back parts side by
  // side.
  void
  give_back_pages (size_t first, size_t count)
  {
    if (base_ == nullptr || !owned_ || first >= capacity_)
      return;
    count = std::min (count, capacity_ - first);
    uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t) (base_ + first) + page - 1) & ~(page - 1);
    uintptr_t end = (uintptr_t) (base_ + first + count) & ~(page - 1);
    if (end > start)
      madvise (reinterpret_cast<void *> (start), end - start, MADV_DONTNEED);
  }
  void clear () { size_ = 0; }
  size_t size () const { return size_; }
  T *data () const { return base_; }
  T &operator[] (size_t i) const { return base_[i]; }
  T *begin () const { return base_; }
  T *end () const { return base_ + size_; }

private:
  T *base_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool owned_ = true;
};

// A weak undefined symbol that never gets a dynamic relocation: a hidden
// or protected one, or any when the link does not keep undefined weak
// symbols dynamic.
inline bool
ppc_undefweak_static (const elf_link_hash_entry *h, const oxel_link_info *info)
{
  return h->base.kind == LINK_SYM_WEAK_UNDEFINED
         && (elf_st_visibility (h->other) != STV_DEFAULT || info->dynamic_undefined_weak == 0);
}

// The entry of NAME with its links followed, when the link has one (none
// is made).
inline elf_link_hash_entry *
ppc_lookup_entry (oxel_link_info *info, const char *name)
{
  elf_link_hash_entry *e = elf_entry (oxel_link_hash_lookup (info->link_table, name, false, false, true));
  if (e == nullptr)
    return nullptr;
  elf_link_hash_entry *f = elf_follow_links (info, e);
  return f != nullptr ? f : e;
}

// Whether the calls of H, a __tls_get_addr name, may go to the fast-path
// version instead: H is a function resolved at run time.
inline bool
ppc_tls_get_addr_redirectable (oxel_link_info *info, elf_link_hash_entry *h)
{
  if (h == nullptr || !elf_link_table (info)->dynamic_sections_made)
    return false;
  if (h->type != STT_FUNC && !h->needs_plt)
    return false;
  return !_oxel_elf_symbol_binds_locally (h, info, true) && !ppc_undefweak_static (h, info);
}

// An input section the output drops; merged and unwind-table sections stay
// (their pieces are dropped one by one).
inline bool
ppc_section_discarded (const asection *s)
{
  return s != nullptr && s != &oxel_abs_section && s->output_section == &oxel_abs_section
         && s->info_kind != SEC_INFO_MERGE && s->info_kind != SEC_INFO_EH_FRAME;
}

// A linker-made section NAME of FILE with FLAGS, aligned to 2^ALIGN_LOG2;
// null when it cannot be made.
inline asection *
ppc_make_section (oxel *file, const char *name, flagword flags, unsigned align_log2)
{
  asection *s = oxel_add_section_with_flags (file, name, flags);
  if (s != nullptr)
    s->align_log2 = align_log2;
  return s;
}

// Whether a dynamic relocation against H or any of its aliases (the other
// names of its definition) lands in a read-only section. The alias ring is
// walked at most once around, so that a crafted one ends.
inline bool
ppc_aliases_relocate_readonly (const oxel_link_info *info, elf_link_hash_entry *h)
{
  bool readonly = false;
  elf_link_hash_entry *e = h;
  uint64_t limit = info->link_table->table.count + 1;
  do
    {
      readonly |= _oxel_elf_dynreloc_in_readonly_section (e) != nullptr;
      e = e->alias;
    }
  while (e != nullptr && e != h && limit-- > 0);
  return readonly;
}

// A dynamic relocation type of a word and its unaligned form: the type a
// relocation at a misaligned address takes, and the aligned form back.
struct ppc_word_forms
{
  unsigned aligned;
  unsigned unaligned;
  unsigned bytes;
};

inline unsigned
ppc_aligned_form (unsigned type, oxel_vma at, std::span<const ppc_word_forms> forms)
{
  for (const ppc_word_forms &f : forms)
    {
      if (type == f.aligned && at % f.bytes != 0)
        return f.unaligned;
      if (type == f.unaligned && at % f.bytes == 0)
        return f.aligned;
    }
  return type;
}

// Rewrites each entry of the output's DYNAMIC section (none when it has no
// contents) to the value VALUE_OF (entry) gives, where that differs.
template <typename F>
void
ppc_rewrite_dynamic_entries (oxel *output, asection *dynamic, F value_of)
{
  const elf_class_layout *layout = get_elf_backend_data (output)->s;
  for (oxel_size_type at = 0;
       dynamic != nullptr && dynamic->contents != nullptr && dynamic->size - at >= layout->dyn_bytes;
       at += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (output, dynamic->contents + at, &entry);
      uint64_t value = value_of (static_cast<const Elf_Internal_DynamicEntry &> (entry));
      if (value != entry.d_val)
        {
          entry.d_val = value;
          layout->put_dyn (output, &entry, dynamic->contents + at);
        }
    }
}

// The dynamic owner, which holds the link-wide sections; FILE takes the
// role when no input has it yet.
inline oxel *
ppc_dynamic_owner (elf_link_global_table *table, oxel *file)
{
  if (table->dynamic_owner == nullptr)
    table->dynamic_owner = file;
  return table->dynamic_owner;
}

// Makes FILE's local arrays, BYTES for each local symbol, when they do not
// exist yet; false when the arena cannot hold them.
inline bool
ppc_ensure_local_block (oxel *file, uint64_t bytes)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->local_got != nullptr)
    return true;
  uint64_t n = data->symtab_header.sh_info;
  data->local_got = oxel_arena_zalloc (file, n == 0 ? 1 : n * bytes);
  return data->local_got != nullptr;
}

// VALUE rounded up to a multiple of 2^ALIGN_LOG2.
inline uint64_t
ppc_round_up (uint64_t value, unsigned align_log2)
{
  uint64_t a = uint64_t (1) << align_log2;
  return (value + a - 1) & ~(a - 1);
}

// Writing past what sizing gave a linker-made SECTION is a fault of the
// link: reported, and false (error set) so that the link fails rather than
// dropping the bytes.
[[nodiscard]] bool ppc_contents_overrun (const asection *section);

// Reports through the link's error hook, or with the library's own report
// when the link has none.
template <typename... A>
void
ppc_link_error (oxel_link_info *info, const char *format, A... args)
{
  if (_oxel_speculation_refuses ())
    return;
  if (info != nullptr && info->hooks != nullptr && info->hooks->report_error != nullptr)
    info->hooks->report_error (info, format, args...);
  else
    _oxel_report_error (format, args...);
}

// What the relocators of both links know of the relocate_section call
// they serve: the link, the input section with its contents and its
// relocations, the input's local symbols, and the bounds the checks use.
template <typename Table>
struct ppc_section_relocation
{
  oxel *output;
  oxel_link_info *info;
  oxel *input;
  asection *section;
  oxel_byte *contents;
  Elf_Internal_Rela *relocs;
  uint32_t count;
  Elf_Internal_Sym *locals;
  asection **local_sections;
  Table *table;
  uint64_t size;
  uint64_t local_count;
  uint64_t symbol_count;

  // The call's arguments; SYMBOL_BYTES is the size of one symbol of the
  // input's class.
  void start (oxel *output_file, oxel_link_info *link, oxel *input_file, asection *input_section,
              oxel_byte *section_contents, Elf_Internal_Rela *section_relocs, Elf_Internal_Sym *local_symbols,
              asection **local_symbol_sections, Table *link_table, uint64_t symbol_bytes)
  {
    output = output_file;
    info = link;
    input = input_file;
    section = input_section;
    contents = section_contents;
    relocs = section_relocs;
    count = relocs != nullptr ? section->relocation_count : 0;
    locals = local_symbols;
    local_sections = local_symbol_sections;
    table = link_table;
    size = section->prior_size != 0 ? section->prior_size : section->size;
    local_count = oxel_elf_object_data (input)->symtab_header.sh_info;
    symbol_count = oxel_elf_object_data (input)->symtab_header.sh_size / symbol_bytes;
  }

  bool fits (uint64_t offset, uint64_t length) const { return offset <= size && size - offset >= length; }

  template <typename... A>
  void report (const char *format, A... args)
  {
    ppc_link_error (info, format, args...);
  }

  // The entry of global symbol INDEX of the relocation REL (wrapped names
  // unwrapped in debugging sections, links followed; null for a slot
  // without one); false, reported, for an index past the symbol table.
  [[nodiscard]] bool symbol_entry (uint64_t index, const Elf_Internal_Rela *rel, elf_link_hash_entry **entry)
  {
    elf_object_data *data = oxel_elf_object_data (input);
    if (index >= symbol_count || data->symbol_hash_entries == nullptr)
      {
        report ("%X%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'\n", input,
                (unsigned long) index, (unsigned long) symbol_count, (unsigned long) rel->r_offset, section);
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    elf_link_hash_entry *e = data->symbol_hash_entries[index - local_count];
    if (e != nullptr && (section->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr)
      {
        if (_oxel_speculation_refuses ())
          return false;
        e = elf_entry (oxel_link_hash_unwrap (info, input, &e->base));
      }
    if (e != nullptr)
      {
        elf_link_hash_entry *f = elf_follow_links (info, e);
        e = f != nullptr ? f : e;
      }
    *entry = e;
    return true;
  }

  // Tells the link of the relocation REL against the undefined symbol E;
  // the link decides whether that is an error (always for a symbol that
  // is not of default visibility).
  void report_undefined (const elf_link_hash_entry *e, const Elf_Internal_Rela *rel)
  {
    // A reference the link ignores (a shared library's, by default) leaves
    // a relocation beside others alone.
    unsigned vis = e->other & 3u;
    if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && (info->unresolved_in_objects != 2 || vis != 0)
        && info->hooks != nullptr && info->hooks->unresolved_reference != nullptr && !_oxel_speculation_refuses ())
      info->hooks->unresolved_reference (info, e->base.root.string, input, section, rel->r_offset,
                                         info->unresolved_in_objects == 0 || vis != 0);
  }
};

// Defines NAME at VALUE in SECTION as a local linker-made symbol, unless a
// symbol of that name exists; false when the link table cannot take it.
[[nodiscard]] bool ppc_define_local_symbol (oxel_link_info *info, const char *name, asection *section,
                                            oxel_vma value);
// The same for E, what the link table's lookup of the name (made when new)
// gave: null when the table could not take it.
[[nodiscard]] bool ppc_define_local_entry (oxel_link_info *info, oxel_link_hash_entry *e, asection *section,
                                           oxel_vma value);

// The relocation value of a local symbol: its output address, a section
// symbol of a merged section translated with its addend (REL's addend and
// *SECTION follow the translation). Other symbols in merged contents come
// translated, with their section, from the final link's walk over the
// local symbols.
oxel_vma ppc_local_symbol_value (oxel *output, const Elf_Internal_Sym *symbol, asection **section,
                                 Elf_Internal_Rela *rel);

// The relocations of SECTION that go to the output lost REMOVED entries of
// ENTRY_BYTES each (the back end compacted the array): its count and the
// relocation headers of the input and output sections shrink; an output
// header left without entries keeps one.
void ppc_drop_kept_relocs (asection *section, uint64_t removed, uint64_t entry_bytes);

// Gives INTERP, the ".interp" of the dynamic owner OWNER, the name of the
// default loader; false when OWNER's arena cannot hold it.
[[nodiscard]] bool ppc_set_default_interpreter (oxel *owner, asection *interp);
