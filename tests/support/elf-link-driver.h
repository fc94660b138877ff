// The one link driver of the tests, for the library's ELF linker above all
// (the generic linker's outputs work too): an output of a chosen vector
// with its link table, in a link record of its own or the linker program's,
// inputs added one after the other through their vector's add-symbols slot
// (assembled from text by llvm-mc when asked), the relocation scans, the
// garbage collection and the dynamic sizing the linker runs after loading,
// output sections placed by hand at fixed addresses, every callback the
// library makes recorded as a line of text, and a dump of the link table.
// It uses the library's link API (oxel-link.h) alone, as the linker program
// does; elf-pass-driver.h adds the back end's relocation passes one at a
// time, elf-layout.h the placing of sections the linker does.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "oxel-link.h"
#include "regex-text.h"
#include "run.h"

class elf_link_driver
{
public:
  explicit elf_link_driver (const char *target, oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE)
    : info_ (own_info_), output_path_ (dir_.file ("a.out"))
  {
    start (target, nullptr, kind);
  }

  // An output of VECTOR, taken by its record: for vectors that no name
  // finds.
  elf_link_driver (const oxel_format_vector *vector, oxel_output_kind kind)
    : info_ (own_info_), output_path_ (dir_.file ("a.out"))
  {
    start (vector->name, vector, kind);
  }

  // An output of TARGET written to OUTPUT_PATH.
  elf_link_driver (const char *target, oxel_output_kind kind, std::string output_path)
    : info_ (own_info_), output_path_ (std::move (output_path))
  {
    start (target, nullptr, kind);
  }

  // An output of TARGET written to OUTPUT_PATH (when not empty), whose link
  // state is INFO: the linker program's own record, for tests of its
  // passes, which the driver empties first. The caller chooses the hooks
  // after this, when not the driver's recorder.
  elf_link_driver (const char *target, oxel_output_kind kind, oxel_link_info &info, std::string output_path = {})
    : info_ (info), output_path_ (output_path.empty () ? dir_.file ("a.out") : std::move (output_path))
  {
    info_ = {};
    start (target, nullptr, kind);
  }

  void start (const char *target, const oxel_format_vector *vector, oxel_output_kind kind)
  {
    current () = this;
    output_ = oxel_open_for_writing (output_path_.c_str (), vector != nullptr ? "default" : target);
    if (output_ != nullptr && vector != nullptr)
      output_->vector = vector;
    if (output_ == nullptr || !oxel_assign_format (output_, OXEL_KIND_OBJECT))
      return;
    info_.output_kind = kind;
    info_.output_file = output_;
    info_.hooks = &hooks;
    info_.max_cache_size = ~(uint64_t) 0;
    info_.input_tail = &info_.first_input;
    info_.link_table = output_->vector->new_link_table (output_);
  }

  ~elf_link_driver ()
  {
    // The link table, released with the output, may point into the inputs'
    // sections (a shared input can own the dynamic sections), so the output
    // goes first.
    discard_output ();
    close_inputs ();
    current () = nullptr;
  }

  // Closes the inputs the driver opened or adopted, last first.
  void close_inputs ()
  {
    for (auto it = inputs_.rbegin (); it != inputs_.rend (); ++it)
      oxel_close_without_writing (*it);
    inputs_.clear ();
  }

  // Closes the output without writing it, with its link table, ahead of
  // files the caller closes itself.
  void discard_output ()
  {
    if (output_ != nullptr)
      oxel_close_without_writing (output_);
    output_ = nullptr;
  }

  elf_link_driver (const elf_link_driver &) = delete;
  elf_link_driver &operator= (const elf_link_driver &) = delete;

  bool ready () const { return info_.link_table != nullptr; }

  // Runs the output's final link and writes the output (to output_path ());
  // the output is closed either way.
  bool write_output ()
  {
    if (output_ == nullptr)
      return false;
    bool ok = oxel_final_link (output_, &info_);
    if (ok)
      ok = oxel_close_file (output_);
    else
      oxel_close_without_writing (output_);
    output_ = nullptr;
    return ok;
  }
  const std::string &output_path () const { return output_path_; }
  oxel_link_info &info () { return info_; }
  elf_link_global_table *table () { return elf_link_table (&info_); }
  const std::vector<std::string> &events () const { return events_; }
  // What the error and information callbacks printed, formatted.
  const std::vector<std::string> &messages () const { return messages_; }
  void clear_events () { events_.clear (); }

