// Finding things in a dictionary: a type's record from its id, a type from
// a C type name, a variable's type, the enum that holds an enumerator, and
// the types and names of ELF symbols. Lookups in a child fall back to its
// parent.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "elf-common.h"
#include "meridian-internal.h"
#include "xmem.h"

// Every id lookup here goes through this function. It picks the dictionary that owns the id, then
// fills OUT from either a stored record or a dynamic one. On success *FPP is changed to the owning
// dictionary, so later calls must use that one. On failure *FPP is left alone and the error is set
// on the dictionary the caller passed in.
bool
ctf_type_view (ctf_dictionary_t **fpp, ctf_id_t id, ctf_type_view_t *out)
{
  ctf_dictionary_t *fp = *fpp;
  ctf_dictionary_t *ofp = fp;
  // In a child, ids up to ctf_parmax belong to the parent. Without an attached parent they cannot
  // be resolved, and that gets its own error, distinct from a bad id.
  if ((fp->ctf_flags & LCTF_CHILD) && id <= fp->ctf_parmax)
    {
      if (!fp->ctf_parent)
        return ctf_set_errno (fp, CTF_ERR_NO_PARENT), false;
      ofp = fp->ctf_parent;
    }
  // A child id is the index with exactly the child bit set.
  bool child_id = id > fp->ctf_parmax;
  // Ids above ctf_parmax are valid only in a child. With ctf_parmax 7 the child bit is 8, so id 11
  // is child index 3, 15 is the highest id accepted and 16 is refused.
  if ((child_id && !(ofp->ctf_flags & LCTF_CHILD)) || id > (ctf_id_t) ofp->ctf_parmax * 2 + 1)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID), false;
  unsigned long idx = ctf_type_to_index (ofp, id);
  // Index 0 is not a type, and ctf_typemax is the last index in use, so both bounds are checked
  // before the index reaches ctf_txlate.
  if (idx == 0 || idx > ofp->ctf_typemax)
    return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID), false;

  *out = {};
  out->fp = ofp;
  out->id = id;
  // Indexes up to ctf_stypes are records inside ctf_buf, found through ctf_txlate. Higher ones
  // were added in memory and live in ctf_dthash, keyed by the full id and not by the index.
  if (idx <= ofp->ctf_stypes)
    {
      const ctf_version_ops_t *ops = ofp->ctf_vers_ops;
      const unsigned char *rec = ofp->ctf_buf + ofp->ctf_txlate[idx];
      const unsigned char *end = ofp->ctf_buf + ofp->ctf_header->cth_stroff;
      size_t step;
      uint32_t info = ctf_get32 (rec + 4);
      // STEP receives the length of the fixed part of the record, which is where the variable data
      // begins. END is the start of the string table, so the bytes passed as available stop there.
      ops->type_size_and_step (rec, (size_t) (end - rec), &out->size, &step);
      out->name = ctf_get32 (rec);
      out->kind = ops->kind_of_info (info);
      out->root = ops->root_of_info (info);
      out->vlen = ops->vlen_of_info (info);
      // The third word of a record is either a type id or a size, depending on the kind, so type
      // has a meaning only for kinds that refer to another type.
      out->type = ctf_get32 (rec + 8);
      out->vdata = rec + step;
      ssize_t vbytes = ops->vardata_bytes (ofp, out->kind, out->size, out->vlen);
      // A negative byte count becomes 0, since the conversion to size_t would otherwise turn it
      // into a huge length.
      out->vbytes = vbytes < 0 ? 0 : (size_t) vbytes;
    }
  else
    {
      auto *dtd = static_cast<ctf_dynamic_type_t *> (ctf_hash_lookup (ofp->ctf_dthash, (void *) (uintptr_t) id));
      if (!dtd)
        return ctf_set_errno (fp, CTF_ERR_BAD_TYPE_ID), false;
      const ctf_type_t &t = dtd->dtd_data;
      out->name = t.ctt_name;
      // The info word of a dynamic type holds the kind in its top six bits, the root flag in bit
      // 25 and the count in the low bits. For example 0x1a000003 gives kind 6, root 1 and vlen 3.
      out->kind = t.ctt_info >> 26;
      out->root = (t.ctt_info >> 25) & 1;
      out->vlen = t.ctt_info & CTF_MAX_VLEN;
      out->type = t.ctt_size;
      // CTF_LSIZE_SENT in ctt_size means the size did not fit there and is split over two words. A
      // high word of 1 and a low word of 0x10 give 0x100000010.
      out->size = t.ctt_size == CTF_LSIZE_SENT ? (uint64_t) t.ctt_lsizehi << 32 | t.ctt_lsizelo : t.ctt_size;
      out->vdata = dtd->dtd_vlen;
      out->vbytes = dtd->dtd_vlen ? dtd->dtd_vlen_alloc : 0;
      out->dtd = dtd;
    }
  *fpp = ofp;
  return true;
}

