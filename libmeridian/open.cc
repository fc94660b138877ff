// Opening a dictionary from a section image: checking, widening, flipping,
// inflating and upgrading the data, indexing its types and symbols; the
// reference-counted close; parents and children; the small accessors.
#include <cerrno>
#include <cstdlib>
#include <bit>
#include <zlib.h>

#include "elf-common.h"
#include "meridian-internal.h"

// Builds a live dictionary out of a CTF section image and takes it down again. ctf_bufopen checks
// the preamble, brings the header into its current form and host byte order, and settles which
// bytes are the body; then ctf_set_base, init_static_types and init_symtab run in that order, each
// using pointers the one before has set. A failure once the dictionary exists goes through
// fail_dict to ctf_dict_close, so the close has to cope with a half-built dictionary. Lifetimes
// hang on ctf_refcnt, which attaching a parent raises unless the unref form is used. An
// uncompressed body in host byte order is used in place, so the caller's section must outlive the
// dictionary.
void ctf_free_diagnostics (ctf_list_t *queue);

// ctf_bufopen picks entries 0 and 1 by position, so their order matters. The null name of the last
// entry ends the search in ctf_set_model. Dictionaries hold pointers into this table, and attach
// compares those pointers to tell whether two models agree.
const ctf_dmodel_t ctf_models[3] = {
  {"ILP32", CTF_MODEL_ILP32, 4, 1, 2, 4, 4},
  {"LP64", CTF_MODEL_LP64, 8, 1, 2, 4, 8},
  {nullptr, 0, 0, 0, 0, 0, 0},
};

// Points the dictionary at the sections of BODY, using offsets that count from the end of the
// header. The names picked up here point into the string table and are not owned, unlike those
// kept in ctf_dynparname and ctf_dyncuname.
void
ctf_set_base (ctf_dictionary_t *fp, const ctf_header_t *hp, const unsigned char *body)
{
  fp->ctf_buf = body;
  fp->ctf_vars = body + hp->cth_varoff;
  // The variable section ends where the types begin, so its length gives the count: with
  // cth_varoff 40 and cth_typeoff 64, 24 bytes make three 8-byte entries.
  fp->ctf_nvars = (hp->cth_typeoff - hp->cth_varoff) / sizeof (ctf_varent_t);
  // The string view is set before the header's names are looked up below.
  fp->ctf_str_internal = {reinterpret_cast<const char *> (body + hp->cth_stroff), hp->cth_strlen};
  // Offset 0 means that the header gives no name, and the field then keeps what it held.
  if (hp->cth_parlabel != 0)
    fp->ctf_parlabel = ctf_str_resolve_raw (fp, hp->cth_parlabel);
  if (hp->cth_parname != 0)
    fp->ctf_parname = ctf_str_resolve_raw (fp, hp->cth_parname);
  if (hp->cth_cuname != 0)
    fp->ctf_cuname = ctf_str_resolve_raw (fp, hp->cth_cuname);
  if (fp->ctf_cuname)
    ctf_dprintf ("ctf_set_base: CU name %s\n", fp->ctf_cuname);
  if (fp->ctf_parname)
    ctf_dprintf ("ctf_set_base: parent name %s (label %s)\n", fp->ctf_parname,
                 fp->ctf_parlabel ? fp->ctf_parlabel : "<NULL>");
}

