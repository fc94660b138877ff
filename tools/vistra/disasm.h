// The disassembly displays (-d, -D, -S, -l): the driver that cuts sections
// into symbol blocks, the line printer, the callbacks handed to the
// instruction printer, the source display and the jump drawing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dis-context.h"
#include "vistra.h"

// The dumper's record behind dis_context::app_data.
struct disasm_block
{
  oxel *file;
  bool require_section;         // symbol lookups accept only the current section
  dis_printer printer;
  arelent *current_reloc;       // the relocation of the instruction being printed
  const char *wanted_symbol;    // --disassemble=SYM
};

// The instruction text of one line, written by the buffer printers.
struct print_buffer
{
  char *text;
  size_t used;
  size_t size;
};

// The symbols that name addresses, sorted for the section in hand.
extern asymbol **sorted_syms;
extern long sorted_symcount;

// Set by a comment-start text, cleared before each instruction.
extern bool in_comment;

// Printers handed to the context.
int disasm_plain_printf (void *stream, const char *format, ...) __attribute__ ((format (printf, 2, 3)));
int disasm_styled_printf (void *stream, dis_style style, const char *format, ...)
  __attribute__ ((format (printf, 3, 4)));
int disasm_buffer_printf (void *buffer, const char *format, ...) __attribute__ ((format (printf, 2, 3)));
int disasm_buffer_styled_printf (void *buffer, dis_style style, const char *format, ...)
  __attribute__ ((format (printf, 3, 4)));
int disasm_null_printf (void *stream, const char *format, ...);
int disasm_null_styled_printf (void *stream, dis_style style, const char *format, ...);
void print_buffer_reset (print_buffer *buffer);

// Addresses and symbols.
void disasm_print_address (uint64_t address, dis_context *info);
asymbol *disasm_symbol_at_address (uint64_t address, dis_context *info);
asymbol *find_symbol_for_address (oxel_vma address, dis_context *info, long *place);
void print_address_with_symbol (oxel *file, asection *section, asymbol *symbol, oxel_vma address,
                                dis_context *info, bool skip_zeroes);
// The symbol's address: its section's VMA plus its value.
oxel_vma symbol_address (const asymbol *symbol);

// One section being disassembled.
struct disasm_section
{
  oxel *file;
  asection *section;
  dis_context *info;
  oxel_byte *contents;
  arelent **reloc;              // cursor
  arelent **reloc_end;
  oxel_vma rel_offset;          // relocation address of section offset 0
};

struct jump_info;

// Prints the block [START, STOP) of the section as instructions or data,
// drawing JUMPS (which it frees) beside the lines.
void disassemble_bytes (disasm_section &s, bool insns, oxel_vma start, oxel_vma stop, jump_info *jumps);

// Jumps of one block, for --visualize-jumps, levels assigned; freed by
// disassemble_bytes.
jump_info *detect_block_jumps (disasm_section &s, oxel_vma start, oxel_vma stop);

// Source and line display.
void reset_source_display ();
void show_line (oxel *file, asection *section, oxel_vma offset);
