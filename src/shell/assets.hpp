#pragma once

// Lookup and decompression of the embedded asset table. Pure functions, any
// thread.

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/settings.hpp"

namespace pixlatch::shell {

// The asset stored under `key` (e.g. "/index.html"), or null.
const Asset* find_asset(std::span<const Asset> assets, std::string_view key);

// The asset's original bytes. Fails when the stored bytes are not a Brotli
// stream of exactly `original_size` bytes. Costs one decompression (about a
// millisecond for a page of tens of kilobytes).
Result<std::string> decompress_asset(const Asset& asset);

}  // namespace pixlatch::shell
