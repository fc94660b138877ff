// The PowerPC relocation descriptions: every row of both tables found by
// type number, name and format-neutral code, the messages for types and
// codes without a row, and the special functions on the generic relocation
// path (final link and relocatable output).
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ppc-test-support.h"

namespace
{
// Copies the name and folds it to lower case, so that a test can ask for a row under a spelling
// that differs from the table's.
std::string
lower (const char *name)
{
  std::string s (name);
  // tolower is defined for unsigned char values and EOF, so each char is cast first; a negative
  // char passed directly would be undefined behaviour.
  for (char &c : s)
    c = (char) tolower ((unsigned char) c);
  return s;
}

// A section of FILE with contents in a buffer of the test, placed in the
// output at VMA + OFFSET.
struct placed_section
{
  asection *section;
  std::vector<oxel_byte> data;

  // The section belongs to FILE, while its bytes live in this object's vector. The handlers get
  // the buffer separately through apply, so the object has to outlive every use of its contents.
  placed_section (oxel *file, const char *name, size_t size, oxel_vma vma, oxel_vma offset = 0)
    : data (size, 0)
  {
    section = oxel_add_section_with_flags (file, name, ALLOC | LOAD | CODE | CONTENTS);
    section->size = size;
    section->vma = vma;
    // The section serves as its own output section, so the final address of a byte is vma +
    // offset_in_output + its offset. With vma 0x100000 and offset 0x20, the byte at 4 lies at
    // 0x100024.
    section->output_section = section;
    section->offset_in_output = offset;
  }
};

// The symbol is created by FILE's own target vector, which is what allows a test to cast it to
// elf_symbol later. The name is a borrowed pointer: a caller that replaces it must keep the new
// string alive as long as the symbol is used.
asymbol *
make_symbol (oxel *file, asection *section, oxel_vma value, flagword flags = SYMBOL_GLOBAL)
{
  asymbol *s = file->vector->new_symbol (file);
  s->name = "target";
  s->section = section;
  s->value = value;
  s->flags = flags;
  return s;
}

// Applies one relocation through the generic path and answers its status.
oxel_reloc_status_type
apply (oxel *file, placed_section &p, const reloc_howto_type *howto, oxel_vma address, asymbol *symbol,
       oxel_vma addend, oxel *output = nullptr, char **message = nullptr)
{
  // A fresh entry is built for each call, so changes a handler makes to its address or addend are
  // lost on return. Tests that check those changes build the entry themselves and call the handler
  // directly.
  arelent entry {};
  // The entry reaches its symbol through a pointer to a slot, not directly; the one-element array
  // is that slot and has to live until the call returns.
  asymbol *slot[1] = {symbol};
  entry.symbol_slot = slot;
  entry.address = address;
  entry.addend = addend;
  entry.howto = howto;
  // Callers that do not care about the message still hand the relocation code a valid place to
  // store one.
  char *ignored = nullptr;
  oxel_reloc_status_type status
    = oxel_relocate_entry (file, &entry, p.data.data (), p.section, output, message ? message : &ignored);
  return status;
}

// Reads the word as big-endian whatever the host's byte order, matching the oxel_store_be32 calls
// that set up the instructions.
uint32_t
word_at (const placed_section &p, size_t offset)
{
  return (uint32_t) oxel_load_be32 (p.data.data () + offset);
}
}

// ---------------------------------------------------------------------------
// 64-bit table.

TEST (ppc64_relocs, every_row_by_number_name_and_info_word)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  ASSERT_NE (f.get (), nullptr);
  // The count is pinned so that adding or dropping a row shows up here; the scan over type numbers
  // further down must arrive at the same 162.
  EXPECT_EQ (std::size (oxel_ppc64_reloc_descriptions), 162u);
  for (const reloc_howto_type &r : oxel_ppc64_reloc_descriptions)
    {
      SCOPED_TRACE (r.howto_name);
      EXPECT_EQ (strncmp (r.howto_name, "R_PPC64_", 8), 0);
      // The lookups are compared by address, not by content. Two rows with the same type number or
      // name would therefore fail for at least one of them.
      EXPECT_EQ (ppc64_howto_for_type (r.howto_type), &r);
      EXPECT_EQ (ppc64_elf_howto_by_name (f.get (), r.howto_name), &r);
      // The backend lookup above gets the exact spelling and the generic entry point gets lower
      // case, so one pass covers both the dispatch through the target vector and case-insensitive
      // matching.
      EXPECT_EQ (oxel_find_howto_by_name (f.get (), lower (r.howto_name).c_str ()), &r);
      // The symbol index in the high half does not disturb the type.
      Elf_Internal_Rela rela {0x10, (uint64_t (7) << 32) | r.howto_type, 0};
      arelent entry {};
      EXPECT_TRUE (ppc64_elf_rela_to_howto (f.get (), &entry, &rela));
      EXPECT_EQ (entry.howto, &r);
      EXPECT_EQ (r.pc_offset_included, r.pc_relative);
      // A zero source mask means that no addend is taken from the section contents; it comes from
      // the relocation entry, as RELA relocations require.
      EXPECT_EQ (r.source_mask, 0u);
    }
}

