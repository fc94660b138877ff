// The model's builders, comparison and walk, built directly.
#include <gtest/gtest.h>

#include <string>

#include "print.h"
#include "stabs-driver.h"

namespace
{
// Builds debugging models by calling the debug_ builders directly, with no reader in between, and
// checks the records, the printed text and the messages on standard error. SetUp gives each test
// its own handle, opened on file_, and the tests call the builders on h in the order a reader
// would: a file name first, then types, functions, blocks and lines. Results are checked either in
// the records reached from h or in the text print_model returns. Since gtest makes a new fixture
// object for each test, units, types and walk ids do not carry over.
class model : public testing::Test
{
protected:
  void SetUp () override
  {
    // A fatal failure here keeps gtest from running the test body, so no test goes on with h still
    // null.
    ASSERT_NE (file_.get (), nullptr);
    h = debug_init (file_.get ());
  }

  // Each call makes a new record; one_pointer_record_per_target relies on two calls giving
  // different targets.
  debug_type *int_type () { return debug_make_int_type (h, 4, false); }

  // A null-terminated field array of NAMES, each an int of 32 bits at
  // successive positions.
  debug_field **fields (std::initializer_list<const char *> names)
  {
    // The extra slot holds the terminating null, so an empty list still gives a valid array.
    auto **array = static_cast<debug_field **> (debug_alloc (h, (names.size () + 1) * sizeof (debug_field *)));
    size_t i = 0;
    for (const char *name : names)
      {
        // Positions count in bits: { "a", "b" } gives a at 0 and b at 32, which together fill a
        // struct of 8 bytes.
        array[i] = debug_make_field (h, name, int_type (), 32 * i, 32, DEBUG_VISIBILITY_PUBLIC);
        i++;
      }
    array[i] = nullptr;
    return array;
  }

  model_file file_;
  debug_handle *h = nullptr;
};

// Follows the next links from the unit's first chunk; a unit without lines counts 0.
unsigned
chunk_count (const debug_unit *unit)
{
  unsigned n = 0;
  for (const debug_line_chunk *c = unit->linenos; c != nullptr; c = c->next)
    n++;
  return n;
}

TEST_F (model, line_chunks)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  for (unsigned i = 1; i <= 10; i++)
    ASSERT_TRUE (debug_record_line (h, i, 4 * i));
  EXPECT_EQ (chunk_count (h->units), 1u);
  // The eleventh line of one file opens a second chunk.
  ASSERT_TRUE (debug_record_line (h, 11, 44));
  EXPECT_EQ (chunk_count (h->units), 2u);
  EXPECT_EQ (h->units->linenos->next->line[0], 11u);
  // DEBUG_NONE marks the first unused slot of a chunk that is not full.
  EXPECT_EQ (h->units->linenos->next->line[1], DEBUG_NONE);
  // A file switch opens a new one although the current chunk has room, and
  // switching back does not reopen the old one.
  ASSERT_TRUE (debug_start_source (h, "b.h"));
  ASSERT_TRUE (debug_record_line (h, 1, 48));
  ASSERT_TRUE (debug_start_source (h, "a.c"));
  ASSERT_TRUE (debug_record_line (h, 12, 52));
  EXPECT_EQ (chunk_count (h->units), 4u);
  // The unit's first file was made current again, not added.
  EXPECT_EQ (h->units->files->next->next, nullptr);
}

TEST_F (model, one_pointer_record_per_target)
{
  debug_type *target = int_type ();
  debug_type *p = debug_make_pointer_type (h, target);
  // The second request for the same target returns the record made by the first.
  EXPECT_EQ (debug_make_pointer_type (h, target), p);
  EXPECT_NE (debug_make_pointer_type (h, int_type ()), p);
  // A null target gives null back, so a failed inner builder call carries through to the outer
  // one.
  EXPECT_EQ (debug_make_pointer_type (h, nullptr), nullptr);
}

TEST_F (model, tags)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  debug_type *tagged = debug_tag_type (h, "s", debug_make_struct_type (h, true, 4, fields ({ "a" })));
  ASSERT_NE (tagged, nullptr);
  // Repeating the tag a type already has is harmless; only a different name, as below, is refused.
  EXPECT_EQ (debug_tag_type (h, "s", tagged), tagged);
  testing::internal::CaptureStderr ();
  EXPECT_EQ (debug_tag_type (h, "t", tagged), nullptr);
  EXPECT_EQ (debug_make_undefined_type (h, "p", DEBUG_KIND_POINTER), nullptr);
  EXPECT_EQ (testing::internal::GetCapturedStderr (),
             "debug_tag_type: extra tag attempted\ndebug_make_undefined_type: unsupported kind\n");
  debug_type *forward = debug_make_undefined_type (h, "e", DEBUG_KIND_ENUM);
  ASSERT_NE (forward, nullptr);
  EXPECT_EQ (debug_get_type_kind (h, forward), DEBUG_KIND_ENUM);
  // DEBUG_KIND_ILLEGAL names no kind to look for, and the lookup still finds the enum tag.
  EXPECT_EQ (debug_find_tagged_type (h, "e", DEBUG_KIND_ILLEGAL), forward);
}

