// Splitting what a tool printed: into lines, and a line into its words.
#pragma once

#include <string>
#include <vector>

#include "text-lines.h"

inline std::vector<std::string>
words (const std::string &line)
{
  return words_of (line);
}
