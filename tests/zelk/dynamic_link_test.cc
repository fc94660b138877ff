// Shared libraries, dynamic executables and PIEs linked by zelk, read back
// with llvm-readelf and compared with ld.lld on the same inputs: the dynamic
// symbols with their versions, .hash and .gnu.hash, version definitions and
// needs, the .dynamic tags, the messages about text relocations, init
// arrays and the stack, and an ELFv1 library and PIE that run under
// qemu-ppc64. Inputs are clang -fPIC objects and llvm-mc objects of the
// default target, made in the test.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "elf-headers.h"
#include "run.h"
#include "zelk-suite.h"
#include "text-words.h"

namespace
{
const std::string zelk = program_path ("zelk");
const char triple[] = "powerpc64-unknown-freebsd14.4";

// A link or a tool run in the scratch directory, so that messages name the
// inputs as given; zelk's messages begin with "zelk:" whatever its path.
struct linked
{
  int status;
  std::string err;
};

class dyn_dir
{
public:
  std::string file (const std::string &name) const { return dir_.file (name); }

  std::string tool (const std::string &name, const std::vector<std::string> &args) const
  {
    return zelk_test_tool (name, args, dir_.path ());
  }

  void assemble (const std::string &name, const std::string &source) const
  {
    write_file (file (name + ".s"), source);
    tool ("llvm-mc", { "-triple=" + std::string (triple), "-filetype=obj", name + ".s", "-o", name + ".o" });
  }

  void compile (const std::string &name, const std::string &source,
                const std::string &target = triple) const
  {
    write_file (file (name + ".c"), source);
    tool ("clang", { "--target=" + target, "-fPIC", "-O1", "-c", name + ".c", "-o", name + ".o" });
  }

  void lld (std::vector<std::string> args) const { tool ("ld.lld", args); }

  linked zelk_link (const std::vector<std::string> &args) const
  {
    run_result r = run_program (zelk, args, { "", {}, dir_.path () });
    std::string err;
    for (const std::string &l : lines_of (r.err))
      err += (l.rfind (zelk + ":", 0) == 0 ? "zelk:" + l.substr (zelk.size () + 1) : l) + "\n";
    return { r.status, err };
  }

  // A link to "out" with nothing left there from the one before.
  linked zelk_link_afresh (std::vector<std::string> args) const
  {
    args.insert (args.end (), { "-o", "out" });
    std::remove (file ("out").c_str ());
    return zelk_link (args);
  }

  // Links that must succeed.
  void zelk_ok (const std::vector<std::string> &args) const
  {
    linked l = zelk_link (args);
    ASSERT_EQ (l.status, 0) << l.err;
  }

private:
  scratch_dir dir_;
};

struct section_info
{
  uint64_t address = 0, offset = 0, size = 0;
};

uint64_t
big_endian (const std::string &bytes, uint64_t at, unsigned size)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size && at + i < bytes.size (); i++)
    v = v << 8 | (uint8_t) bytes[at + i];
  return v;
}

// The section headers of a linked file, by name, read through the library
// rather than by one more tool run per question.
std::map<std::string, section_info>
sections (const dyn_dir &d, const std::string &file)
{
  std::map<std::string, section_info> r;
  elf_headers headers = read_elf_headers (d.file (file));
  for (size_t i = 1; i < headers.sections.size (); i++)
    {
      const elf_section_header &h = headers.sections[i];
      r[h.name] = { h.addr, h.offset, h.size };
    }
  return r;
}

// The bytes of one section of a linked file.
std::string
section_bytes (const dyn_dir &d, const std::string &file, const std::string &name)
{
  std::map<std::string, section_info> s = sections (d, file);
  auto it = s.find (name);
  if (it == s.end ())
    return {};
  std::string all = read_file (d.file (file));
  return all.size () >= it->second.offset + it->second.size ? all.substr (it->second.offset, it->second.size) : "";
}

// .dynamic up to its first DT_NULL, as (tag, value) pairs.
std::vector<std::pair<uint64_t, uint64_t>>
dynamic_tags (const dyn_dir &d, const std::string &file)
{
  std::string dyn = section_bytes (d, file, ".dynamic");
  std::vector<std::pair<uint64_t, uint64_t>> r;
  for (uint64_t at = 0; at + 16 <= dyn.size (); at += 16)
    {
      uint64_t tag = big_endian (dyn, at, 8);
      if (tag == 0)
        break;
      r.push_back ({ tag, big_endian (dyn, at + 8, 8) });
    }
  return r;
}

unsigned
tag_count (const std::vector<std::pair<uint64_t, uint64_t>> &tags, uint64_t tag)
{
  return (unsigned) std::count_if (tags.begin (), tags.end (), [tag] (auto &t) { return t.first == tag; });
}

// The value of TAG, or ~0 when it is absent.
uint64_t
tag_value (const std::vector<std::pair<uint64_t, uint64_t>> &tags, uint64_t tag)
{
  for (auto &t : tags)
    if (t.first == tag)
      return t.second;
  return ~(uint64_t) 0;
}

constexpr uint64_t DT_NEEDED = 1, DT_PLTRELSZ = 2, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_RELA = 7,
                   DT_RELASZ = 8, DT_RPATH = 15, DT_TEXTREL = 22, DT_JMPREL = 23, DT_PLTREL = 20,
                   DT_INIT_ARRAYSZ = 27, DT_RUNPATH = 29, DT_RELRSZ = 35, DT_RELR = 36, DT_RELRENT = 37,
                   DT_GNU_HASH = 0x6ffffef5, DT_RELACOUNT = 0x6ffffff9, DT_VERSYM = 0x6ffffff0,
                   DT_FLAGS_1 = 0x6ffffffb;

