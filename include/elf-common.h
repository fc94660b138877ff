// ELF constants of the generic ABI and of the extensions this suite reads
// and writes, shared by the object-file library, the dumper, the assembler
// and the linker.
//
// Section indices are held the way the library keeps them internally: the
// reserved 16-bit range 0xff00-0xffff becomes 0xffffff00-0xffffffff, so that
// real indices of files with many sections (from SHT_SYMTAB_SHNDX) never
// collide with them.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// File identification.

inline constexpr unsigned EI_MAG0 = 0;
// The EI_ values are byte positions in e_ident. Each field there is one byte, so it can be read
// before the file's class and byte order are known.
inline constexpr unsigned EI_MAG1 = 1;
inline constexpr unsigned EI_MAG2 = 2;
inline constexpr unsigned EI_MAG3 = 3;
// This byte and EI_DATA have to be read before any later header field, since they settle field
// widths and byte order.
inline constexpr unsigned EI_CLASS = 4;
inline constexpr unsigned EI_DATA = 5;
inline constexpr unsigned EI_VERSION = 6;
inline constexpr unsigned EI_OSABI = 7;
inline constexpr unsigned EI_ABIVERSION = 8;
inline constexpr unsigned EI_PAD = 9;
// Size of the whole array, so the first multi-byte header field starts at offset 16. Bytes 9 to 15
// are padding.
inline constexpr unsigned EI_NIDENT = 16;

inline constexpr unsigned char ELFMAG0 = 0x7f;
inline constexpr unsigned char ELFMAG1 = 'E';
inline constexpr unsigned char ELFMAG2 = 'L';
inline constexpr unsigned char ELFMAG3 = 'F';

// Zero marks an invalid class, as ELFDATANONE does for byte order; neither gives a usable way to
// read the rest of the file.
inline constexpr unsigned char ELFCLASSNONE = 0;
inline constexpr unsigned char ELFCLASS32 = 1;
inline constexpr unsigned char ELFCLASS64 = 2;

inline constexpr unsigned char ELFDATANONE = 0;
inline constexpr unsigned char ELFDATA2LSB = 1;
inline constexpr unsigned char ELFDATA2MSB = 2;

inline constexpr unsigned EV_NONE = 0;
// The same number appears in the EI_VERSION byte and in the 32-bit e_version field.
inline constexpr unsigned EV_CURRENT = 1;

inline constexpr unsigned char ELFOSABI_NONE = 0;
inline constexpr unsigned char ELFOSABI_GNU = 3;
inline constexpr unsigned char ELFOSABI_FREEBSD = 9;

// ---------------------------------------------------------------------------
// File types and machines.

inline constexpr unsigned ET_NONE = 0;
inline constexpr unsigned ET_REL = 1;
inline constexpr unsigned ET_EXEC = 2;
inline constexpr unsigned ET_DYN = 3;
inline constexpr unsigned ET_CORE = 4;
// The OS and processor ranges meet without a gap (0xfeff, then 0xff00), and both ends of each are
// inclusive.
inline constexpr unsigned ET_LOOS = 0xfe00;
inline constexpr unsigned ET_HIOS = 0xfeff;
inline constexpr unsigned ET_LOPROC = 0xff00;
inline constexpr unsigned ET_HIPROC = 0xffff;

inline constexpr unsigned EM_NONE = 0;
inline constexpr unsigned EM_MIPS = 8;
inline constexpr unsigned EM_MIPS_RS3_LE = 10;
inline constexpr unsigned EM_PPC_OLD = 17;
inline constexpr unsigned EM_PPC = 20;
inline constexpr unsigned EM_PPC64 = 21;
inline constexpr unsigned EM_S390 = 22;
// PowerPC and S/390 each appear under more than one number in this list, so a check against a
// single value misses files marked with another.
inline constexpr unsigned EM_CYGNUS_POWERPC = 0x9025;
inline constexpr unsigned EM_ALPHA = 0x9026;
inline constexpr unsigned EM_S390_OLD = 0xa390;

// ---------------------------------------------------------------------------
// Section indices (held in 32 bits, see above).

