// Stabs: the .stabs/.stabn/.stabd/.xstabs directives a compiler writes, and
// with --gstabs the stabs the assembler makes for its own source (the file,
// every line, and the functions marked by .func/.endfunc). Each stab is a
// 12-byte record of a stab section whose strings live in a companion string
// section; the first record of every stab section is a header that counts
// the records and the string bytes once the object is finished.
#include <cstring>
#include <string>
#include <vector>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"

namespace
{

// Turns stab directives, and the stabs made for the assembler's own source, into 12-byte records
// plus strings. Everything ends in stab_generic: directives reach it straight from the input,
// while the emit functions build operand text and feed it through the same parser. It reads the
// operands in the caller's section, enters the stab section, writes one record and switches back.
// The run state keeps the sections made, the last file and line, and the label counters, so
// repeats are skipped and generated labels differ. Finishing fills in the headers from the section
// sizes.
constexpr int N_SO = 100;
constexpr int N_SOL = 132;
constexpr int N_SLINE = 68;
constexpr int N_FUN = 36;
constexpr int N_LSYM = 128;


// Null means the section has had no stab yet, which makes enter_stab_sections create its header.
// The pointer goes into a vector, so it must not be kept across a call that may add a section.
stab_section *
find_stab_section (segT stab)
{
  for (stab_section &s : tessa_run.stabs_run.stab_sections)
    if (s.stab == stab)
      return &s;
  return nullptr;
}

// Appends STRING to the string section; its offset (0 for the empty string).
valueT
stab_string_offset (stab_section *s, const char *string)
{
  size_t length = strlen (string);
  segT saved = tessa_run.layout.now_seg;
  subsegT saved_sub = tessa_run.layout.now_subseg;
  subseg_enter (s->strings, 0);
  // Offset 0 has to be an empty string, so a NUL goes in ahead of the first one. With "a.s" first,
  // the NUL takes byte 0, the name gets offset 1 and strings_size becomes 5, the next offset.
  if (s->strings_size == 0)
    {
      frag_put_byte (0);
      s->strings_size = 1;
    }
  valueT offset = 0;
  if (length != 0)
    {
      offset = s->strings_size;
      // The extra byte copies the terminating NUL that separates this string from the next.
      memcpy (frag_reserve (length + 1), string, length + 1);
      s->strings_size += length + 1;
    }
  subseg_enter (saved, saved_sub);
  return offset;
}

// Enters (making when new) the stab section NAME and its string section.
stab_section *
enter_stab_sections (const char *name, const char *string_name)
{
  segT stab_segment = subseg_enter_named (name, 0);
  stab_section *s = find_stab_section (stab_segment);
  // The stab section is already current here, and the path below ends in it too, so the caller can
  // write its record at once.
  if (s != nullptr)
    return s;
  segT strings = subseg_enter_named (string_name, 0);
  if (!oxel_set_section_flags (strings, READONLY | DEBUGGING))
    tessa_error ("%s", oxel_error_text (oxel_last_error ()));
  subseg_enter (stab_segment, 0);
  if (!oxel_set_section_flags (stab_segment, READONLY | RELOC | DEBUGGING))
    tessa_error ("%s", oxel_error_text (oxel_last_error ()));
  section_note_alignment (stab_segment, 2);
  tessa_run.stabs_run.stab_sections.push_back ({stab_segment, strings, nullptr, 0});
  s = &tessa_run.stabs_run.stab_sections.back ();
  unsigned line;
  const char *file = tessa_source_position (&line);
  valueT name_offset = stab_string_offset (s, debug_path_mapped (file != nullptr ? file : "").c_str ());
  // The header must lie whole at the start of one frag, because stabs_finish_sections patches it
  // through header_frag->literal at fixed offsets.
  frag_ensure_room (12);
  s->header_frag = tessa_run.layout.frag_now;
  TESSA_ASSERT (frag_now_offset () == 0);
  put_number (name_offset, 4);
  // These four bytes hold type, other and the 16-bit record count; the next four hold the string
  // size. Both numbers are known only at the end.
  put_number (0, 4);
  put_number (0, 4);
  return s;
}

void
skip_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

// On failure the rest of the statement is already skipped, so callers just return.
bool
expect_comma (int what)
{
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_warning (".stab%c: missing comma", what);
      skip_to_end_of_statement ();
      return false;
    }
  ++tessa_run.reader.read_cursor;
  return true;
}

