// Debugging information tessa writes: the DWARF line table from .file/.loc
// or from the source itself (-g), the compilation unit of -g, call-frame
// information from the .cfi_* directives, hand-written frame data, and
// stabs. Read back with the LLVM tools, and compared with llvm-mc's objects
// where both assemblers write the same thing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer.h"
#include "run.h"

namespace
{

const char DWARFDUMP[] = "/usr/bin/llvm-dwarfdump";
const char ELF_LISTER[] = "/usr/bin/llvm-readelf";

// Lines of TEXT that contain any of the KEYS, in order.
std::string
lines_with (const std::string &text, const std::vector<std::string> &keys)
{
  std::string kept;
  for (size_t at = 0; at < text.size ();)
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      std::string line = text.substr (at, end - at);
      for (const std::string &key : keys)
        if (line.find (key) != std::string::npos)
          {
            kept += line + "\n";
            break;
          }
      at = end + 1;
    }
  return kept;
}

struct assembled
{
  run_result result;
  std::string object;
};

assembled
assemble (scratch_dir &dir, const std::string &source, std::vector<std::string> options = {})
{
  write_file (dir.file ("t.s"), source);
  options.insert (options.end (), {"-o", "t.o", "t.s"});
  return {tessa (options, dir.path ()), dir.file ("t.o")};
}

std::string
line_rows (const std::string &object)
{
  return lines_with (tool_output (DWARFDUMP, {"--debug-line", object}), {"0x00000000000", "version:"});
}

TEST (tessa_debug_lines, rows_from_file_and_loc)
{
  struct row
  {
    const char *source;
    std::vector<std::string> options;
    const char *rows;
  };
  const row cases[] = {
    {".file 1 \"a.c\"\n.loc 1 10\nnop\n.loc 1 11\nnop\n", {},
     "         version: 3\n"
     "0x0000000000000000     10      0      1   0             0  is_stmt\n"
     "0x0000000000000004     11      0      1   0             0  is_stmt\n"
     "0x0000000000000008     11      0      1   0             0  is_stmt end_sequence\n"},
    // File 0 with an MD5 makes a DWARF 5 table.
    {".file 0 \"/src\" \"a.c\" md5 0x00112233445566778899aabbccddeeff\n.loc 0 3 7 prologue_end\nnop\n", {},
     "         version: 5\n"
     "0x0000000000000000      3      7      0   0             0  is_stmt prologue_end\n"
     "0x0000000000000004      3      7      0   0             0  is_stmt end_sequence\n"},
    // A .loc waiting for its instruction is emitted where the next .loc
    // stands; a line delta of 20 and a long address advance.
    {".file 1 \"a.c\"\n.loc 1 1\n.loc 1 21\nnop\n.rept 18\nnop\n.endr\n.loc 1 21 is_stmt 0\nnop\n", {},
     "         version: 3\n"
     "0x0000000000000000      1      0      1   0             0  is_stmt\n"
     "0x0000000000000000     21      0      1   0             0  is_stmt\n"
     "0x000000000000004c     21      0      1   0             0 \n"
     "0x0000000000000050     21      0      1   0             0  end_sequence\n"},
    // -g: one row per source line that holds an instruction.
    {".text\nnop\n\nnop; nop\n.data\n.long 1\n.text\nblr\n", {"-g"},
     "         version: 2\n"
     "0x0000000000000000      2      0      1   0             0  is_stmt\n"
     "0x0000000000000004      4      0      1   0             0  is_stmt\n"
     "0x000000000000000c      8      0      1   0             0  is_stmt\n"
     "0x0000000000000010      8      0      1   0             0  is_stmt end_sequence\n"},
  };
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.source);
      scratch_dir dir;
      assembled a = assemble (dir, c.source, c.options);
      ASSERT_EQ (a.result.status, 0) << a.result.err;
      EXPECT_EQ (a.result.err, "");
      EXPECT_EQ (line_rows (a.object), c.rows);
    }
}

