// ELF notes: a note area walked note by note. An object keeps its build-id
// and its probe notes; a core file hands each note to the reader of its
// owner, and the readers turn register sets and other process data into
// pseudo-sections named after the thread they belong to.
#include "elf/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
// The terminating null counts as part of the name: "GNU" matches a namesz of 4 and the bytes G, N,
// U, 0. A name stored without its null, or with padding included in namesz, does not match.
// Testing the length first keeps memcmp inside the name.
bool
name_is (const elf_parsed_note *note, const char *name)
{
  size_t length = strlen (name) + 1;
  return note->namesz == length && memcmp (note->namedata, name, length) == 0;
}

// The build-id record: its length, then the identifier bytes.
bool
keep_build_id (oxel *file, const elf_parsed_note *note)
{
  // An empty identifier is a failure rather than a note to ignore: the false travels back through
  // walk_notes and ends the walk.
  if (note->descsz == 0)
    return false;
  // Prefix and identifier share one block, so a 20-byte identifier takes 8 + 20 = 28 bytes.
  auto *record = static_cast<oxel_byte *> (oxel_arena_alloc (file, sizeof (uint64_t) + note->descsz));
  if (record == nullptr)
    return false;
  uint64_t length = note->descsz;
  memcpy (record, &length, sizeof length);
  memcpy (record + sizeof length, note->descdata, note->descsz);
  // The assignment is unconditional, so when several build-id notes are met the last one stays.
  file->build_id = record;
  return true;
}

bool
keep_probe_note (oxel *file, const elf_parsed_note *note)
{
  // The descriptor is stored in the trailing data member, so the block is sized from that member's
  // offset, not from the size of the whole struct.
  auto *probe = static_cast<elf_sdt_note *> (oxel_arena_alloc (file, offsetof (elf_sdt_note, data) + note->descsz));
  if (probe == nullptr)
    return false;
  elf_object_data *data = oxel_elf_object_data (file);
  probe->size = note->descsz;
  memcpy (probe->data, note->descdata, note->descsz);
  // Each note is pushed at the head, which leaves the list in the reverse of file order.
  probe->next = data->sdt_notes;
  data->sdt_notes = probe;
  return true;
}

// Type numbers mean something only together with their owner, so both are tested. A note that
// matches no pair returns true, because false would abort the walk and lose the notes after it.
bool
object_note (oxel *file, elf_parsed_note *note)
{
  if (name_is (note, "stapsdt") && note->type == 3)
    return keep_probe_note (file, note);
  if (name_is (note, "GNU") && note->type == NT_GNU_PROPERTY_TYPE_0)
    return _oxel_elf_parse_properties (file, note);
  if (name_is (note, "GNU") && note->type == NT_GNU_BUILD_ID)
    return keep_build_id (file, note);
  return true;
}

// The section records where the descriptor lies in the file; no bytes are copied out of the note
// buffer.
bool
pseudo_section (oxel *file, const char *name, const elf_parsed_note *note)
{
  return _oxel_elfcore_add_pseudo_section (file, name, note->descsz, note->descpos);
}

// Register-set notes named by type, with the owner they need.
struct typed_note_rule
{
  uint32_t type;
  const char *owner;            // null: any owner
  const char *section;
};

