// The symbol table: full and short local symbol records on the notes, the
// name hash table, the output-order chain, and the accessors the rest of the
// assembler reads and changes symbols through.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Creates, finds and changes the assembler's symbols, which come in two forms. A short record
// holds a local label's section and value directly and lives in the name table but not on the
// chain; a full record has an object symbol and an extension with its value expression and chain
// links. Accessors branch on the form, and any that needs a full record first calls
// local_symbol_convert, which upgrades the record in place and appends it to the chain.
// symbol_table_begin must run before lookups or creation, and after symbol_table_freeze the chain
// takes no additions through symbol_append or symbol_insert, so no short symbol may be converted
// then.
const char FAKE_LABEL_NAME[] = "L0\001";

struct source_position
{
  // Held as the pointer tessa_source_position returned, with no copy of the text, so the string
  // has to outlive the position map.
  const char *file;
  unsigned line;
};

namespace
{
// One allocation gives a new full symbol both its parts. A converted short symbol gets its
// extension from a separate allocation, so code must reach it through symbol->extension and never
// assume that it follows the base.
struct full_symbol
{
  symbolS base;
  symbol_extension extension;
};
static_assert (sizeof (symbolS) == 40, "the short form is the full form's base");
static_assert (sizeof (symbol_extension) == 72, "extension record size");


// Decides which fields may be read: section and value on a short record, object_symbol and
// extension on a full one. Test it before touching any of the four.
bool
is_short (const symbolS *symbol)
{
  return (symbol->flags & SF_SHORT_FORM) != 0;
}

// Computes the hash on first need and caches it in the symbol, which is why the const is cast
// away. Zero means not computed yet, so a name that really hashes to 0 still gets the right answer
// and is merely hashed again each time.
uint32_t
symbol_entry_hash (const void *entry)
{
  symbolS *symbol = static_cast<symbolS *> (const_cast<void *> (entry));
  if (symbol->hash == 0)
    symbol->hash = htab_str_hash (symbol->name);
  return symbol->hash;
}

// Compares the cached hashes first to avoid most string compares. Both sides must therefore have
// their hash filled in: symbol_hash_enter and hash_find_hashed see to that before calling the
// table.
int
symbol_entry_equal (const void *entry, const void *key)
{
  const symbolS *a = static_cast<const symbolS *> (entry);
  const symbolS *b = static_cast<const symbolS *> (key);
  return a->hash == b->hash && strcmp (a->name, b->name) == 0;
}

asymbol *
make_object_symbol (oxel *owner)
{
  // The format's own record: an ELF symbol carries its size and other
  // fields beyond the generic part.
  asymbol *object = owner->vector->new_symbol (owner);
  if (object == nullptr)
    tessa_fatal_error ("oxel_make_empty_symbol: %s", oxel_error_text (oxel_last_error ()));
  return object;
}

bool
is_local_label_name (const char *name)
{
  return tessa_run.program.tessa_output->vector->is_local_label (tessa_run.program.tessa_output, name);
}

// Warns at most once per symbol, as SF_MULTIBYTE_NOTED records the report. Undefined symbols are
// passed over, so a name first seen in a reference is checked when S_SET_SEGMENT or
// symbol_set_here later gives it a section.
void
multibyte_check (symbolS *symbol)
{
  // The short-form test has to come before the section test, because a short record has no object
  // symbol to read.
  if (tessa_run.settings.multibyte_handling != 2 || is_short (symbol)
      || symbol->object_symbol->section == tessa_run.layout.undefined_section || (symbol->flags & SF_MULTIBYTE_NOTED) != 0)
    return;
  const unsigned char *name = reinterpret_cast<const unsigned char *> (symbol->name);
  if (multibyte_scan (name, name + strlen (symbol->name), false))
    {
      tessa_warning ("symbol '%s' contains multibyte characters", symbol->name);
      symbol->flags |= SF_MULTIBYTE_NOTED;
    }
}

// The name table's slots: a big table is backed by large pages, whose first
// touches are far fewer traps than those of small pages.
void *
symbol_slots_alloc (size_t count, size_t size)
{
  // A request for nothing becomes one byte, so that a null result can only mean failure.
  if (count == 0 || size == 0)
    count = size = 1;
  size_t total;
  if (__builtin_mul_overflow (count, size, &total))
    xmem_fail (count * size);
  void *slots = xmem_alloc_large_pages (total);
  if (slots == nullptr)
    xmem_fail (total);
  // The table expects calloc behaviour from its allocator: every slot starts out null, which marks
  // it empty.
  memset (slots, 0, total);
  return slots;
}

// Looks up through a temporary record that has just the name and hash set, which is all that
// symbol_entry_equal reads. HASH must be htab_str_hash of NAME, or an existing symbol is missed.
symbolS *
hash_find_hashed (const char *name, uint32_t hash)
{
  symbolS probe = {};
  probe.name = name;
  probe.hash = hash;
  return static_cast<symbolS *> (htab_lookup_hashed (tessa_run.symtab.hash, &probe, hash));
}

symbolS *
hash_find (const char *name)
{
  return hash_find_hashed (name, htab_str_hash (name));
}
}

