// 64-bit PowerPC linker stubs: one table over stub kinds and options whose
// sized bytes must equal the written ones, PLT-stub padding, and links of
// llvm-mc objects (tests/oxel/fixtures/ppc64stub/make-fixtures.sh) through
// the stub passes: a PIE's PLT call compared with ld.lld's, a call without
// the r2 reload, a call 40 MiB away, an oversized section, the save and
// restore routines; and the walk over many stubs, written on the threads
// and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "elf-pass-driver.h"
#include "link-messages.h"
#include "parallel.h"
#include "ppc/elf64-link.h"
#include "test-files.h"

namespace
{
using elf = elf64_class;

// The one list that the report hooks, the overflow hook and the library's error handler append to,
// so messages from these sources stand in the order they were given. The stub_link constructor
// empties it, and nothing else does, so a message stays visible to later checks in the same test.
std::vector<std::string> &
messages ()
{
  static std::vector<std::string> list;
  return list;
}

std::string
file_name (const oxel *file)
{
  // A null file or a file without a name prints as an empty string. rfind cuts at the last match,
  // so a path ending in fixtures/ppc64stub/nonop/main.o prints as nonop/main.o whatever directory
  // the tests run from, and the expected texts below can be fixed strings.
  std::string name = file != nullptr && file->filename != nullptr ? file->filename : "";
  size_t slash = name.rfind ("fixtures/ppc64stub/");
  return slash == std::string::npos ? name : name.substr (slash + strlen ("fixtures/ppc64stub/"));
}

// A message as the linker prints it, without its newline.
std::string
render (const char *text, va_list args)
{
  std::string out = render_link_message (text, args, file_name);
  if (!out.empty () && out.back () == '\n')
    out.pop_back ();
  return out;
}

void
report (oxel_link_info *, const char *text, ...)
{
  va_list args;
  va_start (args, text);
  messages ().push_back (render (text, args));
  va_end (args);
}

void
library_error (const char *text, va_list args)
{
  messages ().push_back (render (text, args));
}

// Records a relocation overflow as a message. That makes relocate () expect a failing answer and
// makes the tests that want an empty list fail with the relocation and symbol named.
void
overflow (oxel_link_info *, oxel_link_hash_entry *, const char *name, const char *reloc_name, oxel_vma, oxel *,
          asection *, oxel_vma)
{
  messages ().push_back (std::string (reloc_name) + " overflow against " + name);
}

// Just the overflow hook and the three report hooks are filled in. A test whose link reaches one
// of the null hooks has to supply a function here first.
constexpr oxel_link_hooks hooks = {
  .archive_member_wanted = nullptr, .multiple_definition = nullptr, .common_clash = nullptr,
  .set_element = nullptr, .ctor_entry = nullptr, .symbol_warning = nullptr,
  .unresolved_reference = nullptr, .reloc_overflow = overflow, .risky_reloc = nullptr,
  .reloc_to_dropped_symbol = nullptr, .traced_symbol = nullptr, .report_error = report, .report_info = report,
  .report_map = report, .separate_segment_check = nullptr, .ctf_strtab_ready = nullptr,
  .ctf_symbol_added = nullptr, .ctf_dynsym_added = nullptr, .ctf_emit_late = nullptr,
};

// A 64-bit PowerPC link with a stub file and a layout of its own: every
// output section has a fixed address and lists its input sections in
// order; stub sections go right before their link section.
class stub_link
{
public:
  // Sets up the link in an order that matters: the shared pointer and message list first, since
  // callbacks use them, then the output's byte order, then the stub file that copies it. The
  // parameters are defaults which tests change through params () before the pass concerned, some
  // before set_up () and one between set_up () and size_stubs ().
  explicit stub_link (bool little = true, oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE)
    : driver_ ("elf64-powerpc", kind)
  {
    current () = this;
    messages ().clear ();
    previous_handler_ = oxel_replace_error_handler (library_error);
    oxel_link_info &info = driver_.info ();
    // The target elf64-powerpc is big-endian, so a little-endian link switches to its counterpart.
    // This has to precede the stub file's format setup below and any add (), because both take the
    // output's vector as it is then.
    if (little)
      info.output_file->vector = info.output_file->vector->other_endian;
    info.hooks = &hooks;
    info.dynamic_undefined_weak = -1;
    // The stub file is a second output-like file that holds the linker-made sections. Its name is
    // the output path with .stubs appended, so the two cannot collide. A failed open leaves stubs_
    // null, and the steps below skip it.
    stubs_ = oxel_open_for_writing ((driver_.output_path () + ".stubs").c_str (), "elf64-powerpc");
    if (stubs_ != nullptr)
      driver_.adopt (stubs_);
    if (stubs_ != nullptr && oxel_assign_format (stubs_, OXEL_KIND_OBJECT))
      stubs_->vector = info.output_file->vector;
    params_ = {};
    params_.stub_file = stubs_;
    params_.make_stub_section = make_stub_section;
    params_.relayout_sections = relayout;
    params_.stub_group_bytes = 1;
    params_.tls_fast_path = 0;
    params_.tls_fast_path_no_saves = -1;
    params_.plt_barrier = -1;
    params_.plt_align_log2 = 5;
    params_.plt_skip_toc_save = -1;
    params_.use_prefixed_stubs = -1;
    params_.label_stubs = 0;
    params_.provide_save_restore = 1;
  }

  // Puts the former error handler back and drops the shared pointer before the members are
  // destroyed, so nothing reaches a stub_link that is going away.
  ~stub_link ()
  {
    oxel_replace_error_handler (previous_handler_);
    current () = nullptr;
  }

  // A copy would restore the error handler twice, and the shared pointer and the parameter address
  // given to the library would still refer to the first object.
  stub_link (const stub_link &) = delete;
  stub_link &operator= (const stub_link &) = delete;

  oxel_link_info &info () { return driver_.info (); }
  ppc_link_hash_table *table () { return ppc64_link_table_of (&driver_.info ()); }
  oxel *output () { return driver_.info ().output_file; }
  oxel *stubs () { return stubs_; }
  ppc64_link_params &params () { return params_; }

  bool set_up () { return ppc64_elf_setup_stub_file (&info (), &params_); }

  // Opens a fixture relative to the ppc64stub directory with the output's vector, so the byte
  // order chosen in the constructor has to match the object's. On failure it records a test
  // failure and returns null; callers still have to check before using the file.
  oxel *add (const std::string &name)
  {
    oxel *file = driver_.add_as (fixture_path ("ppc64stub/" + name), output ()->vector);
    EXPECT_NE (file, nullptr) << name;
    return file;
  }

  // A fatal assertion in a helper returns from the helper alone: after a failed scan the calling
  // test goes on with its next statement.
  void scan (oxel *file) { ASSERT_TRUE (driver_.scan (file, elf_pass_driver::reloc_copy::kept)); }

  // The output section NAME at ADDRESS, made on first use.
  asection *out (const char *name, oxel_vma address = 0, flagword flags = ALLOC | LOAD | CONTENTS)
  {
    // An existing section is returned as it is, and the address and flags of a later call are
    // ignored. The far-call test relies on this: it places .text.far with address 0 into a .text
    // that stays at 0x10000000.
    for (auto &o : outs_)
      if (strcmp (o.section->name, name) == 0)
        return o.section;
    asection *s = oxel_add_section_with_flags (output (), name, flags);
    s->vma = s->lma = address;
    outs_.push_back ({s, {}, {}});
    return s;
  }

  // Puts SECTION into output section NAME, GAP bytes after what is there.
  void place (asection *section, const char *name, oxel_vma address = 0, oxel_size_type gap = 0)
  {
    // The output section takes its flags from the first section placed in it, cut down to the five
    // kept here, with ALLOC set in any case.
    asection *o = out (name, address, (section->flags & (ALLOC | LOAD | CONTENTS | CODE | READONLY)) | ALLOC);
    for (auto &entry : outs_)
      if (entry.section == o)
        {
          entry.inputs.push_back (section);
          entry.gaps.push_back (gap);
        }
    section->output_section = o;
    o->align_log2 = std::max (o->align_log2, section->align_log2);
    // The layout uses the sizes sections have at this moment. Code that changes a size after
    // placing the section has to call lay_out () again if the offsets behind it matter, as
    // pie_link::build does for .glink.
    lay_out ();
  }

