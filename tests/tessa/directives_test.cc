// tessa's generic directives end to end: data, floats, strings, LEB128,
// space, fill, alignment and .org against llvm-mc's objects for 64- and
// 32-bit output in both byte orders; symbol directives; macros, repeat
// blocks, conditionals and inclusion as small sources with the bytes they
// must make; and the messages of their errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "oxel.h"
#include "peer.h"
#include "run.h"

namespace
{
// One output format to test. The triple goes to llvm-mc and the options to tessa, so both must
// name the same address size and byte order, or the two objects could not be compared.
struct target
{
  const char *triple;
  std::vector<std::string> options;
};

// The first entry passes no options and so relies on tessa's default target being 64-bit and
// big-endian. The bytes expected further down for cases without options rest on the same default.
const target targets[] = {
  {"powerpc64-unknown-freebsd14.4", {}},
  {"powerpc64le-unknown-linux-gnu", {"-mlittle-endian"}},
  {"powerpc-unknown-linux-gnu", {"-a32"}},
};

// The bytes of SECTION as one hexadecimal string, read in process (a
// reader program per case would cost more than the assembly).
std::string
section_hex (const std::string &object, const std::string &section = ".data")
{
  // A function-local static is initialised once, on the first call, so the library is set up
  // before the first open and not again for later cases. The cast to void only keeps the unused
  // variable from drawing a warning.
  static bool ready = oxel_library_init ();
  (void) ready;
  oxel *file = oxel_open_for_reading (object.c_str (), nullptr);
  EXPECT_NE (file, nullptr) << object;
  // EXPECT_NE records a failure but does not leave the function, so a null handle has to be turned
  // away here before the calls below use it.
  if (file == nullptr)
    return "";
  std::string hex;
  // A file that is not recognised as an object, or that lacks the section, leaves hex empty
  // without a failure of its own. The caller's comparison then fails, because every expected
  // string in these tests is non-empty; a case that expected no bytes would need a check of its
  // own.
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    if (asection *s = oxel_lookup_section (file, section.c_str ()))
      {
        std::vector<unsigned char> bytes (s->size);
        if (oxel_read_section_contents (file, s, bytes.data (), 0, s->size))
          for (unsigned char b : bytes)
            {
              // Two digits and the terminating zero. The bytes are unsigned, so 0xff prints as
              // "ff"; a signed char would be widened to a negative int and give eight digits, of
              // which snprintf would keep only two.
              char two[3];
              snprintf (two, sizeof two, "%02x", b);
              hex += two;
            }
      }
  // Reached whether or not the format and section were found, so the handle is closed on each path
  // that opened it.
  EXPECT_TRUE (oxel_close_file (file));
  return hex;
}

// What one run of tessa left behind. The object path is filled in even when the run failed, so
// check result.status before relying on the file.
struct assembled
{
  run_result result;
  std::string object;
};

// Writes the source as t.s and runs tessa inside the scratch directory with relative names. That
// is why the expected messages begin with plain "t.s:" and why relative paths in options and in
// .include resolve there. A test that calls this again with the same directory reuses the names
// t.s and t.o.
assembled
assemble (scratch_dir &dir, const std::string &source, const std::vector<std::string> &options = {})
{
  write_file (dir.file ("t.s"), source);
  std::vector<std::string> args = options;
  args.insert (args.end (), {"-o", "t.o", "t.s"});
  return {tessa (args, dir.path ()), dir.file ("t.o")};
}
}

