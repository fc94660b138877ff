// zelk's outputs do not depend on how many threads it runs: the split
// passes (symbol tables read in pieces, dynamic relocations and
// cross-reference notices dealt and sorted in pieces and gathered into
// entries in pieces, cross-reference lines and the map's input-section and
// symbol lines made in runs while the listing is printed, the map's
// symbols collected from pieces of the link table, a section of many
// symbols cut among runs and sorted in pieces, the dynamic symbols
// numbered from parts of the link table, their hash codes, .gnu.hash
// places, the costs of their bucket counts and .dynstr offsets worked out
// in pieces and .dynstr copied out in pieces, input sections relocated
// side by side in batches, the names of .strtab sorted by their ends in buckets
// side by side, the global symbols of .symtab made ahead of their walk and
// their names hashed in pieces (with their .dynsym entries in a shared
// library, and there the many globals a version script makes local, after
// a file symbol, failing on hidden symbols nothing defines), .symtab converted and written in pieces
// (with its extended section indexes in a relocatable link of 70,000
// sections), the inputs' .toc edits made file by file
// beside one another, the calls told apart for stub sizing in blocks of
// inputs read on the threads, many of them through small stub groups of a
// shared library, the sizes of a shared library's many PLT call stubs
// worked out on the threads) must give the bytes one thread gives. Each link is made
// with one thread, with three (more than a one-processor machine has, so
// the comparison holds on every machine) and with the machine's own count,
// through the testing aid VELTRA_TEST_THREADS; the output file, the map
// with its cross references and everything printed must be identical.
//
// The inputs: a generated ELFv2 program of six objects of ELFv2 functions
// (TOC set-up, .toc loads, calls in and across objects, data words holding
// function addresses) and one object of 140,000 data words holding those
// functions' addresses, each with a symbol of its own (and one more of
// 70,000 such words, which makes the link table big enough to grow on the
// threads): enough for its symbol table to be read in pieces, for the output's string table to be
// sorted on the threads, for the cross-reference notices and
// a shared library's dynamic relocations to be sorted in pieces and for
// the cross-reference lines to be made in many runs; and, when the Debian
// cross C library is installed, clang's objects of the suite's C program
// linked against it dynamically. The sections are relocated side by side
// and written in order (the members of an archive read by one thread at a
// time, as they read through the archive's file), so a few more objects
// bring what that order must keep: GOT slots that many sections reach (the
// first in order fills each and gives it its dynamic relocation),
// relocations that fail with a message ("relocation truncated to fit",
// undefined references) in several sections among ones that do not, a
// damaged relocation table that the final link reads first, on the thread
// that relocates its section, and hidden symbols nothing defines, on which
// the walk over the global symbols fails. 32-bit links (dynamic with either
// PLT, shared and static) of many symbols with PLT calls, GOT words and
// dynamic relocations walk their link table in pieces while sizing and
// relocate their sections side by side, with the same cases: GOT words
// that several sections load, and failed relocations (one against a named
// local symbol) in several sections.
// A long run of small objects is opened and read ahead on the threads while
// the objects before them enter the table; among them an archive, a script
// given as input that names one more object, and an object whose string
// table is damaged (its message must come in its place), with the files
// traced as they load and symbols of several objects traced. Many bigger
// objects read ahead make the link table grow several times as they enter,
// with duplicate definitions, an archive, a common, versioned names (also
// in a shared library, where the other dynamic names wait to enter .dynstr)
// and a failed entering among them; those links go without cross
// references.
// With the small objects read ahead, the relocations of a big link are scanned
// in two steps, on the threads and in order: links of them beside objects
// the GOT objects and an archive member, static and shared; static beside
// an object of TLS accesses (GD and LD calls of __tls_get_addr against a
// global and a local symbol, TLS words of a .toc, which the ordered step
// scans whole), and with a damaged table of a loaded section, whose message
// the scan gives. A shared library's global entries are sized on the threads
// but for the offsets of their PLT slots; words of .text against symbols
// all over its table bring the read-only check's one report. A shared
// library's symbols settle on the threads, those calls reach through the
// PLT among them, and it needs the versions of two libraries (noted in the
// table's order), with and without -Bsymbolic. A big ELFv1
// link's final link moves a script's symbol in .opd to an input .opd
// before the map lists it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "elf-headers.h"
#include "installed.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string le_lib = "/usr/powerpc64le-linux-gnu/lib/";
const std::string cprog = CPROG_BUILD_DIR "/powerpc64le-linux-gnu/";

constexpr int function_objects = 6;
constexpr int functions_per_object = 300;
constexpr int wide_symbols = 140000;
// With these more the link table passes 200,000 names: it grows on the threads.
constexpr int wider_symbols = 70000;

// Objects with large read-only sections that nothing relocates, each of
// its own bytes, beside relocated code and data: the threads copy those
// from the input to the output a piece at a time.
constexpr int plain_objects = 4;

std::string
plain_object_source (int unit)
{
  std::string u = std::to_string (unit);
  std::string f = "pl" + u + "_f";
  return "\t.abiversion 2\n\t.text\n\t.globl " + f + "\n\t.type " + f + ",@function\n\t.p2align 4\n" + f
         + ":\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n\t.localentry " + f + ",.-" + f
         + "\n\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\tbl u" + std::to_string (unit % function_objects)
         + "_f1\n\tnop\n\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n\t.size " + f + ",.-" + f
         // Not a multiple of the copying's pieces, and of its own alignment.
         + "\n\t.section .rodata,\"a\",@progbits\n\t.p2align " + std::to_string (unit % 3 * 2) + "\n\t.globl pl" + u
         + "_table\npl" + u + "_table:\n\t.fill " + std::to_string (70000 + 33333 * unit) + ",4,"
         + std::to_string (0x01020304 * (unit + 1)) + "\n\t.byte " + u + "\n\t.data\n\t.p2align 3\n\t.quad " + f
         + "\n\t.quad pl" + u + "_table\n";
}

std::string
function_object_source (int unit)
{
  std::string s = "\t.abiversion 2\n";
  int next_unit = (unit + 1) % function_objects;
  for (int i = 0; i < functions_per_object; i++)
    {
      std::string n = std::to_string (i);
      std::string f = "u" + std::to_string (unit) + "_f" + n;
      std::string same = "u" + std::to_string (unit) + "_f" + std::to_string ((i + 1) % functions_per_object);
      std::string next = "u" + std::to_string (next_unit) + "_f" + n;
      std::string d = "u" + std::to_string (unit) + "_d" + n;
      s += "\t.text\n\t.globl " + f + "\n\t.type " + f + ",@function\n\t.p2align 4\n" + f
           + ":\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n\t.localentry " + f + ",.-" + f
           + "\n\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\taddis 3,2,.LC" + n + "@toc@ha\n\tld 3,.LC" + n
           + "@toc@l(3)\n\tbl " + same + "\n\tnop\n\tbl " + next + "\n\tnop\n\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n"
           + "\tblr\n\t.size " + f + ",.-" + f + "\n\t.section .toc,\"aw\",@progbits\n.LC" + n + ":\n\t.tc " + d
           + "[TC]," + d + "\n\t.data\n\t.p2align 3\n\t.globl " + d + "\n" + d + ":\n\t.quad " + f + "\n";
    }
  // One undefined weak reference, which a shared library keeps.
  if (unit == 0)
    s += "\t.weak elsewhere\n\t.data\n\t.quad elsewhere\n";
  return s;
}

constexpr int got_objects = 6;

// Functions that load GOT slots of the generated functions and of a local
// word of their own; a data word that holds a function's address.
std::string
got_object_source (int unit)
{
  std::string s = "\t.abiversion 2\n";
  for (int i = 0; i < 40; i++)
    {
      std::string g = "g" + std::to_string (unit) + "_" + std::to_string (i);
      s += "\t.text\n\t.globl " + g + "\n\t.type " + g + ",@function\n\t.p2align 4\n" + g
           + ":\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n\t.localentry " + g + ",.-" + g + "\n";
      for (int k = 0; k < 4; k++)
        {
          std::string target = "u" + std::to_string ((unit + k) % function_objects) + "_f" + std::to_string ((i * 7 + k) % 50);
          s += "\taddis 3,2," + target + "@got@ha\n\tld 3," + target + "@got@l(3)\n";
        }
      s += "\taddis 4,2,.Lown" + std::to_string (i) + "@got@ha\n\tld 4,.Lown" + std::to_string (i) + "@got@l(4)\n\tblr\n";
      s += "\t.data\n\t.p2align 3\n.Lown" + std::to_string (i) + ":\n\t.quad " + g + "\n";
    }
  return s;
}

// Objects whose links fail: halfwords that cannot hold the addresses they
// are given, and calls of functions no object defines, in every other
// object.
constexpr int troubled_objects = 6;

std::string
troubled_object_source (int unit)
{
  std::string s = "\t.abiversion 2\n\t.text\n\t.globl t" + std::to_string (unit) + "\nt" + std::to_string (unit)
                  + ":\n\tbl u0_f1\n\tnop\n";
  if (unit % 2 == 1)
    s += "\tbl missing" + std::to_string (unit) + "\n\tnop\n\t.data\n\t.short u1_f" + std::to_string (unit)
         + "\n\t.short w" + std::to_string (unit) + "\n";
  s += "\tblr\n";
  return s;
}

