// The printable names of the format-neutral relocation codes: one text per
// code, "OXEL_RELOC_" and the code's name. Codes that belong to processor
// families this system does not support keep their numbers and print as
// "OXEL_RELOC_UNNAMED_" followed by the number.
#include "oxel.h"

#include <cstddef>

namespace
{
// Pairs a code with its text. The list below is the single source for both: the compile-time check
// walks it, and make_name_table copies its names into the slots of their codes.
struct named_code
{
  unsigned code;
  const char *name;
};

// Pasting and stringising both use the argument as written, so N (64) yields {OXEL_RELOC_64,
// "OXEL_RELOC_64"} and a text cannot differ from its enumerator.
#define N(x) named_code {OXEL_RELOC_##x, "OXEL_RELOC_" #x}
constexpr named_code named_codes[] = {
  N (64),
  N (32),
  N (26),
  N (24),
  N (16),
  N (14),
  N (8),
  N (64_PCREL),
  N (32_PCREL),
  N (24_PCREL),
  N (16_PCREL),
  N (12_PCREL),
  N (8_PCREL),
  N (16_GOTOFF),
  N (LO16_GOTOFF),
  N (HI16_GOTOFF),
  N (HI16_S_GOTOFF),
  N (64_PLT_PCREL),
  N (32_PLT_PCREL),
  N (24_PLT_PCREL),
  N (64_PLTOFF),
  N (32_PLTOFF),
  N (LO16_PLTOFF),
  N (HI16_PLTOFF),
  N (HI16_S_PLTOFF),
  N (NONE),
  N (HI16),
  N (HI16_S),
  N (LO16),
  N (HI16_PCREL),
  N (HI16_S_PCREL),
  N (LO16_PCREL),
  N (GPREL16),
  N (16_BASEREL),
  N (LO16_BASEREL),
  N (HI16_BASEREL),
  N (HI16_S_BASEREL),
  N (RVA),
  N (VTABLE_INHERIT),
  N (VTABLE_ENTRY),
  N (PPC_B26),
  N (PPC_BA26),
  N (PPC_TOC16),
  N (PPC_TOC16_LO),
  N (PPC_TOC16_HI),
  N (PPC_B16),
  N (PPC_B16_BRTAKEN),
  N (PPC_B16_BRNTAKEN),
  N (PPC_BA16),
  N (PPC_BA16_BRTAKEN),
  N (PPC_BA16_BRNTAKEN),
  N (PPC_COPY),
  N (PPC_GLOB_DAT),
  N (PPC_JMP_SLOT),
  N (PPC_LOCAL24PC),
  N (PPC_EMB_NADDR32),
  N (PPC_EMB_NADDR16),
  N (PPC_EMB_NADDR16_LO),
  N (PPC_EMB_NADDR16_HI),
  N (PPC_EMB_NADDR16_HA),
  N (PPC_EMB_SDAI16),
  N (PPC_EMB_SDA2I16),
  N (PPC_EMB_SDA2REL),
  N (PPC_EMB_SDA21),
  N (PPC_EMB_MRKREF),
  N (PPC_EMB_RELSEC16),
  N (PPC_EMB_RELST_LO),
  N (PPC_EMB_RELST_HI),
  N (PPC_EMB_RELST_HA),
  N (PPC_EMB_BIT_FLD),
  N (PPC_EMB_RELSDA),
  N (PPC_VLE_REL8),
  N (PPC_VLE_REL15),
  N (PPC_VLE_REL24),
  N (PPC_VLE_LO16A),
  N (PPC_VLE_LO16D),
  N (PPC_VLE_HI16A),
  N (PPC_VLE_HI16D),
  N (PPC_VLE_HA16A),
  N (PPC_VLE_HA16D),
  N (PPC_VLE_SDA21),
  N (PPC_VLE_SDA21_LO),
  N (PPC_VLE_SDAREL_LO16A),
  N (PPC_VLE_SDAREL_LO16D),
  N (PPC_VLE_SDAREL_HI16A),
  N (PPC_VLE_SDAREL_HI16D),
  N (PPC_VLE_SDAREL_HA16A),
  N (PPC_VLE_SDAREL_HA16D),
  N (PPC_16DX_HA),
  N (PPC_REL16DX_HA),
  N (PPC_NEG),
  N (PPC64_HIGHER),
  N (PPC64_HIGHER_S),
  N (PPC64_HIGHEST),
  N (PPC64_HIGHEST_S),
  N (PPC64_TOC16_LO),
  N (PPC64_TOC16_HI),
  N (PPC64_TOC16_HA),
  N (PPC64_TOC),
  N (PPC64_PLTGOT16),
  N (PPC64_PLTGOT16_LO),
  N (PPC64_PLTGOT16_HI),
  N (PPC64_PLTGOT16_HA),
  N (PPC64_ADDR16_DS),
  N (PPC64_ADDR16_LO_DS),
  N (PPC64_GOT16_DS),
  N (PPC64_GOT16_LO_DS),
  N (PPC64_PLT16_LO_DS),
  N (PPC64_SECTOFF_DS),
  N (PPC64_SECTOFF_LO_DS),
  N (PPC64_TOC16_DS),
  N (PPC64_TOC16_LO_DS),
  N (PPC64_PLTGOT16_DS),
  N (PPC64_PLTGOT16_LO_DS),
  N (PPC64_ADDR16_HIGH),
  N (PPC64_ADDR16_HIGHA),
  N (PPC64_REL16_HIGH),
  N (PPC64_REL16_HIGHA),
  N (PPC64_REL16_HIGHER),
  N (PPC64_REL16_HIGHERA),
  N (PPC64_REL16_HIGHEST),
  N (PPC64_REL16_HIGHESTA),
  N (PPC64_ADDR64_LOCAL),
  N (PPC64_ENTRY),
  N (PPC64_REL24_NOTOC),
  N (PPC64_REL24_P9NOTOC),
  N (PPC64_D34),
  N (PPC64_D34_LO),
  N (PPC64_D34_HI30),
  N (PPC64_D34_HA30),
  N (PPC64_PCREL34),
  N (PPC64_GOT_PCREL34),
  N (PPC64_PLT_PCREL34),
  N (PPC64_ADDR16_HIGHER34),
  N (PPC64_ADDR16_HIGHERA34),
  N (PPC64_ADDR16_HIGHEST34),
  N (PPC64_ADDR16_HIGHESTA34),
  N (PPC64_REL16_HIGHER34),
  N (PPC64_REL16_HIGHERA34),
  N (PPC64_REL16_HIGHEST34),
  N (PPC64_REL16_HIGHESTA34),
  N (PPC64_D28),
  N (PPC64_PCREL28),
  N (PPC_TLS),
  N (PPC_TLSGD),
  N (PPC_TLSLD),
  N (PPC_TLSLE),
  N (PPC_TLSIE),
  N (PPC_TLSM),
  N (PPC_TLSML),
  N (PPC_DTPMOD),
  N (PPC_TPREL16),
  N (PPC_TPREL16_LO),
  N (PPC_TPREL16_HI),
  N (PPC_TPREL16_HA),
  N (PPC_TPREL),
  N (PPC_DTPREL16),
  N (PPC_DTPREL16_LO),
  N (PPC_DTPREL16_HI),
  N (PPC_DTPREL16_HA),
  N (PPC_DTPREL),
  N (PPC_GOT_TLSGD16),
  N (PPC_GOT_TLSGD16_LO),
  N (PPC_GOT_TLSGD16_HI),
  N (PPC_GOT_TLSGD16_HA),
  N (PPC_GOT_TLSLD16),
  N (PPC_GOT_TLSLD16_LO),
  N (PPC_GOT_TLSLD16_HI),
  N (PPC_GOT_TLSLD16_HA),
  N (PPC_GOT_TPREL16),
  N (PPC_GOT_TPREL16_LO),
  N (PPC_GOT_TPREL16_HI),
  N (PPC_GOT_TPREL16_HA),
  N (PPC_GOT_DTPREL16),
  N (PPC_GOT_DTPREL16_LO),
  N (PPC_GOT_DTPREL16_HI),
  N (PPC_GOT_DTPREL16_HA),
  N (PPC64_TLSGD),
  N (PPC64_TLSLD),
  N (PPC64_TLSLE),
  N (PPC64_TLSIE),
  N (PPC64_TLSM),
  N (PPC64_TLSML),
  N (PPC64_TPREL16_DS),
  N (PPC64_TPREL16_LO_DS),
  N (PPC64_TPREL16_HIGH),
  N (PPC64_TPREL16_HIGHA),
  N (PPC64_TPREL16_HIGHER),
  N (PPC64_TPREL16_HIGHERA),
  N (PPC64_TPREL16_HIGHEST),
  N (PPC64_TPREL16_HIGHESTA),
  N (PPC64_DTPREL16_DS),
  N (PPC64_DTPREL16_LO_DS),
  N (PPC64_DTPREL16_HIGH),
  N (PPC64_DTPREL16_HIGHA),
  N (PPC64_DTPREL16_HIGHER),
  N (PPC64_DTPREL16_HIGHERA),
  N (PPC64_DTPREL16_HIGHEST),
  N (PPC64_DTPREL16_HIGHESTA),
  N (PPC64_TPREL34),
  N (PPC64_DTPREL34),
  N (PPC64_GOT_TLSGD_PCREL34),
  N (PPC64_GOT_TLSLD_PCREL34),
  N (PPC64_GOT_TPREL_PCREL34),
  N (PPC64_GOT_DTPREL_PCREL34),
  N (PPC64_TLS_PCREL),
  N (CTOR),
};
#undef N

// Guards the writes of make_name_table at compile time. Slot 0 and slot OXEL_RELOC_UNUSED hold
// marker texts that a listed code would overwrite, a code past the end would index outside the
// table, and a code listed twice would hide a mistake in the enumeration or the list.
constexpr bool
codes_distinct_and_inside ()
{
  for (const named_code &a : named_codes)
    {
      if (a.code == 0 || a.code >= OXEL_RELOC_UNUSED)
        return false;
      int seen = 0;
      for (const named_code &b : named_codes)
        seen += a.code == b.code;
      // The inner loop meets the entry itself too, so a unique code is counted once and a
      // duplicate at least twice.
      if (seen != 1)
        return false;
    }
  return true;
}
static_assert (codes_distinct_and_inside ());
// Pins the numbering: inserting or removing an enumerator ahead of this one shifts the value and
// stops the build. The next assertion likewise keeps a gap of one number between two codes.
static_assert (OXEL_RELOC_PPC64_TLS_PCREL == 608);
static_assert (OXEL_RELOC_PPC_LOCAL24PC == OXEL_RELOC_PPC_JMP_SLOT + 2);

constexpr char placeholder_prefix[] = "OXEL_RELOC_UNNAMED_";
// The prefix has 19 characters and sizeof adds its NUL, so the width is 20 + 4 = 24: room for
// codes of up to four digits. Raise it together with the digits array if codes reach 10000.
constexpr size_t placeholder_width = sizeof placeholder_prefix + 4;

// The struct wrapper lets a constexpr function return the whole array, which C++ does not allow
// for a bare array.
struct placeholder_texts
{
  char text[OXEL_RELOC_CODE_COUNT][placeholder_width];
};

constexpr placeholder_texts
make_placeholders ()
{
  placeholder_texts p {};
  for (unsigned code = 0; code < OXEL_RELOC_CODE_COUNT; code++)
    {
      char *out = p.text[code];
      size_t n = 0;
      for (; placeholder_prefix[n] != '\0'; n++)
        out[n] = placeholder_prefix[n];
      char digits[4];
      int count = 0;
      unsigned rest = code;
      // Digits come out lowest first and are then copied backwards: 608 is stored as 8, 0, 6 and
      // written as "608". Testing after the step gives code 0 its one digit.
      do
        {
          digits[count++] = static_cast<char> ('0' + rest % 10);
          rest /= 10;
        }
      while (rest != 0);
      while (count > 0)
        out[n++] = digits[--count];
      out[n] = '\0';
    }
  return p;
}

// Must be defined before the name table and have static storage, because the table keeps pointers
// into these texts and a constexpr pointer may not refer to a temporary.
constexpr placeholder_texts placeholders = make_placeholders ();

struct name_table
{
  const char *names[OXEL_RELOC_CODE_COUNT];
};

constexpr name_table
make_name_table ()
{
  name_table t {};
  // The order matters: placeholders fill each slot first, so none stays null, then the two markers
  // and the listed names replace theirs. A code left out of the list keeps its numbered
  // placeholder.
  for (unsigned code = 0; code < OXEL_RELOC_CODE_COUNT; code++)
    t.names[code] = placeholders.text[code];
  t.names[0] = "@@uninitialized@@";
  t.names[OXEL_RELOC_UNUSED] = "@@overflow: OXEL_RELOC_UNUSED@@";
  for (const named_code &c : named_codes)
    t.names[c.code] = c.name;
  return t;
}

constexpr name_table code_names = make_name_table ();
}

// Bounds-checked lookup: OXEL_RELOC_CODE_COUNT and above give null, and callers must be ready for
// that. The text has static storage, so it is not to be freed.
const char *
oxel_reloc_code_label (oxel_reloc_code_real_type code)
{
  if (code >= OXEL_RELOC_CODE_COUNT)
    return nullptr;
  return code_names.names[code];
}
