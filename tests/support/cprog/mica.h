/* Mica: a small interpreted language used as a real, multi-file C program
   for end-to-end tests of the assembler and the linker.  It declares the
   few C library routines it needs itself, so it compiles for any PowerPC
   target without that target's headers.  */
#ifndef MICA_H
#define MICA_H

/* Holds the types and prototypes shared by the lexer, the parser, both engines, the builtins and
   the bignum code. Source text becomes tokens in a mica_lexer, then a tree of mica_node, which
   eval_program walks directly or compile_program turns into mica_code for vm_run. Both engines
   work on the same mica_value objects and mica_env scopes and write to a caller's mica_strbuf.
   Failures leave through mica_error, so a caller sets up a mica_handler with setjmp before it
   parses or runs anything. */
typedef __SIZE_TYPE__ mica_size;
typedef __builtin_va_list mica_va_list;
#define mica_va_start(ap, last) __builtin_va_start (ap, last)
#define mica_va_arg(ap, type) __builtin_va_arg (ap, type)
#define mica_va_end(ap) __builtin_va_end (ap)

/* Large enough for every C library's jump buffer on the targets we run. */
typedef long long mica_jmp_buf[128] __attribute__ ((aligned (16)));

int printf (const char *, ...);
int snprintf (char *, mica_size, const char *, ...);
int vsnprintf (char *, mica_size, const char *, mica_va_list);
int puts (const char *);
void *malloc (mica_size);
void *realloc (void *, mica_size);
void *calloc (mica_size, mica_size);
void free (void *);
void *memcpy (void *, const void *, mica_size);
void *memset (void *, int, mica_size);
int memcmp (const void *, const void *, mica_size);
mica_size strlen (const char *);
int strcmp (const char *, const char *);
int strncmp (const char *, const char *, mica_size);
char *strchr (const char *, int);
void exit (int) __attribute__ ((noreturn));
void abort (void) __attribute__ ((noreturn));
/* returns_twice warns the compiler that longjmp can bring control back here, so it may not treat
   the call as straight-line code. mica_jmp_buf is an array, so both functions receive its address. */
int setjmp (mica_jmp_buf) __attribute__ ((returns_twice));
void longjmp (mica_jmp_buf, int) __attribute__ ((noreturn));

#define MICA_NULL ((void *) 0)

/* Utilities (util.c) */
void *mica_alloc (mica_size);
void *mica_grow (void *, mica_size);
char *mica_strdup (const char *);
char *mica_strndup (const char *, mica_size);
unsigned int mica_hash_bytes (const char *, mica_size);

typedef struct mica_strbuf
{
  char *data;
  mica_size len, cap;
} mica_strbuf;

void sb_init (mica_strbuf *);
void sb_putc (mica_strbuf *, int);
void sb_puts (mica_strbuf *, const char *);
void sb_putn (mica_strbuf *, const char *, mica_size);
void sb_printf (mica_strbuf *, const char *, ...) __attribute__ ((format (printf, 2, 3)));
char *sb_take (mica_strbuf *);

/* Interned names.  */
typedef struct mica_sym
{
  const char *name;
  unsigned int hash;
  int id;
  struct mica_sym *next;
} mica_sym;

/* One spelling has to give one pointer, since the parser compares symbols by address, as in its
   check for duplicate parameters. The length is passed because a name inside the source text has
   no terminator of its own. */
mica_sym *sym_intern (const char *, mica_size);
int sym_count (void);

/* Values (value.c) */
typedef enum
{
  V_NIL, V_INT, V_STR, V_LIST, V_FUNC, V_BUILTIN, V_BIG
} mica_vtype;

struct mica_value;
typedef struct mica_value *mv;

typedef struct mica_list
{
  mv *items;
  int len, cap;
} mica_list;

struct mica_node;
struct mica_env;
struct mica_code;

typedef mv (*mica_builtin_fn) (int argc, mv *argv);

typedef struct mica_bignum
{
  /* The sign is kept apart from the unsigned limbs. 123456789 has the limbs 6789, 2345 and 1, so
     len is 3. */
  int sign;
  int len;
  unsigned int *limbs; /* base 10000, least significant first */
} mica_bignum;

struct mica_value
{
  mica_vtype type;
  union
  {
    long long i;
    /* Strings may hold zero bytes, as from the escape \0, so len and not a terminator marks the
       end. */
    struct { char *s; int len; } str;
    mica_list *list;
    struct
    {
      struct mica_node *def;
      /* A pointer to the scope, not a copy, which is how a closure can keep changing a captured
         variable: the counter in program 1 of main.c gives 3 on its third call. */
      struct mica_env *env;
      struct mica_code *code;
    } fn;
    struct { const char *name; mica_builtin_fn fn; int min_args, max_args; } builtin;
    mica_bignum *big;
  } u;
};

extern struct mica_value mica_nil_value;
#define MICA_NIL (&mica_nil_value)

mv mv_int (long long);
mv mv_str (const char *, int);
mv mv_cstr (const char *);
mv mv_list (int cap);
mv mv_big (mica_bignum *);
void list_push (mv list, mv item);
int mv_truthy (mv);
int mv_equal (mv, mv);
int mv_compare (mv, mv);
const char *mv_type_name (mv);
void mv_print (mica_strbuf *, mv, int quoted);
char *mv_to_string (mv);

