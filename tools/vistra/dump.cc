// One input at a time: archives walked member by member, each object or
// core file dumped by dump_open_file, which runs the chosen displays in
// their fixed order.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "print.h"
#include "read-file.h"
#include "vistra.h"
#include "xmem.h"

// Turns one opened input into printed displays. dump_file_or_archive probes the format and sends
// an archive to dump_archive, which calls back for the members, and an object or core file to
// dump_open_file. That function fills the symbol tables below, runs the displays the options ask
// for, then frees and zeroes the tables so that the next input starts empty. The tables are
// globals because the displays read them without being handed them: print_symbol_table gets only a
// flag. Read failures are reported and noted in exit_status rather than ending the run, while
// running out of memory goes to tool_fatal.
asymbol **syms;
long symcount;
// Owned here and filled by read_dynamic_symbols. A failed read leaves the pointer null and the
// count zero, so later displays see an empty table.
asymbol **dynsyms;
long dynsymcount;
// Unlike the two tables above, an array of symbols and not of pointers. It is made only for
// disassembly, and one free in dump_open_file releases it.
asymbol *synthsyms;
long synthcount;

namespace
{
// Archives inside archives are followed at most this deep.
constexpr int max_archive_depth = 100;

struct flag_name
{
  flagword bit;
  const char *name;
};

// The order of entries in this table and the ones below is the order in which the names are
// printed.
constexpr flag_name file_flag_names[] = {
  {HAS_RELOC, "HAS_RELOC"}, {EXEC_P, "EXEC_P"},   {HAS_LINENO, "HAS_LINENO"}, {HAS_DEBUG, "HAS_DEBUG"},
  {HAS_SYMS, "HAS_SYMS"},   {HAS_LOCALS, "HAS_LOCALS"}, {DYNAMIC, "DYNAMIC"}, {WP_TEXT, "WP_TEXT"},
  {D_PAGED, "D_PAGED"},     {OXEL_IS_RELAXABLE, "OXEL_IS_RELAXABLE"},
};

constexpr flag_name section_flag_names[] = {
  {CONTENTS, "CONTENTS"}, {ALLOC, "ALLOC"},       {CONSTRUCTOR, "CONSTRUCTOR"}, {LOAD, "LOAD"},
  {RELOC, "RELOC"},       {READONLY, "READONLY"}, {CODE, "CODE"},               {DATA, "DATA"},
  {ROM, "ROM"},           {DEBUGGING, "DEBUGGING"}, {NEVER_LOAD, "NEVER_LOAD"}, {EXCLUDE, "EXCLUDE"},
  {SORT_ENTRIES, "SORT_ENTRIES"}, {SMALL_DATA, "SMALL_DATA"},
};

// Tested only for ELF files; dump_section_header leaves these bits unnamed for other flavours.
constexpr flag_name elf_section_flag_names[] = {
  {OCTETS, "OCTETS"},
  {PURECODE, "PURECODE"},
};

// Kept apart from section_flag_names so that these names come after the ELF ones.
constexpr flag_name late_section_flag_names[] = {
  {THREAD_LOCAL, "THREAD_LOCAL"},
  {GROUP, "GROUP"},
};

// Indexed by the LINK_DUPLICATES bits shifted down by 18, so the order of the strings must match
// the values of that field.
constexpr const char *link_once_names[] = {
  "LINK_ONCE_DISCARD",
  "LINK_ONCE_ONE_ONLY",
  "LINK_ONCE_SAME_SIZE",
  "LINK_ONCE_SAME_CONTENTS",
};

// Prints the names of FLAGS set in TABLE, each after SEPARATOR once the
// first has been printed.
template <size_t N>
void
print_flag_names (flagword flags, const flag_name (&table)[N], const char **separator)
{
  for (const flag_name &entry : table)
    if ((flags & entry.bit) != 0)
      {
        printf ("%s%s", *separator, entry.name);
        *separator = ", ";
      }
}

void
dump_file_header (oxel *file)
{
  printf ("architecture: %s, ", oxel_arch_mach_display_name (oxel_arch_of (file), oxel_mach_of (file)));
  printf ("flags 0x%08x:\n", file->flags & 0xff7003ff);
  const char *separator = "";
  print_flag_names (file->flags, file_flag_names, &separator);
  printf ("\nstart address 0x");
  oxel_vma_hex_fprint (file, stdout, file->start_address);
  printf ("\n");
}

bool
section_is_shown_in_headers (const asection *section)
{
  // Used both when measuring names and when printing rows, so a hidden section cannot widen the
  // name column.
  return (section->flags & LINKER_CREATED) == 0 && section_is_selected (section);
}

void
dump_section_header (oxel *file, asection *section, int name_width)
{
  // Sizes are shown in address units, not octets: 64 octets at 2 octets per unit print as
  // 00000020. A unit size of zero is taken as 1 to avoid dividing by zero.
  unsigned opb = oxel_octets_per_unit (file, section);
  printf ("%3d %-*s %08lx  ", section->index, name_width, sanitize_for_display (section->name),
          static_cast<unsigned long> (section->size / (opb == 0 ? 1 : opb)));
  oxel_vma_hex_fprint (file, stdout, section->vma);
  printf ("  ");
  oxel_vma_hex_fprint (file, stdout, section->lma);
  printf ("  %08lx  2**%u", static_cast<unsigned long> (section->filepos), section->align_log2);
  // In the narrow layout the flags go on a second, indented line, which is why dump_headers prints
  // the "Flags" heading only for wide output.
  if (!dumper_options.wide_output)
    printf ("\n                ");
  printf ("  ");
  // One separator runs through all the tables and the names printed by hand below. It stays empty
  // until something is printed, so a comma appears only between names, even when the first tables
  // match nothing.
  const char *separator = "";
  flagword flags = section->flags;
  print_flag_names (flags, section_flag_names, &separator);
  if (file->vector->flavour == OXEL_FLAVOUR_ELF)
    print_flag_names (flags, elf_section_flag_names, &separator);
  print_flag_names (flags, late_section_flag_names, &separator);
  if ((flags & LINK_ONCE) != 0)
    {
      printf ("%s%s", separator, link_once_names[(flags & LINK_DUPLICATES) >> 18]);
      separator = ", ";
    }
  if (oxel_section_holds_compressed_data (file, section))
    printf ("%sCOMPRESSED", separator);
  printf ("\n");
}

void
dump_headers (oxel *file)
{
  printf ("Sections:\n");
  // Least width of the name column. Wide output widens it to the longest displayed name, up to
  // 4096: a name of 20 gives 20, one of 5000 gives 4096. The width is only a minimum for printf,
  // so a longer name is still printed whole and pushes its row to the right.
  int name_width = 13;
  if (dumper_options.wide_output)
    for (asection *section = file->sections; section != nullptr; section = section->next)
      if (section_is_shown_in_headers (section))
        {
          size_t length;
          // The length measured is that of the sanitized text, since that is what the row prints
          // and it may differ from the raw name.
          sanitize_for_display (section->name, &length);
          if (length > static_cast<size_t> (name_width))
            name_width = length > 4096 ? 4096 : static_cast<int> (length);
        }
  // Eight or sixteen hex digits plus the two spaces that follow each address in a row.
  int address_width = oxel_arch_size_of (file) == 32 ? 10 : 18;
  printf ("Idx %-*s Size      %-*s%-*sFile off  Algn", name_width, "Name", address_width, "VMA", address_width,
          "LMA");
  if (dumper_options.wide_output)
    printf ("  Flags");
  printf ("\n");
  for (asection *section = file->sections; section != nullptr; section = section->next)
    if (section_is_shown_in_headers (section))
      dump_section_header (file, section, name_width);
}

void
read_dynamic_symbols (oxel *file)
{
  // A negative bound is an error. For a file marked DYNAMIC the library's own message is shown;
  // otherwise the file is simply said not to be dynamic. Both fail the run, so callers that merely
  // could use dynamic symbols should check the bound first, as dump_open_file does for
  // disassembly.
  long bound = oxel_dynsym_bound (file);
  if (bound < 0)
    {
      if ((file->flags & DYNAMIC) != 0)
        tool_report_library_error (oxel_get_archive_filename (file));
      else
        tool_message ("%s: not a dynamic object", sanitize_for_display (oxel_get_archive_filename (file)));
      dumper_options.exit_status = 1;
      return;
    }
  if (bound == 0)
    return;
  dynsyms = static_cast<asymbol **> (malloc (bound));
  if (dynsyms == nullptr)
    tool_fatal ("out of memory reading dynamic symbols");
  dynsymcount = oxel_read_dynsym (file, dynsyms);
  if (dynsymcount < 0)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      dumper_options.exit_status = 1;
      // The array is dropped and the count reset from its negative value, because the displays and
      // the final cleanup run whether or not this read worked.
      free (dynsyms);
      dynsyms = nullptr;
      dynsymcount = 0;
    }
}

