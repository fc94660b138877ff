// User messages and forced failures (.err, .error, .warning, .fail, .print,
// .abort), source positions (.file, .linefile and the line markers the
// scrubber turns into .linefile), .func/.endfunc, .linkonce, .mri and the
// directives that are accepted and ignored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "char-tables.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{

// A line number or flag of a line marker: a lone '0', or an expression that
// must be a constant int. False when there is none.
bool
read_marker_number (int *value)
{
  // Leaves the cursor after whatever was read, even on failure, so a caller that gets false must
  // skip or check the rest of the statement itself.
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (!char_is_digit (*tessa_run.reader.read_cursor))
    return false;
  // A zero is taken as a single character and not handed to the expression parser, which could
  // read on into a prefix or octal form. For `010` the value is 0 and `10` is left to read.
  if (*tessa_run.reader.read_cursor == '0')
    {
      ++tessa_run.reader.read_cursor;
      *value = 0;
      return true;
    }
  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  // The range is checked on the wide value before the cast, which would otherwise cut a large
  // number down to a wrong but plausible line.
  if (e.op != operatorT::constant || e.addend < INT32_MIN || e.addend > INT32_MAX)
    return false;
  *value = static_cast<int> (e.addend);
  return true;
}
}

void
s_err_directive (int)
{
  tessa_error (".err encountered");
  expect_end_of_statement ();
}

// Serves both directives; IS_ERROR picks the severity and the name used in messages. Without an
// argument a stock message is given, and an argument that is not a string is an error for either
// directive.
void
s_error_warning_directive (int is_error)
{
  const char *directive = is_error ? ".error" : ".warning";
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      if (is_error)
        tessa_error ("%s directive invoked in source file", directive);
      else
        tessa_warning ("%s directive invoked in source file", directive);
      expect_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor != '"')
    {
      tessa_error ("%s argument must be a string", directive);
      skip_to_end_of_statement ();
      return;
    }
  int length;
  char *text = read_quoted_string (&length);
  if (text == nullptr)
    return;
  // The text is printed as a C string, which would stop at an embedded '\0'. A length that differs
  // from strlen reveals one.
  if (strlen (text) != static_cast<size_t> (length))
    {
      tessa_error ("this string may not contain '\\0'");
      skip_to_end_of_statement ();
      return;
    }
  // The user's text is passed as an argument and not as the format, so a '%' in it is printed as
  // it stands.
  if (is_error)
    tessa_error ("%s", text);
  else
    tessa_warning ("%s", text);
  expect_end_of_statement ();
}

// The value decides the severity: 500 and above is a warning, anything lower an error. `.fail 500`
// therefore warns and `.fail 499` fails the assembly. Without an operand the value is 0, so it is
// reported as an error.
void
s_fail_directive (int)
{
  char saved = '\0';
  char *cut = nullptr;
  // CUT stays null outside MRI mode. When set, it must go back to mri_comment_field_skip with
  // SAVED once the operand has been read.
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  long value = 0;
  if (e.op == operatorT::constant)
    value = static_cast<long> (e.addend);
  else if (e.op != operatorT::absent)
    tessa_error ("bad or irreducible absolute expression");
  if (e.op == operatorT::constant && value >= 500)
    tessa_warning (".fail %ld encountered", value);
  else
    tessa_error (".fail %ld encountered", value);
  expect_end_of_statement ();
  if (cut != nullptr)
    mri_comment_field_skip (cut, saved);
}

// Writes to standard output at once and bypasses the message functions, so printing has no effect
// on the error or warning count.
void
s_print_directive (int)
{
  int length;
  char *text = read_quoted_string (&length);
  if (text == nullptr)
    return;
  if (strlen (text) != static_cast<size_t> (length))
    tessa_error ("this string may not contain '\\0'");
  else
    printf ("%s\n", text);
  expect_end_of_statement ();
}

void
s_abort_directive (int)
{
  tessa_fatal_error (".abort detected.  Abandoning ship.");
}

void
s_ignored_directive (int)
{
  skip_to_end_of_statement ();
}

void
s_file_directive (int)
{
  int length;
  char *name = read_quoted_string (&length);
  if (name == nullptr)
    return;
  // Positions keep the name for the rest of the run.
  char *kept = notes_copy_string (name);
  // The position, the dependency list and the file symbol are all given the kept copy and not the
  // reader's own string.
  new_logical_line_flags (kept, -1, 1);
  expect_end_of_statement ();
  dependency_note (kept);
  obj_elf_make_file_symbol (kept);
}

