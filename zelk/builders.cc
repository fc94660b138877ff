// The operations through which the grammar and the option parser add to the
// statement tree, and the script-side records that are not statements:
// program headers, overlays, no-cross-reference lists, version trees,
// dynamic lists and features. Also the --print-memory-usage report.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "emul.h"
#include "fnmatch.h"
#include "htab.h"
#include "lang.h"
#include "phases.h"
#include "script.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// Makes a zeroed statement and appends it to the list at `stat_ptr`, which is whichever list the
// parser has open. T must begin with the common statement header, since the list sees it through
// the union type.
template <typename T>
T *
new_stat (lang_statement_kind kind)
{
  auto *s = static_cast<T *> (lang_pool_alloc (sizeof (T)));
  memset (s, 0, sizeof (T));
  s->header.kind = kind;
  lang_statement_append (zelk_run.lang.stat_ptr, reinterpret_cast<lang_statement_union_type *> (s), &s->header.next);
  return s;
}

// Keeps the caller's pointer without copying the text, so the string must outlive the node.
lang_name_list_type *
new_name (const char *name)
{
  auto *n = static_cast<lang_name_list_type *> (lang_pool_zalloc (sizeof (lang_name_list_type)));
  n->name = name;
  return n;
}

// Finds or creates the child for one character. Each character occurs at most once among the
// siblings, so adding new ones at the front does not affect lookups.
prefix_node *
prefix_child (prefix_node *node, char c)
{
  for (prefix_node *p = node->child; p != nullptr; p = p->sibling)
    if (p->c == c)
      return p;
  auto *p = static_cast<prefix_node *> (lang_pool_zalloc (sizeof (prefix_node)));
  p->c = c;
  lang_statement_list_clear (&p->statements);
  p->sibling = node->child;
  node->child = p;
  return p;
}

// Files a pattern statement in a tree keyed by the fixed text before the first wildcard. `.text.*`
// ends on the node for `.text.`, and `*` or a null pattern stays on the root. A matcher following
// a section name down the tree thus passes the nodes whose patterns could apply.
void
prefix_insert (const char *pattern, lang_section_pattern_statement_type *stmt)
{
  prefix_node *node = &zelk_run.lang.prefix_root;
  // The root is zeroed by lang_reset_script_records rather than made by prefix_child, so its empty
  // list is set up at first use.
  if (node->statements.tail == nullptr)
    lang_statement_list_clear (&node->statements);
  if (pattern != nullptr)
    {
      const char *s = pattern;
      for (; *s != '\0' && strchr ("?*[", *s) == nullptr; s++)
        node = prefix_child (node, *s);
      // A pattern without wildcards gets one more step for its terminator, which keeps `.text`
      // apart from patterns such as `.text*` that also apply to longer names.
      if (*s == '\0')
        node = prefix_child (node, '\0');
    }
  // Statements sit on several nodes; the node keeps a list of references.
  auto *ref = static_cast<lang_placed_section_statement_type *> (lang_pool_zalloc (sizeof (lang_placed_section_statement_type)));
  ref->header.kind = lang_placed_section_enum;
  ref->pattern = stmt;
  lang_statement_append (&node->statements, reinterpret_cast<lang_statement_union_type *> (ref),
                         &ref->header.next);
}

bool
has_wildcard (const char *s)
{
  return strpbrk (s, "?*[") != nullptr;
}
}

// The sections of the OVERLAY statement being read.
struct overlay_list
{
  // The newest section is at the head, so the end of the chain is the first section in the script.
  // lang_leave_overlay depends on this order.
  overlay_list *next;
  lang_output_section_statement_type *os;
};

void
lang_reset_script_records ()
{
  zelk_run.lang.phdr_list = nullptr;
  zelk_run.lang.nocrossref_list = nullptr;
  zelk_run.lang.undef_list = nullptr;
  zelk_run.lang.required_list = nullptr;
  zelk_run.lang.version_list = nullptr;
  zelk_run.lang.dynamic_list = nullptr;
  zelk_run.lang.local_export_list = nullptr;
  zelk_run.lang.overlay_sections = nullptr;
  zelk_run.lang.overlay_vma = zelk_run.lang.overlay_subalign = zelk_run.lang.overlay_max = nullptr;
  zelk_run.lang.overlay_open = false;
  // Zeroing leaves the root's list tail null, the sign by which prefix_insert knows that the list
  // must be set up again.
  memset (&zelk_run.lang.prefix_root, 0, sizeof zelk_run.lang.prefix_root);
}

void
lang_add_section_start (const char *name, etree_type *address, segment_type *segment)
{
  auto *s = new_stat<lang_section_start_statement_type> (lang_section_start_enum);
  s->name = name;
  s->address_exp = address;
  s->segment = segment;
}

lang_symbol_assign_statement_type *
lang_add_assignment (etree_type *exp)
{
  auto *s = new_stat<lang_symbol_assign_statement_type> (lang_symbol_assign_enum);
  s->exp = exp;
  return s;
}

void
lang_add_data (int type, etree_type *exp)
{
  auto *s = new_stat<lang_data_statement_type> (lang_data_enum);
  s->type = type;
  s->exp = exp;
}

void
lang_add_fill (fill_type *fill)
{
  auto *s = new_stat<lang_fill_pattern_statement_type> (lang_fill_pattern_enum);
  s->fill = fill;
}

