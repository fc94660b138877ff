// The ELF data of an open file: allocated on the file's arena when the file
// is recognised or created, freed with the arena when the file is closed.
#include "elf/backend.h"

bool
oxel_elf_alloc_tdata (oxel *file, size_t size)
{
  // A back end's own record begins with the generic one. A smaller size is
  // a back-end fault; reported, but the generic record is still allocated
  // whole, since the code below and every ELF reader fill its fields.
  if (size < sizeof (elf_object_data))
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      size = sizeof (elf_object_data);
    }
  auto *data = static_cast<elf_object_data *> (oxel_arena_zalloc (file, size));
  if (data == nullptr)
    return false;
  file->format_data = data;
  if (const elf_backend_data *record = get_elf_backend_data (file))
    data->flag_word = (data->flag_word & ~ELF_OBJECT_TARGET_ID_MASK) | (record->target_id & ELF_OBJECT_TARGET_ID_MASK);

  if (file->direction == OXEL_DIRECTION_READ)
    return true;
  auto *output = static_cast<elf_output_data *> (oxel_arena_zalloc (file, sizeof (elf_output_data)));
  if (output == nullptr)
    return false;
  output->program_header_size = ~(oxel_size_type) 0;
  data->output = output;
  return true;
}

bool
oxel_elf_new_object_data (oxel *file)
{
  return oxel_elf_alloc_tdata (file, sizeof (elf_object_data));
}

bool
oxel_elf_make_core (oxel *file)
{
  if (!file->vector->prepare[OXEL_KIND_OBJECT](file))
    return false;
  auto *core = static_cast<elf_core_info *> (oxel_arena_zalloc (file, sizeof (elf_core_info)));
  if (core == nullptr)
    return false;
  oxel_elf_object_data (file)->core = core;
  return true;
}
