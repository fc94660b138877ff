/*
 * Checks how format vectors are listed, found by name and chosen by default, and how a vector made
 * of generic slots behaves. A name given by the caller is resolved as a vector name or as a
 * machine triplet; a null name goes to the VELTRATARGET variable and then to the default vector.
 * Those last two are state of the whole process, so the tests that depend on them first create a
 * target_environment, which puts both back when it goes out of scope. The remaining tests work on
 * file records they create and close themselves.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/generic-vector.h"
#include "oxel-test-support.h"

namespace
{
// Keeps VELTRATARGET and the default vector as they were.
struct target_environment
{
  // A copy, because the text getenv returns may be changed or invalidated by a later setenv or
  // unsetenv.
  std::string saved;
  // Tells a variable that was unset from one that was set but empty, which saved alone could not.
  bool had;
  const oxel_format_vector *default_vector = oxel_default_vector ();
  // Clears the variable so that a test starts from the default vector whatever the shell had set.
  target_environment ()
  {
    const char *v = getenv ("VELTRATARGET");
    had = v != nullptr;
    if (had)
      saved = v;
    unsetenv ("VELTRATARGET");
  }
  ~target_environment ()
  {
    if (had)
      setenv ("VELTRATARGET", saved.c_str (), 1);
    else
      unsetenv ("VELTRATARGET");
    // Assigns the pointer directly, so restoring the default involves no name lookup that could
    // fail.
    oxel_default_vector_ptr = default_vector;
  }
};

// A callback for oxel_search_targets, where a nonzero result marks a match and data is the wanted
// name. The flavour and the name decide; byte order is not looked at.
int
is_little_xcoff (const oxel_format_vector *v, void *data)
{
  return v->flavour == OXEL_FLAVOUR_XCOFF && strcmp (v->name, static_cast<const char *> (data)) == 0;
}
}

TEST (oxel_targets, the_list)
{
  const char **names = oxel_list_target_names ();
  ASSERT_NE (names, nullptr);
  std::string all;
  int n = 0;
  for (; names[n] != nullptr; n++)
    all += std::string (names[n]) + " ";
  // Frees the array alone, not the names it points to. The names were copied into the string
  // before this.
  free (names);
  EXPECT_EQ (n, 19);
  EXPECT_EQ (all, "elf64-powerpc-freebsd elf64-powerpc elf32-powerpc elf32-powerpc-freebsd elf32-powerpcle "
                  "aixcoff-rs6000 aixcoff64-rs6000 aix5coff64-rs6000 elf64-little elf64-big elf32-little "
                  "elf32-big srec symbolsrec verilog tekhex binary ihex plugin ");
  // The little-endian partner is reachable through this pointer although it is absent from the
  // list above, and resolving its name fails in the next test.
  EXPECT_EQ (oxel_elf64_powerpc_vec.other_endian, &oxel_elf64_powerpcle_vec);
  EXPECT_EQ (oxel_elf32_powerpcle_vec.other_endian, &oxel_elf32_powerpc_vec);
  EXPECT_EQ (oxel_elf32_powerpc_freebsd_vec.other_endian, nullptr);
  EXPECT_EQ (oxel_aix5coff64_rs6000_vec.section_flags_mask, 0x137u);
  EXPECT_EQ (oxel_ihex_vec.section_flags_mask, 0x103u);
  EXPECT_EQ (oxel_binary_vec.probe_rank, 255);
  EXPECT_EQ (oxel_plugin_vec.data_byte_order, OXEL_ENDIAN_LITTLE);
  EXPECT_EQ (oxel_srec_vec.member_name_pad, ' ');
  EXPECT_EQ (oxel_srec_vec.member_name_max, 16);
  EXPECT_EQ (oxel_search_targets (is_little_xcoff, (void *) "aixcoff64-rs6000"), &oxel_aixcoff64_rs6000_vec);
  EXPECT_EQ (oxel_search_targets (is_little_xcoff, (void *) "xcoff-powermac"), nullptr);
  EXPECT_STREQ (oxel_flavour_name (OXEL_FLAVOUR_ELF), "ELF");
  EXPECT_STREQ (oxel_flavour_name (OXEL_FLAVOUR_UNKNOWN), "unknown file format");
  EXPECT_STREQ (oxel_flavour_name (OXEL_FLAVOUR_SYM), "SYM");
}

TEST (oxel_targets, lookup_by_name_and_alias)
{
  target_environment env;
  // The system part of a triplet can change the result as well as the processor: powerpc64 on
  // aix7.2 gives aix5coff64-rs6000, but on aix4.3 it gives aixcoff64-rs6000.
  const std::pair<const char *, const char *> rows[] = {
    {"elf32-big", "elf32-big"},
    {"powerpc64-unknown-freebsd14.4", "elf64-powerpc-freebsd"},
    {"rs6000-ibm-aix7.2", "aixcoff-rs6000"},
    {"powerpc64-ibm-aix7.2", "aix5coff64-rs6000"},
    {"powerpc64-ibm-aix4.3", "aixcoff64-rs6000"},
    {"powerpc-ibm-aix5.1", "aixcoff-rs6000"},
    {"powerpcle-wrs-vxworks", "elf32-powerpcle"},
    {"powerpc-unknown-linux-gnu", "elf32-powerpc"},
    {"powerpc64-unknown-linux-gnu", "elf64-powerpc"},
    {"powerpc-unknown-freebsd13", "elf32-powerpc-freebsd"},
    {"powerpc-unknown-netbsd", "elf32-powerpc"},
    {"powerpcle-unknown-nto-qnx", "elf32-powerpcle"},
  };
  for (const auto &[name, vector] : rows)
    {
      const oxel_format_vector *v = oxel_resolve_target_name (name, nullptr);
      ASSERT_NE (v, nullptr) << name;
      EXPECT_STREQ (v->name, vector) << name;
    }
  // Near misses must fail too: elf64 begins several listed names but is not one itself.
  for (const char *name : {"elf64-powerpcle", "xcoff-powermac", "sparc-sun-solaris2", "elf64"})
    {
      oxel_set_error (OXEL_ERROR_NONE);
      EXPECT_EQ (oxel_resolve_target_name (name, nullptr), nullptr) << name;
      EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid oxel target") << name;
    }
}

TEST (oxel_targets, default_and_environment)
{
  target_environment env;
  oxel *file = _oxel_make_file_record ();
  // With a null name and a file, the lookup also stores the vector in the file and notes whether
  // it was the default.
  EXPECT_EQ (oxel_resolve_target_name (nullptr, file), &oxel_elf64_powerpc_freebsd_vec);
  EXPECT_EQ (file->vector, &oxel_elf64_powerpc_freebsd_vec);
  EXPECT_TRUE (file->default_target_used);

  // The variable is read at each call, so changing it between calls takes effect at once.
  setenv ("VELTRATARGET", "elf32-big", 1);
  EXPECT_EQ (oxel_resolve_target_name (nullptr, file), &oxel_elf32_big_vec);
  EXPECT_FALSE (file->default_target_used);
  EXPECT_EQ (file->vector, &oxel_elf32_big_vec);
  setenv ("VELTRATARGET", "default", 1);
  EXPECT_EQ (oxel_resolve_target_name (nullptr, file), &oxel_elf64_powerpc_freebsd_vec);
  EXPECT_TRUE (file->default_target_used);
  // An unknown name in the variable is an error and does not fall back to the default.
  setenv ("VELTRATARGET", "bogus", 1);
  EXPECT_EQ (oxel_resolve_target_name (nullptr, file), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_UNKNOWN_TARGET);
  // Needed before the next checks, since a null name would otherwise still resolve to "bogus".
  unsetenv ("VELTRATARGET");

  EXPECT_TRUE (oxel_choose_default_target ("elf32-powerpc"));
  EXPECT_EQ (oxel_resolve_target_name (nullptr, nullptr), &oxel_elf32_powerpc_vec);
  EXPECT_EQ (oxel_resolve_target_name ("default", nullptr), &oxel_elf32_powerpc_vec);
  EXPECT_TRUE (oxel_choose_default_target ("elf32-powerpc"));
  EXPECT_FALSE (oxel_choose_default_target ("no-such"));
  // A triplet is accepted here as well as a vector name.
  EXPECT_TRUE (oxel_choose_default_target ("powerpc64-unknown-freebsd14.4"));
  EXPECT_EQ (oxel_default_vector (), &oxel_elf64_powerpc_freebsd_vec);
  oxel_close_without_writing (file);
}

TEST (oxel_targets, target_info)
{
  target_environment env;
  bool big;
  int prefix;
  const char *machine;
  EXPECT_EQ (oxel_target_info ("elf32-powerpcle", nullptr, &big, &prefix, &machine), &oxel_elf32_powerpcle_vec);
  EXPECT_FALSE (big);
  EXPECT_EQ (prefix, 0);
  EXPECT_EQ (machine, nullptr);
  EXPECT_EQ (oxel_target_info ("aixcoff-rs6000", nullptr, &big, &prefix, &machine), &oxel_aixcoff_rs6000_vec);
  EXPECT_TRUE (big);
  // "rs6000" is no whole machine name nor the part after a ':'.
  EXPECT_EQ (machine, nullptr);
  // A failed lookup still writes its outputs: big was true and prefix 0 before this call, and they
  // become false and -1.
  EXPECT_EQ (oxel_target_info ("bogus", nullptr, &big, &prefix, &machine), nullptr);
  EXPECT_FALSE (big);
  EXPECT_EQ (prefix, -1);
}

TEST (oxel_targets, generic_slots_refuse_rather_than_pretend)
{
  // A vector whose slots all hold the generic fillers.
  static const oxel_format_vector generic = oxel_generic_vector (
    {"test-generic", OXEL_FLAVOUR_ELF, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, 0, 0, 0, '/', 15, 2, true}, nullptr,
    oxel_archive_slots::with_archives);
  oxel *file = _oxel_make_file_record ();
  file->vector = &generic;
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (file->vector->recognise[OXEL_KIND_OBJECT](file), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (oxel_symtab_bound (file), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // The link slots hold the generic linker; the header size is a
  // format's own.
  EXPECT_EQ (oxel_headers_size (file, nullptr), -1);
  EXPECT_EQ (oxel_find_howto_by_name (file, "R_PPC64_ADDR64"), nullptr);
  EXPECT_FALSE (file->vector->write[OXEL_KIND_OBJECT](file));
  // Starts as a non-null pointer that is never followed, so the check for null below proves that
  // the reader wrote the terminator.
  arelent *relocs[1] = {reinterpret_cast<arelent *> (1)};
  // Relocations are only asked of objects.
  EXPECT_EQ (oxel_reloc_bound (file, nullptr), -1);
  file->format = OXEL_KIND_OBJECT;
  // With no relocations, the bound is still one pointer, the room for that terminator.
  EXPECT_EQ (oxel_reloc_bound (file, nullptr), (long) sizeof (arelent *));
  EXPECT_EQ (oxel_read_relocs (file, nullptr, relocs, nullptr), 0);
  EXPECT_EQ (relocs[0], nullptr);
  const char *name;
  unsigned line;
  EXPECT_FALSE (oxel_find_source_line (file, nullptr, nullptr, 0, &name, &name, &line, nullptr));
  EXPECT_TRUE (oxel_copy_private_header_data (file, file));
  EXPECT_TRUE (oxel_set_machine (file, OXEL_ARCH_POWERPC, 64));
  EXPECT_STREQ (oxel_arch_display_name (file), "powerpc:common64");
  // The generic vector was built with archive slots and accepts this call, while srec refuses it.
  EXPECT_TRUE (file->vector->touch_index_timestamp (file));
  EXPECT_FALSE (oxel_srec_vec.touch_index_timestamp (file));
  EXPECT_TRUE (oxel_srec_vec.build_long_names (file, nullptr, nullptr, nullptr));
  oxel_close_without_writing (file);
}

TEST (oxel_targets, writing_a_big_endian_word)
{
  oxel *file = _oxel_make_file_record ();
  // A little-endian vector, so the bytes 01 02 03 04 show that the writer ignores the file's own
  // byte order.
  file->vector = &oxel_elf32_little_vec;
  ASSERT_TRUE (oxel_begin_memory_output (file));
  ASSERT_TRUE (oxel_write_be32_to_file (file, 0x01020304));
  auto *mf = static_cast<memory_file *> (file->stream);
  // Building the string from the stored size makes the comparison cover the length too, so a fifth
  // byte would fail it.
  EXPECT_EQ (std::string ((char *) mf->buffer, mf->size), "\x01\x02\x03\x04");
  oxel_close_without_writing (file);
}
