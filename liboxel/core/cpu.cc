// Machine descriptions: lookup by name and number, the choice of a machine
// two files can share, and the generic routines of the descriptions.
#include "oxel-internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Stands in when a lookup fails. It belongs to no family list, so searches by name or number do
// not return it.
const oxel_cpu_info oxel_unknown_machine = {
  32, 32, 8, OXEL_ARCH_UNKNOWN, 0, "unknown", "unknown", 2, true,
  oxel_arch_compatible_same_word, oxel_default_scan, oxel_default_fill, nullptr, 0,
};

namespace
{
// The families, searched in this order.
const oxel_cpu_info *const families[] = {oxel_powerpc_machines, oxel_rs6000_machines};

// Ties a bare processor number to the architecture and machine numbers a description must carry:
// 68020 stands for architecture 2, machine 4.
struct historical_number
{
  unsigned long number;
  uint32_t architecture;
  uint64_t machine;
};

// Processor numbers that older tools accepted in place of a machine name.
constexpr historical_number historical_numbers[] = {
  {3000, 7, 3000}, {4000, 7, 4000}, {5200, 2, 10}, {5206, 2, 12}, {5307, 2, 12}, {5282, 2, 16},
  {5407, 2, 18}, {6000, 17, 6000}, {7410, 28, 45}, {7708, 28, 48}, {7729, 28, 61}, {7750, 28, 64},
  {68000, 2, 1}, {68010, 2, 3}, {68020, 2, 4}, {68030, 2, 5}, {68040, 2, 6}, {68060, 2, 7},
  {68332, 2, 8},
};

bool
known (const oxel *file)
{
  return file->machine_desc->architecture != OXEL_ARCH_UNKNOWN;
}
}

// Tries the spellings from the plainest to the oldest: family name, full name, family and machine
// run together, and finally a bare processor number. The family name alone selects only the
// family's default machine.
bool
oxel_default_scan (const oxel_cpu_info *d, const char *text)
{
  if (d->is_default && strcasecmp (text, d->family_name) == 0)
    return true;
  if (strcasecmp (text, d->display_name) == 0)
    return true;
  // A display name such as "fam:one" is also accepted without its colon, as "famone".
  const char *colon = strchr (d->display_name, ':');
  if (colon != nullptr)
    {
      size_t before = colon - d->display_name;
      if (strncasecmp (text, d->display_name, before) == 0 && strcasecmp (text + before, colon + 1) == 0)
        return true;
    }
  else
    {
      // A display name without a colon may have the family in front: with family "fam" and name
      // "one", both "fam:one" and "famone" match.
      size_t n = strlen (d->family_name);
      if (strncasecmp (text, d->family_name, n) == 0)
        {
          const char *rest = text + n;
          if (*rest == ':')
            rest++;
          if (strcasecmp (rest, d->display_name) == 0)
            return true;
        }
    }

  // Skips as much of the family name as the text repeats, this time with case significant. The
  // text may stop early, so an empty text or just the beginning of the family name selects the
  // default machine.
  const char *rest = text;
  const char *family = d->family_name;
  while (*rest != '\0' && *rest == *family)
    rest++, family++;
  if (*rest == ':')
    rest++;
  if (*rest == '\0')
    return d->is_default;
  // What remains must be digits only, which also keeps signs and spaces away from strtoul.
  for (const char *p = rest; *p != '\0'; p++)
    if (*p < '0' || *p > '9')
      return false;
  errno = 0;
  unsigned long number = strtoul (rest, nullptr, 10);
  // The first entry with this number decides, and both its architecture and machine must agree.
  // Numbers outside the table never match.
  for (const historical_number &h : historical_numbers)
    if (h.number == number)
      return h.architecture == d->architecture && h.machine == d->machine;
  return false;
}

// Returns zeroed heap memory whatever the two flags say. Null for a count of 0 is not a failure,
// so callers must look at the count as well.
void *
oxel_default_fill (oxel_size_type count, bool, bool)
{
  if (count == 0)
    return nullptr;
  return calloc (1, count);
}

const oxel_cpu_info *
oxel_arch_compatible_same_word (const oxel_cpu_info *a, const oxel_cpu_info *b)
{
  if (a->architecture != b->architecture || a->word_bits != b->word_bits)
    return nullptr;
  // The higher machine number wins, and on a tie the first argument is returned.
  return a->machine >= b->machine ? a : b;
}