// One row of `llvm-readelf --dyn-syms`.
struct dyn_symbol
{
  unsigned index;
  std::string name;  // with @version or @@version
  std::string type, bind;
  bool defined;
};

std::vector<dyn_symbol>
dynamic_symbols (const dyn_dir &d, const std::string &file)
{
  std::vector<dyn_symbol> r;
  for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "--dyn-syms", "-W", file })))
    {
      std::vector<std::string> w = words (l);
      if (w.size () < 8 || w[0].back () != ':' || w[0] == "Num:" || w[3] == "SECTION")
        continue;
      r.push_back ({ (unsigned) std::stoul (w[0]), w.back (), w[3], w[4], w[w.size () - 2] != "UND" });
    }
  return r;
}

// Named symbols with bindings and definedness, in a comparable form.
std::set<std::string>
symbol_set (const std::vector<dyn_symbol> &symbols)
{
  std::set<std::string> r;
  for (const dyn_symbol &s : symbols)
    r.insert (s.name + " " + s.bind + (s.defined ? " defined" : " undefined"));
  return r;
}

const char ext_c[] = "int ext_var = 1;\nint ext_fn (int x) { return x; }\n";

const char lib_c[] = R"(extern int ext_var;
extern int ext_fn (int);
__attribute__ ((weak)) extern int weak_fn (void);
__attribute__ ((visibility ("hidden"))) int hidden_fn (int x) { return x + 1; }
int exported_var = 5;
static int local_fn (int x) { return x * 2; }
int foo (int x) { return hidden_fn (x) + local_fn (x) + ext_fn (x) + ext_var + (weak_fn ? weak_fn () : 0); }
__attribute__ ((weak)) int weak_def (void) { return 3; }
)";

// lib.o (clang -fPIC) with libext.so, made by ld.lld.
void
make_library_inputs (const dyn_dir &d)
{
  d.compile ("lib", lib_c);
  d.compile ("ext", ext_c);
  d.lld ({ "-shared", "-soname", "libext.so", "ext.o", "-o", "libext.so" });
}

TEST (zelk_dynamic, shared_library_dynamic_symbols_are_those_of_lld_and_found_through_both_hash_tables)
{
  dyn_dir d;
  make_library_inputs (d);
  d.zelk_ok ({ "-shared", "--hash-style=both", "lib.o", "libext.so", "-o", "z.so" });
  d.lld ({ "-shared", "--hash-style=both", "lib.o", "libext.so", "-o", "l.so" });

  std::vector<dyn_symbol> ours = dynamic_symbols (d, "z.so");
  EXPECT_EQ (symbol_set (ours), symbol_set (dynamic_symbols (d, "l.so")));
  for (const dyn_symbol &s : ours)
    EXPECT_NE (s.name, "hidden_fn");
  unsigned last_undefined = 0, first_defined = ~0u;
  for (const dyn_symbol &s : ours)
    if (s.defined)
      first_defined = std::min (first_defined, s.index);
    else
      last_undefined = std::max (last_undefined, s.index);
  EXPECT_LT (last_undefined, first_defined);

  // Every symbol through .hash, every defined one through .gnu.hash.
  std::set<std::string> in_hash, in_gnu_hash, *table = nullptr;
  for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "--hash-symbols", "-W", "z.so" })))
    {
      if (l.find ("of .hash") != std::string::npos)
        table = &in_hash;
      else if (l.find ("of .gnu.hash") != std::string::npos)
        table = &in_gnu_hash;
      else if (std::vector<std::string> w = words (l); table != nullptr && w.size () >= 9 && w[1].back () == ':')
        table->insert (w.back ());
    }
  for (const dyn_symbol &s : ours)
    {
      EXPECT_TRUE (in_hash.count (s.name)) << s.name;
      EXPECT_EQ (in_gnu_hash.count (s.name), s.defined ? 1u : 0u) << s.name;
    }
}

// COUNT exported symbols, one defined at each of COUNT words of .text.
std::string
exporting_source (unsigned count)
{
  std::string s = "  .text\n";
  for (unsigned i = 1; i <= count; i++)
    s += "  .globl s" + std::to_string (i) + "\ns" + std::to_string (i) + ": nop\n";
  return s;
}

TEST (zelk_dynamic, hash_table_sizes_follow_the_dynamic_symbol_count)
{
  struct bucket_case
  {
    unsigned symbols;
    uint64_t nbucket;
  };
  for (bucket_case c : { bucket_case { 2, 1 }, { 3, 3 }, { 17, 17 }, { 40000, 32771 } })
    {
      SCOPED_TRACE (c.symbols);
      dyn_dir d;
      d.assemble ("s", exporting_source (c.symbols));
      d.zelk_ok ({ "-shared", "s.o", "-o", "s.so" });
      std::string hash = section_bytes (d, "s.so", ".hash");
      ASSERT_GE (hash.size (), 8u);
      EXPECT_EQ (big_endian (hash, 0, 4), c.nbucket);
      EXPECT_EQ (big_endian (hash, 4, 4), sections (d, "s.so")[".dynsym"].size / 24);
      EXPECT_EQ (big_endian (hash, 4, 4), c.symbols + 1);
    }

  // .gnu.hash alone: a PIE that exports nothing has the bare 28-byte table
  // (one bucket, one bloom word); four exported symbols take one bloom word
  // with the 64-bit shift.
  dyn_dir d;
  d.assemble ("start", "  .text\n  .globl _start\n_start: blr\n");
  d.assemble ("four", exporting_source (4));
  d.zelk_ok ({ "-pie", "--hash-style=veltra", "start.o", "-o", "pie" });
  std::map<std::string, section_info> pie = sections (d, "pie");
  EXPECT_EQ (pie[".gnu.hash"].size, 28u);
  EXPECT_EQ (pie.count (".hash"), 0u);
  d.zelk_ok ({ "-shared", "--hash-style=veltra", "four.o", "-o", "four.so" });
  std::string gnu = section_bytes (d, "four.so", ".gnu.hash");
  ASSERT_GE (gnu.size (), 16u);
  EXPECT_EQ (big_endian (gnu, 8, 4), 1u);  // bloom words
  EXPECT_EQ (big_endian (gnu, 12, 4), 6u); // bloom shift
}

