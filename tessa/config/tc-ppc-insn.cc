// Instruction assembly: operands are read in the order the opcode entry
// lists them, constants are inserted at once through the operand table and
// everything else becomes a fixup with a relocation code.
#include <cstring>

#include "char-tables.h"
#include "state.h"
#include "xmem.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "tessa.h"

// Turns one PowerPC instruction statement into machine words in the current frag.
// ppc_assemble_insn looks up the mnemonic, lets parse_insn_operands fill an insn_statement with
// the growing encoding and a queue of pending fixups, then emits the words and creates the fixups
// last, since their addresses depend on where the words landed. Labels wait on a list in
// tessa_run.ppc_state until then, so that aligning a prefixed instruction can move them with it.
// Expression parsing uses the one shared read cursor, so the code that borrows it saves and
// restores it. The last instruction word and its section are kept for the later data-in-code
// warning.
void
ppc_apuinfo_add (uint64_t value)
{
  // A value already in the list is dropped here, so the list stays free of duplicates however
  // often an extension is used.
  for (unsigned i = 0; i < tessa_run.ppc_state.ppc_apuinfo_count; ++i)
    if (tessa_run.ppc_state.ppc_apuinfo_list[i] == value)
      return;
  // The list is full when the count reaches the room. With 4 of 4 entries used, the room becomes 8
  // before the fifth value is stored.
  if (tessa_run.ppc_state.ppc_apuinfo_count == tessa_run.ppc_state.apuinfo_room)
    {
      tessa_run.ppc_state.apuinfo_room += 4;
      tessa_run.ppc_state.ppc_apuinfo_list = static_cast<uint64_t *> (
        xmem_resize (tessa_run.ppc_state.ppc_apuinfo_list, tessa_run.ppc_state.apuinfo_room * sizeof (uint64_t)));
    }
  tessa_run.ppc_state.ppc_apuinfo_list[tessa_run.ppc_state.ppc_apuinfo_count++] = value;
}

// A node is linked into one of two lists, the labels waiting for the next instruction or the spare
// nodes kept for reuse; the same link serves both.
struct ppc_label_node
{
  ppc_label_node *next;
  symbolS *symbol;
};

