// --debugging: the input's debugging model written back as stabs, a .stab
// section of 12-byte entries and a .stabstr string table. Types are built as
// text on a stack (each type callback pushes the stabs text of a type,
// composite types pop their parts and push the whole), declarations pop the
// finished type and write an entry. Type numbers count from 1 and are
// cached, so a type is defined once and referred to by number afterwards.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "filenames.h"
#include "tool-helpers.h"
#include "transo.h"

namespace
{
enum : int
{
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_LBRAC = 0xc0,
  N_RBRAC = 0xe0,
};

constexpr size_t stab_entry_size = 12;

struct stab_type_entry
{
  std::string text;
  long number = 0;
  unsigned size = 0;
  bool defining = false;
  // Aggregates being built: their members, bases, methods and vtable.
  std::optional<std::string> fields;
  std::optional<std::vector<std::string>> baseclasses;
  std::optional<std::string> methods;
  std::optional<std::string> vtable;
};

struct stab_struct_slot
{
  long number = 0;
  std::string tag;
  debug_type_kind kind = DEBUG_KIND_ILLEGAL;
  unsigned size = 0;
};

struct stab_typedef
{
  long number = 0;
  unsigned size = 0;
};

struct stab_write_handle
{
  oxel *output = nullptr;
  std::string symbols;
  std::vector<std::string> strings;
  std::unordered_map<std::string, uint32_t> string_index;
  uint32_t strings_size = 1;
  std::unordered_map<std::string, stab_typedef> typedefs;
  std::vector<stab_type_entry> stack;
  long next_type = 1;
  long void_type = 0;
  long int_types[2][8] = {};
  long float_types[16] = {};
  std::vector<long> pointer_types, function_types, reference_types;
  std::vector<stab_struct_slot> struct_types;
  long so_offset = -1;
  long fun_offset = -1;
  uint64_t last_text_address = 0;
  unsigned nesting = 0;
  uint64_t function_address = 0;
  std::optional<uint64_t> pending_lbrac;
  std::optional<std::string> lineno_filename;
};

stab_write_handle *
handle_of (void *p)
{
  return static_cast<stab_write_handle *> (p);
}

void
emit_stab (stab_write_handle *info, int type, int desc, uint64_t value, const char *string)
{
  uint32_t strx = 0;
  if (string != nullptr)
    {
      auto [slot, added] = info->string_index.try_emplace (string, info->strings_size);
      if (added)
        {
          info->strings.push_back (string);
          info->strings_size += static_cast<uint32_t> (strlen (string) + 1);
        }
      strx = slot->second;
    }
  unsigned char entry[stab_entry_size] = {};
  oxel_put_32 (info->output, strx, entry);
  entry[4] = static_cast<unsigned char> (type);
  oxel_put_16 (info->output, static_cast<uint16_t> (desc), entry + 6);
  oxel_put_32 (info->output, value & 0xffffffff, entry + 8);
  info->symbols.append (reinterpret_cast<const char *> (entry), sizeof entry);
}

void
emit_stab (stab_write_handle *info, int type, int desc, uint64_t value, const std::string &string)
{
  emit_stab (info, type, desc, value, string.c_str ());
}

void
push_type_text (stab_write_handle *info, std::string text, long number, bool defining, unsigned size)
{
  stab_type_entry entry;
  entry.text = std::move (text);
  entry.number = number;
  entry.defining = defining;
  entry.size = size;
  info->stack.push_back (std::move (entry));
}

void
push_type_ref (stab_write_handle *info, long number, unsigned size)
{
  push_type_text (info, std::to_string (number), number, false, size);
}

// Pops the top entry into OUT; false on an empty stack.
bool
pop_type (stab_write_handle *info, stab_type_entry *out)
{
  if (info->stack.empty ())
    return false;
  *out = std::move (info->stack.back ());
  info->stack.pop_back ();
  return true;
}

long
new_type (stab_write_handle *info)
{
  return info->next_type++;
}

// Room in CACHE for index I.
long &
cache_slot (std::vector<long> &cache, long i)
{
  if (cache.size () <= static_cast<size_t> (i))
    {
      size_t size = cache.empty () ? 10 : cache.size ();
      while (size <= static_cast<size_t> (i))
        size *= 2;
      cache.resize (size, 0);
    }
  return cache[i];
}

// A pointer, function, reference or qualified type of the type on top,
// numbered (and cached by the target's number) when the target has one.
bool
derive_type (stab_write_handle *info, char modifier, unsigned size, std::vector<long> *cache)
{
  if (info->stack.empty ())
    return false;
  stab_type_entry &top = info->stack.back ();
  if (top.number <= 0 || cache == nullptr)
    {
      stab_type_entry old;
      pop_type (info, &old);
      push_type_text (info, std::string (1, modifier) + old.text, 0, old.defining, size);
      return true;
    }
  long &cached = cache_slot (*cache, top.number);
  if (cached != 0 && !top.defining)
    {
      long number = cached;
      stab_type_entry old;
      pop_type (info, &old);
      push_type_ref (info, number, size);
      return true;
    }
  long n = new_type (info);
  cached = n;
  stab_type_entry old;
  pop_type (info, &old);
  push_type_text (info, std::to_string (n) + "=" + modifier + old.text, n, true, size);
  return true;
}

bool
stab_start_compilation_unit (void *p, const char *filename)
{
  stab_write_handle *info = handle_of (p);
  info->lineno_filename = filename;
  emit_stab (info, N_SOL, 0, 0, filename);
  return true;
}

bool
stab_empty_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  if (info->void_type != 0)
    {
      push_type_ref (info, info->void_type, 0);
      return true;
    }
  long n = new_type (info);
  push_type_text (info, std::to_string (n) + "=" + std::to_string (n), n, false, 0);
  return true;
}

