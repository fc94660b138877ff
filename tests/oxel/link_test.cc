// The generic link: symbol resolution through the action table, archive
// scanning, the link table's lookups and lists, and the version-script
// search. Inputs are objects of the text object format of the archive tests;
// every event the library reports goes to a recording hook table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive-test-support.h"
#include "elf-link-driver.h"
#include "oxel-test-support.h"
#include "parallel.h"
#include "run.h"

namespace
{
// Points at the running fixture's events_; SetUp sets it and TearDown nulls it. The hooks below
// are free functions that get no pointer to the fixture, so this global is their only way to the
// list. An event raised while it is null would be written through a null pointer.
std::vector<std::string> *events;

// Keeps only the part after the last slash, so that expected events can say "a.o" whatever scratch
// directory the input was written to. A name without a slash is returned whole.
std::string
file_name (const oxel *file)
{
  if (file == nullptr)
    return "(none)";
  std::string name = file->filename;
  size_t slash = name.rfind ('/');
  return slash == std::string::npos ? name : name.substr (slash + 1);
}

void
record (const std::string &event)
{
  events->push_back (event);
}

// The event is recorded before the answer, and the answer is always yes, so the recorded pulls
// show the order in which the scan asked for members. The last argument is left as it was.
bool
member_wanted (oxel_link_info *, oxel *member, const char *name, oxel **)
{
  record ("pull " + file_name (member) + " for " + name);
  return true;
}

void
multiple_definition (oxel_link_info *, oxel_link_hash_entry *entry, oxel *file, asection *, oxel_vma)
{
  record ("multiple definition of " + std::string (entry->root.string) + " in " + file_name (file));
}

// The kind and size are those of the newly met symbol, not of the entry, and the kind is printed
// as its enum number: a second common of 24 bytes reads "kind 5 size 24", a definition over a
// common "kind 3 size 0".
void
common_clash (oxel_link_info *, oxel_link_hash_entry *entry, oxel *file, oxel_link_sym_kind kind,
              oxel_size_type size)
{
  record ("common clash " + std::string (entry->root.string) + " " + file_name (file) + " kind "
          + std::to_string (kind) + " size " + std::to_string (size));
}

void
set_element (oxel_link_info *, oxel_link_hash_entry *entry, oxel_reloc_code_real_type code, oxel *, asection *,
             oxel_vma)
{
  record ("set element " + std::string (entry->root.string) + " code " + std::to_string (code));
}

void
ctor_entry (oxel_link_info *, bool constructor, const char *name, oxel *, asection *, oxel_vma)
{
  record (std::string (constructor ? "constructor " : "destructor ") + name);
}

void
symbol_warning (oxel_link_info *, const char *warning, const char *name, oxel *file, asection *, oxel_vma)
{
  record ("warning \"" + std::string (warning) + "\" for " + name + " in " + file_name (file));
}

// Records the format string as it stands and never reads the variable arguments, so an expected
// event must hold the unexpanded format.
void
report (oxel_link_info *, const char *format, ...)
{
  record (std::string ("report ") + format);
}

bool
traced (oxel_link_info *, oxel_link_hash_entry *entry, oxel_link_hash_entry *, oxel *file, asection *, oxel_vma,
        flagword)
{
  record ("traced " + std::string (entry->root.string) + " in " + file_name (file));
  return true;
}

// Designated initialisers have to follow the order in which the struct declares its members. Those
// left null leave nothing in the event list, so a test about one of them needs a recorder put here
// first.
constexpr oxel_link_hooks recording_hooks = {
  .archive_member_wanted = member_wanted,
  .multiple_definition = multiple_definition,
  .common_clash = common_clash,
  .set_element = set_element,
  .ctor_entry = ctor_entry,
  .symbol_warning = symbol_warning,
  .unresolved_reference = nullptr,
  .reloc_overflow = nullptr,
  .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr,
  .traced_symbol = traced,
  .report_error = report,
  .report_info = report,
  .report_map = nullptr,
  .separate_segment_check = nullptr,
  .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = nullptr,
  .ctf_emit_late = nullptr,
};

using strings = std::vector<std::string>;

// Each test gets its own S-record output, link table, scratch directory and event list. Inputs
// come either from text objects through enter or symbol by symbol through add, and the result is
// read back through entry and events_. The fixture owns every opened input and name table until
// TearDown.
class generic_link : public ::testing::Test
{
protected:
  void SetUp () override
  {
    events = &events_;
    // The driver fills info_ with the output file and the link table, so output_ can be read and
    // the recording hooks installed only after this line.
    driver_.emplace ("srec", OXEL_OUTPUT_EXECUTABLE, info_);
    ASSERT_TRUE (driver_->ready ());
    output_ = info_.output_file;
    info_.hooks = &recording_hooks;
    EXPECT_TRUE (output_->link_output);
  }

  void TearDown () override
  {
    // Inputs are closed while the driver and its link table still stand, and the name tables go
    // last because info_ may point at them until the link is over. The two lists are not emptied
    // here, so a test that calls TearDown itself must clear them, or the next call would close and
    // free the same pointers again.
    for (oxel *f : inputs_)
      oxel_close_without_writing (f);
    driver_.reset ();
    for (oxel_hash_table *t : tables_)
      {
        oxel_hash_table_destroy (t);
        delete t;
      }
    events = nullptr;
  }

