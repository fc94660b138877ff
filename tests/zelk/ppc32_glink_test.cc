// The words zelk writes for the 32-bit PLTs, read back from the output
// file: the BSS PLT's entries and their relocations past 8192 entries;
// every ".glink" call stub (the absolute lis/lwz pair of code that is not
// PIC, the load relative to the caller's GOT pointer of PIC code, in one
// instruction or an addis/lwz pair), its padding under --plt-align and the
// ppc476 work-around, the branch table, the lazy-binding resolver and the
// ".plt" words that lead into the table; the GOT header around
// _GLOBAL_OFFSET_TABLE_ for both PLT layouts; the names the symbol lister
// gives the stubs; and the layout and small-data refusals as zelk reports
// them. The expected image is computed from the output's own addresses;
// the programs are freestanding (their own _start, an exit system call)
// against a shared library zelk links, and run under qemu-ppc when the
// cross C library's dynamic linker is installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
const char triple[] = "powerpc-linux-gnu";

// The functions the library defines and the programs call, each adding its
// number to the running value.
constexpr unsigned function_count = 300;

std::string
library_source ()
{
  std::string text;
  for (unsigned i = 0; i < function_count; i++)
    text += "int f" + std::to_string (i) + " (int x) { return x + " + std::to_string (i) + "; }\n";
  return text;
}

std::string
program_source ()
{
  std::string text;
  for (unsigned i = 0; i < function_count; i++)
    text += "extern int f" + std::to_string (i) + " (int);\n";
  // The variable gives PIC code a ".got2" entry, and so an output
  // section whose address shows the GOT pointer.
  text += R"(
int base;
static void
sys_exit (int code)
{
  register int r0 __asm__ ("r0") = 1;
  register int r3 __asm__ ("r3") = code;
  __asm__ volatile ("sc" : : "r" (r0), "r" (r3));
}
void
_start (void)
{
  int v = base;
)";
  for (unsigned i = 0; i < function_count; i++)
    text += "  v = f" + std::to_string (i) + " (v);\n";
  text += "  sys_exit (v & 0xff);\n}\n";
  return text;
}

constexpr int expected_status = (function_count * (function_count - 1) / 2) & 0xff;

// Instruction words of the stubs and the resolver.
constexpr uint32_t NOP = 0x60000000, BA_0 = 0x48000002, MTCTR_11 = 0x7d6903a6, BCTR = 0x4e800420;

uint32_t ha (uint32_t x) { return ((x + 0x8000) >> 16) & 0xffff; }
uint32_t lo (uint32_t x) { return x & 0xffff; }

// A linked output as its section headers, symbols and relocations show it.
struct output_file
{
  struct section
  {
    uint32_t address = 0, offset = 0, size = 0, type = 0, flags = 0, align = 0;
  };
  std::string bytes;
  std::map<std::string, section> sections;

  explicit output_file (const std::string &path) : bytes (read_file (path))
  {
    if (bytes.size () < 52 || bytes.compare (0, 4, "\177ELF") != 0)
      return;
    uint32_t shoff = get (32);
    unsigned shentsize = get16 (46), shnum = get16 (48), shstrndx = get16 (50);
    if (shentsize != 40 || shstrndx >= shnum || shoff + (uint64_t) shnum * 40 > bytes.size ())
      return;
    uint32_t strings = get (shoff + shstrndx * 40 + 16);
    for (unsigned i = 1; i < shnum; i++)
      {
        uint32_t h = shoff + i * 40;
        section s { get (h + 12), get (h + 16), get (h + 20), get (h + 4), get (h + 8), get (h + 32) };
        sections[std::string (bytes.c_str () + strings + get (h))] = s;
      }
  }

  uint32_t get (uint64_t at) const
  {
    if (at + 4 > bytes.size ())
      return 0xdeadbeef;
    const unsigned char *p = reinterpret_cast<const unsigned char *> (bytes.data () + at);
    return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
  }

  unsigned get16 (uint64_t at) const { return (get (at) >> 16) & 0xffff; }

  bool has (const std::string &name) const { return sections.count (name) != 0; }

  // The word at ADDRESS of section NAME.
  uint32_t word (const std::string &name, uint32_t address) const
  {
    const section &s = sections.at (name);
    return get (s.offset + (address - s.address));
  }

  // The words of section NAME from address FROM up to TO.
  std::vector<uint32_t> words (const std::string &name, uint32_t from, uint32_t to) const
  {
    std::vector<uint32_t> all;
    for (uint32_t at = from; at + 4 <= to; at += 4)
      all.push_back (word (name, at));
    return all;
  }
};

