// DWARF line information: every instruction may get a line entry (its
// address and source position), from the compiler's .file/.loc directives or,
// with -g, from the assembly source itself. At the end of assembly the
// entries become the line-number program of .debug_line (and the strings of
// .debug_line_str for DWARF 5). Address advances between frags stay
// relaxable frags (kind fk_dwarf_line) until the addresses are known.
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "xmem.h"

// One future row of the line table: LABEL gives the address, LOC the source position and flags.
struct line_entry
{
  line_entry *next;
  // The entry before this one in the same subsection, used to compute views. write_line_section
  // later joins the subsections and links their first entries back as well.
  line_entry *previous;
  symbolS *label;
  line_location loc;
};

// The entries of one subsection in the order they were made. Subsections can alternate in the
// source but are laid out by number, so one list per section would not follow the addresses.
struct line_subseg
{
  line_subseg *next;
  subsegT subseg;
  line_entry *head;
  // The link through which the next entry is stored: HEAD while the list is empty, otherwise the
  // NEXT field of LAST.
  line_entry **ptail;
  line_entry *last;
};

struct line_seg
{
  line_seg *next;
  segT seg;
  line_subseg *head;
  // Both labels stay null until dwarf2_finish sets them, for sections that have entries.
  symbolS *text_start;
  symbolS *text_end;
};