  void lay_out ()
  {
    for (auto &o : outs_)
      {
        // Offsets restart at 0 in each output section, whose address is fixed, so growth in one
        // never moves another.
        oxel_size_type at = 0;
        for (size_t i = 0; i < o.inputs.size (); i++)
          {
            asection *s = o.inputs[i];
            // The cap at 20 keeps the shift within the type and limits alignment padding to less
            // than 1 MiB.
            oxel_size_type align = oxel_size_type (1) << std::min<uint32_t> (s->align_log2, 20);
            // The gap is added first and the sum is then rounded up. With at 20, no gap and
            // align_log2 5, 20 + 31 is 51, which the mask cuts to 32.
            at = (at + o.gaps[i] + align - 1) & ~(align - 1);
            s->offset_in_output = at;
            at += s->size;
          }
        o.section->size = at;
      }
  }

  // The passes after allocation, as the emulation runs them.
  bool size_stubs ()
  {
    // Section information comes first, as the later passes look sections up in it. The TOC groups
    // are then laid out and the TOC offset reset before the input sections are noted in layout
    // order. Any answer other than 1 counts as failure here, unlike the plain true or false of the
    // other passes.
    if (ppc64_elf_alloc_section_info (&info ()) != 1)
      return false;
    ppc64_elf_begin_toc_groups (&info ());
    ppc64_elf_lay_out_toc_groups (&info ());
    ppc64_elf_reset_toc_offset (&info ());
    for (auto &o : outs_)
      for (asection *s : o.inputs)
        if (!ppc64_elf_note_input_section (&info (), s))
          return false;
    if (!ppc64_elf_compute_stub_sizes (&info ()))
      return false;
    // Chosen again once sizing is over, because the stub sections have then reached their final
    // sizes and the layout has settled.
    ppc64_elf_choose_toc_base (&info (), output ());
    return true;
  }

  // SECTION of FILE relocated in memory.
  std::vector<uint8_t> relocate (oxel *file, asection *section)
  {
    // The relocator reads the locals itself here.
    elf_pass_driver::relocated done = driver_.relocate (file, section, elf_pass_driver::reloc_copy::kept, false);
    // The expected answer depends on the messages: 1 if none has been reported, 0 otherwise. A
    // message left by an earlier pass counts too, so tests check the list before they get here.
    EXPECT_EQ (done.answer, messages ().empty () ? 1 : 0) << (messages ().empty () ? "" : messages ().front ());
    return done.bytes;
  }

  // Reads through the output's vector, so instruction words compare equal to their usual
  // hexadecimal form in either byte order.
  uint32_t word (const uint8_t *p) { return (uint32_t) output ()->vector->data_get32 (p); }

  // Needs output_section to be set, which place () and make_stub_section () do, and gives the
  // address of the latest layout.
  static oxel_vma address_of (const asection *s) { return s->output_section->vma + s->offset_in_output; }

private:
  // One output section and what lies in it. inputs and gaps run in parallel: gaps[i] is the space
  // left before inputs[i], so an insertion has to touch both at the same index.
  struct output_entry
  {
    asection *section;
    std::vector<asection *> inputs;
    std::vector<oxel_size_type> gaps;
  };

  // The two callbacks below receive no pointer to their link, so they find it here. This allows
  // one live stub_link at a time; a second one would take over the callbacks of the first.
  static stub_link *&current ()
  {
    static stub_link *link = nullptr;
    return link;
  }

  // The library's callback for a new stub section. It creates the section in the stub file and
  // inserts it into the layout right before the link section. A link section that was never placed
  // leaves the new one with an output section but no place in the layout.
  static asection *make_stub_section (const char *name, asection *link_section)
  {
    stub_link *self = current ();
    asection *s = oxel_add_section_with_flags (self->stubs_, name, 0x20411B);
    if (s == nullptr)
      return nullptr;
    // The sign of plt_align_log2 selects a padding policy and its magnitude the boundary, hence
    // abs. The values 0, 5 and -5 all give 5 here, and 6 would give 6, so a stub aligned within
    // the section is also aligned in memory.
    s->align_log2 = std::max (5, std::abs (self->params_.plt_align_log2));
    s->output_section = link_section->output_section;
    for (auto &o : self->outs_)
      for (size_t i = 0; i < o.inputs.size (); i++)
        if (o.inputs[i] == link_section)
          {
            // The stub section gets gap 0 and the link section keeps its own gap, now counted from
            // the end of the stubs. Returning at once matters: the vectors have shifted, and going
            // on would meet the link section again at i + 1 and insert a second time.
            o.inputs.insert (o.inputs.begin () + i, s);
            o.gaps.insert (o.gaps.begin () + i, 0);
            return s;
          }
    return s;
  }

  // The library's callback for stub sections that changed size. The layout has to come first, as
  // the TOC base is chosen from the section addresses it produces.
  static void relayout ()
  {
    stub_link *self = current ();
    self->lay_out ();
    ppc64_elf_choose_toc_base (&self->info (), self->output ());
  }

