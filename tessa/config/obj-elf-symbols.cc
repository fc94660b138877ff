// ELF properties of symbols: binding, visibility, type, size and versions
// from the directives, the small sections `.ident` and `.version` write, and
// the writer's per-symbol steps that turn versioned names into symbols.
//
// A symbol versioned as foo@V (or foo@@V, the default version) keeps its
// own name and gains a second symbol of the versioned name at the same
// place; with foo@@@V the symbol itself takes the versioned name. An
// undefined symbol can only refer to one version, and never as a default.
#include <cctype>
#include <cstring>
#include <string_view>

#include "config/tc-ppc.h"
#include "oxel-link.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{
// Flag bits of elf_part. Bits 3 and 4 hold one of the REQUEST values below, not an ELF visibility:
// REQUEST_HIDDEN is stored as 2 << 3.
enum : uint8_t
{
  ELF_LOCAL = 1u << 0,
  ELF_RENAME = 1u << 1,
  ELF_BAD_VERSION = 1u << 2,
  ELF_VISIBILITY_SHIFT = 3,
  ELF_VISIBILITY_MASK = 3u << 3,
};
// What the third operand of .symver asks for the unversioned name. The values must fit the two
// bits of ELF_VISIBILITY_MASK.
enum : uint8_t
{
  REQUEST_NONE = 0,
  REQUEST_LOCAL = 1,
  REQUEST_HIDDEN = 2,
  REQUEST_REMOVE = 3,
};

// One versioned name of a symbol. Nodes live in notes memory and the newest comes first.
struct version_node
{
  const char *name;
  version_node *next;
};

// The ELF part of a full symbol, kept in the extension's format bytes.
struct elf_part
{
  // Null unless a non-constant .size is waiting for obj_elf_finalize_symbol. It must point at the
  // value member of a size_record, because it is cast back to reach the file and line.
  expressionS *size;
  version_node *versions;
  uint8_t flags;
};
// elf_part is laid over the raw bytes of format_part, so a field added to it must still fit there.
static_assert (sizeof (elf_part) <= sizeof (symbol_extension::format_part));

// A size expression and the .size statement that gave it, which the message
// names when the expression is judged at the end of assembly.
struct size_record
{
  // Must stay the first member: elf_part keeps a pointer to it and converts that to a pointer to
  // the whole record.
  expressionS value;
  const char *file;
  unsigned line;
};

// FROM must be the value member of a size_record. The whole record is copied, so the copy keeps
// the file and line of its .size statement.
expressionS *
size_record_copy (const expressionS *from)
{
  auto *copy = static_cast<size_record *> (notes_allocate (sizeof (size_record)));
  *copy = *reinterpret_cast<const size_record *> (from);
  return &copy->value;
}

// Turns a short record into a full one as a side effect. Code that just wants to look should test
// SF_SHORT_FORM first, as obj_elf_symbol_size_expr does.
elf_part *
part_of (symbolS *symbol)
{
  symbol_object_sym (symbol);   // a short record becomes a full one
  return reinterpret_cast<elf_part *> (symbol->extension->format_part);
}

// The object symbol is the first part of a larger elf_symbol, which makes the cast possible. Like
// part_of, this expands a short record.
Elf_Internal_Sym *
elf_record (symbolS *symbol)
{
  return &reinterpret_cast<elf_symbol *> (symbol_object_sym (symbol))->internal;
}


void
skip_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

// Reads a symbol name; null (after the error) when there is none.
symbolS *
read_symbol_operand ()
{
  char *start;
  char delimiter = scan_symbol_name (&start);
  if (*start == '\0')
    {
      restore_name_delimiter (delimiter);
      tessa_error ("Missing symbol name in directive");
      skip_to_end_of_statement ();
      return nullptr;
    }
  // The name is used in place in the input buffer, so the lookup has to come before the delimiter
  // is put back.
  symbolS *symbol = symbol_lookup_or_create (start);
  restore_name_delimiter (delimiter);
  skip_blank ();
  return symbol;
}

void
emit_bytes (const void *bytes, size_t length)
{
  memcpy (frag_reserve (length), bytes, length);
}

void
emit_number (valueT value, int size)
{
  ppc_store_number (frag_reserve (static_cast<size_t> (size)), value, size);
}

}

// Clears the size expression, version list and flags together, and leaves the symbol with a full
// record.
void
obj_elf_init_symbol_data (symbolS *symbol)
{
  *part_of (symbol) = {};
}

