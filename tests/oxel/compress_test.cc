// Compressed debugging sections: objects clang compressed with zlib read
// back as the same object compiled without compression
// (tests/oxel/fixtures/compress/make-fixtures.sh), sections compressed here
// in the legacy, zlib and zstd forms, damaged compression headers and
// streams, and the conversions a copy between ELF classes makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "elf/backend.h"
#include "installed.h"
#include "oxel-test-support.h"
#include "run.h"
#include "test-files.h"

namespace
{
const std::string fixtures = std::string (FIXTURE_DIR) + "/compress/";


// Opens PATH with FLAGS added before recognition; null when it is not
// recognised as an object.
opened_file
open_object (const std::string &path, flagword flags = 0, bool linker_input = false)
{
  // A null target makes the library recognise the format by itself in the probe below.
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  if (file == nullptr)
    return nullptr;
  // The flags have to be set between opening and probing, because recognition is where sections
  // are prepared for compression or decompression. Setting them afterwards would leave the
  // sections as stored.
  file->flags |= flags;
  file->linker_input = linker_input;
  // From here the wrapper owns the file, so the early return below closes it as well.
  opened_file owned (file);
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    return nullptr;
  return owned;
}

// Reads a section through the library and returns it as a string, or "<failed>", so that a failed
// read shows up in a comparison. The buffer is allocated by the library and freed here. The length
// is the section's current size, which for a section awaiting decompression is the unpacked one.
std::string
whole (oxel *file, asection *section)
{
  oxel_byte *bytes = nullptr;
  if (!oxel_read_entire_section (file, section, &bytes))
    return "<failed>";
  std::string text (reinterpret_cast<char *> (bytes), section->size);
  free (bytes);
  return text;
}

// Reads the flags of the ELF section header itself. The tests need them for SHF_COMPRESSED, which
// they look for here and not among the flags of the section.
uint64_t
header_flags (const asection *section)
{
  return oxel_elf_section_data (section)->this_hdr.sh_flags;
}

// Names of the sections llvm-readelf marked compressed ('C').
std::vector<std::string>
listed_compressed (const std::string &object)
{
  std::vector<std::string> names;
  std::istringstream in (read_file (fixtures + object + ".sections"));
  for (std::string line; std::getline (in, line);)
    {
      // The index column can hold a space, as in "[ 1]", which would shift the fields, so
      // splitting starts after the bracket. A line without one is taken whole, since npos + 1 is
      // 0. A section without flags gives nine fields and is passed over, as its seventh would be
      // the link number.
      std::istringstream fields (line.substr (line.find (']') + 1));
      std::vector<std::string> f;
      for (std::string w; fields >> w;)
        f.push_back (w);
      // Name, type, address, offset, size, entry size, then the flags
      // when there are any.
      if (f.size () == 10 && f[6].find ('C') != std::string::npos)
        names.push_back (f[0]);
    }
  return names;
}

// Packs the text into one complete zlib stream with no section header in front. The buffer starts
// at zlib's worst-case bound, and compress writes the true length back into the variable.
std::string
zlib_of (const std::string &text)
{
  uLongf length = compressBound (text.size ());
  std::string out (length, '\0');
  EXPECT_EQ (compress (reinterpret_cast<Bytef *> (out.data ()), &length,
                       reinterpret_cast<const Bytef *> (text.data ()), text.size ()),
             Z_OK);
  out.resize (length);
  return out;
}

// The zstd counterpart of zlib_of: one frame without a section header. The returned number is an
// error code or the true length, so it is checked before the string is cut to it.
std::string
zstd_of (const std::string &text)
{
  std::string out (ZSTD_compressBound (text.size ()), '\0');
  size_t n = ZSTD_compress (out.data (), out.size (), text.data (), text.size (), 3);
  EXPECT_FALSE (ZSTD_isError (n));
  out.resize (n);
  return out;
}

// Unpacks a bare stream, so callers cut off the section header first. The size must be the exact
// unpacked length: the library refuses a stream that gives more or fewer bytes, and that comes
// back as "<failed>".
std::string
unzip (bool zstd, const std::string &stream, size_t size)
{
  std::string out (size, '\0');
  if (!_oxel_decompress_bytes (zstd, reinterpret_cast<const oxel_byte *> (stream.data ()), stream.size (),
                               reinterpret_cast<oxel_byte *> (out.data ()), size))
    return "<failed>";
  return out;
}


// These names are part of the fixture file names, and the tests read the ELF class from the ending
// "64", so a new entry must keep that pattern.
const char *const flavours[] = {"be64", "le64", "be32"};
}

TEST (oxel_compress, kinds_by_name)
{
  // Names match without regard to case. "zlib-gabi" is a second name for the zlib kind, so turning
  // that kind back into a name gives "zlib".
  struct row
  {
    const char *name;
    oxel_compression_kind kind;
  } rows[] = {
    {"none", OXEL_COMPRESSION_NONE},   {"zlib-veltra", OXEL_COMPRESSION_ZLIB_LEGACY},
    {"zlib", OXEL_COMPRESSION_ZLIB},   {"ZLIB-Gabi", OXEL_COMPRESSION_ZLIB},
    {"Zstd", OXEL_COMPRESSION_ZSTD},   {"zlib-gnu", OXEL_COMPRESSION_UNKNOWN},
    {"", OXEL_COMPRESSION_UNKNOWN},
  };
  for (const row &r : rows)
    EXPECT_EQ (oxel_compression_kind_from_name (r.name), r.kind) << r.name;
  EXPECT_STREQ (oxel_compression_kind_name (OXEL_COMPRESSION_NONE), "none");
  EXPECT_STREQ (oxel_compression_kind_name (OXEL_COMPRESSION_ZLIB_LEGACY), "zlib-veltra");
  EXPECT_STREQ (oxel_compression_kind_name (OXEL_COMPRESSION_ZLIB), "zlib");
  EXPECT_STREQ (oxel_compression_kind_name (OXEL_COMPRESSION_ZSTD), "zstd");
  EXPECT_EQ (oxel_compression_kind_name (OXEL_COMPRESSION_UNKNOWN), nullptr);
  // 1 is not the value of a kind that has a name, so the lookup must cope with numbers between the
  // known ones and return null.
  EXPECT_EQ (oxel_compression_kind_name (static_cast<oxel_compression_kind> (1)), nullptr);
}

