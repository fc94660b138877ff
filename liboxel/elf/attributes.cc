// Object attributes: small tagged values that record ABI choices in an
// object file (for PowerPC the floating-point, vector and struct-return
// conventions), per vendor: 0 the processor's own, 1 "gnu". They are read
// from the SHT_GNU_ATTRIBUTES section into the file's ELF data, where a
// back end's link merge compares them; the assembler stores them, the
// copier carries them over, and the section of an output is sized and
// written from them.
//
// The section: a format byte 'A', then per vendor a subsection (4-byte
// length, vendor name, NUL) holding sub-subsections (ULEB128 tag, 4-byte
// length from the tag on) of which tag 1, "the whole file", lists
// attributes: a ULEB128 tag, then an integer (ULEB128) and/or a
// NUL-terminated string as the tag's kind says.
#include "elf/backend.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The tag both vendors use to mark contents only one toolchain can handle.
constexpr unsigned Tag_compatibility = 32;
constexpr unsigned file_attributes_tag = 1;
constexpr const char gnu_vendor[] = "gnu";

bool
is_elf_file (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}

const char *
text_of (const elf_attribute &a)
{
  return a.string != nullptr ? a.string : "";
}

// The slot of a tag, with the tag's kind set: the array for tags up to 76,
// else a new node of the sorted list, after every node whose tag is not
// larger. The kind comes first, as it stops the program for a vendor that
// has no storage.
elf_attribute *
slot_for (oxel *file, unsigned vendor, unsigned tag)
{
  int kind = _oxel_elf_obj_attrs_arg_type (file, vendor, tag);
  elf_object_data *data = oxel_elf_object_data (file);
  if (tag < ELF_KNOWN_ATTRIBUTES)
    {
      data->known_attributes[vendor][tag].kind = kind;
      return &data->known_attributes[vendor][tag];
    }
  auto *node = static_cast<elf_attribute_list *> (oxel_arena_zalloc (file, sizeof (elf_attribute_list)));
  if (node == nullptr)
    return nullptr;
  node->tag = tag;
  node->attribute.kind = kind;
  elf_attribute_list **link = &data->other_attributes[vendor];
  while (*link != nullptr && (*link)->tag <= tag)
    link = &(*link)->next;
  node->next = *link;
  *link = node;
  return &node->attribute;
}

// A copy of the string at TEXT, up to END when given, on the file's arena.
char *
copy_string (oxel *file, const char *text, const char *end)
{
  size_t length = end != nullptr ? strnlen (text, (size_t) (end - text)) : strlen (text);
  auto *copy = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Whether an attribute goes into the section at all.
bool
is_written (const elf_attribute &a)
{
  if ((a.kind & 8) != 0)
    return false;
  return ((a.kind & 1) != 0 && a.value != 0) || ((a.kind & 2) != 0 && a.string != nullptr && a.string[0] != '\0')
         || (a.kind & 4) != 0;
}

size_t
uleb128_size (uint64_t value)
{
  size_t size = 1;
  while ((value >>= 7) != 0)
    size++;
  return size;
}

oxel_byte *
put_uleb128 (oxel_byte *p, uint64_t value)
{
  do
    {
      oxel_byte byte = value & 0x7f;
      value >>= 7;
      *p++ = value != 0 ? (byte | 0x80) : byte;
    }
  while (value != 0);
  return p;
}

// The vendor's name in the section, or null when the vendor is not written
// (the processor vendor of a back end that names none).
const char *
vendor_name (oxel *file, unsigned vendor)
{
  return vendor == 0 ? get_elf_backend_data (file)->attr_vendor : gnu_vendor;
}

// The bytes of a vendor's written attributes, without the subsection head.
size_t
vendor_attributes_size (oxel *file, unsigned vendor)
{
  const elf_object_data *data = oxel_elf_object_data (file);
  size_t size = 0;
  for (unsigned tag = 2; tag < ELF_KNOWN_ATTRIBUTES; tag++)
    size += oxel_elf_attr_entry_size (tag, &data->known_attributes[vendor][tag]);
  for (const elf_attribute_list *node = data->other_attributes[vendor]; node != nullptr; node = node->next)
    size += oxel_elf_attr_entry_size (node->tag, &node->attribute);
  return size;
}

// A vendor's whole subsection: length word, name and NUL, the file tag
// byte and its length word, then the attributes; 0 when nothing is written.
size_t
vendor_section_size (oxel *file, unsigned vendor)
{
  const char *name = vendor_name (file, vendor);
  if (name == nullptr)
    return 0;
  size_t size = vendor_attributes_size (file, vendor);
  return size != 0 ? size + strlen (name) + 10 : 0;
}

oxel_byte *
write_vendor_section (oxel *file, unsigned vendor, oxel_byte *p)
{
  size_t size = vendor_section_size (file, vendor);
  if (size == 0)
    return p;
  const char *name = vendor_name (file, vendor);
  size_t name_size = strlen (name) + 1;
  file->vector->data_put32 (size, p);
  memcpy (p + 4, name, name_size);
  p += 4 + name_size;
  *p++ = file_attributes_tag;
  file->vector->data_put32 (size - 4 - name_size, p);
  p += 4;

  const elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  for (unsigned position = 2; position < ELF_KNOWN_ATTRIBUTES; position++)
    {
      unsigned tag = record->attr_order != nullptr ? record->attr_order (position) : position;
      if (tag >= ELF_KNOWN_ATTRIBUTES)
        OXEL_ABORT ();
      p = oxel_elf_attr_write_entry (p, tag, &data->known_attributes[vendor][tag]);
    }
  for (const elf_attribute_list *node = data->other_attributes[vendor]; node != nullptr; node = node->next)
    p = oxel_elf_attr_write_entry (p, node->tag, &node->attribute);
  return p;
}
}

