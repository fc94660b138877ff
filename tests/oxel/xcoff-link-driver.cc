/*
 * Drives an XCOFF link inside a test process and records what the link reports. The constructor
 * prepares the output, its sections, the link table and the callbacks; inputs then join a chain
 * hanging from info_, which the layout and the listing walk. A full link sizes the dynamic parts,
 * lays out sections, sizes and builds stubs, builds the loader data, lays out once more with link
 * orders, and writes the file. Callbacks reach the driver through one global pointer, so drivers
 * must live one at a time. Inputs have to be added before any resolving or sizing.
 */
#include "xcoff-link-driver.h"

#include <cstdarg>
#include <map>

#include <unistd.h>

namespace
{
// The hooks and stub callbacks are static and get no driver argument, so they find it here. The
// constructor sets the pointer and the destructor clears it.
xcoff_link_driver *current_driver;
}

// Tests bits from 0 upwards: flags 0x5 give "REFERENCED|SHARED_DEF", and 0 gives "-". A bit past
// the end of the table adds nothing to the text.
std::string
xcoff_entry_flag_names (uint64_t flags)
{
  // A name's position is its bit number, so a flag added in the middle must shift here exactly as
  // it does in the flag definitions.
  static constexpr const char *names[] = {
    "REFERENCED", "DEFINED", "SHARED_DEF", "LOADER_RELOC", "ENTRY", "CALLED", "OWN_TOC",
    "IMPORTED", "EXPORTED", "LOADER_SYM_BUILT", "KEPT", "HAS_SET_SIZE", "DESCRIPTOR",
    "MULTIPLY_DEFINED", "RTINIT", "SYSCALL32", "SYSCALL64", "WAS_UNDEFINED", "OUTPUT_CLAIMED",
  };
  std::string out;
  for (unsigned bit = 0; bit < sizeof names / sizeof names[0]; bit++)
    if ((flags & (uint64_t (1) << bit)) != 0)
      out += (out.empty () ? "" : "|") + std::string (names[bit]);
  return out.empty () ? "-" : out;
}

void
xcoff_link_driver::report (oxel_link_info *, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  std::string text;
  _oxel_doprnt (oxel_test_append, &text, format, args);
  va_end (args);
  current_driver->messages_.push_back (text);
}

void
xcoff_link_driver::multiple_definition (oxel_link_info *, oxel_link_hash_entry *entry, oxel *, asection *,
                                        oxel_vma)
{
  current_driver->messages_.push_back ("multiple definition of `" + std::string (entry->root.string) + "'");
}

// Receives the library's own diagnostics while this driver is installed. The pattern removes
// directories, so "/tmp/x/main.o: bad" is kept as "main.o: bad" and tests can compare whole
// messages.
void
xcoff_link_driver::error_handler (const char *format, va_list args)
{
  std::string text;
  _oxel_doprnt (oxel_test_append, &text, format, args);
  // Scratch folders differ from run to run: keep the last component.
  current_driver->messages_.push_back (regex_replace_all (text, "(/[^/ :`']+)+/", ""));
}

// ENTRY may be null, in which case NAME supplies the symbol's name; otherwise the hash entry's own
// string wins.
void
xcoff_link_driver::reloc_overflow (oxel_link_info *, oxel_link_hash_entry *entry, const char *name,
                                   const char *reloc_name, oxel_vma, oxel *, asection *section, oxel_vma address)
{
  current_driver->messages_.push_back (oxel_format ("relocation overflow %s against %s at %s+%#lx", reloc_name,
                                                    entry != nullptr ? entry->root.string : name, section->name,
                                                    (unsigned long) address));
}

void
xcoff_link_driver::dropped_symbol (oxel_link_info *, const char *name, oxel *, asection *section, oxel_vma address)
{
  current_driver->messages_.push_back (oxel_format ("relocation against dropped %s in %s at %#lx",
                                                    name != nullptr ? name : "?", section->name,
                                                    (unsigned long) address));
}