namespace
{

// One relocation to be made once the instruction has its address. It is copied out of the parser's
// expression, which goes out of scope after each operand.
struct pending_fixup
{
  expressionS expression;
  // Index into ppc_operands. It ends up in fx_operand, so a fixup without a relocation code can
  // still be traced to its field.
  uint16_t operand;
  // OXEL_RELOC_NONE is allowed and means that no relocation fits the field; make_insn_fixups then
  // covers the whole instruction.
  oxel_reloc_code_real_type code;
};
// Limit for one statement, with TLS marker fixups counted as well. queue_operand_fixup stops with
// a fatal error rather than write past it.
constexpr int MAX_FIXUPS = 5;

using code = oxel_reloc_code_real_type;

// Pushes the symbol on the front of the pending list, taking a spare node first and allocating
// when there is none. The order of the list is therefore the reverse of the source, which does not
// matter because the pending labels all get the same place.
void
remember_label (symbolS *symbol)
{
  ppc_label_node *node = tessa_run.ppc_state.free_labels;
  if (node != nullptr)
    tessa_run.ppc_state.free_labels = node->next;
  else
    node = static_cast<ppc_label_node *> (xmem_alloc (sizeof (ppc_label_node)));
  node->symbol = symbol;
  node->next = tessa_run.ppc_state.pending_labels;
  tessa_run.ppc_state.pending_labels = node;
}

// An operand flagged OPTIONAL32 as well may be left out only in 32-bit output; in 64-bit output it
// has to be written.
bool
is_optional (const ppc_operand_entry &operand)
{
  return (operand.flags & PPC_OPF_OPTIONAL) != 0
         && !((operand.flags & PPC_OPF_OPTIONAL32) != 0 && !tessa_run.ppc_options.ppc_output_32bit);
}

// Inserts an omitted operand's default, without range check.
uint64_t
insert_default (uint64_t insn, const ppc_operand_entry &operand, int64_t value)
{
  // An operand with its own insert function may scatter the value over several bit ranges, so mask
  // and shift are not used for it.
  if (operand.insert != nullptr)
    {
      const char *message = nullptr;
      insn = operand.insert (insn, value, tessa_run.ppc_options.ppc_dialect, &message);
      if (message != nullptr)
        tessa_error ("%s", message);
      return insn;
    }
  // A negative shift count means the field sits lower in the word than in the value, so the masked
  // value moves right instead of left.
  uint64_t field = static_cast<uint64_t> (value) & operand.bitm;
  return insn | (operand.shift >= 0 ? field << operand.shift : field >> -operand.shift);
}

// Bytes and pc-relativity of the field a relocation code patches.
bool
fixup_size (code c, unsigned *size, bool *pcrel)
{
  *pcrel = false;
  // Codes with an unusual size or pc-relativity are sorted out first. Whatever is not matched here
  // goes on to the 2-byte list and then to the range test below.
  switch (c)
    {
    case OXEL_RELOC_64: case OXEL_RELOC_64_PLTOFF: case OXEL_RELOC_PPC64_TOC: case OXEL_RELOC_PPC64_ADDR64_LOCAL:
    case OXEL_RELOC_PPC64_D34: case OXEL_RELOC_PPC64_D34_LO: case OXEL_RELOC_PPC64_D34_HI30:
    case OXEL_RELOC_PPC64_D34_HA30: case OXEL_RELOC_PPC64_D28: case OXEL_RELOC_PPC64_TLSGD:
    case OXEL_RELOC_PPC64_TLSLD: case OXEL_RELOC_PPC64_TLSLE: case OXEL_RELOC_PPC64_TLSIE:
    case OXEL_RELOC_PPC64_TLSM: case OXEL_RELOC_PPC64_TLSML: case OXEL_RELOC_PPC64_TPREL34:
    case OXEL_RELOC_PPC64_DTPREL34:
      *size = 8;
      return true;
    case OXEL_RELOC_32: case OXEL_RELOC_32_PLTOFF: case OXEL_RELOC_RVA: case OXEL_RELOC_PPC_BA26:
    case OXEL_RELOC_PPC_BA16: case OXEL_RELOC_PPC_BA16_BRTAKEN: case OXEL_RELOC_PPC_BA16_BRNTAKEN:
    case OXEL_RELOC_PPC_EMB_NADDR32: case OXEL_RELOC_PPC_EMB_SDA21: case OXEL_RELOC_PPC_EMB_BIT_FLD:
    case OXEL_RELOC_PPC_VLE_LO16A: case OXEL_RELOC_PPC_VLE_LO16D: case OXEL_RELOC_PPC_VLE_HI16A:
    case OXEL_RELOC_PPC_VLE_HI16D: case OXEL_RELOC_PPC_VLE_HA16A: case OXEL_RELOC_PPC_VLE_HA16D:
    case OXEL_RELOC_PPC_VLE_SDA21: case OXEL_RELOC_PPC_VLE_SDA21_LO: case OXEL_RELOC_PPC_VLE_SDAREL_LO16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_LO16D: case OXEL_RELOC_PPC_VLE_SDAREL_HI16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HI16D: case OXEL_RELOC_PPC_VLE_SDAREL_HA16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HA16D: case OXEL_RELOC_PPC_16DX_HA: case OXEL_RELOC_PPC64_ENTRY:
    case OXEL_RELOC_PPC_TLS: case OXEL_RELOC_PPC_TLSGD: case OXEL_RELOC_PPC_TLSLD: case OXEL_RELOC_PPC_TLSLE:
    case OXEL_RELOC_PPC_TLSIE: case OXEL_RELOC_PPC_TLSM: case OXEL_RELOC_PPC_TLSML: case OXEL_RELOC_PPC64_TLS_PCREL:
      *size = 4;
      return true;
    case OXEL_RELOC_8:
      *size = 1;
      return true;
    case OXEL_RELOC_64_PCREL: case OXEL_RELOC_64_PLT_PCREL: case OXEL_RELOC_PPC64_PCREL34:
    case OXEL_RELOC_PPC64_GOT_PCREL34: case OXEL_RELOC_PPC64_PLT_PCREL34: case OXEL_RELOC_PPC64_PCREL28:
    case OXEL_RELOC_PPC64_GOT_TLSGD_PCREL34: case OXEL_RELOC_PPC64_GOT_TLSLD_PCREL34:
    case OXEL_RELOC_PPC64_GOT_TPREL_PCREL34: case OXEL_RELOC_PPC64_GOT_DTPREL_PCREL34:
      *size = 8;
      *pcrel = true;
      return true;
    case OXEL_RELOC_32_PCREL: case OXEL_RELOC_32_PLT_PCREL: case OXEL_RELOC_24_PLT_PCREL: case OXEL_RELOC_PPC_B26:
    case OXEL_RELOC_PPC_B16: case OXEL_RELOC_PPC_B16_BRTAKEN: case OXEL_RELOC_PPC_B16_BRNTAKEN:
    case OXEL_RELOC_PPC_LOCAL24PC: case OXEL_RELOC_PPC_VLE_REL15: case OXEL_RELOC_PPC_VLE_REL24:
    case OXEL_RELOC_PPC_REL16DX_HA: case OXEL_RELOC_PPC64_REL24_NOTOC: case OXEL_RELOC_PPC64_REL24_P9NOTOC:
      *size = 4;
      *pcrel = true;
      return true;
    case OXEL_RELOC_16_PCREL: case OXEL_RELOC_HI16_PCREL: case OXEL_RELOC_HI16_S_PCREL:
    case OXEL_RELOC_LO16_PCREL: case OXEL_RELOC_PPC_VLE_REL8: case OXEL_RELOC_PPC64_REL16_HIGH:
    case OXEL_RELOC_PPC64_REL16_HIGHA: case OXEL_RELOC_PPC64_REL16_HIGHER: case OXEL_RELOC_PPC64_REL16_HIGHERA:
    case OXEL_RELOC_PPC64_REL16_HIGHEST: case OXEL_RELOC_PPC64_REL16_HIGHESTA:
    case OXEL_RELOC_PPC64_REL16_HIGHER34: case OXEL_RELOC_PPC64_REL16_HIGHERA34:
    case OXEL_RELOC_PPC64_REL16_HIGHEST34: case OXEL_RELOC_PPC64_REL16_HIGHESTA34:
      *size = 2;
      *pcrel = true;
      return true;
    // These cover a full address, so their size follows the output format: 4 bytes for 32-bit
    // output, otherwise 8.
    case OXEL_RELOC_PPC_COPY: case OXEL_RELOC_PPC_GLOB_DAT: case OXEL_RELOC_PPC_DTPMOD: case OXEL_RELOC_PPC_TPREL:
    case OXEL_RELOC_PPC_DTPREL: case OXEL_RELOC_CTOR:
      *size = tessa_run.ppc_options.ppc_output_32bit ? 4 : 8;
      return true;
    // These patch no bytes; they are known codes, so the result is still true with a size of zero.
    case OXEL_RELOC_PPC_EMB_MRKREF: case OXEL_RELOC_VTABLE_INHERIT: case OXEL_RELOC_VTABLE_ENTRY:
      *size = 0;
      return true;
    default:
      break;
    }
  // The 16-bit fields: every code the table of 2-byte non-pc-relative codes
  // lists.
  switch (c)
    {
    case OXEL_RELOC_16: case OXEL_RELOC_16_GOTOFF: case OXEL_RELOC_LO16_GOTOFF: case OXEL_RELOC_HI16_GOTOFF:
    case OXEL_RELOC_HI16_S_GOTOFF: case OXEL_RELOC_LO16_PLTOFF: case OXEL_RELOC_HI16_PLTOFF:
    case OXEL_RELOC_HI16_S_PLTOFF: case OXEL_RELOC_16_BASEREL: case OXEL_RELOC_LO16_BASEREL:
    case OXEL_RELOC_HI16_BASEREL: case OXEL_RELOC_HI16_S_BASEREL: case OXEL_RELOC_GPREL16: case OXEL_RELOC_HI16:
    case OXEL_RELOC_HI16_S: case OXEL_RELOC_LO16: case OXEL_RELOC_PPC_TOC16: case OXEL_RELOC_PPC_TOC16_LO:
    case OXEL_RELOC_PPC_TOC16_HI: case OXEL_RELOC_PPC_EMB_NADDR16: case OXEL_RELOC_PPC_EMB_NADDR16_LO:
    case OXEL_RELOC_PPC_EMB_NADDR16_HI: case OXEL_RELOC_PPC_EMB_NADDR16_HA: case OXEL_RELOC_PPC_EMB_SDAI16:
    case OXEL_RELOC_PPC_EMB_SDA2I16: case OXEL_RELOC_PPC_EMB_SDA2REL: case OXEL_RELOC_PPC_EMB_RELSEC16:
    case OXEL_RELOC_PPC_EMB_RELST_LO: case OXEL_RELOC_PPC_EMB_RELST_HI: case OXEL_RELOC_PPC_EMB_RELST_HA:
    case OXEL_RELOC_PPC_EMB_RELSDA: case OXEL_RELOC_PPC64_HIGHER: case OXEL_RELOC_PPC64_HIGHER_S:
    case OXEL_RELOC_PPC64_HIGHEST: case OXEL_RELOC_PPC64_HIGHEST_S: case OXEL_RELOC_PPC64_TOC16_LO:
    case OXEL_RELOC_PPC64_TOC16_HI: case OXEL_RELOC_PPC64_TOC16_HA: case OXEL_RELOC_PPC64_PLTGOT16:
    case OXEL_RELOC_PPC64_PLTGOT16_LO: case OXEL_RELOC_PPC64_PLTGOT16_HI: case OXEL_RELOC_PPC64_PLTGOT16_HA:
    case OXEL_RELOC_PPC64_ADDR16_DS: case OXEL_RELOC_PPC64_ADDR16_LO_DS: case OXEL_RELOC_PPC64_GOT16_DS:
    case OXEL_RELOC_PPC64_GOT16_LO_DS: case OXEL_RELOC_PPC64_PLT16_LO_DS: case OXEL_RELOC_PPC64_SECTOFF_DS:
    case OXEL_RELOC_PPC64_SECTOFF_LO_DS: case OXEL_RELOC_PPC64_TOC16_DS: case OXEL_RELOC_PPC64_TOC16_LO_DS:
    case OXEL_RELOC_PPC64_PLTGOT16_DS: case OXEL_RELOC_PPC64_PLTGOT16_LO_DS: case OXEL_RELOC_PPC64_TPREL16_DS:
    case OXEL_RELOC_PPC64_TPREL16_LO_DS: case OXEL_RELOC_PPC64_DTPREL16_DS: case OXEL_RELOC_PPC64_DTPREL16_LO_DS:
    case OXEL_RELOC_PPC64_ADDR16_HIGH: case OXEL_RELOC_PPC64_ADDR16_HIGHA: case OXEL_RELOC_PPC64_ADDR16_HIGHER34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHERA34: case OXEL_RELOC_PPC64_ADDR16_HIGHEST34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHESTA34: case OXEL_RELOC_PPC_TPREL16: case OXEL_RELOC_PPC_TPREL16_LO:
    case OXEL_RELOC_PPC_TPREL16_HI: case OXEL_RELOC_PPC_TPREL16_HA: case OXEL_RELOC_PPC_DTPREL16:
    case OXEL_RELOC_PPC_DTPREL16_LO: case OXEL_RELOC_PPC_DTPREL16_HI: case OXEL_RELOC_PPC_DTPREL16_HA:
    case OXEL_RELOC_PPC64_TPREL16_HIGH: case OXEL_RELOC_PPC64_TPREL16_HIGHA: case OXEL_RELOC_PPC64_TPREL16_HIGHER:
    case OXEL_RELOC_PPC64_TPREL16_HIGHERA: case OXEL_RELOC_PPC64_TPREL16_HIGHEST:
    case OXEL_RELOC_PPC64_TPREL16_HIGHESTA: case OXEL_RELOC_PPC64_DTPREL16_HIGH:
    case OXEL_RELOC_PPC64_DTPREL16_HIGHA: case OXEL_RELOC_PPC64_DTPREL16_HIGHER:
    case OXEL_RELOC_PPC64_DTPREL16_HIGHERA: case OXEL_RELOC_PPC64_DTPREL16_HIGHEST:
    case OXEL_RELOC_PPC64_DTPREL16_HIGHESTA:
      *size = 2;
      return true;
    default:
      break;
    }
  // This test relies on the GOT TLS codes standing together in the enumeration. A code added
  // between the two ends is taken as a 2-byte field too.
  if (c >= OXEL_RELOC_PPC_GOT_TLSGD16 && c <= OXEL_RELOC_PPC_GOT_DTPREL16_HA)
    {
      *size = 2;
      return true;
    }
  // An unknown code leaves the size unset. make_insn_fixups treats this result as an internal
  // error, so a new relocation must be added to one of the lists above.
  return false;
}

// Big-endian relocations patch the end of the instruction, little-endian
// ones its start.
code
ds_form (code c, bool *ok)
{
  *ok = true;
  // A DS or DQ field shares its low bits with the opcode, so a plain 16-bit relocation would
  // overwrite them. Each code that has a DS variant is exchanged for it, for example
  // OXEL_RELOC_LO16 for OXEL_RELOC_PPC64_ADDR16_LO_DS.
  switch (c)
    {
    case OXEL_RELOC_16: return OXEL_RELOC_PPC64_ADDR16_DS;
    case OXEL_RELOC_LO16: return OXEL_RELOC_PPC64_ADDR16_LO_DS;
    case OXEL_RELOC_16_GOTOFF: return OXEL_RELOC_PPC64_GOT16_DS;
    case OXEL_RELOC_LO16_GOTOFF: return OXEL_RELOC_PPC64_GOT16_LO_DS;
    case OXEL_RELOC_LO16_PLTOFF: return OXEL_RELOC_PPC64_PLT16_LO_DS;
    case OXEL_RELOC_16_BASEREL: return OXEL_RELOC_PPC64_SECTOFF_DS;
    case OXEL_RELOC_LO16_BASEREL: return OXEL_RELOC_PPC64_SECTOFF_LO_DS;
    case OXEL_RELOC_PPC_TOC16: return OXEL_RELOC_PPC64_TOC16_DS;
    case OXEL_RELOC_PPC64_TOC16_LO: return OXEL_RELOC_PPC64_TOC16_LO_DS;
    case OXEL_RELOC_PPC64_PLTGOT16: return OXEL_RELOC_PPC64_PLTGOT16_DS;
    case OXEL_RELOC_PPC64_PLTGOT16_LO: return OXEL_RELOC_PPC64_PLTGOT16_LO_DS;
    case OXEL_RELOC_PPC_DTPREL16: return OXEL_RELOC_PPC64_DTPREL16_DS;
    case OXEL_RELOC_PPC_DTPREL16_LO: return OXEL_RELOC_PPC64_DTPREL16_LO_DS;
    case OXEL_RELOC_PPC_TPREL16: return OXEL_RELOC_PPC64_TPREL16_DS;
    case OXEL_RELOC_PPC_TPREL16_LO: return OXEL_RELOC_PPC64_TPREL16_LO_DS;
    // These GOT codes are accepted as they stand, with no exchange.
    case OXEL_RELOC_PPC_GOT_TPREL16: case OXEL_RELOC_PPC_GOT_TPREL16_LO: case OXEL_RELOC_PPC_GOT_DTPREL16:
    case OXEL_RELOC_PPC_GOT_DTPREL16_LO:
      return c;
    // The code comes back unchanged with ok false, and this includes OXEL_RELOC_NONE. The caller
    // reports the error and still queues the fixup.
    default:
      *ok = false;
      return c;
    }
}

// Decides whether a 16-bit part of a constant is handed on as a negative number, which the range
// check of a signed field needs.
bool
has_sign (const ppc_operand_entry &operand)
{
  return (operand.flags & PPC_OPF_SIGNED) != 0;
}

// The value a suffix selects from a constant.
bool
apply_constant_suffix (code c, const ppc_operand_entry &operand, int64_t *value)
{
  // The arithmetic is unsigned so that right shifts bring in zeros and adding 0x8000 to a large
  // value wraps without undefined behaviour.
  uint64_t v = static_cast<uint64_t> (*value);
  switch (c)
    {
    // For 0x12348765 this gives 0x8765. A signed field receives it as -30875, because 0x8765
    // itself would fail the range check.
    case OXEL_RELOC_LO16: v &= 0xffff; break;
    case OXEL_RELOC_HI16: case OXEL_RELOC_PPC64_ADDR16_HIGH: v = (v >> 16) & 0xffff; break;
    // Adding 0x8000 makes up for the sign of the low half. 0x12348765 gives 0x1235 rather than
    // 0x1234, and 0x12350000 - 30875 is 0x12348765 again.
    case OXEL_RELOC_HI16_S: case OXEL_RELOC_PPC64_ADDR16_HIGHA: v = ((v + 0x8000) >> 16) & 0xffff; break;
    case OXEL_RELOC_PPC64_HIGHER: v = (v >> 32) & 0xffff; break;
    // The same carry has to travel through the middle half: 0x1ffff8000 becomes 0x200000000 and
    // yields 2, where the plain form yields 1.
    case OXEL_RELOC_PPC64_HIGHER_S: v = ((v + 0x8000) >> 32) & 0xffff; break;
    case OXEL_RELOC_PPC64_HIGHEST: v = (v >> 48) & 0xffff; break;
    case OXEL_RELOC_PPC64_HIGHEST_S: v = ((v + 0x8000) >> 48) & 0xffff; break;
    // The value is left untouched, and the caller puts the suffix text back.
    default: return false;
    }
  *value = has_sign (operand) ? static_cast<int16_t> (v) : static_cast<int64_t> (v);
  return true;
}

// Recognizes the names of the TLS address function, ignoring case, as only their calls may carry a
// marker argument.
bool
tls_marker_name (const char *name)
{
  // A dot in front names the code entry of a function in the older 64-bit ELF ABI, so it is not
  // part of the comparison.
  if (*name == '.')
    ++name;
  if (strncasecmp (name, "__tls_get_addr", 14) != 0)
    return false;
  name += 14;
  // The rest must be empty or a known ending. A longer name that merely begins the same way, such
  // as __tls_get_addrs, is refused.
  return *name == '\0' || strcasecmp (name, "_desc") == 0 || strcasecmp (name, "_opt") == 0;
}
} // namespace

