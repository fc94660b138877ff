// The dynamic side of a 64-bit PowerPC link on llvm-mc objects and an
// ld.lld library (tests/oxel/fixtures/ppc64dyn/make-fixtures.sh): how
// symbols are settled (PLT slots, copy relocations, hidden descriptor
// pairs), the sizes of .plt, .glink and the relocation sections against
// what ld.lld makes of the same inputs, and the .dynamic values, GOT
// header and .dynsym entries written when the link finishes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elflink/dynamic.h"
#include "ppc/elf64-link.h"
#include "test-files.h"

namespace
{
using elf = elf64_class;

std::string
fixture (const char *name)
{
  return fixture_path (std::string ("ppc64dyn/") + name);
}

// One dynamic link: inputs added and scanned, the stub file's sections in
// the dynamic owner, the dynamic sections sized as the linker's sizing
// step does.
struct dyn_link
{
  elf_link_driver driver;
  elf_test_layout layout;

  dyn_link (const char *target, oxel_output_kind kind) : driver (target, kind) {}

  oxel_link_info &info () { return driver.info (); }
  ppc_link_hash_table *table () { return ppc64_link_table_of (&driver.info ()); }
  oxel *output () { return driver.info ().output_file; }
  ppc_link_hash_entry *entry (const char *name) { return ppc_entry (driver.entry (name)); }

  bool add (std::initializer_list<const char *> names)
  {
    for (const char *name : names)
      if (!driver.add (fixture (name)))
        return false;
    return driver.examine_relocations ();
  }

  // What setting up the stub file makes, here in the dynamic owner.
  bool stub_sections ()
  {
    ppc_link_hash_table *t = table ();
    oxel *owner = t->elf.dynamic_owner;
    if (owner == nullptr)
      return false;
    auto make = [owner] (const char *name, flagword flags, unsigned align) {
      asection *s = oxel_add_section_with_flags (owner, name, flags);
      if (s != nullptr)
        s->align_log2 = align;
      return s;
    };
    constexpr flagword code = 0x10411B, data = 0x104103, relocs = 0x10410B;
    t->glink = make (".glink", code, 3);
    t->global_entry = make (".glink", code, 2);
    t->elf.iplt_section = make (".iplt", 0x100001, 3);
    t->elf.irelplt_section = make (".rela.iplt", relocs, 3);
    t->local_plt = make (".branch_lt", data, 3);
    return t->glink != nullptr && t->global_entry != nullptr && t->elf.iplt_section != nullptr
           && t->elf.irelplt_section != nullptr && t->local_plt != nullptr;
  }

  // Sizing runs once input sections have their output sections (the
  // read-only ones decide between dynamic and copy relocations).
  bool size (const char *soname = nullptr)
  {
    return layout.assign (driver) && driver.size_dynamic (soname);
  }

  // Places the sections again with their sizes and chooses the TOC base,
  // as allocation does.
  bool lay_out ()
  {
    if (!layout.place (driver))
      return false;
    ppc64_elf_choose_toc_base (output ());
    return true;
  }

  // The .dynamic entries in order.
  std::vector<std::pair<int64_t, uint64_t>> tags ()
  {
    std::vector<std::pair<int64_t, uint64_t>> list;
    asection *d = table ()->elf.dynamic_section;
    const elf_class_layout *l = get_elf_backend_data (output ())->s;
    for (uint64_t at = 0; at + l->dyn_bytes <= d->size; at += l->dyn_bytes)
      {
        Elf_Internal_DynamicEntry e;
        l->get_dyn (output (), d->contents + at, &e);
        list.emplace_back (e.d_tag, e.d_val);
      }
    return list;
  }

