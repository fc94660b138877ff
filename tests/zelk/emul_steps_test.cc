// Steps of the 64-bit PowerPC emulations that a link does not show from
// outside: the dot-symbol companions of version-script patterns.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "emul.h"
#include "lang.h"
#include "version.h"

namespace
{
void
init_once ()
{
  static bool done;
  if (done)
    return;
  done = true;
  oxel_library_init ();
  zelkemul_select ("elf64ppc_fbsd");
  lang_start_statement_tree (false);
}

std::vector<std::string>
patterns_of (zelk_version_pattern *list)
{
  std::vector<std::string> names;
  for (oxel_version_expr *e = &list->expr; e != nullptr; e = e->next)
    names.push_back (std::string (e->pattern) + (e->script ? " (script)" : ""));
  return names;
}

// A pattern foo also names the code symbol .foo, just before it; patterns
// that already begin with a dot and the catch-all are left alone.
TEST (zelk_ppc64_steps, version_patterns_get_dot_companions)
{
  init_once ();
  struct pattern_case
  {
    const char *pattern;
    bool literal;
    std::vector<std::string> expect;
  };
  const pattern_case cases[] = {
    { "foo", false, { ".foo (script)", "foo" } },
    { "foo", true, { ".foo (script)", "foo" } },
    { "bar*", false, { ".bar* (script)", "bar*" } },
    { ".bar", false, { ".bar" } },
    { "*", false, { "*" } },
    { "*", true, { "*" } },
  };
  for (const pattern_case &c : cases)
    EXPECT_EQ (patterns_of (lang_new_vers_pattern (nullptr, c.pattern, "C", c.literal)), c.expect) << c.pattern;
}
}
