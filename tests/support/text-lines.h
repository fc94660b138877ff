// Splitting what a program printed: into its lines, and a line into its
// words (runs of characters between white space).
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