// The result points either at the ctf_type_t of a dynamic type or at the raw record in ctf_buf.
// Both belong to the dictionary, which after the call is the one in *FPP. Null means that
// ctf_type_view failed and has set the error.
const void *
ctf_lookup_by_id (ctf_dictionary_t **fpp, ctf_id_t id)
{
  ctf_type_view_t tv;
  if (!ctf_type_view (fpp, id, &tv))
    return nullptr;
  if (tv.dtd)
    return &tv.dtd->dtd_data;
  return tv.fp->ctf_buf + tv.fp->ctf_txlate[ctf_type_to_index (tv.fp, id)];
}

namespace
{
// Words that name no type and are skipped in a type name: a table indexed
// by the last character plus the length, less 105.
struct qualifier_word
{
  const char *word;
  size_t len;
};
constexpr qualifier_word qualifier_table[21] = {
  {"static", 6}, {}, {}, {}, {"volatile", 8}, {}, {}, {}, {}, {}, {"auto", 4},
  {"extern", 6}, {}, {}, {}, {}, {"const", 5}, {"register", 8}, {}, {"restrict", 8}, {"_Restrict", 9},
};

// The hash only selects one candidate slot, and the length and text comparison decides. For
// "const" the last character is 116 and the length 5, so 116 + 5 - 105 is slot 16. A new word must
// land in a free slot between 0 and 20, or the table and the range check must change with it.
bool
is_qualifier (const char *s, size_t len)
{
  if (len == 0)
    return false;
  int h = (unsigned char) s[len - 1] + (int) len - 105;
  if (h < 0 || h > 20)
    return false;
  const qualifier_word &q = qualifier_table[h];
  return q.word && q.len == len && strncmp (q.word, s, len) == 0;
}

// Brings the child's table of child pointers to parent types up to date.
int
refresh_pptrtab (ctf_dictionary_t *fp, ctf_dictionary_t *pfp)
{
  // Only types added since the last refresh are visited: with ctf_pptrtab_typemax at 10 and
  // ctf_typemax at 12, indexes 11 and 12. The table is indexed by the parent's type index and
  // holds the child's index of a pointer to that type, with 0 for none. A later pointer to the
  // same type replaces an earlier one.
  for (unsigned long i = fp->ctf_pptrtab_typemax + 1; i <= fp->ctf_typemax; i++)
    {
      ctf_id_t id = ctf_index_to_type (fp, i);
      ctf_type_view_t tv;
      ctf_dictionary_t *lfp = fp;
      if (!ctf_type_view (&lfp, id, &tv) || tv.kind != CTF_K_POINTER)
        continue;
      ctf_id_t ref = tv.type;
      // Pointers to the child's own types are left out, because this table covers only targets
      // that live in the parent.
      if (ref > fp->ctf_parmax || ctf_type_to_index (pfp, ref) > pfp->ctf_typemax)
        continue;
      unsigned long pidx = ctf_type_to_index (pfp, ref);
      if (pidx >= fp->ctf_pptrtab_len)
        {
          // Growing at once to the length of the parent's own pointer table saves a reallocation
          // for each new target.
          size_t newlen = std::max (pfp->ctf_ptrtab_len, (size_t) pidx + 1);
          auto *n = static_cast<uint32_t *> (realloc (fp->ctf_pptrtab, newlen * sizeof (uint32_t)));
          // The old table is still valid after a failed realloc, and ctf_pptrtab_typemax has not
          // moved, so the next call starts again from the same type.
          if (!n)
            return ctf_set_errno (fp, ENOMEM);
          // New slots must be zero, since readers take any other value for a child type index.
          memset (n + fp->ctf_pptrtab_len, 0, (newlen - fp->ctf_pptrtab_len) * sizeof (uint32_t));
          fp->ctf_pptrtab = n;
          fp->ctf_pptrtab_len = newlen;
        }
      fp->ctf_pptrtab[pidx] = (uint32_t) i;
    }
  // This is advanced only after the whole pass succeeds; moving it earlier would let a failed pass
  // hide pointers for good.
  fp->ctf_pptrtab_typemax = fp->ctf_typemax;
  return 0;
}

// Looks NAME up in FP; CHILD, when given, is the child on whose behalf a
// parent is searched.
ctf_id_t
lookup_by_name (ctf_dictionary_t *fp, ctf_dictionary_t *child, const char *name)
{
  // The name is read left to right. Qualifier words are skipped, a type name sets the current
  // type, and each star replaces it by an existing pointer type. For "struct foo *" the struct
  // table is asked for "foo", then the star looks for a pointer to the result. No type is created:
  // a missing pointer type makes the lookup fail.
  if (!name)
    return ctf_set_typed_errno (fp, EINVAL);
  if (name[0] == '\0')
    return ctf_set_typed_errno (fp, CTF_ERR_NAME_SYNTAX);
  ctf_id_t type = 0;
  ctf_dictionary_t *in = fp;   // the dictionary the current type lives in
  const char *p = name, *end = name + strlen (name);
  while (p < end)
    {
      while (p < end && isspace ((unsigned char) *p))
        p++;
      if (p >= end)
        break;
      if (*p == '*')
        {
          ctf_id_t ntype = 0;
          unsigned long idx = ctf_type_to_index (in, type);
          // While a parent is searched for a child, the child's pointers to parent types are tried
          // before the parent's own. The test on IN matters because ctf_pptrtab is indexed by
          // parent types. Once a child pointer has been taken, IN is the child and further stars
          // use its own pointer table.
          if (child && in == fp && child->ctf_pptrtab && idx < child->ctf_pptrtab_len
              && child->ctf_pptrtab[idx] != 0)
            {
              ntype = ctf_index_to_type (child, child->ctf_pptrtab[idx]);
              in = child;
            }
          else if (idx < in->ctf_ptrtab_len && in->ctf_ptrtab[idx] != 0)
            ntype = ctf_index_to_type (in, in->ctf_ptrtab[idx]);
          else
            {
              // With no pointer to the type itself, a pointer to the type it resolves to is
              // accepted. If foo_t is a typedef of struct foo and only a pointer to struct foo is
              // recorded, "foo_t *" finds that pointer.
              ctf_id_t r = ctf_type_resolve (in, type);
              if (r != CTF_ERR)
                {
                  unsigned long ridx = ctf_type_to_index (in, r);
                  if (child && in == fp && child->ctf_pptrtab && ridx < child->ctf_pptrtab_len
                      && child->ctf_pptrtab[ridx] != 0)
                    {
                      ntype = ctf_index_to_type (child, child->ctf_pptrtab[ridx]);
                      in = child;
                    }
                  else if (ridx < in->ctf_ptrtab_len && in->ctf_ptrtab[ridx] != 0)
                    ntype = ctf_index_to_type (in, in->ctf_ptrtab[ridx]);
                }
            }
          if (ntype == 0)
            goto notfound;
          type = ntype;
          p++;
          continue;
        }
      const char *tok_end = p;
      while (tok_end < end && !isspace ((unsigned char) *tok_end) && *tok_end != '*')
        tok_end++;
      size_t tlen = (size_t) (tok_end - p);
      if (is_qualifier (p, tlen))
        {
          p = tok_end;
          continue;
        }
      {
        const ctf_lookup_t *lp = fp->ctf_lookups;
        // An entry with a prefix matches only if the token equals it: a longer token such as
        // "structure" differs from "struct" where the prefix ends. An entry of length 0 matches
        // any token, so it has to come after the others, and the name then starts at the token
        // itself.
        for (; lp->ctl_prefix; lp++)
          if (lp->ctl_len == 0 || (tlen >= lp->ctl_len && strncmp (p, lp->ctl_prefix, tlen) == 0))
            break;
        if (!lp->ctl_prefix)
          goto notfound;
        const char *q = p + lp->ctl_len;
        while (q < end && isspace ((unsigned char) *q))
          q++;
        const char *nend = q;
        // The name runs to the next star or the end and may contain spaces, so "unsigned int *"
        // looks up "unsigned int". NEXT keeps the position of the star while NEND moves back over
        // trailing spaces.
        while (nend < end && *nend != '*')
          nend++;
        const char *next = nend;
        while (nend > q && isspace ((unsigned char) nend[-1]))
          nend--;
        size_t nlen = (size_t) (nend - q);
        // The name needs a terminated copy for the hash lookup. The buffer is kept in the
        // dictionary and replaced only when too short, so lookups overwrite each other's copy.
        if (nlen + 1 > fp->ctf_tmp_typeslicelen)
          {
            free (fp->ctf_tmp_typeslice);
            fp->ctf_tmp_typeslice = xstr_dup_n (q, nlen);
            fp->ctf_tmp_typeslicelen = nlen + 1;
          }
        else
          {
            memcpy (fp->ctf_tmp_typeslice, q, nlen);
            fp->ctf_tmp_typeslice[nlen] = '\0';
          }
        ctf_id_t found = ctf_hash_lookup_type (lp->ctl_hash, fp->ctf_tmp_typeslice);
        if (found == 0)
          goto notfound;
        type = found;
        in = fp;
        p = next;
      }
    }
  // This is reached with no type when the text held only spaces or qualifiers, such as "const",
  // which is a syntax error and not an unknown name.
  if (type == 0)
    return ctf_set_typed_errno (fp, CTF_ERR_NAME_SYNTAX);
  return type;

notfound:
  ctf_set_errno (fp, CTF_ERR_NO_TYPE_NAMED);
  // The parent gets the whole name again from its start. CHILD is null only in the first call,
  // which keeps the recursion to one level.
  if (fp->ctf_parent && !child)
    {
      // The refresh has to come before the parent search, or pointer types added to the child
      // since the last one would not be found.
      if (refresh_pptrtab (fp, fp->ctf_parent) < 0)
        return CTF_ERR;
      ctf_id_t r = lookup_by_name (fp->ctf_parent, fp, name);
      // The caller reads the error from the child, so the parent's error is copied over.
      if (r == CTF_ERR)
        return ctf_set_typed_errno (fp, fp->ctf_parent->ctf_errno);
      return r;
    }
  return CTF_ERR;
}
}

