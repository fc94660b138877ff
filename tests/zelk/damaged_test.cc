// zelk on damaged inputs: a truncated object and a damaged archive stop the
// link with their messages and leave the output alone. Kept in a file of
// its own so that the sanitizer build of the hostile-input tests compiles
// nothing else of the link tests.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");

// Damaged inputs stop the link with a message; the file at the output
// name stays as it was.
TEST (zelk_link_damaged, truncated_object_and_damaged_archive)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  write_file (dir.file ("t.s"), ".text\nnop\n.data\n.long 5\n");
  ASSERT_EQ (run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "t.s",
                                                 "-o", "t.o" }, opts).status, 0);
  write_file (dir.file ("trunc.o"), read_file (dir.file ("t.o")).substr (0, 100));
  write_file (dir.file ("bad.a"), "!<arch>\n/               0           0     0     0       99999     `\n");
  struct row
  {
    const char *input;
    std::string err;
  };
  const row rows[] = {
    { "trunc.o", ": trunc.o: file not recognized: file truncated\n" },
    { "bad.a", ":bad.a: file format not recognized; treating as linker script\n" + zelk + ":bad.a:1: syntax error\n" },
  };
  for (const row &r : rows)
    {
      write_file (dir.file ("out"), "keep me");
      run_result res = run_program (zelk, { r.input, "--oformat", "binary", "-o", "out" }, opts);
      EXPECT_EQ (res.err, zelk + r.err) << r.input;
      EXPECT_EQ (res.status, 1) << r.input;
      EXPECT_EQ (read_file (dir.file ("out")), "keep me") << r.input;
    }
}

// Inputs damaged in ways that once crashed the linker or sent it to the
// allocator with sizes from their headers: each link ends with its
// messages and status 1, and no output is left.
TEST (zelk_link_damaged, hostile_inputs_end_with_a_message)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  const std::string fixtures = FIXTURE_DIR "/hostile/";
  const std::string z = zelk + ": ";
  struct row
  {
    const char *input;
    bool whole_archive;
    std::string err;
  };
  const row rows[] = {
    { "zelk-shared-bad-debug-line-reloc.o", false,
      z + "powerpc:common architecture of input file `@F' is incompatible with powerpc:common64 output\n"
      + z + "@F(.debug_line): relocation \".debug_line_str+0x0 (type R_PPC_ADDR32)\" goes out of range\n"
      + z + "@F: file class ELFCLASS32 incompatible with ELFCLASS64\n"
      + z + "final link failed: file in wrong format\n" },
    { "zelk-shared-huge-section.o", false,
      z + "warning: @F has a section extending past end of file\n"
      + z + "error: @F(.text) is too large (0xffffffffffff bytes)\n"
      + z + "can not edit toc: file truncated\n"
      + z + "@F(.text): section extends past end of file\n" },
    { "huge-rela-text.o", false,
      z + "warning: @F has a section extending past end of file\n"
      + z + "can not size stub section: file truncated\n"
      + z + "final link failed: file truncated\n" },
    { "zelk-whole-archive-flipped.a", true,
      z + "powerpc:common architecture of input file `@F(be32.o)' is incompatible with powerpc:common64 output\n"
      + z + "powerpc:common architecture of input file `@F(c32.o)' is incompatible with powerpc:common64 output\n"
      + z + "error in @F(c32.o)(.eh_frame); no .eh_frame_hdr table will be created\n"
      + z + "@F(c32.o)(.eh_frame): relocation \".text+0x4 (type R_PPC_REL32)\" goes out of range\n"
      + z + "@F(c32.o): file class ELFCLASS32 incompatible with ELFCLASS64\n"
      + z + "final link failed: file in wrong format\n" },
    { "zelk-whole-archive-huge-section.a", true,
      z + "warning: @F(uncompr.ref.o) has a section extending past end of file\n"
      + z + "error: @F(uncompr.ref.o)(.text) is too large (0x8000000240 bytes)\n"
      + z + "can not edit toc: file truncated\n"
      + z + "@F(uncompr.ref.o)(.text): section extends past end of file\n" },
  };
  for (const row &r : rows)
    {
      std::string input = fixtures + r.input;
      std::vector<std::string> args = { "-shared", "-o", "out" };
      if (r.whole_archive)
        args.push_back ("--whole-archive");
      args.push_back (input);
      run_result res = run_program (zelk, args, opts);
      std::string err = r.err;
      for (size_t at = err.find ("@F"); at != std::string::npos; at = err.find ("@F", at + input.size ()))
        err.replace (at, 2, input);
      EXPECT_EQ (res.err, err) << r.input;
      EXPECT_EQ (res.status, 1) << r.input;
      EXPECT_FALSE (std::filesystem::exists (dir.file ("out"))) << r.input;
    }
}

