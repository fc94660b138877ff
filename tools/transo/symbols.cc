// Symbol editing for the copy: which input symbols reach the output and in
// what form. Relocations first mark the symbols they need; the filter then
// renames (redefinitions, renamed sections, leading characters, prefixes),
// applies the strip and discard levels and the name tables, rebinds
// (localize, globalize, weaken) and inserts the --add-symbol symbols. The
// readers of symbol list files and redefinition files and the flag words of
// the section and symbol options live here too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "fnmatch.h"
#include "tool-helpers.h"
#include "transo.h"
#include "xmem.h"

namespace
{
// What one lookup carries through the table walk: the symbol's name and the verdict so far.
// visit_pattern receives it as an untyped pointer, so the walk must be started with an object of
// this type.
struct wildcard_walk
{
  const char *name;
  // Set by a matching plain pattern and cleared by a matching exclusion, so it holds the answer
  // only once the walk has ended.
  bool found;
};

// Tests one table entry against the name. With the patterns foo* and !foobar, the name foobar ends
// as not found whichever entry comes first: the exclusion either clears the earlier match or stops
// the walk before foo* is reached.
int
visit_pattern (void **slot, void *arg)
{
  auto *walk = static_cast<wildcard_walk *> (arg);
  const char *pattern = static_cast<const char *> (*slot);
  if (pattern[0] == '!')
    {
      if (fnmatch (pattern + 1, walk->name, 0) == 0)
        {
          walk->found = false;
          return 0;
        }
    }
  else if (fnmatch (pattern, walk->name, 0) == 0)
    walk->found = true;
  // The walk goes on even after a match, because an exclusion further along may still overrule it.
  return 1;
}

bool
table_empty (htab_table *table)
{
  return table == nullptr || htab_live_count (table) == 0;
}

// A redefinition pair; the table finds it by its old name, which comes
// first so that a pointer to a name can serve as the lookup key.
struct redefinition
{
  // Owned by the pair, like the new name. The hash and comparison functions read this pointer from
  // the very start of the entry, so a field placed before it would break every lookup.
  char *old_name;
  // redefine_targets holds this same pointer without a copy, so the string must not be replaced or
  // freed while that table is still searched.
  char *new_name;
};

// ENTRY is the address of a char pointer and not the text itself: either a stored pair or the
// address of a caller's name variable. Passing a plain string here would hash garbage.
uint32_t
redefinition_hash (const void *entry)
{
  return htab_str_hash (*static_cast<const char *const *> (entry));
}

// Nonzero means equal, the opposite sense of strcmp. Both arguments are read through one extra
// level of pointer, as in redefinition_hash.
int
redefinition_equal (const void *entry, const void *key)
{
  return strcmp (*static_cast<const char *const *> (entry), *static_cast<const char *const *> (key)) == 0;
}

void
redefinition_free (void *entry)
{
  auto *pair = static_cast<redefinition *> (entry);
  free (pair->old_name);
  free (pair->new_name);
  free (pair);
}

// The contents of the list files read so far; the tables point into them,
// so they live until the program ends. They come from malloc, so free
// releases them.
std::vector<std::unique_ptr<char, decltype (&free)>> list_buffers;

// Where --add-symbol entries without a "before" name are appended.
transo_added_symbol **added_symbols_tail = &transo.added_symbols;

// Stores the pointer and not a copy, so NAME must live as long as the table. The callers here pass
// lines of a kept list buffer or the new name owned by a redefinition pair.
void
add_name (htab_table *table, const char *name)
{
  void **slot = htab_slot_for (table, name, HTAB_ADD);
  if (slot == nullptr)
    tool_fatal ("out of memory adding %s", name);
  // A slot that is neither empty nor deleted already holds an equal name; the first pointer stays
  // and the duplicate is ignored.
  if (*slot == HTAB_EMPTY_SLOT || *slot == HTAB_DELETED_SLOT)
    *slot = const_cast<char *> (name);
}
}

htab_table *
transo_new_redefinition_table ()
{
  return htab_make (16, redefinition_hash, redefinition_equal, redefinition_free);
}

