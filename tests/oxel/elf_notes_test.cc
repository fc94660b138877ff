// ELF note areas: the walk and its bounds, the notes an object keeps (the
// build-id of real shared libraries and executables among them), and the
// pseudo-sections the notes of a core file become.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf-readelf-listing.h"
#include "oxel-test-support.h"

namespace
{
// One note in big-endian form: head, name padded to ALIGN, descriptor
// padded to ALIGN (counted from the start of the note).
std::string
note (const std::string &name, uint32_t type, const std::string &desc, unsigned align = 4,
      int namesz = -1)
{
  auto word = [] (uint32_t v) {
    return std::string {(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v};
  };
  std::string n = name.empty () && namesz <= 0 ? std::string () : name + std::string (1, '\0');
  uint32_t size = namesz >= 0 ? (uint32_t) namesz : (uint32_t) n.size ();
  std::string out = word (size) + word ((uint32_t) desc.size ()) + word (type) + n;
  while (out.size () % align != 0)
    out += '\0';
  out += desc;
  while (out.size () % align != 0)
    out += '\0';
  return out;
}

// A big-endian ELF64 file record of the given kind, with ELF object data,
// over a scratch file of 4 KiB.
struct note_file
{
  scratch_dir dir;
  oxel *file = nullptr;

  explicit note_file (oxel_format_kind kind)
  {
    write_file (dir.file ("notes"), std::string (4096, '\0'));
    file = oxel_open_for_reading (dir.file ("notes").c_str (), "elf64-big");
    if (file == nullptr)
      return;
    file->format = kind;
    bool ok = kind == OXEL_KIND_CORE ? oxel_elf_make_core (file) : oxel_elf_new_object_data (file);
    if (!ok)
      {
        oxel_close_without_writing (file);
        file = nullptr;
      }
  }
  ~note_file ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }

  bool walk (std::string bytes, uint64_t align = 4, file_ptr offset = 0x100)
  {
    return oxel_elf_walk_notes (file, bytes.data (), bytes.size (), offset, align);
  }

  std::string build_id () const
  {
    if (file->build_id == nullptr)
      return "<none>";
    uint64_t length;
    memcpy (&length, file->build_id, sizeof length);
    const auto *bytes = static_cast<const unsigned char *> (file->build_id) + sizeof length;
    std::string hex;
    for (uint64_t i = 0; i < length; i++)
      {
        char two[3];
        snprintf (two, sizeof two, "%02x", bytes[i]);
        hex += two;
      }
    return hex;
  }

  // "name size@position/align" for every section, in list order.
  std::vector<std::string> sections () const
  {
    std::vector<std::string> out;
    for (asection *s = file->sections; s != nullptr; s = s->next)
      out.push_back (std::string (s->name) + " " + std::to_string (s->size) + "@" + std::to_string (s->filepos)
                     + "/" + std::to_string (s->align_log2));
    return out;
  }
};

// Records the descriptor positions the default core reader hands to the
// back end's process-status hook.
std::vector<file_ptr> prstatus_positions;
bool
record_prstatus (oxel *, elf_parsed_note *note)
{
  prstatus_positions.push_back (note->descpos);
  return true;
}
}

TEST (elf_notes, walk_bounds_and_alignment)
{
  note_file f (OXEL_KIND_OBJECT);
  ASSERT_NE (f.file, nullptr);
  // One empty note and a stray byte: the stray byte is no note.
  EXPECT_FALSE (f.walk (std::string (12, '\0') + "x"));
  EXPECT_TRUE (f.walk (std::string (12, '\0')));
  EXPECT_TRUE (f.walk (""));
  // A name or descriptor running past the end.
  EXPECT_FALSE (f.walk (note ("GNU", 1, "abcd").substr (0, 18)));
  EXPECT_FALSE (f.walk (note ("GNU", 1, "abcdefgh").substr (0, 20)));
  std::string long_name = note ("GNU", 1, "");
  long_name[3] = 9;
  EXPECT_FALSE (f.walk (long_name));
  // Alignments: 0 to 4 mean 4; 8 is accepted; 16 is not.
  for (uint64_t align : {0, 1, 4, 8})
    EXPECT_TRUE (f.walk (note ("XY", 1, "abcd", align < 8 ? 4 : 8), align)) << align;
  EXPECT_FALSE (f.walk (note ("XY", 1, "abcd", 16), 16));
  EXPECT_EQ (f.build_id (), "<none>");
}

