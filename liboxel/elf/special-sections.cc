// Special-section rules: the ELF type and flags that well-known section
// names stand for, so that a section called ".bss" is written as SHT_NOBITS
// with SHF_WRITE|SHF_ALLOC even when nobody says so; and the new-section
// hook that applies them to every section made in an ELF file.
#include "elf/backend.h"

#include <array>
#include <string_view>
#include <cstring>

namespace
{
// Maps a section's name to an ELF type and flags, and gives a new section those values.
// Initialising a section first makes sure it has ELF data and settles whether it uses RELA, then
// calls the backend's lookup hook. The lookup here tries the backend's own table before the
// generic one picked by the name's second character, and both go through the same matcher. Rows
// are constant and shared, so a match is a pointer into a table and a null result means that no
// rule applies.
constexpr uint64_t W = SHF_WRITE;
constexpr uint64_t A = SHF_ALLOC;
constexpr uint64_t X = SHF_EXECINSTR;
constexpr uint64_t TLS = SHF_TLS;
constexpr uint64_t EXCLUDE = SHF_EXCLUDE;

// The suffix rule decides what may follow the prefix: 0 nothing, -2 nothing or a dot and more, -1
// anything. A positive value counts the characters the name must end with, stored in the string
// right after the prefix; such a row is written out by hand, because this helper counts the whole
// string as prefix.
constexpr elf_named_section_rule
rule (const char *prefix, int32_t suffix_rule, uint32_t type, uint64_t flags)
{
  return {prefix, (int32_t) std::string_view (prefix).size (), suffix_rule, type, flags};
}

// The matcher has no row count and stops at the null prefix, so a table without this row would be
// read past its end.
constexpr elf_named_section_rule end_of_table = {nullptr, 0, 0, 0, 0};

// One table per second letter of the name; within a table the first
// matching row wins.
constexpr elf_named_section_rule rules_b[] = {
  rule (".bss", -2, SHT_NOBITS, W + A),
  end_of_table,
};

constexpr elf_named_section_rule rules_c[] = {
  rule (".comment", 0, SHT_PROGBITS, 0),
  rule (".ctf", 0, SHT_PROGBITS, 0),
  end_of_table,
};

// With -2, ".data.rel" takes the first row while ".data1" falls through to its own. The ".debug"
// rows are exact, so ".debug_str" finds nothing here.
constexpr elf_named_section_rule rules_d[] = {
  rule (".data", -2, SHT_PROGBITS, W + A),
  rule (".data1", 0, SHT_PROGBITS, W + A),
  rule (".debug", 0, SHT_PROGBITS, 0),
  rule (".debug_line", 0, SHT_PROGBITS, 0),
  rule (".debug_info", 0, SHT_PROGBITS, 0),
  rule (".debug_abbrev", 0, SHT_PROGBITS, 0),
  rule (".debug_aranges", 0, SHT_PROGBITS, 0),
  rule (".dynamic", 0, SHT_DYNAMIC, A),
  rule (".dynstr", 0, SHT_STRTAB, A),
  rule (".dynsym", 0, SHT_DYNSYM, A),
  end_of_table,
};

constexpr elf_named_section_rule rules_f[] = {
  rule (".fini", 0, SHT_PROGBITS, A + X),
  rule (".fini_array", -2, SHT_FINI_ARRAY, W + A),
  end_of_table,
};

// ".gnu.version" is exact, which lets ".gnu.version_d" and ".gnu.version_r" get past it to their
// own types.
constexpr elf_named_section_rule rules_g[] = {
  rule (".gnu.linkonce.b", -2, SHT_NOBITS, W + A),
  rule (".gnu.linkonce.n", -2, SHT_NOBITS, W + A),
  rule (".gnu.linkonce.p", -2, SHT_PROGBITS, W + A),
  rule (".gnu.lto_", -1, SHT_PROGBITS, EXCLUDE),
  rule (".got", 0, SHT_PROGBITS, W + A),
  rule (".gnu_object_only", 0, SHT_GNU_OBJECT_ONLY, EXCLUDE),
  rule (".gnu.version", 0, SHT_GNU_versym, 0),
  rule (".gnu.version_d", 0, SHT_GNU_verdef, 0),
  rule (".gnu.version_r", 0, SHT_GNU_verneed, 0),
  rule (".gnu.liblist", 0, SHT_GNU_LIBLIST, A),
  rule (".gnu.conflict", 0, SHT_RELA, A),
  rule (".gnu.hash", 0, SHT_GNU_HASH, A),
  end_of_table,
};

constexpr elf_named_section_rule rules_h[] = {
  rule (".hash", 0, SHT_HASH, A),
  end_of_table,
};

constexpr elf_named_section_rule rules_i[] = {
  rule (".init", 0, SHT_PROGBITS, A + X),
  rule (".init_array", -2, SHT_INIT_ARRAY, W + A),
  rule (".interp", 0, SHT_PROGBITS, 0),
  end_of_table,
};

constexpr elf_named_section_rule rules_l[] = {
  rule (".line", 0, SHT_PROGBITS, 0),
  end_of_table,
};

// ".note" accepts any continuation, so ".note.GNU-stack" has to stand before it or it would come
// out as SHT_NOTE.
constexpr elf_named_section_rule rules_n[] = {
  rule (".noinit", -2, SHT_NOBITS, W + A),
  rule (".note.GNU-stack", 0, SHT_PROGBITS, 0),
  rule (".note", -1, SHT_NOTE, 0),
  end_of_table,
};

// ".persistent.bss" must precede ".persistent", whose -2 rule would also accept it and give
// SHT_PROGBITS.
constexpr elf_named_section_rule rules_p[] = {
  rule (".persistent.bss", 0, SHT_NOBITS, W + A),
  rule (".persistent", -2, SHT_PROGBITS, W + A),
  rule (".preinit_array", -2, SHT_PREINIT_ARRAY, W + A),
  rule (".plt", 0, SHT_PROGBITS, A + X),
  end_of_table,
};

// ".rel" is last because its -1 rule also accepts ".rela.text", ".relr.dyn" and ".relro_padding";
// moved up, it could claim them as SHT_REL.
constexpr elf_named_section_rule rules_r[] = {
  rule (".rodata", -2, SHT_PROGBITS, A),
  rule (".rodata1", 0, SHT_PROGBITS, A),
  rule (".relr.dyn", 0, SHT_RELR, A),
  rule (".rela", -1, SHT_RELA, 0),
  rule (".relro_padding", 0, SHT_NOBITS, W + A),
  rule (".rel", -1, SHT_REL, 0),
  end_of_table,
};

constexpr elf_named_section_rule rules_s[] = {
  rule (".shstrtab", 0, SHT_STRTAB, 0),
  rule (".strtab", 0, SHT_STRTAB, 0),
  rule (".symtab", 0, SHT_SYMTAB, 0),
  // ".stab" followed by anything that ends in "str": the string tables of
  // every stabs section.
  {".stabstr", 5, 3, SHT_STRTAB, 0},
  end_of_table,
};

// The flags are distinct bits, so adding them equals or-ing them: W + A + TLS is 1 + 2 + 0x400 =
// 0x403.
constexpr elf_named_section_rule rules_t[] = {
  rule (".text", -2, SHT_PROGBITS, A + X),
  rule (".tbss", -2, SHT_NOBITS, W + A + TLS),
  rule (".tdata", -2, SHT_PROGBITS, W + A + TLS),
  end_of_table,
};

constexpr elf_named_section_rule rules_z[] = {
  rule (".zdebug_line", 0, SHT_PROGBITS, 0),
  rule (".zdebug_info", 0, SHT_PROGBITS, 0),
  rule (".zdebug_abbrev", 0, SHT_PROGBITS, 0),
  rule (".zdebug_aranges", 0, SHT_PROGBITS, 0),
  end_of_table,
};

// Indexed by the name's second character minus 'b'.
constexpr std::array<const elf_named_section_rule *, 'z' - 'b' + 1> generic_rules = {
  rules_b, rules_c, rules_d, nullptr, rules_f, rules_g, rules_h, rules_i, nullptr, nullptr, rules_l,
  nullptr, rules_n, nullptr, rules_p, nullptr, rules_r, rules_s, rules_t, nullptr, nullptr, nullptr,
  nullptr, nullptr, rules_z,
};

// A section that has no ELF data yet counts as not using RELA.
bool
section_uses_rela (const asection *section)
{
  const elf_section_data *data = oxel_elf_section_data (section);
  return data != nullptr && data->use_rela;
}
}

