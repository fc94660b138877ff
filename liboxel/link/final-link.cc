// The generic final link and the writers of link orders. Once the linker has
// placed every input section, each output section is a list of link orders:
// copy this input section here, fill these bytes, emit this relocation. The
// generic final link (the formats without a linker of their own) builds the
// output's canonical symbol table from the inputs and the link table, sizes
// the relocation arrays of a relocatable output, and writes every order; the
// ELF final link reuses the order writers for the orders it leaves alone.
#include "link-local.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
using heap_bytes = std::unique_ptr<oxel_byte, decltype (&free)>;

// Valid only when the link table's entries were made as oxel_generic_link_entry, since the cast
// checks nothing. The symbol pass and the relocation orders both reach output_symbol and emitted
// through it.
oxel_generic_link_entry *
generic (oxel_link_hash_entry *entry)
{
  return reinterpret_cast<oxel_generic_link_entry *> (entry);
}

// The output's canonical symbol array while the final link fills it: 124
// pointers at first, twice as many each time it is full, always with room
// for the closing null.
struct output_symbols
{
  // The array and its count live in the output; only the capacity is kept here. One object
  // therefore has to serve the whole symbol pass: a second one would start from capacity 0 and
  // allocate 124 slots whatever the count already was.
  oxel *output;
  uint32_t capacity = 0;

  // Appends SYMBOL and keeps the array null-terminated after every call. False means the array
  // could not grow, with the array and count left as they were.
  [[nodiscard]] bool add (asymbol *symbol)
  {
    // The extra one is the slot for the closing null. With 124 slots, the 123rd symbol goes in at
    // index 122 and the null at 123; the next call sees 123 + 1 >= 124 and grows to 248.
    if (output->symbol_count + 1 >= capacity)
      {
        uint32_t grown = capacity == 0 ? 124 : capacity * 2;
        // Doubling a 32-bit capacity wraps in the end, and a wrapped value is smaller than the old
        // one, so this catches it before a short array is allocated.
        if (grown <= capacity)
          {
            oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
            return false;
          }
        // The array comes from the output's arena, so an outgrown one is not freed here; it is
        // merely left behind once its pointers are copied.
        auto **array = static_cast<asymbol **> (oxel_arena_alloc (output, (oxel_size_type) grown * sizeof (asymbol *)));
        if (array == nullptr)
          return false;
        if (output->symbol_count != 0)
          memcpy (array, output->output_symbols, output->symbol_count * sizeof (asymbol *));
        output->output_symbols = array;
        capacity = grown;
      }
    output->output_symbols[output->symbol_count++] = symbol;
    output->output_symbols[output->symbol_count] = nullptr;
    return true;
  }
};

// The link entry an input symbol stands for, when it has one.
oxel_link_hash_entry *
entry_of (oxel *output, oxel_link_info *info, const asymbol *symbol)
{
  // An entry already attached to the symbol wins and saves the lookup by name. Constructor symbols
  // without one have no entry at all, so callers must accept null.
  if (symbol->user_data != nullptr)
    return static_cast<oxel_link_hash_entry *> (symbol->user_data);
  if ((symbol->flags & SYMBOL_CONSTRUCTOR) != 0)
    return nullptr;
  // Only an undefined reference goes through the wrapping lookup, which may answer with the entry
  // of another name. A symbol with a section of its own is looked up under its plain name.
  if (symbol->section == &oxel_und_section)
    return oxel_link_hash_lookup_with_wrapping (output, info, symbol->name, false, false, true);
  return oxel_link_hash_lookup (info->link_table, symbol->name, false, false, true);
}

// False when there is no keep_names table at all, so under strip_mode 2 a missing table keeps no
// name.
bool
kept_name (oxel_link_info *info, const char *name)
{
  return info->keep_names != nullptr && oxel_hash_lookup (info->keep_names, name, false, false) != nullptr;
}

// Whether SECTION has been taken out of FILE's section list.
bool
removed_from_list (const oxel *file, const asection *section)
{
  // Removal is detected from the neighbours' links: a listed section is either its successor's
  // prev or, without a successor, the file's last section. The section's own pointers may still
  // look intact after it is unlinked.
  return section->next == nullptr ? file->last_section != section : section->next->prev != section;
}

