/* The library of built-in functions, reached through a table of function
   pointers.  */
#include "mica.h"

/* Implements the functions scripts can call without defining them, from list and string helpers to
   sorting, bignum arithmetic and error trapping. builtins_install wraps the rows of builtin_table
   in values and binds them in an environment; calls then arrive through call_value, which checks
   the argument count against the row. The functions can therefore read argv up to their minimum
   without testing argc, and they reject wrong types by raising mica_error. Those that take a
   callback re-enter the interpreter through call_value, whichever engine is in use. */
mica_strbuf *mica_output;
/* The value 1 makes eval_call_user run function bodies as bytecode; other values leave them to the
   tree walker. */
int mica_engine;

/* The index i counts from 0 but the message counts from 1, so a bad argv[1] is reported as
   argument 2. */
static long long
int_arg (mv *argv, int i, const char *who)
{
  if (argv[i]->type != V_INT)
    mica_error ("%s: argument %d must be an int, got %s", who, i + 1, mv_type_name (argv[i]));
  return argv[i]->u.i;
}

static mv
list_arg (mv *argv, int i, const char *who)
{
  if (argv[i]->type != V_LIST)
    mica_error ("%s: argument %d must be a list, got %s", who, i + 1, mv_type_name (argv[i]));
  return argv[i];
}

static mv
str_arg (mv *argv, int i, const char *who)
{
  if (argv[i]->type != V_STR)
    mica_error ("%s: argument %d must be a string, got %s", who, i + 1, mv_type_name (argv[i]));
  return argv[i];
}

static mv
b_len (int argc, mv *argv)
{
  (void) argc;
  if (argv[0]->type == V_STR)
    return mv_int (argv[0]->u.str.len);
  return mv_int (list_arg (argv, 0, "len")->u.list->len);
}

static mv
b_push (int argc, mv *argv)
{
  mv l = list_arg (argv, 0, "push");
  for (int i = 1; i < argc; i++)
    list_push (l, argv[i]);
  return l;
}

static mv
b_pop (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "pop");
  if (l->u.list->len == 0)
    mica_error ("pop: empty list");
  return l->u.list->items[--l->u.list->len];
}

static mv
b_str (int argc, mv *argv)
{
  (void) argc;
  char *s = mv_to_string (argv[0]);
  mv r = mv_cstr (s);
  free (s);
  return r;
}

static mv
b_int (int argc, mv *argv)
{
  (void) argc;
  if (argv[0]->type == V_INT)
    return argv[0];
  mv s = str_arg (argv, 0, "int");
  long long v = 0;
  int i = 0, neg = 0;
  if (s->u.str.len > 0 && s->u.str.s[0] == '-')
    {
      neg = 1;
      i = 1;
    }
  /* Catches both "" (i and the length are 0) and a lone "-" (both are 1), which the digit loop
     would otherwise turn into 0. */
  if (i == s->u.str.len)
    mica_error ("int: not a number");
  for (; i < s->u.str.len; i++)
    {
      int c = (unsigned char) s->u.str.s[i];
      if (c < '0' || c > '9')
        mica_error ("int: not a number");
      /* For "-42", v goes 4, then 42, and the sign is applied at the end. A '+', a space or
         another non-digit ends in an error. */
      v = v * 10 + (c - '0');
    }
  return mv_int (neg ? -v : v);
}

static mv
b_ord (int argc, mv *argv)
{
  (void) argc;
  mv s = str_arg (argv, 0, "ord");
  if (s->u.str.len != 1)
    mica_error ("ord: needs a one-character string");
  /* The cast keeps bytes above 127 positive where char is signed, so the answer lies in 0 to 255,
     the range chr accepts. */
  return mv_int ((unsigned char) s->u.str.s[0]);
}

static mv
b_chr (int argc, mv *argv)
{
  (void) argc;
  long long c = int_arg (argv, 0, "chr");
  if (c < 0 || c > 255)
    mica_error ("chr: %lld out of range", c);
  char ch = (char) c;
  return mv_str (&ch, 1);
}

static mv
b_substr (int argc, mv *argv)
{
  mv s = str_arg (argv, 0, "substr");
  long long start = int_arg (argv, 1, "substr");
  /* Without a third argument the rest is taken: "hello" from 2 gives 5 - 2 = 3 characters. A start
     past the end makes this negative and is rejected below. */
  long long len = argc > 2 ? int_arg (argv, 2, "substr") : s->u.str.len - start;
  if (start < 0 || start > s->u.str.len || len < 0 || start + len > s->u.str.len)
    mica_error ("substr: range out of bounds");
  return mv_str (s->u.str.s + start, (int) len);
}