TEST (ppc64_relocs, rows_of_each_shape)
{
  struct row
  {
    unsigned type;
    unsigned size, bits, shift;
    complain_overflow rule;
    bool pc;
    uint64_t mask;
    oxel_reloc_special special;
  };
  // One row for each distinct combination of size, shift, mask and handler. The masks show split
  // fields: 0x1fffc1 is 0xffc1 plus the five bits 0x3e moved up by 15, and 0x3ffff0000ffff is 18
  // bits in the prefix word plus 16 in the suffix, 34 in all.
  const row rows[] = {
    {R_PPC64_ADDR24, 4, 26, 0, OVERFLOW_BITFIELD, false, 0x3fffffc, oxel_elf_default_reloc_special},
    {R_PPC64_ADDR16_HA, 2, 16, 16, OVERFLOW_SIGNED, false, 0xffff, ppc64_special_ha},
    {R_PPC64_ADDR14_BRNTAKEN, 4, 16, 0, OVERFLOW_SIGNED, false, 0xfffc, ppc64_special_branch_hint},
    {R_PPC64_REL24_P9NOTOC, 4, 26, 0, OVERFLOW_SIGNED, true, 0x3fffffc, ppc64_special_branch},
    {R_PPC64_GOT_TPREL16_HA, 2, 16, 16, OVERFLOW_SIGNED, false, 0xffff, ppc_elf_refuse_reloc},
    {R_PPC64_JMP_IREL, 0, 0, 0, OVERFLOW_NONE, false, 0, ppc_elf_refuse_reloc},
    {R_PPC64_SECTOFF_HA, 2, 16, 16, OVERFLOW_SIGNED, false, 0xffff, ppc64_special_sectoff_ha},
    {R_PPC64_REL30, 4, 30, 2, OVERFLOW_NONE, true, 0xfffffffc, oxel_elf_default_reloc_special},
    {R_PPC64_TOC16_HA, 2, 16, 16, OVERFLOW_SIGNED, false, 0xffff, ppc64_special_toc_ha},
    {R_PPC64_TOC, 8, 64, 0, OVERFLOW_NONE, false, ~uint64_t (0), ppc64_special_toc64},
    {R_PPC64_TOC16_LO_DS, 2, 16, 0, OVERFLOW_NONE, false, 0xfffc, ppc64_special_toc},
    {R_PPC64_ADDR16_HIGHESTA, 2, 16, 48, OVERFLOW_NONE, false, 0xffff, ppc64_special_ha},
    {R_PPC64_REL16DX_HA, 4, 16, 16, OVERFLOW_SIGNED, true, 0x1fffc1, ppc64_special_ha},
    {R_PPC64_D34_HA30, 8, 34, 34, OVERFLOW_NONE, false, 0x3ffff0000ffff, ppc64_special_prefix},
    {R_PPC64_PCREL28, 8, 28, 0, OVERFLOW_SIGNED, true, 0xfff0000ffff, ppc64_special_prefix},
    {R_PPC64_ADDR16_HIGHESTA34, 2, 16, 50, OVERFLOW_NONE, false, 0xffff, ppc64_special_ha},
    {R_PPC64_GNU_VTENTRY, 0, 0, 0, OVERFLOW_NONE, false, 0, nullptr},
  };
  for (const row &w : rows)
    {
      const reloc_howto_type *r = ppc64_howto_for_type (w.type);
      // This has to be fatal, because the trace on the next line already reads the row's name.
      ASSERT_NE (r, nullptr) << w.type;
      SCOPED_TRACE (r->howto_name);
      EXPECT_EQ (r->field_size, w.size);
      EXPECT_EQ (r->field_bits, w.bits);
      EXPECT_EQ (r->right_shift, w.shift);
      EXPECT_EQ (r->overflow_rule, w.rule);
      EXPECT_EQ (r->pc_relative, w.pc);
      EXPECT_EQ (r->destination_mask, w.mask);
      EXPECT_EQ (r->special_handler, w.special);
    }
}

