// What the format back ends and the library's own files share beyond the
// public interface.
#pragma once

#include "oxel.h"

#include <sys/stat.h>

// ---------------------------------------------------------------------------
// String tables being built for output, shared between equal strings.

struct oxel_strtab_entry
{
  oxel_hash_entry root;
  oxel_size_type index;         // offset in the output, -1 while not placed
  oxel_strtab_entry *next;
};

struct oxel_strtab_hash
{
  oxel_hash_table table;
  oxel_size_type size;
  oxel_strtab_entry *first;
  oxel_strtab_entry *last;
  unsigned length_field_size;   // 0, 2 or 4
};

oxel_strtab_hash *_oxel_strtab_hash_new ();
oxel_strtab_hash *_oxel_strtab_hash_create_prefixed (bool wide);
oxel_size_type _oxel_strtab_hash_add (oxel_strtab_hash *table, const char *string, bool share, bool copy);
oxel_size_type _oxel_strtab_hash_size (oxel_strtab_hash *table);
[[nodiscard]] bool _oxel_strtab_hash_write (oxel *file, oxel_strtab_hash *table);
void _oxel_strtab_hash_free (oxel_strtab_hash *table);

// The remainder of a 64-bit hash by a bucket count, with the count's
// reciprocal c = 2^128 / size rounded up: (c * hash mod 2^128) is the
// fraction hash / size in 128 bits, and its product with the size, shifted
// down by 128, its remainder. With size below 2^64 this is exact for every
// hash (c * size exceeds 2^128 by less than size, which is at most
// 2^(128 - 64)); a size of 1 makes c wrap to 0 and gives 0 as it should.
// Four multiplications cost less than one 64-bit division, and a lookup,
// an insertion and every move of a growing table each need one.
__extension__ typedef unsigned __int128 oxel_hash_wide;

inline void
_oxel_hash_reciprocal (uint32_t size, uint64_t reciprocal[2])
{
  oxel_hash_wide c = size == 0 ? 0 : ~oxel_hash_wide (0) / size + 1;
  reciprocal[0] = (uint64_t) c;
  reciprocal[1] = (uint64_t) (c >> 64);
}

inline uint32_t
_oxel_hash_remainder (uint64_t hash, const uint64_t reciprocal[2], uint32_t size)
{
  oxel_hash_wide c = (oxel_hash_wide) reciprocal[1] << 64 | reciprocal[0];
  oxel_hash_wide fraction = c * hash;
  uint64_t low = (uint64_t) fraction, high = (uint64_t) (fraction >> 64);
  oxel_hash_wide below = ((oxel_hash_wide) low * size) >> 64;
  return (uint32_t) (((oxel_hash_wide) high * size + below) >> 64);
}

// The bucket of HASH in TABLE: hash % table->size.
inline uint32_t
_oxel_hash_bucket (const oxel_hash_table *table, uint64_t hash)
{
  return _oxel_hash_remainder (hash, table->size_reciprocal, table->size);
}

// Whether entry E, of the hash of NAME, may hold NAME by its tag: always
// in a table without tags, or when E's tag is not known; else when it is
// NAME's tag *TAG, worked out here when still 0.
inline bool
_oxel_hash_tag_may_match (const oxel_hash_table *table, const oxel_hash_entry *e, const char *name, uint32_t *tag)
{
  if (!table->tagged)
    return true;
  uint32_t theirs = reinterpret_cast<const oxel_link_hash_entry *> (e)->name_tag;
  if (theirs == 0)
    return true;
  if (*tag == 0)
    *tag = oxel_hash_name_tag (name);
  return theirs == *tag;
}

// The entry of NAME, of hash HASH, in TABLE's bucket BUCKET; null when
// none. *TAG is NAME's tag, or 0 to have it worked out once an entry of
// the hash has one (*TAG then holds it for an insertion after a miss).
inline oxel_hash_entry *
_oxel_hash_find (const oxel_hash_table *table, uint32_t bucket, const char *name, uint64_t hash, uint32_t *tag)
{
  for (oxel_hash_entry *e = table->table[bucket]; e != nullptr; e = e->next)
    if (e->hash == hash
        && (e->string == name
            || (_oxel_hash_tag_may_match (table, e, name, tag) && __builtin_strcmp (e->string, name) == 0)))
      return e;
  return nullptr;
}

// oxel_hash_add_tagged_entry for a caller that has just looked the hash's
// bucket BUCKET up in TABLE (and added nothing since): the same entry at
// the head of the same chain, without working the bucket out again.
oxel_hash_entry *_oxel_hash_add_tagged_entry_at (oxel_hash_table *table, uint32_t bucket, const char *string,
                                                 uint64_t hash, uint32_t tag);
// Grows TABLE as an insertion that fills it does.
void _oxel_hash_grow_when_full (oxel_hash_table *table);
// _oxel_hash_add_tagged_entry_at itself, inline for the caller that adds
// one entry for each of many names.
inline oxel_hash_entry *
_oxel_hash_insert_tagged_at (oxel_hash_table *table, uint32_t bucket, const char *string, uint64_t hash, uint32_t tag)
{
  oxel_hash_entry *entry = table->newfunc (nullptr, table, string);
  if (entry == nullptr)
    return nullptr;
  entry->string = string;
  entry->hash = hash;
  if (table->tagged)
    reinterpret_cast<oxel_link_hash_entry *> (entry)->name_tag = tag != 0 ? tag : oxel_hash_name_tag (string);
  oxel_hash_entry **head = &table->table[bucket];
  entry->next = *head;
  *head = entry;
  table->count++;
  if (!table->frozen && (uint32_t) (table->size * 3u) / 4 < table->count)
    _oxel_hash_grow_when_full (table);
  return entry;
}

