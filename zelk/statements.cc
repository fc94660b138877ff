// The statement tree: statement lists and the stack of current lists, input
// statements, output section statements with their hash table and
// constraints, memory regions with their aliases, and the walkers every
// later phase of a link uses.
#include <cstdlib>
#include <cstring>

#include "chunk-stack.h"
#include "join-strings.h"
#include "lang.h"
#include "ctor.h"
#include "phases.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// Builds the statement tree that the later phases walk, together with the tables that find its
// parts by name. New statements go to the list that stat_ptr names; push_stat_ptr and pop_stat_ptr
// switch it as an output section is entered and left. An output section statement sits inside its
// hash entry, so the lookup that creates the entry also appends the statement to the current list
// and to the os_list. lang_start_statement_tree must run before the first lookup, since it sets up
// the table, the lists and the *ABS* statement.
struct output_section_entry
{
  oxel_hash_entry root;
  lang_output_section_statement_type os;
  // Kept up to date only in the first entry of a name, the one a hash lookup finds. Later entries
  // of the name go on pointing at themselves.
  output_section_entry *last;   // the last entry of this name
};

// Called by the hash table for a new name, with or without memory for the entry, and directly by
// lang_lookup_output_statement for a further statement of a known name. In the direct case the
// caller has to link the entry into the table.
oxel_hash_entry *
output_section_newfunc (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (output_section_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *e = reinterpret_cast<output_section_entry *> (entry);
  // Clears only the statement, because the hash root before it has just been filled in.
  memset (&e->os, 0, sizeof e->os);
  e->os.header.kind = lang_output_section_enum;
  e->os.block_value = 1;
  lang_statement_list_clear (&e->os.children);
  lang_statement_list_clear (&e->os.sort_children);
  // An output section statement stands where its name is first used.
  lang_statement_append (zelk_run.lang.stat_ptr, reinterpret_cast<lang_statement_union_type *> (&e->os),
                         &e->os.header.next);
  // The list tail is the address of the last statement's next field, so subtracting that field's
  // offset gives the statement itself. In an empty list the tail is os_list_head, which lies in no
  // statement, and the new one gets a null prev.
  e->os.prev = zelk_run.lang.os_list_tail == &zelk_run.lang.os_list_head
               ? nullptr
               : reinterpret_cast<lang_output_section_statement_type *> (
                   reinterpret_cast<char *> (zelk_run.lang.os_list_tail)
                   - offsetof (lang_output_section_statement_type, next));
  *zelk_run.lang.os_list_tail = &e->os;
  zelk_run.lang.os_list_tail = &e->os.next;
  e->last = e;
  lang_note_statement_change (&e->os);
  return entry;
}

// Steps back from a statement to the hash entry around it. This holds only for statements made by
// output_section_newfunc; one allocated on its own has no entry in front of it.
output_section_entry *
entry_of (lang_output_section_statement_type *os)
{
  return reinterpret_cast<output_section_entry *> (reinterpret_cast<char *> (os)
                                                   - offsetof (output_section_entry, os));
}
}

// Begins with an empty log. The recordings count goes up at each start, so its value tells one
// recording from the next.
void
lang_start_statement_change_log ()
{
  zelk_run.lang.statement_changes.changed.clear ();
  zelk_run.lang.statement_changes.recording = true;
  zelk_run.lang.statement_changes.recordings++;
}

// Drops the recorded changes along with the recording flag, so a reader has to take what it needs
// before this call.
void
lang_stop_statement_change_log ()
{
  zelk_run.lang.statement_changes.recording = false;
  zelk_run.lang.statement_changes.changed.clear ();
  zelk_run.lang.statement_changes.changed.shrink_to_fit ();
}

// Sets the pools up on first use, which also covers the first allocation after
// lang_reset_statement_tree has lowered pools_ready. Callers clear or fill the object themselves.
void *
lang_pool_alloc (size_t size)
{
  if (!zelk_run.lang.pools_ready)
    {
      chunk_stack_init (&zelk_run.lang.stat_pool, 1000, 0, xmem_alloc, free);
      chunk_stack_init (&zelk_run.lang.prefix_pool, 0, 0, xmem_alloc, free);
      zelk_run.lang.pools_ready = true;
    }
  return chunk_stack_alloc (&zelk_run.lang.stat_pool, size);
}