TEST (ppc64_relocs, types_without_a_row_are_refused)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec, "gap.o");
  unsigned rows = 0;
  // The scan runs past 255 because an ELF64 info word keeps its type in 32 bits: larger numbers
  // must be refused, not cut down to a byte.
  for (unsigned type = 0; type < 300; type++)
    {
      Elf_Internal_Rela rela {0, type, 0};
      arelent entry {};
      // A new capture for each type makes the count of one line below apply to this type alone.
      captured_messages messages;
      // Clearing the error first keeps the code left behind by the previous refused type from
      // satisfying the check for this one.
      oxel_set_error (OXEL_ERROR_NONE);
      bool ok = ppc64_elf_rela_to_howto (f.get (), &entry, &rela);
      if (ok)
        {
          rows++;
          continue;
        }
      EXPECT_EQ (entry.howto, ppc64_howto_for_type (type));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      char expected[64];
      // The number is printed in hexadecimal, so type 18 must give "gap.o: unsupported relocation
      // type 0x12".
      snprintf (expected, sizeof expected, "gap.o: unsupported relocation type %#x", type);
      ASSERT_EQ (messages.lines ().size (), 1u);
      EXPECT_EQ (messages.lines ()[0], expected);
    }
  // As many accepted numbers as table rows: together with the row-by-row test, this shows that no
  // number outside the table is accepted.
  EXPECT_EQ (rows, 162u);
  // Neighbours of the holes are fine; the holes are not.
  for (unsigned type : {17u, 19u, 124u, 128u})
    EXPECT_NE (ppc64_howto_for_type (type), nullptr) << type;
  for (unsigned type : {18u, 23u, 32u, 125u, 126u, 127u, 255u})
    EXPECT_EQ (ppc64_howto_for_type (type), nullptr) << type;
}

TEST (ppc64_relocs, lookup_by_code)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec, "codes.o");
  struct row
  {
    oxel_reloc_code_real_type code;
    const char *name;
  };
  // Several codes may lead to one row, as OXEL_RELOC_64 and OXEL_RELOC_CTOR do. Some plain 16-bit
  // GOT codes lead to the DS row, whose field leaves the low two bits of the instruction alone.
  const row rows[] = {
    {OXEL_RELOC_64, "R_PPC64_ADDR64"},
    {OXEL_RELOC_CTOR, "R_PPC64_ADDR64"},
    {OXEL_RELOC_32, "R_PPC64_ADDR32"},
    {OXEL_RELOC_HI16_S, "R_PPC64_ADDR16_HA"},
    {OXEL_RELOC_LO16_PCREL, "R_PPC64_REL16_LO"},
    {OXEL_RELOC_HI16_S_GOTOFF, "R_PPC64_GOT16_HA"},
    {OXEL_RELOC_32_PLTOFF, "R_PPC64_PLT32"},
    {OXEL_RELOC_HI16_S_BASEREL, "R_PPC64_SECTOFF_HA"},
    {OXEL_RELOC_PPC_B26, "R_PPC64_REL24"},
    {OXEL_RELOC_PPC_BA16_BRNTAKEN, "R_PPC64_ADDR14_BRNTAKEN"},
    {OXEL_RELOC_PPC_TLS, "R_PPC64_TLS"},
    {OXEL_RELOC_PPC64_TLS_PCREL, "R_PPC64_TLS"},
    {OXEL_RELOC_PPC_DTPMOD, "R_PPC64_DTPMOD64"},
    {OXEL_RELOC_PPC_GOT_TPREL16, "R_PPC64_GOT_TPREL16_DS"},
    {OXEL_RELOC_PPC_GOT_DTPREL16_LO, "R_PPC64_GOT_DTPREL16_LO_DS"},
    {OXEL_RELOC_PPC64_HIGHEST_S, "R_PPC64_ADDR16_HIGHESTA"},
    {OXEL_RELOC_PPC64_REL24_P9NOTOC, "R_PPC64_REL24_P9NOTOC"},
    {OXEL_RELOC_PPC64_GOT_DTPREL_PCREL34, "R_PPC64_GOT_DTPREL_PCREL34"},
    {OXEL_RELOC_VTABLE_ENTRY, "R_PPC64_GNU_VTENTRY"},
  };
  for (const row &w : rows)
    {
      const reloc_howto_type *r = oxel_find_howto_by_code (f.get (), w.code);
      ASSERT_NE (r, nullptr) << oxel_reloc_code_label (w.code);
      EXPECT_STREQ (r->howto_name, w.name) << oxel_reloc_code_label (w.code);
    }

  // Every code either has its row or is refused with the message.
  unsigned mapped = 0;
  // Code 0 is left out, and OXEL_RELOC_CODE_COUNT is the exclusive end of the range.
  for (unsigned code = 1; code < OXEL_RELOC_CODE_COUNT; code++)
    {
      captured_messages messages;
      const reloc_howto_type *r = ppc64_elf_howto_by_code (f.get (), oxel_reloc_code_real_type (code));
      if (r != nullptr)
        mapped++;
      else
        {
          ASSERT_EQ (messages.lines ().size (), 1u) << code;
          char expected[64];
          snprintf (expected, sizeof expected, "codes.o: unsupported relocation type %#x", code);
          EXPECT_EQ (messages.lines ()[0], expected);
          EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
        }
    }
  // Fewer than the 162 rows, so some rows have no generic code and are found by number or name
  // alone. A new mapping has to raise this count.
  EXPECT_EQ (mapped, 149u);
  captured_messages messages;
  // The message for a refused code prints the value of the code itself, here 455 or 0x1c7, and not
  // an ELF type number. Renumbering the codes changes this string.
  EXPECT_EQ (ppc64_elf_howto_by_code (f.get (), OXEL_RELOC_PPC_JMP_SLOT), nullptr);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_EQ (messages.lines ()[0], "codes.o: unsupported relocation type 0x1c7");
}

