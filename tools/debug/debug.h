// The debugging-information model: a format-neutral tree of one object
// file's debugging information. Readers (stabs, COFF) fill it through the
// builders below in input order; writers (the C-like printer, tag lines, a
// stabs writer) consume it through the 44-slot walk of debug_write_all.
//
// Everything lives on the arena of the open file the model describes, so a
// model is never freed piece by piece and must be walked before that file is
// closed. Texts and arrays handed to builders are kept by reference.
#pragma once

#include <cstdint>

#include "oxel.h"

// The kind tells which member of debug_type's union is live, so it is read before the union.
// Pointer, reference, const and volatile share ktarget, and the four aggregate kinds from struct
// to union class have kclass. Void, float, complex and bool have no member there. Zero is illegal,
// so a zero-filled type does not pass for a real one.
enum debug_type_kind : uint32_t
{
  DEBUG_KIND_ILLEGAL = 0,
  DEBUG_KIND_INDIRECT = 1,
  DEBUG_KIND_VOID = 2,
  DEBUG_KIND_INT = 3,
  DEBUG_KIND_FLOAT = 4,
  DEBUG_KIND_COMPLEX = 5,
  DEBUG_KIND_BOOL = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUM = 11,
  DEBUG_KIND_POINTER = 12,
  DEBUG_KIND_FUNCTION = 13,
  DEBUG_KIND_REFERENCE = 14,
  DEBUG_KIND_RANGE = 15,
  DEBUG_KIND_ARRAY = 16,
  DEBUG_KIND_SET = 17,
  DEBUG_KIND_OFFSET = 18,
  DEBUG_KIND_METHOD = 19,
  DEBUG_KIND_CONST = 20,
  DEBUG_KIND_VOLATILE = 21,
  DEBUG_KIND_NAMED = 22,
  DEBUG_KIND_TAGGED = 23
};

// Selects the live member of debug_name's union. Type names and tags are separate kinds because C
// lets a typedef and a struct tag share one spelling in the same scope.
enum debug_object_kind : uint32_t
{
  DEBUG_OBJECT_TYPE = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VARIABLE = 2,
  DEBUG_OBJECT_FUNCTION = 3,
  DEBUG_OBJECT_INT_CONSTANT = 4,
  DEBUG_OBJECT_FLOAT_CONSTANT = 5,
  DEBUG_OBJECT_TYPED_CONSTANT = 6
};

// Stored on the name itself, apart from the debug_var_kind that a variable also carries.
enum debug_linkage : uint32_t
{
  DEBUG_LINKAGE_AUTOMATIC = 0,
  DEBUG_LINKAGE_STATIC = 1,
  DEBUG_LINKAGE_GLOBAL = 2,
  DEBUG_LINKAGE_NONE = 3
};

// Decides how a variable's val is to be read. The tag-line writer marks both static kinds with a
// file attribute and the register kind with a register attribute; the others get no mark.
enum debug_var_kind : uint32_t
{
  DEBUG_VAR_ILLEGAL = 0,
  DEBUG_VAR_GLOBAL = 1,
  DEBUG_VAR_STATIC = 2,
  DEBUG_VAR_LOCAL_STATIC = 3,
  DEBUG_VAR_LOCAL = 4,
  DEBUG_VAR_REGISTER = 5
};

// Two independent facts in one value: whether the parameter is in a register and whether it is
// passed by reference. A writer must therefore test two values for either fact, as the tag-line
// callback does.
enum debug_param_kind : uint32_t
{
  DEBUG_PARAM_ILLEGAL = 0,
  DEBUG_PARAM_STACK = 1,
  DEBUG_PARAM_REGISTER = 2,
  DEBUG_PARAM_REFERENCE = 3,
  DEBUG_PARAM_REFERENCE_REGISTER = 4
};

// Public is zero, so a zero-filled member or base class reads as public. The tag-line writer
// refuses a member when the entry it belongs to is still at DEBUG_VISIBILITY_IGNORE.
enum debug_visibility : uint32_t
{
  DEBUG_VISIBILITY_PUBLIC = 0,
  DEBUG_VISIBILITY_PROTECTED = 1,
  DEBUG_VISIBILITY_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3
};

