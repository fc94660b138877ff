/*
 * Checks the generic ELF back end by comparing its static tables with literal values and by
 * calling its default hooks. A test starts from a format vector or a file record carrying one, and
 * get_elf_backend_data leads from there to the back-end record, which in turn points at the size
 * table of its ELF class. The object data tests allocate the private record of a file being read,
 * written or made as a core, and check which of its parts exist. Files made here are closed
 * without writing, so no valid output is needed.
 */
#include <gtest/gtest.h>
#include <string>

#include "elf/backend.h"
#include "elflink/elf-link.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// Gives a file record with no file behind it. The vector alone is enough for get_elf_backend_data
// and the hooks; the caller must close the record.
oxel *
record_with (const oxel_format_vector *vector)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = vector;
  return file;
}
}

TEST (oxel_elf_backend, class_layouts)
{
  struct row
  {
    const elf_class_layout *layout;
    // The values are matched by position with the list built in the loop. In the first row 64, 56
    // and 64 are the file, program and section header sizes, and the last four are 64 address
    // bits, file alignment 2^3, class 2 and version 1.
    int values[14];
  } rows[] = {
    {&oxel_elf64_class_layout, {64, 56, 64, 16, 24, 24, 16, 13, 4, 1, 64, 3, 2, 1}},
    {&oxel_elf32_class_layout, {52, 32, 40, 8, 12, 16, 8, 13, 4, 1, 32, 2, 1, 1}},
  };
  for (const row &r : rows)
    {
      const elf_class_layout &l = *r.layout;
      // Collecting the fields as int lets one loop compare them and name the failing index. The
      // order must stay that of the values in the rows, or a right table would fail.
      int got[14] = {l.file_header_bytes, l.program_header_bytes, l.section_header_bytes, l.rel_bytes,
                     l.rela_bytes, l.symbol_bytes, l.dyn_bytes, l.note_header_bytes, l.hash_entry_bytes,
                     l.rels_per_external, l.address_bits, l.file_align_log2, l.elf_class, l.elf_version};
      for (int i = 0; i < 14; i++)
        EXPECT_EQ (got[i], r.values[i]) << "field " << i << " of class " << (int) l.elf_class;
    }
}

TEST (oxel_elf_backend, generic_records)
{
  for (const elf_backend_data *r : {&oxel_elf64_generic_backend, &oxel_elf32_generic_backend})
    {
      // The whole word is pinned, so a change to any default feature bit fails here even when none
      // of the accessor checks below looks at that bit.
      EXPECT_EQ (r->features, 0x01184038u);
      EXPECT_EQ (elf_plt_align_log2 (r), 2u);
      EXPECT_TRUE (elf_has_feature (r, ELF_FEATURE_NEW_SECTIONS_USE_RELA));
      EXPECT_FALSE (elf_has_feature (r, ELF_FEATURE_REL_SECTIONS_ALLOWED));
      EXPECT_EQ (r->arch, 0u);
      EXPECT_EQ (r->target_id, 44u);
      EXPECT_EQ (r->target_os, 0u);
      EXPECT_EQ (r->machine_code, 0);
      EXPECT_EQ (r->osabi, 0);
      EXPECT_EQ (r->max_page_size, 1u);
      EXPECT_EQ (r->min_page_size, 1u);
      EXPECT_EQ (r->common_page_size, 1u);
      EXPECT_EQ (r->load_align, 0u);
      EXPECT_EQ (r->dynamic_section_flags, 0x104103u);
      EXPECT_EQ (r->got_header_size, 0u);
      EXPECT_EQ (r->attr_section_type, 0x6ffffff5u);
      EXPECT_EQ (r->attr_vendor, nullptr);
      EXPECT_EQ (r->static_tls_alignment, 1u);
      EXPECT_EQ (r->stack_alignment, 16u);
      EXPECT_EQ (r->strtab_flags, 0u);
      EXPECT_EQ (r->named_sections, nullptr);
      EXPECT_FALSE (r->multi_eh_frame_ok);
      EXPECT_EQ (r->alt_machine_code_1, 0u);
      EXPECT_EQ (r->alt_machine_code_2, 0u);
    }
  // The loop expects the same values of both records, so it cannot tell them apart; the class
  // layout is where they must differ.
  EXPECT_EQ (oxel_elf64_generic_backend.s, &oxel_elf64_class_layout);
  EXPECT_EQ (oxel_elf32_generic_backend.s, &oxel_elf32_class_layout);
}