// Data words of hidden symbols that nothing defines: the walk that writes
// the global symbols fails on the first of them it meets, among the
// symbols made ahead of it on other threads.
std::string
hidden_reference_source ()
{
  std::string s = "\t.abiversion 2\n\t.data\n\t.p2align 3\n";
  for (int i = 0; i < 5; i++)
    s += "\t.hidden hidden_missing" + std::to_string (i) + "\n\t.quad hidden_missing" + std::to_string (i) + "\n";
  return s;
}

std::string
wide_object_source ()
{
  std::string s = "\t.abiversion 2\n\t.data\n\t.p2align 3\n";
  for (int i = 0; i < wide_symbols; i++)
    {
      std::string w = "w" + std::to_string (i);
      s += "\t.globl " + w + "\n" + w + ":\n\t.quad u" + std::to_string (i % function_objects) + "_f"
           + std::to_string (i % functions_per_object) + "\n";
    }
  s += "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tbl u0_f0\n\tnop\n\tb .\n";
  return s;
}

// Data words holding the wide object's words, each with a symbol of its own.
std::string
wider_object_source ()
{
  std::string s = "\t.abiversion 2\n\t.data\n\t.p2align 3\n";
  for (int i = 0; i < wider_symbols; i++)
    s += "\t.globl x" + std::to_string (i) + "\nx" + std::to_string (i) + ":\n\t.quad w" + std::to_string (i * 2) + "\n";
  return s;
}

// Objects whose many local symbols have the same names in each, so that
// most .symtab names are entered again and again.
constexpr int repeated_local_objects = 4;
constexpr int repeated_locals = 10000;

std::string
repeated_locals_source (int unit)
{
  std::string s = "\t.abiversion 2\n\t.data\n\t.p2align 3\n";
  for (int i = 0; i < repeated_locals; i++)
    s += "same_local_" + std::to_string (i) + ":\n\t.quad " + std::to_string (unit) + "\n";
  return s + "\t.globl own_" + std::to_string (unit) + "\nown_" + std::to_string (unit) + ":\n\t.quad 0\n";
}

// Sections past the short section indexes, each with a global symbol: a
// relocatable link keeps them all, so its .symtab has an extended index
// for almost every symbol.
constexpr int indexed_sections = 70000;

std::string
many_sections_source ()
{
  std::string s = "\t.abiversion 2\n";
  for (int i = 0; i < indexed_sections; i++)
    {
      std::string n = std::to_string (i);
      s += "\t.section .data.m" + n + ",\"aw\"\n\t.globl m" + n + "\nm" + n + ":\n\t.quad m"
           + std::to_string (i * 7 % indexed_sections) + "\n";
    }
  return s;
}

// 32-bit objects: functions that call a library's functions through the
// PLT and load GOT words of the data words, the data words (each its own
// symbol, enough of them for the link table to be walked in pieces)
// holding the functions' and the library's addresses, and the library.
constexpr int ppc32_functions = 400;
constexpr int ppc32_words = 100000;
constexpr int ppc32_library_functions = 60;

std::string
ppc32_code_source ()
{
  std::string s = "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tbl p32_f0\n\tb .\n";
  for (int i = 0; i < ppc32_functions; i++)
    {
      std::string f = "p32_f" + std::to_string (i);
      s += "\t.globl " + f + "\n\t.type " + f + ",@function\n" + f + ":\n\tbl lib32_f"
           + std::to_string (i % ppc32_library_functions) + "@plt\n\tlwz 3,p32_w" + std::to_string (i * 97 % ppc32_words)
           + "@got(30)\n\tblr\n";
    }
  return s;
}

std::string
ppc32_words_source ()
{
  std::string s = "\t.data\n\t.p2align 2\n";
  for (int i = 0; i < ppc32_words; i++)
    {
      std::string w = "p32_w" + std::to_string (i);
      std::string target = i % 50 == 0 ? "lib32_f" + std::to_string (i % ppc32_library_functions)
                                       : "p32_f" + std::to_string (i % ppc32_functions);
      s += "\t.globl " + w + "\n" + w + ":\n\t.long " + target + "\n";
    }
  return s;
}

std::string
ppc32_library_source ()
{
  std::string s = "\t.text\n";
  for (int i = 0; i < ppc32_library_functions; i++)
    {
      std::string f = "lib32_f" + std::to_string (i);
      s += "\t.globl " + f + "\n\t.type " + f + ",@function\n" + f + ":\n\tblr\n";
    }
  return s;
}

// 32-bit objects whose links fail, among ones that do not: calls of
// functions no object defines, halfwords that cannot hold a function's
// address and GOT loads of a named local symbol with an addend, in every
// other object; every object loads one GOT word, which the first of them
// in order writes.
constexpr int ppc32_troubled_objects = 6;

std::string
ppc32_troubled_object_source (int unit)
{
  std::string n = std::to_string (unit);
  std::string s = "\t.text\n\t.globl p32t_" + n + "\n\t.type p32t_" + n + ",@function\np32t_" + n
                  + ":\n\tbl p32_f1\n\tlwz 3,p32_w1@got(30)\n";
  if (unit % 2 == 1)
    s += "\tbl missing32_" + n + "\n\tlwz 4,loc32_" + n + "+4@got(30)\n\t.data\n\t.short p32_f" + n + "\nloc32_" + n
         + ":\n\t.long 0\n\t.text\n";
  s += "\tblr\n";
  return s;
}

// Objects whose .toc edits must keep their order while the other files'
// edits run beside them: a global symbol defined on a .toc slot the edit
// removes (its message comes in its place), an object whose .toc and GOT
// loads refer to that symbol, which another file's edit moves, and one
// whose unloaded section holds a relocation of an unknown type, which the
// edit of its .toc reports (the type is patched in below).
const char toc_symbol_source[] = R"(	.abiversion 2
	.text
	.globl tc_f
	.type tc_f,@function
	.p2align 4
tc_f:
0:	addis 2,12,.TOC.-0b@ha
	addi 2,2,.TOC.-0b@l
	.localentry tc_f,.-tc_f
	addis 3,2,.LCa@toc@ha
	ld 3,.LCa@toc@l(3)
	addis 4,2,.LCb@toc@ha
	ld 4,.LCb@toc@l(4)
	blr
	.section .toc,"aw",@progbits
	.globl tc_entry
.LCa:
tc_entry:
	.tc u0_d1[TC],u0_d1
.LCb:
	.tc u0_d2[TC],u0_d2
)";

const char toc_user_source[] = R"(	.abiversion 2
	.text
	.globl tu_f
	.type tu_f,@function
	.p2align 4
tu_f:
0:	addis 2,12,.TOC.-0b@ha
	addi 2,2,.TOC.-0b@l
	.localentry tu_f,.-tu_f
	addis 3,2,.LCc@toc@ha
	ld 3,.LCc@toc@l(3)
	addis 4,2,tc_entry@got@ha
	ld 4,tc_entry@got@l(4)
	blr
	.section .toc,"aw",@progbits
.LCc:
	.tc tc_entry[TC],tc_entry
)";

const char toc_unknown_type_source[] = R"(	.abiversion 2
	.text
	.globl tb_f
	.type tb_f,@function
	.p2align 4
tb_f:
0:	addis 2,12,.TOC.-0b@ha
	addi 2,2,.TOC.-0b@l
	.localentry tb_f,.-tb_f
	addis 3,2,.LCd@toc@ha
	ld 3,.LCd@toc@l(3)
	blr
	.section .toc,"aw",@progbits
.LCd:
	.tc u0_d3[TC],u0_d3
	.section .info,"",@progbits
	.quad tb_f
)";

// Statements between and inside the output sections, whose lines the
// caller prints among the input sections' lines made on other threads.
const char listing_script[] = R"(SECTIONS {
  . = 0x10000000;
  .text : { text_start = .; *(.text) . = ALIGN(0x100); BYTE(1) LONG(0x12345678) text_end = .; }
  PROVIDE (never_used = 0x1234);
  . = ALIGN(0x10000);
  .data : { *(.data) FILL(0x5a5a5a5a) . = . + 0x40; QUAD(text_start) }
  .toc : { *(.toc) }
  total = SIZEOF(.text) + SIZEOF(.data);
}
)";

// Objects read ahead: each defines a function and a data word and calls
// the next one's function; one calls a member of an archive, one a function
// of the object a script names. Their data makes them as big as objects
// worth reading ahead.
constexpr int ahead_objects = 30;

std::string
ahead_object_source (const std::string &name, const std::string &callee)
{
  return "\t.abiversion 2\n\t.text\n\t.globl " + name + "_f\n\t.type " + name + "_f,@function\n" + name
         + "_f:\n\tbl " + callee + "\n\tnop\n\tblr\n\t.data\n\t.globl " + name + "_d\n" + name + "_d:\n\t.quad "
         + name + "_f\n\t.space 40000\n";
}