// Brings each of INPUT's symbols up to date with its link entry, then decides whether it goes out
// now. Most globals are only updated here and left for output_one_global, which skips the entries
// marked emitted below. False means a symbol could not be made or added.
bool
output_one_input (oxel *output, oxel *input, oxel_link_info *info, output_symbols &out)
{
  // When a section is named to carry file symbols, an input with at least one section placed in it
  // gets one local symbol with its file name, at the start of the first such section. The break
  // keeps it to one per input, and it precedes the input's other symbols.
  if (info->file_symbols_section != nullptr)
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->output_section == info->file_symbols_section)
        {
          asymbol *file_symbol = input->vector->new_symbol (input);
          if (file_symbol == nullptr)
            return false;
          file_symbol->name = input->filename;
          file_symbol->value = 0;
          file_symbol->flags = SYMBOL_LOCAL | SYMBOL_FILE;
          file_symbol->section = s;
          if (!out.add (file_symbol))
            return false;
          break;
        }

  asymbol **symbols = input->output_symbols;
  for (uint32_t i = 0; i < input->symbol_count; i++)
    {
      asymbol *symbol = symbols[i];
      oxel_link_hash_entry *entry = nullptr;
      // Symbols that take no part in the link keep their own state and a null entry, and go
      // straight to the output test.
      if (_oxel_link_symbol_takes_part (symbol))
        {
          entry = entry_of (output, info, symbol);
          if (entry != nullptr)
            {
              // Inputs of the output's own format share one symbol per entry. Storing it back in
              // the array matters because the input's relocations are later read against that same
              // array, so they then point at the shared symbol and not at the input's private
              // copy.
              if (input->vector == output->vector && generic (entry)->output_symbol != nullptr)
                {
                  symbol = generic (entry)->output_symbol;
                  symbols[i] = symbol;
                }
              // An entry made for a warning stands in front of the symbol.
              oxel_link_hash_entry *state = entry;
              while (state->kind == LINK_SYM_WARNING)
                state = state->u.indirect.target;
              switch (state->kind)
                {
                case LINK_SYM_UNDEFINED:
                  break;
                case LINK_SYM_WEAK_UNDEFINED:
                  symbol->flags |= SYMBOL_WEAK;
                  break;
                case LINK_SYM_INDIRECT:
                  state = state->u.indirect.target;
                  [[fallthrough]];
                case LINK_SYM_DEFINED:
                  // A definition overrides what this input said about the name: a weak or
                  // undefined reference here takes the value and section of the final definition,
                  // and loses its weak mark if that definition is strong.
                  symbol->flags |= SYMBOL_GLOBAL;
                  symbol->flags &= ~(SYMBOL_WEAK | SYMBOL_CONSTRUCTOR);
                  symbol->value = state->u.defined.value;
                  symbol->section = state->u.defined.section;
                  break;
                case LINK_SYM_WEAK_DEFINED:
                  symbol->flags |= SYMBOL_WEAK;
                  symbol->flags &= ~SYMBOL_CONSTRUCTOR;
                  symbol->value = state->u.defined.value;
                  symbol->section = state->u.defined.section;
                  break;
                case LINK_SYM_COMMON:
                  // A common symbol has no address yet, so its value carries the size. A symbol
                  // already in a common section stays in that one; otherwise it must have been
                  // undefined, and moves to the general common section.
                  symbol->value = state->u.common.size;
                  symbol->flags |= SYMBOL_GLOBAL;
                  if (!_oxel_is_common_section (symbol->section))
                    {
                      OXEL_ASSERT (symbol->section == &oxel_und_section);
                      symbol->section = &oxel_com_section;
                    }
                  break;
                default:
                  OXEL_ABORT ();
                }
            }
        }

      bool output_it;
      // Read only after the entry's state has been merged in, so the tests below judge the
      // resolved symbol and not the one the input file held.
      flagword flags = symbol->flags;
      asection *section = symbol->section;
      // The first matching test decides, so the order counts. SYMBOL_KEEP gets past stripping, but
      // a global with it is still held back for the link table pass; only a non-global one is
      // accepted by the later SYMBOL_KEEP test. Debugging symbols are tested before the undefined
      // and common sections, and so follow strip_mode alone.
      if ((flags & SYMBOL_KEEP) == 0
          && (info->strip_mode == 3 || (info->strip_mode == 2 && !kept_name (info, symbol->name))))
        output_it = false;
      else if ((flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE)) != 0)
        // Global symbols go out with the link table unless the format
        // wants them in their place.
        output_it = symbol->owner == input && (flags & SYMBOL_NOT_AT_END) != 0;
      else if ((flags & SYMBOL_KEEP) != 0)
        output_it = true;
      else if (section == &oxel_ind_section)
        output_it = false;
      else if ((flags & SYMBOL_DEBUGGING) != 0)
        output_it = info->strip_mode == 0;
      else if (section == &oxel_und_section || _oxel_is_common_section (section))
        output_it = false;
      else if ((flags & SYMBOL_LOCAL) != 0)
        {
          if ((flags & SYMBOL_WARNING) != 0)
            output_it = false;
          else
            switch (info->discard_mode)
              {
              case 1:
                output_it = true;
                break;
              case 3:
                output_it = false;
                break;
              case 2:
                // Mode 2 drops local labels wherever they are; mode 1 keeps every local that gets
                // this far and mode 3 drops them all.
                output_it = !oxel_symbol_is_local_label (input, symbol);
                break;
              default:
                // Any other mode drops local labels only in mergeable sections, and only when the
                // output is not relocatable. A local label in a section without MERGE survives, as
                // does one in a relocatable output.
                output_it = !(info->output_kind != OXEL_OUTPUT_RELOCATABLE && section != nullptr
                              && (section->flags & MERGE) != 0 && oxel_symbol_is_local_label (input, symbol));
                break;
              }
        }
      else if ((flags & SYMBOL_CONSTRUCTOR) != 0)
        output_it = info->strip_mode != 3;
      else if (flags == 0 && section != nullptr && section->owner != nullptr
               && (section->owner->flags & OXEL_PLUGIN) != 0)
        output_it = false;
      else
        OXEL_ABORT ();

      // This overrides every choice above: a symbol must not go out pointing at an output section
      // that is no longer in the list. Absolute symbols and sections without an output section are
      // exempt.
      if (output_it && section != nullptr && section != &oxel_abs_section && section->output_section != nullptr
          && removed_from_list (output, section->output_section))
        output_it = false;

      if (output_it)
        {
          if (!out.add (symbol))
            return false;
          // Tells output_one_global that this entry has had its turn; without the mark the same
          // name would be added a second time.
          if (entry != nullptr)
            generic (entry)->emitted = true;
        }
    }
  return true;
}

