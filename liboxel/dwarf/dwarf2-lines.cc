// DWARF line programs (header versions 2 to 5) decoded into line tables:
// sorted, non-overlapping address sequences of rows, each row naming file,
// line, column and discriminator; file names built from the directory
// tables; and the lookup of the row that covers an address.
#include <cstdlib>
#include <cstring>

#include "dwarf2-reader.h"
#include "dwarf2.h"

namespace
{
// Handed out as a fresh copy for numbers that name no file and for entries without a name.
constexpr const char unknown_name[] = "<unknown>";

// Gives a heap copy even for a constant text, so that callers can free every name the same way.
// Null means that the allocation failed.
char *
copy_text (const char *text)
{
  size_t length = strlen (text) + 1;
  auto *copy = static_cast<char *> (oxel_heap_alloc (length));
  if (copy != nullptr)
    memcpy (copy, text, length);
  return copy;
}

// A row sorts after another with a higher address, or the same address and
// a higher operation index.
bool
sorts_after (const oxel_line_row *a, const oxel_line_row *b)
{
  // The order is strict: two rows with equal address and operation index do not sort after each
  // other. Address 0x10 with index 2 sorts after 0x10 with index 1, and 0x14 with index 0 sorts
  // after both.
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

// The NUL-terminated text at the cursor, when it ends before END; the
// cursor moves past it (to END when it does not end there).
const char *
read_text (const oxel_byte **cursor, const oxel_byte *end)
{
  const oxel_byte *p = *cursor;
  if (p >= end)
    return nullptr;
  // The search is bounded by END, so a text that is cut off is reported as null and never read
  // beyond the buffer.
  const void *nul = memchr (p, 0, (size_t) (end - p));
  if (nul == nullptr)
    {
      *cursor = end;
      return nullptr;
    }
  *cursor = static_cast<const oxel_byte *> (nul) + 1;
  return reinterpret_cast<const char *> (p);
}

// The capacity is not stored anywhere: a count that is a multiple of five means that the array is
// full. Count 0 allocates 5 slots, counts 1 to 4 use them, and count 5 grows the array to 10. This
// holds only while entries are appended one at a time. Elements are moved by realloc, so T must be
// a plain data type.
template <typename T>
bool
grow_by_five (T *&array, uint32_t count)
{
  if (count % 5 != 0)
    return true;
  if (count > UINT32_MAX - 5)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  auto *grown = static_cast<T *> (oxel_heap_realloc (array, sizeof (T) * ((size_t) count + 5)));
  if (grown == nullptr)
    return false;
  // ARRAY is replaced only after success; on failure the table still owns the old block and its
  // entries.
  array = grown;
  return true;
}

// Works only while the sequences are separate heap nodes, that is, before
// _oxel_line_table_sort_sequences has replaced them by one arena array. The rows come from the
// arena and are not freed here.
void
free_sequence_list (oxel_line_table *table)
{
  oxel_address_sequence *sequence = table->sequences;
  while (sequence != nullptr)
    {
      // The link has to be read before the node that holds it is freed.
      oxel_address_sequence *older = sequence->prev_sequence;
      free (sequence);
      sequence = older;
    }
  table->sequences = nullptr;
  table->num_sequences = 0;
}
}

// Stores the pointer, not a copy, so the text must live as long as the table. NAME may be null
// when a version 5 entry gave no text.
bool
_oxel_line_table_add_dir (oxel_line_table *table, const char *name)
{
  if (!grow_by_five (table->dirs, table->num_dirs))
    return false;
  table->dirs[table->num_dirs++] = name;
  return true;
}

// Keeps NAME as a pointer, under the same lifetime rule as for directories. A null name is stored
// all the same, so that the numbers of later files do not shift.
bool
_oxel_line_table_add_file (oxel_line_table *table, const char *name, uint32_t dir, uint32_t time, uint32_t size)
{
  if (!grow_by_five (table->files, table->num_files))
    return false;
  table->files[table->num_files++] = { name, dir, time, size };
  return true;
}

// Returns a heap string that the caller must free, or null when memory runs out. Bad numbers and
// nameless entries still yield a text, so null does not mean an unknown file.
char *
_oxel_line_table_file_name (oxel_line_table *table, uint64_t number)
{
  // Before version 5, files count from 1 and 0 means no file, so number 3 is files[2]. In version
  // 5, number 3 is files[3].
  if (!table->use_dir_and_file_0)
    {
      if (number == 0)
        return copy_text (unknown_name);
      number--;
    }
  if (number >= table->num_files)
    {
      _oxel_dwarf2_error ("DWARF error: mangled line number section (bad file number)");
      return copy_text (unknown_name);
    }
  const oxel_line_file_entry &entry = table->files[number];
  if (entry.name == nullptr)
    return copy_text (unknown_name);
  // An absolute file name needs neither the directory table nor the compilation directory.
  if (entry.name[0] == '/')
    return copy_text (entry.name);

  // In the older numbering directory 0 is the compilation directory. There 0 - 1 wraps to the
  // largest uint32_t, which is never below num_dirs, so no subdirectory is found and comp_dir
  // alone goes in front.
  uint32_t dir_index = table->use_dir_and_file_0 ? entry.dir : entry.dir - 1;
  const char *subdir = dir_index < table->num_dirs ? table->dirs[dir_index] : nullptr;
  const char *dir = nullptr;
  // An absolute subdirectory replaces the compilation directory; a relative or absent one is
  // placed under it.
  if (subdir == nullptr || subdir[0] != '/')
    dir = table->comp_dir;
  const char *parts[3];
  int count = 0;
  if (dir != nullptr)
    parts[count++] = dir;
  if (subdir != nullptr)
    parts[count++] = subdir;
  parts[count++] = entry.name;
  // One extra byte per part pays for the slashes between parts and the final NUL. The parts
  // "/src", "lib" and "a.c" take 5 + 4 + 4 = 13 bytes, which is the 12 characters of
  // "/src/lib/a.c" and its NUL.
  size_t length = 0;
  for (int i = 0; i < count; i++)
    length += strlen (parts[i]) + 1;
  auto *joined = static_cast<char *> (oxel_heap_alloc (length));
  if (joined == nullptr)
    return nullptr;
  char *out = joined;
  for (int i = 0; i < count; i++)
    {
      size_t part = strlen (parts[i]);
      memcpy (out, parts[i], part);
      out += part;
      *out++ = i + 1 < count ? '/' : '\0';
    }
  return joined;
}

// Builds each name on first request and keeps it, so the result belongs to the table and the
// caller must not free it. The cache is sized by num_files at the first call, so no file may be
// added after that.
char *
_oxel_line_table_shared_file_name (oxel_line_table *table, uint64_t number)
{
  // Slot num_files + 1 stands for every number out of range.
  uint64_t slots = (uint64_t) table->num_files + 2;
  if (table->file_name_cache == nullptr)
    {
      table->file_name_cache
        = static_cast<char **> (oxel_arena_zalloc (table->file, sizeof (char *) * slots));
      if (table->file_name_cache == nullptr)
        return nullptr;
    }
  // With three files there are five slots: numbers 0 to 3 use their own, and 4 or 4000 both use
  // slot 4. A name that could not be allocated leaves its slot null and is tried again next time.
  uint64_t slot = number < slots - 1 ? number : slots - 1;
  if (table->file_name_cache[slot] == nullptr)
    table->file_name_cache[slot] = _oxel_line_table_file_name (table, number);
  return table->file_name_cache[slot];
}

// Frees the strings only, since the pointer array lies in the arena. num_files must be the same as
// when the cache was made, because it gives the number of slots. Unused slots are null, which free
// accepts.
void
_oxel_line_table_free_names (oxel_line_table *table)
{
  if (table->file_name_cache != nullptr)
    for (uint64_t i = 0; i < (uint64_t) table->num_files + 2; i++)
      free (table->file_name_cache[i]);
  table->file_name_cache = nullptr;
}

// Rows hang on a list from the highest to the lowest, linked by prev_line, and sequences on a list
// with the newest first. A row either replaces an equal last row, opens a sequence, is appended,
// or is inserted further down. The usual ascending input never walks the list. FILENAME stays the
// caller's, as the row gets an arena copy.
bool
_oxel_line_table_add_row (oxel_line_table *table, oxel_vma address, unsigned op_index, const char *filename,
                          unsigned line, unsigned column, unsigned discriminator, bool end_sequence)
{
  oxel *file = table->file;
  auto *row = static_cast<oxel_line_row *> (oxel_arena_zalloc (file, sizeof (oxel_line_row)));
  if (row == nullptr)
    return false;
  row->address = address;
  row->op_index = (uint8_t) op_index;
  row->line = line;
  row->column = column;
  row->discriminator = discriminator;
  row->end_sequence = end_sequence;
  // Runs of rows mostly name the same file, so a name equal to the last one copied shares that
  // copy. A null or empty name leaves the row's filename null.
  if (filename != nullptr && filename[0] != '\0' && table->last_row_filename != nullptr
      && strcmp (filename, table->last_row_filename) == 0)
    row->filename = table->last_row_filename;
  else if (filename != nullptr && filename[0] != '\0')
    {
      size_t length = strlen (filename) + 1;
      row->filename = static_cast<char *> (oxel_arena_alloc (file, length));
      if (row->filename == nullptr)
        return false;
      memcpy (row->filename, filename, length);
      table->last_row_filename = row->filename;
    }

  oxel_address_sequence *sequence = table->sequences;
  oxel_line_row *last = sequence != nullptr ? sequence->last_line : nullptr;
  // The end flags must match too: an end row at the address of the last ordinary row does not
  // replace it but is added after it.
  if (last != nullptr && last->address == row->address && last->op_index == row->op_index
      && last->end_sequence == row->end_sequence)
    {
      // Only the last of several rows at one place is kept.
      row->prev_line = last->prev_line;
      // The hint must not go on pointing to the row that has just left the list.
      if (table->lcl_head == last)
        table->lcl_head = row;
      sequence->last_line = row;
      return true;
    }
  // The first row of all, or one that follows an end row, opens a sequence. A sequence gets its
  // last_line on creation, so LAST is not null once a sequence exists.
  if (sequence == nullptr || last->end_sequence)
    {
      sequence = static_cast<oxel_address_sequence *> (oxel_heap_zalloc (sizeof (oxel_address_sequence)));
      if (sequence == nullptr)
        return false;
      sequence->low_pc = address;
      sequence->last_line = row;
      sequence->prev_sequence = table->sequences;
      table->sequences = sequence;
      table->num_sequences++;
      table->lcl_head = row;
      return true;
    }
  // An end row goes to the top of the list whatever its address, so that last_line closes the
  // sequence and gives its upper bound.
  if (row->end_sequence || sorts_after (row, last))
    {
      row->prev_line = last;
      sequence->last_line = row;
      if (table->lcl_head == nullptr)
        table->lcl_head = row;
      return true;
    }
  // lcl_head remembers the row under which the last out-of-order row went. After 0x10 and 0x40,
  // the row 0x20 is placed by the search and makes 0x40 the hint; 0x30 then fits between 0x40 and
  // 0x20 at once, without a walk.
  oxel_line_row *hint = table->lcl_head;
  if (hint != nullptr && !sorts_after (row, hint)
      && (hint->prev_line == nullptr || sorts_after (row, hint->prev_line)))
    {
      row->prev_line = hint->prev_line;
      hint->prev_line = row;
      // low_pc was taken from the first row to arrive, so a lower row that comes later must pull
      // it down.
      if (row->address < sequence->low_pc)
        sequence->low_pc = row->address;
      return true;
    }
  // Walks down from the top until the row lies above LOWER and not above UPPER. If LOWER runs out,
  // the row becomes the lowest of the sequence.
  oxel_line_row *upper = last;
  oxel_line_row *lower = last->prev_line;
  while (lower != nullptr && !(!sorts_after (row, upper) && sorts_after (row, lower)))
    {
      upper = lower;
      lower = lower->prev_line;
    }
  row->prev_line = lower;
  upper->prev_line = row;
  table->lcl_head = upper;
  if (row->address < sequence->low_pc)
    sequence->low_pc = row->address;
  return true;
}

// Orders by start address. Of two sequences with the same start the longer comes first, so that
// the shorter one is met as nested and dropped. num_lines holds the list position during the sort
// and breaks the remaining ties, since qsort itself keeps no order among equals.
int
_oxel_address_sequence_compare (const void *a, const void *b)
{
  const auto *x = static_cast<const oxel_address_sequence *> (a);
  const auto *y = static_cast<const oxel_address_sequence *> (b);
  if (x->low_pc != y->low_pc)
    return x->low_pc < y->low_pc ? -1 : 1;
  if (x->last_line->address != y->last_line->address)
    return x->last_line->address > y->last_line->address ? -1 : 1;
  if (x->last_line->op_index != y->last_line->op_index)
    return x->last_line->op_index > y->last_line->op_index ? -1 : 1;
  if (x->num_lines != y->num_lines)
    return x->num_lines < y->num_lines ? -1 : 1;
  return 0;
}

// Turns the heap list into a sorted arena array without overlaps, which
// _oxel_line_table_find_address needs for its binary search. From then on the sequences are
// reached by index and must not be freed one by one.
bool
_oxel_line_table_sort_sequences (oxel_line_table *table)
{
  if (table->sequences == nullptr)
    return true;
  uint32_t count = table->num_sequences;
  auto *array = static_cast<oxel_address_sequence *> (
    oxel_arena_alloc (table->file, sizeof (oxel_address_sequence) * (oxel_size_type) count));
  // No node has been freed yet at this point, so on failure the list is whole and the caller can
  // still release it.
  if (array == nullptr)
    return false;
  oxel_address_sequence *sequence = table->sequences;
  for (uint32_t n = 0; n < count && sequence != nullptr; n++)
    {
      array[n] = *sequence;
      array[n].prev_sequence = nullptr;
      array[n].num_lines = n;
      oxel_address_sequence *older = sequence->prev_sequence;
      free (sequence);
      sequence = older;
    }
  qsort (array, count, sizeof (oxel_address_sequence), _oxel_address_sequence_compare);

  // Nested sequences go; overlapping ones start where the one before ends.
  oxel_vma last_high = array[0].last_line->address;
  uint32_t kept = 1;
  // For the ranges 0x10-0x50, 0x20-0x30 and 0x40-0x80, the second lies inside the first and is
  // dropped, and the third is cut to start at 0x50. Its rows below 0x50 stay in its list, so the
  // row in force at 0x50 can still be found.
  for (uint32_t n = 1; n < count; n++)
    {
      if (array[n].low_pc < last_high)
        {
          if (array[n].last_line->address <= last_high)
            continue;
          array[n].low_pc = last_high;
        }
      last_high = array[n].last_line->address;
      array[kept++] = array[n];
    }
  // Removes the borrowed positions; build_row_array later stores the true row count here.
  for (uint32_t n = 0; n < kept; n++)
    array[n].num_lines = 0;
  table->sequences = array;
  table->num_sequences = kept;
  return true;
}

namespace
{
// Makes the list searchable by index. The list runs from high to low, so the array is filled from
// its back and comes out ascending. It lives in the arena and is kept in the sequence for later
// lookups.
bool
build_row_array (oxel *file, oxel_address_sequence *sequence)
{
  size_t count = 0;
  for (oxel_line_row *row = sequence->last_line; row != nullptr; row = row->prev_line)
    count++;
  if (count > SIZE_MAX / sizeof (oxel_line_row *))
    return false;
  auto **rows = static_cast<oxel_line_row **> (oxel_arena_alloc (file, sizeof (oxel_line_row *) * count));
  if (rows == nullptr)
    return false;
  size_t n = count;
  for (oxel_line_row *row = sequence->last_line; row != nullptr; row = row->prev_line)
    rows[--n] = row;
  sequence->line_info_lookup = rows;
  sequence->num_lines = count;
  return true;
}
}

// Needs the array left by _oxel_line_table_sort_sequences. One binary search picks the sequence, a
// second picks the row. On failure *filename is null and the other outputs are untouched. On
// success the filename belongs to the table and may be null if the row had none; DISCRIMINATOR may
// be passed as null.
bool
_oxel_line_table_find_address (oxel_line_table *table, oxel_vma address, const char **filename, unsigned *line,
                               unsigned *discriminator)
{
  *filename = nullptr;
  uint32_t low = 0;
  uint32_t high = table->num_sequences;
  oxel_address_sequence *found = nullptr;
  while (low < high)
    {
      uint32_t mid = low + (high - low) / 2;
      oxel_address_sequence *sequence = &table->sequences[mid];
      // A sequence covers low_pc up to, but not including, the address of its last row.
      if (address < sequence->low_pc)
        high = mid;
      else if (address >= sequence->last_line->address)
        low = mid + 1;
      else
        {
          found = sequence;
          break;
        }
    }
  if (found == nullptr)
    return false;
  // The row array is built on the first hit in a sequence, so sequences that are never asked about
  // cost nothing more.
  if (found->line_info_lookup == nullptr && !build_row_array (table->file, found))
    return false;

  oxel_line_row **rows = found->line_info_lookup;
  size_t first = 0;
  size_t last = found->num_lines;
  // Finds the first row above the address. For rows at 0x10, 0x14 and 0x20 and address 0x16, FIRST
  // ends at 2 and rows[1], at 0x14, is the answer. Where several rows share an address, the last
  // of them is taken.
  while (first < last)
    {
      size_t mid = first + (last - first) / 2;
      if (rows[mid]->address <= address)
        first = mid + 1;
      else
        last = mid;
    }
  // FIRST is the first row above ADDRESS; the row before it covers it.
  if (first == 0 || first >= found->num_lines)
    return false;
  oxel_line_row *row = rows[first - 1];
  if (row->end_sequence || row == found->last_line)
    return false;
  *filename = row->filename;
  *line = row->line;
  if (discriminator != nullptr)
    *discriminator = row->discriminator;
  return true;
}

// Reads one version 5 table: a list of pairs of content type and form, then entries that all
// follow that list. Each entry goes to CALLBACK, so the same code serves directories and files.
// *CURSOR moves only on success, and entries added before a failure stay in TABLE.
bool
_oxel_dwarf2_read_entry_formats (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end,
                                 oxel_line_table *table, oxel_line_entry_callback callback)
{
  oxel *file = unit->file;
  const oxel_byte *p = *cursor;
  unsigned format_count = p < end ? *p++ : 0;
  const oxel_byte *formats = p;
  // This first pass only steps over the pairs to reach the entry count; FORMATS keeps their start
  // for later.
  for (unsigned i = 0; i < format_count; i++)
    {
      _oxel_read_leb128_bounded (file, &p, false, end);
      _oxel_read_leb128_bounded (file, &p, false, end);
    }
  uint64_t entry_count = _oxel_read_leb128_bounded (file, &p, false, end);
  if (format_count == 0 && entry_count != 0)
    {
      _oxel_dwarf2_error ("DWARF error: zero format count");
      return false;
    }
  // Refuses a count larger than the number of bytes left, so a damaged count cannot drive a huge
  // loop.
  if (entry_count > (uint64_t) (end - p))
    {
      _oxel_dwarf2_error ("DWARF error: data count (%lx) larger than buffer size", (unsigned long) entry_count);
      return false;
    }
  for (uint64_t n = 0; n < entry_count; n++)
    {
      const char *name = nullptr;
      uint32_t dir = 0;
      uint32_t time = 0;
      uint32_t size = 0;
      // The pairs are decoded again for each entry, which saves storing up to 255 of them.
      const oxel_byte *format = formats;
      for (unsigned i = 0; i < format_count; i++)
        {
          uint64_t content = _oxel_read_leb128_bounded (file, &format, false, end);
          uint32_t form = (uint32_t) _oxel_read_leb128_bounded (file, &format, false, end);
          oxel_dwarf_attr attr;
          p = _oxel_dwarf2_read_form_value (&attr, form, 0, unit, p, end);
          if (p == nullptr)
            return false;
          const char *text = nullptr;
          uint32_t number = 0;
          // Forms not listed leave TEXT null and NUMBER 0, but the value has been read and P
          // stands behind it, so the next field is still found.
          switch (attr.form)
            {
            case DW_FORM_string:
            case DW_FORM_line_strp:
            case DW_FORM_strx:
            case DW_FORM_strx1:
            case DW_FORM_strx2:
            case DW_FORM_strx3:
            case DW_FORM_strx4:
              text = attr.str;
              break;
            case DW_FORM_data1:
            case DW_FORM_data2:
            case DW_FORM_data4:
            case DW_FORM_data8:
            case DW_FORM_udata:
              number = (uint32_t) attr.val;
              break;
            default:
              break;
            }
          switch (content)
            {
            case DW_LNCT_path:
              name = text;
              break;
            case DW_LNCT_directory_index:
              dir = number;
              break;
            case DW_LNCT_timestamp:
              time = number;
              break;
            case DW_LNCT_size:
              size = number;
              break;
            case DW_LNCT_MD5:
              break;
            default:
              _oxel_dwarf2_error ("DWARF error: unknown format content type %lu", (unsigned long) content);
              return false;
            }
        }
      if (!callback (table, name, dir, time, size))
        return false;
    }
  *cursor = p;
  return true;
}

namespace
{
// Fits _oxel_line_table_add_dir to the callback type; a directory keeps nothing but its path.
bool
add_dir_entry (oxel_line_table *table, const char *name, uint32_t, uint32_t, uint32_t)
{
  return _oxel_line_table_add_dir (table, name);
}

bool
add_file_entry (oxel_line_table *table, const char *name, uint32_t dir, uint32_t time, uint32_t size)
{
  return _oxel_line_table_add_file (table, name, dir, time, size);
}

// The state of the line-program machine within one sequence.
struct line_machine
{
  oxel_vma address = 0;
  unsigned op_index = 0;
  unsigned line = 1;
  unsigned column = 0;
  unsigned discriminator = 0;
  // The bounds start crossed over, so the first address taken in sets both of them.
  oxel_vma low = ~(oxel_vma) 0;
  oxel_vma high = 0;
  // Heap string owned by the machine: freed when the file changes and when the sequence is done.
  char *filename = nullptr;

