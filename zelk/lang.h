// The statement tree that the command line and the scripts build, the
// expression trees inside it and the script-side records that are not
// statements (program headers, overlays, no-cross-reference lists).
#pragma once

#include <cstdint>

#include "zelk.h"

// ---------------------------------------------------------------------------
// Expressions.

enum etree_node_class : uint32_t
{
  // The values are spelled out, so a new class belongs at the end. There are ten classes but only
  // eight payloads in etree_type: etree_provide and etree_provided have none of their own, and
  // only `assign` has the dst, src and hidden that exp_provide takes.
  etree_binary = 0,
  etree_trinary = 1,
  etree_unary = 2,
  etree_name = 3,
  etree_assign = 4,
  etree_provide = 5,
  etree_provided = 6,
  etree_value = 7,
  etree_assert = 8,
  etree_rel = 9
};

struct etree_type;

struct etree_header
{
  uint32_t code;
  int32_t lineno;
  const char *filename;
  // Kept as a plain integer, so a cast is needed to turn it back into an etree_node_class.
  uint32_t node_class;
  // Height of the tree below; folding and printing recurse this deep, so it
  // is bounded when the tree is built.
  uint32_t depth;
};

// The header lies outside the union, so node_class can be read before the payload is known.
// Reading a payload of another class gives meaningless pointers, so test the class first.
struct etree_type
{
  etree_header type;
  union
  {
    struct { etree_type *lhs, *rhs; } binary;
    struct { etree_type *cond, *lhs, *rhs; } trinary;
    struct { etree_type *child; } unary;
    struct { const char *name; } name;
    struct { const char *dst; etree_type *src; bool hidden; } assign;
    // `str` holds the text exp_bigintop takes beside the number. exp_intop takes no text, so code
    // that reads `str` must allow for its absence.
    struct { oxel_vma value; const char *str; } value;
    struct { etree_type *child; const char *message; } assert_s;
    struct { asection *section; oxel_vma value; } rel;
  };
};

// The enumerators count up from 0 in the order written, so a zeroed ldexp_control is in
// lang_first_phase_enum. Inserting a phase in the middle renumbers those behind it.
enum lang_phase_type : uint8_t
{
  lang_first_phase_enum,
  lang_mark_phase_enum,
  lang_allocating_phase_enum,
  lang_assigning_phase_enum,
  lang_final_phase_enum,
  lang_fixed_phase_enum
};

enum dataseg_phase : uint8_t
{
  exp_seg_none,
  exp_seg_align_seen,
  exp_seg_relro_seen,
  exp_seg_end_seen,
  exp_seg_relro_adjust,
  exp_seg_adjust,
  exp_seg_done
};

struct etree_value_type
{
  oxel_vma value;
  asection *section;   // an output section, the absolute section, or null for a plain number
  const char *str;
  // Needed as a flag of its own: zero is a legal value, and a null section already means a plain
  // number, so neither can signal that there is no result.
  bool valid_p;
};

struct lang_output_section_statement_type;
union lang_statement_union_type;

// The state of expression evaluation. exp_fold_tree returns nothing, so its outcome has to travel
// through state such as `result` here, and a later fold may replace it. Copy what you need before
// folding another tree.
struct ldexp_control
{
  etree_value_type result;
  lang_phase_type phase;
  asection *section;
  oxel_vma dot;
  // The address of the location counter, beside the copy in `dot`. A fold can move its caller's
  // counter only through such a pointer, which is why exp_fold_tree takes one and
  // exp_fold_tree_no_dot does not.
  oxel_vma *dotp;
  bool assigning_to_dot;
  bool rel_from_abs;
  const char *assign_name;
  void *assign_src;    // the one link entry the source named, or (void *) -1 for several
  lang_output_section_statement_type *statement;
  struct
  {
    dataseg_phase phase;
    int relro;          // 0 none, 1 start, 2 end
    // These are plain numbers without a section. They belong to the dataseg phase above, so reset
    // them together with it.
    oxel_vma base, min_base, relro_end, relro_offset, end, pagesize, maxpagesize, commonpagesize, relropagesize;
  } dataseg;
};