// The address window sign-extended to the file's address width, for ELF
// files whose addresses are signed.
void
sign_extend_address_window (oxel *file)
{
  if (file->vector->flavour != OXEL_FLAVOUR_ELF || !oxel_sign_extends_vma (file))
    return;
  int bits = oxel_arch_size_of (file);
  if (bits <= 0 || bits >= 64)
    return;
  // Flipping the sign bit and then subtracting it copies that bit into all higher ones. With 32
  // bits, 0x80001000 becomes 0x1000 and then 0xffffffff80001000, while 0x1000 becomes 0x80001000
  // and then 0x1000 again. The mask first drops the higher bits, so repeating this on an already
  // extended address, as happens with archive members of the same width, changes nothing.
  oxel_vma sign = oxel_vma (1) << (bits - 1);
  oxel_vma mask = (sign << 1) - 1;
  dumper_options.start_address = ((dumper_options.start_address & mask) ^ sign) - sign;
  dumper_options.stop_address = ((dumper_options.stop_address & mask) ^ sign) - sign;
}

void
adjust_addresses (oxel *file)
{
  // Changes the open file's sections in place, so it must run once per file and before any display
  // prints an address. Debugging sections keep their addresses, and load addresses move only in
  // files that have relocations.
  for (asection *section = file->sections; section != nullptr; section = section->next)
    if ((section->flags & DEBUGGING) == 0)
      {
        section->vma += dumper_options.adjust_vma;
        if ((file->flags & HAS_RELOC) != 0)
          section->lma += dumper_options.adjust_vma;
      }
}

