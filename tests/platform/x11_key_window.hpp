#pragma once

// A plain X window that has the keyboard focus and records its key events.

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;

namespace pixlatch::test_support {

struct KeyRecord {
  std::string what;        // "press v +ctrl+shift", "release Control_L +ctrl"
  unsigned long time = 0;  // server time in milliseconds
};

class X11KeyWindow {
 public:
  X11KeyWindow();  // needs DISPLAY; check ok()
  ~X11KeyWindow();
  X11KeyWindow(const X11KeyWindow&) = delete;
  X11KeyWindow& operator=(const X11KeyWindow&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Key events until one whose text is `last` has arrived, or `timeout` passed.
  std::vector<KeyRecord> keys_until(const std::string& last, std::chrono::milliseconds timeout);

  // Maps every key that gives a Latin v or V to Cyrillic letters instead, as
  // a Russian layout does.
  void remove_latin_v();

 private:
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace pixlatch::test_support
