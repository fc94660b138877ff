// The stabs reader: turns a stream of stab entries (type, desc, value,
// string) into calls of the debugging-information model's builders. One
// reader per source of stabs; every entry in file order, then the finish.
#pragma once

#include <cstdint>

#include "debug.h"

struct stabs_reader;

// Stab types the reader acts on.
enum : int
{
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_LCSYM = 0x28,
  N_OPT = 0x3c,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
};

// IN_SECTIONS: the stabs come from a section pair, so line and block
// addresses are relative to their function. SYMBOLS give global variables
// their addresses.
stabs_reader *stabs_reader_create (debug_handle *handle, oxel *file, bool in_sections, asymbol **symbols,
                                   int64_t symcount);
// Handles one stab; false stops the read.
[[nodiscard]] bool stabs_read_entry (debug_handle *handle, stabs_reader *reader, int type, int desc,
                                     uint64_t value, const char *string);
// Closes what is open (with EMIT) and frees the reader; false after a failure.
bool stabs_reader_finish (debug_handle *handle, stabs_reader *reader, bool emit);
