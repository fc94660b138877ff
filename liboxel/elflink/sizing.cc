// The dynamic sizing step: once every input is read and placed, it settles
// each symbol, decides which ones the dynamic table exports, builds the
// version sections, appends most .dynamic tags and decides whether the stack
// segment is executable. Numbering the dynamic symbols and laying out the
// hash sections and .dynstr come after it.
#include "elflink/dynamic.h"
#include "elflink/eh-frame.h"

#include <cstring>
#include <memory>
#include <vector>

#include "oxel-internal.h"

namespace
{
constexpr uint64_t stack_rwx = PF_R | PF_W | PF_X;
constexpr uint64_t stack_rw = PF_R | PF_W;

bool
defined_kind (oxel_link_sym_kind kind)
{
  return kind == LINK_SYM_DEFINED || kind == LINK_SYM_WEAK_DEFINED;
}

// Walks the link table with CALLBACK over ELF entries; false when a
// callback reported a real failure.

// Walks the table; false when a callback reported a real failure.
template <typename State>
bool
walk_entries (oxel_link_info *info, bool (*callback) (elf_link_hash_entry *, State *), State *state)
{
  elf_walk_entries (info, callback, state);
  return !state->failed;
}

bool
add_tag (oxel_link_info *info, int64_t tag, uint64_t value)
{
  return _oxel_elf_append_dynamic_tag (info, tag, value);
}

// Enters TEXT in .dynstr and appends TAG with its index.
bool
add_string_tag (oxel_link_info *info, int64_t tag, const char *text)
{
  elf_link_global_table *table = elf_link_table (info);
  size_t index = _oxel_elf_strtab_insert (table->dynamic_strings, text, false);
  return index != (size_t) -1 && add_tag (info, tag, index);
}

// The output section of NAME when some input went into it.
asection *
output_section_with_input (oxel *output, const char *name)
{
  asection *s = oxel_lookup_section (output, name);
  if (s == nullptr || !s->linker_has_input)
    return nullptr;
  return s;
}

// Whether a link input may ask for the stack's rights.
bool
stack_note_input (const oxel *file)
{
  return !elf_input_is_shared (file) && !elf_input_is_ir (file) && (file->flags & (EXEC_P | OXEL_LINKER_CREATED)) == 0
         && !(file->sections != nullptr && file->sections->info_kind == SEC_INFO_JUST_SYMBOLS);
}

// The executable-stack decision; false after an error.
bool
decide_stack (oxel *output, oxel_link_info *info)
{
  elf_object_data *data = oxel_elf_object_data (output);
  if (data == nullptr || data->output == nullptr)
    return true;
  uint64_t &flags = data->output->stack_flags;
  if (info->execstack)
    {
      if (info->warn_execstack == 1)
        {
          if (info->error_execstack)
            {
              _oxel_report_error ("error: creating an executable stack because of -z execstack command line option");
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              return false;
            }
          _oxel_report_error ("warning: enabling an executable stack because of -z execstack command line option");
        }
      flags = stack_rwx;
      return true;
    }
  if (info->noexecstack)
    {
      flags = stack_rw;
      return true;
    }

  const elf_backend_data *record = get_elf_backend_data (output);
  bool default_exec = elf_has_feature (record, ELF_FEATURE_EXECUTABLE_STACK_BY_DEFAULT) && info->default_execstack;
  asection *note_seen = nullptr;
  oxel *wanting = nullptr;
  bool executable_note = false;
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!stack_note_input (in))
        continue;
      asection *note = oxel_lookup_section (in, ".note.GNU-stack");
      if (note == nullptr)
        {
          if (default_exec && wanting == nullptr)
            wanting = in;
          continue;
        }
      note_seen = note;
      if ((note->flags & CODE) != 0)
        {
          if (info->warn_execstack != 0)
            {
              if (info->error_execstack)
                {
                  _oxel_report_error ("error: %s: is triggering the generation of an executable stack (because "
                                      "it has an executable .note.GNU-stack section)",
                                      in->filename);
                  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                  return false;
                }
              _oxel_report_error ("warning: %s: requires executable stack (because the .note.GNU-stack section "
                                  "is executable)",
                                  in->filename);
            }
          executable_note = true;
          break;
        }
    }
  if (executable_note)
    flags = stack_rwx;
  else if (note_seen != nullptr || info->stack_size > 0)
    {
      if (wanting != nullptr)
        {
          if (info->warn_execstack != 0)
            {
              if (info->error_execstack)
                {
                  _oxel_report_error ("error: %s: is triggering the generation of an executable stack because it "
                                      "does not have a .note.GNU-stack section",
                                      wanting->filename);
                  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                  return false;
                }
              _oxel_report_error ("warning: %s: missing .note.GNU-stack section implies executable stack",
                                  wanting->filename);
              _oxel_report_error ("NOTE: This behaviour is deprecated and will be removed in a future version of "
                                  "the linker");
            }
          flags = stack_rwx;
        }
      else
        flags = stack_rw;
    }
  else if (!elf_has_feature (record, ELF_FEATURE_EXECUTABLE_STACK_BY_DEFAULT))
    // Nothing asks for a stack, and a back end whose inputs never want an
    // executable one says so: a PT_GNU_STACK without execute, rather than
    // none, which some systems read as an executable stack.
    flags = stack_rw;
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE && flags == stack_rwx && note_seen != nullptr)
    {
      asection *out = note_seen->output_section;
      if (out != nullptr && out != &oxel_abs_section)
        out->flags |= CODE;
    }
  return true;
}

