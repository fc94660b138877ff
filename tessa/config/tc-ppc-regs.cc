// Register names, condition-register bit names, arithmetic on registers and
// the @-suffixes that pick a relocation for an operand or a data item.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "char-tables.h"
#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
// One spelling of a register. Several records can carry the same number: "sp", "r.sp", "r1" and
// "r.1" all stand for general register 1. The kind is a set of PPC_REG_ bits that later tells the
// operand code which register file was named.
struct register_record
{
  // Padded with zero bytes, and with no room for a terminator once a name takes up all six, so it
  // has to be compared with a length limit and never printed as a plain string.
  char name[6];
  uint16_t number;
  uint16_t kind;
};

void
add_record (std::vector<register_record> &table, const char *name, unsigned number, unsigned kind)
{
  // The braces clear the record first, so the bytes behind a short name are zero, which
  // compare_name relies on. A name longer than the field is cut at six characters instead of
  // running over the number.
  register_record r {};
  memcpy (r.name, name, std::min (strlen (name), sizeof r.name));
  r.number = static_cast<uint16_t> (number);
  r.kind = static_cast<uint16_t> (kind);
  table.push_back (r);
}

// Names PREFIX0 .. PREFIX<count-1> and PREFIX.0 .. , numbered from FIRST.
void
add_numbered (std::vector<register_record> &table, const char *prefix, unsigned from, unsigned count, unsigned first,
              unsigned kind, bool dotted)
{
  char name[16];
  // The spelling counts up from FROM and the number from FIRST. With prefix "f" and 32 for FROM,
  // COUNT and FIRST, the loop adds "f32" and "f.32" as number 32 and ends with "f63" and "f.63" as
  // 63.
  for (unsigned i = 0; i < count; ++i)
    {
      snprintf (name, sizeof name, "%s%u", prefix, from + i);
      add_record (table, name, first + i, kind);
      if (dotted)
        {
          snprintf (name, sizeof name, "%s.%u", prefix, from + i);
          add_record (table, name, first + i, kind);
        }
    }
}

// Records may be added in any order because the sort at the end arranges them. A spelling must be
// added once only: the binary search would return whichever duplicate it happened to probe first.
std::vector<register_record>
build_register_table ()
{
  std::vector<register_record> t;
  add_numbered (t, "a", 0, 8, 0, PPC_REG_ACC, false);
  add_numbered (t, "cr", 0, 8, 0, PPC_REG_CR_FIELD, true);
  add_numbered (t, "dm", 0, 8, 0, PPC_REG_DMR, false);
  add_numbered (t, "f", 0, 32, 0, PPC_REG_FPR, true);
  // Numbers above 31 continue the "f" names but carry the VSR kind, so "f31" and "f32" give
  // registers of different kinds.
  add_numbered (t, "f", 32, 32, 32, PPC_REG_VSR, true);
  add_numbered (t, "gqr", 0, 8, 0, PPC_REG_GQR, true);
  add_numbered (t, "r", 0, 32, 0, PPC_REG_GPR, true);
  add_record (t, "sp", 1, PPC_REG_GPR);
  add_record (t, "r.sp", 1, PPC_REG_GPR);
  add_record (t, "rtoc", 2, PPC_REG_GPR);
  add_record (t, "r.toc", 2, PPC_REG_GPR);
  add_numbered (t, "v", 0, 32, 0, PPC_REG_VR, true);
  add_numbered (t, "vs", 0, 64, 0, PPC_REG_VSR, true);
  static const struct
  {
    const char *name;
    unsigned number;
  } sprs[] = {{"xer", 1}, {"lr", 8}, {"ctr", 9}, {"dsisr", 18}, {"dar", 19},
              {"dec", 22}, {"sdr1", 25}, {"srr0", 26}, {"srr1", 27}};
  for (const auto &s : sprs)
    add_record (t, s.name, s.number, PPC_REG_SPR);
  // The order has to be the one compare_name uses, six bytes by character code, or the search
  // would miss names. It is not numeric: "r.1" comes before "r1", and "r10" before "r2". The names
  // are stored in lower case because the comparison folds just the name being looked up.
  std::sort (t.begin (), t.end (),
             [] (const register_record &a, const register_record &b) { return strncmp (a.name, b.name, 6) < 0; });
  return t;
}

