// What a 32-bit PowerPC link merges from its inputs besides code: the
// e_flags bits, the PowerPC object attributes (the floating-point part is
// shared with the 64-bit back end), the APU information notes, and the
// program segments that would mix VLE and classic code.
//
// The "gnu" attributes record ABI choices that must agree across a link:
// tag 4 the floating-point ABI (hard double, soft, hard single in bits 0-1;
// the long double format in bits 2-3), tag 8 the vector ABI (generic,
// AltiVec, SPE) and tag 12 how small structures are returned (r3/r4 or
// memory). A value 0 says nothing and takes whatever the others say.
// e_flags carry -mrelocatable (EF_PPC_RELOCATABLE, a position-independent
// executable that fixes itself up at start), -mrelocatable-lib and the
// embedded-ABI mark EF_PPC_EMB.
#include "ppc/ppc-elf.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Attribute values that do not come from one of the link's inputs.
constexpr int32_t attribute_int = 1;
constexpr int32_t attribute_error = 8;

elf_attribute &
gnu_attribute (const oxel *file, unsigned tag)
{
  return oxel_elf_object_data (file)->known_attributes[1][tag];
}

// The inputs that last settled each attribute, for the messages that name
// both sides of a clash. A link runs at a time, so process-wide state is
// enough; a clash with no remembered file names the output.
struct merge_memory
{
  oxel *fp_file;
  oxel *long_double_file;
  oxel *vector_file;
  oxel *struct_return_file;
};
merge_memory last;

oxel *
or_output (oxel *file, oxel_link_info *info)
{
  return file != nullptr ? file : info->output_file;
}

bool
is_shared_library (const oxel *file)
{
  return (file->flags & DYNAMIC) != 0;
}

// Whether the output's processor flags were set once.
bool
flags_initialised (oxel *output)
{
  elf_output_data *out = oxel_elf_object_data (output)->output;
  return out != nullptr && out->processor_flags_set;
}

void
mark_flags_initialised (oxel *output)
{
  if (elf_output_data *out = oxel_elf_object_data (output)->output)
    out->processor_flags_set = true;
}
}

