// The scan count on arbitrary bytes: the count never reads outside them and
// is never below the number of scans that libjpeg's decoder reads from them,
// whatever their layout. The decoder runs through every warning, as a
// decode without TurboJPEG's stop-on-warning flag would, so that it reads
// every scan it can find.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// After <cstdio>: jpeglib.h uses FILE without including it.
#include <jpeglib.h>

#include "autopaste/jpeg_scans.hpp"

namespace {

// Keeps each run to a few milliseconds: a scan's cost grows with the image,
// while which scans the decoder finds depends on the layout alone.
constexpr unsigned long kMaxPixels = 256 * 256;
constexpr long kMaxDecoderMemory = 16L << 20;

struct ErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void leave_by_jump(j_common_ptr codec) { std::longjmp(reinterpret_cast<ErrorExit*>(codec->err)->jump, 1); }

void stay_quiet(j_common_ptr) {}

// The number of start-of-scan markers that the decoder has read once it has
// decoded `data` as far as it can. Holds nothing with a destructor across
// the jump.
int scans_read_by_decoder(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct decoder{};
  ErrorExit errors{};
  decoder.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = leave_by_jump;
  errors.manager.output_message = stay_quiet;
  jpeg_create_decompress(&decoder);
  decoder.mem->max_memory_to_use = kMaxDecoderMemory;
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder, TRUE);
    if (static_cast<unsigned long>(decoder.image_width) * decoder.image_height <= kMaxPixels) {
      jpeg_start_decompress(&decoder);
      static JSAMPLE row[kMaxPixels * 4];
      JSAMPROW rows[1] = {row};
      while (decoder.output_scanline < decoder.output_height) jpeg_read_scanlines(&decoder, rows, 1);
      jpeg_finish_decompress(&decoder);
    }
  }
  const int scans = decoder.input_scan_number;
  jpeg_destroy_decompress(&decoder);
  return scans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t counted = pixlatch::autopaste::count_jpeg_scans({data, size});
  const int read = scans_read_by_decoder(data, size);
  if (read < 0 || counted < static_cast<std::size_t>(read)) __builtin_trap();
  return 0;
}
