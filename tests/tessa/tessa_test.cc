// tessa end to end: its command line, the output format the options choose
// (checked with llvm-readelf), the messages of small sources, and the crash
// report.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace
{
// Relative names in the arguments resolve in CWD, so messages show short names such as m.s that
// the rows can spell out in full. The C locale keeps the texts, the system's error strings among
// them, the same whatever the host's language.
run_result
tessa (const std::vector<std::string> &args, const std::string &cwd, const std::string &input = "")
{
  run_options options;
  options.cwd = cwd;
  options.input = input;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("tessa", args, options);
}

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t
count_of (const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
    ++n;
  return n;
}

bool
file_exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

// Strips the newlines at the end first, so a text that ends in empty lines still gives the last
// line before them. A text of one line comes back without its newline.
std::string
last_line (const std::string &text)
{
  std::string t = text;
  while (!t.empty () && t.back () == '\n')
    t.pop_back ();
  size_t nl = t.rfind ('\n');
  return nl == std::string::npos ? t : t.substr (nl + 1);
}

TEST (tessa_cli, version_and_configuration)
{
  scratch_dir dir;
  run_result v = tessa ({"--version"}, dir.path ());
  EXPECT_EQ (v.status, 0);
  EXPECT_EQ (v.out.substr (0, v.out.find ('\n')), "Veltra assembler (Veltra Corvane) 2.44");
  EXPECT_EQ (last_line (v.out), "This assembler was configured for a target of `powerpc64-unknown-freebsd14.4'.");

  run_result c = tessa ({"--dump-config"}, dir.path ());
  EXPECT_EQ (c.status, 0);
  // --dump-config writes to standard error, not standard output, which is why the checks here read
  // err. The -le and -a32 runs compare the last line alone, where the chosen object format stands.
  EXPECT_EQ (c.err, "alias = powerpc64-unknown-freebsd14.4\ncanonical = powerpc64-unknown-freebsd14.4\n"
                    "cpu-type = powerpc64\noxel-target = elf64-powerpc-freebsd\n");
  EXPECT_EQ (last_line (tessa ({"-le", "--dump-config"}, dir.path ()).err), "oxel-target = elf64-powerpcle-freebsd");
  EXPECT_EQ (last_line (tessa ({"-a32", "--dump-config"}, dir.path ()).err), "oxel-target = elf32-powerpc-freebsd");

  run_result v2 = tessa ({"-v", "-V", "--version"}, dir.path ());
  // With -v and -V given together the banner must still appear once, not once for each option.
  EXPECT_EQ (count_of (v2.err, "Veltra assembler version 2.44 (powerpc64-unknown-freebsd14.4) using OXEL version "
                               "(Veltra Corvane) 2.44\n"),
             1u);
}

TEST (tessa_cli, help_texts)
{
  scratch_dir dir;
  run_result h = tessa ({"--help"}, dir.path ());
  EXPECT_EQ (h.status, 0);
  EXPECT_EQ (h.out.rfind ("Usage: ", 0), 0u);
  // The pieces begin with a newline, which pins each one to the start of a line, and the one with
  // @FILE also pins that the PowerPC options follow it directly.
  for (const char *line : {
         "\n  --execstack             require executable stack for this object\n",
         "\n  --compress-debug-sections[={none|zlib|zlib-veltra|zlib-gabi|zstd}]\n"
         "                          compress DWARF debug sections\n"
         "                          Default: none\n",
         "\n  --elf-stt-common=[no|yes] (default: no)\n"
         "                          generate ELF common symbols with STT_COMMON type\n",
         "\n  --listing-lhs-width     set the width in words of the output data column of\n"
         "                          the listing\n",
         "\n  @FILE                   read options from FILE\nPowerPC options:\n",
         "\nReport bugs to ",
       })
    EXPECT_NE (h.out.find (line), std::string::npos) << line;

  run_result t = tessa ({"--target-help"}, dir.path ());
  EXPECT_EQ (t.status, 0);
  EXPECT_EQ (t.out.rfind ("PowerPC options:\n-a32                    generate ELF32/XCOFF32\n"
                          "-a64                    generate ELF64/XCOFF64\n",
                          0),
             0u);
  EXPECT_NE (t.out.find ("\n-mppc, -mppc32, -m603, -m604\n                        generate code for PowerPC 603/604\n"),
             std::string::npos);
  EXPECT_EQ (last_line (t.out), "-ppc476-workaround      warn if emitting data to code sections");
}

// The header of an empty object in the format each set of options chooses.
struct format_case
{
  std::vector<std::string> options;
  const char *elf_class;
  const char *data;
  const char *machine;
  const char *flags;
};

// Gives the text after the first FIELD and colon in the listing, without leading blanks: a line "
// Class:   ELF64" gives ELF64. A field that is absent gives an empty string, which then fails the
// comparison in the caller.
std::string
header_field (const std::string &listing, const std::string &field)
{
  std::istringstream in (listing);
  for (std::string line; std::getline (in, line);)
    {
      size_t at = line.find (field + ":");
      if (at == std::string::npos)
        continue;
      std::string value = line.substr (at + field.size () + 1);
      value.erase (0, value.find_first_not_of (' '));
      return value;
    }
  return "";
}

TEST (tessa_output, empty_source_in_every_format)
{
  // The empty list and the -a64 -mbig-endian row must agree, as the configured target is 64-bit
  // big endian. -mrelocatable is the one option here that shows in the flags. -a32 appears with
  // big endian alone because its little-endian format is refused, as
  // option_errors_keep_an_existing_output checks.
  const format_case cases[] = {
    {{}, "ELF64", "2's complement, big endian", "PowerPC64", "0x0"},
    {{"-le"}, "ELF64", "2's complement, little endian", "PowerPC64", "0x0"},
    {{"-a32"}, "ELF32", "2's complement, big endian", "PowerPC", "0x0"},
    {{"-a32", "-mrelocatable"}, "ELF32", "2's complement, big endian", "PowerPC", "0x10000"},
    {{"-a64", "-mppc64", "-mbig-endian", "-many"}, "ELF64", "2's complement, big endian", "PowerPC64", "0x0"},
    {{"-a64", "-mppc64", "-mlittle-endian", "-mpower8"}, "ELF64", "2's complement, little endian", "PowerPC64",
     "0x0"},
    {{"-a32", "-mppc", "-mbig-endian", "-many"}, "ELF32", "2's complement, big endian", "PowerPC", "0x0"},
  };
  scratch_dir dir;
  write_file (dir.file ("empty.s"), "");
  for (const format_case &c : cases)
    {
      std::string label;
      for (const std::string &o : c.options)
        label += o + " ";
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "out.o", "empty.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 0) << label << r.err;
      EXPECT_EQ (r.err, "") << label;
      run_result h = run_program ("/usr/bin/llvm-readelf", {"-h", dir.file ("out.o")});
      ASSERT_EQ (h.status, 0) << label << h.err;
      EXPECT_EQ (header_field (h.out, "Class"), c.elf_class) << label;
      EXPECT_EQ (header_field (h.out, "Data"), c.data) << label;
      EXPECT_EQ (header_field (h.out, "Type"), "REL (Relocatable file)") << label;
      EXPECT_EQ (header_field (h.out, "Machine"), c.machine) << label;
      EXPECT_EQ (header_field (h.out, "OS/ABI"), "UNIX - FreeBSD") << label;
      EXPECT_EQ (header_field (h.out, "Flags"), c.flags) << label;
      // The name is reused by the next row; a leftover object would let a run that wrote nothing
      // pass the header checks.
      unlink (dir.file ("out.o").c_str ());
    }
}

TEST (tessa_output, option_errors_keep_an_existing_output)
{
  struct
  {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
    {{"-a64", "-mvle"}, "Error: the use of -mvle requires -a32.\n"},
    {{"-mvle", "-le", "-a32"}, "Error: the use of -mvle requires big endian.\n"},
    {{"-mraw"}, "Error: invalid switch -mraw\n"},
    {{"--nops=8x"}, "Error: --nops needs a numeric argument\n"},
    {{"--size-check=bogus"}, "Fatal error: Invalid --size-check= option: `bogus'\n"},
    {{"--elf-stt-common=maybe"}, "Fatal error: Invalid --elf-stt-common= option: `maybe'\n"},
    {{"--compress-debug-sections=lz4"}, "Fatal error: Invalid --compress-debug-sections option: `lz4'\n"},
    {{"--multibyte-handling=no"}, "Fatal error: unexpected argument to --multibyte-input-option: 'no'\n"},
    {{"--emulation=x"}, "Fatal error: emulations not handled in this configuration\n"},
    {{"-alx"}, "Fatal error: invalid listing option `x'\n"},
    {{"--debug-prefix-map", "foo"}, "Fatal error: invalid argument 'foo' to -fdebug-prefix-map\n"},
    {{"--gdwarf-cie-version=2"}, "Fatal error: Invalid --gdwarf-cie-version `2'\n"},
    {{"-gx"}, "Fatal error: unknown option `-gx'\n"},
    // The 32-bit FreeBSD format has no little-endian twin.
    {{"-a32", "-le"}, "Fatal error: selected target format 'elf32-powerpcle-freebsd' unknown\n"},
  };
  scratch_dir dir;
  write_file (dir.file ("empty.s"), "");
  for (auto &c : cases)
    {
      // No -o is given, so the default output a.out is at stake. It is written afresh with known
      // text for each row and must still hold that text after the failed run, so a bad option has
      // to be rejected before the output is touched.
      write_file (dir.file ("a.out"), "keep me");
      std::vector<std::string> args = c.args;
      args.push_back ("empty.s");
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 1) << c.message;
      // The header has no file name in front of it, unlike that of an error found while reading a
      // source, such as "m.s: Assembler messages:" in small_sources.
      EXPECT_EQ (r.err.rfind ("Assembler messages:\n", 0), 0u) << r.err;
      // A search rather than an exact match, because a run may print more than the row's message:
      // -mraw gives a second error, which is checked after the loop.
      EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
      EXPECT_EQ (read_file (dir.file ("a.out")), "keep me") << c.message;
    }
  write_file (dir.file ("a.out"), "keep me");
  run_result r = tessa ({"-mraw", "empty.s"}, dir.path ());
  EXPECT_NE (r.err.find ("Error: unrecognized option `-mraw'\n"), std::string::npos);
}

