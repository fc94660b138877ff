/* Arbitrary-precision integers in base 10000.  */
#include "mica.h"

/* Does signed integer arithmetic on magnitudes held as base-10000 limbs, least significant limb
   first, with a separate sign of 1 or -1. The arithmetic functions leave their operands unchanged
   and build the result in a newly allocated number. Signed addition and subtraction share one
   routine, which picks a magnitude addition or subtraction. Results are trimmed so that the top
   limb is nonzero and zero is length 0 with sign 1; comparison, division and printing depend on
   that form. */
#define BASE 10000u

static mica_bignum *
big_new (int len)
{
  mica_bignum *b = mica_alloc (sizeof *b);
  b->limbs = mica_alloc ((mica_size) (len > 0 ? len : 1) * sizeof *b->limbs);
  b->len = len;
  b->sign = 1;
  return b;
}

/* Comparison looks at lengths and signs first, so a leftover zero limb or a negative zero would
   make equal values compare as different. */
static void
big_trim (mica_bignum *b)
{
  while (b->len > 0 && b->limbs[b->len - 1] == 0)
    b->len--;
  if (b->len == 0)
    b->sign = 1;
}

mica_bignum *
big_from_int (long long v)
{
  /* Five limbs hold 20 decimal digits, enough for any 64-bit magnitude. */
  mica_bignum *b = big_new (5);
  unsigned long long m;
  if (v < 0)
    {
      b->sign = -1;
      /* Negating in unsigned arithmetic keeps the most negative value from overflowing. */
      m = 0 - (unsigned long long) v;
    }
  else
    m = (unsigned long long) v;
  int n = 0;
  while (m)
    {
      b->limbs[n++] = (unsigned int) (m % BASE);
      m /= BASE;
    }
  b->len = n;
  big_trim (b);
  return b;
}

static int
mag_cmp (const mica_bignum *a, const mica_bignum *b)
{
  if (a->len != b->len)
    return a->len < b->len ? -1 : 1;
  for (int i = a->len - 1; i >= 0; i--)
    if (a->limbs[i] != b->limbs[i])
      return a->limbs[i] < b->limbs[i] ? -1 : 1;
  return 0;
}

int
big_cmp (const mica_bignum *a, const mica_bignum *b)
{
  if (a->sign != b->sign)
    return a->sign < b->sign ? -1 : 1;
  int c = mag_cmp (a, b);
  return a->sign < 0 ? -c : c;
}

static mica_bignum *
mag_add (const mica_bignum *a, const mica_bignum *b)
{
  /* The extra limb takes a final carry: 9999 + 1 gives limbs 0, 1. */
  int n = (a->len > b->len ? a->len : b->len) + 1;
  mica_bignum *r = big_new (n);
  unsigned int carry = 0;
  for (int i = 0; i < n; i++)
    {
      unsigned int s = carry;
      if (i < a->len)
        s += a->limbs[i];
      if (i < b->len)
        s += b->limbs[i];
      r->limbs[i] = s % BASE;
      carry = s / BASE;
    }
  big_trim (r);
  return r;
}

/* |a| - |b| where |a| >= |b|.  */
static mica_bignum *
mag_sub (const mica_bignum *a, const mica_bignum *b)
{
  mica_bignum *r = big_new (a->len);
  int borrow = 0;
  for (int i = 0; i < a->len; i++)
    {
      int d = (int) a->limbs[i] - borrow - (i < b->len ? (int) b->limbs[i] : 0);
      borrow = d < 0;
      if (d < 0)
        d += (int) BASE;
      r->limbs[i] = (unsigned int) d;
    }
  big_trim (r);
  return r;
}

/* Takes b's sign separately so that subtraction can flip it without copying b. With unlike signs
   the smaller magnitude is subtracted from the larger, whose sign wins: 5 + (-8) gives 3 with sign
   -1. */
static mica_bignum *
signed_add (const mica_bignum *a, const mica_bignum *b, int bsign)
{
  mica_bignum *r;
  if (a->sign == bsign)
    {
      r = mag_add (a, b);
      r->sign = r->len ? a->sign : 1;
      return r;
    }
  int c = mag_cmp (a, b);
  if (c == 0)
    return big_from_int (0);
  if (c > 0)
    {
      r = mag_sub (a, b);
      r->sign = a->sign;
    }
  else
    {
      r = mag_sub (b, a);
      r->sign = bsign;
    }
  return r;
}

