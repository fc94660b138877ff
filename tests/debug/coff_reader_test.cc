// The COFF symbol-table reader end to end: symbol tables built in memory
// through the library's own records (raw entries and COFF symbols of an
// XCOFF object, which share the COFF family's layout), read into a model
// and printed as C-like text, with what the reader says on standard error.
// No format the suite reads has the COFF flavour, so tables stand in for
// such files; one test gives the object that flavour to reach the reading
// driver's fallback to the symbol table.
//
// A table line is: name class type value, then any of: "text" (the symbol
// lies in .text, at 0x1000, rather than being absolute), "aux" (an empty
// auxiliary entry) or one of its fields (tag= size= fsize= lnno= end=
// dims=a,b,...), "lines=line:offset,..." (the function's line table) and
// "numaux=n" (a count of auxiliary entries that no entries back). A name
// "-" is empty. Remember that a symbol with an auxiliary entry takes two
// COFF indexes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "coff-read.h"
#include "oxel.h"
#include "read-file.h"
#include "run.h"
#include "stabs-driver.h"
#include "tool-helpers.h"
#include "xcoff/xcoff.h"

namespace
{
struct coff_row
{
  std::string name;
  internal_syment syment {};
  bool has_aux = false;
  internal_auxent aux {};
  bool in_text = false;
  std::vector<std::pair<uint32_t, uint64_t>> lines;
};

std::vector<coff_row>
parse_rows (const char *table)
{
  std::vector<coff_row> rows;
  std::istringstream lines (table);
  std::string line;
  while (std::getline (lines, line))
    {
      std::istringstream words (line);
      std::string name, sclass, type, value, word;
      if (!(words >> name >> sclass >> type >> value))
        continue;
      coff_row row;
      row.name = name == "-" ? "" : name;
      row.syment.n_sclass = uint8_t (strtoul (sclass.c_str (), nullptr, 0));
      row.syment.n_type = uint16_t (strtoul (type.c_str (), nullptr, 0));
      row.syment.n_value = strtoull (value.c_str (), nullptr, 0);
      bool numaux_given = false;
      while (words >> word)
        {
          size_t eq = word.find ('=');
          std::string key = word.substr (0, eq);
          std::string arg = eq == std::string::npos ? "" : word.substr (eq + 1);
          unsigned long n = strtoul (arg.c_str (), nullptr, 0);
          auto &x = row.aux.x_sym;
          if (key == "text")
            row.in_text = true;
          else if (key == "numaux")
            {
              row.syment.n_numaux = uint8_t (n);
              numaux_given = true;
            }
          else if (key == "lines")
            {
              std::istringstream items (arg);
              std::string item;
              while (std::getline (items, item, ','))
                row.lines.emplace_back (uint32_t (strtoul (item.c_str (), nullptr, 0)),
                                        strtoull (item.substr (item.find (':') + 1).c_str (), nullptr, 0));
            }
          else
            {
              row.has_aux = true;
              if (key == "tag")
                x.x_tagndx = uint32_t (int32_t (strtol (arg.c_str (), nullptr, 0)));
              else if (key == "size")
                x.x_size = uint16_t (n);
              else if (key == "fsize")
                x.x_fsize = uint32_t (n);
              else if (key == "lnno")
                x.x_lnno = uint16_t (n);
              else if (key == "end")
                x.x_endndx = uint32_t (n);
              else if (key == "dims")
                {
                  std::istringstream dims (arg);
                  std::string d;
                  for (int i = 0; i < 4 && std::getline (dims, d, ','); i++)
                    x.x_dimen[i] = uint16_t (strtoul (d.c_str (), nullptr, 0));
                }
              else if (key != "aux")
                ADD_FAILURE () << "unknown word " << word;
            }
        }
      if (!numaux_given)
        row.syment.n_numaux = row.has_aux ? 1 : 0;
      rows.push_back (row);
    }
  return rows;
}

struct coff_run
{
  bool read_ok = false;
  bool print_ok = false;
  std::string out;
  std::string err;
};

// An XCOFF object opened for writing whose raw table and symbols are the
// rows of a table, as reading a file would have left them.
class coff_object
{
public:
  explicit coff_object (const char *table)
  {
    program_name = "vistra";
    file_ = oxel_open_for_writing (dir_.file ("t.o").c_str (), "aixcoff-rs6000");
    if (file_ == nullptr || !oxel_assign_format (file_, OXEL_KIND_OBJECT))
      {
        ADD_FAILURE () << oxel_error_text (oxel_last_error ());
        return;
      }
    asection *text = oxel_add_section_with_flags (file_, ".text", CODE | ALLOC | LOAD | CONTENTS);
    text->vma = text->lma = 0x1000;
    xcoff_file_data *data = xcoff_data (file_);
    data->base_type_mask = 0xf;
    data->base_type_shift = 4;
    data->derived_type_mask = 0x30;
    data->derived_type_shift = 2;

    std::vector<coff_row> rows = parse_rows (table);
    uint64_t entries = 0;
    for (const coff_row &row : rows)
      entries += 1 + (row.has_aux ? 1 : 0);
    auto *raw = static_cast<combined_entry_type *> (
      oxel_arena_zalloc (file_, (entries + 1) * sizeof (combined_entry_type)));
    auto *symbols
      = static_cast<coff_symbol_type *> (oxel_arena_zalloc (file_, (rows.size () + 1) * sizeof (coff_symbol_type)));
    data->raw_syments = raw;
    data->raw_syment_count = entries;
    uint64_t at = 0;
    for (size_t i = 0; i < rows.size (); i++)
      {
        const coff_row &row = rows[i];
        combined_entry_type *native = &raw[at];
        native->flags = COMBINED_IS_SYM;
        native->u.syment = row.syment;
        if (row.has_aux)
          raw[at + 1].u.auxent = row.aux;
        at += 1 + (row.has_aux ? 1 : 0);

        coff_symbol_type *sym = &symbols[i];
        char *name = static_cast<char *> (oxel_arena_zalloc (file_, row.name.size () + 1));
        memcpy (name, row.name.c_str (), row.name.size ());
        sym->symbol.owner = file_;
        sym->symbol.name = name;
        sym->symbol.section = row.in_text ? text : &oxel_abs_section;
        sym->symbol.value = row.syment.n_value;
        sym->native = native;
        if (!row.lines.empty ())
          {
            auto *lines
              = static_cast<alent *> (oxel_arena_zalloc (file_, (row.lines.size () + 2) * sizeof (alent)));
            lines[0].u.sym = &sym->symbol;
            for (size_t l = 0; l < row.lines.size (); l++)
              {
                lines[l + 1].line_number = row.lines[l].first;
                lines[l + 1].u.offset = row.lines[l].second;
              }
            sym->lineno = lines;
          }
        syms_.push_back (&sym->symbol);
      }
  }

