// CTF through the link: clang's objects given ".ctf" sections by
// llvm-objcopy (dictionaries written by fixtures/ctf-link.py, or by the
// meridian fixtures' ctf-for-object.py where the symbol-type sections must
// match the objects' symbols), linked by zelk, the output's ".ctf" dumped by
// llvm-objcopy and read back by ctf-link.py. The linked CTF is in the
// host's byte order, which the expectations spell "le".
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ctf.h"
#include "elf/backend.h"
#include "run.h"
#include "zelk-suite.h"

namespace
{
const std::string python = "/usr/bin/python3";
const std::string ctf_link_py = FIXTURE_DIR "/ctf-link.py";
const std::string ctf_for_object_py = VELTRA_TEST_SOURCE_DIR "/meridian/fixtures/ctf-for-object.py";

const char a_source[] = "int counter;\n"
                        "int helper (int x) { return x + counter; }\n"
                        "int main (void) { return helper (1); }\n";
const char b_source[] = "int other = 4;\n"
                        "int twice (int x) { return 2 * x + other; }\n";

std::vector<std::string>
split_words (const std::string &line)
{
  std::istringstream in (line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back (w);
  return words;
}

// What of `llvm-readelf -S -s -l` must not change when the inputs carry
// CTF: every section but .ctf by name, type, address and size; every
// symbol but .ctf's section symbol; the program headers and the mapping.
std::string
layout_without_ctf (const std::string &text)
{
  std::istringstream in (text);
  std::string r;
  for (std::string line; std::getline (in, line);)
    {
      if (line.find ("There are ") == 0 || line.find (" contains ") != std::string::npos
          || line.find ("section headers, starting") != std::string::npos)
        continue;
      std::vector<std::string> w = split_words (line);
      size_t bracket = line.find ("] ");
      if (line.find ("  [") == 0 && bracket != std::string::npos && w.size () > 2 && w[0] != "[Nr]")
        {
          w = split_words (line.substr (bracket + 2));
          if (w[0] == ".ctf")
            continue;
          // The symbol and section-name tables grow by .ctf's entries.
          bool table = w[1] == "SYMTAB" || w[1] == "STRTAB";
          r += w[0] + " " + w[1] + " " + w[2] + " " + (w.size () > 4 && !table ? w[4] : "") + "\n";
          continue;
        }
      if (!w.empty () && w.back () == ".ctf")
        continue;
      if (!w.empty () && w[0].size () > 1 && w[0].back () == ':' && isdigit ((unsigned char) w[0][0]))
        w.erase (w.begin ());
      std::string joined;
      for (const std::string &x : w)
        if (x != ".ctf")
          joined += x + " ";
      r += joined + "\n";
    }
  return r;
}

class zelk_ctf_link : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    write_file (file ("a.c"), a_source);
    write_file (file ("b.c"), b_source);
    for (const char *f : { "a", "b" })
      {
        std::string c = std::string (f) + ".c";
        tool ("clang", { "--target=powerpc64-unknown-freebsd14.4", "-ffreestanding", "-O1", "-c", c, "-o",
                         std::string (f) + ".o" });
        tool ("clang", { "--target=powerpc64-unknown-freebsd14.4", "-ffreestanding", "-fPIC", "-O1", "-c", c,
                         "-o", std::string (f) + ".pic.o" });
        tool ("clang", { "--target=powerpc-unknown-freebsd14.4", "-ffreestanding", "-O1", "-c", c, "-o",
                         std::string (f) + ".32.o" });
      }
  }

  // OBJ with a .ctf section from ctf-link.py's ITEMS in ORDER, as OUT.
  static void
  give_ctf (const std::string &obj, const std::string &out, const std::string &order,
            const std::vector<std::string> &items)
  {
    std::vector<std::string> args { ctf_link_py, "make", out + ".ctf", order };
    args.insert (args.end (), items.begin (), items.end ());
    run_result r = run_program (python, args, { "", {}, dir_->path () });
    ASSERT_EQ (r.status, 0) << r.err;
    add_section (obj, out, out + ".ctf");
  }

