#include "regex-text.h"

#include <map>
#include <regex>

namespace
{
const std::regex &
compiled (const std::string &pattern)
{
  static std::map<std::string, std::regex> cache;
  auto it = cache.find (pattern);
  if (it == cache.end ())
    it = cache.emplace (pattern, std::regex (pattern)).first;
  return it->second;
}

regex_found
found_of (const std::smatch &m)
{
  regex_found f;
  for (const std::ssub_match &group : m)
    {
      f.groups.push_back (group.str ());
      f.took_part.push_back (group.matched);
    }
  f.prefix = m.prefix ().str ();
  f.suffix = m.suffix ().str ();
  return f;
}
}

bool
regex_whole (const std::string &text, const std::string &pattern, regex_found *found)
{
  std::smatch m;
  bool matched = std::regex_match (text, m, compiled (pattern));
  if (found != nullptr)
    *found = matched ? found_of (m) : regex_found {};
  return matched;
}

bool
regex_find (const std::string &text, const std::string &pattern, regex_found *found)
{
  std::smatch m;
  bool matched = std::regex_search (text, m, compiled (pattern));
  if (found != nullptr)
    *found = matched ? found_of (m) : regex_found {};
  return matched;
}

std::vector<regex_found>
regex_find_all (const std::string &text, const std::string &pattern)
{
  std::vector<regex_found> all;
  for (std::sregex_iterator i (text.begin (), text.end (), compiled (pattern)), end; i != end; ++i)
    all.push_back (found_of (*i));
  return all;
}

std::string
regex_replace_all (const std::string &text, const std::string &pattern, const std::string &with)
{
  return std::regex_replace (text, compiled (pattern), with);
}
