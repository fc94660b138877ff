// The temporary directory and uniquely named temporary files.
#pragma once

// The directory for temporary files, chosen on the first call and kept: the
// first of TMPDIR, TMP, TEMP, "/tmp/", "/var/tmp" and "/tmp" that names a
// searchable, readable and writable directory, else ".". One '/' is always
// appended.
const char *temp_dir_choose ();

// Creates a new empty file named after the temporary directory, PREFIX ("cc"
// when null), six random characters and SUFFIX (none when null), and returns
// its name as a new string; the caller removes the file and frees the name.
// When the file cannot be created the program reports it and aborts.
[[nodiscard]] char *temp_file_make_with_prefix (const char *prefix, const char *suffix);
[[nodiscard]] char *temp_file_make (const char *suffix);
