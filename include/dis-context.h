// The disassembler record: the dumper fills one dis_context per run, picks
// an instruction printer with dis_choose_printer and calls it once per
// instruction; the printer reads the bytes through the record's callbacks
// and writes the instruction text through its styled printer.
#pragma once

#include <cstdint>
#include <cstdio>

struct oxel;
struct asection;
struct asymbol;
struct arelent;

// The style of each piece of text handed to print_styled; a printer passes
// exactly one per call.
enum dis_style : int
{
  DIS_STYLE_TEXT = 0,           // separators and punctuation
  DIS_STYLE_MNEMONIC = 1,
  DIS_STYLE_SUB_MNEMONIC = 2,   // condition-bit names inside an operand
  DIS_STYLE_DIRECTIVE = 3,      // data directives printed in place of an instruction
  DIS_STYLE_REGISTER = 4,
  DIS_STYLE_IMMEDIATE = 5,
  DIS_STYLE_ADDRESS = 6,
  DIS_STYLE_ADDRESS_OFFSET = 7, // displacement of a base-plus-displacement operand
  DIS_STYLE_SYMBOL = 8,
  DIS_STYLE_COMMENT = 9,        // the rest of the line is a comment
};

// Bits of dis_context::flags.
enum : uint64_t
{
  DIS_FLAG_WIDE_OUTPUT = 0x10000000,
  DIS_FLAG_USER_MACHINE = 0x20000000,
  DIS_FLAG_DISASSEMBLE_ALL = 0x40000000,
  DIS_FLAG_INSN_HAS_RELOC = 0x80000000,
};

// Byte-order codes of the byte_order fields.
enum : uint32_t
{
  DIS_ENDIAN_BIG = 0,
  DIS_ENDIAN_LITTLE = 1,
  DIS_ENDIAN_UNKNOWN = 2,
};

struct dis_context;

typedef int (*dis_print_fn) (void *stream, const char *format, ...);
typedef int (*dis_print_styled_fn) (void *stream, dis_style style, const char *format, ...);

// What a printer needs to know about the object file that it cannot find in
// the record's plain fields. The dumper fills it from the object-file
// library; a null record or a null slot means "not known", and the printer
// then leaves out what depends on it (the VLE section test, the .got/.plt
// annotation, symbol names) and reports warnings on standard error.
struct dis_object_ops
{
  // The section belongs to a 32-bit PowerPC ELF file and has SHF_PPC_VLE.
  bool (*section_is_vle) (const asection *section);
  // The section's file is an executable or a shared object.
  bool (*owner_is_linked) (const asection *section);
  // The section called NAME in the file that owns SECTION, or null.
  asection *(*find_section) (const asection *section, const char *name);
  // Address and size of a section, and whether it has contents.
  void (*section_extent) (const asection *section, uint64_t *vma, uint64_t *size,
                          bool *has_contents);
  // The whole contents in a new heap block (released with free) of *SIZE
  // bytes; false when they cannot be read.
  bool (*read_section) (asection *section, uint8_t **contents, uint64_t *size);
  // The byte order of the file that owns the section.
  bool (*owner_big_endian) (const asection *section);
  const char *(*symbol_name) (const asymbol *symbol);
  // Synthetic symbols (made by the library, such as PLT entries).
  bool (*symbol_is_synthetic) (const asymbol *symbol);
  // The st_info and st_other bytes of an ELF symbol; false for others.
  bool (*symbol_elf_bytes) (const asymbol *symbol, uint8_t *st_info, uint8_t *st_other);
  uint64_t (*reloc_address) (const arelent *reloc);
  asymbol *(*reloc_symbol) (const arelent *reloc);
  // The library's error reporter (it adds the program name); MESSAGE is one
  // complete line without its newline.
  void (*report_error) (const char *message);
};

struct dis_context
{
  dis_print_fn print;
  dis_print_styled_fn print_styled;
  void *stream;
  void *app_data;
  uint32_t flavour;
  uint32_t arch;                // 16 PowerPC, 17 RS/6000
  uint64_t mach;
  uint32_t byte_order;
  uint32_t code_byte_order;
  asection *section;
  asymbol **symbols_here;
  int symbols_here_count;
  asymbol **sorted_symbols;
  int sorted_symbol_pos;
  int sorted_symbol_count;
  uint64_t flags;
  arelent **dyn_relocs;         // sorted by address
  int64_t dyn_reloc_count;
  void *private_data;
  int (*read_memory) (uint64_t address, uint8_t *destination, unsigned length, dis_context *info);
  void (*memory_error) (int status, uint64_t address, dis_context *info);
  void (*print_address) (uint64_t address, dis_context *info);
  asymbol *(*symbol_at_address) (uint64_t address, dis_context *info);
  bool (*symbol_is_valid) (asymbol *symbol, dis_context *info);
  const uint8_t *buffer;
  uint64_t buffer_vma;
  uint64_t buffer_length;       // octets
  int bytes_per_line;
  int bytes_per_chunk;
  uint32_t display_byte_order;
  uint32_t octets_per_byte;
  uint32_t skip_zeroes;
  uint32_t skip_zeroes_at_end;
  uint8_t needs_relocs;
  uint8_t insn_info_valid;
  uint8_t branch_delay_insns;
  uint8_t data_size;
  uint32_t insn_type;
  uint64_t target;
  uint64_t target2;
  const char *options;          // normalised -M text
  uint64_t stop_vma;
  uint64_t stop_offset;
  bool styled_output;
  const dis_object_ops *object_ops;
};

// An instruction printer: bytes consumed, or -1 after a failed fetch (which
// it has reported through memory_error).
typedef int (*dis_printer) (uint64_t address, dis_context *info);

// The printer for an architecture code and byte order; null when there is none.
[[nodiscard]] dis_printer dis_choose_printer (uint32_t arch, bool big_endian, uint64_t mach,
                                              oxel *file);
// Help text of the -M options on STREAM.
void dis_print_usage (FILE *stream);
// Per-run set-up after the record is filled, and its release.
void dis_target_init (dis_context *info);
void dis_target_free (dis_context *info);

void dis_context_init (dis_context *info, void *stream, dis_print_fn print,
                       dis_print_styled_fn print_styled);
void dis_set_print_functions (dis_context *info, void *stream, dis_print_fn print,
                              dis_print_styled_fn print_styled);

// Rewrites an -M option string in place (blanks to commas, no empty words);
// null when nothing is left.
char *dis_options_normalize (char *options);
// Compares two option words, each ending at a comma or at its string's end.
int dis_option_compare (const char *a, const char *b);

// Default callbacks.
int dis_read_buffer (uint64_t address, uint8_t *destination, unsigned length, dis_context *info);
void dis_report_memory_error (int status, uint64_t address, dis_context *info);
void dis_print_address_plain (uint64_t address, dis_context *info);
asymbol *dis_no_symbol_at (uint64_t address, dis_context *info);
bool dis_symbol_always_valid (asymbol *symbol, dis_context *info);

[[noreturn]] void dis_assert_fail (const char *file, int line);