void
lang_add_target (const char *name)
{
  auto *s = new_stat<lang_target_name_statement_type> (lang_target_name_enum);
  s->target = name;
}

void
lang_add_reloc (oxel_reloc_code_real_type reloc, const reloc_howto_type *howto, asection *section,
                const char *name, etree_type *addend)
{
  auto *s = new_stat<lang_reloc_data_statement_type> (lang_reloc_data_enum);
  s->reloc = reloc;
  s->howto = howto;
  s->section = section;
  s->name = name;
  s->addend_exp = addend;
}

// Allocates the header alone, so it suits only kinds whose statements carry no further fields. The
// header is filled in field by field because this memory does not come through new_stat.
void
lang_add_marker (lang_statement_kind kind)
{
  auto *s = static_cast<lang_statement_head_type *> (lang_pool_alloc (sizeof (lang_statement_head_type)));
  s->next = nullptr;
  s->kind = kind;
  lang_statement_append (zelk_run.lang.stat_ptr, reinterpret_cast<lang_statement_union_type *> (s), &s->next);
}

void
lang_add_insert (const char *where, bool is_before)
{
  auto *s = new_stat<lang_insert_point_statement_type> (lang_insert_point_enum);
  s->where = where;
  s->is_before = is_before;
  zelk_run.program.script_in_use = zelk_run.program.script_before_T;
}

// The group joins the current list before its own child list is pushed, so what is parsed next
// lands inside it. Each call needs a matching lang_leave_group, or later statements would end up
// in the wrong list.
void
lang_enter_group ()
{
  auto *g = new_stat<lang_library_group_statement_type> (lang_library_group_enum);
  lang_statement_list_clear (&g->children);
  push_stat_ptr (&g->children);
}

void
lang_leave_group ()
{
  pop_stat_ptr ();
}

// Turns one input pattern into a statement with a list of section specifications. The incoming
// list is relinked in place to restore source order, so the caller must not go on using it in its
// old order.
void
lang_add_wild (lang_wildcard_spec *filespec, lang_wildcard_list *section_list, bool keep)
{
  // The grammar builds the list reversed.
  lang_wildcard_list *list = nullptr;
  while (section_list != nullptr)
    {
      lang_wildcard_list *next = section_list->next;
      section_list->next = list;
      list = section_list;
      section_list = next;
    }
  auto *s = new_stat<lang_section_pattern_statement_type> (lang_section_pattern_enum);
  lang_statement_list_clear (&s->children);
  lang_statement_list_clear (&s->matching_sections);
  if (filespec != nullptr)
    {
      // A file name of `*` is left as a null `filename`, the same as giving none, so matching need
      // not try a pattern that accepts every file.
      if (filespec->name != nullptr && strcmp (filespec->name, "*") != 0)
        {
          s->filename = filespec->name;
          if (!has_wildcard (filespec->name))
            zelk_run.lang.has_plain_file_patterns = true;
        }
      s->exclude_name_list = filespec->exclude_name_list;
      // Reversal implies sorting, so REVERSE without an explicit sort still orders files by name.
      s->filenames_sorted = filespec->sorted == by_name || filespec->reversed;
      s->filenames_reversed = filespec->reversed;
      s->section_flag_list = filespec->section_flag_list;
    }
  s->keep_sections = keep;
  lang_section_spec_type **tail = &s->section_list;
  for (lang_wildcard_list *w = list; w != nullptr; w = w->next)
    {
      auto *spec = static_cast<lang_section_spec_type *> (lang_pool_alloc (sizeof (lang_section_spec_type)));
      memset (spec, 0, sizeof *spec);
      spec->name = w->spec.name;
      spec->exclude_name_list = w->spec.exclude_name_list;
      spec->section_flag_list = w->spec.section_flag_list;
      spec->sorted = w->spec.sorted;
      spec->reversed = w->spec.reversed;
      if (spec->sorted != none && spec->sorted != by_none)
        s->any_specs_sorted = true;
      if (spec->name != nullptr)
        {
          size_t len = strlen (spec->name);
          spec->namelen = len;
          // Prefix and suffix are the fixed ends of the name. For `.text.*.cold` the length is 12,
          // the prefix 6 and the suffix 5. Without wildcards both equal the full length.
          spec->prefixlen = strcspn (spec->name, "?*[");
          size_t suffix_start = 0;
          for (size_t i = 0; i < len; i++)
            if (strchr ("?*]", spec->name[i]) != nullptr)
              suffix_start = i + 1;
          spec->suffixlen = len - suffix_start;
        }
      *tail = spec;
      tail = &spec->next;
      // Done once per specification, so a statement naming several sections is reachable from the
      // node of each name.
      prefix_insert (spec->name, s);
    }
  // A pattern with no section names applies to any section, so it is filed at the root.
  if (s->section_list == nullptr)
    prefix_insert (nullptr, s);
}

// A command-line entry replaces whatever was set before, including an earlier command-line one. A
// script entry replaces only another script entry, so the order in which scripts and options are
// read does not weaken the option.
void
lang_add_entry (const char *name, bool from_cmdline)
{
  if (zelk_run.link_extra.entry_symbol == nullptr || from_cmdline || !zelk_run.link_extra.entry_from_cmdline)
    {
      zelk_run.link_extra.entry_symbol = name;
      zelk_run.link_extra.entry_from_cmdline = from_cmdline;
    }
}