  // Opens PATH as an object or an archive and chains it to the inputs;
  // null when it is neither.
  oxel *open (const std::string &path, unsigned needed_mode = 0)
  {
    oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
    if (file == nullptr)
      return nullptr;
    inputs_.push_back (file);
    if (!oxel_probe_format (file, OXEL_KIND_OBJECT) && !oxel_probe_format (file, OXEL_KIND_ARCHIVE))
      return nullptr;
    if (needed_mode != 0)
      oxel_elf_set_needed_mode (file, needed_mode);
    *info_.input_tail = file;
    info_.input_tail = &file->link_next;
    return file;
  }

  // Opens PATH as an object of VECTOR alone (a vector no name finds, or the
  // output's own byte order) and adds its symbols; the file, or null when
  // either step fails.
  oxel *add_as (const std::string &path, const oxel_format_vector *vector)
  {
    oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
    if (file == nullptr)
      return nullptr;
    inputs_.push_back (file);
    file->vector = vector;
    file->default_target_used = false;
    if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
      return nullptr;
    *info_.input_tail = file;
    info_.input_tail = &file->link_next;
    return oxel_link_enter_symbols (file, &info_) ? file : nullptr;
  }

  // Assembles SOURCE with llvm-mc (OPTIONS choose the target) into NAME in
  // the driver's directory and opens it as an input, its symbols not yet
  // added; null when either step fails.
  oxel *assemble (const std::string &name, const std::string &source, std::vector<std::string> options)
  {
    write_file (dir_.file (name + ".s"), source);
    options.insert (options.end (), {"-filetype=obj", dir_.file (name + ".s"), "-o", dir_.file (name)});
    run_result made = run_program (llvm_tool ("llvm-mc"), options);
    EXPECT_EQ (made.status, 0) << made.err;
    oxel *file = open (dir_.file (name));
    EXPECT_NE (file, nullptr) << name;
    return file;
  }

  // Adds FILE's symbols (an input opened by open or assemble).
  bool enter (oxel *file) { return oxel_link_enter_symbols (file, &info_); }

  // Runs every input's relocation scan, as the linker does once all inputs
  // are loaded.
  bool examine_relocations ()
  {
    for (oxel *in = info_.first_input; in != nullptr; in = in->link_next)
      if (!oxel_link_examine_relocations (in, &info_))
        return false;
    return true;
  }

  // Makes the dynamic sections and sizes the dynamic symbols, their hash
  // tables and strings, as the linker's sizing step does once the input
  // sections have their output sections.
  bool size_dynamic (const char *soname = nullptr, const char *rpath = nullptr)
  {
    asection *interp = nullptr;
    return oxel_elf_prepare_dynamic_sections (info_.output_file, soname, rpath, nullptr, nullptr, nullptr, nullptr,
                                              &info_, &interp)
           && oxel_elf_size_dynsym_hash_dynstr (info_.output_file, &info_);
  }

  // Turns section garbage collection on (as --gc-sections does) with the
  // symbols ROOTS (the entry symbol and those the options name) kept.
  void collect_from (std::initializer_list<const char *> roots)
  {
    gc_roots_.clear ();
    for (const char *name : roots)
      gc_roots_.push_back ({nullptr, name});
    for (size_t i = 0; i + 1 < gc_roots_.size (); i++)
      gc_roots_[i].next = &gc_roots_[i + 1];
    info_.gc_keep_symbols = gc_roots_.empty () ? nullptr : &gc_roots_[0];
    info_.gc_enabled = 1;
  }

  // Collects the inputs' unused sections.
  bool collect_garbage () { return info_.output_file->vector->collect_garbage (info_.output_file, &info_); }

  // Output sections placed by hand: the output section NAME at VMA, made on
  // first use.
  asection *output_section (const char *name, oxel_vma vma, flagword flags = ALLOC | LOAD | CONTENTS)
  {
    asection *s = oxel_lookup_section (info_.output_file, name);
    if (s == nullptr)
      {
        s = oxel_add_section_with_flags (info_.output_file, name, flags);
        s->vma = vma;
      }
    return s;
  }

  // Puts SECTION next in OUT, aligned, and grows OUT to hold it.
  void place (asection *section, asection *out)
  {
    oxel_size_type &end = ends_[out];
    oxel_size_type align = oxel_size_type (1) << section->align_log2;
    end = (end + align - 1) & ~(align - 1);
    section->output_section = out;
    section->offset_in_output = end;
    end += section->size;
    out->size = end;
  }

  // Where the driver keeps its output and the inputs it assembles.
  const scratch_dir &dir () const { return dir_; }

  // Takes FILE, opened by the caller, to close with the inputs: after the
  // output, whose link table and sections may point into it.
  void adopt (oxel *file) { inputs_.push_back (file); }

