// The object-file library: one model (an open file with its sections,
// symbols and relocations) for every supported format, each format reached
// through its constant table of operations, the format vector.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

#include "object-arena.h"

struct stat;

typedef uint64_t oxel_vma;
typedef uint64_t oxel_size_type;
typedef int64_t oxel_signed_vma;
typedef int64_t file_ptr;
typedef uint64_t ufile_ptr;
typedef uint32_t flagword;
typedef unsigned char oxel_byte;

struct oxel;
struct asection;
struct asymbol;
struct arelent;
struct reloc_howto_type;
struct oxel_cpu_info;
struct oxel_format_vector;
struct oxel_io_ops;
struct oxel_link_info;
struct oxel_link_hash_entry;
struct oxel_link_symbol_table;
struct oxel_link_order;
struct oxel_symbol_info;
struct oxel_archive_member_info;
struct oxel_archive_map_entry;
struct oxel_line_entry;
struct oxel_segment_request;
struct elf_backend_data;
// Defined with the relocation descriptions; the slots only pass it on.
enum oxel_reloc_code_real_type : unsigned int;

typedef asection *sec_ptr;

// ---------------------------------------------------------------------------
// Errors and messages.

enum oxel_error_type : int
{
  OXEL_ERROR_NONE = 0,
  OXEL_ERROR_SYSCALL_FAILED,
  OXEL_ERROR_UNKNOWN_TARGET,
  OXEL_ERROR_FORMAT_MISMATCH,
  OXEL_ERROR_MEMBER_FORMAT_MISMATCH,
  OXEL_ERROR_BAD_OPERATION,
  OXEL_ERROR_OUT_OF_MEMORY,
  OXEL_ERROR_SYMBOLS_ABSENT,
  OXEL_ERROR_INDEX_ABSENT,
  OXEL_ERROR_MEMBERS_EXHAUSTED,
  OXEL_ERROR_ARCHIVE_CORRUPT,
  OXEL_ERROR_SHARED_LIB_UNLISTED,
  OXEL_ERROR_FORMAT_UNKNOWN,
  OXEL_ERROR_FORMAT_AMBIGUOUS,
  OXEL_ERROR_CONTENTS_ABSENT,
  OXEL_ERROR_UNREPRESENTABLE,
  OXEL_ERROR_DEBUG_SECTION_ABSENT,
  OXEL_ERROR_INVALID_VALUE,
  OXEL_ERROR_SHORT_FILE,
  OXEL_ERROR_FILE_TOO_LARGE,
  OXEL_ERROR_UNSUPPORTED_FILE,
  OXEL_ERROR_INPUT_FILE,
  OXEL_ERROR_CODE_OUT_OF_RANGE
};

typedef void (*oxel_error_handler) (const char *format, va_list args);
typedef void (*oxel_assert_handler) (const char *format, const char *version,
                                     const char *file, int line);
typedef bool (*oxel_lock_callback) (void *data);
typedef int (*oxel_print_callback) (void *stream, const char *format, ...);

// The text the library's reports carry as their version.
inline constexpr const char OXEL_VERSION_TEXT[] = "(Veltra Corvane) 2.44";
// What every program's --version prints after its first line, and where
// every usage text sends reports of faults: one text for the whole suite.
inline constexpr const char OXEL_COPYRIGHT_TEXT[]
    = "Copyright (C) 2026 Veltra Corvane.\n"
      "This program is free software; you may redistribute it under the terms of\n"
      "the licence that comes with the Veltra suite.  This program has absolutely\n"
      "no warranty.\n";
inline constexpr const char OXEL_BUG_REPORT_ADDRESS[] = "<https://veltra.invalid/bugs>";

unsigned oxel_library_init ();
oxel_error_type oxel_last_error ();
void oxel_set_error (oxel_error_type code);
void oxel_set_input_error (oxel *input, oxel_error_type code);
// Work done ahead of its turn, perhaps on another thread (a file opened and
// read before the caller comes to it), which must leave no trace on the
// thread that runs it and report nothing out of order. Meanwhile every
// message the library would report on that thread is dropped and counted
// (the caller does work that dropped any again in its turn); at its end the
// thread's error state and section numbering are as before. The sections
// the work made are numbered apart until oxel_adopt_detached_sections gives
// them the numbers they would have had, made in the adopting thread's turn.
struct oxel_detached_work
{
  unsigned messages_dropped;
  oxel_error_type saved_error;
  char *saved_error_text;
  unsigned first_section_id;
  unsigned end_section_id;
};
void oxel_detached_work_begin (oxel_detached_work *work);
void oxel_detached_work_end (oxel_detached_work *work);
void oxel_adopt_detached_sections (oxel *file, const oxel_detached_work *work);
char *oxel_format_error_text (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
const char *oxel_error_text (oxel_error_type code);
void oxel_print_last_error (const char *prefix);
oxel_error_handler oxel_replace_error_handler (oxel_error_handler handler);
oxel_assert_handler oxel_replace_assert_handler (oxel_assert_handler handler);
void oxel_record_program_name (const char *name);
const char *oxel_program_name_for_messages ();
int oxel_print_prefixed_message (oxel_print_callback print, void *stream, const char *format, va_list args);

[[nodiscard]] bool oxel_install_lock_callbacks (oxel_lock_callback lock, oxel_lock_callback unlock, void *data);
void oxel_thread_release ();
[[nodiscard]] bool oxel_take_lock ();
bool oxel_drop_lock ();

// Whether TEXT begins with PREFIX.
inline bool
oxel_str_has_prefix (const char *text, const char *prefix)
{
  while (*prefix != '\0')
    if (*text++ != *prefix++)
      return false;
  return true;
}

// NAME as it stands in FILE (or in no file) turned into readable text through
// the demangling entry, with the format's prefix character dropped and leading
// '.'/'$' and any "@version" suffix kept around the result. OPTIONS are the
// DEMANGLE_* bits. A heap text the caller frees, or null when the name does not
// demangle (then the name without its prefix character, when one was dropped).
char *oxel_demangle_symbol (oxel *file, const char *name, unsigned options);

// Small per-file services.
int oxel_arch_size_of (oxel *file);
int oxel_sign_extends_vma (oxel *file);
void oxel_vma_hex_sprint (oxel *file, char *buffer, oxel_vma value);
void oxel_vma_hex_fprint (oxel *file, FILE *stream, oxel_vma value);
oxel_vma oxel_parse_vma (const char *text, const char **end, int base);
unsigned oxel_read_gp_size (oxel *file);
void oxel_store_gp_size (oxel *file, unsigned value);
[[nodiscard]] bool oxel_record_phdr (oxel *file, unsigned long type, bool flags_valid, flagword flags,
                                     bool address_valid, oxel_vma physical_address, bool includes_file_header,
                                     bool includes_program_headers, unsigned int count, asection **sections);
bool oxel_use_alternate_machine_code (oxel *file, int choice);
oxel_size_type oxel_target_max_page_size (const char *name);
oxel_size_type oxel_target_common_page_size (const char *name);
asymbol *oxel_group_key_symbol (asection *group, asymbol **symbols);
oxel_byte *oxel_relocated_section_contents (oxel *output, oxel_link_info *info, oxel_link_order *order,
                                            oxel_byte *buffer, bool relocatable, asymbol **symbols);

// ---------------------------------------------------------------------------
// String hash tables.

struct oxel_hash_entry
{
  oxel_hash_entry *next;
  const char *string;
  uint64_t hash;
};

struct oxel_hash_table;
typedef oxel_hash_entry *(*oxel_hash_constructor) (oxel_hash_entry *entry, oxel_hash_table *table,
                                                    const char *string);

struct oxel_hash_table
{
  oxel_hash_entry **table;
  oxel_hash_constructor newfunc;
  object_arena *arena;
  uint32_t size;
  uint32_t count;
  uint32_t entsize;
  bool frozen;
  // The entries are link-table entries (oxel_link_hash_entry first), which
  // carry their names' tags.
  bool tagged;
  // The bucket array is a whole block of the chunk pool rather than one
  // from the allocator, and goes back to the pool.
  bool pooled_buckets;
  // 2^128 / size rounded up, low half first, kept with the size: the
  // bucket of a hash is found from it with multiplications, the same as
  // hash % size, without a 64-bit division (_oxel_hash_bucket).
  uint64_t size_reciprocal[2];
};

[[nodiscard]] bool oxel_hash_table_init_sized (oxel_hash_table *table, oxel_hash_constructor newfunc,
                                               unsigned entsize, unsigned size);
[[nodiscard]] bool oxel_hash_table_init (oxel_hash_table *table, oxel_hash_constructor newfunc, unsigned entsize);
void oxel_hash_table_destroy (oxel_hash_table *table);
oxel_hash_entry *oxel_hash_lookup (oxel_hash_table *table, const char *string, bool create, bool copy);
oxel_hash_entry *oxel_hash_add_entry (oxel_hash_table *table, const char *string, uint64_t hash);
void oxel_hash_rename (oxel_hash_table *table, const char *string, oxel_hash_entry *entry);
void oxel_hash_replace (oxel_hash_table *table, oxel_hash_entry *old_entry, oxel_hash_entry *new_entry);
void *oxel_hash_allocate (oxel_hash_table *table, size_t size);
// The same at the start of a cache line, for entries that every walk of a
// big table reads: one of two lines' size then takes exactly two.
void *oxel_hash_allocate_line_aligned (oxel_hash_table *table, size_t size);
oxel_hash_entry *oxel_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *string);
void oxel_hash_walk (oxel_hash_table *table, bool (*callback) (oxel_hash_entry *, void *), void *data);
unsigned long oxel_hash_choose_default_size (unsigned long requested);
uint64_t oxel_hash_string (const char *string, size_t *length);
// The same hash and, in the same pass, the name's tag (never 0) that a
// link-table entry keeps beside it.
uint64_t oxel_hash_string_tagged (const char *string, size_t *length, uint32_t *tag);
uint32_t oxel_hash_name_tag (const char *string);
// Adds STRING under HASH (its oxel_hash_string) to a table whose lookup
// missed it; TAG is the name's tag, or 0 for the table to work it out.
oxel_hash_entry *oxel_hash_add_tagged_entry (oxel_hash_table *table, const char *string, uint64_t hash,
                                             uint32_t tag);


// ---------------------------------------------------------------------------
// Machine descriptions.

enum oxel_architecture : uint32_t
{
  OXEL_ARCH_UNKNOWN = 0,
  OXEL_ARCH_POWERPC = 16,
  OXEL_ARCH_RS6000 = 17,
};

struct oxel_cpu_info
{
  int word_bits;
  int address_bits;
  int byte_bits;
  uint32_t architecture;
  uint64_t machine;
  const char *family_name;
  const char *display_name;
  uint32_t default_align_power;
  bool is_default;
  const oxel_cpu_info *(*pick_compatible) (const oxel_cpu_info *, const oxel_cpu_info *);
  bool (*matches_name) (const oxel_cpu_info *, const char *);
  void *(*make_fill) (oxel_size_type count, bool big_endian, bool for_code);
  const oxel_cpu_info *next;
  int reloc_offset_limit;
};

extern const oxel_cpu_info oxel_unknown_machine;
extern const oxel_cpu_info oxel_powerpc_machines[];
extern const oxel_cpu_info oxel_rs6000_machines[];

const oxel_cpu_info *oxel_arch_from_name (const char *text);
const oxel_cpu_info *oxel_lookup_arch (uint32_t architecture, uint64_t machine);
void oxel_assign_arch_info (oxel *file, const oxel_cpu_info *description);
const oxel_cpu_info *oxel_arch_info_of (const oxel *file);
uint32_t oxel_arch_of (const oxel *file);
uint64_t oxel_mach_of (const oxel *file);
int oxel_byte_bits_of (const oxel *file);
int oxel_address_bits_of (const oxel *file);
const char *oxel_arch_display_name (const oxel *file);
const char *oxel_arch_mach_display_name (uint32_t architecture, uint64_t machine);
const char **oxel_list_machine_names ();
unsigned oxel_octets_per_unit (const oxel *file, const asection *section);
unsigned oxel_octets_per_byte_for_machine (uint32_t architecture, uint64_t machine);
const oxel_cpu_info *oxel_arch_pick_compatible (const oxel *file, const oxel *other, bool accept_unknowns);
const oxel_cpu_info *oxel_arch_compatible_same_word (const oxel_cpu_info *a, const oxel_cpu_info *b);
bool oxel_default_scan (const oxel_cpu_info *description, const char *text);
void *oxel_default_fill (oxel_size_type count, bool big_endian, bool for_code);
void *oxel_powerpc_fill (oxel_size_type count, bool big_endian, bool for_code);
const oxel_cpu_info *oxel_powerpc_compatible (const oxel_cpu_info *description, const oxel_cpu_info *other);
const oxel_cpu_info *oxel_rs6000_compatible (const oxel_cpu_info *description, const oxel_cpu_info *other);

// ---------------------------------------------------------------------------
// The open-file record.

enum oxel_format_kind : unsigned
{
  OXEL_KIND_UNKNOWN = 0,
  OXEL_KIND_OBJECT = 1,
  OXEL_KIND_ARCHIVE = 2,
  OXEL_KIND_CORE = 3,
  OXEL_KIND_COUNT = 4
};

enum oxel_direction : unsigned
{
  OXEL_DIRECTION_NONE = 0,
  OXEL_DIRECTION_READ = 1,
  OXEL_DIRECTION_WRITE = 2,
  OXEL_DIRECTION_BOTH = 3
};

// Kinds of compiler intermediate code an object carries.
enum oxel_lto_kind : unsigned
{
  OXEL_LTO_UNKNOWN = 0,
  OXEL_LTO_PLAIN_OBJECT = 1,
  OXEL_LTO_SLIM = 2,
  OXEL_LTO_FAT = 3,
  OXEL_LTO_MIXED = 4
};

