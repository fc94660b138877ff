// ELF sections as the assembler's directives see them: `.section` with its
// flags, type, entity size, linked-to section, group, retain and unique-id
// clauses, the section stack of `.pushsection`/`.popsection`, `.previous`,
// section groups (COMDAT) and the steps of the object writer that finish
// them. Two sections of one name are one section only when everything the
// `.section` line said beyond the flags agrees (group, link, id, sh_info,
// retain); that is what the match record holds.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "oxel-link.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Carries out the section directives and keeps what the object writer later needs to know about
// them. obj_elf_section_directive gathers a statement into a section_request through the read_*
// helpers, in field order, and hands the result to obj_elf_switch_section, which finds or makes
// the section and enters it. The group chains, section stack and previous section live in
// tessa_run.switching, and the index of ungrouped sections in tessa_run.lookup. Once reading is
// over, obj_elf_create_group_sections must run before obj_elf_write_group_contents, because the
// second walks the member rings that the first one closes.
struct section_stack_node
{
  section_stack_node *next;
  segT section;
  segT previous_section;
  subsegT subsection;
  subsegT previous_subsection;
};

namespace
{
constexpr uint64_t SHF_LINK_ORDER_BIT = 0x80;
constexpr uint64_t SHF_GNU_MBIND_BIT = 0x1000000;
constexpr uint64_t SHF_GNU_RETAIN_BIT = 0x200000;
constexpr uint64_t SHF_EXCLUDE_BIT = 0x80000000;


// The section id a `.section ... unique` line gave: bit 32 marks it given.
constexpr uint64_t SECTION_ID_GIVEN = uint64_t (1) << 32;

// The sections outside any group by name, linked-to symbol and unique id,
// each key's sections in list order, so that a `.section` line finds its
// section without comparing every other section's name: compilers emit a
// section per function. A section's key is fixed once the line that made it
// is done, and sections are only appended while reading, so the index takes
// in the sections made since the last lookup just before each lookup.
struct section_index_member
{
  // Members hang off a section_index_entry in the order their sections were made, so among several
  // matching sections of one key the oldest is found first.
  asection *section;
  section_index_member *next;
};

// One key of the index with its list of sections. The two strings are borrowed from the section
// that created the entry, not copied, so they must stay valid as long as the index does. Sections
// that share a key can still differ in sh_info or the retain flag, which is why an entry holds a
// list and not a single section.
struct section_index_entry
{
  const char *name;
  const char *linked_to;
  uint64_t id_word;
  // Kept so that the table can hash an entry without reading its strings again and so that unequal
  // keys are mostly told apart before strcmp runs.
  uint32_t hash;
  section_index_member *first;
  section_index_member *last;
};


elf_section_data *
elf_data (segT section)
{
  return oxel_elf_section_data (section);
}

unsigned char
output_osabi ()
{
  int osabi = get_elf_backend_data (tessa_run.program.tessa_output)->osabi;
  return static_cast<unsigned char> (osabi);
}

bool
osabi_has_gnu_features ()
{
  unsigned char osabi = output_osabi ();
  return osabi == 0 || osabi == 3 || osabi == 9;
}

void
mark_osabi_feature (uint32_t feature)
{
  // The word collects feature bits and none are cleared here, so one section that uses a feature
  // marks the whole output file.
  oxel_elf_object_data (tessa_run.program.tessa_output)->flag_word |= feature;
}

bool
osabi_features_used ()
{
  return (oxel_elf_object_data (tessa_run.program.tessa_output)->flag_word & ELF_OBJECT_OSABI_FEATURES) != 0;
}

// Records the section as a member of the named group and creates the group on first use. The hash
// maps a group name to its index plus one, so a null lookup result can mean "no such group": the
// first group stores 1 and owns group_heads[0]. The name pointer is kept as the hash key without a
// copy, so it must outlive group_hash. A section may be filed once at most, since it has a single
// next_in_group link.
void
file_in_group (segT section, const char *group_name)
{
  if (tessa_run.switching.group_hash == nullptr)
    tessa_run.switching.group_hash = string_tuple_table_new (16);
  elf_section_data *d = elf_data (section);
  d->group_name = group_name;
  const void *found = string_tuple_find (tessa_run.switching.group_hash, group_name);
  // The newest member heads the chain: the library writes the members from
  // the end of the group section backwards, so they appear in source order.
  if (found != nullptr)
    {
      unsigned index = static_cast<unsigned> (reinterpret_cast<uintptr_t> (found)) - 1;
      d->next_in_group = tessa_run.switching.group_heads[index];
      tessa_run.switching.group_heads[index] = section;
      return;
    }
  // The array grows by 128 slots at a time. Its count and room both start at zero, so the first
  // group also takes this branch and the array is allocated then.
  if (tessa_run.switching.group_count == tessa_run.switching.group_room)
    {
      tessa_run.switching.group_room += 128;
      tessa_run.switching.group_heads = static_cast<asection **> (
        xmem_resize (tessa_run.switching.group_heads, tessa_run.switching.group_room * sizeof (asection *)));
    }
  tessa_run.switching.group_heads[tessa_run.switching.group_count] = section;
  auto *pair = static_cast<string_tuple *> (notes_allocate (sizeof (string_tuple)));
  pair->key = group_name;
  // The count is raised before it is stored, which yields the index plus one that the lookup above
  // undoes.
  pair->value = reinterpret_cast<const void *> (static_cast<uintptr_t> (++tessa_run.switching.group_count));
  table_insert_entry (tessa_run.switching.group_hash, pair, false);
}

// Two nulls are equal through the pointer test, while a null and a string differ. section_matches
// relies on this to keep a section without a group or link apart from one that has it.
bool
same_string (const char *a, const char *b)
{
  return a == b || (a != nullptr && b != nullptr && strcmp (a, b) == 0);
}

// Compares what the index key leaves out as well as what it covers. The group name is tested here
// even for sections found through the index, because .attach_to_group can give a group to a
// section that was indexed while it had none.
bool
section_matches (segT section, const section_match_record *match)
{
  elf_section_data *d = elf_data (section);
  segment_info_type *info = seg_info (section);
  // A section without segment info counts as having no unique id.
  uint64_t word = info != nullptr ? info->format_word : 0;
  bool has_id = (word & SECTION_ID_GIVEN) != 0;
  return same_string (d->group_name, match->group_name)
         && same_string (section->linked_to_symbol_name, match->linked_to_symbol_name)
         && has_id == match->has_section_id && (!has_id || static_cast<uint32_t> (word) == match->section_id)
         && d->this_hdr.sh_info == match->sh_info
         && (d->this_hdr.sh_flags & SHF_GNU_RETAIN_BIT) == match->retain_flag;
}

// Chains the parts by passing each hash on as the seed of the next. Lookup and insertion both have
// to come through here with the same id word, or equal keys would land in different places.
uint32_t
section_key_hash (const char *name, const char *linked_to, uint64_t id_word)
{
  // The id word is hashed even when it is 0, the form for a section that was given no id.
  uint32_t hash = htab_str_hash (name);
  if (linked_to != nullptr)
    hash = jenkins_hash_bytes (linked_to, strlen (linked_to), hash);
  return jenkins_hash_bytes (&id_word, sizeof id_word, hash);
}

uint32_t
section_index_hash (const void *entry)
{
  return static_cast<const section_index_entry *> (entry)->hash;
}

int
section_index_equal (const void *a, const void *b)
{
  auto *x = static_cast<const section_index_entry *> (a);
  auto *y = static_cast<const section_index_entry *> (b);
  return x->hash == y->hash && x->id_word == y->id_word && strcmp (x->name, y->name) == 0
         && same_string (x->linked_to, y->linked_to);
}

void
section_index_forget ()
{
  if (tessa_run.lookup.section_index != nullptr)
    htab_destroy (tessa_run.lookup.section_index);
  tessa_run.lookup.section_index = nullptr;
  tessa_run.lookup.section_index_file = nullptr;
  tessa_run.lookup.last_indexed_section = nullptr;
}

// Reduces the format word to bit 32 and the low 32 bits, or to 0 if no id was given. Id 5 gives
// 0x100000005, the same word find_matching_section builds for its probe; the two forms must stay
// equal for a lookup to hit.
uint64_t
section_id_word (segT section)
{
  segment_info_type *info = seg_info (section);
  uint64_t word = info != nullptr ? info->format_word : 0;
  return (word & SECTION_ID_GIVEN) != 0 ? word & (SECTION_ID_GIVEN | 0xffffffff) : 0;
}

// Adds one section at the tail of its key's list and makes the entry if the key is new.
void
section_index_add (asection *section)
{
  elf_section_data *d = elf_data (section);
  // Grouped sections stay out of the index, since find_matching_section looks for them along the
  // chain of their group.
  if (d != nullptr && d->group_name != nullptr)
    return;
  section_index_entry probe = {section->name, section->linked_to_symbol_name, section_id_word (section), 0,
                               nullptr, nullptr};
  probe.hash = section_key_hash (probe.name, probe.linked_to, probe.id_word);
  // With HTAB_ADD the call returns a slot even for an unknown key, and that slot holds null until
  // it is filled below. A null slot pointer is treated as running out of memory.
  void **slot = htab_slot_for_hash (tessa_run.lookup.section_index, &probe, probe.hash, HTAB_ADD);
  if (slot == nullptr)
    xmem_fail (htab_slot_count (tessa_run.lookup.section_index) * sizeof (void *));
  auto *entry = static_cast<section_index_entry *> (*slot);
  if (entry == nullptr)
    {
      entry = static_cast<section_index_entry *> (notes_allocate (sizeof (section_index_entry)));
      *entry = probe;
      *slot = entry;
    }
  // Entries and members come from notes_allocate and are not freed one by one.
  // section_index_forget just drops the table that refers to them.
  auto *member = static_cast<section_index_member *> (notes_allocate (sizeof (section_index_member)));
  *member = {section, nullptr};
  if (entry->last != nullptr)
    entry->last->next = member;
  else
    entry->first = member;
  entry->last = member;
}

// Takes in the sections made since the last call.
void
section_index_update ()
{
  // Entries point at sections of one output file, so a change of output file discards the index
  // and builds it again from that file's first section.
  if (tessa_run.lookup.section_index == nullptr || tessa_run.lookup.section_index_file != tessa_run.program.tessa_output)
    {
      section_index_forget ();
      tessa_run.lookup.section_index = htab_make (64, section_index_hash, section_index_equal, nullptr);
      tessa_run.lookup.section_index_file = tessa_run.program.tessa_output;
    }
  asection *s
    = tessa_run.lookup.last_indexed_section != nullptr ? tessa_run.lookup.last_indexed_section->next : tessa_run.program.tessa_output->sections;
  for (; s != nullptr; s = s->next)
    {
      section_index_add (s);
      tessa_run.lookup.last_indexed_section = s;
    }
}

// Finds the section that a directive means, or null if it has to be made. With a group name only
// that group's members are searched; otherwise the index narrows the search to one name, link and
// id, and section_matches settles the rest.
segT
find_matching_section (const char *name, const section_match_record *match)
{
  if (match->group_name != nullptr)
    {
      if (tessa_run.switching.group_hash == nullptr)
        return nullptr;
      const void *found = string_tuple_find (tessa_run.switching.group_hash, match->group_name);
      if (found == nullptr)
        return nullptr;
      unsigned index = static_cast<unsigned> (reinterpret_cast<uintptr_t> (found)) - 1;
      // The walk ends at a null link. obj_elf_create_group_sections later closes the chains into
      // rings, where a search without a match would not end, so lookups in groups belong before
      // that step.
      for (asection *s = tessa_run.switching.group_heads[index]; s != nullptr; s = elf_data (s)->next_in_group)
        if (strcmp (s->name, name) == 0 && section_matches (s, match))
          return s;
      return nullptr;
    }
  // Brings in sections made since the last lookup, including the one the previous directive
  // created. That section's id and link were filled in after it was entered, so it could not have
  // been indexed at the moment of its creation.
  section_index_update ();
  uint64_t id_word = match->has_section_id ? SECTION_ID_GIVEN | match->section_id : 0;
  section_index_entry probe = {name, match->linked_to_symbol_name, id_word, 0, nullptr, nullptr};
  probe.hash = section_key_hash (name, probe.linked_to, id_word);
  auto *entry = static_cast<section_index_entry *> (htab_lookup_hashed (tessa_run.lookup.section_index, &probe, probe.hash));
  for (section_index_member *m = entry != nullptr ? entry->first : nullptr; m != nullptr; m = m->next)
    if (seg_info (m->section) != nullptr && section_matches (m->section, match))
      return m->section;
  return nullptr;
}

bool
name_has_prefix (const char *name, const char *prefix)
{
  return strncmp (name, prefix, strlen (prefix)) == 0;
}

// Library flags from the ELF flags of a `.section` line.
flagword
library_flags (uint64_t elf_flags, unsigned type, bool link_once, const char *name)
{
  flagword flags = RELOC;
  if ((elf_flags & 0x1) == 0)
    flags |= READONLY;
  if ((elf_flags & 0x2) != 0)
    flags |= ALLOC;
  // Type 8 is nobits: such a section takes up memory but has no bytes to load from the file.
  if ((elf_flags & 0x2) != 0 && type != 8)
    flags |= LOAD;
  if ((elf_flags & 0x4) != 0)
    flags |= CODE;
  if ((elf_flags & 0x10) != 0)
    flags |= MERGE;
  if ((elf_flags & 0x20) != 0)
    flags |= STRINGS;
  if ((elf_flags & SHF_EXCLUDE_BIT) != 0)
    flags |= EXCLUDE;
  if ((elf_flags & 0x400) != 0)
    flags |= THREAD_LOCAL;
  // The target hook receives the flags gathered so far and returns the full set, so it can change
  // them as well as add to them. LINK_ONCE and OCTETS are decided after it.
  flags = ppc_section_flags (flags, elf_flags, type);
  if (link_once)
    flags |= LINK_ONCE;
  // Applies to sections that are not allocated and whose names start with one of these prefixes.
  // One match is enough, hence the break.
  if ((flags & ALLOC) == 0)
    for (const char *prefix : {".debug", ".zdebug", ".gnu.debuglto_.debug_", ".gnu.linkonce.wi.",
                               ".gnu.build.attributes", ".note.gnu"})
      if (name_has_prefix (name, prefix))
        {
          flags |= OCTETS;
          break;
        }
  return flags;
}

// Whether the flags a new section asks for beyond its special entry's are
// allowed without comment (SKIP_SPECIAL: keep them without adding the
// entry's own).
bool
special_flags_allowed (const char *name, const elf_named_section_rule *rule, uint64_t elf_flags, unsigned type,
                       bool *skip_special)
{
  *skip_special = false;
  // A note section may be marked just allocated or just executable. The comparison is with the
  // whole flag word, so 0x6 does not pass here.
  if (type == 7 && (elf_flags == 0x2 || elf_flags == 0x4))
    return true;
  // Keeps the bits the rule does not have. For a rule with prefix ".rodata" and flags 0x2, the
  // name ".rodata.str1.1" with flags 0x32 leaves 0x30, and since a dot follows the prefix, merge
  // and strings are accepted below.
  uint64_t extra = elf_flags & ~rule->flags;
  size_t prefix_length = strlen (rule->prefix);
  if (name[prefix_length] == '.' && (extra & ~uint64_t (0x30)) == 0)
    return true;
  // These names may be allocated without taking the rule's own flags, so the caller keeps the flag
  // word as it was written.
  if (elf_flags == 0x2
      && (strcmp (name, ".interp") == 0 || strcmp (name, ".strtab") == 0 || strcmp (name, ".symtab") == 0))
    {
      *skip_special = true;
      return true;
    }
  if (elf_flags == 0x4 && strcmp (name, ".note.GNU-stack") == 0)
    {
      *skip_special = true;
      return true;
    }
  return false;
}
}

