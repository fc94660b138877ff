// Script texts the script fuzzer found, replayed as the fuzzer runs them: a
// fresh statement tree, the text parsed in its mode, a fatal message thrown
// back here instead of ending the process, and the tree reset for the next.
// A parse cut off by an error drops what it had built before it joined the
// tree; the sanitizer build of the hostile-input tests reports anything that
// drop leaves unreachable when this test's process ends.
#include <gtest/gtest.h>
#include <string>

#include "emul.h"
#include "script.h"
#include "state.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
struct fatal_stop
{
};

// Armed only while a text is parsed: any other exit goes on as usual.
bool parsing;

void
throw_while_parsing ()
{
  if (parsing)
    {
      parsing = false;
      throw fatal_stop ();
    }
}

// Parses TEXT in MODE; true when a fatal message stopped it.
bool
parse_stopped (zelk_parser_mode mode, const std::string &text)
{
  static bool ready;
  if (!ready)
    {
      ready = true;
      oxel_library_init ();
      xquit_register_hook (throw_while_parsing);
      zelk_run.config.no_warnings = true;
      zelkemul_select ("elf64ppc_fbsd");
      ldexp_init (false);
    }
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
  zelk_mri_reset ();
  zelk_run.lang.reader.dynamic_list_target = &zelk_run.lang.dynamic_list;
  bool stopped = false;
  parsing = true;
  try
    {
      zelk_parse_string (text.c_str (), "fuzz", 1, mode);
    }
  catch (const fatal_stop &)
    {
      stopped = true;
    }
  parsing = false;
  lang_reset_statement_tree ();
  return stopped;
}

// Version scripts cut off inside a node: plain, escaped and C++ patterns
// (and the .foo code symbols each plain name also names on this target)
// were made before the node joined the tree.
TEST (zelk_script_fuzz, cut_off_version_scripts_stop_and_lose_nothing)
{
  const char *texts[] = {
    "{ foo; bar; baz };",
    "V1 { global: foo; b\\ar; extern \"C++\" { \"x::y\"; };\n  local: baz\n",
    "V1 { global: foo; } V2 { qux; ) ;\n",
  };
  for (const char *text : texts)
    {
      SCOPED_TRACE (text);
      EXPECT_TRUE (parse_stopped (PARSE_VERSION, text));
    }
}
}  // namespace
