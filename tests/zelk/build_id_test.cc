// The build-id and package notes, made the way the linker makes them (in an
// input file, placed in an output section) and filled in by the ELF writer
// once the output is written: the identifier of each style, a digest equal to
// one computed independently from the file's bytes, and the failures.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build-id-digest.h"
#include "elf-common.h"
#include "ppc64-scripts.h"
#include "run.h"
#include "state.h"
#include "zelk.h"

namespace
{
const char text_bytes[] = "\x38\x00\x00\x01\x44\x00\x00\x02\x4e\x80\x00\x20";

// An elf64-powerpc-freebsd executable with a .text section and the note
// sections the linker asks for: they are made in an input file and placed
// at the start of output sections of their own, as a link would.
class noted_output
{
public:
  explicit noted_output (const std::string &path, bool discard_build_id = false)
    : saved_info_ (zelk_run.link_info)
  {
    zelk_run.program.name = "zelk";
    zelk_run.link_info = {};
    out_ = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
    input_ = oxel_open_for_writing (dir_.file ("in.o").c_str (), "elf64-powerpc-freebsd");
    if (out_ == nullptr || input_ == nullptr || !oxel_assign_format (out_, OXEL_KIND_OBJECT)
        || !oxel_assign_format (input_, OXEL_KIND_OBJECT) || !oxel_assign_file_flags (out_, EXEC_P))
      return;
    zelk_run.link_info.output_file = out_;
    oxel_vma address = 0x10000000;
    if (zelk_run.program.build_id_style != nullptr && zelkelf_setup_build_id (input_))
      place (zelkelf_build_id_note_section (), discard_build_id, address);
    if (zelk_run.program.package_metadata != nullptr && zelkelf_setup_package_note (input_))
      place (oxel_lookup_section (input_, ".note.package"), false, address);
    text_ = oxel_add_section_with_flags (out_, ".text", ALLOC | LOAD | CONTENTS | READONLY | CODE);
    if (text_ == nullptr)
      return;
    text_->vma = text_->lma = address;
    text_->size = sizeof text_bytes - 1;
    text_->align_log2 = 2;
    ready_ = true;
  }

  ~noted_output ()
  {
    if (out_ != nullptr)
      oxel_close_without_writing (out_);
    if (input_ != nullptr)
      oxel_close_without_writing (input_);
    zelk_run.link_info = saved_info_;
  }

  bool ready () const { return ready_; }

  // Writes the output; whether writing (the note writers included) worked.
  bool write ()
  {
    bool ok = oxel_write_section_contents (out_, text_, text_bytes, 0, text_->size) && oxel_close_file (out_);
    if (!ok)
      oxel_close_without_writing (out_);
    out_ = nullptr;
    return ok;
  }

private:
  void place (asection *note, bool discard, oxel_vma &address)
  {
    if (note == nullptr)
      return;
    if (discard)
      {
        note->output_section = &oxel_abs_section;
        return;
      }
    asection *os = oxel_add_section_with_flags (out_, note->name, note->flags & ~(IN_MEMORY | LINKER_CREATED));
    if (os == nullptr || !oxel_elf_request_section_type (os, SHT_NOTE))
      return;
    os->vma = os->lma = address;
    os->size = note->size;
    os->align_log2 = 2;
    note->output_section = os;
    note->offset_in_output = 0;
    address += (note->size + 3) & ~(oxel_vma) 3;
  }

  scratch_dir dir_;
  oxel_link_info saved_info_;
  oxel *out_ = nullptr;
  oxel *input_ = nullptr;
  asection *text_ = nullptr;
  bool ready_ = false;
};

// The settings of one link, restored afterwards.
struct note_settings
{
  note_settings (const char *style, const char *metadata)
  {
    zelk_run.program.build_id_style = style;
    zelk_run.program.package_metadata = metadata;
  }
  ~note_settings ()
  {
    zelk_run.program.build_id_style = nullptr;
    zelk_run.program.package_metadata = nullptr;
  }
};

// The identifier llvm-readelf shows, or "" when it shows none.
std::string
build_id_of (const std::string &path)
{
  run_result r = run_program ("/usr/bin/llvm-readelf", { "-n", path });
  size_t at = r.out.find ("Build ID: ");
  return at == std::string::npos ? "" : r.out.substr (at + 10, r.out.find ('\n', at) - at - 10);
}

// The identifier of a written file's build-id note in hexadecimal.
std::string
note_id (const std::string &path)
{
  std::string note = section_contents (path, ".note.gnu.build-id");
  if (note.size () < 16)
    return "";
  size_t size = (size_t) (uint8_t) note[4] << 24 | (size_t) (uint8_t) note[5] << 16 | (size_t) (uint8_t) note[6] << 8
                | (uint8_t) note[7];
  std::string hex;
  for (size_t i = 16; i < 16 + size && i < note.size (); i++)
    {
      char digits[3];
      snprintf (digits, sizeof digits, "%02x", (uint8_t) note[i]);
      hex += digits;
    }
  return hex;
}

// The digest recomputed from the file alone: the file header, the program
// headers, the section headers with their offsets as 0, then each section's
// bytes in header order, the identifier's bytes taken as zero.
std::string
recomputed (const std::string &path, const char *digest)
{
  write_file (path + ".digested", build_id_digested_bytes (path));
  const char *script = R"(
import hashlib, sys
print(hashlib.new(sys.argv[2], open(sys.argv[1], 'rb').read()).hexdigest())
)";
  run_result r = run_program ("/usr/bin/python3", { "-c", script, path + ".digested", digest });
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out.substr (0, r.out.find ('\n'));
}