TEST_F (model, structural_comparison)
{
  debug_type *ab = debug_make_struct_type (h, true, 8, fields ({ "a", "b" }));
  // The two field arrays are separate allocations, so equality has to come from their contents.
  EXPECT_TRUE (debug_types_same (h, ab, debug_make_struct_type (h, true, 8, fields ({ "a", "b" }))));
  EXPECT_FALSE (debug_types_same (h, ab, debug_make_struct_type (h, true, 8, fields ({ "b", "a" }))));
  EXPECT_FALSE (debug_types_same (h, ab, debug_make_struct_type (h, false, 8, fields ({ "a", "b" }))));

  static const char *names2[] = { "x", "y", nullptr };
  static const char *names3[] = { "x", "y", "z", nullptr };
  // Shared by both enums: names2 uses the first two values and names3 the first three, the null
  // name ending each list. As names2 is a prefix of names3, the comparison must notice that one
  // list ends early.
  static const int64_t values[] = { 0, 1, 2, 0 };
  EXPECT_FALSE (debug_types_same (h, debug_make_enum_type (h, names2, values),
                                  debug_make_enum_type (h, names3, values)));
  EXPECT_TRUE (debug_types_same (h, debug_make_enum_type (h, names2, values),
                                 debug_make_enum_type (h, names2, values)));
}

TEST_F (model, real_type_and_cycles)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  debug_type *slot = nullptr;
  // The indirect type keeps the address of the slot, not its present value, which lets the cycle
  // be closed afterwards. The slot must therefore outlive every use of the type.
  debug_type *self = debug_make_indirect_type (h, &slot, nullptr);
  slot = self;
  EXPECT_EQ (debug_get_real_type (h, self), self);

  // A typedef whose target leads back to it.
  debug_type *back = nullptr;
  debug_type *named = debug_name_type (h, "loop", debug_make_indirect_type (h, &back, nullptr));
  back = named;
  testing::internal::CaptureStderr ();
  // Unlike the bare slot above, which resolves to itself, a loop through a name gives null and a
  // message.
  EXPECT_EQ (debug_get_real_type (h, named), nullptr);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "debug_get_real_type: circular debug information for loop\n");

  // Indirect types whose slots point at one another.
  debug_type *s1 = nullptr, *s2 = nullptr;
  debug_type *i1 = debug_make_indirect_type (h, &s1, nullptr);
  debug_type *i2 = debug_make_indirect_type (h, &s2, nullptr);
  s1 = i2;
  s2 = i1;
  // i1 leads to i2 and back to i1; name, size and comparison must each end with their empty answer
  // instead of following the slots forever.
  EXPECT_EQ (debug_get_type_name (h, i1), nullptr);
  EXPECT_EQ (debug_get_type_size (h, i1), 0u);
  EXPECT_FALSE (debug_types_same (h, i1, i2));
}

TEST_F (model, type_size_record)
{
  debug_type *t = debug_make_struct_type (h, true, 8, fields ({ "a" }));
  testing::internal::CaptureStderr ();
  EXPECT_TRUE (debug_record_type_size (h, t, 4));
  debug_type *unsized = debug_make_void_type (h);
  // A type with no size yet takes one silently, so the single warning comes from the struct's
  // change from 8 to 4.
  EXPECT_TRUE (debug_record_type_size (h, unsized, 4));
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "Warning: changing type size from 8 to 4\n");
  EXPECT_EQ (t->size, 4u);
  EXPECT_EQ (unsized->size, 4u);
}

