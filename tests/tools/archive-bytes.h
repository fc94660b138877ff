// Archives for the program tests, written byte by byte in the common
// "!<arch>" layout (short names ending in '/', no symbol index), so that the
// tests need neither an archiver nor the library's archive writer.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

inline std::string
archive_bytes (const std::vector<std::pair<std::string, std::string>> &members)
{
  std::string out = "!<arch>\n";
  for (const auto &[name, data] : members)
    {
      char header[61];
      snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str (), "0", "0", "0",
                "100644", data.size ());
      out.append (header, 60);
      out += data;
      if (data.size () % 2 != 0)
        out += '\n';
    }
  return out;
}

// The same with a symbol index first: each symbol names the index of the
// member that defines it.
inline std::string
archive_bytes_with_index (const std::vector<std::pair<std::string, std::string>> &members,
                          const std::vector<std::pair<std::string, size_t>> &symbols)
{
  std::string names;
  for (const auto &symbol : symbols)
    names += symbol.first + '\0';
  size_t index_size = 4 + 4 * symbols.size () + names.size ();
  size_t position = 8 + 60 + index_size + index_size % 2;
  std::vector<size_t> offsets;
  for (const auto &member : members)
    {
      offsets.push_back (position);
      position += 60 + member.second.size () + member.second.size () % 2;
    }
  auto be32 = [] (size_t v) {
    std::string out (4, '\0');
    for (int i = 0; i < 4; i++)
      out[i] = (char) (v >> (24 - 8 * i));
    return out;
  };
  std::string index = be32 (symbols.size ());
  for (const auto &symbol : symbols)
    index += be32 (offsets.at (symbol.second));
  index += names;

  std::string out = archive_bytes ({{"", index}});
  // The index member is named "/" alone, not "" followed by the '/' ending.
  out.replace (8, 16, "/               ");
  std::string rest = archive_bytes (members);
  return out + rest.substr (8);
}