// Used only when no entry symbol was given. lang_set_entry_address does not warn when this default
// cannot be found.
void
lang_default_entry (const char *name)
{
  zelk_run.lang.entry_default = name;
}

// Fills in a statement that already exists instead of appending one, so the startup file keeps its
// position wherever the command appears in the script. A file name already present shows that the
// command was used before.
void
lang_startup (const char *name)
{
  if (zelk_run.lang.startup_statement->filename != nullptr)
    zelk_report ("%F%P: multiple STARTUP files\n");
  zelk_run.lang.startup_statement->filename = name;
  zelk_run.lang.startup_statement->local_sym_name = name;
  zelk_run.lang.startup_statement->flags |= INPUT_REAL;
}

// A script cannot replace a format that is already set, whether by the command line or by an
// earlier script, whereas a command-line call replaces it. The endian option picks the big or
// little name, with the default standing in when that name is null.
void
lang_add_output_format (const char *def, const char *big, const char *little, bool from_script)
{
  if (zelk_run.lang.output_format_name != nullptr && from_script)
    return;
  const char *chosen = def;
  if (zelk_run.command_line.endian == ENDIAN_BIG && big != nullptr)
    chosen = big;
  else if (zelk_run.command_line.endian == ENDIAN_LITTLE && little != nullptr)
    chosen = little;
  zelk_run.lang.output_format_name = chosen;
  zelk_run.lang.output_format_from_cmdline = !from_script;
}

void
lang_add_output_file (const char *name)
{
  auto *s = new_stat<lang_output_file_statement_type> (lang_output_file_enum);
  s->name = name;
}

void
lang_add_undef (const char *name, bool)
{
  lang_name_list_type *n = new_name (name);
  n->next = zelk_run.lang.undef_list;
  zelk_run.lang.undef_list = n;
  // Before the output file and symbol table exist, the name can only be remembered in the list.
  // Once they do, it is also entered at once, so that it counts as a reference during the rest of
  // the link.
  if (zelk_run.link_info.output_file != nullptr && zelk_run.link_info.link_table != nullptr)
    lang_enter_undefined_symbol (name);
}

// A required symbol is listed as undefined too, so that it can draw in a definition. The second
// list keeps it apart from names that may stay undefined.
void
lang_add_required (const char *name)
{
  lang_add_undef (name, true);
  lang_name_list_type *n = new_name (name);
  n->next = zelk_run.lang.required_list;
  zelk_run.lang.required_list = n;
}

void
lang_add_unique (const char *name)
{
  for (lang_name_list_type *n = zelk_run.lang.unique_section_list; n != nullptr; n = n->next)
    if (strcmp (n->name, name) == 0)
      return;
  // The text is copied only after the duplicate check, so a repeated name costs no memory and the
  // caller may reuse its buffer.
  lang_name_list_type *n = new_name (xstr_dup (name));
  n->next = zelk_run.lang.unique_section_list;
  zelk_run.lang.unique_section_list = n;
}

void
lang_new_phdr (const char *name, etree_type *type, bool filehdr, bool phdrs, etree_type *at, etree_type *flags)
{
  auto *n = static_cast<lang_phdr_type *> (lang_pool_zalloc (sizeof (lang_phdr_type)));
  n->name = name;
  // The type is evaluated while parsing, because the header check below needs its value. The
  // address and flags remain expressions.
  n->type = exp_get_vma (type, nullptr, 0, "program header type");
  n->filehdr = filehdr;
  n->phdrs = phdrs;
  n->at = at;
  n->flags = flags;
  // Type 1 is PT_LOAD. Only a loadable segment that carries the file or program headers is subject
  // to the order check.
  bool hdrs = n->type == 1 && (filehdr || phdrs);
  lang_phdr_type **pp = &zelk_run.lang.phdr_list;
  // One walk both finds the tail and checks earlier segments. Clearing `hdrs` after the first
  // report keeps the message from repeating, and the new header is appended either way.
  for (; *pp != nullptr; pp = &(*pp)->next)
    if (hdrs && (*pp)->type == 1 && !((*pp)->filehdr || (*pp)->phdrs))
      {
        zelk_report ("%X%P:%pS: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n",
                     nullptr);
        hdrs = false;
      }
  *pp = n;
}

void
lang_add_nocrossref (lang_name_list_type *list, bool onlyfirst)
{
  auto *n = static_cast<lang_nocrossref_list *> (lang_pool_zalloc (sizeof (lang_nocrossref_list)));
  n->list = list;
  n->onlyfirst = onlyfirst;
  n->next = zelk_run.lang.nocrossref_list;
  zelk_run.lang.nocrossref_list = n;
  zelk_run.link_info.notice_all_symbols = true;
}

// Opens an overlay. The start address and alignment are held in shared state for each member, and
// nesting is refused because there is only one set of it. Members come between this call and
// lang_leave_overlay, each in its own enter and leave pair.
void
lang_enter_overlay (etree_type *start, etree_type *subalign)
{
  if (zelk_run.lang.overlay_open)
    ZELK_FAIL ();
  zelk_run.lang.overlay_open = true;
  zelk_run.lang.overlay_vma = start;
  zelk_run.lang.overlay_subalign = subalign;
}

