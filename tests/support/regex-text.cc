#include "regex-text.h"

#include <map>
#include <regex>

std::string
regex_replace_all (const std::string &text, const std::string &pattern, const std::string &with)
{
  static std::map<std::string, std::regex> compiled;
  auto it = compiled.find (pattern);
  if (it == compiled.end ())
    it = compiled.emplace (pattern, std::regex (pattern)).first;
  return std::regex_replace (text, it->second, with);
}
