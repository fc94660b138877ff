// Most global symbols of a regular object enter the link table the plain
// way: a global or weak symbol meeting a new entry, an undefined one, or a
// defined one as a reference. It must leave the link exactly as the
// general resolution does, which the testing aid
// VELTRA_TEST_GENERAL_ENTERING makes every symbol take. A table of links
// over symbols meeting in every way (strong and weak, undefined then
// defined, defined then referenced, referenced twice, commons growing and
// meeting definitions, definitions twice with the multiple-definition
// error, hidden and protected visibility, sizes and types that differ,
// thread-local symbols, a comdat group's discarded copy, names given by -u
// and --defsym, a table that grows while its objects enter, and objects
// read ahead on the threads) is made both ways: static, shared and
// relocatable; the output, the map with its cross references, everything
// printed and the exit status must be identical. Rows that should fail or
// warn also name their message, so that each meeting is known to happen.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");

// The first object: definitions others refer to (a function with a local
// entry, data with its size), references to what later objects define, to
// what they refer to as well, and to what nobody defines (weakly); a weak
// definition a later strong one takes over; a hidden reference and a
// protected definition.
const char first_source[] = R"(	.abiversion 2
	.text
	.globl _start
	.type _start,@function
_start:
	bl f_later
	nop
	bl f_earlier
	nop
	blr
	.size _start, .-_start
	.globl f_earlier
	.type f_earlier,@function
f_earlier:
	addis 2, 12, .TOC.-f_earlier@ha
	addi 2, 2, .TOC.-f_earlier@l
	.localentry f_earlier, .-f_earlier
	blr
	.size f_earlier, .-f_earlier
	.weak wd
	.type wd,@function
wd:
	blr
	.size wd, .-wd
	.globl prot
	.protected prot
	.type prot,@object
	.data
prot:
	.quad 1
	.size prot, 8
	.globl d_early
	.type d_early,@object
d_early:
	.quad 2
	.size d_early, 8
	.quad d_later
	.quad u_twice
	.quad w_undef
	.quad w_then_def
	.quad hid
	.quad typed
	.quad sized
	.weak w_undef
	.weak w_then_def
	.hidden hid
	.type typed,@function
)";

// References to what the first object defines and to what both refer to;
// definitions of the hidden name and of a weak one that stays weak.
const char second_source[] = R"(	.abiversion 2
	.text
	.globl g_second
	.type g_second,@function
g_second:
	bl f_earlier
	nop
	bl wd
	nop
	blr
	.size g_second, .-g_second
	.data
	.quad d_early
	.quad u_twice
	.quad prot
	.quad weak_kept
	.globl hid
	.type hid,@object
hid:
	.quad 3
	.size hid, 8
	.weak weak_kept
	.type weak_kept,@object
weak_kept:
	.quad 4
	.size weak_kept, 8
)";

// Definitions of what came before as references, of a typed reference with
// another type and of the weak definition's strong one.
const char third_source[] = R"(	.abiversion 2
	.text
	.globl f_later
	.type f_later,@function
f_later:
	blr
	.size f_later, .-f_later
	.globl wd
	.type wd,@function
wd:
	nop
	blr
	.size wd, .-wd
	.data
	.globl d_later
	.type d_later,@object
d_later:
	.quad 5
	.size d_later, 8
	.globl u_twice
	.type u_twice,@object
u_twice:
	.long 6
	.size u_twice, 4
	.globl w_then_def
	.type w_then_def,@object
w_then_def:
	.quad 7
	.size w_then_def, 8
	.globl typed
	.type typed,@object
typed:
	.quad 8
	.size typed, 8
	.globl sized
	.type sized,@object
sized:
	.quad 9
	.size sized, 8
	.quad weak_kept
)";

// A second strong definition of the first object's function.
const char duplicate_source[] = R"(	.abiversion 2
	.text
	.globl f_earlier
	.type f_earlier,@function
f_earlier:
	blr
	.size f_earlier, .-f_earlier
)";

// Commons: one that grows, one a definition then meets of another type
// and size, one referenced before it appears.
const char common_small_source[] = R"(	.abiversion 2
	.data
	.quad grows
	.quad later_common
	.comm grows, 8, 8
	.comm meets_def, 4, 4
)";

const char common_big_source[] = R"(	.abiversion 2
	.comm grows, 32, 16
	.comm later_common, 16, 8
	.text
	.globl meets_def
	.type meets_def,@function
