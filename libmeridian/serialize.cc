// Turning a dictionary into one version-4 image: the header and sections are
// laid out in one allocation sized in advance, each symbol-type section takes
// the padded or the indexed form, the variables come out sorted by name, the
// stored types are copied as one block and the added ones encoded behind
// them; the string table, written last, patches every reference the image
// holds. The writers hand the image out as memory (compressed or not, in
// either byte order), to a descriptor or through a gzip stream.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <zlib.h>

#include "elf-common.h"
#include "meridian-internal.h"

namespace
{
// One symbol-type section as the writer lays it out.
struct symtypetab
{
  // Selects the class: true for functions, false for data objects. It decides the hash table, the
  // wanted symbol type and the wording of messages.
  bool functions;
  size_t count = 0;         // entries with a type
  uint32_t max = 0;         // the largest reported symbol number counted
  bool any = false;         // whether MAX means something
  size_t pads = 0;          // bytes of zero entries the padded form needs
  size_t size = 0;          // bytes of the section
  size_t index_size = 0;    // bytes of its index (0: padded, or empty)
};

struct writer
{
  ctf_dictionary_t *fp;
  bool filter = false;           // symbol types checked against the linker's symbols
  bool name_order = true;        // the indexed forms sorted by name
  ctf_dictionary_t *symfp = nullptr; // where the reported symbols are
  unsigned char *image = nullptr;
  // Every reference word registered inside the image, forgotten again when
  // the image goes away before the string table patched them.
  std::vector<std::pair<const char *, uint32_t *>> refs = {};

  // Runs on every way out of ctf_serialize. References are withdrawn before the memory goes, since
  // the string table would otherwise patch freed words later.
  ~writer ()
  {
    for (auto &[s, r] : refs)
      ctf_str_forget_ref (fp, s, r);
    free (image);
  }

