// What the copy asks of symbol editing: membership in the name tables, the
// section flag words of --set-section-flags and --rename-section, and the
// decision whether the symbols must be filtered. The filter itself (keeping,
// stripping, renaming and rebinding symbols) is not part of this build yet:
// a copy that needs it stops with a message saying so rather than write an
// output whose symbols ignore what was asked.
#include <cstring>
#include <strings.h>

#include "fnmatch.h"
#include "tool-helpers.h"
#include "transo.h"

namespace
{
struct wildcard_walk
{
  const char *name;
  bool found;
};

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
  return 1;
}

bool
table_empty (htab_table *table)
{
  return table == nullptr || htab_live_count (table) == 0;
}
}

bool
transo_symbol_in_table (const char *name, htab_table *table)
{
  if (table == nullptr)
    return false;
  if (!transo.wildcard)
    return htab_lookup (table, name) != nullptr;
  wildcard_walk walk {name, false};
  htab_walk_no_resize (table, visit_pattern, &walk);
  return walk.found;
}

flagword
transo_parse_section_flags (const char *text)
{
  static constexpr struct
  {
    const char *word;
    flagword flags;
  } words[] = {{"alloc", ALLOC},      {"load", LOAD},          {"noload", NEVER_LOAD}, {"readonly", READONLY},
               {"debug", DEBUGGING},  {"code", CODE},          {"data", DATA},         {"rom", ROM},
               {"exclude", EXCLUDE},  {"share", PURECODE},     {"contents", CONTENTS}, {"merge", MERGE},
               {"strings", STRINGS},  {"large", 0x10000000}};
  flagword result = 0;
  while (*text != '\0')
    {
      const char *comma = strchr (text, ',');
      size_t len = comma != nullptr ? (size_t) (comma - text) : strlen (text);
      bool known = false;
      for (const auto &w : words)
        if (strncasecmp (w.word, text, len) == 0)
          {
            result |= w.flags;
            known = true;
            break;
          }
      if (!known)
        {
          tool_message ("unrecognized section flag `%.*s'", (int) len, text);
          tool_fatal ("supported flags: %s", "alloc, load, noload, readonly, debug, code, data, rom, exclude, "
                                              "contents, merge, strings, (COFF specific) share, "
                                              "(ELF x86-64 specific) large");
        }
      text += len;
      if (*text == ',')
        text++;
    }
  return result;
}

bool
transo_symbols_need_filtering ()
{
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

namespace
{
bool
symbol_editing_not_built (oxel *input)
{
  tool_message ("%s: error: this copy needs symbol editing (strip levels, discarding, symbol names, removed, "
                "copied or renamed sections), which this build does not support yet",
                oxel_get_archive_filename (input));
  return false;
}
}

bool
transo_mark_relocation_symbols (oxel *input, asection *, asymbol **)
{
  return symbol_editing_not_built (input);
}

bool
transo_filter_symbols (oxel *input, oxel *, asymbol **, asymbol **, long *)
{
  return symbol_editing_not_built (input);
}