ctf_id_t
ctf_lookup_by_name (ctf_dictionary_t *fp, const char *name)
{
  return lookup_by_name (fp, nullptr, name);
}

ctf_id_t
ctf_lookup_variable_here (ctf_dictionary_t *fp, const char *name)
{
  // Variables added in memory take precedence over the stored table.
  if (ctf_dynamic_variable_t *dvd = ctf_dyn_var_lookup (fp, name))
    return dvd->dvd_type;
  // Stored variables are 8-byte entries, a name reference followed by a type id. The binary search
  // relies on their being in strcmp order of the names.
  unsigned long lo = 0, hi = fp->ctf_nvars;
  while (lo < hi)
    {
      unsigned long mid = lo + (hi - lo) / 2;
      const unsigned char *v = fp->ctf_vars + 8 * (size_t) mid;
      const char *vname = ctf_str_resolve (fp, ctf_get32 (v));
      int c = strcmp (name, vname);
      if (c == 0)
        return ctf_get32 (v + 4);
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
  return ctf_set_typed_errno (fp, CTF_ERR_NO_SYMBOL_TYPE);
}

ctf_id_t
ctf_lookup_variable (ctf_dictionary_t *fp, const char *name)
{
  ctf_id_t t = ctf_lookup_variable_here (fp, name);
  // The parent is asked only when the name is absent here. A hit there returns the parent's id
  // unchanged, which is also valid in the child.
  if (t == CTF_ERR && fp->ctf_errno == CTF_ERR_NO_SYMBOL_TYPE && fp->ctf_parent)
    {
      t = ctf_lookup_variable_here (fp->ctf_parent, name);
      if (t == CTF_ERR)
        return ctf_set_typed_errno (fp, fp->ctf_parent->ctf_errno);
    }
  return t;
}

ctf_id_t
ctf_lookup_enumerator (ctf_dictionary_t *fp, const char *name, int64_t *valp)
{
  for (ctf_dictionary_t *d = fp; d; d = d->ctf_parent)
    {
      // Ambiguity is checked before the name table, so a name in the conflict set is reported as a
      // duplicate and no single enum is picked. The check is made per dictionary, so a hit in the
      // child wins before the parent's set is consulted.
      if (d->ctf_conflicting_enums && ctf_set_exists (d->ctf_conflicting_enums, name, nullptr))
        return ctf_set_typed_errno (fp, CTF_ERR_DUPLICATE);
      ctf_id_t t = ctf_hash_lookup_type (d->ctf_names, name);
      if (t != 0)
        {
          if (valp)
            {
              int v;
              if (ctf_enumerator_value (d, t, name, &v) < 0)
                return ctf_set_typed_errno (fp, d->ctf_errno);
              *valp = v;
            }
          return t;
        }
      // A parent that is its own ancestor would loop.
      if (d->ctf_parent == fp)
        break;
    }
  return ctf_set_typed_errno (fp, CTF_ERR_NO_ENUMERATOR);
}

ctf_id_t
ctf_next_enum_with_enumerator (ctf_dictionary_t *fp, const char *name, ctf_iterator_t **it, int64_t *valp)
{
  const void *fun = (const void *) ctf_next_enum_with_enumerator;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      // The iterator carries the whole state between calls: ctn_next walks the types, ctn_type is
      // the enum being searched, and ctn_next_inner walks its enumerators. It is bound to this
      // function and this dictionary, and a mismatch is an error that leaves it allocated.
      if (!(i = ctf_iterator_alloc ()))
        return ctf_set_typed_errno (fp, ENOMEM);
      i->ctn_iter_fun = fun;
      i->cu_fp = fp;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_CHANGED);
  for (;;)
    {
      if (i->ctn_type == 0)
        {
          ctf_id_t t = ctf_next_type (fp, &i->ctn_next, nullptr, 1);
          if (t == CTF_ERR)
            {
              // The end of the types and a real error both come this way. The iterator is freed
              // and the caller's pointer cleared, so a following call would start a new walk.
              int err = fp->ctf_errno;
              ctf_iterator_free (i);
              *it = nullptr;
              return ctf_set_typed_errno (fp, err);
            }
          if (ctf_raw_kind_of_type (fp, t) != (int) CTF_K_ENUM)
            continue;
          i->ctn_type = t;
          i->ctn_n = 0;
        }
      int v;
      const char *en;
      while ((en = ctf_next_enumerator (fp, i->ctn_type, &i->ctn_next_inner, &v)))
        if (strcmp (en, name) == 0)
          {
            if (valp)
              *valp = v;
            // ctn_type stays set, so the next call goes on with the remaining enumerators of this
            // enum before moving to another type.
            return i->ctn_type;
          }
      i->ctn_type = 0;
    }
}

