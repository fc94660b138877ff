// ELF core files: recognition, the sections made from segments, the notes
// of each operating system, the core queries, the build-id of a program
// image held in a core, and the note writers whose output the readers
// read back. The cores are made byte by byte here.
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "elf/backend.h"
#include "oxel-test-support.h"
#include "ppc-test-support.h"
#include "run.h"

namespace
{
// Byte writers in either byte order.
struct bytes
{
  bool big = true;
  std::string data;

  // Writes the low bytes of the value and grows the data with zeros when the field ends past it.
  // Two bytes of 0x1234 come out as 12 34 in big order and 34 12 in little. Bytes above the given
  // size are dropped. Writing a zero at the last offset of a record is how the tests give it its
  // full length: one byte at 155 makes 156 bytes.
  void put (size_t at, uint64_t value, unsigned size)
  {
    if (data.size () < at + size)
      data.resize (at + size, '\0');
    for (unsigned i = 0; i < size; i++)
      {
        unsigned shift = big ? 8 * (size - 1 - i) : 8 * i;
        data[at + i] = (char) (value >> shift);
      }
  }
  // No NUL is written. A string is ended by the zero fill around it, so the record has to reach
  // past the text.
  void text (size_t at, const std::string &s)
  {
    if (data.size () < at + s.size ())
      data.resize (at + s.size (), '\0');
    data.replace (at, s.size (), s);
  }
};

std::string
zeros (size_t n)
{
  return std::string (n, '\0');
}

// One note: namesz (with the NUL), descsz, type, name and descriptor each
// padded to 4.
std::string
note (const std::string &owner, uint32_t type, const std::string &desc, bool big = true)
{
  bytes b {big, {}};
  // The name size counts the NUL, but an ownerless note has size 0 and no name bytes. "FreeBSD"
  // gives 8 and "CORE" gives 5 padded to 8, so for both the descriptor starts at 12 + 8 = 20, the
  // offset used throughout the tests.
  b.put (0, owner.empty () ? 0 : owner.size () + 1, 4);
  b.put (4, desc.size (), 4);
  b.put (8, type, 4);
  std::string out = b.data + owner;
  if (!owner.empty ())
    out += '\0';
  // Padding the total length pads the name as well, because the 12 bytes before it are a multiple
  // of 4.
  while (out.size () % 4 != 0)
    out += '\0';
  out += desc;
  while (out.size () % 4 != 0)
    out += '\0';
  return out;
}

// One program header with the bytes it covers. The optional size and offset let a test write a
// header that disagrees with the contents, which is how damaged and overlapping segments are made.
struct segment
{
  segment (uint32_t type_, uint32_t flags_, uint64_t vaddr_, std::string contents_, uint64_t memsz_ = 0,
           uint64_t align_ = 4, std::optional<uint64_t> filesz_ = {}, std::optional<uint64_t> offset_ = {})
    : type (type_), flags (flags_), vaddr (vaddr_), contents (std::move (contents_)), memsz (memsz_),
      align (align_), filesz (filesz_), offset (offset_)
  {
  }
  uint32_t type;
  uint32_t flags;
  uint64_t vaddr;
  std::string contents;
  uint64_t memsz;                       // 0: the file size
  uint64_t align;
  std::optional<uint64_t> filesz;       // unset: the size of the contents
  std::optional<uint64_t> offset;       // unset: placed after the last one
};

// An ELF core: file header, program headers, then the segments' bytes.
struct core_image
{
  bool wide = true;
  bool big = true;
  uint16_t machine = EM_PPC64;
  // With this default and the default machine, the FreeBSD PowerPC vector takes the image. Tests
  // that want another vector set it to 0.
  uint8_t osabi = ELFOSABI_FREEBSD;
  uint16_t type = ET_CORE;
  uint8_t version = 1;
  uint16_t phentsize = 0;               // 0: the right size
  std::optional<uint32_t> phnum;        // unset: the number of segments
  std::vector<segment> segments;