// With wildcards off this is one exact lookup, and '*' or '!' in an entry are ordinary characters.
// The wildcard setting is read at lookup time, so it works wherever it stood among the options.
bool
transo_symbol_in_table (const char *name, htab_table *table)
{
  if (table == nullptr)
    return false;
  if (!transo.wildcard)
    return htab_lookup (table, name) != nullptr;
  wildcard_walk walk {name, false};
  // Patterns have to be tried one by one, since the hash of a pattern says nothing about the names
  // it matches.
  htab_walk_no_resize (table, visit_pattern, &walk);
  return walk.found;
}

// Comma-separated WORDS of TEXT looked up in TABLE; an unknown word is
// fatal with the table's list of supported words. PREFIX_MATCH compares a
// word with as many characters of each known word as it has; otherwise
// the lengths must agree. BEFORE, when given, takes "before=NAME".
namespace
{
struct flag_word
{
  const char *word;
  flagword flags;
};

template <size_t N>
flagword
parse_flag_words (const char *text, const flag_word (&table)[N], bool prefix_match, const char *kind,
                  const char *supported, const char **before)
{
  flagword result = 0;
  while (*text != '\0')
    {
      const char *comma = strchr (text, ',');
      size_t len = comma != nullptr ? (size_t) (comma - text) : strlen (text);
      bool known = false;
      // The first match in table order wins, which settles short prefixes: among the section words
      // "co" means code, while "con" can only mean contents.
      for (const flag_word &w : table)
        if ((prefix_match || strlen (w.word) == len) && strncasecmp (w.word, text, len) == 0)
          {
            result |= w.flags;
            known = true;
            break;
          }
      // Tried only when no table word matched. The length of at least 8 demands one character
      // after the seven of "before=", so an empty name is reported as an unknown word.
      if (!known && before != nullptr && len >= 8 && strncasecmp (text, "before=", 7) == 0)
        {
          // A later "before=" replaces an earlier one of the same option.
          free (const_cast<char *> (*before));
          *before = xstr_dup_n (text + 7, len - 7);
          known = true;
        }
      if (!known)
        {
          // The word is not terminated in TEXT, hence the explicit length. This message must come
          // first because the next call ends the run.
          tool_message ("unrecognized %s flag `%.*s'", kind, (int) len, text);
          tool_fatal ("supported flags: %s", supported);
        }
      // Moves past the word and one comma, so "alloc,load," yields ALLOC | LOAD: after the last
      // comma the text is at its end and the loop stops.
      text += len;
      if (*text == ',')
        text++;
    }
  return result;
}
}

// Words may be shortened here: "read" gives READONLY and "ro" gives ROM. Since no place for it is
// passed, "before=" is an unknown word in this list.
flagword
transo_parse_section_flags (const char *text)
{
  static constexpr flag_word words[] = {
    {"alloc", ALLOC},     {"load", LOAD},         {"noload", NEVER_LOAD}, {"readonly", READONLY}, {"debug", DEBUGGING},
    {"code", CODE},       {"data", DATA},         {"rom", ROM},           {"exclude", EXCLUDE},   {"share", PURECODE},
    {"contents", CONTENTS}, {"merge", MERGE},     {"strings", STRINGS},   {"large", ELF_LARGE}};
  return parse_flag_words (text, words, true, "section",
                           "alloc, load, noload, readonly, debug, code, data, rom, exclude, contents, merge, strings, "
                           "(COFF specific) share, (ELF x86-64 specific) large",
                           nullptr);
}

// Words must be given in full, ignoring case; the length test keeps "indirect" apart from
// "indirect-function". *BEFORE must be null or a heap string on entry, because the parser frees it
// before storing a new one.
flagword
transo_parse_symbol_flags (const char *text, const char **before)
{
  static constexpr flag_word words[] = {{"local", SYMBOL_LOCAL},
                                        {"global", SYMBOL_GLOBAL},
                                        {"export", SYMBOL_GLOBAL},
                                        {"debug", SYMBOL_DEBUGGING},
                                        {"function", SYMBOL_FUNCTION},
                                        {"weak", SYMBOL_WEAK},
                                        {"section", SYMBOL_SECTION},
                                        {"constructor", SYMBOL_CONSTRUCTOR},
                                        {"warning", SYMBOL_WARNING},
                                        {"indirect", SYMBOL_INDIRECT},
                                        {"file", SYMBOL_FILE},
                                        {"object", SYMBOL_OBJECT},
                                        {"synthetic", SYMBOL_SYNTHETIC},
                                        {"indirect-function", SYMBOL_INDIRECT_FUNCTION | SYMBOL_FUNCTION},
                                        {"unique-object", SYMBOL_UNIQUE | SYMBOL_OBJECT}};
  return parse_flag_words (text, words, false, "symbol",
                           "local, global, export, debug, function, weak, section, constructor, warning, indirect, "
                           "file, object, synthetic, indirect-function, unique-object, before=<othersym>",
                           before);
}

