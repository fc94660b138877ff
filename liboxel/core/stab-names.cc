// The names of the stabs entry types, as the dumper's -G display and the
// stabs reader's error context print them: the N_ names without the prefix.
// Only even codes from 10 up are types of their own; odd codes mark external
// copies of the type below them and have no name.
#include <array>

#include "oxel.h"

namespace
{
struct stab_name
{
  unsigned char code;
  const char *name;
};

constexpr stab_name stab_names[] = {
  {0x0a, "INDR"},   {0x14, "SETA"},  {0x16, "SETT"},    {0x18, "SETD"},  {0x1a, "SETB"},  {0x1c, "SETV"},
  {0x1e, "WARNING"}, {0x20, "GSYM"}, {0x22, "FNAME"},   {0x24, "FUN"},   {0x26, "STSYM"}, {0x28, "LCSYM"},
  {0x2a, "MAIN"},   {0x2c, "ROSYM"}, {0x2e, "BNSYM"},   {0x30, "PC"},    {0x32, "NSYMS"}, {0x34, "NOMAP"},
  {0x38, "OBJ"},    {0x3c, "OPT"},   {0x40, "RSYM"},    {0x42, "M2C"},   {0x44, "SLINE"}, {0x46, "DSLINE"},
  {0x48, "BSLINE"}, {0x4a, "DEFD"},  {0x4c, "FLINE"},   {0x4e, "ENSYM"}, {0x50, "EHDECL"}, {0x54, "CATCH"},
  {0x60, "SSYM"},   {0x62, "ENDM"},  {0x64, "SO"},      {0x66, "OSO"},   {0x6c, "ALIAS"}, {0x80, "LSYM"},
  {0x82, "BINCL"},  {0x84, "SOL"},   {0xa0, "PSYM"},    {0xa2, "EINCL"}, {0xa4, "ENTRY"}, {0xc0, "LBRAC"},
  {0xc2, "EXCL"},   {0xc4, "SCOPE"}, {0xd0, "PATCH"},   {0xe0, "RBRAC"}, {0xe2, "BCOMM"}, {0xe4, "ECOMM"},
  {0xe8, "ECOML"},  {0xea, "WITH"},  {0xf0, "NBTEXT"},  {0xf2, "NBDATA"}, {0xf4, "NBBSS"}, {0xf6, "NBSTS"},
  {0xf8, "NBLCS"},  {0xfe, "LENG"},
};
static_assert (std::size (stab_names) == 56);

// One slot per byte value, filled from the rows when compiling.
constexpr std::array<const char *, 256>
make_stab_name_index ()
{
  std::array<const char *, 256> index {};
  for (const stab_name &row : stab_names)
    index[row.code] = row.name;
  return index;
}

constexpr std::array<const char *, 256> stab_name_index = make_stab_name_index ();
}  // namespace

const char *
oxel_stab_type_name (int code)
{
  if (code < 10 || code > 254 || (code & 1) != 0)
    return nullptr;
  return stab_name_index[code];
}