// ELFv1 functions, each a descriptor in .opd and a code symbol: each calls
// its namesake in the next object and the next function of its own, and
// its data holds descriptor addresses, one with an addend. Enough of them
// for the relocation scan to run on the threads, where the requests on
// the entries wait for a step of their own.
constexpr int descriptor_objects = 24;
constexpr int descriptor_functions = 200;

std::string
descriptor_object_source (int unit)
{
  auto name = [] (int u, int f) {
    return "d" + std::to_string (u % descriptor_objects) + "_f" + std::to_string (f % descriptor_functions);
  };
  std::string text = "\t.abiversion 1\n";
  for (int f = 0; f < descriptor_functions; f++)
    {
      std::string n = name (unit, f);
      text += "\t.section .opd,\"aw\",@progbits\n\t.p2align 3\n\t.globl " + n + "\n" + n + ":\n\t.quad ." + n
              + ", .TOC.@tocbase, 0\n\t.text\n\t.globl ." + n + "\n\t.type ." + n + ",@function\n." + n
              + ":\n\tmflr 0\n\tbl ." + name (unit + 1, f) + "\n\tnop\n\tbl ." + name (unit, f + 1)
              + "\n\tnop\n\tblr\n\t.data\n\t.p2align 3\n\t.quad " + name (unit + 3, f) + "\n\t.quad "
              + name (unit, f + 7) + "+8\n";
    }
  return text;
}

// ELFv1 data words, each with a symbol of its own, holding descriptors'
// addresses: beside the descriptor objects, a link table big enough for
// the cross references to be gathered on a thread of their own. The last
// word holds a script's symbol at the start of the output's .opd, which
// the final link moves to the first input .opd while relocating the word:
// the map's listing, made after it, lists the symbol under that input
// section, whatever the threads.
std::string
wide_descriptor_words_source ()
{
  std::string s = "\t.abiversion 1\n\t.data\n\t.p2align 3\n";
  for (int i = 0; i < wide_symbols; i++)
    s += "\t.globl v" + std::to_string (i) + "\nv" + std::to_string (i) + ":\n\t.quad d"
         + std::to_string (i % descriptor_objects) + "_f" + std::to_string (i % descriptor_functions) + "\n";
  return s + "\t.quad opd_first\n";
}

const char opd_script[] = R"(SECTIONS {
  . = 0x10000000;
  .text : { *(.text) }
  . = ALIGN(0x10000);
  .opd : { opd_first = .; *(.opd) }
  .data : { *(.data) }
  .toc : { *(.toc) }
}
)";

// TLS accesses: general and local dynamic calls, and .toc words.
const char *const tls_object_source = R"(	.abiversion 2
	.section .tbss,"awT",@nobits
	.globl tv
	.p2align 3
tv:	.quad 0
tw:	.quad 0
	.text
	.globl __tls_get_addr
	.type __tls_get_addr,@function
__tls_get_addr:
	blr
	.globl tls_f
	.type tls_f,@function
tls_f:
	mflr 0
	std 0,16(1)
	stdu 1,-32(1)
	addis 3,2,tv@got@tlsgd@ha
	addi 3,3,tv@got@tlsgd@l
	bl __tls_get_addr(tv@tlsgd)
	nop
	addis 3,2,tw@got@tlsld@ha
	addi 3,3,tw@got@tlsld@l
	bl __tls_get_addr(tw@tlsld)
	nop
	addis 3,2,.LCt@toc@ha
	ld 3,.LCt@toc@l(3)
	addis 4,2,.LCp@toc@ha
	ld 4,.LCp@toc@l(4)
	addi 1,1,32
	ld 0,16(1)
	mtlr 0
	blr
	.section .toc,"aw",@progbits
.LCt:	.quad tv@dtpmod
	.quad tv@dtprel
.LCp:	.quad tw@tprel
)";

std::string
ahead_callee (int unit)
{
  if (unit == 12)
    return "rm_f";
  if (unit == 20)
    return "rs_f";
  return "r" + std::to_string ((unit + 1) % ahead_objects) + "_f";
}

// Many objects read ahead whose symbols make the table grow several times
// while they enter: each defines functions and data words and refers to
// the next one's, so that names are first undefined, then defined. Some
// bring what the order of entering must keep: strong definitions of one
// name in two objects (messages in order), weak definitions a later object
// makes strong, a weak reference, weak variables of two sizes, names an
// archive given after them defines; beside them a common, versioned names
// (hidden and default versions, defined and referred to), and a reference
// of another type to a thread-local variable (a failed entering amid the
// objects, after which nothing more is said).
constexpr int block_objects = 24;
constexpr int block_symbols = 240;

std::string
block_object_source (int unit)
{
  std::string u = "b" + std::to_string (unit) + "_";
  std::string next = "b" + std::to_string ((unit + 1) % block_objects) + "_";
  std::string s = "\t.abiversion 2\n";
  for (int i = 0; i < block_symbols; i++)
    {
      std::string n = std::to_string (i);
      s += "\t.text\n\t.globl " + u + "f" + n + "\n\t.type " + u + "f" + n + ",@function\n" + u + "f" + n + ":\n\tbl "
           + next + "f" + n + "\n\tnop\n\tblr\n\t.data\n\t.globl " + u + "d" + n + "\n\t.type " + u + "d" + n
           + ",@object\n\t.size " + u + "d" + n + ",8\n" + u + "d" + n + ":\n\t.quad " + next + "d" + n + "\n";
    }
  if (unit == 5 || unit == 19)
    for (int i = 0; i < 3; i++)
      s += "\t.data\n\t.globl dup_" + std::to_string (i) + "\ndup_" + std::to_string (i) + ":\n\t.quad 0\n";
  if (unit == 2 || unit == 9)
    for (int i = 0; i < 4; i++)
      {
        std::string w = "wk_" + std::to_string (i);
        s += "\t.data\n" + std::string (unit == 2 ? "\t.weak " : "\t.globl ") + w + "\n\t.type " + w + ",@object\n\t.size "
             + w + ",8\n" + w + ":\n\t.quad " + std::to_string (unit) + "\n";
      }
  if (unit == 4)
    s += "\t.weak weak_nowhere\n\t.data\n\t.quad weak_nowhere\n";
  if (unit == 3 || unit == 15)
    s += "\t.data\n\t.weak sized\n\t.type sized,@object\n\t.size sized," + std::to_string (unit == 3 ? 8 : 16)
         + "\nsized:\n\t.quad 0\n\t.quad 0\n";
  if (unit % 6 == 1)
    s += "\t.data\n\t.quad from_archive_" + std::to_string (unit) + "\n";
  return s + "\t.data\n\t.space 40000\n";
}

std::string
block_archive_source ()
{
  std::string s = "\t.abiversion 2\n\t.data\n";
  for (int unit = 1; unit < block_objects; unit += 6)
    s += "\t.globl from_archive_" + std::to_string (unit) + "\nfrom_archive_" + std::to_string (unit) + ":\n\t.quad "
         + std::to_string (unit) + "\n";
  return s;
}

// The last byte of the string table of the ELF64 big-endian object BYTES'
// symbol table made other than NUL; false when the object has none.
bool
damage_symbol_strings (std::string &bytes)
{
  auto field = [&] (size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size && at + i < bytes.size (); i++)
      v = v << 8 | (unsigned char) bytes[at + i];
    return v;
  };
  uint64_t shoff = field (0x28, 8), shentsize = field (0x3a, 2), shnum = field (0x3c, 2);
  for (uint64_t i = 0; i < shnum; i++)
    {
      uint64_t header = shoff + i * shentsize;
      if (field (header + 4, 4) != 2)  // SHT_SYMTAB
        continue;
      uint64_t strings = shoff + field (header + 40, 4) * shentsize;
      uint64_t end = field (strings + 24, 8) + field (strings + 32, 8);
      if (end == 0 || end > bytes.size ())
        return false;
      bytes[end - 1] = 'x';
      return true;
    }
  return false;
}

struct link_row
{
  std::string name;
  std::vector<std::string> options;  // "@D/" is the scratch directory, "@L/" the C library, "@C/" the C program
  bool needs_c_library;
  std::vector<std::string> failures = {};  // the link fails with (at least) these messages
  bool cref = true;                        // the map with its cross references
  long long file_size_limit = -1;          // the largest file zelk may write, in bytes
};

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

std::vector<std::string>
expand (const std::vector<std::string> &options, const std::string &dir)
{
  std::vector<std::string> out;
  for (std::string o : options)
    {
      for (auto [mark, text] : {std::pair<std::string, std::string> {"@D/", dir + "/"}, {"@L/", le_lib}, {"@C/", cprog}})
        if (o.starts_with (mark))
          o = text + o.substr (mark.size ());
      out.push_back (o);
    }
  return out;
}

// Sets the symbol index (or, with TYPE, the type) of the first entry of
// the big-endian ELF64 RELA section NAME of the object at PATH to INDEX.
bool
damage_first_reloc (const std::string &path, const std::string &name, uint32_t index, bool type = false)
{
  elf_headers headers = read_elf_headers (path);
  const elf_section_header *h = headers.find (name);
  if (h == nullptr || h->size < 24)
    return false;
  std::string bytes = read_file (path);
  for (unsigned b = 0; b < 4; b++)
    bytes.at (h->offset + (type ? 12 : 8) + b) = (char) (index >> (24 - 8 * b));
  write_file (path, bytes);
  return true;
}

