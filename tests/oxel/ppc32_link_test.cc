// The 32-bit PowerPC link passes through the library: the choice between
// the BSS and the secure PLT, the scan's PLT and small-data requests, the
// GOT layout around _GLOBAL_OFFSET_TABLE_ and the words of ".glink" call
// stubs, on objects llvm-mc assembles for powerpc-linux-gnu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-pass-driver.h"
#include "elflink/dynamic.h"
#include "oxel-test-support.h"
#include "ppc/elf32-link.h"
#include "ppc/link-common.h"
#include "run.h"

namespace
{
using elf = elf32_class;

// What the library's error reporter printed, one line per report.
std::vector<std::string> &reports ()
{
  static std::vector<std::string> lines;
  return lines;
}

// The directory the inputs are assembled in, left out of reported names.
std::string &input_dir ()
{
  static std::string dir;
  return dir;
}

void
capture_report (const char *format, va_list args)
{
  std::string line;
  oxel_print_prefixed_message (oxel_test_append, &line, format, args);
  size_t colon = line.find (": ");
  if (colon != std::string::npos)
    line = line.substr (colon + 2);
  for (size_t at; !input_dir ().empty () && (at = line.find (input_dir ())) != std::string::npos;)
    line.erase (at, input_dir ().size ());
  reports ().push_back (line);
}

// One 32-bit PowerPC link through the test driver: inputs assembled from
// text, the relocation scan, and the emulation's parameters.
class ppc32_link
{
public:
  explicit ppc32_link (oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE) : driver_ ("elf32-powerpc", kind)
  {
    reports ().clear ();
    input_dir () = driver_.dir ().path () + "/";
    previous_ = oxel_replace_error_handler (capture_report);
    params_.plt_request = 0;
    params_.no_tls_get_addr_optimize = 1;
    if (driver_.ready ())
      ppc_elf_store_link_params (&driver_.info (), &params_);
  }

  ~ppc32_link () { oxel_replace_error_handler (previous_); }

  ppc32_link (const ppc32_link &) = delete;
  ppc32_link &operator= (const ppc32_link &) = delete;

  oxel_link_info &info () { return driver_.info (); }
  ppc_elf_link_table *table () { return ppc_elf_link_table_of (&driver_.info ()); }
  ppc32_link_params &params () { return params_; }
  elf_pass_driver &driver () { return driver_; }

  // Assembles SOURCE into NAME and adds its symbols; SMALL_DATA is the
  // input's small-data size limit.
  oxel *add (const std::string &name, const std::string &source, uint32_t small_data = 0)
  {
    oxel *file = open (name, source, "powerpc-linux-gnu");
    if (file == nullptr)
      return nullptr;
    oxel_elf_object_data (file)->gp_size = small_data;
    EXPECT_TRUE (driver_.enter (file)) << name;
    return file;
  }

  // Assembles SOURCE for TRIPLE into NAME and opens it; its symbols are
  // not entered.
  oxel *open (const std::string &name, const std::string &source, const char *triple)
  {
    return driver_.assemble (name, source, {std::string ("--triple=") + triple});
  }

  // The relocations of SECTION, read once; the scan sees this copy.
  std::vector<Elf_Internal_Rela> &relocs (oxel *file, asection *section) { return driver_.relocs (file, section); }
  void retype (oxel *file, const char *section_name, unsigned index, unsigned type)
  {
    driver_.retype (file, section_name, index, type);
  }
  bool scan (oxel *file) { return driver_.scan (file); }

  ppc_elf_link_entry *entry (const char *name) { return ppc_elf_entry (driver_.entry (name)); }

private:
  elf_pass_driver driver_;
  ppc32_link_params params_ {};
  oxel_error_handler previous_;
};

// Position-independent code that computes its GOT pointer with REL16
// types and calls through the secure PLT.
const char secure_source[] = R"(
  .text
  .globl f
f:
  bcl 20,31,1f
1:
  mflr 30
  addis 30,30,.LTOC-1b@ha
  addi 30,30,.LTOC-1b@l
  bl puts+32768@plt
  blr
  .section .got2,"aw"
.LTOC = .+32768
)";

