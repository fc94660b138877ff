// The PowerPC target's own directives (`.byte` strings, `.rodata`, `.lcomm`,
// `.localentry`, `.abiversion`, `.gnu_attribute`, `.tc`), its answers to the
// ELF `.section` directive, the `.PPC.EMB.apuinfo` note that records which
// auxiliary processing units (SPE, VLE, ...) the code uses, and the 64-bit
// TOC housekeeping before the symbol table is written.
//
// ELFv2 functions may have a local entry point a few instructions after the
// global one (skipping the TOC pointer set-up); `.localentry` records its
// distance in the top three bits of the symbol's st_other, and the linker
// sends local calls there.
#include <cstring>

#include "config/tc-ppc.h"
#include "oxel-link.h"
#include "state.h"
#include "tessa.h"

namespace
{

// Steps over at most one space; a tab or a second space stays at the cursor for the caller to
// meet.
void
skip_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

// Appends the low size bytes of value to the current section, so callers must have entered the
// right section first.
void
put_number (valueT value, int size)
{
  ppc_store_number (frag_reserve (static_cast<size_t> (size)), value, size);
}

// The local-entry code of st_other for a distance, or -1 when the distance
// has none.
int
local_entry_code (offsetT value)
{
  // 1 and 7 are codes in their own right, not byte distances, so they pass through before the
  // power-of-two search.
  if (value == 1 || value == 7)
    return static_cast<int> (value);
  int encoded = value < 4 ? 0 : value < 8 ? 2 : value < 16 ? 3 : value < 32 ? 4 : value < 64 ? 5 : 6;
  // The mask clears the values 1 and 2, so code 0 stands for distance 0 only. A distance of 16
  // picks code 4 and 1 << 4 matches; 12 picks code 3, whose 8 differs, giving -1. Anything over 64
  // also picks 6 and fails, as do negative distances.
  if (value != ((offsetT (1) << encoded) & 0xfc))
    return -1;
  return encoded;
}
}

// Returns the section flag for a target-specific letter. On -1 the caller finds the text in
// message, which points at a string literal and must not be freed; on success message is left
// untouched.
int64_t
ppc_section_letter (int letter, const char **message)
{
  if (letter == 'v')
    return static_cast<int64_t> (SHF_PPC_VLE);
  *message = "bad .section directive: want a,e,v,w,x,M,S,G,T in string";
  return -1;
}

// Compares by length as well as content, so text need not be null-terminated and a longer word
// starting with "ordered" does not match. -1 means the word is not a type known here.
int64_t
ppc_section_type_word (const char *text, size_t length)
{
  if (length == 7 && strncmp (text, "ordered", 7) == 0)
    return SHT_ORDERED;
  return -1;
}

flagword
ppc_section_flags (flagword flags, uint64_t, unsigned type)
{
  if (type == SHT_ORDERED)
    flags |= ALLOC | LOAD | SORT_ENTRIES;
  return flags;
}

void
ppc_mark_vle_section (segT section)
{
  oxel_elf_section_data (section)->this_hdr.sh_flags |= SHF_PPC_VLE;
}

void
ppc_byte_directive (int)
{
  skip_blank ();
  if (*tessa_run.reader.read_cursor != '"')
    {
      s_integer_data_directive (1);
      return;
    }
  ++tessa_run.reader.read_cursor;
  size_t count = 0;
  for (;;)
    {
      char c = *tessa_run.reader.read_cursor;
      // A semicolon normally ends a statement but is plain data inside the quotes. The other
      // statement ends still stop the loop, so a string without a closing quote cannot run into
      // the next line.
      if (is_end_of_statement (c) && c != ';')
        break;
      ++tessa_run.reader.read_cursor;
      if (c == '"')
        {
          // A doubled quote stands for one quote character: "a""b" stores the three bytes a, " and
          // b. A single quote closes the string.
          if (*tessa_run.reader.read_cursor != '"')
            break;
          ++tessa_run.reader.read_cursor;
        }
      frag_put_byte (static_cast<unsigned char> (c));
      ++count;
    }
  // An empty string emits nothing, so count keeps it from raising the warning.
  if (tessa_run.ppc_options.ppc_warn_476 != 0 && count != 0 && section_is_code (tessa_run.layout.now_seg))
    tessa_warning ("data in executable section");
  expect_end_of_statement ();
}

// Feeds the text ".rodata" to the general section directive as if it had been the operand in the
// source, then puts the real input back. The two input calls must stay paired, or reading would go
// on from the local buffer.
void
ppc_rodata_directive (int)
{
  static const char text[] = ".rodata\n";
  char copy[sizeof text];
  memcpy (copy, text, sizeof text);
  temp_ilp (copy);
  obj_elf_section_directive (0);
  restore_ilp ();
}