  // Called after a row is emitted, so the range spans the addresses of rows and not those the
  // program merely passed through.
  void take_in_address ()
  {
    if (address < low)
      low = address;
    if (address > high)
      high = address;
  }
};

// Header values that the opcodes use. max_ops is checked to be nonzero before the program runs;
// line_range may be 0 and is checked where it divides.
struct program_header
{
  unsigned min_inst_length;
  unsigned max_ops;
  int line_base;
  unsigned line_range;
  unsigned opcode_base;
};

// Moves on by a number of operations, where one instruction may hold several. With max_ops 3,
// min_inst_length 16 and op_index 2, two operations make 4: the address grows by 16 and op_index
// becomes 1.
void
advance (line_machine &m, const program_header &h, uint64_t operations)
{
  if (h.max_ops == 1)
    m.address += operations * h.min_inst_length;
  else
    {
      // The address has to be computed first, because both lines need the old op_index.
      m.address += ((m.op_index + operations) / h.max_ops) * h.min_inst_length;
      m.op_index = (unsigned) ((m.op_index + operations) % h.max_ops);
    }
}

// Runs the opcodes of the program from P to END into TABLE.
bool
run_program (comp_unit *unit, oxel_line_table *table, const program_header &h, const oxel_byte *standard_lengths,
             const oxel_byte *p, const oxel_byte *end)
{
  oxel *file = unit->file;
  // Each turn handles one sequence with fresh registers. If the bytes run out before an
  // end_sequence opcode, the rows stay in the table but no range is added to the unit.
  while (p < end)
    {
      line_machine m;
      // The file register starts at 1. A version 5 table may hold only
      // file 0; then there is no default name, and valid input gets no
      // complaint about it.
      if (table->num_files > (table->use_dir_and_file_0 ? 1u : 0u))
        m.filename = _oxel_line_table_file_name (table, 1);
      bool end_sequence = false;
      bool ok = true;
      while (ok && !end_sequence && p < end)
        {
          unsigned op = *p++;
          if (op >= h.opcode_base)
            {
              if (h.line_range == 0)
                {
                  ok = false;
                  break;
                }
              // A special opcode moves address and line together and emits a row. With opcode_base
              // 13, line_base -5 and line_range 14, opcode 75 gives 62: 62 / 14 = 4 operations,
              // and the line changes by -5 + 62 % 14 = 1.
              unsigned adjusted = op - h.opcode_base;
              advance (m, h, adjusted / h.line_range);
              m.line += h.line_base + (int) (adjusted % h.line_range);
              ok = _oxel_line_table_add_row (table, m.address, m.op_index, m.filename, m.line, m.column,
                                             m.discriminator, false);
              // A discriminator holds for one row only.
              m.discriminator = 0;
              m.take_in_address ();
              continue;
            }
          switch (op)
            {
            case 0:
              {
                // Most extended opcodes find their end by reading their own operands; the length
                // serves only to skip the one that is not decoded.
                uint64_t length = _oxel_read_leb128_bounded (file, &p, false, end);
                if (p >= end)
                  {
                    _oxel_dwarf2_error ("DWARF error: mangled line number section");
                    ok = false;
                    break;
                  }
                unsigned sub = *p++;
                switch (sub)
                  {
                  case DW_LNE_end_sequence:
                    end_sequence = true;
                    ok = _oxel_line_table_add_row (table, m.address, m.op_index, m.filename, m.line, m.column,
                                                   m.discriminator, true);
                    m.discriminator = 0;
                    m.take_in_address ();
                    // The finished sequence adds its address span to the unit's ranges.
                    if (ok)
                      ok = _oxel_dwarf2_add_range (unit, &unit->ranges, &unit->file_record->trie_root, m.low,
                                                   m.high);
                    break;
                  case DW_LNE_set_address:
                    m.address = read_address (unit, &p, end);
                    m.op_index = 0;
                    break;
                  case DW_LNE_define_file:
                    {
                      // The new file goes to the end of the table and can be chosen by a later
                      // set_file. An empty name is stored as null and so resolves to the unknown
                      // name.
                      const char *name = read_text (&p, end);
                      if (name != nullptr && name[0] == '\0')
                        name = nullptr;
                      uint32_t dir = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
                      uint32_t time = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
                      uint32_t size = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
                      ok = _oxel_line_table_add_file (table, name, dir, time, size);
                    }
                    break;
                  case DW_LNE_set_discriminator:
                    m.discriminator = (unsigned) _oxel_read_leb128_bounded (file, &p, false, end);
                    break;
                  case DW_LNE_HP_source_file_correlation:
                    // The length includes the opcode byte already read, so length - 1 bytes
                    // remain. Zero would wrap around, and it ends the program just as a length
                    // beyond the buffer does.
                    if (length == 0 || length - 1 > (uint64_t) (end - p))
                      p = end;
                    else
                      p += length - 1;
                    break;
                  default:
                    _oxel_dwarf2_error ("DWARF error: mangled line number section");
                    ok = false;
                    break;
                  }
              }
              break;
            case DW_LNS_copy:
              ok = _oxel_line_table_add_row (table, m.address, m.op_index, m.filename, m.line, m.column,
                                             m.discriminator, false);
              m.discriminator = 0;
              m.take_in_address ();
              break;
            case DW_LNS_advance_pc:
              advance (m, h, _oxel_read_leb128_bounded (file, &p, false, end));
              break;
            case DW_LNS_advance_line:
              // The operand is signed. Converted to unsigned, -3 still takes three off the line,
              // since the addition wraps.
              m.line += (unsigned) _oxel_read_leb128_bounded (file, &p, true, end);
              break;
            case DW_LNS_set_file:
              {
                uint64_t number = _oxel_read_leb128_bounded (file, &p, false, end);
                // Rows hold their own arena copy of the name, so the old string can go at once.
                free (m.filename);
                m.filename = _oxel_line_table_file_name (table, number);
              }
              break;
            case DW_LNS_set_column:
              m.column = (unsigned) _oxel_read_leb128_bounded (file, &p, false, end);
              break;
            // Rows do not record these flags, and the opcodes have no operands to skip.
            case DW_LNS_negate_stmt:
            case DW_LNS_set_basic_block:
              break;
            case DW_LNS_const_add_pc:
              if (h.line_range == 0)
                {
                  ok = false;
                  break;
                }
              // Advances as special opcode 255 would, but with no row and no line change. For
              // opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
              advance (m, h, (255 - h.opcode_base) / h.line_range);
              break;
            case DW_LNS_fixed_advance_pc:
              // The operand is a plain two-byte number, neither LEB128 nor multiplied by
              // min_inst_length.
              m.address += _oxel_dwarf2_read_n_bytes (file, &p, end, 2);
              m.op_index = 0;
              break;
            default:
              // An opcode not known here is below opcode_base, so the header has told how many
              // LEB128 operands it takes, and they can be skipped.
              for (unsigned i = 0; i < standard_lengths[op]; i++)
                _oxel_read_leb128_bounded (file, &p, false, end);
              break;
            }
        }
      free (m.filename);
      if (!ok)
        return false;
    }
  return true;
}
}

// Checks the header, fills the directory and file tables, runs the program and sorts the result,
// in that order, as each step uses the one before. The table is in the arena, but its dirs and
// files arrays are on the heap. Null means failure.
oxel_line_table *
_oxel_dwarf2_decode_line_program (comp_unit *unit)
{
  dwarf2_debug *stash = unit->stash;
  dwarf2_debug_file *record = unit->file_record;
  oxel *file = unit->file;
  if (stash == nullptr
      || !_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[DWARF_SECTION_LINE],
                                           record->symbols, unit->line_offset, &record->line_buffer,
                                           &record->line_size))
    return nullptr;
  if (record->line_size < 16)
    {
      _oxel_dwarf2_error ("DWARF error: line info section is too small (%ld)", (long) record->line_size);
      return nullptr;
    }
  const oxel_byte *p = record->line_buffer + unit->line_offset;
  const oxel_byte *section_end = record->line_buffer + record->line_size;