// The lines of `llvm-readelf -V` that do not depend on addresses.
std::vector<std::string>
version_lines (const dyn_dir &d, const std::string &file, const char *kind)
{
  std::vector<std::string> r;
  bool in = false;
  for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "-V", file })))
    {
      if (l.find ("section '") != std::string::npos)
        in = l.find (kind) != std::string::npos;
      else if (in && l.find ("Name:") != std::string::npos)
        r.push_back (l.substr (l.find (l.find (": Rev") != std::string::npos ? "Flags" : "Name:")));
      else if (in && l.find ("File:") != std::string::npos)
        r.push_back (l.substr (l.find ("File:")));
    }
  return r;
}

TEST (zelk_dynamic, versions_are_defined_and_needed_as_lld_writes_them)
{
  dyn_dir d;
  d.compile ("lib", lib_c);
  d.compile ("ext", ext_c);
  write_file (d.file ("ext.map"), "EXT_1 { global: ext_fn; };\nEXT_2 { global: ext_var; } EXT_1;\n");
  d.lld ({ "-shared", "-soname", "libext.so", "--version-script", "ext.map", "ext.o", "-o", "libext.so" });
  write_file (d.file ("v.map"), "VERS_1 { global: foo; local: *; };\n");
  std::vector<std::string> args = { "-shared", "-soname", "libfoo.so", "--version-script", "v.map",
                                    "lib.o", "libext.so", "libext.so" };
  std::vector<std::string> zargs = args, largs = args;
  zargs.insert (zargs.end (), { "-o", "z.so" });
  largs.insert (largs.end (), { "-o", "l.so" });
  d.zelk_ok (zargs);
  d.lld (largs);

  // BASE named after the soname, then VERS_1.
  EXPECT_EQ (version_lines (d, "z.so", "version_d"), version_lines (d, "l.so", "version_d"));
  EXPECT_EQ (version_lines (d, "z.so", "version_d"),
             (std::vector<std::string> { "Flags: BASE  Index: 1  Cnt: 1  Name: libfoo.so",
                                         "Flags: none  Index: 2  Cnt: 1  Name: VERS_1" }));
  // One need for the library, each version used once, in any order.
  std::vector<std::string> needs = version_lines (d, "z.so", "version_r");
  ASSERT_EQ (needs.size (), 3u);
  EXPECT_EQ (needs[0], "File: libext.so  Cnt: 2");
  std::set<std::string> need_names;
  for (size_t i = 1; i < needs.size (); i++)
    need_names.insert (words (needs[i])[1]);
  EXPECT_EQ (need_names, (std::set<std::string> { "EXT_1", "EXT_2" }));

  // The node named after the version is this linker's own: ld.lld makes none.
  std::set<std::string> ours = symbol_set (dynamic_symbols (d, "z.so"));
  EXPECT_EQ (ours.erase ("VERS_1@@VERS_1 GLOBAL defined"), 1u);
  EXPECT_EQ (ours, symbol_set (dynamic_symbols (d, "l.so")));
  EXPECT_TRUE (ours.count ("foo@@VERS_1 GLOBAL defined"));

  // A node without patterns that nothing uses is weak.
  write_file (d.file ("w.map"), "VERS_1 { global: foo; local: *; };\nVERS_2 { };\n");
  d.zelk_ok ({ "-shared", "-soname", "libfoo.so", "--version-script", "w.map", "lib.o", "libext.so", "-o", "w.so" });
  std::vector<std::string> defs = version_lines (d, "w.so", "version_d");
  ASSERT_EQ (defs.size (), 3u);
  EXPECT_EQ (defs[2], "Flags: WEAK  Index: 3  Cnt: 1  Name: VERS_2");

  // A script naming a symbol no input defines.
  write_file (d.file ("u.map"), "VERS_1 { global: foo; bar; local: *; };\n");
  linked failed = d.zelk_link ({ "-shared", "--version-script", "u.map", "lib.o", "libext.so", "-o", "u.so" });
  EXPECT_NE (failed.status, 0);
  EXPECT_EQ (lines_of (failed.err).at (0), "zelk: bar: undefined version: VERS_1");
  d.zelk_ok ({ "-shared", "--undefined-version", "--version-script", "u.map", "lib.o", "libext.so", "-o", "u.so" });
}

const char start_s[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  li 0, 1
  sc
  .data
  .p2align 3
  .quad foo_var
  .weak missing
  .quad missing
)";

const char foo_s[] = "  .text\n  .globl foo\n  .type foo,@function\nfoo: blr\n"
                     "  .data\n  .globl foo_var\n  .type foo_var,@object\n  .size foo_var,8\nfoo_var: .quad 1\n";
const char bar_s[] = "  .text\n  .globl bar\n  .type bar,@function\nbar: blr\n"
                     "  .weak bar_weak\n  .type bar_weak,@function\nbar_weak: blr\n";

// Relative and symbolic words in writable data, a call through the PLT.
const char relocs_s[] = R"(  .abiversion 2
  .text
  .globl f
  .type f,@function
f:
  bl foo
  nop
  blr
  .data
  .p2align 3
  .globl d
d:
  .quad loc1
  .quad f
  .quad loc2
  .quad foo_var
  .quad loc1+8
