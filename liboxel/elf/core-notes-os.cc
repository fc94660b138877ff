// The core notes of each operating system, read by owner: FreeBSD, NetBSD,
// OpenBSD and QNX describe their process status, register sets and
// process information in notes of their own layouts; notes owned by "CORE"
// may use layouts recognised by their size before the default reader sees
// them. Each reader fills the file's core data and makes pseudo-sections
// for the register sets of each thread.
#include "elf/backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Sorts the notes of a core dump by type, then either decodes fields at fixed offsets into the
// file's elf_core_info or makes sections that cover the descriptor's place in the file. The four
// system readers accept a note of unknown type, and return false when a descriptor is too short or
// a string or section cannot be made. The reader for CORE notes tries tables keyed by descriptor
// size, then hands over to the default reader. Order matters: status notes set the thread id, and
// QNX register notes are filed under the thread of the last status note.
elf_core_info *
core_of (oxel *file)
{
  return oxel_elf_object_data (file)->core;
}

const oxel_byte *
desc (const elf_parsed_note *note)
{
  return reinterpret_cast<const oxel_byte *> (note->descdata);
}

// The word of WIDTH bytes at OFFSET of the descriptor, in the file's data
// byte order (the callers check the descriptor's size first).
uint64_t
desc_word (oxel *file, const elf_parsed_note *note, uint64_t offset, unsigned width)
{
  const oxel_byte *p = desc (note) + offset;
  return with_elf_traits (true, file->vector->data_byte_order == OXEL_ENDIAN_BIG, [&]<typename T> () -> uint64_t {
    // A width other than 2 or 4 reads eight bytes, so a caller asking for a wide word needs all
    // eight inside the descriptor.
    return width == 2 ? T::get16 (p) : width == 4 ? T::get32 (p) : T::get64 (p);
  });
}

uint32_t
desc32 (oxel *file, const elf_parsed_note *note, uint64_t offset)
{
  return (uint32_t) desc_word (file, note, offset, 4);
}

// A text of at most LIMIT bytes at OFFSET, never reaching past the
// descriptor.
char *
desc_string (oxel *file, const elf_parsed_note *note, uint64_t offset, size_t limit)
{
  // An offset at or past the end leaves no room and pins the pointer to the descriptor's end. With
  // descsz 100, offset 90 and limit 31, the copy is held to 10 bytes.
  uint64_t room = offset < note->descsz ? note->descsz - offset : 0;
  return _oxel_elfcore_copy_note_string (file, note->descdata + (offset < note->descsz ? offset : note->descsz),
                                         room < limit ? (size_t) room : limit);
}

// Covers the entire descriptor by size and file position; nothing in it is decoded or checked
// here.
bool
whole_note (oxel *file, const char *name, const elf_parsed_note *note)
{
  return _oxel_elfcore_add_pseudo_section (file, name, note->descsz, note->descpos);
}

// A section of its own (duplicates allowed) covering SIZE bytes at POSITION.
asection *
plain_section (oxel *file, const char *name, oxel_size_type size, file_ptr position, unsigned align_log2)
{
  asection *section = oxel_add_section_with_flags (file, name, CONTENTS);
  if (section == nullptr)
    return nullptr;
  section->size = size;
  section->filepos = position;
  section->align_log2 = align_log2;
  return section;
}

unsigned
address_align_log2 (oxel *file)
{
  // The result is a power of two: 32-bit addresses give 2 (4-byte alignment) and 64-bit addresses
  // give 3 (8-byte alignment).
  return get_elf_backend_data (file)->s->address_bits / 32 + 1;
}

