// The 64-bit PowerPC link: its link table, the relocation scan's records
// (GOT and PLT requests, TLS marks, .toc slots, dynamic-relocation counts)
// on llvm-mc objects of both byte orders, section relocation compared with
// ld.lld's output for the same static program, and the instruction
// rewrites as one table of input sequences and expected words.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "elf-pass-driver.h"
#include "ppc/elf64-link.h"
#include "htab.h"
#include "link-messages.h"
#include "test-files.h"

namespace
{
using elf = elf64_class;

// Every message of the link, formatted as the linker prints its "%H"
// places ("file:(section+0xoffset)").
std::vector<std::string> &messages ()
{
  // One list serves the hooks below and the tests, as the hooks have nowhere of their own to leave
  // text. Building a ppc64_link empties it, so a test with several links sees the messages of the
  // newest one, and a test that relocates in stages clears it by hand between them.
  static std::vector<std::string> list;
  return list;
}

// A null path gives an empty string and a path without a slash is returned whole; otherwise the
// text after the last slash is kept, so "dir/le-dyn.o" becomes "le-dyn.o". Expected messages can
// then leave out the directory the fixtures are in.
std::string
base_name (const char *path)
{
  std::string name = path != nullptr ? path : "";
  size_t slash = name.rfind ('/');
  return slash == std::string::npos ? name : name.substr (slash + 1);
}

// Serves as the error, info and map hook alike, so a captured message does not tell which of the
// three it came through. The rendered text is stored as it is, with the newline its format ends
// in, and expected strings have to include it.
void
report (oxel_link_info *, const char *text, ...)
{
  va_list args;
  va_start (args, text);
  messages ().push_back (render_link_message (text, args, link_message_base_name));
  va_end (args);
}

// Builds its own text instead of going through render_link_message, so unlike a reported error it
// has no trailing newline. The unnamed addend parameter is left out of the text.
void
overflow (oxel_link_info *, oxel_link_hash_entry *, const char *name, const char *reloc_name, oxel_vma, oxel *file,
          asection *section, oxel_vma address)
{
  // snprintf cuts a place longer than 63 characters instead of running past the buffer, which is
  // ample for the short section names of the fixtures.
  char place[64];
  snprintf (place, sizeof place, "(%s+0x%lx)", section->name, (unsigned long) address);
  messages ().push_back (base_name (file->filename) + ":" + place + ": " + reloc_name + " overflow against "
                         + name);
}

// Keeps only the name and whether the reference is an error: an undefined x gives "undefined x",
// with no file or offset, so expected texts are the same in both byte orders.
void
unresolved (oxel_link_info *, const char *name, oxel *, asection *, oxel_vma, bool error)
{
  messages ().push_back (std::string (error ? "undefined " : "warning: undefined ") + name);
}

// Designated initialisers have to follow the order in which oxel_link_hooks declares its members,
// so a new hook goes in at its declared place. All text hooks end up in messages (), which lets a
// test check that a link said nothing at all.
constexpr oxel_link_hooks hooks = {
  .archive_member_wanted = nullptr, .multiple_definition = nullptr, .common_clash = nullptr,
  .set_element = nullptr, .ctor_entry = nullptr, .symbol_warning = nullptr,
  .unresolved_reference = unresolved, .reloc_overflow = overflow, .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr, .traced_symbol = nullptr, .report_error = report, .report_info = report,
  .report_map = report, .separate_segment_check = nullptr, .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr, .ctf_dynsym_added = nullptr, .ctf_emit_late = nullptr,
};

// One 64-bit PowerPC link through the test driver, with the scan, a hand
// layout of output sections and what the sizing passes would have done
// with the GOT, so that sections can be relocated.
class ppc64_link
{
public:
  // The driver is always set up for the big-endian target. For a little-endian link the output's
  // vector is swapped before any file is added, because add () opens inputs with the output's
  // vector.
  explicit ppc64_link (bool little = false, oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE)
    : driver_ ("elf64-powerpc", kind)
  {
    // The little-endian vectors are reached only as their big-endian
    // twins' other byte order, never by name.
    if (little && driver_.ready ())
      driver_.info ().output_file->vector = driver_.info ().output_file->vector->other_endian;
    // Runs for each new link, so messages of an earlier ppc64_link in the same test are gone once
    // the next one is built.
    messages ().clear ();
    driver_.info ().hooks = &hooks;
    driver_.info ().dynamic_undefined_weak = -1;
    prefix_ = little ? "le-" : "";
  }

  oxel_link_info &info () { return driver_.info (); }
  // Null when the link's hash table is not the 64-bit PowerPC one; tests that go on to use the
  // table rely on it being there.
  ppc_link_hash_table *table () { return ppc64_link_table_of (&driver_.info ()); }
  oxel *output () { return driver_.info ().output_file; }

  // A link cannot be copied or, as a result, moved. Whoever has to hand one on holds it through a
  // pointer, as the GOT slot fixture does.
  ppc64_link (const ppc64_link &) = delete;
  ppc64_link &operator= (const ppc64_link &) = delete;

  // Opens NAME (its little-endian build for a little-endian link) as the
  // output's byte order reads it, and adds its symbols.
  oxel *add (const std::string &name, bool plain = false)
  {
    // PLAIN skips the "le-" prefix and is used for the ELFv1 objects, which are linked big-endian.
    // The check is an EXPECT because ASSERT macros need a void function, so a null file still
    // reaches the caller.
    oxel *file = driver_.add_as (fixture_path ("ppc64link/" + (plain ? "" : prefix_) + name), output ()->vector);
    EXPECT_NE (file, nullptr) << name;
    return file;
  }

  // Returns a reference to the driver's own records. A test that changes an r_offset through it
  // changes what the next relocate () call works on; a test that wants the records untouched has
  // to copy them.
  std::vector<Elf_Internal_Rela> &relocs (oxel *file, asection *section) { return driver_.relocs (file, section); }
  void retype (oxel *file, const char *section_name, unsigned index, unsigned type)
  {
    driver_.retype (file, section_name, index, type);
  }
  bool scan (oxel *file) { return driver_.scan (file); }
  asection *output_section (const char *name, oxel_vma vma, flagword flags = ALLOC | LOAD | CONTENTS)
  {
    return driver_.output_section (name, vma, flags);
  }
  void place (asection *section, asection *out) { driver_.place (section, out); }

  // What GOT sizing does for the inputs' requests: slots in each input's
  // own .got, in list order.
  void size_got (oxel *file)
  {
    ppc64_elf_file_data *data = ppc64_elf_data (file);
    // Without a .got made by the scan there is nothing to hand out and no contents to allocate.
    // The scan therefore has to come before this call.
    if (data->got == nullptr)
      return;
    // A reference, so each slot handed out below grows the section itself and the next slot starts
    // where the last one ended.
    oxel_size_type &size = data->got->size;
    // Walks one request list and gives a slot to the entries FILE owns. A global symbol's list
    // also holds the requests of other inputs, whose slots belong in their own .got, so those are
    // passed over.
    auto give = [&] (ppc_got_entry *g) {
      for (; g != nullptr; g = g->next)
        if (g->owner == file)
          {
            // General-dynamic and local-dynamic accesses need two words, module and offset; the
            // rest need one. Starting from an empty .got, a plain, a general-dynamic and another
            // plain request get offsets 0, 8 and 24, and the module slot then lies at 32, for a
            // size of 48.
            bool pair = g->access_kind == (TLS_MASK_ANY | TLS_MASK_GD) || g->access_kind == (TLS_MASK_ANY | TLS_MASK_LD);
            g->slot.offset = size;
            size += pair ? 16 : 8;
          }
    };
    // The walk below takes a plain function and a void pointer. A capturing lambda cannot become a
    // plain function, so it is wrapped here in an object whose address can travel through that
    // pointer and be cast back to the same type.
    std::function<void (ppc_got_entry *)> each = give;
    oxel_link_hash_walk (
      &table ()->elf.base,
      [] (oxel_link_hash_entry *e, void *give_slots) {
        (*static_cast<std::function<void (ppc_got_entry *)> *> (give_slots)) (
          reinterpret_cast<ppc_got_entry *> (elf_entry (e)->got.list));
        // Returning true keeps the walk going, so the global symbols after this one get their
        // slots too.
        return true;
      },
      &each);
    // The lists of local symbols are an array indexed by symbol number, null when the file has
    // none. In an ELF symbol table sh_info is the index of the first global symbol, so it is also
    // the length of this array.
    if (ppc_got_entry **lists = ppc64_local_got_lists (file))
      for (uint64_t i = 0; i < oxel_elf_object_data (file)->symtab_header.sh_info; i++)
        give (lists[i]);
    // The module slot pair is given out last and without asking whether an access uses it, so the
    // .got is always 16 bytes longer than the requests need.
    data->module_slot.owner = file;
    data->module_slot.slot.offset = size;
    size += 16;
    // Allocated once the size is final, and zeroed: the shared library test expects words that the
    // dynamic loader fills to read as zero. The memory comes from the file's arena, so no one
    // frees it separately.
    data->got->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, size));
  }

  // The section relocated in memory; its bytes, or nothing when the hook
  // failed (the answer is then in *ANSWER).
  std::vector<uint8_t> relocate (oxel *file, asection *section, int *answer = nullptr)
  {
    elf_pass_driver::relocated done = driver_.relocate (file, section);
    // The answer is 1 when the section went through and 0 when a relocation failed. Tests for 0
    // read the returned bytes as well, comparing them with the contents before relocation.
    if (answer != nullptr)
      *answer = done.answer;
    return done.bytes;
  }

  elf_pass_driver &driver () { return driver_; }