// Moves the section NAME of the big-endian ELF64 object at PATH to start
// BACK bytes before the end of the file, so that the rest of it lies past
// the end.
bool
move_past_end (const std::string &path, const std::string &name, uint64_t back)
{
  elf_headers headers = read_elf_headers (path);
  const elf_section_header *h = headers.find (name);
  std::string bytes = read_file (path);
  if (h == nullptr || h->size <= back || bytes.size () < back)
    return false;
  uint64_t offset = bytes.size () - back;
  for (unsigned b = 0; b < 8; b++)
    bytes.at (h->header_offset + 24 + b) = (char) (offset >> (56 - 8 * b));
  write_file (path, bytes);
  return true;
}

// One function of a shared library calling many functions it does not
// define, each through a PLT call stub of its own: more stubs than their
// sizing leaves to one thread. In ELFv2 its last call goes to a hidden
// function placed past a branch's reach, whose stub becomes a branch
// through .branch_lt in the second sizing pass, sized in its turn among
// the others; the ELFv1 one (function descriptors) has only the PLT calls,
// whose stubs load the callee's TOC pointer and test it.
constexpr int plt_callees = 20000;

std::string
plt_calls_source (bool descriptors)
{
  std::string s = descriptors ? "\t.abiversion 1\n\t.text\n\t.globl plt_caller1\nplt_caller1:\n"
                              : "\t.abiversion 2\n\t.text\n\t.globl plt_caller\n\t.type plt_caller,@function\n"
                                "plt_caller:\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n"
                                "\t.localentry plt_caller,.-plt_caller\n";
  for (int i = 0; i < plt_callees; i++)
    s += "\tbl ext_" + std::to_string (i) + "\n\tnop\n";
  return s + (descriptors ? "\tblr\n" : "\tbl far_hidden\n\tnop\n\tblr\n");
}

// Code with calls and TOC loads, whose tables and contents the passes
// before the final link read; copies of it are damaged below.
std::string
cut_object_source (const std::string &stem)
{
  return "\t.abiversion 2\n\t.text\n\t.globl " + stem + "_f\n\t.type " + stem + "_f,@function\n" + stem
         + "_f:\n\taddis 2,12,.TOC.-" + stem + "_f@ha\n\taddi 2,2,.TOC.-" + stem + "_f@l\n\t.localentry " + stem
         + "_f,.-" + stem + "_f\n\tbl u0_f1\n\tnop\n\taddis 3,2,.Lt@toc@ha\n\tld 3,.Lt@toc@l(3)\n\tbl u3_f7\n"
         + "\tnop\n\tblr\n\t.section .toc,\"aw\",@progbits\n.Lt:\n\t.quad u3_f7\n";
}

