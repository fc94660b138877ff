// The CTF link: inputs registered by name, optionally mapped onto output
// units, deduplicated into the output with per-unit children where types
// conflict, then variables and symbol types linked through the type
// mapping, the linker's strings and symbols adopted, and the result written
// as one dictionary or as an archive of ".ctf" and the children.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "elf-common.h"
#include "meridian-internal.h"

namespace
{
// One input of the link, owning its name, archive and dictionary. With arc and fp both null,
// count_inputs opens the file called name. n is the registration number that sources_in_order
// sorts by.
struct ctf_link_source_t
{
  char *name;
  ctf_archive_handle_t *arc;
  ctf_dictionary_t *fp;
  long n;
};

// Value destructor of the inputs table. The name freed here is also the table's key, which is why
// that table is created without a key destructor.
void
free_source (void *p)
{
  auto *s = static_cast<ctf_link_source_t *> (p);
  free (s->name);
  ctf_dict_close (s->fp);
  if (s->arc)
    ctf_archive_dispose (s->arc);
  free (s);
}

void
close_dict (void *p)
{
  ctf_dict_close (static_cast<ctf_dictionary_t *> (p));
}

void
destroy_set (void *s)
{
  ctf_set_destroy (static_cast<ctf_set_t *> (s));
}

int
str_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const char *> (a), static_cast<const char *> (b)) == 0;
}
}

// Created on first use by link_state and released by ctf_link_release. in_cu and out_cu are two
// views of one mapping, and the sets in out_cu borrow the key strings owned by in_cu, so a name
// has to leave its set before its in_cu entry is removed. The mere existence of outputs makes
// ctf_link_register_input refuse further inputs.
struct ctf_link_state_t
{
  ctf_hash_t *inputs = nullptr;    // name -> ctf_link_source_t
  ctf_hash_t *outputs = nullptr;   // name (owned) -> per-unit output
  ctf_hash_t *in_cu = nullptr;     // input unit (owned) -> output unit (owned)
  ctf_hash_t *out_cu = nullptr;    // output unit (owned) -> set of input units
  long registered = 0;
  ctf_link_variable_filter_fn filter = nullptr;
  void *filter_arg = nullptr;
  ctf_link_name_changer_fn changer = nullptr;
  void *changer_arg = nullptr;
  // Copies made by ctf_link_note_linker_symbol, held until ctf_link_order_symbols takes them over.
  std::vector<ctf_linker_symbol_t *> queued;
};

namespace
{
ctf_link_state_t *
link_state (ctf_dictionary_t *fp)
{
  if (!fp->ctf_link)
    fp->ctf_link = new ctf_link_state_t;
  return fp->ctf_link;
}

void
free_queued (ctf_link_state_t *ls)
{
  for (ctf_linker_symbol_t *s : ls->queued)
    free (s);
  ls->queued.clear ();
}

// "NAME#N" for the first N from START that is free in TABLE; null when out
// of memory.
char *
unique_name (ctf_hash_t *table, const char *name, long start, bool try_plain)
{
  // With TRY_PLAIN the bare name is used if it is free. If "a.c" and "a.c#0" are taken and START
  // is 0, the result is "a.c#1". The caller owns the returned string.
  if (try_plain && !ctf_hash_lookup (table, name))
    return strdup (name);
  for (long n = start;; n++)
    {
      char *text = nullptr;
      if (asprintf (&text, "%s#%li", name, n) < 0)
        return nullptr;
      if (!ctf_hash_lookup (table, text))
        return text;
      free (text);
    }
}
}

// The parent's unit name takes precedence over the dictionary's own. The result is not null, so it
// can go straight into a message.
const char *
ctf_link_input_name (ctf_dictionary_t *fp)
{
  if (fp->ctf_parent && fp->ctf_parent->ctf_cuname)
    return fp->ctf_parent->ctf_cuname;
  if (fp->ctf_cuname)
    return fp->ctf_cuname;
  return "(unnamed)";
}

// The destructors of the tables close the inputs and outputs. Clearing ctf_link makes a second
// call do nothing and lets link_state start afresh.
void
ctf_link_release (ctf_dictionary_t *fp)
{
  ctf_link_state_t *ls = fp->ctf_link;
  if (!ls)
    return;
  ctf_hash_destroy (ls->inputs);
  ctf_hash_destroy (ls->outputs);
  ctf_hash_destroy (ls->out_cu);
  ctf_hash_destroy (ls->in_cu);
  free_queued (ls);
  delete ls;
  fp->ctf_link = nullptr;
}

// Registers an archive, an open dictionary, or a bare file name to be opened later. On success the
// inputs table owns ARC and INPUT; on failure they remain the caller's, which is why link_cu_group
// disposes of its archive when this call fails.
int
ctf_link_enter_input (ctf_dictionary_t *fp, ctf_archive_handle_t *arc, ctf_dictionary_t *input, const char *name)
{
  ctf_link_state_t *ls = link_state (fp);
  if (!ls->inputs
      && !(ls->inputs = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, free_source)))
    return ctf_set_errno (fp, ENOMEM);
  // Entering the same archive or dictionary again under its name changes nothing. A different one
  // gets a numbered name: with one input registered as "x", a second archive called "x" becomes
  // "x#1".
  auto *old = static_cast<ctf_link_source_t *> (ctf_hash_lookup (ls->inputs, name));
  if (old && ((arc && old->arc == arc) || (input && old->fp == input)))
    return 0;
  auto *src = static_cast<ctf_link_source_t *> (calloc (1, sizeof (ctf_link_source_t)));
  if (!src)
    return ctf_set_errno (fp, ENOMEM);
  // A taken name is numbered by the count of inputs (and further, should
  // that name be taken too: no input may replace another).
  src->name = old ? unique_name (ls->inputs, name, (long) ctf_hash_count (ls->inputs), false) : strdup (name);
  src->arc = arc;
  src->fp = input;
  src->n = ls->registered;
  if (!src->name || ctf_hash_insert (ls->inputs, src->name, src) < 0)
    {
      free (src->name);
      free (src);
      return ctf_set_errno (fp, ENOMEM);
    }
  // Advanced after success and not lowered when inputs are removed, so numbers stay unique and a
  // later entry sorts behind the earlier ones.
  ls->registered++;
  return 0;
}

int
ctf_link_register_input (ctf_dictionary_t *fp, ctf_archive_handle_t *arc, const char *name)
{
  if (!name)
    return ctf_set_errno (fp, EINVAL);
  if (fp->ctf_link && fp->ctf_link->outputs)
    return ctf_set_errno (fp, CTF_ERR_LINK_TOO_LATE);
  return ctf_link_enter_input (fp, arc, nullptr, name);
}