// Remembers the current section and subsection as the target of .previous. It has to run before
// the switch, while now_seg still names the section being left.
void
obj_elf_note_section_switch ()
{
  tessa_run.switching.previous_section = tessa_run.layout.now_seg;
  tessa_run.switching.previous_subsection = tessa_run.layout.now_subseg;
}

// Enters the section that name and match identify, making it if there is none. A new section takes
// its type, flags, entity size, link, group and id from the arguments. An existing one keeps its
// identity, and the arguments are checked against it. A type of 0 and flags of 0 mean that the
// statement gave none, though a special section rule may fill them in before the checks.
void
obj_elf_switch_section (const char *name, unsigned type, uint64_t elf_flags, uint64_t entity_size,
                        const section_match_record *match, bool link_once, bool push, subsegT subsection)
{
  // The node must be filled before obj_elf_note_section_switch runs, because that call overwrites
  // the previous section that .popsection has to bring back.
  if (push)
    {
      auto *node = static_cast<section_stack_node *> (xmem_alloc (sizeof (section_stack_node)));
      *node = {tessa_run.switching.section_stack, tessa_run.layout.now_seg, tessa_run.switching.previous_section, tessa_run.layout.now_subseg,
               tessa_run.switching.previous_subsection};
      tessa_run.switching.section_stack = node;
    }
  obj_elf_note_section_switch ();

  segT section = find_matching_section (name, match);
  bool is_new = section == nullptr;
  if (is_new)
    section = subseg_enter_new_section (name, subsection);
  else
    subseg_enter (section, subsection);
  elf_section_data *d = elf_data (section);

  // The rule is looked up by section rather than by name, so it can be had only after the section
  // has been found or created.
  const elf_named_section_rule *rule
    = get_elf_backend_data (tessa_run.program.tessa_output)->special_section_lookup (tessa_run.program.tessa_output, section);
  if (rule != nullptr)
    {
      if (type == 0)
        type = rule->type;
      else if (type != rule->type)
        {
          // An existing section keeps the type its rule states. For a new one, the three array
          // types (14 to 16) are forced back to the rule's type, while other differing types are
          // accepted, with a warning unless the rule's type is 7 or the given type is 0x70000000
          // or higher.
          if (!is_new)
            {
              tessa_warning ("ignoring incorrect section type for %s", name);
              type = rule->type;
            }
          else if (rule->type == 14 || rule->type == 15 || rule->type == 16)
            {
              tessa_warning ("ignoring incorrect section type for %s", name);
              type = rule->type;
            }
          else if (rule->type != 7 && type < 0x70000000)
            tessa_warning ("setting incorrect section type for %s", name);
        }
      // The mask drops bit 0x80, the link-order flag, and bits 20 and up, so link order, retain,
      // mbind and exclude do not count as deviations from the rule.
      uint64_t mask = 0xfff7f;
      uint64_t wanted = elf_flags;
      if (osabi_features_used ())
        wanted &= ~SHF_GNU_RETAIN_BIT;
      bool skip_special = false;
      // Asks whether a new section wants flags its rule lacks. With rule flags 0x2 and given flags
      // 0x3, bit 0x1 is left over; unless special_flags_allowed accepts it, the warning is issued
      // and the given flags stand without the rule's. Members of a group skip the warning.
      if (is_new && (wanted & mask & ~rule->flags) != 0)
        {
          if (special_flags_allowed (name, rule, elf_flags & mask, type, &skip_special))
            {
              if (!skip_special)
                elf_flags |= rule->flags;
            }
          else if (match->group_name == nullptr)
            tessa_warning ("setting incorrect section attributes for %s", name);
        }
      else
        elf_flags |= rule->flags;
    }

  // Has to follow the rule handling, since both the type and the ELF flags may have changed there.
  flagword flags = library_flags (elf_flags, type, link_once, name);

  if (is_new)
    {
      // With no type from the statement or a rule, the library derives one from the flags.
      if (type == 0)
        type = oxel_elf_section_type_for_flags (flags);
      d->this_hdr.sh_type = type;
      d->this_hdr.sh_flags = elf_flags;
      d->this_hdr.sh_info = match->sh_info;
      d->section_type = type;
      if (type == 8)
        seg_info (section)->flags |= SEGINFO_NO_CONTENTS;
      // The id goes into the format word, where section_matches and section_id_word read it.
      // Without it, a later line with the same id would not find this section.
      if (match->has_section_id)
        seg_info (section)->format_word = SECTION_ID_GIVEN | match->section_id;
      flags |= match->extra_flags;
      if (!oxel_set_section_flags (section, flags))
        tessa_error ("%s: %s", name, oxel_error_text (oxel_last_error ()));
      section->linked_to_symbol_name = match->linked_to_symbol_name;
      if (match->group_name != nullptr)
        file_in_group (section, match->group_name);
      if ((elf_flags & 0x30) != 0)
        section->entry_size = static_cast<uint32_t> (entity_size);
      // A symbol of this name may exist already, for instance because an earlier expression
      // referred to it. It is turned into the section symbol, at offset 0 of the section, so those
      // references resolve to the section. Otherwise the section's own symbol is entered in the
      // symbol table.
      symbolS *existing = symbol_lookup (name);
      if (existing != nullptr && !symbol_is_section_symbol (existing))
        {
          S_SET_SEGMENT (existing, section);
          symbol_store_frag (existing, &tessa_run.layout.zero_address_frag);
          symbol_store_value (existing, 0);
          symbol_store_object_sym (existing, section->symbol);
          seg_info (section)->section_symbol = existing;
        }
      else
        symbol_hash_enter (section_symbol (section));
      // New sections are finished here. What follows compares a repeated statement with the
      // section that exists.
      return;
    }

  // A type of 0 asks for nothing and so cannot conflict. For a section with a rule a conflict is a
  // warning, for others an error; in both cases the recorded type stays.
  if (type != 0 && d->this_hdr.sh_type != type)
    {
      if (rule != nullptr)
        tessa_warning ("ignoring changed section type for %s", name);
      else
        tessa_error ("changed section type for %s", name);
    }
  if (elf_flags != 0)
    {
      // Only the flags listed are compared, so a difference in RELOC or OCTETS, for example, does
      // not count as a change of attributes.
      constexpr flagword compared
        = ALLOC | LOAD | READONLY | CODE | THREAD_LOCAL | EXCLUDE | SORT_ENTRIES | LINK_ONCE | MERGE | STRINGS;
      if (((section->flags ^ flags) & compared) == 0)
        d->this_hdr.sh_flags = elf_flags;
      else if (rule != nullptr)
        tessa_warning ("ignoring changed section attributes for %s", name);
      else
        tessa_error ("changed section attributes for %s", name);
    }
  if ((elf_flags & 0x30) != 0 && section->entry_size != entity_size)
    tessa_error ("changed section entity size for %s", name);
}

