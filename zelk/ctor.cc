// Constructor sets: lists of addresses that the linker collects from every
// input (global constructors and destructors of formats that mark them as
// set elements). The library reports each element while symbols are added;
// once the versions are assigned the sets whose symbol is still undefined
// become statements (an alignment, the symbol, the count, one word per
// element and a closing zero) on a list of their own that the script's
// CONSTRUCTORS statement places.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "ctor.h"
#include "phases.h"
#include "script.h"
#include "zelk.h"

namespace
{
// Returns null for a missing file or one without a format vector, and zelkctor_add_set_entry then
// skips its format comparison.
const char *
format_name_of (const oxel *file)
{
  return file != nullptr && file->vector != nullptr ? file->vector->name : nullptr;
}

// The recorded position of an element while its list is sorted.
struct numbered
{
  // Sorting moves only pointers to elements; the elements themselves stay where the pool put them.
  zelk_set_element *element;
  size_t position;
};

// Picks the data statement whose width equals the relocation's field, so every word of a set has
// one size. An unsupported width is reported and treated as LONG, which lets build_one carry on.
int
data_type_for (const reloc_howto_type *howto, const char *set_name)
{
  switch (howto->field_size)
    {
    case 1: return BYTE;
    case 2: return SHORT;
    case 4: return LONG;
    case 8: return howto->overflow_rule == OVERFLOW_SIGNED ? SQUAD : QUAD;
    default:
      zelk_report ("%X%P: unsupported size %d for set %s\n", (int) howto->field_size, set_name);
      return LONG;
    }
}

// Symbols start at column 20: a 5-character set name gets 15 spaces, while one of 19 or more ends
// its line and the next is indented by 20.
void
print_element (const zelk_set *set, const zelk_set_element *e)
{
  if (zelk_run.config.map_file == nullptr)
    return;
  if (!zelk_run.lang.ctor_map_heading_done)
    {
      zelk_map_note ("\nSet                 Symbol\n\n");
      zelk_run.lang.ctor_map_heading_done = true;
    }
  const char *name = set->h->root.string;
  zelk_map_note ("%s", name);
  size_t len = strlen (name);
  if (len >= 19)
    {
      zelk_map_newline ();
      len = 0;
    }
  zelk_map_spaces ((int) (20 - len));
  // An element without a name is shown by its place, the section and offset, instead.
  if (e->name != nullptr)
    zelk_map_note ("%pT\n", e->name);
  else
    zelk_map_note ("%G\n", e->section->owner, e->section, e->value);
}

// Appends to whatever statement list is current, so zelkctor_build_sets must push the constructor
// list first. With three 8-byte elements it lays out five words, 40 bytes: the count 3, the
// elements and the zero, which the count leaves out.
void
build_one (zelk_set *set)
{
  const char *set_name = set->h->root.string;
  oxel *out = zelk_run.link_info.output_file;
  const reloc_howto_type *howto = oxel_find_howto_by_code (out, set->reloc);
  if (howto == nullptr)
    {
      const char *code_name = oxel_reloc_code_label (set->reloc);
      // A relocatable output has to carry the relocation itself, so its own format must know it. A
      // final link needs only the field width and may take that from the format of the first
      // element's file.
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        {
          zelk_report ("%X%P: %s does not support reloc %s for set %s\n", format_name_of (out), code_name,
                       set_name);
          return;
        }
      asection *first = set->elements != nullptr ? set->elements->section : nullptr;
      oxel *owner = first != nullptr ? first->owner : nullptr;
      if (owner != nullptr)
        howto = oxel_find_howto_by_code (owner, set->reloc);
      if (howto == nullptr)
        {
          if (owner != nullptr)
            zelk_report ("%X%P: %s does not support reloc %s for set %s\n", format_name_of (owner), code_name,
                         set_name);
          else
            zelk_report ("%X%P: special section %s does not support reloc %s for set %s\n",
                         first != nullptr ? first->name : "*ABS*", code_name, set_name);
          return;
        }
    }
  int type = data_type_for (howto, set_name);
  unsigned bytes = lang_data_size (type);
  lang_add_assignment (exp_assign (".", exp_unop (ALIGN_K, exp_intop (bytes)), false));
  // Must follow the alignment, so that the symbol names the count word and not the padding before
  // it.
  lang_add_assignment (exp_assign (set_name, exp_nameop (NAME, "."), false));
  lang_add_data (type, exp_intop (set->count));
  for (zelk_set_element *e = set->elements; e != nullptr; e = e->next)
    {
      print_element (set, e);
      // The absolute section is a single global object, not part of an input, so it is left
      // unmarked.
      if (e->section != &oxel_abs_section)
        e->section->flags |= KEEP;
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        lang_add_reloc (set->reloc, howto, e->section, e->name, exp_intop (e->value));
      else
        lang_add_data (type, exp_relop (e->section, e->value));
    }
  lang_add_data (type, exp_intop (0));
}
}

