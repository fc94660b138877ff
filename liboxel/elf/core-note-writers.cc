// Writers of core-file notes: each appends one note to a growing heap
// buffer of notes that becomes a PT_NOTE segment.
#include "elf/backend.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Adds one note at the end of the buffer and advances *size by its padded length. The buffer may
// move, so the caller must carry on with the returned pointer; a null buffer with *size 0 starts a
// new one. On failure the result is null, *size is unchanged and the old buffer still belongs to
// the caller.
char *
oxel_elfcore_append_note (oxel *file, char *buffer, int *size, const char *name, int type, const void *data,
                          int data_size)
{
  uint64_t name_size = name != nullptr ? strlen (name) + 1 : 0;
  // Name and data are each padded to a multiple of 4: "CORE" with its NUL is 5 bytes and takes 8,
  // so with 124 bytes of data the note is 12 + 8 + 124 = 144 bytes.
  uint64_t padded_name = (name_size + 3) & ~uint64_t (3);
  uint64_t padded_data = ((uint64_t) data_size + 3) & ~uint64_t (3);
  uint64_t note_size = 12 + padded_name + padded_data;
  // The sign test is needed beside the size test: a data_size of -1 wraps to a padded length of 0
  // and would pass as small. The new total must still fit the int behind size.
  if (data_size < 0 || *size < 0 || note_size > (uint64_t) INT_MAX - (uint64_t) *size)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  auto *grown = static_cast<char *> (realloc (buffer, (size_t) *size + note_size));
  if (grown == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  char *note = grown + *size;
  // realloc leaves the added bytes undefined; clearing them makes the padding after name and data
  // zero.
  memset (note, 0, note_size);
  // The header records the unpadded lengths, the name's with its NUL; a reader does the rounding
  // again to find the data and the next note.
  file->vector->header_put32 (name_size, note);
  file->vector->header_put32 ((uint64_t) data_size, note + 4);
  file->vector->header_put32 ((uint32_t) type, note + 8);
  if (name != nullptr)
    memcpy (note + 12, name, name_size);
  if (data_size != 0)
    memcpy (note + 12 + padded_name, data, (size_t) data_size);
  *size += (int) note_size;
  return grown;
}

// Leaves the layout to the back end's hook. Unlike the plain append, failure here frees the
// buffer, whether the hook is absent or returns null, so the caller must drop its old pointer.
char *
oxel_elfcore_append_process_info (oxel *file, char *buffer, int *size, const char *program, const char *arguments)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  char *grown = nullptr;
  if (record != nullptr && record->make_core_note != nullptr)
    grown = record->make_core_note (file, buffer, size, (int) NT_PRPSINFO, program, arguments);
  if (grown == nullptr)
    free (buffer);
  return grown;
}

// Same hook and same ownership on failure as for process information; the note type tells the hook
// which variable arguments follow, here pid, signal and registers.
char *
oxel_elfcore_append_process_status (oxel *file, char *buffer, int *size, long pid, int signal,
                                    const void *registers)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  char *grown = nullptr;
  if (record != nullptr && record->make_core_note != nullptr)
    grown = record->make_core_note (file, buffer, size, (int) NT_PRSTATUS, pid, signal, registers);
  if (grown == nullptr)
    free (buffer);
  return grown;
}