std::string
hex (uint32_t value)
{
  char text[16];
  snprintf (text, sizeof text, "%08x", value);
  return text;
}

// Where EXPECTED and ACTUAL first part, for a failure message.
std::string
first_difference (const std::vector<uint32_t> &expected, const std::vector<uint32_t> &actual, uint32_t base)
{
  for (size_t i = 0; i < std::max (expected.size (), actual.size ()); i++)
    {
      uint32_t e = i < expected.size () ? expected[i] : 0, a = i < actual.size () ? actual[i] : 0;
      if (i >= expected.size () || i >= actual.size () || e != a)
        return "at " + hex (base + 4 * (uint32_t) i) + ": expected " + hex (e) + ", found " + hex (a);
    }
  return "";
}

// The value of the dynamic tag TAG ("PPC_GOT") as llvm-readelf shows it.
bool
dynamic_tag (const std::string &listing, const std::string &tag, uint32_t *value)
{
  std::smatch m;
  if (!std::regex_search (listing, m, std::regex ("\\(" + tag + "\\) +0x([0-9a-f]+)")))
    return false;
  *value = (uint32_t) std::stoul (m[1], nullptr, 16);
  return true;
}

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

class Ppc32Glink : public ppc32_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    write_file (file ("lib.c"), library_source ());
    tool ("clang", { "--target=powerpc-linux-gnu", "-O1", "-fPIC", "-msecure-plt", "-c", "lib.c", "-o", "lib.o" });
    write_file (file ("calls.c"), program_source ());
    tool ("clang", { "--target=powerpc-linux-gnu", "-O1", "-fno-pic", "-fno-asynchronous-unwind-tables", "-c",
                     "calls.c", "-o", "exe.o" });
    tool ("clang", { "--target=powerpc-linux-gnu", "-O1", "-fPIE", "-msecure-plt", "-fno-asynchronous-unwind-tables",
                     "-c", "calls.c", "-o", "pie.o" });
    // Behind the program's own .got2 words: its GOT pointer then lies far
    // below .plt.
    assemble ("far.o", "  .section .got2,\"aw\"\n  .space 0x10000\n  .section .note.GNU-stack,\"\",@progbits\n", triple);
    run_result made = zelk ({ "-shared", "lib.o", "-o", "libf.so" });
    ASSERT_EQ (made.status, 0) << made.err;
  }

  // three.o: a program calling three of the library's functions.
  static void
  assemble_three_calls ()
  {
    if (!exists (file ("three.o")))
      assemble ("three.o", "  .text\n  .globl _start\n_start:\n  bl f0\n  bl f1\n  bl f2\n  blr\n"
                           "  .section .note.GNU-stack,\"\",@progbits\n", triple);
  }

  // Runs PROGRAM when the dynamic linker is there; its exit status.
  static void
  expect_runs (const std::string &program)
  {
    if (!exists (lib + "ld.so.1"))
      return;
    run_result ran = run (program);
    EXPECT_EQ (ran.status, expected_status) << program << ": " << ran.err;
  }

  // Name -> address from the lines of TEXT that ROW matches (the address
  // in hexadecimal its first group, the name its second).
  static std::map<std::string, uint32_t>
  addresses (const std::string &text, const std::regex &row)
  {
    std::map<std::string, uint32_t> found;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
      {
        std::smatch m;
        if (std::regex_search (line, m, row))
          found[m[2]] = (uint32_t) std::stoul (m[1], nullptr, 16);
      }
    return found;
  }

  // The .plt word of each function, from the output's PLT relocations.
  static std::map<std::string, uint32_t>
  plt_words (const std::string &output)
  {
    return addresses (tool ("llvm-readelf", { "-r", output }),
                      std::regex ("^([0-9a-f]{8}) +[0-9a-f]{8} R_PPC_JMP_SLOT +[0-9a-f]{8} +(\\S+) \\+ 0"));
  }

  // The output's local symbols and their addresses.
  static std::map<std::string, uint32_t>
  local_symbols (const std::string &output)
  {
    return addresses (tool ("llvm-nm", { output }), std::regex ("^([0-9a-f]{8}) [a-z] (\\S+)$"));
  }

  // Stub address -> (the called function, the stub's addend).
  struct stub
  {
    std::string function;
    uint32_t addend;
  };

  static std::map<uint32_t, stub>
  stubs (const std::string &output)
  {
    std::map<uint32_t, stub> found;
    std::istringstream in (tool ("llvm-nm", { output }));
    std::regex label ("^([0-9a-f]{8}) t ([0-9a-f]{8})(?:\\.got2)?\\.plt_(?:pic|call)32\\.(\\S+)$");
    for (std::string line; std::getline (in, line);)
      {
        std::smatch m;
        if (std::regex_match (line, m, label))
          found[(uint32_t) std::stoul (m[1], nullptr, 16)]
            = { m[3], (uint32_t) std::stoul (m[2], nullptr, 16) };
      }
    return found;
  }
};

