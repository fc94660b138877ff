// Symbols: the output symbol table, compiler-local labels, the one-letter
// classes the symbol listers print, value-and-flags printing and the generic
// compact symbol tables.
#include "oxel-internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "char-tables.h"

// Gives linkers and symbol listers their view of a symbol: which names are local labels, which
// letter sums up a symbol, and how its value and flags look as text. The letter comes first from
// the symbol's special section and flags, and only then from the section's name and contents. The
// description and the undefined test build on that letter. The compact readers wrap the file's
// vector slots, so a lister can walk an array of symbol pointers without knowing the format.
const char oxel_symbol_error_name[1] = "";

namespace
{
// A section name that is PREFIX itself or PREFIX followed by '.', '$' or a
// digit (".idata$2", ".pdata.text").
bool
names_section_family (const char *name, const char *prefix)
{
  // The character after the prefix decides: ".idata$2" leaves '$' and belongs, while ".pdatax"
  // leaves 'x' and does not.
  size_t length = strlen (prefix);
  if (strncmp (name, prefix, length) != 0)
    return false;
  char next = name[length];
  return next == '\0' || next == '.' || next == '$' || char_is_digit (next);
}

// Returns a lower-case letter in most cases, which oxel_symbol_type_letter raises for globals. The
// name families are tried before the flags, so a ".pdata" section gives 'p' even though its flags
// would say data.
char
section_letter (const asection *section)
{
  if (section == &oxel_abs_section)
    return 'a';

  struct family
  {
    const char *prefix;
    char letter;
  };
  static constexpr family families[] = {
    {".drectve", 'i'},
    {".edata", 'e'},
    {".idata", 'i'},
    {".pdata", 'p'},
  };
  // The first three characters rule out nearly every section at once
  // (".data" and ".drectve" share two): this runs for every symbol a
  // lister prints.
  const char *name = section->name;
  if (name != nullptr)
    for (const family &f : families)
      if (name[0] == f.prefix[0] && name[1] == f.prefix[1] && name[2] == f.prefix[2]
          && names_section_family (name, f.prefix))
        return f.letter;

  flagword flags = section->flags;
  if (flags & CODE)
    return 't';
  // READONLY is tested before SMALL_DATA, so a section with both gives 'r', not 'g'.
  if (flags & DATA)
    {
      if (flags & READONLY)
        return 'r';
      if (flags & SMALL_DATA)
        return 'g';
      return 'd';
    }
  if (flags & CONTENTS)
    {
      if (flags & DEBUGGING)
        return 'N';
      if (flags & READONLY)
        return 'n';
      return '?';
    }
  // Without code, data or contents, the section only reserves space.
  return (flags & SMALL_DATA) ? 's' : 'b';
}
}

bool
oxel_assign_symbol_table (oxel *file, asymbol **symbols, unsigned int count)
{
  // Only an object file not open for reading may be given a table. The array itself is kept, not
  // copied, so it must stay valid for as long as the file uses it.
  if (file->format != OXEL_KIND_OBJECT || (file->direction & OXEL_DIRECTION_READ) != 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  file->output_symbols = symbols;
  file->symbol_count = count;
  return true;
}

bool
oxel_symbol_is_local_label (oxel *file, const asymbol *symbol)
{
  if ((symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_SECTION | SYMBOL_FILE)) != 0)
    return false;
  // The error name is recognised by its address, not its text, so code that marks a bad name must
  // store this very pointer.
  if (symbol->name == nullptr || symbol->name == oxel_symbol_error_name)
    return false;
  return file->vector->is_local_label (file, symbol->name);
}

bool
_oxel_generic_is_local_label (oxel *file, const char *name)
{
  // Where the format prefixes symbols with '_', local labels start with 'L'; otherwise they start
  // with '.'.
  char mark = file->vector->symbol_prefix == '_' ? 'L' : '.';
  return name[0] == mark;
}

// The order of the tests is the precedence. A weak symbol gets 'w' or 'v' when undefined but 'W'
// or 'V' when defined, so the undefined section must be tested before the general weak case.
char
oxel_symbol_type_letter (const asymbol *symbol)
{
  if (symbol == nullptr || symbol->section == nullptr)
    return '?';
  const asection *section = symbol->section;
  flagword flags = symbol->flags;

  if (section->flags & IS_COMMON)
    return (section->flags & SMALL_DATA) ? 'c' : 'C';
  if (section == &oxel_und_section)
    {
      if (flags & SYMBOL_WEAK)
        return (flags & SYMBOL_OBJECT) ? 'v' : 'w';
      return 'U';
    }
  if (section == &oxel_ind_section)
    return 'I';
  if (flags & SYMBOL_INDIRECT_FUNCTION)
    return 'i';
  if (flags & SYMBOL_WEAK)
    return (flags & SYMBOL_OBJECT) ? 'V' : 'W';
  if (flags & SYMBOL_UNIQUE)
    return 'u';
  // A symbol neither local nor global that no earlier test has claimed has no scope to show.
  if ((flags & (SYMBOL_LOCAL | SYMBOL_GLOBAL)) == 0)
    return '?';

  char letter = section_letter (section);
  // Case carries the scope: a global in a code section turns 't' into 'T', a local one keeps 't'.
  // Letters returned earlier skip this step, so their case means something else.
  if (flags & SYMBOL_GLOBAL)
    letter = static_cast<char> (char_to_upper (letter));
  return letter;
}

