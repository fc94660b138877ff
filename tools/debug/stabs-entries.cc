// Stab entries: compilation units, include files, functions, blocks, line
// numbers, pending variables and the symbol string (name, ':', descriptor,
// type text) of every entry that describes something.
//
// Consecutive N_SO entries at one value make one unit name ("/src/" then
// "a.c"); the unit starts at the first entry that is not such an N_SO. Local
// variables of a function wait in a pending list until the block they belong
// to is known (the N_LBRAC after them), so they land in it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stabs-internal.h"
#include "tool-helpers.h"
#include "join-strings.h"
#include "xmem.h"

void
stabs_bad_stab (const char *text)
{
  fprintf (stderr, "Bad stab: %s\n", text);
}

void
stabs_warning (const char *message, const char *text)
{
  fprintf (stderr, "Warning: %s: %s\n", message, text);
}

// Reads the leading decimal number and ignores what follows it, so "12;" gives 12 and text without
// digits gives 0 and true. Out of range, *value is still set to 0, so a caller that drops the
// result never reads an unset int.
bool
stabs_checked_int (const char *text, int *value)
{
  // strtol sets errno only on failure and never clears it, so an old ERANGE would otherwise reject
  // a good number.
  errno = 0;
  long v = strtol (text, nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
    {
      stabs_warning ("numeric overflow", text);
      *value = 0;
      return false;
    }
  *value = (int) v;
  return true;
}

namespace
{
// The per-file slot lists grow and shrink with the file count.
void
stabs_set_file_count (stabs_reader *reader, unsigned count)
{
  reader->file_types
    = static_cast<stabs_type_block **> (xmem_resize (reader->file_types, count * sizeof (stabs_type_block *)));
  // Only slots added by growth are cleared; existing ones keep their types. Going from 1 to 3
  // files clears slots 1 and 2, and shrinking skips the loop.
  for (unsigned i = reader->files; i < count; i++)
    reader->file_types[i] = nullptr;
  reader->files = count;
}

char *
stabs_copy (debug_handle *handle, const char *text)
{
  return debug_savestring (handle, text, strlen (text));
}

// Globals and statics are recorded at once, as is everything outside a function or in a unit whose
// N_OPT string was not a gcc marker. The rest, local statics included, waits for a flush. NAME is
// kept by pointer, so it must outlive the pending list.
bool
stabs_record_variable (debug_handle *handle, stabs_reader *reader, const char *name, debug_type *type,
                       debug_var_kind kind, uint64_t val)
{
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC || !reader->within_function
      || (reader->gcc_compiled == 0 && reader->n_opt_found))
    return debug_record_variable (handle, name, type, kind, val);

  auto *v = static_cast<stabs_pending_variable *> (debug_zalloc (handle, sizeof (stabs_pending_variable)));
  // Pushing at the head means a flush records in reverse: a, b, c come out as c, b, a.
  v->next = reader->pending;
  v->name = name;
  v->type = type;
  v->kind = kind;
  v->val = val;
  reader->pending = v;
  return true;
}

bool
stabs_flush_pending_variables (debug_handle *handle, stabs_reader *reader)
{
  for (stabs_pending_variable *v = reader->pending; v != nullptr; v = v->next)
    if (!debug_record_variable (handle, v->name, v->type, v->kind, v->val))
      return false;
  // The list is emptied only after every record succeeded; on failure it stays whole, including
  // variables already recorded.
  reader->pending = nullptr;
  return true;
}

// Ends the open function at ADDR.
bool
stabs_end_function (debug_handle *handle, stabs_reader *reader, uint64_t addr)
{
  // The flush comes first because the waiting variables belong to the function being closed. The
  // state below changes only when both calls succeed.
  if (!stabs_flush_pending_variables (handle, reader) || !debug_end_function (handle, addr))
    return false;
  reader->within_function = false;
  reader->function_end = DEBUG_NONE;
  return true;
}

// Turns the collected N_SO name into the current unit and resets what is kept per unit. The caller
// must make sure so_string is not null. The include list is left alone, so a later unit's N_EXCL
// can still find earlier headers.
bool
stabs_start_unit (debug_handle *handle, stabs_reader *reader)
{
  // main_filename keeps pointing at this copy after so_string is freed, and N_EINCL uses it later.
  char *name = stabs_copy (handle, reader->so_string);
  if (!debug_set_filename (handle, name))
    return false;
  reader->main_filename = name;
  free (reader->so_string);
  reader->so_string = nullptr;
  reader->gcc_compiled = 0;
  reader->n_opt_found = false;
  // Without sections the unit's start is the base for block addresses; with sections
  // function_start_offset is. The other one stays 0, so block code can add both.
  if (!reader->in_sections)
    reader->file_start_offset = reader->so_value;
  // Type numbers belong to a unit.
  reader->files = 0;
  // With the count already at 0, this call clears slot 0 as a new one. Otherwise the previous
  // unit's types would stay reachable under file number 0.
  stabs_set_file_count (reader, 1);
  return true;
}

// The address of the global NAME in the symbol table, or VALUE.
uint64_t
stabs_global_address (stabs_reader *reader, const char *name, uint64_t value)
{
  if (name == nullptr || reader->symbols == nullptr)
    return value;
  char leading = reader->file != nullptr && reader->file->vector != nullptr ? reader->file->vector->symbol_prefix : 0;
  for (int64_t i = 0; i < reader->symcount; i++)
    {
      asymbol *sym = reader->symbols[i];
      if (sym == nullptr || sym->name == nullptr)
        continue;
      const char *n = sym->name;
      // At most one prefix character is skipped: with '_' as prefix, "_count" matches the name
      // "count". A symbol without the prefix is compared whole.
      if (leading != '\0' && n[0] == leading)
        n++;
      // The first match wins. Symbol values are relative to their section, so 0x10 in a section at
      // 0x4000 gives 0x4010.
      if (strcmp (n, name) == 0)
        return sym->value + (sym->section != nullptr ? sym->section->vma : 0);
    }
  return value;
}

// Handles the text after descriptor 'c': '=', a kind letter, then the value, so "limit:c=i10"
// records the integer 10. STRING is the whole entry and serves only for messages.
bool
stabs_parse_constant (debug_handle *handle, stabs_reader *reader, const char *name, const char *string,
                      const char *p, const char *end)
{
  if (*p != '=')
    {
      stabs_bad_stab (string);
      return false;
    }
  ++p;
  switch (*p)
    {
    case 'r':
      return debug_record_float_const (handle, name, atof (p + 1));
    case 'i':
      {
        int v;
        (void) stabs_checked_int (p + 1, &v);
        // An overflowing number has been warned about and is recorded as 0. The cast through
        // int64_t extends the sign, so -1 is stored as all one bits.
        return debug_record_int_const (handle, name, (uint64_t) (int64_t) v);
      }
    case 'e':
      {
        ++p;
        debug_type *type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
        if (type == nullptr)
          return false;
        // The type parser has moved p past the type, so the comma before the value must be next.
        if (*p != ',')
          {
            stabs_bad_stab (string);
            return false;
          }
        int v;
        (void) stabs_checked_int (p + 1, &v);
        return debug_record_typed_const (handle, name, type, (uint64_t) (int64_t) v);
      }
    default:
      stabs_bad_stab (string);
      return false;
    }
}

// Splits one entry into name, descriptor and type, then records it according to the descriptor. A
// string without a colon describes no symbol and succeeds without recording. VALUE is passed on as
// the address, offset or register that the entry carries.
bool
stabs_parse_symbol_string (debug_handle *handle, stabs_reader *reader, int stabtype, uint64_t value,
                           const char *string)
{
  const char *end = string + strlen (string);
  const char *p = strchr (string, ':');
  if (p == nullptr)
    return true;
  // A "::" pair belongs to the name (C++ scopes).
  while (p[1] == ':')
    {
      // For "A::b:F1" the first colon is followed by another, so the search resumes after the pair
      // and stops at the colon before 'F', giving the name "A::b".
      p = strchr (p + 2, ':');
      if (p == nullptr)
        {
          stabs_bad_stab (string);
          return false;
        }
    }

  // A null name marks an unnamed entry. The 't' and 'T' cases then stop after parsing the type,
  // which may still define type numbers.
  const char *name = nullptr;
  if (string[0] == '$')
    switch (string[1])
      {
      case 't':
        name = "this";
        break;
      case 'e':
        name = "eh_throw";
        break;
      case 'v':
      case '_':
      case 'X':
        break;
      default:
        stabs_warning ("unknown C++ encoded name", string);
        break;
      }
  // An empty name or a single space stays null. The '$' forms not translated above arrive here too
  // and keep their raw text as the name.
  if (name == nullptr && p != string && !(p == string + 1 && string[0] == ' '))
    name = debug_savestring (handle, string, (size_t) (p - string));

  ++p;
  int desc;
  // A digit, '(' or '-' starts the type itself, so "i:(0,1)" has no descriptor and counts as a
  // local. p is not advanced here, because the type parser needs that character.
  if ((*p >= '0' && *p <= '9') || *p == '(' || *p == '-')
    desc = 'l';
  else if (*p == '\0')
    {
      stabs_bad_stab (string);
      return false;
    }
  else
    desc = *p++;

  debug_type *type;
  // No initial value is given, so the null tests below rely on stabs_parse_type setting it
  // whenever its address is passed.
  debug_type **slot;
  switch (desc)
    {
    case 'l':
    case 's':
    case 'X':
    case 'V':
    case 'r':
      {
        type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
        if (type == nullptr)
          return false;
        debug_var_kind kind = desc == 'V' ? DEBUG_VAR_LOCAL_STATIC : desc == 'r' ? DEBUG_VAR_REGISTER : DEBUG_VAR_LOCAL;
        return stabs_record_variable (handle, reader, name, type, kind, value);
      }

    case 'G':
    case 'S':
      type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
      if (type == nullptr)
        return false;
      // Both kinds skip the pending list. A global takes its address from the symbol table when a
      // match exists; a static uses the entry's own value.
      if (desc == 'G')
        return debug_record_variable (handle, name, type, DEBUG_VAR_GLOBAL,
                                      stabs_global_address (reader, name, value));
      return debug_record_variable (handle, name, type, DEBUG_VAR_STATIC, value);

    case 'p':
      if (*p == 'F')
        {
          // A parameter that is a function: a pointer to one returning the
          // type that follows.
          ++p;
          debug_type *rt = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
          if (rt == nullptr)
            return false;
          type = debug_make_pointer_type (handle, debug_make_function_type (handle, rt, nullptr, false));
        }
      else
        type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
      if (type == nullptr)
        return false;
      return debug_record_parameter (handle, name, type, DEBUG_PARAM_STACK, value);

    case 'P':
      // The letter has two meanings: a prototype in an N_FUN entry, and a register parameter in
      // other entries.
      if (stabtype == N_FUN)
        {
          // A prototype: its types define type numbers, nothing is recorded.
          while (*p == ';')
            {
              ++p;
              if (stabs_parse_type (handle, reader, nullptr, &p, nullptr, end) == nullptr)
                return false;
            }
          return true;
        }
      [[fallthrough]];
    case 'R':
    case 'v':
    case 'a':
      {
        type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
        if (type == nullptr)
          return false;
        debug_param_kind kind = desc == 'v'   ? DEBUG_PARAM_REFERENCE
                                : desc == 'a' ? DEBUG_PARAM_REFERENCE_REGISTER
                                              : DEBUG_PARAM_REGISTER;
        return debug_record_parameter (handle, name, type, kind, value);
      }

    case 'f':
    case 'F':
      type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
      if (type == nullptr)
        return false;
      if (!debug_record_function (handle, name, type, desc == 'F', value))
        return false;
      // The types after each ';' are parsed only for the type numbers they may define; the results
      // are dropped, but a parse failure still fails the entry.
      while (*p == ';')
        {
          ++p;
          if (stabs_parse_type (handle, reader, nullptr, &p, nullptr, end) == nullptr)
            return false;
        }
      return true;

    case 'C':
      type = stabs_parse_type (handle, reader, nullptr, &p, nullptr, end);
      if (type == nullptr)
        return false;
      return debug_record_label (handle, name, type, value);

    case 't':
      type = stabs_parse_type (handle, reader, name, &p, &slot, end);
      if (type == nullptr)
        return false;
      if (name == nullptr)
        return true;
      type = debug_name_type (handle, name, type);
      if (type == nullptr)
        return false;
      // The number's slot now holds the named type instead of the bare one, so later references
      // through it see the name.
      if (slot != nullptr)
        *slot = type;
      return true;

    case 'T':
      {
        // "Tt" gives one type both a tag and a plain name. The tag is applied first, and the slot
        // ends up holding the named type.
        bool synonym = *p == 't';
        if (synonym)
          ++p;
        type = stabs_parse_type (handle, reader, name, &p, &slot, end);
        if (type == nullptr)
          return false;
        if (name == nullptr)
          return true;
        bool self_crossref = reader->self_crossref;
        type = debug_tag_type (handle, name, type);
        if (type == nullptr)
          return false;
        if (slot != nullptr)
          *slot = type;
        // A type now stands behind this tag, so the placeholder waiting for it is filled and
        // unlinked. pt points at the link itself, which makes removing the head and a middle node
        // the same step. With the flag set, the placeholder stays for a later definition or for
        // stabs_reader_finish.
        if (!self_crossref)
          for (stabs_undefined_tag **pt = &reader->tags; *pt != nullptr; pt = &(*pt)->next)
            if ((*pt)->name[0] == name[0] && strcmp ((*pt)->name, name) == 0)
              {
                (*pt)->slot = type;
                *pt = (*pt)->next;
                break;
              }
        if (synonym)
          {
            type = debug_name_type (handle, name, type);
            if (type == nullptr)
              return false;
            if (slot != nullptr)
              *slot = type;
          }
        return true;
      }

    case 'c':
      return stabs_parse_constant (handle, reader, name, string, p, end);

    case 'Y':
      // A namespace mapping: nothing the model keeps.
      if (p[0] != '\0' && p[1] == 'n' && p[2] == '0' && strchr (p + 3, ';') != nullptr)
        return true;
      stabs_bad_stab (string);
      return false;

    default:
      stabs_bad_stab (string);
      return false;
    }
}
}