int
_oxel_elf_obj_attrs_arg_type (oxel *file, unsigned vendor, unsigned tag)
{
  if (vendor == 1)
    return tag == Tag_compatibility ? 3 : (tag & 1) != 0 ? 2 : 1;
  if (vendor == 0)
    {
      const elf_backend_data *record = get_elf_backend_data (file);
      return record->attr_arg_kind != nullptr ? record->attr_arg_kind (tag) : 0;
    }
  OXEL_ABORT ();
}

uint32_t
oxel_elf_attr_fetch_int (oxel *file, unsigned vendor, unsigned tag)
{
  const elf_object_data *data = oxel_elf_object_data (file);
  if (vendor >= ELF_ATTRIBUTE_VENDORS)
    OXEL_ABORT ();
  if (tag < ELF_KNOWN_ATTRIBUTES)
    return data->known_attributes[vendor][tag].value;
  for (const elf_attribute_list *node = data->other_attributes[vendor]; node != nullptr && node->tag <= tag;
       node = node->next)
    if (node->tag == tag)
      return node->attribute.value;
  return 0;
}

elf_attribute *
oxel_elf_attr_store_int (oxel *file, unsigned vendor, unsigned tag, uint32_t value)
{
  elf_attribute *a = slot_for (file, vendor, tag);
  if (a == nullptr)
    return nullptr;
  a->value = value;
  return a;
}

elf_attribute *
oxel_elf_attr_store_int_string_bounded (oxel *file, unsigned vendor, unsigned tag, uint32_t value,
                                        const char *text, const char *end)
{
  elf_attribute *a = slot_for (file, vendor, tag);
  if (a == nullptr)
    return nullptr;
  a->value = value;
  a->string = copy_string (file, text, end);
  return a->string != nullptr ? a : nullptr;
}

elf_attribute *
oxel_elf_attr_store_string_bounded (oxel *file, unsigned vendor, unsigned tag, const char *text, const char *end)
{
  elf_attribute *a = slot_for (file, vendor, tag);
  if (a == nullptr)
    return nullptr;
  a->string = copy_string (file, text, end);
  return a->string != nullptr ? a : nullptr;
}

elf_attribute *
oxel_elf_attr_store_string (oxel *file, unsigned vendor, unsigned tag, const char *text)
{
  return oxel_elf_attr_store_string_bounded (file, vendor, tag, text, nullptr);
}

elf_attribute *
oxel_elf_attr_store_int_string (oxel *file, unsigned vendor, unsigned tag, uint32_t value, const char *text)
{
  return oxel_elf_attr_store_int_string_bounded (file, vendor, tag, value, text, nullptr);
}