private:
  elf_pass_driver driver_;
  std::string prefix_;
};

// Turns a symbol's GOT requests into one string in list order, for example "[scan_got.o kind 0
// count 2]", so that a single comparison checks number, order, owner, kind and count together. A
// symbol without requests gives an empty string.
std::string
describe_got (const ppc_link_hash_entry *h)
{
  std::string out;
  for (auto *g = reinterpret_cast<const ppc_got_entry *> (h->elf.got.list); g != nullptr; g = g->next)
    out += "[" + base_name (g->owner->filename) + " kind " + std::to_string (g->access_kind) + " count "
           + std::to_string (g->slot.refcount) + "]";
  return out;
}

// Reads through the file's vector, so one table of expected instruction words serves both byte
// orders. OFFSET + 4 must not exceed the size of BYTES, since nothing here checks it.
uint32_t
word_at (oxel *file, const std::vector<uint8_t> &bytes, size_t offset)
{
  return (uint32_t) file->vector->data_get32 (bytes.data () + offset);
}

// The parameter is true for a little-endian link, which also selects the "le-" fixtures.
class Ppc64LinkScan : public ::testing::TestWithParam<bool>
{
};

// Requests from one file for the same symbol and addend share an entry and raise its count, which
// is why x has count 2 for scan_got.o. The second file gets an entry of its own, as each input has
// its slots in its own .got. Scanning the files in the other order would turn the expected string
// around.
TEST_P (Ppc64LinkScan, GotRequestsCountPerSymbolAddendAndFile)
{
  ppc64_link link (GetParam ());
  ASSERT_NE (link.table (), nullptr);
  oxel *one = link.add ("scan_got.o");
  oxel *two = link.add ("scan_got2.o");
  ASSERT_TRUE (link.scan (one));
  ASSERT_TRUE (link.scan (two));
  auto *x = ppc_entry (link.driver ().entry ("x"));
  auto *y = ppc_entry (link.driver ().entry ("y"));
  auto *f = ppc_entry (link.driver ().entry ("f"));
  // Fixture names carry the byte order, so the owner names inside the expected strings need the
  // same prefix.
  std::string p = GetParam () ? "le-" : "";
  // Newest first: the second file's request heads the list.
  EXPECT_EQ (describe_got (x), "[" + p + "scan_got2.o kind 0 count 1][" + p + "scan_got.o kind 0 count 2]");
  EXPECT_EQ (describe_got (y), "[" + p + "scan_got.o kind 0 count 1]");
  auto *plt = reinterpret_cast<ppc_plt_entry *> (f->elf.plt.list);
  ASSERT_NE (plt, nullptr);
  EXPECT_EQ (plt->slot.refcount, 1);
  EXPECT_TRUE (f->elf.needs_plt);
  // Small-model GOT loads allow more than one TOC.
  EXPECT_NE (link.table ()->flags & PPC64_MULTI_TOC_ALLOWED, 0);
  EXPECT_TRUE (ppc64_elf_data (one)->small_toc_seen);
  EXPECT_NE (ppc64_elf_data (one)->got, nullptr);
  EXPECT_TRUE (oxel_lookup_section (one, ".text")->toc_reloc_seen);
}

TEST_P (Ppc64LinkScan, TocTlsPairsMarkTheSlotAfterThem)
{
  ppc64_link link (GetParam ());
  oxel *file = link.add ("scan_toc_pair.o");
  ASSERT_TRUE (link.scan (file));
  asection *toc = oxel_lookup_section (file, ".toc");
  ppc64_elf_section_data *data = ppc64_section_data (toc);
  // The kind is asserted before toc_symbol_indexes is read, since sections are told apart by it:
  // an .opd has PPC64_SECTION_OPD here.
  ASSERT_EQ (data->section_kind, PPC64_SECTION_TOC);
  // The array has one element for each 8-byte word of the .toc. A pair at offset 16 fills elements
  // 2 and 3 and its mark goes into 3; the module word at 32 is element 4, so its mark goes into 5.
  // The two mark values tell a pair from a lone module word.
  EXPECT_EQ (data->first.toc_symbol_indexes[3], 0xffffffffu);     // GD pair at 16
  EXPECT_EQ (data->first.toc_symbol_indexes[5], 0xfffffffeu);     // lone module word at 32
  EXPECT_TRUE (toc->tls_reloc_seen);
  EXPECT_EQ (ppc_entry (link.driver ().entry ("t"))->access_mask, TLS_MASK_ANY | TLS_MASK_GD);
  EXPECT_EQ (ppc_entry (link.driver ().entry ("u"))->access_mask, TLS_MASK_ANY | TLS_MASK_LD);
}

TEST_P (Ppc64LinkScan, UnmarkedTlsGetAddrCallsAreNoted)
{
  ppc64_link link (GetParam ());
  oxel *file = link.add ("scan_tls_call.o");
  ASSERT_TRUE (link.scan (file));
  asection *unmarked = oxel_lookup_section (file, ".text.unmarked");
  asection *marked = oxel_lookup_section (file, ".text.marked");
  EXPECT_TRUE (unmarked->unmarked_tls_call);
  EXPECT_TRUE (unmarked->tls_reloc_seen);
  EXPECT_FALSE (marked->unmarked_tls_call);
  EXPECT_TRUE (marked->tls_reloc_seen);
  auto *t = ppc_entry (link.driver ().entry ("t"));
  // The access mask belongs to the symbol, while the flags checked above belong to the sections.
  // The MARKED bit records that a call carrying its own TLS marker was seen for t.
  EXPECT_EQ (t->access_mask, TLS_MASK_ANY | TLS_MASK_GD | TLS_MASK_MARKED);
}

TEST_P (Ppc64LinkScan, DataWordsCountTowardsDynamicRelocations)
{
  ppc64_link link (GetParam (), OXEL_OUTPUT_SHARED);
  oxel *file = link.add ("scan_data.o");
  ASSERT_TRUE (link.scan (file));
  auto *x = ppc_entry (link.driver ().entry ("x"));
  auto *counts = reinterpret_cast<ppc_dyn_reloc_count *> (x->elf.dynamic_relocs);
  ASSERT_NE (counts, nullptr);
  EXPECT_EQ (counts->section, oxel_lookup_section (file, ".data"));
  // The .data section holds words against x at offsets 0 and 12. Both are counted in one record
  // for the section, and neither is pc-relative, so pc_count stays 0.
  EXPECT_EQ (counts->count, 2u);
  EXPECT_EQ (counts->pc_count, 0u);
  // The word at offset 12 is misaligned for a packed relative relocation.
  EXPECT_EQ (counts->relative_count, 1u);
  // Only one section refers to x, so its list of per-section records has one element.
  EXPECT_EQ (counts->next, nullptr);
  // The scan also creates the section that the dynamic relocations will be written to. It still
  // has no room for them, which is why the relocation tests call make_room () on it.
  EXPECT_NE (oxel_elf_section_data (oxel_lookup_section (file, ".data"))->dynamic_relocs, nullptr);
}

INSTANTIATE_TEST_SUITE_P (ByteOrders, Ppc64LinkScan, ::testing::Values (false, true),
                          [] (const auto &info) { return info.param ? "little" : "big"; });