// Grows TABLE as oxel_hash_add_entry does, its chains moved by PIECES
// pieces of its buckets (1 moves them in one walk; at most 16 are taken):
// the chains come out the same whatever the pieces. False when the table
// cannot grow (and is frozen).
bool _oxel_hash_grow_in_pieces (oxel_hash_table *table, size_t pieces);

// A copy of TABLE's bucket array, to put the table back as it was after
// entries were added (the entries themselves are the caller's to restore);
// null when out of memory. The copy is freed with free, or handed back to
// the table of SIZE buckets it came from by the restore, which takes it.
[[nodiscard]] oxel_hash_entry **_oxel_hash_save_buckets (const oxel_hash_table *table);
void _oxel_hash_restore_buckets (oxel_hash_table *table, oxel_hash_entry **saved, uint32_t size);
// Destroys TABLE as oxel_hash_table_destroy does, giving the pages of its
// entries back to the system at once.
void _oxel_hash_table_release_pages (oxel_hash_table *table);

// A full walk of TABLE, in its order, for a callback that reads the name of
// every entry: the names are brought into the cache ahead of it as well.
void _oxel_link_hash_walk_reading_names (oxel_link_symbol_table *table,
                                         bool (*callback) (oxel_link_hash_entry *, void *), void *data);

// A full walk of TABLE for a CALLBACK whose every effect lies in the entry
// it is given (no list, counter, message, allocation or insertion shared
// with other entries): big tables are cut into ranges of buckets visited
// side by side on the threads of xparallel_pieces, small ones are walked
// in order on the caller. The callback cannot stop the walk.
void _oxel_link_hash_walk_each_apart (oxel_link_symbol_table *table,
                                      void (*callback) (oxel_link_hash_entry *, void *), void *data);

// A full walk of TABLE in two passes, for a callback whose work for most
// entries lies in the entry alone. SIEVE runs on every entry as
// _oxel_link_hash_walk_each_apart runs its callback: it does an entry's
// whole work when nothing outside the entry takes part and returns false,
// or returns true having written nothing. ORDERED then runs on the caller
// for the entries SIEVE left, in the order of a full walk, and stops the
// walk by returning false. Whether an entry is left may depend on nothing
// that ORDERED writes for another entry, and ORDERED may not add to the
// table. Returns false when ORDERED stopped the walk.
bool _oxel_link_hash_walk_sifted (oxel_link_symbol_table *table, bool (*sieve) (oxel_link_hash_entry *, void *),
                                  bool (*ordered) (oxel_link_hash_entry *, void *), void *data);

// A full walk of TABLE in the order of oxel_link_hash_walk, for a callback
// whose work for most entries is reading them: big tables are cut into
// pieces of consecutive buckets, PREPARE (slot, entry, data) runs for every
// entry of a piece in walk order on one of the threads of
// xparallel_ordered_pieces, and FINISH (slot, data) on the caller once the
// piece is prepared, piece after piece in walk order. A piece's SLOT is
// below _oxel_link_hash_walk_ahead_slots and no other piece has it from its
// first PREPARE to its FINISH, so a caller keeps what PREPARE finds in one
// buffer per slot. PREPARE may write nothing outside its slot's buffer;
// FINISH may not add to the table, nor change what PREPARE reads of entries
// not yet finished. FINISH returns false to stop the walk: no piece after
// it is finished. Returns false when FINISH stopped the walk.
// BEGIN (slot, data), when not null, runs at the start of each piece's
// PREPAREs on their thread, where a caller can end what FINISH left of the
// slot's last piece: it may write only what no PREPARE or FINISH of
// another piece reads.
bool _oxel_link_hash_walk_ahead (oxel_link_symbol_table *table, void (*begin) (size_t, void *),
                                 void (*prepare) (size_t, oxel_link_hash_entry *, void *),
                                 bool (*finish) (size_t, void *), void *data);

// The slots of _oxel_link_hash_walk_ahead over TABLE; 0 when the table is
// too small to be worth cutting into pieces (walk it in order instead).
size_t _oxel_link_hash_walk_ahead_slots (oxel_link_symbol_table *table);

// The walk of TABLE over just the buckets of the COUNT ENTRIES (listed in
// any order, some more than once), in the order of a full walk: for a
// callback that has nothing to do anywhere else. A full walk when there is
// no memory for the list of buckets.
void _oxel_link_hash_walk_buckets_of (oxel_link_symbol_table *table, oxel_link_hash_entry *const *entries,
                                      uint64_t count, bool (*callback) (oxel_link_hash_entry *, void *), void *data);

// The same walk in the manner of _oxel_link_hash_walk_ahead: pieces of the
// listed buckets are prepared on the threads and finished in walk order,
// with slots below _oxel_link_hash_walk_buckets_of_ahead_slots (COUNT).
// Where the listed buckets are too few for pieces (always where that
// count is 0, or on one thread) ORDERED (entry, ORDERED_DATA) takes every
// entry in walk order instead, and the walk stops where it returns false; so it does
// with a full walk when there is no memory for the list. Returns false
// when FINISH or ORDERED stopped the walk.
bool _oxel_link_hash_walk_buckets_of_ahead (oxel_link_symbol_table *table, oxel_link_hash_entry *const *entries,
                                            uint64_t count, bool (*ordered) (oxel_link_hash_entry *, void *),
                                            void *ordered_data, void (*begin) (size_t, void *),
                                            void (*prepare) (size_t, oxel_link_hash_entry *, void *),
                                            bool (*finish) (size_t, void *), void *data);

// The most slots _oxel_link_hash_walk_buckets_of_ahead uses for COUNT
// entries; 0 when they are too few to be worth pieces (walk them with
// _oxel_link_hash_walk_buckets_of).
size_t _oxel_link_hash_walk_buckets_of_ahead_slots (uint64_t count);