  std::string build () const
  {
    unsigned ehsize = wide ? 64 : 52, phsize = wide ? 56 : 32, word = wide ? 8 : 4;
    // The space of all program headers is reserved first, so that contents can be placed behind
    // them while the headers are filled in. Header fields not written below stay zero, among them
    // the section header offset and count.
    bytes b {big, zeros (ehsize + segments.size () * phsize)};
    b.text (0, std::string ("\177ELF", 4));
    b.put (4, wide ? 2 : 1, 1);
    b.put (5, big ? 2 : 1, 1);
    b.put (6, version, 1);
    b.put (7, osabi, 1);
    b.put (16, type, 2);
    b.put (18, machine, 2);
    b.put (20, 1, 4);
    unsigned e = wide ? 0 : 12;         // ELF32 fields after e_entry sit 12 bytes lower
    b.put (24, 0x10001234, word);
    b.put (wide ? 32 : 28, ehsize, word);
    // This field is at 52 in ELF64 and at 40 in ELF32: entry point, program header offset and
    // section header offset before it are each four bytes shorter.
    b.put (52 - e, ehsize, 2);
    b.put (54 - e, phentsize != 0 ? phentsize : phsize, 2);
    // Two bytes are written, so a larger count is cut to its low 16 bits. Counts that do not fit
    // need the escape value that extended_segment_count uses.
    b.put (56 - e, phnum ? *phnum : segments.size (), 2);
    uint64_t at = ehsize + segments.size () * phsize;
    for (size_t i = 0; i < segments.size (); i++)
      {
        const segment &s = segments[i];
        // Contents start at a multiple of 8, so one ELF32 segment behind 52 + 32 = 84 bytes of
        // headers starts at 88. Expected section positions in the tests repeat this rounding.
        at = (at + 7) & ~(uint64_t) 7;
        uint64_t offset = s.offset ? *s.offset : at;
        uint64_t filesz = s.filesz ? *s.filesz : s.contents.size ();
        uint64_t memsz = s.memsz != 0 ? s.memsz : filesz;
        size_t p = ehsize + i * phsize;
        b.put (p, s.type, 4);
        if (wide)
          {
            b.put (p + 4, s.flags, 4);
            b.put (p + 8, offset, 8);
            b.put (p + 16, s.vaddr, 8);
            // The physical address repeats the virtual one.
            b.put (p + 24, s.vaddr, 8);
            b.put (p + 32, filesz, 8);
            b.put (p + 40, memsz, 8);
            b.put (p + 48, s.align, 8);
          }
        else
          {
            b.put (p + 4, offset, 4);
            b.put (p + 8, s.vaddr, 4);
            b.put (p + 12, s.vaddr, 4);
            b.put (p + 16, filesz, 4);
            b.put (p + 20, memsz, 4);
            // ELF32 keeps the flags behind the sizes, where ELF64 has them right after the type.
            b.put (p + 24, s.flags, 4);
            b.put (p + 28, s.align, 4);
          }
        // A segment without contents writes nothing, so a size and offset given by hand can point
        // past the end of the file or into the headers.
        if (!s.contents.empty ())
          b.text (offset, s.contents);
        // A segment with its own offset takes no room in the running layout; the next one is
        // placed as if it had no contents.
        if (!s.offset)
          at += s.contents.size ();
      }
    return b.data;
  }
};

// FreeBSD's 64-bit process status (version 1): sizes, then signal and
// thread, then the general registers.
std::string
freebsd_prstatus (uint32_t thread, uint32_t signal, const std::string &registers, uint32_t version = 1,
                  uint64_t register_size = ~(uint64_t) 0)
{
  bytes b;
  b.put (0, version, 4);
  b.put (8, 48 + registers.size (), 8);
  // All ones means the true size. Another value is written as it is, so 17 with 16 bytes of
  // registers makes a note that claims more than it holds.
  b.put (16, register_size != ~(uint64_t) 0 ? register_size : registers.size (), 8);
  b.put (32, 1404000, 4);
  b.put (36, signal, 4);
  b.put (40, thread, 4);
  b.text (48, registers);
  return note ("FreeBSD", NT_PRSTATUS, b.data);
}

// The layout is fixed: the program name has bytes 16 to 32 and the arguments 33 to 115. Longer
// text would run into the next field. The process id at 116 brings the record to the 120 bytes its
// size field states.
std::string
freebsd_psinfo (const std::string &program, const std::string &arguments, uint32_t pid)
{
  bytes b;
  b.put (0, 1, 4);
  b.put (8, 120, 8);
  b.text (16, program);
  b.text (33, arguments);
  b.put (116, pid, 4);
  return note ("FreeBSD", NT_PRPSINFO, b.data);
}

// An open core file, recognised as a core of the given target or not.
struct opened_core
{
  // Members are destroyed after the destructor body has run, so the directory is still there while
  // the file is closed.
  scratch_dir dir;
  oxel *file = nullptr;
  bool recognised = false;

  // A null target leaves the choice of vector to the library. A file that cannot be opened also
  // leaves recognised false, so a test that expects a rejection must check the file pointer as
  // well.
  explicit opened_core (const std::string &image, const char *target = nullptr, const char *name = "core")
  {
    write_file (dir.file (name), image);
    file = oxel_open_for_reading (dir.file (name).c_str (), target);
    if (file != nullptr)
      recognised = oxel_probe_format (file, OXEL_KIND_CORE);
  }
  ~opened_core ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }

  // "name size@position" of every section, in list order.
  std::vector<std::string> sections () const
  {
    std::vector<std::string> out;
    for (asection *s = file->sections; s != nullptr; s = s->next)
      out.push_back (std::string (s->name) + " " + std::to_string (s->size) + "@" + std::to_string (s->filepos));
    return out;
  }
  elf_core_info *core () const { return oxel_elf_object_data (file)->core; }
  // The build-id record starts with its length in host form, followed by the bytes. The length is
  // copied out of the first eight bytes, and a file without a build-id gives 0.
  uint64_t build_id_length () const
  {
    uint64_t length = 0;
    if (file->build_id != nullptr)
      memcpy (&length, file->build_id, sizeof length);
    return length;
  }
};

// A file of the core kind, not read from anywhere, whose notes the tests
// walk by hand.
struct note_core
{
  scratch_dir dir;
  oxel *file = nullptr;

  explicit note_core (const char *target)
  {
    write_file (dir.file ("notes"), zeros (4096));
    file = oxel_open_for_reading (dir.file ("notes").c_str (), target);
    if (file == nullptr)
      return;
    // The zeros in the file would not be recognised, so the format is set by hand and the core
    // data allocated directly. That is enough for the note walker.
    file->format = OXEL_KIND_CORE;
    if (!oxel_elf_make_core (file))
      {
        oxel_close_without_writing (file);
        // Null tells the test that the setup failed and keeps the destructor from closing the file
        // twice.
        file = nullptr;
      }
  }
  ~note_core ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }
  // The area is taken by value so that the walker gets a buffer of its own. The offset is where
  // the notes are said to lie in the file; section positions count from it, so a descriptor 28
  // bytes into the area is at 4096 + 28 = 4124. Nothing is read from there.
  bool walk (std::string area, file_ptr offset = 0x1000)
  {
    return oxel_elf_walk_notes (file, area.data (), area.size (), offset, 4);
  }
  elf_core_info *core () const { return oxel_elf_object_data (file)->core; }
  std::vector<std::string> sections () const
  {
    std::vector<std::string> out;
    for (asection *s = file->sections; s != nullptr; s = s->next)
      out.push_back (std::string (s->name) + " " + std::to_string (s->size) + "@" + std::to_string (s->filepos));
    return out;
  }
};

// The hook is a plain function with no place for test state, so its calls are kept here. A test
// must clear the list before it walks notes.
std::vector<std::string> prstatus_hook_calls;
bool
record_prstatus (oxel *, elf_parsed_note *note)
{
  prstatus_hook_calls.push_back (std::to_string (note->descsz));
  return true;
}