TEST (tessa_debug_lines, rows_across_frags_match_the_peer)
{
  // An alignment between two rows leaves the advance to relaxation.
  const char source[] = ".file 1 \"a.c\"\n.text\n.loc 1 5\nnop\n.p2align 5\n.loc 1 6\nnop\n.section .text.b,\"ax\"\n"
                        ".loc 1 40\nblr\n";
  scratch_dir dir;
  assembled a = assemble (dir, source, {"--gdwarf-5"});
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  std::string peer = peer_object (dir, dir.file ("t.s"), "peer.o", {"-dwarf-version=5"});
  std::string ours = line_rows (a.object);
  EXPECT_EQ (ours, line_rows (peer));
  EXPECT_NE (ours.find ("0x0000000000000020      6"), std::string::npos) << ours;
}

TEST (tessa_debug_lines, line_section_per_code_section)
{
  // Each code section but .text gets its own piece of the line table; the
  // unit's end lies in a section of its own that the link puts last, so
  // the linked table is the one a single .debug_line gives.
  const char source[] = ".globl _start\n.file 1 \"a.c\"\n.text\n_start:\n.loc 1 5\nnop\n.section .text.b,\"ax\"\n"
                        ".loc 1 40\nnop\nblr\n.text\n.loc 1 6\nblr\n";
  scratch_dir dir;
  write_file (dir.file ("t.s"), source);
  std::string linked[2];
  for (int per_section = 0; per_section < 2; ++per_section)
    {
      SCOPED_TRACE (per_section);
      std::string object = "t" + std::to_string (per_section) + ".o";
      std::vector<std::string> options = {"-o", object, "t.s"};
      if (per_section != 0)
        options.insert (options.begin (), "--gdwarf-sections");
      run_result r = tessa (options, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      std::string sections = tool_output (ELF_LISTER, {"-S", dir.file (object)});
      for (const char *name : {".debug_line.text.b", ".debug_line_end"})
        EXPECT_EQ (sections.find (name) != std::string::npos, per_section != 0) << sections;
      EXPECT_EQ (sections.find (".debug_line.text "), std::string::npos) << sections;
      std::string program = dir.file ("t" + std::to_string (per_section));
      run_result link = run_program (program_path ("zelk"), {"-o", program, dir.file (object)});
      ASSERT_EQ (link.status, 0) << link.err;
      std::string dump = tool_output (ELF_LISTER, {"-x", ".debug_line", program});
      linked[per_section] = dump.substr (dump.find ("Hex dump"));
    }
  EXPECT_EQ (linked[1], linked[0]);
  // Both sequences, the addresses (which follow the link's layout) left out.
  std::string rows;
  std::string dump = lines_with (tool_output (DWARFDUMP, {"--debug-line", dir.file ("t1")}), {"0x00000000100"});
  for (size_t at = 0; at < dump.size (); at = dump.find ('\n', at) + 1)
    rows += dump.substr (at + 18, dump.find ('\n', at) + 1 - at - 18);
  EXPECT_EQ (rows, "      5      0      1   0             0  is_stmt\n"
                   "      6      0      1   0             0  is_stmt\n"
                   "      6      0      1   0             0  is_stmt end_sequence\n"
                   "     40      0      1   0             0  is_stmt\n"
                   "     40      0      1   0             0  is_stmt end_sequence\n")
      << dump;
}

TEST (tessa_debug_lines, prefix_map_rewrites_the_paths)
{
  struct row
  {
    std::vector<std::string> options;
    const char *source;
    const char *section;  // the dump that shows the paths
    std::vector<std::string> paths;
  };
  // "@" stands for the scratch directory, the old prefix of the mapping.
  const row cases[] = {
    {{"--gdwarf-3"}, ".file 1 \"@/sub/a.c\"\n.loc 1 1\nnop\n", "--debug-line", {"\"/new/sub\""}},
    // Directory 0 of a DWARF 5 table: given by .file 0, or the working one.
    {{"--gdwarf-5"}, ".file 0 \"@\" \"a.c\"\n.loc 0 1\nnop\n", "--debug-line", {"\"/new\""}},
    {{"--gdwarf-5"}, ".file 1 \"a.c\"\n.loc 1 1\nnop\n", "--debug-line", {"\"/new\""}},
    // The generated unit: its name (the source's path) and its directory.
    {{"-g", "--gdwarf-4"}, "nop\n", "--debug-info", {"DW_AT_name\t(\"/new/t.s\")", "DW_AT_comp_dir\t(\"/new\")"}},
  };
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.source);
      scratch_dir dir;
      auto place = [&] (std::string text) {
        for (size_t at; (at = text.find ('@')) != std::string::npos;)
          text.replace (at, 1, dir.path ());
        return text;
      };
      write_file (dir.file ("t.s"), place (c.source));
      std::vector<std::string> options = c.options;
      options.insert (options.end (), {"--debug-prefix-map", dir.path () + "=/new", "-o", "t.o", dir.file ("t.s")});
      run_result r = tessa (options, dir.path ());
      ASSERT_EQ (r.status, 0) << r.err;
      std::string dump = tool_output (DWARFDUMP, {c.section, dir.file ("t.o")});
      dump.erase (0, dump.find ('\n'));  // the line naming the object
      for (const std::string &path : c.paths)
        EXPECT_NE (dump.find (path), std::string::npos) << dump;
      EXPECT_EQ (dump.find (dir.path ()), std::string::npos) << dump;
    }
}