// A walk over a big table stalls on every entry: the buckets are read in
// order, but their entries lie wherever they were made. Asking for the first
// entry of a bucket some steps ahead brings it into the cache by the time
// the walk reaches it; the order of the walk is unchanged.
constexpr uint32_t oxel_hash_prefetch_distance = 16;

// Forced inline: the compiler counts a function of nothing but prefetches
// as one without effects and would drop the calls.
[[gnu::always_inline]] inline void
_oxel_hash_prefetch_entry (const oxel_hash_entry *entry)
{
  // A prefetch never faults, but an offset from a null pointer is not
  // defined: an empty bucket has nothing to bring in. The three lines
  // cover the largest entries.
  if (entry == nullptr)
    return;
  const char *bytes = reinterpret_cast<const char *> (entry);
  __builtin_prefetch (bytes);
  __builtin_prefetch (bytes + 64);
  __builtin_prefetch (bytes + 128);
}

[[gnu::always_inline]] inline void
_oxel_hash_prefetch_bucket (const oxel_hash_table *table, uint32_t bucket)
{
  if (bucket < table->size)
    _oxel_hash_prefetch_entry (table->table[bucket]);
}

// A walk that hands every entry to a callback does little per entry, so the
// memory must be asked for further ahead than the distance above, and in two
// steps: far ahead the first entry of a bucket, nearer (when that entry has
// come in and its link can be read without a stall) the second one of its
// chain. Chains of a table at its usual load are mostly one or two long.
constexpr uint32_t oxel_hash_walk_prefetch_distance = 96;

[[gnu::always_inline]] inline void
_oxel_hash_prefetch_walk (const oxel_hash_table *table, uint32_t bucket)
{
  uint32_t far = bucket + oxel_hash_walk_prefetch_distance;
  uint32_t near = bucket + oxel_hash_walk_prefetch_distance / 2;
  if (far < table->size)
    _oxel_hash_prefetch_entry (table->table[far]);
  if (near < table->size)
    if (const oxel_hash_entry *first = table->table[near])
      _oxel_hash_prefetch_entry (first->next);
}

// ---------------------------------------------------------------------------
// Source positions from stabs and DWARF version 1.

// The source position of an address from a file's stabs sections. The
// cache is made in the file's arena by the first call; the caller keeps
// the pointer and hands it to the release at close.
struct stab_line_info;
[[nodiscard]] bool _oxel_stab_line_lookup (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                           bool *found, const char **file_name, const char **function_name,
                                           unsigned int *line, stab_line_info **cache);
void _oxel_stab_lookup_release (oxel *file, stab_line_info *cache);

// The source position of an address from a file's DWARF version 1 sections
// (".debug" and ".line"); true when a line or a function was found. The
// lookup state is kept with the ELF file until the release.
[[nodiscard]] bool _oxel_dwarf1_line_for_address (oxel *file, asymbol **symbols, asection *section,
                                                  oxel_vma offset, const char **file_name,
                                                  const char **function_name, unsigned int *line);
void _oxel_dwarf1_release (oxel *file);

// The source position from DWARF 2-5 of an address (SECTION and OFFSET, with
// a function name asked for) or of SYMBOL: 0 when nothing was found, 1 when
// DWARF answered, 2 when only the symbol table gave a function name. STATE
// is the calling format's cached reader state.
struct oxel_dwarf_section_name;
int _oxel_dwarf2_line_for_address_with_alt (oxel *file, const char *alt_file_name, asymbol **symbols,
                                            asymbol *symbol, asection *section, oxel_vma offset,
                                            const char **file_name, const char **function_name,
                                            unsigned int *line, unsigned int *discriminator,
                                            const oxel_dwarf_section_name *names, void **state);
int _oxel_dwarf2_locate_line (oxel *file, asymbol **symbols, asymbol *symbol, asection *section, oxel_vma offset,
                              const char **file_name, const char **function_name, unsigned int *line,
                              unsigned int *discriminator, const oxel_dwarf_section_name *names, void **state);
// Frees the reader state STATE of FILE and empties the pointer.
void _oxel_dwarf2_release (oxel *file, void **state);
// One step out of the chain of inlined calls of the last address query: the
// call site's file and line and the caller's name; false at the outermost.
bool _oxel_dwarf2_next_inliner (oxel *file, const char **file_name, const char **function_name,
                                unsigned int *line, void **state);
// How far the DWARF addresses lie from the symbol table's for the same
// functions.
int64_t _oxel_dwarf2_symbol_address_bias (asymbol **symbols, void **state);
// The ELF function symbol whose code holds OFFSET of SECTION, with the name
// of the file symbol before it; null when none does.
asymbol *_oxel_elf_nearest_function_symbol (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                            const char **file_name, const char **function_name);

// ---------------------------------------------------------------------------
// The generic ways of applying a relocation to section contents.

oxel_reloc_status_type _oxel_apply_final_reloc (const reloc_howto_type *howto, oxel *file, asection *section,
                                                oxel_byte *contents, oxel_vma address, oxel_vma value,
                                                oxel_vma addend);
oxel_reloc_status_type _oxel_relocate_contents (const reloc_howto_type *howto, oxel *file, oxel_vma value,
                                                oxel_byte *location);
oxel_reloc_status_type _oxel_zero_reloc_field (const reloc_howto_type *howto, oxel *file, asection *section,
                                               oxel_byte *data, oxel_size_type octet_offset);

// ---------------------------------------------------------------------------
// Frame: reports, aborts and held-back messages.

