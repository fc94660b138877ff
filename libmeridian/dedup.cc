// Type deduplication: the types of many input dictionaries are merged into
// one shared output, with per-unit child outputs for the types whose names
// would be ambiguous there.
//
// Every input type gets a content hash: the SHA-1 of its kind, name and the
// hashes of what it refers to. A named struct or union reached through a
// reference contributes only a stub hash of its decorated name ("s foo"),
// which breaks every cycle of C types and lets a forward and its struct be
// one type for the types that point at them. Equal hashes are one type and
// are emitted once. Names that would be ambiguous in the output mark the
// losing hashes, and everything that cites them, conflicted; conflicted
// types go to the per-unit output of the input they came from.
//
// Hashing, conflict marking and emission run on explicit work stacks, never
// on the host stack, so that a chain of a hundred thousand pointers links.
//
// Global type ids (GIDs) are input number << 32 | type id. Hashes and
// decorated names are interned in the output's atom table, so the tables
// below key on their addresses.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "meridian-internal.h"
#include "sha1.h"

namespace
{
// The value quick gives back, as its interned copy, for a reference to type 0. Interning matters
// because the tables compare hashes by address, so the array itself must not be used as a key.
constexpr const char zero_hash[] = "00000000000000000000";
// The cached hash of a type being hashed.
constexpr const char in_progress[] = "(in progress)";
// Upper half of a struct_members value when the structure was emitted into the shared output. Any
// other upper half is the number of the input whose per-unit output holds it, so input numbers
// have to stay below this value.
constexpr uint32_t shared_target = 0xffffffff;
// Value in struct_origin for a name met in more than one input. update_origin leaves it in place
// once set.
constexpr uint64_t origin_shared = ~(uint64_t) 0;

using dedup_gid = uint64_t;

// Input 2 and type 5 give 0x200000005. The type is cut to 32 bits before the OR, so that no high
// bits of a ctf_id_t can spill into the input number.
dedup_gid
make_gid (uint32_t input, ctf_id_t type)
{
  return (dedup_gid) input << 32 | (uint32_t) type;
}
uint32_t
gid_input (dedup_gid gid)
{
  return (uint32_t) (gid >> 32);
}
ctf_id_t
gid_type (dedup_gid gid)
{
  return (uint32_t) gid;
}

// Packs an integer into the pointer-sized key or value that the hash tables store. A GID needs all
// 64 bits of it, because the input number sits in the upper half.
void *
as_key (uint64_t v)
{
  return (void *) (uintptr_t) v;
}

// Equality callback for the atom set. It returns nonzero for equal strings, the reverse of what
// strcmp itself returns.
int
str_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const char *> (a), static_cast<const char *> (b)) == 0;
}

void
destroy_hash (void *h)
{
  ctf_hash_destroy (static_cast<ctf_hash_t *> (h));
}

void
destroy_set (void *s)
{
  ctf_set_destroy (static_cast<ctf_set_t *> (s));
}

// The GIDs of one hash in the order they were first seen; appended to
// sequentially, as hashing visits the inputs one by one.
using gid_list = std::vector<dedup_gid>;

// The lists are made with new in populate, so the table's value destructor has to use delete and
// not free.
void
destroy_gid_list (void *l)
{
  delete static_cast<gid_list *> (l);
}

// Keys are compared as plain integers or addresses and are not owned by the table. Values are
// freed only when a destructor is passed, as for the nested tables and GID lists.
ctf_hash_t *
integer_hash (ctf_hash_free_fn value_free = nullptr)
{
  return ctf_hash_create (ctf_hash_integer, ctf_hash_eq_integer, nullptr, value_free);
}

// Holds atom addresses without owning them, so destroying the set leaves the strings in the atom
// table alone.
ctf_set_t *
integer_set ()
{
  return ctf_set_create (htab_pointer_hash, htab_pointer_equal, nullptr);
}
}

// Everything hashing, conflict marking and emission share. ctf_dedup creates it and hangs it on
// the output, ctf_dedup_emit reads and extends it, and ctf_dedup_type_mapping still needs it
// afterwards. It lasts until ctf_dedup_fini, ctf_dedup_release or a new ctf_dedup on the same
// output. The hashes and decorated names in it are borrowed from the atom table, which must
// therefore outlive it.
struct ctf_dedup_state_t
{
  // Borrowed from the output dictionary; free_state does not destroy it.
  ctf_set_t *atoms;
  // The output's link flags, with CTF_LINK_SHARE_ONLY_DUPLICATED removed for a CU-mapped run.
  int link_flags;
  // Indexed by decorated_class. One table per class is needed because the same bare name "foo"
  // decorates to "s foo", "u foo" or "e foo".
  ctf_hash_t *decorated[4];     // bare name (owned) -> decorated atom, per class
  // Enumerators are counted here too, under their bare names. They share an atom with an
  // undecorated type of the same name and so compete with it in detect_ambiguity.
  ctf_hash_t *name_counts;      // name atom -> (hash -> count)
  // GID -> hash: an input's own types by index, contiguous; a child's
  // references into a parent that is no input in the table.
  std::vector<std::vector<const char *>> own_hashes;
  ctf_hash_t *type_hashes;
  // Filled only under CTF_LINK_SHARE_ONLY_DUPLICATED, and read by conflictify_unshared.
  ctf_hash_t *struct_origin;    // decorated atom -> GID, or all ones
  // A named structure or union reached by reference is entered under its stub hash, not its real
  // one. Marking the real hash conflicted therefore does not spread to the types that merely point
  // at the structure.
  ctf_hash_t *citers;           // hash -> set of citing hashes
  // The front of each list is the same GID that first_gid holds for that hash, since populate sets
  // both together.
  ctf_hash_t *output_mapping;   // hash -> gid_list of the GIDs that have it
  ctf_hash_t *first_gid;        // hash -> GID
  // Numbers are stored plus one, so that a null lookup means "not an input" and input 0 can still
  // be told apart.
  ctf_hash_t *input_nums;       // input dictionary -> number + 1
  // Work list for emit_members, filled while the bare structures and unions are emitted.
  ctf_hash_t *struct_members;   // GID -> emitted id | target input << 32
  ctf_set_t *conflicting;       // conflicted hashes
  // ensure_tables adds a dictionary here when it gives it tables, which lets ctf_dedup_fini drop
  // them even for outputs the caller does not pass in.
  std::vector<ctf_dictionary_t *> targets;  // dictionaries holding emission tables
  // Emptied when ctf_dedup_emit succeeds. Whatever is still listed when the state goes away is
  // closed by ctf_dedup_fini or ctf_dedup_release.
  std::vector<ctf_dictionary_t *> made;     // per-unit outputs no caller owns yet
  std::vector<ctf_dictionary_t *> input_list;
  // Points into input_list, so that vector must not change size once this is set.
  ctf_dictionary_t **inputs;
  uint32_t ninputs;
};

namespace
{
// The slot of GID's hash among the inputs' own types, or null.
const char **
own_hash_slot (ctf_dedup_state_t *d, dedup_gid gid)
{
  uint32_t input = gid_input (gid);
  if (input >= d->own_hashes.size () || !d->inputs)
    return nullptr;
  ctf_dictionary_t *fp = d->inputs[input];
  ctf_id_t type = gid_type (gid);
  // In a child, ids up to ctf_parmax name types of the parent. They have no slot in the child's
  // own vector, so the caller falls back to type_hashes.
  if ((fp->ctf_flags & LCTF_CHILD) && type <= fp->ctf_parmax)
    return nullptr;
  unsigned long idx = ctf_type_to_index (fp, type);
  std::vector<const char *> &v = d->own_hashes[input];
  return idx < v.size () ? &v[idx] : nullptr;
}

// Answers null for a type that has not been hashed, and the in_progress marker for one still on
// the hashing stack.
const char *
cached_hash (ctf_dedup_state_t *d, dedup_gid gid)
{
  if (const char **slot = own_hash_slot (d, gid))
    return *slot;
  return static_cast<const char *> (ctf_hash_lookup (d->type_hashes, as_key (gid)));
}

// Called twice for a type: push_frame stores in_progress and finish_top overwrites it with the
// real hash. Writing to a slot cannot fail; only the insertion into type_hashes can.
int
cache_hash (ctf_dedup_state_t *d, dedup_gid gid, const char *hval)
{
  if (const char **slot = own_hash_slot (d, gid))
    {
      *slot = hval;
      return 0;
    }
  return ctf_hash_insert (d->type_hashes, as_key (gid), const_cast<char *> (hval));
}

// Interns S in the atom table; null when out of memory.
const char *
intern (ctf_dedup_state_t *d, const char *s)
{
  const void *found;
  // Returning the stored string, not the caller's, is what makes equal text have equal addresses.
  // The integer-keyed tables depend on that.
  if (ctf_set_exists (d->atoms, s, &found))
    return static_cast<const char *> (found);
  char *copy = strdup (s);
  if (!copy)
    return nullptr;
  // The set takes over the copy only when the insertion succeeds, so a failed one has to be freed
  // here.
  if (ctf_set_insert (d->atoms, copy) < 0)
    {
      free (copy);
      return nullptr;
    }
  return copy;
}

// Index into the decorated tables and into the letters "sue". Class 3 takes every other kind,
// whose names stay bare.
int
decorated_class (uint32_t kind)
{
  switch (kind)
    {
    case CTF_K_STRUCT:
      return 0;
    case CTF_K_UNION:
      return 1;
    case CTF_K_ENUM:
      return 2;
    default:
      return 3;
    }
}

// "s NAME", "u NAME", "e NAME" for tagged kinds (a forward by the kind it
// forwards), the bare name otherwise; null when out of memory.
const char *
decorate (ctf_dedup_state_t *d, uint32_t kind, const char *name)
{
  int cls = decorated_class (kind);
  // Most names come up many times, so the bare name is looked up first and the decorated text is
  // built only on a miss.
  if (auto *hit = static_cast<const char *> (ctf_hash_lookup (d->decorated[cls], name)))
    return hit;
  const char *atom;
  if (cls == 3)
    atom = intern (d, name);
  else
    {
      size_t len = strlen (name);
      // Two characters of prefix and the terminating null. For structure "foo" the length is 3,
      // six bytes are allocated, and the result is "s foo".
      char *text = static_cast<char *> (malloc (len + 3));
      if (!text)
        return nullptr;
      text[0] = "sue"[cls];
      text[1] = ' ';
      memcpy (text + 2, name, len + 1);
      atom = intern (d, text);
      // intern keeps its own copy, so the scratch text can go whether or not interning worked.
      free (text);
    }
  // The cache needs a key of its own because the name passed in belongs to the caller, often a
  // dictionary's string table. The decorated tables free their keys with free, which is why strdup
  // is used.
  char *key = atom ? strdup (name) : nullptr;
  if (!key)
    return nullptr;
  if (ctf_hash_insert (d->decorated[cls], key, const_cast<char *> (atom)) < 0)
    {
      free (key);
      return nullptr;
    }
  return atom;
}

// The kind under which a type's name is decorated: a forward's forwarded kind.
uint32_t
naming_kind (const ctf_type_view_t &tv)
{
  // A forward keeps the kind it forwards in its type field. A forward to struct foo and struct foo
  // itself thus both decorate to "s foo".
  return tv.kind == CTF_K_FORWARD ? tv.type : tv.kind;
}

// True for forwards to structures and unions as well as for the definitions. Anonymous types pass
// too, so callers that need a tag test the name themselves.
bool
is_tagged_aggregate (const ctf_type_view_t &tv)
{
  uint32_t k = naming_kind (tv);
  return k == CTF_K_STRUCT || k == CTF_K_UNION;
}

// Turns a name that cannot be resolved into the empty string, so callers can test the first
// character without a null check.
const char *
view_name (const ctf_type_view_t &tv)
{
  const char *s = ctf_str_resolve_raw (tv.fp, tv.name);
  return s ? s : "";
}

// The digest as 40 hexadecimal digits, interned.
const char *
finish_hash (ctf_dedup_state_t *d, sha1_state *sha)
{
  // Each byte becomes two digits, high half first, so 0xa5 is written as "a5". The text is 41
  // bytes with its terminator, and interning it makes equal digests one address.
  unsigned char digest[20];
  sha1_digest_final (sha, digest);
  char text[41];
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++)
    {
      text[2 * i] = hex[digest[i] >> 4];
      text[2 * i + 1] = hex[digest[i] & 15];
    }
  text[40] = '\0';
  return intern (d, text);
}

