// The ELF final link: once every input is loaded, placed and sized, the
// output relocation sections are sized, the file is laid out, each input is
// relocated and written, .symtab is staged (locals first) and written in one
// block with its .strtab, the output relocations get their final symbol
// indexes and their order, and a dynamic output gets its sorted dynamic
// relocations, its final .dynamic values and its linker-made sections.
#include "elf/elf-local.h"
#include "elflink/dynamic.h"
#include "elflink/eh-frame.h"
#include "elflink/final-link.h"
#include "elflink/sframe-merge.h"
#include "elflink/stabs.h"
#include "elflink/merge.h"
#include "elflink/output-symbols.h"
#include "oxel-internal.h"
#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using oxel_elf_local::is_ctf_name;
using oxel_elf_local::output_of;
using oxel_elf_local::placed_later;

namespace
{
// More sections than this make .symtab need its extended-index section.
constexpr uint32_t SECTION_INDEX_LIMIT = 0xff00;

// Takes SECTION out of the output's section list.
void
drop_output_section (oxel *output, asection *section)
{
  section->flags |= EXCLUDE;
  _oxel_elf_unlink_section (output, section);
}

bool
is_elf_input (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}

unsigned
elf_class_of (const oxel *file)
{
  return oxel_elf_object_data (file)->file_header.e_ident[EI_CLASS];
}

const char *
class_name (unsigned elf_class)
{
  switch (elf_class)
    {
    case ELFCLASSNONE:
      return "ELFCLASSNONE";
    case ELFCLASS32:
      return "ELFCLASS32";
    case ELFCLASS64:
      return "ELFCLASS64";
    default:
      OXEL_ABORT ();
    }
}

// The number of local symbols of an input, as its table says.
uint64_t
input_local_count (oxel *input, const elf_backend_data *record)
{
  elf_object_data *data = oxel_elf_object_data (input);
  if (data->symtab_index == 0 || record->s->symbol_bytes == 0)
    return 0;
  uint64_t count = data->symtab_header.sh_size / record->s->symbol_bytes;
  if ((data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0)
    return count;
  return std::min<uint64_t> (data->symtab_header.sh_info, count);
}

uint64_t
header_entries (const Elf_Internal_Shdr *header)
{
  return header != nullptr && header->sh_entsize != 0 ? header->sh_size / header->sh_entsize : 0;
}

// The largest sizes one input section or one input file needs, found while
// the output relocations are counted.
struct scratch_sizes
{
  oxel_size_type contents = 0;
  uint64_t external_relocs = 0;
  uint64_t internal_relocs = 0;
  uint64_t symbols = 0;
  uint64_t extended_indexes = 0;
};

bool
alloc_scratch (void **slot, uint64_t count, size_t size)
{
  *slot = nullptr;
  if (count == 0)
    return true;
  if (count > SIZE_MAX / size)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  *slot = oxel_heap_alloc (count * size);
  return *slot != nullptr;
}

// Resolves the signature index the input walk left at -2 for a global
// signature symbol of each output group section.
bool
settle_global_signatures (oxel *output, oxel_link_info *info)
{
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      Elf_Internal_Shdr *header = &oxel_elf_section_data (o)->this_hdr;
      if ((o->flags & GROUP) == 0 || header->sh_info != (uint32_t) -2)
        continue;
      int64_t index = -1;
      for (oxel_link_order *p = o->first_link_order; p != nullptr && index < 0; p = p->next)
        {
          if (p->kind != LINK_ORDER_INPUT_SECTION)
            continue;
          asection *group = p->u.input_section;
          oxel *input = group->owner;
          if (!is_elf_input (input))
            continue;
          elf_object_data *data = oxel_elf_object_data (input);
          uint64_t symbol = oxel_elf_section_data (group)->this_hdr.sh_info;
          uint64_t locals = (data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0 ? 0 : data->symtab_header.sh_info;
          uint64_t count = header_entries (&data->symtab_header);
          if (data->symbol_hash_entries == nullptr || symbol < locals || symbol >= count)
            continue;
          elf_link_hash_entry *entry = data->symbol_hash_entries[symbol - locals];
          entry = entry != nullptr ? elf_follow_links (info, entry) : nullptr;
          if (entry != nullptr)
            index = entry->output_index;
        }
      if (index < 0)
        {
          _oxel_report_error ("%pB: no symbol for the signature of group section %pA", output, o);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      header->sh_info = (uint32_t) index;
    }
  return true;
}

// Writes the local dynamic symbols into .dynsym.
bool
write_local_dynamic_symbols (oxel *output, oxel_link_info *info, elf_link_global_table *table)
{
  asection *dynsym = table->dynsym_section;
  const elf_backend_data *bed = get_elf_backend_data (output);
  unsigned size = bed->s->symbol_bytes;
  oxel_elf_section_data (dynsym->output_section)->this_hdr.sh_info = (uint32_t) (table->local_dynamic_symbol_count + 1);
  auto fits = [&] (int64_t index) {
    if (index > 0 && dynsym->contents != nullptr && (uint64_t) index < dynsym->size / size)
      return true;
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
    return false;
  };
  // The section symbols dynamic relocations of position-independent output
  // may name.
  if (oxel_output_is_pic (info) || table->relocatable_executable)
    for (asection *out = output->sections; out != nullptr; out = out->next)
      {
        elf_section_data *d = oxel_elf_section_data (out);
        if (d == nullptr || d->dynamic_index == 0 || !fits ((int64_t) d->dynamic_index))
          continue;
        Elf_Internal_Sym symbol {};
        symbol.st_info = elf_st_info (STB_LOCAL, STT_SECTION);
        symbol.st_shndx = d->this_idx;
        symbol.st_value = out->vma;
        if (!elf_check_dynsym_section_index (output, &symbol))
          return false;
        if (info->hooks->ctf_dynsym_added != nullptr)
          info->hooks->ctf_dynsym_added (info, (unsigned long) d->dynamic_index, &symbol);
        bed->s->swap_symbol_out (output, &symbol, dynsym->contents + d->dynamic_index * size, nullptr);
      }
  for (elf_local_dynamic_symbol *e = table->local_dynamic_list; e != nullptr; e = e->next)
    {
      Elf_Internal_Sym symbol = e->symbol;
      symbol.st_other &= ~3u;
      asection *input_section = symbol.st_shndx < SHN_LORESERVE && symbol.st_shndx != SHN_UNDEF
                                  ? oxel_elf_index_to_section (e->file, symbol.st_shndx)
                                  : nullptr;
      if (input_section != nullptr && input_section->output_section != nullptr
          && input_section->output_section->format_data != nullptr
          && input_section->output_section != &oxel_abs_section)
        {
          asection *out = input_section->output_section;
          symbol.st_shndx = _oxel_elf_output_section_index (output, out);
          if (!elf_check_dynsym_section_index (output, &symbol))
            return false;
          symbol.st_value += out->vma + input_section->offset_in_output;
        }
      if (!fits (e->dynamic_index))
        continue;
      if (info->hooks->ctf_dynsym_added != nullptr)
        info->hooks->ctf_dynsym_added (info, (unsigned long) e->dynamic_index, &symbol);
      bed->s->swap_symbol_out (output, &symbol, dynsym->contents + (uint64_t) e->dynamic_index * size, nullptr);
    }
  return true;
}

// The size of the thread-local segment.
void
compute_tls_size (oxel *output, elf_link_global_table *table)
{
  asection *first = table->tls_section;
  const elf_backend_data *bed = get_elf_backend_data (output);
  oxel_vma end = first->vma;
  for (asection *s = first; s != nullptr && (s->flags & THREAD_LOCAL) != 0; s = s->next)
    {
      oxel_size_type size = s->size;
      if (size == 0 && (s->flags & CONTENTS) == 0 && s->last_link_order != nullptr)
        {
          oxel_link_order *o = s->last_link_order;
          size = o->offset * oxel_octets_per_unit (output, s) + o->size;
        }
      end = s->vma + size / oxel_octets_per_unit (output, s);
    }
  if (bed->static_tls_alignment == 1)
    {
      oxel_vma align = (oxel_vma) 1 << first->align_log2;
      end = (end + align - 1) & ~(align - 1);
    }
  table->tls_size = end - first->vma;
}

// Below this many staged names a pass is not worth cutting into pieces.
constexpr uint64_t names_apart_least = 1 << 15;

// enter_staged_names for many names: each piece of them is read (hashed
// and its tail keys taken) on a helper thread, then entered on the caller
// in staging order, the slots each string will be looked up in asked for
// some names ahead.
// The staged symbols of a final link and the builder their names go to.
struct staged_names
{
  elf_staged_symbol *staged;
  uint64_t count;
  elf_string_table_builder *strings;

  explicit staged_names (elf_final_link_info *flinfo)
    : staged (static_cast<elf_staged_symbol *> (elf_link_table (flinfo->link_info)->output_strings)),
      count (flinfo->output_file->symbol_count), strings (flinfo->symbol_strings)
  {
  }

  // The name of staged symbol I while it is still a pointer; null for none.
  const char *
  name_of (uint64_t i) const
  {
    uint64_t word = staged[i].symbol.st_name;
    return word == ELF_STAGED_NO_NAME ? nullptr : reinterpret_cast<const char *> ((uintptr_t) word);
  }
};

bool
enter_staged_names_apart (const staged_names &names)
{
  elf_staged_symbol *staged = names.staged;
  uint64_t count = names.count;
  elf_string_table_builder *strings = names.strings;
  auto name_of = [&] (uint64_t i) { return names.name_of (i); };
  constexpr size_t piece = 4096;
  std::vector<std::vector<elf_strtab_prepared>> slots (xparallel_ordered_slot_count (count, piece));
  std::atomic<bool> failed = false;
  xparallel_ordered_pieces (
    count, piece,
    [&] (size_t slot, size_t begin, size_t end) {
      if (failed.load (std::memory_order_relaxed))
        return false;
      std::vector<elf_strtab_prepared> &mine = slots[slot];
      mine.resize (end - begin);
      for (size_t i = begin; i < end; i++)
        {
          constexpr size_t ahead = 8;
          if (i + ahead < end && name_of (i + ahead) != nullptr)
            __builtin_prefetch (name_of (i + ahead));
          if (const char *name = name_of (i))
            _oxel_elf_strtab_prepare (name, &mine[i - begin]);
        }
      return true;
    },
    [&] (size_t slot, size_t begin, size_t end) {
      const std::vector<elf_strtab_prepared> &mine = slots[slot];
      constexpr size_t ahead = 16;
      for (size_t i = begin; i < end && !failed.load (std::memory_order_relaxed); i++)
        {
          if (i + ahead < end && name_of (i + ahead) != nullptr)
            _oxel_elf_strtab_prefetch (strings, mine[i + ahead - begin].hash);
          const char *name = name_of (i);
          if (name == nullptr)
            continue;
          size_t index = _oxel_elf_strtab_insert_prepared (strings, name, &mine[i - begin]);
          if (index == (size_t) -1)
            failed.store (true, std::memory_order_relaxed);
          else
            staged[i].symbol.st_name = index;
        }
    });
  return !failed.load ();
}

// Enters the names of the staged symbols into the string builder in their
// staging order, so that each gets the index it would have got when it was
// staged. Entered in one pass, the names can be read and their slots asked
// for some symbols ahead of their turn: one at a time, each name and each
// slot is a wait on memory.
bool
enter_staged_names (elf_final_link_info *flinfo)
{
  staged_names names (flinfo);
  elf_staged_symbol *staged = names.staged;
  uint64_t count = names.count;
  elf_string_table_builder *strings = names.strings;
  auto name_of = [&] (uint64_t i) { return names.name_of (i); };
  if (xparallel_piece_count (count, names_apart_least) > 1)
    {
      // A builder made for the expected symbols and still empty takes the
      // names all at once on the threads; any other, read ahead.
      int entered = _oxel_elf_strtab_insert_words_apart (strings, &staged[0].symbol.st_name,
                                                         sizeof (elf_staged_symbol), count, ELF_STAGED_NO_NAME);
      if (entered >= 0)
        return entered == 1;
      return enter_staged_names_apart (names);
    }
  constexpr uint64_t ahead = 16;
  elf_strtab_prepared ring[ahead] {};
  auto prepare = [&] (uint64_t i) {
    if (i + ahead < count && name_of (i + ahead) != nullptr)
      __builtin_prefetch (name_of (i + ahead));
    if (i >= count || name_of (i) == nullptr)
      return;
    elf_strtab_prepared &h = ring[i % ahead];
    _oxel_elf_strtab_prepare (name_of (i), &h);
    _oxel_elf_strtab_prefetch (strings, h.hash);
  };
  for (uint64_t i = 0; i < ahead; i++)
    prepare (i);
  for (uint64_t i = 0; i < count; i++)
    {
      // The ring place of this name is the next one's to fill.
      elf_strtab_prepared h = ring[i % ahead];
      prepare (i + ahead);
      const char *name = name_of (i);
      if (name == nullptr)
        continue;
      size_t index = _oxel_elf_strtab_insert_prepared (strings, name, &h);
      if (index == (size_t) -1)
        return false;
      staged[i].symbol.st_name = index;
    }
  return true;
}

struct final_link
{
  oxel *output;
  oxel_link_info *info;
  elf_link_global_table *table;
  const elf_backend_data *bed;
  elf_final_link_info flinfo {};
  asection *attributes_section = nullptr;
  bool dynamic = false;           // the link made dynamic sections
  // The big blocks of the final link are made before the helper that
  // faults their pages in starts on them: faulting in holds the
  // address-space lock that making each of them waits for.
  struct prefault_hold
  {
    bool held = false;
    void take () { xmem_hold_prefaults (held = true); }
    void release ()
    {
      if (held)
        xmem_hold_prefaults (held = false);
    }
    ~prefault_hold () { release (); }
  };
  prefault_hold prefaults {};

  // The cleanup of a failed final link.
  bool fail ()
  {
    xmem_cancel_prefault (table->output_strings);
    free (table->output_strings);
    table->output_strings = nullptr;
    elf_final_link_release (output, &flinfo);
    free_local_names ();
    return false;
  }

  void free_local_names ()
  {
    if (flinfo.local_name_table.table != nullptr)
      {
        oxel_hash_table_destroy (&flinfo.local_name_table);
        flinfo.local_name_table.table = nullptr;
      }
  }

  bool run ();
  bool start_symbol_strings (bool write_symbols);
  bool start_symbol_staging (const scratch_sizes &sizes, bool write_symbols);
  bool allocate_scratch_buffers (const scratch_sizes &sizes);
  void release_input_symbol_buffers ();
  bool stage_global_symbols (bool write_symbols);
  bool adjust_output_relocations ();
  bool finish_dynamic_sections ();
  bool finish_section_groups (bool relocatable);
  bool write_attributes ();
  void drop_empty_sections ();
  bool size_relocations (scratch_sizes &sizes, bool emit_relocs, bool relocatable);
  bool make_reloc_sections ();
  bool stage_section_symbols (bool relocatable);
  uint64_t expected_symbol_count () const;
  bool write_inputs ();
  bool finish_symbol_sections ();
};

void
final_link::drop_empty_sections ()
{
  const char *attributes_name = bed->attr_section_name != nullptr ? bed->attr_section_name : ".gnu.attributes";
  bool removed = false;
  for (asection *o = output->sections, *next; o != nullptr; o = next)
    {
      next = o->next;
      bool attributes = strcmp (o->name, attributes_name) == 0;
      if (attributes)
        {
          for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
            if (p->kind == LINK_ORDER_INPUT_SECTION)
              p->u.input_section->flags &= ~CONTENTS;
          o->size = oxel_elf_attributes_section_size (output);
          o->first_link_order = nullptr;
          o->last_link_order = nullptr;
          if (o->size != 0)
            attributes_section = o;
        }
      if ((attributes || (o->flags & GROUP) != 0) && o->size == 0)
        {
          drop_output_section (output, o);
          removed = true;
        }
    }
  if (removed)
    _oxel_retarget_symbols_of_dropped_sections (output, info);
}

// How many symbols the output's .symtab will likely hold: every input's
// locals, every link-table entry and a section symbol per output section.
// Sizing the staging array and the name builder for them at once spares a
// large link the copies and rehashing of repeated growth; symbols the back
// end adds beyond it still grow them.
uint64_t
final_link::expected_symbol_count () const
{
  uint64_t count = (uint64_t) table->base.table.count + output->section_count + 1;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    if (is_elf_input (input) && !elf_input_is_shared (input))
      count += input_local_count (input, get_elf_backend_data (input));
  return std::min<uint64_t> (count, UINT32_MAX);
}

bool
final_link::size_relocations (scratch_sizes &sizes, bool emit_relocs, bool relocatable)
{
  bool merged = false;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      elf_section_data *out_data = oxel_elf_section_data (o);
      o->relocation_count = 0;
      out_data->rel.count = 0;
      out_data->rela.count = 0;
      for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
        {
          if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC)
            {
              o->relocation_count++;
              (out_data->use_rela ? out_data->rela : out_data->rel).count++;
              continue;
            }
          if (p->kind != LINK_ORDER_INPUT_SECTION)
            continue;
          asection *section = p->u.input_section;
          oxel *input = section->owner;
          section->linker_mark = 1;
          if ((section->flags & MERGE) != 0)
            merged = true;
          // The scratch buffers are sized by the largest input: a size its
          // file cannot hold would be asked of the allocator first.
          if (_oxel_section_size_implausible (input, section))
            {
              _oxel_report_error ("error: %pB(%pA) is too large (%#lx bytes)", input, section, (long) section->size);
              return false;
            }
          sizes.contents = std::max ({sizes.contents, section->size, section->prior_size});
          if (!is_elf_input (input) || elf_input_is_shared (input))
            continue;

          const elf_backend_data *in_record = get_elf_backend_data (input);
          elf_object_data *in_data = oxel_elf_object_data (input);
          sizes.symbols = std::max (sizes.symbols, input_local_count (input, in_record));
          if (in_data->shndx_sections != nullptr)
            sizes.extended_indexes = std::max<uint64_t> (sizes.extended_indexes,
                                                         in_data->shndx_sections->header.sh_size / 4);

          elf_section_data *in_section = oxel_elf_section_data (section);
          uint64_t count = 0;
          uint32_t extra = 0;
          uint32_t type = in_section->this_hdr.sh_type;
          if (type != SHT_REL && type != SHT_RELA)
            {
              if (emit_relocs)
                {
                  extra = bed->count_extra_relocs != nullptr ? bed->count_extra_relocs (info, section) : 0;
                  count = section->relocation_count + (uint64_t) extra;
                }
              else if (bed->count_output_relocs != nullptr)
                count = bed->count_output_relocs (info, section);
            }
          if (section->relocation_count != 0)
            {
              uint64_t external = (in_section->rel.header != nullptr ? in_section->rel.header->sh_size : 0)
                                  + (in_section->rela.header != nullptr ? in_section->rela.header->sh_size : 0);
              ufile_ptr bound = oxel_file_size_bound (input);
              if (bound != 0 && external > bound)
                {
                  oxel_set_error (OXEL_ERROR_SHORT_FILE);
                  return false;
                }
              sizes.external_relocs = std::max (sizes.external_relocs, external);
              sizes.internal_relocs = std::max<uint64_t> (sizes.internal_relocs, section->relocation_count);
            }
          if (count == 0)
            continue;
          if (o->relocation_count + count > UINT32_MAX)
            {
              oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
              return false;
            }
          o->relocation_count += (uint32_t) count;
          if (emit_relocs)
            {
              if (in_section->rel.header != nullptr)
                out_data->rel.count += (uint32_t) (header_entries (in_section->rel.header) + extra);
              if (in_section->rela.header != nullptr)
                out_data->rela.count += (uint32_t) (header_entries (in_section->rela.header) + extra);
            }
          else
            (out_data->use_rela ? out_data->rela : out_data->rel).count += (uint32_t) count;
        }
      if (o->relocation_count != 0)
        o->flags |= RELOC;
      else
        o->flags &= ~RELOC;
      if ((o->flags & ALLOC) == 0 && !o->user_set_vma)
        o->vma = 0;
    }
  if (!relocatable && merged)
    oxel_link_hash_walk (info->link_table, elf_link_adjust_merged_symbol, output);
  return true;
}

bool
final_link::make_reloc_sections ()
{
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      elf_section_data *data = oxel_elf_section_data (o);
      if ((o->flags & RELOC) != 0)
        for (oxel_elf_section_reloc_data *record : {&data->rel, &data->rela})
          {
            Elf_Internal_Shdr *header = record->header;
            if (header == nullptr)
              continue;
            header->sh_size = header->sh_entsize * record->count;
            header->contents = nullptr;
            if (header->sh_size != 0)
              {
                header->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, header->sh_size));
                if (header->contents == nullptr)
                  return false;
              }
            if (record->hashes == nullptr && record->count != 0)
              {
                record->hashes = static_cast<elf_link_hash_entry **> (
                  oxel_heap_zalloc ((oxel_size_type) record->count * sizeof (elf_link_hash_entry *)));
                if (record->hashes == nullptr)
                  return false;
              }
          }
      o->target_index = 0;
      data->rel.count = 0;
      data->rela.count = 0;
      if (data->this_hdr.sh_offset == placed_later && !is_ctf_name (o->name))
        {
          // The writer places this section once its final size is known
          // (its contents may yet be compressed); it keeps them till then.
          if (o->contents != nullptr)
            OXEL_ABORT ();
          if (data->this_hdr.sh_size != 0)
            {
              o->contents = static_cast<oxel_byte *> (oxel_heap_alloc (data->this_hdr.sh_size));
              if (o->contents == nullptr)
                return false;
            }
        }
    }
  return true;
}