// Parses name=[section:]value[,flags]. "foo=.text:0x10,global,before=bar" gives the name foo,
// section .text, value 16, flag SYMBOL_GLOBAL and the entry's place before bar.
void
transo_add_symbol_option (const char *text)
{
  const char *equals = strchr (text, '=');
  if (equals == nullptr)
    tool_fatal ("bad format for %s", "--add-symbol");
  // Zeroed memory gives the entry its defaults: no section, no "before" name, no successor, and
  // not yet placed.
  auto *entry = static_cast<transo_added_symbol *> (xmem_alloc_zeroed (1, sizeof (transo_added_symbol)));
  entry->name = xstr_dup_n (text, (size_t) (equals - text));
  const char *colon = strchr (equals + 1, ':');
  // Where the search for the flags starts: behind the colon if there is one, so that a comma in
  // the section name is not taken for the start of the flags.
  const char *rest = colon;
  if (colon != nullptr)
    {
      entry->section = xstr_dup_n (equals + 1, (size_t) (colon - (equals + 1)));
      entry->value = strtol (colon + 1, nullptr, 0);
    }
  else
    {
      entry->value = strtol (equals + 1, nullptr, 0);
      rest = equals;
    }
  const char *comma = strchr (rest + 1, ',');
  // The global default holds only without a flag list. Flags that are given stand alone:
  // "foo=1,function" does not become global.
  entry->flags = comma != nullptr ? transo_parse_symbol_flags (comma + 1, &entry->before) : SYMBOL_GLOBAL;
  // Entries placed before a named symbol are looked for first.
  if (entry->before != nullptr)
    {
      // Keeps the list in two parts: entries with a "before" name in front, the others behind them
      // in command-line order. transo_filter_symbols ends its search at the first entry without a
      // "before" name and relies on this.
      entry->next = transo.added_symbols;
      // On an empty list the tail still points at the list head; left there, the next appended
      // entry would overwrite this one.
      if (transo.added_symbols == nullptr)
        added_symbols_tail = &entry->next;
      transo.added_symbols = entry;
    }
  else
    {
      *added_symbols_tail = entry;
      added_symbols_tail = &entry->next;
    }
  transo.added_symbol_count++;
}

// SOURCE only labels errors and is the option or the file the pair came from. An old name may be
// given once and a new name may be the target once, so two symbols cannot be merged into one name.
// A chain such as a to b and b to c is accepted, and each symbol is renamed one step.
void
transo_add_redefinition (const char *source, const char *old_name, const char *new_name)
{
  void **slot = htab_slot_for (transo.redefine_names, &old_name, HTAB_ADD);
  if (slot == nullptr)
    tool_fatal ("out of memory adding %s", old_name);
  if (*slot != HTAB_EMPTY_SLOT && *slot != HTAB_DELETED_SLOT)
    tool_fatal ("%s: Multiple redefinition of symbol \"%s\"", source, old_name);
  // This lookup touches the other table only. An insertion into redefine_names at this point could
  // move the entries and leave SLOT pointing at the wrong place.
  if (htab_lookup (transo.redefine_targets, new_name) != nullptr)
    tool_fatal ("%s: Symbol \"%s\" is target of more than one redefinition", source, new_name);
  auto *pair = static_cast<redefinition *> (xmem_alloc (sizeof (redefinition)));
  // The pair needs its own copies: the option parser frees its old name after this call, and the
  // file reader reuses its strings for the next line.
  pair->old_name = xstr_dup (old_name);
  pair->new_name = xstr_dup (new_name);
  *slot = pair;
  add_name (transo.redefine_targets, pair->new_name);
}