class ZelkThreads : public testing::Test
{
protected:
  static void
  SetUpTestSuite ()
  {
    dir = new scratch_dir;
    std::vector<std::pair<std::string, std::string>> sources;
    for (int unit = 0; unit < function_objects; unit++)
      sources.emplace_back ("u" + std::to_string (unit), function_object_source (unit));
    sources.emplace_back ("wide", wide_object_source ());
    sources.emplace_back ("wider", wider_object_source ());
    for (int unit = 0; unit < repeated_local_objects; unit++)
      sources.emplace_back ("loc" + std::to_string (unit), repeated_locals_source (unit));
    // Code past a branch's reach of the generated functions, whose calls
    // back need stubs the first sizing pass adds: the passes after it leave
    // the calls within the generated sections alone, as the threads noted.
    sources.emplace_back ("farpad", "\t.text\n\t.globl far_pad\nfar_pad:\n\t.space 0x2000000\n");
    sources.emplace_back ("farcall", "\t.abiversion 2\n\t.text\n\t.globl far_caller\nfar_caller:\n\tbl u0_f1\n\tnop\n"
                                     "\tbl u3_f7\n\tnop\n\tblr\n");
    sources.emplace_back ("pltcalls", plt_calls_source (false));
    sources.emplace_back ("pltcalls1", plt_calls_source (true));
    sources.emplace_back ("pltfar", "\t.abiversion 2\n\t.text\n\t.globl far_hidden\n\t.hidden far_hidden\n"
                                    "\t.type far_hidden,@function\nfar_hidden:\n\tblr\n");
    // Calls of generated functions with and without addends, in turn: each
    // goes through the stub of its own group and addend.
    sources.emplace_back ("addcall", "\t.abiversion 2\n\t.text\n\t.globl add_caller\nadd_caller:\n\tbl u0_f1\n\tnop\n"
                                     "\tbl u0_f1+8\n\tnop\n\tbl u3_f7+8\n\tnop\n\tbl u0_f1\n\tnop\n"
                                     "\tbl u3_f7\n\tnop\n\tbl u3_f7+8\n\tnop\n\tblr\n");
    sources.emplace_back ("manysec", many_sections_source ());
    write_file (dir->file ("listing.ld"), listing_script);
    for (int unit = 0; unit < got_objects; unit++)
      sources.emplace_back ("g" + std::to_string (unit), got_object_source (unit));
    for (int unit = 0; unit < troubled_objects; unit++)
      sources.emplace_back ("t" + std::to_string (unit), troubled_object_source (unit));
    sources.emplace_back ("hidden", hidden_reference_source ());
    // C++ names whose demangled order is not their order: the cross
    // references of a link with the wide object are sorted again by
    // demangled name, beside the map listing.
    sources.emplace_back ("mangled", "\t.abiversion 2\n\t.data\n\t.globl _ZN1z1fEv\n_ZN1z1fEv:\n\t.quad _Z1av\n"
                                     "\t.globl _Z1bv\n_Z1bv:\n\t.quad w7\n\t.quad _ZN1y1gEi\n"
                                     "\t.globl _Z1av\n_Z1av:\n\t.globl _ZN1y1gEi\n_ZN1y1gEi:\n\t.quad _ZN1z1fEv\n");
    // Names whose first sixteen bytes are one (the cross references then
    // tell them apart by the rest) and names that differ only past their
    // first eight, defined in one object and used from another.
    {
      std::string defs = "\t.abiversion 2\n\t.data\n", uses = "\t.abiversion 2\n\t.data\n";
      for (int i = 0; i < 3000; i++)
        for (const std::string &name : {"a_name_of_one_long_prefix_" + std::to_string (i * 7919 % 100003),
                                        "mid_" + std::to_string (100000000 + i * 104729 % 900000000)})
          {
            defs += "\t.globl " + name + "\n" + name + ":\n\t.quad 0\n";
            if (i % 2 == 0)
              uses += "\t.quad " + name + "\n";
          }
      sources.emplace_back ("longnames", defs);
      sources.emplace_back ("longuse", uses);
    }
    // A 16-bit distance that cannot reach, even in a shared library.
    sources.emplace_back ("far", "\t.abiversion 2\n\t.section .data.near,\"aw\",@progbits\n"
                                 "\t.reloc ., R_PPC64_REL16, far_word\n\t.short 0\n"
                                 "\t.section .data.far,\"aw\",@progbits\n\t.space 70000\nfar_word:\n\t.quad 0\n");
    // Relocations of a section that is not loaded, so that the final link
    // reads them first: the symbol index of the first is patched out of the
    // symbol table below.
    sources.emplace_back ("damaged", "\t.abiversion 2\n\t.text\n\t.globl damaged_f\ndamaged_f:\n\tblr\n"
                                     "\t.section .info,\"\",@progbits\n\t.quad damaged_f\n\t.quad u0_f1\n");
    for (int unit = 0; unit < ahead_objects; unit++)
      sources.emplace_back ("r" + std::to_string (unit), ahead_object_source ("r" + std::to_string (unit), ahead_callee (unit)));
    sources.emplace_back ("rm", ahead_object_source ("rm", "r0_f"));
    for (int unit = 0; unit < descriptor_objects; unit++)
      sources.emplace_back ("d" + std::to_string (unit), descriptor_object_source (unit));
    sources.emplace_back ("widev1", wide_descriptor_words_source ());
    write_file (dir->file ("opd.ld"), opd_script);
    sources.emplace_back ("rs", ahead_object_source ("rs", "r21_f"));
    sources.emplace_back ("rbad", ahead_object_source ("rbad", "r0_f"));
    for (int unit = 0; unit < block_objects; unit++)
      sources.emplace_back ("b" + std::to_string (unit), block_object_source (unit));
    sources.emplace_back ("barchived", block_archive_source ());
    sources.emplace_back ("btls", "\t.abiversion 2\n\t.section .tdata,\"awT\",@progbits\n\t.globl tls_var\n"
                                  "\t.type tls_var,@object\n\t.size tls_var,8\ntls_var:\n\t.quad 1\n");
    sources.emplace_back ("btlsuse", "\t.abiversion 2\n\t.type tls_var,@object\n\t.data\n\t.quad tls_var\n"
                                     "\t.quad b0_d2\n\t.space 40000\n");
    sources.emplace_back ("bcommon", "\t.abiversion 2\n\t.comm b_common,16,8\n\t.data\n\t.quad b0_d1\n\t.space 40000\n");
    // Versioned names read ahead: a hidden version defined beside the name
    // it stands for, a default one, and references to both spellings.
    sources.emplace_back ("bversion", "\t.abiversion 2\n\t.text\n\t.globl v_old\n\t.type v_old,@function\nv_old:\n\tblr\n"
                                      "\t.symver v_old,v_fun@VER_1\n\t.globl v_new\n\t.type v_new,@function\nv_new:\n"
                                      "\tblr\n\t.symver v_new,v_fun@@VER_2\n\t.data\n\t.quad v_fun\n\t.quad v_old\n"
                                      "\t.quad \"v_ref@VER_1\"\n\t.quad b0_d3\n\t.space 40000\n");
    sources.emplace_back ("bversionuse", "\t.abiversion 2\n\t.data\n\t.quad v_fun\n\t.quad \"v_fun@VER_1\"\n"
                                         "\t.globl \"v_ref@VER_1\"\n\"v_ref@VER_1\":\n\t.quad b1_d3\n\t.space 40000\n");
    // Words of .text against exported symbols all over the link table: the
    // read-only check of a shared library reports the first in the table's
    // order.
    sources.emplace_back ("textrel", "\t.abiversion 2\n\t.text\n\t.globl textrel_f\ntextrel_f:\n\tblr\n"
                                     "\t.quad w139000\n\t.quad u3_f7\n\t.quad w100\n\t.quad u0_f1\n");
    // Such words against symbols with GOT slots too, which are sized in
    // the table's order among the others.
    sources.emplace_back ("textgot", "\t.abiversion 2\n\t.text\n\t.globl textgot_f\ntextgot_f:\n"
                                     "\taddis 3,2,w120000@got@ha\n\tld 3,w120000@got@l(3)\n\taddis 3,2,u4_f3@got@ha\n"
                                     "\tld 3,u4_f3@got@l(3)\n\taddis 3,2,w5@got@ha\n\tld 3,w5@got@l(3)\n\tblr\n"
                                     "\t.quad w5\n\t.quad u4_f3\n\t.quad w120000\n");
    for (int unit = 0; unit < plain_objects; unit++)
      sources.emplace_back ("pl" + std::to_string (unit), plain_object_source (unit));
    // Two libraries with versions, and an object calling their functions
    // (each version needed once, in the order of the link table), its own
    // hidden and protected functions through calls too.
    sources.emplace_back ("verlib", "\t.abiversion 2\n\t.text\n\t.globl lv_a\n\t.type lv_a,@function\nlv_a:\n\tblr\n"
                                    "\t.globl lv_b\n\t.type lv_b,@function\nlv_b:\n\tblr\n\t.globl lv_c\n"
                                    "\t.type lv_c,@function\nlv_c:\n\tblr\n\t.data\n\t.globl lv_d\n\t.type lv_d,@object\n"
                                    "\t.size lv_d,8\nlv_d:\n\t.quad 1\n");
    sources.emplace_back ("verlib2", "\t.abiversion 2\n\t.text\n\t.globl lw_a\n\t.type lw_a,@function\nlw_a:\n\tblr\n"
                                     "\t.globl lw_b\n\t.type lw_b,@function\nlw_b:\n\tblr\n");
    sources.emplace_back ("veruse", "\t.abiversion 2\n\t.text\n\t.globl veruse_f\n\t.type veruse_f,@function\n"
                                    "veruse_f:\n\tbl lw_b\n\tnop\n\tbl lv_c\n\tnop\n\tbl lv_a\n\tnop\n\tbl lw_a\n\tnop\n"
                                    "\tbl lv_b\n\tnop\n\tbl veruse_hidden\n\tnop\n\tbl veruse_protected\n\tnop\n"
                                    "\tbl u2_f5\n\tnop\n\tblr\n\t.globl veruse_hidden\n\t.hidden veruse_hidden\n"
                                    "\t.type veruse_hidden,@function\nveruse_hidden:\n\tblr\n\t.globl veruse_protected\n"
                                    "\t.protected veruse_protected\n\t.type veruse_protected,@function\n"
                                    "veruse_protected:\n\tblr\n\t.data\n\t.quad lv_d\n\t.quad lw_a\n");
    sources.emplace_back ("tocsym", toc_symbol_source);
    sources.emplace_back ("tocuse", toc_user_source);
    sources.emplace_back ("tocbad", toc_unknown_type_source);
    sources.emplace_back ("tls", tls_object_source);
    // A loaded section's table that the relocation scan reads first.
    sources.emplace_back ("baddata", "\t.abiversion 2\n\t.text\n\t.globl baddata_f\nbaddata_f:\n\tblr\n"
                                     "\t.data\n\t.quad baddata_f\n\t.quad r0_f\n");
    // A relocation table that runs past the end of its file, and code
    // whose bytes do.
    sources.emplace_back ("cuttable", cut_object_source ("cuttable"));
    sources.emplace_back ("cutcode", cut_object_source ("cutcode"));
    write_file (dir->file ("more.ld"), "INPUT(" + dir->file ("rs.o") + ")\n");
    // Versions for a shared library's names, many of them in the older one.
    write_file (dir->file ("versions.map"), "VER_1 { global: w1*; u0_*; };\nVER_2 { global: *; } VER_1;\n");
    write_file (dir->file ("bversion.map"), "VER_1 { };\nVER_2 { } VER_1;\n");
    // A shared library whose version script makes the wide object's words
    // local: their symbols follow the inputs' locals and a file symbol.
    write_file (dir->file ("hide.ver"), "{ global: u*; local: *; };\n");
    sources.emplace_back ("named", "\t.abiversion 2\n\t.file \"named.c\"\n\t.data\nnamed_local:\n\t.quad w5\n");
    for (const auto &[stem, text] : sources)
      {
        write_file (dir->file (stem + ".s"), text);
        run_result made = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc64-unknown-freebsd14.4",
                                                               "-filetype=obj", dir->file (stem + ".s"), "-o",
                                                               dir->file (stem + ".o")});
        if (made.status != 0)
          {
            problem = made.err;
            return;
          }
      }
    std::vector<std::pair<std::string, std::string>> sources32 = {
      {"p32code", ppc32_code_source ()}, {"p32words", ppc32_words_source ()}, {"p32lib", ppc32_library_source ()}};
    for (int unit = 0; unit < ppc32_troubled_objects; unit++)
      sources32.emplace_back ("p32t" + std::to_string (unit), ppc32_troubled_object_source (unit));
    for (const auto &[stem, text] : sources32)
      {
        write_file (dir->file (stem + ".s"), text);
        run_result made = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj",
                                                               dir->file (stem + ".s"), "-o", dir->file (stem + ".o")});
        if (made.status != 0)
          {
            problem = made.err;
            return;
          }
      }
    if (!damage_first_reloc (dir->file ("damaged.o"), ".rela.info", 9999)
        || !damage_first_reloc (dir->file ("baddata.o"), ".rela.data", 9999))
      {
        problem = "no .rela.info in damaged.o or .rela.data in baddata.o";
        return;
      }
    if (!move_past_end (dir->file ("cuttable.o"), ".rela.text", 30) || !move_past_end (dir->file ("cutcode.o"), ".text", 12))
      {
        problem = "no .rela.text in cuttable.o or .text in cutcode.o";
        return;
      }
    if (!damage_first_reloc (dir->file ("tocbad.o"), ".rela.info", 200, true))
      {
        problem = "no .rela.info in tocbad.o";
        return;
      }
    // The generated objects as members of one archive: they read through
    // the archive's file, one thread at a time.
    std::vector<std::string> archive = {"rc", dir->file ("gen.a"), dir->file ("wide.o")};
    for (int unit = 0; unit < function_objects; unit++)
      archive.push_back (dir->file ("u" + std::to_string (unit) + ".o"));
    run_result archived = run_program (llvm_tool ("llvm-ar"), archive);
    if (archived.status != 0)
      {
        problem = archived.err;
        return;
      }
    run_result library = run_program (zelk, {"-m", "elf32ppc", "-shared", "-o", dir->file ("libp32.so"),
                                             dir->file ("p32lib.o")});
    if (library.status != 0)
      {
        problem = library.err;
        return;
      }
    write_file (dir->file ("ver.map"), "LV_1 { global: lv_a; lv_d; local: *; };\nLV_2 { global: lv_b; lv_c; } LV_1;\n");
    write_file (dir->file ("ver2.map"), "LW_1 { global: lw_b; local: *; };\nLW_2 { global: lw_a; } LW_1;\n");
    for (auto [lib, object, script] : {std::tuple {"libver.so", "verlib.o", "ver.map"}, {"libver2.so", "verlib2.o", "ver2.map"}})
      {
        run_result versioned = run_program (zelk, {"-shared", "--version-script", dir->file (script), "-soname", lib,
                                                   "-o", dir->file (lib), dir->file (object)});
        if (versioned.status != 0)
          {
            problem = versioned.err;
            return;
          }
      }
    run_result block_archive
      = run_program (llvm_tool ("llvm-ar"), {"rcs", dir->file ("libblk.a"), dir->file ("barchived.o")});
    if (block_archive.status != 0)
      {
        problem = block_archive.err;
        return;
      }
    // Members of one archive, whose large sections one thread copies.
    run_result plain_archive = run_program (llvm_tool ("llvm-ar"), {"rcs", dir->file ("libpl.a"), dir->file ("pl2.o"),
                                                                    dir->file ("pl3.o")});
    if (plain_archive.status != 0)
      {
        problem = plain_archive.err;
        return;
      }
    run_result small_archive = run_program (llvm_tool ("llvm-ar"), {"rcs", dir->file ("libr.a"), dir->file ("rm.o")});
    if (small_archive.status != 0)
      {
        problem = small_archive.err;
        return;
      }
    std::string bad = read_file (dir->file ("rbad.o"));
    if (!damage_symbol_strings (bad))
      problem = "rbad.o has no symbol table to damage";
    write_file (dir->file ("rbad.o"), bad);
  }

  static void
  TearDownTestSuite ()
  {
    // After a difference the inputs stay beside the links' kept files, so
    // that the links can be made again (each row's arguments are in it);
    // VELTRA_KEEP_TEST_FILES keeps them whatever happened.
    if (kept || getenv ("VELTRA_KEEP_TEST_FILES") != nullptr)
      printf ("kept the inputs and the differing links' files in %s\n", dir->path ().c_str ());
    else
      delete dir;
    dir = nullptr;
  }

  void
  SetUp () override
  {
    ASSERT_TRUE (installed (llvm_tool ("llvm-mc")));
    ASSERT_EQ (problem, "");
  }

  static void check_links (const link_row *rows, size_t count, const std::string &prefix);

  static scratch_dir *dir;
  static std::string problem;
  static bool kept;
};

