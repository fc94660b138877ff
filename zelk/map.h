// The map file writer (see map.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang.h"

// The output's local symbols, for --print-map-locals. The map is written
// while the output is still open for writing, so its symbol table cannot be
// read back then; the final link tells of each local symbol as it writes
// it instead. Kept per output section in the order written.
struct map_local
{
  oxel_vma address;
  std::string name;
};

struct section_locals
{
  std::vector<map_local> symbols;
  std::vector<uint32_t> by_address;     // indexes into symbols, made on first use
};

// The defined symbols of each input section, collected before the listing
// and sorted by value: spans of one array.
struct map_symbol_lists
{
  std::unordered_map<const asection *, std::span<oxel_link_hash_entry *>> of_section;
  std::unique_ptr<oxel_link_hash_entry *[]> all;

  std::span<oxel_link_hash_entry *>
  of (const asection *s) const
  {
    auto it = of_section.find (s);
    return it != of_section.end () ? it->second : std::span<oxel_link_hash_entry *> ();
  }
};

// What one piece of the walk of the link table collects for the map: its
// symbols in walk order, each with the number (in the piece) of its
// section, and the piece's sections in the order met. The threads fill
// neighbouring pieces symbol by symbol: each piece has its cache lines to
// itself.
struct alignas (64) map_symbol_piece
{
  std::vector<oxel_link_hash_entry *> symbols;
  std::vector<uint32_t> section_of;
  std::vector<const asection *> sections;
  std::vector<size_t> counts;
  std::unordered_map<const asection *, uint32_t> numbers;
};

// Writes what the link did not note while it ran: discarded sections,
// memory regions and the listing of the statement tree.
void lang_write_map ();
void lang_print_statement (lang_statement_union_type *s, lang_output_section_statement_type *os);
void lang_print_input_section (asection *section, bool is_discarded);
// The default map symbol printer.
void lang_print_map_symbol (oxel_link_hash_entry *h, asection *section);
// Adds H, when it is a defined symbol of an input section, to what PIECE
// collects.
void lang_collect_map_symbol (oxel_link_hash_entry *h, map_symbol_piece &piece);
// The link hook told of each local symbol the final link writes.
void lang_note_output_local (oxel_link_info *info, const char *name, asection *section, oxel_vma address);
bool lang_compare_symbol_values (const oxel_link_hash_entry *a, const oxel_link_hash_entry *b);
// One line of the common-symbol list, headed on first use.
void lang_map_common_symbol (oxel_link_hash_entry *h);
