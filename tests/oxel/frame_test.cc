/*
 * Checks the services the rest of the library leans on: the last error and its texts, the message
 * formatter and reporters, held and dropped messages, lock callbacks, and the printing and parsing
 * of addresses. The tests call these services directly, often on a bare file record, and compare
 * the resulting text exactly. The last error, the program name and the message reporter outlive a
 * single call, so a test that sets a program name puts it back to null. File names here are string
 * literals and are taken off a record before it is closed. Cases that abort, or that change the
 * process for good, run in a child through EXPECT_EXIT.
 */
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "oxel-test-support.h"
#include "ppc-test-support.h"
#include "regex-text.h"

TEST (oxel_frame, init_returns_section_record_size_and_clears_error)
{
  // An error is planted first, so the last check shows that initialisation clears it. The returned
  // size lets a caller compare its own layout of asection with the library's.
  oxel_set_error (OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_library_init (), sizeof (asection));
  EXPECT_EQ (oxel_library_init (), OXEL_ABI_SECTION_SIZE);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
}

TEST (oxel_frame, error_texts)
{
  // Two codes are left out because their text is not fixed: a failed system call takes its text
  // from errno, and an input file error is built from a file name and a second code. The value
  // 1000 matches no enumerator and must get the same text as the out-of-range code.
  const std::pair<oxel_error_type, const char *> rows[] = {
    {OXEL_ERROR_NONE, "no error"},
    {OXEL_ERROR_UNKNOWN_TARGET, "invalid oxel target"},
    {OXEL_ERROR_FORMAT_MISMATCH, "file in wrong format"},
    {OXEL_ERROR_MEMBER_FORMAT_MISMATCH, "archive object file in wrong format"},
    {OXEL_ERROR_BAD_OPERATION, "invalid operation"},
    {OXEL_ERROR_OUT_OF_MEMORY, "memory exhausted"},
    {OXEL_ERROR_SYMBOLS_ABSENT, "no symbols"},
    {OXEL_ERROR_INDEX_ABSENT, "archive has no index; run tabbit to add one"},
    {OXEL_ERROR_MEMBERS_EXHAUSTED, "no more archived files"},
    {OXEL_ERROR_ARCHIVE_CORRUPT, "malformed archive"},
    {OXEL_ERROR_SHARED_LIB_UNLISTED, "DSO missing from command line"},
    {OXEL_ERROR_FORMAT_UNKNOWN, "file format not recognized"},
    {OXEL_ERROR_FORMAT_AMBIGUOUS, "file format is ambiguous"},
    {OXEL_ERROR_CONTENTS_ABSENT, "section has no contents"},
    {OXEL_ERROR_UNREPRESENTABLE, "nonrepresentable section on output"},
    {OXEL_ERROR_DEBUG_SECTION_ABSENT, "symbol needs debug section which does not exist"},
    {OXEL_ERROR_INVALID_VALUE, "bad value"},
    {OXEL_ERROR_SHORT_FILE, "file truncated"},
    {OXEL_ERROR_FILE_TOO_LARGE, "file too big"},
    {OXEL_ERROR_UNSUPPORTED_FILE, "sorry, cannot handle this file"},
    {OXEL_ERROR_CODE_OUT_OF_RANGE, "#<invalid error code>"},
    {oxel_error_type (1000), "#<invalid error code>"},
  };
  for (const auto &[code, text] : rows)
    EXPECT_STREQ (oxel_error_text (code), text) << code;
  // The code is passed straight in without being set, so errno is read at the moment the text is
  // asked for.
  errno = ENOENT;
  EXPECT_STREQ (oxel_error_text (OXEL_ERROR_SYSCALL_FAILED), strerror (ENOENT));
}

TEST (oxel_frame, input_error_names_the_member)
{
  oxel *member = _oxel_make_file_record ();
  member->filename = "a.o";
  // The last error becomes the input file code, while the given code survives only inside the
  // text, after the member's name.
  oxel_set_input_error (member, OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INPUT_FILE);
  EXPECT_STREQ (oxel_error_text (OXEL_ERROR_INPUT_FILE), "error reading a.o: file truncated");
  errno = EACCES;
  // A second input error replaces the text of the first; a system call failure inside it is
  // spelled out from errno.
  oxel_set_input_error (member, OXEL_ERROR_SYSCALL_FAILED);
  EXPECT_EQ (std::string (oxel_error_text (OXEL_ERROR_INPUT_FILE)),
             std::string ("error reading a.o: ") + strerror (EACCES));
  // The name points at a string literal, so the record gives it up before it is closed.
  member->filename = nullptr;
  oxel_close_without_writing (member);
  oxel_thread_release ();
}

