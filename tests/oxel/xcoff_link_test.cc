// The XCOFF link table driven as an emulation would drive it: clang AIX
// objects and generated 64-bit objects, archives and a shared object enter
// the table (csects split, TOC entries merged), symbols are imported,
// exported and kept, and the linker makes descriptors, global linkage code
// and TOC entries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <cstring>
#include <string>

#include "run.h"
#include "xcoff/xcoff-relocs.h"
#include "xcoff-link-driver.h"

using namespace xcoff;

namespace
{
// Builds C source with clang for 32-bit AIX.
std::string
clang_object (scratch_dir &dir, const std::string &stem, const std::string &source)
{
  std::string c = dir.file (stem + ".c");
  write_file (c, source);
  std::string o = dir.file (stem + ".o");
  run_result r = run_program ("/usr/bin/clang", {"--target=powerpc-ibm-aix", "-fintegrated-as", "-O1", "-c", c,
                                                 "-o", o});
  EXPECT_EQ (r.status, 0) << r.err;
  return o;
}

// Generated inputs: make-link-inputs.py NAME writes NAME into the folder.
std::string
generated (scratch_dir &dir, const std::string &name)
{
  std::string path = dir.file (name);
  run_result r = run_program ("/usr/bin/python3",
                              {std::string (FIXTURE_DIR) + "/xcoff/make-link-inputs.py", dir.file (""), name});
  EXPECT_EQ (r.status, 0) << r.err;
  return path;
}

const char *const a_source = R"(int g = 1;
extern int h;
extern void foo(void);
static int local_fn(int x) { return x * 3; }
int main(void) { foo(); return g + h + local_fn(g); }
)";
const char *const b_source = R"(extern int g;
int h = 2;
int useg(void) { return g; }
)";
// Commons, local and read-only data, a string and a function pointer.
const char *const c_source = R"(int common_var;
static int counter;
const char *msg = "hello";
static const int table[4] = {1, 2, 3, 4};
int (*fp)(int);
int twice(int x) { return 2 * x + table[x & 3]; }
int run(void) { fp = twice; counter++; return fp(common_var) + msg[0] + counter; }
)";

// The csect lines llvm-readobj's listing implies: for each XTY_SD or
// XTY_CM symbol, its class as a section name, its length, and how many
// relocations of its section fall inside it.
std::string
expected_csects (const std::string &object)
{
  run_result r = run_program ("/usr/bin/llvm-readobj", {"--symbols", "-r", object});
  EXPECT_EQ (r.status, 0) << r.err;
  std::map<std::string, std::vector<uint64_t>> relocs;
  std::string section;
  std::smatch m;
  std::istringstream in (r.out);
  std::string line, value_text, out;
  uint64_t value = 0, length = 0;
  bool in_relocs = false, external = false;
  for (std::string l; std::getline (in, l);)
    {
      if (l == "Relocations [")
        in_relocs = true;
      else if (l == "]")
        in_relocs = false;
      else if (in_relocs && std::regex_search (l, m, std::regex (R"(Section \(index: \d+\) (\S+) \{)")))
        section = m[1];
      else if (in_relocs && std::regex_search (l, m, std::regex (R"(^\s+0x([0-9A-F]+) R_)")))
        relocs[section].push_back (std::stoull (m[1], nullptr, 16));
      else if (std::regex_search (l, m, std::regex (R"(Value \(RelocatableAddress\): 0x([0-9A-F]+))")))
        value = std::stoull (m[1], nullptr, 16);
      else if (std::regex_search (l, m, std::regex (R"(^\s+Section: (\S+))")))
        section = m[1];
      else if (std::regex_search (l, m, std::regex (R"(StorageClass: (C_\w+))")))
        external = m[1] == "C_EXT" || m[1] == "C_WEAKEXT";
      else if (std::regex_search (l, m, std::regex (R"(SectionLen: (\d+))")))
        length = std::stoull (m[1]);
      else if (std::regex_search (l, m, std::regex (R"(SymbolType: XTY_(SD|CM))")))
        {
          bool is_common = m[1] == "CM";
          std::getline (in, l);
          if (!std::regex_search (l, m, std::regex (R"(StorageMappingClass: XMC_(\w+))")))
            {
              ADD_FAILURE () << l;
              break;
            }
          std::string name = "." + std::string (m[1]);
          for (char &c : name)
            c = char (tolower (c));
          if (is_common)
            {
              // Common csects go to ".bss" (".td", ".tbss" for the TLS
              // classes); a global one holds no bytes of its own.
              name = name == ".td" ? ".td" : name == ".ul" ? ".tbss" : ".bss";
              if (external)
                length = 0;
            }
          unsigned count = 0;
          for (uint64_t at : relocs[section])
            count += at >= value && at < value + length;
          out += oxel_format ("  %s size %#lx relocs %u\n", name.c_str (), (unsigned long) length, count);
        }
    }
  return out;
}