// Nothing is scanned here: adding the symbols is enough to pair ".foo" with a "foo" made for it.
// Under ELFv1 the plain name stands for the function descriptor and the dotted name for its code,
// so a reference to the code has to bring in the descriptor name too.
TEST (Ppc64LinkTable, ElfV1CallOfAnUndefinedCodeSymbolMakesADescriptor)
{
  ppc64_link link;
  oxel *file = link.add ("scan_v1.o", true);
  ASSERT_NE (file, nullptr);
  auto *code = ppc_entry (link.driver ().entry (".foo"));
  auto *descriptor = ppc_entry (link.driver ().entry ("foo"));
  ASSERT_NE (descriptor, nullptr);
  EXPECT_TRUE (descriptor->made_up);
  EXPECT_TRUE (descriptor->descriptor_entry);
  EXPECT_EQ (descriptor->paired_entry, code);
  EXPECT_EQ (code->paired_entry, descriptor);
  EXPECT_TRUE (code->code_entry);
  // The made-up descriptor is still undefined, so it asks for a definition and does not supply
  // one.
  EXPECT_EQ (descriptor->elf.base.kind, LINK_SYM_UNDEFINED);
  EXPECT_NE (link.table ()->flags & PPC64_FUNC_DESC_ADJUST_PENDING, 0);
  // The chain is emptied by the hook.
  EXPECT_EQ (link.table ()->dot_symbols, nullptr);
}

TEST (Ppc64LinkTable, OtherTablesLeaveEveryHookANoOp)
{
  // A 32-bit PowerPC link and a link whose table is the plain ELF one.
  for (const char *target : {"elf32-powerpc", "elf64-big"})
    {
      // Uses the plain ELF driver, because ppc64_link would set up the very table this test has to
      // do without.
      elf_link_driver driver (target);
      ASSERT_TRUE (driver.ready ()) << target;
      EXPECT_EQ (ppc64_link_table_of (&driver.info ()), nullptr);
      oxel *file = driver.open (fixture_path ("ppc64link/scan_got.o"));
      ASSERT_NE (file, nullptr);
      // The results differ although each hook does nothing: the hook before the scan answers
      // success, while the scan and the section relocation below answer failure.
      EXPECT_TRUE (ppc64_elf_before_scan (file, &driver.info ()));
      asection *text = oxel_lookup_section (file, ".text");
      std::vector<uint8_t> bytes (text->size);
      // The records are passed as null, so the hook has to look at the table and turn back before
      // it reads any of them. The same holds for the null records and symbols given to the
      // relocation hook.
      EXPECT_FALSE (ppc64_elf_scan_relocs (file, &driver.info (), text, nullptr));
      EXPECT_EQ (ppc64_elf_relocate_section (driver.info ().output_file, &driver.info (), file, text, bytes.data (),
                                             nullptr, nullptr, nullptr),
                 0);
      // A null entry converts to null, so other tests can wrap a symbol lookup in ppc_entry () and
      // check the result afterwards.
      EXPECT_EQ (ppc_entry (nullptr), nullptr);
    }
  // A single dot is still a dot symbol, never a code entry.
  ppc64_link link;
  // No file is added: creating the entry in the table is what puts it on the dot_symbols chain.
  oxel_link_hash_entry *dot = oxel_link_hash_lookup (&link.table ()->elf.base, ".", true, true, false);
  ASSERT_NE (dot, nullptr);
  EXPECT_EQ (&link.table ()->dot_symbols->elf.base, dot);
}

TEST (Ppc64LinkTable, TocSaveRecordsOfOnePlaceAreOne)
{
  ppc64_link link;
  // The section pointer is an invented address, so hashing and comparing may use it as a value but
  // must not follow it.
  ppc_toc_save_entry a = {reinterpret_cast<asection *> (0x1000), 24};
  ppc_toc_save_entry b = a;
  void **slot = htab_slot_for (link.table ()->toc_save_table, &a, HTAB_ADD);
  ASSERT_NE (slot, nullptr);
  *slot = &a;
  // The second record is a different object with the same section and offset. Getting the filled
  // slot back shows that records are compared by content; the equal hashes on the next line are
  // what lets the lookup arrive at that slot.
  EXPECT_EQ (htab_slot_for (link.table ()->toc_save_table, &b, HTAB_ADD), slot);
  EXPECT_EQ (ppc_toc_save_hash (&a), ppc_toc_save_hash (&b));
}