const std::vector<register_record> &
register_table ()
{
  // Built on the first call and constant afterwards, so the record pointers that search returns
  // stay valid.
  static const std::vector<register_record> table = build_register_table ();
  return table;
}

// Searched by bisection as well, so a new entry must go in at its sorted place. The number is the
// position of the bit inside a four-bit condition field; "so" and "un" are two names for bit 3.
const register_record condition_bits[] = {
  {"eq", 2, PPC_REG_CR_BIT}, {"gt", 1, PPC_REG_CR_BIT}, {"lt", 0, PPC_REG_CR_BIT},
  {"so", 3, PPC_REG_CR_BIT}, {"un", 3, PPC_REG_CR_BIT},
};

// Returns a negative, zero or positive value for a NAME that sorts before, at or after the record,
// which is what search steers by.
int
compare_name (const char *name, const register_record &r)
{
  // Names longer than a record never match; case is ignored.
  char buffer[7] = {};
  size_t length = strlen (name);
  // Answering "after" for an overlong name sends the search to the right at every probe until its
  // range is empty, so the lookup ends without a match and the buffer is never overrun.
  if (length > 6)
    return 1;
  // The buffer starts out zeroed, so a short name is padded just like the stored one. That keeps
  // "r1" from matching "r10": the third byte is zero on one side and '0' on the other.
  for (size_t i = 0; i < length; ++i)
    buffer[i] = static_cast<char> (char_tables.lower[static_cast<unsigned char> (name[i])]);
  return strncmp (buffer, r.name, 6);
}

// Bisects the half-open range from low up to high. TABLE must be sorted in compare_name's order.
// The range shrinks on every miss, and an empty one yields nullptr.
const register_record *
search (const register_record *table, size_t count, const char *name)
{
  size_t low = 0, high = count;
  while (low < high)
    {
      size_t middle = (low + high) / 2;
      int c = compare_name (name, table[middle]);
      if (c == 0)
        return &table[middle];
      if (c < 0)
        high = middle;
      else
        low = middle + 1;
    }
  return nullptr;
}

// Clears the whole expression first so that no symbol from earlier use survives. The number goes
// into addend and the kind into target_data, the two fields ppc_check_register_arith reads back.
void
make_register (expressionS *e, const register_record *r)
{
  *e = {};
  e->op = operatorT::register_;
  e->addend = r->number;
  e->target_data = r->kind;
}

struct suffix_record
{
  const char *text;
  // Excludes the terminating zero, so "got@ha" has length 6. A length of 0 marks the end of the
  // table.
  uint8_t length;
  uint8_t validity;           // bit 0: 32-bit output, bit 1: 64-bit output
  oxel_reloc_code_real_type code;
};