bool
stab_void_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  if (info->void_type != 0)
    {
      push_type_ref (info, info->void_type, 0);
      return true;
    }
  long n = new_type (info);
  info->void_type = n;
  push_type_text (info, std::to_string (n) + "=" + std::to_string (n), n, true, 0);
  return true;
}

bool
stab_int_type (void *p, unsigned size, bool is_unsigned)
{
  stab_write_handle *info = handle_of (p);
  if (size == 0 || size > 8)
    {
      tool_message ("stab_int_type: bad size %u", size);
      return false;
    }
  long &cached = info->int_types[is_unsigned][size - 1];
  if (cached != 0)
    {
      push_type_ref (info, cached, size);
      return true;
    }
  long n = new_type (info);
  cached = n;
  std::string text = std::to_string (n) + "=r" + std::to_string (n) + ";";
  if (is_unsigned)
    text += "0;" + (size == 8 ? std::string ("-1") : std::to_string ((uint64_t (1) << (8 * size)) - 1)) + ";";
  else
    {
      uint64_t half = uint64_t (1) << (8 * size - 1);
      text += "-" + std::to_string (half) + ";" + std::to_string (half - 1) + ";";
    }
  push_type_text (info, text, n, true, size);
  return true;
}

bool
stab_float_type (void *p, unsigned size)
{
  stab_write_handle *info = handle_of (p);
  bool cacheable = size >= 1 && size <= 16;
  if (cacheable && info->float_types[size - 1] != 0)
    {
      push_type_ref (info, info->float_types[size - 1], size);
      return true;
    }
  stab_type_entry base;
  if (!stab_int_type (p, 4, false) || !pop_type (info, &base))
    return false;
  long n = new_type (info);
  if (cacheable)
    info->float_types[size - 1] = n;
  push_type_text (info, std::to_string (n) + "=r" + base.text + ";" + std::to_string (size) + ";0;", n, true, size);
  return true;
}

bool
stab_complex_type (void *p, unsigned size)
{
  stab_write_handle *info = handle_of (p);
  long n = new_type (info);
  push_type_text (info, std::to_string (n) + "=r" + std::to_string (n) + ";" + std::to_string (size) + ";0;", n,
                  true, size * 2);
  return true;
}

bool
stab_bool_type (void *p, unsigned size)
{
  long number = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  push_type_ref (handle_of (p), number, size);
  return true;
}

bool
stab_enum_type (void *p, const char *tag, const char **names, const int64_t *values)
{
  stab_write_handle *info = handle_of (p);
  if (names == nullptr)
    {
      if (tag == nullptr)
        return false;
      push_type_text (info, std::string ("xe") + tag + ":", 0, false, 4);
      return true;
    }
  long n = 0;
  std::string text;
  if (tag != nullptr)
    {
      n = new_type (info);
      text = std::string (tag) + ":T" + std::to_string (n) + "=e";
    }
  else
    text = "e";
  for (size_t i = 0; names[i] != nullptr; i++)
    text += std::string (names[i]) + ":" + std::to_string (values[i]) + ",";
  text += ";";
  if (tag != nullptr)
    {
      emit_stab (info, N_LSYM, 0, 0, text);
      push_type_ref (info, n, 4);
    }
  else
    push_type_text (info, text, 0, false, 4);
  return true;
}