// Scan errors, each on real or crafted relocations.
TEST (Ppc64LinkScanErrors, PlacesAndTypesTheOutputCannotTake)
{
  {
    ppc64_link link (false, OXEL_OUTPUT_PIE);
    oxel *file = link.add ("scan_got2.o");
    asection *text = oxel_lookup_section (file, ".text");
    // Symbol index sh_info is the first global symbol, so the crafted record names a real symbol,
    // and its type is the one thing the scan can object to. Only this one record lies behind the
    // pointer given to the scan.
    Elf_Internal_Rela local = {0, elf::r_info (oxel_elf_object_data (file)->symtab_header.sh_info, R_PPC64_ADDR64_LOCAL), 0};
    EXPECT_FALSE (ppc64_elf_scan_relocs (file, &link.info (), text, &local));
    ASSERT_EQ (messages ().size (), 1u);
    EXPECT_EQ (messages ()[0], "scan_got2.o:(.text+0x0): R_PPC64_ADDR64_LOCAL reloc unsupported in shared libraries "
                               "and PIEs\n");
    // Besides reporting the text, the scan has to leave the error code, which is what a caller
    // that sees only false can go by.
    EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  }
  {
    ppc64_link link;
    // The module word of this fixture lies at offset 4. That is not a multiple of 8, so no element
    // of the per-word mark array would match it.
    oxel *file = link.add ("scan_bad_dtpmod.o");
    EXPECT_FALSE (link.scan (file));
    ASSERT_EQ (messages ().size (), 1u);
    EXPECT_EQ (messages ()[0], "scan_bad_dtpmod.o:(.toc+0x4): R_PPC64_DTPMOD64 reloc unsupported here\n");
  }
  // Crafted offsets at the edge of a .toc: the pair's mark would lie past
  // the section.
  for (uint64_t offset : {uint64_t (48), uint64_t (56), ~uint64_t (7)})
    {
      // A new link for each offset, so that marks and messages from one round cannot affect the
      // next.
      ppc64_link link;
      oxel *file = link.add ("scan_toc_pair.o");
      asection *toc = oxel_lookup_section (file, ".toc");
      // A copy, so the crafted offset goes to the scan through list.data () and the driver's own
      // records stay as they were.
      std::vector<Elf_Internal_Rela> list = link.relocs (file, toc);
      ASSERT_FALSE (list.empty ());
      // The last offset, 0xfffffffffffffff8, is a multiple of 8 but wraps to 0 when 8 is added. A
      // bounds check that adds first and compares afterwards would accept it, so the scan must
      // compare without overflow.
      list[0].r_offset = offset;
      EXPECT_FALSE (ppc64_elf_scan_relocs (file, &link.info (), toc, list.data ())) << offset;
      ASSERT_FALSE (messages ().empty ());
      EXPECT_NE (messages ()[0].find ("R_PPC64_DTPMOD64 reloc unsupported here"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Against ld.lld: the same two-file static program at the same addresses.

class Ppc64LinkLld : public ::testing::TestWithParam<bool>
{
};

// Each input section is relocated by itself and compared with the piece of lld's output section at
// the same offset. That works only if the output addresses and the order of the inputs are the
// same as in lld's link: a is placed before b in each output section.
TEST_P (Ppc64LinkLld, StaticElfV2ProgramMatchesWordForWord)
{
  bool little = GetParam ();
  ppc64_link link (little);
  oxel *a = link.add ("cmp_a.o");
  oxel *b = link.add ("cmp_b.o");
  ASSERT_TRUE (link.scan (a));
  ASSERT_TRUE (link.scan (b));
  // The addresses of cmp.lds.
  asection *text = link.output_section (".text", 0x10000000, ALLOC | LOAD | CODE | CONTENTS);
  // No input is placed in this .got. It is here because the TOC base is chosen from the output
  // sections, and the next check expects it to be the start of .got.
  link.output_section (".got", 0x10020000);
  asection *toc = link.output_section (".toc", 0x10020100);
  asection *data = link.output_section (".data", 0x10024000);
  for (oxel *file : {a, b})
    {
      link.place (oxel_lookup_section (file, ".text"), text);
      link.place (oxel_lookup_section (file, ".toc"), toc);
      link.place (oxel_lookup_section (file, ".data"), data);
    }
  // Has to run after the output sections exist and before anything is relocated, since
  // TOC-relative fields are computed from the base it sets.
  EXPECT_EQ (ppc64_elf_choose_toc_base (link.output ()), 0x10020000u);

  std::string p = little ? "le-" : "";
  for (const char *name : {"text", "toc", "data"})
    {
      std::string lld = fixture_bytes ("ppc64link/" + p + "lld." + name + ".bin");
      for (oxel *file : {a, b})
        {
          asection *in = oxel_lookup_section (file, (std::string (".") + name).c_str ());
          // Starts as a value the relocation hook does not use for success or failure, so an
          // answer that was never written fails the check below.
          int answer = -1;
          std::vector<uint8_t> bytes = link.relocate (file, in, &answer);
          EXPECT_EQ (answer, 1) << name;
          // Asserted before the loop, which would otherwise read past the end of lld's bytes if
          // the sections differed in length.
          ASSERT_LE (in->offset_in_output + bytes.size (), lld.size ()) << name;
          for (size_t i = 0; i < bytes.size (); i += 4)
            EXPECT_EQ (word_at (file, bytes, i),
                       (uint32_t) file->vector->data_get32 (
                         reinterpret_cast<const oxel_byte *> (lld.data ()) + in->offset_in_output + i))
              << base_name (file->filename) << " ." << name << "+" << i;
        }
    }
  // The streamed operand is evaluated only when the check fails, that is when the list has a first
  // message to show.
  EXPECT_TRUE (messages ().empty ()) << messages ()[0];
}

INSTANTIATE_TEST_SUITE_P (ByteOrders, Ppc64LinkLld, ::testing::Values (false, true),
                          [] (const auto &info) { return info.param ? "little" : "big"; });

// ---------------------------------------------------------------------------
// Instruction rewrites: input sequences of rewrites.s, the marks the TLS
// optimisation would have left and the link's flags, and the words that
// relocation writes.

constexpr oxel_vma TEXT = 0x10000000;   // .text.* sections, 0x100 apart
constexpr oxel_vma GOT = 0x10020000;
// The TOC pointer lies 0x8000 past the start of the GOT, so a signed 16-bit displacement covers
// the 64 KiB from GOT to GOT + 0xffff. Here it is 0x10028000.
constexpr oxel_vma TOC = GOT + 0x8000;
// DATA - TOC is -0x4000, which fits one signed 16-bit displacement: its ha () is 0 and its lo ()
// is 0xc000. The cases that turn an addis into a nop depend on this distance.
constexpr oxel_vma DATA = 0x10024000;
// Start of the TLS segment. The PowerPC thread pointer is 0x7000 past it and the module's DTP base
// 0x8000 past it, so the variable at offset 0 is at -0x7000 from the thread pointer, or 0x9000 in
// a 16-bit field.
constexpr oxel_vma TLS = 0x10030000;
// The instruction ori 0,0,0.
constexpr uint32_t NOP = 0x60000000;

struct layout
{
  oxel_vma section;     // the case's section
  oxel_vma got;         // the input's .got
  // Addresses of GOT slots by name. Cases read them with at (), which throws for a missing name
  // instead of computing from address 0.
  std::map<std::string, oxel_vma> slots;
  oxel_vma fns;         // .text.fns
};

// One row is a section of rewrites.o, the state the earlier passes would have left, and the words
// to expect. The expected words come from a function because they depend on addresses that are
// known only after the test has laid out its sections.
struct rewrite_case
{
  const char *name;
  const char *section;
  oxel_output_kind kind;
  // Added to the table's flags after the scan, so a case states only the optimisations it wants
  // switched on.
  uint16_t flags;
  // These replace the access mask the scan computed for the symbol; symbols not listed keep the
  // scan's mask.
  std::vector<std::pair<const char *, uint8_t>> masks;
  std::function<std::vector<uint32_t> (const layout &)> expected;
};

// Needs a section that has been placed, as it goes through output_section.
oxel_vma
output_address_of (const asection *s)
{
  return s->output_section->vma + s->offset_in_output;
}

// The low half is sign-extended when the processor adds it, so the high half is rounded up by
// 0x8000 beforehand. For v = 0x18000, lo is 0x8000, which counts as -0x8000, and ha is 2: 0x20000
// - 0x8000 gives 0x18000 again.
uint32_t ha (oxel_vma v) { return (uint32_t) (((v + 0x8000) >> 16) & 0xffff); }
uint32_t lo (oxel_vma v) { return (uint32_t) (v & 0xffff); }

const std::vector<rewrite_case> &
rewrite_cases ()
{
  // A static inside the function, so it is built on first use. The suite below asks for its size
  // while global objects are being initialised, when a table at namespace scope might not be ready
  // if it were moved to another file.
  static const std::vector<rewrite_case> cases = {
    // gd at .tbss+0: x@tprel = -0x7000.
    {"gd_to_le", ".text.gd", OXEL_OUTPUT_EXECUTABLE, 0, {{"gd", TLS_MASK_ANY | TLS_MASK_MARKED}},
     [] (const layout &) { return std::vector<uint32_t> {NOP, 0x3c6d0000, 0x38639000, NOP}; }},
    {"gd_to_le_near_thread_pointer", ".text.gd", OXEL_OUTPUT_EXECUTABLE, PPC64_TLS_OPTIMIZE,
     {{"gd", TLS_MASK_ANY | TLS_MASK_MARKED}},
     [] (const layout &) { return std::vector<uint32_t> {NOP, NOP, 0x386d9000, NOP}; }},
    // The module base is tp + 0x1000; ld at .tbss+8 is 0x7ff8 below it.
    {"ld_to_le", ".text.ld", OXEL_OUTPUT_EXECUTABLE, 0, {{"ld", TLS_MASK_ANY | TLS_MASK_MARKED}},
     [] (const layout &) {
       // The instructions first put thread pointer + 0x1000 in r3, where the call would have
       // returned the module base. The accesses after the nop can then keep their module-relative
       // offsets: 8 - 0x8000 is -0x7ff8, which is 0x8008 in the field.
       return std::vector<uint32_t> {NOP, 0x3c6d0000, 0x38631000, NOP, 0x3d230000, 0x39298008};
     }},
    {"ie_to_le", ".text.ie", OXEL_OUTPUT_EXECUTABLE, 0, {{"ie", TLS_MASK_ANY}},
     [] (const layout &) { return std::vector<uint32_t> {NOP, 0x3d2d0000, 0x39299010}; }},
    {"ie_kept", ".text.ie", OXEL_OUTPUT_EXECUTABLE, 0, {{"ie", TLS_MASK_ANY | TLS_MASK_TPREL}},
     [] (const layout &l) {
       // The TPREL bit says the slot is still needed, so the load stays and only its displacement
       // is filled in. The low two bits of a DS-form displacement belong to the opcode, hence the
       // 0xfffc mask. The last word adds the thread pointer, r13.
       oxel_vma off = l.slots.at ("ie") - TOC;
       return std::vector<uint32_t> {0x3d220000 | ha (off), 0xe9290000 | (lo (off) & 0xfffc), 0x7d296a14};
     }},
    {"gd_to_ie", ".text.gdie", OXEL_OUTPUT_EXECUTABLE, 0,
     {{"gdie", TLS_MASK_ANY | TLS_MASK_MARKED | TLS_MASK_GD_TO_IE}},
     [] (const layout &l) {
       // Uses the single-word slot that the test adds for gdie and not its general-dynamic pair.
       // The address calculation becomes a load of the thread-pointer offset, the call becomes add
       // 3,3,13, and the word after it is a nop.
       oxel_vma off = l.slots.at ("gdie/tprel") - TOC;
       return std::vector<uint32_t> {0x3c620000 | ha (off), 0xe8630000 | (lo (off) & 0xfffc), 0x7c636a14, NOP};
     }},
    {"toc_pair_near", ".text.toc", OXEL_OUTPUT_EXECUTABLE, PPC64_TOC_OPTIMIZE, {},
     [] (const layout &) { return std::vector<uint32_t> {NOP, 0xe8620000 | lo (DATA - TOC)}; }},
    {"toc_pair_kept", ".text.toc", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &) { return std::vector<uint32_t> {0x3d220000 | ha (DATA - TOC), 0xe8690000 | lo (DATA - TOC)}; }},
    {"local_got_load_to_addi", ".text.got", OXEL_OUTPUT_EXECUTABLE, PPC64_TOC_OPTIMIZE, {},
     [] (const layout &) { return std::vector<uint32_t> {NOP, 0x38620000 | lo (DATA + 8 - TOC)}; }},
    {"local_got_load_kept", ".text.got", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &l) {
       // Without the TOC flag the address still comes from the slot, so the displacement leads to
       // the GOT. The optimised case above computes DATA + 8 directly and needs no slot.
       oxel_vma off = l.slots.at ("gotvar") - TOC;
       return std::vector<uint32_t> {0x3d220000 | ha (off), 0xe8690000 | (lo (off) & 0xfffc)};
     }},
    {"entry_fixed_address", ".text.entry", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &) { return std::vector<uint32_t> {0x3c400000 | ha (TOC), 0x38420000 | lo (TOC)}; }},
    {"entry_position_independent", ".text.entry", OXEL_OUTPUT_PIE, 0, {},
     [] (const layout &l) {
       // In a position-independent output r2 has to be derived from r12, which holds the
       // function's entry address under ELFv2. The distance is therefore measured from the start
       // of the section, while the fixed-address case loads TOC as a constant.
       oxel_vma delta = TOC - l.section;
       return std::vector<uint32_t> {0x3c4c0000 | ha (delta), 0x38420000 | lo (delta)};
     }},
    {"global_entry_toc_as_constant", ".text.global_entry", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &) { return std::vector<uint32_t> {0x3c400000 | ha (TOC), 0x38420000 | lo (TOC), 0x4e800020}; }},
    {"global_entry_kept_in_a_pie", ".text.global_entry", OXEL_OUTPUT_PIE, 0, {},
     [] (const layout &l) {
       return std::vector<uint32_t> {0x3c4c0000 | ha (TOC - l.section), 0x38420000 | lo (TOC - l.section), 0x4e800020};
     }},
    {"inline_plt_to_direct_call", ".text.plt", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &l) {
       // A branch counts from its own address, and the bl is the fourth word, 12 bytes into the
       // section. The mask keeps the bits of the branch field, and the 1 at the bottom of
       // 0x48000001 is the link bit.
       uint32_t bl = 0x48000001 | (uint32_t) ((l.fns - (l.section + 12)) & 0x3fffffc);
       return std::vector<uint32_t> {NOP, NOP, NOP, bl, NOP};
     }},
    {"pcrel_got_load_and_access_joined", ".text.pcrel", OXEL_OUTPUT_EXECUTABLE, PPC64_TOC_OPTIMIZE, {},
     [] (const layout &l) {
       // The address load at offset 0 takes over the access, so the distance counts from the
       // section start and leads to the variable itself; the old access turns into a nop. The
       // prefix has the upper 18 bits and the suffix the lower 16 of a single 34-bit number, so no
       // 0x8000 rounding is needed. 0x100000 is the pc-relative bit.
       uint64_t d = DATA + 0x10 - l.section;
       return std::vector<uint32_t> {0x06000000 | (uint32_t) ((d >> 16) & 0x3ffff) | 0x100000, 0x80600000 | lo (d), NOP};
     }},
    {"pcrel_got_load_kept", ".text.pcrel", OXEL_OUTPUT_EXECUTABLE, 0, {},
     [] (const layout &l) {
       // With the optimisation off, the prefixed load fetches the address from the GOT slot and
       // the lwz that follows stays as a separate access through r9.
       uint64_t d = l.slots.at ("pcvar") - l.section;
       return std::vector<uint32_t> {0x04100000 | (uint32_t) ((d >> 16) & 0x3ffff), 0xe5200000 | lo (d), 0x80690000};
     }},
  };
  return cases;
}

