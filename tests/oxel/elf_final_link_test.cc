// The ELF final link end to end on llvm-mc objects
// (tests/oxel/fixtures/elffinal/make-fixtures.sh): the inputs are added and
// placed as the linker program would, the output is written, and
// llvm-readelf, llvm-objdump and ld.lld read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elf-readelf-listing.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
constexpr const char *freebsd = "elf64-powerpc-freebsd";

std::string
fixture (const char *name)
{
  return fixture_path (std::string ("elffinal/") + name);
}

run_result
llvm (const std::string &tool, const std::vector<std::string> &args)
{
  return run_program ("/usr/bin/" + tool, args);
}

// A link of fixture objects into OUTPUT_KIND, written by the final link.
struct final_link_case
{
  elf_link_driver driver;
  elf_test_layout layout;

  explicit final_link_case (oxel_output_kind kind = OXEL_OUTPUT_EXECUTABLE) : driver (freebsd, kind) {}

  bool add (std::initializer_list<const char *> names)
  {
    for (const char *name : names)
      if (!driver.add (fixture (name)))
        return false;
    return true;
  }

  bool link () { return layout.link (driver); }
  std::string path () const { return driver.output_path (); }
};

// What llvm-readelf -S -r -s prints for PATH, read once per file.
std::string
listing_of (const std::string &path)
{
  run_result r = llvm ("llvm-readelf", {"-S", "-r", "-s", "--wide", path});
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

// One symbol line of llvm-readelf -s.
struct symbol_line
{
  uint64_t value;
  uint64_t size;
  std::string type, bind, index, name;
};

std::vector<symbol_line>
symbols_of (const std::string &listing)
{
  std::vector<symbol_line> lines;
  std::istringstream in (listing.substr (std::min (listing.find ("Symbol table"), listing.size ())));
  std::string line;
  while (std::getline (in, line))
    {
      unsigned number;
      char value[40], type[40], bind[40], vis[40], index[40], name[200] = "";
      unsigned long long size;
      if (sscanf (line.c_str (), " %u: %39s %llu %39s %39s %39s %39s %199s", &number, value, &size, type, bind, vis,
                  index, name)
          < 7)
        continue;
      lines.push_back ({strtoull (value, nullptr, 16), size, type, bind, index, name});
    }
  return lines;
}

// The relocations llvm-readelf lists: offset, type and symbol text.
std::vector<std::string>
relocs_of (const std::string &listing)
{
  std::vector<std::string> lines;
  std::istringstream in (listing);
  std::string line;
  while (std::getline (in, line))
    {
      std::istringstream fields (line);
      std::string offset, info, type, value, rest;
      if (!(fields >> offset >> info >> type) || type.rfind ("R_PPC64_", 0) != 0)
        continue;
      std::getline (fields, rest);
      fields.clear ();
      std::istringstream tail (rest);
      std::string symbol_value, name, plus, addend;
      tail >> symbol_value >> name >> plus >> addend;
      lines.push_back (offset.substr (offset.size () - 8) + " " + type + " " + name + "+" + addend);
    }
  return lines;
}

// The bytes of every section as llvm-objdump -s prints them, decoded.
std::map<std::string, std::string>
contents_of (const std::string &path)
{
  run_result r = llvm ("llvm-objdump", {"-s", path});
  EXPECT_EQ (r.status, 0) << r.err;
  std::map<std::string, std::string> sections;
  std::string *bytes = nullptr;
  std::istringstream in (r.out);
  std::string line;
  const std::string heading = "Contents of section ";
  while (std::getline (in, line))
    {
      if (line.rfind (heading, 0) == 0)
        {
          bytes = &sections[line.substr (heading.size (), line.size () - heading.size () - 1)];
          continue;
        }
      if (bytes == nullptr || line.size () < 2 || line[0] != ' ')
        continue;
      std::istringstream fields (line);
      std::string address, word;
      fields >> address;
      for (int i = 0; i < 4 && fields >> word; i++)
        {
          if (word.size () % 2 != 0 || word.find_first_not_of ("0123456789abcdef") != std::string::npos)
            break;
          for (size_t k = 0; k < word.size (); k += 2)
            bytes->push_back ((char) strtoul (word.substr (k, 2).c_str (), nullptr, 16));
        }
    }
  return sections;
}

// The big-endian number of SIZE bytes at AT.
uint64_t
big (const std::string &bytes, size_t at, size_t size = 8)
{
  uint64_t v = 0;
  for (size_t i = 0; i < size; i++)
    v = v << 8 | (uint8_t) bytes.at (at + i);
  return v;
}

std::map<std::string, symbol_line>
by_name (const std::vector<symbol_line> &lines)
{
  std::map<std::string, symbol_line> m;
  for (const symbol_line &s : lines)
    if (!s.name.empty ())
      m[s.name] = s;
  return m;
}

// The shape of .symtab: type, binding and name per entry, the locals in
// their order, the globals (in the link table's order) sorted by name.
std::vector<std::string>
shape_of (const std::vector<symbol_line> &lines)
{
  std::vector<std::string> shape;
  size_t first_global = shape.size ();
  for (const symbol_line &s : lines)
    {
      if (s.bind == "LOCAL")
        first_global = shape.size () + 1;
      shape.push_back (s.type + " " + s.bind + (s.name.empty () ? "" : " " + s.name));
    }
  std::sort (shape.begin () + (long) first_global, shape.end (),
             [] (const std::string &a, const std::string &b) { return a.substr (a.rfind (' ')) < b.substr (b.rfind (' ')); });
  return shape;
}

const std::vector<std::string> linked_symbols{
  "NOTYPE LOCAL",        "SECTION LOCAL .text", "SECTION LOCAL .data", "FILE LOCAL a.o",      "NOTYPE LOCAL local_a",
  "FILE LOCAL b.o",      "NOTYPE LOCAL tmp",    "FUNC GLOBAL _start",  "OBJECT GLOBAL a_data", "OBJECT GLOBAL b_data"};

TEST (ElfFinalLink, ExecutableGetsItsDataRelocatedAndItsSymbolsInOrder)
{
  final_link_case c;
  ASSERT_TRUE (c.driver.ready ());
  ASSERT_TRUE (c.add ({"a.o", "b.o"}));
  ASSERT_TRUE (c.link ());

  // Null symbol, a section symbol per output section, each input's made-up
  // STT_FILE before its locals, then the globals; sh_info is the first
  // global.
  std::string listing = listing_of (c.path ());
  std::vector<symbol_line> symbols = symbols_of (listing);
  EXPECT_EQ (shape_of (symbols), linked_symbols);
  EXPECT_EQ (section_of (listing, ".symtab").info, 7u);
  section_line text = section_of (listing, ".text");
  section_line data = section_of (listing, ".data");
  ASSERT_TRUE (text.found && data.found);

  // Every global as ld.lld writes it for the same inputs, at our addresses.
  auto ours = by_name (symbols);
  EXPECT_EQ (ours["_start"].value, text.address);
  EXPECT_EQ (ours["a_data"].value, data.address);
  EXPECT_EQ (ours["b_data"].value, data.address + 32);
  EXPECT_EQ (ours["local_a"].value, data.address + 16);
  EXPECT_EQ (ours["tmp"].value, data.address + 48);
  auto theirs = by_name (symbols_of (fixture_bytes ("elffinal/lld-exe.txt")));
  for (const char *name : {"_start", "a_data", "b_data"})
    {
      EXPECT_EQ (ours[name].type, theirs[name].type) << name;
      EXPECT_EQ (ours[name].bind, theirs[name].bind) << name;
      EXPECT_EQ (ours[name].size, theirs[name].size) << name;
      EXPECT_EQ (ours[name].index, theirs[name].index) << name;
    }

  // The absolute and pc-relative data relocations, applied.
  std::map<std::string, std::string> bytes = contents_of (c.path ());
  ASSERT_EQ (bytes[".data"].size (), 56u);
  const std::string &d = bytes[".data"];
  uint64_t a = data.address, b = data.address + 32;
  EXPECT_EQ (big (d, 0), b);                         // .quad b_data
  EXPECT_EQ (big (d, 8, 4), (uint32_t) (b + 4));        // .long b_data + 4
  EXPECT_EQ (big (d, 16), a + 16);                   // .quad local_a: .data + 16
  EXPECT_EQ (big (d, 24), b - (a + 24));             // .quad b_data - .
  EXPECT_EQ (big (d, 32), 0x1122334455667788u);
  EXPECT_EQ (big (d, 40), a);                        // b.o's .quad a_data
  EXPECT_EQ (big (d, 48), b + 16);                   // b.o's .quad tmp
  EXPECT_EQ (bytes[".text"], std::string ("\x60\x00\x00\x00\x4e\x80\x00\x20", 8));
  EXPECT_TRUE (relocs_of (listing).empty ());
}

TEST (ElfFinalLink, RelocatableOutputKeepsEveryRelocationInOrder)
{
  final_link_case c (OXEL_OUTPUT_RELOCATABLE);
  ASSERT_TRUE (c.driver.ready ());
  ASSERT_TRUE (c.add ({"a.o", "b.o"}));
  ASSERT_TRUE (c.link ());

  // Four and two relocations, b.o's moved by its place, the output's
  // section symbols standing for the inputs' ones.
  std::string listing = listing_of (c.path ());
  EXPECT_EQ (relocs_of (listing),
             (std::vector<std::string>{"00000000 R_PPC64_ADDR64 b_data+0", "00000008 R_PPC64_ADDR32 b_data+4",
                                       "00000010 R_PPC64_ADDR64 .data+10", "00000018 R_PPC64_REL64 b_data+0",
                                       "00000028 R_PPC64_ADDR64 a_data+0", "00000030 R_PPC64_ADDR64 .data+30"}));
  EXPECT_EQ (shape_of (symbols_of (listing)), linked_symbols);
  EXPECT_EQ (section_of (listing, ".symtab").info, 7u);
  // Values are section offsets, not addresses.
  for (const symbol_line &s : symbols_of (listing))
    {
      EXPECT_LT (s.value, 0x40u) << s.name;
    }

  // ld.lld links the result to the same bytes as it links the inputs.
  scratch_dir dir;
  ASSERT_EQ (llvm ("ld.lld", {c.path (), "-o", dir.file ("from_ours")}).status, 0);
  EXPECT_EQ (contents_of (dir.file ("from_ours"))[".data"], fixture_bytes ("elffinal/lld-exe-data.bin"));
}

// The COMDAT groups llvm-readelf -g lists: signature, then member names.
std::vector<std::string>
groups_of (const std::string &path)
{
  run_result r = llvm ("llvm-readelf", {"-g", path});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::string> groups;
  std::istringstream in (r.out);
  std::string line;
  while (std::getline (in, line))
    {
      if (size_t open = line.find ("' ["); line.rfind ("COMDAT group", 0) == 0 && open != std::string::npos)
        groups.push_back (line.substr (open + 3, line.find (']', open) - open - 3) + ":");
      else if (size_t close = line.find ("]   ");
               !groups.empty () && close != std::string::npos && line.find ("[Index]") == std::string::npos)
        groups.back () += " " + line.substr (close + 4);
    }
  return groups;
}

TEST (ElfFinalLink, RelocatableOutputKeepsSectionGroups)
{
  final_link_case c (OXEL_OUTPUT_RELOCATABLE);
  c.layout.keep_groups = true;
  ASSERT_TRUE (c.add ({"g1.o", "g2.o"}));
  ASSERT_TRUE (c.link ());

  // Each group with its signature (a global, a local, a global of the
  // second input) and its members, as ld.lld -r keeps them.
  const std::vector<std::string> groups{"f: .text.f .data.f .rela.data.f", "sig: .text.sig .data.sig .rela.data.sig",
                                        "h: .text.h"};
  EXPECT_EQ (groups_of (c.path ()), groups);

  // ld.lld takes the groups as COMDAT: linked with g2.o again, group h is
  // kept once; every address in .data is that of its symbol.
  scratch_dir dir;
  run_result linked = llvm ("ld.lld", {"-e", "0", c.path (), fixture ("g2.o"), "-o", dir.file ("x")});
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  std::map<std::string, symbol_line> symbols = by_name (symbols_of (listing_of (dir.file ("x"))));
  std::string data = contents_of (dir.file ("x"))[".data"];
  std::multiset<uint64_t> words, expected{symbols["f"].value, symbols["f"].value, symbols["f"].value,
                                          symbols["sig"].value, symbols["h"].value, symbols["h"].value};
  for (size_t at = 0; at + 8 <= data.size (); at += 8)
    words.insert (big (data, at));
  EXPECT_EQ (words, expected);
}

TEST (ElfFinalLink, EmittedRelocationsCarryOutputAddressesAndLldsTypes)
{
  final_link_case c;
  c.driver.info ().emit_relocs = 1;
  ASSERT_TRUE (c.add ({"a.o", "b.o"}));
  ASSERT_TRUE (c.link ());
  std::string listing = listing_of (c.path ());
  uint64_t data = section_of (listing, ".data").address;
  std::vector<std::string> ours = relocs_of (listing);
  std::vector<std::string> theirs = relocs_of (fixture_bytes ("elffinal/lld-emit.txt"));
  ASSERT_EQ (ours.size (), 6u);
  ASSERT_EQ (theirs.size (), ours.size ());
  const uint64_t offsets[] = {0, 8, 16, 24, 40, 48};
  for (size_t i = 0; i < ours.size (); i++)
    {
      char where[16];
      snprintf (where, sizeof where, "%08" PRIx64, (data + offsets[i]) & 0xffffffff);
      EXPECT_EQ (ours[i].substr (0, 8), where);
      // Same type against the same symbol as ld.lld's.
      EXPECT_EQ (ours[i].substr (9), theirs[i].substr (9));
    }
}

TEST (ElfFinalLink, StripAllWritesNoSymbolTable)
{
  final_link_case c;
  c.driver.info ().strip_mode = 3;
  ASSERT_TRUE (c.add ({"a.o", "b.o"}));
  ASSERT_TRUE (c.link ());
  std::string listing = listing_of (c.path ());
  EXPECT_FALSE (section_of (listing, ".symtab").found);
  EXPECT_FALSE (section_of (listing, ".strtab").found);
  EXPECT_EQ (section_of (listing, ".data").size, 56u);
}

TEST (ElfFinalLink, MergedStringsAreWrittenOnceAndEveryReferenceFollowsThem)
{
  final_link_case c;
  ASSERT_TRUE (c.add ({"m1.o", "m2.o"}));
  ASSERT_TRUE (c.link ());
  std::string listing = listing_of (c.path ());
  std::map<std::string, std::string> bytes = contents_of (c.path ());
  const std::string &strings = bytes[".rodata.str1.1"];
  size_t abc = strings.find (std::string ("abc\0", 4));
  ASSERT_NE (abc, std::string::npos) << strings;
  EXPECT_EQ (strings.find ("abc", abc + 1), std::string::npos) << strings;
  EXPECT_NE (strings.find (std::string ("zz\0", 3)), std::string::npos) << strings;

  // Locals, globals and relocations against the section symbol all land
  // on the one copy: "bc" is its tail.
  uint64_t at = section_of (listing, ".rodata.str1.1").address + abc;
  auto symbols = by_name (symbols_of (listing));
  EXPECT_EQ (symbols["s_abc"].value, at);
  EXPECT_EQ (symbols["again"].value, at);
  EXPECT_EQ (symbols["tail"].value, at + 1);
  const std::string &data = bytes[".data"];
  ASSERT_EQ (data.size (), 24u);
  EXPECT_EQ (big (data, 0), at);      // m1.o: .rodata.str1.1 + 0
  EXPECT_EQ (big (data, 8), at + 1);  // m1.o: tail
  EXPECT_EQ (big (data, 16), at);     // m2.o: .rodata.str1.1 + 3
}

TEST (ElfFinalLink, ARelocationBringsBackALocalTheDiscardSettingLeftOut)
{
  final_link_case c (OXEL_OUTPUT_RELOCATABLE);
  c.driver.info ().discard_mode = 3;
  ASSERT_TRUE (c.add ({"tls.o"}));
  ASSERT_TRUE (c.link ());
  std::string listing = listing_of (c.path ());
  EXPECT_EQ (relocs_of (listing), std::vector<std::string>{"00000000 R_PPC64_DTPREL64 tl+0"});
  std::vector<std::string> shape = shape_of (symbols_of (listing));
  EXPECT_EQ (std::count (shape.begin (), shape.end (), "TLS LOCAL tl"), 1) << testing::PrintToString (shape);

  // With every symbol stripped there is nothing for the relocation to name.
  final_link_case stripped (OXEL_OUTPUT_RELOCATABLE);
  stripped.driver.info ().strip_mode = 3;
  ASSERT_TRUE (stripped.add ({"tls.o"}));
  EXPECT_FALSE (stripped.link ());
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}

TEST (ElfFinalLink, UniqueLocalNamesGetTheirCounter)
{
  final_link_case c;
  c.driver.info ().unique_symbol = 1;
  ASSERT_TRUE (c.add ({"tmp.o", "tmp.o", "tmp.o"}));
  ASSERT_TRUE (c.link ());
  std::vector<std::string> names;
  for (const symbol_line &s : symbols_of (listing_of (c.path ())))
    if (s.type == "NOTYPE" && !s.name.empty ())
      names.push_back (s.name);
  EXPECT_EQ (names, (std::vector<std::string>{"tmp.0", "tmp.1", "tmp.2"}));
}

// An undefined reference and an overflowing field are the linker's to judge:
// both reach its callbacks and the output is still written.
TEST (ElfFinalLink, UndefinedAndOverflowingReferencesGoToTheLinker)
{
  final_link_case c;
  c.layout.base = 0x100000000;
  ASSERT_TRUE (c.add ({"a.o", "b.o", "undef.o"}));
  ASSERT_TRUE (c.link ());
  const std::vector<std::string> &events = c.driver.events ();
  EXPECT_NE (std::find (events.begin (), events.end (), "unresolved missing by undef.o error"), events.end ())
    << testing::PrintToString (events);
  EXPECT_NE (std::find (events.begin (), events.end (), "overflow R_PPC64_ADDR32 against b_data addend 4"),
             events.end ())
    << testing::PrintToString (events);
}

// Links that fail, each with its message.
struct failing_link
{
  const char *title;
  std::vector<const char *> inputs;
  std::map<std::string, std::string> renames;
  std::vector<std::string> reversed;
  std::string message;
};

TEST (ElfFinalLink, FailuresNameTheirCause)
{
  const failing_link cases[] = {
    {"reversed .ctors of 12 bytes", {"ctors.o"}, {{".ctors", ".init_array"}}, {".ctors"},
     "error: ctors.o: size of section .ctors is not multiple of address size"},
    {"32-bit input in a 64-bit link", {"a.o", "b.o", "c32.o"}, {}, {},
     "c32.o: file class ELFCLASS32 incompatible with ELFCLASS64"},
    {"undefined hidden symbol", {"hidden.o"}, {}, {}, "a.out: hidden symbol `f' isn't defined"},
  };
  for (const failing_link &f : cases)
    {
      SCOPED_TRACE (f.title);
      final_link_case c;
      c.layout.renames = f.renames;
      c.layout.reversed = f.reversed;
      for (const char *name : f.inputs)
        c.driver.add (fixture (name));
      captured_messages messages;
      EXPECT_FALSE (c.link ());
      std::string all;
      for (const std::string &line : messages.lines ())
        all += line + "\n";
      // Messages name the fixtures by path.
      std::string prefix = fixture ("");
      for (size_t at; (at = all.find (prefix)) != std::string::npos;)
        all.erase (at, prefix.size ());
      EXPECT_NE (all.find (f.message), std::string::npos) << all;
    }
}
}
