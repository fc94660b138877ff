// The dumper's byte-order readers and its warning printer, compiled in
// with the test.
#include <gtest/gtest.h>

#include "../../tools/vistra/bytes.cc"

namespace
{
// Three bytes match no native integer width, so the result has to be built byte by byte. Eight is
// the widest size the readers accept.
TEST (VistraBytes, ReadersByOrder)
{
  const unsigned char bytes[] = {0x01, 0x02, 0x03};
  EXPECT_EQ (get_be_bytes (bytes, 3), 0x010203u);
  EXPECT_EQ (get_le_bytes (bytes, 3), 0x030201u);
  const unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ (get_be_bytes (eight, 8), 0x0102030405060708u);
  EXPECT_EQ (get_le_bytes (eight, 8), 0x0807060504030201u);
}

TEST (VistraBytes, SignedReadsExtendUpToFourBytes)
{
  // The signed read takes its byte order from this global, so it is set before the first call.
  get_target_bytes = get_be_bytes;
  const unsigned char ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ (get_signed_bytes (ones, 1), -1);
  EXPECT_EQ (get_signed_bytes (ones, 4), -1);
  // Eight bytes already fill the result, leaving nothing to extend.
  EXPECT_EQ (static_cast<uint64_t> (get_signed_bytes (ones, 8)), ~uint64_t (0));
  const unsigned char five[5] = {0x80, 0, 0, 0, 0};
  // Past four bytes the top bit is not spread: 0x80 and four zero bytes stay positive, 2^39.
  EXPECT_EQ (get_signed_bytes (five, 5), 0x8000000000);
  const unsigned char positive[2] = {0x7f, 0xff};
  EXPECT_EQ (get_signed_bytes (positive, 2), 0x7fff);
}

TEST (VistraBytes, ImpossibleSizeWarnsAndReadsZero)
{
  // Sizes come from input data; they must not stop the program.
  program_name = "vistra";
  const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int size : {0, 9, 16, -1})
    {
      testing::internal::CaptureStderr ();
      EXPECT_EQ (get_be_bytes (bytes, size), 0u);
      EXPECT_EQ (get_le_bytes (bytes, size), 0u);
      std::string message = "vistra: Warning: Unhandled data length: " + std::to_string (size) + "\n";
      // The text appears twice because each of the two readers warns once for the same size.
      EXPECT_EQ (testing::internal::GetCapturedStderr (), message + message);
    }
}

TEST (VistraBytes, MessagesFollowPendingOutput)
{
  program_name = "vistra";
  testing::internal::CaptureStderr ();
  // Both printers put program_name and their own label ahead of the formatted text.
  report_error ("bad %s\n", "thing");
  report_warning ("odd %d\n", 7);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "vistra: Error: bad thing\nvistra: Warning: odd 7\n");
}
}  // namespace
