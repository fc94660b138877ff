/* Conversions between 64-bit integers and floating point in both
   directions, signed and unsigned (library calls on a 32-bit machine),
   float and double, with text in and out through printf and strtod. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

/* A fixed-point value (scale decimal places) as text, by integer
   arithmetic alone. */
int
rp_format_fixed (char *out, size_t size, int64_t value, int scale)
{
  /* p must fit in int64_t, so scale may be at most 18. */
  int64_t p = 1;
  for (int i = 0; i < scale; i++)
    p *= 10;
  /* Negating as unsigned also gives the right magnitude for INT64_MIN, whose positive counterpart
     has no int64_t. */
  uint64_t mag = value < 0 ? (uint64_t) 0 - (uint64_t) value : (uint64_t) value;
  /* The sign is written apart from the digits because a whole part of 0 would lose it: -5 at scale
     4 gives "-0.0005". The zero-padded width keeps the leading zeros of the fraction. The result
     is snprintf's, the full length even if the text was cut. */
  return snprintf (out, size, "%s%" PRIu64 ".%0*" PRIu64, value < 0 ? "-" : "", mag / (uint64_t) p, scale,
                   mag % (uint64_t) p);
}

/* 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, so it comes back
   as 9007199254740992. 0x7ffffffffffffc00 is the largest double below 2^63; a larger value could
   round up to 2^63 and no longer convert back. */
static const int64_t signed_values[] = {
  0,
  1,
  -1,
  INT64_C (9007199254740993),
  INT64_C (-9007199254740993),
  INT64_C (123456789012345678),
  INT64_C (-4611686018427387904),
  INT64_C (0x7ffffffffffffc00),
  INT64_C (2147483648),
  INT64_C (-2147483649),
};

/* 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, so the way back to uint64_t
   stays in range. */
static const uint64_t unsigned_values[] = {
  0,
  UINT64_C (4294967295),
  UINT64_C (4294967296),
  UINT64_C (9223372036854775808),
  UINT64_C (18446744073709549568),
  UINT64_C (12345678901234567890),
  UINT64_C (0x8000000000000001),
};

static const double doubles[] = {
  0.0, 0.5, -0.5, 1.5, -2.5, 1e15 + 0.25, -1e18, 9.2233720368547748e18, 1.8446744073709550e19, 123456.789, -0.000001,
};

static uint32_t
integer_to_float (void)
{
  uint32_t h = 0;
  for (size_t i = 0; i < sizeof signed_values / sizeof signed_values[0]; i++)
    {
      int64_t v = signed_values[i];
      double d = (double) v;
      float f = (float) v;
      /* The way back starts from the double; the float is only printed and does not enter the
         hash. */
      int64_t back = (int64_t) d;
      h = rp_mix (h, (uint64_t) back);
      /* 17 significant digits identify any double and 9 any float, so the text shows the exact
         value reached. */
      rp_line ("%" PRId64 " -> %.17g (float %.9g) -> %" PRId64, v, d, (double) f, back);
    }
  for (size_t i = 0; i < sizeof unsigned_values / sizeof unsigned_values[0]; i++)
    {
      uint64_t v = unsigned_values[i];
      double d = (double) v;
      float f = (float) v;
      uint64_t back = (uint64_t) d;
      h = rp_mix (h, back);
      rp_line ("%" PRIu64 "u -> %.17g (float %.9g) -> %" PRIu64 "u", v, d, (double) f, back);
    }
  return h;
}