  // Takes FILE, opened and recognised by the caller, as the next input.
  void chain (oxel *file)
  {
    adopt (file);
    *info_.input_tail = file;
    info_.input_tail = &file->link_next;
  }

  // Opens PATH and adds its symbols; false when either step fails.
  bool add (const std::string &path, unsigned needed_mode = 0)
  {
    oxel *file = open (path, needed_mode);
    return file != nullptr && oxel_link_enter_symbols (file, &info_);
  }

  // Input INDEX in link order (0 the first), or null.
  oxel *input (size_t index) const
  {
    oxel *file = info_.first_input;
    for (size_t i = 0; i < index && file != nullptr; ++i)
      file = file->link_next;
    return file;
  }

  elf_link_hash_entry *entry (const char *name)
  {
    return elf_entry (oxel_link_hash_lookup (info_.link_table, name, false, false, false));
  }

  // One line per entry, sorted: name, kind, where it is defined or who
  // refers to it, and the ELF flags that resolution sets.
  std::string dump ()
  {
    std::vector<std::string> lines;
    oxel_link_hash_walk (
      info_.link_table,
      [] (oxel_link_hash_entry *e, void *data) {
        static_cast<std::vector<std::string> *> (data)->push_back (describe (elf_entry (e)));
        return true;
      },
      &lines);
    std::sort (lines.begin (), lines.end ());
    std::string text;
    for (const std::string &line : lines)
      text += line + "\n";
    return text;
  }

  static std::string describe (const elf_link_hash_entry *e)
  {
    static const char *const kinds[] = {"new", "undef", "undefweak", "def", "defweak", "common", "indirect", "warning"};
    const oxel_link_hash_entry &b = e->base;
    std::string line = std::string (b.root.string) + " " + kinds[b.kind];
    switch (b.kind)
      {
      case LINK_SYM_UNDEFINED:
      case LINK_SYM_WEAK_UNDEFINED:
        line += " by " + name_of (b.u.undefined.file);
        break;
      case LINK_SYM_DEFINED:
      case LINK_SYM_WEAK_DEFINED:
        line += " in " + name_of (b.u.defined.section->owner) + "(" + b.u.defined.section->name + ")+"
                + std::to_string (b.u.defined.value);
        break;
      case LINK_SYM_COMMON:
        line += " size " + std::to_string (b.u.common.size) + " align " + std::to_string (b.u.common.info->align_log2);
        break;
      case LINK_SYM_INDIRECT:
      case LINK_SYM_WARNING:
        line += " -> " + std::string (b.u.indirect.target->root.string);
        break;
      default:
        break;
      }
    char flags[200];
    snprintf (flags, sizeof flags, " type %u size %lu vis %u%s%s%s%s%s%s dyn %ld", e->type, (unsigned long) e->size,
              e->other & 3u, e->ref_by_object ? " ref_obj" : "", e->def_by_object ? " def_obj" : "",
              e->ref_by_shared ? " ref_dyn" : "", e->def_by_shared ? " def_dyn" : "",
              e->forced_local ? " local" : "", e->is_weak_alias ? " weakalias" : "", (long) e->dynamic_index);
    return line + flags;
  }

  // The base name of FILE, "archive(member)" for an archive member.
  static std::string name_of (const oxel *file)
  {
    if (file == nullptr)
      return "(none)";
    std::string name = base (file->filename);
    if (file->containing_archive != nullptr)
      name = base (file->containing_archive->filename) + "(" + name + ")";
    return name;
  }

private:
  static std::string base (const char *path)
  {
    std::string name = path != nullptr ? path : "";
    size_t slash = name.rfind ('/');
    return slash == std::string::npos ? name : name.substr (slash + 1);
  }

  static elf_link_driver *&current ()
  {
    static elf_link_driver *driver;
    return driver;
  }

  static void record (const std::string &line) { current ()->events_.push_back (line); }

  static bool member_wanted (oxel_link_info *, oxel *member, const char *name, oxel **)
  {
    record ("pull " + name_of (member) + " for " + name);
    return true;
  }

  static void multiple_definition (oxel_link_info *, oxel_link_hash_entry *entry, oxel *file, asection *, oxel_vma)
  {
    record ("multiple definition of " + std::string (entry->root.string) + " in " + name_of (file));
  }

  static void common_clash (oxel_link_info *, oxel_link_hash_entry *entry, oxel *file, oxel_link_sym_kind kind,
                            oxel_size_type size)
  {
    record ("common " + std::string (entry->root.string) + " in " + name_of (file) + " kind " + std::to_string (kind)
            + " size " + std::to_string (size));
  }