// Old PIC code: a call through the PLT without REL16 types.
const char bss_source[] = R"(
  .text
  .globl g
g:
  bl puts@plt
  blr
)";

// Old PIC code finding its GOT with a branch to the blrl below it.
const char got_branch_source[] = R"(
  .text
  .globl h
h:
  bl _GLOBAL_OFFSET_TABLE_-4
  blr
)";

const char plain_source[] = R"(
  .text
  .globl k
k:
  blr
)";

struct layout_case
{
  const char *title;
  int request;
  std::vector<std::pair<const char *, const char *>> inputs;
  uint32_t layout;
  std::vector<std::string> reports;
};

const layout_case layout_cases[] = {
  {"rel16 code alone", 0, {{"secure.o", secure_source}}, PPC32_PLT_SECURE, {}},
  {"old plt call forces bss", 2, {{"secure.o", secure_source}, {"bss.o", bss_source}}, PPC32_PLT_BSS,
   {"bss-plt forced due to bss.o"}},
  {"automatic choice says nothing", 0, {{"secure.o", secure_source}, {"bss.o", bss_source}}, PPC32_PLT_BSS, {}},
  {"branch to the got forces bss", 2, {{"branch.o", got_branch_source}, {"secure.o", secure_source}}, PPC32_PLT_BSS,
   {"bss-plt forced due to branch.o"}},
  {"bss asked", 1, {{"secure.o", secure_source}}, PPC32_PLT_BSS, {}},
  {"secure asked without facts", 2, {{"plain.o", plain_source}}, PPC32_PLT_SECURE, {}},
  {"automatic without facts", 0, {{"plain.o", plain_source}}, PPC32_PLT_BSS, {}},
};

TEST (Ppc32PltLayout, ChoiceFollowsTheInputsAndTheRequest)
{
  for (const layout_case &c : layout_cases)
    {
      SCOPED_TRACE (c.title);
      ppc32_link link (OXEL_OUTPUT_SHARED);
      ASSERT_NE (link.table (), nullptr);
      link.params ().plt_request = c.request;
      for (const auto &[name, source] : c.inputs)
        {
          oxel *file = link.add (name, source);
          ASSERT_NE (file, nullptr);
          ASSERT_TRUE (link.scan (file));
        }
      int answer = ppc_elf_select_plt_layout (link.info ().output_file, &link.info ());
      EXPECT_EQ (link.table ()->plt_layout, c.layout);
      EXPECT_EQ (answer, c.layout == PPC32_PLT_SECURE ? 1 : 0);
      EXPECT_EQ (reports (), c.reports);
    }
}

const char two_calls_source[] = R"(
  .text
  .globl main
main:
  bl f+32768@plt
  bl f+32784@plt
  bl f+32768@plt
  blr
  .section .got2,"aw"
  .long 0
)";

std::string
describe_requests (const ppc_elf_plt_entry *p)
{
  std::string out;
  for (; p != nullptr; p = p->next)
    {
      char line[80];
      snprintf (line, sizeof line, "[%s %#llx x%lld]", p->got2 != nullptr ? p->got2->name : "-",
                (unsigned long long) p->addend, (long long) p->slot.refcount);
      out += line;
    }
  return out;
}

TEST (Ppc32LinkScan, PicCallsRequestOneSlotPerGot2Addend)
{
  struct
  {
    oxel_output_kind kind;
    const char *requests;
  } cases[] = {
    // Newest first.
    {OXEL_OUTPUT_SHARED, "[.got2 0x8010 x1][.got2 0x8000 x2]"},
    {OXEL_OUTPUT_EXECUTABLE, "[- 0 x3]"},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.kind);
      ppc32_link link (c.kind);
      oxel *file = link.add ("calls.o", two_calls_source);
      ASSERT_TRUE (link.scan (file));
      ppc_elf_link_entry *f = link.entry ("f");
      ASSERT_NE (f, nullptr);
      EXPECT_EQ (describe_requests (ppc_elf_plt_list (&f->elf)), c.requests);
      EXPECT_TRUE (f->elf.needs_plt);
      EXPECT_TRUE (ppc_elf_data (file)->plt_call_seen);
    }
}

