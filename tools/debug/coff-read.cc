// The debugging information of a COFF symbol table. Such files carry it in
// the symbol table itself: file symbols open compilation units, ".bf"/".ef"
// and ".bb"/".eb" bracket functions and blocks, storage classes tell
// variables, parameters, typedefs and tags apart, and auxiliary entries give
// sizes, dimensions, end indexes and references to tags. One walk over the
// symbols builds the model; the member symbols of a struct, union or enum
// are consumed by the reader of that type, so the walk skips them.
//
// Symbols are counted in two ways: by their place in the symbol array, and
// by their COFF index, the place in the raw table (a symbol takes one entry
// plus one per auxiliary entry), which is what indexes inside the table
// refer to.
#include <cstring>
#include <vector>

#include "coff-read.h"
#include "tool-helpers.h"

namespace
{
// Storage classes.
enum : unsigned
{
  C_NULL = 0,
  C_AUTO = 1,
  C_EXT = 2,
  C_STAT = 3,
  C_REG = 4,
  C_EXTDEF = 5,
  C_LABEL = 6,
  C_ULABEL = 7,
  C_MOS = 8,
  C_ARG = 9,
  C_STRTAG = 10,
  C_MOU = 11,
  C_UNTAG = 12,
  C_TPDEF = 13,
  C_USTATIC = 14,
  C_ENTAG = 15,
  C_MOE = 16,
  C_REGPARM = 17,
  C_FIELD = 18,
  C_BLOCK = 100,
  C_FCN = 101,
  C_EOS = 102,
  C_FILE = 103,
  C_LINE = 104,
  C_ALIAS = 105,
  C_HIDDEN = 106,
  C_WEAKEXT = 127,
  C_EFCN = 255,
};

// Base types.
enum : unsigned
{
  T_NULL = 0,
  T_VOID = 1,
  T_CHAR = 2,
  T_SHORT = 3,
  T_INT = 4,
  T_LONG = 5,
  T_FLOAT = 6,
  T_DOUBLE = 7,
  T_STRUCT = 8,
  T_UNION = 9,
  T_ENUM = 10,
  T_UCHAR = 12,
  T_USHORT = 13,
  T_UINT = 14,
  T_ULONG = 15,
  T_LNGDBL = 16,
};

// Derivation steps.
enum : unsigned
{
  DT_PTR = 1,
  DT_FCN = 2,
  DT_ARY = 3,
};

// How deeply struct and union definitions may nest while their members are
// read; each level holds frames on the stack, and no compiler comes near it.
constexpr int coff_max_struct_depth = 256;

struct coff_symbol_cursor
{
  asymbol **syms;
  long symcount;
  long symno;       // next symbol in the array
  long coff_symno;  // its COFF index
};

constexpr long coff_slot_chunk_size = 16;

struct coff_slot_chunk
{
  coff_slot_chunk *next;
  long base_index;
  debug_type *slots[coff_slot_chunk_size];
};

// The types made at each COFF index, which later tag-index references
// read: chunks of 16 slots sorted by their base index. Lookups nearly
// always come at or after the last one, so the walk starts there.
struct coff_type_slots
{
  coff_slot_chunk *list = nullptr;
  coff_slot_chunk *last = nullptr;
};

// What one walk reads from the file once.
struct coff_reader
{
  oxel *file;
  debug_handle *handle;
  oxel_coff_type_codes codes;
  coff_symbol_cursor cursor;
  coff_type_slots slots;
  int struct_depth = 0;
};

// The slot of INDEX (never negative).
debug_type **
coff_get_slot (coff_reader &r, long index)
{
  long base = index - index % coff_slot_chunk_size;
  coff_slot_chunk **pp = &r.slots.list;
  if (r.slots.last != nullptr && r.slots.last->base_index == base)
    return &r.slots.last->slots[index - base];
  if (r.slots.last != nullptr && r.slots.last->base_index < base)
    pp = &r.slots.last->next;
  while (*pp != nullptr && (*pp)->base_index < base)
    pp = &(*pp)->next;
  if (*pp == nullptr || (*pp)->base_index != base)
    {
      auto *chunk = static_cast<coff_slot_chunk *> (debug_zalloc (r.handle, sizeof (coff_slot_chunk)));
      chunk->base_index = base;
      chunk->next = *pp;
      *pp = chunk;
    }
  r.slots.last = *pp;
  return &(*pp)->slots[index - base];
}

const char *
symbol_name (const asymbol *sym)
{
  return sym->name != nullptr ? sym->name : "";
}

// The library's value of a symbol: its section's address plus its offset.
uint64_t
symbol_value (const asymbol *sym)
{
  return (sym->section != nullptr ? sym->section->vma : 0) + sym->value;
}

// The derivation step at the top of CODE (0 for none above the base type).
unsigned
derivation_step (const coff_reader &r, unsigned code)
{
  return (code & r.codes.derived_mask) >> r.codes.base_shift;
}

unsigned
remove_step (const coff_reader &r, unsigned code)
{
  return ((code >> r.codes.derived_shift) & ~r.codes.base_mask) | (code & r.codes.base_mask);
}

bool
has_function_step (const coff_reader &r, unsigned code)
{
  return (code & r.codes.derived_mask) == (DT_FCN << r.codes.base_shift);
}

// The next symbol of the cursor with its first auxiliary entry (null
// without one), the cursor moved past both; false after a message.
bool
coff_next_symbol (coff_reader &r, asymbol **symp, long *coff_index, internal_syment *syment,
                  internal_auxent *auxent, internal_auxent **pauxent)
{
  coff_symbol_cursor &c = r.cursor;
  asymbol *sym = c.syms[c.symno];
  if (!oxel_coff_get_syment (r.file, sym, syment))
    {
      tool_message ("oxel_coff_get_syment failed: %s", oxel_error_text (oxel_last_error ()));
      return false;
    }
  *symp = sym;
  *coff_index = c.coff_symno;
  c.symno++;
  c.coff_symno += 1 + syment->n_numaux;
  *pauxent = nullptr;
  if (syment->n_numaux > 0)
    {
      if (!oxel_coff_get_auxent (r.file, sym, 0, auxent))
        {
          tool_message ("oxel_coff_get_auxent failed: %s", oxel_error_text (oxel_last_error ()));
          return false;
        }
      *pauxent = auxent;
    }
  return true;
}

debug_type *parse_coff_type (coff_reader &r, long coff_index, unsigned ntype, internal_auxent *pauxent,
                             bool useaux);

debug_type *
parse_coff_struct_type (coff_reader &r, unsigned ntype, const internal_auxent *pauxent)
{
  if (r.struct_depth >= coff_max_struct_depth)
    {
      tool_message ("%ld: struct and union definitions nested too deeply", r.cursor.coff_symno);
      return nullptr;
    }
  r.struct_depth++;
  struct depth_release
  {
    int &depth;
    ~depth_release () { depth--; }
  } release {r.struct_depth};

  long symend = long (pauxent->x_sym.x_endndx);
  std::vector<debug_field *> fields;
  fields.reserve (10);
  bool done = false;
  while (!done && r.cursor.coff_symno < symend && r.cursor.symno < r.cursor.symcount)
    {
      asymbol *sym;
      long this_index;
      internal_syment syment;
      internal_auxent auxent, *psubaux;
      if (!coff_next_symbol (r, &sym, &this_index, &syment, &auxent, &psubaux))
        return nullptr;
      uint64_t bitpos = 0, bitsize = 0;
      switch (syment.n_sclass)
        {
        case C_MOS:
        case C_MOU:
          bitpos = 8 * symbol_value (sym);
          break;
        case C_FIELD:
          bitpos = symbol_value (sym);
          bitsize = psubaux != nullptr ? psubaux->x_sym.x_size : 0;
          break;
        case C_EOS:
          done = true;
          break;
        }
      if (done)
        break;
      debug_type *ftype = parse_coff_type (r, this_index, syment.n_type, psubaux, true);
      if (ftype == nullptr)
        return nullptr;
      debug_field *f
        = debug_make_field (r.handle, symbol_name (sym), ftype, bitpos, bitsize, DEBUG_VISIBILITY_PUBLIC);
      if (f == nullptr)
        return nullptr;
      fields.push_back (f);
    }
  fields.push_back (nullptr);
  auto *kept = static_cast<debug_field **> (debug_alloc (r.handle, fields.size () * sizeof (debug_field *)));
  memcpy (kept, fields.data (), fields.size () * sizeof (debug_field *));
  return debug_make_struct_type (r.handle, ntype == T_STRUCT, pauxent->x_sym.x_size, kept);
}

debug_type *
parse_coff_enum_type (coff_reader &r, const internal_auxent *pauxent)
{
  long symend = long (pauxent->x_sym.x_endndx);
  std::vector<const char *> names;
  std::vector<int64_t> values;
  names.reserve (10);
  values.reserve (10);
  bool done = false;
  while (!done && r.cursor.coff_symno < symend && r.cursor.symno < r.cursor.symcount)
    {
      asymbol *sym;
      long this_index;
      internal_syment syment;
      internal_auxent auxent, *psubaux;
      if (!coff_next_symbol (r, &sym, &this_index, &syment, &auxent, &psubaux))
        return nullptr;
      switch (syment.n_sclass)
        {
        case C_MOE:
          names.push_back (symbol_name (sym));
          values.push_back (int64_t (symbol_value (sym)));
          break;
        case C_EOS:
          done = true;
          break;
        }
    }
  names.push_back (nullptr);
  values.push_back (0);
  auto *kept_names = static_cast<const char **> (debug_alloc (r.handle, names.size () * sizeof (const char *)));
  auto *kept_values = static_cast<int64_t *> (debug_alloc (r.handle, values.size () * sizeof (int64_t)));
  memcpy (kept_names, names.data (), names.size () * sizeof (const char *));
  memcpy (kept_values, values.data (), values.size () * sizeof (int64_t));
  return debug_make_enum_type (r.handle, kept_names, kept_values);
}

// The type of base code NTYPE, kept in the slot of COFF_INDEX too; a name
// of C makes a typedef of it in the current file every time.
debug_type *
parse_coff_base_type (coff_reader &r, long coff_index, unsigned ntype, const internal_auxent *pauxent)
{
  struct named_base
  {
    unsigned code;
    const char *name;
    debug_type_kind kind;
    unsigned size;
    bool is_unsigned;
  };
  static constexpr named_base named[] = {
    {T_NULL, "void", DEBUG_KIND_VOID, 0, false},
    {T_VOID, "void", DEBUG_KIND_VOID, 0, false},
    {T_CHAR, "char", DEBUG_KIND_INT, 1, false},
    {T_SHORT, "short", DEBUG_KIND_INT, 2, false},
    {T_INT, "int", DEBUG_KIND_INT, 4, false},
    {T_LONG, "long", DEBUG_KIND_INT, 4, false},
    {T_FLOAT, "float", DEBUG_KIND_FLOAT, 4, false},
    {T_DOUBLE, "double", DEBUG_KIND_FLOAT, 8, false},
    {T_UCHAR, "unsigned char", DEBUG_KIND_INT, 1, true},
    {T_USHORT, "unsigned short", DEBUG_KIND_INT, 2, true},
    {T_UINT, "unsigned int", DEBUG_KIND_INT, 4, true},
    {T_ULONG, "unsigned long", DEBUG_KIND_INT, 4, true},
    {T_LNGDBL, "long double", DEBUG_KIND_FLOAT, 12, false},
  };

  debug_type *ret = nullptr;
  const char *name = nullptr;
  for (const named_base &b : named)
    if (b.code == ntype)
      {
        name = b.name;
        if (b.kind == DEBUG_KIND_VOID)
          ret = debug_make_void_type (r.handle);
        else if (b.kind == DEBUG_KIND_INT)
          ret = debug_make_int_type (r.handle, b.size, b.is_unsigned);
        else
          ret = debug_make_float_type (r.handle, b.size);
      }
  if (name == nullptr)
    switch (ntype)
      {
      case T_STRUCT:
      case T_UNION:
        ret = pauxent != nullptr ? parse_coff_struct_type (r, ntype, pauxent)
                                 : debug_make_struct_type (r.handle, ntype == T_STRUCT, 0, nullptr);
        break;
      case T_ENUM:
        ret = pauxent != nullptr ? parse_coff_enum_type (r, pauxent)
                                 : debug_make_enum_type (r.handle, nullptr, nullptr);
        break;
      default:
        ret = debug_make_void_type (r.handle);
        break;
      }
  if (ret != nullptr && name != nullptr)
    ret = debug_name_type (r.handle, name, ret);
  if (ret == nullptr)
    return nullptr;
  *coff_get_slot (r, coff_index) = ret;
  return ret;
}

// The type of code NTYPE at COFF_INDEX. The auxiliary entry's dimensions
// are used up, one per array step, as the steps are removed.
debug_type *
parse_coff_type (coff_reader &r, long coff_index, unsigned ntype, internal_auxent *pauxent, bool useaux)
{
  if ((ntype & ~r.codes.base_mask) != 0)
    {
      unsigned step = derivation_step (r, ntype);
      unsigned rest = remove_step (r, ntype);
      switch (step)
        {
        case DT_PTR:
          {
            debug_type *target = parse_coff_type (r, coff_index, rest, pauxent, useaux);
            return target != nullptr ? debug_make_pointer_type (r.handle, target) : nullptr;
          }
        case DT_FCN:
          {
            debug_type *ret = parse_coff_type (r, coff_index, rest, pauxent, useaux);
            return ret != nullptr ? debug_make_function_type (r.handle, ret, nullptr, false) : nullptr;
          }
        case DT_ARY:
          {
            int64_t n = 0;
            if (pauxent != nullptr)
              {
                uint16_t *dim = pauxent->x_sym.x_dimen;
                n = dim[0];
                // The next array step finds the next dimension first.
                int i = 0;
                for (; i < 3 && dim[i] != 0; i++)
                  dim[i] = dim[i + 1];
                dim[i] = 0;
              }
            debug_type *element = parse_coff_type (r, coff_index, rest, pauxent, false);
            if (element == nullptr)
              return nullptr;
            debug_type *index = parse_coff_base_type (r, coff_index, T_INT, nullptr);
            if (index == nullptr)
              return nullptr;
            return debug_make_array_type (r.handle, element, index, 0, n - 1, false);
          }
        default:
          tool_message ("parse_coff_type: Bad type code 0x%x", ntype);
          return nullptr;
        }
    }

  // A tag index refers to the type defined at that COFF index, which may
  // come later: then an indirect type waits on its slot.
  if (pauxent != nullptr && int32_t (pauxent->x_sym.x_tagndx) > 0)
    {
      debug_type **slot = coff_get_slot (r, long (int32_t (pauxent->x_sym.x_tagndx)));
      if (*slot != nullptr)
        return *slot;
      return debug_make_indirect_type (r.handle, slot, nullptr);
    }

  return parse_coff_base_type (r, coff_index, ntype & r.codes.base_mask, useaux ? pauxent : nullptr);
}

bool
parse_coff_symbol (coff_reader &r, asymbol *sym, long coff_index, const internal_syment &syment,
                   debug_type *type, bool within_function)
{
  const char *name = symbol_name (sym);
  uint64_t value = symbol_value (sym);
  switch (syment.n_sclass)
    {
    case C_AUTO:
      return debug_record_variable (r.handle, name, type, DEBUG_VAR_LOCAL, value);
    case C_EXT:
    case C_WEAKEXT:
      return debug_record_variable (r.handle, name, type, DEBUG_VAR_GLOBAL, value);
    case C_STAT:
      return debug_record_variable (r.handle, name, type,
                                    within_function ? DEBUG_VAR_LOCAL_STATIC : DEBUG_VAR_STATIC, value);
    case C_REG:
      return debug_record_variable (r.handle, name, type, DEBUG_VAR_REGISTER, value);
    case C_ARG:
      return debug_record_parameter (r.handle, name, type, DEBUG_PARAM_STACK, value);
    case C_REGPARM:
      return debug_record_parameter (r.handle, name, type, DEBUG_PARAM_REGISTER, value);
    case C_TPDEF:
      return debug_name_type (r.handle, name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG:
      {
        debug_type *tagged = debug_tag_type (r.handle, name, type);
        if (tagged == nullptr)
          return false;
        // Later references by tag index get the tag's name.
        *coff_get_slot (r, coff_index) = tagged;
        return true;
      }
    default:
      return true;
    }
}

// The function whose ".bf" is still to come.
struct pending_function
{
  const char *name = nullptr;
  unsigned storage_class = 0;
  unsigned type = 0;
  oxel_line_entry *linenos = nullptr;
};
}  // namespace

bool
coff_read_symbols (oxel *file, asymbol **syms, long symcount, debug_handle *handle)
{
  coff_reader r {file, handle, {}, {syms, symcount, 0, 0}, {}};
  // A file without them has no symbol entries either, which the first
  // symbol reports.
  if (!oxel_coff_get_type_codes (file, &r.codes))
    r.codes = {};
  long next_c_file = -1;
  pending_function pending;
  uint64_t fnend = 0;
  bool within_function = false;

  while (r.cursor.symno < symcount)
    {
      asymbol *sym;
      long this_index;
      internal_syment syment;
      internal_auxent auxent, *pauxent;
      if (!coff_next_symbol (r, &sym, &this_index, &syment, &auxent, &pauxent))
        return false;

      // The symbols after the chain of file symbols are global.
      if (this_index == next_c_file && syment.n_sclass != C_FILE)
        if (!debug_set_filename (handle, "*globals*"))
          return false;

      const char *name = symbol_name (sym);
      switch (syment.n_sclass)
        {
        case C_EFCN:
        case C_EXTDEF:
        case C_ULABEL:
        case C_USTATIC:
        case C_LINE:
        case C_ALIAS:
        case C_HIDDEN:
          break;

        case C_FILE:
          next_c_file = long (syment.n_value);
          if (!debug_set_filename (handle, name))
            return false;
          break;

        case C_STAT:
          // Section symbols.
          if (syment.n_type == T_NULL)
            break;
          [[fallthrough]];
        case C_EXT:
        case C_WEAKEXT:
          if (has_function_step (r, syment.n_type))
            {
              pending.name = name;
              pending.storage_class = syment.n_sclass;
              pending.type = syment.n_type;
              fnend = pauxent != nullptr ? symbol_value (sym) + pauxent->x_sym.x_fsize : 0;
              pending.linenos = oxel_get_lineno (file, sym);
              break;
            }
          [[fallthrough]];
        default:
          {
            debug_type *type = parse_coff_type (r, this_index, syment.n_type, pauxent, true);
            if (type == nullptr || !parse_coff_symbol (r, sym, this_index, syment, type, within_function))
              return false;
          }
          break;

        case C_FCN:
          if (strcmp (name, ".bf") == 0)
            {
              if (pending.name == nullptr)
                {
                  tool_message ("%ld: .bf without preceding function", this_index);
                  return false;
                }
              debug_type *type = parse_coff_type (r, this_index, remove_step (r, pending.type), pauxent, false);
              if (type == nullptr)
                return false;
              bool global = pending.storage_class == C_EXT || pending.storage_class == C_WEAKEXT;
              if (!debug_record_function (handle, pending.name, type, global, symbol_value (sym)))
                return false;
              if (pending.linenos != nullptr)
                {
                  int64_t base = pauxent != nullptr ? int64_t (pauxent->x_sym.x_lnno) - 1 : 0;
                  uint64_t addr = sym->section != nullptr ? sym->section->vma : 0;
                  for (const oxel_line_entry *l = pending.linenos + 1; l->line_number != 0; l++)
                    if (!debug_record_line (handle, uint64_t (int64_t (l->line_number) + base), l->u.offset + addr))
                      return false;
                }
              pending = {};
              within_function = true;
            }
          else if (strcmp (name, ".ef") == 0)
            {
              if (!within_function)
                {
                  tool_message ("%ld: unexpected .ef", this_index);
                  return false;
                }
              uint64_t value = symbol_value (sym);
              if (!debug_end_function (handle, value > fnend ? value : fnend))
                return false;
              fnend = 0;
              within_function = false;
            }
          break;

        case C_BLOCK:
          if (strcmp (name, ".bb") == 0)
            {
              if (!debug_start_block (handle, symbol_value (sym)))
                return false;
            }
          else if (strcmp (name, ".eb") == 0)
            {
              if (!debug_end_block (handle, symbol_value (sym)))
                return false;
            }
          break;
        }
    }
  return true;
}