  // Declared first and so destroyed last: stubs_ and the section pointers in outs_ refer to files
  // held through the driver.
  elf_pass_driver driver_;
  oxel *stubs_ = nullptr;
  // set_up () hands out the address of this member, not a copy, so it has to live as long as the
  // link does.
  ppc64_link_params params_ {};
  oxel_error_handler previous_handler_ = nullptr;
  std::vector<output_entry> outs_;
};

// ---------------------------------------------------------------------------
// Sizes equal bytes, for every kind of stub.

enum class where : uint8_t
{
  near,         // 2 KiB after the stub
  far,          // 40 MiB after it
  plt_near,     // a PLT slot within 32 KiB of the TOC pointer
  plt_far,      // one needing the high-adjusted half
  plt_ha_edge,  // one whose TOC word lies across a 64 KiB edge
  plt_32,       // 0x12345678 bytes from the stub
  plt_40,       // beyond 32 bits from the stub
};

// One row of the size table: the stub to make, the surroundings that decide its form, and the
// place, length and first instruction expected of it.
struct size_case
{
  const char *name;
  ppc_stub_kind kind;
  ppc_stub_variant variant;
  bool r2save;
  bool elfv1;
  where target;
  // Compared with the stub section's own TOC offset, which the test sets to 0x8000. A row with
  // 0x8000 therefore needs no change of r2, while 0x18008 is 0x10008 away, which takes both an
  // addis and an addi.
  uint64_t target_toc;          // the target section's TOC offset
  bool thread_safe;             // ELFv1 PLT calls ordered against lazy binding
  bool glink_far;
  int env;                      // ELFv1 PLT calls load r11 too
  int tls;                      // 0 no, 1 __tls_get_addr saving registers, 2 without saving
  // Log2 of the boundary for stubs that load their target. A positive value starts each one on the
  // boundary. A negative one moves a stub only if it would cross: at -5, 20 bytes from 48 would
  // end at 68, past 64, so the stub moves to 64, while from 40 they end at 60 and stay.
  int align;
  uint64_t start;               // the stub section's size before this stub
  uint64_t offset;              // where the stub goes
  // Counted from offset, so padding in front of the stub is left out.
  unsigned size;
  // Includes the displacement. 0x48000800 is a branch 0x800 forward; 0xe9828200 is ld
  // r12,-0x7e00(r2), where .branch_lt at toc_at + 0x200 lies that far below the TOC pointer.
  uint32_t first_word;          // 0: not checked
};

std::ostream &
operator<< (std::ostream &out, const size_case &c)
{
  return out << c.name;
}

// 1 MiB below toc_at, close enough for the stubs to reach it by PC-relative code. Both constants
// go into the first words of the table, so moving either means working those out again.
constexpr oxel_vma stubs_at = 0x10000000;
constexpr oxel_vma toc_at = 0x10100000;         // the TOC pointer is 0x8000 further

// Sizes are four bytes an instruction. Saving r2 and adjusting it by 0x10008 before a branch takes
// std, addis, addi and b, 16 bytes. The plain far branch is ld, mtctr and bctr, 12 bytes. Without
// a TOC the far target is computed by an eight-byte paddi plus mtctr and bctr, 16 bytes; 40 MiB is
// 0x2800000, whose upper part 0x280 shows in 0x06100280. Prefixed instructions start at a multiple
// of 8, so a stub at offset 4 begins with a nop.
const size_case size_cases[] = {
  {"long_branch near", PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, false, false, where::near, 0x8000, false, false, 0, 0, 5, 0, 0, 4, 0x48000800},
  {"long_branch r2save, TOC 0x10008 away", PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, true, false, where::near, 0x18008, false, false, 0, 0, 5, 0, 0, 16, 0xf8410018},
  {"long_branch far becomes plt_branch", PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, false, false, where::far, 0x8000, false, false, 0, 0, 5, 0, 0, 12, 0xe9828200},
  {"plt_branch r2save ELFv1", PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, true, true, where::far, 0x18008, false, false, 0, 0, 5, 0, 0, 24, 0xf8410028},
  {"long_branch notoc", PPC_STUB_LONG_BRANCH, PPC_STUB_NOTOC, false, false, where::near, 0x8000, false, false, 0, 0, 5, 0, 0, 12, 0x06100000},
  {"long_branch notoc at 4 mod 8", PPC_STUB_LONG_BRANCH, PPC_STUB_NOTOC, false, false, where::near, 0x8000, false, false, 0, 0, 5, 4, 4, 16, 0x60000000},
  {"long_branch p9notoc r2save", PPC_STUB_LONG_BRANCH, PPC_STUB_P9NOTOC, true, false, where::near, 0x8000, false, false, 0, 0, 5, 0, 0, 28, 0xf8410018},
  {"long_branch notoc far becomes plt_branch", PPC_STUB_LONG_BRANCH, PPC_STUB_NOTOC, false, false, where::far, 0x8000, false, false, 0, 0, 5, 0, 0, 16, 0x06100280},
  {"plt_call ELFv2", PPC_STUB_PLT_CALL, PPC_STUB_TOC, false, false, where::plt_near, 0x8000, false, false, 0, 0, 5, 0, 0, 12, 0xe9828118},
  {"plt_call ELFv2 r2save, high half", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_far, 0x8000, false, false, 0, 0, 5, 0, 0, 20, 0xf8410018},
  {"plt_call ELFv1 r2save", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, true, where::plt_near, 0x8000, false, false, 0, 0, 5, 0, 0, 20, 0xf8410028},
  {"plt_call ELFv1 r2save static chain, high half", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, true, where::plt_far, 0x8000, false, false, 1, 0, 5, 0, 0, 28, 0xf8410028},
  {"plt_call ELFv1 across a 64 KiB edge", PPC_STUB_PLT_CALL, PPC_STUB_TOC, false, true, where::plt_ha_edge, 0x8000, false, false, 0, 0, 5, 0, 0, 20, 0xe9827ff8},
  {"plt_call ELFv1 thread-safe, lazy entry in reach", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, true, where::plt_near, 0x8000, true, false, 0, 0, 5, 0, 0, 28, 0xf8410028},
  {"plt_call ELFv1 thread-safe, lazy entry out of reach", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, true, where::plt_near, 0x8000, true, true, 0, 0, 5, 0, 0, 28, 0xf8410028},
  {"plt_call notoc r2save at 4 mod 8", PPC_STUB_PLT_CALL, PPC_STUB_NOTOC, true, false, where::plt_near, 0x8000, false, false, 0, 0, 5, 0, 0, 24, 0xf8410018},
  {"plt_call p9notoc 32-bit offset", PPC_STUB_PLT_CALL, PPC_STUB_P9NOTOC, false, false, where::plt_32, 0x8000, false, false, 0, 0, 5, 0, 0, 32, 0x7d8802a6},
  {"plt_call p9notoc beyond 32 bits", PPC_STUB_PLT_CALL, PPC_STUB_P9NOTOC, false, false, where::plt_40, 0x8000, false, false, 0, 0, 5, 0, 0, 40, 0x7d8802a6},
  {"plt_call __tls_get_addr saving registers", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_near, 0x8000, false, false, 0, 1, 5, 0, 0, 140, 0xe8030000},
  {"plt_call __tls_get_addr without saves", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_near, 0x8000, false, false, 0, 2, 5, 0, 0, 68, 0xe8030000},
  {"plt_call __tls_get_addr ELFv1 saving registers", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, true, where::plt_near, 0x8000, false, false, 0, 1, 5, 0, 0, 144, 0xe8030000},
  {"plt_call aligned to 32", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_far, 0x8000, false, false, 0, 0, 5, 8, 32, 20, 0xf8410018},
  {"plt_call unaligned", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_far, 0x8000, false, false, 0, 0, 0, 8, 8, 20, 0xf8410018},
  {"plt_call crossing 32 moves", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_far, 0x8000, false, false, 0, 0, -5, 48, 64, 20, 0xf8410018},
  {"plt_call within 32 stays", PPC_STUB_PLT_CALL, PPC_STUB_TOC, true, false, where::plt_far, 0x8000, false, false, 0, 0, -5, 40, 40, 20, 0xf8410018},
  {"plt_branch aligned", PPC_STUB_LONG_BRANCH, PPC_STUB_TOC, false, false, where::far, 0x8000, false, false, 0, 0, 5, 8, 32, 12, 0xe9828200},
};

class Ppc64StubSizes : public ::testing::TestWithParam<size_case>
{
};

// Runs the sizing and the writing function on one hand-made stub, each from the same starting
// state, and compares where they end. The two compute a stub's length separately, and a difference
// would shift every stub behind it.
TEST_P (Ppc64StubSizes, WrittenBytesAreTheSizedOnes)
{
  const size_case &c = GetParam ();
  stub_link link (true, OXEL_OUTPUT_SHARED);
  ppc_link_hash_table *table = link.table ();
  ASSERT_NE (table, nullptr);
  link.params ().plt_align_log2 = c.align;
  link.params ().plt_load_env = c.env;
  link.params ().plt_barrier = c.thread_safe ? 1 : 0;
  link.params ().tls_fast_path = c.tls != 0 ? 1 : 0;
  link.params ().tls_fast_path_no_saves = c.tls == 2 ? 1 : 0;
  ASSERT_TRUE (link.set_up ());
  // No ELFv1 object is read here, so the flag is set by hand, after set_up () and before the stub
  // is sized.
  if (c.elfv1)
    table->flags |= PPC64_ELFV1_DESCRIPTORS;
  oxel *file = link.stubs ();
  link.out (".got", toc_at);

  asection *stubs = oxel_add_section_with_flags (file, ".text.stubs", 0x20411B);
  asection *target = oxel_add_section_with_flags (file, ".text.target", 0x10411B);
  asection *plt = oxel_add_section_with_flags (file, ".plt", ALLOC);
  stubs->align_log2 = 5;
  link.place (stubs, ".text", stubs_at);
  // A direct branch holds a signed 26-bit byte displacement and so reaches 32 MiB either way.
  // 0x800 is well inside, and 40 MiB is beyond it, which turns the long branch into a load from
  // .branch_lt.
  link.place (target, c.target == where::far ? ".text.far" : ".text.near",
              stubs_at + (c.target == where::far ? 40 << 20 : 0x800));
  link.place (table->branch_lt, ".branch_lt", toc_at + 0x200);
  // The slot used is at plt_at + 24, and the TOC pointer is toc_at + 0x8000. The near slot is
  // 0x7ee8 below the pointer, within a signed 16-bit offset. The far one is 0x18018 above and
  // needs addis. The edge case lands at 0x7ff8, still in reach, but the TOC word 8 bytes on is at
  // 0x8000, one past the largest offset.
  oxel_vma plt_at = toc_at + 0x100;
  if (c.target == where::plt_far)
    plt_at = toc_at + 0x20000;
  else if (c.target == where::plt_ha_edge)
    plt_at = toc_at + 0x8000 + 0x7ff8 - 24;
  else if (c.target == where::plt_32)
    plt_at = stubs_at + 0x12345678;
  else if (c.target == where::plt_40)
    plt_at = stubs_at + 0x200001000;
  // For the two PC-relative cases the distance is measured from the stub section instead:
  // 0x12345678 fits a signed 32-bit offset, while 0x200001000 is more than 8 GiB and does not.
  link.place (plt, ".plt", plt_at);
  // Decides whether a thread-safe ELFv1 stub can branch straight to its lazy entry: 0x1000 is in a
  // branch's reach, 40 MiB is not.
  link.place (table->glink, ".glink", stubs_at + (c.glink_far ? 40 << 20 : 0x1000));
  table->glink->size = 128;
  ppc_elf_set_gp (link.output (), toc_at);
  ASSERT_EQ (ppc64_elf_alloc_section_info (&link.info ()), 1);
  // Written by hand because the TOC grouping passes do not run in this test. It has to follow the
  // allocation above, which provides the array.
  table->section_info[stubs->id].toc_offset = 0x8000;
  table->section_info[target->id].toc_offset = c.target_toc;

  // The callee: a dynamic symbol with a PLT slot for the PLT kinds.
  auto *h = ppc_entry (elf_entry (oxel_link_hash_lookup (link.info ().link_table, "callee", true, true, false)));
  ASSERT_NE (h, nullptr);
  h->elf.base.kind = LINK_SYM_DEFINED;
  h->elf.base.u.defined.section = target;
  h->elf.type = STT_FUNC;
  h->elf.dynamic_index = 1;
  ppc_plt_entry slot {};
  slot.slot.offset = c.elfv1 && c.thread_safe ? 24 : 24;
  if (c.kind == PPC_STUB_PLT_CALL)
    {
      // The long-branch rows go without a PLT, so their stubs have just the target section to
      // branch to.
      table->elf.plt_section = plt;
      table->elf.dynamic_sections_made = true;
      plt->size = 64;
    }
  // Passing the callee off as __tls_get_addr is what brings in the long call sequence; the two
  // fast-path parameters above choose between the forms with and without register saves.
  if (c.tls != 0)
    table->tls_get_addr_fd = h;

  // A group on the stack, used as its own link section. The table points to it until the end of
  // the test, where the pointer is cleared because the group is destroyed before the link.
  ppc_stub_group group {};
  group.stub_section = stubs;
  group.link_section = stubs;
  table->stub_groups = &group;
  // The key follows the naming of real stubs, eight hexadecimal digits and the target. Nothing is
  // parsed back out of it: the fields the two functions need are filled in directly below.
  auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (
    oxel_hash_lookup (&table->stub_table, "00000001.callee", true, true));
  ASSERT_NE (stub, nullptr);
  stub->type = {(uint8_t) c.kind, (uint8_t) c.variant, (uint8_t) c.r2save};
  stub->stub_group = &group;
  stub->dest_section = target;
  stub->dest_offset = 0;
  stub->symbol = h;
  stub->plt_entry = &slot;
  stub->symbol_type = STT_FUNC;

  // Sizing.
  table->sizing_passes = 1;
  // Reset here and again before writing, since both functions number the stubs as they go and the
  // numbers have to agree.
  table->stub_serial = 0;
  // Stands for stubs already in the section, so rows can start at offsets such as 4, 8 or 48
  // without making any.
  stubs->size = c.start;
  ASSERT_TRUE (ppc_size_one_stub (&stub->root, &link.info ())) << (messages ().empty () ? "" : messages ()[0]);
  EXPECT_EQ (stub->offset_in_section, c.offset);
  uint64_t sized = stubs->size;
  // With alignment the section grows by more than the stub. Starting at 8 with a 32-byte boundary,
  // the stub goes to 32 and the size becomes 52, of which 20 bytes are the stub.
  EXPECT_EQ (sized - stub->offset_in_section, c.size);

  // Writing.
  if (table->rela_branch_lt->size != 0)
    table->rela_branch_lt->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, table->rela_branch_lt->size));
  // The 8 extra bytes keep the allocation from being empty in the rows whose stub takes no
  // .branch_lt entry.
  table->branch_lt->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, table->branch_lt->size + 8));
  // The spare 256 bytes let a stub that comes out somewhat too long stay inside the buffer, so it
  // shows up as a size mismatch below and not as overwritten memory.
  stubs->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (file, sized + 256));
  // prior_size keeps the sized total while size goes back to the start, because the writer
  // advances size again as it emits.
  stubs->prior_size = sized;
  stubs->size = c.start;
  table->stub_serial = 0;
  ASSERT_TRUE (ppc_build_one_stub (&stub->root, &link.info ())) << (messages ().empty () ? "" : messages ()[0]);
  EXPECT_EQ (stubs->size, sized) << "stubs don't match calculated size";
  // A failure can be noted in the table's flags without the function returning false, so both are
  // checked.
  EXPECT_EQ (table->flags & PPC64_STUB_FAILED, 0);
  EXPECT_TRUE (messages ().empty ()) << messages ()[0];
  uint32_t first = link.word (stubs->contents + stub->offset_in_section);
  EXPECT_EQ (first, c.first_word) << std::hex << first;
  table->stub_groups = nullptr;
}