void
feed (sha1_state *sha, const void *p, size_t n)
{
  sha1_feed_bytes (p, n, sha);
}
// The terminating null is fed as well. Without it the neighbouring strings "ab", "c" and "a", "bc"
// would feed the same bytes and two different types could get one hash.
void
feed_string (sha1_state *sha, const char *s)
{
  feed (sha, s, strlen (s) + 1);
}
// Feeds the value in host byte order. The hashes are compared only within one run of the
// deduplicator, so the order need not be portable.
void
feed32 (sha1_state *sha, uint32_t v)
{
  feed (sha, &v, 4);
}
void
feed64 (sha1_state *sha, uint64_t v)
{
  feed (sha, &v, 8);
}

const char *
input_name (ctf_dictionary_t *fp)
{
  return ctf_link_input_name (fp);
}

// The number of an input dictionary, or -1.
long
input_number (ctf_dedup_state_t *d, ctf_dictionary_t *fp)
{
  // The table holds the number plus one; 0 means the dictionary was not given as an input.
  auto v = (uintptr_t) ctf_hash_lookup (d->input_nums, fp);
  return v ? (long) v - 1 : -1;
}

// The input number and dictionary that own type TYPE referenced from input
// INPUT: a child's reference into its parent's range belongs to the parent
// when the parent is an input too.
uint32_t
owning_input (ctf_dedup_state_t *d, uint32_t input, ctf_id_t type)
{
  ctf_dictionary_t *fp = d->inputs[input];
  // Charging the reference to the parent gives the type one GID however many children use it. When
  // the parent is not an input, the GID keeps the child's number and its hash is kept in
  // type_hashes.
  if ((fp->ctf_flags & LCTF_CHILD) && type != 0 && type <= fp->ctf_parmax && fp->ctf_parent)
    {
      long p = input_number (d, fp->ctf_parent);
      if (p >= 0)
        return (uint32_t) p;
    }
  return input;
}

// Adds one use of NAME with hash HVAL. NAME must be an interned atom, since name_counts keys on
// its address. The inner table frees its counters, and name_counts frees the inner tables.
int
count_name (ctf_dedup_state_t *d, const char *name, const char *hval)
{
  auto *counts = static_cast<ctf_hash_t *> (ctf_hash_lookup (d->name_counts, name));
  if (!counts)
    {
      if (!(counts = integer_hash (free)))
        return -1;
      if (ctf_hash_insert (d->name_counts, const_cast<char *> (name), counts) < 0)
        {
          // name_counts did not take the new table, so it is still ours to destroy.
          ctf_hash_destroy (counts);
          return -1;
        }
    }
  // Counters live beside the table, so that counting again allocates nothing.
  if (auto *n = static_cast<uint64_t *> (ctf_hash_lookup (counts, hval)))
    {
      ++*n;
      return 0;
    }
  auto *n = static_cast<uint64_t *> (malloc (sizeof (uint64_t)));
  if (!n)
    return -1;
  *n = 1;
  if (ctf_hash_insert (counts, const_cast<char *> (hval), n) < 0)
    {
      free (n);
      return -1;
    }
  return 0;
}

// Records that GID has hash HVAL: the output mapping, the first GID of the
// hash, and the counts of the names it declares. Done on every request for
// the type's hash, so a name counts once per use.
int
populate (ctf_dedup_state_t *d, dedup_gid gid, const char *hval, const ctf_type_view_t &tv)
{
  // A missing list means this is the first type with this hash, which is also the moment to record
  // first_gid. The first GID does not change afterwards, so emission order and tie-breaking can
  // rely on it.
  auto *gids = static_cast<gid_list *> (ctf_hash_lookup (d->output_mapping, hval));
  if (!gids)
    {
      gids = new gid_list;
      if (ctf_hash_insert (d->output_mapping, const_cast<char *> (hval), gids) < 0)
        {
          delete gids;
          return -1;
        }
      if (ctf_hash_insert (d->first_gid, const_cast<char *> (hval), as_key (gid)) < 0)
        return -1;
    }
  // A type is requested again mostly while its own input is hashed: a look
  // at the last few entries keeps the list nearly free of repeats, and the
  // readers tolerate the rest.
  bool seen = false;
  // Looks back over at most eight entries, newest first, and stops at a match. An older repeat can
  // still get in, which is why visit sorts and removes duplicates before it walks a conflicted
  // hash.
  for (size_t k = gids->size (), n = 0; k > 0 && n < 8 && !seen; k--, n++)
    seen = (*gids)[k - 1] == gid;
  if (!seen)
    gids->push_back (gid);
  const char *name = view_name (tv);
  if (name[0] != '\0')
    {
      // The count made here is the popularity that detect_ambiguity votes on. A type cited often
      // gains a count with each citation, because quick calls this function again for every cached
      // hit.
      const char *decorated = decorate (d, naming_kind (tv), name);
      if (!decorated || count_name (d, decorated, hval) < 0)
        return -1;
    }
  // Each enumerator takes eight bytes, a name offset and then a value. The size test keeps the
  // loop inside the type's data when the recorded count is larger than the data holds.
  if (tv.kind == CTF_K_ENUM)
    for (uint32_t i = 0; i < tv.vlen && (size_t) (i + 1) * 8 <= tv.vbytes; i++)
      {
        const char *en = ctf_str_resolve_raw (tv.fp, ctf_get32 (tv.vdata + 8 * (size_t) i));
        if (!en || en[0] == '\0')
          continue;
        // Charging the enumerator's name to the enum's hash makes two different enums that share a
        // constant rivals, even when their tags differ.
        const char *atom = intern (d, en);
        if (!atom || count_name (d, atom, hval) < 0)
          return -1;
      }
  return 0;
}

// The first input of a name seen with a named type, or all ones once the
// name has been seen in two inputs.
int
update_origin (ctf_dedup_state_t *d, const char *decorated, dedup_gid gid)
{
  // The key-and-value lookup is used so that a missing name is told apart from a stored value.
  const void *old;
  if (!ctf_hash_lookup_kv (d->struct_origin, decorated, nullptr, &old))
    return ctf_hash_insert (d->struct_origin, const_cast<char *> (decorated), as_key (gid));
  auto prev = (uint64_t) (uintptr_t) old;
  // Inserting again under the same key is meant to replace the first GID. For example, "s foo"
  // seen as GID 0x5 and then as 0x200000009 comes from inputs 0 and 2, so the entry turns to all
  // ones.
  if (prev != origin_shared && gid_input (prev) != gid_input (gid))
    return ctf_hash_insert (d->struct_origin, const_cast<char *> (decorated), as_key (origin_shared));
  return 0;
}

// One type on the hashing stack: its references are hashed one by one
// before the type itself.
struct hash_frame
{
  // The input that owns the type, which for a child's reference into its parent is the parent's
  // number.
  uint32_t input;
  ctf_id_t type;
  ctf_type_view_t tv;
  std::vector<ctf_id_t> refs;
  // Runs in step with refs: entry i is the hash of refs[i]. hash_contents reads it by position, so
  // the two must be filled in the same order.
  std::vector<const char *> ref_hashes;
  // Index of the next reference to hash. The frame is ready to finish when it reaches the size of
  // refs.
  size_t next = 0;
};

// The types TV refers to, in the order they are hashed; false when the
// dictionary cannot describe them (with REASON set).
bool
referenced_types (ctf_dictionary_t *fp, const ctf_type_view_t &tv, std::vector<ctf_id_t> &out,
                  const char **reason)
{
  // hash_contents takes the hashes by position, so the order in which references are appended here
  // is a contract between the two functions. walk_refs uses the same list to decide what must be
  // emitted before a type.
  switch (tv.kind)
    {
    case CTF_K_POINTER:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      out.push_back (tv.type);
      return true;
    case CTF_K_ARRAY:
      {
        ctf_array_info_t ar;
        if (ctf_array_describe (fp, tv.id, &ar) < 0)
          return *reason = "error getting array info", false;
        // Contents first, then index: hash_contents reads them back as references 0 and 1.
        out.push_back (ar.contents);
        out.push_back (ar.index);
        return true;
      }
    case CTF_K_FUNCTION:
      {
        ctf_function_info_t fi;
        if (ctf_function_describe (fp, tv.id, &fi) < 0)
          return *reason = "error getting func type info", false;
        // The return type is reference 0 and the arguments follow from 1, as hash_contents
        // expects.
        out.push_back (fi.return_type);
        std::vector<ctf_id_t> args (fi.argc);
        if (fi.argc && ctf_function_arguments (fp, tv.id, fi.argc, args.data ()) < 0)
          return *reason = "error getting func arg type", false;
        out.insert (out.end (), args.begin (), args.end ());
        return true;
      }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // Type 0 members are pushed as well, so that the position in the list stays equal to the
      // member number.
      for (uint32_t i = 0; i < tv.vlen; i++)
        {
          ctf_lmember_t m;
          if (!ctf_member_at (tv, i, &m))
            return *reason = "error doing struct/union member iteration", false;
          out.push_back (m.ctlm_type);
        }
      return true;
    case CTF_K_SLICE:
      {
        ctf_slice_t s;
        // hash_contents copies the slice without testing its size again, relying on this check
        // having passed when the frame was pushed.
        if (tv.vbytes < sizeof s)
          return *reason = "error doing slice-referenced type hashing", false;
        memcpy (&s, tv.vdata, sizeof s);
        out.push_back (s.cts_type);
        return true;
      }
    // Leaf kinds add nothing. Their frames have an empty reference list and finish on the next
    // turn of the loop in hash_type.
    case CTF_K_UNKNOWN:
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
    case CTF_K_ENUM:
    case CTF_K_FORWARD:
      return true;
    default:
      return *reason = "error: unknown type kind", false;
    }
}

