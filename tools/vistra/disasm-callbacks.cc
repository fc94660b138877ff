// What the dumper hands to the instruction printer: the printers that
// collect an instruction's text in a buffer (with terminal colours chosen by
// text style), the address printer that names an address by its nearest
// symbol, and the symbol lookups behind both.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "disasm.h"

// Must be in ascending order of symbol_address: find_symbol_for_address searches it by halving,
// and symbols with equal addresses have to be neighbours.
asymbol **sorted_syms;
long sorted_symcount;
// Set once comment text has been printed, so that the rest of the instruction keeps the comment
// colour. The callers in the block display clear it before each instruction.
bool in_comment;

namespace
{
// Appends formatted text to BUFFER, growing it when needed. The copy of ARGS is made first because
// the first vsnprintf uses up the original, and a second attempt needs the arguments again.
int
buffer_vprintf (print_buffer *buffer, const char *format, va_list args)
{
  va_list again;
  va_copy (again, args);
  size_t room = buffer->size - buffer->used;
  int length = vsnprintf (buffer->text + buffer->used, room, format, args);
  // A length equal to the room is also too long, since the terminator needs a byte. With size 120,
  // used 100 and a length of 30, the room is 20, so the buffer grows to 300 and the text is
  // formatted again at the same place.
  if (length >= 0 && static_cast<size_t> (length) >= room)
    {
      buffer->size = buffer->size * 2 + static_cast<size_t> (length) * 2;
      buffer->text = static_cast<char *> (realloc (buffer->text, buffer->size));
      if (buffer->text == nullptr)
        tool_fatal ("out of memory");
      length = vsnprintf (buffer->text + buffer->used, buffer->size - buffer->used, format, again);
    }
  va_end (again);
  // A formatting error leaves the used count alone, so the text collected before it remains.
  if (length > 0)
    buffer->used += length;
  return length;
}

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments.
int
buffer_print (print_buffer *buffer, const char *format, ...) __attribute__ ((format (printf, 2, 3)));

int
buffer_print (print_buffer *buffer, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  int length = buffer_vprintf (buffer, format, args);
  va_end (args);
  return length;
}

// The terminal colour of STYLE in the chosen mode, 0 for none.
int
style_color (dis_style style)
{
  int mode = dumper_options.disassembler_color;
  if (mode == 2)
    return 0;
  if (mode != 1 && mode != 3)
    tool_fatal_library_error ("disassembly color not correctly selected");
  bool extended = mode == 3;
  // Takes precedence over the style: registers or numbers inside a comment are coloured like the
  // comment.
  if (in_comment)
    return extended ? 250 : 0;
  // In each pair the first number is an index for the 256-colour escape and the second a basic
  // colour code; disasm_buffer_styled_printf picks the matching escape by the same mode.
  switch (style)
    {
    case DIS_STYLE_MNEMONIC:
    case DIS_STYLE_SUB_MNEMONIC:
    case DIS_STYLE_DIRECTIVE:
      return extended ? 142 : 33;
    case DIS_STYLE_REGISTER:
      return extended ? 27 : 34;
    case DIS_STYLE_IMMEDIATE:
    case DIS_STYLE_ADDRESS:
    case DIS_STYLE_ADDRESS_OFFSET:
      return extended ? 134 : 35;
    case DIS_STYLE_SYMBOL:
      return extended ? 40 : 32;
    case DIS_STYLE_COMMENT:
      return extended ? 250 : 0;
    case DIS_STYLE_TEXT:
      break;
    }
  return 0;
}

disasm_block *
block_of (dis_context *info)
{
  return static_cast<disasm_block *> (info->app_data);
}

// The file's formatting of VALUE through the context's styled printer,
// leading zeros dropped when asked (one digit at least).
void
print_hex_value (oxel *file, dis_context *info, oxel_vma value, bool skip_zeroes)
{
  char digits[32];
  oxel_vma_hex_sprint (file, digits, value);
  const char *text = digits;
  if (skip_zeroes)
    while (text[0] == '0' && text[1] != '\0')
      text++;
  info->print_styled (info->stream, DIS_STYLE_ADDRESS, "%s", text);
}

// The offset is the section's file position plus the distance from its start: with filepos 0x1000
// and vma 0x400000, address 0x400020 gives 0x1020. Without a section nothing is printed.
void
print_file_offset (dis_context *info, oxel_vma address)
{
  asection *section = info->section;
  if (section == nullptr)
    return;
  info->print_styled (info->stream, DIS_STYLE_TEXT, " (File Offset: 0x%lx)",
                      static_cast<unsigned long> (section->filepos + (address - section->vma)));
}

// Every valid symbol from FROM on whose address is VALUE.
void
print_more_symbols_at (oxel *file, dis_context *info, long from, oxel_vma value)
{
  bool first = true;
  for (long i = from; i < sorted_symcount && symbol_address (sorted_syms[i]) == value; i++)
    {
      if (!info->symbol_is_valid (sorted_syms[i], info))
        continue;
      // The first extra symbol starts a new line unless output is wide; the later ones follow it
      // on the same line.
      info->print_styled (info->stream, DIS_STYLE_IMMEDIATE, "%s",
                          first && !dumper_options.wide_output ? ",\n\t<" : ", <");
      print_symbol_name (file, info, sorted_syms[i]);
      info->print_styled (info->stream, DIS_STYLE_IMMEDIATE, ">");
      first = false;
    }
}

bool
symbol_in_section (const asymbol *symbol, oxel *file, const asection *section)
{
  const asection *own = symbol->section;
  if (own == nullptr || section == nullptr)
    return false;
  // A different section of the same file never matches. A section owned by another file, such as a
  // separate symbol file, may still match by name below.
  if (own != section && own->owner == file)
    return false;
  return own == section || strcmp (own->name, section->name) == 0;
}
}  // namespace

