// The ELF final link's driver and the relocation of one input; the state
// they share with the output symbols and relocations is in
// output-symbols.h.
#pragma once

#include "elflink/output-symbols.h"

#include <functional>
#include <memory>

// The vector's final-link slot.
[[nodiscard]] bool oxel_elf_final_link (oxel *output, oxel_link_info *info);
// The final link after GOT reference counts have become GOT offsets.
[[nodiscard]] bool oxel_elf_gc_final_link (oxel *output, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_gc_assign_got_offsets (oxel *output, oxel_link_info *info);
// Frees the string builder, the scratch buffers and the output relocation
// records' entry arrays.
void elf_final_link_release (oxel *output, elf_final_link_info *flinfo);
[[nodiscard]] bool elf_link_write_staged_symbols (elf_final_link_info *flinfo);
[[nodiscard]] bool elf_write_import_library (oxel *output, oxel_link_info *info);
// Keeps, in order, the global SYMBOLS whose link entry is defined and was
// not made by the linker or a script; null-terminates them; returns how many.
unsigned _oxel_elf_keep_defined_globals (oxel *output, oxel_link_info *info, asymbol **symbols, unsigned count);

// Stages INPUT's local symbols, relocates its sections through the back end
// and writes them to the output.
[[nodiscard]] bool elf_link_input_oxel (elf_final_link_info *flinfo, oxel *input);

// ELF inputs relocated and written a batch at a time, with the effect of
// elf_link_input_oxel on each in turn: each input's local symbols are read
// in order, the sections of the batch are read and relocated side by side
// on the processors (one thread at a time per file that inputs read
// through), each written to its place in a regular output where writing
// it is a plain copy (large sections without relocations are copied there
// a piece at a time) by the thread that made it or, in a batch that writes
// much, by a writer thread the others hand it to, then in order their
// dynamic relocations are appended and the other contents written (a
// section or input that meets anything beyond its own buffers, or whose
// write beside the others failed, is done again alone in its turn, see
// oxel_speculation). Wanted when the back end's relocation allows it and
// more than one thread may run.
class elf_input_batch
{
public:
  explicit elf_input_batch (elf_final_link_info *flinfo);
  ~elf_input_batch ();
  elf_input_batch (const elf_input_batch &) = delete;
  elf_input_batch &operator= (const elf_input_batch &) = delete;

  [[nodiscard]] static bool wanted (const elf_final_link_info *flinfo);
  // INPUT's turn comes after those added before; a full batch is flushed.
  [[nodiscard]] bool add (oxel *input);
  // WRITE, which writes something of the output that is not an ELF input,
  // has its turn after the inputs added before.
  [[nodiscard]] bool add (std::function<bool ()> write);
  // Every input added is relocated and written.
  [[nodiscard]] bool flush ();

  struct state;

private:
  std::unique_ptr<state> s;
};