bool
stab_pointer_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  return derive_type (info, '*', 4, &info->pointer_types);
}

bool
stab_function_type (void *p, int argcount, bool)
{
  stab_write_handle *info = handle_of (p);
  for (int i = 0; i < argcount; i++)
    {
      stab_type_entry argument;
      if (!pop_type (info, &argument))
        return false;
      // Arguments are referred to by number only: one defined here is
      // written as a symbol of its own first.
      if (argument.defining)
        emit_stab (info, N_LSYM, 0, 0, ":t" + argument.text);
    }
  return derive_type (info, 'f', 0, &info->function_types);
}

bool
stab_reference_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  return derive_type (info, '&', 4, &info->reference_types);
}

bool
stab_range_type (void *p, int64_t lower, int64_t upper)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry base;
  if (!pop_type (info, &base))
    return false;
  push_type_text (info, "r" + base.text + ";" + std::to_string (lower) + ";" + std::to_string (upper) + ";", 0,
                  base.defining, base.size);
  return true;
}

bool
stab_array_type (void *p, int64_t lower, int64_t upper, bool stringp)
{
  stab_write_handle *info = handle_of (p);
  // The walk writes the element type first, then the index type.
  stab_type_entry element, index;
  if (!pop_type (info, &index) || !pop_type (info, &element))
    return false;
  bool defining = element.defining || index.defining;
  std::string text;
  long number = 0;
  if (stringp)
    {
      number = new_type (info);
      text = std::to_string (number) + "=@S;";
      defining = true;
    }
  text += "ar" + index.text + ";" + std::to_string (lower) + ";" + std::to_string (upper) + ";" + element.text;
  unsigned size = upper < lower ? 0 : static_cast<unsigned> (element.size * (upper - lower + 1));
  push_type_text (info, text, number, defining, size);
  return true;
}

bool
stab_set_type (void *p, bool bitstringp)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry base;
  if (!pop_type (info, &base))
    return false;
  std::string text;
  long number = 0;
  bool defining = base.defining;
  if (bitstringp)
    {
      number = new_type (info);
      text = std::to_string (number) + "=@S;";
      defining = true;
    }
  push_type_text (info, text + "S" + base.text, number, defining, 0);
  return true;
}

bool
stab_offset_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry target, base;
  if (!pop_type (info, &target) || !pop_type (info, &base))
    return false;
  push_type_text (info, "@" + base.text + "," + target.text, 0, target.defining || base.defining, 0);
  return true;
}

bool
stab_method_type (void *p, bool domain, int argcount, bool varargs)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry domain_type;
  if ((!domain && !stab_empty_type (p)) || !pop_type (info, &domain_type))
    return false;
  bool defining = domain_type.defining;
  std::vector<std::string> arguments;
  if (argcount == 0 && !varargs)
    {
      stab_type_entry empty;
      if (!stab_empty_type (p) || !pop_type (info, &empty))
        return false;
      arguments.push_back (empty.text);
      defining |= empty.defining;
    }
  else if (argcount > 0)
    {
      arguments.resize (argcount);
      for (int i = argcount - 1; i >= 0; i--)
        {
          stab_type_entry argument;
          if (!pop_type (info, &argument))
            return false;
          arguments[i] = argument.text;
          defining |= argument.defining;
        }
      if (!varargs)
        {
          stab_type_entry empty;
          if (!stab_empty_type (p) || !pop_type (info, &empty))
            return false;
          arguments.push_back (empty.text);
          defining |= empty.defining;
        }
    }
  stab_type_entry return_type;
  if (!pop_type (info, &return_type))
    return false;
  defining |= return_type.defining;
  std::string text = "#" + domain_type.text + "," + return_type.text;
  for (const std::string &argument : arguments)
    text += "," + argument;
  text += ";";
  push_type_text (info, text, 0, defining, 0);
  return true;
}

bool
stab_const_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  return !info->stack.empty () && derive_type (info, 'k', info->stack.back ().size, nullptr);
}

bool
stab_volatile_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  return !info->stack.empty () && derive_type (info, 'B', info->stack.back ().size, nullptr);
}