// Symbol values are relative to their section, so the section's address is added; a symbol without
// a section counts from zero.
oxel_vma
symbol_address (const asymbol *symbol)
{
  return (symbol->section != nullptr ? symbol->section->vma : 0) + symbol->value;
}

// Empties the text but keeps the allocation, which must already exist because the terminator is
// written into it.
void
print_buffer_reset (print_buffer *buffer)
{
  buffer->used = 0;
  buffer->text[0] = '\0';
}

int
disasm_plain_printf (void *stream, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  int length = vfprintf (static_cast<FILE *> (stream), format, args);
  va_end (args);
  return length;
}

int
disasm_styled_printf (void *stream, dis_style, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  int length = vfprintf (static_cast<FILE *> (stream), format, args);
  va_end (args);
  return length;
}

int
disasm_buffer_printf (void *buffer, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  int length = buffer_vprintf (static_cast<print_buffer *> (buffer), format, args);
  va_end (args);
  return length;
}

// Wraps the text in a colour escape and a reset when the style has a colour. Comment style also
// sets in_comment, which affects every later call until it is cleared.
int
disasm_buffer_styled_printf (void *stream, dis_style style, const char *format, ...)
{
  auto *buffer = static_cast<print_buffer *> (stream);
  int color = style_color (style);
  if (style == DIS_STYLE_COMMENT)
    in_comment = true;
  if (color != 0)
    buffer_print (buffer, dumper_options.disassembler_color == 3 ? "\033[38;5;%dm" : "\033[%dm", color);
  va_list args;
  va_start (args, format);
  // Only the visible text is counted in the result; the escapes are not.
  int length = buffer_vprintf (buffer, format, args);
  va_end (args);
  if (color != 0)
    buffer_print (buffer, "\033[0m");
  return length;
}

// Swallows the text, for running the instruction printer just to learn a length.
int
disasm_null_printf (void *, const char *, ...)
{
  return 1;
}

int
disasm_null_styled_printf (void *, dis_style, const char *, ...)
{
  return 1;
}