// File flags.
inline constexpr flagword HAS_RELOC = 0x1;
inline constexpr flagword EXEC_P = 0x2;
inline constexpr flagword HAS_LINENO = 0x4;
inline constexpr flagword HAS_DEBUG = 0x8;
inline constexpr flagword HAS_SYMS = 0x10;
inline constexpr flagword HAS_LOCALS = 0x20;
inline constexpr flagword DYNAMIC = 0x40;
inline constexpr flagword WP_TEXT = 0x80;
inline constexpr flagword D_PAGED = 0x100;
inline constexpr flagword OXEL_IS_RELAXABLE = 0x200;
inline constexpr flagword OXEL_TRADITIONAL_FORMAT = 0x400;
inline constexpr flagword OXEL_IN_MEMORY = 0x800;
inline constexpr flagword OXEL_LINKER_CREATED = 0x1000;
inline constexpr flagword OXEL_DETERMINISTIC_OUTPUT = 0x2000;
inline constexpr flagword OXEL_COMPRESS = 0x4000;
inline constexpr flagword OXEL_DECOMPRESS = 0x8000;
inline constexpr flagword OXEL_PLUGIN = 0x10000;
inline constexpr flagword OXEL_COMPRESS_ELF_HEADER = 0x20000;
inline constexpr flagword OXEL_CONVERT_ELF_COMMON = 0x40000;
inline constexpr flagword OXEL_USE_ELF_STT_COMMON = 0x80000;
inline constexpr flagword OXEL_ARCHIVE_FULL_PATH = 0x100000;
inline constexpr flagword OXEL_CLOSED_BY_CACHE = 0x200000;
inline constexpr flagword OXEL_COMPRESS_ZSTD = 0x400000;
inline constexpr flagword OXEL_NO_SECTION_HEADER = 0x800000;

struct oxel_mapped_region_block;

struct oxel
{
  const char *filename;
  const oxel_format_vector *vector;
  void *stream;
  const oxel_io_ops *io_ops;
  // A regular file opened for reading only is read through the cache's
  // blocks of file bytes, with its size taken at open (set when it is; the
  // blocks outlive the stream, which the cache may close).
  bool read_by_blocks;
  uint64_t read_file_size;
  // What the cache's blocks of this file are known by: new each time the
  // file starts being read by blocks, so that no thread's blocks outlive it.
  uint64_t block_key;
  // Set while a block read uses the stream's descriptor outside the cache
  // lock: the cache then closes another stream when it needs a descriptor.
  bool stream_in_use;
  // A regular file opened for writing or update is written and read with
  // pwrite and pread at the record's position, its stream only lending its
  // descriptor: a seek on a stream open for update reads back a buffer's
  // worth of the file. Writes that follow one another gather in
  // output_buffer: pending_length bytes of the file from pending_offset,
  // written before anything else reaches the file (its stream is open
  // while any are pending).
  bool write_by_position;
  size_t pending_length;
  uint64_t pending_offset;
  // While writes of ranges are open (oxel_file_start_range_writes): the
  // descriptor they go to, whose stream is kept open meanwhile, whether the
  // stream was kept open before, and the errno of the first range write
  // that failed (0 for none; written by any thread, through atomic_ref).
  bool range_writes;
  bool range_pinned_before;
  int range_fd;
  int range_errno;
  // The buffer of the stream of a file open for writing only, or the
  // gathered writes of one written by position (heap, freed with the
  // record; null for the host's default one).
  void *output_buffer;
  oxel *lru_newer;
  oxel *lru_older;
  uint64_t position;
  int64_t mtime;
  uint32_t id;
  flagword flags;
  // The last operation of the dispatchers, an oxel_last_io: a byte of its
  // own, as the thread reading through the record writes it while others
  // read the record's bit fields (relocating against its symbols).
  unsigned char last_io;

  unsigned format : 3;
  unsigned direction : 2;
  unsigned plugin_claim : 2;
  unsigned lto_kind : 3;
  unsigned cacheable : 1;
  unsigned default_target_used : 1;
  unsigned opened_before : 1;
  unsigned mtime_known : 1;
  unsigned exclude_from_export : 1;
  unsigned output_started : 1;
  unsigned thin_archive : 1;
  unsigned linker_input : 1;
  unsigned lto_generated : 1;
  unsigned stream_pinned : 1;
  unsigned damaged_input : 1;
  unsigned has_index : 1;
  unsigned no_member_cache : 1;
  unsigned link_output : 1;
  // The warning that the file's debugging relocations could not be applied
  // has been given.
  unsigned unapplied_debug_relocs_reported : 1;

  oxel *plugin_peer;
  uint64_t member_offset;
  uint64_t header_end_offset;
  oxel_hash_table section_table;
  asection *sections;
  asection *last_section;
  asection *object_only_section;
  uint32_t section_count;
  int plugin_fd;
  int plugin_fd_users;
  uint64_t arena_bytes;
  oxel_vma start_address;
  asymbol **output_symbols;
  uint32_t symbol_count;
  uint32_t dynamic_symbol_count;
  const oxel_cpu_info *machine_desc;
  uint64_t file_size;
  oxel_archive_member_info *member_header;
  oxel *containing_archive;
  oxel *next_member;
  oxel *first_member;
  oxel *nested_archives;
  // An input of a link chains to the next input; a link's output (marked
  // link_output) holds its link table instead.
  union
  {
    oxel *link_next;
    oxel_link_symbol_table *link_table;
  };
  void *format_data;
  void *user_data;
  object_arena *arena;
  const void *build_id;
  oxel_mapped_region_block *mapped_regions;
};

// Opening and closing.
oxel *oxel_open_path_or_descriptor (const char *path, const char *target, const char *mode, int fd);
oxel *oxel_open_for_reading (const char *path, const char *target);
oxel *oxel_fdopenr (const char *path, const char *target, int fd);
oxel *oxel_fdopen_writable (const char *path, const char *target, int fd);
oxel *oxel_open_stream (const char *path, const char *target, FILE *stream);
oxel *oxel_open_with_callbacks (const char *path, const char *target,
                                void *(*open_callback) (oxel *, void *), void *open_data,
                                file_ptr (*pread_callback) (oxel *, void *, void *, file_ptr, file_ptr),
                                int (*close_callback) (oxel *, void *),
                                int (*stat_callback) (oxel *, void *, struct stat *));
oxel *oxel_open_for_writing (const char *path, const char *target);
oxel *oxel_create_detached (const char *name, oxel *templ);
// Where the bytes of MEMBER lie in the file of its archive: true, with
// *OFFSET and *SIZE, when they lie there as they are (a member of a plain,
// outermost archive, not compressed).
bool oxel_member_extent (const oxel *member, uint64_t *offset, uint64_t *size);
// A read-only file named NAME over the SIZE bytes at BYTES, opened as a
// member of ARCHIVE with those bytes would be (the same vector, target
// choice and flags) and reading as a member does, but independent of the
// archive's file, its position and its cache: files made so over one
// mapping of an archive may be read on several threads at once, as long
// as ARCHIVE itself is left alone meanwhile. A view of a whole archive
// opens its members as an archive does. The bytes stay the caller's and
// must outlive the file and its members. Null on failure.
oxel *oxel_open_member_view (oxel *archive, const char *name, const oxel_byte *bytes, oxel_size_type size);
[[nodiscard]] bool oxel_begin_memory_output (oxel *file);
[[nodiscard]] bool oxel_reread_memory_output (oxel *file);
// Writes the in-memory output FILE and gives its bytes back in a new record
// open for reading, with FILE's name and vector, not yet recognised (as a
// file opened by name is not). FILE is freed with everything its writing
// needed, which a record read back in place would keep. Null on failure
// (FILE is gone).
oxel *oxel_reopen_memory_output (oxel *file);

// Whether SECTION belongs to a 32-bit PowerPC ELF file and has the
// SHF_PPC_VLE flag: its code is VLE code.
bool oxel_ppc_section_is_vle (const asection *section);

oxel *oxel_elf_from_target_memory (oxel *templ, oxel_vma header_address, oxel_size_type size,
                                   oxel_vma *load_base,
                                   int (*read_memory) (oxel_vma address, oxel_byte *buffer, oxel_size_type count));
const char *oxel_assign_file_name (oxel *file, const char *name);
[[nodiscard]] bool oxel_assign_file_flags (oxel *file, flagword flags);
bool oxel_assign_start_address (oxel *file, oxel_vma address);
// A link output is closed before its inputs: its link table and its
// sections may point into theirs (section names, the dynamic sections).
bool oxel_close_file (oxel *file);
bool oxel_close_without_writing (oxel *file);

// I/O.
file_ptr oxel_file_read (void *buffer, oxel_size_type size, oxel *file);
file_ptr oxel_file_write (const void *buffer, oxel_size_type size, oxel *file);
int oxel_file_seek (oxel *file, file_ptr offset, int whence);
file_ptr oxel_file_tell (oxel *file);
int oxel_file_flush (oxel *file);
int oxel_stat (oxel *file, struct stat *record);
int64_t oxel_modification_time (oxel *file);
ufile_ptr oxel_file_size (oxel *file);
ufile_ptr oxel_file_size_bound (oxel *file);
void *oxel_file_mmap (oxel *file, void *address, oxel_size_type length, int protection, int flags,
                      file_ptr offset, void **mapping_start, oxel_size_type *mapping_length);
FILE *oxel_fopen_cloexec (const char *path, const char *mode);
time_t oxel_current_time (time_t now);

[[nodiscard]] bool oxel_cache_enter_file (oxel *file);
bool oxel_cache_release_file (oxel *file);
bool oxel_cache_release_all ();
[[nodiscard]] bool oxel_cache_pin_stream (oxel *file, bool pinned, bool *previous);

// Writes of distinct ranges of one file, written by position, from several
// threads at once, each at the file offset it names, around the file's
// position (which they leave alone). oxel_file_start_range_writes, on the
// thread that writes the file, first writes what the file has gathered, so
// that nothing written before can be lost to a later failure, and keeps
// its descriptor open until oxel_file_end_range_writes; *STARTED says
// whether range writes are open (false, with nothing done, for a file
// written through a stream or held in memory: the caller writes in order
// instead). It fails when the gathered writes cannot be written.
// oxel_file_write_range may then be called from any thread, for ranges no
// other write touches at the same time; it returns false on failure, which
// the file also keeps. oxel_file_end_range_writes, on the starting thread
// once every range write has returned, closes them and fails, with the
// error of the first range write that failed, if any did.
[[nodiscard]] bool oxel_file_start_range_writes (oxel *file, bool *started);
bool oxel_file_write_range (oxel *file, const void *buffer, oxel_size_type size, uint64_t offset);
[[nodiscard]] bool oxel_file_end_range_writes (oxel *file);
FILE *oxel_open_host_file (oxel *file);
unsigned oxel_cache_open_count ();
unsigned oxel_cache_limit ();

// ---------------------------------------------------------------------------
// Sections.

// Section flags.
inline constexpr flagword ALLOC = 0x1;
inline constexpr flagword LOAD = 0x2;
inline constexpr flagword RELOC = 0x4;
inline constexpr flagword READONLY = 0x8;
inline constexpr flagword CODE = 0x10;
inline constexpr flagword DATA = 0x20;
inline constexpr flagword ROM = 0x40;
inline constexpr flagword CONSTRUCTOR = 0x80;
inline constexpr flagword CONTENTS = 0x100;
inline constexpr flagword NEVER_LOAD = 0x200;
inline constexpr flagword THREAD_LOCAL = 0x400;
inline constexpr flagword IS_COMMON = 0x1000;
inline constexpr flagword DEBUGGING = 0x2000;
inline constexpr flagword IN_MEMORY = 0x4000;
inline constexpr flagword EXCLUDE = 0x8000;
inline constexpr flagword SORT_ENTRIES = 0x10000;
inline constexpr flagword LINK_ONCE = 0x20000;
inline constexpr flagword LINK_DUPLICATES = 0xc0000;
inline constexpr flagword LINK_DUPLICATES_DISCARD = 0x0;
inline constexpr flagword LINK_DUPLICATES_ONE_ONLY = 0x40000;
inline constexpr flagword LINK_DUPLICATES_SAME_SIZE = 0x80000;
inline constexpr flagword LINK_DUPLICATES_SAME_CONTENTS = 0xc0000;
inline constexpr flagword LINKER_CREATED = 0x100000;
inline constexpr flagword KEEP = 0x200000;
inline constexpr flagword SMALL_DATA = 0x400000;
inline constexpr flagword MERGE = 0x800000;
inline constexpr flagword STRINGS = 0x1000000;
inline constexpr flagword GROUP = 0x2000000;
inline constexpr flagword PURECODE = 0x8000000;     // "SHARED" for COFF
inline constexpr flagword OCTETS = 0x40000000;      // "NOREAD" for COFF

// Kinds of edited data a section's info pointer holds.
enum oxel_section_info_kind : unsigned
{
  SEC_INFO_NONE = 0,
  SEC_INFO_STABS = 1,
  SEC_INFO_MERGE = 2,
  SEC_INFO_EH_FRAME = 3,
  SEC_INFO_JUST_SYMBOLS = 4,
  SEC_INFO_TARGET = 5,
  SEC_INFO_EH_FRAME_ENTRY = 6,
  SEC_INFO_SFRAME = 7
};

struct asection
{
  const char *name;
  asection *next;
  asection *prev;
  int id;
  int index;
  flagword flags;

  unsigned gc_marked : 1;
  unsigned compression_state : 2;
  unsigned info_kind : 3;
  unsigned mmapped_contents : 1;
  unsigned user_set_vma : 1;
  unsigned linker_mark : 1;
  unsigned linker_has_input : 1;
  unsigned reverse_copy : 1;
  unsigned segment_mark : 1;
  // Bits the PowerPC back ends keep per section.
  unsigned has_tls_reloc : 1;
  unsigned tls_reloc_seen : 1;
  unsigned unmarked_tls_call : 1;
  unsigned toc_reloc_seen : 1;
  unsigned calls_need_toc : 1;
  unsigned toc_call_check_running : 1;
  unsigned toc_call_check_done : 1;
  unsigned has_inline_plt_call : 1;

