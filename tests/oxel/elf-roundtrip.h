// A copy of an ELF file made the way the copier makes one: through the
// public operations and the private-data hooks of the library, without any
// editing. Tests and the copy benchmark share it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/generic-vector.h"
#include "elf/backend.h"

// Copies IN_PATH to OUT_PATH, leaving out the sections named in LEAVE_OUT;
// an empty string on success, else what failed.
inline std::string
oxel_test_copy_elf (const std::string &in_path, const std::string &out_path,
                    const std::vector<std::string> &leave_out = {})
{
  // A null target leaves the choice of vector to the probe in copy; nothing else is open yet, so a
  // failure here returns without any cleanup.
  oxel *in = oxel_open_for_reading (in_path.c_str (), nullptr);
  if (in == nullptr)
    return "open input";
  // These are declared outside copy so that the symbol and relocation arrays handed to the output
  // are still alive when it is closed below.
  std::string failure;
  oxel *out = nullptr;
  std::vector<asymbol *> symbols;
  std::vector<std::vector<arelent *>> relocs;
  std::vector<oxel_byte> buffer;
  // Records the step and the library's error text at the moment of failure, before the closes
  // below can change it. Returning false lets a step end copy with return fail (...).
  auto fail = [&] (const char *what) {
    failure = std::string (what) + ": " + oxel_error_text (oxel_last_error ());
    return false;
  };
  auto copy = [&] () -> bool {
    if (!oxel_probe_format (in, OXEL_KIND_OBJECT))
      return fail ("recognise input");
    // The output takes the vector the input was recognised under, so the probe has to come first.
    out = oxel_open_for_writing (out_path.c_str (), in->vector->name);
    if (out == nullptr || !oxel_assign_format (out, OXEL_KIND_OBJECT))
      return fail ("create output");
    // Only flags the output vector supports are passed on. HAS_RELOC is masked out here, as
    // relocations are attached section by section further down. An unknown architecture is not set
    // at all.
    if (!oxel_assign_file_flags (out, in->flags & out->vector->file_flags_mask & ~(flagword) HAS_RELOC)
        || (oxel_arch_of (in) != OXEL_ARCH_UNKNOWN && !oxel_set_machine (out, oxel_arch_of (in), oxel_mach_of (in)))
        || !oxel_assign_start_address (out, in->start_address))
      return fail ("file fields");

    // Until the ELF vectors answer the symbol and relocation queries, the
    // class layout's readers stand in for them.
    const elf_class_layout *layout = get_elf_backend_data (in)->s;
    // True while the vector's symbol query is still the filler that reports a bad operation.
    bool direct = in->vector->symtab_bound == OXEL_FILL (symtab_bound, bad_operation);
    long count;
    if (direct)
      {
        const Elf_Internal_Shdr &h = oxel_elf_object_data (in)->symtab_header;
        // One slot more than the table has entries: 96 bytes of 24-byte entries give 5 slots. A
        // zero entry size would divide by zero, so it counts as no entries.
        symbols.resize ((size_t) (h.sh_entsize != 0 ? h.sh_size / h.sh_entsize : 0) + 1);
        count = layout->read_symbol_table (in, symbols.data (), false);
        // What the vector's symbol-table query records for the relocation
        // reader, which checks symbol indices against it.
        if (count >= 0)
          in->symbol_count = (uint32_t) count;
      }
    else
      {
        long bound = oxel_symtab_bound (in);
        if (bound < 0)
          return fail ("symbol bound");
        symbols.resize ((size_t) bound / sizeof (asymbol *) + 1);
        count = oxel_read_symtab (in, symbols.data ());
      }
    if (count < 0)
      return fail ("read symbols");
    // Drops the spare slots, so that the loop over the symbols meets only those that were read.
    symbols.resize ((size_t) count);

    auto left_out = [&] (const asection *s) {
      for (const std::string &name : leave_out)
        if (name == s->name)
          return true;
      return false;
    };
    // Every input section gets its output_section set here, null for one left out; the relocation
    // and contents loops below rely on that mark to skip it.
    for (asection *s = in->sections; s != nullptr; s = s->next)
      {
        if (left_out (s))
          {
            s->output_section = nullptr;
            continue;
          }
        asection *o = oxel_add_section_with_flags (out, s->name, s->flags);
        if (o == nullptr || !oxel_assign_section_size (o, s->size))
          return fail ("make section");
        o->vma = s->vma;
        o->lma = s->lma;
        o->align_log2 = s->align_log2;
        o->entry_size = s->entry_size;
        s->output_section = o;
        // Each output section holds exactly one input section, so the data starts at its
        // beginning.
        s->offset_in_output = 0;
        if (!oxel_copy_private_section_data (in, s, out, o))
          return fail ("section data");
      }
    if (!oxel_copy_private_header_data (in, out))
      return fail ("header data");
    // The output's table reuses the input's symbol objects, which is why the same symbol is passed
    // for both sides.
    for (asymbol *sym : symbols)
      if (!oxel_copy_private_symbol_data (in, sym, out, sym))
        return fail ("symbol data");
    // The table ends with a null pointer that the count leaves out: 5 symbols make 6 entries and a
    // count of 5.
    symbols.push_back (nullptr);
    if (!oxel_assign_symbol_table (out, symbols.data (), (unsigned) symbols.size () - 1))
      return fail ("symbol table");

    for (asection *s = in->sections; s != nullptr; s = s->next)
      {
        if (s->output_section == nullptr)
          continue;
        long n;
        if (direct)
          {
            // This reader fills the section's own relocation array, so a list of pointers into it
            // is built, with one null entry left at the end.
            if (!layout->read_reloc_table (in, s, symbols.data (), false))
              return fail ("read relocations");
            n = (long) s->relocation_count;
            relocs.emplace_back ((size_t) n + 1);
            for (long i = 0; i < n; i++)
              relocs.back ()[(size_t) i] = &s->relocation[i];
          }
        else
          {
            long rbound = oxel_reloc_bound (in, s);
            if (rbound < 0)
              return fail ("relocation bound");
            // The bound is in bytes. Growing the outer vector moves the inner ones without moving
            // their elements, so lists given to earlier sections stay valid.
            relocs.emplace_back ((size_t) rbound / sizeof (arelent *) + 1);
            n = oxel_read_relocs (in, s, relocs.back ().data (), symbols.data ());
            if (n < 0)
              return fail ("read relocations");
          }
        oxel_replace_relocs (out, s->output_section, n == 0 ? nullptr : relocs.back ().data (), (unsigned) n);
      }
    // Sections without file contents, such as zero-filled ones, have no bytes to carry over, and
    // those left out have nowhere to put them.
    for (asection *s = in->sections; s != nullptr; s = s->next)
      {
        if ((s->flags & CONTENTS) == 0 || s->size == 0 || s->output_section == nullptr)
          continue;
        buffer.resize (s->size);
        if (!oxel_read_section_contents (in, s, buffer.data (), 0, s->size)
            || !oxel_write_section_contents (out, s->output_section, buffer.data (), 0, s->size))
          return fail ("contents");
      }
    if (!oxel_copy_private_file_data (in, out))
      return fail ("file data");
    return true;
  };
  bool ok = copy ();
  if (out != nullptr)
    {
      // Closing is what completes the output, so it can still turn success into failure. After a
      // failed copy the output is dropped without that step.
      if (ok && !oxel_close_file (out))
        ok = fail ("write output");
      else if (!ok)
        oxel_close_without_writing (out);
    }
  // The input is closed last because the output's symbols and relocations point to objects that
  // belong to it.
  oxel_close_without_writing (in);
  return ok ? std::string () : failure;
}
