// The model's types: builders for the 24 kinds and their members, typedef
// names and tags, the real type behind indirect and named layers, the
// queries readers use, and the structural comparison that gives identical
// classes one id during a walk.
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug-internal.h"

namespace
{
// Common start of every type built here. Only kind and size are set; each builder then fills the
// member of the union u that belongs to its kind, and later code picks that member by kind alone.
debug_type *
debug_make_type (debug_handle *handle, debug_type_kind kind, unsigned size)
{
  auto *t = static_cast<debug_type *> (debug_zalloc (handle, sizeof (debug_type)));
  t->kind = kind;
  t->size = size;
  return t;
}

// Gives raw storage cast to T and runs no constructor, so T has to be a plain structure. Builders
// rely on the memory being zeroed: the struct builder sets only the fields, and the comparison
// later tests base classes, methods and vptrbase for null.
template <typename T>
T *
debug_new (debug_handle *handle)
{
  return static_cast<T *> (debug_zalloc (handle, sizeof (T)));
}

// The type an indirect type's slot holds, when it holds one other than the
// indirect type itself.
debug_type *
debug_slot_type (debug_type *type)
{
  debug_type **slot = type->u.kindirect->slot;
  // An empty slot and a slot pointing back at its own type both count as unresolved. Walks then
  // stop at the indirect type itself instead of looping on it.
  if (slot == nullptr || *slot == nullptr || *slot == type)
    return nullptr;
  return *slot;
}

// Follows STEP from TYPE until it gives null, with the last type reached;
// null when the layers lead round in a circle (slots filled by a reader can
// point at one another).
template <typename Step>
debug_type *
debug_follow (debug_type *type, Step step)
{
  // TYPE moves one layer each turn and SLOW one layer every second turn, so in a circle the faster
  // one catches up. For A -> B -> A the pairs (TYPE, SLOW) after each turn are (B, A), (A, B) and
  // (B, B), and the third gives null.
  debug_type *slow = type;
  bool advance = false;
  for (;;)
    {
      debug_type *next = step (type);
      if (next == nullptr)
        return type;
      type = next;
      // SLOW only retraces layers that TYPE has already left, so this step cannot give null.
      if (advance)
        slow = step (slow);
      advance = !advance;
      if (type == slow)
        return nullptr;
    }
}

// Peels indirect layers only and stops at a named or tagged layer, which the name query and the
// comparison need to see. The result is still of indirect kind when the last slot is unresolved,
// and null for a circle, so callers check for both.
debug_type *
debug_skip_indirect (debug_type *type)
{
  return debug_follow (type, [] (debug_type *t) -> debug_type * {
    return t->kind == DEBUG_KIND_INDIRECT ? debug_slot_type (t) : nullptr;
  });
}

// True for the kinds whose union member is kclass. Test this before reading kclass, since for
// another kind the same storage holds something else.
bool
debug_is_aggregate (debug_type_kind kind)
{
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS
         || kind == DEBUG_KIND_UNION_CLASS;
}
}

// Stands for a type that may not be known yet. The slot's address is kept, not its content, so
// filling the slot later resolves every use of this type; the slot must therefore outlive it. The
// tag is the name reported while the slot is unresolved.
debug_type *
debug_make_indirect_type (debug_handle *handle, debug_type **slot, const char *tag)
{
  debug_type *t = debug_make_type (handle, DEBUG_KIND_INDIRECT, 0);
  auto *i = debug_new<debug_indirect> (handle);
  i->slot = slot;
  i->tag = tag;
  t->u.kindirect = i;
  return t;
}

debug_type *
debug_make_void_type (debug_handle *handle)
{
  return debug_make_type (handle, DEBUG_KIND_VOID, 0);
}

// The signedness sits directly in the union, with no separate record, and is what tells apart two
// integers of equal size in the comparison.
debug_type *
debug_make_int_type (debug_handle *handle, unsigned size, bool is_unsigned)
{
  debug_type *t = debug_make_type (handle, DEBUG_KIND_INT, size);
  t->u.kint_unsigned = is_unsigned;
  return t;
}

debug_type *
debug_make_float_type (debug_handle *handle, unsigned size)
{
  return debug_make_type (handle, DEBUG_KIND_FLOAT, size);
}

debug_type *
debug_make_bool_type (debug_handle *handle, unsigned size)
{
  return debug_make_type (handle, DEBUG_KIND_BOOL, size);
}

debug_type *
debug_make_complex_type (debug_handle *handle, unsigned size)
{
  return debug_make_type (handle, DEBUG_KIND_COMPLEX, size);
}

