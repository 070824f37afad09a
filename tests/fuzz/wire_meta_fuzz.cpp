// Any metadata text from a frame: the reader never crashes or throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)pixlatch::relay::parse_wire_meta(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