void _oxel_report_error (const char *format, ...);
// oxel_set_input_error for an input that has no record (it failed to open).
void _oxel_set_input_error_named (const char *name, oxel_error_type code);
// The same error with TEXT in place of an error code's text.
void _oxel_set_input_error_text (const char *name, const char *text);
// The seek operation of FILE read as SIZE bytes, as on a stream: any
// position at or after the start is fine (reads past the end come back
// short). A seek from the end sets the position here, where the dispatcher
// reads it back; the dispatcher sets it after the others. 0, or -1 with
// EINVAL.
int _oxel_seek_in_bytes (oxel *file, file_ptr offset, int whence, uint64_t size);
// A read of COUNT bytes at POSITION from bytes in memory SIZE long: short
// (with OXEL_ERROR_SHORT_FILE) past the end; the count copied.
file_ptr _oxel_read_from_bytes (const oxel_byte *bytes, uint64_t size, uint64_t position, void *buffer,
                                file_ptr count);
void _oxel_report_error_va (const char *format, va_list args);
int _oxel_doprnt (oxel_print_callback print, void *stream, const char *format, va_list args);
// The hex digits of VALUE as oxel_vma_hex_sprint makes them, unterminated
// (room for 16); their count.
size_t _oxel_vma_hex_digits (oxel *file, char *buffer, oxel_vma value);
// How many digits those are for FILE (8 or 16), for a caller that makes
// several numbers of one line.
unsigned _oxel_vma_digit_count (oxel *file);
// The last COUNT (8 or 16) hex digits of VALUE, unterminated; COUNT.
size_t _oxel_hex_digits (char *buffer, oxel_vma value, unsigned count);
void _oxel_report_assertion (const char *file, int line);
[[noreturn]] void _oxel_internal_abort (const char *file, int line, const char *function);
void _oxel_default_error_handler (const char *format, va_list args);
void _oxel_default_assert_handler (const char *format, const char *version, const char *file, int line);
bool _oxel_thread_locks_active ();

// The source that assertion and abort reports name: the file's own name,
// never the directories of the build that compiled it. A file whose reports
// belong to a wider subsystem defines its name before this header.
#ifndef OXEL_SOURCE_NAME
#define OXEL_SOURCE_NAME __FILE_NAME__
#endif
#define OXEL_ASSERT(x) \
  do { if (!(x)) _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__); } while (0)
#define OXEL_ABORT() _oxel_internal_abort (OXEL_SOURCE_NAME, __LINE__, __PRETTY_FUNCTION__)

// Work that runs beside other work of its pass, on its own buffers, and
// whose effects beyond them must keep the order of a run on one thread: a
// message, an error code, a mark on shared link data. Each place that would
// have such an effect asks _oxel_speculation_refuses first; while a
// speculation runs on the calling thread it is marked refused instead and
// the place leaves the shared data alone. Refused work is thrown away and
// done again, alone and in order. ALONE says that no other thread runs
// meanwhile, so that lazily built lookups that every run builds alike may
// still be built.
struct oxel_speculation
{
  bool refused = false;
  bool alone = false;
  bool defers_relocs = false;  // an elf_link_speculation, which keeps appended relocations
};

// The speculation the calling thread runs, or null; one is set before the
// work and cleared (null) after it.
oxel_speculation *_oxel_current_speculation ();
void _oxel_set_speculation (oxel_speculation *speculation);

// The count of messages dropped while detached work runs on the calling
// thread, or null.
unsigned *_oxel_detached_message_count ();

// Whether a message is to be dropped (and counted) rather than reported.
inline bool
_oxel_message_dropped ()
{
  unsigned *count = _oxel_detached_message_count ();
  if (count == nullptr)
    return false;
  ++*count;
  return true;
}

// Whether the calling thread runs a speculation, which is then refused.
inline bool
_oxel_speculation_refuses ()
{
  oxel_speculation *speculation = _oxel_current_speculation ();
  if (speculation == nullptr)
    return false;
  speculation->refused = true;
  return true;
}

// Whether a lazily built shared lookup may not be built now: true (and
// the speculation refused) while a speculation runs beside others.
inline bool
_oxel_speculation_refuses_shared_build ()
{
  oxel_speculation *speculation = _oxel_current_speculation ();
  return speculation != nullptr && !speculation->alone && _oxel_speculation_refuses ();
}

struct oxel_held_message
{
  oxel_held_message *next;
  char text[1];
};

struct oxel_message_list
{
  oxel *file;
  const oxel_format_vector *vector;   // oxel_message_list_none_yet until the first message
  oxel_held_message *first;
  oxel_message_list *next;
};

// The vector marker of a list record that has not received a message yet.
extern const oxel_format_vector *const oxel_message_list_none_yet;
// The holding state that drops every message.
extern oxel_message_list *const oxel_message_discard;

oxel_message_list *_oxel_hold_messages_begin (oxel_message_list *list);
void _oxel_hold_messages_end (oxel_message_list *previous);
// Frees the held texts and the heap records after the first.
void _oxel_free_held_messages (oxel_message_list *list);

struct oxel_buffer_state
{
  char *position;
  size_t space;
};
int _oxel_buffer_print (void *state, const char *format, ...);

void _oxel_set_gp_value (oxel *file, oxel_vma value);
oxel_vma _oxel_read_gp_value (oxel *file);

bool _oxel_generic_set_machine (oxel *file, uint32_t architecture, uint64_t machine);
// A NUL-terminated copy of TEXT on FILE's arena; null when the arena is
// exhausted.
char *_oxel_arena_strdup (oxel *file, const char *text);

// ---------------------------------------------------------------------------
// The open-file record.

// The parsed header of an archive member; the archive reader fills it.
struct oxel_archive_member_info
{
  char raw_header[60];
  oxel_size_type parsed_size;
  oxel_size_type extra_size;
  const char *name;
  file_ptr origin;
  void *cache;
  file_ptr cache_key;
  // A header of a layout wider than raw_header (the AIX archives), when
  // the member came from such an archive or is being written to one.
  char *format_header;
  uint32_t format_header_size;
};