// The size must be the one given at allocation, because the object's end is worked out from it
// again. With an alignment mask of 15, for example, a size of 20 is rounded up to 32 before the
// comparison.
void
lang_pool_free_last (void *object, size_t size)
{
  // Only the newest object can go back; anything else stays until exit.
  char *end = static_cast<char *> (object)
              + ((size + zelk_run.lang.stat_pool.alignment_mask) & ~zelk_run.lang.stat_pool.alignment_mask);
  // The object is the newest when its rounded end is where the next one would start. The second
  // test makes sure that nothing has been partly built behind it.
  if (zelk_run.lang.pools_ready && end == zelk_run.lang.stat_pool.object_base
      && zelk_run.lang.stat_pool.next_free == zelk_run.lang.stat_pool.object_base)
    zelk_run.lang.stat_pool.object_base = zelk_run.lang.stat_pool.next_free = static_cast<char *> (object);
}

void *
lang_pool_zalloc (size_t size)
{
  void *p = lang_pool_alloc (size);
  memset (p, 0, size);
  return p;
}

// Copies exactly n bytes and does not stop at a terminator, so the text must have n readable
// bytes. The copy is always terminated.
char *
lang_pool_strndup (const char *text, size_t n)
{
  auto *p = static_cast<char *> (lang_pool_alloc (n + 1));
  memcpy (p, text, n);
  p[n] = '\0';
  return p;
}

// The tail of an empty list points at the list's own head, so appending needs no special case for
// the first element. For the same reason an empty list can't be copied as a plain struct: the
// copy's tail would still point into the old one.
void
lang_statement_list_clear (lang_statement_list_type *list)
{
  list->head = nullptr;
  list->tail = &list->head;
}

// FIELD is the address of the link inside the element, which becomes the new tail. It is not
// cleared here, so it must already be null or the list has no end; the callers in this file zero
// the statement first.
void
lang_statement_append (lang_statement_list_type *list, lang_statement_union_type *element,
                       lang_statement_union_type **field)
{
  *list->tail = element;
  list->tail = field;
}

// Makes LIST the target of new statements and saves the previous one on a stack of fixed size.
// Nesting deeper than the stack aborts, and each push needs its own pop_stat_ptr.
void
push_stat_ptr (lang_statement_list_type *list)
{
  if (zelk_run.lang.stat_save_count >= (int) std::size (zelk_run.lang.stat_save))
    ZELK_ABORT ();
  zelk_run.lang.stat_save[zelk_run.lang.stat_save_count++] = zelk_run.lang.stat_ptr;
  zelk_run.lang.stat_ptr = list;
}

void
pop_stat_ptr ()
{
  if (zelk_run.lang.stat_save_count <= 0)
    ZELK_ABORT ();
  zelk_run.lang.stat_ptr = zelk_run.lang.stat_save[--zelk_run.lang.stat_save_count];
}

// Leaves a tree that holds just the startup marker and the *ABS* output section. With object_only
// set, the empty allocation at the start is left out.
void
lang_start_statement_tree (bool object_only)
{
  if (!object_only)
    (void) lang_pool_alloc (0);
  // The current list has to be in place, and the lists cleared, before the marker and *ABS* are
  // made below, since both append themselves through stat_ptr.
  zelk_run.lang.stat_ptr = &zelk_run.lang.statement_list;
  if (!oxel_hash_table_init_sized (&zelk_run.lang.output_section_table, output_section_newfunc,
                                   sizeof (output_section_entry), 61))
    zelk_report ("%F%P: can not create hash table: %E\n");
  zelk_run.lang.output_section_table_ready = true;
  lang_statement_list_clear (&zelk_run.lang.statement_list);
  lang_statement_list_clear (&zelk_run.lang.input_file_chain);
  zelk_run.lang.os_list_head = nullptr;
  zelk_run.lang.os_list_tail = &zelk_run.lang.os_list_head;
  lang_statement_list_clear (&zelk_run.lang.file_chain);
  lang_forget_input_assignments ();
  // The marker comes first on the chain of input statements. It never gets INPUT_REAL, so
  // lang_visit_real_input_files passes over it.
  zelk_run.lang.startup_statement
    = lang_make_input_statement (nullptr, lang_input_file_is_marker_enum, nullptr, nullptr);
  zelk_run.lang.abs_output_section = lang_lookup_output_statement ("*ABS*", 0, 1);
  zelk_run.lang.abs_output_section->oxel_section = &oxel_abs_section;
}