// Returns the first row that accepts the name, so row order is part of the rules. The name must
// not be null.
const elf_named_section_rule *
_oxel_elf_match_special_section (const char *name, const elf_named_section_rule *table, bool uses_rela)
{
  size_t length = strlen (name);
  for (const elf_named_section_rule *row = table; row->prefix != nullptr; row++)
    {
      size_t prefix_length = (size_t) row->prefix_length;
      // Most rows differ from the name in its second character (the first
      // is the dot they share): that is looked at before the whole prefix.
      if (prefix_length > length || (prefix_length > 1 && name[1] != row->prefix[1])
          || memcmp (name, row->prefix, prefix_length) != 0)
        continue;
      // For ".stab.indexstr" the prefix ".stab" and the last three characters "str" both match,
      // whatever lies between. The length check keeps the two from overlapping.
      if (row->suffix_rule > 0)
        {
          size_t suffix_length = (size_t) row->suffix_rule;
          if (prefix_length + suffix_length > length
              || memcmp (name + length - suffix_length, row->prefix + prefix_length, suffix_length) != 0)
            continue;
          return row;
        }
      // The prefix is no longer than the name, so this reads at worst the closing NUL.
      char next = name[prefix_length];
      if (next == '\0')
        return row;
      if (row->suffix_rule == 0)
        continue;
      // A dot satisfies both -1 and -2, and is accepted before the RELA test below.
      if (next == '.')
        return row;
      if (row->suffix_rule == -2)
        continue;
      // A section that uses RELA is not taken for a REL section just
      // because its name starts with ".rel": ".relfoo" is no relocation
      // section, ".rel.foo" is.
      if (uses_rela && row->type == SHT_REL)
        continue;
      return row;
    }
  return nullptr;
}

