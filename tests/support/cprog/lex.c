/* The tokenizer.  */
#include "mica.h"

/* Turns source text into tokens, one per lex_next call. The caller runs lex_init first, which also
   loads the first token, and then reads the result from the mica_lexer: tok holds the kind, and
   num, text or sym the payload for numbers, strings and names. lex_next skips blanks and comments,
   looks at one character and goes on to lex_number, lex_string, the keyword table or the operator
   switch. Bad input leaves through mica_error, which does not return. */
static const struct
{
  const char *word;
  mica_tok tok;
} keywords[] = {
  { "let", T_LET },       { "fn", T_FN },         { "if", T_IF },
  { "else", T_ELSE },     { "while", T_WHILE },   { "return", T_RETURN },
  { "print", T_PRINT },   { "nil", T_NIL },       { "for", T_FOR },
  { "in", T_IN },         { "break", T_BREAK },
};

const char *
tok_name (mica_tok t)
{
  switch (t)
    {
    case T_EOF: return "end of input";
    case T_NUM: return "number";
    case T_STR: return "string";
    case T_IDENT: return "name";
    case T_LET: return "'let'";
    case T_FN: return "'fn'";
    case T_IF: return "'if'";
    case T_ELSE: return "'else'";
    case T_WHILE: return "'while'";
    case T_RETURN: return "'return'";
    case T_PRINT: return "'print'";
    case T_NIL: return "'nil'";
    case T_FOR: return "'for'";
    case T_IN: return "'in'";
    case T_BREAK: return "'break'";
    case T_LPAREN: return "'('";
    case T_RPAREN: return "')'";
    case T_LBRACE: return "'{'";
    case T_RBRACE: return "'}'";
    case T_LBRACK: return "'['";
    case T_RBRACK: return "']'";
    case T_COMMA: return "','";
    case T_SEMI: return "';'";
    case T_ASSIGN: return "'='";
    case T_PLUS: return "'+'";
    case T_MINUS: return "'-'";
    case T_STAR: return "'*'";
    case T_SLASH: return "'/'";
    case T_PERCENT: return "'%'";
    case T_EQ: return "'=='";
    case T_NE: return "'!='";
    case T_LT: return "'<'";
    case T_LE: return "'<='";
    case T_GT: return "'>'";
    case T_GE: return "'>='";
    case T_AND: return "'&&'";
    case T_OR: return "'||'";
    case T_NOT: return "'!'";
    }
  /* Reached for a value with no case above, so a token added to mica_tok needs a case here to read
     well in error messages. */
  return "?";
}

void
lex_init (mica_lexer *lx, const char *src)
{
  memset (lx, 0, sizeof *lx);
  lx->src = lx->p = src;
  lx->line = 1;
  lex_next (lx);
}