// Each early return comes before the section switch, so a malformed stab leaves the current
// section as it was and writes no record.
void
stab_generic (int what, const char *stab_name, const char *string_name)
{
  segT saved = tessa_run.layout.now_seg;
  subsegT saved_sub = tessa_run.layout.now_subseg;
  symbolS *here = nullptr;

  std::string text;
  if (what == 's')
    {
      skip_blank ();
      if (*tessa_run.reader.read_cursor != '"')
        {
          tessa_warning (".stab%c: missing string", what);
          skip_to_end_of_statement ();
          return;
        }
      int length;
      char *string = read_quoted_string (&length);
      if (string == nullptr)
        {
          skip_to_end_of_statement ();
          return;
        }
      text.assign (string, static_cast<size_t> (length));
      if (!expect_comma (what))
        return;
    }
  offsetT type = parse_absolute_value ();
  if (!expect_comma (what))
    return;
  offsetT other = parse_absolute_value ();
  if (!expect_comma (what))
    return;
  offsetT desc = parse_absolute_value ();
  // The field has 16 bits and may be meant as signed or unsigned, hence the range: -1 is stored as
  // 0xffff. Beyond it the stab is still written with the low bits, so 0x12345 becomes 0x2345.
  if (desc < -0x8000 || desc > 0xffff)
    tessa_warning (".stab%c: description field '%x' too big, try a different debug format", what,
                   static_cast<unsigned> (desc));
  skip_blank ();
  // A .stabd followed by a comma carries an explicit value, so it is handled like .stabn from here
  // on.
  if (what == 'd' && *tessa_run.reader.read_cursor == ',')
    what = 'n';
  if (what != 'd')
    {
      if (!expect_comma (what))
        return;
    }
  else
    here = temp_symbol_here ();

  if (type == N_SLINE)
    listing_note_source_line (static_cast<unsigned> (desc) & 0xffff);
  else if (type == N_SO || type == N_SOL)
    listing_note_source_file (text.c_str ());

  stab_section *s = enter_stab_sections (stab_name, string_name);
  valueT string_offset = stab_string_offset (s, text.c_str ());
  put_number (string_offset, 4);
  put_number (static_cast<valueT> (type) & 0xff, 1);
  put_number (static_cast<valueT> (other) & 0xff, 1);
  put_number (static_cast<valueT> (desc) & 0xffff, 2);
  if (what == 'd')
    emit_symbol_address (here, 4);
  else
    {
      expressionS e;
      oxel_reloc_code_real_type code = ppc_parse_data_reloc (&e, 4);
      emit_expression_reloc (&e, 4, code);
    }
  subseg_enter (saved, saved_sub);
  expect_end_of_statement ();
}

std::string
fake_label (const char *kind, unsigned number)
{
  return std::string (FAKE_LABEL_NAME) + kind + std::to_string (number);
}

void
define_fake_label (const std::string &name)
{
  symbolS *symbol = symbol_lookup_or_create (name.c_str ());
  symbol_set_here (symbol);
}

// Runs TEXT through the stab reader as the operand of .stabs or .stabn.
void
feed (int what, const std::string &text)
{
  // The reader works through a pointer to mutable text, so the copy has to live until restore_ilp
  // puts the real input back.
  std::string copy = text;
  temp_ilp (copy.data ());
  stabs_directive (what);
  restore_ilp ();
}

// Skips a name equal to the last one emitted, whatever its type. After the N_SO for a.s, lines of
// a.s need no N_SOL; entering b.s emits one, and coming back to a.s another.
void
file_stab (int type, const std::string &name)
{
  if (tessa_run.stabs_run.have_last_file && name == tessa_run.stabs_run.last_file)
    return;
  std::string label = fake_label ("F", ++tessa_run.stabs_run.file_labels);
  std::string text = "\"";
  for (char c : name)
    {
      // The text is read back as a quoted string, where a backslash starts an escape, so each is
      // doubled to survive.
      if (c == '\\')
        text += '\\';
      text += c;
    }
  text += "\"," + std::to_string (type) + ",0,0," + label + "\n";
  feed ('s', text);
  // The stab refers to the label before it exists. By now feed has returned to the caller's
  // section, so the label lands there and not among the stabs.
  define_fake_label (label);
  tessa_run.stabs_run.last_file = name;
  tessa_run.stabs_run.have_last_file = true;
}

} // namespace

void
stabs_directive (int what)
{
  stab_generic (what, ".stab", ".stabstr");
}

