#include "getopt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char *optarg;
int optind = 1;
int opterr = 1;
int optopt = '?';

namespace
{
enum class ordering
{
  permute,          // operands are moved after the options
  in_order,         // scanning stops at the first operand
  return_operands,  // each operand comes back as the argument of code 1
};

struct scanner_state
{
  const char *next;   // the next short option character of the current element, or null
  int first_operand;  // the block of operands skipped so far: [first_operand, last_operand)
  int last_operand;
  ordering mode;
  bool posixly_correct;
  bool initialized;
};

scanner_state scan;

bool
is_operand (const char *element)
{
  return element[0] != '-' || element[1] == '\0';
}

// Moves the options scanned since the last operand block, [last, optind), in
// front of that block, [first, last); both keep their inner order.
void
move_options_before_operands (char **argv)
{
  std::rotate (argv + scan.first_operand, argv + scan.last_operand, argv + optind);
  scan.first_operand += optind - scan.last_operand;
}

struct long_match
{
  const long_option *option;  // null when nothing matched
  int index;
  bool ambiguous;
};

// NAME is LEN characters long. An exact name wins at once; otherwise a single
// entry that starts with NAME matches, and a second one makes NAME ambiguous.
long_match
find_long_option (const long_option *table, const char *name, size_t len)
{
  long_match m = {nullptr, -1, false};
  for (int i = 0; table[i].name; i++)
    {
      if (strncmp (table[i].name, name, len) != 0)
        continue;
      if (table[i].name[len] == '\0')
        return {&table[i], i, false};
      if (!m.option)
        {
          m.option = &table[i];
          m.index = i;
        }
      else
        m.ambiguous = true;
    }
  return m;
}

// The end of a long option's successful match: index, flag or value.
int
long_option_result (const long_match &m, int *longindex)
{
  if (longindex)
    *longindex = m.index;
  if (m.option->flag)
    {
      *m.option->flag = m.option->val;
      return 0;
    }
  return m.option->val;
}

// Step 3: moves to the next option element. Returns 0 when one was found
// (scan.next points into it), otherwise the scanner's result.
int
advance_to_option (int argc, char **argv, bool long_table)
{
  // The caller may have moved optind back.
  if (scan.last_operand > optind)
    scan.last_operand = optind;
  if (scan.first_operand > optind)
    scan.first_operand = optind;

  if (scan.mode == ordering::permute)
    {
      if (scan.first_operand != scan.last_operand && scan.last_operand != optind)
        move_options_before_operands (argv);
      else if (scan.last_operand != optind)
        scan.first_operand = optind;
      while (optind < argc && is_operand (argv[optind]))
        optind++;
      scan.last_operand = optind;
    }

  // "--" ends the options; what follows it joins the operands.
  if (optind < argc && strcmp (argv[optind], "--") == 0)
    {
      optind++;
      if (scan.first_operand != scan.last_operand && scan.last_operand != optind)
        move_options_before_operands (argv);
      else if (scan.first_operand == scan.last_operand)
        scan.first_operand = optind;
      scan.last_operand = argc;
      optind = argc;
    }

  if (optind >= argc)
    {
      // Leave optind at the first operand for the caller.
      if (scan.first_operand != scan.last_operand)
        optind = scan.first_operand;
      return -1;
    }

  if (is_operand (argv[optind]))
    {
      if (scan.mode == ordering::in_order)
        return -1;
      optarg = argv[optind++];
      return 1;
    }

  const char *element = argv[optind];
  scan.next = element + 1 + (long_table && element[1] == '-');
  return 0;
}

// Long options in the current element. False when the element is to be read
// as short options instead; otherwise *RESULT is the scanner's result.
bool
scan_long_option (int argc, char **argv, const char *opts, const long_option *longopts,
                  int *longindex, bool long_only, int missing_result, int *result)
{
  const char *element = argv[optind];
  const char *name = scan.next;
  const char *name_end = name + strcspn (name, "=");
  long_match m = find_long_option (longopts, name, name_end - name);

  if (m.option && m.ambiguous)
    {
      if (opterr)
        fprintf (stderr, "%s: option `%s' is ambiguous\n", argv[0], element);
      scan.next += strlen (scan.next);
      optind++;
      optopt = 0;
      *result = '?';
      return true;
    }

  if (m.option)
    {
      optind++;
      if (*name_end == '=')
        {
          if (m.option->has_arg)
            optarg = const_cast<char *> (name_end + 1);
          // A silenced scanner drops the text after '=' and returns the option.
          else if (opterr)
            {
              if (element[1] == '-')
                fprintf (stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0],
                         m.option->name);
              else
                fprintf (stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0],
                         element[0], m.option->name);
              scan.next += strlen (scan.next);
              optopt = m.option->val;
              *result = '?';
              return true;
            }
        }
      else if (m.option->has_arg == LONG_OPTION_REQUIRED_ARGUMENT)
        {
          if (optind < argc)
            optarg = argv[optind++];
          else
            {
              if (opterr)
                fprintf (stderr, "%s: option `%s' requires an argument\n", argv[0], argv[optind - 1]);
              scan.next += strlen (scan.next);
              optopt = m.option->val;
              *result = missing_result;
              return true;
            }
        }
      scan.next += strlen (scan.next);
      *result = long_option_result (m, longindex);
      return true;
    }

  // With a single '-', an unknown name that starts with a short option letter
  // is a cluster of short options.
  if (long_only && element[1] != '-' && *scan.next && strchr (opts, *scan.next))
    return false;

  if (opterr)
    {
      if (element[1] == '-')
        fprintf (stderr, "%s: unrecognized option `--%s'\n", argv[0], scan.next);
      else
        fprintf (stderr, "%s: unrecognized option `%c%s'\n", argv[0], element[0], scan.next);
    }
  scan.next = "";
  optind++;
  optopt = 0;
  *result = '?';
  return true;
}