TEST (oxel_elf_backend, generic_vectors)
{
  struct row
  {
    const oxel_format_vector *vector;
    const char *name;
    oxel_byte_order order;
    // The twin has the same class and the opposite byte order. Both twins share one back-end
    // record, as that holds nothing that depends on byte order.
    const oxel_format_vector *twin;
    const elf_backend_data *record;
  } rows[] = {
    {&oxel_elf64_little_vec, "elf64-little", OXEL_ENDIAN_LITTLE, &oxel_elf64_big_vec, &oxel_elf64_generic_backend},
    {&oxel_elf64_big_vec, "elf64-big", OXEL_ENDIAN_BIG, &oxel_elf64_little_vec, &oxel_elf64_generic_backend},
    {&oxel_elf32_little_vec, "elf32-little", OXEL_ENDIAN_LITTLE, &oxel_elf32_big_vec, &oxel_elf32_generic_backend},
    {&oxel_elf32_big_vec, "elf32-big", OXEL_ENDIAN_BIG, &oxel_elf32_little_vec, &oxel_elf32_generic_backend},
  };
  for (int i = 0; i < 4; i++)
    {
      const row &r = rows[i];
      // The generic vectors must sit at positions 8 to 11 of the list in the order of these rows;
      // i = 2 expects elf32-little at 10. A vector added ahead of them shifts them and fails here.
      EXPECT_EQ (oxel_vector_list[8 + i], r.vector);
      EXPECT_EQ (_oxel_find_target (r.name), r.vector);
      EXPECT_STREQ (r.vector->name, r.name);
      EXPECT_EQ (r.vector->flavour, OXEL_FLAVOUR_ELF);
      EXPECT_EQ (r.vector->data_byte_order, r.order);
      EXPECT_EQ (r.vector->header_byte_order, r.order);
      EXPECT_EQ (r.vector->file_flags_mask, 0xcec1ffu);
      EXPECT_EQ (r.vector->section_flags_mask, 0x3c1a13fu);
      EXPECT_EQ (r.vector->member_name_pad, '/');
      EXPECT_EQ (r.vector->member_name_max, 15);
      EXPECT_EQ (r.vector->probe_rank, 2);
      EXPECT_EQ (r.vector->other_endian, r.twin);
      EXPECT_EQ (r.vector->howto_by_code, _oxel_default_howto_by_code);
      oxel *file = record_with (r.vector);
      EXPECT_EQ (get_elf_backend_data (file), r.record);
      oxel_close_without_writing (file);
    }
}

