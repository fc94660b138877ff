// The text dump of a dictionary, part by part, for the dumper's --ctf
// display: its header, labels, symbol types, variables, types (with struct
// members and enumerators) and strings, one prepared line at a time, and the
// one-line description of a type that each of those lines uses.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "meridian-internal.h"

// One dump in progress. The first call of ctf_dump_next_line prepares all lines of a part and
// stores this state through the caller's pointer; later calls only step through them. It is
// deleted when the lines run out or preparing them fails.
struct ctf_dump_state_t
{
  // The part and dictionary the lines were built from, kept so that a later call asking for
  // another one can be refused.
  int part;
  ctf_dictionary_t *fp;
  std::vector<std::string> lines;
  size_t next = 0;
};

namespace
{
// Declared apart from the definition because GCC does not accept an attribute after the parameter
// list of a function definition. It makes the compiler check arguments against the format.
std::string
format (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));

// Formats into a small stack buffer first and measures the text by doing so; only text that does
// not fit is formatted again into a string of the exact size. An encoding error gives an empty
// string.
std::string
format (const char *fmt, ...)
{
  va_list args;
  va_start (args, fmt);
  char small[256];
  int n = vsnprintf (small, sizeof small, fmt, args);
  va_end (args);
  if (n < 0)
    return "";
  // vsnprintf returns the length without the terminator, so 255 characters still fit and 256 take
  // the second pass.
  if ((size_t) n < sizeof small)
    return std::string (small, (size_t) n);
  std::string text ((size_t) n, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again before the second
  // one.
  va_start (args, fmt);
  vsnprintf (text.data (), (size_t) n + 1, fmt, args);
  va_end (args);
  return text;
}

// The names of the format versions, by number.
const char *
version_name (unsigned version)
{
  switch (version)
    {
    case 1:
      return "CTF_VERSION_1";
    case 2:
      return "CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries)";
    case 3:
      return "CTF_VERSION_2";
    case 4:
      return "CTF_VERSION_3";
    default:
      return "(not a valid version)";
    }
}

bool
dump_header (ctf_dictionary_t *fp, std::vector<std::string> &lines)
{
  const ctf_header_t *hp = fp->ctf_header;
  lines.push_back (format ("Magic number: 0x%x\n", hp->cth_preamble.ctp_magic));
  lines.push_back (format ("Version: %i (%s)\n", hp->cth_preamble.ctp_version,
                           version_name (hp->cth_preamble.ctp_version)));
  unsigned flags = hp->cth_preamble.ctp_flags;
  if (flags != 0)
    {
      static const struct
      {
        unsigned bit;
        const char *name;
      } flag_names[] = {{CTF_F_COMPRESS, "CTF_F_COMPRESS"},
                        {CTF_F_NEWFUNCINFO, "CTF_F_NEWFUNCINFO"},
                        {CTF_F_IDXSORTED, "CTF_F_IDXSORTED"},
                        {CTF_F_DYNSTR, "CTF_F_DYNSTR"}};
      std::string names;
      // Only bits listed in the table are named; any other set bit shows up solely in the hex
      // value.
      for (const auto &f : flag_names)
        if ((flags & f.bit) != 0)
          names += (names.empty () ? "" : ", ") + std::string (f.name);
      lines.push_back (format ("Flags: 0x%x (%s)", flags, names.c_str ()));
    }
  const struct
  {
    const char *name;
    uint32_t offset;
  } names[] = {{"Parent label", hp->cth_parlabel}, {"Parent name", hp->cth_parname},
               {"Compilation unit name", hp->cth_cuname}};
  // A zero offset means the field is not set, so it gets no line.
  for (const auto &n : names)
    if (n.offset != 0)
      lines.push_back (format ("%s: %s\n", n.name, ctf_str_resolve (fp, n.offset)));
  // Each section ends where the next one starts, so this order must follow the layout of the
  // offsets. Only the string section, being last, takes its end from its own length.
  const struct
  {
    const char *name;
    uint64_t start, end;
  } ranges[] = {
    {"Label section", hp->cth_lbloff, hp->cth_objtoff},
    {"Data object section", hp->cth_objtoff, hp->cth_funcoff},
    {"Function info section", hp->cth_funcoff, hp->cth_objtidxoff},
    {"Object index section", hp->cth_objtidxoff, hp->cth_funcidxoff},
    {"Function index section", hp->cth_funcidxoff, hp->cth_varoff},
    {"Variable section", hp->cth_varoff, hp->cth_typeoff},
    {"Type section", hp->cth_typeoff, hp->cth_stroff},
    {"String section", hp->cth_stroff, (uint64_t) hp->cth_stroff + hp->cth_strlen + 1},
  };
  // Empty sections, and ones whose end lies before their start, are left out, which also keeps the
  // subtractions from wrapping. The printed end is inclusive: start 0x10 and end 0x18 give "0x10
  // -- 0x17 (0x8 bytes)".
  for (const auto &r : ranges)
    if (r.end > r.start)
      lines.push_back (format ("%s:\t0x%lx -- 0x%lx (0x%lx bytes)\n", r.name, (unsigned long) r.start,
                               (unsigned long) (r.end - 1), (unsigned long) (r.end - r.start)));
  return true;
}

// "NAME -> TYPE" for labels, symbols and variables; the name alone when the
// type cannot be described (its failure is not the part's).
std::string
named_type_line (ctf_dictionary_t *fp, const char *name, ctf_id_t type, bool keep_unformatted)
{
  int saved = fp->ctf_errno;
  char *text = ctf_format_type (fp, type, CTF_FT_REFS | CTF_FT_ROOT);
  std::string line = std::string (name != nullptr ? name : "") + " -> ";
  if (text == nullptr)
    {
      fp->ctf_errno = saved;
      // A formatted line always holds " -> ", so an empty string can tell add_named_line to skip
      // the entry. Symbol types ask for the name to be kept instead.
      return keep_unformatted ? line : std::string ();
    }
  line += text;
  free (text);
  return line;
}

// The walk callback of the label and variable dumps: a line of each name
// with its type, none for a type that cannot be formatted.
using named_lines = std::pair<ctf_dictionary_t *, std::vector<std::string> *>;

int
add_named_line (const char *name, ctf_id_t type, void *arg)
{
  auto *state = static_cast<named_lines *> (arg);
  std::string line = named_type_line (state->first, name, type, false);
  if (!line.empty ())
    state->second->push_back (line);
  // Zero keeps the walk going; ctf_iterate_labels stops at any other value and returns it.
  return 0;
}

bool
dump_labels (ctf_dictionary_t *fp, std::vector<std::string> &lines)
{
  named_lines state {fp, &lines};
  if (ctf_iterate_labels (fp, add_named_line, &state) < 0)
    {
      // A dictionary without labels is a successful dump with no lines, so that one error is
      // cleared and the others are passed on.
      if (fp->ctf_errno != CTF_ERR_NO_LABELS)
        return false;
      fp->ctf_errno = 0;
    }
  return true;
}

bool
dump_symbol_types (ctf_dictionary_t *fp, bool functions, std::vector<std::string> &lines)
{
  ctf_iterator_t *it = nullptr;
  const char *name = nullptr;
  ctf_id_t type;
  while ((type = ctf_iter_symbol_types (fp, &it, &name, functions)) != CTF_ERR)
    lines.push_back (named_type_line (fp, name, type, true));
  // The loop ends the same way at the last symbol and on a failure; only the error code tells them
  // apart.
  if (fp->ctf_errno != CTF_ERR_ITER_END)
    return false;
  fp->ctf_errno = 0;
  return true;
}

bool
dump_variables (ctf_dictionary_t *fp, std::vector<std::string> &lines)
{
  named_lines state {fp, &lines};
  return ctf_walk_variables (fp, add_named_line, &state) >= 0;
}

struct type_dump
{
  ctf_dictionary_t *fp;
  std::vector<std::string> *lines;
};

// Builds one prepared entry per type: its description, then a line for each member or enumerator,
// all in one string with embedded newlines. A type that cannot be dumped is left out, and the
// return of 0 lets the walk go on to the next.
int
dump_one_type (ctf_id_t type, int is_root, void *arg)
{
  auto *state = static_cast<type_dump *> (arg);
  ctf_dictionary_t *fp = state->fp;
  char *text = ctf_format_type (fp, type, CTF_FT_REFS | (is_root ? CTF_FT_ROOT : 0));
  if (text == nullptr)
    return 0;
  std::string line = std::string (text) + "\n";
  free (text);
  // Lines up what follows with the text after the ID. For type 0x1f, "0x1f: " is six characters,
  // and 4 plus two hex digits gives six spaces.
  std::string indent (4 + format ("%lx", type).size (), ' ');

  int kind = ctf_kind_of_type (fp, type);
  if (kind == (int) CTF_K_STRUCT || kind == (int) CTF_K_UNION)
    {
      struct member_dump
      {
        ctf_dictionary_t *fp;
        std::string *line;
        const std::string *indent;
      } members {fp, &line, &indent};
      // The lambda captures nothing and reaches its state through arg, as the other walk callbacks
      // here do. A member at depth 1 gets the plain indent, and each deeper level four more
      // spaces.
      auto add = [] (const char *name, ctf_id_t member_type, unsigned long offset, int depth, void *arg) {
        auto *m = static_cast<member_dump *> (arg);
        // Without this test, depth - 1 would be negative and turn into a huge string length in the
        // cast below.
        if (depth < 1)
          return 0;
        // CTF_FT_REFS is left out, so a member shows its own type but not the chain behind it. If
        // the type cannot be formatted, the offset and name are still printed.
        char *member = ctf_format_type (m->fp, member_type, CTF_FT_ROOT | CTF_FT_BITFIELD | CTF_FT_ID);
        *m->line += *m->indent + std::string ((size_t) (depth - 1) * 4, ' ')
                    + format ("[0x%lx] %s: %s\n", offset, name != nullptr ? name : "", member != nullptr ? member : "");
        free (member);
        return 0;
      };
      int saved = fp->ctf_errno;
      if (ctf_walk_type_tree (fp, type, add, &members) < 0)
        {
          // An unrepresentable type keeps its description and the members gathered so far, and the
          // earlier error code is put back. Other errors are recorded and drop the whole entry,
          // but not the rest of the dump.
          if (type != 0 && fp->ctf_errno != CTF_ERR_NOT_REPRESENTABLE)
            {
              ctf_record_diagnostic (fp, 0, fp->ctf_errno, "cannot visit members dumping type 0x%lx", type);
              return 0;
            }
          fp->ctf_errno = saved;
        }
    }
  else if (kind == (int) CTF_K_ENUM)
    {
      // Collected before printing because the shortening below needs the total count.
      std::vector<std::pair<std::string, int>> enumerators;
      ctf_iterator_t *it = nullptr;
      const char *name;
      int value = 0;
      while ((name = ctf_next_enumerator (fp, type, &it, &value)) != nullptr)
        enumerators.emplace_back (name, value);
      if (fp->ctf_errno != CTF_ERR_ITER_END)
        {
          ctf_record_diagnostic (fp, 0, fp->ctf_errno, "cannot visit enumerands dumping type 0x%lx", type);
          return 0;
        }
      fp->ctf_errno = 0;
      size_t count = enumerators.size ();
      for (size_t i = 0; i < count; i++)
        {
          // More than ten enumerators are cut to the first and last five. With 12, indexes 0 to 4
          // and 7 to 11 are printed, and a single "..." at index 5 stands for 5 and 6.
          if (count > 10 && i >= 5 && i < count - 5)
            {
              if (i == 5)
                line += indent + "...\n";
              continue;
            }
          line += indent + format ("%s: %i\n", enumerators[i].first.c_str (), enumerators[i].second);
        }
    }
  state->lines->push_back (line);
  return 0;
}

bool
dump_types (ctf_dictionary_t *fp, std::vector<std::string> &lines)
{
  type_dump state {fp, &lines};
  return ctf_walk_all_types (fp, dump_one_type, &state) >= 0;
}

bool
dump_strings (ctf_dictionary_t *fp, std::vector<std::string> &lines)
{
  const char *strings = fp->ctf_str_internal.cts_strs;
  size_t size = fp->ctf_str_internal.cts_len;
  // Steps from one terminated string to the next. The bytes "\0int\0" give an empty string at 0x0
  // and "int" at 0x1. strnlen and the printed precision stop at the end of the table even if the
  // last string has no terminator.
  for (size_t offset = 0; strings != nullptr && offset < size;)
    {
      size_t length = strnlen (strings + offset, size - offset);
      lines.push_back (format ("0x%lx: %.*s", (unsigned long) offset, (int) length, strings + offset));
      offset += length + 1;
    }
  return true;
}

bool
prepare_part (ctf_dictionary_t *fp, int part, std::vector<std::string> &lines)
{
  switch (part)
    {
    case CTF_DUMP_HEADER:
      return dump_header (fp, lines);
    case CTF_DUMP_LABELS:
      return dump_labels (fp, lines);
    case CTF_DUMP_DATA_OBJECTS:
      return dump_symbol_types (fp, false, lines);
    case CTF_DUMP_FUNCTIONS:
      return dump_symbol_types (fp, true, lines);
    case CTF_DUMP_VARIABLES:
      return dump_variables (fp, lines);
    case CTF_DUMP_TYPES:
      return dump_types (fp, lines);
    // Stands for the strings part: ctf_dump_next_line has already refused numbers outside the
    // range.
    default:
      return dump_strings (fp, lines);
    }
}
}  // namespace

