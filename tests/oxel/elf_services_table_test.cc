// The ELF layer as the core reaches it: class widths and address printing,
// GP values, alternative machine codes, page sizes of the back-end records,
// group names of "%pA", and files read back from a process image.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "elf/backend.h"
#include "ppc-test-support.h"

namespace
{
const std::string sections_dir = std::string (FIXTURE_DIR) + "/elf/sections/";

// The file prog-be64 as the process it runs in holds it: each loadable
// segment's pages at its address (its file offset plus a multiple of the
// 64 KiB page), the file header at 0x10000000.
std::string image_bytes;

struct mapped_segment
{
  oxel_vma address;
  uint64_t offset;
};
const mapped_segment segments[] = {
  {0x10000000, 0}, {0x100102e4, 0x2e4}, {0x100203bc, 0x3bc}, {0x100303c8, 0x3c8},
};

int
read_image (oxel_vma address, oxel_byte *buffer, oxel_size_type count)
{
  const mapped_segment *in = nullptr;
  for (const mapped_segment &m : segments)
    if (m.address <= address)
      in = &m;
  if (in == nullptr)
    return EFAULT;
  uint64_t offset = address - in->address + in->offset;
  if (offset > image_bytes.size () || count > image_bytes.size () - offset)
    return EFAULT;
  memcpy (buffer, image_bytes.data () + offset, count);
  return 0;
}
}

// 64-bit PowerPC objects answer 64 and print 16-digit addresses; 32-bit
// ones answer 32 and print 8 digits. GP size and value are kept per file.
TEST (oxel_elf_services_table, class_width_and_gp_of_powerpc_objects)
{
  struct row
  {
    const char *fixture;
    int bits;
    const char *printed;
    unsigned primary, alternative, second;
  };
  const row rows[] = {
    {"code-powerpc64-unknown-freebsd14.4.o", 64, "000000123456789a", EM_PPC64, 0, 0},
    // Read through the generic little-endian record, which names no machine.
    {"code-powerpc64le-linux-gnu.o", 64, "000000123456789a", EM_NONE, 0, 0},
    {"code-powerpc-unknown-freebsd14.4.o", 32, "3456789a", EM_PPC, 0x9025, EM_PPC_OLD},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.fixture);
      ppc_opened f (w.fixture);
      ASSERT_TRUE (f.recognised ()) << oxel_error_text (oxel_last_error ());
      oxel *file = f.get ();
      EXPECT_EQ (oxel_arch_size_of (file), w.bits);
      EXPECT_EQ (oxel_sign_extends_vma (file), 0);
      char buffer[32];
      oxel_vma_hex_sprint (file, buffer, 0x123456789aULL);
      EXPECT_STREQ (buffer, w.printed);

      EXPECT_EQ (oxel_read_gp_size (file), 0u);
      EXPECT_EQ (_oxel_read_gp_value (file), 0u);
      oxel_store_gp_size (file, 8);
      _oxel_set_gp_value (file, 0x18000);
      EXPECT_EQ (oxel_read_gp_size (file), 8u);
      EXPECT_EQ (_oxel_read_gp_value (file), 0x18000u);
      EXPECT_EQ (f.elf ()->gp_size, 8u);
      EXPECT_EQ (f.elf ()->gp, 0x18000u);

      // Choice 0 writes the primary code, 1 and 2 the alternatives the
      // record has; an absent alternative or another choice changes nothing.
      f.elf ()->file_header.e_machine = 0xffff;
      EXPECT_TRUE (oxel_use_alternate_machine_code (file, 0));
      EXPECT_EQ (f.elf ()->file_header.e_machine, w.primary);
      EXPECT_EQ (oxel_use_alternate_machine_code (file, 1), w.alternative != 0);
      EXPECT_EQ (f.elf ()->file_header.e_machine, w.alternative != 0 ? w.alternative : w.primary);
      EXPECT_EQ (oxel_use_alternate_machine_code (file, 2), w.second != 0);
      unsigned last = w.second != 0 ? w.second : w.alternative != 0 ? w.alternative : w.primary;
      EXPECT_EQ (f.elf ()->file_header.e_machine, last);
      EXPECT_FALSE (oxel_use_alternate_machine_code (file, 3));
      EXPECT_FALSE (oxel_use_alternate_machine_code (file, -1));
      EXPECT_EQ (f.elf ()->file_header.e_machine, last);
    }
}

// Page sizes by vector name come from the back-end record of the vector.
TEST (oxel_elf_services_table, page_sizes_of_the_backend_record)
{
  for (const char *fixture : {"code-powerpc64-unknown-freebsd14.4.o", "code-powerpc-unknown-freebsd14.4.o"})
    {
      SCOPED_TRACE (fixture);
      ppc_opened f (fixture);
      ASSERT_TRUE (f.recognised ());
      const char *name = f.get ()->vector->name;
      const elf_backend_data *record = get_elf_backend_data (f.get ());
      EXPECT_EQ (oxel_target_max_page_size (name), record->max_page_size);
      EXPECT_EQ (oxel_target_common_page_size (name), record->common_page_size);
      EXPECT_EQ (oxel_target_max_page_size (name), 0x10000u);
      EXPECT_EQ (oxel_target_common_page_size (name), 0x1000u);
    }
  EXPECT_EQ (oxel_target_max_page_size ("srec"), 0u);
  EXPECT_EQ (oxel_target_common_page_size ("srec"), 0u);
}

