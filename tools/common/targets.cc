// The target and architecture listings of the usage texts, the matching
// formats of an ambiguous file, and the table of which target accepts
// which architecture (the information option of the dumper and the copier),
// made by opening a scratch file for writing under every target.
#include "tool-helpers.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "tempfiles.h"

namespace
{
// Prints name lists for usage texts and ambiguous files, and builds a two-part report on what each
// target accepts. For the report, one scratch path is opened again under each target that the
// library walk hands to the probe, which prints its findings at once and also records them in a
// shared table. Only after a walk without failures is that table printed as a matrix of
// architectures against targets. The list functions take ownership of the name array they print.
constexpr uint32_t first_architecture = 2;
constexpr uint32_t last_architecture = 86;
// Both ends count: 86 - 2 + 1 = 85, so architecture 2 is stored at index 0 and 86 at index 84.
constexpr uint32_t architecture_count = last_architecture - first_architecture + 1;

// HEADING_NAMED is used as a format and must hold exactly one %s, for NAME; HEADING_PLAIN is
// written as it is. A null NAMES still gives a heading and a newline. Only the array is freed, not
// the strings in it.
void
print_name_list (const char *heading_named, const char *heading_plain, const char *name, FILE *stream,
                 const char **names)
{
  if (name != nullptr)
    fprintf (stream, heading_named, name);
  else
    fputs (heading_plain, stream);
  if (names != nullptr)
    for (const char **p = names; *p != nullptr; p++)
      fprintf (stream, " %s", *p);
  putc ('\n', stream);
  free (names);
}

const char *
byte_order_text (oxel_byte_order order)
{
  switch (order)
    {
    case OXEL_ENDIAN_BIG:
      return "big endian";
    case OXEL_ENDIAN_LITTLE:
      return "little endian";
    default:
      return "endianness unknown";
    }
}

struct target_record
{
  const char *name;
  bool accepts[architecture_count];
};

// State shared by the calls of one walk. The scratch name is borrowed and must stay valid until
// the walk ends.
struct target_table
{
  std::vector<target_record> targets;
  const char *scratch_name = nullptr;
  bool failed = false;
};

// Opens the scratch file under VECTOR and records the architectures that
// its set-machine operation accepts. True stops the walk.
int
probe_target (const oxel_format_vector *vector, void *data)
{
  auto *table = static_cast<target_table *> (data);
  // The new record is value-initialized, so every architecture starts as not accepted. The
  // reference stays good because nothing else is appended during this call.
  target_record &record = table->targets.emplace_back ();
  record.name = vector->name;

  printf ("%s\n (header %s, data %s)\n", vector->name, byte_order_text (vector->header_byte_order),
          byte_order_text (vector->data_byte_order));

  oxel *file = oxel_open_for_writing (table->scratch_name, vector->name);
  if (file == nullptr)
    {
      tool_report_library_error (table->scratch_name);
      table->failed = true;
      return true;
    }

  if (oxel_assign_format (file, OXEL_KIND_OBJECT))
    {
      for (uint32_t arch = first_architecture; arch <= last_architecture; arch++)
        if (file->vector->set_machine (file, arch, 0))
          {
            printf ("  %s\n", oxel_arch_mach_display_name (arch, 0));
            record.accepts[arch - first_architecture] = true;
          }
    }
  else if (oxel_last_error () != OXEL_ERROR_BAD_OPERATION)
    {
      tool_report_library_error (vector->name);
      table->failed = true;
    }

  (void) oxel_close_without_writing (file);
  return table->failed;
}

int
parse_columns ()
{
  const char *text = getenv ("COLUMNS");
  int width = text != nullptr ? atoi (text) : 0;
  // An unset, non-numeric or zero COLUMNS gives 80.
  return width != 0 ? width : 80;
}

// Prints the matrix in blocks of whole target columns, repeating all architecture rows for each
// block.
void
print_table (const target_table &table)
{
  int longest = 0;
  for (uint32_t arch = first_architecture; arch <= last_architecture; arch++)
    {
      int length = (int) strlen (oxel_arch_mach_display_name (arch, 0));
      if (length > longest)
        longest = length;
    }

  long width = parse_columns ();
  size_t count = table.targets.size ();
  size_t start = 0;
  while (start < count)
    {
      // A block takes targets while their names fit in what the
      // architecture column leaves of the screen; a name too wide for any
      // block still gets one of its own, so the listing always ends.
      long budget = width - longest - 1;
      size_t end = start;
      while (end < count)
        {
          long need = (long) strlen (table.targets[end].name) + 1;
          if (budget - need < 0 && end > start)
            break;
          budget -= need;
          end++;
        }

      // Pads by the architecture column plus its separating space, so the target names stand above
      // their cells.
      printf ("\n%*s", longest + 1, " ");
      for (size_t t = start; t < end; t++)
        printf ("%s ", table.targets[t].name);
      putchar ('\n');

      for (uint32_t arch = first_architecture; arch <= last_architecture; arch++)
        {
          const char *arch_name = oxel_arch_mach_display_name (arch, 0);
          if (strcmp (arch_name, "UNKNOWN!") == 0)
            continue;
          printf ("%*s ", longest, arch_name);
          for (size_t t = start; t < end; t++)
            {
              const target_record &record = table.targets[t];
              if (record.accepts[arch - first_architecture])
                fputs (record.name, stdout);
              else
                for (size_t n = strlen (record.name); n > 0; n--)
                  putchar ('-');
              if (t + 1 != end)
                putchar (' ');
            }
          putchar ('\n');
        }
      start = end;
    }
}
}

void
tool_list_matching_formats (const char **names)
{
  // Keeps earlier standard output ahead of this message when both streams go to the same place.
  fflush (stdout);
  fprintf (stderr, "%s: Matching formats:", program_name);
  if (names != nullptr)
    for (const char **p = names; *p != nullptr; p++)
      fprintf (stderr, " %s", *p);
  fputc ('\n', stderr);
  free (names);
}

void
tool_list_targets (const char *name, FILE *stream)
{
  print_name_list ("%s: supported targets:", "Supported targets:", name, stream, oxel_list_target_names ());
}

void
tool_list_architectures (const char *name, FILE *stream)
{
  print_name_list ("%s: supported architectures:", "Supported architectures:", name, stream,
                   oxel_list_machine_names ());
}

bool
tool_print_target_table ()
{
  printf ("OXEL header file version %s\n", OXEL_VERSION_TEXT);

  target_table table;
  char *scratch = temp_file_make (nullptr);
  table.scratch_name = scratch;
  (void) oxel_search_targets (probe_target, &table);
  // Removed only now, since each probe opens the same path again.
  unlink (scratch);
  free (scratch);
  table.scratch_name = nullptr;

  // What the probes printed stays on the screen, but no matrix is made from incomplete records.
  if (table.failed)
    return true;
  print_table (table);
  return false;
}
