// XCOFF links carried to the end by the test emulation: the loader section
// is sized and built, relocations are applied, and the executable is
// written. Outputs are read back with llvm-objdump and llvm-readobj and
// with a python decoder of the ".loader" section.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include "run.h"
#include "xcoff-link-driver.h"
#include "xcoff/xcoff-final.h"

namespace
{
std::string
clang_object (scratch_dir &dir, const std::string &stem, const std::string &source)
{
  std::string c = dir.file (stem + ".c");
  write_file (c, source);
  std::string o = dir.file (stem + ".o");
  run_result r = run_program ("/usr/bin/clang", {"--target=powerpc-ibm-aix", "-fintegrated-as", "-O1", "-c", c,
                                                 "-o", o});
  EXPECT_EQ (r.status, 0) << r.err;
  return o;
}

std::string
generated (scratch_dir &dir, const std::string &name)
{
  run_result r = run_program ("/usr/bin/python3",
                              {std::string (FIXTURE_DIR) + "/xcoff/make-link-inputs.py", dir.file (""), name});
  EXPECT_EQ (r.status, 0) << r.err;
  return dir.file (name);
}

std::string
loader_dump (const std::string &path)
{
  run_result r = run_program ("/usr/bin/python3", {std::string (FIXTURE_DIR) + "/xcoff/loader-dump.py", path});
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

std::string
tool (const std::string &name, std::vector<std::string> args)
{
  run_result r = run_program ("/usr/bin/" + name, args);
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out + r.err;
}

std::string
joined (const std::vector<std::string> &lines)
{
  std::string out;
  for (const std::string &l : lines)
    out += l + "\n";
  return out;
}

bool
file_exists (const std::string &path)
{
  return access (path.c_str (), F_OK) == 0;
}

struct link_run
{
  bool ok;
  std::string messages;
  bool linked = true;           // false: an input was refused first
};

link_run
link (const xcoff_driver_options &options, const std::vector<std::string> &inputs, const std::string &out)
{
  xcoff_link_driver d (options, out);
  for (const std::string &in : inputs)
    if (!d.add_input (in))
      return {false, "cannot add " + in + "\n" + joined (d.messages ()), false};
  bool ok = d.link ();
  return {ok, joined (d.messages ())};
}

// The loader symbols of a dump, as a set: their order is the hash walk's.
std::set<std::string>
loader_symbols (const std::string &dump)
{
  std::set<std::string> out;
  std::istringstream in (dump);
  for (std::string line; std::getline (in, line);)
    if (line.rfind ("symbol ", 0) == 0)
      out.insert (line.substr (line.find (' ', 7) + 1));
  return out;
}

// The bytes of section NAME as llvm-objdump -s prints them, joined.
std::string
section_hex (const std::string &path, const std::string &name)
{
  std::string dump = tool ("llvm-objdump", {"-s", "-j", name, path});
  std::string out;
  std::regex row (R"(^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?)+))");
  std::istringstream in (dump);
  std::smatch m;
  for (std::string line; std::getline (in, line);)
    if (std::regex_search (line, m, row))
      {
        std::string words = m[1];
        words.erase (std::remove (words.begin (), words.end (), ' '), words.end ());
        out += words;
      }
  return out;
}

const char *const main_source = R"(extern int foo(int);
extern int bar(int);
int g = 5;
int main(void) { return foo(g) + bar(g); }
)";
const char *const foo_source = "int foo(int x) { return x + 1; }\n";
}