// Feeds the digest of the type of FRAME once its references are hashed.
bool
hash_contents (ctf_dedup_state_t *d, hash_frame &f, sha1_state *sha, const char **reason)
{
  // What is fed here decides what counts as the same type, and any field left out lets types that
  // differ in it merge. References enter as the hashes already found for them, so the cost is
  // linear in the type's own size and not in the depth of what it refers to.
  const ctf_type_view_t &tv = f.tv;
  ctf_dictionary_t *fp = d->inputs[f.input];
  const char *name = view_name (tv);
  switch (tv.kind)
    {
    // These kinds are told apart by their contents alone, so a name on one of them does not enter
    // the hash.
    case CTF_K_POINTER:
    case CTF_K_ARRAY:
    case CTF_K_FUNCTION:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      break;
    default:
      if (name[0] != '\0')
        feed_string (sha, name);
    }
  // Feeding the kind keeps, say, a const and a volatile of the same type from hashing alike.
  feed32 (sha, tv.kind);
  auto ref = [&] (size_t i) { feed_string (sha, f.ref_hashes[i]); };
  switch (tv.kind)
    {
    case CTF_K_UNKNOWN:
      break;
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      {
        ctf_encoding_info_t e;
        if (ctf_describe_encoding (fp, tv.id, &e) < 0)
          return *reason = "error getting encoding", false;
        // Integers and floats feed their type field along with the encoding, so two base types
        // must agree on both, and on their name, to merge.
        feed32 (sha, tv.type);
        feed32 (sha, e.format);
        feed32 (sha, e.offset);
        feed32 (sha, e.bits);
        break;
      }
    case CTF_K_POINTER:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      ref (0);
      break;
    case CTF_K_ARRAY:
      {
        ctf_array_info_t ar;
        if (ctf_array_describe (fp, tv.id, &ar) < 0)
          return *reason = "error getting array info", false;
        ref (0);
        ref (1);
        feed32 (sha, ar.count);
        break;
      }
    case CTF_K_FUNCTION:
      {
        ctf_function_info_t fi;
        if (ctf_function_describe (fp, tv.id, &fi) < 0)
          return *reason = "error getting func type info", false;
        ref (0);
        // The argument count and flags go in before the arguments, so functions with equal
        // arguments but different flags stay apart.
        feed32 (sha, fi.argc);
        feed32 (sha, fi.flags);
        for (size_t i = 1; i < f.ref_hashes.size (); i++)
          ref (i);
        break;
      }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // Size, and then name, type and offset of each member in order. A changed offset or a
      // reordered member therefore makes a different type, even if the set of members is the same.
      feed64 (sha, tv.size);
      for (uint32_t i = 0; i < tv.vlen; i++)
        {
          ctf_lmember_t m;
          if (!ctf_member_at (tv, i, &m))
            return *reason = "error doing struct/union member iteration", false;
          const char *mname = ctf_str_resolve_raw (tv.fp, m.ctlm_name);
          feed_string (sha, mname ? mname : "");
          ref (i);
          // The offset is stored in two 32-bit halves. High 1 and low 8 give 0x100000008; the cast
          // before the shift keeps the high half from being lost.
          feed64 (sha, (uint64_t) m.ctlm_offsethi << 32 | m.ctlm_offsetlo);
        }
      break;
    case CTF_K_ENUM:
      feed32 (sha, tv.type);
      for (uint32_t i = 0; i < tv.vlen; i++)
        {
          // Truncated enumerator data is an error here, while the loops in populate and emit_type
          // just stop. Hashing comes first, so an enum like that fails the run before either of
          // them sees it.
          if ((size_t) (i + 1) * 8 > tv.vbytes)
            return *reason = "error doing enum member iteration", false;
          const char *en = ctf_str_resolve_raw (tv.fp, ctf_get32 (tv.vdata + 8 * (size_t) i));
          feed_string (sha, en ? en : "");
          feed32 (sha, ctf_get32 (tv.vdata + 8 * (size_t) i + 4));
        }
      break;
    case CTF_K_FORWARD:
      // The forwarded kind is part of the hash, so forwards to struct foo and to union foo are two
      // types.
      feed32 (sha, tv.type);
      break;
    case CTF_K_SLICE:
      {
        ctf_slice_t s;
        memcpy (&s, tv.vdata, sizeof s);
        feed64 (sha, tv.size);
        ref (0);
        // Copied into 16-bit locals so that exactly two bytes of each are fed, whatever form the
        // fields have in ctf_slice_t.
        uint16_t off = s.cts_offset, bits = s.cts_bits;
        feed (sha, &off, 2);
        feed (sha, &bits, 2);
        break;
      }
    default:
      return *reason = "error: unknown type kind", false;
    }
  return true;
}

// Computes the hashes of all inputs, one call of hash_type per type. quick answers what it can
// without descending; otherwise push_frame puts the type on the stack and finish_top turns it into
// a hash once its references are done. The stack is empty between successful calls. After a
// failure the hasher is not used again.
struct hasher
{
  ctf_dictionary_t *output;
  ctf_dedup_state_t *d;
  std::vector<hash_frame> stack;
  ctf_hash_t *stubs;  // decorated name -> its stub hash

  // The error goes on the output, which is where the caller of ctf_dedup looks, while the message
  // names the input at fault.
  void
  fail (uint32_t input, ctf_id_t type, uint32_t kind, const char *reason, int err)
  {
    ctf_set_errno (output, err);
    ctf_record_diagnostic (output, 0, err, "%s (%i): %s: during type hashing for type %lx, kind %i",
                           input_name (d->inputs[input]), (int) input, reason, type, (int) kind);
  }

  // Answers the hash of a reference when it needs no work (stub, type 0 or
  // cached, populated as a request); null with *PUSH set when the type must
  // be hashed first; null without it on failure.
  const char *
  quick (uint32_t from, ctf_id_t type, bool referenced, bool *push, uint32_t *owner_out)
  {
    *push = false;
    // Handled before anything else, as type 0 has no record to view. The owner is left untouched
    // here, which is harmless since no push follows.
    if (type == 0)
      return intern (d, zero_hash);
    // A top-level type is taken from the input being scanned. Only a reference can cross into the
    // parent.
    uint32_t input = referenced ? owning_input (d, from, type) : from;
    *owner_out = input;
    ctf_dictionary_t *fp = d->inputs[input];
    ctf_type_view_t tv;
    // ctf_type_view takes the dictionary pointer by address, so it gets a copy and fp still names
    // the input in the messages.
    ctf_dictionary_t *lfp = fp;
    if (!ctf_type_view (&lfp, type, &tv))
      {
        ctf_set_errno (output, ctf_last_error (fp));
        ctf_record_diagnostic (output, 0, ctf_last_error (fp), "%s (%i): lookup failure for type %lx: flags %x",
                               input_name (fp), (int) input, type, referenced ? 1 : 0);
        return nullptr;
      }
    dedup_gid gid = make_gid (input, type);
    const char *name = view_name (tv);
    // Only a reference takes the stub. The same structure asked for as a top-level type falls
    // through and gets its full hash, so struct node { struct node *next; } hashes its pointer
    // over the stub of "s node" and does not come back to itself.
    if (referenced && name[0] != '\0' && is_tagged_aggregate (tv))
      {
        const char *decorated = decorate (d, naming_kind (tv), name);
        const char *stub = decorated ? static_cast<const char *> (ctf_hash_lookup (stubs, decorated)) : nullptr;
        if (decorated && !stub)
          {
            // The stub depends on nothing but the decorated name. Pointers to struct foo in two
            // inputs therefore hash the same even when the two definitions differ or one input has
            // only a forward.
            sha1_state sha;
            sha1_state_init (&sha);
            feed_string (&sha, decorated);
            stub = finish_hash (d, &sha);
            if (stub && ctf_hash_insert (stubs, const_cast<char *> (decorated), const_cast<char *> (stub)) < 0)
              stub = nullptr;
          }
        // A reference to a structure counts as seeing its name, so an input that only points at
        // struct foo already makes that name shared between inputs.
        if (!stub
            || ((d->link_flags & CTF_LINK_SHARE_ONLY_DUPLICATED) && update_origin (d, decorated, gid) < 0))
          {
            ctf_set_errno (output, ENOMEM);
            ctf_record_diagnostic (output, 0, ENOMEM,
                                   "%s (%i): out of memory during forwarding-stub hashing for type with GID %p",
                                   input_name (fp), (int) input, as_key (gid));
            return nullptr;
          }
        return stub;
      }
    if (const char *hval = cached_hash (d, gid))
      {
        // A type still on the stack met again: a cycle no name breaks.
        if (hval == in_progress)
          {
            fail (input, type, tv.kind, "error doing referenced type hashing", CTF_ERR_CORRUPT);
            return nullptr;
          }
        // A cached type is still populated, because this call is one more use of its name and has
        // to be counted as such.
        if (populate (d, gid, hval, tv) < 0)
          {
            fail (input, type, tv.kind, "error calling population function", ENOMEM);
            return nullptr;
          }
        return hval;
      }
    *push = true;
    return nullptr;
  }

  // Starts the hashing of one type: collects its references, notes the origin of its name and
  // marks it in progress. On failure nothing has been pushed and the error is already recorded.
  bool
  push_frame (uint32_t input, ctf_id_t type)
  {
    hash_frame f;
    f.input = input;
    f.type = type;
    ctf_dictionary_t *lfp = d->inputs[input];
    if (!ctf_type_view (&lfp, type, &f.tv))
      return false;
    const char *reason = nullptr;
    if (!referenced_types (d->inputs[input], f.tv, f.refs, &reason))
      {
        fail (input, type, f.tv.kind, reason, ctf_last_error (d->inputs[input]) ? ctf_last_error (d->inputs[input])
                                                                                : CTF_ERR_CORRUPT);
        return false;
      }
    const char *name = view_name (f.tv);
    // A forward hashed in its own right does not set an origin; a reference to one does, in quick.
    if ((d->link_flags & CTF_LINK_SHARE_ONLY_DUPLICATED) && name[0] != '\0' && f.tv.kind != CTF_K_FORWARD)
      {
        const char *decorated = decorate (d, naming_kind (f.tv), name);
        if (!decorated || update_origin (d, decorated, make_gid (input, type)) < 0)
          {
            fail (input, type, f.tv.kind, "error doing memory allocation", ENOMEM);
            return false;
          }
      }
    // The mark has to be set before any reference is followed. quick recognises a cycle by meeting
    // it, and without it the loop would push the same types again without end.
    if (cache_hash (d, make_gid (input, type), in_progress) < 0)
      {
        fail (input, type, f.tv.kind, "error doing memory allocation", ENOMEM);
        return false;
      }
    stack.push_back (std::move (f));
    return true;
  }