namespace
{

enum : unsigned
{
  LOC_IS_STMT = 1u << 0,
  LOC_BASIC_BLOCK = 1u << 1,
  LOC_PROLOGUE_END = 1u << 2,
  LOC_EPILOGUE_BEGIN = 1u << 3,
};

// Marks an entry made from the assembly source, whose file is known by name alone.
// number_generated_files must replace it with a table number before the rows are written.
constexpr unsigned FILE_UNNUMBERED = 0xffffffffu;
// Passed in place of a line delta, it asks encode_step for the end of a sequence instead of a row.
constexpr offsetT END_SEQUENCE = 0x7fffffff;
// Special opcodes cover line deltas from LINE_BASE to LINE_BASE + LINE_RANGE - 1, here -5 to 8.
// The header is written from the same constants, so reader and encoder agree.
constexpr int LINE_BASE = -5;
constexpr int LINE_RANGE = 14;
constexpr unsigned MAX_FILE_NUMBER = 0x7ffffdf;


bool
generating ()
{
  return tessa_run.settings.debug_format == 5;
}

// Opcodes 10, 11 and 12, used for prologue end, epilogue begin and isa, are standard opcodes from
// version 3 on; in version 2 these numbers are special opcodes. Header and encode_step both ask
// here, and relaxation asks again later, so the level must not change once the line section is
// begun.
unsigned
opcode_base ()
{
  return tessa_run.lines.dwarf_level == 2 ? 10 : 13;
}

// A level is raised but not lowered, so a later construct that needs less cannot undo an earlier
// one that needs version 3 or 5.
void
raise_level (int level)
{
  if (tessa_run.lines.dwarf_level < level)
    tessa_run.lines.dwarf_level = level;
}

line_subseg *
subseg_lines (segT section, subsegT subsection)
{
  // The section's record hangs off its segment info and is created on first use. New records are
  // appended through last_seg, so sections are written in the order in which they first got a line
  // entry.
  segment_info_type *info = seg_info (section);
  auto *seg = static_cast<line_seg *> (info->line_state);
  if (seg == nullptr)
    {
      seg = static_cast<line_seg *> (notes_calloc (1, sizeof (line_seg)));
      seg->seg = section;
      *tessa_run.lines.last_seg = seg;
      tessa_run.lines.last_seg = &seg->next;
      info->line_state = seg;
    }
  // The list stays sorted by subsection number, because write_line_section joins the lists in this
  // order and the rows must follow rising addresses. With 0 and 2 present, a search for 1 stops at
  // the link to 2 and inserts there.
  line_subseg **link = &seg->head;
  while (*link != nullptr && (*link)->subseg < subsection)
    link = &(*link)->next;
  if (*link == nullptr || (*link)->subseg != subsection)
    {
      auto *ss = static_cast<line_subseg *> (notes_calloc (1, sizeof (line_subseg)));
      ss->subseg = subsection;
      ss->ptail = &ss->head;
      ss->next = *link;
      *link = ss;
    }
  return *link;
}

// The address comparison of two labels when it is known now: 1 when E
// lies after P, 0 when not, -1 when unknown.
int
label_after (symbolS *e, symbolS *p)
{
  fragS *ef, *pf;
  valueT ev, pv;
  symbol_get_frag_and_value (e, &ef, &ev);
  symbol_get_frag_and_value (p, &pf, &pv);
  if (ef == pf)
    return ev > pv ? 1 : 0;
  // DISTANCE runs from the start of P's frag to the start of E's. With P at offset 8 and E at
  // offset 0 of a frag 8 bytes further on, 0 + 8 is not greater than 8, so both are at one address
  // and the answer is 0.
  offsetT distance;
  if (frag_distance_fixed (pf, ef, &distance))
    return static_cast<offsetT> (ev) + distance > static_cast<offsetT> (pv) ? 1 : 0;
  return -1;
}

symbolS *
expression_symbol (operatorT op, symbolS *left, symbolS *right, offsetT addend)
{
  expressionS e{};
  e.op = op;
  e.left_symbol = left;
  e.right_symbol = right;
  e.addend = addend;
  return symbol_for_expression (&e);
}

// view_expression and view_value call each other: a view may need the one before it, which is then
// created too. The recursion runs back along the PREVIOUS links until a view needs no predecessor.
symbolS *view_value (line_entry *entry);

// The view number of ENTRY as an expression: 0 when its address lies
// after the previous entry's, else the previous view plus one.
symbolS *
view_expression (line_entry *entry)
{
  line_entry *p = entry->previous;
  if (p == nullptr || entry->loc.view == tessa_run.lines.force_reset_view)
    return expr_constant_symbol (0);
  int after = label_after (entry->label, p->label);
  if (after == 1)
    return expr_constant_symbol (0);
  symbolS *previous = view_value (p);
  symbolS *plus_one = expression_symbol (operatorT::symbol, previous, nullptr, 1);
  if (after == 0)
    return plus_one;
  // The order of the two labels is open until layout, so the choice goes into the expression: !(E
  // > P) * (previous + 1). With a previous view of 2 this gives 1 * 3 = 3 at the same address and
  // 0 * 3 = 0 after an advance.
  symbolS *greater = expression_symbol (operatorT::gt, entry->label, p->label, 0);
  symbolS *reset = expression_symbol (operatorT::logical_not, greater, nullptr, 0);
  return expression_symbol (operatorT::multiply, reset, plus_one, 0);
}

// The symbol holding ENTRY's view, defined when it was not yet.
symbolS *
view_value (line_entry *entry)
{
  // Returning a defined view as it is ends the recursion and keeps a named view from being defined
  // twice.
  if (entry->loc.view != nullptr && symbol_is_defined (entry->loc.view))
    return entry->loc.view;
  symbolS *value = view_expression (entry);
  if (entry->loc.view == nullptr)
    entry->loc.view = value;
  else
    {
      // The .loc named this symbol, and other code may already refer to it, so the value is stored
      // into the symbol itself instead of putting another in its place.
      symbolS *view = entry->loc.view;
      expressionS e{};
      e.op = operatorT::symbol;
      e.left_symbol = value;
      symbol_store_value_expr (view, &e);
      S_SET_SEGMENT (view, tessa_run.layout.expr_section);
      symbol_store_frag (view, &tessa_run.layout.zero_address_frag);
    }
  return entry->loc.view;
}

// A .loc that names a view: a view symbol that is already a number asserts
// that number (only 0 can be asserted).
void
settle_view (line_entry *entry)
{
  symbolS *view = entry->loc.view;
  // A forced reset and the first entry of a subsection need no comparison with an earlier address.
  // What may be left to do is to define a view that was given by name.
  if (view == tessa_run.lines.force_reset_view || entry->previous == nullptr)
    {
      if (!symbol_is_defined (view) && view != tessa_run.lines.force_reset_view)
        view_value (entry);
      return;
    }
  if (symbol_section_of (view) == tessa_run.layout.absolute_section)
    {
      // The assertion holds exactly when the address advanced.
      int after = label_after (entry->label, entry->previous->label);
      // Equal addresses are an error at once. An order not yet known is queued, and
      // dwarf2dbg_final_check compares the two labels when addresses are final.
      if (after == 0)
        tessa_error ("view number mismatch");
      else if (after < 0)
        tessa_run.lines.deferred_views.emplace_back (entry->label, entry->previous->label);
      return;
    }
  view_value (entry);
}

// A .loc for line 0 is kept: the compiler marks code that belongs to no
// source line that way, and dropping the row would give the code to the
// line before it.
void
add_entry (symbolS *label, const line_location &loc)
{
  if (loc.line == 0 && loc.file == FILE_UNNUMBERED)
    return;
  if (loc.file == 0)
    raise_level (5);
  // Rows are kept for loaded code sections. Elsewhere a numbered entry draws a warning, while one
  // made from the assembly source is dropped without a message.
  if ((tessa_run.layout.now_seg->flags & (ALLOC | LOAD | CODE)) != (ALLOC | LOAD | CODE))
    {
      if (loc.file != FILE_UNNUMBERED)
        tessa_warning ("dwarf line number information for %s ignored", tessa_run.layout.now_seg->name);
      return;
    }
  line_subseg *ss = subseg_lines (tessa_run.layout.now_seg, tessa_run.layout.now_subseg);
  auto *entry = static_cast<line_entry *> (notes_calloc (1, sizeof (line_entry)));
  entry->label = label;
  entry->loc = loc;
  // PREVIOUS has to be set before settle_view runs, since that compares the new label with the one
  // before.
  entry->previous = ss->last;
  *ss->ptail = entry;
  ss->ptail = &entry->next;
  ss->last = entry;
  if (loc.view != nullptr)
    settle_view (entry);
}

void
make_entry_here (const line_location &loc, offsetT back)
{
  if (loc.line == 0 && loc.file == FILE_UNNUMBERED)
    return;
  if (loc.file == FILE_UNNUMBERED)
    {
      // A run of instructions from one assembly line gives one row. Just the last file and line
      // are remembered, so coming back to an earlier line makes a new row.
      if (tessa_run.lines.last_generated_file != nullptr && loc.line == tessa_run.lines.last_generated_line
          && strcmp (tessa_run.lines.last_generated_file, loc.file_name) == 0)
        return;
      tessa_run.lines.last_generated_file = loc.file_name;
      tessa_run.lines.last_generated_line = loc.line;
    }
  // BACK moves the label from the end of an instruction to its first byte: at frag offset 12, a
  // 4-byte instruction gets its label at 8. The instruction must therefore lie wholly in the
  // current frag.
  symbolS *label = temp_symbol_at (tessa_run.layout.now_seg, tessa_run.layout.frag_now, frag_now_offset () - static_cast<addressT> (back));
  add_entry (label, loc);
}

// Splits PATH into a directory index and the file's own name.
unsigned
directory_index (const std::string &dir)
{
  // The search starts at 1 because index 0 is kept for the compilation directory. The first
  // directory added to an empty table therefore gets index 1, behind an empty placeholder.
  for (size_t i = 1; i < tessa_run.lines.dirs.size (); ++i)
    if (tessa_run.lines.dirs[i] == dir)
      return static_cast<unsigned> (i);
  if (tessa_run.lines.dirs.empty ())
    tessa_run.lines.dirs.emplace_back ();
  tessa_run.lines.dirs.push_back (dir);
  return static_cast<unsigned> (tessa_run.lines.dirs.size () - 1);
}

std::string
file_path (const file_entry &f)
{
  // Directory 0 is not prefixed, so a file there is known by its name alone.
  if (f.dir == 0 || f.dir >= tessa_run.lines.dirs.size () || tessa_run.lines.dirs[f.dir].empty ())
    return f.name;
  return tessa_run.lines.dirs[f.dir] + "/" + f.name;
}

void
fill_slot (unsigned number, const char *dir, const char *name, const unsigned char *md5)
{
  file_entry entry;
  std::string path = name;
  if (dir != nullptr)
    {
      entry.name = path;
      entry.dir = *dir != '\0' ? directory_index (dir) : 0;
      // The directory of file 0 becomes entry 0 of the directory table. Without this, that entry
      // stays empty and is written out as the compilation directory.
      if (number == 0 && *dir != '\0')
        {
          if (tessa_run.lines.dirs.empty ())
            tessa_run.lines.dirs.emplace_back ();
          tessa_run.lines.dirs[0] = dir;
          entry.dir = 0;
        }
    }
  else
    {
      // Without DIR the directory is split off at the last slash: "src/a.s" becomes directory
      // "src" and name "a.s". "/a.s" stays whole, because its slash is the first character.
      size_t slash = path.rfind ('/');
      if (slash != std::string::npos && slash != 0)
        {
          entry.name = path.substr (slash + 1);
          entry.dir = directory_index (path.substr (0, slash));
        }
      else
        entry.name = path;
    }
  if (md5 != nullptr)
    {
      memcpy (entry.md5, md5, 16);
      entry.has_md5 = true;
    }
  tessa_run.lines.files[number] = entry;
}

// Whether slot NUMBER already holds the file given as DIR (or null) and
// NAME; a slot without a directory may take the given one.
bool
slot_accepts (file_entry &slot, const char *dir, const char *name, const unsigned char *md5)
{
  // Digests are compared when the new .file gives one; a repeat without a digest still matches a
  // slot that has one.
  if (md5 != nullptr && (!slot.has_md5 || memcmp (slot.md5, md5, 16) != 0))
    return false;
  std::string slot_dir = slot.dir < tessa_run.lines.dirs.size () ? tessa_run.lines.dirs[slot.dir] : std::string ();
  if (dir != nullptr)
    {
      if (slot.name != name)
        return false;
      // The slot has no directory yet, so it adopts the one given now, and later .file statements
      // are compared with that. This changes SLOT even though the caller is asking a question.
      if (slot_dir.empty ())
        {
          if (*dir != '\0')
            slot.dir = directory_index (dir);
          return true;
        }
      return slot_dir == dir;
    }
  std::string path = name;
  // A slot with a directory needs the full path in NAME: for directory "src" and file "a.c",
  // "src/a.c" is accepted and "a.c" is not.
  if (!slot_dir.empty ())
    return path == slot_dir + "/" + slot.name;
  size_t slash = path.rfind ('/');
  std::string last = slash == std::string::npos ? path : path.substr (slash + 1);
  if (last != slot.name)
    return false;
  if (slash != std::string::npos && slash != 0)
    slot.dir = directory_index (path.substr (0, slash));
  return true;
}

// Reads the numbered form of .file: number [dir] name [md5 value]. False
// after an error (the statement was skipped).
bool
read_numbered_file (offsetT number)
{
  // File number 0 can be used from version 5 on, so naming it raises the level.
  if (number == 0)
    {
      if (tessa_run.lines.dwarf_level < 5)
        tessa_run.lines.dwarf_level = 5;
    }
  else if (number < 1)
    {
      tessa_error ("file number less than one");
      skip_to_end_of_statement ();
      return false;
    }
  // This test must come before the casts to unsigned below, which on a 32-bit unsigned would turn
  // 0x100000001 into file 1.
  if (static_cast<valueT> (number) > 0xffffffffu)
    {
      tessa_error ("file number %lu is too big", static_cast<unsigned long> (number));
      skip_to_end_of_statement ();
      return false;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  int length;
  char *first = read_quoted_string (&length);
  if (first == nullptr)
    return false;
  std::string first_text (first, static_cast<size_t> (length));
  std::string dir_text;
  bool have_dir = false;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == '"')
    {
      char *second = read_quoted_string (&length);
      if (second == nullptr)
        return false;
      // Two strings mean directory and name, so what was read first turns out to be the directory.
      dir_text = first_text;
      first_text.assign (second, static_cast<size_t> (length));
      have_dir = true;
    }
  unsigned char md5[16];
  bool have_md5 = false;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (strncmp (tessa_run.reader.read_cursor, "md5", 3) == 0 && !is_part_of_name (tessa_run.reader.read_cursor[3]))
    {
      tessa_run.reader.read_cursor += 3;
      expressionS e;
      expression (&e);
      // For a bignum, addend is the number of 16-bit pieces in bignum_buffer. A value small enough
      // for an ordinary constant is refused here as too small.
      if (e.op != operatorT::big || e.addend <= 0)
        {
          tessa_error ("md5 value too small or not a constant");
          skip_to_end_of_statement ();
          return false;
        }
      memset (md5, 0, sizeof md5);
      // The pieces come lowest first, while the digest is stored highest byte first. A lowest
      // piece of 0x1234 gives md5[14] = 0x12 and md5[15] = 0x34; pieces beyond the eighth are
      // ignored and missing ones stay zero.
      for (int j = 0; j < 8 && j < e.addend; ++j)
        {
          md5[15 - 2 * j] = static_cast<unsigned char> (tessa_run.expressions.bignum_buffer[j] & 0xff);
          md5[14 - 2 * j] = static_cast<unsigned char> (tessa_run.expressions.bignum_buffer[j] >> 8);
        }
      have_md5 = true;
    }
  expect_end_of_statement ();

  // The compiler numbers its files: lines the assembler made itself go.
  for (line_seg *s = tessa_run.lines.all_segs; s != nullptr; s = s->next)
    for (line_subseg *ss = s->head; ss != nullptr; ss = ss->next)
      {
        // Unlinks the unnumbered entries in place. PREVIOUS, PTAIL and LAST are rebuilt along with
        // the chain; a stale PTAIL would hang later entries onto one that was dropped.
        line_entry **link = &ss->head;
        line_entry *kept_last = nullptr;
        for (line_entry *e = ss->head; e != nullptr; e = e->next)
          if (e->loc.file != FILE_UNNUMBERED)
            {
              e->previous = kept_last;
              *link = e;
              link = &e->next;
              kept_last = e;
            }
        *link = nullptr;
        ss->ptail = link;
        ss->last = kept_last;
      }
  // generating() is false after this, so dwarf2_note_insn makes no more rows from the assembly
  // source and waits for .loc.
  if (tessa_run.settings.debug_format == 5 || tessa_run.settings.debug_format == 2)
    tessa_run.settings.debug_format = 0;

  const char *dir = have_dir ? dir_text.c_str () : nullptr;
  auto found = tessa_run.lines.files.find (static_cast<unsigned> (number));
  if (found != tessa_run.lines.files.end ())
    {
      // Repeating a .file for the same file is allowed, and may fill in the directory the slot
      // lacked.
      if (slot_accepts (found->second, dir, first_text.c_str (), have_md5 ? md5 : nullptr))
        return true;
      const file_entry &slot = found->second;
      std::string slot_dir = slot.dir < tessa_run.lines.dirs.size () ? tessa_run.lines.dirs[slot.dir] : std::string ();
      tessa_error ("file table slot %u is already occupied by a different file (%s%s%s vs %s%s%s)",
                   static_cast<unsigned> (number), slot_dir.c_str (), slot_dir.empty () ? "" : "/",
                   slot.name.c_str (), dir != nullptr ? dir : "", dir != nullptr && *dir != '\0' ? "/" : "",
                   first_text.c_str ());
      return false;
    }
  if (static_cast<valueT> (number) > MAX_FILE_NUMBER)
    {
      tessa_error ("file number %u is too big", static_cast<unsigned> (number));
      return false;
    }
  fill_slot (static_cast<unsigned> (number), dir, first_text.c_str (), have_md5 ? md5 : nullptr);
  return true;
}

// --- Encoding one step of the line program --------------------------------

struct step_writer
{
  // With a null OUT the bytes are counted but not stored. Sizing and writing thus run through the
  // same code and come to the same length.
  char *out;
  size_t size = 0;

