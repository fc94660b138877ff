// The default ELF scripts. One plan, the -z combreloc script of an ordinary
// executable, is written out statement by statement; every other variant is
// that plan with its differences switched in where they apply:
//   - without -z combreloc one relocation section per kind replaces .rela.dyn;
//   - -pie and -shared start the text at 0 and leave out the IPLT bounds, and
//     -shared also drops .interp, __executable_start, the array and TLS start
//     symbols and folds .sdata2/.sbss2 into .sdata/.sbss;
//   - -z relro -z now moves .plt and .iplt into the RELRO area in front of
//     .got, so that the read-only-after-relocation part ends where .got starts;
//   - -z separate-code puts the code on pages of its own and starts the
//     read-only data on the next page; --rosegment puts the code first so that
//     all read-only data is one segment;
//   - -N has no data-segment alignment; -r and -Ur keep only the sections,
//     at address 0, each taking its own input name.
#include "elf-scripts.h"

#include <string_view>

// Composes the text of a linker script from a target description and a variant, a record of one
// script kind, one output type and four switches. The table holds the variants,
// zelk_elf_script_suffix gives a variant its short name, and zelk_compose_elf_script hands target
// and variant to a script_writer. The writer reduces the variant to flags, and its methods then
// append statements to one string in the order the linker will read them. That order is part of
// the result: addresses grow from statement to statement, and an input section goes to the first
// pattern that matches it.
const zelk_elf_script_variant zelk_elf_script_variants[zelk_elf_script_file_count] = {
  { ELF_SCRIPT_RELOC_UR, ELF_SCRIPT_EXEC, false, false, false, false },
  { ELF_SCRIPT_RELOC, ELF_SCRIPT_EXEC, false, false, false, false },
  { ELF_SCRIPT_OMAGIC, ELF_SCRIPT_EXEC, false, false, false, false },
  { ELF_SCRIPT_NMAGIC, ELF_SCRIPT_EXEC, false, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, false, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, false, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, false, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, true, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, true, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, false, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, false, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, false, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, true, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, true, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_PIE, true, true, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, false, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, false, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, false, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, false, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, false, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, false, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, true, false, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, true, true, false },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_SHARED, true, true, true, true },
  { ELF_SCRIPT_LINK, ELF_SCRIPT_EXEC, true, true, true, true },
};

// The four kinds other than ELF_SCRIPT_LINK return a fixed suffix, so the output type and the
// switches of such a variant do not count. A link variant gets x, then a letter for the output
// type, one for the relocation style and up to two for the segment layout. For example -shared
// with relro_now, separate_code and rosegment gives xswer, and a link variant with nothing set is
// plain x.
std::string
zelk_elf_script_suffix (const zelk_elf_script_variant &v)
{
  switch (v.kind)
    {
    case ELF_SCRIPT_RELOC_UR:
      return "xu";
    case ELF_SCRIPT_RELOC:
      return "xr";
    case ELF_SCRIPT_OMAGIC:
      return "xbn";
    case ELF_SCRIPT_NMAGIC:
      return "xn";
    case ELF_SCRIPT_LINK:
      break;
    }
  std::string s = "x";
  if (v.output == ELF_SCRIPT_PIE)
    s += 'd';
  else if (v.output == ELF_SCRIPT_SHARED)
    s += 's';
  // relro_now is tested first because it implies combined relocations: a variant with both set
  // gets w alone, not wc.
  if (v.relro_now)
    s += 'w';
  else if (v.combreloc)
    s += 'c';
  if (v.separate_code)
    s += 'e';
  // The r is written only behind an e, so it cannot be confused with the xr of relocatable output.
  // rosegment without separate_code leaves no trace in the name, just as script_writer ignores it.
  if (v.separate_code && v.rosegment)
    s += 'r';
  return s;
}

namespace
{
// The options a variant stands for, as its first line names them.
std::string
variant_title (const zelk_elf_script_variant &v)
{
  // These kinds have one fixed option each; the flags below are looked at for ELF_SCRIPT_LINK
  // alone.
  switch (v.kind)
    {
    case ELF_SCRIPT_RELOC_UR:
      return "-Ur";
    case ELF_SCRIPT_RELOC:
      return "-r";
    case ELF_SCRIPT_OMAGIC:
      return "-N";
    case ELF_SCRIPT_NMAGIC:
      return "-n";
    case ELF_SCRIPT_LINK:
      break;
    }
  std::string s;
  // Puts a space before each word but the first, so a variant with nothing set leaves the string
  // empty. The constructor of script_writer takes that empty title as the sign of the default
  // script.
  auto add = [&s] (const char *word) {
    if (!s.empty ())
      s += ' ';
    s += word;
  };
  if (v.output == ELF_SCRIPT_PIE)
    add ("-pie");
  else if (v.output == ELF_SCRIPT_SHARED)
    add ("-shared");
  // Named for relro_now as well, since the writer combines the relocations in both cases.
  if (v.combreloc || v.relro_now)
    add ("-z combreloc");
  if (v.separate_code)
    add ("-z separate-code");
  if (v.relro_now)
    add ("-z relro -z now");
  if (v.separate_code && v.rosegment)
    add ("--rosegment");
  return s;
}

// Writes one script for one target and variant. The flags are fixed at construction and the
// methods only append to out_, so the calls in compose () decide the layout. An object is good for
// one compose (): a second call would append the whole script again behind the first.
class script_writer
{
public:
  // Flags that make sense only in an ordinary link are masked with link_, so a stray switch on an
  // -r, -N or -n variant has no effect. There is no flag for -n: its script differs from that of
  // an executable without combined relocations in the title line alone.
  script_writer (const zelk_elf_script_target &target, const zelk_elf_script_variant &v)
    : t_ (target),
      reloc_ (v.kind == ELF_SCRIPT_RELOC || v.kind == ELF_SCRIPT_RELOC_UR),
      ur_ (v.kind == ELF_SCRIPT_RELOC_UR),
      omagic_ (v.kind == ELF_SCRIPT_OMAGIC),
      link_ (v.kind == ELF_SCRIPT_LINK),
      shared_ (link_ && v.output == ELF_SCRIPT_SHARED),
      pic_ (link_ && v.output != ELF_SCRIPT_EXEC),
      combreloc_ (link_ && (v.combreloc || v.relro_now)),
      relro_now_ (link_ && v.relro_now),
      separate_ (link_ && v.separate_code),
      rosegment_ (separate_ && v.rosegment),
      ppc32_ (target.word_bits == 32)
  {
    std::string title = variant_title (v);
    if (title.empty ())
      out_ = "/* Default linker script, for normal executables */\n";
    else
      out_ = "/* Script for " + title + " */\n";
  }

