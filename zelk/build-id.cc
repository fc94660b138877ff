// The build-id and package notes of an ELF output. Both sections are made in
// an input file once the inputs are open, sized in advance so that layout
// places them, and filled in after the whole output is written: the build-id
// digest covers the finished file, with its own identifier bytes zero.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "char-tables.h"
#include "elf-common.h"
#include "md5.h"
#include "ppc64-scripts.h"
#include "sha1.h"
#include "state.h"
#include "zelk.h"

namespace
{
constexpr uint32_t NT_GNU_BUILD_ID_TYPE = 3;
constexpr uint32_t NT_FDO_PACKAGING_METADATA = 0xcafe1a7e;
constexpr oxel_size_type note_header_size = 16;
constexpr flagword note_flags = ALLOC | LOAD | IN_MEMORY | LINKER_CREATED | READONLY | DATA;


// The bytes of a "0x" style: pairs of hexadecimal digits, with "-" and ":"
// allowed between them. Stores them in OUT when it is not null; the number
// of bytes, or 0 when the text is not of that form.
size_t
parse_hex_style (const char *style, oxel_byte *out)
{
  size_t count = 0;
  for (const char *p = style + 2; *p != '\0';)
    {
      if (*p == '-' || *p == ':')
        {
          p++;
          continue;
        }
      int high = char_hex_digit (p[0]);
      int low = high < 0 ? -1 : char_hex_digit (p[1]);
      if (low < 0)
        return 0;
      if (out != nullptr)
        out[count] = (oxel_byte) (high << 4 | low);
      count++;
      p += 2;
    }
  return count;
}

void
feed_md5 (const void *bytes, size_t count, void *state)
{
  md5_feed_bytes (bytes, count, static_cast<md5_state *> (state));
}

void
feed_sha1 (const void *bytes, size_t count, void *state)
{
  zelk_run.program.sha1_feed (bytes, count, static_cast<sha1_state *> (state));
}

// Where a note is assembled: the output section's buffer when it keeps its
// contents in memory, else the section's own, else a block of the caller's.
oxel_byte *
note_buffer (asection *note, std::unique_ptr<oxel_byte[]> &scratch)
{
  if (note->output_section->contents != nullptr)
    return note->output_section->contents + note->offset_in_output;
  if (note->contents != nullptr)
    return note->contents;
  scratch = std::make_unique<oxel_byte[]> (note->size);
  return scratch.get ();
}

bool
write_note (oxel *output, asection *note, const oxel_byte *bytes)
{
  file_ptr where = note->output_section->filepos + (file_ptr) note->offset_in_output;
  return oxel_file_seek (output, where, SEEK_SET) == 0
         && oxel_file_write (bytes, note->size, output) == (file_ptr) note->size;
}

void
put_note_header (oxel *output, oxel_byte *p, uint32_t descsz, uint32_t type, const char *name)
{
  oxel_put_32 (output, 4, p);
  oxel_put_32 (output, descsz, p + 4);
  oxel_put_32 (output, type, p + 8);
  memcpy (p + 12, name, 4);
}

// A note's size: the header, then the descriptor padded to 4 bytes, as
// note readers step from one note to the next.
oxel_size_type
note_size (size_t descriptor)
{
  return note_header_size + ((descriptor + 3) & ~(size_t) 3);
}

bool
discarded (const asection *note)
{
  return note->output_section == nullptr || note->output_section == &oxel_abs_section;
}

// Makes a note section of SIZE bytes in INPUT, a new one even when INPUT has
// a section of that name.
asection *
make_note_section (oxel *input, const char *name, oxel_size_type size)
{
  asection *s = oxel_add_section_with_flags (input, name, note_flags);
  if (s == nullptr || !oxel_elf_request_section_type (s, SHT_NOTE))
    return nullptr;
  s->align_log2 = 2;
  s->size = size;
  return s;
}
}

bool
zelk_build_id_style_ok (const char *style)
{
  return strcmp (style, "md5") == 0 || strcmp (style, "sha1") == 0 || strcmp (style, "uuid") == 0
         || strncmp (style, "0x", 2) == 0;
}

size_t
zelk_build_id_size (const char *style)
{
  if (style == nullptr)
    return 0;
  if (strcmp (style, "md5") == 0 || strcmp (style, "uuid") == 0)
    return 16;
  if (strcmp (style, "sha1") == 0)
    return 20;
  if (strncmp (style, "0x", 2) == 0)
    return parse_hex_style (style, nullptr);
  return 0;
}