TEST (ppc64_relocs, obsolete_names_warn_and_find_their_replacement)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  captured_messages messages;
  const reloc_howto_type *r = ppc64_elf_howto_by_name (f.get (), "R_PPC64_GOT_TPREL34");
  ASSERT_NE (r, nullptr);
  EXPECT_STREQ (r->howto_name, "R_PPC64_GOT_TPREL_PCREL34");
  // The old name is matched without regard to case too. The warning repeats the caller's spelling
  // but gives the replacement as the table writes it.
  EXPECT_EQ (ppc64_elf_howto_by_name (f.get (), "r_ppc64_got_tlsgd34"), ppc64_howto_for_type (R_PPC64_GOT_TLSGD_PCREL34));
  ASSERT_EQ (messages.lines ().size (), 2u);
  EXPECT_EQ (messages.lines ()[0], "warning: R_PPC64_GOT_TPREL_PCREL34 should be used rather than R_PPC64_GOT_TPREL34");
  EXPECT_EQ (messages.lines ()[1], "warning: R_PPC64_GOT_TLSGD_PCREL34 should be used rather than r_ppc64_got_tlsgd34");
  // Unlike an unknown type or code, an unknown name is a quiet miss: the result is null, the error
  // stays as it was and no third line joins the two warnings.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (ppc64_elf_howto_by_name (f.get (), "R_PPC64_NOSUCH"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  EXPECT_EQ (messages.lines ().size (), 2u);
}

TEST (ppc64_relocs, which_types_stay_dynamic)
{
  oxel_link_info shared {};
  shared.output_kind = OXEL_OUTPUT_SHARED;
  oxel_link_info pie {};
  pie.output_kind = OXEL_OUTPUT_PIE;
  // Distances from the place or from the TOC do not change when the whole module is loaded
  // elsewhere, so these types are settled at link time for both kinds of output.
  for (unsigned type : {R_PPC64_REL32, R_PPC64_REL30, R_PPC64_REL64, R_PPC64_TOC16, R_PPC64_TOC16_LO_DS})
    {
      EXPECT_FALSE (ppc64_reloc_needs_dynamic (&shared, type)) << type;
      EXPECT_FALSE (ppc64_reloc_needs_dynamic (&pie, type)) << type;
    }
  // Offsets from the thread pointer are fixed at link time for the main program,
  // position-independent or not. A shared library's TLS block gets its place at run time, so there
  // the relocation has to stay.
  for (unsigned type : {R_PPC64_TPREL16, R_PPC64_TPREL64, R_PPC64_TPREL16_HIGHA, R_PPC64_TPREL34})
    {
      EXPECT_TRUE (ppc64_reloc_needs_dynamic (&shared, type)) << type;
      EXPECT_FALSE (ppc64_reloc_needs_dynamic (&pie, type)) << type;
    }
  // REL24 belongs to this group although it is pc-relative, so pc_relative in the row cannot stand
  // in for this predicate.
  for (unsigned type : {R_PPC64_ADDR64, R_PPC64_ADDR16_HA, R_PPC64_DTPREL64, R_PPC64_REL24})
    EXPECT_TRUE (ppc64_reloc_needs_dynamic (&pie, type)) << type;
}

// ---------------------------------------------------------------------------
// 64-bit special functions on the generic path.

TEST (ppc64_relocs, generic_path_high_adjusted_and_branch_hints)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  placed_section text (f.get (), ".text", 16, 0x10000);

  // The low half 0x8000 is negative when sign-extended: the high half
  // grows by one.
  asymbol *value = make_symbol (f.get (), &oxel_abs_section, 0x12348000);
  // (0x12348000 + 0x8000) >> 16 is 0x1235. An instruction that then adds the sign-extended low
  // half, -0x8000, gets back to 0x12348000.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_ADDR16_HA), 2, value, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be16 (text.data.data () + 2), 0x1235u);
  // The same value shifted by 48 leaves nothing, since the carry out of the low half stops far
  // below bit 48.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_ADDR16_HIGHESTA), 6, value, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be16 (text.data.data () + 6), 0u);

  // bdnz tests only the counter: the "t" hint bit and the taken bit are
  // set; a branch on a condition bit gets the "a" hint bit.
  asymbol *near = make_symbol (f.get (), text.section, 0x8);
  // 0x42000000 has BO 10000. The hint bits turn it into 11001, and the displacement is 0x10008 -
  // 0x10000 = 8.
  oxel_store_be32 (0x42000000, text.data.data () + 0);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL14_BRTAKEN), 0, near, 0), RELOC_OK);
  EXPECT_EQ (word_at (text, 0), 0x42000000u | 0x1000000 | 0x200000 | 0x8);
  // The taken bit is already set in this word, so the test shows that the not-taken type clears
  // it: BO goes from 01101 to 01110. With the displacement 0x10008 - 0x10004 = 4 the word becomes
  // 0x41c20004.
  oxel_store_be32 (0x41a20000 | 0x200000, text.data.data () + 4);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL14_BRNTAKEN), 4, near, 0), RELOC_OK);
  EXPECT_EQ (word_at (text, 4), (0x41a20000u | 0x400000 | 0x4) & ~0x200000u);
  // An unconditional bc keeps its BO field.
  oxel_store_be32 (0x42800000, text.data.data () + 8);
  // BO 10100 branches always and has no room for a hint. The displacement from offset 8 to the
  // symbol at 8 is zero as well, so the whole word stays the same.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL14_BRTAKEN), 8, near, 0), RELOC_OK);
  EXPECT_EQ (word_at (text, 8), 0x42800000u);
  // The field must lie in the section.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL14_BRTAKEN), 14, near, 0),
             RELOC_OUT_OF_RANGE);
}

