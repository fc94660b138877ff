// What scripts and options build: regions, overlays, version nodes and
// their matching, input statements and their flags.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "emul.h"
#include "lang.h"
#include "script.h"
#include "state.h"
#include "version.h"

namespace
{
// Gives a test an empty statement tree and empty script records. The tests share the global
// zelk_run, so each calls this before it parses anything. The library, emulation and expression
// setup runs on the first call only; the three resets run on every call.
void
fresh_tree ()
{
  static bool ready;
  if (!ready)
    {
      ready = true;
      oxel_library_init ();
      zelkemul_select ("elf64ppc_fbsd");
      ldexp_init (false);
    }
  ldlex_reset ();
  lang_reset_statement_tree ();
  lang_reset_script_records ();
}

// No separator stands between the two regions, so the word that ends the expression 64K must still
// be read as the name ram. The second region also uses the short spellings o and l, and its 1K
// comes out as 1024.
TEST (builders, memory_names_scanned_again_after_a_length)
{
  fresh_tree ();
  zelk_parse_string ("MEMORY { rom : ORIGIN = 0, LENGTH = 64K ram : o = 0x100, l = 1K }", "s.ld", 1,
                     PARSE_SCRIPT);
  ASSERT_NE (zelk_run.lang.region_list, nullptr);
  EXPECT_STREQ (zelk_run.lang.region_list->name_list.name, "rom");
  ASSERT_NE (zelk_run.lang.region_list->next, nullptr);
  EXPECT_STREQ (zelk_run.lang.region_list->next->name_list.name, "ram");
  EXPECT_EQ (zelk_run.lang.region_list->next->length_exp->value.value, 1024u);
}

TEST (builders, overlay_load_symbols)
{
  fresh_tree ();
  zelk_parse_string ("SECTIONS { OVERLAY 0x1000 : { .ov1.x { *(.a) } .ov2 { *(.b) } } }", "s.ld", 1,
                     PARSE_SCRIPT);
  // The PROVIDEs follow each section in the enclosing list.
  std::vector<std::string> provided;
  // Only the top-level list is walked, so a PROVIDE placed inside an output section would not be
  // found. The expected names drop the dots of the section name: .ov1.x gives __load_start_ov1x.
  for (lang_statement_union_type *s = zelk_run.lang.statement_list.head; s != nullptr; s = s->header.next)
    if (s->header.kind == lang_symbol_assign_enum && s->assignment.exp->type.node_class == etree_provide)
      provided.push_back (s->assignment.exp->assign.dst);
  EXPECT_EQ (provided, (std::vector<std::string> { "__load_start_ov1x", "__load_stop_ov1x", "__load_start_ov2",
                                                   "__load_stop_ov2" }));
  lang_output_section_statement_type *first = lang_lookup_output_statement (".ov1.x", 0, 0);
  lang_output_section_statement_type *second = lang_lookup_output_statement (".ov2", 0, 0);
  ASSERT_NE (first, nullptr);
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (first->sectype, first_overlay_section);
  EXPECT_EQ (second->sectype, overlay_section);
  EXPECT_TRUE (second->update_dot);
}

TEST (builders, version_patterns_match_by_kind)
{
  fresh_tree ();
  zelk_parse_string ("V1 { global: \"foo*\"; bar*; exact; local: *; };", "v.map", 1, PARSE_VERSION);
  ASSERT_NE (zelk_run.lang.version_list, nullptr);
  oxel_version_tree *v = zelk_run.lang.version_list;
  EXPECT_STREQ (v->name, "V1");
  EXPECT_EQ (v->vernum, 1u);
  // Returns the pattern that matched, or an empty string when none did. The null second argument
  // means no earlier match to continue from.
  auto matches = [&] (const char *name) {
    oxel_version_expr *e = v->match (&v->globals, nullptr, name);
    return e != nullptr ? std::string (e->pattern) : std::string ();
  };
  // Quotes make foo* a literal, so it matches only that exact name and not food, while the
  // unquoted bar* works as a wildcard and takes barrel.
  EXPECT_EQ (matches ("foo*"), "foo*");
  EXPECT_EQ (matches ("food"), "");
  EXPECT_EQ (matches ("barrel"), "bar*");
  EXPECT_EQ (matches ("exact"), "exact");
  // Literals first, then the wildcards in source order.
  EXPECT_TRUE (v->globals.list->literal);
  EXPECT_EQ (v->match (&v->locals, nullptr, "anything")->pattern, std::string ("*"));
}

TEST (builders, input_statements_from_options)
{
  fresh_tree ();
  // Flags left over from an earlier parse would make the check that -lbar is not as-needed depend
  // on test order.
  zelk_run.input_flags = {};
  std::vector<std::string> args = { "zelk", "-lc", "-l", "m", "-l:libx.a", "--push-state", "--as-needed",
                                    "-lfoo", "--pop-state", "-lbar", "-library-path=/x", "=/lib/crt1.o" };
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back (a.data ());
  // The pointers lead into the strings of args, which must stay unchanged while argv is in use.
  // The closing null is not counted in the argument count passed below.
  argv.push_back (nullptr);
  zelk_parse_options ((int) args.size (), argv.data ());
  struct seen
  {
    std::string name;
    uint16_t flags;
  };
  std::vector<seen> inputs;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    if (p->filename != nullptr)
      inputs.push_back ({ p->local_sym_name, p->flags });
  // Twelve words give seven inputs: the program name, the three state options and the separate m
  // add none.
  ASSERT_EQ (inputs.size (), 7u);
  EXPECT_EQ (inputs[0].name, "-lc");
  EXPECT_EQ (inputs[1].name, "-lm");
  EXPECT_EQ (inputs[2].name, "-l:libx.a");
  EXPECT_NE (inputs[2].flags & INPUT_FULL_NAME_PROVIDED, 0);
  EXPECT_EQ (inputs[3].name, "-lfoo");
  // --as-needed reaches -lfoo, and --pop-state takes it back before -lbar.
  EXPECT_NE (inputs[3].flags & INPUT_AS_NEEDED, 0);
  EXPECT_EQ (inputs[4].name, "-lbar");
  EXPECT_EQ (inputs[4].flags & INPUT_AS_NEEDED, 0);
  // One dash and an l: a library, never the search-path option.
  EXPECT_EQ (inputs[5].name, "-library-path=/x");
  EXPECT_EQ (inputs[6].name, "/lib/crt1.o");
}
}