// Besides queueing the label for a possible move, this passes it to the line number code;
// ppc_track_dot_label leaves that second step out.
void
ppc_track_label (symbolS *symbol)
{
  remember_label (symbol);
  dwarf2_note_label (symbol);
}

void
ppc_track_dot_label (symbolS *symbol)
{
  remember_label (symbol);
}

// Moves the pending nodes to the spare list without freeing them. It runs after an instruction is
// placed or its mnemonic is refused, so that old labels are not dragged along by a later prefixed
// instruction.
void
ppc_release_line_labels ()
{
  while (tessa_run.ppc_state.pending_labels != nullptr)
    {
      ppc_label_node *node = tessa_run.ppc_state.pending_labels;
      // The link is read before the next line overwrites it with the head of the spare list; in
      // the other order the remaining labels would be lost.
      tessa_run.ppc_state.pending_labels = node->next;
      node->next = tessa_run.ppc_state.free_labels;
      tessa_run.ppc_state.free_labels = node;
    }
}

// Compares the section by name, since 32-bit output keeps these entries in .got and 64-bit output
// in .toc. A symbol without a section gives false.
bool
ppc_symbol_in_toc (symbolS *symbol)
{
  segT section = symbol_section_of (symbol);
  return section != nullptr && strcmp (section->name, tessa_run.ppc_options.ppc_output_32bit ? ".got" : ".toc") == 0;
}

