// The directive table: one hash of names filled at start-up from the target's
// table, the object format's, the generic one and the call-frame one, in that
// order. A name installed first wins; a name repeated within the target's own
// table is a fault of the build. Also the reader's start-up and end steps.
#include <cstring>

#include "config/tc-ppc.h"
#include "tessa.h"

htab_table *pseudo_op_hash;

namespace
{
const char *installing_table;
bool duplicates_allowed;

// Generic directives. A directive whose handler this assembler does not have
// is absent, so that using it reports "unknown pseudo-op".
const pseudo_op_entry standard_directive_table[] = {
  {"2byte", s_integer_data_directive, 2},
  {"4byte", s_integer_data_directive, 4},
  {"8byte", s_integer_data_directive, 8},
  {"data", s_data_directive, 0},
  {"dc", s_integer_data_directive, 2},
  {"dc.a", s_integer_data_directive, 0},
  {"dc.b", s_integer_data_directive, 1},
  {"dc.l", s_integer_data_directive, 4},
  {"dc.w", s_integer_data_directive, 2},
  {"comm", s_comm_directive, 0},
  {"xcom", s_comm_directive, 0},
  {"common", s_common_mri_syntax, 0},
  {"common.s", s_common_mri_syntax, 1},
  {"equ", s_set_directive, 0},
  {"equiv", s_set_directive, 1},
  {"eqv", s_set_directive, -1},
  {"set", s_set_directive, 0},
  {"global", s_global_directive, 0},
  {"globl", s_global_directive, 0},
  {"xdef", s_global_directive, 0},
  {"lcomm", s_lcomm_directive, 0},
  {"lsym", s_lsym_directive, 0},
  {"weakref", s_weakref, 0},
  {"end", s_end_directive, 0},
  {"hword", s_integer_data_directive, 2},
  {"int", s_integer_data_directive, 4},
  {"long", s_integer_data_directive, 4},
  {"octa", s_integer_data_directive, 16},
  {"quad", s_integer_data_directive, 8},
  {"short", s_integer_data_directive, 2},
  {"text", s_text_directive, 0},
  {"word", s_integer_data_directive, 2},
  {nullptr, nullptr, 0},
};

void
install_table (const char *name, bool allow_duplicates, const pseudo_op_entry *table)
{
  installing_table = name;
  duplicates_allowed = allow_duplicates;
  pseudo_table_install (table);
}

void
init_character_classes ()
{
  memset (end_of_statement_class, 0, sizeof end_of_statement_class);
  end_of_statement_class[0] = 1;
  end_of_statement_class['\n'] = 1;
  memset (name_char_class, 0, sizeof name_char_class);
  for (int c = 0; c < 256; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '$' || c >= 128)
      name_char_class[c] = NAME_BEGINS | NAME_CONTINUES;
    else if (c >= '0' && c <= '9')
      name_char_class[c] = NAME_CONTINUES;
}
}

void
pseudo_table_install (const pseudo_op_entry *table)
{
  for (const pseudo_op_entry *e = table; e->name != nullptr; ++e)
    {
      auto *pair = static_cast<string_tuple *> (notes_allocate (sizeof (string_tuple)));
      pair->key = e->name;
      pair->value = e;
      if (table_insert_entry (pseudo_op_hash, pair, false) != nullptr && !duplicates_allowed)
        tessa_fatal_error ("error constructing %s pseudo-op table", installing_table);
    }
}

const pseudo_op_entry *
pseudo_op_lookup (const char *name)
{
  auto *entry = static_cast<const pseudo_op_entry *> (string_tuple_find (pseudo_op_hash, name));
  return entry != nullptr && entry->handler != nullptr ? entry : nullptr;
}

void
reader_begin ()
{
  init_character_classes ();
  pseudo_op_hash = string_tuple_table_new (16);
  install_table ("md", false, ppc_directive_table);
  install_table ("standard", true, standard_directive_table);
  for (const char *p = ppc_statement_separators; *p; ++p)
    end_of_statement_class[(unsigned char) *p] = 2;
  if (tessa_settings.mri)
    name_char_class['?'] = NAME_BEGINS | NAME_CONTINUES;
  mri_pending_align = false;
}

void
reader_end ()
{
  if (pseudo_op_hash != nullptr)
    htab_destroy (pseudo_op_hash);
  pseudo_op_hash = nullptr;
}

void
reader_statistics (FILE *stream)
{
  table_statistics (stream, "pseudo-op table", pseudo_op_hash);
}