// Maps input unit FROM onto output unit TO, overriding an earlier mapping of FROM. in_cu answers
// which output an input belongs to, and out_cu which inputs an output collects, so the two must
// change together. Both names are copied, so the caller keeps its own strings.
int
ctf_link_add_cu_mapping (ctf_dictionary_t *fp, const char *from, const char *to)
{
  if (!from || !to)
    return ctf_set_errno (fp, EINVAL);
  ctf_link_state_t *ls = link_state (fp);
  if (ls->outputs && ctf_hash_count (ls->outputs) != 0)
    return ctf_set_errno (fp, CTF_ERR_LINK_TOO_LATE);
  if (!ls->in_cu && !(ls->in_cu = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, free)))
    return ctf_set_errno (fp, ENOMEM);
  if (!ls->out_cu && !(ls->out_cu = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, destroy_set)))
    return ctf_set_errno (fp, ENOMEM);
  const void *old_key, *old_out;
  if (ctf_hash_lookup_kv (ls->in_cu, from, &old_key, &old_out))
    {
      // FROM is moving to another output. Its name leaves the old set first, because old_key is
      // the very string that removing the in_cu entry frees. A set left empty does no harm:
      // link_cu_mapped finds a count of 0 for it and goes on.
      auto *set = static_cast<ctf_set_t *> (ctf_hash_lookup (ls->out_cu, old_out));
      if (!ctf_assert (fp, set))
        return -1;
      ctf_set_remove (set, old_key);
      ctf_hash_remove (ls->in_cu, from);
    }
  char *f = strdup (from), *t = strdup (to);
  if (!f || !t || ctf_hash_insert (ls->in_cu, f, t) < 0)
    {
      // A failed insertion takes over neither string, so both are released here; either may be
      // null if its strdup failed.
      free (f);
      free (t);
      return ctf_set_errno (fp, errno ? errno : ENOMEM);
    }
  auto *set = static_cast<ctf_set_t *> (ctf_hash_lookup (ls->out_cu, to));
  if (!set)
    {
      char *key = strdup (to);
      if (!key || !(set = ctf_set_create (htab_str_hash, str_equal, nullptr)))
        {
          free (key);
          return ctf_set_errno (fp, ENOMEM);
        }
      if (ctf_hash_insert (ls->out_cu, key, set) < 0)
        {
          free (key);
          ctf_set_destroy (set);
          return ctf_set_errno (fp, ENOMEM);
        }
    }
  // The set stores f itself, the key that in_cu now owns. An earlier entry for FROM was removed
  // above, so the insertion kept this pointer instead of freeing it in favour of an equal key.
  if (ctf_set_insert (set, f) < 0)
    return ctf_set_errno (fp, ENOMEM);
  return 0;
}

// A nonzero result from FILTER leaves the variable out of the link; with a null FILTER nothing is
// left out.
int
ctf_link_set_variable_filter (ctf_dictionary_t *fp, ctf_link_variable_filter_fn filter, void *arg)
{
  ctf_link_state_t *ls = link_state (fp);
  ls->filter = filter;
  ls->filter_arg = arg;
  return 0;
}

void
ctf_link_set_output_name_changer (ctf_dictionary_t *fp, ctf_link_name_changer_fn changer, void *arg)
{
  ctf_link_state_t *ls = link_state (fp);
  ls->changer = changer;
  ls->changer_arg = arg;
}

namespace
{
// The inputs of a link in input-number order, optionally only those named.
std::vector<ctf_link_source_t *>
sources_in_order (ctf_link_state_t *ls, ctf_set_t *only)
{
  // Slot order depends on the table's layout. Sorting by registration number makes the link depend
  // on the order in which inputs were entered instead.
  std::vector<ctf_link_source_t *> out;
  if (!ls->inputs)
    return out;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  while (ctf_hash_next (ls->inputs, &it, &k, &v) == 0)
    if (!only || ctf_set_exists (only, k, nullptr))
      out.push_back (static_cast<ctf_link_source_t *> (v));
  std::sort (out.begin (), out.end (), [] (auto *a, auto *b) { return a->n < b->n; });
  return out;
}

// Counts the dictionaries of SOURCES, opening by file name the inputs that
// have neither archive nor dictionary; -1 on failure.
long
count_inputs (ctf_dictionary_t *fp, const std::vector<ctf_link_source_t *> &sources,
              ctf_link_source_t **only_one)
{
  // Archives opened here stay in their sources, so a later count and open_inputs find them ready.
  // *ONLY_ONE is set when exactly one source holds dictionaries, however many it holds: a single
  // archive of three gives a count of 3 and that source.
  long count = 0;
  int seen = 0;
  ctf_link_source_t *last = nullptr;
  for (ctf_link_source_t *s : sources)
    {
      if (!s->arc && !s->fp)
        {
          int err = 0;
          s->arc = ctf_open_file (s->name, nullptr, &err);
          if (!s->arc)
            {
              // A file without CTF is no error. Its arc stays null, which makes open_inputs pass
              // over it.
              if (err == CTF_ERR_NO_CTF_IN_FILE)
                continue;
              ctf_record_diagnostic (fp, 0, err, "opening CTF %s failed", s->name);
              return ctf_set_errno (fp, err);
            }
          if (ctf_archive_count (s->arc) == 0)
            {
              // Clearing arc after the disposal makes open_inputs pass over the source and keeps
              // free_source from disposing of the archive a second time.
              ctf_archive_dispose (s->arc);
              s->arc = nullptr;
              continue;
            }
        }
      long n = s->fp ? 1 : (long) ctf_archive_count (s->arc);
      if (n > 0)
        {
          seen++;
          last = s;
        }
      count += n;
    }
  if (only_one)
    *only_one = seen == 1 ? last : nullptr;
  return count;
}

// The dictionaries of SOURCES with their parent slots: an archive's ".ctf"
// member first, as the parent of the members after it.
bool
open_inputs (ctf_dictionary_t *fp, const std::vector<ctf_link_source_t *> &sources,
             std::vector<ctf_dictionary_t *> &dicts, std::vector<uint32_t> &parents)
{
  // parents[i] is the index in DICTS of the parent of dicts[i], or i itself when it has none. An
  // archive with ".ctf" and two children, followed by a plain dictionary, gives 0, 0, 0, 3. On
  // failure, the dictionaries opened so far remain in DICTS and the caller has to close them.
  for (ctf_link_source_t *s : sources)
    {
      if (s->fp)
        {
          // close_all drops one reference for each entry, and the source needs to keep its own.
          ctf_dict_add_ref (s->fp);
          parents.push_back ((uint32_t) dicts.size ());
          dicts.push_back (s->fp);
          continue;
        }
      if (!s->arc)
        continue;
      int err = 0;
      ctf_dictionary_t *parent = ctf_arc_dict_by_name (s->arc, ".ctf", &err);
      // An archive without a ".ctf" member is accepted; its members are then entered as their own
      // parents.
      if (!parent && err != CTF_ERR_ARCHIVE_NO_NAME)
        {
          ctf_record_diagnostic (fp, 0, err, "opening CTF %s failed", s->name);
          return ctf_set_errno (fp, err), false;
        }
      uint32_t pslot = (uint32_t) dicts.size ();
      if (parent)
        {
          parents.push_back (pslot);
          dicts.push_back (parent);
        }
      if (!s->arc->ctfi_is_archive)
        continue;
      ctf_iterator_t *it = nullptr;
      const char *name;
      ctf_dictionary_t *child;
      while ((child = ctf_arc_iterate_dicts (s->arc, &it, &name, 1, &err)))
        {
          uint32_t own = (uint32_t) dicts.size ();
          // The child must hang on the very parent object entered in DICTS, so that its parent
          // slot and its ctf_parent agree.
          if (parent && child->ctf_parent != parent && ctf_attach_parent (child, parent) < 0)
            {
              err = ctf_last_error (child);
              ctf_dict_close (child);
              ctf_iterator_free (it);
              ctf_record_diagnostic (fp, 0, err, "opening CTF %s failed", s->name);
              return ctf_set_errno (fp, err), false;
            }
          parents.push_back (parent ? pslot : own);
          dicts.push_back (child);
        }
      // The iterator returns null both at the end and on failure; err tells which it was.
      if (err != CTF_ERR_ITER_END)
        {
          ctf_record_diagnostic (fp, 0, err, "opening CTF %s failed", s->name);
          return ctf_set_errno (fp, err), false;
        }
    }
  return true;
}

// Closes the inputs of a link; an archive may keep them cached, so they
// forget per-unit outputs that live no longer than the link's tables.
void
close_all (std::vector<ctf_dictionary_t *> &dicts)
{
  for (ctf_dictionary_t *d : dicts)
    {
      d->ctf_link_in_cu_output = nullptr;
      ctf_dict_close (d);
    }
  dicts.clear ();
}

// The per-unit output that variables and symbols of INPUT (or, without
// one, of the unit CUNAME) go to.
ctf_dictionary_t *
per_cu_output (ctf_dictionary_t *fp, ctf_dictionary_t *input, const char *cuname)
{
  // Finds or creates the output, which the outputs table then owns. The result is remembered in
  // the input, so the search by name is done once for each input. Otherwise the unit name is
  // mapped through in_cu, with "unnamed-CU" standing in for a missing name. Returns null with the
  // error set in FP on failure.
  ctf_link_state_t *ls = link_state (fp);
  if (input && input->ctf_link_in_cu_output)
    return input->ctf_link_in_cu_output;
  if (!cuname && input)
    cuname = ctf_get_cuname (input);
  if (!cuname)
    cuname = "unnamed-CU";
  if (ls->in_cu)
    if (auto *mapped = static_cast<const char *> (ctf_hash_lookup (ls->in_cu, cuname)))
      cuname = mapped;
  if (!ls->outputs
      && !(ls->outputs = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, close_dict)))
    return ctf_set_errno (fp, ENOMEM), nullptr;
  // An output is reused only if its ctf_link_in_out says it was made for this FP. If another one
  // holds the name, the new output is entered under a numbered key, such as "a.c#0".
  auto *cu = static_cast<ctf_dictionary_t *> (ctf_hash_lookup (ls->outputs, cuname));
  if (cu && cu->ctf_link_in_out == fp)
    {
      if (input)
        input->ctf_link_in_cu_output = cu;
      return cu;
    }
  int err = 0;
  if (!(cu = ctf_new_dict (&err)))
    {
      ctf_record_diagnostic (fp, 0, err, "cannot create per-CU CTF archive for input CU %s", cuname);
      return ctf_set_errno (fp, err), nullptr;
    }
  ctf_dict_set_flag (cu, CTF_STRICT_NO_DUP_ENUMERATORS, 1);
  cu->ctf_dmodel = fp->ctf_dmodel;
  char *key = nullptr;
  // The table takes over key and cu with a successful insertion, which is the last step of the
  // chain. So whichever step fails, both are still held here and can be released; key is null if
  // the chain stopped before it was made.
  if (ctf_attach_parent_unref (cu, fp) < 0 || ctf_set_cuname (cu, cuname) < 0
      || ctf_set_parent_dict_name (cu, ".ctf") < 0 || !(key = unique_name (ls->outputs, cuname, 0, true))
      || ctf_hash_insert (ls->outputs, key, cu) < 0)
    {
      free (key);
      ctf_dict_close (cu);
      return ctf_set_errno (fp, ENOMEM), nullptr;
    }
  cu->ctf_link_in_out = fp;
  if (input)
    input->ctf_link_in_cu_output = cu;
  return cu;
}

