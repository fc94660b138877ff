/* Values, their comparison and their printed form.  */
#include "mica.h"

/* Builds the interpreter's values, tests them for truth, equality and order, and writes them as
   text. A value is a type tag plus a union, and the tag decides which union member is read, so the
   two must be set together. Constructors copy string bytes but adopt bignums, while ints from -16
   to 239 come from one shared table. Lists make equality, ordering and printing recursive. */
struct mica_value mica_nil_value = { V_NIL, { 0 } };

/* Small integers are shared, as many programs count in them.  */
static struct mica_value small_ints[256];
static int small_ints_ready;

mv
mv_int (long long i)
{
  /* i + 16 maps -16 to slot 0 and 239 to slot 255. Callers must not change a returned int in
     place, as other holders may share it. */
  if (i >= -16 && i < 240)
    {
      if (!small_ints_ready)
        {
          for (int k = 0; k < 256; k++)
            {
              small_ints[k].type = V_INT;
              small_ints[k].u.i = k - 16;
            }
          small_ints_ready = 1;
        }
      return &small_ints[i + 16];
    }
  mv v = mica_alloc (sizeof *v);
  v->type = V_INT;
  v->u.i = i;
  return v;
}

mv
mv_str (const char *s, int len)
{
  mv v = mica_alloc (sizeof *v);
  v->type = V_STR;
  v->u.str.s = mica_strndup (s, (mica_size) len);
  v->u.str.len = len;
  return v;
}

mv
mv_cstr (const char *s)
{
  return mv_str (s, (int) strlen (s));
}

mv
mv_list (int cap)
{
  mv v = mica_alloc (sizeof *v);
  v->type = V_LIST;
  v->u.list = mica_alloc (sizeof *v->u.list);
  /* With cap 0 or less, items stays null and cap stays 0 from the zeroed block, and list_push then
     makes the first 4 slots. */
  if (cap > 0)
    {
      v->u.list->items = mica_alloc ((mica_size) cap * sizeof (mv));
      v->u.list->cap = cap;
    }
  return v;
}

/* b is kept, not copied, so the value and the caller point at the same bignum. */
mv
mv_big (mica_bignum *b)
{
  mv v = mica_alloc (sizeof *v);
  v->type = V_BIG;
  v->u.big = b;
  return v;
}

void
list_push (mv list, mv item)
{
  mica_list *l = list->u.list;
  if (l->len == l->cap)
    {
      l->cap = l->cap ? l->cap * 2 : 4;
      l->items = mica_grow (l->items, (mica_size) l->cap * sizeof (mv));
    }
  l->items[l->len++] = item;
}

int
mv_truthy (mv v)
{
  switch (v->type)
    {
    case V_NIL: return 0;
    case V_INT: return v->u.i != 0;
    case V_STR: return v->u.str.len != 0;
    case V_LIST: return v->u.list->len != 0;
    case V_BIG: return v->u.big->len != 0;
    default: return 1;
    }
}

const char *
mv_type_name (mv v)
{
  /* Indexed by the type tag, so the order of the names must follow the V_ constants. */
  static const char *const names[] = { "nil", "int", "string", "list", "function", "builtin", "bignum" };
  return names[v->type];
}

int
mv_equal (mv a, mv b)
{
  if (a == b)
    return 1;
  /* No conversion happens here: an int and a bignum are unequal even where mv_compare would find
     them level. */
  if (a->type != b->type)
    return 0;
  switch (a->type)
    {
    case V_NIL: return 1;
    case V_INT: return a->u.i == b->u.i;
    case V_STR:
      return a->u.str.len == b->u.str.len
             && memcmp (a->u.str.s, b->u.str.s, (mica_size) a->u.str.len) == 0;
    case V_LIST:
      if (a->u.list->len != b->u.list->len)
        return 0;
      for (int i = 0; i < a->u.list->len; i++)
        if (!mv_equal (a->u.list->items[i], b->u.list->items[i]))
          return 0;
      return 1;
    case V_BIG: return big_cmp (a->u.big, b->u.big) == 0;
    case V_FUNC: return a->u.fn.def == b->u.fn.def && a->u.fn.env == b->u.fn.env;
    case V_BUILTIN: return a->u.builtin.fn == b->u.builtin.fn;
    }
  return 0;
}