// The ".glink" image the options ask for, built from the output's own
// addresses, against what zelk wrote.
TEST_F (Ppc32Glink, StubsTableAndResolverFollowTheAlignment)
{
  struct align_case
  {
    std::vector<std::string> options;
    unsigned stub_bytes;
    bool fix_ppc476;
  };
  const align_case cases[] = {
    { {}, 16, false },
    { { "--plt-align=0" }, 16, false },
    { { "--plt-align=4" }, 16, false },
    { { "--plt-align=5" }, 32, false },
    { { "--plt-align" }, 32, false },
    { { "--plt-align=0x5", "--no-plt-align" }, 16, false },
    { { "--ppc476-workaround=4096" }, 16, true },
    { { "--plt-align=5", "--ppc476-workaround=4096" }, 32, true },
  };
  struct variant
  {
    const char *title;
    std::vector<std::string> inputs;
    bool pic;
    bool far;           // the PLT words more than 32 KB above the GOT pointer
  };
  const variant variants[] = {
    { "exe", { "exe.o" }, false, false },
    { "pie", { "-pie", "pie.o" }, true, false },
    { "pie far from .plt", { "-pie", "pie.o", "far.o" }, true, true },
  };
  for (const variant &v : variants)
    for (const align_case &c : cases)
      {
        bool pic = v.pic;
        std::string title = v.title;
        for (const std::string &o : c.options)
          title += " " + o;
        SCOPED_TRACE (title);
        std::vector<std::string> args = c.options;
        args.insert (args.end (), v.inputs.begin (), v.inputs.end ());
        args.insert (args.end (), { "--secure-plt", "--emit-stub-syms", "--dynamic-linker", lib + "ld.so.1",
                                    "libf.so", "-o", "calls" });
        run_result linked = zelk (args);
        ASSERT_EQ (linked.status, 0) << linked.err;
        EXPECT_EQ (linked.err, "");

        // The built-in script puts .glink into .text: its stubs, branch
        // table and resolver are found by their labels.
        output_file out (file ("calls"));
        ASSERT_TRUE (out.has (".text") && out.has (".plt") && out.has (".got") && out.has (".dynamic"));
        const output_file::section &plt = out.sections[".plt"];
        EXPECT_EQ (plt.size, 4 * function_count);
        std::map<std::string, uint32_t> slots = plt_words ("calls");
        std::map<uint32_t, stub> labelled = stubs ("calls");
        std::map<std::string, uint32_t> symbols = local_symbols ("calls");
        ASSERT_EQ (slots.size (), function_count);
        ASSERT_EQ (labelled.size (), function_count);
        ASSERT_TRUE (symbols.count ("__glink") && symbols.count ("__glink_PLTresolve"));
        uint32_t start = labelled.begin ()->first;
        EXPECT_EQ (start % (c.fix_ppc476 ? 64 : std::max (16u, c.stub_bytes)), 0u);
        uint32_t page_end_words = 0;

        // The GOT word at _GLOBAL_OFFSET_TABLE_ (DT_PPC_GOT) is .dynamic's
        // address; the resolver reads the two words after it.
        uint32_t gota = 0;
        ASSERT_TRUE (dynamic_tag (tool ("llvm-readelf", { "-d", "calls" }), "PPC_GOT", &gota));
        EXPECT_EQ (out.word (".got", gota), out.sections[".dynamic"].address);

        // 1. The call stubs, in address order from the start.
        uint32_t pad = c.fix_ppc476 ? BA_0 : NOP;
        std::vector<uint32_t> image;
        uint32_t got2 = out.has (".got2") ? out.sections[".got2"].address : 0;
        for (const auto &[address, s] : labelled)
          {
            ASSERT_EQ (address, start + 4 * (uint32_t) image.size ()) << s.function;
            ASSERT_EQ (slots.count (s.function), 1u) << s.function;
            uint32_t p = slots[s.function];
            size_t first = image.size ();
            if (pic)
              {
                uint32_t g = s.addend >= 0x8000 ? got2 + s.addend : gota;
                uint32_t d = p - g;
                bool near = (int32_t) d >= -0x8000 && (int32_t) d < 0x8000;
                EXPECT_EQ (near, !v.far) << s.function;
                if (near)
                  image.push_back (0x817e0000 | lo (d));                       // lwz 11,d(30)
                else
                  image.insert (image.end (), { 0x3d7e0000 | ha (d), 0x816b0000 | lo (d) });   // addis; lwz
              }
            else
              image.insert (image.end (), { 0x3d600000 | ha (p), 0x816b0000 | lo (p) });   // lis 11; lwz 11
            image.insert (image.end (), { MTCTR_11, BCTR });
            while (image.size () - first < c.stub_bytes / 4)
              image.push_back (pad);
          }

        // 2. The branch table, one word per PLT entry less one, then the
        // resolver 64 bytes before the end; each .plt word leads to its
        // table word.
        uint32_t t0 = start + 4 * (uint32_t) image.size ();
        EXPECT_EQ (symbols["__glink"], t0);
        uint32_t round = c.fix_ppc476 ? 64 : 16;
        uint32_t r = start + (t0 - start + 4 * function_count - 4 + round - 1) / round * round;
        EXPECT_EQ (symbols["__glink_PLTresolve"], r);
        for (const auto &[function, p] : slots)
          EXPECT_EQ (out.word (".plt", p), t0 + (p - plt.address)) << function;
        for (uint32_t a = t0; a < r; a += 4)
          image.push_back (a < (c.fix_ppc476 ? r : r - 32) ? 0x48000000 | ((r - a) & 0x3fffffc) : NOP);

        // 3. No bctr just before a page end of the stubs: it branches back
        // to the one 16 bytes earlier (or 20).
        if (c.fix_ppc476)
          for (uint32_t b = t0 & ~0xfffu; b > start; b -= 0x1000)
            {
              uint32_t before = (b - 4 - start) / 4;
              if (image[before] != BCTR)
                continue;
              bool twin = b - start >= 20 && image[before - 4] == BCTR;
              image[before] = twin ? 0x4bfffff0 : 0x4bffffec;
              page_end_words++;
            }

        // 4. The resolver: r11 = 4 x the entry's index; the dynamic
        // linker's entry and map from the two GOT words after
        // _GLOBAL_OFFSET_TABLE_.
        if (pic)
          {
            uint32_t l = r + 12, d = gota - l;
            image.insert (image.end (), { 0x3d6b0000 | ha (l - t0), 0x7c0802a6, 0x429f0005, 0x396b0000 | lo (l - t0),
                                          0x7d8802a6, 0x7c0803a6, 0x7d6c5850, 0x3d8c0000 | ha (d + 4) });
            if (ha (d + 4) == ha (d + 8))
              image.insert (image.end (), { 0x800c0000 | lo (d + 4), 0x818c0000 | lo (d + 8) });
            else
              image.insert (image.end (), { 0x840c0000 | lo (d + 4), 0x818c0004 });
            image.insert (image.end (), { 0x7c0903a6, 0x7c0b5a14, 0x7d605a14, BCTR, pad, pad });
          }
        else
          {
            bool same = ha (gota + 4) == ha (gota + 8);
            image.insert (image.end (),
                          { 0x3d800000 | ha (gota + 4), 0x3d6b0000 | ha (-t0),
                            (same ? 0x800c0000 : 0x840c0000) | lo (gota + 4), 0x396b0000 | lo (-t0), 0x7c0903a6,
                            0x7c0b5a14, same ? 0x818c0000 | lo (gota + 8) : 0x818c0004, 0x7d605a14, BCTR });
            image.insert (image.end (), 7, pad);
          }
        std::vector<uint32_t> written = out.words (".text", start, r + 64);
        EXPECT_EQ (image, written) << first_difference (image, written, start);
        // Four-word stubs of 16 bytes end at each page end they cross.
        if (c.fix_ppc476 && c.stub_bytes == 16 && (!pic || v.far))
          {
            EXPECT_GT (page_end_words, 0u) << "no page end among the stubs";
          }
        expect_runs ("calls");
      }
}

