// transo on damaged and unusable inputs. Kept in a file of its own so that
// the sanitizer build of the hostile-input tests compiles nothing else of
// the copy tests.
#include <gtest/gtest.h>
#include <string>

#include "transo-fixture.h"

namespace
{
// Damaged and unusable inputs: the statuses and messages, and the input left
// untouched.
TEST_F (transo_test, DamagedInputsFailCleanly)
{
  std::string whole = fixture ("be64.o");
  write_file (dir_.file ("cut.o"), whole.substr (0, 100));
  run_result r = transo ({"cut.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("cut.o"), std::string::npos);
  EXPECT_EQ (read_file (dir_.file ("cut.o")), whole.substr (0, 100));

  write_file (dir_.file ("empty.o"), "");
  r = transo ({"empty.o", "out.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("error: the input file 'empty.o' is empty"));
  r = transo ({"missing.o", "out.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("'missing.o': No such file"));

  put ("be64.o");
  r = transo ({"-O", "elf64-little", "be64.o", "le.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("unable to change endianness of 'be64.o'"));
  EXPECT_TRUE (leftovers ().empty ());
}
}  // namespace