bool
final_link::stage_section_symbols (bool relocatable)
{
  elf_object_data *od = oxel_elf_object_data (output);
  elf_output_data *out = output_of (output);
  out->next_file_pos = _oxel_elf_place_section_in_file (&od->symtab_header, out->next_file_pos, true, 0);

  Elf_Internal_Sym null_symbol {};
  if (elf_link_stage_symbol (&flinfo, nullptr, &null_symbol, &oxel_und_section, nullptr) != 1)
    return false;
  for (unsigned i = 1; i < od->section_count; i++)
    {
      asection *o = od->section_headers[i]->section;
      if (o == nullptr || o->owner != output)
        continue;
      Elf_Internal_Sym symbol {};
      symbol.st_info = (uint8_t) (STB_LOCAL << 4 | STT_SECTION);
      symbol.st_shndx = i;
      symbol.st_value = relocatable ? 0 : o->vma;
      int result = elf_link_stage_symbol (&flinfo, nullptr, &symbol, o, nullptr);
      if (result == 0)
        return false;
      if (result == 1)
        o->target_index = (int) (output->symbol_count - 1);
    }
  return true;
}

bool
final_link::write_inputs ()
{
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    input->output_started = 0;
  unsigned output_class = bed->s->elf_class;
  // Everything but an ELF input's sections, in its place.
  auto write_order = [this, output_class] (asection *o, oxel_link_order *p) {
    if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC)
      return elf_reloc_link_order (output, info, o, p);
    if (_oxel_default_link_order (output, info, o, p))
      return true;
    if (p->kind == LINK_ORDER_INPUT_SECTION && is_elf_input (p->u.input_section->owner))
      {
        oxel *input = p->u.input_section->owner;
        _oxel_report_error ("%pB: file class %s incompatible with %s", input, class_name (elf_class_of (input)),
                            class_name (output_class));
        oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      }
    return false;
  };
  // ELF inputs go in batches where the back end allows, the rest of the
  // output's pieces in their places among them.
  std::optional<elf_input_batch> batch;
  if (elf_input_batch::wanted (&flinfo))
    batch.emplace (&flinfo);
  prefaults.release ();
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      {
        if (p->kind == LINK_ORDER_INPUT_SECTION && is_elf_input (p->u.input_section->owner)
            && elf_class_of (p->u.input_section->owner) == output_class)
          {
            oxel *input = p->u.input_section->owner;
            if (input->output_started)
              continue;
            if (!(batch ? batch->add (input) : elf_link_input_oxel (&flinfo, input)))
              return false;
            input->output_started = 1;
            continue;
          }
        if (!(batch ? batch->add ([=] { return write_order (o, p); }) : write_order (o, p)))
          return false;
      }
  return !batch || batch->flush ();
}

