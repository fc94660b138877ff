// 64-bit PowerPC TOC editing and TOC groups on llvm-mc objects assembled
// by the test: unused and dropped .toc slots go, address constants and
// local GOT loads become address computations, unsupported instruction
// forms are reported, symbols on removed slots move; TOC groups split at
// the reach of small-model code, GOT slots are shared per group, and the
// call graph decides which sections need TOC-adjusting stubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "elf-pass-driver.h"
#include "link-messages.h"
#include "oxel-test-support.h"
#include "ppc/elf64-link.h"
#include "ppc64-sources.h"

namespace
{
using elf = elf64_class;

constexpr uint32_t NOP = 0x60000000;

std::vector<std::string> &
link_messages ()
{
  static std::vector<std::string> list;
  return list;
}

// The link's messages as far as the .toc edit uses the message language.
void
report (oxel_link_info *, const char *text, ...)
{
  va_list args;
  va_start (args, text);
  std::string out = render_link_message (text, args, link_message_base_name);
  va_end (args);
  if (!out.empty () && out.back () == '\n')
    out.pop_back ();
  link_messages ().push_back (out);
}

// A 64-bit PowerPC link of objects assembled from text, placed by hand.
class toc_link
{
public:
  toc_link () : driver_ ("elf64-powerpc")
  {
    link_messages ().clear ();
    hooks_ = *driver_.info ().hooks;
    hooks_.report_error = report;
    driver_.info ().hooks = &hooks_;
    driver_.info ().dynamic_undefined_weak = -1;
  }
  toc_link (const toc_link &) = delete;
  toc_link &operator= (const toc_link &) = delete;

  oxel_link_info &info () { return driver_.info (); }
  ppc_link_hash_table *table () { return ppc64_link_table_of (&driver_.info ()); }
  oxel *output () { return driver_.info ().output_file; }
  const std::vector<std::string> &messages () const { return link_messages (); }
  // What the library's error reporter printed.
  const std::vector<std::string> &library_messages () const { return library_.lines (); }

  // Assembles SOURCE as NAME, adds it and scans its relocations.
  oxel *add (const std::string &name, const std::string &source)
  {
    oxel *file = driver_.assemble (name, source, {"-triple=powerpc64-unknown-freebsd14.4", "-mcpu=power10"});
    if (file == nullptr || !driver_.enter (file))
      {
        ADD_FAILURE () << name;
        return nullptr;
      }
    EXPECT_TRUE (driver_.scan (file, elf_pass_driver::reloc_copy::kept)) << name;
    return file;
  }

  Elf_Internal_Rela *relocs (oxel *file, asection *s) { return driver_.kept_relocs (file, s); }

  asection *output_section (const char *name, oxel_vma vma, flagword flags = ALLOC | LOAD | CONTENTS)
  {
    return driver_.output_section (name, vma, flags);
  }
  void place (asection *section, asection *out) { driver_.place (section, out); }

  // Text at 0x10000000, data at 0x10014000, the TOC (.got) at 0x10010000;
  // a section named in DROPPED is one the link discards.
  void lay_out (oxel *file, const std::vector<std::string> &dropped = {})
  {
    for (asection *s = file->sections; s != nullptr; s = s->next)
      {
        if ((s->flags & ALLOC) == 0)
          continue;
        std::string name = s->name;
        if (std::find (dropped.begin (), dropped.end (), name) != dropped.end ())
          s->output_section = &oxel_abs_section;
        else if (name == ".toc" || name == ".got")
          place (s, output_section (".got", 0x10010000));
        else if ((s->flags & CODE) != 0)
          place (s, output_section (".text", 0x10000000, ALLOC | LOAD | CONTENTS | CODE));
        else
          place (s, output_section (".data", 0x10014000));
      }
  }

  // SECTION relocated in memory with the TOC base at the .got output
  // section.
  std::vector<uint8_t> relocate (oxel *file, asection *section)
  {
    _oxel_set_gp_value (output (), output_section (".got", 0x10010000)->vma);
    elf_pass_driver::relocated done = driver_.relocate (file, section, elf_pass_driver::reloc_copy::kept);
    EXPECT_NE (done.answer, 0);
    return done.bytes;
  }