// The length comes from the literal itself. A code such as 16_GOTOFF may begin with a digit, since
// it becomes a valid identifier once it is pasted behind OXEL_RELOC_.
#define SUFFIX(text, validity, code) {text, sizeof (text) - 1, validity, OXEL_RELOC_##code}
// Texts are in lower case and leave out the first '@'. A compound suffix such as "got@tprel@ha" is
// one row, matched as a whole and not piece by piece. A text must fit the 19 characters that
// read_reloc_suffix_at collects.
const suffix_record suffix_map[] = {
  SUFFIX ("l", 3, LO16), SUFFIX ("h", 3, HI16), SUFFIX ("ha", 3, HI16_S),
  SUFFIX ("brtaken", 3, PPC_B16_BRTAKEN), SUFFIX ("brntaken", 3, PPC_B16_BRNTAKEN),
  SUFFIX ("got", 3, 16_GOTOFF), SUFFIX ("got@l", 3, LO16_GOTOFF), SUFFIX ("got@h", 3, HI16_GOTOFF),
  SUFFIX ("got@ha", 3, HI16_S_GOTOFF), SUFFIX ("plt@l", 3, LO16_PLTOFF), SUFFIX ("plt@h", 3, HI16_PLTOFF),
  SUFFIX ("plt@ha", 3, HI16_S_PLTOFF), SUFFIX ("copy", 3, PPC_COPY), SUFFIX ("globdat", 3, PPC_GLOB_DAT),
  SUFFIX ("sectoff", 3, 16_BASEREL), SUFFIX ("sectoff@l", 3, LO16_BASEREL), SUFFIX ("sectoff@h", 3, HI16_BASEREL),
  SUFFIX ("sectoff@ha", 3, HI16_S_BASEREL), SUFFIX ("tls", 3, PPC_TLS), SUFFIX ("dtpmod", 3, PPC_DTPMOD),
  SUFFIX ("dtprel", 3, PPC_DTPREL), SUFFIX ("dtprel@l", 3, PPC_DTPREL16_LO), SUFFIX ("dtprel@h", 3, PPC_DTPREL16_HI),
  SUFFIX ("dtprel@ha", 3, PPC_DTPREL16_HA), SUFFIX ("tprel", 3, PPC_TPREL), SUFFIX ("tprel@l", 3, PPC_TPREL16_LO),
  SUFFIX ("tprel@h", 3, PPC_TPREL16_HI), SUFFIX ("tprel@ha", 3, PPC_TPREL16_HA),
  SUFFIX ("got@tlsgd", 3, PPC_GOT_TLSGD16), SUFFIX ("got@tlsgd@l", 3, PPC_GOT_TLSGD16_LO),
  SUFFIX ("got@tlsgd@h", 3, PPC_GOT_TLSGD16_HI), SUFFIX ("got@tlsgd@ha", 3, PPC_GOT_TLSGD16_HA),
  SUFFIX ("got@tlsld", 3, PPC_GOT_TLSLD16), SUFFIX ("got@tlsld@l", 3, PPC_GOT_TLSLD16_LO),
  SUFFIX ("got@tlsld@h", 3, PPC_GOT_TLSLD16_HI), SUFFIX ("got@tlsld@ha", 3, PPC_GOT_TLSLD16_HA),
  SUFFIX ("got@dtprel", 3, PPC_GOT_DTPREL16), SUFFIX ("got@dtprel@l", 3, PPC_GOT_DTPREL16_LO),
  SUFFIX ("got@dtprel@h", 3, PPC_GOT_DTPREL16_HI), SUFFIX ("got@dtprel@ha", 3, PPC_GOT_DTPREL16_HA),
  SUFFIX ("got@tprel", 3, PPC_GOT_TPREL16), SUFFIX ("got@tprel@l", 3, PPC_GOT_TPREL16_LO),
  SUFFIX ("got@tprel@h", 3, PPC_GOT_TPREL16_HI), SUFFIX ("got@tprel@ha", 3, PPC_GOT_TPREL16_HA),
  SUFFIX ("fixup", 1, CTOR), SUFFIX ("plt", 1, 24_PLT_PCREL), SUFFIX ("pltrel24", 1, 24_PLT_PCREL),
  SUFFIX ("local24pc", 1, PPC_LOCAL24PC), SUFFIX ("local", 1, PPC_LOCAL24PC), SUFFIX ("pltrel", 1, 32_PLT_PCREL),
  SUFFIX ("sdarel", 1, GPREL16), SUFFIX ("sdarel@l", 1, PPC_VLE_SDAREL_LO16A),
  SUFFIX ("sdarel@h", 1, PPC_VLE_SDAREL_HI16A), SUFFIX ("sdarel@ha", 1, PPC_VLE_SDAREL_HA16A),
  SUFFIX ("naddr", 1, PPC_EMB_NADDR32), SUFFIX ("naddr16", 1, PPC_EMB_NADDR16),
  SUFFIX ("naddr@l", 1, PPC_EMB_NADDR16_LO), SUFFIX ("naddr@h", 1, PPC_EMB_NADDR16_HI),
  SUFFIX ("naddr@ha", 1, PPC_EMB_NADDR16_HA), SUFFIX ("sdai16", 1, PPC_EMB_SDAI16),
  SUFFIX ("sda2rel", 1, PPC_EMB_SDA2REL), SUFFIX ("sda2i16", 1, PPC_EMB_SDA2I16), SUFFIX ("sda21", 1, PPC_EMB_SDA21),
  SUFFIX ("sda21@l", 1, PPC_VLE_SDA21_LO), SUFFIX ("mrkref", 1, PPC_EMB_MRKREF),
  SUFFIX ("relsect", 1, PPC_EMB_RELSEC16), SUFFIX ("relsect@l", 1, PPC_EMB_RELST_LO),
  SUFFIX ("relsect@h", 1, PPC_EMB_RELST_HI), SUFFIX ("relsect@ha", 1, PPC_EMB_RELST_HA),
  SUFFIX ("bitfld", 1, PPC_EMB_BIT_FLD), SUFFIX ("relsda", 1, PPC_EMB_RELSDA), SUFFIX ("xgot", 1, PPC_TOC16),
  SUFFIX ("high", 2, PPC64_ADDR16_HIGH), SUFFIX ("higha", 2, PPC64_ADDR16_HIGHA), SUFFIX ("higher", 2, PPC64_HIGHER),
  SUFFIX ("highera", 2, PPC64_HIGHER_S), SUFFIX ("highest", 2, PPC64_HIGHEST), SUFFIX ("highesta", 2, PPC64_HIGHEST_S),
  SUFFIX ("tocbase", 2, PPC64_TOC), SUFFIX ("toc", 2, PPC_TOC16), SUFFIX ("toc@l", 2, PPC64_TOC16_LO),
  SUFFIX ("toc@h", 2, PPC64_TOC16_HI), SUFFIX ("toc@ha", 2, PPC64_TOC16_HA),
  SUFFIX ("dtprel@high", 2, PPC64_DTPREL16_HIGH), SUFFIX ("dtprel@higha", 2, PPC64_DTPREL16_HIGHA),
  SUFFIX ("dtprel@higher", 2, PPC64_DTPREL16_HIGHER), SUFFIX ("dtprel@highera", 2, PPC64_DTPREL16_HIGHERA),
  SUFFIX ("dtprel@highest", 2, PPC64_DTPREL16_HIGHEST), SUFFIX ("dtprel@highesta", 2, PPC64_DTPREL16_HIGHESTA),
  SUFFIX ("localentry", 2, PPC64_ADDR64_LOCAL), SUFFIX ("tprel@high", 2, PPC64_TPREL16_HIGH),
  SUFFIX ("tprel@higha", 2, PPC64_TPREL16_HIGHA), SUFFIX ("tprel@higher", 2, PPC64_TPREL16_HIGHER),
  SUFFIX ("tprel@highera", 2, PPC64_TPREL16_HIGHERA), SUFFIX ("tprel@highest", 2, PPC64_TPREL16_HIGHEST),
  SUFFIX ("tprel@highesta", 2, PPC64_TPREL16_HIGHESTA), SUFFIX ("notoc", 2, PPC64_REL24_NOTOC),
  SUFFIX ("pcrel", 2, PPC64_PCREL34), SUFFIX ("got@pcrel", 2, PPC64_GOT_PCREL34),
  SUFFIX ("plt@pcrel", 2, PPC64_PLT_PCREL34), SUFFIX ("tls@pcrel", 2, PPC64_TLS_PCREL),
  SUFFIX ("got@tlsgd@pcrel", 2, PPC64_GOT_TLSGD_PCREL34), SUFFIX ("got@tlsld@pcrel", 2, PPC64_GOT_TLSLD_PCREL34),
  SUFFIX ("got@tprel@pcrel", 2, PPC64_GOT_TPREL_PCREL34), SUFFIX ("got@dtprel@pcrel", 2, PPC64_GOT_DTPREL_PCREL34),
  SUFFIX ("higher34", 2, PPC64_ADDR16_HIGHER34), SUFFIX ("highera34", 2, PPC64_ADDR16_HIGHERA34),
  SUFFIX ("highest34", 2, PPC64_ADDR16_HIGHEST34), SUFFIX ("highesta34", 2, PPC64_ADDR16_HIGHESTA34),
  {nullptr, 0, 0, OXEL_RELOC_NONE},
};
#undef SUFFIX
// The count includes the terminating row, so adding or removing a suffix means changing this
// number too.
static_assert (sizeof suffix_map / sizeof suffix_map[0] == 110);