// Reads a quoted or plain name at the cursor and moves past it and one following blank. On failure
// it skips the rest of the statement and returns null, so callers can return without cleaning up
// the line. Group names are read through it as well.
char *
obj_elf_read_section_name ()
{
  char *name;
  if (*tessa_run.reader.read_cursor == '"')
    {
      int length;
      name = read_c_string_arg (&length);
      if (name == nullptr)
        {
          skip_to_end_of_statement ();
          return nullptr;
        }
    }
  else
    {
      char *end = tessa_run.reader.read_cursor;
      // A plain name runs up to a blank, tab, comma, semicolon or end of line. Other characters,
      // such as dots and dashes, belong to it.
      while (*end != ' ' && *end != '\t' && *end != '\n' && *end != ',' && *end != ';' && *end != '\0')
        ++end;
      if (end == tessa_run.reader.read_cursor)
        {
          tessa_error ("missing name");
          skip_to_end_of_statement ();
          return nullptr;
        }
      size_t length = static_cast<size_t> (end - tessa_run.reader.read_cursor);
      if (tessa_run.settings.sectname_subst)
        {
          text_buffer buffer;
          text_buffer_init (&buffer);
          // With substitution on, %S stands for the name of the current section: inside .text,
          // "%S.hot" becomes ".text.hot". A percent sign before another character, or at the very
          // end, is kept as it is. Quoted names do not pass through here.
          for (const char *p = tessa_run.reader.read_cursor; p < end; ++p)
            if (p[0] == '%' && p + 1 < end && p[1] == 'S')
              {
                text_buffer_add_string (&buffer, tessa_run.layout.now_seg->name);
                ++p;
              }
            else
              text_buffer_add_char (&buffer, *p);
          text_buffer_add_char (&buffer, '\0');
          // The result is copied to the notes before the buffer is released, since the name
          // outlives this call.
          name = notes_copy_string (buffer.data);
          text_buffer_release (&buffer);
        }
      else
        {
          name = static_cast<char *> (notes_allocate (length + 1));
          memcpy (name, tessa_run.reader.read_cursor, length);
          name[length] = '\0';
        }
      tessa_run.reader.read_cursor = end;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  return name;
}

// Turns a type word or number into a section type. The text is a slice of the input line and not a
// terminated string, so the length marks its end. A return of 0 means no type, which leaves the
// choice to the special section rule or the flags.
unsigned
obj_elf_type_word (const char *text, size_t length)
{
  static constexpr struct
  {
    const char *word;
    unsigned type;
  } words[] = {{"progbits", 1}, {"nobits", 8}, {"note", 7}, {"init_array", 14}, {"fini_array", 15},
               {"preinit_array", 16}};
  for (const auto &w : words)
    if (strlen (w.word) == length && strncmp (text, w.word, length) == 0)
      return w.type;
  int64_t target = ppc_section_type_word (text, length);
  if (target != -1)
    return static_cast<unsigned> (target);
  if (length != 0 && isdigit (static_cast<unsigned char> (*text)))
    {
      char *end;
      // Base 0 accepts decimal, octal and 0x forms. For "12ab" the conversion stops after "12",
      // the warning appears, and 12 is still used.
      unsigned long value = strtoul (text, &end, 0);
      if (end < text + length)
        tessa_warning ("extraneous characters at end of numeric section type");
      return static_cast<unsigned> (value);
    }
  tessa_warning ("unrecognized section type");
  return 0;
}

namespace
{
// What a .section statement asks for, gathered field by field.
struct section_request
{
  const char *name;
  section_match_record match = {};
  uint64_t attr = 0;
  // Kept apart from attr until check_gnu_section_flags has seen that the OS ABI supports these
  // flags.
  uint64_t gnu_attr = 0;
  unsigned type = 0;
  uint64_t entity_size = 0;
  int prefix = 0;               // '+' or '-' in prefix mode
  bool use_current_group = false;
  bool link_once = false;
  // A numeric link is not part of match, so lines that differ only in the index name the same
  // section, and the index given last is the one that stays.
  bool have_link_index = false;
  unsigned link_index = 0;
  const char *current_group = nullptr;
};

void
skip_one_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

// The quoted flags string; in prefix mode ("+..." or "-...") the flags and
// type of the current section are the base.
void
read_section_flags (section_request &r)
{
  if (*tessa_run.reader.read_cursor == '"')
    {
      ++tessa_run.reader.read_cursor;
      bool first = true;
      for (; *tessa_run.reader.read_cursor != '"' && !is_end_of_statement (*tessa_run.reader.read_cursor);
           ++tessa_run.reader.read_cursor, first = false)
        {
          char c = *tessa_run.reader.read_cursor;
          switch (c)
            {
            case 'a':
              r.attr |= 0x2;
              // "am" adds merge to allocated and "ams" adds strings too: "ams" gives 0x2 | 0x10 |
              // 0x20 = 0x32. The cursor moves past the extra letters here, and the loop steps past
              // the last one.
              if (tessa_run.reader.read_cursor[1] == 'm')
                {
                  r.attr |= 0x10;
                  ++tessa_run.reader.read_cursor;
                  if (tessa_run.reader.read_cursor[1] == 's')
                    {
                      r.attr |= 0x20;
                      ++tessa_run.reader.read_cursor;
                    }
                }
              continue;
            case 'e': r.attr |= SHF_EXCLUDE_BIT; continue;
            case 'o': r.attr |= SHF_LINK_ORDER_BIT; continue;
            case 'w': r.attr |= 0x1; continue;
            case 'x': r.attr |= 0x4; continue;
            case 'M': r.attr |= 0x10; continue;
            case 'S': r.attr |= 0x20; continue;
            case 'G': r.attr |= 0x200; continue;
            case 'T': r.attr |= 0x400; continue;
            case 'R': r.gnu_attr |= SHF_GNU_RETAIN_BIT; continue;
            case 'd': r.gnu_attr |= SHF_GNU_MBIND_BIT; continue;
            case '?': r.use_current_group = true; continue;
            default:
              break;
            }
          const char *message = nullptr;
          // The target is asked before digits and the leading sign are tried, so its own letters
          // take precedence over both.
          int64_t bit = ppc_section_letter (c, &message);
          if (bit != -1)
            {
              r.attr |= static_cast<uint64_t> (bit);
              continue;
            }
          if (isdigit (static_cast<unsigned char> (c)))
            {
              char *end;
              uint64_t value = strtoull (tessa_run.reader.read_cursor, &end, 0);
              r.attr |= value;
              unsigned char osabi = output_osabi ();
              // Bits 20 to 27 of a number are also noted in gnu_attr, so that retain or mbind
              // given as numbers go through the same check as the letters R and d.
              if (osabi_has_gnu_features () || osabi == 255)
                r.gnu_attr |= value & 0xff00000;
              // The loop increment follows, so the cursor is left on the last digit. For "0x3"
              // that is the 3, and the next character seen is the closing quote.
              tessa_run.reader.read_cursor = end - 1;
              continue;
            }
          if (first && (c == '+' || c == '-'))
            {
              r.prefix = c;
              continue;
            }
          tessa_fatal_error ("%s", message);
        }
      if (*tessa_run.reader.read_cursor == '"')
        ++tessa_run.reader.read_cursor;
    }
  if (r.prefix != 0)
    {
      uint64_t current = elf_data (tessa_run.layout.now_seg)->this_hdr.sh_flags;
      // '+' adds to the current section's flags and '-' removes from them: from 0x6, "-x" leaves
      // 0x6 & ~0x4 = 0x2. The type is inherited too, but an explicit type field read afterwards
      // replaces it.
      r.attr = r.prefix == '+' ? current | r.attr : current & ~r.attr;
      r.type = elf_data (tessa_run.layout.now_seg)->this_hdr.sh_type;
    }
}

// The type: a quoted word or one after @ or %.
void
read_section_type (section_request &r)
{
  if (*tessa_run.reader.read_cursor != ',')
    return;
  // The comma may belong to a later field. If no type follows, the cursor goes back to it, so in
  // `"aM",4` the 4 is left for read_entity_size.
  char *save = tessa_run.reader.read_cursor++;
  skip_one_blank ();
  if (*tessa_run.reader.read_cursor == '"')
    {
      char *start = ++tessa_run.reader.read_cursor;
      while (*tessa_run.reader.read_cursor != '"' && !is_end_of_statement (*tessa_run.reader.read_cursor))
        ++tessa_run.reader.read_cursor;
      r.type = obj_elf_type_word (start, static_cast<size_t> (tessa_run.reader.read_cursor - start));
      if (*tessa_run.reader.read_cursor == '"')
        ++tessa_run.reader.read_cursor;
    }
  else if (*tessa_run.reader.read_cursor == '@' || *tessa_run.reader.read_cursor == '%')
    {
      char *start = ++tessa_run.reader.read_cursor;
      // A numeric type may contain letters, as in 0x7, so it is scanned by alphanumerics; a word
      // is scanned by the characters allowed in names.
      if (isdigit (static_cast<unsigned char> (*tessa_run.reader.read_cursor)))
        while (isalnum (static_cast<unsigned char> (*tessa_run.reader.read_cursor)))
          ++tessa_run.reader.read_cursor;
      else
        while (is_part_of_name (*tessa_run.reader.read_cursor))
          ++tessa_run.reader.read_cursor;
      r.type = obj_elf_type_word (start, static_cast<size_t> (tessa_run.reader.read_cursor - start));
    }
  else
    tessa_run.reader.read_cursor = save;
}

// The entity size of a merged or string section.
void
read_entity_size (section_request &r)
{
  if ((r.attr & 0x30) == 0)
    return;
  bool current_merges = tessa_run.layout.now_seg != nullptr && (tessa_run.layout.now_seg->flags & (MERGE | STRINGS)) != 0;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip_one_blank ();
      if (r.prefix != 0 && current_merges && (*tessa_run.reader.read_cursor == ',' || is_end_of_statement (*tessa_run.reader.read_cursor)))
        r.entity_size = tessa_run.layout.now_seg->entry_size;
      else if (is_end_of_statement (*tessa_run.reader.read_cursor))
        {
          tessa_notice ("missing merge / string entity size, 1 assumed");
          r.entity_size = 1;
        }
      else
        {
          offsetT size = parse_absolute_value ();
          skip_one_blank ();
          // A size below 1 cannot be used, so both the merge and the strings flag are dropped and
          // the section becomes an ordinary one.
          if (size < 1)
            {
              tessa_warning ("invalid merge / string entity size");
              r.attr &= ~uint64_t (0x30);
              r.entity_size = 0;
            }
          else
            r.entity_size = static_cast<uint64_t> (size);
        }
    }
  else if (r.prefix != 0 && current_merges)
    r.entity_size = tessa_run.layout.now_seg->entry_size;
  else if ((r.attr & 0x10) != 0)
    {
      tessa_warning ("entity size for SHF_MERGE not specified");
      r.attr &= ~uint64_t (0x30);
    }
  else
    r.entity_size = 1;
  if ((r.attr & 0x30) != 0 && r.type == 8)
    tessa_warning ("bogus SHF_MERGE / SHF_STRINGS for SHT_NOBITS section");
}

// The section a SHF_LINK_ORDER section follows: a symbol, or an index.
void
read_linked_section (section_request &r)
{
  if ((r.attr & SHF_LINK_ORDER_BIT) == 0)
    return;
  const char *current_link = tessa_run.layout.now_seg != nullptr ? tessa_run.layout.now_seg->linked_to_symbol_name : nullptr;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip_one_blank ();
      // A digit means a section index, which obj_elf_section_directive stores after the switch.
      // Any other field is a symbol name, and obj_elf_finish_section_info resolves it at the end,
      // so the symbol may be defined later in the source.
      if (isdigit (static_cast<unsigned char> (*tessa_run.reader.read_cursor)))
        {
          r.have_link_index = true;
          r.link_index = static_cast<unsigned> (parse_absolute_value ());
        }
      else if (r.prefix != 0 && (*tessa_run.reader.read_cursor == ',' || is_end_of_statement (*tessa_run.reader.read_cursor)))
        r.match.linked_to_symbol_name = current_link;
      else
        {
          char *start;
          char delimiter = scan_symbol_name (&start);
          // scan_symbol_name ends the name inside the input line, so the copy has to be made
          // before the delimiter is put back.
          r.match.linked_to_symbol_name = notes_copy_string (start);
          restore_name_delimiter (delimiter);
        }
      skip_one_blank ();
    }
  else if (r.prefix != 0)
    r.match.linked_to_symbol_name = current_link;
}