INSTANTIATE_TEST_SUITE_P (Table, Ppc64StubSizes, ::testing::ValuesIn (size_cases));

// ---------------------------------------------------------------------------
// Links through the stub passes.

std::vector<uint32_t>
words_of (stub_link &link, const uint8_t *p, size_t count)
{
  std::vector<uint32_t> out;
  for (size_t i = 0; i < count; i++)
    out.push_back (link.word (p + 4 * i));
  return out;
}

// The words of ld.lld's link of the same PIE: main's .text (main, padding,
// then ld.lld's PLT call stub for puts).
std::vector<uint32_t>
lld_text_words ()
{
  // Any failure to open, recognize or read the file gives an empty list, which the callers catch
  // by requiring at least 17 words.
  oxel *file = oxel_open_for_reading (fixture_path ("ppc64stub/pie-lld.elf").c_str (), nullptr);
  std::vector<uint32_t> out;
  if (file == nullptr)
    return out;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    if (asection *text = oxel_lookup_section (file, ".text"))
      {
        std::vector<uint8_t> bytes (text->size);
        if (oxel_read_section_contents (file, text, bytes.data (), 0, text->size))
          for (size_t i = 0; i + 4 <= bytes.size (); i += 4)
            out.push_back ((uint32_t) file->vector->data_get32 (bytes.data () + i));
      }
  oxel_close_without_writing (file);
  return out;
}

// A PIE whose main calls puts of libc.so: its PLT slot at the same
// distance from the TOC pointer as in ld.lld's link.
struct pie_link
{
  stub_link link {true, OXEL_OUTPUT_PIE};
  oxel *main = nullptr;
  asection *text = nullptr;
  asection *plt = nullptr;
  asection *rela_plt = nullptr;

