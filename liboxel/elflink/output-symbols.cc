// The symbols of a final link's output. Every .symtab symbol is staged
// through one routine (from the driver, the input walk, the walk over the
// link table and back-end hooks) into the link table's output_strings
// array, but for the pieces of plain globals that the walk ahead gives
// their places in order and the threads copy there; once all are staged
// the driver enters their names into the string builder, lays the strings
// out and writes the whole array in one block. ELF wants all locals
// first, so the link table is walked twice: once for the globals that
// ended up local, once for the rest. The globals pass also fills each
// dynamic symbol's .dynsym, .hash and .gnu.version entries.
#include "elflink/output-symbols.h"
#include "elf/elf-local.h"
#include "oxel-internal.h"
#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
bool
relocatable_output (const oxel_link_info *info)
{
  return info->output_kind == OXEL_OUTPUT_RELOCATABLE;
}

bool
name_is_kept (const oxel_link_info *info, const char *name)
{
  return info->keep_names != nullptr && oxel_hash_lookup (info->keep_names, name, false, false) != nullptr;
}

// NAME with the text from its first '@' up to its last cut out, so that a
// shared object's default version "name@@V" is written as "name@V"; NAME
// itself when it has at most one '@'. Null when memory ran out.
const char *
versioned_name (oxel *output, const char *name)
{
  const char *first = strchr (name, '@');
  const char *last = strrchr (name, '@');
  if (first == last)
    return name;
  size_t head = (size_t) (first - name);
  size_t tail = strlen (last);
  auto *copy = static_cast<char *> (oxel_arena_alloc (output, head + tail + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, name, head);
  memcpy (copy + head, last, tail + 1);
  return copy;
}

// NAME followed by '.' and the number of locals of that name written so
// far, in hexadecimal: the first foo is foo.0, the eleventh foo.a.
const char *
unique_local_name (elf_final_link_info *final_link, const char *name)
{
  auto *entry = reinterpret_cast<local_name_entry *> (
    oxel_hash_lookup (&final_link->local_name_table, name, true, false));
  if (entry == nullptr)
    return nullptr;
  if (entry->length == 0)
    entry->length = strlen (name);
  char number[24];
  int digits = snprintf (number, sizeof number, ".%lx", (unsigned long) entry->count);
  auto *copy = static_cast<char *> (oxel_arena_alloc (final_link->output_file, entry->length + digits + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, name, entry->length);
  memcpy (copy + entry->length, number, (size_t) digits + 1);
  entry->count++;
  return copy;
}

const char *
visibility_word (unsigned other)
{
  switch (elf_st_visibility (other))
    {
    case STV_PROTECTED:
      return "protected";
    case STV_HIDDEN:
      return "hidden";
    case STV_INTERNAL:
      return "internal";
    default:
      return nullptr;
    }
}

// Whether a versioned shared library the link loaded defines ENTRY.
bool
versioned_library_defines (oxel_link_info *info, elf_link_hash_entry *entry)
{
  return elf_link_check_versioned_symbol (info, get_elf_backend_data (info->output_file), entry);
}

// An undefined symbol a shared library needs and nothing
// defines goes to the linker, which decides whether the link fails.
void
report_undefined_from_shared (oxel_link_info *info, elf_link_hash_entry *entry)
{
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  if (record->undef_is_ignorable != nullptr && record->undef_is_ignorable (info, entry))
    return;
  if (!entry->ref_by_shared_nonweak || (entry->ref_by_object && !info->gc_enabled)
      || info->ignore_unresolved_in_shared || versioned_library_defines (info, entry))
    return;
  if (info->hooks != nullptr && info->hooks->unresolved_reference != nullptr)
    info->hooks->unresolved_reference (info, entry->base.root.string,
                                       entry->ref_by_object ? nullptr : entry->base.u.undefined.file, nullptr, 0,
                                       !info->warn_unresolved);
}

// The file a symbol's definition lies in, for messages: the output for the
// absolute section.
oxel *
defining_file (oxel_link_info *info, elf_link_hash_entry *entry)
{
  elf_link_hash_entry *real = elf_follow_links (info, entry);
  if (real == nullptr || (real->base.kind != LINK_SYM_DEFINED && real->base.kind != LINK_SYM_WEAK_DEFINED))
    return info->output_file;
  asection *section = real->base.u.defined.section;
  return section == &oxel_abs_section || section->owner == nullptr ? info->output_file : section->owner;
}

// Whether FILE holds a compiler plugin's symbols. Such files are made only
// once a plugin is loaded, so without one the file, one of hundreds spread
// over memory, is not read for each of a walk's symbols.
bool
input_is_ir (const oxel_link_info *info, const oxel *file)
{
  return info->plugin_active && elf_input_is_ir (file);
}

// Whether the symbol stays out of .symtab.
bool
strip_rule (oxel_link_info *info, elf_link_hash_entry *entry)
{
  const oxel_link_hash_entry &b = entry->base;
  if (entry->output_index == -2)
    return false;
  if ((entry->def_by_shared || entry->ref_by_shared || b.kind == LINK_SYM_NEW) && !entry->def_by_object
      && !entry->ref_by_object)
    return true;
  if (info->strip_mode == 3 || (info->strip_mode == 2 && !name_is_kept (info, b.root.string)))
    return true;
  if (b.kind == LINK_SYM_DEFINED || b.kind == LINK_SYM_WEAK_DEFINED)
    {
      asection *section = b.u.defined.section;
      if (info->strip_discarded && oxel_elf_local::section_discarded (section))
        return true;
      return (section->flags & LINKER_CREATED) == 0 && input_is_ir (info, section->owner);
    }
  if (b.kind == LINK_SYM_UNDEFINED || b.kind == LINK_SYM_WEAK_UNDEFINED)
    return input_is_ir (info, b.u.undefined.file);
  return false;
}

// The word width of the .hash section of FINAL_LINK; 0 when it has none of
// the widths a .hash word can have.
unsigned
hash_word_width (const elf_final_link_info *final_link)
{
  unsigned width = (unsigned) oxel_elf_section_data (final_link->hash_section->output_section)->this_hdr.sh_entsize;
  return width == 1 || width == 2 || width == 4 || width == 8 ? width : 0;
}

// Whether the .hash section has room for the chain word of dynamic index
// INDEX.
bool
hash_section_holds (const elf_final_link_info *final_link, unsigned width, uint64_t index)
{
  const asection *hash = final_link->hash_section;
  uint64_t buckets = elf_link_table (final_link->link_info)->hash_bucket_count;
  uint64_t words = hash->size / width;
  return !(buckets == 0 || hash->contents == nullptr || buckets > words || 2 + buckets > words
           || index >= words - 2 - buckets);
}

// The .hash word of WIDTH bytes at WORD; and VALUE written there. A walk
// links every dynamic symbol in: the usual width of 4 bytes is read and
// written whole.
uint64_t
get_hash_word (const oxel_byte *word, unsigned width, bool big)
{
  if (width != 4)
    return oxel_get_bits (word, (int) width * 8, big);
  uint32_t value;
  memcpy (&value, word, 4);
  return big == (std::endian::native == std::endian::big) ? value : __builtin_bswap32 (value);
}

void
put_hash_word (uint64_t value, oxel_byte *word, unsigned width, bool big)
{
  if (width != 4)
    return oxel_put_bits (value, word, (int) width * 8, big);
  auto narrow = (uint32_t) value;
  if (big != (std::endian::native == std::endian::big))
    narrow = __builtin_bswap32 (narrow);
  memcpy (word, &narrow, 4);
}

// The .hash word of bucket BUCKET.
oxel_byte *
hash_bucket_word (const elf_final_link_info *final_link, unsigned width, uint64_t bucket)
{
  return final_link->hash_section->contents + (2 + bucket) * width;
}

// Links dynamic index INDEX into the front of .hash bucket BUCKET's chain.
void
link_into_hash (elf_final_link_info *final_link, unsigned width, uint64_t bucket, uint64_t index)
{
  oxel *output = final_link->output_file;
  uint64_t buckets = elf_link_table (final_link->link_info)->hash_bucket_count;
  oxel_byte *bucket_word = hash_bucket_word (final_link, width, bucket);
  oxel_byte *chain_word = final_link->hash_section->contents + (2 + buckets + index) * width;
  bool big = output->vector->data_byte_order == OXEL_ENDIAN_BIG;
  put_hash_word (get_hash_word (bucket_word, width, big), chain_word, width, big);
  put_hash_word (index, bucket_word, width, big);
}

// The entry's .hash bucket and chain words.
bool
enter_in_hash_section (elf_final_link_info *final_link, elf_link_hash_entry *entry)
{
  unsigned width = hash_word_width (final_link);
  if (width == 0)
    OXEL_ABORT ();
  uint64_t index = (uint64_t) entry->dynamic_index;
  if (!hash_section_holds (final_link, width, index))
    {
      // The hash section was sized for fewer symbols than are dynamic.
      _oxel_report_error ("%pB: dynamic symbol `%s' (index %ld) does not fit in section %pA", final_link->output_file,
                          entry->base.root.string, (long) index, final_link->hash_section);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  link_into_hash (final_link, width, entry->name_hash % elf_link_table (final_link->link_info)->hash_bucket_count,
                  index);
  return true;
}

// The entry's .gnu.version entry.
void
enter_version (elf_final_link_info *final_link, const elf_link_hash_entry *entry)
{
  oxel_link_info *info = final_link->link_info;
  Elf_Internal_VersionSym version;
  bool regular = entry->def_by_object || (!entry->def_by_shared && entry->base.kind == LINK_SYM_DEFINED);
  if (regular)
    {
      oxel_version_node *node = elf_entry_version_node (info, entry);
      version.vs_vers = node == nullptr ? 1 : (uint16_t) (node->vernum + 1);
      if (info->create_default_symver)
        version.vs_vers++;
    }
  else
    {
      Elf_Internal_VersionDef *definition = elf_entry_version_def (info, entry);
      if (definition == nullptr
          || (oxel_elf_get_needed_mode (definition->owner) & (LIB_AS_NEEDED | LIB_DT_NEEDED | LIB_NO_NEEDED)) != 0)
        version.vs_vers = 1;
      else
        version.vs_vers = (uint16_t) (definition->need_index + 1);
    }
  if (entry->version_state == ELF_VERSION_HIDDEN && entry->def_by_object)
    version.vs_vers |= 0x8000;
  _oxel_elf_put_versym (final_link->output_file, &version,
                        final_link->versym_section->contents + (uint64_t) entry->dynamic_index * 2);
}

// SYMBOL into .dynsym at the entry's index, with its .hash
// and .gnu.version entries.
bool
write_dynamic_symbol (elf_final_link_info *final_link, elf_link_hash_entry *entry, Elf_Internal_Sym symbol)
{
  oxel *output = final_link->output_file;
  oxel_link_info *info = final_link->link_info;
  elf_link_global_table *table = elf_link_table (info);
  const char *name = entry->base.root.string;
  if ((!oxel_output_is_executable (info) || entry->ref_by_shared || !entry->def_by_object)
      && elf_entry_version_def (info, entry) == nullptr)
    {
      const char *at = elf_entry_version_at (entry);
      if (at != nullptr && at[1] != '\0')
        {
          _oxel_report_error ("%pB: no symbol version section for versioned symbol `%s'", output, name);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
    }
  symbol.st_name = entry->dynstr_offset;
  if (!elf_check_dynsym_section_index (output, &symbol))
    return false;
  if (info->hooks != nullptr && info->hooks->ctf_dynsym_added != nullptr)
    info->hooks->ctf_dynsym_added (info, (unsigned long) entry->dynamic_index, &symbol);
  asection *dynsym = table->dynsym_section;
  const elf_backend_data *record = get_elf_backend_data (output);
  unsigned size = record->s->symbol_bytes;
  uint64_t index = (uint64_t) entry->dynamic_index;
  if (dynsym->contents == nullptr || index >= dynsym->size / size)
    {
      _oxel_report_error ("%pB: dynamic symbol `%s' (index %ld) does not fit in section %pA", output, name,
                          (long) index, dynsym);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  record->s->swap_symbol_out (output, &symbol, dynsym->contents + index * size, nullptr);
  if (final_link->hash_section != nullptr && !enter_in_hash_section (final_link, entry))
    return false;
  if (final_link->versym_section != nullptr && final_link->versym_section->contents != nullptr)
    {
      if (index >= final_link->versym_section->size / 2)
        {
          _oxel_report_error ("%pB: dynamic symbol `%s' (index %ld) does not fit in section %pA", output, name,
                              (long) index, final_link->versym_section);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      enter_version (final_link, entry);
    }
  return true;
}

// Whether a real section index of SYMBOL is too big for .dynsym.
bool
dynsym_index_clashes (const Elf_Internal_Sym *symbol)
{
  constexpr uint32_t first_reserved = 0xff00;
  return symbol->st_shndx >= first_reserved && symbol->st_shndx < 0xffffff00u;
}

// Whether write_dynamic_symbol writes SYMBOL for ENTRY without a message:
// its checks, made ahead of the walk. ENTRY is not a warning entry.
bool
dynamic_symbol_fits (const elf_final_link_info *final_link, const elf_link_hash_entry *entry,
                     const Elf_Internal_Sym &symbol)
{
  oxel_link_info *info = final_link->link_info;
  if ((!oxel_output_is_executable (info) || entry->ref_by_shared || !entry->def_by_object)
      && elf_entry_version_def (info, entry) == nullptr)
    {
      const char *at = elf_entry_version_at (entry);
      if (at != nullptr && at[1] != '\0')
        return false;
    }
  if (dynsym_index_clashes (&symbol))
    return false;
  const asection *dynsym = elf_link_table (info)->dynsym_section;
  unsigned size = get_elf_backend_data (final_link->output_file)->s->symbol_bytes;
  auto index = (uint64_t) entry->dynamic_index;
  if (dynsym->contents == nullptr || index >= dynsym->size / size || index > UINT32_MAX)
    return false;
  if (final_link->hash_section != nullptr)
    {
      unsigned width = hash_word_width (final_link);
      if (width == 0 || !hash_section_holds (final_link, width, index))
        return false;
    }
  const asection *versym = final_link->versym_section;
  return versym == nullptr || versym->contents == nullptr || index < versym->size / 2;
}

// What write_dynamic_symbol writes at the entry's own places, once
// dynamic_symbol_fits said yes: SYMBOL (its st_name the .dynstr index)
// into .dynsym and the entry's .gnu.version word. The .hash chains and
// the CTF hook follow the walk's order.
void
write_dynamic_symbol_apart (elf_final_link_info *final_link, const elf_link_hash_entry *entry,
                            const Elf_Internal_Sym &symbol)
{
  oxel *output = final_link->output_file;
  asection *dynsym = elf_link_table (final_link->link_info)->dynsym_section;
  const elf_backend_data *record = get_elf_backend_data (output);
  unsigned size = record->s->symbol_bytes;
  record->s->swap_symbol_out (output, &symbol, dynsym->contents + (uint64_t) entry->dynamic_index * size, nullptr);
  if (final_link->versym_section != nullptr && final_link->versym_section->contents != nullptr)
    enter_version (final_link, entry);
}

bool
walk_failure (extsym_walk_state *state)
{
  state->walk_failed = true;
  return false;
}
} // namespace

oxel_hash_entry *
local_name_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (local_name_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  auto *local = reinterpret_cast<local_name_entry *> (entry);
  local->root.next = nullptr;
  local->root.string = name;
  local->root.hash = 0;
  local->count = 0;
  local->length = 0;
  return entry;
}

bool
elf_check_dynsym_section_index (oxel *output, const Elf_Internal_Sym *symbol)
{
  if (dynsym_index_clashes (symbol))
    {
      _oxel_report_error ("%pB: too many sections: %d (>= %d)", output, (int) output->section_count, 0xff00);
      oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
      return false;
    }
  return true;
}

namespace
{
// Tells the linker of a local output symbol as a reader of the output will
// see it: a final link's values are addresses already, a relocatable one's
// are offsets in their section.
void
note_local_symbol (oxel_link_info *info, const char *name, const Elf_Internal_Sym *symbol, asection *section)
{
  asection *out = section != nullptr && section->output_section != nullptr ? section->output_section : section;
  if (out == nullptr)
    return;
  oxel_vma address = symbol->st_value;
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    address += out->vma;
  info->output_local_symbol (info, name != nullptr ? name : "", out, address);
}

[[gnu::always_inline]] inline int stage_named_symbol (elf_final_link_info *final_link, const char *name,
                                                     const Elf_Internal_Sym *symbol, asection *section);
}

int
elf_link_stage_symbol (elf_final_link_info *final_link, const char *name, Elf_Internal_Sym *symbol,
                       asection *section, elf_link_hash_entry *entry)
{
  oxel *output = final_link->output_file;
  oxel_link_info *info = final_link->link_info;
  elf_object_data *data = oxel_elf_object_data (output);
  OXEL_ASSERT (data->symtab_index != 0);

  const elf_backend_data *record = get_elf_backend_data (output);
  if (record->on_output_symbol != nullptr)
    {
      int verdict = record->on_output_symbol (info, name, symbol, section, entry);
      if (verdict != 1)
        return verdict;
    }

  // The name enters the string builder with the others, in this same
  // order, once every symbol is staged. A global's name is not read here,
  // each of them a wait on memory: they are all read as they enter, where
  // an empty one gets the empty string's index 0, as if it had none.
  if (name == nullptr || (entry == nullptr && *name == '\0'))
    symbol->st_name = ELF_STAGED_NO_NAME;
  else
    {
      if (entry != nullptr)
        {
          if (entry->def_by_shared && entry->version_state == ELF_VERSION_DEFAULT)
            name = versioned_name (output, name);
        }
      else if (info->unique_symbol && elf_st_bind (symbol->st_info) == STB_LOCAL
               && elf_st_type (symbol->st_info) != STT_SECTION && elf_st_type (symbol->st_info) != STT_FILE)
        name = unique_local_name (final_link, name);
      if (name == nullptr)
        return 0;
      symbol->st_name = (uint64_t) (uintptr_t) name;
    }
  return stage_named_symbol (final_link, name, symbol, section);
}

namespace
{
void settle_owed_staging (elf_final_link_info *final_link);

// Makes room in TABLE's staged symbols for symbol COUNT of FINAL_LINK's
// output: false when there can be no more symbols (reported) or memory ran
// out.
[[gnu::noinline]] bool
grow_staged_symbols (elf_final_link_info *final_link, elf_link_global_table *table, uint64_t count)
{
  oxel *output = final_link->output_file;
  if (count == UINT32_MAX)
    {
      _oxel_report_error ("%pB: too many symbols", output);
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  if (count >= table->output_string_capacity || table->output_strings == nullptr)
    {
      // The array moves: the threads must not be copying into it.
      settle_owed_staging (final_link);
      uint64_t capacity = table->output_string_capacity < 20 ? 20 : table->output_string_capacity;
      while (capacity <= count)
        capacity *= 2;
      xmem_cancel_prefault (table->output_strings);
      void *grown = oxel_heap_realloc (table->output_strings, capacity * sizeof (elf_staged_symbol));
      if (grown == nullptr)
        return false;
      table->output_strings = grown;
      table->output_string_capacity = capacity;
    }
  return true;
}

// Stages SYMBOL, whose st_name holds its name's address (NAME) or
// ELF_STAGED_NO_NAME, past every back-end hook: 1 staged, 0 failure.
// Inline: the walk ahead stages most of a link's symbols through it, one
// after the other, in order.
int
stage_named_symbol (elf_final_link_info *final_link, const char *name, const Elf_Internal_Sym *symbol,
                    asection *section)
{
  oxel *output = final_link->output_file;
  oxel_link_info *info = final_link->link_info;
  if (elf_st_type (symbol->st_info) == STT_GNU_IFUNC)
    oxel_elf_object_data (output)->flag_word |= ELF_OBJECT_USES_IFUNC;
  if (elf_st_bind (symbol->st_info) == STB_GNU_UNIQUE)
    oxel_elf_object_data (output)->flag_word |= ELF_OBJECT_USES_UNIQUE;
  if (elf_st_bind (symbol->st_info) == STB_LOCAL && info->output_local_symbol != nullptr)
    note_local_symbol (info, name, symbol, section);

  elf_link_global_table *table = elf_link_table (info);
  uint64_t count = output->symbol_count;
  if ((count == UINT32_MAX || count >= table->output_string_capacity || table->output_strings == nullptr)
      && !grow_staged_symbols (final_link, table, count))
    return 0;
  auto *staged = static_cast<elf_staged_symbol *> (table->output_strings) + count;
  staged->symbol = *symbol;
  output->symbol_count = (uint32_t) (count + 1);
  return 1;
}

// What the steps up to the staging made of an entry.
enum class extsym_verdict
{
  skip,         // nothing more to do
  stage,        // the symbol is staged
  failed,       // the walk fails (reported)
  in_order      // only a walk in order can settle it
};

// Steps 1 to 12 of elf_link_output_extsym for the entry BASE: the entry
// (a warning's target), its symbol and its section. AHEAD: on a helper
// thread ahead of the walk, where every step that reports, writes outside
// the entry or asks a back end for more than the symbol answers in_order
// instead, having done nothing; the .dynsym, .hash and .gnu.version
// entries are not written there either, but *DYNAMIC set says that they
// would be, with no message, from the symbol as it is then (a verdict of
// skip then leaves out only the .symtab symbol).
template <bool Ahead>
extsym_verdict
settle_extsym (extsym_walk_state *state, oxel_link_hash_entry *base, elf_link_hash_entry *&entry_out,
               Elf_Internal_Sym &symbol, asection *&section_out, bool *dynamic = nullptr)
{
  elf_final_link_info *final_link = state->final_link;
  oxel_link_info *info = final_link->link_info;
  oxel *output = final_link->output_file;
  elf_link_global_table *table = elf_link_table (info);
  const elf_backend_data *record = get_elf_backend_data (output);
  auto fail = [state] {
    if constexpr (Ahead)
      return extsym_verdict::in_order;
    else
      {
        walk_failure (state);
        return extsym_verdict::failed;
      }
  };

  // 1. A warning entry stands for the entry it warns about.
  elf_link_hash_entry *entry = elf_entry (base);
  if (entry->base.kind == LINK_SYM_WARNING)
    {
      entry = elf_entry (entry->base.u.indirect.target);
      if (entry->base.kind == LINK_SYM_NEW)
        return extsym_verdict::skip;
    }
  entry_out = entry;

  // 2. Each pass takes its own half of the table.
  if (state->locals_pass != (entry->forced_local != 0))
    return extsym_verdict::skip;

  oxel_link_sym_kind kind = entry->base.kind;
  const char *name = entry->base.root.string;

  // 3. References from shared libraries that nothing defines.
  if (kind == LINK_SYM_UNDEFINED)
    {
      if constexpr (Ahead)
        return extsym_verdict::in_order;
      report_undefined_from_shared (info, entry);
      if (entry->output_index == -3)
        return extsym_verdict::skip;
    }

  // 4. A definition made local that a shared library still refers to.
  if (oxel_output_is_executable (info) && entry->forced_local && entry->def_by_object && entry->ref_by_shared
      && entry->ref_by_shared_nonweak && !entry->shared_def_seen)
    {
      if constexpr (Ahead)
        return extsym_verdict::in_order;
      if (!versioned_library_defines (info, entry))
        {
          const char *word = visibility_word (entry->other);
          const char *kind_word
            = word != nullptr && elf_st_visibility (entry->other) != STV_PROTECTED ? word : "local";
          _oxel_report_error ("%pB: %s symbol `%s' in %pB is referenced by DSO", output, kind_word, name,
                              defining_file (info, entry));
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return fail ();
        }
    }

  // 5. Whether .symtab leaves it out.
  bool strip = strip_rule (info, entry);
  bool hard_strip = strip;
  if (!strip && kind == LINK_SYM_WEAK_UNDEFINED && !entry->has_output_reloc)
    strip = true;
  if (strip && entry->dynamic_index == -1 && entry->type != STT_GNU_IFUNC && !entry->forced_local)
    return extsym_verdict::skip;

  // 6. The symbol.
  symbol = Elf_Internal_Sym {};
  symbol.st_size = entry->size;
  symbol.st_other = entry->other;
  symbol.st_target_internal = entry->target_internal;
  asection *section = nullptr;
  switch (kind)
    {
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      section = &oxel_und_section;
      symbol.st_shndx = SHN_UNDEF;
      symbol.st_value = 0;
      break;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      {
        asection *input = entry->base.u.defined.section;
        section = input;
        asection *placed = input->output_section;
        if (placed != nullptr)
          {
            symbol.st_shndx = _oxel_elf_section_to_index (output, placed);
            if (symbol.st_shndx == SHN_BAD)
              {
                if constexpr (Ahead)
                  return extsym_verdict::in_order;
                _oxel_report_error ("%pB: could not find output section %pA for input section %pA", output, placed,
                                    input);
                oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
                return fail ();
              }
            symbol.st_value = entry->base.u.defined.value + input->offset_in_output;
            if (!relocatable_output (info))
              {
                symbol.st_value += placed->vma;
                if (entry->type == STT_TLS && table->tls_section != nullptr)
                  symbol.st_value -= table->tls_section->vma;
              }
          }
        else
          {
            if constexpr (Ahead)
              return extsym_verdict::in_order;
            OXEL_ASSERT (input->owner == nullptr || elf_input_is_shared (input->owner));
            symbol.st_shndx = SHN_UNDEF;
            section = &oxel_und_section;
          }
      }
      break;
    case LINK_SYM_COMMON:
      if constexpr (Ahead)
        return extsym_verdict::in_order;
      section = entry->base.u.common.info->section;
      symbol.st_shndx = record->common_index_of (section);
      symbol.st_value = (oxel_vma) 1 << entry->base.u.common.info->align_log2;
      break;
    case LINK_SYM_INDIRECT:
      return extsym_verdict::skip;
    default:
      if constexpr (Ahead)
        return extsym_verdict::in_order;
      OXEL_ABORT ();
    }

  unsigned type = entry->type;
  if (type == STT_OBJECT || type == STT_COMMON)
    {
      if (kind == LINK_SYM_COMMON)
        type = elf_link_convert_common_type (info, type);
      else if (kind == LINK_SYM_DEFINED || kind == LINK_SYM_WEAK_DEFINED)
        {
          bool common = record->sym_is_common_def (&symbol);
          if (Ahead && common)
            return extsym_verdict::in_order;
          type = common ? elf_link_convert_common_type (info, type) : STT_OBJECT;
        }
    }
  unsigned bind;
  if (entry->forced_local)
    {
      bind = STB_LOCAL;
      symbol.st_other &= ~0x3u;
    }
  else if (entry->unique_global && entry->def_by_object)
    bind = STB_GNU_UNIQUE;
  else if (kind == LINK_SYM_WEAK_DEFINED || kind == LINK_SYM_WEAK_UNDEFINED)
    bind = STB_WEAK;
  else
    bind = STB_GLOBAL;
  symbol.st_info = elf_st_info (bind, type);

  // 7. The back end settles PLT, GOT and dynamic relocations.
  bool ifunc_here = entry->type == STT_GNU_IFUNC && entry->def_by_object && !relocatable_output (info);
  bool dynamic_here = false;
  if (table->dynamic_sections_made && (entry->dynamic_index != -1 || entry->forced_local))
    {
      if (oxel_output_is_pic (info))
        dynamic_here = !(entry->forced_local && kind == LINK_SYM_WEAK_UNDEFINED
                         && elf_st_visibility (entry->other) != STV_DEFAULT);
      else
        dynamic_here = !entry->forced_local;
    }
  if (ifunc_here || dynamic_here)
    {
      if (record->complete_dynamic_symbol != nullptr)
        {
          if constexpr (Ahead)
            {
              if (record->complete_dynamic_symbol_apart == nullptr
                  || !record->complete_dynamic_symbol_apart (output, info, entry, &symbol))
                return extsym_verdict::in_order;
            }
          else if (!record->complete_dynamic_symbol (output, info, entry, &symbol))
            return fail ();
        }
      strip = strip && hard_strip;
    }

  // 8. References the output keeps undefined.
  if (symbol.st_shndx == SHN_UNDEF)
    {
      unsigned now = elf_st_bind (symbol.st_info);
      if (entry->ref_by_object && (now == STB_GLOBAL || now == STB_WEAK))
        {
          unsigned t = elf_st_type (symbol.st_info);
          if (t == STT_GNU_IFUNC)
            t = STT_FUNC;
          symbol.st_info = elf_st_info (entry->ref_by_object_nonweak ? STB_GLOBAL : STB_WEAK, t);
        }
      if (entry->def_by_shared && !entry->def_by_object)
        symbol.st_size = 0;
    }

  // 9. A symbol of restricted visibility must be defined by the link.
  if (!relocatable_output (info) && kind == LINK_SYM_UNDEFINED && !entry->def_by_object
      && elf_st_visibility (entry->other) != STV_DEFAULT && elf_st_bind (symbol.st_info) != STB_WEAK)
    {
      if constexpr (Ahead)
        return extsym_verdict::in_order;
      _oxel_report_error ("%pB: %s symbol `%s' isn't defined", output, visibility_word (entry->other), name);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return fail ();
    }

  // 10. .dynsym, .hash and .gnu.version.
  asection *dynsym = table->dynsym_section;
  if (entry->dynamic_index != -1 && table->dynamic_sections_made && dynsym != nullptr
      && !oxel_elf_local::section_discarded (dynsym))
    {
      if constexpr (Ahead)
        {
          if (!dynamic_symbol_fits (final_link, entry, symbol))
            return extsym_verdict::in_order;
          *dynamic = true;
        }
      else if (!write_dynamic_symbol (final_link, entry, symbol))
        return fail ();
    }
  // 11. An undefined symbol that is not dynamic is written only where a
  // later link or the collector's roots need it.
  else if (section == &oxel_und_section && entry->output_index != -2
           && !(!strip
                && (relocatable_output (info) || (entry->gc_mark && elf_st_bind (symbol.st_info) == STB_GLOBAL))))
    return extsym_verdict::skip;

  // 12.
  if (strip || (section->flags & EXCLUDE) != 0)
    return extsym_verdict::skip;
  section_out = section;
  return extsym_verdict::stage;
}
}

namespace
{
// 13. The globals made local follow an unnamed file symbol, so that they
// are not taken for the last input's: staged before the first of them.
bool
stage_file_symbol_first (extsym_walk_state *state)
{
  elf_final_link_info *final_link = state->final_link;
  if (state->locals_pass && final_link->file_sym_count != 0 && !state->file_symbol_written)
    {
      Elf_Internal_Sym file {};
      file.st_info = elf_st_info (STB_LOCAL, STT_FILE);
      file.st_shndx = SHN_ABS;
      if (elf_link_stage_symbol (final_link, nullptr, &file, &oxel_und_section, nullptr) == 0)
        return false;
      state->file_symbol_written = true;
    }
  return true;
}
}

bool
elf_link_output_extsym (oxel_link_hash_entry *base, void *data)
{
  auto *state = static_cast<extsym_walk_state *> (data);
  elf_final_link_info *final_link = state->final_link;
  oxel *output = final_link->output_file;
  elf_link_hash_entry *entry = nullptr;
  Elf_Internal_Sym symbol;
  asection *section = nullptr;
  switch (settle_extsym<false> (state, base, entry, symbol, section))
    {
    case extsym_verdict::skip:
      return true;
    case extsym_verdict::failed:
      return false;
    case extsym_verdict::stage:
      break;
    case extsym_verdict::in_order:
      OXEL_ABORT ();
    }

  if (!stage_file_symbol_first (state))
    return walk_failure (state);

  // 14.
  int staged = elf_link_stage_symbol (final_link, entry->base.root.string, &symbol, section, entry);
  if (staged == 0)
    return walk_failure (state);
  if (staged == 1)
    entry->output_index = (int64_t) output->symbol_count - 1;
  else if (entry->output_index == -2)
    OXEL_ABORT ();
  return true;
}

namespace
{
// An entry the walk ahead did not leave out: its .symtab symbol ready to
// stage (st_name the name's address, or ELF_STAGED_NO_NAME) and its
// .dynsym symbol written, or an entry for elf_link_output_extsym in its
// turn.
struct extsym_ahead_record
{
  elf_link_hash_entry *entry;
  asection *section;
  Elf_Internal_Sym symbol;
  // The entry's place among its slot's dynamic records, or no_dynamic.
  uint32_t dynamic;
  bool in_order;
  bool staged;
};

constexpr uint32_t no_dynamic = UINT32_MAX;

// A dynamic symbol written ahead: as it went into .dynsym (st_name its
// .dynstr index), with its index there and its .hash bucket, for the CTF
// hook and the .hash chains. Kept apart, so that a static link's records
// stay small.
struct extsym_dynamic_record
{
  Elf_Internal_Sym symbol;
  uint64_t hash_bucket;
  uint32_t index;
};

// What one slot of a walk ahead keeps. Each thread grows its slot's lists
// record by record: a slot has its cache lines to itself, or every record
// would take the line of the neighbouring slots' list ends from the thread
// filling them.
struct alignas (64) extsym_ahead_slot
{
  std::vector<extsym_ahead_record> records;
  std::vector<extsym_dynamic_record> dynamic;
  // The records of the slot's last piece finished whose entries still
  // wait for their symbol indexes (none once the slot's next piece is
  // prepared, whether or not it is finished).
  std::pair<size_t, size_t> unindexed {0, 0};
  // Of the piece being prepared: its staged records, its records left to
  // the walk in order, the flag words its staged symbols set, and whether
  // any of them is a local.
  uint64_t staged = 0;
  uint64_t in_order = 0;
  uint32_t flag_bits = 0;
  bool any_local = false;
  // A piece whose records are all staged is given its place in the
  // staged symbols in walk order, from OWED_BASE on, but copied there,
  // with its entries' indexes, on the thread that prepares the slot's
  // next piece (or on the walk's, before the array moves).
  xparallel_owed_work owed;
  uint64_t owed_base = 0;
};

struct extsym_ahead_state
{
  extsym_walk_state *walk;
  std::vector<extsym_ahead_slot> slots;
};

// Gives the entries of the records of LIST from FIRST to END, staged with
// their symbol indexes in their symbols' st_name, those indexes. The
// entries lie all over memory: they are asked for some records ahead.
void
give_symbol_indexes (std::vector<extsym_ahead_record> &list, size_t first, size_t end)
{
  constexpr size_t ahead = 16;
  for (size_t i = first; i < end; i++)
    {
      if (i + ahead < end && list[i + ahead].staged)
        __builtin_prefetch (&list[i + ahead].entry->output_index, 1);
      if (list[i].staged)
        list[i].entry->output_index = (int64_t) list[i].symbol.st_name;
    }
}

// Copies the staged records of MINE's last piece to the places the walk
// gave them and gives their entries those indexes, unless another thread
// has taken the copy; once it returns the copy is done.
void
copy_owed (elf_final_link_info *final_link, extsym_ahead_slot &mine)
{
  mine.owed.settle ([&] {
    auto *staged = static_cast<elf_staged_symbol *> (elf_link_table (final_link->link_info)->output_strings)
                   + mine.owed_base;
    std::vector<extsym_ahead_record> &list = mine.records;
    constexpr size_t ahead = 16;
    for (size_t i = 0; i < list.size (); i++)
      {
        if (i + ahead < list.size ())
          __builtin_prefetch (&list[i + ahead].entry->output_index, 1);
        staged[i].symbol = list[i].symbol;
        list[i].entry->output_index = (int64_t) (mine.owed_base + i);
      }
  });
}

// Every copy the threads still owe the staged symbols of FINAL_LINK, done.
void
settle_owed_staging (elf_final_link_info *final_link)
{
  if (final_link->staging_owed == nullptr)
    return;
  for (extsym_ahead_slot &slot : static_cast<extsym_ahead_state *> (final_link->staging_owed)->slots)
    copy_owed (final_link, slot);
}

// The symbol indexes a slot's last piece left for later, and the slot's
// list emptied; on the thread that prepares the slot's next piece.
void
index_last_piece (size_t slot, void *data)
{
  auto *ahead = static_cast<extsym_ahead_state *> (data);
  extsym_ahead_slot &mine = ahead->slots[slot];
  copy_owed (ahead->walk->final_link, mine);
  give_symbol_indexes (mine.records, mine.unindexed.first, mine.unindexed.second);
  mine.records.clear ();
  mine.dynamic.clear ();
  mine.unindexed = {0, 0};
  mine.staged = 0;
  mine.in_order = 0;
  mine.flag_bits = 0;
  mine.any_local = false;
}

// Steps 1 to 12 and the back end's say, for an entry ahead of the walk;
// the entry's own .dynsym and .gnu.version entries are written here.
void
prepare_extsym (size_t slot, oxel_link_hash_entry *base, void *data)
{
  auto *ahead = static_cast<extsym_ahead_state *> (data);
  elf_final_link_info *final_link = ahead->walk->final_link;
  elf_link_hash_entry *entry = nullptr;
  asection *section = nullptr;
  bool dynamic = false;
  // The symbol is settled in its place in the list: a copy would read its
  // fields back in wider words than they were just written in, each read a
  // stall until the writes are done.
  std::vector<extsym_ahead_record> &list = ahead->slots[slot].records;
  extsym_ahead_record &record = list.emplace_back ();
  Elf_Internal_Sym &symbol = record.symbol;
  extsym_verdict verdict = settle_extsym<true> (ahead->walk, base, entry, symbol, section, &dynamic);
  if (verdict == extsym_verdict::skip && !dynamic)
    {
      list.pop_back ();
      return;
    }
  record.entry = entry;
  record.dynamic = no_dynamic;
  record.in_order = verdict == extsym_verdict::in_order;
  // What goes into .dynsym is the symbol as the steps left it, before the
  // back end's say on the .symtab one.
  Elf_Internal_Sym dynamic_symbol {};
  if (dynamic)
    dynamic_symbol = symbol;
  if (verdict == extsym_verdict::stage)
    {
      const elf_backend_data *backend = get_elf_backend_data (final_link->output_file);
      const char *name = entry->base.root.string;
      int say = backend->on_output_symbol != nullptr
                  ? backend->on_output_symbol (final_link->link_info, name, &symbol, section, entry)
                  : 1;
      // A default version's name is rewritten in the output's memory.
      if (say == 1 && !(entry->def_by_shared && entry->version_state == ELF_VERSION_DEFAULT))
        {
          symbol.st_name = name == nullptr ? ELF_STAGED_NO_NAME : (uint64_t) (uintptr_t) name;
          record.section = section;
          record.staged = true;
        }
      else if (!(say == 2 && entry->output_index != -2))
        record.in_order = true;
    }
  extsym_ahead_slot &mine = ahead->slots[slot];
  // The symbol of a record that is not staged is not read.
  if (record.in_order)
    {
      record = {elf_entry (base), nullptr, {}, no_dynamic, true, false};
      mine.in_order++;
      return;
    }
  if (!record.staged && !dynamic)
    {
      list.pop_back ();
      return;
    }
  if (record.staged)
    {
      mine.staged++;
      if (elf_st_type (symbol.st_info) == STT_GNU_IFUNC)
        mine.flag_bits |= ELF_OBJECT_USES_IFUNC;
      if (elf_st_bind (symbol.st_info) == STB_GNU_UNIQUE)
        mine.flag_bits |= ELF_OBJECT_USES_UNIQUE;
      if (elf_st_bind (symbol.st_info) == STB_LOCAL)
        mine.any_local = true;
    }
  if (dynamic)
    {
      std::vector<extsym_dynamic_record> &written = ahead->slots[slot].dynamic;
      dynamic_symbol.st_name = entry->dynstr_offset;
      uint64_t bucket = 0;
      if (final_link->hash_section != nullptr)
        bucket = entry->name_hash % elf_link_table (final_link->link_info)->hash_bucket_count;
      record.dynamic = (uint32_t) written.size ();
      written.push_back ({dynamic_symbol, bucket, (uint32_t) entry->dynamic_index});
      write_dynamic_symbol_apart (final_link, entry, dynamic_symbol);
    }
}

// Whether the piece in MINE, just prepared, can be staged by giving it its
// place alone: all its records staged (none dynamic or left to the walk in
// order), no file symbol due before them, no local the linker must see,
// and room for them all in the staged symbols.
bool
takes_place_only (const extsym_walk_state *walk, const extsym_ahead_slot &mine)
{
  const elf_final_link_info *final_link = walk->final_link;
  oxel_link_info *info = final_link->link_info;
  const elf_link_global_table *table = elf_link_table (info);
  uint64_t count = final_link->output_file->symbol_count;
  return mine.in_order == 0 && mine.dynamic.empty () && mine.staged == mine.records.size ()
         && !(walk->locals_pass && final_link->file_sym_count != 0 && !walk->file_symbol_written)
         && !(mine.any_local && info->output_local_symbol != nullptr) && table->output_strings != nullptr
         && count + mine.staged <= table->output_string_capacity && count + mine.staged < UINT32_MAX;
}

// Stages the prepared symbols of a piece in walk order and takes the
// entries left to the walk in order in their turn; a piece of plain
// globals only takes its places, for the slot's next preparer to fill. A staged entry's symbol
// index waits in its record for the thread that prepares the slot's next
// piece (each a write to an entry somewhere in memory), but every earlier
// one is given before an entry is taken in order.
bool
finish_extsym (size_t slot, void *data)
{
  auto *ahead = static_cast<extsym_ahead_state *> (data);
  extsym_walk_state *walk = ahead->walk;
  elf_final_link_info *final_link = walk->final_link;
  oxel *output = final_link->output_file;
  oxel_link_info *info = final_link->link_info;
  extsym_ahead_slot &mine = ahead->slots[slot];
  std::vector<extsym_ahead_record> &list = mine.records;
  std::vector<extsym_dynamic_record> &written = mine.dynamic;
  if (takes_place_only (walk, mine))
    {
      // Every record is staged as it is: the piece takes its place in the
      // staged symbols here, and the slot's next preparer fills it.
      oxel_elf_object_data (output)->flag_word |= mine.flag_bits;
      mine.owed_base = output->symbol_count;
      output->symbol_count = (uint32_t) (mine.owed_base + mine.staged);
      mine.unindexed = {0, 0};
      if (mine.staged != 0)
        mine.owed.owe ();
      return true;
    }
  unsigned hash_width = final_link->hash_section != nullptr ? hash_word_width (final_link) : 0;
  bool tell_ctf = info->hooks != nullptr && info->hooks->ctf_dynsym_added != nullptr;
  // The records were written on another thread: they are asked for some
  // way ahead, and the entries taken in order, read on another thread as
  // well, some records ahead.
  constexpr size_t ahead_records = 24;
  constexpr size_t ahead_entries = 16;
  size_t unindexed = 0;
  bool ok = true;
  size_t i = 0;
  for (; ok && i < list.size (); i++)
    {
      if (i + ahead_records < list.size ())
        {
          const char *later = reinterpret_cast<const char *> (&list[i + ahead_records]);
          for (size_t line = 0; line < sizeof (extsym_ahead_record); line += 64)
            __builtin_prefetch (later + line);
          __builtin_prefetch (later + sizeof (extsym_ahead_record) - 1);
        }
      if (i + ahead_entries < list.size ())
        {
          const extsym_ahead_record &later = list[i + ahead_entries];
          if (later.in_order)
            __builtin_prefetch (&later.entry->output_index, 1);
          else if (later.dynamic != no_dynamic && hash_width != 0)
            __builtin_prefetch (hash_bucket_word (final_link, hash_width, written[later.dynamic].hash_bucket), 1);
        }
      extsym_ahead_record &record = list[i];
      if (record.in_order)
        {
          give_symbol_indexes (list, unindexed, i);
          unindexed = i + 1;
          ok = elf_link_output_extsym (&record.entry->base, walk);
          continue;
        }
      if (record.dynamic != no_dynamic)
        {
          extsym_dynamic_record &dynamic = written[record.dynamic];
          if (tell_ctf)
            info->hooks->ctf_dynsym_added (info, (unsigned long) dynamic.index, &dynamic.symbol);
          if (hash_width != 0)
            link_into_hash (final_link, hash_width, dynamic.hash_bucket, dynamic.index);
        }
      if (!record.staged)
        continue;
      if (!stage_file_symbol_first (walk))
        {
          ok = walk_failure (walk);
          continue;
        }
      uint64_t word = record.symbol.st_name;
      const char *name = word == ELF_STAGED_NO_NAME ? nullptr : reinterpret_cast<const char *> ((uintptr_t) word);
      if (stage_named_symbol (final_link, name, &record.symbol, record.section) == 0)
        ok = walk_failure (walk);
      else
        record.symbol.st_name = output->symbol_count - 1;
    }
  if (!ok)
    {
      // A failed record and those after it were not staged.
      give_symbol_indexes (list, unindexed, i - 1);
      list.clear ();
      written.clear ();
      unindexed = 0;
    }
  ahead->slots[slot].unindexed = {unindexed, list.size ()};
  return ok;
}
}

namespace
{
// Faults in the pages of the staged symbols that the walk over the globals
// can fill, from the next one on, each thread a share. The thread that
// stages the walk's symbols in order would otherwise take the trap of
// every page the background helper has not reached, each page cleared
// while the walk waits for it; pages already in take no trap.
void
fault_in_staging_room (elf_final_link_info *final_link, uint64_t most)
{
  elf_link_global_table *table = elf_link_table (final_link->link_info);
  uint64_t first = final_link->output_file->symbol_count;
  if (table->output_strings == nullptr || first >= table->output_string_capacity)
    return;
  uint64_t end = std::min (table->output_string_capacity, first + most);
  char *base = static_cast<char *> (table->output_strings) + first * sizeof (elf_staged_symbol);
  auto bytes = (size_t) ((end - first) * sizeof (elf_staged_symbol));
  static constexpr size_t piece = size_t (2) << 20;
  xparallel_pieces ((bytes + piece - 1) / piece, 1, [base, bytes] (size_t, size_t begin, size_t stop) {
    for (size_t k = begin; k < stop; k++)
      xmem_touch_pages (base + k * piece, std::min (piece, bytes - k * piece));
  });
}

// The indexes the last pieces of a walk ahead left.
void
index_last_pieces (extsym_ahead_state &ahead)
{
  xparallel_pieces (ahead.slots.size (), 1, [&ahead] (size_t, size_t begin, size_t end) {
    for (size_t slot = begin; slot < end; slot++)
      index_last_piece (slot, &ahead);
  });
}
}

bool
elf_link_output_globals (extsym_walk_state *walk)
{
  oxel_link_symbol_table *table = walk->final_link->link_info->link_table;
  size_t slots = walk->locals_pass ? 0 : _oxel_link_hash_walk_ahead_slots (table);
  if (slots == 0)
    _oxel_link_hash_walk_reading_names (table, elf_link_output_extsym, walk);
  else
    {
      fault_in_staging_room (walk->final_link, table->table.count);
      extsym_ahead_state ahead {walk, std::vector<extsym_ahead_slot> (slots)};
      walk->final_link->staging_owed = &ahead;
      _oxel_link_hash_walk_ahead (table, index_last_piece, prepare_extsym, finish_extsym, &ahead);
      index_last_pieces (ahead);
      walk->final_link->staging_owed = nullptr;
    }
  return !walk->walk_failed;
}

bool
elf_link_output_listed_locals (extsym_walk_state *walk, oxel_link_hash_entry *const *entries, uint64_t count)
{
  oxel_link_symbol_table *table = walk->final_link->link_info->link_table;
  size_t slots = walk->locals_pass ? _oxel_link_hash_walk_buckets_of_ahead_slots (count) : 0;
  if (slots == 0)
    _oxel_link_hash_walk_buckets_of (table, entries, count, elf_link_output_extsym, walk);
  else
    {
      extsym_ahead_state ahead {walk, std::vector<extsym_ahead_slot> (slots)};
      walk->final_link->staging_owed = &ahead;
      _oxel_link_hash_walk_buckets_of_ahead (table, entries, count, elf_link_output_extsym, walk, index_last_piece,
                                             prepare_extsym, finish_extsym, &ahead);
      index_last_pieces (ahead);
      walk->final_link->staging_owed = nullptr;
    }
  return !walk->walk_failed;
}
