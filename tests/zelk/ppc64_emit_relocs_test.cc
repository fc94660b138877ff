// --emit-relocs with 64-bit PowerPC linker stubs, through the built zelk:
// each kind of stub, the .branch_lt slots and the lazy-binding glue keep
// the relocations that describe them. Each relocation is checked against
// the bytes it describes (applying it to the output gives back the field
// the linker wrote), at its place inside its stub; and the sections'
// bytes are the same as those of the link without the option.
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

// Relocation types, numbered as in the ABI.
enum : unsigned
{
  REL24 = 10,
  RELATIVE = 22,
  REL64 = 44,
  TOC16 = 47,
  TOC16_LO = 48,
  TOC16_HA = 50,
  TOC16_DS = 63,
  TOC16_LO_DS = 64,
  PCREL34 = 132,
  REL16_HIGHERA34 = 141,
  REL16_HIGHESTA34 = 143,
  REL16_HIGH = 240,
  REL16_HIGHER = 242,
  REL16_HIGHEST = 244,
  REL16 = 249,
  REL16_LO = 250,
  REL16_HA = 252,
};

struct output_section
{
  std::string name, type;
  uint64_t address = 0, offset = 0, size = 0;
};

struct kept_reloc
{
  uint64_t offset = 0;
  unsigned type = 0;
  std::string symbol;
  int64_t addend = 0;
};

// What the tests read of a linked file.
struct linked
{
  std::string bytes;
  std::vector<output_section> sections;
  std::map<std::string, uint64_t> symbols;
  std::vector<kept_reloc> relocs;

  const output_section *
  section_at (uint64_t address, uint64_t size) const
  {
    for (const output_section &s : sections)
      if (s.address != 0 && address >= s.address && address + size <= s.address + s.size)
        return &s;
    return nullptr;
  }

  const output_section *
  section (const std::string &name) const
  {
    for (const output_section &s : sections)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  // The big-endian value of SIZE bytes at ADDRESS.
  uint64_t
  read (uint64_t address, unsigned size) const
  {
    const output_section *s = section_at (address, size);
    EXPECT_NE (s, nullptr) << std::hex << address;
    if (s == nullptr)
      return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < size; i++)
      v = v << 8 | (uint8_t) bytes.at (s->offset + (address - s->address) + i);
    return v;
  }

  // The address of the symbol ending in SUFFIX.
  uint64_t
  symbol_ending (const std::string &suffix) const
  {
    for (const auto &[name, value] : symbols)
      if (name.size () >= suffix.size () && name.compare (name.size () - suffix.size (), suffix.size (), suffix) == 0)
        return value;
    ADD_FAILURE () << "no symbol " << suffix;
    return 0;
  }
};

// FILE as LISTING (llvm-readelf -W -S -s -r) shows it.
linked
read_linked (fixture &f, const std::string &file, const std::string &listing)
{
  linked out;
  out.bytes = read_file (f.dir.file (file));
  bool in_relocs = false;
  for (const std::string &line : lines_of (listing))
    {
      std::vector<std::string> w = words_of (line);
      if (line.rfind ("Relocation section", 0) == 0)
        {
          in_relocs = true;
          continue;
        }
      if (size_t close = line.find ("] "); line.rfind ("  [", 0) == 0 && close != std::string::npos)
        {
          std::vector<std::string> s = words_of (line.substr (close + 2));
          if (s.size () >= 5 && s[0] != "Name")
            out.sections.push_back ({ s[0], s[1], hex_value (s[2]), hex_value (s[3]), hex_value (s[4]) });
          continue;
        }
      if (!w.empty () && w[0].back () == ':')
        {
          in_relocs = false;
          if (w.size () >= 8 && w[0] != "Num:")
            out.symbols.emplace (w.back (), hex_value (w[1]));
          continue;
        }
      if (!in_relocs || w.size () < 4 || w[0] == "Offset" || w[1].size () != 16)
        continue;
      kept_reloc r;
      r.offset = hex_value (w[0]);
      r.type = (unsigned) (hex_value (w[1]) & 0xffffffff);
      if (w.size () >= 7)
        {
          r.symbol = w[4];
          r.addend = (int64_t) hex_value (w[6]) * (w[5] == "-" ? -1 : 1);
        }
      else
        r.addend = (int64_t) hex_value (w.back ());
      out.relocs.push_back (r);
    }
  return out;
}