TEST (oxel_frame_death, impossible_codes_abort)
{
  // An input file error needs a file and an inner code, so setting it without them is a caller's
  // mistake and ends the process with status 1. The count of flavours is likewise no flavour and
  // has no name.
  EXPECT_EXIT (oxel_set_error (OXEL_ERROR_INPUT_FILE), testing::ExitedWithCode (1),
               "OXEL \\(Veltra Corvane\\) 2.44 internal error, aborting at .*Please report this bug.");
  EXPECT_EXIT (oxel_flavour_name (OXEL_FLAVOUR_COUNT), testing::ExitedWithCode (1), "internal error");
}

TEST (oxel_frame, print_last_error)
{
  oxel_set_error (OXEL_ERROR_SHORT_FILE);
  testing::internal::CaptureStderr ();
  oxel_print_last_error ("prog");
  // An empty prefix behaves like a null one: the colon and space are left out along with the name.
  oxel_print_last_error ("");
  oxel_print_last_error (nullptr);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "prog: file truncated\nfile truncated\nfile truncated\n");
}

TEST (oxel_frame, default_handler_prefixes_program_name)
{
  testing::internal::CaptureStderr ();
  // With no program name recorded, the prefix falls back to OXEL. The handler also adds the
  // newline, since neither format has one.
  oxel_record_program_name (nullptr);
  _oxel_report_error ("value %d of %s", 7, "x");
  oxel_record_program_name ("symra");
  _oxel_report_error ("%2$s-%1$s", "a", "b");
  oxel_record_program_name (nullptr);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "OXEL: value 7 of x\nsymra: b-a\n");
}

TEST (oxel_frame, printf_engine_conversions)
{
  EXPECT_EQ (oxel_format ("%2$s %1$s", "a", "b"), "b a");
  // A negative star width counts by its size alone: -5 pads to five columns on the left. Left
  // alignment needs the minus flag, as in the next check.
  EXPECT_EQ (oxel_format ("[%*d]", -5, 3), "[    3]");
  EXPECT_EQ (oxel_format ("[%-*d]", 4, 3), "[3   ]");
  EXPECT_EQ (oxel_format ("[%.*s]", 2, "abcdef"), "[ab]");
  // The h modifier cuts the value to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ (oxel_format ("%ld %lu %lld %hd", -5L, 7UL, 1LL << 40, 70000), "-5 7 1099511627776 4464");
  EXPECT_EQ (oxel_format ("%#lx %08X %o %c%%", 255L, 0xbeefu, 8, 'z'), "0xff 0000BEEF 10 z%");
  EXPECT_EQ (oxel_format ("%.2f %Lg", 2.5, (long double) 0.25), "2.50 0.25");
  EXPECT_EQ (oxel_format ("%3$d%1$d%2$d", 1, 2, 3), "312");
  EXPECT_EQ (oxel_format ("plain text"), "plain text");
}

TEST (oxel_frame, file_and_section_directives)
{
  oxel *archive = _oxel_make_file_record ();
  archive->filename = "lib.a";
  oxel *member = _oxel_make_file_record ();
  member->filename = "a.o";
  member->containing_archive = archive;
  // A member prints as archive(member). Members of a thin archive are files of their own, so once
  // the flag is set the same member prints by its name alone.
  EXPECT_EQ (oxel_format ("%pB: bad", member), "lib.a(a.o): bad");
  archive->thin_archive = 1;
  EXPECT_EQ (oxel_format ("%pB: bad", member), "a.o: bad");
  EXPECT_EQ (oxel_format ("%pB", archive), "lib.a");

  member->vector = oxel_default_vector ();
  asection *text = oxel_add_section (member, ".text.f");
  ASSERT_NE (text, nullptr);
  EXPECT_EQ (oxel_format ("%pB(%pA) at %#lx", member, text, 16L), "a.o(.text.f) at 0x10");
  EXPECT_EQ (oxel_format ("%pA", &oxel_abs_section), "*ABS*");

  // The link to the archive and both literal names are undone so that each record can be closed on
  // its own.
  member->containing_archive = nullptr;
  archive->filename = member->filename = nullptr;
  oxel_close_without_writing (member);
  oxel_close_without_writing (archive);
}