// Every section clang compressed is seen as compressed with the header of
// its class, and with decompression asked for reads as the plain object's
// section; the others read as stored.
TEST (oxel_compress, clang_sections_read_back_plain)
{
  for (const char *flavour : flavours)
    {
      SCOPED_TRACE (flavour);
      std::string zlib_path = fixtures + "zlib-" + flavour + ".o";
      // Three views of the same data: the object compiled without compression, the compressed one
      // as it stands, and the compressed one opened for decompression. Sections are matched
      // between them by name.
      opened_file plain = open_object (fixtures + "plain-" + flavour + ".o");
      opened_file stored = open_object (zlib_path);
      opened_file unpacked = open_object (zlib_path, OXEL_DECOMPRESS);
      ASSERT_TRUE (plain && stored && unpacked);
      std::vector<std::string> compressed = listed_compressed (std::string ("zlib-") + flavour + ".o");
      ASSERT_GE (compressed.size (), 3u);
      // The ELF compression header is 24 bytes in the 64-bit class (type, reserved word, 8-byte
      // size, 8-byte alignment) and 12 in the 32-bit class (three 4-byte fields).
      int expected_header = std::string (flavour).ends_with ("64") ? 24 : 12;

      unsigned seen = 0;
      for (asection *s = stored->sections; s != nullptr; s = s->next)
        {
          if ((s->flags & DEBUGGING) == 0)
            continue;
          SCOPED_TRACE (s->name);
          asection *p = oxel_lookup_section (plain.get (), s->name);
          asection *u = oxel_lookup_section (unpacked.get (), s->name);
          ASSERT_TRUE (p != nullptr && u != nullptr);
          bool listed = std::find (compressed.begin (), compressed.end (), s->name) != compressed.end ();
          EXPECT_EQ (oxel_section_holds_compressed_data (stored.get (), s), listed);
          int header_size;
          oxel_size_type size;
          unsigned power, type;
          // The query is made on uncompressed sections too, where it has to return false. What the
          // library reports is compared with what llvm-readelf listed, so the two have to agree in
          // both directions.
          bool found = oxel_section_compression_details (stored.get (), s, &header_size, &size, &power, &type);
          EXPECT_EQ (found, listed);
          EXPECT_EQ (s->compression_state, OXEL_SECTION_AS_STORED);
          if (listed)
            {
              seen++;
              EXPECT_EQ (header_size, expected_header);
              // Type 1 is ELFCOMPRESS_ZLIB.
              EXPECT_EQ (type, 1u);
              EXPECT_EQ (size, p->size);
              // Nothing is unpacked yet: the section already shows its unpacked size, while
              // compressed_bytes remembers how much to read from the file. The work is done when
              // the contents are read, as by whole below.
              EXPECT_EQ (u->compression_state, OXEL_SECTION_ZLIB_TO_DECOMPRESS);
              EXPECT_EQ (u->compressed_bytes, s->size);
              EXPECT_EQ (u->align_log2, p->align_log2);
            }
          EXPECT_EQ (u->size, p->size);
          EXPECT_EQ (whole (unpacked.get (), u), whole (plain.get (), p));
        }
      // Catches a listed section that the loop never reached, for example one that lacks the
      // DEBUGGING flag.
      EXPECT_EQ (seen, compressed.size ());
    }
}

// Input sections compressed for output in each form: the header the form
// asks for, a stream that unpacks to the plain section, and sections that
// would not shrink left as they are.
TEST (oxel_compress, sections_compressed_for_output)
{
  struct row
  {
    const char *what;
    flagword flags;
    // Whether the result starts with an ELF compression header instead of the legacy "ZLIB" one,
    // and whether the stream is zstd. Only the ELF header has a type field to tell the two
    // algorithms apart.
    bool elf_header, zstd;
  } rows[] = {
    {"legacy", OXEL_COMPRESS, false, false},
    {"zlib", OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER, true, false},
    {"zstd", OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD, true, true},
  };
  for (const char *flavour : flavours)
    for (const row &r : rows)
      {
        SCOPED_TRACE (std::string (flavour) + " " + r.what);
        bool is64 = std::string (flavour).ends_with ("64");
        std::string path = fixtures + "plain-" + flavour + ".o";
        opened_file plain = open_object (path);
        // With compression flags set, recognition itself packs the debugging sections, so their
        // contents are in memory as soon as the file is open.
        opened_file packed = open_object (path, r.flags);
        ASSERT_TRUE (plain && packed);
        oxel *f = packed.get ();
        unsigned compressed = 0, kept = 0;
        for (asection *s = f->sections; s != nullptr; s = s->next)
          {
            if ((s->flags & DEBUGGING) == 0 || s->size == 0)
              continue;
            SCOPED_TRACE (s->name);
            asection *p = oxel_lookup_section (plain.get (), s->name);
            std::string original = whole (plain.get (), p);
            ASSERT_NE (s->contents, nullptr);
            EXPECT_NE (s->flags & IN_MEMORY, 0u);
            std::string bytes (reinterpret_cast<char *> (s->contents), s->size);
            // Reading a section packed for output gives the packed bytes back and does not unpack
            // them.
            EXPECT_EQ (whole (f, s), bytes);
            // This state means that packing would not have made the section smaller. It then has
            // to be the original byte for byte, without the compressed flag, or a reader would
            // look for a header that is not there.
            if (s->compression_state == OXEL_SECTION_AS_STORED)
              {
                kept++;
                EXPECT_EQ (bytes, original);
                EXPECT_EQ (header_flags (s) & SHF_COMPRESSED, 0u);
                continue;
              }
            compressed++;
            EXPECT_EQ (s->compression_state, OXEL_SECTION_COMPRESSED_FOR_OUTPUT);
            EXPECT_LT (s->size, p->size);
            // The legacy header is 12 bytes in both classes: the four letters and an 8-byte size.
            // That it equals the 32-bit ELF header in length is a coincidence of the two layouts.
            size_t header = !r.elf_header ? 12 : is64 ? 24 : 12;
            if (!r.elf_header)
              {
                EXPECT_EQ (bytes.substr (0, 4), "ZLIB");
                // The size in a legacy header is big-endian whatever the file's byte order, so
                // get_be is right for le64 as well.
                EXPECT_EQ (get_be (bytes, 4, 8), p->size);
                EXPECT_EQ (header_flags (s) & SHF_COMPRESSED, 0u);
                EXPECT_EQ (s->align_log2, 0u);
              }
            else
              {
                const oxel_byte *b = s->contents;
                // An ELF compression header is in the file's own byte order, so it is read with
                // the file's accessors. Type 1 is zlib, 2 is zstd.
                EXPECT_EQ (oxel_get_32 (f, b), r.zstd ? 2u : 1u);
                EXPECT_EQ (is64 ? oxel_get_64 (f, b + 8) : oxel_get_32 (f, b + 4), p->size);
                // The header keeps the alignment of the unpacked data in bytes, so an align_log2
                // of 0 is stored as 1.
                EXPECT_EQ (is64 ? oxel_get_64 (f, b + 16) : oxel_get_32 (f, b + 8), 1u << p->align_log2);
                EXPECT_NE (header_flags (s) & SHF_COMPRESSED, 0u);
                // The section itself is now aligned for its header, 2^3 = 8 bytes in the 64-bit
                // class and 2^2 = 4 in the other. The original alignment survives in the header
                // alone.
                EXPECT_EQ (s->align_log2, is64 ? 3u : 2u);
                EXPECT_EQ (oxel_elf_section_data (s)->this_hdr.sh_addralign, is64 ? 8u : 4u);
              }
            EXPECT_TRUE (oxel_section_holds_compressed_data (f, s));
            EXPECT_EQ (unzip (r.zstd, bytes.substr (header), p->size), original);
          }
        EXPECT_GE (compressed, 3u);
        // Each plain fixture has five debugging sections that are not empty. If the fixtures are
        // rebuilt with another set, this number has to follow.
        EXPECT_EQ (compressed + kept, 5u);
      }
}