// One page listing mappings that belong to a file and go at close.
struct oxel_mapped_region_block
{
  oxel_mapped_region_block *next;
  size_t capacity;
  size_t count;
  struct
  {
    void *address;
    size_t length;
  } regions[1];
};

oxel *_oxel_make_file_record ();
oxel *_oxel_make_member_record (oxel *archive);
void _oxel_free_file_record (oxel *file);
bool _oxel_generic_drop_caches (oxel *file);

// ---------------------------------------------------------------------------
// Archives.

struct htab_table;

// The format data of an archive, read or being written; zero when made,
// owned by the archive's arena. The tag tells it apart from the format data
// of a format whose archives are no archives of this layout.
struct oxel_archive_data
{
  uint32_t tag;
  file_ptr first_member_position;
  htab_table *member_cache;                 // header position -> open member
  // The symbol index: its entries are made from the index member when first
  // asked for (_oxel_archive_index_entries); recognition reads and checks
  // the member and records where it lies and how it is laid out.
  oxel_archive_symbol_entry *symbols;
  oxel_size_type symbol_count;
  file_ptr index_position;                  // the index member's data
  oxel_size_type index_size;
  uint8_t index_layout;                     // an ar_index_layout (archive-local.h)
  char *long_names;
  oxel_size_type long_names_size;
  int64_t index_timestamp;
  file_ptr index_date_position;
  void *format_archive_data;                // a format's own archive layout
};
inline constexpr uint32_t OXEL_ARCHIVE_DATA_TAG = 0x61726368;

// The archive data of FILE, or null when FILE is no archive with such data.
oxel_archive_data *_oxel_archive_data (oxel *file);
// Zeroed, tagged archive data in the archive's arena, made its format data.
oxel_archive_data *_oxel_archive_new_data (oxel *archive);
bool _oxel_archive_prepare (oxel *archive);
bool _oxel_archive_release_on_close (oxel *file);
void _oxel_archive_unlink_from_parent (oxel *member);

// Reading.
bool _oxel_read_long_name_table (oxel *archive);
// The entries of ARCHIVE's symbol index (symbol_count of them), made on the
// first call; null with the error set when they cannot be made (no memory,
// or the index member no longer reads as it did at recognition).
oxel_archive_symbol_entry *_oxel_archive_index_entries (oxel *archive, oxel_archive_data *data);
bool _oxel_read_bsd_index (oxel *archive);
bool _oxel_read_sysv_index (oxel *archive);
bool _oxel_read_sym64_index (oxel *archive);
// ALTERNATIVE, when not null, is two characters accepted in place of the
// header's terminator.
oxel_archive_member_info *_oxel_read_member_header_with_magic (oxel *archive, const char *alternative);
oxel_archive_member_info *_oxel_generic_read_member_header (oxel *archive);
oxel *_oxel_generic_open_next_member (oxel *archive, oxel *previous);
oxel *_oxel_generic_member_at_index (oxel *archive, int64_t index);
// The member whose header starts at POSITION, from the member cache or
// opened now; INFO (may be null) receives the report of a thin archive's
// member that cannot be opened.
oxel *_oxel_archive_member_at (oxel *archive, file_ptr position, oxel_link_info *info);
oxel *_oxel_archive_new_member_record (oxel *archive);
oxel *_oxel_archive_cache_lookup (oxel *archive, file_ptr position);
[[nodiscard]] bool _oxel_archive_cache_add (oxel *archive, file_ptr position, oxel *member);
// NAME relative to the directory of the archive's path, in heap memory.
char *_oxel_archive_relative_member_path (oxel *archive, const char *name);
// SIZE bytes (heap or arena) holding COUNT bytes read from the file.
void *_oxel_heap_read_bounded (oxel *file, oxel_size_type size, oxel_size_type count);
void *_oxel_arena_read_bounded (oxel *file, oxel_size_type size, oxel_size_type count);

// Writing.
bool _oxel_write_archive_file (oxel *archive);
bool _oxel_archive_collect_index (oxel *archive, oxel_size_type long_names_part);
bool _oxel_build_sysv_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name);
bool _oxel_build_bsd_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name);
bool _oxel_build_bsd44_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name);
bool _oxel_write_sysv_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                             oxel_size_type count, oxel_size_type string_size);
bool _oxel_write_sym64_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                              oxel_size_type count, oxel_size_type string_size);
bool _oxel_write_bsd_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                            oxel_size_type count, oxel_size_type string_size);
bool _oxel_generic_write_member_header (oxel *archive, oxel *member);
bool _oxel_bsd44_write_member_header (oxel *archive, oxel *member);
// False with no error code: the timestamp was rewritten and wants another
// look; false with an error code set: it could not be rewritten.
bool _oxel_bsd_index_touch_timestamp (oxel *archive);
// Prints VALUE into a header field of WIDTH characters, cut or padded with
// spaces; the size field must fit (else OXEL_ERROR_FILE_TOO_LARGE).
void _oxel_header_field_print (char *field, size_t width, const char *format, long value);
[[nodiscard]] bool _oxel_header_size_field_print (char *field, oxel_size_type size);
// The path of a thin archive's member relative to the archive's directory;
// the buffer is the operation's own, valid until its next call.
const char *_oxel_thin_member_relative_path (const char *path, const char *archive_path);

// ---------------------------------------------------------------------------
// I/O.

struct oxel_io_ops
{
  file_ptr (*read) (oxel *file, void *buffer, file_ptr count);
  file_ptr (*write) (oxel *file, const void *buffer, file_ptr count);
  file_ptr (*tell) (oxel *file);
  int (*seek) (oxel *file, file_ptr offset, int whence);
  int (*close) (oxel *file);
  int (*flush) (oxel *file);
  int (*stat) (oxel *file, struct stat *record);
  void *(*mmap) (oxel *file, void *address, oxel_size_type length, int protection, int flags,
                 file_ptr offset, void **mapping_start, oxel_size_type *mapping_length);
};

