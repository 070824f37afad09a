/*
 * Runs copy_and_autopaste on recording fakes that share one log, so that the status text and the
 * order of side effects are checked together. A successful run decodes, opens and writes the
 * clipboard, then in automatic mode asks for trust, looks up the front application and may post a
 * keystroke, and closes the connection last. The single tests show where a failure cuts this path
 * short: nothing is logged after a failed decode, only the open after a failed open, and a close
 * still follows a failed write.
 */
#include "autopaste/copy_and_autopaste.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopaste/jpeg_decode.hpp"
#include "support/jpeg_fixtures.hpp"
#include "support/recording_paste_services.hpp"

namespace pixlatch::autopaste {
namespace {

using Calls = std::vector<std::string>;

// One row holds the state given to the fakes and the results expected from it. A fake's setting
// has no effect when the path ends before it is asked: NotTrusted names a front application that
// is never looked up.
struct PasteCase {
  const char* name;
  bool auto_paste;
  bool trusted;
  macos::FrontmostApp front;
  bool keystroke_posted;
  std::string status;
  Calls input_calls;  // between the clipboard write and the connection's close
};

// Prints the row's name in failure reports, where GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

class CopyAndAutopasteOutcome : public ::testing::TestWithParam<PasteCase> {};

TEST_P(CopyAndAutopasteOutcome, GivesItsStatusAfterTheCallsInOrder) {
  const PasteCase& c = GetParam();
  test_support::RecordingPasteServices fakes;
  fakes.trusted = c.trusted;
  fakes.front = c.front;
  fakes.keystroke_posted = c.keystroke_posted;
  const Bytes jpeg = test_support::make_jpeg(16, 8);

  auto result = copy_and_autopaste(jpeg, c.auto_paste, fakes.services());

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, c.status);
  // The row's calls go between write and close, so the connection has to stay open until the
  // keystroke is done. For ManualMode, with no calls of its own, the list is open, write 16x8,
  // close.
  Calls expected = {"clipboard open", "clipboard write 16x8"};
  expected.insert(expected.end(), c.input_calls.begin(), c.input_calls.end());
  expected.push_back("clipboard close");
  EXPECT_EQ(fakes.log.calls(), expected);

  // Expects the image exactly as the decoder gives it, since the lossy JPEG does not return the
  // drawn values. The size is 16 × 8 × 4 = 512 bytes.
  auto decoded = decode_jpeg_to_rgba(jpeg);
  ASSERT_TRUE(decoded.ok());
  const auto images = fakes.clipboard.images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 16u);
  EXPECT_EQ(images[0].height, 8u);
  EXPECT_EQ(images[0].rgba, Bytes(decoded->bytes().begin(), decoded->bytes().end()));
}

// Trust is asked first and the lookup follows only if it is granted, which is why the NotTrusted
// row lists just the first call.
const Calls LOOKUP = {"ax_is_trusted", "frontmost_app"};
// Appends to a copy, so LOOKUP stays as it is: with a sleep and a post the result has four calls.
Calls lookup_then(std::initializer_list<std::string> rest) {
  Calls calls = LOOKUP;
  calls.insert(calls.end(), rest);
  return calls;
}