// A section clang compressed with zlib: kept for a zlib output, its stream
// moved behind a legacy header, unpacked and packed again for zstd.
TEST (oxel_compress, recompressing_clang_sections)
{
  std::string path = fixtures + "zlib-be64.o";
  opened_file stored = open_object (path);
  opened_file plain = open_object (fixtures + "plain-be64.o");
  ASSERT_TRUE (stored && plain);
  std::string raw = whole (stored.get (), oxel_lookup_section (stored.get (), ".debug_info"));
  // Drops the 24-byte header of the 64-bit class, leaving the bare zlib stream for the comparison
  // below.
  std::string stream = raw.substr (24);
  asection *p = oxel_lookup_section (plain.get (), ".debug_info");
  std::string original = whole (plain.get (), p);

  opened_file same = open_object (path, OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER);
  ASSERT_TRUE (same);
  asection *s = oxel_lookup_section (same.get (), ".debug_info");
  EXPECT_EQ (s->compression_state, OXEL_SECTION_AS_STORED);
  // Input and output form are the same, so nothing is loaded or changed: contents stay null and
  // the bytes still come from the file.
  EXPECT_EQ (s->contents, nullptr);
  EXPECT_EQ (whole (same.get (), s), raw);

  opened_file legacy = open_object (path, OXEL_COMPRESS);
  ASSERT_TRUE (legacy);
  s = oxel_lookup_section (legacy.get (), ".debug_info");
  ASSERT_EQ (s->compression_state, OXEL_SECTION_COMPRESSED_FOR_OUTPUT);
  std::string moved (reinterpret_cast<char *> (s->contents), s->size);
  EXPECT_EQ (moved.substr (0, 4), "ZLIB");
  EXPECT_EQ (get_be (moved, 4, 8), p->size);
  // The legacy form holds the same kind of zlib stream, so only the header is exchanged, 24 bytes
  // for 12. Comparing the stream byte for byte proves that it was not packed anew.
  EXPECT_EQ (moved.substr (12), stream);
  EXPECT_EQ (header_flags (s) & SHF_COMPRESSED, 0u);

  opened_file zstd = open_object (path, OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD);
  ASSERT_TRUE (zstd);
  s = oxel_lookup_section (zstd.get (), ".debug_info");
  ASSERT_EQ (s->compression_state, OXEL_SECTION_COMPRESSED_FOR_OUTPUT);
  std::string repacked (reinterpret_cast<char *> (s->contents), s->size);
  // Changing the algorithm cannot reuse the stream. The new header has type 2, zstd, and still
  // carries the size and alignment of the unpacked data.
  EXPECT_EQ (get_be (repacked, 0, 4), 2u);
  EXPECT_EQ (get_be (repacked, 16, 8), 1u << p->align_log2);
  EXPECT_EQ (unzip (true, repacked.substr (24), p->size), original);
}