// Takes one name per line into TABLE, ignoring blanks around it and whatever follows a '#'. The
// buffer is cut up in place and the table gets pointers into it.
void
transo_read_symbol_list_file (const char *file_name, htab_table *table)
{
  int64_t size = tool_file_size (file_name);
  // An empty list does not end the run here. It leaves the status at 1, which copy_one later sees.
  if (size == 0)
    {
      transo.status = 1;
      return;
    }
  FILE *f = fopen (file_name, "rb");
  if (f == nullptr)
    tool_fatal ("cannot open '%s': %s", file_name, strerror (errno));
  // Read to the end rather than trust the size: the file may change.
  size_t capacity = size > 0 ? (size_t) size + 2 : 4096;
  size_t used = 0;
  auto *buffer = static_cast<char *> (xmem_alloc (capacity));
  for (;;)
    {
      // Growing before the read keeps the requested length above zero; a request for no bytes
      // would return 0 and look like the end of the file.
      if (used + 2 >= capacity)
        {
          capacity *= 2;
          buffer = static_cast<char *> (xmem_resize (buffer, capacity));
        }
      size_t got = fread (buffer + used, 1, capacity - 2 - used, f);
      used += got;
      if (got == 0)
        {
          if (ferror (f))
            tool_fatal ("%s: fread failed", file_name);
          break;
        }
    }
  fclose (f);
  // The extra line end lets a last line without one be handled like the others, and the terminator
  // stops the scanning loops.
  buffer[used] = '\n';
  buffer[used + 1] = '\0';
  // Handed over only after the last resize, since a resize may move the buffer and the names added
  // below point into it.
  list_buffers.emplace_back (buffer, free);

  int line_number = 1;
  char *line = buffer;
  while (*line != '\0')
    {
      char *eol = line;
      while (*eol != '\n' && *eol != '\r' && *eol != '\0')
        eol++;
      char *next = eol;
      if (*next != '\0')
        {
          char first = *next;
          *next++ = '\0';
          // "\n\r" and "\r\n" are one line end.
          if ((first == '\n' && *next == '\r') || (first == '\r' && *next == '\n'))
            next++;
        }
      // The comment is cut before the name is looked for, so "foo#x" gives foo and a line of
      // comment alone gives an empty name.
      if (char *comment = strchr (line, '#'); comment != nullptr)
        *comment = '\0';
      char *name = line;
      while (*name == ' ' || *name == '\t')
        name++;
      char *end = name;
      while (*end != ' ' && *end != '\t' && *end != '\0')
        end++;
      char *rest = end;
      while (*rest == ' ' || *rest == '\t')
        rest++;
      // Only a warning: from the line "foo bar" the name foo is still added.
      if (*rest != '\0')
        tool_message ("%s:%d: Ignoring rubbish found on this line", file_name, line_number);
      *end = '\0';
      if (*name != '\0')
        add_name (table, name);
      line = next;
      line_number++;
    }
}