// A front application on the skip list ends after the lookup, with no sleep and no key. Otherwise
// a terminal gets Ctrl+V and the rest Cmd+V, an empty identifier included. An empty display name
// is treated in two ways: the status after a paste falls back to the bundle identifier, while the
// skip status leaves the gap. Row names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyAndAutopasteOutcome,
    ::testing::Values(
        PasteCase{"ManualMode", false, true, {"com.example.editor", "Editor"}, true, "已写入剪贴板（手动粘贴模式）", {}},
        PasteCase{"NotTrusted", true, false, {"com.example.editor", "Editor"}, true,
                  "已写入剪贴板（需开启辅助功能权限以自动贴入）", {"ax_is_trusted"}},
        PasteCase{"SkipListIgnoresCase", true, true, {"COM.APPLE.FINDER", "Finder"}, true,
                  "已写入剪贴板（当前焦点为 Finder）", LOOKUP},
        PasteCase{"SkipListWithEmptyName", true, true, {"com.apple.Preview", ""}, true, "已写入剪贴板（当前焦点为 ）",
                  LOOKUP},
        PasteCase{"OwnWindow", true, true, {"app.pixlatch.desktop", "Pixlatch"}, true,
                  "已写入剪贴板（当前焦点为 Pixlatch）", LOOKUP},
        PasteCase{"TerminalIgnoresCase", true, true, {"COM.apple.terminal", "终端"}, true, "已自动秒贴 (Ctrl+V) → 终端",
                  lookup_then({"sleep 45 ms", "post Ctrl+V"})},
        PasteCase{"Kitty", true, true, {"net.kovidgoyal.kitty", "kitty"}, true, "已自动秒贴 (Ctrl+V) → kitty",
                  lookup_then({"sleep 45 ms", "post Ctrl+V"})},
        PasteCase{"LongerThanATerminalEntry", true, true, {"com.apple.Terminal.beta", "Beta"}, true,
                  "已自动秒贴 (Cmd+V) → Beta", lookup_then({"sleep 45 ms", "post Cmd+V"})},
        PasteCase{"UnnamedFrontmost", true, true, {"", ""}, true, "已自动秒贴 (Cmd+V) → ",
                  lookup_then({"sleep 45 ms", "post Cmd+V"})},
        PasteCase{"BundleIdWhenNameEmpty", true, true, {"com.example.editor", ""}, true,
                  "已自动秒贴 (Cmd+V) → com.example.editor", lookup_then({"sleep 45 ms", "post Cmd+V"})},
        PasteCase{"KeystrokeNotPosted", true, true, {"com.example.editor", "Editor"}, false,
                  "已写入剪贴板（按键注入未生效）", lookup_then({"sleep 45 ms", "post Cmd+V"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Automatic mode is on, yet the log stays empty: decoding comes before the clipboard is opened.
TEST(CopyAndAutopaste, UndecodableBytesTouchNothing) {
  test_support::RecordingPasteServices fakes;
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  auto result = copy_and_autopaste(png, true, fakes.services());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "JPEG decode failed: Not a JPEG file: starts with 0x89 0x50");
  EXPECT_TRUE(fakes.log.calls().empty());
}

TEST(CopyAndAutopaste, OversizedJpegFailsToDecode) {
  test_support::RecordingPasteServices fakes;
  Bytes jpeg = test_support::make_jpeg(16, 16);
  // Only the size in the header changes, to one pixel over the limit of 8192; no image of that
  // width has to be made.
  test_support::set_frame_size(jpeg, 8193, 16);
  auto result = copy_and_autopaste(jpeg, false, fakes.services());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "JPEG decode failed: image width 8193 exceeds the limit of 8192 pixels");
  EXPECT_TRUE(fakes.log.calls().empty());
}

TEST(CopyAndAutopaste, OpenFailureIsReportedAndNothingIsPasted) {
  test_support::RecordingPasteServices fakes;
  fakes.clipboard.set_open_error("cannot open display: :7");
  auto result = copy_and_autopaste(test_support::make_jpeg(8, 8), true, fakes.services());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Clipboard open failed: cannot open display: :7");
  // There is no close, because no connection was obtained.
  EXPECT_EQ(fakes.log.calls(), Calls{"clipboard open"});
}

// The fake logs the write before it fails. The close must follow all the same, and neither the
// trust query nor the lookup may appear although automatic mode is on.
TEST(CopyAndAutopaste, WriteFailureIsReportedAndTheConnectionReleased) {
  test_support::RecordingPasteServices fakes;
  fakes.clipboard.set_write_error("owner refused");
  auto result = copy_and_autopaste(test_support::make_jpeg(8, 8), true, fakes.services());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Clipboard write failed: owner refused");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(fakes.log.calls(), (Calls{"clipboard open", "clipboard write 8x8", "clipboard close"}));
  EXPECT_TRUE(fakes.clipboard.images().empty());
}

}  // namespace
}  // namespace pixlatch::autopaste