loc1: .quad 0
loc2: .quad 0
)";

// A library with foo@@V2 and an older foo@V1, and a program calling foo.
const char versioned_s[] = R"(  .text
  .globl foo_v1
  .type foo_v1,@function
foo_v1: blr
  .symver foo_v1, foo@V1
  .globl foo
  .type foo,@function
foo: blr
  .data
  .globl foo_var
  .type foo_var,@object
  .size foo_var,8
foo_var: .quad 1
)";
const char call_s[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl foo
  nop
  li 0, 1
  sc
  .data
  .quad foo_var
)";

// The libraries of the executables' links, made by ld.lld, and what each
// is made from.
struct library_recipe
{
  const char *name;
  std::vector<std::string> lld_args;
  std::pair<const char *, const char *> object;  // an llvm-mc input and its source
};

const library_recipe recipes[] = {
  { "libfoo.so", { "-shared", "-soname", "libfoo.so", "foo.o" }, { "foo", foo_s } },
  { "libbar.so", { "-shared", "-soname", "libbar.so", "bar.o" }, { "bar", bar_s } },
  // A second file with libfoo.so's soname, and a library nothing uses.
  { "libfoo2.so", { "-shared", "-soname", "libfoo.so", "foo.o" }, { "foo", foo_s } },
  { "libunused.so", { "-shared", "-soname", "libunused.so", "bar.o" }, { "bar", bar_s } },
  { "libver.so", { "-shared", "-soname", "libver.so", "--version-script", "versioned.map", "versioned.o" },
    { "versioned", versioned_s } },
};

// Makes the inputs named: a.o and call.o by llvm-mc, libraries by recipe.
void
make_inputs (const dyn_dir &d, const std::vector<std::string> &names)
{
  std::set<std::string> made;
  auto assemble = [&] (const std::string &name, const char *source) {
    if (made.insert (name).second)
      d.assemble (name, source);
  };
  write_file (d.file ("versioned.map"), "V1 { }; V2 { global: foo; foo_var; } V1;\n");
  write_file (d.file ("exported.list"), "{ _start; };\n");
  for (const std::string &name : names)
    {
      if (name == "a.o")
        assemble ("a", start_s);
      else if (name == "call.o")
        assemble ("call", call_s);
      for (const library_recipe &r : recipes)
        if (name == r.name && made.insert (name).second)
          {
            assemble (r.object.first, r.object.second);
            std::vector<std::string> args = r.lld_args;
            args.insert (args.end (), { "-o", r.name });
            d.lld (args);
          }
    }
}

// The DT_NEEDED names, in order.
std::vector<std::string>
needed (const dyn_dir &d, const std::string &file)
{
  std::string dynstr = section_bytes (d, file, ".dynstr");
  std::vector<std::string> r;
  for (auto [tag, value] : dynamic_tags (d, file))
    if (tag == DT_NEEDED && value < dynstr.size ())
      r.push_back (dynstr.c_str () + value);
  return r;
}

// `llvm-nm -g` without values, and without the linker-script symbols that
// the built-in script always defines in an executable and ld.lld only
// defines when used. .symtab names a shared library's symbol with its
// version (foo@V2), as ld.lld does not: the version is left out here and
// compared in .dynsym.
std::vector<std::string>
globals (const dyn_dir &d, const std::string &file)
{
  std::vector<std::string> r;
  for (const std::string &l : lines_of (d.tool ("llvm-nm", { "-g", file })))
    {
      std::vector<std::string> w = words (l);
      if (w.empty () || w.back () == "__bss_start" || w.back () == "_edata" || w.back () == "_end")
        continue;
      std::string name = w.back ().substr (0, w.back ().find ('@'));
      r.push_back (w[w.size () - 2] + " " + name);
    }
  return r;
}

struct executable_case
{
  const char *name;
  std::vector<std::string> inputs;
};

class zelk_dynamic_executable : public testing::TestWithParam<executable_case>
{
};

TEST_P (zelk_dynamic_executable, globals_needed_libraries_and_dynamic_symbols_are_those_of_lld)
{
  const executable_case &c = GetParam ();
  dyn_dir d;
  make_inputs (d, c.inputs);
  std::vector<std::string> z = c.inputs, l = c.inputs;
  z.insert (z.end (), { "-o", "z" });
  l.insert (l.end (), { "-o", "l" });
  d.zelk_ok (z);
  d.lld (l);
  EXPECT_EQ (globals (d, "z"), globals (d, "l"));
  EXPECT_EQ (needed (d, "z"), needed (d, "l"));
  EXPECT_EQ (symbol_set (dynamic_symbols (d, "z")), symbol_set (dynamic_symbols (d, "l")));
}

const executable_case executable_cases[] = {
  { "library_named_twice", { "a.o", "libfoo.so", "libbar.so", "libfoo.so" } },
  { "two_files_with_one_soname", { "a.o", "libfoo.so", "libfoo2.so", "libbar.so" } },
  { "unused_as_needed_library", { "a.o", "libfoo.so", "--as-needed", "libunused.so" } },
  // foo@@V2 beside foo@V1.
  { "versioned_library", { "call.o", "libver.so" } },
  // A dynamic list exports a symbol of the executable.
  { "dynamic_list", { "a.o", "--dynamic-list=exported.list", "libfoo.so" } },
};

INSTANTIATE_TEST_SUITE_P (links, zelk_dynamic_executable, testing::ValuesIn (executable_cases),
                          [] (const testing::TestParamInfo<executable_case> &info) { return info.param.name; });

