// Output relocations: the by-offset sort (stable, ordered tables
// untouched, any other order sorted), linker-made relocations, the final
// symbol indexes of entries against globals, and the loader's order of the
// dynamic relocations. Link inputs are the llvm-mc objects of
// tests/oxel/fixtures/elfout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "elf-ppc.h"
#include "elflink/elf-link.h"
#include "elflink/output-symbols.h"
#include "oxel-test-support.h"
#include "parallel.h"
#include "test-files.h"

namespace
{
// Entries of ENTRY_SIZE bytes: the offset, then a tag byte telling the
// entries apart, then zero bytes.
std::string
entries (const std::vector<std::pair<uint64_t, int>> &list, unsigned entry_size, unsigned offset_size, bool big)
{
  std::string out;
  for (auto [offset, tag] : list)
    {
      std::string e = big ? be (offset, offset_size) : le (offset, offset_size);
      e += (char) tag;
      e.resize (entry_size, '\0');
      out += e;
    }
  return out;
}

TEST (ElfOutputRelocs, SortByOffsetIsStable)
{
  struct
  {
    const char *what;
    std::vector<std::pair<uint64_t, int>> in, out;
  } const cases[] = {
    {"ordered", {{0, 1}, {4, 2}, {4, 3}, {8, 4}}, {{0, 1}, {4, 2}, {4, 3}, {8, 4}}},
    {"reversed", {{12, 1}, {8, 2}, {4, 3}, {0, 4}}, {{0, 4}, {4, 3}, {8, 2}, {12, 1}}},
    {"ties keep input order", {{8, 1}, {0, 2}, {8, 3}, {0, 4}, {4, 5}}, {{0, 2}, {0, 4}, {4, 5}, {8, 1}, {8, 3}}},
    {"two interleaved inputs", {{0, 1}, {16, 2}, {4, 3}, {20, 4}, {8, 5}}, {{0, 1}, {4, 3}, {8, 5}, {16, 2}, {20, 4}}},
    {"high offsets", {{0x100000000, 1}, {0xffffffff, 2}}, {{0xffffffff, 2}, {0x100000000, 1}}},
    {"empty", {}, {}},
  };
  struct
  {
    unsigned entry_size, offset_size;
    bool big;
  } const layouts[] = {{24, 8, true}, {16, 8, false}, {12, 4, true}, {8, 4, false}};
  for (const auto &l : layouts)
    for (const auto &c : cases)
      {
        if (l.offset_size == 4 && std::string (c.what) == "high offsets")
          continue;
        std::string bytes = entries (c.in, l.entry_size, l.offset_size, l.big);
        ASSERT_TRUE (_oxel_elf_sort_relocs_by_offset (reinterpret_cast<oxel_byte *> (bytes.data ()), c.in.size (),
                                                      l.entry_size, l.offset_size, l.big));
        EXPECT_EQ (bytes, entries (c.out, l.entry_size, l.offset_size, l.big)) << c.what << " " << l.entry_size;
      }
}

// A long reversed table, the worst order for a sort that moves runs.
TEST (ElfOutputRelocs, LongReversedTable)
{
  std::vector<std::pair<uint64_t, int>> in, out;
  for (int i = 0; i < 50000; ++i)
    in.push_back ({(uint64_t) (50000 - i) * 4, i & 0x7f});
  out.assign (in.rbegin (), in.rend ());
  std::string bytes = entries (in, 24, 8, true);
  ASSERT_TRUE (_oxel_elf_sort_relocs_by_offset (reinterpret_cast<oxel_byte *> (bytes.data ()), in.size (), 24, 8, true));
  EXPECT_TRUE (bytes == entries (out, 24, 8, true));
}

// ---------------------------------------------------------------------------
// Linker-made relocations and final symbol indexes.

constexpr const char *freebsd = "elf64-powerpc-freebsd";
using lines = std::vector<std::string>;


// An output with a.o's and b.o's .data placed in one output .data section
// (at 0x10010000 or, relocatable, 0; section symbol 2) and a RELA section for it with room
// for ROOM entries, as the final link sizes it.
class reloc_link
{
public:
  explicit reloc_link (unsigned room, oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE) : link_ (freebsd, kind)
  {
    EXPECT_TRUE (link_.add (fixture_path ("elfout/a.o")));
    EXPECT_TRUE (link_.add (fixture_path ("elfout/b.o")));
    oxel *output = link_.info ().output_file;
    text_ = oxel_add_section_with_flags (output, ".text", ALLOC | LOAD | CONTENTS | CODE);
    text_->vma = 0x10000000;
    text_->target_index = 1;
    data_ = oxel_add_section_with_flags (output, ".data", ALLOC | LOAD | CONTENTS | DATA);
    // Relocatable output places sections at 0.
    data_->vma = kind == OXEL_OUTPUT_RELOCATABLE ? 0 : 0x10010000;
    data_->target_index = 2;
    data_->size = 0x40;
    oxel_vma offset = 0;
    for (oxel *file = link_.info ().first_input; file != nullptr; file = file->link_next)
      {
        asection *s = oxel_lookup_section (file, ".data");
        s->output_section = data_;
        s->offset_in_output = offset;
        offset += s->size;
      }
    header_.sh_type = SHT_RELA;
    header_.sh_entsize = 24;
    header_.sh_size = 24 * room;
    header_.contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, header_.sh_size + 1));
    record ().header = &header_;
    record ().hashes = static_cast<elf_link_hash_entry **> (calloc (room + 1, sizeof (elf_link_hash_entry *)));
  }

  ~reloc_link () { free (record ().hashes); }

  reloc_link (const reloc_link &) = delete;
  reloc_link &operator= (const reloc_link &) = delete;

  elf_link_driver &driver () { return link_; }
  oxel *output () { return link_.info ().output_file; }
  asection *data () { return data_; }
  oxel_elf_section_reloc_data &record () { return oxel_elf_section_data (data_)->rela; }

  // A linker-made relocation at OFFSET in .data: against the output
  // section TARGET, or against the symbol NAME.
  bool section_reloc (oxel_vma offset, asection *target, oxel_vma addend)
  {
    return add_order (offset, LINK_ORDER_SECTION_RELOC, addend, [&] (oxel_reloc_order_payload *p) {
      p->target.section = target;
    });
  }
  bool symbol_reloc (oxel_vma offset, const char *name, oxel_vma addend)
  {
    return add_order (offset, LINK_ORDER_SYMBOL_RELOC, addend, [&] (oxel_reloc_order_payload *p) {
      p->target.name = name;
    });
  }

  asection *text () { return text_; }

  // The entries written: "offset symbol type addend".
  lines entries ()
  {
    lines out;
    for (uint32_t i = 0; i < record ().count; i++)
      {
        const oxel_byte *e = header_.contents + 24 * i;
        char text[120];
        snprintf (text, sizeof text, "%#lx %lu %lu %#lx", (unsigned long) oxel_get_bits (e, 64, true),
                  (unsigned long) oxel_get_bits (e + 8, 32, true), (unsigned long) oxel_get_bits (e + 12, 32, true),
                  (unsigned long) oxel_get_bits (e + 16, 64, true));
        out.push_back (text);
      }
    return out;
  }