// The group of a SHF_GROUP section (or of the current one, for '?') and
// whether it is a COMDAT group.
void
read_section_group (section_request &r)
{
  if ((r.attr & 0x200) == 0)
    {
      // With '?' the section joins the group of the current section and takes over whether it is
      // COMDAT. If the current section has no group, '?' has no effect.
      if (r.use_current_group && r.current_group != nullptr)
        {
          r.match.group_name = r.current_group;
          r.link_once = (tessa_run.layout.now_seg->flags & LINK_ONCE) != 0;
          r.attr |= 0x200;
        }
      return;
    }
  if (r.use_current_group)
    tessa_warning ("? section flag ignored with G present");
  bool current_grouped = r.current_group != nullptr;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip_one_blank ();
      if (r.prefix != 0 && current_grouped && (*tessa_run.reader.read_cursor == ',' || is_end_of_statement (*tessa_run.reader.read_cursor)))
        {
          r.match.group_name = r.current_group;
          r.link_once = (tessa_run.layout.now_seg->flags & LINK_ONCE) != 0;
        }
      else
        {
          r.match.group_name = obj_elf_read_section_name ();
          // Without a readable name the group flag is withdrawn, so the section is not marked as a
          // member of a group that does not exist.
          if (r.match.group_name == nullptr)
            r.attr &= ~uint64_t (0x200);
          else if (tessa_run.reader.read_cursor[0] == ',' && strncmp (tessa_run.reader.read_cursor + 1, "comdat", 6) == 0)
            {
              // Seven characters: the comma and the six letters of "comdat". Without that word, a
              // section whose name starts with .gnu.linkonce is still treated as link-once.
              tessa_run.reader.read_cursor += 7;
              r.link_once = true;
            }
          else
            r.link_once = name_has_prefix (r.name, ".gnu.linkonce");
        }
    }
  else if (r.prefix != 0 && current_grouped)
    {
      r.match.group_name = r.current_group;
      r.link_once = (tessa_run.layout.now_seg->flags & LINK_ONCE) != 0;
    }
  else
    {
      tessa_warning ("group name for SHF_GROUP not specified");
      r.attr &= ~uint64_t (0x200);
    }
}