  // An input of the text object format, opened and recognised.
  oxel *open_file (const std::string &name, const std::string &bytes, oxel_format_kind kind)
  {
    // The bytes go through a real file, so that opening and format probing run as for a user's
    // input. A file that cannot be opened gives null and is not listed.
    std::string path = dir_.file (name);
    write_file (path, bytes);
    oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
    EXPECT_NE (file, nullptr);
    if (file == nullptr)
      return nullptr;
    // A failed probe fails the test but does not return early, so the file is still listed and
    // TearDown closes it.
    EXPECT_TRUE (oxel_probe_format (file, kind)) << name;
    inputs_.push_back (file);
    return file;
  }

  // Each line gives one symbol: G a global definition, W a weak one, U a reference, and C a common
  // followed by its size, as in "C grow 16".
  oxel *object (const std::string &name, const std::string &lines)
  {
    return open_file (name, "TOBJ\n" + lines, OXEL_KIND_OBJECT);
  }

  bool enter (oxel *file)
  {
    return oxel_link_enter_symbols (file, &info_);
  }

  // Neither creates nor follows: an unknown name gives null, and a warning or indirect entry comes
  // back itself, not the symbol it stands for.
  oxel_link_hash_entry *entry (const char *name)
  {
    return oxel_link_hash_lookup (info_.link_table, name, false, false, false);
  }

  // Enters one symbol without going through a file's symbol table, for the kinds the tests do not
  // write as text lines. STRING is the warning's text or the name an indirect symbol leads to, and
  // COLLECT asks for constructor names to be recognised. H starts null and the entry it receives
  // is dropped; the tests look it up again by name.
  bool add (oxel *file, const char *name, flagword flags, asection *section, oxel_vma value,
            const char *string = nullptr, bool collect = false)
  {
    oxel_link_hash_entry *h = nullptr;
    return _oxel_generic_link_add_one_symbol (&info_, file, name, flags, section, value, string, true, collect,
                                              &h);
  }

  // The names are entered as copies, so NAMES may be a temporary. The table stays in tables_ and
  // lives until TearDown, which lets info_ hold the bare pointer.
  oxel_hash_table *name_table (const strings &names)
  {
    auto *t = new oxel_hash_table {};
    EXPECT_TRUE (oxel_hash_table_init (t, oxel_hash_make_entry, sizeof (oxel_hash_entry)));
    for (const std::string &n : names)
      oxel_hash_lookup (t, n.c_str (), true, true);
    tables_.push_back (t);
    return t;
  }

