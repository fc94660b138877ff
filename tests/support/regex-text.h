// Regular-expression matching and edits of text, compiled once in the test
// support library: <regex> used inside a test file costs that file seconds
// of compile (its templates are instantiated and emitted in every file), so
// test files reach it only through these functions. Patterns are ECMAScript,
// each compiled on its first use only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One match: its groups ([0] the whole match; a group that took no part is
// empty) and the text before and after it. After a failed match it holds no
// group, and every group reads as empty.
struct regex_found
{
  std::vector<std::string> groups;
  std::vector<bool> took_part;
  std::string prefix, suffix;

  const std::string &operator[] (std::size_t i) const
  {
    static const std::string none;
    return i < groups.size () ? groups[i] : none;
  }
  bool matched (std::size_t i) const { return i < took_part.size () && took_part[i]; }
  // The number of groups, the whole match included.
  std::size_t size () const { return groups.size (); }
};

// Whether PATTERN matches the whole of TEXT; FOUND, when given, gets the match
// (or is emptied).
bool regex_whole (const std::string &text, const std::string &pattern, regex_found *found = nullptr);

// Whether PATTERN matches somewhere in TEXT; FOUND, when given, gets the first
// match (or is emptied).
bool regex_find (const std::string &text, const std::string &pattern, regex_found *found = nullptr);

// Every match of PATTERN in TEXT, one after the other, none overlapping.
std::vector<regex_found> regex_find_all (const std::string &text, const std::string &pattern);

// TEXT with every match of PATTERN replaced by WITH (which may name groups as
// $1...).
std::string regex_replace_all (const std::string &text, const std::string &pattern, const std::string &with);
