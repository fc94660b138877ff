// What the 64-bit PowerPC link tests share: a scratch folder that runs
// llvm-mc and the linkers in it, and readers of llvm-readelf listings.
#pragma once

#include <gtest/gtest.h>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "text-lines.h"

namespace ppc64_listings
{
inline const std::string zelk = program_path ("zelk");
constexpr const char elfv2[] = "powerpc64-unknown-freebsd14.4";
constexpr const char elfv1[] = "powerpc64-linux-gnu";

struct fixture
{
  scratch_dir dir;
  run_options opts;

  fixture () { opts.cwd = dir.path (); }

  run_result
  tool (const std::string &path, const std::vector<std::string> &args)
  {
    return run_program (path, args, opts);
  }

  // The standard output of a run that must succeed.
  std::string
  listing (const std::string &path, const std::vector<std::string> &args)
  {
    run_result r = tool (path, args);
    EXPECT_EQ (r.status, 0) << path << ": " << r.err;
    return r.out;
  }

  // NAME.s assembled into NAME.o.
  void
  assemble (const std::string &name, const std::string &source, const std::string &triple = elfv2)
  {
    write_file (dir.file (name + ".s"), source);
    run_result r = tool ("/usr/bin/llvm-mc", { "--triple=" + triple, "-filetype=obj", name + ".s", "-o", name + ".o" });
    ASSERT_EQ (r.status, 0) << r.err;
  }

  void
  link (const std::vector<std::string> &args)
  {
    run_result r = tool (zelk, args);
    ASSERT_EQ (r.status, 0) << r.err;
  }
};

inline uint64_t
hex_value (const std::string &text)
{
  return std::stoull (text, nullptr, 16);
}

struct section_row
{
  uint64_t address = 0, size = 0;
};

// A section of an llvm-readelf -S listing (zeros when it is missing).
inline section_row
section_of (const std::string &listing, const std::string &name)
{
  for (const std::string &line : lines_of (listing))
    {
      size_t close = line.find ("] ");
      if (close == std::string::npos)
        continue;
      std::vector<std::string> w = words_of (line.substr (close + 2));
      if (w.size () >= 5 && w[0] == name)
        return { hex_value (w[2]), hex_value (w[4]) };
    }
  return {};
}

// The big-endian doublewords of an llvm-readelf -x dump.
inline std::vector<uint64_t>
doublewords (const std::string &dump)
{
  std::string hex;
  for (const std::string &line : lines_of (dump))
    {
      std::vector<std::string> w = words_of (line);
      if (w.empty () || w[0].rfind ("0x", 0) != 0)
        continue;
      for (size_t i = 1; i < w.size () && i <= 4 && w[i].size () <= 8; i++)
        hex += w[i];
    }
  std::vector<uint64_t> out;
  for (size_t at = 0; at + 16 <= hex.size (); at += 16)
    out.push_back (hex_value (hex.substr (at, 16)));
  return out;
}
} // namespace ppc64_listings