// An address or line number that is not known.
inline constexpr uint64_t DEBUG_NONE = ~(uint64_t) 0;

struct debug_type;
struct debug_name;
struct debug_field;
struct debug_baseclass;
struct debug_method;
struct debug_method_variant;

// ---------------------------------------------------------------------------
// Types and their payloads.

struct debug_indirect
{
  // The address of a type pointer, not a type: whatever is stored there later is what a reader of
  // the slot sees. This allows a reference to a type that is not yet defined, and it means the
  // slot's storage must last as long as the model.
  debug_type **slot;
  const char *tag;
};

// One payload for structs, unions and both class kinds. Its three arrays are kept by reference and
// have no count beside them.
struct debug_class
{
  debug_field **fields;
  uint32_t mark;
  uint32_t id;
  debug_baseclass **baseclasses;
  debug_method **methods;
  debug_type *vptrbase;
};

// Parallel arrays: values[i] belongs to names[i]. The names end with a null pointer and that alone
// gives the length, so names {"A", "B", null} goes with two values. The writers also accept a null
// names array, for an enum whose constants are not known.
struct debug_enum
{
  const char **names;
  const int64_t *values;
};

struct debug_function_type
{
  debug_type *return_type;
  debug_type **arg_types;
  bool varargs;
};

// The bounds are signed, so a range such as -128 to 127 is held as it stands.
struct debug_range
{
  debug_type *type;
  int64_t lower;
  int64_t upper;
};

// The bounds are kept here as well as a range type, and it is these two numbers that have the
// types the array_type callback takes.
struct debug_array
{
  debug_type *element_type;
  debug_type *range_type;
  int64_t lower;
  int64_t upper;
  bool stringp;
};

struct debug_set
{
  debug_type *type;
  bool bitstringp;
};

struct debug_offset
{
  debug_type *base_type;
  debug_type *target_type;
};

// Unlike a plain function type, this also carries a domain type; the method_type callback has an
// extra bool for it.
struct debug_method_type
{
  debug_type *return_type;
  debug_type *domain_type;
  debug_type **arg_types;
  bool varargs;
};

// Points to the whole scope entry, not just its text, so the entry's kind and linkage can be
// reached from the type.
struct debug_named
{
  debug_name *name;
  debug_type *type;
};

// A node of the type graph. Payloads sit behind pointers, which keeps nodes of different kinds the
// same size.
struct debug_type
{
  debug_type_kind kind;
  uint32_t size;
  uint32_t mark;
  debug_type *pointer;
  union
  {
    debug_indirect *kindirect;
    // Held in the union itself, so an integer type needs no separate payload record.
    bool kint_unsigned;
    debug_class *kclass;
    debug_enum *kenum;
    debug_type *ktarget;  // pointer, reference, const, volatile
    debug_function_type *kfunction;
    debug_range *krange;
    debug_array *karray;
    debug_set *kset;
    debug_offset *koffset;
    debug_method_type *kmethod;
    debug_named *knamed;
  } u;
};

// static_member chooses the union's half: false means u.f with a bit position and size, true means
// u.s with the physical name. Reading the other half would reinterpret a pointer as two numbers or
// the reverse.
struct debug_field
{
  const char *name;
  debug_type *type;
  debug_visibility visibility;
  bool static_member;
  union
  {
    struct
    {
      // Counted in bits: a four-byte member at byte offset 4 has bitpos 32 and bitsize 32.
      uint32_t bitpos;
      uint32_t bitsize;
    } f;
    struct
    {
      const char *physname;
    } s;
  } u;
};

struct debug_baseclass
{
  debug_type *type;
  uint32_t bitpos;
  bool is_virtual;
  debug_visibility visibility;
};

// Overloads share one entry: the name is held once and the variants carry what differs. The walk
// mirrors this with class_start_method, the variant callbacks, then class_end_method.
struct debug_method
{
  const char *name;
  debug_method_variant **variants;
};