  uint32_t word (oxel *file, const std::vector<uint8_t> &bytes, size_t at)
  {
    return (uint32_t) file->vector->data_get32 (bytes.data () + at);
  }

  // "type symbol+addend" of each relocation of SECTION; the symbol is a
  // local's name or its section's name.
  std::vector<std::string> describe_relocs (oxel *file, asection *section)
  {
    std::vector<std::string> out;
    Elf_Internal_Rela *list = relocs (file, section);
    Elf_Internal_Sym *locals = nullptr;
    for (uint32_t i = 0; i < section->relocation_count; i++)
      {
        ppc_link_hash_entry *h;
        Elf_Internal_Sym *sym;
        asection *sec;
        EXPECT_TRUE (ppc64_reloc_symbol (&h, &sym, &sec, nullptr, &locals, elf::r_sym (list[i].r_info), file));
        std::string name = h != nullptr ? h->elf.base.root.string
                           : elf_st_type (sym->st_info) == STT_SECTION
                             ? std::string (sec->name)
                             : oxel_elf_sym_display_name (file, &oxel_elf_object_data (file)->symtab_header, sym,
                                                          sec);
        out.push_back (std::to_string (elf::r_type (list[i].r_info)) + " @" + std::to_string (list[i].r_offset) + " "
                       + name + "+" + std::to_string (list[i].r_addend));
      }
    ppc64_free_locals (file, locals);
    return out;
  }

  Elf_Internal_Sym *local_named (oxel *file, const char *name)
  {
    Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
    auto *locals = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
    for (uint64_t i = 0; locals != nullptr && i < symtab->sh_info; i++)
      if (std::string (oxel_elf_sym_display_name (file, symtab, &locals[i], nullptr)) == name)
        return &locals[i];
    return nullptr;
  }

  elf_pass_driver &driver () { return driver_; }

private:
  captured_messages library_;
  elf_pass_driver driver_;
  oxel_link_hooks hooks_ {};
};

std::string
text_of (std::vector<std::string> list)
{
  std::string out;
  for (const std::string &line : list)
    out += line + "\n";
  return out;
}

// An address constant in .toc: its slot goes and the ld becomes an addi;
// a kept slot's load loses its addis; a local symbol's GOT load becomes
// an address computation and its GOT request goes; a pc-relative GOT load
// and the access marked with it become one prefixed access.
TEST (Ppc64TocEdit, LoadsNearTheTocBecomeShorter)
{
  toc_link link;
  oxel *file = link.add ("loads.o", ppc64_toc_loads_source);
  link.lay_out (file);
  ASSERT_TRUE (ppc64_elf_prune_toc (&link.info ()));

  asection *toc = oxel_lookup_section (file, ".toc");
  EXPECT_EQ (toc->size, 8u);
  EXPECT_EQ (toc->prior_size, 16u);
  const oxel_byte *contents = oxel_elf_section_data (toc)->this_hdr.contents;
  ASSERT_NE (contents, nullptr);
  EXPECT_EQ (file->vector->data_get64 (contents), 42u);
  asection *text = oxel_lookup_section (file, ".text");
  std::vector<std::string> r = link.describe_relocs (file, text);
  ASSERT_GE (r.size (), 4u);
  EXPECT_EQ (r[0], std::to_string (R_PPC64_TOC16_HA) + " @2 .data+0");
  EXPECT_EQ (r[1], std::to_string (R_PPC64_LO_DS_TOCADDR) + " @6 .data+0");
  EXPECT_EQ (r[2], std::to_string (R_PPC64_TOC16_HA) + " @10 .toc+0");
  EXPECT_EQ (r[3], std::to_string (R_PPC64_TOC16_LO_DS) + " @14 .toc+0");
  // Local GOT requests whose loads become address computations.
  ppc_got_entry **lists = ppc64_local_got_lists (file);
  ASSERT_NE (lists, nullptr);
  Elf_Internal_Sym *y = link.local_named (file, "y");
  ASSERT_NE (y, nullptr);
  ppc_got_entry *g = lists[y - reinterpret_cast<Elf_Internal_Sym *> (oxel_elf_object_data (file)->symtab_header.contents)];
  ASSERT_NE (g, nullptr);
  EXPECT_EQ (g->slot.refcount, 0);
  // The pc-relative load's request (against z's section) goes too: the
  // relocation step rewrites the load before it would look for a slot.
  int requests = 0, left = 0;
  for (uint64_t i = 0; i < oxel_elf_object_data (file)->symtab_header.sh_info; i++)
    for (ppc_got_entry *e = lists[i]; e != nullptr; e = e->next)
      {
        requests++;
        left += e->slot.refcount > 0;
      }
  EXPECT_EQ (requests, 2);
  EXPECT_EQ (left, 0);

  // Sizing has no slot to give.
  asection *got = ppc64_elf_data (file)->got;
  got->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, got->size + 8));
  std::vector<uint8_t> bytes = link.relocate (file, text);
  // TOC pointer 0x10018000: x at -0x4000, y at -0x3ff8, the kept slot at
  // -0x8000.
  EXPECT_EQ (link.word (file, bytes, 0), NOP);
  EXPECT_EQ (link.word (file, bytes, 4), 0x3862c000u);  // addi r3,r2,x@toc@l
  EXPECT_EQ (link.word (file, bytes, 8), NOP);
  EXPECT_EQ (link.word (file, bytes, 12), 0xe8828000u); // ld r4,-32768(r2)
  EXPECT_EQ (link.word (file, bytes, 16), NOP);
  EXPECT_EQ (link.word (file, bytes, 20), 0x38a2c008u); // addi r5,r2,y@toc@l
  // plwz r7,z@pcrel and a nop where the lwz was.
  EXPECT_EQ (link.word (file, bytes, 24) >> 26, 1u);
  EXPECT_EQ (link.word (file, bytes, 28) >> 26, 32u);
  EXPECT_EQ ((link.word (file, bytes, 28) >> 21) & 31, 7u);
  EXPECT_EQ (link.word (file, bytes, 32), NOP);
  EXPECT_TRUE (link.messages ().empty ()) << link.messages ()[0];
}