// Gives back the memory of the old tree before starting a new one. Pointers to old statements,
// regions or pool names must not be used afterwards; lang_restart_statement_tree is the variant
// that keeps them valid.
void
lang_reset_statement_tree ()
{
  lang_release_tables ();
  if (zelk_run.lang.pools_ready)
    {
      chunk_stack_release_to (&zelk_run.lang.stat_pool, nullptr);
      chunk_stack_release_to (&zelk_run.lang.prefix_pool, nullptr);
      // With the pools released, the flag has to go down so that the next lang_pool_alloc sets
      // them up again.
      zelk_run.lang.pools_ready = false;
    }
  zelk_run.lang.stat_save_count = 0;
  zelk_run.lang.region_list = nullptr;
  zelk_run.lang.region_list_tail = &zelk_run.lang.region_list;
  zelk_run.lang.reading_section_ordering = false;
  lang_start_statement_tree (false);
}

void
lang_restart_statement_tree ()
{
  // The statements of the first link stay where they are: names and
  // expressions elsewhere still point into their chunks.
  zelk_run.lang.stat_save_count = 0;
  // Regions of the first link can no longer be found by name, although their memory stays in the
  // pool.
  zelk_run.lang.region_list = nullptr;
  zelk_run.lang.region_list_tail = &zelk_run.lang.region_list;
  zelk_run.lang.reading_section_ordering = false;
  lang_start_statement_tree (true);
}

// The flag turns a repeated call into a no-op. Output section statements are embedded in the
// table's entries, so they must not be used once the table is gone.
void
lang_release_tables ()
{
  if (zelk_run.lang.output_section_table_ready)
    {
      oxel_hash_table_destroy (&zelk_run.lang.output_section_table);
      zelk_run.lang.output_section_table_ready = false;
    }
}

// CREATE is 0 to search only, 1 to search and make a statement if none fits, and 2 to make a new
// one even if the name is taken. A constraint of 0 accepts any statement whose own constraint is
// not negative; other values must match exactly. SPECIAL_CONSTRAINT with a nonzero CREATE also
// skips the search.
lang_output_section_statement_type *
lang_lookup_output_statement (const char *name, int constraint, int create)
{
  auto *entry = reinterpret_cast<output_section_entry *> (
    oxel_hash_lookup (&zelk_run.lang.output_section_table, name, create != 0, false));
  if (entry == nullptr)
    {
      if (create != 0)
        zelk_report ("%F%P: failed creating section `%s': %E\n", name);
      return nullptr;
    }
  // A null name shows that the lookup above has just made this entry, because each statement gets
  // its name before this function returns it.
  if (entry->os.name == nullptr)
    {
      // A fresh entry.
      entry->os.name = entry->root.string;
      entry->os.constraint = constraint;
      entry->os.dup_output = create == 2 || constraint == SPECIAL_CONSTRAINT;
      return &entry->os;
    }
  // Say the name has one statement, with constraint 1. With CREATE 1, constraint 0 returns that
  // statement, while constraint 2 finds no match and goes on to make a second one. With CREATE 0,
  // constraint 2 returns null.
  if (!(create == 2 || (create != 0 && constraint == SPECIAL_CONSTRAINT)))
    {
      for (output_section_entry *e = entry;; )
        {
          if (constraint == e->os.constraint || (constraint == 0 && e->os.constraint >= 0))
            return &e->os;
          if (e == entry->last)
            break;
          e = reinterpret_cast<output_section_entry *> (e->root.next);
        }
      if (create == 0)
        return nullptr;
    }
  // A new statement of the same name, after the last one of the name.
  output_section_entry *last = entry->last;
  // A hash lookup would only find the existing entry again, so the entry is made directly. The
  // string, the hash, the chain link and the table's count are then filled in here by hand.
  auto *fresh = reinterpret_cast<output_section_entry *> (
    output_section_newfunc (nullptr, &zelk_run.lang.output_section_table, name));
  if (fresh == nullptr)
    zelk_report ("%F%P: failed creating section `%s': %E\n", name);
  fresh->root.string = entry->root.string;
  fresh->root.hash = entry->root.hash;
  // Placing the entry right behind the last one keeps entries of one name adjacent and in order of
  // creation. The search loop above and lang_next_same_name_output_section both depend on this.
  fresh->root.next = last->root.next;
  last->root.next = &fresh->root;
  entry->last = fresh;
  zelk_run.lang.output_section_table.count++;
  fresh->os.name = entry->root.string;
  fresh->os.constraint = constraint;
  fresh->os.dup_output = create == 2 || constraint == SPECIAL_CONSTRAINT;
  return &fresh->os;
}