  // Runs the parts in address order: headers and notes, tables, code and read-only data in one of
  // two arrangements, then the data segment and last the sections that take no memory. Relocatable
  // output takes the second arrangement, because rosegment_ is false for it.
  std::string compose ()
  {
    header ();
    out_ += "SECTIONS\n{\n";
    text_start ();
    if (rosegment_)
      {
        // The code right behind the headers; then, on the next page at the
        // same offset, every read-only data section as one segment.
        build_id_note ();
        // The code comes before the dynamic tables here, so that the tables and the constants lie
        // side by side with no executable page between them.
        code ();
        rodata_segment_start ();
        dynamic_tables ();
        read_only_data ();
      }
    else
      {
        build_id_note ();
        dynamic_tables ();
        if (separate_)
          page_align ();
        code ();
        // page_align () has already put the location counter on a page boundary, so the offset
        // that rodata_segment_start () would keep is 0 and its default address is that same
        // boundary. The call still matters, as it lets a given rodata-segment address take effect.
        if (separate_)
          {
            page_align ();
            rodata_segment_start ();
          }
        read_only_data ();
      }
    data ();
    non_allocated ();
    out_ += "}\n";
    return out_;
  }

private:
  // Held by reference, so the target must outlive the writer.
  const zelk_elf_script_target &t_;
  // Members are initialised in this order, not in that of the constructor's list. shared_, pic_,
  // combreloc_, relro_now_ and separate_ read link_, and rosegment_ reads separate_, so those two
  // must stay ahead of their users.
  const bool reloc_, ur_, omagic_, link_, shared_, pic_, combreloc_, relro_now_, separate_, rosegment_, ppc32_;
  // The script so far. The constructor starts it with the title comment, and everything after that
  // is appended.
  std::string out_;

  void line (std::string_view text)
  {
    out_ += "  ";
    out_ += text;
    out_ += '\n';
  }

  // An output section. ADDRESS is its address expression in a final link;
  // relocatable output puts every allocated section at 0 unless AT_ZERO is
  // false (notes and the packed relative relocations). The body is written on
  // one line when it is one statement.
  void section (std::string_view name, std::string_view address, std::string_view constraint,
                std::initializer_list<std::string_view> body, bool at_zero = true)
  {
    // The views in the body may point into temporary strings made by the caller. They live until
    // the call ends, which is enough because the text is copied into out_ before the return.
    std::string head = "  ";
    head += name;
    // The zero replaces whatever address the caller passed: .opd asks for ALIGN(8), but
    // relocatable output gets 0. With AT_ZERO false the caller's address stands, even when it is
    // empty.
    std::string_view addr = reloc_ && at_zero ? std::string_view ("0") : address;
    if (!addr.empty ())
      {
        head += ' ';
        head += addr;
      }
    // Pads short names so that the colons line up: .init with its indent is 7 characters and is
    // filled to 18. A longer head, such as the 19 characters of .rela.data.rel.ro, is left as it
    // is.
    while (head.size () < 18)
      head += ' ';
    head += " :";
    if (!constraint.empty ())
      {
        head += ' ';
        head += constraint;
      }
    // Empty entries do not count, so callers can switch a statement off by passing an empty
    // string. What counts is the number of entries: two input patterns joined in one string are
    // one statement and stay on one line.
    size_t statements = 0;
    for (std::string_view s : body)
      statements += s.empty () ? 0 : 1;
    if (statements == 1)
      {
        for (std::string_view s : body)
          if (!s.empty ())
            out_ += head + " { " + std::string (s) + " }\n";
        return;
      }
    // Several statements get a line each. A body with only empty entries would also come here and
    // give an empty pair of braces.
    out_ += head + "\n  {\n";
    for (std::string_view s : body)
      {
        if (s.empty ())
          continue;
        out_ += "    ";
        out_ += s;
        out_ += '\n';
      }
    out_ += "  }\n";
  }