  // Registers the word at AT to receive the offset of S when the string table is written.
  bool
  ref (const char *s, unsigned char *at)
  {
    auto *word = reinterpret_cast<uint32_t *> (at);
    // An offset of 0 is right for a null or empty name, and means failure for any other.
    if (ctf_str_intern_ref (fp, s, word) == 0 && s && s[0] != '\0')
      return false;
    refs.emplace_back (s ? s : "", word);
    return true;
  }
};

// Both tables map a symbol name to a type id held in the value pointer itself, not behind it.
ctf_hash_t *
table_of (ctf_dictionary_t *fp, bool functions)
{
  return functions ? fp->ctf_funchash : fp->ctf_objthash;
}

// The keys of a name-keyed table, in table order.
bool
table_names (ctf_dictionary_t *fp, ctf_hash_t *h, std::vector<const char *> &out)
{
  // The names collected are the table's own keys, so they stay valid only while their entries do.
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  while ((err = ctf_hash_next (h, &it, &k, &v)) == 0)
    out.push_back (static_cast<const char *> (k));
  // The iterator reports its normal end as an error code; anything else is a real failure.
  if (err != CTF_ERR_ITER_END)
    return ctf_set_errno (fp, err), false;
  return true;
}

// Orders by bytes with strcmp, whatever the locale.
void
sort_names (std::vector<const char *> &names)
{
  std::sort (names.begin (), names.end (), [] (const char *a, const char *b) { return strcmp (a, b) < 0; });
}

// Finds what the linker said about NAME. Null covers both a dictionary with no reported symbols
// and a name not among them.
ctf_linker_symbol_t *
reported (ctf_dictionary_t *symfp, const char *name)
{
  if (!symfp->ctf_dynsyms)
    return nullptr;
  return static_cast<ctf_linker_symbol_t *> (ctf_hash_lookup (symfp->ctf_dynsyms, name));
}

// The stored symbol types of one class, as (name, type), from the index
// section or through the symbol table.
bool
stored_symbol_types (ctf_dictionary_t *fp, bool functions, std::vector<std::pair<const char *, uint32_t>> &out)
{
  const ctf_header_t *hp = fp->ctf_header;
  // A dictionary without a header or body has nothing stored, which is not an error.
  if (!hp || fp->ctf_size == 0)
    return true;
  // Each section ends where the next begins: data objects run up to the functions, and functions
  // up to the object index.
  uint32_t secoff = functions ? hp->cth_funcoff : hp->cth_objtoff;
  uint32_t secend = functions ? hp->cth_objtidxoff : hp->cth_funcoff;
  if (functions && !(hp->cth_preamble.ctp_flags & CTF_F_NEWFUNCINFO))
    return true;
  // With an index, entry k of the index names entry k of the section. Without one, names come by
  // way of the symbol table.
  const unsigned char *index = functions ? fp->ctf_funcidx_names : fp->ctf_objtidx_names;
  if (index)
    {
      unsigned long n = (secend - secoff) / 4;
      for (unsigned long k = 0; k < n; k++)
        {
          uint32_t type = ctf_get32 (fp->ctf_buf + secoff + 4 * k);
          const char *name = ctf_str_resolve_raw (fp, ctf_get32 (index + 4 * k));
          // Entries without a type or a usable name are dropped rather than carried over.
          if (type != 0 && type != 0xffffffff && name && name[0] != '\0')
            out.emplace_back (name, type);
        }
      return true;
    }
  // ctf_sxlate is null when no symbol section was given, and the loop then does nothing.
  for (unsigned long k = 0; fp->ctf_sxlate && k < fp->ctf_nsyms; k++)
    {
      uint32_t off = fp->ctf_sxlate[k];
      // The mapping holds both classes together, so the offset range picks out the entries of the
      // wanted one.
      if (off == 0xffffffff || off < secoff || off >= secend)
        continue;
      uint32_t type = ctf_get32 (fp->ctf_buf + off);
      const char *name = ctf_lookup_symbol_name (fp, k);
      if (type != 0 && name[0] != '\0')
        out.emplace_back (name, type);
    }
  return true;
}

// Step one of writing: the stored symbol types join the added ones, which
// win where both name a symbol.
bool
carry_symbol_types (ctf_dictionary_t *fp)
{
  // Changes the dictionary itself, not just the output. Writing a second time finds the names
  // already present and adds nothing.
  for (bool functions : {false, true})
    {
      std::vector<std::pair<const char *, uint32_t>> stored;
      if (!stored_symbol_types (fp, functions, stored))
        return false;
      ctf_hash_t *h = table_of (fp, functions);
      for (auto &[name, type] : stored)
        {
          if (ctf_hash_lookup (h, name))
            continue;
          // The table frees its keys, so it needs a copy of a name that lives in the string
          // section.
          char *copy = strdup (name);
          if (!copy || ctf_hash_insert (h, copy, (void *) (uintptr_t) type) < 0)
            {
              free (copy);
              return ctf_set_errno (fp, ENOMEM), false;
            }
        }
    }
  return true;
}

// Sizes one symbol-type section; with filtering, names the linker did not
// report, or reported as the other class, leave the table.
bool
size_symtypetab (writer &w, symtypetab &s)
{
  // Counts the entries and untyped gaps of one class, then chooses between the padded form, which
  // needs no index, and the indexed form, which stores a name for each entry.
  ctf_dictionary_t *fp = w.fp;
  ctf_hash_t *h = table_of (fp, s.functions);
  int want = s.functions ? STT_FUNC : STT_OBJECT;
  std::vector<const char *> names;
  if (!table_names (fp, h, names))
    return false;
  if (w.filter)
    {
      std::vector<const ctf_linker_symbol_t *> collected;
      if (w.symfp->ctf_dynsyms)
        {
          ctf_iterator_t *it = nullptr;
          void *k, *v;
          int err;
          while ((err = ctf_hash_next (w.symfp->ctf_dynsyms, &it, &k, &v)) == 0)
            {
              auto *sym = static_cast<const ctf_linker_symbol_t *> (v);
              // The symbols must already carry real names, as the rest of this function looks them
              // up by name.
              if (!ctf_assert (fp, !sym->st_nameidx_set))
                {
                  // Leaving in the middle of a walk means that the iterator has to be freed by
                  // hand.
                  ctf_iterator_free (it);
                  return false;
                }
              if (sym->st_type == want && !ctf_symbol_is_skippable (fp, sym->st_name, sym))
                collected.push_back (sym);
            }
          if (err != CTF_ERR_ITER_END)
            return ctf_set_errno (fp, err), false;
        }
      std::unordered_set<const ctf_linker_symbol_t *> counted;
      std::vector<const char *> doomed;
      for (const char *name : names)
        {
          const ctf_linker_symbol_t *sym = reported (w.symfp, name);
          if (!sym)
            {
              doomed.push_back (name);
              continue;
            }
          // Such a name stays in the table but is not counted, and the emitters leave it out by
          // the same test.
          if (ctf_symbol_is_skippable (fp, name, sym))
            continue;
          if (sym->st_type != want)
            {
              ctf_record_diagnostic (fp, 1, 0,
                                     s.functions
                                       ? "symbol %s (%x) added to CTF as a function but is of type %x.  The "
                                         "symbol type lookup tables are probably corrupted"
                                       : "symbol %s (%x) added to CTF as a data object but is of type %x.  The "
                                         "symbol type lookup tables are probably corrupted",
                                     name, (unsigned) sym->st_symidx, (unsigned) sym->st_type);
              doomed.push_back (name);
              continue;
            }
          // The highest number among typed symbols sets where the padded form ends.
          s.count++;
          if (!s.any || sym->st_symidx > s.max)
            s.max = sym->st_symidx;
          s.any = true;
          counted.insert (sym);
        }
      // Removal waits until the loop over the names is done. It frees the keys, so those pointers
      // in NAMES must not be read afterwards.
      for (const char *name : doomed)
        ctf_hash_remove (h, name);
      // In the padded form a symbol of this class without a type still takes a zero entry, but
      // only up to the last typed one. Two untyped symbols at or below the maximum cost 8 bytes;
      // those above it cost nothing.
      if (s.any)
        for (const ctf_linker_symbol_t *sym : collected)
          if (!counted.count (sym) && sym->st_symidx <= s.max)
            s.pads += 4;
    }
  else
    s.count = names.size ();

  // One 4-byte type per counted symbol. An index, if there is one, has just as many 4-byte names.
  size_t unpadded = 4 * s.count;
  s.index_size = unpadded;
  ctf_dprintf (s.functions
                 ? "Function symtypetab: %i functions, max %i, unpadded size %i, %i bytes of pads, index size %i\n"
                 : "Object symtypetab: %i objects, max %i, unpadded size %i, %i bytes of pads, index size %i\n",
               (int) s.count, (int) s.max, (int) unpadded, (int) s.pads, (int) s.index_size);
  // The padded form needs the reported symbols by number to be written.
  if (w.filter && w.symfp->ctf_dynsymidx && (double) (unpadded + s.pads) * 0.75 > (double) s.pads)
    {
      // The test comes down to pads being less than three times the unpadded size. Ten typed
      // symbols take 40 bytes: with 80 bytes of pads, 90 > 80 picks the padded form, while with
      // 120 the sides are equal and the indexed form is used.
      s.size = unpadded + s.pads;
      s.index_size = 0;
    }
  else
    s.size = unpadded;
  return true;
}

// Step four: with filtering, a variable that a reported symbol of the same
// type stands for goes.
void
drop_variables_of_symbols (writer &w)
{
  ctf_dictionary_t *fp = w.fp;
  for (auto *dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_first (&fp->ctf_dvdefs)); dvd;)
    {
      // Fetched first, because the current entry may be deleted.
      auto *next = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_next (dvd));
      const void *v;
      // The types must match too; a variable whose type differs from its symbol's entry is kept.
      if (reported (w.symfp, dvd->dvd_name)
          && ((ctf_hash_lookup_kv (fp->ctf_objthash, dvd->dvd_name, nullptr, &v)
               && (ctf_id_t) (uintptr_t) v == dvd->dvd_type)
              || (ctf_hash_lookup_kv (fp->ctf_funchash, dvd->dvd_name, nullptr, &v)
                  && (ctf_id_t) (uintptr_t) v == dvd->dvd_type)))
        ctf_dyn_var_delete (fp, dvd);
      dvd = next;
    }
}

