// Placing input sections: every section of every loaded file is matched
// against the script's section patterns (found through the prefix tree of
// their literal beginnings), then the statement tree is walked once and each
// matched section is appended to its output section, sorted where the
// script asks for it. On the way output sections are made with the flags of
// their types, discarded sections are dropped, ONLY_IF_RO/RW statements
// that fail their constraint are dropped, KEEP marks are set and INSERT
// moves script parts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emul.h"
#include "filenames.h"
#include "fnmatch.h"
#include "phases.h"
#include "ctor.h"
#include "script.h"
#include "zelk.h"

// The head of the list is OUT's own next_input and the end is last_input, so an append takes
// constant time. An empty list is recognised by a null last_input alone, so whoever empties a list
// must clear both fields together. SECTION's link is overwritten: it must be off any other list
// first. Its output_section is left for the caller to set.
void
lang_append_input_section (asection *out, asection *section)
{
  section->next_input = nullptr;
  if (out->last_input != nullptr)
    out->last_input->next_input = section;
  else
    out->next_input = section;
  out->last_input = section;
}

// The input list is singly linked, so taking SECTION off its former list needs a walk to find its
// predecessor. OUT may be null, which leaves SECTION on no list and without an output section.
void
lang_move_input_section (asection *section, asection *out)
{
  asection *from = section->output_section;
  section->output_section = out;
  // output_section has been changed by now even when the lists are left alone. When the output
  // section stays the same, SECTION keeps its place in the list instead of going to the end.
  if (zelk_run.lang.map_list_done || from == out)
    return;
  // Only a section that non-contiguous regions move is on another list.
  if (from != nullptr && from != &oxel_abs_section)
    {
      asection *before = nullptr;
      asection *i = from->next_input;
      while (i != nullptr && i != section)
        {
          before = i;
          i = i->next_input;
        }
      // A section that is not on the list of its former output section simply has nothing to
      // unlink.
      if (i != nullptr)
        {
          if (before != nullptr)
            before->next_input = section->next_input;
          else
            from->next_input = section->next_input;
          // When SECTION was the only entry, BEFORE is null and both ends become null, which is
          // the empty state that lang_append_input_section looks for.
          if (from->last_input == section)
            from->last_input = before;
        }
    }
  // Needed for a null OUT, where no append follows to clear the stale link into the former list.
  section->next_input = nullptr;
  if (out != nullptr)
    lang_append_input_section (out, section);
}