TEST (oxel_elf_backend, generic_relocations_get_the_placeholder)
{
  struct row
  {
    bool (*to_howto) (oxel *, arelent *, Elf_Internal_Rela *);
    const elf_backend_data *record;
  } rows[] = {
    {elf_generic_rela_to_howto, &oxel_elf64_generic_backend},
    {elf_generic_rel_to_howto, &oxel_elf64_generic_backend},
    {elf32_generic_rela_to_howto, &oxel_elf32_generic_backend},
    {elf32_generic_rel_to_howto, &oxel_elf32_generic_backend},
  };
  EXPECT_EQ (oxel_elf64_generic_backend.rela_to_howto, elf_generic_rela_to_howto);
  EXPECT_EQ (oxel_elf64_generic_backend.rel_to_howto, elf_generic_rel_to_howto);
  EXPECT_EQ (oxel_elf32_generic_backend.rela_to_howto, elf32_generic_rela_to_howto);
  EXPECT_EQ (oxel_elf32_generic_backend.rel_to_howto, elf32_generic_rel_to_howto);
  for (const row &r : rows)
    for (uint64_t info : {0x0ull, 0x100000001ull, 0xffull, 0x1234567890abcdefull})
      {
        // The entry starts zeroed, so a howto that is not null below must have been set by the
        // converter. The file is null, so the conversion must work without one.
        arelent entry {};
        Elf_Internal_Rela rela {0x10, info, -4};
        ASSERT_TRUE (r.to_howto (nullptr, &entry, &rela));
        const reloc_howto_type *h = entry.howto;
        ASSERT_NE (h, nullptr);
        EXPECT_STREQ (h->howto_name, "UNKNOWN");
        EXPECT_EQ (h->howto_type, 0u);
        // One sum covers ten fields: a placeholder that describes no field and no shift leaves it
        // at zero.
        EXPECT_EQ (h->field_size + h->field_bits + h->right_shift + h->bit_position + h->overflow_rule
                     + h->negate + h->pc_relative + h->partial_in_place + h->pc_offset_included
                     + h->writes_addend,
                   0u);
        EXPECT_EQ (h->source_mask, 0u);
        EXPECT_EQ (h->destination_mask, 0u);
        EXPECT_EQ (h->special_handler, nullptr);
      }
}

TEST (oxel_elf_backend, generic_hook_defaults)
{
  // One file of each class, so that defaults which depend on the class are seen with both answers.
  oxel *f64 = record_with (&oxel_elf64_big_vec);
  oxel *f32 = record_with (&oxel_elf32_little_vec);
  const elf_backend_data *r64 = get_elf_backend_data (f64);
  const elf_backend_data *r32 = get_elf_backend_data (f32);

  // The sizes are those of an address of the class: 64 bits give 8 bytes and 32 bits give 4.
  EXPECT_EQ (r64->fde_pointer_size (f64, nullptr), 8u);
  EXPECT_EQ (r32->fde_pointer_size (f32, nullptr), 4u);
  EXPECT_EQ (r64->got_entry_size (f64), 8u);
  EXPECT_EQ (r32->got_entry_size (f32), 4u);
  EXPECT_TRUE (r64->eh_frame_may_pcrel (f64, nullptr, nullptr));
  EXPECT_TRUE (r64->lsda_may_pcrel (f64, nullptr, nullptr));
  // With null for its arguments, the default has to answer without looking at them.
  EXPECT_EQ (r64->reloc_class_of (nullptr, nullptr, nullptr), 0);

  // Only the same vector's relocations mix, not even its twin's.
  EXPECT_TRUE (r64->relocs_interchangeable (&oxel_elf64_big_vec, &oxel_elf64_big_vec));
  EXPECT_FALSE (r64->relocs_interchangeable (&oxel_elf64_big_vec, &oxel_elf64_little_vec));

  // An ELF symbol type is four bits wide, so 0 to 15 covers each value it can take.
  for (unsigned type = 0; type < 16; type++)
    EXPECT_EQ (r64->is_func_type (type), type == STT_FUNC || type == STT_GNU_IFUNC) << type;

  Elf_Internal_Sym common {};
  common.st_shndx = SHN_COMMON;
  Elf_Internal_Sym absolute {};
  absolute.st_shndx = SHN_ABS;
  EXPECT_TRUE (r32->sym_is_common_def (&common));
  EXPECT_FALSE (r32->sym_is_common_def (&absolute));
  EXPECT_EQ (r32->common_index_of (nullptr), 0xfffffff2u);
  EXPECT_EQ (r32->common_section_of (nullptr), &oxel_com_section);
  // Here and below, comparing the pointers shows which default is installed without running it,
  // since running it would need a real link or output file.
  EXPECT_EQ (r64->link_order_complaint, _oxel_report_error);

  EXPECT_EQ (r64->after_write_fixups, _oxel_elf_final_osabi_check);
  EXPECT_EQ (r64->make_section_for_header, _oxel_elf_new_section_for_header);
  EXPECT_EQ (r32->function_extent, _oxel_elf_function_extent);
  EXPECT_EQ (r32->secondary_reloc_init, _oxel_elf_secondary_reloc_init);
  // The linker's defaults.
  EXPECT_EQ (r64->find_archive_symbol, _oxel_elf_find_armap_symbol);
  EXPECT_EQ (r32->make_symbol_local, _oxel_elf_make_symbol_local);
  EXPECT_EQ (r32->copy_symbol_dyn_info, _oxel_elf_copy_indirect_entry);
  oxel_close_without_writing (f64);
  oxel_close_without_writing (f32);
}