const char *
unit_or_unnamed (ctf_dictionary_t *fp)
{
  const char *n = ctf_get_cuname (fp);
  return n ? n : "unnamed-CU";
}

// Where variables of one phase go: TARGET receives the shared ones; per-unit
// outputs and the filter belong to OUTPUT.
struct var_linker
{
  // Supplies the link state and receives the errors. It equals target in the final link, whereas
  // in the unit-mapped phase target is the intermediate dictionary.
  ctf_dictionary_t *output;
  ctf_dictionary_t *target;
  // True in the unit-mapped phase, where a variable that does not fit into target is dropped
  // instead of going to a per-unit output.
  bool cu_mapped;

  // 0, or -1 on failure.
  int
  link_one (ctf_dictionary_t *input, const char *name, ctf_id_t type, bool cu_mapped_here)
  {
    // The shared dictionary is tried first, then the per-unit one. A type mapping has three
    // outcomes: CTF_ERR for a failure, 0 when the type has no counterpart in that dictionary, and
    // otherwise the type to use there. Leaving a variable out counts as success.
    ctf_link_state_t *ls = link_state (output);
    if (ls->filter && ls->filter (input, name, type, ls->filter_arg))
      return 0;
    ctf_id_t dst = ctf_dedup_type_mapping (target, input, type);
    if (dst == CTF_ERR)
      return ctf_set_errno (output, ctf_last_error (target));
    if (dst != 0)
      {
        if (!ctf_assert (output, ctf_type_isparent (target, dst)))
          return -1;
        // If the name is free the variable is added, and if it already has this type nothing is
        // left to do. If it has another type, control falls through with dst kept, so that the
        // per-unit output can define the variable with the shared type.
        ctf_id_t have = ctf_lookup_variable_here (target, name);
        if (have == CTF_ERR)
          {
            if (ctf_add_variable (target, name, dst) < 0)
              return ctf_set_errno (output, ctf_last_error (target));
            return 0;
          }
        if (have == dst)
          return 0;
        ctf_dprintf ("Inexpressible duplicate variable %s skipped.\n", name);
      }
    if (cu_mapped_here)
      {
        ctf_dprintf ("Variable %s in input file %s depends on a type %lx hidden due to conflicts: skipped.\n", name,
                     unit_or_unnamed (input), type);
        return 0;
      }
    ctf_dictionary_t *cu = per_cu_output (output, input, nullptr);
    if (!cu)
      return -1;
    // The shared dictionary has no counterpart for the type, so the unit's own output is searched
    // for one. A dst that is already set names a type of the parent and is used as it is.
    if (dst == 0)
      {
        dst = ctf_dedup_type_mapping (cu, input, type);
        if (dst == CTF_ERR)
          return ctf_set_errno (output, ctf_last_error (cu));
        if (dst == 0)
          {
            ctf_record_diagnostic (output, 1, 0, "type %lx for variable %s in input file %s not found: skipped", type,
                                   name, unit_or_unnamed (input));
            return 0;
          }
      }
    // Within one per-unit output the first variable of a name wins; a later one of another type is
    // logged and left out.
    ctf_id_t have = ctf_lookup_variable_here (cu, name);
    if (have == CTF_ERR)
      return ctf_add_variable (cu, name, dst) < 0 ? ctf_set_errno (output, ctf_last_error (cu)) : 0;
    if (have != dst)
      ctf_dprintf ("Inexpressible duplicate variable %s skipped.\n", name);
    return 0;
  }

