// What an attribute value means: the unit data recorded for the list
// displays (base address, location and range lists, table bases, the DWO
// names of skeleton units), and the decoded meaning printed after a value.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2.h"
#include "xmem.h"

// When set, record_unit_data stores DW_AT_low_pc as the unit's base address; otherwise the
// attribute leaves base_address alone.
bool need_base_address;
// Becomes true once a DW_AT_frame_base has been met, by either the recording or the printing path.
// No function below clears it. It decides the have_frame_base flag saved with each list and the
// "[without DW_AT_frame_base]" note.
bool frame_base_seen;
// The level passed in for the last DW_AT_frame_base that was recorded. The printing path sets
// frame_base_seen without touching this one.
int frame_base_level;
// Turns on the collection of directory, name and id links; when false, those attributes leave the
// link list unchanged.
bool collect_dwo_links;
// Signedness of the last DW_AT_type displayed at each nesting level, 0 to 255. A discriminant list
// at level N reads entry N - 1, that of its parent, to choose how its numbers are decoded.
unsigned char level_type_signed[256];
// Head of a singly linked list with the newest link first. The nodes belong to the list, but the
// value pointers in them do not.
dwo_link *first_dwo_link;

namespace
{
// Attributes whose value can be a location expression or a location list. Both the recording and
// the printing path use this test, so an attribute added here is affected in both.
bool
is_location_attribute (uint64_t attribute)
{
  switch (attribute)
    {
    case DW_AT_location:
    case DW_AT_string_length:
    case DW_AT_return_addr:
    case DW_AT_data_member_location:
    case DW_AT_vtable_elem_location:
    case DW_AT_segment:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_frame_base:
    case DW_AT_call_value:
    case DW_AT_call_target:
    case DW_AT_call_target_clobbered:
    case DW_AT_call_data_value:
    case DW_AT_GNU_call_site_value:
    case DW_AT_GNU_call_site_data_value:
    case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered:
      return true;
    default:
      return false;
    }
}

// Tells whether a value points to a list instead of holding a constant or an expression. The
// caller passes the indexed form that suits its kind of list, DW_FORM_loclistx or
// DW_FORM_rnglistx. Before version 4 the plain data4 and data8 forms also served as section
// offsets: data4 counts as a list in version 3 but as a constant in version 4.
bool
is_list_form (uint64_t form, int version, uint64_t indexed_form)
{
  if (form == DW_FORM_sec_offset || form == indexed_form)
    return true;
  return version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8);
}

// With these forms block_start gives the bytes and uvalue their length, which is what the
// expression and discriminant list printers rely on.
bool
is_block_form (uint64_t form)
{
  return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block
         || form == DW_FORM_exprloc;
}

// The text of a string-valued attribute for a DWO link record; null (after
// a warning) for a form the record cannot take.
const char *
dwo_string (uint64_t attribute, uint64_t form, const unsigned char *orig, const unsigned char *,
            uint64_t uvalue, const dwarf_unit_info *info, bool allow_line_strp)
{
  switch (form)
    {
    case DW_FORM_string:
      // Every loaded section ends with a NUL, so the text ends inside it.
      return reinterpret_cast<const char *> (orig);
    case DW_FORM_strp:
      return fetch_debug_str (uvalue);
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_GNU_str_index:
      // The index is resolved through str_offsets_base, so that base has to be recorded before a
      // string attribute with an indexed form is handled.
      return fetch_indexed_str (uvalue, nullptr, info->offset_size, false, info->str_offsets_base);
    case DW_FORM_line_strp:
      // The caller permits this form for the compilation directory but not for the DWO name; when
      // it is refused, control leaves the switch and reaches the warning below.
      if (allow_line_strp)
        return fetch_line_str (uvalue);
      break;
    case DW_FORM_GNU_strp_alt:
      return fetch_alt_str (uvalue);
    default:
      break;
    }
  report_warning ("Unsupported form (%s) for attribute %s\n", form_text (form), at_text (attribute));
  return nullptr;
}