// Process-status notes: the version, the register-set size and the
// position of the status block differ by class.
bool
freebsd_prstatus (oxel *file, elf_parsed_note *note, unsigned elf_class)
{
  // The processor's own reader goes first. If it declines the note, the generic layout below is
  // still tried.
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->read_core_freebsd_prstatus != nullptr && record->read_core_freebsd_prstatus (file, note))
    return true;
  if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)
    return false;
  bool wide = elf_class == ELFCLASS64;
  // These minimums equal the offset of the registers computed below, 32 + 16 = 48 and 16 + 12 =
  // 28, so the later subtraction from descsz cannot wrap.
  uint64_t minimum = wide ? 48 : 28;
  if (note->descsz < minimum || desc32 (file, note, 0) != 1)
    return false;
  // The register-set size is an address-sized word, which moves it from offset 8 to offset 16 in
  // the 64-bit layout and widens it to eight bytes.
  uint64_t register_size = wide ? desc_word (file, note, 16, 8) : desc32 (file, note, 8);
  uint64_t block = wide ? 32 : 16;
  elf_core_info *core = core_of (file);
  // A signal already recorded is kept, so with several threads the first status note with a
  // nonzero signal decides it. The thread id, in contrast, is replaced by every status note.
  if (core->signal == 0)
    core->signal = (int32_t) desc32 (file, note, block + 4);
  core->lwpid = (int32_t) desc32 (file, note, block + 8);
  uint64_t registers = block + (wide ? 16 : 12);
  // The size comes from the note itself, so it is held against what is left: a 64-bit descriptor
  // of 300 bytes has room for at most 252 bytes of registers.
  if (note->descsz - registers < register_size)
    return false;
  return _oxel_elfcore_add_pseudo_section (file, ".reg", register_size, note->descpos + (file_ptr) registers);
}

bool
freebsd_psinfo (oxel *file, elf_parsed_note *note, unsigned elf_class)
{
  if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)
    return false;
  bool wide = elf_class == ELFCLASS64;
  // Both strings fit inside these minimums: in the 64-bit layout they end at 16 + 17 + 81 = 114,
  // in the 32-bit one at 106.
  if (note->descsz < (wide ? 120u : 108u) || desc32 (file, note, 0) != 1)
    return false;
  uint64_t o = wide ? 16 : 8;
  elf_core_info *core = core_of (file);
  core->program = desc_string (file, note, o, 17);
  core->command = desc_string (file, note, o + 17, 81);
  if (core->program == nullptr || core->command == nullptr)
    return false;
  // The process id ends at o + 104, which is 120 in the 64-bit layout and so within its minimum.
  // In the 32-bit layout it ends at 112, so a note of 108 to 111 bytes is accepted without one.
  if (note->descsz >= o + 104)
    core->pid = (int32_t) desc32 (file, note, o + 100);
  return true;
}

// The thread id of the last QNX status note, for the register notes that
// follow it; shared by every QNX core the process reads.
std::atomic<long> qnx_thread {1};
}

bool
_oxel_elfcore_read_freebsd_note (oxel *file, elf_parsed_note *note)
{
  if (core_of (file) == nullptr)
    return true;
  // The class byte of the file header picks between the 32-bit and 64-bit layouts; only types 1
  // and 3 need it here.
  unsigned elf_class = oxel_elf_object_data (file)->file_header.e_ident[EI_CLASS];
  switch (note->type)
    {
    case 1:
      return freebsd_prstatus (file, note, elf_class);
    case 2:
      return whole_note (file, ".reg2", note);
    case 3:
      return freebsd_psinfo (file, note, elf_class);
    case 7:
      return whole_note (file, ".thrmisc", note);
    case 8:
      return whole_note (file, ".note.freebsdcore.proc", note);
    case 9:
      return whole_note (file, ".note.freebsdcore.files", note);
    case 10:
      return whole_note (file, ".note.freebsdcore.vmmap", note);
    case 16:
      return _oxel_elfcore_add_auxv_section (file, note, 4);
    case 17:
      return whole_note (file, ".note.freebsdcore.lwpinfo", note);
    case 0x200:
      return whole_note (file, ".reg-x86-segbases", note);
    case 0x202:
      return whole_note (file, ".reg-xstate", note);
    case 0x400:
      return whole_note (file, ".reg-arm-vfp", note);
    case 0x401:
      return whole_note (file, ".reg-aarch-tls", note);
    default:
      return true;
    }
}

