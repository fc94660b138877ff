// One block of a section, line by line: the address column, the jump
// drawing, the raw bytes and the instruction text (or a data chunk's
// characters), continuation lines for bytes that do not fit, "..." for runs
// of zero bytes, and the relocations that fall inside each line.
#include <cstdlib>
#include <cstring>

#include "disasm.h"
#include "jumps.h"

namespace
{
// Initial size only; buffer_vprintf enlarges the buffer for longer instructions.
constexpr size_t print_buffer_start = 120;

// Needed after each use of a text buffer: the context would otherwise keep a pointer to a local
// buffer, and addresses and relocations would be printed into it.
void
restore_stdout_printers (dis_context *info)
{
  dis_set_print_functions (info, stdout, disasm_plain_printf, disasm_styled_printf);
}

// Built afresh for each instruction, so a relocation mark from the previous one doesn't carry
// over.
uint64_t
instruction_flags ()
{
  const dumper_options_type &o = dumper_options;
  uint64_t flags = 0;
  if (o.disassemble_all)
    flags |= DIS_FLAG_DISASSEMBLE_ALL;
  if (o.wide_output)
    flags |= DIS_FLAG_WIDE_OUTPUT;
  if (o.machine_name != nullptr)
    flags |= DIS_FLAG_USER_MACHINE;
  return flags;
}

// The leading address characters that every line of the section leaves
// out: all but the last of the zeros that the section's end address
// starts with, in steps of four.
int
skipped_address_chars (oxel *file, asection *section, unsigned opb)
{
  const dumper_options_type &o = dumper_options;
  if (o.no_addresses || o.prefix_addresses)
    return 0;
  char digits[32];
  oxel_vma_hex_sprint (file, digits, section->vma + section->size / opb);
  int zeros = 0;
  while (digits[zeros] == '0')
    zeros++;
  // An end address of zero for a section that starts above zero has wrapped around and says
  // nothing about the width, so nothing is skipped.
  if (digits[zeros] == '\0' && section->vma != 0)
    zeros = 0;
  // For an end address of 0000000000401200 there are ten zeros, and (10 - 1) & ~3 skips 8
  // characters. The column then shows eight, "00401200", with its two zeros blanked.
  return zeros == 0 ? 0 : (zeros - 1) & ~3;
}

// ADDRESS without its skipped characters, leading zeros blanked (the last
// digit kept), then ":\t"; a tab alone with --no-addresses.
void
print_address_column (oxel *file, oxel_vma address, int skip)
{
  if (dumper_options.no_addresses)
    {
      putchar ('\t');
      return;
    }
  char digits[32];
  oxel_vma_hex_sprint (file, digits, address);
  char *text = digits + skip;
  for (char *p = text; p[0] == '0' && p[1] != '\0'; p++)
    *p = ' ';
  printf ("%s:\t", text);
}

// The chunks of raw bytes from octet FIRST up to END, each followed by a
// blank; chunks past the block's end are left empty.
void
print_raw_chunks (const oxel_byte *data, oxel_vma first, oxel_vma end, oxel_vma limit, unsigned bpc,
                  bool little_endian)
{
  for (oxel_vma j = first; j < end; j += bpc)
    {
      // In little-endian display each chunk is printed from its last byte to its first, so the
      // bytes 78 56 34 12 in a chunk of four appear as 12345678.
      if (j + bpc <= limit)
        for (unsigned k = 0; k < bpc; k++)
          printf ("%02x", data[little_endian ? j + bpc - 1 - k : j + k]);
      putchar (' ');
    }
}

void
print_hex_without_zeros (oxel *file, dis_context *info, oxel_vma value)
{
  char digits[32];
  oxel_vma_hex_sprint (file, digits, value);
  const char *text = digits;
  while (text[0] == '0' && text[1] != '\0')
    text++;
  info->print_styled (info->stream, DIS_STYLE_ADDRESS, "%s", text);
}

// Mixes printf with the context's styled printer, so the context must be printing to stdout when
// this is called.
void
print_inline_reloc (disasm_section &s, arelent *reloc)
{
  const dumper_options_type &o = dumper_options;
  dis_context *info = s.info;
  printf (o.wide_output ? "\t" : "\t\t\t");
  if (!o.no_addresses)
    {
      // Relocation addresses include rel_offset; taking it off gives the offset in the section, to
      // which the section's address is added.
      print_hex_without_zeros (s.file, info, s.section->vma - s.rel_offset + reloc->address);
      printf (": ");
    }
  if (reloc->howto == nullptr)
    printf ("*unknown*\t");
  else if (reloc->howto->howto_name != nullptr)
    printf ("%s\t", reloc->howto->howto_name);
  else
    printf ("%d\t", static_cast<int> (reloc->howto->howto_type));
  asymbol *symbol = reloc->symbol_slot != nullptr ? *reloc->symbol_slot : nullptr;
  if (symbol != nullptr && symbol->name != nullptr && symbol->name[0] != '\0')
    print_symbol_name (s.file, info, symbol);
  else if (symbol != nullptr)
    {
      // A symbol with an empty name, as section symbols often have, is shown by its section's
      // name.
      const char *name = symbol->section != nullptr ? sanitize_for_display (symbol->section->name) : "";
      printf ("%s", name[0] != '\0' ? name : "*unknown*");
    }
  else
    printf ("*unknown*");
  if (reloc->addend != 0)
    {
      // The addend is read as signed, so one of 0xfffffffffffffffc prints as "-0x4".
      bool negative = static_cast<int64_t> (reloc->addend) < 0;
      printf (negative ? "-0x" : "+0x");
      print_hex_without_zeros (s.file, info, negative ? -reloc->addend : reloc->addend);
    }
  printf ("\n");
}

// Marks the instruction at ADDR_OFFSET as carrying the next relocation when
// the context asks for relocations (only relocatable files have them). A
// relocation past the instruction's start counts when it lies inside the
// instruction: KNOWN_LENGTH when given (jump detection uses the previous
// instruction's), else the width or the length a silent run reports.
void
mark_instruction_reloc (disasm_section &s, oxel_vma addr_offset, unsigned opb, int known_length)
{
  dis_context *info = s.info;
  if (!info->needs_relocs || (s.file->flags & (EXEC_P | DYNAMIC)) != 0 || s.reloc == nullptr
      || s.reloc >= s.reloc_end)
    return;
  arelent *reloc = *s.reloc;
  // The distance from the instruction's start to the relocation; negative when the relocation lies
  // before it.
  int64_t d = static_cast<int64_t> (reloc->address - s.rel_offset - addr_offset);
  int length = known_length;
  const oxel_cpu_info *cpu = oxel_arch_info_of (s.file);
  int limit = cpu != nullptr ? cpu->reloc_offset_limit : 0;
  // The instruction is decoded an extra time only when its length is unknown and the processor's
  // limit allows a relocation that far in; a negative limit means no limit. Otherwise the length
  // stays negative and only a distance of 0 matches.
  if (known_length < 0 && d > 0 && (limit < 0 || limit >= d))
    {
      if (dumper_options.insn_width != 0)
        length = static_cast<int> (dumper_options.insn_width);
      else
        {
          void *stream = info->stream;
          dis_print_fn print = info->print;
          dis_print_styled_fn print_styled = info->print_styled;
          // The printers are swapped for silent ones on the same stream and put back afterwards,
          // so that the decoding here leaves no text in the caller's buffer.
          dis_set_print_functions (info, stream, disasm_null_printf, disasm_null_styled_printf);
          length = static_cast<disasm_block *> (info->app_data)->printer (s.section->vma + addr_offset, info);
          dis_set_print_functions (info, stream, print, print_styled);
        }
    }
  // With one octet per unit and a five-byte instruction, a relocation at distance 1 belongs to it,
  // while one at distance 5 belongs to the next.
  if (d == 0 || (d > 0 && d < length / static_cast<int> (opb)))
    {
      info->flags |= DIS_FLAG_INSN_HAS_RELOC;
      // disasm_print_address uses this to name the operand by the relocation's symbol.
      static_cast<disasm_block *> (info->app_data)->current_reloc = reloc;
    }
}
}  // namespace