TEST (oxel_frame_death, null_directive_arguments_abort)
{
  EXPECT_EXIT (oxel_format ("%pB", (oxel *) nullptr), testing::ExitedWithCode (1), "internal error");
  EXPECT_EXIT (oxel_format ("%pA", (asection *) nullptr), testing::ExitedWithCode (1), "internal error");
  EXPECT_EXIT (oxel_format ("%k", 1), testing::ExitedWithCode (1), "internal error");
  // The format skips argument 2, so nothing tells its type, and argument 3 cannot be fetched from
  // the variable argument list without it.
  EXPECT_EXIT (oxel_format ("%1$d %3$d", 1, 2, 3), testing::ExitedWithCode (1), "internal error");
}

TEST (oxel_frame, buffer_print_truncates_and_counts)
{
  char buffer[8];
  oxel_buffer_state state = {buffer, sizeof buffer};
  // The result is the full length of the text, as with snprintf, while space drops by what was
  // stored: 8 - 3 = 5. The second text is 8 long but only "defg" and the terminator fit, so the
  // call still answers 8 and space ends at 0.
  EXPECT_EQ (_oxel_buffer_print (&state, "%s", "abc"), 3);
  EXPECT_EQ (state.space, 5u);
  EXPECT_EQ (_oxel_buffer_print (&state, "%s", "defghijk"), 8);
  EXPECT_EQ (state.space, 0u);
  EXPECT_EQ (std::string (buffer), "abcdefg");
}

TEST (oxel_frame, assertion_goes_through_the_reporter)
{
  // The capture replaces the reporter, so seeing the line here proves that assertions take the
  // same path as other messages.
  captured_messages messages;
  _oxel_report_assertion ("core/x.cc", 12);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_EQ (messages.lines ()[0], "OXEL (Veltra Corvane) 2.44 assertion fail core/x.cc:12");
}

TEST (oxel_frame, held_messages_per_vector)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf64_big_vec;
  // The head starts with no vector. The first message held gives it the vector the file has at
  // that moment.
  oxel_message_list list = {file, oxel_message_list_none_yet, nullptr, nullptr};
  captured_messages messages;
  oxel_message_list *previous = _oxel_hold_messages_begin (&list);
  for (int i = 0; i < 6; i++)
    _oxel_report_error ("big %d", i);
  // Messages are grouped by the file's vector when they are reported, so this change sends the
  // next one to a second list chained after the head.
  file->vector = &oxel_elf64_little_vec;
  _oxel_report_error ("little %s", "x");
  // A probe inside this one keeps nothing.
  oxel_message_list inner = {file, oxel_message_list_none_yet, nullptr, nullptr};
  // Starting to hold returns the list that was active and ending puts it back, so nested holds
  // must end in reverse order.
  oxel_message_list *outer = _oxel_hold_messages_begin (&inner);
  _oxel_report_error ("nested");
  _oxel_hold_messages_end (outer);
  _oxel_hold_messages_end (previous);

  EXPECT_TRUE (messages.lines ().empty ());
  EXPECT_EQ (list.vector, &oxel_elf64_big_vec);
  std::vector<std::string> held;
  // Six messages were sent for this vector but five are kept; "big 5" is dropped.
  for (oxel_held_message *m = list.first; m != nullptr; m = m->next)
    held.push_back (m->text);
  EXPECT_EQ (held, (std::vector<std::string> {"big 0", "big 1", "big 2", "big 3", "big 4"}));
  ASSERT_NE (list.next, nullptr);
  EXPECT_EQ (list.next->vector, &oxel_elf64_little_vec);
  EXPECT_STREQ (list.next->first->text, "little x");
  EXPECT_EQ (inner.first, nullptr);
  _oxel_free_held_messages (&list);
  oxel_close_without_writing (file);
}

