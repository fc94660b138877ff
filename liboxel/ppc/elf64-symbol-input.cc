// How 64-bit PowerPC input symbols enter a link. Under ELFv1 a function
// "foo" is a descriptor in ".opd" and its code is labelled ".foo": a
// reference to the descriptor must be able to pull in the archive member
// that defines only the code symbol, and a descriptor whose code section
// is discarded describes nothing. Under ELFv2 st_other carries the local
// entry offset, which an ELFv1 object cannot have. Variables placed in
// ".toc" itself (not TOC entries) keep the TOC from being edited.
#include "elflink/dynamic.h"
#include "ppc/elf64-link.h"

#include <cstring>

namespace
{
elf_link_hash_entry *const lookup_failed = reinterpret_cast<elf_link_hash_entry *> (~(uintptr_t) 0);

// The local-entry bits of st_other.
constexpr unsigned local_entry_mask = 7u << 5;
}

void
ppc64_elf_symbols_only_section (asection *section, oxel_link_info *info)
{
  oxel *file = section->owner;
  // Code of an ELFv2 program or of one with descriptors is entered with
  // its TOC pointer set up.
  if (file != nullptr && (file->flags & (EXEC_P | DYNAMIC)) != 0 && (section->flags & CODE) != 0
      && ppc64_is_elf_file (file)
      && (ppc64_abi_version (file) >= 2 || oxel_lookup_section (file, ".opd") != nullptr))
    section->calls_need_toc = 1;
  _oxel_link_mark_symbols_only (section, info);
}

elf_link_hash_entry *
ppc64_elf_find_archive_symbol (oxel *archive, oxel_link_info *info, const char *name)
{
  elf_link_hash_entry *entry = _oxel_elf_find_armap_symbol (archive, info, name);
  if (entry == lookup_failed)
    return entry;
  if (entry != nullptr && ppc64_link_table_of (info) != nullptr
      && !reinterpret_cast<ppc_link_hash_entry *> (entry)->made_up)
    return entry;
  if (name[0] == '.')
    return entry;

  // The code symbol ".NAME" of the descriptor NAME.
  size_t length = strlen (name);
  auto *dot_name = static_cast<char *> (oxel_arena_alloc (archive, length + 2));
  if (dot_name == nullptr)
    return lookup_failed;
  dot_name[0] = '.';
  memcpy (dot_name + 1, name, length + 1);
  elf_link_hash_entry *code = _oxel_elf_find_armap_symbol (archive, info, dot_name);
  oxel_arena_release (archive, dot_name);
  if (code != nullptr)
    return code;
  if (strcmp (name, "__tls_get_addr_opt") == 0)
    return _oxel_elf_find_armap_symbol (archive, info, "__tls_get_addr_desc");
  return nullptr;
}

namespace
{
// Whether NAME is exactly the four-letter section name ".XYZ": compared
// letter by letter (each read only once the ones before it matched), so
// that a name such as ".text" beside ".toc" costs no string call.
inline bool
is_dot_name (const char *name, char a, char b, char c)
{
  return name[0] == '.' && name[1] == a && name[2] == b && name[3] == c && name[4] == '\0';
}

// A symbol of ".opd": a function's descriptor.
[[gnu::noinline]] void
descriptor_symbol (oxel_link_info *info, Elf_Internal_Sym *symbol, asection **section, oxel_vma value)
{
  asection *s = *section;
  if (elf_st_type (symbol->st_info) != STT_FUNC)
    symbol->st_info = elf_st_info (elf_st_bind (symbol->st_info), STT_FUNC);
  // A descriptor whose code is discarded describes nothing.
  asection *code = nullptr;
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && (s->flags & RELOC) != 0
      && ppc64_opd_code_address (s, value, &code, nullptr, false) != ~(oxel_vma) 0 && code != nullptr
      && code != &oxel_abs_section && code->output_section == &oxel_abs_section
      && code->info_kind != SEC_INFO_MERGE && code->info_kind != SEC_INFO_JUST_SYMBOLS)
    {
      *section = &oxel_und_section;
      symbol->st_shndx = SHN_UNDEF;
    }
}

// A symbol of ".toc" itself.
[[gnu::noinline]] void
toc_symbol (oxel_link_info *info, const Elf_Internal_Sym *symbol)
{
  if (ppc_link_hash_table *table = ppc64_link_table_of (info); table != nullptr)
    {
      table->toc_globals_entered = true;
      if (elf_st_type (symbol->st_info) == STT_OBJECT && table->link_params != nullptr)
        table->link_params->toc_holds_object = 1;
    }
}

// A symbol with local-entry bits, which an ELFv1 file cannot have; a file
// of no stated ABI becomes ELFv2.
[[gnu::noinline]] bool
local_entry_symbol (oxel *file, const char *name)
{
  unsigned abi = ppc64_abi_version (file);
  if (abi == 1)
    {
      _oxel_report_error ("symbol '%s' has invalid st_other for ABI version 1", name);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (abi == 0)
    oxel_elf_object_data (file)->file_header.e_flags |= 2;
  return true;
}

// Whether the symbol's local-entry bits, if any, may stand in FILE.
inline bool
local_entry_allowed (oxel *file, const Elf_Internal_Sym *symbol, const char *name)
{
  if ((symbol->st_other & local_entry_mask) != 0 && ppc64_abi_version (file) != 2)
    return local_entry_symbol (file, name);
  return true;
}

// A symbol of ".opd" or ".toc".
[[gnu::noinline]] bool
special_section_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char *name,
                        asection **section, oxel_vma value)
{
  if ((*section)->name[1] == 'o')
    descriptor_symbol (info, symbol, section, value);
  else
    toc_symbol (info, symbol);
  return local_entry_allowed (file, symbol, name);
}
}

bool
ppc64_elf_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                         flagword *, asection **section, oxel_vma *value)
{
  // Nearly every symbol lies in neither ".opd" nor ".toc", has the local
  // entry bits of an ELFv2 function or none, and needs nothing more here:
  // the rest is called last, so that this much keeps no registers.
  const asection *s = *section;
  const char *section_name = s != nullptr ? s->name : nullptr;
  if (section_name != nullptr
      && (is_dot_name (section_name, 'o', 'p', 'd') || is_dot_name (section_name, 't', 'o', 'c')))
    return special_section_symbol (file, info, symbol, *name, section, *value);
  return local_entry_allowed (file, symbol, *name);
}

bool
ppc64_elf_symbol_in_hash (elf_link_hash_entry *entry)
{
  // A function of a shared library reached only through the PLT, whose
  // address is never compared, needs no hash entry of this output.
  if (entry->plt.list != nullptr && !entry->def_by_object && !entry->needs_pointer_equality)
    return false;
  return _oxel_elf_symbol_goes_in_hash (entry);
}