// Expects the clone's extension bytes to be filled in already, as the size pointer is read from
// the clone itself. The clone needs its own size_record, because a later .size overwrites the
// record in place and would otherwise change the other symbol too.
void
obj_elf_clone_symbol_data (symbolS *clone, symbolS *original)
{
  elf_part *p = part_of (clone);
  if (p->size != nullptr)
    {
      p->size = size_record_copy (p->size);
    }
  Elf_Internal_Sym *from = elf_record (original);
  Elf_Internal_Sym *to = elf_record (clone);
  to->st_size = from->st_size;
  to->st_other = from->st_other;
}

void
obj_elf_inherit_symbol_attrs (symbolS *to, symbolS *from)
{
  elf_part *dest = part_of (to);
  elf_part *source = part_of (from);
  Elf_Internal_Sym *to_record = elf_record (to);
  Elf_Internal_Sym *from_record = elf_record (from);
  // The size is inherited just when the target has neither a pending expression nor a nonzero
  // constant size, so a size of its own wins.
  if (dest->size == nullptr && to_record->st_size == 0)
    {
      if (source->size != nullptr)
        {
          dest->size = size_record_copy (source->size);
        }
      to_record->st_size = from_record->st_size;
    }
  // The low two bits, the visibility, stay those of the target and the rest come from the source:
  // 0x62 inherited by a symbol with 0x01 gives 0x61.
  to_record->st_other = static_cast<uint8_t> ((from_record->st_other & ~3u) | (to_record->st_other & 3u));
}

