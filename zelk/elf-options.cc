// The options every ELF emulation takes: the -z keywords and the generic
// long options (audit lists, new dynamic tags, .eh_frame_hdr, hash styles,
// build-id and package notes, compressed debugging sections).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "elf-common.h"
#include "elf-emul.h"
#include "getopt.h"
#include "phases.h"
#include "ppc64-scripts.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

// A number in any C base with nothing after it.
bool
zelkelf_parse_number (const char *text, long long *value)
{
  // The null and empty checks come first because strtoll on an empty string converts nothing,
  // leaves end on the terminator and returns 0, which the last line would accept as a valid zero.
  if (text == nullptr || *text == '\0')
    return false;
  char *end;
  // strtoll sets errno when the number is out of range but does not clear it on success, so an old
  // error left here would reject a good number.
  errno = 0;
  *value = strtoll (text, &end, 0);
  // Base 0 reads "0x10" as 16 and "010" as 8. For "12k" the 12 has already been stored in *value
  // when false is returned, so callers must test the result before they use the value.
  return *end == '\0' && errno == 0;
}

namespace
{
// The unsigned counterpart of zelkelf_parse_number, for page sizes. It leaves *value untouched on
// failure.
bool
parse_size (const char *text, oxel_size_type *value)
{
  // A leading '-' is refused here because strtoull would take "-1" and wrap it to the largest
  // unsigned value instead of failing.
  if (text == nullptr || *text == '\0' || *text == '-')
    return false;
  char *end;
  errno = 0;
  unsigned long long v = strtoull (text, &end, 0);
  if (*end != '\0' || errno != 0)
    return false;
  *value = v;
  return true;
}

// Returns the text after "KEYWORD=", pointing into ARG, or null. For the keyword max-page-size,
// "max-page-size=0x1000" gives "0x1000", while a bare "max-page-size" gives null, so the chain of
// tests goes on to the next keyword. "max-page-size=" gives an empty string, not null, and the
// number parsers then refuse it.
const char *
keyword_value (const char *arg, const char *keyword)
{
  size_t n = strlen (keyword);
  return strncmp (arg, keyword, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

// The -z keywords that only set or clear dynamic flags.
struct flag_keyword
{
  const char *keyword;
  // Bits for link_info.flags, and below them those for link_info.flags_1. They are OR-ed in, so a
  // 0 leaves that word as it was.
  uint32_t flags;
  uint32_t flags_1;
};

// Names are compared whole, so the order of entries does not matter and "global" cannot catch
// "globalaudit". Only "now" and "origin" have a bit in both words.
constexpr flag_keyword flag_keywords[] = {
  { "globalaudit", 0, DF_1_GLOBAUDIT }, { "global", 0, DF_1_GLOBAL },
  { "initfirst", 0, DF_1_INITFIRST },   { "interpose", 0, DF_1_INTERPOSE },
  { "loadfltr", 0, DF_1_LOADFLTR },     { "nodefaultlib", 0, DF_1_NODEFLIB },
  { "nodelete", 0, DF_1_NODELETE },     { "nodlopen", 0, DF_1_NOOPEN },
  { "nodump", 0, DF_1_NODUMP },         { "now", DF_BIND_NOW, DF_1_NOW },
  { "origin", DF_ORIGIN, DF_1_ORIGIN },
};

}

// The flag table is tried first, then the keywords with effects of their own. With
// pack_relative_relocs false, both spellings of that keyword reach the last branch and are queued
// as a warning like an unknown keyword.
void
zelkelf_take_z_keyword (const char *arg, bool pack_relative_relocs)
{
  const char *value;
  oxel_size_type size = 0;
  for (const flag_keyword &k : flag_keywords)
    if (strcmp (arg, k.keyword) == 0)
      {
        // Flags accumulate over repeated -z options. In this function only "lazy" takes any of
        // them away again.
        zelk_run.link_info.flags |= k.flags;
        zelk_run.link_info.flags_1 |= k.flags_1;
        return;
      }
  if (strcmp (arg, "defs") == 0)
    zelk_run.link_extra.unresolved_in_objects = 2;
  else if (strcmp (arg, "undefs") == 0)
    zelk_run.link_extra.unresolved_in_objects = 1;
  else if (strcmp (arg, "muldefs") == 0)
    zelk_run.link_extra.allow_multiple_definition = true;
  else if ((value = keyword_value (arg, "max-page-size")) != nullptr)
    {
      // The mask test admits powers of two: 0x10000 & 0xffff is 0, while 0x3000 & 0x2fff is 0x2000
      // and is refused. Zero passes too, and zelkemul_default_cmdline_parsed treats a zero size as
      // unset and asks the target for one.
      if (!parse_size (value, &size) || (size & (size - 1)) != 0)
        zelk_report ("%F%P: invalid maximum page size `%s'\n", value);
      zelk_run.link_info.max_page_size = size;
      // The size field cannot tell later whether the option was given, because the target's
      // default is stored in the same field. The fact is therefore kept in flags, one in each
      // structure; common-page-size has only the zelkelf one.
      zelk_run.link_info.max_page_size_set = 1;
      zelk_run.zelkelf.max_page_size_set = true;
    }
  else if ((value = keyword_value (arg, "common-page-size")) != nullptr)
    {
      if (!parse_size (value, &size) || (size & (size - 1)) != 0)
        zelk_report ("%F%P: invalid common page size `%s'\n", value);
      zelk_run.link_info.common_page_size = size;
      zelk_run.zelkelf.common_page_size_set = true;
    }
  else if ((value = keyword_value (arg, "stack-size")) != nullptr)
    {
      long long n = 0;
      // The signed parser is used so that a negative size can be recognised and refused instead of
      // wrapping to a huge one.
      if (!zelkelf_parse_number (value, &n) || n < 0)
        zelk_report ("%F%P: invalid stack size `%s'\n", value);
      // An explicit zero is stored as -1, which keeps it distinct from a field that still holds 0.
      zelk_run.link_info.stack_size = n == 0 ? -1 : n;
    }
  else if (strcmp (arg, "execstack") == 0)
    {
      // Both fields are written in each of the two branches so that they are never both set here;
      // the later of the two options wins.
      zelk_run.link_info.execstack = 1;
      zelk_run.link_info.noexecstack = 0;
    }
  else if (strcmp (arg, "noexecstack") == 0)
    {
      zelk_run.link_info.noexecstack = 1;
      zelk_run.link_info.execstack = 0;
    }
  else if (strcmp (arg, "unique-symbol") == 0 || strcmp (arg, "nounique-symbol") == 0)
    zelk_run.link_info.unique_symbol = arg[0] == 'u';
  else if (strncmp (arg, "start-stop-gc", 13) == 0 || strncmp (arg, "nostart-stop-gc", 15) == 0)
    {
      // The test above has already matched one of the two spellings, so the first letter is enough
      // to tell them apart. The paired keywords further down use the same shortcut.
      // "start-stop-visibility" differs within the 13 characters compared, so it still reaches its
      // own branch.
      zelk_run.zelkelf.start_stop_gc = arg[0] == 's';
      zelk_run.link_info.start_stop_gc = zelk_run.zelkelf.start_stop_gc;
    }
  else if ((value = keyword_value (arg, "start-stop-visibility")) != nullptr)
    {
      // The position in this list is the value stored, and it follows the ELF visibility numbers:
      // "hidden" is found at index 2, which is STV_HIDDEN. Reordering the names would change the
      // visibility given to the symbols.
      static constexpr const char *names[] = { "default", "internal", "hidden", "protected" };
      unsigned i = 0;
      while (i < 4 && strcmp (value, names[i]) != 0)
        i++;
      if (i == 4)
        zelk_report ("%F%P: invalid visibility in `-z %s'; must be default, internal, hidden, or protected", arg);
      zelk_run.link_info.start_stop_visibility = (uint8_t) i;
    }
  else if (strcmp (arg, "sectionheader") == 0 || strcmp (arg, "nosectionheader") == 0)
    zelk_run.config.no_section_header = arg[0] == 'n';
  else if (strcmp (arg, "lazy") == 0)
    {
      // Clears exactly the two bits that "now" sets in the table, so whichever of the two keywords
      // comes last decides.
      zelk_run.link_info.flags &= ~DF_BIND_NOW;
      zelk_run.link_info.flags_1 &= ~DF_1_NOW;
    }
  else if (strcmp (arg, "unique") == 0)
    zelk_run.link_info.gnu_flags_1 |= DF_GNU_1_UNIQUE;
  else if (strcmp (arg, "nounique") == 0)
    zelk_run.link_info.gnu_flags_1 &= ~DF_GNU_1_UNIQUE;
  else if (strcmp (arg, "combreloc") == 0 || strcmp (arg, "nocombreloc") == 0)
    zelk_run.link_info.combreloc = arg[0] == 'c';
  else if (strcmp (arg, "nocopyreloc") == 0)
    zelk_run.zelkelf.no_copy_relocs = true;
  else if (strcmp (arg, "memory-seal") == 0 || strcmp (arg, "nomemory-seal") == 0)
    zelk_run.zelkelf.memory_seal = arg[0] == 'm';
  else if (strcmp (arg, "relro") == 0 || strcmp (arg, "norelro") == 0)
    zelk_run.link_info.relro = arg[0] == 'r';
  else if (strcmp (arg, "separate-code") == 0 || strcmp (arg, "noseparate-code") == 0)
    zelk_run.config.separate_code = arg[0] == 's';
  else if (strcmp (arg, "common") == 0 || strcmp (arg, "nocommon") == 0)
    zelk_run.link_info.elf_stt_common = arg[0] == 'c' ? 1 : 2;
  else if (strcmp (arg, "text") == 0)
    zelk_run.link_extra.textrel_check = 2;
  else if (strcmp (arg, "notext") == 0 || strcmp (arg, "textoff") == 0)
    zelk_run.link_extra.textrel_check = 0;
  else if (strcmp (arg, "dynamic-undefined-weak") == 0 || strcmp (arg, "nodynamic-undefined-weak") == 0)
    {
      zelk_run.link_info.dynamic_undefined_weak = arg[0] == 'd' ? 1 : 0;
      zelk_run.zelkelf.dynamic_undefined_weak = arg[0] == 'd';
    }
  else if (pack_relative_relocs
           && (strcmp (arg, "pack-relative-relocs") == 0 || strcmp (arg, "nopack-relative-relocs") == 0))
    zelk_run.link_info.pack_relative_relocs = arg[0] == 'p';
  else
    zelk_defer_warning ("-z %s", arg);
}


// The second member is getopt's argument mode: 0 for none, 1 for required, 2 for optional, where
// optarg is null if the argument is left out. The null flag pointer makes getopt return the code
// itself. The array holds the 16 options and no terminating zero entry, so whoever hands it to
// getopt has to supply the end of the table.
const long_option zelkelf_long_options[ZELKELF_LONG_OPTION_COUNT] = {
  { "audit", 1, nullptr, ZELKELF_OPT_AUDIT },
  { "Bgroup", 0, nullptr, ZELKELF_OPT_BGROUP },
  { "build-id", 2, nullptr, ZELKELF_OPT_BUILD_ID },
  { "package-metadata", 2, nullptr, ZELKELF_OPT_PACKAGE_METADATA },
  { "compress-debug-sections", 1, nullptr, ZELKELF_OPT_COMPRESS_DEBUG },
  { "rosegment", 0, nullptr, ZELKELF_OPT_ROSEGMENT },
  { "no-rosegment", 0, nullptr, ZELKELF_OPT_NO_ROSEGMENT },
  { "depaudit", 1, nullptr, ZELKELF_OPT_DEPAUDIT },
  { "disable-new-dtags", 0, nullptr, ZELKELF_OPT_DISABLE_NEW_DTAGS },
  { "enable-new-dtags", 0, nullptr, ZELKELF_OPT_ENABLE_NEW_DTAGS },
  { "eh-frame-hdr", 0, nullptr, ZELKELF_OPT_EH_FRAME_HDR },
  { "no-eh-frame-hdr", 0, nullptr, ZELKELF_OPT_NO_EH_FRAME_HDR },
  { "exclude-libs", 1, nullptr, ZELKELF_OPT_EXCLUDE_LIBS },
  { "hash-style", 1, nullptr, ZELKELF_OPT_HASH_STYLE },
  { "zelk-generated-unwind-info", 0, nullptr, ZELKELF_OPT_UNWIND_INFO },
  { "no-zelk-generated-unwind-info", 0, nullptr, ZELKELF_OPT_NO_UNWIND_INFO },
};


// The argument is read from getopt's global optarg, so this has to run before the next option is
// fetched.
bool
zelkelf_take_option (int code)
{
  switch (code)
    {
    case 'P':
    case ZELKELF_OPT_DEPAUDIT:
      zelkelf_append_path (&zelk_run.zelkelf.depaudit, optarg);
      return true;
    case ZELKELF_OPT_AUDIT:
      zelkelf_append_path (&zelk_run.zelkelf.audit, optarg);
      return true;
    case ZELKELF_OPT_BGROUP:
      // Group binding also settles unresolved symbols: objects get the same value as under -z
      // defs, and shared libraries get it too.
      zelk_run.link_info.flags_1 |= DF_1_GROUP;
      zelk_run.link_extra.unresolved_in_objects = 2;
      zelk_run.link_extra.unresolved_in_shlibs = 2;
      return true;
    case ZELKELF_OPT_BUILD_ID:
      // The style is checked when the note is made.
      if (optarg == nullptr)
        zelk_run.program.build_id_style = "sha1";
      else if (strcmp (optarg, "none") == 0)
        zelk_run.program.build_id_style = nullptr;
      else
        {
          // The style points into this owned copy, so the two lines belong together: reset frees
          // the copy an earlier --build-id may have left the style pointing to. "none" clears just
          // the style, and the old text stays owned but unused.
          zelk_run.program.build_id_text.reset (xstr_dup (optarg));
          zelk_run.program.build_id_style = zelk_run.program.build_id_text.get ();
        }
      return true;
    case ZELKELF_OPT_PACKAGE_METADATA:
      // Cleared first so that a later option with a missing or empty argument cancels an earlier
      // one.
      zelk_run.program.package_metadata = nullptr;
      if (optarg != nullptr && optarg[0] != '\0')
        {
          // The buffer has the argument's length plus the terminator, which relies on the
          // unescaped text being no longer than the argument.
          zelk_run.program.package_metadata_text.reset (static_cast<char *> (xmem_alloc (strlen (optarg) + 1)));
          zelk_unescape_percent (optarg, zelk_run.program.package_metadata_text.get ());
          zelk_run.program.package_metadata = zelk_run.program.package_metadata_text.get ();
        }
      return true;
    case ZELKELF_OPT_ROSEGMENT:
    case ZELKELF_OPT_NO_ROSEGMENT:
      zelk_run.program.one_rosegment = code == ZELKELF_OPT_ROSEGMENT;
      return true;
    case ZELKELF_OPT_COMPRESS_DEBUG:
      zelk_run.link_extra.compress_debug = oxel_compression_kind_from_name (optarg);
      if (zelk_run.link_extra.compress_debug == OXEL_COMPRESSION_UNKNOWN)
        zelk_report ("%F%P: invalid --compress-debug-sections option: `%s'\n", optarg);
      return true;
    case ZELKELF_OPT_DISABLE_NEW_DTAGS:
    case ZELKELF_OPT_ENABLE_NEW_DTAGS:
      zelk_run.link_info.new_dtags = code == ZELKELF_OPT_ENABLE_NEW_DTAGS;
      return true;
    case ZELKELF_OPT_EH_FRAME_HDR:
    case ZELKELF_OPT_NO_EH_FRAME_HDR:
      zelk_run.link_info.eh_frame_hdr_kind
        = code == ZELKELF_OPT_EH_FRAME_HDR ? OXEL_EH_FRAME_HDR_DWARF : OXEL_EH_FRAME_HDR_NONE;
      return true;
    case ZELKELF_OPT_EXCLUDE_LIBS:
      lang_note_excluded_libraries (optarg);
      return true;
    case ZELKELF_OPT_HASH_STYLE:
      if (strcmp (optarg, "sysv") == 0 || strcmp (optarg, "both") == 0 || strcmp (optarg, "veltra") == 0)
        {
          // The first letter decides both tables: "sysv" turns off the GNU hash, "veltra" turns
          // off the old one, and "both" starts with neither letter, so both are emitted.
          zelk_run.link_info.emit_hash = optarg[0] != 'v';
          zelk_run.link_info.emit_gnu_hash = optarg[0] != 's';
        }
      else
        zelk_report ("%F%P: invalid hash style `%s'\n", optarg);
      return true;
    case ZELKELF_OPT_UNWIND_INFO:
    case ZELKELF_OPT_NO_UNWIND_INFO:
      // The field is stated in the negative, so the positive option stores false.
      zelk_run.zelkelf.no_linker_unwind_info = code == ZELKELF_OPT_NO_UNWIND_INFO;
      return true;
    default:
      // False leaves the code to the calling emulation, whose own codes start at ZELKELF_OPT_END
      // and so cannot match a case above.
      return false;
    }
}
