/*
 * Builds JPEG files in memory and edits them at the marker level. Each make_ function fills a
 * tightly packed pixel buffer and hands it to compress, which opens a TurboJPEG handle for that
 * one call. as_twelve_scan_progressive goes through libjpeg instead, where transcode can set the
 * scan script itself and moves coefficients without decoding them to pixels. The scan edits locate
 * their bytes with scan_extent, and the EXIF functions insert right behind the two-byte start
 * marker. The edits return a new array, except set_frame_size, which changes its argument in
 * place.
 */
#include "support/jpeg_fixtures.hpp"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

// After <cstdio>: jpeglib.h uses FILE without including it.
#include <jpeglib.h>

namespace pixlatch::test_support {
namespace {

// `pixels` must hold width * height pixels of `pixel_format` with no padding between rows, because
// the pitch of 0 passed below tells TurboJPEG to work out the row length from the width.
Bytes compress(const Bytes& pixels, std::uint32_t width, std::uint32_t height, int pixel_format,
               int subsampling, int flags = 0) {
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) throw std::runtime_error("tjInitCompress failed");
  // A null pointer with size 0 makes TurboJPEG allocate the output itself, so the buffer must go
  // back through tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(compressor, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height),
                             pixel_format, &jpeg, &size, subsampling, 90, flags);
  // The message is copied into a string here because tjGetErrorStr2 points into the handle, which
  // the next line destroys.
  const std::string error = rc == 0 ? "" : tjGetErrorStr2(compressor);
  tjDestroy(compressor);
  if (rc != 0) throw std::runtime_error("tjCompress2: " + error);
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

Bytes gradient_pixels(std::uint32_t width, std::uint32_t height, JpegColour colour) {
  const bool grey = colour == JpegColour::grey;
  const std::size_t channels = grey ? 1 : 3;
  Bytes pixels(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * channels];
      // Red runs from exactly 0 at the left edge to 255 at the right: for width 5 the columns get
      // 0, 63, 127, 191 and 255. A width of 1 divides by 1 instead of 0.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      if (!grey) {
        p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
        // Blue wraps around, which puts sharp steps into the picture: x = 10, y = 40 gives 310 %
        // 256 = 54.
        p[2] = static_cast<std::uint8_t>((x * 3 + y * 7) % 256);
      }
    }
  }
  return pixels;
}

// libjpeg reports a failure through this exit; it jumps back to the frame
// that set `jump`, which holds nothing that needs a destructor.
struct JpegErrorExit {
  // Must stay the first member: libjpeg hands back a pointer to the manager, and leave_by_jump
  // casts it to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf* jump;
};

// libjpeg does not expect error_exit to return, so control has to leave by the jump. The value 1
// makes setjmp in transcode return non-zero and take its clean-up branch.
[[noreturn]] void leave_by_jump(j_common_ptr codec) {
  std::longjmp(*reinterpret_cast<JpegErrorExit*>(codec->err)->jump, 1);
}

// Twelve scans for Y, Cb, Cr: the DC bands one component at a time, then
// the usual spectral selection and successive approximation.
const jpeg_scan_info kTwelveScanScript[kTwelveScans] = {
    {1, {0}, 0, 0, 0, 1},  {1, {1}, 0, 0, 0, 1},  {1, {2}, 0, 0, 0, 1},        {1, {0}, 1, 5, 0, 2},
    {1, {2}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 1}, {1, {0}, 6, 63, 0, 2},       {1, {0}, 1, 63, 2, 1},
    {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {2}, 1, 63, 1, 0}, {1, {1}, 1, 63, 1, 0}, {1, {0}, 1, 63, 1, 0},
};

// Returns false when libjpeg reports an error or the source does not have three components. On
// success *out holds a malloc'ed buffer of *out_size bytes that the caller must free. `jpeg` is
// read in place and must stay unchanged during the call.
bool transcode(const Bytes& jpeg, unsigned restart_interval, unsigned char** out, unsigned long* out_size) {
  jpeg_decompress_struct source{};
  jpeg_compress_struct target{};
  std::jmp_buf jump;
  JpegErrorExit source_errors{{}, &jump};
  JpegErrorExit target_errors{{}, &jump};
  source.err = jpeg_std_error(&source_errors.manager);
  // Set after jpeg_std_error, which fills in every handler and would put the default one back, and
  // that one ends the process.
  source_errors.manager.error_exit = leave_by_jump;
  target.err = jpeg_std_error(&target_errors.manager);
  target_errors.manager.error_exit = leave_by_jump;
  jpeg_create_decompress(&source);
  jpeg_create_compress(&target);
  // The direct call yields 0 and falls through. A later longjmp comes back here with 1, when both
  // codec objects exist and can be destroyed.
  if (setjmp(jump) != 0) {
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
    return false;
  }
  jpeg_mem_src(&source, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&source, TRUE);
  if (source.num_components != 3) std::longjmp(jump, 1);  // the script names three components
  // These are the quantised DCT coefficients, not pixels, so nothing is rounded again. The arrays
  // belong to `source`, which therefore has to live until the target is finished.
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
  jpeg_copy_critical_parameters(&source, &target);
  // The script and the restart interval come after jpeg_copy_critical_parameters, because that
  // call resets the target to defaults and would wipe them.
  target.scan_info = kTwelveScanScript;
  target.num_scans = static_cast<int>(kTwelveScans);
  target.restart_interval = restart_interval;
  // With *out null, libjpeg allocates the buffer and enlarges it as needed; the final pointer and
  // size are stored by jpeg_finish_compress.
  jpeg_mem_dest(&target, out, out_size);
  jpeg_write_coefficients(&target, coefficients);
  jpeg_finish_compress(&target);
  jpeg_finish_decompress(&source);
  jpeg_destroy_compress(&target);
  jpeg_destroy_decompress(&source);
  return true;
}

