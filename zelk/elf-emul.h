// The steps every ELF emulation shares: the checks after the command line,
// the work after all inputs are opened and before sections are sized
// (dynamic sections, the interpreter, __ehdr_start), shared libraries found
// by -l, orphan placement by section flags, and the mapping of sections to
// segments that has to be repeated until the layout settles.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang.h"

// Settings the ELF options fill beside the link information.
struct zelkelf_settings
{
  bool max_page_size_set;       // given by -z max-page-size
  bool common_page_size_set;    // given by -z common-page-size
  bool dynamic_undefined_weak;  // -z dynamic-undefined-weak was given
  const char *audit;            // --audit list, ':'-separated
  const char *depaudit;         // --depaudit / -P list, ':'-separated
  // Settings the ELF linker does not read yet; kept for when it does.
  bool start_stop_gc;           // -z start-stop-gc
  bool no_copy_relocs;          // -z nocopyreloc
  bool memory_seal;             // -z memory-seal
  bool no_linker_unwind_info;   // --no-zelk-generated-unwind-info
};

// Orphan placement: the kinds of orphan and the output section each one
// follows; the relocation kind has no name of its own.
enum hold_kind : uint8_t
{
  HOLD_TEXT,
  HOLD_RODATA,
  HOLD_TDATA,
  HOLD_DATA,
  HOLD_BSS,
  HOLD_REL,
  HOLD_INTERP,
  HOLD_SDATA,
  HOLD_COMMENT,
  HOLD_COUNT
};

struct zelkelf_hold_entry
{
  const char *name;
  flagword flags;
  lang_orphan_place place;
};

// The last answer of the flag search for each kind of orphan (its flags and
// ELF type), found while orphans were being placed. The search takes the
// last statement whose flags fit among all of them; an answer found in its
// first round (with the type match) still holds when the only statements
// made or changed since are other than the answer and have an output
// section of another type, which that round passes over.
struct zelkelf_flag_answer
{
  lang_output_section_statement_type *os;
  unsigned recording;
  size_t changes_seen;
};

// The sections of the loaded files by name, each name's in link order, and
// every section's place in that order: an orphan looks only at the later
// sections of its own name, not at every section of the link.
struct zelkelf_later_sections
{
  const lang_input_statement_type *head = nullptr;
  std::unordered_map<std::string_view, std::vector<std::pair<uint32_t, asection *>>> by_name;
  std::unordered_map<const asection *, uint32_t> place;

  void clear ()
  {
    head = nullptr;
    by_name.clear ();
    place.clear ();
  }
};

// What the ELF steps keep from one call to the next during a link.
struct zelkelf_link_state
{
  // __ehdr_start as it was before it was made provisionally defined.
  struct
  {
    oxel_link_hash_entry *entry;
    oxel_link_hash_entry saved;
  } header_start;
  zelkelf_hold_entry hold[HOLD_COUNT] = {
    { ".text", CONTENTS | ALLOC | LOAD | READONLY | CODE, {} },
    { ".rodata", CONTENTS | ALLOC | LOAD | READONLY | DATA, {} },
    { ".tdata", CONTENTS | ALLOC | LOAD | DATA | THREAD_LOCAL, {} },
    { ".data", CONTENTS | ALLOC | LOAD | DATA, {} },
    { ".bss", ALLOC, {} },
    { nullptr, CONTENTS | ALLOC | LOAD | READONLY | DATA, {} },
    { ".interp", CONTENTS | ALLOC | LOAD | READONLY | DATA, {} },
    { ".sdata", CONTENTS | ALLOC | LOAD | DATA | SMALL_DATA, {} },
    { ".comment", CONTENTS, {} },
  };
  bool hold_ready;
  std::map<std::pair<flagword, unsigned>, zelkelf_flag_answer> flag_answers;
  zelkelf_later_sections later_sections;
};

// Appends NAME to the ':'-separated LIST unless it is there already.
void zelkelf_append_path (const char **list, const char *name);

// The settings every ELF emulation starts a link with, before its
// command line is read.
void zelkelf_prepare_defaults ();

// Slot functions.
void zelkelf_cmdline_parsed ();
void zelkelf_prepare_orphan_placement ();
void zelkelf_choose_output_arch ();
bool zelkelf_open_dynamic_library (const char *arch, void *search_dir, lang_input_statement_type *entry);
lang_output_section_statement_type *zelkelf_orphan_placer (asection *section, const char *name, int constraint);
bool zelkelf_known_file (lang_input_statement_type *entry);

// Steps the emulations call with their own parameters.
struct zelkelf_search_params;
void zelkelf_inputs_opened (const zelkelf_search_params &params);
void zelkelf_needed_before_plugin (const zelkelf_search_params &params);
void zelkelf_before_section_sizing (const char *audit, const char *depaudit, const char *default_interpreter);
void zelkelf_link_finish ();

// The output section statement after which a relocation section goes.
lang_output_section_statement_type *zelkelf_find_reloc_section (bool dynamic, bool rela);

// Lays sections out again until the section order and the program headers
// agree with the layout.
void zelkelf_map_segments (bool need_layout);
// The largest number of layout passes segment mapping tries.
inline constexpr int ZELKELF_MAP_SEGMENT_TRIES = 10;
// Whether SHF_LINK_ORDER section A (collected at A_POSITION) goes before B.
bool zelkelf_link_order_before (const asection *a, unsigned a_position, const asection *b, unsigned b_position);
// The link-order records are gone with the statements' data: the next link
// collects them again.
void zelkelf_forget_link_order ();

// The options every ELF emulation takes. Their codes come first; an
// emulation numbers its own from ZELKELF_OPT_END.
enum zelkelf_option_code : int
{
  ZELKELF_OPT_AUDIT = 700, ZELKELF_OPT_BGROUP, ZELKELF_OPT_BUILD_ID, ZELKELF_OPT_PACKAGE_METADATA,
  ZELKELF_OPT_COMPRESS_DEBUG, ZELKELF_OPT_ROSEGMENT, ZELKELF_OPT_NO_ROSEGMENT, ZELKELF_OPT_DEPAUDIT,
  ZELKELF_OPT_DISABLE_NEW_DTAGS, ZELKELF_OPT_ENABLE_NEW_DTAGS, ZELKELF_OPT_EH_FRAME_HDR, ZELKELF_OPT_NO_EH_FRAME_HDR,
  ZELKELF_OPT_EXCLUDE_LIBS, ZELKELF_OPT_HASH_STYLE, ZELKELF_OPT_UNWIND_INFO, ZELKELF_OPT_NO_UNWIND_INFO,
  ZELKELF_OPT_END
};
inline constexpr int ZELKELF_LONG_OPTION_COUNT = ZELKELF_OPT_END - ZELKELF_OPT_AUDIT;
struct long_option;
extern const long_option zelkelf_long_options[ZELKELF_LONG_OPTION_COUNT];
// Takes one of the generic long options (and -P, the short --depaudit);
// false when CODE is none of them.
bool zelkelf_take_option (int code);
// -z KEYWORD. PACK_RELATIVE_RELOCS says whether -z [no]pack-relative-relocs
// is one of the emulation's keywords; unknown keywords are reported once the
// options are read.
void zelkelf_take_z_keyword (const char *arg, bool pack_relative_relocs);
// A number in any C base with nothing after it.
bool zelkelf_parse_number (const char *text, long long *value);