TEST (tessa_debug_lines, messages)
{
  struct row
  {
    const char *source;
    const char *message;
  };
  const row cases[] = {
    {".file 1 \"a.c\"\n.loc 1 1\nnop\n.loc 1 2\n.loc 1 3 view 0\nnop\n", "Error: view number mismatch"},
    {".file 1 \"a.c\"\n.loc 2 1\n", "Error: unassigned file number 2"},
    {".file -1 \"a.c\"\n", "Error: file number less than one"},
    {".file 1 \"a.c\"\n.file 1 \"b.c\"\n", "Error: file table slot 1 is already occupied by a different file (a.c vs b.c)"},
    {".file 1 \"a.c\"\n.loc 1 1 is_stmt 2\n", "Error: is_stmt value not 0 or 1"},
    {".file 1 \"a.c\"\n.loc 1 1 frobnicate\n", "Error: unknown .loc sub-directive `frobnicate'"},
    {".file 1 \"a.c\"\n.loc 1 1 view 3\n", "Error: numeric view can only be asserted to zero"},
    {".file 0 \"d\" \"a.c\" md5 5\n", "Error: md5 value too small or not a constant"},
    {".loc_mark_labels 2\n", "Error: expected 0 or 1"},
    {".file 1 \"a.c\"\n.data\n.loc 1 1\nnop\n", "Warning: dwarf line number information for .data ignored"},
  };
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.source);
      scratch_dir dir;
      assembled a = assemble (dir, c.source);
      EXPECT_NE (a.result.err.find (c.message), std::string::npos) << a.result.err;
    }
}

TEST (tessa_debug_lines, a_large_file_number_costs_little)
{
  scratch_dir dir;
  assembled a = assemble (dir, ".file 134217695 \"x.c\"\n.loc 134217695 1\nnop\n", {"--gdwarf-5"});
  // The gap below the number is reported; no table of that size is made.
  EXPECT_NE (a.result.err.find ("Error: unassigned file number 1\n"), std::string::npos) << a.result.err;
  EXPECT_NE (a.result.status, 0);
}

