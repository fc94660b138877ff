// CTF in the link. Each input's ".ctf" is opened once its symbols are in;
// the input sections themselves carry no bytes into the output (they are
// emptied, and only the first is kept so that exactly one ".ctf" output
// section is laid out for the linked result). The CTF library links the
// inputs into one dictionary, or an archive when types conflict, and the
// result replaces that output section's contents when it is written.
//
// No CTF problem stops a link: the output then has no CTF, or lacks the
// types of the input that failed, and a warning says why.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf.h"
#include "emul.h"
#include "meridian.h"
#include "oxel-link.h"
#include "state.h"
#include "zelk.h"

namespace
{
// Files whose statement is on the loaded-file list.
template <typename F>
void
for_each_loaded_file (F &&f)
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    if (p->the_oxel != nullptr)
      f (p);
}

// Input archives not handed to the output dictionary are ours to dispose
// of; those it took, it closes with itself.
void
forget_input_ctf (bool dispose)
{
  for_each_loaded_file ([dispose] (lang_input_statement_type *p) {
    if (dispose && p->the_ctf != nullptr)
      ctf_archive_dispose (static_cast<ctf_archive_handle_t *> (p->the_ctf));
    p->the_ctf = nullptr;
  });
}

asection *
output_ctf_section ()
{
  return zelk_run.link_info.output_file != nullptr ? oxel_lookup_section (zelk_run.link_info.output_file, ".ctf")
                                                   : nullptr;
}

void
drop_output_section (asection *out)
{
  if (out == nullptr)
    return;
  out->size = 0;
  out->flags |= EXCLUDE;
}
}

void
lang_report_ctf_messages (ctf_dictionary_t *fp)
{
  ctf_iterator_t *it = nullptr;
  int is_warning = 0;
  int err = 0;
  while (char *text = ctf_next_diagnostic (fp, &it, &is_warning, &err))
    {
      zelk_report ("%s: %s\n", is_warning ? "CTF warning" : "CTF error", text);
      free (text);
    }
  if (err != CTF_ERR_ITER_END)
    zelk_report ("CTF error: cannot get CTF errors: `%s'\n", ctf_error_text (err));
  if (fp != nullptr && ctf_last_error (fp) == CTF_ERR_INTERNAL)
    ZELK_ABORT ();
}

void
lang_open_ctf ()
{
  bool any = false;
  for_each_loaded_file ([&any] (lang_input_statement_type *p) {
    int err = 0;
    ctf_archive_handle_t *arc = ctf_oxelopen (p->the_oxel, &err);
    asection *sect = oxel_lookup_section (p->the_oxel, ".ctf");
    if (arc == nullptr)
      {
        if (err != CTF_ERR_NO_CTF_IN_FILE)
          {
            lang_report_ctf_messages (nullptr);
            zelk_report ("%P: warning: CTF section in %pB not loaded; its types will be discarded: %s\n",
                         p->the_oxel, ctf_error_text (err));
            // Its bytes are what could not be read: they must not reach
            // the output as if they were the linked CTF.
            if (sect != nullptr)
              {
                sect->size = 0;
                sect->flags |= EXCLUDE;
              }
          }
        return;
      }
    p->the_ctf = arc;
    if (sect == nullptr)
      return;
    sect->size = 0;
    sect->flags |= NEVER_LOAD | CONTENTS | LINKER_CREATED;
    if (any)
      sect->flags |= EXCLUDE;
    any = true;
  });
  if (!any)
    {
      forget_input_ctf (true);
      return;
    }
  int err = 0;
  zelk_run.lang.ctf_output = ctf_new_dict (&err);
  if (zelk_run.lang.ctf_output == nullptr)
    {
      zelk_report ("%P: warning: CTF output not created: `%s'\n", ctf_error_text (err));
      forget_input_ctf (true);
    }
}