void
_oxel_elf_parse_attributes (oxel *file, Elf_Internal_Shdr *header)
{
  asection *section = header->section;
  if (header->sh_size == 0 || section == nullptr)
    return;
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound != 0 && bound < header->sh_size)
    {
      _oxel_report_error ("%pB: error: attribute section '%pA' too big: %#llx", file, section,
                          (unsigned long long) header->sh_size);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return;
    }
  oxel_byte *contents = nullptr;
  if (!oxel_malloc_and_get_section (file, section, &contents))
    {
      free (contents);
      return;
    }

  const elf_backend_data *record = get_elf_backend_data (file);
  const oxel_byte *end = contents + section->size;
  const oxel_byte *p = contents;
  if (section->size == 0 || *p++ != 'A')
    {
      free (contents);
      return;
    }
  while (end - p > 3)
    {
      uint64_t length = file->vector->data_get32 (p);
      if (length == 0)
        break;
      if (length > (uint64_t) (end - p))
        length = (uint64_t) (end - p);
      if (length < 5)
        {
          _oxel_report_error ("%pB: error: attribute section length too small: %ld", file, (long) length);
          break;
        }
      const oxel_byte *subsection_end = p + length;
      const char *vendor_name = reinterpret_cast<const char *> (p + 4);
      size_t name_size = strnlen (vendor_name, length - 4) + 1;
      // The name and its NUL must leave room for at least one more byte.
      if (name_size >= length - 4)
        break;
      unsigned vendor;
      if (record->attr_vendor != nullptr && strcmp (vendor_name, record->attr_vendor) == 0)
        vendor = 0;
      else if (strcmp (vendor_name, gnu_vendor) == 0)
        vendor = 1;
      else
        {
          p = subsection_end;
          continue;
        }

      p += 4 + name_size;
      while (p < subsection_end)
        {
          const oxel_byte *tag_start = p;
          uint64_t tag = _oxel_read_leb128_bounded (file, &p, false, end);
          if (end - p < 4)
            {
              p = end;
              break;
            }
          uint64_t sub_length = file->vector->data_get32 (p);
          p += 4;
          uint64_t left = (uint64_t) (subsection_end - tag_start);
          if (sub_length > left)
            sub_length = left;
          if (sub_length < (uint64_t) (p - tag_start))
            break;
          const oxel_byte *sub_end = tag_start + sub_length;
          if (tag == file_attributes_tag)
            while (p < sub_end)
              {
                unsigned attribute = (unsigned) _oxel_read_leb128_bounded (file, &p, false, sub_end);
                int kind = _oxel_elf_obj_attrs_arg_type (file, vendor, attribute);
                elf_attribute *stored;
                if ((kind & 2) != 0)
                  {
                    uint32_t value = 0;
                    if ((kind & 1) != 0)
                      value = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, sub_end);
                    const char *text = reinterpret_cast<const char *> (p);
                    const char *text_end = reinterpret_cast<const char *> (sub_end);
                    stored = (kind & 1) != 0
                               ? oxel_elf_attr_store_int_string_bounded (file, vendor, attribute, value, text, text_end)
                               : oxel_elf_attr_store_string_bounded (file, vendor, attribute, text, text_end);
                    size_t skip = strnlen (text, (size_t) (text_end - text));
                    p += skip < (size_t) (sub_end - p) ? skip + 1 : skip;
                  }
                else if ((kind & 1) != 0)
                  stored = oxel_elf_attr_store_int (file, vendor, attribute,
                                                    (uint32_t) _oxel_read_leb128_bounded (file, &p, false, sub_end));
                else
                  OXEL_ABORT ();
                if (stored == nullptr)
                  oxel_print_last_error ("error adding attribute");
              }
          p = sub_end;
          if (sub_length == left)
            break;
        }
    }
  free (contents);
}

bool
_oxel_elf_check_attr_compatibility (oxel *input, oxel_link_info *info)
{
  const elf_object_data *in = oxel_elf_object_data (input);
  const elf_object_data *out = oxel_elf_object_data (info->output_file);
  for (unsigned vendor = 0; vendor < ELF_ATTRIBUTE_VENDORS; vendor++)
    {
      const elf_attribute &i = in->known_attributes[vendor][Tag_compatibility];
      const elf_attribute &o = out->known_attributes[vendor][Tag_compatibility];
      if (i.value != 0 && strcmp (text_of (i), gnu_vendor) != 0)
        {
          _oxel_report_error ("error: %pB: object has vendor-specific contents that must be processed by the "
                              "'%s' toolchain",
                              input, text_of (i));
          return false;
        }
      if (i.value != o.value || (i.value != 0 && strcmp (text_of (i), text_of (o)) != 0))
        {
          _oxel_report_error ("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'", input,
                              (int) i.value, text_of (i), (int) o.value, text_of (o));
          return false;
        }
    }
  return true;
}

