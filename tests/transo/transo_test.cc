// transo and strip end to end: copies of clang and ld.lld files checked with
// llvm-elf_dump (sections, symbols and relocations compared by name, since the
// copy lays its string tables out afresh), the text and raw formats read
// back, the section edits, archives checked with llvm-ar, the command-line
// texts and statuses, and the safety of writing over the input.
#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../tools/archive-bytes.h"
#include "transo-fixture.h"

namespace
{
// Objects of both classes, with debugging information and COMDAT groups:
// the copy keeps every section, symbol and relocation, and a copy of the
// copy is the same file byte for byte.
TEST_F (transo_test, CopiesObjectsFaithfully)
{
  for (const char *name : {"be64.o", "be64g.o", "be32.o", "be32g.o", "comdat.o"})
    {
      SCOPED_TRACE (name);
      std::string in = put (name);
      run_result r = transo ({in, dir_.file ("out.o")});
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      expect_same_elf (in, dir_.file ("out.o"));
      auto table = sections (in);
      std::vector<std::string> dump;
      for (const char *section : {".text", ".data", ".debug_info", ".debug_line", ".eh_frame"})
        if (table.count (section) != 0)
          {
            dump.push_back ("-x");
            dump.push_back (section);
          }
      auto dump_of = [&] (const std::string &file) {
        std::vector<std::string> args = dump;
        args.push_back (file);
        return elf_dump (args);
      };
      EXPECT_EQ (dump_of (in), dump_of (dir_.file ("out.o")));
      // A copy of the copy is the same file, except that the section-name
      // strings of group sections follow the sections' order.
      ASSERT_EQ (transo ({dir_.file ("out.o"), dir_.file ("again.o")}).status, 0);
      if (std::string (name) != "comdat.o")
        EXPECT_EQ (read_file (dir_.file ("out.o")), read_file (dir_.file ("again.o")));
      else
        expect_same_elf (dir_.file ("out.o"), dir_.file ("again.o"));
    }
  EXPECT_EQ (elf_dump ({"-g", dir_.file ("out.o")}).find ("COMDAT group section") != std::string::npos, true);
}

// Executables and shared libraries keep their segments, dynamic sections
// and contents. (Their symbol tables gain the section symbols the format
// keeps.)
TEST_F (transo_test, CopiesLinkedFiles)
{
  for (const char *name : {"prog.exe", "prog.so"})
    {
      SCOPED_TRACE (name);
      std::string in = put (name);
      run_result r = transo ({in, dir_.file ("out")});
      ASSERT_EQ (r.status, 0) << r.err;
      listing before = list (in), after = list (dir_.file ("out"));
      before.sections.erase (".symtab");
      after.sections.erase (".symtab");
      EXPECT_EQ (before.sections, after.sections);
      EXPECT_EQ (before.relocations, after.relocations);
      // The segment listing, without the line of sections outside segments
      // (the string tables come in another order).
      auto segments = [&] (const std::string &file) {
        std::string out;
        for (const std::string &line : lines_of (elf_dump ({"-l", "-d", file})))
          if (line.find ("None ") == std::string::npos)
            out += line + "\n";
        return out;
      };
      EXPECT_EQ (segments (in), segments (dir_.file ("out")));
      EXPECT_EQ (elf_dump ({"-x", ".text", "-x", ".data", in}),
                 elf_dump ({"-x", ".text", "-x", ".data", dir_.file ("out")}));
    }
}

// 64-bit little-endian PowerPC is read as generic "elf64-little" without a
// machine; with the target guessed the copy is refused, saying why. Forcing
// the generic vector on an object is refused too: its relocations would be
// written without their types.
TEST_F (transo_test, MachineLessInputIsRefused)
{
  std::string in = put ("le64.o");
  run_result r = transo ({in, dir_.file ("out.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said (in + ": architecture unknown for format elf64-little: cannot copy it safely"));
  EXPECT_EQ (access (dir_.file ("out.o").c_str (), F_OK), -1);
  r = transo ({"-I", "elf64-little", in, dir_.file ("out.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (": relocation types unknown for format elf64-little: cannot copy them\n"), std::string::npos)
      << r.err;
  EXPECT_EQ (access (dir_.file ("out.o").c_str (), F_OK), -1);
}

// The raw and text formats: -O binary is what llvm-objcopy makes, and the
// formats the library reads give the same image back.
TEST_F (transo_test, WritesRawAndTextImages)
{
  std::string exe = put ("image.exe");
  ASSERT_EQ (transo ({"-O", "binary", exe, dir_.file ("image.bin")}).status, 0);
  ASSERT_EQ (run ("llvm-objcopy", {"-O", "binary", exe, dir_.file ("peer.bin")}).status, 0);
  std::string image = read_file (dir_.file ("image.bin"));
  EXPECT_EQ (image, read_file (dir_.file ("peer.bin")));
  ASSERT_EQ (image.size (), 0x60u);

  ASSERT_EQ (transo ({"-O", "ihex", exe, dir_.file ("image.hex")}).status, 0);
  ASSERT_EQ (run ("llvm-objcopy", {"-I", "ihex", "-O", "binary", dir_.file ("image.hex"), dir_.file ("hex.bin")})
               .status,
             0);
  EXPECT_EQ (read_file (dir_.file ("hex.bin")), image);

  for (const char *srec_options : {"", "--srec-forceS3"})
    {
      std::vector<std::string> args = {"-O", "srec", exe, dir_.file ("image.srec")};
      if (*srec_options != '\0')
        args.insert (args.begin (), srec_options);
      ASSERT_EQ (transo (args).status, 0);
      ASSERT_EQ (transo ({"-I", "srec", "-O", "binary", dir_.file ("image.srec"), dir_.file ("srec.bin")}).status, 0);
      EXPECT_EQ (read_file (dir_.file ("srec.bin")), image);
    }

  // Tektronix hex keeps the sections at their addresses: their contents are
  // the image's slices.
  ASSERT_EQ (transo ({"-O", "tekhex", exe, dir_.file ("image.tek")}).status, 0);
  run_result r = transo ({"-I", "tekhex", "--dump-section", ".text=text.bin", "--dump-section", ".data=data.bin",
                          dir_.file ("image.tek"), dir_.file ("copy.tek")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (read_file (dir_.file ("text.bin")), image.substr (0, 0x38));
  EXPECT_EQ (read_file (dir_.file ("data.bin")), image.substr (0x38, 0x28));

  // Verilog words of 4 bytes, addressed in words.
  ASSERT_EQ (transo ({"-O", "verilog", "--verilog-data-width", "4", exe, dir_.file ("image.v")}).status, 0);
  std::string rebuilt;
  uint64_t base = 0;
  for (const std::string &line : lines_of (read_file (dir_.file ("image.v"))))
    {
      if (line[0] == '@')
        {
          uint64_t address = std::stoull (line.substr (1), nullptr, 16) * 4;
          if (rebuilt.empty ())
            base = address;
          rebuilt.resize (address - base, '\0');
          continue;
        }
      for (const std::string &word : words_of (line))
        for (size_t i = 0; i + 1 < word.size (); i += 2)
          rebuilt += (char) std::stoi (word.substr (i, 2), nullptr, 16);
    }
  EXPECT_EQ (base, 0x10000000u);
  EXPECT_EQ (rebuilt.substr (0, image.size ()), image);
}

// A raw input gets the machine -B names; an ELF input keeps its own.
TEST_F (transo_test, BinaryArchitecture)
{
  write_file (dir_.file ("raw.dat"), "hello world");
  run_result r = transo ({"-I", "binary", "-O", "elf64-powerpc-freebsd", "-B", "powerpc:common64", "raw.dat",
                          dir_.file ("raw.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  std::string header = elf_dump ({"-h", dir_.file ("raw.o")});
  EXPECT_NE (header.find ("PowerPC64"), std::string::npos);
  EXPECT_NE (header.find ("REL (Relocatable file)"), std::string::npos);
  std::vector<std::string> syms = list (dir_.file ("raw.o")).symbols;
  auto has = [&] (const std::string &row) { return std::find (syms.begin (), syms.end (), row) != syms.end (); };
  EXPECT_TRUE (has ("0000000000000000 0 NOTYPE GLOBAL DEFAULT .data _binary_raw_dat_start"));
  EXPECT_TRUE (has ("000000000000000b 0 NOTYPE GLOBAL DEFAULT .data _binary_raw_dat_end"));
  EXPECT_TRUE (has ("000000000000000b 0 NOTYPE GLOBAL DEFAULT ABS _binary_raw_dat_size"));

  std::string in = put ("be64.o");
  r = transo ({"-B", "powerpc:common", in, dir_.file ("out.o")});
  EXPECT_EQ (r.status, 0);
  EXPECT_NE (r.err.find ("Input file `" + in + "' ignores binary architecture parameter."), std::string::npos);
  EXPECT_EQ (transo ({"-B", "vax", in, dir_.file ("out.o")}).err, said ("architecture vax unknown"));
}

// Gap filling grows a section up to the next one, padding the last one up
// to the address given; the fill bytes are the value's low byte.
TEST_F (transo_test, GapFillAndPadding)
{
  std::string in = put ("plain.o");
  run_result r = transo ({"--gap-fill", "0x1ff", "--pad-to", "0x40", "--change-section-address", ".data=0x20",
                          "--change-section-address", ".rodata=0x30", "-R", ".bss", in, dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("Warning: truncating gap-fill from 0x1ff to 0xff"));
  auto table = sections (dir_.file ("out.o"));
  EXPECT_EQ (table[".text"], "PROGBITS 0000000000000000 000020 00 AX 4");
  EXPECT_EQ (table[".data"], "PROGBITS 0000000000000020 000010 00 WA 1");
  EXPECT_EQ (table[".rodata"], "PROGBITS 0000000000000030 000010 00 A 1");
  std::string text = elf_dump ({"-x", ".text", dir_.file ("out.o")});
  EXPECT_NE (text.find ("0x00000010 ffffffff ffffffff ffffffff ffffffff"), std::string::npos) << text;
  std::string rodata = elf_dump ({"-x", ".rodata", dir_.file ("out.o")});
  EXPECT_NE (rodata.find ("0x00000030 00010203 04050607 ffffffff ffffffff"), std::string::npos) << rodata;
}

// Byte 1 of every 2 from a section at an odd load address keeps 00 22 and
// halves the address; at an even one it keeps 11 33.
TEST_F (transo_test, Interleave)
{
  std::string in = put ("plain.o");
  for (const auto &[address, record] : std::vector<std::pair<std::string, std::string>> {
         {"0x1001", "S307000008000022CE"}, {"0x1000", "S307000008001133AC"}})
    {
      SCOPED_TRACE (address);
      // The input's own load address counts: place .data there first.
      run_result r = transo ({"-j", ".data", "--change-section-address", ".data=" + address, in,
                              dir_.file ("placed.o")});
      ASSERT_EQ (r.status, 0) << r.err;
      r = transo ({"-O", "srec", "--srec-forceS3", "-b", "1", "-i", "2", dir_.file ("placed.o"),
                   dir_.file ("out.srec")});
      ASSERT_EQ (r.status, 0) << r.err;
      std::vector<std::string> lines = lines_of (read_file (dir_.file ("out.srec")));
      ASSERT_GE (lines.size (), 2u);
      EXPECT_EQ (lines[1], record + "\r");
    }
}

TEST_F (transo_test, ReverseBytes)
{
  std::string in = put ("plain.o");
  run_result r = transo ({"--reverse-bytes", "4", in, dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (elf_dump ({"-x", ".rodata", dir_.file ("out.o")}).find ("0x00000000 03020100 07060504"),
             std::string::npos);
  EXPECT_NE (elf_dump ({"-x", ".data", dir_.file ("out.o")}).find ("0x00000000 33221100"), std::string::npos);

  r = transo ({"--reverse-bytes", "4", put ("odd.o"), dir_.file ("odd-out.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("cannot reverse bytes: length of section .data must be evenly divisible by 4"));
  EXPECT_TRUE (leftovers ().empty ());
}

// Section flags, renames, -j and -R on an object without symbols (whose
// symbol table needs no editing).
TEST_F (transo_test, SectionRulesAndFlags)
{
  std::string in = put ("plain.o");
  run_result r = transo ({"--set-section-flags", ".bss=alloc,load,contents", in, dir_.file ("flags.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (sections (dir_.file ("flags.o"))[".bss"], "PROGBITS 0000000000000000 000010 00 WA 1");
  EXPECT_NE (elf_dump ({"-x", ".bss", dir_.file ("flags.o")}).find ("0x00000000 00000000 00000000 00000000 00000000"),
             std::string::npos);

  r = transo ({"-j", ".data", "-j", ".rodata", in, dir_.file ("only.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  auto table = sections (dir_.file ("only.o"));
  EXPECT_EQ (table.count (".data") + table.count (".rodata"), 2u);
  EXPECT_EQ (table.count (".text") + table.count (".bss"), 0u);

  // '!' patterns of -j end the lookup, whatever their place.
  r = transo ({"-j", "*", "-j", "!.r*", in, dir_.file ("not.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (sections (dir_.file ("not.o")).count (".rodata"), 0u);
  EXPECT_EQ (sections (dir_.file ("not.o")).count (".text"), 1u);

  r = transo ({"-R", ".rodata", "--rename-section", ".data=.mine,alloc,load,contents,readonly", in,
               dir_.file ("renamed.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  table = sections (dir_.file ("renamed.o"));
  EXPECT_EQ (table.count (".rodata") + table.count (".data"), 0u);
  EXPECT_EQ (table[".mine"], "PROGBITS 0000000000000000 000004 00 A 1");
  EXPECT_NE (elf_dump ({"-x", ".mine", dir_.file ("renamed.o")}).find ("00112233"), std::string::npos);
}

// Added, updated and dumped sections.
TEST_F (transo_test, AddUpdateDumpSections)
{
  std::string in = put ("plain.o");
  write_file (dir_.file ("note.bin"), std::string ("abcdefgh", 8));
  write_file (dir_.file ("new-data.bin"), std::string ("\x01\x02\x03\x04\x05\x06", 6));
  run_result r = transo ({"--add-section", ".note.x=note.bin", "--update-section", ".data=new-data.bin",
                          "--dump-section", ".rodata=rodata.bin", "--dump-section", ".bss=bss.bin", in,
                          dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find ("can't dump section - it has no contents"), std::string::npos);
  auto table = sections (dir_.file ("out.o"));
  EXPECT_EQ (table[".note.x"], "NOTE 0000000000000000 000008 00 - 1");
  EXPECT_EQ (table[".data"], "PROGBITS 0000000000000000 000006 00 WA 1");
  EXPECT_NE (elf_dump ({"-x", ".note.x", dir_.file ("out.o")}).find ("61626364 65666768"), std::string::npos);
  EXPECT_NE (elf_dump ({"-x", ".data", dir_.file ("out.o")}).find ("01020304 0506"), std::string::npos);
  EXPECT_EQ (read_file (dir_.file ("rodata.bin")), std::string ("\0\1\2\3\4\5\6\7", 8));

  r = transo ({"--add-section", ".data=note.bin", in, dir_.file ("again.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("can't add section '.data'"), std::string::npos);
  r = transo ({"--update-section", ".nothing=note.bin", in, dir_.file ("again.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("error: .nothing not found, can't be updated"), std::string::npos);
}

// Addresses and alignment: rules, the section address change, and the
// warnings about alignments an address does not meet.
TEST_F (transo_test, AddressesAndAlignment)
{
  std::string in = put ("plain.o");
  run_result r = transo ({"--change-section-vma", ".data=0x1004", in, dir_.file ("placed.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  r = transo ({"--set-section-alignment", ".data=16", dir_.file ("placed.o"), dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("output section .data's alignment does not match its VMA")
                      + said ("output section .data's alignment does not match its LMA"));
  // (An object's sh_addralign also cannot exceed what its address allows.)
  EXPECT_EQ (sections (dir_.file ("out.o"))[".data"], "PROGBITS 0000000000001004 000004 00 WA 4");

  // An address from a rule, or moved with all the others, is the user's
  // choice: no warning for it.
  r = transo ({"--set-section-alignment", ".data=16", "--change-section-vma", ".data=0x1008", dir_.file ("placed.o"),
               dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("output section .data's alignment does not match its LMA"));
  r = transo ({"--set-section-alignment", ".data=16", "--change-addresses", "4", dir_.file ("placed.o"),
               dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");

  r = transo ({"--change-section-vma", ".data=0x100", "--change-section-vma", ".data+4", in, dir_.file ("o.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("error: .data both sets and alters VMA"));
  // Adjusting first and setting after is accepted: the set value holds.
  r = transo ({"--change-section-vma", ".data+4", "--change-section-vma", ".data=0x100", in, dir_.file ("o.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (sections (dir_.file ("o.o"))[".data"], "PROGBITS 0000000000000100 000004 00 WA 1");

  r = transo ({"--change-addresses", "0x1000", in, dir_.file ("o.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (sections (dir_.file ("o.o"))[".rodata"], "PROGBITS 0000000000001000 000008 00 A 1");

  r = transo ({"--change-section-lma", "foo-0x10", "--change-section-vma", "bar=0x20", in, dir_.file ("o.o")});
  ASSERT_EQ (r.status, 0);
  EXPECT_EQ (r.err, said ("--change-section-vma bar=0x20 never used") + said ("--change-section-lma foo+0xfffffffffffffff0 never used"));
  r = transo ({"--no-change-warnings", "--change-section-lma", "foo-0x10", in, dir_.file ("o.o")});
  EXPECT_EQ (r.err, "");
}

// Compressed debugging sections: zlib undone by llvm-objcopy gives the
// original bytes; zstd is marked in the compression header.
TEST_F (transo_test, CompressesDebugSections)
{
  std::string in = put ("be64g.o");
  run_result r = transo ({"--compress-debug-sections=zlib", in, dir_.file ("z.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  auto table = sections (dir_.file ("z.o"));
  EXPECT_NE (table[".debug_info"].find ("C"), std::string::npos) << table[".debug_info"];
  ASSERT_EQ (run ("llvm-objcopy", {"--decompress-debug-sections", dir_.file ("z.o"), dir_.file ("unz.o")}).status, 0);
  for (const char *section : {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str"})
    EXPECT_EQ (elf_dump ({"-x", section, in}), elf_dump ({"-x", section, dir_.file ("unz.o")})) << section;

  r = transo ({"--compress-debug-sections=zstd", in, dir_.file ("zstd.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  std::string dump = elf_dump ({"-x", ".debug_info", dir_.file ("zstd.o")});
  EXPECT_NE (dump.find ("0x00000000 00000002"), std::string::npos) << dump;
  // And back: decompressed by this program, the original section again.
  r = transo ({"--decompress-debug-sections", dir_.file ("zstd.o"), dir_.file ("plain.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (elf_dump ({"-x", ".debug_info", in}), elf_dump ({"-x", ".debug_info", dir_.file ("plain.o")}));

  r = transo ({"--compress-debug-sections=zlib", "-I", "binary", "-O", "elf64-powerpc-freebsd", in,
               dir_.file ("bad.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("--compress-debug-sections=[zlib|zlib-veltra|zlib-gabi|zstd] is unsupported on `"),
             std::string::npos);
}

TEST_F (transo_test, AddsDebugLink)
{
  std::string in = put ("be64.o");
  std::string debug = "the debug file's bytes";
  write_file (dir_.file ("prog.debug"), debug);
  run_result r = transo ({"--add-veltra-debuglink=prog.debug", in, dir_.file ("out.o")});
  ASSERT_EQ (r.status, 0) << r.err;
  uint32_t crc = crc32_of (debug);
  char expected[64];
  snprintf (expected, sizeof expected, "0x00000000 70726f67 2e646562 75670000 %08x", crc);
  EXPECT_NE (elf_dump ({"-x", ".gnu_debuglink", dir_.file ("out.o")}).find (expected), std::string::npos);

  r = transo ({"--add-veltra-debuglink=prog.debug", dir_.file ("out.o"), dir_.file ("twice.o")});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, said (dir_.file ("out.o") + ": debuglink section already exists"));
}

// Archives: members copied in order through their own directories (two of
// one name, an unsafe name, one of unknown format kept byte for byte with
// its mode readable by its owner); thin archives refused; no temporary left.
TEST_F (transo_test, CopiesArchives)
{
  // "../x" needs the long-name table ("//"), which names it at offset 0.
  std::string archive = archive_bytes ({{"/", "../x/\n"}, {"a.o", fixture ("be64.o")}, {"a.o", fixture ("be32.o")},
                                        {"j.txt", "junk data\n"}, {"#0", fixture ("comdat.o")}});
  archive.replace (archive.find ("#0/"), 3, "/0 ");
  // The unknown member may be read by its owner only.
  size_t mode = archive.find ("100644", archive.find ("j.txt/"));
  archive.replace (mode, 6, "100200");
  write_file (dir_.file ("lib.a"), archive);

  run_result r = transo ({"-U", "lib.a", "out.a"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("lib.a(j.txt): Unable to recognise the format of file: file format not recognized") + said ("warning: illegal pathname found in archive member: ../x") + said ("warning: using the basename of the member instead: x"));
  run_result list = run ("llvm-ar", {"tv", "out.a"});
  ASSERT_EQ (list.status, 0) << list.err;
  std::vector<std::string> rows = lines_of (list.out);
  ASSERT_EQ (rows.size (), 4u);
  EXPECT_EQ (words_of (rows[0]).back (), "a.o");
  EXPECT_EQ (words_of (rows[1]).back (), "a.o");
  EXPECT_EQ (words_of (rows[2]).back (), "j.txt");
  EXPECT_EQ (words_of (rows[2])[0], "rw-------");
  EXPECT_EQ (words_of (rows[3]).back (), "x");
  EXPECT_TRUE (leftovers ().empty ());

  mkdir (dir_.file ("x").c_str (), 0755);
  run_options options;
  options.cwd = dir_.file ("x");
  ASSERT_EQ (run_program ("/usr/bin/llvm-ar", {"x", "../out.a", "j.txt"}, options).status, 0);
  EXPECT_EQ (read_file (dir_.file ("x/j.txt")), "junk data\n");
  ASSERT_EQ (run_program ("/usr/bin/llvm-ar", {"xN", "2", "../out.a", "a.o"}, options).status, 0);
  write_file (dir_.file ("be32.o"), fixture ("be32.o"));
  expect_same_elf (dir_.file ("be32.o"), dir_.file ("x/a.o"));

  // A thin archive is refused and stays as it was.
  ASSERT_EQ (run ("llvm-ar", {"rcT", "thin.a", "be32.o"}).status, 0);
  std::string thin = read_file (dir_.file ("thin.a"));
  r = strip ({"thin.a"});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("sorry: copying thin archives is not currently supported"), std::string::npos);
  EXPECT_EQ (read_file (dir_.file ("thin.a")), thin);
  EXPECT_TRUE (leftovers ().empty ());
}

// Writing over the input: in place, through another name for it and through
// a hard link, the file keeps its inode, links, mode and (with -p) dates to
// the nanosecond; a failed copy leaves it as it was.
TEST_F (transo_test, InPlaceOutputsKeepTheFile)
{
  std::string in = put ("be64.o", "a.o");
  std::string original = read_file (in);
  chmod (in.c_str (), 0755);
  ASSERT_EQ (link (in.c_str (), dir_.file ("b.o").c_str ()), 0);
  struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ (utimensat (AT_FDCWD, in.c_str (), times, 0), 0);
  struct stat before;
  ASSERT_EQ (stat (in.c_str (), &before), 0);

  ASSERT_EQ (transo ({"a.o", dir_.file ("copy.o")}).status, 0);
  std::string copied = read_file (dir_.file ("copy.o"));
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>> {{"-p", "a.o"}, {"-p", "a.o", "./a.o"}})
    {
      SCOPED_TRACE (args.back ());
      run_result r = transo (args);
      ASSERT_EQ (r.status, 0) << r.err;
      struct stat after;
      ASSERT_EQ (stat (in.c_str (), &after), 0);
      EXPECT_EQ (after.st_ino, before.st_ino);
      EXPECT_EQ (after.st_nlink, 2u);
      EXPECT_EQ (after.st_mode & 07777, 0755u);
      EXPECT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ (read_file (in), copied);
      EXPECT_EQ (read_file (dir_.file ("b.o")), copied);
      EXPECT_TRUE (leftovers ().empty ());
    }

  // A copy that fails (its output would not fit the file size limit, or the
  // input cannot be edited) changes nothing and leaves no temporary.
  std::string now = read_file (in);
  run_result r = run ("sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec " + program_path ("transo") + " a.o"});
  EXPECT_NE (r.status, 0);
  EXPECT_EQ (read_file (in), now);
  r = transo ({"-R", ".text", "a.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (read_file (in), now);
  EXPECT_TRUE (leftovers ().empty ());

  // strip works in place the same way, through either link, and a strip
  // that cannot write its output leaves the file as it was.
  r = run ("sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec " + program_path ("strip") + " a.o"});
  EXPECT_NE (r.status, 0);
  EXPECT_EQ (read_file (in), now);
  EXPECT_TRUE (leftovers ().empty ());
  for (const char *name : {"a.o", "b.o"})
    {
      SCOPED_TRACE (name);
      r = strip ({"-p", name});
      ASSERT_EQ (r.status, 0) << r.err;
      struct stat after;
      ASSERT_EQ (stat (in.c_str (), &after), 0);
      EXPECT_EQ (after.st_ino, before.st_ino);
      EXPECT_EQ (after.st_nlink, 2u);
      EXPECT_EQ (after.st_mode & 07777, 0755u);
      EXPECT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ (read_file (dir_.file ("b.o")), read_file (in));
      EXPECT_TRUE (list (in).symbols.empty ());
      EXPECT_TRUE (leftovers ().empty ());
    }
  (void) original;
}

// The command line's fatal texts, each with status 1.
TEST_F (transo_test, CommandLineErrors)
{
  put ("plain.o", "a.o");
  struct error_case
  {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<error_case> cases = {
    {{"-R", ".text", "-j", ".text"}, "error: .text both copied and removed"},
    {{"-j", ".text", "-R", ".text"}, "error: .text both copied and removed"},
    {{"--change-section-lma", ".data=1", "--change-section-lma", ".data-1"}, "error: .data both sets and alters LMA"},
    {{"--verilog-data-width", "3"}, "error: verilog data width must be 1, 2, 4, 8 or 16"},
    {{"--compress-debug-sections=lz4"}, "unrecognized --compress-debug-sections type `lz4'"},
    {{"--elf-stt-common=maybe"}, "unrecognized --elf-stt-common= option `maybe'"},
    {{"--long-section-names", "Enable"}, "unknown long section names option 'Enable'"},
    {{"-i", "0"}, "interleave must be positive"},
    {{"--interleave-width", "0"}, "interleave width must be positive"},
    {{"-i", "2"}, "interleave start byte must be set with --byte"},
    {{"-b", "2", "-i", "2"}, "byte number must be less than interleave"},
    {{"-b", "1"}, "byte number must be less than interleave"},
    {{"-b", "0", "-i", "2", "--interleave-width", "3"},
     "interleave width must be less than or equal to interleave - byte`"},
    {{"--reverse-bytes", "3"}, "number of bytes to reverse must be positive and even"},
    {{"--add-section", ".x"}, "bad format for --add-section"},
    {{"--change-section-vma", ".x"}, "bad format for --change-section-vma"},
    {{"--rename-section", "=.y"}, "bad format for --rename-section"},
    {{"--rename-section", ".a=.b", "--rename-section", ".a=.c"}, "Multiple renames of section .a"},
    {{"--set-section-alignment", ".x"}, "bad format for --set-section-alignment: argument needed"},
    {{"--set-section-alignment", ".x=y"}, "bad format for --set-section-alignment: numeric argument needed"},
    {{"--set-section-alignment", ".x=3"}, "bad format for --set-section-alignment: alignment is not a power of two"},
    {{"--set-section-flags", ".x=alloc,bogus"}, "supported flags: alloc, load, noload, readonly, debug, code, data, "
                                                 "rom, exclude, contents, merge, strings, (COFF specific) share, "
                                                 "(ELF x86-64 specific) large"},
    {{"--add-section", ".x=missing.bin"}, "cannot open: missing.bin: No such file or directory"},
    {{"--alt-machine-code", "zero"}, "unable to parse alternative machine code"},
    {{"--globalize-symbol", "x", "-G", "y"}, "--globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)"},
    {{"--subsystem", "amiga"}, "unknown PE subsystem: amiga"},
    {{"-O", "efi-foo-ia32"}, "unknown output EFI target: efi-foo-ia32"},
    {{"--pad-to", "0x1z"}, "--pad-to: bad number: 0x1z"},
    {{"--redefine-sym", "x"}, "bad format for --redefine-sym"},
  };
  for (const error_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.push_back ("a.o");
      args.push_back ("out.o");
      run_result r = transo (args);
      EXPECT_EQ (r.status, 1) << c.message;
      EXPECT_NE (r.err.find (said (c.message)), std::string::npos) << r.err;
    }
  EXPECT_EQ (read_file (dir_.file ("a.o")), fixture ("plain.o"));
  EXPECT_TRUE (leftovers ().empty ());

  // Usage and help.
  run_result r = transo ({});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (lines_of (r.err).at (0), "Usage: " + program_path ("transo") + " [option(s)] in-file [out-file]");
  r = transo ({"--help"});
  EXPECT_EQ (r.status, 0);
  EXPECT_NE (r.out.find ("  -I --input-target <oxelname>      Assume input file is in format <oxelname>\n"),
             std::string::npos);
  EXPECT_NE (r.out.find ("  -D --enable-deterministic-archives\n"), std::string::npos);
  r = transo ({"--version"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (lines_of (r.out).at (0), "Veltra transo (Veltra Corvane) 2.44");
}

// --debugging on an input without stabs says so and copies the rest.
TEST_F (transo_test, DebuggingWithoutStabsCopiesTheRest)
{
  put ("be64.o", "a.o");
  run_result r = transo ({"--debugging", "a.o", "out.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, said ("a.o: no recognized debugging information"));
  EXPECT_EQ (read_file (dir_.file ("a.o")), fixture ("be64.o"));
  EXPECT_EQ (access (dir_.file ("out.o").c_str (), F_OK), 0);
}

// strip: its default, -o with several inputs, many files in place, and the
// per-file statuses.
TEST_F (transo_test, StripCommandLine)
{
  put ("plain.o", "p.o");
  put ("plain.o", "q.o");
  put ("be64.o", "b.o");
  // Every file strips in place; the missing one makes the status 1.
  run_result r = strip ({"p.o", "b.o", "missing.o", "q.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, said ("'missing.o': No such file", "strip"));
  // Stripped of everything, the objects keep their sections and lose their
  // symbol table.
  auto stripped = sections (std::string (FIXTURE_DIR) + "/plain.o");
  stripped.erase (".symtab");
  EXPECT_EQ (sections (dir_.file ("p.o")), stripped);
  EXPECT_EQ (sections (dir_.file ("q.o")), stripped);
  listing b = list (dir_.file ("b.o"));
  EXPECT_TRUE (b.symbols.empty ());
  EXPECT_EQ (b.sections.count (".symtab"), 0u);
  EXPECT_EQ (b.sections.count (".text"), 1u);

  r = strip ({"--strip-debug", "-o", "out.o", "p.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  r = strip ({"-o", "p.o", "p.o"});
  EXPECT_EQ (r.status, 0) << r.err;

  r = strip ({"-o", "out.o", "p.o", "q.o"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (lines_of (r.err).at (0), "Usage: " + program_path ("strip") + " <option(s)> in-file(s)");
  r = strip ({"--version"});
  EXPECT_EQ (lines_of (r.out).at (0), "Veltra strip (Veltra Corvane) 2.44");
  EXPECT_TRUE (leftovers ().empty ());
}
}