  oxel_vma vma;
  oxel_vma lma;
  oxel_size_type size;
  oxel_size_type prior_size;
  oxel_size_type compressed_bytes;
  oxel_vma offset_in_output;
  asection *output_section;
  arelent *relocation;
  arelent **out_relocs;
  uint32_t relocation_count;
  uint32_t align_log2;
  file_ptr filepos;
  file_ptr rel_filepos;
  file_ptr line_filepos;
  oxel_byte *contents;
  uint32_t entry_size;
  int writer_index;
  void *format_data;
  oxel *owner;
  asymbol *symbol;
  // An output section of a link lists its link orders here; an input
  // section placed in an output section links to the next one instead.
  union
  {
    oxel_link_order *first_link_order;
    asection *next_input;
  };
  union
  {
    oxel_link_order *last_link_order;
    asection *last_input;
  };
  asection *kept_section;
  void *info;                     // edited data, kind in info_kind
  void *user_data;
  oxel_line_entry *lineno;
  uint32_t lineno_count;
  file_ptr moving_line_filepos;
  int target_index;
  const char *linked_to_symbol_name;
  asection *constructor_chain;
};

// The four process-wide standard sections.
extern asection oxel_com_section;
extern asection oxel_und_section;
extern asection oxel_abs_section;
extern asection oxel_ind_section;

// The size of the section record, which the programs compare with the value
// oxel_library_init returns to make sure they were built with this header.
inline constexpr unsigned OXEL_ABI_SECTION_SIZE = sizeof (asection);

asection *oxel_obtain_section (oxel *file, const char *name);
asection *oxel_add_section_if_new_with_flags (oxel *file, const char *name, flagword flags);
asection *oxel_create_section (oxel *file, const char *name);
asection *oxel_add_section_with_flags (oxel *file, const char *name, flagword flags);
asection *oxel_add_section (oxel *file, const char *name);
asection *oxel_lookup_section (oxel *file, const char *name);
asection *oxel_lookup_next_section (oxel *file, asection *section);
asection *oxel_lookup_linker_created_section (oxel *file, const char *name);
asection *oxel_find_named_section_matching (oxel *file, const char *name,
                                            bool (*predicate) (oxel *, asection *, void *), void *data);
asection *oxel_first_section_where (oxel *file, bool (*predicate) (oxel *, asection *, void *), void *data);
void oxel_map_over_sections (oxel *file, void (*operation) (oxel *, asection *, void *), void *data);
char *oxel_get_unique_section_name (oxel *file, const char *templ, int *counter);
void oxel_change_section_name (asection *section, const char *name);
bool oxel_set_section_flags (asection *section, flagword flags);
[[nodiscard]] bool oxel_assign_section_size (asection *section, oxel_size_type size);
void oxel_section_list_reset (oxel *file);
// Takes SECTION off FILE's section list and lowers the section count. The
// section's own links are left as they were: walks standing on a removed
// section go on from it, and the linker finds a removed section's old
// neighbours through them. False, changing nothing, for a section with no
// predecessor that is not the list's head (one already taken off the
// front).
bool oxel_section_list_remove (oxel *file, asection *section);
[[nodiscard]] bool oxel_read_section_contents (oxel *file, asection *section, void *buffer, file_ptr offset,
                                               oxel_size_type count);
[[nodiscard]] bool oxel_write_section_contents (oxel *file, asection *section, const void *data,
                                                file_ptr offset, oxel_size_type count);
[[nodiscard]] bool oxel_malloc_and_get_section (oxel *file, asection *section, oxel_byte **buffer);

// ---------------------------------------------------------------------------
// Compressed debugging sections: ELF sections with SHF_COMPRESSED and a
// compression header, and legacy ".zdebug_" sections that start with "ZLIB"
// and the big-endian uncompressed size.

// The programs' compression options; each kind stands for a set of the
// OXEL_COMPRESS file flags.
enum oxel_compression_kind : unsigned
{
  OXEL_COMPRESSION_NONE = 0,
  OXEL_COMPRESSION_ZLIB_LEGACY = 2,
  OXEL_COMPRESSION_ZLIB = 4,
  OXEL_COMPRESSION_ZSTD = 8,
  OXEL_COMPRESSION_UNKNOWN = 16
};

// Values of a section's compression_state.
enum oxel_section_compression : unsigned
{
  OXEL_SECTION_AS_STORED = 0,
  OXEL_SECTION_COMPRESSED_FOR_OUTPUT = 1,   // contents hold the compressed bytes and their header
  OXEL_SECTION_ZLIB_TO_DECOMPRESS = 2,      // size is the uncompressed size, the file holds zlib data
  OXEL_SECTION_ZSTD_TO_DECOMPRESS = 3       // the same for zstd data
};

oxel_compression_kind oxel_compression_kind_from_name (const char *name);
const char *oxel_compression_kind_name (oxel_compression_kind kind);
int oxel_compression_header_length (oxel *file, asection *section);
// Whether SECTION is stored compressed. HEADER_SIZE gets the compression
// header's size (0 for the legacy form, -1 for an unusable ELF header),
// UNCOMPRESSED_SIZE the size the data unpacks to, ALIGNMENT_POWER and TYPE
// (ELFCOMPRESS_ZLIB or ELFCOMPRESS_ZSTD, 0 for the legacy form) what an ELF
// header says.
bool oxel_section_compression_details (oxel *file, asection *section, int *header_size,
                                       oxel_size_type *uncompressed_size, unsigned *alignment_power,
                                       unsigned *type);
bool oxel_section_holds_compressed_data (oxel *file, asection *section);
[[nodiscard]] bool oxel_prepare_section_decompression (oxel *file, asection *section);
[[nodiscard]] bool oxel_prepare_section_compression (oxel *file, asection *section);
// Takes over BYTES, a heap block with the uncompressed contents.
[[nodiscard]] bool oxel_compress_section_buffer (oxel *file, asection *section, oxel_byte *bytes);
// The uncompressed size, or (oxel_size_type) -1.
oxel_size_type oxel_compress_section_contents (oxel *file, asection *section);
void oxel_update_compression_header (oxel *file, oxel_byte *bytes, asection *section);
// Reads a whole section, decompressed, into *BUFFER; a null *BUFFER gets a
// heap block that the caller frees.
[[nodiscard]] bool oxel_read_entire_section (oxel *file, asection *section, oxel_byte **buffer);
// True (library error set) when SECTION's size cannot be right for FILE.
[[nodiscard]] bool _oxel_section_size_implausible (oxel *file, asection *section);
oxel_size_type oxel_section_size_limit (oxel *file, const asection *section);
// Copying between files: the output name and size of a copied section, and
// its bytes rewritten for another ELF class.
[[nodiscard]] bool oxel_prepare_section_for_conversion (oxel *input, asection *section, oxel *output,
                                                        const char **name, oxel_size_type *size);
[[nodiscard]] bool oxel_convert_section_bytes (oxel *input, asection *section, oxel *output, oxel_byte **bytes,
                                               oxel_size_type *size);

// ---------------------------------------------------------------------------
// Symbols: the fields every format shares.

inline constexpr flagword SYMBOL_SECTION = 0x100;

struct asymbol
{
  oxel *owner;
  const char *name;
  oxel_vma value;
  flagword flags;
  asection *section;
  void *user_data;
};

asymbol *oxel_make_empty_symbol (oxel *file);

// ---------------------------------------------------------------------------
// Symbols: flags, one-letter classes, printing and compact tables.
//
// The bits below 0x1000000 that are not named here belong to the formats
// that set them.

inline constexpr flagword SYMBOL_LOCAL = 0x1;
inline constexpr flagword SYMBOL_GLOBAL = 0x2;
inline constexpr flagword SYMBOL_DEBUGGING = 0x4;
inline constexpr flagword SYMBOL_FUNCTION = 0x8;
inline constexpr flagword SYMBOL_KEEP = 0x20;              // kept in an output symbol table
inline constexpr flagword SYMBOL_ELF_COMMON = 0x40;        // an ELF STT_COMMON symbol
inline constexpr flagword SYMBOL_WEAK = 0x80;
inline constexpr flagword SYMBOL_OLD_COMMON = 0x200;       // a common that a link turned into a definition
inline constexpr flagword SYMBOL_NOT_AT_END = 0x400;       // XCOFF: placed before the undefined symbols
inline constexpr flagword SYMBOL_CONSTRUCTOR = 0x800;
inline constexpr flagword SYMBOL_WARNING = 0x1000;
inline constexpr flagword SYMBOL_INDIRECT = 0x2000;
inline constexpr flagword SYMBOL_FILE = 0x4000;
inline constexpr flagword SYMBOL_DYNAMIC = 0x8000;
inline constexpr flagword SYMBOL_OBJECT = 0x10000;
inline constexpr flagword SYMBOL_DEBUGGING_RELOC = 0x20000; // XCOFF: debugging symbol that is relocated
inline constexpr flagword SYMBOL_THREAD_LOCAL = 0x40000;
inline constexpr flagword SYMBOL_RELC = 0x80000;           // ELF type 8: carries a relocation expression
inline constexpr flagword SYMBOL_SRELC = 0x100000;         // ELF type 9: the signed form
inline constexpr flagword SYMBOL_SYNTHETIC = 0x200000;
inline constexpr flagword SYMBOL_INDIRECT_FUNCTION = 0x400000;
inline constexpr flagword SYMBOL_UNIQUE = 0x800000;
inline constexpr flagword SYMBOL_SECTION_USED = 0x1000000;

// What a format says of one symbol: its class letter, value and name, and
// the stab fields of formats that carry stabs.
struct oxel_symbol_info
{
  oxel_vma value;
  char type;
  const char *name;
  unsigned char stab_type;
  unsigned char stab_other;
  short stab_desc;
  const char *stab_name;
  // The fields of an ELF symbol-table entry, for a symbol an ELF file read
  // from its tables (no section or synthetic symbol); has_elf_fields is
  // false and the fields 0 for every other symbol.
  bool has_elf_fields;
  unsigned char elf_type;       // STT_* value: the low four bits of st_info
  unsigned char elf_other;      // st_other
  oxel_size_type elf_size;      // st_size
};

// The name readers give a symbol whose name they cannot read; compared by
// address, it prints as "<corrupt>".
extern const char oxel_symbol_error_name[];

[[nodiscard]] bool oxel_assign_symbol_table (oxel *file, asymbol **symbols, unsigned int count);
bool oxel_symbol_is_local_label (oxel *file, const asymbol *symbol);
char oxel_symbol_type_letter (const asymbol *symbol);
bool oxel_letter_means_undefined (char letter);
void oxel_describe_symbol (const asymbol *symbol, oxel_symbol_info *info);
// Sets st_size of a symbol made for an ELF file; false for any other symbol.
bool oxel_elf_store_symbol_size (asymbol *symbol, oxel_size_type size);
// STREAM is a FILE, as in the print_one_symbol slot.
void oxel_print_symbol_value_flags (oxel *file, void *stream, const asymbol *symbol);

// ---------------------------------------------------------------------------
// Relocations: descriptions, entries, format-neutral codes and the generic
// ways of applying them.

enum complain_overflow : unsigned
{
  OVERFLOW_NONE = 0,
  OVERFLOW_BITFIELD = 1,        // fits as signed or as unsigned
  OVERFLOW_SIGNED = 2,
  OVERFLOW_UNSIGNED = 3
};

enum oxel_reloc_status_type
{
  RELOC_OK = 2,
  RELOC_OVERFLOW = 3,
  RELOC_OUT_OF_RANGE = 4,
  RELOC_CONTINUE = 5,           // a special handler leaves the field to the generic code
  RELOC_NOT_SUPPORTED = 6,
  RELOC_OTHER = 7,
  RELOC_UNDEFINED = 8,
  RELOC_DANGEROUS = 9
};

// (input file, entry, symbol, section data, input section, output file or
// null, message out); called before the generic code touches the field.
typedef oxel_reloc_status_type (*oxel_reloc_special) (oxel *file, arelent *entry, asymbol *symbol, void *data,
                                                     asection *section, oxel *output, char **message);

// How one relocation type computes and stores its field. The second word
// packs from its least significant bit: size, bits, shift, position, rule
// and the five flags (a 4-byte 26-bit signed pc-relative field with the
// offset included is 0x150001a4).
struct reloc_howto_type
{
  uint32_t howto_type;
  uint32_t field_size : 4;      // bytes: 0, 1, 2, 3, 4 or 8
  uint32_t field_bits : 7;
  uint32_t right_shift : 6;
  uint32_t bit_position : 6;
  uint32_t overflow_rule : 2;   // complain_overflow
  uint32_t negate : 1;
  uint32_t pc_relative : 1;
  uint32_t partial_in_place : 1;
  uint32_t pc_offset_included : 1;
  uint32_t writes_addend : 1;
  uint64_t source_mask;
  uint64_t destination_mask;
  oxel_reloc_special special_handler;
  const char *howto_name;
};

struct arelent
{
  asymbol **symbol_slot;
  oxel_vma address;             // in addressable units from the section start
  oxel_vma addend;
  const reloc_howto_type *howto;
};

