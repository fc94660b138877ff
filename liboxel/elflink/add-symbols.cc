// How an ELF input enters a link. An archive is searched through its index
// against the undefined symbols; an object or shared library has every
// global symbol entered into the ELF link table under the resolution rules.
// A shared library also brings its dynamic section (soname, needed
// libraries, run paths), its symbol versions, which become part of the
// names ("foo@@V2" for a default version, "foo@V1" for another one), and
// the as-needed rule: such a library that satisfies no reference leaves the
// table exactly as it found it.
#include "link/link-local.h"
#include "elf/elf-local.h"
#include "elflink/dynamic.h"
#include "elflink/stabs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool
elf_object (const oxel *file)
{
  return file != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF && file->format == OXEL_KIND_OBJECT
         && file->format_data != nullptr;
}

char *
table_strdup (elf_link_global_table *table, const char *text, size_t length)
{
  auto *copy = static_cast<char *> (oxel_hash_allocate (&table->base.table, length + 1));
  if (copy != nullptr)
    {
      memcpy (copy, text, length);
      copy[length] = '\0';
    }
  return copy;
}

// The bytes of a section of FILE in a heap buffer; false (error set) when
// they cannot be read.
bool
read_section (oxel *file, asection *section, oxel_byte **bytes)
{
  *bytes = nullptr;
  return oxel_malloc_and_get_section (file, section, bytes);
}

// Reads SIZE bytes at OFFSET of FILE whole into a heap buffer.
oxel_byte *
read_whole (oxel *file, uint64_t offset, uint64_t size)
{
  ufile_ptr bound = oxel_file_size (file);
  if (bound != 0 && (offset > bound || size > bound - offset))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (size == 0 ? 1 : size));
  if (buffer == nullptr)
    return nullptr;
  if (oxel_file_seek (file, (file_ptr) offset, SEEK_SET) != 0
      || oxel_file_read (buffer, size, file) != (file_ptr) size)
    {
      free (buffer);
      if (oxel_last_error () == OXEL_ERROR_NONE)
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  return buffer;
}

bool
on_needed_list (const char *name, oxel_link_needed_node *list, oxel_link_needed_node *stop)
{
  // A library's own needed libraries may name each other; the walk is
  // bounded by the list's length.
  for (oxel_link_needed_node *n = list; n != stop && n != nullptr; n = n->next)
    if (strcmp (name, n->name) == 0 && (oxel_elf_get_needed_mode (n->by) & LIB_AS_NEEDED) == 0)
      return true;
  for (oxel_link_needed_node *n = list; n != stop && n != nullptr; n = n->next)
    if (strcmp (name, n->name) == 0)
      {
        const char *by = oxel_elf_get_library_name (n->by);
        if (by != nullptr && strcmp (by, name) != 0 && on_needed_list (by, list, n))
          return true;
      }
  return false;
}

// What the table looked like before an as-needed library was read: enough
// to put it back exactly if the library turns out not to be needed.
struct saved_table
{
  struct saved_bytes
  {
    void *where;
    std::vector<char> bytes;
  };
  std::unique_ptr<oxel_hash_entry *, decltype (&free)> buckets {nullptr, free};
  uint32_t size;
  uint32_t count;
  oxel_link_hash_entry *undefined_head;
  oxel_link_hash_entry *undefined_tail;
  uint64_t dynamic_symbol_count;
  uint64_t forced_local_count;
  uint64_t dynamic_entry_count;
  std::vector<saved_bytes> entries;
  std::vector<saved_bytes> extras;
  void *arena_mark = nullptr;
  void *strings = nullptr;
  bool strings_taken = false;
  std::unique_ptr<elf_entry_extras_map, decltype (&_oxel_elf_entry_extras_free)> entry_extras {
    nullptr, _oxel_elf_entry_extras_free};

  bool save (elf_link_global_table *table)
  {
    oxel_hash_table &t = table->base.table;
    // The entries are copied as they are: with their .dynstr indexes in.
    _oxel_elf_strtab_settle (table->dynamic_strings);
    buckets.reset (_oxel_hash_save_buckets (&t));
    if (buckets == nullptr)
      return false;
    size = t.size;
    count = t.count;
    undefined_head = table->base.undefined_head;
    undefined_tail = table->base.undefined_tail;
    dynamic_symbol_count = table->dynamic_symbol_count;
    forced_local_count = table->forced_locals.count;
    dynamic_entry_count = table->dynamic_entries.count;
    for (uint32_t i = 0; i < t.size; i++)
      for (oxel_hash_entry *e = t.table[i]; e != nullptr; e = e->next)
        {
          auto *entry = reinterpret_cast<oxel_link_hash_entry *> (e);
          entries.push_back ({e, std::vector<char> ((char *) e, (char *) e + t.entsize)});
          if (entry->kind == LINK_SYM_WARNING)
            {
              void *target = entry->u.indirect.target;
              extras.push_back ({target, std::vector<char> ((char *) target, (char *) target + t.entsize)});
            }
          else if (entry->kind == LINK_SYM_COMMON)
            {
              void *record = entry->u.common.info;
              extras.push_back (
                {record, std::vector<char> ((char *) record, (char *) record + sizeof (oxel_link_common_info))});
            }
        }
    entry_extras.reset (_oxel_elf_entry_extras_copy (table));
    arena_mark = oxel_hash_allocate (&t, 1);
    if (arena_mark == nullptr)
      return false;
    if (table->dynamic_strings != nullptr)
      {
        strings = _oxel_elf_strtab_snapshot (table->dynamic_strings);
        if (strings == nullptr)
          return false;
        strings_taken = true;
      }
    return true;
  }

  void restore (elf_link_global_table *table)
  {
    oxel_hash_table &t = table->base.table;
    _oxel_hash_restore_buckets (&t, buckets.release (), size);
    t.count = count;
    table->base.undefined_head = undefined_head;
    table->base.undefined_tail = undefined_tail;
    table->dynamic_symbol_count = dynamic_symbol_count;
    // Entries listed since are gone or back to what they were.
    if (!table->forced_locals.lost)
      table->forced_locals.count = forced_local_count;
    if (!table->dynamic_entries.lost)
      table->dynamic_entries.count = dynamic_entry_count;
    // Every entry goes back as it was, except that a reference from a
    // shared object stays known.
    for (saved_bytes &s : entries)
      {
        auto *entry = static_cast<oxel_link_hash_entry *> (s.where);
        bool shared = entry->ref_shared;
        memcpy (s.where, s.bytes.data (), s.bytes.size ());
        entry->ref_shared = shared;
      }
    for (saved_bytes &s : extras)
      memcpy (s.where, s.bytes.data (), s.bytes.size ());
    _oxel_elf_entry_extras_restore (table, entry_extras.release ());
    if (table->dynamic_strings != nullptr)
      _oxel_elf_strtab_rollback (table->dynamic_strings, strings);
    object_arena_release_to (t.arena, arena_mark);
  }

  ~saved_table () { free (strings); }
};

// The input's queued non-default versioned definitions and weak data of a
// shared object, handled once all its symbols are in.
struct file_queues
{
  std::vector<elf_link_hash_entry *> non_default;
  std::vector<elf_link_hash_entry *> weak;
};

// Sort order of the weak-alias candidates.
bool
alias_candidate_before (const elf_link_hash_entry *a, const elf_link_hash_entry *b)
{
  if (a->base.u.defined.value != b->base.u.defined.value)
    return a->base.u.defined.value < b->base.u.defined.value;
  if (a->base.u.defined.section->id != b->base.u.defined.section->id)
    return a->base.u.defined.section->id < b->base.u.defined.section->id;
  if (a->size != b->size)
    return a->size < b->size;
  if (a->type != b->type)
    return a->type < b->type;
  const char *x = a->base.root.string;
  const char *y = b->base.root.string;
  while (*x != '\0' && *x == *y)
    x++, y++;
  if (*x == *y)
    return false;
  // At the first difference an underscore sorts first.
  if (*x == '_')
    return true;
  if (*y == '_')
    return false;
  return (unsigned char) *x < (unsigned char) *y;
}

void
link_weak_aliases (oxel_link_info *info, const elf_backend_data *record, std::vector<elf_link_hash_entry *> &entries,
                   std::vector<elf_link_hash_entry *> &weak, bool &failed)
{
  std::vector<elf_link_hash_entry *> sorted;
  for (elf_link_hash_entry *h : entries)
    if (h != nullptr && h->base.kind == LINK_SYM_DEFINED && !record->is_func_type (h->type))
      sorted.push_back (h);
  std::sort (sorted.begin (), sorted.end (), alias_candidate_before);
  sorted.erase (std::unique (sorted.begin (), sorted.end ()), sorted.end ());
  for (elf_link_hash_entry *look : weak)
    {
      if (look->base.kind != LINK_SYM_DEFINED && look->base.kind != LINK_SYM_WEAK_DEFINED)
        continue;
      asection *section = look->base.u.defined.section;
      oxel_vma value = look->base.u.defined.value;
      auto end = std::upper_bound (sorted.begin (), sorted.end (), look,
                                   [] (const elf_link_hash_entry *a, const elf_link_hash_entry *b) {
                                     if (a->base.u.defined.value != b->base.u.defined.value)
                                       return a->base.u.defined.value < b->base.u.defined.value;
                                     return a->base.u.defined.section->id < b->base.u.defined.section->id;
                                   });
      for (auto it = end; it != sorted.begin ();)
        {
          elf_link_hash_entry *h = *--it;
          if (h->base.u.defined.value != value || h->base.u.defined.section != section)
            break;
          if (h == look)
            continue;
          look->alias = h;
          look->is_weak_alias = 1;
          elf_link_hash_entry *t = h;
          uint64_t limit = info->link_table->table.count + 1;
          if (t->alias != nullptr)
            while (t->alias != h && t->alias != nullptr && limit-- > 0)
              t = t->alias;
          t->alias = look;
          if ((look->dynamic_index != -1 && h->dynamic_index == -1 && !oxel_elf_enter_dynamic_symbol (info, h))
              || (h->dynamic_index != -1 && look->dynamic_index == -1
                  && !oxel_elf_enter_dynamic_symbol (info, look)))
            failed = true;
          break;
        }
    }
}

// The strong definition behind a weak alias.
elf_link_hash_entry *
weak_definition (elf_link_hash_entry *h)
{
  elf_link_hash_entry *t = h->alias;
  while (t != nullptr && t != h && t->is_weak_alias)
    t = t->alias;
  return t;
}

bool
make_dynamic_sections (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->dynamic_sections_made)
    return true;
  return _oxel_elf_build_dynamic_sections (file, info);
}