bool
_oxel_elfcore_read_netbsd_note (oxel *file, elf_parsed_note *note)
{
  if (core_of (file) == nullptr)
    return true;
  elf_core_info *core = core_of (file);
  // "NetBSD-CORE@7": the note belongs to thread 7.
  if (const void *at = memchr (note->namedata, '@', note->namesz))
    {
      const char *digits = static_cast<const char *> (at) + 1;
      // The '@' was found within namesz, so this cannot go below zero. For "NetBSD-CORE@7" with
      // its NUL, namesz is 14, the digits start at 12 and room is 2.
      size_t room = note->namesz - (size_t) (digits - note->namedata);
      char text[24] = {};
      // At most 23 bytes go into a zeroed buffer of 24, so atoi finds a terminator even if the
      // note's name has none.
      memcpy (text, digits, room < sizeof text - 1 ? room : sizeof text - 1);
      core->lwpid = atoi (text);
    }

  switch (note->type)
    {
    case 1:
      // The command, the furthest field read, covers bytes 124 to 154, so 156 bytes hold
      // everything taken below.
      if (note->descsz < 156)
        return false;
      core->signal = (int32_t) desc32 (file, note, 8);
      core->pid = (int32_t) desc32 (file, note, 80);
      core->command = desc_string (file, note, 124, 31);
      if (core->command == nullptr)
        return false;
      return whole_note (file, ".note.netbsdcore.procinfo", note);
    case 2:
      return _oxel_elfcore_add_auxv_section (file, note, 4);
    case 24:
      return whole_note (file, ".note.netbsdcore.lwpstatus", note);
    default:
      break;
    }
  // The register types chosen below are all 32 or more, so a smaller type that was not handled
  // above is accepted and ignored.
  if (note->type < 32)
    return true;

  // Machine-dependent register notes: their numbers differ by processor
  // family.
  uint64_t general = 33, floating = 35;
  // The family must be settled before the type is compared, because the numbers overlap: type 35
  // means floating-point registers by default but general registers for architecture 28.
  switch (oxel_arch_of (file))
    {
    case 5:
    case 29:
    case 79:
      general = 32;
      floating = 34;
      break;
    case 28:
      general = 35;
      floating = 37;
      break;
    default:
      break;
    }
  if (note->type == general)
    return whole_note (file, ".reg", note);
  if (note->type == floating)
    return whole_note (file, ".reg2", note);
  // Other machine-dependent types are skipped without failing the file.
  return true;
}

bool
_oxel_elfcore_read_openbsd_note (oxel *file, elf_parsed_note *note)
{
  if (core_of (file) == nullptr)
    return true;
  elf_core_info *core = core_of (file);
  switch (note->type)
    {
    case 10:
      // The command ends at 72 + 31 = 103, so this minimum covers each field read below.
      if (note->descsz < 104)
        return false;
      core->signal = (int32_t) desc32 (file, note, 8);
      core->pid = (int32_t) desc32 (file, note, 32);
      core->command = desc_string (file, note, 72, 31);
      return core->command != nullptr;
    case 11:
      // The section is aligned to the file's address size, 4 or 8 bytes, which whole_note has no
      // way to ask for.
      return plain_section (file, ".auxv", note->descsz, note->descpos, address_align_log2 (file)) != nullptr;
    case 20:
      return whole_note (file, ".reg", note);
    case 21:
      return whole_note (file, ".reg2", note);
    case 22:
      return whole_note (file, ".reg-xfp", note);
    case 23:
      return plain_section (file, ".wcookie", note->descsz, note->descpos, address_align_log2 (file)) != nullptr;
    default:
      return true;
    }
}