// A local indirect function whose address is taken.
const char local_ifunc_source[] = R"(
  .text
  .type resolver,@gnu_indirect_function
resolver:
  blr
  .data
  .long resolver
)";

TEST (Ppc32LinkScan, LocalIfuncAddressNeedsAPltSlotOnlyWithoutPic)
{
  for (oxel_output_kind kind : {OXEL_OUTPUT_EXECUTABLE, OXEL_OUTPUT_SHARED})
    {
      SCOPED_TRACE (kind);
      ppc32_link link (kind);
      oxel *file = link.add ("ifunc.o", local_ifunc_source);
      ASSERT_TRUE (link.scan (file));
      ppc_elf_plt_entry **lists = ppc_elf_local_plt_lists (file);
      ASSERT_NE (lists, nullptr);
      // The section symbol of .text comes first among the locals.
      std::string all;
      for (uint64_t i = 0; i < oxel_elf_object_data (file)->symtab_header.sh_info; i++)
        all += describe_requests (lists[i]);
      EXPECT_EQ (all, kind == OXEL_OUTPUT_EXECUTABLE ? "[- 0 x1]" : "");
    }
}

const char sda2_source[] = R"(
  .text
  .reloc ., R_PPC_ADDR16, x
  lwz 3,0(2)
  .section .sdata2,"a"
  .globl x
x:
  .long 1
)";

TEST (Ppc32LinkScan, SecondSmallDataAreaIsRefusedInSharedLibraries)
{
  struct
  {
    oxel_output_kind kind;
    bool accepted;
    std::vector<std::string> reports;
  } cases[] = {
    {OXEL_OUTPUT_SHARED, false, {"sda2.o: relocation R_PPC_EMB_SDA2I16 cannot be used when making a shared object"}},
    {OXEL_OUTPUT_PIE, true, {}},
    {OXEL_OUTPUT_EXECUTABLE, true, {}},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.kind);
      ppc32_link link (c.kind);
      oxel *file = link.add ("sda2.o", sda2_source);
      link.retype (file, ".text", 0, R_PPC_EMB_SDA2I16);
      EXPECT_EQ (link.scan (file), c.accepted);
      EXPECT_EQ (reports (), c.reports);
      if (!c.accepted)
        continue;
      // One pointer word in the linker's ".sdata2", and the base referenced.
      ppc_elf_linker_section &area = link.table ()->sda_areas[1];
      ASSERT_NE (area.section, nullptr);
      EXPECT_EQ (area.section->size, 4u);
      EXPECT_TRUE (area.base->elf.ref_by_object);
      EXPECT_TRUE (ppc_entry_marked (link.entry ("x"), PPC_MARK_SDA_REFERENCED));
    }
}

// An input of another back end reaching the 32-bit scan or relocator (the
// generic linker hands each input to its own back end, so only a damaged
// vector choice gets there) fails without touching its records.
TEST (Ppc32LinkScan, InputsOfAnotherBackEndAreRefused)
{
  ppc32_link link;
  oxel *foreign = link.open ("foreign.o", "  .text\n  bl f\n  .data\n  .long f\n", "powerpc64-linux-gnu");
  ASSERT_NE (foreign, nullptr);
  asection *text = oxel_lookup_section (foreign, ".text");
  ASSERT_NE (text, nullptr);
  std::vector<Elf_Internal_Rela> &relocs = link.relocs (foreign, text);
  ASSERT_EQ (relocs.size (), 1u);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (ppc_elf_scan_relocs (foreign, &link.info (), text, relocs.data ()));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (reports (), (std::vector<std::string> {"foreign.o: not a 32-bit PowerPC input"}));
  oxel_set_error (OXEL_ERROR_NONE);
  std::vector<oxel_byte> contents (text->size);
  EXPECT_EQ (ppc_elf_relocate_section (link.info ().output_file, &link.info (), foreign, text, contents.data (),
                                       relocs.data (), nullptr, nullptr),
             0);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (contents, std::vector<oxel_byte> (text->size));
}