  // Declared ahead of driver_, so it is in place before any input is probed and is undone only
  // after the driver has gone.
  probe_list_guard vectors_ {{&tobj_vec}};
  scratch_dir dir_;
  oxel_link_info info_ {};
  // An S-record output: the generic linker's table.
  std::optional<elf_link_driver> driver_;
  oxel *output_ = nullptr;
  std::vector<oxel *> inputs_;
  std::vector<oxel_hash_table *> tables_;
  strings events_;
};

// A second strong definition is reported through the hook, yet entering b.o still succeeds: the
// library leaves it to the hook to decide what the clash means.
TEST_F (generic_link, two_strong_definitions_report_once_and_the_first_stays)
{
  oxel *a = object ("a.o", "G foo\nU bar\n");
  oxel *b = object ("b.o", "G foo\nG bar\n");
  ASSERT_TRUE (enter (a));
  ASSERT_TRUE (enter (b));
  EXPECT_EQ (events_, strings ({"multiple definition of foo in b.o"}));
  oxel_link_hash_entry *foo = entry ("foo");
  ASSERT_NE (foo, nullptr);
  EXPECT_EQ (foo->kind, LINK_SYM_DEFINED);
  // The definition recorded is the symbol a.o gave.
  EXPECT_EQ (foo->u.defined.section, &oxel_abs_section);
  // Becoming defined does not take an entry off the undefined list, so bar is still its head
  // although nothing is missing any more.
  EXPECT_EQ (entry ("bar")->kind, LINK_SYM_DEFINED);
  // bar was undefined first, so it went on the undefined list.
  EXPECT_EQ (info_.link_table->undefined_head, entry ("bar"));
}

// Both orders are covered: a strong definition replaces a weak one, and a weak one met later is
// ignored. Neither is a clash, so no event is expected and both names end as plain definitions.
TEST_F (generic_link, weak_and_strong_definitions)
{
  oxel *a = object ("a.o", "W first\nG second\n");
  oxel *b = object ("b.o", "G first\nW second\n");
  ASSERT_TRUE (enter (a));
  ASSERT_TRUE (enter (b));
  EXPECT_TRUE (events_.empty ());
  EXPECT_EQ (entry ("first")->kind, LINK_SYM_DEFINED);
  EXPECT_EQ (entry ("second")->kind, LINK_SYM_DEFINED);
}

TEST_F (generic_link, commons_are_sized_aligned_and_grow)
{
  oxel *a = object ("a.o", "C c1 1\nC c2 2\nC c3 3\nC c8 8\nC c100 100\nC grow 16\nC over 4\n");
  oxel *b = object ("b.o", "C grow 24\nC grow 8\nG over\n");
  ASSERT_TRUE (enter (a));
  struct
  {
    // The alignment is the smallest power of two that is not below the size, held to at most 16
    // bytes: size 3 rounds up to 4, power 2, while size 100 would need 128, power 7, and stops at
    // 4.
    const char *name;
    uint32_t power;
  } cases[] = {{"c1", 0}, {"c2", 1}, {"c3", 2}, {"c8", 3}, {"c100", 4}};
  for (const auto &c : cases)
    {
      oxel_link_hash_entry *h = entry (c.name);
      ASSERT_NE (h, nullptr);
      EXPECT_EQ (h->kind, LINK_SYM_COMMON) << c.name;
      EXPECT_EQ (h->u.common.info->align_log2, c.power) << c.name;
      EXPECT_STREQ (h->u.common.info->section->name, "COMMON");
      EXPECT_EQ (h->u.common.info->section->owner, a);
    }
  ASSERT_TRUE (enter (b));
  // Every later common is reported, whether it grows the symbol (24 over 16) or not (8 under 24),
  // and so is a definition that takes a common's place. The events keep the order of the lines in
  // b.o.
  EXPECT_EQ (events_, strings ({"common clash grow b.o kind 5 size 24", "common clash grow b.o kind 5 size 8",
                                "common clash over b.o kind 3 size 0"}));
  oxel_link_hash_entry *grow = entry ("grow");
  // The largest size wins, not the last one: 16 grows to 24 and the following 8 changes nothing.
  EXPECT_EQ (grow->u.common.size, 24u);
  EXPECT_EQ (grow->u.common.info->align_log2, 4u);
  // The larger symbol's file allocates it.
  EXPECT_EQ (grow->u.common.info->section->owner, b);
  EXPECT_EQ (entry ("over")->kind, LINK_SYM_DEFINED);

  // Allocation: 6 bytes aligned to 4 in a section of 5 bytes go at 8.
  oxel_link_hash_entry *h = nullptr;
  // For a symbol in the common section the value argument is its size, here 6. H comes back as the
  // new entry, which the allocation below needs.
  ASSERT_TRUE (_oxel_generic_link_add_one_symbol (&info_, a, "six", SYMBOL_GLOBAL, &oxel_com_section, 6, nullptr,
                                                  false, false, &h));
  asection *common = h->u.common.info->section;
  // Size and alignment are set by hand so that the result can be worked out: 5 rounded up to a
  // multiple of 4 is 8, and 8 + 6 leaves the section at 14. Starting the section's power at 0
  // shows that allocation raises it to the symbol's 2.
  common->size = 5;
  common->align_log2 = 0;
  h->u.common.info->align_log2 = 2;
  ASSERT_TRUE (_oxel_link_allocate_common_symbol (output_, &info_, h));
  EXPECT_EQ (h->kind, LINK_SYM_DEFINED);
  EXPECT_EQ (h->u.defined.value, 8u);
  EXPECT_EQ (common->size, 14u);
  EXPECT_EQ (common->align_log2, 2u);
  // Once space is given out, the section is no longer a common one, and it has no bytes in the
  // file either.
  EXPECT_EQ (common->flags & (IS_COMMON | CONTENTS), 0u);
}

TEST_F (generic_link, warnings_are_given_once_at_the_reference)
{
  oxel *a = object ("a.o", "");
  // Stored before any reference, given at the first one only.
  ASSERT_TRUE (add (a, "old", SYMBOL_WARNING, &oxel_abs_section, 0, "old is deprecated"));
  EXPECT_TRUE (events_.empty ());
  // The first reference uses up the stored text, so the second one is silent; the single event for
  // "old" below depends on that.
  ASSERT_TRUE (add (a, "old", 0, &oxel_und_section, 0));
  ASSERT_TRUE (add (a, "old", 0, &oxel_und_section, 0));
  // Met after a reference, given at once.
  ASSERT_TRUE (add (a, "used", 0, &oxel_und_section, 0));
  ASSERT_TRUE (add (a, "used", SYMBOL_WARNING, &oxel_abs_section, 0, "used is unsafe"));
  EXPECT_EQ (events_, strings ({"warning \"old is deprecated\" for old in a.o",
                                "warning \"used is unsafe\" for used in a.o"}));
  // The warning entry stands in front of the symbol.
  EXPECT_EQ (entry ("old")->kind, LINK_SYM_WARNING);
  // The same name looked up with following on passes through the warning to the real symbol, which
  // the references left undefined.
  EXPECT_EQ (oxel_link_hash_lookup (info_.link_table, "old", false, false, true)->kind, LINK_SYM_UNDEFINED);
}

TEST_F (generic_link, indirect_symbols_and_their_loops)
{
  oxel *a = object ("a.o", "");
  // The target need not exist yet: entering the alias creates "real" as an undefined symbol, so
  // there is an entry for the alias to point at.
  ASSERT_TRUE (add (a, "alias", SYMBOL_INDIRECT, &oxel_ind_section, 0, "real"));
  oxel_link_hash_entry *real = entry ("real");
  ASSERT_NE (real, nullptr);
  EXPECT_EQ (real->kind, LINK_SYM_UNDEFINED);
  EXPECT_EQ (entry ("alias")->u.indirect.target, real);

  // Must stand before the first refused symbol, as the counts below are of all messages since this
  // point: one after the first loop, three after the other two.
  captured_messages messages;
  ASSERT_TRUE (add (a, "b", SYMBOL_INDIRECT, &oxel_ind_section, 0, "c"));
  // The line before made b lead to c and created c as undefined; sending c back to b would close
  // the ring, so it is refused with an error and a message.
  EXPECT_FALSE (add (a, "c", SYMBOL_INDIRECT, &oxel_ind_section, 0, "b"));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("a.o: indirect symbol `c' to `b' is a loop"), std::string::npos)
    << messages.lines ()[0];

