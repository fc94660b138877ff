// The demangling interface: option bits, styles and the decoders behind the
// single entry demangle_symbol. Every result is a new string owned by the
// caller (release it with free), or null when the decoder does not accept the name.
#pragma once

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
char *dsym_demangle (const char *mangled, unsigned options);
char *ada_demangle_symbol (const char *mangled);
