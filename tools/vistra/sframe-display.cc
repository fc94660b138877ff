// The --sframe display: an SFrame section decoded by the SFrame library, its
// header and, for version 2, every function with its frame rows.
#include <cstdio>
#include <cstdlib>

#include <string>

#include "sframe.h"
#include "vistra.h"

namespace
{
// An unknown version yields the printable text "NULL", not a null pointer, so the header can still
// be shown before decoding is refused.
const char *
sframe_version_name (uint8_t version)
{
  switch (version)
    {
    case SFRAME_VERSION_1:
      return "SFRAME_VERSION_1";
    case SFRAME_VERSION_2:
      return "SFRAME_VERSION_2";
    default:
      return "NULL";
    }
}

// Joins the names of the two flags known here with a comma and no space; a zero byte gives "NONE".
std::string
sframe_flags_text (uint8_t flags)
{
  if (flags == 0)
    return "NONE";
  std::string text;
  if ((flags & SFRAME_F_FDE_SORTED) != 0)
    text = "SFRAME_F_FDE_SORTED";
  if ((flags & SFRAME_F_FRAME_POINTER) != 0)
    text += std::string (text.empty () ? "" : ",") + "SFRAME_F_FRAME_POINTER";
  return text;
}

// Offsets of a rule relative to the CFA: "c-8", "c+16", or "u" when the row
// does not store one.
std::string
cfa_relative_rule (int32_t offset, int error)
{
  if (error != 0)
    return "u";
  char text[32];
  snprintf (text, sizeof text, "c%+d", offset);
  return text;
}

// Prints one row without a trailing newline: each row starts its own line, and the function
// printer ends the last one.
void
print_frame_row (const sframe_decoder_state *decoder, const sframe_fre_record &row, uint64_t pc, bool mask_type)
{
  // With MASK_TYPE the stored start is shown as it is; otherwise it is an offset from the
  // function, so PC 0x1000 and start 0x10 print as 0x1010.
  uint64_t start = mask_type ? row.fre_start_addr : pc + row.fre_start_addr;
  printf ("\n    %016lx", static_cast<unsigned long> (start));

  int error = 0;
  uint8_t base = sframe_fre_base_register (&row, &error);
  int32_t cfa = sframe_fre_cfa_displacement (decoder, &row, &error);
  char cfa_rule[32];
  // Bit 0 of the base register value selects the name: clear is fp, set is sp. A value of 1 with
  // displacement 16 prints "sp+16".
  snprintf (cfa_rule, sizeof cfa_rule, "%s+%d", (base & 1) == 0 ? "fp" : "sp", cfa);
  printf ("  %-10s", cfa_rule);

  // ERROR is cleared before the lookup so that a code left by the CFA calls cannot be taken for a
  // missing FP rule and shown as "u".
  error = 0;
  int32_t fp = sframe_fre_fp_displacement (decoder, &row, &error);
  printf ("%-10s", cfa_relative_rule (fp, error).c_str ());

  // A fixed return-address offset is the header's, not the row's.
  char ra_rule[40];
  if (sframe_decoder_header_ra_offset (decoder) != 0)
    snprintf (ra_rule, sizeof ra_rule, "f");
  else
    {
      error = 0;
      int32_t ra = sframe_fre_ra_displacement (decoder, &row, &error);
      snprintf (ra_rule, sizeof ra_rule, "%s", cfa_relative_rule (ra, error).c_str ());
    }
  error = 0;
  bool is_signed = sframe_fre_return_address_signed (decoder, &row, &error);
  // The three blanks stand in for "[s]", so the rule has the same length whether or not the return
  // address is signed.
  printf ("%-13s", (std::string (ra_rule) + (is_signed ? "[s]" : "   ")).c_str ());
}

// Prints the heading of function INDEX and then its rows. An entry that cannot be read produces no
// output, and the caller goes on to the next index.
void
print_function (const sframe_decoder_state *decoder, uint32_t index, uint64_t address)
{
  uint32_t row_count = 0;
  uint32_t size = 0;
  int32_t start_address = 0;
  uint8_t info = 0;
  if (sframe_decoder_function_entry (decoder, index, &row_count, &size, &start_address, &info) != 0)
    return;
  // The start address is signed, so it is widened with its sign before the unsigned addition:
  // ADDRESS 0x2000 with start -0x100 gives 0x1f00.
  uint64_t pc = address + static_cast<uint64_t> (static_cast<int64_t> (start_address));
  printf ("\n    func idx [%u]: pc = 0x%lx, size = %u bytes", index, static_cast<unsigned long> (pc), size);
  uint8_t abi = sframe_decoder_header_abi (decoder);
  // Bit 0x20 is consulted only for ABI values 1 and 2; for others the note is left out whatever
  // the bit holds.
  if ((abi == 1 || abi == 2) && (info & 0x20) != 0)
    printf (", pauth = B key");
  // Bit 0x10 decides both the "[m]" mark in the heading and how the row addresses are printed.
  bool mask_type = (info & 0x10) != 0;
  // The column widths must match those used for the rows, or the table loses its alignment.
  printf ("\n    %-7s%-8s %-10s%-10s%-13s", "STARTPC", mask_type ? "[m]" : "   ", "CFA", "FP", "RA");
  for (uint32_t j = 0; j < row_count; j++)
    {
      sframe_fre_record row {};
      // The first row that fails to decode ends the table; rows already printed stay, and the
      // closing newline still follows.
      if (sframe_decoder_get_fre (decoder, index, j, &row) != 0)
        break;
      print_frame_row (decoder, row, pc, mask_type);
    }
  printf ("\n");
}
}  // namespace