// Returns one entry per call as a malloc'd string that the caller frees. Start with *statep null
// and repeat with the same part and dictionary until null comes back: an error code of 0 then
// means the end, any other a failure.
char *
ctf_dump_next_line (ctf_dictionary_t *fp, ctf_dump_state_t **statep, int part,
                    char *(*func) (int part, const char *line, void *arg), void *arg)
{
  ctf_dump_state_t *state = *statep;
  if (state == nullptr)
    {
      if (part < CTF_DUMP_HEADER || part > CTF_DUMP_STRINGS)
        {
          ctf_set_errno (fp, CTF_ERR_DUMP_SECTION);
          return nullptr;
        }
      state = new (std::nothrow) ctf_dump_state_t {part, fp, {}, 0};
      if (state == nullptr)
        {
          ctf_set_errno (fp, ENOMEM);
          return nullptr;
        }
      // Cleared so that, after a failed part, a code still at 0 shows that no cause was set and
      // the internal error is used.
      fp->ctf_errno = 0;
      if (!prepare_part (fp, part, state->lines))
        {
          if (fp->ctf_errno == 0)
            ctf_set_errno (fp, CTF_ERR_INTERNAL);
          delete state;
          return nullptr;
        }
      *statep = state;
    }
  else if (state->part != part || state->fp != fp)
    {
      ctf_set_errno (fp, CTF_ERR_DUMP_CHANGED);
      return nullptr;
    }

  // Also reached on the first call when the part has no lines. Resetting the caller's pointer
  // means that another call starts a new dump.
  if (state->next >= state->lines.size ())
    {
      delete state;
      *statep = nullptr;
      fp->ctf_errno = 0;
      return nullptr;
    }
  const std::string &prepared = state->lines[state->next++];
  std::string line;
  if (func == nullptr)
    line = prepared;
  else
    {
      size_t start = 0;
      // Passes each line of the entry to func separately. For "A\nB\n", func sees "A" and "B", and
      // the empty rest after the last newline is dropped by the break; an entirely empty entry
      // still reaches func once.
      while (start <= prepared.size ())
        {
          size_t end = prepared.find ('\n', start);
          std::string piece = prepared.substr (start, end == std::string::npos ? std::string::npos : end - start);
          if (end == std::string::npos && piece.empty () && start > 0)
            break;
          char *done = func (part, piece.c_str (), arg);
          // Testing start as well keeps the separator when func turned the earlier pieces into
          // empty text.
          if (!line.empty () || start > 0)
            line += "\n";
          // A null from func keeps the piece unchanged. Anything else is freed here, so func must
          // return malloc'd memory and never the pointer it was given.
          line += done != nullptr ? done : piece.c_str ();
          free (done);
          if (end == std::string::npos)
            break;
          start = end + 1;
        }
    }
  // Some parts end their lines with a newline and others do not; removing one here makes them
  // alike for the caller.
  if (!line.empty () && line.back () == '\n')
    line.pop_back ();
  char *result = strdup (line.c_str ());
  if (result == nullptr)
    ctf_set_errno (fp, ENOMEM);
  return result;
}