namespace
{
const unsigned char *
symbol_entry (ctf_dictionary_t *fp, unsigned long symidx)
{
  return static_cast<const unsigned char *> (fp->ctf_symtab.data) + fp->ctf_symtab.entsize * symidx;
}

bool
convert_symbol (ctf_dictionary_t *fp, unsigned long symidx, ctf_linker_symbol_t *sym)
{
  // The entry size tells the two ELF classes apart: a 32-bit symbol takes 16 bytes and a 64-bit
  // one 24. Any other size is refused.
  if (fp->ctf_symtab.entsize == 16)
    ctf_elf32_to_linker_symbol (fp, sym, symbol_entry (fp, symidx), (uint32_t) symidx);
  else if (fp->ctf_symtab.entsize == 24)
    ctf_elf64_to_linker_symbol (fp, sym, symbol_entry (fp, symidx), (uint32_t) symidx);
  else
    return ctf_set_errno (fp, CTF_ERR_SYMTAB_ENTSIZE), false;
  return true;
}

bool
has_symtab (const ctf_dictionary_t *fp)
{
  return fp->ctf_symtab.data != nullptr && fp->ctf_symtab.entsize != 0;
}
}

const char *
ctf_lookup_symbol_name (ctf_dictionary_t *fp, unsigned long symidx)
{
  // The error is held back in ERR because the parent may still supply the name. It is set only if
  // there is no parent to ask; otherwise a failure reports the parent's error.
  int err;
  if (has_symtab (fp))
    {
      if (symidx < fp->ctf_nsyms)
        {
          ctf_linker_symbol_t sym;
          if (convert_symbol (fp, symidx, &sym))
            return sym.st_name;
          err = fp->ctf_errno;
        }
      else
        err = EINVAL;
    }
  else
    err = CTF_ERR_NO_SYMTAB;
  if (fp->ctf_parent && fp->ctf_parent != fp)
    {
      const char *n = ctf_lookup_symbol_name (fp->ctf_parent, symidx);
      if (n[0] == '\0')
        ctf_set_errno (fp, fp->ctf_parent->ctf_errno);
      return n;
    }
  ctf_set_errno (fp, err);
  return "";
}