  static void
  add_section (const std::string &obj, const std::string &out, const std::string &ctf)
  {
    tool ("llvm-objcopy", { "--add-section", ".ctf=" + ctf, obj, out });
  }

  // The output's .ctf as ctf-link.py reads it.
  static std::string
  ctf_of (const std::string &output)
  {
    tool ("llvm-objcopy", { "--dump-section", ".ctf=" + output + ".ctf", output });
    run_result r = run_program (python, { ctf_link_py, "show", output + ".ctf" }, { "", {}, dir_->path () });
    EXPECT_EQ (r.status, 0) << r.err;
    return r.out;
  }

  static void
  link_ok (const std::vector<std::string> &args)
  {
    run_result r = link (args);
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.err, "");
  }

  // The offset llvm-readelf gives NAME in OUTPUT's .dynstr, in decimal.
  static std::string
  dynstr_offset (const std::string &output, const std::string &name)
  {
    std::istringstream in (tool ("llvm-readelf", { "-p", ".dynstr", output }));
    for (std::string line; std::getline (in, line);)
      if (line.size () > name.size () && line.compare (line.size () - name.size () - 1, std::string::npos,
                                                       " " + name) == 0)
        {
          size_t open = line.find ('['), close = line.find (']');
          return std::to_string (std::stoul (line.substr (open + 1, close - open - 1), nullptr, 16));
        }
    ADD_FAILURE () << name << " not in .dynstr";
    return "";
  }
};

// Shared types come out once, in the host's order, whatever order the
// inputs were in and whether they were compressed; the .ctf is one section,
// not allocated and in no segment, and nothing else of the link changes.
TEST_F (zelk_ctf_link, one_ctf_section_holds_every_inputs_types_once)
{
  struct order_case
  {
    const char *a, *b;
  };
  const order_case cases[] = { { "le", "be" }, { "lez", "be" }, { "be", "bez" } };
  const std::string expected = "dict - version 4 flags 0x0e le\n"
                               "  type 1 integer int\n"
                               "  type 2 struct foo a:1@0,b:1@32\n"
                               "  type 3 struct bar x:1@0\n";
  link_ok ({ "-e", "main", "a.o", "b.o", "-o", "plain" });
  const std::string plain = layout_without_ctf (tool ("llvm-readelf", { "-S", "-s", "-l", "--wide", "plain" }));
  for (const order_case &c : cases)
    {
      SCOPED_TRACE (std::string (c.a) + " " + c.b);
      give_ctf ("a.o", "a-ctf.o", c.a, { "struct:foo:a,b", "var:counter" });
      give_ctf ("b.o", "b-ctf.o", c.b, { "struct:foo:a,b", "struct:bar:x", "var:other" });
      link_ok ({ "-e", "main", "a-ctf.o", "b-ctf.o", "-o", "out" });
      EXPECT_EQ (ctf_of ("out"), expected);
      std::string sections = tool ("llvm-readelf", { "-S", "-l", "--wide", "out" });
      std::istringstream in (sections);
      int count = 0;
      for (std::string line; std::getline (in, line);)
        {
          std::vector<std::string> w = split_words (line);
          if (line.find ("] .ctf ") != std::string::npos)
            {
              count++;
              // Name, type, address, offset, size, entry size, then the
              // flags when there are any: .ctf has none.
              w = split_words (line.substr (line.find ("] ") + 2));
              EXPECT_EQ (w.size (), 9u) << line;
              EXPECT_EQ (w[2], "0000000000000000");
            }
          else if (!w.empty () && isdigit ((unsigned char) w[0][0]) && w[0].size () == 2)
            {
              EXPECT_EQ (line.find (".ctf"), std::string::npos) << "in a segment: " << line;
            }
        }
      EXPECT_EQ (count, 1);
      EXPECT_EQ (layout_without_ctf (tool ("llvm-readelf", { "-S", "-s", "-l", "--wide", "out" })), plain);
    }
}

