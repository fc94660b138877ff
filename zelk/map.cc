// The map file: a text report of the link. Archive members, as-needed
// libraries and common symbols are noted while the link runs; the rest (the
// discarded sections, the memory regions and a listing of the statement tree
// with final addresses and sizes) is written once the output exists.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ctor.h"
#include "demangle.h"
#include "emul.h"
#include "lang.h"
#include "map.h"
#include "phases.h"
#include "script.h"
#include "zelk.h"

namespace
{
constexpr int SECTION_NAME_COLUMN = 16;

FILE *
map () { return zelk_run.config.map_file; }

// Address digits of the output's address width.
std::string
address_digits (oxel_vma v)
{
  char buf[24];
  oxel *out = zelk_run.link_info.output_file;
  if (out != nullptr && oxel_arch_size_of (out) == 32)
    snprintf (buf, sizeof buf, "%08" PRIx64, (uint64_t) v & 0xffffffffu);
  else
    snprintf (buf, sizeof buf, "%016" PRIx64, (uint64_t) v);
  return buf;
}

bool
defined (const oxel_link_hash_entry *h)
{
  return h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED;
}

bool
in_output (const asection *s)
{
  return s->output_section != nullptr && s->output_section->owner == zelk_run.link_info.output_file;
}

bool
collect_symbol (oxel_link_hash_entry *h, void *)
{
  lang_collect_map_symbol (h);
  return true;
}

struct section_walk
{
  asection *section;
};

bool
print_symbol_of_section (oxel_link_hash_entry *h, void *data)
{
  auto *walk = static_cast<section_walk *> (data);
  if (defined (h) && h->u.defined.section == walk->section)
    zelkemul_map_symbol_printer (h, walk->section);
  return true;
}

void print_statement_list (lang_statement_union_type *s, lang_output_section_statement_type *os);

void
print_assignment (lang_symbol_assign_statement_type *a, lang_output_section_statement_type *os)
{
  zelk_map_spaces (SECTION_NAME_COLUMN);
  etree_type *tree = a->exp;
  std::string column;
  if (tree->type.node_class == etree_provide)
    column = "[!provide]";
  else
    {
      bool is_assert = tree->type.node_class == etree_assert;
      const char *dst = is_assert ? nullptr : tree->assign.dst;
      bool is_dot = dst != nullptr && strcmp (dst, ".") == 0;
      asection *osec = os->oxel_section != nullptr ? os->oxel_section : &oxel_abs_section;
      zelk_run.expld.assign_name = dst;
      exp_fold_tree (is_assert ? tree->assert_s.child : tree->assign.src, os, osec, &zelk_run.program.print_dot);
      if (!zelk_run.expld.result.valid_p)
        column = "*undef*";
      else if (is_assert || is_dot || zelk_run.expld.assign_name != nullptr)
        {
          oxel_vma value = zelk_run.expld.result.value;
          if (zelk_run.expld.result.section != nullptr)
            value += zelk_run.expld.result.section->vma;
          column = "0x" + address_digits (value);
          if (is_dot)
            zelk_run.program.print_dot = value;
        }
      else
        {
          oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, dst, false, false, true);
          if (h != nullptr && defined (h))
            {
              asection *s = h->u.defined.section;
              oxel_vma value = h->u.defined.value + s->offset_in_output
                               + (s->output_section != nullptr ? s->output_section->vma : 0);
              column = "[0x" + address_digits (value) + "]";
            }
          else
            column = "[unresolved]";
        }
      zelk_run.expld.assign_name = nullptr;
    }
  fprintf (map (), "%-34s", column.c_str ());
  exp_print_tree (tree);
  zelk_map_newline ();
}

const char *
data_size_name (int type)
{
  switch (type)
    {
    case BYTE: return "BYTE";
    case SHORT: return "SHORT";
    case LONG: return "LONG";
    case QUAD: return "QUAD";
    case SQUAD: return "SQUAD";
    default: ZELK_FAIL ();
    }
}

void
print_data (lang_data_statement_type *d)
{
  zelk_map_spaces (SECTION_NAME_COLUMN);
  oxel_vma addr = d->output_offset + (d->output_section != nullptr ? d->output_section->vma : 0);
  oxel_size_type size = std::max<oxel_size_type> (lang_data_size (d->type), 1);
  zelk_map_note ("0x%V %W %s 0x%v", addr, (oxel_vma) size, data_size_name (d->type), d->value);
  if (d->exp->type.node_class != etree_value)
    {
      fputc (' ', map ());
      exp_print_tree (d->exp);
    }
  zelk_map_newline ();
  zelk_run.program.print_dot = addr + size;
}

