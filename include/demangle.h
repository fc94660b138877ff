// The demangling interface: option bits, styles and the decoders behind the
// single entry demangle_symbol. Every result is a new string owned by the
// caller (release it with free), or null when the decoder does not accept the name.
#pragma once

#include <cstddef>

// Option bits passed to every decoder.
enum : unsigned
{
  DEMANGLE_PARAMS = 0x1,        // print parameter lists; C++ must consume the whole name
  DEMANGLE_ANSI = 0x2,          // accepted, changes nothing
  DEMANGLE_JAVA = 0x4,          // Java-style C++ output
  DEMANGLE_VERBOSE = 0x8,       // full std:: expansions; Rust hashes and constant types
  DEMANGLE_TYPES = 0x10,        // C++: accept a bare mangled type
  DEMANGLE_RET_POSTFIX = 0x20,  // C++: return type after the parameter list
  DEMANGLE_RET_DROP = 0x40,     // C++: no return type
  DEMANGLE_NO_RECURSE_LIMIT = 0x40000,
};

// Style codes; each but none is also an option bit.
enum demangle_style : int
{
  DEMANGLE_STYLE_NONE = -1,
  DEMANGLE_STYLE_UNKNOWN = 0,
  DEMANGLE_STYLE_AUTO = 0x100,
  DEMANGLE_STYLE_ITANIUM = 0x4000,
  DEMANGLE_STYLE_JAVA = 0x4,
  DEMANGLE_STYLE_ADA = 0x8000,
  DEMANGLE_STYLE_D = 0x10000,
  DEMANGLE_STYLE_RUST = 0x20000,
};

constexpr unsigned DEMANGLE_STYLE_MASK = 0x3c104;

struct demangle_style_entry
{
  const char *name;
  demangle_style code;
  const char *description;
};

// Seven styles in listing order, ended by an entry with a null name.
extern const demangle_style_entry demangle_style_table[];
extern demangle_style current_demangle_style;

demangle_style demangle_style_set (demangle_style code);
demangle_style demangle_style_by_name (const char *name);

char *demangle_symbol (const char *mangled, unsigned options);

// The individual decoders.
char *cxx_demangle (const char *mangled, unsigned options);
char *java_demangle (const char *mangled);
char *rust_demangle_symbol (const char *mangled, unsigned options);
// Receives the Rust demangler's output in pieces that are not NUL-terminated.
typedef void (*rust_demangle_sink) (const char *text, size_t len, void *opaque);
// 1 when the name demangled (its text went to CALLBACK), 0 otherwise.
int rust_demangle_callback (const char *mangled, unsigned options,
                            rust_demangle_sink callback, void *opaque);
char *dsym_demangle (const char *mangled, unsigned options);
char *ada_demangle_symbol (const char *mangled);

// Itanium C++ demangler entry points beyond cxx_demangle and java_demangle.

// Receives the demangled text in pieces of at most 255 characters, each
// NUL-terminated at LEN.
typedef void (*demangle_callback) (const char *text, size_t len, void *opaque);

// 1 after the whole name was printed through CALLBACK, 0 when it was rejected.
int cxx_demangle_callback (const char *mangled, unsigned options, demangle_callback callback,
                           void *opaque);
int java_demangle_callback (const char *mangled, demangle_callback callback, void *opaque);

// The variant of the constructor or destructor a mangled name denotes
// (1 to 5), or 0 when it denotes none.
int cxx_ctor_kind (const char *mangled);
int cxx_dtor_kind (const char *mangled);
