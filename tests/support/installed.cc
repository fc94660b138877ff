/*
 * Probes each given path on the file system in order and, at the first that fails, looks up its
 * package in a fixed prefix table to word the assertion failure.
 */
#include "installed.h"

#include <unistd.h>

namespace
{
struct package_row
{
  const char *prefix;
  const char *package;
};

// Longer prefixes first: the first row whose prefix starts the path names
// its package.
constexpr package_row packages[] = {
  {"/usr/bin/llvm-", "llvm"},
  {"/usr/bin/clang", "clang"},
  {"/usr/bin/ld.lld", "lld"},
  {"/usr/bin/qemu-", "qemu-user"},
  {"/usr/bin/zstd", "zstd"},
  {"/usr/bin/make", "make"},
  {"/usr/powerpc64le-linux-gnu/", "libc6-dev-ppc64el-cross"},
  {"/usr/powerpc64-linux-gnu/", "libc6-dev-ppc64-cross"},
  {"/usr/powerpc-linux-gnu/", "libc6-dev-powerpc-cross"},
  {"/usr/lib/gcc-cross/powerpc64-linux-gnu/", "libgcc-12-dev-ppc64-cross"},
  {"/usr/lib/gcc-cross/powerpc-linux-gnu/", "libgcc-12-dev-powerpc-cross"},
};

const char *
package_of (const std::string &path)
{
  // The comparison is clamped to the path's length, so a path shorter than the prefix simply
  // doesn't match; "/usr/bin/clang-14" matches "/usr/bin/clang" and gives "clang".
  for (const package_row &row : packages)
    if (path.compare (0, std::char_traits<char>::length (row.prefix), row.prefix) == 0)
      return row.package;
  // Null is a normal answer: the caller then leaves the package out of its message.
  return nullptr;
}
}

testing::AssertionResult
installed (std::initializer_list<std::string> paths)
{
  for (const std::string &path : paths)
    {
      // 9 is the length of "/usr/bin/"; paths elsewhere, such as libraries and directories, need
      // only exist.
      bool program = path.compare (0, 9, "/usr/bin/") == 0;
      if (access (path.c_str (), program ? X_OK : F_OK) == 0)
        continue;
      const char *package = package_of (path);
      testing::AssertionResult missing = testing::AssertionFailure () << "missing " << path;
      if (package != nullptr)
        missing << " (Debian package " << package << ")";
      return missing << ": make check installs it";
    }
  return testing::AssertionSuccess ();
}