// Step five: stored variables not shadowed by an added one join the list.
bool
carry_variables (ctf_dictionary_t *fp)
{
  // Entries are 8 bytes, a name offset and then a type. An added variable of the same name wins,
  // and a repeated write adds nothing twice.
  for (unsigned long k = 0; k < fp->ctf_nvars; k++)
    {
      const unsigned char *v = fp->ctf_vars + 8 * k;
      const char *name = ctf_str_resolve_raw (fp, ctf_get32 (v));
      if (!name || ctf_dyn_var_lookup (fp, name))
        continue;
      if (ctf_add_variable_unchecked (fp, name, ctf_get32 (v + 4)) < 0)
        return false;
    }
  return true;
}

// The kind sits in the top six bits of the info word: (6 << 26) | 3 gives kind 6.
uint32_t
dtd_kind (const ctf_dynamic_type_t *dtd)
{
  return dtd->dtd_data.ctt_info >> 26;
}

// The low bits hold the count of members, enumerators or arguments: (6 << 26) | 3 gives 3.
uint32_t
dtd_vlen (const ctf_dynamic_type_t *dtd)
{
  return dtd->dtd_data.ctt_info & CTF_MAX_VLEN;
}

// The sentinel in the short field means that the real size is split over two words. A high word of
// 1 and a low word of 0 make 4294967296.
uint64_t
dtd_size (const ctf_dynamic_type_t *dtd)
{
  if (dtd->dtd_data.ctt_size == CTF_LSIZE_SENT)
    return (uint64_t) dtd->dtd_data.ctt_lsizehi << 32 | dtd->dtd_data.ctt_lsizelo;
  return dtd->dtd_data.ctt_size;
}

// Says whether the record is written with the long header. Structs and unions go by the size
// itself, so one kept in the split form with a small size still gets a short header. Other kinds
// go by the field as it is held.
bool
dtd_large (const ctf_dynamic_type_t *dtd)
{
  uint32_t kind = dtd_kind (dtd);
  if (kind == CTF_K_STRUCT || kind == CTF_K_UNION)
    return dtd_size (dtd) >= CTF_LSIZE_SENT;
  return dtd->dtd_data.ctt_size == CTF_LSIZE_SENT;
}

