// Symbol editing end to end: strip levels and section removal against
// llvm-strip and llvm-objcopy on clang objects, ld.lld executables and shared
// libraries and llvm-ar archives; the symbol options against llvm-objcopy;
// list and redefinition files, added symbols and the flag words with their
// messages; a stripped little-endian 64-bit program still running.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "transo-fixture.h"

namespace
{
// One copy made by us and by a peer with the same options; the differences
// the listings may show, each a line "+section NAME" (only ours has it),
// "-section NAME", "+symbol ROW" or "-symbol ROW" (ROW as listed: value,
// size, type, binding, visibility, section, name).
struct peer_case
{
  std::string file;
  std::vector<std::string> options;
  bool strip;  // strip against llvm-strip, else transo against llvm-objcopy
  std::vector<std::string> differences;
  // Linked files: our PowerPC vectors keep a section symbol for every
  // output section, which llvm's tools do not write.
  bool section_symbols = false;
};

class symbols_test : public transo_test
{
protected:
  // Runs every case with ours and the peer, lists all the outputs with one
  // llvm-readelf, and returns each case's differences. The peers are slow
  // to start: strip cases with one set of options strip all their copies
  // in place with one run of each program.
  std::vector<std::vector<std::string>> compare_with_peers (const std::vector<peer_case> &cases)
  {
    std::vector<std::string> outputs;
    std::map<std::vector<std::string>, std::vector<std::string>> strip_groups;
    for (size_t i = 0; i < cases.size (); i++)
      {
        const peer_case &c = cases[i];
        std::string ours = "o" + std::to_string (i), peer = "p" + std::to_string (i);
        outputs.push_back (ours);
        outputs.push_back (peer);
        if (c.strip)
          {
            std::string bytes = read_file (dir_.file (c.file));
            write_file (dir_.file (ours), bytes);
            write_file (dir_.file (peer), bytes);
            strip_groups[c.options].push_back (std::to_string (i));
            continue;
          }
        std::vector<std::string> a = c.options, b = c.options;
        a.insert (a.end (), {c.file, ours});
        b.insert (b.end (), {c.file, peer});
        run_result r = transo (a);
        EXPECT_EQ (r.status, 0) << c.file << ": " << r.err;
        r = run ("llvm-objcopy", b);
        EXPECT_EQ (r.status, 0) << c.file << ": " << r.err;
      }
    for (const auto &[options, numbers] : strip_groups)
      for (const char *program : {"strip", "llvm-strip"})
        {
          std::vector<std::string> args = options;
          for (const std::string &n : numbers)
            args.push_back ((program[0] == 's' ? "o" : "p") + n);
          run_result r = run (program, args);
          EXPECT_EQ (r.status, 0) << program << ": " << r.err;
        }
    std::map<std::string, listing> all = list_all (outputs);
    // Files of one output: the output itself, or its members.
    auto of = [&] (const std::string &name) {
      std::map<std::string, listing> members;
      for (const auto &[file, l] : all)
        if (file == name || file.rfind (name + "(", 0) == 0)
          members[file.substr (name.size ())] = l;
      return members;
    };
    std::vector<std::vector<std::string>> result;
    for (size_t i = 0; i < cases.size (); i++)
      {
        auto ours = of ("o" + std::to_string (i)), peer = of ("p" + std::to_string (i));
        EXPECT_FALSE (ours.empty ());
        std::set<std::string> lines;
        for (const auto &[member, l] : ours)
          {
            const listing &p = peer[member];
            // The string tables are laid out afresh: ours names sections in
            // .shstrtab, llvm's tools share .strtab.
            for (const auto &[name, row] : l.sections)
              if (name != ".shstrtab" && name != ".strtab" && p.sections.count (name) == 0)
                lines.insert ("+section " + name);
            for (const auto &[name, row] : p.sections)
              if (name != ".shstrtab" && name != ".strtab" && l.sections.count (name) == 0)
                lines.insert ("-section " + name);
            std::multiset<std::string> a (l.symbols.begin (), l.symbols.end ());
            std::multiset<std::string> b (p.symbols.begin (), p.symbols.end ());
            bool extra_section_symbols = false;
            for (const std::string &s : a)
              if (b.count (s) < a.count (s))
                {
                  if (cases[i].section_symbols && words_of (s).at (2) == "SECTION")
                    extra_section_symbols = true;
                  else
                    lines.insert ("+symbol " + s);
                }
            for (const std::string &s : b)
              if (a.count (s) < b.count (s))
                lines.insert ("-symbol " + s);
            EXPECT_EQ (extra_section_symbols, cases[i].section_symbols) << cases[i].file << " " << cases[i].options.size ();
          }
        result.emplace_back (lines.begin (), lines.end ());
      }
    return result;
  }
};

std::vector<std::string>
plus (std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert (a.end (), b.begin (), b.end ());
  std::sort (a.begin (), a.end ());
  return a;
}

// strip keeps the sections that are neither allocated nor debugging
// information when it strips everything; llvm-strip drops them.
const std::vector<std::string> kept_by_strip_all = {"+section .comment", "+section .llvm_addrsig",
                                                    "+section .note.GNU-stack"};

TEST_F (symbols_test, StripLevelsMatchPeers)
{
  for (const char *name : {"be64g.o", "be32g.o", "le32g.o", "be64dwo.o", "prog.exe", "prog.so", "syms.o"})
    put (name);
  ASSERT_EQ (run ("llvm-ar", {"rc", "lib.a", "be64g.o", "be32g.o"}).status, 0);

  std::vector<peer_case> cases;
  for (std::string object : {"be64g.o", "be32g.o", "le32g.o"})
    {
      cases.push_back ({object, {}, true, kept_by_strip_all});
      for (const char *option : {"-g", "--strip-unneeded", "-x", "-X"})
        cases.push_back ({object, {option}, true, {}});
      cases.push_back ({object, {"-N", "f", "-N", "_start"}, true, {}});
      // strip -K keeps the relocations against the kept symbols.
      cases.push_back ({object, {"-K", "g", "-K", "s", "-K", "_start"}, true,
                        plus (kept_by_strip_all, {"+section .rela.text"})});
      cases.push_back ({object, {"-R", ".data"}, true, kept_by_strip_all});
      // llvm-strip --only-keep-debug also strips everything else, so the
      // debugging copy is compared with llvm-objcopy's.
      if (object != "be32g.o")
        cases.push_back ({object, {"--only-keep-debug"}, false, {}});
    }
  cases.push_back ({"lib.a", {}, true, kept_by_strip_all});
  cases.push_back ({"lib.a", {"-g"}, true, {}});
  cases.push_back ({"be64dwo.o", {"--strip-dwo"}, false, {}});
  cases.push_back ({"be64dwo.o", {"--extract-dwo"}, false, {}});
  cases.push_back ({"syms.o", {"-x"}, true, {}});
  cases.push_back ({"syms.o", {"-X"}, true, {}});
  for (const char *linked : {"prog.exe", "prog.so"})
    {
      cases.push_back ({linked, {}, true, {"+section .comment"}});
      cases.push_back ({linked, {"--strip-unneeded"}, true, {}});
      for (std::vector<std::string> options :
           std::vector<std::vector<std::string>> {{"-g"}, {"-x"}, {"-X"}, {"-N", "f", "-N", "_start"}})
        cases.push_back ({linked, options, true, {}, true});
      cases.push_back ({linked, {"-R", ".data"}, true, {"+section .comment"}});
      cases.push_back ({linked, {"-K", "g", "-K", "s", "-K", "_start"}, true, {"+section .comment"}, true});
    }
  cases.push_back ({"prog.exe", {"--only-keep-debug"}, false, {}, true});
  // -j keeps the absolute section's file symbol out, as it is not one of
  // the sections copied.
  cases.push_back ({"prog.exe", {"-j", ".text"}, false, {"-symbol 0000000000000000 0 FILE LOCAL DEFAULT ABS prog.c"}, true});

  std::vector<std::vector<std::string>> found = compare_with_peers (cases);
  for (size_t i = 0; i < cases.size (); i++)
    {
      std::string options;
      for (const std::string &o : cases[i].options)
        options += " " + o;
      std::vector<std::string> expected = cases[i].differences;
      std::sort (expected.begin (), expected.end ());
      EXPECT_EQ (found[i], expected) << cases[i].file << options;
    }
}

// The symbol options on an object with symbols of every binding and
// visibility, against llvm-objcopy with the same options (several options
// that touch different symbols share one run).
TEST_F (symbols_test, SymbolOptionsMatchThePeerCopier)
{
  put ("syms.o");
  write_file (dir_.file ("redef"), "foo bar # renamed\nfa fb\n");
  // The second line's trailing word: ours warns and strips "helper", while
  // llvm-objcopy takes the whole line as one name.
  write_file (dir_.file ("strip-list"), "fa\n  helper   rubbish\n# comment\nwk\n");
  write_file (dir_.file ("main-gvar"), "gvar\nmain\n");
  write_file (dir_.file ("lvar"), "lvar\n");
  struct option_case
  {
    std::vector<std::string> options;
    std::vector<std::string> differences;
  };
  const std::vector<option_case> cases = {
    {{"-N", "fa", "-L", "foo", "-W", "gvar", "--globalize-symbol", "helper"}, {}},
    {{"-G", "main"}, {}},
    {{"--redefine-sym", "foo=bar", "--prefix-symbols=p_"}, {}},
    // --weaken weakens undefined symbols too; llvm-objcopy leaves them.
    {{"--localize-hidden", "--weaken"},
     {"+symbol 0000000000000000 0 NOTYPE WEAK DEFAULT UND ext", "-symbol 0000000000000000 0 NOTYPE GLOBAL DEFAULT UND ext"}},
    {{"--keep-file-symbols", "--strip-all", "-K", "main"}, {}},
    // Flags given replace the default global binding; llvm-objcopy keeps it.
    {{"--add-symbol", "new=.text:0x4,function", "--add-symbol", "sym=.text:0x10,function,global,before=main",
      "--add-symbol", "abs=0x20", "--rename-section", ".data=.mydata"},
     {"+symbol 0000000000000004 0 FUNC LOCAL DEFAULT .text new", "-symbol 0000000000000004 0 FUNC GLOBAL DEFAULT .text new"}},
    {{"-w", "-N", "f*", "-N", "!foo"}, {}},
    {{"--globalize-symbol", "helper", "-W", "helper"}, {}},
    {{"--redefine-syms", "redef", "--strip-symbols", "strip-list"},
     {"-symbol 0000000000000018 4 FUNC LOCAL DEFAULT .text helper"}},
    {{"--keep-global-symbols", "main-gvar", "--weaken-symbols", "lvar"}, {}},
    {{"--globalize-symbols", "lvar", "--localize-symbols", "main-gvar"}, {}},
    {{"--strip-unneeded-symbol", "foo", "--strip-unneeded"}, {}},
  };
  std::vector<peer_case> runs;
  for (const option_case &c : cases)
    runs.push_back ({"syms.o", c.options, false, c.differences});
  std::vector<std::vector<std::string>> found = compare_with_peers (runs);
  for (size_t i = 0; i < cases.size (); i++)
    {
      std::vector<std::string> expected = cases[i].differences;
      std::sort (expected.begin (), expected.end ());
      EXPECT_EQ (found[i], expected) << words_of (cases[i].options.at (0)).at (0) << " (case " << i << ")";
    }
}

// The cases and texts of the symbol editing that no peer shares.
TEST_F (symbols_test, SymbolEditingCases)
{
  put ("syms.o");
  auto names = [&] (const std::string &file) {
    std::vector<std::string> out;
    for (const std::string &row : list (dir_.file (file)).symbols)
      out.push_back (words_of (row).back () + " " + words_of (row).at (3));
    return out;
  };

  // A symbol a relocation names cannot be stripped by name; as an unneeded
  // symbol it stays silently.
  run_result r = transo ({"-N", "foo", "syms.o", "out.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("not stripping symbol `foo' because it is named in a relocation"));
  EXPECT_NE (access (dir_.file ("out.o").c_str (), F_OK), 0);

  // -G main: every other defined global or weak symbol becomes local, the
  // undefined one stays global; "sym" goes right before main; the list
  // file's extra word is warned about and its name still used.
  write_file (dir_.file ("list"), "fa\n  helper   rubbish\n\n");
  r = transo ({"-G", "main", "--add-symbol", "sym=.text:0x10,function,global,before=main", "--strip-symbols", "list",
               "--set-section-flags", ".x=a,l", "--add-section", ".x=list", "syms.o", "out.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("list:2: Ignoring rubbish found on this line"));
  // (The null symbol lists as "UND".)
  std::vector<std::string> expected = {"UND LOCAL", "syms.c LOCAL", ".Lconst LOCAL", ".data LOCAL", "lvar LOCAL",
                                       "x LOCAL",   "foo LOCAL",    "wk LOCAL",      "hid LOCAL",   "gvar LOCAL",
                                       "sym GLOBAL", "main GLOBAL", "ext GLOBAL"};
  EXPECT_EQ (names ("out.o"), expected);
  // "a" is "alloc" and "l" is "load", the first words they begin.
  EXPECT_EQ (words_of (list (dir_.file ("out.o")).sections.at (".x")).back (), "1");
  EXPECT_NE (elf_dump ({"-S", "out.o"}).find (".x                PROGBITS        0000000000000000"), std::string::npos);

  // An empty list file fails the copy without a word.
  write_file (dir_.file ("empty"), "");
  r = transo ({"--strip-symbols", "empty", "syms.o", "out2.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "");
  EXPECT_NE (access (dir_.file ("out2.o").c_str (), F_OK), 0);

  // Redefinition files and the flag words: the fatal texts.
  write_file (dir_.file ("one-name"), "foo # no new name\n");
  write_file (dir_.file ("garbage"), "foo bar baz\n");
  write_file (dir_.file ("unended"), "foo bar");
  write_file (dir_.file ("empty-line"), "foo bar\n\n");
  write_file (dir_.file ("lto"), "__gnu_lto_slim x\n");
  struct error_case
  {
    std::vector<std::string> options;
    std::vector<std::string> messages;
    const char *input = "syms.o";
  };
  put ("be64.o");
  const std::vector<error_case> errors = {
    {{"--redefine-syms", "one-name"}, {"one-name:1: missing new symbol name"}},
    {{"--redefine-syms", "garbage"}, {"garbage:1: garbage found at end of line"}},
    {{"--redefine-syms", "unended"}, {"unended:1: premature end of file"}},
    {{"--redefine-syms", "empty-line"}, {"empty-line:2: missing new symbol name"}},
    {{"--redefine-syms", "missing"},
     {"couldn't open symbol redefinition file missing (error: No such file or directory)"}},
    {{"--redefine-sym", "a=b", "--redefine-sym", "a=c"}, {"--redefine-sym: Multiple redefinition of symbol \"a\""}},
    {{"--redefine-sym", "a=b", "--redefine-sym", "c=b"},
     {"--redefine-sym: Symbol \"b\" is target of more than one redefinition"}},
    {{"--strip-symbols", "missing"}, {"'missing': No such file", "cannot open 'missing': No such file or directory"}},
    {{"--add-symbol", "y=.text:1,before=x"}, {"'before=x' not found"}, "be64.o"},
    // One entry per symbol: the second one placed before main finds none.
    {{"--add-symbol", "x=.text:1,before=main", "--add-symbol", "y=.text:1,before=main"}, {"'before=main' not found"}},
    // The last "before=" of an entry is the one it looks for.
    {{"--add-symbol", "y=.text:1,before=main,before=nosuch"}, {"'before=nosuch' not found"}},
    {{"--add-symbol", "x=.nosuch:1"}, {"Section .nosuch not found"}},
    {{"--add-symbol", "x=1,global,bogus"},
     {"unrecognized symbol flag `bogus'",
      "supported flags: local, global, export, debug, function, weak, section, constructor, warning, indirect, file, "
      "object, synthetic, indirect-function, unique-object, before=<othersym>"}},
    {{"--add-symbol", "x"}, {"bad format for --add-symbol"}},
    {{"--set-section-flags", ".x=alloc,lode"},
     {"unrecognized section flag `lode'",
      "supported flags: alloc, load, noload, readonly, debug, code, data, rom, exclude, contents, merge, strings, "
      "(COFF specific) share, (ELF x86-64 specific) large"}},
  };
  for (const error_case &c : errors)
    {
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {c.input, "bad.o"});
      r = transo (args);
      std::string text;
      for (const std::string &m : c.messages)
        text += said (m);
      EXPECT_EQ (r.status, 1) << c.messages[0];
      EXPECT_EQ (r.err, text);
      EXPECT_NE (access (dir_.file ("bad.o").c_str (), F_OK), 0) << c.messages[0];
    }
  EXPECT_EQ (read_file (dir_.file ("syms.o")), fixture ("syms.o"));
  EXPECT_TRUE (leftovers ().empty ());
}

// A little-endian 64-bit PowerPC program, read through the generic
// little-endian vector (no PowerPC vector of that byte order is recognised),
// keeps its machine when stripped and still runs.
TEST_F (symbols_test, StrippedLittleEndianProgramRuns)
{
  put ("lepro.exe");
  chmod (dir_.file ("lepro.exe").c_str (), 0755);
  run_result r = strip ({"lepro.exe"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("lepro.exe: architecture unknown for format elf64-little: cannot copy it safely", "strip"));
  r = strip ({"-I", "elf64-little", "lepro.exe"});
  ASSERT_EQ (r.status, 0) << r.err;
  listing l = list (dir_.file ("lepro.exe"));
  EXPECT_TRUE (l.symbols.empty ());
  EXPECT_EQ (l.sections.count (".debug_info"), 0u);
  EXPECT_NE (elf_dump ({"-h", "lepro.exe"}).find ("Machine:                           PowerPC64"), std::string::npos);
  r = run ("qemu-ppc64le", {"./lepro.exe"});
  EXPECT_EQ (r.status, 7) << r.err;
}
}