// The address, size or array tags of an output array section.
bool
add_array_tags (oxel *output, oxel_link_info *info)
{
  if (asection *s = output_section_with_input (output, ".preinit_array"))
    {
      if (info->output_kind == OXEL_OUTPUT_SHARED)
        {
          // Name each input that holds one; the dynamic loader of a shared
          // object never runs it.
          for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
            {
              if (in->vector->flavour != OXEL_FLAVOUR_ELF || in->format_data == nullptr)
                continue;
              for (asection *sec = in->sections; sec != nullptr; sec = sec->next)
                {
                  elf_section_data *d = oxel_elf_section_data (sec);
                  if (d != nullptr && d->this_hdr.sh_type == SHT_PREINIT_ARRAY)
                    {
                      _oxel_report_error ("%pB: .preinit_array section is not allowed in DSO", in);
                      break;
                    }
                }
            }
          oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
          return false;
        }
      (void) s;
      if (!add_tag (info, DT_PREINIT_ARRAY, 0) || !add_tag (info, DT_PREINIT_ARRAYSZ, 0))
        return false;
    }
  if (output_section_with_input (output, ".init_array") != nullptr
      && (!add_tag (info, DT_INIT_ARRAY, 0) || !add_tag (info, DT_INIT_ARRAYSZ, 0)))
    return false;
  if (output_section_with_input (output, ".fini_array") != nullptr
      && (!add_tag (info, DT_FINI_ARRAY, 0) || !add_tag (info, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// DT_INIT or DT_FINI when NAME is a function this output defines or uses.
bool
add_function_tag (oxel_link_info *info, const char *name, int64_t tag)
{
  if (name == nullptr)
    return true;
  oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name, false, false, false);
  if (found == nullptr)
    return true;
  elf_link_hash_entry *h = elf_entry (found);
  if (!h->ref_by_object && !h->def_by_object)
    return true;
  return add_tag (info, tag, 0);
}
}

bool
_oxel_elf_size_group_sections (oxel_link_info *info)
{
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (in->vector->flavour != OXEL_FLAVOUR_ELF || in->format_data == nullptr)
        continue;
      if (in->sections != nullptr && in->sections->info_kind == SEC_INFO_JUST_SYMBOLS)
        continue;
      if (!_oxel_elf_shrink_group_sections (in, nullptr))
        return false;
    }
  return true;
}

bool
oxel_elf_stack_segment_size (oxel *output, oxel_link_info *info, const char *legacy_symbol,
                             oxel_size_type default_size)
{
  (void) output;
  elf_link_hash_entry *h = nullptr;
  if (legacy_symbol != nullptr)
    {
      h = elf_entry (oxel_link_hash_lookup (info->link_table, legacy_symbol, false, false, false));
      if (h != nullptr && defined_kind (h->base.kind) && h->def_by_object
          && (h->type == STT_NOTYPE || h->type == STT_OBJECT))
        {
          h->type = STT_OBJECT;
          asection *home = h->base.u.defined.section;
          if (info->stack_size != 0)
            _oxel_report_error ("%pB: stack size specified and %s set", output, legacy_symbol);
          else if (home != &oxel_abs_section)
            _oxel_report_error ("%pB: %s not absolute", output, legacy_symbol);
          else
            info->stack_size = (int64_t) h->base.u.defined.value;
        }
    }
  if (info->stack_size == 0)
    info->stack_size = (int64_t) default_size;
  if (h != nullptr && (h->base.kind == LINK_SYM_UNDEFINED || h->base.kind == LINK_SYM_WEAK_UNDEFINED))
    {
      oxel_link_hash_entry *made = &h->base;
      oxel_vma value = info->stack_size > 0 ? (oxel_vma) info->stack_size : 0;
      if (!_oxel_generic_link_add_one_symbol (info, output, legacy_symbol, SYMBOL_GLOBAL, &oxel_abs_section, value,
                                              nullptr, false, false, &made))
        return false;
      h->def_by_object = 1;
      h->type = STT_OBJECT;
    }
  return true;
}

bool
_oxel_elf_export_symbol (elf_link_hash_entry *h, elf_link_walk_state *state)
{
  oxel_link_info *info = state->info;
  if (h->base.kind == LINK_SYM_INDIRECT)
    return true;
  if (!info->export_dynamic && !h->forced_dynamic)
    return true;
  if (h->dynamic_index == -1 && (h->def_by_object || h->ref_by_object)
      && !oxel_version_hides_symbol (info->version_info, h->base.root.string))
    {
      if (!oxel_elf_enter_dynamic_symbol (info, h))
        {
          state->failed = true;
          return false;
        }
    }
  return true;
}

bool
elf_gc_hide_swept_symbol (elf_link_hash_entry *h, elf_link_walk_state *state)
{
  if (h->gc_mark)
    return true;
  bool swept = h->base.kind == LINK_SYM_UNDEFINED || h->base.kind == LINK_SYM_WEAK_UNDEFINED;
  if (!swept && defined_kind (h->base.kind))
    {
      asection *home = h->base.u.defined.section;
      bool common_def = h->base.kind == LINK_SYM_DEFINED && !h->def_by_object && !h->def_by_shared;
      swept = (h->def_by_object || common_def) && home != nullptr && home->owner != nullptr && !home->gc_marked
              && (home->flags & LINKER_CREATED) == 0;
    }
  if (!swept)
    return true;
  get_elf_backend_data (state->info->output_file)->make_symbol_local (state->info, h, true);
  h->def_by_object = 0;
  h->ref_by_object = 0;
  h->ref_by_object_nonweak = 0;
  return true;
}

namespace
{
// Whether _oxel_elf_settle_dynamic_symbol changes nothing but H (H not
// indirect): its flags settle alone, it is no weak undefined symbol (which
// may become dynamic), and either it stops before the back end or it can
// print no warning and the back end settles it alone. Reads only.
bool
settles_alone (const oxel_link_info *info, const elf_link_hash_entry *h)
{
  if (!_oxel_elf_symbol_flags_settle_alone (info, h) || h->base.kind == LINK_SYM_WEAK_UNDEFINED)
    return false;
  if (!h->needs_plt && h->type != STT_GNU_IFUNC && (h->def_by_object || !h->def_by_shared))
    return true;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  return record->settles_dynamic_symbol_alone != nullptr && (h->needs_plt || h->size != 0 || h->type != STT_NOTYPE)
         && record->settles_dynamic_symbol_alone (info, h);
}

// Settles H if it settles alone, else tells the walk to settle it in order.
bool
settle_or_leave (oxel_link_hash_entry *e, void *data)
{
  auto *state = static_cast<elf_link_walk_state *> (data);
  elf_link_hash_entry *h = elf_entry (e);
  if (h->base.kind != LINK_SYM_INDIRECT && !settles_alone (state->info, h))
    return true;
  _oxel_elf_settle_dynamic_symbol (h, state);
  return false;
}

bool
settle_in_order (oxel_link_hash_entry *e, void *data)
{
  return _oxel_elf_settle_dynamic_symbol (elf_entry (e), static_cast<elf_link_walk_state *> (data));
}

// By piece of the walk: the entries it gave last, sifted some entries later,
// and the entries left to settle in order.
struct settle_ring : delay_ring<oxel_link_hash_entry>
{
  std::vector<oxel_link_hash_entry *> left;
};

struct settling
{
  elf_link_walk_state *walk;
  std::unique_ptr<settle_ring[]> rings;

  void
  sift (size_t piece, oxel_link_hash_entry *e)
  {
    if (settle_or_leave (e, walk))
      rings[piece].left.push_back (e);
  }
};

void
settle_later (size_t piece, oxel_link_hash_entry *e, void *data)
{
  auto *s = static_cast<settling *> (data);
  elf_link_hash_entry *h = elf_entry (e);
  if (h->needs_plt)
    {
      __builtin_prefetch (h->base.root.string);
      __builtin_prefetch (h->plt.list);
    }
  if (oxel_link_hash_entry *due = s->rings[piece].push (e))
    s->sift (piece, due);
}

// The settling of every entry: those that settle alone on the threads,
// the others afterwards in the order of the table. A thread settles an
// entry some entries after the walk gave it, so that what a PLT user's
// settling reads apart from the entry (its name, its PLT list), asked for
// on its arrival, is in by then. False when a settling in order failed.
bool
settle_dynamic_symbols (oxel_link_info *info, elf_link_walk_state *walk)
{
  size_t count = oxel_link_hash_walk_piece_count (info->link_table);
  if (count <= 1)
    return _oxel_link_hash_walk_sifted (info->link_table, settle_or_leave, settle_in_order, walk);
  settling s {walk, std::make_unique<settle_ring[]> (count)};
  oxel_link_hash_walk_in_pieces (info->link_table, settle_later, &s);
  for (size_t piece = 0; piece < count; piece++)
    s.rings[piece].drain ([&] (oxel_link_hash_entry *e) { s.sift (piece, e); });
  info->link_table->table.frozen = true;
  bool finished = true;
  for (size_t piece = 0; piece < count && finished; piece++)
    for (oxel_link_hash_entry *e : s.rings[piece].left)
      if (!settle_in_order (e, walk))
        {
          finished = false;
          break;
        }
  info->link_table->table.frozen = false;
  return finished;
}
}

bool
_oxel_elf_settle_dynamic_symbol (elf_link_hash_entry *h, elf_link_walk_state *state)
{
  oxel_link_info *info = state->info;
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    {
      state->failed = true;
      return false;
    }
  // 1.
  if (h->base.kind == LINK_SYM_INDIRECT)
    return true;
  if (!_oxel_elf_settle_symbol_flags (h, state))
    return false;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);

  // 2.
  if (h->base.kind == LINK_SYM_WEAK_UNDEFINED)
    {
      if (info->dynamic_undefined_weak == 0)
        record->make_symbol_local (info, h, true);
      else if (info->dynamic_undefined_weak > 0 && h->ref_by_object
               && elf_st_visibility (h->other) == STV_DEFAULT
               && !oxel_version_hides_symbol (info->version_info, h->base.root.string)
               && !oxel_elf_enter_dynamic_symbol (info, h))
        {
          state->failed = true;
          return false;
        }
    }

  // 3.
  elf_link_hash_entry *strong = nullptr;
  if (h->is_weak_alias)
    {
      strong = h->alias;
      uint64_t limit = info->link_table->table.count + 1;
      while (strong != nullptr && strong != h && strong->is_weak_alias && limit-- > 0)
        strong = strong->alias;
      if (strong == h)
        strong = nullptr;
    }
  if (!h->needs_plt && h->type != STT_GNU_IFUNC
      && (h->def_by_object || !h->def_by_shared
          || (!h->ref_by_object && (strong == nullptr || strong->dynamic_index == -1))))
    {
      h->plt = table->unset_plt_offset;
      return true;
    }

  // 4.
  if (h->dynamic_settled)
    return true;
  h->dynamic_settled = 1;
  if (strong != nullptr)
    {
      strong->ref_by_object = 1;
      if (!_oxel_elf_settle_dynamic_symbol (strong, state))
        return false;
    }

  // 5.
  if (h->size == 0 && h->type == STT_NOTYPE && !h->needs_plt)
    _oxel_report_error ("warning: type and size of dynamic symbol `%s' are not defined", h->base.root.string);

  // 6.
  if (record->settle_dynamic_symbol != nullptr && !record->settle_dynamic_symbol (info, h))
    {
      state->failed = true;
      return false;
    }
  return true;
}