bool
final_link::finish_symbol_sections ()
{
  elf_object_data *od = oxel_elf_object_data (output);
  elf_output_data *out = output_of (output);
  // .symtab has its size now; what follows goes behind it.
  out->next_file_pos = (file_ptr) (od->symtab_header.sh_offset + od->symtab_header.sh_size);
  elf_shndx_list_entry *shndx = od->shndx_sections;
  if (shndx != nullptr && shndx->header.sh_name != 0 && flinfo.out_shndx_buffer != nullptr
      && flinfo.out_shndx_buffer != ELF_SHNDX_BUFFER_WANTED)
    {
      Elf_Internal_Shdr *h = &shndx->header;
      h->sh_type = SHT_SYMTAB_SHNDX;
      h->sh_entsize = 4;
      h->sh_addralign = 4;
      h->sh_size = output->symbol_count * 4;
      out->next_file_pos = _oxel_elf_place_section_in_file (h, out->next_file_pos, true, 0);
      if (oxel_file_seek (output, (file_ptr) h->sh_offset, SEEK_SET) != 0
          || oxel_file_write (flinfo.out_shndx_buffer, h->sh_size, output) != (file_ptr) h->sh_size)
        return false;
    }
  Elf_Internal_Shdr *strtab = &od->strtab_header;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = bed->strtab_flags;
  strtab->sh_addr = 0;
  strtab->sh_size = _oxel_elf_strtab_extent (flinfo.symbol_strings);
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  out->next_file_pos = _oxel_elf_place_section_in_file (strtab, out->next_file_pos, true, 0);
  return oxel_file_seek (output, (file_ptr) strtab->sh_offset, SEEK_SET) == 0
         && _oxel_elf_strtab_write_out (output, flinfo.symbol_strings);
}

