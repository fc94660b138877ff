// The driver as a user sees it: messages, version and help, emulation
// choice, and what a failed link leaves on disk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"

namespace
{
// Messages start with the path the program was run by, so expected texts are built from this
// string rather than from a fixed name.
const std::string zelk = program_path ("zelk");

run_result
run (const std::vector<std::string> &args, const run_options &opts = {})
{
  return run_program (zelk, args, opts);
}

// An option alone is not an input: with no arguments and with only -w the result is the same
// single message, on stderr, with exit status 1.
TEST (zelk_driver, no_input_files)
{
  for (const auto &args : { std::vector<std::string> {}, std::vector<std::string> { "-w" } })
    {
      run_result r = run (args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.err, zelk + ": no input files\n");
    }
}

TEST (zelk_driver, version_and_emulations)
{
  run_result v = run ({ "--version" });
  EXPECT_EQ (v.status, 0);
  // Only the first line is compared. Adding 1 keeps the newline in the comparison; if the output
  // had none, npos + 1 wraps to 0 and the comparison fails against an empty string instead of
  // throwing.
  EXPECT_EQ (v.out.substr (0, v.out.find ('\n') + 1), "Veltra zelk (Veltra Corvane) 2.44\n");
  EXPECT_EQ (v.err, "");

  run_result big_v = run ({ "-V" });
  EXPECT_EQ (big_v.status, 0);
  // Unlike --version above, the whole of stdout is compared, so the order and indentation of the
  // emulations count too.
  EXPECT_EQ (big_v.out, "Veltra zelk (Veltra Corvane) 2.44\n"
                        "  Supported emulations:\n"
                        "   elf64ppc_fbsd\n"
                        "   elf64ppc\n"
                        "   elf32ppc_fbsd\n"
                        "   elf32ppc\n");
}

TEST (zelk_driver, emulation_names)
{
  const std::string unknown = ": unrecognised emulation mode: %s\n"
                              "Supported emulations: elf64ppc_fbsd elf64ppc elf32ppc_fbsd elf32ppc\n";
  struct row
  {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string bad;   // the name reported unknown, or empty when accepted
  };
  // No row gives an input file, so an accepted emulation shows itself by the run getting as far as
  // "no input files". The rows fix that names are case-sensitive, that -mips2 does not choose an
  // emulation and leaves ZELKEMULATION in force, and that a valid -m wins over a bad
  // ZELKEMULATION, which then goes unreported.
  const row rows[] = {
    { { "-mfoo" }, {}, "foo" },
    { { "-m", "ELF32PPC" }, {}, "ELF32PPC" },
    { { "-m", "vzelkelf32ppc" }, {}, "" },
    { { "-melf32ppc" }, {}, "" },
    { { "-mips2" }, { { "ZELKEMULATION", "nope" } }, "nope" },
    { { "-melf64ppc" }, { { "ZELKEMULATION", "nope" } }, "" },
  };
  for (const row &r : rows)
    {
      run_options opts;
      opts.env = r.env;
      run_result res = run (r.args, opts);
      EXPECT_EQ (res.status, 1);
      if (r.bad.empty ())
        EXPECT_EQ (res.err, zelk + ": no input files\n") << r.args[0];
      else
        {
          std::string want = unknown;
          // The 2 is the length of "%s": for -mfoo the first line becomes ": unrecognised
          // emulation mode: foo".
          want.replace (want.find ("%s"), 2, r.bad);
          EXPECT_EQ (res.err, zelk + want) << r.args[0];
        }
    }
  // The 32-bit emulations link: an empty input reads as an empty script,
  // and the output is a 32-bit file of the emulation's format.
  scratch_dir dir;
  write_file (dir.file ("in.o"), "");
  for (const char *emulation : { "elf32ppc", "elf32ppc_fbsd" })
    {
      run_result res = run ({ "-m", emulation, dir.file ("in.o"), "-o", dir.file ("out") });
      EXPECT_EQ (res.status, 0);
      EXPECT_EQ (res.err, zelk + ": warning: cannot find entry symbol _start; not setting start address\n");
      std::string bytes = read_file (dir.file ("out"));
      // Stops the test here on a short file, since the checks below index into the header.
      ASSERT_GT (bytes.size (), 20u);
      // After the magic, 1 is the 32-bit class and 2 is big-endian data. The literal is split
      // after \x7f because the E would otherwise be read as another hex digit of the escape.
      EXPECT_EQ (bytes.substr (0, 6), std::string ("\x7f" "ELF\x01\x02", 6)) << emulation;
      // Byte 7 of an ELF header is the OS ABI: 0 for none, 9 for FreeBSD. It is what tells the two
      // emulations' outputs apart here.
      EXPECT_EQ (bytes[7], std::string (emulation) == "elf32ppc" ? 0 : 9) << emulation;
    }
  run_result missing = run ({ "-m" });
  EXPECT_EQ (missing.err, zelk + ": missing argument to -m\n");
  EXPECT_EQ (missing.status, 1);
}

TEST (zelk_driver, help_layout)
{
  run_result r = run ({ "--help" });
  ASSERT_EQ (r.status, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ (r.out.rfind ("Usage: " + zelk + " [options] file...\nOptions:\n", 0), 0u);
  // Each text is looked for separately, so their order is not checked. Descriptions begin at
  // column 30; the -Bstatic names run past it, so their description moves to a line of its own
  // with 30 spaces before it.
  for (const char *line : {
         "  -a KEYWORD                  Shared library control for HP/UX compatibility\n",
         "  -dc, -dp                    Force common symbols to be defined\n",
         "  -r, -i, --relocatable       Generate relocatable output\n",
         "  --default-script FILE, -dT  Read default linker script\n",
         "  --unique [=SECTION]         Don't merge input [SECTION | orphan] sections\n",
         "  --sysroot=<DIRECTORY>       Override the default sysroot location\n",
         "  -Bstatic, -dn, -non_shared, -static\n                              Do not link against shared libraries\n",
         "  @FILE                       Read options from FILE\n",
         "ELF emulations:\n",
         "  -z defs                     Report unresolved symbols in object files\n",
         "  --build-id[=STYLE]          Generate build ID note\n"
         "                                Styles: none,md5,sha1,uuid,0xHEX\n",
         "  -z notext                   Don't treat DT_TEXTREL in output as error (default)\n",
         "  -z nomemory-seal            Don't mark oject to be memory sealed (default)\n",
         ": supported emulations: elf64ppc_fbsd elf64ppc elf32ppc_fbsd elf32ppc\n",
       })
    EXPECT_NE (r.out.find (line), std::string::npos) << line;
  // Hidden rows never show.
  EXPECT_EQ (r.out.find ("noinhibit_exec"), std::string::npos);
  EXPECT_EQ (r.out.find ("add-needed"), std::string::npos);
}

TEST (zelk_driver, verbose_prints_the_script_in_use)
{
  scratch_dir dir;
  const std::string script = "SECTIONS { .text : { *(.text) } }\n";
  write_file (dir.file ("s.ld"), script);
  run_options opts;
  // Running in the scratch directory lets the script be named, and reported, as plain s.ld.
  opts.cwd = dir.path ();
  run_result r = run ({ "--verbose", "-dT", "s.ld" }, opts);
  const std::string bar = "\n==================================================\n";
  // The script is echoed unchanged between two bars. It ends in a newline and the bar begins with
  // one, so a blank line comes before the closing bar.
  EXPECT_NE (r.out.find ("opened script file s.ld\nusing external linker script: s.ld" + bar + script + bar),
             std::string::npos)
    << r.out;
  // With --verbose, having no input files is not an error.
  EXPECT_EQ (r.status, 0);
}

// Leaves out "." and "..", along with any other name starting with two dots, but keeps names such
// as ".tmp", so a hidden temporary would still be counted. The order is whatever readdir gives.
std::vector<std::string>
directory_entries (const std::string &path)
{
  std::vector<std::string> names;
  DIR *d = opendir (path.c_str ());
  while (dirent *e = readdir (d))
    if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
      names.push_back (e->d_name);
  closedir (d);
  return names;
}

TEST (zelk_driver, failed_link_leaves_the_existing_output_alone)
{
  scratch_dir dir;
  write_file (dir.file ("in.o"), "not linked");
  write_file (dir.file ("out"), "keep me");
  run_options opts;
  opts.cwd = dir.path ();
  run_result r = run ({ "-o", "out", "in.o" }, opts);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, zelk + ":in.o: file format not recognized; treating as linker script\n" + zelk
                      + ":in.o:1: syntax error\n");
  EXPECT_EQ (read_file (dir.file ("out")), "keep me");
  // No temporary stays behind.
  std::vector<std::string> names = directory_entries (dir.path ());
  // Just in.o and out, the two files written above.
  EXPECT_EQ (names.size (), 2u);

  // The clash is found before in.o is read as a script: the syntax error of the previous run does
  // not appear, and the file keeps its contents.
  run_result same = run ({ "-o", "in.o", "in.o" }, opts);
  EXPECT_EQ (same.err, zelk + ": input file 'in.o' is the same as output file\n");
  EXPECT_EQ (read_file (dir.file ("in.o")), "not linked");
}

TEST (zelk_driver, option_errors)
{
  struct row
  {
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is what follows the program's path, with %P where the path occurs again. Nothing here
  // creates y.o, yet the last two rows expect only the option message, so those checks come before
  // a missing input is reported.
  const row rows[] = {
    { { "--bogus" }, ": unrecognized option '--bogus'\n%P: use the --help option for usage information\n" },
    { { "--output" }, ": --output: missing argument\n%P: use the --help option for usage information\n" },
    { { "-)" }, ": group ended before it began (--help for usage)\n" },
    { { "--pop-state" }, ": no state pushed before popping\n" },
    { { "-r", "-shared" }, ": -r and -shared may not be used together\n" },
    { { "--unresolved-symbols=some" }, ": bad --unresolved-symbols option: some\n" },
    { { "--sort-section", "size" }, ": invalid section sorting option: size\n" },
    { { "-Ttext", "12zz" }, ": invalid hex number `12zz'\n" },
    { { "--max-cache-size=12x" }, ": invalid cache memory size: 12x\n" },
    { { "--section-start", ".text" }, ": invalid argument to option \"--section-start\"\n" },
    { { "--section-start", ".text=" }, ": missing argument(s) to option \"--section-start\"\n" },
    { { "--orphan-handling", "keep" }, ": invalid argument to option \"--orphan-handling\"\n" },
    { { "--demangle=klingon" }, ": unknown demangling style `klingon'\n" },
    { { "-a", "sometimes" }, ": unrecognized -a option `sometimes'\n" },
    { { "-F", "x", "y.o" }, ": -F may not be used without -shared\n" },
    { { "--no-define-common", "y.o" }, ": --no-define-common may not be used without -shared\n" },
  };
  for (const row &r : rows)
    {
      run_result res = run (r.args);
      std::string want = zelk + r.err;
      // Replaces each %P in turn, searching again from the start until none is left; the --bogus
      // row has one, at the start of its second line.
      for (size_t at; (at = want.find ("%P")) != std::string::npos;)
        want.replace (at, 2, zelk);
      EXPECT_EQ (res.err, want) << r.args[0];
      EXPECT_EQ (res.status, 1) << r.args[0];
    }
}

// The first three messages do not end the run: each is printed, in this order, and the link goes
// on until it finds no input files, all in one run.
TEST (zelk_driver, deferred_and_nonfatal_option_messages)
{
  run_result r = run ({ "--hash-size=0", "-Map", "", "-(" });
  EXPECT_EQ (r.err, zelk + ": --hash-size needs a numeric argument\n" + zelk
                      + ": no file/directory name provided for map output; ignored\n" + zelk
                      + ": missing --end-group; added as last command line option\n" + zelk
                      + ": no input files\n");
  EXPECT_EQ (r.status, 1);
  // Printing the sysroot succeeds without input files and shows the directory given on the same
  // command line.
  run_result sysroot = run ({ "--sysroot=/some/where", "--print-sysroot" });
  EXPECT_EQ (sysroot.out, "/some/where\n");
  EXPECT_EQ (sysroot.status, 0);
}
}
