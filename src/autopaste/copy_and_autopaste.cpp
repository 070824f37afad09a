#include "autopaste/copy_and_autopaste.hpp"

#include <thread>

#include "autopaste/bundle_lists.hpp"
#include "autopaste/jpeg_decode.hpp"
#include "autopaste/macos/accessibility.hpp"
#include "autopaste/macos/paste_keystroke.hpp"
#include "common/text.hpp"

namespace pixlatch::autopaste {
namespace {

constexpr std::string_view kManualPasteText = "已写入剪贴板（手动粘贴模式）";
constexpr std::string_view kNotTrustedText = "已写入剪贴板（需开启辅助功能权限以自动贴入）";
constexpr std::string_view kSkippedText = "已写入剪贴板（当前焦点为 {}）";
// The chord fills the first placeholder and the target the second, as in "(Cmd+V) → Notes".
constexpr std::string_view kPastedText = "已自动秒贴 ({}) → {}";
constexpr std::string_view kNotPostedText = "已写入剪贴板（按键注入未生效）";

constexpr std::string_view kDecodeFailedText = "JPEG decode failed: {}";
constexpr std::string_view kOpenFailedText = "Clipboard open failed: {}";
constexpr std::string_view kWriteFailedText = "Clipboard write failed: {}";

// Gives the frontmost application a moment after the clipboard changed
// before the keystroke arrives.
constexpr std::chrono::milliseconds kBeforeKeystroke{45};

}  // namespace

// The macos functions are overloaded, so a bare name could not initialise a std::function; each
// lambda picks the overload that uses the system calls.
PasteServices system_paste_services() {
  return PasteServices{
      .clipboard = &platform::system_clipboard_writer(),
      .ax_is_trusted = [] { return macos::ax_is_trusted(); },
      .frontmost_app = [] { return macos::frontmost_app(); },
      .post_paste_keystroke = [](bool is_terminal) { return macos::post_paste_keystroke(is_terminal); },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
}

Result<std::string> copy_and_autopaste(ByteView image, bool auto_paste) {
  return copy_and_autopaste(image, auto_paste, system_paste_services());
}

Result<std::string> copy_and_autopaste(ByteView image, bool auto_paste, const PasteServices& services) {
  // Decoded straight into the PNG that the clipboard will serve, so the
  // pixels are never copied on their way there.
  auto decoded = decode_jpeg_to_png(image);
  if (!decoded) return fail(fill_placeholders(kDecodeFailedText, {decoded.error()}));

  // The connection stays open until the paste is done, so the keystroke
  // always follows the image onto the clipboard.
  auto connection = services.clipboard->open();
  if (!connection) return fail(fill_placeholders(kOpenFailedText, {connection.error()}));
  auto written = (*connection)->write_png_image(std::move(*decoded));
  if (!written) return fail(fill_placeholders(kWriteFailedText, {written.error()}));

  if (!auto_paste) return std::string(kManualPasteText);
  return synthesize_frontmost_paste(services);
}

std::string synthesize_frontmost_paste() { return synthesize_frontmost_paste(system_paste_services()); }

std::string synthesize_frontmost_paste(const PasteServices& services) {
  // Asked before the frontmost application is looked up, because that lookup runs an external tool
  // and would be wasted without the permission.
  if (!services.ax_is_trusted()) return std::string(kNotTrustedText);
  const macos::FrontmostApp front = services.frontmost_app();
  // When the lookup found nothing, the identifier is empty and on neither list, so the paste goes
  // ahead with Command+V.
  if (is_on_bundle_list(front.bundle_id, PASTE_SKIP_BUNDLE_IDS)) {
    return fill_placeholders(kSkippedText, {front.display_name});
  }
  services.sleep(kBeforeKeystroke);
  const bool is_terminal = is_on_bundle_list(front.bundle_id, TERMINAL_BUNDLE_IDS);
  if (!services.post_paste_keystroke(is_terminal)) return std::string(kNotPostedText);
  const std::string_view chord = is_terminal ? "Ctrl+V" : "Cmd+V";
  // An application without a display name is shown by its identifier, for example
  // "dev.warp.Warp-Stable".
  const std::string_view target = front.display_name.empty() ? front.bundle_id : front.display_name;
  return fill_placeholders(kPastedText, {chord, target});
}

}  // namespace pixlatch::autopaste