stab_struct_slot &
struct_slot (stab_write_handle *info, unsigned id)
{
  if (info->struct_types.size () <= id)
    {
      size_t size = info->struct_types.empty () ? 10 : info->struct_types.size ();
      while (size <= id)
        size *= 2;
      info->struct_types.resize (size);
    }
  return info->struct_types[id];
}

bool
stab_start_struct_type (void *p, const char *tag, unsigned id, bool structp, unsigned size)
{
  stab_write_handle *info = handle_of (p);
  std::string prefix;
  long number = 0;
  bool defining = false;
  if (id != 0)
    {
      stab_struct_slot &slot = struct_slot (info, id);
      if (slot.number == 0)
        {
          slot.number = new_type (info);
          slot.tag = tag != nullptr ? tag : "";
        }
      slot.kind = DEBUG_KIND_ILLEGAL;
      slot.size = size;
      number = slot.number;
      prefix = std::to_string (number) + "=";
      defining = true;
    }
  push_type_text (info, prefix + (structp ? 's' : 'u') + std::to_string (size), number, defining, size);
  info->stack.back ().fields = "";
  return true;
}

const char *
visibility_suffix (debug_visibility visibility)
{
  switch (visibility)
    {
    case DEBUG_VISIBILITY_PROTECTED:
      return "/1";
    case DEBUG_VISIBILITY_PRIVATE:
      return "/0";
    default:
      return "";
    }
}

char
visibility_digit (debug_visibility visibility)
{
  switch (visibility)
    {
    case DEBUG_VISIBILITY_PROTECTED:
      return '1';
    case DEBUG_VISIBILITY_PRIVATE:
      return '0';
    default:
      return '2';
    }
}

bool
stab_struct_field (void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_visibility visibility)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type) || info->stack.empty () || !info->stack.back ().fields)
    return false;
  if (bitsize == 0)
    {
      bitsize = uint64_t (type.size) * 8;
      if (bitsize == 0)
        tool_message ("%s: warning: unknown size for field `%s' in struct", info->output->filename, name);
    }
  stab_type_entry &aggregate = info->stack.back ();
  *aggregate.fields += std::string (name) + ":" + visibility_suffix (visibility) + type.text + ","
                       + std::to_string (bitpos) + "," + std::to_string (bitsize) + ";";
  if (type.defining)
    aggregate.defining = true;
  return true;
}

bool
stab_end_struct_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  if (info->stack.empty () || !info->stack.back ().fields)
    return false;
  stab_type_entry aggregate;
  pop_type (info, &aggregate);
  push_type_text (info, aggregate.text + *aggregate.fields + ";", aggregate.number, aggregate.defining,
                  aggregate.size);
  return true;
}

bool
stab_start_class_type (void *p, const char *tag, unsigned id, bool structp, unsigned size, bool vptr, bool ownvptr)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry vtable_type;
  bool have_vtable_type = vptr && !ownvptr;
  if (have_vtable_type && !pop_type (info, &vtable_type))
    return false;
  if (!stab_start_struct_type (p, tag, id, structp, size))
    return false;
  stab_type_entry &cls = info->stack.back ();
  if (vptr && ownvptr)
    {
      if (cls.number < 1)
        return false;
      cls.vtable = "~%" + std::to_string (cls.number);
    }
  else if (have_vtable_type)
    {
      if (vtable_type.text.empty ())
        return false;
      cls.vtable = "~%" + vtable_type.text;
      if (vtable_type.defining)
        cls.defining = true;
    }
  return true;
}

bool
stab_class_static_member (void *p, const char *name, const char *physname, debug_visibility visibility)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type) || info->stack.empty () || !info->stack.back ().fields)
    return false;
  *info->stack.back ().fields
      += std::string (name) + ":" + visibility_suffix (visibility) + type.text + ":" + physname + ";";
  return true;
}

bool
stab_class_baseclass (void *p, uint64_t bitpos, bool is_virtual, debug_visibility visibility)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry base;
  if (!pop_type (info, &base) || info->stack.empty () || !info->stack.back ().fields)
    return false;
  std::string text = std::string (1, is_virtual ? '1' : '0') + visibility_digit (visibility)
                     + std::to_string (bitpos) + "," + base.text + ";";
  stab_type_entry &cls = info->stack.back ();
  if (!cls.baseclasses)
    cls.baseclasses.emplace ();
  cls.baseclasses->push_back (text);
  if (base.defining)
    cls.defining = true;
  return true;
}