std::string
pattern (size_t n, char first)
{
  // The characters repeat after 23, which shares no factor with the usual alignments. Bytes read
  // from a place wrong by 4, 8 or 16 therefore do not match.
  std::string s (n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = (char) (first + i % 23);
  return s;
}
}

TEST (elf_core, freebsd_core_sections_and_queries)
{
  // The order matters: a register or thread note belongs to the last process status before it.
  // Thread 100101 owns the first three notes after the process information, and thread 100102 the
  // floating-point note that follows its own status.
  std::string notes = freebsd_psinfo ("sleep", "sleep 100", 4321) + freebsd_prstatus (100101, 11, pattern (32, 'a'))
                      + note ("FreeBSD", NT_FPREGSET, zeros (16)) + note ("FreeBSD", 7, zeros (8))
                      + freebsd_prstatus (100102, 6, pattern (32, 'b')) + note ("FreeBSD", NT_FPREGSET, zeros (16))
                      + note ("FreeBSD", 16, zeros (4) + pattern (16, 'x'));
  core_image image;
  // These segments show the naming: a note segment, a load segment split because 0x300 bytes in
  // memory exceed 0x100 in the file, one with no file bytes, and a type with no name of its own
  // here, which becomes proc3.
  image.segments = {
    {PT_NOTE, PF_R, 0, notes},
    {PT_LOAD, PF_R | PF_X, 0x10000000, pattern (0x100, 'c'), 0x300, 0x10000},
    {PT_LOAD, PF_R | PF_W, 0x20000000, "", 0x1000, 0x1000},
    {PT_TLS, PF_R, 0x30000000, zeros (8)},
  };
  opened_core c (image.build ());
  ASSERT_TRUE (c.recognised) << oxel_error_text (oxel_last_error ());
  EXPECT_STREQ (c.file->vector->name, "elf64-powerpc-freebsd");
  EXPECT_EQ (c.file->start_address, 0x10001234u);

  // The first prstatus with a signal gives it; the thread ids name the
  // register sections, and the first thread's also appear plain.
  EXPECT_EQ (oxel_core_crash_signal (c.file), 11);
  EXPECT_EQ (oxel_core_process_id (c.file), 4321);
  EXPECT_STREQ (oxel_core_crashed_command (c.file), "sleep 100");
  EXPECT_STREQ (c.core ()->program, "sleep");
  // The thread id follows the last status, while the signal stayed with the first one: 11 and not
  // 6.
  EXPECT_EQ (c.core ()->lwpid, 100102);

  // The headers end at 64 + 224 = 288, already a multiple of 8, so the notes start right there.
  const unsigned notes_at = 64 + 4 * 56;
  // Sizes of whole notes: 20 bytes of header and padded name, then the descriptor. The status has
  // 48 bytes before its 32 bytes of registers, hence 80.
  const unsigned psinfo = 20 + 120, prstatus = 20 + 80, fpregs = 20 + 16, thrmisc = 20 + 8;
  auto at = [&] (unsigned offset) { return std::to_string (notes_at + offset); };
  // The offsets of the second status and of the auxiliary vector note in the area come to 304 and
  // 440. The vector's data begins four bytes into its descriptor, which puts it at 288 + 440 + 24
  // = 752.
  unsigned second = psinfo + prstatus + fpregs + thrmisc;
  unsigned auxv = second + prstatus + fpregs;
  // The notes are 480 bytes long, so load1a is at 768. It has 256 bytes in the file, and load1b,
  // load2 and proc3 all report 1024, because load1b and load2 hold no file bytes.
  EXPECT_EQ (c.sections (), (std::vector<std::string> {
                              "note0 " + std::to_string (notes.size ()) + "@" + at (0),
                              ".reg/100101 32@" + at (psinfo + 20 + 48),
                              ".reg 32@" + at (psinfo + 20 + 48),
                              ".reg2/100101 16@" + at (psinfo + prstatus + 20),
                              ".reg2 16@" + at (psinfo + prstatus + 20),
                              ".thrmisc/100101 8@" + at (psinfo + prstatus + fpregs + 20),
                              ".thrmisc 8@" + at (psinfo + prstatus + fpregs + 20),
                              ".reg/100102 32@" + at (second + 20 + 48),
                              ".reg2/100102 16@" + at (second + prstatus + 20),
                              ".auxv 16@" + at (auxv + 20 + 4),
                              "load1a 256@" + std::to_string ((notes_at + notes.size () + 7) & ~7u),
                              "load1b 512@" + std::to_string (((notes_at + notes.size () + 7) & ~7u) + 256),
                              "load2 4096@" + std::to_string ((notes_at + notes.size () + 7 + 256) & ~7u),
                              "proc3 8@" + std::to_string ((notes_at + notes.size () + 7 + 256) & ~7u),
                            }));

  // Segment flags and alignment: the zero-filled tail of a split segment
  // is no more aligned than its start.
  struct expected
  {
    const char *name;
    flagword flags;
    oxel_vma vma;
    // A power of two. load1b has 8 although its segment is aligned to 2^16, as its address
    // 0x10000100 is a multiple of 2^8 and no more.
    unsigned align_log2;
  };
  for (const expected &e : {
         expected {"note0", CONTENTS | READONLY, 0, 2},
         expected {"load1a", CONTENTS | ALLOC | LOAD | CODE | READONLY, 0x10000000, 16},
         expected {"load1b", ALLOC | CODE | READONLY, 0x10000100, 8},
         expected {"load2", ALLOC, 0x20000000, 12},
         expected {"proc3", CONTENTS | READONLY, 0x30000000, 2},
         expected {".auxv", CONTENTS, 0, 3},
       })
    {
      asection *s = oxel_lookup_section (c.file, e.name);
      ASSERT_NE (s, nullptr) << e.name;
      EXPECT_EQ (s->flags, e.flags) << e.name;
      EXPECT_EQ (s->vma, e.vma) << e.name;
      EXPECT_EQ (s->align_log2, e.align_log2) << e.name;
    }

  // The program headers in host form.
  ASSERT_EQ (oxel_elf_phdr_bytes_needed (c.file), (long) (4 * sizeof (Elf_Internal_ProgramHeader)));
  std::vector<Elf_Internal_ProgramHeader> copy (4);
  ASSERT_EQ (oxel_elf_copy_phdrs (c.file, copy.data ()), 4);
  // The header keeps the full memory size; splitting the segment into two sections leaves it
  // unchanged.
  EXPECT_EQ (copy[1].p_memsz, 0x300u);
  EXPECT_EQ (copy[3].p_type, PT_TLS);
}

