// Build-attribute notes: duplicates dropped, touching ranges joined, the
// list rewritten with each range once; version 2 lists, lists with
// relocations and damaged lists. The inputs are llvm-mc sources beside
// their expectations, read back with llvm-readelf --notes.
#include <map>
#include <string>
#include <vector>

#include "transo-fixture.h"

namespace
{
// One note per line: name, type, 64-bit start and end (a description of
// 16 bytes), written as the toolchain writes them.
constexpr const char note_macro[] = R"(
	.macro note name, type, start, end, size=16
	.long	2f - 1f
	.long	\size
	.long	\type
1:	.ascii	"\name"
	.byte	0
2:	.balign	4
	.if \size == 16
	.quad	\start
	.quad	\end
	.elseif \size == 8
	.long	\start
	.long	\end
	.elseif \size == 4
	.long	\start
	.endif
	.endm
)";

// V is the version 3 note; A5 and A6 are two attributes.
constexpr const char notes_source[] = R"(
	.section .gnu.build.attributes.dup,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	note "GA*\006\001", 0x100, 0x1000, 0x1100
	.section .gnu.build.attributes.touch,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1008
	note "GA*\005\002", 0x100, 0x1010, 0x1020
	.section .gnu.build.attributes.gap,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1010
	note "GA*\005\002", 0x100, 0x1020, 0x1030
	.section .gnu.build.attributes.overlap,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1020
	note "GA*\005\002", 0x100, 0x1010, 0x1030
	.section .gnu.build.attributes.kinds,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x101, 0x1010, 0x1030
	note "GA*\005\002", 0x100, 0x1000, 0x1020
	note "GA*\005\002", 0x100, 0x1000, 0x1020
	.section .gnu.build.attributes.inherit,"",@note
	note "GA$\0013p1", 0x100, 0x1000, 0x2000
	note "GA*\005\002", 0x100, 0x1000, 0, 4
	note "GA*\006\001", 0x100, 0x1100, 0, 8
	note "GA*\006\001", 0x100, 0x1100, 0, 8
	.section .gnu.build.attributes.v2,"",@note
	note "GA$\0012p1", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	.section .gnu.build.attributes.rel,"",@note
	note "GA$\0013p1", 0x100, here, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	note "GA*\005\002", 0x100, 0x1000, 0x1100
	.text
here:
	blr
)";

class notes_test : public transo_test
{
protected:
  // Assembles SOURCE (after the note macro) into NAME.
  void assemble (const std::string &source, const std::string &name)
  {
    write_file (dir_.file (name + ".s"), note_macro + source);
    run_result r = run ("llvm-mc", {"-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", name + ".s", "-o", name});
    ASSERT_EQ (r.status, 0) << r.err;
  }
  // Each note section of each of FILES (one llvm-readelf run): its notes
  // as "owner type start-end", or "owner type -" without a description.
  using note_lists = std::map<std::string, std::vector<std::string>>;
  std::map<std::string, note_lists> notes_of (const std::vector<std::string> &files)
  {
    std::vector<std::string> args = {"--notes"};
    args.insert (args.end (), files.begin (), files.end ());
    std::map<std::string, note_lists> all;
    std::string file = files.at (0), section;
    for (const std::string &line : lines_of (elf_dump (args)))
      {
        std::vector<std::string> w = words_of (line);
        note_lists &out = all[file];
        if (line.rfind ("File: ", 0) == 0)
          file = line.substr (6);
        else if (line.rfind ("Displaying notes found in: ", 0) == 0)
          section = w.back ();
        else if (w.size () == 3 && w[1].rfind ("0x", 0) == 0)
          {
            // The owner as printed, without the attribute's binary bytes.
            std::string owner;
            for (char c : w[0])
              if (c >= ' ' && c < 0x7f)
                owner += c;
            out[section].push_back (owner + " " + w[2] + (w[1] == "0x00000000" ? " -" : ""));
          }
        else if (w.size () == 18 && w[0] == "description" && !out[section].empty ())
          {
            std::string start, end;
            for (int i = 0; i < 8; i++)
              {
                start += w[2 + i];
                end += w[10 + i];
              }
            auto trim = [] (const std::string &hex) {
              size_t first = hex.find_first_not_of ('0');
              return first == std::string::npos ? std::string ("0") : hex.substr (first);
            };
            out[section].back () += " " + trim (start) + "-" + trim (end);
          }
      }
    return all;
  }
};