bool
stab_class_start_method (void *p, const char *name)
{
  stab_write_handle *info = handle_of (p);
  if (info->stack.empty () || !info->stack.back ().fields)
    return false;
  stab_type_entry &cls = info->stack.back ();
  cls.methods = cls.methods.value_or ("") + name + "::";
  return true;
}

char
qualifier_letter (bool constp, bool volatilep)
{
  return constp ? (volatilep ? 'D' : 'B') : (volatilep ? 'C' : 'A');
}

bool
stab_class_method_variant (void *p, const char *physname, debug_visibility visibility, bool constp, bool volatilep,
                           uint64_t voffset, bool context)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry method, context_type;
  if (!pop_type (info, &method) || (context && !pop_type (info, &context_type)))
    return false;
  if (info->stack.empty () || !info->stack.back ().methods)
    return false;
  std::string &methods = *info->stack.back ().methods;
  methods += method.text + ":" + physname + ";" + visibility_digit (visibility) + qualifier_letter (constp, volatilep)
             + (context ? '*' : '.');
  if (context)
    methods += std::to_string (voffset) + ";" + context_type.text + ";";
  return true;
}

bool
stab_class_static_method_variant (void *p, const char *physname, debug_visibility visibility, bool constp,
                                  bool volatilep)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry method;
  if (!pop_type (info, &method) || info->stack.empty () || !info->stack.back ().methods)
    return false;
  *info->stack.back ().methods += method.text + ":" + physname + ";" + visibility_digit (visibility)
                                  + qualifier_letter (constp, volatilep) + '?';
  return true;
}

bool
stab_class_end_method (void *p)
{
  stab_write_handle *info = handle_of (p);
  if (info->stack.empty () || !info->stack.back ().methods)
    return false;
  *info->stack.back ().methods += ";";
  return true;
}

bool
stab_end_class_type (void *p)
{
  stab_write_handle *info = handle_of (p);
  if (info->stack.empty () || !info->stack.back ().fields)
    return false;
  stab_type_entry &cls = info->stack.back ();
  std::string text = cls.text;
  if (cls.baseclasses)
    {
      text += "!" + std::to_string (cls.baseclasses->size ()) + ",";
      for (const std::string &base : *cls.baseclasses)
        text += base;
    }
  text += *cls.fields;
  if (cls.methods)
    text += *cls.methods;
  text += ";";
  if (cls.vtable)
    text += *cls.vtable;
  cls.text = std::move (text);
  cls.fields.reset ();
  cls.baseclasses.reset ();
  cls.methods.reset ();
  cls.vtable.reset ();
  return true;
}

bool
stab_typedef_type (void *p, const char *name)
{
  stab_write_handle *info = handle_of (p);
  auto found = info->typedefs.find (name);
  if (found == info->typedefs.end () || found->second.number < 1)
    return false;
  push_type_ref (info, found->second.number, found->second.size);
  return true;
}

bool
stab_tag_type (void *p, const char *name, unsigned id, debug_type_kind kind)
{
  stab_write_handle *info = handle_of (p);
  stab_struct_slot &slot = struct_slot (info, id);
  if (slot.number == 0)
    {
      slot.number = new_type (info);
      slot.tag = name != nullptr ? name : "";
      slot.kind = kind;
      if (kind == DEBUG_KIND_ILLEGAL)
        slot.size = 0;
    }
  push_type_ref (info, slot.number, slot.size);
  return true;
}

bool
stab_typedef_decl (void *p, const char *name)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type))
    return false;
  long number = type.number;
  std::string text;
  if (number > 0)
    text = std::string (name) + ":t" + type.text;
  else
    {
      number = new_type (info);
      text = std::string (name) + ":t" + std::to_string (number) + "=" + type.text;
    }
  emit_stab (info, N_LSYM, 0, 0, text);
  info->typedefs[name] = {number, type.size};
  return true;
}

bool
stab_tag_decl (void *p, const char *name)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type))
    return false;
  emit_stab (info, N_LSYM, 0, 0, std::string (name) + ":T" + type.text);
  return true;
}

bool
stab_int_constant (void *p, const char *name, uint64_t value)
{
  emit_stab (handle_of (p), N_LSYM, 0, 0, std::string (name) + ":c=i" + std::to_string ((int64_t) value));
  return true;
}