// The csect lines of one file in a driver listing.
std::string
csects_of (const std::string &listing, const std::string &file)
{
  std::string out;
  std::istringstream in (listing);
  bool inside = false;
  for (std::string l; std::getline (in, l);)
    {
      if (l.rfind ("file ", 0) == 0 || l == "symbols")
        inside = l == "file " + file;
      else if (inside)
        out += regex_replace_all (l, " kept$", "") + "\n";
    }
  return out;
}

std::string
entry_line (const xcoff_link_driver &d, const char *name)
{
  xcoff_link_hash_entry *h = d.entry (name);
  if (h == nullptr)
    return "none";
  return oxel_format ("class %u %s", unsigned (h->smclas), xcoff_entry_flag_names (h->flags).c_str ());
}

const char *
section_owner (const xcoff_link_driver &d, const char *name)
{
  xcoff_link_hash_entry *h = d.entry (name);
  if (h == nullptr || (h->root.kind != LINK_SYM_DEFINED && h->root.kind != LINK_SYM_WEAK_DEFINED))
    return "";
  oxel *owner = h->root.u.defined.section->owner;
  if (owner == nullptr)
    return "*abs*";
  const char *slash = strrchr (owner->filename, '/');
  return slash != nullptr ? slash + 1 : owner->filename;
}
}

// Each csect of a clang object is a section named by its class whose size
// and relocation count are the csect's in llvm-readobj; of the two TOC
// entries for g, the second object's is dropped.
TEST (XcoffLinkTable, CsectsMatchTheirDefinitions)
{
  scratch_dir dir;
  std::string a = clang_object (dir, "a", a_source);
  std::string b = clang_object (dir, "b", b_source);
  std::string c = clang_object (dir, "c", c_source);
  xcoff_link_driver d ({}, dir.file ("out"));
  ASSERT_TRUE (d.add_input (a)) << d.listing ();
  ASSERT_TRUE (d.add_input (b)) << d.listing ();
  ASSERT_TRUE (d.add_input (c)) << d.listing ();
  std::string listing = d.listing ();
  EXPECT_EQ (csects_of (listing, "a.o"), expected_csects (a));
  EXPECT_EQ (csects_of (listing, "c.o"), expected_csects (c));
  std::string b_expected = expected_csects (b);
  // b.o's TOC entry for g is the one dropped.
  ASSERT_NE (b_expected.find ("  .tc size 0x4 relocs 1\n"), std::string::npos) << b_expected;
  b_expected.erase (b_expected.find ("  .tc size 0x4 relocs 1\n"), strlen ("  .tc size 0x4 relocs 1\n"));
  EXPECT_EQ (csects_of (listing, "b.o"), b_expected);
  EXPECT_EQ (d.entry ("g")->toc_section->owner, d.info ().first_input);
  EXPECT_EQ (entry_line (d, ".foo"), "class 0 REFERENCED|CALLED");
  EXPECT_EQ (entry_line (d, "foo"), "class 10 REFERENCED|DESCRIPTOR");
  EXPECT_EQ (entry_line (d, "main"), "class 10 DEFINED|DESCRIPTOR");
  EXPECT_TRUE (d.messages ().empty ()) << listing;
}

// 64-bit objects: one TOC entry for g stays, and the merged entry's
// relocation no longer belongs to a csect.
TEST (XcoffLinkTable, TocEntriesOfOneGlobalMerge)
{
  scratch_dir dir;
  xcoff_driver_options o;
  o.is64 = true;
  xcoff_link_driver d (o, dir.file ("out"));
  ASSERT_TRUE (d.add_input (generated (dir, "toc1-64.o")));
  ASSERT_TRUE (d.add_input (generated (dir, "toc2-64.o")));
  EXPECT_EQ (csects_of (d.listing (), "toc1-64.o"), "  .tc0 size 0 relocs 0\n  .tc size 0x8 relocs 1\n  .rw size 0x4 relocs 0\n");
  EXPECT_EQ (csects_of (d.listing (), "toc2-64.o"), "  .tc0 size 0 relocs 0\n");
  EXPECT_EQ (std::string (d.entry ("g")->toc_section->owner->filename).substr (dir.file ("").size ()), "toc1-64.o");
}