// Bytes of an added type's kind data as written, and how many of them its
// record holds (members are kept in the 16-byte form).
size_t
dtd_data_bytes (const ctf_dynamic_type_t *dtd, size_t *held)
{
  // What is written may differ from what is held, so both lengths are worked out here.
  // dtd_record_bytes and emit_type both use this function, which keeps sizing and writing in step.
  uint32_t vlen = dtd_vlen (dtd);
  size_t n;
  switch (dtd_kind (dtd))
    {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      n = 4;
      *held = 4;
      break;
    case CTF_K_ARRAY:
      n = sizeof (ctf_array_t);
      *held = n;
      break;
    case CTF_K_SLICE:
      n = sizeof (ctf_slice_t);
      *held = n;
      break;
    case CTF_K_FUNCTION:
      // An odd argument list is padded by one word: three arguments are held in 12 bytes and
      // written in 16.
      n = 4 * ((size_t) vlen + (vlen & 1));
      *held = 4 * (size_t) vlen;
      break;
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // Below the threshold members shrink to the short form. Five members held in 80 bytes are
      // then written in 60.
      n = (dtd_size (dtd) < CTF_LSTRUCT_THRESH ? sizeof (ctf_member_t) : sizeof (ctf_lmember_t)) * (size_t) vlen;
      *held = sizeof (ctf_lmember_t) * (size_t) vlen;
      break;
    case CTF_K_ENUM:
      n = sizeof (ctf_enum_t) * (size_t) vlen;
      *held = n;
      break;
    // The remaining kinds say all they need to in the header, so no data follows.
    default:
      n = 0;
      *held = 0;
      break;
    }
  return n;
}

// The space one added type takes in the image. ctf_serialize uses it for the total and again to
// step from record to record.
size_t
dtd_record_bytes (const ctf_dynamic_type_t *dtd)
{
  size_t held;
  return (dtd_large (dtd) ? CTF_LTYPE_SIZE : CTF_STYPE_SIZE) + dtd_data_bytes (dtd, &held);
}

// Writes one symbol-type section into [AT, AT + S.size).
bool
emit_symtypetab (writer &w, const symtypetab &s, const std::vector<const char *> &names, unsigned char *at)
{
  ctf_dictionary_t *fp = w.fp;
  ctf_hash_t *h = table_of (fp, s.functions), *other = table_of (fp, !s.functions);
  int want = s.functions ? STT_FUNC : STT_OBJECT;
  size_t used = 0;
  // Checks each entry against the size chosen earlier, so a disagreement between sizing and
  // emitting fails instead of running into the next section.
  auto put = [&] (uint32_t type) {
    if (!ctf_assert (fp, used + 4 <= s.size))
      return false;
    ctf_put32 (at + used, type);
    used += 4;
    return true;
  };
  const void *v;
  // A nonempty section without an index is the padded form.
  if (s.index_size == 0 && s.size != 0)
    {
      ctf_dprintf (s.functions ? "Emitting unindexed func symtypetab\n" : "Emitting unindexed objt symtypetab\n");
      // Goes by symbol number because the reader hands out entries in symbol table order. It stops
      // at the last typed symbol, where the sizing stopped counting pads.
      for (uint32_t i = 0; s.any && i <= w.symfp->ctf_dynsymmax && i <= s.max; i++)
        {
          const ctf_linker_symbol_t *sym = w.symfp->ctf_dynsymidx[i];
          if (!sym || sym->st_type != want || ctf_symbol_is_skippable (fp, sym->st_name, sym))
            continue;
          // An untyped symbol still writes a zero, which keeps later entries lined up with their
          // symbols.
          uint32_t type = 0;
          if (ctf_hash_lookup_kv (h, sym->st_name, nullptr, &v))
            type = (uint32_t) (uintptr_t) v;
          if (!put (type))
            return false;
        }
    }
  else
    {
      ctf_dprintf (s.functions ? "Emitting indexed func symtypetab\n" : "Emitting indexed objt symtypetab\n");
      for (const char *name : names)
        {
          // With filtering, NAMES lists every symbol the linker reported, so many have no entry in
          // this table.
          if (!ctf_hash_lookup_kv (h, name, nullptr, &v))
            continue;
          if (w.filter)
            {
              // Leaves out symbols of the other class and skippable ones. emit_index must drop
              // exactly the same names.
              const ctf_linker_symbol_t *sym = reported (w.symfp, name);
              if (!sym || sym->st_type != want || ctf_symbol_is_skippable (fp, name, sym)
                  || ctf_hash_lookup (other, name))
                continue;
            }
          if (!put ((uint32_t) (uintptr_t) v))
            return false;
        }
    }
  ctf_dprintf ("Emitting table of size %i, outmax %u, %u symtypetab entries, flags %i\n", (int) s.size,
               (unsigned) s.max, (unsigned) (used / 4), w.filter ? 1 : 0);
  return true;
}