bool
is_register (const expressionS *e)
{
  return e != nullptr && e->op == operatorT::register_;
}
} // namespace

size_t
ppc_register_table_size ()
{
  return register_table ().size ();
}

// Replaces E only when a known register follows the '%'. In every other case E is left alone and
// the cursor ends up where it began, so the caller can go on to parse the text differently.
void
ppc_percent_register_operand (expressionS *e)
{
  char *start = tessa_run.reader.read_cursor;
  // A letter must follow the '%', so text such as "%1" is turned away before the cursor moves.
  if (*start != '%' || !is_name_beginner (start[1]) || !char_is_alpha (start[1]))
    return;
  tessa_run.reader.read_cursor = start + 1;
  char *name;
  char delimiter = scan_symbol_name (&name);
  // NAME is used only between the scan and the call that puts its delimiter back, so the search
  // has to happen here.
  const auto &table = register_table ();
  const register_record *r = search (table.data (), table.size (), name);
  restore_name_delimiter (delimiter);
  if (r == nullptr)
    {
      tessa_run.reader.read_cursor = start;
      return;
    }
  make_register (e, r);
}

// Tries condition bits, then registers, then symbols, and fills in EXPRESSION on every path, so
// the result is always true. A name that is no register becomes a symbol, created if need be.
bool
ppc_lookup_operand_name (char *name, expressionS *expression, expr_mode mode, char *)
{
  const register_record *r = nullptr;
  if (tessa_run.ppc_state.ppc_reading_cr_operand)
    r = search (condition_bits, sizeof condition_bits / sizeof condition_bits[0], name);
  // Inside a condition-register operand a bare "cr2" is a register whatever the options say.
  // Elsewhere bare names need ppc_register_names; without it "r3" is an ordinary symbol.
  if (r == nullptr && (tessa_run.ppc_state.ppc_reading_cr_operand || tessa_run.ppc_options.ppc_register_names))
    {
      const auto &table = register_table ();
      r = search (table.data (), table.size (), name);
    }
  if (r != nullptr)
    {
      make_register (expression, r);
      return true;
    }

  symbolS *symbol = symbol_lookup_or_create (name);
  segT section = symbol_section_of (symbol);
  // An absolute value is taken now only when no defer mode asks for the
  // symbol: an .eqv binds late, to the value its operands have at each use.
  if (!symbol_forces_reloc (symbol, false)
      && ((section == tessa_run.layout.absolute_section && mode < expr_defer)
          || (section == tessa_run.layout.reg_section && mode != expr_defer)))
    {
      // The symbol is resolved before its value expression is read. The expression is then copied,
      // so changes to the operand do not reach the symbol.
      resolve_symbol_value (symbol);
      *expression = *symbol_value_expr (symbol);
      return true;
    }
  *expression = {};
  expression->op = operatorT::symbol;
  expression->left_symbol = symbol;
  return true;
}

