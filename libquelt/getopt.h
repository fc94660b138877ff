// The suite's own command-line option scanner. It is exported under the
// standard names so that every program gets the same permutation, abbreviation
// and message behaviour whatever the host's C library does; the declarations
// agree with the host's <unistd.h>, which is included first so that its own
// declarations of getopt and the four variables always come before ours.
#pragma once

#include <unistd.h>

// One entry of a long-option table; the table ends with an entry whose name is null.
struct long_option
{
  const char *name;
  int has_arg;  // one of the long_option_argument values
  int *flag;    // when set, a match stores VAL here and the scanner returns 0
  int val;
};

enum long_option_argument : int
{
  LONG_OPTION_NO_ARGUMENT = 0,
  LONG_OPTION_REQUIRED_ARGUMENT = 1,
  LONG_OPTION_OPTIONAL_ARGUMENT = 2,
};

extern "C"
{
  // The argument of the option just returned, or null.
  extern char *optarg;
  // The index of the next element to scan; 0 makes the next call start afresh.
  extern int optind;
  // Nonzero: errors are printed on standard error, prefixed with argv[0].
  extern int opterr;
  // The option concerned by the last error; 0 for an unknown or ambiguous long option.
  extern int optopt;

  // Each returns the next option character or long option value, 0 after a
  // long option stored its value through its flag, 1 for an operand when the
  // option string starts with '-', '?' or ':' for errors, -1 at the end.
  // ARGV is permuted in place so that operands follow the options.
  int getopt (int argc, char *const *argv, const char *optstring) noexcept;
  // Long options start with "--"; a unique abbreviation is accepted.
  int getopt_long (int argc, char *const *argv, const char *optstring,
                   const long_option *longopts, int *longindex);
  // Long options may also start with a single '-'.
  int getopt_long_only (int argc, char *const *argv, const char *optstring,
                        const long_option *longopts, int *longindex);
}

// The scanner behind all three entry points.
int getopt_scan (int argc, char *const *argv, const char *optstring, const long_option *longopts,
                 int *longindex, bool long_only);