// Nodes deeper than this are refused while parsing ("memory exhausted").
inline constexpr unsigned EXP_MAX_DEPTH = 5000;

// The builders from here to exp_assert each return a new root for the operands they are given, so
// a tree grows from the leaves up. The height of a node is therefore known as soon as its operands
// are, which lets the depth limit be checked during parsing.
etree_type *exp_intop (oxel_vma value);
etree_type *exp_bigintop (oxel_vma value, const char *str);
etree_type *exp_relop (asection *section, oxel_vma value);
etree_type *exp_binop (int code, etree_type *lhs, etree_type *rhs);
etree_type *exp_trinop (int code, etree_type *cond, etree_type *lhs, etree_type *rhs);
etree_type *exp_unop (int code, etree_type *child);
etree_type *exp_nameop (int code, const char *name);
etree_type *exp_assign (const char *dst, etree_type *src, bool hidden);
etree_type *exp_provide (const char *dst, etree_type *src, bool hidden);
etree_type *exp_assert (etree_type *expr, const char *message);
void exp_fold_tree (etree_type *tree, lang_output_section_statement_type *os, asection *current_section,
                    oxel_vma *dotp);
void exp_fold_tree_no_dot (etree_type *tree, lang_output_section_statement_type *os);
// `def` is the caller's fallback and `purpose` the words that tell a reader which expression was
// meant. exp_get_power has no fallback parameter, so its callers cannot choose one.
oxel_vma exp_get_vma (etree_type *tree, lang_output_section_statement_type *os, oxel_vma def,
                      const char *purpose);
int exp_get_power (etree_type *tree, lang_output_section_statement_type *os, const char *purpose);
struct fill_type;
fill_type *exp_get_fill (etree_type *tree, fill_type *def, const char *purpose);
oxel_vma exp_get_abs_int (etree_type *tree, int def, const char *purpose);
void exp_print_tree (etree_type *tree);
const char *exp_token_spelling (int code);
// Pair this with ldexp_finish and pass both the same object_only value, as a run can hold a
// second, object-only link.
void ldexp_init (bool object_only);
void ldexp_finish (bool object_only);
// Symbols the script made absolute that belong to a section move into it.
void ldexp_finalize_syms ();
// The tree depth reached while parsing went over the limit.
bool exp_too_deep ();

// ---------------------------------------------------------------------------
// Statements.

enum lang_statement_kind : uint32_t
{
  // The kind says which member of lang_statement_union_type is in use. lang_ctor_table_enum and
  // lang_object_symbols_enum have no record there: they are bare markers with nothing beyond the
  // header, the sort of statement lang_add_marker can build from a kind alone.
  lang_section_start_enum,
  lang_symbol_assign_enum,
  lang_data_enum,
  lang_fill_pattern_enum,
  lang_library_group_enum,
  lang_placed_section_enum,
  lang_wild_match_enum,
  lang_input_file_enum,
  lang_insert_point_enum,
  lang_output_section_enum,
  lang_output_file_enum,
  lang_gap_fill_enum,
  lang_reloc_data_enum,
  lang_target_name_enum,
  lang_section_pattern_enum,
  lang_ctor_table_enum,
  lang_object_symbols_enum
};

// Each statement record starts with this header. That shared beginning is what lets code read
// `kind` and `next` through the union before it knows the record, so keep it the first member.
struct lang_statement_head_type
{
  lang_statement_union_type *next;
  lang_statement_kind kind;
};

// `tail` is the address of the link the next append fills, not the last node. For an empty list
// that is the list's own `head`, so appending needs no special case. It also means that a bytewise
// copy of an empty list would still append into the original.
struct lang_statement_list_type
{
  lang_statement_union_type *head;
  lang_statement_union_type **tail;
};

