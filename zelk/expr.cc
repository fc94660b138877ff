// Script expressions: the trees the grammar builds, their folding in every
// phase of a link, assignments to symbols and to '.', PROVIDE and ASSERT,
// the definedness table, and printing for the map file.
//
// Trees are bounded in height when they are built (EXP_MAX_DEPTH), so that
// folding and printing, which walk them recursively, never run out of stack
// however a script is written.
#include <cinttypes>
#include <cstring>
#include <initializer_list>

#include "lang.h"
#include "phases.h"
#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// One entry of the definedness table, keyed by symbol name. assign_symbol fills it in, DEFINED and
// the self-assignment test in fold_symbol read it, and move_to_final_section walks it at the end
// of the link.
struct definedness_entry
{
  // Must stay the first member: the table hands out oxel_hash_entry pointers, and this code casts
  // them straight to definedness_entry and back.
  oxel_hash_entry root;
  // Null until the first assignment, then the absolute section, or the section chosen for '.' when
  // a final-phase value was derived from '.' outside an output section.
  asection *final_section;
  // The low eight bits of the statement pass that last assigned the symbol. Comparisons therefore
  // mask lang.statement_iteration with 0xff first; pass 257 is stored as 1.
  unsigned iteration : 8;
  // Set once an assignment finds the symbol already defined by something other than a script. No
  // assignment clears it again, so DEFINED keeps answering yes for such a symbol in later passes.
  unsigned by_object : 1;
};

// Constructor callback for the definedness table. It allocates the full derived size when ENTRY is
// null, lets the base initialiser fill in the root, and then clears the fields that the base code
// knows nothing about.
oxel_hash_entry *
definedness_newfunc (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (definedness_entry)));
  if (entry == nullptr)
    zelk_report ("%F%P: oxel_hash_lookup failed creating symbol %s\n", name);
  entry = oxel_hash_make_entry (entry, table, name);
  auto *d = reinterpret_cast<definedness_entry *> (entry);
  d->final_section = nullptr;
  d->iteration = 0;
  d->by_object = 0;
  return entry;
}

struct token_spelling
{
  int code;
  const char *name;
};

// Spellings used when trees are printed. Operators that are a single character, such as '+', have
// no row, because print_token writes their code as the character itself.
constexpr token_spelling token_table[] = {
  { NAME, "NAME" }, { PLUSEQ, "+=" }, { MINUSEQ, "-=" }, { MULTEQ, "*=" }, { DIVEQ, "/=" },
  { LSHIFTEQ, "<<=" }, { RSHIFTEQ, ">>=" }, { ANDEQ, "&=" }, { OREQ, "|=" }, { XOREQ, "^=" },
  { OROR, "||" }, { ANDAND, "&&" }, { EQ, "==" }, { NE, "!=" }, { LE, "<=" }, { GE, ">=" },
  { LSHIFT, "<<" }, { RSHIFT, ">>" }, { LOG2CEIL, "LOG2CEIL" }, { ALIGN_K, "ALIGN" }, { BLOCK, "BLOCK" },
  { QUAD, "QUAD" }, { SQUAD, "SQUAD" }, { LONG, "LONG" }, { SHORT, "SHORT" }, { BYTE, "BYTE" },
  { SECTIONS, "SECTIONS" }, { SIZEOF_HEADERS, "SIZEOF_HEADERS" }, { MEMORY, "MEMORY" },
  { DEFINED, "DEFINED" }, { TARGET_K, "TARGET" }, { SEARCH_DIR, "SEARCH_DIR" }, { MAP, "MAP" },
  { ENTRY, "ENTRY" }, { NEXT, "NEXT" }, { ALIGNOF, "ALIGNOF" }, { SIZEOF, "SIZEOF" }, { ADDR, "ADDR" },
  { LOADADDR, "LOADADDR" }, { CONSTANT, "CONSTANT" }, { ABSOLUTE, "ABSOLUTE" }, { MAX_K, "MAX" },
  { MIN_K, "MIN" }, { ASSERT_K, "ASSERT" }, { REL, "relocatable" },
  { DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN" }, { DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END" },
  { DATA_SEGMENT_END, "DATA_SEGMENT_END" }, { ORIGIN, "ORIGIN" }, { LENGTH, "LENGTH" },
  { SEGMENT_START, "SEGMENT_START" },
};
// Adding or removing a row means changing this count as well, or the build stops here.
static_assert (sizeof token_table / sizeof token_table[0] == 51);

// Makes a zeroed node in the script pool, stamped with the reader's current file and line. The
// depth of 1 is right for a leaf; constructors that attach children correct it through set_depth.
etree_type *
new_node (uint32_t code, uint32_t node_class, size_t size)
{
  auto *n = static_cast<etree_type *> (lang_pool_alloc (size));
  memset (n, 0, size);
  n->type.code = code;
  n->type.node_class = node_class;
  n->type.filename = ldlex_filename ();
  n->type.lineno = zelk_run.lang.reader.lineno;
  n->type.depth = 1;
  return n;
}

// Sets the height of N to one more than its tallest child, skipping null children. Two children of
// depth 3 and 5 give N depth 6. A tree over the limit is reported as a syntax error while the
// script is still being read.
void
set_depth (etree_type *n, std::initializer_list<const etree_type *> children)
{
  uint32_t d = 0;
  for (const etree_type *c : children)
    if (c != nullptr && c->type.depth > d)
      d = c->type.depth;
  n->type.depth = d + 1;
  if (n->type.depth > EXP_MAX_DEPTH)
    zelk_syntax_error ("memory exhausted");
}

// The next few helpers store a finished value in expld.result, the one slot through which the
// folding functions pass results. A non-null section means that the value is an offset from that
// section's vma; here it is the absolute section.
void
new_abs (oxel_vma value)
{
  zelk_run.expld.result.valid_p = true;
  zelk_run.expld.result.section = &oxel_abs_section;
  zelk_run.expld.result.value = value;
  zelk_run.expld.result.str = nullptr;
}

// A null section marks a plain number, which belongs to no section. assign_symbol and assignments
// to '.' later read such a number as relative to the section being laid out.
void
new_number (oxel_vma value)
{
  zelk_run.expld.result.valid_p = true;
  zelk_run.expld.result.value = value;
  zelk_run.expld.result.str = nullptr;
  zelk_run.expld.result.section = nullptr;
}

void
new_rel (oxel_vma value, asection *section)
{
  zelk_run.expld.result.valid_p = true;
  zelk_run.expld.result.value = value;
  zelk_run.expld.result.str = nullptr;
  zelk_run.expld.result.section = section;
}

// Turns an address into an offset from the current section, the form results have inside an output
// section. With '.' at 0x1010 in a section whose vma is 0x1000, the result is 0x10 in that
// section.
void
new_rel_from_abs (oxel_vma value)
{
  asection *s = zelk_run.expld.section;
  // Remembered for assign_symbol: a value derived from an address outside an output section may
  // later be moved into a real section by ldexp_finalize_syms.
  if (s == &oxel_abs_section)
    zelk_run.expld.rel_from_abs = true;
  zelk_run.expld.result.valid_p = true;
  zelk_run.expld.result.value = value - (s != nullptr ? s->vma : 0);
  zelk_run.expld.result.str = nullptr;
  zelk_run.expld.result.section = s;
}

// Converts the current result to an address by adding its section's vma. A plain number has no
// section, so its value stays as it is and just becomes absolute.
void
make_abs ()
{
  if (zelk_run.expld.result.section != nullptr)
    zelk_run.expld.result.value += zelk_run.expld.result.section->vma;
  zelk_run.expld.result.section = &oxel_abs_section;
}