void
stabs_xstabs_directive (int)
{
  skip_blank ();
  int length;
  char *name = read_quoted_string (&length);
  if (name == nullptr)
    {
      skip_to_end_of_statement ();
      return;
    }
  std::string section (name, static_cast<size_t> (length));
  skip_blank ();
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error ("comma missing in .xstabs");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  std::string strings = section + "str";
  // Both names are locals here, so the copies in the notes outlive this call.
  stab_generic ('s', notes_copy_string (section.c_str ()), notes_copy_string (strings.c_str ()));
}

void
stabs_emit_source_file ()
{
  unsigned line;
  const char *file = tessa_source_position (&line);
  if (file == nullptr)
    return;
  if (tessa_run.settings.stabs_extensions)
    file_stab (N_SO, std::string (dwarf2_comp_dir ()) + "/");
  file_stab (N_SO, debug_path_mapped (file));
}

void
stabs_emit_line ()
{
  unsigned line;
  const char *file = tessa_source_position (&line);
  if (file == nullptr)
    return;
  // Several statements on one source line share a single line stab.
  if (tessa_run.stabs_run.have_last_line && line == tessa_run.stabs_run.last_line && tessa_run.stabs_run.last_line_file == file)
    return;
  file_stab (N_SOL, debug_path_mapped (file));
  std::string label = fake_label ("L", ++tessa_run.stabs_run.line_labels);
  std::string text = std::to_string (N_SLINE) + ",0," + std::to_string (line) + "," + label;
  if (!tessa_run.stabs_run.function_label.empty ())
    text += "-" + tessa_run.stabs_run.function_label;
  feed ('n', text + "\n");
  define_fake_label (label);
  tessa_run.stabs_run.last_line = line;
  tessa_run.stabs_run.last_line_file = file;
  tessa_run.stabs_run.have_last_line = true;
}

void
stabs_emit_function_start (const char *name, const char *label)
{
  // Function stabs name their return type as type 1, so its definition as void must come before
  // the first of them, once per run.
  if (!tessa_run.stabs_run.void_emitted)
    {
      feed ('s', "\"void:t1=1\"," + std::to_string (N_LSYM) + ",0,0,0\n");
      tessa_run.stabs_run.void_emitted = true;
    }
  unsigned line = 0;
  tessa_source_position (&line);
  std::string text = "\"";
  text += name;
  text += ":F1\",";
  text += std::to_string (N_FUN) + ",0," + std::to_string (line + 1) + "," + label + "\n";
  feed ('s', text);
  tessa_run.stabs_run.function_label = label;
}

// The closing stab has an empty name and, as its value, the end label minus the start label, which
// is the function's length. Clearing function_label makes later line stabs use plain addresses
// again.
void
stabs_emit_function_end (const char *, const char *label)
{
  std::string end = fake_label ("endfunc", ++tessa_run.stabs_run.endfunc_labels);
  define_fake_label (end);
  feed ('s', "\"\"," + std::to_string (N_FUN) + ",0,0," + end + "-" + label + "\n");
  tessa_run.stabs_run.function_label.clear ();
}

// Restarts the label counters together with the remembered file and line, so that the next stab
// builds its sections and headers anew.
void
stabs_reset_state ()
{
  tessa_run.stabs_run.stab_sections.clear ();
  tessa_run.stabs_run.last_file.clear ();
  tessa_run.stabs_run.have_last_file = false;
  tessa_run.stabs_run.last_line_file.clear ();
  tessa_run.stabs_run.have_last_line = false;
  tessa_run.stabs_run.last_line = 0;
  tessa_run.stabs_run.file_labels = tessa_run.stabs_run.line_labels = tessa_run.stabs_run.endfunc_labels = 0;
  tessa_run.stabs_run.void_emitted = false;
  tessa_run.stabs_run.function_label.clear ();
}

void
stabs_release_state ()
{
  tessa_run.stabs_run.stab_sections.clear ();
  tessa_run.stabs_run.stab_sections.shrink_to_fit ();
}

// Needs the final section sizes. The count at byte 6 leaves out the header itself: a 48-byte
// section has 4 records and stores 3. The string section's size goes in at byte 8.
void
stabs_finish_sections ()
{
  for (stab_section &s : tessa_run.stabs_run.stab_sections)
    {
      if (s.header_frag == nullptr)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      valueT count = s.stab->size / 12;
      valueT strings = s.strings != nullptr ? s.strings->size : 0;
      ppc_store_number (s.header_frag->literal + 6, count - 1, 2);
      ppc_store_number (s.header_frag->literal + 8, strings, 4);
    }
}