// Failure is not thrown: an early return leaves the members not yet reached at their defaults. If
// the output could not be opened, output_ is null and link () returns false.
xcoff_link_driver::xcoff_link_driver (const xcoff_driver_options &options, const std::string &output_path)
  : options_ (options), output_path_ (output_path)
{
  current_driver = this;
  // Installed before the output is opened, so that a complaint about opening it is already
  // recorded. The old handler is kept for the destructor to put back.
  previous_handler_ = oxel_replace_error_handler (error_handler);
  output_ = oxel_open_for_writing (output_path.c_str (), options.is64 ? "aix5coff64-rs6000" : "aixcoff-rs6000");
  if (output_ == nullptr || !oxel_assign_format (output_, OXEL_KIND_OBJECT))
    return;
  // The machine a linker takes from its inputs.
  output_->vector->set_machine (output_, xcoff_backend (output_)->architecture, xcoff_backend (output_)->machine);
  hooks_.report_error = report;
  hooks_.multiple_definition = multiple_definition;
  hooks_.reloc_overflow = reloc_overflow;
  hooks_.reloc_to_dropped_symbol = dropped_symbol;
  // Commons meet silently, as without --warn-common.
  hooks_.common_clash = [] (oxel_link_info *, oxel_link_hash_entry *, oxel *, oxel_link_sym_kind, oxel_size_type) {};
  info_.hooks = &hooks_;
  info_.output_file = output_;
  info_.output_kind = options.relocatable ? OXEL_OUTPUT_RELOCATABLE : OXEL_OUTPUT_EXECUTABLE;
  // Keeps the two low bits: 3 stays 3, while 4 would become 0.
  info_.strip_mode = options.strip_mode & 3;
  // The tail is the address of the slot that takes the next input. Starting it at first_input lets
  // the first file be appended like any later one, but it also ties info_ to this object's
  // address.
  info_.input_tail = &info_.first_input;
  info_.link_table = output_->vector->new_link_table (output_);
  if (info_.link_table == nullptr)
    return;
  table ()->static_link = !options.dynamic;
  text_ = oxel_add_section_with_flags (output_, ".text", ALLOC | LOAD | CONTENTS | CODE);
  data_ = oxel_add_section_with_flags (output_, ".data", ALLOC | LOAD | CONTENTS | DATA);
  // Without ALLOC these two take no part in the address layout; lay_out () gives them a size and
  // offset 0 only.
  loader_ = oxel_add_section_with_flags (output_, ".loader", CONTENTS);
  debug_ = oxel_add_section_with_flags (output_, ".debug", CONTENTS);
  // lay_out () starts its cursors from these two addresses each time, so they must be set before
  // it runs and not be changed by it.
  text_->vma = 0x10000000;
  data_->vma = 0x20000000;
  xcoff_data (output_)->toc = 0x20000000;
  // The stub file holds the sections made by add_stub_section (). It is not on the input chain, so
  // lay_out () finds its sections through stub_sections_.
  stub_file_ = oxel_open_for_writing ((output_path + ".stubs").c_str (), output_->vector->name);
  if (stub_file_ != nullptr && oxel_assign_format (stub_file_, OXEL_KIND_OBJECT))
    {
      params_.stub_file = stub_file_;
      params_.add_stub_section = add_stub_section;
      params_.layout_sections_again = layout_again;
      xcoff_link_set_params (&info_, &params_);
    }
  table ()->textro = options.text_read_only;
  // The pointer comes from the member copy, not from the parameter, because info_ keeps it after
  // the constructor returns and the caller's options may be gone by then.
  if (!options.init.empty ())
    info_.init_function = options_.init.c_str ();
}

// After link () output_ is null and is skipped here. The handler is restored after the files are
// closed, and current_driver is cleared last, since the handler dereferences it.
xcoff_link_driver::~xcoff_link_driver ()
{
  for (auto it = inputs_.rbegin (); it != inputs_.rend (); ++it)
    oxel_close_without_writing (*it);
  if (output_ != nullptr)
    oxel_close_without_writing (output_);
  if (stub_file_ != nullptr)
    oxel_close_without_writing (stub_file_);
  oxel_replace_error_handler (previous_handler_);
  current_driver = nullptr;
}

// Until add_file () takes the file over, this method must close it on failure; afterwards it is in
// inputs_ and the destructor closes it.
bool
xcoff_link_driver::add_rtinit (const char *init)
{
  oxel *file = oxel_create_detached ("rtinit", output_);
  if (file == nullptr)
    return false;
  if (!xcoff_link_make_rtinit_file (file, init, nullptr, false))
    {
      oxel_close_without_writing (file);
      return false;
    }
  return add_file (file);
}

// The file is opened with the output's target name, so the output must have been opened first.
bool
xcoff_link_driver::add_input (const std::string &path)
{
  oxel *file = oxel_open_for_reading (path.c_str (), output_->vector->name);
  if (file == nullptr)
    return false;
  return add_file (file);
}

