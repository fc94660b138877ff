// Matching a death test's standard error against an exact text.
#pragma once

#include <string>

// A POSIX extended regular expression that matches exactly TEXT and nothing more.
inline std::string
exact_text (const std::string &text)
{
  std::string re = "^";
  for (char c : text)
    {
      if (std::string (".[]{}()\\*+?^$|").find (c) != std::string::npos)
        re += '\\';
      re += c;
    }
  return re + "$";
}