  static void symbol_warning (oxel_link_info *, const char *warning, const char *name, oxel *file, asection *,
                              oxel_vma)
  {
    record ("warning \"" + std::string (warning) + "\" for " + name + " in " + name_of (file));
  }

  static bool traced (oxel_link_info *, oxel_link_hash_entry *entry, oxel_link_hash_entry *, oxel *file, asection *,
                      oxel_vma value, flagword)
  {
    if (entry == nullptr)
      record ("as-needed " + std::to_string (value) + " " + name_of (file));
    else
      record ("traced " + std::string (entry->root.string));
    return true;
  }

  static void unresolved_reference (oxel_link_info *, const char *name, oxel *file, asection *, oxel_vma,
                                    bool is_error)
  {
    record ("unresolved " + std::string (name) + " by " + name_of (file) + (is_error ? " error" : " warning"));
  }

  static void reloc_to_dropped_symbol (oxel_link_info *, const char *name, oxel *, asection *, oxel_vma)
  {
    record ("dropped " + std::string (name));
  }

  static void reloc_overflow (oxel_link_info *, oxel_link_hash_entry *, const char *name, const char *reloc_name,
                              oxel_vma addend, oxel *, asection *, oxel_vma)
  {
    record ("overflow " + std::string (reloc_name) + " against " + name + " addend " + std::to_string (addend));
  }

  static void report_error (oxel_link_info *, const char *text, ...)
  {
    record (std::string ("error ") + text);
    va_list args;
    va_start (args, text);
    current ()->messages_.push_back (format_message (text, &args));
    va_end (args);
  }

  static int append_text (void *stream, const char *piece, ...)
  {
    va_list args;
    va_start (args, piece);
    char buffer[2048];
    int n = vsnprintf (buffer, sizeof buffer, piece, args);
    va_end (args);
    static_cast<std::string *> (stream)->append (buffer);
    return n;
  }

  // TEXT in the linker's message language as a user would read it: the
  // program name for "%P", the fail and fatal marks dropped, files cut to
  // their base names.
  static std::string format_message (const char *text, va_list *args)
  {
    std::string format;
    for (const char *p = text; *p != '\0'; p++)
      if (p[0] == '%' && (p[1] == 'X' || p[1] == 'F'))
        p++;
      else if (p[0] == '%' && p[1] == 'P')
        {
          format += "zelk";
          p++;
        }
      else
        format += *p;
    std::string out;
    // The library formats its own conversions (%pB, %pA); the program-name
    // prefix it puts first is not part of the recorded text.
    oxel_print_prefixed_message (append_text, &out, format.c_str (), *args);
    out.erase (0, std::min (strlen (oxel_program_name_for_messages ()) + 2, out.size ()));
    return regex_replace_all (out, "(/[^/ :`'()]+)+/", "");
  }

  static void report_map (oxel_link_info *, const char *text, ...)
  {
    va_list args;
    va_start (args, text);
    std::string line = "map " + std::string (text);
    if (std::string (text) == "%!")
      {
        const char *library = va_arg (args, const char *);
        oxel *by = va_arg (args, oxel *);
        const char *symbol = va_arg (args, const char *);
        line += std::string (" ") + library + " " + name_of (by) + " " + symbol;
      }
    va_end (args);
    record (line);
  }

  static constexpr oxel_link_hooks hooks = {
    .archive_member_wanted = member_wanted,
    .multiple_definition = multiple_definition,
    .common_clash = common_clash,
    .set_element = nullptr,
    .ctor_entry = nullptr,
    .symbol_warning = symbol_warning,
    .unresolved_reference = unresolved_reference,
    .reloc_overflow = reloc_overflow,
    .risky_reloc = nullptr,
    .reloc_to_dropped_symbol = reloc_to_dropped_symbol,
    .traced_symbol = traced,
    .report_error = report_error,
    .report_info = report_error,
    .report_map = report_map,
    .separate_segment_check = nullptr,
    .ctf_strtab_ready = nullptr,
    .ctf_symbol_added = nullptr,
    .ctf_dynsym_added = nullptr,
    .ctf_emit_late = nullptr,
  };

  scratch_dir dir_;
  oxel_link_info own_info_ {};
  oxel_link_info &info_;
  std::string output_path_;
  oxel *output_ = nullptr;
  std::vector<oxel *> inputs_;
  std::vector<std::string> events_;
  std::vector<std::string> messages_;
  std::map<asection *, oxel_size_type> ends_;
  std::vector<oxel_symbol_name_list> gc_roots_;
};
