// The 64-bit emulations' default scripts: which variant the options pick,
// that every text is read by the script parser and lays out a link as it
// promises, and that the script files installed beside the program are the
// texts the linker holds.
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf-common.h"
#include "emul.h"
#include "lang.h"
#include "ppc64-scripts.h"
#include "script.h"
#include "run.h"
#include "state.h"
#include "zelk.h"

namespace
{
const std::string zelk = program_path ("zelk");

// Settings from words: "pie"/"shared"/"r"/"Ur"/"N"/"n" and the flags
// C (-z combreloc), L (-z relro), W (-z now), E (-z separate-code),
// R (--rosegment).
zelk_elf_script_settings
settings_of (const std::string &words)
{
  zelk_elf_script_settings s {};
  s.output_kind = OXEL_OUTPUT_EXECUTABLE;
  s.text_read_only = true;
  s.demand_paged = true;
  s.constructors = true;
  std::istringstream in (words);
  std::string w;
  while (in >> w)
    if (w == "pie")
      s.output_kind = OXEL_OUTPUT_PIE;
    else if (w == "shared")
      s.output_kind = OXEL_OUTPUT_SHARED;
    else if (w == "r" || w == "Ur")
      {
        s.output_kind = OXEL_OUTPUT_RELOCATABLE;
        s.constructors = w == "Ur";
      }
    else if (w == "N")
      s.text_read_only = s.demand_paged = false;
    else if (w == "n")
      s.demand_paged = false;
    else
      for (char c : w)
        switch (c)
          {
          case 'C': s.combreloc = true; break;
          case 'L': s.relro = true; break;
          case 'W': s.now = true; break;
          case 'E': s.separate_code = true; break;
          case 'R': s.rosegment = true; break;
          default: ADD_FAILURE () << "bad flag " << c;
          }
  return s;
}

struct choice_case
{
  const char *settings;
  const char *text;   // the variant of the emulations that hold texts
  const char *file;   // the file elf64ppc reads
};

const choice_case choices[] = {
  { "", "x", "x" },
  { "C", "xc", "xc" },
  { "E", "xe", "xe" },
  { "E R", "xer", "xer" },
  { "R", "x", "x" },                  // --rosegment only counts with separate code
  { "C E", "xce", "xce" },
  { "C E R", "xcer", "xcer" },
  { "C L W", "xw", "xw" },
  { "C L", "xc", "xc" },
  { "C W", "xc", "xc" },
  { "L W", "x", "x" },                // the -z now layout needs combined relocations
  { "C L W E", "xwe", "xwe" },
  { "C W E", "xce", "xce" },          // ... and -z relro
  { "C L W E R", "xwe", "xwer" },     // no executable text of that kind
  { "C L W R", "xw", "xw" },
  { "pie", "xd", "xd" },
  { "pie C", "xdc", "xdc" },
  { "pie E", "xde", "xde" },
  { "pie E R", "xder", "xder" },
  { "pie C E", "xdce", "xdce" },
  { "pie C E R", "xdcer", "xdcer" },
  { "pie C L W", "xdw", "xdw" },
  { "pie C L W E", "xdwe", "xdwe" },
  { "pie C L W E R", "xdwer", "xdwer" },
  { "pie C W E R", "xdcer", "xdcer" },
  { "shared", "xs", "xs" },
  { "shared C", "xsc", "xsc" },
  { "shared E R", "xser", "xser" },
  { "shared C E", "xsce", "xsce" },
  { "shared C L W", "xsw", "xsw" },
  { "shared C L W E", "xswe", "xswe" },
  { "shared C L W E R", "xswer", "xswer" },
  { "shared C L W R", "xsw", "xsw" },
  { "r", "xr", "xr" },
  { "r C L W E R", "xr", "xr" },
  { "Ur", "xu", "xu" },
  { "N", "xbn", "xbn" },
  { "N pie C", "xbn", "xbn" },
  { "n", "xn", "xn" },
  { "n shared C L W", "xn", "xn" },
};

TEST (builtin_scripts, options_pick_the_variant)
{
  for (const choice_case &c : choices)
    {
      SCOPED_TRACE (c.settings);
      zelk_elf_script_settings s = settings_of (c.settings);
      EXPECT_EQ (zelk_elf_script_suffix (zelk_elf_script_choice (s, false)), c.text);
      EXPECT_EQ (zelk_elf_script_suffix (zelk_elf_script_choice (s, true)), c.file);
    }
}

// The options each variant stands for, as its first line names them.
const std::pair<const char *, const char *> titles[] = {
  { "xu", "-Ur" }, { "xr", "-r" }, { "xbn", "-N" }, { "xn", "-n" }, { "xe", "-z separate-code" },
  { "xer", "-z separate-code --rosegment" }, { "xc", "-z combreloc" },
  { "xce", "-z combreloc -z separate-code" }, { "xcer", "-z combreloc -z separate-code --rosegment" },
  { "xw", "-z combreloc -z relro -z now" }, { "xwe", "-z combreloc -z separate-code -z relro -z now" },
  { "xwer", "-z combreloc -z separate-code -z relro -z now --rosegment" }, { "xd", "-pie" },
  { "xde", "-pie -z separate-code" }, { "xder", "-pie -z separate-code --rosegment" },
  { "xdc", "-pie -z combreloc" }, { "xdce", "-pie -z combreloc -z separate-code" },
  { "xdcer", "-pie -z combreloc -z separate-code --rosegment" }, { "xdw", "-pie -z combreloc -z relro -z now" },
  { "xdwe", "-pie -z combreloc -z separate-code -z relro -z now" },
  { "xdwer", "-pie -z combreloc -z separate-code -z relro -z now --rosegment" }, { "xs", "-shared" },
  { "xse", "-shared -z separate-code" }, { "xser", "-shared -z separate-code --rosegment" },
  { "xsc", "-shared -z combreloc" }, { "xsce", "-shared -z combreloc -z separate-code" },
  { "xscer", "-shared -z combreloc -z separate-code --rosegment" },
  { "xsw", "-shared -z combreloc -z relro -z now" },
  { "xswe", "-shared -z combreloc -z separate-code -z relro -z now" },
  { "xswer", "-shared -z combreloc -z separate-code -z relro -z now --rosegment" },
};

std::string
first_line (const std::string &text)
{
  return text.substr (0, text.find ('\n'));
}

TEST (builtin_scripts, first_line_names_the_options)
{
  std::set<std::string> seen;
  for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
    {
      std::string suffix = zelk_elf_script_suffix (v);
      SCOPED_TRACE (suffix);
      EXPECT_TRUE (seen.insert (suffix).second);
      std::string line = first_line (zelk_compose_elf_script (zelk_elf64ppc_fbsd_scripts, v));
      if (suffix == "x")
        {
          EXPECT_EQ (line, "/* Default linker script, for normal executables */");
          continue;
        }
      bool found = false;
      for (const auto &[s, options] : titles)
        if (suffix == s)
          {
            EXPECT_EQ (line, std::string ("/* Script for ") + options + " */");
            found = true;
          }
      EXPECT_TRUE (found);
    }
  EXPECT_EQ (seen.size (), 31u);
}

// The files beside the program are the elf64ppc_fbsd texts with the format
// elf64-powerpc, and nothing else is in their directory.
TEST (builtin_scripts, installed_files_are_the_texts)
{
  std::string dir = VELTRA_BIN_DIR "/zelkscripts";
  std::set<std::string> expected;
  for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
    {
      std::string name = "elf64ppc." + zelk_elf_script_suffix (v);
      SCOPED_TRACE (name);
      expected.insert (name);
      std::string text = zelk_compose_elf_script (zelk_elf64ppc_fbsd_scripts, v);
      for (size_t at; (at = text.find ("elf64-powerpc-freebsd")) != std::string::npos;)
        text.replace (at, 21, "elf64-powerpc");
      EXPECT_EQ (read_file (dir + "/" + name), text);
    }
  std::set<std::string> present;
  if (DIR *d = opendir (dir.c_str ()))
    {
      while (dirent *e = readdir (d))
        if (e->d_name[0] != '.')
          present.insert (e->d_name);
      closedir (d);
    }
  EXPECT_EQ (present, expected);
}

// The slot functions read the link's settings: the -z combreloc variant for
// an ordinary executable, as text or as the name of its file.
TEST (builtin_scripts, slots_answer_a_text_or_a_file_name)
{
  oxel_link_info saved_info = zelk_run.link_info;
  zelk_config saved_config = zelk_run.config;
  zelk_link_extras saved_extra = zelk_run.link_extra;
  zelk_run.link_info.output_kind = OXEL_OUTPUT_EXECUTABLE;
  zelk_run.link_info.combreloc = 1;
  zelk_run.link_info.flags = 0;
  zelk_run.config.text_read_only = zelk_run.config.magic_demand_paged = true;
  zelk_run.config.separate_code = false;
  zelk_run.link_info.relro = false;

  bool is_file = true;
  const char *text = elf64ppc_fbsd_builtin_script (&is_file);
  EXPECT_FALSE (is_file);
  EXPECT_EQ (first_line (text), "/* Script for -z combreloc */");
  EXPECT_NE (std::string (text).find ("OUTPUT_FORMAT(\"elf64-powerpc-freebsd\""), std::string::npos);
  EXPECT_EQ (elf64ppc_fbsd_builtin_script (&is_file), text);   // made once

  const char *name = elf64ppc_builtin_script (&is_file);
  EXPECT_TRUE (is_file);
  EXPECT_STREQ (name, "zelkscripts/elf64ppc.xc");

  zelk_run.link_info.output_kind = OXEL_OUTPUT_SHARED;
  zelk_run.link_info.flags = DF_BIND_NOW;
  zelk_run.link_info.relro = true;
  zelk_run.config.separate_code = true;
  zelk_run.program.one_rosegment = true;
  EXPECT_STREQ (elf64ppc_builtin_script (&is_file), "zelkscripts/elf64ppc.xswer");
  EXPECT_EQ (first_line (elf64ppc_fbsd_builtin_script (&is_file)),
             "/* Script for -shared -z combreloc -z separate-code -z relro -z now --rosegment */");

  zelk_run.program.one_rosegment = false;
  zelk_run.link_info = saved_info;
  zelk_run.config = saved_config;
  zelk_run.link_extra = saved_extra;
}

// Links of a small object through texts given as -T: the sections land
// where the variant says.
const char layout_source[] = R"(
	.text
	.globl _start
_start:
	blr
	.section .rodata,"a"
	.quad 1
	.data
	.quad 2
	.section .branch_lt,"aw"
	.p2align 3
	.quad 0, 0, 0
	.section .plt,"aw",@nobits
	.p2align 3
	.zero 16
	.section .iplt,"aw",@nobits
	.p2align 3
	.zero 8
	.section .got,"aw"
	.p2align 3
	.quad 0
	.section .sdata,"aw"
	.quad 3
)";