// The source file's symbol (NAME in notes memory).  Readers take the file symbol at the head of
// the table as the name of the file the locals after it come from, so a
// later .file renames that symbol rather than adding a second one.
void
obj_elf_make_file_symbol (const char *name)
{
  symbolS *first = tessa_run.symbol_chain.symbol_root;
  if (first != nullptr && (symbol_object_sym (first)->flags & SYMBOL_FILE) != 0)
    {
      // NAME lives in notes memory for the rest of the run.
      first->name = name;
      symbol_object_sym (first)->name = name;
      return;
    }
  symbolS *symbol = symbol_create_chained (name, tessa_run.layout.absolute_section, &tessa_run.layout.zero_address_frag, 0);
  symbol_object_sym (symbol)->flags |= SYMBOL_FILE | SYMBOL_LOCAL;
  // A new symbol joins the end of the chain. Unless it is alone there, it is unlinked and put in
  // front of the root, where the test above will find it for the next .file.
  if (tessa_run.symbol_chain.symbol_root != symbol)
    {
      symbol_remove (symbol, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
      symbol_insert (symbol, tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
    }
}

// Besides the binding, this records ELF_LOCAL, which common_place reads later to allocate a common
// symbol in .bss.
void
obj_elf_mark_local (symbolS *symbol)
{
  symbol_make_local_binding (symbol);
  part_of (symbol)->flags |= ELF_LOCAL;
}

// Leaves a pending size expression alone; if that resolves, obj_elf_finalize_symbol replaces the
// value set here.
void
obj_elf_set_symbol_size (symbolS *symbol, valueT size)
{
  elf_record (symbol)->st_size = size;
}

valueT
obj_elf_symbol_size (symbolS *symbol)
{
  return elf_record (symbol)->st_size;
}

// Null for a short record, for a symbol without .size and for a constant size, which is found in
// st_size instead.
const expressionS *
obj_elf_symbol_size_expr (symbolS *symbol)
{
  if ((symbol->flags & SF_SHORT_FORM) != 0)
    return nullptr;
  return part_of (symbol)->size;
}

unsigned
obj_elf_symbol_other (symbolS *symbol)
{
  // A short record has no object symbol, so no ELF fields either.
  if ((symbol->flags & SF_SHORT_FORM) != 0)
    return 0;
  return elf_record (symbol)->st_other;
}

// Replaces the whole byte, visibility bits included; a caller changing one part must merge in the
// old value first.
void
obj_elf_set_symbol_other (symbolS *symbol, unsigned other)
{
  elf_record (symbol)->st_other = static_cast<uint8_t> (other);
}

void
obj_elf_set_symbol_elf_value (symbolS *symbol, valueT value)
{
  elf_record (symbol)->st_value = value;
}

namespace obj_elf_symbol_directives
{
// `.local` and `.weak`: a list of names.
void
binding (int weak)
{
  for (;;)
    {
      symbolS *symbol = read_symbol_operand ();
      // The error has been reported and the statement skipped, so there is nothing left to check.
      // Names earlier in the list keep the binding they were given.
      if (symbol == nullptr)
        return;
      if (weak != 0)
        symbol_make_weak (symbol);
      else
        obj_elf_mark_local (symbol);
      if (*tessa_run.reader.read_cursor != ',')
        break;
      ++tessa_run.reader.read_cursor;
      skip_blank ();
      // A comma at the end of the line is accepted and does not ask for another name.
      if (*tessa_run.reader.read_cursor == '\n')
        break;
    }
  expect_end_of_statement ();
}

void
local (int)
{
  binding (0);
}

void
weak (int)
{
  binding (1);
}

// KIND is the ELF visibility and must fit in two bits. The other bits of st_other are kept: 0x60
// with kind 2 becomes 0x62.
void
visibility (int kind)
{
  for (;;)
    {
      symbolS *symbol = read_symbol_operand ();
      if (symbol == nullptr)
        return;
      Elf_Internal_Sym *record = elf_record (symbol);
      record->st_other = static_cast<uint8_t> ((record->st_other & ~3u) | static_cast<unsigned> (kind));
      if (*tessa_run.reader.read_cursor != ',')
        break;
      ++tessa_run.reader.read_cursor;
      skip_blank ();
      if (*tessa_run.reader.read_cursor == '\n')
        break;
    }
  expect_end_of_statement ();
}

// A constant size is stored at once, while anything else waits for obj_elf_finalize_symbol, since
// it may depend on labels not yet placed. The last .size statement wins in either case.
void
size (int)
{
  char *start;
  char delimiter = scan_symbol_name (&start);
  symbolS *symbol = symbol_lookup_or_create (start);
  const char *name = symbol_name_of (symbol);
  restore_name_delimiter (delimiter);
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after name `%s' in .size directive", name);
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  expressionS e;
  expression (&e);
  // After the error a missing expression counts as 0, so the rest of the statement is handled
  // normally.
  if (e.op == operatorT::absent)
    {
      tessa_error ("missing expression in .size directive");
      e.op = operatorT::constant;
      e.addend = 0;
    }
  elf_part *p = part_of (symbol);
  if (e.op == operatorT::constant)
    {
      elf_record (symbol)->st_size = static_cast<valueT> (e.addend);
      // Drops an expression from an earlier .size, which would otherwise overwrite this constant
      // at the end.
      p->size = nullptr;
    }
  else
    {
      // An existing record is reused, which is why clones and inheriting symbols must hold copies.
      if (p->size == nullptr)
        p->size = &static_cast<size_record *> (notes_allocate (sizeof (size_record)))->value;
      auto *record = reinterpret_cast<size_record *> (p->size);
      record->value = e;
      record->file = tessa_source_position (&record->line);
    }
  expect_end_of_statement ();
}

// Accepts the type as a word, a number or an STT_ name, with an optional comma and an optional
// quote, #, % or @ before it. The chosen flags replace the symbol's old type bits at the end.
void
type (int)
{
  char *start;
  char delimiter = scan_symbol_name (&start);
  symbolS *symbol = symbol_lookup_or_create (start);
  restore_name_delimiter (delimiter);
  skip_blank ();
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip_blank ();
    }
  if (*tessa_run.reader.read_cursor == '"' || *tessa_run.reader.read_cursor == '#' || *tessa_run.reader.read_cursor == '%'
      || *tessa_run.reader.read_cursor == '@')
    ++tessa_run.reader.read_cursor;
  char *word = tessa_run.reader.read_cursor;
  while (isalnum (static_cast<unsigned char> (*tessa_run.reader.read_cursor)) || *tessa_run.reader.read_cursor == '_'
         || *tessa_run.reader.read_cursor == '.' || *tessa_run.reader.read_cursor == '$')
    ++tessa_run.reader.read_cursor;
  std::string_view t (word, static_cast<size_t> (tessa_run.reader.read_cursor - word));
  auto is = [&t] (const char *a, const char *b, const char *c) { return t == a || t == b || t == c; };

  asymbol *object = symbol_object_sym (symbol);
  const char *name = symbol_name_of (symbol);
  flagword wanted = 0;
  // The bits that a new type replaces; binding and other flags lie outside the mask and survive.
  flagword mask = SYMBOL_FUNCTION | SYMBOL_OBJECT | SYMBOL_INDIRECT_FUNCTION | SYMBOL_THREAD_LOCAL | SYMBOL_UNIQUE;
  unsigned char osabi = static_cast<unsigned char> (get_elf_backend_data (tessa_run.program.tessa_output)->osabi);
  if (is ("function", "2", "STT_FUNC"))
    wanted = SYMBOL_FUNCTION;
  else if (is ("object", "1", "STT_OBJECT"))
    {
      wanted = SYMBOL_OBJECT;
      // Thread-local and unique are left out of the mask, so a plain object type does not take
      // them away: a symbol from tls_common stays thread-local.
      mask = SYMBOL_FUNCTION | SYMBOL_OBJECT | SYMBOL_INDIRECT_FUNCTION;
    }
  else if (is ("tls_object", "6", "STT_TLS"))
    wanted = SYMBOL_OBJECT | SYMBOL_THREAD_LOCAL;
  else if (is ("notype", "0", "STT_NOTYPE"))
    wanted = 0;
  else if (is ("common", "5", "STT_COMMON"))
    {
      wanted = SYMBOL_OBJECT;
      if (!symbol_is_common (symbol))
        {
          if (symbol_is_volatile (symbol))
            {
              // The clone is the symbol to change from here on, so its object symbol has to be
              // fetched again.
              symbol = symbol_clone (symbol, true);
              object = symbol_object_sym (symbol);
            }
          if (symbol_is_defined (symbol) || symbol_is_equated (symbol))
            {
              tessa_error ("symbol '%s' is already defined", name);
              // Asks for the type the symbol already has, so the common code below changes nothing
              // and gives no second message.
              wanted = object->flags & mask;
            }
          else
            {
              // An undefined symbol becomes a global common symbol of size 0, as the value of a
              // common symbol is its size.
              S_SET_SEGMENT (symbol, &oxel_com_section);
              symbol_store_value (symbol, 0);
              symbol_make_global (symbol);
            }
        }
    }
  else if (is ("gnu_indirect_function", "10", "STT_GNU_IFUNC"))
    {
      wanted = SYMBOL_FUNCTION | SYMBOL_INDIRECT_FUNCTION;
      if (osabi == 0 || osabi == 3 || osabi == 9)
        oxel_elf_object_data (tessa_run.program.tessa_output)->flag_word |= ELF_OBJECT_USES_IFUNC;
      else
        tessa_error ("symbol type \"%.*s\" is supported only by Veltra and FreeBSD targets",
                     static_cast<int> (t.size ()), t.data ());
    }
  else if (t == "gnu_unique_object")
    {
      wanted = SYMBOL_OBJECT | SYMBOL_UNIQUE;
      if (osabi == 0 || osabi == 3)
        oxel_elf_object_data (tessa_run.program.tessa_output)->flag_word |= ELF_OBJECT_USES_UNIQUE;
      else
        tessa_error ("symbol type \"%.*s\" is supported only by Veltra targets", static_cast<int> (t.size ()),
                     t.data ());
    }
  else
    tessa_error ("unrecognized symbol type \"%.*s\"", static_cast<int> (t.size ()), t.data ());
  if (*tessa_run.reader.read_cursor == '"')
    ++tessa_run.reader.read_cursor;

  // A common symbol can be a plain object and nothing else, so even notype is refused here.
  if (symbol_is_common (symbol) && wanted != SYMBOL_OBJECT)
    tessa_error ("cannot change type of common symbol '%s'", name);
  else
    {
      flagword before = object->flags & mask;
      object->flags = (object->flags & ~mask) | wanted;
      // Warns when a type bit is lost, not when one is added: function to object warns, object to
      // tls_object does not.
      if ((before & ~wanted) != 0)
        tessa_warning ("symbol '%s' already has its type set", name);
    }
  expect_end_of_statement ();
}

// Records a versioned name and an optional request for the original one. The symbol table is not
// changed here, because whether the symbol is defined is settled later, in
// obj_elf_apply_symbol_versions and obj_elf_finalize_symbol.
void
symver (int)
{
  symbolS *symbol = read_symbol_operand ();
  if (symbol == nullptr)
    return;
  const char *name = symbol_name_of (symbol);
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after name in .symver");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  skip_blank ();
  unsigned char saved_class = tessa_run.reader.name_char_class['@'];
  // Lets foo@V be scanned as a single name. The old class is put back right after the scan, so
  // that @ keeps its usual meaning elsewhere.
  tessa_run.reader.name_char_class['@'] |= NAME_CONTINUES;
  char *start;
  char delimiter = scan_symbol_name (&start);
  tessa_run.reader.name_char_class['@'] = saved_class;
  const char *versioned = notes_copy_string (start);
  restore_name_delimiter (delimiter);

  elf_part *p = part_of (symbol);
  if (symbol_is_common (symbol))
    {
      tessa_error ("`%s' can't be versioned to common symbol '%s'", versioned, name);
      skip_to_end_of_statement ();
      return;
    }
  const char *at = strchr (versioned, '@');
  if (at == nullptr)
    {
      tessa_error ("missing version name in `%s' for symbol `%s'", versioned, name);
      skip_to_end_of_statement ();
      return;
    }
  // The length of the first run of @ selects the form: one for a plain version, two for the
  // default, three for a rename.
  size_t ats = strspn (at, "@");
  if (ats == 3)
    {
      // Repeating the same @@@ name is harmless, but a second, different one leaves no single name
      // to rename to. ELF_BAD_VERSION then makes obj_elf_finalize_symbol drop the symbol.
      bool other = false;
      for (version_node *v = p->versions; v != nullptr; v = v->next)
        if (strstr (v->name, "@@@") != nullptr && strcmp (v->name, versioned) != 0)
          other = true;
      if (other)
        {
          tessa_error ("only one version name with `@@@' is allowed for symbol `%s'", name);
          p->flags |= ELF_BAD_VERSION;
          skip_to_end_of_statement ();
          return;
        }
      p->flags |= ELF_RENAME;
    }
  else if (ats > 3)
    {
      tessa_error ("invalid version name '%s' for symbol `%s'", versioned, name);
      p->flags |= ELF_BAD_VERSION;
      skip_to_end_of_statement ();
      return;
    }
  // A repeated name is listed once. A duplicate would make an undefined symbol look as if it had
  // several versions.
  bool known = false;
  for (version_node *v = p->versions; v != nullptr; v = v->next)
    if (strcmp (v->name, versioned) == 0)
      known = true;
  if (!known)
    {
      auto *node = static_cast<version_node *> (notes_allocate (sizeof (version_node)));
      *node = {versioned, p->versions};
      p->versions = node;
    }

  skip_blank ();
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip_blank ();
      static constexpr struct
      {
        const char *word;
        uint8_t request;
      } requests[] = {{"local", REQUEST_LOCAL}, {"hidden", REQUEST_HIDDEN}, {"remove", REQUEST_REMOVE}};
      for (const auto &r : requests)
        {
          size_t n = strlen (r.word);
          // The character after the word must not continue a name, so `locally` is not taken for
          // `local`. An unmatched word stays in the input for expect_end_of_statement.
          if (strncmp (tessa_run.reader.read_cursor, r.word, n) == 0 && !is_part_of_name (tessa_run.reader.read_cursor[n]))
            {
              tessa_run.reader.read_cursor += n;
              // Replaces the request of an earlier .symver for the same symbol and keeps the other
              // flags.
              p->flags = static_cast<uint8_t> ((p->flags & ~ELF_VISIBILITY_MASK)
                                               | (r.request << ELF_VISIBILITY_SHIFT));
              break;
            }
        }
    }
  expect_end_of_statement ();
}

// Writes a note whose name is the quoted text and whose descriptor is empty. For "01.01" the three
// leading numbers are 6, 0 and 1, followed by the five characters and a zero byte; the length
// counts that zero byte. Padding follows so that the next note starts aligned.
void
version (int)
{
  skip_blank ();
  if (*tessa_run.reader.read_cursor != '"')
    {
      tessa_error ("expected quoted string");
      skip_to_end_of_statement ();
      return;
    }
  char *start = ++tessa_run.reader.read_cursor;
  // The text is taken as it stands, without escapes, and ends at the quote or at the end of the
  // statement.
  while (*tessa_run.reader.read_cursor != '"' && !is_end_of_statement (*tessa_run.reader.read_cursor))
    ++tessa_run.reader.read_cursor;
  size_t length = static_cast<size_t> (tessa_run.reader.read_cursor - start);
  if (*tessa_run.reader.read_cursor == '"')
    ++tessa_run.reader.read_cursor;

  segT old_section = tessa_run.layout.now_seg;
  subsegT old_subsection = tessa_run.layout.now_subseg;
  segT note = subseg_enter_named (".note", 0);
  if (!oxel_set_section_flags (note, note->flags | CONTENTS | READONLY))
    tessa_error ("%s", oxel_error_text (oxel_last_error ()));
  section_note_alignment (note, 2);
  emit_number (length + 1, 4);
  emit_number (0, 4);
  emit_number (1, 4);
  emit_bytes (start, length);
  emit_bytes ("", 1);
  frag_align_fill (2, 0, 0);
  subseg_enter (old_section, old_subsection);
  expect_end_of_statement ();
}

void
ident (int)
{
  segT old_section = tessa_run.layout.now_seg;
  subsegT old_subsection = tessa_run.layout.now_subseg;
  // The first .ident of a run sets the section's flags and entry size and writes one zero byte, an
  // empty string at offset 0. Later ones just append their text with its terminating zero.
  if (!tessa_run.comment_section_made)
    {
      segT comment = subseg_enter_named (".comment", 0);
      if (!oxel_set_section_flags (comment, CONTENTS | READONLY | MERGE | STRINGS))
        tessa_error ("%s", oxel_error_text (oxel_last_error ()));
      comment->entry_size = 1;
      emit_bytes ("", 1);
      tessa_run.comment_section_made = true;
    }
  else
    subseg_enter_named (".comment", 0);
  int length;
  char *text = read_quoted_string (&length);
  if (text != nullptr)
    {
      emit_bytes (text, static_cast<size_t> (length));
      emit_bytes ("", 1);
      expect_end_of_statement ();
    }
  // The previous section is restored even when no string could be read, so the code after the
  // statement goes where it belongs.
  subseg_enter (old_section, old_subsection);
}

// What follows the size of an ELF common symbol: an old third operand
// naming the section ("bss" or "data" in quotes, which makes the symbol
// global common whatever it was marked), or its alignment. A symbol marked
// `.local` is allocated in .bss instead.
symbolS *
common_place (int, symbolS *symbol, addressT size)
{
  // Read before the operand is parsed, as it also decides how the alignment is parsed; a quoted
  // section name then overrides it.
  bool is_local = (part_of (symbol)->flags & ELF_LOCAL) != 0;
  offsetT align = 0;
  skip_blank ();
  if (*tessa_run.reader.read_cursor == ',')
    {
      char *p = tessa_run.reader.read_cursor + 1;
      if (*p == ' ')
        ++p;
      if (*p == '"')
        {
          char *word = p + 1;
          // The dot is optional, so ".bss" and "bss" are the same.
          if (*word == '.')
            ++word;
          if (strncmp (word, "bss\"", 4) == 0 || strncmp (word, "data\"", 5) == 0)
            {
              tessa_run.reader.read_cursor = strchr (word, '"') + 1;
              is_local = false;
            }
          else
            {
              char *end = find_statement_end (p);
              tessa_error ("bad .common segment %.*s", static_cast<int> (end - p - 1), p + 1);
              skip_to_end_of_statement ();
              return nullptr;
            }
        }
      else
        {
          align = parse_common_alignment (is_local ? 1 : 0);
          if (align == -1)
            return nullptr;
        }
    }
  if (is_local)
    {
      bss_place_symbol (symbol, size, static_cast<int> (align));
      symbol_make_local_binding (symbol);
    }
  else
    {
      symbol_store_value (symbol, size);
      // A common symbol has no address, so ELF keeps its alignment in st_value while the symbol's
      // own value is the size. For `.comm buf,64` the value is 64 and st_value is 0.
      elf_record (symbol)->st_value = static_cast<valueT> (align);
      symbol_make_global (symbol);
      S_SET_SEGMENT (symbol, &oxel_com_section);
    }
  symbol_object_sym (symbol)->flags |= SYMBOL_OBJECT;
  return symbol;
}

void
comm (int mri_syntax)
{
  if (mri_syntax != 0 && tessa_run.settings.mri)
    {
      s_common_mri_syntax (0);
      return;
    }
  common_symbol_directive (0, common_place);
}

// Goes through common_place like an ordinary common symbol, then adds the thread-local flag to the
// object flag set there. A null symbol means that the directive failed.
void
tls_common (int)
{
  symbolS *symbol = common_symbol_directive (0, common_place);
  if (symbol != nullptr)
    symbol_object_sym (symbol)->flags |= SYMBOL_THREAD_LOCAL;
}

void
lcomm (int)
{
  symbolS *symbol = common_symbol_directive (0, lcomm_place);
  if (symbol != nullptr)
    symbol_object_sym (symbol)->flags |= SYMBOL_OBJECT;
}

void
vtable_inherit (int)
{
  if (*tessa_run.reader.read_cursor == '#')
    ++tessa_run.reader.read_cursor;
  char *start;
  char delimiter = scan_symbol_name (&start);
  // The child is looked up, not created: the fixup goes at its address, so it must already have a
  // place.
  symbolS *child = symbol_lookup (start);
  const char *child_name = notes_copy_string (start);
  restore_name_delimiter (delimiter);
  skip_blank ();
  if (child == nullptr || symbol_frag_of (child) == nullptr)
    {
      tessa_error ("expected `%s' to have already been set for .vtable_inherit", child_name);
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after name in .vtable_inherit");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  skip_blank ();
  if (*tessa_run.reader.read_cursor == '#')
    ++tessa_run.reader.read_cursor;
  symbolS *parent;
  // A lone 0 means that the class has no parent, and the absolute section's symbol stands in for
  // one. The test of the next character keeps a longer operand on the name path.
  if (tessa_run.reader.read_cursor[0] == '0' && (is_end_of_statement (tessa_run.reader.read_cursor[1]) || tessa_run.reader.read_cursor[1] == ' '))
    {
      ++tessa_run.reader.read_cursor;
      parent = section_symbol (tessa_run.layout.absolute_section);
    }
  else
    {
      delimiter = scan_symbol_name (&start);
      parent = symbol_lookup_or_create (start);
      restore_name_delimiter (delimiter);
    }
  fragS *frag;
  valueT value;
  symbol_get_frag_and_value (child, &frag, &value);
  // The fixup has size 0 and changes no bytes; it just carries the relation between the two tables
  // to the linker.
  fixup_create (frag, value, 0, parent, 0, false, OXEL_RELOC_VTABLE_INHERIT);
  expect_end_of_statement ();
}

void
vtable_entry (int)
{
  if (*tessa_run.reader.read_cursor == '#')
    ++tessa_run.reader.read_cursor;
  symbolS *symbol = read_symbol_operand ();
  if (symbol == nullptr)
    return;
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after name in .vtable_entry");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == '#')
    ++tessa_run.reader.read_cursor;
  offsetT offset = parse_absolute_value ();
  // Also a fixup of size 0, at the current position: it marks that this code uses the table slot
  // at the given offset.
  fixup_create (tessa_run.layout.frag_now, frag_now_offset (), 0, symbol, offset, false,
                OXEL_RELOC_VTABLE_ENTRY);
  expect_end_of_statement ();
}
}

void
symbol_make_weak (symbolS *symbol)
{
  asymbol *object = symbol_object_sym (symbol);
  // Weak, global and local exclude one another, so setting one clears the other two.
  object->flags = (object->flags | SYMBOL_WEAK) & ~(SYMBOL_GLOBAL | SYMBOL_LOCAL);
}

// Settles the versioned names once it is known which symbols are defined. It must run before
// obj_elf_finalize_symbol, which uses the shortened names and the ELF_RENAME flags set here.
void
obj_elf_apply_symbol_versions ()
{
  for (symbolS *s = tessa_run.symbol_chain.symbol_root, *next; s != nullptr; s = next)
    {
      // Taken first, because the symbol may be removed from the chain below.
      next = symbol_next (s);
      elf_part *p = part_of (s);
      bool defined = symbol_is_defined (s);
      if (p->versions != nullptr)
        {
          if ((p->flags & ELF_RENAME) != 0)
            {
              // foo@@@V names the default version of a definition (foo@@V)
              // and a plain reference (foo@V) of an undefined symbol.
              char *name = notes_copy_string (p->versions->name);
              char *at = strstr (name, "@@@");
              // Closes the gap in place, moving the terminating zero along: foo@@@V becomes foo@@V
              // when defined and foo@V when not.
              if (at != nullptr)
                memmove (at + 1, at + (defined ? 2 : 3), strlen (at + (defined ? 2 : 3)) + 1);
              p->versions->name = name;
            }
          if (!defined)
            {
              if ((p->flags & ELF_RENAME) == 0 && strstr (p->versions->name, "@@") != nullptr)
                {
                  tessa_error ("invalid attempt to declare external version name as default in symbol `%s'",
                               p->versions->name);
                  return;
                }
              if (p->versions->next != nullptr)
                {
                  tessa_error ("multiple versions [`%s'|`%s'] for symbol `%s'", p->versions->name,
                               p->versions->next->name, symbol_name_of (s));
                  return;
                }
              // An undefined symbol has no place to give to an alias, so it takes its one
              // versioned name itself.
              p->flags |= ELF_RENAME;
            }
        }
      // A weak or versioned name that was declared but not referenced would leave a needless
      // undefined entry, so it is taken out of the table.
      if (!defined && (p->versions != nullptr || symbol_is_weak (s)) && !symbol_is_used (s)
          && !symbol_is_reloc_used (s))
        symbol_remove (s, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
    }
}

// The last step for a symbol before it is written: resolves its size, carries out its versions and
// then the .symver request. Setting *drop keeps the symbol out of the table.
void
obj_elf_finalize_symbol (symbolS *symbol, bool *drop)
{
  elf_part *p = part_of (symbol);
  if (p->size != nullptr)
    {
      expressionS e = *p->size;
      if (expr_try_resolve (&e) && e.op == operatorT::constant)
        elf_record (symbol)->st_size = static_cast<valueT> (e.addend);
      else
        {
          const size_record *record = reinterpret_cast<const size_record *> (p->size);
          // The setting chooses between a warning and an error. In both cases st_size keeps its
          // earlier value and the message names the .size line, not the end of the input.
          if (tessa_run.settings.size_check_warning)
            tessa_warning_at (record->file, record->line, ".size expression for %s does not evaluate to a constant",
                              symbol_name_of (symbol));
          else
            tessa_error_at (record->file, record->line, ".size expression for %s does not evaluate to a constant",
                            symbol_name_of (symbol));
        }
      p->size = nullptr;
    }

  if (p->versions != nullptr)
    {
      if ((p->flags & ELF_BAD_VERSION) != 0)
        {
          *drop = true;
          return;
        }
      if ((p->flags & ELF_RENAME) != 0)
        {
          // The name is held in the symbol and again in its object symbol, so both have to change.
          symbol->name = p->versions->name;
          symbol_object_sym (symbol)->name = p->versions->name;
        }
      else if (symbol_is_common (symbol))
        {
          // .symver refuses a symbol that is common already; this catches one that became common
          // afterwards.
          tessa_error ("`%s' can't be versioned to common symbol '%s'", p->versions->name, symbol_name_of (symbol));
          *drop = true;
          return;
        }
      else
        for (version_node *v = p->versions; v != nullptr; v = v->next)
          {
            // Each version becomes a symbol of its own at the same section, frag and value. Type,
            // size, st_other and binding are copied as well, so a reference to either name finds
            // the same thing.
            symbolS *alias = symbol_lookup_or_create (v->name);
            S_SET_SEGMENT (alias, symbol_section_of (symbol));
            symbol_store_frag (alias, symbol_frag_of (symbol));
            symbol_store_value (alias, symbol_value_of (symbol));
            asymbol *from = symbol_object_sym (symbol);
            asymbol *to = symbol_object_sym (alias);
            // Type bits only; the binding is set through the calls below, which also clear the
            // flags that conflict with it.
            constexpr flagword kept = SYMBOL_FUNCTION | SYMBOL_OBJECT | SYMBOL_THREAD_LOCAL
                                      | SYMBOL_INDIRECT_FUNCTION | SYMBOL_UNIQUE;
            to->flags |= from->flags & kept;
            elf_record (alias)->st_size = elf_record (symbol)->st_size;
            elf_record (alias)->st_other = elf_record (symbol)->st_other;
            if (symbol_is_weak (symbol))
              symbol_make_weak (alias);
            else if (S_IS_EXTERNAL (symbol))
              symbol_make_global (alias);
          }
      // Comes after the aliases are made, so hidden and local affect the original name while the
      // versioned ones keep the binding and visibility it had.
      switch ((p->flags & ELF_VISIBILITY_MASK) >> ELF_VISIBILITY_SHIFT)
        {
        case REQUEST_HIDDEN:
          elf_record (symbol)->st_other = static_cast<uint8_t> ((elf_record (symbol)->st_other & ~3u) | 2u);
          break;
        case REQUEST_REMOVE:
          if (symbol_is_reloc_used (symbol))
            {
              if (p->versions->next != nullptr)
                tessa_error ("symbol '%s' with multiple versions cannot be used in relocation",
                             symbol_name_of (symbol));
              // Relocations still refer to this symbol, so it is marked instead of dropped, and
              // obj_elf_substitute_versioned_symbol redirects them. That needs one version, as
              // there would be no way to choose among several.
              symbol->flags |= SF_OMITTED;
            }
          else
            *drop = true;
          break;
        case REQUEST_LOCAL:
          symbol_make_local_binding (symbol);
          break;
        default:
          break;
        }
    }
  if (symbol_is_weak (symbol) && symbol_is_common (symbol))
    tessa_error ("symbol `%s' can not be both weak and common", symbol_name_of (symbol));
}

// Replaces a symbol marked by a `remove` request with its versioned name; a null or unmarked
// symbol is left as it is. It relies on obj_elf_finalize_symbol having set the mark and made the
// versioned symbol.
void
obj_elf_substitute_versioned_symbol (symbolS **symbol)
{
  if (*symbol == nullptr || ((*symbol)->flags & SF_OMITTED) == 0)
    return;
  elf_part *p = part_of (*symbol);
  if (p->versions != nullptr)
    *symbol = symbol_lookup (p->versions->name);
}

// Without this a second run would skip the setup in ident, and its .comment section would lack the
// flags, the entry size and the leading zero byte.
void
obj_elf_reset_symbol_state ()
{
  tessa_run.comment_section_made = false;
}