  // After the ordinary variables, two passes add variables for data symbols (0) and function
  // symbols (1). Symbols are passed with the last argument true, so their variables land in target
  // or nowhere and do not cause a per-unit output to be made.
  int
  link_all (std::vector<ctf_dictionary_t *> &inputs)
  {
    for (ctf_dictionary_t *in : inputs)
      {
        ctf_iterator_t *it = nullptr;
        const char *name;
        ctf_id_t type;
        while ((type = ctf_next_variable (in, &it, &name)) != CTF_ERR)
          if (link_one (in, name, type, cu_mapped) < 0)
            {
              ctf_iterator_free (it);
              return -1;
            }
        // CTF_ERR ends the loop both at the end and on failure, so the error left in the input
        // decides.
        if (ctf_last_error (in) != CTF_ERR_ITER_END)
          return ctf_set_errno (output, ctf_last_error (in));
        for (int functions = 0; functions < 2; functions++)
          {
            it = nullptr;
            while ((type = ctf_iter_symbol_types (in, &it, &name, functions)) != CTF_ERR)
              if (link_one (in, name, type, true) < 0)
                {
                  ctf_iterator_free (it);
                  return -1;
                }
            if (ctf_last_error (in) != CTF_ERR_ITER_END)
              return ctf_set_errno (output, ctf_last_error (in));
          }
      }
    return 0;
  }
};

// 1 when FP's symbol tables hold NAME with another type or in the other
// kind's table, 0 when it holds it with TYPE, -1 when it does not hold it.
int
symbol_clash (ctf_dictionary_t *fp, const char *name, ctf_id_t type, bool functions)
{
  // A name may stand for a data object or a function in one dictionary, but not for both, so the
  // other kind's table is searched first. For function "f" of type 5: an object "f" gives 1, a
  // function "f" of type 5 gives 0, one of type 6 gives 1, and no "f" in either table gives -1.
  ctf_hash_t *same = functions ? fp->ctf_funchash : fp->ctf_objthash;
  ctf_hash_t *other = functions ? fp->ctf_objthash : fp->ctf_funchash;
  if (ctf_hash_lookup_kv (other, name, nullptr, nullptr))
    return 1;
  const void *v;
  if (ctf_hash_lookup_kv (same, name, nullptr, &v))
    return (ctf_id_t) (uintptr_t) v == type ? 0 : 1;
  return -1;
}

int
add_symbol (ctf_dictionary_t *fp, const char *name, ctf_id_t type, bool functions)
{
  return functions ? ctf_add_function_symbol (fp, name, type) : ctf_add_object_symbol (fp, name, type);
}

// Puts the type of each symbol into the shared dictionary if type and name fit there, otherwise
// into the per-unit output of its input. It looks types up in the deduplication mapping, so it has
// to run before ctf_dedup_fini. Unlike a variable, a symbol that clashes in the per-unit output as
// well stops the link with an error.
int
link_symbols (ctf_dictionary_t *fp, std::vector<ctf_dictionary_t *> &inputs)
{
  for (ctf_dictionary_t *in : inputs)
    for (int functions = 0; functions < 2; functions++)
      {
        ctf_iterator_t *it = nullptr;
        const char *name;
        ctf_id_t type;
        while ((type = ctf_iter_symbol_types (in, &it, &name, functions)) != CTF_ERR)
          {
            // An early exit leaves the walk unfinished, so the iterator has to be freed by hand.
            auto stop = [&] () {
              ctf_iterator_free (it);
              return -1;
            };
            ctf_id_t dst = ctf_dedup_type_mapping (fp, in, type);
            if (dst == CTF_ERR)
              return stop ();
            // Starting with a clash sends a symbol whose type is not shared, dst being 0, straight
            // on to the per-unit output.
            int clash = 1;
            if (dst != 0)
              {
                if (!ctf_assert (fp, ctf_type_isparent (fp, dst)))
                  return stop ();
                clash = symbol_clash (fp, name, dst, functions);
                if (clash < 0 && add_symbol (fp, name, dst, functions) < 0)
                  return stop ();
                // A result of 0 means the symbol was there with this type and -1 that it has just
                // been added, so both are done. With 1, the shared dst is carried on to the
                // per-unit output.
                if (clash <= 0)
                  continue;
              }
            ctf_dictionary_t *cu = per_cu_output (fp, in, nullptr);
            if (!cu)
              return stop ();
            if (dst == 0)
              {
                if ((dst = ctf_dedup_type_mapping (cu, in, type)) == CTF_ERR)
                  return stop ();
                // A type known to neither dictionary costs just this symbol; the message is
                // recorded and the link goes on.
                if (dst == 0)
                  {
                    ctf_record_diagnostic (fp, 1, 0, "type %lx for symbol %s in input file %s not found: skipped",
                                           type, name, unit_or_unnamed (in));
                    continue;
                  }
              }
            clash = symbol_clash (cu, name, dst, functions);
            if (clash < 0 && add_symbol (cu, name, dst, functions) < 0)
              {
                ctf_set_errno (fp, ctf_last_error (cu));
                return stop ();
              }
            if (clash > 0)
              {
                ctf_record_diagnostic (fp, 0, CTF_ERR_DUPLICATE,
                                       "symbol %s in input file %s found conflicting even when trying in per-CU "
                                       "dict.",
                                       name, unit_or_unnamed (in));
                ctf_set_errno (fp, CTF_ERR_DUPLICATE);
                return stop ();
              }
          }
        if (ctf_last_error (in) != CTF_ERR_ITER_END)
          {
            ctf_record_diagnostic (fp, 0, ctf_last_error (in),
                                   functions ? "iterating over function symbols" : "iterating over data symbols");
            return ctf_set_errno (fp, ctf_last_error (in));
          }
      }
  return 0;
}