  // Longer loops and a name made indirect to itself are refused too; they
  // used to send every later walk of the chain round for ever.
  ASSERT_TRUE (add (a, "p", SYMBOL_INDIRECT, &oxel_ind_section, 0, "q"));
  // As the target of p, q is already there as an undefined symbol, and here it turns into an
  // indirect one. The chain p, q, r is still open; only r leading to p closes it, so the check has
  // to follow the whole chain and not just one step.
  ASSERT_TRUE (add (a, "q", SYMBOL_INDIRECT, &oxel_ind_section, 0, "r"));
  EXPECT_FALSE (add (a, "r", SYMBOL_INDIRECT, &oxel_ind_section, 0, "p"));
  EXPECT_FALSE (add (a, "s", SYMBOL_INDIRECT, &oxel_ind_section, 0, "s"));
  ASSERT_EQ (messages.lines ().size (), 3u);
  EXPECT_NE (messages.lines ()[1].find ("indirect symbol `r' to `p' is a loop"), std::string::npos);
  EXPECT_NE (messages.lines ()[2].find ("indirect symbol `s' to `s' is a loop"), std::string::npos);
}

TEST_F (generic_link, constructors_are_found_by_name)
{
  oxel *a = object ("a.o", "");
  ASSERT_TRUE (add (a, "_GLOBAL__I_main", SYMBOL_GLOBAL, &oxel_abs_section, 0, nullptr, true));
  ASSERT_TRUE (add (a, "_GLOBAL__D_main", SYMBOL_GLOBAL, &oxel_abs_section, 0, nullptr, true));
  ASSERT_TRUE (add (a, "_GLOBAL__I.main", SYMBOL_GLOBAL, &oxel_abs_section, 0, nullptr, true));
  ASSERT_TRUE (add (a, "_GLOBAL__I_other", SYMBOL_GLOBAL, &oxel_abs_section, 0, nullptr, false));
  // The constructor flag sends a symbol to the set_element hook instead of ctor_entry, whatever
  // its name. The relocation code is compared as a number, so renumbering those codes changes the
  // expected text.
  ASSERT_TRUE (add (a, "__CTOR_LIST__", SYMBOL_CONSTRUCTOR, &oxel_abs_section, 0));
  EXPECT_EQ (events_, strings ({"constructor _GLOBAL__I_main", "destructor _GLOBAL__D_main",
                                "set element __CTOR_LIST__ code 610"}));
}

TEST_F (generic_link, traced_names_are_reported)
{
  // Only names in this table are reported: "other" is entered from the same file without an event.
  info_.traced_names = name_table ({"watched"});
  oxel *a = object ("a.o", "G watched\nG other\n");
  ASSERT_TRUE (enter (a));
  EXPECT_EQ (events_, strings ({"traced watched in a.o"}));
}

// The archive of these tests: every member defines one symbol and may need
// another; the index lists the members' symbols in INDEX order.
std::string
archive_of (const std::vector<std::pair<std::string, std::string>> &members,
            const std::vector<std::pair<std::string, size_t>> &index)
{
  // An empty INDEX builds an archive with no index at all, not one with an empty index; the test
  // of a missing index relies on this.
  ar_builder ar;
  ar.index = index.empty () ? ar_index::none : ar_index::sysv;
  for (const auto &[name, lines] : members)
    ar.members.push_back ({name, "TOBJ\n" + lines});
  ar.symbols = index;
  return ar.build ();
}