// Damaged headers and streams in the .debug_info of a clang object: what
// the section reports, whether a file opened for decompression is still
// accepted, and how a whole read of the section fails.
TEST (oxel_compress, damaged_headers_and_streams)
{
  std::string path = fixtures + "zlib-be64.o";
  std::string pristine = read_file (path);
  // Places to damage, taken from the intact object: where the section's bytes start in the file,
  // how many are stored, and the unpacked size from its compression header.
  uint64_t at, stored_size, uncompressed;
  size_t header_at;
  {
    opened_file f = open_object (path);
    ASSERT_TRUE (f);
    asection *s = oxel_lookup_section (f.get (), ".debug_info");
    at = (uint64_t) s->filepos;
    stored_size = s->size;
    uncompressed = get_be (pristine, at + 8, 8);
    // Offset 40 of a 64-bit ELF header holds the file position of the section header table, whose
    // entries are 64 bytes long. Multiplying by the section's index finds its entry; the size
    // field is 32 bytes into that.
    header_at = get_be (pristine, 40, 8) + 64 * oxel_elf_section_data (s)->this_idx;
  }
  enum expect
  {
    reads,            // opens with decompression, reads whole
    unusable,         // not compressed data; the section stays as stored, with a warning
    refused,          // usable header, but the section stays as stored, with a warning
    read_fails,       // opens, but a whole read fails
    as_stored,        // too short to hold a header: plain bytes
  };
  // A row overwrites one big-endian field. Offsets from at change the compression header (+0 type,
  // +8 size, +16 alignment) or, at +30, bytes six into the stream. Offsets from header_at change
  // the stored size in the section header. An alignment of 3 is wrong because it is no power of
  // two, and a stored size of 20 is less than the 24 bytes of a header.
  struct row
  {
    const char *what;
    size_t offset;    // in the file; 0 for none
    uint64_t value;
    // Bytes to overwrite: 4 for the type, 8 for the 64-bit fields.
    unsigned width;
    expect outcome;
    oxel_error_type error;
    // The expected message without the file name in front; null means that the failure is reported
    // through the error code alone.
    const char *message;
  } rows[] = {
    {"type 3", at, 3, 4, unusable, OXEL_ERROR_FORMAT_MISMATCH,
     "warning: unable to decompress section .debug_info: file in wrong format"},
    {"alignment 3", at + 16, 3, 8, unusable, OXEL_ERROR_FORMAT_MISMATCH,
     "warning: unable to decompress section .debug_info: file in wrong format"},
    {"size beyond 32 bits", at + 8, (uint64_t) 1 << 40, 8, refused, OXEL_ERROR_FILE_TOO_LARGE,
     "warning: unable to decompress section .debug_info: file too big"},
    {"4 GiB", at + 8, (uint64_t) 1 << 32, 8, refused, OXEL_ERROR_FILE_TOO_LARGE,
     "warning: unable to decompress section .debug_info: file too big"},
    {"huge size", at + 8, 0xfffff000, 8, read_fails, OXEL_ERROR_INVALID_VALUE, "is too large (0xfffff000 bytes)"},
    {"size one more", at + 8, uncompressed + 1, 8, read_fails, OXEL_ERROR_INVALID_VALUE, nullptr},
    {"size one less", at + 8, uncompressed - 1, 8, read_fails, OXEL_ERROR_INVALID_VALUE, nullptr},
    {"truncated stream", header_at + 32, stored_size - 8, 8, read_fails, OXEL_ERROR_INVALID_VALUE, nullptr},
    {"damaged stream", at + 30, 0xffffffff, 4, read_fails, OXEL_ERROR_INVALID_VALUE, nullptr},
    {"header cut short", header_at + 32, 20, 8, as_stored, OXEL_ERROR_NONE, nullptr},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.what);
      std::string bytes = pristine;
      put_be (bytes, r.offset, r.value, r.width);
      scratch_dir dir;
      std::string damaged = dir.file ("damaged.o");
      write_file (damaged, bytes);

      opened_file plain_view = open_object (damaged);
      ASSERT_TRUE (plain_view);
      asection *s = oxel_lookup_section (plain_view.get (), ".debug_info");
      // Only the header is judged here. A well-formed header over an impossible size or a broken
      // stream still counts as compressed data.
      EXPECT_EQ (oxel_section_holds_compressed_data (plain_view.get (), s),
                 r.outcome != unusable && r.outcome != as_stored);

      // Capturing starts after the plain view was opened, so the messages counted below come from
      // the open with decompression and the read that follows.
      captured_messages messages;
      opened_file f = open_object (damaged, OXEL_DECOMPRESS);
      if (r.outcome == unusable || r.outcome == refused)
        {
          // The rest of the file stays readable; only a link is refused.
          ASSERT_TRUE (f);
          EXPECT_EQ (messages.lines (), std::vector<std::string> {damaged + ": " + r.message});
          s = oxel_lookup_section (f.get (), ".debug_info");
          EXPECT_EQ (s->compression_state, OXEL_SECTION_AS_STORED);
          EXPECT_EQ (whole (f.get (), s), bytes.substr (at, stored_size));
          // The same bytes opened as linker input are rejected outright and no file comes back.
          EXPECT_FALSE (open_object (damaged, OXEL_DECOMPRESS, true));
          continue;
        }
      ASSERT_TRUE (f);
      s = oxel_lookup_section (f.get (), ".debug_info");
      if (r.outcome == as_stored)
        {
          // The damaged section header says 20 bytes, so that is the whole section now, and it
          // passes without a warning.
          EXPECT_EQ (whole (f.get (), s), bytes.substr (at, 20));
          EXPECT_TRUE (messages.lines ().empty ());
          continue;
        }
      oxel_byte *buffer = nullptr;
      EXPECT_FALSE (oxel_read_entire_section (f.get (), s, &buffer));
      // A failed read must leave the caller's pointer null, so there is nothing to free.
      EXPECT_EQ (buffer, nullptr);
      EXPECT_EQ (oxel_last_error (), r.error);
      if (r.message != nullptr)
        {
          ASSERT_EQ (messages.lines ().size (), 1u);
          EXPECT_EQ (messages.lines ()[0], "error: " + damaged + "(.debug_info) " + r.message);
        }
      else
        EXPECT_TRUE (messages.lines ().empty ());
    }
}