namespace
{
bool
has_wildcard (const char *s)
{
  return strpbrk (s, "?*[") != nullptr;
}

// Null for a file that is not an archive member; lang_name_matches takes a null name as a
// mismatch, so callers may pass the result straight on.
const char *
archive_name_of (const oxel *file)
{
  return file->containing_archive != nullptr ? file->containing_archive->filename : nullptr;
}

// FILE_PATTERN "archive:member" against the file.
bool
archive_path_matches (const char *pattern, const char *colon, const lang_input_statement_type *input)
{
  const oxel *file = input->the_oxel;
  const char *member = colon + 1;
  bool in_archive = file != nullptr && file->containing_archive != nullptr;
  // An empty member part accepts any file name: "libx.a:" leaves the decision to the archive part
  // alone.
  if (*member != '\0' && lang_name_matches (member, input->filename) != 0)
    return false;
  if (colon == pattern)
    return in_archive || *member == '\0' ? in_archive : false;
  if (!in_archive)
    return false;
  // lang_name_matches needs a terminated string, so the part before the colon is copied:
  // "libx.a:y.o" gives an archive pattern of six characters, "libx.a".
  std::string archive (pattern, (size_t) (colon - pattern));
  return lang_name_matches (archive.c_str (), archive_name_of (file)) == 0;
}

// The form of the pattern picks the test: a colon means archive and member, a wildcard is matched
// against the file name only, and a plain name is compared with the file's names and then with the
// archive holding it. So a plain "libx.a" takes in the members of that archive, while a pattern
// with a wildcard is not tried on the archive name.
bool
file_matches (const char *pattern, const lang_input_statement_type *input)
{
  const char *colon = strchr (pattern, ':');
  if (colon != nullptr)
    return archive_path_matches (pattern, colon, input);
  if (has_wildcard (pattern))
    return fnmatch (pattern, input->filename, 0) == 0;
  // A plain name may agree either with local_sym_name, where there is one, or with the file name
  // itself.
  const char *given = input->local_sym_name != nullptr ? input->local_sym_name : input->filename;
  if (file_name_compare (pattern, given) == 0 || file_name_compare (pattern, input->filename) == 0)
    return true;
  const oxel *file = input->the_oxel;
  if (file != nullptr && file->containing_archive != nullptr)
    {
      auto *owner = static_cast<const lang_input_statement_type *> (file->containing_archive->user_data);
      // The archive's own input statement, reached through user_data, supplies the name to
      // compare; without such a statement the archive's file name is used.
      const char *archive = owner != nullptr ? owner->local_sym_name : archive_name_of (file);
      if (archive != nullptr && file_name_compare (pattern, archive) == 0)
        return true;
    }
  return false;
}

// Unlike file_matches, this tries an entry with wildcards on the archive's name as well, so one
// entry such as "*libx.a" excludes every member of that archive. An empty list excludes nothing.
bool
excluded_by (const lang_name_list_type *list, const lang_input_statement_type *input)
{
  for (; list != nullptr; list = list->next)
    {
      if (strchr (list->name, ':') != nullptr)
        {
          if (archive_path_matches (list->name, strchr (list->name, ':'), input))
            return true;
          // An entry with a colon is judged as archive and member only; its text is not tried as a
          // plain file name too.
          continue;
        }
      if (lang_name_matches (list->name, input->filename) == 0)
        return true;
      const oxel *file = input->the_oxel;
      if (file != nullptr && file->containing_archive != nullptr
          && lang_name_matches (list->name, archive_name_of (file)) == 0)
        return true;
    }
  return false;
}

// Cheap comparisons of the literal beginning and end settle most of the work before fnmatch is
// considered. The spec's prefixlen and suffixlen count those literal characters, and namelen the
// whole pattern.
bool
spec_matches (const lang_section_spec_type *spec, const char *name)
{
  size_t len = strlen (name);
  // Checked first because the suffix comparison below steps back suffixlen characters from the end
  // of NAME and would otherwise start before it.
  if (len < spec->prefixlen || len < spec->suffixlen)
    return false;
  if (strncmp (name, spec->name, spec->prefixlen) != 0)
    return false;
  if (strcmp (name + len - spec->suffixlen, spec->name + spec->namelen - spec->suffixlen) != 0)
    return false;
  // The pattern is literal throughout. The prefix comparison alone would let ".text" accept
  // ".text.hot", so the lengths must agree too.
  if (spec->prefixlen == spec->namelen)
    return len == spec->namelen;
  // A single star between prefix and suffix needs no fnmatch, but the two ends must not overlap.
  // For "ab*ba" the lengths are 2, 2 and 5; the name "aba" has both ends yet only 3 characters,
  // fewer than the 4 needed, and is refused.
  if (spec->prefixlen + 1 + spec->suffixlen == spec->namelen && spec->name[spec->prefixlen] == '*')
    return len >= spec->prefixlen + spec->suffixlen;
  // The prefix is known to agree, so only the rest of pattern and name is matched.
  return fnmatch (spec->name + spec->prefixlen, name + spec->prefixlen, 0) == 0;
}

void
record_match (lang_section_pattern_statement_type *ptr, asection *section, lang_section_spec_type *spec,
              lang_input_statement_type *input)
{
  // The match comes from the statement pool and is put at the end of the pattern's list, so that
  // list keeps the order in which sections were offered. place_pattern relies on it for unsorted
  // patterns.
  auto *m = static_cast<lang_wild_match_statement_type *> (lang_pool_zalloc (sizeof (lang_wild_match_statement_type)));
  m->header.kind = lang_wild_match_enum;
  m->section = section;
  // The pattern field carries the section spec, not a pattern statement; spec_of casts it back. It
  // is null for a pattern without a section list.
  m->pattern = reinterpret_cast<lang_section_pattern_statement_type *> (spec);
  m->input = input;
  lang_statement_append (&ptr->matching_sections, reinterpret_cast<lang_statement_union_type *> (m),
                         &m->header.next);
}

lang_section_spec_type *
spec_of (const lang_wild_match_statement_type *m)
{
  return reinterpret_cast<lang_section_spec_type *> (m->pattern);
}

// File tests come before section tests. A section that fits several specs of one pattern is
// recorded once for each of them; the repeats do no harm, since lang_skip_section_for turns away a
// section that already went to the same output section.
void
offer_section (lang_section_pattern_statement_type *ptr, asection *section, lang_input_statement_type *input)
{
  if (ptr->filename != nullptr && !file_matches (ptr->filename, input))
    return;
  if (excluded_by (ptr->exclude_name_list, input))
    return;
  // A pattern that names only files takes all their sections, with a null spec, which sorting
  // treats as unsorted.
  if (ptr->section_list == nullptr)
    {
      record_match (ptr, section, nullptr, input);
      return;
    }
  for (lang_section_spec_type *spec = ptr->section_list; spec != nullptr; spec = spec->next)
    if ((spec->name == nullptr || spec_matches (spec, section->name)) && !excluded_by (spec->exclude_name_list, input))
      record_match (ptr, section, spec, input);
}

// place_pattern and check_readonly pass over the sections this accepts, so a script pattern
// neither places them nor lets them decide a constraint. Group sections count as long as groups
// are not being resolved.
bool
unique_listed (const asection *section)
{
  if ((section->flags & GROUP) != 0 && !zelk_run.link_extra.resolve_section_groups)
    return true;
  for (lang_name_list_type *n = zelk_run.lang.unique_section_list; n != nullptr; n = n->next)
    if (lang_name_matches (n->name, section->name) == 0)
      return true;
  return false;
}

bool
output_is_elf ()
{
  return zelk_run.link_info.output_file != nullptr
         && zelk_run.link_info.output_file->vector->flavour == OXEL_FLAVOUR_ELF;
}

// Sorting.
struct sort_node
{
  asection *section;
  lang_section_spec_type *spec;
  // Sections on the left are placed before this node's, those on the right after it. Nodes come
  // from calloc and are freed by sort_emit during its walk.
  sort_node *left, *right;
};

int
compare_names (const asection *a, const asection *b)
{
  return strcmp (a->name, b->name);
}

// A negative result puts A first. REVERSED turns round names and init priorities, but not
// alignments.
int
compare_section (sort_type order, const asection *a, const asection *b, bool reversed)
{
  int r;
  switch (order)
    {
    case by_name:
      return reversed ? compare_names (b, a) : compare_names (a, b);
    case by_alignment:
      // The larger alignment goes first: with align_log2 of 4 for A and 2 for B the result is 2 -
      // 4 = -2, so A precedes B.
      return (int) b->align_log2 - (int) a->align_log2;
    case by_name_alignment:
      r = reversed ? compare_names (b, a) : compare_names (a, b);
      return r != 0 ? r : (int) b->align_log2 - (int) a->align_log2;
    case by_alignment_name:
      r = (int) b->align_log2 - (int) a->align_log2;
      return r != 0 ? r : (reversed ? compare_names (b, a) : compare_names (a, b));
    case by_init_priority:
      {
        // Priorities decide only if both names carry one and they differ; otherwise the names do.
        // ".init_array.5" goes before ".init_array.00010" because 5 < 10, although as strings the
        // order would be the opposite.
        long pa = lang_init_priority (a), pb = lang_init_priority (b);
        if (pa >= 0 && pb >= 0 && pa != pb)
          return reversed ? (pb < pa ? -1 : 1) : (pa < pb ? -1 : 1);
        return reversed ? compare_names (b, a) : compare_names (a, b);
      }
    // sort_insert does not call this for none or by_none, so a value that lands here has no
    // defined order.
    default:
      ZELK_ABORT ();
    }
}

// An archive member sorts under the name of its archive, which keeps the members of one archive
// together; sort_insert then separates them by member name.
const char *
sort_file_name (const oxel *file)
{
  return file->containing_archive != nullptr ? file->containing_archive->filename : file->filename;
}

// Inserts into a plain binary tree that is not rebalanced. A node that compares equal goes right,
// behind those already there, so sections that tie keep the order in which they were matched.
void
sort_insert (sort_node **root, sort_node *node, lang_section_pattern_statement_type *ptr)
{
  sort_node **where = root;
  while (*where != nullptr)
    {
      sort_node *n = *where;
      const oxel *fa = node->section->owner, *fb = n->section->owner;
      if (ptr->filenames_sorted)
        {
          int c = strcmp (sort_file_name (fa), sort_file_name (fb));
          if (ptr->filenames_reversed)
            c = -c;
          // Equal names here usually mean two members of one archive, so the members' own names
          // decide next, in the same direction as the archive names.
          if (c == 0 && (fa->containing_archive != nullptr || fb->containing_archive != nullptr))
            {
              c = strcmp (fa->filename, fb->filename);
              if (ptr->filenames_reversed)
                c = -c;
            }
          if (c != 0)
            {
              where = c > 0 ? &n->right : &n->left;
              // A difference in file name settles the branch at this node: section names or
              // alignments count only between sections whose files compare equal.
              continue;
            }
        }
      // The spec of the section being inserted supplies the order, not that of the node it is
      // compared with. With no sort asked for, the branch is always right, which amounts to
      // matching order.
      if (node->spec != nullptr && node->spec->sorted != none && node->spec->sorted != by_none)
        where = compare_section (node->spec->sorted, node->section, n->section, node->spec->reversed) < 0
                ? &n->left : &n->right;
      else
        where = &n->right;
    }
  *where = node;
}

void
sort_emit (sort_node *node, lang_section_pattern_statement_type *ptr, lang_output_section_statement_type *os)
{
  // Iterative in-order walk; the tree can be deep when input is sorted.
  std::vector<sort_node *> stack;
  while (node != nullptr || !stack.empty ())
    {
      while (node != nullptr)
        {
          stack.push_back (node);
          node = node->left;
        }
      node = stack.back ();
      stack.pop_back ();
      lang_place_input_section (&ptr->children, node->section, node->spec, ptr->section_flag_list, os);
      // Read before the node is freed. The walk destroys the tree as it goes, so ROOT must not be
      // used again afterwards.
      sort_node *right = node->right;
      free (node);
      node = right;
    }
}

// Turns the recorded matches of one pattern into placed sections. Unsorted matches are placed at
// once in recorded order; if files or any spec are sorted, all matches are first gathered in one
// tree and placed when it is complete.
void
place_pattern (lang_section_pattern_statement_type *ptr, lang_output_section_statement_type *os)
{
  bool sorting = ptr->filenames_sorted || ptr->any_specs_sorted;
  sort_node *root = nullptr;
  for (auto *m = reinterpret_cast<lang_wild_match_statement_type *> (ptr->matching_sections.head); m != nullptr;
       m = reinterpret_cast<lang_wild_match_statement_type *> (m->header.next))
    {
      if (unique_listed (m->section))
        continue;
      if (sorting)
        {
          // Keeps sections that cannot be placed out of the tree. lang_place_input_section asks
          // again, which is needed: a section matched by two specs is in the tree twice, and only
          // the first placement makes the second one refusable.
          if (lang_skip_section_for (m->section, os))
            continue;
          auto *n = static_cast<sort_node *> (calloc (1, sizeof (sort_node)));
          n->section = m->section;
          n->spec = spec_of (m);
          sort_insert (&root, n, ptr);
        }
      else
        lang_place_input_section (&ptr->children, m->section, spec_of (m), ptr->section_flag_list, os);
    }
  if (sorting)
    sort_emit (root, ptr, os);
  // The first output section whose pattern names COMMON is remembered, whether or not a section
  // matched. Later ones do not replace it.
  if (zelk_run.lang.default_common_section == nullptr)
    for (lang_section_spec_type *spec = ptr->section_list; spec != nullptr; spec = spec->next)
      if (spec->name != nullptr && strcmp (spec->name, "COMMON") == 0)
        {
          zelk_run.lang.default_common_section = os;
          break;
        }
}

// ONLY_IF_RO / ONLY_IF_RW: whether every matched input is read-only.
void
check_readonly (lang_statement_union_type *s, bool *all_readonly)
{
  // The walk ends at the first writable section. With no matches at all the flag stays true, so an
  // ONLY_IF_RO statement without input passes its constraint and an ONLY_IF_RW one fails.
  for (; s != nullptr && *all_readonly; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_section_pattern_enum:
        // Sections that an earlier statement has already taken or discarded have an output section
        // and no longer count, so the answer depends on how far placement has come.
        for (auto *m = reinterpret_cast<lang_wild_match_statement_type *> (s->pattern.matching_sections.head);
             m != nullptr; m = reinterpret_cast<lang_wild_match_statement_type *> (m->header.next))
          if (!unique_listed (m->section) && m->section->output_section == nullptr
              && (m->section->flags & READONLY) == 0)
            {
              *all_readonly = false;
              return;
            }
        break;
      case lang_library_group_enum:
        check_readonly (s->group.children.head, all_readonly);
        break;
      default:
        break;
      }
}

// Translates the ELF section type names accepted here; -1 for others, which make_typed_section
// reports as invalid.
int
section_type_value (const char *name)
{
  static constexpr struct { const char *name; int value; } types[] = {
    { "SHT_PROGBITS", 1 }, { "SHT_STRTAB", 3 }, { "SHT_NOTE", 7 }, { "SHT_NOBITS", 8 },
    { "SHT_INIT_ARRAY", 14 }, { "SHT_FINI_ARRAY", 15 }, { "SHT_PREINIT_ARRAY", 16 },
  };
  for (const auto &t : types)
    if (strcmp (t.name, name) == 0)
      return t.value;
  return -1;
}

// Gives an output section that holds data statements the flags of its type, making the section if
// no input has done so yet.
void
make_typed_section (lang_output_section_statement_type *os)
{
  flagword flags = CONTENTS | ALLOC | LOAD;
  switch (os->sectype)
    {
    case noload_section:
      // A NOLOAD section in ELF takes up memory but has no bytes in the file, hence ALLOC without
      // CONTENTS. lang_place_input_section draws the same distinction for input sections.
      flags = output_is_elf () ? (NEVER_LOAD | ALLOC) : (NEVER_LOAD | CONTENTS);
      break;
    case noalloc_section:
      flags = CONTENTS;
      break;
    case readonly_section:
    case typed_readonly_section:
      flags |= READONLY;
      break;
    default:
      break;
    }
  // The type may be a known name or an expression. The value is worked out here to reject a bad
  // one and does not affect the flags.
  if (os->sectype == type_section || os->sectype == typed_readonly_section)
    {
      etree_type *t = os->sectype_value;
      int value = -1;
      if (t != nullptr && t->type.node_class == etree_name)
        value = section_type_value (t->name.name);
      else if (t != nullptr)
        {
          exp_fold_tree_no_dot (t, os);
          // The fold leaves its answer in the shared expld.result, so it must be read before
          // anything else is folded. Only a valid value that is not relative to a section will do.
          if (zelk_run.expld.result.valid_p && zelk_run.expld.result.section == nullptr)
            value = (int) zelk_run.expld.result.value;
        }
      if (value < 0)
        zelk_report ("%F%P: invalid type for output section `%s'\n", os->name);
    }
  // Data by itself does not make a section writable, so a new one starts out READONLY, and
  // lang_place_input_section clears that when a writable input arrives. An existing section is not
  // given READONLY here unless its type asks for it, since it may already hold writable input.
  if (os->oxel_section == nullptr)
    lang_make_output_section (os, flags | READONLY);
  else
    os->oxel_section->flags |= flags;
}
}