// The other names of a definition form a ring that the copy-relocation
// choice walks once around; a ring that never leads back to where the walk
// began (only damage makes one) still ends.
TEST (Ppc32LinkScan, AliasRingWalkEnds)
{
  ppc32_link link;
  oxel *file = link.add ("names.o", "  .data\n  .globl a, b, c\na:\nb:\nc:\n  .long 0\n");
  ASSERT_NE (file, nullptr);
  elf_link_hash_entry *a = &link.entry ("a")->elf, *b = &link.entry ("b")->elf, *c = &link.entry ("c")->elf;
  asection *data = oxel_lookup_section (file, ".data");
  asection *rodata = oxel_add_section_with_flags (link.info ().output_file, ".rodata", ALLOC | LOAD | READONLY);
  ASSERT_NE (data, nullptr);
  ASSERT_NE (rodata, nullptr);
  a->alias = b;
  b->alias = c;
  c->alias = b;
  EXPECT_FALSE (ppc_aliases_relocate_readonly (&link.info (), a));
  // A dynamic relocation of one name in read-only output is found.
  data->output_section = rodata;
  elf_dyn_reloc_count record {nullptr, data, 1, 0};
  c->dynamic_relocs = &record;
  EXPECT_TRUE (ppc_aliases_relocate_readonly (&link.info (), a));
  c->dynamic_relocs = nullptr;
  a->alias = b->alias = c->alias = nullptr;
}

TEST (Ppc32LinkScan, SmallCommonSymbolsGoToSbss)
{
  ppc32_link link;
  ASSERT_NE (link.add ("common.o", "  .comm small,4,4\n  .comm big,16,4\n", 8), nullptr);
  elf_link_hash_entry *small = &link.entry ("small")->elf;
  elf_link_hash_entry *big = &link.entry ("big")->elf;
  ASSERT_EQ (small->base.kind, LINK_SYM_COMMON);
  ASSERT_EQ (big->base.kind, LINK_SYM_COMMON);
  ASSERT_NE (link.table ()->sbss_commons, nullptr);
  EXPECT_EQ (small->base.u.common.info->section, link.table ()->sbss_commons);
  EXPECT_STREQ (small->base.u.common.info->section->name, ".sbss");
  EXPECT_NE (big->base.u.common.info->section, link.table ()->sbss_commons);
}

// N global words, each loaded through the GOT.
std::string
got_source (unsigned n)
{
  std::string text = "  .text\n";
  for (unsigned i = 0; i < n; i++)
    text += "  lwz 3,s" + std::to_string (i) + "@got(30)\n";
  text += "  .data\n";
  for (unsigned i = 0; i < n; i++)
    text += "  .globl s" + std::to_string (i) + "\ns" + std::to_string (i) + ":\n  .long 0\n";
  return text;
}

TEST (Ppc32GotLayout, HeaderSitsWhereSixteenBitOffsetsReachMostEntries)
{
  struct
  {
    uint32_t layout;
    unsigned words;
    uint64_t got_symbol;
    uint64_t size;
    uint64_t first_above;     // the first entry placed after the header
  } cases[] = {
    {PPC32_PLT_BSS, 3, 16, 28, 0},
    {PPC32_PLT_SECURE, 3, 12, 24, 0},
    {PPC32_PLT_SECURE, 10000, 0x8000, 10000 * 4 + 12, 0x800c},
    {PPC32_PLT_BSS, 10000, 0x8000, 10000 * 4 + 16, 0x800c},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.layout) + " " + std::to_string (c.words));
      ppc32_link link;
      oxel *file = link.add ("got.o", got_source (c.words));
      ASSERT_TRUE (link.scan (file));
      link.table ()->plt_layout = c.layout;
      ASSERT_TRUE (ppc_elf_size_sections_late (link.info ().output_file, &link.info ()));
      asection *got = link.table ()->elf.got_section;
      ASSERT_NE (got, nullptr);
      EXPECT_EQ (got->size, c.size);
      EXPECT_EQ (link.table ()->elf.got_symbol->base.u.defined.value, c.got_symbol);
      std::vector<uint64_t> offsets;
      for (unsigned i = 0; i < c.words; i++)
        offsets.push_back (link.entry (("s" + std::to_string (i)).c_str ())->elf.got.offset);
      std::sort (offsets.begin (), offsets.end ());
      // Entries fill the GOT from 0 to the header, then continue above it.
      uint64_t below = std::min<uint64_t> (c.words, (c.got_symbol - (c.layout == PPC32_PLT_BSS ? 4 : 0)) / 4);
      for (uint64_t i = 0; i < below; i++)
        ASSERT_EQ (offsets[i], i * 4) << i;
      if (c.first_above != 0)
        {
          ASSERT_LT (below, offsets.size ());
          EXPECT_EQ (offsets[below], c.first_above);
          EXPECT_EQ (offsets.back (), c.size - 4);
        }
    }
}

