// A test driver that plays an XCOFF linker emulation: it makes the XCOFF
// link table for an output, takes inputs (objects, archives, shared
// objects), imports and exports symbols, runs garbage collection over a
// simple layout of its own (text at 0x10000000, data at 0x20000000) and
// prints the table as text that tests compare.
#pragma once

#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "xcoff/xcoff-link.h"

struct xcoff_driver_import
{
  std::string name;
  std::string path;   // empty: imported without an import file
  std::string file;
  std::string member;
  oxel_vma value = ~oxel_vma (0);
};

struct xcoff_driver_options
{
  bool is64 = false;
  bool dynamic = true;          // false: a static link
  bool gc = false;
  int auto_export = 0;          // xcoff::XEXPORT_MOST or XEXPORT_ALL
  bool text_read_only = false;
  bool relocatable = false;
  std::string entry;
  std::vector<std::string> exports;
  std::vector<xcoff_driver_import> imports;
  // The loader section's library path, the file alignment and the
  // initialisation function (which asks for "__rtinit").
  std::string libpath = "/usr/lib:/lib";
  uint64_t file_align = 0;
  std::string init;
  // Words the link writes at the end of ".data" with a relocation against
  // each of these symbols (as a linker script's data statements would).
  std::vector<std::string> symbol_relocs;
  unsigned strip_mode = 0;      // as oxel_link_info's: 3 strips every symbol
};

class xcoff_link_driver
{
public:
  explicit xcoff_link_driver (const xcoff_driver_options &options, const std::string &output_path);
  ~xcoff_link_driver ();
  xcoff_link_driver (const xcoff_link_driver &) = delete;
  xcoff_link_driver &operator= (const xcoff_link_driver &) = delete;

  // Adds one input (an object, an archive or a shared object); false when
  // it cannot be opened or its symbols cannot be entered.
  bool add_input (const std::string &path);
  // Adds the run-time initialisation object for the INIT function, made
  // in memory.
  bool add_rtinit (const char *init);
  // Imports, exports and garbage collection as the options say.
  bool resolve ();
  // Places every kept input section in the output's ".text" (code
  // classes, at 0x10000000) or ".data" (the rest, at 0x20000000), with the
  // stub sections after the sections that asked for them; the csect that
  // defines the symbol MOVED goes MOVE bytes further.
  void lay_out (const std::string &moved = "", oxel_vma move = 0);
  // Lays out, sizes the stubs (laying out again as they grow) and builds
  // them.
  bool make_stubs (const std::string &moved = "", oxel_vma move = 0);
  // Imports, exports and the sizing step (garbage collection, loader
  // symbols, the size of ".loader").
  bool size_dynamic ();
  // The whole link: sizing, stubs, the loader build, the final placement
  // (".text", ".data", ".loader" and ".debug") and the final link, then
  // the output is written and closed. False when a step fails; the
  // messages say why.
  bool link (const std::string &moved = "", oxel_vma move = 0);
  // The output address of the csect defining NAME plus NAME's value.
  oxel_vma address_of (const char *name) const;
  // The table as text: csect sections with sizes and relocation counts,
  // entries with their flags, the linker sections, the loader relocation
  // count and the messages the callbacks received.
  std::string listing () const;

  oxel_link_info &info () { return info_; }
  xcoff_link_symbol_table *table () const { return xcoff_link_table (const_cast<oxel_link_info *> (&info_)); }
  xcoff_link_hash_entry *entry (const char *name) const;
  const std::vector<std::string> &messages () const { return messages_; }
  oxel *output () const { return output_; }

private:
  static void report (oxel_link_info *info, const char *format, ...);
  static void multiple_definition (oxel_link_info *info, oxel_link_hash_entry *entry, oxel *file,
                                   asection *section, oxel_vma value);
  static void error_handler (const char *format, va_list args);
  static void reloc_overflow (oxel_link_info *info, oxel_link_hash_entry *entry, const char *name,
                              const char *reloc_name, oxel_vma addend, oxel *file, asection *section,
                              oxel_vma address);
  static void dropped_symbol (oxel_link_info *info, const char *name, oxel *file, asection *section,
                              oxel_vma address);
  bool imports_and_exports ();
  bool add_file (oxel *file);
  static asection *add_stub_section (const char *name, asection *after);
  static void layout_again ();

  xcoff_driver_options options_;
  std::string output_path_;
  oxel *output_ = nullptr;
  oxel_link_hooks hooks_ {};
  oxel_link_info info_ {};
  std::vector<oxel *> inputs_;
  oxel *stub_file_ = nullptr;
  xcoff_stub_params params_ {};
  asection *text_ = nullptr;
  asection *data_ = nullptr;
  asection *loader_ = nullptr;
  asection *debug_ = nullptr;
  bool placing_ = false;     // the final placement: link orders are made
  std::vector<std::pair<asection *, asection *>> stub_sections_;   // (after, stub)
  std::string moved_;
  oxel_vma move_ = 0;
  std::vector<std::string> messages_;
  oxel_error_handler previous_handler_ = nullptr;
};

// Flag names of an entry, in bit order, joined by '|'.
std::string xcoff_entry_flag_names (uint64_t flags);
