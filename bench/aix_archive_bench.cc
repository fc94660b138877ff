// Reading a big AIX archive of 1,000 members against the LLVM tools:
// pakk t against llvm-ar t (the member chain), and symra -s against
// llvm-nm --print-armap (the symbol table, then every member's symbols).
// Each member is a 32-bit XCOFF object with one csect and 20 external
// labels; the archive is written once, record by record, with its member
// table and 32-bit symbol table. The "ratio" counter is our time over the
// peer's (below 1 means ours is faster).
//
// Run after `make bench`: build-bench/bench/aix_archive_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
// Builds the archive image in memory and writes it to a scratch directory, then hands its path to
// the timing helper, which runs our program and the peer as child processes. The object and header
// builders return byte strings, and the archive constructor first fixes each member's offset from
// their sizes, because headers link forward as well as back. Both benchmarks share one archive,
// built by whichever asks for it first, and report its stored problem instead of timing when it
// could not be made.
constexpr unsigned member_count = 1000;
constexpr unsigned labels_per_member = 20;

// Appends the low BYTES bytes of VALUE, most significant first, as XCOFF is big-endian: 0x1df in 2
// bytes gives 01 df. BYTES may be at most 8.
void
put (std::string &out, uint64_t value, unsigned bytes)
{
  for (unsigned i = bytes; i-- > 0;)
    out.push_back (char (value >> (8 * i)));
}

// A text field of WIDTH characters, left-aligned and padded with spaces.
std::string
field (uint64_t value, size_t width)
{
  std::string text = std::to_string (value);
  // resize would also cut a number longer than WIDTH, so the value must fit; 20 columns hold any
  // uint64_t.
  text.resize (width, ' ');
  return text;
}

// The objects' string tables and the archive's symbol table both take their names from here, so
// the two agree. With the present counts a name is 10 characters, such as fn_0999_19.
std::string
label_name (unsigned member, unsigned label)
{
  char text[32];
  snprintf (text, sizeof text, "fn_%04u_%02u", member, label);
  return text;
}

// One member: a 32-bit object with a .text csect and its labels.
std::string
member_object (unsigned member)
{
  constexpr unsigned text_size = 4 * labels_per_member;
  std::string out;
  // The symbols follow the 20-byte file header, the 40-byte section header and the code: 20 + 40 +
  // 80 = 140.
  uint32_t sym_offset = 20 + 40 + text_size;
  put (out, 0x1df, 2), put (out, 1, 2), put (out, 0, 4), put (out, sym_offset, 4);
  // Auxiliary entries count as symbols: the csect and each of the 20 labels take two, 42 in all.
  put (out, 2 + 2 * labels_per_member, 4), put (out, 0, 2), put (out, 0, 2);
  // The explicit length keeps the trailing NULs that fill the 8-byte name.
  out += std::string (".text\0\0\0", 8);
  put (out, 0, 4), put (out, 0, 4), put (out, text_size, 4), put (out, 60, 4);
  put (out, 0, 4), put (out, 0, 4), put (out, 0, 2), put (out, 0, 2), put (out, 0x20, 4);
  for (unsigned i = 0; i < labels_per_member; i++)
    put (out, 0x4e800020, 4);  // blr
  std::string strings;
  // The auxiliary entry, 18 bytes like the symbol it must directly follow. LENGTH is the csect's
  // size for the csect itself, but for a label the index of the symbol of its containing csect,
  // here 0.
  auto csect = [&] (uint32_t length, unsigned smtyp) {
    put (out, length, 4), put (out, 0, 4), put (out, 0, 2), put (out, (2 << 3) | smtyp, 1);
    put (out, 0, 1), put (out, 0, 4), put (out, 0, 2);
  };
  out += std::string (".text\0\0\0", 8);
  put (out, 0, 4), put (out, 1, 2), put (out, 0, 2), put (out, 107, 1), put (out, 1, 1);
  csect (text_size, 1);
  for (unsigned i = 0; i < labels_per_member; i++)
    {
      // Four zero bytes mean that the name is in the string table. Offsets count from that table's
      // 4-byte length word, so the first name is at 4 and the second at 15.
      put (out, 0, 4), put (out, 4 + strings.size (), 4);
      strings += label_name (member, i);
      strings.push_back ('\0');
      put (out, 4 * i, 4), put (out, 1, 2), put (out, 0, 2), put (out, 2, 1), put (out, 1, 1);
      csect (0, 2);
    }
  // The length word counts itself.
  put (out, 4 + strings.size (), 4);
  return out + strings;
}