TEST (tessa_output, input_that_is_the_output_is_kept)
{
  scratch_dir dir;
  // The source holds nothing but a comment, so it would assemble without an error; the failure has
  // to come from the name clash, and the text must survive although it is also the output's name.
  write_file (dir.file ("x.s"), "# source\n");
  run_result r = tessa ({"-o", "x.s", "x.s"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("Fatal error: The input 'x.s' and output 'x.s' files are the same\n"), std::string::npos);
  EXPECT_EQ (read_file (dir.file ("x.s")), "# source\n");
  // A device named as both is no such conflict.
  EXPECT_EQ (tessa ({"-o", "/dev/null", "/dev/null"}, dir.path ()).status, 0);
}

struct source_case
{
  const char *name;
  std::string source;
  std::vector<std::string> options;
  int status;
  std::string err;  // exact standard error
};

TEST (tessa_messages, small_sources)
{
  const source_case cases[] = {
    {"unknown directive", "\n.nosuch\n .NoSuch x\n", {}, 1,
     "m.s: Assembler messages:\nm.s:2: Error: unknown pseudo-op: `.nosuch'\n"
     "m.s:3: Error: unknown pseudo-op: `.nosuch'\n"},
    {"junk after a digit", "01:\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: junk at end of line, first unrecognized character is `0'\n"},
    {"junk character", " ,\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: junk at end of line, first unrecognized character is `,'\n"},
    {"missing final newline", ".machine push", {}, 0,
     "m.s: Assembler messages:\nm.s: Warning: end of file not at end of a line; newline inserted\n"},
    {"missing final newline without warnings", ".machine push", {"-W"}, 0, ""},
    {"warnings made errors", ".machine push", {"--fatal-warnings"}, 1,
     "m.s: Assembler messages:\nm.s: Warning: end of file not at end of a line; newline inserted\n"
     "m.s: Error: 1 warning, treating warnings as errors\n"},
    {"end stops reading", ".end\n.nosuch\n", {}, 0, ""},
    {"comment keeps line numbers", "/* one\ntwo\nthree */\n.nosuch\n", {}, 1,
     "m.s: Assembler messages:\nm.s:4: Error: unknown pseudo-op: `.nosuch'\n"},
    {"hash comment line", "# c ; .nosuch\n", {}, 0, ""},
    {"separator", ".machine push ; .nosuch\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: unknown pseudo-op: `.nosuch'\n"},
    {"bang starts a comment under -msolaris", ".machine push ! x\n", {"-msolaris"}, 0, ""},
    {"bang is junk otherwise", ".machine push ! x\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: junk at end of line, first unrecognized character is `!'\n"},
    {"machine stack underflow", ".machine pop\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: .machine stack underflow\n"},
    {"invalid machine", ".machine foo\n", {}, 1, "m.s: Assembler messages:\nm.s:1: Error: invalid machine `foo'\n"},
    {"machine names any case", ".machine PUSH\n.machine Power9\n.machine pop\n", {}, 0, ""},
    {"unknown mnemonic", "bogus 1,2\n", {}, 1, "m.s: Assembler messages:\nm.s:1: Error: unrecognized opcode: `bogus'\n"},
    {"known mnemonic in any case", " NOP\n", {}, 0, ""},
    {"each use of a mnemonic meets the machine then in force",
     "\tvaddubm 1,2,3\n.machine altivec\n\tvaddubm 1,2,3\n.machine power4\n\tvaddubm 1,2,3\n"
     ".machine altivec\n\tVADDUBM 1,2,3\n",
     {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: unrecognized opcode: `vaddubm'\n"
     "m.s:5: Error: unrecognized opcode: `vaddubm'\n"},
    {"label then a statement", "here: .nosuch\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: unknown pseudo-op: `.nosuch'\n"},
    {"local label too large", "2147483648:\n", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Error: local label too large near 147483648:\n"},
    {"unterminated string", "bogus \"abc\n", {"-f"}, 1,
     "m.s: Assembler messages:\nm.s:1: Warning: missing closing `\"'\nm.s:1: Error: unrecognized opcode: `bogus'\n"},
    {"no app marker reads raw", "#NO_APP\n  .nosuch   # x\n", {}, 1,
     "m.s: Assembler messages:\nm.s:2: Error: unknown pseudo-op: `.nosuch'\n"},
    {"raw last line without newline", "#NO_APP\n.nosuch", {}, 1,
     "m.s: Assembler messages:\nm.s:1: Warning: end of file not at end of a line; newline inserted\n"
     "m.s:2: Error: unknown pseudo-op: `.nosuch'\n"},
    {"raw line longer than the buffer", "#NO_APP\n.nosuch" + std::string (100000, ' ') + "x\n.nosuch2\n", {}, 1,
     "m.s: Assembler messages:\nm.s:2: Error: unknown pseudo-op: `.nosuch'\n"
     "m.s:3: Error: unknown pseudo-op: `.nosuch2'\n"},
    {"app block to the end of the file", "#NO_APP\n#APP\n .nosuch # x\n", {}, 1,
     "m.s: Assembler messages:\nm.s:3: Error: unknown pseudo-op: `.nosuch'\n"},
    {"app block is scrubbed", "#NO_APP\n#APP\n .nosuch   # x\n#NO_APP\n.nosuch2\n", {}, 1,
     "m.s: Assembler messages:\nm.s:3: Error: unknown pseudo-op: `.nosuch'\n"
     "m.s:5: Error: unknown pseudo-op: `.nosuch2'\n"},
  };
  scratch_dir dir;
  for (const source_case &c : cases)
    {
      write_file (dir.file ("m.s"), c.source);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "m.o", "m.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.err, c.err) << c.name;
      EXPECT_EQ (r.status, c.status) << c.name;
      // An object must exist exactly when the status is 0: a run with just a warning writes one,
      // and the same source under --fatal-warnings does not.
      EXPECT_EQ (file_exists (dir.file ("m.o")), c.status == 0) << c.name;
      // Removed so that the next row's existence check does not see this row's object.
      unlink (dir.file ("m.o").c_str ());
    }
}

TEST (tessa_messages, inputs_and_header)
{
  scratch_dir dir;
  write_file (dir.file ("a.s"), ".nosuch\n");
  write_file (dir.file ("b.s"), "\n.nosuch\n");
  run_result two = tessa ({"a.s", "b.s"}, dir.path ());
  // The header appears once, with the name of the first file, while the messages that follow name
  // their own file and count lines from 1 in it.
  EXPECT_EQ (two.err, "a.s: Assembler messages:\na.s:1: Error: unknown pseudo-op: `.nosuch'\n"
                      "b.s:2: Error: unknown pseudo-op: `.nosuch'\n");
  EXPECT_FALSE (file_exists (dir.file ("a.out")));

  // A lone "-" and no file argument at all both mean standard input, which messages call {standard
  // input}.
  for (std::vector<std::string> args : {std::vector<std::string>{"-"}, std::vector<std::string>{}})
    {
      run_result in = tessa (args, dir.path (), "\n.x\n");
      EXPECT_EQ (in.err, "{standard input}: Assembler messages:\n{standard input}:2: Error: unknown pseudo-op: `.x'\n");
    }

  write_file (dir.file ("opts"), "-o from-file.o a.s");
  run_result at = tessa ({"@opts"}, dir.path ());
  // Status 1 with an error in a.s shows that the words of the option file were taken as arguments,
  // as a.s is not named on the command line itself.
  EXPECT_EQ (at.status, 1);
  EXPECT_NE (at.err.find ("a.s:1: Error"), std::string::npos);

  write_file (dir.file ("ok.s"), "\n");
  write_file (dir.file ("opts2"), "-o from-file.o ok.s");
  EXPECT_EQ (tessa ({"@opts2"}, dir.path ()).status, 0);
  EXPECT_TRUE (file_exists (dir.file ("from-file.o")));

  // Text after .end is not read, also not as the start of the next file.
  write_file (dir.file ("e.s"), ".end\n.nosuch\n");
  // ok.s holds just a newline, so an unknown pseudo-op here could come only from the text after
  // .end in e.s leaking through.
  EXPECT_EQ (tessa ({"e.s", "ok.s"}, dir.path ()).err, "");

  run_result missing = tessa ({"-o", "x.o", "nope.s"}, dir.path ());
  EXPECT_EQ (missing.status, 1);
  EXPECT_EQ (missing.err, "Assembler messages:\nError: can't open nope.s for reading: No such file or directory\n");
}

TEST (tessa_messages, multibyte_warnings_stop_after_ten)
{
  scratch_dir dir;
  std::string source = "# ";
  // Twelve two-byte characters make 24 bytes outside ASCII. Warnings go by byte, 0xc3 and 0xa9 in
  // turn, so the ten that are printed cover five characters, and five of them name 0xc3. The bytes
  // stand in a comment, which is checked too.
  for (int i = 0; i < 12; ++i)
    source += "\xc3\xa9";
  source += "\n";
  write_file (dir.file ("m.s"), source);
  run_result r = tessa ({"--multibyte-handling=warn", "m.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (count_of (r.err, "Warning: multibyte character (0xc3) encountered in m.s"), 5u) << r.err;
  EXPECT_EQ (count_of (r.err, "Warning: multibyte character ("), 10u);
  EXPECT_EQ (count_of (r.err, "Warning: further multibyte character warnings suppressed\n"), 1u);
  EXPECT_EQ (tessa ({"m.s"}, dir.path ()).err, "");
}

TEST (tessa_messages, machine_stack_and_statistics)
{
  scratch_dir dir;
  std::string pushes;
  for (int i = 0; i < 101; ++i)
    pushes += ".machine push\n";
  write_file (dir.file ("m.s"), pushes);
  run_result r = tessa ({"m.s"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "m.s: Assembler messages:\nm.s:101: Error: .machine stack overflow\n");

  write_file (dir.file ("s.s"), "\n");
  run_result s = tessa ({"--statistics", "s.s"}, dir.path ());
  EXPECT_EQ (s.status, 0);
  EXPECT_NE (s.err.find (": total time in assembly: "), std::string::npos);
  EXPECT_NE (s.err.find ("pseudo-op table hash statistics:\n\t"), std::string::npos);
}

// A tessa blocked on a pipe gets SIGSEGV: it reports an internal error and
// removes the output it had created.
TEST (tessa_crash, signal_is_an_internal_error)
{
  scratch_dir dir;
  // in feeds tessa's standard input and err carries its standard error back. The parent keeps
  // in[1] open without writing, so tessa sees neither data nor end of file and stays in its read.
  int in[2], err[2];
  ASSERT_EQ (pipe (in), 0);
  ASSERT_EQ (pipe (err), 0);
  std::string program = program_path ("tessa");
  std::string output = dir.file ("crash.o");
  pid_t pid = fork ();
  ASSERT_GE (pid, 0);
  if (pid == 0)
    {
      dup2 (in[0], 0);
      dup2 (err[1], 2);
      // The child drops the ends it does not use; with its own copy of in[1] it would hold open
      // the writing side of its own input.
      close (in[1]);
      close (err[0]);
      execl (program.c_str (), "tessa", "-o", output.c_str (), (char *) nullptr);
      // Reached if exec fails. _exit ends the child without running the test program's exit
      // handlers or flushing its copied output buffers a second time.
      _exit (127);
    }
  close (in[0]);
  // With the parent's copy closed, tessa holds the last writing end of err, so the read loop below
  // gets end of file when tessa exits. Left open, that loop would never end.
  close (err[1]);
  // Wait until the output exists: tessa is then reading its input.
  for (int i = 0; i < 500 && !file_exists (output); ++i)
    usleep (10000);
  // The wait above lasts about 5 seconds at most, 500 times 10 ms; without an output there would
  // be nothing whose removal could be checked.
  ASSERT_TRUE (file_exists (output));
  usleep (50000);
  kill (pid, SIGSEGV);
  std::string text;
  char buffer[512];
  // Reads to end of file before waiting for the child, so a long message could not fill the pipe
  // and block tessa while the parent sits in waitpid.
  for (ssize_t n; (n = read (err[0], buffer, sizeof buffer)) > 0;)
    text.append (buffer, n);
  int status;
  waitpid (pid, &status, 0);
  close (in[1]);
  close (err[0]);
  // A normal exit, not death by the signal, shows that tessa caught SIGSEGV and left through its
  // own path.
  EXPECT_TRUE (WIFEXITED (status));
  EXPECT_EQ (WEXITSTATUS (status), 1);
  EXPECT_EQ (text, "Assembler messages:\nInternal error (Segmentation fault).\nPlease report this bug.\n");
  EXPECT_FALSE (file_exists (output));
}

// Command-line symbols, MRI .common and section statements, and symbols a
// thread-local relocation reaches: each row's messages on stderr (empty for
// none), its status, and, for an object written, a line llvm-readelf -s
// gives for it.
TEST (tessa_cli, defsym_mri_common_and_thread_local_symbols)
{
  struct row
  {
    std::vector<std::string> args;
    const char *source;
    int status;
    const char *messages;
    // The piece runs from the value and size columns to the name. In the first .common row the
    // value 8 is the operand after the comma and the size 24 comes from .space; limit=0x10 shows
    // as 10 because values are printed in hexadecimal.
    const char *symbol;         // a piece of an llvm-readelf -s line, or null
  } rows[] = {
    {{"--defsym", "limit=0x10"}, " .quad limit\n", 0, "", "0000000000000010     0 NOTYPE  LOCAL  DEFAULT   ABS limit"},
    // The first --defsym of a name wins; the source may still set it.
    {{"--defsym", "n=1", "--defsym", "n=2"}, " .quad n\n", 0, "", "0000000000000001     0 NOTYPE  LOCAL  DEFAULT   ABS n"},
    {{"--defsym", "n=1"}, "n = 5\n .quad n\n", 0, "", "0000000000000005     0 NOTYPE  LOCAL  DEFAULT   ABS n"},
    {{"--defsym", "n"}, "", 1, "Fatal error: bad defsym; format is --defsym name=value\n", nullptr},
    // MRI .common: the space after it grows the block; the alignment is
    // its ELF value.
    {{"-M"}, " .common blk,8\n .space 24\n", 0, "", "0000000000000008    24 OBJECT  GLOBAL DEFAULT   COM blk"},
    {{"-M"}, "blk: .quad 0\n .common blk\n", 1, "a.s:2: Error: symbol `blk' is already defined\n", nullptr},
    {{"-M"}, " .section foo,bar baz\n .quad 0\n", 1, "a.s:1: Error: MRI mode not supported for this target\n",
     nullptr},
    {{}, " .text\n .type f,@function\nf: blr\n .data\n .quad f@dtprel\n", 1,
     "Error: Accessing function `f' as thread-local object\n", nullptr},
    {{}, " .data\nv: .quad 0\n .quad v@dtprel\n", 1, "Error: Accessing `v' as thread-local object\n", nullptr},
    {{}, " .section .tdata,\"awT\"\nt: .quad 0\n .quad t@dtprel\n .quad x@dtprel\n", 0, "",
     "0000000000000000     0 TLS     GLOBAL DEFAULT   UND x"},
  };
  scratch_dir dir;
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.source);
      write_file (dir.file ("a.s"), r.source);
      // Rows share a.out; without this the symbol check could read the object of an earlier row.
      unlink (dir.file ("a.out").c_str ());
      std::vector<std::string> args = r.args;
      args.push_back ("a.s");
      run_result t = tessa (args, dir.path ());
      EXPECT_EQ (t.status, r.status) << t.err;
      if (*r.messages == '\0')
        EXPECT_EQ (t.err, "");
      else
        {
          EXPECT_NE (t.err.find (r.messages), std::string::npos) << t.err;
          // "rror: " matches both "Error: " and "Fatal error: ", so this counts errors of either
          // kind and makes sure the one found above stands alone.
          EXPECT_EQ (count_of (t.err, "rror: "), 1u) << t.err;
        }
      if (r.symbol != nullptr)
        {
          run_result s = run_program ("/usr/bin/llvm-readelf", {"-s", "-W", dir.file ("a.out")});
          EXPECT_NE (s.out.find (r.symbol), std::string::npos) << s.out;
        }
    }
}

// In a VLE section the 32-bit X-form rows the VLE instruction set keeps
// assemble and disassemble like and, xor, lwzx and stwx.
TEST (tessa_cli, vle_keeps_the_x_form_rows)
{
  struct row
  {
    const char *source;
    // The bytes, a tab and the disassembly. The operands may come back in another spelling: 0x80
    // is printed as 128. "not 4,3" is nor with the source register given twice, so its third byte
    // differs from that of "nor 4,3,5", and the disassembler shows the short name.
    const char *listing;
  } rows[] = {
    {"and 4,3,5", "7c 64 28 38 \tand     r4,r3,r5"},
    {"or 4,3,5", "7c 64 2b 78 \tor      r4,r3,r5"},
    {"nor 4,3,5", "7c 64 28 f8 \tnor     r4,r3,r5"},
    {"not 4,3", "7c 64 18 f8 \tnot     r4,r3"},
    {"mtcrf 0x80,3", "7c 68 01 20 \tmtcrf   128,r3"},
    {"mtcr 3", "7c 6f f1 20 \tmtcr    r3"},
    {"lwzux 3,4,5", "7c 64 28 6e \tlwzux   r3,r4,r5"},
    {"stwux 3,4,5", "7c 64 29 6e \tstwux   r3,r4,r5"},
    {"dcbf 3,4", "7c 03 20 ac \tdcbf    r3,r4"},
    {"cmpw 3,4", "7c 03 20 00 \tcmpw    r3,r4"},
  };
  scratch_dir dir;
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.source);
      write_file (dir.file ("v.s"), std::string (" .section .text.vle,\"axv\"\n ") + r.source + "\n");
      // -mvle needs -a32 and big endian, as the rows of option_errors_keep_an_existing_output
      // show, so all three are given.
      run_result t = tessa ({"-a32", "-mbig", "-mvle", "v.s"}, dir.path ());
      ASSERT_EQ (t.status, 0) << t.err;
      run_result d = run_program ("vistra", {"-d", dir.file ("a.out")});
      ASSERT_EQ (d.status, 0) << d.err;
      // The section holds this one instruction, so it stands at offset 0. The newline at the end
      // makes the operands match up to the end of the line.
      EXPECT_NE (d.out.find (std::string ("   0:\t") + r.listing + "\n"), std::string::npos) << d.out;
    }
}
}