// Data in every width, with constants and symbols, in both byte orders and
// both address sizes: the bytes and relocations are llvm-mc's.
TEST (tessa_directives, data_matches_the_peer)
{
  // The offsets are chosen to reach edge cases. The first .byte 7 lands at 128 with either address
  // size, so .balign 4, 0x11, 2 meets offset 129, would need 3 bytes of padding, and does nothing
  // because its limit is 2. The later .org puts b at a + 160, so b - a is known only after layout:
  // .uleb128 makes it a0 01 and .short a - b is -160, or ff60. Adding data before the .org must
  // keep the total within 160 bytes.
  const std::string common = "\t.data\n"
                             "a:\t.byte 1, 2, 255, -1\n"
                             "\t.short 0x1234, -1, a - b\n"
                             "\t.long 1+2*3, (1+2)*3, 1<>2, x, x+4, a\n"
                             "\t.dc.a a, x\n"
                             "\t.uleb128 128, 0, 0x3fff, b - a\n"
                             "\t.sleb128 -1, 64, -65, 0x7fffffffffffffff\n"
                             "\t.ascii \"ab\" \"cd\", \"e\\n\"\n"
                             "\t.asciz \"x\\101\\x42\"\n"
                             "\t.string \"s\"\n"
                             "\t.space 3\n"
                             "\t.zero 2\n"
                             "\t.space 4, 0x41\n"
                             "\t.skip 1, 0xff\n"
                             "\t.fill 3, 2, 0x1234\n"
                             "\t.fill 2, 4, -2\n"
                             "\t.fill 5\n"
                             "\t.balign 8\n"
                             "\t.byte 6\n"
                             "\t.p2align 4, 0xcc\n"
                             "\t.byte 7\n"
                             "\t.balign 4, 0x11, 2\n"
                             "\t.org . + 5\n"
                             "\t.byte 8\n"
                             "\t.org a + 0xa0, 0x55\n"
                             "b:\t.uleb128 b - a\n"
                             "\t.quad 0x123456789abcdef0, -2\n"
                             "\t.float 1.5, 0.1, -0.0, 3.4028235e38, 1e-40, 1e-45, inf, -infinity\n"
                             "\t.double 0.1, 1.0, -2.5e-300, 1.7976931348623157e308, 4.9e-324, 12.5\n"
                             "\t.single 0.000125\n"
                             "\t.float 1.5e+3, 16777219.0\n"
                             "\t.double 2.2250738585072014e-308, 123456789012345678901234567890.0\n"
                             "\t.text\n"
                             "\t.long x\n";
  // Each target gets its own scratch directory, so an object from the target before it cannot
  // stand in for one that was not written.
  for (const target &t : targets)
    {
      scratch_dir dir;
      assembled mine = assemble (dir, common, t.options);
      EXPECT_EQ (mine.result.status, 0) << t.triple << mine.result.err;
      EXPECT_EQ (mine.result.err, "") << t.triple;
      // The peer reads the very t.s that assemble wrote, so this has to come after that call.
      std::string peer = peer_object (dir, dir.file ("t.s"), "peer.o", {}, t.triple);
      EXPECT_EQ (relocations_and_bytes (mine.object), relocations_and_bytes (peer)) << t.triple;
    }
}