// "-W name": the long option NAME given through the short option W.
int
scan_w_option (int argc, char **argv, const long_option *longopts, int *longindex,
               int missing_result)
{
  if (*scan.next)
    {
      optarg = const_cast<char *> (scan.next);
      optind++;
    }
  else if (optind >= argc)
    {
      if (opterr)
        fprintf (stderr, "%s: option requires an argument -- %c\n", argv[0], 'W');
      optopt = 'W';
      scan.next = nullptr;
      return missing_result;
    }
  else
    optarg = argv[optind++];

  const char *name = optarg;
  const char *name_end = name + strcspn (name, "=");
  long_match m = find_long_option (longopts, name, name_end - name);
  // Whatever happens, the element holding the name is finished.
  scan.next = nullptr;

  if (m.option && m.ambiguous)
    {
      if (opterr)
        fprintf (stderr, "%s: option `-W %s' is ambiguous\n", argv[0], name);
      optopt = 0;
      return '?';
    }
  if (!m.option)
    return 'W';

  if (*name_end == '=')
    {
      if (!m.option->has_arg)
        {
          if (opterr)
            fprintf (stderr, "%s: option `-W %s' doesn't allow an argument\n", argv[0],
                     m.option->name);
          optopt = m.option->val;
          return '?';
        }
      optarg = const_cast<char *> (name_end + 1);
    }
  else if (m.option->has_arg == LONG_OPTION_REQUIRED_ARGUMENT)
    {
      if (optind < argc)
        optarg = argv[optind++];
      else
        {
          if (opterr)
            fprintf (stderr, "%s: option `%s' requires an argument\n", argv[0], argv[optind - 1]);
          optopt = m.option->val;
          return missing_result;
        }
    }
  else
    optarg = nullptr;
  return long_option_result (m, longindex);
}

// One short option character of the current element.
int
scan_short_option (int argc, char **argv, const char *opts, const long_option *longopts,
                   int *longindex, int missing_result)
{
  int c = (unsigned char) *scan.next++;
  const char *entry = strchr (opts, c);
  if (*scan.next == '\0')
    optind++;

  if (!entry || c == ':')
    {
      if (opterr)
        {
          if (scan.posixly_correct)
            fprintf (stderr, "%s: illegal option -- %c\n", argv[0], c);
          else
            fprintf (stderr, "%s: invalid option -- %c\n", argv[0], c);
        }
      optopt = c;
      return '?';
    }

  // "W;" needs a table to look the name up in; without one W is a plain letter.
  if (entry[0] == 'W' && entry[1] == ';' && longopts)
    return scan_w_option (argc, argv, longopts, longindex, missing_result);

  if (entry[1] != ':')
    return c;

  int result = c;
  if (*scan.next)
    {
      optarg = const_cast<char *> (scan.next);
      optind++;
    }
  else if (entry[2] == ':')
    ;  // an optional argument must be attached
  else if (optind >= argc)
    {
      if (opterr)
        fprintf (stderr, "%s: option requires an argument -- %c\n", argv[0], c);
      optopt = c;
      result = missing_result;
    }
  else
    optarg = argv[optind++];
  scan.next = nullptr;
  return result;
}
}

int
getopt_scan (int argc, char *const *argv_in, const char *optstring, const long_option *longopts,
             int *longindex, bool long_only)
{
  // The vector is permuted in place, as with every scanner of this kind.
  char **argv = const_cast<char **> (argv_in);

  optarg = nullptr;
  if (optind == 0 || !scan.initialized)
    {
      if (optind == 0)
        optind = 1;
      scan.first_operand = scan.last_operand = optind;
      scan.next = nullptr;
      scan.posixly_correct = getenv ("POSIXLY_CORRECT") != nullptr;
      if (optstring[0] == '-')
        scan.mode = ordering::return_operands;
      else if (optstring[0] == '+' || scan.posixly_correct)
        scan.mode = ordering::in_order;
      else
        scan.mode = ordering::permute;
      scan.initialized = true;
    }

  const char *opts = optstring;
  if (*opts == '-' || *opts == '+')
    opts++;
  int missing_result = *opts == ':' ? ':' : '?';

  // An index the caller set outside the vector has nothing to scan.
  if (optind < 0 || optind > argc)
    return -1;

  if (!scan.next || !*scan.next)
    {
      int r = advance_to_option (argc, argv, longopts != nullptr);
      if (r != 0)
        return r;
    }

  const char *element = argv[optind];
  if (longopts
      && (element[1] == '-'
          || (long_only && (element[2] != '\0' || !strchr (opts, element[1])))))
    {
      int r;
      if (scan_long_option (argc, argv, opts, longopts, longindex, long_only, missing_result, &r))
        return r;
    }

  return scan_short_option (argc, argv, opts, longopts, longindex, missing_result);
}

int
getopt (int argc, char *const *argv, const char *optstring) noexcept
{
  return getopt_scan (argc, argv, optstring, nullptr, nullptr, false);
}

int
getopt_long (int argc, char *const *argv, const char *optstring, const long_option *longopts,
             int *longindex)
{
  return getopt_scan (argc, argv, optstring, longopts, longindex, false);
}

int
getopt_long_only (int argc, char *const *argv, const char *optstring, const long_option *longopts,
                  int *longindex)
{
  return getopt_scan (argc, argv, optstring, longopts, longindex, true);
}