// The shared object's dynamic section, read in order. Needed libraries and
// run paths come back in the lists; they join the table's only once the
// library is known not to be a second copy.
struct dynamic_info
{
  const char *soname = nullptr;
  const char *audit = nullptr;
  oxel_link_needed_node *needed = nullptr;
  oxel_link_needed_node **needed_tail = &needed;
  oxel_link_needed_node *runpath = nullptr;
  oxel_link_needed_node **runpath_tail = &runpath;
  oxel_link_needed_node *rpath = nullptr;
  oxel_link_needed_node **rpath_tail = &rpath;
};

bool
append_node (oxel *file, oxel_link_needed_node ***tail, const char *name)
{
  auto *n = static_cast<oxel_link_needed_node *> (oxel_arena_zalloc (file, sizeof (oxel_link_needed_node)));
  char *copy = _oxel_arena_strdup (file, name);
  if (n == nullptr || copy == nullptr)
    return false;
  n->by = file;
  n->name = copy;
  **tail = n;
  *tail = &n->next;
  return true;
}

bool
read_dynamic_section (oxel *file, dynamic_info &out)
{
  asection *dynamic = oxel_lookup_section (file, ".dynamic");
  if (dynamic == nullptr || dynamic->size == 0 || (dynamic->flags & CONTENTS) == 0)
    return true;
  oxel_byte *bytes;
  if (!read_section (file, dynamic, &bytes))
    return false;
  elf_section_data *esd = oxel_elf_section_data (dynamic);
  unsigned strings = esd != nullptr ? esd->this_hdr.sh_link : 0;
  const elf_backend_data *record = get_elf_backend_data (file);
  unsigned entry_bytes = record->s->dyn_bytes;
  elf_object_data *data = oxel_elf_object_data (file);
  bool ok = true;
  for (oxel_size_type at = 0; ok && at + entry_bytes <= dynamic->size; at += entry_bytes)
    {
      Elf_Internal_DynamicEntry d;
      elf_with_traits (file, [&]<typename C> () {
        oxel_elf_get_dyn<C> (file, bytes + at, &d);
        return true;
      });
      if (d.d_tag == DT_NULL)
        break;
      const char *text = nullptr;
      if (d.d_tag == DT_SONAME || d.d_tag == DT_NEEDED || d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH
          || d.d_tag == DT_AUDIT)
        {
          text = d.d_val <= UINT32_MAX ? oxel_elf_section_string_at (file, strings, (unsigned) d.d_val) : nullptr;
          if (text == nullptr)
            {
              ok = false;
              break;
            }
        }
      switch (d.d_tag)
        {
        case DT_SONAME:
          out.soname = text;
          break;
        case DT_NEEDED:
          ok = append_node (file, &out.needed_tail, text);
          break;
        case DT_RUNPATH:
          ok = append_node (file, &out.runpath_tail, text);
          break;
        case DT_RPATH:
          if (out.runpath == nullptr)
            ok = append_node (file, &out.rpath_tail, text);
          break;
        case DT_AUDIT:
          out.audit = text;
          break;
        case DT_FLAGS_1:
          if ((d.d_val & (1u << 27)) != 0)
            data->flag_word |= ELF_OBJECT_PIE;
          break;
        default:
          break;
        }
    }
  free (bytes);
  return ok;
}

// Sections lying wholly inside the file's (last) PT_GNU_RELRO segment are
// read-only once relocated.
void
mark_relro_sections (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->program_headers == nullptr)
    return;
  const Elf_Internal_ProgramHeader *relro = nullptr;
  for (unsigned i = 0; i < data->file_header.e_phnum; i++)
    if (data->program_headers[i].p_type == PT_GNU_RELRO)
      relro = &data->program_headers[i];
  if (relro == nullptr)
    return;
  uint64_t start = relro->p_vaddr;
  uint64_t end = relro->p_memsz > ~(uint64_t) 0 - start ? ~(uint64_t) 0 : start + relro->p_memsz;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if ((s->flags & ALLOC) != 0 && s->vma >= start && s->size <= end - start && s->vma + s->size <= end)
      s->flags |= READONLY;
}

bool
append_to_table_list (oxel_link_needed_node **list, oxel_link_needed_node *nodes)
{
  while (*list != nullptr)
    list = &(*list)->next;
  *list = nodes;
  return true;
}

// The name of the symbol-table section of HEADER, for messages.
const char *
symtab_name (oxel *file, const Elf_Internal_Shdr *header)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const char *name = oxel_elf_section_string_at (file, data->file_header.e_shstrndx, header->sh_name);
  return name != nullptr ? name : "";
}

unsigned
ceil_log2 (uint64_t x)
{
  unsigned result = 0;
  if (x <= 1)
    return 0;
  x--;
  do
    result++;
  while ((x >>= 1) != 0);
  return result;
}

// The (interned) version name for a symbol of a shared object, or null
// after the message.
const char *
version_name (oxel *file, const char *name, const Elf_Internal_Sym &symbol, unsigned vernum)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (symbol.st_shndx != SHN_UNDEF)
    {
      const char *text = nullptr;
      if (vernum > data->verdef_count)
        text = nullptr;
      else if (vernum > 1)
        text = data->verdefs[vernum - 1].node_name;
      else
        text = "";
      if (text == nullptr)
        {
          _oxel_report_error ("%pB: %s: invalid version %u (max %d)", file, name, vernum, (int) data->verdef_count);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        }
      return text;
    }
  for (uint32_t i = 0; i < data->verref_count; i++)
    {
      uint64_t limit = 1u << 16;
      for (Elf_Internal_VersionNeedAux *a = data->verrefs[i].aux; a != nullptr && limit-- > 0; a = a->next)
        if (a->vna_other == vernum && a->name != nullptr)
          return a->name;
    }
  _oxel_report_error ("%pB: %s: invalid needed version %d", file, name, (int) vernum);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return nullptr;
}

}

// The external symbols of an object and their names' hashes and tags (0
// for a name the table does not hold), read ahead of the object's turn.
struct elf_prepared_symbols
{
  uint64_t first;
  uint64_t count;
  Elf_Internal_Sym *symbols;
  uint64_t *hashes;
  uint32_t *tags;               // in the block of the hashes or of the symbols
  bool borrowed;                // the arrays are the caller's, not the heap's
  bool names_plain;             // no name holds an '@': none is versioned
};

namespace
{
void
free_prepared (elf_prepared_symbols *p)
{
  if (p == nullptr)
    return;
  if (!p->borrowed)
    {
      free (p->symbols);
      free (p->hashes);
    }
  free (p);
}

// The string table at INDEX as the entering reads it, loaded on the way,
// or null.
const Elf_Internal_Shdr *
loaded_string_table (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->section_headers == nullptr || index >= data->section_count || data->section_headers[index] == nullptr)
    return nullptr;
  const Elf_Internal_Shdr *header = data->section_headers[index];
  if (header->contents == nullptr
      && ((header->sh_type != SHT_STRTAB && header->sh_type < SHT_LOOS)
          || oxel_elf_load_string_table (file, index) == nullptr))
    return nullptr;
  if (header->sh_size == 0 || header->contents[header->sh_size - 1] != 0)
    return nullptr;
  return header;
}

struct add_state
{
  oxel *file;
  oxel_link_info *info;
  elf_link_global_table *table;
  const elf_backend_data *record;
  bool dynamic;
  bool add_needed;
  bool as_needed;
};

// Entering many symbols stalls on every name of a big table: on its
// bucket, on the bucket's first entry and then on that entry's name (a hit)
// or the next entry of the chain (a miss), all far apart in memory. The
// names a few symbols ahead are hashed early and their bucket asked for
// first, their first entry one stage later and what the lookup reads of
// that entry (or the chain's next ones, one a step) nearer still, so that
// all is in the cache when the lookup comes. The hash, bucket and tag are handed to the lookup, which then
// neither hashes nor divides again. An entry of the name's hash whose tag
// differs holds another name, whose far string is not asked for. A name
// that is later changed (a version, a wrapper) takes no hint and costs a
// wasted prefetch, nothing more; the string table is read only once it is
// loaded and within its checked size.
class name_prefetch
{
public:
  void
  start (oxel_link_info *info, oxel *file, unsigned strings_index, const Elf_Internal_Sym *symbols, uint64_t count,
         const uint64_t *hashes, const uint32_t *tags)
  {
    symbols_ = symbols;
    hashes_ = hashes;
    tags_ = tags;
    count_ = count;
    elf_object_data *data = oxel_elf_object_data (file);
    if (info->link_table != nullptr && symbols != nullptr && data != nullptr && data->section_headers != nullptr
        && strings_index < data->section_count)
      {
        table_ = &info->link_table->table;
        strings_ = data->section_headers[strings_index];
      }
  }

  // Called before symbol I is entered.
  void
  step (uint64_t i)
  {
    if (table_ == nullptr || strings_->contents == nullptr || (strings_->contents != checked_ && !check_strings ()))
      return;
    if (hashed_ < i + 1)
      hashed_ = i + 1;
    for (uint64_t far = std::min (i + 3 * distance, count_); hashed_ < far; hashed_++)
      {
        uint64_t offset = symbols_[hashed_].st_name;
        bucket &b = buckets_[hashed_ % slots];
        b.symbol = hashed_;
        b.name = offset != 0 && offset < strings_->sh_size
                   ? reinterpret_cast<const char *> (strings_->contents) + offset
                   : nullptr;
        if (b.name == nullptr)
          continue;
        // The bucket is kept with the bucket count it was taken for: the
        // table may grow in between.
        if (hashes_ != nullptr)
          {
            b.hash = hashes_[hashed_];
            b.tag = tags_ != nullptr ? tags_[hashed_] : 0;
            // Hashed on another thread, the name is not in this one's
            // cache, and the lookup compares it.
            __builtin_prefetch (b.name);
          }
        else
          b.hash = oxel_hash_string_tagged (b.name, nullptr, &b.tag);
        b.size = table_->size;
        b.index = _oxel_hash_bucket (table_, b.hash);
        __builtin_prefetch (&table_->table[b.index]);
      }
    // Names of one shape share their hash and so their chain, where the
    // name's entry often stands behind others of its hash. A chain whose
    // first entry holds another name is walked on one entry a step: the
    // entry asked for a step before has come in, so its link is read
    // without a stall and the next one asked for; the name's entry found,
    // its name and second line are asked for. A walk read at once, a few
    // symbols ahead, would stall on every entry from the third on.
    for (unsigned k = 0; k < walking_;)
      {
        walk &w = walks_[k];
        const oxel_hash_entry *e = w.at;
        if (w.symbol > i && e->hash == w.hash && tag_may_match (e, w.tag))
          {
            __builtin_prefetch (e->string);
            prefetch_rest (e);
          }
        else if (w.symbol > i && ++w.walked < most_walked && (e = e->next) != nullptr)
          {
            w.at = e;
            __builtin_prefetch (e);
            __builtin_prefetch (reinterpret_cast<const char *> (e) + 64);
            k++;
            continue;
          }
        w = walks_[--walking_];
      }
    if (const bucket *b = ready (i + 2 * distance))
      {
        // An empty bucket has no entry to fetch (and no offset from null).
        if (const char *entry = reinterpret_cast<const char *> (table_->table[b->index]); entry != nullptr)
          {
            __builtin_prefetch (entry);
            __builtin_prefetch (entry + 64);
          }
      }
    // The first entry, asked for above, has come in: either it holds the
    // name, whose string is asked for, or the chain's walk goes on from
    // the second one.
    if (const bucket *b = ready (i + distance))
      if (const oxel_hash_entry *first = table_->table[b->index]; first != nullptr)
        {
          if (first->hash == b->hash && tag_may_match (first, b->tag))
            {
              __builtin_prefetch (first->string);
              prefetch_rest (first);
            }
          else if (const oxel_hash_entry *next = first->next; next != nullptr)
            {
              __builtin_prefetch (next);
              __builtin_prefetch (reinterpret_cast<const char *> (next) + 64);
              if (walking_ < slots)
                walks_[walking_++] = {i + distance, b->hash, b->tag, next, 0};
            }
        }
  }