// The string builder of .symtab, the owner's .hash and .gnu.version that
// the global walk fills, and the names of unique locals.
bool
final_link::start_symbol_strings (bool write_symbols)
{
  flinfo.link_info = info;
  flinfo.output_file = output;
  // Sized for the symbols only when .symtab is written: a sized builder's
  // pages are faulted in ahead, which a stripped output would only pay for.
  flinfo.symbol_strings = _oxel_elf_strtab_create (write_symbols ? expected_symbol_count () : 0);
  if (flinfo.symbol_strings == nullptr)
    return false;
  if (dynamic)
    {
      flinfo.hash_section = elf_owner_section (info, ".hash");
      flinfo.versym_section = elf_owner_section (info, ".gnu.version");
    }
  return true;
}

// Staging starts from an empty .symtab, in an array sized for the likely
// symbol count.
bool
final_link::start_symbol_staging (const scratch_sizes &sizes, bool write_symbols)
{
  output->symbol_count = 0;
  elf_object_data *od = oxel_elf_object_data (output);
  od->symtab_header.sh_type = SHT_SYMTAB;
  od->symtab_header.sh_entsize = bed->s->symbol_bytes;
  od->symtab_header.sh_addralign = (uint64_t) 1 << bed->s->file_align_log2;
  od->symtab_header.sh_size = 0;
  od->symtab_header.sh_info = 0;
  xmem_cancel_prefault (table->output_strings);
  free (table->output_strings);
  table->output_strings = nullptr;
  table->output_string_capacity = std::max<uint64_t> (sizes.symbols, 20);
  uint64_t expected = write_symbols ? expected_symbol_count () : 0;
  if (expected > table->output_string_capacity)
    {
      // Beyond what is required, so the estimate is only a first try.
      table->output_strings = malloc (expected * sizeof (elf_staged_symbol));
      if (table->output_strings != nullptr)
        {
          table->output_string_capacity = expected;
          // Written from its start by the staging; its pages are made
          // ready by the helper while the inputs are written, without
          // the address-space lock that the link's own mmap and brk need.
          xmem_prefault_touched_in_background (table->output_strings, expected * sizeof (elf_staged_symbol));
        }
    }
  if (table->output_strings == nullptr)
    table->output_strings = oxel_heap_alloc (table->output_string_capacity * sizeof (elf_staged_symbol));
  if (table->output_strings == nullptr)
    return false;
  flinfo.out_shndx_buffer = output->section_count > SECTION_INDEX_LIMIT ? ELF_SHNDX_BUFFER_WANTED : nullptr;
  return true;
}

