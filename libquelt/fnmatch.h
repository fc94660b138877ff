// The suite's own shell-wildcard matcher, exported under its standard name so
// that every program matches patterns the same way on every host.
#pragma once

constexpr int FNM_PATHNAME = 0x1;     // '/' is matched only by a literal '/'
constexpr int FNM_NOESCAPE = 0x2;     // backslash is an ordinary character
constexpr int FNM_PERIOD = 0x4;       // a leading period must be matched literally
constexpr int FNM_LEADING_DIR = 0x8;  // the pattern may match a leading directory part
constexpr int FNM_CASEFOLD = 0x10;    // letters A to Z compare as lower case

extern "C"
{
  // 0 when STRING matches PATTERN, 1 when it does not.
  int fnmatch (const char *pattern, const char *string, int flags);
}