  // The hash, bucket and tag of symbol I's name into R, when NAME is still the
  // name that was hashed.
  void
  hint (uint64_t i, const char *name, elf_merge_result &r) const
  {
    const bucket *b = i < hashed_ ? &buckets_[i % slots] : nullptr;
    if (b == nullptr || b->symbol != i || b->name == nullptr || b->name != name)
      return;
    r.hash_known = true;
    r.hash = b->hash;
    r.bucket = b->index;
    r.size = b->size;
    r.tag = b->tag;
  }

private:
  static constexpr uint64_t distance = 8;
  static constexpr uint64_t slots = 4 * distance;
  static constexpr unsigned most_walked = 16;
  struct bucket
  {
    uint64_t symbol;
    const char *name;
    uint64_t hash;
    uint32_t index, size;
    uint32_t tag;
  };

  // A chain being walked for symbol SYMBOL's name, and the entry reached.
  struct walk
  {
    uint64_t symbol;
    uint64_t hash;
    uint32_t tag;
    const oxel_hash_entry *at;
    unsigned walked;
  };

  // The lines of entry E past its first two (asked for when it was
  // reached), which the resolution reads and writes once E is the name's:
  // an entry lies anywhere in its lines, and a back end's part of it comes
  // last.
  void
  prefetch_rest (const oxel_hash_entry *e) const
  {
    const char *bytes = reinterpret_cast<const char *> (e);
    if (table_->entsize > 128)
      __builtin_prefetch (bytes + 128);
    if (table_->entsize > 0)
      __builtin_prefetch (bytes + table_->entsize - 1);
  }

  // Whether entry E may hold the name of tag TAG (0 when not known); the
  // link table's entries all carry tags.
  static bool
  tag_may_match (const oxel_hash_entry *e, uint32_t tag)
  {
    uint32_t theirs = reinterpret_cast<const oxel_link_hash_entry *> (e)->name_tag;
    return tag == 0 || theirs == 0 || theirs == tag;
  }

  // Whether the string table, loaded since it was last looked at, may be
  // read: it ends in a null. Its contents are then taken as checked.
  bool
  check_strings ()
  {
    if (strings_->sh_size == 0 || strings_->contents[strings_->sh_size - 1] != 0)
      return false;
    checked_ = strings_->contents;
    return true;
  }

  // The bucket of symbol AHEAD once hashed, while the table keeps its size.
  const bucket *
  ready (uint64_t ahead) const
  {
    if (ahead >= hashed_)
      return nullptr;
    const bucket &b = buckets_[ahead % slots];
    return b.symbol == ahead && b.name != nullptr && b.size == table_->size ? &b : nullptr;
  }

  const oxel_hash_table *table_ = nullptr;
  const Elf_Internal_Shdr *strings_ = nullptr;
  const oxel_byte *checked_ = nullptr; // the strings' contents once checked
  const Elf_Internal_Sym *symbols_ = nullptr;
  const uint64_t *hashes_ = nullptr;   // the names' hashes, read ahead
  const uint32_t *tags_ = nullptr;     // and their tags
  uint64_t count_ = 0;
  uint64_t hashed_ = 0;         // symbols below this one are hashed
  bucket buckets_[slots] = {};
  walk walks_[slots];
  unsigned walking_ = 0;
};

// What the steps of entering one input's symbols share. The buffers read
// for the external symbols and their versions go with it.
struct symbol_intake
{
  symbol_intake (oxel *f, oxel_link_info *i)
    : file (f), info (i), table (elf_link_table (i)), data (oxel_elf_object_data (f)),
      record (get_elf_backend_data (f)),
      out_record (i->output_file != nullptr && i->output_file->vector->flavour == OXEL_FLAVOUR_ELF
                    ? get_elf_backend_data (i->output_file)
                    : record),
      dynamic (elf_input_is_shared (f)), relocatable (i->output_kind == OXEL_OUTPUT_RELOCATABLE),
      ir (elf_input_is_ir (f)), output_shared (i->output_kind == OXEL_OUTPUT_SHARED)
  {
  }
  symbol_intake (const symbol_intake &) = delete;
  symbol_intake &operator= (const symbol_intake &) = delete;
  ~symbol_intake ()
  {
    free (versym);
    if (!borrowed)
      free (hashes);
    if (symbols != nullptr && !borrowed
        && (data->dt_symbols == nullptr || symbols < data->dt_symbols
            || symbols >= data->dt_symbols + data->dt_symbol_count))
      free (symbols);
  }

  oxel *file;
  oxel_link_info *info;
  elf_link_global_table *table;
  elf_object_data *data;
  const elf_backend_data *record;
  const elf_backend_data *out_record;
  bool dynamic;
  bool relocatable;
  bool ir;                      // a compiler plugin's file
  bool output_shared;
  bool just_symbols = false;
  bool add_needed = false;
  unsigned mode = 0;            // the shared object's needed mode
  Elf_Internal_Shdr *header = nullptr;
  bool unordered = false;
  uint64_t first = 0;           // index of the first external symbol
  uint64_t external = 0;
  Elf_Internal_Sym *symbols = nullptr;
  uint64_t *hashes = nullptr;   // of the names, when read ahead
  uint32_t *tags = nullptr;     // the same, in the block of the hashes or the symbols
  bool names_plain = false;     // read ahead: no name holds an '@'
  const Elf_Internal_Shdr *string_header = nullptr;     // the names' table as checked once
  const oxel_byte *string_bytes = nullptr;
  uint64_t string_size = 0;
  bool borrowed = false;        // the symbols and hashes read ahead belong to the reader
  bool plain_entering = false;  // most symbols may take the plain way
  bool tracing = false;         // some names (or all) are traced
  oxel_byte *versym = nullptr;
  uint64_t versym_count = 0;
  elf_link_hash_entry **map = nullptr;
  std::unique_ptr<saved_table> saved;
  file_queues queues;
};

// One external symbol on its way into the table.
struct incoming_symbol
{
  // The fields are set one by one: cleared as a block, the record would be
  // cleared by a string instruction whose start-up costs more than the
  // stores, once per symbol. Those that classify_symbol sets first of all
  // start unset.
  incoming_symbol (Elf_Internal_Sym &symbol, uint64_t at, uint64_t symbol_index)
    : sym (symbol), i (at), index (symbol_index)
  {
  }

  Elf_Internal_Sym &sym;
  uint64_t i;                   // position among the external symbols
  uint64_t index;               // index in the symbol table
  flagword flags = 0;
  bool common;
  unsigned bind;
  unsigned type;
  asection *section;
  oxel_vma value;
  uint32_t common_alignment = 0;
  bool discarded = false;
  const char *name;
  const char *table_name;       // the name as the string table has it
  bool plain = false;                   // the name is known to hold no '@'
  unsigned vernum = 0;
  asection *original_section = nullptr;
  elf_merge_result merged;      // cleared on the way it is taken
  uint32_t old_alignment = 0;
  bool definition = false;
  elf_link_hash_entry *hi = nullptr;    // the entry found by name
  elf_link_hash_entry *h = nullptr;     // where its links lead
  bool dynsym = false;
  oxel *old_file = nullptr;
};

enum class intake_step
{
  go_on,
  skip,
  fail
};

// A shared object into a relocatable link, or into a link of another
// format, cannot be linked; an IR input brings the first-definition table.
bool
input_can_be_linked (symbol_intake &c)
{
  if (c.data->dt_symbols != nullptr)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  if (c.dynamic)
    {
      if (c.relocatable)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      if (c.table == nullptr || c.info->output_file == nullptr || c.info->output_file->vector != c.file->vector)
        {
          oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
          return false;
        }
    }
  else if (elf_input_is_ir (c.file) && c.table != nullptr && c.table->first_definition_table == nullptr)
    {
      auto *first = static_cast<oxel_hash_table *> (oxel_heap_zalloc (sizeof (oxel_hash_table)));
      if (first == nullptr
          || !oxel_hash_table_init (first, _oxel_elf_first_definition_make_entry, sizeof (elf_first_definition_entry)))
        {
          free (first);
          c.info->hooks->report_error (c.info, "%F%P: first_hash failed to create: %E\n");
          return false;
        }
      c.table->first_definition_table = first;
    }
  return true;
}

void
warn_alternate_machine (const symbol_intake &c)
{
  unsigned machine = c.data->file_header.e_machine;
  const elf_backend_data *out = c.out_record;
  if (c.info->warn_alternate_em && machine != (unsigned) out->machine_code
      && ((out->alt_machine_code_1 != 0 && machine == out->alt_machine_code_1)
          || (out->alt_machine_code_2 != 0 && machine == out->alt_machine_code_2)))
    _oxel_report_error ("alternate ELF machine code found (%d) in %pB, expecting %d", (int) machine, c.file,
                        (int) out->machine_code);
}

// Each ".gnu.warning.NAME" section becomes a warning on NAME; an executable
// keeps none of their bytes.
bool
add_warning_symbols (symbol_intake &c)
{
  oxel *file = c.file;
  oxel_link_info *info = c.info;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (strncmp (s->name, ".gnu.warning.", 13) != 0)
        continue;
      const char *name = s->name + 13;
      if (c.dynamic && c.table != nullptr)
        {
          oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, name, false, false, true);
          if (e != nullptr && (e->kind == LINK_SYM_DEFINED || e->kind == LINK_SYM_WEAK_DEFINED))
            continue;
        }
      oxel_size_type size = s->size;
      if (size > oxel_file_size (file) && oxel_file_size (file) != 0)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      auto *text = static_cast<char *> (oxel_arena_alloc (file, size + 1));
      if (text == nullptr || (size != 0 && !oxel_read_section_contents (file, s, text, 0, size)))
        return false;
      text[size] = '\0';
      oxel_link_hash_entry *entry = nullptr;
      if (!_oxel_generic_link_add_one_symbol (info, file, name, SYMBOL_WARNING, s, 0, text, false, false, &entry))
        return false;
      if (oxel_output_is_executable (info))
        {
          s->size = 0;
          s->flags |= EXCLUDE;
        }
    }
  return true;
}