private:
  template <typename F>
  bool add_order (oxel_vma offset, oxel_link_order_kind kind, oxel_vma addend, F &&target)
  {
    oxel_link_order order {};
    oxel_reloc_order_payload payload {};
    payload.code = OXEL_RELOC_64;
    payload.addend = addend;
    target (&payload);
    order.kind = kind;
    order.offset = offset;
    order.size = 8;
    order.u.reloc = &payload;
    return elf_reloc_link_order (output (), &link_.info (), data_, &order);
  }

  elf_link_driver link_;
  asection *text_;
  asection *data_;
  Elf_Internal_Shdr header_ {};
};

TEST (ElfOutputRelocs, LinkerMadeRelocationsAgainstSectionsAndSymbols)
{
  reloc_link link (4);
  ASSERT_TRUE (link.section_reloc (0x30, link.text (), 8));
  // gd is defined in a.o's .data, placed at the start of the output's: its
  // section symbol, and the section's address added to the addend.
  ASSERT_TRUE (link.symbol_reloc (0x20, "gd", 4));
  ASSERT_TRUE (link.symbol_reloc (0x10, "ext", 0));
  ASSERT_TRUE (link.symbol_reloc (0x8, "nothere", 0));
  EXPECT_EQ (link.entries (), (lines{"0x10010030 1 38 0x8", "0x10010020 2 38 0x10010004", "0x10010010 0 38 0",
                                     "0x10010008 0 38 0"}));
  EXPECT_EQ (link.driver ().events (), lines{"dropped nothere"});
  elf_link_hash_entry *ext = link.driver ().entry ("ext");
  EXPECT_EQ (ext->output_index, -2);
  EXPECT_EQ (link.record ().hashes[2], ext);
  EXPECT_EQ (link.record ().hashes[0], nullptr);
  EXPECT_EQ (link.record ().hashes[1], nullptr);
  EXPECT_EQ (link.record ().hashes[3], nullptr);

  // Once the symbols are written: ext's index, then the order by offset.
  ext->output_index = 7;
  ASSERT_TRUE (elf_link_adjust_relocs (link.output (), link.data (), &link.record (), true, &link.driver ().info ()));
  EXPECT_EQ (link.entries (), (lines{"0x10010008 0 38 0", "0x10010010 7 38 0", "0x10010020 2 38 0x10010004",
                                     "0x10010030 1 38 0x8"}));
  EXPECT_EQ (link.record ().hashes, nullptr);
}

