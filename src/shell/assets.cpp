#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace pixlatch::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view key) {
  for (const Asset& asset : assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const Asset& asset) {
  std::string output(asset.original_size, '\0');
  // One byte of headroom: a stream that is longer than recorded then fills
  // it instead of failing in a way that looks like any other corruption.
  output.push_back('\0');
  std::size_t decoded_size = output.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.brotli.size(), asset.brotli.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(output.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail("asset " + std::string(asset.key) + " is not a valid Brotli stream of " +
                std::to_string(asset.original_size) + " bytes");
  }
  if (decoded_size != asset.original_size) {
    return fail("asset " + std::string(asset.key) + " decompressed to " + std::to_string(decoded_size) +
                " bytes instead of " + std::to_string(asset.original_size));
  }
  output.resize(decoded_size);
  return output;
}

}  // namespace pixlatch::shell