bool
xcoff_link_driver::add_file (oxel *file)
{
  // Recorded before the format is known, so that a refused file is still closed by the destructor.
  inputs_.push_back (file);
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT) && !oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    return false;
  bool ok = file->vector->enter_link_symbols (file, &info_);
  // The inputs of the link: objects and every member the archive gave.
  auto chain = [this] (oxel *f) {
    *info_.input_tail = f;
    info_.input_tail = &f->link_next;
  };
  if (file->format == OXEL_KIND_ARCHIVE)
    {
      // Only members with link data are chained, and none twice: a non-null link_next shows a
      // member already inside the chain, and the tail test catches the one at its end, whose
      // link_next is still null.
      for (oxel *m = oxel_open_next_member (file, nullptr); m != nullptr; m = oxel_open_next_member (file, m))
        if (xcoff_data (m) != nullptr && xcoff_data (m)->link != nullptr && m->link_next == nullptr
            && info_.input_tail != &m->link_next)
          chain (m);
    }
  else
    chain (file);
  return ok;
}

// The lookup does not create entries, so an unknown name gives null, which callers have to test.
xcoff_link_hash_entry *
xcoff_link_driver::entry (const char *name) const
{
  return reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (info_.link_table, name, false, false, false));
}

// Runs imports, then exports, then relocation counts, so an export can name a symbol that an
// import has just created. Failures are gathered instead of ending the loops, so one run reports
// them all. Both resolve () and size_dynamic () call this; using both on one driver would repeat
// the work.
bool
xcoff_link_driver::imports_and_exports ()
{
  bool ok = true;
  for (const xcoff_driver_import &imp : options_.imports)
    {
      oxel_link_hash_entry *e = oxel_link_hash_lookup (info_.link_table, imp.name.c_str (), true, true, false);
      // An entry made by this lookup becomes an undefined reference before it is imported; one
      // that the inputs already entered keeps its kind.
      if (e->kind == LINK_SYM_NEW)
        e->kind = LINK_SYM_UNDEFINED;
      ok &= xcoff_link_import_symbol (output_, &info_, e, imp.value, imp.path.empty () ? nullptr : imp.path.c_str (),
                                      imp.file.c_str (), imp.member.c_str (), 0);
    }
  for (const std::string &name : options_.exports)
    {
      oxel_link_hash_entry *e = oxel_link_hash_lookup (info_.link_table, name.c_str (), false, false, false);
      // Exports do not create entries: a misspelt name is reported and the remaining names are
      // still handled.
      if (e == nullptr)
        {
          messages_.push_back (name + ": no such symbol");
          ok = false;
          continue;
        }
      ok &= xcoff_link_export_symbol (output_, &info_, e);
    }
  // These counts must cover the words that lay_out () later adds to ".data", one for each name.
  for (const std::string &name : options_.symbol_relocs)
    {
      if (!xcoff_link_count_loader_reloc (output_, &info_, name.c_str ()))
        ok = false;
    }
  return ok;
}

bool
xcoff_link_driver::resolve ()
{
  bool ok = imports_and_exports ();
  ok &= xcoff_link_collect (&info_, options_.entry.empty () ? nullptr : options_.entry.c_str (),
                            options_.auto_export, options_.gc);
  return ok;
}

// Called back while stubs are sized. AFTER must have been placed already, because its output
// section is copied; the stub's own offset comes from the next lay_out ().
asection *
xcoff_link_driver::add_stub_section (const char *name, asection *after)
{
  asection *s = oxel_add_section_with_flags (current_driver->stub_file_, name, ALLOC | LOAD | CONTENTS | CODE);
  if (s != nullptr)
    {
      s->output_section = after->output_section;
      current_driver->stub_sections_.emplace_back (after, s);
    }
  return s;
}

// Repeats the last layout with the same displacement, so that the distances being measured change
// only through stub growth.
void
xcoff_link_driver::layout_again ()
{
  current_driver->lay_out (current_driver->moved_, current_driver->move_);
}