struct fill_type
{
  uint32_t size;
  // The pattern runs past the declared single byte, so allocate by the offset of `data` plus
  // `size`, not by sizeof. A six-byte pattern needs 4 + 6 = 10 bytes, while sizeof gives 8 after
  // padding.
  unsigned char data[1];
};

struct segment_type
{
  segment_type *next;
  const char *name;
  oxel_vma value;
  bool used;
};

struct lang_section_start_statement_type
{
  lang_statement_head_type header;
  const char *name;
  etree_type *address_exp;
  segment_type *segment;
};

struct lang_symbol_assign_statement_type
{
  lang_statement_head_type header;
  // The whole assignment tree. The symbol's name is inside it, in assign.dst, which is why the
  // statement has no name field.
  etree_type *exp;
};

struct lang_data_statement_type
{
  lang_statement_head_type header;
  int type;
  // The tree is kept beside the folded `value`, so it can be folded again when addresses change.
  // The section and offset below say where the value lands in the output.
  etree_type *exp;
  oxel_vma value;
  asection *output_section;
  oxel_vma output_offset;
};

struct lang_fill_pattern_statement_type
{
  lang_statement_head_type header;
  fill_type *fill;
  // A size of the statement itself, separate from fill->size, which counts the bytes of the
  // pattern.
  uint32_t size;
  asection *output_section;
};

struct lang_library_group_statement_type
{
  lang_statement_head_type header;
  lang_statement_list_type children;
};

struct lang_section_flag_type
{
  lang_section_flag_type *next;
  const char *name;
  bool negated;
  // On the first item of a list: the library's form of the whole list,
  // made on first use and kept, as the library resolves its names once.
  oxel_section_flag_filter *filter;
};

struct lang_name_list_type
{
  lang_name_list_type *next;
  const char *name;
};

// Declared early because the two records below point back to the pattern that selected their
// section, while the pattern is defined further down.
struct lang_section_pattern_statement_type;

struct lang_placed_section_statement_type
{
  lang_statement_head_type header;
  asection *section;
  lang_section_pattern_statement_type *pattern;
};

struct lang_wild_match_statement_type
{
  lang_statement_head_type header;
  asection *section;
  lang_section_pattern_statement_type *pattern;
  lang_input_statement_type *input;
};

enum lang_input_flag : uint16_t
{
  // All sixteen bits are taken, so another flag means widening both this enum and the `flags`
  // field of lang_input_statement_type. Combining flags with | yields an int, which is narrowed
  // again when stored.
  INPUT_MAYBE_ARCHIVE = 1u << 0,
  INPUT_FULL_NAME_PROVIDED = 1u << 1,
  INPUT_SEARCH_DIRS = 1u << 2,
  INPUT_SYSROOTED = 1u << 3,
  INPUT_JUST_SYMS = 1u << 4,
  INPUT_DYNAMIC = 1u << 5,
  INPUT_ADD_DT_NEEDED = 1u << 6,
  INPUT_AS_NEEDED = 1u << 7,
  INPUT_WHOLE_ARCHIVE = 1u << 8,
  INPUT_LOADED = 1u << 9,
  INPUT_REAL = 1u << 10,
  INPUT_MISSING = 1u << 11,
  INPUT_RELOAD = 1u << 12,
  INPUT_CLAIMED = 1u << 13,
  INPUT_CLAIM_ARCHIVE = 1u << 14,
  INPUT_LTO_OUTPUT = 1u << 15
};

// An input statement can be on three chains at once: header.next gives its place in the statement
// tree, `next` links the loaded files and `next_real_file` links all input statements. Walking or
// relinking one chain must leave the other two alone.
struct lang_input_statement_type
{
  lang_statement_head_type header;
  const char *filename;
  const char *local_sym_name;
  const char *sort_key;
  const char *extra_search_path;
  oxel *the_oxel;
  void *the_ctf;
  lang_section_flag_type *section_flag_list;
  lang_input_statement_type *next;              // loaded files
  lang_input_statement_type *next_real_file;    // all input statements
  const char *target;
  uint16_t flags;
};