// Where scan number `scan` begins (its start-of-scan marker) and ends (the
// marker after its entropy-coded data), in one of our own well-formed files.
std::pair<std::size_t, std::size_t> scan_extent(const Bytes& jpeg, std::size_t scan) {
  // Starts behind the two bytes of the start-of-image marker, which has no length field.
  std::size_t at = 2;
  std::size_t seen = 0;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t begin = at;
    // The length field counts its own two bytes but not the marker's two, so a field of 12 moves
    // on by 14.
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    if (marker != 0xDA) continue;
    // Entropy-coded data has no length, so its end must be searched for. 0xFF 0x00 is a stuffed
    // data byte and 0xFF 0xD0 to 0xD7 are restart markers; both belong to the scan, and any other
    // marker ends it.
    while (at + 1 < jpeg.size() &&
           !(jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7))) {
      ++at;
    }
    if (seen++ == scan) return {begin, at};
  }
  throw std::runtime_error("the JPEG has no scan number " + std::to_string(scan));
}

}  // namespace

Bytes make_jpeg(std::uint32_t width, std::uint32_t height, JpegColour colour) {
  const bool grey = colour == JpegColour::grey;
  return compress(gradient_pixels(width, height, colour), width, height, grey ? TJPF_GRAY : TJPF_RGB,
                  grey ? TJSAMP_GRAY : TJSAMP_420);
}

Bytes make_progressive_jpeg(std::uint32_t width, std::uint32_t height) {
  return compress(gradient_pixels(width, height, JpegColour::rgb), width, height, TJPF_RGB, TJSAMP_420,
                  TJFLAG_PROGRESSIVE);
}

// Divides by the full width and height, so the ramps stop just short of 255 (99 * 255 / 100 = 252
// in the last of 100 columns). Blue climbs along the diagonal and never wraps, unlike in
// gradient_pixels, which keeps sharp edges out.
Bytes make_smooth_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes pixels(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::size_t{x} * 255 / width);
      p[1] = static_cast<std::uint8_t>(std::size_t{y} * 255 / height);
      p[2] = static_cast<std::uint8_t>((std::size_t{x} + y) * 255 / (std::size_t{width} + height));
    }
  }
  return compress(pixels, width, height, TJPF_RGB, TJSAMP_420);
}

Bytes as_twelve_scan_progressive(const Bytes& jpeg, unsigned restart_interval) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool done = transcode(jpeg, restart_interval, &out, &size);
  Bytes progressive;
  if (done) progressive.assign(out, out + size);
  // libjpeg's memory destination allocates with malloc, so this is free and not tjFree.
  std::free(out);
  if (!done) throw std::runtime_error("libjpeg could not write the progressive form");
  return progressive;
}

// The copies start at the scan's own marker and leave out the Huffman tables in front of it, which
// stay in force until redefined. A 40-byte scan with 1,000 copies adds 40,000 bytes; with 0 copies
// the result equals `jpeg`.
Bytes with_repeated_scan(const Bytes& jpeg, std::size_t scan, std::size_t copies) {
  const auto [begin, end] = scan_extent(jpeg, scan);
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  out.reserve(jpeg.size() + (end - begin) * copies);
  for (std::size_t i = 0; i < copies; ++i) {
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(begin),
               jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(end), jpeg.end());
  return out;
}