// Makes room for one more entry in the location arrays. All three share max_loc_offsets as their
// capacity and must grow together. Both counters are tested because views and offsets advance
// separately, and either may be the next one written.
void
grow_location_arrays (dwarf_unit_info *info)
{
  if (info->num_loc_offsets < info->max_loc_offsets && info->num_loc_views < info->max_loc_offsets)
    return;
  // The sum is done in 64 bits so that it cannot wrap before the check. A capacity of 0xfffffc00
  // gives 0x100000000, which no longer fits the 32-bit field, and the program exits.
  uint64_t count = uint64_t (info->max_loc_offsets) + 1024;
  if (count > UINT32_MAX)
    {
      report_error ("Attempt to re-allocate an array with an excessive number of elements: %#lx\n",
                    static_cast<unsigned long> (count));
      exit (1);
    }
  info->loc_offsets = static_cast<uint64_t *> (realloc_array (info->loc_offsets, count, sizeof (uint64_t)));
  info->loc_views = static_cast<uint64_t *> (realloc_array (info->loc_views, count, sizeof (uint64_t)));
  info->have_frame_base = static_cast<int *> (realloc_array (info->have_frame_base, count, sizeof (int)));
  info->max_loc_offsets = static_cast<uint32_t> (count);
}

// Stores a table base for the unit. A different nonzero value already in the field causes a
// warning, and the newer value still replaces it. The multiple argument is a format string that
// must take three unsigned longs: unit offset, old value, new value.
void
record_base (const char *what, uint64_t cu_offset, uint64_t *field, uint64_t value, const char *multiple)
{
  // The unit walker's pre-scan may have stored this very value already.
  if (*field != 0 && *field != value)
    report_warning (multiple, static_cast<unsigned long> (cu_offset), static_cast<unsigned long> (*field),
                    static_cast<unsigned long> (value));
  // A value with the top bit set would make later base plus offset sums wrap, so zero is stored in
  // its place.
  if (static_cast<int64_t> (value) < 0)
    {
      report_warning ("CU @ %#lx has has a negative %s value of %#lx - treating as zero\n",
                      static_cast<unsigned long> (cu_offset), what, static_cast<unsigned long> (value));
      value = 0;
    }
  *field = value;
}