// The reader stops at the first row with the note's type, whatever its owner, so a second row for
// the same type would not be reached. For example, type 0x400 from "LINUX" while thread 12 is
// current gives ".reg-arm-vfp/12", plus a plain ".reg-arm-vfp" if there is none yet.
constexpr typed_note_rule typed_notes[] = {
  {NT_FPREGSET, nullptr, ".reg2"},
  {NT_PRXFPREG, "LINUX", ".reg-xfp"},
  {NT_X86_XSTATE, "LINUX", ".reg-xstate"},
  {0x100, "LINUX", ".reg-ppc-vmx"},
  {0x102, "LINUX", ".reg-ppc-vsx"},
  {0x103, "LINUX", ".reg-ppc-tar"},
  {0x104, "LINUX", ".reg-ppc-ppr"},
  {0x105, "LINUX", ".reg-ppc-dscr"},
  {0x106, "LINUX", ".reg-ppc-ebb"},
  {0x107, "LINUX", ".reg-ppc-pmu"},
  {0x108, "LINUX", ".reg-ppc-tm-cgpr"},
  {0x109, "LINUX", ".reg-ppc-tm-cfpr"},
  {0x10a, "LINUX", ".reg-ppc-tm-cvmx"},
  {0x10b, "LINUX", ".reg-ppc-tm-cvsx"},
  {0x10c, "LINUX", ".reg-ppc-tm-spr"},
  {0x10d, "LINUX", ".reg-ppc-tm-ctar"},
  {0x10e, "LINUX", ".reg-ppc-tm-cppr"},
  {0x10f, "LINUX", ".reg-ppc-tm-cdscr"},
  {0x300, "LINUX", ".reg-s390-high-gprs"},
  {0x301, "LINUX", ".reg-s390-timer"},
  {0x302, "LINUX", ".reg-s390-todcmp"},
  {0x303, "LINUX", ".reg-s390-todpreg"},
  {0x304, "LINUX", ".reg-s390-ctrs"},
  {0x305, "LINUX", ".reg-s390-prefix"},
  {0x306, "LINUX", ".reg-s390-last-break"},
  {0x307, "LINUX", ".reg-s390-system-call"},
  {0x308, "LINUX", ".reg-s390-tdb"},
  {0x309, "LINUX", ".reg-s390-vxrs-low"},
  {0x30a, "LINUX", ".reg-s390-vxrs-high"},
  {0x30b, "LINUX", ".reg-s390-gs-cb"},
  {0x30c, "LINUX", ".reg-s390-gs-bc"},
  {0x400, "LINUX", ".reg-arm-vfp"},
  {0x401, "LINUX", ".reg-aarch-tls"},
  {0x402, "LINUX", ".reg-aarch-hw-break"},
  {0x403, "LINUX", ".reg-aarch-hw-watch"},
  {0x405, "LINUX", ".reg-aarch-sve"},
  {0x406, "LINUX", ".reg-aarch-pauth"},
  {0x409, "LINUX", ".reg-aarch-mte"},
  {0x40b, "LINUX", ".reg-aarch-ssve"},
  {0x40c, "LINUX", ".reg-aarch-za"},
  {0x40d, "LINUX", ".reg-aarch-zt"},
  {0x600, "LINUX", ".reg-arc-v2"},
  {0xa00, "LINUX", ".reg-loongarch-cpucfg"},
  {0xa02, "LINUX", ".reg-loongarch-lsx"},
  {0xa03, "LINUX", ".reg-loongarch-lasx"},
  {0xa04, "LINUX", ".reg-loongarch-lbt"},
  {0x900, "GDB", ".reg-riscv-csr"},
  {0xff000000, "GDB", ".gdb-tdesc"},
  {NT_FILE, nullptr, ".note.linuxcore.file"},
  {NT_SIGINFO, nullptr, ".note.linuxcore.siginfo"},
};

// Where the fields of a Windows core's process-status records lie: a kind
// word, then a process (pid, signal), a thread (id, whether it is the
// current one) or a module (its base address, a 64-bit one for
// NOTE_INFO_MODULE64, and the size of its name).
struct win32_status_offsets
{
  static constexpr unsigned kind = 0;
  static constexpr unsigned pid = 4, signal = 8;
  static constexpr unsigned thread_id = 4, thread_is_current = 8;
  static constexpr unsigned module_base = 4, module_name_size = 8, module64_name_size = 12;
};