bool
stab_float_constant (void *p, const char *name, double value)
{
  char text[64];
  snprintf (text, sizeof text, "%g", value);
  emit_stab (handle_of (p), N_LSYM, 0, 0, std::string (name) + ":c=f" + text);
  return true;
}

bool
stab_typed_constant (void *p, const char *name, uint64_t value)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type))
    return false;
  emit_stab (info, N_LSYM, 0, 0, std::string (name) + ":c=e" + type.text + "," + std::to_string ((int64_t) value));
  return true;
}

bool
stab_variable (void *p, const char *name, debug_var_kind kind, uint64_t value)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type))
    return false;
  int stab_type;
  const char *letters;
  switch (kind)
    {
    case DEBUG_VAR_GLOBAL:
      stab_type = N_GSYM, letters = "G";
      break;
    case DEBUG_VAR_STATIC:
      stab_type = N_STSYM, letters = "S";
      break;
    case DEBUG_VAR_LOCAL_STATIC:
      stab_type = N_STSYM, letters = "V";
      break;
    case DEBUG_VAR_LOCAL:
      stab_type = N_LSYM, letters = "";
      // A local's type must start with its number.
      if (type.text.empty () || type.text[0] < '0' || type.text[0] > '9')
        type.text = std::to_string (new_type (info)) + "=" + type.text;
      break;
    case DEBUG_VAR_REGISTER:
      stab_type = N_RSYM, letters = "r";
      break;
    default:
      return false;
    }
  emit_stab (info, stab_type, 0, value, std::string (name) + ":" + letters + type.text);
  return true;
}

bool
stab_start_function (void *p, const char *name, bool global)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry return_type;
  if (info->nesting != 0 || info->fun_offset != -1 || !pop_type (info, &return_type))
    return false;
  info->fun_offset = static_cast<long> (info->symbols.size ());
  emit_stab (info, N_FUN, 0, 0, std::string (name) + ":" + (global ? 'F' : 'f') + return_type.text);
  return true;
}

bool
stab_function_parameter (void *p, const char *name, debug_param_kind kind, uint64_t value)
{
  stab_write_handle *info = handle_of (p);
  stab_type_entry type;
  if (!pop_type (info, &type))
    return false;
  int stab_type;
  char letter;
  switch (kind)
    {
    case DEBUG_PARAM_STACK:
      stab_type = N_PSYM, letter = 'p';
      break;
    case DEBUG_PARAM_REGISTER:
      stab_type = N_RSYM, letter = 'P';
      break;
    case DEBUG_PARAM_REFERENCE:
      stab_type = N_PSYM, letter = 'v';
      break;
    case DEBUG_PARAM_REFERENCE_REGISTER:
      stab_type = N_RSYM, letter = 'a';
      break;
    default:
      return false;
    }
  emit_stab (info, stab_type, 0, value, std::string (name) + ":" + letter + type.text);
  return true;
}

// Fills in the value of the entry at OFFSET of the symbol buffer.
void
set_entry_value (stab_write_handle *info, long offset, uint64_t value)
{
  oxel_put_32 (info->output, value & 0xffffffff, info->symbols.data () + offset + 8);
}

bool
stab_start_block (void *p, uint64_t address)
{
  stab_write_handle *info = handle_of (p);
  if (info->so_offset != -1)
    {
      set_entry_value (info, info->so_offset, address);
      info->so_offset = -1;
    }
  if (info->fun_offset != -1)
    {
      set_entry_value (info, info->fun_offset, address);
      info->fun_offset = -1;
    }
  info->nesting++;
  if (info->nesting == 1)
    {
      info->function_address = address;
      return true;
    }
  // A block's N_LBRAC follows the variables declared in it: it is written
  // when the next block starts or this one ends.
  if (info->pending_lbrac)
    emit_stab (info, N_LBRAC, 0, *info->pending_lbrac, nullptr);
  info->pending_lbrac = address - info->function_address;
  return true;
}

bool
stab_end_block (void *p, uint64_t address)
{
  stab_write_handle *info = handle_of (p);
  if (address > info->last_text_address)
    info->last_text_address = address;
  if (info->pending_lbrac)
    {
      emit_stab (info, N_LBRAC, 0, *info->pending_lbrac, nullptr);
      info->pending_lbrac.reset ();
    }
  if (info->nesting == 0)
    return false;
  info->nesting--;
  if (info->nesting == 0)
    return true;
  emit_stab (info, N_RBRAC, 0, address - info->function_address, nullptr);
  return true;
}

