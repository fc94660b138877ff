// Recognition over test vectors whose recognisers follow a script in the
// file: "match NAME" accepts the file as NAME, "say NAME TEXT" reports TEXT
// while NAME tries the file, "fail NAME" makes NAME fail with "file
// truncated", "archive NAME" and "indexed NAME" accept it as an archive
// without or with an index, "once NAME" accepts it only the first time,
// and "section NAME SECTION" adds a section when NAME accepts the file.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/generic-vector.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// Runs format probing against vectors that share one recogniser, test_recognise, which takes its
// verdict from the input file itself. The fixture puts the test list and default vector into the
// library's globals, open writes a script and opens it, and each test then probes and checks the
// file's fields. Two counters per vector name show what happened on the way: recogniser runs in
// this map, cleanup runs in the next. SetUp empties both once per test, so counts add up over
// several files opened in one test.
std::map<std::string, int> tries;
std::map<std::string, int> cleanups;

void
test_cleanup (oxel *file)
{
  // The name comes from format_data, stored by test_recognise, so the count goes to the candidate
  // that built the state, whatever vector the file has by now.
  cleanups[static_cast<const char *> (file->format_data)]++;
}

oxel_cleanup
test_recognise (oxel *file)
{
  // One function serves every test vector, so it learns which one it is from file->vector; the
  // probe must set that before the call.
  const std::string me = file->vector->name;
  // Counted before anything can fail, so rejected and failed runs show up too. A name not yet in
  // the map starts at 0, which makes the first attempt 1.
  int attempt = ++tries[me];
  char buffer[4096];
  // Reads from the current position, so each candidate sees the whole script only if the file is
  // back at its start. A script must fit in 4096 bytes.
  file_ptr n = oxel_file_read (buffer, sizeof buffer, file);
  if (n < 0)
    return nullptr;
  std::istringstream script (std::string (buffer, n));
  std::string line;
  // A later deciding line for the same name overwrites an earlier one. The kind being probed is in
  // file->format: "match" and "once" accept unless it is an archive, "archive" and "indexed" only
  // if it is. On a second attempt "once" matches no branch and accept stays as it was.
  bool accept = false, indexed = false;
  std::vector<std::string> sections;
  while (std::getline (script, line))
    {
      std::istringstream words (line);
      std::string verb, name, rest;
      words >> verb >> name;
      // Takes the remainder of the line after skipping blanks, so a text with spaces stays whole.
      // With nothing after the name, rest stays empty.
      std::getline (words >> std::ws, rest);
      if (name != me)
        continue;
      if (verb == "say")
        _oxel_report_error ("%pB: %s", file, rest.c_str ());
      else if (verb == "fail")
        {
          // Returns at once, so later lines for this name are not read. This error ends the whole
          // search, while the mismatch error below lets it go on to the next vector.
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return nullptr;
        }
      else if (verb == "match" || (verb == "once" && attempt == 1))
        accept = file->format != OXEL_KIND_ARCHIVE;
      else if (verb == "archive" || verb == "indexed")
        {
          accept = file->format == OXEL_KIND_ARCHIVE;
          indexed = verb == "indexed";
        }
      else if (verb == "section")
        sections.push_back (rest);
    }
  if (!accept)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  // The file is changed from here on only, after acceptance, so a rejecting run leaves no sections
  // or format data behind.
  file->has_index = indexed;
  // The strings built here are locals, so what the file points to is copied into its arena. The
  // extra byte holds the terminator: "beta" takes 5.
  char *data = static_cast<char *> (oxel_arena_alloc (file, me.size () + 1));
  strcpy (data, me.c_str ());
  file->format_data = data;
  // Each accepting run adds a section named after its vector, such as ".beta", which lets a test
  // see whose state the file ended up with.
  std::string own = "." + me;
  char *own_name = static_cast<char *> (oxel_arena_alloc (file, own.size () + 1));
  strcpy (own_name, own.c_str ());
  oxel_add_section (file, own_name);
  for (const std::string &s : sections)
    {
      char *copy = static_cast<char *> (oxel_arena_alloc (file, s.size () + 1));
      strcpy (copy, s.c_str ());
      asection *sec = oxel_add_section_with_flags (file, copy, CONTENTS);
      // Size 8 at file position 0 makes the section's contents the first 8 bytes of the script
      // itself, so a test can choose them by how the script begins.
      sec->size = 8;
      sec->filepos = 0;
    }
  return test_cleanup;
}