// The process-status note of a Windows core: process and thread records
// and loaded modules, read through the traits T of the file's data byte
// order.
template <typename T>
bool
win32_status_record (oxel *file, elf_parsed_note *note)
{
  using O = win32_status_offsets;
  auto get32 = [] (const oxel_byte *p) -> uint64_t { return T::get32 (p); };
  auto get64 = [] (const oxel_byte *p) -> uint64_t { return T::get64 (p); };
  // Four bytes are needed before the kind word can be read. The owner is compared as a prefix, so
  // longer names beginning with "win32" are accepted, and other owners are skipped without an
  // error.
  if (note->descsz < 4 || note->namesz < 5 || strncmp (note->namedata, "win32", 5) != 0)
    return true;
  const auto *desc = reinterpret_cast<const oxel_byte *> (note->descdata);
  unsigned kind = (unsigned) get32 (desc + O::kind);
  static constexpr const char *kind_names[] = {nullptr, "NOTE_INFO_PROCESS", "NOTE_INFO_THREAD",
                                               "NOTE_INFO_MODULE", "NOTE_INFO_MODULE64"};
  // Bytes taken by the fixed fields of each kind: three 32-bit words make 12, and the 64-bit
  // module base raises the last to 4 + 8 + 4 = 16. Slot 0 is a filler so that kind can index both
  // tables directly.
  static constexpr uint64_t minimum[] = {0, 12, 12, 12, 16};
  // This range test has to come before the table lookups, which use kind as their index.
  if (kind < 1 || kind > 4)
    return true;
  // Once past this test, every fixed field read below lies inside the descriptor. A short record
  // is reported and skipped, and the walk goes on.
  if (note->descsz < minimum[kind])
    {
      _oxel_report_error ("%pB: warning: win32pstatus %s of size %lu bytes is too small", file, kind_names[kind],
                          (unsigned long) note->descsz);
      return true;
    }

  elf_core_info *core = oxel_elf_object_data (file)->core;
  switch (kind)
    {
    case 1:
      if (core != nullptr)
        {
          // Going through int32_t keeps the sign: a stored 0xffffffff becomes -1, not 4294967295.
          core->pid = (int32_t) get32 (desc + O::pid);
          core->signal = (int32_t) get32 (desc + O::signal);
        }
      return true;

    case 2:
      {
        long thread = (long) get32 (desc + O::thread_id);
        // The register context follows the three leading words. A descriptor of 728 bytes at file
        // position 1000 gives a section of 716 bytes at position 1012.
        asection *section = _oxel_elfcore_add_numbered_section (file, ".reg", thread, note->descsz - 12,
                                                                note->descpos + 12);
        if (section == nullptr)
          return false;
        // The plain ".reg" is made for a thread marked as current. If several are marked, the
        // first one met keeps it.
        if (get32 (desc + O::thread_is_current) != 0)
          return _oxel_elfcore_make_section_once (file, ".reg", section);
        return true;
      }

    // Kinds 3 and 4 are all that can arrive here, as the range test has removed the rest.
    default:
      {
        bool wide = kind == 4;
        uint64_t base = wide ? get64 (desc + O::module_base) : get32 (desc + O::module_base);
        unsigned name_size = (unsigned) get32 (desc + (wide ? O::module64_name_size : O::module_name_size));
        char buffer[40];
        // A 32-bit module at 0x400000 is named ".module/00400000". The longest name, with 16
        // digits, needs 25 bytes including its null and fits the buffer.
        snprintf (buffer, sizeof buffer, wide ? ".module/%016lx" : ".module/%08lx", (unsigned long) base);
        char *name = _oxel_arena_strdup (file, buffer);
        if (name == nullptr)
          return false;
        asection *section = oxel_add_section_with_flags (file, name, CONTENTS);
        if (section == nullptr)
          return false;
        if (note->descsz < 12 + (uint64_t) name_size)
          {
            _oxel_report_error ("%pB: win32pstatus NOTE_INFO_MODULE of size %lu is too small to contain a name of "
                                "size %u",
                                file, (unsigned long) note->descsz, name_size);
            return true;
          }
        // Unlike a thread's section, this one covers the whole descriptor, leading words included,
        // so its reader has to step over them.
        section->size = note->descsz;
        section->filepos = note->descpos;
        section->align_log2 = 2;
        return true;
      }
    }
}

bool
win32_status_note (oxel *file, elf_parsed_note *note)
{
  return with_elf_traits (true, file->vector->data_byte_order == OXEL_ENDIAN_BIG,
                          [&]<typename T> () { return win32_status_record<T> (file, note); });
}

}

// Serves as the fallback reader for owners without a row of their own. The switch takes the types
// that need real decoding, and the rest go through typed_notes. Unknown types return true and are
// passed over.
bool
_oxel_elfcore_read_default_note (oxel *file, elf_parsed_note *note)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  switch (note->type)
    {
    case NT_PRSTATUS:
      // True is returned whether or not the backend has a hook, so a record it cannot use does not
      // end the walk.
      if (record->read_core_prstatus != nullptr)
        record->read_core_prstatus (file, note);
      return true;
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (record->read_core_psinfo != nullptr)
        record->read_core_psinfo (file, note);
      return true;
    case NT_AUXV:
      return _oxel_elfcore_add_auxv_section (file, note, 0);
    // The owner has not been checked at this point; win32_status_record does that itself.
    case NT_WIN32PSTATUS:
      return win32_status_note (file, note);
    default:
      break;
    }
  for (const typed_note_rule &rule : typed_notes)
    if (rule.type == note->type)
      {
        // The same type number under another owner is a different note, so it is ignored rather
        // than filed under this section name.
        if (rule.owner != nullptr && !name_is (note, rule.owner))
          return true;
        return pseudo_section (file, rule.section, note);
      }
  return true;
}