// Finds the best symbol at or near ADDRESS: a search by halving, then a scan for an acceptable
// symbol, then possibly a dynamic relocation's symbol instead. PLACE may be null; when nothing is
// found it is left untouched, so callers preset it.
asymbol *
find_symbol_for_address (oxel_vma address, dis_context *info, long *place)
{
  if (sorted_symcount < 1)
    return nullptr;
  disasm_block *block = block_of (info);
  oxel *file = block->file;
  asection *section = info->section;

  long lo = 0, hi = sorted_symcount;
  // Ends with LO at the last symbol not above ADDRESS, or at 0 when all are above. For symbols at
  // 0x10, 0x20, 0x20, 0x30 and address 0x25, LO ends at 2, and the next loop moves it to 1, the
  // start of the run.
  while (lo + 1 < hi)
    {
      long mid = lo + (hi - lo) / 2;
      oxel_vma value = symbol_address (sorted_syms[mid]);
      if (value > address)
        hi = mid;
      else if (value < address)
        lo = mid;
      else
        {
          lo = mid;
          break;
        }
    }
  while (lo > 0 && symbol_address (sorted_syms[lo - 1]) == symbol_address (sorted_syms[lo]))
    lo--;

  // Sections of a relocatable file usually all start at address zero, so an address alone doesn't
  // identify a symbol there. Inside the current section only that section's symbols are accepted,
  // unless the address lies outside it.
  bool want_section = block->require_section;
  if (!want_section && (file->flags & HAS_RELOC) != 0 && section != nullptr)
    {
      unsigned opb = info->octets_per_byte ? info->octets_per_byte : 1;
      want_section = address >= section->vma && address - section->vma < section->size / opb;
    }
  auto acceptable = [&] (long i) {
    asymbol *symbol = sorted_syms[i];
    if (want_section && !symbol_in_section (symbol, file, section))
      return false;
    return info->symbol_is_valid (symbol, info);
  };

  oxel_vma run_value = symbol_address (sorted_syms[lo]);
  long chosen = -1;
  long i = lo;
  for (; i < sorted_symcount && symbol_address (sorted_syms[i]) == run_value; i++)
    if (chosen < 0 && acceptable (i))
      chosen = i;
  if (chosen < 0)
    {
      // Back from the end of the run: the earliest of the nearest run of
      // acceptable symbols with one value.
      for (long j = i - 1; j >= 0; j--)
        {
          if (!acceptable (j))
            continue;
          if (chosen < 0 || symbol_address (sorted_syms[j]) == symbol_address (sorted_syms[chosen]))
            chosen = j;
          else
            break;
        }
      // Nothing acceptable lies at or below the address, so the first acceptable symbol above is
      // taken; the address is then shown as that name minus an offset.
      if (chosen < 0)
        for (long j = lo + 1; j < sorted_symcount; j++)
          if (acceptable (j))
            {
              chosen = j;
              break;
            }
      if (chosen < 0)
        return nullptr;
    }

  asymbol *answer = sorted_syms[chosen];
  // In a linked file a PLT slot or similar with a dynamic relocation is
  // better named by the relocation's symbol.
  if (!want_section && answer->value != address && info->dyn_reloc_count > 0
      && (answer->flags & SYMBOL_SYNTHETIC) == 0 && info->dyn_relocs[0]->address <= address
      && info->dyn_relocs[info->dyn_reloc_count - 1]->address >= address)
    {
      // Finds the first dynamic relocation not below ADDRESS, which relies on dyn_relocs being
      // sorted by address. The loop after it tries each relocation at exactly ADDRESS until one
      // has a symbol outside the absolute section.
      int64_t rlo = 0, rhi = info->dyn_reloc_count;
      while (rlo < rhi)
        {
          int64_t mid = rlo + (rhi - rlo) / 2;
          if (info->dyn_relocs[mid]->address < address)
            rlo = mid + 1;
          else
            rhi = mid;
        }
      for (int64_t r = rlo; r < info->dyn_reloc_count && info->dyn_relocs[r]->address == address; r++)
        {
          asymbol **slot = info->dyn_relocs[r]->symbol_slot;
          if (slot != nullptr && *slot != nullptr && (*slot)->section != &oxel_abs_section)
            {
              answer = *slot;
              break;
            }
        }
    }
  // The place belongs to the symbol chosen from sorted_syms, even when a relocation's symbol is
  // returned instead.
  if (place != nullptr)
    *place = chosen;
  return answer;
}

// Accepts only an exact hit; the nearest symbol that the search returns for other addresses is
// turned into null.
asymbol *
disasm_symbol_at_address (uint64_t address, dis_context *info)
{
  asymbol *symbol = find_symbol_for_address (address, info, nullptr);
  if (symbol != nullptr && symbol_address (symbol) == address)
    return symbol;
  return nullptr;
}