void
ppc_lcomm_directive (int)
{
  skip_blank ();
  char *start;
  char delimiter = scan_symbol_name (&start);
  // The name is copied before the delimiter is restored, because it ends at the right place only
  // until then.
  char *name = notes_copy_string (start);
  restore_name_delimiter (delimiter);
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after symbol-name: rest of line ignored.");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  offsetT size = parse_absolute_value ();
  if (size < 0)
    {
      tessa_warning (".COMMon length (%ld.) <0! Ignored.", static_cast<long> (size));
      skip_to_end_of_statement ();
      return;
    }
  // Without a third operand, or with one that is zero or negative, the block is aligned to 8
  // bytes.
  offsetT align = 8;
  skip_blank ();
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      align = parse_absolute_value ();
      if (align <= 0)
        {
          tessa_warning ("ignoring bad alignment");
          align = 8;
        }
    }

  symbolS *symbol = symbol_lookup_or_create (name);
  if (symbol_is_defined (symbol) && !symbol_is_common (symbol))
    {
      tessa_error ("ignoring attempt to re-define symbol `%s'.", name);
      skip_to_end_of_statement ();
      return;
    }
  // A nonzero value on a symbol that got this far is taken as a length declared earlier, and a
  // repeat must agree with it.
  valueT old = symbol_value_of (symbol);
  if (old != 0 && old != static_cast<valueT> (size))
    {
      tessa_error ("length of .lcomm \"%s\" is already %ld. Not changed to %ld.", name, static_cast<long> (old),
                   static_cast<long> (size));
      skip_to_end_of_statement ();
      return;
    }
  // Finds the smallest power of two not below align, then demands equality: 8 gives power 3 and
  // passes, while 12 gives power 4, and 16 differs from 12. The bound of 62 keeps the shift within
  // a signed 64-bit value.
  int power = 0;
  while ((offsetT (1) << power) < align && power < 62)
    ++power;
  if ((offsetT (1) << power) != align)
    {
      tessa_error ("common alignment not a power of 2");
      skip_to_end_of_statement ();
      return;
    }

  // Each rejection above returns before this point, so a bad directive never leaves the assembler
  // in another section. From here on the old section and subsection must be restored.
  segT old_section = tessa_run.layout.now_seg;
  subsegT old_subsection = tessa_run.layout.now_subseg;
  section_note_alignment (tessa_run.layout.bss_section, power);
  subseg_enter (tessa_run.layout.bss_section, 1);
  frag_align_fill (power, 0, 0);
  if (symbol_section_of (symbol) == tessa_run.layout.bss_section && symbol_frag_of (symbol) != nullptr)
    symbol_frag_of (symbol)->var_symbol = nullptr;
  // The symbol is bound to the aligned position before the variable frag closes the current one;
  // taken afterwards, the offset would lie past the reserved space.
  symbol_store_frag (symbol, tessa_run.layout.frag_now);
  symbol_store_value (symbol, frag_now_offset ());
  char *p = frag_finish_variable (fk_org, 1, 1, 0, symbol, size, nullptr);
  *p = 0;
  obj_elf_set_symbol_size (symbol, static_cast<valueT> (size));
  S_SET_SEGMENT (symbol, tessa_run.layout.bss_section);
  subseg_enter (old_section, old_subsection);
  expect_end_of_statement ();
}

void
ppc_elf_localentry (int)
{
  skip_blank ();
  char *start;
  char delimiter = scan_symbol_name (&start);
  char *name = notes_copy_string (start);
  restore_name_delimiter (delimiter);
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("expected comma after name `%s' in .localentry directive", name);
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  expressionS e;
  expression (&e);
  if (e.op == operatorT::absent)
    {
      tessa_error ("missing expression in .localentry directive");
      // After the error, a missing distance is handled as constant 0, so parsing carries on and
      // code 0 is recorded.
      e.op = operatorT::constant;
      e.addend = 0;
    }
  symbolS *symbol = symbol_lookup_or_create (name);
  if (e.op == operatorT::constant)
    {
      int code = local_entry_code (e.addend);
      if (code < 0)
        tessa_error (".localentry expression for `%s' is not a valid power of 2", name);
      else
        {
          unsigned other = obj_elf_symbol_other (symbol);
          // Keeps the low five bits, which hold visibility and other flags, and replaces the top
          // three. A distance of 8 has code 3 and so sets 0x60.
          obj_elf_set_symbol_other (symbol, (other & 0x1fu) | (static_cast<unsigned> (code) << 5));
          // A valid local entry implies ELFv2, but a version already set to something nonzero is
          // kept.
          if (tessa_run.ppc_options.ppc_abi_version == 0)
            tessa_run.ppc_options.ppc_abi_version = 2;
        }
    }
  else
    tessa_error (".localentry expression for `%s' does not evaluate to a constant", name);
  expect_end_of_statement ();
}

void
ppc_abiversion_directive (int)
{
  expressionS e;
  expression (&e);
  if (e.op == operatorT::absent)
    {
      tessa_error ("missing expression in .abiversion directive");
      e.op = operatorT::constant;
      e.addend = 0;
    }
  if (e.op == operatorT::constant)
    tessa_run.ppc_options.ppc_abi_version = static_cast<unsigned> (e.addend);
  else
    tessa_error (".abiversion expression does not evaluate to a constant");
  expect_end_of_statement ();
}

