// Accounts, checks that throw, and callbacks into the caller: in the
// shared-library builds this file is the program's own library, and what it
// throws is caught in the program.
#include <iostream>
#include <sstream>

#include "rpx.h"

namespace rpx
{
lib_error::lib_error (const std::string &what, int code) : error (what, code) {}
lib_error::~lib_error () = default;

std::string
lib_error::kind () const
{
  return "lib_error";
}

namespace
{
// A static object constructed before main and destroyed after it.
struct registry
{
  int count = 0;
  registry () { count = 3; }
  ~registry () { std::cout << "library registry destroyed after " << count << " uses" << std::endl; }
} lib_registry;
}

account::account (std::string owner, long balance) : owner_ (std::move (owner)), balance_ (balance)
{
  lib_registry.count++;
}

account::~account () = default;

void
account::withdraw (long amount)
{
  if (amount <= 0)
    throw lib_error ("withdrawal must be positive", 10);
  if (amount > balance_)
    throw lib_error (owner_ + " cannot withdraw " + std::to_string (amount), 11);
  balance_ -= amount;
}

std::string
account::summary () const
{
  std::ostringstream out;
  out << owner_ << ": " << balance_;
  return out.str ();
}

savings::savings (std::string owner, long balance, long floor_amount)
    : account (std::move (owner), balance), floor_ (floor_amount)
{
}

void
savings::withdraw (long amount)
{
  if (balance_ - amount < floor_)
    throw lib_error (owner_ + " would go below " + std::to_string (floor_), 12);
  account::withdraw (amount);
}

std::string
savings::summary () const
{
  return account::summary () + " (savings, floor " + std::to_string (floor_) + ")";
}

void
lib_check (int value)
{
  if (value < 0)
    throw lib_error ("negative value " + std::to_string (value), 20);
  if (value > 1000)
    throw std::length_error ("value too large");
}

long
lib_apply (const std::vector<long> &xs, const std::function<long (long)> &f)
{
  long total = 0;
  for (long x : xs)
    total += f (x);   // may throw from the caller's code, through this frame
  return total;
}

std::string
lib_greet ()
{
  return "library says: " + greeting ();
}

int
lib_registered ()
{
  return lib_registry.count;
}
}
