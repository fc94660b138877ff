// Runs the C++ parts and prints what they compute.
#include <algorithm>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>

#include "rpx.h"

// Runs four groups of checks in a fixed order and prints what each computes or catches. The shapes
// and library parts catch exceptions themselves, while errors_part passes its jobs to run_guarded.
// Announcer objects print when they are made and destroyed, which puts the order of static and
// local lifetimes into the output. lib_greet calls greeting by name, and libhook.cc has a second
// definition of it for the shared library.
std::string
rpx::greeting ()
{
  return "hello from the program";
}

namespace
{
struct announcer
{
  std::string name;
  explicit announcer (std::string n) : name (std::move (n)) { std::cout << "constructed " << name << '\n'; }
  // May run after main has returned; endl flushes the line at once.
  ~announcer () { std::cout << "destroyed " << name << std::endl; }
};

// Constructed before main prints its first line and destroyed after local.
announcer first_static ("first static");

void
shapes_part ()
{
  std::cout << "-- shapes\n";
  auto shapes = rpx::make_shapes ({ "circle 1", "rect 3 4", "square 2.5", "triangle 3 4 5", "circle 0.25" });
  double total = 0;
  for (const auto &s : shapes)
    {
      s->describe (std::cout);
      std::cout << '\n';
      total += s->area ();
    }
  // Ascending by area, so front is the circle of radius 0.25 and back the 3 by 4 rectangle.
  std::sort (shapes.begin (), shapes.end (), [] (const auto &a, const auto &b) { return a->area () < b->area (); });
  std::cout << "smallest " << shapes.front ()->name () << ", largest " << shapes.back ()->name () << ", total area "
            << total << '\n';
  // The first two fail in make_shape with a parse_error; the last two fail in the constructors,
  // with codes 3 and 4.
  for (const char *bad : { "hexagon 1", "circle", "circle -1", "triangle 1 1 5" })
    {
      // parse_error derives from error, so its handler must come first or the position would not
      // be printed.
      try
        {
          rpx::make_shape (bad);
          std::cout << bad << ": made\n";
        }
      catch (const rpx::parse_error &e)
        {
          std::cout << bad << ": " << e.kind () << " (" << e.at () << ") " << e.what () << '\n';
        }
      catch (const rpx::error &e)
        {
          std::cout << bad << ": " << e.kind () << " " << e.code () << ' ' << e.what () << '\n';
        }
    }
}

void
text_part ()
{
  std::cout << "-- text\n";
  auto parts = rpx::split ("red,green,,blue,cyan", ',');
  std::cout << parts.size () << " parts: " << rpx::join (parts, " / ") << '\n';
  std::reverse (parts.begin (), parts.end ());
  std::cout << "reversed: " << rpx::join (parts, "+") << '\n';
  std::cout << rpx::word_report ("The cat and the hat. The bat, the rat and THE mat; a cat!", 4) << '\n';
  std::cout << rpx::format_table ({ { "pi", 3.14159265 }, { "e", 2.718281828 }, { "big", 123456.789 },
                                    { "negative", -42.5 } });
  std::string s = "the quick brown fox";
  std::string upper;
  std::transform (s.begin (), s.end (), std::back_inserter (upper), [] (char c) {
    // ASCII capitals lie 32 below the small letters; the range test leaves the spaces alone.
    return c >= 'a' && c <= 'z' ? static_cast<char> (c - 32) : c;
  });
  // Prints 16 for the start of "fox" and 17 for the last 'o', which is inside it.
  std::cout << upper << ", find fox at " << s.find ("fox") << ", rfind o at " << s.rfind ('o') << '\n';
  std::ostringstream numbers;
  // hex and oct stay in force until changed, so 255 prints as ff and 8 as 10; dec then restores
  // the base.
  numbers << 42 << ' ' << std::hex << 255 << ' ' << std::oct << 8 << std::dec << ' ' << 1.5e10 << ' ' << 1.0 / 3;
  std::cout << numbers.str () << '\n';
}

void
errors_part ()
{
  std::cout << "-- errors\n";
  // Covers plain values, each handler in run_guarded, and both paths of call_through: division by
  // zero comes back wrapped with code 101, while code 99 passes unchanged. The lambda that only
  // throws names its return type, because void would not fit a function returning long.
  std::vector<std::function<long ()>> jobs = {
    [] { return rpx::parse_number ("12345"); },
    [] { return rpx::parse_number ("-77"); },
    [] { return rpx::parse_number ("12a4"); },
    [] { return rpx::parse_number (""); },
    [] { return rpx::parse_number ("99999999999999999999999"); },
    [] { return rpx::checked_divide (10, 0); },
    [] { return static_cast<long> (std::vector<int> (3).at (7)); },
    []() -> long { throw 17; },
    [] { return rpx::call_through ([] (long v) { return rpx::checked_divide (v, v - 5); }, 5); },
    [] { return rpx::call_through ([] (long v) -> long { throw rpx::error ("kept", 99 + v * 0); }, 1); },
    [] {
      // lib_check returns nothing, so the lambda supplies a long to suit the job type.
      rpx::lib_check (-5);
      return 0L;
    },
    [] {
      // Above 1000 the library throws std::length_error, which is no rpx::error and reaches the
      // std::exception handler.
      rpx::lib_check (5000);
      return 0L;
    },
  };
  for (std::size_t i = 0; i < jobs.size (); i++)
    std::cout << i << ": " << rpx::run_guarded (jobs[i]) << '\n';
}

void
library_part ()
{
  std::cout << "-- library\n";
  // Held by base pointer: withdraw and summary dispatch to savings for bob, and the virtual
  // destructor destroys him correctly.
  std::vector<std::unique_ptr<rpx::account>> accounts;
  accounts.push_back (std::make_unique<rpx::account> ("ann", 100));
  accounts.push_back (std::make_unique<rpx::savings> ("bob", 500, 200));
  accounts.push_back (std::make_unique<rpx::account> ("cy"));
  for (long amount : { 50L, 250L, 0L, 80L })
    for (auto &a : accounts)
      try
        {
          // A refusal throws before the balance changes, and the try inside the loop lets the next
          // account go on. Bob goes from 500 to 450 to exactly his floor of 200; taking 0 then
          // fails with code 10 and 80 with code 12.
          a->withdraw (amount);
          std::cout << "withdrew " << amount << " -> " << a->summary () << '\n';
        }
      catch (const rpx::lib_error &e)
        {
          std::cout << e.kind () << ' ' << e.code () << ": " << e.what () << '\n';
        }
  try
    {
      rpx::lib_check (-1);
    }
  catch (const rpx::error &e)
    {
      // Caught by the base class defined in the program's header.
      std::cout << "as base: " << e.kind () << ' ' << e.what () << '\n';
    }
  std::vector<long> xs (10);
  std::iota (xs.begin (), xs.end (), 1);
  // The squares of 1 to 10 add up to 385.
  std::cout << "apply squares: " << rpx::lib_apply (xs, [] (long x) { return x * x; }) << '\n';
  try
    {
      // The exception starts in this lambda, crosses lib_apply's frame and is caught here; the sum
      // of the first six values is lost.
      rpx::lib_apply (xs, [] (long x) {
        if (x == 7)
          throw rpx::parse_error ("seven is not allowed", 7);
        return x;
      });
    }
  catch (const rpx::parse_error &e)
    {
      std::cout << "through the library: " << e.what () << " at " << e.at () << '\n';
    }
  std::cout << rpx::lib_greet () << '\n';
  // The count starts at 3 and each of the three accounts adds one, so this prints 6.
  std::cout << "accounts made: " << rpx::lib_registered () << '\n';
}
}

int
main ()
{
  std::cout << "realistic C++ program\n";
  announcer local ("local");
  shapes_part ();
  text_part ();
  errors_part ();
  library_part ();
  // The map iterates in key order: one, three, two.
  std::map<std::string, int> m{ { "one", 1 }, { "two", 2 }, { "three", 3 } };
  int sum = 0;
  for (const auto &[k, v] : m)
    {
      std::cout << k << '=' << v << ' ';
      sum += v;
    }
  std::cout << "sum " << sum << std::endl;
  return 0;
}