// Saves what the later list displays need from one attribute. The switch finishes the attributes
// that have a single purpose and returns; what falls out of it is either a location or view list,
// handled at the end, or is ignored.
void
record_unit_data (uint64_t attribute, uint64_t form, const unsigned char *orig, const unsigned char *end,
                  uint64_t uvalue, int version, unsigned pointer_size, unsigned offset_size,
                  dwarf_unit_info *info, const unit_index_row *row, int level)
{
  switch (attribute)
    {
    case DW_AT_low_pc:
      if (need_base_address)
        {
          if (form == DW_FORM_addrx || form == DW_FORM_addrx1 || form == DW_FORM_addrx2 || form == DW_FORM_addrx3
              || form == DW_FORM_addrx4 || form == DW_FORM_GNU_addr_index)
            {
              // An indexed form holds a slot number in the address table, so it is scaled by the
              // pointer size: base 8, index 3 and 8-byte pointers give offset 32. An unavailable
              // base counts as 0, so addr_base should be recorded before this attribute is
              // processed.
              uint64_t base = info->addr_base == DEBUG_INFO_UNAVAILABLE ? 0 : info->addr_base;
              uvalue = fetch_indexed_addr (base + uvalue * pointer_size, pointer_size);
            }
          info->base_address = uvalue;
        }
      return;
    case DW_AT_comp_dir:
      if (collect_dwo_links)
        if (const char *dir = dwo_string (attribute, form, orig, end, uvalue, info, true))
          add_dwo_link (DWO_DIR, dir, info->cu_offset);
      return;
    case DW_AT_dwo_name:
    case DW_AT_GNU_dwo_name:
      if (collect_dwo_links)
        if (const char *name = dwo_string (attribute, form, orig, end, uvalue, info, false))
          add_dwo_link (DWO_NAME, name, info->cu_offset);
      return;
    case DW_AT_GNU_dwo_id:
      if (collect_dwo_links)
        {
          // The link keeps a pointer to the eight raw bytes of the id, not to text. There is no
          // terminating NUL, so a reader of the list must check the link kind before using the
          // value as a string.
          if (form == DW_FORM_data8 && end - orig >= 8)
            add_dwo_link (DWO_ID, reinterpret_cast<const char *> (orig), info->cu_offset);
          else
            report_warning ("Unsupported form (%s) for attribute %s\n", form_text (form), at_text (attribute));
        }
      return;
    case DW_AT_ranges:
      if (is_list_form (form, version, DW_FORM_rnglistx))
        {
          // Capacity grows in steps of 1024 entries, and the slot is secured before the value is
          // stored below.
          if (info->num_range_lists >= info->max_range_lists)
            {
              uint64_t count = uint64_t (info->max_range_lists) + 1024;
              info->range_lists
                = static_cast<uint64_t *> (realloc_array (info->range_lists, count, sizeof (uint64_t)));
              info->max_range_lists = static_cast<uint32_t> (count);
            }
          // An index is turned into an offset here so that range_lists holds offsets whatever the
          // form was. This uses rnglists_base, which must be known by then.
          if (form == DW_FORM_rnglistx)
            uvalue = fetch_indexed_offset (uvalue, rnglists, info->rnglists_base, offset_size);
          info->range_lists[info->num_range_lists++] = uvalue;
        }
      return;
    case DW_AT_str_offsets_base:
      record_base ("stroffsets_base", info->cu_offset, &info->str_offsets_base, uvalue,
                   "CU @ %#lx has multiple str_offsets_base values %#lx and %#lx)\n");
      return;
    case DW_AT_loclists_base:
      record_base ("loclists_base", info->cu_offset, &info->loclists_base, uvalue,
                   "CU @ %#lx has multiple loclists_base values (%#lx and %#lx)\n");
      return;
    case DW_AT_addr_base:
    case DW_AT_GNU_addr_base:
      info->addr_base = uvalue;
      return;
    case DW_AT_GNU_ranges_base:
      info->ranges_base = uvalue;
      return;
    default:
      break;
    }

  // View lists are not location attributes themselves, but they are recorded beside them so that a
  // view and a location with the same array index belong together.
  if (!is_location_attribute (attribute) && attribute != DW_AT_GNU_locviews)
    return;
  // This comes before the list test because a frame base given as a plain expression counts too.
  // It also means that a frame base which is itself a list is stored with its own flag already
  // true.
  if (attribute == DW_AT_frame_base)
    {
      frame_base_seen = true;
      frame_base_level = level;
    }
  if (!is_list_form (form, version, DW_FORM_loclistx))
    return;
  grow_location_arrays (info);
  if (form == DW_FORM_loclistx)
    {
      const dwarf_section_info &lists = dwarf_display_table[loclists].section;
      // All ones marks an offset that could not be read. It is still passed on to the code below,
      // after the warning.
      uint64_t offset = uint64_t (-1);
      uint64_t position = info->loclists_base + uint64_t (info->num_loc_offsets) * offset_size;
      if (lists.start == nullptr)
        report_warning ("Unable to locate %s section\n", ".debug_loclists");
      else if (lists.size < 4)
        report_warning ("Section %s is too small to contain an value indexed from another section!\n", lists.name);
      else if (position < info->loclists_base || position > lists.size || lists.size - position < offset_size)
        report_warning ("Offset of %#lx is too big for section %s\n", static_cast<unsigned long> (position),
                        lists.name);
      else
        offset = info->loclists_base
                 + byte_get_bounded (lists.start + position, offset_size, lists.start + lists.size);
      uvalue = offset;
    }
  else if (row != nullptr)
    uvalue += row->section_offsets[DW_SECT_LOC];
  // The flag goes in the slot of the next location. A view list writes it first, and the location
  // that follows stores it again with the state at that time.
  info->have_frame_base[info->num_loc_offsets] = frame_base_seen;
  if (attribute == DW_AT_GNU_locviews)
    {
      // A view is expected before its location, so at most one may be waiting. If a second arrives
      // with 3 views and 2 locations recorded, the count drops back to 2 and the new view
      // overwrites slot 2, the one that never got a location.
      if (info->num_loc_views > info->num_loc_offsets)
        {
          report_warning ("The number of views (%u) is greater than the number of locations (%u)\n",
                          info->num_loc_views, info->num_loc_offsets);
          info->num_loc_views = info->num_loc_offsets;
        }
      info->loc_views[info->num_loc_views++] = uvalue;
    }
  else if (info->num_loc_views < info->num_loc_offsets)
    report_warning ("More location offset attributes than DW_AT_GNU_locview attributes\n");
  else
    info->loc_offsets[info->num_loc_offsets++] = uvalue;
}

