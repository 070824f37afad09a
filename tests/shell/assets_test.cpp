/*
 * Tests the lookup of an asset by its key and the Brotli decompression of an asset against its
 * recorded size. One compressed page serves the whole second test: it first comes back intact,
 * then the bytes or the recorded size are changed, one of them per case, and the full error text
 * is compared.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/shell_harness.hpp"

namespace pixlatch::shell {
namespace {

TEST(Assets, FindsEntriesByTheirExactKey) {
  const Asset assets[] = {{.key = "/index.html"}, {.key = "/app.css"}};
  // The result points into the caller's table, so the address is compared, not a copy.
  EXPECT_EQ(find_asset(assets, "/app.css"), &assets[1]);
  // Near misses: no leading slash, other case, trailing space, a mere prefix, nothing.
  for (const char* key : {"index.html", "/Index.html", "/index.html ", "/", ""}) {
    EXPECT_EQ(find_asset(assets, key), nullptr) << key;
  }
}

TEST(Assets, DecompressesToTheRecordedSizeOnly) {
  // The non-ASCII text makes size() a count of bytes, not of characters.
  const std::string page = "<!doctype html><p>Grüße · 你好</p>" + std::string(5000, 'x');
  const Bytes compressed = testing::brotli_compress(page);
  Bytes corrupt = compressed;
  // Changes one byte in the middle and keeps the length.
  corrupt[corrupt.size() / 2] ^= 0x5a;

  Result<std::string> good = decompress_asset({.key = "/p", .brotli = compressed, .original_size = page.size()});
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good.value(), page);

  const std::string size = std::to_string(page.size());
  struct Case {
    ByteView bytes;
    std::size_t recorded_size;
    std::string error;
  };
  const Case cases[] = {
      {compressed, page.size() - 1,
       "asset /p decompressed to " + size + " bytes instead of " + std::to_string(page.size() - 1)},
      {compressed, page.size() - 100, "asset /p is not a valid Brotli stream of " + std::to_string(page.size() - 100) +
                                          " bytes"},
      {compressed, page.size() + 1,
       "asset /p decompressed to " + size + " bytes instead of " + std::to_string(page.size() + 1)},
      {corrupt, page.size(), "asset /p is not a valid Brotli stream of " + size + " bytes"},
      {ByteView(), page.size(), "asset /p is not a valid Brotli stream of " + size + " bytes"},
  };
  for (const Case& c : cases) {
    Result<std::string> bad = decompress_asset({.key = "/p", .brotli = c.bytes, .original_size = c.recorded_size});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), c.error);
  }
}

}  // namespace
}  // namespace pixlatch::shell
