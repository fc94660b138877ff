// Abbreviation sets: reading them (through a cache keyed by where a set
// begins), the map from unit ranges to sets, the abbreviation display, the
// abbreviation of a DIE another DIE refers to, and the signedness of types.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2.h"
#include "xmem.h"

namespace
{
// Parses DWARF abbreviation tables into linked lists and uses them to decode DIEs reached through
// references. read_abbrev_set builds a list or finds it in the cache, callers hand new lists to
// record_abbrev_list, and add_abbrev_map ties a range of section offsets to a list.
// type_abbrev_from_form searches those ranges for the abbreviation of a referenced DIE, so the map
// must be filled before references are followed. type_signedness walks such references from type
// to type, using skip_attr_value to step from one attribute value to the next. Cache and map are
// file-wide state, dropped together by free_abbrev_cache.
abbrev_list *abbrev_cache;
// A growing array whose entries point to lists without owning them; several ranges may share one
// list.
abbrev_map *abbrev_maps;
unsigned abbrev_map_count;
unsigned abbrev_map_alloc;


void
add_abbrev_attr (abbrev_entry *entry, uint64_t attribute, uint64_t form, int64_t implicit_const)
{
  // Appends at the tail, because the values in a DIE are stored in the order in which its
  // abbreviation declares the attributes.
  abbrev_attr *attr = static_cast<abbrev_attr *> (xmem_alloc (sizeof *attr));
  *attr = {attribute, form, implicit_const, nullptr};
  if (entry->last_attr != nullptr)
    entry->last_attr->next = attr;
  else
    entry->first_attr = attr;
  entry->last_attr = attr;
}

abbrev_entry *
add_abbrev (abbrev_list *list, uint64_t number, uint64_t tag, unsigned char children)
{
  // Entries keep the order of the section, which is the order the display prints and in which
  // find_abbrev searches.
  abbrev_entry *entry = static_cast<abbrev_entry *> (xmem_alloc (sizeof *entry));
  *entry = {number, tag, children, nullptr, nullptr, nullptr};
  if (list->last_abbrev != nullptr)
    list->last_abbrev->next = entry;
  else
    list->first_abbrev = entry;
  list->last_abbrev = entry;
  return entry;
}
}  // namespace

void
free_abbrev_list (abbrev_list *list)
{
  // Frees the entries, their attributes and the list itself, but does not unlink it. A list that
  // is in the cache should therefore go through free_abbrev_cache, or the cache would keep a
  // dangling pointer.
  if (list == nullptr)
    return;
  for (abbrev_entry *entry = list->first_abbrev; entry != nullptr;)
    {
      for (abbrev_attr *attr = entry->first_attr; attr != nullptr;)
        {
          abbrev_attr *next = attr->next;
          free (attr);
          attr = next;
        }
      abbrev_entry *next = entry->next;
      free (entry);
      entry = next;
    }
  free (list);
}

void
free_abbrev_cache ()
{
  while (abbrev_cache != nullptr)
    {
      abbrev_list *next = abbrev_cache->next;
      free_abbrev_list (abbrev_cache);
      abbrev_cache = next;
    }
  // The map goes together with the lists, since its entries would otherwise point to freed memory.
  // Pointer and counts are reset so that the next file can start filling it again.
  free (abbrev_maps);
  abbrev_maps = nullptr;
  abbrev_map_count = abbrev_map_alloc = 0;
}

void
record_abbrev_list (abbrev_list *list)
{
  // Passes ownership to the cache. A list must be recorded only once: adding it again would
  // overwrite its next link and break the chain.
  list->next = abbrev_cache;
  abbrev_cache = list;
}

void
add_abbrev_map (uint64_t start, uint64_t end, abbrev_list *list)
{
  if (abbrev_map_count == abbrev_map_alloc)
    {
      // Growing may move the array, so a map pointer handed out by type_abbrev_from_form holds
      // only until the next call here.
      abbrev_map_alloc += 8;
      abbrev_maps = static_cast<abbrev_map *> (realloc_array (abbrev_maps, abbrev_map_alloc, sizeof *abbrev_maps));
    }
  abbrev_maps[abbrev_map_count++] = {start, end, list};
}