// Prints one LEB128 number and moves the caller's pointer past the bytes consumed. The pointer
// moves even when decoding fails, in which case the status is reported and no number is printed.
void
print_leb128_value (const unsigned char *&p, const unsigned char *end, bool is_signed)
{
  unsigned length;
  int status;
  uint64_t value = dwarf_read_leb128 (p, end, is_signed, &length, &status);
  p += length;
  if (status != 0)
    {
      report_leb_status (status);
      return;
    }
  if (is_signed)
    printf ("%ld", static_cast<long> (value));
  else
    printf ("%lu", static_cast<unsigned long> (value));
}

// Prints the discriminant values that select a variant. The block is a run of entries, each a
// descriptor byte followed by one number for a label or two for a range. With unsigned numbers the
// bytes 00 05 01 07 09 print as "(label 5, range 7..9)(unsigned)".
void
display_discr_list (uint64_t form, uint64_t length, const unsigned char *data, int level)
{
  // An empty list stands for the default variant. This is tested before the form, so a zero value
  // in a non-block form takes this path too.
  if (length == 0)
    {
      printf ("[default]");
      return;
    }
  if (form != DW_FORM_block1 && form != DW_FORM_block2 && form != DW_FORM_block4 && form != DW_FORM_block)
    {
      printf ("<corrupt>\n");
      report_warning ("corrupt discr_list - not using a block form\n");
      return;
    }
  // A single byte could hold a descriptor but not the number that has to follow it.
  if (length == 1)
    {
      printf ("<corrupt>\n");
      report_warning ("corrupt discr_list - block not long enough\n");
      return;
    }
  // The signedness comes from the enclosing entry, one level up. Levels 1 to 256 map to indexes 0
  // to 255; outside that range the numbers are read as unsigned.
  bool is_signed = level > 0 && level <= 256 ? level_type_signed[level - 1] != 0 : false;
  const unsigned char *end = data + length;
  printf ("(");
  while (data < end)
    {
      unsigned char descriptor = *data++;
      switch (descriptor)
        {
        case 0:
          printf ("label ");
          print_leb128_value (data, end, is_signed);
          break;
        case 1:
          printf ("range ");
          print_leb128_value (data, end, is_signed);
          printf ("..");
          print_leb128_value (data, end, is_signed);
          break;
        // The size of an unknown entry cannot be known, so there is no way to find the next one
        // and the rest of the block is dropped.
        default:
          printf ("<corrupt>\n");
          report_warning ("corrupt discr_list - unrecognized discriminant byte %#x\n", descriptor);
          return;
        }
      if (data < end)
        printf (", ");
    }
  printf (is_signed ? ")(signed)" : ")(unsigned)");
}

const char *
encoding_text (uint64_t value)
{
  static constexpr const char *names[] = {
    "(void)",          "(machine address)", "(boolean)",       "(complex float)", "(float)",
    "(signed)",        "(signed char)",     "(unsigned)",      "(unsigned char)", "(imaginary float)",
    "(packed_decimal)", "(numeric_string)", "(edited)",        "(signed_fixed)",  "(unsigned_fixed)",
    "(decimal float)", "(unicode string)",  "(UCS)",           "(ASCII)",
  };
  static constexpr const char *hp_names[] = {
    "(HP_float80)",      "(HP_complex_float80)",   "(HP_float128)",          "(HP_complex_float128)",
    "(HP_floathpintel)", "(HP_imaginary_float80)", "(HP_imaginary_float128)",
  };
  // The standard names run from 0 to 0x12 without gaps, so the value is the index and the order of
  // the table matters.
  if (value < sizeof names / sizeof names[0])
    return names[value];
  // These seven values lie inside the user range tested next, so they have to be looked up first:
  // 0x80 gives "(HP_float80)", while 0x87 falls through to "(user defined type)".
  if (value >= 0x80 && value <= 0x86)
    return hp_names[value - 0x80];
  if (value >= 0x80 && value <= 0xff)
    return "(user defined type)";
  return "(unknown type)";
}