TEST_F (generic_link, archive_members_are_pulled_in_order_until_nothing_is_added)
{
  struct scan_case
  {
    const char *title;
    std::vector<std::pair<std::string, std::string>> members;
    // Pairs a symbol with the position of its member in members. The order of the pairs is the
    // order in which a pass looks at the symbols, and so decides how many passes are needed.
    std::vector<std::pair<std::string, size_t>> index;
    std::string main;
    // For the reverse order, the first pass skips "three" and "two", which nobody has asked for
    // yet, and pulls m1.o for "one". That makes "two" undefined for the second pass, and m2.o
    // makes "three" undefined for the third. Nothing refers to "unused", so m4.o stays out.
    strings pulls;
  } cases[] = {
    // Each member needs the one before it in the index: one pass each.
    {"reverse order",
     {{"m1.o", "G one\nU two\n"}, {"m2.o", "G two\nU three\n"}, {"m3.o", "G three\n"}, {"m4.o", "G unused\n"}},
     {{"three", 2}, {"two", 1}, {"one", 0}, {"unused", 3}},
     "U one\n",
     {"pull m1.o for one", "pull m2.o for two", "pull m3.o for three"}},
    // A member that a member pulled earlier in the same pass needs.
    {"forward order",
     {{"m1.o", "G one\nU two\n"}, {"m2.o", "G two\n"}},
     {{"one", 0}, {"two", 1}},
     "U one\n",
     {"pull m1.o for one", "pull m2.o for two"}},
    // A weak reference pulls nothing; a defined name needs nothing.
    {"weak and defined",
     {{"m1.o", "G maybe\n"}, {"m2.o", "G here\n"}},
     {{"maybe", 0}, {"here", 1}},
     "G here\n",
     {}},
    // A common in a member only makes the reference common.
    {"common member",
     {{"m1.o", "C buffer 32\n"}},
     {{"buffer", 0}},
     "U buffer\n",
     {}},
  };
  for (const scan_case &c : cases)
    {
      SCOPED_TRACE (c.title);
      events_.clear ();
      // Each case needs an empty link table, so the fixture is taken down and set up again by
      // hand. The lists are cleared only after TearDown has walked them, and before the next one
      // could meet the closed files again.
      TearDown ();
      inputs_.clear ();
      tables_.clear ();
      SetUp ();
      oxel *main = object ("main.o", c.main);
      ASSERT_TRUE (enter (main));
      if (std::string (c.title) == "weak and defined")
        {
          // Entered before the archive is opened, so the scan already finds "maybe" as a weak
          // undefined symbol.
          ASSERT_TRUE (add (main, "maybe", SYMBOL_WEAK, &oxel_und_section, 0));
        }
      oxel *archive = open_file ("lib.a", archive_of (c.members, c.index), OXEL_KIND_ARCHIVE);
      ASSERT_NE (archive, nullptr);
      EXPECT_TRUE (enter (archive));
      EXPECT_EQ (events_, c.pulls);
      if (std::string (c.title) == "common member")
        {
          // The member is not pulled, only its common's size is taken over. The space therefore
          // belongs to main.o, which made the reference, and the power for 32 bytes is held to 4
          // where the size alone would give 5.
          oxel_link_hash_entry *buffer = entry ("buffer");
          EXPECT_EQ (buffer->kind, LINK_SYM_COMMON);
          EXPECT_EQ (buffer->u.common.size, 32u);
          EXPECT_EQ (buffer->u.common.info->align_log2, 4u);
          EXPECT_EQ (buffer->u.common.info->section->owner, main);
        }
      if (std::string (c.title) == "weak and defined")
        {
          EXPECT_EQ (entry ("maybe")->kind, LINK_SYM_WEAK_UNDEFINED);
        }
    }
}

TEST_F (generic_link, an_archive_needs_an_index)
{
  // Only the archive magic and no members: there is nothing to look up, so the absent index is no
  // error. The next archive has a member and is refused.
  oxel *empty = open_file ("empty.a", "!<arch>\n", OXEL_KIND_ARCHIVE);
  ASSERT_NE (empty, nullptr);
  EXPECT_TRUE (enter (empty));

  oxel *archive = open_file ("lib.a", archive_of ({{"m1.o", "G one\n"}}, {}), OXEL_KIND_ARCHIVE);
  ASSERT_NE (archive, nullptr);
  EXPECT_FALSE (enter (archive));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "archive has no index; run tabbit to add one");
  EXPECT_TRUE (events_.empty ());
}

TEST_F (generic_link, wrapped_names)
{
  // Only "foo" is wrapped. A plain "foo" becomes "__wrap_foo" and "__real_foo" becomes "foo",
  // while "__real_bar" keeps its name because "bar" is not in the table.
  info_.wrapped_names = name_table ({"foo"});
  oxel_link_hash_entry *wrap = oxel_link_hash_lookup_with_wrapping (output_, &info_, "foo", true, false, false);
  ASSERT_NE (wrap, nullptr);
  EXPECT_STREQ (wrap->root.string, "__wrap_foo");
  EXPECT_TRUE (wrap->wrapper_symbol);
  oxel_link_hash_entry *real = oxel_link_hash_lookup_with_wrapping (output_, &info_, "__real_foo", true, false, false);
  ASSERT_NE (real, nullptr);
  EXPECT_STREQ (real->root.string, "foo");
  EXPECT_TRUE (real->ref_real);
  oxel_link_hash_entry *bar = oxel_link_hash_lookup_with_wrapping (output_, &info_, "__real_bar", true, false, false);
  EXPECT_STREQ (bar->root.string, "__real_bar");

  // Unwrapping reads the name and writes nothing into it.
  EXPECT_EQ (oxel_link_hash_unwrap (&info_, output_, wrap), real);
  EXPECT_STREQ (wrap->root.string, "__wrap_foo");
  // The name has the wrapper's prefix, but "bar" is not a wrapped name, so unwrapping hands back
  // the same entry.
  oxel_link_hash_entry *other = oxel_link_hash_lookup (info_.link_table, "__wrap_bar", true, true, false);
  EXPECT_EQ (oxel_link_hash_unwrap (&info_, output_, other), other);

  // The prefix character stays in front, both ways; "_foo" was never
  // entered.
  info_.wrap_prefix_char = '_';
  // The prefix character is set aside, the rest "foo" is found among the wrapped names, and the
  // result is put together as "_", "__wrap_" and "foo", hence three underscores. Unwrapping looks
  // for "_foo" without creating it and so gives null.
  oxel_link_hash_entry *prefixed = oxel_link_hash_lookup_with_wrapping (output_, &info_, "_foo", true, false, false);
  EXPECT_STREQ (prefixed->root.string, "___wrap_foo");
  EXPECT_EQ (oxel_link_hash_unwrap (&info_, output_, prefixed), nullptr);
  EXPECT_STREQ (prefixed->root.string, "___wrap_foo");
}