// Assigns addresses with two cursors, one for text and one for data, walking inputs in chain
// order. Because it starts afresh from the section addresses, it can be repeated. With placing_
// set it also makes the link orders that tell the final link what to copy where.
void
xcoff_link_driver::lay_out (const std::string &moved, oxel_vma move)
{
  moved_ = moved;
  move_ = move;
  asection *moved_section = nullptr;
  // If the name is unknown or not a plain definition, nothing is displaced.
  if (xcoff_link_hash_entry *h = entry (moved.c_str ()); h != nullptr && h->root.kind == LINK_SYM_DEFINED)
    moved_section = h->root.u.defined.section;
  oxel_vma text = text_->vma, data = data_->vma;
  // Drops orders left on any output section, so that the final link sees just those made below.
  if (placing_)
    for (asection *o = output_->sections; o != nullptr; o = o->next)
      o->first_link_order = o->last_link_order = nullptr;
  auto place = [&] (asection *s) {
    if (strcmp (s->name, ".loader") == 0 || strcmp (s->name, ".debug") == 0)
      {
        s->output_section = s->name[1] == 'l' ? loader_ : debug_;
        s->offset_in_output = 0;
        s->output_section->size = s->size;
        if (placing_)
          {
            oxel_link_order *order = oxel_new_link_order (output_, s->output_section);
            order->kind = LINK_ORDER_INPUT_SECTION;
            order->size = s->size;
            order->u.input_section = s;
          }
        return;
      }
    bool is_text = strcmp (s->name, ".pr") == 0 || strcmp (s->name, ".gl") == 0 || strcmp (s->name, ".ro") == 0;
    oxel_vma &cursor = is_text ? text : data;
    // With align_log2 2, align is 4 and a cursor of 0x10000006 rounds up to 0x10000008. The cap of
    // 12 limits alignment to 4096 bytes.
    oxel_vma align = oxel_vma (1) << std::min (s->align_log2, 12u);
    cursor = (cursor + align - 1) & ~(align - 1);
    // The displacement is added after rounding and stays in the cursor, so later sections in the
    // same output section move along with this one.
    if (s == moved_section)
      cursor += move;
    s->output_section = is_text ? text_ : data_;
    s->offset_in_output = cursor - s->output_section->vma;
    cursor += s->size;
    if (placing_)
      {
        oxel_link_order *order = oxel_new_link_order (output_, s->output_section);
        order->kind = LINK_ORDER_INPUT_SECTION;
        order->offset = s->offset_in_output;
        order->size = s->size;
        order->u.input_section = s;
      }
  };
  for (oxel *file = info_.first_input; file != nullptr; file = file->link_next)
    for (asection *s = file->sections; s != nullptr; s = s->next)
      {
        // Empty csects (a TOC anchor) still get a place; emptied
        // enclosing sections do not.
        auto *cache = static_cast<coff_section_cache *> (s->format_data);
        bool csect = cache != nullptr && cache->csect != nullptr;
        if (s->gc_marked == 0 || (s->size == 0 && !csect) || (s->flags & DEBUGGING) != 0)
          continue;
        place (s);
        // A stub goes directly behind the section that asked for it and pushes later ones on,
        // which is why sizing may need another layout.
        for (const auto &[after, stub] : stub_sections_)
          if (after == s)
            place (stub);
      }
  if (placing_)
    for (const std::string &name : options_.symbol_relocs)
      {
        // The words are rounded up to 4 bytes: data ending at 0x2000000d puts the first at
        // 0x20000010. They are added in the final placement alone, so earlier layouts leave
        // ".data" shorter.
        data = (data + 3) & ~oxel_vma (3);
        auto *payload = static_cast<oxel_reloc_order_payload *> (oxel_arena_zalloc (output_, sizeof (oxel_reloc_order_payload)));
        oxel_link_order *order = oxel_new_link_order (output_, data_);
        payload->code = OXEL_RELOC_32;
        // Points into options_, which outlives the link orders.
        payload->target.name = name.c_str ();
        order->kind = LINK_ORDER_SYMBOL_RELOC;
        order->offset = data - data_->vma;
        order->size = 4;
        order->u.reloc = payload;
        data += 4;
      }
  text_->size = text - text_->vma;
  data_->size = data - data_->vma;
}

// Sizing needs section addresses to measure branches, so a layout comes first. Stubs are built
// only if sizing succeeded.
bool
xcoff_link_driver::make_stubs (const std::string &moved, oxel_vma move)
{
  lay_out (moved, move);
  return xcoff_link_size_stubs (&info_) && xcoff_link_build_stubs (&info_);
}

bool
xcoff_link_driver::size_dynamic ()
{
  asection *special[6];
  // The result is held back until the end, so sizing still runs after a failed import or export
  // and can add its own messages.
  bool ok = imports_and_exports ();
  return xcoff_link_size_dynamic (output_, &info_, options_.libpath.c_str (),
                                  options_.entry.empty () ? nullptr : options_.entry.c_str (), options_.file_align,
                                  0, 0, options_.gc, 0, options_.text_read_only, options_.auto_export, special,
                                  false)
         && ok;
}