extern const oxel_io_ops oxel_cache_io_ops;
extern const oxel_io_ops oxel_memory_io_ops;
extern const oxel_io_ops oxel_caller_io_ops;
extern const oxel_io_ops oxel_member_view_io_ops;

struct memory_file
{
  oxel_size_type size;
  oxel_byte *buffer;
};

struct caller_stream
{
  void *stream;
  file_ptr (*pread) (oxel *, void *, void *, file_ptr, file_ptr);
  int (*close) (oxel *, void *);
  int (*stat) (oxel *, void *, struct stat *);
  file_ptr position;
};

enum cache_flag
{
  CACHE_FLAG_NO_REOPEN = 1,
  CACHE_FLAG_NO_SEEK = 2,
  CACHE_FLAG_IGNORE_SEEK_ERROR = 4,
};

enum oxel_last_io
{
  OXEL_IO_NONE = 0,
  OXEL_IO_READ = 1,
  OXEL_IO_WRITE = 2,
  OXEL_IO_SWITCH = 3,
};

// The cache lock: the library lock and the lock of the cache's own state
// (its ring of streams, their count), which guards the opening, closing and
// reopening of host streams against other threads.
[[nodiscard]] bool _oxel_take_cache_lock ();
bool _oxel_drop_cache_lock ();
// The stream of FILE, reopened when the cache had closed it; the cache lock
// held.
FILE *oxel_cache_lookup_worker (oxel *file, int flags);
FILE *_oxel_open_host_file_unlocked (oxel *file);
// Gives the fresh stream of FILE, open for writing only, a buffer larger
// than the host's default one.
void _oxel_buffer_output_stream (oxel *file);
// Writes of a regular file written by position shared with other threads,
// each at places that no other write touches meanwhile: between the start
// and the end of the sharing the file's stream stays open, out of the
// cache's reach, and any thread may write through the descriptor the
// start gives (-1 when the file is not written by position: it is then
// written by its own thread only). The end gives the stream back to the
// cache as it was.
struct oxel_shared_writes
{
  int fd = -1;
  bool was_pinned = false;
};
oxel_shared_writes _oxel_cache_share_writes (oxel *file);
void _oxel_cache_end_shared_writes (oxel *file, const oxel_shared_writes &sharing);
// COUNT bytes of BUFFER written at OFFSET through a shared descriptor, on
// any thread; false when not all of them could be written. It leaves the
// thread's error alone: the failed write is for the file's own thread to
// do again and report.
bool _oxel_write_shared (const oxel_shared_writes &sharing, uint64_t offset, const void *buffer, size_t count);
// The record whose stream a member reads through, and the sum of the
// member offsets on the way there.
oxel *_oxel_outermost (oxel *file, uint64_t *offset);

// ---------------------------------------------------------------------------
// Sections.

struct oxel_section_entry
{
  oxel_hash_entry root;
  asection section;
};

oxel_hash_entry *_oxel_section_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
asection *_oxel_section_init (oxel *file, asection *section);
bool _oxel_generic_init_section (oxel *file, asection *section);
bool _oxel_generic_is_in_group (oxel *file, const asection *section);
const char *_oxel_generic_group_signature (oxel *file, const asection *section);
bool _oxel_generic_drop_group (oxel *file, asection *section);
// The counter of section ids (0 to 3 are the standard sections). One per
// thread, so that files read on several threads at once can each make
// sections; a link makes all of its sections on one thread.
extern thread_local unsigned int _oxel_section_id;
constexpr unsigned int OXEL_FIRST_SECTION_ID = 16;

// Where SECTION's first byte lands in a link's output: its output section's
// address plus its offset there; 0 for no section or one not placed in an
// output section.
inline oxel_vma
_oxel_output_address (const asection *section)
{
  return section != nullptr && section->output_section != nullptr
           ? section->output_section->vma + section->offset_in_output
           : 0;
}

// ---------------------------------------------------------------------------
// Allocation, mapping and section contents.

extern uintptr_t _oxel_pagesize;
extern uintptr_t _oxel_pagesize_mask;
extern uintptr_t _oxel_mapping_threshold;

// The size from which the calling thread maps a stretch of a file rather
// than reading it, when the thread has set one of its own (0: the process's
// threshold). Work that runs beside other threads of the process sets a
// larger one: every unmapping interrupts each of them to flush its address
// translations, and the mappings and their page faults wait on one another.
extern thread_local uintptr_t _oxel_thread_mapping_size;

// The size from which a stretch of a file is mapped on the calling thread.
inline uintptr_t
_oxel_thread_mapping_threshold ()
{
  return _oxel_thread_mapping_size != 0 ? _oxel_thread_mapping_size : _oxel_mapping_threshold;
}

// The LEB128 readers never look at END or beyond.
uint64_t _oxel_read_uleb128 (oxel *file, const oxel_byte *bytes, unsigned int *length, const oxel_byte *end);
int64_t _oxel_read_sleb128 (oxel *file, const oxel_byte *bytes, unsigned int *length, const oxel_byte *end);
uint64_t _oxel_read_leb128_bounded (oxel *file, const oxel_byte **cursor, bool is_signed, const oxel_byte *end);
oxel_byte *_oxel_write_uleb128 (oxel_byte *buffer, oxel_byte *last, uint64_t value);

void *_oxel_map_or_read_scratch (oxel *file, oxel_size_type size, void **mapping, oxel_size_type *mapping_length);
void *_oxel_mmap_at_position (oxel *file, oxel_size_type size, void **mapping, oxel_size_type *mapping_length);
void _oxel_munmap_temporary (void *address, oxel_size_type length);
[[nodiscard]] bool _oxel_mmap_read_temporary (void **data, oxel_size_type *size, void **mapping, oxel *file,
                                              bool final_link);