// The dynamic sections a regular file's output needs. A file of another
// flavour of the output's target (a generic PowerPC object in a FreeBSD
// link) can hold them as well as one of the output's own vector: else a
// link of such files alone would write no dynamic sections at all.
bool
make_regular_dynamic_sections (symbol_intake &c)
{
  oxel_link_info *info = c.info;
  c.just_symbols = c.file->sections != nullptr && c.file->sections->info_kind == SEC_INFO_JUST_SYMBOLS;
  if (!c.dynamic && !c.just_symbols && c.table != nullptr && info->output_file != nullptr
      && c.out_record->relocs_interchangeable (c.file->vector, info->output_file->vector)
      && (oxel_output_is_pic (info)
          || (!c.relocatable && info->no_interpreter && (info->export_dynamic || info->dynamic_list != nullptr)))
      && !make_dynamic_sections (c.file, info))
    return false;
  return true;
}

// A shared object's dynamic section: its name, needed libraries and run
// paths. Skip: a library of that name is loaded already.
intake_step
read_shared_object_dynamic (symbol_intake &c)
{
  oxel *file = c.file;
  elf_object_data *data = c.data;
  unsigned mode = oxel_elf_get_needed_mode (file);
  c.add_needed = (mode & (LIB_AS_NEEDED | LIB_DT_NEEDED | LIB_NO_NEEDED)) == 0;
  dynamic_info dyn;
  if (!read_dynamic_section (file, dyn))
    return intake_step::fail;
  mark_relro_sections (file);
  // A shared object contributes symbols, not sections.
  file->sections = nullptr;
  file->last_section = nullptr;
  file->section_count = 0;
  const char *name = dyn.soname != nullptr ? dyn.soname : data->dt_name != nullptr ? data->dt_name : file->filename;
  data->dt_name = name;
  for (elf_loaded_shared *loaded = c.table->loaded_shared_list; loaded != nullptr; loaded = loaded->next)
    {
      const char *other = oxel_elf_get_library_name (loaded->file);
      if (other != nullptr && strcmp (other, name) == 0)
        return intake_step::skip;
    }
  append_to_table_list (&c.table->needed_list, dyn.needed);
  append_to_table_list (&c.table->runpath_list, dyn.runpath != nullptr ? dyn.runpath : dyn.rpath);
  if (c.add_needed && !make_dynamic_sections (file, c.info))
    return intake_step::fail;
  data->dt_audit = dyn.audit;
  return intake_step::go_on;
}

