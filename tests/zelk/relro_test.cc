// The read-only-after-relocation area (-z relro): the start of the data
// segment moves so that the area ends on a maximum-page boundary, the
// output gets a PT_GNU_RELRO header over it, and an area that places
// nothing gets none. Inputs are freestanding ELFv2 objects that llvm-mc
// assembles; ld.lld links the same objects for comparison.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "test-files.h"

namespace
{
const std::string zelk = program_path ("zelk");

constexpr uint32_t pt_load = 1;
constexpr uint32_t pt_gnu_relro = 0x6474e552;

// A program with a read-only-after-relocation pointer, a GOT entry and data.
constexpr const char relro_source[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n"
                                      "\tld 4, var@got(2)\n\tli 0,1\n\tli 3,42\n\tsc\n"
                                      "\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\nptr:\n\t.quad _start\n"
                                      "\t.data\n\t.globl var\nvar:\n\t.quad 5\n";
// The same program without anything that belongs to the area.
constexpr const char plain_source[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n"
                                      "\tli 0,1\n\tli 3,42\n\tsc\n\t.data\n\t.quad 5\n";
// A shared library whose call goes through the PLT.
constexpr const char shared_source[] = "\t.abiversion 2\n\t.text\n\t.globl f\nf:\n\tmflr 0\n\tstd 0,16(1)\n"
                                       "\tstdu 1,-32(1)\n\tbl g\n\tnop\n\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n"
                                       "\tblr\n\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\n\t.quad f\n"
                                       "\t.data\n\t.quad 5\n";

// A shared library whose writable data is all read-only after relocation.
constexpr const char relro_only_shared_source[] = "\t.abiversion 2\n\t.text\n\t.globl f\nf:\n\tld 4, ptr@got(2)\n"
                                                  "\tblr\n\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\n"
                                                  "\t.globl ptr\nptr:\n\t.quad f\n";

struct segment
{
  uint32_t type;
  uint64_t offset, vaddr, filesz, memsz;
};

struct section
{
  std::string name;
  uint64_t flags, addr, size;
};

// The program and section headers of an ELF file, as llvm-readelf lists
// them.
struct elf_headers
{
  std::vector<segment> segments;
  std::vector<section> sections;

  explicit elf_headers (const std::string &path)
  {
    run_result r = run_program ("/usr/bin/llvm-readelf", {"--section-headers", "--program-headers", "--wide", path});
    EXPECT_EQ (r.status, 0) << r.err;
    std::istringstream in (r.out);
    std::string line;
    bool in_segments = false;
    while (std::getline (in, line))
      {
        std::istringstream words (line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
          w.push_back (word);
        if (w.empty ())
          in_segments = false;
        else if (w[0] == "Type" && line.find ("VirtAddr") != std::string::npos)
          in_segments = true;
        else if (in_segments && w.size () >= 6)
          segments.push_back ({segment_type (w[0]), number (w[1]), number (w[2]), number (w[4]), number (w[5])});
        else if (w[0] == "[" || (w[0].size () > 1 && w[0][0] == '['))
          add_section (line);
      }
  }

private:
  static uint64_t number (const std::string &text) { return std::stoull (text, nullptr, 16); }

  static uint32_t
  segment_type (const std::string &name)
  {
    static const std::pair<const char *, uint32_t> types[]
      = {{"NULL", 0},         {"LOAD", pt_load},  {"DYNAMIC", 2},   {"INTERP", 3},
         {"NOTE", 4},         {"PHDR", 6},        {"TLS", 7},       {"GNU_EH_FRAME", 0x6474e550},
         {"GNU_STACK", 0x6474e551}, {"GNU_RELRO", pt_gnu_relro}};
    for (const auto &[text, type] : types)
      if (name == text)
        return type;
    ADD_FAILURE () << "segment type " << name;
    return ~0u;
  }

  // One line of the section headers: "[Nr] Name Type Address Off Size ES
  // Flg Lk Inf Al", the flags absent when there are none. The null
  // section is left out.
  void
  add_section (const std::string &line)
  {
    size_t close = line.find (']');
    if (close == std::string::npos || line.find ("Nr]") != std::string::npos)
      return;
    std::istringstream words (line.substr (close + 1));
    std::vector<std::string> w;
    for (std::string word; words >> word;)
      w.push_back (word);
    if (w.size () < 9 || w[1] == "NULL")
      return;
    uint64_t flags = 0;
    if (w.size () >= 10)
      for (char c : w[6])
        flags |= c == 'W' ? 1 : c == 'A' ? 2 : c == 'X' ? 4 : 0;
    sections.push_back ({w[0], flags, number (w[2]), number (w[4])});
  }

public:
  const segment *
  find_segment (uint32_t type) const
  {
    for (const segment &s : segments)
      if (s.type == type)
        return &s;
    return nullptr;
  }

  const section *
  find_section (const std::string &name) const
  {
    for (const section &s : sections)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  // The allocated sections with bytes that start inside [start, end).
  std::vector<std::string>
  sections_within (uint64_t start, uint64_t end) const
  {
    std::vector<std::string> names;
    for (const section &s : sections)
      if ((s.flags & 2) != 0 && s.size != 0 && s.addr >= start && s.addr < end)
        names.push_back (s.name);
    std::sort (names.begin (), names.end ());
    return names;
  }
};

struct fixture
{
  scratch_dir dir;
  run_options opts;

  fixture () { opts.cwd = dir.path (); }

  void
  assemble (const std::string &name, const std::string &source)
  {
    write_file (dir.file (name + ".s"), source);
    run_result r = run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                      name + ".s", "-o", name + ".o" }, opts);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  elf_headers
  headers (const std::string &name)
  {
    return elf_headers (dir.file (name));
  }
};

// Under a script with the data-segment expressions: where the area's
// sections land and what PT_GNU_RELRO covers. The data segment starts at
// 0x10010000 (the maximum page size 0x10000) unless the area moves it.
TEST (zelk_relro, script_moves_the_data_segment_so_the_area_ends_on_a_page)
{
  fixture f;
  f.assemble ("a", relro_source);
  f.assemble ("p", plain_source);
  struct relro_case
  {
    const char *name;
    const char *object;
    const char *option;     // -z relro or -z norelro
    const char *offset;     // DATA_SEGMENT_RELRO_END's first operand
    const char *gap;        // statements between .data.rel.ro and .got
    uint64_t rel_ro, got;   // their addresses; 0: not checked
    uint64_t relro_start, relro_end;    // the PT_GNU_RELRO range; 0: no PT_GNU_RELRO
  };
  const relro_case cases[] = {
    // .got (16 bytes) ends on the page boundary, .data.rel.ro right below.
    { "relro", "a.o", "relro", "0", "", 0x1001ffe8, 0x1001fff0, 0x1001ffe8, 0x10020000 },
    // The offset stays inside the area beyond its end: the sections end
    // that much below the boundary.
    { "relro with offset", "a.o", "relro", "0x18", "", 0x1001ffd0, 0x1001ffd8, 0x1001ffd0, 0x10020000 },
    // A gap the move does not see makes the area grow past the boundary:
    // the data segment keeps its start and the area's end is padded.
    { "relro with a gap", "a.o", "relro", "0", ". += 0x40;", 0x10010000, 0x10010048, 0x10010000, 0x10020000 },
    { "norelro", "a.o", "norelro", "0", "", 0, 0, 0, 0 },
    // Nothing is placed in the area: no RELRO.
    { "relro of an empty area", "p.o", "relro", "0", "", 0, 0, 0, 0 },
  };
  for (const relro_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (f.dir.file ("s.ld"),
                  std::string ("SECTIONS { . = 0x10000000 + SIZEOF_HEADERS; .text : { *(.text) }\n"
                               " . = DATA_SEGMENT_ALIGN (0x10000, 0x1000);\n"
                               " .data.rel.ro : { *(.data.rel.ro) } ")
                      + c.gap + " .got : { *(.got) }\n . = DATA_SEGMENT_RELRO_END (" + c.offset
                      + ", .);\n .data : { *(.data) }\n . = DATA_SEGMENT_END (.); }\n");
      run_result r = run_program (zelk, { "-z", c.option, c.object, "-T", "s.ld", "-o", "prog" }, f.opts);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      elf_headers h = f.headers ("prog");
      const section *text = h.find_section (".text");
      const section *data = h.find_section (".data");
      ASSERT_NE (text, nullptr);
      ASSERT_NE (data, nullptr);
      if (c.rel_ro != 0)
        {
          const section *rel_ro = h.find_section (".data.rel.ro");
          const section *got = h.find_section (".got");
          ASSERT_NE (rel_ro, nullptr);
          ASSERT_NE (got, nullptr);
          EXPECT_EQ (rel_ro->addr, c.rel_ro);
          EXPECT_EQ (got->addr, c.got);
          EXPECT_EQ (got->size, 16u);
        }
      const segment *relro = h.find_segment (pt_gnu_relro);
      if (c.relro_start == 0)
        {
          EXPECT_EQ (relro, nullptr);
          // The data segment starts at the text's offset in the next page.
          uint64_t first = h.find_section (".data.rel.ro") != nullptr ? h.find_section (".data.rel.ro")->addr
                                                                     : data->addr;
          EXPECT_EQ (first, 0x10010000 + ((text->addr + text->size) & 0xffff));
          continue;
        }
      ASSERT_NE (relro, nullptr);
      EXPECT_EQ (relro->vaddr, c.relro_start);
      // The file part stops where the load segment's file part stops, and
      // the whole stops where the load segment stops (with an offset the
      // area reaches past the end of .data).
      const segment *load = nullptr;
      for (const segment &s : h.segments)
        if (s.type == pt_load && s.vaddr <= relro->vaddr && relro->vaddr < s.vaddr + s.memsz)
          load = &s;
      ASSERT_NE (load, nullptr);
      EXPECT_EQ (relro->memsz, std::min (c.relro_end, load->vaddr + load->memsz) - c.relro_start);
      EXPECT_EQ (relro->offset - load->offset, relro->vaddr - load->vaddr);
      EXPECT_EQ (relro->filesz, std::min (relro->memsz, load->vaddr + load->filesz - relro->vaddr));
      EXPECT_EQ (data->addr, c.relro_end - std::stoull (c.offset, nullptr, 0));
    }
}

// With the built-in scripts the data segment moves up so that the area ends
// on the RELRO page (the maximum page), as close as .got's ALIGN (256)
// allows, and what follows starts on that page: the data segment's file
// part then holds no page-sized hole, and
// when nothing follows the area PT_GNU_RELRO still ends where its load
// segment ends (a loader refuses to protect memory it never mapped).
// Before, the stacking ignored the address expressions of .got and
// .branch_lt, the move was undone and the end padded to the next page.
TEST (zelk_relro, built_in_scripts_end_the_area_on_the_relro_page)
{
  fixture f;
  f.assemble ("a", relro_source);
  f.assemble ("s", shared_source);
  f.assemble ("r", relro_only_shared_source);
  struct end_case
  {
    const char *name;
    std::vector<std::string> args;
    uint64_t page;
    const char *next;     // the section after the area, on its page boundary; null: none
  };
  const end_case cases[] = {
    { "executable", { "-z", "relro", "a.o" }, 0x10000, ".data" },
    { "position-independent executable", { "-pie", "-z", "relro", "a.o" }, 0x10000, ".data" },
    { "executable, 4 KiB pages", { "-z", "relro", "-z", "max-page-size=0x1000", "a.o" }, 0x1000, ".data" },
    { "shared library", { "-shared", "-z", "relro", "s.o" }, 0x10000, ".plt" },
    { "shared library, area only", { "-shared", "-z", "relro", "r.o" }, 0x10000, nullptr },
    { "shared library, area only, -z now", { "-shared", "-z", "relro", "-z", "now", "r.o" }, 0x10000, nullptr },
  };
  for (const end_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-o", "out" });
      run_result r = run_program (zelk, args, f.opts);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      elf_headers h = f.headers ("out");
      const segment *relro = h.find_segment (pt_gnu_relro);
      ASSERT_NE (relro, nullptr);
      const segment *load = nullptr;
      for (const segment &s : h.segments)
        if (s.type == pt_load && s.vaddr <= relro->vaddr && relro->vaddr < s.vaddr + s.memsz)
          load = &s;
      ASSERT_NE (load, nullptr);
      uint64_t end = relro->vaddr + relro->memsz;
      EXPECT_LE (end, load->vaddr + load->memsz);
      EXPECT_LT (load->filesz, c.page);
      const section *got = h.find_section (".got");
      ASSERT_NE (got, nullptr);
      // .got closes the area, less than its 256-byte alignment below the page.
      EXPECT_EQ ((got->addr + got->size + 0xff) / 0x100 * 0x100 % c.page, 0u);
      if (c.next != nullptr)
        {
          EXPECT_EQ (end % c.page, 0u);
          const section *next = h.find_section (c.next);
          ASSERT_NE (next, nullptr);
          EXPECT_EQ (next->addr, end);
        }
      else
        EXPECT_EQ (end, load->vaddr + load->memsz);
    }
}

// A PHDRS command that asks for PT_GNU_RELRO gets it over the area the
// layout recorded; without -z relro there is no area, and the request
// becomes a PT_NULL header with a warning.
TEST (zelk_relro, phdrs_request)
{
  fixture f;
  f.assemble ("a", relro_source);
  write_file (f.dir.file ("ph.ld"),
              "PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; relro PT_GNU_RELRO; }\n"
              "SECTIONS { . = 0x10000000 + SIZEOF_HEADERS; .text : { *(.text) } :text\n"
              " . = DATA_SEGMENT_ALIGN (0x10000, 0x1000);\n"
              " .data.rel.ro : { *(.data.rel.ro) } :data :relro .got : { *(.got) } :data :relro\n"
              " . = DATA_SEGMENT_RELRO_END (0, .);\n .data : { *(.data) } :data\n"
              " . = DATA_SEGMENT_END (.); }\n");
  run_result on = run_program (zelk, { "-z", "relro", "a.o", "-T", "ph.ld", "-o", "on" }, f.opts);
  ASSERT_EQ (on.status, 0) << on.err;
  EXPECT_EQ (on.err, "");
  elf_headers h = f.headers ("on");
  ASSERT_EQ (h.segments.size (), 3u);
  EXPECT_EQ (h.segments[2].type, pt_gnu_relro);
  EXPECT_EQ (h.segments[2].vaddr, 0x1001ffe8u);
  EXPECT_EQ (h.segments[2].memsz, 0x18u);

  run_result off = run_program (zelk, { "-z", "norelro", "a.o", "-T", "ph.ld", "-o", "off" }, f.opts);
  ASSERT_EQ (off.status, 0) << off.err;
  EXPECT_EQ (off.err, zelk + ": off: warning: unable to allocate any sections to PT_GNU_RELRO segment\n");
  h = f.headers ("off");
  ASSERT_EQ (h.segments.size (), 3u);
  EXPECT_EQ (h.segments[2].type, 0u);
  EXPECT_EQ (h.segments[2].memsz, 0u);
}

// With the built-in scripts: PT_GNU_RELRO covers the sections ld.lld puts
// in its own, and ends on a maximum-page boundary (ld.lld pads only to its
// common page and gives the area a load segment of its own: differences by
// design). Without -z relro, the emulations' default, there is none
// (ld.lld's default is the other).
TEST (zelk_relro, built_in_scripts_cover_what_lld_covers)
{
  fixture f;
  f.assemble ("a", relro_source);
  f.assemble ("s", shared_source);
  struct link_case
  {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> covered;   // the sections in the area; empty: no PT_GNU_RELRO
  };
  const link_case cases[] = {
    { "executable", { "-z", "relro", "a.o" }, { ".data.rel.ro", ".got" } },
    { "executable, default", { "a.o" }, {} },
    { "shared library", { "-shared", "-z", "relro", "s.o" }, { ".data.rel.ro", ".dynamic", ".got" } },
    // With -z now the PLT is filled at load time and joins the area.
    { "shared library, -z now", { "-shared", "-z", "relro", "-z", "now", "s.o" },
      { ".data.rel.ro", ".dynamic", ".got", ".plt" } },
  };
  for (const link_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-o", "out" });
      run_result r = run_program (zelk, args, f.opts);
      ASSERT_EQ (r.status, 0) << r.err;
      elf_headers h = f.headers ("out");
      const segment *relro = h.find_segment (pt_gnu_relro);
      if (c.covered.empty ())
        {
          EXPECT_EQ (relro, nullptr);
          continue;
        }
      ASSERT_NE (relro, nullptr);
      uint64_t end = relro->vaddr + relro->memsz;
      EXPECT_EQ (end % 0x10000, 0u);
      EXPECT_EQ (h.sections_within (relro->vaddr, end), c.covered);

      std::vector<std::string> lld_args = c.args;
      lld_args.insert (lld_args.end (), { "-o", "lld.out" });
      run_result lld = run_program ("/usr/bin/ld.lld", lld_args, f.opts);
      ASSERT_EQ (lld.status, 0) << lld.err;
      elf_headers lh = f.headers ("lld.out");
      const segment *lld_relro = lh.find_segment (pt_gnu_relro);
      ASSERT_NE (lld_relro, nullptr);
      // ld.lld makes no .got for a shared library that needs no slot;
      // every section it covers is covered here.
      for (const std::string &name : lh.sections_within (lld_relro->vaddr, lld_relro->vaddr + lld_relro->memsz))
        EXPECT_NE (std::find (c.covered.begin (), c.covered.end (), name), c.covered.end ()) << name;
    }
}
}