void *_oxel_map_or_read_kept (oxel *file, oxel_size_type size);
void *_oxel_arena_read (oxel *file, oxel_size_type size);
bool _oxel_generic_get_section_contents (oxel *file, asection *section, void *buffer, file_ptr offset,
                                         oxel_size_type count);
bool _oxel_plain_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                                      oxel_size_type count);


// ---------------------------------------------------------------------------
// Format vectors: the generic fillers and the list.

bool _oxel_stub_false (oxel *);
int _oxel_stub_zero_bad_operation (oxel *);
bool _oxel_stub_true (oxel *);
bool _oxel_stub_zero (oxel *);
long _oxel_stub_minus_one (oxel *);
oxel_cleanup _oxel_stub_wrong_format (oxel *);
long _oxel_stub_reloc_bound (oxel *, asection *);
long _oxel_stub_no_relocs (oxel *, asection *, arelent **, asymbol **);
// Releases at close what a format keeps outside the file's arena; the
// generic formats keep nothing there.
bool _oxel_generic_release_on_close (oxel *);
// The class width by the machine's address bits, and no rule of the format's
// own for sign-extending addresses (-1: the vector's name decides).
int _oxel_generic_class_width (const oxel *file);
int _oxel_generic_sign_extends_vma (oxel *file);

// The vectors of the list, and those outside it (twins, linker-only).
extern const oxel_format_vector oxel_elf64_powerpc_freebsd_vec;
extern const oxel_format_vector oxel_elf64_powerpc_vec;
extern const oxel_format_vector oxel_elf32_powerpc_vec;
extern const oxel_format_vector oxel_elf32_powerpc_freebsd_vec;
extern const oxel_format_vector oxel_elf32_powerpcle_vec;
extern const oxel_format_vector oxel_aixcoff_rs6000_vec;
extern const oxel_format_vector oxel_aixcoff64_rs6000_vec;
extern const oxel_format_vector oxel_aix5coff64_rs6000_vec;
extern const oxel_format_vector oxel_elf64_little_vec;
extern const oxel_format_vector oxel_elf64_big_vec;
extern const oxel_format_vector oxel_elf32_little_vec;
extern const oxel_format_vector oxel_elf32_big_vec;
extern const oxel_format_vector oxel_srec_vec;
extern const oxel_format_vector oxel_symbolsrec_vec;
extern const oxel_format_vector oxel_verilog_vec;
extern const oxel_format_vector oxel_tekhex_vec;
extern const oxel_format_vector oxel_binary_vec;
extern const oxel_format_vector oxel_ihex_vec;
extern const oxel_format_vector oxel_plugin_vec;
extern const oxel_format_vector oxel_elf64_powerpcle_freebsd_vec;
extern const oxel_format_vector oxel_elf64_powerpcle_vec;
extern const oxel_format_vector oxel_elf32_powerpc_vxworks_vec;
extern const oxel_format_vector oxel_xcoff_powermac_vec;

// Every listed vector, in recognition order, followed by null.
extern const oxel_format_vector *const oxel_vector_list[];
constexpr int OXEL_VECTOR_COUNT = 19;
extern const oxel_format_vector *oxel_default_vector_ptr;
// The vectors recognition tries, in order: the list above unless a test
// brings its own.
extern const oxel_format_vector *const *_oxel_probe_vectors;
const oxel_format_vector *_oxel_find_target (const char *name);
bool oxel_is_plugin_target (const oxel_format_vector *vector);
// The plugin format answers whether a plugin file was named explicitly;
// the plugin format sets it.
extern bool (*_oxel_plugin_named_explicitly) ();

// A vector whose every slot holds the generic filler, with the given data
// fields; the list's entries start from it until their formats exist.
struct oxel_vector_data
{
  const char *name;
  oxel_flavour flavour;
  oxel_byte_order data_byte_order;
  oxel_byte_order header_byte_order;
  flagword file_flags_mask;
  flagword section_flags_mask;
  char symbol_prefix;
  char member_name_pad;
  uint8_t member_name_max;
  uint8_t probe_rank;
  bool keep_section_symbols;
};

// ---------------------------------------------------------------------------
// Separate debug files.

// The name of the debug file FILE points at (a heap string, null when it
// names none); DATA carries what the check compares with.
typedef char *(*oxel_debug_name_getter) (oxel *file, void *data);
// Whether the candidate at PATH is the debug file wanted.
typedef bool (*oxel_debug_file_check) (const char *path, void *data);
// Tries the places a debug file may lie in order and answers the first
// candidate the check accepts, as a heap string. WITH_DIRS puts the file's
// own directory into the candidates.
char *_oxel_find_separate_debug_file (oxel *file, const char *debug_dir, bool with_dirs,
                                      oxel_debug_name_getter get_name, oxel_debug_file_check check, void *data);

// ---------------------------------------------------------------------------
// Recognition.

void _oxel_detect_lto_kind (oxel *file);

// Compressed sections: the decompression of SOURCE into exactly TARGET_SIZE
// bytes.
bool _oxel_decompress_bytes (bool is_zstd, const oxel_byte *source, oxel_size_type source_size, oxel_byte *target,
                             oxel_size_type target_size);


// ---------------------------------------------------------------------------
// Symbols and relocations: the generic slot routines and the field access
// of relocation descriptions.

bool _oxel_generic_is_local_label (oxel *file, const char *name);
long _oxel_read_compact_symbols (oxel *file, bool dynamic, void **array, unsigned int *element_size);
asymbol *_oxel_compact_to_symbol (oxel *file, bool dynamic, const void *element, asymbol *symbol);
// The value and flag columns that oxel_print_symbol_value_flags prints,
// unterminated, into BUFFER of OXEL_SYMBOL_VALUE_FLAGS_SIZE bytes, the value
// in DIGITS digits (_oxel_vma_digit_count of the symbol's file); their
// length.
inline constexpr size_t OXEL_SYMBOL_VALUE_FLAGS_SIZE = 16 + 8;
size_t _oxel_format_symbol_value_flags (char *buffer, const asymbol *symbol, unsigned digits);