TEST (Ppc32CallStubs, WordsReachThePltWordFromTheCallersGotPointer)
{
  // The caller's GOT pointer is its ".got2" + 0x8000 = 0x10028000.
  struct
  {
    const char *title;
    bool pic;
    int plt_align;
    int fix_ppc476;
    oxel_vma slot;
    std::vector<uint32_t> words;
  } cases[] = {
    {"near", true, 0, 0, 0x1002f000, {0x817e7000, 0x7d6903a6, 0x4e800420, 0x60000000}},
    {"far", true, 0, 0, 0x10031000, {0x3d7e0001, 0x816b9000, 0x7d6903a6, 0x4e800420}},
    {"below", true, 0, 0, 0x10020000, {0x817e8000, 0x7d6903a6, 0x4e800420, 0x60000000}},
    {"absolute", false, 0, 0, 0x10028008, {0x3d601003, 0x816b8008, 0x7d6903a6, 0x4e800420}},
    {"aligned", false, 5, 0, 0x10028008,
     {0x3d601003, 0x816b8008, 0x7d6903a6, 0x4e800420, 0x60000000, 0x60000000, 0x60000000, 0x60000000}},
    {"476", true, 5, 1, 0x1002f000,
     {0x817e7000, 0x7d6903a6, 0x4e800420, 0x48000002, 0x48000002, 0x48000002, 0x48000002, 0x48000002}},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.title);
      ppc32_link link (c.pic ? OXEL_OUTPUT_SHARED : OXEL_OUTPUT_EXECUTABLE);
      link.params ().plt_align = c.plt_align;
      link.params ().fix_ppc476 = c.fix_ppc476;
      oxel *file = link.add ("caller.o", secure_source);
      ASSERT_TRUE (link.scan (file));
      oxel *output = link.info ().output_file;
      asection *got2 = oxel_lookup_section (file, ".got2");
      asection *out_got2 = oxel_add_section_with_flags (output, ".got2", ALLOC | LOAD | CONTENTS);
      asection *plt = oxel_add_section_with_flags (output, ".plt", ALLOC | LOAD | CONTENTS);
      ASSERT_NE (got2, nullptr);
      ASSERT_NE (plt, nullptr);
      out_got2->vma = 0x10020000;
      got2->output_section = out_got2;
      got2->offset_in_output = 0;
      plt->vma = c.slot;
      plt->output_section = plt;
      ppc_elf_plt_entry request {};
      request.addend = 0x8000;
      request.got2 = got2;
      request.slot.offset = 0;
      std::vector<oxel_byte> bytes (c.words.size () * 4);
      ppc_elf_emit_call_stub (nullptr, &request, plt, bytes.data (), &link.info ());
      std::vector<uint32_t> words;
      for (size_t i = 0; i < c.words.size (); i++)
        words.push_back ((uint32_t) oxel_get_32 (output, bytes.data () + 4 * i));
      EXPECT_EQ (words, c.words);
    }
}