// A header claiming far more than its stream can hold is refused before
// anything of that size is allocated, also when recompression has to
// unpack it.
TEST (oxel_compress, claimed_size_beyond_the_stream)
{
  std::string path = fixtures + "zlib-be64.o";
  std::string bytes = read_file (path);
  uint64_t at;
  {
    opened_file f = open_object (path);
    ASSERT_TRUE (f);
    at = (uint64_t) oxel_lookup_section (f.get (), ".debug_info")->filepos;
  }
  // Just below 4 GiB: the number fits in 32 bits and so gets past the check that refuses larger
  // sizes, leaving the comparison with the stream's length to catch it.
  put_be (bytes, at + 8, 0xfff00000, 8);
  scratch_dir dir;
  std::string damaged = dir.file ("damaged.o");
  write_file (damaged, bytes);
  captured_messages messages;
  // Asking for zstd matters. For a zlib output the existing stream would be kept and its size
  // never put to the test.
  EXPECT_FALSE (open_object (damaged, OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD));
  ASSERT_FALSE (messages.lines ().empty ());
  // Only the first message is fixed; others may follow it as the file is refused.
  EXPECT_EQ (messages.lines ()[0], damaged + ": unable to compress section .debug_info");
}

// A string table that happens to begin with the word is not legacy
// compressed data; "ZLIB" and a size is, in any debugging section.
TEST (oxel_compress, string_table_beginning_with_zlib)
{
  std::string path = fixtures + "plain-be64.o";
  std::string pristine = read_file (path);
  uint64_t at;
  {
    opened_file f = open_object (path);
    ASSERT_TRUE (f);
    at = (uint64_t) oxel_lookup_section (f.get (), ".debug_str")->filepos;
  }
  // After the word, a real header has an 8-byte big-endian size, here 16. In "ZLIBrary" the next
  // letters would make an enormous number. The second string is given its length because the
  // literal contains zero bytes.
  struct row
  {
    std::string start;
    bool compressed;
  } rows[] = {{"ZLIBrary", false}, {std::string ("ZLIB\0\0\0\0\0\0\0\x10", 12), true}};
  for (const row &r : rows)
    {
      std::string bytes = pristine;
      // The replaced range has the same length as the new bytes, so the rest of the file stays
      // where the headers say it is.
      bytes.replace (at, r.start.size (), r.start);
      scratch_dir dir;
      write_file (dir.file ("str.o"), bytes);
      opened_file f = open_object (dir.file ("str.o"));
      ASSERT_TRUE (f);
      asection *s = oxel_lookup_section (f.get (), ".debug_str");
      int header_size;
      oxel_size_type size;
      unsigned power, type;
      EXPECT_EQ (oxel_section_compression_details (f.get (), s, &header_size, &size, &power, &type), r.compressed);
      // 0 stands for "no ELF compression header", so it is also the answer for legacy data,
      // although that starts with 12 bytes of its own. Callers need the return value to tell the
      // two cases apart.
      EXPECT_EQ (header_size, 0);
      EXPECT_EQ (size, r.compressed ? 16u : s->size);
      EXPECT_EQ (oxel_section_holds_compressed_data (f.get (), s), r.compressed);
    }
}

TEST (oxel_compress, decompressing_bytes)
{
  std::string text;
  for (int i = 0; i < 200; i++)
    text += "line " + std::to_string (i) + " of the text\n";
  // The text is about 4 KB long, so both parts have content, and the second stream has to continue
  // exactly where the first one stopped filling.
  std::string first = text.substr (0, 1000), second = text.substr (1000);
  // Two zlib streams one after the other fill one buffer.
  EXPECT_EQ (unzip (false, zlib_of (first) + zlib_of (second), text.size ()), text);
  EXPECT_EQ (unzip (false, zlib_of (text), text.size ()), text);
  EXPECT_EQ (unzip (true, zstd_of (text), text.size ()), text);
  // The target must come out exactly full.
  EXPECT_EQ (unzip (false, zlib_of (text), text.size () + 1), "<failed>");
  EXPECT_EQ (unzip (false, zlib_of (text), text.size () - 1), "<failed>");
  EXPECT_EQ (unzip (true, zstd_of (text), text.size () + 1), "<failed>");
  EXPECT_EQ (unzip (true, zstd_of (text), text.size () - 1), "<failed>");
  // Forty bytes are less than either complete stream, so the input runs out before the output is
  // full.
  EXPECT_EQ (unzip (false, zlib_of (text).substr (0, 40), text.size ()), "<failed>");
  EXPECT_EQ (unzip (true, zstd_of (text).substr (0, 40), text.size ()), "<failed>");
  // zlib counts in 32 bits: larger sizes are refused before any work.
  oxel_byte out[4];
  // The claimed length is 2^32 for a buffer of four bytes, so the refusal must come before a
  // single byte is read.
  EXPECT_FALSE (_oxel_decompress_bytes (false, out, (oxel_size_type) 1 << 32, out, sizeof out));
}

