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
}