// Accepts a line number followed by a quoted file name with optional flags, or by a '.' without a
// name. The second form is what collect_nested_block puts at the head of each body. A number with
// neither is ignored.
void
s_linefile_directive (int)
{
  int line;
  if (!read_marker_number (&line))
    {
      skip_to_end_of_statement ();
      return;
    }
  if (line < 0)
    {
      tessa_warning ("line numbers must be positive; line number %d rejected", line);
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  char *name = nullptr;
  int flags = 0;
  bool any = false;
  if (*tessa_run.reader.read_cursor == '"')
    {
      int length;
      name = read_quoted_string (&length);
      if (name == nullptr)
        return;
      // Copied before the flags are read, since parsing them uses the reader again and the name is
      // needed until the end.
      name = notes_copy_string (name);
      any = true;
      int flag;
      while (read_marker_number (&flag))
        {
          if (flag == 1 || flag == 2)
            {
              // Marker flag 1 becomes bit 2 and flag 2 becomes bit 4. The two exclude each other:
              // in `1 2` the second draws a warning and the first stays. Flags 3 and 4 are
              // accepted without effect.
              int bit = flag == 1 ? 2 : 4;
              if (flags != 0 && flags != bit)
                tessa_warning ("incompatible flag %i in line directive", flag);
              else
                flags = bit;
            }
          else if (flag != 3 && flag != 4)
            tessa_warning ("unsupported flag %i in line directive", flag);
        }
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (!is_end_of_statement (*tessa_run.reader.read_cursor))
        name = nullptr;
    }
  else if (*tessa_run.reader.read_cursor == '.')
    {
      ++tessa_run.reader.read_cursor;
      flags = 8;
      any = true;
    }
  if (!any)
    {
      skip_to_end_of_statement ();
      return;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // Must be tested before expect_end_of_statement, which moves the cursor past the terminator.
  bool newline = *tessa_run.reader.read_cursor == '\n';
  expect_end_of_statement ();
  // The number names the line after the directive, and the directive's own newline still counts as
  // one line. So `.linefile 41 .` at the end of a line passes on 40, while one ended by another
  // separator passes on 41.
  if (newline)
    --line;
  new_logical_line_flags (name, line, flags);
}

// Opens a function, or closes it if IS_END is set. A non-null func_name means one is open, so
// functions cannot nest, and each error path leaves that state unchanged.
void
s_func_directive (int is_end)
{
  if (is_end)
    {
      if (tessa_run.function_state.func_name == nullptr)
        {
          tessa_error ("missing .func");
          skip_to_end_of_statement ();
          return;
        }
      // Runs before the strings are freed, as it needs both of them.
      if (tessa_run.settings.debug_format == 2)
        stabs_emit_function_end (tessa_run.function_state.func_name, tessa_run.function_state.func_label);
      free (tessa_run.function_state.func_name);
      free (tessa_run.function_state.func_label);
      tessa_run.function_state.func_name = tessa_run.function_state.func_label = nullptr;
      expect_end_of_statement ();
      return;
    }
  if (tessa_run.function_state.func_name != nullptr)
    {
      tessa_error (".endfunc missing for previous .func");
      skip_to_end_of_statement ();
      return;
    }
  char *name;
  char delimiter = scan_symbol_name (&name);
  // The name is copied while it is still terminated in the input buffer, before its delimiter is
  // put back. The copy has to last until .endfunc.
  tessa_run.function_state.func_name = xstr_dup (name);
  restore_name_delimiter (delimiter);
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      char *label;
      delimiter = scan_symbol_name (&label);
      tessa_run.function_state.func_label = xstr_dup (label);
      restore_name_delimiter (delimiter);
    }
  else
    tessa_run.function_state.func_label = xstr_dup (tessa_run.function_state.func_name);
  if (tessa_run.settings.debug_format == 2)
    stabs_emit_function_start (tessa_run.function_state.func_name, tessa_run.function_state.func_label);
  expect_end_of_statement ();
}

void
s_linkonce_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // Plain LINK_ONCE is what `.linkonce` and `.linkonce discard` both mean. The other types add
  // bits to it, and same_contents sets both the one_only bit and the same_size bit. An unknown
  // word draws a warning and acts like discard.
  flagword flags = LINK_ONCE;
  if (!is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      char *word;
      char delimiter = scan_symbol_name (&word);
      if (strcasecmp (word, "discard") == 0)
        ;
      else if (strcasecmp (word, "one_only") == 0)
        flags |= 0x40000;
      else if (strcasecmp (word, "same_size") == 0)
        flags |= 0x80000;
      else if (strcasecmp (word, "same_contents") == 0)
        flags |= 0xc0000;
      else
        tessa_warning ("unrecognized .linkonce type `%s'", word);
      restore_name_delimiter (delimiter);
    }
  // The new flags are added to those the current section already has, so a repeated directive
  // cannot clear a type set earlier.
  if (!oxel_set_section_flags (tessa_run.layout.now_seg, tessa_run.layout.now_seg->flags | flags))
    tessa_error ("oxel_set_section_flags: %s", oxel_error_text (oxel_last_error ()));
  expect_end_of_statement ();
}