// Starts from the generic vector and replaces the recognisers for objects and archives; the core
// slot keeps what the generic vector has. A lower rank is a better match.
constexpr oxel_format_vector
test_vector (const char *name, uint8_t rank)
{
  oxel_format_vector v = oxel_generic_vector (
    {name, OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, ~0u, ~0u, 0, '/', 15, rank, true}, nullptr,
    oxel_archive_slots::not_built);
  v.recognise[OXEL_KIND_OBJECT] = test_recognise;
  v.recognise[OXEL_KIND_ARCHIVE] = test_recognise;
  return v;
}

// The ranks set up the cases below: alpha and beta tie at 1, gamma at 2 loses to both, and delta
// at 0 beats them all.
constexpr oxel_format_vector alpha = test_vector ("alpha", 1);
constexpr oxel_format_vector beta = test_vector ("beta", 1);
constexpr oxel_format_vector gamma_ = test_vector ("gamma", 2);
constexpr oxel_format_vector delta = test_vector ("delta", 0);
// Being the default does not by itself get this vector tried: the first test finds just alpha,
// beta and delta in the counts.
constexpr oxel_format_vector outside = test_vector ("outside", 0);
// Vectors are tried in this order, so delta, the best-ranked, comes after the others and can
// displace a match already found. The null pointer ends the list.
const oxel_format_vector *const test_list[] = {&alpha, &beta, &gamma_, &delta, nullptr};

// Recognition in these tests runs over the test list, with "outside" (in no
// list) as the default vector unless a test says otherwise.
class oxel_format : public testing::Test
{
protected:
  void SetUp () override
  {
    // Both pointers are globals of the library, so they are put back in TearDown;
    // real_list_and_assign_format depends on finding the real list there.
    saved_list_ = _oxel_probe_vectors;
    saved_default_ = oxel_default_vector_ptr;
    _oxel_probe_vectors = test_list;
    oxel_default_vector_ptr = &outside;
    tries.clear ();
    cleanups.clear ();
  }
  void TearDown () override
  {
    // A test that closes file_ itself must clear it or call open again straight away, or it would
    // be closed twice here.
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
    _oxel_probe_vectors = saved_list_;
    oxel_default_vector_ptr = saved_default_;
  }

  // Rewrites the same "input" file each time and overwrites file_, even with null on failure, so
  // an earlier file must be closed first. A null target leaves the choice to the default vector.
  oxel *open (const std::string &script, const char *target = nullptr)
  {
    write_file (dir_.file ("input"), script);
    file_ = oxel_open_for_reading (dir_.file ("input").c_str (), target);
    return file_;
  }

  // Lists the names in the order of the file's section chain; file_ must not be null.
  std::vector<std::string> section_names () const
  {
    std::vector<std::string> names;
    for (asection *s = file_->sections; s != nullptr; s = s->next)
      names.push_back (s->name);
    return names;
  }

  scratch_dir dir_;
  oxel *file_ = nullptr;
  const oxel_format_vector *const *saved_list_;
  const oxel_format_vector *saved_default_;
};

using strings = std::vector<std::string>;
}

TEST_F (oxel_format, single_match_keeps_only_its_state)
{
  ASSERT_NE (open ("match beta\n"), nullptr);
  unsigned id_before = _oxel_section_id;
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->vector, &beta);
  EXPECT_EQ (file_->format, OXEL_KIND_OBJECT);
  EXPECT_STREQ (static_cast<const char *> (file_->format_data), "beta");
  EXPECT_EQ (section_names (), strings {".beta"});
  // delta is tried after beta has matched, so this also checks that setting beta's state aside and
  // putting it back uses up no further section id.
  EXPECT_EQ (_oxel_section_id, id_before + 1);
  // gamma ranks below beta and could not change the result: not tried.
  EXPECT_EQ (tries, (std::map<std::string, int> {{"alpha", 1}, {"beta", 1}, {"delta", 1}}));
  // The kept match was neither discarded nor run a second time.
  EXPECT_TRUE (cleanups.empty ());
  EXPECT_EQ (file_->lto_kind, OXEL_LTO_PLAIN_OBJECT);
  // Once recognised, asking again only compares kinds.
  EXPECT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_CORE));
  EXPECT_EQ (tries["beta"], 1);
}

