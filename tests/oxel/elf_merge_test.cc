// Mergeable string and constant sections of llvm-mc objects
// (tests/oxel/fixtures/elfmerge/make-fixtures.sh): which sections merge,
// the merged image, and the translation of input offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "elf-link-driver.h"
#include "elflink/merge.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
constexpr const char *freebsd = "elf64-powerpc-freebsd";

// A link whose mergeable input sections all go to one output section.
struct merge_link
{
  elf_link_driver driver{freebsd};
  asection *out = nullptr;

  explicit merge_link (std::initializer_list<const char *> names)
  {
    oxel *output = driver.info ().output_file;
    out = oxel_add_section_with_flags (output, ".rodata", ALLOC | LOAD | READONLY | CONTENTS);
    for (const char *name : names)
      {
        oxel *file = driver.open (fixture_path (std::string ("elfmerge/") + name));
        if (file == nullptr)
          continue;
        for (asection *s = file->sections; s != nullptr; s = s->next)
          if ((s->flags & MERGE) != 0)
            s->output_section = out;
      }
  }

  asection *section (size_t input, const char *name)
  {
    oxel *file = driver.input (input);
    return file != nullptr ? oxel_lookup_section (file, name) : nullptr;
  }

  bool merge () { return oxel_elf_merge_sections (driver.info ().output_file, &driver.info ()); }

  // Where OFFSET of SECTION lands: the section holding it and the offset there.
  std::pair<asection *, oxel_vma> translate (asection *s, oxel_vma offset)
  {
    oxel_vma to = _oxel_merge_translate_offset (driver.info ().output_file, &s,
                                                static_cast<elf_merge_member *> (s->info), offset);
    return {s, to};
  }

  // The merged image of REPRESENTATIVE written into the output section's buffer.
  std::string image (asection *representative)
  {
    out->size = representative->size;
    out->filepos = -1;
    out->contents = static_cast<oxel_byte *> (calloc (out->size + 1, 1));
    representative->offset_in_output = 0;
    std::string bytes;
    if (_oxel_write_merged_section (driver.info ().output_file, representative,
                                    static_cast<elf_merge_member *> (representative->info)))
      bytes.assign (reinterpret_cast<char *> (out->contents), out->size);
    free (out->contents);
    out->contents = nullptr;
    return bytes;
  }
};

TEST (ElfMerge, StringsShareOneCopyAndTails)
{
  merge_link link{"str_a.o", "str_b.o"};
  ASSERT_TRUE (link.driver.ready ());
  ASSERT_TRUE (link.merge ());
  asection *a = link.section (0, ".rodata.str1.1");
  asection *b = link.section (1, ".rodata.str1.1");
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (a->info_kind, SEC_INFO_MERGE);
  EXPECT_EQ (b->info_kind, SEC_INFO_MERGE);
  // "bc" lives inside "abc"; the unterminated "zz" got its NUL.
  EXPECT_EQ (link.image (a), std::string ("abc\0x\0zz\0", 9));
  EXPECT_EQ (a->size, 9u);
  EXPECT_EQ (a->prior_size, 6u);
  EXPECT_EQ (b->prior_size, 9u);
  EXPECT_NE (b->flags & EXCLUDE, 0u);
  EXPECT_EQ (a->flags & EXCLUDE, 0u);

  struct
  {
    size_t input;
    oxel_vma offset, expected;
  } const cases[] = {
    {0, 0, 0}, {0, 1, 1}, {0, 4, 4}, {0, 5, 5},   // "abc", inside it, "x", its NUL
    {1, 0, 1}, {1, 2, 3},                          // "bc" at "abc" + 1, its NUL
    {1, 3, 0}, {1, 5, 2},                          // "abc" again, its "c"
    {1, 7, 6}, {1, 8, 7},                          // "zz"
  };
  for (const auto &c : cases)
    {
      asection *s = c.input == 0 ? a : b;
      auto [to_section, to] = link.translate (s, c.offset);
      EXPECT_EQ (to_section, a) << c.input << "+" << c.offset;
      EXPECT_EQ (to, c.expected) << c.input << "+" << c.offset;
    }
}

TEST (ElfMerge, ConstantsSharedByTwoObjectsAppearOnce)
{
  merge_link link{"cst_a.o", "cst_b.o"};
  ASSERT_TRUE (link.merge ());
  asection *a = link.section (0, ".rodata.cst8");
  asection *b = link.section (1, ".rodata.cst8");
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (link.image (a), be (0x1122334455667788, 8) + be (0x0102030405060708, 8) + be (0x0a0b0c0d0e0f0001, 8));
  EXPECT_EQ (link.translate (b, 0), std::make_pair (a, (oxel_vma) 8));
  EXPECT_EQ (link.translate (b, 4), std::make_pair (a, (oxel_vma) 12));
  EXPECT_EQ (link.translate (b, 12), std::make_pair (a, (oxel_vma) 20));
}