namespace
{
// The encoding word of the stored integer or float at INDEX, when it has one.
bool
stored_encoding (ctf_dictionary_t *fp, unsigned long index, uint32_t *word)
{
  // ctf_txlate must already hold the offset of INDEX, so during the second walk this works just
  // for records that have been passed.
  const unsigned char *rec = fp->ctf_buf + fp->ctf_txlate[index];
  uint32_t kind = fp->ctf_vers_ops->kind_of_info (ctf_get32 (rec + 4));
  if (kind != CTF_K_INTEGER && kind != CTF_K_FLOAT)
    return false;
  uint64_t size;
  size_t step;
  // The encoding word follows a header of either length, so the step has to be asked for. The
  // first walk has already checked that the record fits, which is why the long header's size will
  // do as the limit.
  fp->ctf_vers_ops->type_size_and_step (rec, CTF_LTYPE_SIZE, &size, &step);
  *word = ctf_get32 (rec + step);
  return true;
}

// Walks the type section twice: first to check every record and count kinds, so that tables can be
// sized, then to fill the offset, name and pointer tables. Returns 0 or a positive error. Whatever
// it has allocated into the dictionary by then is left for ctf_dict_close.
int
init_static_types (ctf_dictionary_t *fp, ctf_header_t *hp)
{
  // Version 1 types are upgraded before any section address is taken below, since the upgrade is
  // given both the dictionary and its header to work on.
  if (fp->ctf_version == CTF_VERSION_1)
    if (int err = ctf_upgrade_types_v1 (fp, hp))
      return err;

  const ctf_version_ops_t *ops = fp->ctf_vers_ops;
  // The type section has no length of its own and runs up to the string section.
  const unsigned char *start = fp->ctf_buf + hp->cth_typeoff, *end = fp->ctf_buf + hp->cth_stroff;
  unsigned long pop[CTF_K_MAX + 1] = {};
  unsigned long typemax = 0, nenumerators = 0;

  // First walk: count the records of every kind.
  for (const unsigned char *p = start; p < end;)
    {
      uint64_t size;
      size_t step;
      // A header that does not fit in the remaining bytes stops the walk here, so the reads of the
      // info word below stay inside the section.
      if (!ops->type_size_and_step (p, (size_t) (end - p), &size, &step))
        {
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "CTF type record runs past the end of the type section");
          return CTF_ERR_CORRUPT;
        }
      uint32_t info = ctf_get32 (p + 4);
      uint32_t kind = ops->kind_of_info (info), vlen = ops->vlen_of_info (info);
      // The length of the kind data depends on the kind, the size and the count together. A
      // negative result means it could not be worked out.
      ssize_t vbytes = ops->vardata_bytes (fp, kind, size, vlen);
      if (vbytes < 0)
        return CTF_ERR_CORRUPT;
      // Compared by subtraction, so a huge length cannot wrap a pointer sum. With 40 bytes left
      // and a 12-byte header, up to 28 bytes of kind data are accepted.
      if ((size_t) vbytes > (size_t) (end - p) - step)
        {
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "CTF type data runs past the end of the type section");
          return CTF_ERR_CORRUPT;
        }
      // For a forward the size word carries the kind it announces, and its name goes into that
      // kind's table. It is counted there as well so that the table is sized for it; typemax still
      // counts the record once.
      if (kind == CTF_K_FORWARD && size <= CTF_K_MAX)
        pop[size]++;
      // Enumerator names are hashed along with the types, so they count towards the size of the
      // name table.
      if (kind == CTF_K_ENUM)
        nenumerators += vlen;
      pop[kind]++;
      typemax++;
      p += step + (size_t) vbytes;
    }
  // Indexes above ctf_parmax would run into the range that marks a child's types.
  if (typemax > fp->ctf_parmax)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "too many CTF types: %lu", typemax);
      return CTF_ERR_CORRUPT;
    }

  if (hp->cth_parname != 0)
    {
      // The flag has to be set before the second walk, which asks for type ids and compares
      // pointer targets according to whether this is a child.
      fp->ctf_flags |= LCTF_CHILD;
      ctf_dprintf ("CTF dict %p is a child\n", (void *) fp);
    }
  else
    ctf_dprintf ("CTF dict %p is a parent\n", (void *) fp);

  // Kinds whose names share one table. Structs, unions and enums have tables of their own, and
  // arrays and slices are left out because the second walk enters no name for them.
  unsigned long nother = pop[CTF_K_UNKNOWN] + pop[CTF_K_INTEGER] + pop[CTF_K_FLOAT] + pop[CTF_K_POINTER]
                         + pop[CTF_K_FUNCTION] + pop[CTF_K_TYPEDEF] + pop[CTF_K_VOLATILE] + pop[CTF_K_CONST]
                         + pop[CTF_K_RESTRICT] + nenumerators;
  fp->ctf_structs = ctf_hash_create_sized (pop[CTF_K_STRUCT], ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  fp->ctf_unions = ctf_hash_create_sized (pop[CTF_K_UNION], ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  fp->ctf_enums = ctf_hash_create_sized (pop[CTF_K_ENUM], ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  fp->ctf_names = ctf_hash_create_sized (nother, ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  fp->ctf_conflicting_enums = ctf_set_create (htab_str_hash, htab_str_equal, free);
  // Type indexes start at 1, so both tables have one slot more than there are types and slot 0
  // stays unused.
  fp->ctf_txlate = static_cast<uint32_t *> (calloc (typemax + 1, sizeof (uint32_t)));
  fp->ctf_ptrtab_len = typemax + 1;
  fp->ctf_ptrtab = static_cast<uint32_t *> (calloc (fp->ctf_ptrtab_len, sizeof (uint32_t)));
  if (!fp->ctf_structs || !fp->ctf_unions || !fp->ctf_enums || !fp->ctf_names || !fp->ctf_conflicting_enums
      || !fp->ctf_txlate || !fp->ctf_ptrtab)
    return ENOMEM;
  ctf_set_lookups (fp);

  // Second walk: offsets, names and pointers.
  bool child = (fp->ctf_flags & LCTF_CHILD) != 0;
  unsigned long nlstructs = 0, nlunions = 0;
  struct enum_at
  {
    ctf_id_t id;
    const unsigned char *data;
    uint32_t vlen;
  };
  // The extra element keeps the request above zero bytes, where calloc may return null without
  // having failed.
  auto *enums = static_cast<enum_at *> (calloc (pop[CTF_K_ENUM] + 1, sizeof (enum_at)));
  if (!enums)
    return ENOMEM;
  size_t nenums = 0;
  int err = 0;
  unsigned long i = 1;
  for (const unsigned char *p = start; p < end && err == 0; i++)
    {
      uint64_t size;
      size_t step;
      // The result needs no check, as the first walk accepted the same record with the same limit.
      ops->type_size_and_step (p, (size_t) (end - p), &size, &step);
      uint32_t name = ctf_get32 (p), info = ctf_get32 (p + 4), tword = ctf_get32 (p + 8);
      uint32_t kind = ops->kind_of_info (info), vlen = ops->vlen_of_info (info);
      bool root = ops->root_of_info (info) != 0;
      ssize_t vbytes = ops->vardata_bytes (fp, kind, size, vlen);
      // Stored as an offset from ctf_buf, so a type is found by adding the two; stored_encoding
      // relies on this within the same walk.
      fp->ctf_txlate[i] = (uint32_t) (p - fp->ctf_buf);
      ctf_id_t id = ctf_index_to_type (fp, i);
      switch (kind)
        {
        case CTF_K_INTEGER:
        case CTF_K_FLOAT:
        case CTF_K_UNKNOWN:
          // Types that are not root-visible still get an index and an offset, but no entry in the
          // name tables.
          if (root && name != 0)
            {
              const char *str = ctf_str_resolve_checked (fp, name);
              if (!str)
                {
                  err = fp->ctf_errno;
                  break;
                }
              ctf_id_t existing = ctf_hash_lookup_type (fp->ctf_names, str);
              uint32_t old_word, new_word;
              // Several integers or floats may share a name, for example a plain one and narrower
              // bit-field versions. The comparison below decides which of them the name should
              // find.
              if (existing != 0 && stored_encoding (fp, ctf_type_to_index (fp, existing), &old_word))
                {
                  bool readable = kind != CTF_K_UNKNOWN;
                  if (readable)
                    new_word = ctf_get32 (p + step);
                  // The earlier type keeps the name if the new one starts at a nonzero bit offset,
                  // or if the earlier one starts at 0 and is at least as wide. An earlier 32-bit
                  // int thus stays when an 8-bit one at offset 0 follows; in the reverse order the
                  // 32-bit one goes on to the insert.
                  if (!readable || ctf_int_offset (new_word) != 0
                      || (ctf_int_offset (old_word) == 0 && ctf_int_bits (old_word) >= ctf_int_bits (new_word)))
                    break;
                }
              if (ctf_hash_insert_type (fp, fp->ctf_names, (uint32_t) id, name) < 0)
                err = fp->ctf_errno;
            }
          break;
        case CTF_K_ENUM:
          if (root && name != 0 && ctf_hash_insert_type (fp, fp->ctf_enums, (uint32_t) id, name) < 0)
            err = fp->ctf_errno;
          // Enumerators are set aside until every type name is in and ctf_typemax is known.
          if (root)
            enums[nenums++] = {id, p + step, vlen};
          break;
        case CTF_K_POINTER:
          {
            // A target id above ctf_parmax belongs to a child, and masking with ctf_parmax leaves
            // its index.
            bool target_child = tword > fp->ctf_parmax;
            unsigned long target = tword & fp->ctf_parmax;
            // Recorded when the target is in this dictionary and its index is not beyond the
            // current one, which also keeps the write inside the table. If type 5 points to type
            // 3, ctf_ptrtab[3] becomes 5; a later pointer to type 3 replaces it.
            if (target_child == child && target <= i)
              fp->ctf_ptrtab[target] = (uint32_t) i;
          }
          [[fallthrough]];
        case CTF_K_FUNCTION:
        case CTF_K_TYPEDEF:
        case CTF_K_VOLATILE:
        case CTF_K_CONST:
        case CTF_K_RESTRICT:
          if (root && name != 0 && ctf_hash_insert_type (fp, fp->ctf_names, (uint32_t) id, name) < 0)
            err = fp->ctf_errno;
          break;
        case CTF_K_STRUCT:
        case CTF_K_UNION:
          // Counts for the debug output at the end; nothing else depends on them.
          if (size >= CTF_LSTRUCT_THRESH)
            (kind == CTF_K_STRUCT ? nlstructs : nlunions)++;
          if (root && name != 0
              && ctf_hash_insert_type (fp, kind == CTF_K_STRUCT ? fp->ctf_structs : fp->ctf_unions, (uint32_t) id,
                                       name)
                   < 0)
            err = fp->ctf_errno;
          break;
        case CTF_K_FORWARD:
          if (root && name != 0)
            {
              // The forward is entered in the table of the kind it announces, and then only if the
              // name is still free there, so it does not push out a definition already seen. A
              // definition that comes later is inserted without such a test.
              ctf_hash_t *h = ctf_name_table_for_kind (fp, tword);
              const char *str = ctf_str_resolve_checked (fp, name);
              if (!str)
                err = fp->ctf_errno;
              else if (!ctf_hash_lookup (h, str) && ctf_hash_insert_type (fp, h, (uint32_t) id, name) < 0)
                err = fp->ctf_errno;
            }
          break;
        case CTF_K_ARRAY:
        case CTF_K_SLICE:
          break;
        default:
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "init_static_types(): unhandled CTF kind: %x", kind);
          err = CTF_ERR_CORRUPT;
          break;
        }
      p += step + (size_t) vbytes;
    }
  // The walk stops at the first error, which may carry either sign; callers get it as a positive
  // number.
  if (err != 0)
    {
      free (enums);
      return err > 0 ? err : -err;
    }
  // Nothing has been added yet, so the highest index and the number of stored types agree.
  fp->ctf_typemax = typemax;
  fp->ctf_stypes = typemax;
  // The index starts at 1 and goes up once per record, so both walks must have seen the same
  // number of records.
  ctf_assert (fp, i - 1 == typemax);
  ctf_dprintf ("%lu total types processed\n", typemax);

  for (size_t e = 0; e < nenums && err == 0; e++)
    for (uint32_t k = 0; k < enums[e].vlen; k++)
      {
        // Enumerator entries are 8 bytes long with the name offset first.
        const char *str = ctf_str_resolve_checked (fp, ctf_get32 (enums[e].data + 8 * k));
        if (!str)
          {
            err = fp->ctf_errno;
            break;
          }
        // An unnamed enumerator has nothing to be looked up by.
        if (str[0] == '\0')
          continue;
        if (int r = ctf_track_enumerator_name (fp, enums[e].id, str); r < 0)
          {
            err = -r;
            break;
          }
      }
  free (enums);
  if (err != 0)
    return err;

  ctf_dprintf ("%zu enum names hashed\n", ctf_hash_count (fp->ctf_enums));
  ctf_dprintf ("%zu conflicting enumerators identified\n", ctf_set_count (fp->ctf_conflicting_enums));
  ctf_dprintf ("%zu struct names hashed (%d long)\n", ctf_hash_count (fp->ctf_structs), (int) nlstructs);
  ctf_dprintf ("%zu union names hashed (%d long)\n", ctf_hash_count (fp->ctf_unions), (int) nlunions);
  ctf_dprintf ("%zu base type names and identifiers hashed\n", ctf_hash_count (fp->ctf_names));
  return 0;
}

// Finds the symbol index sections and, for a class without one, gives each symbol the offset of
// its type entry. It can run again on an open dictionary, as ctf_symsect_endianness does, because
// it writes every slot of ctf_sxlate that it visits.
int
init_symtab (ctf_dictionary_t *fp, const ctf_header_t *hp, const ctf_section_view_t *sp)
{
  // An index counts as present only if it has bytes. Offsets 100 and 120 give five 4-byte names.
  if (hp->cth_funcidxoff > hp->cth_objtidxoff)
    {
      fp->ctf_objtidx_names = fp->ctf_buf + hp->cth_objtidxoff;
      fp->ctf_nobjtidx = (hp->cth_funcidxoff - hp->cth_objtidxoff) / 4;
    }
  // Without the flag the function section is not read in the form used here, so its index is
  // ignored too.
  if ((hp->cth_preamble.ctp_flags & CTF_F_NEWFUNCINFO) && hp->cth_varoff > hp->cth_funcidxoff)
    {
      fp->ctf_funcidx_names = fp->ctf_buf + hp->cth_funcidxoff;
      fp->ctf_nfuncidx = (hp->cth_varoff - hp->cth_funcidxoff) / 4;
    }
  // With both indexes present, types are found by name and the symbol table need not be walked.
  // Without symbol data there is nothing to walk.
  if (!sp || !sp->data || (fp->ctf_objtidx_names && fp->ctf_funcidx_names))
    return 0;

  if (sp->entsize != 16 && sp->entsize != 24)
    return CTF_ERR_SYMTAB_ENTSIZE;
  uint32_t objtoff = hp->cth_objtoff, funcoff = hp->cth_funcoff;
  auto *data = static_cast<const unsigned char *> (sp->data);
  // An unindexed section holds no names: its entries follow the order of the symbol table. Each
  // class therefore has its own cursor, which moves on only when a symbol takes an entry.
  for (unsigned long i = 0; i < fp->ctf_nsyms; i++)
    {
      ctf_linker_symbol_t sym;
      if (sp->entsize == 16)
        ctf_elf32_to_linker_symbol (fp, &sym, data + 16 * i, (uint32_t) i);
      else
        ctf_elf64_to_linker_symbol (fp, &sym, data + 24 * i, (uint32_t) i);
      uint32_t &x = fp->ctf_sxlate[i];
      // This value marks a symbol without a type entry. It is set before the skip so that a second
      // run leaves nothing behind from the first.
      x = 0xffffffff;
      // A skippable symbol takes no entry. The writer applies the same test in its padded form,
      // and if the two differed every later symbol would get the wrong type.
      if (ctf_symbol_is_skippable (fp, sym.st_name, &sym))
        continue;
      if (sym.st_type == STT_FUNC)
        {
          if (!fp->ctf_funcidx_names && (hp->cth_preamble.ctp_flags & CTF_F_NEWFUNCINFO)
              && funcoff < hp->cth_objtidxoff)
            {
              x = funcoff;
              funcoff += 4;
            }
        }
      else if (sym.st_type == STT_OBJECT)
        {
          // Past the end of the section the remaining symbols keep the marker. If objtoff starts
          // at 0 and the first two data objects are symbols 2 and 5, they get offsets 0 and 4.
          if (!fp->ctf_objtidx_names && objtoff < hp->cth_funcoff)
            {
              x = objtoff;
              objtoff += 4;
            }
        }
    }
  ctf_dprintf ("loaded %lu symtab entries\n", fp->ctf_nsyms);
  return 0;
}

// Copies the view with a name of its own; the data pointer still refers to the caller's memory.
// Returns false if the name cannot be allocated.
bool
copy_view (ctf_section_view_t *dst, const ctf_section_view_t *src)
{
  *dst = *src;
  if (src->name && src->name[0] != '\0')
    {
      dst->name = strdup (src->name);
      return dst->name != nullptr;
    }
  // The literal marks a name that is not owned, which free_view_name recognises by its empty first
  // character.
  dst->name = "";
  return true;
}

// Frees a name made by copy_view and leaves the literal alone. A zeroed view, from a section that
// was not given, is accepted too.
void
free_view_name (ctf_section_view_t *v)
{
  if (v->name && v->name[0] != '\0')
    free (const_cast<char *> (v->name));
  v->name = nullptr;
}

// Inflates a whole zlib stream into exactly DSTLEN bytes and fails if fewer come out. Both kinds
// of failure leave a diagnostic on the dictionary.
int
inflate_body (ctf_dictionary_t *fp, const unsigned char *src, size_t srclen, unsigned char *dst, size_t dstlen)
{
  z_stream zs = {};
  zs.next_in = const_cast<Bytef *> (src);
  // The input counter has 32 bits, so a longer input is capped instead of cut down to its low
  // bits.
  zs.avail_in = (uInt) (srclen > 0xffffffffu ? 0xffffffffu : srclen);
  zs.next_out = dst;
  zs.avail_out = (uInt) dstlen;
  int rc = inflateInit (&zs);
  if (rc == Z_OK)
    {
      rc = inflate (&zs, Z_FINISH);
      if (rc == Z_STREAM_END)
        rc = Z_OK;
      else if (rc == Z_OK || rc == Z_BUF_ERROR)
        // Output full before the stream ended, or input ran out: the length
        // check below says which.
        rc = zs.avail_out == 0 && zs.avail_in != 0 ? Z_OK : rc;
    }
  // Read before inflateEnd, while the stream state is still in use.
  size_t got = zs.total_out;
  inflateEnd (&zs);
  // Input that ran out early is let through here so that the length test below reports it with
  // both byte counts.
  if (rc != Z_OK && !(rc == Z_BUF_ERROR && got < dstlen))
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_DECOMPRESS, "zlib inflate err: %s", zError (rc));
      return CTF_ERR_DECOMPRESS;
    }
  if (got != dstlen)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "zlib inflate short: got %lu of %lu bytes",
                             (unsigned long) got, (unsigned long) dstlen);
      return CTF_ERR_CORRUPT;
    }
  return 0;
}