TEST (zelk_dynamic, dynamic_tags_follow_the_options_and_the_layout)
{
  dyn_dir d;
  make_inputs (d, { "a.o", "libfoo.so" });
  d.assemble ("relocs", relocs_s);
  d.compile ("lib", lib_c);

  // A library named twice is needed once; an executable without calls
  // through the PLT has no PLT and no PLT tags.
  d.zelk_ok ({ "a.o", "libfoo.so", "libfoo.so", "-o", "exe" });
  std::vector<std::pair<uint64_t, uint64_t>> tags = dynamic_tags (d, "exe");
  EXPECT_EQ (tag_count (tags, DT_NEEDED), 1u);
  for (uint64_t tag : { DT_JMPREL, DT_PLTRELSZ, DT_PLTREL })
    EXPECT_EQ (tag_count (tags, tag), 0u) << tag;
  std::map<std::string, section_info> s = sections (d, "exe");
  EXPECT_EQ (s.count (".plt") + s.count (".rela.plt"), 0u);

  // Run paths, new and old.
  struct path_case
  {
    std::vector<std::string> options;
    uint64_t present, absent;
  };
  for (const path_case &c : { path_case { { "--enable-new-dtags", "-rpath", "/x" }, DT_RUNPATH, DT_RPATH },
                              path_case { { "-rpath", "/x" }, DT_RPATH, DT_RUNPATH } })
    {
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "a.o", "libfoo.so", "-o", "rp" });
      d.zelk_ok (args);
      tags = dynamic_tags (d, "rp");
      EXPECT_EQ (tag_count (tags, c.present), 1u);
      EXPECT_EQ (tag_count (tags, c.absent), 0u);
      std::string dynstr = section_bytes (d, "rp", ".dynstr");
      EXPECT_EQ (dynstr.substr (tag_value (tags, c.present), 3), std::string ("/x\0", 3));
    }

  // -z nodelete means nothing to an executable: the flags word stays, 0.
  d.zelk_ok ({ "-z", "nodelete", "a.o", "libfoo.so", "-o", "nd" });
  EXPECT_EQ (tag_value (dynamic_tags (d, "nd"), DT_FLAGS_1), 0u);

  // The tables' tags hold their sections' addresses; RELA and RELASZ cover
  // .rela.dyn without .rela.plt.
  write_file (d.file ("v.map"), "VERS_1 { global: foo; local: *; };\n");
  d.zelk_ok ({ "-shared", "--hash-style=both", "--version-script", "v.map", "lib.o", "libfoo.so", "-o", "t.so" });
  tags = dynamic_tags (d, "t.so");
  s = sections (d, "t.so");
  const std::pair<uint64_t, const char *> addresses[] = {
    { DT_STRTAB, ".dynstr" }, { DT_SYMTAB, ".dynsym" },   { DT_HASH, ".hash" },
    { DT_GNU_HASH, ".gnu.hash" }, { DT_VERSYM, ".gnu.version" }, { DT_RELA, ".rela.dyn" },
  };
  for (auto [tag, name] : addresses)
    {
      ASSERT_TRUE (s.count (name)) << name;
      EXPECT_EQ (tag_value (tags, tag), s[name].address) << name;
    }
  ASSERT_TRUE (s.count (".rela.plt"));
  EXPECT_EQ (tag_value (tags, DT_RELASZ), s[".rela.dyn"].size);

  // Packed relative relocations.
  d.zelk_ok ({ "-shared", "-z", "pack-relative-relocs", "relocs.o", "libfoo.so", "-o", "relr.so" });
  tags = dynamic_tags (d, "relr.so");
  s = sections (d, "relr.so");
  ASSERT_TRUE (s.count (".relr.dyn"));
  EXPECT_EQ (tag_value (tags, DT_RELR), s[".relr.dyn"].address);
  EXPECT_EQ (tag_value (tags, DT_RELRSZ), s[".relr.dyn"].size);
  EXPECT_EQ (tag_value (tags, DT_RELRENT), 8u);
}

TEST (zelk_dynamic, relative_count_names_the_relative_relocations_sorted_first)
{
  dyn_dir d;
  make_inputs (d, { "libfoo.so" });
  d.assemble ("relocs", relocs_s);
  struct count_case
  {
    std::vector<std::string> options;
    bool counted;
  };
  // With no spare entry the count has no room: .dynamic still ends in DT_NULL.
  for (const count_case &c : { count_case { {}, true }, count_case { { "--spare-dynamic-tags", "0" }, false } })
    {
      std::vector<std::string> args = { "-shared", "-z", "combreloc", "relocs.o", "libfoo.so", "-o", "c.so" };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      d.zelk_ok (args);
      std::vector<std::string> types;
      for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "-r", "-W", "c.so" })))
        if (std::vector<std::string> w = words (l); w.size () >= 3 && w[2].rfind ("R_PPC64_", 0) == 0)
          types.push_back (w[2]);
      size_t relative = 0;
      while (relative < types.size () && types[relative] == "R_PPC64_RELATIVE")
        relative++;
      EXPECT_EQ (relative, 3u);
      EXPECT_EQ (std::count (types.begin (), types.end (), "R_PPC64_RELATIVE"), 3);
      std::vector<std::pair<uint64_t, uint64_t>> tags = dynamic_tags (d, "c.so");
      EXPECT_EQ (tag_value (tags, DT_RELACOUNT), c.counted ? relative : ~(uint64_t) 0);
      std::string dyn = section_bytes (d, "c.so", ".dynamic");
      ASSERT_GE (dyn.size (), 16u);
      EXPECT_EQ (big_endian (dyn, dyn.size () - 16, 8), 0u);
    }
}