struct lang_insert_point_statement_type
{
  lang_statement_head_type header;
  const char *where;
  bool is_before;
};

struct lang_memory_region_name
{
  lang_memory_region_name *next;
  const char *name;
};

struct lang_region_type
{
  // The first name is stored in place and further names hang behind it through `next`, which is
  // how one region can answer to several aliases. A search by name has to compare the whole chain,
  // not just this entry.
  lang_memory_region_name name_list;
  lang_region_type *next;
  // Origin and length each exist twice, as the tree from the script and as a number. The number is
  // of use only after the tree has been folded.
  etree_type *origin_exp;
  oxel_vma origin;
  oxel_size_type length;
  etree_type *length_exp;
  oxel_vma current;
  lang_output_section_statement_type *last_os;
  // Two masks, because a region can ask for some section attributes and refuse others, as in the
  // script form (rx!w). The `inverted` argument of lang_parse_region_attributes tells the two
  // apart.
  uint32_t flags;
  uint32_t not_flags;
  bool had_full_message;
};

struct lang_output_section_phdr_list
{
  lang_output_section_phdr_list *next;
  const char *name;
  bool used;
};

enum lang_section_kind : uint8_t
{
  // Zero is the normal kind, so a zeroed statement starts as one. The kinds that carry an explicit
  // type keep its expression in sectype_value.
  normal_section,
  first_overlay_section,
  overlay_section,
  noload_section,
  noalloc_section,
  type_section,
  readonly_section,
  typed_readonly_section
};

// The constraint codes of output sections beside 0 (none) and -1 (dropped).
enum : int
{
  ONLY_IF_RO_CONSTRAINT = 1,
  ONLY_IF_RW_CONSTRAINT = 2,
  SPECIAL_CONSTRAINT = 3
};

struct lang_output_section_statement_type
{
  lang_statement_head_type header;
  lang_statement_list_type children;
  lang_statement_list_type sort_children;
  // This list of output sections is separate from header.next, the order in the statement tree.
  // Being doubly linked, it lets lang_os_list_move_after unlink a statement without searching for
  // its predecessor. Moving a statement here does not move it in the tree.
  lang_output_section_statement_type *next;
  lang_output_section_statement_type *prev;
  const char *name;
  asection *oxel_section;
  // `region` is for the run address and `lma_region` for the load address, as the two can lie in
  // different memory.
  lang_region_type *region;
  lang_region_type *lma_region;
  fill_type *fill;
  // Address, load base and alignments stay as trees, because they may use symbols or the location
  // counter, whose values are not known while the script is parsed.
  etree_type *addr_tree;
  etree_type *load_base;
  etree_type *section_alignment;
  etree_type *subsection_alignment;
  etree_type *update_dot_tree;
  lang_output_section_phdr_list *phdrs;
  void *data;
  unsigned block_value;
  // Holds one of the constraint codes above, 0 or -1. Because -1 marks a dropped statement, a
  // plain nonzero test does not mean that a constraint is present.
  int constraint;
  flagword flags;
  lang_section_kind sectype;
  etree_type *sectype_value;
  // Each of these holds a single bit, so store a comparison and not a masked value: assigning 2
  // keeps only the lowest bit and leaves 0. Their addresses cannot be taken.
  unsigned processed_vma : 1;
  unsigned processed_lma : 1;
  unsigned all_input_readonly : 1;
  unsigned ignored : 1;
  unsigned update_dot : 1;
  unsigned after_end : 1;
  unsigned align_lma_with_input : 1;
  unsigned dup_output : 1;
};

struct lang_output_file_statement_type
{
  lang_statement_head_type header;
  const char *name;
};