  uint64_t length = _oxel_dwarf2_read_n_bytes (file, &p, section_end, 4);
  unsigned offset_size = 4;
  // 0xffffffff marks 64-bit DWARF: the real length follows in 8 bytes, and offsets are 8 bytes
  // wide.
  if (length == 0xffffffff)
    {
      length = _oxel_dwarf2_read_n_bytes (file, &p, section_end, 8);
      offset_size = 8;
    }
  else if (length == 0 && unit->addr_size == 8)
    {
      // With 8-byte addresses, a zero first word is taken as the start of an 8-byte length without
      // the mark, and the next four bytes give its value.
      length = _oxel_dwarf2_read_n_bytes (file, &p, section_end, 4);
      offset_size = 8;
    }
  if (length > (uint64_t) (section_end - p))
    {
      _oxel_dwarf2_error ("DWARF error: line info data is bigger (%#lx) than the space remaining in the section "
                          "(%#lx)",
                          (unsigned long) length, (unsigned long) (section_end - p));
      return nullptr;
    }
  // From here on reads stop at the end of this program, not of the section, so they cannot run
  // into the next one.
  const oxel_byte *end = p + length;

  unsigned version = (unsigned) _oxel_dwarf2_read_n_bytes (file, &p, end, 2);
  if (version < 2 || version > 5)
    {
      _oxel_dwarf2_error ("DWARF error: unhandled .debug_line version %d", (int) version);
      return nullptr;
    }
  // Counts the single-byte fields that are read below without further checks: five in versions 2
  // and 3, max_ops as a sixth in version 4, and address size and selector size on top in version
  // 5. A field added below must be counted here.
  size_t fixed = offset_size + (version >= 5 ? 8 : version == 4 ? 6 : 5);
  if ((size_t) (end - p) <= fixed)
    {
      _oxel_dwarf2_error ("DWARF error: ran out of room reading prologue");
      return nullptr;
    }
  if (version >= 5)
    {
      p++;      // address size, not needed: the unit's is used
      unsigned selector_size = *p++;
      if (selector_size != 0)
        {
          _oxel_dwarf2_error ("DWARF error: line info unsupported segment selector size %u", selector_size);
          return nullptr;
        }
    }
  // The header length is not used; the opcodes are taken to start where the file table ends.
  p += offset_size;     // header length
  program_header h;
  h.min_inst_length = *p++;
  // Older versions lack this field; 1 lets advance take its simple path.
  h.max_ops = version >= 4 ? *p++ : 1;
  if (h.max_ops == 0)
    {
      _oxel_dwarf2_error ("DWARF error: invalid maximum operations per instruction");
      return nullptr;
    }
  p++;  // default is-statement
  // The byte is signed, as special opcodes may also move the line backwards.
  h.line_base = (int8_t) *p++;
  h.line_range = *p++;
  h.opcode_base = *p++;
  // Opcode 0 has no entry, so a base of 13 is followed by 12 length bytes, and at least one more
  // byte must remain after them. A base of 0 has none, and testing it first keeps the subtraction
  // from wrapping.
  if (h.opcode_base > 0 && (size_t) (end - p) <= h.opcode_base - 1)
    {
      _oxel_dwarf2_error ("DWARF error: ran out of room reading opcodes");
      return nullptr;
    }
  // At least one entry, so that an opcode base of 0 still has entry 0.
  oxel_byte standard_lengths[256] = { 1 };
  for (unsigned i = 1; i < h.opcode_base; i++)
    standard_lengths[i] = *p++;