// The format-neutral relocation codes. Codes without a name here keep their
// places: other processor families own them and no format of this system
// uses them (their printable names are placeholders).
enum oxel_reloc_code_real_type : unsigned int
{
  OXEL_RELOC_64 = 1,
  OXEL_RELOC_32,
  OXEL_RELOC_26,
  OXEL_RELOC_24,
  OXEL_RELOC_16,
  OXEL_RELOC_14,
  OXEL_RELOC_8,
  OXEL_RELOC_64_PCREL,
  OXEL_RELOC_32_PCREL,
  OXEL_RELOC_24_PCREL,
  OXEL_RELOC_16_PCREL,
  OXEL_RELOC_12_PCREL,
  OXEL_RELOC_8_PCREL,
  OXEL_RELOC_16_GOTOFF,
  OXEL_RELOC_LO16_GOTOFF,
  OXEL_RELOC_HI16_GOTOFF,
  OXEL_RELOC_HI16_S_GOTOFF,
  OXEL_RELOC_64_PLT_PCREL,
  OXEL_RELOC_32_PLT_PCREL,
  OXEL_RELOC_24_PLT_PCREL,
  OXEL_RELOC_64_PLTOFF,
  OXEL_RELOC_32_PLTOFF,
  OXEL_RELOC_LO16_PLTOFF,
  OXEL_RELOC_HI16_PLTOFF,
  OXEL_RELOC_HI16_S_PLTOFF,

  OXEL_RELOC_NONE = 72,
  OXEL_RELOC_HI16,
  OXEL_RELOC_HI16_S,
  OXEL_RELOC_LO16,
  OXEL_RELOC_HI16_PCREL,
  OXEL_RELOC_HI16_S_PCREL,
  OXEL_RELOC_LO16_PCREL,
  OXEL_RELOC_GPREL16,
  OXEL_RELOC_16_BASEREL,
  OXEL_RELOC_LO16_BASEREL,
  OXEL_RELOC_HI16_BASEREL,
  OXEL_RELOC_HI16_S_BASEREL,
  OXEL_RELOC_RVA,
  OXEL_RELOC_VTABLE_INHERIT,
  OXEL_RELOC_VTABLE_ENTRY,

  OXEL_RELOC_PPC_B26 = 442,
  OXEL_RELOC_PPC_BA26,
  OXEL_RELOC_PPC_TOC16,
  OXEL_RELOC_PPC_TOC16_LO,
  OXEL_RELOC_PPC_TOC16_HI,
  OXEL_RELOC_PPC_B16,
  OXEL_RELOC_PPC_B16_BRTAKEN,
  OXEL_RELOC_PPC_B16_BRNTAKEN,
  OXEL_RELOC_PPC_BA16,
  OXEL_RELOC_PPC_BA16_BRTAKEN,
  OXEL_RELOC_PPC_BA16_BRNTAKEN,
  OXEL_RELOC_PPC_COPY,
  OXEL_RELOC_PPC_GLOB_DAT,
  OXEL_RELOC_PPC_JMP_SLOT,
  OXEL_RELOC_PPC_LOCAL24PC = 457,
  OXEL_RELOC_PPC_EMB_NADDR32,
  OXEL_RELOC_PPC_EMB_NADDR16,
  OXEL_RELOC_PPC_EMB_NADDR16_LO,
  OXEL_RELOC_PPC_EMB_NADDR16_HI,
  OXEL_RELOC_PPC_EMB_NADDR16_HA,
  OXEL_RELOC_PPC_EMB_SDAI16,
  OXEL_RELOC_PPC_EMB_SDA2I16,
  OXEL_RELOC_PPC_EMB_SDA2REL,
  OXEL_RELOC_PPC_EMB_SDA21,
  OXEL_RELOC_PPC_EMB_MRKREF,
  OXEL_RELOC_PPC_EMB_RELSEC16,
  OXEL_RELOC_PPC_EMB_RELST_LO,
  OXEL_RELOC_PPC_EMB_RELST_HI,
  OXEL_RELOC_PPC_EMB_RELST_HA,
  OXEL_RELOC_PPC_EMB_BIT_FLD,
  OXEL_RELOC_PPC_EMB_RELSDA,
  OXEL_RELOC_PPC_VLE_REL8,
  OXEL_RELOC_PPC_VLE_REL15,
  OXEL_RELOC_PPC_VLE_REL24,
  OXEL_RELOC_PPC_VLE_LO16A,
  OXEL_RELOC_PPC_VLE_LO16D,
  OXEL_RELOC_PPC_VLE_HI16A,
  OXEL_RELOC_PPC_VLE_HI16D,
  OXEL_RELOC_PPC_VLE_HA16A,
  OXEL_RELOC_PPC_VLE_HA16D,
  OXEL_RELOC_PPC_VLE_SDA21,
  OXEL_RELOC_PPC_VLE_SDA21_LO,
  OXEL_RELOC_PPC_VLE_SDAREL_LO16A,
  OXEL_RELOC_PPC_VLE_SDAREL_LO16D,
  OXEL_RELOC_PPC_VLE_SDAREL_HI16A,
  OXEL_RELOC_PPC_VLE_SDAREL_HI16D,
  OXEL_RELOC_PPC_VLE_SDAREL_HA16A,
  OXEL_RELOC_PPC_VLE_SDAREL_HA16D,
  OXEL_RELOC_PPC_16DX_HA,
  OXEL_RELOC_PPC_REL16DX_HA,
  OXEL_RELOC_PPC_NEG,
  OXEL_RELOC_PPC64_HIGHER,
  OXEL_RELOC_PPC64_HIGHER_S,
  OXEL_RELOC_PPC64_HIGHEST,
  OXEL_RELOC_PPC64_HIGHEST_S,
  OXEL_RELOC_PPC64_TOC16_LO,
  OXEL_RELOC_PPC64_TOC16_HI,
  OXEL_RELOC_PPC64_TOC16_HA,
  OXEL_RELOC_PPC64_TOC,
  OXEL_RELOC_PPC64_PLTGOT16,
  OXEL_RELOC_PPC64_PLTGOT16_LO,
  OXEL_RELOC_PPC64_PLTGOT16_HI,
  OXEL_RELOC_PPC64_PLTGOT16_HA,
  OXEL_RELOC_PPC64_ADDR16_DS,
  OXEL_RELOC_PPC64_ADDR16_LO_DS,
  OXEL_RELOC_PPC64_GOT16_DS,
  OXEL_RELOC_PPC64_GOT16_LO_DS,
  OXEL_RELOC_PPC64_PLT16_LO_DS,
  OXEL_RELOC_PPC64_SECTOFF_DS,
  OXEL_RELOC_PPC64_SECTOFF_LO_DS,
  OXEL_RELOC_PPC64_TOC16_DS,
  OXEL_RELOC_PPC64_TOC16_LO_DS,
  OXEL_RELOC_PPC64_PLTGOT16_DS,
  OXEL_RELOC_PPC64_PLTGOT16_LO_DS,
  OXEL_RELOC_PPC64_ADDR16_HIGH,
  OXEL_RELOC_PPC64_ADDR16_HIGHA,
  OXEL_RELOC_PPC64_REL16_HIGH,
  OXEL_RELOC_PPC64_REL16_HIGHA,
  OXEL_RELOC_PPC64_REL16_HIGHER,
  OXEL_RELOC_PPC64_REL16_HIGHERA,
  OXEL_RELOC_PPC64_REL16_HIGHEST,
  OXEL_RELOC_PPC64_REL16_HIGHESTA,
  OXEL_RELOC_PPC64_ADDR64_LOCAL,
  OXEL_RELOC_PPC64_ENTRY,
  OXEL_RELOC_PPC64_REL24_NOTOC,
  OXEL_RELOC_PPC64_REL24_P9NOTOC,
  OXEL_RELOC_PPC64_D34,
  OXEL_RELOC_PPC64_D34_LO,
  OXEL_RELOC_PPC64_D34_HI30,
  OXEL_RELOC_PPC64_D34_HA30,
  OXEL_RELOC_PPC64_PCREL34,
  OXEL_RELOC_PPC64_GOT_PCREL34,
  OXEL_RELOC_PPC64_PLT_PCREL34,
  OXEL_RELOC_PPC64_ADDR16_HIGHER34,
  OXEL_RELOC_PPC64_ADDR16_HIGHERA34,
  OXEL_RELOC_PPC64_ADDR16_HIGHEST34,
  OXEL_RELOC_PPC64_ADDR16_HIGHESTA34,
  OXEL_RELOC_PPC64_REL16_HIGHER34,
  OXEL_RELOC_PPC64_REL16_HIGHERA34,
  OXEL_RELOC_PPC64_REL16_HIGHEST34,
  OXEL_RELOC_PPC64_REL16_HIGHESTA34,
  OXEL_RELOC_PPC64_D28,
  OXEL_RELOC_PPC64_PCREL28,
  OXEL_RELOC_PPC_TLS,
  OXEL_RELOC_PPC_TLSGD,
  OXEL_RELOC_PPC_TLSLD,
  OXEL_RELOC_PPC_TLSLE,
  OXEL_RELOC_PPC_TLSIE,
  OXEL_RELOC_PPC_TLSM,
  OXEL_RELOC_PPC_TLSML,
  OXEL_RELOC_PPC_DTPMOD,
  OXEL_RELOC_PPC_TPREL16,
  OXEL_RELOC_PPC_TPREL16_LO,
  OXEL_RELOC_PPC_TPREL16_HI,
  OXEL_RELOC_PPC_TPREL16_HA,
  OXEL_RELOC_PPC_TPREL,
  OXEL_RELOC_PPC_DTPREL16,
  OXEL_RELOC_PPC_DTPREL16_LO,
  OXEL_RELOC_PPC_DTPREL16_HI,
  OXEL_RELOC_PPC_DTPREL16_HA,
  OXEL_RELOC_PPC_DTPREL,
  OXEL_RELOC_PPC_GOT_TLSGD16,
  OXEL_RELOC_PPC_GOT_TLSGD16_LO,
  OXEL_RELOC_PPC_GOT_TLSGD16_HI,
  OXEL_RELOC_PPC_GOT_TLSGD16_HA,
  OXEL_RELOC_PPC_GOT_TLSLD16,
  OXEL_RELOC_PPC_GOT_TLSLD16_LO,
  OXEL_RELOC_PPC_GOT_TLSLD16_HI,
  OXEL_RELOC_PPC_GOT_TLSLD16_HA,
  OXEL_RELOC_PPC_GOT_TPREL16,
  OXEL_RELOC_PPC_GOT_TPREL16_LO,
  OXEL_RELOC_PPC_GOT_TPREL16_HI,
  OXEL_RELOC_PPC_GOT_TPREL16_HA,
  OXEL_RELOC_PPC_GOT_DTPREL16,
  OXEL_RELOC_PPC_GOT_DTPREL16_LO,
  OXEL_RELOC_PPC_GOT_DTPREL16_HI,
  OXEL_RELOC_PPC_GOT_DTPREL16_HA,
  OXEL_RELOC_PPC64_TLSGD,
  OXEL_RELOC_PPC64_TLSLD,
  OXEL_RELOC_PPC64_TLSLE,
  OXEL_RELOC_PPC64_TLSIE,
  OXEL_RELOC_PPC64_TLSM,
  OXEL_RELOC_PPC64_TLSML,
  OXEL_RELOC_PPC64_TPREL16_DS,
  OXEL_RELOC_PPC64_TPREL16_LO_DS,
  OXEL_RELOC_PPC64_TPREL16_HIGH,
  OXEL_RELOC_PPC64_TPREL16_HIGHA,
  OXEL_RELOC_PPC64_TPREL16_HIGHER,
  OXEL_RELOC_PPC64_TPREL16_HIGHERA,
  OXEL_RELOC_PPC64_TPREL16_HIGHEST,
  OXEL_RELOC_PPC64_TPREL16_HIGHESTA,
  OXEL_RELOC_PPC64_DTPREL16_DS,
  OXEL_RELOC_PPC64_DTPREL16_LO_DS,
  OXEL_RELOC_PPC64_DTPREL16_HIGH,
  OXEL_RELOC_PPC64_DTPREL16_HIGHA,
  OXEL_RELOC_PPC64_DTPREL16_HIGHER,
  OXEL_RELOC_PPC64_DTPREL16_HIGHERA,
  OXEL_RELOC_PPC64_DTPREL16_HIGHEST,
  OXEL_RELOC_PPC64_DTPREL16_HIGHESTA,
  OXEL_RELOC_PPC64_TPREL34,
  OXEL_RELOC_PPC64_DTPREL34,
  OXEL_RELOC_PPC64_GOT_TLSGD_PCREL34,
  OXEL_RELOC_PPC64_GOT_TLSLD_PCREL34,
  OXEL_RELOC_PPC64_GOT_TPREL_PCREL34,
  OXEL_RELOC_PPC64_GOT_DTPREL_PCREL34,
  OXEL_RELOC_PPC64_TLS_PCREL,

  OXEL_RELOC_CTOR = 610,

  OXEL_RELOC_UNUSED = 2532      // the end marker
};

inline constexpr unsigned OXEL_RELOC_CODE_COUNT = OXEL_RELOC_UNUSED + 1;

// A description that touches nothing, named "unused".
extern const reloc_howto_type oxel_none_howto;

// The printable name of a code ("OXEL_RELOC_16"), null for codes past the end
// marker.
const char *oxel_reloc_code_label (oxel_reloc_code_real_type code);
// The name of a stabs entry type ("SLINE" for 0x44), null for a code without one.
const char *oxel_stab_type_name (int code);
// The D-form of an X-form instruction using an @tls-marked register, or 0.
uint32_t _oxel_elf_ppc_at_tls_to_dform (uint32_t insn, unsigned reg);
oxel_reloc_status_type oxel_check_overflow (complain_overflow rule, unsigned int field_bits, unsigned int right_shift,
                                            unsigned int address_bits, oxel_vma value);
bool oxel_reloc_fits_in_section (const reloc_howto_type *howto, const oxel *file, const asection *section,
                                 oxel_size_type octet_offset);
oxel_reloc_status_type oxel_relocate_entry (oxel *file, arelent *entry, void *data, asection *section, oxel *output,
                                            char **message);
oxel_reloc_status_type oxel_install_relocation (oxel *file, arelent *entry, void *data_start,
                                                oxel_vma data_start_offset, asection *section, char **message);