// Moves a statement within the os_list only; its place in the statement tree stays the same. A
// null AFTER moves it to the front.
void
lang_os_list_move_after (lang_output_section_statement_type *os, lang_output_section_statement_type *after)
{
  // Moving a statement behind itself must stop here, or its next link would end up pointing at
  // itself.
  if (os == after || (os->prev == after && (after != nullptr || zelk_run.lang.os_list_head == os)))
    return;
  // Unlink.
  if (os->prev != nullptr)
    os->prev->next = os->next;
  else
    zelk_run.lang.os_list_head = os->next;
  if (os->next != nullptr)
    os->next->prev = os->prev;
  else
    zelk_run.lang.os_list_tail = os->prev != nullptr ? &os->prev->next : &zelk_run.lang.os_list_head;
  // Link behind AFTER.
  lang_output_section_statement_type **slot = after != nullptr ? &after->next : &zelk_run.lang.os_list_head;
  // The slot is read after the unlinking, when the old neighbours are already joined. Moving C
  // behind A in A, B, C first leaves A, B; C then takes B as its next, and the tail stays at the
  // next field of B.
  os->next = *slot;
  os->prev = after;
  if (*slot != nullptr)
    (*slot)->prev = os;
  else
    zelk_run.lang.os_list_tail = &os->next;
  *slot = os;
}

// Continues from OS, which is itself left out, and applies the constraint rule of
// lang_lookup_output_statement. Returns null after the last match.
lang_output_section_statement_type *
lang_next_same_name_output_section (lang_output_section_statement_type *os, int constraint)
{
  output_section_entry *e = entry_of (os);
  for (;;)
    {
      auto *next = reinterpret_cast<output_section_entry *> (e->root.next);
      // Entries of one name are adjacent in the chain, so the first one that differs ends the
      // search. Comparing the hashes first saves most string comparisons.
      if (next == nullptr || next->root.hash != e->root.hash || strcmp (next->root.string, e->root.string) != 0)
        return nullptr;
      e = next;
      if (e->os.constraint == constraint || (constraint == 0 && e->os.constraint >= 0))
        return &e->os;
    }
}

// Reads back what was stored in user_data, so it makes sense only for a section whose slot holds
// its statement.
lang_output_section_statement_type *
lang_statement_of_output_section (asection *section)
{
  return static_cast<lang_output_section_statement_type *> (section->user_data);
}

namespace
{
}

// Makes the section's child list current, so the statements that follow land inside it until
// lang_leave_output_section. The two calls must come in pairs.
lang_output_section_statement_type *
lang_enter_output_section (const char *name, etree_type *address, lang_section_kind sectype,
                           etree_type *sectype_value, etree_type *align, etree_type *subalign, etree_type *ebase,
                           int constraint, bool align_with_input)
{
  // A section ordering script may only name sections that exist, hence 0. Otherwise 2 gives each
  // description a statement of its own, even when the name repeats.
  lang_output_section_statement_type *os
    = lang_lookup_output_statement (name, constraint, zelk_run.lang.reading_section_ordering ? 0 : 2);
  if (os == nullptr)
    zelk_report ("%F%P:%pS: error: output section '%s' must already exist\n", nullptr, name);
  zelk_run.lang.current_os = os;
  // An ordering script only fills sort_children; the address, type and alignment from the earlier
  // description stay untouched.
  if (zelk_run.lang.reading_section_ordering)
    {
      push_stat_ptr (&os->sort_children);
      return os;
    }
  push_stat_ptr (&os->children);
  if (os->addr_tree == nullptr)
    os->addr_tree = address;
  os->sectype = sectype;
  if (sectype == type_section || sectype == typed_readonly_section)
    os->sectype_value = sectype_value;
  os->flags = sectype == noload_section ? NEVER_LOAD : 0;
  os->block_value = 1;
  os->align_lma_with_input = align_with_input;
  if (align_with_input && align != nullptr)
    zelk_report ("%F%P:%pS: error: align with input and explicit align specified\n", nullptr);
  os->subsection_alignment = subalign;
  os->section_alignment = align;
  os->load_base = ebase;
  return os;
}