inline constexpr uint32_t SHN_UNDEF = 0;
// The in-file value 0xff00 plus 0xffff0000 gives this one, and 0xfff1 likewise becomes SHN_ABS. A
// real section number 65280 stays 0x0000ff00 and so remains distinct. SHN_LOPROC has the same
// value, so the two cannot both be case labels in one switch.
inline constexpr uint32_t SHN_LORESERVE = 0xffffff00;
inline constexpr uint32_t SHN_LOPROC = 0xffffff00;
inline constexpr uint32_t SHN_HIPROC = 0xffffff1f;
inline constexpr uint32_t SHN_LOOS = 0xffffff20;
inline constexpr uint32_t SHN_HIOS = 0xffffff3f;
inline constexpr uint32_t SHN_ABS = 0xfffffff1;
inline constexpr uint32_t SHN_COMMON = 0xfffffff2;
inline constexpr uint32_t SHN_XINDEX = 0xffffffff;
// Equal to SHN_XINDEX, since the escape value is the last of the reserved range. SHN_BAD lies one
// below SHN_LORESERVE, so a test for reserved indices does not catch it and it needs its own
// comparison.
inline constexpr uint32_t SHN_HIRESERVE = 0xffffffff;
// The library's own "no index" value; never written to a file.
inline constexpr uint32_t SHN_BAD = 0xfffffeff;

// The 16-bit values as they stand in a file.
inline constexpr unsigned SHN_LORESERVE_EXTERNAL = 0xff00;
// In a symbol this says that the real index is in the SHT_SYMTAB_SHNDX section; in the file
// header's e_shstrndx it says that the index is in sh_link of section 0.
inline constexpr unsigned SHN_XINDEX_EXTERNAL = 0xffff;

// ---------------------------------------------------------------------------
// Section types.

inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
// RELA entries carry their addend, while REL entries leave it in the bytes being relocated, so the
// two have different entry sizes.
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_HASH = 5;
inline constexpr uint32_t SHT_DYNAMIC = 6;
inline constexpr uint32_t SHT_NOTE = 7;
// sh_size is the size in memory; the section takes no file space, so its contents must not be read
// from sh_offset.
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_SHLIB = 10;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_INIT_ARRAY = 14;
inline constexpr uint32_t SHT_FINI_ARRAY = 15;
inline constexpr uint32_t SHT_PREINIT_ARRAY = 16;
// The contents are 32-bit words: first the flags, such as GRP_COMDAT, then the section index of
// each member. Removing or renumbering sections means updating these words.
inline constexpr uint32_t SHT_GROUP = 17;
// Runs parallel to the symbol table with one 32-bit word per symbol, so both must be reordered
// together.
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHT_RELR = 19;
inline constexpr uint32_t SHT_LOOS = 0x60000000;
inline constexpr uint32_t SHT_GNU_OBJECT_ONLY = 0x6ffffff9;
inline constexpr uint32_t SHT_GNU_ATTRIBUTES = 0x6ffffff5;
inline constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
inline constexpr uint32_t SHT_GNU_LIBLIST = 0x6ffffff7;
inline constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
inline constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
// Holds one 16-bit entry per dynamic symbol, in the same order. It shares its value with SHT_HIOS,
// so name this type before falling back to the OS range.
inline constexpr uint32_t SHT_GNU_versym = 0x6fffffff;
inline constexpr uint32_t SHT_HIOS = 0x6fffffff;
inline constexpr uint32_t SHT_LOPROC = 0x70000000;
inline constexpr uint32_t SHT_ORDERED = 0x7fffffff;
// The same value as SHT_ORDERED, so a switch can hold only one of the two.
inline constexpr uint32_t SHT_HIPROC = 0x7fffffff;
inline constexpr uint32_t SHT_LOUSER = 0x80000000;
inline constexpr uint32_t SHT_HIUSER = 0xffffffff;

// ---------------------------------------------------------------------------
// Section flags.