TEST_F (oxel_format, lower_rank_wins)
{
  ASSERT_NE (open ("match gamma\nmatch alpha\n"), nullptr);
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->vector, &alpha);
  EXPECT_EQ (section_names (), strings {".alpha"});
  // Uses count because tries["gamma"] would itself insert an entry. With alpha matched at rank 1,
  // gamma at rank 2 cannot win and is skipped.
  EXPECT_EQ (tries.count ("gamma"), 0u);
  EXPECT_TRUE (cleanups.empty ());
}

TEST_F (oxel_format, later_winner_is_recognised_again)
{
  ASSERT_NE (open ("match gamma\nmatch delta\n"), nullptr);
  const char **list;
  ASSERT_TRUE (oxel_probe_format_candidates (file_, OXEL_KIND_OBJECT, &list));
  // On success the list is set to null, so there is nothing to free.
  EXPECT_EQ (list, nullptr);
  EXPECT_EQ (file_->vector, &delta);
  // gamma matches first and is kept, then delta matches with a better rank. delta's first state is
  // discarded and its recogniser run afresh on the file, hence two tries and one cleanup for each
  // of the two.
  EXPECT_EQ (tries["delta"], 2);
  EXPECT_EQ (section_names (), strings {".delta"});
  EXPECT_STREQ (static_cast<const char *> (file_->format_data), "delta");
  EXPECT_EQ (cleanups, (std::map<std::string, int> {{"gamma", 1}, {"delta", 1}}));
}

TEST_F (oxel_format, equal_ranks_are_ambiguous)
{
  ASSERT_NE (open ("match beta\nmatch alpha\nsection alpha .extra\n"), nullptr);
  unsigned id_before = _oxel_section_id;
  const char **list;
  EXPECT_FALSE (oxel_probe_format_candidates (file_, OXEL_KIND_OBJECT, &list));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_AMBIGUOUS);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file format is ambiguous");
  ASSERT_NE (list, nullptr);
  // Names follow the order of the vector list, not of the script, which mentions beta first.
  EXPECT_STREQ (list[0], "alpha");
  EXPECT_STREQ (list[1], "beta");
  EXPECT_EQ (list[2], nullptr);
  // The caller frees the array with one call; the names in it are not freed.
  free (list);
  // An ambiguous result leaves the file as it was before the probe: default vector, no kind, no
  // sections, and the section id counter wound back over the sections both matches had added.
  EXPECT_EQ (file_->vector, &outside);
  EXPECT_EQ (file_->format, OXEL_KIND_UNKNOWN);
  EXPECT_EQ (file_->sections, nullptr);
  EXPECT_EQ (file_->section_count, 0u);
  EXPECT_EQ (file_->format_data, nullptr);
  EXPECT_EQ (_oxel_section_id, id_before);
  EXPECT_EQ (cleanups, (std::map<std::string, int> {{"alpha", 1}, {"beta", 1}}));
  // The file can be probed again.
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_AMBIGUOUS);
}

TEST_F (oxel_format, best_rank_decides_only_with_a_list)
{
  ASSERT_NE (open ("match alpha\nmatch beta\nmatch gamma\n"), nullptr);
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_AMBIGUOUS);
  // With two best-ranked matches the lower-ranked gamma is tried after all:
  // its match is what lets a list choose the first best-ranked one.
  EXPECT_EQ (tries["gamma"], 1);
  const char **list;
  ASSERT_TRUE (oxel_probe_format_candidates (file_, OXEL_KIND_OBJECT, &list));
  EXPECT_EQ (file_->vector, &alpha);
  EXPECT_EQ (section_names (), strings {".alpha"});
  // One run from each of the two probes; the counts are not cleared in between.
  EXPECT_EQ (tries["gamma"], 2);
  // Without gamma's match the two are ambiguous even with a list.
  oxel_close_without_writing (file_);
  ASSERT_NE (open ("match alpha\nmatch beta\n"), nullptr);
  EXPECT_FALSE (oxel_probe_format_candidates (file_, OXEL_KIND_OBJECT, &list));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_AMBIGUOUS);
  ASSERT_NE (list, nullptr);
  free (list);
}

