// The script scanner. The same characters mean different things in a file
// list, an expression, a section pattern or a version script, so the parser
// switches start states as it goes; the scanner keeps a stack of them and a
// stack of input levels (INCLUDE files, built-in texts, --defsym strings),
// whose names and lines are what script messages show.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// Turns script text into tokens for the parser, one per yylex call, always reading from the top
// entry of a stack of fully loaded texts. Each call skips blanks and comments, handles forms
// special to the current start state, then measures a number, an operator and a name at the same
// spot and takes the longest. The parser steers this from outside: it pushes and pops start states
// between tokens, pushes new texts, and can back up one token to have it read again in another
// state. Position, line number, both stacks and the token value live in zelk_run.lang.reader, so a
// state change affects only text not yet scanned.
constexpr unsigned bit (lex_state s) { return 1u << s; }
constexpr unsigned SCR = bit (S_SCRIPT), EXP = bit (S_EXPRESSION), WLD = bit (S_WILD), MRI = bit (S_MRI),
                   INL = bit (S_INPUTLIST);

// A reserved word counts only in the start states named in its mask; elsewhere the same text is an
// ordinary name. So "o" gives ORIGIN in S_SCRIPT but a NAME in S_EXPRESSION.
struct keyword
{
  const char *text;
  int token;
  unsigned states;
};