  // The input pattern of a final link, or the section's own name alone in a
  // relocatable one.
  std::string_view in (std::string_view full, std::string_view plain) const { return reloc_ ? plain : full; }

  void header ()
  {
    // OUTPUT_FORMAT takes the default, big-endian and little-endian format. All three are the same
    // name, so -EB and -EL do not change the format this script selects.
    out_ += "OUTPUT_FORMAT(\"";
    out_ += t_.format;
    out_ += "\", \"";
    out_ += t_.format;
    out_ += "\",\n\t      \"";
    out_ += t_.format;
    out_ += "\")\n";
    out_ += "OUTPUT_ARCH(";
    out_ += t_.arch;
    out_ += ")\n";
    // A relocatable output has no entry point and its script names no library directories, so only
    // the format and the architecture are written.
    if (reloc_)
      return;
    out_ += "ENTRY(_start)\n";
    bool first = true;
    // The directory list ends with a null pointer and must not itself be null. An empty list
    // leaves just a blank line.
    for (const char *const *d = t_.search_dirs; *d != nullptr; d++)
      {
        out_ += first ? "" : " ";
        out_ += "SEARCH_DIR(\"";
        out_ += *d;
        out_ += "\");";
        first = false;
      }
    out_ += '\n';
    // PROVIDE defines these symbols only if something refers to them and no input defines them.
    if (ppc32_)
      out_ += "PROVIDE (__stack = 0); PROVIDE (___stack = 0);\n";
  }

  // Sets the first address of a final link. The location counter starts SIZEOF_HEADERS above the
  // segment's start, leaving room for the file's headers in the first page, while
  // __executable_start names the segment's start itself, below the headers.
  void text_start ()
  {
    if (reloc_)
      return;
    // The second operand is only the default: an address given for the text segment on the command
    // line replaces it. Position-independent output uses 0, since the loader picks its real base.
    std::string start = "SEGMENT_START(\"text-segment\", ";
    start += pic_ ? "0" : t_.text_start;
    start += ')';
    if (!shared_)
      line ("PROVIDE (__executable_start = " + start + ");");
    line (". = " + start + " + SIZEOF_HEADERS;");
  }

  void page_align () { line (". = ALIGN(CONSTANT (MAXPAGESIZE));"); }

  void rodata_segment_start ()
  {
    line ("/* The read-only data: on the next page, at the same offset in it.  */");
    // Moves to the next page but keeps the offset within it, so the file needs no padding. With 64
    // KiB pages and code ending at 0x10012345, the aligned address 0x10020000 plus the offset
    // 0x2345 gives 0x10022345. On an exact page boundary nothing moves.
    line (". = SEGMENT_START(\"rodata-segment\", ALIGN(CONSTANT (MAXPAGESIZE)) + (. & (CONSTANT (MAXPAGESIZE) - 1)));");
  }

  // Written before everything else in both arrangements, which keeps the note close to the
  // headers. The false keeps an address out of the statement in relocatable output.
  void build_id_note () { section (".note.gnu.build-id", "", "", { "*(.note.gnu.build-id)" }, false); }

  // Places what the dynamic linker reads, from the interpreter's name to the relocations.
  // Relocatable output comes through here too and always takes relocations_by_kind (), because
  // combreloc_ is false for it.
  void dynamic_tables ()
  {
    if (!shared_)
      section (".interp", "", "", { "*(.interp)" });
    section (".hash", "", "", { "*(.hash)" });
    section (".gnu.hash", "", "", { "*(.gnu.hash)" });
    section (".dynsym", "", "", { "*(.dynsym)" });
    section (".dynstr", "", "", { "*(.dynstr)" });
    section (".gnu.version", "", "", { "*(.gnu.version)" });
    section (".gnu.version_d", "", "", { "*(.gnu.version_d)" });
    section (".gnu.version_r", "", "", { "*(.gnu.version_r)" });
    if (combreloc_)
      combined_relocations ();
    else
      relocations_by_kind ();
    section (".rela.plt", "", "", { "*(.rela.plt)" });
    // The packed relative relocations have a place in the 64-bit scripts only.
    if (!ppc32_)
      section (".relr.dyn", "", "", { "*(.relr.dyn)" }, false);
  }

  // The IPLT relocations with the bounds the start-up code of a static
  // executable walks.
  std::string_view iplt_start () const { return "PROVIDE_HIDDEN (__rela_iplt_start = .);"; }
  std::string_view iplt_end () const { return "PROVIDE_HIDDEN (__rela_iplt_end = .);"; }