bool
zelk_generate_build_id (oxel *output, const char *style, oxel_content_checksum checksum, oxel_byte *id,
                        size_t size)
{
  if (strcmp (style, "md5") == 0 || strcmp (style, "sha1") == 0)
    {
      if (checksum == nullptr)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      if (style[0] == 'm')
        {
          md5_state state;
          md5_state_init (&state);
          if (size != 16 || !checksum (output, feed_md5, &state))
            return false;
          md5_digest_final (&state, id);
          return true;
        }
      sha1_state state;
      sha1_state_init (&state);
      zelk_run.program.sha1_feed = sha1_pick_feed_function ();
      if (size != 20 || !checksum (output, feed_sha1, &state))
        return false;
      sha1_digest_final (&state, id);
      return true;
    }
  if (strcmp (style, "uuid") == 0)
    {
      int fd = open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          return false;
        }
      size_t got = 0;
      while (got < size)
        {
          ssize_t n = read (fd, id + got, size - got);
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            break;
          got += (size_t) n;
        }
      close (fd);
      if (got < size)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          return false;
        }
      return true;
    }
  if (strncmp (style, "0x", 2) == 0 && parse_hex_style (style, nullptr) == size && size != 0)
    {
      parse_hex_style (style, id);
      return true;
    }
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

bool
zelkelf_write_build_id (oxel *output)
{
  asection *note = zelk_run.program.build_id_note;
  if (note == nullptr)
    return true;
  if (discarded (note))
    {
      zelk_report ("%P: warning: .note.gnu.build-id section discarded, --build-id ignored\n");
      return true;
    }
  size_t size = zelk_build_id_size (zelk_run.program.build_id_note_style);
  if (size == 0 || note->size != note_size (size))
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  std::unique_ptr<oxel_byte[]> scratch;
  oxel_byte *bytes = note_buffer (note, scratch);
  memset (bytes + note_header_size, 0, note->size - note_header_size);
  put_note_header (output, bytes, (uint32_t) size, NT_GNU_BUILD_ID_TYPE, "GNU");
  // The digest reads the file back, so the note goes there with its
  // identifier zero first; then the identifier is filled in.
  if (!write_note (output, note, bytes))
    return false;
  if (!zelk_generate_build_id (output, zelk_run.program.build_id_note_style, oxel_content_checksum_routine (output),
                               bytes + note_header_size, size))
    {
      // A note with a made-up identifier would look valid: the link fails.
      zelk_report ("%X%P: cannot generate the --build-id=%s identifier: %E\n", zelk_run.program.build_id_note_style);
      return false;
    }
  return write_note (output, note, bytes);
}

bool
zelkelf_write_package_note (oxel *output)
{
  asection *note = zelk_run.program.package_note;
  if (note == nullptr)
    return true;
  if (discarded (note))
    {
      zelk_report ("%P: warning: .note.package section discarded, --package-metadata ignored\n");
      return true;
    }
  size_t length = strlen (zelk_run.program.package_text);
  if (note->size < note_header_size + length + 1)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  std::unique_ptr<oxel_byte[]> scratch;
  oxel_byte *bytes = note_buffer (note, scratch);
  memset (bytes + note_header_size, 0, note->size - note_header_size);
  put_note_header (output, bytes, (uint32_t) (note->size - note_header_size), NT_FDO_PACKAGING_METADATA, "FDO");
  memcpy (bytes + note_header_size, zelk_run.program.package_text, length);
  return write_note (output, note, bytes);
}

bool
zelkelf_setup_build_id (oxel *input)
{
  size_t size = zelk_build_id_size (zelk_run.program.build_id_style);
  if (size == 0)
    {
      zelk_report ("%P: warning: unrecognized --build-id style ignored\n");
      return false;
    }
  asection *s = make_note_section (input, ".note.gnu.build-id", note_size (size));
  if (s == nullptr || !oxel_elf_set_build_id_writer (zelk_run.link_info.output_file, zelkelf_write_build_id))
    {
      zelk_report ("%P: warning: cannot create .note.gnu.build-id section, --build-id ignored\n");
      return false;
    }
  zelk_run.program.build_id_note = s;
  zelk_run.program.build_id_note_style = zelk_run.program.build_id_style;
  return true;
}

bool
zelkelf_setup_package_note (oxel *input)
{
  if (zelk_run.program.package_metadata == nullptr)
    return false;
  size_t length = strlen (zelk_run.program.package_metadata);
  if (length == 0)
    {
      zelk_report ("%P: warning: --package-metadata is empty, ignoring\n");
      return false;
    }
  // The text with its NUL.
  asection *s = make_note_section (input, ".note.package", note_size (length + 1));
  if (s == nullptr || !oxel_elf_set_package_note_writer (zelk_run.link_info.output_file, zelkelf_write_package_note))
    {
      zelk_report ("%P: warning: cannot create .note.package section, --package-metadata ignored\n");
      return false;
    }
  zelk_run.program.package_note = s;
  zelk_run.program.package_text = zelk_run.program.package_metadata;
  return true;
}

asection *
zelkelf_build_id_note_section ()
{
  return zelk_run.program.build_id_note;
}
