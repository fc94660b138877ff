// Symbol versions of a dynamic output. Every dynamic symbol a regular object
// defines takes a node of the version script (or of the version written
// after "@" in its name); the nodes become the definitions of
// .gnu.version_d, headed by a base definition named after the output. The
// versions this output uses of its shared inputs become the needs of
// .gnu.version_r, one per library with each version once. Both sections
// hold .dynstr builder indexes until .dynstr is laid out, then the offsets.
#include "elflink/dynamic.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oxel-internal.h"

namespace
{
// Weak definitions count as well, so a caller may read base.u.defined after this test succeeds.
bool
defined_kind (oxel_link_sym_kind kind)
{
  return kind == LINK_SYM_DEFINED || kind == LINK_SYM_WEAK_DEFINED;
}

// Returns a pointer into PATH, not a copy, so the result lives as long as PATH does.
// "out/libfoo.so" gives "libfoo.so", a path without a slash comes back whole, and one ending in a
// slash gives an empty string.
const char *
base_name (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// An arena copy of TEXT[0..LENGTH) in the link table's memory.
char *
table_copy (oxel_link_info *info, const char *text, size_t length)
{
  // One extra byte holds the terminator, so TEXT itself need not end at LENGTH.
  auto *copy = static_cast<char *> (oxel_hash_allocate (&info->link_table->table, length + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Gives a builder index, not an offset in .dynstr; _oxel_elf_fix_version_string_offsets turns it
// into one later. Callers test for (size_t) -1, which means the string could not be entered.
size_t
enter_string (oxel_link_info *info, const char *text)
{
  return _oxel_elf_strtab_insert (elf_link_table (info)->dynamic_strings, text, false);
}

// Defines NAME as a global absolute object symbol of the dynamic owner and
// enters it in .dynsym.
elf_link_hash_entry *
define_version_symbol (oxel_link_info *info, const char *name, oxel_version_node *node)
{
  elf_link_global_table *table = elf_link_table (info);
  oxel_link_hash_entry *made = nullptr;
  if (!_oxel_generic_link_add_one_symbol (info, table->dynamic_owner, name, SYMBOL_GLOBAL, &oxel_abs_section, 0,
                                          nullptr, true, false, &made))
    return nullptr;
  elf_link_hash_entry *h = elf_entry (made);
  h->type = STT_OBJECT;
  // Marks the symbol as defined by this output, the mark that the walks below test. NODE may be
  // null, as it is for the symbol of the default version.
  h->def_by_object = 1;
  elf_entry_set_version_node (info, h, node);
  if (!oxel_elf_enter_dynamic_symbol (info, h))
    return nullptr;
  return h;
}

// The version walks' state as the hook of a back end sees it: the next
// index is one past the definitions and every need auxiliary so far.
elf_version_walk_state
need_state_of (oxel *output, oxel_link_info *info)
{
  elf_object_data *data = oxel_elf_object_data (output);
  // The value kept is one below the number the next need receives, because the places that hand it
  // out add one. With 3 definitions and 2 need auxiliaries it is 5, and the next vna_other is 6.
  // Without definitions it starts at 1, so the first need gets 2, as ELF reserves 0 for local and
  // 1 for global symbols.
  uint64_t next = data->verdef_count != 0 ? data->verdef_count : 1;
  for (Elf_Internal_VersionNeed *t = data->verrefs; t != nullptr; t = t->next)
    for (Elf_Internal_VersionNeedAux *a = t->aux; a != nullptr; a = a->next)
      next++;
  return {info, next, false};
}

// Whether giving H its version, when no script names versions, can write
// nothing but H's own flags: H came from ELF inputs, has no version in its
// name, stands in no alias relation, and nothing would hide it. Asked
// before the walk does any work, so it errs towards false.
bool
version_is_entry_local (const oxel_link_info *info, const elf_link_hash_entry *h)
{
  if (h->version_state != ELF_VERSION_NONE || !_oxel_elf_symbol_flags_settle_alone (info, h))
    return false;
  if (defined_kind (h->base.kind))
    {
      // Mirrors the case in step 2 of _oxel_elf_assign_symbol_version that makes a symbol local.
      // Hiding reaches beyond the entry's own flags, so such a symbol must wait for the ordered
      // walk; keep the two tests in step.
      const asection *home = h->base.u.defined.section;
      if (home != nullptr && home->owner != nullptr && home->output_section == &oxel_abs_section)
        return false;
    }
  return true;
}
}

// Looks for the script node whose name equals VERSION exactly and returns true with it in
// NODE_OUT. HIDE is set when the node's local patterns claim the symbol; hiding it is left to the
// caller. When no node has that name, the result is false, with NODE_OUT null and HIDE false.
bool
_oxel_elf_match_hidden_version (oxel_link_info *info, elf_link_hash_entry *h, const char *version,
                                oxel_version_node **node_out, bool *hide)
{
  *node_out = nullptr;
  *hide = false;
  for (oxel_version_node *node = info->version_info; node != nullptr; node = node->next)
    {
      // The anonymous node of a script may have no name at all and cannot be meant by a version
      // after "@".
      if (node->name == nullptr || strcmp (node->name, version) != 0)
        continue;
      const char *name = h->base.root.string;
      const char *at = strchr (name, '@');
      // Script patterns are written without versions, so "foo@@V1" must be matched as "foo".
      std::string bare (name, at != nullptr ? (size_t) (at - name) : strlen (name));
      if (node->match != nullptr)
        {
          oxel_version_expr *global = nullptr;
          if (node->globals.list != nullptr)
            global = node->match (&node->globals, nullptr, bare.c_str ());
          // A global match wins over a local one. Hiding also needs a symbol that is already in
          // .dynsym and a link that does not export all its dynamic symbols.
          if (global == nullptr && node->locals.list != nullptr
              && node->match (&node->locals, nullptr, bare.c_str ()) != nullptr && h->dynamic_index != -1
              && !info->export_dynamic)
            *hide = true;
        }
      // Set even if no pattern matched: a used node is not written with VER_FLG_WEAK in
      // elf_build_version_definitions.
      node->used = true;
      *node_out = node;
      return true;
    }
  return false;
}

// Hides a symbol if its version or the script makes it local. True does not prove that anything
// was hidden: a symbol no regular object defines also gives true and is left untouched.
bool
_oxel_elf_hide_symbol_by_version (oxel_link_info *info, elf_link_hash_entry *h)
{
  if (!h->def_by_object)
    return true;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  const char *name = h->base.root.string;
  // A symbol that already has its node skips this part and is judged by the script's patterns
  // alone.
  if (const char *at = elf_entry_version_at (h); at != nullptr && elf_entry_version_node (info, h) == nullptr)
    {
      // Steps over one or two signs: both "foo@V1" and "foo@@V1" leave "V1".
      const char *version = at[1] == '@' ? at + 2 : at + 1;
      oxel_version_node *node = nullptr;
      bool hide = false;
      if (*version != '\0' && _oxel_elf_match_hidden_version (info, h, version, &node, &hide) && hide)
        {
          record->make_symbol_local (info, h, true);
          return true;
        }
    }
  // Reached also when the name carries a version that did not lead to hiding, for instance because
  // no node bears it.
  if (info->version_info != nullptr && oxel_version_hides_symbol (info->version_info, name))
    {
      record->make_symbol_local (info, h, true);
      return true;
    }
  return false;
}

// Gives one symbol its version node, as a callback of the table walk. The steps run from the most
// specific source to the least: a version in the name decides before the script's patterns do, and
// a node set earlier is kept. The errors reported here set state->failed, which the caller tests
// after the walk, since the walk itself hands back no reason.
bool
_oxel_elf_assign_symbol_version (elf_link_hash_entry *h, elf_link_walk_state *state)
{
  oxel_link_info *info = state->info;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);

  // 1.
  if (!_oxel_elf_settle_symbol_flags (h, state))
    return false;

  // 2. Only what this output defines gets a version.
  bool common_def = h->base.kind == LINK_SYM_DEFINED && !h->def_by_object && !h->def_by_shared;
  // common_def lets through a definition that neither a regular nor a shared object claims in its
  // flags. Everything else that regular objects do not define leaves here without a version.
  if (!h->def_by_object && !common_def)
    {
      // The definition lies in an input section that was sent to the absolute section, so it has
      // no place in the output and must not be exported. The owner test leaves out sections that
      // belong to no file.
      if (defined_kind (h->base.kind) && h->base.u.defined.section != nullptr
          && h->base.u.defined.section->owner != nullptr
          && h->base.u.defined.section->output_section == &oxel_abs_section)
        record->make_symbol_local (info, h, true);
      return true;
    }

  // 3. A version written in the name.
  bool hidden = false;
  const char *name = h->base.root.string;
  const char *at = elf_entry_version_at (h);
  if (at != nullptr && elf_entry_version_node (info, h) == nullptr)
    {
      const char *version = at[1] == '@' ? at + 2 : at + 1;
      // A name ending in a bare "@" or "@@" names no version; the symbol stays without a node, and
      // the script's patterns are not tried for it.
      if (*version == '\0')
        return true;
      oxel_version_node *node = nullptr;
      if (_oxel_elf_match_hidden_version (info, h, version, &node, &hidden))
        {
          // The node is recorded before the symbol may be hidden, so the back end's hook sees the
          // symbol with its version.
          elf_entry_set_version_node (info, h, node);
          if (hidden)
            record->make_symbol_local (info, h, true);
        }
      else if (info->output_kind == OXEL_OUTPUT_SHARED)
        {
          // 4. A shared library defines only versions its script names.
          _oxel_report_error ("%pB: version node not found for symbol %s", info->output_file, name);
          // The message alone does not stop the link: the error code and state->failed carry the
          // failure to elf_build_version_definitions.
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          state->failed = true;
          return false;
        }
      else
        {
          // 4. An executable may define versions of its own.
          if (h->dynamic_index == -1)
            return true;
          // Node and name live in the link table's memory, so they last as long as the symbols
          // that point to them. Both allocations are tested together below, before either is used.
          auto *made = static_cast<oxel_version_node *> (
            oxel_hash_allocate (&info->link_table->table, sizeof (oxel_version_node)));
          char *copy = table_copy (info, version, strlen (version));
          if (made == nullptr || copy == nullptr)
            {
              state->failed = true;
              return false;
            }
          *made = oxel_version_node {};
          made->name = copy;
          // No string index yet; elf_build_version_definitions stores one when it writes the
          // definition.
          made->name_indx = -1;
          made->used = true;
          // Finds the end of the list and its length in one pass. New nodes go at the end, so the
          // numbers already given out stay valid.
          unsigned count = 0;
          oxel_version_node **tail = &info->version_info;
          for (; *tail != nullptr; tail = &(*tail)->next)
            count++;
          // An anonymous node at the head has number 0 and must not use up a number.
          bool anonymous_first = info->version_info != nullptr && info->version_info->vernum == 0
                                 && (info->version_info->name == nullptr || *info->version_info->name == '\0');
          // With V1 and V2 in the list the new node becomes 3; after a lone anonymous node it
          // becomes 1. The index in the file is higher still, as the base definition comes first
          // there.
          made->vernum = count + (anonymous_first ? 0 : 1);
          *tail = made;
          elf_entry_set_version_node (info, h, made);
        }
      // Skips step 5, so a version written in the name is not replaced by one that a pattern would
      // choose.
      return true;
    }

  // 5. The script's node for the name.
  if (info->version_info != nullptr && elf_entry_version_node (info, h) == nullptr)
    {
      bool hide = false;
      // A null result is stored too and means the script says nothing about the name.
      oxel_version_node *node = oxel_version_node_for_symbol (info->version_info, name, &hide);
      elf_entry_set_version_node (info, h, node);
      if (node != nullptr && hide)
        record->make_symbol_local (info, h, true);
    }
  return true;
}

// Works in a fixed order: mark the patterns that versioned names satisfy, give the symbols their
// nodes, check the script, then size and fill .gnu.version_d. The walk must come before the sizing
// because it can append nodes and mark them used. SONAME may be null. It must run before
// elf_build_version_needs, which numbers its versions from the verdef_count left here.
bool
elf_build_version_definitions (oxel *output, const char *soname, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || !table->dynamic_sections_made)
    return true;

  // Literal global patterns that a definition carries with its version.
  for (oxel_version_node *t = info->version_info; t != nullptr; t = t->next)
    for (oxel_version_expr *d = t->globals.list; d != nullptr; d = d->next)
      {
        if (!d->literal || d->symver || t->name == nullptr)
          continue;
        // The script holds plain names, while the table holds them with the target's prefix, if it
        // has one: with the prefix "_", pattern foo of V1 is looked up as "_foo@V1" and then as
        // "_foo@@V1".
        char lead = output->vector->symbol_prefix;
        std::string stem = lead != 0 ? std::string (1, lead) : std::string ();
        stem += d->pattern;
        std::string hidden = stem + "@" + t->name;
        elf_link_hash_entry *h = elf_entry (oxel_link_hash_lookup (info->link_table, hidden.c_str (), false, false,
                                                                   false));
        if (h == nullptr || !defined_kind (h->base.kind))
          {
            std::string preferred = stem + "@@" + t->name;
            h = elf_entry (oxel_link_hash_lookup (info->link_table, preferred.c_str (), false, false, false));
          }
        // Counts the pattern as satisfied for the undefined version check below. A definition that
        // comes from a shared library does not count.
        if (h != nullptr && defined_kind (h->base.kind) && !h->def_by_shared)
          d->symver = 1;
      }

  // Every symbol takes its version.
  elf_link_walk_state state {info, false};
  auto assign = [] (oxel_link_hash_entry *e, void *data) {
    return _oxel_elf_assign_symbol_version (elf_entry (e), static_cast<elf_link_walk_state *> (data));
  };
  if (info->version_info != nullptr)
    oxel_link_hash_walk (info->link_table, assign, &state);
  else
    // Most symbols only settle their own flags; those that may be hidden,
    // carry a version or end an alias relation (which touch lists and other
    // entries) take their turn afterwards in the order of the table.
    _oxel_link_hash_walk_sifted (
      info->link_table,
      [] (oxel_link_hash_entry *e, void *data) {
        auto *walk = static_cast<elf_link_walk_state *> (data);
        // True passes the entry on to the ordered second round; false means it was finished here.
        // Entries finished here may be handled on several threads at once, which is why they may
        // write nothing but their own flags.
        if (!version_is_entry_local (walk->info, elf_entry (e)))
          return true;
        _oxel_elf_assign_symbol_version (elf_entry (e), walk);
        return false;
      },
      assign, &state);
  if (state.failed)
    return false;

  // A script may name only symbols that some input defines.
  if (!info->allow_undefined_version)
    {
      // Collects the result over the whole script, so that one run reports all the missing names
      // before it fails.
      bool all_defined = true;
      for (oxel_version_node *t = info->version_info; t != nullptr; t = t->next)
        for (oxel_version_expr *d = t->globals.list; d != nullptr; d = d->next)
          if (d->literal && !d->symver && !d->script)
            {
              _oxel_report_error ("%s: undefined version: %s", d->pattern, t->name != nullptr ? t->name : "");
              all_defined = false;
            }
      if (!all_defined)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
    }

  // .gnu.version_d.
  asection *verdef = elf_owner_section (info, ".gnu.version_d");
  if (verdef == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  oxel_version_node *first = info->version_info;
  // The anonymous node, numbered 0, defines no version. The loops below skip later nodes with that
  // number as well.
  if (first != nullptr && first->vernum == 0)
    first = first->next;
  bool default_def = info->create_default_symver;
  if (first == nullptr && !default_def)
    {
      // Neither a named version nor a default one is wanted, so the empty section is kept out of
      // the output.
      verdef->flags |= EXCLUDE;
      return true;
    }

  // Room for the base definition and its name. The default definition adds a record but no name,
  // since it shares the base's. With the ELF sizes of 20 and 8 bytes, a base and one node with one
  // dependency take 28 + 36 = 64 bytes.
  oxel_size_type size = ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES;
  if (default_def)
    size += ELF_VERDEF_BYTES;
  for (oxel_version_node *t = first; t != nullptr; t = t->next)
    {
      if (t->vernum == 0)
        continue;
      size += ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES;
      for (oxel_version_deps *n = t->deps; n != nullptr; n = n->next)
        size += ELF_VERDAUX_BYTES;
    }
  auto *contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, size));
  if (contents == nullptr)
    return false;
  verdef->contents = contents;
  verdef->size = size;

  // The base definition, named after the output.
  const char *base = soname != nullptr ? soname : base_name (output->filename);
  size_t base_index = enter_string (info, base);
  if (base_index == (size_t) -1)
    return false;
  // Tells the records at the front whether a numbered node follows, because a vd_next of 0 ends
  // the chain.
  bool more = false;
  for (oxel_version_node *t = first; t != nullptr; t = t->next)
    more |= t->vernum != 0;

  Elf_Internal_VersionDef def {};
  def.vd_version = VER_DEF_CURRENT;
  def.vd_flags = VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  def.vd_hash = oxel_elf_sysv_hash (base);
  // Offsets count from the start of their own record. With a default definition the two records
  // stand side by side and the shared name follows them: 40 bytes from the first, 20 from the
  // second. In that case vd_next leads just past the first record.
  def.vd_aux = default_def ? 2 * ELF_VERDEF_BYTES : ELF_VERDEF_BYTES;
  def.vd_next = default_def ? ELF_VERDEF_BYTES : (more ? ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES : 0);
  oxel_byte *p = contents;
  _oxel_elf_put_verdef (output, &def, p);
  p += ELF_VERDEF_BYTES;
  uint32_t count = 1;
  if (default_def)
    {
      if (define_version_symbol (info, base, nullptr) == nullptr)
        return false;
      // Reuses the base record: version, hash and the count of one name carry over, and what
      // differs is set here. Index 2 is now taken, so script nodes move up by one.
      def.vd_flags = 0;
      def.vd_ndx = 2;
      def.vd_aux = ELF_VERDEF_BYTES;
      def.vd_next = more ? ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES : 0;
      _oxel_elf_put_verdef (output, &def, p);
      p += ELF_VERDEF_BYTES;
      count++;
    }
  Elf_Internal_VersionDefAux aux {};
  aux.vda_name = base_index;
  aux.vda_next = 0;
  _oxel_elf_put_verdaux (output, &aux, p);
  p += ELF_VERDAUX_BYTES;

  for (oxel_version_node *t = first; t != nullptr; t = t->next)
    {
      if (t->vernum == 0)
        continue;
      elf_link_hash_entry *h = define_version_symbol (info, t->name, t);
      if (h == nullptr)
        return false;
      unsigned deps = 0;
      for (oxel_version_deps *n = t->deps; n != nullptr; n = n->next)
        deps++;
      bool another = false;
      // Looks for a later node that will really be written. Testing t->next alone would leave a
      // vd_next pointing past the end if the remaining nodes have number 0.
      for (oxel_version_node *u = t->next; u != nullptr; u = u->next)
        another |= u->vernum != 0;

      def.vd_version = VER_DEF_CURRENT;
      // A node without patterns that no symbol uses is there just to be named, so it is marked
      // weak.
      def.vd_flags = t->globals.list == nullptr && t->locals.list == nullptr && !t->used ? VER_FLG_WEAK : 0;
      // Index 1 belongs to the base and 2 to the default definition, if there is one: node 1
      // becomes 2, or 3 with a default.
      def.vd_ndx = (uint16_t) (t->vernum + (default_def ? 2 : 1));
      def.vd_cnt = (uint16_t) (deps + 1);
      def.vd_hash = oxel_elf_sysv_hash (t->name);
      def.vd_aux = ELF_VERDEF_BYTES;
      // Skips the record, the node's own name and its dependencies: with one dependency, 20 + 2 *
      // 8 = 36 bytes.
      def.vd_next = another ? ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES * (deps + 1) : 0;
      _oxel_elf_put_verdef (output, &def, p);
      p += ELF_VERDEF_BYTES;

      size_t name_index = enter_string (info, t->name);
      if (name_index == (size_t) -1)
        return false;
      t->name_indx = (int64_t) name_index;
      aux.vda_name = name_index;
      aux.vda_next = deps != 0 ? ELF_VERDAUX_BYTES : 0;
      _oxel_elf_put_verdaux (output, &aux, p);
      p += ELF_VERDAUX_BYTES;
      for (oxel_version_deps *n = t->deps; n != nullptr; n = n->next)
        {
          // A dependency without a named node still gets its entry, with index 0, because size and
          // vd_cnt have already counted it.
          size_t dep_index = 0;
          if (n->version_needed != nullptr && n->version_needed->name != nullptr)
            {
              dep_index = enter_string (info, n->version_needed->name);
              if (dep_index == (size_t) -1)
                return false;
            }
          aux.vda_name = dep_index;
          aux.vda_next = n->next != nullptr ? ELF_VERDAUX_BYTES : 0;
          _oxel_elf_put_verdaux (output, &aux, p);
          p += ELF_VERDAUX_BYTES;
        }
      count++;
    }
  // The sizing loop and this one must skip the same nodes and count the same dependencies; a
  // change to one needs the same change in the other.
  OXEL_ASSERT (p == contents + size);
  // Includes the base and the default definition. The count is also where the numbering of needs
  // starts and what bounds the later walk over the section.
  oxel_elf_object_data (output)->verdef_count = count;
  return true;
}

namespace
{
// Whether _oxel_elf_note_version_need may note a need for H. Reads only.
bool
may_need_version (oxel_link_info *info, const elf_link_hash_entry *h)
{
  // A definition in a regular object takes the place of the library's, so the library's version is
  // then not needed; an index of -1 means the symbol is not in .dynsym.
  return h->def_by_shared && !h->def_by_object && h->dynamic_index != -1 && elf_entry_version_def (info, h) != nullptr;
}
}

// Records that the output uses the version H has in its library. The library's record is found or
// made first, then the version is added unless it is there already. The test is repeated at the
// top because the walk over listed entries comes here without sifting.
bool
_oxel_elf_note_version_need (elf_link_hash_entry *h, elf_version_walk_state *state)
{
  if (!may_need_version (state->info, h))
    return true;
  Elf_Internal_VersionDef *vd = elf_entry_version_def (state->info, h);
  oxel *library = vd->owner;
  // A nameless definition of a damaged library names no version to need.
  if (vd->node_name == nullptr || library == nullptr
      || (oxel_elf_get_needed_mode (library) & (LIB_AS_NEEDED | LIB_DT_NEEDED | LIB_NO_NEEDED)) != 0)
    return true;
  oxel *output = state->info->output_file;
  elf_object_data *data = oxel_elf_object_data (output);
  // One record per library, found by its file handle. New records go to the front, so the section
  // lists libraries in the reverse order of their first use.
  Elf_Internal_VersionNeed *t = data->verrefs;
  while (t != nullptr && t->owner != library)
    t = t->next;
  if (t == nullptr)
    {
      t = static_cast<Elf_Internal_VersionNeed *> (oxel_arena_zalloc (output, sizeof *t));
      if (t == nullptr)
        {
          state->failed = true;
          return false;
        }
      t->owner = library;
      t->next = data->verrefs;
      data->verrefs = t;
    }
  // Comparing pointers is enough here, since symbols that share a definition share its node_name.
  // A version found again already has its number.
  for (Elf_Internal_VersionNeedAux *a = t->aux; a != nullptr; a = a->next)
    if (a->name == vd->node_name)
      return true;
  auto *a = static_cast<Elf_Internal_VersionNeedAux *> (oxel_arena_zalloc (output, sizeof (Elf_Internal_VersionNeedAux)));
  if (a == nullptr)
    {
      state->failed = true;
      return false;
    }
  a->name = vd->node_name;
  a->vna_flags = vd->vd_flags;
  a->next = t->aux;
  t->aux = a;
  // need_index keeps the value before the increment, and vna_other is one higher: after 3
  // definitions the first need has need_index 3 and vna_other 4.
  vd->need_index = (uint32_t) state->next_version_index++;
  a->vna_other = (uint16_t) (vd->need_index + 1);
  return true;
}

// Adds the versions in NAMES to the need record of the C library, if the output has one with a
// GLIBC_2 version. The order of NAMES matters: the first one that is no newer than the lowest
// version already needed ends the whole run, not just its own turn. The strings are kept by
// pointer, so they must outlive the writing of .gnu.version_r.
void
_oxel_elf_add_libc_version_needs (elf_version_walk_state *state, const char *const *names, size_t count)
{
  oxel *output = state->info->output_file;
  elf_object_data *data = oxel_elf_object_data (output);
  long minor_base = LONG_MAX;
  Elf_Internal_VersionNeed *libc = nullptr;
  for (size_t i = 0; i < count; i++)
    {
      const char *version = names[i];
      bool present = false;
      // LONG_MAX means the lowest minor version is not known yet, so the library's list is still
      // to be scanned.
      if (minor_base == LONG_MAX)
        {
          for (Elf_Internal_VersionNeed *t = data->verrefs; t != nullptr && libc == nullptr; t = t->next)
            {
              const char *library = t->owner != nullptr ? oxel_elf_get_library_name (t->owner) : nullptr;
              if (library != nullptr && strncmp (library, "libc.so.", 8) == 0)
                libc = t;
            }
          if (libc == nullptr || libc->aux == nullptr)
            return;
          for (Elf_Internal_VersionNeedAux *a = libc->aux; a != nullptr; a = a->next)
            {
              if (a->name != nullptr && strcmp (a->name, version) == 0)
                present = true;
              if (a->name != nullptr && strncmp (a->name, "GLIBC_2.", 8) == 0)
                {
                  // strtol stops at the next dot, so GLIBC_2.2.5 counts as minor 2. With needs of
                  // 2.17 and 2.34 the base becomes 17.
                  long minor = strtol (a->name + 8, nullptr, 10);
                  if (minor < minor_base)
                    minor_base = minor;
                }
            }
          if (present)
            {
              // Back to the unknown state, so the next name goes through the full scan again.
              minor_base = LONG_MAX;
              continue;
            }
          // A library called libc.so. without any GLIBC_2 version in use gets nothing added.
          if (minor_base == LONG_MAX)
            return;
        }
      else
        {
          for (Elf_Internal_VersionNeedAux *a = libc->aux; a != nullptr; a = a->next)
            present |= a->name != nullptr && strcmp (a->name, version) == 0;
          if (present)
            continue;
        }
      // With a base of 17, GLIBC_2.5 ends the run and GLIBC_2.36 is added. Names of another form,
      // such as GLIBC_ABI_DT_RELR, pass this test.
      if (strncmp (version, "GLIBC_2.", 8) == 0 && strtol (version + 8, nullptr, 10) <= minor_base)
        return;
      auto *a = static_cast<Elf_Internal_VersionNeedAux *> (oxel_arena_zalloc (output, sizeof (Elf_Internal_VersionNeedAux)));
      if (a == nullptr)
        {
          state->failed = true;
          return;
        }
      a->name = version;
      a->vna_flags = 0;
      // Numbers follow the same rule as in _oxel_elf_note_version_need, or two versions could
      // share an index.
      a->vna_other = (uint16_t) (state->next_version_index + 1);
      state->next_version_index++;
      a->next = libc->aux;
      libc->aux = a;
    }
}

bool
_oxel_elf_add_relr_version_need (oxel *output, oxel_link_info *info)
{
  if (!info->enable_dt_relr)
    return true;
  // glibc defines this version so that a dynamic loader which does not know DT_RELR refuses the
  // file instead of running it without its relative relocations.
  static const char *const names[] = {"GLIBC_ABI_DT_RELR"};
  // Recounts the definitions and needs from the output's own data, since the signature brings no
  // walk state along. A second call adds nothing, as the name is then found present.
  elf_version_walk_state state = need_state_of (output, info);
  _oxel_elf_add_libc_version_needs (&state, names, 1);
  return !state.failed;
}

// Collects the needs from the dynamic symbols, lets the back end add its own, then sizes and fills
// .gnu.version_r. It relies on verdef_count being final, because needs and definitions share one
// range of indexes.
bool
elf_build_version_needs (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || !table->dynamic_sections_made)
    return true;
  asection *verneed = elf_owner_section (info, ".gnu.version_r");
  if (verneed == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  elf_object_data *data = oxel_elf_object_data (output);
  elf_version_walk_state state {info, data->verdef_count != 0 ? data->verdef_count : 1, false};
  // Only a dynamic symbol defined by a shared object with versions needs
  // a version: none when no entry has one. A walk of the whole table tests
  // the entries on the threads and notes their needs in its order.
  auto note = [] (oxel_link_hash_entry *e, void *p) {
    return _oxel_elf_note_version_need (elf_entry (e), static_cast<elf_version_walk_state *> (p));
  };
  const elf_entry_list &listed = table->dynamic_entries;
  if (_oxel_elf_entry_extras_hold_versions (table))
    {
      // The list of dynamic entries is used when it is complete and short against the table. With
      // 1000 entries in the table, 250 listed ones are walked by the list and 251 by the table.
      if (listed.lost || listed.count > info->link_table->table.count / 4)
        _oxel_link_hash_walk_sifted (
          info->link_table,
          [] (oxel_link_hash_entry *e, void *p) {
            return may_need_version (static_cast<elf_version_walk_state *> (p)->info, elf_entry (e));
          },
          note, &state);
      else
        _oxel_elf_walk_listed_entries (info, &listed, note, &state);
    }
  if (state.failed)
    return false;
  const elf_backend_data *record = get_elf_backend_data (output);
  // The hook can add versions, so it must run before the sizes are counted.
  if (record->add_libc_version_needs != nullptr && !record->add_libc_version_needs (output, info))
    return false;

  oxel_size_type size = 0;
  uint32_t needs = 0;
  for (Elf_Internal_VersionNeed *t = data->verrefs; t != nullptr; t = t->next)
    {
      needs++;
      size += ELF_VERNEED_BYTES;
      for (Elf_Internal_VersionNeedAux *a = t->aux; a != nullptr; a = a->next)
        size += ELF_VERNAUX_BYTES;
    }
  if (needs == 0)
    {
      // verref_count is not set on this path, and the string fix-up goes by that count.
      verneed->flags |= EXCLUDE;
      return true;
    }
  auto *contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, size));
  if (contents == nullptr)
    return false;
  verneed->contents = contents;
  verneed->size = size;
  oxel_byte *p = contents;
  for (Elf_Internal_VersionNeed *t = data->verrefs; t != nullptr; t = t->next)
    {
      unsigned auxes = 0;
      for (Elf_Internal_VersionNeedAux *a = t->aux; a != nullptr; a = a->next)
        auxes++;
      // The name must match what the loader sees for the library; the last part of the file's path
      // stands in when the library gives none.
      const char *library = oxel_elf_get_library_name (t->owner);
      if (library == nullptr)
        library = base_name (t->owner->filename);
      size_t file_index = enter_string (info, library);
      if (file_index == (size_t) -1)
        return false;
      t->file_name = library;
      t->vn_version = VER_NEED_CURRENT;
      t->vn_cnt = (uint16_t) auxes;
      t->vn_file = file_index;
      t->vn_aux = ELF_VERNEED_BYTES;
      // Skips the record and its versions: both kinds take 16 bytes in ELF, so three versions give
      // 16 + 3 * 16 = 64. The last library gets 0.
      t->vn_next = t->next != nullptr ? ELF_VERNEED_BYTES + ELF_VERNAUX_BYTES * auxes : 0;
      _oxel_elf_put_verneed (output, t, p);
      p += ELF_VERNEED_BYTES;
      for (Elf_Internal_VersionNeedAux *a = t->aux; a != nullptr; a = a->next)
        {
          size_t name_index = enter_string (info, a->name);
          if (name_index == (size_t) -1)
            return false;
          // The loader compares this hash before the name, so it must come from the same string
          // that is entered above.
          a->vna_hash = oxel_elf_sysv_hash (a->name);
          a->vna_name = name_index;
          a->vna_next = a->next != nullptr ? ELF_VERNAUX_BYTES : 0;
          _oxel_elf_put_vernaux (output, a, p);
          p += ELF_VERNAUX_BYTES;
        }
    }
  // Set last, once all records are in place.
  data->verref_count = needs;
  return true;
}