// Which definition wins, silently: an object's over an archive member's,
// an object's over a shared object's; a shared descriptor export brings
// its code symbol.
TEST (XcoffLinkTable, RedefinitionsAndSharedExports)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      scratch_dir dir;
      xcoff_driver_options o;
      o.is64 = is64;
      std::string w = is64 ? "-64" : "-32";
      xcoff_link_driver d (o, dir.file ("out"));
      ASSERT_TRUE (d.add_input (generated (dir, "shr" + w + ".o"))) << d.listing ();
      EXPECT_EQ (entry_line (d, "sdef"), "class 5 SHARED_DEF");
      ASSERT_TRUE (d.add_input (generated (dir, "user" + w + ".o"))) << d.listing ();
      ASSERT_TRUE (d.add_input (generated (dir, "lib" + w + ".a"))) << d.listing ();
      EXPECT_STREQ (section_owner (d, "dup"), ("user" + w + ".o").c_str ());
      EXPECT_STREQ (section_owner (d, "sdef"), ("user" + w + ".o").c_str ());
      EXPECT_STREQ (section_owner (d, "need"), "m.o");
      // The member the index gave joins the inputs after the objects.
      EXPECT_NE (d.listing ().find ("file user" + w + ".o\n  .rw size 0x4 relocs 1\n  .rw size 0x4 relocs 0\nfile m.o\n"),
                 std::string::npos)
        << d.listing ();
      EXPECT_EQ (entry_line (d, "foo"), "class 10 SHARED_DEF|DESCRIPTOR");
      EXPECT_EQ (entry_line (d, ".foo"), "class 0 SHARED_DEF");
      EXPECT_EQ (d.entry (".foo")->descriptor, d.entry ("foo"));
      EXPECT_EQ (d.entry (".foo")->root.kind, LINK_SYM_UNDEFINED);
      ASSERT_NE (d.table ()->imports, nullptr);
      EXPECT_STREQ (d.table ()->imports->file, ("shr" + w + ".o").c_str ());
      EXPECT_TRUE (d.messages ().empty ()) << d.listing ();
    }
}

// Damaged objects fail with their message, naming the file.
TEST (XcoffLinkTable, DamagedObjectsAreRefused)
{
  struct row
  {
    const char *name;
    const char *message;
  };
  const row rows[] = {
    {"noaux-64.o", "noaux-64.o: class 2 symbol `x' has no aux entries"},
    {"misplaced-32.o", "misplaced-32.o: misplaced XTY_LD `x'"},
    {"badrel-64.o", "badrel-64.o: relocation symbol index 500 is out of range"},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.name);
      scratch_dir dir;
      xcoff_driver_options o;
      o.is64 = strstr (r.name, "64") != nullptr;
      xcoff_link_driver d (o, dir.file ("out"));
      EXPECT_FALSE (d.add_input (generated (dir, r.name)));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      ASSERT_FALSE (d.messages ().empty ());
      EXPECT_EQ (d.messages ().back (), r.message);
    }
}

// What keeping symbols makes, per width: global linkage code with a TOC
// entry for a called undefined function, a descriptor for local code, and
// the export rules.
TEST (XcoffLinkTable, ImportExportAndCollection)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      std::string w = is64 ? "-64" : "-32";
      unsigned glink = is64 ? 40 : 36, toc = is64 ? 8 : 4, desc = is64 ? 24 : 12;
      {
        // The entry .main calls .foo, which nothing defines.
        scratch_dir dir;
        xcoff_driver_options o;
        o.is64 = is64;
        o.gc = true;
        o.entry = ".main";
        xcoff_link_driver d (o, dir.file ("out"));
        ASSERT_TRUE (d.add_input (generated (dir, "call" + w + ".o")));
        ASSERT_TRUE (d.resolve ()) << d.listing ();
        EXPECT_EQ (d.table ()->linkage_section->size, glink);
        EXPECT_EQ (d.table ()->toc_section->size, toc);
        EXPECT_EQ (d.table ()->descriptor_section->size, 0u);
        EXPECT_EQ (d.table ()->ldinfo.ldrel_count, 1u);
        EXPECT_EQ (entry_line (d, ".foo"), "class 6 REFERENCED|DEFINED|CALLED|KEPT|WAS_UNDEFINED");
        EXPECT_EQ (entry_line (d, "foo"), "class 4 LOADER_RELOC|OWN_TOC|IMPORTED|KEPT|DESCRIPTOR|WAS_UNDEFINED");
        EXPECT_EQ (d.entry ("foo")->output_index, -2);
        // Unreferenced csects are left at size 0.
        EXPECT_EQ (csects_of (d.listing (), "call" + w + ".o"),
                   "  .pr size 0x10 relocs 1\n  .rw size 0 relocs 0\n  .rw size 0 relocs 0\n"
                   "  .rw size 0 relocs 0\n  .rw size 0 relocs 0\n");
      }
      {
        // Exporting bar, whose code .bar is local, makes its descriptor.
        scratch_dir dir;
        xcoff_driver_options o;
        o.is64 = is64;
        o.exports = {"bar", "hid"};
        xcoff_link_driver d (o, dir.file ("out"));
        ASSERT_TRUE (d.add_input (generated (dir, "call" + w + ".o")));
        xcoff_link_hash_entry *hid = d.entry ("hid");
        uint64_t hid_flags = hid->flags;
        ASSERT_TRUE (d.resolve ()) << d.listing ();
        EXPECT_EQ (d.table ()->descriptor_section->size, desc);
        EXPECT_EQ (d.table ()->descriptor_section->relocation_count, 2u);
        EXPECT_EQ (entry_line (d, "bar"), "class 10 REFERENCED|DEFINED|EXPORTED|KEPT|DESCRIPTOR");
        // The hidden export changes nothing.
        EXPECT_EQ (hid->flags & XSYM_EXPORTED, 0u);
        EXPECT_EQ (hid_flags & ~XSYM_KEPT, hid->flags & ~XSYM_KEPT);
        // Without collection everything is kept: the descriptor's two
        // loader relocations and the call's global linkage TOC entry.
        EXPECT_EQ (d.table ()->ldinfo.ldrel_count, 3u);
      }
      {
        scratch_dir dir;
        xcoff_driver_options o;
        o.is64 = is64;
        o.exports = {"intl"};
        xcoff_link_driver d (o, dir.file ("out"));
        ASSERT_TRUE (d.add_input (generated (dir, "call" + w + ".o")));
        EXPECT_FALSE (d.resolve ());
        ASSERT_FALSE (d.messages ().empty ());
        EXPECT_EQ (d.messages ().front (), "out: cannot export internal symbol `intl`.");
      }
      {
        // A static link marks .foo's descriptor undefined, never imported.
        scratch_dir dir;
        xcoff_driver_options o;
        o.is64 = is64;
        o.dynamic = false;
        o.gc = true;
        o.entry = ".main";
        xcoff_link_driver d (o, dir.file ("out"));
        ASSERT_TRUE (d.add_input (generated (dir, "call" + w + ".o")));
        ASSERT_TRUE (d.resolve ()) << d.listing ();
        EXPECT_EQ (entry_line (d, ".foo"), "class 0 REFERENCED|CALLED|KEPT|WAS_UNDEFINED");
        EXPECT_EQ (d.table ()->linkage_section->size, 0u);
      }
    }
}