// Plain structs and unions use the same debug_class record as classes but leave base classes,
// methods and vptrbase unset. The fields array is kept by pointer, must end with a null entry for
// the comparison to stop, and may itself be null.
debug_type *
debug_make_struct_type (debug_handle *handle, bool structp, uint64_t size, debug_field **fields)
{
  debug_type *t = debug_make_type (handle, structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, (uint32_t) size);
  auto *c = debug_new<debug_class> (handle);
  c->fields = fields;
  t->u.kclass = c;
  return t;
}

// Builds a class or union class around arrays that are kept by pointer and end with a null entry;
// a null array means there are none of that sort.
debug_type *
debug_make_class_type (debug_handle *handle, bool structp, uint64_t size, debug_field **fields,
                       debug_baseclass **baseclasses, debug_method **methods, debug_type *vptrbase, bool ownvptr)
{
  debug_type *t
    = debug_make_type (handle, structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, (uint32_t) size);
  auto *c = debug_new<debug_class> (handle);
  c->fields = fields;
  c->baseclasses = baseclasses;
  c->methods = methods;
  // A class that holds its own virtual table pointer names itself as vptrbase, which overrides the
  // argument. The type then refers to itself, and the comparison needs its list of open pairs to
  // get out of that circle.
  c->vptrbase = ownvptr ? t : vptrbase;
  t->u.kclass = c;
  return t;
}

// Names and values run in parallel, and the null that ends NAMES gives the length of both. NAMES
// may be null as a whole, which the comparison handles apart from an empty list.
debug_type *
debug_make_enum_type (debug_handle *handle, const char **names, const int64_t *values)
{
  debug_type *t = debug_make_type (handle, DEBUG_KIND_ENUM, 0);
  auto *e = debug_new<debug_enum> (handle);
  e->names = names;
  e->values = values;
  t->u.kenum = e;
  return t;
}

// Each type remembers its pointer type, so asking twice for a pointer to the same target gives the
// same object. A size recorded on that object is thus seen by all its users.
debug_type *
debug_make_pointer_type (debug_handle *handle, debug_type *type)
{
  // A null target gives a null result, here and in the builders below, so a failed inner build
  // passes outwards through nested calls without a check at each level.
  if (type == nullptr)
    return nullptr;
  if (type->pointer == nullptr)
    {
      debug_type *t = debug_make_type (handle, DEBUG_KIND_POINTER, 0);
      t->u.ktarget = type;
      type->pointer = t;
    }
  return type->pointer;
}

// A null return type is refused, but a null argument array is accepted and kept; it compares as
// different from an array that is present but empty.
debug_type *
debug_make_function_type (debug_handle *handle, debug_type *return_type, debug_type **arg_types, bool varargs)
{
  if (return_type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_FUNCTION, 0);
  auto *f = debug_new<debug_function_type> (handle);
  f->return_type = return_type;
  f->arg_types = arg_types;
  f->varargs = varargs;
  t->u.kfunction = f;
  return t;
}

namespace
{
// Shared by reference, const and volatile types, which need nothing but their target. Unlike
// pointers they are not remembered on the target, so each call makes a new object and equality has
// to come from the structural comparison.
debug_type *
debug_make_target_type (debug_handle *handle, debug_type_kind kind, debug_type *type)
{
  if (type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, kind, 0);
  t->u.ktarget = type;
  return t;
}
}

debug_type *
debug_make_reference_type (debug_handle *handle, debug_type *type)
{
  return debug_make_target_type (handle, DEBUG_KIND_REFERENCE, type);
}

debug_type *
debug_make_const_type (debug_handle *handle, debug_type *type)
{
  return debug_make_target_type (handle, DEBUG_KIND_CONST, type);
}

debug_type *
debug_make_volatile_type (debug_handle *handle, debug_type *type)
{
  return debug_make_target_type (handle, DEBUG_KIND_VOLATILE, type);
}

debug_type *
debug_make_range_type (debug_handle *handle, debug_type *type, int64_t lower, int64_t upper)
{
  if (type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_RANGE, 0);
  auto *r = debug_new<debug_range> (handle);
  r->type = type;
  r->lower = lower;
  r->upper = upper;
  t->u.krange = r;
  return t;
}

// Both the element type and the range type are required, while the bounds are stored in the array
// itself and are compared there.
debug_type *
debug_make_array_type (debug_handle *handle, debug_type *element_type, debug_type *range_type, int64_t lower,
                       int64_t upper, bool stringp)
{
  if (element_type == nullptr || range_type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_ARRAY, 0);
  auto *a = debug_new<debug_array> (handle);
  a->element_type = element_type;
  a->range_type = range_type;
  a->lower = lower;
  a->upper = upper;
  a->stringp = stringp;
  t->u.karray = a;
  return t;
}