// ---------------------------------------------------------------------------
// What the library asks of the linker: the link information it reads and
// the table of callbacks through which it reports every link event.

enum oxel_output_kind : unsigned
{
  OXEL_OUTPUT_EXECUTABLE = 0,
  OXEL_OUTPUT_PIE = 1,
  OXEL_OUTPUT_RELOCATABLE = 2,
  OXEL_OUTPUT_SHARED = 3
};

// The .eh_frame_hdr a link asks for.
enum oxel_eh_frame_hdr_kind : unsigned
{
  OXEL_EH_FRAME_HDR_NONE = 0,
  OXEL_EH_FRAME_HDR_DWARF = 1,
  OXEL_EH_FRAME_HDR_COMPACT = 2
};

// Kinds of link hash entries.
enum oxel_link_sym_kind : uint8_t
{
  LINK_SYM_NEW = 0,
  LINK_SYM_UNDEFINED = 1,
  LINK_SYM_WEAK_UNDEFINED = 2,
  LINK_SYM_DEFINED = 3,
  LINK_SYM_WEAK_DEFINED = 4,
  LINK_SYM_COMMON = 5,
  LINK_SYM_INDIRECT = 6,
  LINK_SYM_WARNING = 7
};

struct oxel_link_hooks;
struct oxel_dynamic_list;
struct oxel_symbol_name_list;
struct oxel_section_flag_filter;
struct oxel_version_tree;
struct elf_string_table_builder;
struct Elf_Internal_Sym;

// Filled by the linker before the first link-time call and kept for the
// whole link; the library writes only link_table.
struct oxel_link_info
{
  unsigned output_kind : 2;             // oxel_output_kind
  unsigned plugin_active : 1;
  unsigned output_big_endian : 1;
  unsigned strip_mode : 2;              // 0 none, 1 debugging, 2 all but keep_names, 3 all
  unsigned discard_mode : 2;            // 0 locals of merged sections, 1 none, 2 local labels, 3 all locals
  unsigned gc_enabled : 1;
  unsigned notice_all_symbols : 1;
  unsigned import_prefix_retry : 1;
  char wrap_prefix_char;
  const oxel_link_hooks *hooks;
  oxel_link_symbol_table *link_table;
  oxel_hash_table *keep_names;
  oxel_hash_table *traced_names;
  oxel_hash_table *wrapped_names;
  oxel *output_file;
  oxel *first_input;
  oxel **input_tail;                    // the link-next field of the last input
  asection *file_symbols_section;

  // What the ELF linker reads besides.
  unsigned symbolic : 1;                // bind global references within the output
  unsigned export_dynamic : 1;          // every global goes into .dynsym
  unsigned dynamic_data : 1;            // the dynamic list takes every data symbol too
  unsigned no_interpreter : 1;
  unsigned default_imported_symver : 1; // versionless shared inputs get a base version
  unsigned inhibit_common_definition : 1;
  unsigned warn_alternate_em : 1;
  unsigned traditional_format : 1;
  unsigned keep_memory : 1;             // input relocations and symbols may stay cached
  unsigned loading_lto_outputs : 1;     // every compiler-plugin IR symbol has been read
  unsigned handling_needed_entries : 1;
  unsigned elf_stt_common : 2;          // relocatable output: 0 as input, 1 STT_COMMON, 2 never
  int8_t extern_protected_data;         // -1 the back end decides, 0 no, 1 yes
  uint8_t start_stop_visibility;        // STV_* given to __start_/__stop_ symbols
  uint64_t cache_size;                  // bytes cached so far
  uint64_t max_cache_size;              // all ones: unlimited
  oxel_version_tree *version_info;      // the version script's nodes
  oxel_dynamic_list *dynamic_list;
  unsigned eh_frame_hdr_kind : 2;       // oxel_eh_frame_hdr_kind

  // What the ELF final link reads besides.
  unsigned emit_relocs : 1;             // output relocations also in a final link
  unsigned unique_symbol : 1;           // locals of one name get .0, .1, ...
  unsigned strip_discarded : 1;         // symbols of discarded sections are not written
  unsigned gc_keep_exported : 1;
  unsigned create_default_symver : 1;   // regular definitions get the output's own version
  unsigned reduce_memory_overheads : 1;
  unsigned combreloc : 1;               // sort the dynamic relocations
  unsigned pack_relative_relocs : 1;
  unsigned resolve_section_groups : 1;
  unsigned ignore_unresolved_in_shared : 1;     // undefined symbols of shared inputs are not reported
  unsigned warn_unresolved : 1;                 // reported undefined symbols are warnings
  oxel *import_library;                 // the import library to write, or null
  // When set, told of each local symbol the final link writes to the
  // output's symbol table (the linker's map lists them while the output is
  // still open for writing): NAME as written ("" for none), SECTION the
  // output section it lies in, ADDRESS its value plus that section's address.
  void (*output_local_symbol) (oxel_link_info *info, const char *name, asection *section, oxel_vma address);
  // What the ELF linker's dynamic sections read.
  unsigned emit_hash : 1;               // a System V .hash
  unsigned emit_gnu_hash : 1;           // a .gnu.hash
  unsigned enable_dt_relr : 1;          // relative relocations packed into .relr.dyn
  unsigned new_dtags : 1;               // DT_RUNPATH and DT_FLAGS
  unsigned allow_undefined_version : 1; // a version script may name symbols no input defines
  unsigned optimize : 1;                // hash bucket counts chosen by cost
  unsigned textrel_check : 2;           // 0 none, 1 warn, 2 error
  unsigned execstack : 1;               // -z execstack
  unsigned noexecstack : 1;             // -z noexecstack
  unsigned warn_execstack : 2;          // 0 off, 1 for -z execstack and inputs, 2 inputs only
  unsigned error_execstack : 1;
  unsigned default_execstack : 1;       // an input without .note.GNU-stack may ask for one
  unsigned no_warn_rwx_segments : 1;    // no warnings about RWX and executable TLS segments
  unsigned error_rwx_segments : 1;      // those warnings are errors
  int8_t dynamic_undefined_weak;        // -1 the back end decides, 0 hide them, 1 export them
  uint32_t flags;                       // DF_* of DT_FLAGS
  uint32_t flags_1;                     // DF_1_* of DT_FLAGS_1
  uint64_t gnu_flags_1;                 // the DT_GNU_FLAGS_1 value
  const char *init_function;
  const char *fini_function;
  int64_t stack_size;                   // -z stack-size, 0 unset
  unsigned spare_dynamic_tags;
  // What the relocation passes read besides.
  unsigned unresolved_in_objects : 2;   // 0 report as errors, 1 as warnings, 2 ignore
  unsigned static_tls : 1;              // set by the linker: the output uses static TLS
  // What section garbage collection reads besides.
  unsigned print_gc_sections : 1;       // report every section removed
  unsigned start_stop_gc : 1;           // __start_/__stop_ references keep no section
  const oxel_symbol_name_list *gc_keep_symbols; // the entry symbol and names given by options
  // The page sizes of the link (-z max-page-size, -z common-page-size),
  // which segments are built and laid out by; 0: the back end's own.
  // max_page_size_set: the user gave the maximum.
  uint64_t max_page_size;
  uint64_t common_page_size;
  unsigned max_page_size_set : 1;
  // The read-only-after-relocation area: PT_GNU_RELRO wanted, and the
  // addresses the linker's layout gave it.
  unsigned relro : 1;
  oxel_vma relro_start;
  oxel_vma relro_end;
  // --enable-non-contiguous-regions: an input section may be left out of
  // every output section; with warnings, the linker says when it matters.
  unsigned non_contiguous_regions : 1;
  unsigned non_contiguous_regions_warnings : 1;
};

// A list of symbol names.
struct oxel_symbol_name_list
{
  const oxel_symbol_name_list *next;
  const char *name;
};

// An INPUT_SECTION_FLAGS filter of a linker script: the flag names as the
// script gives them, and the ELF flags they stand for once resolved.
struct oxel_section_flag_item
{
  oxel_section_flag_item *next;
  const char *name;
  bool with;                            // false: the section must not have it
  bool valid;                           // the name has been resolved
};

struct oxel_section_flag_filter
{
  uint64_t must_be_set;
  uint64_t must_be_clear;
  oxel_section_flag_item *items;
  bool initialised;
};

// The linker's callbacks, in slot order; every one takes the link
// information first. The message printers understand the linker's message
// language ("%P", "%X", "%F", "%E", "%H", "%V", "%pA", "%pB", "%pR", "%pT").
struct oxel_link_hooks
{
  bool (*archive_member_wanted) (oxel_link_info *info, oxel *member, const char *name, oxel **member_slot);
  void (*multiple_definition) (oxel_link_info *info, oxel_link_hash_entry *entry, oxel *file, asection *section,
                               oxel_vma value);
  void (*common_clash) (oxel_link_info *info, oxel_link_hash_entry *entry, oxel *file, oxel_link_sym_kind kind,
                        oxel_size_type size);
  void (*set_element) (oxel_link_info *info, oxel_link_hash_entry *entry, oxel_reloc_code_real_type code,
                       oxel *file, asection *section, oxel_vma value);
  void (*ctor_entry) (oxel_link_info *info, bool constructor, const char *name, oxel *file, asection *section,
                      oxel_vma value);
  void (*symbol_warning) (oxel_link_info *info, const char *warning, const char *name, oxel *file,
                          asection *section, oxel_vma address);
  void (*unresolved_reference) (oxel_link_info *info, const char *name, oxel *file, asection *section,
                                oxel_vma address, bool is_error);
  void (*reloc_overflow) (oxel_link_info *info, oxel_link_hash_entry *entry, const char *name,
                          const char *reloc_name, oxel_vma addend, oxel *file, asection *section,
                          oxel_vma address);
  void (*risky_reloc) (oxel_link_info *info, const char *message, oxel *file, asection *section,
                       oxel_vma address);
  void (*reloc_to_dropped_symbol) (oxel_link_info *info, const char *name, oxel *file, asection *section,
                                   oxel_vma address);
  bool (*traced_symbol) (oxel_link_info *info, oxel_link_hash_entry *entry, oxel_link_hash_entry *target,
                         oxel *file, asection *section, oxel_vma value, flagword flags);
  void (*report_error) (oxel_link_info *info, const char *format, ...);
  void (*report_info) (oxel_link_info *info, const char *format, ...);
  void (*report_map) (oxel_link_info *info, const char *format, ...);
  bool (*separate_segment_check) (oxel_link_info *info, oxel *output, asection *section, asection *previous,
                                  bool decision);
  void (*ctf_strtab_ready) (oxel_link_info *info, elf_string_table_builder *strings);
  void (*ctf_symbol_added) (oxel_link_info *info, unsigned long index, Elf_Internal_Sym *symbol);
  void (*ctf_dynsym_added) (oxel_link_info *info, unsigned long index, Elf_Internal_Sym *symbol);
  void (*ctf_emit_late) (oxel_link_info *info);
};

// ---------------------------------------------------------------------------
// The link hash table: every global symbol of a link, one entry per name,
// hung off the output file. Format linkers derive their own table and entry
// records from these by putting them first.

enum oxel_link_table_kind : uint32_t
{
  OXEL_GENERIC_LINK_TABLE = 0,
  OXEL_ELF_LINK_TABLE = 1
};

// Where a common symbol will be allocated; the entry holds its size.
struct oxel_link_common_info
{
  uint32_t align_log2;
  asection *section;
};

struct oxel_link_hash_entry
{
  oxel_hash_entry root;
  oxel_link_sym_kind kind;
  unsigned ref_regular : 1;             // referenced from a regular (non-plugin) object
  unsigned ref_shared : 1;              // referenced from a shared library
  unsigned ref_real : 1;                // referenced as "__real_" of a wrapped name
  unsigned wrapper_symbol : 1;          // a "__wrap_" symbol
  unsigned linker_def : 1;              // defined by the linker itself
  unsigned script_def : 1;              // defined by a linker script
  // A second hash of the name, from another mix of its bytes (0: not
  // known). Names of one shape share their full table hash, and a lookup
  // passes over an entry of its hash whose tag differs from its own without
  // reading the far name. The table sets it wherever it sets the name
  // (oxel_hash_add_entry, oxel_hash_rename, oxel_hash_replace), and copies
  // of a whole entry carry it with the name.
  uint32_t name_tag;
  // The undefined list's link; an entry that links to itself is a
  // referenced definition, never on the list.
  oxel_link_hash_entry *undefined_next;
  union
  {
    struct
    {
      oxel *file;                       // first reference, null from outside any file
    } undefined;
    struct
    {
      asection *section;
      oxel_vma value;
    } defined;
    struct
    {
      oxel_link_common_info *info;
      oxel_size_type size;
    } common;
    struct
    {
      oxel_link_hash_entry *target;
      const char *warning;              // a warning entry's text, null once given
    } indirect;
  } u;
};

struct oxel_link_symbol_table
{
  oxel_hash_table table;
  oxel_link_hash_entry *undefined_head;
  oxel_link_hash_entry *undefined_tail;
  oxel_link_table_kind kind;
  bool commons_made;                    // some entry has been a common symbol
  void (*release) (oxel *output);
};

// The entry of the generic linker's table.
struct oxel_generic_link_entry
{
  oxel_link_hash_entry root;
  bool emitted;                         // in the output symbol table
  asymbol *output_symbol;
};

// Lookups. FOLLOW replaces an indirect or warning entry by its target.
oxel_link_hash_entry *oxel_link_hash_lookup (oxel_link_symbol_table *table, const char *name, bool create, bool copy,
                                             bool follow);
oxel_link_hash_entry *oxel_link_hash_lookup_with_wrapping (oxel *file, oxel_link_info *info, const char *name,
                                                           bool create, bool copy, bool follow);
oxel_link_hash_entry *oxel_link_hash_unwrap (oxel_link_info *info, oxel *file, oxel_link_hash_entry *entry);
void oxel_link_hash_walk (oxel_link_symbol_table *table, bool (*callback) (oxel_link_hash_entry *, void *),
                          void *data);