TEST (elf_notes, descriptor_positions_follow_the_alignment)
{
  note_file f (OXEL_KIND_CORE);
  ASSERT_NE (f.file, nullptr);
  elf_backend_data record = *get_elf_backend_data (f.file);
  record.read_core_prstatus = record_prstatus;
  oxel_format_vector vector = *f.file->vector;
  vector.format_private = &record;
  f.file->vector = &vector;

  prstatus_positions.clear ();
  // namesz 4 with alignment 8: the descriptor at byte 16 of the note (which
  // is 24 bytes long); namesz 5: at byte 24; namesz 5 with alignment 4: at byte 20.
  std::string area8 = note ("ABC", NT_PRSTATUS, "12345678", 8) + note ("ABCD", NT_PRSTATUS, "12345678", 8);
  ASSERT_TRUE (f.walk (area8, 8, 0x1000));
  EXPECT_EQ (prstatus_positions, (std::vector<file_ptr> {0x1000 + 16, 0x1000 + 24 + 24}));
  prstatus_positions.clear ();
  ASSERT_TRUE (f.walk (note ("ABCD", NT_PRSTATUS, "12345678"), 4, 0x1000));
  EXPECT_EQ (prstatus_positions, (std::vector<file_ptr> {0x1000 + 20}));
  f.file->vector = &oxel_elf64_big_vec;
}

TEST (elf_notes, objects_keep_build_id_and_probe_notes)
{
  note_file f (OXEL_KIND_OBJECT);
  ASSERT_NE (f.file, nullptr);
  std::string id (20, '\0');
  for (int i = 0; i < 20; i++)
    id[i] = (char) (0xa0 + i);
  std::string area = note ("stapsdt", 3, "probe-one") + note ("GNU", NT_GNU_BUILD_ID, id)
                     + note ("stapsdt", 3, "probe-two") + note ("stapsdt", 4, "other type")
                     + note ("GNU", 1, "abi tag") + note ("FreeBSD", 1, "1404000");
  ASSERT_TRUE (f.walk (area));
  EXPECT_EQ (f.build_id (), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  std::vector<std::string> probes;
  for (elf_sdt_note *n = oxel_elf_object_data (f.file)->sdt_notes; n != nullptr; n = n->next)
    probes.emplace_back (reinterpret_cast<const char *> (n->data), n->size);
  EXPECT_EQ (probes, (std::vector<std::string> {"probe-two", "probe-one"}));
  EXPECT_TRUE (f.sections ().empty ());
  // An empty build-id stops the walk.
  EXPECT_FALSE (f.walk (note ("GNU", NT_GNU_BUILD_ID, "")));
}

TEST (elf_notes, core_register_notes_become_pseudo_sections)
{
  note_file f (OXEL_KIND_CORE);
  ASSERT_NE (f.file, nullptr);
  elf_core_info *core = oxel_elf_object_data (f.file)->core;
  ASSERT_NE (core, nullptr);

  core->pid = 7;
  core->lwpid = 101;
  ASSERT_TRUE (f.walk (note ("CORE", NT_FPREGSET, std::string (16, 'f')), 4, 0x200));
  core->lwpid = 102;
  ASSERT_TRUE (f.walk (note ("CORE", NT_FPREGSET, std::string (8, 'g')), 4, 0x300));
  core->lwpid = 0;
  // Owner checks: a PowerPC vector-register note counts only from "LINUX";
  // NT_FILE from any owner; the auxiliary vector is aligned to the address
  // size.
  ASSERT_TRUE (f.walk (note ("CORE", 0x100, "vmx-core") + note ("LINUX", 0x100, "vmx-linux")
                         + note ("CORE", NT_FILE, "files") + note ("CORE", NT_AUXV, std::string (16, 'a'))
                         + note ("CORE", 0x12345, "unknown"),
                       4, 0x400));
  EXPECT_EQ (f.sections (),
             (std::vector<std::string> {".reg2/101 16@532/2", ".reg2 16@532/2", ".reg2/102 8@788/2",
                                        ".reg-ppc-vmx/7 9@1072/2", ".reg-ppc-vmx 9@1072/2",
                                        ".note.linuxcore.file/7 5@1104/2", ".note.linuxcore.file 5@1104/2",
                                        ".auxv 16@1132/3"}));
}

TEST (elf_notes, core_owners_choose_the_reader)
{
  note_file f (OXEL_KIND_CORE);
  ASSERT_NE (f.file, nullptr);
  // "GNU" with namesz 4 goes to the owner-"GNU" reader, which keeps the
  // build-id (type 3 is a process-information note to the default reader).
  ASSERT_TRUE (f.walk (note ("GNU", NT_GNU_BUILD_ID, "\x01\x02\x03")));
  EXPECT_EQ (f.build_id (), "010203");
  // An empty build-id rejects the core file.
  EXPECT_FALSE (f.walk (note ("GNU", NT_GNU_BUILD_ID, "")));
  // SPU notes name their section after the note's own name.
  ASSERT_TRUE (f.walk (note ("SPU/3/regs", 1, "spu state"), 4, 0x40));
  EXPECT_EQ (f.sections (), (std::vector<std::string> {"SPU/3/regs 9@88/1"}));
}

TEST (elf_notes, win32_process_status_notes)
{
  note_file f (OXEL_KIND_CORE);
  ASSERT_NE (f.file, nullptr);
  auto be = [] (uint32_t v) { return std::string {(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v}; };
  captured_messages messages;
  std::string area = note ("win32", NT_WIN32PSTATUS, be (1) + be (4242) + be (11))
                     + note ("win32", NT_WIN32PSTATUS, be (2) + be (9) + be (1) + "registers")
                     + note ("win32", NT_WIN32PSTATUS, be (3) + be (0x10000) + be (3) + "a.d")
                     + note ("win32", NT_WIN32PSTATUS, be (3) + be (0x20000) + be (30) + "short")
                     + note ("win32", NT_WIN32PSTATUS, be (2) + be (9));
  ASSERT_TRUE (f.walk (area, 4, 0));
  elf_core_info *core = oxel_elf_object_data (f.file)->core;
  EXPECT_EQ (core->pid, 4242);
  EXPECT_EQ (core->signal, 11);
  EXPECT_EQ (f.sections (), (std::vector<std::string> {".reg/9 9@64/2", ".reg 9@64/2", ".module/00010000 15@96/2",
                                                       ".module/00020000 0@0/0"}));
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {
               f.dir.file ("notes")
                 + ": win32pstatus NOTE_INFO_MODULE of size 17 is too small to contain a name of size 30",
               f.dir.file ("notes") + ": warning: win32pstatus NOTE_INFO_THREAD of size 8 bytes is too small"}));
}