  // Gathers the relocation inputs in one .rela.dyn, which lets the linker sort them together. The
  // two lists must be kept in step: they differ only in the bounds around .rela.iplt, which
  // position-independent output does without. .rela.iplt stays last, so the bounds enclose nothing
  // else.
  void combined_relocations ()
  {
    if (pic_)
      section (".rela.dyn", "", "",
               { "*(.rela.opd)", "*(.rela.init)", "*(.rela.text .rela.text.* .rela.gnu.linkonce.t.*)",
                 "*(.rela.fini)", "*(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*)",
                 "*(.rela.data .rela.data.* .rela.gnu.linkonce.d.*)",
                 "*(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*)",
                 "*(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*)", "*(.rela.ctors)", "*(.rela.dtors)",
                 "*(.rela.got)", "*(.rela.toc)", "*(.rela.toc1)", "*(.rela.tocbss)", "*(.rela.branch_lt)",
                 "*(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*)",
                 "*(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*)",
                 "*(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*)",
                 "*(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*)",
                 "*(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*)", "*(.rela.iplt)" });
    else
      section (".rela.dyn", "", "",
               { "*(.rela.opd)", "*(.rela.init)", "*(.rela.text .rela.text.* .rela.gnu.linkonce.t.*)",
                 "*(.rela.fini)", "*(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*)",
                 "*(.rela.data .rela.data.* .rela.gnu.linkonce.d.*)",
                 "*(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*)",
                 "*(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*)", "*(.rela.ctors)", "*(.rela.dtors)",
                 "*(.rela.got)", "*(.rela.toc)", "*(.rela.toc1)", "*(.rela.tocbss)", "*(.rela.branch_lt)",
                 "*(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*)",
                 "*(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*)",
                 "*(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*)",
                 "*(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*)",
                 "*(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*)", iplt_start (), "*(.rela.iplt)", iplt_end () });
  }

  // Gives each kind of relocation its own output section. A final link gathers the suffixed and
  // linkonce names into it; in () narrows the pattern to the plain name for relocatable output, so
  // that suffixed sections keep their own names.
  void relocations_by_kind ()
  {
    section (".rela.opd", "", "", { "*(.rela.opd)" });
    section (".rela.init", "", "", { "*(.rela.init)" });
    section (".rela.text", "", "", { in ("*(.rela.text .rela.text.* .rela.gnu.linkonce.t.*)", "*(.rela.text)") });
    section (".rela.fini", "", "", { "*(.rela.fini)" });
    section (".rela.rodata", "", "",
             { in ("*(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*)", "*(.rela.rodata)") });
    // Must stay ahead of .rela.data, whose pattern .rela.data.* matches these names as well and
    // would take them first.
    section (".rela.data.rel.ro", "", "",
             { in ("*(.rela.data.rel.ro .rela.data.rel.ro.* .rela.gnu.linkonce.d.rel.ro.*)",
                   "*(.rela.data.rel.ro)") });
    section (".rela.data", "", "", { in ("*(.rela.data .rela.data.* .rela.gnu.linkonce.d.*)", "*(.rela.data)") });
    section (".rela.tdata", "", "",
             { in ("*(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*)", "*(.rela.tdata)") });
    section (".rela.tbss", "", "", { in ("*(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*)", "*(.rela.tbss)") });
    section (".rela.ctors", "", "", { "*(.rela.ctors)" });
    section (".rela.dtors", "", "", { "*(.rela.dtors)" });
    section (".rela.got", "", "", { "*(.rela.got)" });
    section (".rela.toc", "", "", { "*(.rela.toc)" });
    section (".rela.toc1", "", "", { "*(.rela.toc1)" });
    section (".rela.tocbss", "", "", { "*(.rela.tocbss)" });
    section (".rela.branch_lt", "", "", { "*(.rela.branch_lt)" });
    section (".rela.sdata", "", "", { in ("*(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*)", "*(.rela.sdata)") });
    section (".rela.sbss", "", "", { in ("*(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*)", "*(.rela.sbss)") });
    section (".rela.sdata2", "", "",
             { in ("*(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*)", "*(.rela.sdata2)") });
    section (".rela.sbss2", "", "",
             { in ("*(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*)", "*(.rela.sbss2)") });
    section (".rela.bss", "", "", { in ("*(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*)", "*(.rela.bss)") });
    // Relocatable and position-independent output get no bounds; only an executable at a fixed
    // address defines the two symbols.
    if (reloc_ || pic_)
      section (".rela.iplt", "", "", { "*(.rela.iplt)" });
    else
      section (".rela.iplt", "", "", { iplt_start (), "*(.rela.iplt)", iplt_end () });
  }

  void code ()
  {
    // KEEP holds the section through --gc-sections, and SORT_NONE keeps the inputs in link order
    // even under --sort-section. Both matter because .init and .fini are built from fragments of
    // the start-up files that form a function only in that order.
    section (".init", "", "", { "KEEP (*(SORT_NONE(.init)))" });
    // In the final link the special groups come before the general .text.* pattern, which matches
    // their names too. Were it moved up, it would take the unlikely, exit, startup, hot and sorted
    // code and the grouping would be lost. The 64-bit text also collects .sfpr.
    if (reloc_)
      section (".text", "", "", { "*(.text .stub)", "*(.gnu.warning)" });
    else
      section (".text", "", "",
               { "*(.text.unlikely .text.*_unlikely .text.unlikely.*)", "*(.text.exit .text.exit.*)",
                 "*(.text.startup .text.startup.*)", "*(.text.hot .text.hot.*)", "*(SORT(.text.sorted.*))",
                 "*(.text .stub .text.* .gnu.linkonce.t.*)",
                 "/* Warning sections go with the code; the linker reads them itself.  */", "*(.gnu.warning)",
                 ppc32_ ? "*(.glink)" : "*(.sfpr .glink)" });
    section (".fini", "", "", { "KEEP (*(SORT_NONE(.fini)))" });
    // The end-of-code symbols below belong to a final link. They are provided, so a program may
    // define etext for itself.
    if (reloc_)
      return;
    line ("PROVIDE (__etext = .);");
    line ("PROVIDE (_etext = .);");
    line ("PROVIDE (etext = .);");
  }

