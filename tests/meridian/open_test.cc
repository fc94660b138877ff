// Opening CTF images made by fixtures/make-images.py: the errors of the
// opener, one type table in every layout the reader takes, and damaged
// images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meridian-internal.h"
#include "script.h"

namespace
{
std::string
fixture (const std::string &name)
{
  // Binary mode keeps the image's bytes as they are. A missing fixture marks the test failed but
  // still returns an empty string, so the caller runs on.
  std::ifstream in (std::string (FIXTURE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE (in) << name;
  std::ostringstream s;
  s << in.rdbuf ();
  return s.str ();
}

// The texts of the global queue, drained.
std::string
global_diagnostics ()
{
  // A null dictionary selects the global queue. Each text is heap memory freed here, and each gets
  // a newline, which is why the expected diagnostics end in one.
  std::string all;
  ctf_iterator_t *it = nullptr;
  while (char *d = ctf_next_diagnostic (nullptr, &it, nullptr, nullptr))
    {
      all += d;
      all += "\n";
      free (d);
    }
  return all;
}

struct open_case
{
  const char *image;
  int error;
  const char *diagnostic;  // a line the failure queues, or ""
};

// The TEST_P cases run under the name Images/OpenImage. The plain TESTs below use the same suite
// name without this fixture, which gtest allows because the prefix keeps the two apart.
class OpenImage : public testing::TestWithParam<open_case>
{
};

TEST_P (OpenImage, AnswersTheSpecifiedError)
{
  const open_case &c = GetParam ();
  // Drops what earlier tests left in the process-wide queue, so that the search at the end sees
  // this open's messages only.
  global_diagnostics ();
  // Must outlive the dictionary, which can read straight from this memory.
  std::string data = fixture (c.image);
  int err = 0;
  ctf_dictionary_t *fp = ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err);
  EXPECT_EQ (err, c.error);
  // A dictionary comes back exactly when the error is 0. In the failing cases the close below is
  // handed a null pointer.
  EXPECT_EQ (fp == nullptr, c.error != 0);
  ctf_dict_close (fp);
  EXPECT_NE (global_diagnostics ().find (c.diagnostic), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (
  Images, OpenImage,
  testing::Values (open_case{"empty.ctf", 0, ""}, open_case{"overlap.ctf", CTF_ERR_CORRUPT, "overlapping CTF sections\n"},
                   open_case{"version0.ctf", CTF_ERR_VERSION_TOO_NEW, ""},
                   open_case{"version5.ctf", CTF_ERR_VERSION_TOO_NEW, ""},
                   open_case{"flags10.ctf", CTF_ERR_HEADER_FLAGS, "ctf_bufopen: invalid header flags: 10\n"},
                   open_case{"table-v4.ctf", 0, ""}, open_case{"table-v1-swapped.ctf", 0, ""}));

TEST (OpenImage, EmptyImageIsFiftyThreeBytes)
{
  EXPECT_EQ (fixture ("empty.ctf").size (), 53u);
}

TEST (OpenImage, PreambleAloneIsNotCtf)
{
  // Four bytes are too few for the full header, and this is reported as no CTF at all, not as a
  // corrupt image.
  std::string data = fixture ("empty.ctf").substr (0, 4);
  int err = 0;
  EXPECT_EQ (ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_NO_CTF_IN_BUFFER);
}

TEST (OpenImage, SymbolSectionOfVersionTwoIsUnsupported)
{
  std::string data = fixture ("v2-empty.ctf"), sym = fixture ("symbols-64.sym"), str = fixture ("symbols-64.str");
  int err = 0;
  // The exact comparison below needs an empty queue to start from.
  global_diagnostics ();
  // 24 is the size of one 64-bit ELF symbol.
  EXPECT_EQ (ctf_open_from_buffers (data.data (), data.size (), sym.data (), sym.size (), 24, str.data (), str.size (),
                                    &err),
             nullptr);
  EXPECT_EQ (err, CTF_ERR_UNSUPPORTED);
  EXPECT_EQ (global_diagnostics (), "ctf_bufopen: CTF version 2 symsect not supported\n");
  // Without the symbol section the same image opens.
  ctf_dictionary_t *fp = ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err);
  EXPECT_NE (fp, nullptr);
  ctf_dict_close (fp);
}

// Everything a query tells of a type, one line per type.
std::string
describe_all (ctf_dictionary_t *fp)
{
  std::string out;
  // The shared table has types 1 to 16. A damaged image may hold fewer, so a name that cannot be
  // rendered prints as "?".
  for (ctf_id_t id = 1; id <= 16; id++)
    {
      // snprintf cuts a line that does not fit, so a very long name from a damaged image cannot
      // overrun the buffer.
      char line[256];
      char *r = ctf_type_render_name (fp, id);
      snprintf (line, sizeof line, "%lu kind %d name '%s' render '%s' size %ld align %ld\n", id,
                ctf_kind_of_type (fp, id), ctf_type_raw_name (fp, id), r ? r : "?", ctf_type_byte_size (fp, id),
                ctf_type_required_alignment (fp, id));
      free (r);
      out += line;
      ctf_iterator_t *it = nullptr;
      const char *name;
      ctf_id_t mt;
      long off;
      // Members are asked of every type, whatever its kind; one without members gives a negative
      // offset at once. Offsets are in bits: member b of small prints 64, which is byte 8.
      while ((off = ctf_next_member (fp, id, &it, &name, &mt, 0)) >= 0)
        {
          snprintf (line, sizeof line, "  %s %lu %ld\n", name, mt, off);
          out += line;
        }
      int v;
      // The end shows as a null name and not as a value, because enumerators may be negative, like
      // BLUE at -7. This walk takes over the iterator variable of the member walk, which must have
      // ended with it null.
      while (const char *n = ctf_next_enumerator (fp, id, &it, &v))
        out += std::string ("  ") + n + " " + std::to_string (v) + "\n";
    }
  const char *vname;
  ctf_iterator_t *it = nullptr;
  ctf_id_t t;
  while ((t = ctf_next_variable (fp, &it, &vname)) != CTF_ERR)
    out += std::string ("var ") + vname + " " + std::to_string (t) + "\n";
  for (const char *n : {"int", "struct small", "union edge", "enum color", "myint", "double", "struct fwd"})
    out += std::string ("lookup ") + n + " " + std::to_string ((long) ctf_lookup_by_name (fp, n)) + "\n";
  return out;
}

// The sizes sit on both sides of the format's limits. A struct of 536870912 bytes is 2^32 bits
// long, so member b of large, at bit 4294967360 (2^32 + 64), no longer fits a 32-bit offset, while
// small is one byte shorter. Member h of huge starts at bit 34359738360, which is 8 * 4294967295.
// v1edge and v1big do the same around 8192 bytes.
TEST (OpenImage, OneTableReadsAlikeInEveryLayout)
{
  std::string reference;
  for (const char *image : {"table-v4.ctf", "table-v4-swapped.ctf", "table-v4-zlib.ctf", "table-v3.ctf",
                            "table-v1.ctf", "table-v1-swapped.ctf"})
    {
      std::string data = fixture (image);
      int err = 0;
      ctf_dictionary_t *fp = ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err);
      ASSERT_NE (fp, nullptr) << image << " " << err;
      std::string text = describe_all (fp);
      ctf_dict_close (fp);
      // The first image sets the text that the others must equal, and the literal below then pins
      // that text down. Without the literal, a mistake common to all layouts would pass.
      if (reference.empty ())
        reference = text;
      else
        EXPECT_EQ (text, reference) << image;
    }
  // What the table holds, as the reader sees it.
  EXPECT_EQ (reference, "1 kind 1 name 'int' render 'int' size 4 align 4\n"
                        "2 kind 1 name 'int' render 'int' size 1 align 1\n"
                        "3 kind 3 name '' render 'int *' size 8 align 8\n"
                        "4 kind 6 name 'small' render 'struct small' size 536870911 align 4\n"
                        "  a 1 0\n"
                        "  b 3 64\n"
                        "5 kind 6 name 'large' render 'struct large' size 536870912 align 4\n"
                        "  a 1 0\n"
                        "  b 3 4294967360\n"
                        "6 kind 7 name 'edge' render 'union edge' size 4294967294 align 8\n"
                        "  x 1 0\n"
                        "  y 14 0\n"
                        "7 kind 6 name 'huge' render 'struct huge' size 4294967295 align 4\n"
                        "  h 1 34359738360\n"
                        "8 kind 4 name '' render 'int [4]' size 16 align 4\n"
                        "9 kind 5 name '' render 'int (*) (int, int *)' size 0 align 8\n"
                        "10 kind 8 name 'color' render 'enum color' size 4 align 4\n"
                        "  RED 0\n"
                        "  GREEN 1\n"
                        "  BLUE -7\n"
                        "11 kind 10 name 'myint' render 'myint' size 4 align 4\n"
                        "12 kind 12 name '' render 'const myint' size 4 align 4\n"
                        "13 kind 9 name 'fwd' render 'struct fwd' size -1 align -1\n"
                        "14 kind 2 name 'double' render 'double' size 8 align 8\n"
                        "15 kind 6 name 'v1edge' render 'struct v1edge' size 8191 align 4\n"
                        "  p 1 8\n"
                        "16 kind 6 name 'v1big' render 'struct v1big' size 8192 align 4\n"
                        "  q 1 65528\n"
                        "var counter 1\n"
                        "var origin 3\n"
                        "lookup int 1\n"
                        "lookup struct small 4\n"
                        "lookup union edge 6\n"
                        "lookup enum color 10\n"
                        "lookup myint 11\n"
                        "lookup double 14\n"
                        "lookup struct fwd 13\n");
}

TEST (OpenImage, VersionOneTypesThatShrinkWhenUpgraded)
{
  // 65536 is just past what 16 bits can hold. The member offsets and the lookup show that the
  // struct is still walked correctly after its size record changes form. Sizes print in decimal,
  // type numbers in hex.
  EXPECT_EQ (run_ctf_script ("open d v1-shrinks.ctf\nmembers 2\nsize 2\nlookup struct wide\n"),
             "a 0x1 0\nb 0x1 32\nc 0x1 64\n65536\n0x2\n");
}

TEST (OpenImage, WiderIntWinsTheNameInEitherOrder)
{
  // Both images hold two types called "int". In the first the 4-byte one is type 1; in the second
  // it comes later, as type 2, and still takes the name, so the lookup must not settle for the
  // first or the last one seen.
  EXPECT_EQ (run_ctf_script ("open d table-v4.ctf\nlookup int\nsize 0x1\n"), "0x1\n4\n");
  EXPECT_EQ (run_ctf_script ("open d ints-reversed.ctf\nlookup int\nlookup int *\n"), "0x2\n0x3\n");
}

TEST (OpenImage, RecordsAndMembersTakeTheirThresholdForms)
{
  // Stored in the file as the generator wrote them: the reader walked
  // them with the right lengths or the table above would not read back.
  std::string data = fixture ("table-v4.ctf");
  int err = 0;
  ctf_dictionary_t *fp = ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err);
  ASSERT_NE (fp, nullptr);
  // Offsets of records 4..8 from the start of the type section: record 4
  // (12 bytes, two 12-byte members), 5 (12, two 16-byte), 6 (12, two
  // 16-byte), 7 (20, one 16-byte).
  uint32_t base = fp->ctf_header->cth_typeoff;
  // ctf_txlate gives each type's record offset, so the difference of two neighbours is the length
  // of the first. Type 4 has 536870911 bytes and short members: 12 + 2 * 12 = 36.
  EXPECT_EQ (fp->ctf_txlate[5] - fp->ctf_txlate[4], 12u + 2 * 12);
  // Type 5 is one byte larger than type 4, and that moves its members to the 16-byte form: 12 + 2
  // * 16 = 44.
  EXPECT_EQ (fp->ctf_txlate[6] - fp->ctf_txlate[5], 12u + 2 * 16);
  EXPECT_EQ (fp->ctf_txlate[7] - fp->ctf_txlate[6], 12u + 2 * 16);
  // At 4294967295 bytes the size no longer fits the short header, so type 7 takes 20 bytes and one
  // long member, 36 in all. Type 6, a byte smaller, still has the 12-byte header.
  EXPECT_EQ (fp->ctf_txlate[8] - fp->ctf_txlate[7], 20u + 16);
  EXPECT_EQ (fp->ctf_txlate[1], base);
  ctf_dict_close (fp);
}

TEST (OpenImage, NativeImageIsReadInPlace)
{
  std::string data = fixture ("table-v4.ctf");
  int err = 0;
  ctf_dictionary_t *fp = ctf_open_from_buffers (data.data (), data.size (), nullptr, 0, 0, nullptr, 0, &err);
  ASSERT_NE (fp, nullptr);
  // No private copy was made: the data starts right behind the header in the caller's own memory.
  // The caller must therefore keep that memory until the last close.
  EXPECT_EQ (fp->ctf_dynbase, nullptr);
  EXPECT_EQ (fp->ctf_buf, reinterpret_cast<const unsigned char *> (data.data ()) + sizeof (ctf_header_t));
  // Two references: the first close leaves it usable.
  ctf_dict_add_ref (fp);
  ctf_dict_close (fp);
  EXPECT_EQ (ctf_lookup_by_name (fp, "int"), 1u);
  ctf_dict_close (fp);
}

TEST (OpenImage, ParentOfAnotherDataModelIsRefused)
{
  int err = 0;
  ctf_dictionary_t *parent = ctf_new_dict (&err), *child = ctf_new_dict (&err);
  // The child keeps the model it was created with, so the two differ. The refusal is recorded on
  // the child, the first argument, and not on the parent.
  ASSERT_EQ (ctf_set_model (parent, CTF_MODEL_ILP32), 0);
  EXPECT_EQ (ctf_attach_parent (child, parent), -1);
  EXPECT_EQ (ctf_last_error (child), CTF_ERR_DATA_MODEL);
  EXPECT_EQ (ctf_set_model (parent, 3), -1);
  EXPECT_EQ (ctf_last_error (parent), EINVAL);
  ctf_dict_close (child);
  ctf_dict_close (parent);
}

// Every image cut short at each length, and with each byte of its header
// and type section changed: opening and walking never reads out of bounds.
TEST (OpenImage, DamagedImagesAreRefusedOrReadSafely)
{
  for (const char *image : {"table-v4.ctf", "table-v4-swapped.ctf", "table-v1.ctf", "table-v1-swapped.ctf",
                            "table-v4-zlib.ctf", "indexed.ctf"})
    {
      std::string whole = fixture (image);
      std::vector<std::string> variants;
      // Prefixes from 0 bytes up to one byte short of the whole.
      for (size_t len = 0; len < whole.size (); len++)
        variants.push_back (whole.substr (0, len));
      // Every byte of the whole image is replaced in turn by three values, so an image of n bytes
      // gives n prefixes and 3n changed copies. A replacement may equal the old byte, and then the
      // image simply opens.
      for (size_t i = 0; i < whole.size (); i++)
        for (unsigned char v : {0x00, 0x7f, 0xff})
          {
            std::string d = whole;
            d[i] = (char) v;
            variants.push_back (d);
          }
      for (const std::string &d : variants)
        {
          // A heap copy of exactly the image's length, so that a read past
          // its end is one the address checker sees.
          std::vector<char> copy (d.begin (), d.end ());
          int err = 0;
          ctf_dictionary_t *fp
            = ctf_open_from_buffers (copy.data (), copy.size (), nullptr, 0, 0, nullptr, 0, &err);
          if (!fp)
            {
              // A refusal has to say why: a null result with error 0 fails the test.
              EXPECT_NE (err, 0);
              continue;
            }
          // The text is thrown away. The walk is made only so that each record, member and name is
          // actually read.
          describe_all (fp);
          ctf_dict_close (fp);
        }
      // Thousands of failed opens can queue messages; draining them after each image keeps them
      // from later tests.
      global_diagnostics ();
    }
}
}