void
lang_enter_overlay_section (const char *name)
{
  // An existing statement of that name is preferred, and one is created only if there is none. If
  // both lookups fail, nothing can be pushed and the error is fatal.
  lang_output_section_statement_type *os = lang_lookup_output_statement (name, 0, 0);
  if (os == nullptr)
    os = lang_lookup_output_statement (name, 0, 1);
  if (os == nullptr)
    zelk_report ("%F%P:%pS: error: output section '%s' must already exist\n", nullptr, name);
  // While a section ordering script is read, only the ordering list receives children. The
  // properties of the existing section are left alone.
  push_stat_ptr (zelk_run.lang.reading_section_ordering ? &os->sort_children : &os->children);
  if (!zelk_run.lang.reading_section_ordering)
    {
      if (os->addr_tree == nullptr)
        os->addr_tree = zelk_run.lang.overlay_vma;
      os->section_alignment = nullptr;
      os->subsection_alignment = zelk_run.lang.overlay_subalign;
      os->block_value = 1;
      os->flags = 0;
      os->sectype = overlay_section;
      os->align_lma_with_input = false;
      os->load_base = nullptr;
      // The list is still empty for the first member, which alone takes the start expression.
      // Later members use ADDR of the first, so they share its address without evaluating an
      // expression again that may depend on dot.
      if (zelk_run.lang.overlay_sections == nullptr)
        zelk_run.lang.overlay_vma = exp_nameop (ADDR, name);
    }
  auto *l = static_cast<overlay_list *> (lang_pool_zalloc (sizeof (overlay_list)));
  l->os = os;
  l->next = zelk_run.lang.overlay_sections;
  zelk_run.lang.overlay_sections = l;
  etree_type *size = exp_nameop (SIZEOF, name);
  // Grows one nested expression. Sections a, b and c give MAX (MAX (SIZEOF (a), SIZEOF (b)),
  // SIZEOF (c)), which is evaluated later, when sizes are known.
  zelk_run.lang.overlay_max
    = zelk_run.lang.overlay_max == nullptr ? size : exp_binop (MAX_K, zelk_run.lang.overlay_max, size);
}

void
lang_leave_overlay_section (fill_type *fill, lang_output_section_phdr_list *phdrs)
{
  // Closing the section first puts the load symbols below into the enclosing list, after the
  // section rather than inside it.
  pop_stat_ptr ();
  if (zelk_run.lang.reading_section_ordering)
    return;
  // The head of the list is the section entered last, which is the one being closed.
  lang_output_section_statement_type *os = zelk_run.lang.overlay_sections->os;
  os->lma_region = nullptr;
  // A provisional region, replaced when lang_leave_overlay learns which one the whole overlay
  // uses.
  os->region = lang_lookup_region ("*default*", false);
  os->fill = fill;
  os->phdrs = phdrs;
  std::string clean;
  // Only letters, digits and underscores survive, so the result can be part of a C identifier:
  // `.text-1` gives `__load_start_text1`.
  for (const char *s = os->name; *s != '\0'; s++)
    if (isalnum ((unsigned char) *s) || *s == '_')
      clean += *s;
  char *start = xstr_format ("__load_start_%s", clean.c_str ());
  lang_add_assignment (exp_provide (start, exp_nameop (LOADADDR, os->name), false));
  char *stop = xstr_format ("__load_stop_%s", clean.c_str ());
  // The stop symbol is the load address plus the size, one past the last byte. Both symbols are
  // provided, so a program's own definition takes precedence.
  lang_add_assignment (exp_provide (stop, exp_binop ('+', exp_nameop (LOADADDR, os->name),
                                                     exp_nameop (SIZEOF, os->name)),
                                    false));
}

void
lang_leave_overlay (etree_type *lma_expr, bool nocrossrefs, fill_type *fill, const char *region_name,
                    lang_output_section_phdr_list *phdrs, const char *lma_region_name)
{
  lang_region_type *lma_region = lma_region_name != nullptr ? lang_lookup_region (lma_region_name, false)
                                                            : nullptr;
  // If only a load region was named, it serves as the address region too.
  lang_region_type *region = lma_region_name != nullptr && strcmp (region_name, "*default*") == 0
                             ? lma_region : lang_lookup_region (region_name, false);
  if (lma_expr != nullptr && lma_region_name != nullptr)
    zelk_report ("%X%P:%pS: section has both a load address and a load region\n", nullptr);
  if (zelk_run.lang.overlay_sections != nullptr)
    {
      // The head is the last member in the script. After it, dot becomes the overlay address plus
      // the largest size: at 0x1000 with sizes 0x40 and 0x100 that is 0x1100, whichever member is
      // longer. do_assignments folds this tree.
      zelk_run.lang.overlay_sections->os->update_dot = 1;
      zelk_run.lang.overlay_sections->os->update_dot_tree
        = exp_assign (".", exp_binop ('+', zelk_run.lang.overlay_vma, zelk_run.lang.overlay_max), false);
    }
  lang_name_list_type *names = nullptr;
  overlay_list *last = nullptr;
  for (overlay_list *l = zelk_run.lang.overlay_sections; l != nullptr; l = l->next)
    {
      lang_output_section_statement_type *os = l->os;
      os->region = region;
      os->lma_region = lma_region;
      // Settings given on the overlay fill gaps only, so a member's own fill or program headers
      // stay in force.
      if (fill != nullptr && os->fill == nullptr)
        os->fill = fill;
      if (phdrs != nullptr && os->phdrs == nullptr)
        os->phdrs = phdrs;
      if (nocrossrefs)
        {
          lang_name_list_type *n = new_name (os->name);
          // Prepending while walking a reversed list brings the names back into script order.
          n->next = names;
          names = n;
        }
      last = l;
    }
  if (last != nullptr)
    {
      // The end of the walk is the first member in the script. It alone carries the load address
      // expression, and its type marks where the overlay begins.
      last->os->load_base = lma_expr;
      last->os->sectype = first_overlay_section;
    }
  if (nocrossrefs)
    lang_add_nocrossref (names, false);
  zelk_run.lang.overlay_sections = nullptr;
  zelk_run.lang.overlay_vma = nullptr;
  zelk_run.lang.overlay_subalign = nullptr;
  zelk_run.lang.overlay_max = nullptr;
  zelk_run.lang.overlay_open = false;
}