// The parameters are an index into rewrite_cases () and the byte order, true for little-endian. An
// index keeps the parameter printable, which a row holding a function would not be.
class Ppc64Rewrites : public ::testing::TestWithParam<std::tuple<size_t, bool>>
{
};

TEST_P (Ppc64Rewrites, WordsAfterRelocation)
{
  const rewrite_case &c = rewrite_cases ()[std::get<0> (GetParam ())];
  bool little = std::get<1> (GetParam ());
  ppc64_link link (little, c.kind);
  oxel *file = link.add ("rewrites.o");
  ASSERT_NE (file, nullptr);
  // The types the assembler could not write.
  link.retype (file, ".text.entry", 0, R_PPC64_ENTRY);
  // The types have to be changed before the scan, which makes its GOT, PLT and TLS records from
  // them.
  link.retype (file, ".text.plt", 0, R_PPC64_PLT16_HA);
  link.retype (file, ".text.plt", 1, R_PPC64_PLT16_LO_DS);
  link.retype (file, ".text.plt", 2, R_PPC64_PLTSEQ);
  link.retype (file, ".text.plt", 3, R_PPC64_PLTCALL);
  ASSERT_TRUE (link.scan (file)) << (messages ().empty () ? "" : messages ()[0]);
  ppc_link_hash_table *table = link.table ();
  // Set after the scan and with |=, so the flags the scan raised remain.
  table->flags |= c.flags;
  // A C library would define it; the rewritten calls no longer need it.
  link.driver ().entry ("__tls_get_addr")->base.kind = LINK_SYM_WEAK_UNDEFINED;

  // Marks of the TLS optimisation; a GD access turned IE reads a TPREL slot.
  for (const auto &[name, mask] : c.masks)
    {
      ppc_link_hash_entry *h = ppc_entry (link.driver ().entry (name));
      ASSERT_NE (h, nullptr) << name;
      // Overwrites what the scan recorded, as the decision of an optimisation pass would.
      h->access_mask = mask;
    }
  elf_link_hash_entry *gdie = link.driver ().entry ("gdie");
  // The arena's zeroed memory lasts as long as the file, and it gives the entry addend 0 without
  // setting it.
  auto *tprel = static_cast<ppc_got_entry *> (oxel_arena_zalloc (file, sizeof (ppc_got_entry)));
  tprel->owner = file;
  tprel->access_kind = TLS_MASK_ANY | TLS_MASK_TPREL;
  tprel->next = static_cast<ppc_got_entry *> (gdie->got.list);
  // The new request is put in front of the one the scan made, and both remain on the list. It has
  // to be linked before size_got () runs, or it would get no slot of its own.
  gdie->got.list = tprel;
  // No PLT slot for the inline call: it became a direct call.
  auto *pltfn = ppc_entry (link.driver ().entry ("pltfn"));
  // An offset of all ones stands for no slot, so the relocation of the PLT sequence does not look
  // for one.
  for (auto *p = reinterpret_cast<ppc_plt_entry *> (pltfn->elf.plt.list); p != nullptr; p = p->next)
    p->slot.offset = ~uint64_t (0);

  // Layout: each code section at its own 0x100, data, the .got, the TLS
  // segment.
  layout l {};
  asection *got_out = link.output_section (".got", GOT);
  asection *data_out = link.output_section (".data", DATA);
  asection *tbss_out = link.output_section (".tbss", TLS, ALLOC | THREAD_LOCAL);
  // Thread-pointer and module offsets are computed from this section's address, so it is set
  // before anything is relocated.
  table->elf.tls_section = tbss_out;
  oxel_vma next_text = TEXT;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (strncmp (s->name, ".text.", 6) == 0)
        {
          asection *out = link.output_section (s->name, next_text, ALLOC | LOAD | CODE | CONTENTS);
          // Each code section has its own output section and starts at its beginning, so branch
          // distances follow from the order of the sections in the file. A section in rewrites.o
          // longer than 0x100 bytes would run into the next one.
          next_text += 0x100;
          link.place (s, out);
        }
      else if (strcmp (s->name, ".data") == 0)
        link.place (s, data_out);
      else if (strcmp (s->name, ".tbss") == 0)
        link.place (s, tbss_out);
    }
  // Goes after the extra gdie request and before the .got is placed: until it has run, the section
  // has neither its final size nor its contents.
  link.size_got (file);
  asection *got = ppc64_elf_data (file)->got;
  link.place (got, got_out);
  // Needs the output .got, whose address gives the TOC base that the expected words assume.
  ppc64_elf_choose_toc_base (link.output ());
  l.section = output_address_of (oxel_lookup_section (file, c.section));
  l.fns = output_address_of (oxel_lookup_section (file, ".text.fns"));
  l.got = output_address_of (got);
  // Slot addresses by symbol (the first request of each).
  auto slot_of = [&] (ppc_got_entry *g) { return l.got + (g->slot.offset & ~uint64_t (1)); };
  // Takes the head of each list. In slot_of, bit 0 is masked off the offset; slots lie at
  // multiples of 8, so this changes no address.
  l.slots["ie"] = slot_of (static_cast<ppc_got_entry *> (link.driver ().entry ("ie")->got.list));
  l.slots["gdie/tprel"] = slot_of (tprel);
  for (uint64_t i = 0; i < oxel_elf_object_data (file)->symtab_header.sh_info; i++)
    if (ppc_got_entry *g = ppc64_local_got_lists (file)[i])
      {
        // The assembler names gotvar itself, and pcvar as .data+16.
        if (g->addend == 0)
          l.slots["gotvar"] = slot_of (g);
        if (g->addend == 16)
          l.slots["pcvar"] = slot_of (g);
      }

  int answer = -1;
  std::vector<uint8_t> bytes = link.relocate (file, oxel_lookup_section (file, c.section), &answer);
  EXPECT_EQ (answer, 1) << (messages ().empty () ? "" : messages ()[0]);
  EXPECT_TRUE (messages ().empty ()) << messages ()[0];
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= bytes.size (); i += 4)
    words.push_back (word_at (file, bytes, i));
  std::vector<uint32_t> want = c.expected (l);
  // Asserted, as the loop below indexes both lists with one counter.
  ASSERT_EQ (words.size (), want.size ());
  for (size_t i = 0; i < words.size (); i++)
    EXPECT_EQ (words[i], want[i]) << c.name << " word " << i << std::hex << " got 0x" << words[i] << " want 0x"
                                  << want[i];
}