TEST (build_id, style_sizes)
{
  struct size_case
  {
    const char *style;
    bool ok;
    size_t size;
  };
  const size_case cases[] = {
    { "md5", true, 16 },        { "sha1", true, 20 },      { "uuid", true, 16 },
    { "0x01-02:03", true, 3 },  { "0xABcd", true, 2 },     { "0x0", true, 0 },
    { "0x", true, 0 },          { "0x01z2", true, 0 },     { "0x-01-", true, 1 },
    { "sha256", false, 0 },     { "none", false, 0 },      { "", false, 0 },
  };
  for (const size_case &c : cases)
    {
      SCOPED_TRACE (c.style);
      EXPECT_EQ (zelk_build_id_style_ok (c.style), c.ok);
      EXPECT_EQ (zelk_build_id_size (c.style), c.size);
    }
}

TEST (build_id, given_bytes)
{
  scratch_dir dir;
  note_settings settings ("0x01-02:03", nullptr);
  noted_output out (dir.file ("a.out"));
  ASSERT_TRUE (out.ready ());
  ASSERT_TRUE (out.write ());
  EXPECT_EQ (build_id_of (dir.file ("a.out")), "010203");
  // The descriptor is padded to 4 bytes, so that note readers accept it.
  EXPECT_EQ (section_contents (dir.file ("a.out"), ".note.gnu.build-id"),
             std::string ("\0\0\0\4\0\0\0\3\0\0\0\3" "GNU\0" "\1\2\3\0", 20));
}

// The digests cover the whole written file and nothing else: the same
// output under another name has the same identifier; random ones differ.
TEST (build_id, digests_of_the_written_file)
{
  struct digest_case
  {
    const char *style;
    size_t digits;
    bool same;
  };
  for (const digest_case &c : { digest_case { "sha1", 40, true }, digest_case { "md5", 32, true },
                                digest_case { "uuid", 32, false } })
    {
      SCOPED_TRACE (c.style);
      scratch_dir dir;
      note_settings settings (c.style, nullptr);
      std::string ids[2];
      for (int i = 0; i < 2; i++)
        {
          std::string path = dir.file ("out" + std::to_string (i));
          noted_output out (path);
          ASSERT_TRUE (out.ready ());
          ASSERT_TRUE (out.write ());
          ids[i] = note_id (path);
        }
      EXPECT_EQ (ids[0].size (), c.digits);
      EXPECT_EQ (ids[0] == ids[1], c.same);
      if (c.same)
        {
          EXPECT_EQ (ids[0], recomputed (dir.file ("out0"), c.style));
        }
    }
}

TEST (build_id, warnings_leave_no_note)
{
  struct warning_case
  {
    const char *style;
    const char *metadata;
    bool discard;
    std::string err;
  };
  const warning_case cases[] = {
    { "0x0", nullptr, false, "zelk: warning: unrecognized --build-id style ignored\n" },
    { "sha1", nullptr, true, "zelk: warning: .note.gnu.build-id section discarded, --build-id ignored\n" },
    { nullptr, "", false, "zelk: warning: --package-metadata is empty, ignoring\n" },
  };
  for (const warning_case &c : cases)
    {
      SCOPED_TRACE (c.err);
      scratch_dir dir;
      note_settings settings (c.style, c.metadata);
      testing::internal::CaptureStderr ();
      {
        noted_output out (dir.file ("a.out"), c.discard);
        ASSERT_TRUE (out.ready ());
        EXPECT_TRUE (out.write ());
      }
      EXPECT_EQ (testing::internal::GetCapturedStderr (), c.err);
      EXPECT_EQ (section_contents (dir.file ("a.out"), ".note.gnu.build-id"), "");
      EXPECT_EQ (section_contents (dir.file ("a.out"), ".note.package"), "");
    }
}

// A digest that cannot be taken, or random bytes that cannot be read, give
// no identifier at all.
TEST (build_id, failed_generation_is_reported)
{
  oxel_byte id[20];
  auto failing = [] (oxel *, void (*) (const void *, size_t, void *), void *) { return false; };
  EXPECT_FALSE (zelk_generate_build_id (nullptr, "sha1", failing, id, 20));
  EXPECT_FALSE (zelk_generate_build_id (nullptr, "md5", nullptr, id, 16));
  EXPECT_FALSE (zelk_generate_build_id (nullptr, "0x0102", nullptr, id, 3));
  EXPECT_TRUE (zelk_generate_build_id (nullptr, "0x0102", nullptr, id, 2));
  EXPECT_EQ (id[0], 1);
  EXPECT_EQ (id[1], 2);
}

// "abcde" with its NUL, padded to 8: a 24-byte section.
TEST (build_id, package_note)
{
  scratch_dir dir;
  note_settings settings (nullptr, "abcde");
  noted_output out (dir.file ("a.out"));
  ASSERT_TRUE (out.ready ());
  ASSERT_TRUE (out.write ());
  EXPECT_EQ (section_contents (dir.file ("a.out"), ".note.package"),
             std::string ("\0\0\0\4\0\0\0\x08\xca\xfe\x1a\x7e" "FDO\0" "abcde\0\0\0", 24));
}
}