// Each description judges the text through its own matches_name, and the first to accept it wins.
// The order of the families and of their lists thus settles ambiguous names.
const oxel_cpu_info *
oxel_arch_from_name (const char *text)
{
  for (const oxel_cpu_info *family : families)
    for (const oxel_cpu_info *d = family; d != nullptr; d = d->next)
      if (d->matches_name (d, text))
        return d;
  return nullptr;
}

const oxel_cpu_info *
oxel_lookup_arch (uint32_t architecture, uint64_t machine)
{
  for (const oxel_cpu_info *family : families)
    for (const oxel_cpu_info *d = family; d != nullptr; d = d->next)
      if (d->architecture == architecture && (d->machine == machine || (machine == 0 && d->is_default)))
        return d;
  return nullptr;
}

bool
_oxel_generic_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  const oxel_cpu_info *d = oxel_lookup_arch (architecture, machine);
  if (d == nullptr)
    {
      // The previous description is not kept on failure, so the file reads as unknown afterwards.
      file->machine_desc = &oxel_unknown_machine;
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  file->machine_desc = d;
  return true;
}

void
oxel_assign_arch_info (oxel *file, const oxel_cpu_info *description)
{
  file->machine_desc = description;
}

const oxel_cpu_info *
oxel_arch_info_of (const oxel *file)
{
  return file->machine_desc;
}

uint32_t
oxel_arch_of (const oxel *file)
{
  return file->machine_desc->architecture;
}

uint64_t
oxel_mach_of (const oxel *file)
{
  return file->machine_desc->machine;
}

int
oxel_byte_bits_of (const oxel *file)
{
  return file->machine_desc->byte_bits;
}

int
oxel_address_bits_of (const oxel *file)
{
  return file->machine_desc->address_bits;
}

const char *
oxel_arch_display_name (const oxel *file)
{
  return file->machine_desc->display_name;
}

const char *
oxel_arch_mach_display_name (uint32_t architecture, uint64_t machine)
{
  const oxel_cpu_info *d = oxel_lookup_arch (architecture, machine);
  return d != nullptr ? d->display_name : "UNKNOWN!";
}

// Returns a heap array ended by null. The caller frees the array but not the strings, which belong
// to the descriptions.
const char **
oxel_list_machine_names ()
{
  // The first pass counts so that the second can fill an array of exactly the right size.
  size_t count = 0;
  for (const oxel_cpu_info *family : families)
    for (const oxel_cpu_info *d = family; d != nullptr; d = d->next)
      count++;
  auto **names = static_cast<const char **> (oxel_heap_alloc ((count + 1) * sizeof (char *)));
  if (names == nullptr)
    return nullptr;
  size_t i = 0;
  for (const oxel_cpu_info *family : families)
    for (const oxel_cpu_info *d = family; d != nullptr; d = d->next)
      names[i++] = d->display_name;
  names[i] = nullptr;
  return names;
}

unsigned
oxel_octets_per_byte_for_machine (uint32_t architecture, uint64_t machine)
{
  const oxel_cpu_info *d = oxel_lookup_arch (architecture, machine);
  // An unlisted machine is taken to have 8-bit bytes. A listed one with 16-bit bytes gives 2.
  if (d == nullptr)
    return 1;
  return d->byte_bits / 8;
}

unsigned
oxel_octets_per_unit (const oxel *file, const asection *section)
{
  // A section flagged as counted in octets uses units of one octet whatever the machine, provided
  // that the vector supports the flag.
  if (section != nullptr && (section->flags & OCTETS) != 0 && file->vector != nullptr && file->vector->octets_flag)
    return 1;
  return oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));
}

const oxel_cpu_info *
oxel_arch_pick_compatible (const oxel *file, const oxel *other, bool accept_unknowns)
{
  // When both are known, or both unknown, the first file's description decides, so the order of
  // the arguments can matter.
  if (known (file) && known (other))
    return file->machine_desc->pick_compatible (file->machine_desc, other->machine_desc);
  if (!known (file) && !known (other))
    return file->machine_desc->pick_compatible (file->machine_desc, other->machine_desc);
  // Exactly one of the two is known from here on.
  const oxel *unknown_file = known (file) ? other : file;
  const oxel *known_file = known (file) ? file : other;
  // The known machine is used for both if the caller allows it, if plugin_claim is 1 or 2, or if
  // the unknown file is raw binary, a format that names no machine. Otherwise the files do not go
  // together.
  if (accept_unknowns || unknown_file->plugin_claim == 1 || unknown_file->plugin_claim == 2
      || (unknown_file->vector != nullptr && strcmp (unknown_file->vector->name, "binary") == 0))
    return known_file->machine_desc;
  return nullptr;
}
