#include "autopaste/jpeg_scans.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/jpeg_fixtures.hpp"

namespace pixlatch::autopaste {
namespace {

using test_support::JpegColour;
using test_support::make_jpeg;

struct ScanCase {
  const char* name;
  Bytes jpeg;
  std::size_t scans;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

Bytes inserted_after_start(Bytes jpeg, const Bytes& bytes) {
  jpeg.insert(jpeg.begin() + 2, bytes.begin(), bytes.end());
  return jpeg;
}

// Without its end marker and the last byte of its last scan's data.
Bytes cut_short(Bytes jpeg) {
  jpeg.resize(jpeg.size() - 3);
  return jpeg;
}

const Bytes SOI = {0xFF, 0xD8};
const Bytes SOS_HEADER = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

Bytes handmade(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class JpegScanCount : public ::testing::TestWithParam<ScanCase> {};

// Exact for the files that cameras and encoders write; an upper bound for
// everything else, never below what the decoder reads.
TEST_P(JpegScanCount, BoundsTheScansTheDecoderCanRead) {
  EXPECT_EQ(count_jpeg_scans(GetParam().jpeg), GetParam().scans);
}

const Bytes& twelve_scans_with_restarts() {
  static const Bytes jpeg = test_support::as_twelve_scan_progressive(make_jpeg(64, 48), 1);
  return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegScanCount,
    ::testing::Values(
        ScanCase{"Baseline", make_jpeg(40, 24), 1}, ScanCase{"Grey", make_jpeg(33, 17, JpegColour::grey), 1},
        ScanCase{"Progressive", test_support::make_progressive_jpeg(64, 48), 10},
        ScanCase{"TwelveScans", test_support::as_twelve_scan_progressive(make_jpeg(64, 48)), 12},
        // Restart markers every MCU lie inside every scan's data.
        ScanCase{"TwelveScansWithRestarts", twelve_scans_with_restarts(), 12},
        ScanCase{"RepeatedScan", test_support::with_repeated_scan(make_jpeg(32, 32), 0, 2000), 2001},
        // The decoder resynchronises at the reserved marker and reads the
        // 300 copies that a walk would skip as one segment's payload.
        ScanCase{"ScansBehindAReservedMarker",
                 test_support::with_scans_behind_reserved_marker(twelve_scans_with_restarts(),
                                                                 test_support::kSparseAcScan, 300),
                 312},
        // The thumbnail's ten scans lie inside the EXIF segment, where the
        // decoder does not read them; they count all the same.
        ScanCase{"ProgressiveThumbnailInExif",
                 test_support::with_exif_thumbnail(make_jpeg(64, 48), test_support::make_progressive_jpeg(32, 24)), 11},
        ScanCase{"FillBytesBeforeAStartOfScan",
                 handmade({SOI, {0xFF, 0xFF, 0xFF}, SOS_HEADER, {0x12, 0xFF, 0xFF, 0xDA}, {0xFF, 0xD9}}), 2},
        ScanCase{"StrayBytes", inserted_after_start(make_jpeg(40, 24), {0x12, 0x34, 0x00}), 1},
        ScanCase{"Truncated", cut_short(test_support::as_twelve_scan_progressive(make_jpeg(64, 48))), 12},
        ScanCase{"StuffedZerosAndRestartsInData",
                 handmade({SOI, SOS_HEADER, {0x12, 0xFF, 0x00, 0xFF, 0xD3, 0xFF, 0xFF, 0x00}, SOS_HEADER, {0xFF, 0xD9}}),
                 2},
        ScanCase{"SegmentLengthZero", handmade({SOI, {0xFF, 0xE0, 0x00, 0x00}, SOS_HEADER, SOS_HEADER}), 2},
        ScanCase{"AfterTheEndOfImage", handmade({SOI, SOS_HEADER, {0xFF, 0xD9}, SOS_HEADER}), 2},
        ScanCase{"InsideASegmentLongerThanTheFile", handmade({SOI, {0xFF, 0xE1, 0xFF, 0xFF}, SOS_HEADER}), 1},
        ScanCase{"LastByteIsAMarkerPrefix", handmade({SOI, SOS_HEADER, {0xFF}}), 1},
        // The decoder refuses these before it reads any scan.
        ScanCase{"NotAJpeg", handmade({{0x89, 'P', 'N', 'G'}, SOS_HEADER}), 0}, ScanCase{"Empty", {}, 0},
        ScanCase{"StartMarkerOnly", SOI, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pixlatch::autopaste