// ADDRESS is the base that function start addresses are added to; the dump passes the section's
// VMA. The header appears for every version, the function index only for version 2.
void
dump_sframe_text (const sframe_decoder_state *decoder, uint64_t address)
{
  uint8_t version = sframe_decoder_header_version (decoder);
  printf ("\n");
  printf ("  %s :\n", "Header");
  printf ("\n");
  printf ("    Version: %s\n", sframe_version_name (version));
  printf ("    Flags: %s\n", sframe_flags_text (decoder->header.flags).c_str ());
  // Zero means the header fixes no offset, so the line is omitted. The same test on the RA offset
  // decides whether rows show "f".
  if (sframe_decoder_header_fp_offset (decoder) != 0)
    printf ("    CFA fixed FP offset: %d\n", sframe_decoder_header_fp_offset (decoder));
  if (sframe_decoder_header_ra_offset (decoder) != 0)
    printf ("    CFA fixed RA offset: %d\n", sframe_decoder_header_ra_offset (decoder));
  printf ("    Num FDEs: %u\n", sframe_decoder_function_count (decoder));
  printf ("    Num FREs: %u\n", decoder->header.num_fres);
  if (version != SFRAME_VERSION_2)
    {
      printf ("\n No further information can be displayed.  %s", "SFrame version not supported\n");
      return;
    }
  printf ("\n  %s :\n", "Function Index");
  uint32_t count = sframe_decoder_function_count (decoder);
  for (uint32_t i = 0; i < count; i++)
    print_function (decoder, i, address);
}

// Either failure, a section that cannot be read or one that does not decode, is reported and sets
// the exit status to 1 without ending the program. CONTENTS belongs to this function once the read
// succeeds and is freed on both later paths.
void
dump_sframe (oxel *file)
{
  const char *name = dumper_options.sframe_section_name != nullptr ? dumper_options.sframe_section_name : ".sframe";
  oxel_byte *contents = nullptr;
  asection *section = read_named_section (file, name, &contents);
  if (section == nullptr)
    {
      tool_report_library_error (sanitize_for_display (oxel_get_archive_filename (file)));
      dumper_options.exit_status = 1;
      return;
    }
  int error = 0;
  sframe_decoder_state *decoder = sframe_decode (contents, section->size, &error);
  if (decoder == nullptr)
    {
      // The decoder's own codes mean nothing to the library's error text:
      // the section does not hold what an SFrame section must.
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      tool_report_library_error (sanitize_for_display (oxel_get_archive_filename (file)));
      dumper_options.exit_status = 1;
      free (contents);
      return;
    }
  printf ("Contents of the SFrame section %s:", sanitize_for_display (section->name));
  dump_sframe_text (decoder, section->vma);
  // The decoder is disposed of before the bytes it was created from are freed, so CONTENTS stays
  // valid for the decoder's whole life.
  sframe_decoder_dispose (&decoder);
  free (contents);
}