// Writes the index of one symbol-type section: a name reference for every
// entry that the indexed form wrote.
bool
emit_index (writer &w, const symtypetab &s, const std::vector<const char *> &names, unsigned char *at)
{
  ctf_dictionary_t *fp = w.fp;
  // An index is wanted only for the indexed form; a section with bytes but no index size is the
  // padded one.
  if (!ctf_assert (fp, s.index_size != 0 || s.size == 0))
    return false;
  ctf_hash_t *h = table_of (fp, s.functions), *other = table_of (fp, !s.functions);
  int want = s.functions ? STT_FUNC : STT_OBJECT;
  size_t used = 0;
  // Same list, same order and same tests as emit_symtypetab, so that the k-th name written here
  // belongs to the k-th type there.
  for (const char *name : names)
    {
      if (!ctf_hash_lookup (h, name))
        continue;
      if (w.filter)
        {
          const ctf_linker_symbol_t *this_link_sym = reported (w.symfp, name);
          // With filtering the names came from this very symbol table, so the lookup has to
          // succeed.
          if (!ctf_assert (fp, this_link_sym != NULL))
            return false;
          if (this_link_sym->st_type != want || ctf_symbol_is_skippable (fp, name, this_link_sym)
              || ctf_hash_lookup (other, name))
            continue;
        }
      if (!ctf_assert (fp, used + 4 <= s.index_size))
        return false;
      // The word gets its string offset later, when ctf_str_write_strtab runs.
      if (!w.ref (name, at + used))
        return false;
      used += 4;
    }
  ctf_dprintf ("Emitting index of size %i, %u entries reported by linker, flags %i\n", (int) s.index_size,
               (unsigned) (used / 4), w.filter ? 1 : 0);
  return true;
}

// Writes an added type's record and kind data at AT.
bool
emit_type (writer &w, const ctf_dynamic_type_t *dtd, unsigned char *at)
{
  ctf_dictionary_t *fp = w.fp;
  const ctf_type_t &t = dtd->dtd_data;
  const char *name = ctf_str_resolve_raw (fp, t.ctt_name);
  // The first word of a record is its name, which is registered here and filled in with the string
  // table.
  if (!w.ref (name, at))
    return false;
  ctf_put32 (at + 4, t.ctt_info);
  uint32_t kind = dtd_kind (dtd), vlen = dtd_vlen (dtd);
  size_t step;
  if (dtd_large (dtd))
    {
      uint64_t size = dtd_size (dtd);
      // The sentinel tells the reader that the size follows in two words, high half first.
      ctf_put32 (at + 8, CTF_LSIZE_SENT);
      ctf_put32 (at + 12, (uint32_t) (size >> 32));
      ctf_put32 (at + 16, (uint32_t) size);
      step = CTF_LTYPE_SIZE;
    }
  else
    {
      // A struct's size may be held in the split form even when it is small, so it is worked out
      // again. For other kinds the field is copied as it stands.
      ctf_put32 (at + 8, (kind == CTF_K_STRUCT || kind == CTF_K_UNION) ? (uint32_t) dtd_size (dtd) : t.ctt_size);
      step = CTF_STYPE_SIZE;
    }
  unsigned char *d = at + step;
  size_t held;
  size_t bytes = dtd_data_bytes (dtd, &held);
  // A record whose kind data fell short of its member count (it cannot, as
  // the adders grow the data first) is refused rather than read past.
  if (!ctf_assert (fp, held <= dtd->dtd_vlen_alloc || held == 0))
    return false;
  switch (kind)
    {
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      {
        bool small = dtd_size (dtd) < CTF_LSTRUCT_THRESH;
        for (uint32_t i = 0; i < vlen; i++)
          {
            ctf_lmember_t m;
            // Members are held in the 16-byte form whatever the struct's size. Each is copied out
            // whole and then written in the form chosen above.
            memcpy (&m, dtd->dtd_vlen + 16 * (size_t) i, sizeof m);
            const char *mname = ctf_str_resolve_raw (fp, m.ctlm_name);
            unsigned char *o = d + (small ? sizeof (ctf_member_t) : sizeof (ctf_lmember_t)) * (size_t) i;
            if (!w.ref (mname, o))
              return false;
            if (small)
              {
                // The short form has room for one offset word, the low one.
                ctf_put32 (o + 4, m.ctlm_offsetlo);
                ctf_put32 (o + 8, m.ctlm_type);
              }
            else
              {
                // In the long form the type stands between the two halves of the offset.
                ctf_put32 (o + 4, m.ctlm_offsethi);
                ctf_put32 (o + 8, m.ctlm_type);
                ctf_put32 (o + 12, m.ctlm_offsetlo);
              }
          }
        break;
      }
    case CTF_K_ENUM:
      for (uint32_t i = 0; i < vlen; i++)
        {
          const unsigned char *e = dtd->dtd_vlen + 8 * (size_t) i;
          if (!w.ref (ctf_str_resolve_raw (fp, ctf_get32 (e)), d + 8 * (size_t) i))
            return false;
          // The value is copied as bytes; only the name in front of it needs a new reference.
          memcpy (d + 8 * (size_t) i + 4, e + 4, 4);
        }
      break;
    default:
      if (held)
        memcpy (d, dtd->dtd_vlen, held);
      // Fills the padding word after an odd number of function arguments.
      if (bytes > held)
        memset (d + held, 0, bytes - held);
      break;
    }
  return true;
}