// Files a register note under its thread's number and, for the current thread, also under the bare
// name. If lwpid is 3, the note of thread 3 yields both sections and the note of thread 4 only the
// numbered one.
bool
_oxel_elfcore_add_qnx_thread_section (oxel *file, elf_parsed_note *note, long thread, const char *base)
{
  if (_oxel_elfcore_add_numbered_section (file, base, thread, note->descsz, note->descpos) == nullptr)
    return false;
  // This compares with the lwpid set by a status note, so that note must be read before the
  // registers. A bare section that already exists is left alone.
  if (thread == core_of (file)->lwpid && oxel_lookup_section (file, base) == nullptr)
    return plain_section (file, base, note->descsz, note->descpos, 2) != nullptr;
  return true;
}

bool
_oxel_elfcore_read_qnx_note (oxel *file, elf_parsed_note *note)
{
  if (core_of (file) == nullptr)
    return true;
  elf_core_info *core = core_of (file);
  switch (note->type)
    {
    case 7:
      return whole_note (file, ".qnx_core_info", note);
    case 8:
      {
        // The last field read is the two-byte word at 14, so 16 bytes are the least that will do.
        if (note->descsz <= 15)
          return false;
        core->pid = (int32_t) desc32 (file, note, 0);
        long thread = (long) desc32 (file, note, 4);
        // Stored before the register notes of types 9 and 10 are read, since those carry no thread
        // id that this reader looks at.
        qnx_thread = thread;
        uint32_t flags = desc32 (file, note, 8);
        // The word is taken as signed, so 0xffff becomes -1 and fails the test for a positive
        // signal.
        int64_t reason = (int16_t) desc_word (file, note, 14, 2);
        if (reason > 0)
          {
            core->signal = (int32_t) reason;
            core->lwpid = (int32_t) thread;
          }
        // A flagged thread becomes the current one even without a signal; otherwise lwpid stays
        // with the thread chosen earlier.
        if ((flags & 0x80) != 0)
          core->lwpid = (int32_t) thread;
        asection *section = _oxel_elfcore_add_numbered_section (file, ".qnx_core_status", thread, note->descsz,
                                                                note->descpos);
        return section != nullptr && _oxel_elfcore_make_section_once (file, ".qnx_core_status", section);
      }
    case 9:
      return _oxel_elfcore_add_qnx_thread_section (file, note, qnx_thread, ".reg");
    case 10:
      return _oxel_elfcore_add_qnx_thread_section (file, note, qnx_thread, ".reg2");
    default:
      return true;
    }
}

// Stores both strings without testing them, so the caller must check for null, as
// core_owner_layouts does. The file must already have core data; the offsets need no check,
// because desc_string stops at the end of the descriptor.
void
_oxel_elfcore_read_core_owner_psinfo (oxel *file, elf_parsed_note *note, size_t program_offset,
                                      size_t command_offset)
{
  elf_core_info *core = core_of (file);
  core->program = desc_string (file, note, program_offset, 16);
  core->command = desc_string (file, note, command_offset, 80);
}

// The caller vouches for the sizes and offsets, and for a descriptor of at least 14 bytes, since
// nothing is checked against descsz here. core_owner_layouts does so by matching the exact size
// first.
bool
_oxel_elfcore_read_core_owner_lwpstatus (oxel *file, elf_parsed_note *note, size_t gregs_size, size_t gregs_offset,
                                         size_t fpregs_size, size_t fpregs_offset)
{
  elf_core_info *core = core_of (file);
  // The floating-point registers of the thread before this one may already
  // have a section of that thread's name.
  char previous[64];
  // Built before lwpid is overwritten on the next line; afterwards the earlier thread's id would
  // be lost. An lwpid of 5 gives ".reg2/5".
  snprintf (previous, sizeof previous, "%s/%i", ".reg2", core->lwpid);
  core->lwpid = (int32_t) desc32 (file, note, 4);
  core->signal = (int32_t) desc_word (file, note, 12, 2);

  if (asection *reg = oxel_lookup_section (file, ".reg"))
    reg->size = gregs_size;
  else if (!_oxel_elfcore_add_pseudo_section (file, ".reg", gregs_size, note->descpos + (file_ptr) gregs_offset))
    return false;

  if (asection *reg2 = oxel_lookup_section (file, previous))
    {
      reg2->size = fpregs_size;
      reg2->align_log2 = 2;
      reg2->filepos = note->descpos + (file_ptr) fpregs_offset;
      return true;
    }
  return _oxel_elfcore_add_pseudo_section (file, ".reg2", fpregs_size, note->descpos + (file_ptr) fpregs_offset);
}