// Follows strcmp: zero means a match. A null NAME matches nothing.
int
lang_name_matches (const char *pattern, const char *name)
{
  if (name == nullptr)
    return 1;
  const char *wild = strpbrk (pattern, "?*[");
  if (wild == nullptr)
    return strcmp (pattern, name);
  size_t at = (size_t) (wild - pattern);
  // A pattern whose only wildcard is a star at the end is a prefix test. ".text*" has its star at
  // 5, so five characters are compared; "ab*" has it at 2 and goes to fnmatch.
  if (at >= 4 && *wild == '*' && wild[1] == '\0')
    return strncmp (pattern, name, at);
  return fnmatch (pattern, name, 0);
}

// Walks the prefix tree along each section's name and offers the section to the patterns hanging
// on the nodes passed, so patterns with a different literal beginning are not tried at all. The
// tree must be built before this. Matches add to those already recorded: matching a file again
// without lang_forget_matches in between would record them twice.
void
lang_match_file_sections_to_wilds (lang_input_statement_type *input)
{
  // Inputs that give only their symbols, and those without an opened file, have no sections to
  // place.
  if ((input->flags & INPUT_JUST_SYMS) != 0 || input->the_oxel == nullptr)
    return;
  std::vector<lang_section_pattern_statement_type *> offered;
  for (asection *section = input->the_oxel->sections; section != nullptr; section = section->next)
    {
      // The list is per section, so it is emptied here while its storage is reused for the next
      // one.
      offered.clear ();
      const char *p = section->name;
      prefix_node *node = &zelk_run.lang.prefix_root;
      while (node != nullptr)
        {
          for (lang_statement_union_type *ref = node->statements.head; ref != nullptr; ref = ref->header.next)
            {
              lang_section_pattern_statement_type *ptr = ref->placed.pattern;
              // One pattern can hang on several nodes of the path, and offer_section tests all of
              // its specs each time, so a second offer for the same section would record its
              // matches again.
              bool seen = false;
              for (auto *o : offered)
                seen = seen || o == ptr;
              if (seen)
                continue;
              offered.push_back (ptr);
              offer_section (ptr, section, input);
            }
          // A node for the terminating null holds the patterns that end exactly where the name
          // does, and nothing lies below it. The root is excepted because its own character stands
          // for no part of the name.
          if (node != &zelk_run.lang.prefix_root && node->c == '\0')
            break;
          char c = *p;
          prefix_node *next = nullptr;
          for (prefix_node *child = node->child; child != nullptr; child = child->sibling)
            if (child->c == c)
              {
                next = child;
                break;
              }
          node = next;
          // P stays on the terminator, so the walk does not read past the name. For ".bss" the
          // nodes are the root, '.', 'b', 's', 's' and then the null child, if there is one.
          if (c != '\0')
            p++;
        }
    }
}