TEST (elf_core, little_endian_and_32_bit_cores)
{
  for (bool wide : {true, false})
    {
      core_image image;
      image.wide = wide;
      image.big = false;
      image.machine = wide ? EM_PPC64 : EM_PPC;
      image.osabi = 0;
      // The fields are those of the 64-bit status, but in a 32-bit core the sizes take four bytes
      // and no padding follows them. Signal, thread and registers move from 36, 40 and 48 to 20,
      // 24 and 28.
      bytes status {false, {}};
      status.put (0, 1, 4);
      status.put (wide ? 16 : 8, 8, wide ? 8 : 4);
      status.put (wide ? 36 : 20, 7, 4);
      status.put (wide ? 40 : 24, 31, 4);
      status.text (wide ? 48 : 28, pattern (8, 'r'));
      image.segments = {{PT_NOTE, PF_R, 0, note ("FreeBSD", NT_PRSTATUS, status.data, false)}};
      opened_core c (image.build ());
      ASSERT_TRUE (c.recognised) << wide;
      EXPECT_STREQ (c.file->vector->name, wide ? "elf64-little" : "elf32-powerpcle");
      EXPECT_EQ (oxel_core_crash_signal (c.file), 7);
      asection *reg = oxel_lookup_section (c.file, ".reg/31");
      ASSERT_NE (reg, nullptr) << wide;
      EXPECT_EQ (reg->size, 8u);
      // The ELF64 headers end at 120. The ELF32 ones end at 84, which build() rounds up to 88.
      // Then come 20 bytes of note header and name, and the start of the registers in the status.
      EXPECT_EQ (reg->filepos, (file_ptr) ((wide ? 120 : 88) + 20 + (wide ? 48 : 28)));
    }
}

TEST (elf_core, recognition_answers)
{
  core_image image;
  // An image that is accepted as it stands. The blocks below change a copy in one respect, so the
  // answer can be put down to that change.
  image.segments = {{PT_NOTE, PF_R, 0, note ("FreeBSD", NT_FPREGSET, zeros (8))}};

  // A core is no object, an executable no core; EI_VERSION is not read.
  {
    opened_core c (image.build ());
    EXPECT_TRUE (c.recognised);
    // The same file is opened a second time, because the first handle has already been recognised
    // as a core.
    oxel *object = oxel_open_for_reading (c.dir.file ("core").c_str (), nullptr);
    ASSERT_NE (object, nullptr);
    EXPECT_FALSE (oxel_probe_format (object, OXEL_KIND_OBJECT));
    oxel_close_without_writing (object);
  }
  {
    core_image exec = image;
    exec.type = ET_EXEC;
    opened_core c (exec.build ());
    EXPECT_FALSE (c.recognised);
  }
  {
    core_image old = image;
    old.version = 0;
    opened_core c (old.build ());
    EXPECT_TRUE (c.recognised);
  }
  // The FreeBSD vector wants its OS ABI; without it the plain PowerPC
  // vector takes the core.
  {
    core_image plain = image;
    plain.osabi = 0;
    opened_core c (plain.build ());
    ASSERT_TRUE (c.recognised);
    EXPECT_STREQ (c.file->vector->name, "elf64-powerpc");
  }
  // A core cut short is read, with one warning whatever came before.
  {
    core_image cut = image;
    cut.segments.push_back ({PT_LOAD, PF_R, 0x1000, pattern (64, 'q')});
    cut.segments.push_back ({PT_LOAD, PF_R, 0x2000, pattern (64, 'q')});
    std::string bytes = cut.build ();
    // The last segment's contents end the file, so it keeps 56 of its 64 bytes while the segment
    // before it stays whole.
    bytes.resize (bytes.size () - 8);
    // Capturing must begin before the file is opened, as the warning comes out while the
    // constructor probes it.
    captured_messages messages;
    opened_core c (bytes);
    ASSERT_TRUE (c.recognised);
    EXPECT_TRUE (c.file->damaged_input);
    ASSERT_EQ (messages.lines ().size (), 1u);
    EXPECT_NE (messages.lines ()[0].find ("has a segment extending past end of file"), std::string::npos)
      << messages.lines ()[0];
  }
  // Overlapping segments are each shown.
  {
    core_image overlap = image;
    // The segments cover bytes 0 to 0x3f and 0x20 to 0x5f of the file, so 0x20 bytes belong to
    // both. They lie within the headers, which saves adding contents.
    overlap.segments.push_back ({PT_LOAD, PF_R, 0x1000, "", 0, 4, 0x40, 0});
    overlap.segments.push_back ({PT_LOAD, PF_R, 0x1020, "", 0, 4, 0x40, 0x20});
    opened_core c (overlap.build ());
    ASSERT_TRUE (c.recognised);
    EXPECT_NE (oxel_lookup_section (c.file, "load1"), nullptr);
    EXPECT_NE (oxel_lookup_section (c.file, "load2"), nullptr);
  }
}