inline constexpr uint64_t SHF_WRITE = 0x1;
// The flags are 64 bits wide so that a complement such as ~SHF_ALLOC keeps the upper half of a
// 64-bit sh_flags; a 32-bit mask would clear it.
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
inline constexpr uint64_t SHF_MERGE = 0x10;
inline constexpr uint64_t SHF_STRINGS = 0x20;
// Says that sh_info holds a section index, which must then be changed whenever sections are
// renumbered.
inline constexpr uint64_t SHF_INFO_LINK = 0x40;
inline constexpr uint64_t SHF_LINK_ORDER = 0x80;
inline constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
inline constexpr uint64_t SHF_GROUP = 0x200;
inline constexpr uint64_t SHF_TLS = 0x400;
inline constexpr uint64_t SHF_COMPRESSED = 0x800;
inline constexpr uint64_t SHF_MASKOS = 0x0ff00000;
// Lies inside SHF_MASKOS, as SHF_GNU_MBIND does, so its meaning depends on the OS ABI.
inline constexpr uint64_t SHF_GNU_RETAIN = 0x200000;
inline constexpr uint64_t SHF_GNU_MBIND = 0x01000000;
inline constexpr uint64_t SHF_MASKPROC = 0xf0000000;
// A processor bit that other machines may use differently; check the machine before reading it as
// VLE.
inline constexpr uint64_t SHF_PPC_VLE = 0x10000000;
// Falls within SHF_MASKPROC although it is used across machines, so test it before treating the
// remaining masked bits as processor-specific.
inline constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// Section group flags.
inline constexpr uint32_t GRP_COMDAT = 0x1;

// Compressed section header types.
inline constexpr uint32_t ELFCOMPRESS_ZLIB = 1;
inline constexpr uint32_t ELFCOMPRESS_ZSTD = 2;

// ---------------------------------------------------------------------------
// Segments.

inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t PT_SHLIB = 5;
inline constexpr uint32_t PT_PHDR = 6;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_LOOS = 0x60000000;
// The start of a range of segment types, not a single one, so it calls for a range comparison.
inline constexpr uint32_t PT_GNU_MBIND_LO = 0x6474e555;
inline constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
// What matters here is p_flags: PF_X asks for an executable stack.
inline constexpr uint32_t PT_GNU_STACK = 0x6474e551;
inline constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
inline constexpr uint32_t PT_GNU_PROPERTY = 0x6474e553;
inline constexpr uint32_t PT_GNU_SFRAME = 0x6474e554;
inline constexpr uint32_t PT_HIOS = 0x6fffffff;
inline constexpr uint32_t PT_LOPROC = 0x70000000;
inline constexpr uint32_t PT_HIPROC = 0x7fffffff;

// The order is the reverse of the usual mmap protection bits, where read is 1 and execute is 4, so
// flags must be translated one by one. Read plus execute is 5 here.
inline constexpr uint32_t PF_X = 0x1;
inline constexpr uint32_t PF_W = 0x2;
inline constexpr uint32_t PF_R = 0x4;
inline constexpr uint32_t PF_PPC_VLE = 0x10000000;

// ---------------------------------------------------------------------------
// Symbols.

inline constexpr unsigned STB_LOCAL = 0;
// Local symbols must come before all others in a symbol table, and the table's sh_info gives the
// index of the first non-local one.
inline constexpr unsigned STB_GLOBAL = 1;
inline constexpr unsigned STB_WEAK = 2;
// Has the same number as STT_GNU_IFUNC, but a binding sits in the high four bits of st_info and a
// type in the low four. Both are in OS-specific ranges, so other systems may use 10 differently.
inline constexpr unsigned STB_GNU_UNIQUE = 10;

inline constexpr unsigned STT_NOTYPE = 0;
inline constexpr unsigned STT_OBJECT = 1;
inline constexpr unsigned STT_FUNC = 2;
inline constexpr unsigned STT_SECTION = 3;
inline constexpr unsigned STT_FILE = 4;
inline constexpr unsigned STT_COMMON = 5;
// The value of such a symbol in a linked file is an offset within the thread-local segment, not an
// address.
inline constexpr unsigned STT_TLS = 6;
inline constexpr unsigned STT_RELC = 8;
inline constexpr unsigned STT_SRELC = 9;
inline constexpr unsigned STT_GNU_IFUNC = 10;