TEST_F (generic_link, walks_and_the_undefined_list)
{
  oxel *a = object ("a.o", "U one\nU two\nU three\n");
  ASSERT_TRUE (enter (a));
  int visited = 0;
  oxel_link_hash_walk (
    info_.link_table,
    [] (oxel_link_hash_entry *, void *data) {
      // Returning false ends the walk at the first of the three entries. The table must not stay
      // frozen after such an early end.
      ++*static_cast<int *> (data);
      return false;
    },
    &visited);
  EXPECT_EQ (visited, 1);
  EXPECT_FALSE (info_.link_table->table.frozen);

  // A tail that became weak undefined leaves the tail at the one before.
  entry ("three")->kind = LINK_SYM_WEAK_UNDEFINED;
  // A defined entry may stay on the list; the weak undefined one is what the pruning drops. The
  // list one, two, three becomes one, two, and the tail has to move back as well, or later
  // additions would be chained behind an entry that is no longer on it.
  entry ("one")->kind = LINK_SYM_DEFINED;
  oxel_link_prune_undefined_list (info_.link_table);
  EXPECT_EQ (info_.link_table->undefined_head, entry ("one"));
  EXPECT_EQ (info_.link_table->undefined_tail, entry ("two"));
  EXPECT_EQ (entry ("two")->undefined_next, nullptr);
  EXPECT_EQ (entry ("three")->undefined_next, nullptr);

  // The start and stop symbols the generic formats define.
  asection *section = oxel_obtain_section (a, ".data");
  // Defines a symbol only when something has referred to it: "two" is turned into a definition,
  // "absent" gives null.
  EXPECT_EQ (_oxel_generic_make_start_stop (&info_, "two", section), entry ("two"));
  EXPECT_EQ (entry ("two")->kind, LINK_SYM_DEFINED);
  EXPECT_EQ (_oxel_generic_make_start_stop (&info_, "absent", section), nullptr);
}

// The walk in pieces, its pieces put one after the other, meets the
// entries of the plain walk in its order (a warning standing for its
// target), on one thread and on several; the batched lookup finds what the
// plain one finds, also for names it lacks, a null name and a name of
// another string.
TEST_F (generic_link, piece_walks_and_batched_lookups_agree_with_the_plain_ones)
{
  oxel_link_symbol_table *table = info_.link_table;
  std::vector<std::string> names;
  // 7919 is prime and does not divide 120000, so the products run through every number from 0 to
  // 119999 once, in scrambled order. The largest, 119999 * 7919 = 950272081, still fits a 32-bit
  // int.
  for (int i = 0; i < 120000; i++)
    names.push_back ("sym" + std::to_string (i * 7919 % 120000));
  for (const std::string &name : names)
    ASSERT_NE (oxel_link_hash_lookup (table, name.c_str (), true, true, false), nullptr);
  oxel_link_hash_entry *warned = oxel_link_hash_lookup (table, "sym5", false, false, false);
  auto *warning = reinterpret_cast<oxel_link_hash_entry *> (
    table->table.newfunc (nullptr, &table->table, warned->root.string));
  ASSERT_NE (warning, nullptr);
  // The copy brings over the name, the hash and the chain link, so it must come before the kind
  // and the target are set, which it would otherwise overwrite.
  memcpy (warning, warned, sizeof (oxel_link_hash_entry));
  warning->kind = LINK_SYM_WARNING;
  warning->u.indirect.target = warned;
  oxel_hash_replace (&table->table, &warned->root, &warning->root);

  std::vector<oxel_link_hash_entry *> plain;
  oxel_link_hash_walk (
    table,
    [] (oxel_link_hash_entry *h, void *data) {
      static_cast<std::vector<oxel_link_hash_entry *> *> (data)->push_back (h);
      return true;
    },
    &plain);
  // The warning took its symbol's place and did not add to it, so the walk meets as many entries
  // as there are names.
  ASSERT_EQ (plain.size (), names.size ());
  for (size_t threads : {1, 3})
    {
      xparallel_set_thread_limit (threads);
      size_t pieces = oxel_link_hash_walk_piece_count (table);
      EXPECT_EQ (pieces, threads);
      // One vector for each piece, written only by that piece's callbacks, so they need no lock.
      // Joining the vectors by piece number must then give the plain walk's order.
      std::vector<std::vector<oxel_link_hash_entry *>> found (pieces);
      oxel_link_hash_walk_in_pieces (
        table,
        [] (size_t piece, oxel_link_hash_entry *h, void *data) {
          (*static_cast<std::vector<std::vector<oxel_link_hash_entry *>> *> (data))[piece].push_back (h);
        },
        &found);
      std::vector<oxel_link_hash_entry *> joined;
      for (const auto &piece : found)
        joined.insert (joined.end (), piece.begin (), piece.end ());
      EXPECT_TRUE (joined == plain) << threads << " threads";
      EXPECT_FALSE (table->table.frozen);
      // In parts: more of them than threads where there are threads, in
      // walk order all the same.
      size_t parts = oxel_link_hash_walk_part_count (table);
      // Compares two truths: there is a single part exactly when there is a single thread.
      EXPECT_EQ (parts == 1, threads == 1) << parts << " parts";
      std::vector<std::vector<oxel_link_hash_entry *>> in_parts (parts);
      oxel_link_hash_walk_in_parts (
        table,
        [] (size_t part, oxel_link_hash_entry *h, void *data) {
          (*static_cast<std::vector<std::vector<oxel_link_hash_entry *>> *> (data)).at (part).push_back (h);
        },
        &in_parts);
      joined.clear ();
      for (const auto &part : in_parts)
        joined.insert (joined.end (), part.begin (), part.end ());
      EXPECT_TRUE (joined == plain) << threads << " threads, in parts";
      EXPECT_FALSE (table->table.frozen);
    }
  // Does not leave the loop's limit of 3 in force for the tests that run after this one.
  xparallel_set_thread_limit (0);

  // The same text as an entered name but at another address, so the lookup must compare characters
  // and not pointers.
  std::string other = "sym77";
  std::vector<const char *> asked = {"sym5", "missing", nullptr, other.c_str (), "sym0"};
  for (const oxel_link_hash_entry *h : plain)
    asked.push_back (h->root.string);
  std::vector<oxel_link_hash_entry *> batch (asked.size ());
  oxel_link_hash_lookup_many (table, asked.data (), asked.size (), batch.data ());
  for (size_t i = 0; i < asked.size (); i++)
    EXPECT_EQ (batch[i], oxel_link_hash_lookup (table, asked[i], false, false, false)) << i;
  // Like the plain lookup without following, the batch gives the warning entry itself and not its
  // target.
  EXPECT_EQ (batch[0], warning);
  EXPECT_EQ (batch[1], nullptr);
  EXPECT_EQ (batch[2], nullptr);
  EXPECT_NE (batch[3], nullptr);
  // With no table the results are still written: batch[0] held the warning until now, so a null
  // there shows that it was overwritten.
  oxel_link_hash_lookup_many (nullptr, asked.data (), 2, batch.data ());
  EXPECT_EQ (batch[0], nullptr);
}