void
print_reloc (lang_reloc_data_statement_type *r)
{
  zelk_map_spaces (SECTION_NAME_COLUMN);
  oxel_vma addr = r->output_offset + (r->output_section != nullptr ? r->output_section->vma : 0);
  oxel_size_type size = r->howto != nullptr ? r->howto->field_size : 0;
  zelk_map_note ("0x%V %W RELOC %s ", addr, (oxel_vma) size, r->howto != nullptr ? r->howto->howto_name : "?");
  zelk_map_note ("%s+", r->name != nullptr ? r->name : r->section->name);
  exp_print_tree (r->addend_exp);
  zelk_map_newline ();
  zelk_run.program.print_dot = addr + size;
}

void
print_gap (lang_gap_fill_statement_type *g)
{
  fputs (" *fill*", map ());
  zelk_map_spaces (9);
  oxel_vma addr = g->output_offset + (g->output_section != nullptr ? g->output_section->vma : 0);
  zelk_map_note ("0x%V %W ", addr, (oxel_vma) g->size);
  if (g->fill != nullptr && g->size != 0)
    for (uint32_t i = 0; i < g->fill->size; i++)
      fprintf (map (), "%02x", g->fill->data[i]);
  zelk_map_newline ();
  zelk_run.program.print_dot = addr + g->size;
}

void
print_exclusions (lang_name_list_type *list)
{
  if (list == nullptr)
    return;
  fprintf (map (), "EXCLUDE_FILE(%s", list->name);
  for (lang_name_list_type *n = list->next; n != nullptr; n = n->next)
    fprintf (map (), " %s", n->name);
  fputs (") ", map ());
}

void
print_pattern (lang_section_pattern_statement_type *w, lang_output_section_statement_type *os)
{
  FILE *f = map ();
  fputc (' ', f);
  print_exclusions (w->exclude_name_list);
  if (w->filenames_sorted)
    fputs ("SORT_BY_NAME(", f);
  if (w->filenames_reversed)
    fputs ("REVERSE(", f);
  fputs (w->filename != nullptr ? w->filename : "*", f);
  if (w->filenames_reversed)
    fputc (')', f);
  if (w->filenames_sorted)
    fputc (')', f);
  fputc ('(', f);
  for (lang_section_spec_type *spec = w->section_list; spec != nullptr; spec = spec->next)
    {
      static constexpr const char *prefixes[] = {
        "", "SORT_BY_NAME(", "SORT_BY_ALIGNMENT(", "SORT_BY_NAME(SORT_BY_ALIGNMENT(", "SORT_BY_ALIGNMENT(SORT_BY_NAME(",
        "SORT_NONE(", "SORT_BY_INIT_PRIORITY(",
      };
      static constexpr int closing[] = { 0, 1, 1, 2, 2, 1, 1 };
      unsigned sorted = spec->sorted < 7 ? spec->sorted : 0;
      fputs (prefixes[sorted], f);
      int close = closing[sorted];
      if (spec->reversed)
        {
          fputs ("REVERSE(", f);
          close++;
        }
      print_exclusions (spec->exclude_name_list);
      fputs (spec->name != nullptr ? spec->name : "*", f);
      for (int i = 0; i < close; i++)
        fputc (')', f);
      if (spec->next != nullptr)
        fputc (' ', f);
    }
  fputs (")\n", f);
  print_statement_list (w->children.head, os);
}

void
print_output_section (lang_output_section_statement_type *os)
{
  if (os != zelk_run.lang.abs_output_section)
    {
      zelk_map_note ("\n%s", os->name);
      asection *s = os->oxel_section;
      if (s != nullptr)
        {
          zelk_run.program.print_dot = s->vma;
          int len = (int) strlen (os->name);
          if (len > SECTION_NAME_COLUMN - 2)
            {
              zelk_map_newline ();
              len = 0;
            }
          zelk_map_spaces (SECTION_NAME_COLUMN - len);
          zelk_map_note ("0x%V %W", s->vma, (oxel_vma) s->size);
          if (s->vma != s->lma)
            zelk_map_note (" load address 0x%V", s->lma);
          if (os->update_dot_tree != nullptr)
            exp_fold_tree (os->update_dot_tree, os, &oxel_abs_section, &zelk_run.program.print_dot);
        }
      zelk_map_newline ();
    }
  print_statement_list (os->children.head, os);
}