mica_bignum *
big_add (const mica_bignum *a, const mica_bignum *b)
{
  return signed_add (a, b, b->sign);
}

mica_bignum *
big_sub (const mica_bignum *a, const mica_bignum *b)
{
  /* Zero keeps sign 1 here, since its sign must not be flipped. */
  return signed_add (a, b, b->len ? -b->sign : 1);
}

mica_bignum *
big_mul (const mica_bignum *a, const mica_bignum *b)
{
  if (a->len == 0 || b->len == 0)
    return big_from_int (0);
  int n = a->len + b->len;
  unsigned long long *acc = mica_alloc ((mica_size) n * sizeof *acc);
  /* Columns are summed without carrying, and the additions need acc to start out zeroed. Each
     product is below 10^8, so 64 bits leave ample room. */
  for (int i = 0; i < a->len; i++)
    for (int j = 0; j < b->len; j++)
      acc[i + j] += (unsigned long long) a->limbs[i] * b->limbs[j];
  mica_bignum *r = big_new (n);
  unsigned long long carry = 0;
  for (int k = 0; k < n; k++)
    {
      unsigned long long s = acc[k] + carry;
      r->limbs[k] = (unsigned int) (s % BASE);
      carry = s / BASE;
    }
  free (acc);
  r->sign = a->sign * b->sign;
  big_trim (r);
  return r;
}

/* Long division from the top limb down. The quotient truncates toward zero and the remainder is
   that of the magnitude: -7 by 2 gives -3 and 1. */
mica_bignum *
big_divsmall (const mica_bignum *a, unsigned int d, unsigned int *rem)
{
  if (d == 0)
    mica_error ("bignum division by zero");
  mica_bignum *r = big_new (a->len);
  unsigned long long cur = 0;
  for (int i = a->len - 1; i >= 0; i--)
    {
      cur = cur * BASE + a->limbs[i];
      r->limbs[i] = (unsigned int) (cur / d);
      cur %= d;
    }
  r->sign = a->sign;
  big_trim (r);
  if (rem)
    *rem = (unsigned int) cur;
  return r;
}

mica_bignum *
big_pow (const mica_bignum *a, unsigned int e)
{
  mica_bignum *result = big_from_int (1);
  /* Multiplying by one gives a separate copy of a. */
  mica_bignum *base = big_mul (a, result);
  while (e)
    {
      if (e & 1)
        result = big_mul (result, base);
      e >>= 1;
      /* Skips a squaring that no remaining bit would use. */
      if (e)
        base = big_mul (base, base);
    }
  return result;
}

char *
big_to_string (const mica_bignum *b)
{
  mica_strbuf sb;
  sb_init (&sb);
  if (b->len == 0)
    {
      sb_putc (&sb, '0');
      return sb_take (&sb);
    }
  if (b->sign < 0)
    sb_putc (&sb, '-');
  sb_printf (&sb, "%u", b->limbs[b->len - 1]);
  /* Lower limbs need their leading zeros: limbs 5, 1 print as 10005. */
  for (int i = b->len - 2; i >= 0; i--)
    sb_printf (&sb, "%04u", b->limbs[i]);
  return sb_take (&sb);
}

mica_bignum *
big_from_string (const char *s)
{
  int sign = 1;
  if (*s == '-')
    {
      sign = -1;
      s++;
    }
  int n = (int) strlen (s);
  if (n == 0)
    mica_error ("empty bignum literal");
  for (int i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9')
      mica_error ("bad digit in bignum literal");
  mica_bignum *b = big_new ((n + 3) / 4);
  int limb = 0;
  /* Cuts four-digit groups from the right, so only the top one may be shorter: "123456" gives
     3456, then 12. */
  for (int end = n; end > 0; end -= 4)
    {
      int start = end - 4 > 0 ? end - 4 : 0;
      unsigned int v = 0;
      for (int i = start; i < end; i++)
        v = v * 10 + (unsigned) (s[i] - '0');
      b->limbs[limb++] = v;
    }
  b->len = limb;
  b->sign = sign;
  big_trim (b);
  return b;
}
