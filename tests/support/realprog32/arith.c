/* 64-bit integer arithmetic: signed and unsigned division and remainder
   (library calls on a 32-bit machine), shifts by variable counts, products,
   greatest common divisors, integer square roots, modular powers and a
   small sieve. */
#include <stdlib.h>

#include "rp32.h"

/* Runs 64-bit integer operations over fixed inputs, prints chosen results with rp_line and folds
   the results into a hash with rp_mix. rp_arith calls the four groups in a set order, and since
   each mix depends on the hash before it, a change of order changes the checksum. The modular
   helpers build on each other: is_prime64 uses rp_powmod64, which uses mulmod64. The gcd and the
   square root also serve as built-ins of the interpreter. */
int64_t
rp_gcd64 (int64_t a, int64_t b)
{
  if (a < 0)
    a = -a;
  if (b < 0)
    b = -b;
  /* Euclid's steps: 1071 and 462 leave 147, then 21, then 0, so the result is 21. If a is smaller
     than b, the first pass merely swaps them. With b zero the loop is skipped and the absolute
     value of a is returned. */
  while (b != 0)
    {
      int64_t t = a % b;
      a = b;
      b = t;
    }
  return a;
}

/* Finds the root rounded down, one binary digit at a time, with no multiplication or division. For
   99, bit starts at 64: v becomes 35 and r 64, then r goes to 32 and 16, and the last step makes
   it 9. */
uint64_t
rp_isqrt64 (uint64_t v)
{
  uint64_t r = 0, bit = (uint64_t) 1 << 62;
  /* bit stays a power of four, the largest not above v. For v = 0 it falls to 0 and the result is
     0. */
  while (bit > v)
    bit >>= 2;
  while (bit != 0)
    {
      if (v >= r + bit)
        {
          v -= r + bit;
          r = (r >> 1) + bit;
        }
      else
        r >>= 1;
      bit >>= 2;
    }
  return r;
}

/* a * b mod m without a wider type: doubling and adding. */
static uint64_t
mulmod64 (uint64_t a, uint64_t b, uint64_t m)
{
  uint64_t r = 0;
  /* The steps below need a and r under m, or m - a would wrap. m must not be zero. */
  a %= m;
  while (b != 0)
    {
      if (b & 1)
        {
          /* Tests r + a >= m without forming the sum, which might not fit in 64 bits. With m = 10,
             r = 7 and a = 6, 7 >= 4 holds and the result is 7 - 4 = 3. */
          r = r >= m - a ? r - (m - a) : r + a;
        }
      a = a >= m - a ? a - (m - a) : a + a;
      b >>= 1;
    }
  return r;
}

/* Squares base once per bit of exp and multiplies it into r where the bit is set: exponent 13
   (binary 1101) uses the powers 1, 4 and 8. */
uint64_t
rp_powmod64 (uint64_t base, uint64_t exp, uint64_t mod)
{
  /* The remainder makes the result 0 for modulus 1, even when exp is 0. */
  uint64_t r = 1 % mod;
  base %= mod;
  while (exp != 0)
    {
      if (exp & 1)
        r = mulmod64 (r, base, mod);
      base = mulmod64 (base, base, mod);
      exp >>= 1;
    }
  return r;
}

/* A Miller-Rabin test. With the first twelve primes as bases it is exact for every 64-bit n, not
   just probable. */
static int
is_prime64 (uint64_t n)
{
  if (n < 2)
    return 0;
  static const uint64_t small[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37 };
  /* Settles small and even numbers first. What goes on is odd and above 37, so n - 1 can be halved
     below and each base is less than n. */
  for (size_t i = 0; i < sizeof small / sizeof small[0]; i++)
    if (n % small[i] == 0)
      return n == small[i];
  uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0)
    {
      d >>= 1;
      s++;
    }
  for (size_t i = 0; i < sizeof small / sizeof small[0]; i++)
    {
      uint64_t x = rp_powmod64 (small[i], d, n);
      if (x == 1 || x == n - 1)
        continue;
      int composite = 1;
      /* Squares x up to s - 1 times. A prime n must show n - 1 on the way if it did not start at 1
         or n - 1; one base that fails proves n composite. */
      for (int r = 1; r < s && composite; r++)
        {
          x = mulmod64 (x, x, n);
          if (x == n - 1)
            composite = 0;
        }
      if (composite)
        return 0;
    }
  return 1;
}

/* Values that reach every sign and width the division routines treat
   apart. */
static const int64_t dividends[] = {
  0,
  1,
  -1,
  7,
  -7,
  1000000007,
  -1000000007,
  INT64_C (4294967296),
  INT64_C (-4294967297),
  INT64_C (123456789012345),
  INT64_C (-987654321098765),
  INT64_C (0x7fffffffffffffff),
  INT64_C (-0x7fffffffffffffff) - 1,
  INT64_C (0x100000000ff),
};

/* Holds no zero, which is why divisions tests only for the overflowing pair. */
static const int64_t divisors[] = {
  1, -1, 2, 3, -3, 10, 255, -65536, 1000000007, INT64_C (4294967295), INT64_C (-4294967296), INT64_C (0x7fffffffffff),
};