inline constexpr unsigned STV_DEFAULT = 0;
// When visibilities are merged, the smallest non-zero value is the most restrictive. STV_DEFAULT
// is zero yet the least restrictive, so a plain minimum gives the wrong answer.
inline constexpr unsigned STV_INTERNAL = 1;
inline constexpr unsigned STV_HIDDEN = 2;
inline constexpr unsigned STV_PROTECTED = 3;

// Expects a value that fits in a byte, since higher bits are not masked off: 0x12 gives 1
// (STB_GLOBAL), but 0x112 would give 0x11.
constexpr unsigned
elf_st_bind (unsigned info)
{
  return info >> 4;
}

// The mask drops the binding, so 0x12 gives 2 (STT_FUNC).
constexpr unsigned
elf_st_type (unsigned info)
{
  return info & 0xf;
}

// Inverse of the two functions above: bind 1 and type 2 give 0x12. A type over 15 is masked so
// that it cannot spill into the binding; a binding over 15 loses its upper bits in the cast.
constexpr unsigned char
elf_st_info (unsigned bind, unsigned type)
{
  return (unsigned char) ((bind << 4) | (type & 0xf));
}

// Only the low two bits are visibility. Some machines keep their own data in the rest, so 0x62
// gives 2 (STV_HIDDEN), and code that changes the visibility must preserve the other bits.
constexpr unsigned
elf_st_visibility (unsigned other)
{
  return other & 0x3;
}

// ---------------------------------------------------------------------------
// Dynamic tags.