bool
xcoff_link_driver::link (const std::string &moved, oxel_vma move)
{
  if (output_ == nullptr)
    return false;
  // Each step relies on the one before, and the first failure skips the rest.
  bool ok = size_dynamic () && make_stubs (moved, move) && xcoff_link_build_dynamic (output_, &info_);
  if (ok)
    {
      // Turned on only now, when sizes are settled, so that earlier layouts make no link orders.
      // The start address is read after this layout because it depends on the final offsets.
      placing_ = true;
      lay_out (moved, move);
      if (!options_.entry.empty ())
        output_->start_address = address_of (options_.entry.c_str ());
      ok = output_->vector->final_link (output_, &info_);
    }
  // As a linker says "final link failed: %E".
  if (!ok)
    messages_.push_back (std::string ("link failed: ") + oxel_error_text (oxel_last_error ()));
  // Closing writes the headers; a failed link leaves no output.
  if (ok)
    ok = oxel_close_file (output_);
  else
    oxel_close_without_writing (output_);
  // Both branches above have closed the output, so clearing the pointer keeps the destructor from
  // closing it again and makes a second link () return false.
  output_ = nullptr;
  if (!ok)
    unlink (output_path_.c_str ());
  return ok;
}

// Adds section address, csect offset and symbol value: 0x20000000 + 8 + 0 gives 0x20000008. An
// unknown or undefined name gives 0, and a section not yet placed contributes no base address.
oxel_vma
xcoff_link_driver::address_of (const char *name) const
{
  xcoff_link_hash_entry *h = entry (name);
  if (h == nullptr || h->root.kind != LINK_SYM_DEFINED)
    return 0;
  asection *s = h->root.u.defined.section;
  return (s->output_section != nullptr ? s->output_section->vma : 0) + s->offset_in_output + h->root.u.defined.value;
}

std::string
xcoff_link_driver::listing () const
{
  std::string out;
  auto add = [&out] (const std::string &line) { out += line + "\n"; };
  for (oxel *file = info_.first_input; file != nullptr; file = file->link_next)
    {
      std::string name = file->filename;
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
      name = name.substr (name.rfind ('/') + 1);
      add ("file " + name);
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          auto *cache = static_cast<coff_section_cache *> (s->format_data);
          if (cache == nullptr || cache->csect == nullptr)
            continue;
          add (oxel_format ("  %s size %#lx relocs %u%s", s->name, (unsigned long) s->size, s->relocation_count,
                            s->gc_marked ? " kept" : ""));
        }
    }
  // Hash order is no basis for comparing text, so lines are gathered in a map and printed sorted
  // by name. The stubs below are treated likewise.
  std::map<std::string, std::string> entries;
  oxel_link_hash_walk (
    info_.link_table,
    [] (oxel_link_hash_entry *e, void *data) {
      auto *h = reinterpret_cast<xcoff_link_hash_entry *> (e);
      // Indexed by the entry's kind, so the order must match that enumeration.
      static constexpr const char *kinds[] = {"new", "undef", "weakundef", "def", "weakdef", "common", "indirect",
                                              "warning"};
      (*static_cast<std::map<std::string, std::string> *> (data))[e->root.string]
        = oxel_format ("  %s %s class %u %s", e->root.string, kinds[e->kind], unsigned (h->smclas),
                       xcoff_entry_flag_names (h->flags).c_str ());
      return true;
    },
    &entries);
  add ("symbols");
  for (const auto &[name, line] : entries)
    add (line);
  const xcoff_link_symbol_table *t = table ();
  if (t->linkage_section != nullptr)
    add (oxel_format (".gl %lu .tc %lu .ds %lu", (unsigned long) t->linkage_section->size,
                      (unsigned long) t->toc_section->size, (unsigned long) t->descriptor_section->size));
  add (oxel_format ("loader relocs %lu", (unsigned long) t->ldinfo.ldrel_count));
  std::map<std::string, std::string> stubs;
  oxel_hash_walk (
    const_cast<oxel_hash_table *> (&t->stub_table),
    [] (oxel_hash_entry *e, void *data) {
      auto *stub = reinterpret_cast<xcoff_stub_entry *> (e);
      (*static_cast<std::map<std::string, std::string> *> (data))[e->string]
        = oxel_format ("stub %s kind %d offset %#lx", e->string, stub->stub_type, (unsigned long) stub->stub_offset);
      return true;
    },
    &stubs);
  for (const auto &[name, line] : stubs)
    add (line);
  for (asection *s = stub_file_ != nullptr ? stub_file_->sections : nullptr; s != nullptr; s = s->next)
    add (oxel_format ("stub section %s size %lu relocs %u", s->name, (unsigned long) s->size, s->relocation_count));
  for (const std::string &m : messages_)
    add ("message " + m);
  return out;
}