  // Finishes the frame on top: digest, citers, cache and population.
  const char *
  finish_top ()
  {
    hash_frame &f = stack.back ();
    sha1_state sha;
    sha1_state_init (&sha);
    const char *reason = nullptr;
    if (!hash_contents (d, f, &sha, &reason))
      {
        fail (f.input, f.type, f.tv.kind, reason, CTF_ERR_CORRUPT);
        return nullptr;
      }
    const char *hval = finish_hash (d, &sha);
    if (!hval)
      {
        fail (f.input, f.type, f.tv.kind, "cannot intern hash", ENOMEM);
        return nullptr;
      }
    // Records the edge backwards, from the cited hash to the citing one. mark_conflicting follows
    // these edges to take every dependent type out of the shared output.
    for (const char *r : f.ref_hashes)
      {
        auto *set = static_cast<ctf_set_t *> (ctf_hash_lookup (d->citers, r));
        if (!set)
          {
            if (!(set = integer_set ()) || ctf_hash_insert (d->citers, const_cast<char *> (r), set) < 0)
              {
                ctf_set_destroy (set);
                fail (f.input, f.type, f.tv.kind, "error tracking citers", ENOMEM);
                return nullptr;
              }
          }
        if (ctf_set_insert (set, hval) < 0)
          {
            fail (f.input, f.type, f.tv.kind, "error updating citers", ENOMEM);
            return nullptr;
          }
      }
    dedup_gid gid = make_gid (f.input, f.type);
    // Replaces the in_progress mark, so later requests for this type find its hash and no longer
    // look like a cycle.
    if (cache_hash (d, gid, hval) < 0
        || populate (d, gid, hval, f.tv) < 0)
      {
        ctf_set_errno (output, ENOMEM);
        ctf_record_diagnostic (output, 0, ENOMEM, "%s (%i): %s: during type hashing, type %lx, kind %i",
                               input_name (d->inputs[f.input]), (int) f.input, "error hash caching", f.type,
                               (int) f.tv.kind);
        return nullptr;
      }
    // f refers to the top of the stack, so the frame may be removed only after its last use.
    stack.pop_back ();
    return hval;
  }

  // Hashes one type as a top-level type of input INPUT.
  bool
  hash_type (uint32_t input, ctf_id_t type)
  {
    bool push;
    uint32_t owner = input;
    // A type already hashed because an earlier one referred to it ends here, after being counted
    // once more as a top-level type.
    const char *h = quick (input, type, false, &push, &owner);
    if (h)
      return true;
    if (!push || !push_frame (input, type))
      return false;
    // Every turn finishes the top frame, takes in one reference that is already known, or pushes
    // one that is not. For a typedef of a pointer to int, three frames pile up, int finishes
    // first, and each result is handed down to the frame below.
    while (!stack.empty ())
      {
        hash_frame &f = stack.back ();
        if (f.next == f.refs.size ())
          {
            const char *done = finish_top ();
            if (!done)
              return false;
            if (!stack.empty ())
              {
                // The hash and the position move together here and in the quick path below. If one
                // moved without the other, the later references would be fed the wrong hashes.
                hash_frame &caller = stack.back ();
                caller.ref_hashes.push_back (done);
                caller.next++;
              }
            continue;
          }
        ctf_id_t r = f.refs[f.next];
        uint32_t rin = f.input;
        const char *rh = quick (f.input, r, true, &push, &rin);
        if (rh)
          {
            f.ref_hashes.push_back (rh);
            f.next++;
            continue;
          }
        // Pushing can reallocate the stack and leave f dangling. The loop takes a new reference at
        // the top of the next turn, so f must not be used after this line.
        if (!push || !push_frame (rin, r))
          return false;
      }
    return true;
  }
};

bool
hash_is_conflicted (ctf_dedup_state_t *d, const char *hval)
{
  return ctf_set_exists (d->conflicting, hval, nullptr);
}

// Marks HVAL and every hash that cites it, transitively, conflicted.
int
mark_conflicting (ctf_dictionary_t *output, ctf_dedup_state_t *d, const char *hval)
{
  // A type is unfit for the shared output as soon as anything it cites is. If a typedef T
  // conflicts and a pointer to T is used by a function type, all three hashes end up marked.
  std::vector<const char *> work{hval};
  while (!work.empty ())
    {
      const char *h = work.back ();
      work.pop_back ();
      // A hash can be queued by several citers before it is marked. Skipping it here means each is
      // expanded once, and it ends the loop even if the citations form a ring.
      if (hash_is_conflicted (d, h))
        continue;
      ctf_dprintf ("Marking %s as conflicted\n", h);
      if (ctf_set_insert (d->conflicting, h) < 0)
        {
          ctf_dprintf ("Out of memory marking %s as conflicted\n", h);
          return ctf_set_errno (output, ENOMEM);
        }
      if (auto *cites = static_cast<ctf_set_t *> (ctf_hash_lookup (d->citers, h)))
        {
          ctf_iterator_t *it = nullptr;
          void *k;
          while (ctf_set_next (cites, &it, &k) == 0)
            if (!hash_is_conflicted (d, static_cast<const char *> (k)))
              work.push_back (static_cast<const char *> (k));
        }
    }
  return 0;
}

// The view of the first type that produced HVAL; false for an unknown hash.
bool
first_view (ctf_dedup_state_t *d, const char *hval, ctf_type_view_t *tv, dedup_gid *gidp = nullptr)
{
  const void *v;
  // The first type serves as a sample for the whole hash: types with equal hashes agree on kind
  // and name, so any of them would give the same answer.
  if (!ctf_hash_lookup_kv (d->first_gid, hval, nullptr, &v))
    return false;
  dedup_gid gid = (dedup_gid) (uintptr_t) v;
  if (gidp)
    *gidp = gid;
  if (gid_input (gid) >= d->ninputs)
    return false;
  ctf_dictionary_t *fp = d->inputs[gid_input (gid)];
  return ctf_type_view (&fp, gid_type (gid), tv);
}

// The GID ordering of emission and of ties between equally common hashes:
// input number, then type id.
bool
gid_less (dedup_gid a, dedup_gid b)
{
  return a < b;
}

// Decides which hashes lose their name in the shared output. For tagged names every definition
// loses if there are two or more; for other names the most used hash wins and the rest lose. The
// losers are gathered first and then marked along with their citers.
int
detect_ambiguity (ctf_dictionary_t *output, ctf_dedup_state_t *d)
{
  ctf_dprintf ("Detecting type name ambiguity\n");
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  std::vector<const char *> to_mark;
  while ((err = ctf_hash_next (d->name_counts, &it, &k, &v)) == 0)
    {
      auto *name = static_cast<const char *> (k);
      auto *counts = static_cast<ctf_hash_t *> (v);
      std::vector<std::pair<const char *, uint64_t>> hashes;
      ctf_iterator_t *ci = nullptr;
      void *ck, *cv;
      while (ctf_hash_next (counts, &ci, &ck, &cv) == 0)
        hashes.emplace_back (static_cast<const char *> (ck), *static_cast<uint64_t *> (cv));
      // One hash under a name means that all inputs agree on it, so nothing is ambiguous.
      if (hashes.size () < 2)
        continue;
      // The letter and space of a decorated name select the rule for tagged kinds.
      if (name[0] != '\0' && name[1] == ' ')
        {
          std::vector<const char *> non_forwards;
          for (auto &[h, n] : hashes)
            {
              ctf_type_view_t tv;
              if (!first_view (d, h, &tv))
                {
                  ctf_dprintf ("Looked up type kind by nonexistent hash %s.\n", h);
                  ctf_iterator_free (it);
                  return ctf_set_errno (output, CTF_ERR_INTERNAL);
                }
              if (tv.kind != CTF_K_FORWARD)
                non_forwards.push_back (h);
              ctf_dprintf ("Counting hash %s: kind %i: num_non_forwards is %i\n", h, (int) tv.kind,
                           (int) non_forwards.size ());
            }
          // Forwards do not count as rivals. One definition of struct foo and any number of
          // forwards to it mark nothing; two definitions are both marked, with no winner, and the
          // forward stays in the shared output.
          if (non_forwards.size () >= 2)
            for (const char *h : non_forwards)
              {
                ctf_dprintf ("Marking %p, with hash %s, conflicting: one of many non-forward GIDs for %s\n",
                             (const void *) h, h, name);
                to_mark.push_back (h);
              }
          continue;
        }
      size_t best = 0;
      dedup_gid best_gid = 0;
      for (size_t i = 0; i < hashes.size (); i++)
        {
          dedup_gid g = (dedup_gid) (uintptr_t) ctf_hash_lookup (d->first_gid, hashes[i].first);
          // Suppose a name has hash A with 3 uses and hash B with 5: B stays and A is marked. With
          // 5 uses each, the one whose first GID is lower stays, which keeps the outcome
          // independent of the order in which the table is walked.
          if (i == 0 || hashes[i].second > hashes[best].second
              || (hashes[i].second == hashes[best].second && gid_less (g, best_gid)))
            {
              best = i;
              best_gid = g;
            }
        }
      for (size_t i = 0; i < hashes.size (); i++)
        if (i != best)
          {
            ctf_dprintf ("Marking %s, an uncommon hash for %s, conflicting\n", hashes[i].first, name);
            to_mark.push_back (hashes[i].first);
          }
    }
  // The walk must have ended because the table ran out. Any other code means names were left
  // unchecked, so the run is given up.
  if (err != CTF_ERR_ITER_END)
    {
      ctf_record_diagnostic (output, 0, err, "iteration failed: %s", "scanning for ambiguous names");
      return ctf_set_errno (output, err);
    }
  for (const char *h : to_mark)
    if (mark_conflicting (output, d, h) < 0)
      {
        ctf_record_diagnostic (output, 0, ctf_last_error (output), "error marking hashes as conflicting");
        return -1;
      }
  return 0;
}