namespace
{
// The note's own name becomes the section name. The "SPU/" row has already demanded at least four
// name bytes, so namesz - 1 cannot wrap; a caller that bypasses that row must guarantee a nonzero
// namesz.
bool
spu_note (oxel *file, elf_parsed_note *note)
{
  auto *name = static_cast<char *> (oxel_arena_alloc (file, note->namesz));
  if (name == nullptr)
    return false;
  memcpy (name, note->namedata, note->namesz);
  // Overwriting the last byte guarantees termination even when the file stored no null there.
  name[note->namesz - 1] = '\0';
  asection *section = oxel_add_section_with_flags (file, name, CONTENTS);
  if (section == nullptr)
    return false;
  section->size = note->descsz;
  section->filepos = note->descpos;
  section->align_log2 = 1;
  return true;
}

bool
gnu_core_note (oxel *file, elf_parsed_note *note)
{
  // The owner row has already matched the "GNU" prefix, so the type alone decides here. That is
  // looser than object_note, which wants the exact name.
  if (note->type == NT_GNU_BUILD_ID)
    return keep_build_id (file, note);
  if (note->type == NT_GNU_PROPERTY_TYPE_0)
    return _oxel_elf_parse_properties (file, note);
  return true;
}

// Owner rows, searched from the last one back.
struct elf_note_owner_rule
{
  const char *prefix;
  // Must equal the length of prefix without its null: a smaller count would accept other owners,
  // and a larger one would make the null part of the match.
  unsigned prefix_length;
  bool (*reader) (oxel *file, elf_parsed_note *note);
};

// The empty prefix matches every name, so its row must stay first, where the backward search
// reaches it last. "LINUX" has no row and ends there, while a name that merely begins with
// "NetBSD-CORE" goes to the NetBSD reader.
constexpr elf_note_owner_rule note_owners[] = {
  {"", 0, _oxel_elfcore_read_default_note},
  {"FreeBSD", 7, _oxel_elfcore_read_freebsd_note},
  {"NetBSD-CORE", 11, _oxel_elfcore_read_netbsd_note},
  {"OpenBSD", 7, _oxel_elfcore_read_openbsd_note},
  {"QNX", 3, _oxel_elfcore_read_qnx_note},
  {"SPU/", 4, spu_note},
  {"GNU", 3, gnu_core_note},
  {"CORE", 4, _oxel_elfcore_read_core_owner_note},
};

bool
core_note (oxel *file, elf_parsed_note *note)
{
  // The test sees i before it is decremented, so the unsigned index visits 7 down to 0 without
  // wrapping.
  for (size_t i = std::size (note_owners); i-- > 0;)
    {
      const elf_note_owner_rule &rule = note_owners[i];
      // The length is compared first because a note name need not be null-terminated, and strncmp
      // must not run beyond it.
      if (rule.prefix_length <= note->namesz && strncmp (note->namedata, rule.prefix, rule.prefix_length) == 0)
        return rule.reader (file, note);
    }
  return true;
}

}