/* Errors: every failure unwinds to the innermost handler.  */
typedef struct mica_handler
{
  mica_jmp_buf buf;
  struct mica_handler *prev;
  char message[256];
} mica_handler;

extern __thread mica_handler *mica_current_handler;
extern __thread long long mica_steps;
extern __thread int mica_depth;
/* noreturn also matters to callers: parse_primary ends its default case with this call and has no
   return after it. */
void mica_error (const char *fmt, ...) __attribute__ ((noreturn, format (printf, 1, 2)));

/* Lexer (lex.c) */
typedef enum
{
  T_EOF, T_NUM, T_STR, T_IDENT,
  /* A new keyword needs an entry in the keywords table and a case in tok_name as well. */
  T_LET, T_FN, T_IF, T_ELSE, T_WHILE, T_RETURN, T_PRINT, T_NIL, T_FOR, T_IN, T_BREAK,
  T_LPAREN, T_RPAREN, T_LBRACE, T_RBRACE, T_LBRACK, T_RBRACK,
  T_COMMA, T_SEMI, T_ASSIGN,
  T_PLUS, T_MINUS, T_STAR, T_SLASH, T_PERCENT,
  T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE, T_AND, T_OR, T_NOT
} mica_tok;

typedef struct mica_lexer
{
  const char *src, *p;
  int line;
  mica_tok tok;
  /* num, text with text_len, and sym belong to T_NUM, T_STR and T_IDENT; under another token they
     hold old values. */
  long long num;
  char *text;
  int text_len;
  mica_sym *sym;
} mica_lexer;

void lex_init (mica_lexer *, const char *);
void lex_next (mica_lexer *);
const char *tok_name (mica_tok);

/* Syntax tree (parse.c) */
typedef enum
{
  N_NUM, N_STR, N_NIL, N_VAR, N_LIST, N_INDEX, N_CALL, N_FUNC,
  N_NEG, N_NOT, N_BIN, N_AND, N_OR,
  N_LET, N_ASSIGN, N_SETINDEX, N_IF, N_WHILE, N_FOR, N_BREAK, N_RETURN, N_PRINT, N_EXPR,
  N_BLOCK, N_DEF
} mica_ntype;

typedef struct mica_node
{
  mica_ntype type;
  int line;
  int op;               /* token of a binary operator */
  long long num;
  char *str;
  int str_len;
  mica_sym *sym;
  /* Their meaning goes by type. N_IF has condition, then and else, with c null when there is no
     else; N_SETINDEX has container, index and new value; N_FOR has the iterated expression and the
     body, with its variable in sym. */
  struct mica_node *a, *b, *c;
  /* List elements, call arguments, printed expressions or the statements of a block, in source
     order. */
  struct mica_node **kids;
  int nkids;
  mica_sym **params;
  int nparams;
} mica_node;

mica_node *parse_program (const char *src);

/* Environments (eval.c) */
typedef struct mica_env
{
  /* Null for the global scope. */
  struct mica_env *parent;
  mica_sym **names;
  mv *values;
  int len, cap;
} mica_env;

mica_env *env_new (mica_env *parent);
void env_define (mica_env *, mica_sym *, mv);
mv *env_lookup (mica_env *, mica_sym *);

/* Tree-walking evaluator (eval.c) */
mv eval_program (mica_node *prog, mica_env *global, mica_strbuf *out);
mv call_value (mv fn, int argc, mv *argv);
mv mica_binary_op (int op, mv a, mv b, int line);
mv mica_index (mv container, mv index, int line);
void mica_set_index (mv container, mv index, mv value, int line);
mv mica_make_closure (mica_node *def, mica_env *env);

/* Bytecode (compile.c, vm.c) */
typedef struct mica_code
{
  /* Opcode bytes with their operands in line; a 16-bit operand of 300 is stored as 1, then 44. */
  unsigned char *ops;
  int len, cap;
  mv *consts;
  int nconsts, cap_consts;
  mica_sym **names;
  int nnames, cap_names;
  int *lines;
  mica_sym **params;
  int nparams;
  const char *name;
} mica_code;

mica_code *compile_program (mica_node *prog);
mica_code *compile_function (mica_node *fn);
mv vm_run (mica_code *code, mica_env *env, mica_strbuf *out);
void code_disassemble (mica_strbuf *, mica_code *);

/* Builtins (builtins.c) */
void builtins_install (mica_env *);
extern mica_strbuf *mica_output;
extern int mica_engine; /* 0 tree, 1 bytecode */

/* Bignums (bignum.c) */
mica_bignum *big_from_int (long long);
mica_bignum *big_add (const mica_bignum *, const mica_bignum *);
mica_bignum *big_sub (const mica_bignum *, const mica_bignum *);
mica_bignum *big_mul (const mica_bignum *, const mica_bignum *);
mica_bignum *big_divsmall (const mica_bignum *, unsigned int, unsigned int *rem);
int big_cmp (const mica_bignum *, const mica_bignum *);
char *big_to_string (const mica_bignum *);
mica_bignum *big_from_string (const char *);
mica_bignum *big_pow (const mica_bignum *, unsigned int);

/* Sorting with a caller's comparison (util.c) */
typedef int (*mica_cmp_fn) (const void *, const void *, void *ctx);
void mica_sort (void *base, int n, mica_size size, mica_cmp_fn cmp, void *ctx);

#endif
