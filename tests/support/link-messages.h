// The linker's message language rendered as the linker prints it, for tests
// that record what a back end reports through the link hooks: "%P" is the
// program name, "%X" (the fail mark) prints nothing, "%H" is the place
// "file:(section+0xoffset)", "%pB" a file, "%pA" a section's name, "%p" with
// anything else a string, "%s", "%d", "%u" and "%#lx" as printf has them;
// any other conversion stays as written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "oxel.h"

// FILE_NAME says how a file is named in the rendered text.
inline std::string
render_link_message (const char *text, va_list args, std::string (*file_name) (const oxel *))
{
  std::string out;
  char buffer[64];
  for (const char *p = text; *p != '\0'; p++)
    {
      if (*p != '%')
        {
          out += *p;
          continue;
        }
      p++;
      switch (*p)
        {
        case 'X':
          break;
        case 'P':
          out += "zelk";
          break;
        case 'H':
          {
            oxel *file = va_arg (args, oxel *);
            asection *section = va_arg (args, asection *);
            oxel_vma offset = va_arg (args, oxel_vma);
            snprintf (buffer, sizeof buffer, "(%s+0x%lx)", section->name, (unsigned long) offset);
            out += file_name (file) + ":" + buffer;
          }
          break;
        case 'p':
          p++;
          if (*p == '\0')
            return out + "%p";
          if (*p == 'B')
            out += file_name (va_arg (args, oxel *));
          else if (*p == 'A')
            out += va_arg (args, asection *)->name;
          else
            out += va_arg (args, const char *);
          break;
        case 's':
          out += va_arg (args, const char *);
          break;
        case 'd':
          out += std::to_string (va_arg (args, int));
          break;
        case 'u':
          out += std::to_string (va_arg (args, unsigned));
          break;
        case '#':
          if (p[1] != 'l' || p[2] != 'x')
            {
              out += "%#";
              break;
            }
          p += 2;
          snprintf (buffer, sizeof buffer, "%#lx", va_arg (args, unsigned long));
          out += buffer;
          break;
        case '\0':
          // A lone '%' at the end.
          out += '%';
          return out;
        default:
          out += '%';
          out += *p;
        }
    }
  return out;
}

// The base name of FILE's path.
inline std::string
link_message_base_name (const oxel *file)
{
  std::string name = file != nullptr && file->filename != nullptr ? file->filename : "";
  size_t slash = name.rfind ('/');
  return slash == std::string::npos ? name : name.substr (slash + 1);
}
