// Version scripts and dynamic lists as the linker builds them: the
// library's version records, with the pattern language and the lookup
// tables the linker keeps beside them.
#pragma once

#include <cstdint>

#include "oxel.h"

enum zelk_version_lang : uint8_t
{
  VERSION_LANG_C = 1,
  VERSION_LANG_CPLUSPLUS = 2,
  VERSION_LANG_JAVA = 4
};

// One pattern: the library's record first, so that the library's lists and
// the linker's walk the same objects.
struct zelk_version_pattern
{
  oxel_version_expr expr;
  zelk_version_lang lang;
  // Literal patterns of the same text and another language.
  zelk_version_pattern *same_text_next;
};

inline zelk_version_pattern *
zelk_pattern_of (oxel_version_expr *e)
{
  return reinterpret_cast<zelk_version_pattern *> (e);
}

// What the linker keeps in a pattern list's data slot once it is finished.
struct zelk_version_list_data
{
  struct htab_table *literals;
  oxel_version_expr *remaining;   // the first wildcard pattern
  unsigned mask;                  // union of the languages
};

zelk_version_pattern *lang_new_vers_pattern (zelk_version_pattern *list, const char *pattern, const char *lang,
                                             bool literal);
oxel_version_tree *lang_new_vers_node (zelk_version_pattern *globals, zelk_version_pattern *locals);
oxel_version_deps *lang_add_vers_depend (oxel_version_deps *list, const char *name);
void lang_register_vers_node (const char *name, oxel_version_tree *node, oxel_version_deps *deps);
void lang_append_dynamic_list (oxel_version_tree **target, zelk_version_pattern *patterns);
void lang_finalize_version_expr_head (oxel_version_expr_head *head);
oxel_version_expr *lang_vers_match (oxel_version_expr_head *head, oxel_version_expr *prev, const char *name);