// One set of scratch buffers for the largest input section and file.
bool
final_link::allocate_scratch_buffers (const scratch_sizes &sizes)
{
  void *slot;
  if (!alloc_scratch (&slot, sizes.contents, 1))
    return false;
  flinfo.contents_buffer = static_cast<oxel_byte *> (slot);
  if (!alloc_scratch (&slot, sizes.external_relocs, 1))
    return false;
  flinfo.ext_reloc_buffer = static_cast<oxel_byte *> (slot);
  if (!alloc_scratch (&slot, sizes.internal_relocs * bed->s->rels_per_external, sizeof (Elf_Internal_Rela)))
    return false;
  flinfo.int_reloc_buffer = static_cast<Elf_Internal_Rela *> (slot);
  if (!alloc_scratch (&slot, sizes.symbols, bed->s->symbol_bytes))
    return false;
  flinfo.ext_sym_buffer = static_cast<oxel_byte *> (slot);
  if (!alloc_scratch (&slot, sizes.symbols, sizeof (Elf_Internal_Sym)))
    return false;
  flinfo.int_sym_buffer = static_cast<Elf_Internal_Sym *> (slot);
  if (!alloc_scratch (&slot, sizes.symbols, sizeof (int64_t)))
    return false;
  flinfo.local_index_map = static_cast<int64_t *> (slot);
  if (!alloc_scratch (&slot, sizes.symbols, sizeof (asection *)))
    return false;
  flinfo.local_section_map = static_cast<asection **> (slot);
  if (!alloc_scratch (&slot, sizes.extended_indexes, 4))
    return false;
  flinfo.ext_shndx_buffer = static_cast<oxel_byte *> (slot);
  return true;
}

// The inputs' cached symbol buffers are not needed once they are written.
void
final_link::release_input_symbol_buffers ()
{
  if (info->reduce_memory_overheads)
    return;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    if (is_elf_input (input))
      {
        elf_object_data *data = oxel_elf_object_data (input);
        if (data->symbol_buffer != nullptr && data->symbol_buffer != data->symtab_header.contents)
          {
            free (data->symbol_buffer);
            data->symbol_buffer = nullptr;
          }
      }
}

// Globals made local come after every input's locals, then what the back
// end adds; then the globals, and the names of all of them.
bool
final_link::stage_global_symbols (bool write_symbols)
{
  elf_object_data *od = oxel_elf_object_data (output);
  extsym_walk_state walk {};
  walk.final_link = &flinfo;
  // The pass over globals made local looks at no other entry, so it goes
  // over just their buckets, in the order of a full walk.
  walk.locals_pass = true;
  if (table == nullptr || table->forced_locals.lost)
    oxel_link_hash_walk (info->link_table, elf_link_output_extsym, &walk);
  else if (table->forced_locals.count != 0)
    elf_link_output_listed_locals (&walk, reinterpret_cast<oxel_link_hash_entry *const *> (table->forced_locals.entries),
                                   table->forced_locals.count);
  if (walk.walk_failed)
    return false;
  if (bed->emit_target_local_syms != nullptr
      && !bed->emit_target_local_syms (output, info, &flinfo, elf_link_stage_symbol_emitter))
    return false;

  if (od->symtab_header.sh_info == 0)
    od->symtab_header.sh_info = (uint32_t) output->symbol_count;

  if (dynamic && table->dynsym_section != nullptr && table->dynsym_section->output_section != nullptr
      && table->dynsym_section->output_section != &oxel_abs_section
      && !write_local_dynamic_symbols (output, info, table))
    return false;

  walk.locals_pass = false;
  if (!elf_link_output_globals (&walk))
    return false;
  if (write_symbols && bed->emit_target_syms != nullptr
      && !bed->emit_target_syms (output, info, &flinfo, elf_link_stage_symbol_emitter))
    return false;

  // The import library is made from the staged symbols while they still
  // carry their names.
  if (info->import_library != nullptr && !elf_write_import_library (output, info))
    {
      _oxel_report_error ("%pB: failed to generate import library", info->import_library);
      return false;
    }

  if (!enter_staged_names (&flinfo))
    return false;
  _oxel_elf_strtab_lay_out (flinfo.symbol_strings);
  return elf_link_write_staged_symbols (&flinfo);
}

// The output relocations get their symbols' final indexes and their order;
// the writer must not write them again.
bool
final_link::adjust_output_relocations ()
{
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      if ((o->flags & RELOC) == 0)
        continue;
      elf_section_data *data = oxel_elf_section_data (o);
      bool sort = bed->want_sorted_relocs == nullptr || bed->want_sorted_relocs (o);
      for (oxel_elf_section_reloc_data *record : {&data->rel, &data->rela})
        if (record->header != nullptr && !elf_link_adjust_relocs (output, o, record, sort, info))
          return false;
      o->relocation_count = 0;
    }
  return true;
}

// The dynamic relocations in their order, then the .dynamic values only
// the layout settles, then the owner's linker-made sections.
bool
final_link::finish_dynamic_sections ()
{
  elf_dynamic_finish_input sorted {0, nullptr};
  if (dynamic && info->combreloc && table->dynamic_owner != nullptr)
    sorted.relative_count = elf_link_sort_dynamic_relocs (output, info, &sorted.dynamic_relocs);
  if (dynamic && !oxel_elf_finish_dynamic_entries (output, info, &sorted))
    return false;
  return table->dynamic_owner == nullptr || oxel_elf_write_dynamic_owner_sections (output, info);
}