// A relocatable link also ends with one .ctf, which the final link of its
// output reads as any input's.
TEST_F (zelk_ctf_link, relocatable_output_has_one_ctf_that_links_again)
{
  give_ctf ("a.o", "a-r.o", "be", { "struct:foo:a,b" });
  give_ctf ("b.o", "b-r.o", "lez", { "struct:foo:a,b", "struct:bar:x" });
  link_ok ({ "-r", "a-r.o", "b-r.o", "-o", "r.o" });
  std::string sections = tool ("llvm-readelf", { "-S", "r.o" });
  size_t first = sections.find ("] .ctf ");
  ASSERT_NE (first, std::string::npos);
  EXPECT_EQ (sections.find ("] .ctf ", first + 1), std::string::npos) << sections;
  const std::string types = "  type 1 integer int\n"
                            "  type 2 struct foo a:1@0,b:1@32\n"
                            "  type 3 struct bar x:1@0\n";
  EXPECT_EQ (ctf_of ("r.o"), "dict - version 4 flags 0x0a le\n" + types);
  link_ok ({ "-e", "main", "r.o", "-o", "from-r" });
  EXPECT_EQ (ctf_of ("from-r"), "dict - version 4 flags 0x0e le\n" + types);
}

// Two units' different struct foo cannot share one dictionary: each unit
// gets its own under the shared parent, in a CTF archive.
TEST_F (zelk_ctf_link, conflicting_types_make_an_archive_of_units)
{
  give_ctf ("a.o", "a-foo.o", "le", { "cu:a.c", "struct:foo:a,b" });
  give_ctf ("b.o", "b-foo.o", "be", { "cu:b.c", "struct:foo:z" });
  link_ok ({ "-e", "main", "a-foo.o", "b-foo.o", "-o", "conflict" });
  tool ("llvm-objcopy", { "--dump-section", ".ctf=raw.ctf", "conflict" });
  std::string raw = read_file (file ("raw.ctf"));
  ASSERT_GE (raw.size (), 8u);
  EXPECT_EQ (raw.substr (0, 8), std::string ("\xeb\x3e\x62\xd7\xa4\xf2\x47\x8b", 8));
  EXPECT_EQ (ctf_of ("conflict"), "archive 3\n"
                                  "dict .ctf version 4 flags 0x0e le\n"
                                  "  type 1 integer int\n"
                                  "dict a.c version 4 flags 0x0e le unit a.c parent .ctf\n"
                                  "  type 1 struct foo a:1@0,b:1@32\n"
                                  "dict b.c version 4 flags 0x0e le unit b.c parent .ctf\n"
                                  "  type 1 struct foo z:1@0\n");

  // The dumper shows each unit as a member over the shared parent.
  run_result dump = run_program ("vistra", { "--ctf", file ("conflict") });
  EXPECT_EQ (dump.status, 0) << dump.err;
  EXPECT_NE (dump.out.find ("\nCTF archive member: a.c:\n"), std::string::npos) << dump.out;
  EXPECT_NE (dump.out.find ("\nCTF archive member: b.c:\n"), std::string::npos) << dump.out;
  EXPECT_NE (dump.out.find ("    Parent name: .ctf\n"), std::string::npos) << dump.out;
  EXPECT_NE (dump.out.find ("         [0x20] b: ID 0x1: (kind 1) int"), std::string::npos) << dump.out;
}