struct placed
{
  uint64_t address = 0, size = 0;
};

// Section name -> address and size of a linked file.
std::map<std::string, placed>
section_table (const std::string &path)
{
  std::map<std::string, placed> table;
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  if (file == nullptr)
    return table;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    for (asection *s = file->sections; s != nullptr; s = s->next)
      table[s->name] = { s->vma, s->size };
  oxel_close_without_writing (file);
  return table;
}

// The output-section statements a text makes, in order, marking those
// with a constraint (ONLY_IF_RO, ONLY_IF_RW).
std::vector<std::string>
statements_of (const std::string &text)
{
  static bool ready;
  if (!ready)
    {
      ready = true;
      oxel_library_init ();
      zelkemul_select ("elf64ppc_fbsd");
      ldexp_init (false);
    }
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
  zelk_parse_string (text.c_str (), "built in linker script", 1, PARSE_SCRIPT);
  std::vector<std::string> names;
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    if (strcmp (os->name, "*ABS*") != 0)
      names.push_back (std::string (os->name) + (os->constraint != 0 ? "?" : ""));
  return names;
}

size_t
position (const std::vector<std::string> &names, const std::string &name)
{
  for (size_t i = 0; i < names.size (); i++)
    if (names[i] == name)
      return i;
  return std::string::npos;
}