debug_type *
debug_make_set_type (debug_handle *handle, debug_type *type, bool bitstringp)
{
  if (type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_SET, 0);
  auto *s = debug_new<debug_set> (handle);
  s->type = type;
  s->bitstringp = bitstringp;
  t->u.kset = s;
  return t;
}

debug_type *
debug_make_offset_type (debug_handle *handle, debug_type *base_type, debug_type *target_type)
{
  if (base_type == nullptr || target_type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_OFFSET, 0);
  auto *o = debug_new<debug_offset> (handle);
  o->base_type = base_type;
  o->target_type = target_type;
  t->u.koffset = o;
  return t;
}

// Only the return type is required. The domain type may be null, and the comparison treats two
// null domains as the same and a null against a real one as different.
debug_type *
debug_make_method_type (debug_handle *handle, debug_type *return_type, debug_type *domain_type,
                        debug_type **arg_types, bool varargs)
{
  if (return_type == nullptr)
    return nullptr;
  debug_type *t = debug_make_type (handle, DEBUG_KIND_METHOD, 0);
  auto *m = debug_new<debug_method_type> (handle);
  m->return_type = return_type;
  m->domain_type = domain_type;
  m->arg_types = arg_types;
  m->varargs = varargs;
  t->u.kmethod = m;
  return t;
}

debug_baseclass *
debug_make_baseclass (debug_handle *handle, debug_type *type, uint64_t bitpos, bool is_virtual,
                      debug_visibility visibility)
{
  auto *b = debug_new<debug_baseclass> (handle);
  b->type = type;
  b->bitpos = (uint32_t) bitpos;
  b->is_virtual = is_virtual;
  b->visibility = visibility;
  return b;
}

debug_field *
debug_make_field (debug_handle *handle, const char *name, debug_type *type, uint64_t bitpos, uint64_t bitsize,
                  debug_visibility visibility)
{
  auto *f = debug_new<debug_field> (handle);
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->static_member = false;
  f->u.f.bitpos = (uint32_t) bitpos;
  f->u.f.bitsize = (uint32_t) bitsize;
  return f;
}

// A static member has no place inside the object, so it carries a physical name instead of a bit
// position. The comparison runs strcmp on that name, so it must not be null.
debug_field *
debug_make_static_member (debug_handle *handle, const char *name, debug_type *type, const char *physname,
                          debug_visibility visibility)
{
  auto *f = debug_new<debug_field> (handle);
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->static_member = true;
  f->u.s.physname = physname;
  return f;
}

debug_method *
debug_make_method (debug_handle *handle, const char *name, debug_method_variant **variants)
{
  auto *m = debug_new<debug_method> (handle);
  m->name = name;
  m->variants = variants;
  return m;
}

debug_method_variant *
debug_make_method_variant (debug_handle *handle, const char *physname, debug_type *type,
                           debug_visibility visibility, bool constp, bool volatilep, uint64_t voffset,
                           debug_type *context)
{
  auto *m = debug_new<debug_method_variant> (handle);
  m->physname = physname;
  m->type = type;
  m->visibility = visibility;
  m->constp = constp;
  m->volatilep = volatilep;
  m->voffset = voffset;
  m->context = context;
  return m;
}

// A static method is an ordinary variant with a marker in voffset and no context. Since the
// comparison checks voffset, a static variant does not match one with a different offset.
debug_method_variant *
debug_make_static_method_variant (debug_handle *handle, const char *physname, debug_type *type,
                                  debug_visibility visibility, bool constp, bool volatilep)
{
  return debug_make_method_variant (handle, physname, type, visibility, constp, volatilep, VOFFSET_STATIC_METHOD,
                                    nullptr);
}

// Wraps TYPE in a named layer and enters the name among the globals, which is why a current unit
// and file are needed. The size stays 0, so size queries look through to TYPE.
debug_type *
debug_name_type (debug_handle *handle, const char *name, debug_type *type)
{
  if (name == nullptr || type == nullptr)
    return nullptr;
  if (handle->current_unit == nullptr || handle->current_file == nullptr)
    {
      fprintf (stderr, "debug_name_type: no current file\n");
      return nullptr;
    }
  debug_type *t = debug_make_type (handle, DEBUG_KIND_NAMED, 0);
  auto *n = debug_new<debug_named> (handle);
  n->type = type;
  t->u.knamed = n;
  n->name = debug_add_global_name (handle, name, DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE);
  // The name and the layer point at each other: the layer can report its name, and a lookup that
  // finds the name returns this layer, not the bare type under it.
  n->name->u.type = t;
  return t;
}