// Reads pairs "old new", one to a line. At the top of the loop C already holds the first character
// of the next line. The last pair needs a line end: "foo bar" cut off by the end of the file is
// fatal.
void
transo_read_redefinitions_file (const char *file_name)
{
  FILE *f = fopen (file_name, "r");
  if (f == nullptr)
    tool_fatal ("couldn't open symbol redefinition file %s (error: %s)", file_name, strerror (errno));
  std::unique_ptr<FILE, int (*) (FILE *)> closer (f, fclose);
  // Takes an int so that EOF stays distinct from the characters. '#' is tested separately because
  // it ends a name but starts a comment.
  auto ends_name = [] (int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == EOF; };
  int line_number = 1;
  std::string old_name, new_name;
  int c = getc (f);
  while (c != EOF)
    {
      old_name.clear ();
      new_name.clear ();
      bool comment = false;
      // Noted before the name is consumed: a '#' in the first column marks a line that may lack
      // both names.
      bool first_is_hash = c == '#';
      bool stop = false;
      // The old name; leading blanks are not skipped, so it may be empty.
      while (!ends_name (c) && c != '#')
        {
          old_name += (char) c;
          c = getc (f);
        }
      if (c == EOF)
        stop = true;
      else
        {
          if (c != '#')
            while (c == ' ' || c == '\t')
              c = getc (f);
          // COMMENT also covers a line that ends after the old name. Both cases go to the shared
          // code below, which checks for the missing new name and then skips to the next line.
          if (c == '#')
            comment = true;
          else if (c == '\n' || c == '\r' || c == '\0')
            comment = true;
          else if (c == EOF)
            stop = true;
          else
            {
              while (!ends_name (c) && c != '#')
                {
                  new_name += (char) c;
                  c = getc (f);
                }
              if (c == EOF)
                stop = true;
              else
                {
                  while (c == ' ' || c == '\t')
                    c = getc (f);
                  if (c == '#')
                    comment = true;
                  else if (c == '\r')
                    {
                      // A '\r' here must be followed by '\n' or by the end of the file; the pair
                      // counts as one line end.
                      c = getc (f);
                      if (c != '\n' && c != EOF)
                        tool_fatal ("%s:%d: garbage found at end of line", file_name, line_number);
                      if (c == '\n')
                        c = getc (f);
                    }
                  else if (c == '\n')
                    c = getc (f);
                  else if (c != EOF)
                    tool_fatal ("%s:%d: garbage found at end of line", file_name, line_number);
                }
            }
        }
      // The loop runs only once a character of the line has been read.
      if (stop)
        tool_fatal ("%s:%d: premature end of file", file_name, line_number);
      if (comment)
        {
          // Reports a line such as "foo" or "foo # note". With "foo bar # note" the new name is
          // set, and the pair is added once the rest is skipped.
          if (!first_is_hash && new_name.empty ())
            tool_fatal ("%s:%d: missing new symbol name", file_name, line_number);
          while (c != '\n' && c != '\r' && c != EOF)
            c = getc (f);
          if (c == '\r')
            {
              c = getc (f);
              if (c == '\n')
                c = getc (f);
            }
          else if (c == '\n')
            c = getc (f);
        }
      if (!old_name.empty ())
        transo_add_redefinition (file_name, old_name.c_str (), new_name.c_str ());
      line_number++;
    }
}

// Tells whether a setting asks for symbols to be dropped, renamed, rebound or added. A new setting
// that makes transo_filter_symbols act belongs here too. keep_file_symbols is left out because it
// only rescues symbols that another setting drops.
bool
transo_symbols_need_filtering ()
{
  // The range test relies on the order of the strip level enumerators, so a new level must be
  // placed with care.
  return transo.discard_level != DISCARD_LEVEL_UNSET
         || (transo.strip_level >= STRIP_LEVEL_DEBUG && transo.strip_level <= STRIP_LEVEL_ALL)
         || transo.localize_hidden || !table_empty (transo.strip_names) || !table_empty (transo.strip_unneeded_names)
         || !table_empty (transo.keep_names) || !table_empty (transo.localize_names)
         || !table_empty (transo.globalize_names) || !table_empty (transo.keep_global_names)
         || !table_empty (transo.weaken_names) || !table_empty (transo.redefine_names)
         || transo.symbol_prefix != nullptr || transo.sections_removed || transo.sections_copied
         || transo.convert_debugging || transo.change_leading_char || transo.remove_leading_char
         || transo.renames != nullptr || transo.weaken || transo.added_symbol_count != 0;
}