abbrev_list *
read_abbrev_set (dwarf_section_info *section, uint64_t base, uint64_t size, uint64_t offset,
                 abbrev_list **cache_result)
{
  // Tells the caller whether the list is new. It stays null on failure and on a cache hit, where
  // the cache already owns the list, and is set to the list when that has just been read and still
  // has to be recorded or freed. A caller that passes null skips the cache and owns each list it
  // gets.
  if (cache_result != nullptr)
    *cache_result = nullptr;
  // Compared by subtraction because base + size could wrap around. The first test ensures that
  // section->size - base does not go below zero.
  if (base >= section->size || section->size - base < size)
    {
      report_warning ("Debug info is corrupted, abbrev size (%#lx) is larger than abbrev section size (%#lx)\n",
                      static_cast<unsigned long> (base + size), static_cast<unsigned long> (section->size));
      return nullptr;
    }
  if (offset >= size)
    {
      report_warning ("Debug info is corrupted, abbrev offset (%#lx) is larger than abbrev section size (%#lx)\n",
                      static_cast<unsigned long> (offset), static_cast<unsigned long> (size));
      return nullptr;
    }
  const unsigned char *start = section->start + base + offset;
  const unsigned char *end = section->start + base + size;
  if (cache_result != nullptr)
    {
      // Sets are told apart by their address in the loaded section, so units that share a set
      // share one list. The cache is valid only while that section's bytes stay where they are.
      for (abbrev_list *list = abbrev_cache; list != nullptr; list = list->next)
        if (list->raw_start == start)
          return list;
    }

  abbrev_list *list = static_cast<abbrev_list *> (xmem_alloc_zeroed (1, sizeof *list));
  list->raw_start = start;
  const unsigned char *p = start;
  for (;;)
    {
      // A set ends at abbreviation number 0. For example, the bytes 01 11 01 03 08 00 00 00 give
      // number 1, tag 0x11 and children, the attribute 0x03 with form 0x08, the closing pair 0 0,
      // and then number 0, which ends the set.
      uint64_t number = read_uleb (p, end);
      if (p >= end || number == 0)
        {
          // Null when the bytes are used up, which also tells display_debug_abbrev to stop. Data
          // that ends right after a number is taken as the end of the set, and the entries read so
          // far are kept.
          list->next_set = p >= end ? nullptr : p;
          break;
        }
      uint64_t tag = read_uleb (p, end);
      if (p >= end)
        {
          free_abbrev_list (list);
          return nullptr;
        }
      unsigned char children = *p++;
      abbrev_entry *entry = add_abbrev (list, number, tag, children);
      for (;;)
        {
          if (p >= end)
            goto unterminated;
          uint64_t attribute = read_uleb (p, end);
          if (p >= end)
            goto unterminated;
          uint64_t form = read_uleb (p, end);
          // Only an implicit_const form carries its value here in the abbreviation, right after
          // the form; the others keep theirs in the DIE.
          int64_t implicit_const = -1;
          if (form == DW_FORM_implicit_const)
            {
              if (p >= end)
                goto unterminated;
              implicit_const = read_sleb (p, end);
            }
          // The closing 0 0 pair is stored too, so a reader of the list meets an attribute 0 at
          // the end, as type_signedness expects.
          add_abbrev_attr (entry, attribute, form, implicit_const);
          // Running out here is an error even after the closing pair, because the zero number that
          // ends the set has still to come.
          if (p >= end)
            goto unterminated;
          if (attribute == 0)
            break;
        }
    }
  if (cache_result != nullptr)
    *cache_result = list;
  return list;

unterminated:
  // The whole list is dropped, so callers do not see a set whose last entry is cut short.
  report_error ("%s section not zero terminated\n", section->name);
  free_abbrev_list (list);
  return nullptr;
}

const abbrev_entry *
find_abbrev (const abbrev_list *list, uint64_t number)
{
  // A missing list is treated as an empty one. If a number occurs twice, the first entry wins.
  if (list == nullptr)
    return nullptr;
  for (const abbrev_entry *entry = list->first_abbrev; entry != nullptr; entry = entry->next)
    if (entry->number == number)
      return entry;
  return nullptr;
}