// Automatic export under garbage collection: "most" skips names with a
// leading '_' and archive members' unreferenced symbols, "all" takes both.
TEST (XcoffLinkTable, AutomaticExports)
{
  struct row
  {
    int flags;
    const char *init;
    const char *unref;
  };
  const row rows[] = {
    {XEXPORT_MOST, "class 5 DEFINED", "class 5 DEFINED"},
    {XEXPORT_ALL, "class 5 DEFINED|KEPT", "class 5 DEFINED|KEPT"},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.flags);
      scratch_dir dir;
      xcoff_driver_options o;
      o.gc = true;
      o.auto_export = r.flags;
      xcoff_link_driver d (o, dir.file ("out"));
      ASSERT_TRUE (d.add_input (generated (dir, "call-32.o")));
      ASSERT_TRUE (d.add_input (generated (dir, "user-32.o")));
      ASSERT_TRUE (d.add_input (generated (dir, "lib-32.a")));
      ASSERT_TRUE (d.resolve ()) << d.listing ();
      EXPECT_EQ (entry_line (d, "_init"), r.init);
      EXPECT_EQ (entry_line (d, "unref"), r.unref);
      EXPECT_EQ (entry_line (d, "spare"), "class 5 DEFINED|KEPT");
    }
}

// Import names split into path and file; imports with a value become
// absolute; asking twice about an archive's shared members walks it once.
TEST (XcoffLinkTable, ImportNamesAndArchiveRecords)
{
  scratch_dir dir;
  xcoff_link_driver d ({}, dir.file ("out"));
  struct row
  {
    const char *name, *path, *file;
  };
  const row rows[] = {
    {"libc.a", "", "libc.a"},
    {"/libc.a", "/", "libc.a"},
    {"/usr/lib/libc.a", "/usr/lib", "libc.a"},
    {"lib/sub/", "lib/sub", ""},
  };
  for (const row &r : rows)
    {
      const char *path = nullptr, *file = nullptr;
      ASSERT_TRUE (xcoff_split_import_name (d.output (), r.name, &path, &file));
      EXPECT_STREQ (path, r.path) << r.name;
      EXPECT_STREQ (file, r.file) << r.name;
    }
  std::string lib = generated (dir, "lib-32.a");
  oxel *archive = oxel_open_for_reading (lib.c_str (), "aixcoff-rs6000");
  ASSERT_TRUE (archive != nullptr && oxel_probe_format (archive, OXEL_KIND_ARCHIVE));
  EXPECT_FALSE (xcoff_archive_has_shared_member (&d.info (), archive));
  EXPECT_EQ (xcoff_archive_record_get (&d.info (), archive)->shared, 2);
  // The answer is kept: a second question does not read the members.
  xcoff_archive_record_get (&d.info (), archive)->shared = 3;
  EXPECT_TRUE (xcoff_archive_has_shared_member (&d.info (), archive));
  oxel_close_without_writing (archive);

  xcoff_link_hash_entry *h = reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (d.info ().link_table, ".fn", true, true, false));
  EXPECT_EQ (h->output_index, -1);
  EXPECT_EQ (h->u.toc_index, -1);
  EXPECT_EQ (h->ldindx, -1);
  EXPECT_EQ (h->smclas, XMC_UA);
  h->root.kind = LINK_SYM_UNDEFINED;
  ASSERT_TRUE (xcoff_link_import_symbol (d.output (), &d.info (), &h->root, ~oxel_vma (0), "/usr/lib", "libc.a",
                                         "shr.o", 0));
  // The undefined descriptor is imported in place of its code.
  xcoff_link_hash_entry *fn = d.entry ("fn");
  ASSERT_NE (fn, nullptr);
  EXPECT_EQ (entry_line (d, "fn"), "class 4 IMPORTED|DESCRIPTOR");
  EXPECT_EQ (fn->ldindx, 1);
  xcoff_link_hash_entry *abs = reinterpret_cast<xcoff_link_hash_entry *> (
    oxel_link_hash_lookup (d.info ().link_table, "sys", true, true, false));
  ASSERT_TRUE (xcoff_link_import_symbol (d.output (), &d.info (), &abs->root, 0x1234, "/usr/lib", "libc.a", "shr.o",
                                         XSYM_SYSCALL32));
  EXPECT_EQ (entry_line (d, "sys"), "class 7 IMPORTED|SYSCALL32");
  EXPECT_EQ (abs->ldindx, 1);
  EXPECT_EQ (abs->root.u.defined.value, 0x1234u);
  EXPECT_EQ (d.table ()->imports->next, nullptr);
}