static mv
b_split (int argc, mv *argv)
{
  (void) argc;
  mv s = str_arg (argv, 0, "split");
  mv sep = str_arg (argv, 1, "split");
  if (sep->u.str.len != 1)
    mica_error ("split: separator must be one character");
  mv r = mv_list (4);
  int start = 0;
  /* The loop runs one step past the last character so that the final piece is flushed, and it
     tests for the end before reading s[i]. "a,b," split at "," gives "a", "b" and "", and an empty
     string gives one empty piece. */
  for (int i = 0; i <= s->u.str.len; i++)
    if (i == s->u.str.len || s->u.str.s[i] == sep->u.str.s[0])
      {
        list_push (r, mv_str (s->u.str.s + start, i - start));
        start = i + 1;
      }
  return r;
}

static mv
b_join (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "join");
  mv sep = str_arg (argv, 1, "join");
  mica_strbuf sb;
  sb_init (&sb);
  for (int i = 0; i < l->u.list->len; i++)
    {
      if (i)
        sb_putn (&sb, sep->u.str.s, (mica_size) sep->u.str.len);
      mv_print (&sb, l->u.list->items[i], 0);
    }
  mv r = mv_str (sb.data, (int) sb.len);
  free (sb.data);
  return r;
}

static mv
b_range (int argc, mv *argv)
{
  long long lo = 0, hi, step = 1;
  if (argc == 1)
    hi = int_arg (argv, 0, "range");
  else
    {
      lo = int_arg (argv, 0, "range");
      hi = int_arg (argv, 1, "range");
      if (argc > 2)
        step = int_arg (argv, 2, "range");
    }
  if (step == 0)
    mica_error ("range: step 0");
  mv r = mv_list (0);
  /* The sign of step picks the test: range(5) gives 0 to 4, range(5, 0, -2) gives 5, 3, 1, and a
     step pointing away from hi gives an empty list. A zero step is refused above because i would
     never move. */
  for (long long i = lo; step > 0 ? i < hi : i > hi; i += step)
    {
      if (r->u.list->len >= 1000000)
        mica_error ("range: too long");
      list_push (r, mv_int (i));
    }
  return r;
}

static mv
b_abs (int argc, mv *argv)
{
  (void) argc;
  long long v = int_arg (argv, 0, "abs");
  return mv_int (v < 0 ? -v : v);
}

static mv
b_min (int argc, mv *argv)
{
  mv best = argv[0];
  for (int i = 1; i < argc; i++)
    if (mv_compare (argv[i], best) < 0)
      best = argv[i];
  return best;
}

static mv
b_max (int argc, mv *argv)
{
  mv best = argv[0];
  for (int i = 1; i < argc; i++)
    if (mv_compare (argv[i], best) > 0)
      best = argv[i];
  return best;
}

static int
cmp_natural (const void *a, const void *b, void *ctx)
{
  (void) ctx;
  return mv_compare (*(mv const *) a, *(mv const *) b);
}

/* Adapter between the sort routine and a script function. The array holds mv pointers, so a and b
   point to such pointers and are dereferenced once; ctx carries the function. */
static int
cmp_user (const void *a, const void *b, void *ctx)
{
  mv args[2] = { *(mv const *) a, *(mv const *) b };
  mv r = call_value ((mv) ctx, 2, args);
  if (r->type != V_INT)
    mica_error ("sort: comparison must return an int");
  /* The result is reduced to -1, 0 or 1 rather than cast, since a long long such as 4294967296
     would become 0 as an int. */
  return r->u.i < 0 ? -1 : r->u.i > 0;
}

static mv
b_sort (int argc, mv *argv)
{
  mv l = list_arg (argv, 0, "sort");
  /* Sorts a copy, so the argument keeps its order and a comparison function that changes the
     original list can't disturb the array being sorted. */
  mv r = mv_list (l->u.list->len);
  for (int i = 0; i < l->u.list->len; i++)
    list_push (r, l->u.list->items[i]);
  mica_cmp_fn cmp = argc > 1 ? cmp_user : cmp_natural;
  mica_sort (r->u.list->items, r->u.list->len, sizeof (mv), cmp, argc > 1 ? (void *) argv[1] : MICA_NULL);
  return r;
}