void
lang_leave_output_section (fill_type *fill, const char *region_name, lang_output_section_phdr_list *phdrs,
                           const char *lma_region_name)
{
  // The pop comes before the test because lang_enter_output_section pushes a list in both modes.
  pop_stat_ptr ();
  if (zelk_run.lang.reading_section_ordering)
    return;
  lang_output_section_statement_type *os = zelk_run.lang.current_os;
  os->lma_region = lma_region_name != nullptr ? lang_lookup_region (lma_region_name, false) : nullptr;
  // A section with a load region but neither an address nor a region of its own is placed in the
  // load region. With "*default*" and load region "ROM" both pointers name ROM; with "RAM" and
  // "ROM" they stay apart.
  if (lma_region_name != nullptr && os->addr_tree == nullptr && strcmp (region_name, "*default*") == 0)
    os->region = os->lma_region;
  else
    os->region = lang_lookup_region (region_name, false);
  if (os->load_base != nullptr && lma_region_name != nullptr)
    zelk_report ("%X%P:%pS: section has both a load address and a load region\n", nullptr);
  os->fill = fill;
  os->phdrs = phdrs;
}

// Adds an input statement to the current list and also to input_file_chain, which keeps the order
// of creation whatever list the statement is in. The kind decides the flags and whether NAME may
// be null: a marker takes null, but the library and search kinds read its first character.
lang_input_statement_type *
lang_make_input_statement (const char *name, lang_input_file_kind kind, const char *target,
                           const char *from_script)
{
  zelk_run.program.has_input_file = true;
  auto *p = static_cast<lang_input_statement_type *> (lang_pool_alloc (sizeof (lang_input_statement_type)));
  memset (p, 0, sizeof *p);
  p->header.kind = lang_input_file_enum;
  lang_statement_append (zelk_run.lang.stat_ptr, reinterpret_cast<lang_statement_union_type *> (p), &p->header.next);
  p->target = target;
  // Takes the input options as they stand now, so changing them later affects only later inputs.
  // The fake kind throws these flags away again below.
  uint16_t inherited = 0;
  if (zelk_run.input_flags.sysrooted) inherited |= INPUT_SYSROOTED;
  if (zelk_run.input_flags.dynamic) inherited |= INPUT_DYNAMIC;
  if (zelk_run.input_flags.add_dt_needed) inherited |= INPUT_ADD_DT_NEEDED;
  if (zelk_run.input_flags.as_needed) inherited |= INPUT_AS_NEEDED;
  if (zelk_run.input_flags.whole_archive) inherited |= INPUT_WHOLE_ARCHIVE;
  p->flags = inherited;
  p->filename = name;
  p->local_sym_name = name;
  switch (kind)
    {
    case lang_input_file_is_l_enum:
      // A leading colon asks for an exact file name: ":libx.a" gives the filename "libx.a" and the
      // local_sym_name "-l:libx.a". A lone ":" is treated as an ordinary name.
      if (name[0] == ':' && name[1] != '\0')
        {
          p->filename = name + 1;
          p->flags |= INPUT_FULL_NAME_PROVIDED;
        }
      p->local_sym_name = xjoin_strings ("-l", name, nullptr);
      p->flags |= INPUT_MAYBE_ARCHIVE | INPUT_SEARCH_DIRS | INPUT_REAL;
      break;
    case lang_input_file_is_symbols_only_enum:
      p->flags |= INPUT_JUST_SYMS | INPUT_REAL;
      break;
    case lang_input_file_is_marker_enum:
      p->flags |= INPUT_SEARCH_DIRS;
      break;
    case lang_input_file_is_fake_enum:
      p->flags = 0;
      break;
    case lang_input_file_is_search_file_enum:
      p->flags |= INPUT_SEARCH_DIRS | INPUT_REAL;
      // A relative name from a script can also be searched for beside the script. "/a/b/x.ld"
      // gives the path "/a/b", "a//x.ld" gives "a", and "x.ld" without a slash gives ".".
      if (from_script != nullptr && name[0] != '/')
        {
          const char *slash = strrchr (from_script, '/');
          size_t len = slash != nullptr ? (size_t) (slash - from_script) : 0;
          while (len > 0 && from_script[len - 1] == '/')
            len--;
          p->extra_search_path = len > 0 ? xstr_dup_n (from_script, len) : ".";
        }
      break;
    case lang_input_file_is_file_enum:
      p->flags |= INPUT_REAL;
      break;
    default:
      ZELK_FAIL ();
    }
  // The list of all input statements, linked through next_real_file.
  *reinterpret_cast<lang_input_statement_type **> (zelk_run.lang.input_file_chain.tail) = p;
  // This chain runs through next_real_file, not header.next, so one statement can be on both lists
  // at once.
  zelk_run.lang.input_file_chain.tail = reinterpret_cast<lang_statement_union_type **> (&p->next_real_file);
  return p;
}

