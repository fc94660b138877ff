// The realistic C++ test program: virtual calls, strings and streams, and
// exceptions thrown in one file (or in the program's own shared library)
// and caught in another.
#ifndef RPX_H
#define RPX_H

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rpx
{
class error : public std::runtime_error
{
public:
  error (const std::string &what, int code) : std::runtime_error (what), code_ (code) {}
  int code () const { return code_; }
  virtual std::string kind () const { return "error"; }

private:
  int code_;
};

class parse_error : public error
{
public:
  parse_error (const std::string &what, std::size_t at) : error (what, 2), at_ (at) {}
  std::string kind () const override { return "parse_error"; }
  std::size_t at () const { return at_; }

private:
  std::size_t at_;
};

// Defined and thrown in the library file.
class lib_error : public error
{
public:
  lib_error (const std::string &what, int code);
  ~lib_error () override;
  std::string kind () const override;
};

// shapes.cc
class shape
{
public:
  virtual ~shape ();
  virtual double area () const = 0;
  virtual double perimeter () const = 0;
  virtual std::string name () const;
  void describe (std::ostream &out) const;
};

std::unique_ptr<shape> make_shape (const std::string &spec);
std::vector<std::unique_ptr<shape>> make_shapes (const std::vector<std::string> &specs);

// text.cc
std::vector<std::string> split (const std::string &s, char sep);
std::string join (const std::vector<std::string> &parts, const std::string &sep);
std::string word_report (const std::string &text, std::size_t top);
std::string format_table (const std::vector<std::pair<std::string, double>> &rows);

// errors.cc
long parse_number (const std::string &s);
long checked_divide (long a, long b);
std::string run_guarded (const std::function<long ()> &f);
long call_through (const std::function<long (long)> &f, long v);

// lib.cc: the program's own shared library in some builds.
class account
{
public:
  explicit account (std::string owner, long balance = 0);
  virtual ~account ();
  virtual void withdraw (long amount);
  virtual std::string summary () const;
  long balance () const { return balance_; }

protected:
  std::string owner_;
  long balance_;
};

class savings : public account
{
public:
  savings (std::string owner, long balance, long floor_amount);
  void withdraw (long amount) override;
  std::string summary () const override;

private:
  long floor_;
};

void lib_check (int value);
long lib_apply (const std::vector<long> &xs, const std::function<long (long)> &f);
std::string lib_greet ();
int lib_registered ();
std::string greeting ();   // the program and the library both define it
}

#endif
