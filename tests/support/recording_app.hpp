#pragma once

// A recording stand-in for the running application: remembers every emitted
// page event, every call on its windows and every exit request. Any thread
// may emit; the accessors copy under a lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"

namespace pixlatch::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class RecordingWindow : public app::Window {
 public:
  explicit RecordingWindow(bool visible = true) : visible_(visible) {}

  Result<bool> is_visible() override;
  Result<void> show() override;
  Result<void> hide() override;
  // Leaves the window not visible, as a window manager does.
  Result<void> minimize() override;
  Result<void> set_focus() override;

  // The calls in order: "is_visible", "show", "hide", "minimize", "set_focus".
  std::vector<std::string> calls() const;
  bool visible() const;

 private:
  mutable std::mutex mutex_;
  bool visible_;
  std::vector<std::string> calls_;
};

class RecordingApp : public app::Application {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  std::shared_ptr<app::Window> get_window(std::string_view label) override;
  void request_exit(int exit_code) override;
  bool tray_icon_embedded() override;

  // Makes get_window(label) answer `window` from now on.
  void add_window(std::string label, std::shared_ptr<RecordingWindow> window);
  // What tray_icon_embedded answers from now on (at first: false).
  void set_tray_icon_embedded(bool embedded);

  std::vector<EmittedEvent> events() const;
  std::vector<std::string> window_lookups() const;
  std::vector<int> exit_requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> window_lookups_;
  std::vector<int> exit_requests_;
  bool tray_icon_embedded_ = false;
  std::map<std::string, std::shared_ptr<RecordingWindow>, std::less<>> windows_;
};

}  // namespace pixlatch::testing
