// 32-bit PowerPC links by zelk run under qemu-ppc: a freestanding static
// program whose words match ld.lld's, the choice between the secure and
// the BSS PLT for C programs linked against the Debian cross C library
// (/usr/powerpc-linux-gnu), and the unwind information of ".glink" in a
// PIC library. The C sources are compiled by clang --target=powerpc-linux-gnu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{

// A program without C library: its own _start, system calls, calls and
// data pointers across two files.
const char start_source[] = R"(
extern int add (int, int);
extern const char *msgs[];
extern int counter;
static long sys3 (long n, long a, long b, long c)
{
  register long r0 __asm__ ("r0") = n;
  register long r3 __asm__ ("r3") = a;
  register long r4 __asm__ ("r4") = b;
  register long r5 __asm__ ("r5") = c;
  __asm__ volatile ("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5) : : "memory", "cr0");
  return r3;
}
static int len (const char *s) { int n = 0; while (s[n]) n++; return n; }
void _start (void)
{
  for (int i = 0; msgs[i]; i++)
    sys3 (4, 1, (long) msgs[i], len (msgs[i]));
  counter = add (counter, 40);
  sys3 (1, counter, 0, 0);
}
)";

const char data_source[] = R"(
int counter = 2;
char hello[] = "hello\n";
char from[] = "from b\n";
const char *msgs[] = { hello, from, 0 };
int add (int a, int b) { return a + b; }
)";

const char fixed_script[] = R"(
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text*) }
  . = 0x10020000;
  .data : { *(.data*) *(.sdata*) }
  .bss : { *(.sbss*) *(.bss*) }
}
)";

const char main_source[] = R"(
#include <stdio.h>
#include <stdlib.h>
extern int twice (int);
int main (void)
{
  puts ("hello");
  printf ("%d %s\n", twice (21), "printf");
  char *p = malloc (10);
  free (p);
  return 0;
}
)";

const char twice_source[] = "int twice (int x) { return 2 * x; }\n";

const char library_source[] = R"(
#include <stdio.h>
void greet (const char *s) { puts (s); }
)";

class Ppc32Links : public ppc32_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    compile ("start.o", start_source, { "-fno-pic", "-fno-asynchronous-unwind-tables" });
    compile ("data.o", data_source, { "-fno-pic", "-fno-asynchronous-unwind-tables" });
    compile ("main.o", main_source, {});
    compile ("secure-main.o", main_source, { "-msecure-plt" });
    compile ("twice.o", twice_source, { "-msecure-plt" });
    compile ("library.o", library_source, { "-fPIC", "-msecure-plt" });
    write_file (file ("fixed.x"), fixed_script);
  }
};

// The allocated sections' words as llvm-objdump shows them, without the
// line naming the file.
std::string
allocated_words (const std::string &listing)
{
  size_t first = listing.find ("Contents of section");
  return first == std::string::npos ? listing : listing.substr (first);
}

TEST_F (Ppc32Links, FreestandingStaticProgramHasLldsWords)
{
  run_result linked = zelk ({ "-static", "-T", "fixed.x", "start.o", "data.o", "-o", "static-zelk" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  tool ("ld.lld", { "-static", "-T", "fixed.x", "start.o", "data.o", "-o", "static-lld" });
  std::vector<std::string> dump = { "-d", "-s", "-j", ".text", "-j", ".data" };
  std::vector<std::string> zelk_args = dump, lld_args = dump;
  zelk_args.push_back ("static-zelk");
  lld_args.push_back ("static-lld");
  EXPECT_EQ (allocated_words (tool ("llvm-objdump", zelk_args)), allocated_words (tool ("llvm-objdump", lld_args)));
  run_result ran = run ("static-zelk");
  EXPECT_EQ (ran.out, "hello\nfrom b\n");
  EXPECT_EQ (ran.status, 42);
}

struct plt_case
{
  const char *title;
  const char *main_object;
  std::vector<std::string> options;
  const char *messages;
  const char *plt_type;
};

const plt_case plt_cases[] = {
  { "secure objects", "secure-main.o", {}, "", "PROGBITS" },
  { "default objects force bss", "main.o", { "--secure-plt" }, "%P: bss-plt forced due to main.o\n", "NOBITS" },
  { "default objects choose bss silently", "main.o", {}, "", "NOBITS" },
  { "bss asked", "secure-main.o", { "--bss-plt" }, "", "NOBITS" },
};

TEST_F (Ppc32Links, PltLayoutFollowsTheObjectsAndTheProgramRuns)
{
  for (const plt_case &c : plt_cases)
    {
      SCOPED_TRACE (c.title);
      std::vector<std::string> args = c.options;
      std::vector<std::string> inputs
        = { "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o", runtime + "crtbegin.o",
            c.main_object, "twice.o", "-L" + lib, "-lc", runtime + "crtend.o", lib + "crtn.o", "-o", "dynamic" };
      args.insert (args.end (), inputs.begin (), inputs.end ());
      run_result linked = zelk (args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, zelk_test_expand (c.messages));
      std::string sections = tool ("llvm-readelf", { "-S", "dynamic" });
      size_t plt = sections.find (" .plt ");
      ASSERT_NE (plt, std::string::npos) << sections;
      std::string type = sections.substr (plt + 19, 8);
      EXPECT_EQ (type.substr (0, type.find (' ')), c.plt_type) << sections.substr (plt, 80);
      run_result ran = run ("dynamic");
      EXPECT_EQ (ran.out, "hello\n42 printf\n");
      EXPECT_EQ (ran.status, 0) << ran.err;
    }
}

// A word of code holding a library variable's address, among many hidden
// definitions: the search for text relocations finds it all the same.
TEST_F (Ppc32Links, TextRelocationsAreFoundAmongManySymbols)
{
  std::string source = "  .text\n  .globl f\nf:\n  blr\n  .long foo_var\n";
  for (int i = 0; i < 200; i++)
    source += "  .globl h" + std::to_string (i) + "\n  .hidden h" + std::to_string (i) + "\nh" + std::to_string (i)
              + ":\n  blr\n";
  assemble ("textrel.o", source, "powerpc-linux-gnu");
  run_result linked = zelk ({ "-shared", "--warn-textrel", "textrel.o", "-o", "textrel.so" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, zelk_test_expand ("%P: textrel.o: warning: relocation against `foo_var' in read-only section "
                                           "`.text'\n%P: warning: creating DT_TEXTREL in a shared object\n"));
  EXPECT_NE (tool ("llvm-readelf", { "-d", "textrel.so" }).find ("(TEXTREL)"), std::string::npos);
}

TEST_F (Ppc32Links, PicLibraryDescribesTheResolversReturnAddress)
{
  run_result linked = zelk ({ "-shared", "library.o", "-L" + lib, "-lc", "-o", "library.so" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  std::string frames = tool ("llvm-dwarfdump", { "--eh-frame", "library.so" });
  // The resolver's bcl leaves the caller's return address in r0 for one
  // instruction.
  EXPECT_NE (frames.find ("DW_CFA_register: LR R0\n  DW_CFA_advance_loc: 4\n  DW_CFA_restore_extended: LR"),
             std::string::npos)
    << frames;
}
}