// A shared library's CTF: its symbol-type sections follow .dynsym, and the
// names it shares with .dynstr are references into it.
TEST_F (zelk_ctf_link, shared_library_ctf_follows_the_dynamic_symbols)
{
  for (const auto &[obj, types] :
       std::vector<std::pair<std::string, std::vector<std::string>>> {
         { "a", { "helper=func", "main=func", "counter=charp" } }, { "b", { "twice=func", "other=int" } } })
    {
      std::vector<std::string> args { ctf_for_object_py, obj + ".pic.o", obj + "-sym.ctf", "symtab" };
      args.insert (args.end (), types.begin (), types.end ());
      run_result r = run_program (python, args, { "", {}, dir_->path () });
      ASSERT_EQ (r.status, 0) << r.err;
      add_section (obj + ".pic.o", obj + "-sym.o", obj + "-sym.ctf");
    }
  link_ok ({ "-shared", "a-sym.o", "b-sym.o", "-o", "sym.so" });
  // .dynsym holds other and counter in that order, then the functions.
  std::string dynsym = tool ("llvm-readelf", { "--dyn-syms", "sym.so" });
  ASSERT_LT (dynsym.find (" other"), dynsym.find (" counter"));
  EXPECT_EQ (ctf_of ("sym.so"), "dict - version 4 flags 0x0e le\n"
                                "  objt 1 3\n"
                                "  func 4 4 4\n"
                                "  type 1 integer int\n"
                                "  type 2 integer char\n"
                                "  type 3 pointer -\n"
                                "  type 4 function -\n");

  give_ctf ("a.pic.o", "a-var.o", "le", { "cu:a.c", "struct:foo:a,b", "var:counter" });
  give_ctf ("b.pic.o", "b-var.o", "bez", { "cu:b.c", "struct:foo:a,b", "struct:bar:x", "var:other" });
  link_ok ({ "-shared", "--ctf-variables", "a-var.o", "b-var.o", "-o", "var.so" });
  const std::string types = "  type 1 integer int\n"
                            "  type 2 struct foo a:1@0,b:1@32\n";
  EXPECT_EQ (ctf_of ("var.so"), "dict - version 4 flags 0x0e le\n"
                                "  var ext:" + dynstr_offset ("var.so", "counter") + " 1\n"
                                "  var ext:" + dynstr_offset ("var.so", "other") + " 1\n"
                                + types + "  type 3 struct bar x:1@0\n");
  link_ok ({ "-shared", "a-var.o", "b-var.o", "-o", "novar.so" });
  EXPECT_EQ (ctf_of ("novar.so"), "dict - version 4 flags 0x0e le\n" + types + "  type 3 struct bar x:1@0\n");
  // Sharing only what two units use leaves bar to b.c's own dictionary.
  link_ok ({ "-shared", "--ctf-share-types=share-duplicated", "a-var.o", "b-var.o", "-o", "dup.so" });
  EXPECT_EQ (ctf_of ("dup.so"), "archive 2\n"
                                "dict .ctf version 4 flags 0x0e le\n" + types +
                                "dict b.c version 4 flags 0x0e le unit b.c parent .ctf\n"
                                "  type 1 struct bar x:1@0\n");

  run_result bad = link ({ "-shared", "--ctf-share-types=foo", "a-var.o", "-o", "bad.so" });
  EXPECT_EQ (bad.status, 1);
  EXPECT_EQ (bad.err, zelk_test_expand ("%P: bad --ctf-share-types option: foo\n"));
}

// Past 4096 bytes the linked dictionary is compressed; the 32-bit
// emulations link CTF as the 64-bit ones do.
TEST_F (zelk_ctf_link, large_results_are_compressed_and_32_bit_links_carry_ctf)
{
  give_ctf ("a.o", "a-big.o", "le", { "struct:foo:a,b", "pad:300" });
  give_ctf ("b.o", "b-big.o", "be", { "struct:foo:a,b" });
  link_ok ({ "-e", "main", "a-big.o", "b-big.o", "-o", "big" });
  std::string shown = ctf_of ("big");
  EXPECT_EQ (shown.substr (0, shown.find ('\n')), "dict - version 4 flags 0x0f le compressed");
  EXPECT_NE (shown.find ("  type 302 struct pad299 p:1@0\n"), std::string::npos);
  EXPECT_LT (read_file (file ("big.ctf")).size (), 4096u);

  for (const char *emulation : { "elf32ppc_fbsd", "elf32ppc" })
    {
      SCOPED_TRACE (emulation);
      give_ctf ("a.32.o", "a32.o", "be", { "struct:foo:a,b", "var:counter" });
      give_ctf ("b.32.o", "b32.o", "le", { "struct:bar:x" });
      link_ok ({ "-m", emulation, "-shared", "--ctf-variables", "a32.o", "b32.o", "-o", "lib32.so" });
      EXPECT_EQ (ctf_of ("lib32.so"), "dict - version 4 flags 0x0e le\n"
                                      "  var ext:" + dynstr_offset ("lib32.so", "counter") + " 1\n"
                                      "  type 1 integer int\n"
                                      "  type 2 struct foo a:1@0,b:1@32\n"
                                      "  type 3 struct bar x:1@0\n");
    }
}