// Expands a quoted string into one BYTE statement per character plus a terminating zero. Each
// escape must leave `s` on its last character, because the loop advances once more.
void
lang_add_string (const char *text)
{
  for (const char *s = text; *s != '\0'; s++)
    {
      unsigned value = (unsigned char) *s;
      if (*s == '\\')
        {
          s++;
          switch (*s)
            {
            case 'n': value = '\n'; break;
            case 'r': value = '\r'; break;
            case 't': value = '\t'; break;
            case '\0':
              // A backslash at the very end stands for itself. Stepping back lets the loop reach
              // the terminator instead of running past it.
              value = '\\';
              s--;
              break;
            default:
              if (*s >= '0' && *s <= '7')
                {
                  value = 0;
                  int digits = 0;
                  // Reads up to three octal digits: `\101` gives 65. For `\777` the third digit
                  // would make 511, so the value stays at 63 and the last `7` is emitted as a
                  // character of its own.
                  while (digits < 3 && s[0] >= '0' && s[0] <= '7')
                    {
                      unsigned next = value * 8 + (unsigned) (*s - '0');
                      // A value above 255 keeps only the first two digits.
                      if (next > 255)
                        break;
                      value = next;
                      s++;
                      digits++;
                    }
                  s--;
                }
              else
                value = (unsigned char) *s;
              break;
            }
        }
      lang_add_data (BYTE, exp_intop (value));
    }
  lang_add_data (BYTE, exp_intop (0));
}

// Places the text as BYTE statements in the list now open, with a terminating zero, so it takes up
// room like other data. Without the option nothing is added and the layout is unchanged.
void
lang_add_linker_version ()
{
  if (!zelk_run.config.emit_linker_version)
    return;
  std::string text = std::string ("Veltra zelk ") + ZELK_VERSION_TEXT;
  for (char c : text)
    lang_add_data (BYTE, exp_intop ((unsigned char) c));
  lang_add_data (BYTE, exp_intop (0));
}

// Splits the text at commas and white space, ignoring empty pieces. Names compare without regard
// to case, and each unknown word is reported separately.
void
lang_ld_feature (const char *text)
{
  std::string s (text);
  size_t i = 0;
  while (i < s.size ())
    {
      while (i < s.size () && (s[i] == ',' || isspace ((unsigned char) s[i])))
        i++;
      size_t j = i;
      while (j < s.size () && s[j] != ',' && !isspace ((unsigned char) s[j]))
        j++;
      if (j > i)
        {
          std::string word = s.substr (i, j - i);
          if (strcasecmp (word.c_str (), "SANE_EXPR") == 0)
            zelk_run.config.sane_expr = true;
          else
            zelk_report ("%X%P: unknown feature `%s'\n", word.c_str ());
        }
      i = j;
    }
}

namespace
{
// Uses the largest unit that divides the size exactly, so no digits are lost: 2048 prints as 2 KB,
// but 1.5 MB prints as 1536 KB and 1025 stays in bytes. Zero is divisible by everything and is
// therefore kept out of the unit tests.
void
print_size (oxel_size_type size)
{
  constexpr oxel_size_type G = (oxel_size_type) 1 << 30, M = 1 << 20, K = 1 << 10;
  if (size != 0 && size % G == 0)
    printf ("%10lu GB", (unsigned long) (size / G));
  else if (size != 0 && size % M == 0)
    printf ("%10lu MB", (unsigned long) (size / M));
  else if (size != 0 && size % K == 0)
    printf ("%10lu KB", (unsigned long) (size / K));
  else
    printf (" %10lu B", (unsigned long) size);
}
}

void
lang_print_memory_usage ()
{
  printf ("Memory region         Used Size  Region Size  %%age Used\n");
  // The walk stops before the last region in the list, which gets no line. With a single region
  // only the heading appears.
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr && r->next != nullptr; r = r->next)
    {
      oxel_vma used = r->current - r->origin;
      printf ("%16s: ", r->name_list.name);
      print_size (used);
      print_size (r->length);
      // A region of length zero has no percentage, and this test avoids the division. Use of 0x300
      // in 0x400 bytes prints 75.00%.
      if (r->length != 0)
        printf ("    %6.2f%%", 100.0 * (double) used / (double) r->length);
      printf ("\n");
    }
}