namespace
{
// far-W.o through the driver, everything kept (or collected from .fwd and
// .back), laid out with one csect moved.
struct far_link
{
  scratch_dir dir;
  std::unique_ptr<xcoff_link_driver> d;
  far_link (bool is64, bool gc = false)
  {
    xcoff_driver_options o;
    o.is64 = is64;
    o.gc = gc;
    o.entry = ".fwd";
    o.exports = {".back"};
    d = std::make_unique<xcoff_link_driver> (o, dir.file ("out"));
    EXPECT_TRUE (d->add_input (generated (dir, is64 ? "far-64.o" : "far-32.o")));
    EXPECT_TRUE (d->resolve ()) << d->listing ();
  }
  // The distance of the first branch of .fwd (or of .back) to .callee with
  // nothing moved.
  int64_t base (const char *from)
  {
    d->lay_out ();
    return int64_t (d->address_of (".callee") - d->address_of (from));
  }
  std::string stubs ()
  {
    std::string out;
    std::istringstream in (d->listing ());
    for (std::string l; std::getline (in, l);)
      if (l.rfind ("stub", 0) == 0)
        out += l + "\n";
    return out;
  }
};
}

// Which branches need a stub: the reach is [-32 MB, +32 MB) from the
// branch; two far branches to one target share a stub; a stub to global
// linkage code is the 24-byte kind, to a local function the 16-byte one.
TEST (XcoffLinkStubs, FarBranchesGetStubs)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      struct row
      {
        const char *moved;
        int64_t distance;       // of the branch from the moved side, before stubs
        const char *stubs;
      };
      // Moving .callee moves .back away from the linkage code of .ext at
      // the start of the text too: its branch gets a stub of its own.
      const char *ext_stub = "stub .@FIX0.tramp.ext kind 2 offset 0\nstub section .pr size 24 relocs 1\n";
      const row rows[] = {
        {".callee", 0x2000000 - 4, ext_stub},
        {".callee", 0x2000000,
         "stub .@FIX0.tramp.callee kind 1 offset 0\nstub .@FIX1.tramp.ext kind 2 offset 0\n"
         "stub section .pr size 16 relocs 1\nstub section .pr size 24 relocs 1\n"},
        {".back", -0x2000000, ext_stub},
        {".back", -0x2000004,
         "stub .@FIX0.tramp.callee kind 1 offset 0\nstub .@FIX0.tramp.ext kind 2 offset 0x10\n"
         "stub section .pr size 40 relocs 2\n"},
      };
      for (const row &r : rows)
        {
          SCOPED_TRACE (r.distance);
          far_link f (is64);
          bool forward = strcmp (r.moved, ".callee") == 0;
          int64_t base = f.base (forward ? ".fwd" : ".back");
          oxel_vma move = oxel_vma (forward ? r.distance - base : base - r.distance);
          ASSERT_TRUE (f.d->make_stubs (r.moved, move)) << f.d->listing ();
          EXPECT_EQ (f.stubs (), r.stubs);
          EXPECT_TRUE (f.d->messages ().empty ()) << f.d->listing ();
        }
    }
}