TEST (ppc64_relocs, generic_path_call_enters_elfv2_definition_at_its_local_entry)
{
  ppc_detached caller (&oxel_elf64_powerpc_freebsd_vec, "caller.o");
  ppc_detached callee (&oxel_elf64_powerpc_freebsd_vec, "callee.o");
  // ABI version 2 in the callee's header flags gives the local entry bits of st_other their
  // meaning.
  callee.elf ()->file_header.e_flags = 2;
  placed_section text (caller.get (), ".text", 8, 0x10000);
  placed_section other (callee.get (), ".text", 16, 0x20000);

  // The callee's definition is found by name among its output symbols
  // (the first of that name); its st_other puts the local entry 8 bytes in.
  std::vector<std::string> names;
  // All names are stored before any pointer to them is taken. Growing the vector later could move
  // the strings and leave the symbols with dangling names.
  for (int i = 0; i < 1000; i++)
    names.push_back ("filler" + std::to_string (i));
  std::vector<asymbol *> outputs;
  for (const std::string &name : names)
    {
      outputs.push_back (make_symbol (callee.get (), other.section, 4));
      outputs.back ()->name = name.c_str ();
    }
  // Makes a definition called "callee" at the start of the callee's section, with the given
  // st_other. The cast relies on the ELF target vector allocating an elf_symbol.
  auto named = [&] (unsigned st_other) {
    asymbol *s = make_symbol (callee.get (), other.section, 0);
    s->name = "callee";
    reinterpret_cast<elf_symbol *> (s)->internal.st_other = (uint8_t) st_other;
    return s;
  };
  // The value 3 stands for a local entry 8 bytes in, and the 4 of the later duplicate for 16.
  // Taking the last match instead of the first would give 0x20010 as the target.
  outputs.insert (outputs.begin () + 500, named (3 << STO_PPC64_LOCAL_BIT));
  outputs.push_back (named (4 << STO_PPC64_LOCAL_BIT));
  // The file borrows the vector's storage, so nothing may be added to outputs after this point.
  callee.get ()->output_symbols = outputs.data ();
  callee.get ()->symbol_count = (uint32_t) outputs.size ();

  // The reference carries st_other 0 and is not in the output list, so the 8 bytes can come only
  // from the definition found by name.
  asymbol *reference = named (0);
  oxel_store_be32 (0x48000001, text.data.data ());
  EXPECT_EQ (apply (caller.get (), text, ppc64_howto_for_type (R_PPC64_REL24), 0, reference, 0), RELOC_OK);
  // The branch goes from 0x10000 to 0x20008, a distance of 0x10008, which makes the word
  // 0x48010009.
  EXPECT_EQ (word_at (text, 0), 0x48000001u | (0x20000 + 8 - 0x10000));
  // A name the callee does not list keeps the symbol's own st_other.
  reference->name = "elsewhere";
  oxel_store_be32 (0x48000001, text.data.data () + 4);
  EXPECT_EQ (apply (caller.get (), text, ppc64_howto_for_type (R_PPC64_REL24), 4, reference, 0), RELOC_OK);
  // Without a match the call goes to 0x20000 itself: 0x20000 - 0x10004 is 0xfffc, and with the
  // link bit the word is 0x4800fffd.
  EXPECT_EQ (word_at (text, 4), 0x48000001u | (0x20000 - 0x10004));
  // The list is detached before the local vector is destroyed, so that the file, which is
  // destroyed later, does not keep a dangling pointer.
  callee.get ()->output_symbols = nullptr;
  callee.get ()->symbol_count = 0;
}