int
display_debug_abbrev (dwarf_section_info *section, oxel *)
{
  print_section_intro (section);
  uint64_t offset = 0;
  for (;;)
    {
      // Read without the cache, so each list belongs to this loop and is freed as soon as it is
      // printed.
      abbrev_list *list = read_abbrev_set (section, 0, section->size, offset, nullptr);
      if (list == nullptr)
        break;
      // A set without entries, such as a run of zero bytes between sets, prints no heading.
      if (list->first_abbrev != nullptr)
        {
          printf ("  Number TAG (%#lx)\n", static_cast<unsigned long> (offset));
          for (const abbrev_entry *entry = list->first_abbrev; entry != nullptr; entry = entry->next)
            {
              printf ("   %ld      %s    [%s]\n", static_cast<long> (entry->number), tag_text (entry->tag),
                      entry->children ? "has children" : "no children");
              for (const abbrev_attr *attr = entry->first_attr; attr != nullptr; attr = attr->next)
                {
                  printf ("    %-18s %s", at_text (attr->attribute), form_text (attr->form));
                  if (attr->form == DW_FORM_implicit_const)
                    printf (": %ld", static_cast<long> (attr->implicit_const));
                  printf ("\n");
                }
            }
        }
      // Fetched before the list is freed. Sets lie one behind another, so the end of one is the
      // offset of the next, counted from the section start because the base passed above is 0.
      const unsigned char *next = list->next_set;
      free_abbrev_list (list);
      if (next == nullptr)
        break;
      offset = static_cast<uint64_t> (next - section->start);
    }
  printf ("\n");
  return 1;
}

const abbrev_entry *
type_abbrev_from_form (uint64_t form, uint64_t value, uint64_t cu_offset, const unsigned char *cu_end,
                       const dwarf_section_info *section, uint64_t *abbrev_num, const unsigned char **data,
                       const abbrev_map **map)
{
  uint64_t offset;
  switch (form)
    {
    case DW_FORM_ref_addr:
      if (value >= section->size)
        {
          report_warning ("Unable to resolve ref_addr form: uvalue %lx >= section size %lx (%s)\n",
                          static_cast<unsigned long> (value), static_cast<unsigned long> (section->size),
                          section->name);
          return nullptr;
        }
      // This form counts from the start of the section, so the target may lie in another unit.
      offset = value;
      break;
    case DW_FORM_ref_sig8:
    case DW_FORM_GNU_ref_alt:
      // The target is named by a signature or lies in another file, so no offset in this section
      // can be worked out. That is no damage, hence no warning.
      return nullptr;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
      {
        // These forms count from the start of the unit: value 0x2d in a unit at 0x100 means offset
        // 0x12d. The first half of the test below catches a sum that wraps around.
        uint64_t end_offset = static_cast<uint64_t> (cu_end - section->start);
        if (value + cu_offset < value || value + cu_offset > end_offset)
          {
            report_warning ("Unable to resolve ref form: uvalue %lx + cu_offset %lx > CU size %tx\n",
                            static_cast<unsigned long> (value), static_cast<unsigned long> (cu_offset),
                            static_cast<ptrdiff_t> (end_offset));
            return nullptr;
          }
        offset = value + cu_offset;
      }
      break;
    case DW_FORM_ref_sup4:
    case DW_FORM_ref_sup8:
      offset = value;
      break;
    default:
      report_warning ("Unexpected form %lx encountered whilst finding abbreviation for type\n",
                      static_cast<unsigned long> (form));
      return nullptr;
    }

  const abbrev_map *found = nullptr;
  // Ranges include their start but not their end, so an offset on the border of two units belongs
  // to the second. The search stops at the first match.
  for (unsigned i = 0; i < abbrev_map_count; i++)
    if (abbrev_maps[i].start <= offset && offset < abbrev_maps[i].end)
      {
        found = &abbrev_maps[i];
        break;
      }
  if (found == nullptr)
    {
      report_warning ("Unable to find abbreviations for CU offset %lx\n", static_cast<unsigned long> (offset));
      return nullptr;
    }
  if (found->list == nullptr)
    {
      report_warning ("Empty abbreviation list encountered for CU offset %lx\n",
                      static_cast<unsigned long> (offset));
      return nullptr;
    }
  if (offset >= section->size)
    return nullptr;
  const unsigned char *p = section->start + offset;
  // A unit-relative target is bounded by the end of the caller's unit. For ref_addr the bound is
  // the end of the unit found, cut to the section size in case the recorded range runs past it.
  const unsigned char *end = cu_end;
  if (form == DW_FORM_ref_addr)
    end = section->start + (found->end < section->size ? found->end : section->size);
  uint64_t number = read_uleb (p, end);
  if (abbrev_num != nullptr)
    *abbrev_num = number;
  // Points just behind the abbreviation number, where the attribute values of the DIE begin. It is
  // not set on the earlier error returns, so callers must check the result before using it.
  if (data != nullptr)
    *data = p;
  // Null tells the caller that the target is in its own unit and that its unit offset and end
  // still apply.
  if (map != nullptr)
    *map = form == DW_FORM_ref_addr ? found : nullptr;
  const abbrev_entry *entry = find_abbrev (found->list, number);
  if (entry == nullptr)
    report_warning ("Unable to find entry for abbreviation %lu\n", static_cast<unsigned long> (number));
  return entry;
}