// The failure of an open once the dictionary exists: its diagnostics go to
// the global queue and it is closed.
ctf_dictionary_t *
fail_dict (ctf_dictionary_t *fp, int *errp, int err)
{
  // The diagnostics move out first, because the close frees the dictionary's own queue.
  ctf_move_diagnostics_global (fp);
  // A count of exactly 1 makes the close free everything instead of merely dropping a reference.
  fp->ctf_refcnt = 1;
  ctf_dict_close (fp);
  return ctf_fail_open (errp, err);
}
}

// Opens a dictionary and returns it with one reference, or returns null with the reason passed
// through ERRP. A symbol section needs a string section beside it; the string section may come
// alone.
ctf_dictionary_t *
ctf_bufopen (const ctf_section_view_t *ctfsect, const ctf_section_view_t *symsect,
             const ctf_section_view_t *strsect, int *errp)
{
  ctf_debug_init ();
  if (!ctfsect || (symsect && !strsect))
    return ctf_fail_open (errp, EINVAL);
  if (symsect && symsect->entsize != 16 && symsect->entsize != 24)
    return ctf_fail_open (errp, CTF_ERR_SYMTAB_ENTSIZE);
  if (symsect && !symsect->data)
    return ctf_fail_open (errp, CTF_ERR_SYMTAB_BUFFER);
  if (strsect && !strsect->data)
    return ctf_fail_open (errp, CTF_ERR_STRTAB_BUFFER);
  auto *data = static_cast<const unsigned char *> (ctfsect->data);
  // Only the preamble is needed at this point; the full header size is checked once the version is
  // known.
  if (!data || ctfsect->size < sizeof (ctf_preamble_t))
    return ctf_fail_open (errp, CTF_ERR_NO_CTF_IN_BUFFER);

  ctf_preamble_t pre;
  // Copied out, since the section data need not be aligned for the structure.
  memcpy (&pre, data, sizeof pre);
  ctf_dprintf ("ctf_bufopen: magic=0x%x version=%u\n", pre.ctp_magic, pre.ctp_version);
  bool foreign;
  // The magic number tells the byte order: its swapped form means that every word of the header
  // and body has to be turned round later.
  if (pre.ctp_magic == CTF_MAGIC)
    foreign = false;
  else if (pre.ctp_magic == CTF_MAGIC_SWAPPED)
    foreign = true;
  else
    return ctf_fail_open (errp, CTF_ERR_NO_CTF_IN_BUFFER);
  // The version picks an entry of ctf_version_ops further down, so its range is settled here.
  if (pre.ctp_version == 0 || pre.ctp_version > CTF_VERSION_4)
    return ctf_fail_open (errp, CTF_ERR_VERSION_TOO_NEW);
  if (symsect && pre.ctp_version < CTF_VERSION_3)
    {
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_UNSUPPORTED, "ctf_bufopen: CTF version %d symsect not supported",
                             pre.ctp_version);
      return ctf_fail_open (errp, CTF_ERR_UNSUPPORTED);
    }
  if (pre.ctp_flags > CTF_F_MAX)
    {
      ctf_record_diagnostic (nullptr, 0, CTF_ERR_HEADER_FLAGS, "ctf_bufopen: invalid header flags: %x",
                             pre.ctp_flags);
      return ctf_fail_open (errp, CTF_ERR_HEADER_FLAGS);
    }
  // Versions before 4 have a shorter header, which ctf_header_widen spreads into the current
  // layout.
  size_t hdrsz = pre.ctp_version < CTF_VERSION_4 ? sizeof (ctf_header_v2_t) : sizeof (ctf_header_t);
  if (ctfsect->size < hdrsz)
    return ctf_fail_open (errp, CTF_ERR_NO_CTF_IN_BUFFER);

  // Zeroed memory lets ctf_dict_close run on a dictionary whose setup stopped part way.
  auto *fp = static_cast<ctf_dictionary_t *> (calloc (1, sizeof (ctf_dictionary_t)));
  if (!fp)
    return ctf_fail_open (errp, ENOMEM);
  fp->ctf_refcnt = 1;
  auto *hp = static_cast<ctf_header_t *> (calloc (1, sizeof (ctf_header_t)));
  if (!hp)
    return fail_dict (fp, errp, ENOMEM);
  // Owned by the dictionary from here on, so later failures free it through the close.
  fp->ctf_header = hp;
  if (hdrsz == sizeof (ctf_header_t))
    memcpy (hp, data, sizeof *hp);
  else
    ctf_header_widen (data, hp);
  // Must come before the header's offsets are used or validated.
  if (foreign)
    ctf_flip_header (hp);
  // Keeps the flags as they were found, before the compression flag is cleared below.
  fp->ctf_openflags = hp->cth_preamble.ctp_flags;
  // Added in 64 bits, so that two large 32-bit fields cannot wrap to a small body length.
  uint64_t bodylen = (uint64_t) hp->cth_stroff + hp->cth_strlen;
  ctf_dprintf ("ctf_bufopen: uncompressed size=%lu\n", (unsigned long) bodylen);

  if (int err = ctf_header_validate (fp, hp))
    return fail_dict (fp, errp, err);

  const unsigned char *body;
  if (hp->cth_preamble.ctp_flags & CTF_F_COMPRESS)
    {
      // Deflate packs at most 1032 bytes into one: a body the stream cannot
      // fill is refused before memory is taken for it.
      uint64_t most = (uint64_t) (ctfsect->size - hdrsz) * 1032 + 64;
      // A 1000-byte stream, for instance, is allowed a body of up to 1000 * 1032 + 64 = 1032064
      // bytes.
      if (bodylen > most)
        {
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT,
                                 "%lu bytes of compressed CTF data cannot hold a %lu byte long dictionary",
                                 (unsigned long) (ctfsect->size - hdrsz), (unsigned long) bodylen);
          return fail_dict (fp, errp, CTF_ERR_CORRUPT);
        }
      // At least one byte is requested, so a null result does mean failure.
      if (!(fp->ctf_dynbase = static_cast<unsigned char *> (malloc (bodylen ? bodylen : 1))))
        return fail_dict (fp, errp, CTF_ERR_ZBUF_ALLOC);
      // From here the header describes the body in memory, which is no longer compressed.
      hp->cth_preamble.ctp_flags &= ~CTF_F_COMPRESS;
      if (int err = inflate_body (fp, data + hdrsz, ctfsect->size - hdrsz, fp->ctf_dynbase, bodylen))
        return fail_dict (fp, errp, err);
      body = fp->ctf_dynbase;
    }
  else
    {
      // The section was found to be at least hdrsz long, so the subtraction cannot wrap. Bytes
      // after the body are accepted and ignored.
      if (ctfsect->size - hdrsz < bodylen)
        {
          ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "%lu byte long CTF dictionary overruns %lu byte long CTF section",
                                 (unsigned long) (bodylen + hdrsz), (unsigned long) ctfsect->size);
          return fail_dict (fp, errp, CTF_ERR_CORRUPT);
        }
      // Flipping rewrites the body in place, so it needs a private copy; the caller's bytes are
      // not changed.
      if (foreign)
        {
          if (!(fp->ctf_dynbase = static_cast<unsigned char *> (malloc (bodylen ? bodylen : 1))))
            return fail_dict (fp, errp, CTF_ERR_ZBUF_ALLOC);
          memcpy (fp->ctf_dynbase, data + hdrsz, bodylen);
          body = fp->ctf_dynbase;
        }
      else
        body = data + hdrsz;
    }
  fp->ctf_base = data;
  fp->ctf_buf = body;
  fp->ctf_size = bodylen;

  fp->ctf_version = hp->cth_preamble.ctp_version;
  fp->ctf_str_internal = {reinterpret_cast<const char *> (body + hp->cth_stroff), hp->cth_strlen};
  fp->ctf_vers_ops = &ctf_version_ops[fp->ctf_version];
  fp->ctf_parmax = CTF_MAX_PTYPE;

  // The views keep the sections for the accessors, with names of their own.
  if (!copy_view (&fp->ctf_data, ctfsect))
    return fail_dict (fp, errp, ENOMEM);
  if (symsect && !copy_view (&fp->ctf_symtab, symsect))
    return fail_dict (fp, errp, ENOMEM);
  if (strsect)
    {
      if (!copy_view (&fp->ctf_strtab, strsect))
        return fail_dict (fp, errp, ENOMEM);
      fp->ctf_str_external = {static_cast<const char *> (strsect->data), (size_t) strsect->size};
    }
  if (ctf_str_init (fp) < 0)
    return fail_dict (fp, errp, ENOMEM);

  fp->ctf_dthash = ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
  fp->ctf_dvhash = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  // The keys of the two symbol tables are freed with their entries, so whatever is inserted must
  // be a separate allocation.
  fp->ctf_objthash = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, nullptr);
  fp->ctf_funchash = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, nullptr);
  fp->ctf_snapshots = 1;
  if (!fp->ctf_dthash || !fp->ctf_dvhash || !fp->ctf_objthash || !fp->ctf_funchash)
    return fail_dict (fp, errp, ENOMEM);

  // The body is flipped before any of its words are read by the walks that follow.
  if (foreign)
    if (int err = ctf_flip (fp, hp, fp->ctf_dynbase, 0))
      {
        ctf_set_base (fp, hp, body);
        return fail_dict (fp, errp, err);
      }
  ctf_set_base (fp, hp, body);

  if (int err = init_static_types (fp, hp))
    return fail_dict (fp, errp, err);

  // Symbol entries are taken to be in host byte order, whatever order the dictionary had, until
  // ctf_symsect_endianness says otherwise.
  fp->ctf_symsect_little_endian = std::endian::native == std::endian::little;
  if (symsect)
    {
      // A trailing partial entry is dropped: 50 bytes of 16-byte entries make three symbols. The
      // entry size was checked at the top, so it is not zero.
      fp->ctf_nsyms = symsect->size / symsect->entsize;
      fp->ctf_sxlate = static_cast<uint32_t *> (calloc (fp->ctf_nsyms ? fp->ctf_nsyms : 1, sizeof (uint32_t)));
      if (!fp->ctf_sxlate)
        return fail_dict (fp, errp, ENOMEM);
    }
  if (int err = init_symtab (fp, hp, symsect))
    return fail_dict (fp, errp, err);

  ctf_set_lookups (fp);
  // Only 16-byte symbol entries select the 32-bit model. With 24-byte entries, or no symbols at
  // all, the 64-bit one is assumed, and ctf_set_model can change it.
  fp->ctf_dmodel = (symsect && symsect->entsize == 16) ? &ctf_models[0] : &ctf_models[1];
  fp->ctf_refcnt = 1;
  return fp;
}