// Files are taken in the order of the file chain and sections in the order within each file. That
// is the order an unsorted pattern later places them in.
void
lang_match_all_inputs ()
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    lang_match_file_sections_to_wilds (p);
}

// Empties only the lists of recorded matches, so that matching can be run afresh. Sections already
// placed, and their output_section, stay as they are.
void
lang_forget_matches (lang_statement_union_type *s)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_section_pattern_enum:
        lang_statement_list_clear (&s->pattern.matching_sections);
        break;
      case lang_output_section_enum:
        lang_forget_matches (s->output_section.children.head);
        break;
      case lang_library_group_enum:
        lang_forget_matches (s->group.children.head);
        break;
      default:
        break;
      }
}

// Combines the command line's sort with the script's, and has to run before
// lang_place_input_sections, which reads the result. The script's order stays the first key and
// the option adds the second: by_name with an alignment option becomes by_name_alignment. Specs
// marked by_none or by_init_priority keep their setting.
void
lang_apply_sort_section_option (lang_statement_union_type *s)
{
  if (zelk_run.command_line.sort_section == SECTION_SORT_NONE)
    return;
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_section_pattern_enum:
        for (lang_section_spec_type *spec = s->pattern.section_list; spec != nullptr; spec = spec->next)
          {
            // The pieces of .init and .fini together form one function each, so their order has to
            // stay that of the inputs.
            if (spec->name != nullptr && (strcmp (spec->name, ".init") == 0 || strcmp (spec->name, ".fini") == 0))
              continue;
            bool by_name_setting = zelk_run.command_line.sort_section == SECTION_SORT_NAME;
            if (spec->sorted == none)
              spec->sorted = by_name_setting ? by_name : by_alignment;
            else if (spec->sorted == by_name && !by_name_setting)
              spec->sorted = by_name_alignment;
            else if (spec->sorted == by_alignment && by_name_setting)
              spec->sorted = by_alignment_name;
            // place_pattern builds its sort tree only when this is set; without it the new orders
            // would have no effect.
            s->pattern.any_specs_sorted = true;
          }
        break;
      case lang_output_section_enum:
        lang_apply_sort_section_option (s->output_section.children.head);
        break;
      case lang_library_group_enum:
        lang_apply_sort_section_option (s->group.children.head);
        break;
      default:
        break;
      }
}

// Reads the number after the last dot of the name, or gives -1 if there is none, which
// compare_section takes as a reason to go by name.
long
lang_init_priority (const asection *section)
{
  const char *name = section->name;
  const char *dot = strrchr (name, '.');
  // A digit must follow directly, because strtoul would also accept blanks or a sign.
  if (dot == nullptr || dot[1] < '0' || dot[1] > '9')
    return -1;
  char *end;
  unsigned long value = strtoul (dot + 1, &end, 10);
  if (*end != '\0' || value >= (1ul << 31))
    return -1;
  // Numbers on .ctors and .dtors count in the other direction, so they are turned round to compare
  // with .init_array ones: ".ctors.65435" gives 65535 - 65435 = 100, the same as
  // ".init_array.00100". The length test keeps out names such as ".ctors.x.5".
  if (dot - name == 6 && (strncmp (name, ".ctors", 6) == 0 || strncmp (name, ".dtors", 6) == 0))
    return value > 65535 ? -1 : (long) (65535 - value);
  return (long) value;
}