inline constexpr int64_t DT_NULL = 0;
// The value is an offset into the DT_STRTAB string table. The order of these entries matters,
// because it sets the order in which libraries are searched.
inline constexpr int64_t DT_NEEDED = 1;
inline constexpr int64_t DT_PLTRELSZ = 2;
inline constexpr int64_t DT_PLTGOT = 3;
inline constexpr int64_t DT_HASH = 4;
// Holds a virtual address, as the other table tags do; a reader of the file must map it through
// the PT_LOAD segments to get a file offset.
inline constexpr int64_t DT_STRTAB = 5;
inline constexpr int64_t DT_SYMTAB = 6;
inline constexpr int64_t DT_RELA = 7;
inline constexpr int64_t DT_RELASZ = 8;
inline constexpr int64_t DT_RELAENT = 9;
inline constexpr int64_t DT_STRSZ = 10;
inline constexpr int64_t DT_SYMENT = 11;
inline constexpr int64_t DT_INIT = 12;
inline constexpr int64_t DT_FINI = 13;
inline constexpr int64_t DT_SONAME = 14;
inline constexpr int64_t DT_RPATH = 15;
inline constexpr int64_t DT_SYMBOLIC = 16;
inline constexpr int64_t DT_REL = 17;
inline constexpr int64_t DT_RELSZ = 18;
inline constexpr int64_t DT_RELENT = 19;
// Its value is itself a tag, DT_RELA (7) or DT_REL (17), giving the entry format of the DT_JMPREL
// table.
inline constexpr int64_t DT_PLTREL = 20;
inline constexpr int64_t DT_DEBUG = 21;
inline constexpr int64_t DT_TEXTREL = 22;
inline constexpr int64_t DT_JMPREL = 23;
inline constexpr int64_t DT_BIND_NOW = 24;
inline constexpr int64_t DT_INIT_ARRAY = 25;
inline constexpr int64_t DT_FINI_ARRAY = 26;
// A size in bytes, not a count: 24 means three functions with 8-byte pointers.
inline constexpr int64_t DT_INIT_ARRAYSZ = 27;
inline constexpr int64_t DT_FINI_ARRAYSZ = 28;
// When both are present, the dynamic linker ignores DT_RPATH in favour of this one.
inline constexpr int64_t DT_RUNPATH = 29;
inline constexpr int64_t DT_FLAGS = 30;
inline constexpr int64_t DT_PREINIT_ARRAY = 32;
inline constexpr int64_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr int64_t DT_SYMTAB_SHNDX = 34;
inline constexpr int64_t DT_RELRSZ = 35;
inline constexpr int64_t DT_RELR = 36;
inline constexpr int64_t DT_RELRENT = 37;
inline constexpr int64_t DT_LOOS = 0x6000000d;
// The GNU and versioning tags that follow lie above this limit, so a test from DT_LOOS to DT_HIOS
// does not include them.
inline constexpr int64_t DT_HIOS = 0x6ffff000;
inline constexpr int64_t DT_GNU_FLAGS_1 = 0x6ffffdf4;
inline constexpr int64_t DT_GNU_HASH = 0x6ffffef5;
inline constexpr int64_t DT_TLSDESC_PLT = 0x6ffffef6;
inline constexpr int64_t DT_TLSDESC_GOT = 0x6ffffef7;
inline constexpr int64_t DT_CONFIG = 0x6ffffefa;
inline constexpr int64_t DT_DEPAUDIT = 0x6ffffefb;
inline constexpr int64_t DT_AUDIT = 0x6ffffefc;
inline constexpr int64_t DT_VERSYM = 0x6ffffff0;
inline constexpr int64_t DT_RELACOUNT = 0x6ffffff9;
inline constexpr int64_t DT_RELCOUNT = 0x6ffffffa;
inline constexpr int64_t DT_FLAGS_1 = 0x6ffffffb;
inline constexpr int64_t DT_VERDEF = 0x6ffffffc;
inline constexpr int64_t DT_VERDEFNUM = 0x6ffffffd;
inline constexpr int64_t DT_VERNEED = 0x6ffffffe;
inline constexpr int64_t DT_VERNEEDNUM = 0x6fffffff;
inline constexpr int64_t DT_AUXILIARY = 0x7ffffffd;
// Equal to DT_HIPROC, and DT_AUXILIARY also falls in the processor range, so both must be
// recognised before a generic processor-specific case.
inline constexpr int64_t DT_FILTER = 0x7fffffff;
inline constexpr int64_t DT_LOPROC = 0x70000000;
inline constexpr int64_t DT_HIPROC = 0x7fffffff;
inline constexpr int64_t DT_MIPS_XHASH = 0x70000036;
// Shares its value with DT_LOPROC and DT_PPC64_GLINK. The 32-bit and 64-bit PowerPC tags overlap,
// so the machine has to be known before the tag is interpreted.
inline constexpr int64_t DT_PPC_GOT = 0x70000000;
inline constexpr int64_t DT_PPC_OPT = 0x70000001;
inline constexpr int64_t DT_PPC64_GLINK = 0x70000000;
inline constexpr int64_t DT_PPC64_OPD = 0x70000001;
inline constexpr int64_t DT_PPC64_OPDSZ = 0x70000002;
inline constexpr int64_t DT_PPC64_OPT = 0x70000003;

// DT_FLAGS and DT_FLAGS_1 bits.
inline constexpr uint32_t DF_ORIGIN = 0x1;
inline constexpr uint32_t DF_SYMBOLIC = 0x2;
inline constexpr uint32_t DF_TEXTREL = 0x4;
inline constexpr uint32_t DF_BIND_NOW = 0x8;
inline constexpr uint32_t DF_STATIC_TLS = 0x10;
// The DF_1_ bits belong to DT_FLAGS_1 and are numbered apart from DT_FLAGS: 0x8 is DF_BIND_NOW in
// one and DF_1_NODELETE in the other.
inline constexpr uint32_t DF_1_NOW = 0x1;
inline constexpr uint32_t DF_1_NODELETE = 0x8;
inline constexpr uint32_t DF_1_INITFIRST = 0x20;
inline constexpr uint32_t DF_1_NOOPEN = 0x40;
inline constexpr uint32_t DF_1_GLOBAL = 0x2;
inline constexpr uint32_t DF_1_GROUP = 0x4;
inline constexpr uint32_t DF_1_LOADFLTR = 0x10;
inline constexpr uint32_t DF_1_ORIGIN = 0x80;
inline constexpr uint32_t DF_1_INTERPOSE = 0x400;
inline constexpr uint32_t DF_1_NODEFLIB = 0x800;
inline constexpr uint32_t DF_1_NODUMP = 0x1000;
inline constexpr uint32_t DF_1_GLOBAUDIT = 0x1000000;
inline constexpr uint32_t DF_1_PIE = 0x8000000;
// Belongs to DT_GNU_FLAGS_1, a third separate set of bits.
inline constexpr uint64_t DF_GNU_1_UNIQUE = 0x1;

