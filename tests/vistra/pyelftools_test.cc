// vistra -Wi against pyelftools: on clang -g programs (DWARF 4 and 5, both
// byte orders, linked by ld.lld) both readers find the same entries at the
// same offsets and levels, with the same tags, attributes and values. The
// values compared are strings, constants, addresses and references; location
// expressions and indexed addresses are shown differently by design.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace
{

// One absolute path serves both the import probe and the run of the script, so the probe answers
// for the very interpreter that reads the program.
const char python[] = "/usr/bin/python3";

// One line per entry ("DIE level offset tag") and per attribute
// ("  name value", the value left out where the two readers differ in kind).
const char script[] = R"PY(
import sys
from elftools.elf.elffile import ELFFile
skip_forms = {'DW_FORM_exprloc', 'DW_FORM_block', 'DW_FORM_block1', 'DW_FORM_block2', 'DW_FORM_block4',
              'DW_FORM_addrx', 'DW_FORM_addrx1', 'DW_FORM_addrx2', 'DW_FORM_addrx3', 'DW_FORM_addrx4',
              'DW_FORM_loclistx', 'DW_FORM_rnglistx', 'DW_FORM_sec_offset'}
refs = {'DW_FORM_ref1', 'DW_FORM_ref2', 'DW_FORM_ref4', 'DW_FORM_ref8', 'DW_FORM_ref_udata'}
with open(sys.argv[1], 'rb') as f:
    for cu in ELFFile(f).get_dwarf_info().iter_CUs():
        depth = 0
        for die in cu.iter_DIEs():
            if die.is_null():
                depth -= 1
                continue
            print('DIE %d %x %s' % (depth, die.offset, die.tag))
            for name, attr in die.attributes.items():
                v = attr.value
                if attr.form in skip_forms or isinstance(v, list):
                    print('  ' + name)
                    continue
                if isinstance(v, bytes):
                    v = v.decode('utf-8', 'replace')
                elif isinstance(v, bool):
                    v = int(v)
                elif isinstance(v, int) and attr.form in refs:
                    v += cu.cu_offset
                if attr.form.startswith('DW_FORM_strx') and isinstance(v, int):
                    print('  ' + name)
                    continue
                print('  %s %s' % (name, v))
            if die.has_children:
                depth += 1
)PY";

// Strips blanks and tabs at both ends, as the columns of the listing are padded.
std::string
trim (std::string s)
{
  size_t a = s.find_first_not_of (" \t");
  size_t b = s.find_last_not_of (" \t");
  // Text without any other character leaves a at npos, and substr would throw on that start, so it
  // becomes the empty string.
  return a == std::string::npos ? "" : s.substr (a, b - a + 1);
}

// vistra's -Wi listing in the script's form. WITH_VALUE says, per attribute
// line of the script's listing in order, whether to keep the value.
std::string
normalise_vistra (const std::string &listing, const std::vector<bool> &with_value)
{
  std::istringstream in (listing);
  std::string line, out;
  // Counts attribute lines over the whole listing, not per entry, because with_value is one flat
  // list. An attribute that only one reader shows shifts the flags of the attributes after it as
  // well.
  size_t attribute = 0;
  while (std::getline (in, line))
    {
      // Attribute lines start with four blanks and so fail the test for '<' at index 1.
      if (line.size () > 2 && line[0] == ' ' && line[1] == '<' && line.find (": Abbrev Number: ") != std::string::npos)
        {
          // " <1><2a>: Abbrev Number: 2 (DW_TAG_variable)"; the end of
          // a list of children ("Abbrev Number: 0") is no entry.
          size_t paren = line.rfind ('(');
          // The script skips null entries too, so both sides leave them out.
          if (paren == std::string::npos)
            continue;
          // In " <1><2a>: ..." close is 3, open2 is 4 and close2 is 7, which gives level "1" and
          // offset "2a". The offset stays text, as the script prints it in hex without a prefix.
          size_t close = line.find ('>');
          std::string level = line.substr (2, close - 2);
          size_t open2 = line.find ('<', close);
          size_t close2 = line.find ('>', open2);
          std::string offset = line.substr (open2 + 1, close2 - open2 - 1);
          // The length leaves out the opening parenthesis and the last character, so the closing
          // one must end the line.
          std::string tag = line.substr (paren + 1, line.size () - paren - 2);
          out += "DIE " + level + " " + offset + " " + tag + "\n";
          continue;
        }
      size_t at = line.find ("DW_AT_");
      // rfind with position 0 is a prefix test; both conditions must hold, so a heading or other
      // text that merely mentions an attribute is passed over.
      if (line.rfind ("    <", 0) != 0 || at == std::string::npos)
        continue;
      // The search starts at the name, so a colon earlier in the line is not taken; colons inside
      // the value stay in rest.
      size_t colon = line.find (':', at);
      std::string name = trim (line.substr (at, colon - at));
      std::string rest = trim (line.substr (colon + 1));
      // An attribute beyond the end of the flags is written without its value; it then shows up as
      // a difference instead of an access out of range.
      bool keep = attribute < with_value.size () && with_value[attribute];
      // Counted before the test of keep, since an attribute without a value has a flag as well.
      ++attribute;
      if (!keep)
        {
          out += "  " + name + "\n";
          continue;
        }
      // The value is brought to the form Python prints: bare text for strings, decimal for
      // numbers. "(indirect string, offset: 0x1c): main" becomes "main", and the reference
      // "<0x2a>" becomes "42".
      std::string value;
      if (!rest.empty () && rest[0] == '(' && rest.find ("string") != std::string::npos)
        value = rest.substr (rest.find ("): ") + 3);
      else if (rest.rfind ("<0x", 0) == 0)
        value = std::to_string (std::stoull (rest.substr (1, rest.find ('>') - 1), nullptr, 16));
      else
        {
          // Only the first word can be the number; an explanation after it is dropped, so "12
          // (ANSI C99)" gives "12". With no blank, the token is all of rest.
          std::string token = rest.substr (0, rest.find_first_of (" \t"));
          try
            {
              size_t used = 0;
              // Base 0 takes the base from the prefix, so "0x1c" becomes "28". Unless the whole
              // token was consumed it is no number, and rest is kept in full.
              long long v = std::stoll (token, &used, 0);
              value = used == token.size () ? std::to_string (v) : rest;
            }
          catch (const std::exception &)
            {
              // stoll throws when the token does not start with a number or does not fit a long
              // long; the text is then compared as it stands.
              value = rest;
            }
        }
      out += "  " + name + " " + value + "\n";
    }
  return out;
}

