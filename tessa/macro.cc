// User macros and the text of macro expansions and repeat blocks. The
// expansions are built here as text; the statement reader pushes them on
// the source stack, so nesting never recurses in C++ and the source stack's
// depth bound applies to every kind of expansion.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "char-tables.h"
#include "state.h"
#include "tessa.h"

namespace
{
bool
is_blank (char c)
{
  return c == ' ' || c == '\t';
}

// Macro names pass through here on definition, lookup and removal, which makes them
// case-insensitive. Parameter names are looked up as written, so `Reg` and `reg` are two different
// parameters.
std::string
lower (std::string s)
{
  for (char &c : s)
    c = static_cast<char> (char_tables.lower[static_cast<unsigned char> (c)]);
  return s;
}

size_t
skip_blanks (const std::string &s, size_t i)
{
  while (i < s.size () && is_blank (s[i]))
    ++i;
  return i;
}

// Steps over blanks, at most one comma, and the blanks after it. A second comma is left in place,
// which is how an omitted list item stays visible: after `a` in `a,,c` the index rests on the
// second comma.
size_t
skip_comma (const std::string &s, size_t i)
{
  i = skip_blanks (s, i);
  if (i < s.size () && s[i] == ',')
    i = skip_blanks (s, i + 1);
  return i;
}

// A name token at I: a name beginner and name parts; the index after it.
size_t
get_name (const std::string &s, size_t i, std::string *out)
{
  out->clear ();
  // The result is empty when no name starts at I, and callers test for that rather than for a
  // moved index. A leading '.' is accepted here in MRI mode even if the character tables do not
  // class it as a name beginner.
  if (i < s.size () && (is_name_beginner (s[i]) || (tessa_run.settings.mri && s[i] == '.')))
    {
      size_t start = i++;
      while (i < s.size () && is_part_of_name (s[i]))
        ++i;
      out->assign (s, start, i - start);
    }
  // In the alternate syntax one '&' after the name is consumed as a joiner. It is not stored in
  // OUT, so the returned index can lie one past the end of the name.
  if (tessa_run.macros.macro_alternate_syntax && i < s.size () && s[i] == '&')
    ++i;
  return i;
}

// A quoted argument: "..." always, <...> in the alternate or MRI syntax,
// '...' in the alternate syntax.
size_t
get_quoted (const std::string &s, size_t i, std::string *out)
{
  bool alternate_or_mri = tessa_run.macros.macro_alternate_syntax || tessa_run.settings.mri;
  // Each round handles one quoted piece, and pieces that touch are joined in OUT without their
  // delimiters: `<a><b>` gives `ab`. An unterminated piece runs to the end of S and is accepted as
  // it is.
  while (i < s.size ()
         && (s[i] == '"' || (alternate_or_mri && s[i] == '<') || (tessa_run.macros.macro_alternate_syntax && s[i] == '\'')))
    {
      if (s[i] == '<')
        {
          // Inner angle brackets nest and are kept as text, and just the outermost pair is
          // dropped: `<x<y>z>` gives `x<y>z`.
          int nest = 0;
          ++i;
          while (i < s.size ())
            {
              // '!' makes the next character literal, so it neither opens nor closes a bracket:
              // `<a!>b>` gives `a>b`.
              if (s[i] == '!' && i + 1 < s.size ())
                {
                  out->push_back (s[i + 1]);
                  i += 2;
                  continue;
                }
              if (s[i] == '>')
                {
                  if (nest == 0)
                    break;
                  --nest;
                }
              else if (s[i] == '<')
                ++nest;
              out->push_back (s[i++]);
            }
          if (i < s.size ())
            ++i;
        }
      else
        {
          char quote = s[i++];
          while (i < s.size ())
            {
              if (s[i] == quote)
                {
                  // A doubled quote stands for one quote character and does not end the piece:
                  // `"a""b"` gives `a"b`.
                  if (i + 1 < s.size () && s[i + 1] == quote)
                    {
                      out->push_back (quote);
                      i += 2;
                      continue;
                    }
                  // A quote after an odd number of backslashes is text.
                  size_t backslashes = 0;
                  while (backslashes < out->size () && (*out)[out->size () - 1 - backslashes] == '\\')
                    ++backslashes;
                  // In `"a\"b"` one backslash precedes the inner quote, so the scan goes on. In
                  // `"a\\"` there are two, which pair up, and the quote closes the piece.
                  if ((backslashes & 1) == 0)
                    break;
                }
              else if (tessa_run.macros.macro_alternate_syntax && s[i] == '!' && i + 1 < s.size ())
                {
                  out->push_back (s[i + 1]);
                  i += 2;
                  continue;
                }
              out->push_back (s[i++]);
            }
          if (i < s.size ())
            ++i;
        }
    }
  return i;
}

// Reads one argument or default value into OUT and returns the index after it. The forms are tried
// in a fixed order: radix-prefixed number, '%' expression, quoted text, plain text. OUT is cleared
// first, so an argument missing between two commas comes back empty. The separator itself is left
// for the caller to skip.
size_t
get_argument (const std::string &s, size_t i, std::string *out)
{
  out->clear ();
  i = skip_blanks (s, i);
  bool alternate_or_mri = tessa_run.macros.macro_alternate_syntax || tessa_run.settings.mri;
  auto stops_prefixed = [&] (char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '(' || c == ')' || c == ',' || c == ';'
           || (alternate_or_mri && (c == '<' || c == '>'));
  };
  // A radix letter with a quote, as in `h'1f`, must be caught before the plain case, which would
  // take the quote as the start of a string and run past the next comma. The test for '\0' is
  // needed because strchr also matches the terminator of its string.
  if (i + 2 < s.size () && s[i] != '\0' && strchr ("BDHQbdhq", s[i]) != nullptr && s[i + 1] == '\'')
    {
      while (i < s.size () && !stops_prefixed (s[i]))
        out->push_back (s[i++]);
      return i;
    }
  if (tessa_run.macros.macro_alternate_syntax && i < s.size () && s[i] == '%')
    {
      // The expression parser reads from the global cursor, so it is pointed at a private copy of
      // the remaining text for the duration of the call. The value goes to OUT as decimal digits.
      std::string rest (s, i + 1);
      char *text = const_cast<char *> (rest.c_str ());
      temp_ilp (text);
      expressionS e;
      expr_parse_ranked (0, &e, expr_evaluate);
      // The distance must be taken before restore_ilp puts the outer cursor back. For `%2+3,x` the
      // parser consumes `2+3`, so USED is 3, OUT is `5`, and the returned index, one more for the
      // '%', is that of the comma.
      size_t used = static_cast<size_t> (tessa_run.reader.read_cursor - text);
      restore_ilp ();
      if (e.op != operatorT::constant)
        tessa_error ("%% operator needs absolute expression");
      char number[32];
      snprintf (number, sizeof number, "%ld", static_cast<long> (e.addend));
      *out = number;
      return i + 1 + used;
    }
  if (i < s.size ()
      && (s[i] == '"' || (alternate_or_mri && s[i] == '<') || (tessa_run.macros.macro_alternate_syntax && s[i] == '\'')))
    {
      char open = s[i];
      i = get_quoted (s, i, out);
      // Alternate-syntax strings get double quotes back, so `'a b'` is substituted as `"a b"`.
      // Text from angle brackets is passed on bare.
      if (tessa_run.macros.macro_alternate_syntax && open != '<')
        *out = '"' + *out + '"';
      return i;
    }
  // A plain argument: up to a blank outside brackets or a comma.
  int depth = 0;
  // The closing characters still owed, innermost last; its size equals DEPTH. A closer that does
  // not match the innermost opener is copied as plain text and leaves the depth alone.
  std::vector<char> closers;
  while (i < s.size ())
    {
      char c = s[i];
      // Brackets protect blanks but not commas: `(a + b),c` gives `(a + b)`, while `(a,b)` stops
      // after `(a`.
      if (c == ',' || (depth == 0 && is_blank (c)) || (alternate_or_mri && c == '<'))
        break;
      // A quoted run inside a plain argument is copied whole with its quotes, so blanks, commas
      // and brackets in it have no effect on where the argument ends.
      if (c == '"' || c == '\'')
        {
          out->push_back (s[i++]);
          while (i < s.size () && s[i] != c)
            out->push_back (s[i++]);
          if (i < s.size ())
            out->push_back (s[i++]);
          continue;
        }
      if (c == '(' || c == '[')
        {
          closers.push_back (c == '(' ? ')' : ']');
          ++depth;
        }
      else if (depth > 0 && c == closers.back ())
        {
          closers.pop_back ();
          --depth;
        }
      out->push_back (c);
      ++i;
    }
  return i;
}

// Keeps the first error of a definition. Parsing goes on after an error, and later messages, which
// may just follow from the first, are dropped.
void
definition_error (macro_definition *def, std::string *error, const std::string &text)
{
  (void) def;
  if (error->empty ())
    *error = text;
}

// Builds an error text from up to three strings. FMT may use fewer, since printf ignores surplus
// arguments. The result is cut to 1023 characters, which bounds messages that quote long names.
std::string
format (const char *fmt, const std::string &a, const std::string &b = std::string (),
        const std::string &c = std::string ())
{
  char buffer[1024];
  snprintf (buffer, sizeof buffer, fmt, a.c_str (), b.c_str (), c.c_str ());
  return buffer;
}

// Parses formals of the form `name`, `name:qualifier` or `name=default`, separated by commas or
// blanks, and returns the index where it stopped. Errors go to ERROR and do not stop the loop;
// macro_define decides afterwards whether the definition is kept.
size_t
parse_parameters (macro_definition *def, const std::string &s, size_t i, std::string *error)
{
  i = skip_blanks (s, i);
  while (i < s.size ())
    {
      std::string name;
      size_t after = get_name (s, i, &name);
      if (name.empty ())
        {
          if (!def->parameters.empty () && i > 0)
            --i;
          break;
        }
      i = skip_blanks (s, after);
      auto param = std::make_unique<macro_parameter> ();
      param->name = name;
      param->kind = PARAM_OPTIONAL;
      // Qualifiers are not read in MRI mode, where a ':' after a name is left for the caller to
      // find as unparsed text.
      if (!tessa_run.settings.mri && i < s.size () && s[i] == ':')
        {
          std::string qualifier;
          i = get_name (s, skip_blanks (s, i + 1), &qualifier);
          if (qualifier == "req")
            param->kind = PARAM_REQUIRED;
          else if (qualifier == "vararg")
            param->kind = PARAM_VARARG;
          else if (qualifier.empty ())
            definition_error (def, error, format ("Missing parameter qualifier for `%s' in macro `%s'", name,
                                                  def->name));
          else
            definition_error (def, error, format ("`%s' is not a valid parameter qualifier for `%s' in macro `%s'",
                                                  qualifier, name, def->name));
          i = skip_blanks (s, i);
        }
      if (i < s.size () && s[i] == '=')
        {
          // The default is parsed even for a required parameter, so that the index moves past it.
          // It is then dropped, because value_of would otherwise supply it in place of the missing
          // argument.
          i = get_argument (s, i + 1, &param->default_value);
          if (param->kind == PARAM_REQUIRED)
            {
              param->default_value.clear ();
              tessa_warning ("Pointless default value for required parameter `%s' in macro `%s'", name.c_str (),
                             def->name.c_str ());
            }
        }
      param->index = static_cast<int> (def->parameters.size ());
      // The table holds a plain pointer and PARAMETERS owns the object; moving the unique_ptr
      // below does not move the object. On a duplicate name the table keeps the first entry, and
      // the recorded error makes macro_define discard the definition.
      if (!def->table.emplace (name, param.get ()).second)
        definition_error (def, error, format ("A parameter named `%s' already exists for macro `%s'", name,
                                              def->name));
      bool vararg = param->kind == PARAM_VARARG;
      def->parameters.push_back (std::move (param));
      // A vararg parameter takes the rest of the call line, so nothing may follow it. Text left
      // after it makes macro_define reject the list.
      if (vararg)
        break;
      i = skip_blanks (s, i);
      if (i < s.size () && s[i] == ',')
        {
          // A comma at the very end is not consumed. The index stays on it, so for `a,`
          // macro_define still sees unparsed text and reports an error.
          if (i + 1 >= s.size ())
            break;
          i = skip_blanks (s, i + 1);
        }
    }
  if (tessa_run.settings.mri)
    {
      // NARG is an ordinary table entry whose negative index keeps it out of positional matching
      // and out of the \1 style lookup. macro_try_expand fills it with the argument count. It is
      // added last, so that user parameters keep indexes equal to their positions.
      auto narg = std::make_unique<macro_parameter> ();
      narg->name = "NARG";
      narg->index = -2;
      narg->kind = PARAM_OPTIONAL;
      if (!def->table.emplace ("NARG", narg.get ()).second)
        definition_error (def, error, format ("Reserved word `%s' used as parameter in macro `%s'", "NARG",
                                              def->name));
      def->parameters.push_back (std::move (narg));
    }
  return i;
}

// An empty argument counts as not given. With `x=5` as the formal, the call `m ,2` leaves x empty
// and so yields 5; a caller cannot override a default with empty text.
const std::string &
value_of (const macro_parameter *p)
{
  return p->actual.empty () ? p->default_value : p->actual;
}

// The substitution of one body; null or an error text.
const char *
substitute (const std::string &body, std::string *out, parameter_table &table, macro_definition *def,
            int instance)
{
  bool alternate_or_mri = tessa_run.macros.macro_alternate_syntax || tessa_run.settings.mri;
  // Tracks quoted text just to keep LOCAL from being recognized there. Parameter names are
  // replaced inside quotes as well.
  bool in_quotes = false;
  unsigned newlines = 0;
  // Owns the parameters made by LOCAL. TABLE points to them while the body is processed, so their
  // entries must leave the table before this vector is destroyed.
  std::vector<std::unique_ptr<macro_parameter>> locals;
  const char *error = nullptr;
  size_t i = 0;
  auto lookup = [&] (const std::string &name) -> macro_parameter * {
    auto it = table.find (name);
    return it == table.end () ? nullptr : it->second;
  };
  while (i < body.size () && error == nullptr)
    {
      char c = body[i];
      // `&name` is replaced, and an '&' right after it is swallowed as a joiner: with n set to 3,
      // `r&n&x` gives `r3x`. When the name is no parameter, the '&' alone is copied and the name
      // is scanned again as ordinary text.
      if (c == '&' && !tessa_run.settings.mri)
        {
          std::string name;
          size_t after = get_name (body, i + 1, &name);
          macro_parameter *p = name.empty () ? nullptr : lookup (name);
          if (p != nullptr)
            {
              out->append (value_of (p));
              i = after;
              if (i < body.size () && body[i] == '&')
                ++i;
            }
          else
            {
              out->push_back ('&');
              ++i;
            }
          continue;
        }
      if (c == '&' && tessa_run.settings.mri && i + 1 < body.size () && body[i + 1] == '&')
        {
          std::string name;
          size_t after = get_name (body, i + 2, &name);
          macro_parameter *p = name.empty () ? nullptr : lookup (name);
          if (p != nullptr)
            {
              out->append (value_of (p));
              i = after;
            }
          else
            {
              out->append ("&&");
              i += 2;
            }
          continue;
        }
      if (c == '\\' && i + 1 < body.size ())
        {
          char n = body[i + 1];
          if (n == '(')
            {
              // `\(text)` copies the text without looking for parameters in it. The first ')' ends
              // it, so `\()` yields nothing and serves to separate a name from what follows: with
              // a set to 7, `\a\()b` gives `7b`.
              size_t close = body.find (')', i + 2);
              if (close == std::string::npos)
                {
                  if (def != nullptr)
                    {
                      // The body begins with the .linefile line from collect_nested_block, whose
                      // newline is already counted when the first user line is reached. That line
                      // is therefore reported as DEF's line plus one. A repeat block has no DEF
                      // and returns the text to its caller instead.
                      tessa_error_at (def->file, def->line + newlines, "missing `)'");
                      out->append (body, i + 2, std::string::npos);
                      i = body.size ();
                      continue;
                    }
                  error = "missing `)'";
                  break;
                }
              out->append (body, i + 2, close - (i + 2));
              i = close + 1;
              continue;
            }
          if (n == '@')
            {
              // `\@` is the run-wide count of finished macro expansions, shared by all macros.
              // Repeat blocks read it but do not advance it, so each copy in one block sees the
              // same number.
              out->append (std::to_string (tessa_run.macros.macro_expansion_number));
              i += 2;
              continue;
            }
          if (n == '+')
            {
              // `\+` is the count for this macro or repeat block alone, starting at 0.
              out->append (std::to_string (instance));
              i += 2;
              continue;
            }
          if (n == '&')
            {
              out->append ("\\&");
              i += 2;
              continue;
            }
          if (tessa_run.settings.mri && char_is_alnum (n))
            {
              // One digit or letter selects a parameter by position, counted from 1: `\1` is index
              // 0, `\9` is index 8, and `\A` or `\a` is 10, so index 9. NARG and LOCAL names have
              // indexes below -1 and cannot be reached this way, since `\0` gives -1.
              int index = char_is_digit (n) ? n - '0' : char_tables.lower[static_cast<unsigned char> (n)] - 'a' + 10;
              for (auto &entry : table)
                if (entry.second->index == index - 1)
                  out->append (value_of (entry.second));
              i += 2;
              continue;
            }
          std::string name;
          size_t after = get_name (body, i + 1, &name);
          macro_parameter *p = name.empty () ? nullptr : lookup (name);
          if (p != nullptr)
            {
              out->append (value_of (p));
              i = after;
              // A quote after a replaced name is a joiner and is dropped, so with a set to 7,
              // `\a'b` gives `7b`. MRI mode keeps it, because there the quote delimits strings.
              if (!tessa_run.settings.mri && i < body.size () && body[i] == '\'')
                ++i;
            }
          else
            {
              // An unknown name keeps its backslash. This matters for nested definitions, whose
              // own `\name` references must survive the outer expansion to be replaced later.
              out->push_back ('\\');
              out->append (name);
              i = name.empty () ? i + 1 : after;
            }
          continue;
        }
      if (alternate_or_mri && is_name_beginner (c))
        {
          std::string name;
          size_t after = get_name (body, i, &name);
          if (def != nullptr && !in_quotes && lower (name) == "local" && after < body.size () && is_blank (body[after]))
            {
              // LOCAL names: each becomes a fresh .LLnnnn label name.
              size_t j = skip_blanks (body, after);
              while (j < body.size () && body[j] != '\n')
                {
                  std::string local;
                  size_t next = get_name (body, j, &local);
                  if (local.empty ())
                    {
                      // An item that is not a name ends the declaration.
                      while (j < body.size () && body[j] != '\n')
                        ++j;
                      break;
                    }
                  auto param = std::make_unique<macro_parameter> ();
                  param->name = local;
                  param->index = -3;
                  param->kind = PARAM_OPTIONAL;
                  char label[32];
                  // The counter belongs to the whole run, so two expansions of one macro get
                  // different labels. If it stood at 9, the next name would become `.LL000a`.
                  snprintf (label, sizeof label, ".LL%04x", ++tessa_run.macros.local_label_counter);
                  param->actual = label;
                  // A clash with a parameter or an earlier local leaves the existing entry in
                  // force. The new object is freed at once and stays out of LOCALS, so that the
                  // cleanup below does not erase the older entry.
                  if (!table.emplace (local, param.get ()).second)
                    {
                      tessa_error ("`%s' was already used as parameter (or another local) name", local.c_str ());
                      param.reset ();
                    }
                  else
                    locals.push_back (std::move (param));
                  j = skip_comma (body, next);
                }
              // The index rests on the newline, which the main loop then copies and counts. The
              // declaration leaves an empty line, and the lines after it keep their numbers.
              i = j;
              continue;
            }
          macro_parameter *p = name.empty () ? nullptr : lookup (name);
          if (p != nullptr)
            out->append (value_of (p));
          else
            out->append (name);
          i = after;
          if (!tessa_run.settings.mri && i < body.size () && body[i] == '\'')
            ++i;
          continue;
        }
      if (c == '"' || (tessa_run.settings.mri && c == '\''))
        in_quotes = !in_quotes;
      else if (tessa_run.settings.mri && c == '=' && i + 1 < body.size () && body[i + 1] == '=')
        {
          std::string name;
          size_t after = get_name (body, i + 2, &name);
          macro_parameter *p = name.empty () ? nullptr : lookup (name);
          // `==name` tests whether a parameter has a value: `-1` if it has, `0` if it is empty. A
          // default counts as a value here.
          if (p != nullptr)
            {
              out->append (value_of (p).empty () ? "0" : "-1");
              i = after;
              continue;
            }
        }
      if (c == '\n')
        ++newlines;
      out->push_back (c);
      ++i;
    }
  // The table belongs to the macro definition and is used again by the next call. A local left in
  // it would clash with its own declaration then and point to freed memory.
  for (auto &local : locals)
    table.erase (local->name);
  // Text pushed on the source stack must end its last line. In repeat blocks OUT collects every
  // copy, so this also keeps one copy from running into the next.
  if (error == nullptr && (out->empty () || out->back () != '\n'))
    out->push_back ('\n');
  return error;
}

void
to_text_buffer (const std::string &s, text_buffer *out)
{
  text_buffer_add_bytes (out, s.data (), s.size ());
}
}

