// The write walk: every unit, file and name of the model in recording order,
// reported through the writer's 44 callbacks. Types come in post-order (the
// parts before what combines them) so a writer can keep a stack of texts.
// Each walk has its own mark: a type, name or class payload marked in this
// walk has been written and is referred to by name or id afterwards. Struct
// and class types get small ids, the same for structurally identical ones.
#include <cstdio>
#include <cstring>

#include "debug.h"

namespace
{
// Types that are neither named nor tagged are written in full wherever they
// are used, so a type built of types used twice each is written in a time
// and at a length exponential in its depth. No compiler writes such types;
// a damaged or hostile input may, and the walk then stops at this many
// types written for one name.
constexpr uint64_t DEBUG_MAX_TYPES_PER_NAME = 1 << 16;

// State carried through the recursive calls of one walk. debug_write_all makes one and restarts
// name and types_written for each global name, so a function's parameters and locals count against
// the function's own allowance.
struct debug_writer
{
  debug_handle *handle;
  const debug_write_callbacks *fns;
  void *fhandle;
  // The global name being written and the types written for it so far.
  const char *name;
  uint64_t types_written;
};

// Declared early because types, class payloads, blocks and names are written by functions that
// call each other.
bool debug_write_type (debug_writer &w, debug_type *type, debug_name *name);
bool debug_write_name (debug_writer &w, debug_name *n);

bool
debug_is_aggregate (debug_type_kind kind)
{
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS
         || kind == DEBUG_KIND_UNION_CLASS;
}

// Gives TYPE's class payload its id in this walk: the id of a structurally
// same aggregate of the same kind and tag met earlier in the walk, else the
// next one.
void
debug_set_class_id (debug_handle *handle, const char *tag, debug_type *type)
{
  // TYPE must be an aggregate with a payload; the callers test for a null one first.
  debug_class *c = type->u.kclass;
  // An id above base_id was given in this walk and stays. If class_id stood at 5 when the walk
  // began, a payload still holding 3 from an earlier walk is numbered anew, from 6 on.
  if (c->id > handle->base_id)
    return;
  for (debug_class_id_entry *l = handle->id_list; l != nullptr; l = l->next)
    {
      if (l->type->kind != type->kind)
        continue;
      // An untagged aggregate matches only an untagged entry, so the null test has to come before
      // strcmp.
      if (tag == nullptr ? l->tag != nullptr : (l->tag == nullptr || strcmp (l->tag, tag) != 0))
        continue;
      if (debug_types_same (handle, l->type, type))
        {
          // Only the id is shared, not the mark: this payload is still written in full the first
          // time it is met, under the same id as its twin.
          c->id = l->type->u.kclass->id;
          return;
        }
    }
  c->id = ++handle->class_id;
  auto *l = static_cast<debug_class_id_entry *> (debug_zalloc (handle, sizeof (debug_class_id_entry)));
  l->type = type;
  // The list keeps the tag pointer itself, not a copy, so the string has to last as long as the
  // walk.
  l->tag = tag;
  l->next = handle->id_list;
  handle->id_list = l;
}

// Reports the line records of the unit, in recording order, up to the first
// whose address is not below LIMIT.
bool
debug_write_lines (debug_writer &w, uint64_t limit)
{
  // The position lives in the handle, so each call resumes where the last one stopped. With
  // records at 0x8, 0x10 and 0x18, a limit of 0x10 reports the first, and a later limit of 0x20
  // reports the other two.
  debug_handle *handle = w.handle;
  while (handle->current_write_lines != nullptr)
    {
      debug_line_chunk *chunk = handle->current_write_lines;
      while (handle->current_write_lines_index < DEBUG_LINE_SLOTS)
        {
          unsigned i = handle->current_write_lines_index;
          // A chunk may be partly filled; the first unused slot ends it and the walk goes on with
          // the next chunk.
          if (chunk->line[i] == DEBUG_NONE)
            break;
          // The index is left on this record, so a later call with a higher limit reports it.
          // Records after it wait too, even those with lower addresses.
          if (chunk->addr[i] >= limit)
            return true;
          if (!w.fns->line_number (w.fhandle, chunk->file->filename, chunk->line[i], chunk->addr[i]))
            return false;
          handle->current_write_lines_index++;
        }
      handle->current_write_lines = chunk->next;
      handle->current_write_lines_index = 0;
    }
  return true;
}

// Writes a class or union class: the type of a separate vptr base, the start call, then fields,
// base classes and methods, each after the types it uses, and the end call. Without a payload only
// the start and end calls are made, with id 0.
bool
debug_write_class_type (debug_writer &w, debug_type *type, const char *tag)
{
  debug_handle *handle = w.handle;
  debug_class *c = type->u.kclass;
  unsigned id = 0;
  if (c != nullptr)
    {
      debug_set_class_id (handle, tag, type);
      id = c->id;
      // The payload was already met in this walk, perhaps by a member of the class still being
      // written, so a reference by tag and id is enough.
      if (c->mark == handle->mark)
        return w.fns->tag_type (w.fhandle, tag, id, type->kind);
      // Marked before any member is written: a field that points back to this class then ends in
      // the reference above instead of recursing.
      c->mark = handle->mark;
      // The base's type must precede start_class_type, which uses it. A class that is its own vptr
      // base has no such type written; the last argument of the start call says so instead.
      if (c->vptrbase != nullptr && c->vptrbase != type && !debug_write_type (w, c->vptrbase, nullptr))
        return false;
    }
  bool has_vptr = c != nullptr && c->vptrbase != nullptr;
  if (!w.fns->start_class_type (w.fhandle, tag, id, type->kind == DEBUG_KIND_CLASS, type->size, has_vptr,
                                has_vptr && c->vptrbase == type))
    return false;
  if (c != nullptr)
    {
      if (c->fields != nullptr)
        for (debug_field **pf = c->fields; *pf != nullptr; pf++)
          {
            debug_field *f = *pf;
            if (!debug_write_type (w, f->type, nullptr))
              return false;
            // static_member decides which part of the union is valid: a physical name for a static
            // member, a bit position and size for an ordinary field.
            bool ok = f->static_member
                        ? w.fns->class_static_member (w.fhandle, f->name, f->u.s.physname, f->visibility)
                        : w.fns->struct_field (w.fhandle, f->name, f->u.f.bitpos, f->u.f.bitsize, f->visibility);
            if (!ok)
              return false;
          }
      if (c->baseclasses != nullptr)
        for (debug_baseclass **pb = c->baseclasses; *pb != nullptr; pb++)
          {
            debug_baseclass *b = *pb;
            if (!debug_write_type (w, b->type, nullptr)
                || !w.fns->class_baseclass (w.fhandle, b->bitpos, b->is_virtual, b->visibility))
              return false;
          }
      if (c->methods != nullptr)
        for (debug_method **pm = c->methods; *pm != nullptr; pm++)
          {
            debug_method *m = *pm;
            if (!w.fns->class_start_method (w.fhandle, m->name))
              return false;
            if (m->variants != nullptr)
              for (debug_method_variant **pv = m->variants; *pv != nullptr; pv++)
                {
                  debug_method_variant *v = *pv;
                  // The context type, when there is one, comes before the method's type, and the
                  // last argument of class_method_variant tells the writer that it is there.
                  if (v->context != nullptr && !debug_write_type (w, v->context, nullptr))
                    return false;
                  if (!debug_write_type (w, v->type, nullptr))
                    return false;
                  // voffset doubles as a marker: this one value means a static method, so no
                  // offset is passed on for it.
                  bool ok = v->voffset == VOFFSET_STATIC_METHOD
                              ? w.fns->class_static_method_variant (w.fhandle, v->physname, v->visibility,
                                                                    v->constp, v->volatilep)
                              : w.fns->class_method_variant (w.fhandle, v->physname, v->visibility, v->constp,
                                                             v->volatilep, v->voffset, v->context != nullptr);
                  if (!ok)
                    return false;
                }
            if (!w.fns->class_end_method (w.fhandle))
              return false;
          }
    }
  return w.fns->end_class_type (w.fhandle);
}

// Writes the types of a null-terminated array; their count, or -1 when the
// array is not given.
bool
debug_write_type_array (debug_writer &w, debug_type **types, int *count)
{
  *count = -1;
  // A null array leaves -1, while an array holding just its terminator gives 0, so the writer can
  // tell unknown arguments from none. Two types and a terminator give 2.
  if (types == nullptr)
    return true;
  *count = 0;
  for (; *types != nullptr; types++, ++*count)
    if (!debug_write_type (w, *types, nullptr))
      return false;
  return true;
}

// Whether a type that an indirect type's slot holds is reported by name
// when met again: a tag always is, a typedef once its name is written.
bool
debug_referred_by_name (debug_handle *handle, debug_type *type)
{
  // A typedef whose name is not yet marked would be expanded again in place, and could loop
  // through the slot, so it does not qualify.
  return type->kind == DEBUG_KIND_TAGGED
         || (type->kind == DEBUG_KIND_NAMED && type->u.knamed->name->mark == handle->mark);
}

// Writes one type, its parts first. NAME is the typedef or tag being defined by this type, or null
// where the type is merely used; it decides between a definition and a reference, and supplies the
// tag of an aggregate or enum.
bool
debug_write_type (debug_writer &w, debug_type *type, debug_name *name)
{
  debug_handle *handle = w.handle;
  const debug_write_callbacks *fns = w.fns;
  void *fh = w.fhandle;

  // An absent type still yields a type for the writer, so callers need not test for null, and the
  // callback that combines it finds its operand.
  if (type == nullptr)
    return fns->empty_type (fh);

  // Each nested call counts, references included: a pointer to int takes two. The count therefore
  // also bounds how deep the recursion through types can go.
  if (++w.types_written > DEBUG_MAX_TYPES_PER_NAME)
    {
      fprintf (stderr, "debug_write_type: the type of %s is too large to write\n", w.name);
      return false;
    }

  // Set before descending, so that an indirect type further down can see that it leads back here.
  type->mark = handle->mark;

  if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
    {
      debug_name *own = type->u.knamed->name;
      // A written name is referred to. So is a tag met anywhere but in its own definition, even if
      // that definition is still to come; an unwritten typedef is instead expanded in place.
      if (own->mark == handle->mark || (type->kind == DEBUG_KIND_TAGGED && own != name))
        {
          if (type->kind == DEBUG_KIND_NAMED)
            return fns->typedef_type (fh, own->name);
          debug_type *real = debug_get_real_type (handle, type);
          if (real == nullptr)
            return fns->empty_type (fh);
          unsigned id = 0;
          // Only aggregates have a class payload in the union; other tagged types, such as enums,
          // are referred to with id 0.
          if (debug_is_aggregate (real->kind) && real->u.kclass != nullptr)
            {
              // A forward reference gives the id before the definition is written. The definition
              // later finds it above base_id and keeps it, so both carry the same number.
              if (real->u.kclass->id <= handle->base_id)
                debug_set_class_id (handle, own->name, real);
              id = real->u.kclass->id;
            }
          return fns->tag_type (fh, own->name, id, real->kind);
        }
    }

  const char *tag = nullptr;
  if (name != nullptr)
    {
      // Marked after the test above, since a definition marked earlier would be written as a
      // reference to itself. Marking before the contents lets a recursive type refer to its name.
      name->mark = handle->mark;
      // The tag goes to the type that is really defined. A tagged wrapper passes its name down
      // instead, and an untagged struct under a typedef keeps a null tag.
      if (type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED && name->kind == DEBUG_OBJECT_TAG)
        tag = name->name;
    }

  int count;
  switch (type->kind)
    {
    case DEBUG_KIND_ILLEGAL:
      fprintf (stderr, "debug_write_type: illegal type encountered\n");
      return false;
    case DEBUG_KIND_INDIRECT:
      {
        // The slot may be missing or not yet filled in; both are treated as having no target.
        debug_type **slot = type->u.kindirect->slot;
        debug_type *target = slot != nullptr ? *slot : nullptr;
        // A type written earlier in this walk is written again only where
        // that cannot recurse: a forward reference to a tag or to a typedef
        // already declared still names it.
        if (target == nullptr || target == type
            || (target->mark == handle->mark && !debug_referred_by_name (handle, target)))
          return fns->empty_type (fh);
        // The name is handed on, so a tag defined through an indirect type still reaches the
        // aggregate behind it.
        return debug_write_type (w, target, name);
      }
    case DEBUG_KIND_VOID:
      return fns->void_type (fh);
    case DEBUG_KIND_INT:
      return fns->int_type (fh, type->size, type->u.kint_unsigned);
    case DEBUG_KIND_FLOAT:
      return fns->float_type (fh, type->size);
    case DEBUG_KIND_COMPLEX:
      return fns->complex_type (fh, type->size);
    case DEBUG_KIND_BOOL:
      return fns->bool_type (fh, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
      {
        debug_class *c = type->u.kclass;
        unsigned id = 0;
        if (c != nullptr)
          {
            debug_set_class_id (handle, tag, type);
            id = c->id;
            // The tag may be null here, as when two variables share one untagged struct; the id
            // then tells the writer which one is meant.
            if (c->mark == handle->mark)
              return fns->tag_type (fh, tag, id, type->kind);
            // As for classes, the mark precedes the fields so that a struct containing a pointer
            // to itself ends in a reference.
            c->mark = handle->mark;
          }
        if (!fns->start_struct_type (fh, tag, id, type->kind == DEBUG_KIND_STRUCT, type->size))
          return false;
        if (c != nullptr && c->fields != nullptr)
          for (debug_field **pf = c->fields; *pf != nullptr; pf++)
            {
              debug_field *f = *pf;
              if (!debug_write_type (w, f->type, nullptr)
                  || !fns->struct_field (fh, f->name, f->u.f.bitpos, f->u.f.bitsize, f->visibility))
                return false;
            }
        return fns->end_struct_type (fh);
      }
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return debug_write_class_type (w, type, tag);
    case DEBUG_KIND_ENUM:
      if (type->u.kenum == nullptr)
        return fns->enum_type (fh, tag, nullptr, nullptr);
      return fns->enum_type (fh, tag, type->u.kenum->names, type->u.kenum->values);
    case DEBUG_KIND_POINTER:
      // The target comes first and the callback wraps it: a pointer to const int is reported as
      // int_type, const_type, pointer_type.
      return debug_write_type (w, type->u.ktarget, nullptr) && fns->pointer_type (fh);
    case DEBUG_KIND_REFERENCE:
      return debug_write_type (w, type->u.ktarget, nullptr) && fns->reference_type (fh);
    case DEBUG_KIND_CONST:
      return debug_write_type (w, type->u.ktarget, nullptr) && fns->const_type (fh);
    case DEBUG_KIND_VOLATILE:
      return debug_write_type (w, type->u.ktarget, nullptr) && fns->volatile_type (fh);
    case DEBUG_KIND_FUNCTION:
      // The order is return type, then arguments, left to right. The && also ensures that count is
      // set before function_type reads it, and that nothing is combined after a failure.
      return debug_write_type (w, type->u.kfunction->return_type, nullptr)
             && debug_write_type_array (w, type->u.kfunction->arg_types, &count)
             && fns->function_type (fh, count, type->u.kfunction->varargs);
    case DEBUG_KIND_RANGE:
      return debug_write_type (w, type->u.krange->type, nullptr)
             && fns->range_type (fh, type->u.krange->lower, type->u.krange->upper);
    case DEBUG_KIND_ARRAY:
      // The element type is written before the range type, so a writer with a stack takes the
      // range off first.
      return debug_write_type (w, type->u.karray->element_type, nullptr)
             && debug_write_type (w, type->u.karray->range_type, nullptr)
             && fns->array_type (fh, type->u.karray->lower, type->u.karray->upper, type->u.karray->stringp);
    case DEBUG_KIND_SET:
      return debug_write_type (w, type->u.kset->type, nullptr) && fns->set_type (fh, type->u.kset->bitstringp);
    case DEBUG_KIND_OFFSET:
      return debug_write_type (w, type->u.koffset->base_type, nullptr)
             && debug_write_type (w, type->u.koffset->target_type, nullptr) && fns->offset_type (fh);
    case DEBUG_KIND_METHOD:
      {
        debug_method_type *m = type->u.kmethod;
        if (!debug_write_type (w, m->return_type, nullptr) || !debug_write_type_array (w, m->arg_types, &count))
          return false;
        // The domain type is optional and comes last, after the arguments; the flag passed to
        // method_type says whether it was written.
        if (m->domain_type != nullptr && !debug_write_type (w, m->domain_type, nullptr))
          return false;
        return fns->method_type (fh, m->domain_type != nullptr, count, m->varargs);
      }
    case DEBUG_KIND_NAMED:
      return debug_write_type (w, type->u.knamed->type, nullptr);
    case DEBUG_KIND_TAGGED:
      // Reached only while the tag itself is being defined. Passing its name makes the inner call
      // use it as the tag.
      return debug_write_type (w, type->u.knamed->type, type->u.knamed->name);
    }
  fprintf (stderr, "debug_write_type: illegal type encountered\n");
  return false;
}

// Line records and blocks are interleaved by address: records below the block's start come before
// it, those below its end before its end call.
bool
debug_write_block (debug_writer &w, debug_block *block, bool outermost)
{
  if (!debug_write_lines (w, block->start))
    return false;
  // A nested block without locals gets no start or end call, but its children and lines are still
  // written. For an outer block 0x10-0x40 with such a child at 0x20-0x30, the writer sees only the
  // outer pair.
  bool own_calls = outermost || block->locals != nullptr;
  if (own_calls)
    {
      if (!w.fns->start_block (w.fhandle, block->start))
        return false;
      if (block->locals != nullptr)
        for (debug_name *n = block->locals->list; n != nullptr; n = n->next)
          if (!debug_write_name (w, n))
            return false;
    }
  for (debug_block *child = block->children; child != nullptr; child = child->next)
    if (!debug_write_block (w, child, false))
      return false;
  if (!debug_write_lines (w, block->end))
    return false;
  return !own_calls || w.fns->end_block (w.fhandle, block->end);
}

bool
debug_write_function (debug_writer &w, const char *name, debug_linkage linkage, debug_function *function)
{
  // Lines below the first block's start belong ahead of the function, so they are reported before
  // start_function.
  if (function->blocks != nullptr && !debug_write_lines (w, function->blocks->start))
    return false;
  // The return type has to be ready when start_function is called, just as each parameter's type
  // precedes its own callback.
  if (!debug_write_type (w, function->return_type, nullptr)
      || !w.fns->start_function (w.fhandle, name, linkage == DEBUG_LINKAGE_GLOBAL))
    return false;
  for (debug_parameter *p = function->parameters; p != nullptr; p = p->next)
    if (!debug_write_type (w, p->type, nullptr) || !w.fns->function_parameter (w.fhandle, p->name, p->kind, p->val))
      return false;
  for (debug_block *b = function->blocks; b != nullptr; b = b->next)
    if (!debug_write_block (w, b, true))
      return false;
  return w.fns->end_function (w.fhandle);
}

bool
debug_write_name (debug_writer &w, debug_name *n)
{
  switch (n->kind)
    {
    case DEBUG_OBJECT_TYPE:
      // Passing the name itself makes this the definition and marks the name; variables and
      // constants pass null because they merely use a type.
      return debug_write_type (w, n->u.type, n) && w.fns->typedef_decl (w.fhandle, n->name);
    case DEBUG_OBJECT_TAG:
      return debug_write_type (w, n->u.tag, n) && w.fns->tag_decl (w.fhandle, n->name);
    case DEBUG_OBJECT_VARIABLE:
      return debug_write_type (w, n->u.variable->type, nullptr)
             && w.fns->variable (w.fhandle, n->name, n->u.variable->kind, n->u.variable->val);
    case DEBUG_OBJECT_FUNCTION:
      return debug_write_function (w, n->name, n->linkage, n->u.function);
    case DEBUG_OBJECT_INT_CONSTANT:
      return w.fns->int_constant (w.fhandle, n->name, n->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return w.fns->float_constant (w.fhandle, n->name, n->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return debug_write_type (w, n->u.typed_constant->type, nullptr)
             && w.fns->typed_constant (w.fhandle, n->name, n->u.typed_constant->val);
    }
  return false;
}
}

// Walks all units and stops with false at the first failure. Marks left by a stopped walk do no
// harm to the next one, which uses a new mark.
bool
debug_write_all (debug_handle *handle, const debug_write_callbacks *fns, void *fhandle)
{
  debug_writer w = { handle, fns, fhandle, nullptr, 0 };

  // A new mark and ids above every earlier walk's: the model can be written
  // any number of times.
  handle->mark++;
  // Must be taken before any id is given out. The id list is emptied with it, because a match with
  // an old entry would hand out an id that counts as unset in this walk.
  handle->base_id = handle->class_id;
  handle->id_list = nullptr;

  for (debug_unit *u = handle->units; u != nullptr; u = u->next)
    {
      // Line records belong to a unit, so the position restarts with each one.
      handle->current_write_lines = u->linenos;
      handle->current_write_lines_index = 0;
      // Each unit must have at least one file: the first one names the unit, which is why the loop
      // below skips start_source for it.
      if (!fns->start_compilation_unit (fhandle, u->files->filename))
        return false;
      for (debug_file *f = u->files; f != nullptr; f = f->next)
        {
          if (f != u->files && !fns->start_source (fhandle, f->filename))
            return false;
          if (f->globals != nullptr)
            for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
              {
                w.name = n->name;
                // The allowance is per global name, so a large model does not use it up by its
                // number of names.
                w.types_written = 0;
                if (!debug_write_name (w, n))
                  return false;
              }
        }
      // Reports the records that no block has claimed, such as those past the last function,
      // before the next unit resets the position.
      if (!debug_write_lines (w, DEBUG_NONE))
        return false;
    }
  return true;
}