void
_oxel_elf_copy_obj_attributes (oxel *input, oxel *output)
{
  if (!is_elf_file (input) || !is_elf_file (output))
    return;
  const elf_object_data *in = oxel_elf_object_data (input);
  elf_object_data *out = oxel_elf_object_data (output);
  for (unsigned vendor = 0; vendor < ELF_ATTRIBUTE_VENDORS; vendor++)
    {
      for (unsigned tag = 2; tag < ELF_KNOWN_ATTRIBUTES; tag++)
        {
          const elf_attribute &i = in->known_attributes[vendor][tag];
          elf_attribute &o = out->known_attributes[vendor][tag];
          o.kind = i.kind;
          o.value = i.value;
          if (i.string != nullptr && i.string[0] != '\0')
            {
              o.string = copy_string (output, i.string, nullptr);
              if (o.string == nullptr)
                oxel_print_last_error ("error adding attribute");
            }
        }
      for (const elf_attribute_list *node = in->other_attributes[vendor]; node != nullptr; node = node->next)
        {
          const elf_attribute &a = node->attribute;
          elf_attribute *stored;
          if ((a.kind & 3) == 1)
            stored = oxel_elf_attr_store_int (output, vendor, node->tag, a.value);
          else if ((a.kind & 2) != 0)
            stored = (a.kind & 1) != 0
                       ? oxel_elf_attr_store_int_string (output, vendor, node->tag, a.value, text_of (a))
                       : oxel_elf_attr_store_string (output, vendor, node->tag, text_of (a));
          else
            OXEL_ABORT ();
          if (stored == nullptr)
            oxel_print_last_error ("error adding attribute");
        }
    }
}

oxel_size_type
oxel_elf_attr_entry_size (unsigned tag, const elf_attribute *attribute)
{
  if (!is_written (*attribute))
    return 0;
  oxel_size_type size = uleb128_size (tag);
  if ((attribute->kind & 1) != 0)
    size += uleb128_size (attribute->value);
  if ((attribute->kind & 2) != 0)
    size += strlen (text_of (*attribute)) + 1;
  return size;
}

oxel_byte *
oxel_elf_attr_write_entry (oxel_byte *buffer, unsigned tag, const elf_attribute *attribute)
{
  if (!is_written (*attribute))
    return buffer;
  buffer = put_uleb128 (buffer, tag);
  if ((attribute->kind & 1) != 0)
    buffer = put_uleb128 (buffer, attribute->value);
  if ((attribute->kind & 2) != 0)
    {
      size_t size = strlen (text_of (*attribute)) + 1;
      memcpy (buffer, text_of (*attribute), size);
      buffer += size;
    }
  return buffer;
}

oxel_size_type
oxel_elf_attributes_section_size (oxel *file)
{
  size_t size = 0;
  for (unsigned vendor = 0; vendor < ELF_ATTRIBUTE_VENDORS; vendor++)
    size += vendor_section_size (file, vendor);
  return size != 0 ? size + 1 : 0;
}

void
oxel_elf_set_obj_attr_contents (oxel *file, oxel_byte *buffer, oxel_size_type size)
{
  // The size is checked before anything is written, so that a caller's
  // wrong size stops the program without running over its buffer.
  size_t total = 1;
  for (unsigned vendor = 0; vendor < ELF_ATTRIBUTE_VENDORS; vendor++)
    total += vendor_section_size (file, vendor);
  if (total != size)
    OXEL_ABORT ();
  oxel_byte *p = buffer;
  *p++ = 'A';
  for (unsigned vendor = 0; vendor < ELF_ATTRIBUTE_VENDORS; vendor++)
    p = write_vendor_section (file, vendor, p);
  if ((size_t) (p - buffer) != size)
    OXEL_ABORT ();
}