  ~coff_object ()
  {
    if (file_ != nullptr)
      oxel_close_without_writing (file_);
  }

  oxel *file () const { return file_; }
  std::vector<asymbol *> &symbols () { return syms_; }

  // The model of the table read by the symbol-table reader alone, in a unit
  // named for the file as the reading driver starts it.
  coff_run read ()
  {
    coff_run run;
    testing::internal::CaptureStderr ();
    debug_handle *handle = debug_init (file_);
    run.read_ok = debug_set_filename (handle, "t.o")
                  && coff_read_symbols (file_, syms_.data (), long (syms_.size ()), handle);
    run.out = print_model (handle, &run.print_ok);
    run.err = testing::internal::GetCapturedStderr ();
    return run;
  }

private:
  scratch_dir dir_;
  oxel *file_ = nullptr;
  std::vector<asymbol *> syms_;
};

struct coff_case
{
  const char *name;
  const char *table;
  const char *out;
  const char *err;
  bool read_ok;
};

// Storage classes: 1 auto, 2 external, 3 static, 4 register, 8 member of
// struct, 9 argument, 10 struct tag, 11 member of union, 12 union tag,
// 13 typedef, 15 enum tag, 16 member of enum, 17 register parameter,
// 18 bit field, 100 block, 101 function, 102 end of members, 103 file.
// Types: the base in the low four bits (4 int, 8 struct, 9 union, 10 enum,
// 14 unsigned int), then two bits per step: 1 pointer, 2 function, 3 array.
#define PADDING_19 \
  "- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n" \
  "- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n" \
  "- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n- 5 0 0 aux\n"

const coff_case coff_cases[] = {
  { "pointer_to_function_returning_int", "fp 2 0x94 0x30\n",
    "t.o:\ntypedef int32 int;\nint (*fp) (/* unknown */) /* 0x30 */;\n", "", true },
  { "array_of_three_arrays_of_four", "a 2 0xf4 0x40 dims=3,4\n",
    "t.o:\ntypedef int32 int;\ntypedef int32 int;\ntypedef int32 int;\nint a[3][4] /* 0x40 */;\n", "", true },
  { "array_without_dimension", "a 2 0x34 0x40\n",
    "t.o:\ntypedef int32 int;\ntypedef int32 int;\nint a[] /* 0x40 */;\n", "", true },
  { "function_lines_from_the_bf_line",
    "main 2 0x24 0x10 text fsize=0x40 lines=1:0x10,2:0x14,5:0x20\n"
    ".bf 101 0 0x10 text lnno=10\n"
    ".ef 101 0 0x30 text\n",
    "t.o:\ntypedef int32 int;\nint main ()\n{ /* 0x1010 */\n"
    "  /* file t.o line 10 addr 0x1010 */\n  /* file t.o line 11 addr 0x1014 */\n"
    "  /* file t.o line 14 addr 0x1020 */\n} /* 0x1050 */\n",
    "", true },
  { "ef_above_the_computed_end",
    "f 3 0x24 0x10 text fsize=0x8\n.bf 101 0 0x10 text\n.ef 101 0 0x30 text\n",
    "t.o:\ntypedef int32 int;\nstatic int f ()\n{ /* 0x1010 */\n} /* 0x1030 */\n", "", true },
  { "parameters_blocks_and_locals",
    "f 2 0x24 0x10 text\n.bf 101 0 0x10 text\n"
    "a 9 4 8\nr 17 4 3\n"
    ".bb 100 0 0x14 text\ni 1 4 0x10\nc 4 14 5\ns 3 4 0x200\n.eb 100 0 0x20 text\n"
    ".ef 101 0 0x30 text\nt 3 4 0x300\n",
    "t.o:\ntypedef int32 int;\nint f (int32 a /* 0x8 */, register int32 r /* 0x3 */)\n{ /* 0x1010 */\n"
    "  { /* 0x1014 */\n    int32 i /* 0x10 */;\n    register uint32 c /* 0x5 */;\n"
    "    static int32 s /* 0x200 */;\n  } /* 0x1020 */\n} /* 0x1030 */\n"
    "typedef int32 int;\ntypedef int32 int;\ntypedef int32 int;\ntypedef uint32 unsigned int;\n"
    "typedef int32 int;\ntypedef int32 int;\nstatic int t /* 0x300 */;\n",
    "", true },
  { "globals_after_the_file_chain",
    "t.c 103 0 2\nx 3 4 4\ng 2 4 8\n",
    "t.o:\nt.c:\ntypedef int32 int;\nstatic int x /* 0x4 */;\n*globals*:\ntypedef int32 int;\nint g /* 0x8 */;\n",
    "", true },
  { "static_type_0_ignored",
    ".text 3 0 0 text aux\ns 3 4 0x10\n",
    "t.o:\ntypedef int32 int;\nstatic int s /* 0x10 */;\n", "", true },
  // s1's member points to s2, defined after it (at index 6): an indirect
  // type that the tag of s2 resolves.
  { "tag_index_refers_forward",
    "s1 10 8 0 size=4 end=6\np 8 0x18 0 tag=6 size=4\n.eos 102 0 4 tag=0 size=4\n"
    "s2 10 8 0 size=4 end=11\nv 8 4 0\n.eos 102 0 4 tag=6 size=4\n",
    "t.o:\nstruct s1 { /* size 4 id 1 */\n  struct s2 /* id 2 */ *p; /* bitpos 0 */\n};\n"
    "typedef int32 int;\nstruct s2 { /* size 4 id 2 */\n  int v; /* bitpos 0 */\n};\n",
    "", true },
  { "tag_index_refers_back",
    "x 2 4 0\ns 10 8 0 size=4 end=6\nv 8 4 0\n.eos 102 0 4 size=4\ny 2 8 0x24 size=4\nz 2 8 0x28 tag=1\n",
    "t.o:\ntypedef int32 int;\nint x /* 0 */;\ntypedef int32 int;\n"
    "struct s { /* size 4 id 1 */\n  int v; /* bitpos 0 */\n};\n"
    "struct %anon2 { /* size 4 */\n} y /* 0x24 */;\nstruct s /* id 1 */ z /* 0x28 */;\n",
    "", true },
  // The slots of indexes 16 apart lie in different chunks, made in any
  // order: index 40 before 0 and 48. Index 2 holds no type.
  { "tags_across_slot_chunks",
    "p 2 0x18 0x10 tag=40\n" PADDING_19 "s 10 8 0 size=4 end=45\nv 8 4 0\n.eos 102 0 4 aux\n"
    "q 2 8 0x20 tag=40\nr 2 0x18 0x30 tag=2\nu 2 4 0x40\n",
    "t.o:\nstruct s /* id 1 */ *p /* 0x10 */;\ntypedef int32 int;\n"
    "struct s { /* size 4 id 1 */\n  int v; /* bitpos 0 */\n};\nstruct s /* id 1 */ q /* 0x20 */;\n"
    "<undefined> *r /* 0x30 */;\ntypedef int32 int;\nint u /* 0x40 */;\n",
    "", true },
  { "union_with_bit_field_and_typedef",
    "u 12 9 0 size=4 end=5\nb 18 14 3 size=5\n.eos 102 0 4\nt 13 9 0 tag=0\n",
    "t.o:\ntypedef uint32 unsigned int;\n"
    "union u { /* size 4 id 1 */\n  unsigned int b; /* bitsize 5, bitpos 3 */\n};\n"
    "typedef union %anon2 {\n} t;\n",
    "", true },
  { "enum_members",
    "color 15 10 0 size=4 end=6\nred 16 0 0\ngreen 16 0 5\n.eos 102 0 4 aux\nc 2 10 0x10 tag=0 aux\n",
    "t.o:\nenum color { red, green = 5 };\nenum {  } c /* 0x10 */;\n", "", true },

  // What the reader says on standard error.
  { "bf_without_function", ".bf 101 0 0x10 text lnno=3\n", "t.o:\n", "vistra: 0: .bf without preceding function\n",
    false },
  { "unexpected_ef", "x 2 4 0\n.ef 101 0 0x30 text\n", "t.o:\ntypedef int32 int;\nint x /* 0 */;\n",
    "vistra: 1: unexpected .ef\n", false },
  { "bad_type_code", "x 2 4 0\ny 2 0x44 0\n", "t.o:\ntypedef int32 int;\nint x /* 0 */;\n",
    "vistra: parse_coff_type: Bad type code 0x44\n", false },
};

class coff_table : public testing::TestWithParam<coff_case>
{
};

TEST_P (coff_table, prints_the_model)
{
  const coff_case &c = GetParam ();
  coff_object object (c.table);
  ASSERT_NE (object.file (), nullptr);
  coff_run run = object.read ();
  EXPECT_EQ (run.read_ok, c.read_ok);
  EXPECT_TRUE (run.print_ok);
  EXPECT_EQ (run.out, c.out);
  EXPECT_EQ (run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P (coff, coff_table, testing::ValuesIn (coff_cases),
                          [] (const testing::TestParamInfo<coff_case> &info) { return info.param.name; });

// Through the reading driver: a file of the COFF flavour without stabs has
// its symbol table read, in a model that starts with a unit named for the
// file; with no symbols there is nothing to read.
TEST (coff_read_file, symbol_table_of_a_coff_flavoured_file)
{
  coff_object object ("t.c 103 0 1\ng 2 4 8\n");
  ASSERT_NE (object.file (), nullptr);
  oxel *file = object.file ();
  const oxel_format_vector *xcoff_vector = file->vector;
  oxel_format_vector coff_vector = *xcoff_vector;
  coff_vector.flavour = OXEL_FLAVOUR_COFF;
  file->vector = &coff_vector;

  testing::internal::CaptureStderr ();
  bool failed = true;
  debug_handle *handle
    = debug_read_from_file (file, object.symbols ().data (), long (object.symbols ().size ()), false, &failed);
  ASSERT_NE (handle, nullptr);
  EXPECT_FALSE (failed);
  std::string name = file->filename;
  EXPECT_EQ (print_model (handle), name + ":\nt.c:\n*globals*:\ntypedef int32 int;\nint g /* 0x8 */;\n");
  EXPECT_EQ (debug_read_from_file (file, nullptr, 0, false, &failed), nullptr);
  EXPECT_FALSE (failed);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "vistra: " + name + ": no recognized debugging information\n");

  // XCOFF files have a flavour of their own, whose symbol tables are not
  // read this way.
  file->vector = xcoff_vector;
  testing::internal::CaptureStderr ();
  EXPECT_EQ (debug_read_from_file (file, object.symbols ().data (), long (object.symbols ().size ()), true, &failed),
             nullptr);
  EXPECT_FALSE (failed);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}

// Entries the library cannot give end the read with its reason.
TEST (coff_damaged, entries_unavailable)
{
  {
    coff_object object ("x 2 4 0\ny 2 4 4 numaux=3\n");
    coff_run run = object.read ();
    EXPECT_FALSE (run.read_ok);
    EXPECT_EQ (run.out, "t.o:\ntypedef int32 int;\nint x /* 0 */;\n");
    EXPECT_EQ (run.err, "vistra: oxel_coff_get_auxent failed: invalid operation\n");
  }
  {
    coff_object object ("x 2 4 0\n");
    model_file other;
    object.symbols ().push_back (oxel_make_empty_symbol (other.get ()));
    coff_run run = object.read ();
    EXPECT_FALSE (run.read_ok);
    EXPECT_EQ (run.err, "vistra: oxel_coff_get_syment failed: invalid operation\n");
  }
}

// Struct definitions nested thousands deep (each member's own type a new
// struct whose members run to the end) stop at the nesting bound.
TEST (coff_damaged, deeply_nested_struct_definitions)
{
  std::string table;
  for (int i = 0; i < 5000; i++)
    table += "m 8 8 0 size=4 end=100000\n";
  coff_object object (table.c_str ());
  coff_run run = object.read ();
  EXPECT_FALSE (run.read_ok);
  EXPECT_EQ (run.err, "vistra: 514: struct and union definitions nested too deeply\n");
}
}  // namespace