bool
oxel_elf_prepare_dynamic_sections (oxel *output, const char *soname, const char *rpath, const char *filter_shlib,
                                   const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                                   oxel_link_info *info, asection **interp_section)
{
  if (interp_section != nullptr)
    *interp_section = nullptr;
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  const elf_backend_data *record = get_elf_backend_data (output);
  elf_link_walk_state walk {info, false};

  // 1. Offsets nothing has claimed yet, and the back end's early sizing.
  table->initial_got = table->unset_got_offset;
  table->initial_plt = table->unset_plt_offset;
  if (record->size_sections_early != nullptr && !record->size_sections_early (output, info))
    return false;

  // 2. Exports, the soname and the version definitions.
  bool dynamic = table->dynamic_sections_made;
  if (dynamic)
    {
      if ((info->export_dynamic || (oxel_output_is_executable (info) && info->dynamic_list != nullptr))
          && !walk_entries (info, _oxel_elf_export_symbol, &walk))
        return false;
      if (soname != nullptr && !add_string_tag (info, DT_SONAME, soname))
        return false;
      if (!elf_build_version_definitions (output, soname, info))
        return false;
    }

  // 3. Symbols of sections garbage collection swept away leave .dynsym.
  if (info->gc_enabled && elf_has_feature (record, ELF_FEATURE_GC_SUPPORTED))
    walk_entries (info, elf_gc_hide_swept_symbol, &walk);

  // 4. The versions this output needs.
  if (dynamic && !elf_build_version_needs (output, info))
    return false;

  // 5.
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE && !_oxel_elf_size_group_sections (info))
    return false;

  // 6.
  if (!decide_stack (output, info))
    return false;

  if (dynamic)
    {
      // 7. The interpreter and the string tags.
      asection *interp = elf_owner_section (info, ".interp");
      if (interp_section != nullptr)
        *interp_section = interp;
      if (oxel_output_is_executable (info) && !info->no_interpreter && interp == nullptr)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return false;
        }
      if (info->symbolic)
        {
          if (!add_tag (info, DT_SYMBOLIC, 0))
            return false;
          info->flags |= DF_SYMBOLIC;
        }
      if (rpath != nullptr && !add_string_tag (info, info->new_dtags ? DT_RUNPATH : DT_RPATH, rpath))
        return false;
      if (filter_shlib != nullptr && !add_string_tag (info, DT_FILTER, filter_shlib))
        return false;
      if (auxiliary_filters != nullptr)
        for (const char *const *p = auxiliary_filters; *p != nullptr; p++)
          if (!add_string_tag (info, DT_AUXILIARY, *p))
            return false;
      if (audit != nullptr && !add_string_tag (info, DT_AUDIT, audit))
        return false;
      if (depaudit != nullptr && !add_string_tag (info, DT_DEPAUDIT, depaudit))
        return false;

      // 8. Most symbols, defined here and wanting no PLT, only settle
      // their own flags, and most that reach the back end change only
      // themselves there; the others (which enter dynamic symbols, print
      // warnings and reach their aliases) take their turn afterwards in the
      // order of the table.
      settle_dynamic_symbols (info, &walk);
      if (walk.failed)
        return false;

      // 9, 10.
      if (!add_function_tag (info, info->init_function, DT_INIT)
          || !add_function_tag (info, info->fini_function, DT_FINI))
        return false;
      if (!add_array_tags (output, info))
        return false;

      // 11.
      asection *dynstr = elf_owner_section (info, ".dynstr");
      if (dynstr != nullptr && (dynstr->flags & EXCLUDE) == 0)
        {
          if ((info->emit_hash && !add_tag (info, DT_HASH, 0))
              || (info->emit_gnu_hash && !add_tag (info, DT_GNU_HASH, 0)) || !add_tag (info, DT_STRTAB, 0)
              || !add_tag (info, DT_SYMTAB, 0)
              || !add_tag (info, DT_STRSZ, _oxel_elf_strtab_extent (table->dynamic_strings))
              || !add_tag (info, DT_SYMENT, record->s->symbol_bytes)
              || (info->gnu_flags_1 != 0 && !add_tag (info, DT_GNU_FLAGS_1, info->gnu_flags_1)))
            return false;
        }
    }

  // 12. .eh_frame_hdr stays only when some unwind data needs it; then the
  // back end's own sections and their tags.
  if (!_oxel_elf_keep_or_drop_eh_frame_hdr (info))
    return false;
  if (record->size_sections_late != nullptr && !record->size_sections_late (output, info))
    return false;

  if (dynamic)
    {
      // 13.
      elf_object_data *data = oxel_elf_object_data (output);
      if (data->verdef_count != 0
          && (!add_tag (info, DT_VERDEF, 0) || !add_tag (info, DT_VERDEFNUM, data->verdef_count)))
        return false;
      if ((info->new_dtags && info->flags != 0) || (info->flags & DF_STATIC_TLS) != 0)
        {
          if (!add_tag (info, DT_FLAGS, info->flags))
            return false;
        }
      else if ((info->flags & DF_BIND_NOW) != 0 && !add_tag (info, DT_BIND_NOW, 0))
        return false;
      if (info->flags_1 != 0)
        {
          if (oxel_output_is_executable (info))
            info->flags_1 &= ~(DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN);
          if (!add_tag (info, DT_FLAGS_1, info->flags_1))
            return false;
        }
      if (data->verref_count != 0
          && (!add_tag (info, DT_VERNEED, 0) || !add_tag (info, DT_VERNEEDNUM, data->verref_count)))
        return false;

      // 14.
      asection *versym = elf_owner_section (info, ".gnu.version");
      if (versym != nullptr
          && ((data->verdef_count == 0 && data->verref_count == 0)
              || _oxel_elf_renumber_dynamic_symbols (output, info, nullptr) <= 1))
        versym->flags |= EXCLUDE;
    }
  return true;
}
