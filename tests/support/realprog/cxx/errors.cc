// Functions that throw; their callers in other files catch.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "rpx.h"

namespace rpx
{
// Throws on bad numbers and zero divisors, and turns what a callback throws into text.
// call_through can stand between the two, adding context to an error on its way out to
// run_guarded.
long
parse_number (const std::string &s)
{
  if (s.empty ())
    throw parse_error ("empty number", 0);
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size ())
    throw parse_error ("sign without digits", i);
  long v = 0;
  for (; i < s.size (); i++)
    {
      if (s[i] < '0' || s[i] > '9')
        throw parse_error ("bad digit '" + s.substr (i, 1) + "'", i);
      // Tested before multiplying and with room for a digit of 9, so the next step cannot
      // overflow.
      if (v > (LONG_MAX - 9) / 10)
        throw std::overflow_error ("number too long: " + s);
      v = v * 10 + (s[i] - '0');
    }
  return s[0] == '-' ? -v : v;
}

long
checked_divide (long a, long b)
{
  if (b == 0)
    throw error ("division by zero", 1);
  return a / b;
}

// Handlers are tried in order, so derived types stand before their bases. A lib_error lands in the
// error handler, yet the virtual kind still prints its own name.
std::string
run_guarded (const std::function<long ()> &f)
{
  try
    {
      return "value " + std::to_string (f ());
    }
  catch (const parse_error &e)
    {
      return e.kind () + " at " + std::to_string (e.at ()) + ": " + e.what ();
    }
  catch (const error &e)
    {
      return e.kind () + " " + std::to_string (e.code ()) + ": " + e.what ();
    }
  catch (const std::out_of_range &)
    {
      return std::string ("out of range");
    }
  catch (const std::exception &e)
    {
      return std::string ("std::exception: ") + e.what ();
    }
  catch (int n)
    {
      return "int " + std::to_string (n);
    }
}

long
call_through (const std::function<long (long)> &f, long v)
{
  // A frame with a destructor to run while an exception passes.
  struct guard
  {
    // A reference, so the destructor lowers the shared static count on return and on a throw
    // alike.
    long &depth;
    explicit guard (long &d) : depth (d) { ++depth; }
    ~guard () { --depth; }
  };
  static long depth;
  guard g (depth);
  try
    {
      return f (v);
    }
  catch (const error &e)
    {
      if (e.code () == 99)
        throw;   // rethrown to the caller as it is
      // Code 1 becomes 101; a derived error leaves here as a plain error.
      throw error (std::string ("wrapped: ") + e.what (), e.code () + 100);
    }
}
}