struct debug_method_variant
{
  const char *physname;
  debug_type *type;
  debug_visibility visibility;
  bool constp;
  bool volatilep;
  uint64_t voffset;  // all ones for a static method
  // The class_method_variant callback hears of this as its last bool; when that is true, one more
  // type lies on the writer's stack, between the method type and the class.
  debug_type *context;
};

// All ones, since 0 is a plausible table offset and could not serve as the mark. It has the same
// bits as DEBUG_NONE but a different meaning.
inline constexpr uint64_t VOFFSET_STATIC_METHOD = ~(uint64_t) 0;

// ---------------------------------------------------------------------------
// Scopes, names and line records.

struct debug_variable
{
  debug_var_kind kind;
  debug_type *type;
  // Has no meaning without kind. Being unsigned, it holds a negative offset such as -8 as 2^64 -
  // 8, so a writer that wants the sign must cast.
  uint64_t val;
};

struct debug_typed_constant
{
  debug_type *type;
  uint64_t val;
};

struct debug_parameter
{
  debug_parameter *next;
  const char *name;
  debug_type *type;
  debug_param_kind kind;
  uint64_t val;
};

// A tree node: next links siblings, children leads down and parent leads up. debug_end_block is
// given no block, so parent is the way back from the handle's current block to the enclosing one.
struct debug_block
{
  debug_block *next;
  debug_block *parent;
  debug_block *children;
  uint64_t start;
  uint64_t end;
  // The elaborated "struct" is needed: it declares debug_namespace here, ahead of its definition
  // further down.
  struct debug_namespace *locals;
};

// Holds no name, address or linkage: the name and linkage are in the debug_name that points here,
// and addresses are in the blocks.
struct debug_function
{
  debug_type *return_type;
  debug_parameter *parameters;
  debug_block *blocks;
};