// Deduplicates the inputs of one output unit into an intermediate
// dictionary that then stands for them as a single input.
int
link_cu_group (ctf_dictionary_t *fp, const char *out_name, const std::vector<ctf_link_source_t *> &group)
{
  // On success the group's sources are removed from the inputs and freed, and one input called
  // OUT_NAME takes their place, so merge sees a single input for the unit. The pointers in GROUP
  // must not be used after that.
  ctf_link_state_t *ls = fp->ctf_link;
  std::vector<ctf_dictionary_t *> dicts;
  std::vector<uint32_t> parents;
  if (!open_inputs (fp, group, dicts, parents))
    {
      close_all (dicts);
      return -1;
    }
  int err = 0;
  ctf_dictionary_t *inter = ctf_new_dict (&err);
  if (!inter)
    {
      close_all (dicts);
      ctf_record_diagnostic (fp, 0, err, "cannot create per-CU CTF archive for %s", out_name);
      return ctf_set_errno (fp, err);
    }
  ctf_dict_set_flag (inter, CTF_STRICT_NO_DUP_ENUMERATORS, 1);
  inter->ctf_dedup_atoms = fp->ctf_dedup_atoms;
  inter->ctf_link_flags = fp->ctf_link_flags;
  inter->ctf_dmodel = fp->ctf_dmodel;
  ctf_set_cuname (inter, out_name);
  // The error is read first, since the calls after it may change it. Messages collected in the
  // intermediate dictionary are moved to FP before it is closed, or they would be lost with it.
  auto fail = [&] (const char *what) {
    int e = ctf_last_error (inter) ? ctf_last_error (inter) : ctf_last_error (fp);
    ctf_dlist_splice (&fp->ctf_errs_warnings, &inter->ctf_errs_warnings);
    ctf_record_diagnostic (fp, 0, e, what, out_name);
    ctf_dedup_fini (inter, nullptr, 0);
    ctf_dict_close (inter);
    close_all (dicts);
    return ctf_set_errno (fp, e);
  };
  if (ctf_dedup (inter, dicts.data (), (uint32_t) dicts.size (), 1) < 0)
    return fail ("CU-mapped deduplication failed for %s");
  uint32_t n = 0;
  ctf_dictionary_t **outs = ctf_dedup_emit (inter, dicts.data (), (uint32_t) dicts.size (), parents.data (), &n, 1);
  if (!outs)
    return fail ("CU-mapped deduplicating link type emission failed for %s");
  // This mode has to yield exactly one output. The result of the test is kept while the entries
  // are closed and the array is freed, so that a failure does not leak them.
  bool one = ctf_assert (inter, n == 1);
  for (uint32_t i = 0; i < n; i++)
    ctf_dict_close (outs[i]);
  free (outs);
  if (!one)
    return fail ("CU-mapped deduplicating link type emission failed for %s");
  if (!(fp->ctf_link_flags & CTF_LINK_OMIT_VARIABLES))
    {
      var_linker v{fp, inter, true};
      if (v.link_all (dicts) < 0)
        return fail ("CU-mapped deduplicating link variable emission failed for %s");
    }
  // The variables above needed the type mapping, so it is released only now. The dictionaries are
  // closed before their sources are removed, because the removal disposes of the archives they
  // were opened from.
  ctf_dedup_fini (inter, nullptr, 0);
  close_all (dicts);
  for (ctf_link_source_t *s : group)
    ctf_hash_remove (ls->inputs, s->name);
  ctf_dlist_splice (&fp->ctf_errs_warnings, &inter->ctf_errs_warnings);
  // The atoms table was lent by FP for the deduplication; the dictionary goes on as an ordinary
  // input without it.
  inter->ctf_dedup_atoms = nullptr;
  // Wrapped in an archive handle, the dictionary can be entered like an opened input. It gets a
  // new registration number and therefore sorts behind the inputs that are still registered.
  ctf_archive_handle_t *arc = ctf_new_archive_handle (0, 0, nullptr, 0, inter, nullptr, nullptr, &err);
  if (!arc)
    return ctf_set_errno (fp, err);
  if (ctf_link_enter_input (fp, arc, nullptr, out_name) < 0)
    {
      ctf_archive_dispose (arc);
      ctf_record_diagnostic (fp, 0, ctf_last_error (fp), "cannot add intermediate files to link");
      return -1;
    }
  return 0;
}

// The unit-mapped phase: each output unit's inputs become one input.
int
link_cu_mapped (ctf_dictionary_t *fp)
{
  // The units are collected before the work begins, so the returns from the second loop leave no
  // iterator behind.
  ctf_link_state_t *ls = fp->ctf_link;
  std::vector<std::pair<const char *, ctf_set_t *>> units;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  while ((err = ctf_hash_next (ls->out_cu, &it, &k, &v)) == 0)
    units.emplace_back (static_cast<const char *> (k), static_cast<ctf_set_t *> (v));
  if (err != CTF_ERR_ITER_END)
    {
      ctf_record_diagnostic (fp, 0, err, "iteration error in CU-mapped deduplicating link");
      return ctf_set_errno (fp, err);
    }
  for (auto &[out_name, names] : units)
    {
      std::vector<ctf_link_source_t *> group = sources_in_order (ls, names);
      ctf_link_source_t *only = nullptr;
      long count = count_inputs (fp, group, &only);
      if (count < 0)
        return -1;
      // The unit has no registered inputs, or none of them holds CTF, so no intermediate
      // dictionary is made for it.
      if (count == 0)
        continue;
      // The number of dictionaries is passed on as uint32_t, so a larger one has to be refused
      // before the cast.
      if (count > 0xfffffffe)
        {
          ctf_record_diagnostic (fp, 0, EFBIG, "too many inputs in deduplicating link: %li", count);
          return ctf_set_errno (fp, EFBIG);
        }
      // A lone dictionary has nothing to be deduplicated against. It is given the name of the
      // output unit and entered anew under it, or left alone if its input already has that name.
      if (count == 1 && only)
        {
          if (strcmp (only->name, out_name) == 0)
            continue;
          ctf_dictionary_t *d = only->fp;
          if (!d)
            {
              ctf_iterator_t *ai = nullptr;
              const char *mname;
              d = ctf_arc_iterate_dicts (only->arc, &ai, &mname, 0, &err);
              ctf_iterator_free (ai);
              if (!d)
                {
                  ctf_record_diagnostic (fp, 0, err, "cannot open archive %s in CU-mapped CTF link", only->name);
                  return ctf_set_errno (fp, err);
                }
            }
          // Archive and dictionary are taken out of the source before it is removed, since
          // free_source would otherwise close both.
          ctf_archive_handle_t *arc = only->arc;
          only->arc = nullptr;
          only->fp = nullptr;
          ctf_hash_remove (ls->inputs, only->name);
          if (ctf_set_cuname (d, out_name) < 0 || ctf_link_enter_input (fp, arc, d, out_name) < 0)
            {
              ctf_record_diagnostic (fp, 0, ctf_last_error (fp), "cannot add intermediate files to link");
              return -1;
            }
          continue;
        }
      if (link_cu_group (fp, out_name, group) < 0)
        return -1;
    }
  return 0;
}