void
dump_archive (oxel *archive, int depth)
{
  // The outermost archive has depth 0 and each level adds one, so depth 100 is still listed and
  // 101 is refused. The refusal ends only this branch; the enclosing archive goes on with its next
  // member.
  if (depth > max_archive_depth)
    {
      tool_message ("Archive nesting is too deep");
      dumper_options.exit_status = 1;
      return;
    }
  printf (depth == 0 ? "In archive %s:\n" : "In nested archive %s:\n", sanitize_for_display (archive->filename));
  // A member may itself be an archive, so the callback goes back through the format probe instead
  // of straight to dump_open_file.
  if (!tool_for_each_member (archive, [depth] (oxel *member) { dump_file_or_archive (member, depth + 1); }))
    {
      tool_report_library_error (oxel_get_archive_filename (archive));
      dumper_options.exit_status = 1;
    }
}
}  // namespace

asymbol **
read_symbol_table (oxel *file, bool listing_only)
{
  // Cleared first so that each early return below leaves no count from an earlier file. A caller
  // that still needs the old count must save it, as append_separate_symbols does.
  symcount = 0;
  if ((file->flags & HAS_SYMS) == 0)
    return nullptr;
  // The bound is in bytes and includes room for a closing null pointer, which count_bound leaves
  // out: with 8-byte pointers, 80 bytes are 10 slots and at most 9 symbols.
  long bound = oxel_symtab_bound (file);
  if (bound < 0)
    {
      tool_message ("failed to read symbol table from: %s", sanitize_for_display (oxel_get_archive_filename (file)));
      tool_report_library_error ("error message was");
      dumper_options.exit_status = 1;
      return nullptr;
    }
  if (bound == 0)
    return nullptr;
  // A large table is filled in one pass once every symbol is made: it lies
  // in large pages where the system has them, faulted in by the helper
  // thread while the symbols are being made, so that the system clears
  // them off this thread.
  long count_bound = bound / static_cast<long> (sizeof (asymbol *)) - 1;
  if (dumper_options.dump_symbols)
    prepare_symbol_listing (file, count_bound);
  // A null result here does not mean the read failed: the quiet reader has taken over the symbols,
  // and dump_open_file later calls forget_quiet_symbol_table to end that. When the quiet reader
  // declines, the full table is built below.
  if (listing_only && read_quiet_symbol_table (file, count_bound))
    return nullptr;
  asymbol **table = static_cast<asymbol **> (xmem_alloc_large_pages (bound));
  if (table == nullptr)
    tool_fatal ("out of memory reading symbols");
  xmem_prefault_in_background (table, bound);
  long count = oxel_read_symtab (file, table);
  if (count < 0)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      dumper_options.exit_status = 1;
      free (table);
      return nullptr;
    }
  if (count == 0)
    {
      // An empty table is returned as null, so callers need to test only the pointer and own
      // memory only when it is not null.
      free (table);
      return nullptr;
    }
  symcount = count;
  return table;
}

