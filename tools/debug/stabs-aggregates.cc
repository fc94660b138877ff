// Struct and union bodies of stab type texts: the size, then optionally C++
// base classes ('!'), the data members, the member functions ("name::"
// followed by variants) and the owner of the vtable pointer ('~%'). A body
// with any C++ part is a class of the model, any other a plain struct or
// union.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stabs-internal.h"

namespace
{
// Reports the damaged stab at TEXT and gives false, so that a parser can report and fail in one
// return statement.
bool
stabs_bad (const char *text)
{
  stabs_bad_stab (text);
  return false;
}

// Copies the collected pointers into a null-terminated array in the model's storage, since the
// vector dies with its parser. An empty vector gives an array holding only the terminator, not
// null.
template <typename T>
T **
stabs_arena_array (debug_handle *handle, const std::vector<T *> &items)
{
  auto **array = static_cast<T **> (debug_alloc (handle, (items.size () + 1) * sizeof (T *)));
  for (size_t i = 0; i < items.size (); i++)
    array[i] = items[i];
  array[items.size ()] = nullptr;
  return array;
}

// Reads "!COUNT," and then, for each base, a virtual digit, a visibility digit, the bit position,
// a comma, the type and a semicolon. In "!1,020,5;" there is one base: '0' makes it not virtual,
// '2' public, its position is 0 and its type is 5. Text without the '!' succeeds and leaves *retp
// null.
bool
stabs_parse_baseclasses (debug_handle *handle, stabs_reader *reader, const char **pp,
                         debug_baseclass ***retp, const char *end)
{
  *retp = nullptr;
  if (**pp != '!')
    return true;
  const char *orig = *pp;
  ++*pp;
  uint64_t count = stabs_parse_number (pp, nullptr, end);
  if (**pp != ',')
    return stabs_bad (orig);
  ++*pp;
  // Each base class takes several characters: a count beyond the text left
  // is damage, not a size to allocate.
  if (count > (uint64_t) (end - *pp))
    return stabs_bad (orig);

  // One slot more than COUNT, for the null that ends the list.
  auto **classes
    = static_cast<debug_baseclass **> (debug_alloc (handle, (size_t) (count + 1) * sizeof (debug_baseclass *)));
  for (uint64_t i = 0; i < count; i++)
    {
      bool is_virtual = false;
      switch (**pp)
        {
        case '0':
          break;
        case '1':
          is_virtual = true;
          break;
        case '\0':
          return stabs_bad (orig);
        // An unknown character only draws a warning and counts as not virtual. It is still stepped
        // over, so the visibility digit is read from the right place.
        default:
          stabs_warning ("unknown virtual character for baseclass", orig);
          break;
        }
      ++*pp;

      debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
      switch (**pp)
        {
        case '0':
          visibility = DEBUG_VISIBILITY_PRIVATE;
          break;
        case '1':
          visibility = DEBUG_VISIBILITY_PROTECTED;
          break;
        case '2':
          break;
        case '\0':
          return stabs_bad (orig);
        // As above, a warning is enough; the base stays public.
        default:
          stabs_warning ("unknown visibility character for baseclass", orig);
          break;
        }
      ++*pp;

      uint64_t bitpos = stabs_parse_number (pp, nullptr, end);
      if (**pp != ',')
        return stabs_bad (orig);
      ++*pp;
      debug_type *type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
      if (type == nullptr)
        return false;
      classes[i] = debug_make_baseclass (handle, type, bitpos, is_virtual, visibility);
      if (**pp != ';')
        return false;
      ++*pp;
    }
  classes[count] = nullptr;
  *retp = classes;
  return true;
}

// A member written with a C++ abbreviation: $vf (the vtable pointer) or
// $vb (a virtual base pointer).
debug_field *
stabs_parse_cplus_abbreviation (debug_handle *handle, stabs_reader *reader, const char **pp, const char *end)
{
  const char *orig = *pp;
  ++*pp;
  // Both known forms have a 'v' here; the letter after it tells them apart.
  if (**pp != 'v')
    {
      stabs_bad_stab (*pp);
      return nullptr;
    }
  ++*pp;
  char letter = **pp;
  if (letter == '\0')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  // For $vb this type supplies the member's name. For $vf it is read only to get past it, and to
  // fail if it is damaged.
  debug_type *context = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (context == nullptr)
    return nullptr;

  const char *name;
  if (letter == 'f')
    name = "_vptr$";
  else if (letter == 'b')
    {
      const char *type_name = debug_get_type_name (handle, context);
      // A virtual base named Base gives the member "_vb$Base". A type without a name gets a
      // placeholder, so that the rest of the body can still be read.
      if (type_name == nullptr)
        {
          stabs_warning ("unnamed $vb type", orig);
          type_name = "FOO";
        }
      std::string joined = std::string ("_vb$") + type_name;
      name = debug_savestring (handle, joined.data (), joined.size ());
    }
  else
    {
      // An unknown letter is not fatal: the type and position that follow are read as usual, and
      // the member keeps its place under a marker name.
      stabs_warning ("unrecognized C++ abbreviation", orig);
      name = "INVALID_CPLUSPLUS_ABBREV";
    }

  if (**pp != ':')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  debug_type *type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (type == nullptr)
    return nullptr;
  if (**pp != ',')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  uint64_t bitpos = stabs_parse_number (pp, nullptr, end);
  if (**pp != ';')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  // The text gives a position but no width, so the width is passed as 0. These members are
  // private, as they carry no visibility of their own.
  return debug_make_field (handle, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
}

// Reads one data member; COLON is the ':' after its name, found by the caller. An optional '/' and
// digit give the visibility, then comes the type, then either ":PHYSNAME;" for a static member or
// ",BITPOS,BITSIZE;". For example "b:/01,32,16;" is a private member b of type 1 at bit 32, 16
// bits wide.
debug_field *
stabs_parse_one_field (debug_handle *handle, stabs_reader *reader, const char **pp, const char *colon,
                       bool *staticsp, const char *orig, const char *end)
{
  const char *name = debug_savestring (handle, *pp, (size_t) (colon - *pp));
  *pp = colon + 1;

  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  if (**pp == '/')
    {
      ++*pp;
      switch (**pp)
        {
        case '0':
          visibility = DEBUG_VISIBILITY_PRIVATE;
          break;
        case '1':
          visibility = DEBUG_VISIBILITY_PROTECTED;
          break;
        case '2':
          break;
        case '\0':
          stabs_bad_stab (orig);
          return nullptr;
        default:
          stabs_warning ("unknown visibility character for field", orig);
          break;
        }
      ++*pp;
    }

  debug_type *type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
  if (type == nullptr)
    return nullptr;

  // A second ':' marks a static member: it has a physical name in place of a position. The flag
  // set here later makes the whole body a class.
  if (**pp == ':')
    {
      ++*pp;
      const char *semi = strchr (*pp, ';');
      if (semi == nullptr)
        {
          stabs_bad_stab (orig);
          return nullptr;
        }
      const char *physname = debug_savestring (handle, *pp, (size_t) (semi - *pp));
      *pp = semi + 1;
      *staticsp = true;
      return debug_make_static_member (handle, name, type, physname, visibility);
    }

  if (**pp != ',')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  uint64_t bitpos = stabs_parse_number (pp, nullptr, end);
  if (**pp != ',')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  uint64_t bitsize = stabs_parse_number (pp, nullptr, end);
  if (**pp != ';')
    {
      stabs_bad_stab (orig);
      return nullptr;
    }
  ++*pp;
  // A member at bit 0 with width 0 occupies nothing. It is kept in the list but marked to be
  // ignored, whatever visibility the text gave.
  if (bitpos == 0 && bitsize == 0)
    visibility = DEBUG_VISIBILITY_IGNORE;
  return debug_make_field (handle, name, type, bitpos, bitsize, visibility);
}

// Collects data members up to the closing ';' or the first "name::", which is left unread for
// stabs_parse_methods. The static flag is cleared once here and only ever raised by a member. Text
// that ends too early is caught because no further ':' is found.
bool
stabs_parse_struct_fields (debug_handle *handle, stabs_reader *reader, const char **pp, debug_field ***retp,
                           bool *staticsp, const char *end)
{
  const char *orig = *pp;
  std::vector<debug_field *> fields;
  *staticsp = false;
  while (**pp != ';')
    {
      const char *p = *pp;
      debug_field *field;
      // A marker followed by '_' begins an ordinary member name, so it takes the normal path.
      if ((*p == '$' || *p == '.') && p[1] != '_')
        field = stabs_parse_cplus_abbreviation (handle, reader, pp, end);
      else
        {
          const char *colon = strchr (p, ':');
          if (colon == nullptr)
            return stabs_bad (orig);
          // "name::" begins the member functions.
          if (colon[1] == ':')
            break;
          field = stabs_parse_one_field (handle, reader, pp, colon, staticsp, orig, end);
        }
      if (field == nullptr)
        return false;
      fields.push_back (field);
    }
  *retp = stabs_arena_array (handle, fields);
  return true;
}

bool
stabs_starts_with (const char *text, const char *prefix)
{
  return strncmp (text, prefix, strlen (prefix)) == 0;
}

// The physical name and the type of a stub variant, whose stab gives only
// the mangled argument text.
debug_type *
stabs_stub_method_type (debug_handle *handle, stabs_reader *reader, const char *argtypes, const char *fieldname,
                        const char *tagname, debug_type *return_type, debug_type *class_type, bool constp,
                        bool volatilep, const char **physnamep)
{
  // Here the text is already the constructor's whole mangled name: "__" followed by a digit, 'Q'
  // or 't', as in "__3fooi", or a name starting with "__ct".
  bool is_full_physname_constructor
    = (argtypes[0] == '_' && argtypes[1] == '_'
       && ((argtypes[2] >= '0' && argtypes[2] <= '9') || argtypes[2] == 'Q' || argtypes[2] == 't'))
      || stabs_starts_with (argtypes, "__ct");
  // A method named like its class is a constructor too, but then the text may hold only the
  // arguments and the physical name has to be built.
  bool is_constructor
    = is_full_physname_constructor || (tagname != nullptr && strcmp (fieldname, tagname) == 0);
  bool is_destructor = (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') && argtypes[2] == '_')
                       || stabs_starts_with (argtypes, "__dt");
  // Names that start with _Z follow the Itanium C++ ABI and are complete as they stand.
  bool is_v3 = argtypes[0] == '_' && argtypes[1] == 'Z';

  *physnamep = argtypes;
  // How much of a physical name built here is the method's name.
  size_t physname_name_length = 0;
  if (!is_destructor && !is_full_physname_constructor && !is_v3)
    {
      // Template classes are mangled in full: their tag is left out.
      bool keep_tag = tagname != nullptr && *tagname != '\0' && strchr (tagname, '<') == nullptr;
      std::string marker = "__";
      if (constp)
        marker += 'C';
      if (volatilep)
        marker += 'V';
      if (keep_tag)
        marker += std::to_string (strlen (tagname));
      if (stabs_starts_with (fieldname, "op$") || stabs_starts_with (fieldname, "op."))
        return nullptr;
      // The name is put together from the method, "__", the qualifiers, the length of the tag, the
      // tag and the arguments. A const method bar of class foo with arguments "i" becomes
      // "bar__C3fooi", with a name length of 3. A constructor leaves the method name out:
      // "__3fooi", with length 0.
      std::string physname = is_constructor ? std::string () : std::string (fieldname);
      physname_name_length = physname.size ();
      physname += marker;
      if (keep_tag)
        physname += tagname;
      physname += argtypes;
      *physnamep = debug_savestring (handle, physname.data (), physname.size ());
    }

  // The list is empty but not null. The difference matters, because stabs_parse_methods takes a
  // method type with a null parameter list for a stub.
  if (argtypes[0] == '\0' || is_destructor)
    {
      auto **args = static_cast<debug_type **> (debug_alloc (handle, sizeof (debug_type *)));
      args[0] = nullptr;
      return debug_make_method_type (handle, return_type, class_type, args, false);
    }
  bool varargs = false;
  // The argument types are decoded from the physical name. The classic decoder is also told how
  // many leading characters are the method's name; that is 0 for a name taken over whole.
  debug_type **args
      = is_v3 ? stabs_v3_method_arguments (handle, reader, *physnamep, &varargs)
              : stabs_classic_signature (handle, reader, *physnamep, physname_name_length, &varargs);
  if (args == nullptr)
    return nullptr;
  return debug_make_method_type (handle, return_type, class_type, args, varargs);
}

// Reads groups of "NAME::" followed by overloaded variants and a ';'. A variant is a type, ':',
// the argument text or physical name, ';', a visibility digit, an optional qualifier letter and a
// kind character. DEFINED is the number of the class being read, needed for stubs. *retp stays
// null when there are no methods.
bool
stabs_parse_methods (debug_handle *handle, stabs_reader *reader, const char *tagname, const char **pp,
                     stabs_type_number defined, debug_method ***retp, const char *end)
{
  *retp = nullptr;
  if (*pp >= end)
    return false;
  const char *orig = *pp;
  std::vector<debug_method *> methods;

  while (**pp != ';')
    {
      const char *p = strchr (*pp, ':');
      if (p == nullptr || p[1] != ':')
        break;

      const char *name;
      // Operators are written "op$::NAME.", so "op$::+." gives the name "+". The name follows the
      // double colon here instead of coming before it.
      if (stabs_starts_with (*pp, "op$"))
        {
          // An operator: its name runs from after the "::" to the '.'.
          const char *q = p + 2;
          while (*q != '.')
            {
              if (*q == '\0')
                return stabs_bad (orig);
              ++q;
            }
          name = debug_savestring (handle, p + 2, (size_t) (q - (p + 2)));
          *pp = q + 1;
        }
      else
        {
          name = debug_savestring (handle, *pp, (size_t) (p - *pp));
          *pp = p + 2;
        }

      std::vector<debug_method_variant *> variants;
      // Holds a type that a virtual variant has read too far ahead. It belongs to the next
      // variant, and the text then already stands at the ':' after it.
      debug_type *look_ahead_type = nullptr;
      while (**pp != ';' && **pp != '\0')
        {
          debug_type *type;
          if (look_ahead_type != nullptr)
            {
              type = look_ahead_type;
              look_ahead_type = nullptr;
            }
          else
            {
              type = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
              if (type == nullptr)
                return false;
              if (**pp != ':')
                return stabs_bad (orig);
            }
          ++*pp;

          const char *semi = strchr (*pp, ';');
          if (semi == nullptr)
            return stabs_bad (orig);
          const char *argtypes = debug_savestring (handle, *pp, (size_t) (semi - *pp));
          *pp = semi + 1;
          bool varargs;
          // A method type without a parameter list is a stub: ARGTYPES then holds mangled
          // arguments, and the full type is worked out further down. Otherwise ARGTYPES is the
          // physical name itself.
          bool stub = debug_get_type_kind (handle, type) == DEBUG_KIND_METHOD
                      && debug_get_parameter_types (handle, type, &varargs) == nullptr;

          debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
          switch (**pp)
            {
            case '0':
              visibility = DEBUG_VISIBILITY_PRIVATE;
              break;
            case '1':
              visibility = DEBUG_VISIBILITY_PROTECTED;
              break;
            case '\0':
              return stabs_bad (orig);
            // Any other character, '2' included, leaves the method public without a warning.
            default:
              break;
            }
          ++*pp;

          bool constp = false, volatilep = false;
          switch (**pp)
            {
            case 'A':
              ++*pp;
              break;
            case 'B':
              constp = true;
              ++*pp;
              break;
            case 'C':
              volatilep = true;
              ++*pp;
              break;
            case 'D':
              constp = volatilep = true;
              ++*pp;
              break;
            // The qualifier letter is absent and this is already the kind character, so it is left
            // for the next switch.
            case '*':
            case '.':
            case '?':
              break;
            default:
              stabs_warning ("const/volatile indicator missing", orig);
              break;
            }

          uint64_t voffset = 0;
          debug_type *context = nullptr;
          bool static_method = false;
          switch (**pp)
            {
            case '*':
              ++*pp;
              voffset = stabs_parse_number (pp, nullptr, end);
              if (**pp != ';')
                return stabs_bad (orig);
              ++*pp;
              // Bit 31 is a flag and not part of the index: 0x80000003 becomes 3.
              voffset &= 0x7fffffff;
              // A type may follow the index. With a ':' after it, it is the type of the next
              // variant and is kept for the next round. Otherwise it is the class whose table
              // holds the method, and a ';' must close it.
              if (**pp != ';' && **pp != '\0')
                {
                  debug_type *t = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
                  if (t == nullptr)
                    return false;
                  if (**pp == ':')
                    look_ahead_type = t;
                  else
                    {
                      context = t;
                      if (**pp != ';')
                        return stabs_bad (orig);
                      ++*pp;
                    }
                }
              break;
            case '?':
              ++*pp;
              static_method = true;
              // The text of a static method is its physical name only if it begins with the
              // method's name. For "make", the text "make__3fooi" is kept, while "i" makes the
              // variant a stub.
              if (strncmp (argtypes, name, strlen (name)) != 0)
                stub = true;
              break;
            case '.':
              ++*pp;
              break;
            default:
              stabs_warning ("member function type missing", orig);
              break;
            }

          const char *physname = argtypes;
          if (stub)
            {
              // The class is found through its number, because its own body is still being read
              // and no finished type exists yet.
              debug_type *class_type = stabs_lookup_type (handle, reader, defined);
              if (class_type == nullptr)
                return false;
              // The stub's type still supplies the return type; only the parameters and the
              // physical name are rebuilt.
              debug_type *return_type = debug_get_return_type (handle, type);
              if (return_type == nullptr)
                return stabs_bad (orig);
              type = stabs_stub_method_type (handle, reader, argtypes, name, tagname, return_type, class_type,
                                             constp, volatilep, &physname);
              if (type == nullptr)
                return false;
            }

          debug_method_variant *variant
            = static_method
                ? debug_make_static_method_variant (handle, physname, type, visibility, constp, volatilep)
                : debug_make_method_variant (handle, physname, type, visibility, constp, volatilep, voffset,
                                             context);
          variants.push_back (variant);
        }
      // Steps over the ';' that ends this method's variants, but not past the end of the text.
      if (**pp != '\0')
        ++*pp;
      methods.push_back (debug_make_method (handle, name, stabs_arena_array (handle, variants)));
    }

  // Without methods *retp stays null instead of pointing to an empty array, since
  // stabs_parse_aggregate_type takes a non-null list as the sign of a class.
  if (!methods.empty ())
    *retp = stabs_arena_array (handle, methods);
  return true;
}

// Reads the optional "~%TYPE;" that tells which class holds the vtable pointer. If TYPE is the
// class being defined, *ownvptrp is set; otherwise *vptrbasep receives the type. Text without this
// part succeeds with neither set.
bool
stabs_parse_vtable_part (debug_handle *handle, stabs_reader *reader, const char **pp,
                         stabs_type_number defined, debug_type **vptrbasep, bool *ownvptrp, const char *end)
{
  *vptrbasep = nullptr;
  *ownvptrp = false;
  if (*pp >= end)
    return false;
  if (**pp == ';')
    ++*pp;
  if (**pp != '~')
    return true;
  ++*pp;
  // A sign may stand before the '%'; it is stepped over and has no effect on the result.
  if (**pp == '=' || **pp == '+' || **pp == '-')
    ++*pp;
  if (**pp != '%')
    return true;
  ++*pp;

  const char *orig = *pp;
  // The number is tried on a copy of the position. If it names another class, *pp still stands at
  // its start and the whole type can be parsed from there.
  const char *p = *pp;
  stabs_type_number n;
  if (!stabs_parse_type_number (&p, &n, end))
    return false;
  if (n.file == defined.file && n.index == defined.index)
    {
      *ownvptrp = true;
      *pp = p;
    }
  else
    {
      *vptrbasep = stabs_parse_type (handle, reader, nullptr, pp, nullptr, end);
      if (*vptrbasep == nullptr)
        return false;
    }
  // Skips whatever is left before the ';'. Text that ends first is accepted when the class owns
  // its pointer and is damage when a base does.
  while (**pp != ';')
    {
      if (**pp == '\0')
        return *ownvptrp || stabs_bad (orig);
      ++*pp;
    }
  ++*pp;
  return true;
}
}

// Reads the size and then the parts in the order in which they are written; each parser starts
// where the one before it stopped, so the calls cannot change places. "8a:1,0,32;b:1,32,32;;"
// gives size 8, a at bit 0 and b at bit 32, each 32 bits wide. As no C++ part is present, it
// becomes a plain struct or union, as STRUCTP says.
debug_type *
stabs_parse_aggregate_type (debug_handle *handle, stabs_reader *reader, const char *tagname, const char **pp,
                            bool structp, stabs_type_number defined, const char *end)
{
  uint64_t size = stabs_parse_number (pp, nullptr, end);
  if (*pp >= end)
    return nullptr;

  debug_baseclass **baseclasses;
  debug_field **fields;
  bool statics;
  debug_method **methods;
  debug_type *vptrbase;
  bool ownvptr;
  if (!stabs_parse_baseclasses (handle, reader, pp, &baseclasses, end)
      || !stabs_parse_struct_fields (handle, reader, pp, &fields, &statics, end)
      || !stabs_parse_methods (handle, reader, tagname, pp, defined, &methods, end)
      || !stabs_parse_vtable_part (handle, reader, pp, defined, &vptrbase, &ownvptr, end))
    return nullptr;

  // Any of these five marks a class. The member list is not a sign, since
  // stabs_parse_struct_fields returns an array even for an empty body.
  if (statics || baseclasses != nullptr || methods != nullptr || vptrbase != nullptr || ownvptr)
    return debug_make_class_type (handle, structp, size, fields, baseclasses, methods, vptrbase, ownvptr);
  return debug_make_struct_type (handle, structp, size, fields);
}