TEST (ElfMerge, EntitySizeAndAlignmentRules)
{
  merge_link link{"rules.o"};
  ASSERT_TRUE (link.merge ());
  struct
  {
    const char *name;
    bool merged;
  } const cases[] = {
    {".c8a4", true},    // 8-byte constants, 4-byte alignment
    {".c8a16", false},  // constants smaller than their alignment
    {".s2a4", true},    // 2-byte characters, 4-byte alignment
    {".c12a8", false},  // 12 is not a multiple of 8
    {".s3a1", true},
    {".c4a1", true},
  };
  for (const auto &c : cases)
    {
      asection *s = link.section (0, c.name);
      ASSERT_NE (s, nullptr) << c.name;
      EXPECT_EQ (s->info != nullptr, c.merged) << c.name;
      EXPECT_EQ (s->info_kind == SEC_INFO_MERGE, c.merged) << c.name;
    }
}

TEST (ElfMerge, OffsetsAtAndPastTheEnd)
{
  merge_link link{"str_a.o", "str_b.o"};
  ASSERT_TRUE (link.merge ());
  asection *a = link.section (0, ".rodata.str1.1");
  asection *b = link.section (1, ".rodata.str1.1");
  captured_messages captured;
  // At the raw size: the merged size for the representative, 0 for the others.
  EXPECT_EQ (link.translate (a, 6), std::make_pair (a, (oxel_vma) 9));
  EXPECT_EQ (link.translate (b, 9), std::make_pair (b, (oxel_vma) 0));
  EXPECT_TRUE (captured.lines ().empty ());
  EXPECT_EQ (link.translate (b, 40), std::make_pair (b, (oxel_vma) 0));
  ASSERT_EQ (captured.lines ().size (), 1u);
  EXPECT_NE (captured.lines ()[0].find ("str_b.o: access beyond end of merged section (40)"), std::string::npos)
      << captured.lines ()[0];
}

// A group padded to its alignment, and an offset map long enough to need the
// fast lookup across several of its 32-byte steps.
TEST (ElfMerge, ManyStringsTranslateThroughTheFastLookup)
{
  elf_link_driver driver{freebsd};
  oxel *output = driver.info ().output_file;
  asection *out = oxel_add_section_with_flags (output, ".rodata", ALLOC | CONTENTS);
  oxel *file = driver.open (fixture_path ("elfmerge/str_a.o"));
  ASSERT_NE (file, nullptr);
  asection *s = oxel_lookup_section (file, ".rodata.str1.1");
  ASSERT_NE (s, nullptr);
  // Contents: "s0\0s1\0...s99\0" read in place of the object's.
  std::string text;
  std::vector<uint32_t> starts;
  for (int i = 0; i < 100; ++i)
    {
      starts.push_back ((uint32_t) text.size ());
      text += "s" + std::to_string (i % 50) + '\0';
    }
  s->contents = reinterpret_cast<oxel_byte *> (text.data ());
  s->flags |= IN_MEMORY;
  s->size = text.size ();
  s->output_section = out;
  elf_merge_state *groups = nullptr;
  ASSERT_TRUE (_oxel_add_merge_section (file, &groups, s, &s->info));
  s->info_kind = SEC_INFO_MERGE;
  ASSERT_TRUE (_oxel_merge_sections (output, &driver.info (), groups, nullptr));
  // The second fifty repeat the first: each maps to its first copy.
  for (int i = 0; i < 100; ++i)
    {
      asection *at = s;
      oxel_vma to = _oxel_merge_translate_offset (output, &at, static_cast<elf_merge_member *> (s->info),
                                                  starts[i] + 1);
      EXPECT_EQ (to, starts[i % 50] + 1) << i;
    }
  EXPECT_EQ (s->size, (oxel_vma) starts[50]);
  s->contents = nullptr;
  _oxel_merge_sections_free (groups);
  s->info = nullptr;
}
} // namespace

namespace
{
// Globals defined in a merged section move to the representative's image.
TEST (ElfMerge, DefinedSymbolsFollowTheirStrings)
{
  merge_link link{"str_a.o", "str_b.o"};
  oxel_link_info &info = link.driver.info ();
  for (oxel *file = info.first_input; file != nullptr; file = file->link_next)
    ASSERT_TRUE (oxel_link_enter_symbols (file, &info));
  ASSERT_TRUE (link.merge ());
  oxel_link_hash_walk (info.link_table, elf_link_adjust_merged_symbol, info.output_file);
  asection *a = link.section (0, ".rodata.str1.1");
  for (auto [name, value] : {std::pair<const char *, oxel_vma> {"tail", 1}, {"again", 0}})
    {
      elf_link_hash_entry *e = link.driver.entry (name);
      ASSERT_NE (e, nullptr) << name;
      EXPECT_EQ (e->base.u.defined.section, a) << name;
      EXPECT_EQ (e->base.u.defined.value, value) << name;
    }
}
} // namespace