// The walks over the buckets of listed entries (a few of them, sorted;
// many, repeated, marked in a map and, on threads, prepared in pieces and
// finished in order) take the entries of those buckets in the order of the
// full walk, on one thread and on several; a finish or an ordered callback
// that says stop ends the walk there.
struct listed_walk
{
  // One list for each slot, filled by the prepare callback and emptied into taken by the finish
  // callback.
  std::vector<std::vector<oxel_link_hash_entry *>> slots;
  std::vector<oxel_link_hash_entry *> taken;
  size_t finishes = 0;
  // The callbacks go on while taken is shorter than this, so the default never stops a walk.
  size_t stop_after = SIZE_MAX;
};

TEST_F (generic_link, walks_over_listed_buckets_keep_the_order_of_the_full_walk)
{
  oxel_link_symbol_table *table = info_.link_table;
  for (int i = 0; i < 120000; i++)
    ASSERT_NE (oxel_link_hash_lookup (table, ("sym" + std::to_string (i * 7919 % 120000)).c_str (), true, true, false),
               nullptr);
  std::vector<oxel_link_hash_entry *> plain;
  oxel_link_hash_walk (
    table,
    [] (oxel_link_hash_entry *h, void *data) {
      static_cast<std::vector<oxel_link_hash_entry *> *> (data)->push_back (h);
      return true;
    },
    &plain);
  // The entry that brings taken up to stop_after is kept, and the walk is told to stop right after
  // it.
  auto collect = [] (oxel_link_hash_entry *h, void *data) {
    static_cast<listed_walk *> (data)->taken.push_back (h);
    return static_cast<listed_walk *> (data)->taken.size () < static_cast<listed_walk *> (data)->stop_after;
  };
  // A step of 2400 lists 50 of the 120000 entries, 67 with the repeats; a step of 5 lists 24000,
  // or 32000 with repeats. The two sizes reach the short and the long way of walking.
  for (size_t every : {2400, 5})
    {
      std::vector<oxel_link_hash_entry *> listed;
      std::vector<bool> marked (table->table.size, false);
      // Counting down lists the entries against the walk's order, and every third one is listed
      // twice, so a walk that just followed the list would fail.
      for (size_t i = plain.size (); i-- > 0;)
        if (i % every == 0)
          {
            listed.push_back (plain[i]);
            if (i % (every * 3) == 0)
              listed.push_back (plain[i]);
            marked[_oxel_hash_bucket (&table->table, plain[i]->root.hash)] = true;
          }
      // Takes whole buckets: an entry that was not listed belongs here too when it shares a bucket
      // with one that was.
      std::vector<oxel_link_hash_entry *> expected;
      for (oxel_link_hash_entry *h : plain)
        if (marked[_oxel_hash_bucket (&table->table, h->root.hash)])
          expected.push_back (h);
      for (size_t threads : {1, 3})
        {
          xparallel_set_thread_limit (threads);
          listed_walk plain_walk;
          _oxel_link_hash_walk_buckets_of (table, listed.data (), listed.size (), collect, &plain_walk);
          EXPECT_TRUE (plain_walk.taken == expected) << every << ", " << threads << " threads";
          // Zero slots means the work is not prepared ahead. That is expected for the short list
          // on any number of threads, and for the long list on one; then the ordered callback
          // collect takes the entries.
          size_t slots = _oxel_link_hash_walk_buckets_of_ahead_slots (listed.size ());
          EXPECT_EQ (slots != 0, every == 5 && threads == 3) << every << ", " << threads << " threads";
          for (size_t stop : {SIZE_MAX, expected.size () / 2})
            {
              listed_walk ahead;
              ahead.slots.resize (std::max<size_t> (slots, 1));
              ahead.stop_after = stop;
              bool finished = _oxel_link_hash_walk_buckets_of_ahead (
                table, listed.data (), listed.size (), collect, &ahead, nullptr,
                [] (size_t slot, oxel_link_hash_entry *h, void *data) {
                  static_cast<listed_walk *> (data)->slots.at (slot).push_back (h);
                },
                [] (size_t slot, void *data) {
                  // The order of taken comes from the finishes, not from the threads that filled
                  // the slots. Clearing the list lets the slot be filled again for a later piece
                  // without handing on old entries.
                  auto *walk = static_cast<listed_walk *> (data);
                  walk->taken.insert (walk->taken.end (), walk->slots[slot].begin (), walk->slots[slot].end ());
                  walk->slots[slot].clear ();
                  return walk->taken.size () < walk->stop_after;
                },
                &ahead);
              EXPECT_FALSE (table->table.frozen);
              if (stop == SIZE_MAX)
                {
                  EXPECT_TRUE (finished);
                  EXPECT_TRUE (ahead.taken == expected) << every << ", " << threads << " threads";
                }
              else
                {
                  // Stopped at the piece (or the entry) that went past STOP.
                  EXPECT_FALSE (finished);
                  ASSERT_GE (ahead.taken.size (), stop);
                  // A finish appends its whole piece before it looks at the limit, so the walk may
                  // run past STOP, but by fewer than 2048 * 4 = 8192 entries. What was taken must
                  // still be the beginning of the expected order.
                  EXPECT_LT (ahead.taken.size (), stop + 2048 * 4);
                  EXPECT_TRUE (std::equal (ahead.taken.begin (), ahead.taken.end (), expected.begin ()));
                }
            }
        }
    }
  xparallel_set_thread_limit (0);
}