// A far call whose descriptor csect was swept brings it back with its two
// relocations; the stub's load reaches TOC entries below the anchor and up
// to 32 KB above it.
TEST (XcoffLinkStubs, SweptDescriptorAndTocReach)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      far_link f (is64, true);
      xcoff_link_hash_entry *desc = f.d->entry ("callee");
      asection *csect = desc->root.u.defined.section;
      EXPECT_EQ (csect->size, 0u);
      int64_t base = f.base (".fwd");
      ASSERT_TRUE (f.d->make_stubs (".callee", oxel_vma (0x2000000 - base))) << f.d->listing ();
      EXPECT_EQ (csect->size, is64 ? 24u : 12u);
      EXPECT_EQ (csect->relocation_count, 2u);
      EXPECT_NE (desc->flags & XSYM_OWN_TOC, 0u);
      auto *stub = reinterpret_cast<xcoff_stub_entry *> (
        oxel_hash_lookup (&f.d->table ()->stub_table, ".@FIX0.tramp.callee", false, false));
      ASSERT_NE (stub, nullptr);
      asection *stub_section = stub->hcsect->root.u.defined.section;
      ASSERT_NE (stub_section->contents, nullptr);
      EXPECT_EQ (oxel_get_32 (stub_section->owner, stub_section->contents + 4), is64 ? 0xe80c0000u : 0x800c0000u);
      asection *tc = desc->toc_section;
      oxel_vma entry = tc->output_section->vma + tc->offset_in_output + desc->u.toc_offset;
      struct row
      {
        int64_t offset;         // of the entry from the anchor
        bool ok;
      };
      const row rows[] = {{-0x10, true}, {0, true}, {0x7ffc, true}, {0x8000, false}, {0xfff0, false}};
      for (const row &r : rows)
        {
          SCOPED_TRACE (r.offset);
          size_t before = f.d->messages ().size ();
          EXPECT_EQ (xcoff_stub_patch_toc_offset (&f.d->info (), stub, entry - oxel_vma (r.offset)), r.ok);
          if (r.ok)
            EXPECT_EQ (oxel_get_32 (stub_section->owner, stub_section->contents),
                       (is64 ? 0xe9820000u : 0x81820000u) | (uint32_t (r.offset) & 0xffff));
          else
            {
              ASSERT_EQ (f.d->messages ().size (), before + 1);
              EXPECT_EQ (f.d->messages ().back (),
                         "TOC overflow during stub generation; try -mminimal-toc when compiling");
              EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FILE_TOO_LARGE);
            }
        }
    }
}

// The calculators over the driver's entries: TOC halves, the TOC restore
// after calls, absolute branches and an unsupported type.
TEST (XcoffLinkCalculators, ComputeFromTheLinkEntries)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      far_link f (is64);
      f.d->lay_out ();
      const auto &table = is64 ? xcoff64_calc_table : xcoff_calc_table;
      oxel *input = f.d->info ().first_input;
      xcoff_link_file_data *ld = xcoff_data (input)->link;
      auto index_of = [&] (const char *name) {
        for (uint64_t i = 0; i < ld->symbol_count; i++)
          if (ld->sym_hashes[i] != nullptr && strcmp (ld->sym_hashes[i]->root.root.string, name) == 0)
            return int32_t (i);
        return int32_t (-1);
      };
      asection *fwd = f.d->entry (".fwd")->root.u.defined.section;
      const reloc_howto_type *rows = is64 ? xcoff64_howto_table : xcoff_howto_table;
      oxel *output = f.d->output ();
      struct toc_row
      {
        unsigned type;
        oxel_vma result;
      };
      for (const toc_row &r : {toc_row {48, 2}, toc_row {49, 0x8000}, toc_row {3, 0x18000}})
        {
          // Symbol 0 (.t0) has no entry: the value is taken as it is.
          internal_reloc rel {0, 0, uint16_t (r.type), 15};
          reloc_howto_type howto = rows[3];
          oxel_vma result = 0;
          EXPECT_TRUE (table[r.type] (input, fwd, output, &rel, nullptr, &howto, 0x20000000 + 0x18000, 0, &result,
                                      nullptr, &f.d->info ()));
          EXPECT_EQ (result, r.result) << r.type;
        }
      struct br_row
      {
        const char *target;
        uint32_t next, next_after, insn_after;
        bool pc_relative;
      };
      uint32_t restore = is64 ? 0xe8410028 : 0x80410014;
      const br_row brs[] = {
        {".ext", 0x4ffffb82, restore, 0x48000001, true},        // cror 31,31,31 after a call to .gl
        {".ext", 0x4def7b82, restore, 0x48000001, true},
        {".callee", restore, 0x60000000, 0x48000001, true},     // the restore after an ordinary call
        {".callee", 0x4ffffb82, 0x4ffffb82, 0x48000001, true},
        {".absx", 0x60000000, 0x60000000, 0x48000003, false},   // an absolute target
      };
      for (const br_row &r : brs)
        {
          SCOPED_TRACE (r.target);
          int32_t index = index_of (r.target);
          ASSERT_GE (index, 0);
          oxel_byte contents[16] = {};
          oxel_put_32 (input, 0x48000001, contents);     // bl
          oxel_put_32 (input, r.next, contents + 4);
          internal_reloc rel {fwd->vma, index, R_BR, 0x99};
          reloc_howto_type howto = rows[R_BR];
          oxel_vma result = 0;
          EXPECT_TRUE (table[R_BR] (input, fwd, output, &rel, nullptr, &howto, f.d->address_of (r.target), 0,
                                    &result, contents, &f.d->info ()));
          EXPECT_EQ (oxel_get_32 (input, contents + 4), r.next_after);
          EXPECT_EQ (oxel_get_32 (input, contents), r.insn_after);
          EXPECT_EQ (bool (howto.pc_relative), r.pc_relative);
        }
      // A relocation whose symbol index lies past the table.
      internal_reloc bad {fwd->vma, 100000, R_BR, 0x99};
      reloc_howto_type howto = rows[R_BR];
      oxel_vma result = 0;
      oxel_byte contents[16] = {};
      EXPECT_FALSE (table[R_BR] (input, fwd, output, &bad, nullptr, &howto, 0, 0, &result, contents, &f.d->info ()));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      internal_reloc seven {0, 0, 7, 15};
      EXPECT_FALSE (table[7] (input, fwd, output, &seven, nullptr, &howto, 0, 0, &result, nullptr, &f.d->info ()));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      // Not a TLS symbol: "bad value" too.
      internal_reloc tls {0, index_of (".callee"), 32, 31};
      reloc_howto_type tls_howto = rows[32];
      oxel_set_error (OXEL_ERROR_NONE);
      EXPECT_FALSE (table[32] (input, fwd, output, &tls, nullptr, &tls_howto, 0, 0, &result, nullptr, &f.d->info ()));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      std::vector<std::string> m = f.d->messages ();
      ASSERT_GE (m.size (), 3u);
      EXPECT_EQ (m[m.size () - 3], std::string (is64 ? "far-64.o" : "far-32.o")
                                     + ": relocation symbol index 100000 is out of range");
      EXPECT_EQ (m[m.size () - 2], std::string (is64 ? "far-64.o" : "far-32.o") + ": unsupported relocation type 0x7");
      EXPECT_EQ (m.back (), std::string (is64 ? "far-64.o" : "far-32.o")
                              + ": TLS relocation at 0x0 over non-TLS symbol .callee (0x0)\n");
    }
}