scratch_dir *ZelkThreads::dir = nullptr;
std::string ZelkThreads::problem;
bool ZelkThreads::kept = false;

std::vector<std::string>
generated_objects ()
{
  std::vector<std::string> objects = {"@D/wide.o"};
  for (int unit = 0; unit < function_objects; unit++)
    objects.push_back ("@D/u" + std::to_string (unit) + ".o");
  return objects;
}

std::vector<std::string>
numbered_objects_from (const std::string &stem, int first, int end)
{
  std::vector<std::string> objects;
  for (int unit = first; unit < end; unit++)
    objects.push_back ("@D/" + stem + std::to_string (unit) + ".o");
  return objects;
}

std::vector<std::string>
numbered_objects (const std::string &stem, int count)
{
  return numbered_objects_from (stem, 0, count);
}

std::vector<std::string>
joined (std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert (a.end (), b.begin (), b.end ());
  return a;
}

// What one link made: the output, the map, and what zelk printed, with
// how long it took.
struct link_outputs
{
  std::string output, map, out, err;
  int status;
  double seconds;
};

// Every link gets this long; a link stopped by it says so.
constexpr unsigned link_time_limit = 120;

// How a link ended, for a message: its status, or that it was stopped.
std::string
ending (const link_outputs &made)
{
  char took[32];
  snprintf (took, sizeof took, "%.2f s", made.seconds);
  if (made.status == 128 + SIGALRM)
    return "timed out: stopped after " + std::to_string (link_time_limit) + " s";
  if (made.status > 128)
    return "killed by signal " + std::to_string (made.status - 128) + " after " + took;
  // What run_program's child gives when zelk cannot be started (being
  // rebuilt, say).
  if (made.status == 127)
    return "not started (status 127)";
  return "status " + std::to_string (made.status) + " after " + took;
}

// Where two texts first differ: their common length when one begins the other.
size_t
first_difference (const std::string &a, const std::string &b)
{
  size_t n = std::min (a.size (), b.size ());
  return std::mismatch (a.begin (), a.begin () + n, b.begin ()).first - a.begin ();
}

// Links each of the COUNT ROWS with one thread, three and the machine's
// own count, and compares what they make; the rows' files are named with
// PREFIX and their index.
void
ZelkThreads::check_links (const link_row *rows, size_t count, const std::string &prefix)
{
  bool have_c_library = exists (le_lib + "libc.so.6") && exists (cprog + "main.ref.o");
  // The last link's count: the testing aid's when the test is run with it
  // (to try other counts), else the machine's own.
  const char *chosen = getenv ("VELTRA_TEST_THREADS");
  const std::string own_count = chosen != nullptr ? chosen : "";
  int kept_pairs = 0;
  for (const link_row &row : std::span (rows, count))
    {
      if (row.needs_c_library && !have_c_library)
        {
          ADD_FAILURE () << row.name << ": needs the Debian powerpc64le cross C library; make check installs it";
          continue;
        }
      const std::string number = prefix + std::to_string (&row - rows);
      const std::vector<std::string> options = expand (row.options, dir->path ());
      // The row's arguments, one a line, for making its links again.
      std::string listed;
      for (const std::string &o : options)
        listed += o + "\n";
      write_file (dir->file ("row-" + number + ".args"), listed);
      auto link_with = [&] (const std::string &threads) {
        std::string stem = dir->file ("out-" + number + "-" + threads);
        run_options opts;
        opts.env = {{"VELTRA_TEST_THREADS", threads}};
        opts.timeout_seconds = link_time_limit;
        opts.file_size_limit = row.file_size_limit;
        std::vector<std::string> args = {"-o", stem, "-Map", stem + ".map"};
        if (row.cref)
          args.push_back ("--cref");
        args = joined (args, options);
        auto start = std::chrono::steady_clock::now ();
        run_result r = run_program (zelk, args, opts);
        std::chrono::duration<double> took = std::chrono::steady_clock::now () - start;
        link_outputs made {read_file (stem), read_file (stem + ".map"), r.out, r.err, r.status, took.count ()};
        // Kept in memory only: the maps are big.
        unlink (stem.c_str ());
        unlink ((stem + ".map").c_str ());
        // The map and some messages name the output; the rest must match
        // byte for byte.
        for (std::string *text : {&made.map, &made.out, &made.err})
          for (size_t at; (at = text->find (stem)) != std::string::npos;)
            text->replace (at, stem.size (), "OUT");
        return made;
      };
      auto label = [] (const std::string &threads) {
        return threads.empty () ? std::string ("the machine's own count of threads")
                                : threads + (threads == "1" ? " thread" : " threads");
      };
      link_outputs one = link_with ("1");
      ASSERT_NE (one.status, 128 + SIGALRM) << row.name << " with 1 thread: " << ending (one) << "\n" << one.err;
      if (!row.failures.empty ())
        {
          ASSERT_NE (one.status, 0) << row.name;
          for (const std::string &message : row.failures)
            EXPECT_NE (one.err.find (message), std::string::npos) << row.name << ": " << message << "\n" << one.err;
        }
      else
        {
          ASSERT_EQ (one.status, 0) << row.name << ": " << ending (one) << "\n" << one.err;
          ASSERT_FALSE (one.output.empty ()) << row.name;
          ASSERT_EQ (one.map.find ("Cross Reference Table") != std::string::npos, row.cref) << row.name;
        }
      for (const std::string &threads : {std::string ("3"), own_count})
        {
          link_outputs many = link_with (threads);
          std::string against = row.name + " (row " + number + "), 1 thread against " + label (threads);
          if (many.status == 128 + SIGALRM)
            {
              ADD_FAILURE () << against << ": " << ending (many);
              continue;
            }
          EXPECT_EQ (many.status, one.status) << against << ": " << ending (one) << " against " << ending (many)
                                              << "\n" << many.err;
          // Each difference keeps both texts, named for the row and the
          // counts, in the scratch directory, which is then kept; the first
          // few only, as the outputs and maps are big.
          const std::string tag = threads.empty () ? "own" : threads;
          const std::pair<const char *, std::string link_outputs::*> parts[] = {
            {"output", &link_outputs::output}, {"map", &link_outputs::map},
            {"standard output", &link_outputs::out}, {"standard error", &link_outputs::err}};
          const char *const suffixes[] = {".out", ".map", ".stdout", ".stderr"};
          for (size_t p = 0; p < std::size (parts); p++)
            {
              const std::string &a = one.*parts[p].second, &b = many.*parts[p].second;
              if (a == b)
                continue;
              std::string first = dir->file ("differs-" + number + "-1" + suffixes[p]);
              std::string second = dir->file ("differs-" + number + "-" + tag + suffixes[p]);
              std::string where = "not kept: enough pairs are";
              if (kept_pairs < 8)
                {
                  write_file (first, a);
                  write_file (second, b);
                  kept_pairs++;
                  where = "kept as " + first + " and " + second;
                }
              kept = true;
              char at[32];
              snprintf (at, sizeof at, "0x%zx", first_difference (a, b));
              ADD_FAILURE () << against << ": the " << parts[p].first << " differs (" << a.size () << " bytes against "
                             << b.size () << ", first difference at offset " << at << "; " << ending (one)
                             << " against " << ending (many) << "); " << where;
            }
        }
    }
}

// The objects of the links whose relocations are scanned on the threads:
// enough objects to be read ahead, and enough relocations to be scanned
// on the threads.
std::vector<std::string>
scanned_apart_objects ()
{
  return joined (joined (joined (numbered_objects ("r", ahead_objects), {"@D/rs.o", "@D/libr.a"}),
                         numbered_objects ("g", got_objects)),
                 generated_objects ());
}

