// vistra -p on a shared library with version definitions and needs
// (fixtures/make-version-fixtures.sh): the version blocks come out although
// nothing read the dynamic symbols first.
#include <gtest/gtest.h>

#include <string>

#include "run.h"

TEST (VistraPrivateHeaders, VersionTablesAreReadForTheDisplay)
{
  std::string library = FIXTURE_DIR;
  library += "/libversions-64be.so";
  run_result r = run_program ("vistra", {"-p", library});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // The hashes are the ELF hashes of the names.
  EXPECT_NE (r.out.find ("\nVersion definitions:\n"
                         "1 0x01 0x02b5ff7f libversions-64be.so\n"
                         "2 0x00 0x00000591 V1\n"
                         "3 0x00 0x00000592 V2\n"
                         "\nVersion References:\n"
                         "  required from libversions-base.so:\n"
                         "    0x000005a2 0x00 04 VB\n"),
             std::string::npos)
    << r.out;
}