  void
  byte (int b)
  {
    if (out != nullptr)
      out[size] = static_cast<char> (b);
    ++size;
  }
  void
  leb (valueT value, bool is_signed)
  {
    char buffer[16];
    int n = leb128_encode (buffer, value, is_signed);
    for (int i = 0; i < n; ++i)
      byte (static_cast<unsigned char> (buffer[i]));
  }
};

// Encodes line delta D and address delta A (bytes); OUT null only sizes.
size_t
encode_step (offsetT d, addressT a, char *out, bool report)
{
  step_writer w{out};
  unsigned min = tessa_run.ppc_options.ppc_line_min_insn_length;
  // Reported once, and not while sizing: REPORT is false there because relaxation can try several
  // provisional addresses. The end of a sequence is exempt.
  if (a % min != 0 && d != END_SEQUENCE && report && !tessa_run.lines.unaligned_reported)
    {
      tessa_error ("unaligned opcodes detected in executable segment");
      tessa_run.lines.unaligned_reported = true;
    }
  a /= min;
  unsigned base = opcode_base ();
  // The address advance of special opcode 255, which is also what const_add_pc adds: (255 - 13) /
  // 14 = 17 instruction units, and 17 again for opcode base 10.
  valueT max_special = (255 - base) / LINE_RANGE;
  if (d == END_SEQUENCE)
    {
      if (a == max_special)
        w.byte (8);  // DW_LNS_const_add_pc
      else if (a != 0)
        {
          w.byte (2);  // DW_LNS_advance_pc
          w.leb (a, false);
        }
      w.byte (0);
      w.byte (1);
      w.byte (1);  // DW_LNE_end_sequence
      return w.size;
    }
  // The unsigned comparison catches both ends: a delta of -6 wraps to a huge T, and 9 gives 14.
  // Such a delta goes into advance_line, and the opcode that adds the row then works with delta 0,
  // for which T is 5.
  valueT t = static_cast<valueT> (d - LINE_BASE);
  if (t >= static_cast<valueT> (LINE_RANGE))
    {
      w.byte (3);  // DW_LNS_advance_line
      w.leb (static_cast<valueT> (d), true);
      d = 0;
      t = static_cast<valueT> (-LINE_BASE);
    }
  if (d == 0 && a == 0)
    {
      w.byte (1);  // DW_LNS_copy
      return w.size;
    }
  t += base;
  // The bound keeps the product below from overflowing on a huge advance. With base 13 and line
  // delta 1, T is 19. An advance of 2 gives opcode 19 + 28 = 47. An advance of 20 gives 299, too
  // large, but after const_add_pc has taken 17 units, 299 - 238 = 61 fits. An advance of 40 fits
  // neither way and goes on to advance_pc.
  if (a < 256 + max_special)
    {
      valueT opcode = t + a * LINE_RANGE;
      if (opcode <= 255)
        {
          w.byte (static_cast<int> (opcode));
          return w.size;
        }
      opcode -= max_special * LINE_RANGE;
      if (opcode <= 255)
        {
          w.byte (8);
          w.byte (static_cast<int> (opcode));
          return w.size;
        }
    }
  // The address is moved first, then a row is added with no further advance: by a copy if the line
  // delta is 0 or already written, otherwise by special opcode T, which is 19 for a delta of 1.
  w.byte (2);
  w.leb (a, false);
  if (d == 0)
    w.byte (1);
  else
    w.byte (static_cast<int> (t));
  return w.size;
}

void
emit_step (offsetT d, addressT a)
{
  // The longest step is two opcodes with a LEB128 number each and a final byte. At 10 bytes for a
  // 64-bit number that makes 23.
  char buffer[32];
  size_t n = encode_step (d, a, buffer, true);
  char *p = frag_reserve (n);
  memcpy (p, buffer, n);
}

// The step from label FROM to label TO, sized once addresses are known.
void
relaxable_step (offsetT d, symbolS *to, symbolS *from)
{
  // Reserves room for the longest encoding. The advance used is the highest address that is a
  // multiple of the minimum instruction length: for length 4 it ends in 0xfc.
  size_t max = encode_step (d, ~addressT (0) - (tessa_run.ppc_options.ppc_line_min_insn_length - 1), nullptr, false);
  // The frag keeps the label difference as its symbol and D as its offset. From these two the size
  // and convert functions at the end encode the step again.
  symbolS *difference = expression_symbol (operatorT::subtract, to, from, 0);
  frag_finish_variable (fk_dwarf_line, max, static_cast<offsetT> (max), 1, difference, d, nullptr);
}

void
emit_set_address (symbolS *label)
{
  // Zero introduces an extended opcode, followed by the length of the rest including the opcode
  // byte: 9 for 8-byte addresses.
  frag_put_byte (0);
  put_leb128 (debug_address_size () + 1, false);
  frag_put_byte (2);  // DW_LNE_set_address
  emit_symbol_address (label, debug_address_size ());
}

bool
same_place (symbolS *a, symbolS *b)
{
  fragS *af, *bf;
  valueT av, bv;
  symbol_get_frag_and_value (a, &af, &av);
  symbol_get_frag_and_value (b, &bf, &bv);
  if (af == bf)
    return av == bv;
  // Only fill frags between them: the two are at one address when the
  // bytes between add up to nothing. A listing starts a frag at every
  // statement; that must not change the line program.
  offsetT distance;
  return frag_distance_fixed (af, bf, &distance) && static_cast<offsetT> (av) == distance + static_cast<offsetT> (bv);
}

// The line program of one section.
void
write_section_program (line_seg *seg, line_entry *entries)
{
  // These follow the registers of a reader, which start at these values in a new sequence. Opcodes
  // are written for changes alone, so a different start value here would leave out one that is
  // needed.
  unsigned file = 1, line = 1, column = 0, isa = 0;
  bool is_stmt = true;
  line_entry *previous = nullptr;
  for (line_entry *e = entries; e != nullptr; e = e->next)
    {
      const line_location &loc = e->loc;
      if (loc.file != file)
        {
          file = loc.file;
          frag_put_byte (4);
          put_leb128 (file, false);
        }
      if (loc.column != column)
        {
          column = loc.column;
          frag_put_byte (5);
          put_leb128 (column, false);
        }
      // A reader sets the discriminator back to 0 after a row, so it is compared with 0 and not
      // with the entry before. The length counts the opcode and the number: 200 takes two LEB128
      // bytes, which makes 3.
      if (loc.discriminator != 0)
        {
          frag_put_byte (0);
          put_leb128 (static_cast<valueT> (1 + leb128_length (loc.discriminator, false)), true);
          frag_put_byte (4);  // DW_LNE_set_discriminator
          put_leb128 (loc.discriminator, false);
        }
      if (loc.isa != isa)
        {
          isa = loc.isa;
          frag_put_byte (12);
          put_leb128 (isa, false);
        }
      // The opcode flips the reader's flag instead of setting it, so it may be written just when
      // the state differs.
      if (((loc.flags & LOC_IS_STMT) != 0) != is_stmt)
        {
          is_stmt = !is_stmt;
          frag_put_byte (6);
        }
      if ((loc.flags & LOC_BASIC_BLOCK) != 0)
        frag_put_byte (7);
      if ((loc.flags & LOC_PROLOGUE_END) != 0)
        frag_put_byte (10);
      if ((loc.flags & LOC_EPILOGUE_BEGIN) != 0)
        frag_put_byte (11);

      offsetT line_delta = static_cast<offsetT> (loc.line) - static_cast<offsetT> (line);
      fragS *frag, *previous_frag = nullptr;
      valueT offset, previous_offset = 0;
      // Two labels in one frag have a distance that is known now and give a finished step. Across
      // frags the distance may still change, so the step becomes a relaxable frag.
      symbol_get_frag_and_value (e->label, &frag, &offset);
      if (previous != nullptr)
        symbol_get_frag_and_value (previous->label, &previous_frag, &previous_offset);
      if (previous == nullptr || (loc.view == tessa_run.lines.force_reset_view && same_place (previous->label, e->label)))
        {
          emit_set_address (e->label);
          emit_step (line_delta, 0);
        }
      else if (frag == previous_frag)
        emit_step (line_delta, offset - previous_offset);
      else
        relaxable_step (line_delta, e->label, previous->label);
      line = loc.line;
      previous = e;
    }

  // The sequence ends at the end of the section.
  fragS *last_frag;
  valueT last_offset;
  // PREVIOUS is the last entry by now. It is not null, because write_line_section skips sections
  // without entries. The final advance gives the last row its extent up to the end of the section.
  symbol_get_frag_and_value (seg->text_end, &last_frag, &last_offset);
  fragS *frag;
  valueT offset;
  symbol_get_frag_and_value (previous->label, &frag, &offset);
  if (frag == last_frag)
    emit_step (END_SEQUENCE, last_offset - offset);
  else
    relaxable_step (END_SEQUENCE, seg->text_end, previous->label);
}

void
emit_string_reference (segT strings, const std::string &text, std::map<std::string, symbolS *> &cache)
{
  // The cache is shared by directories and files, so a text used several times is stored once and
  // referred to by the same label.
  auto found = cache.find (text);
  symbolS *symbol;
  if (found != cache.end ())
    symbol = found->second;
  else
    {
      // The reference itself belongs at the current place in .debug_line, so that place is saved
      // and entered again before the address is written.
      segT saved = tessa_run.layout.now_seg;
      subsegT saved_sub = tessa_run.layout.now_subseg;
      subseg_enter (strings, 0);
      symbol = temp_symbol_here ();
      char *p = frag_reserve (text.size () + 1);
      memcpy (p, text.c_str (), text.size () + 1);
      subseg_enter (saved, saved_sub);
      cache.emplace (text, symbol);
    }
  emit_symbol_address (symbol, 4);
}

void
write_header_tables (symbolS *header_end)
{
  if (tessa_run.lines.dwarf_level < 5)
    {
      // Before version 5, directories and files are numbered by their place in the list, starting
      // at 1. Entry 0 is therefore left out, and an empty string ends the list.
      for (size_t i = 1; i < tessa_run.lines.dirs.size (); ++i)
        {
          std::string dir = debug_path_mapped (tessa_run.lines.dirs[i]);
          char *p = frag_reserve (dir.size () + 1);
          memcpy (p, dir.c_str (), dir.size () + 1);
        }
      frag_put_byte (0);
      unsigned expected = 1;
      for (auto &[number, f] : tessa_run.lines.files)
        {
          if (number == 0)
            continue;
          // With files 1, 2 and 5 the gap is reported once, as number 3, and the next number
          // expected is 6.
          if (number != expected)
            tessa_error ("unassigned file number %ld", static_cast<long> (expected));
          expected = number + 1;
          char *p = frag_reserve (f.name.size () + 1);
          memcpy (p, f.name.c_str (), f.name.size () + 1);
          put_leb128 (f.dir, false);
          frag_put_byte (0);
          frag_put_byte (0);
        }
      frag_put_byte (0);
      symbol_set_here (header_end);
      return;
    }

  segT strings = enter_debug_section (".debug_line_str", READONLY | DEBUGGING | OCTETS | MERGE | STRINGS);
  strings->entry_size = 1;
  // Creating the string section made it the current one; the tables go to .debug_line.
  subseg_enter_named (".debug_line", 0);
  std::map<std::string, symbolS *> cache;

  // Directories: format, count, then each as a string offset.
  frag_put_byte (1);
  frag_put_byte (1);
  frag_put_byte (0x1f);
  // File entries without a directory refer to directory 0, so one entry is written as soon as
  // there are files, even if no directory was named.
  size_t dir_count = tessa_run.lines.dirs.empty () ? (tessa_run.lines.files.empty () ? 0 : 1) : tessa_run.lines.dirs.size ();
  put_leb128 (dir_count, false);
  for (size_t i = 0; i < dir_count; ++i)
    {
      std::string text = i < tessa_run.lines.dirs.size () ? tessa_run.lines.dirs[i] : std::string ();
      // An empty entry 0 stands for the compilation directory. dwarf2_comp_dir has already mapped
      // that path, so it must not be mapped a second time.
      text = i == 0 && text.empty () ? std::string (dwarf2_comp_dir ()) : debug_path_mapped (text);
      emit_string_reference (strings, text, cache);
    }

  bool any_md5 = false;
  for (auto &[number, f] : tessa_run.lines.files)
    any_md5 |= f.has_md5;
  // One format holds for the whole file table. As soon as one file has a digest, the format lists
  // it and each row has to carry 16 bytes for it.
  frag_put_byte (any_md5 ? 3 : 2);
  frag_put_byte (1);
  frag_put_byte (0x1f);
  frag_put_byte (2);
  frag_put_byte (0x0b);
  if (any_md5)
    {
      frag_put_byte (5);
      frag_put_byte (0x1e);
    }
  unsigned last = tessa_run.lines.files.empty () ? 0 : tessa_run.lines.files.rbegin ()->first;
  // The table covers slot 0 and the numbers 1 to LAST, hence the plus one; with files 1 to 3 the
  // count is 4.
  put_leb128 (static_cast<valueT> (last) + 1, false);
  // Slot 0 stands for the main file: file 1's entry when it has none.
  file_entry empty;
  auto zero = tessa_run.lines.files.find (0);
  const file_entry *first = zero != tessa_run.lines.files.end () ? &zero->second
                            : tessa_run.lines.files.count (1) != 0 ? &tessa_run.lines.files[1]
                                                         : &empty;
  auto emit_file = [&] (const file_entry &f) {
    emit_string_reference (strings, f.name, cache);
    put_leb128 (f.dir, false);
    if (any_md5)
      memcpy (frag_reserve (16), f.md5, 16);
  };
  emit_file (*first);
  // A gap in the numbers is reported once; the table is not written out
  // for it (the object is not kept after the error).
  unsigned expected = 1;
  for (auto &[number, f] : tessa_run.lines.files)
    {
      if (number == 0)
        continue;
      if (number != expected)
        tessa_error ("unassigned file number %ld", static_cast<long> (expected));
      else
        emit_file (f);
      expected = number + 1;
    }
  symbol_set_here (header_end);
}

// Numbers the files of the entries the assembler made itself.
void
number_generated_files ()
{
  // The last name and its number are remembered, because entries in a row mostly come from one
  // file and the table search compares full paths.
  const char *last_name = nullptr;
  unsigned last_number = 0;
  for (line_seg *s = tessa_run.lines.all_segs; s != nullptr; s = s->next)
    for (line_subseg *ss = s->head; ss != nullptr; ss = ss->next)
      for (line_entry *e = ss->head; e != nullptr; e = e->next)
        {
          if (e->loc.file != FILE_UNNUMBERED)
            continue;
          const char *name = e->loc.file_name;
          if (last_name != nullptr && strcmp (last_name, name) == 0)
            {
              e->loc.file = last_number;
              continue;
            }
          std::string path = name;
          unsigned number = 0;
          // A file already in the table under the same path is used again. Slot 0 is left out, as
          // 0 means "not found" here.
          for (auto &[n, f] : tessa_run.lines.files)
            if (n != 0 && file_path (f) == path)
              {
                number = n;
                break;
              }
          if (number == 0)
            {
              // New numbers follow the highest one in use, so this leaves no gap for
              // write_header_tables to report.
              number = tessa_run.lines.files.empty () ? 1 : tessa_run.lines.files.rbegin ()->first + 1;
              if (number > MAX_FILE_NUMBER)
                {
                  tessa_error ("file number %u is too big", number);
                  number = MAX_FILE_NUMBER;
                }
              fill_slot (number, nullptr, name, nullptr);
            }
          e->loc.file = number;
          last_name = name;
          last_number = number;
        }
}

bool
section_empty (const char *name)
{
  asection *s = oxel_lookup_section (tessa_run.program.tessa_output, name);
  return s == nullptr || seg_info (s) == nullptr || subseg_chains_initial (s);
}

void
write_line_section (symbolS *line_start)
{
  constexpr flagword line_flags = READONLY | DEBUGGING | OCTETS;
  // With one line section per code section the pieces are only joined by
  // the linker, so the unit's end is a named symbol in a section of its own
  // that the link places after all of them.
  bool per_section = tessa_run.settings.dwarf_sections;
  enter_debug_section (".debug_line", line_flags);
  // The label lies on the first byte of the header, its length field, because the unit points at
  // the line program from there.
  symbol_set_here (line_start);
  symbolS *unit_end
    = per_section ? symbol_lookup_or_create (".Ldebug_line_end") : symbol_make_undefined (FAKE_LABEL_NAME);
  symbolS *after_length = symbol_make_undefined (FAKE_LABEL_NAME);
  // Both forms give the same count: measured from line_start, the four bytes of the length field
  // are taken off; measured from after_length, they are not included.
  if (per_section)
    emit_symbol_difference (unit_end, line_start, 4, -4);
  else
    emit_symbol_difference (unit_end, after_length, 4);
  symbol_set_here (after_length);
  if (tessa_run.lines.dwarf_level < 2)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  ppc_store_number (frag_reserve (2), static_cast<valueT> (tessa_run.lines.dwarf_level), 2);
  if (tessa_run.lines.dwarf_level >= 5)
    {
      frag_put_byte (static_cast<int> (debug_address_size ()));
      frag_put_byte (0);
    }
  symbolS *header_end = symbol_make_undefined (FAKE_LABEL_NAME);
  symbolS *after_header_length = symbol_make_undefined (FAKE_LABEL_NAME);
  emit_symbol_difference (header_end, after_header_length, 4);
  symbol_set_here (after_header_length);
  frag_put_byte (static_cast<int> (tessa_run.ppc_options.ppc_line_min_insn_length));
  if (tessa_run.lines.dwarf_level >= 4)
    frag_put_byte (1);
  frag_put_byte (1);
  // The mask keeps the low byte of the negative base: -5 is written as 0xfb.
  frag_put_byte (LINE_BASE & 0xff);
  frag_put_byte (LINE_RANGE);
  frag_put_byte (static_cast<int> (opcode_base ()));
  static const unsigned char lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  // The header holds one length per standard opcode: 9 entries for version 2 and 12 from version 3
  // on, which is the size of the table.
  for (unsigned i = 0; i < opcode_base () - 1; ++i)
    frag_put_byte (lengths[i]);
  write_header_tables (header_end);

  for (line_seg *s = tessa_run.lines.all_segs; s != nullptr; s = s->next)
    {
      // Joins the lists of the subsections into one, in address order. Afterwards the list of one
      // subsection runs on into the next, so they must not be walked one by one or added to again.
      line_entry *head = nullptr;
      line_entry **tail = &head;
      line_entry *previous = nullptr;
      for (line_subseg *ss = s->head; ss != nullptr; ss = ss->next)
        for (line_entry *e = ss->head; e != nullptr; e = e->next)
          {
            if (e == ss->head)
              e->previous = previous;
            *tail = e;
            tail = &e->next;
            previous = e;
          }
      *tail = nullptr;
      if (head == nullptr)
        continue;
      if (per_section)
        {
          // Rows for .text go to .debug_line itself; those for a section such as .text.foo go to
          // .debug_line.text.foo. The name is copied, as the string ends with this block.
          std::string name = ".debug_line";
          if (strcmp (s->seg->name, ".text") != 0)
            name += s->seg->name;
          enter_debug_section (notes_copy_string (name.c_str ()), line_flags);
        }
      write_section_program (s, head);
    }
  if (per_section)
    enter_debug_section (".debug_line_end", line_flags);
  symbol_set_here (unit_end);
}

} // namespace

