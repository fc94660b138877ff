// Locale-independent character classes and case conversion. The programs never
// consult the host's locale: every byte classifies the same way everywhere, and
// bytes 128 to 255 belong to no class.
#pragma once

#include <cstdint>

enum char_class_bits : uint16_t
{
  CC_BLANK = 0x1,        // tab, space
  CC_CONTROL = 0x2,      // 0..31, 127
  CC_DIGIT = 0x4,        // 0-9
  CC_LOWER = 0x8,        // a-z
  CC_PRINT = 0x10,       // 32..126
  CC_PUNCT = 0x20,       // printable, neither letter, digit nor space
  CC_SPACE = 0x40,       // tab, LF, VT, FF, CR, space
  CC_UPPER = 0x80,       // A-Z
  CC_XDIGIT = 0x100,     // 0-9 A-F a-f
  CC_IDSTART = 0x200,    // letters and '_'
  CC_VSPACE = 0x400,     // LF, CR
  CC_NVSPACE = 0x800,    // NUL, tab, VT, FF, space
};

struct char_class_tables
{
  uint16_t cls[256];
  unsigned char lower[256];
  unsigned char upper[256];
  unsigned char hex_value[256];  // 99 for a byte that is no hexadecimal digit
};

extern const char_class_tables char_tables;

inline bool char_has (int c, unsigned bits) { return (char_tables.cls[(unsigned char) c] & bits) != 0; }
inline bool char_is_blank (int c) { return char_has (c, CC_BLANK); }
inline bool char_is_control (int c) { return char_has (c, CC_CONTROL); }
inline bool char_is_digit (int c) { return char_has (c, CC_DIGIT); }
inline bool char_is_lower (int c) { return char_has (c, CC_LOWER); }
inline bool char_is_upper (int c) { return char_has (c, CC_UPPER); }
inline bool char_is_alpha (int c) { return char_has (c, CC_LOWER | CC_UPPER); }
inline bool char_is_alnum (int c) { return char_has (c, CC_LOWER | CC_UPPER | CC_DIGIT); }
inline bool char_is_print (int c) { return char_has (c, CC_PRINT); }
inline bool char_is_graph (int c) { return char_has (c, CC_PUNCT | CC_LOWER | CC_UPPER | CC_DIGIT); }
inline bool char_is_punct (int c) { return char_has (c, CC_PUNCT); }
inline bool char_is_space (int c) { return char_has (c, CC_SPACE); }
inline bool char_is_xdigit (int c) { return char_has (c, CC_XDIGIT); }
inline bool char_is_idstart (int c) { return char_has (c, CC_IDSTART); }
inline bool char_is_idchar (int c) { return char_has (c, CC_IDSTART | CC_DIGIT); }
inline bool char_is_vspace (int c) { return char_has (c, CC_VSPACE); }
inline bool char_is_nvspace (int c) { return char_has (c, CC_NVSPACE); }
inline bool char_is_space_or_nul (int c) { return char_has (c, CC_VSPACE | CC_NVSPACE); }
inline int char_to_lower (int c) { return char_tables.lower[(unsigned char) c]; }
inline int char_to_upper (int c) { return char_tables.upper[(unsigned char) c]; }
inline int char_hex_value (int c) { return char_tables.hex_value[(unsigned char) c]; }
inline bool char_hex_p (int c) { return char_tables.hex_value[(unsigned char) c] != 99; }
// The value of the hexadecimal digit C, -1 for a byte that is none.
inline int char_hex_digit (int c) { return char_hex_p (c) ? char_hex_value (c) : -1; }

// The simple-format readers call this before using the hexadecimal table; the
// table is constant, so there is nothing to do.
void hex_table_init ();
