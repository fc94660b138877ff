// The end-to-end fixture of transo and strip: a scratch directory, the
// fixtures copied into it, our programs and the peers run there with one
// locale, and llvm-readelf listings compared by name (sections, symbols and
// relocations; the copy lays its string tables out afresh).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "text-lines.h"

// What a program prints for TEXT on standard error: its name first.
inline std::string
said (const std::string &text, const std::string &program = "transo")
{
  return program_path (program) + ": " + text + "\n";
}

inline std::string
fixture (const std::string &name)
{
  std::string path = FIXTURE_DIR;
  path += '/';
  path += name;
  return read_file (path);
}

inline uint32_t
crc32_of (const std::string &bytes)
{
  uint32_t crc = 0xffffffff;
  for (unsigned char c : bytes)
    {
      crc ^= c;
      for (int k = 0; k < 8; k++)
        crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
  return ~crc;
}

class transo_test : public testing::Test
{
protected:
  // Copies fixture NAME into the scratch directory; its path there.
  std::string put (const std::string &name, const std::string &as = {})
  {
    std::string path = dir_.file (as.empty () ? name : as);
    write_file (path, fixture (name));
    return path;
  }
  // Runs one of ours, or a peer or shell tool from /usr/bin.
  run_result run (const std::string &program, const std::vector<std::string> &args)
  {
    run_options options;
    options.cwd = dir_.path ();
    options.env = {{"LC_ALL", "C"}};
    bool ours = program == "transo" || program == "strip";
    return run_program (ours ? program : "/usr/bin/" + program, args, options);
  }
  run_result transo (const std::vector<std::string> &args) { return run ("transo", args); }
  run_result strip (const std::vector<std::string> &args) { return run ("strip", args); }
  std::string elf_dump (const std::vector<std::string> &args)
  {
    run_result r = run ("llvm-readelf", args);
    EXPECT_EQ (r.status, 0) << r.err;
    return r.out;
  }

  // One llvm-readelf run over FILE: its section table by name (type,
  // address, size, entry size, flags and alignment, not the file offsets,
  // links or the string tables' layout), its symbols in order with their
  // sections named instead of numbered, and its relocations without the
  // offsets of their tables and the symbol indexes of the info words.
  struct listing
  {
    std::map<std::string, std::string> sections;
    std::vector<std::string> symbols;
    std::vector<std::string> relocations;
  };
  static listing parse_listing (const std::string &text)
  {
    listing out;
    std::map<std::string, std::string> names;
    for (const std::string &line : lines_of (text))
      {
        std::vector<std::string> w = words_of (line);
        size_t close = line.find ("] ");
        if (line.rfind ("  [", 0) == 0 && close != std::string::npos && line.find ("[Nr]") == std::string::npos)
          {
            std::string number = words_of (line.substr (3, close - 3)).at (0);
            std::vector<std::string> f = words_of (line.substr (close + 2));
            if (f.size () < 7)
              continue;
            names[number] = f[0];
            if (f[1] == "NULL" || f[1] == "STRTAB")
              continue;
            out.sections[f[0]] = f[1] + " " + f[2] + " " + f[4] + " " + f[5] + " " + (f.size () == 10 ? f[6] : "-")
                                 + " " + f.back ();
          }
        else if (w.size () >= 7 && w[0].back () == ':' && w[0].find_first_not_of ("0123456789:") == std::string::npos)
          {
            size_t ndx = w.size () >= 8 && w[6].rfind ("[<other", 0) == 0 ? 8 : 6;
            if (ndx >= w.size ())
              continue;
            std::string section = names.count (w[ndx]) != 0 ? names[w[ndx]] : w[ndx];
            std::string name = ndx + 1 < w.size () ? w[ndx + 1] : "";
            out.symbols.push_back (w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + section + " "
                                   + name);
          }
        else if (line.rfind ("Relocation section", 0) == 0)
          out.relocations.push_back (w.at (2));
        else if (w.size () >= 3 && w[2].rfind ("R_", 0) == 0)
          {
            std::string row = w[0] + " " + w[2];
            for (size_t k = 3; k < w.size (); k++)
              row += " " + w[k];
            out.relocations.push_back (row);
          }
      }
    return out;
  }
  listing list (const std::string &file) { return parse_listing (elf_dump ({"-S", "-s", "-r", "-W", file})); }
  // One llvm-readelf run over FILES (archives list each member as
  // "archive(member)"): each file's listing by the name it printed.
  std::map<std::string, listing> list_all (const std::vector<std::string> &files)
  {
    std::vector<std::string> args = {"-S", "-s", "-r", "-W"};
    args.insert (args.end (), files.begin (), files.end ());
    std::map<std::string, listing> out;
    std::string name, text;
    for (const std::string &line : lines_of (elf_dump (args)))
      if (line.rfind ("File: ", 0) == 0)
        {
          if (!name.empty ())
            out[name] = parse_listing (text);
          name = line.substr (6);
          text.clear ();
        }
      else
        text += line + "\n";
    if (!name.empty ())
      out[name] = parse_listing (text);
    return out;
  }
  std::map<std::string, std::string> sections (const std::string &file) { return list (file).sections; }
  // Names of the run's temporaries ("st" and six characters) left in the
  // scratch directory.
  std::vector<std::string> leftovers ()
  {
    std::vector<std::string> names;
    DIR *d = opendir (dir_.path ().c_str ());
    for (dirent *e; d != nullptr && (e = readdir (d)) != nullptr;)
      if (strncmp (e->d_name, "st", 2) == 0 && strlen (e->d_name) == 8)
        names.push_back (e->d_name);
    if (d != nullptr)
      closedir (d);
    return names;
  }
  void expect_same_elf (const std::string &a, const std::string &b)
  {
    listing x = list (a), y = list (b);
    EXPECT_EQ (x.sections, y.sections);
    EXPECT_EQ (x.symbols, y.symbols);
    EXPECT_EQ (x.relocations, y.relocations);
  }

  scratch_dir dir_;
};