int
dwarf2_version ()
{
  return tessa_run.lines.dwarf_level;
}

const char *
dwarf2_comp_dir ()
{
  // Worked out on first use and kept, so later calls return the same text. With a size of 0,
  // getcwd allocates the buffer, which is why it is freed; if it fails, "." is used.
  std::string &cwd = tessa_run.comp_dir;
  if (cwd.empty ())
    {
      char *dir = getcwd (nullptr, 0);
      cwd = debug_path_mapped (dir != nullptr ? dir : ".");
      free (dir);
    }
  return cwd.c_str ();
}

void
dwarf2dbg_setup ()
{
  // The values are given by position: file, line, column, isa, flags, discriminator, view and file
  // name.
  tessa_run.lines.current = {1, 1, 0, 0, LOC_IS_STMT, 0, nullptr, nullptr};
  tessa_run.lines.loc_pending = false;
  tessa_run.lines.loc_seen = false;
  tessa_run.lines.loc_mark_labels = false;
  tessa_run.lines.dwarf_level = tessa_run.settings.dwarf_version;
  tessa_run.lines.files.clear ();
  tessa_run.lines.dirs.clear ();
  tessa_run.lines.all_segs = nullptr;
  // subseg_lines stores the first section through this pointer, so it must be set back together
  // with all_segs.
  tessa_run.lines.last_seg = &tessa_run.lines.all_segs;
  tessa_run.lines.force_reset_view = nullptr;
  tessa_run.lines.deferred_views.clear ();
  tessa_run.lines.unaligned_reported = false;
  tessa_run.lines.last_generated_file = nullptr;
  tessa_run.lines.last_generated_line = 0;
}