// Rounds VALUE up to a multiple of ALIGN, which need not be a power of two: 10 aligned to 6 gives
// 12, and 0x1234 aligned to 0x1000 gives 0x2000. An alignment of 0 or 1 changes nothing, which
// also keeps zero out of the remainder below.
oxel_vma
align_n (oxel_vma value, oxel_vma align)
{
  if (align <= 1)
    return value;
  oxel_vma r = value % align;
  return r == 0 ? value : value + (align - r);
}

// The bits needed for VALUE, one less for a power of two.
oxel_vma
log2ceil (oxel_vma value)
{
  // Zero and one are handled first, since VALUE - 1 must be nonzero for the builtin, whose result
  // for 0 is undefined. For 8 the code counts the bits of 7 and returns 3; for 9 it counts those
  // of 8 and returns 4.
  if (value <= 1)
    return 0;
  unsigned bits = 64 - (unsigned) __builtin_clzll (value - 1);
  return bits;
}

// Operators that exp_binop must leave as tree nodes even when both operands are constants. The two
// DATA_SEGMENT operators read '.' or advance expld.dataseg, which has no meaning while the script
// is being parsed.
bool
link_dependent_binop (int code)
{
  return code == ALIGN_K || code == DATA_SEGMENT_ALIGN || code == DATA_SEGMENT_RELRO_END;
}

// The same test for one operand. ALIGN_K and NEXT read '.', DATA_SEGMENT_END advances the data
// segment state, and ABSOLUTE gives no valid result in the first phase.
bool
link_dependent_unop (int code)
{
  return code == ALIGN_K || code == ABSOLUTE || code == NEXT || code == DATA_SEGMENT_END;
}

void fold_tree_1 (etree_type *tree);

// Folds the child into expld.result and then changes that result in place. An invalid child leaves
// the result invalid, so the operators in the switch can rely on a valid value.
void
fold_unary (etree_type *tree)
{
  if (tree->type.code == ALIGN_K)
    {
      // ALIGN ( e ) rounds '.' up.
      fold_tree_1 (tree->unary.child);
      // The child gives just the alignment; the value comes from '.', which is not known in the
      // first phase. With '.' at 0x1234, ALIGN (0x1000) yields address 0x2000, stored relative to
      // the current section.
      if (zelk_run.expld.phase != lang_first_phase_enum && zelk_run.expld.result.valid_p)
        new_rel_from_abs (align_n (zelk_run.expld.dot, zelk_run.expld.result.value));
      else
        zelk_run.expld.result.valid_p = false;
      return;
    }
  fold_tree_1 (tree->unary.child);
  if (!zelk_run.expld.result.valid_p)
    return;
  switch (tree->type.code)
    {
    case ABSOLUTE:
      if (zelk_run.expld.phase != lang_first_phase_enum)
        make_abs ();
      else
        zelk_run.expld.result.valid_p = false;
      break;
    case LOG2CEIL:
      new_number (log2ceil (zelk_run.expld.result.value));
      break;
    case '~':
      zelk_run.expld.result.value = ~zelk_run.expld.result.value;
      break;
    case '!':
      zelk_run.expld.result.value = !zelk_run.expld.result.value;
      break;
    case '-':
      zelk_run.expld.result.value = 0 - zelk_run.expld.result.value;
      break;
    case NEXT:
      if (zelk_run.expld.phase != lang_first_phase_enum)
        {
          // The operand is made absolute first so that it is a full number, and the result keeps
          // the absolute section, unlike ALIGN_K, which converts back to the current section.
          make_abs ();
          zelk_run.expld.result.value = align_n (zelk_run.expld.dot, zelk_run.expld.result.value);
        }
      else
        zelk_run.expld.result.valid_p = false;
      break;
    case DATA_SEGMENT_END:
      // The data segment operators work just outside output sections, where expld.section is the
      // absolute section.
      if (zelk_run.expld.phase == lang_first_phase_enum || zelk_run.expld.section != &oxel_abs_section)
        zelk_run.expld.result.valid_p = false;
      else if (zelk_run.expld.dataseg.phase == exp_seg_align_seen || zelk_run.expld.dataseg.phase == exp_seg_relro_seen)
        {
          // Records the end address and moves the state on. The operand's value stays in place as
          // the result of the expression.
          zelk_run.expld.dataseg.phase = exp_seg_end_seen;
          zelk_run.expld.dataseg.end = zelk_run.expld.result.value;
        }
      else if (zelk_run.expld.dataseg.phase != exp_seg_done && zelk_run.expld.dataseg.phase != exp_seg_relro_adjust
               && zelk_run.expld.dataseg.phase != exp_seg_adjust)
        zelk_run.expld.result.valid_p = false;
      break;
    default:
      ZELK_FAIL ();
    }
}

// Both operands valid and in different sections: bring them together.
void
arith_result_section (const etree_value_type &lhs)
{
  // The section of an arithmetic result: the other operand's when exactly
  // one was a plain number, else a plain number (absolute outside any
  // output section without SANE_EXPR).
  if (lhs.section == nullptr && zelk_run.expld.result.section != nullptr)
    return;
  if (lhs.section != nullptr && zelk_run.expld.result.section == nullptr)
    {
      zelk_run.expld.result.section = lhs.section;
      return;
    }
  zelk_run.expld.result.section = nullptr;
  if (zelk_run.expld.section == &oxel_abs_section && !zelk_run.config.sane_expr)
    zelk_run.expld.result.section = &oxel_abs_section;
}

// The left operand is the default address and the right one a name node holding the segment name.
// The default is folded first and stays as the result when no segment in the list has that name.
void
fold_segment_start (etree_type *tree)
{
  fold_tree_1 (tree->binary.lhs);
  if (!zelk_run.expld.result.valid_p)
    return;
  const char *name = tree->binary.rhs->name.name;
  for (segment_type *seg = zelk_run.lang.segments; seg != nullptr; seg = seg->next)
    if (strcmp (seg->name, name) == 0)
      {
        // The used flag limits the alignment warning to the first time a segment address is taken,
        // although the same expression is folded again in later phases.
        if (!seg->used && zelk_run.config.magic_demand_paged && zelk_run.link_info.max_page_size != 0
            && (seg->value % zelk_run.link_info.max_page_size) != 0)
          zelk_report ("%P: warning: address of `%s' isn't multiple of maximum page size\n", name);
        seg->used = true;
        new_rel_from_abs (seg->value);
        break;
      }
}

// Works out the start of the data segment from '.', the maximum page size in LHS and the common
// page size in expld.result. What it returns depends on expld.dataseg.phase, so the same
// expression can give a different address when the layout is run again.
void
fold_dataseg_align (const etree_value_type &lhs)
{
  oxel_vma maxpage = lhs.value, commonpage = zelk_run.expld.result.value;
  // Recorded before the early return, so that even the first phase notes that the script has this
  // operator.
  zelk_run.expld.dataseg.relro = 1;
  if (zelk_run.expld.phase == lang_first_phase_enum || zelk_run.expld.section != &oxel_abs_section)
    {
      zelk_run.expld.result.valid_p = false;
      return;
    }
  oxel_vma dot = zelk_run.expld.dot;
  // While relro is being adjusted the recorded base is returned as it stands instead of being
  // worked out from '.'.
  if (zelk_run.expld.dataseg.phase == exp_seg_relro_adjust)
    {
      zelk_run.expld.result.value = zelk_run.expld.dataseg.base;
      zelk_run.expld.result.section = &oxel_abs_section;
      return;
    }
  oxel_vma value = align_n (dot, maxpage);
  if (zelk_run.expld.dataseg.phase == exp_seg_adjust)
    {
      // Skips whole common pages past the aligned address. With '.' at 0x12345, maxpage 0x10000
      // and commonpage 0x1000, VALUE is 0x20000, the mask is 0xf000 and 0x13344 & 0xf000 is
      // 0x3000, giving 0x23000.
      if (commonpage < maxpage)
        value += (dot + commonpage - 1) & (maxpage - commonpage);
    }
  else if (!zelk_run.link_info.relro)
    value += dot & (maxpage - 1);
  // The first use opens the data segment and saves its figures for the later operators and layout
  // runs.
  if (zelk_run.expld.dataseg.phase == exp_seg_none)
    {
      zelk_run.expld.dataseg.phase = exp_seg_align_seen;
      zelk_run.expld.dataseg.base = value;
      zelk_run.expld.dataseg.commonpagesize = commonpage;
      zelk_run.expld.dataseg.maxpagesize = maxpage;
      zelk_run.expld.dataseg.relropagesize = maxpage;
      zelk_run.expld.dataseg.relro_end = 0;
    }
  else if (zelk_run.expld.dataseg.phase != exp_seg_done && zelk_run.expld.dataseg.phase != exp_seg_adjust)
    {
      zelk_run.expld.result.valid_p = false;
      return;
    }
  new_rel_from_abs (value);
}