TEST_F (model, builder_messages)
{
  testing::internal::CaptureStderr ();
  EXPECT_FALSE (debug_start_source (h, "a.c"));
  EXPECT_FALSE (debug_record_line (h, 1, 0));
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  // A null return type is refused without a message, which is why six failing calls leave five
  // lines. No function becomes current, so the next call fails too.
  EXPECT_FALSE (debug_record_function (h, "f", nullptr, true, 0));
  EXPECT_FALSE (debug_end_function (h, 0));
  ASSERT_TRUE (debug_record_function (h, "f", int_type (), true, 0x10));
  // The function's outermost block is closed by debug_end_function, not by debug_end_block.
  EXPECT_FALSE (debug_end_block (h, 0x20));
  ASSERT_TRUE (debug_start_block (h, 0x14));
  // The block opened at 0x14 is still open, so the function cannot end.
  EXPECT_FALSE (debug_end_function (h, 0x30));
  EXPECT_EQ (testing::internal::GetCapturedStderr (),
             "debug_start_source: no debug_set_filename call\n"
             "debug_record_line: no current unit\n"
             "debug_end_function: no current function\n"
             "debug_end_block: attempt to close top level block\n"
             "debug_end_function: some blocks were not closed\n");
}

// A struct whose member points at the struct through its tag is written
// once; the inner reference comes by name and id.
TEST_F (model, self_reference_by_tag)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  // The array is allocated before its fields exist, because the field needs the tagged type and
  // that needs the struct. The struct keeps this pointer, so both slots must be filled before the
  // model is printed.
  auto **members = static_cast<debug_field **> (debug_alloc (h, 2 * sizeof (debug_field *)));
  debug_type *s = debug_make_struct_type (h, true, 8, members);
  debug_type *tagged = debug_tag_type (h, "node", s);
  members[0] = debug_make_field (h, "next", debug_make_pointer_type (h, tagged), 0, 64, DEBUG_VISIBILITY_PUBLIC);
  members[1] = nullptr;
  bool ok;
  EXPECT_EQ (print_model (h, &ok), "a.c:\nstruct node { /* size 8 id 1 */\n"
                                   "  struct node /* id 1 */ *next; /* bitsize 64, bitpos 0 */\n};\n");
  EXPECT_TRUE (ok);
}

// Every walk gives ids above the previous walk's.
TEST_F (model, second_walk_ids)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  ASSERT_NE (debug_tag_type (h, "s", debug_make_struct_type (h, true, 4, fields ({ "a" }))), nullptr);
  const char *first = "a.c:\nstruct s { /* size 4 id 1 */\n  int32 a; /* bitsize 32, bitpos 0 */\n};\n";
  const char *second = "a.c:\nstruct s { /* size 4 id 2 */\n  int32 a; /* bitsize 32, bitpos 0 */\n};\n";
  // The order matters: the first walk gives id 1 and the second id 2 to the same unchanged struct.
  EXPECT_EQ (print_model (h), first);
  EXPECT_EQ (print_model (h), second);
}

// Locals of an inner block are written inside it; a block without locals
// gives no braces of its own, but its lines still come in address order.
TEST_F (model, blocks_and_lines)
{
  ASSERT_TRUE (debug_set_filename (h, "a.c"));
  ASSERT_TRUE (debug_record_function (h, "f", int_type (), false, 0x100));
  ASSERT_TRUE (debug_record_line (h, 1, 0x100));
  ASSERT_TRUE (debug_start_block (h, 0x104));
  ASSERT_TRUE (debug_record_variable (h, "i", int_type (), DEBUG_VAR_REGISTER, 3));
  ASSERT_TRUE (debug_record_variable (h, "k", int_type (), DEBUG_VAR_LOCAL_STATIC, 0x2000));
  // Though recorded inside the block, a DEBUG_VAR_STATIC variable is printed at file level after
  // the function, while the DEBUG_VAR_LOCAL_STATIC k stays in the block.
  ASSERT_TRUE (debug_record_variable (h, "g", int_type (), DEBUG_VAR_STATIC, 0x3000));
  ASSERT_TRUE (debug_start_block (h, 0x108));
  ASSERT_TRUE (debug_record_line (h, 2, 0x10c));
  ASSERT_TRUE (debug_end_block (h, 0x110));
  ASSERT_TRUE (debug_end_block (h, 0x114));
  // Address 0x118 lies past the outer block's end at 0x114, so this line is printed after that
  // closing brace.
  ASSERT_TRUE (debug_record_line (h, 3, 0x118));
  ASSERT_TRUE (debug_end_function (h, 0x120));
  EXPECT_EQ (print_model (h), "a.c:\n"
                              "static int32 f ()\n"
                              "{ /* 0x100 */\n"
                              "  /* file a.c line 1 addr 0x100 */\n"
                              "  { /* 0x104 */\n"
                              "    register int32 i /* 0x3 */;\n"
                              "    static int32 k /* 0x2000 */;\n"
                              "    /* file a.c line 2 addr 0x10c */\n"
                              "  } /* 0x114 */\n"
                              "  /* file a.c line 3 addr 0x118 */\n"
                              "} /* 0x120 */\n"
                              "static int32 g /* 0x3000 */;\n");
}
}