// What the hash walk hands to output_one_global. The walk is stopped by a false return, and failed
// carries the reason back to the caller, which does not look at the walk's own result.
struct global_walk
{
  oxel *output;
  oxel_link_info *info;
  output_symbols *out;
  bool failed;
};

// Adds one link table entry that no input has put out. Returning true moves on to the next entry,
// also for skipped ones; false stops the walk and is used only together with failed.
bool
output_one_global (oxel_link_hash_entry *entry, void *data)
{
  auto *walk = static_cast<global_walk *> (data);
  oxel_generic_link_entry *g = generic (entry);
  if (g->emitted)
    return true;
  // Set ahead of the strip test, so an entry whose name is stripped also counts as dealt with.
  g->emitted = true;
  oxel_link_info *info = walk->info;
  if (info->strip_mode == 3 || (info->strip_mode == 2 && !kept_name (info, entry->root.string)))
    return true;
  asymbol *symbol = g->output_symbol;
  // An entry without a symbol gets a fresh one. Its flags start at zero because
  // set_symbol_from_hash only adds flags and clears none.
  if (symbol == nullptr)
    {
      symbol = walk->output->vector->new_symbol (walk->output);
      if (symbol == nullptr)
        {
          walk->failed = true;
          return false;
        }
      symbol->name = entry->root.string;
      symbol->flags = 0;
    }
  set_symbol_from_hash (symbol, entry);
  symbol->flags |= SYMBOL_GLOBAL;
  if (!walk->out->add (symbol))
    {
      walk->failed = true;
      return false;
    }
  return true;
}

// Past this size a fill is made in pieces of this size: an assignment to
// the location counter can ask for terabytes.
constexpr oxel_size_type fill_piece = 1 << 20;

bool
all_zero (const oxel_byte *bytes, oxel_size_type size)
{
  // Comparing the bytes with themselves shifted by one shows that each equals the next, so a zero
  // first byte makes all of them zero. For 0 0 5 the first byte passes, but {0, 0} against {0, 5}
  // fails. An empty range counts as zero and is not read.
  return size == 0 || (bytes[0] == 0 && memcmp (bytes, bytes + 1, size - 1) == 0);
}