// ---------------------------------------------------------------------------
// Version scripts.

namespace
{
// Hash and equality look at the text alone, not the language. Patterns with the same text in
// different languages thus share one slot and are told apart through `same_text_next`.
uint32_t
pattern_hash (const void *p)
{
  return htab_str_hash (static_cast<const zelk_version_pattern *> (p)->expr.pattern);
}

int
pattern_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const zelk_version_pattern *> (a)->expr.pattern,
                 static_cast<const zelk_version_pattern *> (b)->expr.pattern) == 0;
}

zelk_version_list_data *
list_data (oxel_version_expr_head *head)
{
  return static_cast<zelk_version_list_data *> (head->data);
}

// The name in the form of a pattern language.
char *
name_in_lang (const char *name, zelk_version_lang lang)
{
  unsigned options = lang == VERSION_LANG_CPLUSPLUS ? (DEMANGLE_PARAMS | DEMANGLE_ANSI)
                     : lang == VERSION_LANG_JAVA ? (DEMANGLE_PARAMS | DEMANGLE_JAVA) : 0;
  // A C pattern is compared with the name as it stands, so there is no separate form to build. The
  // other results are allocated, or null when the name does not demangle, and lang_vers_match
  // frees them.
  if (lang == VERSION_LANG_C)
    return nullptr;
  return oxel_demangle_symbol (nullptr, name, options);
}

// Reports patterns of the list that also occur in the other head with the same language. Literals
// go through the hash table and its same-text chain, while wildcards are compared as text, so two
// different wildcards that match the same names are not noticed.
void
check_duplicates (zelk_version_pattern *list, oxel_version_expr_head *other)
{
  zelk_version_list_data *data = list_data (other);
  for (zelk_version_pattern *p = list; p != nullptr; p = zelk_pattern_of (p->expr.next))
    {
      if (p->expr.literal)
        {
          if (data == nullptr || data->literals == nullptr)
            continue;
          auto *found = static_cast<zelk_version_pattern *> (htab_lookup (data->literals, p));
          for (; found != nullptr; found = found->same_text_next)
            if (found->lang == p->lang)
              {
                zelk_report ("%X%P: duplicate expression `%s' in version information\n", p->expr.pattern);
                break;
              }
          continue;
        }
      // A head that has been finalized keeps its wildcards in a separate run. Otherwise the whole
      // list is walked, and the literal test in the loop passes over the rest.
      oxel_version_expr *start = data != nullptr ? data->remaining : other->list;
      for (oxel_version_expr *e = start; e != nullptr; e = e->next)
        if (!e->literal && zelk_pattern_of (e)->lang == p->lang && strcmp (e->pattern, p->expr.pattern) == 0)
          {
            zelk_report ("%X%P: duplicate expression `%s' in version information\n", p->expr.pattern);
            break;
          }
    }
}
}

zelk_version_pattern *
lang_new_vers_pattern (zelk_version_pattern *list, const char *pattern, const char *lang, bool literal)
{
  auto *p = static_cast<zelk_version_pattern *> (lang_pool_zalloc (sizeof (zelk_version_pattern)));
  p->expr.next = list != nullptr ? &list->expr : nullptr;
  // A literal request keeps the text untouched, so even `*` then means the character itself.
  if (literal)
    {
      p->expr.pattern = pattern;
      p->expr.literal = 1;
    }
  else
    {
      // Backslashes make the next character ordinary; an unescaped
      // wildcard keeps the pattern as written.
      bool wild = false;
      std::string plain;
      for (const char *s = pattern; *s != '\0'; s++)
        {
          // `foo\*bar` becomes the literal `foo*bar`. With an unescaped wildcard, as in `foo\**`,
          // the original text is kept, because fnmatch handles the backslashes itself. A single
          // trailing backslash is an ordinary character.
          if (*s == '\\' && s[1] != '\0')
            {
              plain += *++s;
              continue;
            }
          if (*s == '?' || *s == '*' || *s == '[')
            wild = true;
          plain += *s;
        }
      p->expr.literal = !wild;
      if (!wild)
        {
          // In the pool with the node: a script cut off by an error drops
          // the node before it joins the tree.
          auto *copy = static_cast<char *> (lang_pool_alloc (plain.size () + 1));
          memcpy (copy, plain.c_str (), plain.size () + 1);
          pattern = copy;
        }
      p->expr.pattern = pattern;
    }
  if (lang == nullptr || strcasecmp (lang, "C") == 0)
    p->lang = VERSION_LANG_C;
  else if (strcasecmp (lang, "C++") == 0)
    p->lang = VERSION_LANG_CPLUSPLUS;
  else if (strcasecmp (lang, "Java") == 0)
    p->lang = VERSION_LANG_JAVA;
  else
    {
      zelk_report ("%X%P: unknown language `%s' in version information\n", lang);
      p->lang = VERSION_LANG_C;
    }
  // The emulation may change the pattern, so callers must go on with the returned list and not
  // with the node made here.
  return zelkemul_expand_version_pattern (p);
}

