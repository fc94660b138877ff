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
     "e.s: Assembler messages:\ne.s:1: Error: local label `\"1\" (instance number 1 of a fb label)' is not defined\n"},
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

namespace
{
// The symbol-table row of NAME as llvm-readelf prints it, without its index
// and section number: value, size, type, binding, visibility and st_other.
std::string
symbol_row (const std::string &object, const std::string &name)
{
  std::string out = tool_output ("/usr/bin/llvm-readelf", {"-s", "-W", object});
  size_t start = 0;
  while (start < out.size ())
    {
      size_t end = out.find ('\n', start);
      if (end == std::string::npos)
        end = out.size ();
      std::vector<std::string> fields;
      for (size_t at = start; at < end;)
        {
          size_t stop = out.find_first_of (" \n", at);
          if (stop == std::string::npos || stop > end)
            stop = end;
          if (stop > at)
            fields.push_back (out.substr (at, stop - at));
          at = stop + 1;
        }
      start = end + 1;
      if (fields.size () < 8 || fields.back () != name)
        continue;
      std::string row;
      for (size_t i = 1; i + 2 < fields.size (); ++i)
        row += (row.empty () ? "" : " ") + fields[i];
      return row;
    }
  return "";
}

// An equate of a function stands for the function: it takes its type, size
// and local entry (st_other), whichever assignment statement makes it, and
// also when the function is defined only after the equate.
TEST (tessa_object, equates_take_the_attributes_of_their_target)
{
  const std::string function = "\t.abiversion 2\n\t.text\n\t.globl f\n\t.type f,@function\n"
                               "f:\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n"
                               "\t.localentry f,.-f\n\tblr\n\t.size f,.-f\n";
  struct
  {
    const char *name;
    std::string source;
    const char *row;
  } cases[] = {
    {".set", function + "\t.globl alias\n\t.set alias, f\n",
     "0000000000000000 12 FUNC GLOBAL DEFAULT [<other: 0x60>]"},
    {"=", function + "\t.globl alias\nalias = f\n", "0000000000000000 12 FUNC GLOBAL DEFAULT [<other: 0x60>]"},
    {".equ, local", function + "\t.equ alias, f\n\t.long alias\n",
     "0000000000000000 12 FUNC LOCAL DEFAULT [<other: 0x60>]"},
    {"before the function", "\t.globl alias\n\t.set alias, g\n" + function + "g:\tblr\n\t.type g,@function\n\t.size g,4\n",
     "000000000000000c 4 FUNC GLOBAL DEFAULT"},
    {"before the function, ELFv2 entry", "\t.globl alias\n\t.set alias, f\n" + function,
     "0000000000000000 12 FUNC GLOBAL DEFAULT [<other: 0x60>]"},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("e.s"), c.source);
      run_result r = tessa ({"-a64", "-mlittle", "-o", "e.o", "e.s"}, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (symbol_row (dir.file ("e.o"), "alias"), c.row);
      std::string peer = peer_object (dir, dir.file ("e.s"), "peer.o", {}, "powerpc64le-linux-gnu");
      EXPECT_EQ (symbol_row (dir.file ("e.o"), "alias"), symbol_row (peer, "alias"));
    }
}

// Contents and symbols agree however the layout came about, and what is
// not written says so: padding that cannot be whole copies of its pattern,
// instructions in a section without contents.
TEST (tessa_object, layout_faults_are_errors_and_contents_follow_the_symbols)
{
  struct
  {
    const char *name;
    const char *source;
    const char *err;
    const char *data;  // the .data bytes written with -Z, or none
    const char *x;     // the row of x, or none
  } cases[] = {
    {"padding after .org", "\t.data\n\t.long 0\n\t.org 9\n\t.p2alignl 3, 0xcafef00d\nx:\t.byte 0xa\n",
     "e.s:4: Error: alignment padding (7 bytes) not a multiple of 4\n",
     "00000000 00000000 00cafef0 0d0a", "000000000000000d 0 NOTYPE LOCAL DEFAULT"},
    {"padding after a late .space", "\t.data\n\t.space n\n\t.p2alignl 2, 0x11223344\nx:\t.byte 0xa\nn = 3\n",
     "e.s:3: Error: alignment padding (1 byte) not a multiple of 4\n", "0000000a",
     "0000000000000003 0 NOTYPE LOCAL DEFAULT"},
    {"instruction in .bss", "\t.bss\n\tnop\n", "e.s:2: Error: attempt to store non-zero value in section `.bss'\n",
     nullptr, nullptr},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("e.s"), c.source);
      run_result r = tessa ({"-a64", "-o", "e.o", "e.s"}, dir.path ());
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, "e.s: Assembler messages:\n" + std::string (c.err));
      EXPECT_FALSE (file_exists (dir.file ("e.o")));
      if (c.data == nullptr)
        continue;
      run_result kept = tessa ({"-Z", "-a64", "-o", "e.o", "e.s"}, dir.path ());
      EXPECT_EQ (kept.status, 1);
      std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".data", dir.file ("e.o")});
      EXPECT_NE (hex.find (std::string ("0x00000000 ") + c.data), std::string::npos) << hex;
      EXPECT_EQ (symbol_row (dir.file ("e.o"), "x"), c.x);
      unlink (dir.file ("e.o").c_str ());
    }
}