// A result of true means that LEFT already holds the finished value. False leaves the operation to
// the caller, possibly with the operands adjusted for it. The warnings do not change the result.
bool
ppc_check_register_arith (expressionS *left, operatorT op, expressionS *right)
{
  if (left == nullptr)
    {
      if (is_register (right))
        tessa_warning ("invalid register expression");
      return false;
    }
  // Scales a condition field to its first bit, with the factor 4 on either side: "4*cr2" becomes
  // register value 8. Setting both kind bits marks it as a scaled field, so that a bit name may
  // still be added.
  if (op == operatorT::multiply)
    {
      const expressionS *field = nullptr;
      if (is_register (left) && left->target_data == PPC_REG_CR_FIELD && right->op == operatorT::constant
          && right->addend == 4)
        field = left;
      else if (is_register (right) && right->target_data == PPC_REG_CR_FIELD && left->op == operatorT::constant
               && left->addend == 4)
        field = right;
      if (field != nullptr)
        {
          // FIELD may point at LEFT itself, so the number has to be taken before LEFT is cleared.
          offsetT number = field->addend * 4;
          *left = {};
          left->op = operatorT::register_;
          left->addend = number;
          left->target_data = PPC_REG_CR_BIT | PPC_REG_CR_FIELD;
          return true;
        }
    }
  // Handles "4*cr2+eq" in either order. LEFT becomes a plain condition bit and RIGHT a constant,
  // and the false result lets the ordinary addition follow: 8 + 2 gives bit 10.
  if (op == operatorT::add && is_register (left) && is_register (right))
    {
      unsigned a = left->target_data, b = right->target_data;
      if ((a == PPC_REG_CR_BIT && b == (PPC_REG_CR_BIT | PPC_REG_CR_FIELD))
          || (b == PPC_REG_CR_BIT && a == (PPC_REG_CR_BIT | PPC_REG_CR_FIELD)))
        {
          left->target_data = PPC_REG_CR_BIT;
          right->op = operatorT::constant;
          right->target_data = 0;
          return false;
        }
    }
  // A register plus or minus a constant passes quietly; anything else with a register on the left,
  // "r3+r4" included, draws the warning.
  if (is_register (left))
    {
      if ((op != operatorT::add && op != operatorT::subtract) || right->op != operatorT::constant)
        tessa_warning ("invalid register expression");
    }
  else if (is_register (right))
    {
      // In "4+r3" the kind sits on the right operand, so it is carried over to the left one.
      if (op == operatorT::add && left->op == operatorT::constant)
        left->target_data = right->target_data;
      else
        tessa_warning ("invalid register expression");
    }
  return false;
}