// Section groups of relocatable output, their signatures settled.
bool
final_link::finish_section_groups (bool relocatable)
{
  if (relocatable && !info->resolve_section_groups)
    {
      bool failed = !settle_global_signatures (output, info);
      if (!failed)
        oxel_map_over_sections (output, _oxel_elf_fill_group_section, &failed);
      return !failed;
    }
  if (!relocatable && !info->resolve_section_groups)
    for (asection *o = output->sections; o != nullptr; o = o->next)
      if ((o->flags & (GROUP | LINKER_CREATED)) == GROUP)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          break;
        }
  return true;
}

// The object attributes, from the merged attributes of the inputs.
bool
final_link::write_attributes ()
{
  if (attributes_section == nullptr)
    return true;
  auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (attributes_section->size));
  if (buffer == nullptr)
    return false;
  oxel_elf_set_obj_attr_contents (output, buffer, attributes_section->size);
  bool ok = oxel_write_section_contents (output, attributes_section, buffer, 0, attributes_section->size);
  free (buffer);
  return ok;
}

bool
final_link::run ()
{
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  bool emit_relocs = relocatable || info->emit_relocs;
  bool pic = oxel_output_is_pic (info);
  bool write_symbols = info->strip_mode != 3 || emit_relocs;
  if (pic)
    output->flags |= DYNAMIC;
  dynamic = table->dynamic_sections_made;

  prefaults.take ();
  // The .symtab string builder and the dynamic sections the walk fills.
  if (!start_symbol_strings (write_symbols))
    return false;
  // Names of unique locals (-z unique-symbol).
  if (info->unique_symbol
      && !oxel_hash_table_init (&flinfo.local_name_table, local_name_entry_new, sizeof (local_name_entry)))
    return fail ();
  // Empty attribute and group sections leave the output.
  drop_empty_sections ();
  // Relocation counts per output section; the largest input sizes.
  scratch_sizes sizes;
  if (!size_relocations (sizes, emit_relocs, relocatable))
    return fail ();
  // File layout; one symbol so far makes it number .symtab and .strtab.
  output->symbol_count = write_symbols ? 1 : 0;
  OXEL_ASSERT (!output->output_started);
  if (!_oxel_elf_assign_file_layout (output, info))
    return fail ();
  // The output's relocation sections.
  if (!make_reloc_sections ())
    return fail ();
  // An empty .symtab and the staging array.
  if (!start_symbol_staging (sizes, write_symbols))
    return fail ();
  // The null symbol and one symbol per output section.
  if (write_symbols && !stage_section_symbols (relocatable))
    return fail ();
  // Scratch buffers for the largest input.
  if (!allocate_scratch_buffers (sizes))
    return fail ();
  // The TLS segment's extent.
  if (table->tls_section != nullptr)
    compute_tls_size (output, table);
  // The compact .eh_frame_hdr's entries get their places.
  if (!_oxel_elf_fixup_eh_frame_hdr (info))
    return fail ();
  // Packed relative relocations.
  if (info->pack_relative_relocs && bed->finish_packed_relative != nullptr && !bed->finish_packed_relative (info))
    info->hooks->report_error (info, "%F%P: %pB: failed to finish relative relocations\n", output);
  // Every input's contents, relocated, and its local symbols.
  if (!write_inputs ())
    return fail ();
  release_input_symbol_buffers ();
  if (bed->inputs_relocated != nullptr)
    bed->inputs_relocated (info);
  // Global symbols and all names, staged and written.
  if (!stage_global_symbols (write_symbols))
    return fail ();
  // .symtab, .symtab_shndx and .strtab.
  if (output->symbol_count != 0 && !finish_symbol_sections ())
    return fail ();
  // Output relocations against final symbol indexes.
  if (!adjust_output_relocations ())
    return fail ();
  // Dynamic relocations, .dynamic and the dynamic owner's sections.
  if (!finish_dynamic_sections ())
    return fail ();
  // Section groups.
  if (!finish_section_groups (relocatable))
    return fail ();
  // The merged stabs strings, the unwind header once every .eh_frame has
  // given its rows, and the merged .sframe.
  if (table->stab_state != nullptr && !_oxel_stab_write_strings (output, &table->stab_state))
    return fail ();
  if (!_oxel_elf_emit_eh_frame_hdr (output, info) || !_oxel_elf_emit_sframe (output, info))
    return fail ();
  // CTF, late.
  if (info->hooks->ctf_emit_late != nullptr)
    info->hooks->ctf_emit_late (info);
  // Scratch buffers and the string builder are done.
  elf_final_link_release (output, &flinfo);
  // The object attributes section.
  bool ok = write_attributes ();
  free_local_names ();
  return ok;
}
}

bool
oxel_elf_final_link (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  final_link link {output, info, table, get_elf_backend_data (output)};
  return link.run ();
}

void
elf_final_link_release (oxel *output, elf_final_link_info *flinfo)
{
  _oxel_elf_strtab_destroy (flinfo->symbol_strings);
  flinfo->symbol_strings = nullptr;
  free (flinfo->contents_buffer);
  free (flinfo->ext_reloc_buffer);
  free (flinfo->int_reloc_buffer);
  free (flinfo->ext_sym_buffer);
  free (flinfo->ext_shndx_buffer);
  free (flinfo->int_sym_buffer);
  free (flinfo->local_index_map);
  free (flinfo->local_section_map);
  flinfo->contents_buffer = nullptr;
  flinfo->ext_reloc_buffer = nullptr;
  flinfo->int_reloc_buffer = nullptr;
  flinfo->ext_sym_buffer = nullptr;
  flinfo->ext_shndx_buffer = nullptr;
  flinfo->int_sym_buffer = nullptr;
  flinfo->local_index_map = nullptr;
  flinfo->local_section_map = nullptr;
  if (flinfo->out_shndx_buffer != ELF_SHNDX_BUFFER_WANTED)
    free (flinfo->out_shndx_buffer);
  flinfo->out_shndx_buffer = nullptr;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    {
      elf_section_data *data = oxel_elf_section_data (o);
      if (data == nullptr)
        continue;
      free (data->rel.hashes);
      free (data->rela.hashes);
      data->rel.hashes = nullptr;
      data->rela.hashes = nullptr;
    }
}