// Every text is read by the parser, and makes the output sections its
// variant has.
TEST (builtin_scripts, every_text_parses)
{
  for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
    {
      std::string suffix = zelk_elf_script_suffix (v);
      SCOPED_TRACE (suffix);
      std::vector<std::string> names = statements_of (zelk_compose_elf_script (zelk_elf64ppc_fbsd_scripts, v));
      auto has = [&names] (const char *name) { return position (names, name) != std::string::npos; };
      bool reloc = v.kind == ELF_SCRIPT_RELOC || v.kind == ELF_SCRIPT_RELOC_UR;
      bool link = v.kind == ELF_SCRIPT_LINK;
      EXPECT_EQ (names.front (), ".note.gnu.build-id");
      EXPECT_TRUE (has (".text") && has (".got") && has (".bss") && has (".debug_info") && has (".eh_frame?"));
      EXPECT_EQ (has ("/DISCARD/"), !reloc);
      EXPECT_EQ (has (".interp"), !(link && v.output == ELF_SCRIPT_SHARED));
      EXPECT_EQ (has (".sdata2"), !(link && v.output == ELF_SCRIPT_SHARED));
      for (const char *array : { ".preinit_array", ".init_array", ".fini_array", ".ctors", ".dtors", ".data.rel.ro" })
        EXPECT_EQ (has (array), !reloc) << array;
      bool combined = link && v.combreloc;
      EXPECT_EQ (has (".rela.dyn"), combined);
      EXPECT_EQ (has (".rela.text"), !combined);
      EXPECT_EQ (has (".relr.dyn"), true);
      // -z relro -z now puts .plt in front of .got; else it comes after.
      EXPECT_EQ (position (names, ".plt") < position (names, ".got"), link && v.relro_now);
      // --rosegment puts the code before the dynamic tables.
      if (!reloc)
        {
          EXPECT_EQ (position (names, ".text") < position (names, ".dynsym"), v.separate_code && v.rosegment);
        }
    }
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
}