// With sharing of duplicated types only: every hash that occurs in one
// input (or only in a parent and its child) is conflicted, unless it is a
// named struct or union whose name is in several inputs.
int
conflictify_unshared (ctf_dictionary_t *output, ctf_dedup_state_t *d)
{
  ctf_dprintf ("Conflictifying unshared types\n");
  std::vector<const char *> collected;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  while ((err = ctf_hash_next (d->output_mapping, &it, &k, &v)) == 0)
    {
      auto *hval = static_cast<const char *> (k);
      auto *gids = static_cast<gid_list *> (v);
      std::vector<uint32_t> ins;
      // Any GID of the list will do for looking at kind and name, since they share a hash.
      dedup_gid any = gids->empty () ? 0 : gids->front ();
      for (dedup_gid gid : *gids)
        {
          if (std::find (ins.begin (), ins.end (), gid_input (gid)) == ins.end ())
            ins.push_back (gid_input (gid));
          // Three inputs settle it.
          if (ins.size () > 2)
            break;
        }
      if (ins.size () > 2)
        continue;
      if (ins.size () == 2)
        {
          ctf_dictionary_t *a = d->inputs[ins[0]], *b = d->inputs[ins[1]];
          // Two inputs count as sharing unless one is the other's parent. A type found only in
          // that pair is treated like a type from a single input.
          if (a->ctf_parent != b && b->ctf_parent != a)
            continue;
        }
      ctf_dictionary_t *fp = d->inputs[gid_input (any)];
      ctf_type_view_t tv;
      if (ctf_type_view (&fp, gid_type (any), &tv) && is_tagged_aggregate (tv))
        {
          const char *name = view_name (tv);
          const char *decorated = name[0] ? decorate (d, naming_kind (tv), name) : nullptr;
          if (!decorated)
            continue;
          // For a structure the question is where its name occurs, not where this exact definition
          // does. If "s foo" was seen in inputs 1 and 4, the definition stays out of this list
          // although only input 1 has it, since input 4 may refer to it.
          auto origin = (uint64_t) (uintptr_t) ctf_hash_lookup (d->struct_origin, decorated);
          if (origin == origin_shared)
            continue;
        }
      collected.push_back (hval);
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_record_diagnostic (output, 0, err, "iteration error propagating conflictedness");
      return ctf_set_errno (output, err);
    }
  for (const char *h : collected)
    if (mark_conflicting (output, d, h) < 0)
      {
        ctf_record_diagnostic (output, 0, ctf_last_error (output), "conflictifying unshared types");
        return -1;
      }
  return 0;
}

// Copes with tables that were not created, as ctf_dedup calls it after a partial setup. It leaves
// the atom table, the emission tables of the targets and the dictionaries in made alone; whoever
// calls it has to deal with those first.
void
free_state (ctf_dedup_state_t *d)
{
  for (ctf_hash_t *h : d->decorated)
    ctf_hash_destroy (h);
  ctf_hash_destroy (d->name_counts);
  ctf_hash_destroy (d->type_hashes);
  ctf_hash_destroy (d->struct_origin);
  ctf_hash_destroy (d->citers);
  ctf_hash_destroy (d->output_mapping);
  ctf_hash_destroy (d->first_gid);
  ctf_hash_destroy (d->input_nums);
  ctf_hash_destroy (d->struct_members);
  ctf_set_destroy (d->conflicting);
  delete d;
}

// Clearing the pointers lets this run twice on one dictionary, which happens in ctf_dedup_fini for
// an output that is both passed in and listed in targets. A null emission table also tells
// ensure_tables to start afresh.
void
drop_emission_tables (ctf_dictionary_t *fp)
{
  ctf_hash_destroy (fp->ctf_dedup_emission);
  ctf_hash_destroy (fp->ctf_dedup_synthetic_fwds);
  fp->ctf_dedup_emission = nullptr;
  fp->ctf_dedup_synthetic_fwds = nullptr;
}
}

int
ctf_dedup_atoms_init (ctf_dictionary_t *fp)
{
  // A table already in place is used as it stands. ctf_dedup_atoms is what the code reads, while
  // ctf_dedup_atoms_owned is the one this dictionary has to free.
  if (fp->ctf_dedup_atoms)
    return 0;
  if (!fp->ctf_dedup_atoms_owned
      && !(fp->ctf_dedup_atoms_owned = ctf_set_create (htab_str_hash, str_equal, free)))
    return ctf_set_errno (fp, ENOMEM);
  fp->ctf_dedup_atoms = fp->ctf_dedup_atoms_owned;
  return 0;
}

// First of the two steps, with ctf_dedup_emit the second: hashes every type of every input and
// marks the conflicted hashes, without adding any type to the output. It returns 0, or -1 with the
// error on the output. Once the state is attached, a failure leaves it there for ctf_dedup_fini or
// ctf_dedup_release to free.
int
ctf_dedup (ctf_dictionary_t *output, ctf_dictionary_t **inputs, uint32_t ninputs, int cu_mapped)
{
  // Results of an earlier run on the same output go first, as their GIDs refer to another list of
  // inputs.
  if (output->ctf_dedup)
    {
      free_state (output->ctf_dedup);
      output->ctf_dedup = nullptr;
    }
  if (ctf_dedup_atoms_init (output) < 0)
    return -1;
  // The braces zero every pointer, so free_state can be called even if some tables below are
  // missing.
  auto *d = new ctf_dedup_state_t{};
  d->atoms = output->ctf_dedup_atoms;
  bool ok = true;
  for (ctf_hash_t *&h : d->decorated)
    ok &= (h = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, nullptr)) != nullptr;
  ok &= (d->name_counts = integer_hash (destroy_hash)) != nullptr;
  ok &= (d->type_hashes = integer_hash ()) != nullptr;
  ok &= (d->struct_origin = integer_hash ()) != nullptr;
  ok &= (d->citers = integer_hash (destroy_set)) != nullptr;
  ok &= (d->output_mapping = integer_hash (destroy_gid_list)) != nullptr;
  ok &= (d->first_gid = integer_hash ()) != nullptr;
  ok &= (d->input_nums = integer_hash ()) != nullptr;
  ok &= (d->struct_members = integer_hash ()) != nullptr;
  ok &= (d->conflicting = integer_set ()) != nullptr;
  if (!ok)
    {
      free_state (d);
      ctf_record_diagnostic (output, 0, ENOMEM, "ctf_dedup_init: cannot initialize: out of memory");
      return ctf_set_errno (output, ENOMEM);
    }
  // From here on the output owns the state, so the error paths below return without freeing it.
  output->ctf_dedup = d;
  // The state outlives the caller's array: type mappings come after.
  d->input_list.assign (inputs, inputs + ninputs);
  d->inputs = d->input_list.data ();
  d->ninputs = ninputs;
  d->own_hashes.resize (ninputs);
  // Indexes run from 1 to ctf_typemax, so one extra slot is needed and slot 0 goes unused. A null
  // slot means "not hashed yet".
  for (uint32_t i = 0; i < ninputs; i++)
    d->own_hashes[i].assign (inputs[i]->ctf_typemax + 1, nullptr);
  for (uint32_t i = 0; i < ninputs; i++)
    {
      ctf_dprintf ("Input %i: %s\n", (int) i, ctf_link_input_name (inputs[i]));
      if (ctf_hash_insert (d->input_nums, inputs[i], as_key ((uint64_t) i + 1)) < 0)
        {
          ctf_set_errno (output, ENOMEM);
          ctf_record_diagnostic (output, 0, ENOMEM, "ctf_dedup: cannot initialize: %s\n", ctf_error_text (ENOMEM));
          return -1;
        }
    }
  d->link_flags = output->ctf_link_flags;
  // A CU-mapped run sends everything to one output and must not create per-unit ones, so the pass
  // that conflicts unshared types is switched off.
  if (cu_mapped)
    d->link_flags &= ~CTF_LINK_SHARE_ONLY_DUPLICATED;

  ctf_dprintf ("Computing type hashes\n");
  hasher h{output, d, {}, integer_hash ()};
  if (!h.stubs)
    return ctf_set_errno (output, ENOMEM);
  // Every type gets its turn as a top-level type, even one already reached through a reference.
  // This is where named structures get their full hash, since references to them stop at the stub.
  for (uint32_t i = 0; i < ninputs; i++)
    {
      ctf_dictionary_t *fp = inputs[i];
      for (unsigned long idx = 1; idx <= fp->ctf_typemax; idx++)
        {
          ctf_id_t id = ctf_index_to_type (fp, idx);
          ctf_type_view_t tv;
          ctf_dictionary_t *lfp = fp;
          // An index whose addition failed has no record: it is no type.
          if (!ctf_type_view (&lfp, id, &tv))
            continue;
          if (!h.hash_type (i, id))
            {
              ctf_hash_destroy (h.stubs);
              ctf_record_diagnostic (output, 0, ctf_last_error (output), "iteration failure computing type hashes");
              return -1;
            }
        }
    }
  ctf_hash_destroy (h.stubs);

  // Needs the complete name counts, so it has to wait until every input is hashed.
  if (detect_ambiguity (output, d) < 0)
    return -1;
  if ((d->link_flags & CTF_LINK_SHARE_ONLY_DUPLICATED) && conflictify_unshared (output, d) < 0)
    return -1;
  return 0;
}

namespace
{
// Writes the hashed types into their outputs. visit brings out each hash after the hashes it
// depends on, emit_type adds one type to the right target, and id_to_target translates the
// references through the emission tables filled so far. Structures and unions go out without
// members, and emit_members fills them in when every type has an id.
struct emitter
{
  ctf_dictionary_t *output;
  ctf_dedup_state_t *d;
  ctf_dictionary_t **inputs;
  uint32_t ninputs;
  // May be null. Otherwise entry i is the input number of input i's parent, and a value of ninputs
  // or more means that it has none among the inputs.
  const uint32_t *parents;
  bool cu_mapped;
  // Hashes already taken up by visit. Created and destroyed by ctf_dedup_emit, not by this struct.
  ctf_set_t *visited;

  // Returns false in all cases, so a caller can report and leave in one statement. With ERR of 0
  // it takes the target's error, and only if the output has none yet, so an earlier cause is not
  // overwritten.
  bool
  fail (ctf_dictionary_t *target, int err)
  {
    if (ctf_last_error (output) == 0 || err != 0)
      ctf_set_errno (output, err ? err : ctf_last_error (target));
    return false;
  }

  // Has to run for a dictionary before anything is emitted to it or looked up in it. The emission
  // table doubles as the sign that this was done, so the dictionary enters targets once.
  bool
  ensure_tables (ctf_dictionary_t *target)
  {
    if (target->ctf_dedup_emission)
      return true;
    target->ctf_dedup_emission = integer_hash ();
    target->ctf_dedup_synthetic_fwds = integer_hash ();
    if (!target->ctf_dedup_emission || !target->ctf_dedup_synthetic_fwds)
      {
        drop_emission_tables (target);
        ctf_record_diagnostic (output, 0, ENOMEM, "out of memory creating emission-tracking hashes");
        return fail (target, ENOMEM);
      }
    d->targets.push_back (target);
    return true;
  }

  // The per-unit output of input INPUT, made on first need.
  ctf_dictionary_t *
  cu_output (uint32_t input)
  {
    ctf_dictionary_t *in = inputs[input];
    // An input keeps one per-unit output for the whole link, so all its conflicted types land
    // together.
    if (in->ctf_link_in_cu_output)
      return in->ctf_link_in_cu_output;
    const char *cuname = ctf_get_cuname (in);
    if (!cuname)
      cuname = "unnamed-CU";
    int err = 0;
    ctf_dictionary_t *cu = ctf_new_dict (&err);
    if (!cu)
      {
        ctf_record_diagnostic (output, 0, err, "cannot create per-CU CTF archive for CU %s", cuname);
        fail (output, err);
        return nullptr;
      }
    ctf_dict_set_flag (cu, CTF_STRICT_NO_DUP_ENUMERATORS, 1);
    cu->ctf_dmodel = output->ctf_dmodel;
    // The new dictionary is a child of the shared output. Its types can then cite shared types by
    // id, and id_to_target checks for this parent before it looks there.
    if (ctf_attach_parent_unref (cu, output) < 0 || ctf_set_cuname (cu, cuname) < 0
        || ctf_set_parent_dict_name (cu, ".ctf") < 0)
      {
        err = ctf_last_error (cu);
        ctf_dict_close (cu);
        ctf_record_diagnostic (output, 0, err, "cannot create per-CU CTF archive for CU %s", cuname);
        fail (output, err);
        return nullptr;
      }
    cu->ctf_link_in_out = output;
    in->ctf_link_in_cu_output = cu;
    // Listed until the emission succeeds, so that a failed run can still find and close it.
    d->made.push_back (cu);
    return cu;
  }