void
print_statement_list (lang_statement_union_type *s, lang_output_section_statement_type *os)
{
  for (; s != nullptr; s = s->header.next)
    lang_print_statement (s, os);
}

void
print_region_flags (uint32_t flags)
{
  static constexpr struct { flagword flag; char letter; } letters[] = {
    { ALLOC, 'a' }, { CODE, 'x' }, { READONLY, 'r' }, { DATA, 'w' }, { LOAD, 'l' },
  };
  for (const auto &l : letters)
    if ((flags & l.flag) != 0)
      fputc (l.letter, map ());
}

void
print_memory_configuration ()
{
  zelk_map_note ("\nMemory Configuration\n\n");
  fprintf (map (), "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    {
      fprintf (map (), "%-16s", r->name_list.name);
      fprintf (map (), " 0x%-16s", address_digits (r->origin).c_str ());
      bool attributes = r->flags != 0 || r->not_flags != 0;
      fprintf (map (), " 0x%*s", attributes ? -17 : 0, address_digits (r->length).c_str ());
      print_region_flags (r->flags);
      if (r->not_flags != 0)
        {
          fputc ('!', map ());
          print_region_flags (r->not_flags);
        }
      zelk_map_newline ();
    }
}

bool
lists_discarded (const lang_input_statement_type *f)
{
  return f->the_oxel != nullptr && (f->the_oxel->flags & DYNAMIC) == 0
         && (f->the_oxel->flags & OXEL_LINKER_CREATED) == 0 && (f->flags & INPUT_JUST_SYMS) == 0;
}

void
print_discarded_sections ()
{
  zelk_run.program.listed_discarded = false;
  for (auto *f = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); f != nullptr;
       f = f->next)
    {
      if (!lists_discarded (f))
        continue;
      for (asection *s = f->the_oxel->sections; s != nullptr; s = s->next)
        {
          if (in_output (s) || (s->flags & (LINKER_CREATED | KEEP)) != 0)
            continue;
          if (!zelk_run.program.listed_discarded)
            {
              zelk_map_note ("\nDiscarded input sections\n\n");
              zelk_run.program.listed_discarded = true;
            }
          lang_print_input_section (s, true);
        }
    }
  if (!zelk_run.program.listed_discarded)
    zelk_map_note ("\nThere are no discarded input sections\n");
}

bool
from_plugin_dummy (const oxel_link_hash_entry *h)
{
  return defined (h) && h->u.defined.section->owner != nullptr
         && (h->u.defined.section->owner->flags & OXEL_PLUGIN) != 0;
}

// The locals written in SECTION's output section from its address up to
// print dot, in the order written.
void
print_local_symbols (asection *section, oxel_vma addr)
{
  auto it = zelk_run.program.output_locals.find (section->output_section);
  if (it == zelk_run.program.output_locals.end ())
    return;
  section_locals &locals = it->second;
  if (locals.by_address.size () != locals.symbols.size ())
    {
      locals.by_address.resize (locals.symbols.size ());
      for (uint32_t i = 0; i < locals.by_address.size (); i++)
        locals.by_address[i] = i;
      std::stable_sort (locals.by_address.begin (), locals.by_address.end (), [&] (uint32_t a, uint32_t b) {
        return locals.symbols[a].address < locals.symbols[b].address;
      });
    }
  auto first = std::lower_bound (locals.by_address.begin (), locals.by_address.end (), addr,
                                 [&] (uint32_t i, oxel_vma a) { return locals.symbols[i].address < a; });
  std::vector<uint32_t> shown;
  for (auto i = first; i != locals.by_address.end () && locals.symbols[*i].address <= zelk_run.program.print_dot; ++i)
    shown.push_back (*i);
  std::sort (shown.begin (), shown.end ());
  for (uint32_t i : shown)
    {
      zelk_map_spaces (SECTION_NAME_COLUMN);
      zelk_map_note ("0x%V        (local) %s\n", locals.symbols[i].address, locals.symbols[i].name.c_str ());
    }
}
}

void
lang_note_output_local (oxel_link_info *, const char *name, asection *section, oxel_vma address)
{
  if (zelk_run.program.output_locals_listed)
    return;
  oxel *out = zelk_run.link_info.output_file;
  // A nameless symbol reads back under its section's name; only named ones
  // can be local labels.
  const char *shown = *name != '\0' ? name : section->name;
  if (shown == nullptr || *shown == '\0' || shown[0] == '$'
      || (shown == name && out->vector->is_local_label (out, name)))
    return;
  oxel_link_hash_entry *h = zelk_run.link_info.link_table != nullptr
                              ? oxel_link_hash_lookup (zelk_run.link_info.link_table, shown, false, false, true)
                              : nullptr;
  if (h != nullptr && !from_plugin_dummy (h))
    return;
  zelk_run.program.output_locals[section].symbols.push_back ({ address, shown });
}