// Zeroed memory gives empty lists and false flags; function_end needs its own "not known" value.
// One file slot exists from the start, so file number 0 is usable before any N_SO. FILE and
// SYMBOLS are borrowed and must outlive the reader.
stabs_reader *
stabs_reader_create (debug_handle *, oxel *file, bool in_sections, asymbol **symbols, int64_t symcount)
{
  auto *reader = static_cast<stabs_reader *> (xmem_alloc_zeroed (1, sizeof (stabs_reader)));
  reader->file = file;
  reader->in_sections = in_sections;
  reader->symbols = symbols;
  reader->symcount = symcount;
  reader->function_end = DEBUG_NONE;
  stabs_set_file_count (reader, 1);
  return reader;
}

// Entries must arrive in file order, because each is read against the state left by earlier ones.
// Cases that return are complete; those that break go on to the symbol string parser at the end.
bool
stabs_read_entry (debug_handle *handle, stabs_reader *reader, int type, int desc, uint64_t value,
                  const char *string)
{
  // With "/src/" and "a.c" both at 0x1000 the unit waits, and the next entry of another type
  // starts it. An N_SO with an empty string or another value starts it too.
  if (reader->so_string != nullptr && (type != N_SO || *string == '\0' || value != reader->so_value)
      && !stabs_start_unit (handle, reader))
    return false;

  switch (type)
    {
    case N_SO:
      if (reader->within_function)
        {
          // A new unit name ends the function at the recorded end if that is lower than this
          // entry's value. An empty N_SO uses its own value.
          uint64_t end = value;
          if (*string != '\0' && reader->function_end < end)
            end = reader->function_end;
          if (!stabs_end_function (handle, reader, end))
            return false;
        }
      if (*string == '\0')
        return true;
      // An absolute path replaces the collected text: "/src/" then "/src/a.c" gives "/src/a.c",
      // not a doubled path.
      if (reader->so_string == nullptr || *string == '/')
        {
          free (reader->so_string);
          reader->so_string = xstr_dup (string);
        }
      else
        {
          char *joined = xjoin_strings (reader->so_string, string, nullptr);
          free (reader->so_string);
          reader->so_string = joined;
        }
      reader->so_value = value;
      return true;

    case N_SOL:
      return debug_start_source (handle, stabs_copy (handle, string));

    case N_BINCL:
      {
        auto *f = static_cast<stabs_include_file *> (debug_zalloc (handle, sizeof (stabs_include_file)));
        f->name = stabs_copy (handle, string);
        f->hash = value;
        // The file takes the next free number, which the resize below makes valid. It joins two
        // lists: the stack tracks nesting until N_EINCL, while the full list lets N_EXCL find it
        // later.
        f->file_number = reader->files;
        f->next_stack = reader->bincl_stack;
        reader->bincl_stack = f;
        f->next = reader->bincl_list;
        reader->bincl_list = f;
        stabs_set_file_count (reader, reader->files + 1);
        return debug_start_source (handle, f->name);
      }

    case N_EINCL:
      {
        stabs_include_file *top = reader->bincl_stack;
        if (top != nullptr)
          {
            reader->bincl_stack = top->next_stack;
            // The types are saved at the end of the include, when its slot has been filled, so
            // that N_EXCL can reuse them. A number beyond the current count has no slot, and the
            // main file becomes the source.
            if (top->file_number < reader->files)
              top->types = reader->file_types[top->file_number];
            else
              top = nullptr;
          }
        const char *name = top != nullptr && reader->bincl_stack != nullptr ? reader->bincl_stack->name
                                                                             : reader->main_filename;
        return debug_start_source (handle, name);
      }

    case N_EXCL:
      {
        // The number is used up even when no match is found, since later type numbers count this
        // file. On a match the slot shares the earlier include's type blocks rather than copying
        // them.
        unsigned number = reader->files;
        stabs_set_file_count (reader, number + 1);
        for (stabs_include_file *f = reader->bincl_list; f != nullptr; f = f->next)
          if (f->hash == value && strcmp (f->name, string) == 0)
            {
              reader->file_types[number] = f->types;
              return true;
            }
        stabs_warning ("Undefined N_EXCL", string);
        return true;
      }

    case N_SLINE:
      // The cast undoes sign extension of a 16-bit line number: -25536 becomes 40000. Inside a
      // function the address is relative to its start, an offset that stays 0 without sections.
      return debug_record_line (handle, (uint64_t) (uint16_t) desc,
                                value + (reader->within_function ? reader->function_start_offset : 0));

    case N_LBRAC:
      // In such units these brackets are skipped, here and in N_RBRAC alike, so the depth stays
      // balanced.
      if (desc == 1 && reader->n_opt_found)
        return true;
      if (!reader->within_function)
        {
          fprintf (stderr, "N_LBRAC not within function\n");
          return false;
        }
      if (!debug_start_block (handle, value + reader->file_start_offset + reader->function_start_offset)
          || !stabs_flush_pending_variables (handle, reader))
        return false;
      reader->block_depth++;
      return true;

    case N_RBRAC:
      if (desc == 1 && reader->n_opt_found)
        return true;
      // The order is the reverse of N_LBRAC: variables still waiting belong to the block being
      // closed, so they are recorded before it ends.
      if (!stabs_flush_pending_variables (handle, reader)
          || !debug_end_block (handle, value + reader->file_start_offset + reader->function_start_offset))
        return false;
      if (--reader->block_depth < 0)
        {
          fprintf (stderr, "Too many N_RBRACs\n");
          return false;
        }
      return true;

    case N_BCOMM:
      return debug_start_common_block (handle, string);
    case N_ECOMM:
      return debug_end_common_block (handle, string);

    case N_OPT:
      // The gcc markers set the level; any other string sets n_opt_found, which changes how locals
      // and brackets are treated until the next unit starts.
      if (strcmp (string, "gcc2_compiled.") == 0)
        reader->gcc_compiled = 2;
      else if (strcmp (string, "gcc_compiled.") == 0)
        reader->gcc_compiled = 1;
      else
        reader->n_opt_found = true;
      return true;

    // These types are accepted without looking at the string; the default case would send it to
    // the symbol parser.
    case 0x0c:
    case 0x1e:
    case 0x1f:
    case 0x2a:
    case 0x38:
    case 0x62:
      return true;

    case N_FUN:
      if (*string == '\0')
        {
          if (!reader->within_function)
            return true;
          // With sections the value is relative to the function's start: 0x20 for one at 0x400
          // ends it at 0x420. Otherwise the value is the end address itself.
          return stabs_end_function (handle, reader,
                                     value + (reader->in_sections ? reader->function_start_offset : 0));
        }
      // An N_FUN of a static object may follow the code of the function.
      if (reader->within_function && (reader->function_end == DEBUG_NONE || value < reader->function_end))
        reader->function_end = value;
      break;

    default:
      break;
    }

  const char *colon = strchr (string, ':');
  if (colon != nullptr && (colon[1] == 'f' || colon[1] == 'F'))
    {
      if (reader->within_function)
        {
          // No end marker closed the previous function, so it ends at the lower of the recorded
          // end and the new start. This relies on DEBUG_NONE not comparing below a real address.
          uint64_t end = reader->function_end < value ? reader->function_end : value;
          if (!stabs_flush_pending_variables (handle, reader) || !debug_end_function (handle, end))
            return false;
          reader->function_end = DEBUG_NONE;
        }
      // Set before any line or bracket of the new function arrives, since their addresses are
      // added to it.
      if (reader->in_sections)
        reader->function_start_offset = value;
      reader->within_function = true;
    }
  return stabs_parse_symbol_string (handle, reader, type, value, string);
}

// Frees the reader on every path, so it must not be used afterwards, even when the result is
// false. Without EMIT nothing more is recorded.
bool
stabs_reader_finish (debug_handle *handle, stabs_reader *reader, bool emit)
{
  bool ok = true;
  if (emit && reader->within_function)
    ok = stabs_end_function (handle, reader, reader->function_end);
  if (emit && ok)
    for (stabs_undefined_tag *tag = reader->tags; tag != nullptr; tag = tag->next)
      {
        // Tags that were never defined become undefined types; one whose kind was never learned is
        // taken as a struct.
        debug_type_kind kind = tag->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : tag->kind;
        tag->slot = debug_make_undefined_type (handle, tag->name, kind);
        if (tag->slot == nullptr)
          {
            ok = false;
            break;
          }
      }
  free (reader->file_types);
  free (reader->so_string);
  free (reader);
  return ok;
}