void
dwarf2_file_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // A quoted string right after the directive is the plain form, which s_file_directive handles;
  // anything else must begin with a file number.
  if (*tessa_run.reader.read_cursor == '"')
    {
      s_file_directive (0);
      return;
    }
  offsetT number = parse_absolute_value ();
  read_numbered_file (number);
}

void
dwarf2_directive_loc (int)
{
  // The previous .loc was followed by no instruction. Its row is made here, at the current
  // address, because CURRENT is about to be overwritten.
  if (tessa_run.lines.loc_pending)
    {
      make_entry_here (tessa_run.lines.current, 0);
      tessa_run.lines.loc_pending = false;
    }
  offsetT file = parse_absolute_value ();
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  offsetT line = parse_absolute_value ();
  if (file == 0)
    raise_level (5);
  // File 0 may be used without an entry of its own if file 1 exists, since write_header_tables
  // then fills slot 0 from file 1.
  if (file < 0 || tessa_run.lines.files.count (static_cast<unsigned> (file)) == 0)
    {
      if (!(file == 0 && tessa_run.lines.files.count (1) != 0))
        {
          tessa_error ("unassigned file number %ld", static_cast<long> (file));
          skip_to_end_of_statement ();
          return;
        }
    }
  tessa_run.lines.current.file = static_cast<unsigned> (file);
  tessa_run.lines.current.line = static_cast<unsigned> (line);
  tessa_run.lines.current.file_name = nullptr;
  if (listing_wanted ())
    {
      auto slot = tessa_run.lines.files.find (tessa_run.lines.current.file);
      if (slot == tessa_run.lines.files.end ())
        slot = tessa_run.lines.files.find (1);
      listing_note_source_file (file_path (slot->second).c_str ());
      listing_note_source_line (tessa_run.lines.current.line);
    }
  // Discriminator, view and the one-row flags start afresh with a .loc, while is_stmt and isa keep
  // their last values.
  tessa_run.lines.current.discriminator = 0;
  tessa_run.lines.current.view = nullptr;
  tessa_run.lines.current.flags &= LOC_IS_STMT;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // The column is optional. A digit tells it apart from the first keyword, and without one the
  // column goes back to 0.
  if (*tessa_run.reader.read_cursor >= '0' && *tessa_run.reader.read_cursor <= '9')
    tessa_run.lines.current.column = static_cast<unsigned> (parse_absolute_value ());
  else
    tessa_run.lines.current.column = 0;

  for (;;)
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (is_end_of_statement (*tessa_run.reader.read_cursor))
        break;
      char *name;
      char delimiter = scan_symbol_name (&name);
      std::string word = name;
      restore_name_delimiter (delimiter);
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (word == "basic_block")
        tessa_run.lines.current.flags |= LOC_BASIC_BLOCK;
      else if (word == "prologue_end")
        {
          tessa_run.lines.current.flags |= LOC_PROLOGUE_END;
          raise_level (3);
        }
      else if (word == "epilogue_begin")
        {
          tessa_run.lines.current.flags |= LOC_EPILOGUE_BEGIN;
          raise_level (3);
        }
      else if (word == "is_stmt")
        {
          offsetT value = parse_absolute_value ();
          if (value == 0)
            tessa_run.lines.current.flags &= ~LOC_IS_STMT;
          else if (value == 1)
            tessa_run.lines.current.flags |= LOC_IS_STMT;
          else
            {
              // Like the other errors in this loop, this returns while loc_pending is false, so
              // the position read so far makes no row.
              tessa_error ("is_stmt value not 0 or 1");
              skip_to_end_of_statement ();
              return;
            }
        }
      else if (word == "isa")
        {
          offsetT value = parse_absolute_value ();
          raise_level (3);
          if (value < 0)
            {
              tessa_error ("isa number less than zero");
              skip_to_end_of_statement ();
              return;
            }
          tessa_run.lines.current.isa = static_cast<unsigned> (value);
        }
      else if (word == "discriminator")
        {
          offsetT value = parse_absolute_value ();
          if (value < 0)
            {
              tessa_error ("discriminator less than zero");
              skip_to_end_of_statement ();
              return;
            }
          tessa_run.lines.current.discriminator = static_cast<unsigned> (value);
        }
      else if (word == "view")
        {
          // "view -0" forces a reset and "view 0" asserts that the view is zero, so the sign has
          // to be noted before the number is read.
          bool minus = *tessa_run.reader.read_cursor == '-';
          if (minus)
            ++tessa_run.reader.read_cursor;
          if (*tessa_run.reader.read_cursor >= '0' && *tessa_run.reader.read_cursor <= '9')
            {
              offsetT value = parse_absolute_value ();
              if (value != 0)
                {
                  tessa_error ("numeric view can only be asserted to zero");
                  skip_to_end_of_statement ();
                  return;
                }
              if (minus)
                {
                  // A forced reset is recognized by comparing with this one symbol, not by its
                  // value, so it is created once and then shared.
                  if (tessa_run.lines.force_reset_view == nullptr)
                    tessa_run.lines.force_reset_view = expr_constant_symbol (0);
                  tessa_run.lines.current.view = tessa_run.lines.force_reset_view;
                }
              else
                tessa_run.lines.current.view = expr_constant_symbol (0);
            }
          else
            {
              char *view_name;
              char d = scan_symbol_name (&view_name);
              symbolS *symbol = symbol_lookup_or_create (view_name);
              restore_name_delimiter (d);
              // A view name must be new. A volatile symbol may be used again, in which case a
              // clone takes its place and the old value is kept.
              if (symbol_is_defined (symbol))
                {
                  if (symbol_is_volatile (symbol))
                    symbol = symbol_clone (symbol, true);
                  else
                    {
                      tessa_error ("symbol `%s' is already defined", symbol_name_of (symbol));
                      skip_to_end_of_statement ();
                      return;
                    }
                }
              // The symbol is left undefined on purpose: settle_view and view_value take that as
              // the sign that its value must still be computed when the entry is added.
              S_SET_SEGMENT (symbol, tessa_run.layout.undefined_section);
              symbol_store_value (symbol, 0);
              symbol_store_frag (symbol, &tessa_run.layout.zero_address_frag);
              tessa_run.lines.current.view = symbol;
            }
        }
      else
        {
          tessa_error ("unknown .loc sub-directive `%s'", word.c_str ());
          skip_to_end_of_statement ();
          return;
        }
    }
  expect_end_of_statement ();
  tessa_run.lines.loc_pending = true;
  tessa_run.lines.loc_seen = true;
  // A view belongs to this very address, so the row is made now and not at the next instruction.
  // Clearing the view keeps a later row from using the same symbol.
  if (tessa_run.lines.current.view != nullptr)
    {
      make_entry_here (tessa_run.lines.current, 0);
      tessa_run.lines.loc_pending = false;
      tessa_run.lines.current.view = nullptr;
    }
}