void
choose_target_bytes (oxel *file)
{
  // get_target_bytes is global and follows the file being dumped. It is null when the byte order
  // is unknown, and dump_open_file then loads no separate debug files.
  switch (file->vector->data_byte_order)
    {
    case OXEL_ENDIAN_BIG:
      get_target_bytes = get_be_bytes;
      break;
    case OXEL_ENDIAN_LITTLE:
      get_target_bytes = get_le_bytes;
      break;
    default:
      get_target_bytes = nullptr;
      break;
    }
}

namespace
{
// The main file's symbols followed by those of its separate debug files.
void
append_separate_symbols ()
{
  for (separate_info *i = first_separate_info; i != nullptr; i = i->next)
    {
      // read_symbol_table overwrites symcount, so the main count is saved and put back before the
      // result is looked at. That keeps syms and symcount in step when a debug file has no
      // symbols.
      long main_count = symcount;
      asymbol **more = read_symbol_table (i->handle);
      long more_count = symcount;
      symcount = main_count;
      if (more == nullptr)
        continue;
      // With no symbols so far, the new table is taken over as it stands instead of being copied.
      if (syms == nullptr)
        {
          syms = more;
          symcount = more_count;
          continue;
        }
      // Room for both tables and a closing null: 5 symbols and 3 more need 9 slots, the new ones
      // going to 5 to 7 and the null to 8. Only the pointer array is freed afterwards; the symbols
      // it points to are still in use through syms.
      syms = static_cast<asymbol **> (realloc_array (syms, uint64_t (main_count) + more_count + 1, sizeof *syms));
      memcpy (syms + main_count, more, more_count * sizeof *syms);
      syms[main_count + more_count] = nullptr;
      symcount = main_count + more_count;
      free (more);
    }
}
}  // namespace

namespace
{
// The -g and -e displays: the file's stabs read into the debugging model and
// printed as C-like text or tag lines; a file without them gets the DWARF
// displays instead, unless those were asked for anyway.
void
dump_debugging_info (oxel *file, bool is_main)
{
  bool failed = false;
  debug_handle *handle = debug_read_from_file (file, syms, symcount, true, &failed);
  // Stabs that could not be read were reported: the run fails, and the DWARF
  // displays do not stand in for them.
  if (failed)
    {
      dumper_options.exit_status = 1;
      return;
    }
  if (handle != nullptr)
    {
      if (!pr_write_debug_info (stdout, handle, file, syms, oxel_demangle_symbol, dumper_options.dump_debugging_tags))
        {
          tool_message ("%s: printing debugging information failed", sanitize_for_display (file->filename));
          dumper_options.exit_status = 1;
        }
      return;
    }
  // When the DWARF displays were asked for, dump_open_file has already run them, and running them
  // here would print them twice.
  if (!dumper_options.dump_dwarf)
    {
      dwarf_select_all ();
      dump_dwarf_sections (file, is_main);
    }
}
}  // namespace