std::string
member_header (uint64_t size, uint64_t next, uint64_t previous, const std::string &name)
{
  std::string h = field (size, 20) + field (next, 20) + field (previous, 20) + field (0, 12) + field (0, 12)
                  + field (0, 12) + field (644, 12) + field (name.size (), 4);
  // The name is padded to an even length, but the length field above keeps the unpadded size.
  std::string padded = name;
  if (padded.size () & 1)
    padded.push_back ('\0');
  return h + padded + "`\n";
}

struct big_archive
{
  scratch_directory dir {"aix-archive-bench"};
  std::string path;

  big_archive ()
  {
    if (!dir.problem.empty ())
      return;
    path = dir.path + "/lib.a";
    std::vector<std::string> names, objects;
    std::vector<uint64_t> offsets;
    // The fixed-length header takes 128 bytes: 8 of magic and six 20-byte fields.
    uint64_t position = 128;
    for (unsigned m = 0; m < member_count; m++)
      {
        names.push_back ("member_" + std::to_string (m) + ".o");
        objects.push_back (member_object (m));
        offsets.push_back (position);
        // Must match what member_header and the padding below emit: 112 bytes of fields, the
        // even-padded name, 2 terminator bytes and the even-padded object. Member 0 has a 10-byte
        // name and a 1,120-byte object, so member 1 starts at 128 + 1,244 = 1,372.
        position += 112 + names.back ().size () + (names.back ().size () & 1) + 2 + objects.back ().size ()
                    + (objects.back ().size () & 1);
      }
    uint64_t table_offset = position;
    std::string members;
    for (unsigned m = 0; m < member_count; m++)
      {
        // The last member links on to the member table, and the first has 0 for its previous.
        uint64_t next = m + 1 < member_count ? offsets[m + 1] : table_offset;
        members += member_header (objects[m].size (), next, m == 0 ? 0 : offsets[m - 1], names[m]) + objects[m];
        if (objects[m].size () & 1)
          members.push_back ('\0');
      }

    std::string table = field (member_count, 20);
    for (uint64_t offset : offsets)
      table += field (offset, 20);
    for (const std::string &name : names)
      table += name + std::string (1, '\0');
    if (table.size () & 1)
      table.push_back ('\0');
    // 114 is the header of a member with an empty name, 112 + 2. The table must already be padded
    // here, since its size places the symbol table.
    uint64_t symbols_offset = table_offset + 114 + table.size ();

    std::string symbols;
    // A count of 20,000, then one member offset per symbol, then the names; offsets and names pair
    // up by position, so both loops must run in the same order.
    put (symbols, uint64_t (member_count) * labels_per_member, 8);
    for (unsigned m = 0; m < member_count; m++)
      for (unsigned i = 0; i < labels_per_member; i++)
        put (symbols, offsets[m], 8);
    std::string symbol_names;
    for (unsigned m = 0; m < member_count; m++)
      for (unsigned i = 0; i < labels_per_member; i++)
        symbol_names += label_name (m, i) + std::string (1, '\0');
    if (symbol_names.size () & 1)
      symbol_names.push_back ('\0');
    symbols += symbol_names;

    std::string out = "<bigaf>\n" + field (table_offset, 20) + field (symbols_offset, 20) + field (0, 20)
                      + field (offsets.front (), 20) + field (offsets.back (), 20) + field (0, 20);
    out += members;
    out += member_header (table.size (), symbols_offset, offsets.back (), "") + table;
    out += member_header (symbols.size (), 0, table_offset, "") + symbols;
    FILE *f = fopen (path.c_str (), "wb");
    if (f == nullptr || fwrite (out.data (), 1, out.size (), f) != out.size ())
      dir.problem = "cannot write the archive";
    if (f != nullptr)
      fclose (f);
  }
};

big_archive &
the_archive ()
{
  // Built on first use, before the timed loop starts, and destroyed at exit, which removes the
  // scratch directory only after both benchmarks have run.
  static big_archive archive;
  return archive;
}

void
list_members (benchmark::State &state)
{
  big_archive &a = the_archive ();
  if (!a.dir.problem.empty ())
    {
      state.SkipWithError (a.dir.problem.c_str ());
      return;
    }
  time_against_peer (state, "pakk", {own_directory () + "/../bin/pakk", "t", a.path}, {"llvm-ar", "t", a.path});
}

void
index_and_symbols (benchmark::State &state)
{
  big_archive &a = the_archive ();
  if (!a.dir.problem.empty ())
    {
      state.SkipWithError (a.dir.problem.c_str ());
      return;
    }
  time_against_peer (state, "symra", {own_directory () + "/../bin/symra", "-s", a.path},
                     {"llvm-nm", "--print-armap", a.path});
}
}

// Manual time makes the reported figure our program's run alone, although the peer runs in each
// iteration too.
BENCHMARK (list_members)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (index_and_symbols)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_MAIN ();