// Prints the units from START up to STOP, both offsets in the section. Takes over JUMPS and frees
// the list at the end. S.reloc moves forward past the relocations covered, so blocks have to be
// shown in ascending order.
void
disassemble_bytes (disasm_section &s, bool insns, oxel_vma start, oxel_vma stop, jump_info *jumps)
{
  const dumper_options_type &o = dumper_options;
  dis_context *info = s.info;
  oxel *file = s.file;
  asection *section = s.section;
  auto *block = static_cast<disasm_block *> (info->app_data);
  unsigned opb = info->octets_per_byte ? info->octets_per_byte : 1;
  oxel_vma vma = section->vma;
  const oxel_byte *data = s.contents;

  // Only a starting value: for instructions without a fixed width, the printer may replace it
  // through bytes_per_line, and the new value stays for the following lines.
  int octets_per_line = o.insn_width ? static_cast<int> (o.insn_width) : insns ? 4 : 16;
  int skip = skipped_address_chars (file, section, opb);
  jump_art art{};
  int max_level = -1;
  for (jump_info *j = jumps; j != nullptr; j = j->next)
    if (j->level > max_level)
      max_level = j->level;
  if (jumps != nullptr)
    jump_art_alloc (&art, max_level);

  print_buffer buffer{static_cast<char *> (malloc (print_buffer_start)), 0, print_buffer_start};
  if (buffer.text == nullptr)
    tool_fatal ("out of memory");
  // With prefixed addresses, raw bytes appear only on a positive setting; otherwise they appear
  // unless the setting is negative.
  bool show_raw = o.prefix_addresses ? o.show_raw_insn > 0 : o.show_raw_insn >= 0;

  for (oxel_vma addr_offset = start; addr_offset < stop;)
    {
      block->current_reloc = nullptr;
      oxel_vma octets = 0;
      bool need_nl = false;
      // Offsets in the section count addressable units, but indexes into the contents count
      // octets. With two octets per unit, offset 8 starts at octet 16.
      oxel_vma first = addr_offset * opb, limit = stop * opb;

      oxel_vma zeros = 0;
      if (!o.disassemble_zeroes)
        while (first + zeros < limit && data[first + zeros] == 0)
          zeros++;
      // An instruction in a delay slot belongs to the branch before it, so it is shown even when
      // it is all zeros.
      bool in_delay_slot = info->insn_info_valid && info->branch_delay_insns != 0;
      if (!o.disassemble_zeroes && zeros > 0 && !in_delay_slot
          && (zeros >= info->skip_zeroes || (first + zeros == limit && zeros < info->skip_zeroes_at_end)))
        {
          // Zeros followed by other data are skipped in multiples of four, so that decoding
          // resumes aligned: of ten zeros, eight are skipped and two are left for the next line. A
          // run reaching the block's end is skipped whole.
          if (first + zeros != limit)
            zeros &= ~oxel_vma (3);
          if (o.display_file_offsets && first + zeros < limit)
            printf ("\t... (skipping %lu zeroes, resuming at file offset: 0x%lx)\n",
                    static_cast<unsigned long> (zeros / opb),
                    static_cast<unsigned long> (section->filepos + addr_offset + zeros / opb));
          else
            printf ("\t...\n");
          octets = zeros;
        }
      else
        {
          if (o.line_numbers || o.with_source)
            show_line (file, section, addr_offset);

          if (!o.prefix_addresses)
            print_address_column (file, vma + addr_offset, skip);
          else
            {
              // Limits the lookup for the line's own address to symbols of this section. It is
              // cleared at once because operands may refer to other sections.
              block->require_section = true;
              disasm_print_address (vma + addr_offset, info);
              block->require_section = false;
              putchar (' ');
            }
          if (jumps != nullptr)
            print_jump_art (stdout, vma + addr_offset, &jumps, &art, o.jump_color, o.jump_extended_color);

          if (insns)
            {
              // The text goes to a buffer first, because the raw bytes are printed before it and
              // their number is known only after decoding.
              print_buffer_reset (&buffer);
              dis_set_print_functions (info, &buffer, disasm_buffer_printf, disasm_buffer_styled_printf);
              info->bytes_per_line = 0;
              info->bytes_per_chunk = 0;
              info->flags = instruction_flags ();
              // Must follow the assignment of the flags, as it adds the relocation flag to them.
              mark_instruction_reloc (s, addr_offset, opb, -1);
              // For code sections the printer is told where the block ends; the limit is withdrawn
              // after the call.
              if (!o.disassemble_all && (section->flags & (CODE | CONTENTS)) == (CODE | CONTENTS))
                info->stop_vma = vma + stop;
              info->stop_offset = stop;
              in_comment = false;
              int length = block->printer (vma + addr_offset, info);
              info->stop_vma = 0;
              restore_stdout_printers (info);
              if (!o.insn_width && info->bytes_per_line != 0)
                octets_per_line = info->bytes_per_line;
              // A result shorter than one unit can't advance the loop, so the block ends here,
              // after any text already collected. Only a non-negative length is reported and marks
              // the run as failed.
              if (length < static_cast<int> (opb))
                {
                  if (buffer.used != 0)
                    printf ("%s\n", buffer.text);
                  if (length >= 0)
                    {
                      tool_message ("disassemble_fn returned length %d", length);
                      dumper_options.exit_status = 1;
                    }
                  break;
                }
              octets = length;
            }
          else
            {
              // A data line takes a full line's octets, or what is left before the block's end.
              octets = static_cast<oxel_vma> (octets_per_line);
              if (octets > limit - first)
                octets = limit - first;
            }

          oxel_vma pb = 0;
          unsigned bpc = info->bytes_per_chunk >= 2 ? info->bytes_per_chunk : 1;
          bool little = info->display_byte_order == DIS_ENDIAN_LITTLE;
          if (show_raw)
            {
              pb = octets;
              // Octets beyond one line's worth wait for continuation lines. An instruction of
              // seven with four to a line shows four here beside its text, and the loop below adds
              // a line with the other three.
              if (pb > static_cast<oxel_vma> (octets_per_line) && !o.prefix_addresses && !o.wide_output)
                pb = octets_per_line;
              print_raw_chunks (data, first, first + pb, limit, bpc, little);
              // Pads short instructions so the text lines up: two octets out of four, in
              // single-byte chunks, add two blank groups of three characters.
              for (; pb < static_cast<oxel_vma> (octets_per_line); pb += bpc)
                printf ("%*s ", static_cast<int> (bpc * 2), "");
              fputs (insns ? "\t" : "    ", stdout);
            }
          if (insns)
            fputs (buffer.text, stdout);
          else
            for (oxel_vma j = first; j < first + octets; j++)
              putchar (data[j] >= 0x20 && data[j] <= 0x7e ? data[j] : '.');
          if (show_raw)
            while (pb < octets)
              {
                putchar ('\n');
                print_address_column (file, vma + (first + pb) / opb, skip);
                if (jumps != nullptr)
                  print_jump_art (stdout, vma + (first + pb) / opb, &jumps, &art, o.jump_color,
                                  o.jump_extended_color);
                oxel_vma from = first + pb;
                pb += octets_per_line;
                if (pb > octets)
                  pb = octets;
                print_raw_chunks (data, from, first + pb, limit, bpc, little);
              }
          // In wide output the newline is held back so that the first relocation can go on the
          // instruction's own line; print_inline_reloc ends the line itself.
          if (!o.wide_output)
            putchar ('\n');
          else
            need_nl = true;
        }

      // Relocations are passed over even when they aren't displayed, since mark_instruction_reloc
      // expects s.reloc to be the first one not yet behind the current instruction.
      while (s.reloc != nullptr && s.reloc < s.reloc_end
             && (*s.reloc)->address < s.rel_offset + addr_offset + octets / opb)
        {
          if (o.dump_relocs || o.dump_dynamic_relocs)
            {
              print_inline_reloc (s, *s.reloc);
              need_nl = false;
            }
          s.reloc++;
        }
      if (need_nl)
        putchar ('\n');
      addr_offset += octets / opb;
    }

  free (buffer.text);
  jump_art_free (&art);
  jumps_free (jumps);
}

