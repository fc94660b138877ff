// Splitting what a program printed: into its lines, and a line into its
// words (runs of characters between white space); where two outputs part.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string>
lines_of (const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    lines.push_back (line);
  return lines;
}

inline std::vector<std::string>
words_of (const std::string &line)
{
  std::vector<std::string> words;
  std::istringstream in (line);
  for (std::string w; in >> w;)
    words.push_back (w);
  return words;
}

// Where a program's output GOT parts from the host build's WANT, as a short
// message rather than both outputs; empty when they are the same.
inline std::string
first_difference (const std::string &got, const std::string &want)
{
  if (got == want)
    return "";
  std::size_t line = 1, start = 0, i = 0;
  while (i < got.size () && i < want.size () && got[i] == want[i])
    if (got[i++] == '\n')
      {
        line++;
        start = i;
      }
  auto line_at = [start] (const std::string &s) {
    return start >= s.size () ? std::string ("(end of output)") : s.substr (start, s.find ('\n', start) - start);
  };
  return "line " + std::to_string (line) + ": printed \"" + line_at (got) + "\", the host build \"" + line_at (want)
         + "\"";
}
