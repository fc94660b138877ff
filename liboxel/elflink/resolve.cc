// The ELF resolution rules: what happens when an incoming symbol N of file F
// meets the entry H already in the table under its name. The merge step
// decides whether N is skipped, added on behalf of another file, or may
// change H's type and size, and reports TLS clashes and duplicate
// definitions; the generic add-one-symbol then carries out what it chose.
// Default-versioned definitions (name@@VER) also make the bare name and the
// name@VER spelling indirect entries leading to them. The rules applied once
// every input is read (settling flags), __start_/__stop_ symbols and the
// versioned-library check live here too.
#include "link/link-local.h"
#include "elflink/elf-link.h"

#include <cstring>
#include <string>

namespace
{
bool
is_undefined_kind (oxel_link_sym_kind kind)
{
  return kind == LINK_SYM_UNDEFINED || kind == LINK_SYM_WEAK_UNDEFINED;
}

const elf_backend_data *
record_for (oxel *file, oxel_link_info *info)
{
  if (info->output_file != nullptr && info->output_file->vector->flavour == OXEL_FLAVOUR_ELF)
    return get_elf_backend_data (info->output_file);
  return get_elf_backend_data (file);
}

// The version part of NAME: what follows its last "@", null when none.
const char *
version_of (const char *name)
{
  const char *at = strrchr (name, '@');
  if (at == nullptr || at[1] == '\0')
    return nullptr;
  return at + 1;
}

// An entry goes undefined (referenced by FILE) when it is on the undefined
// list, else back to new.
void
make_undefined_or_new (oxel_link_info *info, elf_link_hash_entry *entry, oxel *file)
{
  oxel_link_hash_entry &b = entry->base;
  if (b.undefined_next != nullptr || info->link_table->undefined_tail == &b)
    {
      b.kind = LINK_SYM_UNDEFINED;
      b.u.undefined.file = file;
    }
  else
    {
      b.kind = LINK_SYM_NEW;
      b.u.undefined.file = nullptr;
    }
}

// The file of an existing entry and, for a definition or common, its section.
void
old_place (elf_link_hash_entry *h, oxel **file, asection **section, uint32_t *alignment)
{
  *file = nullptr;
  *section = nullptr;
  switch (h->base.kind)
    {
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      *file = h->base.u.undefined.file;
      break;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      *section = h->base.u.defined.section;
      *file = *section != nullptr ? (*section)->owner : nullptr;
      break;
    case LINK_SYM_COMMON:
      *section = h->base.u.common.info->section;
      *file = *section != nullptr ? (*section)->owner : nullptr;
      if (alignment != nullptr)
        *alignment = h->base.u.common.info->align_log2;
      break;
    default:
      break;
    }
}

bool
func_type (const elf_backend_data *record, unsigned type)
{
  return type != STT_NOTYPE && record->is_func_type (type);
}
}