  // Does by hand what symbol and dynamic-section sizing would have done before the stub passes.
  // Returns false if a file is absent or if scanning left puts without a PLT request, so a caller
  // has to stop there. plt_from_toc is the signed distance from the TOC pointer to the slot of
  // puts.
  bool build (const std::string &main_name, int64_t plt_from_toc)
  {
    ppc_link_hash_table *table = link.table ();
    if (table == nullptr || !link.set_up ())
      return false;
    main = link.add (main_name);
    if (link.add ("libc.so") == nullptr || main == nullptr)
      return false;
    // libc.so is added to supply puts but is not scanned; the PLT request comes from the call in
    // main.
    link.scan (main);
    text = oxel_lookup_section (main, ".text");
    link.place (text, ".text", 0x10000);
    link.place (oxel_lookup_section (main, ".eh_frame"), ".eh_frame", 0x9000);
    // Joins main's .eh_frame in the same output section, following it in the layout.
    link.place (table->glink_eh_frame, ".eh_frame", 0x9000);
    link.place (table->glink, ".glink", 0x11000);
    link.place (table->branch_lt, ".branch_lt", 0x20000);
    link.out (".got", 0x20100);
    plt = oxel_add_section_with_flags (link.stubs (), ".plt", ALLOC);
    rela_plt = oxel_add_section_with_flags (link.stubs (), ".rela.plt", ALLOC | LOAD | CONTENTS | READONLY);
    // 24 is the 16-byte header plus one 8-byte slot for .plt, and one 24-byte Elf64_Rela for
    // .rela.plt. Both are set before placing, so the layout counts them.
    plt->size = 24;
    rela_plt->size = 24;
    // The TOC pointer is .got plus 0x8000, here 0x28100. The 16 taken off is the header, so that
    // the slot itself, not the section start, lies plt_from_toc away.
    link.place (plt, ".plt", 0x20100 + 0x8000 + plt_from_toc - 16);
    link.place (rela_plt, ".rela.plt", 0x300);
    // What dynamic sizing does for puts: a dynamic symbol, one PLT slot
    // after the 16-byte header, one lazy entry in .glink.
    table->elf.plt_section = plt;
    table->elf.relplt_section = rela_plt;
    table->elf.dynamic_sections_made = true;
    table->glink->size = 64;
    // .glink received its size after it was placed, so the offsets and output sizes are worked out
    // again.
    link.lay_out ();
    auto *puts = ppc_entry (elf_entry (oxel_link_hash_lookup (link.info ().link_table, "puts", false, false, true)));
    if (puts == nullptr || puts->elf.plt.list == nullptr)
      return false;
    // The relocation for the slot has to name this index, which the PIE test checks as symbol 1.
    puts->elf.dynamic_index = 1;
    reinterpret_cast<ppc_plt_entry *> (puts->elf.plt.list)->slot.offset = 16;
    return true;
  }
};

// The stub section of the one group that has stubs, or null.
asection *
only_stub_section (const ppc_link_hash_table *table)
{
  // Returns null both for no stub section and for more than one, so a caller's null check also
  // proves there is exactly one.
  asection *found = nullptr;
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    if (g->stub_section != nullptr)
      {
        if (found != nullptr)
          return nullptr;
        found = g->stub_section;
      }
  return found;
}

// Adds the two signed 16-bit halves that an addis and ld pair applies. The low half counts as
// negative from 0x8000 on: halves 0x0001 and 0x8000 give 65536 - 32768, or 32768. The two lowest
// bits of a plain ld are zero, so its whole low half is the displacement.
int64_t
toc_distance (uint32_t addis, uint32_t ld)
{
  return (int64_t) (int16_t) (addis & 0xffff) * 65536 + (int16_t) (ld & 0xffff);
}

TEST (Ppc64StubLinks, PieCallsPutsThroughThePltAsLldDoes)
{
  std::vector<uint32_t> lld = lld_text_words ();
  ASSERT_GE (lld.size (), 17u);
  // The stub is the last five words of ld.lld's .text: std, addis, ld, mtctr, bctr. Words 1 and 2
  // hold the offset from which the PLT is placed below, which makes the instruction words
  // comparable although the two links use different addresses.
  std::vector<uint32_t> lld_stub (lld.end () - 5, lld.end ());
  pie_link pie;
  ASSERT_TRUE (pie.build ("main.o", toc_distance (lld_stub[1], lld_stub[2])));
  stub_link &link = pie.link;
  ASSERT_TRUE (link.size_stubs ()) << (messages ().empty () ? "" : messages ()[0]);
  char *stats = nullptr;
  ASSERT_TRUE (ppc64_elf_emit_stubs (&link.info (), &stats)) << (messages ().empty () ? "" : messages ()[0]);
  ASSERT_NE (stats, nullptr);
  EXPECT_EQ (std::string (stats), "linker stubs in 1 group, iter 2\n  branch         0\n  long branch    0\n"
                                  "  plt call       1\n  global entry   0");
  // The statistics string is allocated for the caller, who frees it. Callers that want none pass a
  // null pointer.
  free (stats);

  asection *stub = only_stub_section (link.table ());
  ASSERT_NE (stub, nullptr);
  EXPECT_STREQ (stub->name, ".text.stub");
  ASSERT_EQ (stub->size, 32u);      // 20 bytes, the section padded to 32
  // std r2,24(r1); addis r12,r2; ld r12 of puts' slot; mtctr r12; bctr
  EXPECT_EQ (words_of (link, stub->contents, 5), lld_stub);

  std::vector<uint8_t> text = link.relocate (pie.main, pie.text);
  ASSERT_TRUE (messages ().empty ()) << messages ()[0];
  uint32_t call = link.word (text.data () + 12);
  // The mask keeps the opcode and the two lowest bits, so this requires a relative branch that
  // sets the link register, whatever its displacement.
  EXPECT_EQ (call & 0xfc000003, 0x48000001u);
  // Sign-extends the 26-bit displacement by moving its top bit to bit 31 and shifting back. A
  // field of 0x3fffffc becomes 0xffffff00, or -256, and then -4. The sign matters because stub
  // sections go in front of their link section.
  int64_t to = (int64_t) (int32_t) ((call & 0x3fffffc) << 6) >> 6;
  EXPECT_EQ (stub_link::address_of (pie.text) + 12 + to, stub_link::address_of (stub));
  // Word 4 of ld.lld's .text is the instruction after the same call in main. Both linkers have to
  // turn the nop there into the reload of r2.
  EXPECT_EQ (link.word (text.data () + 16), lld[4]);                // ld r2,24(r1)
  EXPECT_EQ (link.word (text.data () + 16), 0xe8410018u);

  // The dynamic linker's relocation of the slot, and the stubs' unwind
  // data: a "zR" CIE and the .glink FDE.
  Elf_Internal_Rela jmp {};
  get_elf_backend_data (link.output ())->s->get_rela (link.output (), pie.rela_plt->contents, &jmp);
  EXPECT_EQ (jmp.r_offset, stub_link::address_of (pie.plt) + 16);
  EXPECT_EQ (elf::r_type (jmp.r_info), (unsigned) R_PPC64_JMP_SLOT);
  EXPECT_EQ (elf::r_sym (jmp.r_info), 1u);
  asection *eh = link.table ()->glink_eh_frame;
  // 44 bytes are a 20-byte CIE and a 24-byte FDE. The augmentation string is at 9, after the
  // 4-byte length, the 4-byte id and the version byte.
  ASSERT_GE (eh->size, 44u);
  EXPECT_EQ (std::string (reinterpret_cast<const char *> (eh->contents + 9), 2), "zR");
  // The last FDE takes the padding to the section's alignment.
  EXPECT_EQ (link.word (eh->contents + 20), 20u + (eh->size - 44));
}

TEST (Ppc64StubLinks, ACallWithoutTheNopCannotRestoreToc)
{
  std::vector<uint32_t> lld = lld_text_words ();
  ASSERT_GE (lld.size (), 17u);
  pie_link pie;
  // Counted from the end, these are the same addis and ld words as lld_stub[1] and lld_stub[2] in
  // the test above.
  ASSERT_TRUE (pie.build ("nonop/main.o", toc_distance (lld[lld.size () - 4], lld[lld.size () - 3])));
  stub_link &link = pie.link;
  // Sizing and emission succeed: the stub is made as usual, and the trouble is noticed when the
  // call itself is relocated.
  ASSERT_TRUE (link.size_stubs ());
  ASSERT_TRUE (ppc64_elf_emit_stubs (&link.info (), nullptr));
  std::vector<uint8_t> bytes (pie.text->size);
  ASSERT_TRUE (oxel_read_section_contents (pie.main, pie.text, bytes.data (), 0, pie.text->size));
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (pie.main, &link.info (), pie.text, nullptr, nullptr, true);
  // Calling the backend directly leaves its answer and the section's bytes at hand after the
  // failure. 0 is the failing answer, and the single message has to name the call at offset 0xc.
  EXPECT_EQ (ppc64_elf_relocate_section (link.output (), &link.info (), pie.main, pie.text, bytes.data (), relocs,
                                         nullptr, nullptr),
             0);
  ASSERT_EQ (messages ().size (), 1u);
  EXPECT_EQ (messages ()[0], "nonop/main.o:(.text+0xc): call to `puts' lacks nop, can't restore toc; (plt call stub)");
  // The word after the call does real work here, so overwriting it with the reload of r2 would
  // break the function.
  EXPECT_EQ (link.word (bytes.data () + 16), 0x38210020u);        // addi r1,r1,32 left alone
}