// Compares two variable entries by the text of their names. The name words must already hold final
// string offsets, so this is of use only after the string table has been written.
int
compare_variables (const void *a, const void *b, void *arg)
{
  auto *fp = static_cast<ctf_dictionary_t *> (arg);
  return strcmp (ctf_str_resolve (fp, ctf_get32 (a)), ctf_str_resolve (fp, ctf_get32 (b)));
}
}

// Returns a malloc'd image that the caller frees, or null with the error set on the dictionary.
// The order matters: stored entries are carried over first, then sizes fix the layout, then the
// sections are filled, and the string table comes last. The carried-over symbols and variables
// remain in the dictionary.
unsigned char *
ctf_serialize (ctf_dictionary_t *fp, size_t *sizep)
{
  // Owns the image until the end, so each early return below frees it and withdraws its
  // references.
  writer w{fp};
  w.symfp = fp;

  // The stored symbol types join the added ones.
  if (!carry_symbol_types (fp))
    return nullptr;

  // The policy: a link output in progress filters its symbol types against
  // the symbols the linker reported, unless told not to.
  bool linking = (fp->ctf_flags & LCTF_LINKING) != 0;
  uint8_t flags = CTF_F_NEWFUNCINFO | CTF_F_DYNSTR;
  if (linking && !(fp->ctf_link_flags & CTF_LINK_UNFILTERED_SYMBOLS))
    {
      w.filter = true;
      flags |= CTF_F_IDXSORTED;
      // A child without reported symbols of its own uses those of its parent.
      if (!fp->ctf_dynsyms && fp->ctf_parent && fp->ctf_parent->ctf_dynsyms)
        w.symfp = fp->ctf_parent;
    }
  else if (linking)
    w.name_order = false;

  // Sizing comes before the variables are handled, since it may remove names from the symbol
  // tables.
  symtypetab objt{false}, func{true};
  if (!size_symtypetab (w, objt) || !size_symtypetab (w, func))
    return nullptr;
  if (w.filter)
    drop_variables_of_symbols (w);
  // Has to be done before the variables are counted, as it makes the list longer.
  if (!carry_variables (fp))
    return nullptr;

  size_t nvars = 0;
  for (auto *dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_first (&fp->ctf_dvdefs)); dvd;
       dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_next (dvd)))
    nvars++;
  const ctf_header_t *old = fp->ctf_header;
  // The types read at open end where the old string section begins. A dictionary without a header
  // has none.
  size_t stored_types = old ? old->cth_stroff - old->cth_typeoff : 0;
  size_t added_types = 0;
  for (auto *dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_first (&fp->ctf_dtdefs)); dtd;
       dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_next (dtd)))
    added_types += dtd_record_bytes (dtd);

  ctf_header_t hdr = {};
  // The magic number is stored in host byte order; ctf_write_mem turns the image round if the
  // other order is wanted.
  hdr.cth_preamble = {CTF_MAGIC, CTF_VERSION_4, flags};
  hdr.cth_lbloff = 0;
  hdr.cth_objtoff = 0;
  // Each offset adds the size of the section before it. Three objects and two functions, both
  // indexed, give funcoff 12, objtidxoff 20, funcidxoff 32 and varoff 40; two variables then put
  // typeoff at 56.
  hdr.cth_funcoff = (uint32_t) objt.size;
  hdr.cth_objtidxoff = hdr.cth_funcoff + (uint32_t) func.size;
  hdr.cth_funcidxoff = hdr.cth_objtidxoff + (uint32_t) objt.index_size;
  hdr.cth_varoff = hdr.cth_funcidxoff + (uint32_t) func.index_size;
  hdr.cth_typeoff = hdr.cth_varoff + (uint32_t) (nvars * sizeof (ctf_varent_t));
  // Added in 64 bits, so that a type section too large for a 32-bit offset is refused instead of
  // wrapping.
  uint64_t stroff = (uint64_t) hdr.cth_typeoff + stored_types + added_types;
  if (stroff > 0xffffffffu - 0x10000)
    return ctf_set_errno (fp, EOVERFLOW), nullptr;
  hdr.cth_stroff = (uint32_t) stroff;
  size_t bodylen = hdr.cth_stroff;
  size_t bufsize = sizeof (ctf_header_t) + bodylen;
  // Zeroed, so entries or padding that nothing writes come out as zeros.
  if (!(w.image = static_cast<unsigned char *> (calloc (1, bufsize))))
    return ctf_set_errno (fp, EAGAIN), nullptr;
  // Copied before the header's names are registered, as copying afterwards would overwrite their
  // words in the image.
  memcpy (w.image, &hdr, sizeof hdr);
  unsigned char *body = w.image + sizeof (ctf_header_t);
  if ((fp->ctf_flags & LCTF_CHILD) && fp->ctf_parname
      && !w.ref (fp->ctf_parname, w.image + offsetof (ctf_header_t, cth_parname)))
    return nullptr;
  if (fp->ctf_cuname && !w.ref (fp->ctf_cuname, w.image + offsetof (ctf_header_t, cth_cuname)))
    return nullptr;

  // The names the indexed forms are written in.
  std::vector<const char *> objnames, funcnames;
  bool ok;
  // With filtering both classes share one sorted list of reported names, and the emitters pick out
  // their own. Without it each class lists the keys of its own table.
  if (w.filter)
    {
      ok = !w.symfp->ctf_dynsyms || table_names (fp, w.symfp->ctf_dynsyms, objnames);
      sort_names (objnames);
      funcnames = objnames;
    }
  else
    {
      ok = table_names (fp, fp->ctf_objthash, objnames) && table_names (fp, fp->ctf_funchash, funcnames);
      if (w.name_order)
        {
          sort_names (objnames);
          sort_names (funcnames);
        }
    }
  if (!ok)
    {
      ctf_record_diagnostic (fp, 0, fp->ctf_errno, "error serializing symtypetabs");
      return nullptr;
    }

  if (!emit_symtypetab (w, objt, objnames, body + hdr.cth_objtoff)
      || !emit_symtypetab (w, func, funcnames, body + hdr.cth_funcoff))
    return nullptr;
  // A padded section has no index and must skip this call, which would refuse it.
  if (objt.index_size && !emit_index (w, objt, objnames, body + hdr.cth_objtidxoff))
    return nullptr;
  if (func.index_size && !emit_index (w, func, funcnames, body + hdr.cth_funcidxoff))
    return nullptr;

  // The variables, in list order (sorted once the names have offsets).
  size_t i = 0;
  unsigned char *at = body + hdr.cth_varoff;
  for (auto *dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_first (&fp->ctf_dvdefs)); dvd;
       dvd = static_cast<ctf_dynamic_variable_t *> (ctf_dlist_next (dvd)), i++, at += sizeof (ctf_varent_t))
    {
      // Sorting has to wait, because the comparison reads names through offsets that are not there
      // yet.
      if (!w.ref (dvd->dvd_name, at))
        return nullptr;
      ctf_put32 (at + 4, (uint32_t) dvd->dvd_type);
    }
  if (!ctf_assert (fp, i == nvars))
    return nullptr;

  // The stored types as one block, then the added ones.
  at = body + hdr.cth_typeoff;
  // Copied word for word, with no references registered for the names inside, so those keep their
  // existing string offsets.
  if (stored_types)
    memcpy (at, fp->ctf_buf + old->cth_typeoff, stored_types);
  at += stored_types;
  for (auto *dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_first (&fp->ctf_dtdefs)); dtd;
       dtd = static_cast<ctf_dynamic_type_t *> (ctf_dlist_next (dtd)))
    {
      if (!emit_type (w, dtd, at))
        return nullptr;
      at += dtd_record_bytes (dtd);
    }
  // Every byte that was sized must have been written, or the string section would not start where
  // the header says.
  if (!ctf_assert (fp, at == body + hdr.cth_stroff))
    return nullptr;

  // The string table patches every reference registered above.
  const ctf_strs_writable_t *strtab = ctf_str_write_strtab (fp);
  if (!strtab)
    return nullptr;
  // The references are used up. Left in the list, they would be withdrawn by the destructor
  // although the image is about to be handed out.
  w.refs.clear ();
  // Done before the realloc below, since BODY points into the old block.
  ctf_qsort_r (body + hdr.cth_varoff, nvars, sizeof (ctf_varent_t), compare_variables, fp);

  // The length of the string table is known only now. If growing fails, w.image still holds the
  // old block and the destructor frees it.
  auto *grown = static_cast<unsigned char *> (realloc (w.image, bufsize + strtab->cts_len));
  if (!grown)
    return ctf_set_errno (fp, EAGAIN), nullptr;
  w.image = grown;
  memcpy (grown + bufsize, strtab->cts_strs, strtab->cts_len);
  uint32_t strlen32 = (uint32_t) strtab->cts_len;
  // The header was copied before this length was known, so the field is filled in here.
  memcpy (grown + offsetof (ctf_header_t, cth_strlen), &strlen32, 4);
  *sizep = bufsize + strtab->cts_len;
  // Ownership passes to the caller, and the destructor has nothing left to free.
  w.image = nullptr;
  return grown;
}