// A dynamic link against the cross C library: inputs scanned, the PLT
// layout chosen, sections placed and sized as the linker does, then the
// PLT words, call stubs and the resolver written.
struct dynamic_link
{
  ppc32_link link;
  elf_test_layout layout;

  explicit dynamic_link (oxel_output_kind kind) : link (kind) {}

  oxel *output () { return link.info ().output_file; }
  ppc_elf_link_table *table () { return link.table (); }

  // WHOLE_PLT_WALK: the PLT writer walks the whole table, as before sizing
  // has listed the entries with PLT requests.
  bool finish (std::initializer_list<std::pair<const char *, const char *>> objects, bool whole_plt_walk = false)
  {
    if (!prepare (objects))
      return false;
    if (whole_plt_walk)
      table ()->plt_entries_listed = false;
    return ppc_elf_complete_plt (output (), &link.info ()) && ppc_elf_write_glink_resolver (output (), &link.info ());
  }

  // Everything up to the writing of the PLT words and stubs.
  bool prepare (std::initializer_list<std::pair<const char *, const char *>> objects)
  {
    for (const auto &[name, source] : objects)
      if (link.add (name, source) == nullptr)
        return false;
    if (!link.driver ().add ("/usr/powerpc-linux-gnu/lib/libc.so.6") || !link.driver ().examine_relocations ())
      return false;
    oxel_link_info &info = link.info ();
    return ppc_elf_select_plt_layout (output (), &info) >= 0 && layout.assign (link.driver ())
           && link.driver ().size_dynamic () && layout.place (link.driver ());
  }

  uint32_t word (const asection *s, uint64_t offset) { return (uint32_t) oxel_get_32 (output (), s->contents + offset); }
};

oxel_vma
address_of (const asection *s)
{
  return s->output_section->vma + s->offset_in_output;
}

const char three_calls_source[] = R"(
  .text
  .globl main
main:
  bl puts
  bl printf
  bl exit
  blr
)";

TEST (Ppc32SecurePlt, BranchTableAndPltWordsOfAnExecutable)
{
  dynamic_link d (OXEL_OUTPUT_EXECUTABLE);
  d.link.params ().plt_request = 2;
  d.link.params ().label_stubs = 1;
  ASSERT_TRUE (d.finish ({{"main.o", three_calls_source}}));
  ppc_elf_link_table *t = d.table ();
  ASSERT_EQ (t->plt_layout, PPC32_PLT_SECURE);
  asection *plt = t->elf.plt_section;
  asection *glink = t->glink;
  EXPECT_EQ (plt->size, 12u);
  EXPECT_EQ (t->elf.relplt_section->size, 36u);
  // Three 16-byte stubs, a branch table of three words, the resolver.
  EXPECT_EQ (t->glink_resolver_offset, 48u);
  EXPECT_EQ (glink->size, 128u);
  oxel_vma table_start = address_of (glink) + t->glink_resolver_offset;
  for (uint64_t i = 0; i < 3; i++)
    EXPECT_EQ (d.word (plt, 4 * i), table_start + 4 * i) << i;
  // The words of the table: all nops, the calls fall through into the
  // resolver.
  for (uint64_t at = t->glink_resolver_offset; at < glink->size - 64; at += 4)
    EXPECT_EQ (d.word (glink, at), 0x60000000u) << at;

  // The stub of puts loads its PLT word absolutely, and is labelled.
  ppc_elf_link_entry *puts = d.link.entry ("puts");
  ASSERT_NE (puts, nullptr);
  // The library's default version stands behind the plain name.
  puts = ppc_elf_entry (elf_follow_links (&d.link.info (), &puts->elf));
  const ppc_elf_plt_entry *request = ppc_elf_plt_list (&puts->elf);
  ASSERT_NE (request, nullptr);
  oxel_vma slot = address_of (plt) + request->slot.offset;
  uint64_t stub = request->glink_stub_offset;
  EXPECT_EQ (d.word (glink, stub), 0x3d600000u | (uint32_t) (((slot + 0x8000) >> 16) & 0xffff));
  EXPECT_EQ (d.word (glink, stub + 4), 0x816b0000u | (uint32_t) (slot & 0xffff));
  EXPECT_EQ (d.word (glink, stub + 8), 0x7d6903a6u);
  EXPECT_EQ (d.word (glink, stub + 12), 0x4e800420u);
  elf_link_hash_entry *label = d.link.driver ().entry ("00000000.plt_call32.puts");
  ASSERT_NE (label, nullptr);
  EXPECT_EQ (label->base.u.defined.section, glink);
  EXPECT_EQ (label->base.u.defined.value, stub);
  // puts is defined at its stub, so that its address is one everywhere.
  EXPECT_EQ (puts->elf.base.u.defined.section, glink);
  EXPECT_NE (d.link.driver ().entry ("__glink_PLTresolve"), nullptr);
}