// ---------------------------------------------------------------------------
// Symbol versioning.

inline constexpr unsigned VER_DEF_NONE = 0;
inline constexpr unsigned VER_DEF_CURRENT = 1;
inline constexpr unsigned VER_NEED_NONE = 0;
inline constexpr unsigned VER_NEED_CURRENT = 1;
// Marks the definition that names the file itself rather than a symbol version.
inline constexpr unsigned VER_FLG_BASE = 0x1;
inline constexpr unsigned VER_FLG_WEAK = 0x2;
inline constexpr unsigned VER_NDX_LOCAL = 0;
inline constexpr unsigned VER_NDX_GLOBAL = 1;
// The top bit of a versym entry is a flag and must be masked off before the index is looked up:
// 0x8003 is version 3, hidden.
inline constexpr unsigned VERSYM_HIDDEN = 0x8000;
inline constexpr unsigned VERSYM_VERSION = 0x7fff;

// ---------------------------------------------------------------------------
// Note types.

inline constexpr uint32_t NT_PRSTATUS = 1;
inline constexpr uint32_t NT_FPREGSET = 2;
inline constexpr uint32_t NT_PRPSINFO = 3;
inline constexpr uint32_t NT_AUXV = 6;
inline constexpr uint32_t NT_WIN32PSTATUS = 18;
inline constexpr uint32_t NT_PSINFO = 13;
inline constexpr uint32_t NT_X86_XSTATE = 0x202;
inline constexpr uint32_t NT_PRXFPREG = 0x46e62b7f;
inline constexpr uint32_t NT_SIGINFO = 0x53494749;
inline constexpr uint32_t NT_FILE = 0x46494c45;

// Note types have meaning only together with the note's owner name: 3 is a build id under "GNU"
// but NT_PRPSINFO in a core file's process notes.
inline constexpr uint32_t NT_GNU_BUILD_ID = 3;
inline constexpr uint32_t NT_GNU_PROPERTY_TYPE_0 = 5;
inline constexpr uint32_t NT_GNU_BUILD_ATTRIBUTE_OPEN = 0x100;
inline constexpr uint32_t NT_GNU_BUILD_ATTRIBUTE_FUNC = 0x101;

// Program property types of NT_GNU_PROPERTY_TYPE_0 notes.
inline constexpr uint32_t GNU_PROPERTY_STACK_SIZE = 1;
inline constexpr uint32_t GNU_PROPERTY_NO_COPY_ON_PROTECTED = 2;
inline constexpr uint32_t GNU_PROPERTY_MEMORY_SEAL = 3;
inline constexpr uint32_t GNU_PROPERTY_UINT32_AND_LO = 0xb0000000;
// For types in this range a linker ANDs the values of its inputs, so a bit survives only if every
// input has it.
inline constexpr uint32_t GNU_PROPERTY_UINT32_AND_HI = 0xb0007fff;
inline constexpr uint32_t GNU_PROPERTY_UINT32_OR_LO = 0xb0008000;
// In this range the values are ORed, so a bit set in one input is kept.
inline constexpr uint32_t GNU_PROPERTY_UINT32_OR_HI = 0xb000ffff;
inline constexpr uint32_t GNU_PROPERTY_1_NEEDED = GNU_PROPERTY_UINT32_OR_LO;
// A bit within the value of GNU_PROPERTY_1_NEEDED, not another property type.
inline constexpr uint32_t GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS = 1;
// From here up to GNU_PROPERTY_LOUSER the types are machine-specific, so the same number can mean
// different things in files for different processors.
inline constexpr uint32_t GNU_PROPERTY_LOPROC = 0xc0000000;
inline constexpr uint32_t GNU_PROPERTY_LOUSER = 0xe0000000;
