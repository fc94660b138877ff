/*
 * Checks the core-file queries of the library against a hand-built format vector whose core slots
 * return fixed answers. Records are made directly in memory with a vector, a kind and a name, so
 * no file is opened. Queries run through the public calls first, then through the by-name matcher
 * itself. The command slot reads a shared global that the test changes midway, so the order of the
 * checks matters.
 */
#include <gtest/gtest.h>

#include "core/generic-vector.h"
#include "oxel-test-support.h"

namespace
{
const char *command_text = "/usr/bin/prog";

const char *
recorded_command (oxel *)
{
  return command_text;
}

int
recorded_signal (oxel *)
{
  return 11;
}

int
recorded_pid (oxel *)
{
  return 4242;
}

constexpr oxel_format_vector
core_vector ()
{
  oxel_format_vector v = oxel_generic_vector (
    {"test-core", OXEL_FLAVOUR_ELF, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, 0, 0, 0, '/', 15, 0, true}, nullptr,
    oxel_archive_slots::not_built);
  v.core_command = recorded_command;
  v.core_signal = recorded_signal;
  v.core_process_id = recorded_pid;
  v.core_matches_program = oxel_core_matches_program_by_name;
  return v;
}

constexpr oxel_format_vector test_core_vec = core_vector ();

oxel *
record (oxel_format_kind kind, const char *name)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &test_core_vec;
  file->format = kind;
  file->filename = name;
  return file;
}

void
release (oxel *file)
{
  // The name was set to a string literal, so it is detached before the record is closed.
  file->filename = nullptr;
  oxel_close_without_writing (file);
}
}

TEST (oxel_core, queries)
{
  oxel *core = record (OXEL_KIND_CORE, "prog.core");
  oxel *object = record (OXEL_KIND_OBJECT, "build/prog");
  oxel *other = record (OXEL_KIND_OBJECT, "prog2");

  EXPECT_STREQ (oxel_core_crashed_command (core), "/usr/bin/prog");
  EXPECT_EQ (oxel_core_crash_signal (core), 11);
  EXPECT_EQ (oxel_core_process_id (core), 4242);
  // The last path component decides: "/usr/bin/prog" matches "build/prog" but not "prog2".
  EXPECT_TRUE (oxel_core_matches_program (core, object));
  EXPECT_FALSE (oxel_core_matches_program (core, other));

  EXPECT_EQ (oxel_core_crashed_command (object), nullptr);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");
  EXPECT_EQ (oxel_core_crash_signal (object), 0);
  EXPECT_EQ (oxel_core_process_id (object), 0);
  EXPECT_FALSE (oxel_core_matches_program (core, core));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file in wrong format");

  // By name, a missing core or one without a command counts as a match, so even "prog2" passes
  // once the command is null.
  EXPECT_TRUE (oxel_core_matches_program_by_name (nullptr, object));
  EXPECT_TRUE (oxel_core_matches_program_by_name (object, core));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  command_text = nullptr;
  EXPECT_TRUE (oxel_core_matches_program_by_name (core, other));
  command_text = "prog";
  EXPECT_TRUE (oxel_core_matches_program_by_name (core, object));
  command_text = "/usr/bin/prog";

  // The generic core slots refuse.
  object->vector = &oxel_elf64_big_vec;
  // Without the core kind, the query would be refused before reaching the vector's slot.
  object->format = OXEL_KIND_CORE;
  EXPECT_EQ (oxel_core_crashed_command (object), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);

  release (core);
  release (object);
  release (other);
}