// Describes a type as ID, kind, name, encoding, size and alignment, and with CTF_FT_REFS goes on
// through each type it refers to, joined by " -> ". The result is malloc'd; null means failure.
char *
ctf_format_type (ctf_dictionary_t *fp, ctf_id_t id, int flags)
{
  std::string text;
  // A crafted reference cycle must end: no chain is longer than the
  // dictionary has types.
  unsigned long steps = fp->ctf_typemax + 2;
  // Running out of steps is not an error: the text so far is returned. With a ctf_typemax of 2, a
  // cycle between types 1 and 2 prints four entries and stops.
  for (ctf_id_t type = id; steps-- > 0;)
    {
      char *name = ctf_type_render_name (fp, type);
      if (name == nullptr)
        {
          // An unrepresentable type ends the chain with a note and a usable string, yet the error
          // code is set too, so callers must judge failure by a null result.
          if (type == 0 || fp->ctf_errno == CTF_ERR_NOT_REPRESENTABLE)
            {
              ctf_set_errno (fp, CTF_ERR_NOT_REPRESENTABLE);
              text += " (type not represented in CTF)";
              return strdup (text.c_str ());
            }
          ctf_record_diagnostic (fp, 0, fp->ctf_errno, "cannot format name dumping type 0x%lx", type);
          return nullptr;
        }
      bool root = (flags & CTF_FT_ROOT) != 0;
      int kind = ctf_kind_of_type (fp, type);
      // Types formatted without CTF_FT_ROOT are wrapped in braces; the closing one is added after
      // the size and alignment.
      text += format ("%s%s0x%lx: (kind %i) ", root ? "" : "{", (flags & CTF_FT_ID) != 0 ? "ID " : "", type, kind);
      if (name[0] != '\0')
        text += name;
      free (name);

      // The queries below may fail for kinds they do not apply to. Such a failure only omits its
      // piece of text, so the error code is restored afterwards.
      int saved = fp->ctf_errno;
      // Looks through a slice so that a slice of an enum is treated as an enum and shows no
      // encoding.
      ctf_id_t unsliced = ctf_resolve_through_slice (fp, type);
      bool is_enum = unsliced != CTF_ERR && ctf_kind_of_type (fp, unsliced) == (int) CTF_K_ENUM;
      ctf_encoding_info_t encoding {};
      if (!is_enum && ctf_describe_encoding (fp, type, &encoding) == 0)
        {
          long size = ctf_type_byte_size (fp, type);
          // The encoding is spelled out only if it does not fill the type. With 4 bytes, or 32
          // bits, a width of 5 at offset 3 prints ":5" for bit-fields and then " [0x3:0x5]"; a
          // width of 32 at offset 0 prints neither.
          uint64_t size_bits = size < 0 ? 0 : (uint64_t) size * 8;
          if ((flags & CTF_FT_BITFIELD) != 0 && encoding.bits != size_bits)
            text += format (":%i", (int) encoding.bits);
          if (encoding.bits != size_bits || encoding.offset != 0)
            text += format (" [%s0x%x:0x%x]", ctf_raw_kind_of_type (fp, type) == (int) CTF_K_SLICE ? "slice " : "",
                            encoding.offset, encoding.bits);
          text += format (" (format 0x%x)", encoding.format);
        }
      if (kind != (int) CTF_K_FUNCTION)
        {
          long size = ctf_type_byte_size (fp, type);
          if (size >= 0)
            text += format (" (size 0x%lx)", size);
          long align = ctf_type_required_alignment (fp, type);
          if (align >= 0)
            text += format (" (aligned at 0x%lx)", align);
        }
      fp->ctf_errno = saved;
      if (!root)
        text += "}";
      if ((flags & CTF_FT_REFS) == 0)
        break;

      ctf_id_t next;
      // An array is followed to its element type, which comes from its description rather than
      // from ctf_referenced_type.
      if (kind == (int) CTF_K_ARRAY)
        {
          ctf_array_info_t array {};
          next = ctf_array_describe (fp, type, &array) == 0 ? array.contents : CTF_ERR;
        }
      else
        next = ctf_referenced_type (fp, type);
      if (next == CTF_ERR)
        {
          // A type that refers to nothing is the normal end of the chain, and an array that cannot
          // be described ends it as well. Any other error discards the text.
          if (fp->ctf_errno == CTF_ERR_NOT_REFERENCE || kind == (int) CTF_K_ARRAY)
            {
              fp->ctf_errno = saved;
              break;
            }
          return nullptr;
        }
      text += " -> ";
      type = next;
    }
  char *result = strdup (text.c_str ());
  if (result == nullptr)
    ctf_set_errno (fp, ENOMEM);
  return result;
}