// Starts with an empty chain and name table. The layout's absolute section and its symbol must
// exist already, since the absolute symbol borrows that object symbol. The absolute symbol is
// built in fixed storage and is neither chained nor entered by name here.
void
symbol_table_begin ()
{
  tessa_run.symbol_chain.symbol_root = tessa_run.symbol_chain.symbol_last = nullptr;
  tessa_run.symtab.frozen = false;
  // The null argument means that the table does not free its entries: symbols are allocated on the
  // notes, and dropping the table leaves them alone.
  tessa_run.symtab.hash = htab_new_with_allocator (1024, symbol_entry_hash, symbol_entry_equal, nullptr,
                                         symbol_slots_alloc, free);
  // Symbols are spread over all of the notes: a probe past another name
  // would read that symbol just for its hash.
  if (!htab_keep_hashes (tessa_run.symtab.hash))
    xmem_fail (1024 * sizeof (void *));
  tessa_run.symbol_chain.absolute_symbol = {};
  tessa_run.symtab.absolute_extension = {};
  tessa_run.symbol_chain.absolute_symbol.name = "*ABS*";
  tessa_run.symbol_chain.absolute_symbol.frag = &tessa_run.layout.zero_address_frag;
  tessa_run.symbol_chain.absolute_symbol.object_symbol = tessa_run.layout.absolute_section->symbol;
  tessa_run.symbol_chain.absolute_symbol.extension = &tessa_run.symtab.absolute_extension;
  tessa_run.symtab.absolute_extension.value.op = operatorT::constant;
  tessa_run.symtab.short_created = tessa_run.symtab.short_converted = 0;
  fb_label_advance (-1);
}

// Drops the name table and the position map, not the symbols. Clearing the map pointer lets a
// later symbol_note_position start a new map.
void
symbol_table_end ()
{
  htab_destroy (tessa_run.symtab.hash);
  tessa_run.symtab.hash = nullptr;
  delete tessa_run.symtab.positions;
  tessa_run.symtab.positions = nullptr;
}

// Records where the assembler is now as the symbol's position. Without REPLACE the first position
// recorded wins, because emplace leaves an existing entry alone. If no source file is current, an
// earlier entry stays as it was.
void
symbol_note_position (const symbolS *symbol, bool replace)
{
  if (tessa_run.symtab.positions == nullptr)
    tessa_run.symtab.positions = new std::unordered_map<const symbolS *, source_position>;
  source_position here;
  here.file = tessa_source_position (&here.line);
  if (here.file == nullptr)
    return;
  if (replace)
    (*tessa_run.symtab.positions)[symbol] = here;
  else
    tessa_run.symtab.positions->emplace (symbol, here);
}

// On false the two outputs are left untouched, so the caller must not read them.
bool
symbol_position (const symbolS *symbol, const char **file, unsigned *line)
{
  if (tessa_run.symtab.positions == nullptr)
    return false;
  auto found = tessa_run.symtab.positions->find (symbol);
  if (found == tessa_run.symtab.positions->end ())
    return false;
  *file = found->second.file;
  *line = found->second.line;
  return true;
}

// Builds the symbol for the current location in fixed storage, outside both the chain and the name
// table. It needs tessa_output to be open for the object symbol. It is a full symbol from the
// start, so dot_symbol_follow can update it without a conversion.
void
dot_symbol_setup ()
{
  tessa_run.symbol_chain.dot_symbol = {};
  tessa_run.symtab.dot_extension = {};
  tessa_run.symbol_chain.dot_symbol.name = ".";
  tessa_run.symbol_chain.dot_symbol.frag = &tessa_run.layout.zero_address_frag;
  tessa_run.symbol_chain.dot_symbol.flags = SF_FORWARD_REFERENCE;
  tessa_run.symbol_chain.dot_symbol.extension = &tessa_run.symtab.dot_extension;
  tessa_run.symtab.dot_extension.value.op = operatorT::constant;
  tessa_run.symbol_chain.dot_symbol.object_symbol = make_object_symbol (tessa_run.program.tessa_output);
  tessa_run.symbol_chain.dot_symbol.object_symbol->name = ".";
  tessa_run.symbol_chain.dot_symbol.object_symbol->section = tessa_run.layout.absolute_section;
}

// Copies the name to the notes so that callers may pass a buffer they will reuse.
char *
save_symbol_name (const char *name)
{
  TESSA_ASSERT (name != nullptr);
  char *copy = notes_copy_string (name);
  return copy;
}

namespace
{
// Fills the parts common to new and converted symbols. The extension pointer must be set and the
// short flag clear on entry, and NAME must already be lasting storage, as both the symbol and its
// object symbol keep the pointer.
void
symbol_fill_record (symbolS *symbol, const char *name, segT section, fragS *frag, valueT value)
{
  TESSA_ASSERT (!is_short (symbol));
  symbol->frag = frag;
  symbol->object_symbol = make_object_symbol (tessa_run.program.tessa_output);
  symbol->object_symbol->name = name;
  symbol->object_symbol->section = section;
  symbol->name = name;
  multibyte_check (symbol);
  symbol_store_value (symbol, value);
  // Has to follow symbol_store_value, which sets the operator to constant. A register symbol keeps
  // its number in the addend and changes just the operator.
  if (section == tessa_run.layout.reg_section)
    symbol->extension->value.op = operatorT::register_;
  symbol->extension->next = symbol->extension->previous = nullptr;
}
}

// The result is in neither the chain nor the name table, so symbol_lookup will not find it until
// the caller enters it.
symbolS *
symbol_create_unchained (const char *name, segT section, fragS *frag, valueT value)
{
  const char *saved = save_symbol_name (name);
  full_symbol *record = static_cast<full_symbol *> (notes_calloc (1, sizeof (full_symbol)));
  record->base.extension = &record->extension;
  symbol_fill_record (&record->base, saved, section, frag, value);
  return &record->base;
}