long
zelkctor_priority (const char *name)
{
  if (name == nullptr)
    return -1;
  while (*name == '_')
    name++;
  // The zero tests run left to right and stop at the end of a short name, so nothing beyond its
  // terminator is read.
  if (strncmp (name, "GLOBAL_", 7) != 0 || name[7] == '\0' || name[8] == '\0' || name[9] == '\0')
    return -1;
  if ((name[8] != 'I' && name[8] != 'D') || name[7] != name[9] || !isdigit ((unsigned char) name[10]))
    return -1;
  // Digits beyond the range of a priority keep the largest one.
  long value = 0;
  for (const char *p = name + 10; isdigit ((unsigned char) *p); p++)
    {
      int digit = *p - '0';
      // Tested before multiplying, as signed overflow is undefined.
      if (value > (LONG_MAX - digit) / 10)
        return LONG_MAX;
      value = value * 10 + digit;
    }
  return value;
}

// Unprioritised names compare as -1 and so come after priority 0. Equal priorities must yield
// false both ways, as the sort requires a strict ordering.
bool
zelkctor_compare (const zelk_set_element *a, const zelk_set_element *b)
{
  return zelkctor_priority (a->name) > zelkctor_priority (b->name);
}

// Sets are matched by hash entry, not by spelling. The name pointer is stored uncopied, so the
// string must outlive the building of the sets.
void
zelkctor_add_set_entry (oxel_link_hash_entry *h, oxel_reloc_code_real_type reloc, const char *name,
                        asection *section, oxel_vma value)
{
  zelk_set *set = zelk_run.lang.sets;
  while (set != nullptr && set->h != h)
    set = set->next;
  if (set == nullptr)
    {
      set = static_cast<zelk_set *> (lang_pool_zalloc (sizeof (zelk_set)));
      set->next = zelk_run.lang.sets;
      set->h = h;
      set->reloc = reloc;
      set->tail = &set->elements;
      zelk_run.lang.sets = set;
    }
  else
    {
      // The first element settles the relocation, because build_one uses one type for the whole
      // set. A differing element is reported and left out.
      if (set->reloc != reloc)
        {
          zelk_report ("%X%P: different relocs used in set %s\n", h->root.string);
          return;
        }
      // Elements in sections without an owner, such as absolute ones, have no format to compare.
      if (set->elements != nullptr && section->owner != nullptr && set->elements->section->owner != nullptr)
        {
          const char *a = format_name_of (section->owner), *b = format_name_of (set->elements->section->owner);
          if (a != nullptr && b != nullptr && strcmp (a, b) != 0)
            {
              zelk_report ("%X%P: different object file formats composing set %s\n", h->root.string);
              return;
            }
        }
    }
  auto *e = static_cast<zelk_set_element *> (lang_pool_zalloc (sizeof (zelk_set_element)));
  e->name = name;
  e->section = section;
  e->value = value;
  *set->tail = e;
  // The tail points at the last next field, or at the head while the set is empty, so appending
  // needs no walk and keeps the order of arrival.
  set->tail = &e->next;
  set->count++;
}

void
zelkctor_build_sets ()
{
  if (zelk_run.lang.sets_built)
    return;
  // A second run would clear the constructor list and add the statements again.
  zelk_run.lang.sets_built = true;
  if (zelk_run.lang.ctor_sorted)
    for (zelk_set *set = zelk_run.lang.sets; set != nullptr; set = set->next)
      {
        if (set->elements == nullptr)
          continue;
        std::vector<zelk_set_element *> list;
        for (zelk_set_element *e = set->elements; e != nullptr; e = e->next)
          list.push_back (e);
        // A stable sort keeps equal priorities in their recorded order.
        std::stable_sort (list.begin (), list.end (), zelkctor_compare);
        // Relinks the same elements in sorted order; the last next field must then be nulled,
        // since it may still point at an element now placed earlier.
        set->tail = &set->elements;
        for (zelk_set_element *e : list)
          {
            *set->tail = e;
            set->tail = &e->next;
          }
        *set->tail = nullptr;
      }
  lang_statement_list_clear (&zelk_run.lang.constructor_list);
  push_stat_ptr (&zelk_run.lang.constructor_list);
  // A set whose symbol already has a definition, strong or weak, is passed over. New sets are put
  // at the head, so the latest one is laid out first.
  for (zelk_set *set = zelk_run.lang.sets; set != nullptr; set = set->next)
    if (set->h->kind != LINK_SYM_DEFINED && set->h->kind != LINK_SYM_WEAK_DEFINED)
      build_one (set);
  // Restores the insertion point, so later statements do not land among the constructors.
  pop_stat_ptr ();
}