// Wraps plain buffers in section views and opens them. A null symbol or string buffer means that
// the section is absent, and its size is then not looked at.
ctf_dictionary_t *
ctf_open_from_buffers (const void *ctf, size_t ctf_size, const void *symtab, size_t symtab_size,
                       size_t symtab_entsize, const void *strtab, size_t strtab_size, int *errp)
{
  ctf_section_view_t c = {".ctf", ctf, ctf_size, 1};
  ctf_section_view_t sy = {".ctf", symtab, symtab_size, symtab_entsize};
  ctf_section_view_t st = {".ctf", strtab, strtab_size, 1};
  if (!ctf)
    return ctf_fail_open (errp, EINVAL);
  return ctf_bufopen (&c, symtab ? &sy : nullptr, strtab ? &st : nullptr, errp);
}

// Drops one reference and frees the dictionary with the last one. Null is accepted.
void
ctf_dict_close (ctf_dictionary_t *fp)
{
  if (!fp)
    return;
  ctf_dprintf ("ctf_dict_close(%p) refcnt=%u\n", (void *) fp, fp->ctf_refcnt);
  if (fp->ctf_refcnt > 1)
    {
      fp->ctf_refcnt--;
      return;
    }
  // A count of 0 means that a close is already under way, so a nested call made while things are
  // being released returns here.
  if (fp->ctf_refcnt == 0)
    return;
  // Set before anything is released, for the sake of the test above.
  fp->ctf_refcnt = 0;

  ctf_link_release (fp);
  ctf_dedup_release (fp);
  free (fp->ctf_dynparname);
  free (fp->ctf_dyncuname);
  // A parent attached without a reference is not closed, since no count was taken for it.
  if (fp->ctf_parent && !fp->ctf_parent_unreffed)
    ctf_dict_close (fp->ctf_parent);
  ctf_dict_close (fp->ctf_symcache_fp);

  // Each deletion must take the first entry off the list, or the loop would not end. The lists are
  // emptied while the hash tables still exist.
  while (auto *dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_first (&fp->ctf_dtdefs)))
    ctf_dyn_type_delete (fp, dtd);
  while (auto *dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_first (&fp->ctf_dvdefs)))
    ctf_dyn_var_delete (fp, dvd);
  ctf_hash_destroy (fp->ctf_dthash);
  ctf_hash_destroy (fp->ctf_dvhash);
  ctf_hash_destroy (fp->ctf_structs);
  ctf_hash_destroy (fp->ctf_unions);
  ctf_hash_destroy (fp->ctf_enums);
  ctf_hash_destroy (fp->ctf_names);
  ctf_set_destroy (fp->ctf_conflicting_enums);
  ctf_hash_destroy (fp->ctf_objthash);
  ctf_hash_destroy (fp->ctf_funchash);
  ctf_hash_destroy (fp->ctf_symhash_func);
  ctf_hash_destroy (fp->ctf_symhash_objt);
  free (fp->ctf_dynsymidx);
  ctf_hash_destroy (fp->ctf_dynsyms);
  ctf_hash_destroy (fp->ctf_link_type_mapping);
  ctf_hash_destroy (fp->ctf_add_processing);
  free (fp->ctf_sxlate);
  free (fp->ctf_objtidx_sxlate);
  free (fp->ctf_funcidx_sxlate);
  ctf_str_fini (fp);
  free_view_name (&fp->ctf_data);
  free_view_name (&fp->ctf_symtab);
  free_view_name (&fp->ctf_strtab);
  free (fp->ctf_dynbase);
  ctf_unmap_file (fp->ctf_data_mmapped, fp->ctf_data_mmapped_len);
  ctf_free_diagnostics (&fp->ctf_errs_warnings);
  free (fp->ctf_txlate);
  free (fp->ctf_ptrtab);
  free (fp->ctf_pptrtab);
  free (fp->ctf_tmp_typeslice);
  free (fp->ctf_header);
  free (fp);
}