// Adds the symbol at the end of the output order but not to the name table.
// symbol_lookup_or_create and define_label enter it themselves, while temporary symbols stay out
// of reach of lookups.
symbolS *
symbol_create_chained (const char *name, segT section, fragS *frag, valueT value)
{
  symbolS *symbol = symbol_create_unchained (name, section, frag, value);
  symbol_append (symbol, tessa_run.symbol_chain.symbol_last, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
  return symbol;
}

namespace
{
// A short local symbol whose name has HASH (0: not known yet).
symbolS *
local_symbol_create_hashed (const char *name, segT section, fragS *frag, valueT value, uint32_t hash)
{
  // Short symbols go into the name table but not on the chain, so walks with symbol_next miss them
  // until they are converted. local_symbols_resolve_all reaches them through the table instead.
  ++tessa_run.symtab.short_created;
  const char *saved = save_symbol_name (name);
  symbolS *symbol = static_cast<symbolS *> (notes_calloc (1, sizeof (symbolS)));
  symbol->flags = SF_SHORT_FORM;
  symbol->name = saved;
  symbol->frag = frag;
  symbol->section = section;
  symbol->value = value;
  symbol->hash = hash;
  symbol_hash_enter (symbol);
  return symbol;
}
}

symbolS *
local_symbol_create (const char *name, segT section, fragS *frag, valueT value)
{
  return local_symbol_create_hashed (name, section, frag, value, 0);
}

// Turns a short symbol into a full one at the same address, with the same name and hash, so
// pointers to it and its name table entry stay valid. It joins the chain at the end, that is, in
// order of conversion and not of definition. As symbol_append asserts, this cannot be done once
// the table is frozen.
void
local_symbol_convert (symbolS *symbol)
{
  TESSA_ASSERT (is_short (symbol));
  ++tessa_run.symtab.short_converted;
  symbol_extension *extension = static_cast<symbol_extension *> (notes_calloc (1, sizeof (symbol_extension)));
  // Section and value are read out before the extension and object symbol are stored. With 8-byte
  // pointers the fields of both forms cannot lie side by side in a 40-byte record, so the stores
  // below would overwrite them.
  segT section = symbol->section;
  valueT value = symbol->value;
  // The short flag must go before symbol_fill_record and symbol_append, which assert a full
  // symbol. SF_USED is set because symbol_is_used answers true for any short symbol, and the
  // answer should not change with the form.
  symbol->flags = static_cast<uint16_t> ((symbol->flags & ~SF_SHORT_FORM) | SF_USED);
  symbol->extension = extension;
  symbol_fill_record (symbol, symbol->name, section, symbol->frag, value);
  symbol_append (symbol, tessa_run.symbol_chain.symbol_last, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
}

// Makes SYMBOL the one that lookups of its name find. If the name is in the table already, its
// slot is overwritten, which is how symbol_clone puts a replacement in the original's place.
void
symbol_hash_enter (symbolS *symbol)
{
  // Called for its side effect: it fills in symbol->hash, which the next line and later
  // comparisons rely on.
  symbol_entry_hash (symbol);
  void **slot = htab_slot_for_hash (tessa_run.symtab.hash, symbol, symbol->hash, HTAB_ADD);
  if (slot == nullptr)
    xmem_fail (htab_slot_count (tessa_run.symtab.hash) * sizeof (void *));
  *slot = symbol;
}

// A lookup has a side effect: it counts as a direct reference and removes the weak-reference
// target mark. Code that just wants to inspect the symbol should use symbol_lookup_keeping_mark.
symbolS *
symbol_lookup_exact (const char *name)
{
  symbolS *symbol = hash_find (name);
  if (symbol != nullptr)
    symbol_clear_weakref_target (symbol);
  return symbol;
}

symbolS *
symbol_lookup (const char *name)
{
  return symbol_lookup_exact (name);
}

symbolS *
symbol_lookup_keeping_mark (const char *name)
{
  return hash_find (name);
}

// A new name becomes an undefined symbol in the zero address frag: a short one if it is a local
// label and locals are not kept, otherwise a full one on the chain. Callers must cope with either
// form.
symbolS *
symbol_lookup_or_create (const char *name)
{
  // The name's hash serves the search and, for a new symbol, its entry.
  uint32_t hash = htab_str_hash (name);
  symbolS *symbol = hash_find_hashed (name, hash);
  if (symbol != nullptr)
    {
      symbol_clear_weakref_target (symbol);
      return symbol;
    }
  if (!tessa_run.settings.keep_locals && is_local_label_name (name))
    return local_symbol_create_hashed (name, tessa_run.layout.undefined_section, &tessa_run.layout.zero_address_frag, 0, hash);
  symbol = symbol_create_chained (name, tessa_run.layout.undefined_section, &tessa_run.layout.zero_address_frag, 0);
  // Storing the hash first saves symbol_hash_enter from hashing the name a second time.
  symbol->hash = hash;
  symbol_hash_enter (symbol);
  return symbol;
}

symbolS *
symbol_make_undefined (const char *name)
{
  return symbol_create_chained (name, tessa_run.layout.undefined_section, &tessa_run.layout.zero_address_frag, 0);
}

// All temporary symbols share one name, which works because they are never entered in the name
// table. The \001 in that name makes symbol_is_local treat them as local even when locals are
// kept.
symbolS *
temp_symbol_at (segT section, fragS *frag, valueT value)
{
  return symbol_create_chained (FAKE_LABEL_NAME, section, frag, value);
}

// Copies a symbol into a new full record with its own extension and object symbol. With REPLACE,
// the clone takes over the chain position and the name, and the original lives on as a detached
// local symbol for those who already point to it. Without it, the original stays in place and the
// clone is the detached one.
symbolS *
symbol_clone (symbolS *symbol, bool replace)
{
  TESSA_ASSERT (symbol != &tessa_run.symbol_chain.dot_symbol);
  if (is_short (symbol))
    local_symbol_convert (symbol);
  full_symbol *record = static_cast<full_symbol *> (notes_calloc (1, sizeof (full_symbol)));
  symbolS *clone = &record->base;
  *clone = *symbol;
  // The structure copy above also copied the extension pointer. Without a separate extension,
  // changing the clone's value or links would change the original's.
  record->extension = *symbol->extension;
  clone->extension = &record->extension;

  asymbol *source = symbol->object_symbol;
  asymbol *object = make_object_symbol (source->owner);
  object->name = source->name;
  object->section = source->section;
  // The section-symbol flag is dropped because the copy is an ordinary symbol, not the section's
  // own.
  object->flags = source->flags & ~SYMBOL_SECTION;
  object->value = source->value;
  clone->object_symbol = object;
  obj_elf_clone_symbol_data (clone, symbol);
  if (tessa_run.symtab.positions != nullptr)
    {
      auto found = tessa_run.symtab.positions->find (symbol);
      if (found != tessa_run.symtab.positions->end ())
        {
          // Copied out first, since inserting the clone may rehash the map and invalidate the
          // iterator.
          source_position where = found->second;
          (*tessa_run.symtab.positions)[clone] = where;
        }
    }

  if (replace)
    {
      // The clone already holds the original's links, so just the neighbours need changing. For a
      // chain A, B, C with B replaced by B2, A's next and C's previous become B2; at either end
      // the root or last pointer is changed instead.
      symbol_extension *ext = symbol->extension;
      if (tessa_run.symbol_chain.symbol_root == symbol)
        tessa_run.symbol_chain.symbol_root = clone;
      else if (ext->previous != nullptr)
        ext->previous->extension->next = clone;
      if (tessa_run.symbol_chain.symbol_last == symbol)
        tessa_run.symbol_chain.symbol_last = clone;
      else if (ext->next != nullptr)
        ext->next->extension->previous = clone;
      symbol_make_local_binding (symbol);
      // Links to itself mark a detached symbol: symbol_is_shadow looks for them and
      // symbol_is_chained rejects them. This must come after the neighbours have been found
      // through these same links.
      ext->next = ext->previous = symbol;
      symbol_hash_enter (clone);
    }
  else
    {
      symbol_make_local_binding (clone);
      clone->extension->next = clone->extension->previous = clone;
    }
  return clone;
}

// Links SYMBOL in after AFTER and moves *last if AFTER was the end. A null AFTER means an empty
// chain: SYMBOL becomes both ends, and whatever *root and *last held is dropped.
void
symbol_append (symbolS *symbol, symbolS *after, symbolS **root, symbolS **last)
{
  TESSA_ASSERT (!tessa_run.symtab.frozen && !is_short (symbol) && (after == nullptr || !is_short (after)));
  if (after == nullptr)
    {
      *root = *last = symbol;
      symbol->extension->next = symbol->extension->previous = nullptr;
      return;
    }
  symbol->extension->next = after->extension->next;
  if (symbol->extension->next != nullptr)
    symbol->extension->next->extension->previous = symbol;
  else
    *last = symbol;
  after->extension->next = symbol;
  symbol->extension->previous = after;
}

// The mirror of symbol_append: links SYMBOL in before BEFORE and moves *root if BEFORE was the
// start. A null BEFORE again starts a new chain.
void
symbol_insert (symbolS *symbol, symbolS *before, symbolS **root, symbolS **last)
{
  TESSA_ASSERT (!tessa_run.symtab.frozen && !is_short (symbol) && (before == nullptr || !is_short (before)));
  if (before == nullptr)
    {
      *root = *last = symbol;
      symbol->extension->next = symbol->extension->previous = nullptr;
      return;
    }
  symbol->extension->previous = before->extension->previous;
  if (symbol->extension->previous != nullptr)
    symbol->extension->previous->extension->next = symbol;
  else
    *root = symbol;
  before->extension->previous = symbol;
  symbol->extension->next = before;
}

// Unlinks SYMBOL but leaves its own links as they were, so a walk standing on it can still go on
// to symbol_next. Removing the sole symbol sets both *root and *last to null.
void
symbol_remove (symbolS *symbol, symbolS **root, symbolS **last)
{
  TESSA_ASSERT (!is_short (symbol));
  symbolS *next = symbol->extension->next;
  symbolS *previous = symbol->extension->previous;
  if (*root == symbol)
    *root = next;
  if (*last == symbol)
    *last = previous;
  if (next != nullptr)
    next->extension->previous = previous;
  if (previous != nullptr)
    previous->extension->next = next;
}

symbolS *
symbol_next (symbolS *symbol)
{
  TESSA_ASSERT (!is_short (symbol));
  return symbol->extension->next;
}

symbolS *
symbol_previous (symbolS *symbol)
{
  TESSA_ASSERT (!is_short (symbol));
  return symbol->extension->previous;
}

// Checks that each link forward is matched by one back and that the walk ends at LAST. An empty
// chain returns at once, without a look at LAST.
void
verify_symbol_chain (symbolS *root, symbolS *last)
{
  if (root == nullptr)
    return;
  symbolS *symbol = root;
  for (; symbol_next (symbol) != nullptr; symbol = symbol_next (symbol))
    {
      TESSA_ASSERT (!is_short (symbol) && symbol->object_symbol != nullptr);
      TESSA_ASSERT (symbol_next (symbol)->extension->previous == symbol);
    }
  TESSA_ASSERT (symbol == last);
}

// Tells membership without a walk: each neighbour must point back at the symbol, and where there
// is no neighbour the symbol must be that end of the chain. A removed symbol fails, because its
// old neighbours no longer point to it.
bool
symbol_is_chained (symbolS *symbol, symbolS *root, symbolS *last)
{
  if (is_short (symbol))
    return false;
  symbolS *next = symbol->extension->next, *previous = symbol->extension->previous;
  if (next == symbol || previous == symbol)
    return false;
  bool forward = next != nullptr ? next->extension->previous == symbol : symbol == last;
  bool backward = previous != nullptr ? previous->extension->next == symbol : symbol == root;
  return forward && backward;
}

bool
symbol_is_shadow (symbolS *symbol)
{
  return !is_short (symbol) && symbol->extension->next == symbol;
}

void
symbol_table_statistics (FILE *stream)
{
  table_statistics (stream, "symbol table", tessa_run.symtab.hash);
  fprintf (stream, "%lu mini local symbols created, %lu converted\n", tessa_run.symtab.short_created,
           tessa_run.symtab.short_converted);
}

// ---------------------------------------------------------------------------
// Accessors.

void
symbol_store_value (symbolS *symbol, valueT value)
{
  if (is_short (symbol))
    {
      symbol->value = value;
      return;
    }
  expressionS &e = symbol->extension->value;
  e.op = operatorT::constant;
  e.addend = static_cast<offsetT> (value);
  e.is_unsigned = 0;
  symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFR);
}

// Returns the live expression, so writes through the pointer change the symbol directly, without
// the flag updates that symbol_store_value_expr makes. Asking is enough to convert a short symbol
// and put it on the chain.
expressionS *
symbol_value_expr (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  return &symbol->extension->value;
}

void
symbol_store_value_expr (symbolS *symbol, const expressionS *expression)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->extension->value = *expression;
  symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFR);
}