// main.o calls foo in foo.o and bar, which only the shared object
// defines: the call to foo is resolved in place, the call to bar goes
// through global linkage code and the nop after it restores the TOC.
TEST (XcoffFinalLink, CallsLocalAndImported)
{
  scratch_dir dir;
  std::string main_o = clang_object (dir, "main", main_source);
  std::string foo_o = clang_object (dir, "foo", foo_source);
  std::string shr = generated (dir, "shrbar-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = "main";
  o.gc = true;
  link_run r = link (o, {main_o, foo_o, shr}, out);
  ASSERT_TRUE (r.ok) << r.messages;

  std::string code = tool ("llvm-objdump", {"-d", "-r", out});
  std::smatch m;
  ASSERT_TRUE (std::regex_search (code, m, std::regex (R"(([0-9a-f]{8}) <\.bar>:\n[0-9a-f]+: 81 82 ([0-9a-f]{2} [0-9a-f]{2}))")))
    << code;
  std::string glink = m[1];
  // bl .foo reaches foo's code, bl .bar the linkage code, and the nop
  // after the latter became lwz 2, 20(1).
  EXPECT_TRUE (std::regex_search (code, std::regex (R"(bl 0x([0-9a-f]+) <\.text>\n\s+[0-9a-f]+:  R_RBR\s+\.foo)")))
    << code;
  EXPECT_NE (code.find ("bl 0x" + glink + " <.bar>\n\t\t\t"), std::string::npos) << code;
  EXPECT_TRUE (std::regex_search (code, std::regex (R"(R_RBR\s+\.bar\n[0-9a-f]+: 80 41 00 14  \tlwz 2, 20\(1\))")))
    << code;
  std::string readobj = tool ("llvm-readobj", {"--auxiliary-header", "-S", "--symbols", "-r", out});
  std::regex foo_symbol (R"(Name: \.foo\n\s+Value \(RelocatableAddress\): 0x([0-9A-F]+))");
  ASSERT_TRUE (std::regex_search (readobj, m, foo_symbol)) << readobj;
  std::string foo_address = m[1];
  std::transform (foo_address.begin (), foo_address.end (), foo_address.begin (), ::tolower);
  EXPECT_TRUE (std::regex_search (code, std::regex ("bl 0x" + foo_address + R"( <\.text>\n\s+[0-9a-f]+:  R_RBR\s+\.foo)")))
    << code;

  // The output's own TOC anchor, and none of the inputs': main's
  // descriptor names it for its TOC word.
  EXPECT_TRUE (std::regex_search (readobj, std::regex (R"(0x2000000C R_POS TOC\(0\) 0x1F)"))) << readobj;
  EXPECT_TRUE (std::regex_search (readobj, std::regex (R"(Name: TOC\n\s+Value \(RelocatableAddress\): 0x20000000\n)")))
    << readobj;
  EXPECT_NE (readobj.find ("TOC anchor address: 0x20000000"), std::string::npos);
  size_t anchors = 0;
  for (size_t at = readobj.find ("XMC_TC0"); at != std::string::npos; at = readobj.find ("XMC_TC0", at + 1))
    anchors++;
  EXPECT_EQ (anchors, 1u) << readobj;
  // The linkage code is written as a csect and its label.
  EXPECT_TRUE (std::regex_search (
    readobj, std::regex (R"(Name: \.bar\n[^}]+C_HIDEXT[^}]+XTY_SD[^}]+XMC_GL[^}]+\}\n\s+\}\n\s+Symbol \{\n\s+Index: \d+\n\s+Name: \.bar\n[^}]+C_EXT[^}]+XTY_LD)")))
    << readobj;
  // and the call names the label.
  ASSERT_TRUE (std::regex_search (readobj, m, std::regex (R"(Index: (\d+)\n\s+Name: \.bar\n[^}]+C_EXT[^}]+XTY_LD)")))
    << readobj;
  EXPECT_NE (readobj.find ("R_RBR .bar(" + std::string (m[1]) + ") 0x99"), std::string::npos) << readobj;
  // The C_FILE symbols chain, and the last one ends it.
  std::regex file_value (R"(Index: (\d+)\n\s+Name: \.file\n\s+Value \(SymbolTableIndex\): 0x([0-9A-F]+))");
  std::vector<std::pair<unsigned long, unsigned long>> files;
  for (auto it = std::sregex_iterator (readobj.begin (), readobj.end (), file_value); it != std::sregex_iterator ();
       ++it)
    files.emplace_back (std::stoul ((*it)[1]), std::stoul ((*it)[2], nullptr, 16));
  ASSERT_EQ (files.size (), 2u) << readobj;
  EXPECT_EQ (files[0].second, files[1].first);
  EXPECT_EQ (files[1].second, 0xffffffffu);
  // Relocations ascend by address in every section.
  std::regex reloc (R"(^\s+0x([0-9A-F]+) R_)");
  std::istringstream in (readobj);
  uint64_t last = 0;
  for (std::string line; std::getline (in, line);)
    {
      if (line.find ("Section (index:") != std::string::npos)
        last = 0;
      if (std::regex_search (line, m, reloc))
        {
          uint64_t address = std::stoull (m[1], nullptr, 16);
          EXPECT_GE (address, last) << line;
          last = address;
        }
    }

  std::string loader = loader_dump (out);
  EXPECT_NE (loader.find ("nimpid 2"), std::string::npos) << loader;
  EXPECT_NE (loader.find ("import 1 path '" + dir.file ("").substr (0, dir.file ("").size () - 1)
                          + "' file 'shrbar-32.o' member ''"),
             std::string::npos)
    << loader;
  EXPECT_EQ (loader_symbols (loader),
             (std::set<std::string> {"main value 0x20000008 scnum 2 type 0x21 class 10 ifile 0",
                                     "bar value 0x0 scnum 0 type 0x40 class 10 ifile 1"}))
    << loader;
}

// The 64-bit layout: global linkage code that loads with ld and a TOC
// restore of ld 2, 40(1).
TEST (XcoffFinalLink, SixtyFourBitGlobalLinkage)
{
  scratch_dir dir;
  std::string call = generated (dir, "call-64.o");
  std::string shr = generated (dir, "shr-64.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.is64 = true;
  o.entry = "main";
  link_run r = link (o, {call, shr}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string code = tool ("llvm-objdump", {"-d", "-r", out});
  EXPECT_TRUE (std::regex_search (code, std::regex (R"(<\.foo>:\n[0-9a-f]+: e9 82 [0-9a-f]{2} [0-9a-f]{2}\s+ld 12, )")))
    << code;
  EXPECT_TRUE (std::regex_search (code, std::regex (R"(R_BR\s+\.foo\n(?:\n?[0-9a-f]+ <[^>]+>:\n)?[0-9a-f]+: e8 41 00 28  \tld 2, 40\(1\))")))
    << code;
  EXPECT_NE (loader_dump (out).find ("header version 2"), std::string::npos);
}

// Without imports the import strings are the library path and three
// NULs, and an empty loader string table has offset 0.
TEST (XcoffFinalLink, LoaderWithoutImports)
{
  scratch_dir dir;
  std::string main_o = clang_object (dir, "main", "extern int foo(int);\nint main(void) { return foo(2); }\n");
  std::string foo_o = clang_object (dir, "foo", foo_source);
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = "main";
  o.gc = true;
  o.libpath = "/lib";
  link_run r = link (o, {main_o, foo_o}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string loader = loader_dump (out);
  EXPECT_NE (loader.find ("nimpid 1 impoff"), std::string::npos) << loader;
  EXPECT_NE (loader.find ("stlen 0 stoff 0\n"), std::string::npos) << loader;
  EXPECT_NE (loader.find ("imports 2f6c6962000000\n"), std::string::npos) << loader;
  EXPECT_EQ (loader_symbols (loader), (std::set<std::string> {"main value 0x20000000 scnum 2 type 0x21 class 10 ifile 0"}))
    << loader;
}

// Relocation fields: the size byte decides the width and the sign; other
// types may not choose a width; damaged relocations fail their input. A
// field holds the target's input address already (t at 8), so the link
// adds the distance it moved (0x20000000): a 16-bit field takes only its
// low half and overflows.
TEST (XcoffFinalLink, RelocationFields)
{
  struct row
  {
    const char *input;
    const char *data;           // the bytes of d after the link, or null
    const char *message;        // a message the link gives
  } rows[] = {
    {"rel_0_f_0-32.o", "1122334455667788", "relocation overflow 0x00 against t at .rw+0"},
    {"rel_0_9f_0-32.o", "3122334455667788", nullptr},
    {"rel_3_1f_0-32.o", nullptr, "rel_3_1f_0-32.o: relocation (3) at 0x0 has wrong r_rsize (0x1f)\n"},
    {"rel_3_9f_0-32.o", nullptr, "rel_3_9f_0-32.o: relocation (3) at 0x0 has wrong r_rsize (0x9f)\n"},
    {"rel_32_1f_0-32.o", nullptr, "Unable to link input file: rel_32_1f_0-32.o"},
    {"rel_0_1f_6-32.o", nullptr, "rel_0_1f_6-32.o: relocation at 0x6 lies outside its section .rw"},
    {"rel_0_3f_0-64.o", "1122334475667788", nullptr},
  };
  for (const row &c : rows)
    {
      SCOPED_TRACE (c.input);
      scratch_dir dir;
      std::string in = generated (dir, c.input);
      std::string out = dir.file ("a.out");
      xcoff_driver_options o;
      o.is64 = std::string (c.input).find ("-64") != std::string::npos;
      link_run r = link (o, {in}, out);
      if (c.message != nullptr)
        {
          EXPECT_NE (r.messages.find (c.message), std::string::npos) << r.messages;
        }
      if (c.data == nullptr)
        {
          EXPECT_FALSE (r.ok);
          EXPECT_NE (r.messages.find (std::string ("Unable to link input file: ") + c.input), std::string::npos)
            << r.messages;
          EXPECT_FALSE (file_exists (out));
          continue;
        }
      ASSERT_TRUE (r.ok) << r.messages;
      EXPECT_EQ (section_hex (out, ".data").substr (0, 16), c.data);
    }
}

// A TOC larger than a signed 16-bit displacement reaches fails the link.
TEST (XcoffFinalLink, TocOverflow)
{
  scratch_dir dir;
  std::string in = generated (dir, "bigtoc-32.o");
  link_run r = link ({}, {in}, dir.file ("a.out"));
  EXPECT_FALSE (r.ok);
  EXPECT_NE (r.messages.find ("TOC overflow: 0x10008 > 0x10000; try -mminimal-toc when compiling"),
             std::string::npos)
    << r.messages;
}

// An initialisation function needs "__rtinit".
TEST (XcoffFinalLink, RtinitIsRequired)
{
  scratch_dir dir;
  std::string foo_o = clang_object (dir, "foo", foo_source);
  xcoff_driver_options o;
  o.init = "foo";
  link_run r = link (o, {foo_o}, dir.file ("a.out"));
  EXPECT_FALSE (r.ok);
  EXPECT_NE (r.messages.find ("error: undefined symbol __rtinit"), std::string::npos) << r.messages;
}

// File alignment pads loaded sections to their boundary; an output
// without TOC sections has no "TOC" symbol and an all-ones anchor.
TEST (XcoffFinalLink, FileAlignmentAndNoToc)
{
  scratch_dir dir;
  std::string in = generated (dir, "rel_0_9f_0-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.file_align = 4096;
  link_run r = link (o, {in}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string readobj = tool ("llvm-readobj", {"--auxiliary-header", "-S", "--symbols", out});
  EXPECT_NE (readobj.find ("TOC anchor address: 0xFFFFFFFF"), std::string::npos) << readobj;
  EXPECT_EQ (readobj.find ("Name: TOC\n"), std::string::npos);
  EXPECT_NE (readobj.find ("Name: .pad"), std::string::npos) << readobj;
  std::smatch m;
  ASSERT_TRUE (std::regex_search (readobj, m, std::regex (R"(Name: \.data\n(?:.*\n){3}\s+RawDataOffset: 0x([0-9A-F]+))")))
    << readobj;
  EXPECT_EQ (std::stoull (m[1], nullptr, 16) % 4096, 0u);
}

// A text-only emulation never builds the loader section: an XCOFF output
// is refused before anything is written.
TEST (XcoffFinalLink, ElfEmulationRefusesXcoffOutput)
{
  scratch_dir dir;
  std::string c = dir.file ("a.c");
  write_file (c, "int main(void) { return 0; }\n");
  std::string a = dir.file ("a.o");
  ASSERT_EQ (run_program ("/usr/bin/clang", {"--target=powerpc64-unknown-freebsd14.4", "-c", c, "-o", a}).status, 0);
  std::string out = dir.file ("out");
  run_result r = run_program (program_path ("zelk"), {"--oformat", "aixcoff-rs6000", "-e", "main", a, "-o", out});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("an XCOFF output needs an XCOFF link: its loader section was never built"),
             std::string::npos)
    << r.err;
  EXPECT_FALSE (file_exists (out));
}

// With text read-only, a relocation in ".text" that the loader would have
// to apply fails the link.
TEST (XcoffFinalLink, ReadOnlyTextRefusesLoaderRelocs)
{
  scratch_dir dir;
  std::string in = generated (dir, "textpos-32.o");
  xcoff_driver_options o;
  link_run plain = link (o, {in}, dir.file ("a.out"));
  EXPECT_TRUE (plain.ok) << plain.messages;
  EXPECT_NE (loader_dump (dir.file ("a.out")).find ("reloc 0x10000000 symndx 1 rtype 0x1f00 secnm 1"),
             std::string::npos);
  o.text_read_only = true;
  link_run r = link (o, {in}, dir.file ("b.out"));
  EXPECT_FALSE (r.ok);
  EXPECT_NE (r.messages.find ("textpos-32.o: loader reloc in read-only section .text\n"), std::string::npos)
    << r.messages;
  EXPECT_FALSE (file_exists (dir.file ("b.out")));
}

// Asking for an initialisation function makes "__rtinit" the first loader
// symbol, defined by the run-time initialisation object.
TEST (XcoffFinalLink, RtinitIsTheFirstLoaderSymbol)
{
  scratch_dir dir;
  std::string rtinit = dir.file ("rtinit.o");
  oxel *file = oxel_open_for_writing (rtinit.c_str (), "aixcoff-rs6000");
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (xcoff_backend (file)->make_rtinit (file, "foo", nullptr, false));
  ASSERT_TRUE (oxel_close_without_writing (file));
  std::string foo_o = clang_object (dir, "foo", foo_source);
  xcoff_driver_options o;
  o.init = "foo";
  o.exports = {"foo"};
  link_run r = link (o, {rtinit, foo_o}, dir.file ("a.out"));
  ASSERT_TRUE (r.ok) << r.messages;
  std::string loader = loader_dump (dir.file ("a.out"));
  // The same object made in memory, as an emulation makes it.
  {
    xcoff_link_driver d (o, dir.file ("b.out"));
    ASSERT_TRUE (d.add_rtinit ("foo") && d.add_input (foo_o)) << joined (d.messages ());
    ASSERT_TRUE (d.link ()) << joined (d.messages ());
  }
  EXPECT_EQ (loader_dump (dir.file ("b.out")), loader);
  EXPECT_TRUE (std::regex_search (loader, std::regex ("\nsymbol 3 __rtinit value 0x[0-9a-f]+ scnum 2 type 0x2 class 5 ifile 0\n")))
    << loader;
  EXPECT_NE (loader.find ("foo value"), std::string::npos) << loader;
}

// A branch 32 MB away goes through a local stub: load the descriptor's
// address from the TOC, load its code address, branch through CTR.
TEST (XcoffFinalLink, FarLocalStub)
{
  scratch_dir dir;
  std::string far = generated (dir, "far-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = ".fwd";
  o.exports = {".back"};
  xcoff_link_driver d (o, out);
  ASSERT_TRUE (d.add_input (far));
  d.lay_out ();
  int64_t base = int64_t (d.address_of (".callee") - d.address_of (".fwd"));
  ASSERT_TRUE (d.link (".callee", oxel_vma (0x2000000 - base))) << joined (d.messages ());
  std::string code = tool ("llvm-objdump", {"-d", "--start-address=0x10000000", "--stop-address=0x10000100", out});
  EXPECT_TRUE (std::regex_search (code, std::regex (R"(81 82 [0-9a-f ]{5}\s+lwz 12, -?\d+\(2\)\n[0-9a-f]+: 80 0c 00 00\s+lwz 0, 0\(12\)\n[0-9a-f]+: 7c 09 03 a6\s+mtctr 0\n[0-9a-f]+: 4e 80 04 20\s+bctr)")))
    << code;
  // The stub's TOC load names the descriptor's TOC entry.
  std::string relocs = tool ("llvm-readobj", {"-r", out});
  EXPECT_TRUE (std::regex_search (relocs, std::regex (R"(0x10000034 R_TOC callee\(\d+\) 0xF)"))) << relocs;
}

// Every truncation of real and generated inputs, and every byte of some
// set to 0xff (relocation addresses and indices, counts, offsets), either
// links or fails with a message, never a crash, and a failed link leaves
// no output.
TEST (XcoffFinalLink, DamagedInputsLinkOrFail)
{
  scratch_dir dir;
  std::vector<std::pair<std::string, std::string>> wholes;
  wholes.emplace_back ("main.o", read_file (clang_object (dir, "main", main_source)));
  for (const char *name : {"far-32.o", "textpos-32.o", "rel_0_9f_0-32.o", "rel_0_3f_0-64.o", "lines-32.o",
                           "toc1-32.o"})
    wholes.emplace_back (name, read_file (generated (dir, name)));
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const auto &[name, whole] : wholes)
    {
      for (size_t cut = 0; cut < whole.size (); cut += 5)
        damaged.emplace_back (name, whole.substr (0, cut));
      if (name == "far-32.o" || name == "textpos-32.o" || name == "rel_0_9f_0-32.o")
        for (size_t at = 0; at < whole.size (); at++)
          {
            std::string bytes = whole;
            bytes[at] = '\xff';
            damaged.emplace_back (name, bytes);
          }
    }
  for (size_t k = 0; k < damaged.size (); k++)
      {
        const std::string &name = damaged[k].first;
        size_t cut = k;
        SCOPED_TRACE (name + " case " + std::to_string (k));
        std::string path = dir.file (std::to_string (k) + "-" + name);
        write_file (path, damaged[k].second);
        std::string out = dir.file ("out");
        xcoff_driver_options o;
        o.is64 = name.find ("-64") != std::string::npos;
        o.gc = cut % 2 == 0;
        o.entry = "main";
        link_run r = link (o, {path}, out);
        if (!r.ok && r.linked)
          {
            // More than the driver's own last line.
            EXPECT_NE (r.messages.find ('\n'), r.messages.size () - 1) << r.messages;
            EXPECT_FALSE (file_exists (out));
          }
        unlink (out.c_str ());
      }
}

// .use's TOC entry for g was merged into the first input's; .use is
// linked first (its code comes first), so its R_TOC waits for the kept
// entry's symbol index and then names it.
TEST (XcoffFinalLink, MergedTocEntryResolvesLater)
{
  scratch_dir dir;
  std::string first = generated (dir, "toc1-32.o");
  std::string user = generated (dir, "tocuse-32.o");
  std::string out = dir.file ("a.out");
  link_run r = link ({}, {first, user}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string readobj = tool ("llvm-readobj", {"--symbols", "-r", out});
  std::smatch m;
  ASSERT_TRUE (std::regex_search (readobj, m, std::regex (R"(Index: (\d+)\n\s+Name: g\n[^}]+C_HIDEXT[^}]+XMC_TC \(0x3\))")))
    << readobj;
  EXPECT_TRUE (std::regex_search (readobj, std::regex (R"(0x10000002 R_TOC g\()" + std::string (m[1]) + R"(\) 0xF)")))
    << readobj;
  // One TOC entry for g survives, and the load reaches it.
  size_t entries = 0;
  for (size_t at = readobj.find ("XMC_TC (0x3)"); at != std::string::npos; at = readobj.find ("XMC_TC (0x3)", at + 1))
    entries++;
  EXPECT_EQ (entries, 1u) << readobj;
}

// Line numbers follow their functions: .f's moved to its output address,
// .g's, whose csect garbage collection dropped, gone.
TEST (XcoffFinalLink, LinesOfCollectedFunctionsAreGone)
{
  scratch_dir dir;
  std::string in = generated (dir, "lines2-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = ".f";
  o.gc = true;
  link_run r = link (o, {in}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string readobj = tool ("llvm-readobj", {"-S", "--symbols", out});
  EXPECT_NE (readobj.find ("NumberOfLineNumbers: 2"), std::string::npos) << readobj;
  EXPECT_EQ (readobj.find ("Name: .g\n"), std::string::npos) << readobj;
  // In the input 0xc lies in .g; in the output .f's code is at 0x10000000
  // and nothing of .g is left: 0x1000000c is past .f's last line.
  run_result before = run_program (program_path ("tracel"), {"-f", "-e", in, "0xc"});
  EXPECT_EQ (before.out, ".g\nf.c:4\n") << before.err;
  run_result after = run_program (program_path ("tracel"), {"-f", "-e", out, "0x10000004", "0x1000000c"});
  EXPECT_EQ (after.status, 0) << after.err;
  EXPECT_EQ (after.out, ".f\nf.c:1\n.f\nf.c:1\n");
}

// Loader relocations name the section of their symbol by its output
// section: .text 0, .data 1, .bss 2, .tdata -1, .tbss -2; other sections
// and, with text read-only, relocations in ".text" are refused.
TEST (XcoffFinalLink, LoaderRelocationSections)
{
  scratch_dir dir;
  xcoff_driver_options o;
  xcoff_link_driver d (o, dir.file ("out"));
  ASSERT_TRUE (d.add_input (generated (dir, "rel_0_9f_0-32.o")));
  oxel *output = d.output ();
  struct row
  {
    const char *symbol_section;
    const char *in_section;
    bool read_only;
    int64_t index;              // or -3: refused with MESSAGE
    const char *message;
  } rows[] = {
    {".text", ".data", false, 0, nullptr},  {".data", ".data", false, 1, nullptr},
    {".bss", ".data", false, 2, nullptr},   {".tdata", ".data", false, -1, nullptr},
    {".tbss", ".data", false, -2, nullptr}, {".other", ".data", false, -3, "loader reloc in unrecognized section `.other'"},
    {".data", ".text", true, -3, "loader reloc in read-only section .text"},
    {".data", ".text", false, 1, nullptr},
  };
  for (const row &c : rows)
    {
      SCOPED_TRACE (std::string (c.symbol_section) + " in " + c.in_section);
      asection *target = oxel_lookup_section (output, c.symbol_section);
      if (target == nullptr)
        target = oxel_add_section_with_flags (output, c.symbol_section, ALLOC);
      asection *in = oxel_lookup_section (output, c.in_section);
      ASSERT_NE (in, nullptr);
      in->target_index = 7;
      asection symbol_section {};
      symbol_section.name = "csect";
      symbol_section.output_section = target;
      d.table ()->textro = c.read_only;
      oxel_byte buffer[12] = {};
      xcoff_final_link_info flinfo {};
      flinfo.info = &d.info ();
      flinfo.output = output;
      flinfo.ldrel = buffer;
      flinfo.ldrel_end = buffer + sizeof buffer;
      internal_reloc rel {};
      rel.r_vaddr = 0x20000010;
      rel.r_type = 0;
      rel.r_size = 0x1f;
      size_t before = d.messages ().size ();
      bool ok = xcoff_create_ldrel (output, &flinfo, in, output, &rel, &symbol_section, nullptr);
      if (c.index == -3)
        {
          EXPECT_FALSE (ok);
          ASSERT_GT (d.messages ().size (), before);
          EXPECT_NE (d.messages ().back ().find (c.message), std::string::npos) << d.messages ().back ();
          continue;
        }
      ASSERT_TRUE (ok) << joined (d.messages ());
      EXPECT_EQ (flinfo.ldrel, buffer + 12);
      EXPECT_EQ (oxel_load_be32 (buffer), 0x20000010u);
      EXPECT_EQ (int32_t (oxel_load_be32 (buffer + 4)), c.index);
      EXPECT_EQ (oxel_load_be16 (buffer + 8), 0x1f00u);
      EXPECT_EQ (oxel_load_be16 (buffer + 10), 7u);
      // The space the header gave is used up: one more is refused.
      EXPECT_FALSE (xcoff_create_ldrel (output, &flinfo, in, output, &rel, &symbol_section, nullptr));
    }
}

// A word the link writes itself (a script's data statement) holds the
// symbol's address, with an output relocation and a loader relocation
// against it.
TEST (XcoffFinalLink, SymbolRelocationOrders)
{
  scratch_dir dir;
  std::string in = generated (dir, "rel_0_9f_0-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.symbol_relocs = {"t"};
  link_run r = link (o, {in}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  // d at 0x20000000, t at 0x20000008, the word at 0x2000000c.
  EXPECT_EQ (section_hex (out, ".data").substr (24, 8), "20000008");
  std::string readobj = tool ("llvm-readobj", {"-r", "--symbols", out});
  EXPECT_TRUE (std::regex_search (readobj, std::regex (R"(0x2000000C R_POS t\(\d+\) 0x1F)"))) << readobj;
  std::string loader = loader_dump (out);
  EXPECT_NE (loader.find ("reloc 0x2000000c symndx 1 rtype 0x1f00 secnm 2"), std::string::npos) << loader;
}

// Stripping every symbol leaves only the TOC anchor's two entries and no
// relocations; the loader section still carries what the loader needs.
TEST (XcoffFinalLink, StripAll)
{
  scratch_dir dir;
  std::string main_o = clang_object (dir, "main", main_source);
  std::string foo_o = clang_object (dir, "foo", foo_source);
  std::string shr = generated (dir, "shrbar-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = "main";
  o.gc = true;
  o.strip_mode = 3;
  link_run r = link (o, {main_o, foo_o, shr}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string readobj = tool ("llvm-readobj", {"-h", "-S", out});
  EXPECT_NE (readobj.find ("SymbolTableEntries: 2\n"), std::string::npos) << readobj;
  EXPECT_EQ (readobj.find ("NumberOfRelocations: 1"), std::string::npos) << readobj;
  EXPECT_EQ (readobj.find ("Name: .debug"), readobj.rfind ("Name: .debug"));
  std::string code = tool ("llvm-objdump", {"-d", out});
  EXPECT_NE (code.find ("80 41 00 14"), std::string::npos) << code;
  EXPECT_EQ (loader_symbols (loader_dump (out)),
             (std::set<std::string> {"main value 0x20000008 scnum 2 type 0x21 class 10 ifile 0",
                                     "bar value 0x0 scnum 0 type 0x40 class 10 ifile 1"}));
}

// Include symbols point at line-number entries: after the link, at the
// copy of the entry they pointed at.
TEST (XcoffFinalLink, IncludeSymbolsFollowTheirLines)
{
  scratch_dir dir;
  std::string in = generated (dir, "lines2incl-32.o");
  std::string out = dir.file ("a.out");
  xcoff_driver_options o;
  o.entry = ".f";
  o.gc = true;
  link_run r = link (o, {in}, out);
  ASSERT_TRUE (r.ok) << r.messages;
  std::string readobj = tool ("llvm-readobj", {"-S", "--symbols", out});
  std::smatch m;
  ASSERT_TRUE (std::regex_search (readobj, m, std::regex (R"(Name: \.text\n(?:.*\n){5}\s+LineNumberPointer: 0x([0-9A-F]+))")))
    << readobj;
  uint64_t lines = std::stoull (m[1], nullptr, 16);
  std::regex include (R"(Name: f\.h\n\s+[^:\n]*: 0x([0-9A-F]+))");
  std::vector<uint64_t> values;
  for (auto it = std::sregex_iterator (readobj.begin (), readobj.end (), include); it != std::sregex_iterator (); ++it)
    values.push_back (std::stoull ((*it)[1], nullptr, 16));
  EXPECT_EQ (values, (std::vector<uint64_t> {lines + 6, lines + 6})) << readobj;
}