// Reads lines into OUT up to the END that matches the block already opened, and drops that
// directive. BEGIN is null for repeat blocks, which have several opening words. Returns false if
// the input ends first, with the text read so far left in OUT.
bool
collect_nested_block (const char *begin, const char *end, text_buffer *out, int (*get_line) (text_buffer *))
{
  bool repeats = strcasecmp (end, "ENDR") == 0;
  unsigned line = 0;
  logical_position (&line);
  char head[64];
  snprintf (head, sizeof head, "\t.linefile %u .\n", line + 1);
  text_buffer_add_string (out, head);
  size_t end_length = strlen (end);
  size_t begin_length = begin != nullptr ? strlen (begin) : 0;
  int depth = 1;
  for (;;)
    {
      size_t line_start = out->length;
      int terminator = get_line (out);
      if (terminator == 0)
        return false;
      const char *text = out->data;
      size_t i = line_start;
      size_t limit = out->length;
      // Labels before the directive stay in the body.
      for (;;)
        {
          size_t j = i;
          while (j < limit && is_blank (text[j]))
            ++j;
          if (j >= limit || !is_name_beginner (text[j]))
            break;
          size_t k = j + 1;
          while (k < limit && is_part_of_name (text[k]))
            ++k;
          while (k < limit && is_blank (text[k]))
            ++k;
          if (k >= limit || text[k] != ':')
            break;
          // Moving LINE_START past the label keeps the label when the closing directive is cut
          // off: `done: .endm` leaves `done:` in the body. The loop takes several labels on one
          // line.
          i = k + 1;
          line_start = i;
        }
      while (i < limit && is_blank (text[i]))
        ++i;
      if (i < limit && (text[i] == '.' || tessa_run.settings.mri))
        {
          if (text[i] == '.')
            ++i;
          const char *candidate = text + i;
          size_t length = limit - i;
          // Matches a whole word regardless of case. The character after it must not continue a
          // name, so `.endmx` does not close a macro and `REP` does not match the start of `REPT`.
          auto word_at = [&] (const char *word, size_t n) {
            return length >= n && strncasecmp (candidate, word, n) == 0
                   && (length == n || !is_part_of_name (candidate[n]));
          };
          if (repeats)
            {
              static const char *const keywords[] = {"IREPC", "IREP", "IRPC", "REPT", "IRP", "REP"};
              for (const char *keyword : keywords)
                if (word_at (keyword, strlen (keyword)))
                  {
                    ++depth;
                    break;
                  }
            }
          else if (begin != nullptr && word_at (begin, begin_length))
            ++depth;
          // For a macro holding another one, the inner `.macro` raises the depth to 2 and the
          // inner `.endm` lowers it to 1, so both stay in the body as text. The next `.endm`
          // brings it to 0 and ends the block. Directives must start with '.' unless MRI mode is
          // on.
          if (word_at (end, end_length) && --depth == 0)
            {
              out->length = line_start;
              if ((tessa_run.settings.listing_options & LIST_OPT_MACEXP) != 0)
                listing_note_line (nullptr);
              return true;
            }
          if (begin != nullptr && strcasecmp (begin, "MACRO") == 0 && length >= 8
              && strncasecmp (candidate, "linefile", 8) == 0)
            {
              text_buffer_add_char (out, terminator);
              std::string directive (candidate + 8, length - 8);
              temp_ilp (const_cast<char *> (directive.c_str ()));
              s_linefile_directive (0);
              restore_ilp ();
              continue;
            }
        }
      text_buffer_add_char (out, terminator);
    }
}