TEST (elf_core, damaged_cores_are_rejected)
{
  struct damaged_case
  {
    const char *what;
    core_image image;
  };
  auto with_notes = [] (const std::string &notes) {
    core_image image;
    image.segments = {{PT_NOTE, PF_R, 0, notes}};
    return image;
  };
  // Each note breaks one rule. A whole note with an 8-byte descriptor is 28 bytes, so cutting it
  // at 24 leaves half the descriptor. A stray byte is too short for the 12-byte note header. The
  // short records end before the fields their layouts need, such as the FreeBSD process
  // information with 100 bytes in place of 120.
  std::vector<damaged_case> cases = {
    {"descriptor past the note area", with_notes (note ("FreeBSD", 7, zeros (8)).substr (0, 24))},
    {"note area of one stray byte", with_notes (note ("FreeBSD", 7, zeros (8)) + "x")},
    {"process status of version 2", with_notes (freebsd_prstatus (1, 1, zeros (16), 2))},
    {"register set larger than the note", with_notes (freebsd_prstatus (1, 1, zeros (16), 1, 17))},
    {"short FreeBSD process information", with_notes (note ("FreeBSD", NT_PRPSINFO, zeros (100)))},
    {"short auxiliary vector", with_notes (note ("FreeBSD", 16, zeros (2)))},
    {"short NetBSD process information", with_notes (note ("NetBSD-CORE", 1, zeros (100)))},
    {"short OpenBSD process information", with_notes (note ("OpenBSD", 10, zeros (100)))},
    {"short QNX status", with_notes (note ("QNX", 8, zeros (12)))},
    {"build-id without bytes", with_notes (note ("GNU", NT_GNU_BUILD_ID, ""))},
  };
  {
    core_image image = with_notes (note ("FreeBSD", 7, zeros (8)));
    // The size is that of a real note, but there are no contents and the file ends with its
    // headers, far below the offset.
    image.segments = {{PT_NOTE, PF_R, 0, "", 0, 4, 28, 0x100000}};
    cases.push_back ({"note segment past the end of the file", image});
  }
  {
    core_image image = with_notes (note ("FreeBSD", 7, zeros (8)));
    // 5000 headers of 56 bytes would take 280000 bytes, and this file has 148.
    image.phnum = 5000;
    cases.push_back ({"more program headers than the file holds", image});
  }
  {
    core_image image = with_notes (note ("FreeBSD", 7, zeros (8)));
    // 32 is the header size of ELF32, while the image is ELF64.
    image.phentsize = 32;
    cases.push_back ({"wrong program header size", image});
  }
  {
    core_image image = with_notes (note ("FreeBSD", 7, zeros (8)));
    image.segments[0].align = 16;
    cases.push_back ({"note alignment of 16", image});
  }
  for (const damaged_case &d : cases)
    {
      opened_core c (d.image.build ());
      // The open must work, or the check below would pass without the core ever being probed.
      ASSERT_NE (c.file, nullptr) << d.what;
      EXPECT_FALSE (c.recognised) << d.what;
    }
}

TEST (elf_core, extended_segment_count)
{
  // e_phnum 0xffff: the count is in sh_info of section header 0.
  const uint32_t count = 70000;
  // The image starts as a bare 64-byte header, since it has no segments. The offsets are then
  // written over the ones build() made.
  bytes b;
  core_image image;
  image.phnum = 0xffff;
  b.data = image.build ();
  // The one section header takes the 64 bytes after the file header, and the program headers
  // follow it at 128.
  uint64_t shoff = 64, phoff = 128;
  b.put (32, phoff, 8);
  b.put (40, shoff, 8);
  b.put (58, 64, 2);
  // 44 is the place of sh_info in an ELF64 section header. The count is above 65535, so it could
  // not be stored in e_phnum.
  b.put (shoff + 44, count, 4);
  // Writing the last byte of the table grows the file to hold all 3920000 bytes of headers, which
  // a count beyond the end of the file would not survive. They are zero, hence of the null type,
  // which is why no sections are expected below.
  b.put (phoff + (uint64_t) count * 56 - 1, 0, 1);
  opened_core c (b.data);
  ASSERT_TRUE (c.recognised);
  EXPECT_EQ (oxel_elf_object_data (c.file)->file_header.e_phnum, count);
  EXPECT_EQ (oxel_elf_phdr_bytes_needed (c.file), (long) (count * sizeof (Elf_Internal_ProgramHeader)));
  EXPECT_EQ (c.file->sections, nullptr);

  // A file that is no ELF file has no program headers to give.
  scratch_dir dir;
  write_file (dir.file ("plain"), "not an object");
  oxel *plain = oxel_open_for_reading (dir.file ("plain").c_str (), nullptr);
  ASSERT_NE (plain, nullptr);
  // Cleared first, so that the error seen afterwards must come from the call.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_elf_phdr_bytes_needed (plain), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (oxel_elf_copy_phdrs (plain, nullptr), -1);
  oxel_close_without_writing (plain);
}