TEST (zelk_dynamic, messages_about_text_relocations_and_init_arrays)
{
  dyn_dir d;
  make_inputs (d, { "libfoo.so" });
  d.assemble ("text", "  .abiversion 2\n  .text\n  .globl _start\n_start:\n  blr\n  .quad foo_var\n");
  d.assemble ("pre", "  .section .preinit_array,\"aw\",@preinit_array\n  .quad 0\n");
  d.assemble ("init", "  .section .init_array,\"aw\",@init_array\n  .text\n  .globl _start\n_start: blr\n");
  struct message_case
  {
    std::vector<std::string> args;
    int status;
    std::string messages;
    uint64_t tag, value;  // a tag the output holds, with its value
  };
  const std::string textrel = "zelk: text.o: warning: relocation against `foo_var' in read-only section `.text'\n";
  const message_case cases[] = {
    { { "-shared", "--warn-textrel", "text.o", "libfoo.so" }, 0,
      textrel + "zelk: warning: creating DT_TEXTREL in a shared object\n", DT_TEXTREL, 0 },
    { { "-pie", "--warn-textrel", "text.o", "libfoo.so" }, 0, textrel + "zelk: warning: creating DT_TEXTREL in a PIE\n",
      DT_TEXTREL, 0 },
    { { "-shared", "pre.o" }, 1,
      "zelk: pre.o: .preinit_array section is not allowed in DSO\n"
      "zelk: failed to set dynamic section sizes: nonrepresentable section on output\n",
      0, 0 },
    { { "-shared", "init.o" }, 0, "zelk: warning: .init_array section has zero size\n", DT_INIT_ARRAYSZ, 0 },
  };
  for (const message_case &c : cases)
    {
      SCOPED_TRACE (c.messages);
      linked l = d.zelk_link_afresh (c.args);
      EXPECT_EQ (l.status, c.status);
      EXPECT_EQ (l.err, c.messages);
      if (c.tag != 0)
        {
          EXPECT_EQ (tag_value (dynamic_tags (d, "out"), c.tag), c.value);
        }
    }
}

// Which data words of a library are left to the loader: a pc-relative word
// only against a symbol another module may define, an absolute one against
// any global (relative when the symbol binds locally); and two words in
// read-only code give one report.
TEST (zelk_dynamic, data_words_get_dynamic_relocations_by_binding)
{
  dyn_dir d;
  d.assemble ("words", "  .abiversion 2\n  .data\n  .quad ext_var - .\n  .quad def_var - .\n  .quad ext_var\n"
                       "  .quad def_var\n  .quad hid_var - .\n  .section .data.two,\"aw\"\n  .globl def_var\n"
                       "def_var:\n  .quad 0\n  .globl hid_var\n  .hidden hid_var\nhid_var:\n  .quad 0\n");
  struct words_case
  {
    std::vector<std::string> options;
    std::vector<std::string> relocs;  // type and symbol, in output order
  };
  const words_case cases[] = {
    { {}, { "R_PPC64_REL64 ext_var", "R_PPC64_ADDR64 ext_var", "R_PPC64_REL64 def_var", "R_PPC64_ADDR64 def_var" } },
    { { "-Bsymbolic" }, { "R_PPC64_RELATIVE -", "R_PPC64_REL64 ext_var", "R_PPC64_ADDR64 ext_var" } },
  };
  for (const words_case &c : cases)
    {
      SCOPED_TRACE (c.options.empty () ? "" : c.options[0]);
      std::vector<std::string> args = { "-shared", "words.o", "-o", "w.so" };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      d.zelk_ok (args);
      std::vector<std::string> relocs;
      for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "-r", "-W", "w.so" })))
        if (std::vector<std::string> w = words (l); w.size () >= 3 && w[2].rfind ("R_PPC64_", 0) == 0)
          relocs.push_back (w[2] + " " + (w.size () >= 5 && w[3].find_first_not_of ("0123456789abcdef") == std::string::npos ? w[4] : "-"));
      EXPECT_EQ (relocs, c.relocs);
    }

  d.assemble ("text2", "  .abiversion 2\n  .text\n  .globl f\nf:\n  blr\n  .quad one_var\n  .quad two_var\n");
  linked l = d.zelk_link_afresh ({ "-shared", "--warn-textrel", "text2.o" });
  EXPECT_EQ (l.status, 0);
  size_t reports = 0;
  for (const std::string &line : lines_of (l.err))
    reports += line.find ("warning: relocation against `") != std::string::npos;
  EXPECT_EQ (reports, 1u) << l.err;
  EXPECT_NE (l.err.find ("zelk: warning: creating DT_TEXTREL in a shared object\n"), std::string::npos) << l.err;
  EXPECT_EQ (tag_value (dynamic_tags (d, "out"), DT_TEXTREL), 0u);
}

TEST (zelk_dynamic, the_stack_segment_follows_the_request_and_the_notes)
{
  dyn_dir d;
  d.assemble ("plain", "  .text\n  .globl _start\n_start: blr\n");
  d.assemble ("exec", "  .text\n  .globl _start\n_start: blr\n  .section .note.GNU-stack,\"x\",@progbits\n");
  struct stack_case
  {
    std::vector<std::string> args;
    int status;
    std::string messages;
    const char *flags;  // of GNU_STACK
  };
  const stack_case cases[] = {
    { { "-z", "execstack", "--warn-execstack", "plain.o" }, 0,
      "zelk: warning: enabling an executable stack because of -z execstack command line option\n", "RWE" },
    { { "exec.o" }, 0,
      "zelk: warning: exec.o: requires executable stack (because the .note.GNU-stack section is executable)\n", "RWE" },
    { { "--error-execstack", "exec.o" }, 1,
      "zelk: error: exec.o: is triggering the generation of an executable stack (because it has an executable "
      ".note.GNU-stack section)\nzelk: failed to set dynamic section sizes: invalid operation\n",
      nullptr },
    // No note: the 64-bit back end asks for no executable stack.
    { { "plain.o" }, 0, "", "RW" },
  };
  for (const stack_case &c : cases)
    {
      SCOPED_TRACE (c.messages);
      linked l = d.zelk_link_afresh (c.args);
      EXPECT_EQ (l.status, c.status);
      EXPECT_EQ (l.err, c.messages);
      if (c.flags == nullptr)
        continue;
      std::string flags;
      for (const std::string &line : lines_of (d.tool ("llvm-readelf", { "-l", "-W", "out" })))
        if (std::vector<std::string> w = words (line); !w.empty () && w[0] == "GNU_STACK")
          flags = w.size () == 8 ? w[6] : "";
      EXPECT_EQ (flags, c.flags);
    }
}

