// The minimal compilation unit written when the assembler makes its own line
// information (-g) for a source without .debug_info: one compile-unit entry
// pointing at the line program, the code's address ranges, and one
// subprogram entry per sized function symbol, so that a debugger can map
// addresses of hand-written code back to its source lines.
#include <cstring>
#include <vector>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"

namespace
{

// The terminating NUL is stored with the text, so strings written one after another stay separate;
// an empty TEXT still takes one byte.
void
put_string (const char *text)
{
  size_t length = strlen (text) + 1;
  memcpy (frag_reserve (length), text, length);
}

// The distance is handed on as an expression rather than a number, because END may still be
// undefined at the call, as it is for the type reference of a function entry.
void
emit_uleb_difference (symbolS *end, symbolS *start)
{
  expressionS e{};
  e.op = operatorT::subtract;
  e.left_symbol = end;
  e.right_symbol = start;
  emit_leb128_expr (&e, false);
}

struct function_symbol
{
  symbolS *symbol;
  bool global;
};

// Walks the symbol chain in order. The caller takes an empty result to mean that the unit has no
// child entries.
std::vector<function_symbol>
sized_functions ()
{
  std::vector<function_symbol> functions;
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    {
      if ((s->flags & SF_SHORT_FORM) != 0)
        continue;
      asymbol *object = symbol_object_sym (s);
      if ((object->flags & SYMBOL_WARNING) != 0)
        {
          // The symbol after a warning symbol is the one it warns about.
          s = symbol_next (s);
          // S now stands on the symbol being warned about, and the loop's own step moves past that
          // one too, so neither of the pair is listed.
          if (s == nullptr)
            break;
          continue;
        }
      if ((object->flags & SYMBOL_FUNCTION) == 0 || !symbol_is_defined (s))
        continue;
      // A size may be a plain number or a .size expression. With neither, the end of the
      // function's entry could not be given.
      if (obj_elf_symbol_size (s) == 0 && obj_elf_symbol_size_expr (s) == nullptr)
        continue;
      functions.push_back ({s, (object->flags & SYMBOL_GLOBAL) != 0});
    }
  return functions;
}

// The size of FUNCTION: its ELF size, or its .size expression.
void
emit_function_size (symbolS *function, bool as_end_address)
{
  // With AS_END_ADDRESS the result is an address, start plus size; otherwise it is a bare ULEB128
  // length. The choice must agree with the high_pc form in abbreviation 2, which changes at
  // version 4.
  const expressionS *size = obj_elf_symbol_size_expr (function);
  expressionS e{};
  if (size != nullptr)
    {
      expressionS copy = *size;
      symbolS *size_symbol = symbol_for_expression (&copy);
      if (as_end_address)
        {
          e.op = operatorT::add;
          e.left_symbol = function;
          e.right_symbol = size_symbol;
        }
      else
        {
          e.op = operatorT::symbol;
          e.left_symbol = size_symbol;
        }
    }
  else if (as_end_address)
    {
      e.op = operatorT::symbol;
      e.left_symbol = function;
      // A function f of size 0x40 is written as the address f+0x40.
      e.addend = static_cast<offsetT> (obj_elf_symbol_size (function));
    }
  else
    {
      put_leb128 (obj_elf_symbol_size (function), false);
      return;
    }
  if (as_end_address)
    emit_expression_reloc (&e, debug_address_size (), OXEL_RELOC_NONE);
  else
    emit_leb128_expr (&e, false);
}

// The returned label marks the length field itself, while the length counts from AFTER, just
// behind those four bytes. *END is handed back undefined: the caller must define it once the
// contents are written, or the length has no value.
symbolS *
unit_header (const char *section_name, flagword flags, symbolS **end)
{
  enter_debug_section (section_name, flags);
  symbolS *start = temp_symbol_here ();
  *end = symbol_make_undefined (FAKE_LABEL_NAME);
  symbolS *after = symbol_make_undefined (FAKE_LABEL_NAME);
  emit_symbol_difference (*end, after, 4);
  symbol_set_here (after);
  return start;
}

} // namespace