void
dump_open_file (oxel *file, bool is_main)
{
  const dumper_options_type &o = dumper_options;
  choose_target_bytes (file);
  // Only the main file loads separate debug files, so the recursion below goes one level deep.
  if (get_target_bytes != nullptr && is_main
      && (o.process_links || o.dump_symbols || o.dump_debugging || o.dump_dwarf || o.with_source))
    {
      load_separate_debug_files (file, file->filename);
      // The debug files are dumped before the main file's symbols are read, because each nested
      // call fills the global tables and clears them at its end.
      if (dwarf_opt_follow_links)
        for (separate_info *i = first_separate_info; i != nullptr; i = i->next)
          dump_open_file (i->handle, false);
      // The nested calls may have chosen another byte order, so the main file's choice is made
      // again.
      choose_target_bytes (file);
    }

  sign_extend_address_window (file);
  if (o.adjust_vma != 0)
    adjust_addresses (file);

  // A separate debug file gets its headers, symbols and section displays only when links are to be
  // processed. Otherwise just the DWARF and debugging displays run for it.
  bool shown = is_main || o.process_links;
  if (shown)
    {
      bool heading = !o.dump_debugging_tags && !o.suppress_file_heading;
      if (heading)
        printf ("\n%s:     file format %s\n", sanitize_for_display (file->filename), file->vector->name);
      if (o.dump_archive_headers)
        tool_print_member_line (stdout, file, true, false);
      if (o.dump_file_header)
        dump_file_header (file);
      if (o.dump_private_headers && !oxel_print_private_header (file, stdout))
        tool_message ("warning: private headers incomplete: %s", oxel_error_text (oxel_last_error ()));
      if (o.private_options != nullptr)
        tool_message ("option -P/--private not supported by this file");
      if (heading)
        printf ("\n");
    }

  if (o.dump_symbols || o.dump_relocs || o.disassemble || o.dump_debugging || o.dump_dwarf)
    {
      // When the listing is all that needs the symbols, each is made only
      // while its line is printed.
      bool listing_only = shown && o.dump_symbols && !o.dump_relocs && !o.disassemble && !o.dump_debugging
                          && !o.dump_dwarf && first_separate_info == nullptr;
      syms = read_symbol_table (file, listing_only);
      // Main symbols must already be in syms, since the others are added behind them.
      if (is_main && dwarf_opt_follow_links)
        append_separate_symbols ();
    }

  if (shown)
    {
      if (o.dump_section_headers)
        dump_headers (file);
      // For disassembly alone the bound is checked first, so that a file without dynamic symbols
      // does not draw a message and a failing exit status.
      if (o.dump_dynamic_symbols || o.dump_dynamic_relocs || (o.disassemble && oxel_dynsym_bound (file) > 0))
        read_dynamic_symbols (file);
      if (o.disassemble)
        {
          // Built from both tables, so it has to follow both reads. A negative count is turned
          // into zero, and disassembly goes on without these symbols.
          synthcount = oxel_make_synthetic_symbols (file, symcount, syms, dynsymcount, dynsyms, &synthsyms);
          if (synthcount < 0)
            synthcount = 0;
        }
      if (o.dump_symbols)
        print_symbol_table (false);
      if (o.dump_dynamic_symbols)
        print_symbol_table (true);
    }

  if (o.dump_dwarf)
    dump_dwarf_sections (file, is_main);

  if (shown)
    {
      if (o.dump_ctf)
        dump_ctf (file);
      if (o.dump_sframe)
        dump_sframe (file);
      if (o.dump_stabs)
        dump_stabs (file);
      if (o.dump_relocs && !o.disassemble)
        for (asection *section = file->sections; section != nullptr; section = section->next)
          dump_section_relocs (file, section);
      if (o.dump_dynamic_relocs && !o.disassemble)
        dump_dynamic_relocs (file);
      if (o.dump_contents)
        for (asection *section = file->sections; section != nullptr; section = section->next)
          dump_section_contents (file, section);
      if (o.disassemble)
        disassemble_file (file);
    }
  if (o.dump_debugging)
    dump_debugging_info (file, is_main);

  // The globals are cleared as well as freed, since the next archive member or the main file after
  // its debug files passes through here again. The DWARF state is kept until the main file is
  // done, because the nested calls for its debug files share it.
  free (syms);
  syms = nullptr;
  free (dynsyms);
  dynsyms = nullptr;
  free (synthsyms);
  synthsyms = nullptr;
  symcount = dynsymcount = synthcount = 0;
  forget_quiet_symbol_table ();
  if (is_main)
    free_dwarf_state ();
}

void
dump_file_or_archive (oxel *file, int depth)
{
  // -s alone shows compressed sections as stored; everything else sees
  // their expanded contents.
  if (!dumper_options.dump_contents || dumper_options.decompress_dumps)
    file->flags |= OXEL_DECOMPRESS;

  const char **candidates = nullptr;
  // Archives are probed first, then objects, then core files. Only an unknown format moves on from
  // objects to cores; an ambiguous match or any other error is reported and ends the attempt.
  if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    {
      dump_archive (file, depth);
      return;
    }
  if (oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &candidates))
    {
      dump_open_file (file, true);
      return;
    }
  // Saved at once, because it is tested again after other calls have been made.
  oxel_error_type error = oxel_last_error ();
  if (error == OXEL_ERROR_FORMAT_AMBIGUOUS)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      dumper_options.exit_status = 1;
      tool_list_matching_formats (candidates);
      return;
    }
  free (candidates);
  if (error != OXEL_ERROR_FORMAT_UNKNOWN)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      dumper_options.exit_status = 1;
      return;
    }
  candidates = nullptr;
  if (oxel_probe_format_candidates (file, OXEL_KIND_CORE, &candidates))
    {
      dump_open_file (file, true);
      return;
    }
  tool_report_library_error (oxel_get_archive_filename (file));
  dumper_options.exit_status = 1;
  if (oxel_last_error () == OXEL_ERROR_FORMAT_AMBIGUOUS)
    tool_list_matching_formats (candidates);
  else
    free (candidates);
}
