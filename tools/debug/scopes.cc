// The model's scope builders: compilation units, source files, functions,
// parameters, blocks, line records, variables and constants. Readers call
// them in input order; none looks ahead.
#include <cstdio>
#include <cstring>

#include "debug-internal.h"
#include "filenames.h"
#include "tool-helpers.h"

namespace
{
void
debug_error (const char *message)
{
  fprintf (stderr, "%s\n", message);
}

// Appends a zeroed name to the scope at *nsp, creating the scope with its first name. The tail
// addresses the link after the last name, so names keep input order without a walk. NAME is stored
// as a pointer, not copied, so it must live as long as the model. The caller then fills the member
// of the union that matches KIND.
debug_name *
debug_add_to_namespace (debug_handle *handle, debug_namespace **nsp, const char *name, debug_object_kind kind,
                        debug_linkage linkage)
{
  auto *n = static_cast<debug_name *> (debug_zalloc (handle, sizeof (debug_name)));
  n->name = name;
  n->kind = kind;
  n->linkage = linkage;
  if (*nsp == nullptr)
    {
      auto *ns = static_cast<debug_namespace *> (debug_zalloc (handle, sizeof (debug_namespace)));
      // The tail of an empty list is the list head itself, so the append below needs no special
      // case for the first name.
      ns->tail = &ns->list;
      *nsp = ns;
    }
  *(*nsp)->tail = n;
  (*nsp)->tail = &n->next;
  return n;
}

// Files a name under the innermost open block, or under the current file's globals when no block
// is open. On null nothing was added, and the callers pass the failure on.
debug_name *
debug_add_to_current_namespace (debug_handle *handle, const char *name, debug_object_kind kind,
                                debug_linkage linkage)
{
  if (handle->current_unit == nullptr || handle->current_file == nullptr)
    {
      debug_error ("debug_add_to_current_namespace: no current file");
      return nullptr;
    }
  debug_namespace **nsp
    = handle->current_block != nullptr ? &handle->current_block->locals : &handle->current_file->globals;
  return debug_add_to_namespace (handle, nsp, name, kind, linkage);
}

// A null name becomes the empty string, so debug_start_source can compare every file's name
// without a null check.
debug_file *
debug_new_file (debug_handle *handle, const char *name)
{
  auto *f = static_cast<debug_file *> (debug_zalloc (handle, sizeof (debug_file)));
  f->filename = name != nullptr ? name : "";
  return f;
}
}

// Used by the type builders too: a name in the current file's globals.
debug_name *
debug_add_global_name (debug_handle *handle, const char *name, debug_object_kind kind, debug_linkage linkage)
{
  return debug_add_to_namespace (handle, &handle->current_file->globals, name, kind, linkage);
}

// The handle comes from the same per-file arena as its nodes. It starts zeroed, with no current
// unit, so debug_set_filename has to succeed before names, functions or lines can be recorded.
debug_handle *
debug_init (oxel *file)
{
  auto *handle = static_cast<debug_handle *> (tool_arena_alloc (file, sizeof (debug_handle)));
  memset (handle, 0, sizeof *handle);
  handle->file = file;
  return handle;
}

void *
debug_alloc (debug_handle *handle, size_t size)
{
  return tool_arena_alloc (handle->file, size);
}

// The builders rely on the zeroing: links, child lists and scopes they do not set must read as
// null. Storage from debug_alloc has no such promise and must be filled in full.
void *
debug_zalloc (debug_handle *handle, size_t size)
{
  void *p = tool_arena_alloc (handle->file, size);
  memset (p, 0, size);
  return p;
}

