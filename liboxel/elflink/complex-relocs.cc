// Complex relocations. An expression is read left to right: "." the place,
// "#" and hexadecimal digits a constant, "s" or "S", a decimal length, ":"
// and that many characters a symbol or section name, otherwise an operator
// followed by an optional ":" and its operands (one separator character
// skipped between the two of a binary operator). Operators wait on an
// explicit stack for their operands, so an expression of any shape is
// evaluated in constant stack depth; every read stays inside the text.
#include "char-tables.h"
#include "elf/elf-local.h"
#include "elflink/complex-relocs.h"
#include "elflink/merge.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Every code appears once in the operators table below. Only OP_NEGATE, OP_COMPLEMENT and OP_NOT
// are unary there; the rest go to apply_binary.
enum op_code : uint8_t
{
  OP_NEGATE, OP_SHIFT_LEFT, OP_SHIFT_RIGHT, OP_EQUAL, OP_NOT_EQUAL, OP_LESS_EQUAL, OP_GREATER_EQUAL, OP_AND_AND,
  OP_OR_OR, OP_COMPLEMENT, OP_NOT, OP_MULTIPLY, OP_DIVIDE, OP_REMAINDER, OP_XOR, OP_OR, OP_AND, OP_ADD, OP_SUBTRACT,
  OP_LESS, OP_GREATER
};

// One row of the operator table. The binary flag decides whether the evaluator waits for one
// operand or two, and which apply function it calls.
struct op_spelling
{
  const char *text;
  op_code code;
  bool binary;
};

// In the order they are tried: longer spellings before their prefixes.
constexpr op_spelling operators[] = {
  {"0-", OP_NEGATE, false},       {"<<", OP_SHIFT_LEFT, true},     {">>", OP_SHIFT_RIGHT, true},
  {"==", OP_EQUAL, true},         {"!=", OP_NOT_EQUAL, true},      {"<=", OP_LESS_EQUAL, true},
  {">=", OP_GREATER_EQUAL, true}, {"&&", OP_AND_AND, true},        {"||", OP_OR_OR, true},
  {"~", OP_COMPLEMENT, false},    {"!", OP_NOT, false},            {"*", OP_MULTIPLY, true},
  {"/", OP_DIVIDE, true},         {"%", OP_REMAINDER, true},       {"^", OP_XOR, true},
  {"|", OP_OR, true},             {"&", OP_AND, true},             {"+", OP_ADD, true},
  {"-", OP_SUBTRACT, true},       {"<", OP_LESS, true},            {">", OP_GREATER, true},
};

// An operator already read whose operands are not all known yet. The innermost one sits at the
// back of the evaluator's stack.
struct pending_op
{
  op_code code;
  bool binary;
  bool have_left;
  // Meaningful only once have_left is set; until then it holds the 0 it was pushed with.
  oxel_vma left;
};

// Records the error and yields false, so that a caller can leave with a single return statement.
bool
fail (oxel_error_type error)
{
  oxel_set_error (error);
  return false;
}

// Applies a binary operator; false (with the message) for a division by
// zero.
bool
apply_binary (op_code code, oxel_vma a, oxel_vma b, bool is_signed, oxel_vma *out)
{
  // Signed views of the same bits, used where signedness changes the answer: right shift,
  // ordering, division and remainder. Addition, subtraction and multiplication stay on the
  // unsigned values, where overflow wraps modulo 2^64 instead of being undefined.
  auto sa = (int64_t) a, sb = (int64_t) b;
  switch (code)
    {
    // C++ leaves a shift by 64 or more undefined, so such counts are answered explicitly. The
    // count is taken as unsigned, which makes a negative one huge and the result 0.
    case OP_SHIFT_LEFT:
      *out = b >= 64 ? 0 : a << b;
      return true;
    case OP_SHIFT_RIGHT:
      // A signed shift copies the sign bit downwards, so an oversized count leaves all ones for a
      // negative value and 0 otherwise. With -8 and a count of 1 the signed result is -4; with a
      // count of 70 it is -1.
      if (b >= 64)
        *out = is_signed && sa < 0 ? ~(oxel_vma) 0 : 0;
      else
        *out = is_signed ? (oxel_vma) (sa >> b) : a >> b;
      return true;
    case OP_EQUAL: *out = a == b; return true;
    case OP_NOT_EQUAL: *out = a != b; return true;
    case OP_LESS_EQUAL: *out = is_signed ? sa <= sb : a <= b; return true;
    case OP_GREATER_EQUAL: *out = is_signed ? sa >= sb : a >= b; return true;
    case OP_LESS: *out = is_signed ? sa < sb : a < b; return true;
    case OP_GREATER: *out = is_signed ? sa > sb : a > b; return true;
    // Both operands have been evaluated by now, so there is no short circuit: "&&:#0:/:#1:#0"
    // still fails with a division by zero.
    case OP_AND_AND: *out = a != 0 && b != 0; return true;
    case OP_OR_OR: *out = a != 0 || b != 0; return true;
    case OP_MULTIPLY: *out = a * b; return true;
    case OP_XOR: *out = a ^ b; return true;
    case OP_OR: *out = a | b; return true;
    case OP_AND: *out = a & b; return true;
    case OP_ADD: *out = a + b; return true;
    case OP_SUBTRACT: *out = a - b; return true;
    case OP_DIVIDE:
    case OP_REMAINDER:
      if (b == 0)
        {
          _oxel_report_error ("division by zero");
          return fail (OXEL_ERROR_INVALID_VALUE);
        }
      if (!is_signed)
        *out = code == OP_DIVIDE ? a / b : a % b;
      else if (sa == INT64_MIN && sb == -1)
        // The one quotient that does not fit wraps round.
        *out = code == OP_DIVIDE ? a : 0;
      else
        *out = (oxel_vma) (code == OP_DIVIDE ? sa / sb : sa % sb);
      return true;
    default:
      return false;
    }
}

