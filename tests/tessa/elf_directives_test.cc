// tessa end to end: the ELF section and symbol directives and the PowerPC
// target's own directives. Each source is assembled by tessa and by llvm-mc
// and the two objects are compared through llvm-readelf: sections by name
// (type, flags, entity size, alignment, size, linked-to section), groups,
// symbols by name (value, size, type, binding, visibility, st_other,
// section), relocations and chosen contents. Where the two assemblers are
// meant to differ, the case names the peer's line and ours.
//
// Differences every case shares: tessa always makes .data and .bss, and it
// writes a section symbol for every section; the summaries leave out empty
// .data/.bss sections and all section symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "text-lines.h"

namespace
{
// Runs tessa inside CWD, so that a source passed as a.s is called a.s in the messages, whatever
// the scratch directory's path is. LC_ALL=C keeps the messages in the untranslated wording that
// directive_messages compares character for character. A failing run is not a test failure here:
// the caller judges the status and the error text.
run_result
tessa (const std::vector<std::string> &args, const std::string &cwd)
{
  run_options options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("tessa", args, options);
}

// Any failure of stat counts as absence, so a path that cannot be reached gives false as well.
// directive_messages uses this to see whether a run left an object behind.
bool
file_exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

// A non-zero exit is recorded as a test failure, but the output is still returned and the test
// goes on, so elf_summary has to cope with an empty listing.
std::string
elf_listing (const std::vector<std::string> &args)
{
  run_result r = run_program ("/usr/bin/llvm-readelf", args);
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

// The last row of a hex dump can be short and is then padded with blanks up to the text column;
// once elf_summary has cut that column off, the padding would be left on the line.
std::string
trim_right (std::string s)
{
  while (!s.empty () && s.back () == ' ')
    s.pop_back ();
  return s;
}

// What two writers of the same object must agree on, one fact a line, in an
// order that does not depend on section or symbol numbering. One
// llvm-readelf run gives everything: header, sections, groups, relocations,
// symbols and the contents of the DUMPED sections, in that order.
std::string
elf_summary (const std::string &object, const std::vector<std::string> &dumped)
{
  // -W keeps each section and each symbol on one line, which the fixed word positions used below
  // depend on.
  std::vector<std::string> args = {"-h", "-S", "-g", "-r", "-s", "-W"};
  // One -x names one section, so the option is repeated for each name.
  for (const std::string &name : dumped)
    args.insert (args.end (), {"-x", name});
  args.push_back (object);

  // OUT takes the facts whose order matters: the header flags first, then relocations and contents
  // as they are read. The other three lists are sorted before everything is joined.
  std::vector<std::string> out, sections, groups, symbols;
  // Filled while the section table is read. The symbol table must come later in the listing,
  // because its rows give a section by number and are translated through this map.
  std::map<std::string, std::string> section_name;  // index -> name
  // The table that the current line belongs to, set by the last heading seen. Rows of different
  // tables look alike, so their shape alone does not tell them apart. Group and relocation
  // headings go back to "other", where their rows are then recognised.
  enum { other, section_table, symbol_table, hex } state = other;
  std::string dumping;
  for (const std::string &line : lines_of (elf_listing (args)))
    {
      std::vector<std::string> w = words_of (line);
      // The test for an empty OUT limits this to the first such line, the one in the ELF header.
      // The legend below the section table also contains "Flags:", but by then the state is
      // section_table.
      if (line.find ("Flags:") != std::string::npos && state == other && out.empty ())
        out.push_back ("e_flags " + w.back ());
      else if (line.rfind ("Section Headers:", 0) == 0)
        state = section_table;
      else if (line.find ("group section [") != std::string::npos)
        {
          // For a heading such as COMDAT group section [ 3] `.group' [f] contains 1 sections: the
          // search finds the quote that closes the section name. The signature starts two
          // characters later, and the length runs up to and including its closing bracket, giving
          // "group COMDAT [f]".
          size_t sig = line.find ("' [");
          groups.push_back ("group " + w[0] + " " + line.substr (sig + 2, line.find (']', sig + 3) - sig - 1));
          // The member rows that follow are accepted only in this state. They start with three
          // blanks and a bracket; the [Index] heading among them is skipped, and the last word of
          // each row, the member's name, is added to the newest group.
          state = other;
        }
      else if (line.rfind ("   [", 0) == 0 && !groups.empty () && line.find ("Index") == std::string::npos
               && state == other)
        groups.back () += " " + w.back ();
      else if (line.rfind ("Relocation section", 0) == 0)
        {
          // The third word is the quoted section name. From each row below it the offset, type,
          // symbol and addend are kept; the info word is dropped because it contains the symbol's
          // number, which may differ between the two writers.
          out.push_back ("relocations " + w[2]);
          state = other;
        }
      else if (line.rfind ("Symbol table", 0) == 0)
        state = symbol_table;
      else if (line.rfind ("Hex dump of section", 0) == 0)
        {
          // "Hex dump of section '" is 21 characters long, so the name starts at 21 and ends
          // before the last quote.
          dumping = line.substr (21, line.rfind ('\'') - 21);
          // A dump row is cut at 46 characters: ten for the address, then four groups of eight
          // digits with a blank before each (10 + 4 * 9). What follows is the same bytes shown as
          // text.
          state = hex;
        }
      else if (state == section_table && line.rfind ("  [", 0) == 0 && line.find ("Nr]") == std::string::npos)
        {
          // The number is padded inside its brackets, as in "[ 1]", so the bracketed text is split
          // into words to get a plain "1", the form in which link fields and symbol rows give it.
          size_t open = line.find ('['), close = line.find (']');
          std::string index = words_of (line.substr (open + 1, close - open - 1))[0];
          // A named section has nine words here, or ten when it has flags. The null section has
          // neither name nor flags, which leaves eight.
          std::vector<std::string> f = words_of (line.substr (close + 1));
          if (f.size () < 9)
            continue;  // the null section
          // name type address offset size es [flags] link info align
          const std::string &name = f[0];
          // Stored before the filters below, so that a symbol or a link that refers to a section
          // left out of the summary can still be shown by name, as with the symbol grp in .group.
          section_name[index] = name;
          // An empty flags column leaves no word behind, so the number of words tells whether f[6]
          // is the flags or already the link.
          std::string flags = f.size () == 10 ? f[6] : "";
          // Relocations and groups are summarised from their own listings, and the string and
          // symbol tables differ in size whenever the writers choose different section symbols.
          if (name == ".strtab" || name == ".shstrtab" || name == ".symtab" || name.rfind (".rela", 0) == 0
              || name == ".group")
            continue;
          // The size column is hexadecimal, hence base 16.
          if ((name == ".data" || name == ".bss") && std::stoul (f[4], nullptr, 16) == 0)
            continue;
          // Counted from the end because the flags column may be missing: the last three words are
          // link, info and alignment in both forms. A link of 0 means none; another number is
          // turned into a name, which works for sections listed earlier, as .foo is before .lo.
          const std::string &link = f[f.size () - 3];
          sections.push_back ("section " + name + " " + f[1] + " [" + flags + "] es=" + f[5]
                              + " al=" + f.back () + " size=" + f[4]
                              + (link == "0" ? "" : " link=" + section_name[link]));
        }
      else if (state == symbol_table && w.size () >= 8 && w[0].back () == ':')
        {
          // A non-zero st_other is printed between visibility and section as two words, "[<other:"
          // and, say, "0x60>]". The value is kept without its last two characters, and both words
          // are erased so that the section is w[6] and the name w[7] again.
          std::string st_other;
          if (w[6].rfind ("[<other:", 0) == 0)
            {
              st_other = " " + w[7].substr (0, w[7].size () - 2);
              w.erase (w.begin () + 6, w.begin () + 8);
            }
          // Counted again after the erase: a row that had eight words only because of st_other has
          // no name and is dropped here.
          if (w.size () < 8 || w[3] == "SECTION")
            continue;
          // UND, ABS and COM are not section numbers and so are not in the map; they stay as they
          // are.
          std::string ndx = section_name.count (w[6]) != 0 ? section_name[w[6]] : w[6];
          symbols.push_back ("symbol " + w[7] + " " + w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5]
                             + st_other + " " + ndx);
        }
      else if (state == other && w.size () >= 7 && w[0].size () == 16 && w[0] != "Offset")
        out.push_back ("  " + w[0] + " " + w[2] + " " + w[4] + w[5] + w[6]);
      else if (state == hex && line.rfind ("0x", 0) == 0)
        out.push_back ("contents " + dumping + " " + trim_right (line.substr (0, std::min<size_t> (line.size (), 46))));
    }
  // Sorting these three lists is what makes the summary independent of the order in which each
  // writer numbered its sections and symbols.
  std::sort (sections.begin (), sections.end ());
  std::sort (groups.begin (), groups.end ());
  std::sort (symbols.begin (), symbols.end ());
  // The header flags are the first thing put in OUT and must stay the first line. With an empty
  // listing an empty line stands in, and the iterator arithmetic below then starts at 0 instead of
  // 1.
  std::vector<std::string> all = {out.empty () ? std::string () : out[0]};
  all.insert (all.end (), sections.begin (), sections.end ());
  all.insert (all.end (), groups.begin (), groups.end ());
  all.insert (all.end (), symbols.begin (), symbols.end ());
  // Relocations and contents are not sorted: their order within a section is part of what the two
  // objects must agree on.
  all.insert (all.end (), out.begin () + (out.empty () ? 0 : 1), out.end ());
  std::string text;
  for (const std::string &line : all)
    text += line + "\n";
  return text;
}

// One source for both assemblers. OURS and PEERS are the command-line options of tessa and of
// llvm-mc, and DUMPED lists the sections whose bytes are compared as well. TITLE appears in the
// failure messages.
struct peer_case
{
  const char *title;
  const char *source;
  std::vector<std::string> ours;
  std::vector<std::string> peers;
  std::vector<std::string> dumped;
  // The peer's summary line, and ours in its place ("" for none; a peer line
  // of "" adds ours).
  std::vector<std::pair<std::string, std::string>> differences;
};

// Turns the peer's summary into the one tessa is expected to give. A listed difference that is not
// in the peer's summary fails the test, so an entry cannot outlive the behaviour it describes.
std::string
apply_differences (std::string summary, const std::vector<std::pair<std::string, std::string>> &differences)
{
  for (const auto &[peer, ours] : differences)
    {
      if (peer.empty ())
        {
          summary += ours + "\n";
          continue;
        }
      // The newline is part of the search, so an entry must match through to the end of a line.
      // Leaving off the size, for example, would find nothing.
      size_t at = summary.find (peer + "\n");
      EXPECT_NE (at, std::string::npos) << "difference not in the peer's object: " << peer;
      // The count includes the newline, so an empty OURS removes the line completely instead of
      // leaving a blank one. One entry changes one line, the first that matches.
      if (at != std::string::npos)
        summary.replace (at, peer.size () + 1, ours.empty () ? "" : ours + "\n");
    }
  // Re-sort so that added or renamed lines take their place.
  std::vector<std::string> lines = lines_of (summary);
  // Gives the order in which elf_summary writes its kinds of line: 0 for e_flags, 1 section, 2
  // group, 3 symbol. Relocations and contents match no prefix and get 4.
  auto rank = [] (const std::string &s) {
    int r = 0;
    for (const char *kind : {"e_flags", "section", "group", "symbol"})
      {
        if (s.rfind (kind, 0) == 0)
          return r;
        ++r;
      }
    return r;
  };
  // The sort must be stable: two lines of rank 4 compare as equal and so keep their order from the
  // object, while the other kinds are put in text order as elf_summary does.
  std::stable_sort (lines.begin (), lines.end (), [&rank] (const std::string &a, const std::string &b) {
    int ra = rank (a), rb = rank (b);
    if (ra != rb || ra == 4)
      return ra < rb;
    return a < b;
  });
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// llvm-mc aligns .text to 4 bytes whatever it holds, tessa when it holds
// instructions: the .text alignment is left out of the comparison (the
// object tests check tessa's).
std::string
without_text_alignment (std::string summary)
{
  // Only a section with this exact name, type, flags and entity size is touched. The alignments of
  // .text.f or .bar stay in the comparison and have to be listed as differences.
  const std::string text = "section .text PROGBITS [AX] es=00 al=";
  // The blank after the 4 makes sure the whole number is 4. Once it is changed to 1 the line no
  // longer matches, so searching again from the same place finds the next .text, if there is one.
  for (size_t at = summary.find (text + "4 "); at != std::string::npos; at = summary.find (text + "4 ", at))
    summary[at + text.size ()] = '1';
  return summary;
}

// Writes the source to a.s in DIR and assembles it there. It has to run before peer_summary, which
// reads the same file without writing it.
std::string
our_summary (const peer_case &c, scratch_dir &dir)
{
  write_file (dir.file ("a.s"), c.source);
  std::vector<std::string> args = c.ours;
  args.insert (args.end (), {"-o", "a.o", "a.s"});
  run_result r = tessa (args, dir.path ());
  EXPECT_EQ (r.status, 0) << c.title << "\n" << r.err;
  // Warnings count too: a case in the peer table must assemble without any message.
  EXPECT_EQ (r.err, "") << c.title;
  return without_text_alignment (elf_summary (dir.file ("a.o"), c.dumped));
}

// Assembles the a.s that our_summary left in DIR. The object has another name, so tessa's a.o is
// not overwritten.
std::string
peer_summary (const peer_case &c, scratch_dir &dir)
{
  std::vector<std::string> args = c.peers;
  args.insert (args.end (), {"-filetype=obj", "-o", dir.file ("peer.o"), dir.file ("a.s")});
  run_result r = run_program ("/usr/bin/llvm-mc", args);
  EXPECT_EQ (r.status, 0) << c.title << "\n" << r.err;
  // The .text alignment is levelled before the differences are applied, so an entry in DIFFERENCES
  // for such a line would have to be written with al=1.
  std::string summary = without_text_alignment (elf_summary (dir.file ("peer.o"), c.dumped));
  return apply_differences (summary, c.differences);
}

// The triple must fit the options given to tessa: no option goes with BE64, -mlittle with LE64 and
// -a32 with BE32. A mismatch would show up in the width, byte order or flags of the whole object.
const char BE64[] = "-triple=powerpc64-unknown-freebsd14.4";
const char LE64[] = "-triple=powerpc64le-unknown-freebsd14.4";
const char BE32[] = "-triple=powerpc-unknown-freebsd14.4";

// Each source is assembled twice and the summaries must be equal as whole texts, so a line that
// appears on one side alone is a failure even if no case was written for it.
TEST (tessa_elf, directives_match_the_peer)
{
  // Some numbers behind the cases: 15 nops fill 60 bytes, so an eight-byte paddi would cross the
  // boundary at 64; padding has to move it there and "lab" with it. The value of a common symbol
  // is its alignment, hence 4 against 1 for "b". In .bss, "c" gets 0x10 because the 16 bytes of
  // "buf" come first.
  const peer_case cases[] = {
    {"sections, flags, types, entity sizes, groups, links, unique ids and the section stack",
     " .section .rodata.str1.1,\"aMS\",@progbits,1\n .byte 97,0\n"
     " .section .foo,\"aw\",@progbits\n .long 5\n"
     " .section .bar,\"ax\"\n blr\n"
     " .pushsection .baz,\"a\"\n .long 1\n .popsection\n .long 2\n"
     " .section .tbss,\"awT\",@nobits\n"
     " .section .note.x,\"a\",@note\n .long 1\n"
     " .section .data.u,\"aw\",@progbits,unique,3\n .long 3\n"
     " .section .data.u,\"aw\",@progbits,unique,4\n .long 4\n"
     " .section .lo,\"ao\",@progbits,.foo\n .long 6\n"
     " .section .text.f,\"axG\",@progbits,f,comdat\nf: blr\n"
     " .section .text.g,\"axG\",@progbits,grp\n blr\n"
     " .section .rodata.g,\"aG\",@progbits,grp\n .long 7\n"
     " .section .x,\"a\",@progbits\n .long 8\n .previous\n .long 9\n"
     " .section .rdx,\"a\"\n .subsection 1\n .long 10\n .subsection 0\n .long 11\n"
     " .section .exc,\"e\"\n"
     " .section .tdat,\"awT\",@progbits\n .long 12\n"
     " .section \"quoted.name\",\"a\",%progbits\n .long 13\n"
     " .section .fa,\"aw\",@fini_array\n .quad 0\n"
     " .section .num,\"a\",@0x70000001\n"
     " .section .numf,\"0x4a\"\n",
     {},
     {BE64},
     {".rdx", ".baz", ".bar"},
     {// llvm-mc aligns only .text to the instruction size; tessa every
      // section that holds instructions, so that none lands at an address
      // where they cannot run.
      {"section .bar PROGBITS [AX] es=00 al=1 size=000008", "section .bar PROGBITS [AX] es=00 al=4 size=000008"},
      {"section .text.f PROGBITS [AXG] es=00 al=1 size=000004",
       "section .text.f PROGBITS [AXG] es=00 al=4 size=000004"},
      {"section .text.g PROGBITS [AXG] es=00 al=1 size=000004",
       "section .text.g PROGBITS [AXG] es=00 al=4 size=000004"},
      // A group signature no symbol defines is a local symbol at the current
      // place for tessa, in the group section for llvm-mc.
      {"symbol grp 0000000000000000 0 NOTYPE LOCAL DEFAULT .group",
       "symbol grp 0000000000000000 0 NOTYPE LOCAL DEFAULT .numf"},
      // The library gives array sections their entry size.
      {"section .fa FINI_ARRAY [WA] es=00 al=1 size=000008", "section .fa FINI_ARRAY [WA] es=08 al=1 size=000008"}}},
    {"symbol types, sizes, bindings, visibility and .ident",
     " .text\nf: blr\n .type f,@function\n .size f,.-f\n"
     "g: blr\n nop\n .type g,%function\n .size g,8\n .weak g\n"
     " .data\no: .long 1\n .type o,@object\n .size o,4\n .hidden o\n"
     " .local lo\nlo: .long 2\n .protected p\np: .long 3\n .weak p\n .internal i\n .weak i\ni: .long 4\n"
     " .type t,@tls_object\n .section .tdata,\"awT\",@progbits\nt: .long 5\n .size t,4\n"
     " .weak u\n .long u\n .weak unused\n"
     " .text\n .type ifn,@gnu_indirect_function\nifn: .long 0\n .type nt,@notype\nnt:\n"
     " .type stt,STT_OBJECT\nstt:\n .type q,\"object\"\nq:\n"
     " .ident \"a\"\n .ident \"b\"\n",
     {},
     {BE64},
     {".comment"},
     {// An unused weak symbol is not written.
      {"symbol unused 0000000000000000 0 NOTYPE WEAK DEFAULT UND", ""}}},
    {"symbol versions",
     " .text\n .globl foo\nfoo: blr\nbar: blr\n .symver foo, foo@@V1\n .symver bar, bar@@@V2\n"
     " .symver und, und@V3\n bl und\n .symver foo, foo@V0\n",
     {},
     {BE64},
     {},
     {}},
    {"ELFv2 local entry points, the ABI version and TOC entries",
     " .abiversion 2\n .text\nf:\n addis 2,12,.TOC.-f@ha\n addi 2,2,.TOC.-f@l\n .localentry f,.-f\n blr\n"
     "g: bl f\n nop\n .localentry g,0\nh: .localentry h,1\n"
     " .section .toc,\"aw\"\n .tc foo[TC],foo\n .tc bar[TC],bar+4\n",
     {},
     {BE64},
     {".toc"},
     {}},
    {"little-endian: local entry, TOC entries and the .version note",
     "f: .localentry f,8\n blr\n .section .toc,\"aw\"\n .tc foo[TC],foo\n .version \"xy\"\n",
     {"-mlittle"},
     {LE64},
     {".toc", ".note"},
     {}},
    {"a label on a prefixed instruction's line moves with it past the 64-byte boundary",
     " nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n"
     "lab: paddi 3,4,1,0\n b lab\n",
     {"-mpower10"},
     {BE64, "-mcpu=pwr10"},
     {".text"},
     {}},
    {"common symbols, local ones allocated in .bss",
     " .comm a,8,8\n .comm b,4\n .local l\n .comm l,16,16\n .globl g\ng: .long 0\n",
     {},
     {BE64},
     {},
     {// Without an alignment the library aligns a common symbol to its
      // size (up to 16); llvm-mc to 1.
      {"symbol b 0000000000000001 4 OBJECT GLOBAL DEFAULT COM", "symbol b 0000000000000004 4 OBJECT GLOBAL DEFAULT COM"}}},
    {"32-bit: TOC entries, local common and sections",
     " .section .toc,\"aw\"\n .tc foo[TC],foo\n .lcomm buf,16,16\n .lcomm c,3\n"
     " .section .sdata,\"aw\",@progbits\n .long c\n",
     {"-a32"},
     {BE32},
     {".toc"},
     {// The PowerPC .lcomm gives no symbol type (the ELF one, which it
      // shadows, would give object).
      {"symbol buf 00000000 16 OBJECT LOCAL DEFAULT .bss", "symbol buf 00000000 16 NOTYPE LOCAL DEFAULT .bss"},
      {"symbol c 00000010 3 OBJECT LOCAL DEFAULT .bss", "symbol c 00000010 3 NOTYPE LOCAL DEFAULT .bss"}}},
  };
  for (const peer_case &c : cases)
    {
      // A fresh directory for each case, so no object of an earlier case can be taken for this
      // one's.
      scratch_dir dir;
      // Kept in a variable to fix the order: the source file must exist before peer_summary runs,
      // and the order in which the macro's arguments are evaluated should not decide that.
      std::string ours = our_summary (c, dir);
      EXPECT_EQ (ours, peer_summary (c, dir)) << c.title;
    }
}

// What llvm-mc has no form of: the apuinfo note of SPE code, .rodata,
// quoted .byte strings, .llong, COMDAT by name prefix, %S section names,
// object attributes and the common type.
TEST (tessa_elf, target_directives_write_their_bytes)
{
  // The expected lines have to be present, but others may be there too. In the .rodata case the
  // doubled quote inside the string stands for one quote, so the bytes are 61 22 62 and 07; the
  // eight of .llong follow at once, which makes 12, or 0xc.
  struct
  {
    const char *source;
    std::vector<std::string> options;
    const char *section;
    std::vector<std::string> expected;  // lines of the summary
  } cases[] = {
    {" evaddw 3,4,5\n evaddw 3,4,6\n", {"-a32", "-me500"}, ".PPC.EMB.apuinfo",
     {"section .PPC.EMB.apuinfo NOTE [] es=00 al=1 size=000018",
      "contents .PPC.EMB.apuinfo 0x00000000 00000008 00000004 00000002 41505569",
      "contents .PPC.EMB.apuinfo 0x00000010 6e666f00 01000001"}},
    {" .rodata\n .byte \"a\"\"b\"\n .byte 7\n .llong 1\n", {}, ".rodata",
     {"section .rodata PROGBITS [A] es=00 al=1 size=00000c",
      "contents .rodata 0x00000000 61226207 00000000 00000001"}},
    {" .section .gnu.linkonce.t.f,\"axG\",@progbits,f\n blr\n", {}, ".gnu.linkonce.t.f",
     {"group COMDAT [f] .gnu.linkonce.t.f"}},
    {" .section .text.hot\n .section %S.cold,\"ax\"\n blr\n", {"--sectname-subst"}, ".text.hot.cold",
     {"section .text.hot.cold PROGBITS [AX] es=00 al=4 size=000004"}},
    {" .gnu_attribute 4,1\n", {}, ".gnu.attributes",
     {"section .gnu.attributes ATTRIBUTES [] es=00 al=1 size=000010",
      "contents .gnu.attributes 0x00000000 41000000 0f676e75 00010000 00070401"}},
    {" .local m\n .comm m,4,\"bss\"\n .tls_common t,8,8\n", {}, "",
     {"symbol m 0000000000000004 4 OBJECT GLOBAL DEFAULT COM", "symbol t 0000000000000008 8 TLS GLOBAL DEFAULT COM"}},
    {" .type cm,@common\n .type v,@object\n .section .v,\"axv\"\n", {"-a32"}, ".v",
     {"section .v PROGBITS [AXp] es=00 al=1 size=000000", "symbol cm 00000001 0 OBJECT GLOBAL DEFAULT COM"}},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("a.s"), c.source);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "a.o", "a.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, 0) << c.source << r.err;
      EXPECT_EQ (r.err, "") << c.source;
      std::vector<std::string> dumped;
      // An empty section name marks a case that looks at symbols alone; nothing is dumped then.
      if (*c.section != '\0')
        dumped.push_back (c.section);
      // without_text_alignment is not used here, so the alignment tessa itself chose is checked,
      // as the al=4 of .text.hot.cold.
      std::string summary = elf_summary (dir.file ("a.o"), dumped);
      // The added newline pins the end of the line, so an expected "size=000004" cannot be
      // satisfied by a longer line.
      for (const std::string &line : c.expected)
        EXPECT_NE (summary.find (line + "\n"), std::string::npos) << c.source << "\nwanted: " << line << "\n"
                                                                  << summary;
    }
}

// Sections that share a name are told apart by the clauses of the line that
// made them (unique id, linked-to symbol, retain, group); a later line with
// the same clauses goes back to the first such section, whatever was made in
// between. llvm-mc refuses some of these mixes, so the bytes of each section
// are checked in file order.
TEST (tessa_elf, same_named_sections_are_found_again_by_their_clauses)
{
  // The bytes are numbered 1 to 14 in source order, so each byte found in a section tells which
  // line sent it there. Byte 12 checks that .popsection returns to the plain foo and not to the
  // section made just before bar.
  const char source[] = " .section .text,\"ax\",@progbits,unique,1\n .byte 1\n"
                        " .section .text,\"ax\",@progbits,unique,2\n .byte 2\n"
                        " .section .text,\"ax\",@progbits,unique,1\n .byte 3\n"
                        " .text\n .byte 4\n"
                        " .section foo,\"a\",@progbits\n .byte 5\n"
                        " .section foo,\"ao\",@progbits,.text\n .byte 6\n"
                        " .section foo,\"aR\",@progbits\n .byte 7\n"
                        " .section foo,\"aG\",@progbits,grp,comdat\n .byte 8\n"
                        " .section foo,\"ao\",@progbits,.text\n .byte 9\n"
                        " .section foo,\"a\",@progbits\n .byte 10\n"
                        " .pushsection bar,\"aw\"\n .byte 11\n .popsection\n .byte 12\n"
                        " .section .text,\"ax\",@progbits,unique,2\n .byte 13\n"
                        " .section foo,\"aR\",@progbits\n .byte 14\n";
  scratch_dir dir;
  write_file (dir.file ("a.s"), source);
  // An assertion, because without an object the dump below has nothing to read.
  run_result r = tessa ({"-o", "a.o", "a.s"}, dir.path ());
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // llvm-objdump is used because it prints the sections in file order, while elf_summary would
  // sort them and lose the distinction between those that share a name.
  run_result dump = run_program ("/usr/bin/llvm-objdump", {"-s", dir.file ("a.o")});
  ASSERT_EQ (dump.status, 0) << dump.err;
  std::vector<std::string> sections;
  std::istringstream lines (dump.out);
  for (std::string line; std::getline (lines, line);)
    if (line.rfind ("Contents of section .text:", 0) == 0 || line.rfind ("Contents of section foo:", 0) == 0
        || line.rfind ("Contents of section bar:", 0) == 0)
      {
        std::string bytes;
        // The row after the heading holds the first bytes. Its first word after the offset covers
        // up to four of them, which is enough as no section here gets more than three.
        std::getline (lines, bytes);
        std::istringstream words (bytes);
        std::string offset, word;
        words >> offset >> word;
        // "Contents of section " has 20 characters; taking 21 off the length also drops the colon
        // at the end.
        sections.push_back (line.substr (20, line.size () - 21) + " " + word);
      }
  // The plain .text comes first although its line follows those of the unique ones. In "foo
  // 050a0c" byte 5 made the section, byte 10 came back to it by the same clauses, and byte 12 came
  // back through .popsection.
  const std::vector<std::string> expected = {".text 04", ".text 0103", ".text 020d", "foo 050a0c",
                                             "foo 0609",  "foo 070e",   "foo 08",     "bar 0b"};
  EXPECT_EQ (sections, expected) << dump.out;
}

// The directives' errors and warnings, with their texts; errors leave no
// object.
TEST (tessa_elf, directive_messages)
{
  struct
  {
    const char *source;
    std::vector<std::string> options;
    int status;
    // The complete error output after its heading, so an extra, missing or reordered message fails
    // the case. A message that starts "a.s: Error:" has no line number because it concerns a
    // symbol as a whole, not one statement.
    const char *messages;
  } cases[] = {
    {".section .foo,\"ax\"\n.section .foo,\"aw\"\n", {}, 1, "a.s:2: Error: changed section attributes for .foo\n"},
    // Only an address right after an unconditional branch is quiet.
    {"f: b 1f\n.long f\n1: nop\n.long f\n.long 5\n.short 1\n.short 2\nblr\n.long f\nbdnz f\n.long f\n.data\n.long f\n",
     {"-ppc476-workaround"}, 0,
     "a.s:4: Warning: data in executable section\na.s:5: Warning: data in executable section\n"
     "a.s:6: Warning: data in executable section\na.s:7: Warning: data in executable section\n"
     "a.s:11: Warning: data in executable section\n"},
    {".section .init_array,\"aw\",@progbits\n", {}, 0,
     "a.s:1: Warning: ignoring incorrect section type for .init_array\n"},
    {".section .text,\"aw\"\n", {}, 0, "a.s:1: Warning: ignoring changed section attributes for .text\n"},
    {".section .foo,\"ax\",@progbits\n.section .foo,\"ax\",@nobits\n", {}, 1,
     "a.s:2: Error: changed section type for .foo\na.s:2: Error: changed section attributes for .foo\n"},
    {".section .foo,\"x+\"\n", {}, 1, "a.s:1: Fatal error: bad .section directive: want a,e,v,w,x,M,S,G,T in string\n"},
    {".section .foo,\"aG\"\n", {}, 0, "a.s:1: Warning: group name for SHF_GROUP not specified\n"},
    {".section .foo,\"aM\"\n", {}, 0, "a.s:1: Warning: entity size for SHF_MERGE not specified\n"},
    {".section .foo,\"aM\",@progbits,0\n", {}, 0, "a.s:1: Warning: invalid merge / string entity size\n"},
    {"x: .section x\n", {}, 1, "a.s:1: Error: section name 'x' already defined as another symbol\n"},
    {".popsection\n.previous\n", {}, 0,
     "a.s:1: Warning: .popsection without corresponding .pushsection; ignored\n"
     "a.s:2: Warning: .previous without corresponding .section; ignored\n"},
    {".section .foo,\"a\",@bogus\n", {}, 0, "a.s:1: Warning: unrecognized section type\n"},
    {".attach_to_group g\n.attach_to_group h\n", {}, 0, "a.s:2: Warning: section .text already has a group (g)\n"},
    {"g: .type g,@function\n.type g,@object\n", {}, 0, "a.s:2: Warning: symbol 'g' already has its type set\n"},
    {".type g,@bogus\n", {}, 1, "a.s:1: Error: unrecognized symbol type \"bogus\"\n"},
    {".type g,@gnu_unique_object\n", {}, 1,
     "a.s:1: Error: symbol type \"gnu_unique_object\" is supported only by Veltra targets\n"},
    {"g: .type g,@common\n", {}, 1, "a.s:1: Error: symbol 'g' is already defined\n"},
    {".size f 4\n", {}, 1, "a.s:1: Error: expected comma after name `f' in .size directive\n"},
    {".size f,\n", {}, 1, "a.s:1: Error: missing expression in .size directive\n"},
    {"f: .size f,u-f\n", {}, 1, "a.s:1: Error: .size expression for f does not evaluate to a constant\n"},
    {"f: .size f,u-f\n", {"--size-check=warning"}, 0,
     "a.s:1: Warning: .size expression for f does not evaluate to a constant\n"},
    {".weak ,\n", {}, 1, "a.s:1: Error: Missing symbol name in directive\n"},
    {"f: .symver f, f\n", {}, 1, "a.s:1: Error: missing version name in `f' for symbol `f'\n"},
    {"f: .symver f, f@@@@V\n", {}, 1, "a.s:1: Error: invalid version name 'f@@@@V' for symbol `f'\n"},
    {"f: .symver f, f@@@V1\n.symver f, f@@@V2\n", {}, 1,
     "a.s:2: Error: only one version name with `@@@' is allowed for symbol `f'\n"},
    {".symver u, u@@V1\n.long u\n", {}, 1,
     "a.s: Error: invalid attempt to declare external version name as default in symbol `u@@V1'\n"},
    {".symver u, u@V1\n.symver u, u@V2\n.long u\n", {}, 1, "a.s: Error: multiple versions [`u@V2'|`u@V1'] for symbol `u'\n"},
    {".version xy\n", {}, 1, "a.s:1: Error: expected quoted string\n"},
    {"f: .localentry f,2\n.localentry f,128\n", {}, 1,
     "a.s:1: Error: .localentry expression for `f' is not a valid power of 2\n"
     "a.s:2: Error: .localentry expression for `f' is not a valid power of 2\n"},
    {".localentry f,u\n", {}, 1, "a.s:1: Error: .localentry expression for `f' does not evaluate to a constant\n"},
    {".localentry f 4\n", {}, 1, "a.s:1: Error: expected comma after name `f' in .localentry directive\n"},
    {".abiversion u\n", {}, 1, "a.s:1: Error: .abiversion expression does not evaluate to a constant\n"},
    {".lcomm x,4,12\n", {}, 1, "a.s:1: Error: common alignment not a power of 2\n"},
    {".lcomm x,4,0\n", {}, 0, "a.s:1: Warning: ignoring bad alignment\n"},
    {".lcomm x,-1\n", {}, 0, "a.s:1: Warning: .COMMon length (-1.) <0! Ignored.\n"},
    {".lcomm x 4\n", {}, 1, "a.s:1: Error: expected comma after symbol-name: rest of line ignored.\n"},
    {"x: .lcomm x,4\n", {}, 1, "a.s:1: Error: ignoring attempt to re-define symbol `x'.\n"},
    {".gnu_attribute 4,16\n", {}, 0, "a.s:1: Warning: unknown .gnu_attribute value\n"},
    {".gnu_attribute Tag_x,1\n", {}, 1, "a.s:1: Error: Attribute name not recognised: Tag_x\n"},
    {".gnu_attribute 4\n", {}, 1, "a.s:1: Error: expected <tag> , <value>\n"},
    {".comm x,4,\"text\"\n", {}, 1, "a.s:1: Error: bad .common segment text\"\n"},
    {".weak w\n.comm w,4\n", {}, 1, "a.s: Error: symbol `w' can not be both weak and common\n"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("a.s"), c.source);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), {"-o", "a.o", "a.s"});
      run_result r = tessa (args, dir.path ());
      EXPECT_EQ (r.status, c.status) << c.source;
      // The heading is part of what is expected, so a case that produces no message at all cannot
      // pass.
      EXPECT_EQ (r.err, std::string ("a.s: Assembler messages:\n") + c.messages) << c.source;
      // Checked in both directions: a run with status 0 must leave an object even after warnings,
      // and a failed one must not.
      EXPECT_EQ (file_exists (dir.file ("a.o")), c.status == 0) << c.source;
    }
}
}