void
dwarf2_directive_loc_mark_labels (int)
{
  offsetT value = parse_absolute_value ();
  if (value != 0 && value != 1)
    {
      tessa_error ("expected 0 or 1");
      skip_to_end_of_statement ();
      return;
    }
  tessa_run.lines.loc_mark_labels = value != 0;
  expect_end_of_statement ();
}

void
dwarf2_note_insn (unsigned size)
{
  line_location loc;
  // A pending .loc takes precedence over the position in the assembly source. With neither, the
  // instruction continues the row before it.
  if (generating () && !tessa_run.lines.loc_pending)
    {
      unsigned line;
      const char *file = tessa_source_position (&line);
      if (file == nullptr || *file == '\0')
        return;
      loc = {FILE_UNNUMBERED, line, 0, tessa_run.lines.current.isa, LOC_IS_STMT, tessa_run.lines.current.discriminator, nullptr, file};
    }
  else if (tessa_run.lines.loc_pending)
    loc = tessa_run.lines.current;
  else
    return;
  // Called when the bytes are already in the frag, hence the step back by SIZE.
  make_entry_here (loc, static_cast<offsetT> (size));
  tessa_run.lines.loc_pending = false;
  tessa_run.lines.current.view = nullptr;
  // These hold for one row; left in place they would also mark the rows after it.
  tessa_run.lines.current.flags &= ~(LOC_BASIC_BLOCK | LOC_PROLOGUE_END | LOC_EPILOGUE_BEGIN);
  tessa_run.lines.current.discriminator = 0;
}