// Which attribute lines of the script's listing carry a value.
std::vector<bool>
valued_attributes (const std::string &listing)
{
  std::vector<bool> flags;
  std::istringstream in (listing);
  std::string line;
  // The search for a blank starts at index 2, past the indent: "  DW_AT_name t.c" gives true, "
  // DW_AT_location" false. An empty value still leaves its separating blank and counts as a value.
  while (std::getline (in, line))
    if (line.rfind ("  DW_AT_", 0) == 0)
      flags.push_back (line.find (' ', 2) != std::string::npos);
  return flags;
}

// One build of the test program; the three strings go to clang unchanged as arguments and also
// make up the name of the test.
struct dwarf_case
{
  const char *triple;
  const char *dwarf;
  const char *optimise;
};

class vistra_pyelftools : public ::testing::TestWithParam<dwarf_case>
{
};

// Compiles and links one small program, lists it with both readers and compares the texts as a
// whole, so the order of entries and attributes counts too. The script has to run first, because
// its listing decides which values normalise_vistra keeps.
TEST_P (vistra_pyelftools, debug_info_entries_agree)
{
  ASSERT_EQ (run_program (python, {"-c", "import elftools"}).status, 0)
    << "needs pyelftools for " << python << " (python3-pyelftools; make check installs it)";
  const dwarf_case &c = GetParam ();
  scratch_dir dir;
  write_file (dir.file ("p.py"), script);
  // The source is chosen for its entries: a structure that points to itself gives references, the
  // enumerators give constants, and the names give strings.
  write_file (dir.file ("t.c"), "struct node { int value; struct node *next; const char *name; };\n"
                                "static struct node last = {3, 0, \"last\"};\n"
                                "enum colour { red, green = 5 };\n"
                                "int sum (struct node *n, enum colour c) {\n"
                                "  int s = c;\n"
                                "  for (; n; n = n->next) s += n->value;\n"
                                "  return s;\n"
                                "}\n"
                                "int main (void) { struct node first = {1, &last, \"first\"}; return sum (&first, green); }\n");
  run_result cc = run_program ("/usr/bin/clang", {std::string ("--target=") + c.triple, c.dwarf, c.optimise, "-c",
                                                  "-o", dir.file ("t.o"), dir.file ("t.c")});
  ASSERT_EQ (cc.status, 0) << cc.err;
  // Linking settles the relocations in the debug sections, so both readers see final values. There
  // is no startup code, hence main as the entry point; the program is never run.
  run_result ld = run_program ("/usr/bin/ld.lld", {"-e", "main", "-o", dir.file ("t"), dir.file ("t.o")});
  ASSERT_EQ (ld.status, 0) << ld.err;
  run_result peer = run_program (python, {dir.file ("p.py"), dir.file ("t")});
  ASSERT_EQ (peer.status, 0) << peer.err;
  run_result mine = run_program ("vistra", {"-Wi", dir.file ("t")});
  ASSERT_EQ (mine.status, 0) << mine.err;
  EXPECT_EQ (normalise_vistra (mine.out, valued_attributes (peer.out)), peer.out);
  // Two empty listings would compare equal; this shows that the script really found entries.
  EXPECT_NE (peer.out.find ("DW_TAG_enumerator"), std::string::npos);
}

// Each byte order is built with both DWARF versions, and each version with both optimisation
// levels.
const dwarf_case dwarf_cases[] = {
  {"powerpc64-unknown-freebsd14.4", "-gdwarf-4", "-O0"},
  {"powerpc64-unknown-freebsd14.4", "-gdwarf-5", "-O2"},
  {"powerpc64le-linux-gnu", "-gdwarf-4", "-O2"},
  {"powerpc64le-linux-gnu", "-gdwarf-5", "-O0"},
};

INSTANTIATE_TEST_SUITE_P (programs, vistra_pyelftools, ::testing::ValuesIn (dwarf_cases),
                          [] (const auto &info) {
                            // gtest wants unique names of letters, digits and underscores. Eleven
                            // characters are enough to tell the triples apart: "powerpc64-u" and
                            // "powerpc64le". The first case becomes "powerpc64_u_gdwarf_4_O0".
                            std::string name = std::string (info.param.triple).substr (0, 11) + info.param.dwarf
                                               + info.param.optimise;
                            for (char &ch : name)
                              if (!isalnum (static_cast<unsigned char> (ch)))
                                ch = '_';
                            return name;
                          });

}  // namespace