segT
symbol_section_of (const symbolS *symbol)
{
  return is_short (symbol) ? symbol->section : symbol->object_symbol->section;
}

void
S_SET_SEGMENT (symbolS *symbol, segT section)
{
  if (is_short (symbol))
    {
      symbol->section = section;
      return;
    }
  asymbol *object = symbol->object_symbol;
  // A section symbol may be set to its own section but never moved to another.
  TESSA_ASSERT ((object->flags & SYMBOL_SECTION) == 0 || object->section == section);
  object->section = section;
  multibyte_check (symbol);
}

fragS *
symbol_frag_of (const symbolS *symbol)
{
  return symbol->frag;
}

void
symbol_store_frag (symbolS *symbol, fragS *frag)
{
  symbol->frag = frag;
  symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFR);
}

const char *
symbol_name_of (const symbolS *symbol)
{
  return symbol->name;
}

bool
symbol_is_defined (const symbolS *symbol)
{
  return symbol_section_of (symbol) != tessa_run.layout.undefined_section;
}

bool
symbol_is_equated (const symbolS *symbol)
{
  return !is_short (symbol) && symbol->extension->value.op == operatorT::symbol;
}

bool
symbol_is_common (const symbolS *symbol)
{
  return !is_short (symbol) && symbol->object_symbol->section == &oxel_com_section;
}