TEST_F (generic_link, the_table_goes_with_the_output)
{
  EXPECT_EQ (output_->link_table, info_.link_table);
  // Frees the table through the output, which leaves the pointer in info_ dangling; it is nulled
  // below before anything can use it.
  _oxel_link_hash_table_release (output_);
  EXPECT_FALSE (output_->link_output);
  EXPECT_EQ (output_->link_table, nullptr);
  info_.link_table = nullptr;
  // Without a table even a lookup that asks for creation gives null.
  EXPECT_EQ (oxel_link_hash_lookup (nullptr, "x", true, false, false), nullptr);
}

// A version script of one node: the global pattern "*" and the local literal
// "foo".
oxel_version_expr *
match_patterns (oxel_version_expr_head *head, oxel_version_expr *previous, const char *name)
{
  // PREVIOUS is the last match, or null for the first call, so a caller can step through all
  // matches of a name in list order. For "foo" both the star and the literal match, each in its
  // own list.
  for (oxel_version_expr *e = previous != nullptr ? previous->next : head->list; e != nullptr; e = e->next)
    if (strcmp (e->pattern, "*") == 0 || strcmp (e->pattern, name) == 0)
      return e;
  return nullptr;
}

TEST (version_script, a_local_literal_wins_over_the_star_global)
{
  oxel_version_expr star {nullptr, "*", 0, 0, 0};
  oxel_version_expr foo {nullptr, "foo", 1, 0, 0};
  oxel_version_tree node {};
  node.globals.list = &star;
  node.locals.list = &foo;
  node.match = match_patterns;
  bool hidden = false;
  EXPECT_EQ (oxel_version_node_for_symbol (&node, "foo", &hidden), &node);
  EXPECT_TRUE (hidden);
  EXPECT_TRUE (oxel_version_hides_symbol (&node, "foo"));
  // Starts at the opposite of the expected answer, which shows that the search writes the flag
  // also when the symbol is not hidden.
  hidden = true;
  EXPECT_EQ (oxel_version_node_for_symbol (&node, "bar", &hidden), &node);
  EXPECT_FALSE (hidden);
  // The pattern began with all its flags zero, so the search itself marked the star as used by a
  // symbol.
  EXPECT_TRUE (star.script);
  EXPECT_FALSE (oxel_version_hides_symbol (nullptr, "bar"));
}

TEST (link_slots, a_verilog_output_cannot_link)
{
  scratch_dir dir;
  oxel *output = oxel_open_for_writing (dir.file ("out.v").c_str (), "verilog");
  ASSERT_NE (output, nullptr);
  // The slot of this target refuses at once: no table is made, and the error is left for the
  // caller to read.
  EXPECT_EQ (output->vector->new_link_table (output), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  oxel_close_without_writing (output);
}
}