TEST_F (ZelkThreads, outputs_do_not_depend_on_the_thread_count)
{
  const std::vector<std::string> c_program
    = {"@C/builtins.ref.o", "@C/compile.ref.o", "@C/eval.ref.o", "@C/lex.ref.o", "@C/main.ref.o",
       "@C/parse.ref.o",    "@C/util.ref.o",    "@C/vm.ref.o",   "@C/bignum.ref.o", "@C/value.ref.o"};
  const std::vector<std::string> generated = generated_objects ();
  const std::vector<std::string> scanned_apart = scanned_apart_objects ();
  const link_row rows[] = {
    {"static", joined ({"-y", "u3_f7", "-y", "w139999"}, generated), false},
    {"static, a link table grown on the threads", joined (generated, {"@D/wider.o"}), false},
    {"static, cross references by demangled name", joined (generated, {"@D/mangled.o"}), false},
    {"static, cross references of long names alike in their first bytes",
     joined (generated, {"@D/longnames.o", "@D/longuse.o"}), false},
    {"static, local names repeated across objects", joined (generated, numbered_objects ("loc", repeated_local_objects)),
     false},
    {"static, calls beyond a branch's reach", joined (generated, {"@D/farpad.o", "@D/farcall.o"}), false, {}, false},
    {"shared", joined ({"-shared", "--build-id", "-y", "elsewhere"}, generated), false},
    {"shared, both hash sections", joined ({"-shared", "--hash-style=both"}, generated), false},
    // Bucket counts searched for, the candidates costed on the threads.
    {"shared, both hash sections searched for their bucket counts",
     joined ({"-shared", "-O1", "--hash-style=both"}, generated), false},
    // Names with versions of their own (hashed without them) and names
    // given versions by a script, numbered, hashed and placed in pieces
    // (the library named, as its base version otherwise takes the output's
    // name, which differs from link to link here).
    {"shared, versioned names, both hash sections",
     joined (joined ({"-shared", "-soname", "libv.so", "--hash-style=both", "--version-script", "@D/versions.map"}, generated),
             {"@D/bversion.o", "@D/bversionuse.o"}),
     false},
    {"shared, small stub groups", joined ({"-shared", "--stub-group-size=20000"}, generated), false},
    {"shared, small stub groups, calls with and without addends",
     joined (joined ({"-shared", "--stub-group-size=20000"}, generated), {"@D/addcall.o"}), false},
    {"shared, text relocations", joined (joined ({"-shared", "--warn-textrel"}, generated), {"@D/textrel.o"}), false},
    // PLT call stubs sized on the threads, a branch stub that changes kind
    // and the TLS call's stub in their turns among them.
    {"shared, many PLT call stubs", {"-shared", "@D/pltcalls.o", "@D/farpad.o", "@D/pltfar.o", "@D/tls.o"}, false},
    {"shared, many PLT call stubs, emitted relocations",
     {"-shared", "--emit-relocs", "@D/pltcalls.o", "@D/farpad.o", "@D/pltfar.o", "@D/tls.o"}, false},
    // Padded only where a stub would cross a 32-byte boundary.
    {"shared, function descriptors, many PLT call stubs", {"-shared", "--plt-align=-5", "@D/pltcalls1.o"}, false},
    {"shared, text relocations against symbols with GOT slots",
     joined (joined ({"-shared", "--warn-textrel"}, generated), {"@D/textgot.o"}), false},
    {"shared, text relocations against symbols with and without GOT slots",
     joined (joined ({"-shared", "--warn-textrel"}, generated), {"@D/textgot.o", "@D/textrel.o"}), false},
    {"shared, versions needed of two libraries",
     joined (joined ({"-shared"}, generated), {"@D/veruse.o", "@D/libver2.so", "@D/libver.so"}), false},
    {"shared, -Bsymbolic, versions needed of two libraries",
     joined (joined ({"-shared", "-Bsymbolic"}, generated), {"@D/veruse.o", "@D/libver2.so", "@D/libver.so"}), false},
    {"relocatable", joined ({"-r"}, generated), false},
    {"relocatable, extended section indexes", {"-r", "@D/manysec.o"}, false},
    {"emitted relocations", joined ({"--emit-relocs", "--gc-sections"}, generated), false},
    {"map listing", joined (joined ({"-T", "@D/listing.ld", "--print-map-locals", "--no-demangle", "--start-group"},
                                    generated),
                            {"--end-group"}),
     false},
    {"GOT slots, shared", joined (joined ({"-shared"}, numbered_objects ("g", got_objects)), generated), false},
    {"GOT slots, static", joined (joined ({"-e", "g0_0"}, numbered_objects ("g", got_objects)), generated), false},
    {"archive members beside objects",
     joined (joined ({"-e", "g0_0"}, numbered_objects ("g", got_objects)), {"--whole-archive", "@D/gen.a"}), false},
    {"failed relocations", joined (generated, numbered_objects ("t", troubled_objects)), false,
     {"relocation truncated to fit: R_PPC64_ADDR16 against symbol `w3' defined in .data section",
      "undefined reference to `missing5'"}},
    // A shared library's failed relocations: the sections relocated beside
    // the others are done again in order, with the messages of one thread.
    {"failed relocations, shared",
     joined (joined (joined ({"-shared"}, generated), numbered_objects ("t", troubled_objects)), {"@D/far.o"}), false,
     {"far.o:(.data.near+0x0): relocation truncated to fit: R_PPC64_REL16 against"}},
    {"undefined hidden symbols", joined (generated, {"@D/hidden.o"}), false, {"symbol `hidden_missing", "' isn't defined"}},
    {"shared, most symbols made local",
     joined (joined ({"-shared", "--version-script", "@D/hide.ver"}, generated), {"@D/named.o"}),
     false},
    {"undefined hidden symbols, shared, most symbols made local",
     joined (joined ({"-shared", "--version-script", "@D/hide.ver"}, generated), {"@D/named.o", "@D/hidden.o"}), false,
     {"symbol `hidden_missing", "' isn't defined"}},
    {"a damaged table first read while relocating", joined (generated, {"@D/damaged.o"}), false,
     {"damaged.o: bad reloc symbol index (0x270f >= 0x3) for offset 0 in section `.info'"}},
    {"large plain sections copied beside the others",
     joined (joined (generated, {"@D/pl0.o", "@D/pl1.o"}), {"--whole-archive", "@D/libpl.a"}), false},
    {"large plain sections, shared",
     joined (joined ({"-shared", "-u", "pl2_f", "-u", "pl3_f"}, generated), {"@D/pl0.o", "@D/pl1.o", "@D/libpl.a"}),
     false},
    {"large plain sections beside failed relocations",
     joined (joined (generated, {"@D/pl0.o", "@D/pl1.o"}), numbered_objects ("t", troubled_objects)), false,
     {"relocation truncated to fit: R_PPC64_ADDR16 against symbol `w3' defined in .data section"}},
    // An output that may not grow to its size, with the output shared with
    // the threads for their writes: the failure is reported once, alike.
    {"an output past the file size limit",
     joined (joined (generated, {"@D/pl0.o", "@D/pl1.o"}), {"--whole-archive", "@D/libpl.a"}), false,
     {"final link failed: File too large"}, true, 300000},
    // The limit past what the final link writes before its first batch,
    // inside the relocated data that the threads hand to the batch's
    // writer: each section whose write failed is done again in its turn,
    // and the first of them reports.
    {"an output past the file size limit in the batch's writes",
     joined (joined (generated, {"@D/pl0.o", "@D/pl1.o"}), {"--whole-archive", "@D/libpl.a"}), false,
     {"final link failed: File too large"}, true, 3000000},
    {".toc edits in order", joined (generated, {"@D/tocuse.o", "@D/tocsym.o"}), false},
    {".toc edits in order, shared", joined (joined ({"-shared"}, generated), {"@D/tocuse.o", "@D/tocsym.o"}), false},
    {"a .toc edit that fails", joined (generated, {"@D/tocbad.o", "@D/tocuse.o", "@D/tocsym.o"}), false,
     {"tocbad.o:(.info+0x0): unsupported relocation type 0xc8"}},
    {"32-bit, dynamic", {"-m", "elf32ppc", "@D/p32code.o", "@D/p32words.o", "@D/libp32.so"}, false},
    {"32-bit, BSS PLT", {"-m", "elf32ppc", "--bss-plt", "@D/p32code.o", "@D/p32words.o", "@D/libp32.so"}, false},
    {"32-bit, shared", {"-m", "elf32ppc", "-shared", "@D/p32code.o", "@D/p32words.o", "@D/libp32.so"}, false},
    {"32-bit, static", {"-m", "elf32ppc", "-static", "@D/p32code.o", "@D/p32words.o", "@D/p32lib.o"}, false},
    {"32-bit, shared, GOT loads", joined ({"-m", "elf32ppc", "-shared", "@D/p32code.o", "@D/p32words.o", "@D/p32t0.o",
                                           "@D/p32t2.o", "@D/p32t4.o"},
                                          {"@D/libp32.so"}),
     false},
    {"32-bit, failed relocations",
     joined (joined ({"-m", "elf32ppc", "@D/p32code.o", "@D/p32words.o"}, numbered_objects ("p32t", ppc32_troubled_objects)),
             {"@D/libp32.so"}),
     false,
     {"relocation truncated to fit: R_PPC_ADDR16 against symbol `p32_f3' defined in .text section in",
      "undefined reference to `missing32_5'", "non-zero addend on R_PPC_GOT16 reloc against `loc32_1'"}},
    {"objects read ahead", joined (joined (joined ({"-t", "-e", "r0_f", "-y", "r3_f", "-y", "rs_f", "-y", "r25_d"},
                                                   numbered_objects ("r", 13)),
                                           {"@D/libr.a", "@D/rbad.o"}),
                                   joined (joined (numbered_objects_from ("r", 13, 21), {"@D/more.ld"}),
                                           numbered_objects_from ("r", 21, ahead_objects))),
     false},
    // Without cross references, which watch every symbol as it enters.
    {"many objects entering",
     joined (joined ({"--allow-multiple-definition"}, numbered_objects ("b", block_objects)), {"@D/libblk.a"}), false,
     {}, false},
    {"many objects entering, shared",
     joined (joined ({"-shared", "--allow-multiple-definition"}, numbered_objects ("b", block_objects)), {"@D/libblk.a"}),
     false, {}, false},
    {"many objects entering, defined twice", joined (numbered_objects ("b", block_objects), {"@D/libblk.a"}),
     false, {"multiple definition of `dup_0'", "multiple definition of `dup_2'"}, false},
    {"many objects entering, a common among them",
     joined (joined (joined ({"--allow-multiple-definition"}, numbered_objects_from ("b", 0, 12)), {"@D/bcommon.o"}),
             joined (numbered_objects_from ("b", 12, block_objects), {"@D/libblk.a"})),
     false, {}, false},
    {"many objects entering, versioned names among them",
     joined (joined (joined ({"--allow-multiple-definition"}, numbered_objects_from ("b", 0, 10)), {"@D/bversion.o"}),
             joined (joined (numbered_objects_from ("b", 10, 18), {"@D/bversionuse.o"}),
                     joined (numbered_objects_from ("b", 18, block_objects), {"@D/libblk.a"}))),
     false, {}, false},
    // The dynamic symbols' plain names wait for .dynstr while a versioned
    // one enters at once. (The soname names the base version, which would
    // otherwise take the output's name.)
    {"many objects entering, versioned names among them, shared",
     joined (joined (joined ({"-shared", "-soname", "libblocks.so", "--version-script", "@D/bversion.map",
                              "--allow-multiple-definition"},
                             numbered_objects_from ("b", 0, 10)),
                     {"@D/bversion.o"}),
             joined (joined (numbered_objects_from ("b", 10, 18), {"@D/bversionuse.o"}),
                     joined (numbered_objects_from ("b", 18, block_objects), {"@D/libblk.a"}))),
     false, {}, false},
    {"many objects entering, one fails",
     joined (joined (joined ({"@D/btls.o"}, numbered_objects_from ("b", 0, 12)), {"@D/btlsuse.o"}),
             joined (numbered_objects_from ("b", 12, block_objects), {"@D/libblk.a"})),
     false, {"tls_var: TLS definition in", "mismatches non-TLS reference in", "error adding symbols"}, false},
    {"relocations scanned apart, static", joined (joined ({"-e", "r0_f"}, scanned_apart), {"@D/tls.o"}), false},
    {"relocations scanned apart, shared", joined ({"-shared"}, scanned_apart), false},
    {"relocations scanned apart, function descriptors",
     joined ({"-e", "d0_f0"}, numbered_objects ("d", descriptor_objects)), false},
    {"relocations scanned apart, function descriptors, shared",
     joined ({"-shared"}, numbered_objects ("d", descriptor_objects)), false},
    {"map listing, a script's symbol moved while relocating",
     joined (joined ({"-T", "@D/opd.ld", "-e", "d0_f0"}, numbered_objects ("d", descriptor_objects)), {"@D/widev1.o"}),
     false},
    {"relocations scanned apart, a damaged table",
     joined (joined ({"-e", "r0_f"}, scanned_apart), {"@D/tls.o", "@D/baddata.o"}),
     false, {"baddata.o: bad reloc symbol index (0x270f >= "}},
    {"C program, dynamic",
     joined (joined ({"-m", "elf64ppc", "-EL", "--hash-style=both", "--build-id", "--eh-frame-hdr", "-dynamic-linker",
                      "/lib64/ld64.so.2", "@L/crt1.o", "@L/crti.o"},
                     c_program),
             {"@L/libc.so.6", "@L/libc_nonshared.a", "@L/ld64.so.2", "@L/crtn.o"}),
     true},
  };
  check_links (rows, std::size (rows), "");
}