// The final link. The order of steps is fixed: unit-mapped groups are first folded into single
// inputs, then the inputs are opened and deduplicated into FP, and only then can variables and
// symbols follow, because they look up the types and mappings made by the emission.
int
merge (ctf_dictionary_t *fp)
{
  ctf_link_state_t *ls = fp->ctf_link;
  if (ls->out_cu && ctf_hash_count (ls->out_cu) != 0 && link_cu_mapped (fp) < 0)
    return -1;

  // Gathered only at this point, because link_cu_mapped frees sources and enters new ones.
  std::vector<ctf_link_source_t *> sources = sources_in_order (ls, nullptr);
  ctf_link_source_t *only = nullptr;
  long count = count_inputs (fp, sources, &only);
  if (count < 0)
    return -1;
  if (count > 0xfffffffe)
    {
      ctf_record_diagnostic (fp, 0, EFBIG, "too many inputs in deduplicating link: %li", count);
      return ctf_set_errno (fp, EFBIG);
    }
  std::vector<ctf_dictionary_t *> dicts;
  std::vector<uint32_t> parents;
  if (!open_inputs (fp, sources, dicts, parents))
    {
      ctf_record_diagnostic (fp, 0, ctf_last_error (fp), "error in deduplicating CTF link input allocation");
      close_all (dicts);
      return -1;
    }
  // With a single dictionary as input, the output describes that same unit and takes over its
  // name.
  if (dicts.size () == 1 && ctf_get_cuname (dicts[0]))
    ctf_set_cuname (fp, ctf_get_cuname (dicts[0]));

  auto fail = [&] (const char *what, ctf_dictionary_t **outs, uint32_t n) {
    int e = ctf_last_error (fp);
    ctf_record_diagnostic (fp, 0, e, what, ctf_link_input_name (fp));
    ctf_dedup_fini (fp, outs, n);
    free (outs);
    close_all (dicts);
    return -1;
  };
  if (ctf_dedup (fp, dicts.data (), (uint32_t) dicts.size (), 0) < 0)
    return fail ("deduplication failed for %s", nullptr, 0);
  uint32_t n = 0;
  ctf_dictionary_t **outs = ctf_dedup_emit (fp, dicts.data (), (uint32_t) dicts.size (), parents.data (), &n, 0);
  if (!outs)
    return fail ("deduplicating link type emission failed for %s", nullptr, 0);
  if (!ctf_assert (fp, outs[0] == fp))
    return fail ("deduplicating link type emission failed for %s", outs, n);
  // Entry 0 is FP with a reference of its own, which is dropped here; FP stays open through the
  // caller's. The entries from 1 on are per-unit dictionaries that move into the outputs table.
  ctf_dict_close (outs[0]);
  for (uint32_t i = 1; i < n; i++)
    {
      char *key = unique_name (ls->outputs, ctf_get_cuname (outs[i]), 0, true);
      if (!key || ctf_hash_insert (ls->outputs, key, outs[i]) < 0)
        {
          free (key);
          ctf_record_diagnostic (fp, 0, ENOMEM, "out of memory allocating link outputs");
          // Entries before i already belong to the outputs table. Those from i on are still held
          // here and must be closed one by one.
          for (uint32_t j = i; j < n; j++)
            ctf_dict_close (outs[j]);
          ctf_set_errno (fp, ENOMEM);
          ctf_dedup_fini (fp, nullptr, 0);
          free (outs);
          close_all (dicts);
          return -1;
        }
    }
  if (!(fp->ctf_link_flags & CTF_LINK_OMIT_VARIABLES))
    {
      // Output and target are both FP, and with the last field false a variable that does not fit
      // there may go to a per-unit output.
      var_linker v{fp, fp, false};
      if (v.link_all (dicts) < 0)
        {
          ctf_hash_empty (ls->outputs);
          return fail ("deduplicating link variable emission failed for %s", outs, n);
        }
    }
  // Symbol types are linked whether or not variables are: omitting the
  // variables must not lose the types of the symbols.
  if (link_symbols (fp, dicts) < 0)
    {
      ctf_hash_empty (ls->outputs);
      return fail ("deduplicating link symbol emission failed for %s", outs, n);
    }
  ctf_dedup_fini (fp, outs, n);
  free (outs);
  close_all (dicts);
  // Emptying the table frees the sources with their archives. A further call to
  // ctf_link_merge_inputs then returns at once unless new inputs have been entered.
  ctf_hash_empty (ls->inputs);
  fp->ctf_errno = 0;
  return 0;
}
}

// Without inputs this succeeds before the outputs table is made, so inputs can still be registered
// afterwards. FLAGS are kept in FP, from where link_cu_group copies them to the intermediate
// dictionaries and ctf_link_emit_archive to the per-unit outputs.
int
ctf_link_merge_inputs (ctf_dictionary_t *fp, int flags)
{
  ctf_link_state_t *ls = link_state (fp);
  fp->ctf_link_flags = (uint32_t) flags;
  if (!ls->inputs || ctf_hash_count (ls->inputs) == 0)
    return 0;
  if (ls->outputs)
    {
      // A second link: the earlier per-unit outputs go.
      ctf_iterator_t *it = nullptr;
      // Dictionaries held by the inputs may remember an output of the earlier link. That has to be
      // cleared before the outputs are closed, or per_cu_output would hand out a closed
      // dictionary.
      void *k, *v;
      int err;
      while ((err = ctf_hash_next (ls->inputs, &it, &k, &v)) == 0)
        if (auto *d = static_cast<ctf_link_source_t *> (v)->fp)
          d->ctf_link_in_cu_output = nullptr;
      if (err != CTF_ERR_ITER_END)
        ctf_record_diagnostic (fp, 1, err, "iteration error removing old outputs");
      ctf_hash_empty (ls->outputs);
    }
  else if (!(ls->outputs = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, close_dict)))
    return ctf_set_errno (fp, ENOMEM);
  if (ctf_dedup_atoms_init (fp) < 0)
    {
      ctf_record_diagnostic (fp, 0, ENOMEM, "allocating CTF dedup atoms table");
      return ctf_set_errno (fp, ENOMEM);
    }
  // The flags of FP are put back after the merge whether it succeeded or not.
  unsigned saved_flags = fp->ctf_flags;
  int r = merge (fp);
  fp->ctf_flags = saved_flags;
  // An error saying that there is no CTF does not fail the link, so the empty outputs asked for
  // below can still be made.
  if (r < 0 && ctf_last_error (fp) != CTF_ERR_NO_CTF_IN_FILE)
    return -1;

  // An output is requested for each output unit of the mapping, so that units to which nothing was
  // linked appear in the archive too.
  if ((flags & CTF_LINK_EMPTY_CU_OUTPUTS) && ls->out_cu)
    {
      ctf_iterator_t *it = nullptr;
      void *k, *v;
      int err;
      std::vector<const char *> names;
      while ((err = ctf_hash_next (ls->out_cu, &it, &k, &v)) == 0)
        names.push_back (static_cast<const char *> (k));
      if (err != CTF_ERR_ITER_END)
        {
          ctf_record_diagnostic (fp, 1, err, "iteration error creating empty CUs");
          return ctf_set_errno (fp, err);
        }
      for (const char *name : names)
        if (!per_cu_output (fp, nullptr, name))
          return -1;
    }
  return 0;
}

