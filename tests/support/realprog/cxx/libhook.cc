// The library's own greeting, only in the shared library: the program's
// definition is the one that every call reaches.
#include "rpx.h"

std::string
rpx::greeting ()
{
  return "hello from the library";
}