// The sh_info of a GNU_MBIND section.
void
read_mbind_info (section_request &r)
{
  if ((r.gnu_attr & SHF_GNU_MBIND_BIT) == 0 || *tessa_run.reader.read_cursor != ',')
    return;
  ++tessa_run.reader.read_cursor;
  skip_one_blank ();
  if (isdigit (static_cast<unsigned char> (*tessa_run.reader.read_cursor)) || *tessa_run.reader.read_cursor == '-')
    {
      char *start = tessa_run.reader.read_cursor;
      offsetT info = parse_absolute_value ();
      // -1 is reported and replaced by 0. The value is part of the match record, so sections of
      // one name with different info values are separate sections.
      if (info == -1)
        {
          tessa_warning ("unsupported mbind section info: %.*s", static_cast<int> (tessa_run.reader.read_cursor - start), start);
          info = 0;
        }
      r.match.sh_info = static_cast<uint32_t> (info);
    }
}

// ",unique,ID": a section of the same name kept apart from the others.
void
read_unique_id (section_request &r)
{
  if (*tessa_run.reader.read_cursor != ',')
    return;
  char *save = tessa_run.reader.read_cursor++;
  skip_one_blank ();
  if (strncmp (tessa_run.reader.read_cursor, "unique", 6) != 0)
    {
      // Some other field follows, so the comma is given back and expect_end_of_statement can deal
      // with it.
      tessa_run.reader.read_cursor = save;
      return;
    }
  tessa_run.reader.read_cursor += 6;
  skip_one_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    return;
  ++tessa_run.reader.read_cursor;
  skip_one_blank ();
  char *start = tessa_run.reader.read_cursor;
  offsetT id = parse_absolute_value ();
  // The cast to unsigned makes negative values large, so one comparison rejects both those and ids
  // that do not fit in 32 bits: -1 is refused, 4294967295 is accepted.
  if (static_cast<valueT> (id) > 0xffffffffu)
    {
      char *end = find_statement_end (start);
      tessa_error ("unsupported section id: %.*s", static_cast<int> (end - start), start);
    }
  else
    {
      r.match.section_id = static_cast<uint32_t> (id);
      r.match.has_section_id = true;
    }
}