void
dwarf2_note_label (symbolS *symbol)
{
  if (!tessa_run.lines.loc_mark_labels || symbol_section_of (symbol) != tessa_run.layout.now_seg || (tessa_run.layout.now_seg->flags & CODE) == 0)
    return;
  if (tessa_run.lines.files.empty () && !generating ())
    return;
  line_location loc = tessa_run.lines.current;
  // Without a numbered file the position of the assembly source is used. CURRENT would refer to a
  // file the table does not have.
  if (generating () && tessa_run.lines.files.empty ())
    {
      unsigned line;
      const char *file = tessa_source_position (&line);
      if (file == nullptr)
        return;
      loc = {FILE_UNNUMBERED, line, 0, tessa_run.lines.current.isa, LOC_IS_STMT, tessa_run.lines.current.discriminator, nullptr, file};
    }
  loc.flags |= LOC_BASIC_BLOCK;
  // CURRENT may still hold a view name, and a second entry must not use the same symbol.
  loc.view = nullptr;
  fragS *frag;
  valueT value;
  symbol_get_frag_and_value (symbol, &frag, &value);
  // This goes to add_entry directly, so a label on the same line as the last generated row still
  // gets its own row, placed at the label's address rather than at the end of the frag.
  add_entry (temp_symbol_at (tessa_run.layout.now_seg, frag, value), loc);
}