// Works on unsigned values, so negating the smallest signed number wraps back to itself. The
// default case serves OP_NOT, the one unary code left.
oxel_vma
apply_unary (op_code code, oxel_vma v)
{
  switch (code)
    {
    case OP_NEGATE: return 0 - v;
    case OP_COMPLEMENT: return ~v;
    default: return v == 0;
    }
}

// The hexadecimal constant at P (before END); P moves past its digits.
oxel_vma
read_hex (const char *&p, const char *end)
{
  // With no digits at all the loop does not run and the constant is 0.
  oxel_vma value = 0;
  bool saturated = false;
  for (; p < end && char_hex_p (*p); p++)
    {
      auto digit = (unsigned) char_hex_value (*p);
      // Tests before multiplying whether value * 16 + digit would still fit. Sixteen "f" digits
      // just fit; a 1 followed by sixteen zeros does not. The flag stays set while the remaining
      // digits are consumed, so the caller resumes after the whole number, which then reads as all
      // ones.
      if (value > (~(oxel_vma) 0 - digit) / 16)
        saturated = true;
      value = value * 16 + digit;
    }
  return saturated ? ~(oxel_vma) 0 : value;
}
}

// Finds an output section by name and gives its address, or its end address when the name is a
// section's name plus ".end". The result is written only when true is returned, so the evaluator
// can go on to try a symbol.
bool
elf_resolve_complex_section (const char *name, asection *output_sections, oxel_vma *result, oxel *file)
{
  // Exact names are tried over the whole list first, so a section really called "foo.end" wins
  // over the end of "foo".
  for (asection *s = output_sections; s != nullptr; s = s->next)
    if (strcmp (s->name, name) == 0)
      {
        *result = s->vma;
        return true;
      }
  // The size is counted in octets and the address in the target's units, hence the division. For a
  // section at 0x1000 of size 0x200 with one octet per unit, name plus ".end" gives 0x1200.
  for (asection *s = output_sections; s != nullptr; s = s->next)
    {
      size_t length = strlen (s->name);
      if (strncmp (s->name, name, length) == 0 && strcmp (name + length, ".end") == 0)
        {
          *result = s->vma + s->size / oxel_octets_per_unit (file, s);
          return true;
        }
    }
  return false;
}

// Looks among the input's local symbols first and then in the link's hash table, so a local symbol
// hides a global one of the same name. As with sections, the result is untouched when false is
// returned.
bool
elf_resolve_complex_symbol (const char *name, oxel *input, elf_final_link_info *final_link, oxel_vma *result,
                            Elf_Internal_Sym *local_symbols, uint64_t local_count)
{
  elf_object_data *data = oxel_elf_object_data (input);
  for (uint64_t i = 0; i < local_count && local_symbols != nullptr; i++)
    {
      Elf_Internal_Sym &symbol = local_symbols[i];
      // Entries of other binding are skipped here and left to the hash table lookup, which knows
      // the definition chosen for the whole link.
      if (elf_st_bind (symbol.st_info) != STB_LOCAL)
        continue;
      const char *local_name = oxel_elf_section_string_at (input, data->symtab_header.sh_link, (unsigned) symbol.st_name);
      if (local_name == nullptr || strcmp (local_name, name) != 0)
        continue;
      asection *section = oxel_elf_index_to_section (input, symbol.st_shndx);
      oxel_vma value = symbol.st_value;
      // Merging can move the contents of such a section, so the old offset has to be translated.
      // The call receives the section by address and may replace it, which is why the output
      // address is added only afterwards.
      if (section != nullptr && section->info_kind == SEC_INFO_MERGE && section->info != nullptr
          && elf_st_type (symbol.st_info) != STT_SECTION)
        value = _oxel_merge_translate_offset (final_link->output_file, &section,
                                              static_cast<elf_merge_member *> (section->info), value);
      // Without a section placed in the output, the symbol's value is used as it stands.
      if (section != nullptr && section->output_section != nullptr)
        value += _oxel_output_address (section);
      *result = value;
      return true;
    }
  oxel_link_info *info = final_link->link_info;
  elf_link_hash_entry *entry = elf_entry (oxel_link_hash_lookup (info->link_table, name, false, false, true));
  if (entry != nullptr)
    entry = elf_follow_links (info, entry);
  // Only a strong or weak definition has the section and value read below; any other kind counts
  // as not found.
  if (entry == nullptr
      || (entry->base.kind != LINK_SYM_DEFINED && entry->base.kind != LINK_SYM_WEAK_DEFINED))
    return false;
  asection *section = entry->base.u.defined.section;
  *result = entry->base.u.defined.value + _oxel_output_address (section);
  return true;
}