void
type_signedness (const abbrev_entry *entry, const dwarf_section_info *section, const unsigned char *data,
                 const unsigned char *end, uint64_t cu_offset, unsigned pointer_size, unsigned offset_size,
                 int dwarf_version, bool *is_signed, unsigned nesting)
{
  *is_signed = false;
  // A chain of type references deeper than this is taken as a loop.
  if (nesting > 20)
    return;
  // Values can be found only by stepping over those before them, so data moves along with the
  // attribute list, even for attributes of no interest.
  for (const abbrev_attr *attr = entry->first_attr; attr != nullptr && attr->attribute != 0; attr = attr->next)
    {
      const unsigned char *orig = data;
      uint64_t value = 0;
      data = skip_attr_value (attr->form, data, end, pointer_size, offset_size, dwarf_version, &value);
      // The size of this value is unknown, so the position of all later ones is too. What has been
      // found so far stands.
      if (data == nullptr)
        break;
      switch (attr->attribute)
        {
        case DW_AT_linkage_name:
        case DW_AT_name:
          // In wide mode the walk also prints the names it meets. Names along a chain of types
          // come out in the order of the walk, each after a comma.
          if (dumper_options.wide_output)
            {
              // An inline string is printed from its start, which orig still holds, and is bounded
              // by end in case it has no terminator.
              if (attr->form == DW_FORM_string)
                printf (", %.*s", static_cast<int> (strnlen (reinterpret_cast<const char *> (orig), end - orig)),
                        orig);
              else if (attr->form == DW_FORM_strp)
                printf (", %s", fetch_debug_str (value));
            }
          break;
        // The listed encodings count as unsigned and other values as signed: 5 gives true, 7 gives
        // false.
        case DW_AT_encoding:
          *is_signed = !(value == 1 || value == 2 || value == 7 || value == 8 || value == 14);
          break;
        case DW_AT_type:
          {
            const unsigned char *type_data;
            const abbrev_map *map;
            // A DIE such as a typedef takes its signedness from the type it refers to, and the
            // nested call writes its answer straight into is_signed. An unresolved reference
            // leaves the answer as it was.
            const abbrev_entry *type = type_abbrev_from_form (attr->form, value, cu_offset, end, section, nullptr,
                                                              &type_data, &map);
            if (type == nullptr)
              break;
            const unsigned char *type_end = end;
            uint64_t type_cu = cu_offset;
            if (map != nullptr)
              {
                // A target found through ref_addr may be in another unit, so its own end and start
                // replace the caller's; unit-relative references inside it would otherwise resolve
                // to wrong offsets.
                type_end = section->start + (map->end < section->size ? map->end : section->size);
                type_cu = map->start;
              }
            type_signedness (type, section, type_data, type_end, type_cu, pointer_size, offset_size, dwarf_version,
                             is_signed, nesting + 1);
          }
          break;
        default:
          break;
        }
    }
}

