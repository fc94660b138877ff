// What the generic link's files share: which canonical symbols take part in
// a link.
#pragma once

// Reports from the generic linker name the linker as their source.
#define OXEL_SOURCE_NAME "linker"
#include "oxel-internal.h"

inline bool
_oxel_is_common_section (const asection *section)
{
  return section != nullptr && (section->flags & IS_COMMON) != 0;
}

// Symbols that the link table knows: globals, weak, indirect, warning and
// set-element symbols, and those in the undefined, a common or the
// indirect section.
inline bool
_oxel_link_symbol_takes_part (const asymbol *symbol)
{
  return (symbol->flags & (SYMBOL_INDIRECT | SYMBOL_WARNING | SYMBOL_GLOBAL | SYMBOL_CONSTRUCTOR | SYMBOL_WEAK)) != 0
         || symbol->section == &oxel_und_section || _oxel_is_common_section (symbol->section)
         || symbol->section == &oxel_ind_section;
}

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// One thread's share of a block of inputs whose symbols enter the table on
// several threads at once. Each share owns the buckets of its own (the
// bucket index modulo the share count) and enters, in input order, only
// the symbols whose names fall in them: every chain then ends up as entering
// one by one would leave it. What reaches beyond the share's own entries
// (the count, the undefined list, messages, the linker's hooks) waits in the
// share, tagged with the place of its symbol, and is carried out in that
// order once every share is done.
struct oxel_link_share
{
  oxel_link_symbol_table *table = nullptr;
  uint64_t key = 0;                     // the place of the symbol being entered
  uint32_t added = 0;                   // entries made
  oxel_link_hash_entry *undefined_tail = nullptr;  // the last one this share put on the undefined list
  std::vector<std::pair<uint64_t, oxel_link_hash_entry *>> undefined;
  std::vector<std::pair<uint64_t, std::function<void ()>>> in_turn;
  // The memory set aside for the entry the symbol being entered makes, in
  // the place entering one by one would have put it; else memory for new
  // entries taken from the table's arena a run at a time.
  void *made = nullptr;
  uint32_t made_apart = 0;              // entries made in spare memory
  char *spare = nullptr;
  size_t spare_left = 0;
  std::mutex *arena_lock = nullptr;
  // The first symbol that failed to enter, and the error it left.
  bool failed = false;
  uint64_t failed_key = 0;
  oxel_error_type error = OXEL_ERROR_NONE;
};

extern thread_local oxel_link_share *_oxel_link_current_share;

// Carries CALL out now, or, while a share enters, in its symbol's turn.
void _oxel_link_in_turn (std::function<void ()> call);

// Whether ENTRY is on the undefined list: the list's own links, its tail, or
// the tail of what the current share has put on it.
inline bool
_oxel_link_on_undefined_list (const oxel_link_symbol_table *table, const oxel_link_hash_entry *entry)
{
  const oxel_link_share *share = _oxel_link_current_share;
  return entry->undefined_next != nullptr || table->undefined_tail == entry
         || (share != nullptr && share->undefined_tail == entry);
}

// The linker told of a second definition of ENTRY: at once, or in the
// symbol's turn with the entry as it is now.
void _oxel_link_tell_multiple_definition (oxel_link_info *info, oxel_link_hash_entry *entry, oxel *file,
                                          asection *section, oxel_vma value);
void _oxel_link_tell_common_clash (oxel_link_info *info, oxel_link_hash_entry *entry, oxel *file,
                                   oxel_link_sym_kind kind, oxel_size_type size);

// A new entry for NAME (of HASH) in BUCKET, made by the current share.
oxel_link_hash_entry *_oxel_link_share_add_entry (oxel_link_symbol_table *table, const char *name, uint64_t hash,
                                                  uint32_t bucket);

// What the shares of a block did, put into the table in the symbols' order
// (but for the count of the entries made, the caller's): the deferred
// calls are left in CALLS, sorted.
void _oxel_link_settle_shares (oxel_link_symbol_table *table, std::vector<oxel_link_share> &shares,
                               std::vector<std::pair<uint64_t, std::function<void ()>>> &calls);