static mv
b_map (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "map");
  mv r = mv_list (l->u.list->len);
  for (int i = 0; i < l->u.list->len; i++)
    list_push (r, call_value (argv[1], 1, &l->u.list->items[i]));
  return r;
}

static mv
b_filter (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "filter");
  mv r = mv_list (0);
  for (int i = 0; i < l->u.list->len; i++)
    if (mv_truthy (call_value (argv[1], 1, &l->u.list->items[i])))
      list_push (r, l->u.list->items[i]);
  return r;
}

static mv
b_reduce (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "reduce");
  mv acc = argv[2];
  /* With an adding function and a start of 0, the list [1, 2, 3] takes acc through 0, 1, 3, 6. An
     empty list returns the start value without a call. */
  for (int i = 0; i < l->u.list->len; i++)
    {
      mv args[2] = { acc, l->u.list->items[i] };
      acc = call_value (argv[1], 2, args);
    }
  return acc;
}

static mv
b_reverse (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "reverse");
  mv r = mv_list (l->u.list->len);
  for (int i = l->u.list->len - 1; i >= 0; i--)
    list_push (r, l->u.list->items[i]);
  return r;
}

static mv
b_contains (int argc, mv *argv)
{
  (void) argc;
  mv l = list_arg (argv, 0, "contains");
  for (int i = 0; i < l->u.list->len; i++)
    if (mv_equal (l->u.list->items[i], argv[1]))
      return mv_int (1);
  return mv_int (0);
}

static mv
b_type (int argc, mv *argv)
{
  (void) argc;
  return mv_cstr (mv_type_name (argv[0]));
}

static mv
b_hash (int argc, mv *argv)
{
  (void) argc;
  mv s = str_arg (argv, 0, "hash");
  return mv_int (mica_hash_bytes (s->u.str.s, (mica_size) s->u.str.len));
}

static mv
b_big (int argc, mv *argv)
{
  (void) argc;
  if (argv[0]->type == V_INT)
    return mv_big (big_from_int (argv[0]->u.i));
  mv s = str_arg (argv, 0, "big");
  char *text = mica_strndup (s->u.str.s, (mica_size) s->u.str.len);
  mica_bignum *b = big_from_string (text);
  free (text);
  return mv_big (b);
}

static mv
b_bigfact (int argc, mv *argv)
{
  (void) argc;
  long long n = int_arg (argv, 0, "bigfact");
  if (n < 0 || n > 2000)
    mica_error ("bigfact: %lld out of range", n);
  mica_bignum *r = big_from_int (1);
  for (long long i = 2; i <= n; i++)
    r = big_mul (r, big_from_int (i));
  return mv_big (r);
}

static mv
b_bigpow (int argc, mv *argv)
{
  (void) argc;
  long long e = int_arg (argv, 1, "bigpow");
  if (e < 0 || e > 4096)
    mica_error ("bigpow: exponent out of range");
  mica_bignum *b = argv[0]->type == V_BIG ? argv[0]->u.big : big_from_int (int_arg (argv, 0, "bigpow"));
  return mv_big (big_pow (b, (unsigned int) e));
}

static mv
b_digitsum (int argc, mv *argv)
{
  (void) argc;
  if (argv[0]->type != V_BIG)
    mica_error ("digitsum: needs a bignum");
  mica_bignum *b = argv[0]->u.big;
  long long sum = 0;
  unsigned int rem;
  /* Peels decimal digits off the right: 1234 yields 4, 3, 2, 1 and a sum of 10. A len of 0 marks
     the value zero and ends the loop. */
  while (b->len)
    {
      b = big_divsmall (b, 10, &rem);
      sum += rem;
    }
  return mv_int (sum);
}

/* "fmt" replaces each "{}" with the next argument's printed form.  */
static mv
b_fmt (int argc, mv *argv)
{
  mv f = str_arg (argv, 0, "fmt");
  mica_strbuf sb;
  sb_init (&sb);
  int next = 1;
  for (int i = 0; i < f->u.str.len; i++)
    {
      /* A '{' not followed at once by '}' is copied as it stands, and the bound on i + 1 stops a
         trailing '{' from looking beyond the string. Arguments left over at the end are ignored. */
      if (f->u.str.s[i] == '{' && i + 1 < f->u.str.len && f->u.str.s[i + 1] == '}')
        {
          if (next >= argc)
            mica_error ("fmt: too few arguments");
          mv_print (&sb, argv[next++], 0);
          i++;
        }
      else
        sb_putc (&sb, f->u.str.s[i]);
    }
  mv r = mv_str (sb.data, (int) sb.len);
  free (sb.data);
  return r;
}

