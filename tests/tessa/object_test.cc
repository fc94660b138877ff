// tessa end to end: sources of labels, assignments and integer data become
// ELF objects whose symbols, relocations and bytes match what llvm-mc makes of
// the same source, as llvm-readelf, llvm-nm and our own symra and vistra read
// them; errors, -Z and --statistics (hostile sources are in
// hostile_sources_test.cc).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "peer.h"
#include "run.h"

TEST (tessa_object, data_and_labels_match_the_peer)
{
  scratch_dir dir;
  const std::string source = "start:\n"
                             " .long 1, 2, 0x10203040\n"
                             " .quad undef + 8\n"
                             " .short end - start\n"
                             " .long other - start\n"
                             " .data\n"
                             "dstart:\n"
                             " .quad start + 4, dstart\n"
                             " .dc.b -1, 255\n"
                             "1: .long 1b, 2f\n"
                             "2:\n"
                             " .text 2\n"
                             "late: .long late - start\n"
                             " .text 1\n"
                             " .long .\n"
                             "end:\n"
                             "x = 5\n"
                             "y = end - start\n"
                             " .long x, y\n"
                             ".Lhidden: .long .Lhidden\n";
  write_file (dir.file ("a.s"), source);
  run_result r = tessa ({"-o", "a.o", "a.s"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::string peer = peer_object (dir, dir.file ("a.s"), "peer.o");

  EXPECT_EQ (relocations_and_bytes (dir.file ("a.o")), relocations_and_bytes (peer));
  EXPECT_EQ (tool_output ("/usr/bin/llvm-nm", {dir.file ("a.o")}), tool_output ("/usr/bin/llvm-nm", {peer}));
  // Our own readers agree with the peer's.
  EXPECT_EQ (tool_output ("symra", {dir.file ("a.o")}), tool_output ("/usr/bin/llvm-nm", {peer}));
  std::string header = tool_output ("vistra", {"-h", dir.file ("a.o")});
  EXPECT_NE (header.find ("elf64-powerpc-freebsd"), std::string::npos) << header;
  std::string relocs = tool_output ("vistra", {"-r", dir.file ("a.o")});
  EXPECT_NE (relocs.find ("R_PPC64_ADDR64    undef+0x0000000000000008"), std::string::npos) << relocs;
  EXPECT_NE (relocs.find ("R_PPC64_REL32     other+0x0000000000000016"), std::string::npos) << relocs;
}

TEST (tessa_object, label_only_sources)
{
  scratch_dir dir;
  const std::string source = "start:\n.Llocal:\n1:\n2:\n1:\n$x:\n\"quoted name\":\n";
  write_file (dir.file ("l.s"), source);
  struct
  {
    std::vector<std::string> ours;
    std::vector<std::string> peers;
  } cases[] = {
    {{}, {}},
    {{"-L"}, {"-save-temp-labels"}},
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = c.ours;
      args.insert (args.end (), {"-o", "l.o", "l.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 0) << r.err;
      std::string peer = peer_object (dir, dir.file ("l.s"), "lpeer.o", c.peers);
      std::string ours = tool_output ("/usr/bin/llvm-readelf", {"-s", dir.file ("l.o")});
      std::string theirs = tool_output ("/usr/bin/llvm-readelf", {"-s", peer});
      for (const char *name : {" start\n", " $x\n", " quoted name\n", " .Llocal\n"})
        EXPECT_EQ (ours.find (name) != std::string::npos, theirs.find (name) != std::string::npos)
          << name << "\nours:\n" << ours << "\ntheirs:\n" << theirs;
      EXPECT_EQ (tool_output ("/usr/bin/llvm-nm", {"-a", dir.file ("l.o")}).find (".L1"), std::string::npos);
    }
}

TEST (tessa_object, subsections_are_written_in_number_order)
{
  scratch_dir dir;
  write_file (dir.file ("s.s"), " .text 2\n .long 2\n .text 0\n .long 0\n .text 1\n .long 1\n .text 0\n .short 3\n");
  ASSERT_EQ (tessa ({"-o", "s.o", "s.s"}, dir.path ()).status, 0);
  std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".text", dir.file ("s.o")});
  EXPECT_NE (hex.find ("0x00000000 00000000 00030000 00010000 0002"), std::string::npos) << hex;
}

// --generate-missing-build-notes=yes: one open build attribute per code
// section, its range filled by two relocations; none when the source has
// its own notes section.
TEST (tessa_object, build_attribute_notes)
{
  scratch_dir dir;
  write_file (dir.file ("n.s"), ".text\nnop\nblr\n.section .text.hot,\"ax\",@progbits\nnop\n.data\n.long 1\n");
  ASSERT_EQ (tessa ({"--generate-missing-build-notes=yes", "-o", "n.o", "n.s"}, dir.path ()).status, 0);
  std::string listing
    = tool_output ("/usr/bin/llvm-readelf", {"-r", "-x", ".gnu.build.attributes", dir.file ("n.o")});
  for (const char *row : {"0x00000000 00000008 00000010 00000100 47412401",
                          "0x00000010 33613100 00000000 00000000 00000000",
                          "0x00000020 00000000 00000008 00000010 00000100",
                          "0000000000000014  0000000100000026 R_PPC64_ADDR64         0000000000000000 .text + 0",
                          "000000000000001c  0000000100000026 R_PPC64_ADDR64         0000000000000000 .text + 8",
                          "R_PPC64_ADDR64         0000000000000000 .text.hot + 4"})
    EXPECT_NE (listing.find (row), std::string::npos) << row << "\n" << listing;
  std::string sections = tool_output ("/usr/bin/llvm-readelf", {"-S", dir.file ("n.o")});
  EXPECT_NE (sections.find (".gnu.build.attributes NOTE        0000000000000000 000050 000048 00      0   0  4"),
             std::string::npos)
    << sections;

  ASSERT_EQ (tessa ({"-a32", "--generate-missing-build-notes=yes", "-o", "n32.o", "n.s"}, dir.path ()).status, 0);
  std::string narrow = tool_output ("/usr/bin/llvm-readelf", {"-r", dir.file ("n32.o")});
  EXPECT_NE (narrow.find ("00000018  00000101 R_PPC_ADDR32           00000000   .text + 8"), std::string::npos)
    << narrow;

  write_file (dir.file ("own.s"), ".text\nnop\n.section .gnu.build.attributes,\"\",@note\n.long 0\n");
  ASSERT_EQ (tessa ({"--generate-missing-build-notes=yes", "-o", "own.o", "own.s"}, dir.path ()).status, 0);
  std::string own = tool_output ("/usr/bin/llvm-readelf", {"-x", ".gnu.build.attributes", dir.file ("own.o")});
  EXPECT_NE (own.find ("0x00000000 00000000"), std::string::npos) << own;
  EXPECT_EQ (own.find ("GA$"), std::string::npos) << own;
}

TEST (tessa_object, errors_and_bad_objects)
{
  scratch_dir dir;
  struct
  {
    const char *name;
    const char *source;
    const char *err;
    // A difference that stays unresolved is reported again when the 64-bit
    // format has no relocation for its subtracted part.
    bool keep_checked = true;
  } cases[] = {
    {"difference across sections", ".long x - y\nx:\n.data\ny:\n",
     "e.s: Assembler messages:\ne.s:1: Error: can't resolve .text - y\n", false},
    {"byte field overflow", ".dc.b x\nx = 256\n",
     "e.s: Assembler messages:\ne.s:1: Error: value of 256 too large for field of 1 byte at 0000000000000000\n"},
    {"redefined label", "a:\n.long 0\na:\n", "e.s: Assembler messages:\ne.s:3: Error: symbol `a' is already defined\n"},
    {"redefined assignment", "a == 1\na = 2\n", "e.s: Assembler messages:\ne.s:2: Error: symbol `a' is already defined\n"},
    {"undefined local label", ".long 1f\n",
     "e.s: Assembler messages:\ne.s: Error: local label `\"1\" (instance number 1 of a fb label)' is not defined\n"},
  };
  for (const auto &c : cases)
    {
      write_file (dir.file ("e.s"), c.source);
      run_result r = tessa ({"-o", "e.o", "e.s"}, dir.path ());
      EXPECT_EQ (r.status, 1) << c.name;
      EXPECT_EQ (r.err, c.err) << c.name;
      EXPECT_FALSE (file_exists (dir.file ("e.o"))) << c.name;
      if (!c.keep_checked)
        continue;
      run_result kept = tessa ({"-Z", "-o", "e.o", "e.s"}, dir.path ());
      EXPECT_EQ (kept.status, 1) << c.name;
      EXPECT_EQ (kept.err, std::string (c.err) + "1 error, 0 warnings, generating bad object file\n") << c.name;
      EXPECT_TRUE (file_exists (dir.file ("e.o"))) << c.name;
      tool_output ("/usr/bin/llvm-readelf", {"-a", dir.file ("e.o")});
      unlink (dir.file ("e.o").c_str ());
    }
}

TEST (tessa_object, assignments_and_values)
{
  scratch_dir dir;
  // .set semantics: a symbol assigned again keeps its earlier value where
  // it was used before; x = x + 4 moves x.
  write_file (dir.file ("v.s"), "a = 1\n.long a\na = 2\n.long a\nb = a * 3 + 1\n.long b\nc:\nc2 = c + 4\n"
                                "c2 = c2 + 4\n.long c2 - c\n");
  ASSERT_EQ (tessa ({"-o", "v.o", "v.s"}, dir.path ()).err, "");
  std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".text", dir.file ("v.o")});
  EXPECT_NE (hex.find ("0x00000000 00000001 00000002 00000007 00000008"), std::string::npos) << hex;
}