// The external symbols (from sh_info on; the dynamic ones of a shared
// object), the map from them to their entries, and a shared object's
// version tables.
bool
load_external_symbols (symbol_intake &c)
{
  oxel *file = c.file;
  elf_object_data *data = c.data;
  c.header = c.dynamic && data->dynsym_index != 0 ? &data->dynsym_header : &data->symtab_header;
  uint64_t count = c.header->sh_entsize != 0 ? c.header->sh_size / c.header->sh_entsize : 0;
  c.unordered = (data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0;
  c.first = c.unordered ? 0 : std::min<uint64_t> (c.header->sh_info, count);
  c.external = count - c.first;
  c.mode = c.dynamic ? oxel_elf_get_needed_mode (file) : 0;
  elf_prepared_symbols *prepared = data->prepared_symbols;
  data->prepared_symbols = nullptr;
  if (prepared != nullptr && !c.dynamic && prepared->first == c.first && prepared->count == c.external)
    {
      c.symbols = prepared->symbols;
      c.hashes = prepared->hashes;
      c.tags = prepared->tags;
      c.borrowed = prepared->borrowed;
      c.names_plain = prepared->names_plain;
      prepared->symbols = nullptr;
      prepared->hashes = nullptr;
    }
  free_prepared (prepared);
  if (c.external != 0)
    {
      if (c.symbols == nullptr)
        c.symbols = oxel_elf_get_elf_syms (file, c.header, c.external, c.first, nullptr, nullptr, nullptr);
      if (c.symbols == nullptr)
        return false;
      c.map = data->symbol_hash_entries;
      if (c.map == nullptr)
        {
          c.map = static_cast<elf_link_hash_entry **> (oxel_arena_zalloc (file, c.external * sizeof (*c.map)));
          if (c.map == nullptr)
            return false;
          data->symbol_hash_entries = c.map;
        }
    }
  if (c.dynamic)
    {
      if (!_oxel_elf_read_version_tables (file, c.info->default_imported_symver))
        return false;
      if (data->versym_index != 0)
        {
          c.versym = read_whole (file, data->versym_header.sh_offset, data->versym_header.sh_size);
          if (c.versym == nullptr)
            return false;
          c.versym_count = data->versym_header.sh_size / ELF_VERSYM_BYTES;
        }
    }
  return true;
}

// An as-needed library may have to be taken back: the table is saved.
bool
save_for_as_needed (symbol_intake &c)
{
  if (c.dynamic && (c.mode & LIB_AS_NEEDED) != 0 && c.table != nullptr)
    {
      c.saved = std::make_unique<saved_table> ();
      if (!c.saved->save (c.table))
        return false;
      if (!c.out_record->as_needed_notice (c.file, c.info, 0))
        return false;
    }
  return true;
}

// The version table must cover the external symbols.
bool
versions_cover_symbols (const symbol_intake &c)
{
  if (c.versym != nullptr && c.external != 0 && c.first >= c.versym_count)
    {
      _oxel_report_error ("%pB: invalid version offset %lx (max %lx)", c.file, (unsigned long) c.first,
                          (unsigned long) c.versym_count);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  return true;
}

// The name at OFFSET of the symbols' string table. The table is checked
// once per input (loaded, ending in a null); a name within it is then
// taken directly while the table keeps the contents checked, anything else
// asks the general lookup, which reports.
inline const char *
symbol_name_at (const symbol_intake &c, unsigned offset)
{
  if (offset != 0 && offset < c.string_size && c.string_header->contents == c.string_bytes
      && c.string_header->sh_size == c.string_size)
    return reinterpret_cast<const char *> (c.string_bytes) + offset;
  return oxel_elf_section_string_at (c.file, c.header->sh_link, offset);
}

// The symbol's binding, section, value and name; the sections commons of
// some inputs go to; the back end's say. Skip: the symbol does not enter.
intake_step
classify_symbol (symbol_intake &c, incoming_symbol &s)
{
  oxel *file = c.file;
  Elf_Internal_Sym &sym = s.sym;
  s.common = c.out_record->sym_is_common_def (&sym);
  if (s.common && c.info->inhibit_common_definition)
    {
      sym.st_shndx = SHN_UNDEF;
      s.common = false;
    }

  // Binding.
  s.bind = elf_st_bind (sym.st_info);
  s.type = elf_st_type (sym.st_info);
  if (s.bind == STB_LOCAL)
    {
      if (c.unordered)
        return intake_step::skip;
      const char *symbol_name = oxel_elf_section_string_at (file, c.header->sh_link, (unsigned) sym.st_name);
      (void) symbol_name;
      _oxel_report_error ("%pB: %s local symbol at index %lu (>= sh_info of %lu)", file, symtab_name (file, c.header),
                          (unsigned long) s.index, (unsigned long) c.first);
      if (c.dynamic)
        return intake_step::skip;
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return intake_step::fail;
    }
  if (s.bind == STB_GLOBAL)
    {
      if (sym.st_shndx != SHN_UNDEF && !s.common)
        s.flags = SYMBOL_GLOBAL;
    }
  else if (s.bind == STB_WEAK)
    s.flags = SYMBOL_WEAK;
  else if (s.bind == STB_GNU_UNIQUE)
    s.flags = SYMBOL_GLOBAL | SYMBOL_UNIQUE;

  // Section.
  s.value = sym.st_value;
  if (sym.st_shndx == SHN_UNDEF)
    s.section = &oxel_und_section;
  else if (sym.st_shndx == SHN_ABS)
    s.section = &oxel_abs_section;
  else if (s.common)
    {
      s.section = c.out_record->common_section_of (nullptr);
      s.common_alignment = (uint32_t) std::min<uint64_t> (sym.st_value, UINT32_MAX);
      s.value = sym.st_size;
    }
  else
    {
      s.section = sym.st_shndx < SHN_LORESERVE ? oxel_elf_index_to_section (file, sym.st_shndx) : nullptr;
      if (s.section == nullptr)
        s.section = &oxel_abs_section;
      else if (oxel_elf_local::section_discarded (s.section))
        {
          s.section = &oxel_und_section;
          s.discarded = true;
        }
      else if ((file->flags & (EXEC_P | DYNAMIC)) != 0)
        s.value -= s.section->vma;
    }

  // Name, and the sections commons of some inputs go to.
  s.name = symbol_name_at (c, (unsigned) sym.st_name);
  if (s.name == nullptr)
    return intake_step::fail;
  s.table_name = s.name;
  if (s.common && c.ir)
    {
      asection *common = oxel_add_section_if_new_with_flags (file, "COMMON", ALLOC | IS_COMMON | KEEP | EXCLUDE);
      if (common == nullptr)
        common = oxel_lookup_section (file, "COMMON");
      if (common == nullptr)
        return intake_step::fail;
      s.section = common;
    }
  else if (s.common && s.type == STT_TLS && !c.relocatable)
    {
      asection *common
        = oxel_add_section_if_new_with_flags (file, ".tcommon", ALLOC | THREAD_LOCAL | IS_COMMON | LINKER_CREATED);
      if (common == nullptr)
        common = oxel_lookup_section (file, ".tcommon");
      if (common == nullptr)
        return intake_step::fail;
      s.section = common;
    }
  else if (c.out_record->on_add_symbol != nullptr)
    {
      if (!c.out_record->on_add_symbol (file, c.info, &sym, &s.name, &s.flags, &s.section, &s.value))
        return intake_step::fail;
      if (s.name == nullptr)
        return intake_step::skip;
    }
  if (s.section == nullptr)
    _oxel_internal_abort (__FILE__, __LINE__, __func__);
  if (s.type == STT_TLS && s.section->info_kind == SEC_INFO_JUST_SYMBOLS)
    return intake_step::skip;
  return intake_step::go_on;
}

// A shared object's versions become part of the name.
bool
add_version_to_name (symbol_intake &c, incoming_symbol &s)
{
  if (c.table == nullptr || !c.dynamic)
    return true;
  uint16_t vs = 0;
  if (c.versym != nullptr)
    {
      if (s.index >= c.versym_count)
        {
          _oxel_report_error ("%pB: not enough version information", c.file);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      Elf_Internal_VersionSym v;
      _oxel_elf_get_versym (c.file, c.versym + s.index * ELF_VERSYM_BYTES, &v);
      vs = v.vs_vers;
    }
  else if (c.info->default_imported_symver)
    vs = (uint16_t) c.data->verdef_count;
  s.vernum = vs & 0x7fff;
  if ((vs & VERSYM_HIDDEN) != 0
      || (s.vernum > 1 && (s.section != &oxel_abs_section || c.out_record->is_func_type (s.type))))
    {
      const char *version = version_name (c.file, s.name, s.sym, s.vernum);
      if (version == nullptr)
        return false;
      bool default_version = (vs & VERSYM_HIDDEN) == 0 && s.sym.st_shndx != SHN_UNDEF;
      std::string full = std::string (s.name) + (default_version ? "@@" : "@") + version;
      char *copy = table_strdup (c.table, full.c_str (), full.size ());
      if (copy == nullptr)
        return false;
      s.name = copy;
    }
  return true;
}

// What entry H learns of its references from a symbol of a regular object
// that is no plugin's.
inline void
record_plain_references (elf_link_hash_entry *h, const incoming_symbol &s)
{
  h->base.ref_regular = 1;
  if (!s.definition)
    {
      h->ref_by_object = 1;
      if (s.bind != STB_WEAK)
        h->ref_by_object_nonweak = 1;
    }
  else
    {
      h->def_by_object = 1;
      if (h->def_by_shared)
        {
          h->def_by_shared = 0;
          h->ref_by_shared = 1;
        }
    }
  h->from_non_elf = 0;
}

// Who refers to and who defines the symbol.
inline void
record_references (const symbol_intake &c, incoming_symbol &s)
{
  if (c.table == nullptr)
    return;
  elf_link_hash_entry *h = s.h;
  if (c.ir)
    {
      if (!s.definition && s.bind != STB_WEAK)
        h->ref_by_ir_nonweak = 1;
    }
  else if (!c.dynamic)
    {
      record_plain_references (h, s);
      return;
    }
  else if (!s.definition)
    {
      h->ref_by_shared = 1;
      s.hi->ref_by_shared = 1;
    }
  else
    {
      h->def_by_shared = 1;
      s.hi->def_by_shared = 1;
    }
  h->from_non_elf = 0;
}

// Whether a symbol of a regular object, entered into H, goes into .dynsym:
// for a shared output, or a name a shared object has.
inline bool
regular_wants_dynamic_entry (const symbol_intake &c, const elf_link_hash_entry *h)
{
  return c.output_shared || h->def_by_shared || h->ref_by_shared;
}

// Whether the symbol goes into .dynsym, before its visibility is known.
bool
wants_dynamic_entry (const symbol_intake &c, const incoming_symbol &s)
{
  if (s.hi->base.kind == LINK_SYM_INDIRECT && s.hi->forced_local)
    return false;
  elf_link_hash_entry *h = s.h;
  if (!c.dynamic)
    return regular_wants_dynamic_entry (c, h);
  elf_link_hash_entry *strong = h->is_weak_alias ? weak_definition (h) : nullptr;
  return h->def_by_object || h->ref_by_object || (strong != nullptr && strong->dynamic_index != -1);
}

// A common met a normal definition of weaker alignment.
void
warn_common_alignment (const symbol_intake &c, const incoming_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  if ((s.old_alignment == 0 && !s.common) || h->base.kind == LINK_SYM_COMMON
      || (h->base.kind != LINK_SYM_DEFINED && h->base.kind != LINK_SYM_WEAK_DEFINED))
    return;
  oxel_vma v = h->base.u.defined.value;
  unsigned symbol_align = v == 0 ? 64 : (unsigned) __builtin_ctzll (v);
  asection *home = h->base.u.defined.section;
  unsigned normal_align = symbol_align;
  if (home->owner != nullptr && !elf_input_is_shared (home->owner) && !elf_input_is_ir (home->owner))
    normal_align = std::min (symbol_align, home->align_log2);
  unsigned common_align;
  oxel *common_file;
  oxel *normal_file;
  if (s.old_alignment != 0)
    {
      common_align = s.old_alignment;
      common_file = s.old_file;
      normal_file = c.file;
    }
  else
    {
      common_align = ceil_log2 (s.common_alignment);
      common_file = c.file;
      normal_file = s.old_file;
    }
  if (normal_align < common_align && common_align < 64)
    {
      if (normal_file == nullptr)
        _oxel_report_error ("warning: alignment %u of common symbol `%s' in %pB is greater than the "
                            "alignment (%u) of its section %pA",
                            1u << common_align, s.name, common_file, 1u << normal_align, home);
      else
        _oxel_report_error ("warning: alignment %u of normal symbol `%s' in %pB is smaller than %u used "
                            "by the common definition in %pB",
                            1u << normal_align, s.name, normal_file, 1u << common_align, common_file);
      _oxel_report_error ("warning: NOTE: alignment discrepancies can cause real problems.  "
                          "Investigation is advised.");
    }
}

// The symbol's size and type.
inline void
merge_size_and_type (const symbol_intake &c, const incoming_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  const Elf_Internal_Sym &sym = s.sym;
  if (sym.st_size != 0 && sym.st_shndx != SHN_UNDEF && (s.definition || h->size == 0))
    {
      if (h->size != 0 && h->size != sym.st_size && !s.merged.size_change_ok)
        {
          _oxel_report_error ("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB", s.name,
                              (unsigned long) h->size, s.old_file, (unsigned long) sym.st_size, c.file);
          _oxel_report_error ("warning: NOTE: size discrepancies can cause real problems.  "
                              "Investigation is advised.");
        }
      h->size = sym.st_size;
    }
  if (h->base.kind == LINK_SYM_COMMON)
    h->size = h->base.u.common.size;

  if (s.type != STT_NOTYPE
      && ((s.definition && s.bind != STB_WEAK) || (s.merged.old_weak && h->base.kind == LINK_SYM_COMMON)
          || h->type == STT_NOTYPE))
    {
      unsigned new_type = s.type == STT_GNU_IFUNC && c.dynamic ? STT_FUNC : s.type;
      if (h->type != new_type)
        {
          if (h->type != STT_NOTYPE && !s.merged.type_change_ok)
            _oxel_report_error ("warning: type of symbol `%s' changed from %d to %d in %pB", s.name, (int) h->type,
                                (int) new_type, c.file);
          h->type = (uint8_t) new_type;
        }
    }
}

// Visibility and the rest of st_other; a definition's target bits; a
// non-default version queued for the redirection pass.
inline void
merge_symbol_other (symbol_intake &c, incoming_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  elf_merge_symbol_other_by (c.record, h, s.sym.st_other, s.section, s.definition, c.dynamic);
  if ((s.definition && !c.relocatable && (s.section->flags & DEBUGGING) != 0) || c.ir)
    s.dynsym = false;
  if (s.definition)
    {
      h->target_internal = s.sym.st_target_internal;
      h->unique_global |= (s.flags & SYMBOL_UNIQUE) != 0;
    }
  if (s.definition && !c.dynamic && !c.ir && !s.plain)
    {
      const char *at = strchr (s.name, '@');
      if (at != nullptr && at[1] != '@')
        c.queues.non_default.push_back (h);
    }
}

// Into .dynsym, with a weak alias's strong definition; a hidden symbol
// already there becomes local.
bool
settle_dynamic_entry (const symbol_intake &c, incoming_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  if (s.dynsym && h->dynamic_index == -1)
    {
      // The entry named as the symbol is, when the reading ahead found that
      // name free of '@', needs no search for one.
      bool plain = s.plain && h == s.hi;
      if (!(plain ? _oxel_elf_enter_plain_dynamic_symbol (c.info, h) : oxel_elf_enter_dynamic_symbol (c.info, h)))
        return false;
      elf_link_hash_entry *strong = h->is_weak_alias ? weak_definition (h) : nullptr;
      if (strong != nullptr && strong->dynamic_index == -1 && !oxel_elf_enter_dynamic_symbol (c.info, strong))
        return false;
    }
  else if (h->dynamic_index != -1)
    switch (elf_st_visibility (h->other))
      {
      case STV_INTERNAL:
      case STV_HIDDEN:
        c.out_record->make_symbol_local (c.info, h, true);
        s.dynsym = false;
        break;
      default:
        break;
      }
  return true;
}

// Whether the shared object becomes needed by this definition.
bool
note_needed_library (symbol_intake &c, const incoming_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  if (c.dynamic && !c.add_needed && s.merged.matched && s.definition && h->base.kind != LINK_SYM_INDIRECT)
    {
      const char *soname = c.data->dt_name;
      if ((s.dynsym && h->ref_by_object_nonweak)
          || (elf_input_is_ir (s.old_file) && h->ref_by_ir_nonweak && !c.info->loading_lto_outputs)
          || (h->ref_by_shared_nonweak && (c.mode & LIB_AS_NEEDED) != 0
              && !on_needed_list (soname, c.table->needed_list, nullptr)))
        {
          c.info->hooks->report_map (c.info, "%!", soname, s.old_file, h->base.root.string);
          if (s.old_file != nullptr && (c.mode & LIB_NO_NEEDED) != 0)
            {
              _oxel_report_error ("%pB: undefined reference to symbol '%s'", s.old_file, s.name);
              oxel_set_error (OXEL_ERROR_SHARED_LIB_UNLISTED);
              return false;
            }
          c.mode &= ~LIB_AS_NEEDED;
          oxel_elf_set_needed_mode (c.file, c.mode);
          c.add_needed = true;
          if (!make_dynamic_sections (c.file, c.info))
            return false;
        }
    }
  else if (c.dynamic && s.definition && h->base.kind == LINK_SYM_DEFINED && h->base.u.defined.section != nullptr
           && h->base.u.defined.section->owner == c.file)
    _oxel_elf_note_first_definition (c.file, c.info, h->base.root.string, false);
  return true;
}

bool learn_from_entry (symbol_intake &c, incoming_symbol &s, oxel_link_hash_entry *added);

// Whether the symbols of the input may take the plain way below: a regular
// object, neither a plugin's nor kept out of the export list, in a link
// that wraps no names and lists none for the dynamic symbols. The testing
// aid VELTRA_TEST_GENERAL_ENTERING sends every symbol the general way, to
// compare the two.
bool
plain_entering_fits (const symbol_intake &c)
{
  const oxel_link_info *info = c.info;
  return !c.dynamic && c.table != nullptr && info->link_table == &c.table->base && !elf_input_is_ir (c.file)
         && !c.file->exclude_from_export && info->wrapped_names == nullptr && !info->dynamic_data
         && info->dynamic_list == nullptr && getenv ("VELTRA_TEST_GENERAL_ENTERING") == nullptr;
}

enum class plain_step
{
  entered,
  general,
  fail
};

// The plain way for the common meetings of a global or weak symbol of a
// regular object, neither common nor thread-local, under the name its
// string table gives: a new entry, an undefined one, or a defined one met
// by a reference, none of them made by a script nor from a shared object,
// a plugin or this file. It does what the resolution and the generic
// add-one-symbol do for those meetings, without their search through the
// rules that cannot apply; anything else, decided before any change but
// the entry made for a new name, goes the general way.
plain_step
enter_plain_symbol (symbol_intake &c, incoming_symbol &s)
{
  oxel_link_info *info = c.info;
  oxel *file = c.file;
  elf_merge_result &r = s.merged;
  if (!r.hash_known || (s.bind != STB_GLOBAL && s.bind != STB_WEAK) || s.common || s.type == STT_TLS
      || (s.flags & (SYMBOL_INDIRECT | SYMBOL_WARNING | SYMBOL_CONSTRUCTOR)) != 0 || s.section == &oxel_ind_section
      || _oxel_is_common_section (s.section))
    return plain_step::general;
  bool new_def = s.section != &oxel_und_section;

  // The entry of the name, made when new, as the resolution finds it.
  oxel_hash_table &t = info->link_table->table;
  uint32_t bucket = r.size == t.size ? r.bucket : _oxel_hash_bucket (&t, r.hash);
  uint32_t tag = r.tag;
  oxel_hash_entry *found = _oxel_hash_find (&t, bucket, s.name, r.hash, &tag);
  if (found == nullptr)
    {
      found = _oxel_hash_insert_tagged_at (&t, bucket, s.name, r.hash, tag);
      if (found == nullptr)
        return plain_step::fail;
    }
  elf_link_hash_entry *h = elf_entry (reinterpret_cast<oxel_link_hash_entry *> (found));
  oxel_link_hash_entry &b = h->base;
  if (b.script_def)
    return plain_step::general;
  oxel *old_file = nullptr;
  switch (b.kind)
    {
    case LINK_SYM_NEW:
      break;
    case LINK_SYM_UNDEFINED:
      old_file = b.u.undefined.file;
      if (old_file == file || elf_input_is_ir (old_file) || elf_input_is_shared (old_file) || h->type == STT_TLS)
        return plain_step::general;
      break;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      if (new_def || b.u.defined.section == nullptr)
        return plain_step::general;
      old_file = b.u.defined.section->owner;
      if (old_file == nullptr || old_file == file || elf_input_is_ir (old_file) || elf_input_is_shared (old_file)
          || h->type == STT_TLS)
        return plain_step::general;
      break;
    default:
      return plain_step::general;
    }

  // The resolution: the plain name carries no version, and the entry is
  // the one its name leads to.
  s.original_section = s.section;
  h->version_state = ELF_VERSION_NONE;
  r.entry = h;
  r.matched = true;
  r.skip = false;
  r.override = nullptr;
  r.old_file = old_file;
  r.old_weak = b.kind == LINK_SYM_WEAK_DEFINED;
  r.type_change_ok = false;
  r.size_change_ok = false;
  if (b.kind == LINK_SYM_NEW)
    h->from_non_elf = 0;
  else
    {
      const elf_backend_data *record = c.out_record;
      bool new_func = s.type != STT_NOTYPE && record->is_func_type (s.type);
      bool old_func = h->type != STT_NOTYPE && record->is_func_type (h->type);
      r.type_change_ok = (new_func && old_func) || s.bind == STB_WEAK || r.old_weak
                         || (new_def && b.kind == LINK_SYM_UNDEFINED);
      r.size_change_ok = r.type_change_ok || b.kind == LINK_SYM_UNDEFINED;
      if (record->merge_definitions != nullptr
          && !record->merge_definitions (h, &s.sym, &s.section, new_def, false, file))
        return plain_step::fail;
    }
  s.definition = s.section != &oxel_und_section && !_oxel_is_common_section (s.section);
  s.hi = h;

  // The generic add-one-symbol's action for the meeting; a section or an
  // entry the back end changed to another class takes the generic one.
  enum class action
  {
    mark_undefined,
    none,
    note_reference,
    define,
    generic
  };
  bool undefined = s.section == &oxel_und_section;
  action act = action::generic;
  if (b.script_def)
    act = action::generic;
  else if (undefined && b.kind == LINK_SYM_NEW)
    act = action::mark_undefined;
  else if (undefined && b.kind == LINK_SYM_UNDEFINED)
    act = action::none;
  else if (undefined && (b.kind == LINK_SYM_DEFINED || b.kind == LINK_SYM_WEAK_DEFINED))
    act = action::note_reference;
  else if (s.section != nullptr && s.definition && s.section != &oxel_ind_section
           && (b.kind == LINK_SYM_NEW || b.kind == LINK_SYM_UNDEFINED))
    act = action::define;
  if (act == action::generic)
    {
      oxel_link_hash_entry *added = &b;
      if (!_oxel_generic_link_add_one_symbol (info, file, s.name, s.flags, s.section, s.value, nullptr, false, false,
                                              &added))
        return plain_step::fail;
      return learn_from_entry (c, s, added) ? plain_step::entered : plain_step::fail;
    }

  // A traced name is told of first (every name when cross references are
  // made).
  oxel_link_symbol_table *table = info->link_table;
  if (c.tracing
      && (info->notice_all_symbols
          || (info->traced_names != nullptr && oxel_hash_lookup (info->traced_names, s.name, false, false) != nullptr)))
    if (!info->hooks->traced_symbol (info, &b, nullptr, file, s.section, s.value, s.flags))
      return plain_step::fail;
  bool weak = (s.flags & SYMBOL_WEAK) != 0;
  switch (act)
    {
    case action::mark_undefined:
      b.kind = weak ? LINK_SYM_WEAK_UNDEFINED : LINK_SYM_UNDEFINED;
      b.u.undefined.file = file;
      if (!weak)
        oxel_link_append_undefined (table, &b);
      break;
    case action::note_reference:
      if (b.undefined_next == nullptr && table->undefined_tail != &b)
        b.undefined_next = &b;
      break;
    case action::define:
      b.kind = weak ? LINK_SYM_WEAK_DEFINED : LINK_SYM_DEFINED;
      b.u.defined.section = s.section;
      b.u.defined.value = s.value;
      b.linker_def = 0;
      b.script_def = 0;
      break;
    default:
      break;
    }

  // What the entry learns, as learn_from_entry has it for an entry that
  // leads nowhere else, is no common and carries no version, from a
  // regular object.
  s.h = h;
  c.map[s.i] = h;
  if (s.discarded)
    h->output_index = -3;
  record_plain_references (h, s);
  // No indirect entry stands in front of it.
  s.dynsym = regular_wants_dynamic_entry (c, h);
  s.old_file = r.old_file;
  merge_size_and_type (c, s);
  merge_symbol_other (c, s);
  // An entry neither going into .dynsym nor there already has nothing to
  // settle.
  if (!s.dynsym && h->dynamic_index == -1)
    return plain_step::entered;
  return settle_dynamic_entry (c, s) ? plain_step::entered : plain_step::fail;
}

// One external symbol: its name and section, resolution against the
// table, then what the entry learns from it.
bool
enter_symbol (symbol_intake &c, uint64_t i, const name_prefetch &ahead)
{
  oxel *file = c.file;
  oxel_link_info *info = c.info;
  incoming_symbol s (c.symbols[i], i, c.first + i);
  if (intake_step step = classify_symbol (c, s); step != intake_step::go_on)
    return step == intake_step::skip;

  // Most symbols take the plain way: a name the string table gives, free
  // of '@' (known when the names were read ahead).
  if (c.plain_entering && s.name == s.table_name && (c.names_plain || strchr (s.name, '@') == nullptr))
    {
      // The plain way sets every field of the result it reads but the
      // hint's.
      s.plain = true;
      s.merged.name_plain = true;
      s.merged.hash_known = false;
      ahead.hint (i, s.name, s.merged);
      if (plain_step step = enter_plain_symbol (c, s); step != plain_step::general)
        return step == plain_step::entered;
      s.plain = false;
    }
  s.merged = {};

  // Symbols of an input kept out of the export list are hidden.
  if (!c.dynamic && file->exclude_from_export && s.section != &oxel_und_section
      && elf_st_visibility (s.sym.st_other) != STV_INTERNAL)
    s.sym.st_other = (uint8_t) ((s.sym.st_other & ~3u) | STV_HIDDEN);

  if (!add_version_to_name (c, s))
    return false;

  // Resolution. A name the reading ahead found free of '@' needs no search
  // for a version, unless it changed since.
  s.original_section = s.section;
  s.plain = c.names_plain && s.name == s.table_name;
  s.merged.name_plain = s.plain;
  ahead.hint (i, s.name, s.merged);
  if (!_oxel_elf_merge_incoming_symbol (file, info, s.name, &s.sym, &s.section, &s.value, &s.old_alignment,
                                        &s.merged))
    return false;
  // A skipped symbol still names the entry it met: the file's
  // relocations against it reach that definition.
  if (s.merged.skip)
    {
      if (s.merged.entry != nullptr)
        {
          elf_link_hash_entry *won = elf_follow_links (info, s.merged.entry);
          c.map[i] = won != nullptr ? won : s.merged.entry;
        }
      return true;
    }
  s.definition = s.section != &oxel_und_section && !_oxel_is_common_section (s.section);
  s.hi = s.merged.entry;
  if (s.merged.override != nullptr && s.merged.matched)
    {
      s.definition = false;
      if (c.table->first_definition_table != nullptr && s.hi->base.ref_regular && (c.mode & LIB_AS_NEEDED) != 0)
        {
          auto *first_def = reinterpret_cast<elf_first_definition_entry *> (
            oxel_hash_lookup (c.table->first_definition_table, s.name, false, false));
          s.definition = first_def != nullptr && first_def->file == file;
        }
    }
  if (s.definition && s.vernum > 1 && c.data->verdefs != nullptr && s.hi->version_state != ELF_VERSION_NONE
      && s.vernum <= c.data->verdef_count)
    elf_entry_set_version_def (info, s.hi, &c.data->verdefs[s.vernum - 1]);

  // The generic add-one-symbol carries the decision out.
  oxel_link_hash_entry *added = &s.hi->base;
  if (!_oxel_generic_link_add_one_symbol (info, s.merged.override != nullptr ? s.merged.override : file, s.name,
                                          s.flags, s.section, s.value, nullptr, false, false, &added))
    return false;
  return learn_from_entry (c, s, added);
}

// What the entry ADDED (the one found by name, or a warning in front of it)
// learns from the symbol once resolved.
bool
learn_from_entry (symbol_intake &c, incoming_symbol &s, oxel_link_hash_entry *added)
{
  oxel *file = c.file;
  oxel_link_info *info = c.info;
  uint64_t i = s.i;
  s.hi = elf_entry (added);
  s.h = elf_follow_links (info, s.hi);
  if (s.h == nullptr)
    return false;
  elf_link_hash_entry *h = s.h;
  c.map[i] = h;
  if (s.discarded)
    h->output_index = -3;

  // Weak data of a shared object may alias a strong symbol.
  if (c.dynamic && s.definition && s.bind == STB_WEAK && !c.out_record->is_func_type (s.type) && h->alias == nullptr)
    c.queues.weak.push_back (h);

  // A common's alignment.
  if (h->base.kind == LINK_SYM_COMMON && (s.common || _oxel_is_common_section (s.original_section)))
    {
      uint32_t align = s.common ? ceil_log2 (s.common_alignment) : s.original_section->align_log2;
      h->base.u.common.info->align_log2 = std::max (align, s.old_alignment);
    }

  record_references (c, s);
  s.dynsym = wants_dynamic_entry (c, s);

  // The other spellings of a default version.
  s.old_file = s.merged.old_file;
  if ((s.definition || (s.merged.override == nullptr && h->base.kind == LINK_SYM_COMMON))
      && h->version_state != ELF_VERSION_HIDDEN && h->version_state != ELF_VERSION_NONE
      && !_oxel_elf_add_default_version_entry (file, info, h, s.name, &s.sym, s.section, s.value, &s.old_file,
                                               &s.dynsym))
    return false;

  warn_common_alignment (c, s);
  merge_size_and_type (c, s);
  merge_symbol_other (c, s);
  return settle_dynamic_entry (c, s) && note_needed_library (c, s);
}

// Every external symbol in order, the names of those ahead hashed early.
bool
enter_external_symbols (symbol_intake &c)
{
  name_prefetch ahead;
  ahead.start (c.info, c.file, c.header->sh_link, c.symbols, c.external, c.hashes, c.tags);
  unsigned strings = c.header->sh_link;
  if (c.data->section_headers != nullptr && strings < c.data->section_count)
    if (const Elf_Internal_Shdr *h = c.data->section_headers[strings];
        h != nullptr && h->contents != nullptr && h->sh_size != 0 && h->contents[h->sh_size - 1] == 0)
      {
        c.string_header = h;
        c.string_bytes = h->contents;
        c.string_size = h->sh_size;
      }
  c.plain_entering = plain_entering_fits (c);
  c.tracing = c.info->notice_all_symbols || c.info->traced_names != nullptr;
  for (uint64_t i = 0; i < c.external; i++)
    {
      ahead.step (i);
      if (!enter_symbol (c, i, ahead))
        return false;
    }
  return true;
}

// Relocations of real inputs refer for compiler plugins.
bool
mark_plugin_references (const symbol_intake &c)
{
  oxel *file = c.file;
  oxel_link_info *info = c.info;
  if (!info->plugin_active || c.relocatable || elf_input_is_ir (file) || c.just_symbols || c.external == 0
      || c.table == nullptr)
    return true;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->relocation_count == 0 || (s->flags & (EXCLUDE | DEBUGGING)) != 0)
        continue;
      Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, s, nullptr, nullptr, false);
      if (relocs == nullptr)
        return false;
      for (uint32_t r = 0; r < s->relocation_count; r++)
        {
          uint64_t symbol_index = elf_r_sym (c.record->s, relocs[r].r_info);
          if (symbol_index >= c.first && symbol_index - c.first < c.external
              && c.map[symbol_index - c.first] != nullptr)
            c.map[symbol_index - c.first]->base.ref_regular = 1;
        }
      _oxel_elf_free_relocs (s, relocs);
    }
  return true;
}