void
ppc_gnu_attribute_directive (int)
{
  // The general parser handles the operands first; the stored value is then read back by tag. Only
  // tags 4, 8 and 12 have an upper limit here, and exceeding it warns without undoing the
  // attribute.
  int tag = obj_elf_vendor_attribute (1);
  unsigned limit = tag == 4 ? 15 : tag == 8 ? 3 : tag == 12 ? 2 : ~0u;
  if (limit != ~0u && oxel_elf_attr_fetch_int (tessa_run.program.tessa_output, 1, static_cast<unsigned> (tag)) > limit)
    tessa_warning ("unknown .gnu_attribute value");
}

void
ppc_tc_directive (int)
{
  // The entry name and its bracketed suffix are skipped without being recorded; only the values
  // after the comma produce data.
  while (is_part_of_name (*tessa_run.reader.read_cursor) || *tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t'
         || *tessa_run.reader.read_cursor == '[' || *tessa_run.reader.read_cursor == ']' || *tessa_run.reader.read_cursor == '{'
         || *tessa_run.reader.read_cursor == '}')
    ++tessa_run.reader.read_cursor;
  // The power gives 4-byte entries for 32-bit output and 8-byte ones for 64-bit, matching the
  // value size below. Alignment happens even when no values follow.
  int power = tessa_run.ppc_options.ppc_output_32bit ? 2 : 3;
  frag_align_fill (power, 0, 0);
  section_note_alignment (tessa_run.layout.now_seg, power);
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      emit_data_list (tessa_run.ppc_options.ppc_output_32bit ? 4 : 8, false);
    }
  else
    expect_end_of_statement ();
}

void
ppc_write_apuinfo_note ()
{
  if (tessa_run.ppc_state.ppc_apuinfo_list == nullptr)
    return;
  segT old_section = tessa_run.layout.now_seg;
  subsegT old_subsection = tessa_run.layout.now_subseg;
  segT note = subseg_enter_named (".PPC.EMB.apuinfo", 0);
  if (!oxel_set_section_flags (note, CONTENTS | READONLY))
    tessa_error ("%s", oxel_error_text (oxel_last_error ()));
  // An ELF note header: name size, descriptor size and type, then the name with its terminating
  // null, which makes 8 bytes. Three list entries give a descriptor size of 12 and a note of 32
  // bytes in all.
  put_number (8, 4);
  put_number (4 * tessa_run.ppc_state.ppc_apuinfo_count, 4);
  put_number (2, 4);
  memcpy (frag_reserve (8), "APUinfo", 8);
  for (unsigned i = 0; i < tessa_run.ppc_state.ppc_apuinfo_count; ++i)
    put_number (tessa_run.ppc_state.ppc_apuinfo_list[i], 4);
  frag_align_fill (2, 0, 0);
  // Back to where the file left off, whatever the subsection: a later input
  // file must not continue inside the note.
  if (old_section != nullptr)
    subseg_enter (old_section, old_subsection);
}

void
ppc_check_toc_before_adjust ()
{
  if (tessa_run.ppc_options.ppc_output_32bit)
    return;
  // For an undefined weak symbol foo, a use of .foo counts as a use of foo too. The plain lookup
  // avoids creating .foo when nothing mentioned it.
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    {
      const char *name = symbol_name_of (s);
      if (name[0] == '.' || !symbol_is_weak (s) || symbol_is_defined (s))
        continue;
      size_t length = strlen (name);
      // Two extra bytes make room for the leading dot and the terminating null.
      char *dotted = static_cast<char *> (notes_allocate (length + 2));
      dotted[0] = '.';
      memcpy (dotted + 1, name, length + 1);
      symbolS *dot = symbol_lookup (dotted);
      if (dot != nullptr && (symbol_is_used (dot) || symbol_is_reloc_used (dot)))
        symbol_note_use (s);
    }
  asection *toc = oxel_lookup_section (tessa_run.program.tessa_output, ".toc");
  // Exactly 0x10000 bytes still passes, being the full span a signed 16-bit offset can reach.
  if (toc != nullptr && tessa_run.ppc_state.ppc_toc_reloc_kinds != 1 && toc->size > 0x10000)
    tessa_warning ("TOC section size exceeds 64k");
}

void
ppc_drop_unused_toc_symbol ()
{
  if (tessa_run.ppc_options.ppc_output_32bit)
    return;
  symbolS *toc = symbol_lookup (".TOC.");
  // The symbol must still be on the chain before it is unlinked. Root and last go by address,
  // since removing an end symbol changes them.
  if (toc != nullptr && (symbol_object_sym (toc)->flags & SYMBOL_KEEP) == 0
      && symbol_is_chained (toc, tessa_run.symbol_chain.symbol_root, tessa_run.symbol_chain.symbol_last))
    symbol_remove (toc, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
}