// GNU_MBIND and GNU_RETAIN need an OS ABI that has them.
void
check_gnu_section_flags (section_request &r)
{
  if ((r.gnu_attr & (SHF_GNU_MBIND_BIT | SHF_GNU_RETAIN_BIT)) == 0)
    return;
  if ((r.gnu_attr & SHF_GNU_MBIND_BIT) != 0 && (r.attr & 0x2) == 0)
    tessa_error ("SHF_ALLOC isn't set for GNU_MBIND section: %s", r.name);
  if (osabi_has_gnu_features ())
    {
      if ((r.gnu_attr & SHF_GNU_MBIND_BIT) != 0)
        mark_osabi_feature (ELF_OBJECT_USES_MBIND);
      if ((r.gnu_attr & SHF_GNU_RETAIN_BIT) != 0)
        mark_osabi_feature (ELF_OBJECT_USES_RETAIN);
      r.attr |= r.gnu_attr;
    }
  else
    tessa_error ("%s section is supported only by Veltra and FreeBSD targets",
                 (r.gnu_attr & SHF_GNU_MBIND_BIT) != 0 ? "GNU_MBIND" : "GNU_RETAIN");
}
}

// Handles .section and its aliases, and .pushsection when push is not 0. The field readers share
// the read cursor and depend on earlier results, such as the flags deciding whether an entity size
// is expected, so their order is part of the syntax.
void
obj_elf_section_directive (int push)
{
  if (tessa_run.settings.mri)
    {
      obj_elf_note_section_switch ();
      tessa_error ("MRI mode not supported for this target");
      skip_to_end_of_statement ();
      return;
    }
  section_request r;
  r.name = obj_elf_read_section_name ();
  if (r.name == nullptr)
    return;
  symbolS *existing = symbol_lookup (r.name);
  // A defined ordinary symbol cannot also name a section. One that is merely referenced so far is
  // let through, and obj_elf_switch_section makes it the section symbol.
  if (existing != nullptr && !symbol_is_section_symbol (existing) && symbol_is_defined (existing)
      && !symbol_is_volatile (existing) && !symbol_is_register (existing))
    {
      tessa_error ("section name '%s' already defined as another symbol", r.name);
      skip_to_end_of_statement ();
      return;
    }

  // A bare name switches to the section as it is.
  if (*tessa_run.reader.read_cursor != ',')
    {
      expect_end_of_statement ();
      obj_elf_switch_section (r.name, 0, 0, 0, &r.match, false, push != 0, 0);
      return;
    }
  ++tessa_run.reader.read_cursor;
  skip_one_blank ();
  // .pushsection takes a subsection number first.
  subsegT subsection = 0;
  // A flags string starts with a quote, so a leading digit after the first comma can be told apart
  // as the subsection number.
  if (push != 0 && isdigit (static_cast<unsigned char> (*tessa_run.reader.read_cursor)))
    {
      subsection = static_cast<subsegT> (parse_absolute_value ());
      if (*tessa_run.reader.read_cursor == ',')
        ++tessa_run.reader.read_cursor;
      skip_one_blank ();
    }

  // Then the fields in their order: flags, type, entity size, linked
  // section, group, mbind info, unique id.
  r.current_group = tessa_run.layout.now_seg != nullptr && tessa_run.layout.now_seg->format_data != nullptr
                      ? elf_data (tessa_run.layout.now_seg)->group_name
                      : nullptr;
  read_section_flags (r);
  read_section_type (r);
  read_entity_size (r);
  read_linked_section (r);
  read_section_group (r);
  read_mbind_info (r);
  // Part of the match record: a retained section and a plain one of the same name stay two
  // sections.
  r.match.retain_flag = r.gnu_attr & SHF_GNU_RETAIN_BIT;
  read_unique_id (r);
  expect_end_of_statement ();

  check_gnu_section_flags (r);
  obj_elf_switch_section (r.name, r.type, r.attr, r.entity_size, &r.match, r.link_once, push != 0, subsection);
  // now_seg is the section just entered, whether new or found. The index goes straight into its
  // header, since there is no symbol to resolve later.
  if (r.have_link_index)
    {
      elf_section_data *d = elf_data (tessa_run.layout.now_seg);
      d->this_hdr.sh_flags |= SHF_LINK_ORDER_BIT;
      d->this_hdr.sh_link = r.link_index;
    }
}

namespace
{
void
obj_elf_text (int n)
{
  // Noted first so that .previous can return from .text. The .data and .bss handlers do the same.
  obj_elf_note_section_switch ();
  s_text_directive (n);
}

void
obj_elf_data (int n)
{
  obj_elf_note_section_switch ();
  s_data_directive (n);
}

void
obj_elf_bss (int)
{
  obj_elf_note_section_switch ();
  offsetT n = parse_absolute_value ();
  subseg_enter (tessa_run.layout.bss_section, static_cast<subsegT> (n));
  expect_end_of_statement ();
}

void
obj_elf_subsection (int)
{
  offsetT n = parse_absolute_value ();
  obj_elf_note_section_switch ();
  // The section stays the same and only the subsection changes. Since the old pair was noted,
  // .previous also returns from a change of subsection.
  subseg_enter (tessa_run.layout.now_seg, static_cast<subsegT> (n));
  expect_end_of_statement ();
}

void
obj_elf_previous (int)
{
  if (tessa_run.switching.previous_section == nullptr)
    {
      tessa_warning (".previous without corresponding .section; ignored");
      return;
    }
  // Both values are copied first because noting the switch overwrites them. That also makes two
  // .previous in a row swap back: from .data with .text as previous, the first goes to .text and
  // the second to .data.
  segT section = tessa_run.switching.previous_section;
  subsegT subsection = tessa_run.switching.previous_subsection;
  obj_elf_note_section_switch ();
  subseg_enter (section, subsection);
}

// Undoes .pushsection in full: the section, its subsection, and the previous pair that was valid
// before the push. obj_elf_note_section_switch is not called, as it would replace the restored
// pair.
void
obj_elf_popsection (int)
{
  section_stack_node *node = tessa_run.switching.section_stack;
  if (node == nullptr)
    {
      tessa_warning (".popsection without corresponding .pushsection; ignored");
      return;
    }
  tessa_run.switching.section_stack = node->next;
  tessa_run.switching.previous_section = node->previous_section;
  tessa_run.switching.previous_subsection = node->previous_subsection;
  subseg_enter (node->section, node->subsection);
  free (node);
}

// Puts the current section into a group after its creation. Naming the group it already belongs to
// does nothing, and naming another gives a warning and leaves the membership alone, since a
// section has one chain link.
void
obj_elf_attach_to_group (int)
{
  const char *group = obj_elf_read_section_name ();
  if (group == nullptr)
    {
      tessa_warning ("group name not parseable");
      return;
    }
  elf_section_data *d = elf_data (tessa_run.layout.now_seg);
  if (d->group_name != nullptr)
    {
      if (strcmp (d->group_name, group) != 0)
        tessa_warning ("section %s already has a group (%s)", tessa_run.layout.now_seg->name, d->group_name);
      return;
    }
  d->this_hdr.sh_flags |= 0x200;
  file_in_group (tessa_run.layout.now_seg, group);
}

}