// Reads the body, parses the header, and enters the macro under its lower-case name. With a LABEL
// the label is the macro's name and LINE_TEXT holds just the formals, optionally in parentheses;
// without one the name comes first in LINE_TEXT. Returns null after reporting an error, with the
// macro table unchanged.
const char *
macro_define (const char *line_text, const char *label, int (*get_line) (text_buffer *))
{
  auto def = std::make_unique<macro_definition> ();
  def->file = tessa_source_position (&def->line);
  def->expansion_count = 0;
  std::string error;
  // The header is copied before get_line is called, so parsing it does not depend on the input
  // line outliving the reading of the body.
  std::string s = line_text;

  text_buffer body;
  text_buffer_init (&body);
  // The body is collected before the header is checked. Even a rejected definition thus consumes
  // its lines, which would otherwise be assembled as ordinary statements.
  bool complete = collect_nested_block ("MACRO", "ENDM", &body, get_line);
  def->body.assign (body.data != nullptr ? body.data : "", body.length);
  text_buffer_release (&body);

  size_t i = 0;
  if (label != nullptr && *label != '\0')
    {
      def->name = label;
      i = skip_blanks (s, 0);
      if (i < s.size () && s[i] == '(')
        {
          i = parse_parameters (def.get (), s, i + 1, &error);
          i = skip_blanks (s, i);
          if (i < s.size () && s[i] == ')')
            i = skip_blanks (s, i + 1);
          else if (error.empty ())
            error = format ("missing `)' after formals in macro definition `%s'", def->name);
        }
      else
        i = parse_parameters (def.get (), s, i, &error);
    }
  else
    {
      i = get_name (s, skip_blanks (s, 0), &def->name);
      if (def->name.empty ())
        error = "Missing macro name";
      size_t before = i;
      i = skip_comma (s, i);
      if (error.empty () && (i != before || i < s.size ()))
        i = parse_parameters (def.get (), s, i, &error);
    }
  if (!complete && error.empty ())
    error = format ("unexpected end of file in macro `%s' definition", def->name);
  // Anything the parameter parser left over is an error, for example text after a vararg
  // parameter.
  if (error.empty () && skip_blanks (s, i) < s.size ())
    error = format ("Bad parameter list for macro `%s'", def->name);
  def->name = lower (def->name);
  // A macro cannot be silently replaced; the old one has to be removed with macro_purge or
  // macro_forget first.
  if (error.empty () && tessa_run.macros.macro_table.count (def->name) != 0)
    error = format ("Macro `%s' was already defined", def->name);
  if (!error.empty ())
    {
      tessa_error_at (def->file, def->line, "%s", error.c_str ());
      return nullptr;
    }
  tessa_run.macros.macros_defined = true;
  std::string name = def->name;
  auto placed = tessa_run.macros.macro_table.emplace (name, std::move (def));
  // The result points to the key in the table. Later insertions do not move it, but it becomes
  // invalid once this macro is erased.
  return placed.first->first.c_str ();
}

