// The test driver of the stabs reader: a text table of stab entries, one a
// line, fed through stabs_read_entry into a new model, which is then printed
// as C-like text. No peer writes stabs, so tables stand in for the stabs
// sections of real files; their values are section-style (lines and blocks
// relative to their function).
//
// A line is: type other desc value string. The type is a stab name (N_SO,
// N_LSYM ...) or a number; other is ignored as the reader ignores it; desc
// and value are numbers with C prefixes; the string is the rest of the line
// after one blank (empty when missing). Blank lines are skipped.
#pragma once

#include <string>

#include "debug.h"

struct oxel;

struct stabs_run
{
  bool read_ok = false;    // every entry and the finish succeeded
  bool print_ok = false;   // the walk through the printer succeeded
  std::string out;         // the printer's text
  std::string err;         // everything on standard error, reading and printing
};

// A detached file whose arena holds a model, closed at the end of the scope.
class model_file
{
public:
  model_file ();
  ~model_file ();
  model_file (const model_file &) = delete;
  model_file &operator= (const model_file &) = delete;
  oxel *get () const { return file_; }

private:
  oxel *file_;
};

// Reads TABLE into HANDLE's model; false at the first entry that fails (the
// rest is not read) or when the finish fails.
bool stabs_read_table (debug_handle *handle, const char *table);

// Reads TABLE into a new model and prints it.
stabs_run run_stabs_table (const char *table);

// The printer's text of the model of HANDLE; PRINT_OK tells whether the walk
// succeeded.
std::string print_model (debug_handle *handle, bool *print_ok = nullptr);