debug_type *
debug_tag_type (debug_handle *handle, const char *name, debug_type *type)
{
  if (name == nullptr || type == nullptr)
    return nullptr;
  if (handle->current_unit == nullptr || handle->current_file == nullptr)
    {
      fprintf (stderr, "debug_tag_type: no current file\n");
      return nullptr;
    }
  // Tagging again with the same name gives back the existing layer, so repeating the call is
  // harmless. A second, different tag is refused. Only an outermost tagged layer is noticed; a tag
  // under a named or indirect layer is not looked for.
  if (type->kind == DEBUG_KIND_TAGGED)
    {
      if (strcmp (type->u.knamed->name->name, name) == 0)
        return type;
      fprintf (stderr, "debug_tag_type: extra tag attempted\n");
      return nullptr;
    }
  debug_type *t = debug_make_type (handle, DEBUG_KIND_TAGGED, 0);
  auto *n = debug_new<debug_named> (handle);
  n->type = type;
  t->u.knamed = n;
  n->name = debug_add_global_name (handle, name, DEBUG_OBJECT_TAG, DEBUG_LINKAGE_NONE);
  n->name->u.tag = t;
  return t;
}

// Makes a tagged type with no body: size 0 and no class or enum record. Code that reads kclass or
// kenum therefore has to allow for null. Without a current file the tagging fails and the result
// is null.
debug_type *
debug_make_undefined_type (debug_handle *handle, const char *name, debug_type_kind kind)
{
  if (name == nullptr)
    return nullptr;
  // The test relies on the order of the enumerators: whatever lies between DEBUG_KIND_STRUCT and
  // DEBUG_KIND_ENUM is accepted, so a kind added between them would be accepted too.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUM)
    {
      fprintf (stderr, "debug_make_undefined_type: unsupported kind\n");
      return nullptr;
    }
  return debug_tag_type (handle, name, debug_make_type (handle, kind, 0));
}

// The latest size wins. Going from 0 to 4 is silent, while going from 4 to 8 prints a warning and
// still stores 8.
bool
debug_record_type_size (debug_handle *, debug_type *type, unsigned size)
{
  if (type->size != 0 && type->size != size)
    fprintf (stderr, "Warning: changing type size from %d to %d\n", (int) type->size, (int) size);
  type->size = size;
  return true;
}

namespace
{
// Returns the first match in list order. The result is read from u.type, so this suits names of
// kind DEBUG_OBJECT_TYPE; tags keep their type in u.tag. Comparing first characters avoids most
// strcmp calls.
debug_type *
debug_find_in_namespace (debug_namespace *ns, const char *name, debug_object_kind kind)
{
  if (ns == nullptr)
    return nullptr;
  for (debug_name *n = ns->list; n != nullptr; n = n->next)
    if (n->kind == kind && n->name[0] == name[0] && strcmp (n->name, name) == 0)
      return n->u.type;
  return nullptr;
}
}

// Searches the open blocks from the innermost outwards, then the globals of each file in the
// current unit, so a local type hides a global one of the same name. Other units are not searched.
debug_type *
debug_find_named_type (debug_handle *handle, const char *name)
{
  if (handle->current_unit == nullptr)
    {
      fprintf (stderr, "debug_find_named_type: no current compilation unit\n");
      return nullptr;
    }
  for (debug_block *b = handle->current_block; b != nullptr; b = b->parent)
    if (debug_type *t = debug_find_in_namespace (b->locals, name, DEBUG_OBJECT_TYPE))
      return t;
  for (debug_file *f = handle->current_unit->files; f != nullptr; f = f->next)
    if (debug_type *t = debug_find_in_namespace (f->globals, name, DEBUG_OBJECT_TYPE))
      return t;
  return nullptr;
}

// Unlike the search by name, this covers the files of every unit and needs no current unit.
// DEBUG_KIND_ILLEGAL as KIND accepts a tag of any kind; otherwise the kind of the real type under
// the tag must match.
debug_type *
debug_find_tagged_type (debug_handle *handle, const char *name, debug_type_kind kind)
{
  for (debug_unit *u = handle->units; u != nullptr; u = u->next)
    for (debug_file *f = u->files; f != nullptr; f = f->next)
      {
        if (f->globals == nullptr)
          continue;
        for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
          if (n->kind == DEBUG_OBJECT_TAG && n->name[0] == name[0] && strcmp (n->name, name) == 0
              && (kind == DEBUG_KIND_ILLEGAL || debug_get_type_kind (handle, n->u.tag) == kind))
            return n->u.tag;
      }
  return nullptr;
}

