/* 64-bit division for 32-bit targets, whose C library leaves these
   compiler runtime routines to a library the test machine does not have.
   Shift and subtract, written so that the compiler calls none of the
   routines being defined.  */
typedef unsigned long long u64;
typedef long long s64;

static u64
udivmod (u64 n, u64 d, u64 *rem)
{
  u64 q = 0, r = 0;
  for (int i = 63; i >= 0; i--)
    {
      r = (r << 1) | ((n >> i) & 1);
      if (r >= d)
        {
          r -= d;
          q |= (u64) 1 << i;
        }
    }
  if (rem)
    *rem = r;
  return q;
}

static u64
magnitude (s64 v)
{
  return v < 0 ? 0 - (u64) v : (u64) v;
}

u64 __udivdi3 (u64, u64);
u64 __umoddi3 (u64, u64);
s64 __divdi3 (s64, s64);
s64 __moddi3 (s64, s64);

u64
__udivdi3 (u64 n, u64 d)
{
  return udivmod (n, d, 0);
}

u64
__umoddi3 (u64 n, u64 d)
{
  u64 r;
  udivmod (n, d, &r);
  return r;
}

s64
__divdi3 (s64 a, s64 b)
{
  u64 q = udivmod (magnitude (a), magnitude (b), 0);
  return (a < 0) != (b < 0) ? (s64) (0 - q) : (s64) q;
}

s64
__moddi3 (s64 a, s64 b)
{
  u64 r;
  udivmod (magnitude (a), magnitude (b), &r);
  return a < 0 ? (s64) (0 - r) : (s64) r;
}
