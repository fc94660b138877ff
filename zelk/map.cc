// The map file: a text report of the link. Archive members, as-needed
// libraries and common symbols are noted while the link runs; the rest (the
// discarded sections, the memory regions and a listing of the statement tree
// with final addresses and sizes) is written once the output exists.
#include <algorithm>
#include <bit>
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
#include "parallel.h"
#include "phases.h"
#include "radix-sort.h"
#include "script.h"
#include "zelk.h"

namespace
{
constexpr int SECTION_NAME_COLUMN = 16;

FILE *
map () { return zelk_run.config.map_file; }

// The count of address digits: the output's address width.
int
address_width ()
{
  oxel *out = zelk_run.link_info.output_file;
  return out != nullptr && oxel_arch_size_of (out) == 32 ? 8 : 16;
}

constexpr char hex_digits[] = "0123456789abcdef";

// V's low WIDTH hexadecimal digits, zero-padded, at TO.
void
put_hex (char *to, uint64_t v, int width)
{
  for (int i = width; i-- > 0; v >>= 4)
    to[i] = hex_digits[v & 15];
}

// Eight hexadecimal digits of V at TO, all at once: a big link's listing
// has an address on each of its million lines.
void
put_hex8 (char *to, uint32_t v)
{
  // Nibble K (counted from the least significant) into byte 7 - K of X,
  // then each byte's nibble into its digit.
  uint64_t x = v;
  x = ((x & 0xffff0000u) >> 16) | ((x & 0x0000ffffu) << 32);
  x = ((x & 0x0000ff000000ff00ull) >> 8) | ((x & 0x000000ff000000ffull) << 16);
  x = ((x & 0x00f000f000f000f0ull) >> 4) | ((x & 0x000f000f000f000full) << 8);
  uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  if constexpr (std::endian::native == std::endian::big)
    x = __builtin_bswap64 (x);
  memcpy (to, &x, 8);
}

// An address of WIDTH (8 or 16) digits at TO.
void
put_address (char *to, uint64_t v, int width)
{
  if (width == 16)
    {
      put_hex8 (to, (uint32_t) (v >> 32));
      to += 8;
    }
  put_hex8 (to, (uint32_t) v);
}

// Address digits of the output's address width.
std::string
address_digits (oxel_vma v)
{
  int width = address_width ();
  std::string digits ((size_t) width, '0');
  put_address (digits.data (), (uint64_t) v, width);
  return digits;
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

void
collect_symbol (size_t piece, oxel_link_hash_entry *h, void *pieces)
{
  lang_collect_map_symbol (h, (*static_cast<std::vector<map_symbol_piece> *> (pieces))[piece]);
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
print_pattern (lang_section_pattern_statement_type *w)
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
lang_collect_map_symbol (oxel_link_hash_entry *h, map_symbol_piece &piece)
{
  if (!defined (h))
    return;
  asection *s = h->u.defined.section;
  if (s->owner == nullptr || s->owner == zelk_run.link_info.output_file)
    return;
  auto [it, made] = piece.numbers.try_emplace (s, (uint32_t) piece.sections.size ());
  if (made)
    {
      piece.sections.push_back (s);
      piece.counts.push_back (0);
    }
  piece.counts[it->second]++;
  piece.symbols.push_back (h);
  piece.section_of.push_back (it->second);
}

bool
lang_compare_symbol_values (const oxel_link_hash_entry *a, const oxel_link_hash_entry *b)
{
  return a->u.defined.value < b->u.defined.value;
}

namespace
{
// The size as the message printer's %W gives it: "0x" and hexadecimal
// digits, right-aligned in 10 columns.
void
append_size (std::string &out, oxel_vma size)
{
  int digits = 1;
  while (digits < 16 && ((uint64_t) size >> (4 * digits)) != 0)
    digits++;
  if (digits + 2 < 10)
    out.append ((size_t) (10 - 2 - digits), ' ');
  char text[18] = {'0', 'x'};
  put_hex (text + 2, (uint64_t) size, digits);
  out.append (text, (size_t) digits + 2);
}

// The first lines of an input section: its name, address, size and file,
// and the size before relaxing where that differs.
void
append_input_section_head (std::string &out, const asection *s, oxel_vma addr, oxel_size_type size)
{
  int len = (int) strlen (s->name) + 1;
  out += ' ';
  out += s->name;
  if (len > SECTION_NAME_COLUMN - 2)
    {
      out += '\n';
      len = 0;
    }
  out.append ((size_t) (SECTION_NAME_COLUMN - len), ' ');
  std::string digits = address_digits (addr);
  out += "0x";
  out += digits;
  out += ' ';
  append_size (out, size);
  out += ' ';
  out += zelk_file_text (s->owner);
  out += '\n';
  if (s->size != s->prior_size && s->prior_size != 0)
    {
      out.append (19 + digits.size (), ' ');
      append_size (out, s->prior_size);
      out += " (size before relaxing)\n";
    }
}

// The default symbol line of H, a symbol of SECTION, with addresses of
// WIDTH digits.
void
append_symbol_line (std::string &out, const oxel_link_hash_entry *h, const asection *section, int width)
{
  if (!defined (h) || h->u.defined.section != section)
    return;
  oxel_vma value = h->u.defined.value + section->offset_in_output
                   + (section->output_section != nullptr ? section->output_section->vma : 0);
  // The name as the message printer's %pT shows it.
  const char *name = h->root.string;
  char *text = nullptr;
  const char *shown = name;
  if (name == nullptr || *name == '\0')
    shown = "no symbol";
  else if (zelk_run.command_line.demangling
           && (text = oxel_demangle_symbol (zelk_run.link_info.output_file, name, DEMANGLE_ANSI | DEMANGLE_PARAMS))
                != nullptr)
    shown = text;
  size_t length = strlen (shown);
  // Blanks to the address column, the address, blanks to the name: the
  // line made in place.
  constexpr int gap = 16;
  size_t head = (size_t) (SECTION_NAME_COLUMN + 2 + width + gap);
  size_t at = out.size ();
  out.resize (at + head + length + 1);
  char *line = out.data () + at;
  memset (line, ' ', SECTION_NAME_COLUMN);
  line[SECTION_NAME_COLUMN] = '0';
  line[SECTION_NAME_COLUMN + 1] = 'x';
  put_address (line + SECTION_NAME_COLUMN + 2, (uint64_t) value, width);
  memset (line + SECTION_NAME_COLUMN + 2 + width, ' ', gap);
  memcpy (line + head, shown, length);
  line[head + length] = '\n';
  free (text);
}

void
write_text (const std::string &text)
{
  zelk_map_write (text.data (), text.size (), map ());
}

// An input section's lines after its symbols: print dot moves to its end,
// and its local symbols follow when they are listed.
void
finish_placed_section (asection *s)
{
  oxel_vma addr = s->output_section->vma + s->offset_in_output;
  if (addr + s->size > zelk_run.program.print_dot)
    zelk_run.program.print_dot = addr + s->size;
  if (zelk_run.config.print_map_locals)
    print_local_symbols (s, addr);
}

// The statement tree in listing order, one statement at a time, so that
// the listing can stop before an input section whose lines are being made
// on another thread and go on from there. A statement with statements of
// its own comes once as it is entered, then its statements, then once more
// as it is left.
struct walk_step
{
  lang_statement_union_type *statement;
  lang_output_section_statement_type *os;
  bool leaving;
};

class statement_walk
{
public:
  // From FIRST to the end of its list, or FIRST alone.
  statement_walk (lang_statement_union_type *first, lang_output_section_statement_type *os, bool alone)
  {
    frames_.push_back ({first, os, nullptr, nullptr, alone});
  }

  bool
  next (walk_step *step)
  {
    while (!frames_.empty ())
      {
        frame &top = frames_.back ();
        if (top.next == nullptr)
          {
            frame done = top;
            frames_.pop_back ();
            if (done.owner == nullptr)
              continue;
            *step = {done.owner, done.owner_os, true};
            return true;
          }
        lang_statement_union_type *s = top.next;
        top.next = top.alone ? nullptr : s->header.next;
        lang_output_section_statement_type *os = top.os;
        *step = {s, os, false};
        lang_output_section_statement_type *inner_os = os;
        if (lang_statement_union_type **children = children_of (s, &inner_os))
          frames_.push_back ({*children, inner_os, s, os, false});
        return true;
      }
    return false;
  }

private:
  struct frame
  {
    lang_statement_union_type *next;
    lang_output_section_statement_type *os;
    lang_statement_union_type *owner;
    lang_output_section_statement_type *owner_os;
    bool alone;
  };

  // The list of statements S lists in its turn (their enclosing output
  // section in *OS); null for a statement without one.
  static lang_statement_union_type **
  children_of (lang_statement_union_type *s, lang_output_section_statement_type **os)
  {
    switch (s->header.kind)
      {
      case lang_library_group_enum:
        return &s->group.children.head;
      case lang_output_section_enum:
        *os = &s->output_section;
        return &s->output_section.children.head;
      case lang_section_pattern_enum:
        return &s->pattern.children.head;
      case lang_ctor_table_enum:
        return zelk_run.lang.constructor_list.head != nullptr ? &zelk_run.lang.constructor_list.head : nullptr;
      default:
        return nullptr;
      }
  }

  std::vector<frame> frames_;
};

// One statement's own lines, or what closes it.
void
print_step (const walk_step &step)
{
  lang_statement_union_type *s = step.statement;
  if (step.leaving)
    {
      if (s->header.kind == lang_library_group_enum)
        zelk_map_note ("END GROUP\n");
      return;
    }
  FILE *f = map ();
  lang_output_section_statement_type *os = step.os;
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
      print_pattern (&s->pattern);
      break;
    case lang_ctor_table_enum:
      if (zelk_run.lang.constructor_list.head != nullptr)
        zelk_map_note (zelk_run.lang.ctor_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
      break;
    case lang_object_symbols_enum:
      zelk_map_note (" CREATE_OBJECT_SYMBOLS\n");
      break;
    default:
      fprintf (f, "Fail with %d\n", (int) s->header.kind);
      ZELK_FAIL ();
    }
}

// The listing of a big link is mostly input sections and their symbols,
// whose lines depend on nothing the listing itself changes (print dot,
// the expression state): they are made in runs on the helper threads
// while the caller prints the listing, and it writes each section's lines
// when it comes to the section. The rest (assignments, data, output
// sections, print dot and the local symbols after a section) stays with
// the caller, in order. A section with many symbols is cut into parts.
class parallel_listing
{
public:
  parallel_listing (lang_statement_union_type *first, lang_output_section_statement_type *os)
    : first_ (first), os_ (os)
  {
  }

  void
  print ()
  {
    collect ();
    statement_walk walk (first_, os_, false);
    std::vector<run_text> texts (xparallel_ordered_slot_count (runs_.size (), 1));
    xparallel_ordered_pieces (
      runs_.size (), 1,
      [&] (size_t slot, size_t begin, size_t) {
        make_run (texts[slot], runs_[begin]);
        return true;
      },
      [&] (size_t slot, size_t begin, size_t) { print_run (walk, texts[slot], runs_[begin]); });
    // The statements after the last section made ahead.
    walk_step step;
    while (walk.next (&step))
      print_step (step);
  }

private:
  // Symbol lines [first_symbol, end_symbol) of the section of job JOB,
  // after its first lines when FIRST_SYMBOL is 0.
  struct part
  {
    size_t job;
    size_t first_symbol, end_symbol;
  };
  struct job
  {
    lang_statement_union_type *statement;
    std::span<oxel_link_hash_entry *const> symbols;
  };
  struct run
  {
    size_t first_part, end_part;
  };
  // A run's lines, and where each of its parts ends in them.
  struct run_text
  {
    std::string text;
    std::vector<size_t> ends;
  };

  static constexpr size_t lines_per_run = 4096;

  // Whether the listing makes S's lines ahead: a section in the output.
  static bool
  made_ahead (const lang_statement_union_type *s)
  {
    return s->header.kind == lang_placed_section_enum && in_output (s->placed.section);
  }

  void
  collect ()
  {
    statement_walk walk (first_, os_, false);
    walk_step step;
    size_t lines = 0;
    size_t run_start = 0;
    auto add_part = [&] (size_t job_index, size_t first, size_t end) {
      parts_.push_back ({job_index, first, end});
      lines += end - first + (first == 0);
      if (lines >= lines_per_run)
        {
          runs_.push_back ({run_start, parts_.size ()});
          run_start = parts_.size ();
          lines = 0;
        }
    };
    while (walk.next (&step))
      {
        if (step.leaving || !made_ahead (step.statement))
          continue;
        asection *s = step.statement->placed.section;
        std::span<oxel_link_hash_entry *const> symbols = zelk_run.program.section_symbols->of (s);
        jobs_.push_back ({step.statement, symbols});
        size_t count = symbols.size ();
        size_t first = 0;
        do
          {
            size_t end = std::min (count, first + lines_per_run);
            add_part (jobs_.size () - 1, first, end);
            first = end;
          }
        while (first < count);
      }
    if (run_start < parts_.size ())
      runs_.push_back ({run_start, parts_.size ()});
  }

  void
  make_run (run_text &out, const run &r) const
  {
    out.text.clear ();
    out.ends.clear ();
    int width = address_width ();
    for (size_t p = r.first_part; p < r.end_part; p++)
      {
        const part &pt = parts_[p];
        const job &j = jobs_[pt.job];
        asection *s = j.statement->placed.section;
        if (pt.first_symbol == 0)
          append_input_section_head (out.text, s, s->output_section->vma + s->offset_in_output, s->size);
        // The symbols and their names lie apart: asked for some lines
        // ahead.
        constexpr size_t entry_ahead = 16, name_ahead = 8;
        for (size_t i = pt.first_symbol; i < pt.end_symbol; i++)
          {
            if (i + entry_ahead < pt.end_symbol)
              __builtin_prefetch (j.symbols[i + entry_ahead]);
            if (i + name_ahead < pt.end_symbol)
              __builtin_prefetch (j.symbols[i + name_ahead]->root.string);
            append_symbol_line (out.text, j.symbols[i], s, width);
          }
        out.ends.push_back (out.text.size ());
      }
  }

  void
  print_run (statement_walk &walk, const run_text &in, const run &r) const
  {
    size_t written = 0;
    for (size_t p = r.first_part; p < r.end_part; p++)
      {
        const part &pt = parts_[p];
        const job &j = jobs_[pt.job];
        if (pt.first_symbol == 0)
          walk_to (walk, j.statement);
        size_t end = in.ends[p - r.first_part];
        zelk_map_write (in.text.data () + written, end - written, map ());
        written = end;
        size_t count = j.symbols.size ();
        if (pt.end_symbol == count)
          finish_placed_section (j.statement->placed.section);
      }
  }

  // Prints the listing up to TARGET, the next section made ahead.
  static void
  walk_to (statement_walk &walk, const lang_statement_union_type *target)
  {
    walk_step step;
    while (walk.next (&step))
      {
        if (!step.leaving && made_ahead (step.statement))
          {
            if (step.statement != target)
              ZELK_FAIL ();
            return;
          }
        print_step (step);
      }
    ZELK_FAIL ();
  }

  lang_statement_union_type *first_;
  lang_output_section_statement_type *os_;
  std::vector<job> jobs_;
  std::vector<part> parts_;
  std::vector<run> runs_;
};

// Collects the defined symbols of every input section into LISTS, in the
// order of a walk of the link table, then sorts each section's by value
// (equal values in walk order). The table is walked in pieces side by
// side; each piece's share of a section then has its place in the one
// array, after the shares of the pieces before it.
void
collect_map_symbols (map_symbol_lists &lists)
{
  oxel_link_symbol_table *table = zelk_run.link_info.link_table;
  std::vector<map_symbol_piece> pieces (oxel_link_hash_walk_part_count (table));
  oxel_link_hash_walk_in_parts (table, collect_symbol, &pieces);
  // Sections numbered in the order the pieces met them; where the share
  // of each piece starts.
  std::unordered_map<const asection *, uint32_t> numbers;
  std::vector<const asection *> sections;
  std::vector<size_t> counts;
  std::vector<std::vector<size_t>> place (pieces.size ());
  for (size_t p = 0; p < pieces.size (); p++)
    {
      const map_symbol_piece &piece = pieces[p];
      place[p].resize (piece.sections.size ());
      for (size_t k = 0; k < piece.sections.size (); k++)
        {
          auto [it, made] = numbers.try_emplace (piece.sections[k], (uint32_t) sections.size ());
          if (made)
            {
              sections.push_back (piece.sections[k]);
              counts.push_back (0);
            }
          place[p][k] = it->second;
          counts[it->second] += piece.counts[k];
        }
    }
  std::vector<size_t> next (sections.size ());
  size_t total = 0;
  for (size_t n = 0; n < sections.size (); n++)
    {
      next[n] = total;
      total += counts[n];
    }
  for (size_t p = 0; p < pieces.size (); p++)
    for (size_t k = 0; k < pieces[p].sections.size (); k++)
      {
        size_t n = place[p][k];
        place[p][k] = next[n];
        next[n] += pieces[p].counts[k];
      }
  lists.all = std::make_unique_for_overwrite<oxel_link_hash_entry *[]> (total);
  xparallel_claimed_parts (pieces.size (), [&] (size_t p) {
    map_symbol_piece &piece = pieces[p];
    std::vector<size_t> &at = place[p];
    for (size_t i = 0; i < piece.symbols.size (); i++)
      lists.all[at[piece.section_of[i]]++] = piece.symbols[i];
    piece = map_symbol_piece ();
  });
  std::vector<std::span<oxel_link_hash_entry *>> small;
  size_t first = 0;
  for (size_t n = 0; n < sections.size (); n++)
    {
      std::span<oxel_link_hash_entry *> list (lists.all.get () + first, counts[n]);
      first += counts[n];
      lists.of_section.emplace (sections[n], list);
      // A section of very many symbols is sorted in pieces itself.
      constexpr size_t sorted_apart = 1 << 16;
      if (list.size () >= sorted_apart)
        xparallel_stable_sort (list.data (), list.size (), sorted_apart / 4, lang_compare_symbol_values);
      else
        small.push_back (list);
    }
  // The other sections shared among the threads, when there are symbols
  // enough to be worth it. Each is sorted as (value, place) keys, so that
  // the sort reads each symbol once rather than at every comparison; the
  // place breaks ties as a stable sort would.
  // The sections go to the threads a few at a time, several parts a
  // thread, so that a thread held up does not hold up the rest.
  constexpr size_t symbols_per_piece = 4096, parts_per_piece = 4;
  size_t small_pieces = std::min (small.size (), xparallel_piece_count (total, symbols_per_piece));
  size_t parts = small_pieces <= 1 ? 1 : std::min (small.size (), small_pieces * parts_per_piece);
  size_t sections_per_part = (small.size () + parts - 1) / std::max<size_t> (1, parts);
  xparallel_claimed_parts (parts, [&] (size_t part) {
    struct key
    {
      oxel_vma value;
      size_t at;
    };
    std::vector<key> keys, room;
    std::vector<oxel_link_hash_entry *> walked;
    size_t begin = std::min (small.size (), part * sections_per_part);
    size_t end = std::min (small.size (), begin + sections_per_part);
    for (size_t i = begin; i < end; i++)
      {
        std::span<oxel_link_hash_entry *> list = small[i];
        keys.resize (list.size ());
        for (size_t k = 0; k < list.size (); k++)
          keys[k] = {list[k]->u.defined.value, k};
        // The keys come in place order: sorted stably by value, they are
        // in (value, place) order. A few symbols are sorted as they are.
        constexpr size_t worth_the_digits = 256;
        bool sorted = false;
        if (keys.size () >= worth_the_digits)
          {
            room.resize (keys.size ());
            sorted = stable_radix_sort (keys.data (), keys.size (), room.data (),
                                        [] (const key &k) { return (uint64_t) k.value; });
          }
        if (!sorted)
          std::sort (keys.begin (), keys.end (), [] (const key &a, const key &b) {
            return a.value != b.value ? a.value < b.value : a.at < b.at;
          });
        walked.assign (list.begin (), list.end ());
        for (size_t k = 0; k < list.size (); k++)
          list[k] = walked[keys[k].at];
      }
  });
}
}

void
lang_print_map_symbol (oxel_link_hash_entry *h, asection *section)
{
  std::string line;
  append_symbol_line (line, h, section, address_width ());
  write_text (line);
}

void
lang_print_input_section (asection *s, bool is_discarded)
{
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
  std::string head;
  append_input_section_head (head, s, addr, size);
  write_text (head);
  if (!placed)
    return;
  if (zelk_run.program.section_symbols == nullptr)
    {
      section_walk walk { s };
      oxel_link_hash_walk (zelk_run.link_info.link_table, print_symbol_of_section, &walk);
    }
  else
    {
      for (oxel_link_hash_entry *h : zelk_run.program.section_symbols->of (s))
        zelkemul_map_symbol_printer (h, s);
    }
  finish_placed_section (s);
}

void
lang_print_statement (lang_statement_union_type *s, lang_output_section_statement_type *os)
{
  statement_walk walk (s, os, true);
  walk_step step;
  while (walk.next (&step))
    print_step (step);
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
  map_symbol_lists symbols;
  if (!zelk_run.link_info.reduce_memory_overheads && zelk_run.link_info.link_table != nullptr)
    {
      zelk_run.program.section_symbols = &symbols;
      collect_map_symbols (symbols);
    }
  zelk_run.expld.phase = lang_fixed_phase_enum;
  zelk_run.lang.statement_iteration++;
  lang_statement_union_type *first = zelk_run.lang.statement_list.head;
  lang_output_section_statement_type *os = zelk_run.lang.abs_output_section;
  // An emulation's own symbol printer writes where it likes: its lines
  // cannot be made ahead.
  if (zelk_run.program.section_symbols != nullptr && !zelkemul_prints_map_symbols ())
    parallel_listing (first, os).print ();
  else
    {
      statement_walk walk (first, os, false);
      walk_step step;
      while (walk.next (&step))
        print_step (step);
    }
  zelk_run.program.section_symbols = nullptr;
  zelk_run.program.output_locals.clear ();
  zelk_run.program.output_locals_listed = true;
  zelkemul_map_file_extras (zelk_run.link_info.output_file, &zelk_run.link_info, zelk_run.config.map_file);
}
