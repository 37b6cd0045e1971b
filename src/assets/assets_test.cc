/*
 * Checks the lookup from two sides: Asset runs against the table built into the executable, while
 * Find runs against small tables made in the test, so that damaged streams can be tried. Both take
 * the same path of normalising the name, matching it and inflating the entry. The table entries
 * hold bare pointers, so the byte arrays must outlive each lookup.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_table.h"

namespace assets {
namespace {

TEST(Asset, BackslashesCountAsSlashes) {
  auto plain = Asset("doc/page.html");
  auto backslashed = Asset("doc\\page.html");
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(backslashed.ok());
  EXPECT_EQ(plain.value(), backslashed.value());
}

TEST(Asset, UnknownNamesAreNotFound) {
  // Names match exactly: a different case, a leading slash, a folder alone and the empty name all
  // miss. The error repeats the name as it was asked for.
  for (const char* name : {"Doc/page.html", "/doc/page.html", "doc", "nssm.exe", ""}) {
    auto result = Asset(name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), std::string("open ") + name + ": file does not exist");
  }
}

TEST(Asset, EveryLookupGivesAFreshCopy) {
  auto first = Asset("banner/logo.txt");
  auto second = Asset("banner/logo.txt");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), second.value());
  // Writing into one result must not show in a later lookup, so the third call has to unpack the
  // stored bytes anew.
  first.value()[0] = '#';
  EXPECT_NE(first.value(), Asset("banner/logo.txt").value());
}

TEST(Asset, StoredStreamsAreGzipWithoutNameAndTime) {
  for (const StoredAsset& a : Table()) {
    // Ten bytes are the fixed part of a gzip header; the assertion keeps the index reads below in
    // range.
    ASSERT_GE(a.gzip_size, 10u) << a.name;
    EXPECT_EQ(a.gzip_data[0], 0x1f) << a.name;
    EXPECT_EQ(a.gzip_data[1], 0x8b) << a.name;
    EXPECT_EQ(a.gzip_data[2], 8) << a.name;         // deflate
    EXPECT_EQ(a.gzip_data[3] & 0x08, 0) << a.name;  // no file name
    // Bytes 4 to 7 are the modification time; their OR is zero only when all four are.
    EXPECT_EQ(a.gzip_data[4] | a.gzip_data[5] | a.gzip_data[6] | a.gzip_data[7], 0) << a.name;
    EXPECT_TRUE(Asset(a.name).ok()) << a.name;
  }
}

TEST(Find, BrokenStreamGivesTheReadError) {
  // A whole header and two bytes of deflate data, without a trailer. The last four bytes are then
  // read as a huge size, which is capped at 12 * 1032 = 12384 before the buffer is made.
  static const unsigned char kTruncated[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x4b, 0x4c};
  static const unsigned char kGarbage[] = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'};
  std::vector<StoredAsset> table = {{"a/cut.txt", kTruncated, sizeof kTruncated},
                                    {"a/garbage.txt", kGarbage, sizeof kGarbage}};
  // Asking with a backslash shows both names in the message: first the one asked for, then the
  // stored one in quotes.
  auto cut = Find(table, "a\\cut.txt");
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with("Asset a\\cut.txt can't read by error: Read \"a/cut.txt\": "))
      << cut.error();
  auto garbage = Find(table, "a/garbage.txt");
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().starts_with(
      "Asset a/garbage.txt can't read by error: Read \"a/garbage.txt\": "))
      << garbage.error();
}

// The trailer's size is checked against what was unpacked: a stream that
// states too little, too much or nothing fails cleanly and is never cut to
// the stated size or read past its content.
TEST(Find, AStreamWhoseTrailerStatesAnotherSizeFailsCleanly) {
  std::string big;
  for (int i = 0; i < 200'000; ++i) big += static_cast<char>('a' + i * 7 % 26);
  for (const std::string& content : {std::string(), std::string("x"), big}) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> gz(deflateBound(&z, content.size()));
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = gz.data();
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case. Cutting it to the bytes written puts the trailer at
    // the very end, where the size is patched below.
    gz.resize(z.total_out);
    deflateEnd(&z);
    for (std::uint32_t stated : {std::uint32_t(content.size()), 0u, 1u, 0xFFFFFFFFu}) {
      std::vector<unsigned char> stream = gz;
      // The size is stored lowest byte first: 200000 is 0x30D40 and becomes 40 0D 03 00. The
      // checksum before it stays intact, so the size alone is wrong.
      for (int k = 0; k < 4; ++k) stream[stream.size() - 4 + k] = (stated >> (8 * k)) & 0xFF;
      std::vector<StoredAsset> table = {{"a/b", stream.data(), stream.size()}};
      auto unpacked = Find(table, "a/b");
      // Compared by value, since 0 is the true size of the empty content and 1 that of "x".
      if (stated == content.size()) {
        ASSERT_TRUE(unpacked.ok()) << unpacked.error();
        EXPECT_EQ(unpacked.value(), content);
      } else {
        EXPECT_FALSE(unpacked.ok()) << content.size() << " stated " << stated;
      }
    }
  }
}

}  // namespace
}  // namespace assets
