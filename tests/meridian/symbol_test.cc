// Types of ELF symbols, by number and by name, from symbol-type sections
// laid out in symbol-table order or through an index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "meridian-internal.h"
#include "script.h"

namespace
{
// Symbols 1 alpha (object), 2 run (function), 3 missing (undefined), 4 beta
// (object), 5 stop (function), 6 _START_; the objects are int and int *,
// both functions type 9.
TEST (Symbols, NumbersAndNamesAgree)
{
  // Symbols 1 to 5 are asked for by number and then by name, so right answers come in equal pairs.
  // Symbol 6 has no type, while symbol 7 lies past the end of the table and gives EINVAL (22)
  // instead of the no-type error 1031.
  const char *queries = "symbol 1\nsymbolname alpha\nsymbol 2\nsymbolname run\nsymbol 3\nsymbolname missing\n"
                        "symbol 4\nsymbolname beta\nsymbol 5\nsymbolname stop\nsymbol 6\nsymbol 7\n";
  const char *expected = "0x1\n0x1\n0x9\n0x9\nerror 1031\nerror 1031\n0x3\n0x3\n0x9\n0x9\nerror 1031\nerror 22\n";
  // The three layouts must give the same answers. 16 and 24 are the entry sizes of 32-bit and
  // 64-bit ELF symbol tables.
  for (const char *open : {"open d symbols-32.ctf symbols-32.sym 16 symbols-32.str\n",
                           "open d symbols-64.ctf symbols-64.sym 24 symbols-64.str\n",
                           "open d indexed.ctf indexed.sym 24 indexed.str\n"})
    EXPECT_EQ (run_ctf_script (std::string (open) + queries), expected) << open;
}

TEST (Symbols, UnsortedIndexIsSortedOnFirstUse)
{
  std::string data, sym, str;
  for (auto [name, into] : {std::pair{"indexed.ctf", &data}, {"indexed.sym", &sym}, {"indexed.str", &str}})
    {
      FILE *f = fopen ((std::string (FIXTURE_DIR) + "/" + name).c_str (), "rb");
      ASSERT_NE (f, nullptr);
      char buf[4096];
      size_t n;
      while ((n = fread (buf, 1, sizeof buf, f)) > 0)
        into->append (buf, n);
      fclose (f);
    }
  int err = 0;
  ctf_dictionary_t *fp
    = ctf_open_from_buffers (data.data (), data.size (), sym.data (), sym.size (), 24, str.data (), str.size (), &err);
  ASSERT_NE (fp, nullptr) << err;
  // The flag must be clear before the first lookup by name and set after it, so these checks
  // cannot change places with the lookup between them.
  EXPECT_FALSE (fp->ctf_header->cth_preamble.ctp_flags & CTF_F_IDXSORTED);
  EXPECT_EQ (ctf_type_of_symbol_name (fp, "alpha"), 1u);
  EXPECT_TRUE (fp->ctf_header->cth_preamble.ctp_flags & CTF_F_IDXSORTED);
  EXPECT_EQ (ctf_type_of_symbol_name (fp, "beta"), 3u);

  // Iteration walks the index in its stored order.
  std::string seen;
  // The lookups above have sorted the index by now, yet beta still comes before alpha here.
  ctf_iterator_t *it = nullptr;
  const char *name;
  ctf_id_t t;
  while ((t = ctf_iter_symbol_types (fp, &it, &name, 0)) != CTF_ERR)
    seen += std::string (name) + "=" + std::to_string (t) + " ";
  EXPECT_EQ (seen, "beta=3 alpha=1 ");
  // Symbol 2 is run, a function returning type 1 with two arguments. Symbol 1 is the object alpha,
  // so asking for its function info fails.
  ctf_function_info_t fi;
  ASSERT_EQ (ctf_symbol_function_info (fp, 2, &fi), 0);
  EXPECT_EQ (fi.return_type, 1u);
  EXPECT_EQ (fi.argc, 2u);
  EXPECT_EQ (ctf_symbol_function_info (fp, 1, &fi), -1);
  ctf_dict_close (fp);
}

TEST (Symbols, AddedSymbolsAndDataModel)
{
  EXPECT_EQ (run_ctf_script ("new d\ni = int int 32\nf = function i i\n" "symbolname x\n"), "error 1031\n");
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  ctf_encoding_info_t e = {CTF_INT_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &e);
  // The function takes no arguments, so the call below passes a null argument array.
  ctf_function_info_t fi = {i, 0, 0};
  ctf_id_t f = ctf_add_function (fp, CTF_ADD_ROOT, &fi, nullptr);
  EXPECT_EQ (ctf_add_object_symbol (fp, "x", i), 0);
  // A second type for the same name is refused even when it equals the first.
  EXPECT_EQ (ctf_add_object_symbol (fp, "x", i), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_DUPLICATE);
  // The refused add leaves the name g free, so the next add with a real function type succeeds.
  EXPECT_EQ (ctf_add_function_symbol (fp, "g", i), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_NOT_FUNCTION);
  EXPECT_EQ (ctf_add_function_symbol (fp, "g", f), 0);
  EXPECT_EQ (ctf_type_of_symbol_name (fp, "x"), i);
  EXPECT_EQ (ctf_type_of_symbol_name (fp, "g"), f);
  EXPECT_EQ (ctf_get_model (fp), CTF_MODEL_LP64);
  ctf_dict_close (fp);
}
}