TEST (Ppc64StubLinks, ACall40MiBAwayGoesThroughALongBranchStub)
{
  stub_link link;
  ppc_link_hash_table *table = link.table ();
  ASSERT_NE (table, nullptr);
  ASSERT_TRUE (link.set_up ());
  oxel *far = link.add ("far.o");
  ASSERT_NE (far, nullptr);
  link.scan (far);
  // Dynamic sizing gives a function the executable defines no PLT slot.
  auto *callee = elf_entry (oxel_link_hash_lookup (link.info ().link_table, "far_away", false, false, true));
  ASSERT_NE (callee, nullptr);
  for (auto *p = static_cast<ppc_plt_entry *> (callee->plt.list); p != nullptr; p = p->next)
    p->slot.offset = ~uint64_t (0);
  asection *near_text = oxel_lookup_section (far, ".text.near");
  asection *far_text = oxel_lookup_section (far, ".text.far");
  link.place (near_text, ".text", 0x10000000);
  // The gap of 40 MiB puts .text.far beyond a branch's 32 MiB reach within the same output
  // section. The address 0 has no effect, as .text exists already.
  link.place (far_text, ".text", 0, 40 << 20);
  link.place (table->branch_lt, ".branch_lt", 0x14000100);
  link.out (".got", 0x14000000);
  ASSERT_TRUE (link.size_stubs ()) << (messages ().empty () ? "" : messages ()[0]);
  char *stats = nullptr;
  ASSERT_TRUE (ppc64_elf_emit_stubs (&link.info (), &stats)) << (messages ().empty () ? "" : messages ()[0]);
  ASSERT_NE (stats, nullptr);
  // The number of sizing iterations is left out of the comparison; the counts are what has to
  // match.
  EXPECT_NE (std::string (stats).find ("linker stubs in 1 group, iter "), std::string::npos) << stats;
  EXPECT_NE (std::string (stats).find ("  branch         0\n  long branch    1\n  plt call       0\n"),
             std::string::npos)
    << stats;
  free (stats);

  // The call goes to the stub, which loads far_away's address from
  // .branch_lt: ld r12,off(r2); mtctr r12; bctr.
  asection *stub = only_stub_section (table);
  ASSERT_NE (stub, nullptr);
  std::vector<uint32_t> code = words_of (link, stub->contents, 3);
  EXPECT_EQ (code[0] & 0xffff0000, 0xe9820000u);
  EXPECT_EQ (code[1], 0x7d8903a6u);
  EXPECT_EQ (code[2], 0x4e800420u);
  // Works the slot address back from the load: the TOC pointer is 0x14008000, and a low half of
  // 0x8100 is -0x7f00, which gives 0x14000100, the start of .branch_lt.
  oxel_vma slot = 0x14000000 + 0x8000 + (int16_t) (code[0] & 0xffff);
  EXPECT_EQ (slot, stub_link::address_of (table->branch_lt));
  // In an executable with fixed addresses the slot already holds the final address in the file.
  EXPECT_EQ (link.output ()->vector->data_get64 (table->branch_lt->contents), stub_link::address_of (far_text));

  std::vector<uint8_t> text = link.relocate (far, near_text);
  uint32_t call = link.word (text.data ());
  int64_t to = (int64_t) (int32_t) ((call & 0x3fffffc) << 6) >> 6;
  EXPECT_EQ (stub_link::address_of (near_text) + to, stub_link::address_of (stub));
  EXPECT_EQ (link.word (text.data () + 4), 0x60000000u);          // no TOC change, the nop stays
}

TEST (Ppc64StubLinks, ASectionLargerThanItsGroupIsReported)
{
  stub_link link;
  ASSERT_TRUE (link.set_up ());
  // Has to come before size_stubs (), where the sections are grouped. The limit of 256 bytes is
  // smaller than the fixture's .text.
  link.params ().stub_group_bytes = 0x100;
  oxel *x = link.add ("x.o");
  ASSERT_NE (x, nullptr);
  link.scan (x);
  link.place (oxel_lookup_section (x, ".text"), ".text", 0x10000000);
  link.out (".got", 0x10100000);
  // An oversized section is reported but does not stop the link, so success and one message are
  // expected together.
  ASSERT_TRUE (link.size_stubs ());
  ASSERT_EQ (messages ().size (), 1u);
  EXPECT_EQ (messages ()[0], "x.o section .text exceeds stub group size");
}

TEST (Ppc64StubLinks, OneSaveRoutineBringsTheRestOfItsFamily)
{
  stub_link link;
  ASSERT_TRUE (link.set_up ());
  ASSERT_NE (link.add ("savres.o"), nullptr);
  // Offers every row of the table, although the object asks for one family, so the size below also
  // shows that unwanted rows add nothing.
  for (const ppc64_sfpr_row &row : ppc64_sfpr_table)
    ASSERT_TRUE (ppc64_define_save_restore_row (&link.info (), &row, nullptr));
  asection *sfpr = link.table ()->sfpr;
  ASSERT_EQ (sfpr->size, 56u);          // r20..r30 one store each, then the tail
  std::vector<std::string> defined;
  // The walk takes a plain function pointer, so the lambda captures nothing and receives the list
  // through the void pointer.
  oxel_link_hash_walk (
    link.info ().link_table,
    [] (oxel_link_hash_entry *e, void *out) {
      if (e->kind == LINK_SYM_DEFINED && strcmp (e->u.defined.section->name, ".sfpr") == 0)
        static_cast<std::vector<std::string> *> (out)->push_back (e->root.string + std::string ("@")
                                                                   + std::to_string (e->u.defined.value));
      return true;
    },
    &defined);
  // Hash order says nothing about register numbers. All names have two digits, so sorting them as
  // text puts them in number order too.
  std::sort (defined.begin (), defined.end ());
  std::vector<std::string> want;
  // Each entry point skips the stores of the lower registers, 4 bytes apiece: _savegpr0_20 is at 0
  // and _savegpr0_31 at 44.
  for (unsigned n = 20; n <= 31; n++)
    want.push_back ("_savegpr0_" + std::to_string (n) + "@" + std::to_string ((n - 20) * 4));
  EXPECT_EQ (defined, want);
  std::vector<uint32_t> code = words_of (link, sfpr->contents, 14);
  EXPECT_EQ (code[0], 0xfa81ffa0u);     // std r20,-96(r1)
  EXPECT_EQ (code[11], 0xfbe1fff8u);    // std r31,-8(r1)
  EXPECT_EQ (code[12], 0xf8010010u);    // std r0,16(r1)
  EXPECT_EQ (code[13], 0x4e800020u);    // blr
}
}