// Reads the records back from both sections and replaces builder indexes by final offsets. It must
// run after .dynstr is laid out, and once: a second run would take the offsets for indexes.
bool
_oxel_elf_fix_version_string_offsets (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  elf_object_data *data = oxel_elf_object_data (output);
  elf_string_table_builder *strings = table->dynamic_strings;

  // Only the records this link wrote are walked, each inside the section:
  // the counts bound the walk, and every offset is checked before use.
  if (data->verdef_count != 0)
    {
      asection *s = elf_owner_section (info, ".gnu.version_d");
      if (s == nullptr || s->contents == nullptr)
        return false;
      oxel_size_type off = 0;
      for (uint32_t i = 0; i < data->verdef_count; i++)
        {
          // The first test keeps the unsigned subtraction from wrapping around when the offset is
          // already past the end.
          if (off > s->size || s->size - off < ELF_VERDEF_BYTES)
            return false;
          Elf_Internal_VersionDef def;
          _oxel_elf_get_verdef (output, s->contents + off, &def);
          // The base definition before a default one has a larger vd_aux and shares its name entry
          // with the next record. It is passed over here, so the entry is converted once, through
          // the second record.
          if (def.vd_aux == ELF_VERDEF_BYTES)
            {
              oxel_size_type aux_off = off + def.vd_aux;
              // The names of a definition were written one after another, so a fixed step reaches
              // them without reading vda_next.
              for (unsigned k = 0; k < def.vd_cnt; k++)
                {
                  if (aux_off > s->size || s->size - aux_off < ELF_VERDAUX_BYTES)
                    return false;
                  Elf_Internal_VersionDefAux aux;
                  _oxel_elf_get_verdaux (output, s->contents + aux_off, &aux);
                  aux.vda_name = _oxel_elf_strtab_final_offset (strings, aux.vda_name);
                  _oxel_elf_put_verdaux (output, &aux, s->contents + aux_off);
                  aux_off += ELF_VERDAUX_BYTES;
                }
            }
          if (def.vd_next == 0)
            break;
          off += def.vd_next;
        }
    }
  if (data->verref_count != 0)
    {
      asection *s = elf_owner_section (info, ".gnu.version_r");
      if (s == nullptr || s->contents == nullptr)
        return false;
      oxel_size_type off = 0;
      for (uint32_t i = 0; i < data->verref_count; i++)
        {
          if (off > s->size || s->size - off < ELF_VERNEED_BYTES)
            return false;
          Elf_Internal_VersionNeed need;
          _oxel_elf_get_verneed (output, s->contents + off, &need);
          // The library name sits in the record itself, unlike a definition's name. Need records
          // share no entries, so no test like the one on vd_aux is required.
          need.vn_file = _oxel_elf_strtab_final_offset (strings, need.vn_file);
          _oxel_elf_put_verneed (output, &need, s->contents + off);
          oxel_size_type aux_off = off + need.vn_aux;
          for (unsigned k = 0; k < need.vn_cnt; k++)
            {
              if (aux_off > s->size || s->size - aux_off < ELF_VERNAUX_BYTES)
                return false;
              Elf_Internal_VersionNeedAux aux;
              _oxel_elf_get_vernaux (output, s->contents + aux_off, &aux);
              aux.vna_name = _oxel_elf_strtab_final_offset (strings, aux.vna_name);
              _oxel_elf_put_vernaux (output, &aux, s->contents + aux_off);
              // Versions are followed by their links, with vn_cnt as the upper bound, so the walk
              // ends at whichever comes first.
              if (aux.vna_next == 0)
                break;
              aux_off += aux.vna_next;
            }
          if (need.vn_next == 0)
            break;
          off += need.vn_next;
        }
    }
  return true;
}