TEST_F (oxel_format, default_vector_ends_the_search)
{
  oxel_default_vector_ptr = &beta;
  ASSERT_NE (open ("match alpha\nmatch beta\nmatch delta\n"), nullptr);
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  // beta as default wins as soon as it matches, although alpha ties with it at rank 1 and delta
  // would have beaten it.
  EXPECT_EQ (file_->vector, &beta);
  EXPECT_EQ (tries.count ("gamma"), 0u);
  EXPECT_EQ (tries.count ("delta"), 0u);
  EXPECT_EQ (section_names (), strings {".beta"});
  // The first match's state was discarded through its own cleanup.
  EXPECT_EQ (cleanups, (std::map<std::string, int> {{"alpha", 1}}));
}

TEST_F (oxel_format, named_target_is_tried_alone_first)
{
  ASSERT_NE (open ("match alpha\nmatch gamma\n", "elf32-big"), nullptr);
  // The named vector is no test vector, so the others are tried after it.
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->vector, &alpha);
}

TEST_F (oxel_format, archives_without_index_are_weak_matches)
{
  ASSERT_NE (open ("archive gamma\n"), nullptr);
  // A lone archive without an index is still accepted.
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (file_->vector, &gamma_);
  EXPECT_EQ (file_->format, OXEL_KIND_ARCHIVE);
  oxel_close_without_writing (file_);
  file_ = nullptr;

  ASSERT_NE (open ("archive gamma\nindexed delta\n"), nullptr);
  // An archive with an index beats one without.
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (file_->vector, &delta);
  oxel_close_without_writing (file_);
  file_ = nullptr;

  ASSERT_NE (open ("archive gamma\narchive alpha\n"), nullptr);
  // Among archives without an index rank does not decide: alpha at 1 and gamma at 2 are still
  // ambiguous.
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_AMBIGUOUS);
}

TEST_F (oxel_format, kept_first_match_keeps_its_index_flag)
{
  // Later candidates reset the file; putting the first match back must
  // restore its archive index flag too.
  ASSERT_NE (open ("indexed alpha\n"), nullptr);
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_ARCHIVE));
  EXPECT_EQ (file_->vector, &alpha);
  EXPECT_TRUE (file_->has_index);
}

TEST_F (oxel_format, binary_target_archives_are_not_probed_further)
{
  ASSERT_NE (open ("archive alpha\n", "binary"), nullptr);
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_ARCHIVE));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file format not recognized");
  // alpha would accept this archive, so the empty map shows that the search stops at the named
  // vector instead of going on to the list, as it does for "elf32-big".
  EXPECT_TRUE (tries.empty ());
  EXPECT_STREQ (file_->vector->name, "binary");
}

TEST_F (oxel_format, nothing_matches)
{
  ASSERT_NE (open ("nothing here\n"), nullptr);
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file format not recognized");
}

TEST_F (oxel_format, read_errors_end_the_search)
{
  ASSERT_NE (open ("fail beta\nmatch gamma\n"), nullptr);
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file truncated");
  // gamma would have matched, but beta comes before it in the list and its error stopped the
  // search.
  EXPECT_EQ (tries.count ("gamma"), 0u);
}

TEST_F (oxel_format, failed_second_run_fails_recognition)
{
  // gamma is kept first, so delta's win needs a second run, and that is the run "once" refuses.
  ASSERT_NE (open ("match gamma\nonce delta\n"), nullptr);
  captured_messages messages;
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->format, OXEL_KIND_UNKNOWN);
  EXPECT_EQ (file_->vector, &outside);
  EXPECT_EQ (file_->sections, nullptr);
  EXPECT_EQ (tries["delta"], 2);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("assertion fail"), std::string::npos);
}

TEST_F (oxel_format, only_the_winners_messages_are_shown)
{
  ASSERT_NE (open ("say beta one\nsay beta two\nsay beta three\nsay beta four\nsay beta five\nsay beta six\n"
                   "say alpha kept\nmatch alpha\n"),
             nullptr);
  captured_messages messages;
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  // beta's messages are dropped because it did not match. "%pB" prints the file's name, hence the
  // prefix.
  EXPECT_EQ (messages.lines (), strings {dir_.file ("input") + ": kept"});
}

