// A real C program (the interpreter in tests/support/cprog, several thousand
// lines) compiled by clang to assembly for each PowerPC target: tessa, given
// the options clang hands an external assembler, must make the objects that
// clang's own assembler makes of the same .s files. The build compiles the
// sources and assembles clang's objects (CPROG_BUILD_DIR); the test reads
// both objects with a small ELF reader of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "installed.h"
#include "peer.h"
#include "run.h"

namespace
{

using elf_section = elf_section_header;
using elf_symbol = elf_symbol_entry;

// Enough of an ELF file for comparing two relocatable objects.
struct elf_file
{
  std::string bytes;
  bool is64 = false, little = false;
  std::vector<elf_section> sections;
  std::vector<elf_symbol> symbols;

  uint64_t
  word (uint64_t at, int size) const
  {
    if (at + size > bytes.size ())
      throw std::runtime_error ("read past the end of the file");
    uint64_t v = 0;
    for (int i = 0; i < size; i++)
      {
        uint64_t b = static_cast<unsigned char> (bytes[at + (little ? i : size - 1 - i)]);
        v |= b << (8 * i);
      }
    return v;
  }

  // The headers and symbols come from the library's reader; the contents
  // are compared as bytes.
  explicit elf_file (const std::string &path) : bytes (read_file (path))
  {
    elf_headers headers = read_elf_headers (path, true);
    if (!headers.ok)
      throw std::runtime_error (path + ": not an ELF file");
    is64 = headers.file.e_ident[EI_CLASS] == ELFCLASS64;
    little = headers.file.e_ident[EI_DATA] == ELFDATA2LSB;
    sections = std::move (headers.sections);
    symbols = std::move (headers.symbols);
  }