// Sections written here in the legacy form, with a zstd ELF header, and as
// two zlib streams: a linker input that wants them decompressed reads them
// whole under their .debug_ names.
TEST (oxel_compress, written_sections_read_back)
{
  std::string text;
  for (int i = 0; i < 100; i++)
    text += "entry " + std::to_string (i) + ";";
  // The eight zero bytes reserve room for the size, which put_be fills in on the next line.
  std::string legacy = std::string ("ZLIB") + std::string (8, '\0') + zlib_of (text);
  put_be (legacy, 4, text.size (), 8);
  // A 64-bit ELF compression header made by hand: type 2 (zstd) at 0, reserved word left zero at
  // 4, unpacked size at 8, alignment 4 at 16. The zlib header further down is a copy with only the
  // type changed.
  std::string zstd_header (24, '\0');
  put_be (zstd_header, 0, 2, 4);
  put_be (zstd_header, 8, text.size (), 8);
  put_be (zstd_header, 16, 4, 8);
  std::string zstd_section = zstd_header + zstd_of (text);
  std::string zlib_header = zstd_header;
  put_be (zlib_header, 0, 1, 4);
  // One header in front of two streams: its size field covers the text as a whole, not the first
  // 500 bytes.
  std::string two_streams = zlib_header + zlib_of (text.substr (0, 500)) + zlib_of (text.substr (500));

  struct section_row
  {
    const char *name, *read_name;
    std::string bytes;
    // Whether the section header must say that the section is compressed. The legacy form goes
    // without and is known by how its contents begin.
    bool elf_flag;
  } rows[] = {
    {".zdebug_info", ".debug_info", legacy, false},
    {".debug_line", ".debug_line", zstd_section, true},
    {".debug_str", ".debug_str", two_streams, true},
  };
  scratch_dir dir;
  std::string path = dir.file ("written.o");
  // A big-endian 64-bit target, to match the headers built above with put_be. The file gets no
  // compression flags, so the prepared bytes are written as they are.
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  for (const section_row &r : rows)
    {
      asection *s = oxel_add_section_with_flags (out, r.name, CONTENTS | DEBUGGING | READONLY);
      ASSERT_NE (s, nullptr);
      ASSERT_TRUE (oxel_assign_section_size (s, r.bytes.size ()));
      if (r.elf_flag)
        oxel_elf_section_data (s)->this_hdr.sh_flags |= SHF_COMPRESSED;
    }
  ASSERT_TRUE (oxel_assign_symbol_table (out, nullptr, 0));
  for (const section_row &r : rows)
    ASSERT_TRUE (oxel_write_section_contents (out, oxel_lookup_section (out, r.name), r.bytes.data (), 0,
                                              r.bytes.size ()));
  ASSERT_TRUE (oxel_close_file (out));

  opened_file as_stored = open_object (path);
  ASSERT_TRUE (as_stored);
  for (const section_row &r : rows)
    {
      asection *s = oxel_lookup_section (as_stored.get (), r.name);
      ASSERT_NE (s, nullptr) << r.name;
      EXPECT_TRUE (oxel_section_holds_compressed_data (as_stored.get (), s)) << r.name;
      // The plain view shows that writing changed nothing, so a difference in the second view
      // would come from the decompression.
      EXPECT_EQ (whole (as_stored.get (), s), r.bytes) << r.name;
    }
  opened_file input = open_object (path, OXEL_DECOMPRESS, true);
  ASSERT_TRUE (input);
  for (const section_row &r : rows)
    {
      // As linker input, .zdebug_info is found under .debug_info, so the linker can combine it
      // with uncompressed sections of that name.
      asection *s = oxel_lookup_section (input.get (), r.read_name);
      ASSERT_NE (s, nullptr) << r.read_name;
      EXPECT_EQ (whole (input.get (), s), text) << r.read_name;
    }
  EXPECT_EQ (oxel_lookup_section (input.get (), ".debug_line")->compression_state,
             OXEL_SECTION_ZSTD_TO_DECOMPRESS);
  // The alignment of 4 in the compression header, 2^2, has become the alignment of the unpacked
  // section.
  EXPECT_EQ (oxel_lookup_section (input.get (), ".debug_line")->align_log2, 2u);
  // Not a linker input: the legacy section keeps its name.
  opened_file dumped = open_object (path, OXEL_DECOMPRESS);
  ASSERT_TRUE (dumped);
  EXPECT_NE (oxel_lookup_section (dumped.get (), ".zdebug_info"), nullptr);
}

// The header of a compressed section copied between ELF classes: 12 bytes
// more or less, the same values, the stream untouched; names change between
// the .zdebug_ and .debug_ forms as the output asks.
TEST (oxel_compress, conversion_between_classes)
{
  opened_file in32 = open_object (fixtures + "zlib-be32.o");
  opened_file in64 = open_object (fixtures + "zlib-be64.o");
  ASSERT_TRUE (in32 && in64);
  scratch_dir dir;
  oxel *out64 = oxel_open_for_writing (dir.file ("o64").c_str (), "elf64-powerpc-freebsd");
  oxel *out32 = oxel_open_for_writing (dir.file ("o32").c_str (), "elf32-powerpc-freebsd");
  ASSERT_TRUE (out64 != nullptr && out32 != nullptr);
  // The wrappers take over both outputs and close them at the end; the raw pointers stay in use
  // for comparing and passing on.
  opened_file owned64 (out64), owned32 (out32);

  struct row
  {
    oxel *in, *out;
  } rows[] = {{in32.get (), out64}, {in64.get (), out32}};
  for (const row &r : rows)
    {
      bool widen = r.out == out64;
      SCOPED_TRACE (widen ? "32 to 64" : "64 to 32");
      asection *s = oxel_lookup_section (r.in, ".debug_info");
      std::string raw = whole (r.in, s);
      const char *name = s->name;
      oxel_size_type size = 0;
      // Conversion takes two steps. This one works out the name and size for the output section,
      // from the section's details and without its bytes; oxel_convert_section_bytes later
      // rewrites the contents to that size.
      ASSERT_TRUE (oxel_prepare_section_for_conversion (r.in, s, r.out, &name, &size));
      EXPECT_STREQ (name, ".debug_info");
      // The 64-bit header is 24 bytes and the 32-bit one 12, so the size moves by 12 either way.
      EXPECT_EQ (size, widen ? s->size + 12 : s->size - 12);

      oxel_byte *bytes = nullptr;
      ASSERT_TRUE (oxel_read_entire_section (r.in, s, &bytes));
      oxel_size_type converted = s->size;
      // The buffer and its length are passed by address because both may change. Whichever buffer
      // comes back belongs to the caller, who frees it below.
      ASSERT_TRUE (oxel_convert_section_bytes (r.in, s, r.out, &bytes, &converted));
      EXPECT_EQ (converted, size);
      std::string result (reinterpret_cast<char *> (bytes), converted);
      free (bytes);
      size_t in_header = widen ? 12 : 24, out_header = widen ? 24 : 12;
      EXPECT_EQ (result.substr (out_header), raw.substr (in_header));
      EXPECT_EQ (get_be (result, 0, 4), 1u);
      // The unpacked size is at offset 4 with 4 bytes in the 32-bit header, at offset 8 with 8
      // bytes in the 64-bit one. The alignment follows directly behind it in both.
      uint64_t usize = widen ? get_be (raw, 4, 4) : get_be (raw, 8, 8);
      uint64_t align = widen ? get_be (raw, 8, 4) : get_be (raw, 16, 8);
      EXPECT_EQ (widen ? get_be (result, 8, 8) : get_be (result, 4, 4), usize);
      EXPECT_EQ (widen ? get_be (result, 16, 8) : get_be (result, 8, 4), align);
      if (widen)
        {
          // The 64-bit header has a reserved word after the type that the 32-bit one lacks. It
          // must be written as zero and not keep what was in the buffer.
          EXPECT_EQ (get_be (result, 4, 4), 0u);
        }
    }

  // The same class: nothing to do.
  asection *s = oxel_lookup_section (in64.get (), ".debug_info");
  const char *name = s->name;
  oxel_size_type size = 0;
  ASSERT_TRUE (oxel_prepare_section_for_conversion (in64.get (), s, out64, &name, &size));
  EXPECT_EQ (size, s->size);
  oxel_byte *bytes = nullptr;
  ASSERT_TRUE (oxel_read_entire_section (in64.get (), s, &bytes));
  oxel_byte *before = bytes;
  oxel_size_type same = s->size;
  ASSERT_TRUE (oxel_convert_section_bytes (in64.get (), s, out64, &bytes, &same));
  // The very same buffer comes back, so nothing was copied or moved.
  EXPECT_EQ (bytes, before);
  EXPECT_EQ (same, s->size);
  free (bytes);

  // Names: a decompressing output drops the z, a legacy compressed input
  // section gets it.
  out64->flags |= OXEL_DECOMPRESS;
  // The name is input as well as output: the call changes the string it is given, even though the
  // section passed along has another name.
  name = ".zdebug_line";
  ASSERT_TRUE (oxel_prepare_section_for_conversion (in64.get (), s, out64, &name, &size));
  EXPECT_STREQ (name, ".debug_line");
  // The flag is cleared again, because the next check expects the opposite renaming from the same
  // output.
  out64->flags &= ~OXEL_DECOMPRESS;
  opened_file legacy = open_object (fixtures + "plain-be64.o", OXEL_COMPRESS);
  ASSERT_TRUE (legacy);
  asection *packed = oxel_lookup_section (legacy.get (), ".debug_info");
  ASSERT_EQ (packed->compression_state, OXEL_SECTION_COMPRESSED_FOR_OUTPUT);
  name = packed->name;
  ASSERT_TRUE (oxel_prepare_section_for_conversion (legacy.get (), packed, out64, &name, &size));
  EXPECT_STREQ (name, ".zdebug_info");
  // A legacy header does not depend on the ELF class, so only the name changes and the size stays.
  EXPECT_EQ (size, packed->size);
}