// Each function symbol counts its line-number entries, from its own line-0
// entry up to the next function's; a function whose csect lies in no
// section cannot have any.
TEST (XcoffLinkTable, FunctionLineNumbers)
{
  for (bool is64 : {false, true})
    {
      SCOPED_TRACE (is64);
      scratch_dir dir;
      xcoff_driver_options o;
      o.is64 = is64;
      xcoff_link_driver d (o, dir.file ("out"));
      std::string w = is64 ? "-64" : "-32";
      ASSERT_TRUE (d.add_input (generated (dir, "lines" + w + ".o"))) << d.listing ();
      xcoff_link_file_data *ld = xcoff_data (d.info ().first_input)->link;
      ASSERT_NE (ld, nullptr);
      // Symbols: .text (with its aux), .f at 2, .g at 5.
      EXPECT_EQ (ld->lineno_counts[2], 3u);
      EXPECT_EQ (ld->lineno_counts[5], 2u);
      asection *csect = d.entry (".f")->root.u.defined.section;
      EXPECT_EQ (uint64_t (csect->line_filepos), is64 ? 24u + 72 + 16 : 20u + 40 + 16);

      xcoff_link_driver bad (o, dir.file ("out2"));
      EXPECT_FALSE (bad.add_input (generated (dir, "lines-abs" + w + ".o")));
      ASSERT_FALSE (bad.messages ().empty ());
      EXPECT_EQ (bad.messages ().back (), "lines-abs" + w + ".o: `.f' has line numbers but no enclosing section");
    }
}

// Common csects: the larger one holds the common, the other's csect gets
// size 0, and allocating the common defines the entry.
TEST (XcoffLinkTable, CommonCsects)
{
  scratch_dir dir;
  xcoff_driver_options o;
  o.is64 = true;
  xcoff_link_driver d (o, dir.file ("out"));
  ASSERT_TRUE (d.add_input (generated (dir, "cm8-64.o")));
  ASSERT_TRUE (d.add_input (generated (dir, "cm16-64.o")));
  xcoff_link_hash_entry *cm = d.entry ("cm");
  ASSERT_EQ (cm->root.kind, LINK_SYM_COMMON);
  EXPECT_EQ (cm->root.u.common.size, 16u);
  EXPECT_EQ (cm->root.u.common.info->align_log2, 3u);
  asection *holder = cm->root.u.common.info->section;
  EXPECT_STREQ (holder->name, ".bss");
  EXPECT_EQ (csects_of (d.listing (), "cm8-64.o"), "  .bss size 0 relocs 0\n");
  EXPECT_EQ (entry_line (d, "cm"), "class 5 REFERENCED");
  ASSERT_TRUE (d.output ()->vector->allocate_common (d.output (), &d.info (), &cm->root));
  EXPECT_EQ (cm->root.kind, LINK_SYM_DEFINED);
  EXPECT_EQ (entry_line (d, "cm"), "class 5 REFERENCED|DEFINED");
}

