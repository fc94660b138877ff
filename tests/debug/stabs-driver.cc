/*
 * Turns a text table into calls of the stabs reader, and the resulting model into text.
 * run_stabs_table joins the steps: it opens a detached file, sets up a model on it, has
 * stabs_read_table feed the entries line by line, and prints whatever was built, even after a
 * failed read. Standard error is captured from the setup to the end of the printing.
 */
#include "stabs-driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "oxel.h"
#include "print.h"
#include "stabs.h"

namespace
{
struct stab_name
{
  const char *name;
  int type;
};

constexpr stab_name stab_names[] = {
  { "N_GSYM", N_GSYM },   { "N_FUN", N_FUN },     { "N_STSYM", N_STSYM }, { "N_LCSYM", N_LCSYM },
  { "N_OPT", N_OPT },     { "N_RSYM", N_RSYM },   { "N_SLINE", N_SLINE }, { "N_SO", N_SO },
  { "N_LSYM", N_LSYM },   { "N_BINCL", N_BINCL }, { "N_SOL", N_SOL },     { "N_PSYM", N_PSYM },
  { "N_EINCL", N_EINCL }, { "N_LBRAC", N_LBRAC }, { "N_EXCL", N_EXCL },   { "N_RBRAC", N_RBRAC },
  { "N_BCOMM", N_BCOMM }, { "N_ECOMM", N_ECOMM },
};

int
stab_type (const std::string &word)
{
  for (const stab_name &n : stab_names)
    if (word == n.name)
      return n.type;
  // Base 0 accepts 0x24 as well as 36; a word that is neither a listed name nor a number gives 0.
  return (int) strtol (word.c_str (), nullptr, 0);
}
}

model_file::model_file () : file_ (oxel_create_detached ("stabs.o", nullptr))
{
  if (file_ == nullptr)
    ADD_FAILURE () << "no file for the model's arena";
}

model_file::~model_file ()
{
  if (file_ != nullptr)
    oxel_close_without_writing (file_);
}

bool
stabs_read_table (debug_handle *handle, const char *table)
{
  stabs_reader *reader = stabs_reader_create (handle, handle->file, true, nullptr, 0);
  std::istringstream lines (table);
  std::string line;
  bool ok = true;
  while (ok && std::getline (lines, line))
    {
      std::istringstream fields (line);
      std::string type, other, desc, value;
      if (!(fields >> type))
        continue;
      fields >> other >> desc >> value;
      std::string string;
      // Drops just the one separating blank, so further leading blanks stay in the string.
      if (fields.peek () == ' ')
        fields.get ();
      std::getline (fields, string);
      ok = stabs_read_entry (handle, reader, stab_type (type), (int) strtol (desc.c_str (), nullptr, 0),
                             strtoull (value.c_str (), nullptr, 0), string.c_str ());
    }
  // The finish stands first so that it runs after a failed entry too.
  return stabs_reader_finish (handle, reader, ok) && ok;
}

std::string
print_model (debug_handle *handle, bool *print_ok)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream (&text, &size);
  bool ok = pr_write_debug_info (stream, handle);
  fclose (stream);
  std::string out (text, size);
  free (text);
  if (print_ok != nullptr)
    *print_ok = ok;
  return out;
}

stabs_run
run_stabs_table (const char *table)
{
  stabs_run run;
  model_file file;
  if (file.get () == nullptr)
    return run;
  // Begins after the early return, which would otherwise leave the capture running into the next
  // test.
  testing::internal::CaptureStderr ();
  debug_handle *handle = debug_init (file.get ());
  run.read_ok = stabs_read_table (handle, table);
  run.out = print_model (handle, &run.print_ok);
  run.err = testing::internal::GetCapturedStderr ();
  return run;
}