// Scripts that put .text and .data in one segment, the second also with a
// PT_TLS that is executable: such segments warn by default, not at all
// with --no-warn-rwx-segments, and fail the link with --error-rwx-segments.
TEST (zelk_dynamic, rwx_and_executable_tls_segments_are_reported_as_the_options_say)
{
  dyn_dir d;
  d.assemble ("rwx", "  .text\n  .globl _start\n_start: blr\n  .data\n  .quad 1\n  .section .tdata,\"awT\",@progbits\n"
                     "  .quad 2\n");
  write_file (d.file ("one.ld"), "SECTIONS { . = 0x10000000; .text : { *(.text) } .data : { *(.data) } }\n");
  write_file (d.file ("tls.ld"), "PHDRS { all PT_LOAD; tls PT_TLS FLAGS (5); }\n"
                                 "SECTIONS { . = 0x10000000; .text : { *(.text) } :all .data : { *(.data) } :all\n"
                                 "  .tdata : { *(.tdata) } :all :tls }\n");
  const std::string rwx = "out has a LOAD segment with RWX permissions\n";
  const std::string tls = "out has a TLS segment with execute permission\n";
  struct rwx_case
  {
    std::vector<std::string> args;
    int status;
    std::string messages;
  };
  const rwx_case cases[] = {
    { { "-T", "one.ld" }, 0, "zelk: warning: " + rwx },
    { { "-T", "one.ld", "--warn-rwx-segments" }, 0, "zelk: warning: " + rwx },
    { { "-T", "one.ld", "--no-warn-rwx-segments" }, 0, "" },
    { { "-T", "one.ld", "--no-warn-rwx-segments", "--warn-rwx-segments" }, 0, "zelk: warning: " + rwx },
    { { "-T", "tls.ld" }, 0, "zelk: warning: " + rwx + "zelk: warning: " + tls },
    { { "-T", "tls.ld", "--error-rwx-segments" }, 1,
      "zelk: error: " + rwx + "zelk: error: " + tls + "zelk: final link failed: invalid operation\n" },
    { { "-T", "one.ld", "--error-rwx-segments", "--no-error-rwx-segments" }, 0, "zelk: warning: " + rwx },
    // Errors only replace warnings that are given.
    { { "-T", "tls.ld", "--error-rwx-segments", "--no-warn-rwx-segments" }, 0, "" },
  };
  for (const rwx_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.push_back ("rwx.o");
      SCOPED_TRACE (testing::PrintToString (args));
      linked l = d.zelk_link_afresh (args);
      EXPECT_EQ (l.status, c.status);
      EXPECT_EQ (l.err, c.messages);
    }
}

// Objects for powerpc64-linux-gnu (ELFv1, OS ABI none) are read as generic
// PowerPC files, not as files of the default FreeBSD output's own format:
// they still link into a library and an executable with the dynamic
// sections that -m elf64ppc gives them, and undefined references are still
// reported.
TEST (zelk_dynamic, generic_objects_link_as_well_into_the_freebsd_output)
{
  const std::string linux_gnu = "powerpc64-linux-gnu";
  dyn_dir d;
  d.compile ("u", "extern int g1 (int);\nextern int g2;\nint f (int x) { return g1 (x) + g2; }\n", linux_gnu);
  d.compile ("m", "int f (int);\nint g2 = 2;\nint g1 (int x) { return x; }\nint main (void) { return f (1); }\n",
             linux_gnu);
  // The FreeBSD emulation's PLT stubs load r11 unless told not to, and it
  // names an interpreter; both links get the same ones.
  const std::vector<std::vector<std::string>> emulations = { { "--no-plt-static-chain" }, { "-m", "elf64ppc" } };
  std::vector<std::string> library_tags, executable_tags;
  std::vector<bool> osabi;
  for (const std::vector<std::string> &emulation : emulations)
    {
      std::vector<std::string> lib = emulation, exe = emulation;
      lib.insert (lib.end (), { "-shared", "-soname", "libu.so", "u.o", "-o", "libu.so" });
      exe.insert (exe.end (), { "-I", "/libexec/ld.so", "-e", "main", "m.o", "libu.so", "-o", "exe" });
      d.zelk_ok (lib);
      d.zelk_ok (exe);
      library_tags.push_back (d.tool ("llvm-readelf", { "-d", "libu.so" }));
      executable_tags.push_back (d.tool ("llvm-readelf", { "-d", "exe" }));
      osabi.push_back (d.tool ("llvm-readelf", { "-h", "libu.so" }).find ("UNIX - FreeBSD")
                       != std::string::npos);
    }
  EXPECT_EQ (osabi, (std::vector<bool> { true, false }));
  EXPECT_NE (library_tags[0].find ("(PLTGOT)"), std::string::npos) << library_tags[0];
  EXPECT_NE (executable_tags[0].find ("Shared library: [libu.so]"), std::string::npos) << executable_tags[0];
  EXPECT_EQ (library_tags[0], library_tags[1]);
  EXPECT_EQ (executable_tags[0], executable_tags[1]);

  linked l = d.zelk_link_afresh ({ "-e", "f", "u.o" });
  EXPECT_EQ (l.status, 1);
  EXPECT_NE (l.err.find ("undefined reference to `g1'"), std::string::npos) << l.err;
}

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