// Offers each string with its offset to FP and to the per-unit outputs. It belongs after the link,
// since an output made later would miss the strings. NEXT is read to its end even when a string
// cannot be adopted; the failure is reported once, after the loop. Errors come back as negative
// codes.
int
ctf_link_import_string_table (ctf_dictionary_t *fp, ctf_link_strtab_fn next, void *arg)
{
  if (fp->ctf_stypes > 0)
    {
      ctf_set_errno (fp, CTF_ERR_READ_ONLY);
      return -CTF_ERR_READ_ONLY;
    }
  std::vector<ctf_dictionary_t *> targets{fp};
  if (fp->ctf_link && fp->ctf_link->outputs)
    {
      ctf_iterator_t *it = nullptr;
      void *k, *v;
      while (ctf_hash_next (fp->ctf_link->outputs, &it, &k, &v) == 0)
        targets.push_back (static_cast<ctf_dictionary_t *> (v));
    }
  bool failed = false;
  const char *str;
  uint32_t offset = 0;
  while ((str = next (&offset, arg)))
    for (ctf_dictionary_t *t : targets)
      if (!ctf_str_adopt_external (t, str, offset))
        failed = true;
  if (failed)
    {
      ctf_set_errno (fp, ENOMEM);
      return -ENOMEM;
    }
  return 0;
}

// Queues a copy of SYM for ctf_link_order_symbols. An ENOMEM already recorded in FP makes the call
// fail at once, so a caller that ignores one failure does not go on to build a list with gaps.
// Symbols that are neither data objects nor functions are passed over with success.
int
ctf_link_note_linker_symbol (ctf_dictionary_t *fp, const ctf_linker_symbol_t *sym)
{
  if (fp->ctf_errno == ENOMEM)
    return -ENOMEM;
  if (fp->ctf_stypes > 0)
    {
      ctf_set_errno (fp, CTF_ERR_READ_ONLY);
      return -CTF_ERR_READ_ONLY;
    }
  if (ctf_symbol_is_skippable (fp, sym->st_name, sym) || (sym->st_type != STT_OBJECT && sym->st_type != STT_FUNC))
    return 0;
  // The copy carries its name with it: the table that takes it over owns
  // the record alone.
  size_t namelen = sym->st_name ? strlen (sym->st_name) + 1 : 0;
  // For "main" the block is the record plus 5 bytes, terminator included. Without a name nothing
  // is added, and st_name stays null until ctf_link_order_symbols resolves it from st_nameidx.
  auto *copy = static_cast<ctf_linker_symbol_t *> (malloc (sizeof (ctf_linker_symbol_t) + namelen));
  ctf_link_state_t *ls = copy ? link_state (fp) : nullptr;
  if (!copy)
    {
      ctf_hash_destroy (fp->ctf_dynsyms);
      fp->ctf_dynsyms = nullptr;
      ctf_set_errno (fp, ENOMEM);
      return -ENOMEM;
    }
  *copy = *sym;
  if (sym->st_name)
    {
      char *name = reinterpret_cast<char *> (copy + 1);
      memcpy (name, sym->st_name, namelen);
      copy->st_name = name;
    }
  ls->queued.push_back (copy);
  return 0;
}

// Moves the queued symbols into the table by name and then builds ctf_dynsymidx, which leads from
// a symbol index to its record. Symbols that came without a name are looked up in the external
// strings, so ctf_link_import_string_table has to come first for them.
int
ctf_link_order_symbols (ctf_dictionary_t *fp)
{
  if (fp->ctf_stypes > 0)
    {
      ctf_set_errno (fp, CTF_ERR_READ_ONLY);
      return -CTF_ERR_READ_ONLY;
    }
  if (!fp->ctf_dynsyms && !(fp->ctf_dynsyms = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, free)))
    {
      ctf_set_errno (fp, ENOMEM);
      return -ENOMEM;
    }
  // The table and the index array are dropped together, because the array points to records that
  // the table owns.
  auto fail = [&] (int err) {
    ctf_hash_destroy (fp->ctf_dynsyms);
    fp->ctf_dynsyms = nullptr;
    free (fp->ctf_dynsymidx);
    fp->ctf_dynsymidx = nullptr;
    fp->ctf_dynsymmax = 0;
    ctf_set_errno (fp, err);
    return -err;
  };
  ctf_link_state_t *ls = link_state (fp);
  std::vector<ctf_linker_symbol_t *> queued;
  // Swapping empties the shared queue, so each symbol is handled once and this function alone is
  // responsible for the records until the table takes them.
  queued.swap (ls->queued);
  size_t k = 0;
  for (; k < queued.size (); k++)
    {
      ctf_linker_symbol_t *sym = queued[k];
      // In the encoding of CTF names, a set top bit selects the external string table. An
      // st_nameidx of 0x24 is therefore looked up as 0x80000024.
      if (!sym->st_name)
        sym->st_name = ctf_str_resolve_raw (fp, (uint32_t) sym->st_nameidx | 0x80000000u);
      sym->st_nameidx_set = 0;
      if (!ctf_assert (fp, sym->st_name != nullptr))
        break;
      if (ctf_symbol_is_skippable (fp, sym->st_name, sym))
        {
          free (sym);
          queued[k] = nullptr;
          continue;
        }
      ctf_dprintf ("symbol from linker: %s (%x)\n", sym->st_name, sym->st_symidx);
      // A later symbol of the same name replaces the earlier one, key and all.
      ctf_hash_remove (fp->ctf_dynsyms, sym->st_name);
      if (ctf_hash_insert (fp->ctf_dynsyms, const_cast<char *> (sym->st_name), sym) < 0)
        break;
      // The table owns the record now; the null keeps the failure path below from freeing it
      // again.
      queued[k] = nullptr;
      fp->ctf_dynsymmax = std::max (fp->ctf_dynsymmax, sym->st_symidx);
    }
  // The loop was left early. Records still in the list are freed here, and those already handed
  // over are released with the table by fail.
  if (k < queued.size ())
    {
      for (ctf_linker_symbol_t *s : queued)
        free (s);
      return fail (ctf_last_error (fp) == CTF_ERR_INTERNAL ? CTF_ERR_INTERNAL : ENOMEM);
    }
  // An empty table is removed instead of kept, so a null ctf_dynsyms stands for having no linker
  // symbols.
  if (ctf_hash_count (fp->ctf_dynsyms) == 0)
    {
      ctf_dprintf ("No symbols: not a final link.\n");
      ctf_hash_destroy (fp->ctf_dynsyms);
      fp->ctf_dynsyms = nullptr;
      return 0;
    }
  // Indexes start at 0, so a highest index of 7 needs 8 entries. They are zeroed, which leaves
  // null at an index that no kept symbol uses.
  free (fp->ctf_dynsymidx);
  fp->ctf_dynsymidx
    = static_cast<ctf_linker_symbol_t **> (calloc ((size_t) fp->ctf_dynsymmax + 1, sizeof (ctf_linker_symbol_t *)));
  if (!fp->ctf_dynsymidx)
    return fail (ENOMEM);
  ctf_iterator_t *it = nullptr;
  void *key, *v;
  int err;
  while ((err = ctf_hash_next (fp->ctf_dynsyms, &it, &key, &v)) == 0)
    {
      auto *sym = static_cast<ctf_linker_symbol_t *> (v);
      if (!ctf_assert (fp, sym->st_symidx <= fp->ctf_dynsymmax))
        {
          ctf_iterator_free (it);
          return fail (CTF_ERR_INTERNAL);
        }
      fp->ctf_dynsymidx[sym->st_symidx] = sym;
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_record_diagnostic (fp, 0, err, "error iterating over shuffled symbols");
      return fail (err);
    }
  return 0;
}