void
lang_collect_map_symbol (oxel_link_hash_entry *h)
{
  if (!defined (h))
    return;
  asection *s = h->u.defined.section;
  if (s->owner == nullptr || s->owner == zelk_run.link_info.output_file)
    return;
  (*zelk_run.program.section_symbols)[s].push_back (h);
}

bool
lang_compare_symbol_values (const oxel_link_hash_entry *a, const oxel_link_hash_entry *b)
{
  return a->u.defined.value < b->u.defined.value;
}

void
lang_print_map_symbol (oxel_link_hash_entry *h, asection *section)
{
  if (!defined (h) || h->u.defined.section != section)
    return;
  oxel_vma value = h->u.defined.value + section->offset_in_output
                   + (section->output_section != nullptr ? section->output_section->vma : 0);
  // A big link lists a million of these: the line is put together here
  // rather than through the message printer, which gives the same text.
  char line[SECTION_NAME_COLUMN + 2 + 16 + 16 + 1];
  int length;
  if (oxel *out = zelk_run.link_info.output_file; out != nullptr && oxel_arch_size_of (out) == 32)
    length = snprintf (line, sizeof line, "%*s0x%08" PRIx64 "%16s", SECTION_NAME_COLUMN, "",
                       (uint64_t) value & 0xffffffffu, "");
  else
    length = snprintf (line, sizeof line, "%*s0x%016" PRIx64 "%16s", SECTION_NAME_COLUMN, "", (uint64_t) value, "");
  fwrite (line, 1, (size_t) length, map ());
  const char *name = h->root.string;
  if (zelk_run.command_line.demangling || name == nullptr || *name == '\0')
    zelk_map_note ("%pT\n", name);
  else
    {
      fputs (name, map ());
      fputc ('\n', map ());
    }
}

void
lang_print_input_section (asection *s, bool is_discarded)
{
  int len = (int) strlen (s->name) + 1;
  zelk_map_note (" %s", s->name);
  if (len > SECTION_NAME_COLUMN - 2)
    {
      zelk_map_newline ();
      len = 0;
    }
  zelk_map_spaces (SECTION_NAME_COLUMN - len);
  bool placed = in_output (s);
  oxel_vma addr;
  oxel_size_type size = s->size;
  if (placed)
    addr = s->output_section->vma + s->offset_in_output;
  else
    {
      addr = zelk_run.program.print_dot;
      if (!is_discarded)
        size = 0;
    }
  std::string digits = address_digits (addr);
  zelk_map_note ("0x%s %W %pB\n", digits.c_str (), (oxel_vma) size, s->owner);
  if (s->size != s->prior_size && s->prior_size != 0)
    {
      zelk_map_spaces (19 + (int) digits.size ());
      zelk_map_note ("%W (size before relaxing)\n", (oxel_vma) s->prior_size);
    }
  if (!placed)
    return;
  if (zelk_run.program.section_symbols == nullptr)
    {
      section_walk walk { s };
      oxel_link_hash_walk (zelk_run.link_info.link_table, print_symbol_of_section, &walk);
    }
  else
    {
      auto it = zelk_run.program.section_symbols->find (s);
      if (it != zelk_run.program.section_symbols->end ())
        {
          std::stable_sort (it->second.begin (), it->second.end (), lang_compare_symbol_values);
          for (oxel_link_hash_entry *h : it->second)
            zelkemul_map_symbol_printer (h, s);
        }
    }
  if (addr + size > zelk_run.program.print_dot)
    zelk_run.program.print_dot = addr + size;
  if (zelk_run.config.print_map_locals)
    print_local_symbols (s, addr);
}