// Copies LENGTH bytes and adds the NUL, so TEXT may be a slice from the middle of a longer stab.
char *
debug_savestring (debug_handle *handle, const char *text, size_t length)
{
  auto *copy = static_cast<char *> (debug_alloc (handle, length + 1));
  memcpy (copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Starts a new unit with NAME as its first file and makes both current. Any open function, block
// and line chunk are let go, so that later records cannot be attached to the previous unit.
bool
debug_set_filename (debug_handle *handle, const char *name)
{
  debug_file *file = debug_new_file (handle, name);
  auto *unit = static_cast<debug_unit *> (debug_zalloc (handle, sizeof (debug_unit)));
  unit->files = file;
  if (handle->current_unit != nullptr)
    {
      // Units are appended in order; the current one is always the last.
      debug_unit **pp = &handle->current_unit->next;
      while (*pp != nullptr)
        pp = &(*pp)->next;
      *pp = unit;
    }
  else
    {
      if (handle->units != nullptr)
        {
          fprintf (stderr, "debug_set_filename: internal error: units without a current unit\n");
          return false;
        }
      handle->units = unit;
    }
  handle->current_unit = unit;
  handle->current_file = file;
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  handle->current_line = nullptr;
  return true;
}

// Makes NAME the current file of the current unit. A file whose name compares equal is reused, so
// coming back from a header continues the same globals. The open function and block are left
// alone, so locals still go to that block.
bool
debug_start_source (debug_handle *handle, const char *name)
{
  if (handle->current_unit == nullptr)
    {
      debug_error ("debug_start_source: no debug_set_filename call");
      return false;
    }
  if (name == nullptr)
    name = "";
  // When no file matches, the loop leaves pp at the null link after the last one, which is where
  // the new file is hung.
  debug_file **pp = &handle->current_unit->files;
  for (; *pp != nullptr; pp = &(*pp)->next)
    if (file_name_compare ((*pp)->filename, name) == 0)
      {
        handle->current_file = *pp;
        return true;
      }
  *pp = debug_new_file (handle, name);
  handle->current_file = *pp;
  return true;
}

// Opens a function and its outermost block, and makes both current for the parameters, locals and
// nested blocks that follow. The block's end stays DEBUG_NONE until debug_end_function supplies
// it. A null return type is refused before anything has changed.
bool
debug_record_function (debug_handle *handle, const char *name, debug_type *return_type, bool global,
                       uint64_t addr)
{
  if (return_type == nullptr)
    return false;
  if (handle->current_unit == nullptr)
    {
      debug_error ("debug_record_function: no debug_set_filename call");
      return false;
    }
  auto *f = static_cast<debug_function *> (debug_zalloc (handle, sizeof (debug_function)));
  f->return_type = return_type;
  auto *b = static_cast<debug_block *> (debug_zalloc (handle, sizeof (debug_block)));
  b->start = addr;
  b->end = DEBUG_NONE;
  f->blocks = b;
  handle->current_function = f;
  handle->current_block = b;

  // The function's own name belongs to the file, even though its block is already current.
  // Checking the unit was enough, because debug_set_filename sets the unit and the file together.
  debug_name *n = debug_add_global_name (handle, name != nullptr ? name : "", DEBUG_OBJECT_FUNCTION,
                                         global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  n->u.function = f;
  return true;
}

// Appends to the current function's list, so parameters keep the order of the calls. They belong
// to the function, not to a block, and may still arrive while a nested block is open.
bool
debug_record_parameter (debug_handle *handle, const char *name, debug_type *type, debug_param_kind kind,
                        uint64_t val)
{
  if (name == nullptr || type == nullptr)
    return false;
  if (handle->current_unit == nullptr || handle->current_function == nullptr)
    {
      debug_error ("debug_record_parameter: no current function");
      return false;
    }
  auto *p = static_cast<debug_parameter *> (debug_zalloc (handle, sizeof (debug_parameter)));
  p->name = name;
  p->type = type;
  p->kind = kind;
  p->val = val;
  debug_parameter **pp = &handle->current_function->parameters;
  while (*pp != nullptr)
    pp = &(*pp)->next;
  *pp = p;
  return true;
}

// Gives the outermost block its end address and leaves the function. Each debug_start_block must
// have had its debug_end_block by then; with one still open the call fails and the function stays
// current.
bool
debug_end_function (debug_handle *handle, uint64_t addr)
{
  if (handle->current_unit == nullptr || handle->current_block == nullptr
      || handle->current_function == nullptr)
    {
      debug_error ("debug_end_function: no current function");
      return false;
    }
  if (handle->current_block->parent != nullptr)
    {
      debug_error ("debug_end_function: some blocks were not closed");
      return false;
    }
  handle->current_block->end = addr;
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  return true;
}

// Opens a block inside the current one, after its earlier siblings, and makes it current. It needs
// an open function, since outermost blocks come only from debug_record_function.
bool
debug_start_block (debug_handle *handle, uint64_t addr)
{
  if (handle->current_unit == nullptr || handle->current_block == nullptr)
    {
      debug_error ("debug_start_block: no current block");
      return false;
    }
  auto *b = static_cast<debug_block *> (debug_zalloc (handle, sizeof (debug_block)));
  b->parent = handle->current_block;
  b->start = addr;
  b->end = DEBUG_NONE;
  debug_block **pp = &handle->current_block->children;
  while (*pp != nullptr)
    pp = &(*pp)->next;
  *pp = b;
  handle->current_block = b;
  return true;
}

bool
debug_end_block (debug_handle *handle, uint64_t addr)
{
  if (handle->current_unit == nullptr || handle->current_block == nullptr)
    {
      debug_error ("debug_end_block: no current block");
      return false;
    }
  // The outermost block has no parent and is closed by debug_end_function, which leaves the
  // function as well. Closing it here would leave a current function without a block.
  debug_block *parent = handle->current_block->parent;
  if (parent == nullptr)
    {
      debug_error ("debug_end_block: attempt to close top level block");
      return false;
    }
  handle->current_block->end = addr;
  handle->current_block = parent;
  return true;
}

// Stores the pair in the current chunk, or in a new one when that is full or belongs to another
// file. Only the latest chunk is looked at: lines from a.c, then a.h, then a.c again take three
// chunks, which keeps the input order.
bool
debug_record_line (debug_handle *handle, uint64_t lineno, uint64_t addr)
{
  if (handle->current_unit == nullptr)
    {
      debug_error ("debug_record_line: no current unit");
      return false;
    }
  // The walk reports a line once it has passed its address; one at the
  // all-ones address would never be passed and would hold back every later
  // line of the unit.
  if (addr == DEBUG_NONE)
    return true;

  debug_line_chunk *chunk = handle->current_line;
  // A slot is free while its line is DEBUG_NONE. Slots are filled from the front, so the first
  // free one follows the last line recorded.
  if (chunk != nullptr && chunk->file == handle->current_file)
    for (unsigned i = 0; i < DEBUG_LINE_SLOTS; i++)
      if (chunk->line[i] == DEBUG_NONE)
        {
          chunk->line[i] = lineno;
          chunk->addr[i] = addr;
          return true;
        }

  auto *fresh = static_cast<debug_line_chunk *> (debug_zalloc (handle, sizeof (debug_line_chunk)));
  fresh->file = handle->current_file;
  fresh->line[0] = lineno;
  fresh->addr[0] = addr;
  for (unsigned i = 1; i < DEBUG_LINE_SLOTS; i++)
    fresh->line[i] = DEBUG_NONE;
  // A null chunk means that the unit has no lines yet, because debug_set_filename clears
  // current_line; the new chunk then heads the unit's list.
  if (chunk == nullptr)
    handle->current_unit->linenos = fresh;
  else
    chunk->next = fresh;
  handle->current_line = fresh;
  return true;
}

bool
debug_start_common_block (debug_handle *, const char *)
{
  debug_error ("debug_start_common_block: not implemented");
  return false;
}

bool
debug_end_common_block (debug_handle *, const char *)
{
  debug_error ("debug_end_common_block: not implemented");
  return false;
}

bool
debug_record_label (debug_handle *, const char *, debug_type *, uint64_t)
{
  debug_error ("debug_record_label: not implemented");
  return false;
}

bool
debug_record_int_const (debug_handle *handle, const char *name, uint64_t val)
{
  if (name == nullptr)
    return false;
  debug_name *n = debug_add_to_current_namespace (handle, name, DEBUG_OBJECT_INT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (n == nullptr)
    return false;
  n->u.int_constant = val;
  return true;
}

bool
debug_record_float_const (debug_handle *handle, const char *name, double val)
{
  if (name == nullptr)
    return false;
  debug_name *n
    = debug_add_to_current_namespace (handle, name, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (n == nullptr)
    return false;
  n->u.float_constant = val;
  return true;
}

bool
debug_record_typed_const (debug_handle *handle, const char *name, debug_type *type, uint64_t val)
{
  if (name == nullptr || type == nullptr)
    return false;
  debug_name *n
    = debug_add_to_current_namespace (handle, name, DEBUG_OBJECT_TYPED_CONSTANT, DEBUG_LINKAGE_NONE);
  if (n == nullptr)
    return false;
  // A typed constant needs both a type and a value, so the name points to a node of its own
  // instead of holding the value as integer constants do.
  auto *tc = static_cast<debug_typed_constant *> (debug_zalloc (handle, sizeof (debug_typed_constant)));
  tc->type = type;
  tc->val = val;
  n->u.typed_constant = tc;
  return true;
}

bool
debug_record_variable (debug_handle *handle, const char *name, debug_type *type, debug_var_kind kind,
                       uint64_t val)
{
  if (name == nullptr || type == nullptr)
    return false;
  if (handle->current_unit == nullptr || handle->current_file == nullptr)
    {
      debug_error ("debug_record_variable: no current file");
      return false;
    }
  debug_namespace **nsp;
  debug_linkage linkage;
  // Global and static variables go to the file's globals even while a block is open. Any other
  // kind goes to the open block, or to the globals when there is none, and has automatic linkage
  // in both cases.
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC)
    {
      nsp = &handle->current_file->globals;
      linkage = kind == DEBUG_VAR_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
    }
  else
    {
      nsp = handle->current_block != nullptr ? &handle->current_block->locals : &handle->current_file->globals;
      linkage = DEBUG_LINKAGE_AUTOMATIC;
    }
  debug_name *n = debug_add_to_namespace (handle, nsp, name, DEBUG_OBJECT_VARIABLE, linkage);
  auto *v = static_cast<debug_variable *> (debug_zalloc (handle, sizeof (debug_variable)));
  v->kind = kind;
  v->type = type;
  v->val = val;
  n->u.variable = v;
  return true;
}