TEST (ppc64_relocs, generic_path_dx_toc_and_prefixed_forms)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  placed_section text (f.get (), ".text", 32, 0x10000000);

  // addpcis: the high-adjusted distance scattered over the DX fields.
  asymbol *far = make_symbol (f.get (), &oxel_abs_section, 0x10000000ULL + 0x7654c000);
  oxel_store_be32 (0x4c600004, text.data.data ());
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL16DX_HA), 0, far, 0), RELOC_OK);
  // (0x7654c000 + 0x8000) >> 16 is 0x7655. Its bits under 0xffc1 stay in place as 0x7641, and the
  // five bits 0x14 move up to 0xa0000, which gives the word 0x4c6a7645.
  uint32_t d = 0x7655;
  EXPECT_EQ (word_at (text, 0), 0x4c600004u | (d & 0xffc1) | ((d & 0x3e) << 15));
  // This distance has the high half 0x8000, one more than the largest signed 16-bit value, 0x7fff.
  asymbol *too_far = make_symbol (f.get (), &oxel_abs_section, 0x10000000ULL + 0x80000000);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_REL16DX_HA), 0, too_far, 0), RELOC_OVERFLOW);

  // TOC-relative fields count from the TOC pointer, 0x8000 past the base.
  ppc_elf_set_gp (f.get (), 0x10010000);
  asymbol *data = make_symbol (f.get (), &oxel_abs_section, 0x10012340);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_TOC16_LO), 6, data, 0), RELOC_OK);
  // The TOC pointer is 0x10018000, so the distance is -0x5cc0, whose low 16 bits are 0xa340.
  EXPECT_EQ (oxel_load_be16 (text.data.data () + 6), (0x12340u - 0x8000) & 0xffff);
  // This type stores the TOC pointer itself, 0x10010000 + 0x8000; the value of the symbol does not
  // enter into the result.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_TOC), 8, data, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be64 (text.data.data () + 8), 0x10018000u);

  // A 34-bit displacement: bits 16-33 in the prefix, 0-15 in the suffix.
  oxel_store_be32 (0x04000000, text.data.data () + 16);
  oxel_store_be32 (0x38600000, text.data.data () + 20);
  asymbol *wide = make_symbol (f.get (), &oxel_abs_section, 0x123456789);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_D34), 16, wide, 0), RELOC_OK);
  // 0x123456789 >> 16 is 0x12345 for the prefix, and the low half 0x6789 goes to the suffix. The
  // opcode bits of both words must survive.
  EXPECT_EQ (word_at (text, 16), 0x04000000u | 0x12345);
  EXPECT_EQ (word_at (text, 20), 0x38600000u | 0x6789);
  // 0x200000000 is 2 to the 33rd, one past the largest signed 34-bit value.
  asymbol *wider = make_symbol (f.get (), &oxel_abs_section, 0x200000000);
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_D34), 16, wider, 0), RELOC_OVERFLOW);
  // The field is eight bytes wide, so at offset 28 it would end at 36 in a section of 32 bytes.
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_D34), 28, wide, 0), RELOC_OUT_OF_RANGE);
}

TEST (ppc64_relocs, generic_path_refuses_link_only_types_and_moves_in_relocatable_output)
{
  ppc_detached f (&oxel_elf64_powerpc_freebsd_vec);
  placed_section text (f.get (), ".text", 8, 0, 0x40);
  asymbol *target = make_symbol (f.get (), text.section, 4);
  // Starting from null lets the check after the call show that the handler stored a message.
  char *message = nullptr;
  EXPECT_EQ (apply (f.get (), text, ppc64_howto_for_type (R_PPC64_GOT16), 2, target, 0, nullptr, &message),
             RELOC_DANGEROUS);
  ASSERT_NE (message, nullptr);
  EXPECT_STREQ (message, "generic linker can't handle R_PPC64_GOT16");

  // Relocatable output: the entry moves with its section; nothing else.
  arelent entry {};
  asymbol *slot[1] = {target};
  entry.symbol_slot = slot;
  entry.address = 2;
  entry.addend = 0x10;
  entry.howto = ppc64_howto_for_type (R_PPC64_TOC16_HA);
  // Passing an output file selects the relocatable case. The handler is called directly so that
  // the entry can be inspected: the address becomes 2 + 0x40, and no TOC pointer is taken off the
  // addend, since that is left to the final link.
  EXPECT_EQ (ppc64_special_toc_ha (f.get (), &entry, target, text.data.data (), text.section, f.get (), &message),
             RELOC_OK);
  EXPECT_EQ (entry.address, 0x42u);
  EXPECT_EQ (entry.addend, 0x10u);
}

// ---------------------------------------------------------------------------
// 32-bit table.