// SIZE bytes of fill at OFFSET, repeating the first FILL_PIECE bytes of
// HEAD (which holds HEAD_SIZE bytes of the same fill, a multiple of
// FILL_PIECE apart from its start; fills repeat with a period that divides
// it) after HEAD itself. Zeros are not written but for the last byte: the
// file is new, so it holds zeros there already, and the hole costs no
// space; the last byte makes the file reach the end of the fill.
bool
write_long_fill (oxel *output, asection *output_section, const oxel_byte *head, oxel_size_type head_size,
                 oxel_size_type offset, oxel_size_type size)
{
  // A section that holds its contents in memory does not take this shortcut; its zeros are written
  // out like any other fill.
  if (output_section->contents == nullptr && all_zero (head, head_size))
    return oxel_write_section_contents (output, output_section, head, offset + size - 1, 1);
  for (oxel_size_type done = 0; done < size;)
    {
      oxel_size_type piece = done == 0 ? head_size : fill_piece;
      if (!oxel_write_section_contents (output, output_section, head, offset + done, piece))
        return false;
      done += piece;
    }
  return true;
}

// Bytes of a data order: the machine's fill, one repeated byte, whole
// copies of the pattern and its leading part, or the pattern itself.
bool
write_data_order (oxel *output, oxel_link_info *info, asection *output_section, oxel_link_order *order)
{
  OXEL_ASSERT ((output_section->flags & CONTENTS) != 0);
  oxel_size_type size = order->size;
  if (size == 0)
    return true;
  unsigned pattern_size = order->u.data.size;
  // Order offsets count the target's address units while the writer wants octets: with two octets
  // per unit, offset 16 becomes 32. The size is used as it is, already in octets.
  oxel_size_type offset = order->offset * oxel_octets_per_unit (output, output_section);
  // A pattern whose size does not divide the piece, 3 bytes for example, stays on the path below
  // and is built in one buffer of the full size, however large the fill.
  if (size > 2 * fill_piece && (pattern_size <= 1 || fill_piece % pattern_size == 0))
    {
      // The first piece takes the odd part, so that every later one starts
      // a whole number of pieces, and of periods, from the start.
      oxel_size_type head_size = fill_piece + size % fill_piece;
      heap_bytes head (nullptr, free);
      if (pattern_size == 0)
        head.reset (static_cast<oxel_byte *> (
          output->machine_desc->make_fill (head_size, info->output_big_endian, (output_section->flags & CODE) != 0)));
      else
        {
          head.reset (static_cast<oxel_byte *> (oxel_heap_alloc (head_size)));
          if (head != nullptr)
            for (oxel_size_type at = 0; at < head_size; at += pattern_size)
              memcpy (head.get () + at, order->u.data.contents, std::min<oxel_size_type> (pattern_size, head_size - at));
        }
      if (head == nullptr)
        return false;
      return write_long_fill (output, output_section, head.get (), head_size, offset, size);
    }
  heap_bytes made (nullptr, free);
  const oxel_byte *bytes;
  // A pattern size of zero asks the machine for its fill, which may differ between code and data;
  // hence the CODE flag in the call.
  if (pattern_size == 0)
    {
      made.reset (static_cast<oxel_byte *> (output->machine_desc->make_fill (
        size, info->output_big_endian, (output_section->flags & CODE) != 0)));
      if (made == nullptr)
        return false;
      bytes = made.get ();
    }
  else if (pattern_size < size)
    {
      made.reset (static_cast<oxel_byte *> (oxel_heap_alloc (size)));
      if (made == nullptr)
        return false;
      if (pattern_size == 1)
        memset (made.get (), order->u.data.contents[0], size);
      else
        {
          oxel_size_type at = 0;
          // Whole copies first, then the leading part of one more. A 4-byte pattern over 10 bytes
          // is copied at 0 and 4, and the loop stops at 8, leaving 2 bytes for the last copy. When
          // the size is a multiple, that copy has length zero.
          for (; at + pattern_size <= size; at += pattern_size)
            memcpy (made.get () + at, order->u.data.contents, pattern_size);
          memcpy (made.get () + at, order->u.data.contents, size - at);
        }
      bytes = made.get ();
    }
  else
    bytes = order->u.data.contents;
  return oxel_write_section_contents (output, output_section, bytes, offset, size);
}
}