// Small-model loads keep address constants; slots only dropped code uses
// go, a slot another kept slot points at stays, and symbols on removed
// slots move to the next kept one.
TEST (Ppc64TocEdit, SlotsOfDroppedCodeGoAndSymbolsMove)
{
  toc_link link;
  oxel *file = link.add ("dropped.o", R"(
  .abiversion 2
  .section .text.keep, "ax", @progbits
  ld 3, .LA@toc(2)
  ld 4, keepsym@toc(2)
  .section .text.drop, "ax", @progbits
  ld 3, .LB@toc(2)
  ld 4, mark@toc(2)
  .section .toc, "aw"
.LA:
  .quad .LC
.LB:
  .quad 7
.LC:
  .quad 5
mark:
  .quad 9
keepsym:
  .quad 11
)");
  link.lay_out (file, {".text.drop"});
  ASSERT_TRUE (ppc64_elf_prune_toc (&link.info ()));
  asection *toc = oxel_lookup_section (file, ".toc");
  EXPECT_EQ (toc->size, 24u);
  const oxel_byte *contents = oxel_elf_section_data (toc)->this_hdr.contents;
  ASSERT_NE (contents, nullptr);
  EXPECT_EQ (file->vector->data_get64 (contents + 8), 5u);
  EXPECT_EQ (file->vector->data_get64 (contents + 16), 11u);
  // The chained slot's address moved down by the one removed before it.
  EXPECT_EQ (text_of (link.describe_relocs (file, toc)), std::to_string (R_PPC64_ADDR64) + " @0 .toc+8\n");
  EXPECT_EQ (text_of (link.describe_relocs (file, oxel_lookup_section (file, ".text.keep"))),
             std::to_string (R_PPC64_TOC16_DS) + " @2 .toc+0\n" + std::to_string (R_PPC64_TOC16_DS)
               + " @6 .toc+16\n");
  ASSERT_NE (link.local_named (file, "mark"), nullptr);
  EXPECT_EQ (link.local_named (file, "mark")->st_value, 16u);
  EXPECT_EQ (link.local_named (file, "keepsym")->st_value, 16u);
  // Only references through local .toc symbols make the move worth a
  // message; the assembler refers to the section here.
  EXPECT_TRUE (link.library_messages ().empty ());
}

