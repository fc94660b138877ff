// Links in which one input holds the only request of its kind and every
// other input has no relocations at all: a single PLT call, a single
// address of a library function taken in a non-PIC executable, a single
// GOT load of a library's data, a single common symbol. Work on global
// symbols before output is left out when the inputs ask for none; each of
// these links must still get what its one request asks for.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"
#include "text-lines.h"
#include "zelk-suite.h"

namespace
{
// Data and an entry point, without a single relocation.
const char quiet_source[] = "\t.abiversion 2\n\t.data\n\t.globl q1\n\t.p2align 3\nq1:\t.quad 1\n"
                            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\tblr\n";
const char library_source[] = "\t.abiversion 2\n\t.text\n\t.globl puts\n\t.type puts,@function\nputs:\tli 3,0\n\tblr\n"
                              "\t.data\n\t.globl libdata\n\t.type libdata,@object\n\t.size libdata,8\n"
                              "libdata:\t.quad 5\n";

std::string
function_f (const std::string &body)
{
  return "\t.abiversion 2\n\t.text\n\t.globl f\n\t.type f,@function\nf:\n" + body + "\tblr\n";
}

class zelk_lone_request : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("quiet.o", quiet_source);
    assemble ("lib.o", library_source);
    tool ("ld.lld", { "-shared", "-soname", "libc.so", "lib.o", "-o", "libc.so" });
    assemble ("call.o", function_f ("\tbl puts\n\tnop\n"));
    assemble ("address.o", function_f ("\tlis 3,puts@ha\n\taddi 3,3,puts@l\n"));
    assemble ("got.o", function_f ("\taddis 3,2,libdata@got@ha\n\tld 3,libdata@got@l(3)\n"));
    assemble ("common.o", "\t.comm c,8,8\n");
  }
};

// The line of LISTING that holds every one of WORDS, or "".
std::string
line_with (const std::string &listing, const std::vector<std::string> &words)
{
  for (const std::string &line : lines_of (listing))
    {
      bool all = true;
      for (const std::string &w : words)
        all = all && line.find (w) != std::string::npos;
      if (all)
        return line;
    }
  return "";
}

TEST_F (zelk_lone_request, each_request_is_met)
{
  struct request_case
  {
    const char *input;
    std::vector<std::string> options;
    std::vector<std::string> listing;   // the llvm tool and its options
    std::vector<std::string> words;     // one line of the listing holds them all
  };
  const request_case cases[] = {
    // The PLT slot and its relocation are made for the one call.
    { "call.o", {}, { "llvm-readelf", "-r" }, { "R_PPC64_JMP_SLOT", "puts + 0" } },
    // The address taken needs a PLT slot for its global-entry stub.
    { "address.o", {}, { "llvm-readelf", "-r" }, { "R_PPC64_JMP_SLOT", "puts + 0" } },
    // The GOT slot is given and relocated at run time.
    { "got.o", {}, { "llvm-readelf", "-r" }, { "R_PPC64_GLOB_DAT", "libdata + 0" } },
    // The common symbol is allocated, sorted or not.
    { "common.o", {}, { "llvm-nm" }, { " B c" } },
    { "common.o", { "--sort-common" }, { "llvm-nm" }, { " B c" } },
  };
  for (const request_case &c : cases)
    {
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "-o", "out", "quiet.o", c.input, "libc.so" });
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << c.input << ": " << r.err;
      std::vector<std::string> listing_args (c.listing.begin () + 1, c.listing.end ());
      listing_args.push_back ("out");
      std::string listing = tool (c.listing[0], listing_args);
      EXPECT_NE (line_with (listing, c.words), "") << c.input << ":\n" << listing;
    }
}

// The global-entry stub stands for the function: it is written (it ends
// in the branch through the PLT slot) and its address is the library
// function's .dynsym value.
TEST_F (zelk_lone_request, address_of_library_function_gets_a_written_stub)
{
  run_result r = link ({ "--emit-stub-syms", "-o", "out", "quiet.o", "address.o", "libc.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> code = lines_of (tool ("llvm-objdump", { "-d", "--no-show-raw-insn", "out" }));
  size_t at = 0;
  while (at < code.size () && code[at].find (".global_entry.puts>:") == std::string::npos)
    at++;
  ASSERT_LT (at + 4, code.size ());
  EXPECT_NE (code[at + 3].find ("mtctr 12"), std::string::npos) << code[at + 3];
  EXPECT_NE (code[at + 4].find ("bctr"), std::string::npos) << code[at + 4];
  std::string address = code[at].substr (0, code[at].find (' '));
  std::string symbol = line_with (tool ("llvm-readelf", { "--dyn-syms", "out" }), { " puts" });
  EXPECT_NE (symbol.find (address + "     0 FUNC    GLOBAL DEFAULT   UND puts"), std::string::npos) << symbol;
}
}