// An as-needed library nobody needs leaves no trace. Skip: it was taken
// back.
intake_step
settle_as_needed (symbol_intake &c)
{
  if (c.saved == nullptr)
    return intake_step::go_on;
  if (!c.add_needed)
    {
      if (c.map != nullptr)
        memset (c.map, 0, c.external * sizeof (*c.map));
      c.saved->restore (c.table);
      if (!c.out_record->as_needed_notice (c.file, c.info, 1))
        return intake_step::fail;
      return intake_step::skip;
    }
  if (!c.out_record->as_needed_notice (c.file, c.info, 2))
    return intake_step::fail;
  return intake_step::go_on;
}

// foo@VER defined beside foo at the same place: foo leads to it.
void
redirect_to_non_default_versions (symbol_intake &c)
{
  if (c.relocatable)
    return;
  oxel_link_info *info = c.info;
  for (elf_link_hash_entry *h : c.queues.non_default)
    {
      const char *at = strchr (h->base.root.string, '@');
      if (at == nullptr || (h->base.kind != LINK_SYM_DEFINED && h->base.kind != LINK_SYM_WEAK_DEFINED))
        continue;
      std::string short_name (h->base.root.string, (size_t) (at - h->base.root.string));
      elf_link_hash_entry *hi
        = elf_entry (oxel_link_hash_lookup (info->link_table, short_name.c_str (), false, false, false));
      if (hi != nullptr && hi != h && hi->base.kind == h->base.kind
          && hi->base.u.defined.value == h->base.u.defined.value
          && hi->base.u.defined.section == h->base.u.defined.section)
        {
          c.out_record->make_symbol_local (info, hi, true);
          hi->base.kind = LINK_SYM_INDIRECT;
          hi->base.u.indirect.target = &h->base;
          hi->base.u.indirect.warning = nullptr;
          c.out_record->copy_symbol_dyn_info (info, h, hi);
          for (uint64_t i = 0; i < c.external; i++)
            if (c.map[i] == hi)
              {
                c.map[i] = h;
                break;
              }
        }
    }
}