namespace
{
// Gives ppc64_move_to_descriptor the signature the hash walk expects. Its result is passed on, and
// a false one would end the walk.
bool
move_step (oxel_link_hash_entry *entry, void *info)
{
  return ppc64_move_to_descriptor (entry, info);
}

// An ELFv1 library calling .foo, defined nowhere: the PLT request and the
// references go to the descriptor foo, which other modules see; .foo
// itself becomes local.
TEST (Ppc64Descriptors, ACodeSymbolHandsItsPltRequestsToItsDescriptor)
{
  // The object is big-endian ELFv1, so this link keeps the driver's default vector.
  stub_link link (false, OXEL_OUTPUT_SHARED);
  oxel *file = link.add ("../ppc64link/scan_v1.o");
  ASSERT_NE (file, nullptr);
  link.scan (file);
  auto *code = ppc_entry (elf_entry (oxel_link_hash_lookup (link.info ().link_table, ".foo", false, false, false)));
  auto *descriptor = ppc_entry (elf_entry (oxel_link_hash_lookup (link.info ().link_table, "foo", false, false, false)));
  ASSERT_NE (code, nullptr);
  ASSERT_NE (descriptor, nullptr);
  // The scan first hangs the request on the code symbol. Checking this before the walk ensures the
  // later checks see a move and not a list that was empty all along.
  ASSERT_NE (code->elf.plt.list, nullptr);
  oxel_link_hash_walk (link.info ().link_table, move_step, &link.info ());
  EXPECT_EQ (code->elf.plt.list, nullptr);
  auto *moved = static_cast<ppc_plt_entry *> (descriptor->elf.plt.list);
  ASSERT_NE (moved, nullptr);
  // One call was counted and the count stays 1: the entry is moved, neither copied nor counted
  // twice.
  EXPECT_EQ (moved->slot.refcount, 1);
  EXPECT_TRUE (descriptor->elf.needs_plt);
  EXPECT_TRUE (descriptor->elf.ref_by_object);
  EXPECT_FALSE (descriptor->elf.forced_local);
  EXPECT_TRUE (code->elf.forced_local);
}
}

// The names stubs are looked up by: the group's section id in eight digits,
// then the target (a global's name, or a local's section id and symbol
// index) and the addend's low 32 bits in hexadecimal unless they are 0. A
// buffer too short is left alone and told the size it needs.
TEST (Ppc64StubNames, NamesFollowTheirTargetAndAddend)
{
  // Zeroed sections and a zeroed symbol are enough, as a stub name draws on ids, the symbol's name
  // and the relocation alone.
  asection group {};
  group.id = 0x2a;
  asection local_section {};
  local_section.id = 0x1f3;
  ppc_link_hash_entry global {};
  global.elf.base.root.string = "printf";
  struct row
  {
    // Null selects the form for locals, where the section id and symbol index take the place of a
    // name. For a global the index is ignored.
    const ppc_link_hash_entry *entry;
    uint64_t symbol_index;
    int64_t addend;
    const char *name;
  } rows[] = {
    {&global, 0, 0, "0000002a.printf"},
    {&global, 0, 0x10, "0000002a.printf+10"},
    {&global, 0, -8, "0000002a.printf+fffffff8"},
    {nullptr, 7, 0, "0000002a.1f3:7"},
    {nullptr, 0x12345, 0x200, "0000002a.1f3:12345+200"},
  };
  for (const row &r : rows)
    {
      Elf_Internal_Rela rel {};
      // The index is packed into r_info with a relocation type, which must not show up in the
      // name.
      rel.r_info = elf::r_info (r.symbol_index, 10);
      rel.r_addend = r.addend;
      char buffer[64];
      // The length returned leaves out the terminating null, and the buffer is terminated as well;
      // the two checks below cover both.
      size_t length = ppc64_format_stub_name (buffer, sizeof buffer, &group, &local_section, r.entry, &rel);
      EXPECT_EQ (std::string (buffer, length), r.name);
      EXPECT_STREQ (buffer, r.name);
      char *made = ppc64_make_stub_name (&group, &local_section, r.entry, &rel);
      ASSERT_NE (made, nullptr);
      EXPECT_STREQ (made, r.name);
      // The made name is allocated with malloc, and the caller frees it.
      free (made);
      char short_buffer[8] = "unset";
      // Eight bytes hold none of these names, the shortest of which has 14 characters. The size
      // returned has to leave room for the terminating null, hence the strict comparison, and the
      // buffer must keep its old text.
      size_t need = ppc64_format_stub_name (short_buffer, sizeof short_buffer, &group, &local_section, r.entry, &rel);
      EXPECT_GT (need, strlen (r.name));
      EXPECT_STREQ (short_buffer, "unset");
    }
}

// ---------------------------------------------------------------------------
// The stub walk of a link of many stubs, the stubs written on the threads
// or in order: the same bytes, section sizes, counts, serial number, code
// symbols weakened and labels in the same table order; and when a stub is
// out of place, the same reports, which the ordered walk gives.

enum class stub_damage
{
  none,
  overlap,      // a stub starts inside the one before it
  serial,       // a stub's serial number is not its place in the walk
};

// Everything a stub walk leaves behind, copied out so that it outlives the link and two runs can
// be compared field by field.
struct many_stubs_result
{
  bool emitted = false;
  std::vector<std::vector<uint8_t>> contents;
  std::vector<uint64_t> sizes;
  std::vector<std::string> table_order;   // the link table's names, kinds and values in walk order
  uint32_t serial = 0;
  std::vector<uint64_t> counts;
  std::vector<std::string> reports;
  std::string standard_error;
};