// Two PIC callers of puts, each with its own ".got2" pointer, and unwind
// information in one of them.
const char pic_caller_one[] = R"(
  .text
  .globl one
one:
  .cfi_startproc
  bcl 20,31,1f
1:
  mflr 30
  addis 30,30,.LTOC-1b@ha
  addi 30,30,.LTOC-1b@l
  bl puts+32768@plt
  blr
  .cfi_endproc
  .section .got2,"aw"
.LTOC = .+32768
  .long 0
)";

const char pic_caller_two[] = R"(
  .text
  .globl two
two:
  bcl 20,31,1f
1:
  mflr 30
  addis 30,30,.LTOC-1b@ha
  addi 30,30,.LTOC-1b@l
  bl puts+32768@plt
  blr
  .section .got2,"aw"
.LTOC = .+32768
  .long 0
)";

TEST (Ppc32SecurePlt, PicCallersGetAStubEachAndShareThePltWord)
{
  dynamic_link d (OXEL_OUTPUT_SHARED);
  d.link.params ().plt_request = 2;
  ASSERT_TRUE (d.finish ({{"one.o", pic_caller_one}, {"two.o", pic_caller_two}}));
  ppc_elf_link_table *t = d.table ();
  EXPECT_EQ (t->elf.plt_section->size, 4u);
  EXPECT_EQ (t->elf.relplt_section->size, 12u);
  EXPECT_EQ (t->glink_resolver_offset, 32u);
  EXPECT_EQ (t->glink->size, 96u);
  std::vector<uint64_t> stubs;
  elf_link_hash_entry *puts = elf_follow_links (&d.link.info (), &d.link.entry ("puts")->elf);
  for (const ppc_elf_plt_entry *p = ppc_elf_plt_list (puts); p != nullptr; p = p->next)
    {
      EXPECT_EQ (p->slot.offset, 0u);
      stubs.push_back (p->glink_stub_offset);
    }
  std::sort (stubs.begin (), stubs.end ());
  EXPECT_EQ (stubs, (std::vector<uint64_t> {0, 16}));
  // The resolver finds the return of its bcl: the unwind information
  // says the return address is in r0 for that one instruction.
  asection *eh = t->glink_eh_frame;
  ASSERT_NE (eh, nullptr);
  ASSERT_EQ (eh->size, 44u);
  std::vector<oxel_byte> cfa (eh->contents + 37, eh->contents + 44);
  EXPECT_EQ (cfa, (std::vector<oxel_byte> {0x40 | 10, 0x09, 65, 0, 0x41, 0x06, 65}));
}

