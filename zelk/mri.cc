// Librarian-compatible command scripts (-c FILE): one command per line.
// Most commands only record facts; the end of the script turns the records
// into output section statements as a SECTIONS command would.
#include <cstring>

#include "emul.h"
#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

// One shape serves the address, order, load, align and subalign lists; each fills in the fields it
// needs and leaves the others null. Records come from the script pool and are not freed singly.
struct section_record
{
  section_record *next;
  const char *name;
  etree_type *vma;
  etree_type *align;
  etree_type *subalign;
  bool ok_to_load;
};

// Input sections named IS also go into the output section named WANT.
struct alias_record
{
  alias_record *next;
  const char *want;
  const char *is;
};

namespace
{
// Removes earlier records of the name, then appends a new one.
section_record *
add_record (section_record **list, const char *name, etree_type *vma, etree_type *align, etree_type *subalign)
{
  // PP points at the link rather than the record, so the head can be removed like any other, and
  // after the loop it is the place to append. A repeated name moves to the end with its new
  // values: ORDER a, b, a leaves b, a.
  section_record **pp = list;
  while (*pp != nullptr)
    {
      if (strcmp ((*pp)->name, name) == 0)
        *pp = (*pp)->next;
      else
        pp = &(*pp)->next;
    }
  auto *r = static_cast<section_record *> (lang_pool_zalloc (sizeof (section_record)));
  r->name = name;
  r->vma = vma;
  r->align = align;
  r->subalign = subalign;
  *pp = r;
  return r;
}

section_record *
find (section_record *list, const char *name)
{
  section_record *found = nullptr;
  for (; list != nullptr; list = list->next)
    if (strcmp (list->name, name) == 0)
      found = list;
  return found;
}

// Turns the collected records into output section statements. It settles the order and addresses
// first, then which sections load, then emits each section with its wildcards.
void
draw_tree ()
{
  // A second call would emit the sections twice; zelk_mri_reset clears the flag.
  if (zelk_run.lang.mri_tree_drawn)
    return;
  zelk_run.lang.mri_tree_drawn = true;
  // Without ORDER, the sections come in the order of their SECT commands and the two lists share
  // their records. With ORDER, SECT addresses are copied to the matching entries, and sections
  // that ORDER didn't name go at the end.
  if (zelk_run.lang.mri_address_list != nullptr && zelk_run.lang.mri_order_list == nullptr)
    zelk_run.lang.mri_order_list = zelk_run.lang.mri_address_list;
  else
    for (section_record *a = zelk_run.lang.mri_address_list; a != nullptr; a = a->next)
      {
        section_record *o = find (zelk_run.lang.mri_order_list, a->name);
        if (o != nullptr)
          o->vma = a->vma;
        else
          add_record (&zelk_run.lang.mri_order_list, a->name, a->vma, nullptr, nullptr);
      }
  // Once ABSOLUTE has named any section, those not named become noload sections. Without it,
  // everything loads. If neither ORDER nor SECT was given, the ABSOLUTE list supplies the sections
  // as well.
  if (zelk_run.lang.mri_only_load_list != nullptr)
    {
      if (zelk_run.lang.mri_order_list == nullptr)
        zelk_run.lang.mri_order_list = zelk_run.lang.mri_only_load_list;
      for (section_record *o = zelk_run.lang.mri_order_list; o != nullptr; o = o->next)
        if (find (zelk_run.lang.mri_only_load_list, o->name) != nullptr)
          o->ok_to_load = true;
    }
  else
    {
      if (zelk_run.lang.mri_order_list == nullptr)
        return;
      for (section_record *o = zelk_run.lang.mri_order_list; o != nullptr; o = o->next)
        o->ok_to_load = true;
    }
  for (section_record *o = zelk_run.lang.mri_order_list; o != nullptr; o = o->next)
    {
      section_record *a = find (zelk_run.lang.mri_align_list, o->name);
      section_record *s = find (zelk_run.lang.mri_subalign_list, o->name);
      etree_type *address;
      // BASE goes to the first section and overrides its own SECT address, then is cleared. With
      // BASE 1000 and sections a and b, a starts at 1000 while b uses its own address or, lacking
      // one, the location counter.
      if (zelk_run.lang.mri_base != nullptr)
        {
          address = zelk_run.lang.mri_base;
          zelk_run.lang.mri_base = nullptr;
        }
      else if (o->vma != nullptr)
        address = o->vma;
      else
        address = exp_nameop (NAME, ".");
      lang_enter_output_section (o->name, address, o->ok_to_load ? normal_section : noload_section, nullptr,
                                 a != nullptr ? a->align : nullptr, s != nullptr ? s->subalign : nullptr, nullptr,
                                 0, false);
      lang_wildcard_list *w = static_cast<lang_wildcard_list *> (lang_pool_zalloc (sizeof (lang_wildcard_list)));
      w->spec.name = o->name;
      lang_add_wild (nullptr, w, false);
      // The output section gathers the input sections of its own name first, then those of each
      // alias that points to it.
      for (alias_record *al = zelk_run.lang.mri_alias_list; al != nullptr; al = al->next)
        if (strcmp (al->want, o->name) == 0)
          {
            auto *aw = static_cast<lang_wildcard_list *> (lang_pool_zalloc (sizeof (lang_wildcard_list)));
            aw->spec.name = al->is;
            lang_add_wild (nullptr, aw, false);
          }
      lang_leave_output_section (nullptr, "*default*", nullptr, nullptr);
    }
}

int peek () { return zelk_token_peek (); }
void next () { zelk_token_next (); }
bool accept (int t) { return zelk_token_accept (t); }
const char *name () { return zelk_token_name (); }
etree_type *parse_exp (bool) { return zelk_parse_expression (); }

[[noreturn]] void
syntax_error ()
{
  zelk_syntax_error ("syntax error");
}

// NAME [,=] exp, or NAME exp.
void
name_and_exp (const char **n, etree_type **e, bool comma_or_equal_needed)
{
  *n = name ();
  // One ',' or '=' may stand between name and expression. ALIGN and ALIGNMOD insist on it, while
  // PUBLIC and SECT also take a bare space.
  bool sep = accept (',') || accept ('=');
  if (comma_or_equal_needed && !sep)
    syntax_error ();
  *e = parse_exp (false);
}

void lines (bool in_include);

// Reads one command and stops at the token after it, leaving the line end for lines to check.
// NEWLINE, TOK_EOF and END are therefore not consumed here.
void
command ()
{
  int t = peek ();
  switch (t)
    {
    case NEWLINE:
    case TOK_EOF:
    case END:
      return;
    // The one or two operands are parsed so that the line ends properly, but their values are
    // dropped.
    case CHIP:
      next ();
      (void) parse_exp (false);
      if (accept (','))
        (void) parse_exp (false);
      return;
    case LIST:
      next ();
      zelk_run.config.map_filename = "-";
      return;
    case ORDER:
      next ();
      // Names may be separated by commas, spaces or both. Each pass takes one token, a comma or a
      // name, so the loop moves on.
      while (peek () == NAME || peek () == ',')
        if (!accept (','))
          add_record (&zelk_run.lang.mri_order_list, name (), nullptr, nullptr, nullptr);
      return;
    case ENDWORD:
      next ();
      return;
    case PUBLIC:
      {
        next ();
        const char *n;
        etree_type *e;
        name_and_exp (&n, &e, false);
        lang_add_assignment (exp_assign (n, e, false));
      }
      return;
    case FORMAT:
      {
        next ();
        const char *f = name ();
        // S, in either case, is the one format accepted and selects srec output; %F ends the link
        // for any other.
        if (strcmp (f, "S") != 0 && strcmp (f, "s") != 0)
          zelk_report ("%F%P: unknown format type %s\n", f);
        lang_add_output_format ("srec", nullptr, nullptr, true);
      }
      return;
    case SECT:
      {
        next ();
        const char *n;
        etree_type *e;
        name_and_exp (&n, &e, false);
        add_record (&zelk_run.lang.mri_address_list, n, e, nullptr, nullptr);
      }
      return;
    case ALIGN_K:
    case ALIGNMOD:
      {
        next ();
        const char *n;
        etree_type *e;
        name_and_exp (&n, &e, true);
        if (t == ALIGN_K)
          add_record (&zelk_run.lang.mri_align_list, n, nullptr, e, nullptr);
        else
          add_record (&zelk_run.lang.mri_subalign_list, n, nullptr, nullptr, e);
      }
      return;
    case ABSOLUTE:
      next ();
      do
        add_record (&zelk_run.lang.mri_only_load_list, name (), nullptr, nullptr, nullptr);
      while (accept (','));
      return;
    case LOAD_K:
      next ();
      do
        {
          // LOAD forgets a BASE given before it, so a BASE has to follow the last LOAD to reach
          // draw_tree.
          zelk_run.lang.mri_base = nullptr;
          lang_queue_input_file (name (), lang_input_file_is_file_enum, nullptr);
        }
      while (accept (','));
      return;
    case NAMEWORD:
      next ();
      lang_set_output_file_name (name (), true);
      return;
    case ALIAS:
      {
        next ();
        const char *want = name ();
        if (!accept (','))
          syntax_error ();
        auto *a = static_cast<alias_record *> (lang_pool_zalloc (sizeof (alias_record)));
        a->want = want;
        // A section may be named by a number, which the lexer returns as an integer and not as a
        // name. It is turned back into decimal text to match section names.
        if (peek () == INT)
          {
            a->is = xstr_format ("%lu", (unsigned long) zelk_token_integer ());
            next ();
          }
        else
          a->is = name ();
        // Aliases are added at the front, so draw_tree meets the latest one first.
        a->next = zelk_run.lang.mri_alias_list;
        zelk_run.lang.mri_alias_list = a;
      }
      return;
    case BASE:
      next ();
      zelk_run.lang.mri_base = parse_exp (false);
      return;
    case TRUNCATE:
      next ();
      // The number is required but has no effect.
      if (!accept (INT))
        syntax_error ();
      return;
    case CASE:
      next ();
      while (peek () == NAME || peek () == ',')
        next ();
      return;
    case EXTERN:
      next ();
      do
        lang_add_undef (name (), false);
      while (accept (',') || peek () == NAME);
      return;
    case INCLUDE:
      {
        next ();
        const char *file = name ();
        FILE *f = zelk_open_script_file (file);
        lex_push_file (f, xstr_dup (file), zelk_run.input_flags.sysrooted);
        // Reads the included commands to their END before returning, so they take effect at the
        // place of the INCLUDE. They add to the same lists as the outer script.
        lines (true);
      }
      return;
    case START:
      next ();
      lang_add_entry (name (), false);
      return;
    // A plain name at the start of a line is no known keyword, and the message can quote it; other
    // stray tokens get the general syntax error.
    case NAME:
      zelk_report ("%F%P: unrecognised keyword in MRI style script '%s'\n", zelk_token_name ());
      return;
    default:
      syntax_error ();
    }
}

// Runs commands until the input ends, and requires a NEWLINE after each one. An included file must
// finish with END and the main script with TOK_EOF; either one in the wrong place is a syntax
// error, as is extra text after a command.
void
lines (bool in_include)
{
  for (;;)
    {
      command ();
      int t = peek ();
      if (t == NEWLINE)
        {
          next ();
          continue;
        }
      if (t == END && in_include)
        {
          next ();
          return;
        }
      if (t == TOK_EOF && !in_include)
        return;
      syntax_error ();
    }
}
}

// Makes the state ready for another script. The lists are just dropped, as their records belong to
// the pool.
void
zelk_mri_reset ()
{
  zelk_run.lang.mri_address_list = zelk_run.lang.mri_order_list = zelk_run.lang.mri_only_load_list = nullptr;
  zelk_run.lang.mri_align_list = zelk_run.lang.mri_subalign_list = nullptr;
  zelk_run.lang.mri_alias_list = nullptr;
  zelk_run.lang.mri_base = nullptr;
  zelk_run.lang.mri_tree_drawn = false;
}

// The whole script is read before anything is emitted, since a later ORDER, ALIGN or ABSOLUTE may
// change how an earlier section is laid out.
void
zelk_mri_script ()
{
  lines (false);
  draw_tree ();
}