namespace obj_elf_symbol_directives
{
void local (int);
void weak (int);
void visibility (int);
void size (int);
void type (int);
void ident (int);
void version (int);
void symver (int);
void vtable_inherit (int);
void vtable_entry (int);
void comm (int);
void tls_common (int);
void lcomm (int);
}

namespace
{
// .struct and .offset are the core's (it notes the section switch for
// .previous itself), and .file hands its plain form to the core.
void
obj_elf_line (int)
{
  offsetT line = parse_absolute_value ();
  logical_line_set (nullptr, static_cast<int> (line));
  expect_end_of_statement ();
}

// The third field is the int passed to the handler, which lets one function serve several
// directives: 1 makes obj_elf_section_directive push, and 1, 2 and 3 are the ELF visibility codes
// of internal, hidden and protected. The null row ends the table.
const pseudo_op_entry elf_directive_table[] = {
  {"file", dwarf2_file_directive, 0},
  {"loc", dwarf2_directive_loc, 0},
  {"loc_mark_labels", dwarf2_directive_loc_mark_labels, 0},
  {"line", obj_elf_line, 0},
  {"attach_to_group", obj_elf_attach_to_group, 0},
  {"comm", obj_elf_symbol_directives::comm, 0},
  {"common", obj_elf_symbol_directives::comm, 1},
  {"lcomm", obj_elf_symbol_directives::lcomm, 0},
  {"tls_common", obj_elf_symbol_directives::tls_common, 0},
  {"ident", obj_elf_symbol_directives::ident, 0},
  {"local", obj_elf_symbol_directives::local, 0},
  {"previous", obj_elf_previous, 0},
  {"section", obj_elf_section_directive, 0},
  {"section.s", obj_elf_section_directive, 0},
  {"sect", obj_elf_section_directive, 0},
  {"sect.s", obj_elf_section_directive, 0},
  {"pushsection", obj_elf_section_directive, 1},
  {"popsection", obj_elf_popsection, 0},
  {"size", obj_elf_symbol_directives::size, 0},
  {"type", obj_elf_symbol_directives::type, 0},
  {"version", obj_elf_symbol_directives::version, 0},
  {"weak", obj_elf_symbol_directives::weak, 0},
  {"internal", obj_elf_symbol_directives::visibility, 1},
  {"hidden", obj_elf_symbol_directives::visibility, 2},
  {"protected", obj_elf_symbol_directives::visibility, 3},
  {"symver", obj_elf_symbol_directives::symver, 0},
  {"subsection", obj_elf_subsection, 0},
  {"vtable_inherit", obj_elf_symbol_directives::vtable_inherit, 0},
  {"vtable_entry", obj_elf_symbol_directives::vtable_entry, 0},
  {"data", obj_elf_data, 0},
  {"text", obj_elf_text, 0},
  {"bss", obj_elf_bss, 0},
  {nullptr, nullptr, 0},
};
}

void
obj_elf_insert_pseudo_ops ()
{
  pseudo_table_install (elf_directive_table);
}

// Prepares for reading: gives the three standard sections their symbols, which
// obj_elf_switch_section does only for sections it creates, and clears the previous section, so
// .previous warns until a switch has been noted.
void
obj_elf_begin_output ()
{
  for (segT section : {tessa_run.layout.text_section, tessa_run.layout.data_section, tessa_run.layout.bss_section})
    symbol_hash_enter (section_symbol (section));
  tessa_run.switching.previous_section = nullptr;
  tessa_run.switching.previous_subsection = 0;
  tessa_run.switching.group_count = 0;
  obj_elf_reset_symbol_state ();
}

void
obj_elf_free_lists ()
{
  // Nodes are left over when the source has more .pushsection than .popsection directives.
  while (tessa_run.switching.section_stack != nullptr)
    {
      section_stack_node *node = tessa_run.switching.section_stack;
      tessa_run.switching.section_stack = node->next;
      free (node);
    }
  if (tessa_run.switching.group_hash != nullptr)
    htab_destroy (tessa_run.switching.group_hash);
  // The null pointers matter as much as the frees, because file_in_group creates the hash again
  // when it finds null, and a zero room makes it allocate the heads array anew.
  tessa_run.switching.group_hash = nullptr;
  section_index_forget ();
  free (tessa_run.switching.group_heads);
  tessa_run.switching.group_heads = nullptr;
  tessa_run.switching.group_count = tessa_run.switching.group_room = 0;
}

// Makes one .group section for each group and closes the member chains into rings. Run it once,
// after the last section directive: file_in_group and the group lookup both expect chains that end
// in null.
void
obj_elf_create_group_sections ()
{
  for (unsigned i = 0; i < tessa_run.switching.group_count; ++i)
    {
      asection *first = tessa_run.switching.group_heads[i];
      const char *group_name = elf_data (first)->group_name;
      flagword flags = GROUP | IN_MEMORY | READONLY;
      bool first_once = (first->flags & LINK_ONCE) != 0;
      // One member that differs from the first in LINK_ONCE makes the whole group COMDAT. The loop
      // stops at the first such member, so the warning appears once per group.
      for (asection *s = elf_data (first)->next_in_group; s != nullptr; s = elf_data (s)->next_in_group)
        if (((s->flags & LINK_ONCE) != 0) != first_once)
          {
            tessa_warning ("assuming all members of group `%s' are COMDAT", group_name);
            flags |= LINK_ONCE;
            break;
          }
      if (first_once)
        flags |= LINK_ONCE;
      asection *group = oxel_add_section_with_flags (tessa_run.program.tessa_output, ".group", flags);
      if (group == nullptr)
        tessa_fatal_error ("can't create group: %s", oxel_error_text (oxel_last_error ()));
      group->output_section = group;
      // The value is a power of two, so 2 means 4-byte alignment, matching the 4-byte words a
      // group section consists of.
      group->align_log2 = 2;
      elf_section_data *gd = elf_data (group);
      gd->this_hdr.sh_type = 17;
      gd->section_type = 17;
      // The group section lists the members through the same ring the
      // library walks when it fills the contents.
      gd->next_in_group = first;
      for (asection *s = first; s != nullptr; s = elf_data (s)->next_in_group)
        {
          elf_data (s)->group_section = group;
          // The last member is linked back to the first. The break is needed because the loop's
          // own test would no longer see a null link. A group with a single member points to
          // itself.
          if (elf_data (s)->next_in_group == nullptr)
            {
              elf_data (s)->next_in_group = first;
              break;
            }
        }
      // The group is identified by a symbol of its own name. If the source has no such symbol in
      // the symbol chain, one is made at the current position and marked local.
      symbolS *signature = symbol_lookup_exact (group_name);
      if (signature == nullptr || !symbol_is_chained (signature, tessa_run.symbol_chain.symbol_root, tessa_run.symbol_chain.symbol_last))
        {
          signature = symbol_create_chained (group_name, tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset ());
          obj_elf_mark_local (signature);
        }
      symbol_note_reloc_use (signature);
      symbol_object_sym (signature)->value = resolve_symbol_value (signature);
      gd->group_name = group_name;
      static_cast<void> (oxel_elf_set_group_symbol (group, symbol_object_sym (signature)));
    }
}