// A name from a small table of consecutive values starting at 0, or the
// fallback.
template <size_t N>
const char *
pick (const char *const (&names)[N], uint64_t value, const char *fallback)
{
  // The bound is deduced from the table, so adding a name extends the range by itself. A null
  // entry is a gap that also yields the fallback: with the visibility names, both 0 and 4 give
  // "(unknown visibility)".
  return value < N && names[value] != nullptr ? names[value] : fallback;
}
}  // namespace

// Puts a link at the head of the list. Just the pointer to the value is kept, so the text or id
// bytes must outlive the list.
void
add_dwo_link (dwo_link_kind kind, const char *value, uint64_t cu_offset)
{
  dwo_link *link = static_cast<dwo_link *> (xmem_alloc (sizeof *link));
  *link = {kind, value, cu_offset, first_dwo_link};
  first_dwo_link = link;
}

// Frees the nodes but not the values they point to. The head ends up null, so a second call does
// nothing and a new list can be started.
void
free_dwo_links ()
{
  while (first_dwo_link != nullptr)
    {
      // The successor has to be read before its node is freed.
      dwo_link *next = first_dwo_link->next;
      free (first_dwo_link);
      first_dwo_link = next;
    }
}

// Prints the language without the surrounding parentheses, which the caller adds. The table is
// indexed by the code, so its null gaps must stay in place to keep later names aligned.
void
display_language (uint64_t language)
{
  static constexpr const char *names[] = {
    nullptr,           "ANSI C",        "non-ANSI C",     "Ada",          "C++",            "Cobol 74",
    "Cobol 85",        "FORTRAN 77",    "Fortran 90",     "ANSI Pascal",  "Modula 2",       "Java",
    "ANSI C99",        "ADA 95",        "Fortran 95",     "PLI",          "Objective C",    "Objective C++",
    "Unified Parallel C", "D",          "Python",         "OpenCL",       "Go",             "Modula 3",
    "Haskell",         "C++03",         "C++11",          "OCaml",        "Rust",           "C11",
    "Swift",           "Julia",         "Dylan",          "C++14",        "Fortran 03",     "Fortran 08",
    "RenderScript",    nullptr,         nullptr,          nullptr,        nullptr,          nullptr,
    "C++17",           "C++20",         "C17",            "Fortran 18",   "Ada 2005",       "Ada 2012",
    "Hip",             "Assembler",     "C Sharp",        "Mojo",         "GLSL",           "GLSL_ES",
    "HLSL",            "OpenCL C++",    "C++ for OpenCL", "SYCL",         "C++23",          "Odin",
    "P4",              "C23",           "C23",            "Fortran 23",   "Ruby",           "Move",
    "Hylo",
  };
  const char *name = language < sizeof names / sizeof names[0] ? names[language] : nullptr;
  // These two codes lie far beyond the table and inside the implementation-defined range, so they
  // are named before that range is reported. For comparison, 0x8002 prints as "implementation
  // defined: 0x8002" and the gap at 37 as "unknown: 0x25".
  if (language == 0x8001)
    name = "MIPS assembler";
  else if (language == 0x8765)
    name = "Unified Parallel C";
  if (name != nullptr)
    printf ("%s", name);
  else if (language >= 0x8000 && language <= 0xffff)
    printf ("implementation defined: %#lx", static_cast<unsigned long> (language));
  else
    printf ("unknown: %#lx", static_cast<unsigned long> (language));
}