// Each row runs in both byte orders, and the test name is taken from the row, as in
// "gd_to_le_little". Row names have to be unique and made of letters, digits and underscores,
// which is what the test framework accepts.
INSTANTIATE_TEST_SUITE_P (Cases, Ppc64Rewrites,
                          ::testing::Combine (::testing::Range (size_t (0), rewrite_cases ().size ()),
                                              ::testing::Values (false, true)),
                          [] (const auto &info) {
                            return std::string (rewrite_cases ()[std::get<0> (info.param)].name)
                                   + (std::get<1> (info.param) ? "_little" : "_big");
                          });

// ---------------------------------------------------------------------------
// GOT slots and dynamic relocations.

// The relocations written to SECTION: offset, type, symbol, addend.
struct dynamic_reloc
{
  oxel_vma offset;
  unsigned type;
  uint64_t symbol;
  oxel_vma addend;
  // Lets whole lists of relocations be compared with one EXPECT_EQ, order included.
  bool operator== (const dynamic_reloc &) const = default;
};

// The test framework finds this operator and uses it to print the entries when two lists differ.
std::ostream &
operator<< (std::ostream &out, const dynamic_reloc &r)
{
  return out << std::hex << "{0x" << r.offset << " type " << std::dec << r.type << " sym " << r.symbol << std::hex
             << " addend 0x" << r.addend << "}";
}

// Reads back as many entries as relocation_count says were appended, not as many as there is room
// for. An entry is 24 bytes: offset, info and addend, eight bytes each, in the output's byte
// order.
std::vector<dynamic_reloc>
written (oxel *output, asection *section)
{
  std::vector<dynamic_reloc> out;
  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      const oxel_byte *at = section->contents + 24 * i;
      uint64_t info = output->vector->data_get64 (at + 8);
      out.push_back ({output->vector->data_get64 (at), elf::r_type (info), elf::r_sym (info),
                      output->vector->data_get64 (at + 16)});
    }
  return out;
}

// Stands in for the pass that sizes dynamic relocation sections. RELOCS must cover all that
// relocation will append, and the count starts at 0 so that entries fill the section from its
// beginning. A failed ASSERT leaves only this function, not the test that called it.
void
make_room (oxel *file, asection *section, unsigned relocs)
{
  ASSERT_NE (section, nullptr);
  section->size = 24 * relocs;
  section->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, section->size));
  section->relocation_count = 0;
}

class Ppc64GotSlots : public ::testing::TestWithParam<bool>
{
protected:
  // dyn.o linked as KIND: its GOT slots and .data placed, __tls_get_addr
  // a weak undefined symbol (the call then vanishes).
  struct linked
  {
    // A pointer, because ppc64_link can be neither copied nor moved while this struct is returned
    // by value.
    std::unique_ptr<ppc64_link> link;
    oxel *file;
    asection *got;
    oxel_vma lt_slot;
    oxel_vma lv_slot;
  };

  linked make (oxel_output_kind kind, bool packed = false)
  {
    linked l;
    l.link = std::make_unique<ppc64_link> (GetParam (), kind);
    ppc64_link &link = *l.link;
    // Set before the file is added and scanned, so the whole link sees the same choice.
    link.info ().pack_relative_relocs = packed;
    l.file = link.add ("dyn.o");
    EXPECT_TRUE (link.scan (l.file));
    link.driver ().entry ("__tls_get_addr")->base.kind = LINK_SYM_WEAK_UNDEFINED;
    asection *tbss = link.output_section (".tbss", TLS, ALLOC | THREAD_LOCAL);
    link.table ()->elf.tls_section = tbss;
    link.place (oxel_lookup_section (l.file, ".text"), link.output_section (".text", TEXT, ALLOC | LOAD | CODE | CONTENTS));
    link.place (oxel_lookup_section (l.file, ".data"), link.output_section (".data", DATA));
    link.place (oxel_lookup_section (l.file, ".tbss"), tbss);
    // The slots are sized before the .got is placed, and their offsets have to be known for the
    // loop at the end that turns them into addresses.
    link.size_got (l.file);
    l.got = ppc64_elf_data (l.file)->got;
    link.place (l.got, link.output_section (".got", GOT));
    ppc64_elf_choose_toc_base (link.output ());
    ppc_got_entry **lists = ppc64_local_got_lists (l.file);
    // Goes through the requests of local symbols: the one with access kind 0 is lv's ordinary
    // slot, and one with another kind is lt's TLS pair. The .got is the only input in its output
    // section, so GOT plus the offset is the address.
    for (uint64_t i = 0; i < oxel_elf_object_data (l.file)->symtab_header.sh_info; i++)
      for (ppc_got_entry *g = lists[i]; g != nullptr; g = g->next)
        (g->access_kind == 0 ? l.lv_slot : l.lt_slot) = GOT + g->slot.offset;
    return l;
  }

  // Reads a word of the input's .got in memory. SLOT is an address, so the start of .got is taken
  // off first. The word has its final value only after the section that refers to the slot has
  // been relocated.
  uint64_t got_word (const linked &l, oxel_vma slot)
  {
    return l.file->vector->data_get64 (l.got->contents + (slot - GOT));
  }
};

TEST_P (Ppc64GotSlots, SharedLibraryGetsDynamicRelocationsForLocalSlots)
{
  linked l = make (OXEL_OUTPUT_SHARED);
  asection *rela_got = ppc64_elf_data (l.file)->rela_got;
  asection *rela_data = oxel_elf_section_data (oxel_lookup_section (l.file, ".data"))->dynamic_relocs;
  // Room for three entries: two for the TLS pair and one for the pointer to lv.
  make_room (l.file, rela_got, 3);
  make_room (l.file, rela_data, 1);
  int answer = -1;
  // Relocating the code is what fills the slots it uses and appends their dynamic relocations, so
  // it comes before the checks of rela_got.
  l.link->relocate (l.file, oxel_lookup_section (l.file, ".text"), &answer);
  EXPECT_EQ (answer, 1) << (messages ().empty () ? "" : messages ()[0]);
  std::vector<uint8_t> data = l.link->relocate (l.file, oxel_lookup_section (l.file, ".data"), &answer);
  EXPECT_EQ (answer, 1);
  // The TLS pair: module and offset from the loader, the words left zero.
  std::vector<dynamic_reloc> want_got = {{l.lt_slot, R_PPC64_DTPMOD64, 0, 0},
                                         {l.lt_slot + 8, R_PPC64_DTPREL64, 0, 16},
                                         {l.lv_slot, R_PPC64_RELATIVE, 0, DATA}};
  // The entries are expected in the order in which the code's relocations wrote them, not in
  // address order.
  EXPECT_EQ (written (l.link->output (), rela_got), want_got);
  EXPECT_EQ (got_word (l, l.lt_slot), 0u);
  EXPECT_EQ (got_word (l, l.lt_slot + 8), 0u);
  // The address is stored in the slot as well as in the relocation's addend. The TLS words above
  // stay zero, since their values are known only at load time.
  EXPECT_EQ (got_word (l, l.lv_slot), DATA);
  std::vector<dynamic_reloc> want_data = {{DATA + 8, R_PPC64_RELATIVE, 0, DATA}};
  EXPECT_EQ (written (l.link->output (), rela_data), want_data);
  EXPECT_EQ (l.file->vector->data_get64 (data.data () + 8), DATA);
}