// Padding: `size` bytes at `output_offset` in the output section, filled from the pattern in
// `fill`.
struct lang_gap_fill_statement_type
{
  lang_statement_head_type header;
  oxel_vma output_offset;
  oxel_size_type size;
  asection *output_section;
  fill_type *fill;
};

struct lang_reloc_data_statement_type
{
  lang_statement_head_type header;
  oxel_reloc_code_real_type reloc;
  const reloc_howto_type *howto;
  asection *section;
  const char *name;
  // As with data statements, the addend is kept as a tree and as its folded number. The relocation
  // itself names its target through `section` or `name`.
  etree_type *addend_exp;
  oxel_vma addend_value;
  asection *output_section;
  oxel_vma output_offset;
};

struct lang_target_name_statement_type
{
  lang_statement_head_type header;
  const char *target;
};

enum sort_type : uint8_t
{
  // `none` and by_none are different values: the first is the zero default, the second a sorting
  // choice of its own. The enum is unscoped, so these short names are visible to all code that
  // includes this header and can clash there.
  none,
  by_name,
  by_alignment,
  by_name_alignment,
  by_alignment_name,
  by_none,
  by_init_priority
};

struct lang_section_spec_type
{
  lang_section_spec_type *next;
  const char *name;
  lang_name_list_type *exclude_name_list;
  lang_section_flag_type *section_flag_list;
  // Lengths worked out once, so matching need not measure the name for each section. They must be
  // set again if `name` changes.
  size_t namelen, prefixlen, suffixlen;
  sort_type sorted;
  bool reversed;
};

struct lang_section_pattern_statement_type
{
  lang_statement_head_type header;
  lang_statement_list_type children;
  lang_statement_list_type matching_sections;
  // Untyped, so the node type stays out of this header and users must cast. `rightmost` is the
  // address of a link, like a list's tail, and has to be reset whenever `tree` is.
  void *tree;
  void **rightmost;
  lang_section_spec_type *section_list;
  // An exclusion list for the whole pattern. Each entry of section_list can carry another of its
  // own.
  lang_name_list_type *exclude_name_list;
  lang_section_flag_type *section_flag_list;
  const char *filename;
  bool filenames_sorted;
  bool filenames_reversed;
  // Summarises the `sorted` fields in section_list, so it must be brought up to date when one of
  // them changes.
  bool any_specs_sorted;
  bool keep_sections;
};

// Only `header` may be read before the kind is known. A new statement type needs a member here, an
// enumerator in lang_statement_kind and a case wherever kinds are told apart.
union lang_statement_union_type
{
  lang_statement_head_type header;
  lang_section_start_statement_type section_start;
  lang_symbol_assign_statement_type assignment;
  lang_data_statement_type data;
  lang_fill_pattern_statement_type fill;
  lang_library_group_statement_type group;
  lang_placed_section_statement_type placed;
  lang_wild_match_statement_type wild_match;
  lang_input_statement_type input;
  lang_insert_point_statement_type insert;
  lang_output_section_statement_type output_section;
  lang_output_file_statement_type output_file;
  lang_gap_fill_statement_type gap;
  lang_reloc_data_statement_type reloc;
  lang_target_name_statement_type target;
  lang_section_pattern_statement_type pattern;
};

// The kinds lang_make_input_statement accepts.
enum lang_input_file_kind : uint8_t
{
  lang_input_file_is_l_enum,
  lang_input_file_is_symbols_only_enum,
  lang_input_file_is_marker_enum,
  lang_input_file_is_fake_enum,
  lang_input_file_is_search_file_enum,
  lang_input_file_is_file_enum
};

// The prefix tree of section patterns that the matcher walks: a pattern's
// statement hangs at the node of its literal beginning (one node further,
// under 0, when it has no wildcard).
struct prefix_node
{
  // The nodes that may follow the same beginning form a sibling chain: compare along `sibling`,
  // then step to `child` for the next character. For example, .text.* hangs at the node of its
  // second dot, while plain .text hangs one step below its last t, under 0.
  char c;
  prefix_node *child;
  prefix_node *sibling;
  lang_statement_list_type statements;
};