// Compressing the contents of an output section, and the misuse the
// compressing operations refuse.
TEST (oxel_compress, output_buffers_and_misuse)
{
  std::string text;
  for (int i = 0; i < 300; i++)
    text += "debug record " + std::to_string (i % 7) + "\n";
  scratch_dir dir;
  oxel *out = oxel_open_for_writing (dir.file ("out.o").c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  opened_file owned (out);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  out->flags |= OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER;
  asection *s = oxel_add_section_with_flags (out, ".debug_info", CONTENTS | DEBUGGING);
  ASSERT_NE (s, nullptr);
  // On entry the size is the length of the plain buffer; after a successful call it is the packed
  // length, which is why packed is built from s->size.
  s->size = text.size ();
  s->align_log2 = 0;

  EXPECT_FALSE (oxel_compress_section_buffer (out, s, nullptr));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // The buffer must come from malloc because a successful call takes it over. After a refused call
  // it still belongs to the caller, as the free further down shows.
  auto *heap = static_cast<oxel_byte *> (malloc (text.size ()));
  memcpy (heap, text.data (), text.size ());
  ASSERT_TRUE (oxel_compress_section_buffer (out, s, heap));
  EXPECT_EQ (s->compression_state, OXEL_SECTION_COMPRESSED_FOR_OUTPUT);
  EXPECT_NE (header_flags (s) & SHF_COMPRESSED, 0u);
  std::string packed (reinterpret_cast<char *> (s->contents), s->size);
  EXPECT_EQ (get_be (packed, 8, 8), text.size ());
  EXPECT_EQ (unzip (false, packed.substr (24), text.size ()), text);
  // Contents are there now.
  heap = static_cast<oxel_byte *> (malloc (text.size ()));
  EXPECT_FALSE (oxel_compress_section_buffer (out, s, heap));
  free (heap);

  // Bytes that do not shrink stay as they are, without the flag.
  asection *noise = oxel_add_section_with_flags (out, ".debug_str", CONTENTS | DEBUGGING);
  ASSERT_NE (noise, nullptr);
  std::string random;
  // A fixed seed makes the same noise on each run. The top eight bits of each step are used, and
  // 64 such bytes leave the compressor nothing to gain, least of all with a 24-byte header added.
  uint32_t x = 12345;
  for (int i = 0; i < 64; i++)
    random += (char) ((x = x * 1103515245 + 12345) >> 24);
  noise->size = random.size ();
  heap = static_cast<oxel_byte *> (malloc (random.size ()));
  memcpy (heap, random.data (), random.size ());
  ASSERT_TRUE (oxel_compress_section_buffer (out, noise, heap));
  EXPECT_EQ (noise->compression_state, OXEL_SECTION_AS_STORED);
  EXPECT_EQ (header_flags (noise) & SHF_COMPRESSED, 0u);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (noise->contents), noise->size), random);

  // Input-side preparation wants a file open for reading, and only once.
  opened_file in = open_object (fixtures + "plain-be64.o");
  ASSERT_TRUE (in);
  asection *info = oxel_lookup_section (in.get (), ".debug_info");
  heap = static_cast<oxel_byte *> (malloc (16));
  // This operation is for files being written; given an input file it refuses and leaves the
  // buffer to the caller.
  EXPECT_FALSE (oxel_compress_section_buffer (in.get (), info, heap));
  free (heap);
  EXPECT_FALSE (oxel_prepare_section_compression (out, s));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // The flag is set only now, after recognition, so the section was not packed on opening and the
  // call below is the first to do it.
  in->flags |= OXEL_COMPRESS;
  ASSERT_TRUE (oxel_prepare_section_compression (in.get (), info));
  EXPECT_FALSE (oxel_prepare_section_compression (in.get (), info));
  // A section already packed for output cannot be turned round and prepared for unpacking.
  EXPECT_FALSE (oxel_prepare_section_decompression (in.get (), info));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // A plain section cannot be prepared for decompression.
  asection *line = oxel_lookup_section (in.get (), ".debug_line");
  EXPECT_FALSE (oxel_prepare_section_decompression (in.get (), line));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  // With no compression involved, the limit is simply the size of the section.
  EXPECT_EQ (oxel_section_size_limit (in.get (), line), line->size);
}