namespace
{
// The number of the symbol named NAME (which: 0 objects, 1 functions, -1
// either), or -1.
long
lookup_symbol_index (ctf_dictionary_t *fp, const char *name, int which)
{
  if (!has_symtab (fp))
    {
      ctf_set_errno (fp, CTF_ERR_NO_SYMTAB);
      return fp->ctf_parent ? lookup_symbol_index (fp->ctf_parent, name, which) : -1;
    }
  // The members of an archive read one symbol table: they share the caches
  // of the archive's cross-dictionary cache dictionary.
  ctf_dictionary_t *cfp = fp;
  if (ctf_dictionary_t *shared = fp->ctf_symcache_fp)
    if (shared->ctf_symtab.data == fp->ctf_symtab.data && shared->ctf_symtab.size == fp->ctf_symtab.size
        && shared->ctf_symtab.entsize == fp->ctf_symtab.entsize && shared->ctf_strtab.data == fp->ctf_strtab.data)
      cfp = shared;
  if (!cfp->ctf_symhash_func)
    cfp->ctf_symhash_func = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  if (!cfp->ctf_symhash_objt)
    cfp->ctf_symhash_objt = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  if (!cfp->ctf_symhash_func || !cfp->ctf_symhash_objt)
    {
      ctf_set_errno (fp, ENOMEM);
      ctf_record_diagnostic (fp, 0, ENOMEM, "cannot allocate memory for symbol lookup hashtab");
      return -1;
    }
  const void *v;
  // The lookup reports presence separately from the value, so a stored symbol number 0 is not
  // mistaken for a miss. When either kind will do, functions are tried first.
  if (which != 0 && ctf_hash_lookup_kv (cfp->ctf_symhash_func, name, nullptr, &v))
    return (long) (uintptr_t) v;
  if (which != 1 && ctf_hash_lookup_kv (cfp->ctf_symhash_objt, name, nullptr, &v))
    return (long) (uintptr_t) v;
  // The caches are filled only as far as needed. ctf_symhash_latest marks where the last scan
  // stopped, and the next miss resumes there. It sits in the same dictionary as the caches, so
  // sharers continue one scan.
  while (cfp->ctf_symhash_latest < fp->ctf_nsyms)
    {
      unsigned long i = cfp->ctf_symhash_latest++;
      ctf_linker_symbol_t sym;
      if (!convert_symbol (fp, i, &sym))
        return -1;
      ctf_hash_t *h = sym.st_type == STT_FUNC ? cfp->ctf_symhash_func
                      : sym.st_type == STT_OBJECT ? cfp->ctf_symhash_objt
                                                  : nullptr;
      if (!h || sym.st_name[0] == '\0')
        continue;
      // The first symbol with a given name keeps its place, so a duplicate later in the table does
      // not change the answer.
      if (!ctf_hash_lookup (h, sym.st_name)
          && ctf_hash_insert (h, const_cast<char *> (sym.st_name), (void *) (uintptr_t) i) < 0)
        {
          ctf_set_errno (fp, ENOMEM);
          return -1;
        }
      bool wanted = (which == -1) || (which == 1 && sym.st_type == STT_FUNC)
                    || (which == 0 && sym.st_type == STT_OBJECT);
      if (wanted && strcmp (sym.st_name, name) == 0)
        return (long) i;
    }
  return -1;
}

struct index_sort
{
  ctf_dictionary_t *fp;
  const unsigned char *names;
};

// The elements being sorted are positions in the name index, so each is followed to its name
// reference and then to the string.
int
compare_index_names (const void *a, const void *b, void *arg)
{
  auto *ctx = static_cast<index_sort *> (arg);
  ctf_dictionary_t *fp = ctx->fp;
  const unsigned char *names = ctx->names;
  const char *na = ctf_str_resolve (fp, ctf_get32 (names + 4 * *static_cast<const uint32_t *> (a)));
  const char *nb = ctf_str_resolve (fp, ctf_get32 (names + 4 * *static_cast<const uint32_t *> (b)));
  return strcmp (na, nb);
}

// The type of NAME in the indexed symbol-type section (FUNCTIONS selects
// function info), 0 when absent, CTF_ERR on error.
ctf_id_t
lookup_indexed_symbol (ctf_dictionary_t *fp, unsigned long symidx, const char *name, bool functions)
{
  if (!name)
    name = ctf_lookup_symbol_name (fp, symidx);
  if (!fp->ctf_header || fp->ctf_size == 0)
    {
      ctf_dprintf ("%s not found in idx: dict is dynamic\n", name);
      return 0;
    }
  if (name[0] == '\0')
    return 0;
  const unsigned char *names = functions ? fp->ctf_funcidx_names : fp->ctf_objtidx_names;
  unsigned long n = functions ? fp->ctf_nfuncidx : fp->ctf_nobjtidx;
  // A reference, so that the array allocated below is stored in the dictionary and reused by later
  // lookups.
  uint32_t *&sorted = functions ? fp->ctf_funcidx_sxlate : fp->ctf_objtidx_sxlate;
  if (!sorted)
    {
      // One element is requested for an empty index because malloc of 0 may return null, which
      // would be taken for lack of memory.
      sorted = static_cast<uint32_t *> (malloc ((n ? n : 1) * sizeof (uint32_t)));
      if (!sorted)
        {
          ctf_set_errno (fp, ENOMEM);
          ctf_record_diagnostic (fp, 0, ENOMEM, functions ? "cannot sort function symidx" : "cannot sort object symidx");
          return CTF_ERR;
        }
      // Only this array of positions is sorted; the names stay put because the types are stored in
      // the same order. Names c, a, b give positions 1, 2, 0. A search for b then looks at the
      // middle entry, finds position 2 and reads the type at byte 8 of the section. An index
      // already flagged as sorted keeps the identity order.
      for (unsigned long k = 0; k < n; k++)
        sorted[k] = (uint32_t) k;
      // The flag as found in the data decides: each index is sorted on its
      // own first use even after the other one set the in-memory flag.
      if (!(fp->ctf_openflags & CTF_F_IDXSORTED))
        {
          ctf_dprintf ("Index section unsorted: sorting.\n");
          index_sort ctx = {fp, names};
          ctf_qsort_r (sorted, n, sizeof (uint32_t), compare_index_names, &ctx);
          fp->ctf_header->cth_preamble.ctp_flags |= CTF_F_IDXSORTED;
        }
    }
  unsigned long lo = 0, hi = n;
  while (lo < hi)
    {
      unsigned long mid = lo + (hi - lo) / 2;
      uint32_t pos = sorted[mid];
      const char *s = ctf_str_resolve (fp, ctf_get32 (names + 4 * (size_t) pos));
      int c = strcmp (name, s);
      if (c == 0)
        {
          uint32_t secoff = functions ? fp->ctf_header->cth_funcoff : fp->ctf_header->cth_objtoff;
          uint32_t seclen = functions ? fp->ctf_header->cth_objtidxoff - fp->ctf_header->cth_funcoff
                                      : fp->ctf_header->cth_funcoff - fp->ctf_header->cth_objtoff;
          // The name index and the type section are separate, so a position may lie past the end
          // of the types. Position 5 needs a section of at least 24 bytes.
          if ((uint64_t) pos * 4 + 4 > seclen)
            return ctf_set_typed_errno (fp, CTF_ERR_CORRUPT);
          return ctf_get32 (fp->ctf_buf + secoff + 4 * (size_t) pos);
        }
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
  ctf_dprintf ("%s not found in idx\n", name);
  return 0;
}

ctf_id_t
lookup_added_symbol (ctf_dictionary_t *fp, const char *name, int which)
{
  const void *v;
  if (which != 1 && ctf_hash_lookup_kv (fp->ctf_objthash, name, nullptr, &v))
    return (ctf_id_t) (uintptr_t) v;
  if (which != 0 && ctf_hash_lookup_kv (fp->ctf_funchash, name, nullptr, &v))
    return (ctf_id_t) (uintptr_t) v;
  return 0;
}
}

// Sources are tried in a fixed order: symbols added by name, the object index, the function index,
// the table by symbol number, then the parent if TRY_PARENT is set. WHICH is 0 for objects, 1 for
// functions and -1 for either. A given SYMNAME takes precedence over SYMIDX, which then serves
// only the trace messages.
ctf_id_t
ctf_lookup_symbol_type (ctf_dictionary_t *fp, unsigned long symidx, const char *symname, int try_parent, int which)
{
  ctf_id_t type = 0;
  if (symname)
    {
      ctf_dprintf ("Looking up type of object with symname %s in writable dict symtypetab\n", symname);
      type = lookup_added_symbol (fp, symname, which);
      if (type != 0)
        return type;
    }
  else
    ctf_dprintf ("Looking up type of object with symtab idx %lx in writable dict symtypetab\n", symidx);

  bool objt_indexed = fp->ctf_objtidx_names != nullptr, func_indexed = fp->ctf_funcidx_names != nullptr;
  if (!symname)
    {
      // A number without a symbol table here can still be looked up through an index, since
      // ctf_lookup_symbol_name may get the name from the parent.
      if (!has_symtab (fp) && !((which != 1 && objt_indexed) || (which != 0 && func_indexed)))
        {
          ctf_set_errno (fp, CTF_ERR_NO_SYMTAB);
          goto try_parent;
        }
      if (has_symtab (fp) && symidx >= fp->ctf_nsyms)
        {
          ctf_set_errno (fp, EINVAL);
          goto try_parent;
        }
    }
  ctf_dprintf ("Looking up type of object with symtab idx %lx or name %s in indexed symtypetab\n", symidx,
               symname ? symname : "(none)");
  if (which != 1 && objt_indexed)
    {
      if ((type = lookup_indexed_symbol (fp, symidx, symname, false)) == CTF_ERR)
        return CTF_ERR;
      if (type != 0)
        goto found;
    }
  if (which != 0 && func_indexed)
    {
      if ((type = lookup_indexed_symbol (fp, symidx, symname, true)) == CTF_ERR)
        return CTF_ERR;
      if (type != 0)
        goto found;
    }
  // This path is needed only if at least one kind has no index. ctf_sxlate maps a symbol number to
  // the byte offset of its type in ctf_buf, with 0xffffffff for none.
  if ((!objt_indexed || !func_indexed) && fp->ctf_sxlate)
    {
      long idx = symname ? lookup_symbol_index (fp, symname, which) : (long) symidx;
      if (idx >= 0 && (unsigned long) idx < fp->ctf_nsyms)
        {
          ctf_dprintf ("Looking up object type %lx in 1:1 dict symtypetab\n", (unsigned long) idx);
          uint32_t off = fp->ctf_sxlate[idx];
          if (off != 0xffffffff)
            {
              // Object types are stored before function types, so the offset alone tells the kind.
              // With cth_funcoff 40, offset 36 is an object and 40 a function.
              bool is_func = off >= fp->ctf_header->cth_funcoff;
              if ((which == -1 || (which == 1) == is_func) && (type = ctf_get32 (fp->ctf_buf + off)) != 0)
                goto found;
            }
        }
    }
  ctf_set_errno (fp, CTF_ERR_NO_SYMBOL_TYPE);

try_parent:
  if (try_parent && fp->ctf_parent && fp->ctf_parent != fp)
    {
      // The parent is called with TRY_PARENT 0, so the search goes up one level at most.
      ctf_id_t r = ctf_lookup_symbol_type (fp->ctf_parent, symidx, symname, 0, which);
      if (r == CTF_ERR)
        ctf_set_errno (fp, fp->ctf_parent->ctf_errno);
      return r;
    }
  return CTF_ERR;

found:
  ctf_dprintf ("Symbol %lx (%s) is of type %x\n", symidx, symname ? symname : "", (unsigned) type);
  return type;
}

ctf_id_t
ctf_type_of_symbol (ctf_dictionary_t *fp, unsigned long symidx)
{
  return ctf_lookup_symbol_type (fp, symidx, nullptr, 1, -1);
}

ctf_id_t
ctf_type_of_symbol_name (ctf_dictionary_t *fp, const char *symname)
{
  return ctf_lookup_symbol_type (fp, 0, symname, 1, -1);
}

int
ctf_symbol_function_info (ctf_dictionary_t *fp, unsigned long symidx, ctf_function_info_t *fip)
{
  ctf_id_t t = ctf_lookup_symbol_type (fp, symidx, nullptr, 1, 1);
  if (t == CTF_ERR)
    return -1;
  // A type found in the function data is still checked, as the function calls below apply only to
  // that kind.
  if (ctf_kind_of_type (fp, t) != (int) CTF_K_FUNCTION)
    return ctf_set_errno (fp, CTF_ERR_NOT_FUNCTION);
  return ctf_function_describe (fp, t, fip);
}

int
ctf_symbol_function_arguments (ctf_dictionary_t *fp, unsigned long symidx, uint32_t argc, ctf_id_t *argv)
{
  ctf_id_t t = ctf_lookup_symbol_type (fp, symidx, nullptr, 1, 1);
  if (t == CTF_ERR)
    return -1;
  if (ctf_kind_of_type (fp, t) != (int) CTF_K_FUNCTION)
    return ctf_set_errno (fp, CTF_ERR_NOT_FUNCTION);
  return ctf_function_arguments (fp, t, argc, argv);
}

ctf_id_t
ctf_iter_symbol_types (ctf_dictionary_t *fp, ctf_iterator_t **it, const char **name, int functions)
{
  const void *fun = (const void *) ctf_iter_symbol_types;
  ctf_iterator_t *i = *it;
  if (!i)
    {
      if (!(i = ctf_iterator_alloc ()))
        return ctf_set_typed_errno (fp, ENOMEM);
      i->ctn_iter_fun = fun;
      i->cu_fp = fp;
      // FUNCTIONS is read again on each call to choose the tables, so the caller must pass the
      // same value for the whole walk.
      i->ctn_flags = functions ? 1 : 0;
      *it = i;
    }
  if (i->ctn_iter_fun != fun)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_WRONG_FUNC);
  if (i->cu_fp != fp)
    return ctf_set_typed_errno (fp, CTF_ERR_ITER_CHANGED);
  // Ends the walk on both normal end and failure: the iterator is freed, the caller's pointer
  // cleared and the error set, so CTF_ERR_ITER_END is how a caller recognises a complete walk.
  auto finish = [&] (int err) {
    ctf_iterator_free (i);
    *it = nullptr;
    return ctf_set_typed_errno (fp, err);
  };