// A shared member of an archive is imported under the archive's name with
// the member's; loader relocations can be counted against named symbols.
TEST (XcoffLinkTable, SharedArchiveMembersAndNamedLoaderRelocs)
{
  scratch_dir dir;
  xcoff_link_driver d ({}, dir.file ("out"));
  ASSERT_TRUE (d.add_input (generated (dir, "call-32.o")));
  std::string lib = generated (dir, "libshr-32.a");
  ASSERT_TRUE (d.add_input (lib)) << d.listing ();
  EXPECT_EQ (entry_line (d, "foo"), "class 10 SHARED_DEF|DESCRIPTOR");
  EXPECT_EQ (entry_line (d, ".foo"), "class 0 REFERENCED|SHARED_DEF|CALLED");
  ASSERT_NE (d.table ()->imports, nullptr);
  EXPECT_EQ (std::string (d.table ()->imports->path) + "/" + d.table ()->imports->file, lib);
  EXPECT_STREQ (d.table ()->imports->member, "shr.o");
  oxel *archive = d.entry ("foo")->root.u.undefined.file->containing_archive;
  ASSERT_NE (archive, nullptr);
  EXPECT_TRUE (xcoff_archive_has_shared_member (&d.info (), archive));

  EXPECT_FALSE (xcoff_link_count_loader_reloc (d.output (), &d.info (), "nosuch"));
  EXPECT_EQ (d.messages ().back (), "nosuch: no such symbol");
  ASSERT_TRUE (xcoff_link_count_loader_reloc (d.output (), &d.info (), "spare"));
  EXPECT_EQ (entry_line (d, "spare"), "class 5 REFERENCED|DEFINED|LOADER_RELOC|KEPT");
  EXPECT_EQ (d.table ()->ldinfo.ldrel_count, 1u);
  ASSERT_TRUE (xcoff_link_note_assignment (d.output (), &d.info (), "script_sym"));
  EXPECT_EQ (entry_line (d, "script_sym"), "class 4 DEFINED");
  ASSERT_TRUE (xcoff_link_note_set_size (d.output (), &d.info (), &d.entry ("spare")->root, 64));
  ASSERT_NE (d.table ()->size_list, nullptr);
  EXPECT_EQ (d.table ()->size_list->size, 64u);
  EXPECT_NE (d.entry ("spare")->flags & XSYM_HAS_SET_SIZE, 0u);
}

// Damaged objects and shared objects of the readers' fixtures, and every
// truncation of the link fixtures, enter the table or fail with an error:
// never a crash or a read outside the file.
TEST (XcoffLinkTable, DamagedInputsNeverCrash)
{
  scratch_dir dir;
  std::vector<std::string> inputs;
  const std::string vistra = std::string (FIXTURE_DIR) + "/../../vistra/fixtures/xcoff/";
  for (const char *script : {"make-xcoff.py", "make-loader.py"})
    {
      run_result r = run_program ("/usr/bin/python3", {vistra + script, dir.file ("")});
      ASSERT_EQ (r.status, 0) << r.err;
    }
  for (const char *name : {"sixty.o", "sixty-auxtype.o", "sixty-auxindex.o", "sixty-badtype.o", "small.o",
                           "class145.o", "strsize3.o", "inline8.o", "corrupt-name.o", "short.o",
                           "symptr-past-end.o", "overflow.o", "shr.o", "shr64.o", "noshr.o", "shr-count.o", "shr-nameoff.o",
                           "shr-short.o"})
    inputs.push_back (dir.file (name));
  for (const char *name : {"far-32.o", "call-64.o", "shr-64.o", "lines-32.o"})
    {
      std::string whole = read_file (generated (dir, name));
      for (size_t cut = 0; cut < whole.size (); cut += 7)
        {
          std::string path = dir.file (std::to_string (cut) + "-" + name);
          write_file (path, whole.substr (0, cut));
          inputs.push_back (path);
        }
    }
  for (const std::string &input : inputs)
    for (bool is64 : {false, true})
      {
        xcoff_driver_options o;
        o.is64 = is64;
        o.gc = true;
        o.entry = ".main";
        xcoff_link_driver d (o, dir.file ("out"));
        oxel_set_error (OXEL_ERROR_NONE);
        if (d.add_input (input))
          {
            d.resolve ();
            d.make_stubs ();
          }
        else
          EXPECT_NE (oxel_last_error (), OXEL_ERROR_NONE) << input;
      }
}

// Keeping follows relocations without recursing per csect: a chain of
// 100,000 csects from the entry keeps every one of them.
TEST (XcoffLinkTable, LongChainsAreKept)
{
  scratch_dir dir;
  xcoff_driver_options o;
  o.is64 = true;
  o.gc = true;
  o.entry = "head";
  xcoff_link_driver d (o, dir.file ("out"));
  ASSERT_TRUE (d.add_input (generated (dir, "chain-64.o")));
  ASSERT_TRUE (d.resolve ()) << d.messages ().size ();
  size_t kept = 0, all = 0;
  for (asection *s = d.info ().first_input->sections; s != nullptr; s = s->next)
    if (strcmp (s->name, ".rw") == 0)
      {
        all++;
        kept += s->gc_marked && s->size == 8;
      }
  EXPECT_EQ (all, 100000u);
  EXPECT_EQ (kept, all);
}