const elf_named_section_rule *
_oxel_elf_special_section_for (oxel *file, asection *section)
{
  const char *name = section->name;
  if (name == nullptr)
    return nullptr;
  bool uses_rela = section_uses_rela (section);
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->named_sections != nullptr)
    if (const elf_named_section_rule *row = _oxel_elf_match_special_section (name, record->named_sections,
                                                                            uses_rela))
      return row;
  // The order of tests matters: a leading dot guarantees that the second character can be read, if
  // only as NUL. The range test keeps the index within 0 to 24.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z')
    return nullptr;
  // For ".text", 't' - 'b' is 18, the place of rules_t; letters with no rules hold null.
  const elf_named_section_rule *table = generic_rules[(size_t) (name[1] - 'b')];
  if (table == nullptr)
    return nullptr;
  return _oxel_elf_match_special_section (name, table, uses_rela);
}

// Fails if the ELF data can't be allocated; otherwise the result is that of the generic
// initialisation. Data already attached to the section is kept.
bool
_oxel_elf_init_new_section (oxel *file, asection *section)
{
  auto *data = oxel_elf_section_data (section);
  if (data == nullptr)
    {
      data = static_cast<elf_section_data *> (oxel_arena_zalloc (file, sizeof (elf_section_data)));
      if (data == nullptr)
        return false;
      section->format_data = data;
    }
  const elf_backend_data *record = get_elf_backend_data (file);
  // Must be set before the lookup below, which reads it to decide whether names like ".relfoo" may
  // match ".rel".
  data->use_rela = elf_has_feature (record, ELF_FEATURE_NEW_SECTIONS_USE_RELA);
  const elf_object_data *object = (file->format == OXEL_KIND_OBJECT || file->format == OXEL_KIND_CORE)
                                    ? oxel_elf_object_data (file)
                                    : nullptr;
  // While a section is being made from an existing header, the name must not impose a type and
  // flags. With no matching row, both fields stay as they were.
  if (object == nullptr || !object->making_section_for_header)
    if (const elf_named_section_rule *row = record->special_section_lookup (file, section))
      {
        data->this_hdr.sh_type = row->type;
        data->this_hdr.sh_flags = row->flags;
      }
  return _oxel_generic_init_section (file, section);
}
