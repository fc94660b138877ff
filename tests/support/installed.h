// What `make check` installs for the tests: the LLVM tools, clang and
// ld.lld (test tools and peers), qemu-user, zstd, and the Debian cross C
// libraries and compiler runtimes that links are made against. A test that
// needs one of them asserts it is there: a missing one fails the test and
// names the package, instead of skipping it without a word.
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

// Success when every path is there (programs executable); else a failure
// that names the first missing path and the package that installs it.
testing::AssertionResult installed (std::initializer_list<std::string> paths);
inline testing::AssertionResult
installed (const std::string &path)
{
  return installed ({path});
}