  const elf_section *
  find (const std::string &name) const
  {
    for (const elf_section &s : sections)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  std::string
  section_name (unsigned index) const
  {
    if (index == 0)
      return "UND";
    if (index == 0xfff1)
      return "ABS";
    if (index == 0xfff2)
      return "COM";
    return index < sections.size () ? sections[index].name : "?";
  }

  // The CIE and FDE records of a frame section, each without the
  // DW_CFA_nop padding at its end.
  std::vector<std::string>
  frame_records (const elf_section &s) const
  {
    std::vector<std::string> records;
    for (uint64_t at = 0; at + 4 <= s.size;)
      {
        uint64_t length = word (s.offset + at, 4);
        if (length == 0 || at + 4 + length > s.size)
          break;
        std::string body = bytes.substr (s.offset + at + 4, length);
        while (!body.empty () && body.back () == '\0')
          body.pop_back ();
        records.push_back (body);
        at += 4 + length;
      }
    return records;
  }

  // Symbols other than section symbols, as comparable text.
  std::multiset<std::string>
  symbol_rows () const
  {
    std::multiset<std::string> rows;
    for (size_t i = 1; i < symbols.size (); i++)
      {
        const elf_symbol &s = symbols[i];
        if ((s.info & 15) == 3)  // STT_SECTION
          continue;
        rows.insert (s.name + " value=" + std::to_string (s.value) + " size=" + std::to_string (s.size)
                     + " info=" + std::to_string (s.info) + " other=" + std::to_string (s.other) + " in "
                     + section_name (s.shndx));
      }
    return rows;
  }

  // The relocations that apply to section TARGET, with symbols by name
  // (a section symbol by its section's name).
  std::vector<std::string>
  relocation_rows (const std::string &target) const
  {
    std::vector<std::string> rows;
    for (const elf_section &s : sections)
      {
        if (s.type != 4 || s.info >= sections.size () || sections[s.info].name != target)  // SHT_RELA
          continue;
        uint64_t entry = is64 ? 24 : 12;
        for (uint64_t at = s.offset; at + entry <= s.offset + s.size; at += entry)
          {
            uint64_t offset = word (at, is64 ? 8 : 4);
            uint64_t info = word (at + (is64 ? 8 : 4), is64 ? 8 : 4);
            int64_t addend = static_cast<int64_t> (word (at + (is64 ? 16 : 8), is64 ? 8 : 4));
            if (!is64)
              addend = static_cast<int32_t> (addend);
            uint64_t symbol = is64 ? info >> 32 : info >> 8;
            uint64_t type = is64 ? info & 0xffffffff : info & 0xff;
            std::string name = "?";
            if (symbol < symbols.size ())
              {
                const elf_symbol &sym = symbols[symbol];
                name = (sym.info & 15) == 3 ? section_name (sym.shndx) : sym.name;
              }
            rows.push_back (std::to_string (offset) + " type " + std::to_string (type) + " " + name + " + "
                            + std::to_string (addend));
          }
      }
    return rows;
  }
};

struct c_target
{
  const char *triple;
  // What clang passes to an external assembler for the target
  // (clang -### -fno-integrated-as).
  std::vector<std::string> options;
  // Dialects without POWER4 encode branch hints in the y bit, where clang
  // always writes the two "at" bits.
  bool y_bit_hints;
  bool elfv1;
};

const c_target targets[] = {
  // clang passes nothing for FreeBSD; tessa's default 64-bit dialect then
  // lacks the POWER4 instructions clang emits (mfocrf), so the target gets
  // the options clang gives the same CPU on Linux.
  {"powerpc64-unknown-freebsd14.4", {"-a64", "-mppc64", "-mbig-endian", "-many"}, true, false},
  {"powerpc64-linux-gnu", {"-a64", "-mppc64", "-mbig-endian", "-many"}, true, true},
  {"powerpc64le-linux-gnu", {"-a64", "-mppc64", "-mlittle-endian", "-mpower8"}, false, false},
  {"powerpc-linux-gnu", {"-a32", "-mppc", "-mbig-endian", "-many"}, true, false},
};

const char *const sources[] = {"bignum", "builtins", "compile", "eval", "lex", "main", "parse", "util", "value", "vm"};

// Why the code bytes of clang's object (REF) and tessa's (OUR) may differ at
// one word: code-alignment padding (tessa pads with the group-ending nop or
// branches over the padding where clang writes nops) or, in y-bit dialects,
// the hint bits of a conditional branch. Empty when the words must agree.
std::string
allowed_difference (uint32_t ref, uint32_t our, bool y_bit_hints)
{
  if (ref == 0x60000000 && (our == 0x60420000 || (our >> 26) == 18))
    return "padding";
  if (y_bit_hints && (ref >> 26) == 16 && (our >> 26) == 16 && ((ref ^ our) & ~0x00600000u) == 0)
    return "hint";
  if (y_bit_hints && (ref >> 26) == 19 && (our >> 26) == 19 && ((ref ^ our) & ~0x00600000u) == 0)
    return "hint";
  return "";
}

// A triple as a test name: letters and digits, the rest '_'.
std::string
test_name (const char *triple)
{
  std::string name;
  for (const char *p = triple; *p; p++)
    name += isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
  return name;
}

class CProgram : public ::testing::TestWithParam<c_target>
{
};

TEST_P (CProgram, AssemblesClangOutputToClangsObjects)
{
  const c_target &target = GetParam ();
  scratch_dir dir;
  std::string base = std::string (CPROG_BUILD_DIR) + "/" + target.triple + "/";
  int padding = 0, hints = 0;
  for (const char *source : sources)
    {
      SCOPED_TRACE (std::string (target.triple) + " " + source);
      std::vector<std::string> args = target.options;
      args.insert (args.end (), {"-o", dir.file (std::string (source) + ".o"), base + source + ".s"});
      run_result r = tessa (args, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      elf_file ref (base + source + ".ref.o");
      elf_file our (dir.file (std::string (source) + ".o"));

      for (const elf_section &rs : ref.sections)
        {
          if ((rs.flags & 2) == 0)  // only what is loaded
            continue;
          SCOPED_TRACE (rs.name);
          const elf_section *os = our.find (rs.name);
          ASSERT_NE (os, nullptr);
          EXPECT_EQ (os->type, rs.type);
          EXPECT_EQ (os->flags, rs.flags);
          if (rs.name == ".eh_frame")
            {
              // tessa pads every record to 4 bytes, clang the last one to 8
              // as well: the records agree once their padding is set aside.
              EXPECT_EQ (os->align, 4u);
              EXPECT_EQ (our.frame_records (*os), ref.frame_records (rs));
              EXPECT_EQ (our.relocation_rows (rs.name), ref.relocation_rows (rs.name));
              continue;
            }
          EXPECT_EQ (os->size, rs.size);
          EXPECT_EQ (os->align, rs.align);
          EXPECT_EQ (os->entsize, rs.entsize);
          EXPECT_EQ (our.relocation_rows (rs.name), ref.relocation_rows (rs.name));
          if (rs.type == 8 || os->size != rs.size)  // SHT_NOBITS
            continue;
          bool code = (rs.flags & 4) != 0;
          for (uint64_t at = 0; at < rs.size; at += code ? 4 : 1)
            {
              if (!code)
                {
                  ASSERT_EQ (our.bytes[os->offset + at], ref.bytes[rs.offset + at]) << "at " << at;
                  continue;
                }
              uint32_t rw = ref.word (rs.offset + at, 4), ow = our.word (os->offset + at, 4);
              if (rw == ow)
                continue;
              std::string why = allowed_difference (rw, ow, target.y_bit_hints);
              ASSERT_NE (why, "") << std::hex << "at 0x" << at << ": clang " << rw << ", tessa " << ow;
              (why == "padding" ? padding : hints)++;
            }
        }
      // tessa's extra sections are empty: .data and .bss of every object.
      for (const elf_section &os : our.sections)
        {
          if ((os.flags & 2) != 0 && ref.find (os.name) == nullptr)
            {
              EXPECT_EQ (os.size, 0u) << os.name;
            }
        }

      // clang's ELFv1 objects keep an unused undefined .TOC.; tessa drops
      // it when nothing refers to it.
      std::multiset<std::string> ref_symbols = ref.symbol_rows ();
      if (target.elfv1)
        ref_symbols.erase (".TOC. value=0 size=0 info=16 other=0 in UND");
      EXPECT_EQ (our.symbol_rows (), ref_symbols);
    }
  // The differences are the ones named, in the targets that have them.
  EXPECT_EQ (hints > 0, target.y_bit_hints);
  EXPECT_EQ (padding > 0, std::string (target.triple) == "powerpc64le-linux-gnu");
}

INSTANTIATE_TEST_SUITE_P (Targets, CProgram, ::testing::ValuesIn (targets),
                          [] (const auto &info) { return test_name (info.param.triple); });

// The rows of the line table of OBJECT, with the unit's version.
std::vector<std::string>
line_rows (const std::string &object)
{
  std::vector<std::string> rows;
  std::string text = tool_output ("/usr/bin/llvm-dwarfdump", {"--debug-line", object});
  for (size_t at = 0; at < text.size ();)
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      std::string line = text.substr (at, end - at);
      if (line.rfind ("0x0", 0) == 0 || line.find ("version:") != std::string::npos)
        rows.push_back (line);
      at = end + 1;
    }
  return rows;
}

// With -g, clang's .file/.loc directives give the line table clang's own
// assembler makes: same rows (address, line, column, file, flags).
class CProgramLines : public ::testing::TestWithParam<c_target>
{
};

TEST_P (CProgramLines, LineTablesEqualClangs)
{
  const c_target &target = GetParam ();
  scratch_dir dir;
  std::string base = std::string (CPROG_BUILD_DIR) + "/" + target.triple + "/";
  for (const char *source : {"lex", "vm"})
    {
      SCOPED_TRACE (std::string (target.triple) + " " + source);
      std::vector<std::string> args = target.options;
      std::string object = dir.file (std::string (source) + ".o");
      args.insert (args.end (), {"-o", object, base + source + ".g.s"});
      run_result r = tessa (args, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      std::vector<std::string> ours = line_rows (object);
      EXPECT_GT (ours.size (), 100u);
      EXPECT_EQ (ours, line_rows (base + source + ".g.ref.o"));
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, CProgramLines, ::testing::Values (targets[2], targets[3]),
                          [] (const auto &info) { return test_name (info.param.triple); });

// The program's objects, assembled by tessa, linked against the Debian
// cross C library and run under qemu, print what the host build prints.
// ld.lld links the little-endian and the 32-bit objects; the 64-bit
// big-endian Linux objects are ELFv1 (function descriptors), which ld.lld
// does not link, so zelk links them. (FreeBSD has no C library here.)
struct run_target
{
  const char *triple;
  std::vector<std::string> options;
  const char *qemu;
  const char *loader;
  bool divide_routines;
  std::vector<std::string> zelk_options;   // empty: linked by ld.lld
};

const run_target run_targets[] = {
  {"powerpc64le-linux-gnu", {"-a64", "-mppc64", "-mlittle-endian", "-mpower8"}, "qemu-ppc64le", "/lib64/ld64.so.2",
   false, {}},
  {"powerpc-linux-gnu", {"-a32", "-mppc", "-mbig-endian", "-many"}, "qemu-ppc", "/lib/ld.so.1", true, {}},
  {"powerpc64-linux-gnu", {"-a64", "-mppc64", "-mbig-endian", "-many"}, "qemu-ppc64", "/lib64/ld64.so.1", false,
   {"-melf64ppc"}},
};

class CProgramRuns : public ::testing::TestWithParam<run_target>
{
};

TEST_P (CProgramRuns, LinkedProgramPrintsWhatTheHostBuildPrints)
{
  const run_target &target = GetParam ();
  std::string sysroot = std::string ("/usr/") + target.triple;
  std::string lib = sysroot + "/lib/";
  std::string qemu = std::string ("/usr/bin/") + target.qemu;
  ASSERT_TRUE (installed ({lib + "crt1.o", qemu}));
  scratch_dir dir;
  std::string base = std::string (CPROG_BUILD_DIR) + "/" + target.triple + "/";
  std::vector<std::string> link = {"-o", dir.file ("mica"), "--dynamic-linker", target.loader, lib + "crt1.o",
                                   lib + "crti.o"};
  std::vector<std::string> inputs (std::begin (sources), std::end (sources));
  if (target.divide_routines)
    inputs.push_back ("runtime/divide");
  for (const std::string &source : inputs)
    {
      std::string object = dir.file (source.substr (source.rfind ('/') + 1) + ".o");
      std::vector<std::string> args = target.options;
      args.insert (args.end (), {"-o", object, base + source + ".s"});
      run_result r = tessa (args, dir.path ());
      ASSERT_EQ (r.status, 0) << source << ": " << r.err;
      link.push_back (object);
    }
  link.insert (link.end (), {"-L" + lib, "-lc", lib + "crtn.o"});
  std::string linker = "/usr/bin/ld.lld";
  if (!target.zelk_options.empty ())
    {
      // The C library's libc.so names the loader by a path of its own
      // system; the cross library's copy is named here.
      linker = program_path ("zelk");
      link.insert (link.begin (), target.zelk_options.begin (), target.zelk_options.end ());
      link.insert (link.end () - 1, lib + "ld64.so.1");
    }
  run_result linked = run_program (linker, link);
  ASSERT_EQ (linked.status, 0) << linked.err;

  run_result host = run_program (std::string (CPROG_BUILD_DIR) + "/host/mica", {});
  ASSERT_EQ (host.status, 0) << host.err;
  run_result ran = run_program (qemu, {"-L", sysroot, dir.file ("mica")});
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, host.out);
  EXPECT_NE (host.out.find ("all engines agree"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (Targets, CProgramRuns, ::testing::ValuesIn (run_targets),
                          [] (const auto &info) { return test_name (info.param.triple); });

// A plain .file makes the FILE symbol at the head of the table; a second
// one renames it (the locals after it came from one file).
TEST (CProgramFileSymbol, OneFileSymbolAtTheHead)
{
  scratch_dir dir;
  write_file (dir.file ("f.s"), ".text\nf: nop\n.file \"t.c\"\n.file \"longer-name.c\"\n");
  run_result r = tessa ({"-o", "f.o", "f.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  elf_file object (dir.file ("f.o"));
  ASSERT_GE (object.symbols.size (), 2u);
  EXPECT_EQ (object.symbols[1].name, "longer-name.c");
  EXPECT_EQ (object.symbols[1].info, 4u);  // STB_LOCAL, STT_FILE
  EXPECT_EQ (object.symbols[1].shndx, 0xfff1u);
  int files = 0;
  for (const elf_symbol &s : object.symbols)
    files += (s.info & 15) == 4;
  EXPECT_EQ (files, 1);
}

}  // namespace

namespace
{
// A function alias (__attribute__ ((alias))) is an equate of the function.
// Called from another object it is entered at the local entry point, which
// the alias must carry in its st_other, as it carries the type and size.
TEST (CProgramAlias, CallThroughAnAliasRuns)
{
  const std::string sysroot = "/usr/powerpc64le-linux-gnu";
  const std::string lib = sysroot + "/lib/";
  ASSERT_TRUE (installed ({lib + "crt1.o", "/usr/bin/qemu-ppc64le"}));
  scratch_dir dir;
  // The callee reads a global through the TOC, so it needs r2 set up.
  write_file (dir.file ("a.c"), "int counter = 41;\n"
                                "int real_fn (int x) { return x + counter; }\n"
                                "int alias_fn (int) __attribute__ ((alias (\"real_fn\")));\n");
  write_file (dir.file ("b.c"), "int printf (const char *, ...);\n"
                                "int alias_fn (int);\n"
                                "int main (void) { printf (\"%d\\n\", alias_fn (1)); return 0; }\n");
  std::vector<std::string> link = {"-o", dir.file ("prog"), "--dynamic-linker", "/lib64/ld64.so.2", lib + "crt1.o",
                                   lib + "crti.o"};
  for (const std::string name : {"a", "b"})
    {
      run_result cc = run_program ("/usr/bin/clang", {"--target=powerpc64le-linux-gnu", "-O2", "-S", "-fPIC", "-fno-addrsig", "-o",
                                                      dir.file (name + ".s"), dir.file (name + ".c")});
      ASSERT_EQ (cc.status, 0) << cc.err;
      run_result r = tessa ({"-a64", "-mppc64", "-mlittle-endian", "-mpower8", "-o", name + ".o", name + ".s"},
                            dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      link.push_back (dir.file (name + ".o"));
    }
  elf_file object (dir.file ("a.o"));
  const elf_symbol *real = nullptr, *alias = nullptr;
  for (const elf_symbol &s : object.symbols)
    {
      if (s.name == "real_fn")
        real = &s;
      else if (s.name == "alias_fn")
        alias = &s;
    }
  ASSERT_NE (real, nullptr);
  ASSERT_NE (alias, nullptr);
  EXPECT_EQ (alias->value, real->value);
  EXPECT_EQ (alias->size, real->size);
  EXPECT_EQ (alias->info, 0x12u);  // STB_GLOBAL, STT_FUNC
  EXPECT_EQ (alias->other, real->other);
  EXPECT_EQ (alias->other & 0xe0, 0x60u);  // local entry 8 bytes in

  link.insert (link.end (), {"-L" + lib, "-lc", lib + "crtn.o"});
  run_result linked = run_program ("/usr/bin/ld.lld", link);
  ASSERT_EQ (linked.status, 0) << linked.err;
  run_result ran = run_program ("/usr/bin/qemu-ppc64le", {"-L", sysroot, dir.file ("prog")});
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, "42\n");
}
}
