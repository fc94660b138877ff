// What every tool program shares: diagnostics in the form "program: file:
// message", stopping, the default target, the format, target and
// architecture listings, archive member lines, temporary files next to an
// output, number options, the input file check and the version banner.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "oxel.h"

// The program's name for messages, recorded by main from argv[0].
extern const char *program_name;

// The start every program shares: ARGV[0] becomes the name in its own, the
// memory allocator's and the library's messages, then @file arguments are
// expanded in place.
void tool_begin (int *argc, char ***argv);

// The triple the suite is configured for; its vector is the default format.
inline constexpr const char tool_default_triple[] = "powerpc64-unknown-freebsd14.4";
// Where the usage texts send reports of faults.
inline constexpr const char *tool_bug_report_address = OXEL_BUG_REPORT_ADDRESS;

// "program: NAME: library error text" on standard error ("program: text"
// without a name); "cause of error unknown" when no error is recorded.
void tool_report_library_error (const char *name);
[[noreturn]] void tool_fatal_library_error (const char *name);
// "program: FILE_NAME[SECTION]: message: library error text", each part
// only when given; FILE_NAME defaults to the archive-qualified name of FILE.
void tool_report_library_error_at (const char *file_name, oxel *file, asection *section, const char *format, ...)
  __attribute__ ((format (printf, 4, 5)));
// "archive(member)" for a member of a normal archive, else the file's name.
// The text lives in a buffer reused by the next call.
const char *oxel_get_archive_filename (const oxel *file);

// "program: message\n" on standard error, after flushing standard output.
void tool_vreport (const char *format, va_list args) __attribute__ ((format (printf, 1, 0)));
[[noreturn]] void tool_fatal (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void tool_message (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// SIZE bytes on FILE's arena; a failure reports the library error and stops.
void *tool_arena_alloc (oxel *file, size_t size);

// Makes the configured triple's vector the library's default; fatal on failure.
void tool_set_default_target ();
// Stops the program unless the library was built with the same section record.
void tool_check_library_abi ();

// "program: Matching formats: a b c" on standard error; frees NAMES.
void tool_list_matching_formats (const char **names);
// "NAME: supported targets: ..." (or "Supported targets: ..." without a name).
void tool_list_targets (const char *name, FILE *stream);
void tool_list_architectures (const char *name, FILE *stream);
// The table of targets and the architectures each accepts, on standard
// output; true when some target could not be probed.
bool tool_print_target_table ();

// Calls VISIT for every member of ARCHIVE in order; each member is closed
// once the next is open. A member list that leads back to the same member is
// a damaged archive. True when the walk ended after the last member; false
// with the library error set (the caller reports it).
bool tool_for_each_member (oxel *archive, const std::function<void (oxel *member)> &visit);

// One line for an archive member: with VERBOSE its mode, owner, group, size
// and date first; with OFFSETS its position in the archive after the name.
void tool_print_member_line (FILE *stream, oxel *member, bool verbose, bool offsets);
// The 10-character "ls -l" text of MODE into BUFFER, without a terminator.
void tool_mode_string (unsigned long mode, char *buffer);

// A new file or directory "stXXXXXX" in the directory part of PATH; the name
// (the caller frees it), or null with the library error "system call failed".
char *tool_make_temp_file (const char *path, int *fd);
char *tool_make_temp_dir (const char *path);

// TEXT as a number with C prefixes; trailing characters are fatal, with WHAT
// naming the option in the message.
uint64_t tool_parse_number (const char *text, const char *what);

// The size of the regular file NAME, or -1 after a message saying why it is
// not one (missing, unreadable, a directory, something else).
int64_t tool_file_size (const char *name);

// Whether an archive member name may be used as a path to write below the
// current directory (or DIRECTORY): not absolute, no ".." component, and no
// existing symbolic link on the way that leads out of that directory.
bool tool_member_path_is_safe (const char *name);
bool tool_member_path_is_safe_in (const char *directory, const char *name);

// How --unicode shows the UTF-8 sequences of names and strings.
enum tool_unicode_mode : int
{
  UNICODE_DEFAULT = 0,
  UNICODE_LOCALE = 1,
  UNICODE_ESCAPE = 2,
  UNICODE_HEX = 3,
  UNICODE_HIGHLIGHT = 4,
  UNICODE_INVALID = 5
};
// The mode TEXT names, in full or by its first letter; fatal otherwise.
int tool_parse_unicode_mode (const char *text);
// The escape "\uXXXX" (or "\uXXXXXX") of the COUNT-byte UTF-8 sequence at
// BYTES, written to OUT (room for 9 bytes and the NUL); its length.
int tool_unicode_escape (char *out, const unsigned char *bytes, unsigned count);

// "Veltra NAME (Veltra Corvane) 2.44" and the notice, then exit 0.
[[noreturn]] void tool_print_version (const char *name);

// TEXT followed by the demangling style names, wrapped before column 75
// with TEXT's indentation.
void print_demangling_styles (FILE *stream, const char *text);