// Appends a zeroed order to SECTION's list and returns it for the caller to fill in. Appending
// keeps orders in the sequence they were made, which is the sequence the final link writes them
// in. The order lives in the output's arena; null means no memory.
oxel_link_order *
oxel_new_link_order (oxel *output, asection *section)
{
  auto *order = static_cast<oxel_link_order *> (oxel_arena_zalloc (output, sizeof (oxel_link_order)));
  if (order == nullptr)
    return nullptr;
  if (section->first_link_order == nullptr)
    section->first_link_order = order;
  else
    section->last_link_order->next = order;
  section->last_link_order = order;
  return order;
}

// Counts relocation orders only. The relocations that come along with input sections are not
// included and have to be added by whoever sizes an array from this.
unsigned
_oxel_reloc_order_count (const oxel_link_order *first)
{
  unsigned count = 0;
  for (const oxel_link_order *o = first; o != nullptr; o = o->next)
    if (o->kind == LINK_ORDER_SECTION_RELOC || o->kind == LINK_ORDER_SYMBOL_RELOC)
      count++;
  return count;
}

// Copies the entry's resolved state into SYMBOL. Flags are only ever added, so a caller that needs
// a stale weak mark gone must clear it itself. Indirect and warning entries leave the symbol
// untouched.
void
set_symbol_from_hash (asymbol *symbol, oxel_link_hash_entry *entry)
{
  switch (entry->kind)
    {
    case LINK_SYM_NEW:
      // A set element that no symbol defined.
      if (symbol->section != nullptr)
        OXEL_ASSERT ((symbol->flags & SYMBOL_CONSTRUCTOR) != 0);
      else
        {
          symbol->flags |= SYMBOL_CONSTRUCTOR;
          symbol->section = &oxel_abs_section;
          symbol->value = 0;
        }
      break;
    case LINK_SYM_UNDEFINED:
      symbol->section = &oxel_und_section;
      symbol->value = 0;
      break;
    case LINK_SYM_WEAK_UNDEFINED:
      symbol->section = &oxel_und_section;
      symbol->value = 0;
      symbol->flags |= SYMBOL_WEAK;
      break;
    case LINK_SYM_DEFINED:
      symbol->section = entry->u.defined.section;
      symbol->value = entry->u.defined.value;
      break;
    case LINK_SYM_WEAK_DEFINED:
      symbol->section = entry->u.defined.section;
      symbol->value = entry->u.defined.value;
      symbol->flags |= SYMBOL_WEAK;
      break;
    case LINK_SYM_COMMON:
      symbol->value = entry->u.common.size;
      // A fresh symbol gets the general common section, while one already in some common section
      // keeps it. Anything else must have been an undefined reference that turned common.
      if (symbol->section == nullptr)
        symbol->section = &oxel_com_section;
      else if (!_oxel_is_common_section (symbol->section))
        {
          OXEL_ASSERT (symbol->section == &oxel_und_section);
          symbol->section = &oxel_com_section;
        }
      break;
    case LINK_SYM_INDIRECT:
    case LINK_SYM_WARNING:
      break;
    default:
      OXEL_ABORT ();
    }
}