TEST (elf_core, program_image_gives_the_build_id)
{
  // The program's image in the first loaded segment: a header, one note
  // segment with the program's own notes, and its build-id.
  std::string id = pattern (20, 'A');
  // The first note would make a .reg2 section if it were taken for one of the core's own, which
  // the lookup further down rules out.
  std::string program_notes = note ("FreeBSD", 2, zeros (4)) + note ("GNU", NT_GNU_BUILD_ID, id);
  core_image program;
  program.type = ET_EXEC;
  program.segments = {{PT_NOTE, PF_R, 0x10000100, program_notes}};
  std::string image_bytes = program.build ();

  core_image image;
  // The core's own note has no build-id, so the one found must come from the image in the load
  // segment.
  image.segments = {{PT_NOTE, PF_R, 0, freebsd_psinfo ("prog", "prog -v", 99)},
                    {PT_LOAD, PF_R | PF_X, 0x10000000, image_bytes, 0, 0x1000}};
  opened_core c (image.build ());
  ASSERT_TRUE (c.recognised);
  ASSERT_EQ (c.build_id_length (), 20u);
  // The identifier starts behind the eight bytes of its length.
  EXPECT_EQ (std::string (static_cast<const char *> (c.file->build_id) + 8, 20), id);
  // The program's own notes are not the core's.
  EXPECT_EQ (oxel_lookup_section (c.file, ".reg2"), nullptr);

  // Matching executables: by build-id whatever their name, else by name.
  core_image exec_image = program;
  // Without segments the executables carry no build-id of their own, so the match rests on the
  // name until a test assigns one.
  exec_image.segments.clear ();
  exec_image.osabi = ELFOSABI_FREEBSD;
  scratch_dir dir;
  // A failed check is reported with EXPECT, since the ASSERT forms of googletest return without a
  // value and cannot be used in a function that returns one.
  auto open_exec = [&] (const std::string &name, const char *target) {
    write_file (dir.file (name), exec_image.build ());
    oxel *f = oxel_open_for_reading (dir.file (name).c_str (), target);
    EXPECT_TRUE (f != nullptr && oxel_probe_format (f, OXEL_KIND_OBJECT)) << name;
    return f;
  };
  oxel *same_id = open_exec ("other-name", nullptr);
  // The pointer is borrowed from the core and taken back below, before either file is closed.
  same_id->build_id = c.file->build_id;
  EXPECT_TRUE (oxel_core_matches_program (c.file, same_id));
  same_id->build_id = nullptr;
  // With the identifier gone the names decide, and "other-name" is not "prog".
  EXPECT_FALSE (oxel_core_matches_program (c.file, same_id));
  oxel *by_name = open_exec ("prog", nullptr);
  oxel *longer = open_exec ("prog2", nullptr);
  EXPECT_TRUE (oxel_core_matches_program (c.file, by_name));
  // The whole name has to match; "prog" being the start of "prog2" is not enough.
  EXPECT_FALSE (oxel_core_matches_program (c.file, longer));
  // This file is opened with another vector than the core's, and the refusal also leaves an error
  // behind.
  oxel *generic = open_exec ("prog-generic", "elf64-big");
  EXPECT_FALSE (oxel_core_matches_program (c.file, generic));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  for (oxel *f : {same_id, by_name, longer, generic})
    oxel_close_without_writing (f);
}

TEST (elf_core, netbsd_openbsd_and_qnx_notes)
{
  note_core n ("elf64-powerpc");
  ASSERT_NE (n.file, nullptr);
  // The signal is at 8, the process id at 80 and the command at 124. The zero at 155 brings the
  // record to 156 bytes.
  bytes procinfo;
  procinfo.put (8, 6, 4);
  procinfo.put (80, 55, 4);
  procinfo.text (124, "netcmd");
  procinfo.put (155, 0, 1);
  ASSERT_TRUE (n.walk (note ("NetBSD-CORE@7", 33, zeros (8)) + note ("NetBSD-CORE@7", 35, zeros (4))
                       + note ("NetBSD-CORE@7", 34, zeros (4)) + note ("NetBSD-CORE", 1, procinfo.data)));
  EXPECT_EQ (n.core ()->lwpid, 7);
  EXPECT_EQ (n.core ()->signal, 6);
  EXPECT_EQ (n.core ()->pid, 55);
  EXPECT_STREQ (n.core ()->command, "netcmd");
  // The thread number comes from the "@7" in the owner and is kept, so the process information is
  // filed under 7 although its own owner has no number. Type 34 makes no section here. The longer
  // owner moves the descriptor to 12 + 16 = 28, so the first section is at 4096 + 28.
  EXPECT_EQ (n.sections (), (std::vector<std::string> {".reg/7 8@4124", ".reg 8@4124", ".reg2/7 4@4160",
                                                       ".reg2 4@4160", ".note.netbsdcore.procinfo/7 156@4220",
                                                       ".note.netbsdcore.procinfo 156@4220"}));

  note_core o ("elf64-powerpc");
  ASSERT_NE (o.file, nullptr);
  bytes openbsd;
  openbsd.put (8, 9, 4);
  openbsd.put (32, 66, 4);
  openbsd.text (72, "obsd");
  openbsd.put (103, 0, 1);
  ASSERT_TRUE (o.walk (note ("OpenBSD", 10, openbsd.data) + note ("OpenBSD", 20, zeros (8))
                       + note ("OpenBSD", 11, zeros (16)) + note ("OpenBSD", 23, zeros (8))));
  EXPECT_EQ (o.core ()->signal, 9);
  EXPECT_EQ (o.core ()->pid, 66);
  EXPECT_STREQ (o.core ()->command, "obsd");
  // No thread number is given here, so the registers are filed under the process id 66. The first
  // note takes 20 + 104 = 124 bytes, which puts the registers at 4096 + 124 + 20 = 4240.
  EXPECT_EQ (o.sections (), (std::vector<std::string> {".reg/66 8@4240", ".reg 8@4240", ".auxv 16@4268",
                                                       ".wcookie 8@4304"}));
  EXPECT_EQ (oxel_lookup_section (o.file, ".wcookie")->align_log2, 3u);

  // QNX: the thread of the last status note owns the register notes that
  // follow; the current thread's also appear plain.
  note_core q ("elf64-powerpc");
  ASSERT_NE (q.file, nullptr);
  // Builds a 16-byte status. Flag 0x80 marks the current thread, and a reason other than 0 is
  // taken as the signal.
  auto status = [] (uint32_t pid, uint32_t thread, uint32_t flags, uint16_t reason) {
    bytes b;
    b.put (0, pid, 4);
    b.put (4, thread, 4);
    b.put (8, flags, 4);
    b.put (14, reason, 2);
    return note ("QNX", 8, b.data);
  };
  ASSERT_TRUE (q.walk (status (9, 3, 0x80, 0) + note ("QNX", 9, zeros (8)) + status (9, 4, 0, 0)
                       + note ("QNX", 9, zeros (8)) + note ("QNX", 10, zeros (4))));
  EXPECT_EQ (q.core ()->pid, 9);
  EXPECT_EQ (q.core ()->lwpid, 3);
  // Thread 3 has the flag, so its status and registers also appear without a number; thread 4 has
  // not. The owner "QNX" with its NUL fills four bytes, so a descriptor starts 16 bytes into its
  // note.
  EXPECT_EQ (q.sections (), (std::vector<std::string> {".qnx_core_status/3 16@4112", ".qnx_core_status 16@4112",
                                                       ".reg/3 8@4144", ".reg 8@4144", ".qnx_core_status/4 16@4168",
                                                       ".reg/4 8@4200", ".reg2/4 4@4224"}));
  // A second walk adds to the same core. The status has no flag, but its reason sets the signal
  // and makes thread 5 the current one.
  ASSERT_TRUE (q.walk (status (9, 5, 0, 11)));
  EXPECT_EQ (q.core ()->signal, 11);
  EXPECT_EQ (q.core ()->lwpid, 5);
}