// Places the end of the relro area. The result is chosen so that adding the offset to it gives
// relro_end, which in the adjusting state must fall on a page boundary.
void
fold_dataseg_relro_end (const etree_value_type &lhs)
{
  // LHS is the expression, the result the offset (operands exchanged).
  oxel_vma offset = zelk_run.expld.result.value, e = lhs.value;
  // Like the mark in fold_dataseg_align, this and the offset are stored before the phase is
  // tested.
  zelk_run.expld.dataseg.relro = 2;
  zelk_run.expld.dataseg.relro_offset = offset;
  if (zelk_run.expld.phase == lang_first_phase_enum || zelk_run.expld.section != &oxel_abs_section)
    {
      zelk_run.expld.result.valid_p = false;
      return;
    }
  switch (zelk_run.expld.dataseg.phase)
    {
    case exp_seg_align_seen:
      // First sighting: the unrounded end is noted, the state moves on and the expression keeps
      // its own value.
      zelk_run.expld.dataseg.relro_end = offset + e;
      zelk_run.expld.dataseg.phase = exp_seg_relro_seen;
      new_abs (e);
      break;
    case exp_seg_relro_adjust:
      {
        oxel_vma end = offset + e;
        zelk_run.expld.dataseg.relro_end = end;
        oxel_vma page = zelk_run.expld.dataseg.relropagesize;
        // Rounds the end up and takes the offset off again. With e 0x3e18, offset 0x18 and page
        // 0x1000, the end 0x3e30 becomes 0x4000 and the result is 0x3fe8. The masks need a power
        // of two; a page size of 0 skips the rounding.
        if (page != 0 && (end & (page - 1)) != 0)
          {
            end = (end + page - 1) & ~(page - 1);
            zelk_run.expld.dataseg.relro_end = end;
            new_abs (end - offset);
          }
        else
          new_abs (e);
      }
      break;
    case exp_seg_adjust:
    case exp_seg_done:
      new_abs (e);
      break;
    default:
      zelk_run.expld.result.valid_p = false;
      break;
    }
}

// Folds both operands, then combines them. Both are folded whatever the first one gives, so && and
// || do not cut evaluation short, and one invalid operand makes the whole result invalid.
void
fold_binary (etree_type *tree)
{
  // Handled before the operands are folded, because the right operand is a segment name and must
  // not be looked up as a symbol.
  if (tree->type.code == SEGMENT_START)
    {
      fold_segment_start (tree);
      return;
    }
  fold_tree_1 (tree->binary.lhs);
  // A copy is needed because folding the right operand overwrites the shared expld.result.
  etree_value_type lhs = zelk_run.expld.result;
  fold_tree_1 (tree->binary.rhs);
  if (!zelk_run.expld.result.valid_p || !lhs.valid_p)
    {
      zelk_run.expld.result.valid_p = false;
      return;
    }
  int code = (int) tree->type.code;
  if (code == DATA_SEGMENT_ALIGN)
    {
      fold_dataseg_align (lhs);
      return;
    }
  if (code == DATA_SEGMENT_RELRO_END)
    {
      fold_dataseg_relro_end (lhs);
      return;
    }
  if (lhs.section != zelk_run.expld.result.section)
    {
      if (lhs.section != nullptr && zelk_run.expld.result.section != nullptr)
        {
          // Offsets from two different sections have no common base, so both become addresses
          // first: 0x10 in a section at 0x1000 and 0x20 in one at 0x2000 turn into 0x1010 and
          // 0x2020.
          make_abs ();
          lhs.value += lhs.section->vma;
          lhs.section = &oxel_abs_section;
        }
      else if (lhs.section == nullptr)
        lhs.section = zelk_run.expld.result.section;
      else
        zelk_run.expld.result.section = lhs.section;
    }
  oxel_vma l = lhs.value, r = zelk_run.expld.result.value;
  switch (code)
    {
    case '+': zelk_run.expld.result.value = l + r; arith_result_section (lhs); break;
    case '-': zelk_run.expld.result.value = l - r; arith_result_section (lhs); break;
    case '*': zelk_run.expld.result.value = l * r; arith_result_section (lhs); break;
    case '&': zelk_run.expld.result.value = l & r; arith_result_section (lhs); break;
    case '|': zelk_run.expld.result.value = l | r; arith_result_section (lhs); break;
    case '^': zelk_run.expld.result.value = l ^ r; arith_result_section (lhs); break;
    // The count is reduced to 0 to 63, since shifting a 64-bit value by 64 or more is undefined in
    // C++. A shift by 65 therefore acts as a shift by 1.
    case LSHIFT: zelk_run.expld.result.value = l << (r & 63); arith_result_section (lhs); break;
    case RSHIFT: zelk_run.expld.result.value = l >> (r & 63); arith_result_section (lhs); break;
    case '/':
    case '%':
      // In the mark phase addresses are still provisional, so a zero divisor is tolerated there
      // and gives 0; in other phases it is an error.
      if (r == 0)
        {
          if (zelk_run.expld.phase != lang_mark_phase_enum)
            zelk_report (code == '/' ? "%F%P:%pS / by zero\n" : "%F%P:%pS %% by zero\n", tree->binary.rhs);
          zelk_run.expld.result.value = 0;
        }
      else if ((int64_t) r == -1)
        // Signed division by -1 without the overflow of the lowest value.
        zelk_run.expld.result.value = code == '/' ? 0 - l : 0;
      else
        zelk_run.expld.result.value = code == '/' ? (oxel_vma) ((int64_t) l / (int64_t) r)
                                         : (oxel_vma) ((int64_t) l % (int64_t) r);
      arith_result_section (lhs);
      break;
    // Comparisons are unsigned, unlike division, so -1 > 1 is true here. They give 0 or 1 as a
    // plain number without a section.
    case EQ: new_number (l == r); break;
    case NE: new_number (l != r); break;
    case '<': new_number (l < r); break;
    case '>': new_number (l > r); break;
    case LE: new_number (l <= r); break;
    case GE: new_number (l >= r); break;
    case ANDAND: new_number (l != 0 && r != 0); break;
    case OROR: new_number (l != 0 || r != 0); break;
    // The right operand is already in expld.result, so it is replaced just when the left one wins.
    // This comparison is unsigned too.
    case MAX_K: if (l > r) zelk_run.expld.result.value = l; break;
    case MIN_K: if (l < r) zelk_run.expld.result.value = l; break;
    case ALIGN_K: zelk_run.expld.result.value = align_n (l, r); break;
    default:
      ZELK_FAIL ();
    }
}