// Works in a fixed order: symbols, then relocation arrays, then the orders. Writing a relocation
// order needs the emitted marks from the symbol pass and a slot in an array sized beforehand. Any
// failure ends the link with false, possibly with part of the output written.
bool
_oxel_generic_link_write_output (oxel *output, oxel_link_info *info)
{
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  output->output_symbols = nullptr;
  output->symbol_count = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      if (p->kind == LINK_ORDER_INPUT_SECTION)
        p->u.input_section->linker_mark = 1;

  // The inputs' own symbols, then the globals not written yet.
  output_symbols out {output};
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      // The symbols must be loaded before output_one_input walks them, and they stay in the input
      // for the relocation reads further down.
      if (!oxel_link_load_symbol_table (input))
        return false;
      if (!output_one_input (output, input, info, out))
        return false;
    }
  global_walk walk {output, info, &out, false};
  oxel_link_hash_walk (info->link_table, output_one_global, &walk);
  if (walk.failed)
    return false;
  // Capacity is still zero only if no symbol was ever added.
  if (out.capacity == 0)
    {
      // Even an empty table ends with its null.
      auto **array = static_cast<asymbol **> (oxel_arena_zalloc (output, sizeof (asymbol *)));
      if (array == nullptr)
        return false;
      output->output_symbols = array;
    }

  // A relocatable output gets relocation arrays sized for every input
  // relocation and every relocation order.
  if (relocatable)
    for (asection *o = output->sections; o != nullptr; o = o->next)
      {
        oxel_size_type count = 0;
        for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
          if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC)
            count++;
          else if (p->kind == LINK_ORDER_INPUT_SECTION)
            {
              asection *input_section = p->u.input_section;
              oxel *input = input_section->owner;
              long bound = oxel_reloc_bound (input, input_section);
              // A negative bound is an error. A bound of zero is not, and then a null buffer is
              // acceptable too.
              if (bound < 0)
                return false;
              std::unique_ptr<arelent *, decltype (&free)> relocs (
                static_cast<arelent **> (oxel_heap_alloc (bound)), free);
              if (relocs == nullptr && bound != 0)
                return false;
              // The relocations are read here just to be counted, and the buffer is freed at the
              // end of each turn. The assertion holds the count to the one recorded in the
              // section.
              long n = oxel_read_relocs (input, input_section, relocs.get (), input->output_symbols);
              if (n < 0)
                return false;
              OXEL_ASSERT ((uint32_t) n == input_section->relocation_count);
              count += (oxel_size_type) n;
            }
        if (count != 0)
          {
            // Two relocation orders and an input section with five relocations give seven slots. A
            // section with none keeps a null array, which the order writers test for.
            o->out_relocs = static_cast<arelent **> (oxel_arena_alloc (output, count * sizeof (arelent *)));
            if (o->out_relocs == nullptr)
              return false;
            o->flags |= RELOC;
            // From here on the count is the index of the next free slot, so it has to start at
            // zero.
            o->relocation_count = 0;
          }
      }

  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (oxel_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      {
        bool ok;
        switch (p->kind)
          {
          case LINK_ORDER_SECTION_RELOC:
          case LINK_ORDER_SYMBOL_RELOC:
            ok = _oxel_generic_reloc_link_order (output, info, o, p);
            break;
          case LINK_ORDER_INPUT_SECTION:
            ok = _oxel_write_input_section_order (output, info, o, p, true);
            break;
          default:
            ok = _oxel_default_link_order (output, info, o, p);
            break;
          }
        if (!ok)
          return false;
      }
  return true;
}

// Turns one relocation order into an entry of the output section's array. It aborts unless the
// output is relocatable and the array has been allocated, and fails if the format has no howto for
// the code or the target symbol was not emitted.
bool
_oxel_generic_reloc_link_order (oxel *output, oxel_link_info *info, asection *output_section,
                                oxel_link_order *order)
{
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE || output_section->out_relocs == nullptr)
    OXEL_ABORT ();
  oxel_reloc_order_payload *payload = order->u.reloc;
  auto *entry = static_cast<arelent *> (oxel_arena_zalloc (output, sizeof (arelent)));
  if (entry == nullptr)
    return false;
  entry->address = order->offset;
  entry->howto = oxel_find_howto_by_code (output, payload->code);
  if (entry->howto == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }

  const char *target_name;
  if (order->kind == LINK_ORDER_SECTION_RELOC)
    {
      // The entry holds the address of the symbol pointer, not the symbol, so it sees whatever the
      // slot holds when the relocations are finally written. The same goes for the link entry's
      // slot below.
      entry->symbol_slot = &payload->target.section->symbol;
      target_name = payload->target.section->name;
    }
  else
    {
      target_name = payload->target.name;
      oxel_link_hash_entry *h = oxel_link_hash_lookup_with_wrapping (output, info, target_name, false, false, true);
      if (h == nullptr || !generic (h)->emitted)
        {
          info->hooks->reloc_to_dropped_symbol (info, target_name, nullptr, nullptr, 0);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      entry->symbol_slot = &generic (h)->output_symbol;
    }

  if (!entry->howto->partial_in_place)
    entry->addend = payload->addend;
  else
    {
      // The addend goes into the section bytes.
      oxel_size_type size = entry->howto->field_size;
      // Asking for at least one byte keeps a zero-sized field from yielding null, so null here can
      // only mean a failed allocation.
      heap_bytes buffer (static_cast<oxel_byte *> (oxel_heap_zalloc (size != 0 ? size : 1)), free);
      if (buffer == nullptr)
        return false;
      // The buffer starts zeroed, so after this it holds the addend alone, encoded the way the
      // howto lays out the field. An overflow is reported through the hook and the bytes are still
      // written; any other status aborts.
      oxel_reloc_status_type status = _oxel_relocate_contents (entry->howto, output, payload->addend, buffer.get ());
      if (status == RELOC_OVERFLOW)
        info->hooks->reloc_overflow (info, nullptr, target_name, entry->howto->howto_name, payload->addend, nullptr,
                                     nullptr, 0);
      else if (status != RELOC_OK)
        OXEL_ABORT ();
      oxel_size_type offset = order->offset * oxel_octets_per_unit (output, output_section);
      if (!oxel_write_section_contents (output, output_section, buffer.get (), offset, size))
        return false;
      // The section bytes already carry the addend; leaving it in the entry as well would count it
      // twice.
      entry->addend = 0;
    }
  output_section->out_relocs[output_section->relocation_count++] = entry;
  return true;
}