// Replaces a leading "=" or "$SYSROOT" with the sysroot. With the sysroot "/opt/root", "=/lib/a.o"
// becomes "/opt/root/lib/a.o"; with none, or with "/", it becomes "/lib/a.o".
lang_input_statement_type *
lang_queue_input_file (const char *name, lang_input_file_kind kind, const char *target)
{
  if (name != nullptr && (name[0] == '=' || strncmp (name, "$SYSROOT", 8) == 0))
    {
      size_t skip = name[0] == '=' ? 1 : 8;
      const char *rest = name + skip;
      const char *sysroot = zelk_run.program.sysroot;
      char *full = xjoin_strings (sysroot != nullptr && strcmp (sysroot, "/") != 0 ? sysroot : "", rest, nullptr);
      bool saved = zelk_run.input_flags.sysrooted;
      // The prefix is already part of the name, so this statement must not inherit
      // INPUT_SYSROOTED. The old setting is put back for the inputs that follow.
      zelk_run.input_flags.sysrooted = false;
      lang_input_statement_type *p = lang_make_input_statement (full, kind, target, nullptr);
      zelk_run.input_flags.sysrooted = saved;
      return p;
    }
  return lang_make_input_statement (name, kind, target, zelk_run.lang.current_script_file);
}

// Searches the names and aliases of all regions, and returns null only for a null name. An unknown
// region is made on the spot, after a warning if it was not being declared, so callers can go on
// with a usable region.
lang_region_type *
lang_lookup_region (const char *name, bool create)
{
  if (name == nullptr)
    return nullptr;
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next)
      if (strcmp (n->name, name) == 0)
        {
          // A second declaration warns and gets the existing region, so whatever the caller sets
          // next changes the first one.
          if (create)
            zelk_report ("%P:%pS: warning: redeclaration of memory region `%s'\n", nullptr, name);
          return r;
        }
  // The default region needs no declaration and is made silently when it is first used.
  if (!create && strcmp (name, "*default*") != 0)
    zelk_report ("%P:%pS: warning: memory region `%s' not declared\n", nullptr, name);
  auto *r = static_cast<lang_region_type *> (lang_pool_alloc (sizeof (lang_region_type)));
  memset (r, 0, sizeof *r);
  r->name_list.name = lang_pool_strndup (name, strlen (name));
  // All bits set is the largest length, so a region is practically unlimited until a length is
  // given.
  r->length = ~(oxel_size_type) 0;
  *zelk_run.lang.region_list_tail = r;
  zelk_run.lang.region_list_tail = &r->next;
  return r;
}