// Returns false if STATEMENT does not start with a macro name, so the caller can treat it as
// something else. True means the statement was a macro call: either EXPANSION received the text,
// or ERROR_TEXT says why the call was rejected.
bool
macro_try_expand (const char *statement, text_buffer *expansion, const char **error_text)
{
  // The message lives in the run state because ERROR_TEXT points into it after this function
  // returns. The next macro call overwrites it.
  std::string &error = tessa_run.macro_call_error;
  *error_text = nullptr;
  std::string s = statement;
  if (s.empty () || !(is_name_beginner (s[0]) || (tessa_run.settings.mri && s[0] == '.')))
    return false;
  size_t i = 1;
  while (i < s.size () && is_part_of_name (s[i]))
    ++i;
  auto found = tessa_run.macros.macro_table.find (lower (s.substr (0, i)));
  if (found == tessa_run.macros.macro_table.end ())
    return false;
  macro_definition *def = found->second.get ();
  size_t stop = s.find_first_of (std::string ("\n\r\0", 3), i);
  std::string args = s.substr (i, stop == std::string::npos ? std::string::npos : stop - i);

  // The definition is shared by all calls, so values from the last call must go. One left behind
  // would show up in place of a default or hide a missing required argument.
  for (auto &p : def->parameters)
    p->actual.clear ();
  error.clear ();
  // Finds the next parameter that may take a positional argument, passing over those with a
  // negative index such as NARG.
  auto next_positional = [&] (size_t from) {
    while (from < def->parameters.size () && def->parameters[from]->index < 0)
      ++from;
    return from;
  };
  size_t positional = next_positional (0);
  bool keyword_mode = false;
  int argument_count = 0;
  std::vector<std::unique_ptr<macro_parameter>> extras;
  size_t k = skip_blanks (args, 0);
  while (k < args.size () && error.empty ())
    {
      bool is_keyword = false;
      // An argument is a keyword one if '=' comes before any separator, quote or bracket: `x=4`
      // is, while `"x=4"` and `(x=4)` are positional. The alternate syntax skips this test, so all
      // its arguments are positional.
      if (!tessa_run.macros.macro_alternate_syntax)
        for (size_t j = k; j < args.size (); ++j)
          {
            char c = args[j];
            if (c == ' ' || c == '\t' || c == '"' || c == '(' || c == ')' || c == ',' || c == ';'
                || (tessa_run.settings.mri && (c == '<' || c == '>' || c == '\'')))
              break;
            if (c == '=')
              {
                is_keyword = true;
                break;
              }
          }
      if (is_keyword)
        {
          std::string name;
          size_t after = get_name (args, k, &name);
          // The name must touch the '='. In `a+b=1` the scan above finds an '=', but the name ends
          // at the '+', so the call is rejected.
          if (after >= args.size () || args[after] != '=')
            {
              error = "confusion in formal parameters";
              break;
            }
          auto it = def->table.find (name);
          std::string value;
          k = get_argument (args, after + 1, &value);
          if (it == def->table.end ())
            tessa_error ("Parameter named `%s' does not exist for macro `%s'", name.c_str (), def->name.c_str ());
          else
            {
              // The later value wins. An earlier empty value draws no warning, since it cannot be
              // told from one not given.
              if (!it->second->actual.empty ())
                tessa_warning ("Value for parameter `%s' of macro `%s' was already specified", name.c_str (),
                               def->name.c_str ());
              it->second->actual = value;
              if (!value.empty ())
                ++argument_count;
            }
          keyword_mode = true;
        }
      else
        {
          // Positional arguments may come before keyword ones but not after, as the position would
          // then be ambiguous.
          if (keyword_mode)
            {
              error = "can't mix positional and keyword arguments";
              break;
            }
          macro_parameter *param = nullptr;
          if (positional < def->parameters.size ())
            param = def->parameters[positional].get ();
          else if (!tessa_run.settings.mri)
            {
              error = "too many positional arguments";
              break;
            }
          else
            {
              int largest = -1;
              for (auto &p : def->parameters)
                largest = p->index > largest ? p->index : largest;
              for (auto &p : extras)
                largest = p->index > largest ? p->index : largest;
              extras.push_back (std::make_unique<macro_parameter> ());
              param = extras.back ().get ();
              param->index = largest + 1;
              param->kind = PARAM_OPTIONAL;
            }
          // The rest of the line is taken raw, with commas, blanks and quotes, and not through
          // get_argument.
          if (param->kind == PARAM_VARARG)
            {
              param->actual = args.substr (k);
              k = args.size ();
            }
          else
            k = get_argument (args, k, &param->actual);
          if (!param->actual.empty ())
            ++argument_count;
          if (positional < def->parameters.size ())
            positional = next_positional (positional + 1);
        }
      // Outside MRI mode blanks separate arguments just as a comma does, so `m 1 2` and `m 1,2`
      // are the same call.
      if (!tessa_run.settings.mri)
        k = skip_comma (args, k);
      else
        {
          if (k < args.size () && args[k] == ',')
            ++k;
          // In MRI mode a blank ends the operands and the rest of the line is ignored: `1,2 note`
          // passes two arguments.
          if (k < args.size () && is_blank (args[k]))
            break;
        }
    }

  if (!error.empty ())
    {
      *error_text = error.c_str ();
      return true;
    }
  // A missing required value is reported, but the expansion still goes ahead with empty text in
  // its place.
  for (auto &p : def->parameters)
    if (p->kind == PARAM_REQUIRED && p->actual.empty ())
      tessa_error ("Missing value for required parameter `%s' of macro `%s'", p->name.c_str (), def->name.c_str ());
  if (tessa_run.settings.mri)
    {
      // Set after the loop, when the count is final. Empty arguments are not counted, so `1,,3`
      // gives 2.
      auto narg = def->table.find ("NARG");
      if (narg != def->table.end ())
        narg->second->actual = std::to_string (argument_count);
    }
  std::string out;
  const char *problem = substitute (def->body, &out, def->table, def, def->expansion_count);
  to_text_buffer (out, expansion);
  if (problem != nullptr)
    {
      error = problem;
      *error_text = error.c_str ();
      return true;
    }
  // Both counters advance after the substitution, so the first call sees 0 for `\+`. A rejected
  // call returns earlier and uses up no number.
  ++def->expansion_count;
  ++tessa_run.macros.macro_expansion_number;
  return true;
}

