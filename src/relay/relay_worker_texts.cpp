/*
 * Builds the worker's status lines by filling the {} slots of fixed templates in argument order,
 * with region codes first turned into display labels.
 */
#include "relay/relay_worker_texts.hpp"

#include "common/text.hpp"

namespace pixlatch::relay {
namespace {

constexpr std::string_view kRegionLabelCn = "国内直连";
constexpr std::string_view kRegionLabelGlobal = "海外节点";

constexpr std::string_view kReadyWithRttText = "线路已就绪 ({} · {}ms) · 等待手机扫码拍图";
// Must keep starting with kConnectingPrefix: the worker recognises this line by that prefix when
// it swaps in the ready text.
constexpr std::string_view kConnectingText = "正在连接{}...";
constexpr std::string_view kReadyText = "线路已就绪 ({}) · 等待手机扫码拍图";
constexpr std::string_view kDecryptionFailedText = "端到端解密失败: {}";
constexpr std::string_view kClipboardFailedText = "剪贴板写入失败: {}";
constexpr std::string_view kDeliveredText = "{} · {}×{} ({} KB)";

}  // namespace

std::string_view worker_region_label(std::string_view region) {
  return region == "cn" ? kRegionLabelCn : kRegionLabelGlobal;
}

std::string start_text(std::string_view region, std::optional<std::uint64_t> rtt_ms) {
  // Tests presence, not value, so a measured 0 ms still gives the ready text.
  if (rtt_ms) return fill_placeholders(kReadyWithRttText, {worker_region_label(region), std::to_string(*rtt_ms)});
  return fill_placeholders(kConnectingText, {worker_region_label(region)});
}

std::string ready_text(std::string_view region) {
  return fill_placeholders(kReadyText, {worker_region_label(region)});
}

std::string decryption_failed_text(std::string_view error) {
  return fill_placeholders(kDecryptionFailedText, {error});
}

std::string clipboard_failed_text(std::string_view error) {
  return fill_placeholders(kClipboardFailedText, {error});
}

std::string delivered_text(std::string_view status, WireMeta meta, std::size_t image_bytes) {
  return fill_placeholders(kDeliveredText, {status, std::to_string(meta.w), std::to_string(meta.h),
                                            std::to_string(image_size_kb(image_bytes))});
}

// Widened to 64 bits before adding, so a narrower size_t cannot wrap. 1535 bytes give 2047 / 1024
// = 1, 1536 give 2, and anything under 512 gives 0.
std::uint64_t image_size_kb(std::size_t image_bytes) { return (std::uint64_t{image_bytes} + 512) / 1024; }

}  // namespace pixlatch::relay
