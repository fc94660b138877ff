// A class hierarchy reached through virtual calls.
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "rpx.h"

namespace rpx
{
// Turns specs such as "rect 3 4" into shapes and prints their measures through virtual calls.
// make_shape reads the kind and the numbers and checks how many there are; the circle and triangle
// constructors then refuse impossible sizes. The concrete classes are local to this file, so
// callers work through shape alone.
shape::~shape () = default;

std::string
shape::name () const
{
  return "shape";
}

void
shape::describe (std::ostream &out) const
{
  // setw covers only the next item, but the precision of 3 stays set on the stream afterwards.
  out << std::setw (9) << std::left << name () << std::right << " area " << std::setw (10) << std::fixed
      << std::setprecision (3) << area () << " perimeter " << std::setw (9) << perimeter ()
      << std::defaultfloat;
}

namespace
{
class circle : public shape
{
public:
  explicit circle (double r) : r_ (r)
  {
    if (r <= 0)
      throw error ("circle needs a positive radius", 3);
  }
  double area () const override { return M_PI * r_ * r_; }
  double perimeter () const override { return 2 * M_PI * r_; }
  std::string name () const override { return "circle"; }

private:
  double r_;
};

class rectangle : public shape
{
public:
  rectangle (double w, double h) : w_ (w), h_ (h) {}
  double area () const override { return w_ * h_; }
  double perimeter () const override { return 2 * (w_ + h_); }
  std::string name () const override { return "rectangle"; }

protected:
  double w_, h_;
};

class square : public rectangle
{
public:
  explicit square (double s) : rectangle (s, s) {}
  std::string name () const override { return "square"; }
};

class triangle : public shape
{
public:
  triangle (double a, double b, double c) : a_ (a), b_ (b), c_ (c)
  {
    // With <= a flat triangle such as 1 1 2 is refused too.
    if (a + b <= c || a + c <= b || b + c <= a)
      throw error ("not a triangle", 4);
  }
  double area () const override
  {
    // Heron's formula: sides 3 4 5 give s = 6 and the root of 6 * 3 * 2 * 1, which is 6.
    double s = perimeter () / 2;
    return std::sqrt (s * (s - a_) * (s - b_) * (s - c_));
  }
  double perimeter () const override { return a_ + b_ + c_; }

private:
  double a_, b_, c_;
};
}

std::unique_ptr<shape>
make_shape (const std::string &spec)
{
  std::istringstream in (spec);
  std::string kind;
  in >> kind;
  std::vector<double> args;
  // Stops at the end of the spec or at the first token that is not a number.
  for (double d; in >> d;)
    args.push_back (d);
  auto need = [&] (std::size_t n) {
    // The position passed here is the count of numbers found, not an offset in the text.
    if (args.size () != n)
      throw parse_error ("'" + kind + "' takes " + std::to_string (n) + " numbers", args.size ());
  };
  // The comma operator runs need first, so args is not indexed unless it has the right length.
  if (kind == "circle")
    return need (1), std::make_unique<circle> (args[0]);
  if (kind == "rect")
    return need (2), std::make_unique<rectangle> (args[0], args[1]);
  if (kind == "square")
    return need (1), std::make_unique<square> (args[0]);
  if (kind == "triangle")
    return need (3), std::make_unique<triangle> (args[0], args[1], args[2]);
  throw parse_error ("unknown shape '" + kind + "'", 0);
}

std::vector<std::unique_ptr<shape>>
make_shapes (const std::vector<std::string> &specs)
{
  std::vector<std::unique_ptr<shape>> out;
  // If a spec throws, the shapes already made are freed with out.
  for (const std::string &s : specs)
    out.push_back (make_shape (s));
  return out;
}
}