// One entry of a namespace's list. kind selects the union member; the two constants that fit are
// stored in place, the larger objects by pointer.
struct debug_name
{
  debug_name *next;
  const char *name;
  uint32_t mark;
  debug_object_kind kind;
  debug_linkage linkage;
  union
  {
    debug_type *type;
    debug_type *tag;
    debug_variable *variable;
    debug_function *function;
    uint64_t int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};

// tail can address list itself while the namespace is empty, or the last entry's next afterwards,
// so appending keeps input order without a scan. Copying the struct by value would leave tail
// pointing into the original.
struct debug_namespace
{
  debug_name *list;
  debug_name **tail;
};

struct debug_file
{
  debug_file *next;
  const char *filename;
  debug_namespace *globals;
};

// Line records per chunk: 25 records fill two chunks and half of a third.
inline constexpr unsigned DEBUG_LINE_SLOTS = 10;

// line[i] and addr[i] form one record. The chunk has a single file pointer, so records from two
// source files cannot share a chunk.
struct debug_line_chunk
{
  debug_line_chunk *next;
  debug_file *file;
  uint64_t line[DEBUG_LINE_SLOTS];
  uint64_t addr[DEBUG_LINE_SLOTS];
};

struct debug_unit
{
  debug_unit *next;
  debug_file *files;
  debug_line_chunk *linenos;
};

struct debug_class_id_entry
{
  debug_class_id_entry *next;
  debug_type *type;
  const char *tag;
};

// A pair of types on the handle's compare_list. Types may lead back to themselves, as a list
// node's next pointer does, so a structural comparison needs to know which pairs it has already
// entered.
struct debug_compare_entry
{
  debug_compare_entry *next;
  debug_type *t1;
  debug_type *t2;
};

// The model together with the builders' cursors. The current_ members say where the next recorded
// item belongs, which is why builder calls must follow input order and why one handle cannot take
// two interleaved inputs.
struct debug_handle
{
  oxel *file;
  debug_unit *units;
  debug_unit *current_unit;
  debug_file *current_file;
  debug_function *current_function;
  debug_block *current_block;
  debug_line_chunk *current_line;
  uint32_t mark;
  uint32_t class_id;
  uint32_t base_id;
  // With the index below, a position within the line records for the write walk. It lives in the
  // model, so two walks over one handle must not be interleaved.
  debug_line_chunk *current_write_lines;
  unsigned current_write_lines_index;
  debug_class_id_entry *id_list;
  debug_compare_entry *compare_list;
  // Comparison steps taken by the outermost debug_types_same call.
  uint64_t compare_steps;
};

// ---------------------------------------------------------------------------
// Builders of scopes. True on success; false after their own message.

debug_handle *debug_init (oxel *file);
// Arrays passed to builders are kept by reference, so a reader should take them from here; a local
// array would dangle once the reader returns.
void *debug_alloc (debug_handle *handle, size_t size);
void *debug_zalloc (debug_handle *handle, size_t size);
// A copy of the LENGTH bytes at TEXT with a terminator, on the model's arena.
char *debug_savestring (debug_handle *handle, const char *text, size_t length);

[[nodiscard]] bool debug_set_filename (debug_handle *handle, const char *name);
[[nodiscard]] bool debug_start_source (debug_handle *handle, const char *name);
// Opens a function. Parameters and blocks have no function argument and go to the handle's current
// one, so they must be recorded between this call and debug_end_function.
[[nodiscard]] bool debug_record_function (debug_handle *handle, const char *name, debug_type *return_type,
                                          bool global, uint64_t addr);
[[nodiscard]] bool debug_record_parameter (debug_handle *handle, const char *name, debug_type *type,
                                           debug_param_kind kind, uint64_t val);
[[nodiscard]] bool debug_end_function (debug_handle *handle, uint64_t addr);
[[nodiscard]] bool debug_start_block (debug_handle *handle, uint64_t addr);
[[nodiscard]] bool debug_end_block (debug_handle *handle, uint64_t addr);
// The line comes first, then the address. Both are uint64_t, so swapped arguments still compile.
[[nodiscard]] bool debug_record_line (debug_handle *handle, uint64_t lineno, uint64_t addr);
[[nodiscard]] bool debug_start_common_block (debug_handle *handle, const char *name);
[[nodiscard]] bool debug_end_common_block (debug_handle *handle, const char *name);
[[nodiscard]] bool debug_record_int_const (debug_handle *handle, const char *name, uint64_t val);
[[nodiscard]] bool debug_record_float_const (debug_handle *handle, const char *name, double val);
[[nodiscard]] bool debug_record_typed_const (debug_handle *handle, const char *name, debug_type *type,
                                             uint64_t val);
[[nodiscard]] bool debug_record_label (debug_handle *handle, const char *name, debug_type *type, uint64_t addr);
[[nodiscard]] bool debug_record_variable (debug_handle *handle, const char *name, debug_type *type,
                                          debug_var_kind kind, uint64_t val);

// ---------------------------------------------------------------------------
// Builders of types. Null as described; none prints a message.

debug_type *debug_make_indirect_type (debug_handle *handle, debug_type **slot, const char *tag);
debug_type *debug_make_void_type (debug_handle *handle);
debug_type *debug_make_int_type (debug_handle *handle, unsigned size, bool is_unsigned);
debug_type *debug_make_float_type (debug_handle *handle, unsigned size);
debug_type *debug_make_bool_type (debug_handle *handle, unsigned size);
debug_type *debug_make_complex_type (debug_handle *handle, unsigned size);
// structp picks struct when true and union when false.
debug_type *debug_make_struct_type (debug_handle *handle, bool structp, uint64_t size, debug_field **fields);
// vptrbase and ownvptr reach writers as two bools, "has a virtual table" and "the table is its
// own"; only a table that belongs to another class brings a type with it.
debug_type *debug_make_class_type (debug_handle *handle, bool structp, uint64_t size, debug_field **fields,
                                   debug_baseclass **baseclasses, debug_method **methods, debug_type *vptrbase,
                                   bool ownvptr);
// names must end with a null pointer, and values needs an entry for each name before it. Both
// arrays are kept, not copied.
debug_type *debug_make_enum_type (debug_handle *handle, const char **names, const int64_t *values);
debug_type *debug_make_pointer_type (debug_handle *handle, debug_type *type);
debug_type *debug_make_function_type (debug_handle *handle, debug_type *return_type, debug_type **arg_types,
                                      bool varargs);
debug_type *debug_make_reference_type (debug_handle *handle, debug_type *type);
debug_type *debug_make_range_type (debug_handle *handle, debug_type *type, int64_t lower, int64_t upper);
debug_type *debug_make_array_type (debug_handle *handle, debug_type *element_type, debug_type *range_type,
                                   int64_t lower, int64_t upper, bool stringp);
debug_type *debug_make_set_type (debug_handle *handle, debug_type *type, bool bitstringp);
debug_type *debug_make_offset_type (debug_handle *handle, debug_type *base_type, debug_type *target_type);
debug_type *debug_make_method_type (debug_handle *handle, debug_type *return_type, debug_type *domain_type,
                                    debug_type **arg_types, bool varargs);
debug_type *debug_make_const_type (debug_handle *handle, debug_type *type);
debug_type *debug_make_volatile_type (debug_handle *handle, debug_type *type);

debug_baseclass *debug_make_baseclass (debug_handle *handle, debug_type *type, uint64_t bitpos, bool is_virtual,
                                       debug_visibility visibility);
debug_field *debug_make_field (debug_handle *handle, const char *name, debug_type *type, uint64_t bitpos,
                               uint64_t bitsize, debug_visibility visibility);
debug_field *debug_make_static_member (debug_handle *handle, const char *name, debug_type *type,
                                       const char *physname, debug_visibility visibility);
debug_method *debug_make_method (debug_handle *handle, const char *name, debug_method_variant **variants);
debug_method_variant *debug_make_method_variant (debug_handle *handle, const char *physname, debug_type *type,
                                                 debug_visibility visibility, bool constp, bool volatilep,
                                                 uint64_t voffset, debug_type *context);
debug_method_variant *debug_make_static_method_variant (debug_handle *handle, const char *physname,
                                                        debug_type *type, debug_visibility visibility,
                                                        bool constp, bool volatilep);

// Naming and lookup.
debug_type *debug_name_type (debug_handle *handle, const char *name, debug_type *type);
debug_type *debug_tag_type (debug_handle *handle, const char *name, debug_type *type);
debug_type *debug_make_undefined_type (debug_handle *handle, const char *name, debug_type_kind kind);
bool debug_record_type_size (debug_handle *handle, debug_type *type, unsigned size);
debug_type *debug_find_named_type (debug_handle *handle, const char *name);
debug_type *debug_find_tagged_type (debug_handle *handle, const char *name, debug_type_kind kind);

// Queries; all accept null.
debug_type *debug_get_real_type (debug_handle *handle, debug_type *type);
debug_type_kind debug_get_type_kind (debug_handle *handle, debug_type *type);
const char *debug_get_type_name (debug_handle *handle, debug_type *type);
uint64_t debug_get_type_size (debug_handle *handle, debug_type *type);
debug_type *debug_get_return_type (debug_handle *handle, debug_type *type);
debug_type **debug_get_parameter_types (debug_handle *handle, debug_type *type, bool *varargs);
debug_type *debug_get_target_type (debug_handle *handle, debug_type *type);
debug_field **debug_get_fields (debug_handle *handle, debug_type *type);
debug_type *debug_get_field_type (debug_handle *handle, const debug_field *field);
const char *debug_get_field_name (debug_handle *handle, const debug_field *field);
uint64_t debug_get_field_bitpos (debug_handle *handle, const debug_field *field);
uint64_t debug_get_field_bitsize (debug_handle *handle, const debug_field *field);
debug_visibility debug_get_field_visibility (debug_handle *handle, const debug_field *field);
const char *debug_get_field_physname (debug_handle *handle, const debug_field *field);

// Whether two types are structurally the same (the walk's class ids).
bool debug_types_same (debug_handle *handle, debug_type *t1, debug_type *t2);

// ---------------------------------------------------------------------------
// The write walk. Every callback returns false to stop the walk.

struct debug_write_callbacks
{
  // The first argument of these callbacks is the writer's state. Type callbacks run before the
  // callback that uses the type, which is not told the type, so a writer keeps a stack: for a
  // variable of type pointer to int the order is int_type, pointer_type, variable.
  bool (*start_compilation_unit) (void *, const char *);
  bool (*start_source) (void *, const char *);
  bool (*empty_type) (void *);
  bool (*void_type) (void *);
  bool (*int_type) (void *, unsigned, bool);
  bool (*float_type) (void *, unsigned);
  bool (*complex_type) (void *, unsigned);
  bool (*bool_type) (void *, unsigned);
  // The tag is null for an unnamed enum and the names are null when the constants are not known; a
  // callback must handle both.
  bool (*enum_type) (void *, const char *, const char **, const int64_t *);
  bool (*pointer_type) (void *);
  bool (*function_type) (void *, int, bool);
  bool (*reference_type) (void *);
  bool (*range_type) (void *, int64_t, int64_t);
  bool (*array_type) (void *, int64_t, int64_t, bool);
  bool (*set_type) (void *, bool);
  bool (*offset_type) (void *);
  bool (*method_type) (void *, bool, int, bool);
  bool (*const_type) (void *);
  bool (*volatile_type) (void *);
  // The tag is followed by an id, from which a writer can name an aggregate that has no tag. Each
  // member's type is then pushed before its struct_field call, with the aggregate right below it.
  bool (*start_struct_type) (void *, const char *, unsigned, bool, unsigned);
  bool (*struct_field) (void *, const char *, uint64_t, uint64_t, debug_visibility);
  bool (*end_struct_type) (void *);
  // The last two bools are about the virtual table: present, and the class's own. When the first
  // is true and the second false, the type that owns the table is already on the stack and the
  // callback must pop it.
  bool (*start_class_type) (void *, const char *, unsigned, bool, unsigned, bool, bool);
  bool (*class_static_member) (void *, const char *, const char *, debug_visibility);
  bool (*class_baseclass) (void *, uint64_t, bool, debug_visibility);
  bool (*class_start_method) (void *, const char *);
  bool (*class_method_variant) (void *, const char *, debug_visibility, bool, bool, uint64_t, bool);
  bool (*class_static_method_variant) (void *, const char *, debug_visibility, bool, bool);
  bool (*class_end_method) (void *);
  bool (*end_class_type) (void *);
  bool (*typedef_type) (void *, const char *);
  bool (*tag_type) (void *, const char *, unsigned, debug_type_kind);
  bool (*typedef_decl) (void *, const char *);
  bool (*tag_decl) (void *, const char *);
  bool (*int_constant) (void *, const char *, uint64_t);
  bool (*float_constant) (void *, const char *, double);
  bool (*typed_constant) (void *, const char *, uint64_t);
  bool (*variable) (void *, const char *, debug_var_kind, uint64_t);
  // The return type is on the stack at this point. Parameters follow, then the outermost
  // start_block, so a writer may hold its output back until that block supplies the function's
  // address.
  bool (*start_function) (void *, const char *, bool);
  bool (*function_parameter) (void *, const char *, debug_param_kind, uint64_t);
  bool (*start_block) (void *, uint64_t);
  bool (*end_block) (void *, uint64_t);
  bool (*end_function) (void *);
  bool (*line_number) (void *, const char *, uint64_t, uint64_t);
};

// Tables are filled by position, and a short initializer leaves trailing slots null without an
// error. A change in the number of slots stops the build here, as a reminder to update the tables;
// with 8-byte pointers the size is 352. Swapped slots of equal signature are not detected.
static_assert (sizeof (debug_write_callbacks) == 44 * sizeof (void (*) ()));

// Walks the whole model through CALLBACKS with the writer's state FHANDLE.
[[nodiscard]] bool debug_write_all (debug_handle *handle, const debug_write_callbacks *callbacks, void *fhandle);