// Evaluates one prefix expression from the text. On success the result is stored and the text
// pointer moves just past the expression, with anything that follows left to the caller; on
// failure both keep their old values. For "+:#2:#3", the plus is pushed, 2 becomes its left
// operand, and 3 completes it to give 5.
bool
oxel_elf_eval_complex_symbol (oxel_vma *result, const char **text, oxel *input, elf_final_link_info *final_link,
                              oxel_vma dot, Elf_Internal_Sym *local_symbols, uint64_t local_count,
                              bool signed_arithmetic)
{
  const char *p = *text;
  // Looks at most one character beyond the limit, enough to tell a text of exactly the limit from
  // a longer one without scanning further.
  size_t length = strnlen (p, elf_complex_text_max + 1);
  if (length == 0 || length > elf_complex_text_max)
    return fail (OXEL_ERROR_BAD_OPERATION);
  const char *end = p + length;
  std::vector<pending_op> stack;
  for (;;)
    {
      // Reached when an operand is still owed, as after "+:#1".
      if (p >= end)
        return fail (OXEL_ERROR_BAD_OPERATION);
      oxel_vma value;
      if (*p == '.')
        {
          value = dot;
          p++;
        }
      else if (*p == '#')
        {
          p++;
          value = read_hex (p, end);
        }
      else if (*p == 's' || *p == 'S')
        {
          bool section_first = *p++ == 'S';
          // A decimal length, one separator, then the name.
          bool negative = p < end && *p == '-';
          if (negative)
            p++;
          uint64_t name_length = 0;
          // The clamp keeps a long run of digits at the limit, and a length at the limit is
          // refused below.
          for (; p < end && isdigit ((unsigned char) *p); p++)
            name_length = std::min<uint64_t> (name_length * 10 + (uint64_t) (*p - '0'), elf_complex_text_max);
          if (p < end)
            p++;
          if (negative || name_length >= elf_complex_text_max || name_length > (uint64_t) (end - p))
            return fail (OXEL_ERROR_BAD_OPERATION);
          // The copy supplies the terminating null that the string comparisons need, since in the
          // text the name may be followed by more of the expression. As the length is given, a
          // name may itself contain operator characters or colons.
          std::string name (p, name_length);
          p += name_length;
          asection *outputs = final_link->output_file->sections;
          // The letter only sets the order of the two lookups; the other kind is still tried when
          // the first fails.
          bool found = section_first
                         ? elf_resolve_complex_section (name.c_str (), outputs, &value, final_link->output_file)
                             || elf_resolve_complex_symbol (name.c_str (), input, final_link, &value, local_symbols,
                                                            local_count)
                         : elf_resolve_complex_symbol (name.c_str (), input, final_link, &value, local_symbols,
                                                       local_count)
                             || elf_resolve_complex_section (name.c_str (), outputs, &value, final_link->output_file);
          if (!found)
            {
              _oxel_report_error ("undefined %s reference in complex symbol: %s", section_first ? "section" : "symbol",
                                  name.c_str ());
              return fail (OXEL_ERROR_INVALID_VALUE);
            }
        }
      else
        {
          const op_spelling *op = nullptr;
          // The first match wins, so "<<" is not read as two "<". The length test comes first to
          // keep the comparison inside the text.
          for (const op_spelling &o : operators)
            if (strlen (o.text) <= (size_t) (end - p) && memcmp (p, o.text, strlen (o.text)) == 0)
              {
                op = &o;
                break;
              }
          if (op == nullptr)
            {
              _oxel_report_error ("unknown operator '%c' in complex symbol", *p);
              return fail (OXEL_ERROR_BAD_OPERATION);
            }
          p += strlen (op->text);
          if (p < end && *p == ':')
            p++;
          stack.push_back ({op->code, op->binary, false, 0});
          continue;
        }

      // An operand is complete: finish every operator it completes.
      bool need_more = false;
      // One operand may finish several operators. In "-:+:#1:#2:#3", the 2 completes the plus,
      // whose 3 then becomes the left side of the minus.
      while (!stack.empty ())
        {
          pending_op &top = stack.back ();
          if (!top.binary)
            {
              value = apply_unary (top.code, value);
              stack.pop_back ();
            }
          else if (!top.have_left)
            {
              top.left = value;
              top.have_left = true;
              if (p < end)
                p++;
              need_more = true;
              break;
            }
          else
            {
              // The right operand is passed by value, so writing the outcome into the same
              // variable does no harm.
              if (!apply_binary (top.code, top.left, value, signed_arithmetic, &value))
                return false;
              stack.pop_back ();
            }
        }
      if (need_more)
        continue;
      *result = value;
      *text = p;
      return true;
    }
}