TEST_P (Ppc64GotSlots, PackedRelativeRelocationsLeaveTheirPlacesOut)
{
  linked l = make (OXEL_OUTPUT_SHARED, true);
  asection *rela_got = ppc64_elf_data (l.file)->rela_got;
  asection *rela_data = oxel_elf_section_data (oxel_lookup_section (l.file, ".data"))->dynamic_relocs;
  make_room (l.file, rela_got, 3);
  make_room (l.file, rela_data, 1);
  l.link->relocate (l.file, oxel_lookup_section (l.file, ".text"));
  l.link->relocate (l.file, oxel_lookup_section (l.file, ".data"));
  // Only the two TLS entries remain. The relative one for lv is left to the packed table, so it
  // must not be written here as well.
  EXPECT_EQ (written (l.link->output (), rela_got).size (), 2u);
  // A packed relative relocation has no addend field and adds the load base to what the place
  // holds, so the link-time address has to be in the slot.
  EXPECT_EQ (got_word (l, l.lv_slot), DATA);
  EXPECT_EQ (rela_data->relocation_count, 0u);
}

TEST_P (Ppc64GotSlots, ExecutableWritesTheWordsItself)
{
  linked l = make (OXEL_OUTPUT_EXECUTABLE);
  int answer = -1;
  l.link->relocate (l.file, oxel_lookup_section (l.file, ".text"), &answer);
  EXPECT_EQ (answer, 1) << (messages ().empty () ? "" : messages ()[0]);
  // The main program is always TLS module 1, so an executable can fill in the module word at link
  // time.
  EXPECT_EQ (got_word (l, l.lt_slot), 1u);
  // The variable is 16 bytes into the TLS segment, and the stored offset counts from a base 0x8000
  // past its start: 16 - 0x8000, in unsigned 64-bit arithmetic. The shared library's relocation
  // carries a plain 16, because the loader takes off the 0x8000 itself.
  EXPECT_EQ (got_word (l, l.lt_slot + 8), uint64_t (16) - 0x8000);
  EXPECT_EQ (got_word (l, l.lv_slot), DATA);
  // No room was made in rela_got for this link, so a relocation written here would have no place
  // to go.
  EXPECT_EQ (ppc64_elf_data (l.file)->rela_got->relocation_count, 0u);
}

TEST_P (Ppc64GotSlots, DataAgainstAPreemptibleSymbol)
{
  ppc64_link link (GetParam (), OXEL_OUTPUT_SHARED);
  oxel *file = link.add ("scan_data.o");
  ASSERT_TRUE (link.scan (file));
  // A dynamic index on a symbol of a shared library means another module may define it, so its
  // words need relocations against symbol 7 and not relative ones.
  link.driver ().entry ("x")->dynamic_index = 7;
  // Set by hand, as no pass that creates the dynamic sections has run.
  link.table ()->elf.dynamic_sections_made = true;
  asection *data = oxel_lookup_section (file, ".data");
  link.place (data, link.output_section (".data", DATA));
  asection *rela = oxel_elf_section_data (data)->dynamic_relocs;
  make_room (file, rela, 2);
  int answer = -1;
  std::vector<uint8_t> bytes = link.relocate (file, data, &answer);
  EXPECT_EQ (answer, 1) << (messages ().empty () ? "" : messages ()[0]);
  // The misaligned word takes the unaligned type; the fields hold the
  // addends.
  std::vector<dynamic_reloc> want = {{DATA, R_PPC64_ADDR64, 7, 0}, {DATA + 12, R_PPC64_UADDR64, 7, 0}};
  EXPECT_EQ (written (link.output (), rela), want);
  // With a symbolic relocation the final value comes from the symbol and the addend in the entry,
  // so the word itself holds only the addend, 0.
  EXPECT_EQ (file->vector->data_get64 (bytes.data ()), 0u);
}

INSTANTIATE_TEST_SUITE_P (ByteOrders, Ppc64GotSlots, ::testing::Values (false, true),
                          [] (const auto &info) { return info.param ? "little" : "big"; });

// Failing relocations report and fail the section; the others go on.
class Ppc64RelocErrors : public ::testing::TestWithParam<bool>
{
};

TEST_P (Ppc64RelocErrors, MisalignedDsSlotFarCallsAndCraftedPlaces)
{
  bool little = GetParam ();
  ppc64_link link (little);
  oxel *file = link.add ("errors.o");
  ASSERT_TRUE (link.scan (file));
  std::string name = std::string (little ? "le-" : "") + "errors.o";
  asection *gotds = oxel_lookup_section (file, ".text.gotds");
  asection *far = oxel_lookup_section (file, ".text.far");
  asection *faraway = oxel_lookup_section (file, ".text.faraway");
  link.place (gotds, link.output_section (".text.gotds", TEXT, ALLOC | LOAD | CODE | CONTENTS));
  link.place (far, link.output_section (".text.far", TEXT + 0x100, ALLOC | LOAD | CODE | CONTENTS));
  // The distance from .text.far at TEXT + 0x100 is 0x2000000. A bl reaches from -0x2000000 to
  // +0x1fffffc, so this is the first distance forward that does not fit.
  asection *far_out = link.output_section (".text.faraway", TEXT + 0x2000100, ALLOC | LOAD | CODE | CONTENTS);
  link.place (faraway, far_out);
  link.size_got (file);
  asection *got = ppc64_elf_data (file)->got;
  link.place (got, link.output_section (".got", GOT));
  ppc64_elf_choose_toc_base (link.output ());
  // A slot two bytes into the GOT: no DS displacement reaches it.
  static_cast<ppc_got_entry *> (link.driver ().entry ("x")->got.list)->slot.offset = 2;

  int answer = -1;
  messages ().clear ();
  link.relocate (file, gotds, &answer);
  EXPECT_EQ (answer, 0);
  // The relocation applies to the 16-bit displacement and not to the whole instruction. That half
  // is at byte 2 of a big-endian word and at byte 0 of a little-endian one, so the reported offset
  // differs. The "undefined x" line comes first because the symbol is resolved before the value is
  // checked.
  std::vector<std::string> want = {"undefined x", name + ":(.text.gotds+0x" + (little ? "0" : "2")
                                                    + "): error: R_PPC64_GOT16_LO_DS not a multiple of 4\n"};
  EXPECT_EQ (messages (), want);

  // 32 MiB away is out of reach: the overflow goes to the linker's
  // callback, which judges the link, and the section's other relocations
  // still go in. An undefined weak function's call becomes a nop without a
  // report.
  messages ().clear ();
  std::vector<uint8_t> bytes = link.relocate (file, far, &answer);
  EXPECT_EQ (answer, 1);
  want = {name + ":(.text.far+0x0): R_PPC64_REL24 overflow against far_away"};
  EXPECT_EQ (messages (), want);
  EXPECT_EQ (word_at (file, bytes, 8), NOP);

  // Within reach once moved; then crafted offsets at the section's edge
  // and past it report and touch nothing.
  far_out->vma = TEXT + 0x1000;
  std::vector<Elf_Internal_Rela> &list = link.relocs (file, far);
  ASSERT_EQ (list.size (), 2u);
  // Shows that the same records succeed once the target is near, so the failures further down come
  // from the crafted offsets alone.
  bytes = link.relocate (file, far, &answer);
  EXPECT_EQ (answer, 1);
  // The section is 0x10 bytes long, so an instruction at 0xe would end two bytes past it.
  list[0].r_offset = far->size - 2;
  // This is 0xfffffffffffffffe. Adding the 4 bytes of an instruction wraps to 2, which a check on
  // the sum would take for an offset inside the section.
  list[1].r_offset = ~uint64_t (0) - 1;
  messages ().clear ();
  // The unrelocated contents, for the check that both bad records left the bytes alone.
  std::vector<uint8_t> before (far->size);
  ASSERT_TRUE (oxel_read_section_contents (file, far, before.data (), 0, far->size));
  bytes = link.relocate (file, far, &answer);
  EXPECT_EQ (answer, 0);
  EXPECT_EQ (bytes, before);
  ASSERT_EQ (messages ().size (), 2u);
  // A search limited to position 0 tests for a prefix, so the end of this message is not fixed by
  // the test.
  EXPECT_EQ (messages ()[0].rfind (name + ":(.text.far+0xe): R_PPC64_REL24 against `far_away': error", 0), 0u)
    << messages ()[0];
  EXPECT_EQ (messages ()[1], name + ":(.text.far+0xfffffffffffffffe): R_PPC64_REL24 reloc unsupported here\n");
}

INSTANTIATE_TEST_SUITE_P (ByteOrders, Ppc64RelocErrors, ::testing::Values (false, true),
                          [] (const auto &info) { return info.param ? "little" : "big"; });