// Where the orphans of one kind go: the output section statement they
// follow, and the places in the section list, the statement tree and the
// output section statement list after which the next one goes.
struct lang_orphan_place
{
  lang_output_section_statement_type *os;
  // Needed because a null section_after already means the front of the list and so cannot also
  // mean that no place has been chosen.
  bool section_place_set;
  asection *section_after;                      // null: the front of the list
  lang_statement_union_type **statement_place;  // null until the first orphan
  lang_output_section_statement_type *os_after;
};

// The memory comes uninitialised, so set every field or use lang_pool_zalloc. Objects are not
// freed one by one, apart from the newest through lang_pool_free_last, which must be given the
// size that was asked for.
void *lang_pool_alloc (size_t size);
void *lang_pool_zalloc (size_t size);
// Gives back OBJECT of SIZE bytes when it is the newest object of the arena.
void lang_pool_free_last (void *object, size_t size);
char *lang_pool_strndup (const char *text, size_t n);
void lang_statement_list_clear (lang_statement_list_type *list);
// `field` is the address of the link inside `element` that the following append will fill. It is
// passed in because not every list is chained through header.next: input statements have two more
// links.
void lang_statement_append (lang_statement_list_type *list, lang_statement_union_type *element,
                            lang_statement_union_type **field);
// Builders such as lang_add_data name no list, so they depend on a current one. These two calls
// switch it and must be balanced, or later statements end up in the wrong parent.
void push_stat_ptr (lang_statement_list_type *list);
void pop_stat_ptr ();
void lang_start_statement_tree (bool object_only);
// Empty lists for a second link in the same run (the object-only pass).
void lang_restart_statement_tree ();
void lang_release_tables ();
// Drops the whole tree and starts a fresh one (for parsing many scripts in
// one process, as the fuzz target does).
void lang_reset_statement_tree ();
lang_input_statement_type *lang_queue_input_file (const char *name, lang_input_file_kind kind,
                                                  const char *target);
lang_input_statement_type *lang_make_input_statement (const char *name, lang_input_file_kind kind,
                                                      const char *target, const char *from_script);
// `create` is an int, unlike the bool of lang_lookup_region, so do not reduce it to true or false
// without checking what callers pass.
lang_output_section_statement_type *lang_lookup_output_statement (const char *name, int constraint,
                                                                  int create);
lang_output_section_statement_type *lang_enter_output_section (const char *name, etree_type *address,
                                                               lang_section_kind sectype,
                                                               etree_type *sectype_value,
                                                               etree_type *align, etree_type *subalign,
                                                               etree_type *ebase, int constraint,
                                                               bool align_with_input);
// Fill, regions and program headers arrive here and not on entry, because a script writes them
// after the closing brace. They are not yet known while the section's contents are being added.
void lang_leave_output_section (fill_type *fill, const char *region_name,
                                lang_output_section_phdr_list *phdrs, const char *lma_region_name);
lang_output_section_statement_type *lang_next_same_name_output_section (lang_output_section_statement_type *os,
                                                                        int constraint);
lang_output_section_statement_type *lang_statement_of_output_section (asection *section);
// Moves OS on the output section statement list to just behind AFTER (null:
// to the front).
void lang_os_list_move_after (lang_output_section_statement_type *os, lang_output_section_statement_type *after);
lang_region_type *lang_lookup_region (const char *name, bool create);
void lang_add_region_alias (const char *alias, const char *region_name);
void lang_parse_region_attributes (lang_region_type *region, const char *attributes, bool inverted);
// The callback gets the statement and no context argument, so a visitor that collects something
// has to keep its state outside the call.
void lang_visit_statements (void (*fn) (lang_statement_union_type *), lang_statement_union_type *start);
void lang_visit_all_statements (void (*fn) (lang_statement_union_type *));
// Real and loaded files are separate walks, matching the two chains next_real_file and `next` in
// the input statement. A file can be on the first without being on the second.
void lang_visit_real_input_files (void (*fn) (lang_input_statement_type *));
void lang_visit_loaded_input_files (void (*fn) (lang_input_statement_type *));