// Stores the value into a bit field whose position and size are packed in the addend. The word
// holding the field is read chunk by chunk, changed under a mask and written back in the same
// chunks.
oxel_reloc_status_type
oxel_elf_apply_complex_reloc (oxel *input, asection *section, oxel_byte *contents, const Elf_Internal_Rela *rel,
                              oxel_vma value)
{
  uint64_t layout = (uint64_t) rel->r_addend;
  unsigned start = layout & 0x3f;
  unsigned length = (layout >> 6) & 0x3f;
  unsigned word_size = (layout >> 18) & 0xf;
  unsigned chunk_size = (layout >> 22) & 0xf;
  bool lsb0 = (layout >> 27) & 1;
  bool is_signed = (layout >> 28) & 1;
  bool truncate = (layout >> 29) & 1;

  oxel_vma mask = length == 0 ? 0 : length >= 64 ? ~(oxel_vma) 0 : ((oxel_vma) 1 << length) - 1;
  // Distance of the field's lowest bit from the bottom of the word. For a 4-byte word with start 7
  // and length 8, it is 7 + 1 - 8 = 0 when bits are numbered from the least significant end, and
  // 32 - 15 = 17 otherwise. The final mask keeps the count below 64, so the shifts by it stay
  // defined.
  unsigned shift = (lsb0 ? start + 1 - length : 8 * word_size - (start + length)) & 63;

  if ((chunk_size != 1 && chunk_size != 2 && chunk_size != 4 && chunk_size != 8) || chunk_size > word_size
      || word_size % chunk_size != 0)
    OXEL_ABORT ();
  // The offset is compared first so that the subtraction from the section size cannot wrap.
  uint64_t at = rel->r_offset * oxel_octets_per_unit (input, section);
  if (at > section->size || word_size > section->size - at)
    return RELOC_OUT_OF_RANGE;

  auto get = [&] (const oxel_byte *q) -> oxel_vma {
    switch (chunk_size)
      {
      case 1: return *q;
      case 2: return oxel_get_16 (input, q);
      case 4: return oxel_get_32 (input, q);
      default: return oxel_get_64 (input, q);
      }
  };
  auto put = [&] (oxel_vma v, oxel_byte *q) {
    switch (chunk_size)
      {
      case 1: *q = (oxel_byte) v; break;
      case 2: oxel_put_16 (input, v, q); break;
      case 4: oxel_put_32 (input, v, q); break;
      default: oxel_put_64 (input, v, q); break;
      }
  };

  oxel_byte *place = contents + at;
  unsigned chunks = word_size / chunk_size;
  oxel_vma word = 0;
  // The first chunk in memory becomes the most significant: 2-byte chunks 0x1234 and 0x5678 form
  // 0x12345678. The byte order inside a chunk is left to the getters.
  for (unsigned i = 0; i < chunks; i++)
    {
      // An 8-byte chunk is the whole word; shifting by 64 would be undefined.
      word = chunk_size == 8 ? get (place) : (word << (8 * chunk_size)) | get (place + i * chunk_size);
    }

  oxel_reloc_status_type status = RELOC_OK;
  // An overflow is only reported through the status; the field is still written with the low bits
  // of the value.
  if (!truncate)
    status = oxel_check_overflow (is_signed ? OVERFLOW_SIGNED : OVERFLOW_UNSIGNED, length, 0, 8 * word_size, value);

  word = (word & ~(mask << shift)) | ((value & mask) << shift);
  // Runs from the last chunk to the first, because the last one holds the lowest bits, which each
  // step then shifts out.
  for (unsigned i = chunks; i-- > 0;)
    {
      put (word, place + i * chunk_size);
      word = chunk_size == 8 ? 0 : word >> (8 * chunk_size);
    }
  return status;
}