// With few entries the branch table is all nops: the eight words before
// the resolver always are, and the calls fall through into it.
TEST_F (Ppc32Glink, FewEntriesFallThroughIntoTheResolver)
{
  assemble_three_calls ();
  run_result linked = zelk ({ "--secure-plt", "--emit-stub-syms", "three.o", "libf.so", "-o", "three" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  output_file out (file ("three"));
  std::map<std::string, uint32_t> symbols = local_symbols ("three");
  ASSERT_TRUE (symbols.count ("__glink") && symbols.count ("__glink_PLTresolve"));
  uint32_t t0 = symbols["__glink"], r = symbols["__glink_PLTresolve"];
  EXPECT_EQ (r - t0, 16u);
  EXPECT_EQ (out.words (".text", t0, r), std::vector<uint32_t> (4, NOP));
  std::map<std::string, uint32_t> slots = plt_words ("three");
  ASSERT_EQ (slots.size (), 3u);
  const uint32_t plt = out.sections[".plt"].address;
  for (const char *f : { "f0", "f1", "f2" })
    EXPECT_EQ (out.word (".plt", slots[f]), t0 + (slots[f] - plt)) << f;
  EXPECT_EQ (out.word (".plt", plt + 8), t0 + 8);
}

// What the symbol lister makes of each layout: the secure PLT's stubs named
// after their functions in relocation order, 16 bytes each just before the
// branch table (a relocation's addend shows in the name); the BSS PLT's
// entries by the generic names, at the entries the relocations name.
TEST_F (Ppc32Glink, SymbolListerNamesTheStubsOfEitherLayout)
{
  assemble_three_calls ();
  auto synthetic = [] (const std::string &output) {
    run_result listed = run_program (program_path ("symra"), { "--synthetic", output }, { "", {}, dir_->path () });
    EXPECT_EQ (listed.status, 0) << listed.err;
    return addresses (listed.out, std::regex ("^([0-9a-f]{8}) T (\\S+@plt|__glink\\S*)$"));
  };
  for (const char *plt : { "--secure-plt", "--bss-plt" })
    {
      SCOPED_TRACE (plt);
      run_result linked = zelk ({ plt, "three.o", "libf.so", "-o", "listed" });
      ASSERT_EQ (linked.status, 0) << linked.err;
      std::map<std::string, uint32_t> slots = plt_words ("listed");
      std::map<std::string, uint32_t> names = synthetic ("listed");
      ASSERT_EQ (slots.size (), 3u);
      if (std::string (plt) == "--bss-plt")
        {
          EXPECT_EQ (names.size (), 3u);
          for (const auto &[function, entry] : slots)
            EXPECT_EQ (names[function + "@plt"], entry) << function;
          continue;
        }
      ASSERT_EQ (names.size (), 5u);
      uint32_t table = names["__glink"];
      EXPECT_EQ (names["__glink_PLTresolve"], table + 16);
      std::set<uint32_t> stubs;
      for (const auto &[function, entry] : slots)
        stubs.insert (names[function + "@plt"]);
      EXPECT_EQ (stubs, (std::set<uint32_t> { table - 48, table - 32, table - 16 }));

      // f1's relocation with an addend.
      output_file out (file ("listed"));
      const output_file::section &rela = out.sections[".rela.plt"];
      std::string bytes = out.bytes;
      bool patched = false;
      for (uint32_t at = rela.offset; at + 12 <= rela.offset + rela.size; at += 12)
        if (out.get (at) == slots["f1"])
          {
            bytes.replace (at + 8, 4, std::string ("\0\0\x80\x10", 4));
            patched = true;
          }
      ASSERT_TRUE (patched);
      write_file (file ("addend"), bytes);
      std::map<std::string, uint32_t> renamed = synthetic ("addend");
      EXPECT_EQ (renamed.count ("f1+0x8010@plt"), 1u);
      EXPECT_EQ (renamed.count ("f1@plt"), 0u);
      EXPECT_EQ (renamed["f1+0x8010@plt"], names["f1@plt"]);
    }
}

// The BSS PLT past 8192 entries: each later entry takes 24 bytes of .plt
// and 16 of its offsets; the relocation of entry k is still the k-th, and
// each call of the program reaches its entry.
TEST_F (Ppc32Glink, BssPltEntriesPastTheFirst8192AreLonger)
{
  constexpr unsigned count = 8200;
  std::string library = "  .text\n", program = "  .text\n  .globl _start\n_start:\n";
  for (unsigned i = 0; i < count; i++)
    {
      std::string name = "g" + std::to_string (i);
      library += "  .globl " + name + "\n" + name + ":\n  blr\n";
      program += "  bl " + name + "\n";
    }
  const std::string note = "  .section .note.GNU-stack,\"\",@progbits\n";
  assemble ("many.o", library + note, triple);
  assemble ("calls-many.o", program + "  blr\n" + note, triple);
  ASSERT_EQ (zelk ({ "-shared", "many.o", "-o", "libmany.so" }).status, 0);
  run_result linked = zelk ({ "--bss-plt", "calls-many.o", "libmany.so", "-o", "many" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  output_file out (file ("many"));
  ASSERT_TRUE (out.has (".plt") && out.has (".rela.plt") && out.has (".text"));
  const output_file::section &plt = out.sections[".plt"], &rela = out.sections[".rela.plt"];
  EXPECT_EQ (plt.size, 72 + 12 * 8192 + 24 * (count - 8192));
  ASSERT_EQ (rela.size, 12 * count);
  std::set<uint32_t> entries;
  for (uint32_t k = 0; k < count; k++)
    {
      uint32_t offset = k < 8192 ? 72 + 8 * k : 72 + 8 * 8192 + 16 * (k - 8192);
      ASSERT_EQ (out.get (rela.offset + 12 * k), plt.address + offset) << k;
      ASSERT_EQ (out.get (rela.offset + 12 * k + 4) & 0xff, 21u) << k;       // R_PPC_JMP_SLOT
      entries.insert (plt.address + offset);
    }
  const output_file::section &text = out.sections[".text"];
  std::set<uint32_t> called;
  for (uint32_t at = 0; at < 4 * count; at += 4)
    {
      uint32_t word = out.get (text.offset + at);
      ASSERT_EQ (word & 0xfc000003, 0x48000001u) << at;                      // bl
      int32_t displacement = (int32_t) ((word & 0x3fffffc) << 6) >> 6;
      called.insert (text.address + at + (uint32_t) displacement);
    }
  EXPECT_EQ (called, entries);
}

// An undefined weak function of hidden visibility stays 0 everywhere: its
// calls and its address get neither a PLT entry nor a dynamic relocation.
TEST_F (Ppc32Glink, HiddenUndefinedWeakFunctionGetsNoPltEntry)
{
  assemble ("weak.o", "  .text\n  .globl f\nf:\n  bl h@plt\n  bl h\n  blr\n  .weak h\n  .hidden h\n"
                      "  .data\n  .long h\n  .section .note.GNU-stack,\"\",@progbits\n", triple);
  for (const char *kind : { "-shared", "-pie", "-static" })
    {
      SCOPED_TRACE (kind);
      run_result linked = zelk ({ kind, "-e", "f", "weak.o", "-o", "weak" });
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, "");
      std::string listing = tool ("llvm-readelf", { "-S", "-r", "weak" });
      EXPECT_EQ (listing.find ("R_PPC_"), std::string::npos) << listing;
      EXPECT_EQ (listing.find (" .plt "), std::string::npos) << listing;
      output_file out (file ("weak"));
      ASSERT_TRUE (out.has (".data"));
      EXPECT_EQ (out.word (".data", out.sections[".data"].address), 0u);
      std::map<std::string, uint32_t> symbols
        = addresses (tool ("llvm-nm", { "weak" }), std::regex ("^([0-9a-f]{8}) T (f)$"));
      ASSERT_EQ (symbols.count ("f"), 1u);
      // Both calls branch to address 0.
      for (uint32_t at : { symbols["f"], symbols["f"] + 4 })
        EXPECT_EQ (at + (uint32_t) ((int32_t) ((out.word (".text", at) & 0x3fffffc) << 6) >> 6), 0u) << at;
    }
}

// N global words of a library loaded through the GOT, and a PIC call that
// gives the secure PLT a stub.
std::string
got_source (unsigned n)
{
  std::string text = "  .text\n  .globl f\nf:\n  bcl 20,31,1f\n1:\n  mflr 30\n  addis 30,30,.LTOC-1b@ha\n"
                     "  addi 30,30,.LTOC-1b@l\n  bl ext+32768@plt\n";
  for (unsigned i = 0; i < n; i++)
    text += "  lwz 3,s" + std::to_string (i) + "@got(30)\n";
  text += "  blr\n  .section .got2,\"aw\"\n.LTOC = .+32768\n  .long 0\n  .data\n";
  for (unsigned i = 0; i < n; i++)
    text += "  .globl s" + std::to_string (i) + "\ns" + std::to_string (i) + ":\n  .long 0\n";
  return text + "  .section .note.GNU-stack,\"\",@progbits\n";
}

// _GLOBAL_OFFSET_TABLE_ sits where 16-bit offsets from it reach the most
// words: after the words of a small GOT, 32 KB in once the GOT is larger,
// with the rest above the header. The BSS PLT's GOT is code: a blrl just
// below the symbol; the word at the symbol is .dynamic's address, and the
// secure PLT's DT_PPC_GOT names it.
TEST_F (Ppc32Glink, GotHeaderSitsWhereSixteenBitOffsetsReachMostEntries)
{
  struct got_case
  {
    const char *plt;
    unsigned words;
    uint32_t got_symbol;        // from the start of .got
    uint32_t size;
    unsigned below;             // words below the header
    const char *flags;
  };
  const got_case cases[] = {
    { "--bss-plt", 3, 16, 28, 3, "WAX" },
    { "--secure-plt", 3, 12, 24, 3, "WA" },
    { "--secure-plt", 10000, 0x8000, 10000 * 4 + 12, 8192, "WA" },
    { "--bss-plt", 10000, 0x8000, 10000 * 4 + 16, 8191, "WAX" },
  };
  for (const got_case &c : cases)
    {
      SCOPED_TRACE (std::string (c.plt) + " " + std::to_string (c.words));
      std::string object = "got" + std::to_string (c.words) + ".o";
      if (!exists (file (object)))
        assemble (object, got_source (c.words), triple);
      run_result linked = zelk ({ "-shared", c.plt, object, "-o", "libgot.so" });
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, "");
      output_file out (file ("libgot.so"));
      ASSERT_TRUE (out.has (".got") && out.has (".dynamic"));
      const output_file::section &got = out.sections[".got"];
      std::map<std::string, uint32_t> symbols = local_symbols ("libgot.so");
      ASSERT_EQ (symbols.count ("_GLOBAL_OFFSET_TABLE_"), 1u);
      uint32_t gota = symbols["_GLOBAL_OFFSET_TABLE_"];
      EXPECT_EQ (gota - got.address, c.got_symbol);
      EXPECT_EQ (got.size, c.size);
      EXPECT_EQ (out.word (".got", gota), out.sections[".dynamic"].address);
      bool bss = std::string (c.plt) == "--bss-plt";
      if (bss)
        {
          EXPECT_EQ (out.word (".got", gota - 4), 0x4e800021u);          // blrl
        }
      std::string listing = tool ("llvm-readelf", { "-S", "-d", "-r", "libgot.so" });
      EXPECT_TRUE (std::regex_search (listing, std::regex ("\\] \\.got +PROGBITS .* " + std::string (c.flags) + " ")))
        << listing;
      uint32_t ppc_got = 0;
      EXPECT_EQ (dynamic_tag (listing, "PPC_GOT", &ppc_got), !bss);
      if (!bss)
        {
          EXPECT_EQ (ppc_got, gota);
        }

      // The words: from the start of .got up to the header, then after it.
      unsigned below = 0, above = 0, inside = 0;
      std::regex row ("\n([0-9a-f]{8}) +[0-9a-f]{8} R_PPC_GLOB_DAT ");
      for (std::sregex_iterator it (listing.begin (), listing.end (), row), end; it != end; ++it)
        {
          uint32_t at = (uint32_t) std::stoul ((*it)[1], nullptr, 16);
          if (at < gota - (bss ? 4 : 0))
            below++;
          else if (at >= gota + 12)
            above++;
          else
            inside++;
        }
      EXPECT_EQ (below, c.below);
      EXPECT_EQ (above, c.words - c.below);
      EXPECT_EQ (inside, 0u);
    }
}

// PIC code of one input calling ext through its own .got2 pointer.
std::string
pic_caller (const char *name)
{
  return std::string ("  .text\n  .globl ") + name + "\n" + name
         + ":\n  bcl 20,31,1f\n1:\n  mflr 30\n  addis 30,30,.LTOC-1b@ha\n  addi 30,30,.LTOC-1b@l\n"
           "  bl ext+32768@plt\n  blr\n  .section .got2,\"aw\"\n.LTOC = .+32768\n  .long 0\n"
           "  .section .note.GNU-stack,\"\",@progbits\n";
}

// Two callers with their own GOT pointers: a stub each, one .plt word and
// one PLT relocation.
TEST_F (Ppc32Glink, PicCallersGetAStubEachAndShareThePltWord)
{
  assemble ("one.o", pic_caller ("one"), triple);
  assemble ("two.o", pic_caller ("two"), triple);
  run_result linked = zelk ({ "-shared", "one.o", "two.o", "-o", "libtwo.so" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  output_file out (file ("libtwo.so"));
  ASSERT_TRUE (out.has (".plt") && out.has (".got2") && out.has (".text"));
  EXPECT_EQ (out.sections[".plt"].size, 4u);
  std::map<std::string, uint32_t> slots = plt_words ("libtwo.so");
  ASSERT_EQ (slots.size (), 1u);
  uint32_t p = slots["ext"];
  EXPECT_EQ (p, out.sections[".plt"].address);
  std::map<std::string, uint32_t> symbols = local_symbols ("libtwo.so");
  ASSERT_EQ (symbols.count ("__glink"), 1u);
  uint32_t t0 = symbols["__glink"];
  // The .got2 words of one.o, then two.o's.
  uint32_t got2 = out.sections[".got2"].address;
  std::multiset<uint32_t> expected = { 0x817e0000 | lo (p - got2 - 0x8000), 0x817e0000 | lo (p - got2 - 4 - 0x8000) };
  std::multiset<uint32_t> loads;
  for (uint32_t stub = t0 - 32; stub < t0; stub += 16)
    {
      loads.insert (out.word (".text", stub));
      EXPECT_EQ (out.words (".text", stub + 4, stub + 16), (std::vector<uint32_t> { MTCTR_11, BCTR, NOP }));
    }
  EXPECT_EQ (loads, expected);
  EXPECT_EQ (out.word (".plt", p), t0);
}

// The PLT the inputs choose, and what refuses the secure PLT or small data
// in a library: PIC code calling _mcount gets the BSS PLT; the second
// small-data area has no place in a shared library.
TEST_F (Ppc32Glink, LayoutAndSmallDataRefusals)
{
  // Old PIC code: a call through the PLT, no pc-relative GOT pointer.
  assemble ("old.o", "  .text\n  .globl o\no:\n  bl ext@plt\n  blr\n  .section .note.GNU-stack,\"\",@progbits\n",
            triple);
  assemble ("new.o", pic_caller ("n"), triple);
  // Older PIC code still: it finds its GOT through the blrl below
  // _GLOBAL_OFFSET_TABLE_.
  assemble ("branch.o",
            "  .text\n  .globl b\nb:\n  bl _GLOBAL_OFFSET_TABLE_-4\n  blr\n  .section .note.GNU-stack,\"\",@progbits\n",
            triple);
  std::string profiled = pic_caller ("p");
  profiled.replace (profiled.find ("ext+32768"), 9, "_mcount+32768");
  assemble ("profiled.o", profiled, triple);
  write_file (file ("sda2.s"), "  .text\n  .globl f\nf:\n  lwz 3,x@sda2i16(0)\n  blr\n  .section .sdata2,\"a\"\n"
                               "  .globl x\nx:\n  .long 1\n  .section .note.GNU-stack,\"\",@progbits\n");
  run_result made = run_program (program_path ("tessa"), { "-a32", "-mppc", "-o", "sda2.o", "sda2.s" },
                                 { "", {}, dir_->path () });
  ASSERT_EQ (made.status, 0) << made.err;
  struct refusal_case
  {
    std::vector<std::string> args;
    int status;
    const char *err;            // its start
    const char *plt_type;       // of .plt, or empty
  };
  const refusal_case cases[] = {
    // An input that computes its GOT pointer pc-relatively may call
    // through the PLT too; one that only calls needs the BSS PLT.
    { { "-shared", "new.o" }, 0, "", "PROGBITS" },
    { { "-shared", "--secure-plt", "new.o", "old.o" }, 0, "%P: bss-plt forced due to old.o\n", "NOBITS" },
    { { "-shared", "new.o", "old.o" }, 0, "", "NOBITS" },
    { { "-shared", "--secure-plt", "branch.o", "new.o" }, 0, "%P: bss-plt forced due to branch.o\n", "NOBITS" },
    { { "-shared", "--secure-plt", "profiled.o" }, 0, "%P: bss-plt forced by profiling\n", "NOBITS" },
    { { "-shared", "profiled.o" }, 0, "", "NOBITS" },
    { { "-shared", "sda2.o" }, 1, "%P: sda2.o: relocation R_PPC_EMB_SDA2I16 cannot be used when making a shared object\n",
      "" },
    { { "-pie", "-e", "f", "sda2.o" }, 0, "", "" },
    { { "-e", "f", "sda2.o" }, 0, "", "" },
  };
  for (const refusal_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      SCOPED_TRACE (args[0] + " " + args.back ());
      args.insert (args.end (), { "-o", "out" });
      run_result linked = zelk (args);
      EXPECT_EQ (linked.status, c.status);
      std::string err = zelk_test_expand (c.err);
      EXPECT_EQ (linked.err.substr (0, err.size ()), err) << linked.err;
      if (*c.err == 0)
        {
          EXPECT_EQ (linked.err, "");
        }
      if (*c.plt_type != 0)
        {
          std::string sections = tool ("llvm-readelf", { "-S", "out" });
          EXPECT_TRUE (std::regex_search (sections, std::regex ("\\] \\.plt +" + std::string (c.plt_type) + " ")))
            << sections;
        }
    }
}
}