TEST (ppc32_relocs, every_row_by_number_name_and_info_word)
{
  ppc_detached f (&oxel_elf32_powerpc_vec);
  ASSERT_NE (f.get (), nullptr);
  EXPECT_EQ (std::size (oxel_ppc32_reloc_descriptions), 107u);
  for (const reloc_howto_type &r : oxel_ppc32_reloc_descriptions)
    {
      SCOPED_TRACE (r.howto_name);
      EXPECT_EQ (strncmp (r.howto_name, "R_PPC_", 6), 0);
      EXPECT_EQ (ppc_howto_for_type (r.howto_type), &r);
      EXPECT_EQ (oxel_find_howto_by_name (f.get (), r.howto_name), &r);
      // Here the backend gets the lower-case name and the generic entry point the exact one, the
      // reverse of the 64-bit test.
      EXPECT_EQ (ppc_elf_howto_by_name (f.get (), lower (r.howto_name).c_str ()), &r);
      // ELF32 keeps the type in the low eight bits of the info word and the symbol index above
      // them, so symbol 5 is shifted by 8 and not by 32.
      Elf_Internal_Rela rela {0, (5u << 8) | r.howto_type, 0};
      arelent entry {};
      EXPECT_TRUE (ppc_elf_rela_to_howto (f.get (), &entry, &rela));
      EXPECT_EQ (entry.howto, &r);
    }
  // Only the low eight bits of the info word are the type.
  Elf_Internal_Rela rela {0, 0x1ff, 0};
  arelent entry {};
  // 0x1ff is symbol 1 with type 0xff, so the row for 255 must be found, not a refusal of 511.
  EXPECT_TRUE (ppc_elf_rela_to_howto (f.get (), &entry, &rela));
  EXPECT_STREQ (entry.howto->howto_name, "R_PPC_TOC16");
  EXPECT_EQ (ppc_elf_howto_by_name (f.get (), "R_PPC_EMB_MRKREF"), nullptr);
}

TEST (ppc32_relocs, types_without_a_row_and_telling_rows)
{
  ppc_detached f (&oxel_elf32_powerpc_vec, "small.o");
  unsigned rows = 0;
  // 256 numbers cover every type an ELF32 info word can hold.
  for (unsigned type = 0; type < 256; type++)
    {
      Elf_Internal_Rela rela {0, type, 0};
      arelent entry {};
      captured_messages messages;
      if (ppc_elf_rela_to_howto (f.get (), &entry, &rela))
        {
          rows++;
          continue;
        }
      EXPECT_EQ (entry.howto, nullptr);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      char expected[64];
      snprintf (expected, sizeof expected, "small.o: unsupported relocation type %#x", type);
      ASSERT_EQ (messages.lines ().size (), 1u);
      EXPECT_EQ (messages.lines ()[0], expected);
    }
  EXPECT_EQ (rows, 107u);
  EXPECT_EQ (ppc_howto_for_type (37), nullptr);

  const reloc_howto_type *rel14 = ppc_howto_for_type (R_PPC_REL14_BRTAKEN);
  // The field counts 16 bits because the displacement is in bytes; the mask 0xfffc leaves out the
  // low two, which belong to other parts of the instruction.
  EXPECT_EQ (rel14->field_bits, 16u);
  EXPECT_EQ (rel14->destination_mask, 0xfffcu);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_PLTREL24)->destination_mask, 0x3fffffcu);
  // The VLE masks are split fields: 0x3e007ff and 0x1f07ff each hold 5 + 11 = 16 bits at different
  // places, and 0x1f7fff holds 5 + 15 = 20.
  EXPECT_EQ (ppc_howto_for_type (R_PPC_VLE_HA16D)->destination_mask, 0x3e007ffu);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_VLE_SDAREL_LO16A)->destination_mask, 0x1f07ffu);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_VLE_ADDR20)->destination_mask, 0x1f7fffu);
  // The byte distance is halved before it is stored, as VLE branch targets are aligned to two
  // bytes.
  EXPECT_EQ (ppc_howto_for_type (R_PPC_VLE_REL8)->right_shift, 1u);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_16DX_HA)->special_handler, ppc_elf_ha_adjust_reloc);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_SDAREL16)->special_handler, ppc_elf_refuse_reloc);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_GNU_VTINHERIT)->special_handler, nullptr);
  EXPECT_EQ (ppc_howto_for_type (R_PPC_ADDR32)->overflow_rule, OVERFLOW_NONE);
}