bool
ppc_elf_merge_fp_attributes (oxel *input, oxel_link_info *info)
{
  oxel *output = info->output_file;
  if (input->format_data == nullptr || output == nullptr || output->format_data == nullptr)
    return true;
  elf_attribute &in = gnu_attribute (input, Tag_GNU_Power_ABI_FP);
  elf_attribute &out = gnu_attribute (output, Tag_GNU_Power_ABI_FP);
  if (in.value == out.value)
    return true;

  bool clash = false;
  unsigned i = in.value & 3, o = out.value & 3;
  if (i == 0)
    ;
  else if (o == 0)
    {
      if (!is_shared_library (input))
        {
          out.kind = attribute_int;
          out.value |= i;
          last.fp_file = input;
        }
    }
  else if (i == 2 && o != 2)
    {
      _oxel_report_error ("%pB uses hard float, %pB uses soft float", or_output (last.fp_file, info), input);
      clash = true;
    }
  else if (i != 2 && o == 2)
    {
      _oxel_report_error ("%pB uses hard float, %pB uses soft float", input, or_output (last.fp_file, info));
      clash = true;
    }
  else if (i == 3 && o == 1)
    {
      _oxel_report_error ("%pB uses double-precision hard float, %pB uses single-precision hard float",
                          or_output (last.fp_file, info), input);
      clash = true;
    }
  else if (i == 1 && o == 3)
    {
      _oxel_report_error ("%pB uses double-precision hard float, %pB uses single-precision hard float", input,
                          or_output (last.fp_file, info));
      clash = true;
    }

  // The long double format: 4 IBM 128-bit, 8 64-bit, 12 IEEE 128-bit.
  i = in.value & 0xc;
  o = out.value & 0xc;
  if (i == 0)
    ;
  else if (o == 0)
    {
      if (!is_shared_library (input))
        {
          out.kind = attribute_int;
          out.value |= i;
          last.long_double_file = input;
        }
    }
  else if (i == 8 && o != 8)
    {
      _oxel_report_error ("%pB uses 64-bit long double, %pB uses 128-bit long double", input,
                          or_output (last.long_double_file, info));
      clash = true;
    }
  else if (i != 8 && o == 8)
    {
      _oxel_report_error ("%pB uses 64-bit long double, %pB uses 128-bit long double",
                          or_output (last.long_double_file, info), input);
      clash = true;
    }
  else if (i == 12 && o == 4)
    {
      _oxel_report_error ("%pB uses IBM long double, %pB uses IEEE long double",
                          or_output (last.long_double_file, info), input);
      clash = true;
    }
  else if (i == 4 && o == 12)
    {
      _oxel_report_error ("%pB uses IBM long double, %pB uses IEEE long double", input,
                          or_output (last.long_double_file, info));
      clash = true;
    }

  // A shared library's choice is reported but does not decide the output.
  if (!clash || is_shared_library (input))
    return true;
  out.kind = attribute_int | attribute_error;
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

bool
ppc_elf_merge_private_data (oxel *input, oxel_link_info *info)
{
  oxel *output = info->output_file;
  if (!ppc_is_elf_file (input) || !ppc_is_elf_file (output))
    return true;
  if (!_oxel_check_byte_order_agrees (input, info))
    return false;
  if (!ppc_elf_merge_fp_attributes (input, info))
    return false;

  // The vector ABI: 1 generic, 2 AltiVec, 3 SPE.
  bool vector_clash = false;
  elf_attribute &in_vector = gnu_attribute (input, Tag_GNU_Power_ABI_Vector);
  elf_attribute &out_vector = gnu_attribute (output, Tag_GNU_Power_ABI_Vector);
  if (in_vector.value != out_vector.value)
    {
      unsigned i = in_vector.value & 3, o = out_vector.value & 3;
      // Generic code may join AltiVec or SPE code without a word.
      if (i == 0 || (i == 1 && o != 0))
        ;
      else if (o == 0 || o == 1)
        {
          out_vector.kind = attribute_int;
          out_vector.value = i;
          last.vector_file = input;
        }
      else if (o < i)
        {
          _oxel_report_error ("%pB uses AltiVec vector ABI, %pB uses SPE vector ABI",
                              or_output (last.vector_file, info), input);
          out_vector.kind = attribute_int | attribute_error;
          vector_clash = true;
        }
      else if (i < o)
        {
          _oxel_report_error ("%pB uses AltiVec vector ABI, %pB uses SPE vector ABI", input,
                              or_output (last.vector_file, info));
          out_vector.kind = attribute_int | attribute_error;
          vector_clash = true;
        }
    }

  // Small structures returned in r3/r4 (1) or in memory (2).
  elf_attribute &in_struct = gnu_attribute (input, Tag_GNU_Power_ABI_Struct_Return);
  elf_attribute &out_struct = gnu_attribute (output, Tag_GNU_Power_ABI_Struct_Return);
  if (in_struct.value != out_struct.value)
    {
      unsigned i = in_struct.value & 3, o = out_struct.value & 3;
      if (i == 1 || i == 2)
        {
          bool clash = false;
          if (o == 0)
            {
              out_struct.kind = attribute_int;
              out_struct.value = i;
              last.struct_return_file = input;
            }
          else if (o < i)
            {
              _oxel_report_error ("%pB uses r3/r4 for small structure returns, %pB uses memory",
                                  or_output (last.struct_return_file, info), input);
              clash = true;
            }
          else if (i < o)
            {
              _oxel_report_error ("%pB uses r3/r4 for small structure returns, %pB uses memory", input,
                                  or_output (last.struct_return_file, info));
              clash = true;
            }
          if (clash)
            {
              out_struct.kind = attribute_int | attribute_error;
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
        }
    }

  if (vector_clash)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (!_oxel_elf_check_attr_compatibility (input, info))
    return false;

  // A shared library's e_flags say nothing about the output.
  if (is_shared_library (input))
    return true;

  Elf_Internal_FileHeader &out_header = oxel_elf_object_data (output)->file_header;
  uint64_t new_flags = oxel_elf_object_data (input)->file_header.e_flags;
  uint64_t old_flags = out_header.e_flags;
  if (!flags_initialised (output))
    {
      mark_flags_initialised (output);
      out_header.e_flags = new_flags;
      return true;
    }
  if (new_flags == old_flags)
    return true;

  bool error = false;
  constexpr uint64_t relocatable_bits = EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB;
  if ((new_flags & EF_PPC_RELOCATABLE) != 0 && (old_flags & relocatable_bits) == 0)
    {
      _oxel_report_error ("%pB: compiled with -mrelocatable and linked with modules compiled normally", input);
      error = true;
    }
  else if ((new_flags & relocatable_bits) == 0 && (old_flags & EF_PPC_RELOCATABLE) != 0)
    {
      _oxel_report_error ("%pB: compiled normally and linked with modules compiled with -mrelocatable", input);
      error = true;
    }

  // -mrelocatable-lib only when every input is; -mrelocatable when the
  // inputs mix the two.
  if ((new_flags & EF_PPC_RELOCATABLE_LIB) == 0)
    out_header.e_flags &= ~EF_PPC_RELOCATABLE_LIB;
  if ((out_header.e_flags & EF_PPC_RELOCATABLE_LIB) == 0 && (new_flags & relocatable_bits) != 0
      && (old_flags & relocatable_bits) != 0)
    out_header.e_flags |= EF_PPC_RELOCATABLE;
  out_header.e_flags |= new_flags & EF_PPC_EMB;

  constexpr uint64_t other_bits = ~(relocatable_bits | EF_PPC_EMB) & 0xffffffff;
  if ((new_flags & other_bits) != (old_flags & other_bits))
    {
      _oxel_report_error ("%pB: uses different e_flags (%#x) fields than previous modules (%#x)", input,
                          (unsigned) (new_flags & other_bits), (unsigned) (old_flags & other_bits));
      error = true;
    }
  if (error)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  return true;
}

bool
ppc_elf_store_private_flags (oxel *file, flagword flags)
{
  Elf_Internal_FileHeader &header = oxel_elf_object_data (file)->file_header;
  if (flags_initialised (file) && header.e_flags != flags)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  header.e_flags = flags;
  mark_flags_initialised (file);
  return true;
}

// ---------------------------------------------------------------------------
// Segments: a PT_LOAD segment may not hold both VLE and classic code, since
// its PF_PPC_VLE flag tells the loader which encoding the code uses.

bool
ppc_elf_split_vle_segments (oxel *output, oxel_link_info *)
{
  elf_output_data *out = oxel_elf_object_data (output)->output;
  if (out == nullptr)
    return true;
  auto vle = [] (const asection *s) {
    return s->format_data != nullptr && (oxel_elf_section_data (s)->this_hdr.sh_flags & SHF_PPC_VLE) != 0;
  };
  for (elf_segment_entry *m = out->segment_map; m != nullptr; m = m->next)
    {
      if (m->p_type != PT_LOAD || m->nsections == 0)
        continue;

      // The flags of the sections up to the first code section.
      uint32_t flags = PF_R;
      uint32_t j = 0;
      for (; j < m->nsections; j++)
        {
          const asection *s = m->sections[j];
          if ((s->flags & READONLY) == 0)
            flags |= PF_W;
          if ((s->flags & CODE) != 0)
            {
              flags |= PF_X;
              if (vle (s))
                flags |= PF_PPC_VLE;
              break;
            }
        }
      // Then up to the first code section of the other encoding.
      if (j != m->nsections)
        while (++j != m->nsections)
          {
            const asection *s = m->sections[j];
            uint32_t more = PF_R;
            if ((s->flags & READONLY) == 0)
              more |= PF_W;
            if ((s->flags & CODE) != 0)
              {
                more |= PF_X;
                if (vle (s))
                  more |= PF_PPC_VLE;
                if (((more ^ flags) & PF_PPC_VLE) != 0)
                  break;
              }
            flags |= more;
          }
      if (j != m->nsections || !m->flags_given)
        {
          m->flags_given = 1;
          m->p_flags = flags;
        }
      if (j == m->nsections)
        continue;

      // Sections before J stay; the others move into a new segment after
      // this one, where the scan goes on.
      uint32_t moved = m->nsections - j;
      auto *n = static_cast<elf_segment_entry *> (oxel_arena_zalloc (output, elf_segment_entry_bytes (moved)));
      if (n == nullptr)
        return false;
      n->p_type = PT_LOAD;
      n->nsections = moved;
      memcpy (n->sections, m->sections + j, moved * sizeof (asection *));
      m->nsections = j;
      m->size_given = 0;
      n->next = m->next;
      m->next = n;
    }
  return true;
}

// ---------------------------------------------------------------------------
// APU information: the output's ".PPC.EMB.apuinfo" lists every distinct word
// of the inputs' notes, newest first.

namespace
{
struct apuinfo_state
{
  bool collected;
  uint32_t *words;              // in order of first sighting
  size_t count;
  size_t room;
};
apuinfo_state apuinfo;

void
apuinfo_clear ()
{
  free (apuinfo.words);
  apuinfo = {};
}

void
apuinfo_add (uint32_t word)
{
  for (size_t i = 0; i < apuinfo.count; i++)
    if (apuinfo.words[i] == word)
      return;
  if (apuinfo.count == apuinfo.room)
    {
      size_t room = apuinfo.room == 0 ? 8 : apuinfo.room * 2;
      auto *grown = static_cast<uint32_t *> (realloc (apuinfo.words, room * sizeof (uint32_t)));
      if (grown == nullptr)
        return;
      apuinfo.words = grown;
      apuinfo.room = room;
    }
  apuinfo.words[apuinfo.count++] = word;
}

// The note of FILE whose bytes are BUFFER: whether it is a well-formed
// APUinfo note of SIZE bytes.
bool
apuinfo_note_valid (oxel *file, const oxel_byte *buffer, oxel_size_type size)
{
  return file->vector->data_get32 (buffer) == sizeof PPC_APUINFO_LABEL
         && file->vector->data_get32 (buffer + 8) == PPC_APUINFO_NOTE_TYPE
         && memcmp (buffer + 12, PPC_APUINFO_LABEL, sizeof PPC_APUINFO_LABEL) == 0
         && file->vector->data_get32 (buffer + 4) + (uint64_t) PPC_APUINFO_HEADER_SIZE == size;
}
}

void
ppc_elf_apuinfo_collect (oxel *output, oxel_link_info *info)
{
  if (info == nullptr)
    return;
  apuinfo_clear ();

  const char *message = nullptr;
  oxel *culprit = nullptr;
  oxel_byte *buffer = nullptr;
  oxel_size_type buffer_size = 0;
  for (oxel *input = info->first_input; input != nullptr && message == nullptr; input = input->link_next)
    {
      asection *s = oxel_lookup_section (input, PPC_APUINFO_SECTION_NAME);
      if (s == nullptr)
        continue;
      culprit = input;
      oxel_size_type size = s->size;
      // A size its file cannot hold is damage too, found before the buffer
      // is made for it.
      if (size < PPC_APUINFO_HEADER_SIZE || _oxel_section_size_implausible (input, s))
        {
          message = "corrupt %s section in %pB";
          break;
        }
      apuinfo.collected = true;
      if (size > buffer_size)
        {
          free (buffer);
          buffer_size = 0;
          buffer = static_cast<oxel_byte *> (malloc (size));
          if (buffer == nullptr)
            return;
          buffer_size = size;
        }
      if (oxel_file_seek (input, s->filepos, SEEK_SET) != 0
          || oxel_file_read (buffer, size, input) != (file_ptr) size)
        {
          message = "unable to read in %s section from %pB";
          break;
        }
      if (!apuinfo_note_valid (input, buffer, size))
        {
          message = "corrupt %s section in %pB";
          break;
        }
      for (oxel_size_type at = PPC_APUINFO_HEADER_SIZE; at + 4 <= size; at += 4)
        apuinfo_add ((uint32_t) input->vector->data_get32 (buffer + at));
    }
  free (buffer);

  if (message == nullptr && apuinfo.collected)
    if (asection *s = oxel_lookup_section (output, PPC_APUINFO_SECTION_NAME))
      if (!oxel_assign_section_size (s, PPC_APUINFO_HEADER_SIZE + 4 * (oxel_size_type) apuinfo.count))
        {
          culprit = output;
          message = "warning: unable to set size of %s section in %pB";
        }
  if (message != nullptr)
    _oxel_report_error (message, PPC_APUINFO_SECTION_NAME, culprit);
}

bool
ppc_elf_apuinfo_written (oxel *, oxel_link_info *, asection *section, oxel_byte *)
{
  return apuinfo.collected && strcmp (section->name, PPC_APUINFO_SECTION_NAME) == 0;
}

void
ppc_elf_apuinfo_write (oxel *output)
{
  asection *s = oxel_lookup_section (output, PPC_APUINFO_SECTION_NAME);
  if (s == nullptr || !apuinfo.collected || s->size < PPC_APUINFO_HEADER_SIZE)
    {
      apuinfo_clear ();
      return;
    }
  oxel_size_type length = PPC_APUINFO_HEADER_SIZE + 4 * (oxel_size_type) apuinfo.count;
  auto *buffer = static_cast<oxel_byte *> (malloc (length));
  if (buffer == nullptr)
    {
      _oxel_report_error ("failed to allocate space for new APUinfo section");
      apuinfo_clear ();
      return;
    }
  output->vector->data_put32 (sizeof PPC_APUINFO_LABEL, buffer);
  output->vector->data_put32 (4 * (uint64_t) apuinfo.count, buffer + 4);
  output->vector->data_put32 (PPC_APUINFO_NOTE_TYPE, buffer + 8);
  memcpy (buffer + 12, PPC_APUINFO_LABEL, sizeof PPC_APUINFO_LABEL);
  oxel_byte *at = buffer + PPC_APUINFO_HEADER_SIZE;
  for (size_t i = apuinfo.count; i-- > 0; at += 4)
    output->vector->data_put32 (apuinfo.words[i], at);

  if (length != s->size)
    _oxel_report_error ("failed to compute new APUinfo section");
  if (!oxel_write_section_contents (output, s, buffer, 0, length))
    _oxel_report_error ("failed to install new APUinfo section");
  free (buffer);
  apuinfo_clear ();
}

bool
ppc_elf_final_write (oxel *output)
{
  ppc_elf_apuinfo_write (output);
  return _oxel_elf_final_osabi_check (output);
}