// A PLT word, PLT relocation, call stub or resolver that would land past
// the space sizing gave its section fails the step with a message; nothing
// is written past the end.
TEST (Ppc32SecurePlt, WritesPastTheSizedSpaceFailTheStep)
{
  struct
  {
    const char *section;
    bool resolver;              // the failing step: the resolver, else the PLT
  } cases[] = {
    {".rela.plt", false},
    {".plt", false},
    {".glink", false},
    {".glink", true},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::string (c.section) + (c.resolver ? " resolver" : ""));
      dynamic_link d (OXEL_OUTPUT_EXECUTABLE);
      d.link.params ().plt_request = 2;
      ASSERT_TRUE (d.prepare ({{"main.o", three_calls_source}}));
      ppc_elf_link_table *t = d.table ();
      asection *cut = std::string (c.section) == ".plt" ? t->elf.plt_section
                      : std::string (c.section) == ".glink" ? t->glink
                                                            : t->elf.relplt_section;
      ASSERT_NE (cut, nullptr);
      // The last stub's bytes (or the resolver's, which ends the section)
      // are no longer there.
      uint64_t keep = c.resolver ? t->glink_resolver_offset + 60
                                 : cut->size - (std::string (c.section) == ".glink" ? 84 : 4);
      std::vector<oxel_byte> after (cut->contents + keep, cut->contents + cut->size);
      cut->size = keep;
      reports ().clear ();
      if (c.resolver)
        {
          ASSERT_TRUE (ppc_elf_complete_plt (d.output (), &d.link.info ()));
          EXPECT_FALSE (ppc_elf_write_glink_resolver (d.output (), &d.link.info ()));
        }
      else
        EXPECT_FALSE (ppc_elf_complete_plt (d.output (), &d.link.info ()));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
      EXPECT_EQ (reports (), (std::vector<std::string> {std::string (c.section)
                                                        + ": linker-made contents past the end of the section"}));
      EXPECT_EQ (std::vector<oxel_byte> (cut->contents + keep, cut->contents + keep + after.size ()), after);
    }
}

// The PLT writer visits just the buckets of the entries sizing left with
// PLT requests; what it writes is what a walk of the whole table writes.
TEST (Ppc32SecurePlt, ThePltWriterOverListedEntriesWritesWhatAWholeWalkWrites)
{
  struct layout_case
  {
    oxel_output_kind kind;
    unsigned plt_request;
    std::vector<std::pair<const char *, const char *>> objects;
  };
  const layout_case cases[] = {
    {OXEL_OUTPUT_EXECUTABLE, 2, {{"main.o", three_calls_source}}},
    {OXEL_OUTPUT_EXECUTABLE, 1, {{"main.o", three_calls_source}}},
    {OXEL_OUTPUT_SHARED, 2, {{"one.o", pic_caller_one}, {"two.o", pic_caller_two}}},
  };
  for (const layout_case &c : cases)
    {
      std::vector<std::string> written[2];
      for (bool whole : {false, true})
        {
          dynamic_link d (c.kind);
          d.link.params ().plt_request = c.plt_request;
          bool ok = c.objects.size () == 1 ? d.finish ({c.objects[0]}, whole)
                                           : d.finish ({c.objects[0], c.objects[1]}, whole);
          ASSERT_TRUE (ok);
          EXPECT_EQ (d.table ()->plt_entries_listed, !whole);
          for (asection *s : {d.table ()->elf.plt_section, d.table ()->elf.relplt_section, d.table ()->glink})
            written[whole].push_back (s != nullptr && s->contents != nullptr
                                        ? std::string (reinterpret_cast<const char *> (s->contents), s->size)
                                        : std::string ());
        }
      EXPECT_EQ (written[0], written[1]) << c.kind << " " << c.plt_request;
      EXPECT_NE (written[0][1], std::string ()) << c.kind << " " << c.plt_request;
    }
}

TEST (Ppc32SecurePlt, ProfilingCallsFromPicCodeForceTheBssPlt)
{
  std::string source = secure_source;
  source.replace (source.find ("bl puts"), 7, "bl _mcount");
  dynamic_link d (OXEL_OUTPUT_SHARED);
  d.link.params ().plt_request = 2;
  ASSERT_TRUE (d.finish ({{"profiled.o", source.c_str ()}}));
  EXPECT_EQ (d.table ()->plt_layout, PPC32_PLT_BSS);
  EXPECT_EQ (reports (), (std::vector<std::string> {"bss-plt forced by profiling"}));
  // The BSS PLT: a 72-byte header and one 12-byte entry the loader fills.
  EXPECT_EQ (d.table ()->elf.plt_section->size, 84u);
  EXPECT_EQ (d.table ()->elf.plt_section->flags & (CODE | CONTENTS), CODE);
}
}