// Maps a register name to its DWARF number, or to -1 when the name is unknown. Unlike the operand
// lookup it is case-sensitive, so "R3" gives -1.
int
ppc_dwarf_register_number (const char *name)
{
  static const struct
  {
    const char *name;
    int number;
  } fixed[] = {{"sp", 1}, {"r.sp", 1}, {"rtoc", 2}, {"r.toc", 2}, {"mq", 64}, {"lr", 65}, {"ctr", 66},
               {"ap", 67}, {"cr", 70}, {"xer", 76}, {"vrsave", 109}, {"vscr", 110}, {"spe_acc", 111},
               {"spefscr", 112}};
  // The fixed names go first because "rtoc" or "vrsave" would otherwise enter the numbered parse
  // below and fail there for lack of a digit. A bare "cr" gives 70, the same number as "cr2".
  for (const auto &f : fixed)
    if (strcmp (name, f.name) == 0)
      return f.number;
  const char *p = name;
  if (p[0] == 'c' && p[1] == 'r')
    {
      p += 2;
      if (*p == '.')
        ++p;
      // Accepts exactly one digit: "cr5" and "cr.5" both give 73, while "cr8" and "cr10" give -1.
      if (*p >= '0' && *p <= '7' && p[1] == '\0')
        return 68 + (*p - '0');
      return -1;
    }
  char kind = *p;
  if (kind != 'r' && kind != 'f' && kind != 'v')
    return -1;
  ++p;
  if (*p == '.')
    ++p;
  if (!char_is_digit (*p))
    return -1;
  int n = 0;
  // Stopping once n passes 31 keeps a long digit string from overflowing. For "r320" the loop ends
  // at 32 with a '0' left over, and the test below rejects it.
  while (char_is_digit (*p) && n <= 31)
    n = n * 10 + (*p++ - '0');
  if (*p != '\0' || n > 31)
    return -1;
  // The three files take 0 to 31, 32 to 63 and 77 to 108, so "v31" ends just below the 109 of
  // "vrsave".
  return kind == 'r' ? n : kind == 'f' ? 32 + n : 77 + n;
}