// Strips indirect, named and tagged layers until another kind is reached; const and volatile are
// not stripped. An unresolved indirect type is returned as it is, so callers can still get
// DEBUG_KIND_INDIRECT. Null comes back for null input, a name with no type under it, or a circle.
debug_type *
debug_get_real_type (debug_handle *handle, debug_type *type)
{
  // The types visited on the way, to notice a circle.
  std::vector<debug_type *> visited;
  while (type != nullptr)
    {
      debug_type *next;
      switch (type->kind)
        {
        case DEBUG_KIND_INDIRECT:
          next = debug_slot_type (type);
          if (next == nullptr)
            return type;
          break;
        case DEBUG_KIND_NAMED:
        case DEBUG_KIND_TAGGED:
          next = type->u.knamed->type;
          break;
        default:
          return type;
        }
      // The check comes after the switch, so types that end the walk are returned without a
      // search. A full list is kept, not just two pointers, and the type found twice is the one
      // named in the message.
      for (debug_type *seen : visited)
        if (seen == type)
          {
            const char *name = debug_get_type_name (handle, type);
            fprintf (stderr, "debug_get_real_type: circular debug information for %s\n",
                     name != nullptr ? name : "(null)");
            return nullptr;
          }
      visited.push_back (type);
      type = next;
    }
  return nullptr;
}

// Gives DEBUG_KIND_ILLEGAL when there is no real type, and DEBUG_KIND_INDIRECT when the walk ends
// at an unresolved slot.
debug_type_kind
debug_get_type_kind (debug_handle *handle, debug_type *type)
{
  type = debug_get_real_type (handle, type);
  return type != nullptr ? type->kind : DEBUG_KIND_ILLEGAL;
}

// Reports the outermost name once indirect layers are gone: for an indirect type leading to a
// typedef of a tagged struct, the typedef's name. It does not use debug_get_real_type, which calls
// it while reporting a circle. Null means the type has no name.
const char *
debug_get_type_name (debug_handle *, debug_type *type)
{
  if (type == nullptr)
    return nullptr;
  type = debug_skip_indirect (type);
  if (type == nullptr)
    return nullptr;
  if (type->kind == DEBUG_KIND_INDIRECT)
    return type->u.kindirect->tag;
  if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
    return type->u.knamed->name->name;
  return nullptr;
}

// Gives the first nonzero size met from the outside inwards: a typedef of size 0 over an int of
// size 4 gives 4, but a size recorded on the typedef itself wins. Pointers and qualifiers are not
// looked through. A result of 0 means that no size was found.
uint64_t
debug_get_type_size (debug_handle *, debug_type *type)
{
  auto step = [] (debug_type *t) -> debug_type * {
    if (t->kind == DEBUG_KIND_NAMED || t->kind == DEBUG_KIND_TAGGED)
      return t->u.knamed->type;
    if (t->kind == DEBUG_KIND_INDIRECT)
      return debug_slot_type (t);
    return nullptr;
  };
  // As debug_follow, looking at the size of every type on the way.
  debug_type *slow = type;
  bool advance = false;
  while (type != nullptr)
    {
      if (type->size != 0)
        return type->size;
      type = step (type);
      if (advance)
        slow = step (slow);
      advance = !advance;
      if (type != nullptr && type == slow)
        return 0;
    }
  return 0;
}

debug_type *
debug_get_return_type (debug_handle *handle, debug_type *type)
{
  type = debug_get_real_type (handle, type);
  if (type == nullptr)
    return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION)
    return type->u.kfunction->return_type;
  if (type->kind == DEBUG_KIND_METHOD)
    return type->u.kmethod->return_type;
  return nullptr;
}

// Writes VARARGS only for function and method types, so callers should set it beforehand. A null
// result is ambiguous: either the type takes no parameters by its kind, or its argument array was
// null when it was built.
debug_type **
debug_get_parameter_types (debug_handle *handle, debug_type *type, bool *varargs)
{
  type = debug_get_real_type (handle, type);
  if (type == nullptr)
    return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION)
    {
      *varargs = type->u.kfunction->varargs;
      return type->u.kfunction->arg_types;
    }
  if (type->kind == DEBUG_KIND_METHOD)
    {
      *varargs = type->u.kmethod->varargs;
      return type->u.kmethod->arg_types;
    }
  return nullptr;
}