void
lang_merge_ctf ()
{
  if (zelk_run.lang.ctf_output == nullptr)
    return;
  asection *out = output_ctf_section ();
  if (out == nullptr)
    {
      forget_input_ctf (true);
      ctf_dict_close (zelk_run.lang.ctf_output);
      zelk_run.lang.ctf_output = nullptr;
      return;
    }
  for_each_loaded_file ([] (lang_input_statement_type *p) {
    if (p->the_ctf == nullptr)
      return;
    auto *arc = static_cast<ctf_archive_handle_t *> (p->the_ctf);
    if (ctf_link_register_input (zelk_run.lang.ctf_output, arc, p->filename) < 0)
      {
        zelk_report ("%P: warning: CTF section in %pB cannot be linked: `%s'\n", p->the_oxel,
                     ctf_error_text (ctf_last_error (zelk_run.lang.ctf_output)));
        ctf_archive_dispose (arc);
        p->the_ctf = nullptr;
      }
  });
  int flags = 0;
  if (zelk_run.config.ctf_share_duplicated == CTF_SHARE_DUPLICATED)
    flags |= CTF_LINK_SHARE_ONLY_DUPLICATED;
  if (!zelk_run.config.ctf_variables)
    flags |= CTF_LINK_OMIT_VARIABLES;
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    flags |= CTF_LINK_UNFILTERED_SYMBOLS;
  if (ctf_link_merge_inputs (zelk_run.lang.ctf_output, flags) < 0)
    {
      lang_report_ctf_messages (zelk_run.lang.ctf_output);
      zelk_report ("%P: warning: CTF linking failed; output will have no CTF section: %s\n",
                   ctf_error_text (ctf_last_error (zelk_run.lang.ctf_output)));
      drop_output_section (out);
      // The emptied inputs go too, so that the output section is stripped
      // before layout rather than written empty.
      for_each_loaded_file ([out] (lang_input_statement_type *p) {
        asection *sect = oxel_lookup_section (p->the_oxel, ".ctf");
        if (sect != nullptr && sect->output_section == out)
          sect->flags |= EXCLUDE;
      });
      // Nothing of a failed link is written later either.
      ctf_dict_close (zelk_run.lang.ctf_output);
      zelk_run.lang.ctf_output = nullptr;
      forget_input_ctf (false);
      return;
    }
  lang_report_ctf_messages (zelk_run.lang.ctf_output);
}

void
lang_write_ctf (bool late)
{
  if (zelk_run.lang.ctf_output == nullptr || late == zelkemul_ctf_write_early ())
    return;
  // No more dynamic symbols come: the library orders the ones it has.
  zelkemul_ctf_dynsym_added (zelk_run.lang.ctf_output, 0, nullptr);
  asection *out = output_ctf_section ();
  if (out == nullptr)
    {
      // The output lost its .ctf after the link: nothing to write into.
      ctf_dict_close (zelk_run.lang.ctf_output);
      zelk_run.lang.ctf_output = nullptr;
      forget_input_ctf (false);
      return;
    }
  size_t size = 0;
  unsigned char *image = ctf_link_emit_archive (zelk_run.lang.ctf_output, &size, 4096);
  lang_report_ctf_messages (zelk_run.lang.ctf_output);
  oxel_byte *contents = nullptr;
  if (image != nullptr && size != 0)
    contents = static_cast<oxel_byte *> (oxel_arena_alloc (zelk_run.link_info.output_file, size));
  if (contents != nullptr)
    {
      memcpy (contents, image, size);
      out->contents = contents;
      out->size = size;
      out->flags |= IN_MEMORY | KEEP;
    }
  else
    {
      zelk_report ("%P: warning: CTF section emission failed; output will have no CTF section: %s\n",
                   ctf_error_text (image == nullptr ? ctf_last_error (zelk_run.lang.ctf_output) : ENOMEM));
      drop_output_section (out);
    }
  free (image);
  ctf_dict_close (zelk_run.lang.ctf_output);
  zelk_run.lang.ctf_output = nullptr;
  forget_input_ctf (false);
}

void
lang_ctf_share_strtab (oxel_link_info *, elf_string_table_builder *strings)
{
  zelkemul_ctf_share_strtab (zelk_run.lang.ctf_output, strings);
}

void
lang_ctf_dynsym_added (oxel_link_info *, unsigned long index, Elf_Internal_Sym *symbol)
{
  zelkemul_ctf_dynsym_added (zelk_run.lang.ctf_output, index, symbol);
}

void
lang_ctf_emit_late (oxel_link_info *)
{
  lang_write_ctf (true);
}