// The node has no name or number until lang_register_vers_node adds it to the tree. Its pattern
// lists are still in parser order and must be finalized before lang_vers_match can use them.
oxel_version_tree *
lang_new_vers_node (zelk_version_pattern *globals, zelk_version_pattern *locals)
{
  auto *node = static_cast<oxel_version_tree *> (lang_pool_zalloc (sizeof (oxel_version_tree)));
  node->globals.list = globals != nullptr ? &globals->expr : nullptr;
  node->locals.list = locals != nullptr ? &locals->expr : nullptr;
  node->match = lang_vers_match;
  node->name_indx = -1;
  return node;
}

// Prepares a pattern list for matching: source order, a hash table for literals, and the wildcards
// gathered behind them. For `foo`, `b*`, `bar` and a second `foo` of the same language, the list
// becomes `foo`, `bar`, `b*`. A second call does nothing, so patterns added afterwards would not
// reach the table.
void
lang_finalize_version_expr_head (oxel_version_expr_head *head)
{
  if (head->data != nullptr)
    return;
  // The parser prepends; turn the list into source order first.
  oxel_version_expr *list = nullptr;
  for (oxel_version_expr *e = head->list, *next; e != nullptr; e = next)
    {
      next = e->next;
      e->next = list;
      list = e;
    }
  auto *data = static_cast<zelk_version_list_data *> (lang_pool_zalloc (sizeof (zelk_version_list_data)));
  size_t literal_count = 0;
  for (oxel_version_expr *e = list; e != nullptr; e = e->next)
    {
      // The mask records which languages occur, so that matching can skip demangling for the
      // others.
      data->mask |= zelk_pattern_of (e)->lang;
      if (e->literal)
        literal_count++;
    }
  oxel_version_expr *literals = nullptr, **ltail = &literals;
  oxel_version_expr *wilds = nullptr, **wtail = &wilds;
  if (literal_count > 0)
    data->literals = htab_make (literal_count * 2, pattern_hash, pattern_equal, nullptr);
  for (oxel_version_expr *e = list, *next; e != nullptr; e = next)
    {
      next = e->next;
      e->next = nullptr;
      if (!e->literal)
        {
          *wtail = e;
          wtail = &e->next;
          continue;
        }
      zelk_version_pattern *p = zelk_pattern_of (e);
      // A slot holds the first pattern with a given text. Further languages hang on its chain,
      // while a repeat in the same language is left out of both the chain and the list.
      void **slot = htab_slot_for (data->literals, p, HTAB_ADD);
      auto *first = static_cast<zelk_version_pattern *> (*slot);
      if (first == nullptr)
        {
          *slot = p;
          *ltail = e;
          ltail = &e->next;
          continue;
        }
      bool same = false;
      zelk_version_pattern **chain = &first;
      for (zelk_version_pattern *q = first; q != nullptr; q = q->same_text_next)
        {
          if (q->lang == p->lang)
            same = true;
          chain = &q->same_text_next;
        }
      if (same)
        continue;
      *chain = p;
      *ltail = e;
      ltail = &e->next;
    }
  *ltail = wilds;
  // Literals lead straight into the wildcards, so walking from `list` sees them all, while
  // `remaining` points at the first wildcard.
  head->list = literals;
  data->remaining = wilds;
  head->data = data;
}

// Returns the next pattern matching a name, starting from the beginning when `prev` is null.
// Passing each result back as `prev` goes through the literals by language, C then C++ then Java,
// and after them the wildcards in source order. Null ends the sequence.
oxel_version_expr *
lang_vers_match (oxel_version_expr_head *head, oxel_version_expr *prev, const char *name)
{
  zelk_version_list_data *data = list_data (head);
  if (data == nullptr)
    return nullptr;
  char *names[3] = {};
  static constexpr zelk_version_lang langs[3] = { VERSION_LANG_C, VERSION_LANG_CPLUSPLUS, VERSION_LANG_JAVA };
  // Demangled forms are made on demand and cached for this call. A language outside the mask, or a
  // name that does not demangle, gives null and is skipped.
  auto form = [&] (int i) -> const char * {
    if (i == 0)
      return name;
    if ((data->mask & langs[i]) == 0)
      return nullptr;
    if (names[i] == nullptr)
      names[i] = name_in_lang (name, langs[i]);
    return names[i];
  };
  oxel_version_expr *result = nullptr;
  int first_lang = 0;
  if (prev != nullptr && prev->literal)
    {
      zelk_version_lang pl = zelk_pattern_of (prev)->lang;
      // There is at most one literal per text and language, so the search resumes with the
      // language after the previous one. After Java the value 3 skips the literal loop and goes to
      // the wildcards.
      first_lang = pl == VERSION_LANG_C ? 1 : pl == VERSION_LANG_CPLUSPLUS ? 2 : 3;
    }
  if (prev == nullptr || prev->literal)
    {
      for (int i = first_lang; i < 3 && result == nullptr && data->literals != nullptr; i++)
        {
          const char *n = form (i);
          if (n == nullptr)
            continue;
          // Only the text is set, because hash and equality use nothing else. The language is
          // checked along the chain.
          zelk_version_pattern key {};
          key.expr.pattern = n;
          for (auto *p = static_cast<zelk_version_pattern *> (htab_lookup (data->literals, &key)); p != nullptr;
               p = p->same_text_next)
            if (p->lang == langs[i])
              {
                result = &p->expr;
                break;
              }
        }
    }
  if (result == nullptr)
    {
      // A previous wildcard resumes just after itself. After a literal, or at the start, the
      // wildcards begin from the first.
      oxel_version_expr *start = prev == nullptr || prev->literal ? data->remaining : prev->next;
      for (oxel_version_expr *e = start; e != nullptr; e = e->next)
        {
          // A bare `*` matches any name in any language, so this avoids demangling and also
          // accepts names that do not demangle.
          if (strcmp (e->pattern, "*") == 0)
            {
              result = e;
              break;
            }
          int i = zelk_pattern_of (e)->lang == VERSION_LANG_C ? 0 : zelk_pattern_of (e)->lang == VERSION_LANG_CPLUSPLUS ? 1 : 2;
          const char *n = form (i);
          if (n != nullptr && fnmatch (e->pattern, n, 0) == 0)
            {
              result = e;
              break;
            }
        }
    }
  // The result points into the pattern list and not into these strings, so they can go. Slot 0 is
  // never filled, since the C form is the caller's own string.
  free (names[1]);
  free (names[2]);
  return result;
}

