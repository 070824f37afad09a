#include "app/qr_svg.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "common/files.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;

const std::string kRoom = "0123456789abcdef0123456789abcdef";
const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

struct Geometry {
  int width = 0;                          // W, from the svg element
  int module = 0;                         // s, from the squares
  std::set<std::pair<int, int>> squares;  // top-left corners, in pixels
};

// Reads the document back, requiring the exact layout around the path data
// and that every square of the path is one s × s module on the module grid.
Geometry parse_svg(const std::string& svg) {
  Geometry g;
  const std::string xml = R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
  if (!svg.starts_with(xml)) {
    ADD_FAILURE() << "unexpected start: " << svg.substr(0, 200);
    return g;
  }
  g.width = std::atoi(svg.c_str() + xml.size());
  const std::string w = std::to_string(g.width);
  const std::string head = xml + w + R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
                           R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w + R"(" height=")" + w +
                           R"(" fill="#ffffff"/><path fill="#09090b" d=")";
  const std::string tail = R"("/></svg>)";
  if (!svg.starts_with(head) || !svg.ends_with(tail) || svg.size() < head.size() + tail.size()) {
    ADD_FAILURE() << "unexpected document: " << svg.substr(0, 400);
    return g;
  }
  const std::string data = svg.substr(head.size(), svg.size() - head.size() - tail.size());
  const char* at = data.data();
  const char* const end = data.data() + data.size();
  // One square: M{x} {y}h{s}v{s}h-{s}z.
  auto literal = [&](std::string_view text) {
    if (std::string_view(at, static_cast<std::size_t>(end - at)).starts_with(text)) {
      at += text.size();
      return true;
    }
    return false;
  };
  auto number = [&](int& value) {
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc()) return false;
    at = next;
    return true;
  };
  while (at < end) {
    int x = 0, y = 0, s1 = 0, s2 = 0, s3 = 0;
    const char* square = at;
    if (!(literal("M") && number(x) && literal(" ") && number(y) && literal("h") && number(s1) && literal("v") &&
          number(s2) && literal("h-") && number(s3) && literal("z")) ||
        s1 != s2 || s2 != s3) {
      ADD_FAILURE() << "not a square: " << std::string_view(square, std::min<std::ptrdiff_t>(40, end - square));
      return g;
    }
    if (g.module == 0) g.module = s1;
    EXPECT_EQ(s1, g.module);
    EXPECT_EQ(x % s1, 0);
    EXPECT_EQ(y % s1, 0);
    EXPECT_TRUE(g.squares.emplace(x, y).second) << "square drawn twice";
  }
  return g;
}

std::string text_of_length(std::size_t length) {
  std::string text = "https://relay.example/r/" + kRoom + "#k=";
  while (text.size() < length) text += 'x';
  text.resize(length);
  return text;
}

TEST(RenderQrSvg, ImageAndModuleSizeFollowTheVersion) {
  struct Case {
    std::size_t length;
    int modules;  // 17 + 4 × version at level M, byte mode
    int width;
    int module;
  };
  const Case cases[] = {
      {14, 21, 203, 7},    // version 1 holds 14 bytes
      {15, 25, 198, 6},    // version 2
      {106, 41, 196, 4},   // version 6 holds 106 bytes
      {107, 45, 212, 4},   // version 7
      {2331, 177, 370, 2}, // version 40 holds 2331 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Geometry g = parse_svg(render_qr_svg(text_of_length(c.length)));
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.module, c.module);
    EXPECT_EQ(g.width, c.module * (c.modules + 8));
    // Dark modules lie inside the symbol, never in the 4-module quiet zone,
    // the three finder patterns' outer corners are dark and the separator
    // beside the top-left one is light, and the one module that is dark in
    // every symbol (column 8, row N - 8) is dark: a drawing of the code's
    // mirror image, which decoders also read, gets these wrong.
    for (const auto& [x, y] : g.squares) {
      EXPECT_GE(x, 4 * c.module);
      EXPECT_GE(y, 4 * c.module);
      EXPECT_LT(x, (c.modules + 4) * c.module);
      EXPECT_LT(y, (c.modules + 4) * c.module);
    }
    const int first = 4 * c.module;
    const int last = (c.modules + 3) * c.module;
    EXPECT_TRUE(g.squares.count({first, first}));
    EXPECT_TRUE(g.squares.count({last, first}));
    EXPECT_TRUE(g.squares.count({first, last}));
    EXPECT_FALSE(g.squares.count({first + 7 * c.module, first}));
    EXPECT_FALSE(g.squares.count({first, first + 7 * c.module}));
    EXPECT_TRUE(g.squares.count({first + 8 * c.module, first + (c.modules - 8) * c.module}));
  }
}

TEST(RenderQrSvg, TextTooLongForVersion40GivesTheEmptyText) {
  EXPECT_EQ(render_qr_svg(text_of_length(2332)), "");
  EXPECT_EQ(render_qr_svg(std::string(100000, 'a')), "");
  EXPECT_NE(render_qr_svg(text_of_length(2331)), "");
}

// Renders the document with ImageMagick and reads it with zbar, neither of
// which shares code with the encoder.
std::string decode_with_zbar(const std::string& svg, const fs::path& dir) {
  const fs::path svg_file = dir / "code.svg";
  const fs::path png_file = dir / "code.png";
  if (!write_whole_file(svg_file, svg)) return "<cannot write svg>";
  const std::string render = std::string(PIXLATCH_CONVERT) + " '" + svg_file.string() + "' '" + png_file.string() + "'";
  if (system(render.c_str()) != 0) return "<convert failed>";
  const std::string read = std::string(PIXLATCH_ZBARIMG) + " --raw -q '" + png_file.string() + "'";
  FILE* out = popen(read.c_str(), "r");
  if (out == nullptr) return "<zbarimg failed>";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(RenderQrSvg, ADecoderReadsThePairingUrlBack) {
  ASSERT_STRNE(PIXLATCH_CONVERT, "") << "ImageMagick's convert is needed";
  ASSERT_STRNE(PIXLATCH_ZBARIMG, "") << "zbarimg (zbar-tools) is needed";
  std::string pattern = (fs::temp_directory_path() / "pixlatch-qr-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;

  const std::string texts[] = {
      "https://relay.pixlatch.app/r/" + kRoom + "#k=" + kKey,           // version 7
      "https://cn.relay.pixlatch.app:9443/r/" + kRoom + "#k=" + kKey,  // version 7
      "http://192.168.1.20:8080/r/" + kRoom + "#k=" + kKey.substr(0, 38),  // 100 bytes: version 6
      "https://x/",                                                    // version 1
      "https://relay.example/" + std::string(600, 'p') + "/r/" + kRoom + "#k=" + kKey,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_with_zbar(render_qr_svg(text), dir), text);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pixlatch::app