  uint64_t tag (int64_t which)
  {
    for (auto &[t, v] : tags ())
      if (t == which)
        return v;
    ADD_FAILURE () << "no tag " << which;
    return 0;
  }
};

oxel_vma
address_of (const asection *s)
{
  return s->output_section->vma + s->offset_in_output;
}

// The size ld.lld gave section NAME in the llvm-readelf -S listing.
uint64_t
lld_size (const std::string &listing, const std::string &name)
{
  std::istringstream lines (listing);
  for (std::string line; std::getline (lines, line);)
    {
      size_t close = line.find ("] ");
      if (close == std::string::npos)
        continue;
      std::istringstream fields (line.substr (close + 2));
      std::string section, type, address, offset, size;
      fields >> section >> type >> address >> offset >> size;
      if (section == name)
        return std::stoull (size, nullptr, 16);
    }
  ADD_FAILURE () << name << " not in ld.lld's listing";
  return 0;
}

// A library calling two functions of other modules, ELFv2 and ELFv1.
struct plt_case
{
  const char *object;
  const char *target;
  uint64_t plt, glink, glink_tag_offset, plt_entry_size;
};

class Ppc64DynamicPlt : public ::testing::TestWithParam<plt_case>
{
};

TEST_P (Ppc64DynamicPlt, SharedLibraryCallsGetPltAndGlinkSlots)
{
  const plt_case &c = GetParam ();
  dyn_link link (c.target, OXEL_OUTPUT_SHARED);
  ASSERT_NE (link.table (), nullptr);
  ASSERT_TRUE (link.add ({c.object}));
  ASSERT_TRUE (link.stub_sections ());
  ASSERT_TRUE (link.size ("libcalls.so"));
  elf_link_global_table &elf = link.table ()->elf;
  EXPECT_EQ (elf.plt_section->size, c.plt);
  EXPECT_EQ (elf.relplt_section->size, 48u);
  EXPECT_EQ (link.table ()->glink->size, c.glink);
  for (const char *name : {"g1", "g2"})
    {
      auto *p = reinterpret_cast<ppc_plt_entry *> (link.entry (name)->elf.plt.list);
      ASSERT_NE (p, nullptr) << name;
      EXPECT_NE (link.entry (name)->elf.dynamic_index, -1) << name;
      EXPECT_GE (p->slot.offset, c.plt - 2 * c.plt_entry_size) << name;
    }
  // The ELFv2 sizes are ld.lld's.
  if (c.glink_tag_offset == 28)
    {
      std::string lld = fixture_bytes ("ppc64dyn/lld-calls.txt");
      EXPECT_EQ (elf.plt_section->size, lld_size (lld, ".plt"));
      EXPECT_EQ (elf.relplt_section->size, lld_size (lld, ".rela.plt"));
      EXPECT_EQ (link.table ()->glink->size, lld_size (lld, ".glink"));
    }

  // The PLT tags, then their values after layout.
  std::vector<int64_t> order;
  for (auto &[t, v] : link.tags ())
    if (t == DT_PLTGOT || t == DT_PLTRELSZ || t == DT_PLTREL || t == DT_JMPREL || t == DT_PPC64_GLINK
        || t == DT_PPC64_OPT)
      order.push_back (t);
  std::vector<int64_t> expected = {DT_PLTGOT, DT_PLTRELSZ, DT_PLTREL, DT_JMPREL, DT_PPC64_GLINK};
  if (c.glink_tag_offset == 28)
    expected.push_back (DT_PPC64_OPT);
  EXPECT_EQ (order, expected);
  ASSERT_TRUE (link.lay_out ());
  ASSERT_TRUE (ppc64_elf_finish_dynamic_sections (link.output (), &link.info ()));
  EXPECT_EQ (link.tag (DT_PPC64_GLINK), address_of (link.table ()->glink) + c.glink_tag_offset);
  EXPECT_EQ (link.tag (DT_PLTGOT), address_of (elf.plt_section));
  EXPECT_EQ (link.tag (DT_JMPREL), address_of (elf.relplt_section));
  EXPECT_EQ (link.tag (DT_PLTRELSZ), 48u);
  EXPECT_EQ (link.tag (DT_PLTREL), (uint64_t) DT_RELA);
  if (c.glink_tag_offset == 28)
    {
      EXPECT_EQ (link.tag (DT_PPC64_OPT), 0u);
    }

  // The GOT header holds the first TOC group's pointer.
  asection *got = elf.got_section;
  ASSERT_NE (got->contents, nullptr);
  oxel_vma toc_base = _oxel_read_gp_value (link.output ());
  EXPECT_EQ (toc_base, address_of (got) & ~oxel_vma (0xff));
  EXPECT_EQ (link.output ()->vector->data_get64 (got->contents), toc_base + 0x8000);
  EXPECT_EQ (oxel_elf_section_data (got->output_section)->this_hdr.sh_entsize, 8u);
  EXPECT_EQ (oxel_elf_section_data (elf.plt_section->output_section)->this_hdr.sh_entsize, c.plt_entry_size);
}

INSTANTIATE_TEST_SUITE_P (Abis, Ppc64DynamicPlt,
                          ::testing::Values (plt_case {"calls.o", "elf64-powerpc-freebsd", 32, 68, 28, 8},
                                             plt_case {"calls_v1.o", "elf64-powerpc", 72, 68, 20, 24}),
                          [] (const auto &info) { return info.param.glink_tag_offset == 28 ? "elfv2" : "elfv1"; });

TEST (Ppc64Dynamic, CalledOnlyFunctionsAreUndefinedAndLibraryDataIsCopied)
{
  dyn_link link ("elf64-powerpc-freebsd", OXEL_OUTPUT_EXECUTABLE);
  ASSERT_TRUE (link.add ({"exe_calls.o", "libmini.so"}));
  ASSERT_TRUE (link.stub_sections ());
  ASSERT_TRUE (link.size ());
  elf_link_global_table &elf = link.table ()->elf;

  // x, reached TOC-relatively, is copied into .dynbss with one relocation.
  ppc_link_hash_entry *x = link.entry ("x");
  ASSERT_NE (x, nullptr);
  EXPECT_TRUE (x->elf.needs_copy);
  EXPECT_EQ (x->elf.base.u.defined.section, elf.dynbss_section);
  EXPECT_EQ (elf.dynbss_section->size, 8u);
  EXPECT_EQ (elf.relbss_section->size, 24u);
  EXPECT_NE (x->elf.dynamic_index, -1);
  // printf gets a PLT slot and nothing else.
  ppc_link_hash_entry *printf_entry = link.entry ("printf");
  EXPECT_EQ (elf.plt_section->size, 24u);
  EXPECT_EQ (link.table ()->global_entry->size, 0u);
  asection *interp = elf_owner_section (&link.info (), ".interp");
  ASSERT_NE (interp, nullptr);
  EXPECT_EQ (std::string (reinterpret_cast<const char *> (interp->contents), interp->size),
             std::string ("/usr/lib/ld.so.1", 17));
  EXPECT_EQ (link.tag (DT_DEBUG), 0u);

  ASSERT_TRUE (link.lay_out ());
  // .dynsym: printf undefined with value 0, as ld.lld writes it.
  Elf_Internal_Sym sym = {};
  sym.st_value = 0x10000040;
  sym.st_shndx = 7;
  EXPECT_TRUE (ppc64_elf_finish_dynamic_symbol (link.output (), &link.info (), &printf_entry->elf, &sym));
  EXPECT_EQ (sym.st_shndx, SHN_UNDEF);
  EXPECT_EQ (sym.st_value, 0u);
  std::string lld = fixture_bytes ("ppc64dyn/lld-exe_calls.txt");
  EXPECT_NE (lld.find ("0000000000000000     0 FUNC    GLOBAL DEFAULT   UND printf"), std::string::npos);

  // x's copy relocation.
  Elf_Internal_Sym xsym = {};
  EXPECT_TRUE (ppc64_elf_finish_dynamic_symbol (link.output (), &link.info (), &x->elf, &xsym));
  asection *relbss = elf.relbss_section;
  ASSERT_EQ (relbss->relocation_count, 1u);
  Elf_Internal_Rela rela;
  oxel_elf_get_rela<elf64be> (link.output (), relbss->contents, &rela);
  EXPECT_EQ (rela.r_offset, address_of (elf.dynbss_section) + x->elf.base.u.defined.value);
  EXPECT_EQ (elf::r_type (rela.r_info), (unsigned) R_PPC64_COPY);
  EXPECT_EQ (elf::r_sym (rela.r_info), (uint64_t) x->elf.dynamic_index);
  EXPECT_EQ (rela.r_addend, 0);
  EXPECT_NE (lld.find ("R_PPC64_COPY"), std::string::npos);
  EXPECT_TRUE (link.driver.events ().empty ()) << link.driver.events ()[0];
}

TEST (Ppc64Dynamic, AFunctionWhoseAddressIsTakenIsDefinedAtItsGlobalEntryStub)
{
  dyn_link link ("elf64-powerpc-freebsd", OXEL_OUTPUT_EXECUTABLE);
  ASSERT_TRUE (link.add ({"exe_addr.o", "libmini.so"}));
  ASSERT_TRUE (link.stub_sections ());
  ASSERT_TRUE (link.size ());
  ppc_link_hash_entry *f = link.entry ("printf");
  asection *stubs = link.table ()->global_entry;
  EXPECT_TRUE (f->elf.needs_pointer_equality);
  EXPECT_EQ (f->elf.base.kind, LINK_SYM_DEFINED);
  EXPECT_EQ (f->elf.base.u.defined.section, stubs);
  EXPECT_EQ (f->elf.base.u.defined.value, 0u);
  // Sizing runs before layout, when the stub and its PLT slot still sit at
  // the start of their unplaced sections: the short form fits.
  EXPECT_EQ (stubs->size, 12u);
  EXPECT_EQ (stubs->align_log2, 5u);
  EXPECT_EQ (link.table ()->elf.plt_section->size, 24u);

  ASSERT_TRUE (link.lay_out ());
  Elf_Internal_Sym sym = {};
  sym.st_value = address_of (stubs);
  sym.st_shndx = 9;
  EXPECT_TRUE (ppc64_elf_finish_dynamic_symbol (link.output (), &link.info (), &f->elf, &sym));
  EXPECT_EQ (sym.st_shndx, SHN_UNDEF);
  EXPECT_EQ (sym.st_value, address_of (stubs));
}

TEST (Ppc64Dynamic, HidingADescriptorHidesItsCode)
{
  // Paired by the dot-symbol walk, and found by name when not paired.
  for (bool paired : {true, false})
    {
      dyn_link link ("elf64-powerpc", OXEL_OUTPUT_SHARED);
      ASSERT_TRUE (link.add ({"calls_v1.o"}));
      ppc_link_hash_entry *f = link.entry ("f");
      ppc_link_hash_entry *code = link.entry (".f");
      ASSERT_NE (f, nullptr);
      ASSERT_NE (code, nullptr);
      EXPECT_EQ (f->paired_entry, code);
      EXPECT_TRUE (f->descriptor_entry);
      if (!paired)
        f->paired_entry = code->paired_entry = nullptr;
      EXPECT_FALSE (code->elf.forced_local);
      get_elf_backend_data (link.output ())->make_symbol_local (&link.info (), &f->elf, true);
      EXPECT_TRUE (f->elf.forced_local) << paired;
      EXPECT_TRUE (code->elf.forced_local) << paired;
      EXPECT_EQ (f->paired_entry, code);
      EXPECT_EQ (code->paired_entry, f);
    }
}

// GOT slots of TLS accesses in a shared library: a general-dynamic access
// the TLS optimisation turned into initial-exec shares the initial-exec
// slot, and local-dynamic accesses of two inputs share one module slot.
TEST (Ppc64Dynamic, TlsSlotsAreSharedWhereTheyCanBe)
{
  struct tls_case
  {
    bool gd_to_ie;
    uint64_t got;       // tls_gd_ie.o's own .got
    uint64_t rela_got;
  };
  for (const tls_case &c : {tls_case {false, 24, 48 + 24}, tls_case {true, 8, 24}})
    {
      dyn_link link ("elf64-powerpc-freebsd", OXEL_OUTPUT_SHARED);
      ASSERT_TRUE (link.add ({"tls_gd_ie.o", "tls_ld.o", "tls_ld2.o"}));
      ASSERT_TRUE (link.stub_sections ());
      ppc_link_hash_entry *t = link.entry ("t");
      ASSERT_NE (t, nullptr);
      // What the TLS optimisation leaves when it turns GD into IE.
      if (c.gd_to_ie)
        t->access_mask |= TLS_MASK_GD_TO_IE;
      ASSERT_TRUE (link.size ("libtls.so"));
      oxel *gd = link.info ().first_input;
      oxel *ld1 = gd->link_next, *ld2 = ld1->link_next;
      EXPECT_EQ (ppc64_elf_data (gd)->got->size, c.got) << c.gd_to_ie;
      EXPECT_EQ (ppc64_elf_data (gd)->rela_got->size, c.rela_got) << c.gd_to_ie;
      int requests = 0;
      for (auto *g = reinterpret_cast<ppc_got_entry *> (t->elf.got.list); g != nullptr; g = g->next)
        requests++;
      EXPECT_EQ (requests, c.gd_to_ie ? 1 : 2);

      // One 16-byte module slot for both local-dynamic inputs, with its
      // DTPMOD64 relocation.
      ppc_got_entry &first = ppc64_elf_data (ld1)->module_slot;
      ppc_got_entry &second = ppc64_elf_data (ld2)->module_slot;
      EXPECT_FALSE (first.shared_slot);
      EXPECT_EQ (first.owner, ld1);
      EXPECT_EQ (first.slot.offset, 0u);
      EXPECT_EQ (ppc64_elf_data (ld1)->got->size, 16u);
      EXPECT_EQ (ppc64_elf_data (ld1)->rela_got->size, 24u);
      EXPECT_TRUE (second.shared_slot);
      EXPECT_EQ (second.slot.shared, &first);
      // The second input's .got is left empty and out of the output.
      EXPECT_EQ (ppc64_elf_data (ld2)->got->size, 0u);
      EXPECT_NE (ppc64_elf_data (ld2)->got->flags & EXCLUDE, 0u);
      // The link-wide GOT keeps only its header.
      EXPECT_EQ (link.table ()->elf.got_section->size, 8u);
    }
}

// The option bits of DT_PPC64_OPT come from what the stubs used.
TEST (Ppc64Dynamic, OptionBitsFollowTheStubs)
{
  struct opt_case
  {
    uint16_t flags;
    uint64_t value;
  };
  const opt_case cases[] = {
    {0, 0},
    {PPC64_PLT_FROM_NOTOC, 2},
    {PPC64_MULTI_TOC_ALLOWED, 0},
    {PPC64_MULTI_TOC_ALLOWED | PPC64_TOC_GROUPS_USED, 2},
    {PPC64_PLT_LOCALENTRY0_USED, 4},
    {PPC64_PLT_FROM_NOTOC | PPC64_PLT_LOCALENTRY0_USED, 6},
  };
  for (const opt_case &c : cases)
    {
      dyn_link link ("elf64-powerpc-freebsd", OXEL_OUTPUT_SHARED);
      ASSERT_TRUE (link.add ({"calls.o"}));
      ASSERT_TRUE (link.stub_sections ());
      ASSERT_TRUE (link.size ("libcalls.so"));
      ASSERT_TRUE (link.lay_out ());
      link.table ()->flags |= c.flags;
      ASSERT_TRUE (ppc64_elf_finish_dynamic_sections (link.output (), &link.info ()));
      EXPECT_EQ (link.tag (DT_PPC64_OPT), c.value) << c.flags;
      uint64_t glink = address_of (link.table ()->glink);
      EXPECT_EQ (link.tag (DT_PPC64_GLINK), glink + ((c.flags & PPC64_PLT_LOCALENTRY0_USED) != 0 ? 32 : 28));
    }
}
}
