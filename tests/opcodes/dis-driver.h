// A small test driver for the PowerPC printer: it fills a dis_context over
// a byte buffer, captures the styled output piece by piece and
// disassembles instruction by instruction.
#pragma once

#include "dis-context.h"
#include "ppc-dis.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct styled_piece
{
  dis_style style;
  std::string text;
  bool plain = false;                 // printed through print, no style
};

struct capture
{
  std::vector<styled_piece> pieces;   // everything printed, in order
  std::string text () const;
  // The text printed through print_styled with STYLE.
  std::string text_of (dis_style style) const;
  void clear ();
};

struct dis_run
{
  uint64_t mach = 0;
  uint32_t arch = 16;
  bool big_endian = true;
  const char *options = nullptr;
  uint64_t flags = 0;
  uint64_t address = 0;
  const dis_object_ops *ops = nullptr;
  asection *section = nullptr;
  asymbol *(*symbol_at) (uint64_t, dis_context *) = nullptr;
  arelent **dyn_relocs = nullptr;
  int64_t dyn_reloc_count = 0;
};

struct dis_line
{
  uint64_t address;
  int length;
  std::string text;
  int bytes_per_line;
  capture out;
};

// Bytes of WORDS in the run's byte order.
std::vector<uint8_t> words_to_bytes (const std::vector<uint32_t> &words, bool big_endian);

// Disassembles the whole buffer; a failed fetch ends the list with a line
// of length -1 holding the memory-error text.
std::vector<dis_line> disassemble (const dis_run &run, const std::vector<uint8_t> &bytes);
// The text of the first instruction of WORDS.
std::string disassemble_one (const dis_run &run, const std::vector<uint32_t> &words);

// Whether set-up marked the record as producing styled output.
bool styled_output_of (const dis_run &run);

// The dialect that set-up chooses for a run.
ppc_cpu_t dialect_of (const dis_run &run);

// TEXT in a form that compares equal with llvm's notation of the same
// instruction: register prefixes and CR bit names become numbers, numbers
// become decimal, operands are joined by commas (a displacement's base too).
std::string llvm_canonical (const std::string &text);