TEST (tessa_debug_unit, compile_unit_of_g)
{
  scratch_dir dir;
  const char source[] = ".text\n.globl f\n.type f,@function\nf:\nnop\nblr\n.size f,.-f\n"
                        ".type g,@function\ng:\nblr\n.size g,4\n.type h,@function\nh: blr\n";
  assembled a = assemble (dir, source, {"-g", "--gdwarf-5"});
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  std::string info = tool_output (DWARFDUMP, {"--debug-info", a.object});
  EXPECT_EQ (lines_with (info, {"DW_TAG", "DW_AT_producer", "DW_AT_language", "DW_AT_name", "DW_AT_external",
                                "version"}),
             "0x00000000: Compile Unit: length = 0x00000046, format = DWARF32, version = 0x0005, unit_type = "
             "DW_UT_compile, abbr_offset = 0x0000, addr_size = 0x08 (next unit at 0x0000004a)\n"
             "0x0000000c: DW_TAG_compile_unit\n"
             "              DW_AT_name\t(\"t.s\")\n"
             "              DW_AT_producer\t(\"Veltra TESSA 2.44\")\n"
             "              DW_AT_language\t(DW_LANG_Mips_Assembler)\n"
             "0x00000028:   DW_TAG_subprogram\n"
             "                DW_AT_name\t(\"f\")\n"
             "                DW_AT_external\t(0x01)\n"
             "0x00000038:   DW_TAG_subprogram\n"
             "                DW_AT_name\t(\"g\")\n"
             "                DW_AT_external\t(0x00)\n"
             "0x00000048:   DW_TAG_unspecified_type\n");
  std::string verify = tool_output (DWARFDUMP, {"--verify", a.object});
  EXPECT_NE (verify.find ("No errors."), std::string::npos) << verify;
}

TEST (tessa_debug_unit, ranges_of_two_code_sections)
{
  struct row
  {
    const char *option;
    const char *section;
    const char *absent;
  };
  const row cases[] = {{"--gdwarf-5", ".debug_rnglists", ".debug_ranges"},
                       {"--gdwarf-3", ".debug_ranges", ".debug_rnglists"}};
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.option);
      scratch_dir dir;
      assembled a = assemble (dir, ".text\nnop\n.section .text.b,\"ax\"\nblr\n", {"-g", c.option});
      ASSERT_EQ (a.result.status, 0) << a.result.err;
      std::string sections = tool_output (ELF_LISTER, {"-S", a.object});
      EXPECT_NE (sections.find (c.section), std::string::npos);
      EXPECT_EQ (sections.find (c.absent), std::string::npos);
      std::string info = tool_output (DWARFDUMP, {"--debug-info", a.object});
      EXPECT_NE (info.find ("DW_AT_ranges"), std::string::npos) << info;
      EXPECT_EQ (info.find ("DW_AT_low_pc"), std::string::npos) << info;
      std::string verify = tool_output (DWARFDUMP, {"--verify", a.object});
      EXPECT_NE (verify.find ("No errors."), std::string::npos) << verify;
    }
}

TEST (tessa_debug_unit, own_debug_info_is_kept)
{
  scratch_dir dir;
  assembled a = assemble (dir, ".section .debug_info,\"\",@progbits\n.long 0\n.text\nnop\n", {"-g"});
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  std::string sections = tool_output (ELF_LISTER, {"-S", a.object});
  EXPECT_NE (sections.find (".debug_line"), std::string::npos);
  EXPECT_EQ (sections.find (".debug_abbrev"), std::string::npos);
}

// The .eh_frame (or .debug_frame) bytes and relocations of SOURCE from
// tessa and from llvm-mc.
void
expect_frames_match_the_peer (const std::string &source, const std::string &section,
                              const std::vector<std::string> &tessa_options = {},
                              const std::vector<std::string> &peer_options = {},
                              const std::string &triple = TESSA_TEST_TRIPLE)
{
  scratch_dir dir;
  assembled a = assemble (dir, source, tessa_options);
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  EXPECT_EQ (a.result.err, "");
  std::string peer = peer_object (dir, dir.file ("t.s"), "peer.o", peer_options, triple);
  EXPECT_EQ (relocations_and_bytes (a.object, {section}), relocations_and_bytes (peer, {section}));
}