TEST (ElfOutputRelocs, RelocatableOutputKeepsSectionOffsets)
{
  reloc_link link (1, OXEL_OUTPUT_RELOCATABLE);
  ASSERT_TRUE (link.symbol_reloc (0x18, "bd", 8));
  // bd is at 8 in b.o's .data, which follows a.o's 0x18 bytes; the order's
  // addend already holds the symbol's value, the section's place is added.
  EXPECT_EQ (link.entries (), lines{"0x18 2 38 0x20"});
}

TEST (ElfOutputRelocs, AdjustingWithoutSortKeepsTheOrderAndTheSlots)
{
  reloc_link link (2);
  ASSERT_TRUE (link.symbol_reloc (0x10, "ext", 0));
  ASSERT_TRUE (link.symbol_reloc (0x8, "wu", 2));
  link.driver ().entry ("ext")->output_index = 9;
  link.driver ().entry ("wu")->output_index = 10;
  ASSERT_TRUE (elf_link_adjust_relocs (link.output (), link.data (), &link.record (), false, &link.driver ().info ()));
  EXPECT_EQ (link.entries (), (lines{"0x10010010 9 38 0", "0x10010008 10 38 0x2"}));
  EXPECT_NE (link.record ().hashes, nullptr);
}

TEST (ElfOutputRelocs, ASymbolCollectedAwayFailsTheAdjustment)
{
  reloc_link link (1);
  ASSERT_TRUE (link.symbol_reloc (0x10, "ext", 0));
  oxel_link_info &info = link.driver ().info ();
  info.gc_enabled = 1;
  captured_messages captured;
  EXPECT_FALSE (elf_link_adjust_relocs (link.output (), link.data (), &link.record (), true, &info));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (captured.lines_without_folders (),
             (lines{"a.out:.data: error: relocation references symbol ext which was removed by garbage "
                    "collection",
                    "a.out:.data: error: try relinking with --gc-keep-exported enabled"}));
}