// Damaged objects among many, for the passes that read them on the
// threads: the scan, the .toc edits and the sizing of stubs end with the
// messages of one thread. (A shared link whose stub sizing stopped at the
// table goes on to build the stubs it had found, with an assertion report
// for each.)
TEST_F (ZelkThreads, damaged_objects_among_many_end_alike)
{
  const std::vector<std::string> scanned_apart = scanned_apart_objects ();
  const link_row rows[] = {
    {"relocations scanned apart, a table past the end of its file",
     joined (joined ({"-e", "r0_f"}, scanned_apart), {"@D/tls.o", "@D/cuttable.o"}), false,
     {"cuttable.o has a section extending past end of file\n", ": can not edit toc: file truncated\n",
      ": can not size stub section: file truncated\n", ": final link failed: file truncated\n"}},
    {"relocations scanned apart, code past the end of its file",
     joined (joined ({"-e", "r0_f"}, scanned_apart), {"@D/tls.o", "@D/cutcode.o"}), false,
     {"cutcode.o has a section extending past end of file\n", "cutcode.o(.text) is too large (0x24 bytes)\n",
      ": can not edit toc: file truncated\n", "cutcode.o(.text): section extends past end of file\n"}},
    {"relocations scanned apart, shared, a table past the end of its file",
     joined (joined ({"-shared"}, scanned_apart), {"@D/cuttable.o"}), false,
     {": can not size stub section: file truncated\n", ": final link failed: file truncated\n"}},
    {"relocations scanned apart, shared, code past the end of its file",
     joined (joined ({"-shared"}, scanned_apart), {"@D/cutcode.o"}), false,
     {"cutcode.o(.text) is too large (0x24 bytes)\n", ": can not edit toc: file truncated\n",
      "cutcode.o(.text): section extends past end of file\n"}},
  };
  check_links (rows, std::size (rows), "damaged-");
}

// A link whose entering fails at its first objects ends (with its message
// and status 1) while the helpers still read the many objects after them:
// the end must wait for the files being read, not close the output under
// them. A helper caught in the middle of a file crashed the link one time
// in a few, so the link is made many times.
TEST_F (ZelkThreads, a_failed_entering_ends_the_link_while_objects_are_read_ahead)
{
  std::vector<std::string> args = {"-o", dir->file ("out-ended"), dir->file ("btls.o"), dir->file ("btlsuse.o")};
  for (int copy = 0; copy < 5; copy++)
    for (const std::string &object : expand (numbered_objects ("b", block_objects), dir->path ()))
      args.push_back (object);
  run_options opts;
  opts.env = {{"VELTRA_TEST_THREADS", "8"}};
  opts.timeout_seconds = link_time_limit;
  for (int attempt = 0; attempt < 40; attempt++)
    {
      run_result r = run_program (zelk, args, opts);
      ASSERT_EQ (r.status, 1) << "link " << attempt << "\n" << r.err;
      ASSERT_NE (r.err.find ("btlsuse.o: error adding symbols"), std::string::npos) << r.err;
    }
}

// The script's symbol that the final link moves into the first input .opd
// is listed among that section's symbols, after its first lines, as the
// map is listed once the output is written.
TEST_F (ZelkThreads, the_map_lists_a_symbol_the_final_link_moved_under_its_input_section)
{
  std::vector<std::string> args = {"-o", dir->file ("out-moved"), "-Map", dir->file ("out-moved.map"), "-T",
                                   dir->file ("opd.ld"), "-e", "d0_f0"};
  args = joined (args, expand (joined (numbered_objects ("d", descriptor_objects), {"@D/widev1.o"}), dir->path ()));
  run_options opts;
  opts.timeout_seconds = link_time_limit;
  run_result r = run_program (zelk, args, opts);
  ASSERT_EQ (r.status, 0) << r.err;
  std::string map = read_file (dir->file ("out-moved.map"));
  unlink (dir->file ("out-moved").c_str ());
  unlink (dir->file ("out-moved.map").c_str ());
  size_t head = map.find ("\n .opd           0x");
  ASSERT_NE (head, std::string::npos);
  size_t line_end = map.find ('\n', head + 1);
  ASSERT_NE (line_end, std::string::npos);
  EXPECT_TRUE (map.substr (head, line_end - head).ends_with ("/d0.o")) << map.substr (head, line_end - head);
  size_t next = map.find ('\n', line_end + 1);
  ASSERT_NE (next, std::string::npos);
  EXPECT_EQ (map.substr (line_end + 1, next - line_end - 1),
             "                0x0000000010020000                opd_first");
}
}