meets_def:
	blr
	blr
	blr
	.size meets_def, .-meets_def
)";

// Data whose sizes and types differ between two weak definitions.
const char weak_sized_source[] = R"(	.abiversion 2
	.data
	.weak sized
	.type sized,@object
sized:
	.quad 0
	.quad 0
	.size sized, 16
	.weak typed
	.type typed,@function
typed:
	.quad 0
	.size typed, 8
)";

// A comdat group in two objects: the second copy's symbols are in a
// discarded section.
const char group_source[] = R"(	.abiversion 2
	.section .text.inl,"axG",@progbits,inl,comdat
	.globl inl
	.type inl,@function
inl:
	blr
	.size inl, .-inl
	.text
	.globl %s
%s:
	bl inl
	nop
	blr
)";

// Thread-local definitions and references, one of them clashing with a
// definition that is not thread-local.
const char tls_user_source[] = R"(	.abiversion 2
	.text
	.globl tls_user
tls_user:
	addis 3, 13, tv@tprel@ha
	addi 3, 3, tv@tprel@l
	addis 3, 13, clash@tprel@ha
	addi 3, 3, clash@tprel@l
	blr
)";

const char tls_def_source[] = R"(	.abiversion 2
	.section .tbss,"awT",@nobits
	.globl tv
	.type tv,@object
tv:
	.zero 8
	.size tv, 8
	.data
	.globl clash
	.type clash,@object
clash:
	.quad 0
	.size clash, 8
)";

// Many names, enough for the table to grow while they enter: OBJECT's own
// definitions and references to those of the objects before and after it.
std::string
many_source (int object, int objects, int names)
{
  std::string text = "\t.abiversion 2\n\t.text\n";
  for (int i = 0; i < names; i++)
    {
      std::string name = "m" + std::to_string (object) + "_" + std::to_string (i);
      text += "\t.globl " + name + "\n\t.type " + name + ",@function\n" + name + ":\n\tblr\n\t.size " + name
              + ", 4\n";
    }
  text += "\t.data\n";
  for (int i = 0; i < names; i++)
    for (int other : {object - 1, object + 1})
      if (other >= 0 && other < objects)
        text += "\t.quad m" + std::to_string (other) + "_" + std::to_string (i) + "\n";
  if (object == 0)
    text += "\t.globl _start\n_start:\n\t.quad 0\n";
  return text;
}

constexpr int many_objects = 3;
constexpr int many_names = 4000;
// Enough objects, big enough, to be read ahead on the threads.
constexpr int ahead_objects = 20;
constexpr int ahead_names = 1200;

struct link_row
{
  const char *name;
  std::vector<std::string> objects;
  std::vector<std::string> options;
  int status;
  const char *message;          // printed by both links, or null
};

class ZelkPlainEntering : public testing::Test
{
protected:
  static void
  SetUpTestSuite ()
  {
    dir = new scratch_dir;
    std::vector<std::pair<std::string, std::string>> sources = {
      {"first", first_source},
      {"second", second_source},
      {"third", third_source},
      {"duplicate", duplicate_source},
      {"common-small", common_small_source},
      {"common-big", common_big_source},
      {"weak-sized", weak_sized_source},
      {"tls-user", tls_user_source},
      {"tls-def", tls_def_source},
    };
    for (const char *user : {"group_a", "group_b"})
      {
        std::string text = group_source;
        for (size_t at; (at = text.find ("%s")) != std::string::npos;)
          text.replace (at, 2, user);
        sources.emplace_back (user, text);
      }
    for (int k = 0; k < many_objects; k++)
      sources.emplace_back ("many" + std::to_string (k), many_source (k, many_objects, many_names));
    for (int k = 0; k < ahead_objects; k++)
      sources.emplace_back ("ahead" + std::to_string (k), many_source (k, ahead_objects, ahead_names));
    for (const auto &[stem, text] : sources)
      {
        write_file (dir->file (stem + ".s"), text);
        run_result made = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc64-unknown-freebsd14.4",
                                                               "-filetype=obj", dir->file (stem + ".s"), "-o",
                                                               dir->file (stem + ".o")});
        if (made.status != 0)
          {
            problem = stem + ": " + made.err;
            return;
          }
      }
  }

  static void
  TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }

  void
  SetUp () override
  {
    ASSERT_TRUE (installed (llvm_tool ("llvm-mc")));
    ASSERT_EQ (problem, "");
  }

  static scratch_dir *dir;
  static std::string problem;
};