TEST (elf_core, core_owner_layouts_then_the_default_reader)
{
  note_core c ("elf64-powerpc");
  ASSERT_NE (c.file, nullptr);
  // The record and the vector are copied so that the hook can be installed for this one file; the
  // originals are shared with the other tests.
  elf_backend_data record = *get_elf_backend_data (c.file);
  record.read_core_prstatus = record_prstatus;
  oxel_format_vector vector = *c.file->vector;
  vector.format_private = &record;
  c.file->vector = &vector;
  prstatus_hook_calls.clear ();

  // The signal is at 136, the process id at 216, the thread at 308, and the last byte makes 432.
  // The thread and the signal are replaced later by the 52 and 6 of the lwpstatus, while the
  // process id 50 stays.
  bytes prstatus;
  prstatus.put (136, 11, 2);
  prstatus.put (216, 50, 4);
  prstatus.put (308, 51, 4);
  prstatus.put (431, 0, 1);
  bytes psinfo;
  psinfo.text (84, "solprog");
  psinfo.text (100, "solprog -a");
  psinfo.put (259, 0, 1);
  bytes lwpstatus;
  lwpstatus.put (4, 52, 4);
  lwpstatus.put (12, 6, 2);
  lwpstatus.put (799, 0, 1);
  ASSERT_TRUE (c.walk (note ("CORE", NT_PRSTATUS, prstatus.data) + note ("CORE", NT_PSINFO, psinfo.data)
                       + note ("CORE", 16, lwpstatus.data)));
  // The hook saw the note once, and yet .reg/51 exists below. So the layout known for this owner
  // is read and the note is still passed on to the default reader.
  EXPECT_EQ (prstatus_hook_calls, (std::vector<std::string> {"432"}));
  EXPECT_EQ (c.core ()->pid, 50);
  EXPECT_EQ (c.core ()->lwpid, 52);
  EXPECT_EQ (c.core ()->signal, 6);
  EXPECT_STREQ (c.core ()->program, "solprog");
  EXPECT_STREQ (c.core ()->command, "solprog -a");
  // The lwpstatus finds .reg made and resizes it; its floating-point
  // registers become the thread's .reg2.
  EXPECT_EQ (c.sections (),
             (std::vector<std::string> {".reg/51 76@" + std::to_string (0x1000 + 20 + 356),
                                        ".reg 76@" + std::to_string (0x1000 + 20 + 356),
                                        ".reg2/52 380@" + std::to_string (0x1000 + 452 + 280 + 20 + 420),
                                        ".reg2 380@" + std::to_string (0x1000 + 452 + 280 + 20 + 420)}));
  // The copies are declared after the core and are destroyed before it, so the file must not point
  // at them when the destructor closes it.
  c.file->vector = &oxel_elf64_powerpc_vec;
}

TEST (elf_core, note_writers)
{
  ppc_detached freebsd (&oxel_elf64_powerpc_freebsd_vec, "core");
  ppc_detached linux_ppc (&oxel_elf64_powerpc_vec, "core");
  ppc_detached generic (&oxel_elf64_big_vec, "core");
  ASSERT_NE (freebsd.get (), nullptr);

  // The appender: 12 + 8 + 8 bytes for "CORE" and five bytes, zero padded.
  int size = 0;
  // A null buffer with size 0 starts a new area. Each append may move the buffer, so the returned
  // pointer replaces the old one, and the size grows by the length of the new note.
  char *buffer = oxel_elfcore_append_note (generic.get (), nullptr, &size, "CORE", 1, "abcde", 5);
  ASSERT_NE (buffer, nullptr);
  ASSERT_EQ (size, 28);
  EXPECT_EQ (std::string (buffer, 28), note ("CORE", 1, "abcde"));
  EXPECT_EQ (std::string (buffer + 25, 3), zeros (3));
  // Without an owner the name size is 0 and no name bytes follow: 12 bytes of header and "xy"
  // padded to 4 make 16. The descriptor is then at 28 + 12 = 40.
  buffer = oxel_elfcore_append_note (generic.get (), buffer, &size, nullptr, 9, "xy", 2);
  ASSERT_EQ (size, 28 + 16);
  EXPECT_EQ (oxel_load_be32 (buffer + 28), 0u);
  EXPECT_EQ (std::string (buffer + 40, 2), "xy");

  // Register notes by pseudo-section name; the owner of .reg-xstate
  // follows the target's OS ABI.
  buffer = oxel_elfcore_append_register_note (freebsd.get (), buffer, &size, ".reg-xstate", "x", 1);
  ASSERT_NE (buffer, nullptr);
  // The note starts at 44 and its name 12 bytes later. The explicit length keeps the NUL in the
  // comparison.
  EXPECT_EQ (std::string (buffer + 44 + 12, 8), std::string ("FreeBSD\0", 8));
  int before = size;
  buffer = oxel_elfcore_append_register_note (linux_ppc.get (), buffer, &size, ".reg-xstate", "x", 1);
  EXPECT_EQ (std::string (buffer + before + 12, 6), std::string ("LINUX\0", 6));
  before = size;
  // An unknown name must leave both the size and the buffer alone. The result is not assigned,
  // because the old buffer is used again on the next append.
  EXPECT_EQ (oxel_elfcore_append_register_note (linux_ppc.get (), buffer, &size, ".reg-nothing", "x", 1), nullptr);
  EXPECT_EQ (size, before);
  buffer = oxel_elfcore_append_register_note (linux_ppc.get (), buffer, &size, ".reg-loongarch-lbt", "x", 1);
  EXPECT_EQ (oxel_load_be32 (buffer + before + 8), 0xa04u);

  // Linux process information: 20 + 136 bytes (64-bit), 20 + 128 (32-bit).
  elf_linux_process_info info {'R', 'R', 0, 5, 0x40, 1000, 1001, 77, 1, 77, 77, "a-program-name-longer", "run"};
  before = size;
  buffer = oxel_elfcore_append_linux_info64 (linux_ppc.get (), buffer, &size, &info);
  ASSERT_EQ (size, before + 20 + 136);
  const char *d = buffer + before + 20;
  EXPECT_EQ (oxel_load_be64 (d + 8), 0x40u);
  EXPECT_EQ (oxel_load_be32 (d + 20), 1001u);
  EXPECT_EQ (oxel_load_be32 (d + 24), 77u);
  // The name field holds 16 bytes and is filled to the last one, so a longer name is cut and has
  // no NUL.
  EXPECT_EQ (std::string (d + 40, 16), "a-program-name-l");
  EXPECT_EQ (std::string (d + 56, 4), std::string ("run\0", 4));
  before = size;
  buffer = oxel_elfcore_append_linux_info32 (linux_ppc.get (), buffer, &size, &info);
  ASSERT_EQ (size, before + 20 + 128);
  // In the 32-bit record the fields before the process id are narrower, which moves it from 24 to
  // 16. What follows moves by the same eight bytes, so the arguments are at 48 and not 56.
  EXPECT_EQ (oxel_load_be32 (buffer + before + 20 + 16), 77u);
  EXPECT_EQ (std::string (buffer + before + 20 + 48, 3), "run");

  // Without a back-end writer the status notes free the buffer.
  EXPECT_EQ (oxel_elfcore_append_process_info (generic.get (), buffer, &size, "p", "a"), nullptr);
}