namespace
{
// Below this many symbols .symtab is converted and written on the caller
// alone.
constexpr uint64_t symtab_apart_least = 1 << 15;

// Symbols converted into one buffer before it is written.
constexpr uint64_t symtab_window = 1 << 13;

// Converts the COUNT staged symbols and writes them as .symtab from BASE
// in the output, on the caller and the helper threads: each piece converts
// a window of symbols at a time into its own part of ROOM (a window for
// each of xparallel_piece_count's pieces) and writes it at its own place.
// The range writes are open on entry and closed here; the file goes on
// from the table's end, as after writes in order.
bool
write_staged_symbols_in_ranges (elf_final_link_info *flinfo, const elf_staged_symbol *staged, uint64_t count,
                                uint64_t base, oxel_byte *room)
{
  oxel *output = flinfo->output_file;
  const elf_backend_data *bed = get_elf_backend_data (output);
  unsigned size = bed->s->symbol_bytes;
  oxel_byte *shndx = flinfo->out_shndx_buffer;
  std::atomic<bool> failed = false;
  std::atomic<bool> bad_names = false;
  xparallel_pieces (count, symtab_apart_least, [&] (size_t piece, size_t begin, size_t end) {
    oxel_byte *buffer = room + piece * symtab_window * size;
    bool bad = false;
    for (uint64_t at = begin; at < end && !failed.load (std::memory_order_relaxed); at += symtab_window)
      {
        uint64_t stop = std::min<uint64_t> (end, at + symtab_window);
        for (uint64_t i = at; i < stop; i++)
          {
            Elf_Internal_Sym symbol = staged[i].symbol;
            symbol.st_name = symbol.st_name == ELF_STAGED_NO_NAME
                               ? 0
                               : _oxel_elf_strtab_final_offset_shared (flinfo->symbol_strings,
                                                                       (size_t) symbol.st_name, &bad);
            bed->s->swap_symbol_out (output, &symbol, buffer + (i - at) * size,
                                     shndx != nullptr ? shndx + i * 4 : nullptr);
          }
        if (!oxel_file_write_range (output, buffer, (stop - at) * size, base + at * size))
          failed.store (true, std::memory_order_relaxed);
      }
    if (bad)
      bad_names.store (true, std::memory_order_relaxed);
  });
  bool ok = oxel_file_end_range_writes (output) && !failed.load ();
  if (bad_names.load ())
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  return oxel_file_seek (output, (file_ptr) (base + count * size), SEEK_SET) == 0 && ok;
}
}

bool
elf_link_write_staged_symbols (elf_final_link_info *flinfo)
{
  oxel *output = flinfo->output_file;
  oxel_link_info *info = flinfo->link_info;
  elf_link_global_table *table = elf_link_table (info);
  if (output->symbol_count == 0)
    {
      xmem_cancel_prefault (table->output_strings);
      free (table->output_strings);
      table->output_strings = nullptr;
      return true;
    }
  elf_object_data *od = oxel_elf_object_data (output);
  const elf_backend_data *bed = get_elf_backend_data (output);
  OXEL_ASSERT (od->symtab_index != 0);
  unsigned size = bed->s->symbol_bytes;
  uint64_t count = output->symbol_count;
  auto *staged = static_cast<elf_staged_symbol *> (table->output_strings);
  Elf_Internal_Shdr *symtab = &od->symtab_header;
  uint64_t bytes = count * size;
  uint64_t place = symtab->sh_offset + symtab->sh_size;
  // A large table is converted and written on several threads, unless
  // something must see each symbol in its turn.
  size_t pieces = info->hooks->ctf_symbol_added == nullptr ? xparallel_piece_count (count, symtab_apart_least) : 1;
  bool apart = pieces > 1;
  if (apart && flinfo->out_shndx_buffer == ELF_SHNDX_BUFFER_WANTED)
    {
      flinfo->out_shndx_buffer = static_cast<oxel_byte *> (oxel_heap_zalloc (count * 4));
      if (flinfo->out_shndx_buffer == nullptr)
        return false;
    }
  if (apart)
    {
      auto *room = static_cast<oxel_byte *> (oxel_heap_alloc (pieces * symtab_window * size));
      if (room == nullptr)
        return false;
      bool started = false;
      if (oxel_file_seek (output, (file_ptr) place, SEEK_SET) != 0 || !oxel_file_start_range_writes (output, &started))
        {
          free (room);
          return false;
        }
      if (started)
        {
          bool ok = write_staged_symbols_in_ranges (flinfo, staged, count, place, room);
          free (room);
          if (!ok)
            return false;
          symtab->sh_size += bytes;
          xmem_cancel_prefault (table->output_strings);
          free (table->output_strings);
          table->output_strings = nullptr;
          return true;
        }
      free (room);
    }
  // Symbols are staged in their .symtab order, so the table is swapped out
  // and written a window at a time instead of through one copy of it all.
  constexpr uint64_t window = 1 << 15;
  uint64_t span = std::min (count, window);
  auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (span * size));
  if (buffer == nullptr)
    return false;
  if (flinfo->out_shndx_buffer == ELF_SHNDX_BUFFER_WANTED)
    {
      flinfo->out_shndx_buffer = static_cast<oxel_byte *> (oxel_heap_zalloc (count * 4));
      if (flinfo->out_shndx_buffer == nullptr)
        {
          free (buffer);
          return false;
        }
    }
  bool ok = oxel_file_seek (output, (file_ptr) place, SEEK_SET) == 0;
  for (uint64_t base = 0; ok && base < count; base += span)
    {
      uint64_t end = std::min (count, base + span);
      for (uint64_t i = base; i < end; i++)
        {
          Elf_Internal_Sym symbol = staged[i].symbol;
          uint64_t destination = i;
          symbol.st_name = symbol.st_name == ELF_STAGED_NO_NAME
                             ? 0
                             : _oxel_elf_strtab_final_offset (flinfo->symbol_strings, (size_t) symbol.st_name);
          if (info->hooks->ctf_symbol_added != nullptr)
            info->hooks->ctf_symbol_added (info, (unsigned long) destination, &symbol);
          bed->s->swap_symbol_out (output, &symbol, buffer + (destination - base) * size,
                                   flinfo->out_shndx_buffer != nullptr ? flinfo->out_shndx_buffer + destination * 4
                                                                       : nullptr);
        }
      uint64_t piece = (end - base) * size;
      ok = oxel_file_write (buffer, piece, output) == (file_ptr) piece;
    }
  free (buffer);
  if (!ok)
    return false;
  symtab->sh_size += bytes;
  xmem_cancel_prefault (table->output_strings);
  free (table->output_strings);
  table->output_strings = nullptr;
  return true;
}