void
ctf_dict_add_ref (ctf_dictionary_t *fp)
{
  fp->ctf_refcnt++;
}

void
ctf_dict_release (ctf_dictionary_t *fp)
{
  ctf_dict_close (fp);
}

namespace
{
// Does the work of both attach calls: drops the old parent, clears what was derived from it and
// sets the new one. COUNTED says whether the child holds a reference.
int
attach (ctf_dictionary_t *fp, ctf_dictionary_t *pfp, bool counted)
{
  if (!fp)
    return -1;
  // A dictionary cannot be its own parent, nor can one that is being closed become a parent.
  if (pfp && (pfp == fp || pfp->ctf_refcnt == 0))
    return ctf_set_errno (fp, EINVAL);
  if (pfp && fp->ctf_dmodel != pfp->ctf_dmodel)
    return ctf_set_errno (fp, CTF_ERR_DATA_MODEL);
  if (fp->ctf_parent && !fp->ctf_parent_unreffed)
    ctf_dict_close (fp->ctf_parent);
  fp->ctf_parent = nullptr;
  // This table was built against the old parent, so it and its two sizes are reset together.
  free (fp->ctf_pptrtab);
  fp->ctf_pptrtab = nullptr;
  fp->ctf_pptrtab_len = 0;
  fp->ctf_pptrtab_typemax = 0;
  // A null parent merely detaches; the parent name and the child flag stay as they were.
  if (!pfp)
    return 0;
  if (!fp->ctf_parname && ctf_set_parent_dict_name (fp, "PARENT") < 0)
    return -1;
  fp->ctf_flags |= LCTF_CHILD;
  if (counted)
    pfp->ctf_refcnt++;
  // Tells later closes and attaches whether a reference has to be given back.
  fp->ctf_parent_unreffed = !counted;
  fp->ctf_parent = pfp;
  return 0;
}
}