// Beyond being equated, the symbol must either be resolved with a right-hand symbol left in its
// expression, or be undefined or common itself.
bool
symbol_is_equated_for_reloc (const symbolS *symbol)
{
  if (!symbol_is_equated (symbol))
    return false;
  return ((symbol->flags & SF_RESOLVED) != 0 && symbol->extension->value.right_symbol != nullptr)
         || !symbol_is_defined (symbol) || symbol_is_common (symbol);
}

bool
symbol_is_debug (const symbolS *symbol)
{
  return !is_short (symbol) && (symbol->object_symbol->flags & SYMBOL_DEBUGGING) != 0;
}

bool
S_IS_EXTERNAL (const symbolS *symbol)
{
  if (is_short (symbol))
    return false;
  flagword flags = symbol->object_symbol->flags;
  TESSA_ASSERT ((flags & SYMBOL_LOCAL) == 0 || (flags & SYMBOL_GLOBAL) == 0);
  return (flags & SYMBOL_GLOBAL) != 0;
}

bool
symbol_is_weak (const symbolS *symbol)
{
  if (is_short (symbol))
    return false;
  // Weak-reference aliases answer for their target.
  for (int depth = 0; (symbol->flags & SF_WEAKREFR) != 0 && depth < 1000; ++depth)
    {
      const symbolS *target = symbol->extension->value.left_symbol;
      if (target == nullptr || is_short (target))
        break;
      symbol = target;
    }
  return (symbol->object_symbol->flags & SYMBOL_WEAK) != 0;
}