TEST (tessa_cfi, frames_match_the_peer)
{
  // Each source's last record comes out a multiple of 8 bytes long, where
  // llvm-mc's padding and this assembler's agree.
  const char *const sources[] = {
    // Two procedures share one CIE "zR" with return column 65; lr and r31
    // saves; advances of 3 and 2 instructions.
    ".text\n.globl f\nf:\n.cfi_startproc\nmflr 0\nstd 0,16(1)\nstdu 1,-32(1)\n.cfi_def_cfa_offset 32\n"
    ".cfi_offset lr,16\n.cfi_offset r31,-8\nnop\naddi 1,1,32\n.cfi_def_cfa_offset 0\nblr\n.cfi_endproc\n"
    "g:\n.cfi_startproc\nnop\n.cfi_adjust_cfa_offset 64\n.cfi_rel_offset 30,48\nnop\nblr\n.cfi_endproc\n",
    // Remember/restore, register rules, restore, escapes, a long advance
    // across an alignment (a relaxed frag).
    ".text\nf:\n.cfi_startproc\nnop\n.cfi_remember_state\n.cfi_register lr,0\n.cfi_undefined 3\n"
    ".cfi_undefined 4\n.cfi_same_value 5\n.p2align 6\nnop\n.cfi_restore_state\n.cfi_restore 3\n"
    ".cfi_escape 0x2e, 0x10, 0x2e, 0x10, 0x2e, 0x10\n"
    ".rept 70\nnop\n.endr\n.cfi_def_cfa 31, 16\n.cfi_def_cfa_register 1\nblr\n.cfi_endproc\n",
  };
  for (const char *source : sources)
    {
      SCOPED_TRACE (source);
      expect_frames_match_the_peer (source, ".eh_frame");
    }
}

TEST (tessa_cfi, debug_frame_numbers_lr_108)
{
  scratch_dir dir;
  assembled a = assemble (dir, ".cfi_sections .debug_frame\nf:\n.cfi_startproc\nnop\n.cfi_offset lr,16\nblr\n"
                               ".cfi_endproc\n");
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  std::string frames = tool_output (DWARFDUMP, {"--debug-frame", a.object});
  // llvm-dwarfdump names register 108 "VF31"; the CIE keeps return column 65.
  EXPECT_NE (frames.find ("DW_CFA_offset_extended_sf: VF31 16"), std::string::npos) << frames;
  EXPECT_NE (frames.find ("Return address column: 65"), std::string::npos) << frames;
  EXPECT_EQ (tool_output (ELF_LISTER, {"-S", a.object}).find (".eh_frame"), std::string::npos);
}

TEST (tessa_cfi, messages)
{
  struct row
  {
    const char *source;
    const char *message;
  };
  const row cases[] = {
    {"f:\n.cfi_startproc\nnop\n", "Error: open CFI at the end of file; missing .cfi_endproc directive"},
    {".cfi_startproc\n.cfi_offset 31, 6\n.cfi_endproc\n", "Error: register save offset not a multiple of 8"},
    {".cfi_offset 31, 8\n", "Error: CFI instruction used without previous .cfi_startproc"},
    {".cfi_startproc\n.cfi_startproc\n.cfi_endproc\n",
     "Error: previous CFI entry not closed (missing .cfi_endproc)"},
    {".cfi_endproc\n", "Error: .cfi_endproc without corresponding .cfi_startproc"},
    {".cfi_startproc\n.cfi_restore_state\n.cfi_endproc\n", "Error: CFI state restore without previous remember"},
    {".cfi_startproc\n.cfi_personality 0x60, p\n.cfi_endproc\n",
     "Error: invalid or unsupported encoding in .cfi_personality"},
    {".cfi_startproc\n.cfi_lsda 0x1b\n.cfi_endproc\n", "Error: .cfi_lsda requires encoding and symbol arguments"},
    {".cfi_startproc\n.cfi_offset 31 8\n.cfi_endproc\n", "Error: missing separator"},
    {".cfi_startproc\n.cfi_fde_data\n.cfi_endproc\n", "Error: .cfi_fde_data is not supported for this target"},
    {".cfi_startproc\n.cfi_endproc\n.cfi_sections .debug_frame\n.cfi_startproc\n.cfi_endproc\n",
     "Error: inconsistent uses of .cfi_sections"},
  };
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.source);
      scratch_dir dir;
      assembled a = assemble (dir, c.source);
      EXPECT_NE (a.result.status, 0);
      EXPECT_NE (a.result.err.find (c.message), std::string::npos) << a.result.err;
    }
}