// A second file whose .toc defines the global gother beside a slot only a
// dropped section loads.
const char *const toc_defining_gother = R"(
  .abiversion 2
  .section .text.keep, "ax", @progbits
  ld 5, gother@toc(2)
  .section .text.drop, "ax", @progbits
  ld 6, .LD@toc(2)
  .section .toc, "aw"
  .globl gother
.LD:
  .quad 13
gother:
  .quad 15
)";

// Global symbols defined in .toc: a reference through one keeps its slot,
// each moves with the slots removed before it in its own file's edit, and
// one on a removed slot is reported and moves to the next kept one.
TEST (Ppc64TocEdit, GlobalSymbolsInTheTocMove)
{
  toc_link link;
  oxel *first = link.add ("first.o", R"(
  .abiversion 2
  .section .text.keep, "ax", @progbits
  ld 3, gkeep@toc(2)
  .section .text.drop, "ax", @progbits
  ld 3, .LB@toc(2)
  ld 4, gdrop@toc(2)
  .section .toc, "aw"
  .globl gkeep, gdrop
.LB:
  .quad 7
gdrop:
  .quad 9
gkeep:
  .quad 11
)");
  oxel *second = link.add ("second.o", toc_defining_gother);
  link.lay_out (first, {".text.drop"});
  link.lay_out (second, {".text.drop"});
  ASSERT_TRUE (ppc64_elf_prune_toc (&link.info ()));
  EXPECT_EQ (oxel_lookup_section (first, ".toc")->size, 8u);
  EXPECT_EQ (oxel_lookup_section (second, ".toc")->size, 8u);
  auto value = [&] (const char *name) {
    oxel_link_hash_entry *h = oxel_link_hash_lookup (link.info ().link_table, name, false, false, false);
    EXPECT_NE (h, nullptr) << name;
    return h != nullptr ? h->u.defined.value : ~uint64_t (0);
  };
  EXPECT_EQ (value ("gkeep"), 0u);
  EXPECT_EQ (value ("gdrop"), 0u);
  EXPECT_EQ (value ("gother"), 0u);
  EXPECT_EQ (link.library_messages (), std::vector<std::string> {"gdrop defined on removed toc entry"});
}

// A GOT load of a global symbol defined in a later file's .toc is given
// back only once that .toc is edited; what the file gave back before it
// is given back once.
TEST (Ppc64TocEdit, GotLoadsWaitForTheTocTheirSymbolLiesIn)
{
  toc_link link;
  oxel *first = link.add ("first.o", R"(
  .abiversion 2
  .text
  addis 3, 2, y@got@ha
  ld 3, y@got@l(3)
  addis 4, 2, gother@got@ha
  ld 4, gother@got@l(4)
  .data
y:
  .quad 1
)");
  oxel *second = link.add ("second.o", toc_defining_gother);
  link.lay_out (first);
  link.lay_out (second, {".text.drop"});
  ASSERT_TRUE (ppc64_elf_prune_toc (&link.info ()));
  auto *gother = reinterpret_cast<ppc_link_hash_entry *> (
    oxel_link_hash_lookup (link.info ().link_table, "gother", false, false, false));
  ASSERT_NE (gother, nullptr);
  EXPECT_EQ (gother->elf.base.u.defined.value, 0u);
  std::vector<int> counts;
  for (auto *g = reinterpret_cast<ppc_got_entry *> (gother->elf.got.list); g != nullptr; g = g->next)
    if (g->owner == first)
      counts.push_back (g->slot.refcount);
  EXPECT_EQ (counts, std::vector<int> {0});
  ppc_got_entry **lists = ppc64_local_got_lists (first);
  ASSERT_NE (lists, nullptr);
  Elf_Internal_Sym *y = link.local_named (first, "y");
  ASSERT_NE (y, nullptr);
  ppc_got_entry *g
    = lists[y - reinterpret_cast<Elf_Internal_Sym *> (oxel_elf_object_data (first)->symtab_header.contents)];
  ASSERT_NE (g, nullptr);
  EXPECT_EQ (g->slot.refcount, 0);
  EXPECT_TRUE (link.messages ().empty ());
  EXPECT_TRUE (link.library_messages ().empty ());
}