// True if SECTION must not be placed in OS. This is more than a question: a section found to be
// discarded is marked here, so later patterns cannot pick it up.
bool
lang_skip_section_for (asection *section, lang_output_section_statement_type *os)
{
  bool discard = (section->flags & EXCLUDE) != 0
                 || ((section->flags & GROUP) != 0 && zelk_run.link_extra.resolve_section_groups)
                 || ((section->flags & DEBUGGING) != 0
                     && (zelk_run.link_info.strip_mode == 1 || zelk_run.link_info.strip_mode == 3))
                 || ((section->flags & ALLOC) == 0 && zelk_run.config.no_section_header)
                 || strcmp (os->name, "/DISCARD/") == 0;
  asection *assigned = section->output_section;
  if (discard)
    {
      // The absolute section stands for "discarded". A section that already has a real output
      // section keeps it, so a /DISCARD/ that comes later in the script does not take it back.
      if (assigned == nullptr)
        section->output_section = &oxel_abs_section;
      else if (assigned != &oxel_abs_section && zelk_run.link_info.non_contiguous_regions_warnings)
        zelk_report ("%P:%pS: warning: --enable-non-contiguous-regions makes section `%pA' from `%pB' match "
                     "/DISCARD/ clause.\n", nullptr, section, section->owner);
      return true;
    }
  // Without non-contiguous regions the first match wins: as soon as a section has an output
  // section, each later statement is told to skip it.
  if (assigned == nullptr)
    return false;
  // With non-contiguous regions a section may go to any output section
  // that matches it: sizing keeps it in the first one it fits.
  if (!zelk_run.link_info.non_contiguous_regions || assigned == &oxel_abs_section || assigned == os->oxel_section)
    return true;
  if (zelk_run.link_info.non_contiguous_regions_warnings && os->oxel_section != nullptr)
    zelk_report ("%P:%pS: warning: --enable-non-contiguous-regions may change behaviour for section `%pA' from "
                 "`%pB' (assigned to %pA, but additional match: %pA)\n",
                 nullptr, section, section->owner, assigned, os->oxel_section);
  return false;
}

// Ties the statement to a section of the output file. FLAGS count only if the section is created
// here; one found under the same name keeps the flags it has.
void
lang_make_output_section (lang_output_section_statement_type *os, flagword flags)
{
  if (strcmp (os->name, "/DISCARD/") == 0)
    zelk_report ("%F%P: illegal use of `%s' section\n", os->name);
  oxel *out = zelk_run.link_info.output_file;
  asection *section = nullptr;
  // A statement marked dup_output gets a section of its own even though the name exists, so the
  // lookup is left out.
  if (!os->dup_output)
    section = oxel_lookup_section (out, os->name);
  if (section == nullptr)
    section = oxel_add_section_with_flags (out, os->name, flags);
  if (section == nullptr)
    zelk_report ("%F%P: output format %s cannot represent section called %s: %E\n", out->vector->name, os->name);
  // Set before the address expressions are looked at. Those may make further sections, whose
  // addresses may refer back here: with ADDR (.b) in .a and ADDR (.a) in .b, the non-null pointer
  // is what ends the recursion.
  os->oxel_section = section;
  // An output section is its own output section at offset 0, so code that adds offset and output
  // address works for it as for an input section.
  section->output_section = section;
  section->offset_in_output = 0;
  section->user_data = os;
  section->next_input = nullptr;
  section->last_input = nullptr;
  lang_prepare_sections_of_expression (os->addr_tree);
  lang_prepare_sections_of_expression (os->load_base);
  if (os->section_alignment != nullptr)
    section->align_log2 = (uint32_t) exp_get_power (os->section_alignment, os, "section alignment");
}

// Makes the output sections that ADDR and LOADADDR in TREE name, so that the expression has a
// section to refer to. They are created ahead of their own statements, which can put them early in
// the output's section list. A null TREE is allowed.
void
lang_prepare_sections_of_expression (etree_type *tree)
{
  // Iterative: the tree may be deep.
  std::vector<etree_type *> stack;
  if (tree != nullptr)
    stack.push_back (tree);
  while (!stack.empty ())
    {
      etree_type *t = stack.back ();
      stack.pop_back ();
      switch (t->type.node_class)
        {
        case etree_binary:
          // The right side is pushed last and so handled first: in ADDR (.a) + ADDR (.b), .b is
          // made before .a if neither exists.
          stack.push_back (t->binary.lhs);
          stack.push_back (t->binary.rhs);
          break;
        case etree_trinary:
          stack.push_back (t->trinary.cond);
          stack.push_back (t->trinary.lhs);
          stack.push_back (t->trinary.rhs);
          break;
        case etree_unary:
          stack.push_back (t->unary.child);
          break;
        case etree_assign:
        case etree_provide:
        case etree_provided:
          if (t->assign.src != nullptr)
            stack.push_back (t->assign.src);
          break;
        case etree_assert:
          stack.push_back (t->assert_s.child);
          break;
        case etree_name:
          if (t->type.code == ADDR || t->type.code == LOADADDR)
            {
              lang_output_section_statement_type *os = lang_lookup_output_statement (t->name.name, 0, 0);
              // Names without a statement are passed over, as are sections already made. /DISCARD/
              // is left out because lang_make_output_section reports an error for it.
              if (os != nullptr && os->oxel_section == nullptr && strcmp (os->name, "/DISCARD/") != 0)
                lang_make_output_section (os, 0);
            }
          break;
        default:
          break;
        }
    }
}

namespace
{
// Converts the script's flag list once into the form the file format's matcher takes and keeps it
// on the head of the list. Later calls return the stored filter, so the list must not change after
// its first use.
oxel_section_flag_filter *
section_flag_filter (lang_section_flag_type *list)
{
  if (list->filter == nullptr)
    {
      auto *filter = static_cast<oxel_section_flag_filter *> (lang_pool_zalloc (sizeof (oxel_section_flag_filter)));
      oxel_section_flag_item **tail = &filter->items;
      for (lang_section_flag_type *f = list; f != nullptr; f = f->next)
        {
          auto *item = static_cast<oxel_section_flag_item *> (lang_pool_zalloc (sizeof (oxel_section_flag_item)));
          item->name = f->name;
          item->with = !f->negated;
          *tail = item;
          // Appending through the tail pointer keeps the items in the order of the script.
          tail = &item->next;
        }
      list->filter = filter;
    }
  return list->filter;
}
}

