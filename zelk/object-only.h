// Object-only sections: the plain object code that travels beside compiler
// intermediate code in one file (see object-only.cc).
#pragma once

#include "lang.h"

enum cmdline_enum_type
{
  cmdline_is_file_enum,         // a file name
  cmdline_is_oxel_enum          // an open file
};

struct cmdline_union_type
{
  cmdline_union_type *next;
  cmdline_enum_type kind;
  const char *filename;
  oxel *file;
};

// Looks at an input for object code to keep: PLUGIN is set when a plugin
// examined the file (its object-only contents are then linked as an extra
// input), clear for files opened without a claim (they are noted for the
// object-only pass of a relocatable link).
void cmdline_check_object_only_section (oxel *file, bool plugin);
void cmdline_object_only_list_append (cmdline_enum_type kind, const char *filename, oxel *file);
// Decides, after the inputs of a relocatable link are loaded, whether the
// output gets an object-only section; with --verbose lists what goes into it.
void cmdline_detect_object_only_output ();
// Whether an archive member is one the object-only pass takes.
bool cmdline_object_only_member_listed (const oxel *member);
// The object-only pass over the closed main output.
void cmdline_get_object_only_input_files ();
// The exit hook that removes the extracted temporaries.
void cmdline_remove_object_only_files ();