  // The unwind tables read-only (ONLY_IF_RO, before the data segment) or
  // writable (ONLY_IF_RW, in it).
  void unwind_tables (const char *constraint, bool writable)
  {
    // The function runs twice, and each table is thus named twice in the script under opposite
    // constraints; the constraint lets the linker drop the statement that does not suit the
    // inputs' flags. The two patterns are joined in one string so that the section stays on one
    // line.
    section (".eh_frame", "", constraint, { in ("KEEP (*(.eh_frame)) *(.eh_frame.*)", "KEEP (*(.eh_frame))") });
    section (".sframe", "", constraint, { in ("*(.sframe) *(.sframe.*)", "*(.sframe)") });
    // Both branches name the same two sections and differ only in which comes first.
    if (writable)
      {
        section (".gnu_extab", "", constraint, { in ("*(.gnu_extab*)", "*(.gnu_extab)") });
        section (".gcc_except_table", "", constraint,
                 { in ("*(.gcc_except_table .gcc_except_table.*)", "*(.gcc_except_table)") });
      }
    else
      {
        section (".gcc_except_table", "", constraint,
                 { in ("*(.gcc_except_table .gcc_except_table.*)", "*(.gcc_except_table)") });
        section (".gnu_extab", "", constraint, { in ("*(.gnu_extab*)", "*(.gnu_extab)") });
      }
    section (".exception_ranges", "", constraint, { in ("*(.exception_ranges*)", "*(.exception_ranges)") });
  }

  // Writes the constants, the read-only form of the unwind tables and the remaining notes. For a
  // shared library the small read-only data is left out here, and .sdata and .sbss must pick it up
  // later, as data () and data32 () do.
  void read_only_data ()
  {
    section (".rodata", "", "", { in ("*(.rodata .rodata.* .gnu.linkonce.r.*)", "*(.rodata)") });
    section (".rodata1", "", "", { "*(.rodata1)" });
    if (!shared_)
      {
        section (".sdata2", "", "", { in ("*(.sdata2 .sdata2.* .gnu.linkonce.s2.*)", "*(.sdata2)") });
        section (".sbss2", "", "", { in ("*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)", "*(.sbss2)") });
      }
    section (".eh_frame_hdr", "", "", { in ("*(.eh_frame_hdr) *(.eh_frame_entry .eh_frame_entry.*)", "*(.eh_frame_hdr)") });
    unwind_tables ("ONLY_IF_RO", false);
    for (const char *note : { ".note.build-id", ".note.GNU-stack", ".note.gnu-property", ".note.ABI-tag",
                              ".note.package", ".note.dlopen", ".note.netbsd.ident", ".note.openbsd.ident" })
      {
        // The body is a named string because section () takes only views of it. The notes pass
        // false and so carry no address in relocatable output.
        std::string body = "*(";
        body += note;
        body += ')';
        section (note, "", "", { body }, false);
      }
  }