// Work done ahead of its turn reports nothing and leaves the thread's error
// as it was; the sections it made take the numbers they would have had,
// made where the work is taken over.
TEST (oxel_frame, detached_work_leaves_no_trace_and_its_sections_take_their_turn)
{
  // Three outputs take sections in turn, so the ids show the order of numbering across files and
  // not just within one.
  ppc_link_output before ("elf64-powerpc-freebsd"), apart ("elf64-powerpc-freebsd"), after ("elf64-powerpc-freebsd");
  ASSERT_NE (before.get (), nullptr);
  ASSERT_NE (apart.get (), nullptr);
  ASSERT_NE (after.get (), nullptr);
  captured_messages messages;
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);

  oxel_detached_work work;
  oxel_detached_work_begin (&work);
  // Detached work starts with a clean error. The one set before it comes back at the end, and the
  // one set inside is lost.
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  _oxel_report_error ("dropped %d", 1);
  _oxel_report_assertion ("core/x.cc", 12);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  asection *first = oxel_add_section (apart.get (), ".first");
  asection *second = oxel_add_section (apart.get (), ".second");
  oxel_detached_work_end (&work);
  ASSERT_NE (first, nullptr);
  ASSERT_NE (second, nullptr);
  EXPECT_TRUE (messages.lines ().empty ());
  // The report and the assertion each count as a dropped message.
  EXPECT_EQ (work.messages_dropped, 2u);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);

  asection *earlier = oxel_add_section (before.get (), ".earlier");
  // Adoption gives the sections their final ids. It has to come after the earlier section and
  // before the later one: if the earlier id is n, they become n+1 and n+2 and the later one n+3.
  oxel_adopt_detached_sections (apart.get (), &work);
  asection *later = oxel_add_section (after.get (), ".later");
  ASSERT_NE (earlier, nullptr);
  ASSERT_NE (later, nullptr);
  EXPECT_EQ (first->id, earlier->id + 1);
  EXPECT_EQ (second->id, earlier->id + 2);
  EXPECT_EQ (later->id, earlier->id + 3);
  oxel_set_error (OXEL_ERROR_NONE);
}

namespace
{
int lock_calls, unlock_calls;
// Succeeds only when the data pointer given at installation is handed back, so any non-null
// address serves as the token.
bool count_lock (void *data) { lock_calls++; return data != nullptr; }
bool count_unlock (void *) { unlock_calls++; return true; }
}

// The exit status tells which step failed: 2 if a lock without an unlock was accepted, 3 if a full
// pair was refused, 4 if a second installation went through or left the wrong state, and 5 if
// making one record did not lock and unlock exactly once.
TEST (oxel_frame_death, lock_callbacks_install_once_and_guard_records)
{
  // In a child, since the callbacks stay installed for the process.
  EXPECT_EXIT (
    {
      if (oxel_install_lock_callbacks (count_lock, nullptr, nullptr))
        _exit (2);
      if (!oxel_install_lock_callbacks (count_lock, count_unlock, &lock_calls))
        _exit (3);
      if (oxel_install_lock_callbacks (count_lock, count_unlock, &lock_calls)
          || oxel_last_error () != OXEL_ERROR_BAD_OPERATION || !_oxel_thread_locks_active ())
        _exit (4);
      oxel *file = _oxel_make_file_record ();
      if (file == nullptr || lock_calls != 1 || unlock_calls != 1)
        _exit (5);
      oxel_close_without_writing (file);
      _exit (0);
    },
    testing::ExitedWithCode (0), "");
}

TEST (oxel_frame, small_services)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_aixcoff_rs6000_vec;
  char buffer[32];
  // This vector is 32 bits wide until a machine is set, so the value loses its high byte 12 and
  // prints as 8 digits. With the 64-bit machine below, the same value prints as 16.
  oxel_vma_hex_sprint (file, buffer, 0x123456789aULL);
  EXPECT_STREQ (buffer, "3456789a");
  EXPECT_EQ (oxel_arch_size_of (file), 32);
  EXPECT_EQ (oxel_sign_extends_vma (file), 1);
  file->machine_desc = oxel_lookup_arch (OXEL_ARCH_POWERPC, 64);
  oxel_vma_hex_sprint (file, buffer, 0x123456789aULL);
  EXPECT_STREQ (buffer, "000000123456789a");
  EXPECT_EQ (oxel_arch_size_of (file), 64);
  file->vector = &oxel_srec_vec;
  // -1 means the question has no answer for this format, and the error is set; 0 and 1 are real
  // answers.
  EXPECT_EQ (oxel_sign_extends_vma (file), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  EXPECT_EQ (oxel_read_gp_size (file), 0u);
  EXPECT_TRUE (oxel_record_phdr (file, 1, false, 0, false, 0, false, false, 0, nullptr));
  EXPECT_FALSE (oxel_use_alternate_machine_code (file, 0));
  const char *end;
  // Base 0 takes the base from the 0x prefix, and the end pointer stops at the first character
  // that is no digit. The end pointer may be null, as in the next call.
  EXPECT_EQ (oxel_parse_vma ("0x1fz", &end, 0), 0x1fu);
  EXPECT_STREQ (end, "z");
  EXPECT_EQ (oxel_parse_vma ("777", nullptr, 8), 0777u);
  EXPECT_EQ (oxel_target_max_page_size ("no-such-target"), 0u);
  oxel_close_without_writing (file);
}

