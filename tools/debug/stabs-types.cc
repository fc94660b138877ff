// Stab type texts: type numbers and the slots that remember what each
// number stands for, the XCOFF built-in types, forward references to tags,
// and every type descriptor but struct and union bodies.
//
// A type number is (file, index): file 0 is the unit's main file, each
// N_BINCL or N_EXCL adds one. A number used before its definition gives an
// indirect type that sees the definition through its slot later.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stabs-internal.h"

namespace
{
// The '-' is for the XCOFF built-in types, whose numbers are negative. The answer also settles
// whether '@' begins an attribute or an offset type.
bool
stabs_starts_type_number (char c)
{
  return (c >= '0' && c <= '9') || c == '(' || c == '-';
}

// Counts the nesting of stabs_parse_type calls; a string nested deeper than
// the bound is refused rather than allowed to exhaust the stack.
struct stabs_depth_guard
{
  // Counting in the constructor and destructor keeps the depth right on every return of
  // stabs_parse_type, of which there are many.
  stabs_reader *reader;
  explicit stabs_depth_guard (stabs_reader *r) : reader (r) { reader->type_depth++; }
  ~stabs_depth_guard () { reader->type_depth--; }
  bool too_deep () const { return reader->type_depth > STABS_MAX_TYPE_DEPTH; }
};

// The slot of NUMBER, made when missing; null when its file number is out
// of range (after the message).
debug_type **
stabs_find_slot (debug_handle *handle, stabs_reader *reader, stabs_type_number number)
{
  // The sign is tested first, because the cast would turn a negative file number into a large
  // positive one.
  if (number.file < 0 || (unsigned) number.file >= reader->files)
    {
      fprintf (stderr, "Type file number %d out of range\n", number.file);
      return nullptr;
    }
  // Rounded down, also for negative indexes.
  constexpr int64_t slots = STABS_TYPE_BLOCK_SLOTS;
  int64_t index = number.index;
  // The first index of the block that holds INDEX. With blocks of 16, say, index 35 has base 32
  // and slot 3, and index -1 has base -16 and slot 15. The 64-bit type keeps the negation from
  // overflowing.
  int base = (int) (index >= 0 ? index - index % slots : -((-index + slots - 1) / slots * slots));
  stabs_type_block **pp = &reader->file_types[number.file];
  // The blocks of a file are sorted by base. PP is the link that leads to the block, so a missing
  // one is put in at the right place without a special case for the head.
  while (*pp != nullptr && (*pp)->base_index < base)
    pp = &(*pp)->next;
  if (*pp == nullptr || (*pp)->base_index != base)
    {
      // Zeroed, since a null slot means "not defined yet". Indirect types keep the addresses of
      // slots, so a block must stay where it is once it has been made.
      auto *b = static_cast<stabs_type_block *> (debug_zalloc (handle, sizeof (stabs_type_block)));
      b->base_index = base;
      b->next = *pp;
      *pp = b;
    }
  return &(*pp)->slots[index - base];
}

// Replaces what the slot held. Indirect types made earlier for this number follow the slot and so
// get the new type.
bool
stabs_store_type (debug_handle *handle, stabs_reader *reader, stabs_type_number number, debug_type *type)
{
  debug_type **slot = stabs_find_slot (handle, reader, number);
  if (slot == nullptr)
    return false;
  *slot = type;
  return true;
}

// A built-in type as the format fixes it: SIZE in bytes, IS_UNSIGNED for integers alone.
struct stabs_xcoff_type_row
{
  const char *name;
  debug_type_kind kind;
  unsigned size;
  bool is_unsigned;
};

// The XCOFF built-in types, by -index - 1.
constexpr stabs_xcoff_type_row stabs_xcoff_types[STABS_XCOFF_TYPES] = {
  { "int", DEBUG_KIND_INT, 4, false },
  { "char", DEBUG_KIND_INT, 1, false },
  { "short", DEBUG_KIND_INT, 2, false },
  { "long", DEBUG_KIND_INT, 4, false },
  { "unsigned char", DEBUG_KIND_INT, 1, true },
  { "signed char", DEBUG_KIND_INT, 1, false },
  { "unsigned short", DEBUG_KIND_INT, 2, true },
  { "unsigned int", DEBUG_KIND_INT, 4, true },
  { "unsigned", DEBUG_KIND_INT, 4, true },
  { "unsigned long", DEBUG_KIND_INT, 4, true },
  { "void", DEBUG_KIND_VOID, 0, false },
  { "float", DEBUG_KIND_FLOAT, 4, false },
  { "double", DEBUG_KIND_FLOAT, 8, false },
  { "long double", DEBUG_KIND_FLOAT, 8, false },
  { "integer", DEBUG_KIND_INT, 4, false },
  { "boolean", DEBUG_KIND_BOOL, 4, false },
  { "short real", DEBUG_KIND_FLOAT, 4, false },
  { "real", DEBUG_KIND_FLOAT, 8, false },
  { "stringptr", DEBUG_KIND_ILLEGAL, 0, false },
  { "character", DEBUG_KIND_INT, 1, true },
  { "logical*1", DEBUG_KIND_BOOL, 1, false },
  { "logical*2", DEBUG_KIND_BOOL, 2, false },
  { "logical*4", DEBUG_KIND_BOOL, 4, false },
  { "logical", DEBUG_KIND_BOOL, 4, false },
  { "complex", DEBUG_KIND_COMPLEX, 8, false },
  { "double complex", DEBUG_KIND_COMPLEX, 16, false },
  { "integer*1", DEBUG_KIND_INT, 1, false },
  { "integer*2", DEBUG_KIND_INT, 2, false },
  { "integer*4", DEBUG_KIND_INT, 4, false },
  { "wchar", DEBUG_KIND_INT, 2, false },
  { "long long", DEBUG_KIND_INT, 8, false },
  { "unsigned long long", DEBUG_KIND_INT, 8, true },
  { "logical*8", DEBUG_KIND_BOOL, 8, false },
  { "integer*8", DEBUG_KIND_INT, 8, false },
};

// Makes each built-in type on first use and keeps it in the reader, so all references share it.
// INDEX must be negative: -1 is row 0, "int", and -11 is row 10, "void".
debug_type *
stabs_xcoff_builtin_type (debug_handle *handle, stabs_reader *reader, int index)
{
  // The cast keeps the comparison signed.
  if (index < -(int) STABS_XCOFF_TYPES)
    {
      fprintf (stderr, "Unrecognized XCOFF type %d\n", index);
      return nullptr;
    }
  unsigned i = (unsigned) (-index - 1);
  if (reader->xcoff_types[i] != nullptr)
    return reader->xcoff_types[i];
  const stabs_xcoff_type_row &row = stabs_xcoff_types[i];
  debug_type *type = nullptr;
  switch (row.kind)
    {
    case DEBUG_KIND_INT:
      type = debug_make_int_type (handle, row.size, row.is_unsigned);
      break;
    case DEBUG_KIND_VOID:
      type = debug_make_void_type (handle);
      break;
    case DEBUG_KIND_FLOAT:
      type = debug_make_float_type (handle, row.size);
      break;
    case DEBUG_KIND_BOOL:
      type = debug_make_bool_type (handle, row.size);
      break;
    case DEBUG_KIND_COMPLEX:
      type = debug_make_complex_type (handle, row.size);
      break;
    default:
      // "stringptr" has no type of the model.
      break;
    }
  // Named before it is kept, so later references get the named type.
  type = debug_name_type (handle, row.name, type);
  reader->xcoff_types[i] = type;
  return type;
}


bool
stabs_same_number (stabs_type_number a, stabs_type_number b)
{
  return a.file == b.file && a.index == b.index;
}

// Steps over C when it is next. Otherwise the cursor stays and ORIG, the text the caller started
// from, is reported. The terminator never matches an expected character, so the cursor cannot pass
// the end of the string here.
bool
stabs_expect (const char **pp, char c, const char *orig)
{
  if (**pp != c)
    {
      stabs_bad_stab (orig);
      return false;
    }
  ++*pp;
  return true;
}

bool
stabs_starts_with (const char *text, const char *prefix)
{
  return strncmp (text, prefix, strlen (prefix)) == 0;
}

// Reads index type ';' lower ';' upper ';'. Such a range often does not mean a subrange but
// describes a basic type by its bounds, so the bounds are tried against those patterns first and a
// true range type is what remains.
debug_type *
stabs_parse_range_type (debug_handle *handle, stabs_reader *reader, const char *type_name, const char **pp,
                        stabs_type_number defined, const char *end)
{
  const char *orig = *pp;
  if (*pp >= end)
    return nullptr;

  stabs_type_number rn;
  if (!stabs_parse_type_number (pp, &rn, end))
    return nullptr;
  // A range over the very number being defined has no other type beneath it; this is how basic
  // types are written, as in "1=r1;0;127;".
  bool self_subrange = stabs_same_number (rn, defined);
  debug_type *index_type = nullptr;
  // The index type is defined on the spot. The cursor goes back so that stabs_parse_type sees the
  // number again and stores the definition under it.
  if (**pp == '=')
    {
      *pp = orig;
      index_type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
      if (index_type == nullptr)
        return nullptr;
    }
  if (**pp == ';')
    ++*pp;

  bool ov2, ov3;
  // The texts are kept besides the values, because a bound that overflows is read as 0 and can
  // then be recognized only by its spelling.
  const char *s2 = *pp;
  uint64_t n2 = stabs_parse_number (pp, &ov2, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  const char *s3 = *pp;
  uint64_t n3 = stabs_parse_number (pp, &ov3, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;

  if (ov2 || ov3)
    {
      // Octal bounds of 64-bit types, written by compilers on hosts whose
      // long is narrower.
      if (index_type == nullptr && stabs_starts_with (s2, "01000000000000000000000;")
          && stabs_starts_with (s3, "0777777777777777777777;"))
        return debug_make_int_type (handle, 8, false);
      if (index_type == nullptr && !ov2 && n2 == 0 && stabs_starts_with (s3, "01777777777777777777777;"))
        return debug_make_int_type (handle, 8, true);
      // Not fatal: the bound that overflowed goes on as 0.
      stabs_warning ("numeric overflow", orig);
    }

  // The same bits seen as signed. The tests below use whichever view states the pattern.
  int64_t lower = (int64_t) n2, upper = (int64_t) n3;
  if (index_type == nullptr)
    {
      // The order of the tests from here on matters, since the patterns overlap. Lower and upper 0
      // is void; a positive lower with upper 0 is a size in bytes, for a complex type when the
      // range is over itself and a float otherwise. "2=r1;8;0;" is an 8-byte float.
      if (self_subrange && n2 == 0 && n3 == 0)
        return debug_make_void_type (handle);
      if (self_subrange && n3 == 0 && lower > 0)
        return debug_make_complex_type (handle, (unsigned) n2);
      if (n3 == 0 && lower > 0)
        return debug_make_float_type (handle, (unsigned) n2);
      // 0 to -1 is an unsigned type of full width. The bounds do not tell the width, so the name
      // decides, with 4 bytes as the default. It must come before the test for a negative upper
      // bound, which would make it 1 byte.
      if (n2 == 0 && upper == -1)
        {
          if (type_name != nullptr && strcmp (type_name, "long long int") == 0)
            return debug_make_int_type (handle, 8, false);
          if (type_name != nullptr && strcmp (type_name, "long long unsigned int") == 0)
            return debug_make_int_type (handle, 8, true);
          return debug_make_int_type (handle, 4, true);
        }
      // Only for a range over itself. Over another type, 0 to 127 is an ordinary subrange.
      if (self_subrange && n2 == 0 && n3 == 127)
        return debug_make_int_type (handle, 1, false);
      // A negative upper bound is a size in bytes: 0 to -2 is an unsigned integer of 2 bytes.
      if (n2 == 0 && upper < 0)
        return debug_make_int_type (handle, (unsigned) (0 - n3), true);
      if (n2 == 0 && n3 == 0xffffffff)
        return debug_make_int_type (handle, 4, true);
      if (n2 == 0 && n3 == 0xffff)
        return debug_make_int_type (handle, 2, true);
      if (n2 == 0 && n3 == 0xff)
        return debug_make_int_type (handle, 1, true);
      // The mirror image, with the size in the lower bound. Over another type only -8 is accepted,
      // so other ranges from a negative number up to 0 stay ranges.
      if (n2 != 0 && n3 == 0 && lower < 0 && (self_subrange || lower == -8))
        return debug_make_int_type (handle, (unsigned) (0 - n2), true);
      // Signed types: -128 to 127 fits n2 == ~n3. The other test takes a lower bound written
      // without its sign, such as 2147483648 with 2147483647. Bounds of no known width, such as -5
      // to 4, fall through to the range type.
      if (n2 != 0 && (n2 == ~n3 || n2 == n3 + 1))
        {
          if (n3 == 0x7f)
            return debug_make_int_type (handle, 1, false);
          if (n3 == 0x7fff)
            return debug_make_int_type (handle, 2, false);
          if (n3 == 0x7fffffff)
            return debug_make_int_type (handle, 4, false);
          if (n3 == 0x7fffffffffffffff)
            return debug_make_int_type (handle, 8, false);
        }
    }

  // No pattern fitted, and a range cannot be built over the type it is itself defining.
  if (self_subrange)
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  // When the index type was defined on the spot, its slot has been filled by now and this lookup
  // returns it.
  index_type = stabs_lookup_type (handle, reader, rn);
  if (index_type == nullptr)
    {
      stabs_warning ("missing index type", orig);
      index_type = debug_make_int_type (handle, 4, false);
    }
  return debug_make_range_type (handle, index_type, lower, upper);
}

// Reads 's' or 'u', an optional letter, and three numbers, of which only the last is used: the
// width in bits. "s4;0;32;" is a signed integer of 4 bytes.
debug_type *
stabs_parse_sun_int_type (debug_handle *handle, const char **pp, const char *end)
{
  const char *orig = *pp;
  if (*pp >= end)
    return nullptr;
  bool is_unsigned;
  switch (**pp)
    {
    case 's':
      is_unsigned = false;
      break;
    case 'u':
      is_unsigned = true;
      break;
    default:
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  // The letter has no effect on the type. It is stepped over so that the number behind it can be
  // read.
  if (**pp == 'c' || **pp == 'b' || **pp == 'v')
    ++*pp;
  (void) stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  (void) stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  uint64_t bits = stabs_parse_number (pp, nullptr, end);
  if (**pp == ';')
    ++*pp;
  // A width of zero bits stands for void; a missing number reads as zero and ends here too.
  if (bits == 0)
    return debug_make_void_type (handle);
  return debug_make_int_type (handle, (unsigned) (bits / 8), is_unsigned);
}

debug_type *
stabs_parse_sun_float_type (debug_handle *handle, const char **pp, const char *end)
{
  const char *orig = *pp;
  uint64_t code = stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  uint64_t bytes = stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  // These three codes give a complex type of BYTES bytes. Any other code gives a plain float, and
  // so does a missing one, read as 0.
  if (code == 3 || code == 4 || code == 5)
    return debug_make_complex_type (handle, (unsigned) bytes);
  return debug_make_float_type (handle, (unsigned) bytes);
}

// Reads name ':' value ',' pairs up to ';', as in "red:0,blue:1,;". The comma is required after
// the last value too.
debug_type *
stabs_parse_enum_type (debug_handle *handle, const char **pp, const char *end)
{
  const char *orig = *pp;
  if (*pp >= end)
    return nullptr;
  // A prefix that starts with '-' is skipped up to and including its ':'. It does not affect the
  // type.
  if (**pp == '-')
    {
      while (**pp != ':')
        {
          if (**pp == '\0')
            {
              stabs_bad_stab (orig);
              return nullptr;
            }
          ++*pp;
        }
      ++*pp;
    }

  // The number of values is not known beforehand, so they are collected here and copied to the
  // arena once the list is complete.
  std::vector<const char *> names;
  std::vector<int64_t> values;
  while (**pp != '\0' && **pp != ';' && **pp != ',')
    {
      const char *p = *pp;
      while (*p != ':')
        {
          if (*p == '\0')
            {
              stabs_bad_stab (orig);
              return nullptr;
            }
          ++p;
        }
      names.push_back (debug_savestring (handle, *pp, (size_t) (p - *pp)));
      *pp = p + 1;
      values.push_back ((int64_t) stabs_parse_number (pp, nullptr, end));
      if (!stabs_expect (pp, ',', orig))
        return nullptr;
    }
  if (**pp == ';')
    ++*pp;

  // Two parallel arrays with one closing entry each. The null name marks the end, since 0 is also
  // a valid value. An enum without values gets just the closing entries.
  auto **name_array = static_cast<const char **> (debug_alloc (handle, (names.size () + 1) * sizeof (char *)));
  auto *value_array = static_cast<int64_t *> (debug_alloc (handle, (values.size () + 1) * sizeof (int64_t)));
  for (size_t i = 0; i < names.size (); i++)
    {
      name_array[i] = names[i];
      value_array[i] = values[i];
    }
  name_array[names.size ()] = nullptr;
  value_array[values.size ()] = 0;
  return debug_make_enum_type (handle, name_array, value_array);
}

// Reads index type ';' lower ';' upper ';' element type, with "ar" already consumed. "1;0;9;2" is
// an array of type 2 with bounds 0 and 9. STRINGP comes from the '@S' attribute of the enclosing
// type.
debug_type *
stabs_parse_array_type (debug_handle *handle, stabs_reader *reader, const char **pp, bool stringp,
                        const char *end)
{
  const char *orig = *pp;
  if (*pp >= end)
    return nullptr;

  // A bare index type 0 stands for int.
  const char *q = *pp;
  stabs_type_number n;
  // Read with a cursor of its own: unless it turns out to be the bare 0, stabs_parse_type has to
  // see the number again from the start.
  if (!stabs_parse_type_number (&q, &n, end))
    return nullptr;
  debug_type *index_type;
  // "0=" would be a definition of type 0, not the short form, and goes to the full parser.
  if (n.file == 0 && n.index == 0 && *q != '=')
    {
      index_type = debug_find_named_type (handle, "int");
      if (index_type == nullptr)
        index_type = debug_make_int_type (handle, 4, false);
      *pp = q;
    }
  else
    {
      // Both a reference to a known index type and one defined on the spot are handled by this
      // call.
      index_type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
      if (index_type == nullptr)
        return nullptr;
    }
  if (!stabs_expect (pp, ';', orig))
    return nullptr;

  // A bound written with a leading letter is not known: the array is
  // adjustable.
  bool adjustable = false;
  if (!(**pp >= '0' && **pp <= '9') && **pp != '-' && **pp != '\0')
    {
      // The letter is skipped, so the number behind it can be read and the cursor reaches the ';'.
      ++*pp;
      adjustable = true;
    }
  int64_t lower = (int64_t) stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  if (!(**pp >= '0' && **pp <= '9') && **pp != '-' && **pp != '\0')
    {
      ++*pp;
      adjustable = true;
    }
  int64_t upper = (int64_t) stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ';', orig))
    return nullptr;

  debug_type *element_type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (element_type == nullptr)
    return nullptr;
  if (adjustable)
    {
      // One unknown bound is enough to drop both: 0 and -1, the bounds of an empty array, stand
      // for a length that is not known.
      lower = 0;
      upper = -1;
    }
  return debug_make_array_type (handle, element_type, index_type, lower, upper, stringp);
}

// A method type with its class: class ',' return {',' argument} ';'.
debug_type *
stabs_parse_method_type (debug_handle *handle, stabs_reader *reader, const char **pp, const char *orig,
                         const char *end)
{
  // With 11 as void and 1 as int, "5,11,1,11;" is a method of class 5 that returns void and takes
  // one int; the closing 11 is removed from the list.
  debug_type *domain = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (domain == nullptr)
    return nullptr;
  if (!stabs_expect (pp, ',', orig))
    return nullptr;
  debug_type *return_type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (return_type == nullptr)
    return nullptr;
  std::vector<debug_type *> args;
  while (**pp == ',')
    {
      ++*pp;
      debug_type *arg = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
      if (arg == nullptr)
        return nullptr;
      args.push_back (arg);
    }
  if (!stabs_expect (pp, ';', orig))
    return nullptr;
  // A list that ends in void is complete; any other list takes more.
  bool varargs = true;
  // The emptiness test comes first because back() needs an element. A method with no argument
  // types listed at all therefore counts as varargs.
  if (!args.empty () && debug_get_type_kind (handle, args.back ()) == DEBUG_KIND_VOID)
    {
      args.pop_back ();
      varargs = false;
    }
  auto **array = static_cast<debug_type **> (debug_alloc (handle, (args.size () + 1) * sizeof (debug_type *)));
  for (size_t i = 0; i < args.size (); i++)
    array[i] = args[i];
  array[args.size ()] = nullptr;
  return debug_make_method_type (handle, return_type, domain, array, varargs);
}

debug_type *
stabs_parse_cross_reference (debug_handle *handle, stabs_reader *reader, const char *type_name, const char **pp,
                             const char *orig)
{
  debug_type_kind kind;
  switch (**pp)
    {
    case 's':
      kind = DEBUG_KIND_STRUCT;
      break;
    case 'u':
      kind = DEBUG_KIND_UNION;
      break;
    case 'e':
      kind = DEBUG_KIND_ENUM;
      break;
    // Caught here so that the step over the letter below does not move past the terminator.
    case '\0':
      stabs_bad_stab (orig);
      return nullptr;
    default:
      stabs_warning ("unrecognized cross reference type", orig);
      kind = DEBUG_KIND_STRUCT;
      break;
    }
  ++*pp;

  const char *p = strchr (*pp, ':');
  if (p == nullptr)
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  // The first ':' may lie inside template arguments. In "sVec<A::B>:" it is preceded by '<' and
  // doubled, so the name's end is searched again with the brackets counted, which gives Vec<A::B>.
  const char *lt = static_cast<const char *> (memchr (*pp, '<', (size_t) (p - *pp)));
  if (lt != nullptr && p[1] == ':')
    {
      // A template name: up to the first ':' outside all '<' '>' pairs.
      int nest = 0;
      for (p = *pp;; ++p)
        {
          if (*p == '\0')
            {
              stabs_bad_stab (orig);
              return nullptr;
            }
          if (*p == '<')
            nest++;
          else if (*p == '>')
            nest--;
          else if (*p == ':' && nest == 0)
            break;
        }
    }

  size_t length = (size_t) (p - *pp);
  // Tells the caller that the type refers to a tag of its own name. It has to be set after the
  // nested calls of stabs_parse_type, since each of them clears it.
  if (type_name != nullptr && strlen (type_name) == length && memcmp (type_name, *pp, length) == 0)
    reader->self_crossref = true;
  debug_type *type = stabs_tagged_type_ref (handle, reader, *pp, length, kind);
  *pp = p + 1;
  return type;
}
}

// The model's tag NAME, or the undefined tag that stands for it until it is
// defined.
debug_type *
stabs_tagged_type_ref (debug_handle *handle, stabs_reader *reader, const char *text, size_t length,
                       debug_type_kind kind)
{
  char *name = debug_savestring (handle, text, length);
  // A tag that is already defined wins, and it is looked up whatever its kind.
  if (debug_type *t = debug_find_tagged_type (handle, name, DEBUG_KIND_ILLEGAL))
    return t;
  // All references to one undefined name share one entry and one type, so a single definition
  // settles them all. The first character is compared as a quick test before strcmp.
  for (stabs_undefined_tag *tag = reader->tags; tag != nullptr; tag = tag->next)
    if (tag->name[0] == name[0] && strcmp (tag->name, name) == 0)
      {
        // A kind once known is kept; only an open one is filled in by a later reference.
        if (tag->kind == DEBUG_KIND_ILLEGAL)
          tag->kind = kind;
        return tag->type;
      }
  auto *tag = static_cast<stabs_undefined_tag *> (debug_zalloc (handle, sizeof (stabs_undefined_tag)));
  tag->name = name;
  tag->kind = kind;
  // The type keeps the address of the entry's slot, which is null until the tag is defined. The
  // entry is therefore in the arena and must not move.
  tag->type = debug_make_indirect_type (handle, &tag->slot, tag->name);
  tag->next = reader->tags;
  reader->tags = tag;
  return tag->type;
}

// Reads a number the way C writes it: a leading 0 means octal, 0x hexadecimal. A minus sign wraps,
// so "-1" gives all bits set and callers cast to a signed type. Empty text gives 0 without an
// error, and so does text that is no number, with the cursor left where it was.
uint64_t
stabs_parse_number (const char **pp, bool *poverflow, const char *end)
{
  if (poverflow != nullptr)
    *poverflow = false;
  if (*pp >= end || **pp == '\0')
    return 0;
  const char *orig = *pp;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like an overflow.
  errno = 0;
  char *after;
  unsigned long long v = strtoull (orig, &after, 0);
  *pp = after;
  // The digits have been consumed, so the caller can go on with the next field. A caller that
  // passes no flag gets a warning instead.
  if (errno == ERANGE)
    {
      if (poverflow != nullptr)
        *poverflow = true;
      else
        stabs_warning ("numeric overflow", orig);
      return 0;
    }
  return (uint64_t) v;
}

// "5" is index 5 of file 0, "(2,5)" index 5 of file 2. The bare form cannot fail: without digits
// it is index 0 and the cursor does not move.
bool
stabs_parse_type_number (const char **pp, stabs_type_number *number, const char *end)
{
  const char *orig = *pp;
  if (**pp != '(')
    {
      number->file = 0;
      number->index = (int) stabs_parse_number (pp, nullptr, end);
      return true;
    }
  ++*pp;
  number->file = (int) stabs_parse_number (pp, nullptr, end);
  if (!stabs_expect (pp, ',', orig))
    return false;
  number->index = (int) stabs_parse_number (pp, nullptr, end);
  return stabs_expect (pp, ')', orig);
}

debug_type *
stabs_lookup_type (debug_handle *handle, stabs_reader *reader, stabs_type_number number)
{
  // Negative numbers of file 0 are the built-in types and have no slots here.
  if (number.file == 0 && number.index < 0)
    return stabs_xcoff_builtin_type (handle, reader, number.index);
  debug_type **slot = stabs_find_slot (handle, reader, number);
  if (slot == nullptr)
    return nullptr;
  // The slot itself stays null, so the number still counts as undefined. Each reference until then
  // gets an indirect type of its own on the same slot.
  if (*slot == nullptr)
    return debug_make_indirect_type (handle, slot, nullptr);
  return *slot;
}

// Reads one type: a number that refers to a type, a number with '=' that defines one, or a bare
// descriptor. A definition is also stored under its number. SLOTP, if given, receives the slot of
// the number defined, or null when there is none. TYPE_NAME helps the range and cross reference
// parsers.
debug_type *
stabs_parse_type (debug_handle *handle, stabs_reader *reader, const char *type_name, const char **pp,
                  debug_type ***slotp, const char *end)
{
  const char *orig = *pp;
  if (slotp != nullptr)
    *slotp = nullptr;
  // Cleared by nested calls as well, so after a return it speaks for the type just read and not
  // for an earlier one.
  reader->self_crossref = false;
  if (*pp >= end)
    return nullptr;
  stabs_depth_guard depth (reader);
  if (depth.too_deep ())
    {
      stabs_bad_stab (orig);
      return nullptr;
    }

  // File -1 means that the text defines no number, and nothing is stored at the end.
  stabs_type_number defined = { -1, -1 };
  bool have_size = false;
  unsigned size = 0;
  bool stringp = false;

  if (stabs_starts_type_number (**pp))
    {
      if (!stabs_parse_type_number (pp, &defined, end))
        return nullptr;
      // Without '=' this is a mere reference: "5" is looked up, while "5=*1" defines 5 as a
      // pointer to type 1.
      if (**pp != '=')
        return stabs_lookup_type (handle, reader, defined);

      if (slotp != nullptr && defined.file >= 0 && defined.index >= 0)
        {
          // Only reported here. The text is still read, and storing the type then fails on the
          // same test.
          if ((unsigned) defined.file >= reader->files)
            fprintf (stderr, "Type file number %d out of range\n", defined.file);
          else
            *slotp = stabs_find_slot (handle, reader, defined);
        }
      ++*pp;

      // Attributes: @s<bits>; for the size, @S; for a string, others
      // skipped. '@' before a type number is the offset-type descriptor.
      while (**pp == '@' && !stabs_starts_type_number ((*pp)[1]))
        {
          const char *attr = *pp + 1;
          const char *semi = strchr (attr, ';');
          if (semi == nullptr)
            {
              stabs_bad_stab (orig);
              return nullptr;
            }
          if (*attr == 's')
            {
              int bits;
              // The size is given in bits and kept in bytes: "@s16;" gives 2. A value that is not
              // a number or is below 8 cancels a size set by an earlier attribute.
              if (stabs_checked_int (attr + 1, &bits) && bits >= 8)
                {
                  have_size = true;
                  size = (unsigned) bits / 8;
                }
              else
                have_size = false;
            }
          else if (*attr == 'S')
            stringp = true;
          *pp = semi + 1;
        }
    }

  char descriptor = **pp;
  if (descriptor == '\0')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  // The cases start behind the descriptor. The one for type numbers steps back, because there the
  // character is part of the number.
  ++*pp;

  debug_type *dtype;
  switch (descriptor)
    {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '(': case '-':
      {
        --*pp;
        const char *q = *pp;
        stabs_type_number n;
        if (!stabs_parse_type_number (&q, &n, end))
          return nullptr;
        // "11=11" is how void is written. It has to be caught before the recursion, which would
        // look up 11 and give an indirect type that points to itself.
        if (stabs_same_number (n, defined))
          {
            // Defined as itself: void.
            dtype = debug_make_void_type (handle);
            *pp = q;
          }
        else
          dtype = stabs_parse_type (handle, reader, type_name, pp, nullptr, end);
        if (dtype == nullptr)
          return nullptr;
        if (defined.file != -1 && !stabs_store_type (handle, reader, defined, dtype))
          return nullptr;
        break;
      }

    case 'x':
      dtype = stabs_parse_cross_reference (handle, reader, type_name, pp, orig);
      break;

    case '*':
      dtype = debug_make_pointer_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end));
      break;
    case '&':
      dtype = debug_make_reference_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end));
      break;
    case 'k':
      dtype = debug_make_const_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end));
      break;
    case 'B':
      dtype = debug_make_volatile_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end));
      break;
    case 'f':
      // The text has no argument types, so the function type is made with none and not as varargs.
      dtype = debug_make_function_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end),
                                        nullptr, false);
      break;

    case '@':
      {
        // An offset type: the class, a comma and the type of the member.
        debug_type *domain = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
        if (domain == nullptr)
          return nullptr;
        if (!stabs_expect (pp, ',', orig))
          return nullptr;
        debug_type *member = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
        dtype = debug_make_offset_type (handle, domain, member);
        break;
      }

    case '#':
      // "##" has just a return type and ';': neither class nor arguments are known, and both are
      // passed as null. A single '#' has the full form.
      if (**pp == '#')
        {
          ++*pp;
          debug_type *return_type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
          if (return_type == nullptr)
            return nullptr;
          if (!stabs_expect (pp, ';', orig))
            return nullptr;
          dtype = debug_make_method_type (handle, return_type, nullptr, nullptr, false);
        }
      else
        dtype = stabs_parse_method_type (handle, reader, pp, orig, end);
      break;

    case 'r':
      // The range parser needs both the number being defined and the name, since they decide what
      // some bounds mean.
      dtype = stabs_parse_range_type (handle, reader, type_name, pp, defined, end);
      break;
    case 'b':
      dtype = stabs_parse_sun_int_type (handle, pp, end);
      break;
    case 'R':
      dtype = stabs_parse_sun_float_type (handle, pp, end);
      break;
    case 'e':
      dtype = stabs_parse_enum_type (handle, pp, end);
      break;
    case 's':
    case 'u':
      dtype = stabs_parse_aggregate_type (handle, reader, type_name, pp, descriptor == 's', defined, end);
      break;

    case 'a':
      // Arrays are written "ar"; no other letter is accepted after the 'a'.
      if (**pp != 'r')
        {
          stabs_bad_stab (orig);
          return nullptr;
        }
      ++*pp;
      dtype = stabs_parse_array_type (handle, reader, pp, stringp, end);
      break;

    case 'S':
      dtype = debug_make_set_type (handle, stabs_parse_type (handle, reader, nullptr, pp, nullptr, end), stringp);
      break;

    default:
      stabs_bad_stab (orig);
      return nullptr;
    }

  if (dtype == nullptr)
    return nullptr;
  // Stored only once the type is complete. In "1=*1" the inner 1 is looked up before this, so it
  // is an indirect type that reaches the pointer through the slot filled here.
  if (defined.file != -1 && !stabs_store_type (handle, reader, defined, dtype))
    return nullptr;
  // A size from an '@s' attribute is recorded on the finished type, whatever its descriptor was.
  if (have_size && !debug_record_type_size (handle, dtype, size))
    return nullptr;
  return dtype;
}
