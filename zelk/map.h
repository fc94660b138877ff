// The map file writer (see map.cc).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/types.h>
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
// section, and the piece's sections in the order met.
struct map_symbol_piece
{
  std::vector<oxel_link_hash_entry *> symbols;
  std::vector<uint32_t> section_of;
  std::vector<const asection *> sections;
  std::vector<size_t> counts;
  std::unordered_map<const asection *, uint32_t> numbers;
};

// Big runs of map text are made on the helper threads and delivered in
// order on the caller, which adds lines of its own between them. Written
// through the map stream, every byte would go out on the caller. When the
// stream is a regular file that can be written at offsets, each delivery
// instead becomes a region of the file: the caller only settles where the
// region lies and what it holds (pieces of its run text and the lines it
// printed itself, which go to the region's own buffer), and a thread of
// the writer's own writes the regions at their place while the map goes
// on (writes to one file do not go faster side by side: the file system
// takes them one at a time). The regions
// waiting are few: the caller waits for room. Any other stream (standard
// output, a pipe, a terminal) is written as before.
class map_run_writer
{
public:
  // The writer of the map stream for a pass of RUNS runs, or null when
  // the pass is written through the stream: its regions cannot be written
  // apart, the link runs on one thread or the pass is too small to gain.
  static map_run_writer *of_map (size_t runs);
  // Waits for every region to be written and leaves the map stream at
  // the end of the map (where a failed write left off).
  static void finish_map ();

  // Starts a pass of regions: the map stream's lines so far come before
  // them. False (nothing started) when the stream cannot say where it is.
  [[nodiscard]] bool begin_pass ();
  // The region of the delivery of TEXT (the slot's run text) starts; the
  // stream returned takes the caller's own lines until close_region.
  FILE *open_region (std::string &text);
  // Adds bytes [BEGIN, BEGIN + SIZE) of the region's text after what the
  // region holds.
  void add_text (size_t begin, size_t size);
  // Queues the region, and gives the slot an empty text in place of its
  // own, which the region keeps until it is written.
  void close_region ();
  // The map stream goes on after the regions of the pass (which may still
  // be being written).
  void end_pass ();

  map_run_writer (const map_run_writer &) = delete;
  map_run_writer &operator= (const map_run_writer &) = delete;

private:
  // A piece of a region: bytes of its text or (OWN) of the caller's lines.
  struct segment
  {
    bool own;
    size_t begin, size;
  };
  struct region
  {
    int64_t offset = 0;
    std::string text;
    std::string own;
    std::vector<segment> segments;
  };

  map_run_writer (FILE *stream, int fd);
  ~map_run_writer ();
  static ssize_t take_own_lines (void *writer, const char *data, size_t size);
  void write_regions ();
  void write (const region &r);
  void failed_at (int64_t offset);
  void stop ();
  static void finish_at_exit ();

  struct state;
  std::unique_ptr<state> state_;
  FILE *stream_;
  int fd_;
  FILE *sink_ = nullptr;
  region open_;
  std::string *slot_text_ = nullptr;
  int64_t end_ = 0;
  // The lowest offset a write failed at.
  std::atomic<int64_t> failed_at_ {INT64_MAX};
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