TEST (ppc32_relocs, lookup_by_code)
{
  ppc_detached f (&oxel_elf32_powerpc_vec);
  struct row
  {
    oxel_reloc_code_real_type code;
    const char *name;
  };
  // The 32-bit table has no DS rows, so 64-bit DS codes fall back to the plain 16-bit row, as
  // OXEL_RELOC_PPC64_ADDR16_LO_DS does to R_PPC_ADDR16_LO.
  const row rows[] = {
    {OXEL_RELOC_CTOR, "R_PPC_ADDR32"},
    {OXEL_RELOC_32, "R_PPC_ADDR32"},
    {OXEL_RELOC_PPC64_ADDR16_LO_DS, "R_PPC_ADDR16_LO"},
    {OXEL_RELOC_HI16_S, "R_PPC_ADDR16_HA"},
    {OXEL_RELOC_PPC_B26, "R_PPC_REL24"},
    {OXEL_RELOC_24_PLT_PCREL, "R_PPC_PLTREL24"},
    {OXEL_RELOC_GPREL16, "R_PPC_SDAREL16"},
    {OXEL_RELOC_PPC64_TOC16_DS, "R_PPC_TOC16"},
    {OXEL_RELOC_PPC_TOC16, "R_PPC_TOC16"},
    {OXEL_RELOC_PPC_LOCAL24PC, "R_PPC_LOCAL24PC"},
    {OXEL_RELOC_PPC_VLE_SDAREL_HA16D, "R_PPC_VLE_SDAREL_HA16D"},
    {OXEL_RELOC_PPC_GOT_DTPREL16_HA, "R_PPC_GOT_DTPREL16_HA"},
    {OXEL_RELOC_PPC64_DTPREL16_LO_DS, "R_PPC_DTPREL16_LO"},
    {OXEL_RELOC_PPC_TPREL, "R_PPC_TPREL32"},
    {OXEL_RELOC_VTABLE_INHERIT, "R_PPC_GNU_VTINHERIT"},
  };
  for (const row &w : rows)
    {
      const reloc_howto_type *r = oxel_find_howto_by_code (f.get (), w.code);
      ASSERT_NE (r, nullptr) << oxel_reloc_code_label (w.code);
      EXPECT_STREQ (r->howto_name, w.name);
    }
  // Codes without a row answer nothing, and say nothing.
  captured_messages messages;
  unsigned mapped = 0;
  for (unsigned code = 1; code < OXEL_RELOC_CODE_COUNT; code++)
    mapped += ppc_elf_howto_by_code (f.get (), oxel_reloc_code_real_type (code)) != nullptr;
  // More codes than the 107 rows, which is possible because several codes share a row, as the two
  // TOC16 codes above do.
  EXPECT_EQ (mapped, 112u);
  EXPECT_EQ (ppc_elf_howto_by_code (f.get (), OXEL_RELOC_PPC_EMB_RELST_HA), nullptr);
  EXPECT_EQ (ppc_elf_howto_by_code (f.get (), OXEL_RELOC_PPC_JMP_SLOT), nullptr);
  // The 64-bit lookup reports each refused code; this one leaves the report to its caller.
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST (ppc32_relocs, generic_path_special_functions)
{
  ppc_detached f (&oxel_elf32_powerpc_vec);
  placed_section text (f.get (), ".text", 8, 0x100000, 0x20);
  asymbol *value = make_symbol (f.get (), &oxel_abs_section, 0x1234fff0);
  // (0x1234fff0 + 0x8000) >> 16 is 0x1235.
  EXPECT_EQ (apply (f.get (), text, ppc_howto_for_type (R_PPC_ADDR16_HA), 2, value, 0), RELOC_OK);
  EXPECT_EQ (oxel_load_be16 (text.data.data () + 2), 0x1235u);

  // addpcis: the high half of the distance, adjusted, in the DX fields; the
  // other bits of the word stay.
  oxel_store_be32 (0x4c600004 | 0x1fffc1, text.data.data () + 4);
  // 0x100024 is the address of the instruction: the section's 0x100000, its output offset 0x20 and
  // the entry's offset 4. Leaving out any of them would change the distance.
  asymbol *far = make_symbol (f.get (), &oxel_abs_section, 0x100024ULL + 0x4321c000);
  EXPECT_EQ (apply (f.get (), text, ppc_howto_for_type (R_PPC_REL16DX_HA), 4, far, 0), RELOC_OK);
  // (0x4321c000 + 0x8000) >> 16 is 0x4322, which scatters into 0x4300 and 0x110000 for the word
  // 0x4c714304. The DX bits were all set beforehand, so this also shows that the old field is
  // cleared before the new one goes in.
  uint32_t d = 0x4322;
  EXPECT_EQ (word_at (text, 4), 0x4c600004u | (d & 0xffc1) | ((d & 0x3e) << 15));
  // A distance whose high half does not fit in 16 signed bits is reported,
  // as on the 64-bit path.
  asymbol *too_far = make_symbol (f.get (), &oxel_abs_section, 0x100024ULL + 0x80000000);
  EXPECT_EQ (apply (f.get (), text, ppc_howto_for_type (R_PPC_REL16DX_HA), 4, too_far, 0), RELOC_OVERFLOW);

  char *message = nullptr;
  EXPECT_EQ (apply (f.get (), text, ppc_howto_for_type (R_PPC_GOT16), 2, value, 0, nullptr, &message),
             RELOC_DANGEROUS);
  EXPECT_STREQ (message, "generic linker can't handle R_PPC_GOT16");

  // Relocatable output moves the entry and keeps its addend.
  arelent entry {};
  asymbol *slot[1] = {value};
  entry.symbol_slot = slot;
  entry.address = 2;
  entry.addend = 0x44;
  entry.howto = ppc_howto_for_type (R_PPC_ADDR16_HA);
  // In relocatable output the handler works without a place for a message. The address moves by
  // the output offset, 2 + 0x20 = 0x22, and the high-half adjustment is left to the final link.
  EXPECT_EQ (ppc_elf_ha_adjust_reloc (f.get (), &entry, value, text.data.data (), text.section, f.get (), nullptr),
             RELOC_OK);
  EXPECT_EQ (entry.address, 0x22u);
  EXPECT_EQ (entry.addend, 0x44u);
}