TEST (tessa_cfi, hand_written_advance_shrinks)
{
  // A CIE with code alignment 1 and an FDE whose advance is written as
  // DW_CFA_advance_loc4 and a 4-byte label difference.
  const char source[] = ".text\nL1: nop\nnop\nL2: blr\n"
                        ".section .eh_frame,\"a\",@progbits\n"
                        ".long .Lcie_end-.Lcie\n.Lcie: .long 0\n.byte 1\n.asciz \"zR\"\n.uleb128 1\n.sleb128 -8\n"
                        ".byte 65\n.uleb128 1\n.byte 0x1b\n.byte 0x0c,1,0\n.Lcie_end:\n"
                        ".long .Lfde_end-.Lfde\n.Lfde: .long .Lfde-.eh_frame\n.long L1-.\n.long L2-L1+4\n.uleb128 0\n"
                        ".byte 4\n.long L2-L1\n.byte 0x0e, 16\n.Lfde_end:\n";
  struct row
  {
    std::vector<std::string> options;
    const char *fde;
  };
  // The FDE's length, then its bytes after the pc range.
  const row cases[] = {{{}, "00000010 00000018"}, {{"--traditional-format"}, "00000014 00000018"}};
  for (const row &c : cases)
    {
      SCOPED_TRACE (c.fde);
      scratch_dir dir;
      assembled a = assemble (dir, source, c.options);
      ASSERT_EQ (a.result.status, 0) << a.result.err;
      std::string dump = tool_output (ELF_LISTER, {"-x", ".eh_frame", a.object});
      EXPECT_NE (dump.find (c.fde), std::string::npos) << dump;
      std::string frames = tool_output (DWARFDUMP, {"--eh-frame", a.object});
      EXPECT_NE (frames.find (c.options.empty () ? "DW_CFA_advance_loc: 8" : "DW_CFA_advance_loc4: 8"),
                 std::string::npos)
          << frames;
    }
}

TEST (tessa_stabs, header_and_records)
{
  scratch_dir dir;
  assembled a = assemble (dir, ".stabs \"x\",100,0,0,0\n.stabn 68,0,7,0\n");
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  // Header: the file name "t.s" at 1, count of records after it 2, string
  // bytes 7 (NUL, "t.s", "x"); then "x" at 5 type 0x64; then type 0x44
  // desc 7.
  EXPECT_EQ (lines_with (tool_output (ELF_LISTER, {"-x", ".stab", "-x", ".stabstr", a.object}), {"0x0000"}),
             "0x00000000 00000001 00000002 00000007 00000005 ................\n"
             "0x00000010 64000000 00000000 00000000 44000007 d...........D...\n"
             "0x00000020 00000000                            ....\n"
             "0x00000000 00742e73 007800                     .t.s.x.\n");
}

TEST (tessa_stabs, prefix_map_rewrites_the_paths)
{
  // The header and the file stab name the source by its path, --gstabs+
  // adds the working directory; all after the mapping.
  scratch_dir dir;
  write_file (dir.file ("t.s"), "nop\n");
  run_result r = tessa ({"--gstabs+", "--debug-prefix-map", dir.path () + "=/new", "-o", "t.o", dir.file ("t.s")},
                        dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  std::string strings = tool_output (ELF_LISTER, {"-p", ".stabstr", dir.file ("t.o")});
  EXPECT_EQ (lines_with (strings, {"]"}), "[     1] /new/t.s\n[     a] /new/\n[    10] /new/t.s\n") << strings;
}

TEST (tessa_stabs, gstabs_line_stabs)
{
  scratch_dir dir;
  assembled a = assemble (dir, "nop\nnop; nop\n\nblr\n", {"--gstabs"});
  ASSERT_EQ (a.result.status, 0) << a.result.err;
  std::string dump = tool_output (ELF_LISTER, {"-x", ".stab", a.object});
  // The file stab, then one line stab (type 0x44) for lines 1, 2 and 4.
  EXPECT_NE (dump.find ("44000001"), std::string::npos) << dump;
  EXPECT_NE (dump.find ("44000002"), std::string::npos) << dump;
  EXPECT_NE (dump.find ("44000004"), std::string::npos) << dump;
  EXPECT_EQ (dump.find ("44000003"), std::string::npos) << dump;
}

} // namespace