int
ctf_attach_parent (ctf_dictionary_t *fp, ctf_dictionary_t *parent)
{
  return attach (fp, parent, true);
}

// Leaves the parent's count alone, so the caller must keep the parent open for as long as the
// child uses it.
int
ctf_attach_parent_unref (ctf_dictionary_t *fp, ctf_dictionary_t *parent)
{
  return attach (fp, parent, false);
}

ctf_dictionary_t *
ctf_get_parent_dict (ctf_dictionary_t *fp)
{
  return fp->ctf_parent;
}

const char *
ctf_get_parent_dict_name (ctf_dictionary_t *fp)
{
  return fp->ctf_parname;
}

// Stores a private copy of NAME, which must not be null.
int
ctf_set_parent_dict_name (ctf_dictionary_t *fp, const char *name)
{
  // Copied before the old name is freed, so passing the current name back in works.
  char *copy = strdup (name);
  if (!copy)
    return ctf_set_errno (fp, ENOMEM);
  // Only the dynamic copy is freed, as ctf_parname may point into the string table instead.
  free (fp->ctf_dynparname);
  fp->ctf_dynparname = copy;
  fp->ctf_parname = copy;
  return 0;
}

const char *
ctf_get_cuname (ctf_dictionary_t *fp)
{
  return fp->ctf_cuname;
}

