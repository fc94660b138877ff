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
