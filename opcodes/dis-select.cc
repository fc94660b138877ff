// The disassembler frame: defaults of the record, the default callbacks,
// printer selection by architecture and byte order, per-run set-up and
// release.

#include "dis-context.h"
#include "ppc-dis.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t ARCH_POWERPC = 16, ARCH_RS6000 = 17;

bool
is_powerpc (uint32_t arch)
{
  return arch == ARCH_POWERPC || arch == ARCH_RS6000;
}

// The reporter of the last disassembler set up with one; assertion failures
// come without a record and use it.
void (*assertion_reporter) (const char *message) = nullptr;

}

dis_printer
dis_choose_printer (uint32_t arch, bool big_endian, uint64_t, oxel *)
{
  if (!is_powerpc (arch))
    return nullptr;
  return big_endian ? ppc_print_insn_big : ppc_print_insn_little;
}

void
dis_print_usage (FILE *stream)
{
  ppc_print_option_usage (stream);
}

void
dis_target_init (dis_context *info)
{
  if (!info || !is_powerpc (info->arch))
    return;
  ppc_dialect_setup (info);
  info->styled_output = true;
  if (info->object_ops != nullptr && info->object_ops->report_error != nullptr)
    assertion_reporter = info->object_ops->report_error;
}

void
dis_target_free (dis_context *info)
{
  if (!info || !is_powerpc (info->arch))
    return;
  ppc_dialect_free (info);
  free (info->private_data);
  info->private_data = nullptr;
}

void
dis_context_init (dis_context *info, void *stream, dis_print_fn print,
                  dis_print_styled_fn print_styled)
{
  *info = dis_context{};
  info->print = print;
  info->print_styled = print_styled;
  info->stream = stream;
  info->byte_order = DIS_ENDIAN_UNKNOWN;
  info->code_byte_order = DIS_ENDIAN_UNKNOWN;
  info->display_byte_order = DIS_ENDIAN_UNKNOWN;
  info->octets_per_byte = 1;
  info->read_memory = dis_read_buffer;
  info->memory_error = dis_report_memory_error;
  info->print_address = dis_print_address_plain;
  info->symbol_at_address = dis_no_symbol_at;
  info->symbol_is_valid = dis_symbol_always_valid;
}

void
dis_set_print_functions (dis_context *info, void *stream, dis_print_fn print,
                         dis_print_styled_fn print_styled)
{
  info->stream = stream;
  info->print = print;
  info->print_styled = print_styled;
}

int
dis_read_buffer (uint64_t address, uint8_t *destination, unsigned length, dis_context *info)
{
  uint64_t o = info->octets_per_byte ? info->octets_per_byte : 1;
  uint64_t units = length / o;
  if (!info->buffer || address < info->buffer_vma)
    return EIO;
  uint64_t max = info->buffer_length / o;
  uint64_t offset = address - info->buffer_vma;
  if (offset > max || units > max - offset)
    return EIO;
  // A length that is not a whole number of units must still end inside
  // the buffer.
  if (length > info->buffer_length - offset * o)
    return EIO;
  if (info->stop_vma != 0 && (address >= info->stop_vma || units > info->stop_vma - address))
    return EIO;
  memcpy (destination, info->buffer + offset * o, length);
  return 0;
}

void
dis_report_memory_error (int status, uint64_t address, dis_context *info)
{
  if (status == EIO)
    info->print (info->stream, "Address 0x%lx is out of bounds.\n", (unsigned long) address);
  else
    info->print (info->stream, "Unknown error %d\n", status);
}

void
dis_print_address_plain (uint64_t address, dis_context *info)
{
  info->print (info->stream, "0x%08lx", (unsigned long) address);
}

asymbol *
dis_no_symbol_at (uint64_t, dis_context *)
{
  return nullptr;
}

bool
dis_symbol_always_valid (asymbol *, dis_context *)
{
  return true;
}

void
dis_report (const dis_context *info, const char *format, ...)
{
  char message[512];
  va_list ap;
  va_start (ap, format);
  vsnprintf (message, sizeof message, format, ap);
  va_end (ap);
  if (info && info->object_ops && info->object_ops->report_error)
    info->object_ops->report_error (message);
  else
    fprintf (stderr, "%s\n", message);
}

void
dis_assert_fail (const char *file, int line)
{
  // The report goes where the program's other messages go (with its name)
  // when a set-up disassembler handed over the object library's reporter.
  char message[512];
  snprintf (message, sizeof message, "assertion fail %s:%d", file, line);
  if (assertion_reporter != nullptr)
    {
      assertion_reporter (message);
      assertion_reporter ("Please report this bug");
    }
  else
    fprintf (stderr, "%s\nPlease report this bug\n", message);
  abort ();
}
