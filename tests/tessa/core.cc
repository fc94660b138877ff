#include "core.h"

#include <string>

#include "run.h"
#include "state.h"
#include "tessa.h"

void
core_startup ()
{
  static bool done;
  if (done)
    return;
  done = true;
  static scratch_dir dir;
  oxel_library_init ();
  notes_init ();
  symbol_table_begin ();
  frags_setup ();
  subsegs_setup ();
  reader_begin ();
  expr_reset ();
  static std::string path = dir.path () + "/core.o";
  output_file_create (path.c_str ());
  tessa_run.layout.text_section = subseg_enter_named (".text", 0);
  tessa_run.layout.data_section = subseg_enter_named (".data", 0);
  // As the driver does: the absolute and undefined sections get their
  // records (the absolute section's symbol stands in for relocations).
  subseg_enter_named ("*ABS*", 0);
  subseg_enter_named ("*UND*", 0);
  tessa_run.layout.reg_section = subseg_enter_named ("*TESSA `reg' section*", 0);
  tessa_run.layout.expr_section = subseg_enter_named ("*TESSA `expr' section*", 0);
  subseg_enter_named (".text", 0);
  dot_symbol_setup ();
  tessa_warning ("header");  // the run's header line comes before the first message
}