namespace
{
// Where the fields of the process-information descriptor go: the 32- and
// 64-bit layouts, each with 32- or 16-bit user and group ids.
struct linux_psinfo_layout
{
  // Byte offsets into the descriptor, except flags_bytes and id_bytes, which are field widths, and
  // total, its full length. The pid offset also places the three ids after it, 4 bytes apart.
  unsigned flags, flags_bytes, uid, id_bytes, gid, pid, program, arguments, total;
};

// Each row is contiguous from flags on: here the four process ids fill 16 to 31, the 16-byte
// program name 32 to 47 and the 80 bytes of arguments 48 to 127, giving a total of 128. Two-byte
// user and group ids move everything from pid on down by 4.
constexpr linux_psinfo_layout psinfo32 = {4, 4, 8, 4, 12, 16, 32, 48, 128};
constexpr linux_psinfo_layout psinfo32_16bit = {4, 4, 8, 2, 10, 12, 28, 44, 124};
constexpr linux_psinfo_layout psinfo64 = {8, 8, 16, 4, 20, 24, 40, 56, 136};
constexpr linux_psinfo_layout psinfo64_16bit = {8, 8, 16, 2, 18, 20, 36, 52, 132};

// Copies like strncpy: at most LIMIT bytes, NUL-padded, not necessarily
// terminated (the buffer is already zero).
void
copy_fixed (char *destination, const char *text, size_t limit)
{
  if (text != nullptr)
    memcpy (destination, text, strnlen (text, limit));
}

char *
append_linux_psinfo (oxel *file, char *buffer, int *size, const elf_linux_process_info *info,
                     const linux_psinfo_layout &l)
{
  const oxel_format_vector *v = file->vector;
  // Sized for the largest layout, psinfo64; a longer one needs a larger array. The zero fill also
  // covers the gap between nice and flags in the 64-bit layouts.
  char data[136] = {};
  auto *d = reinterpret_cast<oxel_byte *> (data);
  data[0] = info->state;
  data[1] = info->state_letter;
  data[2] = info->zombie;
  data[3] = info->nice;
  if (l.flags_bytes == 8)
    v->data_put64 (info->flags, d + l.flags);
  else
    v->data_put32 (info->flags, d + l.flags);
  if (l.id_bytes == 2)
    {
      v->data_put16 (info->uid, d + l.uid);
      v->data_put16 (info->gid, d + l.gid);
    }
  else
    {
      v->data_put32 (info->uid, d + l.uid);
      v->data_put32 (info->gid, d + l.gid);
    }
  // Four consecutive 32-bit fields in every layout, whatever the width of the user and group ids.
  v->data_put32 ((uint32_t) info->pid, d + l.pid);
  v->data_put32 ((uint32_t) info->ppid, d + l.pid + 4);
  v->data_put32 ((uint32_t) info->pgrp, d + l.pid + 8);
  v->data_put32 ((uint32_t) info->sid, d + l.pid + 12);
  // A program name of 16 or more characters fills its field and leaves no NUL.
  copy_fixed (data + l.program, info->program, 16);
  copy_fixed (data + l.arguments, info->arguments, 80);
  return oxel_elfcore_append_note (file, buffer, size, "CORE", (int) NT_PRPSINFO, data, (int) l.total);
}

// The owner and type of the note that carries each register-set
// pseudo-section, the inverse of the reader's table.
struct register_note_row
{
  const char *section;
  const char *owner;
  uint32_t type;
};

// Searched from the top by exact section name, so a second row with the same name would never be
// reached.
constexpr register_note_row register_notes[] = {
  {".reg2", "CORE", NT_FPREGSET},
  {".reg-xfp", "LINUX", NT_PRXFPREG},
  {".reg-xstate", "LINUX", NT_X86_XSTATE},      // "FreeBSD" on FreeBSD targets
  {".reg-x86-segbases", "FreeBSD", 0x200},
  {".reg-ppc-vmx", "LINUX", 0x100},
  {".reg-ppc-vsx", "LINUX", 0x102},
  {".reg-ppc-tar", "LINUX", 0x103},
  {".reg-ppc-ppr", "LINUX", 0x104},
  {".reg-ppc-dscr", "LINUX", 0x105},
  {".reg-ppc-ebb", "LINUX", 0x106},
  {".reg-ppc-pmu", "LINUX", 0x107},
  {".reg-ppc-tm-cgpr", "LINUX", 0x108},
  {".reg-ppc-tm-cfpr", "LINUX", 0x109},
  {".reg-ppc-tm-cvmx", "LINUX", 0x10a},
  {".reg-ppc-tm-cvsx", "LINUX", 0x10b},
  {".reg-ppc-tm-spr", "LINUX", 0x10c},
  {".reg-ppc-tm-ctar", "LINUX", 0x10d},
  {".reg-ppc-tm-cppr", "LINUX", 0x10e},
  {".reg-ppc-tm-cdscr", "LINUX", 0x10f},
  {".reg-s390-high-gprs", "LINUX", 0x300},
  {".reg-s390-timer", "LINUX", 0x301},
  {".reg-s390-todcmp", "LINUX", 0x302},
  {".reg-s390-todpreg", "LINUX", 0x303},
  {".reg-s390-ctrs", "LINUX", 0x304},
  {".reg-s390-prefix", "LINUX", 0x305},
  {".reg-s390-last-break", "LINUX", 0x306},
  {".reg-s390-system-call", "LINUX", 0x307},
  {".reg-s390-tdb", "LINUX", 0x308},
  {".reg-s390-vxrs-low", "LINUX", 0x309},
  {".reg-s390-vxrs-high", "LINUX", 0x30a},
  {".reg-s390-gs-cb", "LINUX", 0x30b},
  {".reg-s390-gs-bc", "LINUX", 0x30c},
  {".reg-arm-vfp", "LINUX", 0x400},
  {".reg-aarch-tls", "LINUX", 0x401},
  {".reg-aarch-hw-break", "LINUX", 0x402},
  {".reg-aarch-hw-watch", "LINUX", 0x403},
  {".reg-aarch-sve", "LINUX", 0x405},
  {".reg-aarch-pauth", "LINUX", 0x406},
  {".reg-aarch-mte", "LINUX", 0x409},
  {".reg-aarch-ssve", "LINUX", 0x40b},
  {".reg-aarch-za", "LINUX", 0x40c},
  {".reg-aarch-zt", "LINUX", 0x40d},
  {".reg-arc-v2", "LINUX", 0x600},
  {".gdb-tdesc", "GDB", 0xff000000},
  {".reg-riscv-csr", "GDB", 0x900},
  {".reg-loongarch-cpucfg", "LINUX", 0xa00},
  {".reg-loongarch-lbt", "LINUX", 0xa04},
  {".reg-loongarch-lsx", "LINUX", 0xa02},
  {".reg-loongarch-lasx", "LINUX", 0xa03},
};
}