// An alias is one more name on the region's own list, so both names share a single origin, length
// and set of flags.
void
lang_add_region_alias (const char *alias, const char *region_name)
{
  if (strcmp (alias, "*default*") == 0 || strcmp (region_name, "*default*") == 0)
    zelk_report ("%F%P:%pS: error: alias for default memory region\n", nullptr);
  lang_region_type *found = nullptr;
  // Runs through all regions even after the target is found, because the alias must not clash with
  // any name anywhere.
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next)
      {
        if (strcmp (n->name, alias) == 0)
          zelk_report ("%F%P:%pS: error: redefinition of memory region alias `%s'\n", nullptr, alias);
        if (strcmp (n->name, region_name) == 0)
          found = r;
      }
  if (found == nullptr)
    zelk_report ("%F%P:%pS: error: memory region `%s' for alias `%s' does not exist\n", nullptr, region_name,
                 alias);
  auto *n = static_cast<lang_memory_region_name *> (lang_pool_alloc (sizeof (lang_memory_region_name)));
  n->name = lang_pool_strndup (alias, strlen (alias));
  // Goes in behind the first name, which is embedded in the region and so remains the name it was
  // created with.
  n->next = found->name_list.next;
  found->name_list.next = n;
}

// Each letter sets a flag in flags, or in not_flags while inverted. A '!' flips the sense for all
// letters after it: "rx!w" puts READONLY and CODE into flags and DATA into not_flags.
void
lang_parse_region_attributes (lang_region_type *region, const char *attributes, bool inverted)
{
  for (const char *s = attributes; *s != '\0'; s++)
    {
      flagword flag;
      switch (*s)
        {
        case '!':
          inverted = !inverted;
          continue;
        case 'a': case 'A': flag = ALLOC; break;
        case 'i': case 'I': case 'l': case 'L': flag = LOAD; break;
        case 'r': case 'R': flag = READONLY; break;
        case 'w': case 'W': flag = DATA; break;
        case 'x': case 'X': flag = CODE; break;
        default:
          {
            // The message language has no character directive.
            char shown[2] = { *s, '\0' };
            zelk_report ("%F%P: invalid character %s (%d) in flags\n", shown, *s);
          }
          // Skips the assignments below, since no flag was chosen for this character.
          continue;
        }
      if (inverted)
        region->not_flags |= (uint32_t) flag;
      else
        region->flags |= (uint32_t) flag;
    }
}

namespace
{
// Walks without recursion: an explicit stack of lists to return to.
void
visit_list (void (*fn) (lang_statement_union_type *), lang_statement_union_type *s)
{
  constexpr int LIMIT = 64;
  lang_statement_union_type *stack[LIMIT];
  int depth = 0;
  for (;;)
    {
      // A loop, because the place returned to may itself be the end of its list when the container
      // was the last statement there.
      while (s == nullptr)
        {
          if (depth == 0)
            return;
          s = stack[--depth];
        }
      // The children and the next link are read only after this call, so FN may change them and
      // the walk follows the result.
      fn (s);
      lang_statement_union_type *child = nullptr;
      switch (s->header.kind)
        {
        case lang_library_group_enum:
          child = s->group.children.head;
          break;
        case lang_output_section_enum:
          // The children of a section with constraint -1 are skipped, but FN has already seen the
          // section itself.
          if (s->output_section.constraint != -1)
            child = s->output_section.children.head;
          break;
        case lang_ctor_table_enum:
          // Constructor statements live on one global list, so each such table in the tree leads
          // to the same statements.
          child = zelk_run.lang.constructor_list.head;
          break;
        case lang_section_pattern_enum:
          child = s->pattern.children.head;
          break;
        default:
          break;
        }
      if (child != nullptr && depth < LIMIT)
        {
          stack[depth++] = s->header.next;
          s = child;
        }
      else
        s = s->header.next;
    }
}
}

// Visits START, the statements after it on its list, and what they contain.
void
lang_visit_statements (void (*fn) (lang_statement_union_type *), lang_statement_union_type *start)
{
  visit_list (fn, start);
}

void
lang_visit_all_statements (void (*fn) (lang_statement_union_type *))
{
  visit_list (fn, zelk_run.lang.statement_list.head);
}

// Follows the chain of all input statements and leaves out those without INPUT_REAL, such as
// markers and fake files. The link is read after FN returns, so inputs added at the end during the
// walk are visited too.
void
lang_visit_real_input_files (void (*fn) (lang_input_statement_type *))
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    if ((p->flags & INPUT_REAL) != 0)
      fn (p);
}

// Differs from lang_visit_real_input_files in the list: this one follows file_chain through next.
void
lang_visit_loaded_input_files (void (*fn) (lang_input_statement_type *))
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    if ((p->flags & INPUT_REAL) != 0)
      fn (p);
}