namespace
{
// Range checks, operand functions and their messages.
[[gnu::noinline]] uint64_t
encode_checked_operand (uint64_t insn, const ppc_operand_entry *operand, int64_t value, ppc_cpu_t dialect,
                        const char *file, unsigned line)
{
  uint64_t mask = operand->bitm;
  // The lowest set bit of the mask is the step a value must keep to. Mask 0xfffc gives 4, so 6 is
  // refused although it lies within the range.
  int64_t right = static_cast<int64_t> (mask & -mask);
  int64_t min, max;
  if ((operand->flags & PPC_OPF_SIGNOPT) != 0)
    {
      // Signed and unsigned readings are both accepted here: mask 0xffff allows -32768 to 65535.
      min = static_cast<int64_t> (~(mask >> 1)) & -right;
      max = static_cast<int64_t> (mask);
    }
  else if ((operand->flags & PPC_OPF_SIGNED) != 0)
    {
      // Half of the mask is the positive limit, rounded down to the step. Mask 0xfffc gives a
      // range of -32768 to 32764.
      max = static_cast<int64_t> (mask >> 1) & -right;
      min = ~max & -right;
    }
  else
    {
      // A PLUS1 field stores the value less one, so mask 0x1f covers 1 to 32 instead of 0 to 31.
      min = (operand->flags & PPC_OPF_PLUS1) != 0 ? 1 : 0;
      max = static_cast<int64_t> (mask) + min;
    }
  if ((operand->flags & PPC_OPF_MAX_PLUS1) != 0)
    ++max;
  if ((operand->flags & PPC_OPF_NEGATIVE) != 0)
    {
      // The instruction holds the negated value, so the range is mirrored: -32768 to 32767 turns
      // into -32767 to 32768. The old minimum must be saved before it is overwritten.
      int64_t t = min;
      min = -max;
      max = -t;
    }
  // An unsigned field with a full 64-bit mask gives a maximum of -1 as a signed number. The range
  // is then upside down, and the check is skipped because each 64-bit value fits.
  if (min <= max)
    {
      // A 32-bit constant may be written signed or unsigned. For a signed 16-bit field 0xffffffff
      // is too large, but less 2^32 it is -1 and fits; -1 for an unsigned 32-bit field goes the
      // other way. If neither reading fits, the error is reported and encoding goes on.
      constexpr int64_t two32 = int64_t (1) << 32;
      auto fits = [&] (int64_t v) { return v >= min && v <= max && (v & (right - 1)) == 0; };
      if (value > max && mask <= 0xffffffffu && fits (value - two32))
        value -= two32;
      else if (value < min && mask <= 0xffffffffu && fits (value + two32))
        value += two32;
      else if (!fits (value))
        {
          if (file == nullptr)
            tessa_value_out_of_range_error ("operand", value, min, max, nullptr, 0);
          else
            tessa_value_out_of_range_error ("operand", value, min, max, file, line);
        }
    }
  // The function receives the value after the 32-bit adjustment and does the whole insertion,
  // including its own checks, which it reports through the message. The PLUS1 step below is not
  // applied to it.
  if (operand->insert != nullptr)
    {
      const char *message = nullptr;
      insn = operand->insert (insn, value, dialect, &message);
      if (message != nullptr)
        {
          if (file == nullptr)
            tessa_error ("%s", message);
          else
            tessa_error_at (file, line, "%s", message);
        }
      return insn;
    }
  // The range check above works on the value as written, so the subtraction has to come after it.
  if ((operand->flags & PPC_OPF_PLUS1) != 0)
    --value;
  uint64_t field = static_cast<uint64_t> (value) & mask;
  return insn | (operand->shift >= 0 ? field << operand->shift : field >> -operand->shift);
}
}

// Returns the word with the operand ORed in. Bits already set in the field are not cleared, so a
// field must be empty when its operand is encoded.
uint64_t
ppc_encode_operand (uint64_t insn, const ppc_operand_entry *operand, int64_t value, ppc_cpu_t dialect,
                    const char *file, unsigned line)
{
  // Most operands are plain unsigned fields (registers, shifts, masks): a
  // value that fits goes in as it is, as the general path would put it.
  constexpr uint64_t special = PPC_OPF_SIGNOPT | PPC_OPF_SIGNED | PPC_OPF_PLUS1 | PPC_OPF_MAX_PLUS1 | PPC_OPF_NEGATIVE;
  uint64_t mask = operand->bitm;
  // Each condition rules out a case the general path treats differently. With mask 0x1f and shift
  // 16 the value 3 passes and adds 0x30000, while 32 is left to the general path, which reports
  // it.
  if (operand->insert == nullptr && (operand->flags & special) == 0 && static_cast<int64_t> (mask) >= 0 && value >= 0
      && static_cast<uint64_t> (value) <= mask && (static_cast<uint64_t> (value) & ((mask & -mask) - 1)) == 0)
    {
      uint64_t field = static_cast<uint64_t> (value) & mask;
      return insn | (operand->shift >= 0 ? field << operand->shift : field >> -operand->shift);
    }
  return encode_checked_operand (insn, operand, value, dialect, file, line);
}

// Reads the argument of a call such as __tls_get_addr(x@tlsgd), with the input at the opening
// parenthesis. On success the slot holds the argument and the input is past the closing
// parenthesis; otherwise both are as before, and the caller can treat the parenthesis as ordinary
// syntax.
static bool
ppc_read_tls_marker (char **input, expressionS *e, pending_fixup *slot)
{
  if (e->op != operatorT::symbol || !tls_marker_name (symbol_name_of (e->left_symbol)))
    return false;
  char *saved = tessa_run.reader.read_cursor;
  tessa_run.reader.read_cursor = *input + 1;
  expressionS argument;
  expression (&argument);
  bool found = false;
  if (argument.op == operatorT::symbol)
    {
      // The seven characters compared include the closing parenthesis, so the step of 7 below
      // passes the whole marker.
      if (strncasecmp (tessa_run.reader.read_cursor, "@tlsgd)", 7) == 0)
        slot->code = OXEL_RELOC_PPC_TLSGD, found = true;
      else if (strncasecmp (tessa_run.reader.read_cursor, "@tlsld)", 7) == 0)
        slot->code = OXEL_RELOC_PPC_TLSLD, found = true;
      if (found)
        {
          slot->expression = argument;
          char *p = tessa_run.reader.read_cursor + 7;
          if (*p == ' ')
            ++p;
          *input = p;
        }
    }
  // Callers follow the text with their own pointer, so the shared cursor is put back whether or
  // not a marker was found.
  tessa_run.reader.read_cursor = saved;
  return found;
}