// The step where an input section really joins an output section: its flags are adapted to the
// output, merged into it, and a placed statement is added to LIST. The caller need not check first
// whether SECTION is still free.
void
lang_place_input_section (lang_statement_list_type *list, asection *section, lang_section_spec_type *spec,
                          lang_section_flag_type *flag_list, lang_output_section_statement_type *os)
{
  if (lang_skip_section_for (section, os))
    return;
  if (flag_list != nullptr
      && !section->owner->vector->match_section_flags (&zelk_run.link_info, section_flag_filter (flag_list), section))
    return;
  // Whether the output is loaded is up to the output statement, so the input's own NEVER_LOAD is
  // not passed on.
  flagword flags = section->flags & ~NEVER_LOAD;
  // Link-once and relocation flags mean something to a later link only. A final link drops them;
  // relocatable output keeps them, except that a group's link-once sections lose the duplicate and
  // relocation flags, and LINK_ONCE too once groups are resolved.
  if ((flags & (LINK_ONCE | GROUP)) == (LINK_ONCE | GROUP))
    {
      flags &= ~(LINK_DUPLICATES | RELOC);
      if (zelk_run.link_extra.resolve_section_groups)
        flags &= ~LINK_ONCE;
    }
  else if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    flags &= ~(LINK_ONCE | LINK_DUPLICATES | RELOC);
  switch (os->sectype)
    {
    case noalloc_section:
      flags &= ~ALLOC;
      break;
    case readonly_section:
    case typed_readonly_section:
      flags |= READONLY;
      break;
    case noload_section:
      flags &= ~LOAD;
      flags |= NEVER_LOAD;
      if (output_is_elf ())
        flags &= ~CONTENTS;
      else
        flags &= ~ALLOC;
      break;
    default:
      break;
    }
  // Noted before the section is made or its flags change, since either can alter the answers the
  // orphan placer has kept.
  lang_note_statement_change (os);
  if (os->oxel_section == nullptr)
    lang_make_output_section (os, flags);
  asection *out = os->oxel_section;
  // One writable input makes the output writable. Take read-only, writable, read-only in an
  // ordinary section: the first sets READONLY, the second clears it here, and the third cannot set
  // it again because it is removed from FLAGS once the output has input.
  if ((section->flags & READONLY) == 0)
    out->flags &= ~READONLY;
  if (out->linker_has_input)
    {
      flags &= ~READONLY;
      // Merging works only if all inputs agree on the flags and the entry size. With entries of 1
      // byte in the output and 4 in this input, both sides lose MERGE and STRINGS; a mergeable
      // input coming later then differs from the output and loses them as well.
      if (((out->flags ^ flags) & (MERGE | STRINGS)) != 0
          || ((flags & MERGE) != 0 && out->entry_size != section->entry_size))
        {
          out->flags &= ~(MERGE | STRINGS);
          flags &= ~(MERGE | STRINGS);
        }
    }
  out->flags |= flags;
  if (!out->linker_has_input)
    {
      out->linker_has_input = 1;
      // With the link information the output takes the input's type even
      // though the input still carries its relocation flag; without, later
      // inputs of the name would be refused as of another type.
      oxel_init_private_section_data (section->owner, section, out->owner, out, &zelk_run.link_info);
      // The first input sets the entry size that the check above holds later inputs to.
      if ((flags & MERGE) != 0)
        out->entry_size = section->entry_size;
    }
  if (output_is_elf ())
    {
      // Entries of .ctors and .dtors run from last to first, those of .init_array and .fini_array
      // are laid out for the opposite direction, so such a section is marked to be copied in
      // reverse.
      bool ctors = strcmp (section->name, ".ctors") == 0 || strncmp (section->name, ".ctors.", 7) == 0;
      bool dtors = strcmp (section->name, ".dtors") == 0 || strncmp (section->name, ".dtors.", 7) == 0;
      if ((ctors && strcmp (out->name, ".init_array") == 0) || (dtors && strcmp (out->name, ".fini_array") == 0))
        section->reverse_copy = 1;
    }
  // The output's alignment is only ever raised here, so it ends up at the strictest of its inputs
  // and of the script's own alignment.
  if (section->align_log2 > out->align_log2)
    out->align_log2 = section->align_log2;
  lang_move_input_section (section, out);
  // With non-contiguous regions one section can have placed statements in several output sections;
  // its output_section says which of them holds at the moment.
  auto *placed = static_cast<lang_placed_section_statement_type *> (
    lang_pool_zalloc (sizeof (lang_placed_section_statement_type)));
  placed->header.kind = lang_placed_section_enum;
  placed->section = section;
  placed->pattern = reinterpret_cast<lang_section_pattern_statement_type *> (spec);
  lang_statement_append (list, reinterpret_cast<lang_statement_union_type *> (placed), &placed->header.next);
}

namespace
{
// OUT is the section of the enclosing output statement, handed down through groups, patterns and
// the constructor list; it is null outside of any.
void
relist (lang_statement_union_type *s, asection *out)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_output_section_enum:
        relist (s->output_section.children.head, s->output_section.oxel_section);
        break;
      case lang_library_group_enum:
        relist (s->group.children.head, out);
        break;
      case lang_section_pattern_enum:
        relist (s->pattern.children.head, out);
        break;
      case lang_ctor_table_enum:
        relist (zelk_run.lang.constructor_list.head, out);
        break;
      case lang_placed_section_enum:
        // A section may have been moved or discarded since its statement was made, so only the
        // statement under its present output section lists it.
        if (out != nullptr && out != &oxel_abs_section && s->placed.section->output_section == out)
          lang_append_input_section (out, s->placed.section);
        break;
      default:
        break;
      }
}
}

// For use after sections have been moved, when appending has lost the order of the statements.
void
lang_relist_input_sections ()
{
  if (zelk_run.lang.map_list_done)
    return;
  // All lists are emptied before any is refilled; an old last_input would otherwise make the
  // appends continue the old chain.
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    if (os->oxel_section != nullptr && os->oxel_section != &oxel_abs_section)
      os->oxel_section->next_input = os->oxel_section->last_input = nullptr;
  relist (zelk_run.lang.statement_list.head, nullptr);
}

// Matches must have been recorded before this walk. Statements are handled in script order, which
// decides which of several matching patterns gets a section. Other statements that belong in an
// output section make that section too, so it exists even if no input reaches it.
void
lang_place_input_sections (lang_statement_union_type *s, const char *target, lang_output_section_statement_type *os)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_section_start_enum:
        // The address is taken over unless it belongs to a segment that is already in use. The
        // lookup creates a missing statement, so its result can be used without a test.
        if (s->section_start.segment == nullptr || !s->section_start.segment->used)
          {
            lang_output_section_statement_type *o = lang_lookup_output_statement (s->section_start.name, 0, 1);
            o->addr_tree = s->section_start.address_exp;
            if (o->oxel_section == nullptr)
              lang_make_output_section (o, 0);
          }
        break;
      case lang_symbol_assign_enum:
        // An assignment inside an output section is enough to make it. Outside one, and in the
        // absolute section statement, only the expression is prepared.
        if (os != nullptr && os->oxel_section == nullptr && os != zelk_run.lang.abs_output_section)
          lang_make_output_section (os, os->sectype == readonly_section ? READONLY
                                        : os->sectype == noload_section ? NEVER_LOAD : 0);
        lang_prepare_sections_of_expression (s->assignment.exp);
        break;
      case lang_data_enum:
        if (os == nullptr)
          ZELK_ABORT ();
        lang_prepare_sections_of_expression (s->data.exp);
        make_typed_section (os);
        break;
      case lang_library_group_enum:
        lang_place_input_sections (s->group.children.head, target, os);
        break;
      case lang_ctor_table_enum:
        lang_place_input_sections (zelk_run.lang.constructor_list.head, target, os);
        break;
      case lang_output_section_enum:
        {
          lang_output_section_statement_type *o = &s->output_section;
          if (o->constraint == ONLY_IF_RO_CONSTRAINT || o->constraint == ONLY_IF_RW_CONSTRAINT)
            {
              bool all_readonly = true;
              // Must be asked before the children are placed, since placing gives the sections an
              // output section and check_readonly would then ignore them.
              check_readonly (o->children.head, &all_readonly);
              if (all_readonly != (o->constraint == ONLY_IF_RO_CONSTRAINT))
                {
                  // A negative constraint takes the statement out of use. Its sections stay
                  // unassigned, so the twin statement with the opposite constraint can take them.
                  o->constraint = -1;
                  break;
                }
            }
          if (o->constraint >= 0)
            lang_place_input_sections (o->children.head, target, o);
        }
        break;
      case lang_target_name_enum:
        target = s->target.target;
        break;
      // A pattern outside any output section places nothing.
      case lang_section_pattern_enum:
        if (os != nullptr)
          place_pattern (&s->pattern, os);
        break;
      case lang_fill_pattern_enum:
      case lang_input_file_enum:
      case lang_gap_fill_enum:
      case lang_reloc_data_enum:
      case lang_object_symbols_enum:
        if (os != nullptr && os != zelk_run.lang.abs_output_section && os->oxel_section == nullptr)
          lang_make_output_section (os, 0);
        break;
      // Match records live on a pattern's matching_sections, not in the statement tree, so meeting
      // one here means the tree is damaged.
      case lang_wild_match_enum:
        ZELK_ABORT ();
      default:
        break;
      }
}