// A member of a COMDAT group is named with its group's signature; the group
// section itself and sections outside groups by their own name.
TEST (oxel_elf_services_table, group_member_names_in_messages)
{
  for (const char *fixture : {"comdat-be64.o", "comdat-be32.o"})
    {
      SCOPED_TRACE (fixture);
      ppc_opened f (sections_dir + fixture);
      ASSERT_TRUE (f.recognised ());
      oxel *file = f.get ();
      asection *member = oxel_lookup_section (file, ".text._Z5twicei");
      ASSERT_NE (member, nullptr);
      EXPECT_EQ (oxel_format ("%pB(%pA)", file, member),
                 sections_dir + fixture + "(.text._Z5twicei[_Z5twicei])");
      asection *group = oxel_elf_section_data (member)->group_section;
      ASSERT_NE (group, nullptr);
      EXPECT_EQ (oxel_format ("%pA", group), ".group");
      asection *text = oxel_lookup_section (file, ".text");
      ASSERT_NE (text, nullptr);
      EXPECT_EQ (oxel_format ("%pA", text), ".text");
    }
}

// An executable read back through a memory-read callback: its headers come
// from the process's memory; a refused read gives no file, and a template of
// another flavour is refused.
TEST (oxel_elf_services_table, file_from_a_process_image)
{
  image_bytes = read_file (sections_dir + "prog-be64");
  ppc_opened templ (sections_dir + "prog-be64");
  ASSERT_TRUE (templ.recognised ());
  oxel_vma load_base = 1;
  oxel *image
    = oxel_elf_from_target_memory (templ.get (), 0x10000000, image_bytes.size (), &load_base, read_image);
  ASSERT_NE (image, nullptr) << oxel_error_text (oxel_last_error ());
  EXPECT_EQ (load_base, 0u);
  EXPECT_EQ (image->vector, templ.get ()->vector);
  ASSERT_TRUE (oxel_probe_format (image, OXEL_KIND_OBJECT)) << oxel_error_text (oxel_last_error ());
  EXPECT_EQ (oxel_arch_size_of (image), 64);
  // The last segment ends in zeroed memory, so the section headers past
  // it are not part of the image and the header no longer names them.
  const elf_object_data *data = oxel_elf_object_data (image);
  EXPECT_EQ (data->file_header.e_entry, 0x100102e4u);
  EXPECT_EQ (data->file_header.e_phnum, 9u);
  EXPECT_EQ (data->file_header.e_shnum, 0u);
  EXPECT_EQ (data->file_header.e_shoff, 0u);
  EXPECT_EQ (image->section_count, 0u);
  oxel_close_without_writing (image);

  // A read the process refuses fails the whole image with its errno.
  image_bytes.resize (0x300);
  EXPECT_EQ (oxel_elf_from_target_memory (templ.get (), 0x10000000, 0x1000, &load_base, read_image), nullptr);

  oxel *other = _oxel_make_file_record ();
  other->vector = &oxel_srec_vec;
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (oxel_elf_from_target_memory (other, 0, 64, &load_base, read_image), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  oxel_close_without_writing (other);
}

// A program header the linker script asks for joins the output's segment
// map after those asked for before it.
TEST (oxel_elf_services_table, requested_program_headers_join_the_segment_map)
{
  ppc_link_output out ("elf64-powerpc-freebsd");
  ASSERT_NE (out.get (), nullptr) << oxel_error_text (oxel_last_error ());
  oxel *file = out.get ();
  asection *text = oxel_add_section (file, ".text");
  ASSERT_NE (text, nullptr);
  ASSERT_NE (oxel_elf_object_data (file)->output, nullptr);
  EXPECT_TRUE (oxel_record_phdr (file, PT_PHDR, false, 0, false, 0, false, true, 0, nullptr));
  EXPECT_TRUE (oxel_record_phdr (file, PT_LOAD, true, 5, true, 0x10000, true, true, 1, &text));
  const elf_segment_entry *m = oxel_elf_object_data (file)->output->segment_map;
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (m->p_type, (unsigned long) PT_PHDR);
  EXPECT_FALSE (m->flags_given);
  EXPECT_TRUE (m->has_phdrs);
  EXPECT_EQ (m->nsections, 0u);
  m = m->next;
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (m->p_type, (unsigned long) PT_LOAD);
  EXPECT_TRUE (m->flags_given);
  EXPECT_EQ (m->p_flags, 5u);
  EXPECT_TRUE (m->paddr_given);
  EXPECT_EQ (m->p_paddr, 0x10000u);
  EXPECT_TRUE (m->has_file_header);
  ASSERT_EQ (m->nsections, 1u);
  EXPECT_EQ (m->sections[0], text);
  EXPECT_EQ (m->next, nullptr);
}
