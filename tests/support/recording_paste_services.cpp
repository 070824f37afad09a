#include "support/recording_paste_services.hpp"

#include <utility>

namespace pixlatch::test_support {

void PasteCallLog::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> PasteCallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

class RecordingClipboardWriter::Connection final : public platform::ClipboardConnection {
 public:
  explicit Connection(RecordingClipboardWriter& writer) : writer_(writer) {}
  ~Connection() override { writer_.log_.add("clipboard close"); }

  Result<void> write_png_image(StoredPng png) override {
    return record(png.width(), png.height(), [&] {
      // Read back from the rows, alpha 255 for an RGB file.
      const std::size_t channels = static_cast<std::size_t>(png.pixels());
      Bytes rgba;
      rgba.reserve(std::size_t{png.width()} * png.height() * 4);
      for (std::uint32_t y = 0; y < png.height(); ++y) {
        const std::uint8_t* pixel = png.row(y);
        for (std::uint32_t x = 0; x < png.width(); ++x, pixel += channels) {
          rgba.insert(rgba.end(), {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : std::uint8_t{255}});
        }
      }
      return rgba;
    });
  }

  Result<void> write_rgba_image(std::uint32_t width, std::uint32_t height, ByteView rgba) override {
    return record(width, height, [&] { return Bytes(rgba.begin(), rgba.end()); });
  }

 private:
  template <class Pixels>
  Result<void> record(std::uint32_t width, std::uint32_t height, Pixels rgba) {
    writer_.log_.add("clipboard write " + std::to_string(width) + "x" + std::to_string(height));
    std::lock_guard lock(writer_.mutex_);
    if (writer_.write_error_) return fail(*writer_.write_error_);
    writer_.images_.push_back({width, height, rgba()});
    return success();
  }

  RecordingClipboardWriter& writer_;
};

void RecordingClipboardWriter::set_open_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void RecordingClipboardWriter::set_write_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

std::vector<WrittenImage> RecordingClipboardWriter::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

Result<std::unique_ptr<platform::ClipboardConnection>> RecordingClipboardWriter::open() {
  log_.add("clipboard open");
  std::lock_guard lock(mutex_);
  // A failed open creates no connection, so its "clipboard open" entry has no matching "clipboard
  // close".
  if (open_error_) return fail(*open_error_);
  return std::unique_ptr<platform::ClipboardConnection>(std::make_unique<Connection>(*this));
}

autopaste::PasteServices RecordingPasteServices::services() {
  // The lambdas read the answer fields when called, so a value changed after services() still
  // takes effect. The sleep only logs its duration and returns at once, which keeps tests fast.
  return autopaste::PasteServices{
      .clipboard = &clipboard,
      .ax_is_trusted =
          [this] {
            log.add("ax_is_trusted");
            return trusted;
          },
      .frontmost_app =
          [this] {
            log.add("frontmost_app");
            return front;
          },
      .post_paste_keystroke =
          [this](bool is_terminal) {
            log.add(is_terminal ? "post Ctrl+V" : "post Cmd+V");
            return keystroke_posted;
          },
      .sleep = [this](std::chrono::milliseconds pause) { log.add("sleep " + std::to_string(pause.count()) + " ms"); },
  };
}

}  // namespace pixlatch::test_support