void
dwarf2_write_compile_unit (const line_section_info *sections, size_t count, symbolS *line_start,
                           const char *unit_name)
{
  const flagword debug_flags = READONLY | DEBUGGING | OCTETS;
  int version = dwarf2_version ();
  unsigned asize = debug_address_size ();
  // A power of two: 2^4 = 16 bytes for a pair of 8-byte addresses, 2^3 = 8 bytes for a pair of
  // 4-byte ones.
  int pair_power = asize == 8 ? 4 : 3;
  std::vector<function_symbol> functions = sized_functions ();
  bool any_global = false, any_local = false;
  for (const function_symbol &f : functions)
    (f.global ? any_global : any_local) = true;

  // 1. Ranges of the code sections, when there are several.
  symbolS *ranges = nullptr;
  if (count > 1)
    {
      if (version >= 5)
        {
          symbolS *end;
          unit_header (".debug_rnglists", debug_flags, &end);
          put_number (5, 2);
          frag_put_byte (static_cast<int> (asize));
          frag_put_byte (0);
          put_number (0, 4);
          // The label goes behind the header, because the ranges attribute of the unit points
          // straight at the list.
          ranges = temp_symbol_here ();
          for (size_t i = 0; i < count; ++i)
            {
              frag_put_byte (7);  // DW_RLE_start_length
              emit_symbol_address (sections[i].text_start, asize);
              emit_uleb_difference (sections[i].text_end, sections[i].text_start);
            }
          frag_put_byte (0);  // DW_RLE_end_of_list
          symbol_set_here (end);
        }
      else
        {
          segT section = enter_debug_section (".debug_ranges", debug_flags);
          section_note_alignment (section, pair_power);
          ranges = temp_symbol_here ();
          // A pair that starts with the largest address sets the base for the pairs after it. The
          // base becomes 0, so those can hold full addresses.
          put_number (asize == 8 ? ~valueT (0) : 0xffffffffu, asize);
          put_number (0, asize);
          for (size_t i = 0; i < count; ++i)
            {
              emit_symbol_address (sections[i].text_start, asize);
              emit_symbol_address (sections[i].text_end, asize);
            }
          put_number (0, asize);
          put_number (0, asize);
        }
    }

  // 2. The address ranges of the unit.
  segT info_section = enter_debug_section (".debug_info", debug_flags);
  // Taken before anything is added to .debug_info, since .debug_aranges refers to the unit now and
  // the unit itself is written last.
  symbolS *info_start = temp_symbol_at (info_section, tessa_run.layout.frag_now, frag_now_offset ());
  {
    symbolS *end;
    segT aranges = enter_debug_section (".debug_aranges", debug_flags);
    section_note_alignment (aranges, pair_power);
    symbolS *start = temp_symbol_here ();
    // START lies before the length field, so 4 is taken off to keep the field out of its own
    // count.
    emit_symbol_difference (end = symbol_make_undefined (FAKE_LABEL_NAME), start, 4, -4);
    put_number (2, 2);
    emit_symbol_address (info_start, 4);
    frag_put_byte (static_cast<int> (asize));
    // With this byte the header has 4 + 2 + 4 + 1 + 1 = 12 bytes. The tuples start at 16 for both
    // address sizes, so four bytes of padding follow.
    frag_put_byte (0);
    // Pad so that the tuples start on twice the address size from the unit.
    for (unsigned at = 12; at % (2 * asize) != 0; ++at)
      frag_put_byte (0);
    for (size_t i = 0; i < count; ++i)
      {
        emit_symbol_address (sections[i].text_start, asize);
        emit_symbol_difference (sections[i].text_end, sections[i].text_start, asize);
      }
    put_number (0, asize);
    put_number (0, asize);
    symbol_set_here (end);
  }

  // 3. Abbreviations.
  enter_debug_section (".debug_abbrev", debug_flags);
  // The attributes are listed in the order in which steps 5 and 6 write their values; a change in
  // one place needs the same change in the other.
  symbolS *abbrev_start = temp_symbol_here ();
  put_leb128 (1, false);
  put_leb128 (0x11, false);  // DW_TAG_compile_unit
  frag_put_byte (functions.empty () ? 0 : 1);
  int offset_form = version >= 4 ? 0x17 : 0x06;
  put_leb128 (0x10, false);  // DW_AT_stmt_list
  put_leb128 (static_cast<valueT> (offset_form), false);
  // Several sections have no common start and end, so the list of ranges takes the place of low_pc
  // and high_pc.
  if (count > 1)
    {
      put_leb128 (0x55, false);  // DW_AT_ranges
      put_leb128 (static_cast<valueT> (offset_form), false);
    }
  else
    {
      put_leb128 (0x11, false);  // DW_AT_low_pc
      put_leb128 (0x01, false);
      put_leb128 (0x12, false);  // DW_AT_high_pc
      put_leb128 (version >= 4 ? 0x0f : 0x01, false);
    }
  for (int attribute : {0x03, 0x1b, 0x25})  // name, comp_dir, producer
    {
      put_leb128 (static_cast<valueT> (attribute), false);
      put_leb128 (0x0e, false);
    }
  put_leb128 (0x13, false);  // DW_AT_language
  put_leb128 (0x05, false);
  frag_put_byte (0);
  frag_put_byte (0);
  // From version 4 on, if no function is local, the external flag is settled by the abbreviation
  // and the entries spend no byte on it. One local function brings back a byte per entry, 1 or 0,
  // as both kinds share abbreviation 2.
  bool flag_form = version < 4 || any_local;
  if (!functions.empty ())
    {
      put_leb128 (2, false);
      put_leb128 (0x2e, false);  // DW_TAG_subprogram
      frag_put_byte (0);
      put_leb128 (0x03, false);
      put_leb128 (0x0e, false);
      if (any_global)
        {
          put_leb128 (0x3f, false);  // DW_AT_external
          put_leb128 (flag_form ? 0x0c : 0x19, false);
        }
      if (version >= 3)
        {
          put_leb128 (0x49, false);  // DW_AT_type
          put_leb128 (0x15, false);
        }
      put_leb128 (0x11, false);
      put_leb128 (0x01, false);
      put_leb128 (0x12, false);
      put_leb128 (version >= 4 ? 0x0f : 0x01, false);
      frag_put_byte (0);
      frag_put_byte (0);
      if (version >= 3)
        {
          put_leb128 (3, false);
          put_leb128 (0x3b, false);  // DW_TAG_unspecified_type
          frag_put_byte (0);
          frag_put_byte (0);
          frag_put_byte (0);
        }
    }
  frag_put_byte (0);

  // 4. Strings.
  segT strings = enter_debug_section (".debug_str", debug_flags | MERGE | STRINGS);
  strings->entry_size = 1;
  symbolS *name_string = temp_symbol_here ();
  put_string (unit_name);
  symbolS *dir_string = temp_symbol_here ();
  put_string (dwarf2_comp_dir ());
  symbolS *producer_string = temp_symbol_here ();
  char producer[64];
  snprintf (producer, sizeof producer, "Veltra TESSA %s", TESSA_VERSION);
  put_string (producer);

  // 5. The unit.
  symbolS *info_end;
  unit_header (".debug_info", debug_flags, &info_end);
  put_number (static_cast<valueT> (version), 2);
  if (version >= 5)
    {
      // Version 5 puts the address size before the abbreviation offset; older versions have them
      // the other way round.
      frag_put_byte (1);  // DW_UT_compile
      frag_put_byte (static_cast<int> (asize));
      emit_symbol_address (abbrev_start, 4);
    }
  else
    {
      emit_symbol_address (abbrev_start, 4);
      frag_put_byte (static_cast<int> (asize));
    }
  // References between entries count from the first byte of the unit, its length field, which is
  // where info_start lies.
  symbolS *unit_start = info_start;
  put_leb128 (1, false);
  emit_symbol_address (line_start, 4);
  if (count > 1)
    emit_symbol_address (ranges, 4);
  else
    {
      // COUNT must be at least 1 here; dwarf2_finish does not ask for a unit without sections.
      emit_symbol_address (sections[0].text_start, asize);
      if (version >= 4)
        emit_uleb_difference (sections[0].text_end, sections[0].text_start);
      else
        emit_symbol_address (sections[0].text_end, asize);
    }
  emit_symbol_address (name_string, 4);
  emit_symbol_address (dir_string, 4);
  emit_symbol_address (producer_string, 4);
  put_number (0x8001, 2);  // DW_LANG_Mips_Assembler

  // 6. The functions.
  if (!functions.empty ())
    {
      // The unspecified-type entry comes after the functions, so they refer to it through a symbol
      // that gets its place behind the loop.
      symbolS *no_type = symbol_lookup_or_create (".Ldebug_no_type_tag");
      for (const function_symbol &f : functions)
        {
          // The name goes to .debug_str and the entry to .debug_info. A round ends in .debug_info,
          // where the next entry or the end of the unit continues.
          subseg_enter (strings, 0);
          symbolS *name = temp_symbol_here ();
          put_string (symbol_name_of (f.symbol));
          subseg_enter (info_section, 0);
          put_leb128 (2, false);
          emit_symbol_address (name, 4);
          if (any_global && flag_form)
            frag_put_byte (f.global ? 1 : 0);
          if (version >= 3)
            emit_uleb_difference (no_type, unit_start);
          emit_symbol_address (f.symbol, asize);
          emit_function_size (f.symbol, version < 4);
        }
      if (version >= 3)
        {
          symbol_set_here (no_type);
          put_leb128 (3, false);
        }
      // Closes the list of children announced by abbreviation 1. Without functions that
      // abbreviation announces none, and no closing byte may be written.
      frag_put_byte (0);
    }
  symbol_set_here (info_end);
}