// An instruction of a form the rewrites do not know stops them for the
// file.
TEST (Ppc64TocEdit, AnUnsupportedFormIsReported)
{
  toc_link link;
  oxel *file = link.add ("ldu.o", ppc64_toc_ldu_source);
  link.lay_out (file);
  ASSERT_TRUE (ppc64_elf_prune_toc (&link.info ()));
  EXPECT_EQ (link.messages (),
             std::vector<std::string> {"ldu.o:(.text+0x4): got/toc optimization is not supported for 0xe8690001 instruction"});
  EXPECT_TRUE (ppc64_elf_data (file)->no_toc_code_rewrite);
  std::vector<uint8_t> bytes = link.relocate (file, oxel_lookup_section (file, ".text"));
  EXPECT_EQ (link.word (file, bytes, 0) >> 16, 0x3d22u);         // the addis stays
}

// The TOC base is the first TOC section's address rounded down to 256;
// .TOC. sits 0x8000 past it (defined there when only referred to), and a
// regular object's own .TOC. fixes the base instead.
TEST (Ppc64TocBase, RoundedBaseAndTheUsersTocSymbol)
{
  struct row
  {
    const char *name;
    const char *source;
    oxel_vma got_vma;
    oxel_vma base;
    oxel_vma toc_address;
  };
  const row rows[] = {
    {"refers.o", ".data\n.quad .TOC.\n", 0x10010040, 0x10010000, 0x10018000},
    {"defines.o", ".data\n.space 0x100\n.globl .TOC.\n.TOC.:\n.quad 0\n", 0x10010040, 0x1000c100, 0x10014100},
  };
  for (const row &r : rows)
    {
      toc_link link;
      oxel *file = link.add (r.name, r.source);
      link.output_section (".got", r.got_vma)->size = 16;
      link.lay_out (file);
      EXPECT_EQ (ppc64_elf_choose_toc_base (&link.info (), link.output ()), r.base) << r.name;
      EXPECT_EQ (_oxel_read_gp_value (link.output ()), r.base) << r.name;
      elf_link_hash_entry *toc = link.driver ().entry (".TOC.");
      ASSERT_NE (toc, nullptr) << r.name;
      ASSERT_EQ (toc->base.kind, LINK_SYM_DEFINED) << r.name;
      asection *s = toc->base.u.defined.section;
      oxel_vma at = toc->base.u.defined.value
                    + (s->output_section != nullptr ? s->output_section->vma + s->offset_in_output : s->vma);
      EXPECT_EQ (at, r.toc_address) << r.name;
    }
}

const std::string group_caller_source = R"(
  .abiversion 2
  .text
fa:
  ld 3, .L1@toc(2)
  ld 4, sym@got(2)
  blr
  .section .text.leaf, "ax", @progbits
leaf:
  bl fa
  nop
  .section .text.pure, "ax", @progbits
pure:
  bl pure2
  .section .text.pure2, "ax", @progbits
pure2:
  blr
  .section .text.c, "ax", @progbits
c:
  bl d
  .section .text.d, "ax", @progbits
d:
  bl c
  bl fa
  nop
  .section .text.e, "ax", @progbits
e:
  bl g
  .section .text.g, "ax", @progbits
g:
  bl e
  .section .toc, "aw"
.L1:
  .quad 1
  .space 40000
)";

const std::string group_user_source = R"(
  .abiversion 2
  .text
  ld 3, .L1@toc(2)
  ld 4, sym@got(2)
  blr
  .section .toc, "aw"
.L1:
  .quad 1
  .space 40000
)";

const std::string group_small_source = R"(
  .abiversion 2
  .text
  ld 4, sym@got(2)
  blr
  .data
  .globl sym
sym:
  .quad 5
)";