// A full walk of TABLE cut into oxel_link_hash_walk_piece_count pieces of
// consecutive buckets, visited side by side on the threads of
// xparallel_pieces: CALLBACK (piece, entry, data) for each entry of a piece,
// in walk order, on the thread that has the piece. The pieces are numbered
// in walk order, so that what each one gathers, put one after the other, is
// in the order of oxel_link_hash_walk. A small table is one piece, walked
// on the caller. CALLBACK may write only what belongs to its piece or entry.
size_t oxel_link_hash_walk_piece_count (oxel_link_symbol_table *table);
void oxel_link_hash_walk_in_pieces (oxel_link_symbol_table *table,
                                    void (*callback) (size_t, oxel_link_hash_entry *, void *), void *data);
// The same cut into oxel_link_hash_walk_part_count parts, several for each
// thread, each taken by the next thread free for it
// (xparallel_claimed_parts): for a walk whose threads may be held off their
// processors (a busy machine) and whose pieces are gathered one after the
// other anyway.
size_t oxel_link_hash_walk_part_count (oxel_link_symbol_table *table);
void oxel_link_hash_walk_in_parts (oxel_link_symbol_table *table,
                                   void (*callback) (size_t, oxel_link_hash_entry *, void *), void *data);
// FOUND[i] = oxel_link_hash_lookup (TABLE, NAMES[i], false, false, false)
// for each of the COUNT names, the names and buckets of the names ahead
// asked for while one is looked up. Safe beside other lookups that do not
// create.
void oxel_link_hash_lookup_many (oxel_link_symbol_table *table, const char *const *names, size_t count,
                                 oxel_link_hash_entry **found);

// The undefined list.
void oxel_link_append_undefined (oxel_link_symbol_table *table, oxel_link_hash_entry *entry);
void oxel_link_prune_undefined_list (oxel_link_symbol_table *table);

// Per-file link operations.
bool oxel_link_examine_relocations (oxel *file, oxel_link_info *info);
// Every input's relocations examined, as the output's format does it;
// false when any input's failed (the others are examined all the same).
bool oxel_link_examine_all_relocations (oxel_link_info *info);

// Archive scans.
typedef bool (*oxel_archive_member_test) (oxel *member, oxel_link_info *info, oxel_link_hash_entry *entry,
                                          const char *name, bool *needed);
// How a format linker's archive scan differs from the generic one: the
// lookup of an index name (the all-ones pointer means failure), references
// that are not to be satisfied from the archive, and entries that are
// defined already yet still want the member. Null slots take the generic
// rule.
struct oxel_archive_scan_policy
{
  oxel_link_hash_entry *(*lookup) (oxel *archive, oxel_link_info *info, const char *name);
  bool (*skip_reference) (oxel_link_info *info, oxel_link_hash_entry *entry);
  bool (*defined_wants_member) (oxel *archive, oxel_link_info *info, oxel_link_hash_entry *entry,
                                const char *name);
};

// ---------------------------------------------------------------------------
// Version scripts as the linker hands them to the library: a list of nodes,
// each with its global and local patterns.

struct oxel_version_expr
{
  oxel_version_expr *next;
  const char *pattern;
  unsigned literal : 1;                 // an exact name, no wildcards
  unsigned symver : 1;                  // the name carries a version
  unsigned script : 1;                  // matched by a global pattern of the script
};

// One pattern list; the linker may keep its own lookup structure in data.
struct oxel_version_expr_head
{
  oxel_version_expr *list;
  void *data;
};

struct oxel_version_tree;

struct oxel_version_deps
{
  oxel_version_deps *next;
  oxel_version_tree *version_needed;
};

struct oxel_version_tree
{
  oxel_version_tree *next;
  const char *name;
  unsigned vernum;                      // 0 for the anonymous version
  oxel_version_expr_head globals;
  oxel_version_expr_head locals;
  // The next pattern of LIST after PREVIOUS (null: from the start) that
  // matches NAME, or null.
  oxel_version_expr *(*match) (oxel_version_expr_head *list, oxel_version_expr *previous, const char *name);
  oxel_version_deps *deps;
  int64_t name_indx;                    // offset of the name in the dynamic strings, -1 until written
  bool used;
};
// The ELF linker speaks of version nodes.
using oxel_version_node = oxel_version_tree;

// The linker's dynamic list: patterns and the routine that matches them.
struct oxel_dynamic_list
{
  oxel_version_expr_head head;
  oxel_version_expr *(*match) (oxel_version_expr_head *list, oxel_version_expr *previous, const char *name);
};

// A library a shared input names in DT_NEEDED, or a run path it carries.
struct oxel_link_needed_node
{
  oxel_link_needed_node *next;
  oxel *by;                             // the file that names it
  const char *name;
};

// What the linker reads and sets of the shared libraries of an ELF link:
// the name a library goes by in DT_NEEDED (its soname unless the linker set
// another), its needed-library class (as-needed 1, DT_NEEDED wanted 2, no
// additional needed entries 4, no DT_NEEDED 8), the DT_NEEDED names and run
// paths the link's shared inputs carry, a file's own DT_NEEDED names, and
// adding a library's DT_NEEDED tag to the output (negative on failure).
const char *oxel_elf_get_library_name (oxel *file);
void oxel_elf_set_library_name (oxel *file, const char *name);
unsigned oxel_elf_get_needed_mode (oxel *file);
void oxel_elf_set_needed_mode (oxel *file, unsigned mode);
oxel_link_needed_node *oxel_elf_link_needed_list (oxel *file, oxel_link_info *info);
oxel_link_needed_node *oxel_elf_link_runpath_list (oxel *file, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_read_needed_entries (oxel *file, oxel_link_needed_node **list);
int oxel_elf_record_needed_entry (oxel *file, oxel_link_info *info);
// What entering an ELF object's symbols into a link reads that does not
// depend on the link table (its external symbols, their names and the
// names' hashes), read ahead on any thread while no other thread uses the
// file; kept with the file until its symbols are entered or the read is
// dropped. TAKE (when not null) gives the memory for the symbols and hashes
// from the caller's own store (null when it has no room: the heap then
// serves), which the library never frees and which must stay until then.
// Nothing for other files. False with the error set on failure.
typedef void *(*oxel_take_memory) (void *data, size_t size);
[[nodiscard]] bool oxel_elf_link_prepare_symbols (oxel *file, oxel_take_memory take, void *data);
void oxel_elf_link_drop_prepared_symbols (oxel *file);

oxel_version_tree *oxel_version_node_for_symbol (oxel_version_tree *first, const char *name, bool *hidden);
bool oxel_version_hides_symbol (oxel_version_tree *first, const char *name);

// ---------------------------------------------------------------------------
// The compiler-plugin format.

// The running program's name; without it no plugin directory is searched.
void oxel_plugin_note_program_name (const char *name);
// The plugin named on the command line: then the only one tried.
void oxel_plugin_choose_file (const char *path);
// The linker's own recogniser, asked first (with 1) whether its plugins
// claim a file; non-null means claimed.
void oxel_plugin_set_linker_recogniser (void *(*recogniser) (oxel *file, int flag));
bool oxel_plugin_claims_for_link (oxel *file);
bool oxel_plugin_list_loaded ();
// Whether probing a file may load a plugin (and so change the plugin
// state that probing shares): one is named, the linker recognises, or the
// plugins beside the program were found or are not looked for yet. Files
// are probed on several threads at once only when this is false.
bool oxel_plugin_may_load ();
// Fills the plugin input record (path, descriptor, offset, size, handle)
// for FILE; members of one archive share the archive's descriptor.
[[nodiscard]] bool oxel_plugin_prepare_input (oxel *file, void *record);
void oxel_plugin_release_descriptor (oxel *file, int descriptor);

// ---------------------------------------------------------------------------
// Allocation, byte order and LEB128.

// One LEB128 number from START, reading no byte at or past END. LENGTH gets
// the bytes used; STATUS gets OXEL_LEB128_TRUNCATED when the data ended
// before the number did and OXEL_LEB128_TOO_LARGE when the value does not fit
// in 64 bits. Either may be null.
inline constexpr int OXEL_LEB128_TRUNCATED = 1;
inline constexpr int OXEL_LEB128_TOO_LARGE = 2;
uint64_t oxel_read_leb128 (const oxel_byte *start, const oxel_byte *end, bool is_signed, unsigned *length,
                           int *status);
void *oxel_heap_alloc (oxel_size_type size);
void *oxel_heap_zalloc (oxel_size_type size);
void *oxel_heap_realloc (void *block, oxel_size_type size);
void *oxel_heap_realloc_or_free (void *block, oxel_size_type size);
void *oxel_arena_alloc (oxel *file, oxel_size_type size);
void *oxel_arena_zalloc (oxel *file, oxel_size_type size);
void oxel_arena_release (oxel *file, void *block);

uint64_t oxel_load_be16 (const void *p);
uint64_t oxel_load_le16 (const void *p);
int64_t oxel_load_be16_signed (const void *p);
int64_t oxel_load_le16_signed (const void *p);
uint64_t oxel_load_be24 (const void *p);
uint64_t oxel_load_le24 (const void *p);
uint64_t oxel_load_be32 (const void *p);
uint64_t oxel_load_le32 (const void *p);
int64_t oxel_load_be32_signed (const void *p);
int64_t oxel_load_le32_signed (const void *p);
uint64_t oxel_load_be64 (const void *p);
uint64_t oxel_load_le64 (const void *p);
int64_t oxel_load_be64_signed (const void *p);
int64_t oxel_load_le64_signed (const void *p);
void oxel_store_be16 (uint64_t value, void *p);
void oxel_store_le16 (uint64_t value, void *p);
void oxel_store_be24 (uint64_t value, void *p);
void oxel_store_le24 (uint64_t value, void *p);
void oxel_store_be32 (uint64_t value, void *p);
void oxel_store_le32 (uint64_t value, void *p);
void oxel_store_be64 (uint64_t value, void *p);
void oxel_store_le64 (uint64_t value, void *p);
void oxel_put_bits (uint64_t value, void *buffer, int bits, bool big_endian);
uint64_t oxel_get_bits (const void *buffer, int bits, bool big_endian);
unsigned oxel_ceil_log2 (oxel_vma n);

// Values in a file's data or header byte order, through its vector.
uint64_t oxel_get_64 (const oxel *file, const void *p);
int64_t oxel_get_signed_64 (const oxel *file, const void *p);
uint64_t oxel_get_32 (const oxel *file, const void *p);
int64_t oxel_get_signed_32 (const oxel *file, const void *p);
uint64_t oxel_get_16 (const oxel *file, const void *p);
int64_t oxel_get_signed_16 (const oxel *file, const void *p);
void oxel_put_64 (const oxel *file, uint64_t value, void *p);
void oxel_put_32 (const oxel *file, uint64_t value, void *p);
void oxel_put_16 (const oxel *file, uint64_t value, void *p);
uint64_t oxel_get_h64 (const oxel *file, const void *p);
uint64_t oxel_get_h32 (const oxel *file, const void *p);
uint64_t oxel_get_h16 (const oxel *file, const void *p);
void oxel_put_h64 (const oxel *file, uint64_t value, void *p);
void oxel_put_h32 (const oxel *file, uint64_t value, void *p);
void oxel_put_h16 (const oxel *file, uint64_t value, void *p);

// ---------------------------------------------------------------------------
// Format vectors.

enum oxel_flavour : uint32_t
{
  OXEL_FLAVOUR_UNKNOWN = 0,
  OXEL_FLAVOUR_AOUT,
  OXEL_FLAVOUR_COFF,
  OXEL_FLAVOUR_ECOFF,
  OXEL_FLAVOUR_XCOFF,
  OXEL_FLAVOUR_ELF,
  OXEL_FLAVOUR_TEKHEX,
  OXEL_FLAVOUR_SREC,
  OXEL_FLAVOUR_VERILOG,
  OXEL_FLAVOUR_IHEX,
  OXEL_FLAVOUR_SOM,
  OXEL_FLAVOUR_MSDOS,
  OXEL_FLAVOUR_EVAX,
  OXEL_FLAVOUR_MMO,
  OXEL_FLAVOUR_MACH_O,
  OXEL_FLAVOUR_PEF,
  OXEL_FLAVOUR_PEF_XLIB,
  OXEL_FLAVOUR_SYM,
  OXEL_FLAVOUR_COUNT
};

enum oxel_byte_order : uint32_t
{
  OXEL_ENDIAN_BIG = 0,
  OXEL_ENDIAN_LITTLE = 1,
  OXEL_ENDIAN_UNKNOWN = 2
};

// A symbol table whose entries are each made, on any thread, into a symbol
// the caller provides (one per thread, from the vector's new_symbol), with
// nothing reported or loaded on the way: for a listing that needs each
// symbol only while it prints it. STATE is the format's, in the file's arena.
struct oxel_quiet_symbols
{
  oxel *file;
  long count;
  const void *state;
};

// What a recogniser hands back on success: the routine that undoes what it
// built when another candidate wins.
typedef void (*oxel_cleanup) (oxel *);

struct oxel_format_vector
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
  // The section flag 0x40000000 is OCTETS (in other formats it means
  // something else): such a section is addressed in octets.
  bool octets_flag;
  // An executable is a link's output, never a link-time-optimisation input.
  bool executables_are_linked;

  uint64_t (*data_get64) (const void *);
  int64_t (*data_get_signed64) (const void *);
  void (*data_put64) (uint64_t, void *);
  uint64_t (*data_get32) (const void *);
  int64_t (*data_get_signed32) (const void *);
  void (*data_put32) (uint64_t, void *);
  uint64_t (*data_get16) (const void *);
  int64_t (*data_get_signed16) (const void *);
  void (*data_put16) (uint64_t, void *);
  uint64_t (*header_get64) (const void *);
  int64_t (*header_get_signed64) (const void *);
  void (*header_put64) (uint64_t, void *);
  uint64_t (*header_get32) (const void *);
  int64_t (*header_get_signed32) (const void *);
  void (*header_put32) (uint64_t, void *);
  uint64_t (*header_get16) (const void *);
  int64_t (*header_get_signed16) (const void *);
  void (*header_put16) (uint64_t, void *);

  // Indexed by oxel_format_kind.
  oxel_cleanup (*recognise[OXEL_KIND_COUNT]) (oxel *);
  bool (*prepare[OXEL_KIND_COUNT]) (oxel *);
  bool (*write[OXEL_KIND_COUNT]) (oxel *);
  bool (*release_on_close) (oxel *);
  bool (*drop_caches) (oxel *);

  bool (*init_section) (oxel *, asection *);
  bool (*get_section_contents) (oxel *, asection *, void *, file_ptr, oxel_size_type);

  bool (*copy_file_private) (oxel *, oxel *);
  bool (*merge_file_private) (oxel *, oxel_link_info *);
  bool (*init_section_private) (oxel *, asection *, oxel *, asection *, oxel_link_info *);
  bool (*copy_section_private) (oxel *, asection *, oxel *, asection *);
  bool (*copy_symbol_private) (oxel *, asymbol *, oxel *, asymbol *);
  bool (*copy_header_private) (oxel *, oxel *);
  bool (*store_private_flags) (oxel *, flagword);
  bool (*print_file_private) (oxel *, void *);

  const char *(*core_command) (oxel *);
  int (*core_signal) (oxel *);
  bool (*core_matches_program) (oxel *, oxel *);
  int (*core_process_id) (oxel *);

  bool (*read_archive_index) (oxel *);
  bool (*read_long_names) (oxel *);
  bool (*build_long_names) (oxel *, char **, oxel_size_type *, const char **);
  void (*truncate_arname) (oxel *, const char *, char *);
  bool (*write_archive_index) (oxel *, oxel_size_type, oxel_archive_map_entry *, oxel_size_type, oxel_size_type);
  oxel_archive_member_info *(*read_member_header) (oxel *);
  bool (*write_member_header) (oxel *, oxel *);
  oxel *(*open_next_member) (oxel *, oxel *);
  oxel *(*member_at_index) (oxel *, int64_t);
  int (*stat_member) (oxel *, struct stat *);
  bool (*touch_index_timestamp) (oxel *);

  long (*symtab_bound) (oxel *);
  long (*read_symtab) (oxel *, asymbol **);
  asymbol *(*new_symbol) (oxel *);
  void (*print_one_symbol) (oxel *, void *, asymbol *, int);
  void (*symbol_summary) (oxel *, asymbol *, oxel_symbol_info *);
  const char *(*symbol_version_text) (oxel *, asymbol *, bool, bool *);
  bool (*is_local_label) (oxel *, const char *);
  bool (*is_special_symbol) (oxel *, asymbol *);
  oxel_line_entry *(*get_lineno) (oxel *, asymbol *);
  bool (*source_position) (oxel *, asymbol **, asection *, oxel_vma, const char **, const char **,
                           unsigned int *, unsigned int *);
  bool (*source_position_alt) (oxel *, asymbol **, asection *, oxel_vma, const char **, const char **,
                               unsigned int *, unsigned int *, const char *);
  bool (*symbol_line) (oxel *, asymbol **, asymbol *, const char **, unsigned int *);
  bool (*inline_caller) (oxel *, const char **, const char **, unsigned int *);
  asymbol *(*new_debug_symbol) (oxel *);
  long (*read_compact_symbols) (oxel *, bool, void **, unsigned int *);
  asymbol *(*compact_to_symbol) (oxel *, bool, const void *, asymbol *);
  // The file's symbol table as quiet entries, when reading it needs no
  // message and every entry comes out as the full read would make it, with
  // no message; false otherwise, with nothing reported and nothing to undo.
  bool (*open_quiet_symbols) (oxel *, oxel_quiet_symbols *);
  // Entry N made into SCRATCH; null only when N is out of range.
  asymbol *(*quiet_symbol) (const oxel_quiet_symbols *, long, asymbol *);

  long (*reloc_bound) (oxel *, asection *);
  long (*read_relocs) (oxel *, asection *, arelent **, asymbol **);
  void (*replace_relocs) (oxel *, asection *, arelent **, unsigned int);
  const reloc_howto_type *(*howto_by_code) (oxel *, oxel_reloc_code_real_type);
  const reloc_howto_type *(*howto_by_name) (oxel *, const char *);

  bool (*set_machine) (oxel *, uint32_t, uint64_t);
  bool (*write_section_bytes) (oxel *, asection *, const void *, file_ptr, oxel_size_type);

  int (*headers_size) (oxel *, oxel_link_info *);
  oxel_byte *(*relocated_contents) (oxel *, oxel_link_info *, oxel_link_order *, oxel_byte *, bool, asymbol **);
  bool (*relax_one_section) (oxel *, asection *, oxel_link_info *, bool *);
  oxel_link_symbol_table *(*new_link_table) (oxel *);
  bool (*enter_link_symbols) (oxel *, oxel_link_info *);
  void (*take_symbols_only) (asection *, oxel_link_info *);
  void (*copy_link_symbol_type) (oxel *, oxel_link_hash_entry *, oxel_link_hash_entry *);
  bool (*final_link) (oxel *, oxel_link_info *);
  bool (*may_split_section) (oxel *, asection *);
  bool (*scan_link_relocs) (oxel *, oxel_link_info *);
  bool (*scan_all_link_relocs) (oxel *output, oxel_link_info *);
  bool (*collect_garbage) (oxel *, oxel_link_info *);
  bool (*match_section_flags) (oxel_link_info *, oxel_section_flag_filter *, asection *);
  bool (*merge_like_sections) (oxel *, oxel_link_info *);
  bool (*is_in_group) (oxel *, const asection *);
  const char *(*group_signature) (oxel *, const asection *);
  bool (*drop_group) (oxel *, asection *);
  bool (*keep_first_linked) (oxel *, asection *, oxel_link_info *);
  bool (*allocate_common) (oxel *, oxel_link_info *, oxel_link_hash_entry *);
  void (*hide_from_dynamic) (oxel *, oxel_link_info *, oxel_link_hash_entry *);
  oxel_link_hash_entry *(*make_start_stop) (oxel_link_info *, const char *, asection *);

  long (*dynsym_bound) (oxel *);
  long (*read_dynsym) (oxel *, asymbol **);
  long (*make_synthetic_symbols) (oxel *, long, asymbol **, long, asymbol **, asymbol **);
  long (*dynreloc_bound) (oxel *);
  long (*read_dynrelocs) (oxel *, arelent **, asymbol **);

  // What the format-neutral core asks of a format about its files.
  int (*class_width) (const oxel *);                    // 32 or 64
  // 1 or 0 when the format decides whether addresses are sign-extended,
  // -1 when it leaves that to the vector's name.
  int (*sign_extends_vma) (oxel *);
  unsigned (*gp_size) (oxel *);
  void (*set_gp_size) (oxel *, unsigned);
  oxel_vma (*gp_value) (oxel *);
  void (*set_gp_value) (oxel *, oxel_vma);
  bool (*record_phdr) (oxel *, unsigned long, bool, flagword, bool, oxel_vma, bool, bool, unsigned int,
                       asection **);
  bool (*use_alternate_machine_code) (oxel *, int);
  oxel_size_type (*max_page_size) (const oxel_format_vector *);
  oxel_size_type (*common_page_size) (const oxel_format_vector *);
  // The key symbol of a group section; SYMBOLS is the file's symbol table.
  asymbol *(*group_key_symbol) (asection *, asymbol **);
  // The name of the group a section belongs to, as messages show it, or null.
  const char *(*section_group_name) (const asection *);
  // Releases the section contents the format mapped from the file.
  void (*unmap_section_contents) (oxel *);
  oxel *(*from_target_memory) (oxel *, oxel_vma, oxel_size_type, oxel_vma *,
                               int (*) (oxel_vma, oxel_byte *, oxel_size_type));
  // Where a file keeps its DWARF version 1 lookup state, or null.
  void **(*dwarf1_state) (oxel *);
  // Compressed sections in the format's own header form: the header size of
  // a section (0 when it has none) or, for a null section, of the sections
  // the file compresses; the header read (false when it is unusable) and
  // written (false when the file wants the legacy form), and the mark of a
  // compressed section cleared.
  int (*compression_header_size) (oxel *, asection *);
  bool (*read_compression_header) (oxel *, const oxel_byte *, asection *, unsigned *, oxel_size_type *,
                                   unsigned *);
  bool (*write_compression_header) (oxel *, oxel_byte *, asection *);
  void (*clear_compression_mark) (oxel *, asection *);
  // A section copied from INPUT into this format's OUTPUT: its size there,
  // and its bytes rewritten for it.
  bool (*converted_section_size) (oxel *, asection *, oxel *, oxel_size_type *);
  bool (*convert_section_bytes) (oxel *, asection *, oxel *, oxel_byte **, oxel_size_type *);

  const oxel_format_vector *other_endian;
  const void *format_private;
};