// Weak data of a shared object and its strong alias.
bool
link_queued_weak_aliases (symbol_intake &c)
{
  if (c.queues.weak.empty ())
    return true;
  std::vector<elf_link_hash_entry *> entries (c.map, c.map + c.external);
  bool failed = false;
  link_weak_aliases (c.info, c.out_record, entries, c.queues.weak, failed);
  return !failed;
}

// Stabs of a regular object are merged as it enters the link.
bool
merge_input_stabs (symbol_intake &c)
{
  oxel *file = c.file;
  oxel_link_info *info = c.info;
  if (c.dynamic || info->traditional_format || info->strip_mode == 1 || info->strip_mode == 3)
    return true;
  asection *stabstr = oxel_lookup_section (file, ".stabstr");
  if (stabstr == nullptr)
    return true;
  oxel_size_type string_offset = 0;
  for (asection *stab = file->sections; stab != nullptr; stab = stab->next)
    {
      bool named = strcmp (stab->name, ".stab") == 0
                   || (strncmp (stab->name, ".stab.", 6) == 0 && stab->name[6] >= '0' && stab->name[6] <= '9');
      if (!named || stab->info_kind == SEC_INFO_MERGE || stab->output_section == &oxel_abs_section)
        continue;
      void *editing = nullptr;
      if (!_oxel_stab_link_section (file, &c.table->stab_state, stab, stabstr, &editing, &string_offset))
        return false;
    }
  return true;
}

// A needed shared object joins the loaded libraries.
bool
record_loaded_library (symbol_intake &c)
{
  if (!c.dynamic)
    return true;
  if (c.add_needed)
    {
      auto *node
        = static_cast<elf_loaded_shared *> (oxel_hash_allocate (&c.table->base.table, sizeof (elf_loaded_shared)));
      if (node == nullptr)
        return false;
      node->file = c.file;
      node->next = c.table->loaded_shared_list;
      c.table->loaded_shared_list = node;
    }
  else if ((c.mode & LIB_DT_NEEDED) != 0)
    oxel_elf_set_needed_mode (c.file, c.mode | LIB_NO_NEEDED);
  return true;
}

bool
add_object_symbols (oxel *file, oxel_link_info *info)
{
  symbol_intake c (file, info);

  // What cannot be linked, and a machine code the output merely tolerates.
  if (!input_can_be_linked (c))
    return false;
  warn_alternate_machine (c);

  // Warnings attached to symbols.
  if (!add_warning_symbols (c))
    return false;

  // Dynamic sections a regular file's output needs.
  if (!make_regular_dynamic_sections (c))
    return false;

  // A shared object's dynamic section; a library loaded already adds nothing.
  if (c.dynamic)
    if (intake_step step = read_shared_object_dynamic (c); step != intake_step::go_on)
      return step == intake_step::skip;

  // The external symbols and their versions.
  if (!load_external_symbols (c))
    return false;

  // An as-needed library may have to be taken back.
  if (!save_for_as_needed (c))
    return false;

  // The version table must cover the external symbols.
  if (!versions_cover_symbols (c))
    return false;
  if (file->lto_kind == OXEL_LTO_SLIM && !c.relocatable)
    _oxel_report_error ("%pB: plugin needed to handle lto object", file);

  // Every external symbol in order.
  if (!enter_external_symbols (c))
    return false;

  // Relocations of real inputs refer for compiler plugins.
  if (!mark_plugin_references (c))
    return false;

  // An as-needed library nobody needs leaves no trace.
  if (intake_step step = settle_as_needed (c); step != intake_step::go_on)
    return step == intake_step::skip;

  // foo@VER defined beside foo at the same place: foo leads to it.
  redirect_to_non_default_versions (c);

  // Weak data of a shared object and its strong alias.
  if (!link_queued_weak_aliases (c))
    return false;

  // The back end's directives.
  if (c.out_record->per_input_directives != nullptr && !c.out_record->per_input_directives (file, info))
    return false;

  // Stabs of a regular object, and the loaded libraries.
  return merge_input_stabs (c) && record_loaded_library (c);
}

// Whether the archive member defines NAME as data: a global definition that
// is not common, not a function and not in a reserved section.
bool
member_defines (oxel *member, const char *name, bool &failed)
{
  if (!elf_object (member))
    {
      if (!oxel_link_load_symbol_table (member))
        {
          failed = true;
          return false;
        }
      for (uint32_t i = 0; i < member->symbol_count; i++)
        {
          asymbol *s = member->output_symbols[i];
          if ((s->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0 && s->section != &oxel_und_section
              && !_oxel_is_common_section (s->section) && strcmp (s->name, name) == 0)
            return true;
        }
      return false;
    }
  elf_object_data *data = oxel_elf_object_data (member);
  if (data->dt_symbols != nullptr)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      failed = true;
      return false;
    }
  Elf_Internal_Shdr *header = &data->symtab_header;
  uint64_t count = header->sh_entsize != 0 ? header->sh_size / header->sh_entsize : 0;
  uint64_t first = std::min<uint64_t> (header->sh_info, count);
  if ((data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0)
    first = 0;
  if (count == first)
    return false;
  Elf_Internal_Sym *symbols = oxel_elf_get_elf_syms (member, header, count - first, first, nullptr, nullptr, nullptr);
  if (symbols == nullptr)
    {
      failed = true;
      return false;
    }
  const elf_backend_data *record = get_elf_backend_data (member);
  bool found = false;
  for (uint64_t i = 0; i < count - first && !found; i++)
    {
      const Elf_Internal_Sym &s = symbols[i];
      unsigned bind = elf_st_bind (s.st_info);
      if (bind != STB_GLOBAL && bind < 10)
        continue;
      if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_COMMON || record->is_func_type (elf_st_type (s.st_info))
          || (s.st_shndx >= SHN_LORESERVE && s.st_shndx < SHN_ABS))
        continue;
      const char *symbol_name = oxel_elf_section_string_at (member, header->sh_link, (unsigned) s.st_name);
      if (symbol_name == nullptr)
        {
          failed = true;
          break;
        }
      found = strcmp (symbol_name, name) == 0;
    }
  free (symbols);
  return found;
}