// A .ctf that cannot be read costs only its own types, with a warning; the
// link succeeds. When no input's CTF can be read, or the CTF link fails, the
// output has none.
TEST_F (zelk_ctf_link, damaged_ctf_inputs_are_dropped_with_a_warning)
{
  write_file (file ("bad.ctf"), "this is no CTF dictionary at all");
  add_section ("b.o", "c.o", "bad.ctf");
  give_ctf ("a.o", "a-good.o", "be", { "struct:foo:a,b" });
  const std::string warning = "%P: warning: CTF section in c.o not loaded; its types will be discarded: ";

  run_result r = link ({ "-e", "main", "a-good.o", "c.o", "-o", "kept" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk_test_expand (warning)), std::string::npos) << r.err;
  EXPECT_EQ (ctf_of ("kept"), "dict - version 4 flags 0x0e le\n"
                              "  type 1 integer int\n"
                              "  type 2 struct foo a:1@0,b:1@32\n");

  // A truncated dictionary: a header whose sections run past its end.
  std::string whole = read_file (file ("a-good.o.ctf"));
  write_file (file ("short.ctf"), whole.substr (0, whole.size () - 6));
  add_section ("a.o", "d.o", "short.ctf");
  r = link ({ "-e", "main", "d.o", "c.o", "-o", "none" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk_test_expand (warning)), std::string::npos) << r.err;
  EXPECT_NE (r.err.find ("CTF section in d.o not loaded"), std::string::npos) << r.err;
  EXPECT_EQ (tool ("llvm-readelf", { "-S", "none" }).find (".ctf"), std::string::npos);

  // A dictionary that opens but names a type it does not hold fails the
  // CTF link: the link itself goes on, without a .ctf.
  give_ctf ("b.o", "e.o", "le", { "dangle:foo" });
  r = link ({ "-e", "main", "a-good.o", "e.o", "-o", "unlinked" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk_test_expand ("%P: warning: CTF linking failed; output will have no CTF section: ")),
             std::string::npos)
    << r.err;
  EXPECT_EQ (tool ("llvm-readelf", { "-S", "unlinked" }).find (".ctf"), std::string::npos);
}

// The walk over an output string table that the CTF library imports:
// every entry with a string once, at its laid-out offset, the empty string
// and released entries left out; at its end it starts over.
TEST (zelk_ctf_strtab, walk_gives_each_string_at_its_offset_then_starts_over)
{
  elf_string_table_builder *b = _oxel_elf_strtab_create ();
  ASSERT_NE (b, nullptr);
  _oxel_elf_strtab_insert (b, "alpha", true);
  _oxel_elf_strtab_insert (b, "beta", true);
  size_t gone = _oxel_elf_strtab_insert (b, "gone", true);
  _oxel_elf_strtab_insert (b, "ha", true);
  _oxel_elf_strtab_drop_ref (b, gone);
  _oxel_elf_strtab_lay_out (b);
  // "ha" shares the tail of "alpha".
  const std::string expected = "alpha@1 beta@7 ha@4 ";
  struct
  {
    elf_string_table_builder *strings;
    uint64_t next;
  } walk { b, 0 };
  for (int round = 0; round < 2; round++)
    {
      std::string got;
      uint32_t offset = 0;
      while (const char *text = zelkelf_ctf_strtab_next (&offset, &walk))
        got += std::string (text) + "@" + std::to_string (offset) + " ";
      EXPECT_EQ (got, expected) << "round " << round;
    }
  _oxel_elf_strtab_destroy (b);
}
}