TEST (oxel_frame, hex_digits_of_every_nibble_in_every_place)
{
  // Each value puts a different digit in each place, the letters next to
  // the digits they follow among them, in both widths.
  const oxel_vma values[] = {
    0, ~oxel_vma (0), 0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0x9a9a9a9a9a9a9a9aULL,
    0xa9a9a9a9a9a9a9a9ULL, 0x00000000ffffffffULL, 0xffffffff00000000ULL, 0x8000000000000001ULL,
  };
  for (oxel_vma value : values)
    for (unsigned count : {8u, 16u})
      {
        char expected[24];
        // The width only pads and never cuts, so for 8 digits the value is masked to its low 32
        // bits by hand.
        snprintf (expected, sizeof expected, "%0*llx", count,
                  static_cast<unsigned long long> (count == 8 ? value & 0xffffffff : value));
        char buffer[24];
        // The marker shows where writing stops: position count must still hold '#', so the
        // function stores no terminator and callers have to add their own.
        memset (buffer, '#', sizeof buffer);
        EXPECT_EQ (_oxel_hex_digits (buffer, value, count), count);
        EXPECT_EQ (std::string (buffer, count + 1), std::string (expected) + "#") << std::hex << value;
      }
}

TEST (oxel_frame, prefixed_message_to_a_stream_of_the_caller)
{
  oxel_record_program_name ("vistra");
  // The function under test takes a va_list, so this variadic wrapper builds one. The text goes to
  // the appender with OUT as its stream, and no newline is added.
  auto print = [] (const char *format, ...) {
    std::string out;
    va_list args;
    va_start (args, format);
    oxel_print_prefixed_message (oxel_test_append, &out, format, args);
    va_end (args);
    return out;
  };
  EXPECT_EQ (print ("%s has %d sections", "a.o", 3), "vistra: a.o has 3 sections");
  oxel_record_program_name (nullptr);
}

TEST (oxel_frame, assertion_reports_name_their_source_without_build_directories)
{
  const oxel_cpu_info *common = oxel_arch_from_name ("powerpc:common");
  const oxel_cpu_info *rs6000 = oxel_arch_from_name ("rs6000:6000");
  oxel *file = _oxel_make_file_record ();
  uint32_t crc;
  // Each row breaks a precondition on purpose: the two machine checks get their arguments swapped,
  // the release gets a file that was never given a link hash table, and the debug link read gets
  // no file.
  const std::pair<std::function<void ()>, const char *> rows[] = {
    {[&] { oxel_powerpc_compatible (rs6000, common); }, "cpu-powerpc"},
    {[&] { oxel_rs6000_compatible (common, rs6000); }, "cpu-rs6000"},
    {[&] { _oxel_link_hash_table_release (file); }, "linker"},
    {[&] { oxel_read_debuglink (nullptr, &crc); }, "debug-files.cc"},
  };
  for (const auto &[report, source] : rows)
    {
      captured_messages messages;
      report ();
      ASSERT_EQ (messages.lines ().size (), 1u) << source;
      // The whole line must match, so a directory in front of the source name or anything between
      // it and the line number fails.
      EXPECT_TRUE (regex_whole (messages.lines ()[0],
                                std::string ("OXEL \\(Veltra Corvane\\) 2\\.44 assertion fail ") + source + ":[0-9]+"))
        << messages.lines ()[0];
    }
  oxel_close_without_writing (file);
}