// The order of the tests matters: a global symbol is never local whatever its name, and the
// control characters that mark generated labels are looked for before keep_locals, so that setting
// does not keep generated labels.
bool
symbol_is_local (const symbolS *symbol)
{
  if (is_short (symbol))
    return true;
  if (S_IS_EXTERNAL (symbol))
    return false;
  asymbol *object = symbol->object_symbol;
  if (object->section == tessa_run.layout.reg_section)
    return true;
  if (tessa_run.settings.strip_local_absolute && (object->flags & SYMBOL_FILE) == 0
      && object->section == tessa_run.layout.absolute_section)
    return true;
  const char *name = symbol->name;
  if (name == nullptr || symbol_is_debug (symbol))
    return false;
  if (strchr (name, '\001') != nullptr || strchr (name, '\002') != nullptr)
    return true;
  if (tessa_run.settings.keep_locals)
    return false;
  if (oxel_symbol_is_local_label (tessa_run.program.tessa_output, object))
    return true;
  return tessa_run.settings.mri && name[0] == '?' && name[1] == '?';
}

// An undefined or common symbol always needs a relocation, as does an indirect function. STRICT
// adds weak and global symbols, even those defined here.
bool
symbol_forces_reloc (const symbolS *symbol, bool strict)
{
  if (!is_short (symbol))
    {
      flagword flags = symbol->object_symbol->flags;
      if ((strict && (symbol_is_weak (symbol) || S_IS_EXTERNAL (symbol)))
          || (flags & SYMBOL_INDIRECT_FUNCTION) != 0)
        return true;
    }
  segT section = symbol_section_of (symbol);
  return section == tessa_run.layout.undefined_section || section == &oxel_com_section;
}

bool
symbol_is_resolved (const symbolS *symbol)
{
  return (symbol->flags & SF_RESOLVED) != 0;
}

bool
symbol_is_used (const symbolS *symbol)
{
  return is_short (symbol) || (symbol->flags & SF_USED) != 0;
}

// Marks the symbol and, through weak-reference aliases, each target in turn. It stops at a short
// symbol, which counts as used anyway, and the limit guards against circular aliases.
void
symbol_note_use (symbolS *symbol)
{
  for (int depth = 0; symbol != nullptr && !is_short (symbol) && depth < 1000; ++depth)
    {
      symbol->flags |= SF_USED;
      if ((symbol->flags & SF_WEAKREFR) == 0)
        break;
      symbol = symbol->extension->value.left_symbol;
    }
}

bool
symbol_is_volatile (const symbolS *symbol)
{
  return (symbol->flags & SF_VOLATILE) != 0;
}

void
symbol_mark_volatile (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->flags |= SF_VOLATILE;
}

bool
symbol_is_forward_ref (const symbolS *symbol)
{
  return (symbol->flags & SF_FORWARD_REFERENCE) != 0;
}

void
symbol_mark_forward_ref (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->flags |= SF_FORWARD_REFERENCE;
}

// Undoes symbol_set_weakref_target on a direct reference: the weak binding becomes local. A symbol
// without the mark returns early, so one that is weak for another reason keeps its binding.
void
symbol_clear_weakref_target (symbolS *symbol)
{
  if (is_short (symbol) || (symbol->flags & SF_WEAKREFD) == 0)
    return;
  symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFD);
  asymbol *object = symbol->object_symbol;
  if ((object->flags & SYMBOL_WEAK) != 0)
    object->flags = (object->flags & ~SYMBOL_WEAK) | SYMBOL_LOCAL;
}

void
symbol_set_weakref_target (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->flags |= SF_WEAKREFD;
  asymbol *object = symbol->object_symbol;
  object->flags = (object->flags | SYMBOL_WEAK) & ~(SYMBOL_LOCAL | SYMBOL_GLOBAL);
}

// Store the alias's expression before calling this: symbol_store_value_expr clears SF_WEAKREFR,
// and symbol_note_use finds the target through that expression.
void
symbol_set_weakref_alias (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->flags |= SF_WEAKREFR;
  // An alias already used makes its targets used too.
  if ((symbol->flags & SF_USED) != 0)
    symbol_note_use (symbol);
}

void
symbol_clear_volatile (symbolS *symbol)
{
  symbol->flags &= static_cast<uint16_t> (~SF_VOLATILE);
}

// Adds the function and object kinds of FROM to those TO already has and removes none. Both
// symbols end up in full form and on the chain.
void
symbol_inherit_attributes (symbolS *to, symbolS *from)
{
  if (is_short (to))
    local_symbol_convert (to);
  if (is_short (from))
    local_symbol_convert (from);
  constexpr flagword kinds = SYMBOL_FUNCTION | SYMBOL_OBJECT | SYMBOL_INDIRECT_FUNCTION;
  to->object_symbol->flags |= from->object_symbol->flags & kinds;
  // An alias of a function needs its size and local entry as well.
  obj_elf_inherit_symbol_attrs (to, from);
}

void
symbol_make_global (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  asymbol *object = symbol->object_symbol;
  // Weak binding wins over a request for global, and symbol_make_local_binding yields to it in the
  // same way.
  if ((object->flags & SYMBOL_WEAK) != 0)
    return;
  if ((object->flags & SYMBOL_SECTION) != 0)
    {
      tessa_warning ("can't make section symbol global");
      return;
    }
  if (object->section == tessa_run.layout.reg_section)
    {
      tessa_error ("can't make register symbol global");
      return;
    }
  object->flags = (object->flags | SYMBOL_GLOBAL) & ~(SYMBOL_LOCAL | SYMBOL_WEAK);
}

void
symbol_make_local_binding (symbolS *symbol)
{
  if (is_short (symbol))
    return;
  asymbol *object = symbol->object_symbol;
  if ((object->flags & SYMBOL_WEAK) != 0)
    return;
  object->flags = (object->flags | SYMBOL_LOCAL) & ~(SYMBOL_GLOBAL | SYMBOL_WEAK);
}