int
mv_compare (mv a, mv b)
{
  if (a->type == V_INT && b->type == V_INT)
    return a->u.i < b->u.i ? -1 : a->u.i > b->u.i;
  if (a->type == V_STR && b->type == V_STR)
    {
      /* The common bytes decide first, then the length: "ab" against "abc" ties over 2 bytes and
         gives -1, while "b" against "abc" gives 1 at the first byte. */
      int n = a->u.str.len < b->u.str.len ? a->u.str.len : b->u.str.len;
      int c = memcmp (a->u.str.s, b->u.str.s, (mica_size) n);
      if (c)
        return c < 0 ? -1 : 1;
      return a->u.str.len < b->u.str.len ? -1 : a->u.str.len > b->u.str.len;
    }
  if (a->type == V_LIST && b->type == V_LIST)
    {
      for (int i = 0; i < a->u.list->len && i < b->u.list->len; i++)
        {
          int c = mv_compare (a->u.list->items[i], b->u.list->items[i]);
          if (c)
            return c;
        }
      return a->u.list->len < b->u.list->len ? -1 : a->u.list->len > b->u.list->len;
    }
  if (a->type == V_BIG || b->type == V_BIG)
    {
      /* An int beside a bignum is widened for the comparison; any other type leaves a null here
         and falls through to the error below. */
      mica_bignum *x = a->type == V_BIG ? a->u.big : a->type == V_INT ? big_from_int (a->u.i) : MICA_NULL;
      mica_bignum *y = b->type == V_BIG ? b->u.big : b->type == V_INT ? big_from_int (b->u.i) : MICA_NULL;
      if (x && y)
        return big_cmp (x, y);
    }
  /* No return follows this call, so the function relies on mica_error not coming back. */
  mica_error ("cannot compare %s with %s", mv_type_name (a), mv_type_name (b));
}

static void
print_string_quoted (mica_strbuf *sb, const char *s, int len)
{
  sb_putc (sb, '"');
  for (int i = 0; i < len; i++)
    {
      /* Unsigned keeps bytes from 128 up positive, so byte 200 prints as \xc8 and not as a
         sign-extended number. */
      unsigned char c = (unsigned char) s[i];
      if (c == '"' || c == '\\')
        {
          sb_putc (sb, '\\');
          sb_putc (sb, c);
        }
      else if (c == '\n')
        sb_puts (sb, "\\n");
      else if (c == '\t')
        sb_puts (sb, "\\t");
      else if (c < 32 || c >= 127)
        sb_printf (sb, "\\x%02x", c);
      else
        sb_putc (sb, c);
    }
  sb_putc (sb, '"');
}

void
mv_print (mica_strbuf *sb, mv v, int quoted)
{
  switch (v->type)
    {
    case V_NIL:
      sb_puts (sb, "nil");
      break;
    case V_INT:
      sb_printf (sb, "%lld", v->u.i);
      break;
    case V_STR:
      if (quoted)
        print_string_quoted (sb, v->u.str.s, v->u.str.len);
      else
        sb_putn (sb, v->u.str.s, (mica_size) v->u.str.len);
      break;
    case V_LIST:
      sb_putc (sb, '[');
      for (int i = 0; i < v->u.list->len; i++)
        {
          if (i)
            sb_puts (sb, ", ");
          /* Items are printed quoted even when the list itself is not, so the string "1" and the
             int 1 look different inside a list. */
          mv_print (sb, v->u.list->items[i], 1);
        }
      sb_putc (sb, ']');
      break;
    case V_FUNC:
      sb_printf (sb, "<fn %s/%d>", v->u.fn.def->sym ? v->u.fn.def->sym->name : "anonymous",
                 v->u.fn.def->nparams);
      break;
    case V_BUILTIN:
      sb_printf (sb, "<builtin %s>", v->u.builtin.name);
      break;
    case V_BIG:
      {
        /* The string from big_to_string is owned here and freed once its text is copied into sb. */
        char *s = big_to_string (v->u.big);
        sb_puts (sb, s);
        free (s);
        break;
      }
    }
}

/* The caller owns the returned string and must free it. */
char *
mv_to_string (mv v)
{
  mica_strbuf sb;
  sb_init (&sb);
  mv_print (&sb, v, 0);
  return sb_take (&sb);
}