  const char *
  hash_of (dedup_gid gid)
  {
    return cached_hash (d, gid);
  }

  // The GID of TYPE as input INPUT refers to it: references of a child
  // into its parent's range belong to the parent's input.
  dedup_gid
  ref_gid (uint32_t input, ctf_id_t type)
  {
    ctf_dictionary_t *fp = inputs[input];
    // Prefers the parent numbers the caller gave, and otherwise finds the parent through
    // input_nums. Both callers deal with type 0 beforehand, as it would pass for a parent id here.
    if ((fp->ctf_flags & LCTF_CHILD) && type <= fp->ctf_parmax && parents && parents[input] < ninputs)
      return make_gid (parents[input], type);
    return make_gid (owning_input (d, input, type), type);
  }

  // The id of input type TYPE (of input INPUT) in TARGET.
  ctf_id_t
  id_to_target (ctf_dictionary_t *target, uint32_t input, ctf_id_t type)
  {
    if (type == CTF_ERR)
      return CTF_ERR;
    // Type 0 maps to itself. It is a valid result, distinct from CTF_ERR, so callers must test for
    // CTF_ERR and not for zero.
    if (type == 0)
      {
        ctf_dprintf ("%i/%lx: unimplemented type\n", (int) input, type);
        return 0;
      }
    ctf_dprintf ("Mapping %i/%lx to target %p (%s)\n", (int) input, type, (void *) target,
                 ctf_link_input_name (target));
    dedup_gid gid = ref_gid (input, type);
    if (!ctf_assert (output, gid_input (gid) < ninputs))
      return CTF_ERR;
    const char *hval = hash_of (gid);
    if (!ctf_assert (output, hval && target->ctf_dedup_emission))
      return CTF_ERR;
    // A shared type can get here by pointing at a structure whose definition is conflicted, since
    // the pointer was hashed over the stub. The definition lives in per-unit outputs that the
    // shared one cannot cite, so the reference goes to a forward of the same name.
    if (!(target->ctf_flags & LCTF_CHILD) && hash_is_conflicted (d, hval))
      {
        ctf_dictionary_t *fp = inputs[gid_input (gid)];
        ctf_type_view_t tv;
        if (ctf_type_view (&fp, gid_type (gid), &tv) && is_tagged_aggregate (tv) && view_name (tv)[0] != '\0')
          {
            ctf_dprintf ("Using synthetic forward for conflicted struct/union with hval %s\n", hval);
            const char *decorated = decorate (d, naming_kind (tv), view_name (tv));
            if (!decorated)
              return fail (target, ENOMEM), CTF_ERR;
            // One forward per decorated name is enough. Two conflicting definitions of struct foo
            // share the "s foo" entry, and so do all pointers to either of them.
            if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (target->ctf_dedup_synthetic_fwds, decorated))
              return id;
            ctf_id_t id = ctf_add_forward (target, CTF_ADD_ROOT, view_name (tv), naming_kind (tv));
            if (id == CTF_ERR
                || ctf_hash_insert (target->ctf_dedup_synthetic_fwds, const_cast<char *> (decorated),
                                    as_key (id))
                     < 0)
              {
                ctf_record_diagnostic (output, 0, ctf_last_error (target),
                                       "cannot add synthetic forward for type %i/%lx", (int) gid_input (gid),
                                       gid_type (gid));
                return fail (target, 0), CTF_ERR;
              }
            ctf_dprintf ("Cross-TU conflicted struct: passing back forward, %lx\n", id);
            return id;
          }
      }
    ctf_dprintf ("Looking up %i/%lx, hash %s, in target\n", (int) input, type, hval);
    // The usual case: visit emitted the referenced type before the one that cites it, so its id is
    // in the table.
    if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (target->ctf_dedup_emission, hval))
      return id;
    if (target->ctf_parent == output && output->ctf_dedup_emission)
      {
        ctf_dprintf ("Checking shared parent for target\n");
        ctf_dictionary_t *fp = inputs[gid_input (gid)];
        ctf_type_view_t tv;
        // For a per-unit target the definition was not found in its own table. A synthetic forward
        // of that name in the shared output is taken before the shared emission table is tried.
        if (ctf_type_view (&fp, gid_type (gid), &tv) && is_tagged_aggregate (tv) && view_name (tv)[0] != '\0')
          if (const char *decorated = decorate (d, naming_kind (tv), view_name (tv)))
            if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (output->ctf_dedup_synthetic_fwds, decorated))
              return id;
        if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (output->ctf_dedup_emission, hval))
          return id;
      }
    // The negated string literal is false, so this assertion fails whenever it is reached. A
    // reference that was not emitted before its citer is a break of the order visit keeps.
    ctf_assert (output, !"target_id");
    return CTF_ERR;
  }

  // Emits the type of GID, whose references are all emitted already.
  bool
  emit_type (dedup_gid gid, const char *hval)
  {
    uint32_t input = gid_input (gid);
    ctf_dictionary_t *in = inputs[input];
    ctf_id_t type = gid_type (gid);
    bool conflicted = hash_is_conflicted (d, hval);
    ctf_dprintf ("%i: Emitting type with hash %s from %s: determining target\n", 0, hval, ctf_link_input_name (in));
    ctf_dictionary_t *target = output;
    uint32_t target_num = shared_target;
    // In a CU-mapped run a conflicted type stays in the single output and is made non-root further
    // down, which keeps its name from clashing with the winner's.
    if (conflicted && !cu_mapped)
      {
        ctf_dprintf ("%i: Type %s in %i/%lx is conflicted: inserting into per-CU target.\n", 0, hval, (int) input,
                     type);
        if (!(target = cu_output (input)))
          return false;
        target_num = input;
      }
    if (!ensure_tables (target))
      return false;
    // Two types of one input with one hash are one type.
    if (ctf_hash_lookup (target->ctf_dedup_emission, hval))
      return true;

    ctf_dictionary_t *lfp = in;
    ctf_type_view_t tv;
    if (!ctf_type_view (&lfp, type, &tv))
      {
        ctf_record_diagnostic (output, 0, ctf_last_error (in), "%s: lookup failure for type %lx",
                               ctf_link_input_name (in), type);
        return fail (in, ctf_last_error (in));
      }
    const char *name = view_name (tv);
    const char *cname = name[0] ? name : nullptr;
    int root = tv.root ? CTF_ADD_ROOT : CTF_ADD_NONROOT;
    // The input's own root flag counts first; this case and the name check below can only turn a
    // type into a non-root one.
    if (conflicted && cu_mapped)
      root = CTF_ADD_NONROOT;
    // A type of the same kind and name is already visible in the target, so this one is added
    // hidden. Forwards skip the test.
    if (cname && tv.kind != CTF_K_FORWARD)
      {
        ctf_id_t there = ctf_lookup_by_rawname (target, tv.kind, cname);
        if (there && ctf_raw_kind_of_type (target, there) == (int) tv.kind)
          root = CTF_ADD_NONROOT;
      }
    ctf_dprintf ("%i: Emitting type with hash %s (%s), into target %i/%p\n", 0, hval, name, (int) target_num,
                 (void *) target);

    const char *label = "";
    // Set when reading the input type failed, as opposed to adding the output type. The code after
    // the switch uses it to pick the dictionary whose error is reported.
    bool get_failed = false;
    auto tx = [&] (ctf_id_t t) { return id_to_target (target, input, t); };
    ctf_id_t id = CTF_ERR;
    switch (tv.kind)
      {
      case CTF_K_UNKNOWN:
        label = "unknown type";
        id = ctf_add_unknown (target, root, cname);
        break;
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
        {
          label = "float/int";
          ctf_encoding_info_t e;
          if (ctf_describe_encoding (in, type, &e) < 0)
            {
              get_failed = true;
              break;
            }
          id = tv.kind == CTF_K_INTEGER ? ctf_add_integer (target, root, cname, &e)
                                        : ctf_add_float (target, root, cname, &e);
          break;
        }
      case CTF_K_POINTER:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        {
          label = "pointer or cvr-qual";
          ctf_id_t ref = tx (tv.type);
          // id_to_target has recorded the error already, so these paths return at once and skip
          // the general message after the switch.
          if (ref == CTF_ERR)
            return false;
          id = tv.kind == CTF_K_POINTER    ? ctf_add_pointer (target, root, ref)
               : tv.kind == CTF_K_VOLATILE ? ctf_add_volatile (target, root, ref)
               : tv.kind == CTF_K_CONST    ? ctf_add_const (target, root, ref)
                                           : ctf_add_restrict (target, root, ref);
          break;
        }
      case CTF_K_TYPEDEF:
        {
          label = "typedef";
          ctf_id_t ref = tx (tv.type);
          if (ref == CTF_ERR)
            return false;
          id = ctf_add_typedef (target, root, cname, ref);
          break;
        }
      case CTF_K_SLICE:
        {
          label = "slice";
          ctf_encoding_info_t e;
          ctf_slice_t s;
          if (tv.vbytes < sizeof s)
            {
              ctf_set_errno (in, CTF_ERR_CORRUPT);
              get_failed = true;
              break;
            }
          memcpy (&s, tv.vdata, sizeof s);
          if (ctf_describe_encoding (in, type, &e) < 0)
            {
              get_failed = true;
              break;
            }
          ctf_id_t ref = tx (s.cts_type);
          if (ref == CTF_ERR)
            return false;
          id = ctf_add_slice (target, root, ref, &e);
          break;
        }
      case CTF_K_FORWARD:
        label = "forward";
        id = ctf_add_forward (target, root, cname, tv.type);
        break;
      case CTF_K_ARRAY:
        {
          label = "array info";
          ctf_array_info_t ar;
          if (ctf_array_describe (in, type, &ar) < 0)
            {
              get_failed = true;
              break;
            }
          ar.contents = tx (ar.contents);
          // A failure on the contents is carried over to the index, so the single test below
          // covers both and no second lookup is made after an error.
          ar.index = ar.contents == CTF_ERR ? CTF_ERR : tx (ar.index);
          if (ar.index == CTF_ERR)
            return false;
          id = ctf_add_array (target, root, &ar);
          break;
        }
      case CTF_K_FUNCTION:
        {
          label = "function";
          ctf_function_info_t fi;
          if (ctf_function_describe (in, type, &fi) < 0)
            {
              get_failed = true;
              break;
            }
          std::vector<ctf_id_t> args (fi.argc);
          if (fi.argc && ctf_function_arguments (in, type, fi.argc, args.data ()) < 0)
            {
              label = "function args";
              get_failed = true;
              break;
            }
          fi.return_type = tx (fi.return_type);
          if (fi.return_type == CTF_ERR)
            return false;
          // The ids are translated in place, turning the input's argument list into the target's
          // before the function is added.
          for (ctf_id_t &a : args)
            if ((a = tx (a)) == CTF_ERR)
              return false;
          id = ctf_add_function (target, root, &fi, args.data ());
          break;
        }
      case CTF_K_ENUM:
        {
          label = "enum";
          id = ctf_add_enum (target, root, cname);
          if (id == CTF_ERR)
            break;
          for (uint32_t i = 0; i < tv.vlen && (size_t) (i + 1) * 8 <= tv.vbytes; i++)
            {
              const char *en = ctf_str_resolve_raw (tv.fp, ctf_get32 (tv.vdata + 8 * (size_t) i));
              auto val = (int) ctf_get32 (tv.vdata + 8 * (size_t) i + 4);
              if (ctf_add_enumerator (target, id, en ? en : "", val) < 0)
                {
                  ctf_record_diagnostic (output, 0, ctf_last_error (target),
                                         "%s (%i): cannot add enumeration value %s from input type %lx",
                                         ctf_link_input_name (in), (int) input, en ? en : "", type);
                  return fail (target, ctf_last_error (target));
                }
            }
          break;
        }
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        {
          label = "structure/union";
          // The size is given up front because the members come later. They may refer to types
          // that have no id yet, and a pointer member can lead back to this very structure.
          id = tv.kind == CTF_K_STRUCT ? ctf_add_struct_with_size (target, root, cname, tv.size)
                                       : ctf_add_union_with_size (target, root, cname, tv.size);
          if (id == CTF_ERR)
            break;
          ctf_dprintf ("%i: Noting need to emit members of %p -> %p\n", 0, as_key (gid), as_key (id));
          // Keyed by GID, with the target in the upper half and the new id in the lower. Id 7 in
          // the per-unit output of input 1 is stored as 0x100000007, and the same id in the shared
          // output as 0xffffffff00000007.
          if (ctf_hash_insert (d->struct_members, as_key (gid), as_key ((uint64_t) target_num << 32 | (uint32_t) id))
              < 0)
            return fail (target, ENOMEM);
          break;
        }
      default:
        ctf_record_diagnostic (output, 0, CTF_ERR_CORRUPT, "%s: unknown type kind for input type %lx",
                               ctf_link_input_name (in), type);
        return fail (in, CTF_ERR_CORRUPT);
      }
    if (get_failed)
      {
        ctf_record_diagnostic (output, 0, ctf_last_error (in),
                               "%s (%i): while emitting deduplicated %s, error getting input type %lx",
                               ctf_link_input_name (in), (int) input, label, type);
        return fail (in, ctf_last_error (in));
      }
    if (id == CTF_ERR)
      {
        ctf_record_diagnostic (output, 0, ctf_last_error (target),
                               "%s (%i): while emitting deduplicated %s, error emitting target type from input type %lx",
                               ctf_link_input_name (in), (int) input, label, type);
        return fail (target, ctf_last_error (target));
      }
    // Entered only after the type was added in full. From now on id_to_target can resolve the
    // hash, and another type of this input with the same hash is skipped.
    if (ctf_hash_insert (target->ctf_dedup_emission, const_cast<char *> (hval), as_key (id)) < 0)
      {
        ctf_record_diagnostic (output, 0, ENOMEM, "out of memory tracking deduplicated global type IDs");
        return fail (target, ENOMEM);
      }
    ctf_dprintf ("%i: Inserted %s, %i/%lx -> %lx into emission hash for target %p (%s)\n", 0, hval, (int) input,
                 type, id, (void *) target, ctf_link_input_name (target));
    return true;
  }

  // The types a GID's type must have emitted before it.
  bool
  walk_refs (dedup_gid gid, std::vector<dedup_gid> &out)
  {
    ctf_dictionary_t *in = inputs[gid_input (gid)];
    ctf_dictionary_t *lfp = in;
    ctf_type_view_t tv;
    if (!ctf_type_view (&lfp, gid_type (gid), &tv))
      return fail (in, ctf_last_error (in));
    std::vector<ctf_id_t> refs;
    const char *reason = nullptr;
    switch (tv.kind)
      {
      // Structures and unions report no dependencies, though their members have some. Cycles of C
      // types pass through them, so this is what makes the walk end. The member types are not
      // lost, because ctf_dedup_emit visits every hash in its own right.
      case CTF_K_STRUCT:
      case CTF_K_UNION:
      case CTF_K_ENUM:
      case CTF_K_FORWARD:
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
      case CTF_K_UNKNOWN:
        return true;
      default:
        if (!referenced_types (in, tv, refs, &reason))
          {
            const char *why = tv.kind == CTF_K_ARRAY      ? "error during array info lookup"
                              : tv.kind == CTF_K_FUNCTION ? "error during func type info lookup"
                                                          : "CTF dict corruption: unknown type kind";
            ctf_record_diagnostic (output, 0, ctf_last_error (in), "%s in input file %s at type ID %lx", why,
                                   ctf_link_input_name (in), gid_type (gid));
            return fail (in, ctf_last_error (in) ? ctf_last_error (in) : CTF_ERR_CORRUPT);
          }
      }
    for (ctf_id_t r : refs)
      {
        if (r == 0)
          {
            ctf_dprintf ("Walking: unimplemented type\n");
            continue;
          }
        // Names the type by the input that owns it, so the hash lookup in visit finds the slot
        // that hashing filled.
        out.push_back (ref_gid (gid_input (gid), r));
      }
    return true;
  }

  // Visits HVAL: the first visit walks one of its GIDs, or every GID of a
  // conflicted hash; each walk emits what the type refers to, then the type.
  bool
  visit (const char *start)
  {
    // One entry of the work stack, in one of three states. With is_walk false it asks for a visit
    // of hval. With is_walk true it stands for one GID: not expanded means its references are
    // still to be pushed, expanded means they are done and the type can be emitted.
    struct item
    {
      bool is_walk;
      bool expanded;
      dedup_gid gid;
      const char *hval;
    };
    std::vector<item> work{{false, false, 0, start}};
    while (!work.empty ())
      {
        // Taken by value, since the pushes below may move the vector's storage.
        item it = work.back ();
        work.pop_back ();
        if (!it.is_walk)
          {
            if (ctf_set_exists (visited, it.hval, nullptr))
              continue;
            // Marked on entry, not on completion. A second citer that comes across the hash goes
            // straight on, and the stack order has already seen to it that the first visit is
            // finished by then.
            if (ctf_set_insert (visited, it.hval) < 0)
              {
                ctf_record_diagnostic (output, 0, ENOMEM, "out of memory tracking already-visited types");
                return fail (output, ENOMEM);
              }
            auto *gids = static_cast<gid_list *> (ctf_hash_lookup (d->output_mapping, it.hval));
            if (!gids)
              {
                ctf_record_diagnostic (output, 0, CTF_ERR_INTERNAL, "looked up type kind by nonexistent hash %s",
                                       it.hval);
                return fail (output, CTF_ERR_INTERNAL);
              }
            std::vector<dedup_gid> walks;
            if (gids->empty ())
              continue;
            // An unconflicted hash is emitted once, from its first GID, as all its types are
            // equal. A conflicted one is needed in the per-unit output of every input that has it.
            if (!hash_is_conflicted (d, it.hval))
              walks.push_back (gids->front ());
            else
              {
                // The list may hold a GID more than once, so it is sorted and made unique. Sorting
                // also fixes the order of emission as input number, then type id.
                walks = *gids;
                std::sort (walks.begin (), walks.end ());
                walks.erase (std::unique (walks.begin (), walks.end ()), walks.end ());
              }
            // Pushed in reverse, because the last entry pushed is the first one popped.
            for (auto w = walks.rbegin (); w != walks.rend (); ++w)
              work.push_back ({true, false, *w, it.hval});
            continue;
          }
        if (it.expanded)
          {
            if (!emit_type (it.gid, it.hval))
              return false;
            continue;
          }
        ctf_dprintf ("%lu: Starting walk over type %s, %i/%lx (%p), from %s, kind %i\n", 0UL, it.hval,
                     (int) gid_input (it.gid), gid_type (it.gid), as_key (it.gid),
                     ctf_link_input_name (inputs[gid_input (it.gid)]),
                     ctf_raw_kind_of_type (inputs[gid_input (it.gid)], gid_type (it.gid)));
        std::vector<dedup_gid> refs;
        if (!walk_refs (it.gid, refs))
          return false;
        // The type goes on the stack beneath its references and so comes up again after all of
        // them are emitted. For a pointer to a typedef of int, the order of emission is int,
        // typedef, pointer.
        work.push_back ({true, true, it.gid, it.hval});
        for (auto r = refs.rbegin (); r != refs.rend (); ++r)
          {
            ctf_dprintf ("Looking up ID %i/%lx in type hashes\n", (int) gid_input (*r), gid_type (*r));
            // Uses the real hash from the cache, not the stub. A pointer to struct foo thus has
            // the structure itself emitted, and if the structure is conflicted, the per-unit
            // copies as well.
            const char *rh = gid_input (*r) < ninputs ? hash_of (*r) : nullptr;
            if (!ctf_assert (output, rh))
              return false;
            ctf_dprintf ("ID %i/%lx has hash %s\n", (int) gid_input (*r), gid_type (*r), rh);
            work.push_back ({false, false, 0, rh});
          }
      }
    return true;
  }

  // Runs after every visit is done, when all member types have their ids. It turns each
  // struct_members entry back into a source type and a target structure and adds the members in
  // their original order.
  bool
  emit_members ()
  {
    ctf_dprintf ("Populating struct members.\n");
    ctf_iterator_t *it = nullptr;
    void *k, *v;
    int err;
    while ((err = ctf_hash_next (d->struct_members, &it, &k, &v)) == 0)
      {
        auto gid = (dedup_gid) (uintptr_t) k;
        auto packed = (uint64_t) (uintptr_t) v;
        // Undoes the packing done in emit_type. The upper half picks the shared output or the
        // per-unit output of that input; the lower half is the id of the empty structure there.
        uint32_t tnum = (uint32_t) (packed >> 32);
        ctf_id_t dst = (uint32_t) packed;
        ctf_dictionary_t *target = tnum == shared_target ? output
                                   : tnum < ninputs     ? inputs[tnum]->ctf_link_in_cu_output
                                                        : nullptr;
        if (!ctf_assert (output, target))
          {
            ctf_iterator_free (it);
            return false;
          }
        uint32_t input = gid_input (gid);
        ctf_dictionary_t *in = inputs[input];
        ctf_dictionary_t *lfp = in;
        ctf_type_view_t tv;
        bool ok = ctf_type_view (&lfp, gid_type (gid), &tv);
        for (uint32_t i = 0; ok && i < tv.vlen; i++)
          {
            ctf_lmember_t m;
            if (!(ok = ctf_member_at (tv, i, &m)))
              break;
            // The lookup is made for the target that holds the structure, so a shared structure
            // with a member whose tagged type is conflicted gets the synthetic forward, while a
            // per-unit one gets its own definition.
            ctf_id_t mt = id_to_target (target, input, m.ctlm_type);
            const char *mname = ctf_str_resolve_raw (tv.fp, m.ctlm_name);
            // An unnamed member is passed as null, not as an empty string.
            ok = mt != CTF_ERR
                 && ctf_add_member_offset (target, dst, mname && mname[0] ? mname : nullptr, mt,
                                           (uint64_t) m.ctlm_offsethi << 32 | m.ctlm_offsetlo)
                      == 0;
          }
        if (!ok)
          {
            ctf_iterator_free (it);
            int e = ctf_last_error (target) ? ctf_last_error (target) : ctf_last_error (output);
            ctf_record_diagnostic (output, 0, e, "%s (%i): error emitting members for structure type %lx",
                                   ctf_link_input_name (in), (int) input, gid_type (gid));
            return fail (target, e);
          }
      }
    if (err != CTF_ERR_ITER_END)
      {
        ctf_record_diagnostic (output, 0, err, "iteration failure emitting structure members");
        return fail (output, err);
      }
    return true;
  }
};