// Finds or creates a symbol in the link's table. It returns null until both the table and the
// output file exist, a state the callers meet while a script is being read.
oxel_link_hash_entry *
lookup_symbol (const char *name, bool create)
{
  if (zelk_run.link_info.link_table == nullptr || zelk_run.link_info.output_file == nullptr)
    return nullptr;
  return oxel_link_hash_lookup_with_wrapping (zelk_run.link_info.output_file, &zelk_run.link_info, name, create,
                                              true, true);
}

// Returns the table entry for NAME, or null while the table is not set up, as in a run where
// ldexp_init was told object_only.
definedness_entry *
definedness_of (const char *name, bool create)
{
  if (!zelk_run.lang.definedness_ready)
    return nullptr;
  return reinterpret_cast<definedness_entry *> (
    oxel_hash_lookup (&zelk_run.lang.definedness_table, name, create, true));
}

// The value of a symbol named in an expression.
void
fold_symbol (etree_type *tree, const char *name)
{
  // Creates the symbol if need be, so that naming it in a script counts as a reference. fold_name
  // has already marked the result invalid; paths that return without setting a value leave it so.
  oxel_link_hash_entry *h = lookup_symbol (name, true);
  if (h == nullptr)
    {
      if (zelk_run.link_info.link_table != nullptr && zelk_run.expld.phase != lang_first_phase_enum)
        zelk_report ("%F%P: oxel_link_hash_lookup failed: %E\n");
      // An undefined symbol is an error in the final phase, or when '.' depends on it, since the
      // layout cannot go on without a value. The mark phase lets it pass.
      if (zelk_run.expld.phase != lang_mark_phase_enum
          && (zelk_run.expld.phase == lang_final_phase_enum || zelk_run.expld.assigning_to_dot))
        zelk_report ("%F%P:%pS: undefined symbol `%s' referenced in expression\n", tree, name);
      return;
    }
  if (zelk_run.expld.assign_name != nullptr && strcmp (zelk_run.expld.assign_name, name) == 0)
    {
      // An assignment that uses its own symbol waits for the final phase,
      // unless the script gave it an absolute value in this pass.
      definedness_entry *d = definedness_of (name, false);
      if (!((h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
            && h->u.defined.section == &oxel_abs_section && d != nullptr
            && d->iteration == (zelk_run.lang.statement_iteration & 0xff)))
        zelk_run.expld.assign_name = nullptr;
    }
  if (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
    {
      asection *section = h->u.defined.section;
      asection *out = section->output_section;
      if (out != nullptr)
        {
          // The symbol's value is an offset in its input section; adding that section's place in
          // the output section gives an offset from the output section. Value 4 in a piece placed
          // at 0x20 becomes 0x24.
          oxel_vma value = h->u.defined.value + section->offset_in_output;
          if (out == &oxel_abs_section)
            {
              if (zelk_run.expld.section == &oxel_abs_section && !zelk_run.config.sane_expr)
                new_rel (value, &oxel_abs_section);
              else
                new_number (value);
            }
          else
            new_rel (value, out);
        }
      else if (zelk_run.expld.phase <= lang_mark_phase_enum)
        new_rel (h->u.defined.value, section);
      else
        zelk_report ("%X%P:%pS: unresolvable symbol `%s' referenced in expression\n", tree, name);
    }
  else if (zelk_run.expld.phase != lang_mark_phase_enum
           && (zelk_run.expld.phase == lang_final_phase_enum || zelk_run.expld.assigning_to_dot))
    zelk_report ("%F%P:%pS: undefined symbol `%s' referenced in expression\n", tree, name);
  else if (h->kind == LINK_SYM_NEW)
    {
      // A symbol first seen here becomes undefined and goes on the table's undefined list.
      // Changing its kind also keeps later folds from adding it to the list again.
      h->kind = LINK_SYM_UNDEFINED;
      h->u.undefined.file = nullptr;
      oxel_link_append_undefined (zelk_run.link_info.link_table, h);
    }
  // Tracks whether the expression uses exactly one symbol: null means none so far, a pointer means
  // one, and -1 means two or more. assign_symbol copies type information just in the middle case.
  zelk_run.expld.assign_src
    = zelk_run.expld.assign_src == nullptr ? static_cast<void *> (h) : reinterpret_cast<void *> (-1);
}

// Defines DST from the folded result (an assignment or a PROVIDE).
void
assign_symbol (etree_type *tree, const char *dst)
{
  // From now on the PROVIDE has been acted on. Without this change the next fold would find the
  // symbol defined by this very statement and refuse to update it.
  if (tree->type.node_class == etree_provide)
    tree->type.node_class = etree_provided;
  oxel_link_hash_entry *h = lookup_symbol (dst, true);
  if (h == nullptr)
    {
      if (zelk_run.expld.phase == lang_first_phase_enum && zelk_run.link_info.link_table == nullptr)
        return;
      zelk_report ("%F%P:%s: hash creation failed\n", dst);
    }
  // If the expression has no value yet, a symbol nobody has seen gets a provisional 0 in the
  // current section, so that it exists as defined; one that is already known is left untouched.
  if (!zelk_run.expld.result.valid_p)
    {
      if (h->kind != LINK_SYM_NEW)
        return;
      zelk_run.expld.result.valid_p = true;
      zelk_run.expld.result.value = 0;
      zelk_run.expld.result.section = zelk_run.expld.section;
    }
  if (zelk_run.expld.result.section == nullptr)
    zelk_run.expld.result.section = zelk_run.expld.section;
  asection *section = zelk_run.expld.result.section != nullptr ? zelk_run.expld.result.section : &oxel_abs_section;

  // Must be worked out before the symbol is redefined below, because script_def and the old
  // section are overwritten there.
  bool object_defined = (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED) && !h->script_def;
  definedness_entry *d = definedness_of (dst, true);
  if (d == nullptr)
    zelk_report ("%F%P: oxel_hash_lookup failed creating symbol %s\n", dst);
  if (object_defined)
    d->by_object = 1;
  // Marks the symbol as assigned in this pass, which DEFINED and the self-assignment test rely on.
  d->iteration = zelk_run.lang.statement_iteration & 0xff;
  d->final_section = &oxel_abs_section;
  // The value stays absolute for now. ldexp_finalize_syms does the move into this section once the
  // symbols are settled.
  if (zelk_run.expld.phase == lang_final_phase_enum && zelk_run.expld.rel_from_abs)
    d->final_section = lang_section_for_dot ();

  if (object_defined && h->u.defined.section->output_section != nullptr
      && h->u.defined.section->output_section != &oxel_abs_section && zelk_run.link_info.hooks != nullptr)
    {
      // The script is replacing a definition from an object file that is part of the output. The
      // warning flag is forced on for the report and then put back to what it was.
      bool saved = zelk_run.link_extra.warn_multiple_definition;
      zelk_run.link_extra.warn_multiple_definition = true;
      zelk_run.link_info.hooks->multiple_definition (&zelk_run.link_info, h, zelk_run.link_info.output_file, section,
                                                     zelk_run.expld.result.value);
      zelk_run.link_extra.warn_multiple_definition = saved;
    }
  // In the fixed phase symbols no longer change: the definition already in place becomes the
  // result and nothing is written back.
  if (zelk_run.expld.phase == lang_fixed_phase_enum)
    {
      if (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
        {
          zelk_run.expld.result.value = h->u.defined.value;
          zelk_run.expld.result.section = h->u.defined.section;
        }
      return;
    }
  h->kind = LINK_SYM_DEFINED;
  h->u.defined.section = section;
  h->u.defined.value = zelk_run.expld.result.value;
  h->script_def = 1;
  // A line number of 0 marks an assignment that does not come from a script line. Such a symbol
  // can still be redefined by a later PROVIDE.
  if (tree->type.lineno == 0)
    h->linker_def = 1;
  // Not null here, because lookup_symbol gives a symbol just when there is an output file.
  oxel *out = zelk_run.link_info.output_file;
  if (tree->assign.hidden && out->vector->hide_from_dynamic != nullptr)
    out->vector->hide_from_dynamic (out, &zelk_run.link_info, h);
  // With a single source symbol, as in a = b or a = b + 4, the new symbol takes over its type. a =
  // b + c has no single source and takes none.
  if (zelk_run.expld.assign_src != nullptr && zelk_run.expld.assign_src != reinterpret_cast<void *> (-1))
    {
      auto *src = static_cast<oxel_link_hash_entry *> (zelk_run.expld.assign_src);
      if (out->vector->copy_link_symbol_type != nullptr)
        out->vector->copy_link_symbol_type (out, h, src);
      src->ref_regular = 1;
    }
}

// Folds operators that take a name. The result starts out invalid, so a case that returns early
// without setting one means that the value is not known yet.
void
fold_name (etree_type *tree)
{
  zelk_run.expld.result.valid_p = false;
  zelk_run.expld.result.str = nullptr;
  const char *name = tree->name.name;
  switch ((int) tree->type.code)
    {
    case SIZEOF_HEADERS:
      // Set even in the first phase, where the size itself cannot be given, so that the layout
      // knows the script asks for the headers.
      zelk_run.link_extra.sizeof_headers_used = true;
      if (zelk_run.expld.phase == lang_first_phase_enum)
        return;
      if (zelk_run.expld.phase == lang_mark_phase_enum)
        new_number (0);
      else
        {
          int size = zelk_run.link_info.output_file != nullptr
                     ? oxel_headers_size (zelk_run.link_info.output_file, &zelk_run.link_info) : 0;
          new_number ((oxel_vma) (size < 0 ? 0 : size));
        }
      return;
    case DEFINED:
      {
        // Looked up without creating, so that a test for a symbol does not itself add a reference
        // to it.
        oxel_link_hash_entry *h = lookup_symbol (name, false);
        bool defined = false;
        if (h != nullptr
            && (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED || h->kind == LINK_SYM_COMMON))
          {
            defined = true;
            // A symbol set by the script counts as defined just after its assignment has been
            // reached in this pass, or if an object file defined it as well. DEFINED (x) ahead of
            // x = 1 thus gives 0 in every pass, and 1 behind it, when no object defines x.
            if (h->script_def)
              {
                definedness_entry *d = definedness_of (name, false);
                defined = d != nullptr
                          && (d->by_object || d->iteration == (zelk_run.lang.statement_iteration & 0xff));
              }
          }
        new_number (defined ? 1 : 0);
      }
      return;
    case NAME:
      if (name[0] == '.' && name[1] == '\0')
        {
          new_rel_from_abs (zelk_run.expld.dot);
          return;
        }
      fold_symbol (tree, name);
      return;
    case ADDR:
    case LOADADDR:
    case SIZEOF:
    case ALIGNOF:
      {
        if (zelk_run.expld.phase == lang_first_phase_enum)
          return;
        lang_output_section_statement_type *os = nullptr;
        bool next_section = (tree->type.code == SIZEOF || tree->type.code == ALIGNOF)
                            && strcmp (name, "NEXT_SECTION") == 0;
        if (next_section)
          {
            // Starts after the current output section statement and passes over those that have no
            // section or have a negative constraint. If none is left, the head of the list is
            // used.
            os = zelk_run.expld.statement != nullptr ? zelk_run.expld.statement->next : nullptr;
            while (os != nullptr && (os->oxel_section == nullptr || os->constraint < 0))
              os = os->next;
            if (os == nullptr)
              os = zelk_run.lang.os_list_head;
          }
        else
          os = lang_lookup_output_statement (name, 0, 0);
        if (os == nullptr)
          {
            if (zelk_run.expld.phase == lang_final_phase_enum)
              zelk_report ("%F%P:%pS: undefined section `%s' referenced in expression\n", tree, name);
            // A missing section has size and alignment 0, while ADDR and LOADADDR stay invalid
            // until the final phase reports the error.
            if (tree->type.code == SIZEOF || tree->type.code == ALIGNOF)
              new_number (0);
            return;
          }
        if (tree->type.code == ADDR)
          {
            // The address of a section is offset 0 within it, so the result follows the section if
            // its vma changes. It is valid just after this section has been given its vma.
            if (os->processed_vma && os->oxel_section != nullptr)
              new_rel (0, os->oxel_section);
            return;
          }
        if (tree->type.code == LOADADDR)
          {
            if (!os->processed_lma)
              return;
            if (os->load_base == nullptr)
              {
                if (os->oxel_section != nullptr)
                  new_abs (os->oxel_section->lma);
              }
            else
              {
                // The load address may be an expression of its own. It is folded in the present
                // context and then made absolute, so that it does not depend on the section it was
                // written in.
                fold_tree_1 (os->load_base);
                if (zelk_run.expld.result.valid_p)
                  make_abs ();
              }
            return;
          }
        if (os->oxel_section == nullptr)
          {
            new_number (0);
            return;
          }
        if (tree->type.code == SIZEOF)
          {
            // Before the section is laid out in this pass its current size is not final, so the
            // size from before is used instead.
            oxel_size_type size = os->processed_vma ? os->oxel_section->size : os->oxel_section->prior_size;
            unsigned opb = zelk_run.link_info.output_file != nullptr
                           ? oxel_octets_per_unit (zelk_run.link_info.output_file, os->oxel_section) : 1;
            // Sizes are kept in octets, but scripts count in address units: 64 octets on a target
            // with 2 octets per unit give 32.
            new_number (size / (opb == 0 ? 1 : opb));
          }
        else
          new_number ((oxel_vma) 1 << (os->oxel_section->align_log2 & 63));
      }
      return;
    case ORIGIN:
    case LENGTH:
      {
        lang_region_type *region = lang_lookup_region (name, false);
        if (region == nullptr)
          zelk_report ("%F%P:%pS: undefined MEMORY region `%s' referenced in expression\n", tree, name);
        if (tree->type.code == ORIGIN)
          new_rel_from_abs (region->origin);
        else
          new_number (region->length);
      }
      return;
    case CONSTANT:
      if (strcmp (name, "MAXPAGESIZE") == 0)
        new_number (zelk_run.link_info.max_page_size);
      else if (strcmp (name, "COMMONPAGESIZE") == 0)
        new_number (zelk_run.link_info.common_page_size);
      else
        zelk_report ("%F%P:%pS: unknown constant `%s' referenced in expression\n", tree, name);
      return;
    default:
      ZELK_FAIL ();
    }
}

// Handles three cases: moving '.', PROVIDE, and plain symbol assignment. For symbols the source is
// folded with assign_name set, and assign_symbol then stores the result.
void
fold_assignment (etree_type *tree)
{
  const char *dst = tree->assign.dst;
  if (dst[0] == '.' && dst[1] == '\0')
    {
      if (tree->type.node_class == etree_provide)
        zelk_report ("%F%P:%pS can not PROVIDE assignment to location counter\n", tree);
      if (zelk_run.expld.phase == lang_first_phase_enum)
        {
          zelk_run.expld.result.valid_p = false;
          return;
        }
      // While this is set, an undefined symbol in the source is an error in phases other than
      // mark. It is cleared straight after the fold so that later expressions are not held to the
      // same rule.
      zelk_run.expld.assigning_to_dot = true;
      fold_tree_1 (tree->assign.src);
      zelk_run.expld.assigning_to_dot = false;
      if (!zelk_run.expld.result.valid_p || zelk_run.expld.result.section == &oxel_und_section)
        {
          if (zelk_run.expld.phase != lang_mark_phase_enum)
            zelk_report ("%F%P:%pS invalid assignment to location counter\n", tree);
          return;
        }
      if (zelk_run.expld.dotp == nullptr)
        zelk_report ("%F%P:%pS assignment to location counter invalid outside of SECTIONS\n", tree);
      // After allocation, '.' is set just by statements outside output sections; an assignment
      // inside one still has its operand folded and checked but no longer moves '.'.
      if (zelk_run.expld.phase <= lang_allocating_phase_enum || zelk_run.expld.section == &oxel_abs_section)
        {
          oxel_vma nextdot = zelk_run.expld.result.value;
          // A section offset or a plain number must become an address before it can replace '.'.
          // Inside a section at 0x1000, the statement . = 0x10 gives 0x1010.
          if (zelk_run.expld.result.section != nullptr)
            nextdot += zelk_run.expld.result.section->vma;
          else if (zelk_run.expld.section != nullptr)
            nextdot += zelk_run.expld.section->vma;
          // Moving backwards is refused inside an output section, where it would run over contents
          // already placed; outside one it is allowed.
          if (nextdot < zelk_run.expld.dot && zelk_run.expld.section != &oxel_abs_section)
            zelk_report ("%F%P:%pS cannot move location counter backwards (from %V to %V)\n", tree, zelk_run.expld.dot,
                         nextdot);
          else
            {
              // Both copies are updated: expld.dot for the rest of this expression, and the
              // caller's variable, which is how the new position gets out.
              zelk_run.expld.dot = nextdot;
              *zelk_run.expld.dotp = nextdot;
            }
        }
      return;
    }
  if (tree->type.node_class == etree_provide)
    {
      // A PROVIDE defines only what something refers to (also weakly) and
      // nothing has defined, or what the linker itself defined.
      oxel_link_hash_entry *h = lookup_symbol (dst, false);
      if (h == nullptr
          || !(h->kind == LINK_SYM_NEW || h->kind == LINK_SYM_UNDEFINED || h->kind == LINK_SYM_WEAK_UNDEFINED
               || h->linker_def))
        {
          zelk_run.expld.result.valid_p = false;
          return;
        }
    }
  zelk_run.expld.assign_name = dst;
  zelk_run.expld.assign_src = nullptr;
  fold_tree_1 (tree->assign.src);
  // assign_name still being set means that the source did not depend on the symbol's own earlier
  // value, so the symbol may be defined in any phase. Otherwise this waits for the final one.
  if (zelk_run.expld.phase >= lang_final_phase_enum || zelk_run.expld.assign_name != nullptr)
    assign_symbol (tree, dst);
  zelk_run.expld.assign_name = nullptr;
}

// Dispatches on the node class and leaves the outcome in expld.result, overwriting what was there.
// Callers that need an earlier result must copy it first, as fold_binary does.
void
fold_tree_1 (etree_type *tree)
{
  if (tree == nullptr)
    {
      // An absent tree gives a zeroed result, which is also an invalid one.
      memset (&zelk_run.expld.result, 0, sizeof zelk_run.expld.result);
      return;
    }
  switch (tree->type.node_class)
    {
    case etree_value:
      zelk_run.expld.result.valid_p = true;
      zelk_run.expld.result.value = tree->value.value;
      // The digits of a literal travel along with its value, because exp_get_fill needs them to
      // know how many bytes were written.
      zelk_run.expld.result.str = tree->value.str;
      zelk_run.expld.result.section
        = (zelk_run.expld.section != &oxel_abs_section || zelk_run.config.sane_expr) ? nullptr : &oxel_abs_section;
      break;
    case etree_rel:
      // Valid just once the input section has been placed in an output section; the result is then
      // an offset in that output section.
      if (zelk_run.expld.phase != lang_first_phase_enum && tree->rel.section->output_section != nullptr)
        new_rel (tree->rel.value + tree->rel.section->offset_in_output, tree->rel.section->output_section);
      else
        memset (&zelk_run.expld.result, 0, sizeof zelk_run.expld.result);
      break;
    case etree_assert:
      fold_tree_1 (tree->assert_s.child);
      // Tested in the final phase alone, since earlier values may still change. The operand's
      // value stays as the result, so an assertion can be used as an expression.
      if (zelk_run.expld.phase == lang_final_phase_enum && zelk_run.expld.result.valid_p
          && zelk_run.expld.result.value == 0)
        zelk_report ("%X%P: %s\n", tree->assert_s.message);
      break;
    case etree_unary:
      fold_unary (tree);
      break;
    case etree_binary:
      fold_binary (tree);
      break;
    case etree_trinary:
      {
        // Symbols used in the condition do not count as sources of the assignment: a = DEFINED (b)
        // ? b : 0 takes its type from b alone.
        void *saved = zelk_run.expld.assign_src;
        fold_tree_1 (tree->trinary.cond);
        zelk_run.expld.assign_src = saved;
        if (zelk_run.expld.result.valid_p)
          fold_tree_1 (zelk_run.expld.result.value != 0 ? tree->trinary.lhs : tree->trinary.rhs);
      }
      break;
    case etree_assign:
    case etree_provide:
    case etree_provided:
      fold_assignment (tree);
      break;
    case etree_name:
      fold_name (tree);
      break;
    default:
      ZELK_FAIL ();
    }
}

// Folds NODE, built on the stack, when its operands are all values and the
// operator does not depend on the link; a valid result reuses INTO, a value
// node of the operands that nothing else refers to.
etree_type *
fold_now (etree_type *node, etree_type *into)
{
  // The whole folding state is set aside, so building a constant does not disturb an expression or
  // data segment that is being worked on.
  ldexp_control saved = zelk_run.expld;
  zelk_run.expld.dotp = nullptr;
  zelk_run.expld.section = &oxel_abs_section;
  zelk_run.expld.assigning_to_dot = false;
  fold_tree_1 (node);
  etree_value_type r = zelk_run.expld.result;
  lang_phase_type phase = zelk_run.expld.phase;
  zelk_run.expld = saved;
  zelk_run.expld.phase = phase;
  // Null tells the constructor to build an ordinary node instead. INTO has not been changed at
  // that point.
  if (!r.valid_p)
    return nullptr;
  into->value.value = r.value;
  into->value.str = nullptr;
  into->type.filename = node->type.filename;
  into->type.lineno = node->type.lineno;
  return into;
}
}

etree_type *
exp_intop (oxel_vma value)
{
  etree_type *n = new_node (INT, etree_value, sizeof (etree_type));
  n->value.value = value;
  return n;
}

// STR keeps the literal's digits, including leading zeros that VALUE loses. The pointer is stored
// without copying the text, so the string must live as long as the node.
etree_type *
exp_bigintop (oxel_vma value, const char *str)
{
  etree_type *n = exp_intop (value);
  n->value.str = str;
  return n;
}

// A value given as an offset in an input section. It is resolved to an output section at folding
// time, so the node can be made before the section is placed.
etree_type *
exp_relop (asection *section, oxel_vma value)
{
  etree_type *n = new_node (REL, etree_rel, sizeof (etree_type));
  n->rel.section = section;
  n->rel.value = value;
  return n;
}

// Tries the operation at once and makes a pool node just when that is not possible. For 4 + 8 the
// left operand's node is changed to 12 and returned, so the caller must not use LHS or RHS again
// after the call.
etree_type *
exp_binop (int code, etree_type *lhs, etree_type *rhs)
{
  // Built on the stack so that a successful fold costs no pool memory. Nothing may keep its
  // address after this function returns.
  etree_type tmp {};
  tmp.type = { (uint32_t) code, lhs->type.lineno, lhs->type.filename, etree_binary, 1 };
  tmp.binary.lhs = lhs;
  tmp.binary.rhs = rhs;
  if (lhs->type.node_class == etree_value && rhs->type.node_class == etree_value && !link_dependent_binop (code)
      && code != SEGMENT_START)
    if (etree_type *v = fold_now (&tmp, lhs))
      {
        // The right operand was made just now for this fold.
        lang_pool_free_last (rhs, sizeof (etree_type));
        return v;
      }
  etree_type *n = new_node ((uint32_t) code, etree_binary, sizeof (etree_type));
  n->type = tmp.type;
  n->binary = tmp.binary;
  set_depth (n, { lhs, rhs });
  return n;
}

// Folded at once when the condition and both arms are values: 1 ? 2 : 3 turns the condition's node
// into 2 and returns it. The nodes of the arms stay in the pool unused.
etree_type *
exp_trinop (int code, etree_type *cond, etree_type *lhs, etree_type *rhs)
{
  etree_type tmp {};
  tmp.type = { (uint32_t) code, cond->type.lineno, cond->type.filename, etree_trinary, 1 };
  tmp.trinary.cond = cond;
  tmp.trinary.lhs = lhs;
  tmp.trinary.rhs = rhs;
  if (cond->type.node_class == etree_value && lhs->type.node_class == etree_value
      && rhs->type.node_class == etree_value)
    if (etree_type *v = fold_now (&tmp, cond))
      return v;
  etree_type *n = new_node ((uint32_t) code, etree_trinary, sizeof (etree_type));
  n->type = tmp.type;
  n->trinary = tmp.trinary;
  set_depth (n, { cond, lhs, rhs });
  return n;
}

// Like exp_binop for one operand; a folded constant reuses the child's own node.
etree_type *
exp_unop (int code, etree_type *child)
{
  etree_type tmp {};
  tmp.type = { (uint32_t) code, child->type.lineno, child->type.filename, etree_unary, 1 };
  tmp.unary.child = child;
  if (child->type.node_class == etree_value && !link_dependent_unop (code))
    if (etree_type *v = fold_now (&tmp, child))
      return v;
  etree_type *n = new_node ((uint32_t) code, etree_unary, sizeof (etree_type));
  n->type = tmp.type;
  n->unary = tmp.unary;
  set_depth (n, { child });
  return n;
}

etree_type *
exp_nameop (int code, const char *name)
{
  etree_type *n = new_node ((uint32_t) code, etree_name, sizeof (etree_type));
  n->name.name = name;
  return n;
}

namespace
{
// Shared by assignments and PROVIDE. The position comes from the source expression rather than the
// reader, and a line of 0 there makes assign_symbol mark the symbol as defined by the linker.
etree_type *
make_assign (uint32_t node_class, const char *dst, etree_type *src, bool hidden)
{
  etree_type *n = new_node ('=', node_class, sizeof (etree_type));
  n->type.filename = src->type.filename;
  n->type.lineno = src->type.lineno;
  n->assign.dst = dst;
  n->assign.src = src;
  n->assign.hidden = hidden;
  set_depth (n, { src });
  return n;
}
}

etree_type *
exp_assign (const char *dst, etree_type *src, bool hidden)
{
  return make_assign (etree_assign, dst, src, hidden);
}

etree_type *
exp_provide (const char *dst, etree_type *src, bool hidden)
{
  return make_assign (etree_provide, dst, src, hidden);
}

etree_type *
exp_assert (etree_type *expr, const char *message)
{
  etree_type *n = new_node ('!', etree_assert, sizeof (etree_type));
  n->type.filename = expr->type.filename;
  n->type.lineno = expr->type.lineno;
  n->assert_s.child = expr;
  n->assert_s.message = message;
  set_depth (n, { expr });
  return n;
}

// Entry point for folding at a given place in the layout. '.' is read from DOTP and an assignment
// to it is written back there; CURRENT_SECTION decides what results are relative to. The outcome
// is left in expld.result.
void
exp_fold_tree (etree_type *tree, lang_output_section_statement_type *os, asection *current_section,
               oxel_vma *dotp)
{
  zelk_run.expld.rel_from_abs = false;
  zelk_run.expld.dot = dotp != nullptr ? *dotp : 0;
  zelk_run.expld.dotp = dotp;
  zelk_run.expld.section = current_section;
  zelk_run.expld.statement = os;
  fold_tree_1 (tree);
}

// For expressions outside the layout: '.' reads as 0, and the null dotp makes an assignment to it
// an error.
void
exp_fold_tree_no_dot (etree_type *tree, lang_output_section_statement_type *os)
{
  zelk_run.expld.rel_from_abs = false;
  zelk_run.expld.dot = 0;
  zelk_run.expld.dotp = nullptr;
  zelk_run.expld.section = &oxel_abs_section;
  zelk_run.expld.statement = os;
  fold_tree_1 (tree);
}

namespace
{
// Common start of the exp_get functions below. On true the value is in expld.result. A null
// PURPOSE, or the mark phase, makes a failure silent, and the caller then falls back on its
// default.
bool
fold_for_getter (etree_type *tree, lang_output_section_statement_type *os, const char *purpose)
{
  exp_fold_tree_no_dot (tree, os);
  if (zelk_run.expld.result.valid_p)
    return true;
  if (purpose != nullptr && zelk_run.expld.phase != lang_mark_phase_enum)
    zelk_report ("%F%P:%pS: nonconstant expression for %s\n", tree, purpose);
  return false;
}
}

oxel_vma
exp_get_vma (etree_type *tree, lang_output_section_statement_type *os, oxel_vma def, const char *purpose)
{
  if (tree == nullptr)
    return def;
  return fold_for_getter (tree, os, purpose) ? zelk_run.expld.result.value : def;
}

// Returns the smallest n for which 2 to the n is at least the value: 4096 gives 12, 4097 gives 13,
// and 0 and 1 give 0. It returns -1 when there is no usable value, including one with all bits
// set.
int
exp_get_power (etree_type *tree, lang_output_section_statement_type *os, const char *purpose)
{
  if (tree == nullptr || !fold_for_getter (tree, os, purpose))
    return -1;
  oxel_vma v = zelk_run.expld.result.value;
  if (v == ~(oxel_vma) 0)
    return -1;
  int n = 0;
  // Testing n first keeps the shift below 64; a value above 2 to the 63 ends the loop with n at
  // 64.
  while (n < 64 && ((oxel_vma) 1 << n) < v)
    n++;
  return n;
}

// Builds the fill pattern. A literal that still has its digits gives as many bytes as were
// written; another value gives four. The result is either DEF itself or a newly allocated block.
fill_type *
exp_get_fill (etree_type *tree, fill_type *def, const char *purpose)
{
  if (tree == nullptr || !fold_for_getter (tree, nullptr, purpose))
    return def;
  const char *str = zelk_run.expld.result.str;
  fill_type *fill;
  if (str != nullptr && *str != '\0')
    {
      size_t len = strlen (str);
      // Two digits make a byte, with an odd one rounding up: "abc" needs 2 bytes, and "00000090"
      // gives 4 where its value alone would fit in one.
      size_t bytes = (len + 1) / 2;
      fill = static_cast<fill_type *> (xmem_alloc (sizeof (fill_type) + bytes));
      fill->size = (uint32_t) bytes;
      // Setting bit 0x20 turns a capital letter into its small form, so 'F' and 'f' both give 15.
      // The digits are not checked here, so the string must hold nothing but hex digits.
      auto hex = [] (char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      size_t i = 0, o = 0;
      // An odd leading digit fills a byte by itself, as if a zero stood before it: "abc" becomes
      // 0x0a 0xbc.
      if (len % 2 != 0)
        fill->data[o++] = (unsigned char) hex (str[i++]);
      for (; i < len; i += 2)
        fill->data[o++] = (unsigned char) (hex (str[i]) << 4 | hex (str[i + 1]));
    }
  else
    {
      fill = static_cast<fill_type *> (xmem_alloc (sizeof (fill_type) + 4));
      fill->size = 4;
      oxel_vma v = zelk_run.expld.result.value;
      // The low 32 bits are stored with the highest byte first, whatever the byte order of the
      // target: 0x90 becomes 00 00 00 90. Higher bits are dropped.
      fill->data[0] = (unsigned char) (v >> 24);
      fill->data[1] = (unsigned char) (v >> 16);
      fill->data[2] = (unsigned char) (v >> 8);
      fill->data[3] = (unsigned char) v;
    }
  return fill;
}

// Unlike exp_get_vma, this adds the vma of the result's section, so an offset in a section comes
// back as an address.
oxel_vma
exp_get_abs_int (etree_type *tree, int def, const char *purpose)
{
  if (tree == nullptr || !fold_for_getter (tree, nullptr, purpose))
    return (oxel_vma) def;
  oxel_vma v = zelk_run.expld.result.value;
  if (zelk_run.expld.result.section != nullptr)
    v += zelk_run.expld.result.section->vma;
  return v;
}

const char *
exp_token_spelling (int code)
{
  for (const auto &t : token_table)
    if (t.code == code)
      return t.name;
  return nullptr;
}

namespace
{
FILE *
print_stream ()
{
  return zelk_run.config.map_file != nullptr ? zelk_run.config.map_file : stderr;
}

// Writes an operator, with blanks around it when it stands between two operands. Codes missing
// from the table are taken as characters up to 126 and shown as numbers above that.
void
print_token (FILE *f, int code, bool infix)
{
  if (code == INT)
    {
      fputs ("int", f);
      return;
    }
  const char *s = exp_token_spelling (code);
  if (s != nullptr)
    fprintf (f, infix ? " %s " : "%s", s);
  else if (code > 126)
    fprintf (f, "<code %d>", code);
  else
    fprintf (f, infix ? " %c " : "%c", code);
}
}

// Writes a tree in script form to the map file, or to stderr when there is none. It prints the
// tree as built, so constants folded by the constructors appear as their result.
void
exp_print_tree (etree_type *tree)
{
  FILE *f = print_stream ();
  if (tree == nullptr)
    {
      fputs ("NULL TREE\n", f);
      return;
    }
  switch (tree->type.node_class)
    {
    case etree_value:
      zelk_print_to_stream (f, "0x%v", tree->value.value);
      return;
    case etree_rel:
      if (tree->rel.section->owner != nullptr)
        zelk_print_to_stream (f, "%pB:", tree->rel.section->owner);
      zelk_print_to_stream (f, "%s+0x%v", tree->rel.section->name, tree->rel.value);
      return;
    case etree_assign:
      fputs (tree->assign.dst, f);
      fputs (" = ", f);
      exp_print_tree (tree->assign.src);
      return;
    case etree_provide:
    case etree_provided:
      fprintf (f, "PROVIDE (%s = ", tree->assign.dst);
      exp_print_tree (tree->assign.src);
      fputc (')', f);
      return;
    case etree_binary:
      if (tree->type.code == SEGMENT_START)
        {
          // The script order is name first, then default, while the tree holds the default on the
          // left.
          fprintf (f, "SEGMENT_START (\"%s\", ", tree->binary.rhs->name.name);
          exp_print_tree (tree->binary.lhs);
          fputc (')', f);
          return;
        }
      if (tree->type.code == ALIGN_K || tree->type.code == DATA_SEGMENT_ALIGN
          || tree->type.code == DATA_SEGMENT_RELRO_END || tree->type.code == MAX_K || tree->type.code == MIN_K)
        {
          print_token (f, (int) tree->type.code, false);
          fputs (" (", f);
          exp_print_tree (tree->binary.lhs);
          fputs (", ", f);
          exp_print_tree (tree->binary.rhs);
          fputc (')', f);
          return;
        }
      // Parentheses go around each infix operation, so the grouping of the tree is visible without
      // knowing operator precedence.
      fputc ('(', f);
      exp_print_tree (tree->binary.lhs);
      print_token (f, (int) tree->type.code, true);
      exp_print_tree (tree->binary.rhs);
      fputc (')', f);
      return;
    case etree_trinary:
      exp_print_tree (tree->trinary.cond);
      fputc ('?', f);
      exp_print_tree (tree->trinary.lhs);
      fputc (':', f);
      exp_print_tree (tree->trinary.rhs);
      return;
    case etree_unary:
      print_token (f, (int) tree->type.code, false);
      if (tree->unary.child != nullptr)
        {
          fputs (" (", f);
          exp_print_tree (tree->unary.child);
          fputc (')', f);
        }
      return;
    case etree_assert:
      fputs ("ASSERT (", f);
      exp_print_tree (tree->assert_s.child);
      fprintf (f, ", %s)", tree->assert_s.message);
      return;
    case etree_name:
      if (tree->type.code == NAME)
        fputs (tree->name.name, f);
      else
        {
          print_token (f, (int) tree->type.code, false);
          // SIZEOF_HEADERS and the like may have no name, in which case the keyword is printed
          // alone.
          if (tree->name.name != nullptr)
            fprintf (f, " (%s)", tree->name.name);
        }
      return;
    default:
      ZELK_FAIL ();
    }
}

// Must run before assignments are folded, since they need the definedness table. With object_only
// there is no table, and definedness_of returns null throughout.
void
ldexp_init (bool object_only)
{
  if (object_only)
    return;
  if (!oxel_hash_table_init_sized (&zelk_run.lang.definedness_table, definedness_newfunc,
                                   sizeof (definedness_entry), 13))
    zelk_report ("%F%P: can not create hash table: %E\n");
  zelk_run.lang.definedness_ready = true;
  zelk_run.expld.phase = lang_first_phase_enum;
}

namespace
{
bool
move_to_final_section (oxel_hash_entry *entry, void *)
{
  auto *d = reinterpret_cast<definedness_entry *> (entry);
  if (d->final_section == nullptr || d->final_section == &oxel_abs_section)
    return true;
  // The link symbol is looked up again by name, because the entry does not point to it and the
  // symbol may have changed since the assignment.
  oxel_link_hash_entry *h = lookup_symbol (entry->string, false);
  if (h != nullptr && (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
      && h->u.defined.section == &oxel_abs_section)
    {
      // The address stays the same while its form changes: 0x1010 absolute, with a final section
      // at 0x1000, becomes 0x10 in that section. Testing for the absolute section above prevents a
      // second subtraction if this runs again.
      h->u.defined.value -= d->final_section->vma;
      h->u.defined.section = d->final_section;
    }
  return true;
}
}

// To be called once final values are assigned and section addresses are settled, since the offsets
// are taken from the vma each section has at this moment.
void
ldexp_finalize_syms ()
{
  if (zelk_run.lang.definedness_ready)
    oxel_hash_walk (&zelk_run.lang.definedness_table, move_to_final_section, nullptr);
}

// Releases the table. Clearing the ready flag makes a second call harmless and turns later lookups
// into null results instead of uses of a destroyed table.
void
ldexp_finish (bool object_only)
{
  if (object_only || !zelk_run.lang.definedness_ready)
    return;
  oxel_hash_table_destroy (&zelk_run.lang.definedness_table);
  zelk_run.lang.definedness_ready = false;
}
