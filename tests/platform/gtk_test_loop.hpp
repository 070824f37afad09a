#pragma once

// GTK in tests: the test's thread becomes the main thread, and work that
// waits for the main loop runs beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace pixlatch::test_support {

// Initialises GTK once per process and makes the calling thread the owner
// of the default main context for good. False when there is no display.
bool init_gtk();

// Runs `work` on a thread of its own while this thread runs the main loop,
// and returns once `work` has.
void run_beside_main_loop(const std::function<void()>& work);

// Standard output of `argv` (searched through PATH), run while the main loop
// runs so that this process can answer the command's clipboard requests.
// Nothing when it cannot be started or exits with a failure.
std::optional<Bytes> command_output(std::vector<std::string> argv);

// The clipboard's content in `target`, read by xclip.
std::optional<Bytes> read_clipboard(const std::string& target);

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  Bytes rgba;  // RGBA rows without gaps (alpha 255 when the PNG has none)
};

// Decodes PNG bytes with GdkPixbuf.
std::optional<DecodedPng> decode_png(const Bytes& png);

}  // namespace pixlatch::test_support