void
dwarf2_finish ()
{
  bool have_entries = false;
  for (line_seg *s = tessa_run.lines.all_segs; s != nullptr && !have_entries; s = s->next)
    for (line_subseg *ss = s->head; ss != nullptr; ss = ss->next)
      if (ss->head != nullptr)
        have_entries = true;
  bool info_empty = section_empty (".debug_info");
  bool line_empty = section_empty (".debug_line");
  // Rows from .loc would have to go into a section whose contents the source has written itself.
  if (have_entries && !line_empty && tessa_run.lines.loc_seen)
    tessa_fatal_error ("duplicate .debug_line sections");
  // Nothing is done without entries or debug information, or when the source brings both sections.
  // A .debug_info without a .debug_line still gets a line section, even if there are no entries.
  if ((!have_entries && info_empty) || (!info_empty && !line_empty))
    return;

  segT saved = tessa_run.layout.now_seg;
  subsegT saved_sub = tessa_run.layout.now_subseg;
  // This walks the lists of the subsections one by one, so it has to come before
  // write_line_section joins them.
  number_generated_files ();

  // Each section's start and end, for the end of its sequence and the unit.
  std::vector<line_section_info> sections;
  for (line_seg *s = tessa_run.lines.all_segs; s != nullptr; s = s->next)
    {
      bool any = false;
      for (line_subseg *ss = s->head; ss != nullptr; ss = ss->next)
        any |= ss->head != nullptr;
      if (!any)
        continue;
      // The start is the first frag of the first chain and the end is the present end of the last
      // one, so the labels enclose the code of all subsections.
      segment_info_type *info = seg_info (s->seg);
      frchain *first = info->first_chain;
      frchain *last = first;
      while (last->next != nullptr)
        last = last->next;
      s->text_start = temp_symbol_at (s->seg, first->first_frag, 0);
      subseg_enter (s->seg, last->subsection);
      s->text_end = temp_symbol_here ();
      sections.push_back ({s->seg, s->text_start, s->text_end});
    }

  symbolS *line_start = tessa_run.settings.dwarf_sections ? symbol_lookup_or_create (".Ldebug_line_start")
                                                      : symbol_make_undefined (FAKE_LABEL_NAME);
  // The line section comes first, because writing it gives line_start its place, to which the
  // compile unit then refers.
  if (line_empty)
    write_line_section (line_start);
  if (info_empty && !sections.empty ())
    {
      // The unit is named after file 0 where version 5 has one, and otherwise after file 1. If
      // neither exists the name stays empty.
      unsigned main_number = tessa_run.lines.dwarf_level >= 5 && tessa_run.lines.files.count (0) != 0 ? 0 : 1;
      std::string unit_name;
      auto found = tessa_run.lines.files.find (main_number);
      if (found == tessa_run.lines.files.end () && main_number == 0)
        found = tessa_run.lines.files.find (1);
      if (found != tessa_run.lines.files.end ())
        unit_name = debug_path_mapped (file_path (found->second));
      dwarf2_write_compile_unit (sections.data (), sections.size (), line_start, unit_name.c_str ());
    }
  if (saved != nullptr)
    subseg_enter (saved, saved_sub);
}

void
dwarf2dbg_final_check ()
{
  // These are the "view 0" assertions settle_view could not decide. One holds if the later label
  // has the higher address, so equal addresses are an error as well. Addresses must be final by
  // now.
  for (auto &[later, earlier] : tessa_run.lines.deferred_views)
    if (resolve_symbol_value (later) <= resolve_symbol_value (earlier))
      tessa_error ("view number mismatch");
  tessa_run.lines.deferred_views.clear ();
}

offsetT
dwarf2dbg_guess_frag_size (fragS *frag)
{
  // Encodes without storing to learn the size for the present addresses. Nothing is reported, as
  // these may still move.
  addressT delta = resolve_symbol_value (frag->var_symbol);
  frag->var_size = static_cast<offsetT> (encode_step (frag->var_offset, delta, nullptr, false));
  return frag->var_size;
}

offsetT
dwarf2dbg_resize_frag (fragS *frag)
{
  // The old size is read first, because dwarf2dbg_guess_frag_size overwrites it. The result is the
  // change: a step that goes from 1 to 3 bytes returns 2, one that shrinks a negative number.
  offsetT old = frag->var_size;
  return dwarf2dbg_guess_frag_size (frag) - old;
}

void
dwarf2dbg_convert_frag (fragS *frag)
{
  addressT delta = resolve_symbol_value (frag->var_symbol);
  char buffer[32];
  size_t size = encode_step (frag->var_offset, delta, buffer, true);
  // Later addresses were laid out with var_size. A different length now would shift them all, so
  // it ends the assembly instead of being adjusted.
  if (static_cast<offsetT> (size) != frag->var_size)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  memcpy (frag->literal + frag->fixed_size, buffer, size);
  frag->fixed_size += static_cast<offsetT> (size);
  // The step now counts as fixed contents. Clearing the variable part keeps the same bytes from
  // being added again.
  frag->kind = fk_fill;
  frag->var_size = 0;
  frag->var_offset = 0;
  frag->var_symbol = nullptr;
}