bool
stab_end_function (void *)
{
  return true;
}

bool
stab_lineno (void *p, const char *filename, uint64_t lineno, uint64_t address)
{
  stab_write_handle *info = handle_of (p);
  if (!info->lineno_filename)
    return false;
  if (address > info->last_text_address)
    info->last_text_address = address;
  if (file_name_compare (filename, info->lineno_filename->c_str ()) != 0)
    {
      emit_stab (info, N_SOL, 0, address, filename);
      info->lineno_filename = filename;
    }
  emit_stab (info, N_SLINE, static_cast<int> (lineno), address - info->function_address, nullptr);
  return true;
}

const debug_write_callbacks stab_write_callbacks = {
  stab_start_compilation_unit,
  stab_start_compilation_unit,
  stab_empty_type,
  stab_void_type,
  stab_int_type,
  stab_float_type,
  stab_complex_type,
  stab_bool_type,
  stab_enum_type,
  stab_pointer_type,
  stab_function_type,
  stab_reference_type,
  stab_range_type,
  stab_array_type,
  stab_set_type,
  stab_offset_type,
  stab_method_type,
  stab_const_type,
  stab_volatile_type,
  stab_start_struct_type,
  stab_struct_field,
  stab_end_struct_type,
  stab_start_class_type,
  stab_class_static_member,
  stab_class_baseclass,
  stab_class_start_method,
  stab_class_method_variant,
  stab_class_static_method_variant,
  stab_class_end_method,
  stab_end_class_type,
  stab_typedef_type,
  stab_tag_type,
  stab_typedef_decl,
  stab_tag_decl,
  stab_int_constant,
  stab_float_constant,
  stab_typed_constant,
  stab_variable,
  stab_start_function,
  stab_function_parameter,
  stab_start_block,
  stab_end_block,
  stab_end_function,
  stab_lineno,
};
}  // namespace

bool
transo_write_stabs (oxel *output, debug_handle *dhandle, std::string *symbols, std::string *strings)
{
  stab_write_handle info;
  info.output = output;
  emit_stab (&info, 0, 0, 0, nullptr);
  info.so_offset = static_cast<long> (info.symbols.size ());
  emit_stab (&info, N_SO, 0, 0, output->filename);
  if (!debug_write_all (dhandle, &stab_write_callbacks, &info) || info.pending_lbrac)
    return false;
  emit_stab (&info, N_SO, 0, info.last_text_address, nullptr);
  set_entry_value (&info, 0, info.strings_size);

  *symbols = std::move (info.symbols);
  strings->assign (1, '\0');
  strings->reserve (info.strings_size);
  for (const std::string &s : info.strings)
    strings->append (s.c_str (), s.size () + 1);
  return true;
}

bool
transo_write_stabs_sections (oxel *output, debug_handle *dhandle)
{
  if (output->vector->flavour != OXEL_FLAVOUR_ELF && output->vector->flavour != OXEL_FLAVOUR_COFF)
    {
      tool_report_library_error_at (nullptr, output, nullptr, "don't know how to write debugging information for %s",
                                    output->vector->name);
      return false;
    }
  std::string symbols, strings;
  if (!transo_write_stabs (output, dhandle, &symbols, &strings))
    return false;
  constexpr flagword flags = CONTENTS | READONLY | DEBUGGING;
  asection *stab = nullptr, *stabstr = nullptr;
  if (oxel_lookup_section (output, ".stab") == nullptr && oxel_lookup_section (output, ".stabstr") == nullptr)
    {
      stab = oxel_add_section_with_flags (output, ".stab", flags);
      stabstr = oxel_add_section_with_flags (output, ".stabstr", flags);
    }
  if (stab == nullptr || stabstr == nullptr || !oxel_assign_section_size (stab, symbols.size ())
      || !oxel_assign_section_size (stabstr, strings.size ()))
    {
      tool_report_library_error_at (nullptr, output, nullptr, "can't create debugging section");
      return false;
    }
  stab->align_log2 = 2;
  stabstr->align_log2 = 0;
  if (!oxel_write_section_contents (output, stab, symbols.data (), 0, symbols.size ())
      || !oxel_write_section_contents (output, stabstr, strings.data (), 0, strings.size ()))
    {
      tool_report_library_error_at (nullptr, output, nullptr, "can't set debugging section contents");
      return false;
    }
  return true;
}