bool
oxel_letter_means_undefined (char letter)
{
  return letter == 'U' || letter == 'w' || letter == 'v';
}

void
oxel_describe_symbol (const asymbol *symbol, oxel_symbol_info *info)
{
  info->type = oxel_symbol_type_letter (symbol);
  // Undefined symbols report 0 whatever their value field holds; others report the section's
  // address plus the symbol's offset.
  if (oxel_letter_means_undefined (info->type))
    info->value = 0;
  else
    info->value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  info->name = symbol->name == oxel_symbol_error_name ? "<corrupt>" : symbol->name;
}

// Writes no terminating null and returns the length, so callers must use that count. The buffer
// needs room for the digits plus eight characters.
size_t
_oxel_format_symbol_value_flags (char *buffer, const asymbol *symbol, unsigned digits)
{
  oxel_vma value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  size_t at = _oxel_hex_digits (buffer, value, digits);

  flagword f = symbol->flags;
  char scope = ' ';
  // Local and global together are contradictory and show as '!'. This must be tested first, or the
  // local branch would hide it.
  if ((f & SYMBOL_LOCAL) && (f & SYMBOL_GLOBAL))
    scope = '!';
  else if (f & SYMBOL_LOCAL)
    scope = 'l';
  else if (f & SYMBOL_GLOBAL)
    scope = 'g';
  else if (f & SYMBOL_UNIQUE)
    scope = 'u';
  char indirect = (f & SYMBOL_INDIRECT) ? 'I' : (f & SYMBOL_INDIRECT_FUNCTION) ? 'i' : ' ';
  char debugging = (f & SYMBOL_DEBUGGING) ? 'd' : (f & SYMBOL_DYNAMIC) ? 'D' : ' ';
  char kind = (f & SYMBOL_FUNCTION) ? 'F' : (f & SYMBOL_FILE) ? 'f' : (f & SYMBOL_OBJECT) ? 'O' : ' ';
  // A global function with no other flags gives a space, 'g', five spaces and 'F'.
  const char columns[] = { ' ',
                           scope,
                           (f & SYMBOL_WEAK) ? 'w' : ' ',
                           (f & SYMBOL_CONSTRUCTOR) ? 'C' : ' ',
                           (f & SYMBOL_WARNING) ? 'W' : ' ',
                           indirect,
                           debugging,
                           kind };
  memcpy (buffer + at, columns, sizeof columns);
  return at + sizeof columns;
}

void
oxel_print_symbol_value_flags (oxel *file, void *stream, const asymbol *symbol)
{
  // The value and the seven flag columns go out as one piece.
  char line[OXEL_SYMBOL_VALUE_FLAGS_SIZE];
  fwrite (line, 1, _oxel_format_symbol_value_flags (line, symbol, _oxel_vma_digit_count (file)),
          static_cast<FILE *> (stream));
}

// Returns the symbol count, 0 for none or -1 on failure. Only a positive count sets the two
// outputs, and the caller then owns the array.
long
_oxel_read_compact_symbols (oxel *file, bool dynamic, void **array, unsigned int *element_size)
{
  const oxel_format_vector *v = file->vector;
  long size = dynamic ? v->dynsym_bound (file) : v->symtab_bound (file);
  if (size < 0)
    {
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return -1;
    }
  if (size == 0)
    return 0;

  auto **symbols = static_cast<asymbol **> (oxel_heap_alloc (size));
  if (symbols == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return -1;
    }
  long count = dynamic ? v->read_dynsym (file, symbols) : v->read_symtab (file, symbols);
  // An empty or failed read frees the array here, since the caller is never handed it.
  if (count <= 0)
    {
      free (symbols);
      if (count == 0)
        return 0;
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return -1;
    }
  *array = symbols;
  *element_size = sizeof (asymbol *);
  return count;
}

// The element is the address of a slot in the array from _oxel_read_compact_symbols, so one
// dereference yields the symbol; the spare symbol argument is not needed.
asymbol *
_oxel_compact_to_symbol (oxel *, bool, const void *element, asymbol *)
{
  return *static_cast<asymbol *const *> (element);
}