// Checks that applying R to the output gives back the field it describes.
void
expect_applies (const linked &out, const kept_reloc &r)
{
  SCOPED_TRACE ("type " + std::to_string (r.type));
  uint64_t s = 0;
  if (!r.symbol.empty ())
    {
      ASSERT_EQ (out.symbols.count (r.symbol), 1u) << r.symbol;
      s = out.symbols.at (r.symbol);
      // A branch to a function descriptor goes to the code it names.
      const output_section *home = out.section_at (s, 8);
      if (home != nullptr && home->name == ".opd")
        s = out.read (s, 8);
    }
  uint64_t p = r.offset;
  uint64_t toc = out.symbols.count (".TOC.") != 0 ? out.symbols.at (".TOC.") : 0;
  uint64_t v = s + (uint64_t) r.addend;
  bool toc_relative = r.type == TOC16 || r.type == TOC16_LO || r.type == TOC16_HA || r.type == TOC16_DS
                      || r.type == TOC16_LO_DS;
  if (toc_relative)
    {
      ASSERT_NE (toc, 0u);
      v -= toc;
    }
  else if (r.type != RELATIVE)
    v -= p;
  switch (r.type)
    {
    case REL24:
      EXPECT_EQ (out.read (p, 4) & 0x3fffffc, v & 0x3fffffc);
      break;
    case RELATIVE:
    case REL64:
      EXPECT_EQ (out.read (p, 8), v);
      break;
    case PCREL34:
      EXPECT_EQ ((out.read (p, 4) & 0x3ffff) << 16 | (out.read (p + 4, 4) & 0xffff), v & 0x3ffffffff);
      break;
    default:
      {
        std::map<unsigned, uint64_t> field = {
          { TOC16, v & 0xffff },
          { TOC16_LO, v & 0xffff },
          { TOC16_HA, ((v + 0x8000) >> 16) & 0xffff },
          { TOC16_DS, v & 0xfffc },
          { TOC16_LO_DS, v & 0xfffc },
          { REL16, v & 0xffff },
          { REL16_LO, v & 0xffff },
          { REL16_HA, ((v + 0x8000) >> 16) & 0xffff },
          { REL16_HIGH, (v >> 16) & 0xffff },
          { REL16_HIGHER, (v >> 32) & 0xffff },
          { REL16_HIGHEST, (v >> 48) & 0xffff },
          { REL16_HIGHERA34, ((v + (uint64_t (1) << 33)) >> 34) & 0xffff },
          { REL16_HIGHESTA34, ((v + (uint64_t (1) << 33)) >> 50) & 0xffff },
        };
        ASSERT_EQ (field.count (r.type), 1u);
        uint64_t mask = r.type == TOC16_DS || r.type == TOC16_LO_DS ? 0xfffc : 0xffff;
        EXPECT_EQ (out.read (p, 2) & mask, field[r.type]);
      }
    }
}

// A relocation expected at AT bytes from the symbol ending in PLACE (a
// stub symbol), or from the start of the output section PLACE.
struct expected_reloc
{
  std::string place;
  int64_t at;
  unsigned type;
  std::string symbol;
};

struct stub_case
{
  const char *name;
  const char *triple;
  std::vector<std::string> flags;
  std::string source;
  std::string script;
  std::vector<expected_reloc> relocs;
};