// Expands an irp block, or an irpc block if PER_CHARACTER is set, into one text with a copy of the
// body for each value. Returns null on success or an error text.
const char *
macro_expand_repeat_list (bool per_character, const char *line, text_buffer *out, int (*get_line) (text_buffer *))
{
  std::string &error = tessa_run.repeat_error;
  std::string s = line;
  text_buffer body;
  text_buffer_init (&body);
  // The block is read before its header is checked, so an error in the header still leaves the
  // input after the ENDR.
  bool complete = collect_nested_block (nullptr, "ENDR", &body, get_line);
  std::string body_text (body.data != nullptr ? body.data : "", body.length);
  text_buffer_release (&body);
  if (!complete)
    return "unexpected end of file in irp or irpc";

  size_t i = skip_blanks (s, 0);
  macro_parameter model;
  i = get_name (s, i, &model.name);
  if (model.name.empty ())
    return "missing model parameter";
  model.index = 1;
  model.kind = PARAM_OPTIONAL;
  parameter_table table;
  table.emplace (model.name, &model);
  i = skip_comma (s, i);

  std::string expansion;
  const char *problem = nullptr;
  // With no values the body is expanded once, with the parameter empty.
  if (i >= s.size ())
    problem = substitute (body_text, &expansion, table, nullptr, 0);
  else if (!per_character)
    {
      // For the header `x,1,2 3` this makes three copies, with `\+` being 0, 1 and 2. Values
      // follow the same quoting rules as macro arguments.
      for (int instance = 0; i < s.size () && problem == nullptr; ++instance)
        {
          i = get_argument (s, i, &model.actual);
          problem = substitute (body_text, &expansion, table, nullptr, instance);
          i = skip_comma (s, i);
        }
    }
  else
    {
      bool quoted = false;
      for (int instance = 0; i < s.size () && problem == nullptr; ++i)
        {
          if (s[i] == '"')
            {
              quoted = !quoted;
              continue;
            }
          // Blanks count as values just inside quotes, and the quotes themselves are dropped. `ab
          // "c d"` makes five copies: a, b, c, a blank and d. INSTANCE moves just when a copy is
          // made, so skipped characters leave no gap in `\+`.
          if (!quoted && is_blank (s[i]))
            continue;
          model.actual.assign (1, s[i]);
          problem = substitute (body_text, &expansion, table, nullptr, instance++);
        }
    }
  to_text_buffer (expansion, out);
  if (problem != nullptr)
    {
      error = problem;
      return error.c_str ();
    }
  return nullptr;
}

// Removes a macro without complaint if it does not exist; macro_purge does the same with a
// warning. Either one frees the definition and its key, and with it the name that macro_define
// returned.
void
macro_forget (const char *name)
{
  tessa_run.macros.macro_table.erase (lower (name));
}

void
macro_purge (const char *name)
{
  std::string key = lower (name);
  if (tessa_run.macros.macro_table.erase (key) == 0)
    tessa_warning ("Attempt to purge non-existing macro `%s'", key.c_str ());
}

bool
macro_is_defined (const char *name)
{
  return tessa_run.macros.macro_table.count (lower (name)) != 0;
}

// Drops the definitions together with their parameters and bodies. The macros_defined flag is left
// as it is.
void
macro_table_free ()
{
  tessa_run.macros.macro_table.clear ();
}