TEST (elf_notes, note_areas_are_read_within_the_file)
{
  note_file f (OXEL_KIND_OBJECT);
  ASSERT_NE (f.file, nullptr);
  EXPECT_TRUE (oxel_elf_load_note_area (f.file, 0, 0, 4));
  EXPECT_TRUE (oxel_elf_load_note_area (f.file, 0, ~(oxel_size_type) 0, 4));
  // Zeros are empty notes.
  EXPECT_TRUE (oxel_elf_load_note_area (f.file, 0, 24, 4));
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (oxel_elf_load_note_area (f.file, 0, 1 << 20, 4));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  EXPECT_FALSE (oxel_elf_load_note_area (f.file, 4090, 12, 4));
}

// The build-id notes of the linked fixtures, walked from their sections,
// give the identifiers llvm-readelf printed.
TEST (elf_notes, build_ids_of_linked_files)
{
  for (const char *tag : {"be64", "le64", "be32"})
    for (const std::string stem : {"libver-", "main-"})
      {
        std::string name = stem + tag + (stem == "main-" ? "" : ".so");
        SCOPED_TRACE (name);
        opened_elf f (elf_fixture (name), elf_vector_for (tag));
        ASSERT_NE (f.file, nullptr);
        std::vector<std::string> ids = parse_build_ids (read_file (elf_fixture (name + ".notes.txt")));
        ASSERT_EQ (ids.size (), 1u);
        asection *section = oxel_lookup_section (f.file, ".note.gnu.build-id");
        ASSERT_NE (section, nullptr);
        EXPECT_TRUE (oxel_elf_load_note_area (f.file, section->filepos, section->size,
                                              oxel_elf_section_data (section)->this_hdr.sh_addralign));
        ASSERT_NE (f.file->build_id, nullptr);
        uint64_t length;
        memcpy (&length, f.file->build_id, sizeof length);
        std::string hex;
        for (uint64_t i = 0; i < length; i++)
          {
            char two[3];
            snprintf (two, sizeof two, "%02x", static_cast<const unsigned char *> (f.file->build_id)[8 + i]);
            hex += two;
          }
        EXPECT_EQ (hex, ids[0]);
      }
}