bool
child_input (ctf_dictionary_t *fp)
{
  return (fp->ctf_flags & LCTF_CHILD) != 0;
}
}

// Second step, after a successful ctf_dedup with the same inputs in the same order. It returns a
// calloc'd array of noutputs dictionaries, the shared output first and then the per-unit ones in
// input order, or null with the error on the output. The emission tables stay in place for
// ctf_dedup_type_mapping until ctf_dedup_fini.
ctf_dictionary_t **
ctf_dedup_emit (ctf_dictionary_t *output, ctf_dictionary_t **inputs, uint32_t ninputs, const uint32_t *parents,
                uint32_t *noutputs, int cu_mapped)
{
  ctf_dedup_state_t *d = output->ctf_dedup;
  if (!d)
    return ctf_set_errno (output, CTF_ERR_INTERNAL), nullptr;
  // GIDs carry positions in the input array, so a different array would make them name the wrong
  // dictionaries.
  if (ninputs != d->ninputs || !std::equal (inputs, inputs + ninputs, d->inputs))
    return ctf_set_errno (output, CTF_ERR_INTERNAL), nullptr;
  ctf_dprintf ("Triggering emission.\n");

  // Hashes in the order of their first GIDs: parents' types first.
  std::vector<std::pair<const char *, dedup_gid>> order;
  ctf_iterator_t *it = nullptr;
  void *k, *v;
  int err;
  while ((err = ctf_hash_next (d->first_gid, &it, &k, &v)) == 0)
    {
      auto gid = (dedup_gid) (uintptr_t) v;
      if (!ctf_assert (output, gid_input (gid) < ninputs))
        {
          ctf_iterator_free (it);
          return nullptr;
        }
      // The pairs are copied out and sorted because the order of a hash table walk must not decide
      // the ids in the output.
      order.emplace_back (static_cast<const char *> (k), gid);
    }
  if (err != CTF_ERR_ITER_END)
    {
      ctf_record_diagnostic (output, 0, err, "cannot recurse over output mapping");
      return ctf_set_errno (output, err), nullptr;
    }
  // Parents and standalone inputs come before children, and within each group the lower GID comes
  // first. The same inputs thus give the same sequence of types.
  std::sort (order.begin (), order.end (), [&] (const auto &a, const auto &b) {
    bool ca = child_input (inputs[gid_input (a.second)]), cb = child_input (inputs[gid_input (b.second)]);
    if (ca != cb)
      return !ca;
    return a.second < b.second;
  });
  // Two hashes cannot have the same first type. Equal GIDs would be neighbours after the sort, so
  // comparing adjacent entries is enough.
  for (size_t i = 1; i < order.size (); i++)
    if (!ctf_assert (output, order[i - 1].second != order[i].second))
      return nullptr;

  emitter e{output, d, inputs, ninputs, parents, cu_mapped != 0, integer_set ()};
  if (!e.visited)
    {
      ctf_record_diagnostic (output, 0, ENOMEM, "out of memory tracking already-visited types");
      return ctf_set_errno (output, ENOMEM), nullptr;
    }
  // The shared output gets its tables even if every type turns out to be conflicted, since lookups
  // from per-unit targets fall back on it.
  if (!e.ensure_tables (output))
    {
      ctf_set_destroy (e.visited);
      return nullptr;
    }
  bool ok = true;
  // Most hashes were already emitted as a reference of an earlier one, and visit returns at once
  // for them. Going through the whole list makes sure that types nothing refers to get out as
  // well.
  for (auto &[hval, gid] : order)
    if (!(ok = e.visit (hval)))
      break;
  ctf_set_destroy (e.visited);
  if (!ok || !e.emit_members ())
    return nullptr;

  // Starts at 1 for the shared output. The count here and the filling loop below apply the same
  // test, so the array is filled exactly.
  uint32_t n = 1;
  for (uint32_t i = 0; i < ninputs; i++)
    if (inputs[i]->ctf_link_in_cu_output)
      n++;
  // A CU-mapped link must not have made per-unit outputs; emit_type keeps conflicted types in the
  // shared one for that case.
  if (!ctf_assert (output, !cu_mapped || (cu_mapped && n == 1)))
    return nullptr;
  auto *outs = static_cast<ctf_dictionary_t **> (calloc (n, sizeof (ctf_dictionary_t *)));
  if (!outs)
    {
      ctf_record_diagnostic (output, 0, ENOMEM, "out of memory allocating link outputs array");
      return ctf_set_errno (output, ENOMEM), nullptr;
    }
  outs[0] = output;
  // The array holds a reference of its own, so the caller closes outs[0] as it does the others
  // without losing the dictionary it passed in.
  ctf_dict_add_ref (output);
  // The inputs keep pointing at their outputs, for the variables and
  // symbols linked after emission; the caller owns them now.
  uint32_t j = 1;
  for (uint32_t i = 0; i < ninputs; i++)
    if (inputs[i]->ctf_link_in_cu_output)
      outs[j++] = inputs[i]->ctf_link_in_cu_output;
  // Ownership passes to the caller here, at a point where nothing can fail any more. Had the list
  // been kept, ctf_dedup_fini would close the dictionaries it has just handed out.
  d->made.clear ();
  *noutputs = n;
  return outs;
}