// Read or write a relocated field of FIELD_SIZE bytes in the file's data
// byte order.
uint64_t read_reloc (oxel *file, const oxel_byte *location, const reloc_howto_type *howto);
void write_reloc (oxel *file, uint64_t value, oxel_byte *location, const reloc_howto_type *howto);

oxel_byte *_oxel_generic_relocated_contents (oxel *output, oxel_link_info *info, oxel_link_order *order,
                                             oxel_byte *buffer, bool relocatable, asymbol **symbols);
void _oxel_generic_replace_relocs (oxel *file, asection *section, arelent **relocs, unsigned int count);
bool _oxel_generic_relax_section (oxel *file, asection *section, oxel_link_info *info, bool *again);
bool _oxel_generic_collect_garbage (oxel *file, oxel_link_info *info);
bool _oxel_generic_merge_sections (oxel *file, oxel_link_info *info);
bool _oxel_generic_match_section_flags (oxel_link_info *info, oxel_section_flag_filter *filter, asection *section);
const reloc_howto_type *_oxel_default_howto_by_code (oxel *file, oxel_reloc_code_real_type code);
bool _oxel_report_unrecognized_reloc (oxel *file, unsigned int type, asection *section);

// Whether a link makes position-independent output (a shared library or a
// PIE).
inline bool
oxel_output_is_pic (const oxel_link_info *info)
{
  return info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_PIE;
}

// Whether a link makes an executable (position-dependent or a PIE).
inline bool
oxel_output_is_executable (const oxel_link_info *info)
{
  return info->output_kind == OXEL_OUTPUT_EXECUTABLE || info->output_kind == OXEL_OUTPUT_PIE;
}

// Linking: whether an input's data byte order agrees with the output's
// (either unknown agrees); false after the message, with
// OXEL_ERROR_FORMAT_MISMATCH.
bool _oxel_check_byte_order_agrees (oxel *input, oxel_link_info *info);

// ---------------------------------------------------------------------------
// The generic linker's own services: the link table, the default link
// slots, symbol resolution, archive scans, link orders and once-only
// sections.

// Table management.
oxel_link_symbol_table *_oxel_generic_link_table_create (oxel *output);
[[nodiscard]] bool _oxel_link_hash_table_setup (oxel_link_symbol_table *table, oxel *output,
                                                oxel_hash_constructor make_entry, unsigned entry_size);
void _oxel_link_hash_table_release (oxel *output);
oxel_hash_entry *_oxel_link_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
// What a new link-table entry's link part (past its hash part) starts as:
// all clear.
inline void
_oxel_link_hash_clear (oxel_link_hash_entry *entry)
{
  __builtin_memset (reinterpret_cast<char *> (entry) + sizeof (oxel_hash_entry), 0,
                    sizeof (oxel_link_hash_entry) - sizeof (oxel_hash_entry));
}
oxel_hash_entry *_oxel_generic_link_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
void _oxel_link_mark_symbols_only (asection *section, oxel_link_info *info);
void _oxel_generic_copy_link_symbol_kind (oxel *file, oxel_link_hash_entry *to, oxel_link_hash_entry *from);
bool _oxel_generic_may_split_section (oxel *file, asection *section);
bool _oxel_generic_scan_link_relocs (oxel *file, oxel_link_info *info);
bool _oxel_generic_scan_all_link_relocs (oxel *output, oxel_link_info *info);
void _oxel_generic_hide_from_dynamic (oxel *file, oxel_link_info *info, oxel_link_hash_entry *entry);
oxel_link_hash_entry *_oxel_generic_make_start_stop (oxel_link_info *info, const char *name, asection *section);
bool _oxel_generic_link_add_one_symbol (oxel_link_info *info, oxel *file, const char *name, flagword flags,
                                        asection *section, oxel_vma value, const char *string, bool copy,
                                        bool collect, oxel_link_hash_entry **entry);
bool _oxel_generic_enter_link_symbols (oxel *file, oxel_link_info *info);
bool _oxel_link_scan_archive_index (oxel *archive, oxel_link_info *info, oxel_archive_member_test test,
                                    const oxel_archive_scan_policy *policy = nullptr);
bool _oxel_generic_member_wanted (oxel *member, oxel_link_info *info, oxel_link_hash_entry *entry,
                                  const char *name, bool *needed);
unsigned _oxel_reloc_order_count (const oxel_link_order *first);
// The writers of one link order that every final link may use: data and
// input sections of another format, relocations of the generic link, input
// sections.
bool _oxel_default_link_order (oxel *output, oxel_link_info *info, asection *output_section, oxel_link_order *order);
bool _oxel_generic_reloc_link_order (oxel *output, oxel_link_info *info, asection *output_section,
                                     oxel_link_order *order);
bool _oxel_write_input_section_order (oxel *output, oxel_link_info *info, asection *output_section,
                                      oxel_link_order *order, bool generic);
// The final link of the formats without a linker of their own.
bool _oxel_generic_link_write_output (oxel *output, oxel_link_info *info);
bool _oxel_generic_keep_first_linked (oxel *file, asection *section, oxel_link_info *info);
bool _oxel_resolve_duplicate_section (asection *section, oxel_linked_once *kept, oxel_link_info *info);
asection *_oxel_pick_substitute_output_section (oxel *output, asection *removed, oxel_vma address);
// The form of an instruction whose thread-pointer operand REG is dropped,
// or 0 when it has none.
uint32_t _oxel_elf_ppc_at_tprel_to_dform (uint32_t insn, unsigned reg);