// The 32-bit texts: no TOC, descriptors or packed relative relocations;
// .got1, .got2 and .fixup before .dynamic; .got and .plt each in two places
// (SPECIAL) for the emulation to choose from: .got closing the
// read-only-after-relocation area with .plt after it, and .got before
// .sdata with .plt after .sbss.
TEST (builtin_scripts, the_32_bit_texts)
{
  for (const zelk_elf_script_target *target : { &zelk_elf32ppc_scripts, &zelk_elf32ppc_fbsd_scripts })
    for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
      {
        std::string suffix = zelk_elf_script_suffix (v);
        SCOPED_TRACE (std::string (target->format) + " " + suffix);
        std::string text = zelk_compose_elf_script (*target, v);
        EXPECT_EQ (text.find (std::string ("OUTPUT_FORMAT(\"") + target->format + "\", \"" + target->format + "\""),
                   first_line (text).size () + 1);
        EXPECT_NE (text.find ("OUTPUT_ARCH(powerpc:common)\n"), std::string::npos);
        std::vector<std::string> names = statements_of (text);
        auto at = [&names] (const char *name) { return position (names, name); };
        auto count = [&names] (const char *name) { return std::count (names.begin (), names.end (), name); };
        bool reloc = v.kind == ELF_SCRIPT_RELOC || v.kind == ELF_SCRIPT_RELOC_UR;
        bool link = v.kind == ELF_SCRIPT_LINK;
        for (const char *absent : { ".opd", ".toc", ".toc1", ".tocbss", ".relr.dyn", ".got", ".plt" })
          EXPECT_EQ (at (absent), std::string::npos) << absent;
        EXPECT_EQ (count (".got?"), 2);
        EXPECT_EQ (count (".plt?"), 2);
        EXPECT_LT (at (".got2"), at (".dynamic"));
        EXPECT_LT (at (".fixup"), at (".got1"));
        size_t first_got = at (".got?"), first_plt = at (".plt?");
        auto second = [&names] (const char *name, size_t first) {
          return std::find (names.begin () + first + 1, names.end (), name) - names.begin ();
        };
        size_t second_got = second (".got?", first_got), second_plt = second (".plt?", first_plt);
        EXPECT_LT (at (".dynamic"), first_got);
        EXPECT_LT (first_got, first_plt);
        EXPECT_LT (at (".data"), second_got);
        EXPECT_EQ (second_got + 1, at (".sdata"));
        EXPECT_EQ (at (".sbss") + 1, second_plt);
        EXPECT_EQ (second_plt + 1, at (".iplt"));
        EXPECT_EQ (first_plt + 1, at (".data"));
        // Only -z relro -z now keeps the first .plt inside the area.
        if (link)
          {
            size_t relro_end = text.find ("DATA_SEGMENT_RELRO_END");
            ASSERT_NE (relro_end, std::string::npos);
            EXPECT_EQ (text.find ("SPECIAL { *(.plt) }") < relro_end, v.relro_now);
          }
        if (!reloc)
          {
            EXPECT_NE (text.find ("PROVIDE (__stack = 0); PROVIDE (___stack = 0);\nSECTIONS"), std::string::npos);
            EXPECT_NE (text.find ("*(.gnu.warning)\n    *(.glink)\n"), std::string::npos);
            EXPECT_NE (text.find ("PROVIDE (__sbss_start = .); PROVIDE (___sbss_start = .);"), std::string::npos);
            EXPECT_LT (text.find ("  __end = .;\n"), text.find ("PROVIDE (end = .);"));
            EXPECT_EQ (text.find ("64 / 8"), std::string::npos);
            if (link && v.output == ELF_SCRIPT_EXEC)
              {
                EXPECT_NE (text.find ("SEGMENT_START(\"text-segment\", 0x01800000)"), std::string::npos);
              }
          }
      }
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
}