static mv
b_error (int argc, mv *argv)
{
  (void) argc;
  char *s = mv_to_string (argv[0]);
  /* The text moves to the stack so that the heap string can be freed before mica_error, which
     never comes back here. Messages longer than 199 characters are cut. */
  char copy[200];
  snprintf (copy, sizeof copy, "%s", s);
  free (s);
  mica_error ("%s", copy);
}

/* try(f) runs f and answers [1, result] or [0, message]: the handler
   chain is how errors travel, so nested try calls nest handlers.  */
static mv
b_try (int argc, mv *argv)
{
  (void) argc;
  mica_handler h;
  h.prev = mica_current_handler;
  h.message[0] = 0;
  /* Saved because a jump out of nested calls skips the mica_depth-- at the end of eval_call_user. */
  int depth = mica_depth;
  mv r = mv_list (2);
  /* setjmp answers 0 when first called and 1 when mica_error jumps back here. Neither r nor depth
     is reassigned after it, so both still hold their values in the else branch. */
  if (setjmp (h.buf) == 0)
    {
      mica_current_handler = &h;
      mv v = call_value (argv[0], 0, MICA_NULL);
      /* h lives in this frame, so it has to leave the chain before the function returns, on both
         paths. Unlinking it before the pushes also sends an error raised there to the outer
         handler. */
      mica_current_handler = h.prev;
      list_push (r, mv_int (1));
      list_push (r, v);
    }
  else
    {
      mica_current_handler = h.prev;
      mica_depth = depth;
      list_push (r, mv_int (0));
      list_push (r, mv_cstr (h.message));
    }
  return r;
}

static mv
b_steps (int argc, mv *argv)
{
  (void) argc;
  (void) argv;
  return mv_int (mica_steps > 0);
}

/* call_value enforces these limits; a max_args of -1 means there is no upper one. */
static const struct
{
  const char *name;
  mica_builtin_fn fn;
  int min_args, max_args;
} builtin_table[] = {
  { "len", b_len, 1, 1 },          { "push", b_push, 1, -1 },
  { "pop", b_pop, 1, 1 },          { "str", b_str, 1, 1 },
  { "int", b_int, 1, 1 },          { "ord", b_ord, 1, 1 },
  { "chr", b_chr, 1, 1 },          { "substr", b_substr, 2, 3 },
  { "split", b_split, 2, 2 },      { "join", b_join, 2, 2 },
  { "range", b_range, 1, 3 },      { "abs", b_abs, 1, 1 },
  { "min", b_min, 1, -1 },         { "max", b_max, 1, -1 },
  { "sort", b_sort, 1, 2 },        { "map", b_map, 2, 2 },
  { "filter", b_filter, 2, 2 },    { "reduce", b_reduce, 3, 3 },
  { "reverse", b_reverse, 1, 1 },  { "contains", b_contains, 2, 2 },
  { "type", b_type, 1, 1 },        { "hash", b_hash, 1, 1 },
  { "big", b_big, 1, 1 },          { "bigfact", b_bigfact, 1, 1 },
  { "bigpow", b_bigpow, 2, 2 },    { "digitsum", b_digitsum, 1, 1 },
  { "fmt", b_fmt, 1, -1 },         { "error", b_error, 1, 1 },
  { "try", b_try, 1, 1 },          { "counted", b_steps, 0, 0 },
};

void
builtins_install (mica_env *env)
{
  for (unsigned i = 0; i < sizeof builtin_table / sizeof builtin_table[0]; i++)
    {
      mv v = mica_alloc (sizeof *v);
      v->type = V_BUILTIN;
      v->u.builtin.name = builtin_table[i].name;
      v->u.builtin.fn = builtin_table[i].fn;
      v->u.builtin.min_args = builtin_table[i].min_args;
      v->u.builtin.max_args = builtin_table[i].max_args;
      /* Names are interned because env_lookup compares symbol pointers, not text. */
      env_define (env, sym_intern (builtin_table[i].name, strlen (builtin_table[i].name)), v);
    }
}