// What the symbol table holds, and how sections are aligned, as the peer
// does: a weak reference to a defined function is no symbol of its own; a
// section of instructions is aligned to the instruction size.
TEST (tessa_object, symbol_table_and_alignment_match_the_peer)
{
  struct
  {
    const char *name;
    std::vector<std::string> options;
    const char *source;
    const char *expect;  // found in llvm-readelf -S -s
    const char *absent;  // not found there
  } cases[] = {
    {"weak reference to a defined function", {"-a64"}, "\t.weakref wr, f\n\t.text\nf:\tnop\n\tbl wr\n", " f\n",
     " wr\n"},
    {"instructions only", {"-a64"}, "\t.text\n\tnop\n", ".text PROGBITS 0000000000000000 000040 000004 00 AX 0 0 4",
     nullptr},
    {"instructions in a section of their own", {"-a32"}, "\t.section .t,\"ax\"\n\tnop\n",
     ".t PROGBITS 00000000 000034 000004 00 AX 0 0 4", nullptr},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("e.s"), c.source);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "e.o", "e.s"});
      run_result r = tessa (args, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      std::string out = tool_output ("/usr/bin/llvm-readelf", {"-S", "-s", "-W", dir.file ("e.o")});
      std::string squeezed;
      for (char ch : out)
        if (ch != ' ' || squeezed.empty () || squeezed.back () != ' ')
          squeezed += ch;
      EXPECT_NE (squeezed.find (c.expect), std::string::npos) << squeezed;
      if (c.absent != nullptr)
        {
          EXPECT_EQ (squeezed.find (c.absent), std::string::npos) << squeezed;
        }
    }
}

// .eqv binds late: each use takes the value its operands have then. An
// equate of a symbol that is a number by the time it is used reads as that
// number, in data, in conditions and in instruction operands.
TEST (tessa_object, eqv_of_a_symbol_set_again_takes_the_new_value)
{
  scratch_dir dir;
  write_file (dir.file ("e.s"), "\t.data\n\t.set y, 1\n\t.eqv x, y\n\t.long x\n\t.set y, 2\n\t.long x\n"
                                "\t.set z, 3\nw == z + 1\n\t.set z, 5\n\t.long w\n"
                                "\t.set rr, r\n\t.set r, 3\n\t.if rr == 3\n\t.long 7\n\t.endif\n"
                                "\t.eqv ee, r\n\t.if ee == 3\n\t.long 8\n\t.endif\n"
                                "\t.text\n\taddi ee, ee, 1\n");
  run_result r = tessa ({"-a64", "-o", "e.o", "e.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".data", "-x", ".text", dir.file ("e.o")});
  EXPECT_NE (hex.find ("0x00000000 00000001 00000002 00000006 00000007"), std::string::npos) << hex;
  EXPECT_NE (hex.find ("0x00000010 00000008"), std::string::npos) << hex;
  EXPECT_NE (hex.find ("0x00000000 38630001"), std::string::npos) << hex;
}

// Messages given once the values are final name the statement they are
// about: the assignment, the .size, the reference to a local label.
TEST (tessa_object, messages_at_the_end_name_the_statement)
{
  struct
  {
    const char *source;
    const char *err;
  } cases[] = {
    {"\t.set a, b\n\t.set b, a\n\t.long a\n", "e.s:1: Error: symbol definition loop encountered at `a'\n"},
    {"\t.data\nx:\t.long 0\n\t.text\ny:\tnop\n\t.set d, x - y\n\t.long d\n",
     "e.s:5: Error: invalid operands (.data and .text sections) for `-' when setting `d'\n"},
    {"\t.set q, 4 / z\n\t.long q\n\t.set z, 0\n", "e.s:1: Error: division by zero when setting `q'\n"},
    {"\t.text\n\tnop\n\tb 1f\n",
     "e.s:3: Error: local label `\"1\" (instance number 1 of a fb label)' is not defined\n"},
    {"\t.text\nf:\tnop\n\t.size f, g\n", "e.s:3: Error: .size expression for f does not evaluate to a constant\n"},
    {"\t.long u\n\t.set u, v\n\t.comm v, 4\n", "e.s:2: Error: `u' can't be equated to common symbol `v'\n"},
    {"\t.data\n\t.long x\n\t.set x, 1 << y\n\t.set y, 65\n",
     "e.s:3: Warning: shift count out of range (65 is not between 0 and 63)\n"},
    // A string left open runs to the end of the file: still a warning, at
    // the line where the string began.
    {"\t.data\n\t.ascii \"abc\n\t.long 1\n",
     "e.s:2: Warning: end of file in string; '\"' inserted\ne.s:2: Warning: unterminated string; newline inserted\n"
     "e.s:3: Warning: unterminated string; newline inserted\n"},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      write_file (dir.file ("e.s"), c.source);
      run_result r = tessa ({"-a64", "-o", "e.o", "e.s"}, dir.path ());
      EXPECT_EQ (r.err, "e.s: Assembler messages:\n" + std::string (c.err)) << c.source;
    }
}
}