// Copies one input section to its place in the output, with its relocations applied. GENERIC_LINK
// says that the symbol pass has already brought the input's symbols up to date; otherwise that is
// done here first.
bool
_oxel_write_input_section_order (oxel *output, oxel_link_info *info, asection *output_section,
                                 oxel_link_order *order, bool generic_link)
{
  OXEL_ASSERT ((output_section->flags & CONTENTS) != 0);
  asection *input_section = order->u.input_section;
  oxel *input = input_section->owner;
  // An empty section succeeds before the placement checks, so they need not hold for it.
  if (input_section->size == 0)
    return true;
  OXEL_ASSERT (input_section->output_section == output_section);
  OXEL_ASSERT (input_section->offset_in_output == order->offset);
  OXEL_ASSERT (input_section->size == order->size);

  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  // The generic link sizes the arrays before it writes any order, so a missing array means that
  // another format's linker came here with an input whose relocations it did not plan for.
  if (relocatable && input_section->relocation_count > 0 && output_section->out_relocs == nullptr)
    {
      _oxel_report_error ("attempt to do relocatable link with %s input and %s output", input->vector->name,
                          output->vector->name);
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }

  if (!generic_link)
    {
      // The symbols of an input outside the generic link take the state of
      // their entries before its relocations are applied.
      if (!oxel_link_load_symbol_table (input))
        return false;
      for (uint32_t i = 0; i < input->symbol_count; i++)
        {
          asymbol *symbol = input->output_symbols[i];
          if (!_oxel_link_symbol_takes_part (symbol))
            continue;
          oxel_link_hash_entry *entry = entry_of (output, info, symbol);
          if (entry != nullptr)
            set_symbol_from_hash (symbol, entry);
        }
    }

  // Owns the bytes only when they were made for this call. A group section's bytes belong to the
  // output section and must not be freed, which is why a separate plain pointer is used for
  // writing.
  heap_bytes relocated (nullptr, free);
  oxel_byte *bytes;
  if ((output_section->flags & GROUP) != 0 && (output_section->flags & LINKER_CREATED) == 0)
    {
      // A group section's contents are kept in memory by its writer.
      if (!output->output_started && !oxel_write_section_contents (output, output_section, "", 0, 1))
        return false;
      OXEL_ASSERT (output_section->contents != nullptr);
      OXEL_ASSERT (input_section->offset_in_output == 0);
      bytes = output_section->contents;
      if (bytes == nullptr)
        {
          oxel_set_error (OXEL_ERROR_CONTENTS_ABSENT);
          return false;
        }
    }
  else
    {
      relocated.reset (
        oxel_relocated_section_contents (output, info, order, nullptr, relocatable, input->output_symbols));
      if (relocated == nullptr)
        return false;
      bytes = relocated.get ();
    }
  oxel_size_type offset = order->offset * oxel_octets_per_unit (output, output_section);
  return oxel_write_section_contents (output, output_section, bytes, offset, input_section->size);
}

// Writes the orders that need no format of their own. Input sections go through with generic_link
// false, so their symbols are loaded and updated on the way; the generic link calls the section
// writer itself to avoid that. Relocation orders are not handled here and abort.
bool
_oxel_default_link_order (oxel *output, oxel_link_info *info, asection *output_section, oxel_link_order *order)
{
  switch (order->kind)
    {
    case LINK_ORDER_INPUT_SECTION:
      return _oxel_write_input_section_order (output, info, output_section, order, false);
    case LINK_ORDER_DATA:
      return write_data_order (output, info, output_section, order);
    default:
      OXEL_ABORT ();
    }
}