void
symbol_make_thread_local (symbolS *symbol)
{
  segT section = symbol_section_of (symbol);
  asymbol *object = symbol_object_sym (symbol);
  if ((section->flags & IS_COMMON) != 0 && (object->flags & SYMBOL_THREAD_LOCAL) != 0)
    return;
  // The flag is set before the checks, so it stays on even when an error is reported.
  object->flags |= SYMBOL_THREAD_LOCAL;
  if ((object->flags & SYMBOL_FUNCTION) != 0)
    tessa_error ("Accessing function `%s' as thread-local object", symbol_name_of (symbol));
  else if (section != tessa_run.layout.undefined_section && (section->flags & THREAD_LOCAL) == 0)
    tessa_error ("Accessing `%s' as thread-local object", symbol_name_of (symbol));
}

void
local_symbols_resolve_all ()
{
  // Handles just the symbols still in short form, because those are not on the chain. Returning 1
  // keeps the walk going.
  auto resolve_short = [] (void **slot, void *) -> int {
    symbolS *symbol = static_cast<symbolS *> (*slot);
    if (is_short (symbol))
      resolve_symbol_value (symbol);
    return 1;
  };
  htab_walk_no_resize (tessa_run.symtab.hash, resolve_short, nullptr);
}

bool
symbol_table_frozen ()
{
  return tessa_run.symtab.frozen;
}

// From here symbol_append and symbol_insert assert, and so does everything that converts a short
// symbol or creates a chained one. symbol_table_begin is what clears the flag again.
void
symbol_table_freeze ()
{
  tessa_run.symtab.frozen = true;
}

// Never returns a short symbol's missing object symbol: it converts first. A mere query through
// here can therefore add to the chain, and must not be made on a short symbol after the freeze.
asymbol *
symbol_object_sym (symbolS *symbol)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  return symbol->object_symbol;
}

void
symbol_store_object_sym (symbolS *symbol, asymbol *object)
{
  if (is_short (symbol))
    local_symbol_convert (symbol);
  // A section's own symbol is never replaced.
  if (symbol->object_symbol != nullptr && (symbol->object_symbol->flags & SYMBOL_SECTION) != 0)
    return;
  symbol->object_symbol = object;
}

bool
symbol_is_reloc_used (const symbolS *symbol)
{
  return !is_short (symbol) && (symbol->flags & SF_USED_IN_RELOC) != 0;
}

void
symbol_note_reloc_use (symbolS *symbol)
{
  // A relocation needs the full symbol, which joins the chain now.
  if (is_short (symbol))
    local_symbol_convert (symbol);
  symbol->flags |= SF_USED_IN_RELOC;
}

bool
symbol_is_weakref_alias (const symbolS *symbol)
{
  return (symbol->flags & SF_WEAKREFR) != 0;
}

bool
symbol_is_weakref_target (const symbolS *symbol)
{
  return (symbol->flags & SF_WEAKREFD) != 0;
}

bool
symbol_is_section_symbol (const symbolS *symbol)
{
  return !is_short (symbol) && (symbol->object_symbol->flags & SYMBOL_SECTION) != 0;
}

bool
symbol_is_register (const symbolS *symbol)
{
  return symbol_section_of (symbol) == tessa_run.layout.reg_section;
}

void
symbol_set_here (symbolS *symbol)
{
  // The stores of S_SET_SEGMENT, symbol_store_value and symbol_store_frag,
  // in one place: the dot symbol is set here for every statement and every
  // expression.
  segT section = tessa_run.layout.now_seg;
  if (is_short (symbol))
    {
      symbol->section = section;
      symbol->value = frag_now_offset ();
    }
  else
    {
      asymbol *object = symbol->object_symbol;
      TESSA_ASSERT ((object->flags & SYMBOL_SECTION) == 0 || object->section == section);
      object->section = section;
      multibyte_check (symbol);
      expressionS &e = symbol->extension->value;
      e.op = operatorT::constant;
      e.addend = static_cast<offsetT> (frag_now_offset ());
      e.is_unsigned = 0;
    }
  symbol->frag = tessa_run.layout.frag_now;
  symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFR);
}

void
dot_symbol_follow ()
{
  // Every expression sets it, and between the expressions of one statement
  // it seldom moves: when all that symbol_set_here would store is stored
  // already, nothing is (its name has no multibyte characters to report).
  symbolS *dot = &tessa_run.symbol_chain.dot_symbol;
  // Each test matches one store in symbol_set_here, so a field added there needs a test here. With
  // dot at offset 8, a second expression at offset 8 stores nothing; once 4 bytes are emitted the
  // offset is 12, the addend differs, and dot is set again.
  if (!is_short (dot) && dot->frag == tessa_run.layout.frag_now && dot->object_symbol->section == tessa_run.layout.now_seg
      && (dot->flags & SF_WEAKREFR) == 0)
    {
      const expressionS &e = dot->extension->value;
      if (e.op == operatorT::constant && e.is_unsigned == 0 && e.addend == static_cast<offsetT> (frag_now_offset ()))
        return;
    }
  symbol_set_here (dot);
}

// Reads a location without converting the symbol. A full symbol must already have a constant
// value, so one equated to an expression has to be resolved first.
void
symbol_get_frag_and_value (const symbolS *symbol, fragS **frag, valueT *value)
{
  *frag = symbol->frag;
  if (is_short (symbol))
    {
      *value = symbol->value;
      return;
    }
  TESSA_ASSERT (symbol->extension->value.op == operatorT::constant);
  *value = static_cast<valueT> (symbol->extension->value.addend);
}