// Names and indirect layers are removed first, then exactly one pointer, reference or qualifier
// layer. For a typedef of "const int *" the result is the const type, not the int.
debug_type *
debug_get_target_type (debug_handle *handle, debug_type *type)
{
  type = debug_get_real_type (handle, type);
  if (type == nullptr)
    return nullptr;
  switch (type->kind)
    {
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE:
      return type->u.ktarget;
    default:
      return nullptr;
    }
}

debug_field **
debug_get_fields (debug_handle *handle, debug_type *type)
{
  type = debug_get_real_type (handle, type);
  // An undefined struct passes the kind test but has no class record, hence the extra null check.
  if (type == nullptr || !debug_is_aggregate (type->kind) || type->u.kclass == nullptr)
    return nullptr;
  return type->u.kclass->fields;
}

debug_type *
debug_get_field_type (debug_handle *, const debug_field *field)
{
  return field != nullptr ? field->type : nullptr;
}

const char *
debug_get_field_name (debug_handle *, const debug_field *field)
{
  return field != nullptr ? field->name : nullptr;
}

// A static member gives DEBUG_NONE because its union holds the physical name; reading u.f would
// take those bytes for a position.
uint64_t
debug_get_field_bitpos (debug_handle *, const debug_field *field)
{
  if (field == nullptr || field->static_member)
    return DEBUG_NONE;
  return field->u.f.bitpos;
}

uint64_t
debug_get_field_bitsize (debug_handle *, const debug_field *field)
{
  if (field == nullptr || field->static_member)
    return DEBUG_NONE;
  return field->u.f.bitsize;
}

debug_visibility
debug_get_field_visibility (debug_handle *, const debug_field *field)
{
  return field != nullptr ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}

const char *
debug_get_field_physname (debug_handle *, const debug_field *field)
{
  if (field == nullptr || !field->static_member)
    return nullptr;
  return field->u.s.physname;
}

