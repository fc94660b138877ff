// Splitting what a tool printed: into lines, and a line into its words.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string>
words (const std::string &line)
{
  std::istringstream in (line);
  std::vector<std::string> r;
  for (std::string w; in >> w;)
    r.push_back (w);
  return r;
}

inline std::vector<std::string>
lines_of (const std::string &text)
{
  std::istringstream in (text);
  std::vector<std::string> r;
  for (std::string line; std::getline (in, line);)
    r.push_back (line);
  return r;
}