// Runs the instruction printer over the block without showing anything, to collect the jumps for
// the drawing. The caller owns the list returned, and disassemble_bytes frees it when it is handed
// over.
jump_info *
detect_block_jumps (disasm_section &s, oxel_vma start, oxel_vma stop)
{
  dis_context *info = s.info;
  auto *block = static_cast<disasm_block *> (info->app_data);
  unsigned opb = info->octets_per_byte ? info->octets_per_byte : 1;
  print_buffer scratch{static_cast<char *> (malloc (print_buffer_start)), 0, print_buffer_start};
  if (scratch.text == nullptr)
    tool_fatal ("out of memory");
  dis_set_print_functions (info, &scratch, disasm_buffer_printf, disasm_buffer_styled_printf);
  oxel_vma stop_vma = 0;
  if (!dumper_options.disassemble_all && (s.section->flags & (CODE | CONTENTS)) == (CODE | CONTENTS))
    stop_vma = s.section->vma + stop;
  // Sets up the context for one instruction just as disassemble_bytes does, so both passes decode
  // alike. The previous instruction's length stands in for the unknown one, which avoids a further
  // silent decoding when it isn't negative.
  auto prepare = [&] (uint64_t offset, int previous_length) {
    print_buffer_reset (&scratch);
    info->bytes_per_line = 0;
    info->bytes_per_chunk = 0;
    info->flags = instruction_flags ();
    mark_instruction_reloc (s, offset, opb, previous_length);
    info->stop_vma = stop_vma;
    in_comment = false;
  };
  int max_level = -1;
  jump_info *jumps = detect_jumps (info, block->printer, s.section->vma, start, stop, opb, prepare, &max_level);
  // A relocation left from the last instruction would make disasm_print_address shift the next
  // address it prints by that symbol's value.
  block->current_reloc = nullptr;
  // Has to happen before leaving, as the context still points at the local scratch buffer whose
  // text is freed next.
  restore_stdout_printers (info);
  free (scratch.text);
  return jumps;
}
