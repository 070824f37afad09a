#pragma once

// The lines that the relay worker writes into the last-event line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/frame.hpp"

namespace pixlatch::relay {

// A line that begins with this is a connecting text: the first no-frame
// answer replaces it by the ready text.
inline constexpr std::string_view kConnectingPrefix = "正在";

// "国内直连" for exactly "cn", "海外节点" for anything else.
std::string_view worker_region_label(std::string_view region);

// After the relay selection: the ready text with the round-trip time when one
// was measured, else the connecting text.
std::string start_text(std::string_view region, std::optional<std::uint64_t> rtt_ms);

// The ready text without a round-trip time, for the first no-frame answer.
std::string ready_text(std::string_view region);

std::string decryption_failed_text(std::string_view error);
std::string clipboard_failed_text(std::string_view error);

// The status text of the clipboard step with the phone's width and height and
// the image size in KB.
std::string delivered_text(std::string_view status, WireMeta meta, std::size_t image_bytes);

// (bytes + 512) / 1024, the remainder dropped: KiB rounded half up.
std::uint64_t image_size_kb(std::size_t image_bytes);

}  // namespace pixlatch::relay
