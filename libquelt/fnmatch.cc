#include "fnmatch.h"

#include "char-tables.h"

// The pattern is walked token by token. On a mismatch the most recent '*' takes
// one more character and the rest of the pattern is tried again from there:
// every other token matches exactly one character, so no earlier '*' ever needs
// to be revisited, and the work stays within pattern length times string length
// without recursion. Under FNM_PATHNAME no wildcard matches '/', so each '/' of
// the string pairs with a literal '/' of the pattern and the same holds.
int
fnmatch (const char *pattern, const char *string, int flags)
{
  const bool pathname = flags & FNM_PATHNAME;
  const bool noescape = flags & FNM_NOESCAPE;
  const bool period = flags & FNM_PERIOD;
  const bool leading_dir = flags & FNM_LEADING_DIR;
  const bool casefold = flags & FNM_CASEFOLD;

  auto fold = [casefold] (char c) -> int {
    return casefold ? char_to_lower (c) : (unsigned char) c;
  };
  // A period that only a literal '.' may match.
  auto leading_period = [&] (const char *s) {
    return period && *s == '.' && (s == string || (pathname && s[-1] == '/'));
  };

  const char *p = pattern;
  const char *n = string;
  const char *star_pattern = nullptr;  // the pattern after the most recent '*'
  const char *star_string = nullptr;   // where that '*' stopped matching

  for (;;)
    {
      bool ok = false;
      switch (*p)
        {
        case '\0':
          if (*n == '\0' || (leading_dir && *n == '/'))
            return 0;
          break;

        case '?':
          if (*n != '\0' && !(pathname && *n == '/') && !leading_period (n))
            {
              p++;
              n++;
              ok = true;
            }
          break;

        case '*':
          if (leading_period (n))
            break;
          ok = true;
          for (p++; *p == '*' || *p == '?'; p++)
            if (*p == '?')
              {
                if (*n == '\0' || (pathname && *n == '/'))
                  {
                    ok = false;
                    break;
                  }
                n++;
              }
          if (!ok)
            break;
          // A trailing '*' matches whatever is left.
          if (*p == '\0')
            return 0;
          star_pattern = p;
          star_string = n;
          break;

        case '[':
          {
            if (*n == '\0' || leading_period (n) || (pathname && *n == '/'))
              break;
            const int sc = fold (*n);
            const char *q = p + 1;
            const bool negate = *q == '!' || *q == '^';
            if (negate)
              q++;
            bool matched = false, bad = false;
            // The first item is taken even when it is ']'.
            for (bool first_item = true;; first_item = false)
              {
                if (*q == '\0' || (*q == ']' && !first_item))
                  {
                    bad = *q == '\0';
                    break;
                  }
                char lo = *q++;
                if (lo == '\\' && !noescape)
                  {
                    lo = *q;
                    if (lo == '\0')
                      {
                        bad = true;
                        break;
                      }
                    q++;
                  }
                if (pathname && *q == '/')
                  {
                    bad = true;
                    break;
                  }
                char hi = lo;
                if (*q == '-' && q[1] != ']')
                  {
                    hi = *++q;
                    if (hi == '\\' && !noescape)
                      hi = *++q;
                    if (hi == '\0')
                      {
                        bad = true;
                        break;
                      }
                    q++;
                  }
                if (fold (lo) <= sc && sc <= fold (hi))
                  {
                    matched = true;
                    break;
                  }
              }
            // Skip what is left of the expression.
            while (!bad && *q != ']')
              {
                if (*q == '\0' || (*q == '\\' && !noescape && *++q == '\0'))
                  bad = true;
                else
                  q++;
              }
            if (!bad && matched != negate)
              {
                p = q + 1;
                n++;
                ok = true;
              }
          }
          break;

        case '\\':
          if (!noescape)
            {
              // A backslash that ends the pattern escapes nothing and matches nothing.
              if (p[1] != '\0' && *n != '\0' && fold (p[1]) == fold (*n))
                {
                  p += 2;
                  n++;
                  ok = true;
                }
              break;
            }
          [[fallthrough]];

        default:
          if (*n != '\0' && fold (*p) == fold (*n))
            {
              p++;
              n++;
              ok = true;
            }
          break;
        }

      if (ok)
        continue;
      // Let the most recent '*' take one more character, unless it cannot.
      if (!star_pattern || *star_string == '\0' || (pathname && *star_string == '/'))
        return 1;
      p = star_pattern;
      n = ++star_string;
    }
}