TEST (ElfOutputRelocs, ALinkerMadeRelocationWithoutRelocationSectionFails)
{
  reloc_link link (1);
  link.record ().header = nullptr;
  captured_messages captured;
  EXPECT_FALSE (link.section_reloc (0, link.text (), 0));
  EXPECT_EQ (captured.lines_without_folders (),
             lines{"a.out: section .data has a linker-made relocation but no relocation section"});
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}

// ---------------------------------------------------------------------------
// The dynamic relocations sorted for the loader.

// Classes by type, as a back end tells them.
int
class_by_type (oxel_link_info *, asection *, const Elf_Internal_Rela *rela)
{
  switch (rela->r_info & 0xffffffff)
    {
    case R_PPC64_RELATIVE:
      return ELF_RELOC_RELATIVE;
    case R_PPC64_JMP_SLOT:
      return ELF_RELOC_PLT;
    case R_PPC64_COPY:
      return ELF_RELOC_COPY;
    default:
      return ELF_RELOC_NORMAL;
    }
}

// An output whose back end classifies dynamic relocations, with .rela.dyn
// made of the input sections given: each a list of (offset, symbol, type).
class dynamic_relocs
{
public:
  using entry = std::tuple<uint64_t, uint64_t, uint32_t>;

  dynamic_relocs () : link_ (freebsd, OXEL_OUTPUT_SHARED)
  {
    output_ = link_.info ().output_file;
    saved_ = output_->vector;
    vector_ = *saved_;
    record_ = *get_elf_backend_data (output_);
    record_.reloc_class_of = class_by_type;
    vector_.format_private = &record_;
    output_->vector = &vector_;
    dyn_ = oxel_add_section_with_flags (output_, ".rela.dyn", ALLOC | LOAD | CONTENTS);
  }

  ~dynamic_relocs () { output_->vector = saved_; }

  dynamic_relocs (const dynamic_relocs &) = delete;
  dynamic_relocs &operator= (const dynamic_relocs &) = delete;

  elf_link_driver &driver () { return link_; }