TEST (elf_core, notes_written_are_read_back)
{
  ppc_detached writer (&oxel_elf64_powerpc_vec, "core");
  ASSERT_NE (writer.get (), nullptr);
  elf_linux_process_info info {'S', 'S', 0, 0, 0, 0, 0, 777, 1, 777, 777, "prog", "prog --fast"};
  std::string registers = pattern (384, 'g');
  std::string id = pattern (8, 'i');
  int size = 0;
  // The status must come before the register and file notes, as the reader files these under the
  // thread of the last status, 778. The process id 777 differs from it so that the two cannot be
  // confused.
  char *notes = oxel_elfcore_append_linux_info64 (writer.get (), nullptr, &size, &info);
  notes = oxel_elfcore_append_process_status (writer.get (), notes, &size, 778, 11, registers.data ());
  // The temporary string is gone once the statement ends, so this works because the call copies
  // the bytes into the note area.
  notes = oxel_elfcore_append_register_note (writer.get (), notes, &size, ".reg-ppc-vmx", zeros (32).data (), 32);
  notes = oxel_elfcore_append_file_map_note (writer.get (), notes, &size, "files", 5);
  notes = oxel_elfcore_append_note (writer.get (), notes, &size, "GNU", (int) NT_GNU_BUILD_ID, id.data (), 8);
  ASSERT_NE (notes, nullptr);
  // The area belongs to the caller and came from the C allocator, so it is copied and released
  // with free.
  std::string area (notes, (size_t) size);
  free (notes);

  core_image image;
  // Without the FreeBSD OS ABI the core goes to the plain PowerPC vector, the one the notes were
  // written with.
  image.osabi = 0;
  image.segments = {{PT_NOTE, PF_R, 0, area}};
  opened_core c (image.build ());
  ASSERT_TRUE (c.recognised);
  EXPECT_STREQ (c.file->vector->name, "elf64-powerpc");
  EXPECT_EQ (oxel_core_process_id (c.file), 777);
  EXPECT_EQ (oxel_core_crash_signal (c.file), 11);
  EXPECT_STREQ (oxel_core_crashed_command (c.file), "prog --fast");
  EXPECT_EQ (c.core ()->lwpid, 778);
  EXPECT_EQ (c.build_id_length (), 8u);
  const unsigned area_at = 64 + 56;
  // The start of a descriptor: 156 bytes for the whole process information note, then 20 for the
  // header and name of the status. That gives 296; the next two come to 820 and 872.
  const unsigned status_at = area_at + 156 + 20;
  const unsigned vmx_at = status_at + 504 + 20;
  const unsigned file_at = vmx_at + 32 + 20;
  // The registers lie 112 bytes into the 504-byte status and end at 496. The build-id note makes
  // no section, and the process information shows only in the queries above.
  EXPECT_EQ (c.sections (), (std::vector<std::string> {
                              "note0 " + std::to_string (area.size ()) + "@" + std::to_string (area_at),
                              ".reg/778 384@" + std::to_string (status_at + 112),
                              ".reg 384@" + std::to_string (status_at + 112),
                              ".reg-ppc-vmx/778 32@" + std::to_string (vmx_at),
                              ".reg-ppc-vmx 32@" + std::to_string (vmx_at),
                              ".note.linuxcore.file/778 5@" + std::to_string (file_at),
                              ".note.linuxcore.file 5@" + std::to_string (file_at),
                            }));
  // The registers read back are the ones written.
  asection *reg = oxel_lookup_section (c.file, ".reg");
  // Reading through the section tests its position as well as its size, since the pattern would
  // not match if the position were off by a few bytes.
  std::string read (384, '\0');
  ASSERT_TRUE (oxel_read_section_contents (c.file, reg, read.data (), 0, 384));
  EXPECT_EQ (read, registers);
}