// ELFv2: _start calls far, which has a TOC set-up (local entry 8).
constexpr const char v2_call[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
                                 "0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n\t.localentry _start,.-_start\n"
                                 "\tbl far\n\tnop\n\tblr\n"
                                 "\t.section .text.far,\"ax\",@progbits\n\t.globl far\n\t.type far,@function\nfar:\n"
                                 "0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n\t.localentry far,.-far\n\tblr\n";
// The same call from pc-relative code, which keeps no TOC pointer.
constexpr const char v2_notoc_call[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
                                       "\t.localentry _start,1\n\tbl far@notoc\n\tblr\n"
                                       "\t.section .text.far,\"ax\",@progbits\n\t.globl far\n\t.type far,@function\n"
                                       "far:\n0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n"
                                       "\t.localentry far,.-far\n\tblr\n";
// ELFv1: the same call, to far's descriptor.
constexpr const char v1_call[] = "\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl _start\n\t.type _start,@function\n"
                                 "_start:\t.quad .L_start,.TOC.@tocbase,0\n"
                                 "\t.globl far\n\t.type far,@function\nfar:\t.quad .Lfar,.TOC.@tocbase,0\n"
                                 "\t.text\n.L_start:\n\tnop\n\tbl far\n\tnop\n\tblr\n"
                                 "\t.section .text.far,\"ax\",@progbits\n.Lfar:\tblr\n";
// A library function calling g through the PLT, and one without a TOC
// pointer calling h the same way.
constexpr const char v2_plt_calls[] = "\t.abiversion 2\n\t.text\n\t.globl f\n\t.type f,@function\nf:\n"
                                      "0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n\t.localentry f,.-f\n"
                                      "\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\tbl g\n\tnop\n"
                                      "\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n"
                                      "\t.globl e\n\t.type e,@function\ne:\n\t.localentry e,1\n\tb h@notoc\n";
constexpr const char v1_plt_call[] = "\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl f\n\t.type f,@function\n"
                                     "f:\t.quad .Lf,.TOC.@tocbase,0\n\t.text\n.Lf:\n"
                                     "\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-112(1)\n\tbl g\n\tnop\n"
                                     "\taddi 1,1,112\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n";

// far's section 32 MB below the caller's: only the stub, placed before
// the caller, reaches it with a branch.
constexpr const char below[] = "ENTRY(_start)\nSECTIONS { .far 0x10000000 : { *(.text.far) }\n"
                               " .text 0x12000000 : { *(.text) } .opd : { *(.opd) } .got : { *(.got) *(.toc) } }\n";
// far 96 MB above the caller: the stub loads its address from .branch_lt.
constexpr const char above[] = "ENTRY(_start)\nSECTIONS { .text 0x10000000 : { *(.text) }\n"
                               " .far 0x16000000 : { *(.text.far) } .opd : { *(.opd) } .got : { *(.got) *(.toc) } }\n";
// The same with .branch_lt 1 MiB past the TOC (a word in .got keeps the
// TOC there).
constexpr const char above_far_slot[] = "ENTRY(_start)\nSECTIONS { .text 0x10000000 : { *(.text) }\n"
                                        " .far 0x16000000 : { *(.text.far) } .got : { *(.got) QUAD(0) }\n"
                                        " .branch_lt ALIGN(0x100000) : { *(.branch_lt) } }\n";
constexpr const char near[] = "ENTRY(_start)\nSECTIONS { .text 0x10000000 : { *(.text) *(.text.far) }\n"
                              " .got : { *(.got) *(.toc) } }\n";
// .glink in its own output section, the PLT 64 KiB on.
#define SHARED_HEAD                                                                                            \
  "SECTIONS { . = SIZEOF_HEADERS; .rela.dyn : { *(.rela.dyn) }\n"                                             \
  " .rela.plt : { *(.rela.plt) } .text : { *(.text) } .glink : { *(.glink) }\n"                               \
  " . = ALIGN(0x10000); .dynamic : { *(.dynamic) } .opd : { *(.opd) } .got : { *(.got) }\n"
constexpr const char shared_script[] = SHARED_HEAD " .plt : { *(.plt) } }\n";
// The PLT 1 MiB past the TOC.
constexpr const char shared_far_plt[] = SHARED_HEAD " .plt ALIGN(0x100000) : { *(.plt) } }\n";
#undef SHARED_HEAD
// ELFv1: g's PLT slot (24 bytes into .plt) 0x7ff8 past the TOC pointer
// (.got + 0x8000), so that its TOC word at + 8 lies past the 64 KiB edge of
// the first load's reach and the stub moves r2 to the slot first.
constexpr const char shared_edge_plt[] = "SECTIONS { . = SIZEOF_HEADERS; .rela.dyn : { *(.rela.dyn) }\n"
                                         " .rela.plt : { *(.rela.plt) } .text : { *(.text) } .glink : { *(.glink) }\n"
                                         " . = ALIGN(0x10000); .dynamic : { *(.dynamic) } .opd : { *(.opd) }\n"
                                         " .got ALIGN(0x10000) : { *(.got) } .plt ADDR(.got) + 0xffe0 : { *(.plt) } }\n";

// Links each case with and without --emit-relocs and checks the kept
// relocations and the bytes.
template <size_t N>
void
expect_kept_relocs (const stub_case (&cases)[N])
{
  fixture f;
  std::map<std::string, std::string> objects;   // source -> object
  int serial = 0;
  for (const stub_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::string n = std::to_string (serial++);
      std::string &object = objects[c.source];
      if (object.empty ())
        {
          object = "a" + n;
          f.assemble (object, c.source, c.triple);
          object += ".o";
        }
      write_file (f.dir.file (n + ".ld"), c.script);
      std::vector<std::string> args = c.flags;
      args.insert (args.end (), { "--emit-stub-syms", "-T", n + ".ld", object, "-o" });
      std::vector<std::string> plain = args, kept = args;
      plain.push_back ("plain" + n);
      kept.insert (kept.begin (), "--emit-relocs");
      kept.push_back ("kept" + n);
      f.link (plain);
      f.link (kept);
      // One listing of both files, split at the second's name line.
      std::string listing = f.listing ("/usr/bin/llvm-readelf", { "-W", "-S", "-s", "-r", "kept" + n, "plain" + n });
      size_t split = listing.find ("\nFile: plain" + n);
      ASSERT_NE (split, std::string::npos);
      linked out = read_linked (f, "kept" + n, listing.substr (0, split));

      for (const expected_reloc &e : c.relocs)
        {
          SCOPED_TRACE (e.place + " + " + std::to_string (e.at));
          const output_section *s = out.section (e.place);
          uint64_t at = (s != nullptr ? s->address : out.symbol_ending (e.place)) + (uint64_t) e.at;
          const kept_reloc *found = nullptr;
          for (const kept_reloc &r : out.relocs)
            if (r.offset == at)
              found = &r;
          ASSERT_NE (found, nullptr) << std::hex << at;
          EXPECT_EQ (found->type, e.type);
          EXPECT_EQ (found->symbol, e.symbol);
          expect_applies (out, *found);
        }

      // The option adds relocations and nothing else (.dynsym names output
      // section indexes, which the relocation sections shift).
      linked without = read_linked (f, "plain" + n, listing.substr (split));
      for (const output_section &s : without.sections)
        {
          if (s.address == 0 || s.type == "NOBITS" || s.name == ".dynsym")
            continue;
          SCOPED_TRACE (s.name);
          const output_section *other = out.section (s.name);
          ASSERT_NE (other, nullptr);
          EXPECT_EQ (other->address, s.address);
          EXPECT_EQ (out.bytes.substr (other->offset, other->size), without.bytes.substr (s.offset, s.size));
        }
    }
}

TEST (zelk_ppc64_emit_relocs, branch_stubs)
{
  const std::vector<std::string> v1 = { "-m", "elf64ppc" };
  const stub_case cases[] = {
    // std r2,24(r1) is not needed: b far+8 from the stub.
    { "v2 long branch", elfv2, {}, v2_call, below, { { ".long_branch.far", 0, REL24, "far" } } },
    // ld r12 from .branch_lt (TOC16_DS at its low half), and the slot's own
    // relocation on the linker-made .branch_lt.
    { "v2 branch through .branch_lt", elfv2, {}, v2_call, above,
      { { ".plt_branch.far", 2, TOC16_DS, "" }, { ".branch_lt", 0, RELATIVE, "" } } },
    // mflr r12; bcl; mflr r11; mtlr r12; addi r12,r11,far-.; b far.
    { "v2 pc-relative long branch", elfv2, {}, v2_notoc_call, near,
      { { ".long_branch.far", 18, REL16, "far" }, { ".long_branch.far", 20, REL24, "far" } } },
    // addis r12,r2,slot@toc@ha; ld r12,slot@toc@l(r12).
    { "v2 branch through a far .branch_lt", elfv2, {}, v2_call, above_far_slot,
      { { ".plt_branch.far", 2, TOC16_HA, "" }, { ".plt_branch.far", 6, TOC16_LO_DS, "" } } },
    // paddi r12,far-.; b far.
    { "v2 pc-relative long branch, prefixed", elfv2, { "--power10-stubs" }, v2_notoc_call, near,
      { { ".long_branch.far", 0, PCREL34, "far" }, { ".long_branch.far", 8, REL24, "far" } } },
    // The branch names the descriptor, with no addend.
    { "v1 long branch", elfv1, v1, v1_call, below, { { ".long_branch.far", 0, REL24, "far" } } },
    { "v1 branch through .branch_lt", elfv1, v1, v1_call, above,
      { { ".plt_branch.far", 2, TOC16_DS, "" }, { ".branch_lt", 0, RELATIVE, "" } } },
  };
  expect_kept_relocs (cases);
}

TEST (zelk_ppc64_emit_relocs, plt_call_stubs_and_glink)
{
  const stub_case cases[] = {
    // std r2,24(r1); ld r12,g@plt(r2); ... and for the call without a
    // TOC pointer, the address of h's PLT slot from the stub's own; the
    // PLT offset word of .glink.
    { "v2 PLT calls", elfv2, { "-shared" }, v2_plt_calls, shared_script,
      { { ".plt_call.g", 6, TOC16_DS, "" },
        { ".plt_call.h", 18, REL16_HA, "" },
        { ".plt_call.h", 22, REL16_LO, "" },
        { "__glink_PLTresolve", -8, REL64, "" } } },
    { "v2 PLT call, far slot", elfv2, { "-shared" }, v2_plt_calls, shared_far_plt,
      { { ".plt_call.g", 6, TOC16_HA, "" }, { ".plt_call.g", 10, TOC16_LO_DS, "" } } },
    // std r2,40(r1); ld r12 and, after mtctr, ld r2 from the descriptor.
    { "v1 PLT call", elfv1, { "-m", "elf64ppc", "-shared" }, v1_plt_call, shared_script,
      { { ".plt_call.g", 6, TOC16_DS, "" }, { ".plt_call.g", 14, TOC16_DS, "" },
        { "__glink_PLTresolve", -8, REL64, "" } } },
    // std r2,40(r1); addis r11,r2; ld r12 and ld r2 from r11.
    { "v1 PLT call, far slot", elfv1, { "-m", "elf64ppc", "-shared" }, v1_plt_call, shared_far_plt,
      { { ".plt_call.g", 6, TOC16_HA, "" }, { ".plt_call.g", 10, TOC16_LO_DS, "" },
        { ".plt_call.g", 18, TOC16_LO_DS, "" } } },
    // std r2,40(r1); ld r12,off(r2); addi r2,r2,off: the later loads of
    // the descriptor go through the moved r2 and keep no relocation.
    { "v1 PLT call, slot at a 64 KiB edge", elfv1, { "-m", "elf64ppc", "-shared" }, v1_plt_call, shared_edge_plt,
      { { ".plt_call.g", 6, TOC16_DS, "" }, { ".plt_call.g", 10, TOC16, "" } } },
  };
  expect_kept_relocs (cases);
}
} // namespace