// Builds 3000 stubs in three groups, sizes them, damages one if asked, and emits them with the
// given number of threads. Apart from the thread count two runs get the same input, so a
// difference in the result comes from how the stubs were written.
many_stubs_result
emit_many_stubs (size_t threads, bool elfv1, stub_damage damage)
{
  constexpr int groups = 3;
  constexpr int count = 3000;
  many_stubs_result out;
  xparallel_set_thread_limit (threads);
  stub_link link (true, OXEL_OUTPUT_SHARED);
  ppc_link_hash_table *table = link.table ();
  EXPECT_NE (table, nullptr);
  link.params ().label_stubs = 1;
  // Packed: a stub moved back by a word starts inside the one before.
  link.params ().plt_align_log2 = 0;
  EXPECT_TRUE (link.set_up ());
  if (table == nullptr)
    return out;
  if (elfv1)
    table->flags |= PPC64_ELFV1_DESCRIPTORS;
  oxel *file = link.stubs ();
  link.out (".got", toc_at);
  // Section names are kept by pointer: they must outlive the link.
  static const char *const stub_names[groups] = {".text.stubs0", ".text.stubs1", ".text.stubs2"};
  asection *stubs[groups];
  for (int g = 0; g < groups; g++)
    {
      stubs[g] = oxel_add_section_with_flags (file, stub_names[g], 0x20411B);
      stubs[g]->align_log2 = 5;
      link.place (stubs[g], ".text", stubs_at);
    }
  asection *target = oxel_add_section_with_flags (file, ".text.target", 0x10411B);
  asection *plt = oxel_add_section_with_flags (file, ".plt", ALLOC);
  link.place (target, ".text.near", stubs_at + 0x100000);
  link.place (plt, ".plt", toc_at + 0x100);
  // ELFv2 slots start at 16 and take 8 bytes, so the last ends at 8 * 3002 exactly. ELFv1 entries
  // start at 24 and take 24 bytes; the last ones lie more than 32 KiB above the TOC pointer, so
  // their stubs need the high half too and stub sizes differ within the run.
  plt->size = (elfv1 ? 24 : 8) * (count + 2);
  table->elf.plt_section = plt;
  table->elf.dynamic_sections_made = true;
  ppc_elf_set_gp (link.output (), toc_at);
  EXPECT_EQ (ppc64_elf_alloc_section_info (&link.info ()), 1);
  for (asection *s : stubs)
    table->section_info[s->id].toc_offset = 0x8000;
  table->section_info[target->id].toc_offset = 0x8000;

  // Sized once and never grown, because the table, the stubs and the next pointers hold addresses
  // of its elements. The same goes for slots below.
  std::vector<ppc_stub_group> group (groups);
  for (int g = 0; g < groups; g++)
    {
      group[g].stub_section = stubs[g];
      group[g].link_section = stubs[g];
      group[g].next = g + 1 < groups ? &group[g + 1] : nullptr;
    }
  table->stub_groups = &group[0];
  std::vector<ppc_plt_entry> slots (count);
  for (int i = 0; i < count; i++)
    {
      std::string name = "callee" + std::to_string (i);
      auto *h = ppc_entry (elf_entry (oxel_link_hash_lookup (link.info ().link_table, name.c_str (), true, true, false)));
      EXPECT_NE (h, nullptr);
      if (h == nullptr)
        return out;
      h->elf.base.kind = LINK_SYM_DEFINED;
      h->elf.base.u.defined.section = target;
      // The largest value is 16 * 2999, or 47984, and the target section is 1 MiB after the stubs,
      // so the long branches stay direct.
      h->elf.base.u.defined.value = 16 * (uint64_t) i;
      h->elf.type = STT_FUNC;
      h->elf.dynamic_index = i + 1;
      if (elfv1)
        {
          // A descriptor whose code symbol nothing defines.
          auto *code = ppc_entry (
            elf_entry (oxel_link_hash_lookup (link.info ().link_table, ("." + name).c_str (), true, true, false)));
          EXPECT_NE (code, nullptr);
          if (code == nullptr)
            return out;
          // Left undefined so that emission has code symbols to weaken; the test counts them at
          // the end.
          code->elf.base.kind = LINK_SYM_UNDEFINED;
          h->descriptor_entry = 1;
          h->paired_entry = code;
        }
      slots[i].slot.offset = elfv1 ? 24 + 24 * (uint64_t) i : 16 + 8 * (uint64_t) i;
      char stub_name[64];
      // The group number goes into the key as a section id would. The walk follows the hash
      // table's order, not i, so the stubs of the three groups are interleaved.
      snprintf (stub_name, sizeof stub_name, "%08x.%s", (unsigned) (i % groups + 1), name.c_str ());
      auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (oxel_hash_lookup (&table->stub_table, stub_name, true, true));
      EXPECT_NE (stub, nullptr);
      if (stub == nullptr)
        return out;
      // Every fifth a long branch to the target itself, the others PLT calls.
      bool branch = i % 5 == 0;
      // r2 is saved for each i divisible by 3, which is also the choice of the first group, so
      // that group's stubs are longer than the same kinds elsewhere.
      stub->type = {(uint8_t) (branch ? PPC_STUB_LONG_BRANCH : PPC_STUB_PLT_CALL), (uint8_t) PPC_STUB_TOC,
                    (uint8_t) (i % 3 == 0)};
      stub->stub_group = &group[i % groups];
      stub->dest_section = target;
      stub->dest_offset = 16 * (uint64_t) i;
      stub->symbol = h;
      stub->plt_entry = &slots[i];
      stub->symbol_type = STT_FUNC;
    }

  table->sizing_passes = 1;
  table->stub_serial = 0;
  // Offsets and serial numbers come from the real sizing pass, so an undamaged run is consistent
  // by construction.
  oxel_hash_walk (&table->stub_table, ppc_size_one_stub, &link.info ());
  EXPECT_TRUE (messages ().empty ()) << messages ()[0];
  // The stub in the middle of the walk.
  struct nth
  {
    size_t left;
    ppc_stub_hash_entry *found;
  } middle {count / 2, nullptr};
  oxel_hash_walk (
    &table->stub_table,
    [] (oxel_hash_entry *entry, void *data) {
      auto *n = static_cast<nth *> (data);
      // Overwritten at each step until left runs out and the false answer ends the walk. With left
      // starting at 1500, the entry kept is the one with 1500 before it.
      n->found = reinterpret_cast<ppc_stub_hash_entry *> (entry);
      return n->left-- != 0;
    },
    &middle);
  EXPECT_NE (middle.found, nullptr);
  if (damage == stub_damage::overlap && middle.found != nullptr)
    middle.found->offset_in_section -= 4;
  else if (damage == stub_damage::serial && middle.found != nullptr)
    middle.found->serial += 1;

  // Capturing covers the emission alone, so output from the setup cannot hide in the comparison.
  testing::internal::CaptureStderr ();
  out.emitted = ppc64_elf_emit_stubs (&link.info (), nullptr);
  out.standard_error = testing::internal::GetCapturedStderr ();
  // Copied now, because the next stub_link empties the shared list.
  out.reports = messages ();
  for (asection *s : stubs)
    {
      out.sizes.push_back (s->size);
      // Takes the sized length, not the written one. When a damaged run stops early the two can
      // differ, and the whole buffer is still compared.
      out.contents.emplace_back (s->contents, s->contents + s->prior_size);
    }
  out.serial = table->stub_serial;
  out.counts.assign (table->stub_counts, table->stub_counts + 4);
  oxel_link_hash_walk (
    link.info ().link_table,
    [] (oxel_link_hash_entry *entry, void *data) {
      auto *order = static_cast<std::vector<std::string> *> (data);
      // The value is read for defined symbols alone, since other kinds do not use that part of the
      // union; they are recorded with 0. The list is not sorted, so labels entered in a different
      // order show up as a difference.
      order->push_back (std::string (entry->root.string) + " " + std::to_string ((int) entry->kind) + " "
                        + std::to_string (entry->kind == LINK_SYM_DEFINED ? entry->u.defined.value : 0));
      return true;
    },
    &out.table_order);
  // The groups are destroyed before the link, so the table must not keep pointing to them.
  table->stub_groups = nullptr;
  xparallel_set_thread_limit (0);
  return out;
}

TEST (Ppc64StubWalk, StubsWrittenOnTheThreadsComeOutAsInOrder)
{
  for (bool elfv1 : {false, true})
    for (stub_damage damage : {stub_damage::none, stub_damage::overlap, stub_damage::serial})
      {
        SCOPED_TRACE (std::string (elfv1 ? "ELFv1" : "ELFv2") + " damage " + std::to_string ((int) damage));
        // The run on one thread is the reference. Damaged runs have to match it as well, including
        // the partly written bytes and the reports.
        many_stubs_result ordered = emit_many_stubs (1, elfv1, damage);
        many_stubs_result apart = emit_many_stubs (8, elfv1, damage);
        EXPECT_EQ (ordered.emitted, damage == stub_damage::none);
        EXPECT_EQ (apart.emitted, ordered.emitted);
        EXPECT_EQ (apart.contents, ordered.contents);
        EXPECT_EQ (apart.sizes, ordered.sizes);
        EXPECT_EQ (apart.table_order, ordered.table_order);
        EXPECT_EQ (apart.serial, ordered.serial);
        EXPECT_EQ (apart.counts, ordered.counts);
        EXPECT_EQ (apart.reports, ordered.reports);
        EXPECT_EQ (apart.standard_error, ordered.standard_error);
        if (damage == stub_damage::none)
          {
            // 600 long branches and 2400 PLT calls, one count for each stub.
            EXPECT_EQ (ordered.counts[0] + ordered.counts[2], 3000u);
            EXPECT_TRUE (ordered.standard_error.empty ()) << ordered.standard_error;
            EXPECT_TRUE (ordered.reports.empty ()) << ordered.reports[0];
            // The labels, one a stub, and for ELFv1 the code symbols made weak.
            size_t labels = 0;
            size_t weak = 0;
            for (const std::string &line : ordered.table_order)
              {
                labels += line.find (".plt_call.callee") != std::string::npos
                          || line.find (".long_branch.callee") != std::string::npos;
                // An entry reads name, kind, value, so the kind is matched between spaces.
                // Requiring .callee at the start leaves out labels that merely contain it.
                weak += line.starts_with (".callee") && line.find (" " + std::to_string ((int) LINK_SYM_WEAK_UNDEFINED) + " ") != std::string::npos;
              }
            EXPECT_EQ (labels, 3000u);
            // Code symbols are weakened for PLT calls alone: 3000 less the 600 long branches.
            // ELFv2 has no such symbols.
            EXPECT_EQ (weak, elfv1 ? 2400u : 0u);
          }
        else
          EXPECT_FALSE (ordered.standard_error.empty ());
      }
}