// Calls fn for each label in section order. An entry is 8 bytes: a 4-byte name offset, then a
// 4-byte type. A nonzero result from fn stops the loop and is returned as it is.
int
ctf_iterate_labels (ctf_dictionary_t *fp, int (*fn) (const char *name, ctf_id_t type, void *arg), void *arg)
{
  const ctf_header_t *hp = fp->ctf_header;
  // The order of the offsets is tested before they are subtracted, since an unsigned difference
  // would wrap. Less than one whole entry counts as no labels.
  if (hp == nullptr || hp->cth_objtoff < hp->cth_lbloff || hp->cth_objtoff - hp->cth_lbloff < 8
      || fp->ctf_buf == nullptr)
    return ctf_set_errno (fp, CTF_ERR_NO_LABELS);
  // Rounds down, so 0x1c bytes give three labels and the last four bytes are ignored.
  uint32_t count = (hp->cth_objtoff - hp->cth_lbloff) / 8;
  const unsigned char *label = fp->ctf_buf + hp->cth_lbloff;
  for (uint32_t i = 0; i < count; i++, label += 8)
    {
      uint32_t name_offset = ctf_get32 (label);
      uint32_t type = ctf_get32 (label + 4);
      const char *name = ctf_str_resolve_raw (fp, name_offset);
      // A name that does not resolve ends the iteration as corrupt, though fn has already seen the
      // labels before it.
      if (name == nullptr)
        {
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "failed to decode label %u with type %u", name_offset,
                                 type);
          return ctf_set_errno (fp, CTF_ERR_CORRUPT);
        }
      if (int result = fn (name, type, arg); result != 0)
        return result;
    }
  return 0;
}