// TLS rewrites that would reach outside the section report instead.
TEST (Ppc64RewriteEdges, CraftedTlsOffsetsStayInTheSection)
{
  ppc64_link link;
  oxel *file = link.add ("rewrites.o");
  ASSERT_TRUE (link.scan (file));
  // With the GD bit gone, the access is rewritten to local-exec, and that is the path which
  // touches neighbouring instructions.
  ppc_entry (link.driver ().entry ("gd"))->access_mask = TLS_MASK_ANY | TLS_MASK_MARKED;
  asection *gd = oxel_lookup_section (file, ".text.gd");
  link.place (gd, link.output_section (".text.gd", TEXT, ALLOC | LOAD | CODE | CONTENTS));
  link.table ()->elf.tls_section = link.output_section (".tbss", TLS, ALLOC | THREAD_LOCAL);
  link.place (oxel_lookup_section (file, ".tbss"), link.table ()->elf.tls_section);
  // The sequence has four records: the high part, the low part, the TLSGD marker and the call. The
  // driver's own list is changed below, so relocate () sees the new offsets.
  std::vector<Elf_Internal_Rela> &list = link.relocs (file, gd);
  ASSERT_EQ (list.size (), 4u);
  // The high part's instruction before the section, the TLSGD call past it.
  list[0].r_offset = 0;
  // An offset equal to the section size is the first one outside, here 0x10, as the second message
  // shows.
  list[2].r_offset = gd->size;
  list[3].r_offset = gd->size;
  std::vector<uint8_t> before (gd->size);
  ASSERT_TRUE (oxel_read_section_contents (file, gd, before.data (), 0, gd->size));
  int answer = -1;
  std::vector<uint8_t> bytes = link.relocate (file, gd, &answer);
  EXPECT_EQ (answer, 0);
  ASSERT_GE (messages ().size (), 2u);
  EXPECT_EQ (messages ()[0], "rewrites.o:(.text.gd+0x0): R_PPC64_GOT_TLSGD16_HA reloc unsupported here\n");
  EXPECT_EQ (messages ()[1], "rewrites.o:(.text.gd+0x10): R_PPC64_TLSGD reloc unsupported here\n");
  // Only the low part's own instruction changed (to addis r3,r13,...).
  EXPECT_EQ (word_at (file, bytes, 0), word_at (file, before, 0));
  // The word at offset 4 is left out of the comparison since the low part rewrites it. The word at
  // 8 would have been changed by the TLSGD record, and that record was refused.
  EXPECT_EQ (word_at (file, bytes, 8), word_at (file, before, 8));
  EXPECT_EQ (word_at (file, bytes, 12), word_at (file, before, 12));
}

// ELFv1: a call by a function's name goes to the code its descriptor names;
// the descriptor's TOC word gets the TOC pointer.
TEST (Ppc64ElfV1, CallThroughTheDescriptorAndItsTocWord)
{
  ppc64_link link;
  oxel *file = link.add ("v1_call.o", true);
  ASSERT_TRUE (link.scan (file));
  asection *text = oxel_lookup_section (file, ".text");
  asection *opd = oxel_lookup_section (file, ".opd");
  EXPECT_EQ (ppc64_section_data (opd)->section_kind, PPC64_SECTION_OPD);
  link.place (text, link.output_section (".text", TEXT, ALLOC | LOAD | CODE | CONTENTS));
  link.place (opd, link.output_section (".opd", DATA));
  // Left empty; it only gives the TOC base its address.
  link.output_section (".got", GOT);
  ppc64_elf_choose_toc_base (link.output ());
  int answer = -1;
  std::vector<uint8_t> code = link.relocate (file, text, &answer);
  EXPECT_EQ (answer, 1) << (messages ().empty () ? "" : messages ()[0]);
  // bl .L.foo: four bytes back.
  EXPECT_EQ (word_at (file, code, 4), 0x4bfffffdu);
  // An ELFv1 descriptor begins with the address of the code and the TOC pointer, which are the two
  // words checked here.
  std::vector<uint8_t> descriptor = link.relocate (file, opd, &answer);
  EXPECT_EQ (answer, 1);
  EXPECT_EQ (file->vector->data_get64 (descriptor.data ()), TEXT);
  EXPECT_EQ (file->vector->data_get64 (descriptor.data () + 8), TOC);
}

// The @tls and thread-pointer transforms of single instructions.
TEST (Ppc64TlsForms, DisplacementFormsOfTlsInstructions)
{
  struct row
  {
    // The instruction goes through both functions, and 0 as a result means that the function has
    // no rewrite for it. Each row therefore also shows which of the two must turn the instruction
    // down.
    uint32_t insn;
    // The register that holds the thread pointer or takes its place. The @tls form drops it as an
    // index operand, so a different register there means no rewrite.
    unsigned reg;
    uint32_t tls;
    // For loads and addi the base field becomes 0, which the processor reads as the value zero and
    // not as r0. An ori has no such rule, so its source becomes the target register.
    uint32_t tprel;
  } rows[] = {
    {0x7c64102e, 2, 0x80640000, 0},             // lwzx 3,4,2 -> lwz 3,0(4)
    {0x7c64102e, 5, 0, 0},                      // lwzx 3,4,2 with r5: none
    {0x7c636a14, 13, 0x38630000, 0},            // add 3,3,13 -> addi 3,3,0
    {0x7c63682a, 13, 0xe8630000, 0},            // ldx 3,3,13 -> ld 3,0(3)
    {0x7c636aaa, 13, 0xe8630002, 0},            // lwax 3,3,13 -> lwa 3,0(3)
    {0x7c63692e, 13, 0x90630000, 0},            // stwx 3,3,13 -> stw 3,0(3)
    {0x81220000, 2, 0, 0x81200000},             // lwz 9,0(2) -> lwz 9,0(0)
    {0x38620010, 2, 0, 0x38600010},             // addi 3,2,16 -> addi 3,0,16
    {0x60430008, 2, 0, 0x60630008},             // ori 3,2,8 -> ori 3,3,8
    {0xe8620001, 2, 0, 0},                      // ldu 3,0(2): none
  };
  for (const row &r : rows)
    {
      EXPECT_EQ (_oxel_elf_ppc_at_tls_to_dform (r.insn, r.reg), r.tls) << std::hex << r.insn;
      EXPECT_EQ (_oxel_elf_ppc_at_tprel_to_dform (r.insn, r.reg), r.tprel) << std::hex << r.insn;
    }
}

TEST (Ppc64PcrelOpt, AccessFormsJoinWithTheirAddressLoad)
{
  // A prefixed instruction is held with its prefix in the upper 32 bits and its suffix in the
  // lower ones.
  const uint64_t paddi9 = 0x0610000039200000;    // paddi 9,0,0,1
  struct row
  {
    // An ordinary instruction sits in the upper half, with what follows it in the lower. In DS
    // forms the low two bits choose the operation: 0x0012 is displacement 16 with lwa's 2, while
    // 0x0011 has the 1 of ldu and is refused.
    uint64_t access;
    bool ok;
    // The address load with the access's operation and target register in it. The displacement
    // comes back separately and is not in the fields, since the caller still has to add it to the
    // address.
    uint64_t joined;
    int64_t displacement;
  } rows[] = {
    {0x8069000800000000, true, 0x0610000080600000, 8},          // lwz 3,8(9) -> plwz 3
    {0xe869001000000000, true, 0x04100000e4600000, 16},         // ld 3,16(9) -> pld 3
    {0xe869001200000000, true, 0x04100000a4600000, 16},         // lwa 3,16(9) -> plwa 3
    {0xe869001100000000, false, 0, 0},                          // ldu: no pc-relative form
    {0x8068000800000000, false, 0, 0},                          // lwz 3,8(8): another base
    {0x04000000e4690004, true, 0x04100000e4600000, 4},          // pld 3,4(9) -> pc-relative
  };
  for (const row &r : rows)
    {
      // Both instructions are passed by pointer and may be rewritten, so each row works on its own
      // copies.
      uint64_t i1 = paddi9, i2 = r.access;
      int64_t displacement = 0;
      EXPECT_EQ (ppc64_pcrel_opt_rewrite (&i1, &i2, &displacement), r.ok) << std::hex << r.access;
      // When the pair cannot be joined only the refusal is checked, not what the outputs hold.
      if (r.ok)
        {
          EXPECT_EQ (i1, r.joined) << std::hex << r.access;
          EXPECT_EQ (displacement, r.displacement);
        }
    }
}
}