char *
oxel_elfcore_append_linux_info32 (oxel *file, char *buffer, int *size, const elf_linux_process_info *info)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  // Without a back-end record the 32-bit id layout is used.
  bool narrow = record != nullptr && elf_has_feature (record, ELF_FEATURE_PSINFO32_16BIT_IDS);
  return append_linux_psinfo (file, buffer, size, info, narrow ? psinfo32_16bit : psinfo32);
}

char *
oxel_elfcore_append_linux_info64 (oxel *file, char *buffer, int *size, const elf_linux_process_info *info)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  bool narrow = record != nullptr && elf_has_feature (record, ELF_FEATURE_PSINFO64_16BIT_IDS);
  return append_linux_psinfo (file, buffer, size, info, narrow ? psinfo64_16bit : psinfo64);
}

// Looks up owner and type by section name. A name with no row fails with an invalid-value error;
// on any failure the buffer stays with the caller, as in the plain append.
char *
oxel_elfcore_append_register_note (oxel *file, char *buffer, int *size, const char *section, const void *data,
                                   int data_size)
{
  for (const register_note_row &row : register_notes)
    if (strcmp (section, row.section) == 0)
      {
        const char *owner = row.owner;
        if (row.type == NT_X86_XSTATE)
          {
            const elf_backend_data *record = get_elf_backend_data (file);
            if (record != nullptr && record->osabi == ELFOSABI_FREEBSD)
              owner = "FreeBSD";
          }
        // Types above INT_MAX, such as 0xff000000, pass through int and are cast back to uint32_t
        // when written, which keeps their bits.
        return oxel_elfcore_append_note (file, buffer, size, owner, (int) row.type, data, data_size);
      }
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return nullptr;
}

// The data is copied as given, so it must already be laid out in the target's format and byte
// order.
char *
oxel_elfcore_append_file_map_note (oxel *file, char *buffer, int *size, const void *data, int data_size)
{
  return oxel_elfcore_append_note (file, buffer, size, "CORE", (int) NT_FILE, data, data_size);
}