TEST (oxel_elf_object_data, reading_writing_and_core_files)
{
  scratch_dir dir;
  write_file (dir.file ("in"), std::string (64, '\0'));

  // The zero bytes are no ELF header. Naming the target settles the vector, and the object data is
  // then made by a direct call, with no recognition in between.
  oxel *in = oxel_open_for_reading (dir.file ("in").c_str (), "elf64-little");
  ASSERT_NE (in, nullptr);
  ASSERT_TRUE (oxel_elf_new_object_data (in));
  elf_object_data *data = oxel_elf_object_data (in);
  ASSERT_NE (data, nullptr);
  EXPECT_EQ (elf_object_target_id (data), 44u);
  EXPECT_EQ (data->output, nullptr);
  EXPECT_EQ (data->core, nullptr);
  // The record is the file header.
  EXPECT_EQ (static_cast<void *> (&data->file_header), static_cast<void *> (data));
  oxel_close_without_writing (in);

  oxel *out = oxel_open_for_writing (dir.file ("out").c_str (), "elf32-big");
  ASSERT_NE (out, nullptr);
  // Choosing the format is what allocates the object data of a file being written; there is no
  // direct call as for the input file.
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  data = oxel_elf_object_data (out);
  ASSERT_NE (data, nullptr);
  ASSERT_NE (data->output, nullptr);
  // The size starts as all ones and not as zero, which keeps zero free as a real size.
  EXPECT_EQ (data->output->program_header_size, ~(oxel_size_type) 0);
  oxel_close_without_writing (out);

  oxel *core = oxel_open_for_writing (dir.file ("core").c_str (), "elf64-big");
  ASSERT_NE (core, nullptr);
  ASSERT_TRUE (oxel_assign_format (core, OXEL_KIND_CORE));
  data = oxel_elf_object_data (core);
  ASSERT_NE (data, nullptr);
  // A core being written has both parts: the core information and the output record.
  ASSERT_NE (data->core, nullptr);
  EXPECT_EQ (data->core->signal, 0);
  EXPECT_EQ (data->core->pid, 0);
  EXPECT_EQ (data->core->lwpid, 0);
  EXPECT_EQ (data->core->program, nullptr);
  EXPECT_EQ (data->core->command, nullptr);
  EXPECT_NE (data->output, nullptr);
  oxel_close_without_writing (core);
}

TEST (oxel_elf_object_data, a_short_record_request_is_reported_and_made_whole)
{
  oxel *file = record_with (&oxel_elf64_big_vec);
  captured_messages messages;
  // 16 bytes are too few for the generic record. The request must still succeed, with one message,
  // and give a record that can be used in full.
  ASSERT_TRUE (oxel_elf_alloc_tdata (file, 16));
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("assertion fail"), std::string::npos);
  // The whole generic record was allocated: what the arena handed out
  // next (the output record) lies outside it.
  elf_object_data *data = oxel_elf_object_data (file);
  ASSERT_NE (data, nullptr);
  EXPECT_EQ (elf_object_target_id (data), 44u);
  ASSERT_NE (data->output, nullptr);
  const char *output = reinterpret_cast<const char *> (data->output);
  // Two address ranges are apart when one starts at or after the end of the other, so the output
  // record may lie on either side. Char pointers make the comparison count in bytes.
  EXPECT_TRUE (output >= reinterpret_cast<const char *> (data + 1)
               || output + sizeof (*data->output) <= reinterpret_cast<const char *> (data));
  oxel_close_without_writing (file);
}