// A link output whose debugging sections wait for their names: the writer
// compresses the contents the link left in the header and names a section
// compressed in the legacy form, and its relocation section, .zdebug_.
TEST (oxel_compress, link_output_names_compressed_sections)
{
  std::string text;
  for (int i = 0; i < 200; i++)
    text += "unit " + std::to_string (i % 5) + ";";
  // Only the legacy form marks compression in the name. With an ELF header the section keeps its
  // name and the header flag tells.
  struct row
  {
    flagword flags;
    const char *name;
  } rows[] = {{OXEL_COMPRESS, ".zdebug_info"}, {OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER, ".debug_info"}};
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.name);
      scratch_dir dir;
      std::string path = dir.file ("linked.o");
      oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
      ASSERT_NE (out, nullptr);
      ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
      out->flags |= r.flags;
      // Marks the file as the result of a link, for which the names of debugging sections are
      // settled only when it is written.
      out->link_output = 1;
      asection *s = oxel_add_section_with_flags (out, ".debug_info", CONTENTS | DEBUGGING | RELOC);
      // Its size is never set, so there is nothing to compress. It must keep the name .debug_line
      // even in the legacy form, which is checked after reopening.
      asection *empty = oxel_add_section_with_flags (out, ".debug_line", CONTENTS | DEBUGGING);
      ASSERT_TRUE (s != nullptr && empty != nullptr);
      ASSERT_TRUE (oxel_assign_section_size (s, text.size ()));
      ASSERT_TRUE (oxel_assign_symbol_table (out, nullptr, 0));
      oxel_link_info info {};
      info.output_file = out;
      ASSERT_TRUE (_oxel_elf_assign_file_layout (out, &info));
      Elf_Internal_Shdr *h = &oxel_elf_section_data (s)->this_hdr;
      // All bits set stands for a name not yet chosen: whether it will be .debug_ or .zdebug_
      // depends on whether packing pays off, which is not known at layout time.
      ASSERT_EQ (h->sh_name, 0xffffffffu);
      // Stands in for the link, which leaves finished contents in the section header. The buffer
      // comes from malloc and is not freed here, as the writer takes it over. Closing the file
      // then compresses, names and writes the section.
      h->contents = static_cast<oxel_byte *> (malloc (text.size ()));
      memcpy (h->contents, text.data (), text.size ());
      ASSERT_TRUE (oxel_close_file (out));

      opened_file stored = open_object (path);
      ASSERT_TRUE (stored);
      asection *written = oxel_lookup_section (stored.get (), r.name);
      ASSERT_NE (written, nullptr);
      EXPECT_TRUE (oxel_section_holds_compressed_data (stored.get (), written));
      EXPECT_NE (oxel_lookup_section (stored.get (), ".debug_line"), nullptr);
      opened_file input = open_object (path, OXEL_DECOMPRESS, true);
      ASSERT_TRUE (input);
      EXPECT_EQ (whole (input.get (), oxel_lookup_section (input.get (), ".debug_info")), text);
      if (r.flags == OXEL_COMPRESS)
        {
          ASSERT_TRUE (installed ("/usr/bin/llvm-readelf"));
          run_result listing = run_program ("/usr/bin/llvm-readelf", {"-S", path});
          // The relocation section's name has to follow its target's. The spaces around the name
          // make sure that it matches as a whole column of the listing.
          EXPECT_NE (listing.out.find (" .rela.zdebug_info "), std::string::npos) << listing.out;
        }
    }
}

// A program property note copied into the other class takes that class's
// size and layout.
TEST (oxel_compress, property_note_between_classes)
{
  opened_file in = open_object (std::string (FIXTURE_DIR) + "/elf-properties/props32.o");
  ASSERT_TRUE (in);
  scratch_dir dir;
  oxel *out = oxel_open_for_writing (dir.file ("o64").c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  opened_file owned (out);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  asection *note = oxel_lookup_section (in.get (), ".note.gnu.property");
  ASSERT_NE (note, nullptr);
  const char *name = note->name;
  oxel_size_type size = 0;
  ASSERT_TRUE (oxel_prepare_section_for_conversion (in.get (), note, out, &name, &size));
  // 12 bytes of note header, 4 for the name "GNU" with its final zero, and 32 of properties make
  // 48. The 64-bit class pads properties to 8 bytes where the 32-bit one pads to 4.
  EXPECT_EQ (size, 48u);
  asection *copy = oxel_add_section_with_flags (out, name, ALLOC | LOAD | CONTENTS);
  ASSERT_TRUE (copy != nullptr && oxel_assign_section_size (copy, size));
  // The conversion is given only the input section and the output file, so this link is its way to
  // the section whose alignment is checked at the end.
  note->output_section = copy;
  oxel_byte *bytes = nullptr;
  ASSERT_TRUE (oxel_read_entire_section (in.get (), note, &bytes));
  oxel_size_type converted = note->size;
  ASSERT_TRUE (oxel_convert_section_bytes (in.get (), note, out, &bytes, &converted));
  EXPECT_EQ (converted, 48u);
  std::string result (reinterpret_cast<char *> (bytes), converted);
  free (bytes);
  // The first two words are the lengths of the name and of the properties; the second has to be
  // the length in the new class, 32.
  EXPECT_EQ (get_be (result, 0, 4), 4u);
  EXPECT_EQ (get_be (result, 4, 4), 32u);
  // 2^3 = 8 bytes, the alignment of a property note in the 64-bit class.
  EXPECT_EQ (copy->align_log2, 3u);
}