bool
elf_member_test (oxel *member, oxel_link_info *info, oxel_link_hash_entry *entry, const char *name, bool *needed)
{
  *needed = false;
  if (entry->kind == LINK_SYM_COMMON)
    {
      bool failed = false;
      if (!member_defines (member, name, failed))
        return !failed;
    }
  oxel *chosen = member;
  if (!info->hooks->archive_member_wanted (info, member, name, &chosen))
    return true;
  if (!chosen->vector->enter_link_symbols (chosen, info))
    return false;
  *needed = true;
  return true;
}

oxel_link_hash_entry *
elf_archive_lookup (oxel *archive, oxel_link_info *info, const char *name)
{
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  auto find = record->find_archive_symbol != nullptr ? record->find_archive_symbol : _oxel_elf_find_armap_symbol;
  elf_link_hash_entry *entry = find (archive, info, name);
  return entry != nullptr && entry != reinterpret_cast<elf_link_hash_entry *> (~(uintptr_t) 0) ? &entry->base
                                                                                               : reinterpret_cast<oxel_link_hash_entry *> (entry);
}

bool
elf_skip_reference (oxel_link_info *info, oxel_link_hash_entry *entry)
{
  return elf_link_table (info) != nullptr && elf_entry (entry)->output_index == -3;
}

bool
elf_defined_wants_member (oxel *archive, oxel_link_info *info, oxel_link_hash_entry *entry, const char *name)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->first_definition_table == nullptr)
    return false;
  elf_link_hash_entry *h = elf_entry (entry);
  if (!h->ref_by_object || !h->def_by_shared)
    return false;
  auto *first = reinterpret_cast<elf_first_definition_entry *> (
    oxel_hash_lookup (table->first_definition_table, name, false, false));
  return first != nullptr && first->file == archive;
}

constexpr oxel_archive_scan_policy elf_archive_policy = {elf_archive_lookup, elf_skip_reference,
                                                         elf_defined_wants_member};
}

bool
oxel_elf_link_enter_symbols (oxel *file, oxel_link_info *info)
{
  switch (file->format)
    {
    case OXEL_KIND_ARCHIVE:
      if (elf_link_table (info) == nullptr)
        return _oxel_generic_enter_link_symbols (file, info);
      return _oxel_link_scan_archive_index (file, info, elf_member_test, &elf_archive_policy);
    case OXEL_KIND_OBJECT:
      // A link into a format of another kind keeps the generic table, whose
      // entries have no ELF part: the generic rules serve it.
      if (elf_link_table (info) == nullptr)
        return _oxel_generic_enter_link_symbols (file, info);
      if (elf_object (file))
        return add_object_symbols (file, info);
      [[fallthrough]];
    default:
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
}

elf_link_hash_entry *
_oxel_elf_find_armap_symbol (oxel *archive, oxel_link_info *info, const char *name)
{
  oxel_link_hash_entry *entry = oxel_link_hash_lookup (info->link_table, name, false, false, true);
  if (entry != nullptr)
    return elf_entry (entry);
  const char *at = strstr (name, "@@");
  if (at == nullptr)
    {
      _oxel_elf_note_first_definition (archive, info, name, true);
      return nullptr;
    }
  // name@@VER satisfies references to name@VER and to name.
  std::string hidden = std::string (name, (size_t) (at - name)) + (at + 1);
  entry = oxel_link_hash_lookup (info->link_table, hidden.c_str (), false, false, true);
  if (entry != nullptr)
    return elf_entry (entry);
  std::string bare (name, (size_t) (at - name));
  return elf_entry (oxel_link_hash_lookup (info->link_table, bare.c_str (), false, false, true));
}

void
oxel_elf_set_library_name (oxel *file, const char *name)
{
  if (elf_object (file))
    oxel_elf_object_data (file)->dt_name = name;
}

const char *
oxel_elf_get_library_name (oxel *file)
{
  return elf_object (file) ? oxel_elf_object_data (file)->dt_name : nullptr;
}

unsigned
oxel_elf_get_needed_mode (oxel *file)
{
  if (!elf_object (file))
    return 0;
  return (oxel_elf_object_data (file)->flag_word & ELF_OBJECT_NEEDED_MODE_MASK) >> ELF_OBJECT_NEEDED_MODE_SHIFT;
}

void
oxel_elf_set_needed_mode (oxel *file, unsigned mode)
{
  if (!elf_object (file))
    return;
  elf_object_data *data = oxel_elf_object_data (file);
  data->flag_word = (data->flag_word & ~ELF_OBJECT_NEEDED_MODE_MASK)
                    | ((mode << ELF_OBJECT_NEEDED_MODE_SHIFT) & ELF_OBJECT_NEEDED_MODE_MASK);
}

// The symbols are read as load_external_symbols reads a regular object's;
// anything that might report a message or set an error in the entering's
// turn (a damaged table) fails here, so that the entering does it itself.
bool
oxel_elf_link_prepare_symbols (oxel *file, oxel_take_memory take, void *take_data)
{
  if (!elf_object (file) || elf_input_is_shared (file) || elf_input_is_ir (file))
    return true;
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->prepared_symbols != nullptr)
    return true;
  Elf_Internal_Shdr *header = &data->symtab_header;
  uint64_t count = header->sh_entsize != 0 ? header->sh_size / header->sh_entsize : 0;
  uint64_t first = (data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0 ? 0 : std::min<uint64_t> (header->sh_info, count);
  uint64_t external = count - first;
  if (external == 0)
    return true;
  std::unique_ptr<elf_prepared_symbols, void (*) (elf_prepared_symbols *)> p (
    static_cast<elf_prepared_symbols *> (calloc (1, sizeof (elf_prepared_symbols))), free_prepared);
  if (p == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  p->first = first;
  p->count = external;
  // The arrays all from the caller's store, or all from the heap (the
  // tags after the hashes).
  constexpr size_t per_name = sizeof (uint64_t) + sizeof (uint32_t);
  static_assert (alignof (Elf_Internal_Sym) >= alignof (uint32_t));
  if (take != nullptr && external <= SIZE_MAX / (sizeof (Elf_Internal_Sym) + per_name))
    if (void *space = take (take_data, external * (sizeof (Elf_Internal_Sym) + per_name)))
      {
        p->borrowed = true;
        p->hashes = static_cast<uint64_t *> (space);
        p->symbols = reinterpret_cast<Elf_Internal_Sym *> (p->hashes + external);
        p->tags = reinterpret_cast<uint32_t *> (p->symbols + external);
      }
  Elf_Internal_Sym *symbols
    = oxel_elf_get_elf_syms (file, header, external, first, p->symbols, nullptr, nullptr);
  if (symbols == nullptr)
    return false;
  p->symbols = symbols;
  bool named = false;
  for (uint64_t i = 0; i < external && !named; i++)
    named = p->symbols[i].st_name != 0;
  if (named)
    {
      const Elf_Internal_Shdr *strings = loaded_string_table (file, header->sh_link);
      if (strings == nullptr)
        {
          if (oxel_last_error () == OXEL_ERROR_NONE)
            oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      if (p->hashes == nullptr)
        {
          if (external <= SIZE_MAX / per_name)
            p->hashes = static_cast<uint64_t *> (malloc (external * per_name));
          if (p->hashes == nullptr)
            {
              oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
              return false;
            }
          p->tags = reinterpret_cast<uint32_t *> (p->hashes + external);
        }
      const char *text = reinterpret_cast<const char *> (strings->contents);
      bool plain = true;
      for (uint64_t i = 0; i < external; i++)
        {
          uint64_t offset = p->symbols[i].st_name;
          bool known = offset != 0 && offset < strings->sh_size;
          if (known)
            p->hashes[i] = oxel_hash_string_tagged (text + offset, nullptr, &p->tags[i]);
          else
            p->hashes[i] = 0, p->tags[i] = 0;
          // The name is in the cache now: whether it holds an '@' costs
          // little here and spares the entering its searches.
          if (known && plain)
            plain = strchr (text + offset, '@') == nullptr;
        }
      p->names_plain = plain;
    }
  else
    {
      p->hashes = nullptr;
      p->tags = nullptr;
      p->names_plain = true;
    }
  data->prepared_symbols = p.release ();
  return true;
}

void
oxel_elf_link_drop_prepared_symbols (oxel *file)
{
  if (!elf_object (file))
    return;
  elf_object_data *data = oxel_elf_object_data (file);
  free_prepared (data->prepared_symbols);
  data->prepared_symbols = nullptr;
}

oxel_link_needed_node *
oxel_elf_link_needed_list (oxel *, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  return table != nullptr ? table->needed_list : nullptr;
}

oxel_link_needed_node *
oxel_elf_link_runpath_list (oxel *, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  return table != nullptr ? table->runpath_list : nullptr;
}

bool
oxel_elf_read_needed_entries (oxel *file, oxel_link_needed_node **list)
{
  *list = nullptr;
  if (!elf_object (file))
    return true;
  dynamic_info dyn;
  if (!read_dynamic_section (file, dyn))
    return false;
  // Newest first, as the entries are met.
  oxel_link_needed_node *reversed = nullptr;
  for (oxel_link_needed_node *n = dyn.needed; n != nullptr;)
    {
      oxel_link_needed_node *next = n->next;
      n->next = reversed;
      reversed = n;
      n = next;
    }
  *list = reversed;
  return true;
}

bool
_oxel_elf_notify_asneeded (oxel *file, oxel_link_info *info, int action)
{
  return info->hooks->traced_symbol (info, nullptr, nullptr, file, nullptr, (oxel_vma) action, 0);
}

bool
oxel_elf_sections_same_type (oxel *file, asection *section, oxel *other_file, asection *other_section)
{
  if (file == nullptr || other_file == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF
      || other_file->vector->flavour != OXEL_FLAVOUR_ELF || section == nullptr || other_section == nullptr
      || section->format_data == nullptr || other_section->format_data == nullptr)
    return true;
  return oxel_elf_section_data (section)->this_hdr.sh_type == oxel_elf_section_data (other_section)->this_hdr.sh_type;
}