// Handles one attribute in two stages: record what later displays need, then print the meaning.
// The value itself has already been read, so data is returned unchanged on every path.
const unsigned char *
read_and_display_attr_meaning (uint64_t attribute, uint64_t form, const unsigned char *value_start,
                               const unsigned char *data, const unsigned char *end, uint64_t cu_offset, unsigned pointer_size,
                               unsigned offset_size, int dwarf_version, dwarf_unit_info *debug_info_p, bool do_loc,
                               const dwarf_section_info *section, const unit_index_row *row, uint64_t uvalue,
                               const unsigned char *block_start, int level, const unsigned char *section_start)
{
  // Recording is limited to the time when dwarf_unit_count is still zero, and to runs in which
  // some display or the do_loc pass needs the data.
  if (debug_info_p != nullptr && dwarf_unit_count == 0
      && (dwarf_opt_info || dwarf_opt_loc || dwarf_opt_ranges || do_loc))
    record_unit_data (attribute, form, value_start, end, uvalue, dwarf_version, pointer_size, offset_size,
                      debug_info_p, row, level);
  // With do_loc set the call serves just to gather data, so it must stop before anything is
  // printed.
  if (do_loc || attribute == 0)
    return data;

  bool block = block_start != nullptr && is_block_form (form);
  // Prints the expression in the block, whose length is in uvalue. With note_frame_base set, it
  // also points out an expression that uses the frame base when no DW_AT_frame_base has been seen.
  auto print_expression = [&] (bool note_frame_base) {
    printf ("\t(");
    bool uses_fb = display_location_expr (block_start, pointer_size, offset_size, dwarf_version, uvalue, cu_offset,
                                          section);
    printf (")");
    if (note_frame_base && uses_fb && !frame_base_seen)
      printf (" [without DW_AT_frame_base]");
  };

  switch (attribute)
    {
    case DW_AT_ordering:
      printf ("\t");
      if (uvalue == 0)
        printf ("(row major)");
      else if (uvalue == 1)
        printf ("(column major)");
      else if (uvalue == 0xff || uvalue == ~uint64_t (0))
        printf ("(undefined)");
      break;
    case DW_AT_byte_size:
    case DW_AT_bit_size:
    case DW_AT_bit_stride:
    case DW_AT_data_bit_offset:
    case DW_AT_string_length_bit_size:
    case DW_AT_string_length_byte_size:
      // These sizes are usually constants, whose printed value says enough; a meaning is added
      // when the size has to be computed by an expression.
      if (form == DW_FORM_exprloc && block_start != nullptr)
        print_expression (false);
      break;
    case DW_AT_language:
      printf ("\t(");
      display_language (uvalue);
      printf (")");
      break;
    case DW_AT_visibility:
      {
        static constexpr const char *names[] = {nullptr, "(local)", "(exported)", "(qualified)"};
        printf ("\t%s", pick (names, uvalue, "(unknown visibility)"));
      }
      break;
    case DW_AT_import:
      {
        uint64_t number;
        // Looks up the imported entry so that its abbreviation number and tag can be shown next to
        // the bare offset.
        const abbrev_entry *entry = type_abbrev_from_form (form, uvalue, cu_offset, end, section, &number, nullptr,
                                                           nullptr);
        if (entry != nullptr)
          printf ("\t[Abbrev Number: %ld (%s)]", static_cast<long> (number), tag_text (entry->tag));
        else if (form != DW_FORM_GNU_ref_alt)
          report_warning ("Offset %#lx used as value for DW_AT_import attribute of DIE at offset %#tx is too big.\n",
                          static_cast<unsigned long> (uvalue), static_cast<ptrdiff_t> (value_start - section_start));
      }
      break;
    case DW_AT_inline:
      {
        static constexpr const char *names[] = {"(not inlined)", "(inlined)", "(declared as inline but ignored)",
                                                "(declared as inline and inlined)"};
        printf ("\t");
        if (uvalue < 4)
          printf ("%s", names[uvalue]);
        else
          printf ("  (Unknown inline attribute value: %#lx)", static_cast<unsigned long> (uvalue));
      }
      break;
    case DW_AT_accessibility:
      {
        static constexpr const char *names[] = {nullptr, "(public)", "(protected)", "(private)"};
        printf ("\t%s", pick (names, uvalue, "(unknown accessibility)"));
      }
      break;
    case DW_AT_calling_convention:
      {
        static constexpr const char *names[] = {nullptr,        "(normal)",         "(program)",
                                                "(nocall)",     "(pass by ref)",    "(pass by value)"};
        const char *name = pick (names, uvalue, nullptr);
        // Both codes are past the end of the table and within the user range, so they are matched
        // before the general fallback: 0x50 prints "(user defined)" and 6 prints "(unknown
        // convention)".
        if (uvalue == 0x40)
          name = "(Rensas SH)";
        else if (uvalue == 0x41)
          name = "(Borland fastcall i386)";
        else if (name == nullptr)
          name = uvalue >= 0x40 && uvalue <= 0xff ? "(user defined)" : "(unknown convention)";
        printf ("\t%s", name);
      }
      break;
    case DW_AT_discr_list:
      printf ("\t");
      display_discr_list (form, uvalue, block_start, level);
      break;
    case DW_AT_encoding:
      printf ("\t%s", encoding_text (uvalue));
      break;
    case DW_AT_identifier_case:
      {
        static constexpr const char *names[] = {"(case_sensitive)", "(up_case)", "(down_case)",
                                                "(case_insensitive)"};
        printf ("\t%s", pick (names, uvalue, "(unknown case)"));
      }
      break;
    case DW_AT_virtuality:
      {
        static constexpr const char *names[] = {"(none)", "(virtual)", "(pure_virtual)"};
        printf ("\t%s", pick (names, uvalue, "(unknown virtuality)"));
      }
      break;
    case DW_AT_decimal_sign:
      {
        static constexpr const char *names[] = {nullptr,           "(unsigned)",         "(leading overpunch)",
                                                "(trailing overpunch)", "(leading separate)", "(trailing separate)"};
        printf ("\t%s", pick (names, uvalue, "(unrecognised)"));
      }
      break;
    case DW_AT_endianity:
      {
        static constexpr const char *names[] = {"(default)", "(big)", "(little)"};
        const char *name = pick (names, uvalue, nullptr);
        if (name == nullptr)
          name = uvalue >= 0x40 && uvalue <= 0xff ? "(user specified)" : "(unknown endianity)";
        printf ("\t%s", name);
      }
      break;
    case DW_AT_defaulted:
      {
        static constexpr const char *names[] = {"(no)", "(in class)", "(out of class)"};
        printf ("\t%s", pick (names, uvalue, "(unrecognised)"));
      }
      break;
    case DW_AT_type:
      // Prints nothing. It notes whether the referenced type is signed, for a discriminant list
      // one level deeper. The bounds match the size of level_type_signed.
      if (level >= 0 && level < 256)
        {
          bool is_signed = false;
          uint64_t unit_end = static_cast<uint64_t> (end - section->start);
          // A value at or past this end is not followed. The slot is still written, as unsigned,
          // so that it does not keep the result of an earlier entry at the same level.
          if (uvalue < unit_end)
            {
              const unsigned char *type_data;
              const abbrev_entry *type = type_abbrev_from_form (form, uvalue, cu_offset, end, section, nullptr,
                                                                &type_data, nullptr);
              if (type != nullptr)
                type_signedness (type, section, type_data, end, cu_offset, pointer_size, offset_size,
                                 dwarf_version, &is_signed, 0);
            }
          level_type_signed[level] = is_signed;
        }
      break;
    case DW_AT_lower_bound:
    case DW_AT_upper_bound:
    case DW_AT_allocated:
    case DW_AT_associated:
    case DW_AT_data_location:
    case DW_AT_byte_stride:
    case DW_AT_rank:
      // Bounds and similar properties can be constants or references as well; an expression is
      // decoded only for a block form with data.
      if (block)
        print_expression (true);
      break;
    default:
      if (is_location_attribute (attribute) || attribute == DW_AT_loclists_base || attribute == DW_AT_str_offsets_base
          || attribute == DW_AT_rnglists_base)
        {
          // Set before the expression is printed, so that the frame base's own expression does not
          // get the missing frame base note. It also covers calls in which the recording stage was
          // skipped.
          if (attribute == DW_AT_frame_base)
            frame_base_seen = true;
          // The string offsets and range list bases use a section offset form as well and would
          // pass the list test, so they are excluded by name.
          if (attribute != DW_AT_str_offsets_base && attribute != DW_AT_rnglists_base
              && is_list_form (form, dwarf_version, DW_FORM_loclistx))
            printf (" (location list)");
          if (block)
            print_expression (true);
        }
      break;
    }
  return data;
}