static uint32_t
float_to_integer (void)
{
  uint32_t h = 0;
  for (size_t i = 0; i < sizeof doubles / sizeof doubles[0]; i++)
    {
      double d = doubles[i];
      char text[64];
      /* Converting a double outside the integer's range is undefined. The limits lie a little
         inside 2^63, which leaves room for llround too. */
      if (d >= -9.2e18 && d < 9.2e18)
        {
          /* The cast drops the fraction while llround takes halves away from zero: -2.5 gives -2
             and -3, 0.5 gives 0 and 1. */
          int64_t s = (int64_t) d;
          int64_t r = llround (d);
          h = rp_mix (rp_mix (h, (uint64_t) s), (uint64_t) r);
          snprintf (text, sizeof text, "%" PRId64 " (rounded %" PRId64 ")", s, r);
        }
      else
        snprintf (text, sizeof text, "out of signed range");
      /* The upper limit reads as exactly 2^64, so the strict comparison admits the largest double
         below it. */
      if (d >= 0 && d < 1.8446744073709552e19)
        {
          uint64_t u = (uint64_t) d;
          h = rp_mix (h, u);
          rp_line ("%.6f -> %s, unsigned %" PRIu64, d, text, u);
        }
      else
        rp_line ("%.6f -> %s", d, text);
    }
  /* Float to 64-bit integers. */
  float fs[] = { 16777217.0f, -3.75f, 1e10f, 4e18f };
  for (size_t i = 0; i < sizeof fs / sizeof fs[0]; i++)
    {
      /* 16777217 is 2^24 + 1, which a float cannot hold; the constant is already 16777216 here. */
      int64_t s = (int64_t) fs[i];
      h = rp_mix (h, (uint64_t) s);
      rp_line ("float %.2f -> %" PRId64, (double) fs[i], s);
    }
  return h;
}

static uint32_t
text_round_trip (void)
{
  static const char *texts[] = { "3.14159265358979", "-2.5e-3", "1e300", "6.02214076e23", "0x1.8p3", "12345678901234567" };
  uint32_t h = 0;
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
    {
      char *end;
      double d = strtod (texts[i], &end);
      long long ll = strtoll ("-9223372036854775807", NULL, 10);
      char again[64];
      /* 15 digits bring back a decimal text of up to 15 digits but not every double:
         12345678901234567 becomes 1.23456789012346e+16, and the line says "differs". */
      snprintf (again, sizeof again, "%.15g", d);
      double d2 = strtod (again, NULL);
      h = rp_mix (h, rp_hash_text (again));
      rp_line ("%s -> %s (%s, %e)", texts[i], again, d == d2 ? "same" : "differs", d);
      /* The strtoll input is the same on each pass, so one line is enough. */
      if (i == 0)
        rp_line ("strtoll: %lld", ll);
    }
  char fixed[48];
  int64_t money[] = { 0, 5, -5, 123456789, INT64_C (-99999999999999) };
  for (size_t i = 0; i < sizeof money / sizeof money[0]; i++)
    {
      rp_format_fixed (fixed, sizeof fixed, money[i], 4);
      h = rp_mix (h, rp_hash_text (fixed));
      rp_line ("fixed %" PRId64 " = %s", money[i], fixed);
    }
  return h;
}

/* Sums in double and in 64-bit integers that must agree. */
static uint32_t
series (void)
{
  double harmonic = 0, pi = 0;
  int64_t isum = 0;
  for (int k = 1; k <= 100000; k++)
    {
      harmonic += 1.0 / k;
      pi += (k % 2 ? 4.0 : -4.0) / (2.0 * k - 1);
      /* The cast comes before the product because 100000 * 100000 does not fit in a 32-bit int. */
      isum += (int64_t) k * k;
    }
  double dsum = 0;
  for (int k = 1; k <= 100000; k++)
    dsum += (double) k * (double) k;
  rp_line ("harmonic(1e5) = %.12f, Leibniz pi = %.10f", harmonic, pi);
  /* The sum is 333338333350000, below 2^53, so every partial sum is exact in a double and the two
     must match. */
  rp_line ("sum of squares %" PRId64 " as double %.1f, %s", isum, dsum, (int64_t) dsum == isum ? "equal" : "unequal");
  double s = sqrt (2.0);
  rp_line ("sqrt(2) = %.17g, squared %.17g, floor(1e6*s) = %.0f", s, s * s, floor (1e6 * s));
  /* Scaling and cutting to integers makes the checksum depend on 9 decimals of the harmonic sum
     and 12 of pi, not on their last bits. */
  return rp_mix (rp_mix (rp_mix (0, (uint64_t) (harmonic * 1e9)), (uint64_t) isum), (uint64_t) (pi * 1e12));
}

uint32_t
rp_convert (void)
{
  uint32_t h = integer_to_float ();
  h = rp_mix (h, float_to_integer ());
  h = rp_mix (h, text_round_trip ());
  h = rp_mix (h, series ());
  return h;
}