namespace
{
bool debug_class_types_same (debug_handle *handle, debug_class *c1, debug_class *c2);

// Two null-terminated type arrays of the same length and pairwise same types.
bool
debug_type_arrays_same (debug_handle *handle, debug_type **a1, debug_type **a2)
{
  // A null array matches only another null array. It differs from an array whose first entry is
  // the ending null.
  if (a1 == nullptr || a2 == nullptr)
    return a1 == a2;
  for (; *a1 != nullptr && *a2 != nullptr; a1++, a2++)
    if (!debug_types_same (handle, *a1, *a2))
      return false;
  // The loop stops at the end of the shorter array, so both must be at their end; otherwise one is
  // merely a prefix of the other.
  return *a1 == nullptr && *a2 == nullptr;
}

// Compares the contents of two types already known to have equal kinds and sizes. The caller,
// debug_types_same, ensures this, and it is what allows T2's union to be read by T1's kind.
bool
debug_types_same_by_kind (debug_handle *handle, debug_type *t1, debug_type *t2)
{
  switch (t1->kind)
    {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      // Undefined types have no class record: two of them match here, and an undefined one never
      // matches a defined one.
      if (t1->u.kclass == nullptr || t2->u.kclass == nullptr)
        return t1->u.kclass == t2->u.kclass;
      // Ids above base_id belong to the current walk, so two classes sharing one were already
      // found identical and need no second look. Lower ids prove nothing here and lead to the full
      // comparison.
      if (t1->u.kclass->id > handle->base_id && t1->u.kclass->id == t2->u.kclass->id)
        return true;
      return debug_class_types_same (handle, t1->u.kclass, t2->u.kclass);

    case DEBUG_KIND_ENUM:
      {
        debug_enum *e1 = t1->u.kenum, *e2 = t2->u.kenum;
        if (e1 == nullptr || e2 == nullptr)
          return e1 == e2;
        if (e1->names == nullptr || e2->names == nullptr)
          return e1->names == e2->names;
        size_t i = 0;
        for (; e1->names[i] != nullptr && e2->names[i] != nullptr; i++)
          if (strcmp (e1->names[i], e2->names[i]) != 0 || e1->values[i] != e2->values[i])
            return false;
        return e1->names[i] == nullptr && e2->names[i] == nullptr;
      }

    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE:
      return debug_types_same (handle, t1->u.ktarget, t2->u.ktarget);

    case DEBUG_KIND_FUNCTION:
      return t1->u.kfunction->varargs == t2->u.kfunction->varargs
             && debug_types_same (handle, t1->u.kfunction->return_type, t2->u.kfunction->return_type)
             && debug_type_arrays_same (handle, t1->u.kfunction->arg_types, t2->u.kfunction->arg_types);

    case DEBUG_KIND_RANGE:
      return t1->u.krange->lower == t2->u.krange->lower && t1->u.krange->upper == t2->u.krange->upper
             && debug_types_same (handle, t1->u.krange->type, t2->u.krange->type);

    case DEBUG_KIND_ARRAY:
      return t1->u.karray->lower == t2->u.karray->lower && t1->u.karray->upper == t2->u.karray->upper
             && t1->u.karray->stringp == t2->u.karray->stringp
             && debug_types_same (handle, t1->u.karray->element_type, t2->u.karray->element_type);

    case DEBUG_KIND_SET:
      return t1->u.kset->bitstringp == t2->u.kset->bitstringp
             && debug_types_same (handle, t1->u.kset->type, t2->u.kset->type);

    case DEBUG_KIND_OFFSET:
      return debug_types_same (handle, t1->u.koffset->base_type, t2->u.koffset->base_type)
             && debug_types_same (handle, t1->u.koffset->target_type, t2->u.koffset->target_type);

    case DEBUG_KIND_METHOD:
      return t1->u.kmethod->varargs == t2->u.kmethod->varargs
             && debug_types_same (handle, t1->u.kmethod->return_type, t2->u.kmethod->return_type)
             && debug_types_same (handle, t1->u.kmethod->domain_type, t2->u.kmethod->domain_type)
             && debug_type_arrays_same (handle, t1->u.kmethod->arg_types, t2->u.kmethod->arg_types);

    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      // Equal names are not enough: two files can use one name for different types, so what lies
      // under the name is compared as well.
      return strcmp (t1->u.knamed->name->name, t2->u.knamed->name->name) == 0
             && debug_types_same (handle, t1->u.knamed->type, t2->u.knamed->type);

    // Simple kinds are settled before this function is called, so any kind without a case counts
    // as different.
    default:
      return false;
    }
}

// Compares two class records part by part: fields, vptrbase, base classes, then methods, with
// order mattering in each list. Cheap tests of presence, flags and first characters come before
// the recursive ones, since each recursion uses up comparison steps.
bool
debug_class_types_same (debug_handle *handle, debug_class *c1, debug_class *c2)
{
  if ((c1->fields == nullptr) != (c2->fields == nullptr)
      || (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr)
      || (c1->methods == nullptr) != (c2->methods == nullptr)
      || (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;

  if (c1->fields != nullptr)
    {
      debug_field **pf1 = c1->fields, **pf2 = c2->fields;
      for (; *pf1 != nullptr && *pf2 != nullptr; pf1++, pf2++)
        {
          debug_field *f1 = *pf1, *f2 = *pf2;
          if (f1->name[0] != f2->name[0] || f1->visibility != f2->visibility
              || f1->static_member != f2->static_member)
            return false;
          if (f1->static_member)
            {
              if (strcmp (f1->u.s.physname, f2->u.s.physname) != 0)
                return false;
            }
          else if (f1->u.f.bitpos != f2->u.f.bitpos || f1->u.f.bitsize != f2->u.f.bitsize)
            return false;
          // The real types are compared: a field's type as written may be a
          // reference to the class being compared.
          if (strcmp (f1->name, f2->name) != 0 || f1->type == nullptr || f2->type == nullptr
              || !debug_types_same (handle, debug_get_real_type (handle, f1->type),
                                    debug_get_real_type (handle, f2->type)))
            return false;
        }
      // One list ran out before the other, so the classes have different numbers of fields.
      if (*pf1 != nullptr || *pf2 != nullptr)
        return false;
    }

  if (c1->vptrbase != nullptr && !debug_types_same (handle, c1->vptrbase, c2->vptrbase))
    return false;

  if (c1->baseclasses != nullptr)
    {
      debug_baseclass **pb1 = c1->baseclasses, **pb2 = c2->baseclasses;
      for (; *pb1 != nullptr && *pb2 != nullptr; pb1++, pb2++)
        {
          debug_baseclass *b1 = *pb1, *b2 = *pb2;
          if (b1->bitpos != b2->bitpos || b1->is_virtual != b2->is_virtual || b1->visibility != b2->visibility
              || !debug_types_same (handle, b1->type, b2->type))
            return false;
        }
      if (*pb1 != nullptr || *pb2 != nullptr)
        return false;
    }

  if (c1->methods != nullptr)
    {
      debug_method **pm1 = c1->methods, **pm2 = c2->methods;
      for (; *pm1 != nullptr && *pm2 != nullptr; pm1++, pm2++)
        {
          debug_method *m1 = *pm1, *m2 = *pm2;
          if (m1->name[0] != m2->name[0] || strcmp (m1->name, m2->name) != 0
              || (m1->variants == nullptr) != (m2->variants == nullptr))
            return false;
          // Presence was found equal just above, so both methods lack variants and there is
          // nothing more to compare for this pair.
          if (m1->variants == nullptr)
            continue;
          debug_method_variant **pv1 = m1->variants, **pv2 = m2->variants;
          for (; *pv1 != nullptr && *pv2 != nullptr; pv1++, pv2++)
            {
              debug_method_variant *v1 = *pv1, *v2 = *pv2;
              // Whether a context is present must agree before the contexts themselves are
              // compared below, which is why only V1's is tested there.
              if (v1->physname[0] != v2->physname[0] || v1->visibility != v2->visibility
                  || v1->constp != v2->constp || v1->volatilep != v2->volatilep || v1->voffset != v2->voffset
                  || (v1->context == nullptr) != (v2->context == nullptr)
                  || strcmp (v1->physname, v2->physname) != 0 || !debug_types_same (handle, v1->type, v2->type))
                return false;
              if (v1->context != nullptr && !debug_types_same (handle, v1->context, v2->context))
                return false;
            }
          if (*pv1 != nullptr || *pv2 != nullptr)
            return false;
        }
      if (*pm1 != nullptr || *pm2 != nullptr)
        return false;
    }
  return true;
}
}

// Types that are neither named nor tagged are compared in full wherever
// they are used, which for a hostile type built of types used twice each
// takes a time exponential in its depth. A comparison that needs more steps
// than this gives "not the same": the two types then only get ids of their
// own.
constexpr uint64_t DEBUG_MAX_COMPARE_STEPS = 1 << 16;

// Entry point of the comparison and the function its helpers recurse through. It settles null,
// indirect, identical and simple types itself, then records the pair as open and hands the
// contents to debug_types_same_by_kind.
bool
debug_types_same (debug_handle *handle, debug_type *t1, debug_type *t2)
{
  if (t1 == nullptr)
    return t2 == nullptr;
  if (t2 == nullptr)
    return false;
  // An empty list means no pair is open, so a new comparison starts with a fresh count. Nested
  // calls under an open pair share one count, and once it passes 65536 each of them gives false at
  // once, which lets the whole comparison unwind quickly.
  if (handle->compare_list == nullptr)
    handle->compare_steps = 0;
  if (++handle->compare_steps > DEBUG_MAX_COMPARE_STEPS)
    return false;

  for (debug_type **t : { &t1, &t2 })
    if ((*t)->kind == DEBUG_KIND_INDIRECT)
      {
        *t = debug_skip_indirect (*t);
        // A type that is still unresolved has nothing to compare and counts as different. This
        // comes before the identity test, so an unresolved indirect type does not even match
        // itself.
        if (*t == nullptr || (*t)->kind == DEBUG_KIND_INDIRECT)
          return false;
      }

  if (t1 == t2)
    return true;

  // A typedef of a tagged struct should match the tagged struct, so the named layer is taken off
  // and the rest compared. Two named types do not come this way; their names are compared too.
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    return debug_types_same (handle, t1->u.knamed->type, t2);
  if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    return debug_types_same (handle, t1, t2->u.knamed->type);

  // After this test both unions have the same member in use, which the code below depends on. The
  // sizes are those recorded on these very layers, not sizes found further inside.
  if (t1->kind != t2->kind || t1->size != t2->size)
    return false;

  switch (t1->kind)
    {
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL:
      return true;
    case DEBUG_KIND_INT:
      return t1->u.kint_unsigned == t2->u.kint_unsigned;
    default:
      break;
    }

  // A recursive type is assumed equal to itself.
  for (debug_compare_entry *e = handle->compare_list; e != nullptr; e = e->next)
    if (e->t1 == t1 && e->t2 == t2)
      return true;

  // The entry lives on this call's stack and is linked in only while the pair is being compared.
  // For two list nodes A and B, each with a pointer to itself, comparing the pointers' targets
  // meets (A, B) again, finds it open and gives true, so the remaining fields decide.
  debug_compare_entry top = { handle->compare_list, t1, t2 };
  handle->compare_list = &top;
  bool same = debug_types_same_by_kind (handle, t1, t2);
  // The entry must be unlinked before returning, whatever the result, or the list would point into
  // a dead stack frame. An early return added between linking and this line would break that.
  handle->compare_list = top.next;
  return same;
}