// Sets SYMBOL_KEEP on the symbols that the section's relocations refer to. It has to run before
// transo_filter_symbols, where level_keeps and the strip tables look at that flag. A false result
// means the relocations could not be read.
bool
transo_mark_relocation_symbols (oxel *input, asection *section, asymbol **symbols)
{
  if (section->output_section == nullptr)
    return true;
  long bound = oxel_reloc_bound (input, section);
  // The one negative bound that is no failure is -1 with "bad operation": the section is then
  // treated as having no relocations.
  if (bound < 0)
    return bound == -1 && oxel_last_error () == OXEL_ERROR_BAD_OPERATION;
  if (bound == 0)
    return true;
  // The bound is a size in bytes. The array can be freed on return because the mark is put on the
  // symbol and not on the relocation.
  std::unique_ptr<arelent *, decltype (&free)> relocs (static_cast<arelent **> (xmem_alloc ((size_t) bound)), free);
  long count = oxel_read_relocs (input, section, relocs.get (), symbols);
  if (count < 0)
    return false;
  for (long i = 0; i < count; i++)
    {
      asymbol **slot = relocs.get ()[i]->symbol_slot;
      if (slot == nullptr || *slot == nullptr)
        continue;
      asymbol *symbol = *slot;
      // The common, absolute and undefined sections are global objects compared by address; their
      // symbols are shared, so no mark is left on them.
      if (symbol != oxel_com_section.symbol && symbol != oxel_abs_section.symbol && symbol != oxel_und_section.symbol)
        symbol->flags |= SYMBOL_KEEP;
    }
  return true;
}