// Marks an entry dynamic by the dynamic list, as every mention of a symbol
// does.
void
_oxel_elf_mark_by_dynamic_list (oxel_link_info *info, elf_link_hash_entry *h, const Elf_Internal_Sym *symbol)
{
  // Without dynamic data or a dynamic list (most links) nothing is marked.
  if ((!info->dynamic_data && info->dynamic_list == nullptr) || h->forced_dynamic
      || info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return;
  unsigned type = symbol != nullptr ? elf_st_type (symbol->st_info) : STT_NOTYPE;
  oxel_dynamic_list *list = info->dynamic_list;
  if ((info->dynamic_data
       && (h->type == STT_OBJECT || h->type == STT_COMMON || type == STT_OBJECT || type == STT_COMMON))
      || (list != nullptr && h->from_non_elf && list->match (&list->head, nullptr, h->base.root.string) != nullptr))
    {
      h->base.ref_shared = 1;
      h->forced_dynamic = 1;
    }
}

namespace
{
// One incoming symbol N meeting the entry H its name leads to: what the
// steps of the resolution learn about both sides and pass on.
struct symbol_meeting
{
  oxel *file;
  oxel_link_info *info;
  const elf_backend_data *record;
  const char *name;
  Elf_Internal_Sym *symbol;
  asection **section_io;
  oxel_vma *value_io;
  uint32_t *old_alignment_slot;
  elf_merge_result *r;
  asection *section;
  bool default_version_entry;
  unsigned bind;
  unsigned type;
  elf_link_hash_entry *hi = nullptr;    // the entry found by name
  elf_link_hash_entry *h = nullptr;     // the one it leads to
  oxel *old_file = nullptr;
  asection *old_section = nullptr;
  uint32_t old_alignment = 0;
  bool old_weak = false;
  bool new_dyn = false;
  bool old_dyn = false;
  bool new_common = false;
  bool new_def = false;
  bool old_def = false;
  bool new_weak = false;
  bool new_func = false;
  bool old_func = false;
  bool old_common = false;
  bool new_dyn_common = false;
  bool old_dyn_common = false;
  elf_link_hash_entry *flip = nullptr;  // the versioned entry that takes a definition over
};

enum class meeting_step
{
  go_on,
  done,
  fail
};

// The table's lookup of NAME (made when new, the name not copied) with the
// hash, bucket and tag the caller worked out.
oxel_link_hash_entry *
lookup_hashed (oxel_link_symbol_table *table, const char *name, const elf_merge_result &r)
{
  oxel_hash_table &t = table->table;
  uint32_t bucket = r.size == t.size ? r.bucket : _oxel_hash_bucket (&t, r.hash);
  uint32_t tag = r.tag;
  if (oxel_hash_entry *e = _oxel_hash_find (&t, bucket, name, r.hash, &tag))
    return reinterpret_cast<oxel_link_hash_entry *> (e);
  return reinterpret_cast<oxel_link_hash_entry *> (_oxel_hash_add_tagged_entry_at (&t, bucket, name, r.hash, tag));
}

// The entry found by name and the one it leads to, its version state, and
// whether N's version matches H's.
bool
find_entries (symbol_meeting &m)
{
  oxel_link_hash_entry *found;
  // Wrapping may change an undefined name: its hash is worked out here.
  if (m.r->hash_known && m.info->link_table != nullptr
      && (m.info->wrapped_names == nullptr || m.section != &oxel_und_section))
    found = lookup_hashed (m.info->link_table, m.name, *m.r);
  else if (m.section == &oxel_und_section)
    found = oxel_link_hash_lookup_with_wrapping (m.file, m.info, m.name, true, false, false);
  else
    found = oxel_link_hash_lookup (m.info->link_table, m.name, true, false, false);
  if (found == nullptr)
    return false;
  elf_link_hash_entry *hi = elf_entry (found);
  m.hi = hi;
  m.r->entry = hi;
  elf_link_hash_entry *h = elf_follow_links (m.info, hi);
  if (h == nullptr)
    return false;
  m.h = h;

  // Version bookkeeping.
  if (hi->version_state != ELF_VERSION_NONE)
    {
      const char *at = m.r->name_plain ? nullptr : strrchr (m.name, '@');
      if (at == nullptr)
        hi->version_state = ELF_VERSION_NONE;
      else if (hi->version_state == ELF_VERSION_UNKNOWN)
        hi->version_state = at != m.name && at[-1] != '@' ? ELF_VERSION_HIDDEN : ELF_VERSION_DEFAULT;
    }

  if (!m.r->matched)
    {
      if (hi == h || h->base.kind == LINK_SYM_NEW)
        m.r->matched = true;
      else if (h->version_state != ELF_VERSION_HIDDEN && hi->version_state != ELF_VERSION_HIDDEN)
        m.r->matched = true;
      else
        {
          const char *a = version_of (h->base.root.string);
          const char *b = version_of (hi->base.root.string);
          m.r->matched = (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && strcmp (a, b) == 0);
        }
    }
  return true;
}

// The dynamic list's marking, asked for only when the link has a list or
// lists its data: most links have neither.
inline void
mark_by_dynamic_list (oxel_link_info *info, elf_link_hash_entry *h, const Elf_Internal_Sym *symbol)
{
  if (info->dynamic_data || info->dynamic_list != nullptr)
    _oxel_elf_mark_by_dynamic_list (info, h, symbol);
}

// What describe_sides learns of a name seen for the first time: nothing
// comes from H, and only a shared object's mention is told.
void
describe_new_entry (symbol_meeting &m)
{
  mark_by_dynamic_list (m.info, m.h, m.symbol);
  m.new_dyn = elf_input_is_shared (m.file);
  if (!m.new_dyn)
    return;
  m.new_common = _oxel_is_common_section (m.section);
  m.new_def = m.section != &oxel_und_section && !m.new_common;
  m.new_weak = m.bind == STB_WEAK;
}

// Where H comes from, and what each side is.
void
describe_sides (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  old_place (h, &m.old_file, &m.old_section, &m.old_alignment);
  if (h->base.kind == LINK_SYM_COMMON && m.old_alignment_slot != nullptr)
    *m.old_alignment_slot = m.old_alignment;
  m.r->old_file = m.old_file;
  m.old_weak = h->base.kind == LINK_SYM_WEAK_DEFINED || h->base.kind == LINK_SYM_WEAK_UNDEFINED;
  m.r->old_weak = m.old_weak;
  mark_by_dynamic_list (m.info, h, m.symbol);

  m.new_dyn = elf_input_is_shared (m.file);
  if (m.old_file != nullptr)
    m.old_dyn = elf_input_is_shared (m.old_file);
  else
    m.old_dyn = m.old_section != nullptr && m.old_section->symbol != nullptr
                && (m.old_section->symbol->flags & SYMBOL_DYNAMIC) != 0;
  m.new_common = _oxel_is_common_section (m.section);
  m.new_def = m.section != &oxel_und_section && !m.new_common;
  m.old_def = !is_undefined_kind (h->base.kind) && h->base.kind != LINK_SYM_COMMON;
  m.new_weak = m.bind == STB_WEAK;
  m.new_func = func_type (m.record, m.type);
  m.old_func = func_type (m.record, h->type);
}

// What a shared object's mention tells.
void
note_shared_mention (symbol_meeting &m)
{
  if (!m.new_dyn)
    return;
  if (!m.new_def && !m.new_weak)
    {
      m.h->ref_by_shared_nonweak = 1;
      m.hi->ref_by_shared_nonweak = 1;
    }
  else if (m.new_def)
    {
      m.hi->shared_def_seen = 1;
      if (m.r->matched)
        m.h->shared_def_seen = 1;
    }
}

// Between a compiler-plugin IR input and a real one.
void
settle_ir_meeting (symbol_meeting &m)
{
  if (m.info->handling_needed_entries || elf_input_is_ir (m.old_file) == elf_input_is_ir (m.file))
    return;
  if (m.new_dyn != m.old_dyn)
    {
      m.h->base.ref_shared = 1;
      m.hi->base.ref_shared = 1;
    }
  else if (elf_input_is_ir (m.old_file) && m.hi->base.kind == LINK_SYM_INDIRECT)
    {
      m.hi->base.kind = LINK_SYM_UNDEFINED;
      m.hi->base.u.undefined.file = m.old_file;
    }
}

// Definitions of different types: a shared object's gives way to a
// regular one's.
meeting_step
settle_type_clash (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  elf_link_hash_entry *hi = m.hi;
  m.old_common = h->base.kind == LINK_SYM_COMMON;
  if ((m.new_func && m.old_func) || m.type == STT_NOTYPE || h->type == STT_NOTYPE || m.type == h->type
      || !(m.new_def || m.new_common) || !(m.old_def || m.old_common))
    return meeting_step::go_on;
  if (m.new_dyn && !m.old_dyn)
    {
      m.r->skip = true;
      return meeting_step::done;
    }
  if (!m.new_dyn && m.old_dyn && hi != h)
    {
      m.record->make_symbol_local (m.info, hi, true);
      hi->forced_local = 0;
      hi->ref_by_shared = 0;
      hi->def_by_shared = 0;
      hi->shared_def_seen = 0;
      make_undefined_or_new (m.info, hi, m.file);
      return meeting_step::done;
    }
  return meeting_step::go_on;
}

// A thread-local symbol meeting one that is not.
bool
check_tls_match (const symbol_meeting &m)
{
  const elf_link_hash_entry *h = m.h;
  if (m.old_file == nullptr || elf_input_is_ir (m.old_file) || elf_input_is_ir (m.file) || m.type == h->type
      || (m.type != STT_TLS && h->type != STT_TLS))
    return true;
  bool new_tls = m.type == STT_TLS;
  bool t_def = new_tls ? m.new_def : m.old_def;
  bool u_def = new_tls ? m.old_def : m.new_def;
  oxel *t_file = new_tls ? m.file : m.old_file;
  oxel *u_file = new_tls ? m.old_file : m.file;
  asection *t_section = new_tls ? m.section : m.old_section;
  asection *u_section = new_tls ? m.old_section : m.section;
  const char *name = m.name;
  if (t_def && u_def)
    _oxel_report_error ("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA",
                        name, t_file, t_section, u_file, u_section);
  else if (!t_def && !u_def)
    _oxel_report_error ("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, t_file, u_file);
  else if (t_def)
    _oxel_report_error ("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name, t_file,
                        t_section, u_file);
  else
    _oxel_report_error ("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name, t_file,
                        u_file, u_section);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// ENTRY no longer holds a shared object's definition: it becomes local,
// unless protected (then a shared object still refers to it), and loses
// the size and type it had from there.
void
drop_shared_definition (const symbol_meeting &m, elf_link_hash_entry *entry, bool protected_n)
{
  if (!protected_n)
    {
      m.record->make_symbol_local (m.info, entry, true);
      entry->forced_local = 0;
      entry->ref_by_shared = 0;
    }
  else
    entry->ref_by_shared = 1;
  entry->def_by_shared = 0;
  entry->size = 0;
  entry->type = 0;
}

// Visibility against a shared object's symbol: a shared definition of a
// symbol with non-default visibility is only a reference; a regular symbol
// of non-default visibility takes a shared definition back.
meeting_step
settle_visibility_against_shared (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  elf_link_hash_entry *hi = m.hi;
  oxel_link_info *info = m.info;
  if (m.new_dyn && m.new_def && elf_st_visibility (h->other) != STV_DEFAULT)
    {
      m.r->skip = true;
      h->ref_by_shared = 1;
      hi->ref_by_shared = 1;
      if (elf_st_visibility (h->other) == STV_PROTECTED && !oxel_elf_enter_dynamic_symbol (info, h))
        return meeting_step::fail;
      return meeting_step::done;
    }
  if (m.new_dyn || elf_st_visibility (m.symbol->st_other) == STV_DEFAULT || !m.old_dyn || !m.old_def
      || !h->def_by_shared)
    return meeting_step::go_on;
  bool protected_n = elf_st_visibility (m.symbol->st_other) == STV_PROTECTED;
  elf_link_hash_entry *work = h;
  // The default-versioned entry gives way: the entry found by name takes
  // its place and H leads to it. That holds whether or not a regular object
  // has referred to the name yet: left indirect, the entry found by name
  // would meet this definition as a second one.
  if (hi->base.kind == LINK_SYM_INDIRECT)
    {
      hi->base.kind = h->base.kind;
      hi->type = h->type;
      h->base.kind = LINK_SYM_INDIRECT;
      h->base.u.indirect.target = &hi->base;
      h->base.u.indirect.warning = nullptr;
      m.record->copy_symbol_dyn_info (info, hi, h);
      drop_shared_definition (m, h, protected_n);
      work = hi;
    }
  make_undefined_or_new (info, work, m.file);
  drop_shared_definition (m, work, protected_n);
  return meeting_step::done;
}

// Whether N or H looks like a common of a shared object; the strength of
// each side, and what may change.
void
weigh_sides (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  asection *old_section = m.old_section;
  m.new_dyn_common = m.new_dyn && m.new_def && !m.new_weak && (m.section->flags & ALLOC) != 0
                     && (m.section->flags & LOAD) == 0 && m.symbol->st_size > 0 && !m.new_func;
  m.old_dyn_common = m.old_dyn && h->base.kind == LINK_SYM_DEFINED && h->def_by_shared && old_section != nullptr
                     && (old_section->flags & ALLOC) != 0 && (old_section->flags & LOAD) == 0 && h->size > 0
                     && !m.old_func;

  // Strength.
  if (m.new_def && !m.new_dyn && (m.old_dyn || h->base.script_def))
    m.new_weak = false;
  if (m.old_def && m.new_dyn)
    m.old_weak = false;

  // What may change.
  if ((m.new_func && m.old_func) || m.new_weak || m.old_weak || (m.new_def && h->base.kind == LINK_SYM_UNDEFINED))
    m.r->type_change_ok = true;
  if (m.r->type_change_ok || h->base.kind == LINK_SYM_UNDEFINED)
    m.r->size_change_ok = true;
}

// A shared object's definition or common where the link has one already.
void
settle_shared_definition (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  // Two shared objects' commons.
  if (m.new_dyn_common && m.old_dyn_common && m.symbol->st_size != h->size)
    {
      m.info->hooks->common_clash (m.info, &h->base, m.file, LINK_SYM_COMMON, m.symbol->st_size);
      if (m.symbol->st_size > h->size)
        h->size = m.symbol->st_size;
      m.r->size_change_ok = true;
    }

  // A shared object's definition where the link has one already: it only
  // counts as a reference.
  if (m.new_dyn && m.new_def && (m.old_def || (m.old_common && (m.new_weak || m.new_func))))
    {
      m.r->override = m.file;
      m.new_def = false;
      m.new_dyn_common = false;
      *m.section_io = m.section = &oxel_und_section;
      m.r->size_change_ok = true;
      if (m.old_common)
        m.r->type_change_ok = true;
    }
  // A shared object's common against a common.
  else if (m.new_dyn_common && m.old_common)
    {
      m.r->override = m.old_file;
      m.new_def = false;
      m.new_dyn_common = false;
      *m.value_io = m.symbol->st_size;
      *m.section_io = m.section = m.record->common_section_of (m.old_section);
      m.r->size_change_ok = true;
    }
}

// Weak definitions of defined symbols go.
void
drop_weak_redefinition (symbol_meeting &m)
{
  if (!m.new_def || !m.old_def || !m.new_weak)
    return;
  elf_link_hash_entry *h = m.h;
  if (!(elf_input_is_ir (m.old_file) && !elf_input_is_ir (m.file)))
    {
      m.new_def = false;
      m.r->skip = true;
    }
  elf_merge_symbol_other (m.file, h, m.symbol->st_other, m.section, m.new_def, m.new_dyn);
  if (h->dynamic_index != -1)
    switch (elf_st_visibility (h->other))
      {
      case STV_INTERNAL:
      case STV_HIDDEN:
        m.record->make_symbol_local (m.info, h, true);
        break;
      default:
        break;
      }
}

// A regular definition, or a regular common, replaces a shared object's
// definition: H becomes undefined for it.
void
replace_shared_definition (symbol_meeting &m)
{
  elf_link_hash_entry *h = m.h;
  if (!m.new_dyn && (m.new_def || (m.new_common && (m.old_weak || m.old_func))) && m.old_dyn && m.old_def
      && h->def_by_shared)
    {
      h->base.kind = LINK_SYM_UNDEFINED;
      h->base.u.undefined.file = m.old_section != nullptr ? m.old_section->owner : nullptr;
      m.r->size_change_ok = true;
      m.old_def = false;
      m.old_dyn_common = false;
      if (m.new_common)
        {
          if (m.old_func)
            {
              h->def_by_shared = 0;
              h->type = STT_NOTYPE;
            }
          m.r->type_change_ok = true;
        }
      if (m.hi->base.kind == LINK_SYM_INDIRECT)
        m.flip = m.hi;
      else
        elf_entry_set_version_node (m.info, h, nullptr);
    }

  // A regular common against a shared object's presumed common.
  if (!m.new_dyn && m.new_common && m.old_dyn_common)
    {
      m.info->hooks->common_clash (m.info, &h->base, m.file, LINK_SYM_COMMON, m.symbol->st_size);
      if (h->size > *m.value_io)
        *m.value_io = h->size;
      if (m.old_alignment_slot == nullptr)
        _oxel_internal_abort (__FILE__, __LINE__, __func__);
      *m.old_alignment_slot = m.old_section->align_log2;
      m.old_def = false;
      m.old_dyn_common = false;
      h->base.kind = LINK_SYM_UNDEFINED;
      h->base.u.undefined.file = m.old_section->owner;
      m.r->size_change_ok = true;
      m.r->type_change_ok = true;
      if (m.hi->base.kind == LINK_SYM_INDIRECT)
        m.flip = m.hi;
      else
        elf_entry_set_version_node (m.info, h, nullptr);
    }
}

// The versioned entry found by name takes the definition over.
void
flip_to_versioned_entry (symbol_meeting &m)
{
  elf_link_hash_entry *flip = m.flip;
  elf_link_hash_entry *h = m.h;
  if (flip == nullptr)
    return;
  flip->base.kind = h->base.kind;
  flip->base.u.undefined.file = h->base.u.undefined.file;
  flip->type = h->type;
  h->base.kind = LINK_SYM_INDIRECT;
  h->base.u.indirect.target = &flip->base;
  h->base.u.indirect.warning = nullptr;
  m.record->copy_symbol_dyn_info (m.info, flip, h);
  if (h->def_by_shared)
    {
      h->def_by_shared = 0;
      flip->ref_by_shared = 1;
    }
}
}

bool
_oxel_elf_merge_incoming_symbol (oxel *file, oxel_link_info *info, const char *name, Elf_Internal_Sym *symbol,
                                 asection **section_io, oxel_vma *value_io, uint32_t *old_alignment_slot,
                                 elf_merge_result *r)
{
  symbol_meeting m { file,
                     info,
                     record_for (file, info),
                     name,
                     symbol,
                     section_io,
                     value_io,
                     old_alignment_slot,
                     r,
                     *section_io,
                     r->matched,
                     elf_st_bind (symbol->st_info),
                     elf_st_type (symbol->st_info) };
  r->skip = false;
  r->override = nullptr;
  r->type_change_ok = false;
  r->size_change_ok = false;
  r->old_file = nullptr;
  r->old_weak = false;

  // The entry found by name, the one it leads to, and whether N's version
  // matches H's.
  if (!find_entries (m))
    return false;

  // A name seen for the first time: what a shared object's mention tells.
  if (m.h->base.kind == LINK_SYM_NEW)
    {
      describe_new_entry (m);
      note_shared_mention (m);
      m.h->from_non_elf = 0;
      return true;
    }

  // Where H comes from; what a shared object's mention tells.
  describe_sides (m);
  note_shared_mention (m);

  // A symbol meeting itself.
  if (m.old_file == file && (m.new_weak || m.old_weak) && (!m.new_dyn || !m.h->def_by_object))
    return true;

  // Between a compiler-plugin IR input and a real one.
  settle_ir_meeting (m);

  // Definitions of different types.
  if (meeting_step step = settle_type_clash (m); step != meeting_step::go_on)
    return step == meeting_step::done;

  // A thread-local symbol meeting one that is not.
  if (!check_tls_match (m))
    return false;

  // Visibility against a shared object's symbol.
  if (meeting_step step = settle_visibility_against_shared (m); step != meeting_step::go_on)
    return step == meeting_step::done;

  // Shared commons, strength, and what may change.
  weigh_sides (m);

  // The back end's say.
  if (m.record->merge_definitions != nullptr
      && !m.record->merge_definitions (m.h, symbol, section_io, m.new_def, m.new_dyn, file))
    return false;
  m.section = *section_io;

  // Two strong definitions from regular objects.
  if (m.old_def && !m.old_dyn && !m.old_weak && m.new_def && !m.new_dyn && !m.new_weak && !m.default_version_entry
      && m.h->def_by_object && !(elf_input_is_ir (m.old_file) && !elf_input_is_ir (file)))
    {
      info->hooks->multiple_definition (info, &m.h->base, file, m.section, *value_io);
      r->skip = true;
      return true;
    }

  // A shared object's definition or common where the link has one.
  settle_shared_definition (m);

  // Weak definitions of defined symbols go.
  drop_weak_redefinition (m);

  // A regular definition or common replaces a shared object's; the
  // versioned entry found by name then takes it over.
  replace_shared_definition (m);
  flip_to_versioned_entry (m);
  return true;
}

bool
_oxel_elf_add_default_version_entry (oxel *file, oxel_link_info *info, elf_link_hash_entry *h, const char *name,
                                     Elf_Internal_Sym *symbol, asection *section, oxel_vma value, oxel **old_file,
                                     bool *dynamic_out)
{
  // 1. Only a default version needs the other spellings.
  if (h->version_state == ELF_VERSION_NONE || h->version_state == ELF_VERSION_HIDDEN)
    return true;
  const elf_backend_data *record = record_for (file, info);
  bool dynamic = elf_input_is_shared (file);
  const char *at = strchr (name, '@');
  if (h->version_state == ELF_VERSION_UNKNOWN)
    {
      if (at == nullptr)
        {
          h->version_state = ELF_VERSION_NONE;
          return true;
        }
      if (at[1] != '@')
        {
          h->version_state = ELF_VERSION_HIDDEN;
          return true;
        }
      h->version_state = ELF_VERSION_DEFAULT;
    }
  if (at == nullptr)
    return true;
  const char *version = at[1] == '@' ? at + 2 : at + 1;

  // The spellings are names of the table: they live in its arena.
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  auto arena_copy = [table] (const std::string &text) {
    auto *copy = static_cast<char *> (oxel_hash_allocate (&table->base.table, text.size () + 1));
    if (copy != nullptr)
      memcpy (copy, text.c_str (), text.size () + 1);
    return copy;
  };
  const char *short_name = arena_copy (std::string (name, (size_t) (at - name)));
  if (short_name == nullptr)
    return false;
  elf_link_hash_entry *hi = nullptr;
  elf_merge_result merged {};

  // 2. The bare name, as if N were defined under it.
  {
    asection *short_section = section;
    oxel_vma short_value = value;
    merged.matched = true;
    if (!_oxel_elf_merge_incoming_symbol (file, info, short_name, symbol, &short_section, &short_value,
                                          nullptr, &merged))
      return false;
  }
  hi = merged.entry;
  if (!merged.skip)
    {
      // 3. A regular definition of the bare name keeps it unless its
      // version node is this one.
      elf_link_hash_entry *real = elf_follow_links (info, hi);
      if (real == nullptr)
        return false;
      bool regular = real->def_by_object
                     || (real->base.kind == LINK_SYM_DEFINED && !real->def_by_object && !real->def_by_shared);
      bool go_on = true;
      if (regular)
        {
          oxel_version_node *node = elf_entry_version_node (info, real);
          if (node == nullptr && info->version_info != nullptr)
            {
              bool hide = false;
              node = oxel_version_node_for_symbol (info->version_info, short_name, &hide);
              elf_entry_set_version_node (info, real, node);
              if (node != nullptr && hide)
                {
                  record->make_symbol_local (info, real, true);
                  go_on = false;
                }
            }
          if (go_on && node != nullptr && node->name != nullptr && strcmp (node->name, version) != 0)
            go_on = false;
        }

      if (go_on)
        {
          // 4. One of the two becomes indirect to the other.
          if (merged.override == nullptr)
            {
              if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
                {
                  oxel_link_hash_entry *b = &hi->base;
                  if (b->kind == LINK_SYM_DEFINED && b->u.defined.section != nullptr
                      && elf_input_is_ir (b->u.defined.section->owner))
                    {
                      b->u.undefined.file = b->u.defined.section->owner;
                      b->kind = LINK_SYM_UNDEFINED;
                    }
                  if (!_oxel_generic_link_add_one_symbol (info, file, short_name, SYMBOL_INDIRECT,
                                                          &oxel_ind_section, 0, name, true, false, &b))
                    return false;
                  hi = elf_entry (b);
                }
            }
          else
            {
              elf_link_hash_entry *target = elf_follow_links (info, hi);
              if (target == nullptr)
                return false;
              h->base.kind = LINK_SYM_INDIRECT;
              h->base.u.indirect.target = &target->base;
              h->base.u.indirect.warning = nullptr;
              if (h->def_by_shared)
                {
                  h->def_by_shared = 0;
                  target->ref_by_shared = 1;
                  if ((target->ref_by_object || target->def_by_object)
                      && !oxel_elf_enter_dynamic_symbol (info, target))
                    return false;
                }
              hi = h;
            }

          // 5. The bare name's flags go to what it leads to.
          if (hi->base.kind == LINK_SYM_WARNING)
            hi = elf_entry (hi->base.u.indirect.target);
          if (hi->base.kind == LINK_SYM_INDIRECT)
            {
              elf_link_hash_entry *t = elf_entry (hi->base.u.indirect.target);
              record->copy_symbol_dyn_info (info, t, hi);
              elf_merge_symbol_other (file, t, hi->other, section, true, dynamic);
              t->ref_by_shared_nonweak |= hi->ref_by_shared_nonweak;
              hi->shared_def_seen |= t->shared_def_seen;
              if (!*dynamic_out)
                {
                  if (!dynamic)
                    {
                      if (info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_RELOCATABLE
                          || hi->def_by_shared || hi->ref_by_shared)
                        *dynamic_out = true;
                    }
                  else if (hi->ref_by_object)
                    *dynamic_out = true;
                }
            }
        }
    }

  // 6. The non-default spelling, name@VER.
  const char *hidden_name = arena_copy (std::string (short_name) + "@" + version);
  if (hidden_name == nullptr)
    return false;
  asection *hidden_section = section;
  oxel_vma hidden_value = value;
  elf_merge_result second {};
  if (!_oxel_elf_merge_incoming_symbol (file, info, hidden_name, symbol, &hidden_section, &hidden_value,
                                        nullptr, &second))
    return false;
  hi = second.entry;
  if (old_file != nullptr && *old_file == nullptr)
    *old_file = second.old_file;
  if (second.skip)
    {
      if (!dynamic && h->base.kind == LINK_SYM_WEAK_DEFINED && hi->base.kind == LINK_SYM_DEFINED)
        {
          // A weak name@@VER meets a strong name@VER: the strong one's
          // definition is the default one's, and name@VER leads to it.
          h->base.kind = LINK_SYM_DEFINED;
          h->base.u.defined = hi->base.u.defined;
          hi->base.kind = LINK_SYM_INDIRECT;
          hi->base.u.indirect.target = &h->base;
          hi->base.u.indirect.warning = nullptr;
        }
      else
        return true;
    }
  else if (second.override != nullptr)
    {
      if (hi->base.kind != LINK_SYM_DEFINED && hi->base.kind != LINK_SYM_WEAK_DEFINED)
        _oxel_report_error ("%pB: unexpected redefinition of indirect versioned symbol `%s'", file,
                            hidden_name);
      return true;
    }
  else
    {
      oxel_link_hash_entry *b = &hi->base;
      if (!_oxel_generic_link_add_one_symbol (info, file, hidden_name, SYMBOL_INDIRECT, &oxel_ind_section,
                                              0, name, true, false, &b))
        return false;
      hi = elf_entry (b);
    }

  // 7. name@VER's flags go to the default entry.
  if (hi->base.kind == LINK_SYM_INDIRECT)
    {
      record->copy_symbol_dyn_info (info, h, hi);
      h->ref_by_shared_nonweak |= hi->ref_by_shared_nonweak;
      hi->shared_def_seen |= h->shared_def_seen;
      elf_merge_symbol_other (file, h, hi->other, section, true, dynamic);
      if (!*dynamic_out)
        {
          if (!dynamic)
            {
              if (info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_RELOCATABLE
                  || hi->ref_by_shared)
                *dynamic_out = true;
            }
          else if (hi->ref_by_object)
            *dynamic_out = true;
        }
    }
  return true;
}

bool
_oxel_elf_symbol_flags_settle_alone (const oxel_link_info *info, const elf_link_hash_entry *h)
{
  // An alias circle is walked from each of its names, and an alias's
  // settling reaches its strong name. A position-independent output hides
  // a PLT user only under -Bsymbolic or for a visibility other than the
  // default.
  if (h->from_non_elf || h->is_weak_alias || h->alias != nullptr)
    return false;
  unsigned visibility = elf_st_visibility (h->other);
  return !((h->base.kind == LINK_SYM_UNDEFINED && h->output_index == -3)
           || (h->base.kind == LINK_SYM_WEAK_UNDEFINED && visibility != STV_DEFAULT)
           || h->version_state == ELF_VERSION_HIDDEN
           || (h->needs_plt && oxel_output_is_pic (info) && (info->symbolic || visibility != STV_DEFAULT)));
}

bool
_oxel_elf_settle_symbol_flags (elf_link_hash_entry *h, elf_link_walk_state *state)
{
  oxel_link_info *info = state->info;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);

  // 1. A symbol only non-ELF inputs mentioned.
  if (h->from_non_elf)
    {
      elf_link_hash_entry *real = elf_follow_links (info, h);
      if (real == nullptr)
        {
          state->failed = true;
          return false;
        }
      bool defined = real->base.kind == LINK_SYM_DEFINED || real->base.kind == LINK_SYM_WEAK_DEFINED;
      asection *home = defined ? real->base.u.defined.section : nullptr;
      bool elf_home = home != nullptr && home->owner != nullptr && home->owner->vector->flavour == OXEL_FLAVOUR_ELF;
      if (!defined || elf_home)
        {
          h->ref_by_object = 1;
          h->ref_by_object_nonweak = 1;
        }
      else
        h->def_by_object = 1;
      if (h->dynamic_index == -1 && (h->def_by_shared || h->ref_by_shared))
        {
          if (!oxel_elf_enter_dynamic_symbol (info, h))
            {
              state->failed = true;
              return false;
            }
        }
    }
  else if (!h->def_by_object
           && (h->base.kind == LINK_SYM_DEFINED || h->base.kind == LINK_SYM_WEAK_DEFINED))
    {
      asection *home = h->base.u.defined.section;
      if (home != nullptr
          && ((home->owner != nullptr && home->owner->vector->flavour != OXEL_FLAVOUR_ELF)
              || (home->owner == nullptr && home == &oxel_abs_section && !h->def_by_shared)))
        h->def_by_object = 1;
    }

  // 3. An allocated common.
  if (h->base.kind == LINK_SYM_DEFINED && h->ref_by_object && !h->def_by_object && !h->def_by_shared)
    {
      asection *home = h->base.u.defined.section;
      oxel *owner = home != nullptr ? home->owner : nullptr;
      if (owner == nullptr || (!elf_input_is_shared (owner) && !elf_input_is_ir (owner)))
        h->def_by_object = 1;
    }

  // 4. Hiding.
  unsigned visibility = elf_st_visibility (h->other);
  if (h->base.kind == LINK_SYM_UNDEFINED && h->output_index == -3)
    record->make_symbol_local (info, h, true);
  else if (h->base.kind == LINK_SYM_WEAK_UNDEFINED && visibility != STV_DEFAULT)
    record->make_symbol_local (info, h, true);
  else if (oxel_output_is_executable (info)
           && h->version_state == ELF_VERSION_HIDDEN && h->def_by_object && !h->forced_dynamic && !h->ref_by_shared
           && !info->export_dynamic)
    record->make_symbol_local (info, h, true);
  else if (h->needs_plt && oxel_output_is_pic (info)
           && elf_link_table (info) != nullptr && h->def_by_object
           && (info->symbolic || visibility != STV_DEFAULT))
    record->make_symbol_local (info, h, visibility == STV_HIDDEN || visibility == STV_INTERNAL);

  // 5. A weak alias of a shared object's strong definition.
  if (h->is_weak_alias)
    {
      elf_link_hash_entry *strong = h->alias;
      uint64_t limit = info->link_table->table.count + 1;
      while (strong != nullptr && strong->is_weak_alias && strong != h && limit-- > 0)
        strong = strong->alias;
      strong = strong != nullptr ? elf_follow_links (info, strong) : nullptr;
      if (strong == nullptr || strong->def_by_object
          || (strong->base.kind != LINK_SYM_DEFINED && strong->base.kind != LINK_SYM_WEAK_DEFINED))
        {
          // The alias relation ends for the whole circle.
          elf_link_hash_entry *p = h;
          limit = info->link_table->table.count + 1;
          do
            {
              p->is_weak_alias = 0;
              p = p->alias;
            }
          while (p != nullptr && p != h && limit-- > 0);
        }
      else
        {
          if ((h->base.kind != LINK_SYM_DEFINED && h->base.kind != LINK_SYM_WEAK_DEFINED) || !strong->def_by_shared)
            _oxel_report_assertion (__FILE__, __LINE__);
          else
            record->copy_symbol_dyn_info (info, strong, h);
        }
    }
  return true;
}

oxel_link_hash_entry *
oxel_elf_define_start_stop_symbol (oxel_link_info *info, const char *name, asection *section)
{
  elf_link_global_table *table = elf_link_table (info);
  oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name, false, false, true);
  if (found == nullptr || table == nullptr)
    return nullptr;
  elf_link_hash_entry *h = elf_entry (found);
  if (h->base.script_def)
    return nullptr;
  if (!(is_undefined_kind (h->base.kind)
        || ((h->ref_by_object || h->def_by_shared) && !h->def_by_object && h->base.kind != LINK_SYM_COMMON)))
    return nullptr;
  bool was_shared = h->ref_by_shared || h->def_by_shared;
  h->base.kind = LINK_SYM_DEFINED;
  h->base.u.defined.section = section;
  h->base.u.defined.value = 0;
  h->def_by_object = 1;
  h->def_by_shared = 0;
  h->is_start_stop = 1;
  if (elf_entry_extras *extras = _oxel_elf_entry_extras_made (elf_link_table (info), h))
    {
      extras->version_def = nullptr;
      extras->start_stop_section = section;
    }
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  if (name[0] == '.')
    record->make_symbol_local (info, h, true);
  else
    {
      if (elf_st_visibility (h->other) == STV_DEFAULT)
        h->other = (uint8_t) ((h->other & ~3u) | (info->start_stop_visibility & 3u));
      if (was_shared && !oxel_elf_enter_dynamic_symbol (info, h))
        return nullptr;
    }
  return &h->base;
}

bool
elf_link_check_versioned_symbol (oxel_link_info *info, const elf_backend_data *record, elf_link_hash_entry *h)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  h = elf_follow_links (info, h);
  if (h == nullptr)
    return false;
  oxel *owner;
  switch (h->base.kind)
    {
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      owner = h->base.u.undefined.file;
      if (owner == nullptr || (owner->flags & DYNAMIC) == 0
          || (oxel_elf_get_needed_mode (owner) & LIB_DT_NEEDED) == 0)
        return false;
      break;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      owner = h->base.u.defined.section->owner;
      break;
    case LINK_SYM_COMMON:
      owner = h->base.u.common.info->section->owner;
      break;
    default:
      return false;
    }
  if (owner == nullptr)
    _oxel_internal_abort (__FILE__, __LINE__, __func__);

  for (elf_loaded_shared *loaded = table->loaded_shared_list; loaded != nullptr; loaded = loaded->next)
    {
      oxel *input = loaded->file;
      if (input == owner)
        continue;
      elf_object_data *data = oxel_elf_object_data (input);
      if (data == nullptr || data->versym_index == 0)
        continue;
      Elf_Internal_Shdr *header = &data->dynsym_header;
      if (header->sh_entsize == 0)
        continue;
      uint64_t count = header->sh_size / header->sh_entsize;
      uint64_t first = header->sh_info;
      if (first >= count)
        continue;
      uint64_t extent = count - first;
      if (oxel_file_size_bound (input) != 0 && header->sh_size > oxel_file_size_bound (input))
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      Elf_Internal_Sym *symbols = oxel_elf_get_elf_syms (input, header, extent, first, nullptr, nullptr, nullptr);
      if (symbols == nullptr)
        return false;
      Elf_Internal_Shdr *versym = &data->versym_header;
      if (oxel_file_size_bound (input) != 0 && versym->sh_size > oxel_file_size_bound (input))
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      uint64_t versym_count = versym->sh_size / 2;
      auto *versions = static_cast<oxel_byte *> (oxel_heap_alloc (versym->sh_size == 0 ? 1 : versym->sh_size));
      bool read = versions != nullptr && oxel_file_seek (input, (file_ptr) versym->sh_offset, SEEK_SET) == 0
                  && oxel_file_read (versions, versym->sh_size, input) == (file_ptr) versym->sh_size;
      bool answer = false;
      bool found = false;
      for (uint64_t i = 0; read && i < extent && !found; i++)
        {
          const Elf_Internal_Sym &s = symbols[i];
          unsigned bind = elf_st_bind (s.st_info);
          if ((bind != STB_GLOBAL && bind != STB_WEAK) || s.st_shndx == SHN_UNDEF)
            continue;
          const char *name = oxel_elf_section_string_at (input, header->sh_link, (unsigned) s.st_name);
          if (name == nullptr || strcmp (name, h->base.root.string) != 0)
            continue;
          if (first + i >= versym_count)
            continue;
          Elf_Internal_VersionSym vs;
          _oxel_elf_get_versym (input, versions + 2 * (first + i), &vs);
          if ((vs.vs_vers & VERSYM_HIDDEN) != 0)
            continue;
          if (!(h->def_by_object && h->forced_local))
            _oxel_internal_abort (__FILE__, __LINE__, __func__);
          unsigned index = vs.vs_vers & 0x7fff;
          if (index == 1 || index == 2)
            {
              answer = true;
              found = true;
            }
        }
      free (versions);
      if (data->dt_symbols == nullptr || symbols < data->dt_symbols
          || symbols >= data->dt_symbols + data->dt_symbol_count)
        free (symbols);
      if (!read)
        return false;
      if (answer)
        return true;
    }
  (void) record;
  return false;
}

unsigned
elf_link_convert_common_type (oxel_link_info *info, unsigned type)
{
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
    _oxel_internal_abort (__FILE__, __LINE__, __func__);
  if (info->elf_stt_common == 1)
    return STT_COMMON;
  if (info->elf_stt_common == 2)
    return STT_OBJECT;
  return type;
}