  // First the symbols added by name, then the stored ones.
  if (i->ctn_size == 0)
    {
      void *k, *v;
      int err = ctf_hash_next (functions ? fp->ctf_funchash : fp->ctf_objthash, &i->ctn_next, &k, &v);
      if (err == 0)
        {
          if (name)
            *name = static_cast<const char *> (k);
          return (ctf_id_t) (uintptr_t) v;
        }
      if (err != CTF_ERR_ITER_END)
        return finish (err);
      i->ctn_next = nullptr;
      i->ctn_size = 1;
      i->ctn_n = 0;
    }
  const ctf_header_t *hp = fp->ctf_header;
  const unsigned char *index = functions ? fp->ctf_funcidx_names : fp->ctf_objtidx_names;
  uint32_t secoff = functions ? hp->cth_funcoff : hp->cth_objtoff;
  uint32_t secend = functions ? hp->cth_objtidxoff : hp->cth_funcoff;
  // With an index the type section follows the order of the names, so the walk ends here without
  // using the symbol table.
  if (index)
    {
      unsigned long n = functions ? fp->ctf_nfuncidx : fp->ctf_nobjtidx;
      while ((unsigned long) i->ctn_n < n)
        {
          unsigned long k = (unsigned long) i->ctn_n++;
          uint32_t type = ctf_get32 (fp->ctf_buf + secoff + 4 * k);
          if (type == 0 || type == 0xffffffff)
            continue;
          if (name)
            *name = ctf_str_resolve (fp, ctf_get32 (index + 4 * k));
          return type;
        }
      return finish (CTF_ERR_ITER_END);
    }
  while (fp->ctf_sxlate && (unsigned long) i->ctn_n < fp->ctf_nsyms)
    {
      unsigned long k = (unsigned long) i->ctn_n++;
      uint32_t off = fp->ctf_sxlate[k];
      // ctf_sxlate covers objects and functions together, so offsets outside the chosen section
      // belong to the other kind and are passed over.
      if (off == 0xffffffff || off < secoff || off >= secend)
        continue;
      uint32_t type = ctf_get32 (fp->ctf_buf + off);
      if (type == 0)
        continue;
      if (name)
        *name = ctf_lookup_symbol_name (fp, k);
      return type;
    }
  return finish (CTF_ERR_ITER_END);
}