namespace
{
// A consumer returns false to stop the walk and make it fail, so a note that is merely of no
// interest must return true.
typedef bool (*note_consumer) (oxel *file, elf_parsed_note *note);

// walk_notes returns before calling this for any file that is neither an object nor a core, so the
// fall-through case is a core.
bool
note_by_file_kind (oxel *file, elf_parsed_note *note)
{
  if (file->format == OXEL_KIND_OBJECT)
    return object_note (file, note);
  return core_note (file, note);
}

// A program image inside a core holds the program's own notes, not the
// core's: of those only the build-id counts.
bool
build_id_only (oxel *file, elf_parsed_note *note)
{
  if (name_is (note, "GNU") && note->type == NT_GNU_BUILD_ID)
    return keep_build_id (file, note);
  return true;
}

// The offset is the file position of buffer[0] and serves to compute descpos. False means a bad
// alignment, a malformed note or a failed consumer; whatever earlier notes have already stored
// stays in place.
bool
walk_notes (oxel *file, char *buffer, oxel_size_type size, file_ptr offset, uint64_t alignment,
            note_consumer consume)
{
  // Values from 0 to 4 all end up as 4, and 8 is kept; 5, 6, 7 and 16 are refused. What remains is
  // a power of two, which the mask arithmetic below depends on.
  if (alignment > 4 && alignment != 8)
    return false;
  if (alignment < 4)
    alignment = 4;
  // The signed view also treats a size with its top bit set as an empty area.
  if ((int64_t) size <= 0)
    return true;

  const uint64_t mask = alignment - 1;
  uint64_t at = 0;
  while (at < size)
    {
      uint64_t left = size - at;
      // A header is three 32-bit words, so fewer than 12 remaining bytes cannot hold one, and the
      // area is malformed.
      if (left < 12)
        return false;
      const auto *head = reinterpret_cast<const oxel_byte *> (buffer + at);
      elf_parsed_note note;
      with_elf_traits (true, elf_big_endian (file), [&]<typename T> () {
        using O = typename T::offsets;
        note.namesz = T::get32 (head + O::n_namesz);
        note.descsz = T::get32 (head + O::n_descsz);
        note.type = T::get32 (head + O::n_type);
      });
      // Name and descriptor point into the walked buffer, which load_note_area frees after the
      // walk. Consumers must copy whatever they want to keep.
      note.namedata = buffer + at + 12;
      note.alignment = alignment;
      // Subtracting from left, which is at least 12 here, avoids an addition that could overflow
      // on a huge namesz.
      if (note.namesz > left - 12)
        return false;
      // The padding is counted from the start of the note. With alignment 4, a 4-byte name puts
      // the descriptor at 16, and a 5-byte name ends at 17 and puts it at 20.
      uint64_t desc_start = (12 + note.namesz + mask) & ~mask;
      // An empty descriptor may start at or past the end, as happens when the last note lacks the
      // padding after its name. A non-empty one must start inside the area and fit in it.
      if (note.descsz != 0 && (desc_start >= left || note.descsz > left - desc_start))
        return false;
      // Clamping keeps the pointer within the buffer for that empty case: with 17 bytes left and a
      // descriptor start of 20, it points at the end.
      note.descdata = buffer + at + (desc_start < left ? desc_start : left);
      note.descpos = offset + (file_ptr) (at + desc_start);

      // Tested by consumer, because build_id_only has to work on files of any format.
      if (consume == note_by_file_kind && file->format != OXEL_KIND_OBJECT && file->format != OXEL_KIND_CORE)
        return true;
      if (!consume (file, &note))
        return false;

      // The next note starts at the next aligned position: a descriptor of 20 bytes at 16 ends at
      // 36, which stays 36 with alignment 4 and becomes 40 with 8. A step reaching the end
      // finishes the walk successfully, so the last note may omit its trailing padding.
      uint64_t step = (desc_start + note.descsz + mask) & ~mask;
      if (step >= left)
        break;
      at += step;
    }
  return true;
}

bool
load_note_area (oxel *file, file_ptr offset, oxel_size_type size, uint64_t alignment, note_consumer consume)
{
  // An all-ones size is treated like zero, as nothing to read.
  if (size == 0 || size == ~(oxel_size_type) 0)
    return true;
  if (offset < 0 || oxel_file_seek (file, offset, SEEK_SET) != 0)
    return false;
  // Checked before allocating, so that a corrupt size does not request a huge buffer. A bound of 0
  // skips the check, and the offset is not considered; an area running past the end is caught by
  // the read count below.
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound != 0 && bound < size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  // The extra byte must not wrap the allocation size, which matters where size_t is narrower than
  // the file's size type.
  if (size > SIZE_MAX - 1)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  auto *buffer = static_cast<char *> (oxel_heap_alloc (size + 1));
  if (buffer == nullptr)
    return false;
  bool ok = oxel_file_read (buffer, size, file) == (file_ptr) size;
  if (ok)
    {
      // The added null stops a string function that runs on from the last note inside the buffer.
      buffer[size] = '\0';
      ok = walk_notes (file, buffer, size, offset, alignment, consume);
    }
  free (buffer);
  return ok;
}
}