namespace
{
// What one instruction statement has gathered so far: its encoding and the
// operands that become fixups once the instruction has its place.
struct insn_statement
{
  const ppc_opcode_entry *opcode;
  // Starts as the opcode's fixed bits and gains each operand as it is parsed. Default values may
  // be extracted from it, so operands have to be encoded in order.
  uint64_t insn;
  pending_fixup fixups[MAX_FIXUPS];
  // Entries below this count are complete. The next slot may be offered to ppc_read_tls_marker,
  // and it counts only once that succeeds.
  int fixup_count = 0;
};

// The opcode named at the start of TEXT, with *END after the mnemonic; null
// after an error (the statement's labels are then released).
const ppc_opcode_entry *
lookup_insn_opcode (char *text, char **end)
{
  char *s = text;
  while (*s != '\0' && *s != ' ')
    ++s;
  *end = s;
  // The text is cut at the mnemonic by writing a terminator into it, so it must be writable. Each
  // way out puts the character back, and the error messages are printed before that so they show
  // the mnemonic alone.
  char saved = *s;
  *s = '\0';
  const ppc_opcode_entry *opcode = ppc_opcode_lookup (text);
  if (opcode == nullptr)
    {
      tessa_error ("unrecognized opcode: `%s'", text);
      *s = saved;
      ppc_release_line_labels ();
      return nullptr;
    }

  // Only plain words: a prefixed instruction's suffix may use primary
  // opcodes 46 and 47 (pstxsd, pstxssp) and is fine in little-endian code.
  uint64_t primary = (opcode->opcode >> 26) & 0x3f;
  // The extended opcode is the ten bits above the lowest one. For the word 0x7c00042a the primary
  // opcode is 31 and the extended one is 0x42a >> 1, or 533, which is refused in little-endian
  // code.
  uint64_t extended = (opcode->opcode >> 1) & 0x3ff;
  if (!tessa_run.ppc_options.ppc_big_endian && (opcode->opcode >> 32) == 0
      && (primary == 46 || primary == 47
          || (primary == 31 && (extended == 533 || extended == 597 || extended == 661 || extended == 725))))
    {
      tessa_error ("`%s' invalid when little-endian", text);
      *s = saved;
      ppc_release_line_labels ();
      return nullptr;
    }
  *s = saved;
  return opcode;
}

// How many of the optional operands from the I-th on the text at S gives.
int
count_provided_optional (const ppc_opcode_entry *opcode, int i, const char *s)
{
  // The result is the number of optional operands less the number of operands without text. With
  // three operands left, one of them optional, two texts give 1 - (3 - 2) = 0, so the optional one
  // is omitted. It can be negative when a required operand is missing too.
  int operands = 0, optional = 0, texts = 0;
  for (int j = i; j < 8 && opcode->operands[j] != 0; ++j)
    {
      ++operands;
      if (is_optional (ppc_operands[opcode->operands[j]]))
        ++optional;
    }
  const char *t = s;
  for (int j = i; j < 8 && opcode->operands[j] != 0 && *t != '\0'; ++j)
    {
      ++texts;
      // An operand written before parentheses ends at the opening one, so 8(3) counts as two
      // texts.
      const char *stop
        = (ppc_operands[opcode->operands[j]].flags & PPC_OPF_PARENS) != 0 ? strpbrk (t, "(,") : strchr (t, ',');
      if (stop == nullptr)
        break;
      t = stop + 1;
    }
  return optional - (operands - texts);
}

// Reads one operand's expression at S with the reader's cursor, which is
// put back; S moves past the expression.
void
read_operand_expression (char **s, const ppc_operand_entry &operand, expressionS *ex)
{
  char *saved_cursor = tessa_run.reader.read_cursor;
  tessa_run.reader.read_cursor = *s;
  // The flag is raised for this one expression and lowered right after it, so that expressions
  // read elsewhere are not taken for condition register operands.
  tessa_run.ppc_state.ppc_reading_cr_operand = (operand.flags & (PPC_OPF_CR_BIT | PPC_OPF_CR_REG)) != 0;
  expression (ex);
  tessa_run.ppc_state.ppc_reading_cr_operand = false;
  expr_fold_equated_register (ex);
  *s = tessa_run.reader.read_cursor;
  tessa_run.reader.read_cursor = saved_cursor;
}

// VLE instructions take their own forms of the 16-bit relocations.
code
vle_relocation (code c, uint64_t insn, const ppc_opcode_entry *opcode)
{
  // The mask removes register numbers already inserted, so the comparisons see the fixed bits
  // alone. The two groups take different relocations for the same suffix.
  uint64_t tmp = insn & opcode->mask;
  bool a_group = tmp == 0x70000000 || tmp == 0x7000c000 || tmp == 0x7000c800 || tmp == 0x7000d000
                 || tmp == 0x7000e000 || tmp == 0x7000e800;
  bool d_group = tmp == 0x70008800 || tmp == 0x70009000 || tmp == 0x70009800 || tmp == 0x7000a000
                 || tmp == 0x7000a800 || tmp == 0x7000b000 || tmp == 0x7000b800;
  switch (c)
    {
    case OXEL_RELOC_PPC_EMB_SDA21: return OXEL_RELOC_PPC_VLE_SDA21;
    // An instruction outside both groups keeps the ordinary 16-bit code. With @l, 0x7000c000 gets
    // the LO16A form and 0x7000a000 the LO16D form.
    case OXEL_RELOC_LO16: return d_group ? OXEL_RELOC_PPC_VLE_LO16D : a_group ? OXEL_RELOC_PPC_VLE_LO16A : c;
    case OXEL_RELOC_HI16: return d_group ? OXEL_RELOC_PPC_VLE_HI16D : a_group ? OXEL_RELOC_PPC_VLE_HI16A : c;
    case OXEL_RELOC_HI16_S: return d_group ? OXEL_RELOC_PPC_VLE_HA16D : a_group ? OXEL_RELOC_PPC_VLE_HA16A : c;
    // The small data codes arrive in their A form, so just the D group needs an exchange.
    case OXEL_RELOC_PPC_VLE_SDAREL_LO16A: return d_group ? OXEL_RELOC_PPC_VLE_SDAREL_LO16D : c;
    case OXEL_RELOC_PPC_VLE_SDAREL_HI16A: return d_group ? OXEL_RELOC_PPC_VLE_SDAREL_HI16D : c;
    case OXEL_RELOC_PPC_VLE_SDAREL_HA16A: return d_group ? OXEL_RELOC_PPC_VLE_SDAREL_HA16D : c;
    default: return c;
    }
}

// The relocation an @-suffix asks for, fitted to the operand's field
// (34-bit forms, @tls, @ha of a DX field); *INSN gets @tls's register.
code
fit_suffix_to_field (code c, const ppc_operand_entry &operand, const ppc_opcode_entry *opcode, uint64_t *insn)
{
  uint64_t mask = operand.bitm;
  bool negated = (operand.flags & PPC_OPF_NEGATIVE) != 0;
  // All 34 bits must be present and the value must not be stored negated, as the 34-bit
  // relocations patch the plain value.
  bool wide34 = mask == 0x3ffffffffu && !negated;
  auto unsupported = [&] (const char *suffix) { tessa_warning ("%s unsupported on this instruction", suffix); };
  switch (c)
    {
    case OXEL_RELOC_PPC_TLS:
    case OXEL_RELOC_PPC64_TLS_PCREL:
      // A zero result marks an instruction that cannot be used with @tls. The suffix is allowed on
      // the register field at bit 11, and what goes into that field is the thread pointer:
      // register 2 for 32-bit output, 13 for 64-bit.
      if (_oxel_elf_ppc_at_tls_to_dform (static_cast<uint32_t> (opcode->opcode), 0) == 0)
        tessa_error ("@tls may not be used with \"%s\" operands", opcode->name);
      else if (operand.shift != 11)
        tessa_error ("@tls may only be used in last operand");
      else
        *insn = ppc_encode_operand (*insn, &operand, tessa_run.ppc_options.ppc_output_32bit ? 2 : 13, tessa_run.ppc_options.ppc_dialect,
                                    nullptr, 0);
      break;
    // The suffix says nothing about the width, so the field decides between the 34-bit and the
    // 16-bit relocation.
    case OXEL_RELOC_PPC_TPREL: c = mask == 0x3ffffffffu ? OXEL_RELOC_PPC64_TPREL34 : OXEL_RELOC_PPC_TPREL16; break;
    case OXEL_RELOC_PPC_DTPREL: c = mask == 0x3ffffffffu ? OXEL_RELOC_PPC64_DTPREL34 : OXEL_RELOC_PPC_DTPREL16; break;
    case OXEL_RELOC_PPC64_PCREL34:
      // The 28-bit field has a pc-relative code of its own. Other widths fall through to the
      // 34-bit test, which warns if they do not match.
      if (mask == 0xfffffff)
        {
          c = OXEL_RELOC_PPC64_PCREL28;
          break;
        }
      [[fallthrough]];
    case OXEL_RELOC_PPC64_GOT_PCREL34:
    case OXEL_RELOC_PPC64_PLT_PCREL34:
    case OXEL_RELOC_PPC64_GOT_TLSGD_PCREL34:
    case OXEL_RELOC_PPC64_GOT_TLSLD_PCREL34:
    case OXEL_RELOC_PPC64_GOT_TPREL_PCREL34:
    case OXEL_RELOC_PPC64_GOT_DTPREL_PCREL34:
      if (!wide34)
        unsupported ("@pcrel");
      break;
    case OXEL_RELOC_LO16:
      // Setting the low four bits before comparing lets masks 0xffff, 0xfffc and 0xfff0 through,
      // because @l also suits DS and DQ fields. A misfit is just a warning and the code is kept.
      if (wide34)
        c = OXEL_RELOC_PPC64_D34_LO;
      else if (!((mask | 0xf) == 0xffff && operand.shift == 0 && !negated))
        unsupported ("@l");
      break;
    case OXEL_RELOC_HI16:
      // Unlike @l, this needs the full 16-bit field. The upper half of an address may have its low
      // bits set, and a DS field has no room for them.
      if (wide34)
        c = OXEL_RELOC_PPC64_D34_HI30;
      else if (!(mask == 0xffff && operand.shift == 0 && !negated))
        unsupported ("@h");
      break;
    case OXEL_RELOC_HI16_S:
      // The split field of one particular opcode also takes @ha, through a relocation of its own;
      // it is told apart by its special shift and the opcode value.
      if (wide34)
        c = OXEL_RELOC_PPC64_D34_HA30;
      else if (mask == 0xffff && operand.shift == PPC_SHIFT_FN && opcode->opcode == 0x4c000004)
        c = OXEL_RELOC_PPC_16DX_HA;
      else if (!(mask == 0xffff && operand.shift == 0 && !negated))
        unsupported ("@ha");
      break;
    default: break;
    }
  return c;
}

// The relocation of an operand written without a suffix, from the shape of
// its field: branches, 16-bit fields (a TOC entry under parentheses), and
// 34- and 28-bit ones.
code
field_relocation (const ppc_operand_entry &operand, const expressionS &ex)
{
  uint64_t mask = operand.bitm;
  bool negated = (operand.flags & PPC_OPF_NEGATIVE) != 0;
  bool relative = (operand.flags & PPC_OPF_RELATIVE) != 0;
  bool branch = relative || (operand.flags & PPC_OPF_ABSOLUTE) != 0;
  // Absolute branches get the relative code here as well; queue_operand_fixup exchanges it for the
  // absolute one afterwards.
  if (branch && mask == 0x3fffffc && operand.shift == 0)
    return OXEL_RELOC_PPC_B26;
  if (branch && mask == 0xfffc && operand.shift == 0)
    return OXEL_RELOC_PPC_B16;
  if (relative && mask == 0x1fffffe && operand.shift == 0)
    return OXEL_RELOC_PPC_VLE_REL24;
  if (relative && mask == 0xfffe && operand.shift == 0)
    return OXEL_RELOC_PPC_VLE_REL15;
  // This short branch stores its offset halved, which the shift of -1 expresses: an offset of 0x10
  // goes in as 8.
  if (relative && mask == 0x1fe && operand.shift == -1)
    return OXEL_RELOC_PPC_VLE_REL8;
  // The wider 34- and 28-bit masks contain these bits too. What keeps such a field out of this
  // branch is its shift, so one with shift 0 would be taken for a 16-bit field.
  if (!negated && (mask & 0xfff0) == 0xfff0 && operand.shift == 0)
    {
      // A symbol in the TOC used as a displacement can only mean its offset from the TOC base, so
      // that relocation is chosen and the assumption is reported.
      if ((operand.flags & PPC_OPF_PARENS) != 0 && ex.op == operatorT::symbol && ppc_symbol_in_toc (ex.left_symbol))
        {
          tessa_warning ("assuming %s on symbol", tessa_run.ppc_options.ppc_output_32bit ? "@xgot" : "@toc");
          return OXEL_RELOC_PPC_TOC16;
        }
      return OXEL_RELOC_16;
    }
  if (mask == 0x3ffffffffu)
    return OXEL_RELOC_PPC64_D34;
  if (mask == 0xfffffff)
    return OXEL_RELOC_PPC64_D28;
  // No relocation fits the field. The fixup is still made and keeps the operand index.
  return OXEL_RELOC_NONE;
}

// A register operand, checked against the kinds the field takes.
void
encode_register_operand (insn_statement &st, const ppc_operand_entry &operand, const expressionS &ex)
{
  // Register kinds use the same bits in the expression and in the operand flags, so what remains
  // is a kind the field does not accept. A field where 0 stands for the number zero still takes
  // general registers 1 and up; register 0 is warned about. The number is encoded either way.
  unsigned bad = ex.target_data & ~operand.flags & PPC_REG_KINDS;
  if (bad != 0 && !(ex.target_data == PPC_REG_GPR && ex.addend != 0 && (operand.flags & PPC_OPF_GPR_0) != 0))
    tessa_warning ("invalid register expression");
  st.insn = ppc_encode_operand (st.insn, &operand, ex.addend, tessa_run.ppc_options.ppc_dialect, nullptr, 0);
}

// A constant operand (or a bignum's low 64 bits); a suffix that transforms
// a constant (@l, @h, @ha ...) is applied, others are left unread.
void
encode_constant_operand (insn_statement &st, const ppc_operand_entry &operand, expressionS &ex, char **s)
{
  int64_t value = ex.addend;
  // For a bignum the addend is the number of 16-bit pieces, lowest first. Pieces 0x5678 and 0x1234
  // with a count of 2 give 0x12345678; missing pieces count as zero and those past the fourth are
  // ignored.
  if (ex.op == operatorT::big)
    {
      uint64_t v = 0;
      for (int k = 3; k >= 0; --k)
        v = (v << 16) | (k < ex.addend ? tessa_run.expressions.bignum_buffer[k] : 0);
      value = static_cast<int64_t> (v);
    }
  char *before = *s;
  code c = ppc_read_reloc_suffix (s, &ex);
  // The suffix reader is given the expression and may change its addend, so the value is taken
  // again.
  if (ex.op == operatorT::constant)
    value = ex.addend;
  // Moving back to the suffix makes the separator check stumble over it, so a suffix that makes no
  // sense on a constant ends in a syntax error instead of vanishing.
  if (c != OXEL_RELOC_NONE && !apply_constant_suffix (c, operand, &value))
    *s = before;
  st.insn = ppc_encode_operand (st.insn, &operand, value, tessa_run.ppc_options.ppc_dialect, nullptr, 0);
}

// An operand whose value is not known yet: it becomes a fixup, with the
// relocation its suffix or its field asks for; a TLS marker argument
// before or after the suffix adds one of its own.
void
queue_operand_fixup (insn_statement &st, unsigned index, const ppc_operand_entry &operand, expressionS &ex, char **s)
{
  // The marker may stand before the suffix or after it, hence the second attempt further down.
  // Here it is queued ahead of the operand's own fixup and carries the same operand index.
  if (ex.op == operatorT::symbol && **s == '(' && st.fixup_count < MAX_FIXUPS
      && ppc_read_tls_marker (s, &ex, &st.fixups[st.fixup_count]))
    st.fixups[st.fixup_count++].operand = static_cast<uint16_t> (index);

  code c = ppc_read_reloc_suffix (s, &ex);
  if (c != OXEL_RELOC_NONE && (st.opcode->flags & PPC_CPU_VLE) != 0)
    c = vle_relocation (c, st.insn, st.opcode);
  c = fit_suffix_to_field (c, operand, st.opcode, &st.insn);
  // The shape of the field is consulted only when no suffix was given, so an explicit request is
  // not overridden.
  if (c == OXEL_RELOC_NONE)
    c = field_relocation (operand, ex);

  // Branch codes are chosen as relative first, from a suffix or the field, and turned into their
  // absolute forms in this one place.
  if ((operand.flags & PPC_OPF_ABSOLUTE) != 0)
    switch (c)
      {
      case OXEL_RELOC_PPC_B26: c = OXEL_RELOC_PPC_BA26; break;
      case OXEL_RELOC_PPC_B16: c = OXEL_RELOC_PPC_BA16; break;
      case OXEL_RELOC_PPC_B16_BRTAKEN: c = OXEL_RELOC_PPC_BA16_BRTAKEN; break;
      case OXEL_RELOC_PPC_B16_BRNTAKEN: c = OXEL_RELOC_PPC_BA16_BRNTAKEN; break;
      default: break;
      }
  // Bit 2 records whole 16-bit TOC offsets and bit 1 split ones. This has to come before the DS
  // exchange, which replaces these codes by others the tests would miss.
  if (c == OXEL_RELOC_PPC_TOC16)
    tessa_run.ppc_state.ppc_toc_reloc_kinds |= 2;
  else if (c == OXEL_RELOC_PPC64_TOC16_LO || c == OXEL_RELOC_PPC64_TOC16_HI || c == OXEL_RELOC_PPC64_TOC16_HA)
    tessa_run.ppc_state.ppc_toc_reloc_kinds |= 1;

  if (!tessa_run.ppc_options.ppc_output_32bit && (operand.flags & (PPC_OPF_DS | PPC_OPF_DQ)) != 0)
    {
      bool ok;
      c = ds_form (c, &ok);
      if (!ok)
        tessa_error ("unsupported relocation for DS offset field");
    }

  if (ex.op == operatorT::symbol && **s == '(' && st.fixup_count < MAX_FIXUPS
      && ppc_read_tls_marker (s, &ex, &st.fixups[st.fixup_count]))
    st.fixups[st.fixup_count++].operand = static_cast<uint16_t> (index);

  // Markers may have used up the slots, so the check stands right before the operand's own entry
  // is written.
  if (st.fixup_count >= MAX_FIXUPS)
    tessa_fatal_error ("too many fixups");
  st.fixups[st.fixup_count].expression = ex;
  st.fixups[st.fixup_count].operand = static_cast<uint16_t> (index);
  st.fixups[st.fixup_count].code = c;
  ++st.fixup_count;
}

// Steps past the separator after the I-th operand: a comma, or the
// parentheses around a base register. False after a syntax error.
bool
skip_operand_separator (const insn_statement &st, int i, const ppc_operand_entry &operand, char **s,
                        bool *in_parens)
{
  char expected;
  bool closing = false;
  // The operand just read was the one inside the parentheses, so a closing one must follow.
  if (*in_parens)
    {
      expected = ')';
      closing = true;
      *in_parens = false;
      // When the opcode lists further operands, the closing parenthesis is passed here and a comma
      // is looked for instead, as in 8(3),5.
      if (**s == ')' && i + 1 < 8 && st.opcode->operands[i + 1] != 0)
        {
          ++*s;
          while (**s == ' ')
            ++*s;
          expected = ',';
          closing = false;
        }
    }
  else if ((operand.flags & PPC_OPF_PARENS) != 0)
    expected = '(';
  else
    expected = ',';
  // Meeting the end of the text where a comma or an opening parenthesis could stand is no error
  // here. The next operand then takes its default or is reported as missing.
  if (**s == expected)
    {
      ++*s;
      if (expected == '(')
        *in_parens = true;
    }
  else if (**s != '\0')
    {
      tessa_error ("syntax error; found `%c', expected `%c'", **s, expected);
      return false;
    }
  else if (closing)
    {
      tessa_error ("syntax error; end of line, expected `%c'", expected);
      return false;
    }
  return true;
}

// Reads the operands at S into the statement: each is encoded now or kept
// as a fixup; omitted optional operands take their defaults. The text
// after the last operand is returned.
char *
parse_insn_operands (insn_statement &st, char *s)
{
  const ppc_opcode_entry *opcode = st.opcode;
  bool counted_optional = false;
  int provided_optional = 0;
  // When nonzero, it replaces the index the opcode lists for the next position.
  int next_index = 0;
  bool in_parens = false;
  for (int i = 0; i < 8 && opcode->operands[i] != 0; ++i)
    {
      unsigned index = opcode->operands[i];
      if (next_index != 0)
        {
          index = static_cast<unsigned> (next_index);
          next_index = 0;
        }
      const ppc_operand_entry &operand = ppc_operands[index];

      if (is_optional (operand))
        {
          if (!counted_optional)
            {
              // Counting happens once, at the first optional operand, while the text still holds
              // everything that follows.
              counted_optional = true;
              provided_optional = count_provided_optional (opcode, i, s);
            }
          // The texts go to the optional operands from left to right. With two optional operands
          // and one text the count is 1: the first lowers it to 0 and is read, the second lowers
          // it to -1 and gets its default.
          if (--provided_optional < 0)
            {
              int64_t value = 0;
              // The default may depend on operands already encoded, so it is extracted from the
              // word built so far. The negative count passed in tells the function that the
              // operand was omitted; without a function the default is 0.
              if (operand.extract != nullptr)
                {
                  int invalid = provided_optional;
                  value = operand.extract (st.insn, tessa_run.ppc_options.ppc_dialect, &invalid);
                }
              st.insn = insert_default (st.insn, operand, value);
              // An omitted operand with this flag makes the next position use the table entry
              // right after its own, a different description of the following operand.
              if ((operand.flags & PPC_OPF_NEXT) != 0)
                next_index = static_cast<int> (index) + 1;
              // No text was consumed, so there is no separator to skip.
              continue;
            }
        }

      expressionS ex;
      read_operand_expression (&s, operand, &ex);
      if (ex.op == operatorT::illegal)
        tessa_error ("illegal operand");
      else if (ex.op == operatorT::absent)
        tessa_error ("missing operand");
      else if (ex.op == operatorT::register_)
        encode_register_operand (st, operand, ex);
      else if (ex.op == operatorT::constant || (ex.op == operatorT::big && ex.addend > 0))
        encode_constant_operand (st, operand, ex, &s);
      else
        queue_operand_fixup (st, index, operand, ex, &s);

      // After a syntax error the text is left at the offending character and the remaining
      // operands are not read.
      if (!skip_operand_separator (st, i, operand, &s, &in_parens))
        break;
    }
  return s;
}

// The APU information note records which extensions a 32-bit e500 or VLE
// object uses.
void
note_apuinfo (const ppc_opcode_entry *opcode)
{
  // Other outputs carry no such note, so nothing is collected for them.
  if (!tessa_run.ppc_options.ppc_output_32bit || (tessa_run.ppc_options.ppc_dialect & (PPC_CPU_E500MC | PPC_CPU_E500 | PPC_CPU_VLE)) == 0)
    return;
  // The position in this table is the CPU flag's bit number less 12, so bit 14 selects the third
  // entry. The loop over bits 12 to 18 and the seven entries must be changed together.
  static const uint64_t apu_values[] = {0x1000001, 0x400001, 0x1010001, 0x1020001, 0x410001, 0x430001, 0x420001};
  for (int bit = 12; bit <= 18; ++bit)
    if ((opcode->flags & (ppc_cpu_t (1) << bit)) != 0)
      ppc_apuinfo_add (apu_values[bit - 12]);
  // An opcode shared with other processors does not count: the dialect and the opcode itself must
  // both be VLE before the section is marked.
  if ((tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE) != 0 && (opcode->flags & PPC_CPU_VLE) != 0)
    {
      ppc_apuinfo_add (0x1040001);
      ppc_mark_vle_section (tessa_run.layout.now_seg);
    }
}

// Places the instruction in the current frag on its boundary (a prefixed
// one must not cross 64 bytes, and the labels before it move with it) and
// stores its words; the place of its first byte.
char *
emit_insn_words (uint64_t insn, unsigned *length_out)
{
  // A section without contents would silently drop the instruction.
  if (section_is_bss_like (tessa_run.layout.now_seg))
    tessa_error ("attempt to store non-zero value in section `%s'", tessa_run.layout.now_seg->name);

  // VLE code mixes 2- and 4-byte instructions, so its boundary is 2 bytes; elsewhere it is 4.
  unsigned unit = (tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE) != 0 ? 2 : 4;
  // Instructions must stay on their boundary wherever the linker places
  // the section.
  section_note_alignment (tessa_run.layout.now_seg, unit == 2 ? 1 : 2);
  // A frag records the boundary its instructions keep, as unit - 1. If the current one has another
  // value, a new frag is opened, so instructions with different boundaries do not share one.
  if (tessa_run.layout.frag_now->insn_offset != unit - 1)
    {
      frag_close_to_fill (tessa_run.layout.frag_now);
      frag_new (0);
    }
  if (frag_now_offset () % unit != 0)
    tessa_error ("instruction address is not a multiple of %d", static_cast<int> (unit));

  // The length is read from the encoding itself. A VLE word below 0x10000 takes 2 bytes, and one
  // whose top six bits of 64 equal 1, such as 0x0600000000000000, is a prefixed pair of 8 bytes.
  unsigned length = ((tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE) != 0 && insn < 0x10000) ? 2
                    : ((insn >> 58) & 0x3f) == 1                          ? 8
                                                                          : 4;
  if (length == 8)
    {
      // On 4-byte boundaries eight bytes cross a 64-byte line only when they start at offset 60,
      // so a padding of at most 4 bytes is enough.
      frag_align_code_fill (6, 4);
      // The padding is worked out from the start of the section, so the section itself must be
      // aligned to 2^6 = 64 bytes for it to hold after linking.
      section_note_alignment (tessa_run.layout.now_seg, 6);
      // The padding may have moved the current place, and an operand that refers to the dot has to
      // mean the instruction rather than the padding.
      symbol_set_here (&tessa_run.symbol_chain.dot_symbol);
      for (ppc_label_node *node = tessa_run.ppc_state.pending_labels; node != nullptr; node = node->next)
        {
          symbol_store_frag (node->symbol, tessa_run.layout.frag_now);
          symbol_store_value (node->symbol, frag_now_offset ());
        }
    }
  // This must follow the loop above, which still needs the pending labels.
  ppc_release_line_labels ();
  char *p = frag_reserve (length);
  tessa_run.layout.frag_now->insn_offset = unit - 1;

  if (length == 8)
    {
      // The prefix word comes first in memory for both byte orders, so the two halves are stored
      // separately instead of as one 8-byte number.
      ppc_store_number (p, insn >> 32, 4);
      ppc_store_number (p + 4, insn & 0xffffffffu, 4);
    }
  else
    ppc_store_number (p, insn, static_cast<int> (length));
  // ppc_warn_data_in_code looks at these three to see whether data directly follows a branch in
  // the same section and subsection.
  tessa_run.ppc_state.ppc_last_insn = insn;
  tessa_run.ppc_state.ppc_last_insn_section = tessa_run.layout.now_seg;
  tessa_run.ppc_state.ppc_last_insn_subsection = tessa_run.layout.now_subseg;
  dwarf2_note_insn (length);
  *length_out = length;
  return p;
}

// The fixups of the operands not known yet, at the instruction's place P.
void
make_insn_fixups (insn_statement &st, char *p, unsigned length)
{
  // The offset is taken from the start of the current frag, so no new frag may be opened between
  // emitting the words and this call.
  addressT where = static_cast<addressT> (p - tessa_run.layout.frag_now->literal);
  for (int i = 0; i < st.fixup_count; ++i)
    {
      pending_fixup &f = st.fixups[i];
      const ppc_operand_entry &operand = ppc_operands[f.operand];
      fixS *fixup;
      if (f.code != OXEL_RELOC_NONE)
        {
          unsigned size;
          bool pcrel;
          if (!fixup_size (f.code, &size, &pcrel))
            tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
          // The field sits at the end of a big-endian instruction: 2 bytes of a 4-byte word are
          // patched at offset 2, while little-endian code patches them at offset 0.
          addressT offset = tessa_run.ppc_options.ppc_big_endian ? length - size : 0;
          fixup = fixup_from_expression (tessa_run.layout.frag_now, where + offset, size, &f.expression, pcrel, f.code);
        }
      else
        fixup = fixup_from_expression (tessa_run.layout.frag_now, where, length, &f.expression,
                                       (operand.flags & PPC_OPF_RELATIVE) != 0, OXEL_RELOC_NONE);
      // Set for both kinds of fixup, so whoever resolves the value can find the field's mask,
      // shift and flags.
      fixup->fx_operand = f.operand;
    }
}
}

