#include "support/recording_app.hpp"

#include <utility>

namespace pixlatch::testing {

Result<bool> RecordingWindow::is_visible() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("is_visible");
  return visible_;
}

Result<void> RecordingWindow::show() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("show");
  visible_ = true;
  return success();
}

Result<void> RecordingWindow::hide() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("hide");
  visible_ = false;
  return success();
}

Result<void> RecordingWindow::minimize() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("minimize");
  visible_ = false;
  return success();
}

// Leaves visible_ alone: focusing a hidden window does not show it.
Result<void> RecordingWindow::set_focus() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_focus");
  return success();
}

std::vector<std::string> RecordingWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Unlike is_visible(), adds no entry to calls_, so a test can check the state without changing the
// record.
bool RecordingWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void RecordingApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

std::shared_ptr<app::Window> RecordingApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Recorded before the search, so labels without a window are listed too.
  window_lookups_.emplace_back(label);
  auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  return found->second;
}

void RecordingApp::request_exit(int exit_code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(exit_code);
}

bool RecordingApp::tray_icon_embedded() {
  std::lock_guard lock(mutex_);
  return tray_icon_embedded_;
}

void RecordingApp::set_tray_icon_embedded(bool embedded) {
  std::lock_guard lock(mutex_);
  tray_icon_embedded_ = embedded;
}

void RecordingApp::add_window(std::string label, std::shared_ptr<RecordingWindow> window) {
  std::lock_guard lock(mutex_);
  // A second window under the same label replaces the first; callers already holding the first
  // keep it alive.
  windows_[std::move(label)] = std::move(window);
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingApp::window_lookups() const {
  std::lock_guard lock(mutex_);
  return window_lookups_;
}

std::vector<int> RecordingApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

}  // namespace pixlatch::testing