// Works from the recorded matches, not from placed sections, so it needs matching to be done but
// not placement.
void
lang_mark_kept_sections (lang_statement_union_type *s)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_section_pattern_enum:
        if (s->pattern.keep_sections)
          for (auto *m = reinterpret_cast<lang_wild_match_statement_type *> (s->pattern.matching_sections.head);
               m != nullptr; m = reinterpret_cast<lang_wild_match_statement_type *> (m->header.next))
            m->section->flags |= KEEP;
        break;
      case lang_output_section_enum:
        lang_mark_kept_sections (s->output_section.children.head);
        break;
      case lang_library_group_enum:
        lang_mark_kept_sections (s->group.children.head);
        break;
      default:
        break;
      }
}

namespace
{
// The list link before which statements go that are to follow the
// statements up to LINK: walks on from LINK to the next output section
// statement, moving the point before the assignments to dot that lead
// into it. IGNORE_FIRST passes over the first such assignment, the image
// start of a script walked from the absolute section statement.
lang_statement_union_type **
insert_point_from (lang_statement_union_type **link, bool ignore_first)
{
  // CANDIDATE is the link before the first dot assignment that may lead into the next output
  // section. For a symbol, ". = ALIGN (4096)" and then .data, the link before the dot assignment
  // is returned, so inserted statements do not come between the alignment and .data.
  lang_statement_union_type **candidate = nullptr;
  lang_statement_union_type **where = link;
  for (; *where != nullptr; where = &(*where)->header.next)
    {
      lang_statement_union_type *s = *where;
      switch (s->header.kind)
        {
        case lang_symbol_assign_enum:
          {
            etree_type *e = s->assignment.exp;
            // The class is tested first because an assertion has no destination to compare.
            if ((e->type.node_class == etree_assign || e->type.node_class == etree_provide
                 || e->type.node_class == etree_provided)
                && strcmp (e->assign.dst, ".") == 0)
              {
                if (ignore_first)
                  ignore_first = false;
                else if (candidate == nullptr)
                  candidate = where;
              }
          }
          break;
        case lang_section_pattern_enum:
        case lang_placed_section_enum:
        case lang_object_symbols_enum:
        case lang_fill_pattern_enum:
        case lang_data_enum:
        case lang_reloc_data_enum:
        case lang_gap_fill_enum:
        case lang_ctor_table_enum:
          // Statements with content show that the dot assignments before them did not lead into an
          // output section, so the search for a candidate starts over.
          candidate = nullptr;
          break;
        case lang_output_section_enum:
          {
            // A section that has contents but takes no memory, such as debugging information, does
            // not claim the dot assignments before it; the point is then directly before its
            // statement.
            asection *sec = s->output_section.oxel_section;
            if (candidate != nullptr && (sec == nullptr || sec->size == 0 || (sec->flags & ALLOC) != 0))
              return candidate;
            return where;
          }
        default:
          break;
        }
    }
  // Without a further output section the point is the end of the list, where the returned link
  // holds null.
  return where;
}
}

lang_statement_union_type **
lang_insert_point_after (lang_statement_union_type *start)
{
  return insert_point_from (&start->header.next,
                            start == reinterpret_cast<lang_statement_union_type *> (zelk_run.lang.abs_output_section));
}

// LAST must be reachable from FIRST, and AFTER must lie outside the run; otherwise the list would
// be cut or closed into a ring. move_run_behind checks this before it moves a whole run.
void
lang_move_output_sections (asection *first, asection *last, asection *after)
{
  // Unlink [first, last] and put it after AFTER (null: at the front).
  oxel *out = zelk_run.link_info.output_file;
  if (first->prev != nullptr)
    first->prev->next = last->next;
  else
    out->sections = last->next;
  if (last->next != nullptr)
    last->next->prev = first->prev;
  else
    out->last_section = first->prev;
  // Read after unlinking, since AFTER's old successor may have been FIRST. Moving B..C behind D in
  // A B C D leaves A D first, so NEXT is null and the result is A D B C with C as last section.
  asection *next = after != nullptr ? after->next : out->sections;
  first->prev = after;
  last->next = next;
  if (after != nullptr)
    after->next = first;
  else
    out->sections = first;
  if (next != nullptr)
    next->prev = last;
  else
    out->last_section = last;
}