// The lookup returns the first entry whose mask and text both match, so a word may be listed more
// than once only with care for order. Two spellings may share a token, as SORT and SORT_BY_NAME
// do.
constexpr keyword keywords[] = {
  { "MEMORY", MEMORY, SCR }, { "REGION_ALIAS", REGION_ALIAS, SCR }, { "ZELK_FEATURE", ZELK_FEATURE, SCR },
  { "VERSION", VERSIONK, SCR }, { "ENTRY", ENTRY, SCR }, { "MAP", MAP, SCR }, { "TARGET", TARGET_K, SCR },
  { "SEARCH_DIR", SEARCH_DIR, SCR }, { "OUTPUT", OUTPUT, SCR }, { "INPUT", INPUT, SCR },
  { "GROUP", GROUP_K, SCR }, { "FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, SCR },
  { "FORCE_GROUP_ALLOCATION", FORCE_GROUP_ALLOCATION, SCR },
  { "INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, SCR }, { "SECTIONS", SECTIONS, SCR },
  { "INSERT", INSERT_K, SCR }, { "AFTER", AFTER, SCR }, { "BEFORE", BEFORE, SCR },
  { "STARTUP", STARTUP, SCR }, { "OUTPUT_FORMAT", OUTPUT_FORMAT, SCR }, { "OUTPUT_ARCH", OUTPUT_ARCH, SCR },
  { "HLL", HLL, SCR }, { "SYSLIB", SYSLIB, SCR }, { "FLOAT", FLOAT, SCR }, { "NOFLOAT", NOFLOAT, SCR },
  { "PHDRS", PHDRS, SCR }, { "o", ORIGIN, SCR }, { "org", ORIGIN, SCR }, { "l", LENGTH, SCR },
  { "len", LENGTH, SCR },
  { "ORIGIN", ORIGIN, SCR | EXP }, { "LENGTH", LENGTH, SCR | EXP }, { "ADDR", ADDR, SCR | EXP },
  { "LOADADDR", LOADADDR, SCR | EXP }, { "ALIGNOF", ALIGNOF, SCR | EXP }, { "MIN", MIN_K, SCR | EXP },
  { "DEFINED", DEFINED, SCR | EXP }, { "SEGMENT_START", SEGMENT_START, SCR | EXP },
  { "SIZEOF", SIZEOF, SCR | EXP }, { "ONLY_IF_RO", ONLY_IF_RO, SCR | EXP },
  { "ONLY_IF_RW", ONLY_IF_RW, SCR | EXP }, { "SPECIAL", SPECIAL, SCR | EXP },
  { "SUBALIGN", SUBALIGN, SCR | EXP }, { "BLOCK", BLOCK, SCR | EXP }, { "BIND", BIND, SCR | EXP },
  { "ALIGN", ALIGN_K, SCR | EXP }, { "DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, SCR | EXP },
  { "DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END, SCR | EXP },
  { "DATA_SEGMENT_END", DATA_SEGMENT_END, SCR | EXP }, { "ABSOLUTE", ABSOLUTE, SCR | EXP },
  { "MAX", MAX_K, SCR | EXP }, { "LOG2CEIL", LOG2CEIL, SCR | EXP }, { "NEXT", NEXT, SCR | EXP },
  { "SIZEOF_HEADERS", SIZEOF_HEADERS, SCR | EXP }, { "NOCROSSREFS", NOCROSSREFS, SCR | EXP },
  { "NOCROSSREFS_TO", NOCROSSREFS_TO, SCR | EXP }, { "OVERLAY", OVERLAY, SCR | EXP },
  { "ALIGN_WITH_INPUT", ALIGN_WITH_INPUT, SCR | EXP }, { "CONSTANT", CONSTANT, SCR | EXP },
  { "NOLOAD", NOLOAD, EXP }, { "READONLY", READONLY_K, EXP }, { "DSECT", DSECT, EXP }, { "COPY", COPY, EXP },
  { "INFO", INFO, EXP }, { "TYPE", TYPE, EXP },
  { "ASSERT", ASSERT_K, SCR | EXP | WLD }, { "AT", AT, SCR | EXP | WLD }, { "HIDDEN", HIDDEN, SCR | EXP | WLD },
  { "PROVIDE", PROVIDE, SCR | EXP | WLD }, { "PROVIDE_HIDDEN", PROVIDE_HIDDEN, SCR | EXP | WLD },
  { "INCLUDE", INCLUDE, SCR | EXP | WLD | MRI },
  { "AS_NEEDED", AS_NEEDED, INL },
  { "CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, WLD }, { "CONSTRUCTORS", CONSTRUCTORS, WLD },
  { "FILL", FILL, WLD }, { "QUAD", QUAD, WLD }, { "SQUAD", SQUAD, WLD }, { "LONG", LONG, WLD },
  { "SHORT", SHORT, WLD }, { "BYTE", BYTE, WLD }, { "ASCIZ", ASCIZ, WLD },
  { "LINKER_VERSION", LINKER_VERSION, WLD }, { "SORT_BY_NAME", SORT_BY_NAME, WLD },
  { "SORT", SORT_BY_NAME, WLD }, { "SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT, WLD },
  { "SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY, WLD }, { "SORT_NONE", SORT_NONE, WLD },
  { "REVERSE", REVERSE, WLD }, { "INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS, WLD }, { "KEEP", KEEP_K, WLD },
  { "EXCLUDE_FILE", EXCLUDE_FILE, WLD },
  { "EXTERN", EXTERN, SCR | MRI },
};

// MRI words, each accepted in upper and in lower case.
constexpr keyword mri_keywords[] = {
  { "END", ENDWORD, MRI }, { "ABSOLUTE", ABSOLUTE, MRI }, { "ALIGNMOD", ALIGNMOD, MRI },
  { "ALIGN", ALIGN_K, MRI }, { "CHIP", CHIP, MRI }, { "BASE", BASE, MRI }, { "ALIAS", ALIAS, MRI },
  { "TRUNCATE", TRUNCATE, MRI }, { "LOAD", LOAD_K, MRI }, { "PUBLIC", PUBLIC, MRI }, { "ORDER", ORDER, MRI },
  { "NAME", NAMEWORD, MRI }, { "FORMAT", FORMAT, MRI }, { "CASE", CASE, MRI }, { "START", START, MRI },
  { "SECT", SECT, MRI }, { "EXTERN", EXTERN, MRI },
};

struct op
{
  const char *text;
  int token;
};

// The scan takes the first entry that fits, so a longer operator must stand before its own prefix:
// with "<<" ahead of "<<=", the text "<<=" would be split in two.
constexpr op long_ops[] = {
  { "<<=", LSHIFTEQ }, { ">>=", RSHIFTEQ }, { "||", OROR }, { "==", EQ }, { "!=", NE }, { ">=", GE },
  { "<=", LE }, { "<<", LSHIFT }, { ">>", RSHIFT }, { "+=", PLUSEQ }, { "-=", MINUSEQ }, { "*=", MULTEQ },
  { "/=", DIVEQ }, { "&=", ANDEQ }, { "|=", OREQ }, { "^=", XOREQ }, { "&&", ANDAND },
};

// Which operators each state knows.
bool
op_in_state (int token, lex_state s)
{
  switch (s)
    {
    case S_EXPRESSION:
    case S_MRI:
      return true;
    case S_SCRIPT:
    case S_WILD:
      // Only the assignment operators are whole tokens here. Comparisons and shifts belong to
      // S_EXPRESSION, so the parser must have switched state before such an operator is scanned.
      return token == LSHIFTEQ || token == RSHIFTEQ || token == PLUSEQ || token == MINUSEQ
             || token == MULTEQ || token == DIVEQ || token == ANDEQ || token == OREQ || token == XOREQ;
    default:
      return false;
    }
}

// Gives the characters that are tokens by themselves in a state; yylex returns the character code
// as the token. Braces missing from the version states are handled in yylex, because they also
// change the state.
const char *
single_chars (lex_state s)
{
  switch (s)
    {
    case S_EXPRESSION: return "><,&|~!?*+-/%^=}{)(:;";
    // The star and the semicolon are absent because skip_space has already taken them as the start
    // of an MRI comment.
    case S_MRI: return "><,&|~!?+-/%^=}{)(:[]";
    case S_SCRIPT: return ">,~!+-=}{)(:;";
    case S_INPUTLIST: return ",()";
    case S_WILD: return "=&}{)(;[]";
    case S_VERS_SCRIPT: return ",:;}";
    case S_VERS_NODE: return ",:;";
    default: return "";
    }
}

bool is_digit (int c) { return c >= '0' && c <= '9'; }
bool is_xdigit (int c) { return isxdigit (c) != 0; }
bool is_alpha (int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool
name_start (lex_state s, int c)
{
  switch (s)
    {
    case S_SCRIPT:
    case S_MRI:
      return is_alpha (c) || strchr ("./\\_~", c) != nullptr;
    case S_INPUTLIST:
      return is_alpha (c) || strchr ("./\\_~$=", c) != nullptr;
    case S_EXPRESSION:
      return is_alpha (c) || strchr (".\\_", c) != nullptr;
    case S_WILD:
      // Wildcards, digits and even "=" can start a name here, so "*(.text)" scans as the name "*",
      // then "(", the name ".text" and ")".
      return is_alpha (c) || is_digit (c) || strchr ("!$*+,-./:=?[\\]^_~", c) != nullptr;
    case S_VERS_SCRIPT:
      return is_alpha (c) || strchr ("$._", c) != nullptr;
    case S_VERS_NODE:
      return is_alpha (c) || strchr ("!$*-.?[\\]^_", c) != nullptr;
    default:
      return false;
    }
}

bool
name_char (lex_state s, int c)
{
  // strchr also finds the terminating zero of its string, and peekc gives 0 past the end of the
  // text. Without this test the loop in match_name would never stop at the end of a level.
  if (c == '\0')
    return false;
  switch (s)
    {
    case S_SCRIPT:
    case S_INPUTLIST:
      // Because "=", "+", "-" and "," continue a name, "a=b" without blanks is one name in these
      // states, while "a = b" gives three tokens.
      return is_alpha (c) || is_digit (c) || strchr ("./\\_~$+,-:=[]", c) != nullptr;
    case S_MRI:
      return is_alpha (c) || is_digit (c) || strchr ("./\\_~$+-:[]", c) != nullptr;
    case S_EXPRESSION:
      // "/" and "~" continue a name but "+", "-" and "*" do not: "a-b" is three tokens in an
      // expression, "a/b" is one name.
      return is_alpha (c) || is_digit (c) || strchr (".\\_$/~", c) != nullptr;
    case S_WILD:
      return name_start (s, c);
    case S_VERS_SCRIPT:
      return is_alpha (c) || is_digit (c) || c == '.' || c == '_';
    case S_VERS_NODE:
      // The colon is left out so that "local:*;" splits into LOCAL, ":", the identifier "*" and
      // ";".
      return is_alpha (c) || is_digit (c) || strchr ("!$*-.?[\\]^_", c) != nullptr;
    default:
      return false;
    }
}

// Needs at least one level, since an empty stack would index before the array; callers test
// level_count or run only while a level is open. The slot is reused by later pushes, so don't hold
// the reference across a pop.
input_level &
cur ()
{
  return zelk_run.lang.reader.levels[zelk_run.lang.reader.level_count - 1];
}

// Looks ahead without moving. The cast keeps bytes above 127 positive, as the ctype functions
// require. A result of 0 means either the end of the level or a real zero byte; at_level_end tells
// them apart.
int
peekc (size_t ahead = 0)
{
  input_level &l = cur ();
  size_t p = l.pos + ahead;
  return p < l.text.size () ? (unsigned char) l.text[p] : 0;
}

bool
at_level_end ()
{
  return cur ().pos >= cur ().text.size ();
}

// Digits of BASE from P on; the length.
size_t
digits_run (std::string_view t, size_t p, int base)
{
  size_t n = 0;
  while (p + n < t.size ())
    {
      int c = (unsigned char) t[p + n];
      bool ok = base == 2 ? (c == '0' || c == '1')
                : base == 8 ? (c >= '0' && c <= '7')
                : base == 10 ? is_digit (c) : is_xdigit (c);
      if (!ok)
        break;
      n++;
    }
  return n;
}

oxel_vma
convert (std::string_view digits, int base)
{
  oxel_vma v = 0;
  for (char ch : digits)
    {
      int c = (unsigned char) ch;
      int d = is_digit (c) ? c - '0' : (tolower (c) - 'a' + 10);
      // Stopping here matters for octal: convert_c may pass decimal digits such as "179" with base
      // 8, which yields 1 * 8 + 7 = 15 and drops the 9.
      if (d >= base)
        break;
      v = v * (oxel_vma) base + (oxel_vma) d;
    }
  return v;
}

// The C rules: 0x hexadecimal, a leading 0 octal, else decimal; conversion
// stops at the first digit that does not fit.
oxel_vma
convert_c (std::string_view text)
{
  if (text.size () > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return convert (text.substr (2), 16);
  if (text.size () > 1 && text[0] == '0')
    return convert (text.substr (1), 8);
  return convert (text, 10);
}

// The longest number at the current position; 0 when none.
size_t
match_number (lex_state s, oxel_vma *value, const char **str)
{
  // In the remaining states digits are at most parts of names, so no number is ever offered there.
  if (s != S_SCRIPT && s != S_EXPRESSION && s != S_MRI)
    return 0;
  std::string_view t (cur ().text);
  size_t p = cur ().pos;
  size_t best = 0;
  oxel_vma best_value = 0;
  const char *best_str = nullptr;
  // S_SCRIPT knows only the forms of the last block: there "10H" is the number 10 followed by the
  // name "H", while an expression reads the whole as 16.
  bool suffixed = s == S_EXPRESSION || s == S_MRI;
  int c = peekc ();
  // "$" hexadecimal digits, expression and MRI states.
  if (suffixed && c == '$')
    {
      size_t n = digits_run (t, p + 1, 16);
      if (n > 0)
        {
          best = 1 + n;
          best_value = convert (t.substr (p + 1, n), 16);
        }
    }
  // Digit strings with a base suffix.
  if (suffixed && is_xdigit (c))
    {
      // The first character need only be a hexadecimal digit, so in an expression "bach" is also a
      // number, 0xbac with the suffix "h". It ties with the name of the same length, and yylex
      // prefers the number.
      static constexpr struct { int base; const char *suffixes; } forms[] = {
        { 2, "Bb" }, { 8, "Oo" }, { 10, "Dd" }, { 16, "HhXx" },
      };
      for (const auto &f : forms)
        {
          // Binary and decimal digits may also be hexadecimal digits, so the
          // suffix letter may lie inside a longer run; try each end.
          size_t n = digits_run (t, p, f.base);
          for (size_t k = n; k >= 1; k--)
            {
              // A longer form replaces a shorter one. For "1bh" the binary form first takes "1b"
              // as 1 with length 2, then the hexadecimal form takes all three characters as 0x1b,
              // which is 27.
              if (p + k < t.size () && strchr (f.suffixes, t[p + k]) != nullptr && k + 1 > best)
                {
                  best = k + 1;
                  best_value = convert (t.substr (p, k), f.base);
                }
              if (f.base != 16)
                break;
            }
        }
    }
  // "$" or 0x hexadecimal, or decimal, with an optional K or M.
  {
    // This form competes with the ones above by length. "0x10" was first seen as "0" with suffix
    // "x", length 2, and is replaced here by 16 with length 4; "$10K" likewise grows from 3
    // characters to 4 and becomes 16384.
    size_t n = 0;
    bool dollar = false, hex0x = false;
    if (c == '$')
      {
        dollar = true;
        n = digits_run (t, p + 1, 16);
        if (n > 0)
          n += 1;
      }
    else if (c == '0' && (peekc (1) == 'x' || peekc (1) == 'X') && is_xdigit (peekc (2)))
      {
        hex0x = true;
        n = 2 + digits_run (t, p + 2, 16);
      }
    else if (is_digit (c))
      n = digits_run (t, p, 10);
    if (n > 0)
      {
        // The length counts every decimal digit even when convert_c stops early, so "0179" is
        // consumed whole with the value 15.
        oxel_vma v = dollar ? convert (t.substr (p + 1, n - 1), 16) : convert_c (t.substr (p, n));
        size_t len = n;
        const char *text = nullptr;
        int suffix = p + n < t.size () ? t[p + n] : 0;
        if (suffix == 'K' || suffix == 'k')
          {
            v *= 1024;
            len++;
          }
        else if (suffix == 'M' || suffix == 'm')
          {
            v *= 1048576;
            len++;
          }
        else if (hex0x)
          text = lang_pool_strndup (t.data () + p + 2, n - 2);
        if (len > best || (len == best && text != nullptr))
          {
            best = len;
            best_value = v;
            best_str = text;
          }
      }
  }
  *value = best_value;
  *str = best_str;
  return best;
}

// Returns only a length, 0 when no name can start here; yylex weighs it against the other matches
// before it takes the text.
size_t
match_name (lex_state s)
{
  if (!name_start (s, peekc ()))
    return 0;
  size_t n = 1;
  while (name_char (s, peekc (n)))
    n++;
  return n;
}

// The keyword of exactly the text, in state S.
int
keyword_token (lex_state s, std::string_view text)
{
  // A word must be wholly upper or wholly lower case, so "Load" stays a name. If nothing fits, the
  // search goes on to the shared table, where INCLUDE matches in upper case only.
  if (s == S_MRI)
    {
      for (const auto &k : mri_keywords)
        {
          size_t len = strlen (k.text);
          if (text.size () != len)
            continue;
          bool upper = true, lower = true;
          for (size_t i = 0; i < len; i++)
            {
              upper &= text[i] == k.text[i];
              lower &= text[i] == tolower ((unsigned char) k.text[i]);
            }
          if (upper || lower)
            return k.token;
        }
    }
  // A version node knows just these three words, and returning 0 here keeps symbols that look like
  // script keywords as identifiers.
  if (s == S_VERS_NODE)
    {
      if (text == "global")
        return GLOBAL;
      if (text == "local")
        return LOCAL;
      if (text == "extern")
        return EXTERN;
      return 0;
    }
  for (const auto &k : keywords)
    if ((k.states & bit (s)) != 0 && text == k.text)
      return k.token;
  return 0;
}

void
invalid_character (lex_state s, int c)
{
  if (zelk_run.program.script_file_assumed)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_UNKNOWN);
      zelk_report ("%F%s: file not recognized: %E\n", ldlex_filename ());
    }
  // The longest form is a backslash, three octal digits and the terminator, five bytes; byte 255
  // shows as \377. The mask keeps the value within three digits.
  char shown[8];
  if (isprint (c))
    snprintf (shown, sizeof shown, "%c", c);
  else
    snprintf (shown, sizeof shown, "\\%03o", (unsigned) c & 0xff);
  zelk_report ("%P:%pS: ignoring invalid character `%s'%s\n", nullptr, shown,
               s == S_EXPRESSION ? " in expression" : " in script");
}

// Skips blanks and comments; false at the end of the level.
void
skip_space (lex_state s)
{
  for (;;)
    {
      int c = peekc ();
      if (c == ' ' || c == '\t' || c == '\r')
        cur ().pos++;
      else if (c == '\n' && s != S_MRI)
        {
          zelk_run.lang.reader.lineno++;
          cur ().pos++;
        }
      else if (c == '/' && peekc (1) == '*' && s != S_MRI)
        {
          cur ().pos += 2;
          for (;;)
            {
              if (at_level_end ())
                zelk_report ("%F%P: EOF in comment\n");
              int d = peekc ();
              cur ().pos++;
              if (d == '\n')
                zelk_run.lang.reader.lineno++;
              else if (d == '*' && peekc () == '/')
                {
                  cur ().pos++;
                  break;
                }
            }
        }
      else if (c == '#' && s != S_INPUTLIST)
        {
          // Stops before the newline so that the next round counts it. File lists are excluded
          // above, so "#" opens no comment there.
          while (!at_level_end () && peekc () != '\n')
            cur ().pos++;
          // In MRI text a "#" comment swallows its newline and yields no NEWLINE, whereas the "*"
          // and ";" comments below leave it for yylex to return.
          if (s == S_MRI && !at_level_end ())
            {
              cur ().pos++;
              zelk_run.lang.reader.lineno++;
            }
        }
      else if (s == S_MRI && (c == '*' || c == ';'))
        {
          while (!at_level_end () && peekc () != '\n')
            cur ().pos++;
        }
      else
        return;
    }
}

// Undoes push_level: restores the outer line number and sysrooted flag. The swap releases the
// text's memory at once, so views into it are invalid afterwards.
void
pop_level ()
{
  input_level &l = cur ();
  std::string ().swap (l.text);
  zelk_run.lang.reader.lineno = l.saved_lineno;
  zelk_run.input_flags.sysrooted = l.saved_sysrooted;
  zelk_run.lang.reader.level_count--;
}

// Saves the current line and sysrooted flag in the new level before replacing them, which is what
// lets nested levels unwind in order. The name is stored as a pointer and may pass on to
// ended_name, so it must outlive the level.
void
push_level (std::string text, const char *name, int line, FILE *file, bool sysrooted)
{
  // There is no depth check here; lex_push_file and lex_redirect each compare level_count with
  // MAX_INCLUDE_DEPTH before calling.
  input_level &l = zelk_run.lang.reader.levels[zelk_run.lang.reader.level_count++];
  l.text = std::move (text);
  l.pos = 0;
  l.name = name;
  l.saved_lineno = zelk_run.lang.reader.lineno;
  l.saved_sysrooted = zelk_run.input_flags.sysrooted;
  l.file = file;
  zelk_run.lang.reader.lineno = line;
  zelk_run.input_flags.sysrooted = sysrooted;
}

// Enters start state S; ldlex_popstate returns to the current one.
void
push_state (lex_state s)
{
  zelk_script_reader &r = zelk_run.lang.reader;
  if (r.state_depth >= MAX_STATE_DEPTH)
    ZELK_FAIL ();
  r.state_stack[r.state_depth++] = r.state;
  r.state = s;
}
}

void ldlex_script () { push_state (S_SCRIPT); }
void ldlex_inputlist () { push_state (S_INPUTLIST); }
void ldlex_expression () { push_state (S_EXPRESSION); }
void ldlex_mri_script () { push_state (S_MRI); }
void ldlex_wild () { push_state (S_WILD); }
void ldlex_version_script () { push_state (S_VERS_START); }
void ldlex_version_file () { push_state (S_VERS_SCRIPT); }

// Must pair with one earlier push. The version states that yylex enters by itself are not pushed,
// so one pop leaves a version script from whichever of them is current.
void
ldlex_popstate ()
{
  if (zelk_run.lang.reader.state_depth == 0)
    ZELK_FAIL ();
  zelk_run.lang.reader.state = zelk_run.lang.reader.state_stack[--zelk_run.lang.reader.state_depth];
}

void
ldlex_reset ()
{
  // Popping level by level, rather than zeroing the count, also brings the line number and
  // sysrooted flag back to their values before the first push.
  while (zelk_run.lang.reader.level_count > 0)
    pop_level ();
  zelk_run.lang.reader.state_depth = 0;
  zelk_run.lang.reader.state = S_INITIAL;
  zelk_run.lang.reader.parser_input = PARSE_NONE;
  zelk_run.lang.reader.ended_name = nullptr;
}

// Puts the last token back so it can be scanned again, perhaps in another state. It reaches one
// token only, and the level that token came from must still be current, since token_start is an
// offset into that level's text. The line is restored too, as a quoted string may have crossed
// newlines.
void
ldlex_backup ()
{
  if (zelk_run.lang.reader.level_count == 0)
    return;
  cur ().pos = zelk_run.lang.reader.token_start;
  zelk_run.lang.reader.lineno = zelk_run.lang.reader.token_start_line;
}

// After the outermost level ends, this still gives its name, so messages about an error at the end
// can show it. After ldlex_reset with no new level it is null.
const char *
ldlex_filename ()
{
  return zelk_run.lang.reader.level_count > 0 ? cur ().name : zelk_run.lang.reader.ended_name;
}

// This is the file pushed most recently, not necessarily the one being scanned: it stays set after
// its level ends, and lex_redirect does not change it.
FILE *
ldlex_current_file ()
{
  return zelk_run.lang.reader.last_script_file;
}

bool
ldlex_at_end ()
{
  return zelk_run.lang.reader.level_count == 0;
}

// Reads the whole file before scanning starts, so the scanner never touches the stream again. The
// stream is not closed here.
void
lex_push_file (FILE *file, const char *name, bool sysrooted)
{
  if (zelk_run.lang.reader.level_count >= MAX_INCLUDE_DEPTH)
    zelk_report ("%F:includes nested too deeply\n");
  std::string text;
  char buffer[8192];
  for (;;)
    {
      size_t n = fread (buffer, 1, sizeof buffer, file);
      text.append (buffer, n);
      // A short read means end or error, and ferror separates the two. A file of exactly 8192
      // bytes needs a second read, which returns 0.
      if (n < sizeof buffer)
        {
          if (ferror (file))
            zelk_report ("%F%P: read in flex scanner failed\n");
          break;
        }
    }
  // Leaves the stream at its beginning for whoever fetches it through ldlex_current_file.
  rewind (file);
  zelk_run.lang.reader.last_script_file = file;
  push_level (std::move (text), name, 1, file, sysrooted);
}

// Scans a string as a new level. Despite its name, count is the line number the text starts at,
// and the level inherits the current sysrooted flag.
void
lex_redirect (const char *string, const char *fake_filename, unsigned count)
{
  if (zelk_run.lang.reader.level_count >= MAX_INCLUDE_DEPTH)
    zelk_report ("%F: macros nested too deeply\n");
  push_level (std::string (string), fake_filename, (int) count, nullptr, zelk_run.input_flags.sysrooted);
}

int
yylex ()
{
  if (zelk_run.lang.reader.parser_input != PARSE_NONE)
    {
      // Indexed by parser_input, so the order must follow the PARSE_ values. The chosen token is
      // returned once, ahead of any text, to tell the parser which kind of input follows.
      static constexpr int starts[] = { 0, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_VERSION_SCRIPT,
                                        INPUT_SECTION_ORDERING_SCRIPT, INPUT_DYNAMIC_LIST, INPUT_DEFSYM };
      if (zelk_run.lang.reader.parser_input < 0 || zelk_run.lang.reader.parser_input > 6)
        ZELK_FAIL ();
      int t = starts[zelk_run.lang.reader.parser_input];
      zelk_run.lang.reader.parser_input = PARSE_NONE;
      return t;
    }
  for (;;)
    {
      if (zelk_run.lang.reader.level_count == 0)
        return TOK_EOF;
      lex_state s = zelk_run.lang.reader.state;
      skip_space (s);
      if (at_level_end ())
        {
          // The end of a nested level gives END and scanning resumes in the text that pushed it;
          // the end of the outermost gives TOK_EOF, as does each later call until something is
          // pushed.
          bool outermost = zelk_run.lang.reader.level_count == 1;
          if (outermost)
            {
              // The line stays where the text ended, so that an error
              // found at the end still points into it.
              int line = zelk_run.lang.reader.lineno;
              zelk_run.lang.reader.ended_name = cur ().name;
              pop_level ();
              zelk_run.lang.reader.lineno = line;
              return TOK_EOF;
            }
          pop_level ();
          return END;
        }
      zelk_run.lang.reader.token_start = cur ().pos;
      zelk_run.lang.reader.token_start_line = zelk_run.lang.reader.lineno;
      int c = peekc ();
      input_level &l = cur ();

      if (s == S_MRI && c == '\n')
        {
          l.pos++;
          zelk_run.lang.reader.lineno++;
          return NEWLINE;
        }
      // There are no escapes: the string runs to the next quote and may span lines. It skips the
      // keyword lookup, so a quoted "MEMORY" is a plain NAME.
      if (c == '"' && s != S_MRI && s != S_VERS_START && s != S_VERS_SCRIPT)
        {
          size_t end = l.text.find ('"', l.pos + 1);
          if (end == std::string::npos)
            {
              // An unterminated string matches nothing; the quote is invalid.
              l.pos++;
              invalid_character (s, c);
              continue;
            }
          std::string_view body (l.text.data () + l.pos + 1, end - l.pos - 1);
          for (char ch : body)
            if (ch == '\n')
              zelk_run.lang.reader.lineno++;
          // The view points into the level's text, which pop_level releases, so it can't itself be
          // the token value.
          zelk_run.lang.reader.yylval.name = lang_pool_strndup (body.data (), body.size ());
          l.pos = end + 1;
          return NAME;
        }
      // LIST takes the rest of its line with it, but not the newline, so a NEWLINE still follows.
      // The name_char test keeps "LISTING" a name.
      if (s == S_MRI && (c == 'L' || c == 'l') && l.text.compare (l.pos, 4, c == 'L' ? "LIST" : "list") == 0
          && !name_char (s, peekc (4)))
        {
          while (!at_level_end () && peekc () != '\n')
            l.pos++;
          return LIST;
        }
      if (s == S_VERS_START)
        {
          if (c == '{')
            {
              l.pos++;
              // Assigned, not pushed, so the state to return to after the version script stays on
              // top of the stack.
              zelk_run.lang.reader.state = S_VERS_SCRIPT;
              return '{';
            }
          l.pos++;
          invalid_character (s, c);
          continue;
        }
      if (s == S_VERS_SCRIPT && c == '{')
        {
          l.pos++;
          zelk_run.lang.reader.state = S_VERS_NODE;
          zelk_run.lang.reader.vers_node_nesting = 0;
          return '{';
        }
      if (s == S_VERS_NODE && (c == '{' || c == '}'))
        {
          l.pos++;
          // The node's own opening brace set the count to 0. An inner block raises it to 1 and its
          // close brings it back to 0; the node's closing brace makes it -1, which returns to
          // S_VERS_SCRIPT.
          if (c == '{')
            zelk_run.lang.reader.vers_node_nesting++;
          else if (--zelk_run.lang.reader.vers_node_nesting < 0)
            zelk_run.lang.reader.state = S_VERS_SCRIPT;
          return c;
        }
      // "-lm" yields LNAME with the value "m". At least one name character must follow the "-l".
      if (s == S_INPUTLIST && c == '-' && peekc (1) == 'l' && name_char (s, peekc (2)))
        {
          size_t n = 2;
          while (name_char (s, peekc (n)))
            n++;
          zelk_run.lang.reader.yylval.name = lang_pool_strndup (l.text.data () + l.pos + 2, n - 2);
          l.pos += n;
          return LNAME;
        }

      oxel_vma number = 0;
      const char *digits = nullptr;
      size_t nlen = match_number (s, &number, &digits);
      size_t olen = 0;
      int otoken = 0;
      for (const auto &o : long_ops)
        if (o.text[0] == c && op_in_state (o.token, s) && l.text.compare (l.pos, strlen (o.text), o.text) == 0)
          {
            olen = strlen (o.text);
            otoken = o.token;
            break;
          }
      // The zero test is needed because strchr would find the terminator and turn a zero byte into
      // an operator.
      if (olen == 0 && c != 0 && strchr (single_chars (s), c) != nullptr)
        {
          olen = 1;
          otoken = c;
        }
      size_t mlen = match_name (s);
      // In an expression "/" can't start a name, so without this the section name would begin as a
      // division.
      if (s == S_EXPRESSION && mlen == 0 && l.text.compare (l.pos, 9, "/DISCARD/") == 0)
        mlen = 9;

      // The longest match wins; on a tie a number, then an operator, then a
      // keyword, then a name.
      if (nlen > 0 && nlen >= olen && nlen >= mlen)
        {
          l.pos += nlen;
          zelk_run.lang.reader.yylval.integer.value = number;
          zelk_run.lang.reader.yylval.integer.str = digits;
          return INT;
        }
      if (olen > 0 && olen >= mlen)
        {
          // The tie rule matters in S_WILD, where "+=" is also a valid two-character name:
          // standing alone it is the operator, but "+=x" is a longer name.
          l.pos += olen;
          return otoken;
        }
      if (mlen > 0)
        {
          std::string_view text (l.text.data () + l.pos, mlen);
          l.pos += mlen;
          // The lookup comes after the longest match, so a keyword must be the entire name;
          // "MEMORY2" is a NAME.
          if (int k = keyword_token (s, text); k != 0)
            return k;
          zelk_run.lang.reader.yylval.name = lang_pool_strndup (text.data (), text.size ());
          if (s == S_VERS_SCRIPT)
            return VERS_TAG;
          if (s == S_VERS_NODE)
            return VERS_IDENTIFIER;
          return NAME;
        }
      // Nothing matched, so one character is skipped to guarantee progress. A file list echoes it
      // to standard output without a message, while the other states report it.
      l.pos++;
      if (s == S_INPUTLIST)
        {
          fputc (c, stdout);
          continue;
        }
      invalid_character (s, c);
    }
}