namespace
{
// Sets the error, records which step failed and yields null. Callers that have to clean up ignore
// the value and return through finish, whose result is still null then.
unsigned char *
emit_failure (ctf_dictionary_t *fp, const char *what, int err)
{
  ctf_set_errno (fp, err);
  ctf_record_diagnostic (fp, 0, err, "cannot write archive in link: %s failure", what);
  return nullptr;
}

// Warns about inputs whose function info this library cannot read.
void
check_outdated_inputs (ctf_dictionary_t *fp)
{
  ctf_link_state_t *ls = fp->ctf_link;
  if (!ls || !ls->inputs)
    return;
  for (ctf_link_source_t *s : sources_in_order (ls, nullptr))
    {
      if (!s->arc)
        continue;
      ctf_iterator_t *it = nullptr;
      const char *name;
      int err = 0;
      // The first dictionary stands for the whole archive, and the iterator is freed at once
      // because the walk is not continued. An archive without dictionaries ends with
      // CTF_ERR_ITER_END and causes no warning.
      ctf_dictionary_t *first = ctf_arc_iterate_dicts (s->arc, &it, &name, 0, &err);
      ctf_iterator_free (it);
      if (!first)
        {
          if (err != CTF_ERR_ITER_END)
            ctf_record_diagnostic (fp, 1, err, "error checking for outdated inputs");
          continue;
        }
      const ctf_header_t *h = first->ctf_header;
      // A missing flag alone is no reason to warn. One of the two function sections must also have
      // content, which shows in its offset differing from that of the section after it; with both
      // pairs equal there is nothing to drop.
      if (!(h->cth_preamble.ctp_flags & CTF_F_NEWFUNCINFO)
          && (h->cth_funcoff != h->cth_objtidxoff || h->cth_funcidxoff != h->cth_varoff))
        ctf_record_diagnostic (fp, 1, 0,
                               "linker input %s has CTF func info but uses an old, unreleased func info format: "
                               "this func info section will be dropped.",
                               s->name);
      ctf_dict_close (first);
    }
}
}

// Without per-unit outputs the result is FP written as a plain dictionary, otherwise an archive
// with FP in front and the outputs after it. The archive buffer comes from malloc and passes to
// the caller, and on that path *SIZE is set only on success.
unsigned char *
ctf_link_emit_archive (ctf_dictionary_t *fp, size_t *size, size_t threshold)
{
  fp->ctf_flags |= LCTF_LINKING;
  check_outdated_inputs (fp);
  ctf_link_state_t *ls = fp->ctf_link;

  std::vector<ctf_dictionary_t *> cus;
  std::vector<const char *> cu_names;
  std::vector<char *> changed;
  if (ls && ls->outputs)
    {
      ctf_iterator_t *it = nullptr;
      void *k, *v;
      int err;
      while ((err = ctf_hash_next (ls->outputs, &it, &k, &v)) == 0)
        {
          auto *cu = static_cast<ctf_dictionary_t *> (v);
          const char *name = static_cast<const char *> (k);
          // A name returned by the changer is taken over here and freed at the end; null keeps the
          // present name.
          if (ls->changer)
            if (char *n = ls->changer (cu, name, ls->changer_arg))
              {
                changed.push_back (n);
                name = n;
              }
          cus.push_back (cu);
          cu_names.push_back (name);
        }
      // The outputs have not been marked as linking yet, so FP's flag and the changed names are
      // all there is to undo.
      if (err != CTF_ERR_ITER_END)
        {
          for (char *c : changed)
            free (c);
          fp->ctf_flags &= ~LCTF_LINKING;
          return emit_failure (fp, "hash creation", err);
        }
    }

  unsigned char *result = nullptr;
  // The exits below go through this step. It captures result by reference and so returns what has
  // been stored by then, which is null after a failure. The strict enumerator flag that
  // per_cu_output set on its outputs is taken off again unless FP has it too.
  auto finish = [&] () {
    fp->ctf_flags &= ~LCTF_LINKING;
    for (ctf_dictionary_t *cu : cus)
      {
        cu->ctf_flags &= ~LCTF_LINKING;
        if (!(fp->ctf_flags & LCTF_STRICT_NO_DUP_ENUMERATORS))
          cu->ctf_flags &= ~LCTF_STRICT_NO_DUP_ENUMERATORS;
      }
    for (char *c : changed)
      free (c);
    return result;
  };

  if (cus.empty ())
    {
      result = ctf_write_mem (fp, size, threshold);
      return finish ();
    }

  std::vector<const char *> names{".ctf"};
  char *parent_name = nullptr;
  // A new name for the shared dictionary has to reach the outputs as well, since per_cu_output
  // recorded ".ctf" in them as the name of their parent.
  if (ls->changer && (parent_name = ls->changer (fp, ".ctf", ls->changer_arg)))
    {
      names[0] = parent_name;
      changed.push_back (parent_name);
    }
  // names and dicts run in parallel, with the shared dictionary at index 0, so each output must be
  // added to both.
  std::vector<ctf_dictionary_t *> dicts{fp};
  for (size_t i = 0; i < cus.size (); i++)
    {
      names.push_back (cu_names[i]);
      dicts.push_back (cus[i]);
      cus[i]->ctf_link_flags = fp->ctf_link_flags;
      cus[i]->ctf_flags |= LCTF_LINKING;
      if (parent_name && ctf_set_parent_dict_name (cus[i], parent_name) < 0)
        {
          emit_failure (fp, "name reallocation", ENOMEM);
          return finish ();
        }
    }
  // The archive writer works on a file descriptor, so the archive goes to a temporary file and is
  // read back into memory. The file disappears when it is closed, so each exit after this point
  // must close it.
  FILE *tmp = tmpfile ();
  if (!tmp)
    {
      emit_failure (fp, "tempfile creation", errno);
      return finish ();
    }
  int fd = fileno (tmp);
  if (int err = ctf_arc_write_fd (fd, dicts.data (), dicts.size (), names.data (), threshold))
    {
      fclose (tmp);
      emit_failure (fp, "archive writing", err);
      return finish ();
    }
  off_t end = lseek (fd, 0, SEEK_END);
  if (end < 0)
    {
      fclose (tmp);
      emit_failure (fp, "seeking to end", errno);
      return finish ();
    }
  if (lseek (fd, 0, SEEK_SET) < 0)
    {
      fclose (tmp);
      emit_failure (fp, "filepos resetting", errno);
      return finish ();
    }
  // At least one byte is requested, so that a null result means out of memory even for a size of
  // 0.
  auto *buf = static_cast<unsigned char *> (malloc (end ? (size_t) end : 1));
  if (!buf)
    {
      fclose (tmp);
      emit_failure (fp, "CTF archive buffer allocation", ENOMEM);
      return finish ();
    }
  if (ctf_read_fully (fd, buf, (size_t) end, 0) != (ssize_t) end)
    {
      free (buf);
      fclose (tmp);
      emit_failure (fp, "reading archive from temporary file", errno ? errno : EIO);
      return finish ();
    }
  fclose (tmp);
  *size = (size_t) end;
  result = buf;
  return finish ();
}