  auto *table = static_cast<oxel_line_table *> (oxel_arena_zalloc (file, sizeof (oxel_line_table)));
  if (table == nullptr)
    return nullptr;
  table->file = file;
  table->comp_dir = unit->comp_dir;

  bool ok = true;
  if (version >= 5)
    {
      ok = _oxel_dwarf2_read_entry_formats (unit, &p, end, table, add_dir_entry)
           && _oxel_dwarf2_read_entry_formats (unit, &p, end, table, add_file_entry);
      // Must be set before the program runs, since names are looked up by it from the first
      // sequence on.
      table->use_dir_and_file_0 = true;
    }
  else
    {
      while (ok && p < end)
        {
          // An empty text ends each of the two lists. read_text has already moved past it, so P
          // then stands at the first file, or at the first opcode after the second list.
          const char *dir = read_text (&p, end);
          if (dir == nullptr || dir[0] == '\0')
            break;
          ok = _oxel_line_table_add_dir (table, dir);
        }
      while (ok && p < end)
        {
          const char *name = read_text (&p, end);
          if (name == nullptr || name[0] == '\0')
            break;
          uint32_t dir = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
          uint32_t time = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
          uint32_t size = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
          ok = _oxel_line_table_add_file (table, name, dir, time, size);
        }
    }

  if (ok)
    ok = run_program (unit, table, h, standard_lengths, p, end) && _oxel_line_table_sort_sequences (table);
  if (!ok)
    {
      // An out-of-memory error is kept for the caller; other failures are all reported as an
      // invalid value.
      if (oxel_last_error () != OXEL_ERROR_OUT_OF_MEMORY)
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      // The sequences are still a heap list here, because the sort can fail only before it takes
      // them over. The table itself stays in the arena.
      free_sequence_list (table);
      free (table->files);
      free (table->dirs);
      table->files = nullptr;
      table->dirs = nullptr;
      return nullptr;
    }
  // Only the table at offset 0 is remembered in the file record; others reach the caller alone.
  if (unit->line_offset == 0)
    record->line_table = table;
  return table;
}