// Where the two assemblers part, each by its own rules: a NaN is all ones
// below the sign here (llvm-mc: the canonical 7fc00000), a value exactly
// half-way between two floats rounds up, not to the even one, and raw
// hexadecimal float bytes, .octa, .dc.w and the wide strings, which llvm-mc
// does not know, make the documented bytes.
TEST (tessa_directives, own_data_bytes)
{
  // The float case 16777217.0 lies half-way between 16777216 and 16777218. Rounding to even would
  // give 4b800000, while rounding up gives 4b800001. The value 16777219.0 in the test above is
  // also half-way, but there the even neighbour is the upper one, so both assemblers agree on it.
  struct
  {
    // Symbol cases differ in when the value is taken. With .set each .long sees the value in force
    // at its line, hence 1, 2, 3, whereas .eqv keeps the expression z + 1 and gives 5 once z is 4.
    // The .uleb128 case depends on its own length: two bytes for the number plus 200 of space make
    // 202, written ca 01.
    const char *source;
    // Empty for the default big-endian output. Cases with -mlittle-endian repeat a source to show
    // that the bytes of a value are swapped as a whole, as in 3ff0000000000000 becoming
    // 000000000000f03f.
    std::vector<std::string> options;
    // The bytes of .data in address order. Raw hexadecimal floats fill from the top, so the single
    // digit in 0f:a gives a0000000. A .fill of size 8 carries its value in the first four bytes
    // and zeros in the rest, so 0x1234 becomes 00001234 00000000.
    std::string hex;
  } cases[] = {
    {".data\n.float nan, -nan, snan\n", {}, "7fffffffffffffff7fbfffff"},
    {".data\n.float 16777217.0\n", {}, "4b800001"},
    {".data\n.float 0f1.5, 1.5\n.double 000012.5000\n", {}, "3fc000003fc00000" "4029000000000000"},
    {".data\n.ascii <65>, \"q\"\n", {}, "4171"},
    {".data\n.double nan\n", {"-mlittle-endian"}, "ffffffffffffff7f"},
    // Unscrubbed (-f): the scrubber would join the ':' to the directive name.
    {".data\n.double :3ff0_0000_0000_0000\n", {"-f"}, "3ff0000000000000"},
    {".data\n.double :3ff0_0000_0000_0000\n", {"-f", "-mlittle-endian"}, "000000000000f03f"},
    {".data\n.float 0f:a\n", {}, "a0000000"},
    {".data\n.octa -1, 1\n", {}, "ffffffffffffffffffffffffffffffff00000000000000000000000000000001"},
    {".data\n.dc.w 1\n.dc.l 2\n.dc 3\n", {}, "0001000000020003"},
    {".data\n.string16 \"A\"\n.string32 \"B\"\n", {}, "0041000000000042" "00000000"},
    {".data\n.string16 \"A\"\n", {"-mlittle-endian"}, "41000000"},
    {".data\n.base64 \"QQ==\", \"QUI=\", \"QUJD\"\n", {}, "41414241" "4243"},
    {".data\n.fill 1, 8, 0x1234\n", {}, "0000123400000000"},
    {".data\n.ds.l 3\n.ds.x 1\n.byte 1\n", {}, "000000000000000000000000000000000000000000000000" "01"},
    {".data\n.dcb.d 2, 1.0\n", {}, "3ff00000000000003ff0000000000000"},
    {".data\n.dcb.s 1\n", {}, "00000000"},
    {".data\n.long x\nx = 3\n", {}, "00000003"},
    {".data\n.set y, 1\n.long y\n.set y, 2\n.long y\n.equ y, 3\n.long y\n", {}, "000000010000000200000003"},
    {".data\n.set v, 9\n.long v\n.set v, v + 4\n.long v\n", {}, "000000090000000d"},
    {".data\n.eqv q, z + 1\n.long q\nz = 4\n", {}, "00000005"},
    {".comm c1, 16\n.comm c2, 4\n.data\n.long c1 - c1\n", {}, "00000000"},
    {".data\n.lsym k, 7\n.long k\n", {}, "00000007"},
    {".data\na: .uleb128 b - a\n.space 200\nb:\n", {}, "ca01" + std::string (400, '0')},
    // Quoted .ifc operands keep their quotes and blanks (unscrubbed input).
    {".data\n.ifc 'a  b' , 'a  b'\n.byte 3\n.endif\n.ifc 'x',x\n.byte 4\n.endif\n", {"-f"}, "03"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      assembled mine = assemble (dir, c.source, c.options);
      EXPECT_EQ (mine.result.status, 0) << c.source << mine.result.err;
      // Standard error must be empty, so a case that merely starts to warn fails too, even though
      // its status stays 0.
      EXPECT_EQ (mine.result.err, "") << c.source;
      EXPECT_EQ (section_hex (mine.object), c.hex) << c.source;
    }
}

// Common and local common symbols, globals and weak references as llvm-mc
// makes them.
TEST (tessa_directives, symbols_match_the_peer)
{
  // Placed in an order in which the size-based alignment of .lcomm and
  // llvm-mc's byte alignment agree.
  const std::string source = "\t.lcomm l3, 16\n"
                             "\t.lcomm l1, 8\n"
                             "\t.lcomm l2, 3\n"
                             "\t.globl g1, g2\n"
                             "\t.global g3\n"
                             "\t.data\n"
                             "g1:\t.long l1, l2\n"
                             "g2:\t.long l3\n"
                             "g3:\t.long w\n"
                             "\t.weakref w, target\n"
                             "\t.equiv e, 4\n"
                             "\t.set q, g1 + 1\n"
                             "\t.long e, q\n";
  for (const target &t : targets)
    {
      scratch_dir dir;
      assembled mine = assemble (dir, source, t.options);
      EXPECT_EQ (mine.result.status, 0) << t.triple << mine.result.err;
      std::string peer = peer_object (dir, dir.file ("t.s"), "peer.o", {}, t.triple);
      // Only .data is compared here; the .lcomm symbols lie outside it and are covered by the
      // symbol listing below.
      EXPECT_EQ (relocations_and_bytes (mine.object, {".data"}), relocations_and_bytes (peer, {".data"}))
        << t.triple;
      // The listing compares names, types, values and sizes. Packed in source order, the local
      // commons of 16, 8 and 3 bytes fall at 0, 16 and 24, which already suit an alignment taken
      // from their size, so neither assembler inserts padding. Putting l2 first would break that.
      EXPECT_EQ (tool_output ("/usr/bin/llvm-nm", {"-S", mine.object}), tool_output ("/usr/bin/llvm-nm", {"-S", peer}))
        << t.triple;
    }
}

// Macros, repeat blocks and conditionals: each source and the bytes it makes.
TEST (tessa_directives, expansions_make_their_bytes)
{
  // Some cases pin down a rule through a byte that is missing or a number that goes on. The \@
  // counter is shared by all macros, so two expansions of cnt and one of two give 0, 1, 2, while
  // \+ starts at 0 for each block. A reference in .long y does not define y, so the .ifdef after
  // it emits nothing. In a skipped .if the condition of a nested .if is not evaluated, yet its
  // .endif is still matched.
  struct
  {
    // Macro names ignore case and omitted arguments take their defaults: M 7 calls m with b left
    // at 2 and makes 07 02, and m b=5, a=6 makes 06 05 because the body writes a first. The LOCAL
    // case expands lo twice, which works only if each expansion gets fresh labels; l2-l1 is 1 both
    // times.
    const char *source;
    const char *hex;
  } cases[] = {
    {".rept 3\n.byte \\+\n.endr\n", "000102"},
    {".rept 0\n.byte 1\n.endr\n.byte 9\n", "09"},
    {".rept 2\n.rept 2\n.byte 1\n.endr\n.byte 2\n.endr\n", "010102010102"},
    {".irp r, 4, 5, 6\n.byte \\r\n.endr\n", "040506"},
    {".irp r, 4, 5\n.byte \\r, \\+\n.endr\n", "04000501"},
    {".irpc c, 123\n.byte \\c\n.endr\n", "010203"},
    {".irp r\n.byte 7\\r\n.endr\n", "07"},
    {".macro m a, b=2\n.byte \\a, \\b\n.endm\nm 1\nm 3, 4\nm b=5, a=6\nM 7\n", "0102030406050702"},
    {".macro v first, rest:vararg\n.byte \\first\n.byte \\rest\n.endm\nv 1, 2, 3\n", "010203"},
    {".macro r x:req\n.byte \\x\n.endm\nr 9\n", "09"},
    {".macro cnt\n.byte \\@\n.endm\ncnt\ncnt\n.macro two\n.byte \\@\n.endm\ntwo\n", "000102"},
    {".macro inner x\n.byte \\x\n.endm\n.macro outer y\ninner \\y\ninner \\y+1\n.endm\nouter 4\n", "0405"},
    {".macro e\n.byte 1\n.exitm\n.byte 2\n.endm\ne\n.byte 3\n", "0103"},
    {".macro p\n.byte 1\n.endm\n.purgem p\n.macro p\n.byte 2\n.endm\np\n", "02"},
    {".macro q a\n.byte \\a\\()0\n.endm\nq 1\n", "0a"},
    {".altmacro\n.macro am a\n.byte \\a\n.endm\nam %3+4\n", "07"},
    {".altmacro\n.macro lo\nLOCAL l1, l2\nl1: .byte 1\nl2: .byte 2\n.long l2-l1\n.endm\nlo\nlo\n",
     "010200000001010200000001"},
    {".if 0\n.byte 1\n.else\n.byte 2\n.endif\n", "02"},
    {".if 1\n.byte 1\n.elseif 1\n.byte 2\n.else\n.byte 3\n.endif\n", "01"},
    {".if 0\n.byte 1\n.elseif 1\n.byte 2\n.else\n.byte 3\n.endif\n", "02"},
    {".if 0\n.if undefined_symbol\n.byte 1\n.endif\n.byte 2\n.endif\n.byte 3\n", "03"},
    {"x = 1\n.ifdef x\n.byte 1\n.endif\n.ifndef y\n.byte 2\n.endif\n.long y\n.ifdef y\n.byte 3\n.endif\n",
     "010200000000"},
    {".ifc a b, a b\n.byte 1\n.endif\n.ifnc a,b\n.byte 2\n.endif\n", "0102"},
    {".ifeqs \"x\", \"x\"\n.byte 1\n.endif\n.ifnes \"x\", \"y\"\n.byte 2\n.endif\n", "0102"},
    {".ifb\n.byte 1\n.endif\n.ifnb x\n.byte 2\n.endif\n.ifb x\n.byte 3\n.endif\n", "0102"},
    {".iflt -1\n.byte 1\n.endif\n.ifge -1\n.byte 2\n.endif\n.ifgt 1\n.byte 3\n.endif\n", "0103"},
    {".macro sel n\n.if \\n\n.byte 1\n.else\n.byte 2\n.endif\n.endm\nsel 0\nsel 1\n", "0201"},
    // .previous after a structure layout returns to the data.
    {".byte 1\n.struct 8\nfield: .space 4\nnext:\n.previous\n.byte field, next\n", "01080c"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      // The .data line is put in front here, so the sources in the table hold only the expansion
      // under test and their bytes land in the section that section_hex reads by default.
      assembled mine = assemble (dir, std::string (".data\n") + c.source);
      EXPECT_EQ (mine.result.status, 0) << c.source << mine.result.err;
      EXPECT_EQ (mine.result.err, "") << c.source;
      EXPECT_EQ (section_hex (mine.object), c.hex) << c.source;
    }
}

// An included file is read in place, found in the current directory before
// an -I directory, and .incbin copies a file's bytes.
TEST (tessa_directives, inclusion)
{
  // inc.s exists in both places with different bytes, so the result tells which one was read: 02
  // from the current directory, 09 from sub. only.s exists just in sub and is found through -I
  // alone.
  scratch_dir dir;
  write_file (dir.file ("inc.s"), ".byte 2\n");
  // The directory has to exist before the two files are written into it.
  run_program ("/bin/mkdir", {dir.file ("sub")});
  write_file (dir.file ("sub/inc.s"), ".byte 9\n");
  write_file (dir.file ("sub/only.s"), ".byte 3\n");
  write_file (dir.file ("blob"), "0123456789");
  assembled mine = assemble (dir,
                             ".data\n.byte 1\n.include \"inc.s\"\n.include \"only.s\"\n.incbin \"blob\", 4\n"
                             ".incbin \"blob\", 1, 2\n.byte 4\n",
                             {"-I", "sub"});
  EXPECT_EQ (mine.result.status, 0) << mine.result.err;
  EXPECT_EQ (mine.result.err, "");
  // The first .incbin skips 4 bytes and takes the rest, "456789", or 34 to 39. The second skips 1
  // and takes 2, "12", or 31 32. The bytes 01 and 04 on either side show that the directives
  // insert their content in place and that reading then goes on in t.s.
  EXPECT_EQ (section_hex (mine.object), "010203" "343536373839" "3132" "04");
}

// Errors and warnings of the directives, with their exact texts.
TEST (tessa_directives, messages)
{
  // Many cases put a value on each side of a limit: .fail 499 is an error and .fail 500 a warning,
  // and of 256, -1 and 255 only 256 is truncated in a byte. Others show the value as the assembler
  // holds it: a .rept count of -1 is reported as 18446744073709551615, and .space 2000 as
  // hexadecimal 7d0. The .fill overflow case asks for 2^62 times 8 bytes, which is 2^65 and does
  // not fit in 64 bits.
  struct
  {
    const char *source;
    // The exit status: 0 where there are only warnings, 1 as soon as one error or fatal error is
    // among the messages.
    int status;
    const char *messages;
  } cases[] = {
    {".data\n.dc.b 256, -1, 255\n", 0, "t.s:2: Warning: value 0x100 truncated to 0x0\n"},
    {".data\n.rva 5\n", 1, "t.s:2: Fatal error: rva without symbol\n"},
    {".data\n.float 1e39\n.double 1e309\n.float 1e-50\n", 1,
     "t.s:2: Error: cannot create floating-point number\n"
     "t.s:3: Error: cannot create floating-point number\n"
     "t.s:4: Error: cannot create floating-point number\n"},
    {".data\n.long 0d1.5\n.long 0e1e99999999999999999999\n", 1,
     "t.s:2: Error: floating point number invalid\n"
     "t.s:3: Error: bad floating-point constant: exponent overflow\n"
     "t.s:3: Error: floating point number invalid\n"},
    {".data\n.dc.x 1.0\n", 1,
     "t.s:2: Error: bad floating literal: Unrecognized or unsupported floating point constant\n"},
    {".data\n.float 0f:123456789a\n", 0, "t.s:2: Warning: floating point constant too large\n"},
    {".data\n.balign 12\n", 1, "t.s:2: Error: alignment not a power of 2\n"},
    {".data\n.p2align 70\n", 0, "t.s:2: Warning: alignment too large: 63 assumed\n"},
    {".data\n.balignw 4\n", 0, "t.s:2: Warning: expected fill pattern missing\n"},
    {".data\n.space 0\n.space -1\n", 0,
     "t.s:2: Warning: .space repeat count is zero, ignored\n"
     "t.s:3: Warning: .space repeat count is negative, ignored\n"},
    {".data\n.space 2000, 0x141\n", 1, "t.s:2: Error: size value for space directive too large: 7d0\n"},
    {".data\n.fill 2, 9\n.fill 1, -1\n.fill -1\n", 0,
     "t.s:2: Warning: .fill size clamped to 8\n"
     "t.s:3: Warning: size negative; .fill ignored\n"
     "t.s:4: Warning: repeat < 0; .fill ignored\n"},
    {".struct 0\n.fill 0x4000000000000000, 8\n", 1, "t.s:2: Error: .fill repeat count overflow, ignored\n"},
    {".data\n.space 8\n.org 4\n.org 2\n", 1,
     "t.s:3: Error: attempt to move .org backwards\nt.s:4: Error: attempt to move .org backwards\n"},
    {".data\n.org undefined_sym\n", 0, "t.s:2: Warning: symbol \"undefined_sym\" undefined; zero assumed\n"},
    {".data\n.ascii <65\n", 1, "t.s:2: Error: expected <nn>\n"},
    {".data\n.base64 \"QQ\"\n.base64 \"\"\n.base64 \"Q===\"\n.base64 \"QQ==QQ==\"\n", 1,
     "t.s:2: Warning: .base64 string terminated early\n"
     "t.s:3: Error: .base64 string terminated unexpectedly\n"
     "t.s:4: Error: the equals character cannot be the second character in a block of four base64 encoded "
     "bytes\n"
     "t.s:5: Error: no base64 characters expected after '=' padding characters\n"},
    {".set x, 1\n.set x, 2\n.equiv x, 3\n", 1, "t.s:3: Error: symbol `x' is already defined\n"},
    {".set x 1\n", 1, "t.s:1: Error: expected comma after \"x\"\n"},
    {".weakref a, b\n.weakref b, a\n", 1, "t.s:2: Error: b: would close weakref loop: b => a => b\n"},
    {".xcom buf, 16\n.xcom buf, 16\n.xcom buf, 32\n", 0,
     "t.s:3: Warning: size of \"buf\" is already 16; not changing to 32\n"},
    {".comm c\n", 1, "t.s:1: Error: missing size expression\n"},
    {".lsym k, 1\n.lsym k, 2\n", 1, "t.s:2: Error: symbol `k' is already defined\n"},
    {".data\n.long x@plt\n", 1, "t.s:2: Error: junk at end of line, first unrecognized character is `@'\n"},
    {".macro m a, b\n.byte \\a\n.endm\n.data\nm b=1, 2\n", 1,
     "t.s:5: Error: can't mix positional and keyword arguments\n"},
    {".macro m a\n.endm\nm 1, 2\n", 1, "t.s:3: Error: too many positional arguments\n"},
    {".macro m a:req\n.endm\nm\n", 1, "t.s:3: Error: Missing value for required parameter `a' of macro `m'\n"},
    {".macro m\n.endm\n.macro M\n.endm\n", 1, "t.s:3: Error: Macro `m' was already defined\n"},
    {".purgem nosuch\n", 0, "t.s:1: Warning: Attempt to purge non-existing macro `nosuch'\n"},
    {".endm\n.endr\n", 0,
     "t.s:1: Warning: .endm encountered without preceding .macro\n"
     "t.s:2: Warning: .endr encountered without preceding .rept, .irp, or .irpc\n"},
    {".rept 2\n.byte 1\n", 1, "t.s:3: Error: REPT without ENDR\n"},
    {".data\n.rept -1\n.byte 1\n.endr\n", 1, "t.s:2: Error: excessive count 18446744073709551615 for REPT - ignored\n"},
    {".if 1\n.byte 1\n", 1,
     "t.s: Error: end of file inside conditional\nt.s:1: Error: here is the start of the unterminated conditional\n"},
    {".else\n.endif\n.if 1\n.else\n.else\n.endif\n", 1,
     "t.s:1: Error: \".else\" without matching \".if\"\n"
     "t.s:2: Error: \".endif\" without \".if\"\n"
     "t.s:5: Error: duplicate \".else\"\n"
     "t.s:4: Error: here is the previous \".else\"\n"
     "t.s:3: Error: here is the previous \".if\"\n"},
    {".if x\n.endif\n", 1, "t.s:1: Error: non-constant expression in \".if\" statement\n"},
    {".err\n", 1, "t.s:1: Error: .err encountered\n"},
    // Lines of repeated and macro bodies keep the numbers they were written at.
    {".rept 1\n.err\n.endr\n.irp x, 1\n\n.err\n.endr\n.macro m\n.err\n.endm\nm\n", 1,
     "t.s:2: Error: .err encountered\nt.s:6: Error: .err encountered\nt.s:9: Error: .err encountered\n"
     "t.s:11:  Info: macro invoked from here\n"},
    {".error \"stop\"\n.warning\n.error word\n", 1,
     "t.s:1: Error: stop\nt.s:2: Warning: .warning directive invoked in source file\n"
     "t.s:3: Error: .error argument must be a string\n"},
    {".fail 499\n.fail 500\n", 1, "t.s:1: Error: .fail 499 encountered\nt.s:2: Warning: .fail 500 encountered\n"},
    {".abort\n.byte 1\n", 1, "t.s:1: Fatal error: .abort detected.  Abandoning ship.\n"},
    {".func f\n.func g\n.endfunc\n.endfunc\n", 1,
     "t.s:2: Error: .endfunc missing for previous .func\nt.s:4: Error: missing .func\n"},
    {".incbin \"nosuch\"\n", 1, "t.s:1: Error: file not found: nosuch\n"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      assembled mine = assemble (dir, c.source);
      EXPECT_EQ (mine.result.status, c.status) << c.source;
      // The whole of standard error is compared, so an extra, missing or reordered message fails
      // the case. Errors that do not stop the run must therefore all appear, each with its own
      // line.
      EXPECT_EQ (mine.result.err, std::string ("t.s: Assembler messages:\n") + c.messages) << c.source;
    }
}

// Code alignment is filled with no-ops by the target, and data relocation
// suffixes and .reloc give their relocations.
TEST (tessa_directives, target_data_and_explicit_relocations)
{
  scratch_dir dir;
  // Aligning offset 4 to 32 leaves 28 bytes to fill. The first filler word, 4800001c, is a branch
  // 0x1c bytes ahead, from 4 to 32, so the no-ops after it are jumped over. This string stops one
  // word short because the last word depends on the CPU.
  const std::string nops = "60000000" "4800001c" "60000000" "60000000" "60000000" "60000000" "60000000";
  assembled mine = assemble (dir, "nop\n.p2align 5\n");
  EXPECT_EQ (mine.result.status, 0) << mine.result.err;
  EXPECT_EQ (section_hex (mine.object, ".text"), nops + "60000000");
  mine = assemble (dir, "nop\n.p2align 5\n", {"-mpower8"});
  // With -mpower8 the last word before the boundary is ori 2,2,0 instead of the plain ori 0,0,0;
  // the branch and the other fillers stay the same.
  EXPECT_EQ (section_hex (mine.object, ".text"), nops + "60420000");

  // The .quad takes offsets 0 to 7 and the two .long words 8 to 15, so loc is 0x10. After loc's
  // own word the location counter is 0x14, so .-4 is 0x10 as well and two relocations share that
  // place. Changing the data before loc moves the offsets in the lines expected below.
  mine = assemble (dir, ".data\n.quad x@tocbase\n.long 0, 0\nloc: .long 0\n.reloc 0, R_PPC64_ADDR32, foo+4\n"
                        ".reloc 8, OXEL_RELOC_64\n.reloc loc, R_PPC64_ADDR32, loc+1\n.reloc .-4, R_PPC64_NONE\n");
  EXPECT_EQ (mine.result.status, 0) << mine.result.err;
  EXPECT_EQ (mine.result.err, "");
  std::string relocs = relocations_and_bytes (mine.object, {});
  // Each line is searched for separately, so the order of the relocations does not matter and
  // others may be present. A failure prints the missing line followed by the whole listing.
  for (const char *line : {"0000000000000000 _PPC64_TOC            0000000000000000 x + 0\n",
                           "0000000000000000 _PPC64_ADDR32         0000000000000000 foo + 4\n",
                           "0000000000000008 _PPC64_ADDR64                    0\n",
                           "0000000000000010 _PPC64_ADDR32         0000000000000010 loc + 1\n",
                           "0000000000000010 _PPC64_NONE                      0\n"})
    EXPECT_NE (relocs.find (line), std::string::npos) << line << relocs;

  mine = assemble (dir, ".data\n.reloc 0, R_PPC64_NOSUCH\n.reloc 0\n.long x@notoc\n");
  EXPECT_EQ (mine.result.status, 1);
  // None of the three mistakes stops the run, so one source can check them all. The message for
  // @notoc shows the internal relocation name, not the suffix as written.
  EXPECT_EQ (mine.result.err, "t.s: Assembler messages:\n"
                              "t.s:2: Error: unrecognized reloc type\n"
                              "t.s:3: Error: missing reloc type\n"
                              "t.s:4: Error: relocation `OXEL_RELOC_PPC64_REL24_P9NOTOC' is not valid in data\n");
  // The place is checked when the relocations are written.
  mine = assemble (dir, ".data\n.long 0\n.reloc 8, R_PPC64_ADDR32\n");
  EXPECT_EQ (mine.result.status, 1);
  EXPECT_EQ (mine.result.err, "t.s: Assembler messages:\nt.s:3: Error: reloc not within (fixed part of) section\n");
}

// A line marker names the file and line of what follows, in the header too.
TEST (tessa_directives, line_markers)
{
  scratch_dir dir;
  assembled mine = assemble (dir, "# 10 \"foo.c\"\n.err\n.linefile 20 \"bar.c\"\n.err\n");
  EXPECT_EQ (mine.result.status, 1);
  // A marker gives the number of the line after it: the first .err is foo.c:10 and, after
  // .linefile, the second is bar.c:20. The header appears once, before the first message, and
  // names the file in force by then, not t.s.
  EXPECT_EQ (mine.result.err, "foo.c: Assembler messages:\nfoo.c:10: Error: .err encountered\n"
                              "bar.c:20: Error: .err encountered\n");
}

// Nesting is bounded: a macro that calls itself and a file that includes
// itself end with an error instead of exhausting the stack or the files.
TEST (tessa_directives, nesting_is_bounded)
{
  // In both nesting cases only the fatal text is searched for, so the test does not depend on the
  // depth allowed or on what else is printed. The failure output is cut to 400 characters because
  // deep nesting can make it long.
  scratch_dir dir;
  assembled mine = assemble (dir, ".macro self\nself\n.endm\nself\n");
  EXPECT_EQ (mine.result.status, 1);
  EXPECT_NE (mine.result.err.find ("Fatal error: macros nested too deeply\n"), std::string::npos)
    << mine.result.err.substr (0, 400);

  // The file includes itself because assemble writes its source under the name t.s.
  mine = assemble (dir, ".include \"t.s\"\n");
  EXPECT_EQ (mine.result.status, 1);
  EXPECT_NE (mine.result.err.find ("Fatal error: includes nested too deeply\n"), std::string::npos)
    << mine.result.err.substr (0, 400);

  // A LOCAL item that is not a name ends the declaration.
  mine = assemble (dir, ".altmacro\n.macro lo\nLOCAL 1x\n.endm\n.data\nlo\n.byte 1\n");
  EXPECT_EQ (mine.result.status, 0) << mine.result.err;

  // .incbin checks skip and count against the size without overflowing.
  write_file (dir.file ("ten"), "0123456789");
  mine = assemble (dir, ".data\n.incbin \"ten\", 4, 8\n.incbin \"ten\", 1, 0x7fffffffffffffff\n"
                        ".incbin \"ten\", -1\n");
  EXPECT_EQ (mine.result.status, 1);
  // Each range is wrong in its own way for a 10-byte file. Skipping 4 and taking 8 would end at
  // 12. Adding 1 to the largest signed 64-bit count would wrap to a negative number, so a check
  // made on that sum could let it through. With no count given it becomes size minus skip, so a
  // skip of -1 yields the 11 in the last message.
  EXPECT_EQ (mine.result.err, "t.s: Assembler messages:\n"
                              "t.s:2: Error: skip (4) or count (8) invalid for file size (10)\n"
                              "t.s:3: Error: skip (1) or count (9223372036854775807) invalid for file size (10)\n"
                              "t.s:4: Error: skip (-1) or count (11) invalid for file size (10)\n");

  // A device is not included (it would never end).
  mine = assemble (dir, ".include \"/dev/zero\"\n.incbin \"/dev/zero\"\n");
  EXPECT_EQ (mine.result.status, 1);
  EXPECT_EQ (mine.result.err, "t.s: Assembler messages:\n"
                              "t.s:1: Error: unable to include `/dev/zero'\n"
                              "t.s:2: Error: unable to include `/dev/zero'\n");
}