TEST (tessa_object, statistics)
{
  scratch_dir dir;
  write_file (dir.file ("st.s"), ".long undef\n.Lx:\n");
  run_result r = tessa ({"--statistics", "-o", "st.o", "st.s"}, dir.path ());
  EXPECT_EQ (r.status, 0);
  // The version symbol and .Lx are short records; each section has its
  // first frag, closed by the final alignment, and an empty last one.
  for (const char *line : {"frag chains:\n", "fixups: 1\n", "2 mini local symbols created, 0 converted\n",
                           " .text     \t         2 frags\n"})
    EXPECT_NE (r.err.find (line), std::string::npos) << line << r.err;
}

// PowerPC instructions: register forms, @-suffixes, branches, TOC and TLS
// operands and prefixed instructions assemble to the peer's bytes and
// relocations.
TEST (tessa_object, instructions_match_the_peer)
{
  struct
  {
    const char *source;
    std::vector<std::string> ours;
    std::vector<std::string> peers;
  } cases[] = {
    {"f:\n addis 2,12,.TOC.-f@ha\n addi 2,2,.TOC.-f@l\n mflr 0\n std 31,-8(1)\n bl g\n nop\n"
     " ld 3,x@toc@l(2)\n addis 4,2,x@toc@ha\n addi %r3,%R4,1\n lis 3,0x18000@ha\n cror 4*cr2+eq,lt,gt\n"
     " ba undef\n b f\n blr\n .data\n .long 7\n",
     {},
     {}},
    {"f:\n paddi 3,0,1000,0\n pld 3,x@pcrel(0),1\n bl __tls_get_addr(x@tlsgd)\n addi 3,3,x@l+4\n"
     " lis 4,y@highest\n blr\n .data\n .long 7\n",
     {"-mpower10"},
     {"-mcpu=pwr10"}},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("i.s"), c.source);
      std::vector<std::string> args = c.ours;
      args.insert (args.end (), {"-o", "i.o", "i.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 0) << c.source << r.err;
      EXPECT_EQ (r.err, "") << c.source;
      std::string peer = peer_object (dir, dir.file ("i.s"), "peer.o", c.peers);
      EXPECT_EQ (relocations_and_bytes (dir.file ("i.o")), relocations_and_bytes (peer)) << c.source;
    }
}

// Instructions the chosen processor lacks, and operands a field cannot
// take, are errors with their messages.
TEST (tessa_object, instruction_errors)
{
  struct
  {
    const char *source;
    std::vector<std::string> options;
    const char *messages;
  } cases[] = {
    {"paddi 3,0,1000,0\n", {"-mpower9"}, "i.s:1: Error: unrecognized opcode: `paddi'\n"},
    {"ld 3,x@h(2)\n", {}, "i.s:1: Warning: @h unsupported on this instruction\n"
                          "i.s:1: Error: unsupported relocation for DS offset field\n"},
    {"addi 3,3,x@tocbase\n", {}, "i.s:1: Error: OXEL_RELOC_PPC64_TOC unsupported as instruction fixup\n"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("i.s"), c.source);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "i.o", "i.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 1) << c.source;
      EXPECT_EQ (r.err, std::string ("i.s: Assembler messages:\n") + c.messages) << c.source;
      EXPECT_FALSE (file_exists (dir.file ("i.o"))) << c.source;
    }
}