// Writes the image to memory, compressed once it has at least THRESHOLD bytes, header included.
// The result is malloc'd and belongs to the caller.
unsigned char *
ctf_write_mem (ctf_dictionary_t *fp, size_t *sizep, size_t threshold)
{
  // It is enough for the variable to be set; its value is not looked at.
  bool foreign = getenv ("LIBMERIDIAN_WRITE_FOREIGN_ENDIAN") != nullptr;
  size_t rawsize;
  unsigned char *raw = ctf_serialize (fp, &rawsize);
  if (!raw)
    return nullptr;
  std::unique_ptr<unsigned char, decltype (&free)> own (raw, free);
  size_t rawbufsiz = rawsize;
  // The body length below is found by subtracting the header, which must not wrap.
  if (!ctf_assert (fp, rawbufsiz >= sizeof (ctf_header_t)))
    return nullptr;
  bool compress = rawsize >= threshold;
  // Nothing has to change, so the serialized image is handed out without a second buffer.
  if (!compress && !foreign)
    {
      *sizep = rawsize;
      return own.release ();
    }
  size_t bodylen = rawsize - sizeof (ctf_header_t);
  // compressBound gives the worst case for deflate, so the output fits even if the body does not
  // shrink.
  size_t outsize = compress ? sizeof (ctf_header_t) + compressBound ((uLong) bodylen) : rawsize;
  auto *out = static_cast<unsigned char *> (malloc (outsize));
  if (!out)
    {
      ctf_record_diagnostic (fp, 0, ENOMEM, "ctf_write_mem: cannot allocate %li bytes", (long) outsize);
      return ctf_set_errno (fp, ENOMEM), nullptr;
    }
  ctf_header_t hdr;
  memcpy (&hdr, raw, sizeof hdr);
  // Two headers are needed: ctf_flip finds the sections through the one in host order, while the
  // copy is altered for the output.
  ctf_header_t copy = hdr;
  if (compress)
    copy.cth_preamble.ctp_flags |= CTF_F_COMPRESS;
  if (foreign)
    {
      ctf_flip_header (&copy);
      // The body is turned round before it is compressed. ctf_bufopen goes the opposite way,
      // inflating first and flipping afterwards.
      if (int err = ctf_flip (fp, &hdr, raw + sizeof (ctf_header_t), 1))
        {
          free (out);
          return ctf_set_errno (fp, err), nullptr;
        }
    }
  // The header is stored uncompressed, because a reader needs its flags and lengths before it can
  // inflate the body.
  memcpy (out, &copy, sizeof copy);
  if (!compress)
    {
      memcpy (out + sizeof (ctf_header_t), raw + sizeof (ctf_header_t), bodylen);
      *sizep = rawsize;
      return out;
    }
  // Holds the room available on the way in and the bytes used on the way out.
  uLongf written = (uLongf) (outsize - sizeof (ctf_header_t));
  int rc = compress2 (out + sizeof (ctf_header_t), &written, raw + sizeof (ctf_header_t), (uLong) bodylen,
                      Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK)
    {
      free (out);
      ctf_record_diagnostic (fp, 0, CTF_ERR_COMPRESS, "zlib deflate err: %s", zError (rc));
      return ctf_set_errno (fp, CTF_ERR_COMPRESS), nullptr;
    }
  *sizep = sizeof (ctf_header_t) + written;
  return out;
}