scratch_dir *ZelkPlainEntering::dir = nullptr;
std::string ZelkPlainEntering::problem;

std::vector<std::string>
numbered (const std::string &stem, int count)
{
  std::vector<std::string> names;
  for (int k = 0; k < count; k++)
    names.push_back (stem + std::to_string (k));
  return names;
}

TEST_F (ZelkPlainEntering, SameLinkAsTheGeneralWay)
{
  const std::vector<std::string> meetings = {"first", "second", "third"};
  std::vector<std::string> with_weak_sized = meetings;
  with_weak_sized.insert (with_weak_sized.begin () + 2, "weak-sized");
  const std::vector<std::string> many = numbered ("many", many_objects);
  const std::vector<std::string> ahead = numbered ("ahead", ahead_objects);
  const link_row rows[] = {
    {"meetings", meetings, {}, 0, nullptr},
    {"meetings, shared", meetings, {"-shared"}, 0, nullptr},
    {"meetings, relocatable", meetings, {"-r"}, 0, nullptr},
    {"names from the command line", meetings, {"-u", "f_later", "-u", "nowhere", "--defsym", "alias=f_earlier"}, 0,
     nullptr},
    {"script symbols over references and definitions", meetings,
     {"--defsym", "d_later=d_early", "--defsym", "u_twice=0x1000"}, 0, nullptr},
    {"traced names", meetings, {"-y", "f_later", "-y", "u_twice"}, 0, "second.o: reference to u_twice"},
    {"defined twice", {"first", "duplicate", "second", "third"}, {}, 1, "multiple definition of `f_earlier'"},
    {"undefined", {"first", "second"}, {}, 1, "undefined reference to `f_later'"},
    {"weak sizes and types", with_weak_sized, {}, 0, nullptr},
    {"weak sizes and types, shared", with_weak_sized, {"-shared"}, 0, nullptr},
    {"commons", {"common-small", "common-big", "first", "second", "third"}, {}, 0,
     "warning: type of symbol `meets_def' changed"},
    {"commons, relocatable", {"common-small", "common-big"}, {"-r"}, 0, nullptr},
    {"comdat groups", {"group_a", "group_b", "first", "second", "third"}, {}, 0, nullptr},
    {"thread-local", {"tls-user", "tls-def", "first", "second", "third"}, {}, 1,
     "clash: TLS reference in"},
    {"growing table", many, {}, 0, nullptr},
    {"growing table, shared", many, {"-shared"}, 0, nullptr},
    {"read ahead", ahead, {}, 0, nullptr},
    {"read ahead, shared", ahead, {"-shared"}, 0, nullptr},
  };
  for (const link_row &row : rows)
    for (bool map : {false, true})
      {
        SCOPED_TRACE (std::string (row.name) + (map ? ", with a map and cross references" : ""));
        auto link = [&] (bool general) {
          std::vector<std::string> args = {"-o", dir->file ("out")};
          if (map)
            args.insert (args.end (), {"-Map", dir->file ("out.map"), "--cref"});
          args.insert (args.end (), row.options.begin (), row.options.end ());
          for (const std::string &object : row.objects)
            args.push_back (dir->file (object + ".o"));
          run_options opts;
          opts.env = {{"VELTRA_TEST_GENERAL_ENTERING", general ? "1" : ""}};
          unlink (dir->file ("out").c_str ());
          unlink (dir->file ("out.map").c_str ());
          run_result r = run_program (zelk, args, opts);
          return std::vector<std::string> {std::to_string (r.status), r.out, r.err, read_file (dir->file ("out")),
                                           read_file (dir->file ("out.map"))};
        };
        std::vector<std::string> plain = link (false);
        std::vector<std::string> general = link (true);
        EXPECT_EQ (plain[0], std::to_string (row.status)) << plain[2];
        if (row.message != nullptr)
          {
            EXPECT_NE (plain[2].find (row.message), std::string::npos) << plain[2];
          }
        const char *const parts[] = {"exit status", "standard output", "messages", "output", "map"};
        for (size_t k = 0; k < plain.size (); k++)
          EXPECT_TRUE (plain[k] == general[k]) << parts[k] << " differ";
      }
}
}