Bytes with_scans_behind_reserved_marker(const Bytes& jpeg, std::size_t scan, std::size_t copies) {
  const auto [begin, end] = scan_extent(jpeg, scan);
  const std::size_t scan_size = end - begin;
  // For a 30-byte scan 2,184 copies make 65,520 bytes and fit, with 13 bytes of padding; one more
  // makes 65,550 and throws.
  if (scan_size * copies > kReservedSegmentPayload) {
    throw std::runtime_error(std::to_string(copies) + " copies of " + std::to_string(scan_size) +
                             " bytes do not fit into one segment");
  }
  std::size_t restart = begin + 2;
  // Looks for the first restart marker, staying inside this scan so that a marker of a later one
  // is not taken by mistake.
  while (restart + 1 < end && !(jpeg[restart] == 0xFF && jpeg[restart + 1] >= 0xD0 && jpeg[restart + 1] <= 0xD7)) {
    ++restart;
  }
  if (restart + 1 >= end) throw std::runtime_error("scan " + std::to_string(scan) + " has no restart marker");
  const auto at = [&jpeg](std::size_t offset) { return jpeg.begin() + static_cast<std::ptrdiff_t>(offset); };
  // Keeps everything up to and including the restart marker, so the inserted segment comes
  // directly behind it.
  Bytes out(jpeg.begin(), at(restart + 2));
  out.insert(out.end(), {0xFF, 0x02, 0xFF, 0xFF});
  for (std::size_t i = 0; i < copies; ++i) out.insert(out.end(), at(begin), at(end));
  out.resize(out.size() + kReservedSegmentPayload - scan_size * copies, 0x00);
  // The rest of the original scan and file follows the segment unchanged.
  out.insert(out.end(), at(restart + 2), jpeg.end());
  return out;
}

Bytes make_photo_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes pixels(std::size_t{width} * height * 3);
  // The seed is fixed, so the same size gives the same pixels on every run.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Takes the upper half of the generator's state, as the low bits of such a generator repeat
      // after short periods. The result lies between -6 and 5, and all three channels share it, so
      // the grain changes brightness more than hue.
      const int grain = static_cast<int>((noise >> 16) % 12) - 6;
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(static_cast<int>(x * 200 / width) + 30 + grain);
      p[1] = clamp(static_cast<int>(y * 180 / height) + 40 + grain);
      p[2] = clamp(static_cast<int>((x + y) * 120 / (width + height)) + 80 + grain);
    }
  }
  return compress(pixels, width, height, TJPF_RGB, TJSAMP_420);
}

void set_frame_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
  // Walk the marker segments after SOI up to the first start-of-frame.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    // The codes 0xC0 to 0xCF are frame headers except for three: 0xC4 (Huffman tables), 0xC8
    // (reserved) and 0xCC (arithmetic coding tables). A progressive file uses 0xC2, so it is found
    // as well.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      // length(2) precision(1) height(2) width(2)
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      // Both fields are big-endian with the height first: 640 × 480 is written as 01 E0 02 80.
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return;
    }
    at += 2 + length;
  }
  throw std::runtime_error("no start-of-frame marker");
}

Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation) {
  const std::uint8_t segment[] = {
      0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00,  // APP1, length filled in below
      'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,          // big-endian TIFF header, IFD0 at offset 8
      0x00, 0x01,                                            // one entry
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,        // Orientation, SHORT, count 1
      static_cast<std::uint8_t>(orientation >> 8), static_cast<std::uint8_t>(orientation), 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,  // no next IFD
  };
  Bytes out = jpeg;
  // Needs a `jpeg` of at least two bytes; the segment goes between its start marker and whatever
  // followed.
  out.insert(out.begin() + 2, std::begin(segment), std::end(segment));
  // The segment is 36 bytes and the length leaves out the marker, so the field gets 34. Its bytes
  // sit at 4 and 5 because the start marker and the APP1 marker come first.
  const std::size_t length = sizeof segment - 2;
  out[4] = static_cast<std::uint8_t>(length >> 8);
  out[5] = static_cast<std::uint8_t>(length);
  return out;
}

Bytes with_exif_thumbnail(const Bytes& jpeg, const Bytes& thumbnail) {
  // Big-endian TIFF: an empty IFD0 that links to IFD1, whose two entries
  // give the thumbnail's offset (44, right after IFD1) and length.
  const auto append_be32 = [](Bytes& to, std::size_t v) {
    to.insert(to.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  };
  Bytes segment = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00,  // APP1, length filled in below
                   'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,          // TIFF header, IFD0 at offset 8
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x0E,                      // IFD0: no entries, IFD1 at 14
                   0x00, 0x02,                                              // IFD1: two entries
                   0x02, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};        // JPEGInterchangeFormat, LONG, 1
  // Counted from the first 'M': 8 bytes of header, 6 of IFD0, then 2 + 2 * 12 + 4 of IFD1 make 44.
  // A change to the entries above or below changes this number.
  append_be32(segment, 44);
  segment.insert(segment.end(), {0x02, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01});  // ...Length, LONG, 1
  append_be32(segment, thumbnail.size());
  append_be32(segment, 0);  // no next IFD
  segment.insert(segment.end(), thumbnail.begin(), thumbnail.end());
  const std::size_t length = segment.size() - 2;
  // Everything but the marker and the thumbnail takes 52 bytes, so the largest thumbnail that fits
  // has 65,483 bytes.
  if (length > 0xFFFF) throw std::runtime_error("the thumbnail does not fit into one segment");
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  Bytes out = jpeg;
  out.insert(out.begin() + 2, segment.begin(), segment.end());
  return out;
}

}  // namespace pixlatch::test_support
