// Xvfb resets itself when its last client disconnects and refuses new
// connections for a moment while it does. Code under test opens and closes
// connections of its own, so each test process holds one open throughout.

#include <X11/Xlib.h>

namespace {

struct DisplayKeeper {
  DisplayKeeper() : display(XOpenDisplay(nullptr)) {}
  ~DisplayKeeper() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

const DisplayKeeper keeper;

}  // namespace