TEST_F (oxel_format, messages_after_failure)
{
  // When nothing matches, a message that the reporting candidates agree on is shown once. gamma
  // says nothing here and does not prevent that.
  ASSERT_NE (open ("say alpha same\nsay beta same\nsay delta same\n"), nullptr);
  {
    // The inner scope ends this capture before the second one below begins.
    captured_messages messages;
    EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
    EXPECT_EQ (messages.lines (), strings {dir_.file ("input") + ": same"});
  }
  oxel_close_without_writing (file_);
  ASSERT_NE (open ("say alpha this\nsay beta that\n"), nullptr);
  captured_messages messages;
  EXPECT_FALSE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  // The two candidates disagree, so neither message is shown.
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST_F (oxel_format, held_messages_are_capped_per_candidate)
{
  std::string script;
  for (int i = 1; i <= 6; i++)
    script += "say alpha m" + std::to_string (i) + "\n";
  ASSERT_NE (open (script + "match alpha\n"), nullptr);
  captured_messages messages;
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  // Even the winner keeps just its first five messages; m6 is lost.
  ASSERT_EQ (messages.lines ().size (), 5u);
  EXPECT_EQ (messages.lines ()[4], dir_.file ("input") + ": m5");
}

TEST_F (oxel_format, object_only_and_compiler_sections)
{
  ASSERT_NE (open ("match alpha\nsection alpha .gnu_object_only\n"), nullptr);
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->lto_kind, OXEL_LTO_MIXED);
  ASSERT_NE (file_->object_only_section, nullptr);
  EXPECT_STREQ (file_->object_only_section->name, ".gnu_object_only");
  oxel_close_without_writing (file_);

  // The slim flag is byte 4 of the section, read from the file's start here.
  ASSERT_NE (open (std::string ("matc\x01 alpha\n") + "match alpha\nsection alpha .gnu.lto_.lto.1\n"), nullptr);
  ASSERT_TRUE (oxel_probe_format (file_, OXEL_KIND_OBJECT));
  EXPECT_EQ (file_->lto_kind, OXEL_LTO_SLIM);
}

