// Strings, maps and string streams.
#include <algorithm>
#include <cctype>
#include <iomanip>
#include <map>
#include <sstream>

#include "rpx.h"

namespace rpx
{
// Splits and joins strings, counts words and lays out a table, with no state kept between calls.
// split keeps empty fields, so "a,,b" gives three parts and an empty string gives one empty part;
// join puts the separator back between parts.
std::vector<std::string>
split (const std::string &s, char sep)
{
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;)
    {
      auto at = s.find (sep, start);
      out.push_back (s.substr (start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos)
        return out;
      start = at + 1;
    }
}

std::string
join (const std::vector<std::string> &parts, const std::string &sep)
{
  std::string out;
  for (std::size_t i = 0; i < parts.size (); i++)
    out += (i ? sep : "") + parts[i];
  return out;
}

std::string
word_report (const std::string &text, std::size_t top)
{
  std::map<std::string, int> counts;
  std::string word;
  // The added space ends a last word that runs up to the end of the text; without it that word
  // would not be counted.
  for (char c : text + " ")
    {
      unsigned char u = static_cast<unsigned char> (c);
      if (std::isalpha (u))
        word += static_cast<char> (std::tolower (u));
      else if (!word.empty ())
        {
          counts[word]++;
          word.clear ();
        }
    }
  std::vector<std::pair<std::string, int>> ranked (counts.begin (), counts.end ());
  // The map yields words alphabetically and the stable sort keeps that order among equal counts:
  // "b a c b" gives "3 words; b=2 a=1 c=1".
  std::stable_sort (ranked.begin (), ranked.end (),
                    [] (const auto &a, const auto &b) { return a.second > b.second; });
  std::ostringstream out;
  out << counts.size () << " words;";
  for (std::size_t i = 0; i < ranked.size () && i < top; i++)
    out << ' ' << ranked[i].first << '=' << ranked[i].second;
  return out.str ();
}

std::string
format_table (const std::vector<std::pair<std::string, double>> &rows)
{
  std::ostringstream out;
  std::size_t width = 0;
  for (const auto &r : rows)
    width = std::max (width, r.first.size ());
  for (const auto &r : rows)
    out << '|' << std::setw (static_cast<int> (width)) << r.first << " | " << std::setw (12) << std::setprecision (6)
        << r.second << " | " << std::hex << static_cast<long> (r.second) << std::dec << "|\n";
  return out.str ();
}
}