bool
oxel_elf_gc_assign_got_offsets (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  const elf_backend_data *bed = get_elf_backend_data (output);
  uint64_t entry_size = bed->got_entry_size != nullptr ? bed->got_entry_size (output) : bed->s->address_bits / 8;
  uint64_t offset = elf_has_feature (bed, ELF_FEATURE_SEPARATE_GOT_PLT) ? 0 : bed->got_header_size;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      if (!is_elf_input (input))
        continue;
      auto *counts = static_cast<elf_link_refcount *> (oxel_elf_object_data (input)->local_got);
      if (counts == nullptr)
        continue;
      uint64_t locals = input_local_count (input, get_elf_backend_data (input));
      for (uint64_t i = 0; i < locals; i++)
        if (counts[i].refcount > 0)
          {
            counts[i].offset = offset;
            offset += entry_size;
          }
        else
          counts[i].offset = ~(uint64_t) 0;
    }
  struct walk_state
  {
    uint64_t offset;
    uint64_t entry_size;
  } walk {offset, entry_size};
  oxel_link_hash_walk (
    info->link_table,
    [] (oxel_link_hash_entry *e, void *data) {
      auto *state = static_cast<walk_state *> (data);
      elf_link_hash_entry *entry = elf_entry (e);
      if (entry->got.refcount > 0)
        {
          entry->got.offset = state->offset;
          state->offset += state->entry_size;
        }
      else
        entry->got.offset = ~(uint64_t) 0;
      return true;
    },
    &walk);
  return true;
}

bool
oxel_elf_gc_final_link (oxel *output, oxel_link_info *info)
{
  return oxel_elf_gc_assign_got_offsets (output, info) && oxel_elf_final_link (output, info);
}

unsigned
_oxel_elf_keep_defined_globals (oxel *, oxel_link_info *info, asymbol **symbols, unsigned count)
{
  unsigned n = 0;
  for (unsigned i = 0; i < count; i++)
    {
      asymbol *sym = symbols[i];
      if ((sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE)) == 0)
        continue;
      oxel_link_hash_entry *h = oxel_link_hash_lookup (info->link_table, sym->name, false, false, false);
      if (h == nullptr || (h->kind != LINK_SYM_DEFINED && h->kind != LINK_SYM_WEAK_DEFINED) || h->linker_def
          || h->script_def)
        continue;
      symbols[n++] = sym;
    }
  symbols[n] = nullptr;
  return n;
}

bool
elf_write_import_library (oxel *output, oxel_link_info *info)
{
  oxel *implib = info->import_library;
  if (!oxel_assign_format (implib, OXEL_KIND_OBJECT))
    return false;
  oxel_assign_start_address (implib, 0);
  // Not DYNAMIC either: the import library is a relocatable object even
  // when the output is a shared library.
  if (!oxel_assign_file_flags (implib, output->flags & ~(HAS_RELOC | EXEC_P | DYNAMIC)))
    return false;
  if (!oxel_set_machine (implib, oxel_arch_of (output), oxel_mach_of (output))
      && (output->default_target_used || oxel_arch_of (implib) != oxel_arch_of (output)))
    return false;

  // The output's symbols are still staged: they are what .symtab gets, so
  // they stand for the table read back.
  elf_link_global_table *table = elf_link_table (info);
  auto *staged = static_cast<const elf_staged_symbol *> (table->output_strings);
  uint64_t count = staged != nullptr ? output->symbol_count : 0;
  if (!oxel_copy_private_header_data (output, implib))
    return false;
  auto **symbols = static_cast<asymbol **> (oxel_heap_alloc ((count + 1) * sizeof (asymbol *)));
  if (symbols == nullptr)
    return false;
  unsigned listed = 0;
  for (uint64_t i = 1; i < count; i++)
    {
      const Elf_Internal_Sym &isym = staged[i].symbol;
      unsigned binding = isym.st_info >> 4u;
      // A global's empty name is staged as a name.
      if (isym.st_name == ELF_STAGED_NO_NAME || binding == STB_LOCAL || isym.st_shndx == SHN_UNDEF
          || isym.st_shndx == SHN_COMMON || *reinterpret_cast<const char *> ((uintptr_t) isym.st_name) == '\0')
        continue;
      asection *section = &oxel_abs_section;
      if (isym.st_shndx != SHN_ABS)
        for (asection *o = output->sections; o != nullptr; o = o->next)
          if (_oxel_elf_output_section_index (output, o) == isym.st_shndx)
            {
              section = o;
              break;
            }
      auto *sym = reinterpret_cast<elf_symbol *> (oxel_make_empty_symbol (output));
      if (sym == nullptr)
        {
          free (symbols);
          return false;
        }
      sym->internal = isym;
      sym->symbol.name = reinterpret_cast<const char *> ((uintptr_t) isym.st_name);
      sym->symbol.section = section;
      sym->symbol.value = section == &oxel_abs_section ? isym.st_value : isym.st_value - section->vma;
      sym->symbol.flags = binding == STB_WEAK ? SYMBOL_WEAK : binding == STB_GNU_UNIQUE ? SYMBOL_UNIQUE : SYMBOL_GLOBAL;
      switch (isym.st_info & 0xfu)
        {
        case STT_FUNC: sym->symbol.flags |= SYMBOL_FUNCTION; break;
        case STT_OBJECT: sym->symbol.flags |= SYMBOL_OBJECT; break;
        case STT_TLS: sym->symbol.flags |= SYMBOL_THREAD_LOCAL; break;
        case STT_GNU_IFUNC: sym->symbol.flags |= SYMBOL_INDIRECT_FUNCTION; break;
        default: break;
        }
      symbols[listed++] = &sym->symbol;
    }
  symbols[listed] = nullptr;

  const elf_backend_data *bed = get_elf_backend_data (output);
  unsigned kept = 0;
  if (bed->filter_import_lib_syms != nullptr)
    kept = bed->filter_import_lib_syms (output, info, symbols, listed);
  else
    kept = _oxel_elf_keep_defined_globals (output, info, symbols, listed);
  if (kept == 0)
    {
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      _oxel_report_error ("%pB: no symbol found for import library", implib);
      free (symbols);
      return false;
    }

  auto **absolute = static_cast<asymbol **> (oxel_arena_alloc (implib, (kept + 1) * sizeof (asymbol *)));
  bool ok = absolute != nullptr;
  for (unsigned i = 0; ok && i < kept; i++)
    {
      auto *from = reinterpret_cast<elf_symbol *> (symbols[i]);
      auto *to = reinterpret_cast<elf_symbol *> (oxel_make_empty_symbol (implib));
      size_t length = strlen (from->symbol.name) + 1;
      auto *name = static_cast<char *> (oxel_arena_alloc (implib, length));
      if (to == nullptr || name == nullptr)
        {
          ok = false;
          break;
        }
      memcpy (name, from->symbol.name, length);
      oxel *owner = to->symbol.owner;
      *to = *from;
      to->symbol.owner = owner;
      to->symbol.name = name;
      to->symbol.value = from->symbol.value + from->symbol.section->vma;
      to->symbol.section = &oxel_abs_section;
      to->internal.st_shndx = SHN_ABS;
      to->internal.st_value = to->symbol.value;
      absolute[i] = &to->symbol;
    }
  free (symbols);
  if (!ok)
    return false;
  absolute[kept] = nullptr;
  if (!oxel_assign_symbol_table (implib, absolute, kept) || !oxel_copy_private_file_data (output, implib))
    return false;
  // Closed, the file is written and its record gone either way.
  info->import_library = nullptr;
  return oxel_close_file (implib);
}