  // The section keeps NAME itself, not a copy, until the output is closed.
  asection *add_input (const char *name, const std::vector<entry> &list, unsigned entry_size = 24)
  {
    asection *s = oxel_add_section_with_flags (output_, name, ALLOC | LOAD | CONTENTS | LINKER_CREATED);
    s->size = list.size () * entry_size;
    s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output_, s->size + 1));
    for (size_t i = 0; i < list.size (); i++)
      {
        Elf_Internal_Rela r {};
        r.r_offset = std::get<0> (list[i]);
        r.r_info = std::get<1> (list[i]) << 32 | std::get<2> (list[i]);
        get_elf_backend_data (output_)->s->put_rela (output_, &r, s->contents + i * 24);
      }
    s->output_section = dyn_;
    s->offset_in_output = dyn_->size;
    oxel_link_order *order = oxel_new_link_order (output_, dyn_);
    order->kind = LINK_ORDER_INPUT_SECTION;
    order->u.input_section = s;
    order->offset = dyn_->size;
    order->size = s->size;
    dyn_->size += s->size;
    return s;
  }

  uint64_t sort ()
  {
    asection *sorted = nullptr;
    uint64_t relative = elf_link_sort_dynamic_relocs (output_, &link_.info (), &sorted);
    if (relative != 0)
      {
        EXPECT_EQ (sorted, dyn_);
      }
    return relative;
  }

  // The entries of .rela.dyn in output order: each input section's entries
  // at its output offset.
  std::vector<entry> placed ()
  {
    std::vector<std::pair<oxel_vma, entry>> at;
    for (oxel_link_order *o = dyn_->first_link_order; o != nullptr; o = o->next)
      {
        asection *s = o->u.input_section;
        EXPECT_EQ (o->offset, s->offset_in_output);
        for (oxel_size_type i = 0; i < s->size / 24; i++)
          {
            Elf_Internal_Rela r;
            get_elf_backend_data (output_)->s->get_rela (output_, s->contents + 24 * i, &r);
            at.push_back ({s->offset_in_output + 24 * i,
                           entry {r.r_offset, r.r_info >> 32, (uint32_t) (r.r_info & 0xffffffff)}});
          }
      }
    std::sort (at.begin (), at.end (), [] (const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<entry> out;
    for (auto &p : at)
      out.push_back (p.second);
    return out;
  }

  // The same as "offset:symbol:type".
  lines contents ()
  {
    lines out;
    for (auto [offset, symbol, type] : placed ())
      out.push_back (std::to_string (offset) + ":" + std::to_string (symbol) + ":" + std::to_string (type));
    return out;
  }

  asection *dyn () { return dyn_; }
  oxel *output () { return output_; }

private:
  elf_link_driver link_;
  oxel *output_;
  const oxel_format_vector *saved_;
  oxel_format_vector vector_;
  elf_backend_data record_;
  asection *dyn_;
};

TEST (ElfOutputRelocs, DynamicRelocationsRelativeFirstThenBySymbol)
{
  dynamic_relocs d;
  d.add_input (".rela.a", {{0x100, 3, R_PPC64_GLOB_DAT}, {0x40, 0, R_PPC64_RELATIVE}, {0x90, 5, R_PPC64_ADDR64}});
  d.add_input (".rela.b", {{0x30, 5, R_PPC64_ADDR64}, {0x10, 0, R_PPC64_RELATIVE}, {0x200, 3, R_PPC64_ADDR64},
                           {0x50, 4, R_PPC64_COPY}});
  EXPECT_EQ (d.sort (), 2u);
  // Relative entries by offset; then normal ones grouped by symbol, the
  // groups in the order of their first use (symbol 5 at 0x30 before symbol 3
  // at 0x100); the copy class last.
  EXPECT_EQ (d.contents (), (lines{"16:0:22", "64:0:22", "48:5:38", "144:5:38", "256:3:20", "512:3:38", "80:4:19"}));
}

TEST (ElfOutputRelocs, PltEntriesAtTheEndMoveRelaPltLast)
{
  dynamic_relocs d;
  asection *plt = d.add_input (".rela.plt", {{0x300, 6, R_PPC64_JMP_SLOT}, {0x308, 7, R_PPC64_JMP_SLOT}});
  d.add_input (".rela.got", {{0x10, 0, R_PPC64_RELATIVE}, {0x18, 8, R_PPC64_GLOB_DAT}});
  d.driver ().table ()->relplt_section = plt;
  EXPECT_EQ (d.sort (), 1u);
  EXPECT_EQ (d.dyn ()->last_link_order->u.input_section, plt);
  EXPECT_EQ (d.dyn ()->first_link_order->next, d.dyn ()->last_link_order);
  EXPECT_EQ (plt->offset_in_output, 48u);
  EXPECT_EQ (d.contents (), (lines{"16:0:22", "24:8:20", "768:6:21", "776:7:21"}));
}

// The loader's order of the entries of INPUTS (in link order) as the two
// stable comparison sorts give it; RELATIVE gets the relative entries'
// count.
std::vector<dynamic_relocs::entry>
sorted_by_comparison (const std::vector<std::vector<dynamic_relocs::entry>> &inputs, uint64_t *relative)
{
  std::vector<elf_reloc_sort_record> all;
  for (const auto &list : inputs)
    for (auto [offset, symbol, type] : list)
      {
        elf_reloc_sort_record r {};
        r.rela.r_offset = offset;
        r.rela.r_info = symbol << 32 | type;
        r.kind = (elf_reloc_class) class_by_type (nullptr, nullptr, &r.rela);
        r.symbol_mask = ~uint64_t (0xffffffff);
        all.push_back (r);
      }
  auto by = [] (int (*compare) (const void *, const void *)) {
    return [compare] (const elf_reloc_sort_record &a, const elf_reloc_sort_record &b) { return compare (&a, &b) < 0; };
  };
  std::stable_sort (all.begin (), all.end (), by (elf_sort_relocs_by_class));
  size_t first_other = 0;
  while (first_other < all.size () && all[first_other].kind == ELF_RELOC_RELATIVE)
    first_other++;
  uint64_t run_symbol = 0, run_offset = 0;
  for (size_t i = first_other; i < all.size (); i++)
    {
      uint64_t symbol = all[i].rela.r_info >> 32;
      if (i == first_other || symbol != run_symbol)
        {
          run_symbol = symbol;
          run_offset = all[i].rela.r_offset;
        }
      all[i].symbol_offset = run_offset;
    }
  std::stable_sort (all.begin () + (std::ptrdiff_t) first_other, all.end (), by (elf_sort_relocs_by_slot));
  *relative = first_other;
  std::vector<dynamic_relocs::entry> out;
  for (const auto &r : all)
    out.push_back ({r.rela.r_offset, r.rela.r_info >> 32, (uint32_t) (r.rela.r_info & 0xffffffff)});
  return out;
}

// Big tables, sorted on the threads by keys made of the entries' fields
// where those fit one word and by the comparison sorts where they do not,
// come out as the comparison sorts order them, whatever the threads.
TEST (ElfOutputRelocs, BigDynamicTablesInTheComparisonSortsOrder)
{
  using entry = dynamic_relocs::entry;
  struct shape
  {
    const char *what;
    // Entry I of COUNT.
    entry (*make) (size_t i, size_t count, std::mt19937_64 &random);
    bool plt_first;
  };
  const shape shapes[] = {
    // A symbol each, offsets rising: a shared library's data pointers.
    {"one symbol each",
     [] (size_t i, size_t, std::mt19937_64 &) { return entry {0x10000 + 8 * i, i + 1, R_PPC64_ADDR64}; }, false},
    // A symbol each in every class, the offsets 16 bytes apart from an odd
    // one: keys without the offsets' low bits, and runs all of one entry.
    {"a symbol each, every class",
     [] (size_t i, size_t, std::mt19937_64 &random) {
       static const uint32_t types[] = {R_PPC64_RELATIVE, R_PPC64_ADDR64, R_PPC64_COPY, R_PPC64_JMP_SLOT};
       return entry {0x10005 + 16 * (random () % 400000), i + 1, types[random () % 4]};
     },
     false},
    // Every class; few symbols, so long runs across the threads' pieces;
    // repeated offsets (runs of two symbols starting at one offset, and
    // entries alike but for their class).
    {"classes, runs and ties",
     [] (size_t, size_t, std::mt19937_64 &random) {
       static const uint32_t types[] = {R_PPC64_RELATIVE, R_PPC64_ADDR64, R_PPC64_GLOB_DAT, R_PPC64_COPY,
                                        R_PPC64_JMP_SLOT, R_PPC64_RELATIVE};
       uint32_t type = types[random () % 6];
       uint64_t symbol = type == R_PPC64_RELATIVE && random () % 4 != 0 ? 0 : random () % 40;
       return entry {0x200000 + 8 * (random () % 3000), symbol, type};
     },
     false},
    // Offsets over 2^40 bytes and symbols over 2^31: the keys do not fit.
    {"too wide for keys",
     [] (size_t, size_t, std::mt19937_64 &random) {
       uint32_t type = random () % 2 ? R_PPC64_RELATIVE : R_PPC64_ADDR64;
       return entry {random () % 2 ? random () % 0x1000 : (uint64_t (1) << 40) + random () % 0x1000,
                     random () % 2 ? 3 : uint64_t (1) << 31, type};
     },
     false},
    // Offsets of any byte over 2^33: the first key fits, the second does
    // not.
    {"second key too wide",
     [] (size_t i, size_t, std::mt19937_64 &random) {
       return entry {random () % 2 ? i : (uint64_t (1) << 33) + i, random () % 50, R_PPC64_ADDR64};
     },
     false},
    // The .rela.plt input first, its entries sorted last: it moves last.
    {"plt entries last",
     [] (size_t i, size_t count, std::mt19937_64 &random) {
       if (i < count / 4)
         return entry {0x900000 + 8 * i, i + 1, R_PPC64_JMP_SLOT};
       return entry {0x10000 + 8 * (random () % 100000), random () % 5000,
                     random () % 3 ? R_PPC64_ADDR64 : R_PPC64_RELATIVE};
     },
     true},
  };
  for (const shape &sh : shapes)
    for (size_t threads : {1, 8})
      {
        SCOPED_TRACE (std::string (sh.what) + ", threads " + std::to_string (threads));
        xparallel_set_thread_limit (threads);
        std::mt19937_64 random (7);
        // Enough for the passes to be cut into pieces.
        const size_t count = 140000;
        std::vector<std::vector<entry>> inputs (3);
        for (size_t i = 0; i < count; i++)
          inputs[sh.plt_first ? (i < count / 4 ? 0 : 1 + i % 2) : i * 3 / count].push_back (sh.make (i, count, random));
        uint64_t relative = 0;
        std::vector<entry> expected = sorted_by_comparison (inputs, &relative);
        dynamic_relocs d;
        static const char *const names[] = {".rela.a", ".rela.b", ".rela.c"};
        std::vector<asection *> sections;
        for (size_t k = 0; k < inputs.size (); k++)
          sections.push_back (d.add_input (names[k], inputs[k]));
        if (sh.plt_first)
          d.driver ().table ()->relplt_section = sections[0];
        EXPECT_EQ (d.sort (), relative);
        // Compared whole: a failure names the first entry out of place.
        std::vector<entry> got = d.placed ();
        ASSERT_EQ (got.size (), expected.size ());
        auto differ = std::mismatch (got.begin (), got.end (), expected.begin ());
        EXPECT_EQ (differ.first - got.begin (), (std::ptrdiff_t) got.size ());
        if (sh.plt_first)
          {
            EXPECT_EQ (d.dyn ()->last_link_order->u.input_section, sections[0]);
            EXPECT_EQ (sections[0]->offset_in_output, (count - count / 4) * 24);
          }
      }
  xparallel_set_thread_limit (0);
}

TEST (ElfOutputRelocs, DynamicRelocationsThatCannotBeSorted)
{
  {
    dynamic_relocs d;
    EXPECT_EQ (d.sort (), 0u);  // no .rela.dyn with entries
  }
  {
    // A relocation section linked in as ordinary data: no contents.
    dynamic_relocs d;
    d.add_input (".rela.a", {{0x40, 0, R_PPC64_RELATIVE}});
    d.add_input (".rela.b", {{0x10, 0, R_PPC64_RELATIVE}})->contents = nullptr;
    EXPECT_EQ (d.sort (), 0u);
  }
  {
    // .rela.dyn and .rel.dyn, with an input of a size that fits neither.
    dynamic_relocs d;
    d.add_input (".rela.a", {{0x40, 0, R_PPC64_RELATIVE}});
    asection *rel = oxel_add_section_with_flags (d.output (), ".rel.dyn", ALLOC | LOAD | CONTENTS);
    rel->size = 16;
    asection *odd = oxel_add_section_with_flags (d.output (), ".rel.odd", ALLOC | CONTENTS);
    odd->size = 10;
    oxel_link_order *order = oxel_new_link_order (d.output (), rel);
    order->kind = LINK_ORDER_INPUT_SECTION;
    order->u.input_section = odd;
    captured_messages captured;
    EXPECT_EQ (d.sort (), 0u);
    EXPECT_EQ (captured.lines_without_folders (), lines{"a.out: unable to sort relocs - they are of an unknown size"});
    odd->size = 16;
    captured_messages again;
    EXPECT_EQ (d.sort (), 0u);
    EXPECT_EQ (again.lines_without_folders (), lines{"a.out: unable to sort relocs - they are in more than one size"});
  }
}
} // namespace