// Switches MRI mode on for a nonzero operand and off for zero. The mode takes effect from the next
// statement on: macros are parsed and expanded under the setting in force at that moment, so one
// defined before the switch has no NARG.
void
s_mri_directive (int)
{
  offsetT on = parse_absolute_value ();
  tessa_run.settings.mri = on != 0;
  // '?' may start or continue a name in MRI mode and loses both roles when the mode goes off.
  tessa_run.reader.name_char_class['?'] = on != 0 ? NAME_BEGINS | NAME_CONTINUES : 0;
  expr_rank_defaults ();
  expect_end_of_statement ();
}

void
reader_release_func_names ()
{
  free (tessa_run.function_state.func_name);
  free (tessa_run.function_state.func_label);
  tessa_run.function_state.func_name = tessa_run.function_state.func_label = nullptr;
}

// Parses `offset, type [, expression]` into a record and queues it for the writer. The record
// joins the list at the very end, so a statement rejected on the way leaves no relocation behind.
void
s_reloc_directive (int)
{
  char saved = '\0';
  char *cut = nullptr;
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  // Each error exit goes through here, so the rest of the statement is skipped and an MRI comment
  // cut is undone on all of them. The caller still has to return.
  auto fail = [&] (const char *message) {
    tessa_error ("%s", message);
    skip_to_end_of_statement ();
    if (cut != nullptr)
      mri_comment_field_skip (cut, saved);
  };
  // The zeroed memory supplies the defaults: without a third operand the record has no symbol and
  // an addend of 0.
  auto *record = static_cast<explicit_reloc *> (notes_calloc (1, sizeof (explicit_reloc)));

  expressionS place;
  expression (&place);
  switch (place.op)
    {
    case operatorT::illegal:
    case operatorT::absent:
    case operatorT::register_:
    case operatorT::big:
      fail ("missing or bad offset expression");
      return;
    case operatorT::constant:
      {
        // A bare number is an offset into the current section, so it is rewritten as the section
        // symbol plus that number. Offset 0 then uses the section symbol itself, while offset 8
        // needs an expression symbol for section plus 8.
        symbolS *section_sym = section_symbol (tessa_run.layout.now_seg);
        symbol_note_reloc_use (section_sym);
        place.op = operatorT::symbol;
        place.left_symbol = section_sym;
      }
      [[fallthrough]];
    default:
      record->place = place.op == operatorT::symbol && place.addend == 0 ? place.left_symbol
                                                                          : symbol_for_expression (&place);
      break;
    }

  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != ',')
    {
      fail ("missing reloc type");
      return;
    }
  ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  char *type;
  char delimiter = scan_symbol_name (&type);
  static const struct
  {
    const char *suffix;
    oxel_reloc_code_real_type code;
  } generic[] = {{"NONE", OXEL_RELOC_NONE}, {"8", OXEL_RELOC_8}, {"16", OXEL_RELOC_16},
                 {"32", OXEL_RELOC_32},     {"64", OXEL_RELOC_64}};
  const reloc_howto_type *howto = nullptr;
  bool found_generic = false;
  // Generic names are matched on what follows the 11-character prefix, so `OXEL_RELOC_32` is
  // compared as `32`.
  if (strncasecmp (type, "OXEL_RELOC_", 11) == 0)
    for (const auto &g : generic)
      if (strcasecmp (type + 11, g.suffix) == 0)
        {
          howto = oxel_find_howto_by_code (tessa_run.program.tessa_output, g.code);
          found_generic = true;
        }
  // The test is on FOUND_GENERIC and not on HOWTO. A generic type the target lacks is thus
  // reported as unrecognized, without a second lookup by name.
  if (!found_generic)
    howto = oxel_find_howto_by_name (tessa_run.program.tessa_output, type);
  restore_name_delimiter (delimiter);
  if (howto == nullptr)
    {
      fail ("unrecognized reloc type");
      return;
    }
  record->howto = howto;

  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      expressionS e;
      expression (&e);
      // A constant sets just the addend, and a symbol with an offset fills both fields. Any more
      // complex expression is wrapped in a symbol of its own, and the addend stays 0.
      switch (e.op)
        {
        case operatorT::absent:
          break;
        case operatorT::constant:
          record->addend = e.addend;
          break;
        case operatorT::symbol:
          record->symbol = e.left_symbol;
          record->addend = e.addend;
          break;
        case operatorT::illegal:
        case operatorT::register_:
        case operatorT::big:
          fail ("bad reloc expression");
          return;
        default:
          record->symbol = symbol_for_expression (&e);
          break;
        }
    }
  record->file = tessa_source_position (&record->line);
  // Records are pushed at the head, so the list runs from the last directive in the source to the
  // first.
  record->next = tessa_run.writing.explicit_relocs;
  tessa_run.writing.explicit_relocs = record;
  expect_end_of_statement ();
  if (cut != nullptr)
    mri_comment_field_skip (cut, saved);
}