// An ELFv1 shared library with a version script and both hash tables, and
// a PIE that uses it, against the Debian cross C library; both linked by
// clang with zelk as its linker, run under qemu-ppc64.
TEST (zelk_dynamic, an_elfv1_library_and_pie_load_and_run)
{
  const std::string sysroot = "/usr/powerpc64-linux-gnu";
  const std::string lib = sysroot + "/lib/";
  ASSERT_TRUE (exists (lib + "Scrt1.o") && exists ("/usr/bin/qemu-ppc64"))
    << "needs " << lib << "Scrt1.o (the Debian cross C library) and qemu-ppc64; make check installs both";
  dyn_dir d;
  const std::string target = "powerpc64-linux-gnu";
  d.compile ("vlib", R"(static int counter;
__attribute__ ((visibility ("hidden"))) int bump (int n) { counter += n; return counter; }
int foo (int n) { return bump (n) * 2; }
int helper (void) { return 7; }
const char *greeting = "hello from the library";
)", target);
  d.compile ("vmain", R"(int printf (const char *, ...);
extern int foo (int);
extern const char *greeting;
__attribute__ ((weak)) extern int not_there (void);
int main (void) { printf ("%s %d %d\n", greeting, foo (3), not_there ? 1 : 0); return 0; }
)", target);
  write_file (d.file ("v.map"), "VERS_1 { global: foo; greeting; local: *; };\n");
  std::vector<std::string> common = { "--target=" + target, "-fuse-ld=" + zelk, "-nostdlib", "-Wl,--hash-style=both" };
  std::vector<std::string> lib_link = common;
  lib_link.insert (lib_link.end (), { "-shared", "-Wl,-soname,libv.so", "-Wl,--version-script,v.map", "-o",
                                      "libv.so", lib + "crti.o", "vlib.o", "-L" + lib, "-lc", lib + "ld64.so.1",
                                      lib + "crtn.o" });
  d.tool ("clang", lib_link);
  std::vector<std::string> pie_link = common;
  pie_link.insert (pie_link.end (), { "-pie", "-o", "vmain", lib + "Scrt1.o", lib + "crti.o", "vmain.o", "libv.so",
                                      "-Wl,-rpath," + d.file (""), "-L" + lib, "-lc", lib + "ld64.so.1",
                                      lib + "crtn.o" });
  d.tool ("clang", pie_link);

  std::set<std::string> exported = symbol_set (dynamic_symbols (d, "libv.so"));
  EXPECT_TRUE (exported.count ("foo@@VERS_1 GLOBAL defined"));
  EXPECT_FALSE (exported.count ("helper GLOBAL defined"));
  std::set<std::string> imported = symbol_set (dynamic_symbols (d, "vmain"));
  EXPECT_TRUE (imported.count ("foo@VERS_1 GLOBAL undefined"));
  EXPECT_TRUE (imported.count ("not_there WEAK undefined"));

  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, d.file ("vmain") });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, "hello from the library 6 0\n");
}

// The names .symtab gives as local symbols (section and file symbols
// aside), each with the number of times it is there.
std::map<std::string, int>
local_symbol_names (const dyn_dir &d, const std::string &file)
{
  std::map<std::string, int> r;
  bool in_symtab = false;
  for (const std::string &l : lines_of (d.tool ("llvm-readelf", { "-s", "-W", file })))
    {
      if (l.find ("Symbol table '") != std::string::npos)
        in_symtab = l.find ("'.symtab'") != std::string::npos;
      std::vector<std::string> w = words (l);
      if (in_symtab && w.size () >= 8 && w[4] == "LOCAL" && w[3] != "SECTION" && w[3] != "FILE")
        r[w[7]]++;
    }
  return r;
}

TEST (zelk_dynamic, every_symbol_made_local_is_a_local_symbol_once_among_many_globals)
{
  // Enough names to spread the hidden ones over thousands of buckets of a
  // table that grew several times, with some sharing buckets; one of them
  // carries a warning that another object's reference sets off.
  dyn_dir d;
  std::string source = "\t.text\n";
  for (int i = 0; i < 6000; i++)
    {
      std::string n = "f" + std::to_string (i);
      source += "\t.globl " + n + "\n" + (i % 3 == 0 ? "\t.hidden " + n + "\n" : "") + n + ":\n\tblr\n";
    }
  source += "\t.section .gnu.warning.f3,\"\",@progbits\n\t.asciz \"f3 is old\"\n";
  d.assemble ("many", source);
  d.assemble ("user", "\t.text\n\t.globl use\nuse:\n\tbl f3\n\tnop\n\tblr\n");
  d.zelk_ok ({ "-shared", "many.o", "user.o", "-o", "z.so" });
  d.lld ({ "-shared", "many.o", "user.o", "-o", "l.so" });

  std::map<std::string, int> ours = local_symbol_names (d, "z.so");
  for (int i = 0; i < 6000; i += 3)
    EXPECT_EQ (ours["f" + std::to_string (i)], 1) << "f" << i;
  std::map<std::string, int> theirs = local_symbol_names (d, "l.so");
  for (auto &[name, count] : theirs)
    {
      if (name.rfind ("f", 0) == 0)
        {
          EXPECT_EQ (ours[name], count) << name;
        }
    }
  EXPECT_EQ (ours.count ("f1"), 0u);
  EXPECT_EQ (ours.count ("use"), 0u);
}
}