static uint32_t
divisions (void)
{
  uint32_t h = 0;
  int lines = 0;
  for (size_t i = 0; i < sizeof dividends / sizeof dividends[0]; i++)
    for (size_t j = 0; j < sizeof divisors / sizeof divisors[0]; j++)
      {
        int64_t a = dividends[i], b = divisors[j];
        /* This quotient would be 2^63, which int64_t cannot hold; the division is undefined in C. */
        if (a == INT64_MIN && b == -1)
          continue;
        int64_t q = a / b, r = a % b;
        uint64_t uq = (uint64_t) a / (uint64_t) b, ur = (uint64_t) a % (uint64_t) b;
        h = rp_mix (h, (uint64_t) q);
        h = rp_mix (h, (uint64_t) r);
        h = rp_mix (h, uq);
        h = rp_mix (h, ur);
        if (q * b + r != a || uq * (uint64_t) b + ur != (uint64_t) a)
          rp_line ("division identity broken for %" PRId64 " / %" PRId64, a, b);
        /* Only a sample is printed, for example i = 0 with j = 0 and 11, but all computed pairs
           enter the hash. */
        if ((i * 7 + j) % 11 == 0)
          {
            rp_line ("%" PRId64 " / %" PRId64 " = %" PRId64 " rem %" PRId64 "; unsigned %" PRIu64 " rem %" PRIu64, a, b,
                     q, r, uq, ur);
            lines++;
          }
      }
  rp_line ("division table: %d lines shown, hash %08" PRIx32, lines, h);
  return h;
}

static uint32_t
shifts (void)
{
  uint32_t h = 0;
  uint64_t u = UINT64_C (0x8421fedcba987653);
  int64_t s = INT64_C (-0x123456789abcdef);
  for (int n = 0; n < 64; n += 3)
    {
      uint64_t l = u << n, r = u >> n;
      int64_t a = s >> n;
      h = rp_mix (rp_mix (rp_mix (h, l), r), (uint64_t) a);
      if (n % 15 == 0)
        rp_line ("shift %2d: %016" PRIx64 " %016" PRIx64 " %" PRId64, n, l, r, a);
    }
  /* Rotations through a variable count. */
  volatile int count = 13;
  /* count has to stay within 1 to 63, as 0 would shift right by 64, which is undefined. */
  uint64_t rot = (u << count) | (u >> (64 - count));
  rp_line ("rotate by %d: %016" PRIx64, count, rot);
  return rp_mix (h, rot);
}

static uint32_t
products (void)
{
  uint64_t f = 1;
  int n;
  /* 20! is the last factorial that fits in 64 bits. */
  for (n = 1; n <= 20; n++)
    f *= (uint64_t) n;
  rp_line ("20! = %" PRIu64, f);
  uint64_t fib[93];
  fib[0] = 0;
  fib[1] = 1;
  for (n = 2; n < 93; n++)
    fib[n] = fib[n - 1] + fib[n - 2];
  rp_line ("fib(92) = %" PRIu64 ", fib(92) %% 1000003 = %" PRIu64, fib[92], fib[92] % 1000003);
  /* Neighbouring Fibonacci numbers have gcd 1 and give Euclid's loop its longest run for their
     size. The second pair shares 6857 * 6 = 41142. */
  int64_t g = rp_gcd64 ((int64_t) fib[90], (int64_t) fib[91]);
  int64_t g2 = rp_gcd64 (INT64_C (600851475143) * 6, INT64_C (-6857) * 36);
  rp_line ("gcd of neighbours %" PRId64 ", gcd %" PRId64, g, g2);
  uint64_t roots[] = { 0, 1, 99, 100, UINT64_C (1) << 40, UINT64_C (999999999999), UINT64_MAX };
  /* rp_mix takes a 32-bit hash, so only the low half of f acts as the seed. */
  uint32_t h = rp_mix (f, fib[92]);
  for (size_t i = 0; i < sizeof roots / sizeof roots[0]; i++)
    {
      uint64_t r = rp_isqrt64 (roots[i]);
      h = rp_mix (h, r);
      rp_line ("isqrt(%" PRIu64 ") = %" PRIu64, roots[i], r);
    }
  return rp_mix (h, (uint64_t) g2);
}

static uint32_t
primes (void)
{
  int count = 0;
  uint64_t last = 0;
  uint64_t start = UINT64_C (1000000000000);
  for (uint64_t n = start; n < start + 400; n++)
    if (is_prime64 (n))
      {
        count++;
        last = n;
      }
  rp_line ("primes in [10^12, 10^12+400): %d, the last %" PRIu64, count, last);
  /* So close to 2^64 a plain a + a would overflow, so this number depends on the subtracting form
     in mulmod64. */
  uint64_t big = UINT64_C (18446744073709551557);
  rp_line ("2^64-59 is %s; 2^61-1 is %s", is_prime64 (big) ? "prime" : "composite",
           is_prime64 ((UINT64_C (1) << 61) - 1) ? "prime" : "composite");
  rp_line ("3^(10^18) mod 1000000007 = %" PRIu64, rp_powmod64 (3, UINT64_C (1000000000000000000), 1000000007));
  /* A sieve in a heap block. */
  int limit = 20000;
  /* One extra byte makes index limit valid; a zero byte means not crossed off yet. */
  unsigned char *composite = calloc ((size_t) limit + 1, 1);
  int found = 0;
  int64_t sum = 0;
  for (int i = 2; i <= limit; i++)
    {
      if (composite[i])
        continue;
      found++;
      sum += i;
      for (int j = i * 2; j <= limit; j += i)
        composite[j] = 1;
    }
  free (composite);
  rp_line ("sieve to %d: %d primes, sum %" PRId64, limit, found, sum);
  return rp_mix (rp_mix ((uint32_t) count, last), (uint64_t) sum);
}

uint32_t
rp_arith (void)
{
  uint32_t h = divisions ();
  h = rp_mix (h, shifts ());
  h = rp_mix (h, products ());
  h = rp_mix (h, primes ());
  return h;
}