// A global symbol whose name lies past the end of its string table: the
// entering stops at it with the table's message, the same whether the
// object is entered alone or read ahead among many objects (where names
// are taken straight from the table once the table is checked).
TEST (zelk_link_damaged, symbol_name_past_its_string_table)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  auto assemble = [&] (const std::string &stem, const std::string &text) {
    write_file (dir.file (stem + ".s"), text);
    return run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", stem + ".s",
                                              "-o", stem + ".o" }, opts).status == 0;
  };
  ASSERT_TRUE (assemble ("bad", "\t.abiversion 2\n\t.text\n\t.globl good_f\ngood_f:\n\tblr\n\t.globl bad_name\n"
                                "bad_name:\n\tblr\n\t.data\n\t.quad filler_3\n"));
  elf_headers h = read_elf_headers (dir.file ("bad.o"), true);
  ASSERT_TRUE (h.ok);
  const elf_section_header *symtab = h.find (".symtab");
  ASSERT_NE (symtab, nullptr);
  size_t index = 0;
  while (index < h.symbols.size () && h.symbols[index].name != "bad_name")
    index++;
  ASSERT_LT (index, h.symbols.size ());
  std::string bytes = read_file (dir.file ("bad.o"));
  size_t at = symtab->offset + index * symtab->entsize;
  ASSERT_LE (at + 4, bytes.size ());
  const uint32_t offset = 0x7fffff;
  for (int i = 0; i < 4; i++)
    bytes[at + i] = (char) (offset >> (24 - 8 * i));
  write_file (dir.file ("bad.o"), bytes);

  // Objects big enough and many enough to be read ahead.
  std::vector<std::string> many;
  for (int i = 0; i < 20; i++)
    {
      std::string n = std::to_string (i);
      ASSERT_TRUE (assemble ("filler" + n, "\t.abiversion 2\n\t.data\n\t.globl filler_" + n + "\nfiller_" + n
                                               + ":\n\t.quad good_f\n\t.space 40000\n"));
      many.push_back ("filler" + n + ".o");
      if (i == 9)
        many.push_back ("bad.o");
    }
  const std::string message = "bad.o: invalid string offset " + std::to_string (offset) + " >= ";
  for (const std::vector<std::string> &inputs : { std::vector<std::string> { "bad.o" }, many })
    {
      std::string first;
      for (const char *threads : { "1", "" })
        {
          run_options o = opts;
          o.env = { { "VELTRA_TEST_THREADS", threads } };
          std::vector<std::string> args = { "-e", "good_f", "-o", "out" };
          args.insert (args.end (), inputs.begin (), inputs.end ());
          run_result res = run_program (zelk, args, o);
          EXPECT_EQ (res.status, 1) << inputs.size () << " inputs, threads '" << threads << "'";
          EXPECT_NE (res.err.find (message), std::string::npos) << res.err;
          EXPECT_NE (res.err.find ("for section `.strtab'"), std::string::npos) << res.err;
          if (*threads == '1')
            first = res.err;
          else
            EXPECT_EQ (res.err, first) << inputs.size () << " inputs";
          EXPECT_FALSE (std::filesystem::exists (dir.file ("out")));
        }
    }
}
}  // namespace

namespace
{
// Version scripts cut off by a syntax error, as the script fuzzer made them:
// the patterns read before the error (plain, escaped, C++, and the code
// symbols .foo that each plain name also names) never join the tree, and
// nothing they own may be lost (a sanitizer build reports it at exit).
TEST (zelk_link_damaged, fuzz_found_version_scripts_end_with_a_message)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  write_file (dir.file ("t.s"), ".text\n.globl foo\nfoo: blr\n");
  ASSERT_EQ (run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "t.s",
                                                 "-o", "t.o" }, opts).status, 0);
  struct row
  {
    const char *text;
    std::string err;
  };
  const row rows[] = {
    { "V1 { global: foo; b\\ar; extern \"C++\" { \"x::y\"; };\n  local: baz\n",
      zelk + ":v.ver:3: syntax error in VERSION script\n" },
    { "{ foo; bar; baz };", zelk + ":v.ver:1: syntax error in VERSION script\n" },
    { "V1 { global: foo; } V2 { qux; ) ;\n",
      zelk + ": unable to find version dependency `V2'\n" + zelk + ":v.ver:1: syntax error in VERSION script\n" },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.text);
      write_file (dir.file ("v.ver"), r.text);
      run_result res = run_program (zelk, { "-shared", "--version-script=v.ver", "-o", "out", "t.o" }, opts);
      EXPECT_EQ (res.status, 1);
      EXPECT_EQ (res.err, r.err);
      EXPECT_FALSE (std::filesystem::exists (dir.file ("out")));
    }
}
}  // namespace