const oxel_format_vector *oxel_resolve_target_name (const char *name, oxel *file);
bool oxel_choose_default_target (const char *name);
const oxel_format_vector *oxel_default_vector ();
const oxel_format_vector *oxel_target_info (const char *name, oxel *file, bool *big_endian,
                                            int *symbol_prefix, const char **machine_name);
const char **oxel_list_target_names ();
const oxel_format_vector *oxel_search_targets (int (*predicate) (const oxel_format_vector *, void *),
                                               void *data);
const char *oxel_flavour_name (oxel_flavour flavour);
// Whether VECTOR can write files: false for a format listed whose writer is
// not built yet (its object writer is still the generic filler). The
// compiler-plugin vector only reads, by design, and counts as built.
bool oxel_vector_is_built (const oxel_format_vector *vector);
[[nodiscard]] bool oxel_write_be32_to_file (oxel *file, uint32_t value);

// Settings of the S-record writer, process-wide: the most data bytes a
// record carries (default 16), and whether every data record is an S3
// record whatever its address.
extern unsigned int oxel_srec_record_length;
extern bool oxel_srec_force_s3;

// Settings of the Verilog image writer, set from the copier's options: the
// bytes per word (default 1), and the byte order of the words in the bytes
// written (default unknown: the output vector's data byte order decides).
extern unsigned int oxel_verilog_data_width;
extern oxel_byte_order oxel_verilog_data_byte_order;

// ---------------------------------------------------------------------------
// Separate debug files and build ids.

// A file's build id, in its arena: the length, then the bytes.
struct oxel_build_id
{
  uint64_t size;
  oxel_byte data[1];
};

// Continues CRC (0 to start) over LENGTH bytes; the CRC-32 of zlib and gzip.
uint32_t oxel_debuglink_crc32 (uint32_t crc, const void *buffer, file_ptr length);
// The ".gnu_debuglink" contents in a heap buffer that starts with the debug
// file's name; the recorded CRC in *CRC. Null when missing or damaged.
char *oxel_read_debuglink (oxel *file, uint32_t *crc);
// The ".gnu_debugaltlink" contents in a heap buffer that starts with the
// alternate file's name; the build id after it in a new heap buffer *ID
// (null when empty) of *ID_LENGTH bytes.
char *oxel_read_debugaltlink (oxel *file, oxel_size_type *id_length, oxel_byte **id);
// A new ".gnu_debuglink" section sized for DEBUG_PATH's base name; its
// contents come from oxel_fill_debuglink_section once the debug file exists.
asection *oxel_add_debuglink_section (oxel *file, const char *debug_path);
[[nodiscard]] bool oxel_fill_debuglink_section (oxel *file, asection *section, const char *debug_path);
// The build id from the file's ".note.gnu.build-id", kept once read.
const oxel_build_id *oxel_read_build_id (oxel *file);
// The path of the separate debug file the file names, found next to the
// file, in its .debug/ directory, under /usr/lib/debug or under DEBUG_DIR
// ("." when null); a heap string, or null when no candidate qualifies.
char *oxel_follow_debuglink (oxel *file, const char *debug_dir);
char *oxel_follow_debugaltlink (oxel *file, const char *debug_dir);
char *oxel_follow_build_id_debuglink (oxel *file, const char *debug_dir);
// The file's object-only section copied to a new temporary file, whose
// heap path is returned; the caller removes the file.
char *oxel_dump_object_only_section (oxel *file);

// ---------------------------------------------------------------------------
// Archives: "!<arch>" archives and thin "!<thin>" ones, read through the
// archive slots of a vector and written when an archive output is closed.

// One entry of an archive's symbol index: the symbol's name and the file
// position of the header of the member that defines it.
struct oxel_archive_symbol_entry
{
  const char *name;
  file_ptr member_offset;
};

// One symbol of an index being written: its name (a copy in the archive's
// arena), the member that defines it and the offset of the name in the
// index's string area.
struct oxel_archive_map_entry
{
  const char *name;
  oxel *member;
  oxel_size_type name_offset;
};

// The member after PREVIOUS (the first when null); null with
// OXEL_ERROR_MEMBERS_EXHAUSTED after the last one.
oxel *oxel_open_next_member (oxel *archive, oxel *previous);
// Where a member of an archive lies in the archive's file: its header, its
// bytes and their size, its name (NAME_LENGTH bytes, not NUL-ended), and
// where the header of the member after it would be.
struct oxel_member_place
{
  uint64_t header;
  uint64_t offset;
  uint64_t size;
  uint64_t next;
  const char *name;
  size_t name_length;
};
// Steps through the members of ARCHIVE without opening them, reading only
// their headers from BYTES, the SIZE bytes of the archive's file: PLACE
// goes from the member it holds to the next (from a zeroed one to the
// first). It finds the members, names and faults that oxel_open_next_member
// finds, and says so as it does: false with OXEL_ERROR_MEMBERS_EXHAUSTED
// after the last member, with its error at a damaged one. An archive whose
// members do not lie in its file as they are (thin or nested, or read by a
// format's own reader), or whose file is not SIZE bytes, gives
// OXEL_ERROR_BAD_OPERATION. NAME points into BYTES or into the archive.
// Only reads ARCHIVE, once it has been walked or its size asked for: walks
// over one mapping may run on several threads.
bool oxel_archive_next_place (oxel *archive, const oxel_byte *bytes, uint64_t size, oxel_member_place *place);
// The member whose header is at POSITION, as oxel_archive_next_place reads
// it: a walk may start at any member.
bool oxel_archive_place_at (oxel *archive, const oxel_byte *bytes, uint64_t size, uint64_t position,
                            oxel_member_place *place);
