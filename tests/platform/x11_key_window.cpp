/*
 * Opens a window on an X connection of its own, gives it the focus and turns the key events it
 * receives into text. The constructor returns only once the server has handled the focus request,
 * so keys sent afterwards can reach the window. The other methods use the connection unchecked and
 * need ok() to be true.
 */
#include "platform/x11_key_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <thread>

namespace pixlatch::test_support {

X11KeyWindow::X11KeyWindow() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  XEvent event;
  do {
    // X refuses the focus to a window that is not viewable, so the MapNotify event has to come
    // first.
    XNextEvent(display_, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

X11KeyWindow::~X11KeyWindow() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<KeyRecord> X11KeyWindow::keys_until(const std::string& last, std::chrono::milliseconds timeout) {
  std::vector<KeyRecord> keys;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent blocks without a limit; asking XPending first keeps the deadline in force.
    if (XPending(display_) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    // Index 0 is the unshifted symbol, so Shift and v give "press v +shift".
    const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
    std::string what = std::string(event.type == KeyPress ? "press " : "release ") + (name ? name : "?");
    // The state is the one just before the event: pressing Control shows no "+ctrl", releasing it
    // does.
    if (event.xkey.state & ControlMask) what += " +ctrl";
    if (event.xkey.state & ShiftMask) what += " +shift";
    keys.push_back({what, event.xkey.time});
    if (what == last) break;
  }
  return keys;
}

void X11KeyWindow::remove_latin_v() {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display_, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  const int count = (max_code - min_code + 1) * per_code;
  for (int i = 0; i < count; ++i) {
    if (map[i] == XK_v) map[i] = XK_Cyrillic_em;
    if (map[i] == XK_V) map[i] = XK_Cyrillic_EM;
  }
  XChangeKeyboardMapping(display_, min_code, per_code, map, max_code - min_code + 1);
  XFree(map);
  XSync(display_, False);
}

}  // namespace pixlatch::test_support