// For callers that already hold the note bytes; the buffer remains theirs and is not freed here.
bool
oxel_elf_walk_notes (oxel *file, char *buffer, oxel_size_type size, file_ptr offset, uint64_t alignment)
{
  return walk_notes (file, buffer, size, offset, alignment, note_by_file_kind);
}

bool
oxel_elf_load_note_area (oxel *file, file_ptr offset, oxel_size_type size, uint64_t alignment)
{
  return load_note_area (file, offset, size, alignment, note_by_file_kind);
}

bool
_oxel_elf_load_build_id_notes (oxel *file, file_ptr offset, oxel_size_type size, uint64_t alignment)
{
  return load_note_area (file, offset, size, alignment, build_id_only);
}

// Uses the thread id current at the time of the call, so the status note that sets it has to be
// read before that thread's other notes. With thread 42, ".reg2" yields ".reg2/42", and a plain
// ".reg2" if this is the first such set.
bool
_oxel_elfcore_add_pseudo_section (oxel *file, const char *name, oxel_size_type size, file_ptr position)
{
  elf_core_info *core = oxel_elf_object_data (file)->core;
  int thread = 0;
  // The process id stands in when no thread id is set, and 0 when there is no core data at all.
  if (core != nullptr)
    thread = core->lwpid != 0 ? core->lwpid : core->pid;

  asection *section = _oxel_elfcore_add_numbered_section (file, name, thread, size, position);
  return section != nullptr && _oxel_elfcore_make_section_once (file, name, section);
}

asection *
_oxel_elfcore_add_numbered_section (oxel *file, const char *base, long number, oxel_size_type size,
                                    file_ptr position)
{
  char buffer[128];
  // snprintf returns the length it wanted, so 128 or more means a truncated name. The cast turns a
  // negative error result into a huge value, which fails the same test.
  if ((size_t) snprintf (buffer, sizeof buffer, "%s/%ld", base, number) >= sizeof buffer)
    return nullptr;
  char *name = _oxel_arena_strdup (file, buffer);
  if (name == nullptr)
    return nullptr;
  asection *section = oxel_add_section_with_flags (file, name, CONTENTS);
  if (section == nullptr)
    return nullptr;
  section->size = size;
  section->filepos = position;
  section->align_log2 = 2;
  return section;
}

// The first caller wins: an existing section is left untouched and counts as success. Otherwise
// the new one copies size, position, alignment and flags from the model, so both names refer to
// the same file bytes.
bool
_oxel_elfcore_make_section_once (oxel *file, const char *name, asection *model)
{
  if (oxel_lookup_section (file, name) != nullptr)
    return true;
  asection *section = oxel_add_section_with_flags (file, name, model->flags);
  if (section == nullptr)
    return false;
  section->size = model->size;
  section->filepos = model->filepos;
  section->align_log2 = model->align_log2;
  return true;
}

// Copies from a fixed-width field that may or may not contain a null. The bytes "sh", 0, "x" with
// a limit of 16 give a 3-byte copy holding "sh"; a limit of 0 gives an empty string. Null is
// returned when allocation fails.
char *
_oxel_elfcore_copy_note_string (oxel *file, const char *bytes, size_t limit)
{
  size_t length = 0;
  while (length < limit && bytes[length] != '\0')
    length++;
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

bool
_oxel_elfcore_add_auxv_section (oxel *file, elf_parsed_note *note, oxel_size_type skip)
{
  // Skip is the number of leading bytes that are not part of the vector. One larger than the
  // descriptor would make the size below wrap.
  if (skip > note->descsz)
    return false;
  asection *section = oxel_add_section_with_flags (file, ".auxv", CONTENTS);
  if (section == nullptr)
    return false;
  section->size = note->descsz - skip;
  section->filepos = note->descpos + (file_ptr) skip;
  // Gives 64 / 32 + 1 = 3, or 8-byte alignment, for 64-bit files, and 32 / 32 + 1 = 2, or 4 bytes,
  // for 32-bit ones.
  section->align_log2 = get_elf_backend_data (file)->s->address_bits / 32 + 1;
  return true;
}