symbolS *
temp_symbol_here ()
{
  return temp_symbol_at (tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset ());
}

namespace
{
// Defines SYMBOL at the current location.
void
define_here (symbolS *symbol)
{
  symbol_store_frag (symbol, tessa_run.layout.frag_now);
  symbol_store_value (symbol, frag_now_offset ());
  S_SET_SEGMENT (symbol, tessa_run.layout.now_seg);
}

// Lets define_label accept a repeated definition at the very same place. Frag, section and offset
// must all agree, and a full symbol whose value is not a constant never matches.
bool
already_here (const symbolS *symbol)
{
  valueT value;
  fragS *frag;
  if (is_short (symbol))
    value = symbol->value;
  else if (symbol->extension->value.op == operatorT::constant)
    value = static_cast<valueT> (symbol->extension->value.addend);
  else
    return false;
  frag = symbol->frag;
  return frag == tessa_run.layout.frag_now && symbol_section_of (symbol) == tessa_run.layout.now_seg && value == frag_now_offset ();
}
}

// Defines NAME at the current location and returns the symbol to use, which may be a clone and not
// the one first found. A new or undefined symbol is simply placed, a volatile one is replaced, a
// common one may merge with its definition, and anything else must already be here or is an error.
symbolS *
define_label (const char *name)
{
  // Done before the lookup, so a non-local label has this effect even if its definition then
  // fails.
  if (!is_local_label_name (name))
    dollar_labels_forget ();

  symbolS *symbol = symbol_lookup (name);
  if (symbol != nullptr)
    {
      symbol->flags &= static_cast<uint16_t> (~SF_WEAKREFR);
      if (is_short (symbol))
        {
          // A short label may be defined once. Defined at offset 4 and met again at offset 8, it
          // is reported and keeps offset 4; met again still at offset 4, it passes.
          if (symbol->section != tessa_run.layout.undefined_section && !already_here (symbol))
            {
              tessa_error ("symbol `%s' is already defined", name);
              return symbol;
            }
          define_here (symbol);
        }
      else if ((symbol_section_of (symbol) == tessa_run.layout.undefined_section
                && symbol->extension->value.op != operatorT::symbol)
               || symbol_is_common (symbol) || symbol_is_volatile (symbol))
        {
          if (symbol_is_volatile (symbol))
            {
              // Earlier references hold the old record and must keep the old value, so the name
              // moves to a clone. Its value is set to 0 to make it take the define_here branch
              // below.
              symbol = symbol_clone (symbol, true);
              symbol_store_value (symbol, 0);
              symbol->flags &= static_cast<uint16_t> (~SF_VOLATILE);
            }
          // For a common symbol this number is its size, not an address. An expression that is not
          // a constant counts as 0 and is simply defined here.
          valueT value = symbol->extension->value.op == operatorT::constant
                           ? static_cast<valueT> (symbol->extension->value.addend)
                           : 0;
          segT section = symbol_section_of (symbol);
          if (value == 0)
            define_here (symbol);
          else if (((!symbol_is_debug (symbol) && (section == tessa_run.layout.undefined_section || symbol_is_common (symbol))
                     && S_IS_EXTERNAL (symbol))
                    || section == tessa_run.layout.bss_section)
                   && (tessa_run.layout.now_seg == tessa_run.layout.data_section || tessa_run.layout.now_seg == tessa_run.layout.bss_section
                       || tessa_run.layout.now_seg == section))
            {
              // A common symbol's size meets its definition.
              if (tessa_run.layout.now_seg == tessa_run.layout.data_section)
                define_here (symbol);
              else if (frag_now_offset () > value)
                symbol_store_value (symbol, frag_now_offset ());
            }
          else
            tessa_error ("symbol `%s' is already defined as \"%s\"/%s%ld", name, section->name, "",
                         static_cast<long> (value));
        }
      else if (!already_here (symbol))
        {
          tessa_error ("symbol `%s' is already defined", name);
          // After the error the first definition stands: the clone is placed here and returned,
          // but it is neither chained nor entered, so lookups still find the original.
          symbol = symbol_clone (symbol, false);
          define_here (symbol);
        }
    }
  else if (!tessa_run.settings.keep_locals && is_local_label_name (name))
    symbol = local_symbol_create (name, tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset ());
  else
    {
      symbol = symbol_create_chained (name, tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset ());
      symbol_hash_enter (symbol);
    }

  // Inside an MRI common block a label is not an address but an offset from the block's symbol. If
  // that symbol's value is now 12, the label becomes the expression block plus 12, with the zero
  // address frag and the expression section. This needs the extension, hence the conversion of a
  // short symbol.
  if (tessa_run.layout.mri_common_symbol != nullptr)
    {
      if (is_short (symbol))
        local_symbol_convert (symbol);
      expressionS &e = symbol->extension->value;
      e = {};
      e.op = operatorT::symbol;
      e.left_symbol = tessa_run.layout.mri_common_symbol;
      e.addend = static_cast<offsetT> (symbol_value_of (tessa_run.layout.mri_common_symbol));
      symbol->frag = &tessa_run.layout.zero_address_frag;
      S_SET_SEGMENT (symbol, tessa_run.layout.expr_section);
      symbol->flags |= SF_IN_MRI_COMMON;
    }
  ppc_track_label (symbol);
  return symbol;
}