namespace
{
// The symbol an --add-symbol entry puts into OUTPUT.
asymbol *
new_added_symbol (oxel *output, const transo_added_symbol *entry)
{
  asymbol *symbol = output->vector->new_symbol (output);
  if (symbol == nullptr)
    tool_fatal_library_error (output->filename);
  symbol->name = entry->name;
  symbol->value = (oxel_vma) entry->value;
  symbol->flags = entry->flags;
  // The section is looked up in OUTPUT and so must exist there by now. Without a section name the
  // value is absolute.
  if (entry->section != nullptr)
    {
      symbol->section = oxel_lookup_section (output, entry->section);
      if (symbol->section == nullptr)
        tool_fatal ("Section %s not found", entry->section);
    }
  else
    symbol->section = &oxel_abs_section;
  return symbol;
}

// The new name of NAME from --redefine-sym(s), or null.
const char *
redefined_name (const char *name)
{
  // The table is keyed by the address of a name pointer, hence &name.
  auto *pair = static_cast<redefinition *> (htab_lookup (transo.redefine_names, &name));
  return pair != nullptr ? pair->new_name : nullptr;
}

// Steps 2 and 3 of the filter: redefinitions and renamed sections, then
// leading characters and the prefix. The symbol's name is replaced when it
// changes; a new name lives on the output's arena, which outlasts the write.
void
rename_symbol (oxel *input, oxel *output, asymbol *symbol, bool undefined)
{
  const char *name = symbol->name;
  flagword flags = symbol->flags;
  if (!table_empty (transo.redefine_names) || transo.renames != nullptr)
    {
      if (strcmp (name, "__gnu_lto_slim") == 0 || strcmp (name, "___gnu_lto_slim") == 0)
        tool_fatal ("redefining symbols does not work on LTO-compiled object files");
      // A redefinition by name goes before a section rename. Renames are considered for section
      // symbols only, so that such a symbol follows its section's new name.
      const char *new_name = table_empty (transo.redefine_names) ? nullptr : redefined_name (name);
      if (new_name == nullptr && (flags & SYMBOL_SECTION) != 0)
        for (transo_section_rename *r = transo.renames; r != nullptr; r = r->next)
          if (strcmp (r->old_name, name) == 0)
            {
              new_name = r->new_name;
              break;
            }
      if (new_name != nullptr)
        name = new_name;
    }

  char in_lead = input->vector->symbol_prefix;
  char out_lead = output->vector->symbol_prefix;
  // The test for an empty name matters when the input format has no leading character: both sides
  // would be '\0' and the name would be stepped past its end.
  bool remove = name[0] != '\0' && name[0] == in_lead
                && (transo.change_leading_char
                    || (transo.remove_leading_char
                        && ((flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0 || undefined
                            || symbol->section == &oxel_com_section)));
  // With input '_' and output none, "_foo" becomes "foo"; with input none and output '_', "foo"
  // becomes "_foo". With input '_', a plain "foo" has no leading character to convert and gets
  // none.
  bool add = transo.change_leading_char && out_lead != '\0' && (in_lead == '\0' || name[0] == in_lead);
  // The length stays the same here, so one character is exchanged, in a copy because the old
  // string is not this function's to change.
  if (remove && add && transo.symbol_prefix == nullptr)
    {
      size_t len = strlen (name);
      auto *copy = static_cast<char *> (tool_arena_alloc (output, len + 1));
      memcpy (copy, name, len + 1);
      copy[0] = out_lead;
      name = copy;
    }
  else
    {
      if (remove)
        name++;
      if (add || transo.symbol_prefix != nullptr)
        {
          size_t prefix_len = transo.symbol_prefix != nullptr ? strlen (transo.symbol_prefix) : 0;
          size_t len = strlen (name);
          // Room for the leading character, the prefix, the name and its terminator: '_' with
          // prefix "my_" and name "foo" makes "_my_foo" in 1 + 3 + 3 + 1 = 8 bytes.
          auto *copy = static_cast<char *> (tool_arena_alloc (output, (add ? 1 : 0) + prefix_len + len + 1));
          char *p = copy;
          if (add)
            *p++ = out_lead;
          memcpy (p, transo.symbol_prefix, prefix_len);
          memcpy (p + prefix_len, name, len + 1);
          name = copy;
        }
    }
  symbol->name = name;
}

// Step 4: whether the strip and discard levels keep SYMBOL.
bool
level_keeps (oxel *input, asymbol *symbol, bool relocatable, bool undefined, bool *used_in_reloc)
{
  flagword flags = symbol->flags;
  if (transo.strip_level == STRIP_LEVEL_ALL)
    return false;
  // The mark may sit on the symbol itself or, for a section symbol, on the section's own symbol
  // object, which can be a different one.
  if ((flags & SYMBOL_KEEP) != 0
      || ((flags & SYMBOL_SECTION) != 0 && symbol->section != nullptr && symbol->section->symbol != nullptr
          && (symbol->section->symbol->flags & SYMBOL_KEEP) != 0))
    {
      *used_in_reloc = true;
      return true;
    }
  bool global = (flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0;
  bool common = symbol->section == &oxel_com_section;
  // A relocatable file is still to be linked, so its global and common symbols survive the levels
  // below STRIP_LEVEL_ALL.
  if (relocatable && (global || common))
    return true;
  if (oxel_symbol_type_letter (symbol) == 'I')
    return true;
  if (global || undefined || common)
    return transo.strip_level != STRIP_LEVEL_UNNEEDED;
  if ((flags & SYMBOL_DEBUGGING) != 0)
    return transo.strip_level != STRIP_LEVEL_DEBUG && transo.strip_level != STRIP_LEVEL_UNNEEDED
           && !transo.convert_debugging;
  if (input->vector->flavour == OXEL_FLAVOUR_COFF && symbol->section != nullptr
      && (symbol->section->flags & LINK_ONCE) != 0)
    return true;
  // What is left are ordinary local symbols. They go with the unneeded level, with discard-all, or
  // when they are local labels and only those are discarded.
  return transo.strip_level != STRIP_LEVEL_UNNEEDED && transo.discard_level != DISCARD_LEVEL_ALL
         && !(transo.discard_level == DISCARD_LEVEL_LOCAL_LABELS && oxel_symbol_is_local_label (input, symbol));
}

// Hidden or internal visibility of an ELF symbol read from its table.
bool
is_hidden_elf_symbol (oxel *input, asymbol *symbol)
{
  if (input->vector->flavour != OXEL_FLAVOUR_ELF || (symbol->flags & SYMBOL_SYNTHETIC) != 0)
    return false;
  oxel_symbol_info info;
  oxel_get_symbol_info (input, symbol, &info);
  // The low two bits of the ELF "other" field hold the visibility: 1 is internal and 2 is hidden,
  // while 0 (default) and 3 (protected) do not count.
  unsigned visibility = info.elf_other & 3;
  return info.has_elf_fields && (visibility == 1 || visibility == 2);
}

// Step 8: localize, else globalize, then weaken.
void
rebind (oxel *input, asymbol *symbol, const char *name, bool undefined)
{
  flagword flags = symbol->flags;
  // An undefined symbol is never made local, since its definition lies in another file. A
  // non-empty keep-global table works in reverse: names missing from it are localized.
  if (!undefined && (flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0
      && (transo_symbol_in_table (name, transo.localize_names)
          || (!table_empty (transo.keep_global_names) && !transo_symbol_in_table (name, transo.keep_global_names))
          || (transo.localize_hidden && is_hidden_elf_symbol (input, symbol))))
    {
      flags &= ~(SYMBOL_GLOBAL | SYMBOL_WEAK);
      flags |= SYMBOL_LOCAL;
    }
  else if (!undefined && (flags & (SYMBOL_LOCAL | SYMBOL_FILE)) == SYMBOL_LOCAL
           && transo_symbol_in_table (name, transo.globalize_names))
    {
      flags &= ~SYMBOL_LOCAL;
      flags |= SYMBOL_GLOBAL;
    }
  // Works on the flags as just changed: a symbol localized above is no longer global and is left
  // alone, while one globalized above can go on to become weak.
  if (((flags & (SYMBOL_GLOBAL | SYMBOL_UNIQUE)) != 0 || undefined)
      && (transo.weaken || transo_symbol_in_table (name, transo.weaken_names)))
    {
      flags &= ~(SYMBOL_GLOBAL | SYMBOL_UNIQUE | SYMBOL_WEAK);
      flags |= SYMBOL_WEAK;
    }
  symbol->flags = flags;
}
}

// Fills OUTPUT_SYMBOLS from the *COUNT input symbols and stores the new number in *COUNT. Symbols
// are edited in place, not copied. The array needs room for the input symbols, the added ones and
// a closing null. A false result means a name to strip is used by a relocation.
bool
transo_filter_symbols (oxel *input, oxel *output, asymbol **output_symbols, asymbol **input_symbols, long *count)
{
  bool relocatable = (input->flags & (EXEC_P | DYNAMIC)) == 0;
  long kept = 0;
  for (long i = 0; i < *count; i++)
    {
      asymbol *symbol = input_symbols[i];
      bool undefined = symbol->section == &oxel_und_section;

      // Compares with the name as it was in the input, so this has to stay ahead of the renaming.
      for (transo_added_symbol *p = transo.added_symbols; p != nullptr && p->before != nullptr; p = p->next)
        if (!p->placed && strcmp (p->before, symbol->name) == 0)
          {
            output_symbols[kept++] = new_added_symbol (output, p);
            p->placed = true;
            break;
          }

      // From here on the strip, keep and rebind tables are matched against the new name.
      rename_symbol (input, output, symbol, undefined);
      const char *name = symbol->name;

      bool used_in_reloc = false;
      bool keep = level_keeps (input, symbol, relocatable, undefined, &used_in_reloc);
      if (transo.strip_level != STRIP_LEVEL_ALL && keep)
        {
          if (transo_symbol_in_table (name, transo.strip_names))
            {
              // Asking to strip a symbol that a relocation needs is an error; the strip-unneeded
              // table below quietly leaves such a symbol in.
              if (used_in_reloc)
                {
                  tool_message ("not stripping symbol `%s' because it is named in a relocation", name);
                  return false;
                }
              keep = false;
            }
          else if ((symbol->flags & SYMBOL_KEEP) == 0 && transo_symbol_in_table (name, transo.strip_unneeded_names))
            keep = false;
        }
      // The keep table comes after the strip tables and so overrides them, and it can rescue a
      // symbol even from STRIP_LEVEL_ALL.
      if (!keep
          && ((transo.keep_file_symbols && (symbol->flags & SYMBOL_FILE) != 0)
              || transo_symbol_in_table (name, transo.keep_names)))
        keep = true;
      // Tested last so that no keep rule can hold a symbol whose section will not be in the
      // output.
      if (keep && transo_section_is_removed (input, symbol->section))
        keep = false;
      if (!keep)
        continue;
      rebind (input, symbol, name, undefined);
      output_symbols[kept++] = symbol;
    }

  unsigned n = 0;
  for (transo_added_symbol *p = transo.added_symbols; p != nullptr && n < transo.added_symbol_count;
       p = p->next, n++)
    if (p->before == nullptr)
      output_symbols[kept++] = new_added_symbol (output, p);
    else if (!p->placed)
      tool_fatal ("'before=%s' not found", p->before);
  // The closing null is not included in the count.
  output_symbols[kept] = nullptr;
  *count = kept;
  return true;
}