// Only versions already registered can be found, so a version must come after those it depends on.
// An unknown name is reported, and its entry is still returned with no version attached.
oxel_version_deps *
lang_add_vers_depend (oxel_version_deps *list, const char *name)
{
  auto *d = static_cast<oxel_version_deps *> (lang_pool_zalloc (sizeof (oxel_version_deps)));
  d->next = list;
  for (oxel_version_tree *t = zelk_run.lang.version_list; t != nullptr; t = t->next)
    if (t->name != nullptr && strcmp (t->name, name) == 0)
      {
        d->version_needed = t;
        return d;
      }
  zelk_report ("%X%P: unable to find version dependency `%s'\n", name);
  return d;
}

void
lang_register_vers_node (const char *name, oxel_version_tree *node, oxel_version_deps *deps)
{
  if (name == nullptr)
    name = "";
  // Looking at the first node is enough, because an anonymous version is accepted only into an
  // empty list and blocks named ones after it.
  bool anonymous_present = zelk_run.lang.version_list != nullptr && zelk_run.lang.version_list->name[0] == '\0';
  if ((name[0] == '\0' && zelk_run.lang.version_list != nullptr) || (name[0] != '\0' && anonymous_present))
    {
      zelk_report ("%X%P: anonymous version tag cannot be combined with other version tags\n");
      return;
    }
  oxel_version_tree **pp = &zelk_run.lang.version_list;
  unsigned last_number = 0;
  // This walk checks for repeated tags and also finds the tail and the highest number. A repeated
  // tag is reported but the node is still added.
  for (oxel_version_tree *t = zelk_run.lang.version_list; t != nullptr; t = t->next)
    {
      if (name[0] != '\0' && strcmp (t->name, name) == 0)
        zelk_report ("%X%P: duplicate version tag `%s'\n", name);
      last_number = t->vernum;
      pp = &t->next;
    }
  // Must come before the duplicate check, which uses the prepared tables of the other nodes and
  // goes through this node's lists without same-language repeats.
  lang_finalize_version_expr_head (&node->globals);
  lang_finalize_version_expr_head (&node->locals);
  for (oxel_version_tree *t = zelk_run.lang.version_list; t != nullptr; t = t->next)
    {
      // Only opposite scopes are compared: a name global in one version and local in another is a
      // contradiction.
      check_duplicates (zelk_pattern_of (node->globals.list), &t->locals);
      check_duplicates (zelk_pattern_of (node->locals.list), &t->globals);
    }
  node->name = name;
  node->deps = deps;
  // The anonymous version has number 0. Named ones count up from 1 in registration order.
  node->vernum = name[0] == '\0' ? 0 : last_number + 1;
  *pp = node;
}

// Adds patterns to a list kept as a single unnamed version node, made at first use. This has to
// happen before the head is finalized, because later additions would be missing from its table and
// wildcard run.
void
lang_append_dynamic_list (oxel_version_tree **target, zelk_version_pattern *patterns)
{
  if (patterns == nullptr)
    return;
  if (*target == nullptr)
    *target = lang_new_vers_node (nullptr, nullptr);
  // The new patterns go in front of the list.
  zelk_version_pattern *last = patterns;
  while (last->expr.next != nullptr)
    last = zelk_pattern_of (last->expr.next);
  last->expr.next = (*target)->globals.list;
  (*target)->globals.list = &patterns->expr;
}

void
lang_add_dynamic_list_cpp_typeinfo ()
{
  // These are demangled spellings, so the C++ language is essential: the patterns are tried
  // against the demangled name, not the symbol's own text.
  zelk_version_pattern *list = lang_new_vers_pattern (nullptr, "typeinfo for*", "C++", false);
  list = lang_new_vers_pattern (list, "typeinfo name for*", "C++", false);
  lang_append_dynamic_list (&zelk_run.lang.dynamic_list, list);
}

void
lang_add_dynamic_list_cpp_new ()
{
  zelk_version_pattern *list = lang_new_vers_pattern (nullptr, "operator delete*", "C++", false);
  // The trailing wildcard takes in the array forms and the parameter lists, as in `operator
  // new[](unsigned long)`.
  list = lang_new_vers_pattern (list, "operator new*", "C++", false);
  lang_append_dynamic_list (&zelk_run.lang.dynamic_list, list);
}