// Sets the size of each group section and gives it zeroed contents. The size is 4 bytes for the
// flag word, 4 for each member, and 4 more for each member with relocations, whose relocation
// section belongs to the group too. Two members, one of them with relocations, give 4 + 4 + 4 + 4
// = 16.
void
obj_elf_write_group_contents ()
{
  for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
    {
      if ((s->flags & GROUP) == 0)
        continue;
      elf_section_data *gd = elf_data (s);
      asection *first = gd->next_in_group;
      oxel_size_type size = 4;
      for (asection *m = first; m != nullptr;)
        {
          size += 4;
          if ((m->flags & RELOC) != 0 && m->relocation_count != 0)
            size += 4;
          m = elf_data (m)->next_in_group;
          // Members form a ring, so the walk ends on returning to the first one; the null test
          // covers a group section whose list is empty or was not closed.
          if (m == first)
            break;
        }
      // The library fills the flag word and the member indexes into these
      // bytes when it writes the file.
      s->size = size;
      s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (tessa_run.program.tessa_output, size));
      if (s->contents == nullptr)
        tessa_fatal_error ("can't create group: %s", oxel_error_text (oxel_last_error ()));
    }
}

// Resolves linked-to names to sections. This waits until the end because the symbol may be defined
// after the section that refers to it, and a name still undefined now is an error.
void
obj_elf_finish_section_info ()
{
  stabs_finish_sections ();
  for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
    {
      if (s->format_data == nullptr)
        continue;
      const char *link = s->linked_to_symbol_name;
      if (link != nullptr)
        {
          symbolS *symbol = symbol_lookup (link);
          if (symbol != nullptr && symbol_is_defined (symbol))
            elf_data (s)->linked_to = symbol_section_of (symbol);
          else
            tessa_error ("undefined linked-to symbol `%s' on section `%s'", link, s->name);
        }
    }
}

// Parses "tag, value" for a vendor's attribute, stores it in the output file and returns the tag,
// or 0 if the statement was rejected. The library's argument type for the tag decides the form of
// the value: bit 1 asks for a number, bit 2 for a string, and 3 for a number, a comma and a
// string.
int
obj_elf_vendor_attribute (int vendor)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  auto fail = [] (const char *message) {
    tessa_error ("%s", message);
    skip_to_end_of_statement ();
    return 0;
  };
  expressionS e;
  unsigned tag;
  if (isdigit (static_cast<unsigned char> (*tessa_run.reader.read_cursor)))
    {
      expression (&e);
      if (e.op != operatorT::constant)
        return fail ("expected numeric constant");
      tag = static_cast<unsigned> (e.addend);
    }
  else if (isalpha (static_cast<unsigned char> (*tessa_run.reader.read_cursor)) || *tessa_run.reader.read_cursor == '_')
    {
      char *start;
      char delimiter = scan_symbol_name (&start);
      tessa_error ("Attribute name not recognised: %s", start);
      restore_name_delimiter (delimiter);
      skip_to_end_of_statement ();
      return 0;
    }
  else
    return fail ("expected <tag> , <value>");
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != ',')
    return fail ("expected <tag> , <value>");
  ++tessa_run.reader.read_cursor;

  int kind = _oxel_elf_obj_attrs_arg_type (tessa_run.program.tessa_output, static_cast<unsigned> (vendor), tag);
  uint32_t number = 0;
  const char *text = nullptr;
  if ((kind & 1) != 0)
    {
      expression (&e);
      if (e.op != operatorT::constant)
        return fail ("expected numeric constant");
      number = static_cast<uint32_t> (e.addend);
    }
  // A comma is expected only between two values, so the test needs both bits set.
  if ((kind & 3) == 3)
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor != ',')
        return fail ("expected comma");
      ++tessa_run.reader.read_cursor;
    }
  if ((kind & 2) != 0)
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor != '"')
        return fail ("bad string constant");
      int length;
      text = read_c_string_arg (&length);
      if (text == nullptr)
        return 0;
    }
  unsigned v = static_cast<unsigned> (vendor);
  // The pair is tested first because a kind of 3 would also satisfy the string test and lose its
  // number. A kind with neither bit is stored as the integer 0.
  elf_attribute *stored = (kind & 3) == 3 ? oxel_elf_attr_store_int_string (tessa_run.program.tessa_output, v, tag, number, text)
                          : (kind & 2) != 0 ? oxel_elf_attr_store_string (tessa_run.program.tessa_output, v, tag, text)
                                            : oxel_elf_attr_store_int (tessa_run.program.tessa_output, v, tag, number);
  if (stored == nullptr)
    tessa_fatal_error ("error adding attribute: %s", oxel_error_text (oxel_last_error ()));
  expect_end_of_statement ();
  return static_cast<int> (tag);
}

// The type is held in two places, the ELF header and the section data, and both are set together
// so that they agree.
void
obj_elf_set_section_type (segT section, unsigned type)
{
  elf_data (section)->this_hdr.sh_type = type;
  elf_data (section)->section_type = type;
}

bool
obj_elf_section_uses_rela (segT section)
{
  return elf_data (section)->use_rela;
}

// Writes the collected object attributes into their own section, or makes no section if there are
// none. The section's name and type come from the target, with .gnu.attributes as the name when
// the target gives none.
void
obj_elf_write_attributes ()
{
  oxel_size_type size = oxel_elf_attributes_section_size (tessa_run.program.tessa_output);
  if (size == 0)
    return;
  const elf_backend_data *backend = get_elf_backend_data (tessa_run.program.tessa_output);
  const char *name = backend->attr_section_name != nullptr ? backend->attr_section_name : ".gnu.attributes";
  segT section = subseg_enter_named (name, 0);
  elf_data (section)->this_hdr.sh_type = backend->attr_section_type;
  elf_data (section)->section_type = backend->attr_section_type;
  if (!oxel_set_section_flags (section, READONLY | DATA))
    tessa_error ("%s: %s", name, oxel_error_text (oxel_last_error ()));
  // Space is reserved in the current section, so subseg_enter_named must have been called before.
  // The library then fills exactly the number of bytes it reported above.
  char *p = frag_reserve (size);
  oxel_elf_set_obj_attr_contents (tessa_run.program.tessa_output, reinterpret_cast<oxel_byte *> (p), size);
  // Completes this one section on the spot: its subsections are finished, their frag chains joined
  // into one, the frags laid out from address 0, and the section size set from them. The joined
  // chain has to exist before section_relax walks it.
  section_finish_subsections (section);
  seg_info (section)->first_chain->last_frag = chain_frchains_together_1 (section, seg_info (section)->first_chain);
  section_relax (seg_info (section)->first_chain->first_frag, section, 0);
  size_seg (tessa_run.program.tessa_output, section, nullptr);
}