  // The part of the data segment that is read-only after relocation, up to
  // and with .got.
  void relro_data ()
  {
    if (!reloc_)
      {
        // For a shared library the first entry is empty, which section () skips, leaving a
        // one-line body.
        section (".tdata", "", "",
                 { shared_ ? "" : "PROVIDE_HIDDEN (__tdata_start = .);",
                   "*(.tdata .tdata.* .gnu.linkonce.td.*)" });
        section (".tbss", "", "", { "*(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon)" });
        // Reached in a final link only: relocatable output has no rule for the arrays, so those
        // input sections keep their own names for the later link.
        arrays ();
        section (".jcr", "", "", { "KEEP (*(.jcr))" });
        section (".data.rel.ro", "", "",
                 { "*(.data.rel.ro.local* .gnu.linkonce.d.rel.ro.local.*) "
                   "*(.data.rel.ro .data.rel.ro.* .gnu.linkonce.d.rel.ro.*)" });
      }
    else
      {
        section (".tdata", "", "", { "*(.tdata)" });
        section (".tbss", "", "", { "*(.tbss)" });
        section (".jcr", "", "", { "KEEP (*(.jcr))" });
      }
    if (ppc32_)
      {
        section (".fixup", "", "", { "*(.fixup)" });
        section (".got1", "", "", { "*(.got1)" });
        section (".got2", "", "", { "*(.got2)" });
      }
    section (".dynamic", "", "", { "*(.dynamic)" });
    if (ppc32_)
      {
        // The secure PLT's places: .got closes the read-only-after-relocation
        // area and .plt follows it (inside it with -z relro -z now).
        section (".branch_lt", "ALIGN(4)", "", { "*(.branch_lt)" });
        // The 32-bit script names .got and .plt twice each: this pair serves the secure PLT, and
        // the pair in data32 () the BSS PLT. SPECIAL marks them as alternatives, so a change to
        // one place needs a look at the other.
        section (".got", "", "SPECIAL", { "*(.got)" });
        if (relro_now_)
          section (".plt", "", "SPECIAL", { "*(.plt)" });
        return;
      }
    section (".opd", "ALIGN(8)", "", { "KEEP (*(.opd))" });
    section (".toc1", "ALIGN(8)", "", { "*(.toc1)" });
    // .got and .toc stay separate in relocatable output, whereas the final link merges them into
    // one .got.
    if (reloc_)
      {
        section (".branch_lt", "", "", { "*(.branch_lt)" });
        section (".got", "", "", { "*(.got)" });
        section (".toc", "", "", { "*(.toc)" });
        return;
      }
    // .branch_lt (and, in the RELRO area, .plt and .iplt behind it) ends
    // where .got starts, on a 256-byte boundary, so that the RELRO part ends
    // at .got; without a .got it only needs its own alignment.
    std::string tail = "SIZEOF (.branch_lt)";
    // The tail is everything between the start of .branch_lt and the start of .got. The sizes of
    // .plt and .iplt are rounded up to their alignment, at least 8, so a .plt of 0x4c bytes counts
    // as 0x50.
    if (relro_now_)
      tail = "(SIZEOF (.branch_lt) + ALIGN (SIZEOF (.plt), MAX (ALIGNOF (.plt), 8))"
             " + ALIGN (SIZEOF (.iplt), MAX (ALIGNOF (.iplt), 8)))";
    // Works backwards from the boundary. With the counter at 0x10020010 and a tail of 0x18, the
    // sum 0x10020028 rounds up to 0x10020100, so .branch_lt starts at 0x100200e8 and ends exactly
    // where .got begins. If .branch_lt itself needs 256-byte alignment or more, it is simply
    // aligned forward instead.
    std::string place = "(ALIGNOF (.branch_lt) < 256 && SIZEOF (.got) != 0 ? ALIGN (. + " + tail + ", 256) - "
                        + tail + " : ALIGN (MAX (ALIGNOF (.branch_lt), SIZEOF (.got) != 0 ? 256 : 8)))";
    section (".branch_lt", place, "", { "*(.branch_lt)" });
    if (relro_now_)
      plt ();
    section (".got", "ALIGN(256)", "", { "*(.got .toc)" });
  }

  // Called once in each 64-bit script: from relro_data () with relro_now_, otherwise from data ().
  // The 32-bit script places its .plt and .iplt itself.
  void plt ()
  {
    section (".plt", "", "", { "*(.plt)" });
    section (".iplt", "", "", { "*(.iplt)" });
  }

  // The constructor and destructor arrays, and the old .ctors/.dtors lists
  // with the start-up file's entries first and the end file's last.
  void arrays ()
  {
    // A shared library gets an empty string, and section () drops it. The bounds are for the
    // start-up code of an executable, which walks the arrays itself; a library's arrays are found
    // through its dynamic section.
    auto bound = [this] (const char *symbol) -> std::string {
      return shared_ ? std::string () : "PROVIDE_HIDDEN (" + std::string (symbol) + " = .);";
    };
    section (".preinit_array", "", "",
             { bound ("__preinit_array_start"), "KEEP (*(.preinit_array))", bound ("__preinit_array_end") });
    // Entries with a priority come first, in priority order, then those without. The number in
    // .ctors.N is 65535 minus the priority, so .ctors.65434 sorts with .init_array.00101. The
    // .ctors of crtbegin and crtend are excluded because they hold list markers, not function
    // addresses.
    section (".init_array", "", "",
             { bound ("__init_array_start"),
               "KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))",
               "KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))",
               bound ("__init_array_end") });
    section (".fini_array", "", "",
             { bound ("__fini_array_start"),
               "KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))",
               "KEEP (*(.fini_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .dtors))",
               bound ("__fini_array_end") });
    // Each pattern takes only what the earlier ones left: the start marker from crtbegin, the
    // plain entries of all files but crtend, the sorted numbered ones, and finally crtend's end
    // marker. The question mark covers variants such as crtbeginS.o.
    for (const char *list : { "ctors", "dtors" })
      {
        std::string name = std::string (".") + list;
        section (name, "", "",
                 { "KEEP (*crtbegin.o(" + name + "))", "KEEP (*crtbegin?.o(" + name + "))",
                   "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) " + name + "))",
                   "KEEP (*(SORT(" + name + ".*)))", "KEEP (*(" + name + "))" });
      }
  }