// Works as ctf_set_parent_dict_name does, with the copy owned through ctf_dyncuname; on failure
// the old name stays.
int
ctf_set_cuname (ctf_dictionary_t *fp, const char *name)
{
  char *copy = strdup (name);
  if (!copy)
    return ctf_set_errno (fp, ENOMEM);
  free (fp->ctf_dyncuname);
  fp->ctf_dyncuname = copy;
  fp->ctf_cuname = copy;
  return 0;
}

// Accepts the codes listed in ctf_models and fails with EINVAL for others, leaving the model
// unchanged.
int
ctf_set_model (ctf_dictionary_t *fp, int model)
{
  for (const ctf_dmodel_t *m = ctf_models; m->ctd_name; m++)
    if (m->ctd_code == model)
      {
        fp->ctf_dmodel = m;
        return 0;
      }
  return ctf_set_errno (fp, EINVAL);
}

int
ctf_get_model (ctf_dictionary_t *fp)
{
  return fp->ctf_dmodel->ctd_code;
}

// Sets the byte order for reading symbol entries. The symbol mapping depends on it, so it is built
// again if the order really changes and a mapping exists.
void
ctf_symsect_endianness (ctf_dictionary_t *fp, int little_endian)
{
  int old = fp->ctf_symsect_little_endian;
  fp->ctf_symsect_little_endian = little_endian != 0;
  if (old != fp->ctf_symsect_little_endian && fp->ctf_sxlate && fp->ctf_header)
    {
      int err = init_symtab (fp, fp->ctf_header, &fp->ctf_symtab);
      ctf_assert (fp, err == 0);
    }
}

// The view is returned by value, but its name and data pointers are those the dictionary holds.
// The name is freed with the last close.
ctf_section_view_t
ctf_get_data_section (ctf_dictionary_t *fp)
{
  return fp->ctf_data;
}

// A dictionary opened without symbols returns a zeroed view, with null name and data.
ctf_section_view_t
ctf_get_symbol_section (ctf_dictionary_t *fp)
{
  return fp->ctf_symtab;
}

ctf_section_view_t
ctf_get_string_section (ctf_dictionary_t *fp)
{
  return fp->ctf_strtab;
}

// Keeps a pointer for the caller. It is not freed by ctf_dict_close, so it remains the caller's to
// release.
void
ctf_set_specific (ctf_dictionary_t *fp, void *data)
{
  fp->ctf_specific = data;
}

void *
ctf_get_specific (ctf_dictionary_t *fp)
{
  return fp->ctf_specific;
}