const unsigned char *
skip_attr_value (uint64_t form, const unsigned char *data, const unsigned char *end, unsigned pointer_size,
                 unsigned offset_size, int dwarf_version, uint64_t *value_out)
{
  // Returns the position behind the value, or null for a form or version it cannot size, after
  // which the caller has to stop. value_out gets the number read, the length for a block, and 0
  // for forms that are stepped over without being decoded, such as data8 and data16.
  uint64_t value = 0;
  // An indirect form names the real form; following it in a loop keeps a
  // long chain of indirections from using the stack.
  while (form == DW_FORM_indirect)
    {
      form = read_uleb (data, end);
      if (form == DW_FORM_implicit_const)
        read_sleb (data, end);
    }
  auto fixed = [&] (unsigned size) {
    value = byte_get_inc (data, size, end);
  };
  auto skip = [&] (uint64_t size) {
    // Stops at end when size is larger than what is left, so a huge block length cannot move data
    // out of the buffer or wrap the pointer.
    data += size < static_cast<uint64_t> (end - data) ? size : static_cast<uint64_t> (end - data);
  };
  // Needed before skip is used: with data past end, the difference would be negative and turn into
  // a huge unsigned size.
  if (data > end)
    data = end;
  switch (form)
    {
    case DW_FORM_ref_addr:
      // In DWARF 2 this reference has the size of an address; from version 3 on it has the size of
      // an offset, which may differ.
      if (dwarf_version == 2)
        fixed (pointer_size);
      else if (dwarf_version > 2)
        fixed (offset_size);
      else
        return nullptr;
      break;
    case DW_FORM_addr:
      fixed (pointer_size);
      break;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt:
      fixed (offset_size);
      break;
    case DW_FORM_flag_present:
      // Takes no bytes in the DIE; that the attribute is listed is itself the value.
      value = 1;
      break;
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_data1:
    case DW_FORM_strx1:
    case DW_FORM_addrx1:
      fixed (1);
      break;
    case DW_FORM_strx3:
    case DW_FORM_addrx3:
      fixed (3);
      break;
    case DW_FORM_ref2:
    case DW_FORM_data2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2:
      fixed (2);
      break;
    case DW_FORM_ref4:
    case DW_FORM_data4:
    case DW_FORM_strx4:
    case DW_FORM_addrx4:
      fixed (4);
      break;
    case DW_FORM_ref8:
      fixed (8);
      break;
    case DW_FORM_data8:
    case DW_FORM_ref_sig8:
      skip (8);
      break;
    case DW_FORM_data16:
      skip (16);
      break;
    case DW_FORM_sdata:
      value = static_cast<uint64_t> (read_sleb (data, end));
      break;
    case DW_FORM_ref_udata:
    case DW_FORM_udata:
    case DW_FORM_GNU_str_index:
    case DW_FORM_strx:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_addrx:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
      value = read_uleb (data, end);
      break;
    case DW_FORM_string:
      {
        size_t length = strnlen (reinterpret_cast<const char *> (data), end - data);
        // One more than the length for the terminator: "ab" moves 3 bytes. Without a terminator
        // the length already reaches end, and skip drops the extra byte.
        skip (length + 1);
      }
      break;
    case DW_FORM_exprloc:
    case DW_FORM_block:
      value = read_uleb (data, end);
      skip (value);
      break;
    case DW_FORM_block1:
      value = byte_get_inc (data, 1, end);
      skip (value);
      break;
    case DW_FORM_block2:
      value = byte_get_inc (data, 2, end);
      skip (value);
      break;
    case DW_FORM_block4:
      value = byte_get_inc (data, 4, end);
      skip (value);
      break;
    default:
      return nullptr;
    }
  if (value_out != nullptr)
    *value_out = value;
  return data;
}