TEST_F (notes_test, MergesBuildAttributeNotes)
{
  assemble (notes_source, "notes.o");
  run_result r = transo ({"-M", "notes.o", "merged.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("notes.o[.gnu.build.attributes.rel]: Cannot merge - there are relocations against this "
                          "section"));
  // strip merges by default, and says nothing of the relocations;
  // --no-merge-notes copies the lists as they are.
  r = strip ({"-o", "stripped.o", "notes.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  r = strip ({"--no-merge-notes", "-o", "unmerged.o", "notes.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  std::map<std::string, note_lists> all = notes_of ({"notes.o", "merged.o", "stripped.o", "unmerged.o"});
  note_lists &before = all["notes.o"], &after = all["merged.o"];
  EXPECT_EQ (all["stripped.o"], after);
  EXPECT_EQ (all["unmerged.o"], before);
  const std::string prefix = ".gnu.build.attributes.";
  // Duplicates go; a second attribute of the same range keeps an empty
  // description.
  EXPECT_EQ (after[prefix + "dup"],
             (std::vector<std::string> {"GA$3p1 OPEN 1000-1100", "GA* OPEN -", "GA* OPEN -"}));
  // Ranges that touch once the earlier end is rounded up to 16 are joined;
  // a gap after rounding keeps them apart (the list is then no shorter and
  // stays as it was); overlapping ranges of one kind are joined, an open
  // and a function note are not.
  EXPECT_EQ (after[prefix + "touch"], (std::vector<std::string> {"GA$3p1 OPEN 1000-1100", "GA* OPEN 1000-1020"}));
  EXPECT_EQ (after[prefix + "gap"], before[prefix + "gap"]);
  EXPECT_EQ (after[prefix + "overlap"], (std::vector<std::string> {"GA$3p1 OPEN 1000-1100", "GA* OPEN 1000-1030"}));
  EXPECT_EQ (after[prefix + "kinds"], (std::vector<std::string> {"GA$3p1 OPEN 1000-1100", "GA* OPEN 1000-1020",
                                                                  "GA* func 1010-1030"}));
  // A 4-byte description ends at all ones. A later end of 0 (below its
  // start, which then becomes 0 too) takes the last start and end of its
  // kind, so A6 repeats A5's range.
  EXPECT_EQ (after[prefix + "inherit"],
             (std::vector<std::string> {"GA* OPEN 1000-ffffffffffffffff", "GA* OPEN -", "GA$3p1 OPEN 1000-2000"}));
  // Version 2 lists and lists with relocations against them stay byte for
  // byte.
  std::string dumps = elf_dump ({"-x", prefix + "v2", "-x", prefix + "rel", "notes.o", "merged.o"});
  size_t second = dumps.find ("File: merged.o");
  ASSERT_NE (second, std::string::npos);
  EXPECT_EQ (dumps.substr (dumps.find ("Hex dump"), second - dumps.find ("Hex dump")),
             dumps.substr (dumps.find ("Hex dump", second)) + "\n");

  // transo -M on a file without such notes says so.
  put ("be64.o");
  r = transo ({"-M", "be64.o", "out.o"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, said ("be64.o: Could not find any mergeable note sections"));
}

// The joining rule, one pair of open notes of one attribute per row: the
// earlier range's end rounded up to 16 must reach the later start.
TEST_F (notes_test, JoinsRangesThatTouch)
{
  struct join_case
  {
    const char *first;
    const char *second;
    std::vector<std::string> result;
  };
  const std::vector<join_case> cases = {
    {"0x1000, 0x1008", "0x1010, 0x1020", {"GA* OPEN 1000-1020"}},
    {"0x1000, 0x1010", "0x1010, 0x1020", {"GA* OPEN 1000-1020"}},
    {"0x1000, 0x1001", "0x1010, 0x1020", {"GA* OPEN 1000-1020"}},
    {"0x1000, 0x1010", "0x1011, 0x1020", {"GA* OPEN 1000-1010", "GA* OPEN 1011-1020"}},
    {"0x1000, 0x1010", "0x1020, 0x1030", {"GA* OPEN 1000-1010", "GA* OPEN 1020-1030"}},
    {"0x1010, 0x1020", "0x1000, 0x1008", {"GA* OPEN 1000-1020"}},
    {"0x1000, 0xfffffffffffffff8", "0xfffffffffffffffc, 0xfffffffffffffffe",
     {"GA* OPEN 1000-fffffffffffffff8", "GA* OPEN fffffffffffffffc-fffffffffffffffe"}},
  };
  // One section per row; each list also holds the version note and a
  // duplicate, so that a merged list is always shorter and rewritten.
  std::string source;
  for (size_t i = 0; i < cases.size (); i++)
    source += ".section .gnu.build.attributes." + std::to_string (i) + ",\"\",@note\n"
              + "note \"GA$\\0013p1\", 0x100, 0x1, 0x2\nnote \"GA$\\0013p1\", 0x100, 0x1, 0x2\n"
              + "note \"GA*\\005\\002\", 0x100, " + cases[i].first + "\n" + "note \"GA*\\005\\002\", 0x100, "
              + cases[i].second + "\n";
  assemble (source, "join.o");
  run_result r = transo ({"-M", "join.o", "out.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  note_lists after = notes_of ({"out.o"})["out.o"];
  for (size_t i = 0; i < cases.size (); i++)
    {
      std::vector<std::string> expected = {"GA$3p1 OPEN 1-2"};
      expected.insert (expected.end (), cases[i].result.begin (), cases[i].result.end ());
      EXPECT_EQ (after[".gnu.build.attributes." + std::to_string (i)], expected) << cases[i].first;
    }
}

// Damaged lists fail the copy with their texts; the input stays as it was.
TEST_F (notes_test, CorruptNotesFailTheCopy)
{
  struct corrupt_case
  {
    const char *source;
    const char *message;
  };
  const std::vector<corrupt_case> cases = {
    {"note \"GA$\\0013p1\", 0x102, 1, 2", "corrupt Veltra build attribute note: wrong note type"},
    {"note \"GA$\\0013p1\", 0x100, 1, 2\nnote \"$\\0011\", 0x100, 1, 2",
     "bad Veltra build attribute notes: multiple different versions"},
    {"note \"GA$\\0019p1\", 0x100, 1, 2", "corrupt Veltra build attribute note: unsupported version"},
    {"note \"GA$\\0013p1\", 0x100, 1, 2\n.long 0", "corrupt Veltra build attribute notes: excess data at end"},
    {".long 4, 12, 0x100\n.ascii \"GA*\\005\"\n.long 1, 2, 3", "corrupt Veltra build attribute note: bad description size"},
    {".long 4, 2, 0x100\n.ascii \"GA*\\005\"\n.long 1", "corrupt Veltra build attribute note: description size not a factor of 4"},
    {".long 40, 0, 0x100\n.ascii \"GA*\\005\"", "corrupt Veltra build attribute note: note too big"},
    {".long 1, 0, 0x100\n.ascii \"G\\0\\0\\0\"", "corrupt Veltra build attribute note: name too small"},
    {".long 4, 0, 0x100\n.ascii \"GA*\\005\"", "corrupt Veltra build attribute note: name not NUL terminated"},
  };
  // One source with a section per case; each case's file keeps only its
  // own, and strip goes on from one failed file to the next.
  std::string source;
  for (size_t i = 0; i < cases.size (); i++)
    source += ".section .gnu.build.attributes." + std::to_string (i) + ",\"\",@note\n" + cases[i].source + "\n";
  assemble (source, "all.o");
  std::vector<std::string> files;
  std::string expected;
  for (size_t i = 0; i < cases.size (); i++)
    {
      std::string section = ".gnu.build.attributes." + std::to_string (i);
      files.push_back ("bad" + std::to_string (i) + ".o");
      run_result r = transo ({"-R", ".gnu.build.attributes.*", "-R", "!" + section, "all.o", files.back ()});
      ASSERT_EQ (r.status, 0) << r.err;
      expected += said (files.back () + "[" + section + "]: " + cases[i].message + ": bad value", "strip");
    }
  std::vector<std::string> bytes;
  for (const std::string &f : files)
    bytes.push_back (read_file (dir_.file (f)));
  run_result r = strip (files);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, expected);
  for (size_t i = 0; i < files.size (); i++)
    EXPECT_EQ (read_file (dir_.file (files[i])), bytes[i]) << files[i];
  EXPECT_TRUE (leftovers ().empty ());
}
}