  // Writes the data segment: writable unwind tables, the part to be protected after relocation,
  // then ordinary data and .bss. The 64-bit layout follows here and the 32-bit one in data32 (),
  // so a change to symbols or padding usually has to be made in both.
  void data ()
  {
    // With -N the data follows the text directly, so the counter is left where it is. Relocatable
    // output gets no statement at all.
    if (omagic_)
      line (". = .;");
    else if (!reloc_)
      {
        line ("/* The data segment: on a new page, at the same offset in it.  */");
        line (". = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));");
      }
    unwind_tables ("ONLY_IF_RW", true);
    relro_data ();
    // DATA_SEGMENT_RELRO_END and DATA_SEGMENT_END work only together with DATA_SEGMENT_ALIGN. All
    // three are therefore left out under the same two conditions, -N and relocatable output.
    if (!reloc_ && !omagic_)
      line (". = DATA_SEGMENT_RELRO_END (0, .);");
    if (ppc32_)
      {
        data32 ();
        return;
      }
    if (!reloc_)
      section (".toc", "ALIGN(8)", "", { "*(.toc)" });
    // A shared library has no .sdata2 of its own, so its .sdata takes those inputs as well. in ()
    // overrides the choice with the plain name in relocatable output.
    section (".sdata", "", "",
             { in (shared_ ? "*(.sdata .sdata.* .gnu.linkonce.s.*) *(.sdata2 .sdata2.* .gnu.linkonce.s2.*)"
                           : "*(.sdata .sdata.* .gnu.linkonce.s.*)",
                   "*(.sdata)") });
    section (".tocbss", "ALIGN(8)", "", { "*(.tocbss)" });
    if (reloc_)
      section (".sbss", "", "", { "*(.sbss)" });
    else if (shared_)
      section (".sbss", "", "",
               { "*(.dynsbss)", "*(.sbss .sbss.* .gnu.linkonce.sb.*)", "*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)",
                 "*(.scommon)" });
    else
      section (".sbss", "", "", { "*(.dynsbss)", "*(.sbss .sbss.* .gnu.linkonce.sb.*)", "*(.scommon)" });
    if (!relro_now_)
      plt ();
    // -Ur differs from -r in this one statement: it also collects the constructor entries, which
    // plain -r leaves for the final link.
    if (reloc_)
      section (".data", "", "", { ur_ ? "*(.data) SORT(CONSTRUCTORS)" : "*(.data)" });
    else
      section (".data", "", "", { "*(.data .data.* .gnu.linkonce.d.*)", "SORT(CONSTRUCTORS)" });
    section (".data1", "", "", { "*(.data1)" });
    if (reloc_)
      {
        section (".bss", "", "", { "*(.bss)" });
        return;
      }
    // A plain assignment always defines the symbol; PROVIDE does so only on demand. A shared
    // library uses the second form here and for __bss_start and _end, so that it does not define
    // these names unasked.
    line (shared_ ? "PROVIDE (_edata = .);" : "_edata = .;");
    line ("PROVIDE (edata = .);");
    // Skips the padding before the next section, so that __bss_start is the real start of .bss.
    // With the counter at 0x10021234 and a 64-byte alignment it becomes 0x10021240.
    line (". = ALIGN(ALIGNOF(NEXT_SECTION));");
    line (shared_ ? "PROVIDE (__bss_start = .);" : "__bss_start = .;");
    // Inside an output section the counter is an offset from its start. A .bss with 13 bytes is
    // padded to 16, while an empty one is at 0 and is aligned to 1, which changes nothing.
    section (".bss", "", "",
             { "*(.dynbss)", "*(.bss .bss.* .gnu.linkonce.b.*)", "*(COMMON)",
               "/* Pad so that the end is aligned even when .bss is empty and\n"
               "       the next section would otherwise start inside it.  */",
               ". = ALIGN(. != 0 ? 64 / 8 : 1);" });
    // Repeats the alignment outside .bss, for the case that the section is empty and dropped.
    line (". = ALIGN(64 / 8);");
    // Moves nothing unless an address is given for this segment. Such an address need not be a
    // multiple of 8, hence the second alignment before _end.
    line (". = SEGMENT_START(\"ldata-segment\", .);");
    line (". = ALIGN(64 / 8);");
    line (shared_ ? "PROVIDE (_end = .);" : "_end = .;");
    line ("PROVIDE (end = .);");
    if (!omagic_)
      line (". = DATA_SEGMENT_END (.);");
  }

  // The writable data of the 32-bit texts: the BSS PLT's places for .got
  // (before .sdata, so that small-data and GOT words share the reach of r13
  // and of _GLOBAL_OFFSET_TABLE_) and .plt (after .sbss).
  void data32 ()
  {
    // With relro_now_ this place has already been written by relro_data (), straight behind .got.
    if (!relro_now_)
      section (".plt", "", "SPECIAL", { "*(.plt)" });
    if (reloc_)
      section (".data", "", "", { ur_ ? "*(.data) SORT(CONSTRUCTORS)" : "*(.data)" });
    else
      section (".data", "", "", { "*(.data .data.* .gnu.linkonce.d.*)", "SORT(CONSTRUCTORS)" });
    section (".data1", "", "", { "*(.data1)" });
    section (".got", "", "SPECIAL", { "*(.got)" });
    section (".sdata", "", "",
             { in (shared_ ? "*(.sdata .sdata.* .gnu.linkonce.s.*) *(.sdata2 .sdata2.* .gnu.linkonce.s2.*)"
                           : "*(.sdata .sdata.* .gnu.linkonce.s.*)",
                   "*(.sdata)") });
    // On 32-bit targets .sbss follows __bss_start, so the range up to _end covers it together with
    // .bss. The alignment therefore looks ahead to .sbss, the next section written.
    if (!reloc_)
      {
        line (shared_ ? "PROVIDE (_edata = .);" : "_edata = .;");
        line ("PROVIDE (edata = .);");
        line (". = ALIGN(ALIGNOF(NEXT_SECTION));");
        line (shared_ ? "PROVIDE (__bss_start = .);" : "__bss_start = .;");
      }
    if (reloc_)
      section (".sbss", "", "", { "*(.sbss)" });
    else
      section (".sbss", "", "",
               { "PROVIDE (__sbss_start = .); PROVIDE (___sbss_start = .);", "*(.dynsbss)",
                 "*(.sbss .sbss.* .gnu.linkonce.sb.*)",
                 shared_ ? "*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)" : "", "*(.scommon)",
                 "PROVIDE (__sbss_end = .); PROVIDE (___sbss_end = .);" });
    // The second of the two .plt places. It is written whatever relro_now_ says, since that flag
    // only moves the first.
    section (".plt", "", "SPECIAL", { "*(.plt)" });
    section (".iplt", "", "", { "*(.iplt)" });
    if (reloc_)
      {
        section (".bss", "", "", { "*(.bss)" });
        return;
      }
    section (".bss", "", "",
             { "*(.dynbss)", "*(.bss .bss.* .gnu.linkonce.b.*)", "*(COMMON)",
               "/* Pad so that the end is aligned even when .bss is empty and\n"
               "       the next section would otherwise start inside it.  */",
               ". = ALIGN(. != 0 ? 32 / 8 : 1);" });
    // The same steps as in data () with a 4-byte word: the end of .bss is rounded up to a multiple
    // of 4, once inside the section and again outside it.
    line (". = ALIGN(32 / 8);");
    line (". = SEGMENT_START(\"ldata-segment\", .);");
    line (". = ALIGN(32 / 8);");
    line ("__end = .;");
    line (shared_ ? "PROVIDE (_end = .);" : "_end = .;");
    line ("PROVIDE (end = .);");
    if (!omagic_)
      line (". = DATA_SEGMENT_END (.);");
  }