// The whole image is built before the first write, so a failure to serialize leaves the descriptor
// untouched. An error while writing may leave part of the image behind.
int
ctf_compress_write (ctf_dictionary_t *fp, int fd, size_t threshold)
{
  size_t size;
  unsigned char *image = ctf_write_mem (fp, &size, threshold);
  if (!image)
    return -1;
  std::unique_ptr<unsigned char, decltype (&free)> own (image, free);
  size_t done = 0;
  while (done < size)
    {
      // A write may take fewer bytes than asked for, so the loop carries on from where it stopped.
      ssize_t n = write (fd, image + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        {
          // A write of zero bytes sets no errno, so it is reported as EIO rather than tried again
          // without end.
          int err = n < 0 ? errno : EIO;
          ctf_record_diagnostic (fp, 0, err, "ctf_compress_write: error writing");
          return ctf_set_errno (fp, err);
        }
      done += (size_t) n;
    }
  return 0;
}

// Any image reaches a threshold of 0, so the body is compressed whatever its size.
int
ctf_compress_write_always (ctf_dictionary_t *fp, int fd)
{
  return ctf_compress_write (fp, fd, 0);
}

// No image is as large as the biggest size_t, so the threshold is not reached and the body stays
// plain.
int
ctf_write_uncompressed (ctf_dictionary_t *fp, int fd)
{
  return ctf_compress_write (fp, fd, (size_t) -1);
}

// Sends the serialized image through the gzip stream, which does any compressing itself; the CTF
// compression flag stays clear. The stream is not closed here.
int
ctf_gzwrite (ctf_dictionary_t *fp, gzFile_s *stream)
{
  size_t size;
  unsigned char *image = ctf_serialize (fp, &size);
  if (!image)
    return -1;
  std::unique_ptr<unsigned char, decltype (&free)> own (image, free);
  size_t done = 0;
  while (done < size)
    {
      // gzwrite takes an unsigned length and returns an int, so a piece must fit in both. At 1 GiB
      // a piece, an image of 2.5 GiB takes three calls if each is written in full.
      size_t chunk = std::min (size - done, (size_t) 0x40000000);
      int n = gzwrite (stream, image + done, (unsigned) chunk);
      // gzwrite returns 0 on error and may not have set errno, hence the fallback.
      if (n <= 0)
        return ctf_set_errno (fp, errno ? errno : EIO);
      done += (size_t) n;
    }
  return 0;
}