// Does without the fixture, so it runs over the library's own vector list and default.
TEST (oxel_format_plain, real_list_and_assign_format)
{
  scratch_dir dir;
  write_file (dir.file ("f"), std::string (100, 'z'));
  oxel *file = oxel_open_for_reading (dir.file ("f").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  const char **list;
  EXPECT_FALSE (oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &list));
  EXPECT_EQ (list, nullptr);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file format not recognized");
  // Probing is for files being read and assigning for files being written; either one used the
  // other way round gives a bad operation error.
  EXPECT_FALSE (oxel_assign_format (file, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  oxel_close_without_writing (file);

  file = oxel_open_for_writing (dir.file ("out").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  // The default vector prepares an object.
  EXPECT_TRUE (oxel_assign_format (file, OXEL_KIND_OBJECT));
  EXPECT_EQ (file->format, OXEL_KIND_OBJECT);
  // 7 is no format kind, and is refused even though the file already has a format.
  EXPECT_FALSE (oxel_assign_format (file, oxel_format_kind (7)));
  oxel_close_without_writing (file);

  EXPECT_STREQ (oxel_format_kind_name (OXEL_KIND_UNKNOWN), "unknown");
  EXPECT_STREQ (oxel_format_kind_name (OXEL_KIND_OBJECT), "object");
  EXPECT_STREQ (oxel_format_kind_name (OXEL_KIND_ARCHIVE), "archive");
  EXPECT_STREQ (oxel_format_kind_name (OXEL_KIND_CORE), "core");
  EXPECT_STREQ (oxel_format_kind_name (oxel_format_kind (4)), "invalid");
}

namespace
{
// Success is enough for the file to be given the object format; there is no state to set up.
bool
prepare_object (oxel *)
{
  return true;
}

bool
write_script (oxel *file)
{
  const char script[] = "match alpha\n";
  // Leaves out the terminating null, so 12 bytes are written. A short write counts as failure.
  return oxel_file_write (script, sizeof script - 1, file) == (file_ptr) sizeof script - 1;
}

constexpr oxel_format_vector
writable_vector ()
{
  // Must be named "alpha": that is the name write_script puts in the script, so the same vector
  // that writes the output also recognises it.
  oxel_format_vector v = test_vector ("alpha", 1);
  v.prepare[OXEL_KIND_OBJECT] = prepare_object;
  v.write[OXEL_KIND_OBJECT] = write_script;
  return v;
}

constexpr oxel_format_vector writable_alpha = writable_vector ();
const oxel_format_vector *const writable_list[] = {&beta, &writable_alpha, nullptr};
}

TEST_F (oxel_format, memory_output_read_back_as_an_object)
{
  _oxel_probe_vectors = writable_list;
  oxel *templ = _oxel_make_file_record ();
  templ->vector = &writable_alpha;
  oxel *file = oxel_create_detached ("memory.o", templ);
  // The template serves to pass on its vector and can be closed before the new file is used.
  oxel_close_without_writing (templ);
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (file->format, OXEL_KIND_OBJECT);
  EXPECT_EQ (file->direction, OXEL_DIRECTION_NONE);
  // Rereading before memory output has begun is refused, so the order is create, begin, reread.
  EXPECT_FALSE (oxel_reread_memory_output (file));
  ASSERT_TRUE (oxel_begin_memory_output (file));
  ASSERT_TRUE (oxel_reread_memory_output (file));
  EXPECT_EQ (file->direction, OXEL_DIRECTION_READ);
  EXPECT_EQ (file->format, OXEL_KIND_OBJECT);
  EXPECT_EQ (file->vector, &writable_alpha);
  ASSERT_NE (file->sections, nullptr);
  // The section comes from test_recognise, which shows that the bytes from write_script were
  // really probed and not just the old format kept.
  EXPECT_STREQ (file->sections->name, ".alpha");
  EXPECT_TRUE (oxel_close_without_writing (file));
}

namespace
{
bool
write_raw_text (oxel *file)
{
  const char text[] = "-lm -lz";
  // Here the terminating null is written as well, 8 bytes in all, which is the count the test
  // below reads back.
  return oxel_file_write (text, sizeof text, file) == (file_ptr) sizeof text;
}

constexpr oxel_format_vector
raw_writer_vector ()
{
  // This vector is in no probe list, and the text it writes holds no script line for any vector,
  // so probing the output finds no match.
  oxel_format_vector v = test_vector ("raw", 1);
  v.prepare[OXEL_KIND_OBJECT] = prepare_object;
  v.write[OXEL_KIND_OBJECT] = write_raw_text;
  return v;
}

constexpr oxel_format_vector raw_writer = raw_writer_vector ();
}

// The archiver's dependency record: made from a template whose vector
// cannot make objects, written as raw bytes that no vector recognises, and
// still read back whole.
TEST_F (oxel_format, memory_output_no_vector_recognises)
{
  oxel *templ = _oxel_make_file_record ();
  templ->vector = &beta;
  oxel *file = oxel_create_detached ("__.LIBDEP", templ);
  oxel_close_without_writing (templ);
  ASSERT_NE (file, nullptr);
  // beta cannot prepare an object, yet the file is still created, just without a format.
  EXPECT_EQ (file->format, OXEL_KIND_UNKNOWN);
  // The vector has to be replaced before the format is assigned, because assigning uses its
  // prepare function.
  file->vector = &raw_writer;
  ASSERT_TRUE (oxel_assign_format (file, OXEL_KIND_OBJECT));
  ASSERT_TRUE (oxel_begin_memory_output (file));
  // Succeeds although no vector matches: the file becomes readable, its format goes back to
  // unknown and its vector stays.
  ASSERT_TRUE (oxel_reread_memory_output (file));
  EXPECT_EQ (file->direction, OXEL_DIRECTION_READ);
  EXPECT_EQ (file->format, OXEL_KIND_UNKNOWN);
  EXPECT_EQ (file->vector, &raw_writer);
  char back[16] = {};
  // The position after the reread is not relied on. The read then asks for 16 bytes and gets the 8
  // that were written.
  ASSERT_EQ (oxel_file_seek (file, 0, SEEK_SET), 0);
  EXPECT_EQ (oxel_file_read (back, sizeof back, file), 8);
  EXPECT_STREQ (back, "-lm -lz");
  EXPECT_TRUE (oxel_close_without_writing (file));
}