namespace
{
// Process-status layouts by descriptor size: where the signal, process id
// and thread id are, and the size and position of the general registers.
struct core_prstatus_layout
{
  // The key: a row applies only when the note's size equals it exactly.
  uint64_t descsz;
  unsigned signal, pid, lwpid;
  unsigned registers_size, registers;
};

// In each row the registers run to the end of the descriptor, as in 356 + 76 = 432 and 600 + 304 =
// 904. A new row must at least keep its offset plus size within descsz, for no later check does.
constexpr core_prstatus_layout prstatus_layouts[] = {
  {432, 136, 216, 308, 76, 356},
  {508, 136, 216, 308, 152, 356},
  {824, 264, 360, 520, 224, 600},
  {904, 264, 360, 520, 304, 600},
};

struct core_psinfo_layout
{
  uint64_t descsz;
  unsigned program;
};

// The command is taken to start 16 bytes after the program name, so only one offset is stored.
constexpr core_psinfo_layout psinfo_layouts[] = {{260, 84}, {328, 120}, {360, 88}, {440, 136}};

struct core_lwpstatus_layout
{
  uint64_t descsz;
  unsigned gregs_size, gregs, fpregs_size, fpregs;
};

// Here the two register sets lie back to back and fill the rest of the descriptor: 344 + 76 = 420,
// then 420 + 380 = 800.
constexpr core_lwpstatus_layout lwpstatus_layouts[] = {
  {800, 76, 344, 380, 420},
  {896, 152, 344, 400, 496},
  {1296, 224, 544, 528, 768},
  {1392, 304, 544, 544, 848},
};

// Returns true both for a note it decoded and for one whose size it does not know, so false is
// left for a real failure.
bool
core_owner_layouts (oxel *file, elf_parsed_note *note)
{
  elf_core_info *core = core_of (file);
  switch (note->type)
    {
    case 1:
      for (const core_prstatus_layout &l : prstatus_layouts)
        if (l.descsz == note->descsz)
          {
            core->signal = (int32_t) desc_word (file, note, l.signal, 2);
            core->pid = (int32_t) desc32 (file, note, l.pid);
            core->lwpid = (int32_t) desc32 (file, note, l.lwpid);
            if (asection *reg = oxel_lookup_section (file, ".reg"))
              reg->size = l.registers_size;
            return _oxel_elfcore_add_pseudo_section (file, ".reg", l.registers_size,
                                                     note->descpos + (file_ptr) l.registers);
          }
      return true;
    case 3:
    case 13:
      for (const core_psinfo_layout &l : psinfo_layouts)
        if (l.descsz == note->descsz)
          {
            _oxel_elfcore_read_core_owner_psinfo (file, note, l.program, l.program + 16);
            // The psinfo reader returns nothing, so a failed string copy shows only as a null
            // here.
            return core->program != nullptr && core->command != nullptr;
          }
      return true;
    case 16:
      for (const core_lwpstatus_layout &l : lwpstatus_layouts)
        if (l.descsz == note->descsz)
          return _oxel_elfcore_read_core_owner_lwpstatus (file, note, l.gregs_size, l.gregs, l.fpregs_size,
                                                          l.fpregs);
      return true;
    case 17:
      if (note->descsz == 128 || note->descsz == 152)
        core->lwpid = (int32_t) desc32 (file, note, 4);
      return true;
    default:
      return true;
    }
}
}

bool
_oxel_elfcore_read_core_owner_note (oxel *file, elf_parsed_note *note)
{
  if (core_of (file) == nullptr)
    return true;
  if (!core_owner_layouts (file, note))
    return false;
  // The default reader runs even after a layout matched, so it sees every note except one whose
  // decoding failed.
  return _oxel_elfcore_read_default_note (file, note);
}