void
print_address_with_symbol (oxel *file, asection *section, asymbol *symbol, oxel_vma address, dis_context *info,
                           bool skip_zeroes)
{
  void *stream = info->stream;
  if (!dumper_options.no_addresses)
    {
      print_hex_value (file, info, address, skip_zeroes);
      info->print_styled (stream, DIS_STYLE_TEXT, " ");
    }
  info->print_styled (stream, DIS_STYLE_TEXT, "<");
  if (symbol != nullptr)
    {
      print_symbol_name (file, info, symbol);
      oxel_vma value = symbol_address (symbol);
      // In a linked file an undefined symbol's value says nothing about the distance to ADDRESS,
      // so only its name is shown.
      bool linked_undefined
        = (file->flags & (EXEC_P | DYNAMIC)) != 0 && symbol->section == &oxel_und_section;
      if (address != value && !linked_undefined)
        {
          // With a symbol at 0x1000, address 0x1010 ends in "+0x10" and address 0xff0 in "-0x10".
          info->print_styled (stream, DIS_STYLE_IMMEDIATE, value > address ? "-0x" : "+0x");
          print_hex_value (file, info, value > address ? value - address : address - value, true);
        }
    }
  else if (section != nullptr)
    {
      info->print_styled (stream, DIS_STYLE_SYMBOL, "%s", sanitize_for_display (section->name));
      if (address < section->vma)
        {
          info->print_styled (stream, DIS_STYLE_IMMEDIATE, "-0x");
          print_hex_value (file, info, section->vma - address, true);
        }
      else if (address > section->vma)
        {
          info->print_styled (stream, DIS_STYLE_IMMEDIATE, "+0x");
          print_hex_value (file, info, address - section->vma, true);
        }
    }
  info->print_styled (stream, DIS_STYLE_TEXT, ">");
  if (dumper_options.display_file_offsets)
    print_file_offset (info, address);
}

void
disasm_print_address (uint64_t address, dis_context *info)
{
  disasm_block *block = block_of (info);
  oxel *file = block->file;
  bool skip_zeroes = !dumper_options.prefix_addresses;
  if (sorted_symcount < 1)
    {
      if (!dumper_options.no_addresses)
        {
          info->print_styled (info->stream, DIS_STYLE_ADDRESS, "0x");
          print_hex_value (file, info, address, skip_zeroes);
        }
      if (dumper_options.display_file_offsets)
        print_file_offset (info, address);
      return;
    }

  asymbol *symbol = nullptr;
  long place = -1;
  asymbol *reloc_symbol = nullptr;
  if (block->current_reloc != nullptr && block->current_reloc->symbol_slot != nullptr)
    reloc_symbol = *block->current_reloc->symbol_slot;
  if (reloc_symbol != nullptr)
    {
      // The operand holds only an offset when a relocation applies, so the symbol's value is added
      // before the lookup. An undefined symbol is used directly; the search is then skipped and
      // PLACE stays -1.
      address += reloc_symbol->value;
      if (reloc_symbol->section == &oxel_und_section)
        symbol = reloc_symbol;
    }
  if (symbol == nullptr)
    symbol = find_symbol_for_address (address, info, &place);
  print_address_with_symbol (file, info->section, symbol, address, info, skip_zeroes);
  if (symbol == nullptr || !dumper_options.show_all_symbols)
    return;
  // Starts after PLACE because that symbol has just been printed.
  if (place != 0 && place != -1)
    print_more_symbols_at (file, info, place + 1, symbol_address (sorted_syms[place]));

  // A name of the form "*ABS*+VALUE" stands for an absolute address: the
  // symbols that sit there are shown too.
  if (symbol->name != nullptr && strncmp (symbol->name, "*ABS*+", 6) == 0)
    {
      // Base 0 lets strtoull take the 0x prefix: "*ABS*+0x401000" gives 0x401000. Here the
      // printing starts at OTHER itself, since that symbol hasn't been shown yet.
      oxel_vma value = strtoull (symbol->name + 6, nullptr, 0);
      long other = -1;
      if (value != 0 && value != address && find_symbol_for_address (value, info, &other) != nullptr
          && other != 0 && other < sorted_symcount)
        print_more_symbols_at (file, info, other, value);
    }
}