static int
is_space (int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static int
is_digit (int c)
{
  return c >= '0' && c <= '9';
}

static int
is_ident_start (int c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static int
hex_value (int c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

static void
skip_blank (mica_lexer *lx)
{
  for (;;)
    {
      /* The cast keeps bytes above 127 from turning negative where char is signed. */
      int c = (unsigned char) *lx->p;
      if (is_space (c))
        {
          if (c == '\n')
            lx->line++;
          lx->p++;
        }
      else if (c == '#')
        {
          while (*lx->p && *lx->p != '\n')
            lx->p++;
        }
      else
        return;
    }
}

static void
lex_string (mica_lexer *lx)
{
  mica_strbuf sb;
  sb_init (&sb);
  lx->p++;
  for (;;)
    {
      int c = (unsigned char) *lx->p++;
      if (c == 0)
        mica_error ("line %d: unterminated string", lx->line);
      if (c == '"')
        break;
      if (c == '\n')
        lx->line++;
      if (c == '\\')
        {
          int e = (unsigned char) *lx->p++;
          switch (e)
            {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case '0': c = 0; break;
            case 'x':
              {
                int h1 = hex_value ((unsigned char) lx->p[0]);
                /* The second digit is read only after the first proved valid, so the lookup cannot
                   pass the terminating zero. */
                int h2 = h1 < 0 ? -1 : hex_value ((unsigned char) lx->p[1]);
                if (h2 < 0)
                  mica_error ("line %d: bad \\x escape", lx->line);
                /* For \x41 this gives 4 * 16 + 1 = 65. */
                c = h1 * 16 + h2;
                lx->p += 2;
                break;
              }
            default:
              mica_error ("line %d: unknown escape \\%c", lx->line, e ? e : '0');
            }
        }
      /* A zero from \0 or \x00 gets here as an ordinary byte, because the test for the end of the
         source came before the escape was decoded. */
      sb_putc (&sb, c);
    }
  /* The length is stored apart from the text since the text may hold zero bytes, which rules out
     strlen. It is read before sb_take takes the buffer. */
  lx->text_len = (int) sb.len;
  lx->text = sb_take (&sb);
  lx->tok = T_STR;
}

static void
lex_number (mica_lexer *lx)
{
  unsigned long long v = 0;
  if (lx->p[0] == '0' && (lx->p[1] == 'x' || lx->p[1] == 'X'))
    {
      lx->p += 2;
      int d, any = 0;
      while ((d = hex_value ((unsigned char) *lx->p)) >= 0)
        {
          v = v * 16 + (unsigned) d;
          lx->p++;
          any = 1;
        }
      if (!any)
        mica_error ("line %d: bad hex number", lx->line);
    }
  else
    while (is_digit ((unsigned char) *lx->p))
      {
        unsigned long long nv = v * 10 + (unsigned) (*lx->p - '0');
        /* The arithmetic is modulo 2 to the 64th, and after a wrap nv is smaller than v * 10, so
           dividing back gives a different v. With v = 1844674407370955161 and digit 6 the sum
           wraps to 0, and 0 / 10 does not match v. */
        if (nv / 10 != v)
          mica_error ("line %d: number too large", lx->line);
        v = nv;
        lx->p++;
      }
  lx->num = (long long) v;
  lx->tok = T_NUM;
}

void
lex_next (mica_lexer *lx)
{
  skip_blank (lx);
  const char *start = lx->p;
  int c = (unsigned char) *lx->p;
  if (c == 0)
    {
      /* The position stays on the terminating zero, so further calls keep returning T_EOF. */
      lx->tok = T_EOF;
      return;
    }
  if (is_digit (c))
    {
      lex_number (lx);
      return;
    }
  if (c == '"')
    {
      lex_string (lx);
      return;
    }
  if (is_ident_start (c))
    {
      while (is_ident_start ((unsigned char) *lx->p) || is_digit ((unsigned char) *lx->p))
        lx->p++;
      mica_size len = (mica_size) (lx->p - start);
      /* Keywords match by length as well as bytes, so letter is a name although it begins with
         let. */
      for (unsigned i = 0; i < sizeof keywords / sizeof keywords[0]; i++)
        if (strlen (keywords[i].word) == len && memcmp (keywords[i].word, start, len) == 0)
          {
            lx->tok = keywords[i].tok;
            return;
          }
      lx->sym = sym_intern (start, len);
      lx->tok = T_IDENT;
      return;
    }
  /* From here c is the character taken and next the one after it, which is consumed only when it
     completes a two-character operator. In a<-1 the minus stays for the following call. */
  lx->p++;
  int next = (unsigned char) *lx->p;
  switch (c)
    {
    case '(': lx->tok = T_LPAREN; return;
    case ')': lx->tok = T_RPAREN; return;
    case '{': lx->tok = T_LBRACE; return;
    case '}': lx->tok = T_RBRACE; return;
    case '[': lx->tok = T_LBRACK; return;
    case ']': lx->tok = T_RBRACK; return;
    case ',': lx->tok = T_COMMA; return;
    case ';': lx->tok = T_SEMI; return;
    case '+': lx->tok = T_PLUS; return;
    case '-': lx->tok = T_MINUS; return;
    case '*': lx->tok = T_STAR; return;
    case '/': lx->tok = T_SLASH; return;
    case '%': lx->tok = T_PERCENT; return;
    case '=':
      if (next == '=') { lx->p++; lx->tok = T_EQ; } else lx->tok = T_ASSIGN;
      return;
    case '!':
      if (next == '=') { lx->p++; lx->tok = T_NE; } else lx->tok = T_NOT;
      return;
    case '<':
      if (next == '=') { lx->p++; lx->tok = T_LE; } else lx->tok = T_LT;
      return;
    case '>':
      if (next == '=') { lx->p++; lx->tok = T_GE; } else lx->tok = T_GT;
      return;
    case '&':
      if (next == '&') { lx->p++; lx->tok = T_AND; return; }
      /* A single & or | is no token and ends in the error below the switch. */
      break;
    case '|':
      if (next == '|') { lx->p++; lx->tok = T_OR; return; }
      break;
    }
  mica_error ("line %d: unexpected character '%c'", lx->line, c);
}