namespace
{
using os_run = std::vector<lang_output_section_statement_type *>;

// Applying this twice restores the value: 0 becomes -2 and then 0 again, 1 becomes -3 and then 1.
// A statement dropped with -1 stays at -1, so hiding and showing a run does not revive it.
void
negate_constraints (const os_run &run)
{
  for (lang_output_section_statement_type *o : run)
    o->constraint = -2 - o->constraint;
}

// The list, LIST or one of the groups in it, whose tail is TAIL.
lang_statement_list_type *
list_ending_at (lang_statement_list_type *list, lang_statement_union_type **tail)
{
  // A list's tail is the address of its last link, or of its head when empty, so comparing
  // addresses identifies the list.
  if (list->tail == tail)
    return list;
  for (lang_statement_union_type *s = list->head; s != nullptr; s = s->header.next)
    if (s->header.kind == lang_library_group_enum)
      if (lang_statement_list_type *l = list_ending_at (&s->group.children, tail))
        return l;
  return nullptr;
}

// Moves the run behind WHERE on the output statement list, and the run's
// output sections behind WHERE's section (or the nearest one before it)
// in the output's section list.
void
move_run_behind (const os_run &run, lang_output_section_statement_type *where)
{
  // The run must not be empty, and its statements must be neighbours on the output statement list,
  // because only its two ends are relinked.
  lang_output_section_statement_type *first = run.front (), *last = run.back ();
  if (first->prev != where)
    {
      lang_output_section_statement_type *before = first->prev;
      lang_output_section_statement_type *after_run = last->next;
      if (before != nullptr)
        before->next = after_run;
      else
        zelk_run.lang.os_list_head = after_run;
      // os_list_tail points at the last next field, or at the list head if nothing is left, and
      // has to follow when the run was at the end.
      if (after_run != nullptr)
        after_run->prev = before;
      else
        zelk_run.lang.os_list_tail = before != nullptr ? &before->next : &zelk_run.lang.os_list_head;
      lang_output_section_statement_type *follow = where->next;
      where->next = first;
      first->prev = where;
      last->next = follow;
      if (follow != nullptr)
        follow->prev = last;
      else
        zelk_run.lang.os_list_tail = &last->next;
    }
  asection *first_sec = nullptr, *last_sec = nullptr;
  // Statements whose section was not made have nothing to move in the section list; the run's
  // first and last made sections mark its ends.
  for (lang_output_section_statement_type *o : run)
    if (o->oxel_section != nullptr)
      {
        if (first_sec == nullptr)
          first_sec = o->oxel_section;
        last_sec = o->oxel_section;
      }
  if (first_sec == nullptr)
    return;
  // Null: the front, for the absolute section.
  asection *after = nullptr;
  // WHERE itself may have no section, so the nearest earlier statement with one gives the place.
  // Statements dropped or hidden by a negative constraint are passed over.
  for (lang_output_section_statement_type *o = where; o != nullptr; o = o->prev)
    if (o->oxel_section != nullptr && o->oxel_section != &oxel_abs_section && o->constraint >= 0)
      {
        after = o->oxel_section;
        break;
      }
  if (after == last_sec || (after != nullptr && after->next == first_sec)
      || (after == nullptr && zelk_run.link_info.output_file->sections == first_sec))
    return;
  asection *sec = first_sec;
  // Tests whether the run can move as one block: from its first section the walk must reach the
  // last without meeting AFTER or the end of the list.
  while (sec != nullptr && sec != last_sec && sec != after)
    sec = sec->next;
  if (sec == last_sec)
    {
      lang_move_output_sections (first_sec, last_sec, after);
      return;
    }
  // Sections made early (named by an ADDR before their statements) can
  // put the run's last section before its first, or the place among them:
  // moved as one block the list would break or close into a ring, so the
  // run's sections go behind the place one by one, in the run's order.
  for (lang_output_section_statement_type *o : run)
    {
      sec = o->oxel_section;
      if (sec == nullptr || sec == after)
        continue;
      // A section already in place is not touched. AFTER then moves on to it, so each section
      // follows the one before it in the run.
      if (sec->prev != after)
        lang_move_output_sections (sec, sec, after);
      after = sec;
    }
}

// Applies the INSERTs of LIST, walked from the link START; a group's
// members are walked as a list of their own. RUN collects the output
// statements met since the last INSERT, their constraints negated so that
// lookups do not find them; those after the list's last INSERT are left in
// it for the caller, whose run they join: they move with the group.
void
apply_inserts (lang_statement_union_type **start, lang_statement_list_type *list, os_run &outer_run)
{
  lang_statement_union_type **p = start;
  os_run run;
  while (*p != nullptr)
    {
      lang_statement_union_type *s = *p;
      if (s->header.kind == lang_output_section_enum)
        {
          run.push_back (&s->output_section);
          // The same change as in negate_constraints; lookups for an INSERT therefore cannot find
          // a statement that is itself waiting to be moved.
          s->output_section.constraint = -2 - s->output_section.constraint;
        }
      else if (s->header.kind == lang_library_group_enum)
        apply_inserts (&s->group.children.head, &s->group.children, run);
      if (s->header.kind != lang_insert_point_enum)
        {
          p = &s->header.next;
          continue;
        }
      if (zelk_run.link_info.non_contiguous_regions)
        zelk_report ("warning: INSERT statement in linker script is incompatible with "
                     "--enable-non-contiguous-regions.\n");
      // Looked up while the run is still hidden. The constraints are restored only afterwards, so
      // the order of these steps matters.
      lang_output_section_statement_type *where = lang_lookup_output_statement (s->insert.where, 0, 0);
      if (where != nullptr && s->insert.is_before)
        {
          // INSERT BEFORE is turned into "after the previous usable statement", which leaves one
          // case to handle. Hidden and dropped statements are stepped over.
          do
            where = where->prev;
          while (where != nullptr && where->constraint < 0);
        }
      if (where == nullptr)
        zelk_report ("%F%P: %s not found for insert\n", s->insert.where);
      negate_constraints (run);
      if (!run.empty ())
        move_run_behind (run, where);
      // The statements before the INSERT, the INSERT itself dropped, go
      // behind WHERE's statement.
      lang_statement_union_type *chunk = *start;
      lang_statement_union_type *rest = s->header.next;
      *start = rest;
      if (rest == nullptr)
        list->tail = start;
      // An INSERT with no statements before it has nothing to splice.
      if (chunk != s)
        {
          lang_statement_union_type *tail = chunk;
          while (tail->header.next != s)
            tail = tail->header.next;
          lang_statement_union_type **at;
          if (where == zelk_run.lang.abs_output_section && !run.empty () && where->next == run.front ())
            // Sought from the absolute section statement, the point could
            // fall inside the statements being moved: it is sought from
            // the INSERT's own place instead, still passing over the image
            // start.
            at = insert_point_from (start, true);
          else
            at = lang_insert_point_after (reinterpret_cast<lang_statement_union_type *> (where));
          // When the chunk lands at the end of a list, that list's tail must move to the chunk's
          // last link, or later appends would overwrite the link to the chunk.
          tail->header.next = *at;
          if (*at == nullptr)
            if (lang_statement_list_type *l = list_ending_at (&zelk_run.lang.statement_list, at))
              l->tail = &tail->header.next;
          *at = chunk;
        }
      run.clear ();
      // Each INSERT covers only the statements since the one before it, so the walk starts again
      // with an empty run.
      p = start;
    }
  outer_run.insert (outer_run.end (), run.begin (), run.end ());
}
}

// START must be a link of the main statement list, whose tail is adjusted along the way.
// Statements after the last INSERT stay where they are; their constraints are still negated when
// the walk ends and are restored here.
void
lang_apply_insert_statements (lang_statement_union_type **start)
{
  os_run run;
  apply_inserts (start, &zelk_run.lang.statement_list, run);
  negate_constraints (run);
}