// Small-model TOC data past 64 KiB start a second TOC group at the next
// file's first TOC section; GOT slots of one group are shared; calls from
// code that uses no TOC into code that does need TOC-adjusting stubs,
// also through a chain of calls, but not a cycle of TOC-free code.
TEST (Ppc64TocGroups, SmallModelDataSplitIntoTwoGroups)
{
  toc_link link;
  oxel *a = link.add ("a.o", group_caller_source);
  oxel *b = link.add ("b.o", group_user_source);
  oxel *c = link.add ("c.o", group_small_source);
  ASSERT_NE (link.table ()->flags & PPC64_MULTI_TOC_ALLOWED, 0);
  // What sizing did: each input's slot in its own .got, no module slots.
  for (oxel *file : {a, b, c})
    ppc64_elf_data (file)->module_slot.slot.offset = ~uint64_t (0);
  auto *sym = reinterpret_cast<ppc_got_entry *> (link.driver ().entry ("sym")->got.list);
  for (ppc_got_entry *g = sym; g != nullptr; g = g->next)
    {
      asection *got = ppc64_elf_data (g->owner)->got;
      g->slot.offset = got->size;
      got->size += 8;
    }
  std::vector<asection *> toc_sections;
  for (oxel *file : {a, b, c})
    {
      for (const char *name : {".got", ".toc"})
        if (asection *s = oxel_lookup_section (file, name))
          toc_sections.push_back (s);
      link.lay_out (file);
    }
  // Each file's .got and .toc together, in file order.
  asection *out = link.output_section (".got", 0x10010000);
  oxel_size_type at = 0;
  for (asection *s : toc_sections)
    {
      s->output_section = out;
      s->offset_in_output = at;
      at += s->size;
    }
  ASSERT_EQ (ppc64_elf_alloc_section_info (&link.info ()), 1);
  ppc64_elf_begin_toc_groups (&link.info ());
  for (asection *s : toc_sections)
    ASSERT_TRUE (ppc64_elf_advance_toc_section (&link.info (), s));
  // a.o's group starts at the output base; b.o's .got at 40016 starts the
  // second, rounded down to 0x9c00; c.o shares it.
  EXPECT_EQ (_oxel_read_gp_value (a), 0x8000u);
  EXPECT_EQ (_oxel_read_gp_value (b), 0x11c00u);
  EXPECT_EQ (_oxel_read_gp_value (c), 0x11c00u);
  EXPECT_TRUE (ppc64_elf_lay_out_toc_groups (&link.info ()));
  EXPECT_NE (link.table ()->flags & PPC64_TOC_GROUPS_USED, 0);
  // b.o and c.o share one slot; a.o keeps its own.
  EXPECT_EQ (ppc64_elf_data (a)->got->size, 8u);
  EXPECT_EQ (ppc64_elf_data (b)->got->size + ppc64_elf_data (c)->got->size, 8u);
  // The second walk takes each group's first section as it lies now.
  for (asection *s : toc_sections)
    ASSERT_TRUE (ppc64_elf_advance_toc_section (&link.info (), s));
  EXPECT_EQ (_oxel_read_gp_value (a), 0x8000u);
  EXPECT_EQ (_oxel_read_gp_value (b), 0x11c50u);
  EXPECT_EQ (_oxel_read_gp_value (c), 0x11c50u);

  ppc64_elf_reset_toc_offset (&link.info ());
  for (oxel *file : {a, b, c})
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (s->output_section != nullptr && s->output_section != &oxel_abs_section)
        {
          ASSERT_TRUE (ppc64_elf_note_input_section (&link.info (), s)) << s->name;
        }
  ppc_section_info *slots = link.table ()->section_info;
  EXPECT_EQ (slots[oxel_lookup_section (a, ".text")->id].toc_offset, 0x8000u);
  EXPECT_EQ (slots[oxel_lookup_section (b, ".text")->id].toc_offset, 0x11c50u);
  EXPECT_EQ (slots[oxel_lookup_section (c, ".text")->id].toc_offset, 0x11c50u);
  const std::pair<const char *, bool> needs[] = {
    {".text.leaf", true}, {".text.pure", false}, {".text.pure2", false}, {".text.c", true},
    {".text.d", true},    {".text.e", false},    {".text.g", false},
  };
  for (const auto &[name, need] : needs)
    {
      asection *s = oxel_lookup_section (a, name);
      EXPECT_EQ ((bool) s->calls_need_toc, need) << name;
      EXPECT_TRUE (s->toc_call_check_done) << name;
      EXPECT_FALSE (s->toc_call_check_running) << name;
    }
  EXPECT_TRUE (ppc64_elf_init_fini_same_toc (&link.info ()));
}
}