// Takes a writable statement text that starts with the mnemonic. Errors in the operands are
// reported but do not stop it: the instruction is still emitted, so the addresses after it stay in
// step. An unknown mnemonic emits nothing.
void
ppc_assemble_insn (char *text)
{
  // Operand parsing moves the shared cursor, so its place after the statement is saved and
  // restored below.
  char *end_of_text = tessa_run.reader.read_cursor;
  insn_statement st;
  char *s;
  // The mnemonic, and whether this byte order allows it.
  st.opcode = lookup_insn_opcode (text, &s);
  if (st.opcode == nullptr)
    return;
  st.insn = st.opcode->opcode;

  // The operands, then nothing but blanks.
  while (*s == ' ')
    ++s;
  s = parse_insn_operands (st, s);
  while (*s == ' ')
    ++s;
  if (*s != '\0')
    tessa_error ("junk at end of line: `%s'", s);
  tessa_run.reader.read_cursor = end_of_text;

  // The extensions used, the instruction's words and its fixups.
  note_apuinfo (st.opcode);
  // The words can be placed only after the operands are in, because the length and the alignment
  // are taken from the finished encoding.
  unsigned length;
  char *p = emit_insn_words (st.insn, &length);
  make_insn_fixups (st, p, length);
}

// Warns about data placed among instructions, if the option asks for it and the current section
// holds code. The fixup may be null for plain data.
void
ppc_warn_data_in_code (expressionS *, unsigned size, fixS *fixup)
{
  if (!tessa_run.ppc_options.ppc_warn_476 || (tessa_run.layout.now_seg->flags & CODE) == 0)
    return;
  // Only 4-byte address entries qualify for the exception. This check leaves the remembered
  // instruction as it is, so the next entry of the same table passes too.
  if (size == 4 && fixup != nullptr
      && (fixup->fx_reloc == OXEL_RELOC_32 || fixup->fx_reloc == OXEL_RELOC_32_PCREL
          || fixup->fx_reloc == OXEL_RELOC_CTOR)
      && tessa_run.layout.now_seg == tessa_run.ppc_state.ppc_last_insn_section && tessa_run.layout.now_subseg == tessa_run.ppc_state.ppc_last_insn_subsection)
    {
      // A table of addresses may follow a branch that never falls into it.
      uint64_t insn = tessa_run.ppc_state.ppc_last_insn;
      // The tests accept a plain branch, a conditional branch form whose two condition-ignoring
      // bits are both set, and a return through the link register such as 0x4e800020. A real
      // condition fails: 0x41820008 has primary opcode 16 but just one of the two bits, so data
      // after it is warned about.
      bool unconditional = (insn >= 0x48000000 && insn <= 0x4bffffff)
                           || ((insn >> 26) == 16 && (insn & 0x2800000) == 0x2800000)
                           || (insn & 0xfe8007fe) == 0x4e800020;
      if (unconditional)
        return;
    }
  // The mark set below stays with the fixup and records that its data has been warned about.
  tessa_warning ("data in executable section");
  if (fixup != nullptr)
    fixup->fx_data_warned = 1;
}