// ---------------------------------------------------------------------------
// Builders.

struct lang_wildcard_spec
{
  // The parser's form of a pattern. lang_section_spec_type has the same fields plus the measured
  // lengths.
  const char *name;
  lang_name_list_type *exclude_name_list;
  lang_section_flag_type *section_flag_list;
  sort_type sorted;
  bool reversed;
};

struct lang_wildcard_list
{
  lang_wildcard_list *next;
  lang_wildcard_spec spec;
};

struct lang_phdr_type
{
  lang_phdr_type *next;
  const char *name;
  // A number here, though lang_new_phdr takes the type as a tree, so it has to be folded when the
  // record is made. `at` and `flags` stay trees and can be folded later.
  unsigned long type;
  bool filehdr;
  bool phdrs;
  etree_type *at;
  etree_type *flags;
};

struct lang_nocrossref_list
{
  lang_nocrossref_list *next;
  lang_name_list_type *list;
  // When set, only references to the first section of the list are refused. With .a .b .c, a
  // reference from .b to .a is an error, but one from .b to .c is not. When clear, a reference
  // between any two of them is refused.
  bool onlyfirst;
};

void lang_reset_script_records ();
void lang_add_section_start (const char *name, etree_type *address, segment_type *segment);
lang_symbol_assign_statement_type *lang_add_assignment (etree_type *exp);
void lang_add_data (int type, etree_type *exp);
void lang_add_fill (fill_type *fill);
void lang_add_target (const char *name);
void lang_add_reloc (oxel_reloc_code_real_type reloc, const reloc_howto_type *howto, asection *section,
                     const char *name, etree_type *addend);
void lang_add_marker (lang_statement_kind kind);
void lang_add_insert (const char *where, bool is_before);
// Statements added before the matching lang_leave_group become children of the group, so the two
// calls must pair up.
void lang_enter_group ();
void lang_leave_group ();
void lang_add_wild (lang_wildcard_spec *filespec, lang_wildcard_list *section_list, bool keep);
void lang_add_entry (const char *name, bool from_cmdline);
void lang_default_entry (const char *name);
void lang_startup (const char *name);
// Three names, so that the choice of byte order can pick between the default, big-endian and
// little-endian output format.
void lang_add_output_format (const char *def, const char *big, const char *little, bool from_script);
void lang_add_output_file (const char *name);
void lang_add_keepsyms_file ();
void lang_add_undef (const char *name, bool from_cmdline);
void lang_add_required (const char *name);
void lang_add_unique (const char *name);
void lang_new_phdr (const char *name, etree_type *type, bool filehdr, bool phdrs, etree_type *at,
                    etree_type *flags);
void lang_add_nocrossref (lang_name_list_type *list, bool onlyfirst);
// The calls nest: lang_enter_overlay, then lang_enter_overlay_section and
// lang_leave_overlay_section around the contents of each member, and lang_leave_overlay last.
// Members share the start address given here, while the load address and regions are known only at
// the end. The fill and program headers can be given per member and for the whole overlay.
void lang_enter_overlay (etree_type *start, etree_type *subalign);
void lang_enter_overlay_section (const char *name);
void lang_leave_overlay_section (fill_type *fill, lang_output_section_phdr_list *phdrs);
void lang_leave_overlay (etree_type *lma_expr, bool nocrossrefs, fill_type *fill, const char *region_name,
                         lang_output_section_phdr_list *phdrs, const char *lma_region_name);
void lang_add_string (const char *text);
void lang_add_linker_version ();
void lang_ld_feature (const char *text);
void lang_print_memory_usage ();
void lang_add_dynamic_list_cpp_new ();
void lang_add_dynamic_list_cpp_typeinfo ();