namespace
{
// The suffix at P, which starts with '@'.
[[gnu::noinline]] oxel_reloc_code_real_type
read_reloc_suffix_at (char **input, char *p, expressionS *e)
{
  // Holds 19 characters and a zero. The longest row, "got@dtprel@pcrel", has 16, so a longer run
  // of text that gets cut here cannot match by accident.
  char buffer[20];
  size_t length = 0;
  const char *q = p + 1;
  while (length < 19 && (char_is_alnum (*q) || *q == '@'))
    buffer[length++] = static_cast<char> (char_tables.lower[static_cast<unsigned char> (*q++)]);
  buffer[length] = '\0';
  unsigned want = tessa_run.ppc_options.ppc_output_32bit ? 1 : 2;
  // The rows in table order, one list per first character: the first row
  // that matches is the same, with far fewer rows tried.
  static const auto by_first = [] {
    // Filled once, on the first suffix read. A lone '@' leaves an empty buffer and so selects the
    // list for character 0, which has no rows.
    std::array<std::vector<const suffix_record *>, 256> lists;
    for (const suffix_record *s = suffix_map; s->length != 0; ++s)
      lists[static_cast<unsigned char> (s->text[0])].push_back (s);
    return lists;
  }();
  const suffix_record *match = nullptr;
  for (const suffix_record *s : by_first[static_cast<unsigned char> (buffer[0])])
    if (s->length == length && memcmp (s->text, buffer, length) == 0 && (s->validity & want) != 0)
      {
        match = s;
        break;
      }
  // The input pointer has not moved yet, so on failure the caller still sees the '@'.
  if (match == nullptr)
    return OXEL_RELOC_NONE;

  oxel_reloc_code_real_type code = match->code;
  // Concerns an offset written before the suffix, as in "sym+4@got"; one written after it has not
  // been read yet. Both messages let the parse continue.
  if (tessa_run.ppc_options.ppc_output_32bit && (e->op == operatorT::big || e->addend != 0))
    {
      if (code >= OXEL_RELOC_PPC_GOT_TLSGD16 && code <= OXEL_RELOC_PPC_GOT_DTPREL16_HA)
        tessa_error ("symbol+offset@%s not supported", match->text);
      else if (code >= OXEL_RELOC_16_GOTOFF && code <= OXEL_RELOC_HI16_S_GOTOFF)
        tessa_warning ("symbol+offset@%s means symbol@%s+offset", match->text, match->text);
    }

  // Reads the offset in "sym@l+4" with its sign, so "-4" arrives as a negative constant. If the
  // text is not a plain constant, q stays on the sign and the caller finds it unread.
  if (*q == '+' || *q == '-')
    {
      char *saved = tessa_run.reader.read_cursor;
      tessa_run.reader.read_cursor = const_cast<char *> (q);
      expressionS extra;
      expression (&extra);
      if (extra.op == operatorT::constant && e->op != operatorT::big)
        {
          e->addend += extra.addend;
          q = tessa_run.reader.read_cursor;
        }
      // The cursor must be restored before INPUT is written. ppc_parse_data_reloc passes the
      // address of the cursor itself, and in the opposite order the restore would undo the advance
      // past the suffix.
      tessa_run.reader.read_cursor = saved;
    }
  *input = const_cast<char *> (q);

  if (code == OXEL_RELOC_PPC64_REL24_NOTOC)
    return (tessa_run.ppc_options.ppc_dialect & PPC_CPU_POWER10) != 0 ? OXEL_RELOC_PPC64_REL24_NOTOC
                                                            : OXEL_RELOC_PPC64_REL24_P9NOTOC;
  // For this symbol the code alone names the TOC base, so the expression is reduced to the
  // absolute symbol with no offset.
  if (code == OXEL_RELOC_PPC64_TOC && e->op == operatorT::symbol
      && strcmp (symbol_name_of (e->left_symbol), ".TOC.") == 0)
    {
      e->left_symbol = &tessa_run.symbol_chain.absolute_symbol;
      e->addend = 0;
    }
  return code;
}
}

oxel_reloc_code_real_type
ppc_read_reloc_suffix (char **input, expressionS *e)
{
  // Most operands have no suffix.
  char *p = *input;
  if (*p != '@')
    return OXEL_RELOC_NONE;
  return read_reloc_suffix_at (input, p, e);
}

oxel_reloc_code_real_type
ppc_parse_data_reloc (expressionS *e, unsigned size)
{
  expression (e);
  // Suffixes are read for items of two bytes or more. After a single byte an '@' stays unread.
  if (size >= 2 && *tessa_run.reader.read_cursor == '@')
    return ppc_read_reloc_suffix (&tessa_run.reader.read_cursor, e);
  return OXEL_RELOC_NONE;
}