  // Places debugging data and other sections that take no memory at run time. The callers pass the
  // address 0 themselves, because section () supplies it only for relocatable output. Starting at
  // 0 makes a position in a debug section equal to its offset, which is how DWARF sections refer
  // to each other.
  void non_allocated ()
  {
    line ("/* Sections that are not loaded, at address 0.  */");
    for (const char *stab : { ".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index", ".stab.indexstr" })
      {
        std::string body = "*(" + std::string (stab) + ")";
        section (stab, "0", "", { body }, false);
      }
    // INFO marks the section as not allocated. LINKER_VERSION is the spot where the linker adds
    // its own version string when asked to.
    section (".comment", "0 (INFO)", "", { "*(.comment);", "LINKER_VERSION;" }, false);
    section (".gnu.build.attributes", "", "", { in ("*(.gnu.build.attributes .gnu.build.attributes.*)",
                                                    "*(.gnu.build.attributes)") },
             false);
    // Pairs an output section with its pattern, since a few entries, such as .debug_info and
    // .debug_line, gather more than their own name.
    struct debug_section
    {
      const char *name, *body;
    };
    static constexpr debug_section dwarf[] = {
      { ".debug", "*(.debug)" },
      { ".line", "*(.line)" },
      { ".debug_srcinfo", "*(.debug_srcinfo)" },
      { ".debug_sfnames", "*(.debug_sfnames)" },
      { ".debug_aranges", "*(.debug_aranges)" },
      { ".debug_pubnames", "*(.debug_pubnames)" },
      { ".debug_info", "*(.debug_info .gnu.linkonce.wi.*)" },
      { ".debug_abbrev", "*(.debug_abbrev)" },
      { ".debug_line", "*(.debug_line .debug_line.* .debug_line_end)" },
      { ".debug_frame", "*(.debug_frame)" },
      { ".debug_str", "*(.debug_str)" },
      { ".debug_loc", "*(.debug_loc)" },
      { ".debug_macinfo", "*(.debug_macinfo)" },
      { ".debug_weaknames", "*(.debug_weaknames)" },
      { ".debug_funcnames", "*(.debug_funcnames)" },
      { ".debug_typenames", "*(.debug_typenames)" },
      { ".debug_varnames", "*(.debug_varnames)" },
      { ".debug_pubtypes", "*(.debug_pubtypes)" },
      { ".debug_ranges", "*(.debug_ranges)" },
      { ".debug_addr", "*(.debug_addr)" },
      { ".debug_line_str", "*(.debug_line_str)" },
      { ".debug_loclists", "*(.debug_loclists)" },
      { ".debug_macro", "*(.debug_macro)" },
      { ".debug_names", "*(.debug_names)" },
      { ".debug_rnglists", "*(.debug_rnglists)" },
      { ".debug_str_offsets", "*(.debug_str_offsets)" },
      { ".debug_sup", "*(.debug_sup)" },
    };
    for (const debug_section &d : dwarf)
      section (d.name, "0", "", { d.body }, false);
    section (".gnu.attributes", "0", "", { "KEEP (*(.gnu.attributes))" }, false);
    // Only a final link discards these. Relocatable output must carry them on, as a later link may
    // still need them, for instance the .gnu.lto_ sections.
    if (!reloc_)
      section ("/DISCARD/", "", "", { "*(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) *(.gnu_object_only)" },
               false);
  }
};
}

// Returns the complete script as a string of its own. The writer lives only for this one
// expression, so its reference to the target cannot outlast the caller's object.
std::string
zelk_compose_elf_script (const zelk_elf_script_target &target, const zelk_elf_script_variant &variant)
{
  return script_writer (target, variant).compose ();
}