TEST (builtin_scripts, texts_lay_out_a_link)
{
  scratch_dir dir;
  write_file (dir.file ("a.s"), layout_source);
  run_result mc = run_program ("/usr/bin/llvm-mc", { "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                            dir.file ("a.s"), "-o", dir.file ("a.o") });
  ASSERT_EQ (mc.status, 0) << mc.err;
  for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
    {
      std::string suffix = zelk_elf_script_suffix (v);
      if (!std::set<std::string> { "x", "xc", "xw", "xce", "xcer", "xwe", "xdc", "xdwer", "xsw", "xr", "xu", "xbn",
                                   "xn" }.count (suffix))
        continue;
      SCOPED_TRACE (suffix);
      std::string script = dir.file (suffix + ".ld");
      write_file (script, zelk_compose_elf_script (zelk_elf64ppc_fbsd_scripts, v));
      std::string out = dir.file (suffix + ".out");
      std::vector<std::string> args = { "-T", script, dir.file ("a.o"), "-o", out };
      if (v.kind == ELF_SCRIPT_RELOC || v.kind == ELF_SCRIPT_RELOC_UR)
        args.push_back (v.kind == ELF_SCRIPT_RELOC ? "-r" : "-Ur");
      else if (v.kind == ELF_SCRIPT_OMAGIC || v.kind == ELF_SCRIPT_NMAGIC)
        args.push_back (v.kind == ELF_SCRIPT_OMAGIC ? "-N" : "-n");
      run_result r = run_program (zelk, args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err.find ("syntax error"), std::string::npos) << r.err;
      auto s = section_table (out);
      ASSERT_TRUE (s.count (".text") && s.count (".rodata") && s.count (".got") && s.count (".branch_lt"));
      const uint64_t text = s[".text"].address, rodata = s[".rodata"].address, got = s[".got"].address;
      const uint64_t branch_end = s[".branch_lt"].address + s[".branch_lt"].size;
      if (v.kind == ELF_SCRIPT_RELOC || v.kind == ELF_SCRIPT_RELOC_UR)
        {
          EXPECT_EQ (text, 0u);
          EXPECT_EQ (got, 0u);
          continue;
        }
      // Executables start at 0x10000000, the others at 0.
      EXPECT_EQ (text >> 28, v.output == ELF_SCRIPT_EXEC ? 1u : 0u);
      // .got starts on a 256-byte boundary, with .branch_lt (and, with
      // -z relro -z now, .plt and .iplt) ending right there.
      EXPECT_EQ (got % 256, 0u);
      if (v.relro_now)
        {
          EXPECT_EQ (s[".plt"].address, branch_end);
          EXPECT_EQ (s[".iplt"].address, s[".plt"].address + s[".plt"].size);
          EXPECT_EQ (s[".iplt"].address + s[".iplt"].size, got);
        }
      else
        {
          EXPECT_EQ (branch_end, got);
          EXPECT_GT (s[".plt"].address, s[".sdata"].address);
        }
      if (v.separate_code && v.rosegment)
        {
          // Code first; the read-only data on a later page.
          EXPECT_LT (text, rodata);
          EXPECT_NE (text >> 16, rodata >> 16);
        }
      else if (v.separate_code)
        {
          // The code on pages of its own, between the headers and the data.
          EXPECT_EQ (text % 0x10000, 0u);
          EXPECT_GT (rodata, text);
          EXPECT_EQ (rodata % 0x10000, 0u);
        }
      else
        EXPECT_GT (rodata, text);
      // The data segment, except for -N, begins on another page; with -N
      // only .got's 256-byte alignment lies between them.
      if (v.kind == ELF_SCRIPT_OMAGIC)
        EXPECT_LT (s[".data"].address - rodata, 0x200u);
      else
        EXPECT_GE (s[".data"].address - rodata, 0x10000u);
    }
}
}