void
lang_print_statement (lang_statement_union_type *s, lang_output_section_statement_type *os)
{
  FILE *f = map ();
  switch (s->header.kind)
    {
    case lang_section_start_enum:
      zelk_map_note ("Address of section %s set to ", s->section_start.name);
      exp_print_tree (s->section_start.address_exp);
      zelk_map_newline ();
      break;
    case lang_symbol_assign_enum:
      print_assignment (&s->assignment, os);
      break;
    case lang_data_enum:
      print_data (&s->data);
      break;
    case lang_fill_pattern_enum:
      fputs (" FILL mask 0x", f);
      for (uint32_t i = 0; i < s->fill.fill->size; i++)
        fprintf (f, "%02x", s->fill.fill->data[i]);
      zelk_map_newline ();
      break;
    case lang_library_group_enum:
      zelk_map_note ("START GROUP\n");
      print_statement_list (s->group.children.head, os);
      zelk_map_note ("END GROUP\n");
      break;
    case lang_placed_section_enum:
      lang_print_input_section (s->placed.section, false);
      break;
    case lang_input_file_enum:
      if (s->input.filename != nullptr)
        zelk_map_note ("LOAD %s\n", s->input.filename);
      break;
    case lang_insert_point_enum:
      zelk_map_note ("INSERT %s %s\n", s->insert.is_before ? "BEFORE" : "AFTER", s->insert.where);
      break;
    case lang_output_section_enum:
      print_output_section (&s->output_section);
      break;
    case lang_output_file_enum:
      zelk_map_note ("OUTPUT(%s", s->output_file.name);
      if (zelk_run.lang.output_format_name != nullptr)
        zelk_map_note (" %s", zelk_run.lang.output_format_name);
      zelk_map_note (")\n");
      break;
    case lang_gap_fill_enum:
      print_gap (&s->gap);
      break;
    case lang_reloc_data_enum:
      print_reloc (&s->reloc);
      break;
    case lang_target_name_enum:
      zelk_map_note ("TARGET(%s)\n", s->target.target);
      break;
    case lang_section_pattern_enum:
      print_pattern (&s->pattern, os);
      break;
    case lang_ctor_table_enum:
      if (zelk_run.lang.constructor_list.head != nullptr)
        {
          zelk_map_note (zelk_run.lang.ctor_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
          print_statement_list (zelk_run.lang.constructor_list.head, os);
        }
      break;
    case lang_object_symbols_enum:
      zelk_map_note (" CREATE_OBJECT_SYMBOLS\n");
      break;
    default:
      fprintf (f, "Fail with %d\n", (int) s->header.kind);
      ZELK_FAIL ();
    }
}

void
lang_map_common_symbol (oxel_link_hash_entry *h)
{
  if (zelk_run.config.map_file == nullptr)
    return;
  if (!zelk_run.lang.common_map_header_done)
    {
      zelk_map_note ("\nAllocating common symbols\n");
      zelk_map_note ("Common symbol       size              file\n\n");
      zelk_run.lang.common_map_header_done = true;
    }
  const char *name = h->root.string;
  char *demangled = oxel_demangle_symbol (zelk_run.link_info.output_file, name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
  const char *shown = demangled != nullptr ? demangled : name;
  zelk_map_note ("%s", shown);
  int len = (int) strlen (shown);
  free (demangled);
  if (len > 18)
    {
      zelk_map_newline ();
      len = 0;
    }
  char size[24];
  snprintf (size, sizeof size, "%" PRIx64, (uint64_t) h->u.common.size);
  fprintf (map (), "%*s0x%-16s", 20 - len, "", size);
  zelk_map_note ("%pB\n", h->u.common.info != nullptr ? h->u.common.info->section->owner : nullptr);
}

void
lang_write_map ()
{
  if (zelk_run.config.map_file == nullptr)
    return;
  zelkfile_print_remaps ();
  if (zelk_run.config.print_map_discarded)
    print_discarded_sections ();
  print_memory_configuration ();
  zelk_map_note ("\nLinker script and memory map\n\n");
  std::unordered_map<const asection *, std::vector<oxel_link_hash_entry *>> symbols;
  if (!zelk_run.link_info.reduce_memory_overheads && zelk_run.link_info.link_table != nullptr)
    {
      zelk_run.program.section_symbols = &symbols;
      oxel_link_hash_walk (zelk_run.link_info.link_table, collect_symbol, nullptr);
    }
  zelk_run.expld.phase = lang_fixed_phase_enum;
  zelk_run.lang.statement_iteration++;
  print_statement_list (zelk_run.lang.statement_list.head, zelk_run.lang.abs_output_section);
  zelk_run.program.section_symbols = nullptr;
  zelk_run.program.output_locals.clear ();
  zelk_run.program.output_locals_listed = true;
  zelkemul_map_file_extras (zelk_run.link_info.output_file, &zelk_run.link_info, zelk_run.config.map_file);
}