// Translates a type of an input to its id as seen from FP, which may be the shared output or one
// of its per-unit children. It works between ctf_dedup_emit and ctf_dedup_fini. The result is 0
// when the type exists but was emitted neither in FP nor in its parent, and CTF_ERR for an unknown
// input or an unhashed type.
ctf_id_t
ctf_dedup_type_mapping (ctf_dictionary_t *fp, ctf_dictionary_t *input, ctf_id_t type)
{
  ctf_dedup_state_t *d = fp->ctf_dedup;
  ctf_dictionary_t *owner = fp;
  // A per-unit output has no state of its own and uses that of the shared output it is a child of.
  if (!d && fp->ctf_parent)
    {
      d = fp->ctf_parent->ctf_dedup;
      owner = fp->ctf_parent;
    }
  if (!d)
    {
      ctf_record_diagnostic (fp, 0, CTF_ERR_INTERNAL,
                             "dict %p passed to ctf_dedup_type_mapping is not a deduplicated output", (void *) fp);
      return ctf_set_typed_errno (fp, CTF_ERR_INTERNAL);
    }
  // The hash of a parent's type is kept under the parent's number, so the input is swapped before
  // the number is looked up.
  if ((input->ctf_flags & LCTF_CHILD) && type != 0 && type <= input->ctf_parmax && input->ctf_parent)
    input = input->ctf_parent;
  long num = input_number (d, input);
  if (!ctf_assert (fp, num >= 0))
    return CTF_ERR;
  (void) owner;
  const char *hval = cached_hash (d, make_gid ((uint32_t) num, type));
  if (!ctf_assert (fp, hval != nullptr))
    return CTF_ERR;
  // The dictionary's own types come first, then those of its parent, whose ids a child can cite as
  // they are.
  if (fp->ctf_dedup_emission)
    if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (fp->ctf_dedup_emission, hval))
      return id;
  if (fp->ctf_parent && fp->ctf_parent->ctf_dedup_emission)
    if (auto id = (ctf_id_t) (uintptr_t) ctf_hash_lookup (fp->ctf_parent->ctf_dedup_emission, hval))
      return id;
  return 0;
}

// Ends a deduplication, whether it succeeded or not. Afterwards the type mapping no longer works,
// but the outputs and their types remain. OUTPUTS may be null, as after a failed emission.
void
ctf_dedup_fini (ctf_dictionary_t *output, ctf_dictionary_t **outputs, uint32_t noutputs)
{
  ctf_dedup_state_t *d = output->ctf_dedup;
  for (uint32_t i = 0; outputs && i < noutputs; i++)
    if (outputs[i])
      drop_emission_tables (outputs[i]);
  if (!d)
    return;
  // Covers targets that are missing from the caller's array. Tables dropped in the loop above are
  // null by now.
  for (ctf_dictionary_t *t : d->targets)
    drop_emission_tables (t);
  // Per-unit outputs of a failed emission, which no caller took over.
  for (ctf_dictionary_t *cu : d->made)
    {
      // The inputs must forget the dictionary before it is closed, or a later link step would
      // follow a dangling pointer.
      for (uint32_t i = 0; d->inputs && i < d->ninputs; i++)
        if (d->inputs[i]->ctf_link_in_cu_output == cu)
          d->inputs[i]->ctf_link_in_cu_output = nullptr;
      ctf_dict_close (cu);
    }
  free_state (d);
  output->ctf_dedup = nullptr;
}

// Frees what a dictionary holds of a deduplication when it closes.
void
ctf_dedup_release (ctf_dictionary_t *fp)
{
  // The other targets' tables go when those dictionaries close; per-unit
  // outputs of an emission nobody finished go now.
  if (fp->ctf_dedup)
    {
      // Closed before the state is freed, because the list of them is part of the state.
      for (ctf_dictionary_t *cu : fp->ctf_dedup->made)
        ctf_dict_close (cu);
      free_state (fp->ctf_dedup);
      fp->ctf_dedup = nullptr;
    }
  drop_emission_tables (fp);
  // Freed last, after the state whose tables hold addresses of its strings. Only the table this
  // dictionary created is destroyed; ctf_dedup_atoms is merely cleared.
  ctf_set_destroy (fp->ctf_dedup_atoms_owned);
  fp->ctf_dedup_atoms_owned = nullptr;
  fp->ctf_dedup_atoms = nullptr;
}