// Steps through the symbol index: PREVIOUS is -1 to start; the next
// position with its entry, or -1 at the end (with the error set when the
// entries could not be made).
int64_t oxel_archive_index_next (oxel *archive, int64_t previous, oxel_archive_symbol_entry **entry);
// The member that defines the index symbol at position AT, opened (or found
// in the member cache); null with the error set when it cannot be opened.
oxel *oxel_archive_index_member (oxel *archive, int64_t at);
// Where MEMBER's header lies: in its archive, or for a member of a thin
// archive, in the nested archive that holds it; 0 outside any archive.
uint64_t oxel_member_origin (const oxel *member);
// The head of the member chain of an archive open for writing.
bool oxel_archive_set_first_member (oxel *archive, oxel *member);
oxel_cleanup oxel_generic_archive_recognise (oxel *archive);
[[nodiscard]] bool oxel_read_archive_index (oxel *archive);
// Date, owner, group, mode and size of a member from its header; 0 or -1.
int oxel_generic_stat_member (oxel *member, struct stat *record);
// Ways of putting a member's name into its header (the truncate_arname slot).
void oxel_dont_truncate_arname (oxel *archive, const char *name, char *header);
void oxel_bsd_truncate_arname (oxel *archive, const char *name, char *header);
void oxel_keep_suffix_truncate_arname (oxel *archive, const char *name, char *header);

// The operations the programs call; each dispatches through the file's vector.
long oxel_symtab_bound (oxel *file);
long oxel_read_symtab (oxel *file, asymbol **symbols);
long oxel_dynsym_bound (oxel *file);
long oxel_read_dynsym (oxel *file, asymbol **symbols);
long oxel_make_synthetic_symbols (oxel *file, long count, asymbol **symbols, long dynamic_count,
                                  asymbol **dynamic_symbols, asymbol **result);
long oxel_reloc_bound (oxel *file, asection *section);
long oxel_read_relocs (oxel *file, asection *section, arelent **relocs, asymbol **symbols);
void oxel_replace_relocs (oxel *file, asection *section, arelent **relocs, unsigned int count);
long oxel_dynreloc_bound (oxel *file);
long oxel_read_dynrelocs (oxel *file, arelent **relocs, asymbol **symbols);
const reloc_howto_type *oxel_find_howto_by_code (oxel *file, oxel_reloc_code_real_type code);
const reloc_howto_type *oxel_find_howto_by_name (oxel *file, const char *name);
bool oxel_find_source_line (oxel *file, asection *section, asymbol **symbols, oxel_vma offset,
                            const char **file_name, const char **function_name, unsigned int *line,
                            unsigned int *discriminator);
bool oxel_find_inliner (oxel *file, const char **file_name, const char **function_name, unsigned int *line);
bool oxel_find_symbol_line (oxel *file, asymbol **symbols, asymbol *symbol, const char **file_name,
                            unsigned int *line);
oxel_line_entry *oxel_get_lineno (oxel *file, asymbol *symbol);
void oxel_get_symbol_info (oxel *file, asymbol *symbol, oxel_symbol_info *info);
// What oxel_print_symbol prints: the name alone, a short form for
// debugging, or the full one-line description.
enum oxel_symbol_print_style : int
{
  OXEL_PRINT_SYMBOL_NAME = 0,
  OXEL_PRINT_SYMBOL_MORE = 1,
  OXEL_PRINT_SYMBOL_ALL = 2
};
void oxel_print_symbol (oxel *file, void *stream, asymbol *symbol, int how);
const char *oxel_symbol_version_text (oxel *file, asymbol *symbol, bool base_only, bool *hidden);
bool oxel_is_special_symbol (oxel *file, asymbol *symbol);
bool oxel_print_private_header (oxel *file, void *stream);
bool oxel_set_machine (oxel *file, uint32_t architecture, uint64_t machine);
bool oxel_copy_private_header_data (oxel *input, oxel *output);
bool oxel_copy_private_file_data (oxel *input, oxel *output);
bool oxel_copy_private_section_data (oxel *input, asection *isec, oxel *output, asection *osec);
// The same for an output section that a link makes from its first input:
// LINK tells a final link, where relocation flags of inputs do not count.
bool oxel_init_private_section_data (oxel *input, asection *isec, oxel *output, asection *osec, oxel_link_info *link);
bool oxel_copy_private_symbol_data (oxel *input, asymbol *isym, oxel *output, asymbol *osym);
bool oxel_store_private_flags (oxel *file, flagword flags);
// What a copier reads and sets of ELF files and sections that the generic
// model does not carry; for another flavour the getters answer 0 or null and
// the setters do nothing (false).
unsigned oxel_elf_section_type (const asection *section);
// The type the output section gets when it is laid out (SHT_NOBITS for a
// section whose contents a copy drops).
bool oxel_elf_request_section_type (asection *section, unsigned type);
// The writers an ELF output runs after its contents are written, which fill
// the build-id and package notes in place; a writer's failure makes writing
// the output fail. False for a file that is not an ELF output.
bool oxel_elf_set_build_id_writer (oxel *output, bool (*writer) (oxel *));
bool oxel_elf_set_package_note_writer (oxel *output, bool (*writer) (oxel *));
// The checksum of a written file's contents that its format defines (ELF:
// file header, program headers, section headers with their offsets as 0,
// then the bytes of every section that has some in the file), fed piece by
// piece to FEED; false when a part cannot be read. Null for formats without.
typedef bool (*oxel_content_checksum) (oxel *file, void (*feed) (const void *bytes, size_t count, void *state),
                                       void *state);
oxel_content_checksum oxel_content_checksum_routine (oxel *file);
// The next member of the section group SECTION belongs to (a ring), or null.
asection *oxel_elf_next_in_group (const asection *section);
// The signature symbol an output group section is written with.
bool oxel_elf_set_group_symbol (asection *section, asymbol *symbol);
// The e_machine value of the file's back end, and the file header's field
// set to CODE as it is.
unsigned oxel_elf_machine_code (const oxel *file);
bool oxel_elf_store_machine_code (oxel *file, unsigned code);
// The e_machine field of an ELF file's header as read (0 for other files).
unsigned oxel_elf_header_machine (const oxel *file);
// The architecture of the file's ELF back end (OXEL_ARCH_UNKNOWN for none).
uint32_t oxel_elf_backend_arch (const oxel *file);
int oxel_headers_size (oxel *file, oxel_link_info *info);
bool oxel_final_link (oxel *output, oxel_link_info *info);
bool oxel_link_enter_symbols (oxel *file, oxel_link_info *info);
// Reads FILE's canonical symbols once, into its arena (output_symbols and
// symbol_count).
[[nodiscard]] bool oxel_link_load_symbol_table (oxel *file);
// The contents of SECTION with its relocations applied as if it were linked
// alone, debugging sections resolving against themselves; BUFFER (at least
// the section's size) or a new heap block, null on failure. SYMBOLS is the
// file's canonical symbol array, or null to load it.
oxel_byte *oxel_fetch_section_with_relocs_applied (oxel *file, asection *section, oxel_byte *buffer,
                                                   asymbol **symbols);

// ---------------------------------------------------------------------------
// COFF-family symbol tables: the host forms of a symbol entry and of its
// auxiliary entries, the line-number entries of a function
// (oxel_get_lineno), and what readers of the debugging information such a
// table carries get from the library.

inline constexpr unsigned OXEL_COFF_FILNMLEN = 14;

struct internal_syment
{
  // Inline 8-byte name (zeroes not 0), or the string-table offset; once the
  // cached table is built, the name pointer holds the name.
  char n_name[8];
  uint32_t n_zeroes;
  uint32_t n_offset;
  const char *n_ptr;
  uint64_t n_value;
  int16_t n_scnum;
  uint16_t n_type;
  uint8_t n_sclass;
  uint8_t n_numaux;
};

union internal_auxent
{
  struct
  {
    char x_fname[OXEL_COFF_FILNMLEN];
    uint32_t x_zeroes;
    uint32_t x_offset;
    const char *x_ptr;
    uint8_t x_ftype;
  } x_file;
  struct
  {
    uint64_t x_scnlen;          // a slot index for XTY_LD once resolved
    uint32_t x_parmhash;
    uint16_t x_snhash;
    uint8_t x_smtyp;
    uint8_t x_smclas;
    uint32_t x_stab;
    uint16_t x_snstab;
  } x_csect;
  struct
  {
    uint32_t x_fsize;
    uint64_t x_lnnoptr;
    uint32_t x_endndx;
    uint32_t x_tagndx;
    uint16_t x_lnno;
    // Read from the same bytes as the fields above: a type's size is the
    // low half of the function-size word, and an array's dimensions take
    // the place of the line-number offset (with the next-entry index in
    // 32-bit entries).
    uint16_t x_size;
    uint16_t x_dimen[4];
  } x_sym;
  struct
  {
    uint64_t x_scnlen;
    uint32_t x_nreloc;
    uint32_t x_nlinno;
  } x_scn;
  struct
  {
    uint64_t x_scnlen;
    uint64_t x_nreloc;
  } x_sect;
};

// One line-number cache entry: line 0 starts a function and names its
// symbol, the others hold an offset within the section.
struct oxel_line_entry
{
  uint32_t line_number;
  union
  {
    asymbol *sym;
    oxel_vma offset;
  } u;
};

// The raw entries behind SYMBOL in FILE's table: the symbol entry, and its
// auxiliary entry N (from 0). False with "invalid operation" when FILE is no
// COFF-family object or SYMBOL has no such entry.
[[nodiscard]] bool oxel_coff_get_syment (oxel *file, asymbol *symbol, internal_syment *entry);
[[nodiscard]] bool oxel_coff_get_auxent (oxel *file, asymbol *symbol, int n, internal_auxent *entry);

// How FILE's symbol type codes split into a base type and derivation steps
// (pointer 1, function 2, array 3) above it: a step is found as
// (code & derived_mask) compared with the step shifted left by base_shift,
// and removing one gives ((code >> derived_shift) & ~base_mask)
// | (code & base_mask).
struct oxel_coff_type_codes
{
  uint32_t base_mask;
  uint32_t base_shift;
  uint32_t derived_mask;
  uint32_t derived_shift;
};
// False with "invalid operation" when FILE is no COFF-family object.
[[nodiscard]] bool oxel_coff_get_type_codes (oxel *file, oxel_coff_type_codes *codes);

// ---------------------------------------------------------------------------
// Link orders: what an output section of a link is made of. The generic
// linker adds its own kinds of data; the library core reads only these.

enum oxel_link_order_kind : unsigned
{
  LINK_ORDER_UNSET = 0,
  LINK_ORDER_INPUT_SECTION = 1,
  LINK_ORDER_DATA = 2,
  LINK_ORDER_SECTION_RELOC = 3,
  LINK_ORDER_SYMBOL_RELOC = 4
};

// A relocation the link writes on its own: against a section (kind 3) or a
// symbol named in the link table (kind 4).
struct oxel_reloc_order_payload
{
  oxel_reloc_code_real_type code;
  union
  {
    asection *section;
    const char *name;
  } target;
  oxel_vma addend;
};

struct oxel_link_order
{
  oxel_link_order *next;
  oxel_link_order_kind kind;
  oxel_vma offset;
  oxel_size_type size;
  union
  {
    asection *input_section;
    struct
    {
      oxel_byte *contents;
      unsigned int size;
    } data;
    oxel_reloc_order_payload *reloc;
  } u;
};

// A zeroed link order on OUTPUT's arena, appended to SECTION's list.
oxel_link_order *oxel_new_link_order (oxel *output, asection *section);
// Gives SYMBOL the section, value and flags that ENTRY has in the link.
void set_symbol_from_hash (asymbol *symbol, oxel_link_hash_entry *entry);

// Once-only sections: one process-wide table from a section name (or group
// key) to the sections kept under it. Names are not copied.
struct oxel_linked_once
{
  oxel_linked_once *next;
  asection *section;
};

struct oxel_linked_once_entry
{
  oxel_hash_entry root;
  oxel_linked_once *first;
};

[[nodiscard]] bool oxel_linked_once_table_open ();
void oxel_linked_once_table_close ();
oxel_linked_once_entry *oxel_linked_once_table_lookup (const char *name);
[[nodiscard]] bool oxel_linked_once_table_add (oxel_linked_once_entry *entry, asection *section);

bool _oxel_link_allocate_common_symbol (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry);
void _oxel_retarget_symbols_of_dropped_sections (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// Format recognition and core files.

[[nodiscard]] bool oxel_probe_format (oxel *file, oxel_format_kind kind);
[[nodiscard]] bool oxel_probe_format_candidates (oxel *file, oxel_format_kind kind, const char ***candidates);
[[nodiscard]] bool oxel_assign_format (oxel *file, oxel_format_kind kind);
const char *oxel_format_kind_name (oxel_format_kind kind);

const char *oxel_core_crashed_command (oxel *file);
int oxel_core_crash_signal (oxel *file);
int oxel_core_process_id (oxel *file);
bool oxel_core_matches_program (oxel *core, oxel *executable);
bool oxel_core_matches_program_by_name (oxel *core, oxel *executable);
